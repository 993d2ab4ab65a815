// The table writer: appends one record to a FITS file as a new binary table,
// following the layouts of layout.cc.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "encode.h"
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

// The widest channel count a column format holds: make_tform's text has
// room for four digits.
constexpr int kMaxChannels = 9999;

// Refused before the table is begun, so that the file stays whole: CFITSIO
// would take a negative count's format ("-5D") only to fail half-way.
void check_channels(int nwave, STATUS *pStatus) {
  if (*pStatus || (nwave >= 0 && nwave <= kMaxChannels))
    return;
  char msg[FLEN_ERRMSG];
  std::snprintf(msg, sizeof msg, "channel count %d does not fit a column format (0 to 9999)",
                nwave);
  fail(pStatus, BAD_TFORM, msg);
}

// CFITSIO stores only printable ASCII in a header card and silently blanks
// any other byte, so such a text is refused before the table is begun.
void check_keyword_text(const Layout &layout, const void *table, STATUS *pStatus) {
  for (int i = 0; i < layout.nkeywords && *pStatus == 0; ++i) {
    const Keyword &kw = layout.keywords[i];
    if (kw.datatype != TSTRING)
      continue;
    const auto *text = static_cast<const unsigned char *>(table) + kw.offset;
    for (int k = 0; k < FLEN_VALUE && text[k]; ++k) {
      if (text[k] >= ' ' && text[k] <= '~')
        continue;
      char msg[FLEN_ERRMSG];
      std::snprintf(msg, sizeof msg, "%s keyword: character %d (hex %02X) is not printable ASCII",
                    kw.name, k + 1, text[k]);
      return fail(pStatus, BAD_KEYCHAR, msg);
    }
  }
}

void create_table(fitsfile *fptr, const Layout &layout, int nwave,
                  STATUS *pStatus) {
  if (*pStatus)
    return;
  const int n = layout.ncolumns;
  std::vector<const char *> ttype(n), tpl(n), tunit(n);
  for (int i = 0; i < n; ++i) {
    ttype[i] = layout.columns[i].name;
    tpl[i] = layout.columns[i].tform;
    tunit[i] = layout.columns[i].unit;
  }
  char **tform = make_tform(tpl.data(), n, nwave);
  if (!tform)
    return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate column formats");
  fits_create_tbl(fptr, BINARY_TBL, 0, n, const_cast<char **>(ttype.data()),
                  tform, const_cast<char **>(tunit.data()), layout.extname,
                  pStatus);
  free_tform(tform, n);
}

// The fewest significant digits, from the 15 that fits_write_key gives a
// double, whose decimal text reads back as the same value; 17 always do
// (and a NaN or infinity fails in CFITSIO whatever the digits).
int round_trip_digits(double value) {
  for (int digits = 15; digits < 17; ++digits) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    double back = 0;
    auto read = std::from_chars(text, end.ptr, back);
    if (end.ec == std::errc() && read.ptr == end.ptr && back == value)
      return digits;
  }
  return 17;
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
    // A real keyword is written as fits_write_key would (15 significant
    // digits) wherever that keeps its value, so that ARRAYX/Y/Z read back
    // as they were, with up to 17 digits only where they are needed.
    if (kw.datatype == TDOUBLE) {
      const double real = field<double>(table, kw.offset);
      fits_write_key_dbl(fptr, kw.name, real, -round_trip_digits(real), kw.comment, pStatus);
    } else {
      fits_write_key(fptr, kw.datatype, kw.name, const_cast<char *>(value),
                     kw.comment, pStatus);
    }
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

// Where one column's cells are, in the row records and in the file's rows.
struct CellPlace {
  char letter;       // of the format: I, E, D, L or A
  bool per_channel;  // the record holds a pointer to the values
  std::size_t field; // offset in the row record
  int values;        // per cell
  std::size_t bytes; // of one value in the file row
  std::size_t at;    // offset of the cell in the file row
};

// The layouts pair each format letter with one datatype: I with int, E with
// float, D with double, L with BOOL and A with text.
CellPlace place_cell(const Column &col, int nwave, std::size_t at) {
  const char letter = parse_tform(col.tform).letter;
  std::size_t bytes = letter == 'A' ? col.width - 1 // without the NUL
                                    : std::size_t(form_letter(letter)->bytes);
  return {letter, col.place == Place::PerChannel, col.offset,
          cell_values(col, nwave), bytes, at};
}

