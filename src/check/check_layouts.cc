// Each table against its layout (layout.cc), for the table's revision:
// OI_REVN, mandatory keywords and columns, items of another revision,
// units where the standard fixes them, and, as the reader kept it, each
// column's stored format (2005 §6; 2017 §4-5).
#include <cstring>
#include <strings.h>

#include "check.h"
#include "oi2_kept.h"

namespace oifits::check {
namespace {

constexpr unsigned bit(int revision) { return 1u << revision; }

// The model column a stored column fills, as the reader matches them.
const ColumnSpec *spec_for(const Kind &k, const std::string &name) {
  return column_named(k, name.c_str());
}

void check_revn(Context &c, const oi2_table *t, Where w) {
  const int latest = kind_of(t->kind).latest;
  if (!t->has_revn)
    c.report.add(kRevnMissing, w, "OI_REVN", 0, "");
  else if (t->revision < 1 || t->revision > latest)
    c.report.add(kRevnUnknown, w, "OI_REVN", 0, std::to_string(t->revision),
                 "1 to " + std::to_string(latest));
  else if (c.revision == 2 && latest == 2 && t->revision == 1)
    c.report.add(kRevnMixed, w, "OI_REVN", 0, "1");
}

// The value of a kept card named `name`: a keyword the reader could not
// take because its value has another type.
bool kept_value(const oi2_table *t, const char *name, std::string *value) {
  for (std::size_t i = 0; i < oi2_table_kept_cards(t); ++i) {
    const char *card = oi2_table_kept_card(t, i);
    std::string key(card, strnlen(card, 8));
    key.erase(key.find_last_not_of(' ') + 1);
    char text[FLEN_VALUE] = "";
    STATUS s = 0;
    if (key == name && std::strncmp(card + 8, "= ", 2) == 0 &&
        fits_parse_value(const_cast<char *>(card), text, nullptr, &s) == 0) {
      *value = text;
      return true;
    }
  }
  return false;
}

void check_keywords(Context &c, const oi2_table *t, Where w) {
  const Kind &k = kind_of(t->kind);
  const unsigned r = bit(layout_revision(t));
  for (int i = 0; i < k.nkeywords; ++i) {
    const oi2_item &item = k.keywords[i].item;
    const bool present = field<int>(t, k.keywords[i].offset) != 0;
    std::string value;
    if (!present && kept_value(t, item.name, &value))
      c.report.add(kKeyType, w, item.name, 0, value,
                   item.type == OI2_STRING ? "text expected" : "a number expected");
    else if (!present && (item.required & r))
      c.report.add(kKeyMissing, w, item.name, 0, "");
    else if (present && !(item.revisions & r))
      c.report.add(kKeyRevision, w, item.name, 0, "");
  }
}

// Other spellings of the units the standard gives, seen in files: the
// standard's spelling first.
constexpr const char *kUnitSpellings[][6] = {
    {"m", "meter", "meters", "metre", "metres"},
    {"s", "sec", "second", "seconds"},
    {"day", "d", "days"},
    {"deg", "degree", "degrees"},
    {"yr", "a", "year", "years"},
    {"deg/yr", "deg/a", "deg/year", "degree/year", "degrees/year"},
    {"arcsec", "arcsecond", "arcseconds"},
    {"m/s", "m.s-1", "m s-1"},
};

bool same_unit(const char *standard, const char *unit) {
  if (strcasecmp(standard, unit) == 0)
    return true;
  for (const auto &spellings : kUnitSpellings)
    if (std::strcmp(spellings[0], standard) == 0)
      for (const char *s : spellings)
        if (s && strcasecmp(s, unit) == 0)
          return true;
  return false;
}

void check_unit(Context &c, Where w, const oi2_item &item, const AnyColumn &col) {
  if (!item.unit[0])
    return;
  const std::string standard = std::string("standard ") + item.unit;
  if (!col.unit[0])
    c.report.add(kColNoUnit, w, item.name, 0, "", standard);
  else if (std::strcmp(col.unit, item.unit) != 0)
    c.report.add(same_unit(item.unit, col.unit) ? kColUnitSpelling : kColUnit, w, item.name,
                 0, col.unit, standard);
}

// Whether the file stored a column the model holds as `item`, under its
// exact name; any spelling when `exact` is false.
bool stored(const std::vector<StoredColumn> *cols, const Kind &k, const oi2_item &item,
            bool exact) {
  for (const StoredColumn &s : *cols)
    if (exact ? s.name == item.name : spec_for(k, s.name) == spec_for(k, item.name))
      return true;
  return false;
}

void check_columns(Context &c, const oi2_table *t, Where w,
                   const std::vector<StoredColumn> *cols) {
  const Kind &k = kind_of(t->kind);
  const unsigned r = bit(layout_revision(t));
  for (int i = 0; i < k.ncolumns; ++i) {
    const oi2_item &item = k.columns[i].item;
    const auto &col = field<AnyColumn>(t, k.columns[i].offset);
    if (!col.present) {
      if ((item.required & r) && !(cols && stored(cols, k, item, false)))
        c.report.add(kColMissing, w, item.name, 0, "");
      continue;
    }
    if (cols && !stored(cols, k, item, true))
      c.report.add(kColMissing, w, item.name, 0, "", "another spelling was read as it");
    if (!(item.revisions & r))
      c.report.add(kColRevision, w, item.name, 0, "");
    check_unit(c, w, item, col);
  }
}

void check_forms(Context &c, const oi2_table *t, Where w,
                 const std::vector<StoredColumn> &cols) {
  const Kind &k = kind_of(t->kind);
  for (const StoredColumn &s : cols) {
    const ColumnSpec *desc = spec_for(k, s.name);
    if (!desc)
      continue;
    const oi2_item &item = desc->item;
    const Tform standard = parse_tform(item.tform);
    const char want = standard.letter;
    if (s.letter != want) {
      c.report.add(kColFormat, w, item.name, 0, s.tform,
                   std::string("standard ") + item.tform);
    } else if (want == 'A') {
      if (s.repeat < standard.repeat)
        c.report.add(kColWidth, w, item.name, 0, s.tform,
                     std::string("standard ") + item.tform);
    } else if (s.repeat != values_per_row(item, t->nwave)) {
      c.report.add(kColFormat, w, item.name, 0, s.tform,
                   "standard " + std::to_string(values_per_row(item, t->nwave)) + want);
    }
  }
}

} // namespace

void check_layouts(Context &c) {
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    const Where w = where_of(c.data, t);
    const std::vector<StoredColumn> file = c.stored ? stored_columns(t)
                                                    : std::vector<StoredColumn>();
    const std::vector<StoredColumn> *cols = c.stored ? &file : nullptr;
    check_revn(c, t, w);
    check_keywords(c, t, w);
    check_columns(c, t, w, cols);
    if (cols)
      check_forms(c, t, w, *cols);
  }
}

} // namespace oifits::check
