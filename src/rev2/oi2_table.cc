// Revision-2 tables and datasets in memory: building, releasing, lookups,
// and the generic views of fields and kept items.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include "diagnostics.h"
#include "oi2_kept.h"

namespace oifits {

// Blocks of a huge page (2 MiB) and more start on a 2 MiB boundary and ask
// for transparent huge pages over their whole huge pages: a file's columns
// otherwise cost more in faulting fresh 4 KB pages than in reading and
// decoding.  The system's
// transparent_hugepage setting still decides ("never" gives small pages).
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Any block that reaches this size holds at least one whole huge page, so the MADV_HUGEPAGE
// request in allocate_block covers a range that is not empty.
constexpr std::size_t kHugeBlock = kHugePage;

// Made on first use and owned by the table: release_fields deletes it. Null when memory runs out,
// which a caller must test for.
oi2_kept *kept_of(oi2_table *table) {
  if (!table->kept)
    table->kept = new (std::nothrow) oi2_kept;
  return table->kept;
}

// `data` in the result is a reference to the table's own pointer, so assigning f.data in
// allocate_column or release_fields changes the table itself and not a copy.
ColumnField column_field(oi2_table *table, const ColumnSpec &desc) {
  // Every oi2_*_column has the layout {int present; oi2_text unit; T *data}.
  auto *base = reinterpret_cast<oi2_double_column *>(
      reinterpret_cast<char *>(table) + desc.offset);
  return {&base->present, base->unit, reinterpret_cast<void *&>(base->data)};
}

// Bytes of one value in memory, which may differ from its size in a file. Text takes a fixed cell
// of OI2_TEXT_SIZE bytes, and the default case is a complex value, a pair of floats.
std::size_t item_size(oi2_type type) {
  switch (type) {
  case OI2_INT:
    return sizeof(int32_t);
  case OI2_FLOAT:
    return sizeof(float);
  case OI2_DOUBLE:
    return sizeof(double);
  case OI2_BOOL:
    return 1;
  case OI2_STRING:
    return OI2_TEXT_SIZE;
  default:
    return 2 * sizeof(float);
  }
}

// A matrix is widened to long before it is multiplied: 50000 channels give 2500000000 values, more
// than a 32-bit int holds.
long values_per_row(const oi2_item &item, int nwave) {
  switch (item.shape) {
  case OI2_FIXED:
    return item.count;
  case OI2_PER_CHANNEL:
    return nwave;
  case OI2_MATRIX:
    return long(nwave) * nwave;
  default:
    return 1;
  }
}

void note(oi2_notes *notes, const std::string &text) { oi2_notes_add(notes, text.c_str()); }

// With layout_names set, the writer keeps a stored TTYPE card of a model column only where it
// equals the layout's name. Tables without kept items are passed over, as they have no stored
// names.
void forget_stored_names(oi2_dataset *pData) {
  for (std::size_t i = 0; i < pData->ntables; ++i)
    if (oi2_kept *kept = pData->tables[i]->kept)
      kept->layout_names = true;
}

// Cut to the field's size first, then trimmed, so blanks that the cut leaves at the end go too.
// For a text all of blanks find_last_not_of gives npos, and npos + 1 wraps to 0: the result is
// empty. The writer compares a header's full text with the model through this function.
std::string model_text(const std::string &whole) {
  std::string text = whole.substr(0, OI2_TEXT_SIZE - 1);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// `field` must have room for OI2_TEXT_SIZE bytes: at most one less is copied, and the terminating
// NUL is written in every case.
void set_model_text(char *field, const std::string &whole) {
  std::size_t n = std::min<std::size_t>(whole.size(), OI2_TEXT_SIZE - 1);
  while (n > 0 && whole[n - 1] == ' ')
    --n;
  if (const void *nul = std::memchr(whole.data(), '\0', n)) // a C text ends there
    n = std::size_t(static_cast<const char *>(nul) - whole.data());
  std::memcpy(field, whole.data(), n);
  field[n] = '\0';
}

// Null when the size overflows or memory runs out. Either way of allocating gives a block for
// std::free. Without `zeroed` the contents are undefined.
void *allocate_block(std::size_t count, std::size_t size, bool zeroed) {
  // Tested by division, since the product itself could wrap round to a small number; a size of 0
  // is let through before it could divide.
  if (size && count > SIZE_MAX / size)
    return nullptr;
  // At least one byte, so that a column of no rows still gets a block: malloc(0) may return null,
  // which allocate_column would take for a lack of memory.
  const std::size_t bytes = std::max<std::size_t>(count * size, 1);
  if (bytes < kHugeBlock)
    return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  // The last huge page is whole where that costs at most an eighth more.
  const std::size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  // For 15 MiB the whole pages take 16, and the extra 1 MiB is under an eighth (1.875), so 16 are
  // held. For 3 MiB the extra 1 MiB is over 0.375, so 3 are held and only the first 2 MiB get a
  // huge page.
  const std::size_t held = whole - bytes <= bytes / 8 ? whole : bytes;
  void *block = nullptr;
  if (posix_memalign(&block, kHugePage, held) != 0)
    return nullptr;
  // Zeroed as calloc zeroes a fresh mapping, lazily: the whole pages are
  // handed back (private memory reads as zeros after MADV_DONTNEED), so a
  // huge table costs nothing until its values are written; only the tail
  // is cleared by hand.
  const std::size_t pages = bytes & ~(std::size_t(sysconf(_SC_PAGESIZE)) - 1);
  // The length is rounded down because the kernel rounds it up to whole pages, and the block's
  // last page may also hold other heap data, which would be wiped. With 4 KiB pages, 2 MiB + 5000
  // bytes hand back 2 MiB + 4096 and leave 904 to clear by hand.
  if (zeroed && madvise(block, pages, MADV_DONTNEED) != 0)
    std::memset(block, 0, pages);
  if (zeroed)
    std::memset(static_cast<char *>(block) + pages, 0, bytes - pages);
  // Only a hint: the block serves as well when the call fails, so its result is not looked at.
  madvise(block, held & ~(kHugePage - 1), MADV_HUGEPAGE);
  return block;
}

namespace {

// The values of a column of the table in *n, unless their bytes could not
// be addressed (BAD_DIMEN: a size no array can have is the caller's error,
// not a lack of memory).
bool column_size(const oi2_table *table, const ColumnSpec &desc, long *n, STATUS *pStatus) {
  long bytes;
  // A negative row count is taken as no rows. The product in bytes is formed only for its overflow
  // test; *n may be used only when the function returns true.
  if (__builtin_mul_overflow(std::max(table->numrec, 0L),
                             values_per_row(desc.item, table->nwave), n) ||
      __builtin_mul_overflow(*n, long(item_size(desc.item.type)), &bytes)) {
    fail(pStatus, BAD_DIMEN, "a column of that many values cannot be addressed");
    return false;
  }
  return true;
}

// A column already present is left as it is, with its values. The present flag is set only once
// the block exists, so after a failure the column still counts as absent.
bool allocate_column(oi2_table *table, const ColumnSpec &desc, STATUS *pStatus) {
  ColumnField f = column_field(table, desc);
  if (*f.present)
    return true;
  long n;
  if (!column_size(table, desc, &n, pStatus))
    return false;
  f.data = allocate_block(std::size_t(n), item_size(desc.item.type), true);
  if (!f.data) {
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a column");
    return false;
  }
  *f.present = 1;
  std::snprintf(f.unit, OI2_TEXT_SIZE, "%s", desc.item.unit);
  return true;
}

// Gives the first match in the dataset's order, compared with case. `key` selects the name field
// of T, and tables whose name is not present are skipped. The cast relies on each record starting
// with its oi2_table head.
template <class T> T *find_named(const oi2_dataset *d, oi2_kind kind, const char *name,
                                 oi2_text_key T::*key) {
  for (std::size_t i = 0; i < d->ntables; ++i)
    if (d->tables[i]->kind == kind) {
      T *t = reinterpret_cast<T *>(d->tables[i]);
      if ((t->*key).present && std::strcmp((t->*key).value, name) == 0)
        return t;
    }
  return nullptr;
}

} // namespace
} // namespace oifits

using namespace oifits;

// The caller owns the result, until oi2_table_free or oi2_dataset_add takes it. Columns and
// keywords that the revision requires are present at once, the columns zeroed; others are added
// with oi2_table_add.
oi2_table *oi2_table_new(oi2_kind kind, int revision, long numrec, int nwave,
                         STATUS *pStatus) {
  if (*pStatus)
    return nullptr;
  // The range of `kind` is tested first, since kind_of(kind) at the end of the condition needs a
  // valid one.
  if (kind < OI2_PRIMARY || kind >= OI2_NKINDS || numrec < 0 || nwave < 0 ||
      revision < 1 || revision > kind_of(kind).latest) {
    fail(pStatus, BAD_DIMEN, "no such table kind, revision or size");
    return nullptr;
  }
  const Kind &k = kind_of(kind);
  // Only kinds with per-channel columns have channels.
  if (std::none_of(k.columns, k.columns + k.ncolumns, [](const ColumnSpec &c) {
        return c.item.shape == OI2_PER_CHANNEL;
      }))
    nwave = 0;
  // Zeroed memory makes every column absent with a null block, so oi2_table_free can release the
  // table at whatever step below fails.
  auto *t = static_cast<oi2_table *>(std::calloc(1, k.record_size));
  if (!t) {
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table");
    return nullptr;
  }
  *t = {kind, revision, 1, 0, numrec, nwave, nullptr};
  // `required` is a mask with one bit a revision: revision 2 tests bit value 4.
  const unsigned bit = 1u << revision;
  // Every size checked before any block is allocated.
  long n;
  for (int i = 0; i < k.ncolumns; ++i)
    if ((k.columns[i].item.required & bit) && !column_size(t, k.columns[i], &n, pStatus)) {
      oi2_table_free(t);
      return nullptr;
    }
  for (int i = 0; i < k.nkeywords; ++i)
    if (k.keywords[i].item.required & bit)
      *reinterpret_cast<int *>(reinterpret_cast<char *>(t) + k.keywords[i].offset) = 1;
  for (int i = 0; i < k.ncolumns; ++i)
    if ((k.columns[i].item.required & bit) && !allocate_column(t, k.columns[i], pStatus)) {
      oi2_table_free(t);
      return nullptr;
    }
  return t;
}

// Names match without regard to case, columns before keywords. A column's block is sized from the
// table's present numrec and nwave, so these must be settled first. A keyword is only marked
// present; its value stays as it was.
STATUS oi2_table_add(oi2_table *table, const char *name, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  const Kind &k = kind_of(table->kind);
  for (int i = 0; i < k.ncolumns; ++i)
    if (strcasecmp(k.columns[i].item.name, name) == 0) {
      allocate_column(table, k.columns[i], pStatus);
      return *pStatus;
    }
  for (int i = 0; i < k.nkeywords; ++i)
    if (strcasecmp(k.keywords[i].item.name, name) == 0) {
      *reinterpret_cast<int *>(reinterpret_cast<char *>(table) + k.keywords[i].offset) = 1;
      return 0;
    }
  fail(pStatus, BAD_COL_NUM, "the table kind has no such column or keyword");
  return *pStatus;
}

// Frees what the record points to but not the record, because a dataset's primary head is embedded
// in it and has no allocation of its own. Pointers and flags are reset, so a second call finds
// nothing to free.
static void release_fields(oi2_table *table) {
  const Kind &k = kind_of(table->kind);
  for (int i = 0; i < k.ncolumns; ++i) {
    ColumnField f = column_field(table, k.columns[i]);
    std::free(f.data);
    f.data = nullptr;
    *f.present = 0;
  }
  // Made with new in kept_of, so it needs delete, unlike the column blocks and the record.
  delete table->kept;
  table->kept = nullptr;
}

void oi2_table_free(oi2_table *table) {
  if (!table)
    return;
  release_fields(table);
  std::free(table);
}

// Takes ownership of the table in every case: on failure, even one from before the call, the table
// is freed. A caller must not touch it after an error.
STATUS oi2_dataset_add(oi2_dataset *pData, oi2_table *table, STATUS *pStatus) {
  if (*pStatus) {
    oi2_table_free(table);
    return *pStatus;
  }
  // Held apart from pData->tables, since a failed realloc leaves the old array valid and still
  // owned by the dataset.
  void *grown = std::realloc(pData->tables, (pData->ntables + 1) * sizeof(oi2_table *));
  if (!grown) {
    oi2_table_free(table);
    fail(pStatus, MEMORY_ALLOCATION, "cannot grow the dataset");
    return *pStatus;
  }
  pData->tables = static_cast<oi2_table **>(grown);
  pData->tables[pData->ntables++] = table;
  return 0;
}

// The closing memset leaves an empty dataset with no dangling pointers; the oi2_dataset itself is
// the caller's.
void oi2_dataset_free(oi2_dataset *pData) {
  for (std::size_t i = 0; i < pData->ntables; ++i)
    oi2_table_free(pData->tables[i]);
  std::free(pData->tables);
  for (std::size_t i = 0; i < pData->nothers; ++i)
    delete pData->others[i];
  std::free(pData->others);
  oi2_notes_clear(&pData->notes);
  release_fields(&pData->primary.head);
  std::memset(pData, 0, sizeof *pData);
}

// The text is copied, so the caller keeps its own. A lack of memory is no error here: the note is
// lost and counted in `dropped`.
void oi2_notes_add(oi2_notes *notes, const char *text) {
  if (!notes || !text)
    return;
  char *copy = strdup(text);
  void *grown = copy ? std::realloc(notes->text, (notes->count + 1) * sizeof(char *)) : nullptr;
  if (!grown) {
    std::free(copy);
    ++notes->dropped;
    return;
  }
  notes->text = static_cast<char **>(grown);
  notes->text[notes->count++] = copy;
}

void oi2_notes_clear(oi2_notes *notes) {
  for (std::size_t i = 0; i < notes->count; ++i)
    std::free(notes->text[i]);
  std::free(notes->text);
  *notes = {};
}

size_t oi2_count(const oi2_dataset *pData, oi2_kind kind) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < pData->ntables; ++i)
    n += pData->tables[i]->kind == kind;
  return n;
}

