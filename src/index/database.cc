#include "database.h"

#include <cstring>

namespace oifits::index {

std::string masked_uri(const std::string &uri) {
  std::string out = uri;
  // postgresql://user:password@host: the text between the first ':' of the
  // authority and its last '@'.
  const std::size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    std::size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos)
      end = out.size();
    const std::size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at)
        out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=secret&...
  for (std::size_t p = out.find("password="); p != std::string::npos;
       p = out.find("password=", p + 1)) {
    const std::size_t value = p + std::strlen("password=");
    std::size_t end = out.find('&', value);
    if (end == std::string::npos)
      end = out.size();
    out.replace(value, end - value, "***");
  }
  return out;
}

std::unique_ptr<Database> open_database(const char *name, bool create, std::string *error) {
  if (std::strncmp(name, "postgresql://", 13) == 0 || std::strncmp(name, "postgres://", 11) == 0)
    return open_postgres(name, error);
  return open_sqlite(name, create, error);
}

bool Database::each_row(const std::string &sql, const std::vector<Value> &params,
                        const std::function<void(Row &)> &each) {
  std::vector<Row> rows;
  if (!run(sql, params, &rows))
    return false;
  for (Row &r : rows)
    each(r);
  return true;
}

bool ensure_schema(Database &db, bool create, std::string *error) {
  const Dialect &d = db.dialect();
  const std::string meta = std::string(d.prefix) + "meta";
  if (create) {
    if (!db.begin_schema()) {
      *error = db.error();
      return false;
    }
    bool ok = true;
    for (const std::string &sql : create_statements(d))
      ok = ok && db.run(sql, {});
    ok = ok && db.run("INSERT INTO " + meta + " (key, value) VALUES (?, ?) ON CONFLICT (key) DO NOTHING",
                      {std::string("schema_version"),
                       std::to_string(OI2_INDEX_SCHEMA_VERSION)});
    if (!ok || !db.run("COMMIT", {})) {
      *error = db.error();
      db.run("ROLLBACK", {});
      return false;
    }
  }
  std::vector<Row> rows;
  if (!db.run("SELECT value FROM " + meta + " WHERE key = ?", {std::string("schema_version")},
              &rows)) {
    *error = db.error();
    return false;
  }
  const std::string want = std::to_string(OI2_INDEX_SCHEMA_VERSION);
  const std::string *have =
      rows.size() == 1 ? std::get_if<std::string>(&rows[0][0]) : nullptr;
  if (!have || *have != want) {
    *error = "the index has schema version " + (have ? *have : std::string("(none)")) +
             "; this program knows version " + want;
    return false;
  }
  return true;
}

} // namespace oifits::index
