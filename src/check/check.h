// The checker's inside: the rules by name, where a finding applies, the
// report that collects findings, the stored column formats the reader
// kept, and the families of checks over a dataset.
#ifndef OIFITS_CHECK_H
#define OIFITS_CHECK_H

#include <string>
#include <tuple>
#include <vector>

#include "layout.h"
#include "oifits2_check.h"

namespace oifits::check {

// The rules, in the order of the rule table (check_rules.cc).
enum Rule {
  kNoTarget, kManyTargets, kNoWavelength, kNoData, kNoArray, kRev2Table,
  kUnknownTable, kExtverRepeat, kPrimaryKeyword, kPrimaryContent, kPrimaryBlank,
  kPrimaryObject,
  kRevnMissing, kRevnUnknown, kRevnMixed,
  kKeyMissing, kKeyType, kKeyBlank, kKeyExtver, kKeyCharacters, kKeyRevision,
  kColMissing, kColFormat, kColWidth, kColUnit, kColUnitSpelling, kColNoUnit, kColRevision,
  kColUnitNeeded, kColShape,
  kFrame, kFovtype, kCategory, kCalstat, kAmptyp, kPhityp, kOrient, kVeltyp, kVeldef,
  kRefArrname, kRefInsname, kRefCorrname, kRefTargetId, kRefStaIndex, kRefNwave,
  kUniqTargetId, kUniqStaIndex, kUniqArrname, kUniqInsname, kUniqCorrname,
  kUniqStation, kUniqTarget, kUniqStaName,
  kFluxUncalibrated, kFluxCalibrated, kFluxStaIndex,
  kCorrIndex, kCorrOrder, kCorrRange, kCorrOverlap, kCorrNoName, kCorrValue, kCorrPair,
  kDateFormat, kDateTime, kDateMjd,
  kEffWave, kEffWaveRange, kEffBand, kError, kErrorZero, kTime, kNonFinite, kTargetId,
  kStaIndex, kIntTime, kDiameter, kMjd, kArrayXyz, kOrder, kEmpty, kLogical, kInspolMjd,
  kNRules
};

const oi2_rule &rule(Rule r);

// Where a finding applies: an HDU and its EXTNAME.
struct Where {
  int hdu;
  const char *extname;
};
constexpr Where kFile{0, ""};
constexpr Where kPrimary{1, ""};

// Collects findings; a rule failing on many rows of one column of one HDU
// keeps its first kRowsShown rows and counts the rest.
class Report {
public:
  static constexpr int kRowsShown = 5;
  void add(Rule r, Where w, const std::string &item, long row,
           const std::string &value, const std::string &detail = "");
  // Whether a finding of r on a row of `item` would be listed; when not,
  // it is counted.  Checks over many rows ask before making the finding's
  // text, which most rows of a failing column never need.
  bool room(Rule r, Where w, const char *item) { return room(tally(r, w, item)); }
  // The same for a loop over rows, through the tally of its rule, table and
  // column, found once.
  std::size_t tally(Rule r, Where w, const char *item);
  bool room(std::size_t tally) {
    Group &g = groups_[tally];
    if (g.shown < kRowsShown)
      return true;
    ++g.more;
    return false;
  }
  // The findings, sorted by HDU, in a malloc'd block; false out of memory.
  bool finish(oi2_findings *out);

private:
  struct Group {
    Rule rule;
    Where where;
    std::string item;
    int shown = 0;
    long more = 0;
  };
  std::vector<oi2_finding> items_;
  std::vector<Group> groups_; // few: searched from the last one used
  std::size_t last_ = 0;
};

// A column as the file stored it.
struct StoredColumn {
  std::string name;  // TTYPE as the reader cleaned it
  std::string tform; // TFORM as written
  char letter;       // its type letter ('P' for an array descriptor)
  long repeat;       // its repeat count
};
// A table's columns in file order, as the reader kept them (check_forms.cc);
// empty for a table not read from a file.
std::vector<StoredColumn> stored_columns(const oi2_table *t);

// What every family of checks sees.
struct Context {
  const oi2_dataset &data;
  int revision; // of the file: 2 when CONTENT says so or a table is revision 2
  bool stored; // the tables' stored formats are the checked file's
  Report &report;
};

Where where_of(const oi2_dataset &data, const oi2_table *t);
// A table's revision, bounded to its kind's known revisions.
int layout_revision(const oi2_table *t);

// Generic views of a table's items through the layouts.
struct AnyColumn {
  int present;
  oi2_text unit;
  const void *data;
};
const AnyColumn *column(const oi2_table *t, const char *name);
const oi2_item *column_item(oi2_kind kind, const char *name);
const oi2_text_key *text_key(const oi2_table *t, const char *name);
// Whether the table has the keyword or column `name`.
bool has_item(const oi2_table *t, const char *name);
// Whether a text holds nothing but blanks.
bool blank(const char *text);
// A keyword the table's revision requires, present but blank: key.blank
// reports it, and the checks of its value pass over it.
bool blank_required(const oi2_table *t, const char *name);

// A header card's value: through *value its text (a string unquoted), the
// type CFITSIO's parse gives it ('C' string, 'L', 'I', 'F', 'X'); 0 when
// the card has none.  Leaves CFITSIO's error stack as it was.
char card_value(const char *card, std::string *value);
// The value of the first kept card of the table named `name` (one the
// reader did not take, such as a keyword of another type) and its type as
// card_value gives; 0 when there is none.
char kept_value(const oi2_table *t, const char *name, std::string *value);

// The families.
void check_structure(Context &c);  // tables of the file, EXTVER, primary header
void check_layouts(Context &c);    // OI_REVN, keywords, columns, formats, units
void check_allowed(Context &c);    // enumerated values
void check_references(Context &c); // names, TARGET_ID, STA_INDEX, uniqueness, OI_FLUX
void check_corr(Context &c);       // OI_CORR and CORRINDX
void check_values(Context &c);     // dates, bounds, errors, non-finite

// "YYYY-MM-DD" with a real date: its MJD, and through *time whether a
// time follows ("Thh:mm:ss..."); false when the text is not such a date.
bool parse_date(const char *text, long *mjd, bool *time);

// The file's revision: 2 when CONTENT is 'OIFITS2' or a table has OI_REVN 2.
int file_revision(const oi2_dataset &d);

// Checks a dataset oi2_read gave, with the stored formats the reader kept:
// the findings oi2_check_file gives for that file.
STATUS check_read_dataset(const oi2_dataset &d, oi2_findings *out, STATUS *pStatus);

} // namespace oifits::check

#endif
