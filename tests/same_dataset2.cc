/*
 * Walks two datasets side by side and describes the first mismatch in words, an empty string
 * meaning none. dataset2_difference goes from the primary header to the tables and then the other
 * extensions, and same_value decides whether two stored values match. Kinds, sizes and counts are
 * compared before the contents they govern, because the loops take their bounds and item layout
 * from `a` and use them on `b` as well. Match decides how NaNs and revisions are treated, and
 * whether read_difference runs at the end.
 */
#include "same_dataset2.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace oifits {

// Step between neighbouring values in a column's data block. A complex value counts as one value
// of 8 bytes, two floats of 4; the default serves texts, stored as whole oi2_text arrays.
std::size_t value_bytes(oi2_type type) {
  switch (type) {
  case OI2_INT:
  case OI2_FLOAT:
    return 4;
  case OI2_DOUBLE:
  case OI2_COMPLEX:
    return 8;
  case OI2_BOOL:
    return 1;
  default:
    return sizeof(oi2_text);
  }
}

namespace {

// Every oi2_*_column has this shape; only the type of its values differs.
struct AnyColumn {
  int present;
  oi2_text unit;
  void *data;
};

template <class T> bool same_number(const char *x, const char *y, Match match) {
  T u, v;
  std::memcpy(&u, x, sizeof u);
  std::memcpy(&v, y, sizeof v);
  return std::memcmp(&u, &v, sizeof u) == 0 ||
         (match == Match::WrittenBack && std::isnan(u) && std::isnan(v));
}

bool same_value(oi2_type type, const char *x, const char *y, Match match) {
  switch (type) {
  case OI2_FLOAT:
    return same_number<float>(x, y, match);
  case OI2_DOUBLE:
    return same_number<double>(x, y, match);
  case OI2_COMPLEX:
    // Tested half by half, so a NaN in one half does not excuse a difference in the other.
    return same_number<float>(x, y, match) && same_number<float>(x + 4, y + 4, match);
  case OI2_STRING:
    return std::strncmp(x, y, sizeof(oi2_text)) == 0;
  default:
    return std::memcmp(x, y, value_bytes(type)) == 0;
  }
}

// Both tables must be of a's kind, since i picks the same field in each. A keyword absent from
// both is skipped without looking at its value.
std::string keyword_difference(oi2_table *a, oi2_table *b, Match match) {
  for (int i = 0; i < oi2_nkeywords(a->kind); ++i) {
    const oi2_item *item = oi2_keyword(a->kind, i);
    const std::string name = std::string("keyword ") + item->name;
    // Every oi2_*_key starts with `present`, its value right after.
    const auto *ka = static_cast<const char *>(oi2_keyword_field(a, i));
    const auto *kb = static_cast<const char *>(oi2_keyword_field(b, i));
    const int pa = *reinterpret_cast<const int *>(ka), pb = *reinterpret_cast<const int *>(kb);
    if (pa != pb)
      return name + (pa ? " lost" : " gained");
    if (!pa)
      continue;
    // offsetof allows for padding: with a 4-byte int and doubles aligned to 8 bytes, a real value
    // starts at byte 8, not 4.
    const std::size_t at = item->type == OI2_STRING ? offsetof(oi2_text_key, value)
                           : item->type == OI2_INT  ? offsetof(oi2_int_key, value)
                                                    : offsetof(oi2_real_key, value);
    const oi2_type type = item->type == OI2_STRING || item->type == OI2_INT ? item->type
                                                                            : OI2_DOUBLE;
    if (!same_value(type, ka + at, kb + at, match))
      return name + " value";
  }
  return "";
}

std::string column_difference(oi2_table *a, oi2_table *b, Match match) {
  for (int i = 0; i < oi2_ncolumns(a->kind); ++i) {
    const oi2_item *item = oi2_column(a->kind, i);
    const std::string name = std::string("column ") + item->name;
    const auto *ca = static_cast<const AnyColumn *>(oi2_column_field(a, i));
    const auto *cb = static_cast<const AnyColumn *>(oi2_column_field(b, i));
    if (ca->present != cb->present)
      return name + (ca->present ? " lost" : " gained");
    if (!ca->present)
      continue;
    if (std::strncmp(ca->unit, cb->unit, sizeof(oi2_text)) != 0)
      return name + " unit '" + ca->unit + "' read back as '" + cb->unit + "'";
    // Index 0 is a real difference, hence the test by sign. The number reported counts from 0
    // through the whole column, not within a row.
    if (long v = first_different_value(a, b, i, match); v >= 0)
      return name + " value " + std::to_string(v);
  }
  return "";
}

std::string kept_difference(const oi2_table *a, const oi2_table *b) {
  const std::size_t cards = oi2_table_kept_cards(a);
  // Equal counts let the loop below index both tables. Cards are matched by position, so the same
  // cards in another order are a difference.
  if (cards != oi2_table_kept_cards(b))
    return std::to_string(cards) + " kept cards read back as " +
           std::to_string(oi2_table_kept_cards(b));
  for (std::size_t i = 0; i < cards; ++i)
    if (std::strcmp(oi2_table_kept_card(a, i), oi2_table_kept_card(b, i)) != 0)
      return std::string("kept card '") + oi2_table_kept_card(a, i) + "' read back as '" +
             oi2_table_kept_card(b, i) + "'";
  const std::size_t columns = oi2_table_kept_columns(a);
  if (columns != oi2_table_kept_columns(b))
    return std::to_string(columns) + " kept columns read back as " +
           std::to_string(oi2_table_kept_columns(b));
  for (std::size_t i = 0; i < columns; ++i)
    if (std::strcmp(oi2_table_kept_column(a, i), oi2_table_kept_column(b, i)) != 0)
      return std::string("kept column ") + oi2_table_kept_column(a, i) + " read back as " +
             oi2_table_kept_column(b, i);
  return "";
}

// The newest revision that defines an item of the kind.
int latest_revision(oi2_kind kind) {
  // Bit r of an item's mask stands for revision r. Masks of 2 and 6 combine to 6, bits 1 and 2, so
  // the result is 2.
  unsigned revisions = 0;
  for (int i = 0; i < oi2_ncolumns(kind); ++i)
    revisions |= oi2_column(kind, i)->revisions;
  for (int i = 0; i < oi2_nkeywords(kind); ++i)
    revisions |= oi2_keyword(kind, i)->revisions;
  // Starting at 1 keeps the result at least 1 even with no bits set, as std::clamp in
  // table_difference needs an upper bound not below its lower one.
  int latest = 1;
  for (int r = 1; r < 32; ++r)
    if (revisions & (1u << r))
      latest = r;
  return latest;
}

std::string table_difference(oi2_table *a, oi2_table *b, Match match) {
  if (a->kind != b->kind)
    return std::string(oi2_extname(a->kind)) + " read back as " + oi2_extname(b->kind);
  // With a latest revision of 2, a table at revision 5 must come back as 2 and one at -1 as 1; the
  // message below still quotes a's own number.
  const int written = match == Match::Exact
                          ? a->revision
                          : std::clamp(a->revision, 1, latest_revision(a->kind));
  if (match == Match::Exact && (a->has_revn != b->has_revn || a->hdu != b->hdu))
    return "OI_REVN or HDU differs";
  if (written != b->revision)
    return "revision " + std::to_string(a->revision) + " read back as " +
           std::to_string(b->revision);
  // Must come before the columns: first_different_value works out how many values to read from `a`
  // alone and reads that many from `b`.
  if (a->numrec != b->numrec || a->nwave != b->nwave)
    return std::to_string(a->numrec) + " x " + std::to_string(a->nwave) + " read back as " +
           std::to_string(b->numrec) + " x " + std::to_string(b->nwave);
  for (const std::string &d : {keyword_difference(a, b, match), column_difference(a, b, match),
                               kept_difference(a, b)})
    if (!d.empty())
      return d;
  return "";
}

// What only two reads of one file must also share: partial marks, the
// other extensions' places and names, and the notes.
std::string read_difference(const oi2_dataset &a, const oi2_dataset &b) {
  if (a.partial != b.partial)
    return "partial";
  for (std::size_t o = 0; o < a.nothers; ++o)
    if (oi2_other_hdu(a.others[o]) != oi2_other_hdu(b.others[o]) ||
        std::strcmp(oi2_other_extname(a.others[o]), oi2_other_extname(b.others[o])) != 0)
      return "other extension " + std::to_string(o + 1);
  if (a.notes.count != b.notes.count)
    return std::to_string(a.notes.count) + " notes against " + std::to_string(b.notes.count);
  for (std::size_t n = 0; n < a.notes.count; ++n)
    if (std::strcmp(a.notes.text[n], b.notes.text[n]) != 0)
      return std::string("note '") + a.notes.text[n] + "' against '" + b.notes.text[n] + "'";
  return "";
}

} // namespace

