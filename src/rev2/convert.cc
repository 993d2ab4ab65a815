// Conversions in memory between the revision-1 records and the revision-2
// model, and between revisions inside the model, driven by the layouts:
// each item of a kind knows its place in both models and its revisions.
#include "oifits2_convert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

// CFITSIO's value parsing (ffc2s); the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "diagnostics.h"
#include "layout.h"
#include "oi2_kept.h"
#include "oifile_kinds.h"
#include "table_ops.h"

using namespace oifits;

namespace {

constexpr unsigned bit(int revision) { return 1u << revision; }

// Every oi2_*_column has this shape; only the type of its values differs.
struct AnyColumn {
  int present;
  oi2_text unit;
  void *data;
};
static_assert(sizeof(AnyColumn) == sizeof(oi2_text_column) &&
                  offsetof(AnyColumn, data) == offsetof(oi2_double_column, data),
              "columns share one shape");


// The revision-1 layout of a kind, or null for the kinds revision 1 lacks.
const Layout *v1_layout(oi2_kind kind) {
  const V1Kind *v1 = v1_kind(kind);
  return v1 ? v1->layout : nullptr;
}

// --- Lines -------------------------------------------------------------

void add_line(oi2_notes *lines, STATUS *pStatus, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void add_line(oi2_notes *lines, STATUS *pStatus, const char *format, ...) {
  if (!lines || *pStatus)
    return;
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) {
    ++lines->dropped;
    return;
  }
  oi2_notes_add(lines, text);
  std::free(text);
}

// How a line names a table: by the HDU it was read from, else by its place.
std::string label(const oi2_table *t, std::size_t index) {
  if (t->kind == OI2_PRIMARY)
    return "primary header";
  return std::string(oi2_extname(t->kind)) +
         (t->hdu > 0 ? " (HDU " + std::to_string(t->hdu) + ")"
                     : " (table " + std::to_string(index + 1) + ")");
}

// --- Revision 1 to 2 ----------------------------------------------------

// Values a row of a revision-1 column holds.
long v1_values(const Column &c, int nwave) {
  return c.place == Place::Column ? 1 : cell_values(c, nwave);
}

// The first value of row r of a revision-1 column, or null for a row of
// per-channel values that has no array.
char *v1_cell(const Layout &L, const Column &c, const void *rec, long r) {
  if (c.place == Place::Column) {
    char *block = field<char *>(rec, c.offset);
    return block ? block + r * value_size(c.datatype) : nullptr;
  }
  char *row = field<char *>(rec, L.rows_offset) + r * L.row_size;
  return c.place == Place::PerChannel ? field<char *>(row, c.offset) : row + c.offset;
}

void copy_text(char *dst, const char *src, std::size_t width) {
  std::size_t n = strnlen(src, width - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

oi2_table *table_from_v1(oi2_kind kind, const void *rec, STATUS *pStatus) {
  const Layout &L = *v1_layout(kind);
  const Kind &K = kind_of(kind);
  long n = table_count(L, rec);
  int nwave = table_nwave(L, rec);
  oi2_table *t = oi2_table_new(kind, 1, n, nwave, pStatus);
  if (!t)
    return nullptr;
  t->revision = field<int>(rec, L.revision_offset);
  t->has_revn = 1;
  for (int i = 0; i < K.nkeywords; ++i) {
    const KeywordSpec &s = K.keywords[i];
    if (!(s.item.revisions & bit(1)))
      continue;
    if (s.item.type == OI2_STRING) {
      auto &key = field<oi2_text_key>(t, s.offset);
      copy_text(key.value, &field<char>(rec, s.v1.offset), FLEN_VALUE);
      key.present = s.v1.role != KeyRole::Optional || key.value[0] != '\0';
    } else {
      auto &key = field<oi2_real_key>(t, s.offset);
      key.value = field<double>(rec, s.v1.offset);
      key.present = 1;
    }
  }
  for (int i = 0; i < K.ncolumns; ++i) {
    const ColumnSpec &s = K.columns[i];
    if (!(s.item.revisions & bit(1)))
      continue;
    auto &col = field<AnyColumn>(t, s.offset);
    const long per = v1_values(s.v1, nwave);
    const std::size_t bytes = item_size(s.item.type);
    for (long r = 0; r < n; ++r) {
      const char *src = v1_cell(L, s.v1, rec, r);
      char *dst = static_cast<char *>(col.data) + r * per * bytes;
      if (s.v1.place == Place::Text)
        copy_text(dst, src, s.v1.width);
      else if (src && per > 0)
        std::memcpy(dst, src, per * bytes);
    }
  }
  return t;
}

STATUS add_v1(oi2_dataset *pData, oi2_kind kind, const void *rec, STATUS *pStatus) {
  oi2_table *t = table_from_v1(kind, rec, pStatus);
  return t ? oi2_dataset_add(pData, t, pStatus) : *pStatus;
}

void add_v1_list(oi2_dataset *pData, const V1Kind &kind, GList *list, STATUS *pStatus) {
  for (GList *link = list; link && *pStatus == 0; link = link->next)
    add_v1(pData, kind.kind, link->data, pStatus);
}

// --- Revision 2 to 1 ----------------------------------------------------

// A revision-1 record of table t's size with every array allocated.
bool allocate_v1(const Layout &L, void *rec, long n, int nwave) {
  bool ok = true;
  auto block = [&](long count, std::size_t size) {
    void *b = std::calloc(std::max(count, 1L), size);
    ok = ok && b;
    return b;
  };
  set_table_count(L, rec, n);
  if (L.channel_column >= 0)
    field<int>(rec, L.nwave_offset) = nwave;
  if (L.row_size == 0) {
    for (int i = 0; i < L.ncolumns; ++i)
      field<void *>(rec, L.columns[i].offset) =
          block(n, value_size(L.columns[i].datatype));
    return ok;
  }
  field<void *>(rec, L.rows_offset) = block(n, L.row_size);
  if (ok)
    for_each_channel_array(L, field<char *>(rec, L.rows_offset), n,
                           [&](void *&slot, long, const Column &c) {
                             slot = block(nwave, value_size(c.datatype));
                           });
  return ok;
}

// Counts I-format values beyond 16 bits, which a revision-1 file cannot hold.
long outside_16_bits(const oi2_item &item, const AnyColumn &col, long values) {
  if (item.type != OI2_INT || parse_tform(item.tform).letter != 'I')
    return 0;
  const int32_t *v = static_cast<const int32_t *>(col.data);
  return std::count_if(v, v + values,
                       [](int32_t x) { return x < INT16_MIN || x > INT16_MAX; });
}

void keywords_to_v1(const Kind &K, const oi2_table *t, void *rec, const std::string &name,
                    oi2_notes *lines, STATUS *pStatus) {
  for (int i = 0; i < K.nkeywords; ++i) {
    const KeywordSpec &s = K.keywords[i];
    const bool present = field<oi2_text_key>(t, s.offset).present;
    if (!(s.item.revisions & bit(1))) {
      if (present)
        add_line(lines, pStatus, "%s: keyword %s not carried", name.c_str(), s.item.name);
      continue;
    }
    if (!present && (s.item.required & bit(1)))
      add_line(lines, pStatus, "%s: no %s, left empty", name.c_str(), s.item.name);
    if (!present)
      continue;
    if (s.item.type == OI2_STRING)
      copy_text(&field<char>(rec, s.v1.offset), field<oi2_text_key>(t, s.offset).value,
                FLEN_VALUE);
    else
      field<double>(rec, s.v1.offset) = field<oi2_real_key>(t, s.offset).value;
  }
}

void columns_to_v1(const Layout &L, const Kind &K, const oi2_table *t, void *rec,
                   const std::string &name, oi2_notes *lines, STATUS *pStatus) {
  const long n = t->numrec;
  for (int i = 0; i < K.ncolumns; ++i) {
    const ColumnSpec &s = K.columns[i];
    const auto &col = field<AnyColumn>(t, s.offset);
    if (!(s.item.revisions & bit(1))) {
      if (col.present)
        add_line(lines, pStatus, "%s: column %s not carried", name.c_str(), s.item.name);
      continue;
    }
    if (!col.present || !col.data) {
      add_line(lines, pStatus, "%s: no %s, left zero", name.c_str(), s.item.name);
      continue;
    }
    const long per = v1_values(s.v1, t->nwave);
    const std::size_t bytes = item_size(s.item.type);
    long cut = 0;
    for (long r = 0; r < n; ++r) {
      const char *src = static_cast<const char *>(col.data) + r * per * bytes;
      char *dst = v1_cell(L, s.v1, rec, r);
      if (s.v1.place == Place::Text) {
        cut += std::strlen(src) >= s.v1.width;
        copy_text(dst, src, s.v1.width);
      } else if (per > 0) {
        std::memcpy(dst, src, per * bytes);
      }
    }
    if (cut)
      add_line(lines, pStatus, "%s: %ld %s values cut to %zu characters", name.c_str(),
               cut, s.item.name, s.v1.width - 1);
    if (long big = outside_16_bits(s.item, col, n * per))
      add_line(lines, pStatus, "%s: %ld %s values outside the 16 bits of format I",
               name.c_str(), big, s.item.name);
  }
}

void kept_to_lines(const oi2_table *t, const std::string &name, oi2_notes *lines,
                   STATUS *pStatus) {
  if (std::size_t cards = oi2_table_kept_cards(t))
    add_line(lines, pStatus, "%s: %zu kept header cards not carried", name.c_str(), cards);
  for (std::size_t i = 0; i < oi2_table_kept_columns(t); ++i)
    add_line(lines, pStatus, "%s: kept column %s not carried", name.c_str(),
             oi2_table_kept_column(t, i));
}

// Fills the revision-1 record rec (all zero) from table t.
void fill_record(const oi2_table *t, void *rec, const std::string &name, oi2_notes *lines,
                 STATUS *pStatus) {
  const Layout &L = *v1_layout(t->kind);
  const Kind &K = kind_of(t->kind);
  if (!L.count_is_long && t->numrec > INT_MAX)
    return fail(pStatus, NUM_OVERFLOW, "too many rows for a revision-1 table record");
  if (!allocate_v1(L, rec, t->numrec, t->nwave))
    return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a revision-1 table");
  field<int>(rec, L.revision_offset) = t->revision;
  keywords_to_v1(K, t, rec, name, lines, pStatus);
  columns_to_v1(L, K, t, rec, name, lines, pStatus);
  kept_to_lines(t, name, lines, pStatus);
}

// Converts one table of the six kinds; the record joins the dataset before
// it is filled, so that free_oi_fits releases it whatever happens.
void table_to_v1(const oi2_table *t, const std::string &name, oi_fits *pOi,
                 bool *have_target, oi2_notes *lines, STATUS *pStatus) {
  if (t->kind == OI2_TARGET) {
    if (*have_target)
      return add_line(lines, pStatus, "%s: a second OI_TARGET table, not carried",
                      name.c_str());
    *have_target = true;
    std::memset(&pOi->targets, 0, sizeof pOi->targets);
    return fill_record(t, &pOi->targets, name, lines, pStatus);
  }
  const V1Kind &kind = *v1_kind(t->kind);
  void *rec = std::calloc(1, kind.record_size);
  if (!rec)
    return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table record");
  pOi->*kind.list = g_list_append(pOi->*kind.list, rec);
  ++(pOi->*kind.count);
  fill_record(t, rec, name, lines, pStatus);
}

// What revision 1 has no place for besides the tables: the primary header
// and the extensions kept whole.
void file_items_to_lines(const oi2_dataset *pData, oi2_notes *lines, STATUS *pStatus) {
  const oi2_table *primary = &pData->primary.head;
  const Kind &P = kind_of(OI2_PRIMARY);
  for (int i = 0; i < P.nkeywords; ++i)
    if (field<oi2_text_key>(primary, P.keywords[i].offset).present)
      add_line(lines, pStatus, "primary header: keyword %s not carried",
               P.keywords[i].item.name);
  kept_to_lines(primary, "primary header", lines, pStatus);
  for (std::size_t i = 0; i < pData->nothers; ++i) {
    const char *extname = oi2_other_extname(pData->others[i]);
    add_line(lines, pStatus, "HDU %d%s%s%s: extension not carried",
             oi2_other_hdu(pData->others[i]), *extname ? " (" : "", extname,
             *extname ? ")" : "");
  }
}

void index_lists(oi_fits *pOi) {
  for (const V1Kind &kind : kListedKinds)
    for (GList *link = pOi->*kind.list; link; link = link->next)
      index_table(pOi, kind, link->data);
}

// --- Revisions inside the model ------------------------------------------

void upgrade_primary(oi2_primary *p, oi2_notes *lines, STATUS *pStatus) {
  if (p->content.present && std::strcmp(p->content.value, "OIFITS2") != 0)
    add_line(lines, pStatus, "primary header: CONTENT '%s' replaced by 'OIFITS2'",
             p->content.value);
  p->content.present = 1;
  std::strcpy(p->content.value, "OIFITS2");
}

// --- What the data determine of revision 2's mandatory keywords -----------

bool has_value(const oi2_text_key &key) { return key.present && key.value[0] != '\0'; }

// The text keyword of table t named `name`, or null for a kind without it.
oi2_text_key *text_key(oi2_table *t, const char *name) {
  const Kind &K = kind_of(t->kind);
  for (int i = 0; i < K.nkeywords; ++i)
    if (K.keywords[i].item.type == OI2_STRING && std::strcmp(K.keywords[i].item.name, name) == 0)
      return &field<oi2_text_key>(t, K.keywords[i].offset);
  return nullptr;
}

// The earliest finite value of table t's double column `name` (MJD,
// MJD_OBS), or NaN when it has none.
double first_value(const oi2_table *t, const char *name) {
  const Kind &K = kind_of(t->kind);
  double first = NAN;
  for (int i = 0; i < K.ncolumns; ++i) {
    const auto &col = field<AnyColumn>(t, K.columns[i].offset);
    if (std::strcmp(K.columns[i].item.name, name) != 0 || !col.present || !col.data)
      continue;
    const double *v = static_cast<const double *>(col.data);
    for (long r = 0; r < t->numrec; ++r)
      if (std::isfinite(v[r]) && (std::isnan(first) || v[r] < first))
        first = v[r];
  }
  return first;
}

// 'YYYY-MM-DD', with 'Thh:mm:ss' when asked, of a UTC time; "" outside the
// years 1 to 9999.
std::string utc_text(std::time_t t, bool with_time) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm) || tm.tm_year < 1 - 1900 || tm.tm_year > 9999 - 1900)
    return "";
  char text[32];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday);
  if (with_time)
    std::snprintf(text + n, sizeof text - n, "T%02d:%02d:%02d", tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
  return text;
}

