// The revision-2 reader: one generic reader for the nine tables of either
// revision, following the kinds of layout.cc, and the whole-file loop.  A
// table's header cards are read by read_header, its columns matched to the
// model by read_columns and its rows read by read_rows; this unit settles
// the table's revision and notes what it lacks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

// CFITSIO's file structure; the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "data_unit.h"
#include "diagnostics.h"
#include "file_bytes.h"
#include "header_guard.h"
#include "oi2_kept.h"
#include "read_header.h"
#include "read_rows.h"
#include "regular_file.h"
#include "work_pool.h"

using namespace oifits;

namespace {

constexpr int kMostThreads = 64;

struct TableFree {
  void operator()(oi2_table *t) const { oi2_table_free(t); }
};
using Table = std::unique_ptr<oi2_table, TableFree>;

// A table read, kept out of the dataset until the pool has decoded its
// rows, and the dataset as it was after it, to which a failure of those
// rows returns it.
struct Held {
  Table table;
  Queued rows;           // null: its rows were decoded as it was read
  bool read;             // false: the reading thread's read of it failed
  std::string prefix;    // of its notes
  std::size_t nothers;   // the dataset's extensions
  std::size_t notes;     // and notes, where its rows' note goes
  std::size_t dropped;   // and notes dropped
  bool partial;          // the read was partial
};

// What a read takes of the file, and the threads it decodes on.
struct Plan {
  unsigned kinds = 0;               // bit k: tables of kind k; 0: all
  bool all_columns = true;
  std::vector<std::string> columns; // else those named
  int threads = 0;                  // of the pool; 0 or 1: the reading thread decodes
  BufferRing ring;                  // of raw rows this thread reads, for every table
  BufferRing job_ring;              // of raw rows the pool's jobs read
  std::vector<Held> held;           // tables read, in file order
  bool partial = false;             // something was left out
  const char *memory = nullptr;     // a file read from memory: its bytes,
  LONGLONG in_memory = 0;           // and their count; else 0
  bool checked = false;             // every header passed the guard's checks before the open
  bool marked = false;              // CFITSIO's messages since the pool began are above a mark

  // The threads a table of `bytes` bytes of rows is decoded on: the
  // reading thread alone for a table whose rows a pool would not speed
  // up; else the pool and the file's bytes, made at the read's first such
  // table and kept for its others.  What CFITSIO is told from then on
  // stays above a mark, to be cleared if a table's rows turn out to have
  // failed before it.
  RowThreads threads_for(fitsfile *fptr, LONGLONG bytes) {
    if (threads <= 1 || bytes < kThreadedBytes)
      return {nullptr, nullptr, &ring, &job_ring};
    if (!pool_) {
      pool_ = std::make_unique<WorkPool>(threads);
      file_bytes_ = std::make_unique<FileBytes>(fptr);
      if (pool_->size() > 0) {
        fits_write_errmark();
        marked = true;
      }
    }
    if (pool_->size() == 0)
      return {nullptr, nullptr, &ring, &job_ring};
    return {pool_.get(), file_bytes_->open() ? file_bytes_.get() : nullptr, &ring, &job_ring};
  }

  // Until the pool has run every job.
  void wait() {
    if (pool_)
      pool_->wait();
  }

  bool wants(oi2_kind kind) const { return kinds == 0 || (kinds >> kind & 1u); }
  bool wants(const std::string &column) const {
    return all_columns || std::find(columns.begin(), columns.end(), column) != columns.end();
  }

private:
  // Rows of fewer bytes decode in less time than the pool's threads take
  // to start and take their jobs.
  static constexpr LONGLONG kThreadedBytes = LONGLONG(4) << 20;
  // Declared after the rings and the tables held, so destroyed before
  // them: the pool's jobs use them.
  std::unique_ptr<WorkPool> pool_;
  std::unique_ptr<FileBytes> file_bytes_;
};

struct FileCloser {
  void operator()(fitsfile *f) const {
    STATUS status = 0;
    fits_close_file(f, &status);
  }
};
using File = std::unique_ptr<fitsfile, FileCloser>;

class TableReader {
public:
  TableReader(fitsfile *fptr, const Kind &kind, oi2_notes *notes, Plan *plan)
      : fptr_(fptr), file_(fptr->Fptr), kind_(kind), notes_(notes), plan_(*plan) {}

