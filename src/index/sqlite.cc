// The index in an SQLite file: WAL, so that queries go on while a run
// writes, and a busy timeout, so that two runs at once wait for each other
// instead of failing.
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <map>

#include "database.h"

namespace oifits::index {

namespace {

const Dialect kSqlite = {"", "INTEGER", "REAL", "BEGIN IMMEDIATE", nullptr};

class Sqlite final : public Database {
public:
  Sqlite(sqlite3 *db, std::string name) : db_(db), name_(std::move(name)) {}
  ~Sqlite() override {
    for (auto &[sql, stmt] : statements_)
      sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  Sqlite(const Sqlite &) = delete;
  Sqlite &operator=(const Sqlite &) = delete;

  const Dialect &dialect() const override { return kSqlite; }
  const std::string &error() const override { return error_; }
  bool begin_schema() override { return run(kSqlite.begin, {}, nullptr); }

  bool run(const std::string &sql, const std::vector<Value> &params,
           std::vector<Row> *rows) override {
    return step(sql, params, [rows](sqlite3_stmt *stmt) {
      if (rows) {
        rows->emplace_back();
        fill(stmt, rows->back());
      }
    });
  }

  // One row filled again and again: its values' memory kept from row to
  // row, but for what `each` moves out.
  bool each_row(const std::string &sql, const std::vector<Value> &params,
                const std::function<void(Row &)> &each) override {
    Row row;
    return step(sql, params, [&](sqlite3_stmt *stmt) {
      fill(stmt, row);
      each(row);
    });
  }

private:
  template <typename OnRow>
  bool step(const std::string &sql, const std::vector<Value> &params, OnRow on_row) {
    sqlite3_stmt *stmt = prepared(sql);
    if (!stmt)
      return false;
    for (std::size_t i = 0; i < params.size(); ++i)
      bind(stmt, int(i) + 1, params[i]);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      on_row(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_DONE || fail();
  }

  bool fail() {
    error_ = name_ + ": " + sqlite3_errmsg(db_);
    return false;
  }

  // Statements are kept prepared: a run writes the same few many times.
  sqlite3_stmt *prepared(const std::string &sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end())
      return it->second;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      fail();
      return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
  }

  static void bind(sqlite3_stmt *stmt, int i, const Value &v) {
    if (const auto *n = std::get_if<long long>(&v))
      sqlite3_bind_int64(stmt, i, *n);
    else if (const auto *x = std::get_if<double>(&v)) {
      if (std::isnan(*x)) // SQLite stores a NaN as NULL anyway
        sqlite3_bind_null(stmt, i);
      else
        sqlite3_bind_double(stmt, i, *x);
    } else if (const auto *s = std::get_if<std::string>(&v))
      sqlite3_bind_text(stmt, i, s->data(), int(s->size()), SQLITE_STATIC); // kept until the reset
    else
      sqlite3_bind_null(stmt, i);
  }

  // The row a step gives, into `out` (a text into a text's memory there).
  static void fill(sqlite3_stmt *stmt, Row &out) {
    const int n = sqlite3_column_count(stmt);
    out.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
      switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        out[i] = static_cast<long long>(sqlite3_column_int64(stmt, i));
        break;
      case SQLITE_FLOAT:
        out[i] = sqlite3_column_double(stmt, i);
        break;
      case SQLITE_NULL:
        out[i] = std::monostate{};
        break;
      default: {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
        const std::size_t size = std::size_t(sqlite3_column_bytes(stmt, i));
        if (auto *s = std::get_if<std::string>(&out[i]))
          s->assign(text, size);
        else
          out[i] = std::string(text, size);
      }
      }
  }

  sqlite3 *db_;
  std::string name_;
  std::string error_;
  std::map<std::string, sqlite3_stmt *> statements_;
};

// Another run holds the lock for one file's transaction, a few
// milliseconds: try again each millisecond (SQLite's own timeout sleeps up
// to 100 ms at a time), for up to ten minutes.
constexpr int kTries = 600000;
int wait_a_little(void *, int tries) {
  if (tries >= kTries)
    return 0;
  usleep(1000);
  return 1;
}

} // namespace

std::unique_ptr<Database> open_sqlite(const char *path, bool create, std::string *error) {
  sqlite3 *db = nullptr;
  // No SQLITE_OPEN_URI: the name is a file's name, never "file:..." syntax.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) {
    *error = std::string(path) + ": " + (db ? sqlite3_errmsg(db) : "cannot open the database");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_handler(db, wait_a_little, nullptr);
  auto out = std::make_unique<Sqlite>(db, path);
  // WAL commits need no sync of the database file, and NORMAL syncs the
  // log only at checkpoints: a crash may lose the last commits, never
  // leave a torn one.
  // Two runs making one new file both turn it to WAL: the second is told
  // busy without its handler being asked, and tries again.
  bool wal = false;
  for (int tries = 0; !(wal = out->run("PRAGMA journal_mode=WAL", {}, nullptr)) &&
                      (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY && tries < kTries;
       ++tries)
    usleep(1000);
  if (!wal || !out->run("PRAGMA synchronous=NORMAL", {}, nullptr)) {
    *error = out->error();
    return nullptr;
  }
  return out;
}

} // namespace oifits::index
