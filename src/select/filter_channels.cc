// The channel criterion: which channels of each OI_WAVELENGTH the
// wavelength ranges keep.
#include "filter_plan.h"

namespace oifits {

// Lists for each INSNAME the channels, numbered from 0, whose EFF_WAVE the wavelength ranges keep;
// without ranges it returns no cuts.
ChannelCuts channel_cuts(const oi2_dataset &d, const Criteria &c) {
  ChannelCuts cuts;
  if (c.wavelength.empty())
    return cuts;
  for (std::size_t i = 0; i < oi2_count(&d, OI2_WAVELENGTH); ++i) {
    auto *wl = reinterpret_cast<const oi2_wavelength *>(oi2_nth(&d, OI2_WAVELENGTH, i));
    if (!wl->insname.present || !wl->eff_wave.present)
      continue;
    std::vector<int> kept;
    for (long ch = 0; ch < wl->head.numrec; ++ch)
      if (c.keeps(in_ranges(c.wavelength, double(wl->eff_wave.data[ch]))))
        kept.push_back(int(ch));
    // Only a real cut is stored: a missing INSNAME means uncut, an empty list means no channel
    // left.
    if (long(kept.size()) != wl->head.numrec)
      cuts.emplace(wl->insname.value, std::move(kept));
  }
  return cuts;
}

} // namespace oifits
