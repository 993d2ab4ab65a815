// OI_CORR and the CORRINDX columns that point into it: matrix indexes
// within 1..NDATA in the upper triangle, and the ranges of correlated
// values of the data tables inside the matrix and apart, each (IINDX,
// JINDX) pair once (2017 §4.9).
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "check.h"

namespace oifits::check {
namespace {

void check_matrix(Context &c, const oi2_corr *t) {
  if (!t->ndata.present || !t->iindx.present || !t->jindx.present)
    return;
  const Where w = where_of(c.data, &t->head);
  const int n = t->ndata.value;
  std::unordered_set<uint64_t> pairs;
  for (long row = 0; row < t->head.numrec; ++row) {
    const int i = t->iindx.data[row], j = t->jindx.data[row];
    if (!pairs.insert(uint64_t(uint32_t(i)) << 32 | uint32_t(j)).second &&
        c.report.room(kCorrPair, w, "JINDX"))
      c.report.add(kCorrPair, w, "JINDX", row + 1, std::to_string(j),
                   "IINDX " + std::to_string(i));
    if ((i < 1 || i > n) && c.report.room(kCorrIndex, w, "IINDX"))
      c.report.add(kCorrIndex, w, "IINDX", row + 1, std::to_string(i),
                   "NDATA " + std::to_string(n));
    if ((j < 1 || j > n) && c.report.room(kCorrIndex, w, "JINDX"))
      c.report.add(kCorrIndex, w, "JINDX", row + 1, std::to_string(j),
                   "NDATA " + std::to_string(n));
    if (j <= i && c.report.room(kCorrOrder, w, "JINDX"))
      c.report.add(kCorrOrder, w, "JINDX", row + 1, std::to_string(j),
                   "IINDX " + std::to_string(i));
  }
}

// A row's correlated values: matrix indexes first..last.
struct Range {
  long first, last;
  Where where;
  const char *column;
  long row;
};

std::string span(const Range &r) {
  return std::to_string(r.first) + ".." + std::to_string(r.last);
}

// The ranges of one table's CORRINDX columns, checked against NDATA and
// gathered by the OI_CORR they point into.
void collect(Context &c, const oi2_table *t, std::map<int, std::vector<Range>> &out) {
  const Kind &k = kind_of(t->kind);
  const oi2_text_key *name = text_key(t, "CORRNAME");
  const oi2_corr *corr = name ? oi2_lookup_corr(&c.data, name->value) : nullptr;
  const Where w = where_of(c.data, t);
  for (int i = 0; i < k.ncolumns; ++i) {
    const char *col_name = k.columns[i].item.name;
    const AnyColumn *col = column(t, col_name);
    if (!col || std::strncmp(col_name, "CORRINDX_", 9) != 0)
      continue;
    if (!name) {
      c.report.add(kCorrNoName, w, col_name, 0, "");
      continue;
    }
    if (!corr || !corr->ndata.present)
      continue;
    const auto *first = static_cast<const int32_t *>(col->data);
    for (long row = 0; row < t->numrec; ++row) {
      Range r{first[row], long(first[row]) + t->nwave - 1, w, col_name, row + 1};
      if ((r.first < 1 || r.last > corr->ndata.value) && c.report.room(kCorrRange, w, col_name))
        c.report.add(kCorrRange, w, col_name, row + 1, span(r),
                     "NDATA " + std::to_string(corr->ndata.value));
      out[where_of(c.data, &corr->head).hdu].push_back(r);
    }
  }
}

void check_overlaps(Context &c, std::vector<Range> &ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range &a, const Range &b) { return a.first < b.first; });
  const Range *reach = nullptr; // of the ranges so far, the one ending last
  for (const Range &r : ranges) {
    if (reach && r.first <= reach->last && c.report.room(kCorrOverlap, r.where, r.column))
      c.report.add(kCorrOverlap, r.where, r.column, r.row, span(r),
                   std::string("with ") + reach->column + " row " +
                       std::to_string(reach->row) + " of HDU " +
                       std::to_string(reach->where.hdu));
    if (!reach || r.last > reach->last)
      reach = &r;
  }
}

} // namespace

void check_corr(Context &c) {
  std::map<int, std::vector<Range>> ranges; // by the HDU of the OI_CORR
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    if (t->kind == OI2_CORR)
      check_matrix(c, reinterpret_cast<const oi2_corr *>(t));
    else if (t->kind >= OI2_VIS && t->kind <= OI2_FLUX)
      collect(c, t, ranges);
  }
  for (auto &[corr, list] : ranges)
    check_overlaps(c, list);
}

} // namespace oifits::check
