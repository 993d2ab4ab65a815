// The dataset: a whole OI-FITS file in memory, its indexes and lookups.
// The whole-file read, the whole-file write and the copies are in
// oifile_read.cc, oifile_write.cc and oifile_copy.cc.
#include "oifile.h"

#include <cstdlib>
#include <cstring>

#include "layout.h"
#include "oifile_kinds.h"

using namespace oifits;

namespace {

// Keys are compared by their text but stored as bare pointers, with no destroy functions, so each
// name must stay in place and unchanged for as long as the index is used.
GHashTable *new_index() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
}

// The kind's release frees only the arrays inside a record, so the record is freed separately;
// g_list_free then drops the links alone.
void free_list(GList *list, const V1Kind &kind) {
  for (GList *link = list; link; link = link->next) {
    kind.release(link->data);
    std::free(link->data);
  }
  g_list_free(list);
}

// Scans in list order, so when two arrays share an ARRNAME the first one wins.
oi_array *find_oi_array(const oi_fits *pOi, const char *arrname) {
  for (GList *link = pOi->arrayList; link; link = link->next) {
    auto *array = static_cast<oi_array *>(link->data);
    if (std::strcmp(array->arrname, arrname) == 0)
      return array;
  }
  g_log(nullptr, G_LOG_LEVEL_WARNING, "Missing OI_ARRAY with ARRNAME=%s", arrname);
  return nullptr;
}

oi_wavelength *find_oi_wavelength(const oi_fits *pOi, const char *insname) {
  for (GList *link = pOi->wavelengthList; link; link = link->next) {
    auto *wave = static_cast<oi_wavelength *>(link->data);
    if (std::strcmp(wave->insname, insname) == 0)
      return wave;
  }
  g_log(nullptr, G_LOG_LEVEL_WARNING, "Missing OI_WAVELENGTH with INSNAME=%s",
        insname);
  return nullptr;
}

} // namespace

namespace oifits {

// The name searches go through the dataset's lists, so the array and wavelength tables must
// already be there. The order of kListedKinds ensures this during a read.
void index_table(oi_fits *pOi, const V1Kind &kind, void *table) {
  if (!kind.indexed())
    return;
  char *arrname = &field<char>(table, kind.arrname_offset);
  char *insname = &field<char>(table, kind.insname_offset);
  // An empty ARRNAME is not indexed. A name with no matching array is stored with a null value,
  // which looks the same as an absent key here, so the next table using that name searches and
  // warns again.
  if (arrname[0] && !g_hash_table_lookup(pOi->arrayHash, arrname))
    g_hash_table_insert(pOi->arrayHash, arrname, find_oi_array(pOi, arrname));
  if (!g_hash_table_lookup(pOi->wavelengthHash, insname))
    g_hash_table_insert(pOi->wavelengthHash, insname,
                        find_oi_wavelength(pOi, insname));
}

void start_dataset(oi_fits *pOi) {
  pOi->arrayHash = new_index();
  pOi->wavelengthHash = new_index();
  for (const V1Kind &kind : kListedKinds)
    pOi->*kind.list = nullptr;
}

} // namespace oifits

void init_oi_fits(oi_fits *pOi) {
  for (const V1Kind &kind : kListedKinds)
    pOi->*kind.count = 0;
  pOi->targets.ntarget = 0;
  pOi->targets.targ = nullptr;
  pOi->targets.revision = 1;
  start_dataset(pOi);
}

// The record's pointers are left as they were, so it must not be released twice or used again
// before it is set up anew.
void free_oi_fits(oi_fits *pOi) {
  // A cleared record whose read failed before the open has no indexes.
  if (pOi->arrayHash)
    g_hash_table_destroy(pOi->arrayHash);
  if (pOi->wavelengthHash)
    g_hash_table_destroy(pOi->wavelengthHash);
  // The target record is embedded in the dataset, so only its arrays are freed.
  kTargetKind.release(&pOi->targets);
  for (const V1Kind &kind : kListedKinds)
    free_list(pOi->*kind.list, kind);
}

// Finds only names that an indexed measurement table refers to: an array in arrayList that none of
// them names gives null.
oi_array *oi_fits_lookup_array(const oi_fits *pOi, const char *arrname) {
  return static_cast<oi_array *>(g_hash_table_lookup(pOi->arrayHash, arrname));
}

oi_wavelength *oi_fits_lookup_wavelength(const oi_fits *pOi,
                                         const char *insname) {
  return static_cast<oi_wavelength *>(
      g_hash_table_lookup(pOi->wavelengthHash, insname));
}

element *oi_fits_lookup_element(const oi_fits *pOi, const char *arrname,
                                int staIndex) {
  oi_array *array = oi_fits_lookup_array(pOi, arrname);
  if (!array)
    return nullptr;
  // Matches the station's own number, not its position: with sta_index values 3, 1, 2, asking for
  // 1 returns elem[1].
  for (int i = 0; i < array->nelement; ++i)
    if (array->elem[i].sta_index == staIndex)
      return &array->elem[i];
  return nullptr;
}

target *oi_fits_lookup_target(const oi_fits *pOi, int targetId) {
  for (int i = 0; i < pOi->targets.ntarget; ++i)
    if (pOi->targets.targ[i].target_id == targetId)
      return &pOi->targets.targ[i];
  return nullptr;
}
