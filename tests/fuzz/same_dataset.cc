/*
 * Finds the first difference between two datasets by walking table layouts that give the offset,
 * type and place of each field. Control descends from the dataset to its lists, tables and rows;
 * an empty string means equal at each level, and the first non-empty text ends the walk, gaining
 * its row, table number and table name on the way up. Row and channel counts are compared before
 * the arrays they size, so one count serves both sides.
 */
#include "same_dataset.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "layout.h"

namespace oifits {
namespace {

// Copies the bytes out rather than casting the pointers, which carry no promise of alignment or
// type.
template <class T> bool both_nan(const char *x, const char *y) {
  T u, v;
  std::memcpy(&u, x, sizeof u);
  std::memcpy(&v, y, sizeof v);
  return std::isnan(u) && std::isnan(v);
}

// With no values to compare, the pointers do not matter; otherwise a null array equals only
// another null one.
bool same_values(const void *a, const void *b, int datatype, long n) {
  if (n <= 0)
    return true;
  if (!a || !b)
    return a == b;
  const std::size_t size = value_size(datatype);
  for (long i = 0; i < n; ++i) {
    const char *x = static_cast<const char *>(a) + i * size;
    const char *y = static_cast<const char *>(b) + i * size;
    // Comparing bytes makes 0.0 and -0.0 differ, which == would not.
    if (std::memcmp(x, y, size) == 0 ||
        (datatype == TDOUBLE && both_nan<double>(x, y)) ||
        (datatype == TFLOAT && both_nan<float>(x, y)))
      continue;
    return false;
  }
  return true;
}

// Trailing blanks are not part of a FITS text: the writer pads every cell
// with them and CFITSIO drops them on reading, keeping one of a blank cell.
std::size_t text_length(const char *text, std::size_t width) {
  // The width bounds the search, so a field that fills its space without a NUL is not overrun. "AB
  // " has length 2, and an all-blank text has length 0, like an empty one.
  std::size_t n = strnlen(text, width);
  while (n > 0 && text[n - 1] == ' ')
    --n;
  return n;
}

bool same_text(const char *a, const char *b, std::size_t width) {
  std::size_t n = text_length(a, width);
  return n == text_length(b, width) && std::memcmp(a, b, n) == 0;
}

// A text field as C source would write it, bytes outside ASCII escaped.
std::string quoted(const char *text, std::size_t width) {
  std::string q = "\"";
  for (std::size_t i = 0; i < width && text[i]; ++i) {
    unsigned char c = text[i];
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    // Quotes and backslashes are escaped too. The escape has three octal digits, so a digit
    // following it cannot be taken as part of it: byte 233 gives \351.
    q += c >= 32 && c < 127 && c != '"' && c != '\\' ? std::string(1, c) : octal;
  }
  return q + "\"";
}

std::string texts(const char *a, const char *b, std::size_t width) {
  return " (" + quoted(a, width) + " / " + quoted(b, width) + ")";
}

std::string row_difference(const Layout &layout, const char *x, const char *y,
                           int nwave) {
  for (int c = 0; c < layout.ncolumns; ++c) {
    const Column &col = layout.columns[c];
    bool same = true;
    switch (col.place) {
    case Place::Cell:
      same = same_values(x + col.offset, y + col.offset, col.datatype, col.count);
      break;
    case Place::Text:
      if (!same_text(x + col.offset, y + col.offset, col.width))
        return col.name + texts(x + col.offset, y + col.offset, col.width);
      break;
    // The row holds a pointer to an array of nwave values, whereas a Cell's values lie in the row
    // itself.
    case Place::PerChannel:
      same = same_values(field<void *>(x, col.offset), field<void *>(y, col.offset),
                         col.datatype, nwave);
      break;
    case Place::Column:
      break; // compared once for the whole table
    }
    if (!same)
      return col.name;
  }
  return "";
}

std::string table_difference(const Layout &layout, const void *a, const void *b) {
  // Only `b` is checked, so the arguments cannot be swapped: `a` is the source and `b` what was
  // read back.
  if (field<int>(b, layout.revision_offset) != 1)
    return "revision read back";
  for (int k = 0; k < layout.nkeywords; ++k) {
    const Keyword &kw = layout.keywords[k];
    const char *x = &field<char>(a, kw.offset), *y = &field<char>(b, kw.offset);
    if (kw.datatype == TSTRING && !same_text(x, y, FLEN_VALUE))
      return kw.name + texts(x, y, FLEN_VALUE);
    if (kw.datatype != TSTRING && !same_values(x, y, kw.datatype, 1))
      return kw.name;
  }
  const long rows = table_count(layout, a);
  const int nwave = table_nwave(layout, a);
  if (rows != table_count(layout, b))
    return "row count";
  if (nwave != table_nwave(layout, b))
    return "channel count";
  // These columns are arrays of one value a row, reached from the table instead of from its rows.
  for (int c = 0; c < layout.ncolumns; ++c) {
    const Column &col = layout.columns[c];
    if (col.place == Place::Column &&
        !same_values(field<void *>(a, col.offset), field<void *>(b, col.offset),
                     col.datatype, rows))
      return col.name;
  }
  // Without row structures there is no rows pointer to follow, and the columns above were the
  // whole table.
  if (layout.row_size == 0)
    return "";
  const char *x = field<char *>(a, layout.rows_offset);
  const char *y = field<char *>(b, layout.rows_offset);
  for (long r = 0; r < rows; ++r) {
    std::string column = row_difference(layout, x + r * layout.row_size,
                                        y + r * layout.row_size, nwave);
    if (!column.empty())
      return column + " of row " + std::to_string(r + 1);
  }
  return "";
}

std::string list_difference(const Layout &layout, GList *a, GList *b) {
  // Runs while either list has a table, so lists of 2 and 1 are told apart at n = 2. That check
  // returns before the loop step could follow a null pointer.
  for (int n = 1; a || b; a = a->next, b = b->next, ++n) {
    if (!a || !b)
      return std::string("number of ") + layout.extname + " tables";
    std::string what = table_difference(layout, a->data, b->data);
    if (!what.empty())
      return std::string(layout.extname) + " " + std::to_string(n) + ": " + what;
  }
  return "";
}

} // namespace

std::string dataset_difference(const oi_fits &a, const oi_fits &b) {
  std::string what = table_difference(kTargetLayout, &a.targets, &b.targets);
  if (!what.empty())
    return "OI_TARGET: " + what;
  // Tables are paired by position in their lists, so the same tables in another order count as a
  // difference.
  const struct {
    const Layout &layout;
    GList *a, *b;
  } lists[] = {
      {kArrayLayout, a.arrayList, b.arrayList},
      {kWavelengthLayout, a.wavelengthList, b.wavelengthList},
      {kVisLayout, a.visList, b.visList},
      {kVis2Layout, a.vis2List, b.vis2List},
      {kT3Layout, a.t3List, b.t3List},
  };
  for (const auto &list : lists) {
    what = list_difference(list.layout, list.a, list.b);
    if (!what.empty())
      return what;
  }
  return "";
}

} // namespace oifits
