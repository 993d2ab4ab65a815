// What the parts of a merge share: the inputs as working copies, the
// lookups from each input's names and numbers to the result's, and the
// decisions taken, for the notes and the HISTORY cards.
#ifndef OIFITS_SELECT_MERGE_H
#define OIFITS_SELECT_MERGE_H

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "oifits2_merge.h"
#include "rows.h"

namespace oifits {

// How one input's references map to the result's.
struct InputMap {
  std::unordered_map<int, int> target;                  // TARGET_ID
  std::map<std::string, std::string> arrname, insname, corrname;
  std::map<std::string, std::unordered_map<int, int>> station; // by the input's ARRNAME
};

struct Merge {
  std::vector<oi2_dataset> work;   // deep copies of the inputs, taken apart
  std::vector<std::string> labels; // "input 2 (b.fits)"
  std::vector<InputMap> maps;      // one an input
  std::vector<std::string> decisions;
  oi2_merge_options options;
  int revision = 1;
  // Numbers no target or station of the result has, for references to
  // none in an input (kept dangling, never made to name another).
  int next_target = 1;
  std::map<std::string, int> next_station; // by the result's ARRNAME

  void decide(const std::string &line) { decisions.push_back(line); }
  // A note for each column of the gathered table t some of its rows'
  // tables lack, naming the input of the first.
  void note_filled(oi2_table *t, const std::vector<RowRef> &rows);
  // The tables of `kind` of input i, in file order.
  std::vector<oi2_table *> tables(std::size_t i, oi2_kind kind) const;
};

// oi2_merge; with `owned`, the datasets of the inputs (one an input) are
// the merge's to take apart instead of copies, and left released.
STATUS merge_into(std::vector<oi2_dataset> *owned, const oi2_merge_input *inputs, size_t n,
                  const oi2_merge_options *options, oi2_dataset *out, oi2_notes *notes,
                  STATUS *pStatus);

// The part of a merge each file does; each returns false, with *pStatus
// set, when the merge cannot go on.
// The OI_TARGET table of the result (null when no input has one).
bool join_targets(Merge &m, oi2_table **out, STATUS *pStatus);
// The OI_ARRAY tables of the result, in order.
bool join_arrays(Merge &m, std::vector<oi2_table *> *out, STATUS *pStatus);
// The OI_WAVELENGTH and OI_CORR tables of the result, in order; the
// tables handed over are taken out of the working copies.
bool join_wavelengths(Merge &m, std::vector<oi2_table *> *out, STATUS *pStatus);
void name_correlations(Merge &m, std::vector<oi2_table *> *out);
// Input i's OI_VIS, OI_VIS2, OI_T3, OI_FLUX and OI_INSPOL tables, remapped.
void remap_references(Merge &m, std::size_t i);
// The result's primary header from the inputs', and its HISTORY cards.
// OBJECT becomes 'MULTI' when the result has several targets.
bool merge_primary(Merge &m, const oi2_merge_input *inputs, oi2_dataset *result,
                   STATUS *pStatus);
// An EXTVER already taken for an EXTNAME becomes the next free one; a
// table without EXTVER whose EXTNAME another has gets the smallest free.
void renumber_extver(Merge &m, oi2_dataset *out);

// The name with the smallest suffix _2, _3, ... that `taken` refuses;
// names compared as `key` gives them.
template <class Taken> std::string free_name(const std::string &name, Taken &&taken) {
  for (int k = 2;; ++k) {
    std::string candidate = name + "_" + std::to_string(k);
    if (candidate.size() > OI2_TEXT_SIZE - 1)
      candidate = name.substr(0, OI2_TEXT_SIZE - 1 - (candidate.size() - name.size())) +
                  "_" + std::to_string(k);
    if (!taken(candidate))
      return candidate;
  }
}

// Two values alike for a join: the same bits, or both NaN.
bool same_value(double a, double b);

} // namespace oifits

#endif
