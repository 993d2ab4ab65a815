// The OI-FITS table layouts, stated once as data: extension names, header
// keywords with comments and units, columns with formats, units, values a
// row, another name and the column of their errors where they have them,
// the revisions that define them and the record fields they fill, in the
// revision-1 records (exchange.h) and in the revision-2 model (oifits2.h).
// Also the TFORM letters with their types and sizes, and the TFORM parse.
// The revision-1 layouts of the six tables are derived from the same
// description.  The readers, the writers, the releases, the duplicates and
// the tests all follow these descriptions.
#ifndef OIFITS_LAYOUT_H
#define OIFITS_LAYOUT_H

#include <climits>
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
  oi2_shape shape;    // values a row, as the revision-2 layout states them
  int count;          // values a row for OI2_FIXED, else 1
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
// A column may have another name the readers take for it, and a column
// holding its errors.
struct ColumnSpec {
  Column v1;
  oi2_item item;
  std::size_t offset;
  const char *alias; // or nullptr
  const char *error; // or nullptr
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
// The column of a kind a stored column of that name fills (names compared
// without case; a column's own name before another's alias), or null.
const ColumnSpec *column_named(const Kind &kind, const char *name);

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

// What the readers decode a stored value into: the values of both models,
// as bits of a set.
enum Into : unsigned {
  kIntoInt = 1,     // 32-bit integers (the records' int, the model's OI2_INT)
  kIntoFloat = 2,   // floats
  kIntoDouble = 4,  // doubles
  kIntoBool = 8,    // flags
  kIntoText = 16,   // text
  kIntoComplex = 32 // pairs of floats
};
constexpr unsigned kIntoNumber = kIntoInt | kIntoFloat | kIntoDouble;

// A value type of a binary table: its TFORM letter, CFITSIO's type code
// (0 for the array descriptors P and Q, whose values' type follows the
// letter), the bytes one value takes in a row (a bit column counts a
// byte a value, as CFITSIO's repeat of X does not), what its values may
// be decoded into, and what every one of its values fits without a check
// (a K value may not fit 32 bits, nor a D value a float's range).
struct FormLetter {
  char letter;
  int datatype;
  int bytes;
  unsigned into;
  unsigned always_fits;
};
inline constexpr FormLetter kFormLetters[] = {
    {'L', TLOGICAL, 1, kIntoBool, kIntoBool},
    {'X', TBIT, 1, 0, 0},
    {'B', TBYTE, 1, kIntoNumber, kIntoNumber},
    {'I', TSHORT, 2, kIntoNumber, kIntoNumber},
    {'J', TLONG, 4, kIntoNumber, kIntoNumber},
    {'K', TLONGLONG, 8, kIntoNumber, kIntoFloat | kIntoDouble},
    {'A', TSTRING, 1, kIntoText, kIntoText},
    {'E', TFLOAT, 4, kIntoFloat | kIntoDouble, kIntoFloat | kIntoDouble},
    {'D', TDOUBLE, 8, kIntoFloat | kIntoDouble, kIntoDouble},
    {'C', TCOMPLEX, 8, kIntoComplex, kIntoComplex},
    {'M', TDBLCOMPLEX, 16, kIntoComplex, kIntoComplex},
    {'P', 0, 8, 0, 0},
    {'Q', 0, 16, 0, 0}};

// The entry of a letter (upper case), or null.
constexpr const FormLetter *form_letter(char letter) {
  for (const FormLetter &f : kFormLetters)
    if (f.letter == letter)
      return &f;
  return nullptr;
}

// The TFORM letter of values of CFITSIO type `datatype` in a binary table
// ('\0' for none), and the type of a letter (0 for none).
char format_letter(int datatype);
constexpr int letter_datatype(char letter) {
  const FormLetter *f = form_letter(letter);
  return f ? f->datatype : 0;
}
// Bytes of one value stored as CFITSIO type `datatype`; 1 for a type no
// letter has (a variable-length column's negative code).
long stored_size(int datatype);
// The entry of values stored as CFITSIO type `datatype`, or null (a
// variable-length column's negative code).
const FormLetter *stored_letter(int datatype);
// Whether values stored as `stored` decode into `into`, and whether every
// one of them fits it without a check.
bool decodes_into(int stored, Into into);
bool always_fits(int stored, Into into);
// Whether values stored as `stored` are numbers (B, I, J, K, E, D), which
// the readers scale by TSCAL and TZERO.
bool stored_number(int stored);

// A TFORM taken apart: "12D" is 12 x D, "D" 1 x D, "16A" 16 x A, "PD(40)"
// 1 x P with "D(40)" after it; a layout's template "?D" is D per channel.
struct Tform {
  bool per_channel; // the repeat is "?": the table's channel count
  long repeat;      // 1 when the TFORM states none
  char letter;      // upper case; '\0' when the TFORM has none
  const char *rest; // what follows the letter
};
constexpr Tform parse_tform(const char *tform) {
  Tform f{false, 1, '\0', tform};
  const char *p = tform;
  if (*p == '?') {
    f.per_channel = true;
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      n = n > (LONG_MAX - 9) / 10 ? LONG_MAX : n * 10 + (*p - '0');
    f.repeat = n;
  }
  if (*p) {
    f.letter = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
    ++p;
  }
  f.rest = p;
  return f;
}

// Channel count of a measurement table, and the values per cell of a column.
int table_nwave(const Layout &layout, const void *table);
int cell_values(const Column &col, int nwave);
std::size_t value_size(int datatype);

} // namespace oifits

#endif
