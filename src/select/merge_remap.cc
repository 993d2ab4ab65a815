// The references of an input's data tables, OI_FLUX and OI_INSPOL remapped
// to the result's names and numbers: each value read from the input's
// copy and replaced through a lookup once, so that no value is mapped twice.
#include <cstdio>
#include <cstring>

#include "layout.h"
#include "merge.h"
#include "oi2_kept.h"

namespace oifits {

namespace {

const KeywordSpec *keyword_named(const Kind &k, const char *name) {
  for (int i = 0; i < k.nkeywords; ++i)
    if (std::strcmp(k.keywords[i].item.name, name) == 0)
      return &k.keywords[i];
  return nullptr;
}

const ColumnSpec *model_column(const Kind &k, const char *name) {
  for (int i = 0; i < k.ncolumns; ++i)
    if (std::strcmp(k.columns[i].item.name, name) == 0)
      return &k.columns[i];
  return nullptr;
}

void rename(const std::string &from, const std::map<std::string, std::string> &names,
            char *value) {
  auto found = names.find(from);
  if (found != names.end())
    std::snprintf(value, OI2_TEXT_SIZE, "%s", found->second.c_str());
}

// The text keyword `name` of t through the lookup; its old value returned.
std::string rename_key(oi2_table *t, const char *name,
                       const std::map<std::string, std::string> &names) {
  const KeywordSpec *desc = keyword_named(kind_of(t->kind), name);
  if (!desc)
    return "";
  auto &key = field<oi2_text_key>(t, desc->offset);
  const std::string old = key.present ? key.value : "";
  if (key.present)
    rename(old, names, key.value);
  return old;
}

template <class Column> Column *column(oi2_table *t, const char *name) {
  const ColumnSpec *desc = model_column(kind_of(t->kind), name);
  if (!desc)
    return nullptr;
  auto &c = field<Column>(t, desc->offset);
  return c.data ? &c : nullptr;
}

long cells(oi2_table *t, const char *name) {
  const Kind &k = kind_of(t->kind);
  const ColumnSpec *desc = model_column(k, name);
  return t->numrec * values_per_row(desc->item, t->nwave);
}

// The result's number for `value` of input i: through the lookup, or,
// for a number the input's table does not have, one the result has for
// nothing (the same for each such number of the input).
int through(Merge &m, std::size_t i, std::unordered_map<int, int> &lookup, int value,
            int &next, const std::string &what) {
  auto found = lookup.find(value);
  if (found != lookup.end())
    return found->second;
  m.decide(m.labels[i] + " " + what + " " + std::to_string(value) + ", which the input does not " +
           "define, is " + std::to_string(next));
  lookup.emplace(value, next);
  return next++;
}

void remap_targets(Merge &m, std::size_t i, oi2_table *t) {
  oi2_int_column *ids = column<oi2_int_column>(t, "TARGET_ID");
  for (long r = 0; ids && r < t->numrec; ++r)
    ids->data[r] = through(m, i, m.maps[i].target, ids->data[r], m.next_target,
                           std::string(kind_of(t->kind).extname) + " TARGET_ID");
}

void remap_stations(Merge &m, std::size_t i, oi2_table *t, const std::string &arrname) {
  oi2_int_column *stations = column<oi2_int_column>(t, "STA_INDEX");
  auto lookup = m.maps[i].station.find(arrname);
  if (!stations || lookup == m.maps[i].station.end())
    return;
  int &next = m.next_station[m.maps[i].arrname[arrname]];
  const std::string what = std::string(kind_of(t->kind).extname) + " STA_INDEX of '" + arrname + "'";
  const long n = cells(t, "STA_INDEX");
  for (long v = 0; v < n; ++v)
    stations->data[v] = through(m, i, lookup->second, stations->data[v], next, what);
}

} // namespace

void remap_references(Merge &m, std::size_t i) {
  const InputMap &map = m.maps[i];
  for (std::size_t n = 0; n < m.work[i].ntables; ++n) {
    oi2_table *t = m.work[i].tables[n];
    if (!t || t->kind < OI2_VIS)
      continue;
    remap_targets(m, i, t);
    const std::string arrname = rename_key(t, "ARRNAME", map.arrname);
    remap_stations(m, i, t, arrname);
    rename_key(t, "INSNAME", map.insname);
    rename_key(t, "CORRNAME", map.corrname);
    if (oi2_text_column *insnames = column<oi2_text_column>(t, "INSNAME"))
      for (long r = 0; r < t->numrec; ++r)
        rename(insnames->data[r], map.insname, insnames->data[r]);
  }
}

} // namespace oifits
