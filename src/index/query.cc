// Queries: the granules that match, chosen in SQL with every value bound;
// a cone taken as the box around it on the (z, x, y) index, then kept by
// the exact great-circle distance.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "database.h"
#include "granules.h"
#include "sky.h"

namespace oifits::index {

namespace {

struct Where {
  std::string sql;
  std::vector<Value> params;
  void add(const std::string &condition, std::vector<Value> values) {
    sql += (sql.empty() ? " WHERE " : " AND ") + condition;
    params.insert(params.end(), values.begin(), values.end());
  }
  // The range [lo, hi] of the granule's [min, max] column pair overlaps.
  void overlap(const char *min, const char *max, double lo, double hi) {
    add(std::string("g.") + max + " >= ? AND g." + min + " <= ?", {lo, hi});
  }
};

Where conditions(const oi2_index_query &q) {
  Where w;
  if (q.target)
    w.add("g.target_norm = ?", {normalised_name(q.target)});
  if (q.near) {
    // A point within angle r of the centre lies within the chord
    // 2 sin(r/2) of it, so each coordinate within that of the centre's.
    // (A margin for rounding; the exact distance decides.)
    const double chord =
        2 * std::sin(std::min(q.radius, 180.0) * M_PI / 360.0) * (1 + 1e-9) + 1e-12;
    double c[3];
    direction(q.ra, q.dec, c);
    w.add("g.z BETWEEN ? AND ? AND g.x BETWEEN ? AND ? AND g.y BETWEEN ? AND ?",
          {c[2] - chord, c[2] + chord, c[0] - chord, c[0] + chord, c[1] - chord,
           c[1] + chord});
  }
  if (q.wavelength)
    w.overlap("wave_min", "wave_max", q.wave_min, q.wave_max);
  if (q.mjd)
    w.overlap("mjd_min", "mjd_max", q.mjd_min, q.mjd_max);
  if (q.has_night)
    w.add("g.night = ?", {q.night});
  if (q.insname)
    w.add("g.insname = ?", {std::string(q.insname)});
  if (q.baseline)
    w.overlap("baseline_min", "baseline_max", q.baseline_min, q.baseline_max);
  if (q.category)
    w.add("UPPER(g.category) = UPPER(?)", {std::string(q.category)});
  return w;
}

// The select list: each public column once, from its table.
std::string select_list() {
  std::string out;
  for (int i = 0; i < oi2_index_ncolumns(); ++i) {
    const oi2_index_column *c = oi2_index_column_at(i);
    bool file = false;
    for (const Column &col : columns())
      if (&col.column == c)
        file = col.table == Table::Files;
    out += (i ? ", " : "") + std::string(file ? "f." : "g.") + c->name;
  }
  return out;
}

void fill(oi2_granule &g, const Row &row) {
  for (int i = 0; i < oi2_index_ncolumns(); ++i) {
    const oi2_index_column *c = oi2_index_column_at(i);
    char *at = reinterpret_cast<char *>(&g) + c->offset;
    const Value &v = row[std::size_t(i)];
    if (c->type == OI2_INDEX_TEXT) {
      const auto *s = std::get_if<std::string>(&v);
      *reinterpret_cast<char **>(at) = s ? strdup(s->c_str()) : nullptr;
    } else if (c->type == OI2_INDEX_INTEGER) {
      const auto *n = std::get_if<long long>(&v);
      *reinterpret_cast<long long *>(at) = n ? *n : 0;
    } else {
      const auto *x = std::get_if<double>(&v);
      const auto *n = std::get_if<long long>(&v);
      *reinterpret_cast<double *>(at) = x ? *x : n ? double(*n) : NAN;
    }
  }
}

int fail(char *message, const std::string &why) {
  if (message)
    std::snprintf(message, OI2_INDEX_MESSAGE_SIZE, "%s", why.c_str());
  return -1;
}

} // namespace

int find(const char *name, const oi2_index_query *q, oi2_granules *found, char *message) {
  std::string error;
  auto db = open_database(name, false, &error);
  if (!db || !ensure_schema(*db, false, &error))
    return fail(message, error);
  const Dialect &d = db->dialect();
  const Where w = conditions(*q);
  const std::string sql = "SELECT " + select_list() + " FROM " + table_name(d, Table::Granules) +
                          " g JOIN " + table_name(d, Table::Files) + " f ON f.path = g.path" +
                          w.sql + " ORDER BY g.path, g.night, g.target, g.insname";
  std::vector<Row> rows;
  if (!db->run(sql, w.params, &rows))
    return fail(message, db->error());
  found->items = static_cast<oi2_granule *>(std::calloc(rows.size() + 1, sizeof(oi2_granule)));
  if (!found->items)
    return fail(message, "out of memory");
  for (const Row &row : rows) {
    oi2_granule &g = found->items[found->count];
    fill(g, row);
    if (q->near && !(separation_deg(q->ra, q->dec, g.ra, g.dec) <= q->radius)) {
      free_text(g);
      std::memset(&g, 0, sizeof g);
      continue;
    }
    ++found->count;
  }
  return 0;
}

} // namespace oifits::index

int oi2_index_find(const char *db, const oi2_index_query *query, oi2_granules *found,
                   char *message) {
  if (message)
    message[0] = '\0';
  static const oi2_index_query all = {};
  return oifits::index::find(db, query ? query : &all, found, message);
}
