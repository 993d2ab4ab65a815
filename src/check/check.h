// The checker's inside: the rules by name, where a finding applies, the
// report that collects findings, the stored column formats the reader
// kept, and the families of checks over a dataset.
#ifndef OIFITS_CHECK_H
#define OIFITS_CHECK_H

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "layout.h"
#include "oifits2_check.h"

namespace oifits {
class WorkPool;
} // namespace oifits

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
  // Whether a tally lists no more rows: its rows are then counted, `rows`
  // at a time.
  bool full(std::size_t tally) const { return groups_[tally].shown >= kRowsShown; }
  void count(std::size_t tally, long rows) { groups_[tally].more += rows; }
  // Takes in the findings of `part`, made after everything this report
  // holds: the report becomes what it would be had they been added to it.
  void merge(const Report &part);
  // The findings, sorted by HDU, in a malloc'd block; false out of memory.
  bool finish(oi2_findings *out);

private:
  static constexpr std::size_t kNoGroup = std::size_t(-1);
  struct Group {
    Rule rule;
    Where where;
    std::string item;
    int shown = 0;
    long more = 0;
  };
  std::vector<oi2_finding> items_;
  std::vector<std::size_t> item_groups_; // each item's group, kNoGroup for no row
  std::vector<Group> groups_; // few: searched from the last one used
  std::size_t last_ = 0;
};

// Rows [from, to) checked for the rules of `tallies` (at most
// kMostRules) a block at a time: count(first, last, faults) gives in
// faults[i] the faults of rule i in rows [first, last), without listing
// them; a block with a fault of a rule that still lists rows is then gone
// through row by row, list(first, last), and in the others the faults are
// only counted.
constexpr int kMostRules = 4;
template <class Count, class List>
void by_blocks(Report &report, const std::size_t *tallies, int n, long from, long to,
               Count count, List list) {
  constexpr long kBlock = 256;
  for (long first = from; first < to; first += kBlock) {
    const long last = std::min(to, first + kBlock);
    long faults[kMostRules] = {};
    count(first, last, faults);
    bool listing = false;
    for (int i = 0; i < n; ++i)
      listing |= faults[i] > 0 && !report.full(tallies[i]);
    if (listing)
      list(first, last);
    else
      for (int i = 0; i < n; ++i)
        report.count(tallies[i], faults[i]);
  }
}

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

// The threads a check's jobs run on, for a dataset large enough to need
// them: made at the first jobs, ended with the check.
class Threads {
public:
  explicit Threads(const oi2_dataset &d);
  ~Threads();
  bool wanted() const { return wanted_; }
  WorkPool &pool();

private:
  bool wanted_;
  std::unique_ptr<WorkPool> pool_;
};

// What every family of checks sees.
struct Context {
  const oi2_dataset &data;
  int revision; // of the file: 2 when CONTENT says so or a table is revision 2
  bool stored; // the tables' stored formats are the checked file's
  Report &report;
  Threads &threads;
};

// Checks that each look at part of one table, run in the order given: at
// once on the calling thread, into the check's report, when the dataset is
// small; else on the check's threads, each into a report of its own,
// merged in that order by run().  The findings and their order are the
// same either way.  A job only reads the dataset and what outlives run(),
// and reports into the context it is given; it adds no jobs of its own.
class Jobs {
public:
  explicit Jobs(Context &c) : c_(c) {}
  // A job: job(Context &).
  template <class Job> void add(Job &&job) {
    if (c_.threads.wanted())
      jobs_.emplace_back(std::forward<Job>(job));
    else
      job(c_);
  }
  // A check of rows [from, to) of t, job(Context &, from, to), whose
  // findings on a row depend on that row alone, and which looks at `cells`
  // values a row: one job a block of rows.
  template <class Job> void add_rows(const oi2_table *t, long cells, Job &&job) {
    if (!c_.threads.wanted())
      return job(c_, 0L, t->numrec);
    const auto shared = std::make_shared<std::decay_t<Job>>(std::forward<Job>(job));
    const long rows = block_rows(cells);
    for (long from = 0; from < t->numrec; from += rows) {
      const long to = std::min(t->numrec, from + rows);
      jobs_.emplace_back([shared, from, to](Context &own) { (*shared)(own, from, to); });
    }
  }
  void run();

private:
  static long block_rows(long cells);
  Context &c_;
  std::vector<std::function<void(Context &)>> jobs_;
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