  // The table read, or null on a failure; but for a table whose rows the
  // pool may still be decoding (queued into *rows), kept until it is done
  // also when its read failed.
  Table read(const HeaderCards &cards, Queued *rows, STATUS *pStatus) {
    Table table(static_cast<oi2_table *>(std::calloc(1, kind_.record_size)));
    if (!table) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table");
      return nullptr;
    }
    int hdu;
    fits_get_hdu_num(fptr_, &hdu);
    *table = {kind_.kind, 0, 0, hdu, 0, 0, nullptr};
    oi2_kept *kept = kept_of(table.get());
    if (!kept) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table");
      return nullptr;
    }
    prefix_ = std::string(kind_.extname) + " (HDU " + std::to_string(hdu) + "): ";
    HeaderRead header = read_header(cards, kind_, table.get(), file_->tfield, kept, pStatus);
    if (*pStatus)
      return nullptr;
    kept->cleaned = header.cleaned;
    if (header.cleaned)
      say(kCleaned);
    if (!header.long_values.empty())
      say(long_note(header.long_values));
    table->numrec = file_->numrows;
    check_size(pStatus);
    const Say say_table = [this](const std::string &text) { say(text); };
    const Wants wants = [this](const std::string &column) { return plan_.wants(column); };
    match_ = match_columns(file_, kind_, table.get(), header.column_cards, kept, wants, say_table);
    settle_revision(table.get());
    note_missing(table.get());
    allocate_columns(table.get(), match_.sources, pStatus);
    *rows = read_rows(fptr_, table.get(), kept, match_.sources,
                      plan_.threads_for(fptr_, LONGLONG(table->numrec) * file_->rowlength),
                      say_table, pStatus);
    if (*pStatus == END_OF_FILE)
      fail(pStatus, READ_ERROR, "table data ends before its last row");
    kept->partial = !match_.skipped.empty() || match_.skipped_kept;
    plan_.partial |= kept->partial;
    return *pStatus && !*rows ? nullptr : std::move(table);
  }

  const std::string &prefix() const { return prefix_; }

private:
  void say(const std::string &text) { note(notes_, prefix_ + text); }

  // A header claiming more rows (or heap) than the file holds allocates
  // nothing.  Rows of no bytes take none.
  void check_size(STATUS *pStatus) {
    if (!rows_within_file(file_, file_->numrows))
      fail(pStatus, READ_ERROR, "table rows run past the end of the file");
  }

  // Without OI_REVN, a table is revision 2 when it has an item only
  // revision 2 defines; another value is read with the nearest layout.
  void settle_revision(oi2_table *table) {
    if (table->has_revn) {
      if (table->revision < 1 || table->revision > kind_.latest)
        say("OI_REVN = " + std::to_string(table->revision) + "; read with the revision-" +
            std::to_string(table->revision < 1 ? 1 : kind_.latest) + " layout");
      return;
    }
    table->revision = 1;
    if (kind_.latest >= 2) {
      for (const Source &s : match_.sources)
        if (!(s.desc->item.revisions & (1u << 1)))
          table->revision = 2;
      for (const ColumnSpec *desc : match_.skipped)
        if (!(desc->item.revisions & (1u << 1)))
          table->revision = 2;
      for (int k = 0; k < kind_.nkeywords; ++k)
        if (!(kind_.keywords[k].item.revisions & (1u << 1)) &&
            *reinterpret_cast<int *>(reinterpret_cast<char *>(table) + kind_.keywords[k].offset))
          table->revision = 2;
    }
    say("no OI_REVN; read as revision " + std::to_string(table->revision));
  }

  void note_missing(oi2_table *table) {
    const int revision = std::clamp(table->revision, 1, kind_.latest);
    const unsigned bit = 1u << revision;
    for (int k = 0; k < kind_.nkeywords; ++k) {
      const KeywordSpec &desc = kind_.keywords[k];
      int present = *reinterpret_cast<int *>(reinterpret_cast<char *>(table) + desc.offset);
      if ((desc.item.required & bit) && !present)
        say(std::string("no keyword ") + desc.item.name);
      else if (present && desc.item.type == OI2_STRING &&
               std::strcmp(desc.item.name, "DATE-OBS") == 0 &&
               std::strchr(reinterpret_cast<oi2_text_key *>(reinterpret_cast<char *>(table) +
                                                            desc.offset)->value, 'T'))
        say("DATE-OBS carries a time");
    }
    for (int i = 0; i < kind_.ncolumns; ++i) {
      const ColumnSpec &desc = kind_.columns[i];
      bool present = std::any_of(match_.sources.begin(), match_.sources.end(),
                                 [&](const Source &s) { return s.desc == &desc; }) ||
                     std::find(match_.skipped.begin(), match_.skipped.end(), &desc) !=
                         match_.skipped.end();
      if ((desc.item.required & bit) && !present)
        say(std::string("no column ") + desc.item.name);
    }
  }


  fitsfile *fptr_;
  FITSfile *file_;
  const Kind &kind_;
  oi2_notes *notes_;
  std::string prefix_;
  Plan &plan_;
  ColumnMatch match_;
};

