"""The dataset class OiFits: reading real files, the summary, lookups, list
attributes, writing and reading back, and the IOError texts."""

import os
import unittest

import oifits
import support

EMPTY_SUMMARY = ("OIFITS data:\n"
                 "  0 OI_ARRAY tables:\n"
                 "  0 OI_WAVELENGTH tables:\n"
                 "  0 OI_VIS tables:\n"
                 "  0 OI_VIS2 tables:\n"
                 "  0 OI_T3 tables:\n")

LISTS = [("arrayList", "numArray"), ("wavelengthList", "numWavelength"),
         ("visList", "numVis"), ("vis2List", "numVis2"), ("t3List", "numT3")]


def printed_summary(o):
    """The summary as the library itself prints it to standard output."""
    return support.c_output_of(1, oifits.print_oi_fits_summary, o)[0]


def raised(exc, call, *args):
    try:
        call(*args)
    except exc as e:
        return e
    raise AssertionError("%s not raised" % exc.__name__)


class Unsized(object):
    """A sequence without a length."""

    def __getitem__(self, i):
        raise IndexError(i)


class FailingLength(Unsized):
    def __len__(self):
        raise RuntimeError("no length")


class NegativeLength(Unsized):
    def __len__(self):
        return -1


class EmptyDatasetTest(unittest.TestCase):
    def test_without_or_with_none_name(self):
        for o in (oifits.OiFits(), oifits.OiFits(None),
                  oifits.OiFits(filename=None)):
            self.assertTrue(o.thisown)
            self.assertEqual([getattr(o, count) for _, count in LISTS],
                             [0] * 5)
            self.assertEqual([getattr(o, name) for name, _ in LISTS],
                             [[]] * 5)
            self.assertEqual(o.numTargets, 0)
            self.assertIsNone(o.targets.targ)
            self.assertEqual(str(o), EMPTY_SUMMARY)
            self.assertIsNone(o.get_target(1))
            self.assertIsNone(o.get_element("ARR1", 1))

    def test_bad_constructor_arguments(self):
        text = "in method 'new_OiFits', argument 2 of type 'char *'"
        for name in (5, support.refused_text(u"file.fits"), ["file.fits"]):
            self.assertEqual(str(raised(TypeError, oifits.OiFits, name)),
                             text)
        e = raised(TypeError, oifits.OiFits, "a", "b")
        self.assertNotIn("in method", str(e))


class FileErrorTest(unittest.TestCase):
    def tearDown(self):
        oifits.cvar.oi_hush_errors = 1

    def test_missing_file_messages_go_to_the_exception(self):
        with support.Scratch() as scratch:
            name = scratch.name("missing.fits")
            err, e = support.c_output_of(2, raised, IOError, oifits.OiFits,
                                         name)
            self.assertEqual(err, "")
            text = str(e)
            self.assertTrue(text.endswith("\n"))
            # CFITSIO cuts its messages into lines of 80 characters.
            self.assertIn(name, text.replace("\n", ""))
            # Nothing stays pending for the next exception.
            e = raised(IOError, oifits.OiFits, name)
            self.assertEqual(str(e), text)

    def test_reports_printed_when_not_hushed(self):
        oifits.cvar.oi_hush_errors = 0
        with support.Scratch() as scratch:
            name = scratch.name("missing.fits")
            err, e = support.c_output_of(2, raised, IOError, oifits.OiFits,
                                         name)
            self.assertEqual(str(e), "")
            self.assertTrue(err.startswith("CFITSIO error in read_oi_fits:\n"))
            self.assertIn(name, err.replace("\n", ""))

    def test_write_errors(self):
        o = support.make_dataset()
        with support.Scratch() as scratch:
            name = scratch.name("once.fits")
            o.write(name)
            with open(name, "rb") as f:
                first = f.read()
            e = raised(IOError, o.write, name)
            self.assertNotEqual(str(e), "")
            self.assertTrue(str(e).endswith("\n"))
            with open(name, "rb") as f:
                self.assertEqual(f.read(), first)
            e = raised(TypeError, o.write, 5)
            self.assertEqual(str(e), "in method 'OiFits_write', argument 3 "
                             "of type 'char const *'")
            e = raised(ValueError, o.write, None)
            self.assertEqual(str(e), "invalid null reference in method "
                             "'OiFits_write', argument 3 of type 'char const "
                             "*'")
            o.write("!" + name)  # CFITSIO's request to replace the file

    def test_truncated_file(self):
        with support.Scratch() as scratch:
            good = scratch.name("good.fits")
            support.make_dataset().write(good)
            with open(good, "rb") as f:
                data = f.read()
            cut = scratch.name("cut.fits")
            with open(cut, "wb") as f:
                f.write(data[:len(data) - 2880])
            self.assertNotEqual(str(raised(IOError, oifits.OiFits, cut)), "")


