"""Views keep their owner alive: every object reached from a dataset (list
items, rows, per-channel arrays, targets, elements, lookup results, cast and
frompointer) holds what it points into, however short-lived the dataset
object it came from; dropping the last view releases the dataset."""

import gc
import unittest
import weakref

import oifits
import _oifits
import support

# The project's example file: 2 targets, one OI_ARRAY of 3 elements, one
# OI_WAVELENGTH of 4 channels, OI_VIS and OI_VIS2 of 3 rows, OI_T3 of 1.
NWAVE = 4
INSNAME = "SAMPLE_H"
ARRNAME = "VLTI"
# What the memory of a released dataset holds after churn().
SENTINEL = -12345.5


def values(a, n=NWAVE):
    return [a[i] for i in range(n)]


def floats_at(p):
    return values(oifits.waveArray.frompointer(p))


def element_row(e):
    return (e.tel_name, e.sta_name, e.sta_index, e.diameter, e.staxyz)


def elements(a):
    return [element_row(a.elem[i]) for i in range(a.nelement)]


def target_row(t):
    return (t.target_id, t.target, t.raep0, t.decep0, t.spectyp)


def targets(t):
    return [target_row(t.targ[i]) for i in range(t.ntarget)]


def wavelengths(w):
    return (w.insname, w.nwave, floats_at(w.eff_wave), floats_at(w.eff_band))


def vis_row(r):
    return (r.target_id, r.mjd, r.ucoord, r.sta_index, values(r.visamp),
            values(r.visamperr), values(r.visphi), values(r.visphierr),
            values(r.flag))


def vis2_row(r):
    return (r.target_id, r.mjd, r.sta_index, values(r.vis2data),
            values(r.vis2err), values(r.flag))


def t3_row(r):
    return (r.target_id, r.u1coord, r.v2coord, r.sta_index, values(r.t3amp),
            values(r.t3phi), values(r.t3phierr), values(r.flag))


def table(row):
    """Reads a measurement table: its names and every row."""
    return lambda t: (t.arrname, t.insname, t.date_obs, t.nwave,
                      [row(t.record[i]) for i in range(t.numrec)])


# (what, the view taken from a dataset o in one expression, its reading).
CHAINS = [
    ("OI_VIS table", lambda o: o.visList[0], table(vis_row)),
    ("OI_VIS2 table", lambda o: o.vis2List[0], table(vis2_row)),
    ("OI_T3 table", lambda o: o.t3List[0], table(t3_row)),
    ("the OI_VIS2 list", lambda o: o.vis2List,
     lambda tables: [table(vis2_row)(t) for t in tables]),
    ("OI_VIS rows", lambda o: o.visList[0].record,
     lambda r: [vis_row(r[i]) for i in range(3)]),
    ("an OI_VIS2 row", lambda o: o.vis2List[0].record[2], vis2_row),
    ("an OI_T3 row", lambda o: o.t3List[0].record[0], t3_row),
    ("an indexed row", lambda o: o.visList[0].record[0][1], vis_row),
    ("vis2data", lambda o: o.vis2List[0].record[0].vis2data, values),
    ("visphi", lambda o: o.visList[0].record[1].visphi, values),
    ("t3phi", lambda o: o.t3List[0].record[0].t3phi, values),
    ("flags", lambda o: o.visList[0].record[2].flag, values),
    ("visamp cast to double *",
     lambda o: o.visList[0].record[0].visamp.cast(),
     lambda p: values(oifits.doubleArray.frompointer(p))),
    ("flags cast to signed char *",
     lambda o: o.vis2List[0].record[1].flag.cast(),
     lambda p: values(oifits.boolArray.frompointer(p))),
    ("OI_WAVELENGTH table", lambda o: o.wavelengthList[0], wavelengths),
    ("eff_wave, a float *", lambda o: o.wavelengthList[0].eff_wave,
     floats_at),
    ("frompointer of eff_band",
     lambda o: oifits.waveArray.frompointer(o.wavelengthList[0].eff_band),
     values),
    ("get_eff_wave", lambda o: o.get_eff_wave(INSNAME), values),
    ("get_eff_band cast to float *",
     lambda o: o.get_eff_band(INSNAME).cast(), floats_at),
    ("OI_ARRAY table", lambda o: o.arrayList[0], elements),
    ("elements", lambda o: o.arrayList[0].elem,
     lambda e: [element_row(e[i]) for i in range(3)]),
    ("get_element", lambda o: o.get_element(ARRNAME, 2), element_row),
    ("a row after get_element", lambda o: o.get_element(ARRNAME, 1)[2],
     element_row),
    ("targets", lambda o: o.targets, targets),
    ("target rows", lambda o: o.targets.targ,
     lambda t: [target_row(t[i]) for i in range(2)]),
    ("get_target", lambda o: o.get_target(2), target_row),
    ("oi_fits_lookup_array",
     lambda o: oifits.oi_fits_lookup_array(o, ARRNAME), elements),
    ("oi_fits_lookup_element",
     lambda o: oifits.oi_fits_lookup_element(o, ARRNAME, 3), element_row),
    ("oi_fits_lookup_wavelength",
     lambda o: oifits.oi_fits_lookup_wavelength(o, INSNAME), wavelengths),
    ("oi_fits_lookup_target",
     lambda o: oifits.oi_fits_lookup_target(o, 1), target_row),
    ("flat list and row",
     lambda o: _oifits.oi_vis2_record_get(_oifits.OiFits_vis2List_get(o)[0]),
     vis2_row),
    ("flat eff_wave",
     lambda o: _oifits.oi_wavelength_eff_wave_get(
         _oifits.OiFits_wavelengthList_get(o)[0]), floats_at),
]


