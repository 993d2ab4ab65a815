"""The flat table of a dataset as a pandas DataFrame or an astropy Table:
a row per cell of each observable, the columns of Dataset.to_table, built
a column at a time (_core.flat_columns)."""
from ._core import FLAT_COLUMNS, FLAT_NONE, flat_columns

# Integer columns given as nullable always (so that their type does not
# change from file to file); another one only where a cell is empty (the
# TARGET_ID of a table without that column).
_NULLABLE = ("night", "corr_index")


def _empty_integers(columns):
    """{name: where it is empty} of the integer columns to give as
    nullable, their empty cells set to -1."""
    out = {}
    for name, _unit, type_ in FLAT_COLUMNS:
        if type_ == "integer":
            values = columns[name]
            empty = values == FLAT_NONE
            values[empty] = -1
            if name in _NULLABLE or empty.any():
                out[name] = empty
    return out


def to_pandas(self):
    """The flat table (the columns of Dataset.to_table) as a pandas
    DataFrame, text as str; the integers that do not apply (night,
    corr_index) are <NA> (pandas' Int64).  Needs pandas (Debian:
    python3-pandas)."""
    try:
        import pandas
    except ImportError as e:
        raise ImportError("Dataset.to_pandas needs pandas (Debian: python3-pandas; "
                          "pip: pandas)") from e
    columns = flat_columns(self, "object")
    for name, empty in _empty_integers(columns).items():
        columns[name] = pandas.arrays.IntegerArray(columns[name], empty)
    return pandas.DataFrame(columns, copy=False)


def to_astropy(self):
    """The flat table (the columns of Dataset.to_table) as an astropy Table
    with units (m, d, s, deg, 1/rad); the integers that do not apply
    (night, corr_index) are masked."""
    from astropy.table import Column, MaskedColumn, Table
    columns = flat_columns(self, "str")
    empties = _empty_integers(columns)
    out = []
    for name, unit, _type in FLAT_COLUMNS:
        values, unit = columns[name], unit or None
        if name in empties:
            out.append(MaskedColumn(values, name=name, mask=empties[name], unit=unit,
                                    copy=False))
        else:
            out.append(Column(values, name=name, unit=unit, copy=False))
    return Table(out, copy=False)
