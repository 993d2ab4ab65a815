// The table reader: finds OI-FITS tables among a file's extensions and reads
// them into records, following the layouts of layout.cc.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "data_unit.h"
#include "decode.h"
#include "diagnostics.h"
#include "exchange.h"
#include "header_guard.h"
#include "layout.h"
#include "read_table.h"

using namespace oifits;

namespace {

constexpr int kRevision = 1;
// The null value of every numeric cell read: 0 as int, float, double and
// BOOL, so that CFITSIO looks for no undefined values.
const double kNullValue[1] = {0.0};
// The null value of text cells.  CFITSIO copies it whole into any cell
// whose first byte is NUL, whatever the column's width.
constexpr std::string_view kNullText = kRecordText.null;

// Bytes of the buffer a cell of `width` characters is read into: room for
// the characters or the null text, and a NUL.
std::size_t text_buffer_size(LONGLONG width) {
  return std::max<LONGLONG>(width, LONGLONG(kNullText.size())) + 1;
}

// Moves to the next binary table after the current HDU whose EXTNAME is
// reqName.  END_OF_FILE means there is none.
STATUS next_named_hdu(fitsfile *fptr, const char *reqName, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  char extname[FLEN_VALUE];
  for (;;) {
    int hdutype;
    if (move_to_next_hdu(fptr, &hdutype, pStatus))
      return *pStatus;
    if (hdutype != BINARY_TBL)
      continue;
    if (fits_read_key(fptr, TSTRING, "EXTNAME", extname, nullptr, pStatus))
      return *pStatus;
    if (std::strcmp(extname, reqName) == 0)
      return 0;
  }
}

// Moves to the first binary table of the file whose EXTNAME is reqName and
// whose keyword has the value reqVal.  BAD_HDU_NUM means there is none.
STATUS specific_named_hdu(fitsfile *fptr, const char *reqName,
                          const char *keyword, const char *reqVal,
                          STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  int nhdu;
  check_all_headers(fptr, pStatus);
  if (fits_get_num_hdus(fptr, &nhdu, pStatus))
    return *pStatus;
  for (int i = 2; i <= nhdu; ++i) {
    int hdutype;
    // A move that fails is a real failure, never a match.
    if (fits_movabs_hdu(fptr, i, &hdutype, pStatus))
      return *pStatus;
    if (hdutype != BINARY_TBL)
      continue;
    char extname[FLEN_VALUE], value[FLEN_VALUE];
    fits_read_key(fptr, TSTRING, "EXTNAME", extname, nullptr, pStatus);
    fits_read_key(fptr, TSTRING, keyword, value, nullptr, pStatus);
    if (*pStatus) {
      *pStatus = 0; // a table without the keywords is simply no match
      continue;
    }
    if (std::strcmp(extname, reqName) == 0 && std::strcmp(value, reqVal) == 0)
      return 0;
  }
  *pStatus = BAD_HDU_NUM;
  return *pStatus;
}

void copy_text(char *dest, std::size_t size, const char *src) {
  std::size_t n = strnlen(src, size - 1);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

// Reads an integer keyword into *value.  Its text is checked before any
// conversion, since CFITSIO (4.2) overruns a buffer converting a long text
// that is no integer: only an optionally signed run of digits is taken.
STATUS read_int_key(fitsfile *fptr, const char *name, int *value,
                    STATUS *pStatus) {
  char text[FLEN_VALUE], comment[FLEN_COMMENT], message[FLEN_ERRMSG];
  if (fits_read_keyword(fptr, name, text, comment, pStatus))
    return *pStatus;
  if (!text[0]) // a blank value, as CFITSIO reports it
    return *pStatus = VALUE_UNDEFINED;
  const char *digits = text + (text[0] == '+' || text[0] == '-');
  const std::size_t ndigits = std::strspn(digits, "0123456789");
  if (ndigits == 0 || digits[ndigits + std::strspn(digits + ndigits, " ")] != '\0') {
    std::snprintf(message, sizeof message, "keyword %s is not an integer", name);
    fail(pStatus, BAD_INTKEY, message);
    return *pStatus;
  }
  errno = 0;
  const long n = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || !fits_integer<int>(n)) {
    std::snprintf(message, sizeof message, "keyword %s is out of range", name);
    fail(pStatus, NUM_OVERFLOW, message);
    return *pStatus;
  }
  *value = static_cast<int>(n);
  return 0;
}

// Header keywords after OI_REVN.  A Name keyword is taken from `name` when
// the caller gives one; an Optional one that is missing leaves the field empty.
void read_keywords(fitsfile *fptr, const Layout &layout, void *table,
                   const char *name, STATUS *pStatus) {
  for (int i = 0; i < layout.nkeywords; ++i) {
    const Keyword &kw = layout.keywords[i];
    void *dest = static_cast<char *>(table) + kw.offset;
    if (kw.role == KeyRole::Name) {
      char value[FLEN_VALUE];
      if (name)
        copy_text(static_cast<char *>(dest), FLEN_VALUE, name);
      else if (!fits_read_key(fptr, TSTRING, kw.name, value, nullptr, pStatus))
        copy_text(static_cast<char *>(dest), FLEN_VALUE, value);
    } else if (kw.role == KeyRole::Optional && *pStatus == 0) {
      if (fits_read_key(fptr, TSTRING, kw.name, dest, nullptr, pStatus) ==
          KEY_NO_EXIST) {
        *static_cast<char *>(dest) = '\0';
        *pStatus = 0;
      }
    } else {
      fits_read_key(fptr, kw.datatype, kw.name, dest, nullptr, pStatus);
    }
  }
}

// Refuses, before anything is allocated, rows the reader cannot read: rows
// whose data cannot lie within the file, a table without the column read
// first (as that read would), and rows of no width, whose columns hold no
// value for any cell read but would let a small header claim any number of
// rows.  (CFITSIO refuses rows whose width is not that of their columns.)
void check_rows(fitsfile *fptr, const Layout &layout, long nrows, STATUS *pStatus) {
  if (*pStatus || nrows == 0)
    return;
  const FITSfile *file = fptr->Fptr;
  if (!rows_within_file(file, nrows))
    return fail(pStatus, READ_ERROR, "table rows run past the end of the file");
  const Column &first = layout.columns[std::max(layout.channel_column, 0)];
  int colnum;
  if (fits_get_colnum(fptr, CASEINSEN, const_cast<char *>(first.name), &colnum,
                      pStatus))
    return;
  if (file->rowlength == 0)
    fail(pStatus, BAD_ROW_WIDTH, "table rows have no width");
}

// CFITSIO gives 'T' as 1, 'F' and NUL (with a null value of 0) as 0 and
// any other FLAG byte as the byte itself, never as 'F': flag_set holds of
// what it gives as of the byte in the file.
void normalize_flags(void *flags, long n) {
  BOOL *flag = static_cast<BOOL *>(flags);
  for (long k = 0; k < n; ++k)
    flag[k] = flag_set(flag[k]);
}

// Nothing is allocated once a failure is known.
void *allocate(std::size_t n, std::size_t size, STATUS *pStatus) {
  if (*pStatus)
    return nullptr;
  void *p = std::calloc(n, size);
  if (!p && n > 0)
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate memory for a table");
  return p;
}

// Reads cells of one table.  Column numbers (and the buffers of text
// columns) are looked up at a column's first use and kept for later rows.
class CellReader {
public:
  CellReader(fitsfile *fptr, const Layout &layout, int nwave)
      : fptr_(fptr), layout_(layout), nwave_(nwave),
        colnum_(layout.ncolumns, 0), text_(layout.ncolumns) {}

