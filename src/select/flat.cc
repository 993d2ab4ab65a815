// The flat table: a row per cell of each observable.  What is per table
// (names) and per row (night, target, stations, baseline) is worked out
// once; each column's values are computed from the model's blocks as they
// are asked for, so that the table costs little beside the dataset.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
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
#include "work_pool.h"

using namespace oifits;

namespace {

// The distinct texts of one column, code 0 being "".
struct Pool {
  std::vector<std::string> texts{""};
  std::unordered_map<std::string, int32_t> codes{{"", 0}};
  int32_t code(const std::string &text) {
    auto [at, added] = codes.try_emplace(text, int32_t(texts.size()));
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
  double longitude = 0;                     // of its nights, degrees east
  std::map<int32_t, std::string> sta_names; // of its array, by STA_INDEX
  // By row, worked out on the build's threads:
  std::unique_ptr<int64_t[]> night;
  std::unique_ptr<int32_t[]> target, stations; // codes
  std::unique_ptr<double[]> baseline, angle;   // null for OI_FLUX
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

// The stations of a row's `n` STA_INDEX, joined by '-'.
std::string station_text(const int32_t *index, long n,
                         const std::map<int32_t, std::string> &names) {
  std::string text;
  for (long k = 0; k < n; ++k) {
    auto at = names.find(index[k]);
    text += (k ? "-" : "") + (at != names.end() ? at->second : std::to_string(index[k]));
  }
  return text;
}

// Rows first .. end-1 of a table, worked out on a thread: their targets
// and stations as codes of the chunk's own texts (in the order it met
// them), until the build gives them those of the whole table.
struct Chunk {
  TableRows *rows;
  long first, end;
  Pool targets, stations;
};

// The target of each row of the chunk, each TARGET_ID named once.
void code_targets(Chunk &chunk, const std::unordered_map<int32_t, std::string> &names) {
  TableRows &rows = *chunk.rows;
  std::unordered_map<int32_t, int32_t> codes;
  for (long r = chunk.first; r < chunk.end; ++r) {
    if (!rows.target_id) {
      rows.target[std::size_t(r)] = 0;
      continue;
    }
    auto [code, added] = codes.try_emplace(rows.target_id[r], 0);
    if (auto at = added ? names.find(rows.target_id[r]) : names.end(); at != names.end())
      code->second = chunk.targets.code(at->second);
    rows.target[std::size_t(r)] = code->second;
  }
}

// The stations of each row of the chunk, each distinct STA_INDEX of a row
// (rows repeat a few baselines) named once.
void code_stations(Chunk &chunk) {
  TableRows &rows = *chunk.rows;
  const ColumnSpec *desc = column_spec(rows.table, "STA_INDEX");
  const int32_t *index = column_values<int32_t>(rows.table, "STA_INDEX");
  const long per_row = index ? values_per_row(desc->item, rows.table->nwave) : 0;
  std::unordered_map<std::string, int32_t> codes;
  std::string key;
  for (long r = chunk.first; r < chunk.end; ++r) {
    if (!index) {
      rows.stations[std::size_t(r)] = 0;
      continue;
    }
    const int32_t *row = index + r * per_row;
    key.assign(reinterpret_cast<const char *>(row), std::size_t(per_row) * sizeof *row);
    auto [at, added] = codes.try_emplace(key, 0);
    if (added)
      at->second = chunk.stations.code(station_text(row, per_row, rows.sta_names));
    rows.stations[std::size_t(r)] = at->second;
  }
}

// The longest baseline of each row of the chunk (of OI_T3 the longest of
// its three, the third being the sum of the first two), its angle east of
// north, and the row's night.
void fill_geometry(const Chunk &chunk) {
  TableRows &rows = *chunk.rows;
  for (long r = chunk.first; r < chunk.end && rows.baseline; ++r) {
    double u = rows.u[r], v = rows.v[r], length = std::hypot(u, v);
    if (rows.u2 && rows.v2) {
      const double us[] = {rows.u[r], rows.u2[r], rows.u[r] + rows.u2[r]};
      const double vs[] = {rows.v[r], rows.v2[r], rows.v[r] + rows.v2[r]};
      for (int k = 1; k < 3; ++k)
        if (const double h = std::hypot(us[k], vs[k]); !(h <= length))
          u = us[k], v = vs[k], length = h;
    }
    rows.baseline[std::size_t(r)] = length;
    rows.angle[std::size_t(r)] = std::atan2(u, v) * 180.0 / M_PI;
  }
  for (long r = chunk.first; r < chunk.end; ++r) {
    std::optional<long> night = rows.mjd ? local_night(rows.mjd[r], rows.longitude) : std::nullopt;
    rows.night[std::size_t(r)] = night ? *night : OI2_FLAT_NONE;
  }
}

// Gives the rows of the chunk the codes of the whole table's texts.
void recode(const Chunk &chunk, Pool &targets, Pool &stations) {
  std::vector<int32_t> target_codes, station_codes;
  for (const std::string &text : chunk.targets.texts)
    target_codes.push_back(targets.code(text));
  for (const std::string &text : chunk.stations.texts)
    station_codes.push_back(stations.code(text));
  TableRows &rows = *chunk.rows;
  for (long r = chunk.first; r < chunk.end; ++r) {
    rows.target[std::size_t(r)] = target_codes[std::size_t(rows.target[std::size_t(r)])];
    rows.stations[std::size_t(r)] = station_codes[std::size_t(rows.stations[std::size_t(r)])];
  }
}

// Rows a job works out, and the tables' rows below which a build needs no
// threads.
constexpr long kChunkRows = 1L << 12;
constexpr std::size_t kThreadedRows = std::size_t(1) << 16;

// What is by row of every table: worked out a chunk of rows a job, on a
// thread a core (up to 16) for a large dataset, then given the codes of
// the whole table's texts in the chunks' order (so that codes run in the
// order of the rows).
void fill_by_row(oi2_flat &flat, const std::unordered_map<int32_t, std::string> &targets) {
  std::size_t rows = 0;
  std::vector<Chunk> chunks;
  for (TableRows &t : flat.tables) {
    rows += std::size_t(t.table->numrec);
    for (long first = 0; first < t.table->numrec; first += kChunkRows)
      chunks.push_back({&t, first, std::min(t.table->numrec, first + kChunkRows), {}, {}});
  }
  {
    WorkPool pool(rows < kThreadedRows ? 0 : int(std::min(machine_cores(), 16u)));
    for (Chunk &chunk : chunks)
      pool.submit([&chunk, &targets] {
        code_targets(chunk, targets);
        code_stations(chunk);
        fill_geometry(chunk);
      });
    pool.wait();
  }
  for (const Chunk &chunk : chunks)
    recode(chunk, flat.pools[kTarget], flat.pools[kStations]);
}

TableRows table_rows(const oi2_dataset &d, const oi2_table *t, std::vector<Pool> &pools,
                     oi2_notes *notes) {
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
  const oi2_array *array = arrname ? oi2_lookup_array(&d, arrname) : nullptr;
  rows.sta_names = station_names(array);
  if (rows.mjd)
    rows.longitude = night_longitude(*t, array, notes);
  // Allocated here, written by fill_by_row.
  const std::size_t n = std::size_t(t->numrec);
  rows.target.reset(new int32_t[n]);
  rows.stations.reset(new int32_t[n]);
  rows.night.reset(new int64_t[n]);
  if (rows.u && rows.v) {
    rows.baseline.reset(new double[n]);
    rows.angle.reset(new double[n]);
  }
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
        flat.tables.push_back(table_rows(d, t, flat.pools, notes));
        rows_made = true;
      }
      flat.segments.push_back({flat.rows, flat.tables.size() - 1,
                               flat.pools[kObservable].code(o.value), value,
                               observable_errors(t, o), observable_corrindx(t, o)});
      flat.rows += cells;
    }
  }
  fill_by_row(flat, targets);
}

