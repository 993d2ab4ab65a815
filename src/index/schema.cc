/*
 * Turns one table of columns into both the SQL that creates the database and the column list that
 * the C functions hand out. kColumns is the single source: create_statements and column_list walk
 * it filtered by table, so a created table and a list of its columns share one order.
 * oi2_index_ncolumns and oi2_index_column_at show only the columns backed by a field of
 * oi2_granule, with path once. The order of the entries matters, since the first column of each
 * table gets the key or the NOT NULL. What differs between databases comes in through Dialect.
 */
#include "schema.h"

#include <cmath>
#include <cstddef>

namespace oifits::index {

namespace {

// The name serves twice, as the SQL column's name and as the member whose offset is taken, so the
// two cannot drift apart. Columns of the files table take their offset in oi2_granule too.
#define FIELD(table, name, type, doc)                                          \
  Column{{#name, type, offsetof(oi2_granule, name), doc}, Table::table, true}
// No member holds these values: the offset 0 is a filler, and the false at the end is what marks
// it as one.
#define SKY(name, doc) Column{{#name, OI2_INDEX_REAL, 0, doc}, Table::Granules, false}

constexpr oi2_index_type T = OI2_INDEX_TEXT, I = OI2_INDEX_INTEGER, R = OI2_INDEX_REAL;

const std::vector<Column> kColumns = {
    FIELD(Files, path, T, "the file's absolute path"),
    FIELD(Files, size, I, "the file's size (bytes)"),
    FIELD(Files, mtime_ns, I, "the file's modification time (ns since 1970)"),
    FIELD(Files, sha256, T, "the SHA-256 of the file's bytes (hex)"),
    FIELD(Files, revision, I, "the file's OIFITS revision"),
    FIELD(Files, origin, T, "ORIGIN of the primary header"),
    FIELD(Files, instrume, T, "INSTRUME of the primary header"),
    FIELD(Files, telescop, T, "TELESCOP of the primary header"),
    FIELD(Files, observer, T, "OBSERVER of the primary header"),
    FIELD(Files, prog_id, T, "PROG_ID of the primary header"),
    FIELD(Files, errors, I, "the checker's errors"),
    FIELD(Files, warnings, I, "the checker's warnings"),
    Column{{"read_error", T, 0, "why the file could not be read, or NULL"}, Table::Files, false},
    FIELD(Granules, path, T, "the file's absolute path"),
    FIELD(Granules, target, T, "the target's name as written"),
    FIELD(Granules, target_norm, T, "the target's name as compared"),
    FIELD(Granules, ra, R, "RAEP0 (deg)"),
    FIELD(Granules, dec, R, "DECEP0 (deg)"),
    FIELD(Granules, category, T, "CATEGORY of the target"),
    FIELD(Granules, insname, T, "INSNAME"),
    FIELD(Granules, arrname, T, "ARRNAME"),
    FIELD(Granules, stations, T, "the stations used, joined by ','"),
    FIELD(Granules, night, I, "the local night (MJD of the local date it began)"),
    FIELD(Granules, mjd_min, R, "the first MJD"),
    FIELD(Granules, mjd_max, R, "the last MJD"),
    FIELD(Granules, int_time, R, "the summed INT_TIME of the distinct times (s)"),
    FIELD(Granules, wave_min, R, "the shortest EFF_WAVE (m)"),
    FIELD(Granules, wave_max, R, "the longest EFF_WAVE (m)"),
    FIELD(Granules, nchannels, I, "the channels of the INSNAME"),
    FIELD(Granules, resolution, R, "the median EFF_WAVE / EFF_BAND"),
    FIELD(Granules, baseline_min, R, "the shortest projected baseline (m)"),
    FIELD(Granules, baseline_max, R, "the longest projected baseline (m)"),
    FIELD(Granules, nvis, I, "OI_VIS points"),
    FIELD(Granules, nvis_ok, I, "unflagged OI_VIS points"),
    FIELD(Granules, nvis2, I, "OI_VIS2 points"),
    FIELD(Granules, nvis2_ok, I, "unflagged OI_VIS2 points"),
    FIELD(Granules, nt3, I, "OI_T3 points"),
    FIELD(Granules, nt3_ok, I, "unflagged OI_T3 points"),
    FIELD(Granules, nflux, I, "OI_FLUX points"),
    FIELD(Granules, nflux_ok, I, "unflagged OI_FLUX points"),
    FIELD(Granules, has_corr, I, "1 when it refers to an OI_CORR"),
    FIELD(Granules, has_inspol, I, "1 when an OI_INSPOL covers it"),
    // The target's direction as a unit vector: a cone search takes the
    // granules in a box around it through the index on (z, x, y).
    SKY(x, "cos(dec) cos(ra)"),
    SKY(y, "cos(dec) sin(ra)"),
    SKY(z, "sin(dec)"),
};
#undef FIELD
#undef SKY

// The columns text is pasted as it stands between the parentheses of CREATE INDEX, so an index
// over several columns is one comma-separated string.
struct IndexDef {
  const char *name;
  Table table;
  const char *columns;
};
const IndexDef kIndexes[] = {
    {"granules_path", Table::Granules, "path"},
    {"granules_target", Table::Granules, "target_norm"},
    {"granules_sky", Table::Granules, "z, x, y"},
    {"granules_night", Table::Granules, "night"},
};

// Only the number types vary by dialect; text is TEXT in each.
const char *type_name(const Dialect &d, oi2_index_type type) {
  return type == OI2_INDEX_TEXT ? "TEXT" : type == OI2_INDEX_INTEGER ? d.integer : d.real;
}

} // namespace

const std::vector<Column> &columns() { return kColumns; }

// RA enters only through its sine and cosine, so 370 degrees gives the same direction as 10, with
// no jump at 0/360. RA 90, Dec 0 gives (0, 1, 0) up to rounding.
void direction(double ra_deg, double dec_deg, double xyz[3]) {
  const double rad = M_PI / 180.0, ra = ra_deg * rad, dec = dec_deg * rad;
  xyz[0] = std::cos(dec) * std::cos(ra);
  xyz[1] = std::cos(dec) * std::sin(ra);
  xyz[2] = std::sin(dec);
}

std::string table_name(const Dialect &d, Table t) {
  return std::string(d.prefix) + (t == Table::Files ? "files" : "granules");
}

// With alias "g." the granules give "g.path, g.target, ..."; the alias must not be null.
std::string column_list(Table t, const char *alias) {
  std::string out;
  for (const Column &c : kColumns)
    if (c.table == t)
      out += (out.empty() ? "" : ", ") + std::string(alias) + c.column.name;
  return out;
}

// The order counts: the schema must exist before the tables in it, and the tables before their
// indexes. A table that already exists is left as it is, so a column newly added to kColumns does
// not reach it through these statements.
std::vector<std::string> create_statements(const Dialect &d) {
  std::vector<std::string> out;
  if (d.create_schema)
    out.push_back(d.create_schema);
  out.push_back("CREATE TABLE IF NOT EXISTS " + std::string(d.prefix) +
                "meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  for (Table t : {Table::Files, Table::Granules}) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table_name(d, t) + " (";
    bool first = true;
    for (const Column &c : kColumns)
      if (c.table == t) {
        sql += (first ? "" : ", ") + std::string(c.column.name) + " " +
               type_name(d, c.column.type);
        // A file has one row, so its path is the key. Several granules can share a path, which is
        // therefore only NOT NULL there.
        if (t == Table::Files && first)
          sql += " PRIMARY KEY";
        else if (first)
          sql += " NOT NULL";
        first = false;
      }
    out.push_back(sql + ")");
  }
  for (const IndexDef &ix : kIndexes)
    out.push_back("CREATE INDEX IF NOT EXISTS " + std::string(ix.name) + " ON " +
                  table_name(d, ix.table) + " (" + ix.columns + ")");
  return out;
}

} // namespace oifits::index

using oifits::index::columns;

// Must skip the same columns as oi2_index_column_at. The table above gives 11 from the files, 28
// from the granules and path, so 40, and valid positions run from 0 to 39.
int oi2_index_ncolumns(void) {
  int n = 0;
  for (const auto &c : columns())
    n += c.field && c.column.name != std::string("path") ? 1 : 0;
  return n + 1; // path once
}

// An index out of range, negative included, gives null. The pointer leads into kColumns, so the
// caller must not free it.
const oi2_index_column *oi2_index_column_at(int i) {
  // The files' fields, then the granules' without their path.
  int n = 0;
  for (const auto &c : columns()) {
    if (!c.field || (c.table == oifits::index::Table::Granules &&
                     c.column.name == std::string("path")))
      continue;
    // n advances only for columns that were not skipped: 0 is path, 11 is warnings, and 12 is
    // target, as read_error and the granules' path are passed over.
    if (n++ == i)
      return &c.column;
  }
  return nullptr;
}