long first_different_value(oi2_table *a, oi2_table *b, int i, Match match) {
  const oi2_item *item = oi2_column(a->kind, i);
  // Values in the whole column: 12 records of 3 values give 36, indices 0 to 35. No records means
  // no loop and a result of -1.
  const long n = a->numrec * oi2_column_values(a, i);
  const std::size_t size = value_bytes(item->type);
  const auto *x = static_cast<const char *>(static_cast<const AnyColumn *>(oi2_column_field(a, i))->data);
  const auto *y = static_cast<const char *>(static_cast<const AnyColumn *>(oi2_column_field(b, i))->data);
  for (long v = 0; v < n; ++v)
    if (!same_value(item->type, x + v * size, y + v * size, match))
      return v;
  return -1;
}

std::string dataset2_difference(oi2_dataset &a, oi2_dataset &b, Match match) {
  std::string d = keyword_difference(&a.primary.head, &b.primary.head, match);
  // Skipped once a keyword differs, so that the first difference is not overwritten.
  if (d.empty())
    d = kept_difference(&a.primary.head, &b.primary.head);
  if (!d.empty())
    return "primary header: " + d;
  if (a.ntables != b.ntables)
    return std::to_string(a.ntables) + " tables read back as " + std::to_string(b.ntables);
  for (std::size_t t = 0; t < a.ntables; ++t) {
    d = table_difference(a.tables[t], b.tables[t], match);
    if (!d.empty())
      return "table " + std::to_string(t + 1) + " (" + oi2_extname(a.tables[t]->kind) +
             "): " + d;
  }
  if (a.nothers != b.nothers)
    return std::to_string(a.nothers) + " other extensions read back as " +
           std::to_string(b.nothers);
  return match == Match::Exact ? read_difference(a, b) : "";
}

} // namespace oifits
