"""The library's functions published as module functions, called with file
handles and status cells from the fixture module fitshandle."""

import re
import unittest

import oifits
import _oifits
import fitshandle
import support

FUNCTIONS = [
    "write_oi_array", "write_oi_target", "write_oi_wavelength",
    "write_oi_vis", "write_oi_vis2", "write_oi_t3", "read_oi_target",
    "read_oi_array", "read_next_oi_array", "read_oi_wavelength",
    "read_next_oi_wavelength", "read_next_oi_vis", "read_next_oi_vis2",
    "read_next_oi_t3", "free_oi_array", "free_oi_target",
    "free_oi_wavelength", "free_oi_vis", "free_oi_vis2", "free_oi_t3",
    "init_oi_fits", "read_oi_fits", "free_oi_fits", "oi_fits_lookup_array",
    "oi_fits_lookup_element", "oi_fits_lookup_wavelength",
    "oi_fits_lookup_target", "format_oi_fits_summary",
    "print_oi_fits_summary", "dup_oi_target", "dup_oi_array",
    "dup_oi_wavelength", "dup_oi_vis", "dup_oi_vis2", "dup_oi_t3",
]


def raised(exc, call, *args):
    try:
        call(*args)
    except exc as e:
        return str(e)
    raise AssertionError("%s not raised" % exc.__name__)


class Status(object):
    """A status cell of the fixture, released afterwards."""

    def __enter__(self):
        self.cell = fitshandle.new_status()
        return self.cell

    def __exit__(self, *exc):
        fitshandle.delete_status(self.cell)


class ArgumentTest(unittest.TestCase):
    def test_handles_of_another_module_are_accepted(self):
        # fitshandle joined the type registry after oifits: its status cells
        # are oifits' STATUS * pointers.
        with Status() as st:
            self.assertTrue(repr(st).startswith(
                "<Swig Object of type 'STATUS *' at "), repr(st))

    def test_one_argument_too_few(self):
        order = [n for n in dir(_oifits) if n in FUNCTIONS]
        self.assertEqual(sorted(order), sorted(FUNCTIONS))
        for name in FUNCTIONS:
            doc = getattr(_oifits, name).__doc__
            count = len(re.match(r"\w+\((.*)\)", doc).group(1).split(", "))
            text = raised(TypeError, getattr(oifits, name),
                          *([None] * (count - 1)))
            self.assertNotIn("in method", text, name)

    def test_messages_name_the_argument(self):
        t3 = oifits.oi_t3()
        cases = [
            (ValueError, oifits.write_oi_vis, (None, None, 1, None),
             "invalid null reference in method 'write_oi_vis', argument 2 "
             "of type 'oi_vis'"),
            (ValueError, oifits.write_oi_target, (None, None, None),
             "invalid null reference in method 'write_oi_target', argument "
             "2 of type 'oi_target'"),
            (TypeError, oifits.write_oi_target, (None, oifits.oi_vis(), None),
             "in method 'write_oi_target', argument 2 of type 'oi_target'"),
            (TypeError, oifits.write_oi_vis2, (None, oifits.oi_vis2(), "1",
                                               None),
             "in method 'write_oi_vis2', argument 3 of type 'int'"),
            (TypeError, oifits.read_oi_array, (None, 5, None, None),
             "in method 'read_oi_array', argument 2 of type 'char *'"),
            (TypeError, oifits.read_next_oi_t3, (None, t3, 5),
             "in method 'read_next_oi_t3', argument 3 of type 'STATUS *'"),
            (TypeError, oifits.read_next_oi_t3, (t3, t3, None),
             "in method 'read_next_oi_t3', argument 1 of type 'fitsfile *'"),
            (TypeError, oifits.read_oi_fits, (5, None, None),
             "in method 'read_oi_fits', argument 1 of type 'char const *'"),
            (TypeError, oifits.oi_fits_lookup_target, (5, 1),
             "in method 'oi_fits_lookup_target', argument 1 of type "
             "'oi_fits const *'"),
            (TypeError, oifits.dup_oi_wavelength, (t3,),
             "in method 'dup_oi_wavelength', argument 1 of type "
             "'oi_wavelength const *'"),
        ]
        for exc, call, args, text in cases:
            self.assertEqual(raised(exc, call, *args), text)

    def test_none_is_refused_where_the_library_would_use_it(self):
        v, o = oifits.oi_vis(), oifits.OiFits()
        with Status() as st:
            f = fitshandle.open_fits(support.SAMPLE, st)
            cases = [  # function, arguments, the None's position and type
                (oifits.read_next_oi_vis, (None, v, st), 1, "fitsfile *"),
                (oifits.read_next_oi_vis, (f, None, st), 2, "oi_vis *"),
                (oifits.read_next_oi_vis, (f, v, None), 3, "STATUS *"),
                (oifits.read_oi_array, (f, None, oifits.oi_array(), st), 2,
                 "char *"),
                (oifits.write_oi_t3, (None, oifits.oi_t3(), 1, st), 1,
                 "fitsfile *"),
                (oifits.free_oi_wavelength, (None,), 1, "oi_wavelength *"),
                (oifits.dup_oi_target, (None,), 1, "oi_target const *"),
                (oifits.init_oi_fits, (None,), 1, "oi_fits *"),
                (oifits.free_oi_fits, (None,), 1, "oi_fits *"),
                (oifits.read_oi_fits, (None, o, st), 1, "char const *"),
                (oifits.read_oi_fits, (support.SAMPLE, None, st), 2,
                 "oi_fits *"),
                (oifits.oi_fits_lookup_array, (None, "ARR1"), 1,
                 "oi_fits const *"),
                (oifits.oi_fits_lookup_element, (o, None, 1), 2,
                 "char const *"),
                (oifits.format_oi_fits_summary, (None,), 1,
                 "oi_fits const *"),
                (oifits.print_oi_fits_summary, (None,), 1,
                 "oi_fits const *"),
                (_oifits.delete_OiFits, (None,), 1, "oi_fits *"),
                (_oifits.OiFits___str__, (None,), 1, "oi_fits *"),
                (_oifits.OiFits_visList_get, (None,), 1, "oi_fits *"),
                (_oifits.OiFits_numTargets_get, (None,), 1, "oi_fits *"),
            ]
            for call, args, position, ctype in cases:
                self.assertEqual(
                    raised(ValueError, call, *args),
                    "invalid null reference in method '%s', argument %d of "
                    "type '%s'" % (call.__name__, position, ctype))
                self.assertEqual(fitshandle.status_value(st), 0)
            fitshandle.close_fits(f, st)
        # Nothing was read into the records given.
        self.assertEqual((v.numrec, v.record), (0, None))
        self.assertEqual(str(o), str(oifits.OiFits()))


