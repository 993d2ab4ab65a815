"""Conversions between Python values and the records' fields, the array
classes, cvar and the common calling pattern of the flat functions."""

from __future__ import print_function

import math
import pydoc
import re
import tempfile
import unittest

import oifits
import _oifits
import fitshandle
import support

FLT_MAX = 3.4028234663852886e38


class ErrorCase(unittest.TestCase):
    def assertRaisesText(self, exc, text, call, *args):
        with self.assertRaises(exc) as caught:
            call(*args)
        self.assertEqual(str(caught.exception), text)


def setter(obj, name):
    return lambda value: setattr(obj, name, value)


def flat_functions():
    return [n for n in dir(_oifits)
            if callable(getattr(_oifits, n)) and not n.startswith("SWIG_")
            and not n.endswith("_swiginit")]


# The argument types of the flat functions whose docstrings do not list
# them.
WRITTEN_DOCSTRINGS = {"new_OiFits": ["char *"],
                      "OiFits_write": ["OiFits", "char const *"]}


def argument_types(name):
    """The declared types of the flat function's arguments; a registration
    function takes its class."""
    if name.endswith("_swigregister"):
        return ["class " + name[:-len("_swigregister")]]
    if name in WRITTEN_DOCSTRINGS:
        return WRITTEN_DOCSTRINGS[name]
    listed = re.match(r"\w+\((.*)\)", getattr(_oifits, name).__doc__).group(1)
    return [p.rsplit(" ", 1)[0] for p in listed.split(", ") if p]


class SoundArguments(object):
    """Makes an argument of each declared type that the function may use;
    the file handles read the project's example file, whose dataset also
    lends its target rows."""

    def __init__(self):
        self.dataset = oifits.OiFits(support.SAMPLE)
        numbers = dict.fromkeys(["int", "long", "size_t", "signed char"], 0)
        numbers.update(dict.fromkeys(["float", "double"], 0.0))
        texts = dict.fromkeys(["char *", "char const *", "char [17]",
                               "char [9]", "char [FLEN_VALUE]"], "NAME")
        self.values = dict(numbers, **texts)
        self.values.update({"double [3]": (0.0, 0.0, 0.0), "int [2]": (0, 0),
                            "int [3]": (0, 0, 0), "GList *": []})
        self.makers = {
            "target": lambda: self.dataset.targets.targ,
            "fitsfile *": lambda: fitshandle.open_fits(
                support.SAMPLE, fitshandle.new_status()),
            "STATUS *": fitshandle.new_status,
            "float *": lambda: oifits.waveArray(1),
            "double *": lambda: oifits.doubleArray(1),
            "signed char *": lambda: oifits.boolArray(1),
        }

    def knows(self, ctype):
        return (ctype in self.values or ctype in self.makers
                or hasattr(oifits, ctype.replace("class ", "")))

    def make(self, ctype):
        if ctype in self.values:
            return self.values[ctype]
        if ctype in self.makers:
            return self.makers[ctype]()
        if ctype.startswith("class "):
            return getattr(oifits, ctype[len("class "):])
        cls = getattr(oifits, ctype)
        return cls(1) if ctype.endswith("Array") else cls()