// The same for an MJD, to the second below it once rounded to the
// millisecond (a double MJD of today holds about a microsecond, so that
// 01:00:00 may come as 00:59:59.9999997); "" for NaN.
std::string mjd_text(double mjd, bool with_time) {
  constexpr double kUnixEpoch = 40587, kYear1 = -678575, kYear10000 = 2973484;
  if (!(mjd >= kYear1 && mjd < kYear10000))
    return "";
  const double ms = std::round((mjd - kUnixEpoch) * 86400e3);
  return utc_text(static_cast<std::time_t>(std::floor(ms / 1e3)), with_time);
}

// The object of the file: the one name its targets have, 'MULTI' for
// several, "" for none.
std::string object_of(const oi2_dataset *pData) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < oi2_count(pData, OI2_TARGET); ++i) {
    const auto *t = reinterpret_cast<const oi2_target *>(oi2_nth(pData, OI2_TARGET, i));
    for (long r = 0; t->target.present && r < t->head.numrec; ++r)
      if (t->target.data[r][0] != '\0')
        names.insert(t->target.data[r]);
  }
  return names.empty() ? "" : names.size() == 1 ? *names.begin() : "MULTI";
}

// The text value of the kept card named `name` as CFITSIO names it ("ESO
// INS MODE" for a HIERARCH card), "" when there is none.
std::string kept_text(const oi2_table *t, const char *name) {
  for (std::size_t i = 0; i < oi2_table_kept_cards(t); ++i) {
    char card[FLEN_CARD], key[FLEN_KEYWORD], value[FLEN_VALUE], text[FLEN_VALUE];
    copy_text(card, oi2_table_kept_card(t, i), sizeof card);
    int length = 0;
    STATUS s = 0;
    if (fits_get_keyname(card, key, &length, &s) || std::strcmp(key, name) != 0)
      continue;
    if (ffpsvc(card, value, nullptr, &s) || value[0] != '\'' || ffc2s(value, text, &s))
      return "";
    std::string out = text;
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
  }
  return "";
}