// Calls put(row, channel) for the cells a .. b-1 of a segment of nwave
// channels (of a column the same on every channel of a row, nwave 1 calls
// it for rows a .. b-1), writing each result every `stride` bytes from out.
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

// Fills cells a .. b-1 of segment s for the column, an empty integer as
// `none`, or with `by_row` (for a column the same on every channel of a
// row) rows a .. b-1.
char *fill_segment(const oi2_flat &f, const Segment &s, int column, std::size_t a,
                   std::size_t b, char *out, std::size_t stride, int64_t none,
                   bool by_row) {
  const TableRows &t = f.tables[s.table];
  const int nw = by_row ? 1 : t.table->nwave;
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
      return t.target_id ? int64_t(t.target_id[r]) : none;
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
    return each_cell<int64_t>(nw, a, b, out, stride, [&](long r, int) {
      const int64_t night = t.night[std::size_t(r)];
      return night == OI2_FLAT_NONE ? none : night;
    });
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
      return !t.baseline || !t.eff_wave ? kNaN
                                        : t.baseline[std::size_t(r)] / double(t.eff_wave[c]);
    });
  case kBaseline:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) {
      return !t.baseline ? kNaN : t.baseline[std::size_t(r)];
    });
  case kPositionAngle:
    return each_cell<double>(nw, a, b, out, stride, [&](long r, int) {
      return !t.angle ? kNaN : t.angle[std::size_t(r)];
    });
  case kStations:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long r, int) { return t.stations[std::size_t(r)]; });
  case kAmptyp:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return t.amptyp; });
  case kPhityp:
    return each_cell<int32_t>(nw, a, b, out, stride, [&](long, int) { return t.phityp; });
  default: // kCorrIndex
    return each_cell<int64_t>(nw, a, b, out, stride, [&](long r, int c) {
      return s.corrindx ? int64_t(s.corrindx[r]) + c : none;
    });
  }
}