// `i` counts down only on tables of the kind, as the test of the kind comes first. With i = 1 the
// first match lowers it to 0 and the second is returned; null when there are too few.
oi2_table *oi2_nth(const oi2_dataset *pData, oi2_kind kind, size_t i) {
  for (std::size_t t = 0; t < pData->ntables; ++t)
    if (pData->tables[t]->kind == kind && i-- == 0)
      return pData->tables[t];
  return nullptr;
}

// The first match over all target tables wins. `row` is counted from 0, may be null, and is left
// unwritten when nothing is found.
oi2_target *oi2_lookup_target(const oi2_dataset *pData, int target_id, long *row) {
  for (std::size_t t = 0; t < pData->ntables; ++t) {
    if (pData->tables[t]->kind != OI2_TARGET)
      continue;
    auto *targets = reinterpret_cast<oi2_target *>(pData->tables[t]);
    if (!targets->target_id.present)
      continue;
    for (long r = 0; r < targets->head.numrec; ++r)
      if (targets->target_id.data[r] == target_id) {
        if (row)
          *row = r;
        return targets;
      }
  }
  return nullptr;
}

oi2_array *oi2_lookup_array(const oi2_dataset *pData, const char *arrname) {
  return find_named(pData, OI2_ARRAY, arrname, &oi2_array::arrname);
}

