// oi2_merge: the inputs copied, brought to one revision, their targets,
// arrays, instruments and correlations joined, every reference remapped,
// and the tables gathered into the result in order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "diagnostics.h"
#include "layout.h"
#include "merge.h"
#include "oi2_kept.h"
#include "oifits2_convert.h"

namespace oifits {

// Null slots are skipped, since tables handed to the result leave them behind. The pointers
// returned still belong to the working copy.
std::vector<oi2_table *> Merge::tables(std::size_t i, oi2_kind kind) const {
  std::vector<oi2_table *> found;
  for (std::size_t n = 0; n < work[i].ntables; ++n)
    if (work[i].tables[n] && work[i].tables[n]->kind == kind)
      found.push_back(work[i].tables[n]);
  return found;
}

// The input is found by looking for the lacking table's address in the working copies, so this
// must run while that table still sits in its slot. The first input that holds it ends the search.
void Merge::note_filled(oi2_table *t, const std::vector<RowRef> &rows) {
  for (const FilledColumn &c : filled_columns(t, rows))
    for (std::size_t i = 0; i < work.size(); ++i)
      if (std::find(work[i].tables, work[i].tables + work[i].ntables, c.lacking) !=
          work[i].tables + work[i].ntables) {
        decide(std::string(oi2_extname(t->kind)) + " " + c.name + " left empty (NaN, 0 or '') " +
               "in the rows of " + labels[i] + ", which has no such column");
        break;
      }
}

namespace {

// The revision of a dataset: the highest of its tables of the six kinds
// both revisions define (1 when it has none).
int revision_of(const oi2_dataset &d) {
  int revision = 1;
  // Slots are read without a null test, so this is for datasets not yet taken apart.
  for (std::size_t i = 0; i < d.ntables; ++i)
    if (kind_of(d.tables[i]->kind).latest == 2)
      revision = std::max(revision, d.tables[i]->revision);
  return revision;
}

bool refused(const oi2_merge_input *inputs, std::size_t n, const oi2_merge_options &o,
             STATUS *pStatus) {
  if (n == 0 || !inputs)
    return fail(pStatus, BAD_OPTION, "a merge needs at least one dataset"), true;
  // The finite test also catches NaN, which a plain `< 0` would let through.
  if (!std::isfinite(o.separation_arcsec) || o.separation_arcsec < 0)
    return fail(pStatus, BAD_OPTION, "the separation must be finite and not negative"), true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!inputs[i].dataset)
      return fail(pStatus, NULL_INPUT_PTR, "a merge input has no dataset"), true;
    if (inputs[i].dataset->partial)
      return fail(pStatus, BAD_OPTION,
                  ("input " + std::to_string(i + 1) +
                   " was read in part; a merge of it would lose the rest")
                      .c_str()),
             true;
  }
  return false;
}

std::string label_of(std::size_t i, const oi2_merge_input &in) {
  std::string label = "input " + std::to_string(i + 1);
  return in.name ? label + " (" + in.name + ")" : label;
}

// The working copies (unless the merge owns the inputs already), each at
// the result's revision.
bool prepare(Merge &m, const oi2_merge_input *inputs, std::size_t n, oi2_notes *notes,
             STATUS *pStatus) {
  // An empty `work` means merge_into was given no datasets to own, so the inputs must be copied.
  const bool copy = m.work.empty();
  m.work.resize(n);
  m.maps.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // merge_into frees each element of `work` at the end, including those a failed copy kept this
    // function from reaching; they must be empty by then.
    if (copy)
      std::memset(&m.work[i], 0, sizeof m.work[i]);
    m.labels.push_back(label_of(i, inputs[i]));
    m.revision = std::max(m.revision, revision_of(*inputs[i].dataset));
  }
  // A second loop, because the highest revision is known only after all inputs are seen: with
  // inputs of revisions 1 and 2, the first is converted to 2. A failed copy also takes the
  // `continue`, and the status then ends the loop.
  for (std::size_t i = 0; i < n && *pStatus == 0; ++i) {
    if ((copy && oi2_dataset_copy(inputs[i].dataset, &m.work[i], pStatus)) ||
        revision_of(m.work[i]) == m.revision)
      continue;
    oi2_notes lines = {};
    oi2_set_revision(&m.work[i], m.revision, &lines, pStatus);
    note(notes, m.labels[i] + " brought to revision " + std::to_string(m.revision));
    for (std::size_t k = 0; k < lines.count; ++k)
      note(notes, m.labels[i] + ": " + lines.text[k]);
    oi2_notes_clear(&lines);
  }
  return *pStatus == 0;
}

// Appends the table to the result, numbered as the written file will
// number its HDU.
bool append(oi2_dataset *out, oi2_table *t, STATUS *pStatus) {
  // The primary HDU is number 1, so the first extension is 2; after two tables and one other
  // extension the next is 5.
  t->hdu = int(out->ntables + out->nothers + 2);
  return oi2_dataset_add(out, t, pStatus) == 0;
}

