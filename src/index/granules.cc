#include "granules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "check.h"
#include "regular_file.h"
#include "schema.h"
#include "sha256.h"
#include "sky.h"

namespace oifits::index {

namespace {

constexpr off_t kInMemory = 64 << 20; // bytes of a file read into memory at most
constexpr std::size_t kKeptRoom = 8 << 20; // bytes a reading thread keeps between files
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

char *&text_field(oi2_granule &g, const oi2_index_column &c) {
  return *reinterpret_cast<char **>(reinterpret_cast<char *>(&g) + c.offset);
}

void set_text(char *&field, const char *value) {
  std::free(field);
  field = value ? strdup(value) : nullptr;
}

// A keyword's value, or null when the header lacks it.
const char *key_text(const oi2_text_key &k) { return k.present ? k.value : nullptr; }

// A regular file opened for reading (never a FIFO waited on or a device,
// nor its name read as CFITSIO's syntax), and its digest.
class OpenFile : public RegularFile {
public:
  explicit OpenFile(const std::string &path) : RegularFile(path.c_str()) {}
  std::string error() const { return message(); }
  const struct stat &stat_() const { return status(); }

  // The file's SHA-256 (libcrypto's: GLib's costs as much as reading the
  // file).  A plain FITS file up to kInMemory bytes is left in `bytes`,
  // its size in *held (else 0), to be read from there: one read of the
  // file instead of two.
  bool sha256(Sha256 &sum, std::string *hex, Buffer &bytes, std::size_t *held) const {
    sum.restart();
    *held = 0;
    const bool keep = status().st_size <= kInMemory;
    // One byte more than the stat's size: a file grown since is seen.
    std::size_t room = keep ? std::size_t(status().st_size) + 1 : std::size_t(1) << 16;
    unsigned char *chunk = bytes.room(room, 0);
    off_t at = 0;
    ssize_t n;
    for (;;) {
      const std::size_t want = keep ? room - std::size_t(at) : room;
      n = pread(fd(), chunk + (keep ? at : 0), want, at);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      sum.update(chunk + (keep ? at : 0), std::size_t(n));
      at += n;
      // Short of the byte past the stat's size: the end, without a read
      // more to find it.
      if (keep && std::size_t(n) < want && at == status().st_size) {
        n = 0;
        break;
      }
      if (keep && std::size_t(at) == room)
        chunk = bytes.room(room *= 2, std::size_t(at)); // grown since the stat
    }
    *hex = sum.hex();
    if (n != 0 || hex->empty())
      return false;
    // Compressed files (and anything else that is not a FITS file as it
    // is) go to CFITSIO by name.
    static const char kSimple[] = "SIMPLE  =";
    if (keep && at >= 2880 && std::memcmp(chunk, kSimple, sizeof kSimple - 1) == 0)
      *held = std::size_t(at);
    return true;
  }
};

// One data table seen the same way whatever its kind.
struct Rows {
  int obs; // 0 VIS, 1 VIS2, 2 T3, 3 FLUX
  const oi2_table *table;
  const char *insname, *arrname;
  bool corr;
  const int32_t *target_id;
  const double *mjd, *int_time;
  const int32_t *sta_index;
  int nsta;
  const char *flag;
  const double *u[3], *v[3]; // baselines' coordinates; T3: AB, BC
};

Rows rows_of(const oi2_dataset &d, const oi2_table *t) {
  auto corr = [&](const oi2_text_key &k) { return k.present && oi2_lookup_corr(&d, k.value); };
  auto data = [](const auto &c) { return c.present ? c.data : nullptr; };
  Rows r{};
  r.table = t;
  switch (t->kind) {
  case OI2_VIS: {
    auto *v = reinterpret_cast<const oi2_vis *>(t);
    r = {0, t, v->insname.value, v->arrname.value, corr(v->corrname), data(v->target_id),
         data(v->mjd), data(v->int_time), data(v->sta_index), 2, data(v->flag),
         {data(v->ucoord)}, {data(v->vcoord)}};
    break;
  }
  case OI2_VIS2: {
    auto *v = reinterpret_cast<const oi2_vis2 *>(t);
    r = {1, t, v->insname.value, v->arrname.value, corr(v->corrname), data(v->target_id),
         data(v->mjd), data(v->int_time), data(v->sta_index), 2, data(v->flag),
         {data(v->ucoord)}, {data(v->vcoord)}};
    break;
  }
  case OI2_T3: {
    auto *v = reinterpret_cast<const oi2_t3 *>(t);
    r = {2, t, v->insname.value, v->arrname.value, corr(v->corrname), data(v->target_id),
         data(v->mjd), data(v->int_time), data(v->sta_index), 3, data(v->flag),
         {data(v->u1coord), data(v->u2coord)}, {data(v->v1coord), data(v->v2coord)}};
    break;
  }
  default: {
    auto *v = reinterpret_cast<const oi2_flux *>(t);
    r = {3, t, v->insname.value, v->arrname.value, corr(v->corrname), data(v->target_id),
         data(v->mjd), data(v->int_time), data(v->sta_index), 1, data(v->flag), {}, {}};
  }
  }
  return r;
}

struct Acc {
  bool placed = false; // the target's row read
  double ra = kNaN, dec = kNaN;
  std::string category;
  bool has_category = false;
  std::string arrname;
  std::set<std::string> stations;
  double mjd_min = INFINITY, mjd_max = -INFINITY;
  std::vector<std::pair<double, double>> int_time; // (MJD, INT_TIME) of each row
  double bl2_min = INFINITY, bl2_max = -INFINITY; // squared lengths
  long long points[4][2] = {};
  bool corr = false;
};

using Key = std::tuple<std::string, long long, std::string>; // target, night, insname

std::string station_name(const oi2_array *a, int32_t index) {
  if (a && a->sta_index.present && a->sta_name.present)
    for (long i = 0; i < a->head.numrec; ++i)
      if (a->sta_index.data[i] == index)
        return a->sta_name.data[i];
  return "#" + std::to_string(index);
}

// Squared, the root taken once a granule: a root rounds in order, so the
// root of the least square is the least length.
void add_baseline(Acc &acc, double u, double v) {
  const double b2 = u * u + v * v; // lengths far from overflow
  if (std::isfinite(b2)) {
    acc.bl2_min = std::min(acc.bl2_min, b2);
    acc.bl2_max = std::max(acc.bl2_max, b2);
  }
}

// Adds `index` to the stations seen in the current run of rows, once.
void add_station(std::vector<int32_t> &seen, int32_t index) {
  if (std::find(seen.begin(), seen.end(), index) == seen.end())
    seen.push_back(index);
}

void add_rows(const oi2_dataset &d, const Rows &r, std::map<Key, Acc> &granules) {
  const oi2_array *array = oi2_lookup_array(&d, r.arrname);
  const double longitude = night_longitude(*r.table, array, nullptr);
  const long nwave = std::max(r.table->nwave, 1);
  // Rows come in runs of one target and night, their rows of one exposure
  // in runs of one MJD: a granule is looked up once a run, a night worked
  // out once a time, a station kept once a run and named once a table.
  Acc *acc = nullptr;
  int32_t last_id = 0;
  long long last_night = 0;
  double last_mjd = kNaN;
  std::optional<long> night;
  std::vector<std::pair<Acc *, int32_t>> used; // (granule, station) of the table
  std::vector<int32_t> run_stations;           // those of the current run
  auto end_run = [&] {
    for (int32_t index : run_stations)
      used.emplace_back(acc, index);
    run_stations.clear();
  };
  for (long row = 0; row < r.table->numrec; ++row) {
    const double mjd = r.mjd ? r.mjd[row] : kNaN;
    if (!(mjd == last_mjd)) { // a NaN is no time seen before
      night = local_night(mjd, longitude);
      last_mjd = mjd;
    }
    if (!night)
      continue; // no time: no night to place the row in
    const int32_t id = r.target_id ? r.target_id[row] : 0;
    if (!acc || id != last_id || *night != last_night) {
      if (acc)
        end_run();
      long trow = -1;
      const oi2_target *t = oi2_lookup_target(&d, id, &trow);
      const std::string name = t && t->target.present ? t->target.data[trow] : "";
      acc = &granules[Key{name, *night, r.insname}];
      last_id = id;
      last_night = *night;
      if (t && !acc->placed) {
        acc->placed = true;
        acc->ra = t->raep0.present ? t->raep0.data[trow] : kNaN;
        acc->dec = t->decep0.present ? t->decep0.data[trow] : kNaN;
        acc->has_category = t->category.present;
        if (t->category.present)
          acc->category = t->category.data[trow];
      }
      acc->arrname = r.arrname;
      acc->corr = acc->corr || r.corr;
    }
    acc->mjd_min = std::min(acc->mjd_min, mjd);
    acc->mjd_max = std::max(acc->mjd_max, mjd);
    if (r.int_time && std::isfinite(r.int_time[row])) {
      // The rows of one exposure follow each other: the longest kept.
      auto &times = acc->int_time;
      if (!times.empty() && times.back().first == mjd)
        times.back().second = std::max(times.back().second, r.int_time[row]);
      else
        times.emplace_back(mjd, r.int_time[row]);
    }
    for (int s = 0; r.sta_index && s < r.nsta; ++s)
      add_station(run_stations, r.sta_index[row * r.nsta + s]);
    if (r.obs == 2 && r.u[0] && r.u[1] && r.v[0] && r.v[1]) {
      add_baseline(*acc, r.u[0][row], r.v[0][row]);
      add_baseline(*acc, r.u[1][row], r.v[1][row]);
      add_baseline(*acc, r.u[0][row] + r.u[1][row], r.v[0][row] + r.v[1][row]);
    } else if (r.obs != 2 && r.u[0] && r.v[0])
      add_baseline(*acc, r.u[0][row], r.v[0][row]);
    long long ok = nwave;
    if (r.flag)
      ok = std::count(r.flag + row * nwave, r.flag + (row + 1) * nwave, 0);
    acc->points[r.obs][0] += nwave;
    acc->points[r.obs][1] += ok;
  }
  if (acc)
    end_run();
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::map<int32_t, std::string> names;
  for (const auto &[a, index] : used) {
    auto it = names.find(index);
    if (it == names.end())
      it = names.emplace(index, station_name(array, index)).first;
    a->stations.insert(it->second);
  }
}

// INT_TIME summed over the distinct times: the rows of one exposure (its
// baselines, its VIS, VIS2 and T3) counted once, at the longest.
double summed_int_time(std::vector<std::pair<double, double>> times) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (i + 1 == times.size() || times[i + 1].first != times[i].first)
      sum += times[i].second; // the longest of its MJD, sorted last
  return sum;
}

// Target names and INSNAMEs an OI_INSPOL row covers.
std::set<std::pair<std::string, std::string>> inspol_cover(const oi2_dataset &d) {
  std::set<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < oi2_count(&d, OI2_INSPOL); ++i) {
    auto *p = reinterpret_cast<const oi2_inspol *>(oi2_nth(&d, OI2_INSPOL, i));
    for (long row = 0; p->target_id.present && p->insname.present && row < p->head.numrec;
         ++row) {
      long trow = -1;
      const oi2_target *t = oi2_lookup_target(&d, p->target_id.data[row], &trow);
      if (t && t->target.present)
        out.emplace(t->target.data[trow], p->insname.data[row]);
    }
  }
  return out;
}