class HandBuiltDatasetTest(unittest.TestCase):
    def test_lists_hold_copies_and_counts_follow(self):
        o = oifits.OiFits()
        v = support.make_vis()
        o.visList = [v, v]
        self.assertEqual(o.numVis, 2)
        first, second = o.visList
        self.assertNotEqual(first.this, v.this)
        self.assertNotEqual(first.this, second.this)
        first.record[0].visamp[0] = 99.0
        self.assertEqual(v.record[0].visamp[0], 0.5)
        oifits.free_oi_vis(v)
        self.assertEqual(second.record[0].visamp[0], 0.5)
        o.visList = o.visList[1:]
        self.assertEqual(o.numVis, 1)
        self.assertEqual(o.visList[0].record[0].visamp[0], 0.5)
        o.visList = []
        self.assertEqual((o.numVis, o.visList), (0, []))

    def test_indexes_follow_the_lists(self):
        o = support.make_dataset(nwave=3)
        self.assertEqual(o.get_nwave("INS1"), 3)
        wave = o.get_eff_wave("INS1")
        self.assertIsInstance(wave, oifits.waveArray)
        self.assertFalse(wave.thisown)
        self.assertAlmostEqual(wave[2], 1.8e-6, delta=1e-13)
        self.assertAlmostEqual(o.get_eff_band("INS1")[0], 1e-7, delta=1e-14)
        self.assertEqual(o.get_nelement("ARR1"), 1)
        self.assertEqual(o.get_element("ARR1", 1).tel_name, "T1")
        self.assertIsNone(o.get_element("ARR1", 2))
        for unknown in ("INS2", None):
            self.assertEqual((o.get_nwave(unknown), o.get_nelement(unknown)),
                             (0, 0))
            self.assertIsNone(o.get_eff_wave(unknown))
            self.assertIsNone(o.get_eff_band(unknown))
            self.assertIsNone(o.get_element(unknown, 1))
        o.arrayList = []
        self.assertIsNone(oifits.oi_fits_lookup_array(o, "ARR1"))
        self.assertIsNone(o.get_element("ARR1", 1))
        o.visList = []
        self.assertIsNone(oifits.oi_fits_lookup_wavelength(o, "INS1"))

    def test_bad_list_values_leave_the_dataset_unchanged(self):
        o = support.make_dataset()
        before = o.arrayList[0].this
        e = raised(TypeError, setattr, o, "arrayList", 5)
        self.assertEqual(str(e), "Expected a sequence")
        # Sequences whose length fails.
        for items in (Unsized(), FailingLength(), NegativeLength()):
            e = raised(TypeError, setattr, o, "arrayList", items)
            self.assertEqual(str(e), "Expected a sequence")
            self.assertEqual((o.numArray, len(o.arrayList)), (1, 1))
            self.assertEqual(o.arrayList[0].this, before)
        for items in ([oifits.oi_vis()], [o.arrayList[0], None],
                      [oifits.oi_array(), "ARR"]):
            raised(TypeError, setattr, o, "arrayList", items)
            self.assertEqual(len(o.arrayList), 1)
            self.assertEqual(o.arrayList[0].this, before)
        self.assertEqual(str(raised(TypeError, setattr, o, "visList",
                                    [oifits.oi_vis2()])),
                         "Expected a sequence of oi_vis")

    def test_targets_are_copied_shallow(self):
        o = oifits.OiFits()
        t = oifits.oi_target()
        t.revision = 1
        t.ntarget = 0
        o.targets = t
        self.assertEqual((o.targets.revision, o.numTargets), (1, 0))
        o.numTargets = 3
        self.assertEqual(o.targets.ntarget, 3)
        o.numTargets = 0
        e = raised(ValueError, setattr, o, "targets", None)
        self.assertEqual(str(e), "invalid null reference in method "
                         "'OiFits_targets_set', argument 2 of type "
                         "'oi_target *'")
        e = raised(TypeError, setattr, o, "targets", oifits.oi_array())
        self.assertEqual(str(e), "in method 'OiFits_targets_set', argument "
                         "2 of type 'oi_target *'")
        e = raised(TypeError, setattr, o, "numTargets", "1")
        self.assertEqual(str(e), "in method 'OiFits_numTargets_set', "
                         "argument 2 of type 'int'")

    def test_lookup_argument_errors(self):
        o = oifits.OiFits()
        cases = [
            (TypeError, o.get_element, (5, 1),
             "in method 'OiFits_get_element', argument 2 of type 'char *'"),
            (TypeError, o.get_element, ("A", "1"),
             "in method 'OiFits_get_element', argument 3 of type 'int'"),
            (OverflowError, o.get_target, (2 ** 31,),
             "in method 'OiFits_get_target', argument 2 of type 'int'"),
            (TypeError, o.get_nwave, (support.refused_text(u"INS"),),
             "in method 'OiFits_get_nwave', argument 2 of type 'char *'"),
        ]
        for exc, call, args, text in cases:
            self.assertEqual(str(raised(exc, call, *args)), text)

    def test_summaries_are_independent_strs(self):
        a = support.make_dataset()
        b = oifits.OiFits()
        first, second = str(a), str(b)
        self.assertEqual(second, EMPTY_SUMMARY)
        self.assertIn("    ARRNAME='ARR1'  1 elements\n", first)
        self.assertIn("    INSNAME='INS1'  3 channels   1500.0- 1800.0nm\n",
                      first)
        self.assertEqual(str(a), first)

    def test_written_and_read_back(self):
        o = support.make_dataset(nwave=3)
        with support.Scratch() as scratch:
            name = scratch.name("hand.fits")
            o.write(name)
            o.write(scratch.name("again.fits"))
            back = oifits.OiFits(name)
        self.assertEqual(str(back), str(o))
        row = back.visList[0].record[0]
        self.assertEqual([row.visamp[i] for i in range(3)], [0.5, 1.5, 2.5])
        self.assertEqual([row.flag[i] for i in range(3)], [0, 1, 0])
        self.assertEqual((row.sta_index, row.target_id, row.ucoord),
                         ((1, 2), 1, 3.0))
        elem = back.arrayList[0].elem
        self.assertEqual((elem.staxyz, elem.tel_name), ((1.0, 2.0, 3.0), "T1"))
        self.assertEqual(back.visList[0].date_obs, "2004-11-23")


