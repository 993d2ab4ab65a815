// The flat table's columns, stated once, and what its writer takes from
// the table: the values of a column over rows, the segments (the cells of
// one observable of one table) and whether a column applies to one.
#ifndef OIFITS_SELECT_FLAT_COLUMNS_H
#define OIFITS_SELECT_FLAT_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "oifits2_filter.h"

namespace oifits {

enum FlatColumn {
  kHdu, kExtname, kRow, kChannel, kObservable, kValue, kError, kFlag, kTargetId, kTarget,
  kInsname, kArrname, kMjd, kTime, kIntTime, kNight, kEffWave, kEffBand, kU, kV, kU2, kV2,
  kSpatialFrequency, kBaseline, kPositionAngle, kStations, kAmptyp, kPhityp, kCorrIndex,
  kNFlat
};

inline constexpr oi2_flat_column kFlatColumns[] = {
    {"hdu", "", OI2_FLAT_INTEGER},       {"extname", "", OI2_FLAT_TEXT},
    {"row", "", OI2_FLAT_INTEGER},       {"channel", "", OI2_FLAT_INTEGER},
    {"observable", "", OI2_FLAT_TEXT},   {"value", "", OI2_FLAT_REAL},
    {"error", "", OI2_FLAT_REAL},        {"flag", "", OI2_FLAT_BOOL},
    {"target_id", "", OI2_FLAT_INTEGER}, {"target", "", OI2_FLAT_TEXT},
    {"insname", "", OI2_FLAT_TEXT},      {"arrname", "", OI2_FLAT_TEXT},
    {"mjd", "d", OI2_FLAT_REAL},         {"time", "s", OI2_FLAT_REAL},
    {"int_time", "s", OI2_FLAT_REAL},    {"night", "d", OI2_FLAT_INTEGER},
    {"eff_wave", "m", OI2_FLAT_FLOAT},   {"eff_band", "m", OI2_FLAT_FLOAT},
    {"u", "m", OI2_FLAT_REAL},           {"v", "m", OI2_FLAT_REAL},
    {"u2", "m", OI2_FLAT_REAL},          {"v2", "m", OI2_FLAT_REAL},
    {"spatial_frequency", "rad-1", OI2_FLAT_REAL},
    {"baseline", "m", OI2_FLAT_REAL},    {"position_angle", "deg", OI2_FLAT_REAL},
    {"stations", "", OI2_FLAT_TEXT},     {"amptyp", "", OI2_FLAT_TEXT},
    {"phityp", "", OI2_FLAT_TEXT},       {"corr_index", "", OI2_FLAT_INTEGER},
};
static_assert(sizeof kFlatColumns / sizeof kFlatColumns[0] == kNFlat,
              "a flat column for each name");

// Bytes of one value of a column of that type.
constexpr std::size_t flat_value_size(oi2_flat_type type) {
  return type == OI2_FLAT_INTEGER || type == OI2_FLAT_REAL ? 8
         : type == OI2_FLAT_BOOL                            ? 1
                                                            : 4;
}

// Values of a column for rows first .. first+count-1 (within the table),
// one every `stride` bytes.
std::size_t flat_fill(const oi2_flat &f, int column, std::size_t first, std::size_t count,
                      void *out, std::size_t stride);

// Flat rows [first, end) of one observable of one table.
struct FlatRange {
  std::size_t first, end;
};
std::size_t flat_segments(const oi2_flat &f);
FlatRange flat_segment(const oi2_flat &f, std::size_t k);
// Whether a real column holds something for segment k's rows: its NaN is
// then a value, otherwise an empty cell.
bool flat_applies(const oi2_flat &f, std::size_t k, int column);
// The text of a code of a text column.
const std::string &flat_text(const oi2_flat &f, int column, int32_t code);

} // namespace oifits

#endif
