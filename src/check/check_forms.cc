// The stored formats of a table's columns, as the reader kept them: what
// the model, holding values, no longer shows.
#include <cctype>

#include "check.h"
#include "oi2_kept.h"

namespace oifits::check {
namespace {

// The type letter of a TFORM: after the repeat; an array descriptor is 'P'.
char letter_of(const std::string &tform) {
  std::size_t i = 0;
  while (i < tform.size() && std::isdigit(static_cast<unsigned char>(tform[i])))
    ++i;
  if (i == tform.size())
    return '\0';
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(tform[i])));
  return c == 'Q' ? 'P' : c;
}

// The repeat of a kept column, which keeps only its TFORM: as CFITSIO
// parsed that TFORM to open the table.
long repeat_of(const std::string &tform) {
  int datatype = 0;
  LONGLONG repeat = 0;
  long width = 0;
  STATUS s = 0;
  fits_binary_tformll(const_cast<char *>(tform.c_str()), &datatype, &repeat, &width, &s);
  return s ? 0 : long(repeat);
}

} // namespace

std::vector<StoredColumn> stored_columns(const oi2_table *t) {
  std::vector<StoredColumn> out;
  const oi2_kept *kept = t->kept;
  if (!kept)
    return out;
  for (const std::string &name : kept->names)
    out.push_back({name, "", '\0', 0});
  auto fill = [&out](int position, const std::string &tform, long repeat) {
    if (position < 1 || std::size_t(position) > out.size())
      return;
    StoredColumn &s = out[position - 1];
    s.tform = tform;
    s.letter = letter_of(tform);
    s.repeat = repeat;
  };
  for (std::size_t i = 0; i < kept->positions.size() && i < kept->forms.size(); ++i)
    fill(kept->positions[i], kept->forms[i].tform, kept->forms[i].repeat);
  for (const KeptColumn &col : kept->columns)
    fill(col.position, col.tform, repeat_of(col.tform));
  return out;
}

} // namespace oifits::check