class ArrayClassTest(ErrorCase):
    def test_elements_read_back_as_written(self):
        w = oifits.waveArray(3)
        w[0] = 3
        w[1] = float("nan")
        w[2] = -FLT_MAX
        self.assertEqual((w[0], type(w[0])), (3.0, float))
        self.assertTrue(math.isnan(w[1]))
        self.assertEqual(w[2], -FLT_MAX)
        d = oifits.doubleArray(2)
        d[0] = 1e300
        d[1] = support.LONG(2)
        self.assertEqual((d[0], d[1]), (1e300, 2.0))
        b = oifits.boolArray(3)
        b[0] = True
        b[1] = -128
        b[2] = support.LONG(127)
        self.assertEqual([b[i] for i in range(3)], [1, -128, 127])
        self.assertIs(type(b[0]), support.LONG)

    def test_bad_values_raise_and_store_nothing(self):
        w = oifits.waveArray(1)
        d = oifits.doubleArray(1)
        b = oifits.boolArray(1)
        w[0], d[0], b[0] = 1.0, 1.0, 1
        wmsg = "in method 'waveArray___setitem__', argument 3 of type 'float'"
        dmsg = ("in method 'doubleArray___setitem__', argument 3 of type "
                "'double'")
        bmsg = ("in method 'boolArray___setitem__', argument 3 of type "
                "'signed char'")
        cases = [
            (w, 1e39, OverflowError, wmsg),
            (w, float("inf"), OverflowError, wmsg),
            (w, float("-inf"), OverflowError, wmsg),
            (w, "1", TypeError, wmsg),
            (w, 2 ** 1024, OverflowError, wmsg),
            (d, "1", TypeError, dmsg),
            (d, None, TypeError, dmsg),
            (d, 2 ** 1024, OverflowError, dmsg),
            (d, -2 ** 1024, OverflowError, dmsg),
            (b, 128, OverflowError, bmsg),
            (b, -129, OverflowError, bmsg),
            (b, 1.0, TypeError, bmsg),
            (b, 2 ** 70, TypeError, bmsg),
        ]
        for array, value, exc, text in cases:
            self.assertRaisesText(exc, text, array.__setitem__, 0, value)
            self.assertEqual(array[0], 1)

    def test_sizes_and_indexes_are_size_t(self):
        self.assertIsNotNone(oifits.doubleArray(0).this)
        nmsg = "in method 'new_doubleArray', argument 1 of type 'size_t'"
        self.assertRaisesText(OverflowError, nmsg, oifits.doubleArray, -1)
        self.assertRaisesText(TypeError, nmsg, oifits.doubleArray, 2.0)
        self.assertRaisesText(TypeError, nmsg, oifits.doubleArray, 2 ** 64)
        if not support.PY3:
            # Python 2's negative long is refused as a type, not a value.
            self.assertRaisesText(TypeError, nmsg, oifits.doubleArray,
                                  support.LONG(-1))
        for cls in (oifits.waveArray, oifits.doubleArray, oifits.boolArray):
            a = cls(2)
            text = ("in method '%s___getitem__', argument 2 of type 'size_t'"
                    % cls.__name__)
            self.assertRaisesText(OverflowError, text, a.__getitem__, -1)
            self.assertRaisesText(TypeError, text, a.__getitem__, "0")

    def test_wrong_self_names_the_array_type(self):
        w = oifits.oi_wavelength()
        w.eff_wave = oifits.waveArray(2)
        self.assertRaisesText(
            TypeError,
            "in method 'waveArray___getitem__', argument 1 of type "
            "'waveArray *'", _oifits.waveArray___getitem__, w.eff_wave, 0)
        oifits.free_oi_wavelength(w)

    def test_cast_and_frompointer_share_the_block(self):
        d = oifits.doubleArray(2)
        d[0] = 1.5
        p = d.cast()
        self.assertIn("<Swig Object of type 'double *' at ", repr(p))
        view = oifits.doubleArray.frompointer(p)
        self.assertFalse(view.thisown)
        view[0] = 2.5
        self.assertEqual(d[0], 2.5)
        del view
        self.assertEqual(d[0], 2.5)
        self.assertIsNone(oifits.waveArray.frompointer(None))
        self.assertEqual(oifits.doubleArray.frompointer(d)[0], 2.5)
        for cls, ctype in ((oifits.waveArray, "float *"),
                           (oifits.doubleArray, "double *"),
                           (oifits.boolArray, "signed char *")):
            self.assertRaisesText(
                TypeError, "in method '%s_frompointer', argument 1 of type "
                "'%s'" % (cls.__name__, ctype), cls.frompointer,
                oifits.element())


