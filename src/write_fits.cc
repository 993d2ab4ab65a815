// The table writer: appends one record to a FITS file as a new binary table,
// following the layouts of layout.cc.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "exchange.h"
#include "layout.h"

using namespace oifits;

int oi_hush_errors = 0;

char **make_tform(const char **templates, int n, int value) {
  char **tform = static_cast<char **>(std::calloc(n > 0 ? n : 1, sizeof(char *)));
  if (!tform)
    return nullptr;
  for (int i = 0; i < n; ++i) {
    const char *tpl = templates[i];
    std::size_t size = std::strlen(tpl) + (tpl[0] == '?' ? 4 : 1);
    tform[i] = static_cast<char *>(std::malloc(size));
    int needed = !tform[i]         ? -1
                 : tpl[0] == '?' ? std::snprintf(tform[i], size, "%d%s", value, tpl + 1)
                                   : std::snprintf(tform[i], size, "%s", tpl);
    if (needed < 0 || std::size_t(needed) >= size) {
      free_tform(tform, i + 1);
      return nullptr;
    }
  }
  return tform;
}

void free_tform(char **tform, int n) {
  for (int i = 0; i < n; ++i)
    std::free(tform[i]);
  std::free(tform);
}

namespace {

constexpr int kRevision = 1;

void create_table(fitsfile *fptr, const Layout &layout, int nwave,
                  STATUS *pStatus) {
  const int n = layout.ncolumns;
  std::vector<const char *> ttype(n), tpl(n), tunit(n);
  for (int i = 0; i < n; ++i) {
    ttype[i] = layout.columns[i].name;
    tpl[i] = layout.columns[i].tform;
    tunit[i] = layout.columns[i].unit;
  }
  char **tform = make_tform(tpl.data(), n, nwave);
  if (!tform) {
    bool fits = std::snprintf(nullptr, 0, "%d", nwave) <= 4;
    char msg[FLEN_ERRMSG];
    std::snprintf(msg, sizeof msg, "channel count %d does not fit a column format (0 to 9999)",
                  nwave);
    fits ? fail(pStatus, MEMORY_ALLOCATION, "cannot allocate column formats")
         : fail(pStatus, BAD_TFORM, msg);
    return;
  }
  fits_create_tbl(fptr, BINARY_TBL, 0, n, const_cast<char **>(ttype.data()),
                  tform, const_cast<char **>(tunit.data()), layout.extname,
                  pStatus);
  free_tform(tform, n);
}

void write_keywords(fitsfile *fptr, const Layout &layout, const void *table,
                    int extver, STATUS *pStatus) {
  int revision = kRevision;
  fits_write_key(fptr, TINT, "OI_REVN", &revision,
                 "Revision number of the table definition", pStatus);
  for (int i = 0; i < layout.nkeywords; ++i) {
    const Keyword &kw = layout.keywords[i];
    const char *value = static_cast<const char *>(table) + kw.offset;
    if (kw.role == KeyRole::Optional && value[0] == '\0')
      continue;
    // A real keyword gets all 17 significant digits (fits_write_key gives
    // 15), so that ARRAYX/Y/Z read back as they were.
    if (kw.datatype == TDOUBLE)
      fits_write_key_dbl(fptr, kw.name, field<double>(table, kw.offset), -17,
                         kw.comment, pStatus);
    else
      fits_write_key(fptr, kw.datatype, kw.name, const_cast<char *>(value),
                     kw.comment, pStatus);
    if (kw.unit)
      fits_write_key_unit(fptr, kw.name, kw.unit, pStatus);
  }
  if (layout.has_extver) {
    std::string comment = std::string("ID number of this ") + layout.extname;
    fits_write_key(fptr, TINT, "EXTVER", &extver, comment.c_str(), pStatus);
  }
}

// One cell (or, for a columnar table, one whole column) from `source`.
void write_values(fitsfile *fptr, const Column &col, int colnum, long firstrow,
                  long nvalues, const void *source, STATUS *pStatus) {
  // CFITSIO refuses even an empty write to a cell of 0 elements (nwave 0).
  if (*pStatus || nvalues == 0)
    return;
  if (!source) // a record built by hand without its arrays
    return fail(pStatus, NULL_INPUT_PTR, "table record lacks an array");
  if (col.place == Place::Text) {
    const char *text = static_cast<const char *>(source);
    fits_write_col(fptr, TSTRING, colnum, firstrow, 1, 1, &text, pStatus);
  } else {
    fits_write_col(fptr, col.datatype, colnum, firstrow, 1, nvalues,
                   const_cast<void *>(source), pStatus);
  }
}

// CFITSIO's optimal number of rows to move at once, or 0 when the rows are
// so wide that writing them one by one is as fast.
long rows_per_chunk(fitsfile *fptr) {
  STATUS status = 0;
  long chunk = 0;
  fits_get_rowsize(fptr, &chunk, &status);
  return status == 0 && chunk >= kMinChunkRows ? chunk : 0;
}

// Whether the column stores 16-bit integers (format letter I), into which
// CFITSIO writes an int outside their range only with an overflow failure.
bool holds_shorts(const Column &col) {
  return col.tform[std::strlen(col.tform) - 1] == 'I';
}

// Writes a table a chunk of rows at a time, column by column, gathering
// each column's values from the rows.  A chunk is written so only when no
// cell of it can fail, so the file ends byte for byte as a row-by-row
// write leaves it.
class ChunkWriter {
public:
  ChunkWriter(fitsfile *fptr, const Layout &layout, int nwave, long chunk)
      : fptr_(fptr), layout_(layout), chunk_(chunk), values_(layout.ncolumns),
        texts_(chunk) {
    std::size_t widest = 0;
    for (int i = 0; i < layout.ncolumns; ++i) {
      const Column &col = layout.columns[i];
      values_[i] = cell_values(col, nwave);
      widest = std::max(widest, values_[i] * value_size(col.datatype));
      if (values_[i] > 0 && col.place == Place::PerChannel)
        arrays_.push_back(i);
      if (values_[i] > 0 && col.datatype == TINT && holds_shorts(col))
        shorts_.push_back(i);
    }
    buffer_.resize(chunk * widest);
  }