  void read(int i, long firstrow, long nvalues, void *dest, STATUS *pStatus) {
    const Column &col = layout_.columns[i];
    if (*pStatus || !lookup(i, pStatus))
      return;
    if (col.place == Place::Text)
      return read_text(i, firstrow, static_cast<char *>(dest), pStatus);
    int anynul;
    fits_read_col(fptr_, col.datatype, colnum_[i], firstrow, 1, nvalues,
                  const_cast<double *>(kNullValue), dest, &anynul, pStatus);
    if (col.datatype == TLOGICAL)
      normalize_flags(dest, nvalues);
  }

  // One row record: the leading cells, then the row's per-channel arrays,
  // then the other cells, in column order.  It stops at the first failure,
  // so the row's arrays exist only when its leading cells were read.
  void read_row(char *row, long irow, STATUS *pStatus) {
    for (int i = 0; i < layout_.ncolumns && *pStatus == 0; ++i) {
      const Column &col = layout_.columns[i];
      if (i == layout_.leading_cells && !allocate_channels(row, pStatus))
        return;
      void *dest = col.place == Place::PerChannel ? field<void *>(row, col.offset)
                                                  : row + col.offset;
      read(i, irow, cell_values(col, nwave_), dest, pStatus);
    }
  }

private:
  // The buffer a text column is read through, and whether its cells are
  // variable-length ones, with the longest text its format declares.
  struct Text {
    std::vector<char> buffer;
    bool variable = false;
    LONGLONG declared = 0;
  };

