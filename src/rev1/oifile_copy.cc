// The deep copies of the six table records.
#include "oifile.h"

#include <cstdlib>
#include <cstring>

#include "layout.h"
#include "oifile_kinds.h"
#include "table_ops.h"

using namespace oifits;

namespace {

// A null source gives null without counting as a failure. Zero bytes still request one, because
// malloc(0) may return null and would pass for exhausted memory. The flag is only ever cleared, so
// one flag can cover a run of calls.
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

// The kind must be one that revision 1 has, since v1_kind gives null for others and the result is
// used unchecked.
template <class T> T *copy_of(oi2_kind kind, const T *pInTab) {
  return static_cast<T *>(v1_kind(kind)->copy(pInTab));
}

} // namespace

namespace oifits {

void *duplicate_table(const Layout &layout, const void *table,
                      std::size_t record_size) {
  void *copy = std::malloc(record_size);
  if (!copy)
    return nullptr;
  // This brings over the scalar fields and names, but also the source's array pointers. Each of
  // those must be replaced before the copy can be released, or the source's arrays would be freed.
  std::memcpy(copy, table, record_size);
  const long n = table_count(layout, table);
  bool ok = true;
  if (layout.row_size == 0) {
    // The loop carries on after a failed allocation so that no slot keeps a source pointer: if the
    // second of three columns fails, the slots hold a new block, null and a new block.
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
    // The source array is found at the same row and column offset: with 200-byte rows, row 3
    // starts at byte 600. After a failure the remaining slots stay null.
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

oi_target *dup_oi_target(const oi_target *pInTab) { return copy_of(OI2_TARGET, pInTab); }
oi_array *dup_oi_array(const oi_array *pInTab) { return copy_of(OI2_ARRAY, pInTab); }
oi_wavelength *dup_oi_wavelength(const oi_wavelength *pInTab) {
  return copy_of(OI2_WAVELENGTH, pInTab);
}
oi_vis *dup_oi_vis(const oi_vis *pInTab) { return copy_of(OI2_VIS, pInTab); }
oi_vis2 *dup_oi_vis2(const oi_vis2 *pInTab) { return copy_of(OI2_VIS2, pInTab); }
oi_t3 *dup_oi_t3(const oi_t3 *pInTab) { return copy_of(OI2_T3, pInTab); }