// Gives `key` (that has no value) the value the data determine, with a line.
void fill(oi2_text_key &key, const std::string &value, const std::string &name,
          const char *keyword, const char *source, oi2_notes *lines, STATUS *pStatus) {
  if (value.empty())
    return;
  copy_text(key.value, value.c_str(), sizeof key.value);
  key.present = 1;
  add_line(lines, pStatus, "%s: keyword %s set to '%s' (%s)", name.c_str(), keyword,
           key.value, source);
}

// Primary keywords that a card of the primary header gives: the
// hierarchical cards ESO's data dictionary defines as the same thing.
struct CardSource {
  const char *keyword, *card;
};
constexpr CardSource kPrimaryFromCards[] = {
    {"INSMODE", "ESO INS MODE"},
    {"OBSERVER", "ESO OBS OBSERVER"},
};

// Fills the mandatory keywords that have no value and that the data, the
// clock or another card determine; the others are listed by list_missing.
void fill_from_data(oi2_dataset *pData, oi2_notes *lines, STATUS *pStatus) {
  double first_mjd = NAN;
  for (std::size_t i = 0; i < pData->ntables; ++i) {
    oi2_table *t = pData->tables[i];
    const double mjd = first_value(t, "MJD");
    if (std::isfinite(mjd) && (std::isnan(first_mjd) || mjd < first_mjd))
      first_mjd = mjd;
    oi2_text_key *date = text_key(t, "DATE-OBS");
    if (date && !has_value(*date))
      fill(*date, mjd_text(t->kind == OI2_INSPOL ? first_value(t, "MJD_OBS") : mjd, false),
           label(t, i), "DATE-OBS", "the day of the first MJD", lines, pStatus);
  }
  oi2_table *primary = &pData->primary.head;
  auto fill_primary = [&](const char *keyword, const std::string &value, const char *source) {
    oi2_text_key *key = text_key(primary, keyword);
    if (!has_value(*key))
      fill(*key, value, "primary header", keyword, source, lines, pStatus);
  };
  fill_primary("DATE", utc_text(std::time(nullptr), true), "the current time, UTC");
  fill_primary("DATE-OBS", mjd_text(first_mjd, true), "the first MJD");
  fill_primary("OBJECT", object_of(pData), "the targets of OI_TARGET");
  for (const CardSource &c : kPrimaryFromCards) {
    const std::string source = std::string("card ") + c.card;
    fill_primary(c.keyword, kept_text(primary, c.card), source.c_str());
  }
}