  bool lookup(int i, STATUS *pStatus) {
    if (colnum_[i])
      return true;
    const Column &col = layout_.columns[i];
    if (fits_get_colnum(fptr_, CASEINSEN, const_cast<char *>(col.name),
                        &colnum_[i], pStatus))
      return false;
    if (col.place == Place::Text) {
      // CFITSIO writes the whole cell (or the null text) and a NUL; a wide
      // column must not overrun the record's field, so it is read through
      // its own buffer.
      int typecode = 0, dispwidth = 0;
      long repeat = 0, width = 0;
      fits_get_coltype(fptr_, colnum_[i], &typecode, &repeat, &width, pStatus);
      fits_get_col_display_width(fptr_, colnum_[i], &dispwidth, pStatus);
      Text &text = text_[i];
      text.buffer.assign(text_buffer_size(std::max({repeat, width, long{dispwidth}})),
                         '\0');
      text.variable = typecode < 0;
      // A variable-length column (rPA(max)) declares its longest text as its
      // width; one declaring none is bounded by the heap alone.
      const char *tform = fptr_->Fptr->tableptr[colnum_[i] - 1].tform;
      text.declared = std::strchr(tform, '(') ? width : LLONG_MAX;
    }
    return *pStatus == 0;
  }

  void read_text(int i, long irow, char *dest, STATUS *pStatus) {
    Text &text = text_[i];
    if (text.variable && !fit_variable_text(text, colnum_[i], irow, pStatus))
      return;
    char *cell = text.buffer.data();
    int anynul;
    if (fits_read_col(fptr_, TSTRING, colnum_[i], irow, 1, 1,
                      const_cast<char *>(kNullText.data()), &cell, &anynul, pStatus))
      return;
    copy_text(dest, layout_.columns[i].width, cell);
  }

  // Sizes the buffer of a variable-length cell from the row's descriptor,
  // which CFITSIO follows unchecked: a text longer than the column declares,
  // or lying outside the heap, is refused.
  bool fit_variable_text(Text &text, int colnum, long irow, STATUS *pStatus) {
    LONGLONG length, offset;
    if (fits_read_descriptll(fptr_, colnum, irow, &length, &offset, pStatus))
      return false;
    const LONGLONG heap = fptr_->Fptr->heapsize;
    if (length > text.declared)
      fail(pStatus, BAD_HEAP_PTR,
           "variable-length text longer than its column's maximum");
    else if (length < 0 || offset < 0 || offset > heap || length > heap - offset)
      fail(pStatus, BAD_HEAP_PTR, "variable-length text lies outside the heap");
    else
      text.buffer.assign(text_buffer_size(length), '\0');
    return *pStatus == 0;
  }

  bool allocate_channels(char *row, STATUS *pStatus) {
    for (int i = 0; i < layout_.ncolumns; ++i) {
      const Column &col = layout_.columns[i];
      if (col.place != Place::PerChannel)
        continue;
      std::size_t bytes = std::size_t(nwave_) * value_size(col.datatype);
      void *block = std::malloc(std::max<std::size_t>(1, bytes));
      if (!block) {
        fail(pStatus, MEMORY_ALLOCATION, "cannot allocate memory for a table");
        return false;
      }
      field<void *>(row, col.offset) = block;
    }
    return true;
  }