// The primary header: its model keywords, kept cards, image structure and data.
void read_primary(fitsfile *fptr, const HeaderCards &cards, oi2_primary *primary,
                  oi2_notes *notes, STATUS *pStatus) {
  primary->head = {OI2_PRIMARY, 0, 0, 1, 0, 0, nullptr};
  oi2_kept *kept = kept_of(&primary->head);
  if (!kept)
    return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate the primary header");
  HeaderRead header = read_header(cards, kind_of(OI2_PRIMARY), &primary->head, 0, kept, pStatus);
  kept->cleaned = header.cleaned;
  if (header.cleaned)
    note(notes, std::string("primary header: ") + kCleaned);
  if (!header.long_values.empty())
    note(notes, "primary header: " + long_note(header.long_values));
  int naxis = 0;
  fits_get_img_param(fptr, 0, &kept->bitpix, &naxis, nullptr, pStatus);
  if (*pStatus == 0 && (naxis < 0 || naxis > 999))
    return fail(pStatus, BAD_NAXIS, "primary NAXIS out of range");
  kept->naxes.assign(naxis, 0);
  fits_get_img_size(fptr, naxis, kept->naxes.data(), pStatus);
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  read_range(fptr, data, end, kept->data, pStatus);
}

// Another extension, its cards cleaned as the writer writes them.
oi2_other *read_other(fitsfile *fptr, const HeaderCards &cards, STATUS *pStatus) {
  auto other = std::make_unique<oi2_other>();
  fits_get_hdu_num(fptr, &other->hdu);
  other->extname = extname_of(cards);
  for (int i = 1; i <= cards.count() && *pStatus == 0; ++i) {
    char card[FLEN_CARD];
    bool changed = false;
    cards.clean(i, card, &changed);
    // CFITSIO does not know an XTENSION value with bytes FITS does not
    // allow; cleaned, a written copy could read as another kind of HDU.
    if (changed && i == 1) {
      fail(pStatus, BAD_KEYCHAR, ("HDU " + std::to_string(other->hdu) +
                                  ": XTENSION holds bytes FITS does not allow").c_str());
      return nullptr;
    }
    const std::uint64_t word = name_word(card);
    if (word == name_word("CHECKSUM") || word == name_word("DATASUM"))
      other->checksum = true;
    else
      other->cards.push_back(card);
  }
  while (!other->cards.empty() && !other->cards.back()[0])
    other->cards.pop_back();
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  read_range(fptr, data, end, other->data, pStatus);
  return *pStatus ? nullptr : other.release();
}

bool add_other(oi2_dataset *d, oi2_other *other, STATUS *pStatus) {
  void *grown = std::realloc(d->others, (d->nothers + 1) * sizeof(oi2_other *));
  if (!grown) {
    delete other;
    fail(pStatus, MEMORY_ALLOCATION, "cannot grow the dataset");
    return false;
  }
  d->others = static_cast<oi2_other **>(grown);
  d->others[d->nothers++] = other;
  return true;
}

const Kind *table_kind(const HeaderCards &cards, int hdutype) {
  if (hdutype != BINARY_TBL)
    return nullptr;
  return kind_named(extname_of(cards).c_str());
}

} // namespace