  // The number of rows written: all of them, or those before the first
  // chunk holding a cell that could fail, which the row-by-row walk takes.
  long write(const char *rows, long nrows, STATUS *pStatus) {
    for (long first = 0; first < nrows; first += chunk_) {
      long n = std::min(chunk_, nrows - first);
      const char *chunk_rows = rows + first * layout_.row_size;
      if (!safe(chunk_rows, n))
        return first;
      for (int i = 0; i < layout_.ncolumns && *pStatus == 0; ++i)
        if (values_[i] > 0) // as a row-by-row write, which skips empty cells
          write_column(i, chunk_rows, first + 1, n, pStatus);
    }
    return nrows;
  }

private:
  const void *source(const Column &col, const char *row) const {
    return col.place == Place::PerChannel ? field<const void *>(row, col.offset)
                                          : row + col.offset;
  }

  // No cell lacks its array and no value overflows its column.
  bool safe(const char *rows, long n) const {
    for (long r = 0; r < n; ++r) {
      const char *row = rows + r * layout_.row_size;
      for (int i : arrays_)
        if (!field<const void *>(row, layout_.columns[i].offset))
          return false;
      for (int i : shorts_)
        for (int v = 0; v < values_[i]; ++v) {
          int value = field<int>(row, layout_.columns[i].offset + v * sizeof(int));
          if (value < SHRT_MIN || value > SHRT_MAX)
            return false;
        }
    }
    return true;
  }