oi2_wavelength *oi2_lookup_wavelength(const oi2_dataset *pData, const char *insname) {
  return find_named(pData, OI2_WAVELENGTH, insname, &oi2_wavelength::insname);
}

oi2_corr *oi2_lookup_corr(const oi2_dataset *pData, const char *corrname) {
  return find_named(pData, OI2_CORR, corrname, &oi2_corr::corrname);
}

int oi2_nkeywords(oi2_kind kind) { return kind_of(kind).nkeywords; }
// The index is not checked: it must lie in 0 to oi2_nkeywords(kind) - 1, and likewise for columns
// below.
const oi2_item *oi2_keyword(oi2_kind kind, int i) { return &kind_of(kind).keywords[i].item; }
int oi2_ncolumns(oi2_kind kind) { return kind_of(kind).ncolumns; }
const oi2_item *oi2_column(oi2_kind kind, int i) { return &kind_of(kind).columns[i].item; }
const char *oi2_extname(oi2_kind kind) { return kind_of(kind).extname; }

// Points to the whole key structure, whose type follows the item's type, and not to its value
// alone.
void *oi2_keyword_field(oi2_table *table, int i) {
  return reinterpret_cast<char *>(table) + kind_of(table->kind).keywords[i].offset;
}
void *oi2_column_field(oi2_table *table, int i) {
  return reinterpret_cast<char *>(table) + kind_of(table->kind).columns[i].offset;
}
// Values in one row; the whole block holds this times numrec.
long oi2_column_values(const oi2_table *table, int i) {
  return values_per_row(kind_of(table->kind).columns[i].item, table->nwave);
}

size_t oi2_table_kept_cards(const oi2_table *table) {
  return table->kept ? table->kept->cards.size() : 0;
}
// Valid only for i below oi2_table_kept_cards, whose 0 for a table without kept items keeps a loop
// from reaching the null pointer here.
const char *oi2_table_kept_card(const oi2_table *table, size_t i) {
  return table->kept->cards[i];
}
size_t oi2_table_kept_columns(const oi2_table *table) {
  return table->kept ? table->kept->columns.size() : 0;
}
// The text belongs to the table's kept column and must not be freed by the caller.
const char *oi2_table_kept_column(const oi2_table *table, size_t i) {
  return table->kept->columns[i].name.c_str();
}
int oi2_other_hdu(const oi2_other *other) { return other->hdu; }
const char *oi2_other_extname(const oi2_other *other) { return other->extname.c_str(); }