  fitsfile *fptr_;
  const Layout &layout_;
  int nwave_;
  std::vector<int> colnum_;
  std::vector<Text> text_;
};

// Whether CFITSIO converts an unscaled column of the stored type into the
// record's datatype without a failure (no overflow is possible).
bool converts_safely(int datatype, int stored) {
  switch (datatype) {
  case TINT:
    return always_fits(stored, kIntoInt);
  case TFLOAT:
    return always_fits(stored, kIntoFloat);
  case TDOUBLE:
    return always_fits(stored, kIntoDouble);
  case TLOGICAL:
    return always_fits(stored, kIntoBool);
  default: // TSTRING
    return always_fits(stored, kIntoText);
  }
}

// The column CFITSIO's case-insensitive look-up of `name` finds, or 0 when
// no column or several carry the name.  It never fails or leaves a message.
int find_column(const FITSfile *file, const char *name) {
  int found = 0;
  for (int c = 0; c < file->tfield; ++c)
    if (strcasecmp(file->tableptr[c].ttype, name) == 0) {
      if (found)
        return 0;
      found = c + 1;
    }
  return found;
}

// Where a column's cells lie in the raw bytes of a row, and how they
// decode into the records.
struct RawColumn {
  const Column *col;
  long offset; // of the cell in a row's bytes
  long values; // in a cell
  long width;  // bytes of a text cell
  std::size_t array_bytes; // of a per-channel array (at least 1), else 0
  Decoder decode; // of numbers and flags; null for text
};

Decoder decoder_of(int datatype, int stored) {
  switch (datatype) {
  case TINT:
    return numeric_decoder<int>(stored);
  case TFLOAT:
    return numeric_decoder<float>(stored);
  case TDOUBLE:
    return numeric_decoder<double>(stored);
  default: // TLOGICAL into BOOL, one cell
    return [](const unsigned char *src, std::size_t, long, long values, void *out) {
      decode_flags(src, values, static_cast<BOOL *>(out));
    };
  }
}

// Where each column of the table lies in its raw rows, when decoding them
// has exactly the effects of reading the table row by row through CFITSIO,
// else an empty list.  That holds when no read can fail: every column is
// found, holds exactly the values of one row's cell within the row, is
// unscaled and converts safely (text has the null text of binary tables),
// and the file holds every block of the data, so no cell read stops
// part-way.
std::vector<RawColumn> raw_columns(fitsfile *fptr, const Layout &layout, int nwave,
                                   long nrows) {
  const FITSfile *file = fptr->Fptr;
  LONGLONG end = file->datastart + file->rowlength * nrows;
  if (nrows == 0 || (end + IOBUFLEN - 1) / IOBUFLEN * IOBUFLEN > file->logfilesize)
    return {};
  std::vector<RawColumn> columns;
  for (int i = 0; i < layout.ncolumns; ++i) {
    const Column &col = layout.columns[i];
    const int colnum = find_column(file, col.name);
    if (!colnum)
      return {};
    const tcolumn &stored = file->tableptr[colnum - 1];
    const bool text = col.place == Place::Text;
    const long values = text ? 1 : cell_values(col, nwave);
    const LONGLONG bytes = text ? stored.trepeat : values * stored_size(stored.tdatatype);
    bool one_cell = text ? stored.trepeat > 0 && stored.trepeat == stored.twidth &&
                               stored.strnull[0] == '\0'
                         : stored.trepeat == values;
    if (!one_cell || !cell_within_row(stored.tbcol, bytes, file->rowlength) ||
        stored.tscale != 1.0 || stored.tzero != 0.0 ||
        !converts_safely(col.datatype, stored.tdatatype))
      return {};
    const std::size_t array_bytes =
        col.place == Place::PerChannel
            ? std::max<std::size_t>(1, values * value_size(col.datatype))
            : 0;
    columns.push_back({&col, long(stored.tbcol), values, long(stored.trepeat), array_bytes,
                       text ? nullptr : decoder_of(col.datatype, stored.tdatatype)});
  }
  return columns;
}

// Reads a table a buffer of raw rows at a time, decoding each row's cells
// straight into its record and allocating the per-channel arrays as it
// fills them.  Used only where raw_columns allows it, so the records end as
// a row-by-row read leaves them when the read succeeds.
class RawReader {
public:
  RawReader(fitsfile *fptr, const Layout &layout, std::vector<RawColumn> columns)
      : fptr_(fptr), layout_(layout), columns_(std::move(columns)),
        rowlength_(long(fptr->Fptr->rowlength)) {}