  void write_column(int i, const char *rows, long firstrow, long n,
                    STATUS *pStatus) {
    const Column &col = layout_.columns[i];
    if (col.place == Place::Text) {
      for (long r = 0; r < n; ++r)
        texts_[r] = static_cast<const char *>(source(col, rows + r * layout_.row_size));
      fits_write_col(fptr_, TSTRING, i + 1, firstrow, 1, n,
                     const_cast<char **>(texts_.data()), pStatus);
      return;
    }
    const std::size_t bytes = values_[i] * value_size(col.datatype);
    for (long r = 0; r < n; ++r)
      copy_cell(buffer_.data() + r * bytes, source(col, rows + r * layout_.row_size),
                bytes);
    fits_write_col(fptr_, col.datatype, i + 1, firstrow, 1, n * values_[i],
                   buffer_.data(), pStatus);
  }

  fitsfile *fptr_;
  const Layout &layout_;
  long chunk_;
  std::vector<int> values_;  // per column: values of one row's cell
  std::vector<int> arrays_;  // per-channel columns, whose arrays must be there
  std::vector<int> shorts_;  // 16-bit columns, whose values must fit
  std::vector<char> buffer_;
  std::vector<const char *> texts_;
};

void write_data(fitsfile *fptr, const Layout &layout, const void *table,
                STATUS *pStatus) {
  const long nrows = table_count(layout, table);
  if (layout.row_size == 0) {
    for (int i = 0; i < layout.ncolumns; ++i)
      write_values(fptr, layout.columns[i], i + 1, 1, nrows,
                   field<void *>(table, layout.columns[i].offset), pStatus);
    return;
  }
  const int nwave = table_nwave(layout, table);
  const char *rows = field<const char *>(table, layout.rows_offset);
  if (!rows && nrows > 0)
    return fail(pStatus, NULL_INPUT_PTR, "table record lacks its rows");
  long done = 0;
  long chunk = *pStatus ? 0 : rows_per_chunk(fptr);
  if (chunk)
    done = ChunkWriter(fptr, layout, nwave, chunk).write(rows, nrows, pStatus);
  for (long irow = done + 1; irow <= nrows && *pStatus == 0; ++irow) {
    const char *row = rows + (irow - 1) * layout.row_size;
    for (int i = 0; i < layout.ncolumns; ++i) {
      const Column &col = layout.columns[i];
      const void *source = col.place == Place::PerChannel
                               ? field<const void *>(row, col.offset)
                               : row + col.offset;
      write_values(fptr, col, i + 1, irow, cell_values(col, nwave), source,
                   pStatus);
    }
  }
}

STATUS write_table(fitsfile *fptr, const Layout &layout, const void *table,
                   int extver, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  create_table(fptr, layout, table_nwave(layout, table), pStatus);
  if (field<int>(table, layout.revision_offset) != kRevision)
    std::printf(layout.write_warning, kRevision, kRevision);
  write_keywords(fptr, layout, table, extver, pStatus);
  write_data(fptr, layout, table, pStatus);
  report_failure(layout.writer, *pStatus);
  return *pStatus;
}

} // namespace

STATUS write_oi_target(fitsfile *fptr, oi_target targets, STATUS *pStatus) {
  return write_table(fptr, kTargetLayout, &targets, 0, pStatus);
}

STATUS write_oi_array(fitsfile *fptr, oi_array array, int extver,
                      STATUS *pStatus) {
  return write_table(fptr, kArrayLayout, &array, extver, pStatus);
}

STATUS write_oi_wavelength(fitsfile *fptr, oi_wavelength wave, int extver,
                           STATUS *pStatus) {
  return write_table(fptr, kWavelengthLayout, &wave, extver, pStatus);
}

STATUS write_oi_vis(fitsfile *fptr, oi_vis vis, int extver, STATUS *pStatus) {
  return write_table(fptr, kVisLayout, &vis, extver, pStatus);
}

STATUS write_oi_vis2(fitsfile *fptr, oi_vis2 vis2, int extver,
                     STATUS *pStatus) {
  return write_table(fptr, kVis2Layout, &vis2, extver, pStatus);
}

STATUS write_oi_t3(fitsfile *fptr, oi_t3 t3, int extver, STATUS *pStatus) {
  return write_table(fptr, kT3Layout, &t3, extver, pStatus);
}
