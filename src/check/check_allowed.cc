// Enumerated values: the keywords and text columns whose values the
// standard lists (2005 §6.2; 2017 §4.3-4.10), stated as data.
#include <cstring>

#include "check.h"

namespace oifits::check {
namespace {

// Bit n stands for revision n, so R12 is 2 | 4 = 6 and bit 0 is unused.
constexpr unsigned R1 = 1u << 1, R2 = 1u << 2, R12 = R1 | R2;

struct Allowed {
  Rule rule;
  oi2_kind kind;
  const char *name;    // a keyword, or a text column
  unsigned revisions;  // of the table
  const char *values;  // '|'-separated
};

// FRAME has one entry a revision because its list grew; their revision bits must not overlap, or
// one bad value would be reported twice.
constexpr Allowed kAllowed[] = {
    {kFrame, OI2_ARRAY, "FRAME", R1, "GEOCENTRIC"},
    {kFrame, OI2_ARRAY, "FRAME", R2, "GEOCENTRIC|SKY"},
    {kFovtype, OI2_ARRAY, "FOVTYPE", R2, "FWHM|RADIUS"},
    {kFovtype, OI2_FLUX, "FOVTYPE", R12, "FWHM|RADIUS"},
    {kCategory, OI2_TARGET, "CATEGORY", R2, "CAL|SCI"},
    {kCalstat, OI2_FLUX, "CALSTAT", R12, "C|U"},
    {kAmptyp, OI2_VIS, "AMPTYP", R2, "absolute|differential|correlated flux"},
    {kPhityp, OI2_VIS, "PHITYP", R2, "absolute|differential"},
    {kOrient, OI2_INSPOL, "ORIENT", R12, "NORTH|LABORATORY"},
    // Files of both revisions give UNKNOWN where the reference is not known.
    {kVeltyp, OI2_TARGET, "VELTYP", R12, "LSR|HELIOCEN|BARYCENT|GEOCENTR|TOPOCENT|UNKNOWN"},
    {kVeldef, OI2_TARGET, "VELDEF", R12, "RADIO|OPTICAL"},
};

// Compares whole items, case included. For "SCI" in "CAL|SCI", the first item has the same length
// but other text, and the second matches; "C" fails on length against both.
bool allowed(const char *value, const char *values) {
  const std::size_t n = std::strlen(value);
  for (const char *v = values;; ++v) {
    const char *end = std::strchr(v, '|');
    const std::size_t len = end ? std::size_t(end - v) : std::strlen(v);
    if (len == n && std::strncmp(v, value, n) == 0)
      return true;
    if (!end)
      return false;
    // Stops on the bar; the loop's ++v then steps to the next item.
    v = end;
  }
}

// "C|U" becomes 'C', 'U' with the quotes. The replacement holds no bar, so the search ends.
std::string listed(const char *values) {
  std::string s = std::string("'") + values + "'";
  for (std::size_t at; (at = s.find('|')) != std::string::npos;)
    s.replace(at, 1, "', '");
  return s;
}

// Tries the name as a keyword, then as a column; a table with neither gets no finding here.
void check_table(Context &c, const oi2_table *t, const Allowed &a) {
  const Where w = where_of(c.data, t);
  if (const oi2_text_key *key = text_key(t, a.name)) {
    // Row 0 marks a finding on a keyword. A blank value is passed over only where the revision
    // requires the keyword; elsewhere it is reported, as no list holds a blank.
    if (!allowed(key->value, a.values) && !blank_required(t, a.name))
      c.report.add(a.rule, w, a.name, 0, key->value, listed(a.values));
    return;
  }
  const AnyColumn *col = column(t, a.name);
  if (!col)
    return;
  const auto *cells = static_cast<const oi2_text *>(col->data);
  // Rows are reported counting from 1.
  for (long row = 0; row < t->numrec; ++row)
    if (!allowed(cells[row], a.values))
      c.report.add(a.rule, w, a.name, row + 1, cells[row], listed(a.values));
}

} // namespace

void check_allowed(Context &c) {
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    // The bounded revision is used, so a table with revision 0 is held to the entries for revision
    // 1.
    for (const Allowed &a : kAllowed)
      if (a.kind == t->kind && (a.revisions & (1u << layout_revision(t))))
        check_table(c, t, a);
  }
}

} // namespace oifits::check
