// The whole-file read: every table of a file into a dataset.
#include "oifile.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "file_bytes.h"
#include "header_guard.h"
#include "layout.h"
#include "oifile_kinds.h"
#include "read_table.h"

using namespace oifits;

namespace {

// Appends a freshly read table to its kind's list (after *tail, in O(1)),
// counts and indexes it.
void keep(oi_fits *pOi, const V1Kind &kind, GList **tail, void *table) {
  *tail = g_list_last(g_list_append(*tail, table));
  if (!(pOi->*kind.list))
    pOi->*kind.list = *tail;
  ++(pOi->*kind.count);
  index_table(pOi, kind, table);
}

// Reads every table of one kind, from the primary HDU on, into its list.
// Each fresh record is cleared, so a failed read can be released.
void scan(fitsfile *fptr, oi_fits *pOi, const V1Kind &kind, STATUS *pStatus) {
  pOi->*kind.count = 0;
  fits_movabs_hdu(fptr, 1, nullptr, pStatus);
  GList *tail = nullptr;
  while (*pStatus == 0) {
    void *table = std::calloc(1, kind.record_size);
    if (!table)
      return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table record");
    if (kind.read(fptr, table, pStatus)) {
      kind.release(table);
      std::free(table);
      break;
    }
    keep(pOi, kind, &tail, table);
  }
  if (*pStatus == END_OF_FILE)
    *pStatus = 0;
}

// The target table, then each kind of table in a scan of its own, in the
// order the dataset keeps them: a failure leaves every kind before it read.
void read_by_scans(fitsfile *fptr, oi_fits *pOi, STATUS *pStatus) {
  if (kTargetKind.read(fptr, &pOi->targets, pStatus))
    return;
  for (const V1Kind &kind : kListedKinds)
    if (*pStatus == 0)
      scan(fptr, pOi, kind, pStatus);
}

// A binary table of the file: its HDU number, its kind (null for a table
// the read passes over) and, when the listing pass read it ahead of its
// turn, its record.
struct Extension {
  int hdu;
  const V1Kind *kind;
  void *record;
};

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
      if (ext.kind && !ext.record)
        return false;
    return true;
  }

  void release() {
    for (Extension &ext : tables)
      if (ext.record) {
        ext.kind->release(ext.record);
        std::free(std::exchange(ext.record, nullptr));
      }
  }

  std::vector<Extension> tables;
};

// Reads the table at the current HDU into a fresh record, quietly, or
// gives null: a table whose read fails is read again at its turn, which
// fails as the scans would.
void *read_ahead(fitsfile *fptr, const V1Kind &kind) {
  void *record = std::calloc(1, kind.record_size);
  STATUS status = 0;
  if (record && read_table_ahead(fptr, *kind.layout, record, &status)) {
    kind.release(record);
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

// The listed kind whose EXTNAME is `extname`, or null.
const V1Kind *listed_kind_named(const char *extname) {
  for (const V1Kind &kind : kListedKinds)
    if (std::strcmp(extname, kind.layout->extname) == 0)
      return &kind;
  return nullptr;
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
    const V1Kind *kind = nullptr;
    if (compressed || type != BINARY_TBL ||
        fits_read_key(fptr, TSTRING, "EXTNAME", extname, nullptr, &status)) {
      plain = false;
    } else if (!target && strcasecmp(extname, kTargetKind.layout->extname) == 0) {
      target = true;
      kind = &kTargetKind;
    } else if (!target &&
               fits_read_key(fptr, TSTRING, "HDUNAME", hduname, nullptr, &status) !=
                   KEY_NO_EXIST) {
      plain = false;
    }
    status = status == KEY_NO_EXIST ? 0 : status;
    if (!plain)
      break;
    if (const V1Kind *listed = listed_kind_named(extname))
      kind = listed;
    void *record = ahead && kind ? read_ahead(fptr, *kind) : nullptr;
    ahead = ahead && (record || !kind);
    listing.tables.push_back({hdu, kind, record});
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
  const V1Kind &kind = *ext.kind;
  if (void *record = std::exchange(ext.record, nullptr)) {
    warn_revision(*kind.layout, record);
    return record;
  }
  void *record = std::calloc(1, kind.record_size);
  if (!record) {
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table record");
    return nullptr;
  }
  move_to_table(fptr, ext, pStatus);
  if (read_current_table(fptr, *kind.layout, record, pStatus)) {
    kind.release(record);
    std::free(record);
    return nullptr;
  }
  return record;
}

// Takes the tables of one kind as its scan would read them.
void read_kind(fitsfile *fptr, oi_fits *pOi, Listing &listing, const V1Kind &kind,
               STATUS *pStatus) {
  pOi->*kind.count = 0;
  GList *tail = nullptr;
  for (Extension &ext : listing.tables) {
    if (ext.kind != &kind)
      continue;
    void *table = take_record(fptr, ext, pStatus);
    if (!table)
      return;
    keep(pOi, kind, &tail, table);
  }
}

// The target table, read straight into the dataset when it was not read
// ahead, as its scan reads it.
void read_target(fitsfile *fptr, oi_fits *pOi, Listing &listing, STATUS *pStatus) {
  for (Extension &ext : listing.tables) {
    if (ext.kind != &kTargetKind)
      continue;
    if (auto *targets = static_cast<oi_target *>(std::exchange(ext.record, nullptr))) {
      warn_revision(*kTargetKind.layout, targets);
      pOi->targets = *targets;
      std::free(targets);
      return;
    }
    move_to_table(fptr, ext, pStatus);
    read_current_table(fptr, *kTargetKind.layout, &pOi->targets, pStatus);
    return;
  }
}

// The scans' reads in their order, from the listed tables.
void read_listed(fitsfile *fptr, oi_fits *pOi, Listing &listing, STATUS *pStatus) {
  read_target(fptr, pOi, listing, pStatus);
  for (const V1Kind &kind : kListedKinds)
    if (*pStatus == 0)
      read_kind(fptr, pOi, listing, kind, pStatus);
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

// A small plain file read whole with one read and opened in memory, where
// CFITSIO would read it a block at a time.  The dataset is taken from it
// only when every table was read ahead, so that nothing can fail at its
// turn: the reads are those of the disk file, on the same bytes.  Otherwise
// it leaves no trace, no record and no message, and false.  Taken, its
// status is the read's.
bool read_in_memory(const char *filename, oi_fits *pOi, STATUS *pStatus) {
  fits_write_errmark();
  std::size_t size = 0;
  FileCopy bytes(nullptr, &std::free);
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

} // namespace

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