  // A failure ends the read: the rows before keep their arrays, the failed
  // row those it was given, and nothing more is allocated.
  void read(char *rows, long nrows, STATUS *pStatus) {
    const long chunk = std::min(rows_per_buffer(rowlength_), nrows);
    std::vector<unsigned char> buffer(std::size_t(chunk) * rowlength_);
    for (long first = 0; first < nrows; first += chunk) {
      const long n = std::min(chunk, nrows - first);
      if (fits_read_tblbytes(fptr_, first + 1, 1, LONGLONG(n) * rowlength_,
                             buffer.data(), pStatus))
        return;
      for (long r = 0; r < n; ++r)
        if (!decode_row(rows + (first + r) * layout_.row_size,
                        buffer.data() + r * rowlength_))
          return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate memory for a table");
    }
  }

private:
  bool decode_row(char *row, const unsigned char *bytes) {
    for (const RawColumn &raw : columns_) {
      const Column &col = *raw.col;
      const unsigned char *cell = bytes + raw.offset;
      if (col.place == Place::Text) {
        const std::string_view text =
            cell_text(cell, raw.width, long(col.width - 1), kRecordText).text;
        std::memcpy(row + col.offset, text.data(), text.size());
        row[col.offset + text.size()] = '\0';
        continue;
      }
      void *dest = row + col.offset;
      if (raw.array_bytes) {
        if (!(dest = std::malloc(raw.array_bytes)))
          return false;
        field<void *>(row, col.offset) = dest;
      }
      raw.decode(cell, 0, 1, raw.values, dest);
    }
    return true;
  }

  fitsfile *fptr_;
  const Layout &layout_;
  std::vector<RawColumn> columns_;
  long rowlength_;
};

// The channel count of a measurement table: the repeat count of its first
// per-channel column, looked up even when the table has no rows.
int read_nwave(fitsfile *fptr, const Layout &layout, STATUS *pStatus) {
  int colnum;
  long repeat = 0;
  char *name = const_cast<char *>(layout.columns[layout.channel_column].name);
  fits_get_colnum(fptr, CASEINSEN, name, &colnum, pStatus);
  fits_get_coltype(fptr, colnum, nullptr, &repeat, nullptr, pStatus);
  if (*pStatus == 0 && !repeat_in_range(repeat))
    fail(pStatus, BAD_TFORM, "channel count too large");
  return static_cast<int>(repeat);
}

void read_columns(fitsfile *fptr, const Layout &layout, void *table, long nrows,
                  STATUS *pStatus) {
  if (*pStatus)
    return;
  for (int i = 0; i < layout.ncolumns; ++i)
    field<void *>(table, layout.columns[i].offset) =
        allocate(nrows, value_size(layout.columns[i].datatype), pStatus);
  CellReader cells(fptr, layout, 0);
  for (int i = 0; i < layout.ncolumns; ++i)
    cells.read(i, 1, nrows, field<void *>(table, layout.columns[i].offset),
               pStatus);
}

void read_rows(fitsfile *fptr, const Layout &layout, void *table, long nrows,
               STATUS *pStatus) {
  char *rows = static_cast<char *>(allocate(nrows, layout.row_size, pStatus));
  if (*pStatus)
    return;
  field<void *>(table, layout.rows_offset) = rows;
  int nwave = 0;
  if (layout.channel_column >= 0) {
    nwave = read_nwave(fptr, layout, pStatus);
    if (*pStatus)
      return;
    field<int>(table, layout.nwave_offset) = nwave;
  }
  std::vector<RawColumn> raw = raw_columns(fptr, layout, nwave, nrows);
  if (!raw.empty())
    return RawReader(fptr, layout, std::move(raw)).read(rows, nrows, pStatus);
  // The walk ends at the first failure; the rows after it hold no arrays
  // (null pointers, which the release accepts).
  CellReader cells(fptr, layout, nwave);
  for (long irow = 1; irow <= nrows && *pStatus == 0; ++irow)
    cells.read_row(rows + (irow - 1) * layout.row_size, irow, pStatus);
}

// Reads the table at the current HDU into `table`, printing its revision
// warning as soon as OI_REVN is read when `warn` is set.
STATUS read_chdu(fitsfile *fptr, const Layout &layout, void *table,
                 const char *name, bool warn, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  int &revision = field<int>(table, layout.revision_offset);
  if (!read_int_key(fptr, "OI_REVN", &revision, pStatus) && warn)
    warn_revision(layout, table);
  read_keywords(fptr, layout, table, name, pStatus);
  long nrows;
  if (fits_get_num_rows(fptr, &nrows, pStatus))
    return *pStatus;
  set_table_count(layout, table, nrows);
  check_rows(fptr, layout, nrows, pStatus);
  if (layout.row_size == 0)
    read_columns(fptr, layout, table, nrows, pStatus);
  else
    read_rows(fptr, layout, table, nrows, pStatus);
  // The table was found, so data that ends early is a read error, never
  // the end-of-file that tells callers "no further table".
  if (*pStatus == END_OF_FILE)
    fail(pStatus, READ_ERROR, "table data ends before its last row");
  return *pStatus;
}

STATUS read_by_name(fitsfile *fptr, const Layout &layout, const char *keyword,
                    const char *name, void *table, const char *function,
                    STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  specific_named_hdu(fptr, layout.extname, keyword, name, pStatus);
  read_chdu(fptr, layout, table, name, true, pStatus);
  report_failure(function, *pStatus);
  return *pStatus;
}

STATUS read_next(fitsfile *fptr, const Layout &layout, void *table,
                 STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (next_named_hdu(fptr, layout.extname, pStatus) == END_OF_FILE)
    return *pStatus;
  read_chdu(fptr, layout, table, nullptr, true, pStatus);
  report_failure(layout.reader, *pStatus);
  return *pStatus;
}

} // namespace