void wavelengths(const oi2_dataset &d, const char *insname, oi2_granule &g) {
  g.wave_min = g.wave_max = g.resolution = kNaN;
  const oi2_wavelength *w = oi2_lookup_wavelength(&d, insname);
  if (!w || !w->eff_wave.present)
    return;
  g.nchannels = w->head.numrec;
  std::vector<double> r;
  for (long i = 0; i < w->head.numrec; ++i) {
    const double wave = w->eff_wave.data[i];
    if (!std::isfinite(wave))
      continue;
    g.wave_min = std::isnan(g.wave_min) ? wave : std::min(g.wave_min, wave);
    g.wave_max = std::isnan(g.wave_max) ? wave : std::max(g.wave_max, wave);
    if (w->eff_band.present && w->eff_band.data[i] > 0)
      r.push_back(wave / double(w->eff_band.data[i]));
  }
  if (!r.empty()) {
    std::sort(r.begin(), r.end());
    const std::size_t n = r.size();
    g.resolution = n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  }
}

bool make_granules(const oi2_dataset &d, const oi2_granule &file, oi2_granules *out) {
  std::map<Key, Acc> granules;
  for (std::size_t i = 0; i < d.ntables; ++i) {
    const oi2_kind k = d.tables[i]->kind;
    if (k == OI2_VIS || k == OI2_VIS2 || k == OI2_T3 || k == OI2_FLUX)
      add_rows(d, rows_of(d, d.tables[i]), granules);
  }
  const auto inspol = inspol_cover(d);
  out->items = static_cast<oi2_granule *>(std::calloc(granules.size() + 1, sizeof(oi2_granule)));
  if (!out->items)
    return false;
  for (const auto &[key, acc] : granules) {
    oi2_granule &g = out->items[out->count++];
    const auto &[target, night, insname] = key;
    set_text(g.path, file.path); // of the file's fields, the one a granule's row holds
    set_text(g.target, target.c_str());
    set_text(g.target_norm, normalised_name(target.c_str()).c_str());
    set_text(g.category, acc.has_category ? acc.category.c_str() : nullptr);
    set_text(g.insname, insname.c_str());
    set_text(g.arrname, acc.arrname.c_str());
    std::string stations;
    for (const std::string &s : acc.stations)
      stations += (stations.empty() ? "" : ",") + s;
    set_text(g.stations, stations.c_str());
    g.ra = acc.ra;
    g.dec = acc.dec;
    g.night = night;
    g.mjd_min = acc.mjd_min;
    g.mjd_max = acc.mjd_max;
    g.int_time = summed_int_time(acc.int_time);
    wavelengths(d, insname.c_str(), g);
    const bool baselines = acc.bl2_min <= acc.bl2_max;
    g.baseline_min = baselines ? std::sqrt(acc.bl2_min) : kNaN;
    g.baseline_max = baselines ? std::sqrt(acc.bl2_max) : kNaN;
    long long *points[4][2] = {{&g.nvis, &g.nvis_ok}, {&g.nvis2, &g.nvis2_ok},
                               {&g.nt3, &g.nt3_ok}, {&g.nflux, &g.nflux_ok}};
    for (int o = 0; o < 4; ++o)
      for (int f = 0; f < 2; ++f)
        *points[o][f] = acc.points[o][f];
    g.has_corr = acc.corr;
    g.has_inspol = inspol.count({target, insname}) > 0;
  }
  return true;
}