class TableAtATimeTest(unittest.TestCase):
    def test_write_tables_then_read_them_one_by_one(self):
        v = support.make_vis(nwave=2)
        w = oifits.oi_wavelength()
        w.revision, w.insname, w.nwave = 1, "INS1", 2
        w.eff_wave = support.filled_floats([1e-6, 2e-6])
        w.eff_band = support.filled_floats([1e-7, 1e-7])
        t = oifits.oi_target()
        t.revision = 1
        with support.Scratch() as scratch, Status() as st:
            name = scratch.name("tables.fits")
            f = fitshandle.create_fits(name, st)
            self.assertEqual(oifits.write_oi_target(f, t, st), 0)
            self.assertEqual(oifits.write_oi_wavelength(f, w, 1, st), 0)
            self.assertEqual(oifits.write_oi_vis(f, v, 1, st), 0)
            self.assertEqual(oifits.write_oi_vis(f, v, 2, st), 0)
            self.assertEqual(fitshandle.close_fits(f, st), 0)

            f = fitshandle.open_fits(name, st)
            back = oifits.oi_vis()
            self.assertEqual(oifits.read_next_oi_vis(f, back, st), 0)
            self.assertEqual((back.numrec, back.nwave, back.insname),
                             (1, 2, "INS1"))
            row = back.record[0]
            self.assertEqual([row.visamp[0], row.visamp[1]], [0.5, 1.5])
            self.assertEqual(row.sta_index, (1, 2))
            oifits.free_oi_vis(back)
            self.assertEqual(oifits.read_next_oi_vis(f, back, st), 0)
            oifits.free_oi_vis(back)
            vis2 = oifits.oi_vis2()
            self.assertEqual(oifits.read_next_oi_vis2(f, vis2, st), 107)
            self.assertEqual(fitshandle.status_value(st), 107)
            self.assertEqual((vis2.numrec, vis2.record), (0, None))
            fitshandle.status_assign(st, 0)
            wave = oifits.oi_wavelength()
            self.assertEqual(oifits.read_oi_wavelength(f, "INS1", wave, st),
                             0)
            self.assertAlmostEqual(
                oifits.waveArray.frompointer(wave.eff_wave)[1], 2e-6,
                delta=1e-13)
            oifits.free_oi_wavelength(wave)
            self.assertEqual(oifits.read_oi_wavelength(f, "NONE", wave, st),
                             301)
            fitshandle.status_assign(st, 0)
            fitshandle.close_fits(f, st)

            # A whole-file read into a dataset record that holds nothing.
            o = oifits.OiFits()
            oifits.free_oi_fits(o)
            self.assertEqual(oifits.read_oi_fits(name, o, st), 0)
            self.assertEqual((o.numVis, o.numWavelength), (2, 1))
            self.assertEqual(oifits.format_oi_fits_summary(o), str(o))
            self.assertEqual(oifits.oi_fits_lookup_wavelength(o, "INS1").nwave,
                             2)
            self.assertIsNone(oifits.oi_fits_lookup_wavelength(o, "NONE"))
            self.assertIsNone(oifits.oi_fits_lookup_target(o, 1))
            self.assertIsNone(oifits.oi_fits_lookup_element(o, "ARR1", 1))
        for table, release in ((v, oifits.free_oi_vis),
                               (w, oifits.free_oi_wavelength)):
            release(table)

    def test_status_set_on_entry_stops_the_call(self):
        with Status() as st:
            fitshandle.status_assign(st, 104)
            self.assertEqual(oifits.write_oi_vis(None, oifits.oi_vis(), 1, st),
                             104)
            self.assertEqual(oifits.read_next_oi_vis2(None, oifits.oi_vis2(),
                                                      st), 104)


class DuplicateTest(unittest.TestCase):
    def test_copies_are_deep(self):
        v = support.make_vis(nwave=3)
        d = oifits.dup_oi_vis(v)
        self.assertEqual((d.numrec, d.nwave, d.insname), (1, 3, "INS1"))
        self.assertEqual(d.record[0].visphi[2], 20.0)
        self.assertNotEqual(d.record[0].visamp.this, v.record[0].visamp.this)
        d.record[0].visamp[0] = 7.0
        d.record[0].flag[0] = 1
        self.assertEqual((v.record[0].visamp[0], v.record[0].flag[0]),
                         (0.5, 0))
        oifits.free_oi_vis(v)
        self.assertEqual(d.record[0].visamp[1], 1.5)
        oifits.free_oi_vis(d)
        d.this.acquire()

    def test_summary_printed_through_the_library(self):
        o = support.make_dataset()
        out, result = support.c_output_of(1, oifits.print_oi_fits_summary, o)
        self.assertIsNone(result)
        self.assertEqual(out, str(o))


if __name__ == "__main__":
    unittest.main()
