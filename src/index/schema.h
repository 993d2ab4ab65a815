// The index's schema, stated once as data: the columns of the files and
// granules tables (each with its field of oi2_granule where it has one),
// the indexes, and the statements each database's dialect makes of them.
#ifndef OIFITS_INDEX_SCHEMA_H
#define OIFITS_INDEX_SCHEMA_H

#include <string>
#include <vector>

#include "oifits2_index.h"

namespace oifits::index {

enum class Table { Files, Granules };

struct Column {
  oi2_index_column column; // name, type, offset in oi2_granule, doc
  Table table;
  bool field; // has a field in oi2_granule (else kept for queries alone)
};

// Every column of both tables, the files' first; path is in both.
const std::vector<Column> &columns();

// What differs between the databases in the statements made here.
struct Dialect {
  const char *prefix;  // "" or "oifits." before a table's name
  const char *integer; // a 64-bit integer
  const char *real;    // a double
  const char *begin;   // starts a write transaction
  const char *create_schema; // made before the tables, or null
};

// "files" or "granules" with the dialect's prefix.
std::string table_name(const Dialect &d, Table t);

// The statements that make the tables and indexes where they are absent.
std::vector<std::string> create_statements(const Dialect &d);

// The names of the columns of a table, in order, joined by ", ", each
// after `alias` (with its dot) when given.
std::string column_list(Table t, const char *alias = "");

// The unit vector (x, y, z) of a direction given in degrees: the sky
// columns of a granule and the centre of a cone.
void direction(double ra_deg, double dec_deg, double xyz[3]);

} // namespace oifits::index

#endif