// Lists each item that `revision` requires of table t and t lacks.
void list_missing(const oi2_table *t, const std::string &name, int revision,
                  oi2_notes *lines, STATUS *pStatus) {
  const Kind &K = kind_of(t->kind);
  for (int i = 0; i < K.nkeywords; ++i)
    if ((K.keywords[i].item.required & bit(revision)) &&
        !field<oi2_text_key>(t, K.keywords[i].offset).present)
      add_line(lines, pStatus, "%s: no keyword %s, which revision %d requires",
               name.c_str(), K.keywords[i].item.name, revision);
  for (int i = 0; i < K.ncolumns; ++i)
    if ((K.columns[i].item.required & bit(revision)) &&
        !field<AnyColumn>(t, K.columns[i].offset).present)
      add_line(lines, pStatus, "%s: no column %s, which revision %d requires",
               name.c_str(), K.columns[i].item.name, revision);
}

void upgrade(oi2_dataset *pData, oi2_notes *lines, STATUS *pStatus) {
  upgrade_primary(&pData->primary, lines, pStatus);
  fill_from_data(pData, lines, pStatus);
  list_missing(&pData->primary.head, "primary header", 2, lines, pStatus);
  if (oi2_count(pData, OI2_ARRAY) == 0)
    add_line(lines, pStatus, "no OI_ARRAY table, which revision 2 requires");
  for (std::size_t i = 0; i < pData->ntables; ++i) {
    oi2_table *t = pData->tables[i];
    t->revision = std::min(2, kind_of(t->kind).latest);
    t->has_revn = 1;
    list_missing(t, label(t, i), t->revision, lines, pStatus);
  }
}

