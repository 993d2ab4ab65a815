// The archive index for Python: a run over paths and a query, each
// without the GIL; the package's oifits2.index and oifits2.query wrap them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <vector>

#include "oifits2_index.h"

namespace py = pybind11;

namespace {

// Text as the file system gives it (bytes that are not UTF-8 kept).
py::object text(const char *s) {
  // A null pointer becomes None, which keeps a missing text apart from an empty one.
  if (!s)
    return py::none();
  // The decoder returns a new reference, so the object takes it over; borrowing it instead would
  // leak one string a call.
  return py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(s));
}

py::dict run_index(const std::string &db, const std::vector<std::string> &paths, int threads) {
  // These pointers lead into the strings of `paths`, which stay unchanged until the run returns.
  std::vector<const char *> names;
  for (const std::string &p : paths)
    names.push_back(p.c_str());
  oi2_index_options options = {threads, nullptr, nullptr};
  oi2_index_report report = {};
  char message[OI2_INDEX_MESSAGE_SIZE] = "";
  int failed;
  {
    // Other Python threads run during this block, so nothing in it may touch a Python object: it
    // uses only C++ strings and plain structs. The lock is taken again at the closing brace,
    // before the list is built.
    py::gil_scoped_release unlocked;
    failed = oi2_index_paths(db.c_str(), names.data(), names.size(), &options, &report, message);
  }
  // The notes are copied into Python strings and cleared before `failed` is looked at, so the
  // throw below leaves none of them allocated.
  py::list errors;
  for (std::size_t i = 0; i < report.errors.count; ++i)
    errors.append(text(report.errors.text[i]));
  oi2_notes_clear(&report.errors);
  if (failed) {
    PyErr_SetString(PyExc_OSError, message);
    throw py::error_already_set();
  }
  py::dict out;
  out["found"] = report.found;
  out["indexed"] = report.indexed;
  out["skipped"] = report.skipped;
  out["dropped"] = report.dropped;
  out["unreadable"] = report.unreadable;
  out["granules"] = report.granules;
  out["errors"] = errors;
  return out;
}

// Each range (lo, hi) is given with its presence; texts "" for none.
py::dict run_query(const std::string &db, const py::object &target, const py::object &near,
                   const py::object &wavelength, const py::object &mjd, const py::object &night,
                   const py::object &insname, const py::object &baseline,
                   const py::object &category) {
  // Zeroed, so each condition starts as not given; the code below fills in only those whose
  // argument is not None.
  oi2_index_query q = {};
  // Declared out here because q keeps pointers into their buffers, which must last until
  // oi2_index_find returns.
  std::string target_s, insname_s, category_s;
  if (!target.is_none())
    q.target = (target_s = target.cast<std::string>()).c_str();
  if (!insname.is_none())
    q.insname = (insname_s = insname.cast<std::string>()).c_str();
  if (!category.is_none())
    q.category = (category_s = category.cast<std::string>()).c_str();
  if (!near.is_none()) {
    auto c = near.cast<std::tuple<double, double, double>>();
    q.near = 1;
    std::tie(q.ra, q.dec, q.radius) = c;
  }
  // None leaves the flag at 0, which tells a range not given from a given (0, 0).
  auto range = [](const py::object &r, int *given, double *lo, double *hi) {
    if (r.is_none())
      return;
    *given = 1;
    std::tie(*lo, *hi) = r.cast<std::pair<double, double>>();
  };
  range(wavelength, &q.wavelength, &q.wave_min, &q.wave_max);
  range(mjd, &q.mjd, &q.mjd_min, &q.mjd_max);
  range(baseline, &q.baseline, &q.baseline_min, &q.baseline_max);
  if (!night.is_none()) {
    q.has_night = 1;
    q.night = night.cast<long long>();
  }
  oi2_granules found = {0, nullptr};
  char message[OI2_INDEX_MESSAGE_SIZE] = "";
  int failed;
  {
    py::gil_scoped_release unlocked;
    failed = oi2_index_find(db.c_str(), &q, &found, message);
  }
  if (failed) {
    PyErr_SetString(PyExc_OSError, message);
    throw py::error_already_set();
  }
  py::dict out;
  // Built column by column: entry i of each list belongs to granule i. With nothing found, each
  // column is still there with an empty list.
  for (int k = 0; k < oi2_index_ncolumns(); ++k) {
    const oi2_index_column *c = oi2_index_column_at(k);
    py::list values;
    for (std::size_t i = 0; i < found.count; ++i) {
      // The offset counts bytes from the start of the granule, hence the char pointer; the
      // column's type then decides how the bytes there are read, so it must match the field's C
      // type.
      const char *at = reinterpret_cast<const char *>(&found.items[i]) + c->offset;
      if (c->type == OI2_INDEX_TEXT)
        values.append(text(*reinterpret_cast<char *const *>(at)));
      else if (c->type == OI2_INDEX_INTEGER)
        values.append(*reinterpret_cast<const long long *>(at));
      else
        values.append(*reinterpret_cast<const double *>(at));
    }
    out[c->name] = values;
  }
  // The lists hold Python copies of the values by now, so the rows can go.
  oi2_granules_free(&found);
  return out;
}

} // namespace

// No argument has a default: a caller passes each one, with None for a query condition it does not
// set.
void bind_index(py::module_ &m) {
  m.def("_index", &run_index, py::arg("db"), py::arg("paths"), py::arg("threads"));
  m.def("_query", &run_query, py::arg("db"), py::arg("target"), py::arg("near"),
        py::arg("wavelength"), py::arg("mjd"), py::arg("night"), py::arg("insname"),
        py::arg("baseline"), py::arg("category"));
}