namespace {

// The plan of options, or null when they are not sound.
std::unique_ptr<Plan> plan_of(const oi2_read_options *options) {
  auto plan = std::make_unique<Plan>();
  if (!options)
    return plan;
  if (options->threads < 0 || options->threads > kMostThreads ||
      options->kinds >> OI2_NKINDS)
    return nullptr;
  plan->threads = options->threads;
  plan->kinds = options->kinds;
  plan->all_columns = !options->columns;
  for (const char *const *name = options->columns; name && *name; ++name)
    plan->columns.emplace_back(*name);
  return plan;
}

// A table of a kind the plan leaves out: its data must still be in the file,
// as reading it would have found.
void skip_table(fitsfile *fptr, Plan &plan, STATUS *pStatus) {
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  if (*pStatus == 0 && end > fptr->Fptr->logfilesize && fptr->Fptr->numrows > 0)
    fail(pStatus, READ_ERROR, "table data ends before its last row");
  plan.partial = true;
}

// CFITSIO reads long spans of a file in memory without the bounds a disk
// file sets: an HDU whose data run past the bytes fails before it is read,
// as its read fails on disk.  Nor does its move to a table in memory fail
// where the columns' widths do not sum to NAXIS1 (it only says so): the
// columns would run past the rows, so that table fails here with the status
// of the move on disk.
bool within_memory(fitsfile *fptr, const Plan &plan, STATUS *pStatus) {
  LONGLONG head, data, end, width = 0;
  if (!plan.in_memory || fits_get_hduaddrll(fptr, &head, &data, &end, pStatus))
    return *pStatus == 0;
  if (end > plan.in_memory)
    fail(pStatus, READ_ERROR, "the HDU's data end past the end of the bytes");
  else if (fptr->Fptr->hdutype == BINARY_TBL && ffgtbc(fptr, &width, pStatus) == 0 &&
           width != fptr->Fptr->rowlength)
    fail(pStatus, BAD_ROW_WIDTH, "the table's columns do not fill its rows (NAXIS1)");
  return *pStatus == 0;
}

// Reads a table and holds it, with the dataset's extent after it.
void hold_table(fitsfile *fptr, const Kind &kind, oi2_dataset *d, Plan &plan,
                const HeaderCards &cards, STATUS *pStatus) {
  Queued rows;
  TableReader reader(fptr, kind, &d->notes, &plan);
  Table table = reader.read(cards, &rows, pStatus);
  if (table)
    plan.held.push_back({std::move(table), std::move(rows), *pStatus == 0, reader.prefix(),
                         d->nothers, d->notes.count, d->notes.dropped, plan.partial});
}

// A note where a read on one thread makes it: at line `at`.
void note_at(oi2_notes *notes, std::size_t at, const std::string &text) {
  const std::size_t count = notes->count;
  oi2_notes_add(notes, text.c_str());
  if (notes->count > count)
    std::rotate(notes->text + at, notes->text + count, notes->text + count + 1);
}

// Returns the dataset to its extent after a held table (its notes `notes`
// lines, `dropped` dropped), as a read stopping there leaves it.
void cut_back(oi2_dataset *d, Plan &plan, const Held &h, std::size_t notes,
              std::size_t dropped) {
  for (std::size_t i = h.nothers; i < d->nothers; ++i)
    delete d->others[i];
  d->nothers = h.nothers;
  for (std::size_t i = notes; i < d->notes.count; ++i)
    std::free(d->notes.text[i]);
  d->notes.count = notes;
  d->notes.dropped = dropped;
  plan.partial = h.partial;
}

// Once the pool has run every job, the held tables go into the dataset in
// file order, their rows finished, up to the first whose rows failed.  That
// failure is the read's, as on one thread, before any found after it; what
// was read after it goes.
void settle(Plan &plan, oi2_dataset *d, STATUS *pStatus) {
  plan.wait();
  const auto failed = std::find_if(plan.held.begin(), plan.held.end(),
                                   [](const Held &h) { return h.rows && rows_failed(*h.rows); });
  // Above the mark: nothing after a whole read, or a later failure's messages.
  if (plan.marked && (*pStatus == 0 || failed != plan.held.end()))
    fits_clear_errmark();
  STATUS adding = 0;
  std::size_t added = 0, dropped = 0; // notes of rows made since their table's turn
  auto h = plan.held.begin();
  for (; h != failed && h->read && adding == 0; ++h) {
    if (h->rows) {
      const std::size_t count = d->notes.count, lost = d->notes.dropped;
      finish_rows(*h->rows, [&](const std::string &text) {
        note_at(&d->notes, h->notes + added, h->prefix + text);
      });
      added += d->notes.count - count;
      dropped += d->notes.dropped - lost;
    }
    if (oi2_dataset_add(d, h->table.release(), &adding))
      cut_back(d, plan, *h, h->notes + added, h->dropped + dropped);
  }
  if (adding) {
    *pStatus = adding;
  } else if (failed != plan.held.end()) {
    *pStatus = 0;
    report_rows_failure(*failed->rows, pStatus);
    cut_back(d, plan, *failed, failed->notes + added, failed->dropped + dropped);
  }
  plan.held.clear();
}

// Reads the file CFITSIO has open; `primary` holds the primary header's
// cards where CFITSIO was not given them all (a held file's), else none.
STATUS read_file(fitsfile *raw, oi2_dataset *pData, Plan &plan,
                 std::optional<HeaderCards> primary, STATUS *pStatus) {
  // The primary header's bytes, which the guard checks again at the first
  // move, from here; and every header's from the file's bytes in memory.
  if (within_memory(raw, plan, pStatus)) {
    if (!primary)
      primary.emplace(raw, pStatus);
    read_primary(raw, *primary, &pData->primary, &pData->notes, pStatus);
  }
  const HeldBytes held = [&primary, &plan](long long offset, std::size_t n, char *out) {
    if (plan.memory)
      return offset >= 0 && LONGLONG(n) <= plan.in_memory - offset &&
             std::memcpy(out, plan.memory + offset, n);
    return primary && primary->copy(offset, n, out);
  };
  for (int hdutype; *pStatus == 0;) {
    const bool moved = (plan.checked ? fits_movrel_hdu(raw, 1, &hdutype, pStatus)
                                     : move_to_next_hdu(raw, &hdutype, pStatus, held)) == 0;
    primary.reset();
    if (!moved) {
      if (*pStatus == END_OF_FILE)
        *pStatus = 0;
      break;
    }
    if (!within_memory(raw, plan, pStatus))
      break;
    const HeaderCards cards(raw, pStatus);
    if (*pStatus)
      break;
    if (const Kind *k = table_kind(cards, hdutype)) {
      if (!plan.wants(k->kind)) {
        skip_table(raw, plan, pStatus);
        continue;
      }
      hold_table(raw, *k, pData, plan, cards, pStatus);
    } else if (plan.kinds != 0) {
      plan.partial = true;
    } else if (oi2_other *other = read_other(raw, cards, pStatus)) {
      add_other(pData, other, pStatus);
    }
  }
  settle(plan, pData, pStatus);
  if (plan.partial) {
    pData->partial = 1;
    note(&pData->notes, "read in part: the tables and columns not asked for were left out");
  }
  return *pStatus;
}

// The blocks of a file read a few at a time, for a header checked before
// the file is read whole: small reads, whose buffer malloc reuses.
class BlockWindow {
public:
  BlockWindow(int fd, long long size) : fd_(fd), size_(size) {}
  const char *operator()(long long offset) {
    if (offset < from_ || offset + IOBUFLEN > from_ + held_) {
      // The first block alone first: most primary headers end there.
      held_ = std::min<long long>(offset == 0 ? IOBUFLEN : kBytes, size_ - offset);
      from_ = offset;
      if (held_ < IOBUFLEN || !read_at(fd_, from_, std::size_t(held_), bytes_.get()))
        return from_ = held_ = 0, nullptr;
    }
    return bytes_.get() + (offset - from_);
  }

private:
  static constexpr long long kBytes = 16 * IOBUFLEN;
  int fd_;
  long long size_, from_ = 0, held_ = 0;
  std::unique_ptr<char[]> bytes_{new char[kBytes]};
};

// A small plain file read whole, which CFITSIO reads from memory as it
// reads the file from disk (held_headers_sound), so that no header is read
// again through CFITSIO or checked under its lock.  A primary header of
// more than a block, which CFITSIO would take apart card by card as it
// opens the file, is left out of what CFITSIO reads where it opens alike
// without it: a block of its first three cards and END stands for it, and
// the reader takes its cards from the file.
class HeldFile {
public:
  // The bytes held: up to 128 KiB, which malloc serves from its heap; more
  // only where a large primary header left out of them spares more than
  // fresh pages for them could cost.  A larger block malloc may map afresh,
  // or return to the system as it is freed with the dataset read still
  // held, and the next read faults in fresh pages (measured: files of 1.3
  // and 2 MiB held whole took 60 times the faults of a read from disk, and
  // up to 3.6 times its time).
  static constexpr long long kHeldLimit = 128 << 10, kReducedLimit = 1 << 20;

