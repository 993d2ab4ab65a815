// The checker's entries: a file read once and checked with the stored
// formats the reader kept, or a dataset checked alone; and the views every
// family of checks uses.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>

#include "check.h"
#include "diagnostics.h"
#include "read_header.h"
#include "work_pool.h"

namespace oifits::check {

namespace {

// "Thh:mm:ss" with an optional fraction ".s...", as FITS dates carry it.
bool valid_time(const char *text) {
  auto two = [](const char *p, int high) {
    return p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' &&
           (p[0] - '0') * 10 + (p[1] - '0') <= high;
  };
  if (std::strlen(text) < 9 || text[0] != 'T' || !two(text + 1, 23) || text[3] != ':' ||
      !two(text + 4, 59) || text[6] != ':' || !two(text + 7, 60)) // 60: a leap second
    return false;
  const char *rest = text + 9;
  if (*rest == '\0')
    return true;
  return rest[0] == '.' && rest[1] && rest[1 + std::strspn(rest + 1, "0123456789")] == '\0';
}
STATUS run(const oi2_dataset &d, bool stored, oi2_findings *out, STATUS *pStatus);

} // namespace

int file_revision(const oi2_dataset &d) {
  if (d.primary.content.present && std::strcmp(d.primary.content.value, "OIFITS2") == 0)
    return 2;
  for (std::size_t i = 0; i < d.ntables; ++i)
    if (d.tables[i]->kind <= OI2_T3 && d.tables[i]->revision >= 2)
      return 2;
  return 1;
}

STATUS check_read_dataset(const oi2_dataset &d, oi2_findings *out, STATUS *pStatus) {
  return run(d, true, out, pStatus);
}

namespace {

STATUS run(const oi2_dataset &d, bool stored, oi2_findings *out, STATUS *pStatus) {
  Report report;
  Threads threads(d);
  Context c{d, file_revision(d), stored, report, threads};
  check_structure(c);
  check_layouts(c);
  check_allowed(c);
  check_references(c);
  check_corr(c);
  check_values(c);
  if (!report.finish(out))
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate the findings");
  return *pStatus;
}

// A dataset of fewer cells is checked in less time than threads take to
// start and take its jobs: on the calling thread.
constexpr long kThreadedCells = 1L << 19;
// Enough threads, with the calling one, for a file's few large data tables.
constexpr unsigned kMostThreads = 3;
// Values of a block of rows taken by one job: a table's rows in several
// jobs, for the threads to share.
constexpr long kBlockCells = 1L << 16;

bool large(const oi2_dataset &d) {
  long cells = 0;
  for (std::size_t i = 0; i < d.ntables; ++i)
    cells += d.tables[i]->numrec * std::max(1, d.tables[i]->nwave);
  return cells >= kThreadedCells;
}

} // namespace

Threads::Threads(const oi2_dataset &d) : wanted_(large(d)) {}
Threads::~Threads() = default;

WorkPool &Threads::pool() {
  if (!pool_)
    pool_ = std::make_unique<WorkPool>(
        int(std::min(kMostThreads, machine_cores() - 1)));
  return *pool_;
}

long Jobs::block_rows(long cells) { return std::max(1L, kBlockCells / std::max(1L, cells)); }

// The pool's threads and this one take the jobs in turn, each into its
// own report, merged in the jobs' order.
void Jobs::run() {
  if (jobs_.empty())
    return;
  std::vector<Report> parts(jobs_.size());
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i; (i = next++) < jobs_.size();) {
      Context own{c_.data, c_.revision, c_.stored, parts[i], c_.threads};
      jobs_[i](own);
    }
  };
  WorkPool &pool = c_.threads.pool();
  for (std::size_t k = 0; k < pool.size() && k + 1 < jobs_.size(); ++k)
    pool.submit(take);
  take();
  pool.wait();
  for (const Report &part : parts)
    c_.report.merge(part);
  jobs_.clear();
}

Where where_of(const oi2_dataset &data, const oi2_table *t) {
  int hdu = t->hdu;
  for (std::size_t i = 0; hdu == 0 && i < data.ntables; ++i)
    if (data.tables[i] == t)
      hdu = int(i) + 2;
  return {hdu, kind_of(t->kind).extname};
}

int layout_revision(const oi2_table *t) {
  int latest = kind_of(t->kind).latest;
  return t->revision < 1 ? 1 : t->revision > latest ? latest : t->revision;
}

