"""The flat table of a dataset as a pandas DataFrame or an astropy Table:
a row per cell of each observable, from Dataset.to_table."""
from ._core import FLAT_COLUMNS

# Integer columns where -1 stands for a cell they do not apply to.
_OPTIONAL_INTEGERS = ("night", "corr_index")


def to_pandas(self):
    """The flat table (Dataset.to_table) as a pandas DataFrame; the
    integers that do not apply (night, corr_index) are <NA>.  Needs pandas
    (Debian: python3-pandas)."""
    try:
        import pandas
    except ImportError as e:
        raise ImportError("Dataset.to_pandas needs pandas (Debian: python3-pandas; "
                          "pip: pandas)") from e
    table = self.to_table()
    frame = pandas.DataFrame(table)
    for name in _OPTIONAL_INTEGERS:
        column = frame[name].astype("Int64")
        frame[name] = column.mask(table[name] == -1)
    return frame


def to_astropy(self):
    """The flat table (Dataset.to_table) as an astropy Table with units
    (m, d, s, deg, 1/rad); the integers that do not apply (night,
    corr_index) are masked."""
    from astropy.table import MaskedColumn, Table
    table = self.to_table()
    out = Table()
    for name, unit, _type in FLAT_COLUMNS:
        values = table[name]
        if name in _OPTIONAL_INTEGERS:
            out[name] = MaskedColumn(values, mask=values == -1, unit=unit or None)
        else:
            out[name] = values
            out[name].unit = unit or None
    return out