  // Whether holding `held` bytes of a file of `size`, its primary header
  // of `cards` cards left out, pays even in fresh pages, in hundredths of a
  // microsecond measured here: a fresh page some 300 (75 a KiB), CFITSIO's
  // parse of a card 16 (650 instructions), and a read from disk, block by
  // block, some 25 a KiB more than one read.
  static bool pays(long long held, long long size, int cards) {
    return held <= kHeldLimit ||
           (held <= kReducedLimit && 16 * cards + 25 * (size >> 10) >= 75 * (held >> 10));
  }

  explicit HeldFile(const char *filename) {
    if (!plain_file_name(filename))
      return;
    // Not opened where it is no regular file: a FIFO's open would wait.
    const RegularFile file(filename);
    const long long size = file.status().st_size;
    if (file.failure() != RegularFile::kNone || size <= 0 || size % IOBUFLEN != 0 ||
        size > kInMemoryLimit)
      return;
    const int fd = file.fd();
    HeldPrimary head;
    char first_cards[3 * 80]; // SIMPLE, BITPIX and NAXIS, as checked
    long long from = 0;       // the file's first byte held
    if (size > kHeldLimit) {
      // Held only where a large primary header is left out: that header
      // checked first, a few blocks at a time.
      BlockWindow window(fd, size);
      const HeldBlock block = [&window, &first_cards](long long offset) {
        const char *bytes = window(offset);
        if (bytes && offset == 0)
          std::memcpy(first_cards, bytes, sizeof first_cards);
        return bytes;
      };
      if (!held_headers_sound(size, block, 1, 0, true, &head) || !reducible(head))
        return;
      from = head.data - IOBUFLEN;
      if (!pays(size - from, size, head.cards))
        return;
    }
    size_ = std::size_t(size - from);
    bytes_.reset(static_cast<char *>(std::malloc(size_)));
    if (!bytes_ || !read_at(fd, from, size_, bytes_.get())) {
      bytes_.reset();
      return;
    }
    view_ = bytes_.get();
    // Every header checked in the bytes CFITSIO reads (a reduced primary
    // header's in those read before).
    const HeldBlock held = [this](long long offset) {
      return offset + IOBUFLEN <= LONGLONG(size_) ? view_ + offset : nullptr;
    };
    if (!held_headers_sound(LONGLONG(size_), held, from ? 2 : 1, from ? IOBUFLEN : 0, false,
                            &head)) {
      clear();
      return;
    }
    HeaderCards::Read read = [fd](long long offset, std::size_t n, char *out) {
      return read_at(fd, offset, n, out);
    };
    if (from == 0 && reducible(head)) {
      const char *file = view_;
      read = [file](long long offset, std::size_t n, char *out) {
        return std::memcpy(out, file + offset, n), true;
      };
      std::memcpy(first_cards, file, sizeof first_cards);
      from = head.data - IOBUFLEN;
      view_ += from;
      size_ -= std::size_t(from);
    }
    if (from > 0 && !reduce(read, head, first_cards))
      clear();
  }

