// The flat table: a row per cell of each observable.  What is per table
// (names) and per row (night, target, stations, baseline) is worked out
// once; each column's values are computed from the model's blocks as they
// are asked for, so that the table costs little beside the dataset.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics.h"
#include "flat_columns.h"
#include "observables.h"
#include "oi2_kept.h"
#include "oifits2_filter.h"
#include "sky.h"

using namespace oifits;

namespace {

// The distinct texts of one column, code 0 being "".
struct Pool {
  std::vector<std::string> texts{""};
  std::unordered_map<std::string, int32_t> codes{{"", 0}};
  int32_t code(const std::string &text) {
    auto [at, added] = codes.emplace(text, int32_t(texts.size()));
    if (added)
      texts.push_back(text);
    return at->second;
  }
};

// A measurement table and what its rows share among its observables.
struct TableRows {
  const oi2_table *table;
  int32_t extname, insname, arrname, amptyp, phityp; // codes
  const int32_t *target_id;
  const double *mjd, *time, *int_time, *u, *v, *u2, *v2;
  const float *eff_wave = nullptr, *eff_band = nullptr; // null: no channel table fits
  const char *flag;
  std::vector<int64_t> night;
  std::vector<int32_t> target, stations; // codes
  std::vector<double> baseline, angle;   // empty for OI_FLUX
};

// The cells of one observable of one table.
struct Segment {
  std::size_t first; // flat row of its first cell
  std::size_t table; // in oi2_flat::tables
  int32_t observable;
  const double *value, *error;
  const int32_t *corrindx;
};

} // namespace

struct oi2_flat {
  std::vector<TableRows> tables;
  std::vector<Segment> segments;
  std::vector<Pool> pools = std::vector<Pool>(kNFlat);
  std::size_t rows = 0;
};

