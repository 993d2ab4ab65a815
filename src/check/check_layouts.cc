// Each table against its layout (layout.cc), for the table's revision:
// OI_REVN, mandatory keywords (present, not blank, of their type) and
// columns, items of another revision, units where the standard fixes them
// or asks for one, and, as the reader kept it, each column's stored format
// and TDIM, cards it cleaned and logical bytes it took for true (2005 §6;
// 2017 §4-5).
#include <algorithm>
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

// The card the reader took a model keyword (index >= 0) or OI_REVN (-1)
// from, or null.
const char *taken_card(const oi2_table *t, int index) {
  if (!t->kept)
    return nullptr;
  for (const HeaderItem &h : t->kept->header)
    if ((index < 0 ? h.type == HeaderItem::REVN
                   : h.type == HeaderItem::KEYWORD && h.index == index) &&
        h.images)
      return t->kept->images[h.image];
  return nullptr;
}

// Whether a card's value is of a keyword type: a number stored as text
// (OI_REVN = '1') is not, though CFITSIO reads it as the number.
bool of_type(const char *card, oi2_type type, std::string *value) {
  const char stored = card ? card_value(card, value) : 0;
  switch (type) {
  case OI2_STRING:
    return stored == 0 || stored == 'C';
  case OI2_INT:
    return stored == 0 || stored == 'I';
  default:
    return stored == 0 || stored == 'I' || stored == 'F';
  }
}

std::string expected(oi2_type type) {
  return type == OI2_STRING ? "text expected"
         : type == OI2_INT  ? "an integer expected"
                            : "a number expected";
}

void check_revn(Context &c, const oi2_table *t, Where w) {
  const int latest = kind_of(t->kind).latest;
  std::string value;
  if (!t->has_revn && kept_value(t, "OI_REVN", &value))
    c.report.add(kKeyType, w, "OI_REVN", 0, value, expected(OI2_INT));
  else if (!t->has_revn)
    c.report.add(kRevnMissing, w, "OI_REVN", 0, "");
  else if (!of_type(taken_card(t, -1), OI2_INT, &value))
    c.report.add(kKeyType, w, "OI_REVN", 0, value, expected(OI2_INT));
  else if (t->revision < 1 || t->revision > latest)
    c.report.add(kRevnUnknown, w, "OI_REVN", 0, std::to_string(t->revision),
                 "1 to " + std::to_string(latest));
  else if (c.revision == 2 && latest == 2 && t->revision == 1)
    c.report.add(kRevnMixed, w, "OI_REVN", 0, "1");
}