class FieldTest(ErrorCase):
    def test_new_records_are_zero_filled(self):
        v = oifits.oi_vis()
        self.assertEqual((v.revision, v.nwave, v.arrname, v.insname),
                         (0, 0, "", ""))
        self.assertEqual((v.numrec, type(v.numrec)), (0, support.LONG))
        self.assertIsNone(v.record)
        e = oifits.element()
        self.assertEqual((e.staxyz, e.tel_name, e.diameter),
                         ((0.0, 0.0, 0.0), "", 0.0))
        w = oifits.oi_wavelength()
        self.assertIsNone(w.eff_wave)

    def test_numbers_within_range_are_stored(self):
        v = oifits.oi_vis()
        r = oifits.oi_vis_record()
        e = oifits.element()
        t = oifits.oi_target()
        cases = [
            (v, "numrec", 2 ** 40, 2 ** 40),
            (v, "numrec", -2 ** 63, -2 ** 63),
            (v, "nwave", 2 ** 31 - 1, 2 ** 31 - 1),
            (v, "revision", -2 ** 31, -2 ** 31),
            (v, "nwave", True, 1),
            (t, "ntarget", support.LONG(5), 5),
            (r, "mjd", 3, 3.0),
            (r, "time", support.LONG(2) ** 70, float(2 ** 70)),
            (e, "diameter", 1.5, 1.5),
            (e, "diameter", FLT_MAX, FLT_MAX),
            (e, "sta_index", -7, -7),
        ]
        for record, name, value, expected in cases:
            setattr(record, name, value)
            self.assertEqual(getattr(record, name), expected)
        self.assertIs(type(v.numrec), support.LONG)
        self.assertIs(type(v.nwave), int)
        e.diameter = float("nan")
        self.assertTrue(math.isnan(e.diameter))

    def test_bad_numbers_raise_and_keep_the_field(self):
        v = oifits.oi_vis()
        e = oifits.element()
        a = oifits.oi_array()
        v.nwave, v.numrec, e.diameter, a.arrayx = 4, 4, 2.0, 1.0
        imsg = "in method 'oi_vis_nwave_set', argument 2 of type 'int'"
        lmsg = "in method 'oi_vis_numrec_set', argument 2 of type 'long'"
        fmsg = "in method 'element_diameter_set', argument 2 of type 'float'"
        dmsg = "in method 'oi_array_arrayx_set', argument 2 of type 'double'"
        cases = [
            (v, "nwave", 2 ** 31, OverflowError, imsg),
            (v, "nwave", -2 ** 31 - 1, OverflowError, imsg),
            (v, "nwave", 2 ** 64, TypeError, imsg),
            (v, "nwave", 1.0, TypeError, imsg),
            (v, "nwave", "1", TypeError, imsg),
            (v, "numrec", 2 ** 63, TypeError, lmsg),
            (v, "numrec", 1.0, TypeError, lmsg),
            (e, "diameter", 3.5e38, OverflowError, fmsg),
            (e, "diameter", 10 ** 40, OverflowError, fmsg),
            (e, "diameter", 2 ** 1024, OverflowError, fmsg),
            (e, "diameter", float("inf"), OverflowError, fmsg),
            (e, "diameter", "2", TypeError, fmsg),
            (a, "arrayx", 2 ** 1024, OverflowError, dmsg),
            (a, "arrayx", -2 ** 1024, OverflowError, dmsg),
            (a, "arrayx", "2", TypeError, dmsg),
        ]
        for record, name, value, exc, text in cases:
            before = getattr(record, name)
            self.assertRaisesText(exc, text, setter(record, name), value)
            self.assertEqual(getattr(record, name), before)
        r = oifits.oi_vis_record()
        self.assertRaisesText(
            TypeError, "in method 'oi_vis_record_mjd_set', argument 2 of "
            "type 'double'", setter(r, "mjd"), "1")

    def test_text_fields_hold_their_width_less_one(self):
        a = oifits.oi_array()
        e = oifits.element()
        cases = [  # record, field, longest text, message type
            (a, "arrname", 70, "char [FLEN_VALUE]"),
            (a, "frame", 70, "char [FLEN_VALUE]"),
            (e, "tel_name", 16, "char [17]"),
            (e, "sta_name", 16, "char [17]"),
        ]
        for record, name, width, ctype in cases:
            text = "x" * width
            setattr(record, name, text)
            self.assertEqual(getattr(record, name), text)
            self.assertRaisesText(
                TypeError, "in method '%s_%s_set', argument 2 of type '%s'"
                % (type(record).__name__, name, ctype),
                setter(record, name), text + "y")
            self.assertEqual(getattr(record, name), text)
            self.assertRaises(TypeError, setter(record, name),
                              support.refused_text(u"abc"))
            self.assertRaises(TypeError, setter(record, name), 5)
            self.assertEqual(getattr(record, name), text)
            setattr(record, name, None)
            self.assertEqual(getattr(record, name), "")
            setattr(record, name, "ab\0cd")
            self.assertEqual(getattr(record, name), "ab")
            # The width counts the bytes of the text's UTF-8 form.
            text = support.native_text(u"\u00e9" * (width // 2))
            setattr(record, name, text)
            self.assertEqual(getattr(record, name), text)
            self.assertRaises(TypeError, setter(record, name), text + "y")

    def test_target_texts_of_nine_bytes(self):
        with TargetTable() as table:
            t = table.targ
            t.veltyp = "12345678"
            self.assertEqual(t.veltyp, "12345678")
            self.assertRaisesText(
                TypeError, "in method 'target_veltyp_set', argument 2 of "
                "type 'char [9]'", setter(t, "veltyp"), "123456789")
            self.assertEqual(t.veltyp, "12345678")
            self.assertRaisesText(AttributeError, "No constructor defined",
                                  oifits.target)


class TargetTable(object):
    """A copy of a target table of at least two rows read from the corpus
    (Python cannot make target rows of its own); skips without one."""

    def __enter__(self):
        for name in support.corpus_files():
            dataset = oifits.OiFits(name)
            if dataset.targets.ntarget >= 2:
                self.table = oifits.dup_oi_target(dataset.targets)
                return self.table
        raise unittest.SkipTest("no corpus file with two targets")

    def __exit__(self, *exc):
        oifits.free_oi_target(self.table)
        self.table.this.acquire()  # the copy's record block goes with it


class FixedArrayTest(ErrorCase):
    def test_staxyz_takes_three_floats(self):
        e = oifits.element()
        e.staxyz = (1.0, 2.0, 3.0)
        self.assertEqual(e.staxyz, (1.0, 2.0, 3.0))
        e.staxyz = [4.0, 5.0, 6.0]
        got = e.staxyz
        self.assertIs(type(got), tuple)
        cases = [
            ((1, 2, 3), ValueError, "Expecting a sequence of floats"),
            ([1.0, 2.0], ValueError, "Expecting a sequence with 3 elements"),
            ([1.0] * 4, ValueError, "Expecting a sequence with 3 elements"),
            (5, TypeError, "Expecting a sequence"),
            ("abc", ValueError, "Expecting a sequence of floats"),
            ((1.0, 2.0, None), ValueError, "Expecting a sequence of floats"),
        ]
        for value, exc, text in cases:
            self.assertRaisesText(exc, text, setter(e, "staxyz"), value)
            self.assertEqual(e.staxyz, (4.0, 5.0, 6.0))

    def test_sta_index_takes_ints_of_its_count(self):
        r = oifits.oi_vis_record()
        r.sta_index = (1, 2)
        self.assertEqual(r.sta_index, (1, 2))
        r.sta_index = (True, False)
        self.assertEqual(r.sta_index, (1, 0))
        r.sta_index = [2 ** 32 + 5, -1]
        self.assertEqual(r.sta_index, (5, -1))
        if support.PY3:
            # Every int is an integer item, narrowed to its low 32 bits.
            r.sta_index = (2 ** 70 + 5, -2 ** 64 - 1)
            self.assertEqual(r.sta_index, (5, -1))
        else:
            self.assertRaisesText(ValueError,
                                  "Expecting a sequence of integers",
                                  setter(r, "sta_index"), (support.LONG(1), 2))
        self.assertRaisesText(ValueError, "Expecting a sequence of integers",
                              setter(r, "sta_index"), (1, 2.0))
        self.assertEqual(r.sta_index, (5, -1))
        t3 = oifits.oi_t3_record()
        self.assertRaisesText(ValueError,
                              "Expecting a sequence with 3 elements",
                              setter(t3, "sta_index"), (1, 2))
        t3.sta_index = (1, 2, 3)
        self.assertEqual(t3.sta_index, (1, 2, 3))
        v2 = oifits.oi_vis2_record()
        v2.sta_index = (7, 8)
        self.assertEqual(v2.sta_index, (7, 8))

    def test_tuple_is_a_copy(self):
        e = oifits.element()
        e.staxyz = (1.0, 2.0, 3.0)
        got = list(e.staxyz)
        got[0] = 9.0
        self.assertEqual(e.staxyz, (1.0, 2.0, 3.0))

    def test_self_is_checked_first(self):
        self.assertRaisesText(
            TypeError, "in method 'element_staxyz_set', argument 1 of type "
            "'element *'", _oifits.element_staxyz_set, oifits.oi_vis(), 5)
        self.assertRaisesText(
            TypeError, "in method 'oi_vis_record_sta_index_set', argument 1 "
            "of type 'oi_vis_record *'", _oifits.oi_vis_record_sta_index_set,
            oifits.element(), (1, 2))

    def test_failed_self_releases_no_buffer(self):
        # A good write leaves the address of the buffer it released where
        # the next call keeps its own: that call failing on self must not
        # release it again.
        cases = [
            (_oifits.element_staxyz_set, oifits.element, (1.0, 2.0, 3.0)),
            (_oifits.oi_vis_record_sta_index_set, oifits.oi_vis_record,
             (1, 2)),
            (_oifits.oi_vis2_record_sta_index_set, oifits.oi_vis2_record,
             (1, 2)),
            (_oifits.oi_t3_record_sta_index_set, oifits.oi_t3_record,
             (1, 2, 3)),
        ]
        for flat, record, value in cases:
            # Nothing may run between the two calls.
            flat(record(), value)
            try:
                flat(oifits.oi_array(), value)
            except TypeError as e:
                text = str(e)
            self.assertEqual(text, "in method '%s', argument 1 of type '%s *'"
                             % (flat.__name__, record.__name__))


class PointerFieldTest(ErrorCase):
    def test_rows_index_by_record_size(self):
        with TargetTable() as table:
            first = table.targ
            self.assertEqual(first[0].this, first.this)
            first[1].target_id = 42
            self.assertEqual(first[1].target_id, 42)
            self.assertNotEqual(first[0].target_id, 42)
            self.assertRaisesText(
                OverflowError, "in method 'target___getitem__', argument 2 "
                "of type 'int'", first.__getitem__, 2 ** 31)
            self.assertRaisesText(
                TypeError, "in method 'target___getitem__', argument 2 of "
                "type 'int'", first.__getitem__, "1")
        e = oifits.element()
        self.assertRaisesText(
            OverflowError, "in method 'element___getitem__', argument 2 of "
            "type 'int'", e.__getitem__, 2 ** 31)

    def test_wrong_pointer_type_names_the_field_type(self):
        r = oifits.oi_t3_record()
        cases = [
            (r, "t3phi", 5.0, "oi_t3_record_t3phi_set", "doubleArray *"),
            (r, "t3phi", oifits.boolArray(1), "oi_t3_record_t3phi_set",
             "doubleArray *"),
            (r, "flag", oifits.doubleArray(1), "oi_t3_record_flag_set",
             "boolArray *"),
            (oifits.oi_array(), "elem", oifits.oi_vis_record(),
             "oi_array_elem_set", "element *"),
            (oifits.oi_wavelength(), "eff_wave", oifits.doubleArray(1),
             "oi_wavelength_eff_wave_set", "float *"),
        ]
        for record, name, value, flat, ctype in cases:
            self.assertRaisesText(
                TypeError, "in method '%s', argument 2 of type '%s'"
                % (flat, ctype), setter(record, name), value)
            self.assertTrue(value is None or not hasattr(value, "this")
                            or value.thisown)

    def test_none_stores_a_null_pointer(self):
        r = oifits.oi_vis_record()
        a = oifits.doubleArray(2)
        r.visamp = a
        r.visamp = None
        self.assertIsNone(r.visamp)
        a.this.acquire()  # the block was not released by the None

    def test_numeric_and_pointer_setters_ignore_a_null_self(self):
        self.assertIsNone(_oifits.oi_vis_numrec_set(None, 5))
        self.assertIsNone(_oifits.oi_vis_record_visamp_set(None, None))
        self.assertIsNone(_oifits.oi_vis_record_flag_set(None, None))

    def test_every_setter_ignores_a_null_self(self):
        cases = [
            (_oifits.oi_vis_arrname_set, "ARR1"),
            (_oifits.target_veltyp_set, None),
            (_oifits.element_staxyz_set, (1.0, 2.0, 3.0)),
            (_oifits.oi_t3_record_sta_index_set, (1, 2, 3)),
            (_oifits.OiFits_visList_set, [oifits.oi_vis()]),
            (_oifits.OiFits_targets_set, oifits.oi_target()),
            (_oifits.OiFits_numTargets_set, 2),
        ]
        for flat, value in cases:
            self.assertIsNone(flat(None, value), flat.__name__)

    def test_none_as_self_of_other_functions_is_refused(self):
        cases = [  # flat function, arguments, type of the None argument
            (_oifits.oi_vis_revision_get, (None,), 1, "oi_vis *"),
            (_oifits.element_tel_name_get, (None,), 1, "element *"),
            (_oifits.element_staxyz_get, (None,), 1, "element *"),
            (_oifits.element___getitem__, (None, 1), 1, "element *"),
            (_oifits.delete_element, (None,), 1, "element *"),
            (_oifits.doubleArray___getitem__, (None, 0), 1, "doubleArray *"),
            (_oifits.boolArray___setitem__, (None, 0, 1), 1, "boolArray *"),
            (_oifits.waveArray_cast, (None,), 1, "waveArray *"),
        ]
        for flat, args, position, ctype in cases:
            self.assertRaisesText(
                ValueError, "invalid null reference in method '%s', argument "
                "%d of type '%s'" % (flat.__name__, position, ctype), flat,
                *args)


class CvarTest(ErrorCase):
    def tearDown(self):
        oifits.cvar.oi_hush_errors = 1

    def test_starts_silenced_and_converts_as_int(self):
        self.assertEqual(oifits.cvar.oi_hush_errors, 1)
        text = "in variable 'oi_hush_errors' of type 'int'"
        cases = [("1", TypeError), (1.0, TypeError), (2 ** 40, OverflowError),
                 (-2 ** 31 - 1, OverflowError), (2 ** 70, TypeError)]
        for value, exc in cases:
            self.assertRaisesText(exc, text, setter(oifits.cvar,
                                                    "oi_hush_errors"), value)
            self.assertEqual(oifits.cvar.oi_hush_errors, 1)
        oifits.cvar.oi_hush_errors = 0
        self.assertEqual(oifits.cvar.oi_hush_errors, 0)
        oifits.cvar.oi_hush_errors = True
        self.assertEqual(oifits.cvar.oi_hush_errors, 1)
        oifits.cvar.oi_hush_errors = support.LONG(7)
        self.assertEqual(oifits.cvar.oi_hush_errors, 7)

    def test_cannot_be_deleted(self):
        def delete(name):
            delattr(oifits.cvar, name)
        self.assertRaisesText(AttributeError,
                              "C global variable cannot be deleted", delete,
                              "oi_hush_errors")
        self.assertEqual(oifits.cvar.oi_hush_errors, 1)
        self.assertRaisesText(NameError, "Unknown C global variable", delete,
                              "nothing")

    def test_unknown_names_and_texts(self):
        self.assertRaisesText(NameError, "Unknown C global variable",
                              getattr, oifits.cvar, "nothing")
        self.assertRaisesText(NameError, "Unknown C global variable",
                              setattr, oifits.cvar, "nothing", 1)
        self.assertEqual(str(oifits.cvar), "(oi_hush_errors)")
        self.assertEqual(repr(oifits.cvar), "<Swig global variables>")
        # Python 3 prints objects to files by their str only.
        printed = ("(oi_hush_errors)\n" if support.PY3 else
                   "Swig global variables (oi_hush_errors)\n\n")
        with tempfile.TemporaryFile("w+") as f:
            print(oifits.cvar, file=f)
            f.seek(0)
            self.assertEqual(f.read(), printed)

    def test_python_tools_see_the_module(self):
        # isinstance() and hasattr() ask for special names like __class__;
        # under Python 3 they swallow AttributeError only, so there cvar
        # looks those names up as any object does.
        self.assertFalse(isinstance(oifits.cvar, type))
        self.assertIn("oifits.cvar.oi_hush_errors starts at 1",
                      pydoc.render_doc(oifits))
        if support.PY3:
            self.assertIs(oifits.cvar.__class__, type(oifits.cvar))
            self.assertRaises(AttributeError, getattr, oifits.cvar,
                              "__nothing__")
            self.assertFalse(hasattr(oifits.cvar, "__nothing__"))
        else:
            self.assertRaisesText(NameError, "Unknown C global variable",
                                  getattr, oifits.cvar, "__class__")


class CallingPatternTest(ErrorCase):
    def test_argument_count_is_checked_before_conversion(self):
        v = oifits.oi_vis()
        for call, args in ((_oifits.oi_vis_numrec_get, (v, 1)),
                           (_oifits.oi_vis_numrec_get, ("not a table", 1)),
                           (_oifits.new_oi_vis, (1,)),
                           (_oifits.new_OiFits, ("a", "b")),
                           (_oifits.free_oi_vis, ())):
            with self.assertRaises(TypeError) as caught:
                call(*args)
            self.assertNotIn("in method", str(caught.exception))

    def test_flat_functions_and_docstrings(self):
        flat = flat_functions()
        self.assertEqual(len(flat), 318)
        self.assertNotIn("new_target", flat)
        docs = {
            "element_tel_name_set":
                "element_tel_name_set(element self, char [17] tel_name)",
            "element_staxyz_set":
                "element_staxyz_set(element self, double [3] staxyz)",
            "oi_vis_numrec_get": "oi_vis_numrec_get(oi_vis self) -> long",
            "oi_array_arrname_get":
                "oi_array_arrname_get(oi_array self) -> char [FLEN_VALUE]",
            "oi_wavelength_eff_wave_get":
                "oi_wavelength_eff_wave_get(oi_wavelength self) -> float *",
            "oi_vis_record_flag_get":
                "oi_vis_record_flag_get(oi_vis_record self) -> boolArray",
            "oi_vis_record_get": "oi_vis_record_get(oi_vis self) -> "
                                 "oi_vis_record",
            "target___getitem__":
                "target___getitem__(target self, int i) -> target",
            "new_oi_t3": "new_oi_t3() -> oi_t3",
            "delete_target": "delete_target(target self)",
            "new_waveArray": "new_waveArray(size_t nelements) -> waveArray",
            "boolArray_cast": "boolArray_cast(boolArray self) -> "
                              "signed char *",
            "write_oi_array": "write_oi_array(fitsfile * fptr, oi_array "
                              "array, int extver, STATUS * pStatus) -> STATUS",
            "read_oi_fits": "read_oi_fits(char const * arg1, OiFits arg2, "
                            "STATUS * arg3) -> STATUS",
            "OiFits_get_eff_wave": "OiFits_get_eff_wave(OiFits self, char * "
                                   "insname) -> waveArray",
            "OiFits_arrayList_set": "OiFits_arrayList_set(OiFits self, "
                                    "GList * arrayList)",
            "new_OiFits": "OiFits(filename=None) -> OiFits",
            "OiFits_write": "write(filename)",
            "dup_oi_t3": "dup_oi_t3(oi_t3 arg1) -> oi_t3",
        }
        for name, doc in sorted(docs.items()):
            self.assertEqual(getattr(_oifits, name).__doc__, doc)
        self.assertIsNone(_oifits.oi_vis_swigregister.__doc__)

    def test_none_in_any_argument_kills_no_process(self):
        # Each call passes None in one position and sound values in the
        # others; it may raise or return, but the process lives on.
        sound = SoundArguments()
        calls, names = [], []
        for name in flat_functions():
            types = argument_types(name)
            unknown = [t for t in types if not sound.knows(t)]
            self.assertEqual(unknown, [], name)
            for k in range(len(types)):
                def call(name=name, types=types, k=k):
                    args = [None if i == k else sound.make(t)
                            for i, t in enumerate(types)]
                    getattr(_oifits, name)(*args)
                calls.append(call)
                names.append("%s, argument %d" % (name, k + 1))
        died = support.died_in_child(calls)
        self.assertEqual([names[i] for i in died], [])


if __name__ == "__main__":
    unittest.main()