// Removes from table t the items revision 1 does not define.
void remove_revision2_items(oi2_table *t, const std::string &name, oi2_notes *lines,
                            STATUS *pStatus) {
  const Kind &K = kind_of(t->kind);
  for (int i = 0; i < K.nkeywords; ++i) {
    const KeywordSpec &s = K.keywords[i];
    auto &present = field<oi2_text_key>(t, s.offset).present;
    if (present && !(s.item.revisions & bit(1))) {
      add_line(lines, pStatus, "%s: keyword %s removed", name.c_str(), s.item.name);
      present = 0;
    }
  }
  for (int i = 0; i < K.ncolumns; ++i) {
    const ColumnSpec &s = K.columns[i];
    auto &col = field<AnyColumn>(t, s.offset);
    if (col.present && !(s.item.revisions & bit(1))) {
      add_line(lines, pStatus, "%s: column %s removed", name.c_str(), s.item.name);
      std::free(col.data);
      col.data = nullptr;
      col.present = 0;
    }
  }
}

void downgrade(oi2_dataset *pData, oi2_notes *lines, STATUS *pStatus) {
  oi2_text_key &content = pData->primary.content;
  if (content.present) {
    add_line(lines, pStatus, "primary header: keyword CONTENT '%s' removed", content.value);
    content.present = 0;
  }
  for (std::size_t i = 0; i < pData->ntables; ++i) {
    oi2_table *t = pData->tables[i];
    const std::string name = label(t, i);
    if (!v1_layout(t->kind)) { // at its own revision 1 already
      add_line(lines, pStatus, "%s: not a table of revision 1, kept as an extension",
               name.c_str());
      continue;
    }
    t->revision = 1;
    t->has_revn = 1;
    remove_revision2_items(t, name, lines, pStatus);
  }
}

} // namespace