@unittest.skipUnless(support.corpus_files(), "the corpus is absent")
class CorpusTest(unittest.TestCase):
    def test_every_file_reads_writes_and_reads_back(self):
        with support.Scratch() as scratch:
            for i, name in enumerate(support.corpus_files()):
                o = oifits.OiFits(name)
                summary = str(o)
                self.assertEqual(summary, printed_summary(o), name)
                self.assertEqual(summary, oifits.format_oi_fits_summary(o))
                for attr, count in LISTS:
                    self.assertEqual(len(getattr(o, attr)),
                                     getattr(o, count), name)
                self.assertEqual(o.numTargets, o.targets.ntarget)
                copy = scratch.name("copy%d.fits" % i)
                o.write(copy)
                back = oifits.OiFits(copy)
                self.assertEqual(str(back), summary, name)
                self.assertEqual(back.numTargets, o.numTargets)

    def test_lookups_on_a_real_file(self):
        for name in support.corpus_files():
            o = oifits.OiFits(name)
            if o.numVis2 and o.numArray and o.targets.ntarget:
                break
        vis2 = o.vis2List[0]
        w = oifits.oi_fits_lookup_wavelength(o, vis2.insname)
        self.assertEqual(o.get_nwave(vis2.insname), w.nwave)
        wave = o.get_eff_wave(vis2.insname)
        table = oifits.waveArray.frompointer(w.eff_wave)
        self.assertEqual([wave[i] for i in range(w.nwave)],
                         [table[i] for i in range(w.nwave)])
        target = o.targets.targ[o.targets.ntarget - 1]
        self.assertEqual(o.get_target(target.target_id).target_id,
                         target.target_id)
        self.assertIsNone(o.get_target(-12345))
        array = oifits.oi_fits_lookup_array(o, vis2.arrname)
        if array is not None:
            self.assertEqual(o.get_nelement(vis2.arrname), array.nelement)
            elem = array.elem[array.nelement - 1]
            self.assertEqual(
                o.get_element(vis2.arrname, elem.sta_index).this, elem.this)
        self.assertIsNone(o.get_element("no such array", 1))
        self.assertIsNone(oifits.oi_fits_lookup_array(o, "no such array"))
        o.numTargets = 0
        self.assertIsNone(o.get_target(target.target_id))

    def test_tables_of_one_file_copied_into_another(self):
        name = support.corpus_files()[0]
        source = oifits.OiFits(name)
        o = oifits.OiFits()
        o.arrayList = source.arrayList
        o.wavelengthList = source.wavelengthList
        o.visList, o.vis2List, o.t3List = (source.visList, source.vis2List,
                                           source.t3List)
        targets = oifits.dup_oi_target(source.targets)
        o.targets = targets
        targets.this.acquire()  # its rows now belong to o, its block to it
        del targets
        measured = (source.visList + source.vis2List + source.t3List)[0]
        expected = (str(source), source.get_nwave(measured.insname))
        del source, measured
        measured = (o.visList + o.vis2List + o.t3List)[0]
        self.assertEqual((str(o), o.get_nwave(measured.insname)), expected)

if __name__ == "__main__":
    unittest.main()