  bool held() const { return view_ != nullptr; }
  void *bytes() { return view_; }
  std::size_t size() const { return size_; }
  // The primary header's cards where CFITSIO is not given them all.
  std::optional<HeaderCards> take_primary() { return std::move(primary_); }

private:
  static bool reducible(const HeldPrimary &head) {
    return head.reducible && head.data > IOBUFLEN;
  }

  // The primary header's cards, as read puts them, and in the block held
  // before the extensions its first three cards and END; false where the
  // cards cannot be read.
  bool reduce(const HeaderCards::Read &read, const HeldPrimary &head,
              const char (&first_cards)[3 * 80]) {
    STATUS status = 0;
    if (primary_.emplace(head.cards, 0, read, &status).count() != head.cards)
      return false;
    std::memcpy(view_, first_cards, sizeof first_cards);
    std::memset(view_ + sizeof first_cards, ' ', IOBUFLEN - sizeof first_cards);
    std::memcpy(view_ + sizeof first_cards, "END", 3);
    return true;
  }

  void clear() {
    bytes_.reset();
    view_ = nullptr;
    primary_.reset();
  }

  FileCopy bytes_{nullptr, &std::free};
  char *view_ = nullptr; // what CFITSIO reads: size_ bytes from here
  std::size_t size_ = 0;
  std::optional<HeaderCards> primary_;
};

} // namespace