namespace {

std::string text_or_empty(const char *text) { return text ? text : ""; }

// TARGET_ID to TARGET, the first row of an id winning.
std::unordered_map<int32_t, std::string> target_names(const oi2_dataset &d) {
  std::unordered_map<int32_t, std::string> names;
  for (std::size_t i = 0; i < oi2_count(&d, OI2_TARGET); ++i) {
    auto *t = reinterpret_cast<const oi2_target *>(oi2_nth(&d, OI2_TARGET, i));
    if (t->target_id.present && t->target.present)
      for (long r = 0; r < t->head.numrec; ++r)
        names.emplace(t->target_id.data[r], t->target.data[r]);
  }
  return names;
}

// STA_INDEX to STA_NAME in the array, the first row of an index winning.
std::map<int32_t, std::string> station_names(const oi2_array *array) {
  std::map<int32_t, std::string> names;
  if (array && array->sta_index.present && array->sta_name.present)
    for (long r = 0; r < array->head.numrec; ++r)
      names.emplace(array->sta_index.data[r], array->sta_name.data[r]);
  return names;
}

// The stations of each row, joined by '-'.
void fill_stations(TableRows &rows, const oi2_array *array, Pool &pool) {
  const ColumnSpec *desc = column_spec(rows.table, "STA_INDEX");
  const int32_t *index = column_values<int32_t>(rows.table, "STA_INDEX");
  const long n = rows.table->numrec;
  rows.stations.assign(std::size_t(n), 0);
  if (!index)
    return;
  const long per_row = values_per_row(desc->item, rows.table->nwave);
  const std::map<int32_t, std::string> names = station_names(array);
  for (long r = 0; r < n; ++r) {
    std::string text;
    for (long k = 0; k < per_row; ++k) {
      const int32_t i = index[r * per_row + k];
      auto at = names.find(i);
      text += (k ? "-" : "") + (at != names.end() ? at->second : std::to_string(i));
    }
    rows.stations[std::size_t(r)] = pool.code(text);
  }
}

// The longest baseline of each row (of OI_T3 the longest of its three, the
// third being the sum of the first two) and its angle east of north.
void fill_baselines(TableRows &rows) {
  if (!rows.u || !rows.v)
    return;
  const long n = rows.table->numrec;
  rows.baseline.resize(std::size_t(n));
  rows.angle.resize(std::size_t(n));
  for (long r = 0; r < n; ++r) {
    double u = rows.u[r], v = rows.v[r];
    if (rows.u2 && rows.v2) {
      const double us[] = {rows.u[r], rows.u2[r], rows.u[r] + rows.u2[r]};
      const double vs[] = {rows.v[r], rows.v2[r], rows.v[r] + rows.v2[r]};
      for (int k = 1; k < 3; ++k)
        if (!(std::hypot(us[k], vs[k]) <= std::hypot(u, v)))
          u = us[k], v = vs[k];
    }
    rows.baseline[std::size_t(r)] = std::hypot(u, v);
    rows.angle[std::size_t(r)] = std::atan2(u, v) * 180.0 / M_PI;
  }
}

void fill_nights(TableRows &rows, const oi2_array *array, oi2_notes *notes) {
  const long n = rows.table->numrec;
  rows.night.assign(std::size_t(n), OI2_FLAT_NONE);
  if (!rows.mjd)
    return;
  const double longitude = night_longitude(*rows.table, array, notes);
  for (long r = 0; r < n; ++r)
    if (std::optional<long> night = local_night(rows.mjd[r], longitude))
      rows.night[std::size_t(r)] = *night;
}

TableRows table_rows(const oi2_dataset &d, const oi2_table *t,
                     const std::unordered_map<int32_t, std::string> &targets,
                     std::vector<Pool> &pools, oi2_notes *notes) {
  TableRows rows{};
  rows.table = t;
  const char *insname = keyword_text(t, "INSNAME"), *arrname = keyword_text(t, "ARRNAME");
  rows.extname = pools[kExtname].code(oi2_extname(t->kind));
  rows.insname = pools[kInsname].code(text_or_empty(insname));
  rows.arrname = pools[kArrname].code(text_or_empty(arrname));
  rows.amptyp = pools[kAmptyp].code(text_or_empty(keyword_text(t, "AMPTYP")));
  rows.phityp = pools[kPhityp].code(text_or_empty(keyword_text(t, "PHITYP")));
  rows.target_id = column_values<int32_t>(t, "TARGET_ID");
  rows.mjd = column_values<double>(t, "MJD");
  rows.time = column_values<double>(t, "TIME");
  rows.int_time = column_values<double>(t, "INT_TIME");
  const bool t3 = t->kind == OI2_T3;
  rows.u = column_values<double>(t, t3 ? "U1COORD" : "UCOORD");
  rows.v = column_values<double>(t, t3 ? "V1COORD" : "VCOORD");
  rows.u2 = column_values<double>(t, "U2COORD");
  rows.v2 = column_values<double>(t, "V2COORD");
  rows.flag = column_values<char>(t, "FLAG");
  if (const oi2_wavelength *wl = insname ? oi2_lookup_wavelength(&d, insname) : nullptr;
      wl && wl->head.numrec == t->nwave && wl->eff_wave.present && wl->eff_band.present) {
    rows.eff_wave = wl->eff_wave.data;
    rows.eff_band = wl->eff_band.data;
  }
  rows.target.assign(std::size_t(t->numrec), 0);
  for (long r = 0; rows.target_id && r < t->numrec; ++r)
    if (auto at = targets.find(rows.target_id[r]); at != targets.end())
      rows.target[std::size_t(r)] = pools[kTarget].code(at->second);
  const oi2_array *array = arrname ? oi2_lookup_array(&d, arrname) : nullptr;
  fill_stations(rows, array, pools[kStations]);
  fill_baselines(rows);
  fill_nights(rows, array, notes);
  return rows;
}

void build(const oi2_dataset &d, oi2_flat &flat, oi2_notes *notes) {
  const auto targets = target_names(d);
  for (std::size_t i = 0; i < d.ntables; ++i) {
    const oi2_table *t = d.tables[i];
    if (!is_measurement(t->kind))
      continue;
    const std::size_t cells = std::size_t(std::max(t->numrec, 0L)) * std::size_t(t->nwave);
    bool rows_made = false;
    for (const Observable &o : kObservables) {
      const double *value = observable_values(t, o);
      if (!value || cells == 0)
        continue;
      if (!rows_made) {
        flat.tables.push_back(table_rows(d, t, targets, flat.pools, notes));
        rows_made = true;
      }
      flat.segments.push_back({flat.rows, flat.tables.size() - 1,
                               flat.pools[kObservable].code(o.value), value,
                               observable_errors(t, o), observable_corrindx(t, o)});
      flat.rows += cells;
    }
  }
}

// Calls put(row, channel) for the cells a .. b-1 of a segment of nwave
// channels, writing
// each result every `stride` bytes from out.
template <class T, class F>
char *each_cell(int nwave, std::size_t a, std::size_t b, char *out,
                std::size_t stride, F put) {
  long row = long(a / std::size_t(nwave));
  int channel = int(a % std::size_t(nwave));
  for (std::size_t p = a; p < b; ++p, out += stride) {
    const T value = put(row, channel);
    std::memcpy(out, &value, sizeof value);
    if (++channel == nwave)
      channel = 0, ++row;
  }
  return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A per-row real of a row, NaN without its column.
inline double at(const double *column, long row) { return column ? column[row] : kNaN; }

// Fills cells a .. b-1 of segment s for the column.
char *fill_segment(const oi2_flat &f, const Segment &s, int column, std::size_t a,
                   std::size_t b, char *out, std::size_t stride) {
  const TableRows &t = f.tables[s.table];
  const int nw = t.table->nwave;
  const std::size_t extent = std::size_t(nw);
  auto cell = [&](long row, int channel) { return std::size_t(row) * extent + channel; };
  switch (column) {
  case kHdu:
    return each_cell<int64_t>(nw, a, b, out, stride, [&](long, int) { return int64_t(t.table->hdu); });
  case kExtname:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return t.extname; });
  case kRow:
    return each_cell<int64_t>(nw, a, b, out, stride, [](long r, int) { return int64_t(r); });
  case kChannel:
    return each_cell<int64_t>(nw, a, b, out, stride, [](long, int c) { return int64_t(c); });
  case kObservable:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return s.observable; });
  case kValue:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int c) { return s.value[cell(r, c)]; });
  case kError:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int c) {
      return s.error ? s.error[cell(r, c)] : kNaN;
    });
  case kFlag:
    return each_cell<unsigned char>(nw, a, b, out, stride, [&](long r, int c) {
      return static_cast<unsigned char>(t.flag && t.flag[cell(r, c)]);
    });
  case kTargetId:
    return each_cell<int64_t>(nw, a, b, out, stride, [&](long r, int) {
      return t.target_id ? int64_t(t.target_id[r]) : OI2_FLAT_NONE;
    });
  case kTarget:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long r, int) { return t.target[std::size_t(r)]; });
  case kInsname:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return t.insname; });
  case kArrname:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return t.arrname; });
  case kMjd:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) { return at(t.mjd, r); });
  case kTime:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) { return at(t.time, r); });
  case kIntTime:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) { return at(t.int_time, r); });
  case kNight:
    return each_cell<int64_t>(nw, a, b, out, stride, [&](long r, int) { return t.night[std::size_t(r)]; });
  case kEffWave:
    return each_cell<float>(nw, a, b, out, stride, [&](long, int c) {
      return t.eff_wave ? t.eff_wave[c] : float(kNaN);
    });
  case kEffBand:
    return each_cell<float>(nw, a, b, out, stride, [&](long, int c) {
      return t.eff_band ? t.eff_band[c] : float(kNaN);
    });
  case kU:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) { return at(t.u, r); });
  case kV:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) { return at(t.v, r); });
  case kU2:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) { return at(t.u2, r); });
  case kV2:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) { return at(t.v2, r); });
  case kSpatialFrequency:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int c) {
      return t.baseline.empty() || !t.eff_wave ? kNaN
                                               : t.baseline[std::size_t(r)] / double(t.eff_wave[c]);
    });
  case kBaseline:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) {
      return t.baseline.empty() ? kNaN : t.baseline[std::size_t(r)];
    });
  case kPositionAngle:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) {
      return t.angle.empty() ? kNaN : t.angle[std::size_t(r)];
    });
  case kStations:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long r, int) { return t.stations[std::size_t(r)]; });
  case kAmptyp:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return t.amptyp; });
  case kPhityp:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return t.phityp; });
  default: // kCorrIndex
    return each_cell<int64_t>(nw, a, b, out, stride, [&](long r, int c) {
      return s.corrindx ? int64_t(s.corrindx[r]) + c : OI2_FLAT_NONE;
    });
  }
}