std::string read_failure(STATUS status) {
  char text[FLEN_STATUS] = "";
  fits_get_errstatus(status, text);
  return "CFITSIO status " + std::to_string(status) + ": " + text;
}

} // namespace

void free_text(oi2_granule &g) {
  for (const Column &c : columns())
    if (c.field && c.column.type == OI2_INDEX_TEXT) {
      std::free(text_field(g, c.column));
      text_field(g, c.column) = nullptr;
    }
}

Scanned::~Scanned() {
  free_text(file);
  oi2_granules_free(&granules);
}

unsigned char *Buffer::room(std::size_t n, std::size_t kept) {
  if (n > capacity_) {
    std::unique_ptr<unsigned char[]> grown(new unsigned char[n]); // not cleared
    if (kept)
      std::memcpy(grown.get(), data_.get(), kept);
    data_ = std::move(grown);
    capacity_ = n;
  }
  return data_.get();
}

void Buffer::trim() {
  if (capacity_ > kKeptRoom) {
    data_.reset();
    capacity_ = 0;
  }
}

void Scanner::scan(const std::string &path, Scanned *out) {
  oi2_granule &f = out->file;
  set_text(f.path, path.c_str());
  const OpenFile file(path);
  std::string sha;
  if (!file.error().empty()) {
    out->read_error = file.error();
    return;
  }
  f.size = file.stat_().st_size;
  f.mtime_ns = (long long)file.stat_().st_mtim.tv_sec * 1000000000LL + file.stat_().st_mtim.tv_nsec;
  std::size_t held = 0;
  const bool digested = file.sha256(sum_, &sha, bytes_, &held);
  if (!digested) {
    out->read_error = std::strerror(errno);
    bytes_.trim();
    return;
  }
  set_text(f.sha256, sha.c_str());
  oi2_dataset d;
  std::memset(&d, 0, sizeof d);
  STATUS status = 0;
  oi2_findings findings = {0, nullptr};
  // Bytes in memory read as the file would be (the same dataset, notes and
  // stored formats).
  const STATUS read = held == 0 ? oi2_read(file.name().c_str(), &d, &status)
                                : oi2_read_memory(bytes_.data(), held, &d, &status);
  bytes_.trim();
  if (read == 0 &&
      check::check_read_dataset(d, &findings, &status) == 0) {
    f.revision = check::file_revision(d);
    const oi2_primary &p = d.primary;
    set_text(f.origin, key_text(p.origin));
    set_text(f.instrume, key_text(p.instrume));
    set_text(f.telescop, key_text(p.telescop));
    set_text(f.observer, key_text(p.observer));
    set_text(f.prog_id, key_text(p.prog_id));
    f.errors = (long long)oi2_findings_count(&findings, OI2_ERROR);
    f.warnings = (long long)oi2_findings_count(&findings, OI2_WARNING);
    if (!make_granules(d, f, &out->granules))
      out->read_error = "out of memory";
  } else
    out->read_error = read_failure(status);
  oi2_findings_free(&findings);
  oi2_dataset_free(&d);
}

} // namespace oifits::index

void oi2_granules_free(oi2_granules *found) {
  if (!found)
    return;
  for (std::size_t i = 0; i < found->count; ++i)
    oifits::index::free_text(found->items[i]);
  std::free(found->items);
  found->items = nullptr;
  found->count = 0;
}
