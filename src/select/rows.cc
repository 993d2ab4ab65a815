/*
 * Builds one table out of rows picked from several tables of the same kind. gather_rows copies the
 * base record, detaches what that shallow copy shares with base, and then has gather_column
 * allocate and fill each model column and gather_kept rebuild the bytes of the kept ones. A
 * failure at any step ends in one oi2_table_free of the half-built table. filled_columns runs on
 * the finished result, since it reads the present flags that gather_column may have raised.
 */
#include "rows.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "oi2_kept.h"

namespace oifits {

namespace {

// Fills `count` values of an absent column: NaN for reals, zero bytes for
// the others (0, false, "").
void fill_absent(void *out, oi2_type type, long count) {
  if (type == OI2_DOUBLE)
    for (long v = 0; v < count; ++v)
      static_cast<double *>(out)[v] = std::numeric_limits<double>::quiet_NaN();
  else if (type == OI2_FLOAT)
    for (long v = 0; v < count; ++v)
      static_cast<float *>(out)[v] = std::numeric_limits<float>::quiet_NaN();
  else
    std::memset(out, 0, std::size_t(count) * item_size(type));
}

// False means only that the allocation failed; a column absent from base and from every row's
// table is a success that leaves its data null.
bool gather_column(oi2_table *t, const ColumnSpec &desc, const std::vector<RowRef> &rows) {
  ColumnField out = column_field(t, desc);
  const oi2_table *with = nullptr;
  for (const RowRef &r : rows)
    if (*column_field(const_cast<oi2_table *>(r.table), desc).present) {
      with = r.table;
      break;
    }
  if (!*out.present && !with)
    return true;
  if (!*out.present) {
    // `with` cannot be null here: the return above took the case where neither base nor a row has
    // the column.
    std::strcpy(out.unit, column_field(const_cast<oi2_table *>(with), desc).unit);
    *out.present = 1;
  }
  const long values = values_per_row(desc.item, 0);
  const std::size_t size = item_size(desc.item.type) * std::size_t(values);
  auto *block = static_cast<unsigned char *>(allocate_block(rows.size() * std::size_t(values),
                                                            item_size(desc.item.type), false));
  if (!block)
    return false;
  // With three doubles a row (24 bytes), rows[2] lands at byte 48 of the block, whatever its row
  // number in its own table.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ColumnField from = column_field(const_cast<oi2_table *>(rows[k].table), desc);
    if (from.data)
      std::memcpy(block + k * size, static_cast<const unsigned char *>(from.data) +
                                        std::size_t(rows[k].row) * size, size);
    else
      fill_absent(block + k * size, desc.item.type, values);
  }
  out.data = block;
  return true;
}

// P and Q cells are descriptors pointing into their own table's heap, so their bytes would mean
// nothing in another table.
const KeptColumn *kept_column_like(const oi2_table *t, const KeptColumn &like) {
  if (!t->kept || like.tform.find_first_of("PQ") != std::string::npos)
    return nullptr;
  for (const KeptColumn &c : t->kept->columns)
    if (c.name == like.name && c.tform == like.tform && c.width == like.width)
      return &c;
  return nullptr;
}

void gather_kept(const oi2_table *base, oi2_kept *kept, const std::vector<RowRef> &rows) {
  bool in_place = true;
  // Only positions base has are compared: base's 3 rows followed by one of another table still
  // count as in place.
  for (std::size_t k = 0; k < rows.size() && k < std::size_t(base->numrec); ++k)
    in_place &= rows[k].table == base && rows[k].row == long(k);
  if (!in_place)
    for (StoredForm &form : kept->forms) {
      form.cells.reset();
      form.rows = 0;
    }
  for (KeptColumn &c : kept->columns) {
    // The vector starts zeroed, which is what a row without a matching kept column is left with.
    std::vector<unsigned char> bytes(rows.size() * std::size_t(c.width));
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const KeptColumn *from = rows[k].table == base ? &c : kept_column_like(rows[k].table, c);
      if (from)
        std::memcpy(bytes.data() + k * std::size_t(c.width),
                    from->bytes.data() + std::size_t(rows[k].row) * std::size_t(c.width),
                    std::size_t(c.width));
    }
    // Swapped in only after the loop, because base's rows are read from the old c.bytes.
    c.bytes.swap(bytes);
  }
}

} // namespace

oi2_table *gather_rows(const oi2_table *base, const std::vector<RowRef> &rows) {
  const Kind &k = kind_of(base->kind);
  auto *t = static_cast<oi2_table *>(std::calloc(1, k.record_size));
  if (!t)
    return nullptr;
  std::memcpy(t, base, k.record_size);
  t->kept = nullptr;
  t->numrec = long(rows.size());
  // Cleared before anything can fail; otherwise freeing the new table would release blocks that
  // base still owns.
  for (int i = 0; i < k.ncolumns; ++i)
    column_field(t, k.columns[i]).data = nullptr;
  bool ok = true;
  for (int i = 0; i < k.ncolumns && ok; ++i)
    ok = gather_column(t, k.columns[i], rows);
  if (ok && base->kept) {
    t->kept = new (std::nothrow) oi2_kept(*base->kept);
    ok = t->kept != nullptr;
    for (std::size_t f = 0; ok && f < t->kept->forms.size(); ++f)
      ok = t->kept->forms[f].copied_whole(base->kept->forms[f]);
    if (ok)
      gather_kept(base, t->kept, rows);
  }
  if (!ok) {
    oi2_table_free(t);
    return nullptr;
  }
  return t;
}

// A column gives at most one entry, and `lacking` points at the caller's table, which must outlive
// the result.
std::vector<FilledColumn> filled_columns(oi2_table *t, const std::vector<RowRef> &rows) {
  const Kind &k = kind_of(t->kind);
  std::vector<FilledColumn> filled;
  for (int i = 0; i < k.ncolumns; ++i) {
    if (!*column_field(t, k.columns[i]).present)
      continue;
    for (const RowRef &r : rows)
      if (!*column_field(const_cast<oi2_table *>(r.table), k.columns[i]).present) {
        filled.push_back({k.columns[i].item.name, r.table});
        break;
      }
  }
  return filled;
}

} // namespace oifits
