// Deep copies of revision-2 datasets: every column block, the kept items
// with their stored cells, the other extensions and the notes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diagnostics.h"
#include "oi2_kept.h"

using namespace oifits;

StoredForm::StoredForm(const StoredForm &other)
    : tform(other.tform), datatype(other.datatype), repeat(other.repeat), scale(other.scale),
      zero(other.zero), width(other.width), rows(other.rows) {
  if (!other.cells)
    return;
  cells.reset(static_cast<unsigned char *>(
      allocate_block(std::size_t(rows), std::size_t(width), false)));
  if (cells)
    std::memcpy(cells.get(), other.cells.get(), std::size_t(rows) * std::size_t(width));
}

namespace oifits {

oi2_kept *copy_kept(const oi2_kept &kept) {
  auto *copy = new (std::nothrow) oi2_kept(kept);
  if (copy && !std::equal(copy->forms.begin(), copy->forms.end(), kept.forms.begin(),
                          [](const StoredForm &c, const StoredForm &o) {
                            return c.copied_whole(o);
                          })) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool copy_extensions(const oi2_dataset &src, oi2_dataset *dst) {
  dst->partial = src.partial;
  if (src.nothers &&
      !(dst->others = static_cast<oi2_other **>(std::calloc(src.nothers, sizeof(oi2_other *)))))
    return false;
  for (std::size_t i = 0; i < src.nothers; ++i) {
    if (!(dst->others[dst->nothers] = new (std::nothrow) oi2_other(*src.others[i])))
      return false;
    ++dst->nothers;
  }
  dst->notes.dropped = src.notes.dropped;
  if (src.notes.count &&
      !(dst->notes.text = static_cast<char **>(std::calloc(src.notes.count, sizeof(char *)))))
    return false;
  for (std::size_t i = 0; i < src.notes.count; ++i) {
    if (!(dst->notes.text[dst->notes.count] = strdup(src.notes.text[i])))
      return false;
    ++dst->notes.count;
  }
  return true;
}

} // namespace oifits

namespace {

// Fills `dst`, a record of src's kind, with src's head, keywords and
// columns, each column in a block of its own, and its kept items.  False
// when out of memory; `dst` then owns only what it was given, so that
// oi2_table_free (or oi2_dataset_free, for the primary header) releases it.
bool copy_fields(const oi2_table *src, oi2_table *dst) {
  const Kind &k = kind_of(src->kind);
  std::memcpy(dst, src, k.record_size);
  dst->kept = nullptr;
  for (int i = 0; i < k.ncolumns; ++i)
    column_field(dst, k.columns[i]).data = nullptr;
  auto *from = const_cast<oi2_table *>(src); // read only
  for (int i = 0; i < k.ncolumns; ++i) {
    const void *values = column_field(from, k.columns[i]).data;
    if (!values)
      continue;
    const std::size_t n = std::size_t(std::max(src->numrec, 0L)) *
                          std::size_t(values_per_row(k.columns[i].item, src->nwave));
    const std::size_t size = item_size(k.columns[i].item.type);
    void *block = allocate_block(n, size, false);
    if (!block)
      return false;
    std::memcpy(block, values, n * size);
    column_field(dst, k.columns[i]).data = block;
  }
  return !src->kept || (dst->kept = copy_kept(*src->kept));
}

// Fills the empty `dst` with everything of src; false when out of memory,
// `dst` then holding only what oi2_dataset_free releases.
bool copy_dataset(const oi2_dataset &src, oi2_dataset *dst) {
  if (!copy_fields(&src.primary.head, &dst->primary.head))
    return false;
  if (src.ntables &&
      !(dst->tables = static_cast<oi2_table **>(std::calloc(src.ntables, sizeof(oi2_table *)))))
    return false;
  for (std::size_t i = 0; i < src.ntables; ++i) {
    const oi2_table *table = src.tables[i];
    auto *copy = static_cast<oi2_table *>(std::calloc(1, kind_of(table->kind).record_size));
    if (!copy)
      return false;
    dst->tables[dst->ntables++] = copy;
    if (!copy_fields(table, copy))
      return false;
  }
  return copy_extensions(src, dst);
}

} // namespace

STATUS oi2_dataset_copy(const oi2_dataset *src, oi2_dataset *dst, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (src == dst) {
    fail(pStatus, BAD_OPTION, "a dataset cannot be copied onto itself");
    return *pStatus;
  }
  std::memset(dst, 0, sizeof *dst);
  if (!copy_dataset(*src, dst)) {
    oi2_dataset_free(dst);
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a copy of the dataset");
  }
  return *pStatus;
}
