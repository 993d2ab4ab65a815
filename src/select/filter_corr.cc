// OI_CORR after a cut: the elements that the removed rows and channels
// held are removed, those left numbered 1.. in their old order, a pair
// kept when both its elements are, NDATA their count; every CORRINDX_*
// of the tables copied follows.
#include <algorithm>
#include <cstring>

#include "filter_plan.h"
#include "observables.h"
#include "oi2_kept.h"

namespace oifits {
namespace {

// The elements of one OI_CORR: which are held by what was removed, and
// their new numbers.
struct Elements {
  long ndata;
  std::vector<char> removed;  // by old number - 1
  std::vector<int32_t> renumbered; // new number by old number - 1, 0 when removed
  int32_t left = 0;
};

long ndata_of(const oi2_corr &corr) {
  if (corr.ndata.present)
    return std::max(corr.ndata.value, 0);
  long n = 0;
  for (long r = 0; corr.iindx.present && corr.jindx.present && r < corr.head.numrec; ++r)
    n = std::max<long>({n, corr.iindx.data[r], corr.jindx.data[r]});
  return n;
}

bool refers_to(const oi2_table &t, const char *corrname) {
  const char *name = keyword_text(&t, "CORRNAME");
  return is_measurement(t.kind) && name && std::strcmp(name, corrname) == 0;
}

// Marks the elements the table's removed cells held: its rows not kept,
// its channels not kept, all of it when the table goes.
void mark_removed(const oi2_table &t, const TablePlan &plan, Elements &e) {
  std::vector<char> row_kept(std::size_t(std::max(t.numrec, 0L)), plan.keep && plan.all_rows);
  if (plan.keep && !plan.all_rows)
    for (long r : plan.rows)
      row_kept[std::size_t(r)] = 1;
  std::vector<char> channel_kept(std::size_t(t.nwave), plan.keep && !plan.channels);
  if (plan.keep && plan.channels)
    for (int c : *plan.channels)
      channel_kept[std::size_t(c)] = 1;
  for (const Observable &o : kObservables) {
    const int32_t *index = observable_corrindx(&t, o);
    for (long r = 0; index && r < t.numrec; ++r)
      for (int c = 0; c < t.nwave; ++c) {
        const long element = long(index[r]) + c;
        if (element >= 1 && element <= e.ndata && !(row_kept[std::size_t(r)] && channel_kept[std::size_t(c)]))
          e.removed[std::size_t(element - 1)] = 1;
      }
  }
}

// The CORRINDX_* of an output table cut from `src`: the new number of its
// first kept element.  An index that named no element stays as it was.
void renumber_indices(const oi2_table &src, const TablePlan &plan, oi2_table &out,
                      const Elements &e) {
  const long first_channel = plan.channels && !plan.channels->empty() ? (*plan.channels)[0] : 0;
  for (const Observable &o : kObservables) {
    const int32_t *old = observable_corrindx(&src, o);
    auto *now = const_cast<int32_t *>(observable_corrindx(&out, o));
    for (long i = 0; old && now && i < out.numrec; ++i) {
      const long element = long(old[plan.all_rows ? i : plan.rows[std::size_t(i)]]) + first_channel;
      if (element >= 1 && element <= e.ndata && e.renumbered[std::size_t(element - 1)])
        now[i] = e.renumbered[std::size_t(element - 1)];
    }
  }
}

// The elements of the OI_CORR after the plans of the tables referring to it.
Elements elements_of(const oi2_dataset &in, const std::vector<TablePlan> &plans,
                     const oi2_corr &corr) {
  Elements e{ndata_of(corr), {}, {}, 0};
  e.removed.assign(std::size_t(e.ndata), 0);
  for (std::size_t i = 0; i < in.ntables; ++i)
    if (refers_to(*in.tables[i], corr.corrname.value))
      mark_removed(*in.tables[i], plans[i], e);
  e.renumbered.assign(std::size_t(e.ndata), 0);
  for (long n = 0; n < e.ndata; ++n)
    if (!e.removed[std::size_t(n)])
      e.renumbered[std::size_t(n)] = ++e.left;
  return e;
}

bool in_use(const Elements &e, int32_t element) {
  return element >= 1 && element <= e.ndata && e.renumbered[std::size_t(element - 1)];
}

} // namespace

void plan_corr(const oi2_dataset &in, std::vector<TablePlan> &plans) {
  for (std::size_t k = 0; k < in.ntables; ++k) {
    if (in.tables[k]->kind != OI2_CORR || !plans[k].keep)
      continue;
    const auto &corr = *reinterpret_cast<const oi2_corr *>(in.tables[k]);
    if (!corr.corrname.present || !corr.iindx.present || !corr.jindx.present)
      continue;
    const Elements e = elements_of(in, plans, corr);
    if (e.left == e.ndata)
      continue; // nothing removed: the table as it was
    plans[k].all_rows = false;
    plans[k].rows.clear();
    for (long r = 0; r < corr.head.numrec; ++r)
      if (in_use(e, corr.iindx.data[r]) && in_use(e, corr.jindx.data[r]))
        plans[k].rows.push_back(r);
  }
}

void rebuild_corr(const oi2_dataset &in, const std::vector<TablePlan> &plans,
                  const std::vector<oi2_table *> &copied, oi2_notes *notes) {
  for (std::size_t k = 0; k < in.ntables; ++k) {
    if (in.tables[k]->kind != OI2_CORR || !copied[k] || plans[k].all_rows)
      continue;
    const auto &corr = *reinterpret_cast<const oi2_corr *>(in.tables[k]);
    const Elements e = elements_of(in, plans, corr);
    auto &out = *reinterpret_cast<oi2_corr *>(copied[k]);
    for (long r = 0; r < out.head.numrec; ++r) {
      out.iindx.data[r] = e.renumbered[std::size_t(out.iindx.data[r] - 1)];
      out.jindx.data[r] = e.renumbered[std::size_t(out.jindx.data[r] - 1)];
    }
    out.ndata.value = e.left;
    out.ndata.present = 1;
    note(notes, table_label(corr.head) + ": " + std::to_string(e.ndata - e.left) + " of " +
                    std::to_string(e.ndata) + " elements and " +
                    std::to_string(corr.head.numrec - out.head.numrec) + " of " +
                    std::to_string(corr.head.numrec) + " pairs removed");
    for (std::size_t i = 0; i < in.ntables; ++i)
      if (copied[i] && refers_to(*in.tables[i], corr.corrname.value))
        renumber_indices(*in.tables[i], plans[i], *copied[i], e);
  }
}

} // namespace oifits
