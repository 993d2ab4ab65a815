// The dataset: a whole OI-FITS file in memory, its indexes and lookups,
// whole-file reading and writing, and the deep copies of table records.
#include "oifile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "file_bytes.h"
#include "header_guard.h"
#include "layout.h"
#include "staged_file.h"
#include "table_ops.h"

using namespace oifits;

namespace {

GHashTable *new_index() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
}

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
  if (arrname[0] && !g_hash_table_lookup(pOi->arrayHash, arrname))
    g_hash_table_insert(pOi->arrayHash, arrname, find_oi_array(pOi, arrname));
  if (!g_hash_table_lookup(pOi->wavelengthHash, insname))
    g_hash_table_insert(pOi->wavelengthHash, insname,
                        find_oi_wavelength(pOi, insname));
}

} // namespace oifits

namespace {

template <class T> void index_table(oi_fits *pOi, T *table) {
  index_names(pOi, table->arrname, table->insname);
}
void index_table(oi_fits *, oi_array *) {}
void index_table(oi_fits *, oi_wavelength *) {}

// Appends a freshly read table to *list (after *tail, in O(1)), counts and
// indexes it.
template <class T>
void keep(oi_fits *pOi, GList **list, GList **tail, int *count, T *table) {
  *tail = g_list_last(g_list_append(*tail, table));
  if (!*list)
    *list = *tail;
  ++*count;
  index_table(pOi, table);
}

// Reads every table of one kind, from the primary HDU on, into *list.
// Each fresh record is cleared, so a failed read can be released.
template <class T>
void scan(fitsfile *fptr, oi_fits *pOi, GList **list, int *count,
          STATUS (*read_next)(fitsfile *, T *, STATUS *),
          void (*release)(T *), STATUS *pStatus) {
  *count = 0;
  fits_movabs_hdu(fptr, 1, nullptr, pStatus);
  GList *tail = nullptr;
  while (*pStatus == 0) {
    T *table = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (!table)
      return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table record");
    if (read_next(fptr, table, pStatus)) {
      release(table);
      std::free(table);
      break;
    }
    keep(pOi, list, &tail, count, table);
  }
  if (*pStatus == END_OF_FILE)
    *pStatus = 0;
}

// The target table, then each kind of table in a scan of its own, in the
// order the dataset keeps them: a failure leaves every kind before it read.
void read_by_scans(fitsfile *fptr, oi_fits *pOi, STATUS *pStatus) {
  if (read_oi_target(fptr, &pOi->targets, pStatus))
    return;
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

// A binary table of the file: its HDU number, its layout (the target
// table's, one of the five kinds', or null for a table the read passes
// over) and, when the listing pass read it ahead of its turn, its record.
struct Extension {
  int hdu;
  const Layout *layout;
  void *record;
};

std::size_t record_size(const Layout &layout) {
  static const struct {
    const Layout *layout;
    std::size_t size;
  } sizes[] = {{&kTargetLayout, sizeof(oi_target)},
               {&kArrayLayout, sizeof(oi_array)},
               {&kWavelengthLayout, sizeof(oi_wavelength)},
               {&kVisLayout, sizeof(oi_vis)},
               {&kVis2Layout, sizeof(oi_vis2)},
               {&kT3Layout, sizeof(oi_t3)}};
  for (const auto &kind : sizes)
    if (kind.layout == &layout)
      return kind.size;
  return 0;
}

// The listed tables; owns the records read ahead that no turn has taken.
class Listing {
public:
  Listing() = default;
  Listing(const Listing &) = delete;
  Listing &operator=(const Listing &) = delete;
  ~Listing() { release(); }

  // Whether every table the read takes was read ahead.
  bool all_read_ahead() const {
    for (const Extension &ext : tables)
      if (ext.layout && !ext.record)
        return false;
    return true;
  }

  void release() {
    for (Extension &ext : tables)
      if (ext.record) {
        release_table(*ext.layout, ext.record);
        std::free(std::exchange(ext.record, nullptr));
      }
  }

  std::vector<Extension> tables;
};

// Reads the table at the current HDU into a fresh record, quietly, or
// gives null: a table whose read fails is read again at its turn, which
// fails as the scans would.
void *read_ahead(fitsfile *fptr, const Layout &layout) {
  void *record = std::calloc(1, record_size(layout));
  STATUS status = 0;
  if (record && read_table_ahead(fptr, layout, record, &status)) {
    release_table(layout, record);
    std::free(record);
    return nullptr;
  }
  return record;
}

// Whether every byte a read of the current HDU takes lies within the
// `size` bytes of the file: its data ends there and no column points into
// its heap.  (CFITSIO's memory driver, unlike its disk one, reads past the
// end unchecked, and takes a longer file size from the header.)
bool within_file(const fitsfile *fptr, LONGLONG size) {
  const FITSfile *file = fptr->Fptr;
  for (int c = 0; c < file->tfield; ++c)
    if (file->tableptr[c].tdatatype < 0)
      return false;
  return file->headstart[file->curhdu + 1] <= size;
}

// The extensions of a file, learnt in one pass, when the scans' reads can
// be replayed from them alone: every extension is a binary table with an
// EXTNAME (or an image, which the scans pass over), and the target table
// is the one fits_movnam_hdu finds for OI_TARGET, the first whose EXTNAME
// is that name in any case, with no HDUNAME before it.  False otherwise,
// and then the scans themselves meet whatever stops them (a header CFITSIO
// cannot parse safely among them).  Each table the read takes is read
// ahead as the pass meets it, so that its header is parsed once, until a
// read fails.  The pass leaves no message behind.  A file of `in_memory`
// bytes in memory is listed only while its HDUs lie within them.
bool list_extensions(fitsfile *fptr, Listing &listing, LONGLONG in_memory = 0) {
  static const Layout *const kinds[] = {&kArrayLayout, &kWavelengthLayout, &kVisLayout,
                                        &kVis2Layout, &kT3Layout};
  fits_write_errmark();
  STATUS status = 0;
  bool target = false, plain = true, ahead = true;
  for (int hdu = 2; plain; ++hdu) {
    int type, compressed = 0;
    char extname[FLEN_VALUE], hduname[FLEN_VALUE];
    if (move_to_next_hdu(fptr, &type, &status))
      break;
    if (in_memory && !within_file(fptr, in_memory)) {
      plain = false;
      break;
    }
    if (type == IMAGE_HDU && !(compressed = fits_is_compressed_image(fptr, &status)))
      continue;
    const Layout *layout = nullptr;
    if (compressed || type != BINARY_TBL ||
        fits_read_key(fptr, TSTRING, "EXTNAME", extname, nullptr, &status)) {
      plain = false;
    } else if (!target && strcasecmp(extname, kTargetLayout.extname) == 0) {
      target = true;
      layout = &kTargetLayout;
    } else if (!target &&
               fits_read_key(fptr, TSTRING, "HDUNAME", hduname, nullptr, &status) !=
                   KEY_NO_EXIST) {
      plain = false;
    }
    status = status == KEY_NO_EXIST ? 0 : status;
    if (!plain)
      break;
    for (const Layout *kind : kinds)
      if (std::strcmp(extname, kind->extname) == 0)
        layout = kind;
    void *record = ahead && layout ? read_ahead(fptr, *layout) : nullptr;
    ahead = ahead && (record || !layout);
    listing.tables.push_back({hdu, layout, record});
  }
  fits_clear_errmark();
  return plain && status == END_OF_FILE && target;
}

// Moves to a listed table and past its EXTNAME card, where the scans'
// searches leave the header for the table's keyword reads (which find the
// first of repeated keywords from there on).
void move_to_table(fitsfile *fptr, const Extension &ext, STATUS *pStatus) {
  char extname[FLEN_VALUE];
  fits_movabs_hdu(fptr, ext.hdu, nullptr, pStatus);
  fits_read_key(fptr, TSTRING, "EXTNAME", extname, nullptr, pStatus);
}

// The record of a listed table at its turn: the one read ahead, its
// revision warning printed now, or else one read now as its scan would.
void *take_record(fitsfile *fptr, Extension &ext, STATUS *pStatus) {
  if (void *record = std::exchange(ext.record, nullptr)) {
    warn_revision(*ext.layout, record);
    return record;
  }
  void *record = std::calloc(1, record_size(*ext.layout));
  if (!record) {
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table record");
    return nullptr;
  }
  move_to_table(fptr, ext, pStatus);
  if (read_current_table(fptr, *ext.layout, record, pStatus)) {
    release_table(*ext.layout, record);
    std::free(record);
    return nullptr;
  }
  return record;
}

// Takes the tables of one kind as its scan would read them.
template <class T>
void read_kind(fitsfile *fptr, oi_fits *pOi, Listing &listing, const Layout &layout,
               GList **list, int *count, STATUS *pStatus) {
  *count = 0;
  GList *tail = nullptr;
  for (Extension &ext : listing.tables) {
    if (ext.layout != &layout)
      continue;
    T *table = static_cast<T *>(take_record(fptr, ext, pStatus));
    if (!table)
      return;
    keep(pOi, list, &tail, count, table);
  }
}

// The target table, read straight into the dataset when it was not read
// ahead, as its scan reads it.
void read_target(fitsfile *fptr, oi_fits *pOi, Listing &listing, STATUS *pStatus) {
  for (Extension &ext : listing.tables) {
    if (ext.layout != &kTargetLayout)
      continue;
    if (auto *targets = static_cast<oi_target *>(std::exchange(ext.record, nullptr))) {
      warn_revision(kTargetLayout, targets);
      pOi->targets = *targets;
      std::free(targets);
      return;
    }
    move_to_table(fptr, ext, pStatus);
    read_current_table(fptr, kTargetLayout, &pOi->targets, pStatus);
    return;
  }
}

// The scans' reads in their order, from the listed tables.
void read_listed(fitsfile *fptr, oi_fits *pOi, Listing &listing, STATUS *pStatus) {
  read_target(fptr, pOi, listing, pStatus);
  if (*pStatus == 0)
    read_kind<oi_array>(fptr, pOi, listing, kArrayLayout, &pOi->arrayList,
                        &pOi->numArray, pStatus);
  if (*pStatus == 0)
    read_kind<oi_wavelength>(fptr, pOi, listing, kWavelengthLayout,
                             &pOi->wavelengthList, &pOi->numWavelength, pStatus);
  if (*pStatus == 0)
    read_kind<oi_vis>(fptr, pOi, listing, kVisLayout, &pOi->visList, &pOi->numVis,
                      pStatus);
  if (*pStatus == 0)
    read_kind<oi_vis2>(fptr, pOi, listing, kVis2Layout, &pOi->vis2List, &pOi->numVis2,
                       pStatus);
  if (*pStatus == 0)
    read_kind<oi_t3>(fptr, pOi, listing, kT3Layout, &pOi->t3List, &pOi->numT3,
                     pStatus);
}

void start_dataset(oi_fits *pOi) {
  pOi->arrayHash = new_index();
  pOi->wavelengthHash = new_index();
  pOi->arrayList = pOi->wavelengthList = nullptr;
  pOi->visList = pOi->vis2List = pOi->t3List = nullptr;
}

void read_dataset(fitsfile *fptr, oi_fits *pOi, STATUS *pStatus) {
  start_dataset(pOi);
  Listing listing;
  if (list_extensions(fptr, listing)) {
    read_listed(fptr, pOi, listing, pStatus);
  } else {
    listing.release(); // before the scans read everything again
    read_by_scans(fptr, pOi, pStatus);
  }
}

// Files up to this size may be read whole into memory.
constexpr off_t kInMemoryLimit = off_t{4} << 20;

// Whether CFITSIO opens `filename` as the disk file of that very name:
// no driver prefix, extension, filter, template or special name (stdin).
// Names of other characters take the ordinary open.  It may leave messages.
bool plain_file_name(const char *filename) {
  const std::size_t n = std::strlen(filename);
  if (n == 0 || n >= FLEN_FILENAME || filename[0] == '-' ||
      std::strspn(filename, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                            "0123456789/._-") != n)
    return false;
  char infile[FLEN_FILENAME];
  bool extension;
  return disk_file(filename, infile, &extension) && !extension &&
         std::strcmp(infile, filename) == 0;
}

using Bytes = std::unique_ptr<char, decltype(&std::free)>;

// The bytes of a small regular file of whole FITS blocks that starts as a
// FITS file (so CFITSIO would take it for no compressed file), or null.
Bytes small_file_bytes(const char *filename, std::size_t *size) {
  Bytes bytes(nullptr, &std::free);
  const int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return bytes;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      st.st_size <= kInMemoryLimit && st.st_size % IOBUFLEN == 0)
    bytes.reset(static_cast<char *>(std::malloc(st.st_size)));
  std::size_t done = 0;
  while (bytes && done < std::size_t(st.st_size)) {
    const ssize_t n = read(fd, bytes.get() + done, st.st_size - done);
    if (n > 0)
      done += n;
    else if (n == 0 || errno != EINTR)
      bytes.reset();
  }
  close(fd);
  if (bytes && std::memcmp(bytes.get(), "SIMPLE  =", 9) != 0)
    bytes.reset();
  *size = done;
  return bytes;
}

// A small plain file read whole with one read and opened in memory, where
// CFITSIO would read it a block at a time.  The dataset is taken from it
// only when every table was read ahead, so that nothing can fail at its
// turn: the reads are those of the disk file, on the same bytes.  Otherwise
// it leaves no trace, no record and no message, and false.  Taken, its
// status is the read's.
bool read_in_memory(const char *filename, oi_fits *pOi, STATUS *pStatus) {
  fits_write_errmark();
  std::size_t size = 0;
  Bytes bytes(nullptr, &std::free);
  if (plain_file_name(filename))
    bytes = small_file_bytes(filename, &size);
  const LONGLONG file_size = LONGLONG(size);
  void *buffer = bytes.get();
  fitsfile *fptr;
  STATUS status = 0;
  bool taken = false;
  if (bytes &&
      !fits_open_memfile(&fptr, filename, READONLY, &buffer, &size, 0, nullptr, &status)) {
    Listing listing;
    taken = within_file(fptr, file_size) && list_extensions(fptr, listing, file_size) &&
            listing.all_read_ahead();
    if (taken) {
      fits_clear_errmark(); // the attempt's own messages, before the read's
      start_dataset(pOi);
      read_listed(fptr, pOi, listing, pStatus);
    }
    STATUS closing = 0;
    fits_close_file(fptr, &closing);
  }
  if (!taken)
    fits_clear_errmark();
  return taken;
}

template <class T>
void write_list(fitsfile *fptr, GList *list,
                STATUS (*write)(fitsfile *, T, int, STATUS *), STATUS *pStatus) {
  int extver = 1;
  for (GList *link = list; link; link = link->next)
    write(fptr, *static_cast<T *>(link->data), extver++, pStatus);
}

// Creates the file, appends every table and closes it.
void write_dataset(const char *filename, const oi_fits &oi, STATUS *pStatus) {
  fitsfile *fptr;
  if (fits_create_file(&fptr, filename, pStatus))
    return;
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

template <class T> T *duplicate(const Layout &layout, const T *pInTab) {
  return static_cast<T *>(duplicate_table(layout, pInTab, sizeof(T)));
}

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
  std::memcpy(copy, table, record_size);
  const long n = table_count(layout, table);
  bool ok = true;
  if (layout.row_size == 0) {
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

STATUS read_oi_fits(const char *filename, oi_fits *pOi, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (read_in_memory(filename, pOi, pStatus))
    return *pStatus;
  fitsfile *fptr;
  if (!fits_open_file(&fptr, filename, READONLY, pStatus)) {
    read_dataset(fptr, pOi, pStatus);
    fits_close_file(fptr, pStatus); // closes whatever the status
  }
  report_failure("read_oi_fits", *pStatus);
  return *pStatus;
}

STATUS write_oi_fits(const char *filename, oi_fits oi, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  write_whole_file(filename, [&oi](const char *name, STATUS *s) { write_dataset(name, oi, s); },
                   pStatus);
  report_failure("write_oi_fits", *pStatus);
  return *pStatus;
}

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