STATUS oi2_from_oi_fits(const oi_fits *pOi, oi2_dataset *pData, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (pOi->targets.ntarget > 0 || pOi->targets.targ)
    add_v1(pData, OI2_TARGET, &pOi->targets, pStatus);
  for (const V1Kind &kind : kListedKinds)
    add_v1_list(pData, kind, pOi->*kind.list, pStatus);
  return *pStatus;
}

STATUS oi2_to_oi_fits(const oi2_dataset *pData, oi_fits *pOi, oi2_notes *lines,
                      STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  init_oi_fits(pOi);
  bool have_target = false;
  for (std::size_t i = 0; i < pData->ntables && *pStatus == 0; ++i) {
    const oi2_table *t = pData->tables[i];
    const std::string name = label(t, i);
    if (v1_layout(t->kind))
      table_to_v1(t, name, pOi, &have_target, lines, pStatus);
    else
      add_line(lines, pStatus, "%s: table not carried", name.c_str());
  }
  file_items_to_lines(pData, lines, pStatus);
  if (!have_target)
    add_line(lines, pStatus, "no OI_TARGET table, which revision 1 requires");
  if (*pStatus == 0)
    index_lists(pOi);
  return *pStatus;
}

STATUS oi2_set_revision(oi2_dataset *pData, int revision, oi2_notes *lines,
                        STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (revision == 2)
    upgrade(pData, lines, pStatus);
  else if (revision == 1)
    downgrade(pData, lines, pStatus);
  else
    fail(pStatus, BAD_OPTION, "the revision must be 1 or 2");
  if (*pStatus == 0)
    forget_stored_names(pData);
  return *pStatus;
}