def churn():
    """Collects the garbage, then fills the memory just released with other
    values; a view into a released dataset would read them.  The blocks
    are returned so that they stay allocated while the view is read."""
    gc.collect()
    blocks = []
    for size in range(1, 41):
        for _ in range(8):
            blocks.append(support.filled_doubles([SENTINEL] * size))
    blocks += [oifits.oi_vis() for _ in range(64)]
    blocks += [oifits.element() for _ in range(64)]
    return blocks


class ViewLifetimeTest(unittest.TestCase):
    def setUp(self):
        self.datasets = []

    def dataset(self):
        """A new dataset of the example file; self.datasets[-1] tells
        whether it is still alive."""
        o = oifits.OiFits(support.SAMPLE)
        self.datasets.append(weakref.ref(o))
        return o

    def test_views_of_a_dropped_dataset_read_the_file(self):
        reference = oifits.OiFits(support.SAMPLE)
        for what, take, read in CHAINS:
            expected = read(take(reference))
            view = take(self.dataset())
            blocks = churn()
            self.assertIsNotNone(self.datasets[-1](), what)
            self.assertEqual(read(view), expected, what)
            del view, blocks
            gc.collect()
            self.assertIsNone(self.datasets[-1](),
                              what + ": the dataset outlived its view")

    def test_one_expression_from_the_file_to_a_value(self):
        self.assertEqual(
            oifits.OiFits(support.SAMPLE).vis2List[0].record[0].vis2data[0],
            oifits.OiFits(support.SAMPLE).vis2List[0].record[0].vis2data[0])
        t = oifits.OiFits(support.SAMPLE).visList[0]
        blocks = churn()
        self.assertEqual(values(t.record[0].visamp),
                         values(oifits.OiFits(
                             support.SAMPLE).visList[0].record[0].visamp))
        self.assertNotIn(SENTINEL, values(t.record[0].visamp))
        # A flat function given the dataset's own pointer object.
        flat = _oifits.OiFits_t3List_get(oifits.OiFits(support.SAMPLE).this)
        churn()
        self.assertEqual(table(t3_row)(flat[0]), table(t3_row)(
            oifits.OiFits(support.SAMPLE).t3List[0]))
        del blocks

    def test_views_write_into_the_kept_dataset(self):
        rows = self.dataset().visList[0].record
        churn()
        rows[1].visamp[2] = 7.25
        rows[1].sta_index = (5, 6)
        self.assertEqual(rows[1].visamp[2], 7.25)
        self.assertEqual(rows[0][1].sta_index, (5, 6))

    def test_a_copy_holds_nothing(self):
        expected = table(vis_row)(oifits.OiFits(support.SAMPLE).visList[0])
        d = oifits.dup_oi_vis(self.dataset().visList[0])
        blocks = churn()
        self.assertIsNone(self.datasets[-1]())
        self.assertEqual(table(vis_row)(d), expected)
        del blocks
        oifits.free_oi_vis(d)
        d.this.acquire()


class PlainPointerViewTest(unittest.TestCase):
    """eff_wave, eff_band and cast() give plain pointer objects, which hold
    their owner as well and behave as the runtime's own."""

    def setUp(self):
        self.o = oifits.OiFits(support.SAMPLE)
        self.p = self.o.wavelengthList[0].eff_wave

    def test_a_plain_pointer_object(self):
        p = self.p
        self.assertTrue(repr(p).startswith("<Swig Object of type 'float *' "
                                           "at "))
        self.assertNotIsInstance(p, oifits.waveArray)
        self.assertEqual(type(p).__name__, "SwigPyObject")
        self.assertFalse(p.own())
        cast = self.o.get_eff_wave(INSNAME).cast()
        self.assertEqual(p, cast)
        self.assertEqual(int(p), int(cast))

    def test_type_checks_unchanged(self):
        with self.assertRaises(TypeError) as caught:
            oifits.doubleArray.frompointer(self.p)
        self.assertEqual(str(caught.exception),
                         "in method 'doubleArray_frompointer', argument 1 "
                         "of type 'double *'")
        self.assertRaises(TypeError, _oifits.OiFits_get_nwave, self.p, INSNAME)
        w = oifits.oi_wavelength()
        self.assertRaises(TypeError, setattr, w, "eff_band",
                          self.o.visList[0].record[0].visamp.cast())


if __name__ == "__main__":
    unittest.main()
