// The OI-FITS table layouts, stated once as data: extension names, header
// keywords with comments and units, columns with formats, units, the
// revisions that define them and the record fields they fill, in the
// revision-1 records (exchange.h) and in the revision-2 model (oifits2.h).
// The revision-1 layouts of the six tables are derived from the same
// description.  The readers, the writers, the releases, the duplicates and
// the tests all follow these descriptions.
#ifndef OIFITS_LAYOUT_H
#define OIFITS_LAYOUT_H

#include <cstddef>

#include "exchange.h"
#include "oifits2.h"

namespace oifits {

// Where a column's values live in the records.
enum class Place {
  Cell,       // `count` values inside the row record (scalars, sta_index, staxyz)
  Text,       // a NUL-terminated text field of `width` bytes inside the row
  PerChannel, // a pointer in the row to its own block of nwave values
  Column,     // a pointer in the table record to the whole column (OI_WAVELENGTH)
};

struct Column {
  const char *name;  // TTYPEn
  const char *tform; // TFORMn, or a template starting with '?' (per channel)
  const char *unit;  // TUNITn; "" when the column has no unit
  int datatype;      // CFITSIO datatype of the record's values
  Place place;
  std::size_t offset; // of the field, in the row record (or table record for Column)
  int count;          // values per cell for Place::Cell
  std::size_t width;  // bytes of a Place::Text field, NUL included
};

enum class KeyRole {
  Plain,    // required, read into and written from its field
  Name,     // ARRNAME of OI_ARRAY, INSNAME of OI_WAVELENGTH: the name a table is found by
  Optional, // ARRNAME of a measurement table: absent when the field is empty
};

// A header keyword after OI_REVN, in the order written.
struct Keyword {
  const char *name;
  int datatype; // TSTRING into a FLEN_VALUE field, or TDOUBLE
  std::size_t offset;
  const char *comment;
  const char *unit; // added with fits_write_key_unit, or nullptr
  KeyRole role;
};

// More columns than any revision-1 layout has.
constexpr int kMaxRowColumns = 32;

struct Layout {
  const char *extname;
  const char *reader;          // name in the reader's error report
  const char *read_warning;    // revision warning of the reader
  const char *writer;          // name in the writer's error report
  const char *write_warning;   // revision warning of the writer
  const Keyword *keywords;
  int nkeywords;
  const Column *columns;
  int ncolumns;
  bool has_extver;
  // The table record: its revision, row count (int, or long when
  // count_is_long), row array and, for measurement tables, nwave.
  std::size_t revision_offset;
  std::size_t count_offset;
  bool count_is_long;
  std::size_t rows_offset;  // row array pointer; unused when columnar
  std::size_t row_size;     // bytes of one row record; 0 when columnar
  std::size_t nwave_offset; // measurement tables only
  int channel_column;       // index of the column giving nwave, or -1
  int leading_cells;        // cells read before a row's arrays are allocated
};

// One item (keyword or column) of a kind in both models: its place in the
// revision-1 records (unused by items revision 1 lacks or kinds it has no
// records for), its description and the offset of its field in the oi2_*
// record.
struct ColumnSpec {
  Column v1;
  oi2_item item;
  std::size_t offset;
};
struct KeywordSpec {
  Keyword v1;
  oi2_item item;
  std::size_t offset;
};

// A kind of header in the revision-2 model.
struct Kind {
  oi2_kind kind;
  const char *extname; // "" for the primary header
  const KeywordSpec *keywords;
  int nkeywords;
  const ColumnSpec *columns;
  int ncolumns;
  std::size_t record_size; // of the oi2_* record
  int latest;              // the newest revision of the kind
};

// The kind of each oi2_kind; the kind whose EXTNAME is `extname`, or null.
const Kind &kind_of(oi2_kind kind);
const Kind *kind_named(const char *extname);

extern const Layout kTargetLayout;
extern const Layout kArrayLayout;
extern const Layout kWavelengthLayout;
extern const Layout kVisLayout;
extern const Layout kVis2Layout;
extern const Layout kT3Layout;

// Typed access to the fields a layout points at.
template <class T> T &field(void *base, std::size_t offset) {
  return *reinterpret_cast<T *>(static_cast<char *>(base) + offset);
}
template <class T> const T &field(const void *base, std::size_t offset) {
  return *reinterpret_cast<const T *>(static_cast<const char *>(base) + offset);
}

// The row count of a table record, whatever its integer type.
long table_count(const Layout &layout, const void *table);
void set_table_count(const Layout &layout, void *table, long n);

// Rows of `row_bytes` each that fill the buffer of a chunk moved as raw
// row bytes (at least one): large enough that CFITSIO moves it straight
// between file and buffer, small enough to hold beside the records.
long rows_per_buffer(std::size_t row_bytes);

// The TFORM letter of values of CFITSIO type `datatype` in a binary table
// ('\0' for none), and the type of a letter (0 for none).
char format_letter(int datatype);
int letter_datatype(char letter);

// Channel count of a measurement table, and the values per cell of a column.
int table_nwave(const Layout &layout, const void *table);
int cell_values(const Column &col, int nwave);
std::size_t value_size(int datatype);

} // namespace oifits

#endif
