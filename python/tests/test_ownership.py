"""Who releases what: instances made by constructors own their blocks, a
block assigned to a record passes to it and is released once, by the
record's release; views own nothing.  The loops keep the resident memory
flat only if every block is released exactly once."""

import sys
import unittest

import oifits
import _oifits
import support

ROUNDS = 10000
WARMUP = 300
# A leak of even the smallest record block (about 200 bytes) over ROUNDS
# rounds grows the process by about 2 MB.
ALLOWED_GROWTH = 1024 * 1024


class FlagTest(unittest.TestCase):
    def test_constructors_own_and_views_do_not(self):
        v = oifits.oi_vis()
        self.assertTrue(v.thisown)
        r = oifits.oi_vis_record()
        v.record = r
        self.assertFalse(r.thisown)
        self.assertFalse(v.record.thisown)
        self.assertEqual(v.record.this, r.this)
        oifits.free_oi_vis(v)

    def test_assigned_arrays_pass_to_the_record(self):
        r = oifits.oi_vis_record()
        cases = [("visamp", oifits.doubleArray(2)),
                 ("visphierr", oifits.doubleArray(2)),
                 ("flag", oifits.boolArray(2))]
        for name, block in cases:
            setattr(r, name, block)
            self.assertFalse(block.thisown)
            block[1] = 1
            self.assertEqual(getattr(r, name)[1], 1)
        w = oifits.oi_wavelength()
        wave = oifits.waveArray(4)
        w.eff_wave = wave
        self.assertFalse(wave.thisown)
        self.assertIn("<Swig Object of type 'float *' at ", repr(w.eff_wave))
        self.assertNotIsInstance(w.eff_wave, oifits.waveArray)
        oifits.free_oi_wavelength(w)
        v = oifits.oi_vis()
        v.numrec = 1
        v.record = r
        oifits.free_oi_vis(v)

    def test_a_refused_block_keeps_its_owner(self):
        r = oifits.oi_vis_record()
        b = oifits.boolArray(1)
        self.assertRaises(TypeError, setattr, r, "visamp", b)
        self.assertTrue(b.thisown)

    def test_flat_destructor_takes_ownership_away(self):
        v = oifits.oi_vis()
        _oifits.delete_oi_vis(v)
        self.assertFalse(v.thisown)

    def test_copies_are_unowned_until_acquired(self):
        v = support.make_vis()
        d = oifits.dup_oi_vis(v)
        self.assertFalse(d.thisown)
        oifits.free_oi_vis(d)
        d.this.acquire()
        self.assertTrue(d.thisown)
        del d
        # The destructors still run after an acquired instance went:
        # nothing reports an owning instance without a destructor.
        out, _ = support.c_output_of(1, lambda: oifits.oi_t3().this)
        self.assertEqual(out, "")
        self.assertNotIn("memory leak", out)
        e = oifits.dup_oi_vis(v)
        oifits.free_oi_vis(e)
        self.assertFalse(e.this.own(True))
        self.assertTrue(e.this.own())
        del e
        out, _ = support.c_output_of(1, lambda: oifits.oi_vis2().this)
        self.assertEqual(out, "")
        oifits.free_oi_vis(v)


def growth(make_and_drop):
    """How much the resident memory grows over ROUNDS more rounds."""
    for _ in range(WARMUP):
        make_and_drop()
    before = support.resident_bytes()
    for _ in range(ROUNDS):
        make_and_drop()
    return support.resident_bytes() - before


@unittest.skipIf(support.SANITIZED,
                 "AddressSanitizer keeps released blocks in quarantine, so "
                 "the resident size grows; it checks every release instead")
class FlatMemoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch().__enter__()
        cls.good = cls.scratch.name("good.fits")
        support.make_dataset(nwave=64).write(cls.good)
        with open(cls.good, "rb") as f:
            data = f.read()
        # Cut inside the OI_VIS table's rows: the read fails after it has
        # allocated the target, array and wavelength tables.
        cls.truncated = cls.scratch.name("truncated.fits")
        with open(cls.truncated, "wb") as f:
            f.write(data[:len(data) - 2880])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.__exit__(None, None, None)

    def assertFlat(self, make_and_drop):
        grown = growth(make_and_drop)
        self.assertLess(grown, ALLOWED_GROWTH,
                        "resident memory grew by %d bytes" % grown)

    def test_datasets_read_and_dropped(self):
        def read():
            o = oifits.OiFits(self.good)
            str(o)
            o.visList[0].record[0].visamp[0]
        self.assertFlat(read)

    def test_empty_datasets(self):
        self.assertFlat(lambda: oifits.OiFits())

    def test_failed_reads(self):
        def fail():
            try:
                oifits.OiFits(self.truncated)
            except IOError:
                if not support.PY3:  # Python 2 keeps it until cleared
                    sys.exc_clear()
            else:
                raise AssertionError("the truncated file was read")
        self.assertFlat(fail)

    def test_tables_built_and_released(self):
        def build():
            v = support.make_vis(nwave=64)
            oifits.free_oi_vis(v)
        self.assertFlat(build)

    def test_records_and_arrays_dropped_unassigned(self):
        def drop():
            oifits.element()
            oifits.oi_t3()
            oifits.doubleArray(64)
            oifits.boolArray(64)
        self.assertFlat(drop)

    def test_lists_replaced(self):
        o = oifits.OiFits(self.good)
        v = support.make_vis(nwave=64)

        def replace():
            o.visList = [v, v]
        try:
            self.assertFlat(replace)
        finally:
            oifits.free_oi_vis(v)

    def test_copies_released(self):
        o = oifits.OiFits(self.good)

        def copy():
            d = oifits.dup_oi_vis(o.visList[0])
            oifits.free_oi_vis(d)
            d.this.acquire()
        self.assertFlat(copy)


if __name__ == "__main__":
    unittest.main()
