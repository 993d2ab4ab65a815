"""Values derived from a table's columns: spatial frequencies, baselines,
station names, masked arrays.  Each function becomes a method of Table."""
import numpy as np

TABLE_METHODS = ("wavelengths", "uv", "spatial_frequency", "baseline",
                 "frequency", "longest_baseline", "station_names", "masked")


def wavelengths(self):
    """EFF_WAVE (m) of the OI_WAVELENGTH table named by the table's INSNAME."""
    table = self.dataset.lookup_wavelength(self.insname or "")
    if table is None:
        raise LookupError("%s: no OI_WAVELENGTH table with INSNAME %r"
                          % (self.extname, self.insname))
    if table.numrec != self.nwave:
        raise ValueError("%s has %d channels, its OI_WAVELENGTH table %r %d"
                         % (self.extname, self.nwave, self.insname, table.numrec))
    return table.eff_wave


def uv(self):
    """(u, v) in m, each (baselines, numrec): one baseline for OI_VIS and
    OI_VIS2; for OI_T3 the three of the triangle, AB, BC and AC = AB + BC."""
    if self.extname == "OI_T3":
        u1, v1, u2, v2 = self.u1coord, self.v1coord, self.u2coord, self.v2coord
        return np.stack([u1, u2, u1 + u2]), np.stack([v1, v2, v1 + v2])
    if self.extname in ("OI_VIS", "OI_VIS2"):
        return self.ucoord[np.newaxis], self.vcoord[np.newaxis]
    raise ValueError("%s has no baselines" % self.extname)


def _squeezed(self, value):
    return value if self.extname == "OI_T3" else value[0]


def spatial_frequency(self):
    """(u/λ, v/λ) in rad⁻¹ (cycles per radian), each (numrec, nwave); for
    OI_T3 (3, numrec, nwave), the baselines as in uv()."""
    u, v = uv(self)
    wave = wavelengths(self)
    return (_squeezed(self, u[..., np.newaxis] / wave),
            _squeezed(self, v[..., np.newaxis] / wave))


def baseline(self):
    """(length in m, position angle in deg east of north), each (numrec,);
    for OI_T3 (3, numrec)."""
    u, v = uv(self)
    return (_squeezed(self, np.hypot(u, v)),
            _squeezed(self, np.degrees(np.arctan2(u, v))))


def longest_baseline(self):
    """Length in m of the longest baseline of each row's triangle (OI_T3)."""
    if self.extname != "OI_T3":
        raise ValueError("%s has no triangles" % self.extname)
    return baseline(self)[0].max(axis=0)


def frequency(self):
    """Spatial frequency |B|/λ in rad⁻¹ of each value, (numrec, nwave): for
    OI_T3 that of the triangle's longest baseline."""
    length = (longest_baseline(self) if self.extname == "OI_T3"
              else baseline(self)[0])
    return length[:, np.newaxis] / wavelengths(self)


def station_names(self, row):
    """STA_NAME of each station of a row, from the table's OI_ARRAY."""
    array = self.dataset.lookup_array(self.arrname or "")
    if array is None:
        raise LookupError("%s: no OI_ARRAY table with ARRNAME %r"
                          % (self.extname, self.arrname))
    names = dict(zip(array.sta_index.tolist(), array.sta_name))
    indexes = np.atleast_1d(self.sta_index[row]).tolist()
    missing = [i for i in indexes if i not in names]
    if missing:
        raise LookupError("station %s not in OI_ARRAY %r" % (missing, self.arrname))
    return tuple(names[i] for i in indexes)


def masked(self, name):
    """The per-channel column `name` as a masked array, FLAG's values
    masked; a view of the column."""
    values = getattr(self, name)
    if values is None:
        raise ValueError("%s has no column %s" % (self.extname, name))
    flag = self.flag
    if flag is None or values.shape != flag.shape:
        raise ValueError("%s is not flagged per channel in %s" % (name, self.extname))
    return np.ma.MaskedArray(values, mask=flag, copy=False)
