// The stored formats of a table's columns, as the reader kept them: what
// the model, holding values, no longer shows.
#include "check.h"
#include "oi2_kept.h"

namespace oifits::check {
namespace {

// The type letter of a TFORM: after the repeat; an array descriptor is 'P'.
char letter_of(const std::string &tform) {
  const char c = parse_tform(tform.c_str()).letter;
  return c == 'Q' ? 'P' : c;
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
    fill(col.position, col.tform, parse_tform(col.tform.c_str()).repeat);
  return out;
}

} // namespace oifits::check