STATUS oi2_read_table(fitsfile *fptr, oi2_kind kind, oi2_table **pTable, oi2_notes *notes,
                      STATUS *pStatus) {
  *pTable = nullptr;
  if (*pStatus)
    return *pStatus;
  if (kind <= OI2_PRIMARY || kind >= OI2_NKINDS)
    return *pStatus = BAD_HDU_NUM;
  Plan whole;
  const HeaderCards cards(fptr, pStatus);
  if (*pStatus)
    return *pStatus;
  Queued rows; // none: a table alone is decoded on this thread
  Table table = TableReader(fptr, kind_of(kind), notes, &whole).read(cards, &rows, pStatus);
  *pTable = *pStatus ? nullptr : table.release();
  return *pStatus;
}

STATUS oi2_read_next(fitsfile *fptr, oi2_kind kind, oi2_table **pTable, oi2_notes *notes,
                     STATUS *pStatus) {
  *pTable = nullptr;
  if (*pStatus)
    return *pStatus;
  for (;;) {
    int hdutype;
    if (move_to_next_hdu(fptr, &hdutype, pStatus))
      return *pStatus;
    STATUS quiet = 0; // a header that cannot be read names no table here
    const Kind *k = table_kind(HeaderCards(fptr, &quiet), hdutype);
    if (k && k->kind == kind)
      return oi2_read_table(fptr, kind, pTable, notes, pStatus);
  }
}

STATUS oi2_read(const char *filename, oi2_dataset *pData, STATUS *pStatus) {
  return oi2_read_with(filename, pData, nullptr, pStatus);
}

STATUS oi2_read_with(const char *filename, oi2_dataset *pData,
                     const oi2_read_options *options, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  std::unique_ptr<Plan> plan = plan_of(options);
  if (!plan) {
    fail(pStatus, BAD_OPTION, "read options out of range");
    return *pStatus;
  }
  fitsfile *raw = nullptr;
  HeldFile held(filename);
  if (held.held()) {
    void *bytes = held.bytes();
    std::size_t size = held.size();
    if (fits_open_memfile(&raw, filename, READONLY, &bytes, &size, 0, nullptr, pStatus))
      return *pStatus;
    plan->memory = static_cast<const char *>(bytes);
    plan->in_memory = LONGLONG(size);
    plan->checked = true;
  } else if (fits_open_file(&raw, filename, READONLY, pStatus)) {
    return *pStatus;
  }
  File file(raw);
  read_file(raw, pData, *plan, held.take_primary(), pStatus);
  plan.reset(); // the pool and the file's bytes go before the file
  return *pStatus;
}

STATUS oi2_read_memory(const void *buffer, size_t size, oi2_dataset *pData, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (!buffer) {
    fail(pStatus, NULL_INPUT_PTR, "no bytes to read a dataset from");
    return *pStatus;
  }
  // CFITSIO reads memory a whole block at a time, past the end of a last
  // block cut short; on disk such a file fails as that block is read.
  if (size == 0 || size % IOBUFLEN != 0) {
    fail(pStatus, READ_ERROR, "the bytes are not whole FITS blocks of 2880 bytes");
    return *pStatus;
  }
  // Opened read-only, CFITSIO neither writes nor reallocates the buffer.
  void *bytes = const_cast<void *>(buffer);
  fitsfile *raw = nullptr;
  if (fits_open_memfile(&raw, "memory", READONLY, &bytes, &size, 0, nullptr, pStatus))
    return *pStatus;
  File file(raw);
  Plan whole;
  whole.memory = static_cast<const char *>(buffer);
  whole.in_memory = LONGLONG(size);
  return read_file(raw, pData, whole, std::nullopt, pStatus);
}