// Writes a table a chunk of rows at a time: the chunk is encoded into the
// file's own row bytes in one pass over the records, then written at once,
// sparing CFITSIO's conversion and copying of every value column by column.
// A chunk fills a bounded buffer, so that wide rows too go out many at a
// time (CFITSIO writes so large a block straight to the file).  A chunk is
// written so only when no cell of it can fail, so the file ends byte for
// byte as a row-by-row write leaves it.
class ChunkWriter {
  static constexpr long kAhead = 8; // rows whose arrays are fetched ahead

public:
  ChunkWriter(fitsfile *fptr, const Layout &layout, int nwave)
      : fptr_(fptr), row_size_(layout.row_size) {
    for (int i = 0; i < layout.ncolumns; ++i) {
      CellPlace cell = place_cell(layout.columns[i], nwave, row_bytes_);
      if (cell.values == 0) // no bytes in the row (nwave 0)
        continue;
      cells_.push_back(cell);
      row_bytes_ += cell.values * cell.bytes;
    }
    chunk_ = rows_per_buffer(row_bytes_);
  }

  // The number of rows written: all of them, or those before the first
  // chunk holding a cell that could fail, which the row-by-row walk takes.
  long write(const char *rows, long nrows, STATUS *pStatus) {
    buffer_.resize(std::min(chunk_, nrows) * row_bytes_);
    for (long first = 0; first < nrows && *pStatus == 0; first += chunk_) {
      long n = std::min(chunk_, nrows - first);
      if (!encode(rows + first * row_size_, n))
        return first;
      // Extends NAXIS2 (and moves the heap start) as fits_write_col does.
      fits_write_tblbytes(fptr_, first + 1, 1, n * row_bytes_, buffer_.data(),
                          pStatus);
    }
    return nrows;
  }

private:
  // Column by column, so that each column's loop knows its encoding; false
  // when a cell lacks its array or a value does not fit its column.
  bool encode(const char *rows, long n) {
    for (const CellPlace &cell : cells_)
      if (!encode_column(cell, rows, n))
        return false;
    return true;
  }

  bool encode_column(const CellPlace &cell, const char *rows, long n) {
    switch (cell.letter) {
    case 'I':
      return encode_cells(cell, rows, n, sizeof(int), ShortCode{});
    case 'E':
      return encode_cells(cell, rows, n, sizeof(float), FloatCode{});
    case 'D':
      return encode_cells(cell, rows, n, sizeof(double), DoubleCode{});
    case 'L':
      return encode_cells(cell, rows, n, sizeof(BOOL), LogicalCode{});
    default:
      return encode_cells(cell, rows, n, 0, TextCode{cell.bytes});
    }
  }

  // `step`: bytes of one value in the record (a text cell is one value).
  template <class Code>
  bool encode_cells(const CellPlace &cell, const char *rows, long n, std::size_t step,
                    Code code) {
    unsigned char *out = buffer_.data() + cell.at;
    for (long r = 0; r < n; ++r, rows += row_size_, out += row_bytes_) {
      const void *values = cell.per_channel ? field<const void *>(rows, cell.field)
                                            : rows + cell.field;
      // Each row's arrays are blocks of their own: a later row's is fetched
      // while this one is encoded.
      if (cell.per_channel && r + kAhead < n)
        __builtin_prefetch(field<const void *>(rows + kAhead * row_size_, cell.field));
      if (!values) // a record built by hand without its arrays
        return false;
      const auto *source = static_cast<const unsigned char *>(values);
      for (int v = 0; v < cell.values; ++v)
        if (!code(source + v * step, out + v * cell.bytes))
          return false;
    }
    return true;
  }

  fitsfile *fptr_;
  std::size_t row_size_; // of a row record
  std::size_t row_bytes_ = 0; // of a file row
  long chunk_;                // rows encoded and written at once
  std::vector<CellPlace> cells_; // the columns with values, in file order
  std::vector<unsigned char> buffer_;
};

void write_data(fitsfile *fptr, const Layout &layout, const void *table,
                STATUS *pStatus) {
  if (*pStatus) // the first failure is the one the caller gets
    return;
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
  long done = ChunkWriter(fptr, layout, nwave).write(rows, nrows, pStatus);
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
  const int nwave = table_nwave(layout, table);
  check_channels(nwave, pStatus);
  check_keyword_text(layout, table, pStatus);
  create_table(fptr, layout, nwave, pStatus);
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