void check_keywords(Context &c, const oi2_table *t, Where w) {
  const Kind &k = kind_of(t->kind);
  const unsigned r = bit(layout_revision(t));
  for (int i = 0; i < k.nkeywords; ++i) {
    const oi2_item &item = k.keywords[i].item;
    const bool present = field<int>(t, k.keywords[i].offset) != 0;
    std::string value;
    if (!present && kept_value(t, item.name, &value))
      c.report.add(kKeyType, w, item.name, 0, value, expected(item.type));
    else if (!present && (item.required & r))
      c.report.add(kKeyMissing, w, item.name, 0, "");
    else if (present && !(item.revisions & r))
      c.report.add(kKeyRevision, w, item.name, 0, "");
    else if (present && !of_type(taken_card(t, i), item.type, &value))
      c.report.add(kKeyType, w, item.name, 0, value, expected(item.type));
    else if (present && item.type == OI2_STRING && blank_required(t, item.name))
      c.report.add(kKeyBlank, w, item.name, 0, "");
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

// Columns whose unit the standard leaves to TUNIT but requires (2017
// §4.6-4.8): always, or while a keyword has the value given.
struct UnitNeeded {
  oi2_kind kind;
  const char *column;
  const char *key;   // or null
  const char *value; // of the key
};
constexpr UnitNeeded kUnitsNeeded[] = {
    {OI2_FLUX, "FLUXDATA", nullptr, nullptr},
    {OI2_FLUX, "FLUXERR", nullptr, nullptr},
    {OI2_VIS, "RVIS", nullptr, nullptr},
    {OI2_VIS, "RVISERR", nullptr, nullptr},
    {OI2_VIS, "IVIS", nullptr, nullptr},
    {OI2_VIS, "IVISERR", nullptr, nullptr},
    {OI2_VIS, "VISAMP", "AMPTYP", "correlated flux"},
    {OI2_VIS, "VISAMPERR", "AMPTYP", "correlated flux"},
};

void check_units_needed(Context &c, const oi2_table *t, Where w) {
  for (const UnitNeeded &u : kUnitsNeeded) {
    const AnyColumn *col = u.kind == t->kind ? column(t, u.column) : nullptr;
    const oi2_text_key *key = col && u.key ? text_key(t, u.key) : nullptr;
    if (col && (!u.key || (key && std::strcmp(key->value, u.value) == 0)) && blank(col->unit))
      c.report.add(kColUnitNeeded, w, u.column, 0, "");
  }
}

// The TDIM the file gave column number `position`, spaces dropped; "" for none.
std::string tdim_of(const oi2_table *t, int position) {
  std::string text;
  if (t->kept)
    for (const HeaderItem &h : t->kept->header)
      if (h.type == HeaderItem::COLUMN && h.index == position && h.root == "TDIM")
        text = h.text;
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// A matrix column (VISREFMAP) given a TDIM: NWAVE x NWAVE.
void check_shapes(Context &c, const oi2_table *t, Where w) {
  const Kind &k = kind_of(t->kind);
  if (!t->kept)
    return;
  for (int i = 0; i < k.ncolumns && std::size_t(i) < t->kept->positions.size(); ++i) {
    const int position = t->kept->positions[i];
    if (k.columns[i].item.shape != OI2_MATRIX || position == 0)
      continue;
    const std::string tdim = tdim_of(t, position);
    const std::string n = std::to_string(t->nwave), want = "(" + n + "," + n + ")";
    if (!tdim.empty() && tdim != want)
      c.report.add(kColShape, w, k.columns[i].item.name, 0, tdim, "standard " + want);
  }
}

// Whether the file stored a column the model holds as `item`, under its
// name (case aside, as FITS compares TTYPE); any spelling when `exact` is
// false.
bool stored(const std::vector<StoredColumn> *cols, const Kind &k, const oi2_item &item,
            bool exact) {
  for (const StoredColumn &s : *cols)
    if (exact ? strcasecmp(s.name.c_str(), item.name) == 0
              : spec_for(k, s.name) == spec_for(k, item.name))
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

// What the reader saw in the file and the model no longer shows: cards it
// cleaned, logical bytes it took for true.
void check_read(Context &c, const oi2_table *t, Where w) {
  if (!t->kept)
    return;
  if (t->kept->cleaned)
    c.report.add(kKeyCharacters, w, "", 0, "", "read blanked or upper-cased");
  const oi2_kept::OddLogicals &odd = t->kept->odd_logicals;
  if (odd.cells)
    c.report.add(kLogical, w, odd.column, odd.row, "",
                 odd.cells > 1 ? std::to_string(odd.cells - 1) + " more cells" : "");
}

} // namespace

void check_layouts(Context &c) {
  check_read(c, &c.data.primary.head, kPrimary);
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    const Where w = where_of(c.data, t);
    const std::vector<StoredColumn> file = c.stored ? stored_columns(t)
                                                    : std::vector<StoredColumn>();
    const std::vector<StoredColumn> *cols = c.stored ? &file : nullptr;
    check_revn(c, t, w);
    check_read(c, t, w);
    check_keywords(c, t, w);
    check_columns(c, t, w, cols);
    check_units_needed(c, t, w);
    if (cols) {
      check_forms(c, t, w, *cols);
      check_shapes(c, t, w);
    }
  }
}

} // namespace oifits::check
