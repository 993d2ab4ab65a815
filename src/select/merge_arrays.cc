// Arrays of a merge: OI_ARRAY tables of one name, frame and centre are one
// array holding the union of their stations; a station of a known name
// elsewhere makes the later table an array of its own, renamed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "diagnostics.h"
#include "merge.h"

namespace oifits {

namespace {

constexpr double kCentreMetres = 10.0;
constexpr double kStationMetres = 0.01;

struct Station {
  RowRef at;
  std::string name;
  int index;
  double xyz[3];
};

struct Array {
  const oi2_array *first;
  std::string origin, name;
  std::vector<Station> stations;
};

Station station_of(const oi2_array *a, long r) {
  Station s{{&a->head, r}, a->sta_name.data ? a->sta_name.data[r] : "",
            a->sta_index.data ? a->sta_index.data[r] : 0, {NAN, NAN, NAN}};
  for (int c = 0; a->staxyz.data && c < 3; ++c)
    s.xyz[c] = a->staxyz.data[3 * r + c];
  return s;
}

// Within `metres` of each other, or the same values (NaN included).
bool near(const double *a, const double *b, double metres) {
  bool same = true;
  for (int c = 0; c < 3; ++c)
    same &= same_value(a[c], b[c]);
  return same || std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) <= metres;
}

bool same_place(const Array &x, const oi2_array *a) {
  const oi2_array *f = x.first;
  const double c1[3] = {f->arrayx.value, f->arrayy.value, f->arrayz.value};
  const double c2[3] = {a->arrayx.value, a->arrayy.value, a->arrayz.value};
  return std::string(f->frame.value) == a->frame.value && near(c1, c2, kCentreMetres);
}

// The station of x that station s of another table is: of its name, at
// its place (within 1 cm), of its index where several are, and not yet
// taken by another station of that table.  *elsewhere is set when a
// station of the name lies elsewhere.
const Station *same_station(const Array &x, const Station &s, const std::set<const Station *> &taken,
                            bool *elsewhere) {
  const Station *found = nullptr;
  for (const Station &k : x.stations) {
    if (k.name != s.name || taken.count(&k))
      continue;
    if (!near(k.xyz, s.xyz, kStationMetres)) {
      *elsewhere = true;
      continue;
    }
    if (!found || k.index == s.index)
      found = &k;
  }
  return found;
}

// Whether the stations of table a join array x: each of a known name lies
// where it is (its index is then that station's).  `index` maps a's
// indexes to the array's; `added` lists a's stations new to it, each
// keeping its index unless the array uses it, else given the next free one.
bool union_of(const Array &x, const oi2_array *a, std::unordered_map<int, int> *index,
              std::vector<Station> *added) {
  std::set<int> used;
  for (const Station &s : x.stations)
    used.insert(s.index);
  std::set<const Station *> taken;
  for (long r = 0; r < a->head.numrec; ++r) {
    Station s = station_of(a, r);
    bool elsewhere = false;
    const Station *known = same_station(x, s, taken, &elsewhere);
    if (known) {
      taken.insert(known);
      index->emplace(s.index, known->index);
      continue;
    }
    if (elsewhere)
      return false;
    const int own = s.index;
    if (used.count(s.index))
      s.index = *used.rbegin() + 1;
    used.insert(s.index);
    index->emplace(own, s.index);
    added->push_back(s);
  }
  return true;
}

std::set<std::string> arrnames_in_use(const Merge &m) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < m.work.size(); ++i)
    for (oi2_table *t : m.tables(i, OI2_ARRAY))
      names.insert(reinterpret_cast<oi2_array *>(t)->arrname.value);
  return names;
}

// Places table a of input i among the arrays.
void place(Merge &m, std::size_t i, const oi2_array *a, std::vector<Array> &arrays,
           std::set<std::string> &taken) {
  const std::string name = a->arrname.value;
  bool clash = false;
  for (Array &x : arrays) {
    if (x.origin != name)
      continue;
    std::unordered_map<int, int> index;
    std::vector<Station> added;
    if (same_place(x, a) && union_of(x, a, &index, &added)) {
      m.decide(m.labels[i] + " OI_ARRAY '" + name + "' joined with '" + x.name + "' (" +
               std::to_string(added.size()) + " station" + (added.size() == 1 ? "" : "s") +
               " added)");
      for (const auto &[from, to] : index)
        if (from != to)
          m.decide(m.labels[i] + " OI_ARRAY '" + name + "' STA_INDEX " + std::to_string(from) +
                   " is " + std::to_string(to));
      x.stations.insert(x.stations.end(), added.begin(), added.end());
      m.maps[i].arrname.emplace(name, x.name);
      m.maps[i].station.emplace(name, std::move(index));
      return;
    }
    clash = true;
  }
  Array own{a, name, name, {}};
  if (clash) {
    own.name = free_name(name, [&](const std::string &n) { return taken.count(n) > 0; });
    taken.insert(own.name);
    m.decide(m.labels[i] + " OI_ARRAY '" + name + "' renamed '" + own.name +
             "': its frame, centre or a station differs from the array of that name");
  }
  std::unordered_map<int, int> index;
  for (long r = 0; r < a->head.numrec; ++r) {
    own.stations.push_back(station_of(a, r));
    index.emplace(own.stations.back().index, own.stations.back().index);
  }
  m.maps[i].arrname.emplace(name, own.name);
  m.maps[i].station.emplace(name, std::move(index));
  arrays.push_back(std::move(own));
}

} // namespace

bool join_arrays(Merge &m, std::vector<oi2_table *> *out, STATUS *pStatus) {
  std::vector<Array> arrays;
  std::set<std::string> taken = arrnames_in_use(m);
  for (std::size_t i = 0; i < m.work.size(); ++i)
    for (oi2_table *t : m.tables(i, OI2_ARRAY)) // a second of one name in an input too
      place(m, i, reinterpret_cast<oi2_array *>(t), arrays, taken);
  for (const Array &x : arrays) {
    std::vector<RowRef> rows;
    for (const Station &s : x.stations)
      rows.push_back(s.at);
    auto *a = reinterpret_cast<oi2_array *>(gather_rows(&x.first->head, rows));
    if (!a) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a merged OI_ARRAY table");
      return false;
    }
    m.note_filled(&a->head, rows);
    std::snprintf(a->arrname.value, OI2_TEXT_SIZE, "%s", x.name.c_str());
    int &next = m.next_station[x.name];
    for (std::size_t r = 0; a->sta_index.data && r < x.stations.size(); ++r) {
      a->sta_index.data[r] = x.stations[r].index;
      next = std::max(next, x.stations[r].index + 1);
    }
    out->push_back(&a->head);
  }
  return true;
}

} // namespace oifits