// Whether a real or float column holds something for the segment's rows
// (otherwise its NaN is an empty cell, not a value).
bool applies(const oi2_flat &f, const Segment &s, int column) {
  const TableRows &t = f.tables[s.table];
  switch (column) {
  case kError:
    return s.error;
  case kMjd:
    return t.mjd;
  case kTime:
    return t.time;
  case kIntTime:
    return t.int_time;
  case kEffWave:
  case kEffBand:
    return t.eff_wave;
  case kU:
    return t.u;
  case kV:
    return t.v;
  case kU2:
    return t.u2;
  case kV2:
    return t.v2;
  case kSpatialFrequency:
    return !t.baseline.empty() && t.eff_wave;
  case kBaseline:
  case kPositionAngle:
    return !t.baseline.empty();
  default:
    return true;
  }
}

// The segment holding flat row `row`.
std::size_t segment_of(const oi2_flat &f, std::size_t row) {
  auto after = std::upper_bound(f.segments.begin(), f.segments.end(), row,
                                [](std::size_t r, const Segment &s) { return r < s.first; });
  return std::size_t(after - f.segments.begin()) - 1;
}

std::size_t segment_end(const oi2_flat &f, std::size_t k) {
  return k + 1 < f.segments.size() ? f.segments[k + 1].first : f.rows;
}

} // namespace