namespace oifits {

void warn_revision(const Layout &layout, const void *table) {
  const int revision = field<int>(table, layout.revision_offset);
  if (revision != kRevision)
    std::printf(layout.read_warning, kRevision, revision);
}

STATUS read_table_ahead(fitsfile *fptr, const Layout &layout, void *table,
                        STATUS *pStatus) {
  return read_chdu(fptr, layout, table, nullptr, false, pStatus);
}

STATUS read_current_table(fitsfile *fptr, const Layout &layout, void *table,
                          STATUS *pStatus) {
  if (*pStatus == 0)
    read_chdu(fptr, layout, table, nullptr, true, pStatus);
  report_failure(layout.reader, *pStatus);
  return *pStatus;
}

} // namespace oifits

STATUS read_oi_target(fitsfile *fptr, oi_target *pTargets, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  check_all_headers(fptr, pStatus);
  fits_movnam_hdu(fptr, BINARY_TBL, const_cast<char *>("OI_TARGET"), 0, pStatus);
  read_chdu(fptr, kTargetLayout, pTargets, nullptr, true, pStatus);
  report_failure(kTargetLayout.reader, *pStatus);
  return *pStatus;
}

STATUS read_oi_array(fitsfile *fptr, char *arrname, oi_array *pArray,
                     STATUS *pStatus) {
  return read_by_name(fptr, kArrayLayout, "ARRNAME", arrname, pArray,
                      "read_oi_array", pStatus);
}

STATUS read_next_oi_array(fitsfile *fptr, oi_array *pArray, STATUS *pStatus) {
  return read_next(fptr, kArrayLayout, pArray, pStatus);
}

STATUS read_oi_wavelength(fitsfile *fptr, char *insname, oi_wavelength *pWave,
                          STATUS *pStatus) {
  return read_by_name(fptr, kWavelengthLayout, "INSNAME", insname, pWave,
                      "read_oi_wavelength", pStatus);
}

STATUS read_next_oi_wavelength(fitsfile *fptr, oi_wavelength *pWave,
                               STATUS *pStatus) {
  return read_next(fptr, kWavelengthLayout, pWave, pStatus);
}

STATUS read_next_oi_vis(fitsfile *fptr, oi_vis *pVis, STATUS *pStatus) {
  return read_next(fptr, kVisLayout, pVis, pStatus);
}

STATUS read_next_oi_vis2(fitsfile *fptr, oi_vis2 *pVis2, STATUS *pStatus) {
  return read_next(fptr, kVis2Layout, pVis2, pStatus);
}

STATUS read_next_oi_t3(fitsfile *fptr, oi_t3 *pT3, STATUS *pStatus) {
  return read_next(fptr, kT3Layout, pT3, pStatus);
}