// Whether the column's value can differ between the channels of a row.
constexpr bool per_channel(int column) {
  return column == kChannel || column == kValue || column == kError || column == kFlag ||
         column == kEffWave || column == kEffBand || column == kSpatialFrequency ||
         column == kCorrIndex;
}

// Records of cells a .. b-1 of segment s: what is the same on every
// channel of a row written once into that row's record in `rows` (as
// many records as the cells span rows), copied whole to each cell's
// record, then what differs by channel written into it.
void fill_records(const oi2_flat &f, const Segment &s, const oi2_flat_field *fields,
                  std::size_t nfields, std::size_t a, std::size_t b, char *out,
                  std::size_t stride, std::vector<char> &rows, std::vector<int32_t> &codes) {
  const std::size_t nw = std::size_t(f.tables[s.table].table->nwave);
  const std::size_t row0 = a / nw, nrows = (b - 1) / nw + 1 - row0;
  if (rows.size() < nrows * stride)
    rows.resize(nrows * stride);
  if (codes.size() < nrows)
    codes.resize(nrows);
  for (const oi2_flat_field *field = fields; field != fields + nfields; ++field) {
    if (per_channel(field->column))
      continue;
    char *at = rows.data() + field->offset;
    if (kFlatColumns[field->column].type != OI2_FLAT_TEXT) {
      fill_segment(f, s, field->column, row0, row0 + nrows, at, stride, field->none, true);
      continue;
    }
    if (field->width == 0)
      continue;
    fill_segment(f, s, field->column, row0, row0 + nrows, reinterpret_cast<char *>(codes.data()),
                 sizeof codes[0], OI2_FLAT_NONE, true);
    const char *texts = static_cast<const char *>(field->texts);
    for (std::size_t r = 0; r < nrows; ++r)
      std::memcpy(at + r * stride, texts + std::size_t(codes[r]) * field->width, field->width);
  }
  for (std::size_t p = a; p < b; ++p)
    std::memcpy(out + (p - a) * stride, rows.data() + (p / nw - row0) * stride, stride);
  for (const oi2_flat_field *field = fields; field != fields + nfields; ++field)
    if (per_channel(field->column))
      fill_segment(f, s, field->column, a, b, out + field->offset, stride, field->none, false);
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
    return t.baseline != nullptr && t.eff_wave;
  case kBaseline:
  case kPositionAngle:
    return t.baseline != nullptr;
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

// Records of rows first .. first+count-1 (within the table, the fields
// within the records), one every `stride` bytes.
void flat_fill_records(const oi2_flat &f, const oi2_flat_field *fields, std::size_t nfields,
                       std::size_t first, std::size_t count, void *out, std::size_t stride) {
  // Cells a chunk at a time, so that their records are still in cache
  // when what differs by channel is written into them.
  constexpr std::size_t kChunk = 1024;
  std::vector<char> rows;
  std::vector<int32_t> codes;
  char *at_out = static_cast<char *>(out);
  const std::size_t end = first + count;
  for (std::size_t k = first < end ? segment_of(f, first) : f.segments.size();
       k < f.segments.size() && f.segments[k].first < end; ++k) {
    const Segment &s = f.segments[k];
    const std::size_t b = std::min(end, segment_end(f, k)) - s.first;
    for (std::size_t a = std::max(first, s.first) - s.first; a < b; a += kChunk) {
      const std::size_t n = std::min(kChunk, b - a);
      fill_records(f, s, fields, nfields, a, a + n, at_out, stride, rows, codes);
      at_out += n * stride;
    }
  }
}

// Whether the field names a column and lies within a record, a text field
// with its texts.
bool field_fits(const oi2_flat_field &field, std::size_t stride) {
  if (field.column < 0 || field.column >= kNFlat)
    return false;
  const oi2_flat_type type = kFlatColumns[field.column].type;
  const std::size_t size = type == OI2_FLAT_TEXT ? field.width : flat_value_size(type);
  return field.offset <= stride && size <= stride - field.offset &&
         (type != OI2_FLAT_TEXT || field.width == 0 || field.texts);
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
    at_out = fill_segment(f, s, column, a, b, at_out, stride, OI2_FLAT_NONE, false);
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

STATUS oi2_flat_fill_records(const oi2_flat *flat, const oi2_flat_field *fields,
                             size_t nfields, size_t first, size_t count, void *out,
                             size_t stride, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  bool fits = first <= flat->rows && count <= flat->rows - first;
  for (std::size_t i = 0; fits && i < nfields; ++i)
    fits = field_fits(fields[i], stride);
  if (!fits) {
    fail(pStatus, BAD_OPTION, "no such column or rows of the flat table, or a field past its record");
    return *pStatus;
  }
  flat_fill_records(*flat, fields, nfields, first, count, out, stride);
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
