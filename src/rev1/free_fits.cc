// Releases of the six table records: every array a table owns, never the
// table record itself.
#include <cstdlib>

#include "exchange.h"
#include "layout.h"
#include "table_ops.h"

namespace oifits {

void release_table(const Layout &layout, void *table) {
  if (layout.row_size == 0) { // columnar: one block per column
    for (int i = 0; i < layout.ncolumns; ++i)
      std::free(field<void *>(table, layout.columns[i].offset));
    return;
  }
  char *rows = field<char *>(table, layout.rows_offset);
  for_each_channel_array(layout, rows, table_count(layout, table),
                         [](void *&slot, long, const Column &) { std::free(slot); });
  std::free(rows);
}

} // namespace oifits

using oifits::release_table;

void free_oi_target(oi_target *pTargets) {
  release_table(oifits::kTargetLayout, pTargets);
}
void free_oi_array(oi_array *pArray) {
  release_table(oifits::kArrayLayout, pArray);
}
void free_oi_wavelength(oi_wavelength *pWave) {
  release_table(oifits::kWavelengthLayout, pWave);
}
void free_oi_vis(oi_vis *pVis) { release_table(oifits::kVisLayout, pVis); }
void free_oi_vis2(oi_vis2 *pVis2) {
  release_table(oifits::kVis2Layout, pVis2);
}
void free_oi_t3(oi_t3 *pT3) { release_table(oifits::kT3Layout, pT3); }
