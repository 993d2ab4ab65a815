// The dataset: a whole OI-FITS file in memory, its indexes and lookups,
// whole-file reading and writing, and the deep copies of table records.
#include "oifile.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics.h"
#include "layout.h"
#include "table_ops.h"

using namespace oifits;

namespace {

// Both destroy functions are null, so destroying an index frees neither its names nor the records
// it points to. A key must therefore stay in place, unchanged, for as long as the index is in use.
GHashTable *new_index() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
}

// The release function frees what a record owns and the record itself goes to free, so every
// record in a list must come from malloc or calloc. The links go last, because the loop still
// walks through them.
template <class T> void free_list(GList *list, void (*release)(T *)) {
  for (GList *link = list; link; link = link->next) {
    release(static_cast<T *>(link->data));
    std::free(link->data);
  }
  g_list_free(list);
}

} // namespace

namespace oifits {
namespace {

// A linear search in list order, so the first of several arrays with the same name wins.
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

// Indexes the names a measurement table carries; the keys point into the
// table's own fields.
void index_names(oi_fits *pOi, char *arrname, char *insname) {
  // An empty ARRNAME is skipped, while INSNAME is looked up even when empty. A name without a
  // match is stored with a null value, which the lookup cannot tell from an absent key, so a later
  // table with the same name searches and warns again.
  if (arrname[0] && !g_hash_table_lookup(pOi->arrayHash, arrname))
    g_hash_table_insert(pOi->arrayHash, arrname, find_oi_array(pOi, arrname));
  if (!g_hash_table_lookup(pOi->wavelengthHash, insname))
    g_hash_table_insert(pOi->wavelengthHash, insname,
                        find_oi_wavelength(pOi, insname));
}

} // namespace oifits

namespace {

// Chosen for the measurement tables, which refer to others by name. For the two kinds below,
// overload resolution prefers the plain functions, which do nothing: those tables are found
// through their lists when a measurement table names them.
template <class T> void index_table(oi_fits *pOi, T *table) {
  index_names(pOi, table->arrname, table->insname);
}
void index_table(oi_fits *, oi_array *) {}
void index_table(oi_fits *, oi_wavelength *) {}

// Reads every table of one kind, from the primary HDU on, into *list.
// Each fresh record is cleared, so a failed read can be released.
template <class T>
void scan(fitsfile *fptr, oi_fits *pOi, GList **list, int *count,
          STATUS (*read_next)(fitsfile *, T *, STATUS *),
          void (*release)(T *), STATUS *pStatus) {
  *count = 0;
  // Each kind is searched from the start of the file, so the tables of different kinds may come in
  // any order there.
  fits_movabs_hdu(fptr, 1, nullptr, pStatus);
  GList *tail = nullptr;
  while (*pStatus == 0) {
    T *table = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (!table)
      return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table record");
    if (read_next(fptr, table, pStatus)) {
      // The record is not in the list yet, so nothing else would free it.
      release(table);
      std::free(table);
      break;
    }
    tail = g_list_last(g_list_append(tail, table)); // O(1): appends after tail
    // Only the first table sets the head. The list must be null on entry, or the new links would
    // never be joined to it.
    if (!*list)
      *list = tail;
    ++*count;
    index_table(pOi, table);
  }
  // Running out of HDUs is the normal end of a scan, even with no table found. Another status
  // stays set, and the tables read so far remain in the list.
  if (*pStatus == END_OF_FILE)
    *pStatus = 0;
}

void read_dataset(fitsfile *fptr, oi_fits *pOi, STATUS *pStatus) {
  pOi->arrayHash = new_index();
  pOi->wavelengthHash = new_index();
  // Cleared before the first read, so that an early return leaves empty lists and scan can
  // recognise its first table.
  pOi->arrayList = pOi->wavelengthList = nullptr;
  pOi->visList = pOi->vis2List = pOi->t3List = nullptr;
  if (read_oi_target(fptr, &pOi->targets, pStatus))
    return;
  // Arrays and wavelengths are scanned before the measurement tables, because index_table resolves
  // names against these two lists as each measurement table arrives.
  scan(fptr, pOi, &pOi->arrayList, &pOi->numArray, read_next_oi_array,
       free_oi_array, pStatus);
  if (*pStatus == 0)
    scan(fptr, pOi, &pOi->wavelengthList, &pOi->numWavelength,
         read_next_oi_wavelength, free_oi_wavelength, pStatus);
  if (*pStatus == 0)
    scan(fptr, pOi, &pOi->visList, &pOi->numVis, read_next_oi_vis,
         free_oi_vis, pStatus);
  if (*pStatus == 0)
    scan(fptr, pOi, &pOi->vis2List, &pOi->numVis2, read_next_oi_vis2,
         free_oi_vis2, pStatus);
  if (*pStatus == 0)
    scan(fptr, pOi, &pOi->t3List, &pOi->numT3, read_next_oi_t3, free_oi_t3,
         pStatus);
}

template <class T>
void write_list(fitsfile *fptr, GList *list,
                STATUS (*write)(fitsfile *, T, int, STATUS *), STATUS *pStatus) {
  // Numbering restarts for each list: three tables of one kind get 1, 2 and 3, whatever the other
  // kinds hold.
  int extver = 1;
  for (GList *link = list; link; link = link->next)
    write(fptr, *static_cast<T *>(link->data), extver++, pStatus);
}

template <class T> T *duplicate(const Layout &layout, const T *pInTab) {
  return static_cast<T *>(duplicate_table(layout, pInTab, sizeof(T)));
}

// A null source gives null and is no failure. An empty block still takes one byte, so a null from
// malloc means that memory ran out. The flag is only ever cleared, so one flag can serve a series
// of calls.
void *copy_block(const void *source, std::size_t bytes, bool *ok) {
  if (!source)
    return nullptr;
  void *block = std::malloc(bytes ? bytes : 1);
  if (block)
    std::memcpy(block, source, bytes);
  else
    *ok = false;
  return block;
}

} // namespace

namespace oifits {

void *duplicate_table(const Layout &layout, const void *table,
                      std::size_t record_size) {
  void *copy = std::malloc(record_size);
  if (!copy)
    return nullptr;
  // This copies the plain fields, but the pointers still refer to the source's blocks until they
  // are replaced below.
  std::memcpy(copy, table, record_size);
  const long n = table_count(layout, table);
  bool ok = true;
  if (layout.row_size == 0) {
    // The loop goes on after a failed allocation on purpose: each column pointer must become a
    // block of the copy's own or null before release_table sees it, or the source's blocks would
    // be freed.
    for (int i = 0; i < layout.ncolumns; ++i) {
      const Column &col = layout.columns[i];
      field<void *>(copy, col.offset) =
          copy_block(field<void *>(table, col.offset),
                     n * value_size(col.datatype), &ok);
    }
  } else {
    char *rows = static_cast<char *>(
        copy_block(field<void *>(table, layout.rows_offset), n * layout.row_size, &ok));
    field<void *>(copy, layout.rows_offset) = rows;
    const int nwave = table_nwave(layout, table);
    const char *source = field<const char *>(table, layout.rows_offset);
    // Forget the source's arrays first, so that a copy abandoned part-way
    // releases cleanly.
    for_each_channel_array(layout, rows, n, [](void *&slot, long, const Column &) {
      slot = nullptr;
    });
    // Once an allocation fails, the remaining slots stay null. With 4 channels of 8-byte values,
    // each array copied here takes 32 bytes.
    for_each_channel_array(layout, rows, n, [&](void *&slot, long r, const Column &col) {
      if (ok)
        slot = copy_block(field<void *>(source + r * layout.row_size, col.offset),
                          nwave * value_size(col.datatype), &ok);
    });
  }
  if (!ok) {
    release_table(layout, copy);
    std::free(copy);
    return nullptr;
  }
  return copy;
}

} // namespace oifits

// Makes an empty dataset that owns two indexes, so it needs free_oi_fits even if no table is ever
// added.
void init_oi_fits(oi_fits *pOi) {
  pOi->numArray = pOi->numWavelength = 0;
  pOi->numVis = pOi->numVis2 = pOi->numT3 = 0;
  pOi->arrayList = pOi->wavelengthList = nullptr;
  pOi->visList = pOi->vis2List = pOi->t3List = nullptr;
  pOi->targets.ntarget = 0;
  pOi->targets.targ = nullptr;
  pOi->targets.revision = 1;
  pOi->arrayHash = new_index();
  pOi->wavelengthHash = new_index();
}

// The index and list pointers keep their old values afterwards, so the record must be set up again
// before any further use.
void free_oi_fits(oi_fits *pOi) {
  // A cleared record whose read failed before the open has no indexes.
  if (pOi->arrayHash)
    g_hash_table_destroy(pOi->arrayHash);
  if (pOi->wavelengthHash)
    g_hash_table_destroy(pOi->wavelengthHash);
  free_oi_target(&pOi->targets);
  free_list(pOi->arrayList, free_oi_array);
  free_list(pOi->wavelengthList, free_oi_wavelength);
  free_list(pOi->visList, free_oi_vis);
  free_list(pOi->vis2List, free_oi_vis2);
  free_list(pOi->t3List, free_oi_t3);
}

// The index is filled by index_names, not by adding to arrayList, so an array that no measurement
// table names is not found here. The result still belongs to the dataset.
oi_array *oi_fits_lookup_array(const oi_fits *pOi, const char *arrname) {
  return static_cast<oi_array *>(g_hash_table_lookup(pOi->arrayHash, arrname));
}

oi_wavelength *oi_fits_lookup_wavelength(const oi_fits *pOi,
                                         const char *insname) {
  return static_cast<oi_wavelength *>(
      g_hash_table_lookup(pOi->wavelengthHash, insname));
}

// Matches the station's own index value, not its position in the table; the first match wins. Null
// means that either the array or the station was not found.
element *oi_fits_lookup_element(const oi_fits *pOi, const char *arrname,
                                int staIndex) {
  oi_array *array = oi_fits_lookup_array(pOi, arrname);
  if (!array)
    return nullptr;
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

// If the open fails, the record is left untouched, so a caller that frees it after any failure
// must clear it first. If a later read fails, the tables already read stay in it for free_oi_fits
// to release.
STATUS read_oi_fits(const char *filename, oi_fits *pOi, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  fitsfile *fptr;
  if (!fits_open_file(&fptr, filename, READONLY, pStatus)) {
    read_dataset(fptr, pOi, pStatus);
    fits_close_file(fptr, pStatus); // closes whatever the status
  }
  report_failure("read_oi_fits", *pStatus);
  return *pStatus;
}

// The dataset is passed by value, but its lists and blocks are shared with the caller and are not
// freed here. CFITSIO refuses to create a file that already exists unless the name starts with an
// exclamation mark.
STATUS write_oi_fits(const char *filename, oi_fits oi, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  fitsfile *fptr;
  if (!fits_create_file(&fptr, filename, pStatus)) {
    write_oi_target(fptr, oi.targets, pStatus);
    write_list(fptr, oi.arrayList, write_oi_array, pStatus);
    write_list(fptr, oi.wavelengthList, write_oi_wavelength, pStatus);
    write_list(fptr, oi.visList, write_oi_vis, pStatus);
    write_list(fptr, oi.vis2List, write_oi_vis2, pStatus);
    write_list(fptr, oi.t3List, write_oi_t3, pStatus);
    // Closed with a status of its own: with a failure already set, CFITSIO
    // closes without completing the current table (its NAXIS2 and padding),
    // which leaves a broken file.  The first failure is the one returned.
    STATUS closing = 0;
    fits_close_file(fptr, &closing);
    if (*pStatus == 0)
      *pStatus = closing;
  }
  report_failure("write_oi_fits", *pStatus);
  return *pStatus;
}

// The copies are independent of their source and belong to the caller, who releases the contents
// with the matching free function and then frees the record, as free_list does. Null means that
// memory ran out.
oi_target *dup_oi_target(const oi_target *pInTab) {
  return duplicate(kTargetLayout, pInTab);
}
oi_array *dup_oi_array(const oi_array *pInTab) {
  return duplicate(kArrayLayout, pInTab);
}
oi_wavelength *dup_oi_wavelength(const oi_wavelength *pInTab) {
  return duplicate(kWavelengthLayout, pInTab);
}
oi_vis *dup_oi_vis(const oi_vis *pInTab) { return duplicate(kVisLayout, pInTab); }
oi_vis2 *dup_oi_vis2(const oi_vis2 *pInTab) {
  return duplicate(kVis2Layout, pInTab);
}
oi_t3 *dup_oi_t3(const oi_t3 *pInTab) { return duplicate(kT3Layout, pInTab); }
