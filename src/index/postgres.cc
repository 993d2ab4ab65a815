// The index in PostgreSQL, through libpq: the tables in the schema
// `oifits`; values sent as text parameters, apart from the statement.
#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "database.h"

namespace oifits::index {

namespace {

const Dialect kPostgres = {"oifits.", "BIGINT", "DOUBLE PRECISION", "BEGIN",
                           "CREATE SCHEMA IF NOT EXISTS oifits"};

// Type OIDs of the values read back (pg_type.h).
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701;

// The `?` of a statement numbered as libpq takes them: $1, $2, ...
std::string numbered(const std::string &sql) {
  // Outside quotes, each ? takes the next number: "a = ? AND b = '?' AND c = ?" becomes "a = $1
  // AND b = '?' AND c = $2". A doubled '' inside a literal flips the flag twice and so leaves it
  // as it was.
  std::string out;
  int n = 0;
  bool quoted = false;
  for (char c : sql) {
    if (c == '\'')
      quoted = !quoted;
    if (c == '?' && !quoted)
      out += "$" + std::to_string(++n);
    else
      out += c;
  }
  return out;
}

std::string text_of(double x) {
  if (std::isnan(x))
    return "NaN";
  if (std::isinf(x))
    return x > 0 ? "Infinity" : "-Infinity";
  // Seventeen significant digits bring a double back bit for bit: 0.1 goes out as
  // 0.10000000000000001. The longest such text, with sign, point and a three-digit exponent, is 24
  // characters, so 32 bytes hold it.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

void quiet(void *, const char *) {} // NOTICEs such as "already exists, skipping"

// Owns its connection from construction to PQfinish, hence no copies: two would close the same
// one.
class Postgres final : public Database {
public:
  Postgres(PGconn *conn, std::string name) : conn_(conn), name_(std::move(name)) {
    PQsetNoticeProcessor(conn_, quiet, nullptr);
  }
  ~Postgres() override { PQfinish(conn_); }
  Postgres(const Postgres &) = delete;
  Postgres &operator=(const Postgres &) = delete;

  const Dialect &dialect() const override { return kPostgres; }
  const std::string &error() const override { return error_; }
  // One run at a time makes the schema (CREATE ... IF NOT EXISTS races).
  bool begin_schema() override {
    // The lock belongs to the transaction, so BEGIN must come first; a second run waits in the
    // SELECT until the first commits or rolls back. The cast gives the parameter its type, as
    // run() declares none.
    return run("BEGIN", {}, nullptr) &&
           run("SELECT pg_advisory_xact_lock(?::bigint)", {7234501LL}, nullptr);
  }

  bool run(const std::string &sql, const std::vector<Value> &params,
           std::vector<Row> *rows) override {
    // values points into texts, which is sized once here so that no string moves before the call.
    // An entry left null is sent as SQL NULL.
    std::vector<std::string> texts(params.size());
    std::vector<const char *> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto *n = std::get_if<long long>(&params[i]))
        texts[i] = std::to_string(*n);
      else if (const auto *x = std::get_if<double>(&params[i])) {
        if (std::isnan(*x)) // NULL, as on SQLite: a NaN matches no range
          continue;
        texts[i] = text_of(*x);
      } else if (const auto *s = std::get_if<std::string>(&params[i]))
        texts[i] = *s;
      else
        continue;
      values[i] = texts[i].c_str();
    }
    // With no types given, the server infers each parameter's from its place in the statement. The
    // final 0 asks for results as text, which read_rows() parses.
    PGresult *res = PQexecParams(conn_, numbered(sql).c_str(), int(params.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(res);
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    // The message belongs to res and is copied before PQclear. Success leaves an earlier message
    // in error_, so it tells something only after a false return.
    if (!ok)
      error_ = name_ + ": " + PQresultErrorMessage(res);
    else if (rows && st == PGRES_TUPLES_OK)
      read_rows(res, rows);
    PQclear(res);
    while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' '))
      error_.pop_back();
    return ok;
  }

private:
  static void read_rows(PGresult *res, std::vector<Row> *rows) {
    const int n = PQntuples(res), m = PQnfields(res);
    for (int r = 0; r < n; ++r) {
      Row row;
      for (int c = 0; c < m; ++c) {
        // Asked first, because PQgetvalue gives an empty string for NULL as well.
        if (PQgetisnull(res, r, c)) {
          row.emplace_back(std::monostate{});
          continue;
        }
        const char *v = PQgetvalue(res, r, c);
        const Oid type = PQftype(res, c);
        // The column's type picks the alternative that callers look for with get_if; any other
        // type, a boolean's "t" for instance, stays text.
        if (type == kInt8 || type == kInt4 || type == kInt2)
          row.emplace_back(std::strtoll(v, nullptr, 10));
        else if (type == kFloat8 || type == kFloat4)
          row.emplace_back(std::strtod(v, nullptr)); // reads NaN and Infinity too
        else
          row.emplace_back(std::string(v));
      }
      rows->push_back(std::move(row));
    }
  }

  PGconn *conn_;
  std::string name_;
  std::string error_;
};

} // namespace

std::unique_ptr<Database> open_postgres(const char *uri, std::string *error) {
  const std::string name = masked_uri(uri);
  PGconn *conn = PQconnectdb(uri);
  if (!conn) {
    *error = name + ": cannot allocate a connection";
    return nullptr;
  }
  // A failed attempt still returns a connection object, which holds the message and must be
  // finished after that is copied.
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string why = PQerrorMessage(conn);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
      why.pop_back();
    *error = name + ": " + why;
    PQfinish(conn);
    return nullptr;
  }
  return std::make_unique<Postgres>(conn, name);
}

} // namespace oifits::index