const AnyColumn *column(const oi2_table *t, const char *name) {
  const Kind &k = kind_of(t->kind);
  for (int i = 0; i < k.ncolumns; ++i)
    if (std::strcmp(k.columns[i].item.name, name) == 0) {
      const auto *col = &field<AnyColumn>(t, k.columns[i].offset);
      return col->present ? col : nullptr;
    }
  return nullptr;
}

const oi2_item *column_item(oi2_kind kind, const char *name) {
  const Kind &k = kind_of(kind);
  for (int i = 0; i < k.ncolumns; ++i)
    if (std::strcmp(k.columns[i].item.name, name) == 0)
      return &k.columns[i].item;
  return nullptr;
}

const oi2_text_key *text_key(const oi2_table *t, const char *name) {
  const Kind &k = kind_of(t->kind);
  for (int i = 0; i < k.nkeywords; ++i)
    if (k.keywords[i].item.type == OI2_STRING &&
        std::strcmp(k.keywords[i].item.name, name) == 0) {
      const auto *key = &field<oi2_text_key>(t, k.keywords[i].offset);
      return key->present ? key : nullptr;
    }
  return nullptr;
}

bool has_item(const oi2_table *t, const char *name) {
  const Kind &k = kind_of(t->kind);
  for (int i = 0; i < k.nkeywords; ++i)
    if (std::strcmp(k.keywords[i].item.name, name) == 0)
      return field<int>(t, k.keywords[i].offset) != 0;
  return column(t, name) != nullptr;
}

bool blank(const char *text) { return text[std::strspn(text, " ")] == '\0'; }

bool blank_required(const oi2_table *t, const char *name) {
  const Kind &k = kind_of(t->kind);
  for (int i = 0; i < k.nkeywords; ++i) {
    const oi2_item &item = k.keywords[i].item;
    if (item.type == OI2_STRING && std::strcmp(item.name, name) == 0) {
      const auto &key = field<oi2_text_key>(t, k.keywords[i].offset);
      return key.present && (item.required & (1u << layout_revision(t))) && blank(key.value);
    }
  }
  return false;
}

char card_value(const char *card, std::string *value) {
  char text[FLEN_VALUE] = "", type = 0;
  STATUS s = 0;
  // Most cards are of the common form, parsed without CFITSIO (whose
  // error marks take its lock, which threads checking files share).
  if (!split_plain_card(card, text, nullptr)) {
    fits_write_errmark();
    fits_parse_value(const_cast<char *>(card), text, nullptr, &s);
    fits_clear_errmark();
  }
  // A value with text has a type, and no message (ffdtyp).
  if (s || !text[0] || fits_get_keytype(text, &type, &s))
    return 0;
  if (type != 'C' || !text_of(text, value))
    *value = text;
  return type;
}

char kept_value(const oi2_table *t, const char *name, std::string *value) {
  const std::size_t n = std::strlen(name);
  for (std::size_t i = 0; i < oi2_table_kept_cards(t); ++i) {
    const char *card = oi2_table_kept_card(t, i);
    // "NAME    = ...": the name, blanks to column 9, the value indicator.
    if (n <= 8 && std::strncmp(card, name, n) == 0 && std::strspn(card + n, " ") >= 8 - n &&
        std::strncmp(card + 8, "= ", 2) == 0)
      return card_value(card, value);
  }
  return 0;
}

bool parse_date(const char *text, long *mjd, bool *time) {
  int y, m, d, n = 0;
  if (std::strlen(text) < 10 || std::sscanf(text, "%4d-%2d-%2d%n", &y, &m, &d, &n) != 3 ||
      n != 10 || text[4] != '-' || text[7] != '-')
    return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap))
    return false;
  *time = text[10] != '\0';
  if (*time && !valid_time(text + 10))
    return false;
  // Days from the civil date (Fliegel & Van Flandern 1968), less 2400000.5.
  long a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  long jdn = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
  *mjd = jdn - 2400001;
  return true;
}

} // namespace oifits::check

using namespace oifits::check;

STATUS oi2_check_dataset(const oi2_dataset *pData, oi2_findings *pFindings,
                         STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  return run(*pData, false, pFindings, pStatus);
}

STATUS oi2_check_file(const char *filename, oi2_findings *pFindings, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  oi2_dataset d;
  std::memset(&d, 0, sizeof d);
  if (oi2_read(filename, &d, pStatus) == 0)
    check_read_dataset(d, pFindings, pStatus);
  oi2_dataset_free(&d);
  return *pStatus;
}