namespace oifits {

const oi2_flat_column &flat_column(int i) { return kFlatColumns[i]; }

std::size_t flat_fill(const oi2_flat &f, int column, std::size_t first, std::size_t count,
                      void *out, std::size_t stride) {
  char *at_out = static_cast<char *>(out);
  const std::size_t end = first + count;
  for (std::size_t k = first < end ? segment_of(f, first) : f.segments.size();
       k < f.segments.size() && f.segments[k].first < end; ++k) {
    const Segment &s = f.segments[k];
    const std::size_t a = std::max(first, s.first) - s.first;
    const std::size_t b = std::min(end, segment_end(f, k)) - s.first;
    at_out = fill_segment(f, s, column, a, b, at_out, stride);
  }
  return count;
}

std::size_t flat_segments(const oi2_flat &f) { return f.segments.size(); }

FlatRange flat_segment(const oi2_flat &f, std::size_t k) {
  return {f.segments[k].first, segment_end(f, k)};
}

bool flat_applies(const oi2_flat &f, std::size_t k, int column) {
  return applies(f, f.segments[k], column);
}

const std::string &flat_text(const oi2_flat &f, int column, int32_t code) {
  static const std::string empty;
  const Pool &pool = f.pools[std::size_t(column)];
  return code >= 0 && std::size_t(code) < pool.texts.size() ? pool.texts[std::size_t(code)]
                                                             : empty;
}

} // namespace oifits

int oi2_flat_ncolumns(void) { return kNFlat; }

const oi2_flat_column *oi2_flat_column_info(int i) {
  return i >= 0 && i < kNFlat ? &kFlatColumns[i] : nullptr;
}

int oi2_flat_column_index(const char *name) {
  for (int i = 0; name && i < kNFlat; ++i)
    if (std::strcmp(kFlatColumns[i].name, name) == 0)
      return i;
  return -1;
}

oi2_flat *oi2_flat_new(const oi2_dataset *pData, oi2_notes *notes, STATUS *pStatus) {
  if (*pStatus)
    return nullptr;
  auto *flat = new (std::nothrow) oi2_flat;
  if (!flat) {
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a flat table");
    return nullptr;
  }
  build(*pData, *flat, notes);
  return flat;
}

void oi2_flat_free(oi2_flat *flat) { delete flat; }

size_t oi2_flat_rows(const oi2_flat *flat) { return flat->rows; }

STATUS oi2_flat_fill(const oi2_flat *flat, int column, size_t first, size_t count, void *out,
                     size_t stride, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (column < 0 || column >= kNFlat || first > flat->rows || count > flat->rows - first) {
    fail(pStatus, BAD_OPTION, "no such column or rows of the flat table");
    return *pStatus;
  }
  flat_fill(*flat, column, first, count, out,
            stride ? stride : flat_value_size(kFlatColumns[column].type));
  return 0;
}

int32_t oi2_flat_ntexts(const oi2_flat *flat, int column) {
  return column >= 0 && column < kNFlat ? int32_t(flat->pools[std::size_t(column)].texts.size())
                                        : 0;
}

const char *oi2_flat_text(const oi2_flat *flat, int column, int32_t code) {
  if (column < 0 || column >= kNFlat)
    return "";
  return flat_text(*flat, column, code).c_str();
}
