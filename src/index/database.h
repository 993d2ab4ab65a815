// A small interface over the two databases the index lives in: SQLite (a
// file) and PostgreSQL (a postgresql:// URI, through libpq).  Statements
// take `?` for each value, always bound, never pasted into the text.
#ifndef OIFITS_INDEX_DATABASE_H
#define OIFITS_INDEX_DATABASE_H

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "schema.h"

namespace oifits::index {

// NULL, an integer, a double or a text.
using Value = std::variant<std::monostate, long long, double, std::string>;
using Row = std::vector<Value>;

class Database {
public:
  virtual ~Database() = default;
  // Runs one statement with `params` bound to its `?` in order; the rows it
  // gives go to *rows when rows is not null.  False on failure (error()).
  virtual bool run(const std::string &sql, const std::vector<Value> &params,
                   std::vector<Row> *rows = nullptr) = 0;
  // As run(), each row it gives handed to `each` in turn (its values to
  // keep or move), not gathered first.
  virtual bool each_row(const std::string &sql, const std::vector<Value> &params,
                        const std::function<void(Row &)> &each);
  virtual const Dialect &dialect() const = 0;
  // The last failure, naming the database (a password masked).
  virtual const std::string &error() const = 0;
  // A write transaction that makes the schema: serialised with any other
  // run's (an advisory lock on PostgreSQL, BEGIN IMMEDIATE on SQLite).
  virtual bool begin_schema() = 0;
};

// Opens the database `name` names, made when `create` (SQLite: the file;
// PostgreSQL: the schema and tables are made by ensure_schema).  Null with
// the reason in *error.
std::unique_ptr<Database> open_database(const char *name, bool create, std::string *error);

// Makes the schema where absent and checks its version; false with the
// reason in *error.  With `create` false the schema must be there.
bool ensure_schema(Database &db, bool create, std::string *error);

// Runs `sql` between the dialect's BEGIN and COMMIT (ROLLBACK on failure).
class Transaction {
public:
  explicit Transaction(Database &db) : db_(db), open_(db.run(db.dialect().begin, {})) {}
  ~Transaction() {
    if (open_)
      db_.run("ROLLBACK", {});
  }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  bool open() const { return open_; }
  bool commit() {
    open_ = false;
    return db_.run("COMMIT", {});
  }

private:
  Database &db_;
  bool open_;
};

// The URI with its password (user:PASSWORD@ or password=...) masked.
std::string masked_uri(const std::string &uri);

std::unique_ptr<Database> open_sqlite(const char *path, bool create, std::string *error);
std::unique_ptr<Database> open_postgres(const char *uri, std::string *error);

} // namespace oifits::index

#endif