// Takes ownership of `o` even on failure, when it is deleted. The old array then stays in `out`
// for its owner to free.
bool append_other(oi2_dataset *out, oi2_other *o, STATUS *pStatus) {
  auto **grown = static_cast<oi2_other **>(
      std::realloc(out->others, (out->nothers + 1) * sizeof(oi2_other *)));
  if (!grown) {
    delete o;
    return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate the merged dataset"), false;
  }
  out->others = grown;
  o->hdu = int(out->ntables + out->nothers + 2);
  out->others[out->nothers++] = o;
  return true;
}

// Input i's data tables and other extensions, in their order in its file,
// taken out of its working copy.
bool carry_rest(Merge &m, std::size_t i, oi2_dataset *out, STATUS *pStatus) {
  oi2_dataset &d = m.work[i];
  std::size_t t = 0, o = 0;
  while (*pStatus == 0 && (t < d.ntables || o < d.nothers)) {
    // Merges two lists by HDU number: tables at 2 and 5 with another extension at 4 come out as 2,
    // 4, 5. A null slot or a table without a number counts as next, so that the loop moves past
    // it.
    const bool table_next =
        t < d.ntables && (o >= d.nothers || !d.tables[t] || d.tables[t]->hdu <= 0 ||
                          d.tables[t]->hdu < oi2_other_hdu(d.others[o]));
    if (!table_next) {
      append_other(out, d.others[o], pStatus);
      d.others[o++] = nullptr;
      continue;
    }
    oi2_table *table = d.tables[t++];
    // These kinds reach the result through the joins. What is still in the working copy is freed
    // with it.
    if (!table || table->kind < OI2_VIS || table->kind == OI2_CORR)
      continue;
    // The slot is emptied before the append, which takes the table even when it fails; otherwise
    // it would be freed twice.
    d.tables[t - 1] = nullptr;
    append(out, table, pStatus);
  }
  return *pStatus == 0;
}

// The order matters. The joins come first because remapping relies on their lookups, and each
// input is remapped before carry_rest moves its tables out. Extension versions and the primary
// header come last, when the result holds all its tables.
bool run(Merge &m, const oi2_merge_input *inputs, std::size_t n, oi2_dataset *out,
         oi2_notes *notes, STATUS *pStatus) {
  if (!prepare(m, inputs, n, notes, pStatus))
    return false;
  oi2_table *target = nullptr;
  std::vector<oi2_table *> tables;
  if (!join_targets(m, &target, pStatus))
    return false;
  if (target)
    tables.push_back(target);
  bool ok = join_arrays(m, &tables, pStatus) && join_wavelengths(m, &tables, pStatus);
  if (ok)
    name_correlations(m, &tables);
  // Until appended, these tables belong to neither the result nor a working copy, so after a
  // failure the remaining ones are freed here.
  for (oi2_table *t : tables) {
    if (ok)
      ok = append(out, t, pStatus); // the result owns it, also on failure
    else
      oi2_table_free(t);
  }
  for (std::size_t i = 0; ok && i < n; ++i) {
    remap_references(m, i);
    ok = carry_rest(m, i, out, pStatus);
  }
  if (!ok)
    return false;
  renumber_extver(m, out);
  return merge_primary(m, inputs, out, pStatus);
}

} // namespace

STATUS merge_into(std::vector<oi2_dataset> *owned, const oi2_merge_input *inputs, size_t n,
                  const oi2_merge_options *options, oi2_dataset *out, oi2_notes *notes,
                  STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  // Whatever `out` held is overwritten, not freed. Zeroing it before the checks leaves an empty
  // dataset when the merge is refused.
  std::memset(out, 0, sizeof *out);
  Merge m;
  m.options = options ? *options : oi2_merge_options OI2_MERGE_OPTIONS_INIT;
  if (refused(inputs, n, m.options, pStatus))
    return *pStatus;
  // Swapped only after the checks, so a refusal leaves the owned datasets untouched. A swap keeps
  // the elements at their addresses, so inputs that point into the vector remain valid.
  if (owned)
    m.work.swap(*owned);
  const bool ok = run(m, inputs, n, out, notes, pStatus);
  // Frees what the result did not take; the slots of moved tables are null by now. This must
  // follow run(), which reads the inputs to its end.
  for (oi2_dataset &d : m.work)
    oi2_dataset_free(&d);
  if (owned)
    m.work.swap(*owned);
  if (!ok) {
    oi2_dataset_free(out);
    return *pStatus;
  }
  // Decisions are noted only on success, whereas the notes on revision changes were already added
  // in prepare().
  for (const std::string &line : m.decisions)
    note(notes, line);
  return *pStatus;
}

} // namespace oifits

STATUS oi2_merge(const oi2_merge_input *inputs, size_t n, const oi2_merge_options *options,
                 oi2_dataset *out, oi2_notes *notes, STATUS *pStatus) {
  return oifits::merge_into(nullptr, inputs, n, options, out, notes, pStatus);
}
