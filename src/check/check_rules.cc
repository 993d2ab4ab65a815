// The checker's rules as data: identifier, severity, the revisions they
// belong to and their message, in the order of check::Rule.  Sections cite
// Pauls et al. 2005 (PASP 117, 1255) for revision 1 and Duvert, Young &
// Hummel 2017 (A&A 597, A8) for revision 2.
#include "check.h"

namespace oifits::check {
namespace {

// One bit per revision, shifted by the revision number as bit() does in check_layouts.cc: R1 is 2,
// R2 is 4 and R12 is 6, and bit 0 stays unused. Testing a rule for revision 2 is therefore a mask
// with 4, which R2 and R12 pass and R1 does not.
constexpr unsigned R1 = 1u << 1, R2 = 1u << 2, R12 = R1 | R2;
// Short names so that a row of the table stays on one line. The severity belongs to the rule, not
// to the place that reports it: make() in check_report.cc copies it into each finding, so a case
// that deserves another severity needs a rule of its own, as col.unit and col.unit_spelling show.
constexpr oi2_severity E = OI2_ERROR, W = OI2_WARNING, I = OI2_INFO;

// Indexed directly by check::Rule, so a new rule needs its enumerator and its row at the same
// position. A row too many does not compile; a row too few leaves a zeroed last entry with a null
// id, which the assertion below cannot read and so rejects. Only a handful of rows are compared
// there, so two neighbours swapped between them, such as revn.missing and revn.unknown, still
// compile: keep the order by hand. Messages carry no final stop because Report::add may append a
// detail in brackets, and Report::finish the number of further rows.
constexpr oi2_rule kRules[kNRules] = {
    // The tables of a file (2005 §5; 2017 §4).
    {"struct.no_target", E, R12, "the file has no OI_TARGET table"},
    {"struct.many_targets", E, R12, "the file has more than one OI_TARGET table"},
    {"struct.no_wavelength", E, R12, "the file has no OI_WAVELENGTH table"},
    {"struct.no_data", E, R12, "the file has no data table (OI_VIS, OI_VIS2, OI_T3, OI_FLUX)"},
    {"struct.no_array", E, R2, "a revision-2 file has no OI_ARRAY table"},
    // Revision 1 reserves OI_ names without forbidding other tables: a
    // revision-1 reader passes over one revision 2 defines.
    {"struct.rev2_table", W, R1, "a table only revision 2 defines, in a revision-1 file"},
    {"struct.unknown_table", W, R12, "an OI_ extension the standard does not define"},
    {"struct.extver", W, R12, "another table has this EXTNAME and EXTVER"},
    {"primary.keyword", E, R2, "a mandatory keyword of the primary header is missing"},
    {"primary.content", E, R2, "CONTENT is not 'OIFITS2'"},
    {"primary.blank", E, R2, "a mandatory keyword of the primary header is blank"},
    {"primary.object", E, R2, "OBJECT is not 'MULTI' though the data cover several targets"},
    // OI_REVN (2005 §6; 2017 §4.2).
    {"revn.missing", E, R12, "the table has no OI_REVN"},
    {"revn.unknown", E, R12, "OI_REVN is not a revision of this table"},
    {"revn.mixed", E, R2, "a revision-1 table in a revision-2 file"},
    // Keywords and columns, from the layouts (2005 §6; 2017 §4-5).
    {"key.missing", E, R12, "a mandatory keyword is missing"},
    {"key.type", E, R12, "the keyword's value is not of the standard's type"},
    {"key.blank", E, R12, "a mandatory keyword is blank"},
    {"key.extver", E, R12, "EXTVER is not an integer"},
    {"key.characters", E, R12, "a card holds bytes FITS does not allow, or a keyword in lower case"},
    {"key.revision", W, R12, "a keyword this table's revision does not define"},
    {"col.missing", E, R12, "a mandatory column is missing"},
    {"col.format", E, R12, "the column's format is not the standard's"},
    {"col.width", I, R12, "the text column is narrower than the standard's"},
    {"col.unit", E, R12, "the column's unit is not the standard's"},
    {"col.unit_spelling", W, R12, "the column's unit is the standard's, spelled otherwise"},
    {"col.no_unit", W, R12, "the column has no unit; the standard fixes one"},
    {"col.revision", W, R12, "a column this table's revision does not define"},
    {"col.unit_needed", E, R2, "the column has no unit; the standard requires one in TUNIT"},
    {"col.shape", E, R2, "the column's TDIM is not the standard's shape"},
    // Enumerated values.
    {"value.frame", E, R12, "FRAME is not an allowed value"},
    {"value.fovtype", E, R2, "FOVTYPE is not an allowed value"},
    {"value.category", E, R2, "CATEGORY is not an allowed value"},
    {"value.calstat", E, R2, "CALSTAT is not an allowed value"},
    {"value.amptyp", E, R2, "AMPTYP is not an allowed value"},
    {"value.phityp", E, R2, "PHITYP is not an allowed value"},
    {"value.orient", E, R2, "ORIENT is not an allowed value"},
    {"value.veltyp", E, R12, "VELTYP is not an allowed value"},
    {"value.veldef", E, R12, "VELDEF is not an allowed value"},
    // Cross-references.
    {"ref.arrname", E, R12, "ARRNAME names no OI_ARRAY table"},
    {"ref.insname", E, R12, "INSNAME names no OI_WAVELENGTH table"},
    {"ref.corrname", E, R2, "CORRNAME names no OI_CORR table"},
    {"ref.target_id", E, R12, "TARGET_ID is not in OI_TARGET"},
    {"ref.sta_index", E, R12, "STA_INDEX is not in the OI_ARRAY named"},
    {"ref.nwave", E, R12, "the channel count differs from the rows of the OI_WAVELENGTH named"},
    {"uniq.target_id", E, R12, "TARGET_ID repeats an earlier row's"},
    {"uniq.sta_index", E, R12, "STA_INDEX repeats an earlier row's"},
    {"uniq.arrname", E, R12, "another OI_ARRAY table has this ARRNAME"},
    {"uniq.insname", E, R12, "another OI_WAVELENGTH table has this INSNAME"},
    {"uniq.corrname", E, R2, "another OI_CORR table has this CORRNAME"},
    {"uniq.station", E, R12, "the row names one station twice"},
    {"uniq.target", W, R12, "TARGET repeats an earlier row's"},
    {"uniq.sta_name", W, R12, "STA_NAME repeats an earlier row's"},
    // OI_FLUX (2017 §4.8).
    {"flux.uncalibrated", E, R2, "CALSTAT 'U' needs ARRNAME and STA_INDEX"},
    {"flux.calibrated", E, R2, "CALSTAT 'C' needs FOV and FOVTYPE"},
    {"flux.sta_index", E, R2, "STA_INDEX without ARRNAME: the stations cannot be found"},
    // OI_CORR and the CORRINDX columns (2017 §4.9).
    {"corr.index", E, R2, "IINDX or JINDX is outside 1..NDATA"},
    {"corr.order", E, R2, "JINDX is not greater than IINDX"},
    {"corr.range", E, R2, "the CORRINDX range runs outside 1..NDATA"},
    {"corr.overlap", E, R2, "the CORRINDX range overlaps another in the same OI_CORR"},
    {"corr.no_name", E, R2, "CORRINDX values without a CORRNAME"},
    {"corr.value", E, R2, "CORR is outside -1..1"},
    {"corr.pair", E, R2, "the (IINDX, JINDX) pair repeats an earlier row's"},
    // Values.
    {"date.format", E, R12, "the date is not YYYY-MM-DD, or its time not hh:mm:ss[.s]"},
    {"date.time", W, R12, "DATE-OBS carries a time after the date"},
    {"date.mjd", W, R12, "the first MJD is not on the day DATE-OBS gives"},
    {"value.eff_wave", E, R12, "EFF_WAVE is not positive"},
    {"value.eff_wave_range", W, R12, "EFF_WAVE is outside 0.1-20 um"},
    {"value.eff_band", E, R12, "EFF_BAND is not positive"},
    {"value.error", E, R12, "an error that FLAG does not mark is negative or infinite"},
    {"value.error_zero", W, R12, "an error of zero that FLAG does not mark"},
    {"value.time", W, R2, "TIME is not zero"},
    {"value.nonfinite", W, R12, "a non-finite value that FLAG does not mark"},
    {"value.target_id", E, R12, "TARGET_ID is below 1"},
    {"value.sta_index", E, R12, "STA_INDEX is below 1"},
    {"value.int_time", E, R12, "INT_TIME is negative"},
    {"value.diameter", E, R12, "DIAMETER is negative"},
    {"value.mjd", W, R12, "MJD is outside the years 1933-2150"},
    {"value.array_xyz", W, R12, "ARRAYX/Y/Z is not near the Earth's surface (FRAME GEOCENTRIC)"},
    {"value.order", E, R2, "the polynomial order is negative"},
    {"value.empty", E, R12, "a name the standard requires is empty"},
    {"value.logical", E, R12, "a logical cell is neither 'T', 'F' nor NUL (readers differ on it)"},
    {"inspol.mjd", E, R2, "MJD_OBS is after MJD_END"},
};

// String equality usable at compile time, which std::strcmp is not guaranteed to be; the assertion
// below needs it. Both arguments must be non-null and NUL-terminated.
constexpr bool same(const char *a, const char *b) {
  // All the work is in the loop header: it stops at the first difference or at the end of a. If b
  // is the shorter one, its NUL already differs from the character in a, so neither string is read
  // past its end.
  for (; *a && *a == *b; ++a, ++b) {
  }
  // Equal here only if both strings ended together. For "col.unit" against "col.unit_spelling" the
  // loop stops after eight characters with NUL against '_', giving false, so a prefix does not
  // pass for the whole.
  return *a == *b;
}
// The table follows check::Rule: its first, some middle and its last rows.
static_assert(same(kRules[kNoTarget].id, "struct.no_target") &&
                  same(kRules[kColShape].id, "col.shape") &&
                  same(kRules[kUniqStaName].id, "uniq.sta_name") &&
                  same(kRules[kCorrPair].id, "corr.pair") &&
                  same(kRules[kInspolMjd].id, "inspol.mjd"),
              "kRules follows check::Rule");

} // namespace

// No range check: r must be a real enumerator below kNRules. Callers holding a plain integer go
// through oi2_check_rule instead. The reference is to static storage and stays valid for the whole
// run, which lets findings keep the id pointer.
const oi2_rule &rule(Rule r) { return kRules[r]; }

} // namespace oifits::check

// The bound for walking the rules with oi2_check_rule: valid indexes run from 0 to this number
// less one.
int oi2_check_nrules(void) { return oifits::check::kNRules; }

// Index i is the value of check::Rule, so 0 gives struct.no_target and the last index inspol.mjd.
// The entry returned belongs to the static table and must not be freed.
const oi2_rule *oi2_check_rule(int i) {
  // The range is tested before the cast, so that rule() never sees an index outside the table: -1
  // and kNRules both give null.
  return i >= 0 && i < oifits::check::kNRules ? &oifits::check::rule(oifits::check::Rule(i))
                                               : nullptr;
}

// Returns string literals, which the caller must not free.
const char *oi2_severity_name(oi2_severity severity) {
  switch (severity) {
  case OI2_ERROR:
    return "error";
  case OI2_WARNING:
    return "warning";
  // Takes OI2_INFO and also any value outside the enumeration, so the result is never null and can
  // be printed without a test. A severity added later would read as "info" until it has a case
  // here.
  default:
    return "info";
  }
}
