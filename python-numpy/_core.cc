// The compiled core of the Python package oifits2: the revision-2 model's
// datasets and tables, every column a numpy array over the C block.
//
// Columns and keywords are reached through the layout access functions
// (oi2_column, oi2_column_field, ...), never one accessor per field.  Every
// view holds a reference to its Table, which holds its Dataset, so no
// array outlives the memory it shows.  No operation here frees or moves a
// column block of a dataset that Python can see: changing revision works on
// a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <fitsio.h>

#include "oifits2.h"
#include "oifits2_convert.h"

namespace py = pybind11;

namespace {

// --- Errors -----------------------------------------------------------------

// CFITSIO's code text and its error stack, emptied.
std::string cfitsio_messages(int status) {
  char text[FLEN_STATUS], line[FLEN_ERRMSG];
  fits_get_errstatus(status, text);
  std::string out = std::string(text) + " (status " + std::to_string(status) + ")";
  while (fits_read_errmsg(line))
    out += std::string("\n  ") + line;
  return out;
}

[[noreturn]] void raise_os_error(int status, const std::string &what) {
  PyErr_SetString(PyExc_OSError, (what + ": " + cfitsio_messages(status)).c_str());
  throw py::error_already_set();
}

// Failures of building and converting come from the arguments.
void check_value(int status, const std::string &what) {
  if (status == MEMORY_ALLOCATION) {
    fits_clear_errmsg();
    throw std::bad_alloc();
  }
  if (status)
    throw py::value_error(what + ": " + cfitsio_messages(status));
}

// --- Datasets ---------------------------------------------------------------

struct Dataset {
  oi2_dataset data;
  Dataset() { std::memset(&data, 0, sizeof data); }
  ~Dataset() { oi2_dataset_free(&data); }
  Dataset(const Dataset &) = delete;
  Dataset &operator=(const Dataset &) = delete;
};

// A scratch folder for a dataset's file, removed with what is in it.
class ScratchFile {
public:
  ScratchFile() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oifits2-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, pattern.c_str());
      throw py::error_already_set();
    }
    dir_ = name.data();
    path_ = dir_ + "/dataset.fits";
  }
  ~ScratchFile() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string &path() const { return path_; }

private:
  std::string dir_, path_;
};

oi2_kind kind_named(const std::string &extname);

// Reads the file, or of it the tables of some kinds and the columns named
// (each None for all), decoding on `threads` threads.
void read_into(Dataset &ds, const std::string &path, const py::object &kinds = py::none(),
               const py::object &columns = py::none(), int threads = 0) {
  oi2_read_options options = {threads, 0, nullptr};
  if (!kinds.is_none()) {
    options.kinds = 1u << OI2_PRIMARY; // an empty list: no table
    for (const std::string &name : kinds.cast<std::vector<std::string>>())
      options.kinds |= 1u << kind_named(name);
  }
  std::vector<std::string> names;
  std::vector<const char *> list;
  if (!columns.is_none()) {
    names = columns.cast<std::vector<std::string>>();
    for (const std::string &name : names)
      list.push_back(name.c_str());
    list.push_back(nullptr);
    options.columns = list.data();
  }
  int status = 0;
  fits_clear_errmsg();
  if (oi2_read_with(path.c_str(), &ds.data, &options, &status))
    raise_os_error(status, "cannot read " + path);
}

// A str or os.PathLike as a file name.
std::string path_string(py::handle path) {
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

void write_dataset(const Dataset &ds, const std::string &path, bool overwrite) {
  int status = 0;
  fits_clear_errmsg();
  std::string name = (overwrite ? "!" : "") + path;
  if (oi2_write(name.c_str(), &ds.data, &status))
    raise_os_error(status, "cannot write " + path);
}

// The whole FITS file of a dataset, for pickling and copies.
py::bytes to_bytes(const Dataset &ds) {
  ScratchFile file;
  write_dataset(ds, file.path(), false);
  std::ifstream in(file.path(), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return py::bytes(content.str());
}

std::unique_ptr<Dataset> from_bytes(const py::bytes &content) {
  ScratchFile file;
  {
    std::ofstream out(file.path(), std::ios::binary);
    std::string data = content;
    out.write(data.data(), std::streamsize(data.size()));
    if (!out.flush())
      throw py::value_error("cannot keep a dataset's bytes in " + file.path());
  }
  auto ds = std::make_unique<Dataset>();
  read_into(*ds, file.path());
  return ds;
}

// --- Items of a table -------------------------------------------------------

// The Python name of an item: the FITS name in lower case, '-' as '_'.
std::string field_name(const char *fits_name) {
  std::string name(fits_name);
  for (char &c : name)
    c = c == '-' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

struct Item {
  bool column; // else a keyword
  int index;
};

bool find_item(oi2_kind kind, const std::string &name, Item *found) {
  for (int i = 0; i < oi2_ncolumns(kind); ++i)
    if (field_name(oi2_column(kind, i)->name) == name)
      return *found = {true, i}, true;
  for (int i = 0; i < oi2_nkeywords(kind); ++i)
    if (field_name(oi2_keyword(kind, i)->name) == name)
      return *found = {false, i}, true;
  return false;
}

// Every oi2_*_column is {int present; oi2_text unit; T *data}.
struct ColumnRef {
  int *present;
  char *unit;
  void *data;
};

ColumnRef column_ref(oi2_table *table, int i) {
  auto *field = static_cast<char *>(oi2_column_field(table, i));
  auto *any = reinterpret_cast<oi2_double_column *>(field);
  return {&any->present, any->unit, any->data};
}

py::dtype column_dtype(oi2_type type) {
  switch (type) {
  case OI2_INT:
    return py::dtype::of<int32_t>();
  case OI2_FLOAT:
    return py::dtype::of<float>();
  case OI2_DOUBLE:
    return py::dtype::of<double>();
  case OI2_BOOL:
    return py::dtype::of<bool>(); // one byte 0/1, as the C block holds
  case OI2_COMPLEX:
    return py::dtype("complex64"); // (re, im) float pairs
  default:
    return py::dtype("S" + std::to_string(OI2_TEXT_SIZE));
  }
}

std::vector<py::ssize_t> column_shape(const oi2_table *table, const oi2_item &item,
                                      long per_row) {
  std::vector<py::ssize_t> shape{table->numrec};
  if (item.shape == OI2_FIXED)
    shape.push_back(per_row);
  else if (item.shape == OI2_PER_CHANNEL)
    shape.push_back(table->nwave);
  else if (item.shape == OI2_MATRIX)
    shape.insert(shape.end(), {table->nwave, table->nwave});
  return shape;
}

// --- Tables -----------------------------------------------------------------

struct Table {
  py::object owner; // the Dataset, kept alive by every table
  oi2_table *table;
};

py::object make_table(py::object owner, oi2_table *table) {
  if (!table)
    return py::none();
  return py::cast(Table{std::move(owner), table});
}

// Text cells of one column, each read and written as str.
struct TextColumn {
  py::object base; // the Table
  oi2_text *cells;
  long count;

  long index(long i) const {
    if (i < 0)
      i += count;
    if (i < 0 || i >= count)
      throw py::index_error("row out of range");
    return i;
  }
  py::str get(long i) const {
    const char *cell = cells[index(i)];
    PyObject *text = PyUnicode_DecodeUTF8(cell, Py_ssize_t(strnlen(cell, OI2_TEXT_SIZE)),
                                          "replace");
    if (!text)
      throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
  }
  py::list list() const {
    py::list out;
    for (long i = 0; i < count; ++i)
      out.append(get(i));
    return out;
  }
  void set(long i, const std::string &value) const {
    if (value.size() >= OI2_TEXT_SIZE || value.find('\0') != std::string::npos)
      throw py::value_error("text cells hold up to 70 bytes (UTF-8), no NUL");
    char *cell = cells[index(i)];
    std::memset(cell, 0, OI2_TEXT_SIZE);
    std::memcpy(cell, value.data(), value.size());
  }
};

// The view of column i: an ndarray over the block, a TextColumn for text,
// None when the table has no such column.
py::object column_view(py::object self, int i) {
  Table &t = self.cast<Table &>();
  const oi2_item &item = *oi2_column(t.table->kind, i);
  ColumnRef ref = column_ref(t.table, i);
  if (!*ref.present)
    return py::none();
  if (item.type == OI2_STRING)
    return py::cast(TextColumn{self, static_cast<oi2_text *>(ref.data), t.table->numrec});
  auto shape = column_shape(t.table, item, oi2_column_values(t.table, i));
  // Without a block (no rows) numpy makes an empty array of its own.
  return py::array(column_dtype(item.type), shape, ref.data, ref.data ? self : py::handle());
}

void set_text_column(py::object view, py::handle value) {
  auto &column = view.cast<TextColumn &>();
  py::sequence cells = py::reinterpret_borrow<py::sequence>(value);
  if (py::isinstance<py::str>(value) || long(py::len(cells)) != column.count)
    throw py::value_error("a text column takes a sequence of " +
                          std::to_string(column.count) + " str");
  for (long i = 0; i < column.count; ++i)
    column.set(i, cells[i].cast<std::string>());
}

// Copies value into column i, making the column present first; the value
// must have the column's shape and a dtype that casts within its kind.
void set_column(py::object self, int i, py::handle value) {
  Table &t = self.cast<Table &>();
  const oi2_item &item = *oi2_column(t.table->kind, i);
  if (!*column_ref(t.table, i).present) {
    int status = 0;
    check_value(oi2_table_add(t.table, item.name, &status), item.name);
  }
  py::object view = column_view(self, i);
  if (item.type == OI2_STRING)
    return set_text_column(view, value);
  py::module_ np = py::module_::import("numpy");
  py::array target = view, source = np.attr("asarray")(value);
  if (!np.attr("can_cast")(source.dtype(), target.dtype(), "same_kind").cast<bool>())
    throw py::value_error(std::string(item.name) + " takes " +
                          py::str(target.dtype()).cast<std::string>() + ", not " +
                          py::str(source.dtype()).cast<std::string>());
  if (!source.attr("shape").equal(target.attr("shape")))
    throw py::value_error(std::string(item.name) + " takes shape " +
                          py::str(target.attr("shape")).cast<std::string>() + ", not " +
                          py::str(source.attr("shape")).cast<std::string>());
  np.attr("copyto")(target, source, "same_kind");
}

py::object keyword_value(const Table &t, int i) {
  const oi2_item &item = *oi2_keyword(t.table->kind, i);
  void *field = oi2_keyword_field(t.table, i);
  switch (item.type) {
  case OI2_STRING: {
    auto *key = static_cast<oi2_text_key *>(field);
    return key->present ? py::object(py::str(key->value)) : py::none();
  }
  case OI2_INT: {
    auto *key = static_cast<oi2_int_key *>(field);
    return key->present ? py::object(py::int_(key->value)) : py::none();
  }
  default: {
    auto *key = static_cast<oi2_real_key *>(field);
    return key->present ? py::object(py::float_(key->value)) : py::none();
  }
  }
}

// None removes the keyword.
void set_keyword(Table &t, int i, py::handle value) {
  const oi2_item &item = *oi2_keyword(t.table->kind, i);
  void *field = oi2_keyword_field(t.table, i);
  bool present = !value.is_none();
  switch (item.type) {
  case OI2_STRING: {
    auto *key = static_cast<oi2_text_key *>(field);
    std::string text = present ? value.cast<std::string>() : "";
    if (text.size() >= OI2_TEXT_SIZE)
      throw py::value_error(std::string(item.name) + " holds up to 70 bytes");
    std::memset(key->value, 0, OI2_TEXT_SIZE);
    std::memcpy(key->value, text.data(), text.size());
    key->present = present;
    break;
  }
  case OI2_INT: {
    auto *key = static_cast<oi2_int_key *>(field);
    key->value = present ? value.cast<int>() : 0;
    key->present = present;
    break;
  }
  default: {
    auto *key = static_cast<oi2_real_key *>(field);
    key->value = present ? value.cast<double>() : 0.0;
    key->present = present;
  }
  }
}

Item item_of(const Table &t, const std::string &name) {
  Item item;
  if (!find_item(t.table->kind, name, &item))
    throw py::attribute_error(std::string(oi2_extname(t.table->kind)) + " has no item " + name);
  return item;
}

py::object get_item(py::object self, const std::string &name) {
  Item item = item_of(self.cast<Table &>(), name);
  return item.column ? column_view(self, item.index)
                     : keyword_value(self.cast<Table &>(), item.index);
}

py::object add_item(py::object self, const std::string &name) {
  Table &t = self.cast<Table &>();
  Item item = item_of(t, name);
  oi2_kind kind = t.table->kind;
  const oi2_item *desc = item.column ? oi2_column(kind, item.index) : oi2_keyword(kind, item.index);
  int status = 0;
  check_value(oi2_table_add(t.table, desc->name, &status), name);
  return get_item(self, name);
}

void set_item(py::object self, const std::string &name, py::handle value) {
  Item item = item_of(self.cast<Table &>(), name);
  try {
    if (item.column)
      set_column(self, item.index, value);
    else
      set_keyword(self.cast<Table &>(), item.index, value);
  } catch (py::cast_error &) {
    throw py::value_error("wrong type of value for " + name);
  }
}

// Names of the items present, in the standard's order.
py::list present_names(Table &t, bool columns) {
  py::list names;
  oi2_kind kind = t.table->kind;
  int n = columns ? oi2_ncolumns(kind) : oi2_nkeywords(kind);
  for (int i = 0; i < n; ++i) {
    const oi2_item *item = columns ? oi2_column(kind, i) : oi2_keyword(kind, i);
    bool present = columns ? *column_ref(t.table, i).present
                           : *static_cast<int *>(oi2_keyword_field(t.table, i));
    if (present)
      names.append(field_name(item->name));
  }
  return names;
}

py::list all_names(oi2_kind kind) {
  py::list names;
  for (int i = 0; i < oi2_ncolumns(kind); ++i)
    names.append(field_name(oi2_column(kind, i)->name));
  for (int i = 0; i < oi2_nkeywords(kind); ++i)
    names.append(field_name(oi2_keyword(kind, i)->name));
  return names;
}

oi2_kind kind_named(const std::string &extname) {
  for (int k = OI2_TARGET; k < OI2_NKINDS; ++k)
    if (extname == oi2_extname(oi2_kind(k)))
      return oi2_kind(k);
  throw py::value_error("no kind of table " + extname);
}

std::string table_repr(const Table &t) {
  std::ostringstream out;
  const oi2_table *h = t.table;
  out << "<" << (h->kind == OI2_PRIMARY ? "primary header" : oi2_extname(h->kind));
  if (h->kind != OI2_PRIMARY) {
    out << " rev " << h->revision << ", " << h->numrec << " rows";
    if (h->nwave)
      out << " x " << h->nwave << " channels";
  }
  for (const char *key : {"insname", "arrname", "corrname"}) {
    Item item;
    if (find_item(h->kind, key, &item) && !item.column) {
      auto *field = static_cast<oi2_text_key *>(oi2_keyword_field(t.table, item.index));
      if (field->present)
        out << ", " << key << "=" << py::repr(py::str(field->value)).cast<std::string>();
    }
  }
  out << ">";
  return out.str();
}

// --- Dataset methods that hand out tables -------------------------------------

py::list tables_of(py::object self) {
  Dataset &ds = self.cast<Dataset &>();
  py::list out;
  for (size_t i = 0; i < ds.data.ntables; ++i)
    out.append(make_table(self, ds.data.tables[i]));
  return out;
}

py::list tables_of_kind(py::object self, oi2_kind kind) {
  Dataset &ds = self.cast<Dataset &>();
  py::list out;
  for (size_t i = 0; i < oi2_count(&ds.data, kind); ++i)
    out.append(make_table(self, oi2_nth(&ds.data, kind, i)));
  return out;
}

py::object add_table(py::object self, const std::string &extname, long numrec, int nwave,
                     py::object revision) {
  oi2_kind kind = kind_named(extname);
  // The newest revision of each kind unless one is asked for.
  int rev = revision.is_none() ? (kind <= OI2_T3 ? 2 : 1) : revision.cast<int>();
  int status = 0;
  oi2_table *table = oi2_table_new(kind, rev, numrec, nwave, &status);
  check_value(status, "cannot make an " + extname + " table");
  Dataset &ds = self.cast<Dataset &>();
  check_value(oi2_dataset_add(&ds.data, table, &status), "cannot add the table");
  return make_table(self, table);
}

py::tuple to_revision(const Dataset &ds, int revision) {
  auto copy = from_bytes(to_bytes(ds));
  oi2_notes lines{0, nullptr};
  int status = 0;
  oi2_set_revision(&copy->data, revision, &lines, &status);
  py::list out;
  for (size_t i = 0; i < lines.count; ++i)
    out.append(py::str(lines.text[i]));
  oi2_notes_clear(&lines);
  check_value(status, "cannot bring the dataset to revision " + std::to_string(revision));
  return py::make_tuple(py::cast(std::move(copy)), out);
}

std::string dataset_repr(const Dataset &ds) {
  std::ostringstream out;
  out << "<oifits2.Dataset:";
  const char *sep = " ";
  for (int k = OI2_TARGET; k < OI2_NKINDS; ++k) {
    size_t n = oi2_count(&ds.data, oi2_kind(k));
    if (n) {
      out << sep << n << " " << oi2_extname(oi2_kind(k));
      sep = ", ";
    }
  }
  if (ds.data.ntables == 0)
    out << " no tables";
  out << ">";
  return out.str();
}

// ds.vis2, ds.flux, ...: the kind's name without "OI_", in lower case.
void add_kind_properties(py::class_<Dataset> &cls) {
  for (int k = OI2_TARGET; k < OI2_NKINDS; ++k) {
    oi2_kind kind = oi2_kind(k);
    std::string name = field_name(oi2_extname(kind) + 3);
    cls.def_property_readonly(
        name.c_str(), [kind](py::object self) { return tables_of_kind(self, kind); },
        ("The " + std::string(oi2_extname(kind)) + " tables in file order").c_str());
  }
}

} // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of oifits2 (use the package oifits2)";

  py::class_<TextColumn>(m, "TextColumn", "A text column: str cells over the table's block")
      .def("__len__", [](const TextColumn &c) { return c.count; })
      .def("__getitem__", &TextColumn::get)
      .def("__getitem__",
           [](const TextColumn &c, py::slice s) { return c.list()[s]; })
      .def("__setitem__", &TextColumn::set)
      .def("__iter__", [](const TextColumn &c) { return py::iter(c.list()); })
      .def("__array__", [](const TextColumn &c, py::object dtype) {
             return py::module_::import("numpy").attr("array")(c.list(), dtype);
           }, py::arg("dtype") = py::none())
      .def("tolist", &TextColumn::list)
      .def("__repr__", [](const TextColumn &c) { return py::repr(c.list()); });

  py::class_<Table>(m, "Table", "One table of a dataset (or its primary header)")
      .def_property_readonly("dataset", [](const Table &t) { return t.owner; })
      .def_property_readonly("extname", [](const Table &t) { return oi2_extname(t.table->kind); })
      .def_property_readonly("revision", [](const Table &t) { return t.table->revision; })
      .def_property_readonly("hdu", [](const Table &t) { return t.table->hdu; })
      .def_property_readonly("numrec", [](const Table &t) { return t.table->numrec; })
      .def_property_readonly("nwave", [](const Table &t) { return t.table->nwave; })
      .def_property_readonly("columns", [](Table &t) { return present_names(t, true); },
                             "The columns present, in the standard's order")
      .def_property_readonly("keywords", [](Table &t) { return present_names(t, false); },
                             "The keywords present, in the standard's order")
      .def_property_readonly("kept_cards", [](const Table &t) {
             py::list cards;
             for (size_t i = 0; i < oi2_table_kept_cards(t.table); ++i)
               cards.append(py::str(oi2_table_kept_card(t.table, i)));
             return cards;
           }, "Header cards of the file that the model does not hold")
      .def("unit", [](const Table &t, const std::string &name) {
             Item item = item_of(t, name);
             if (!item.column)
               throw py::value_error(name + " is a keyword");
             return py::str(column_ref(t.table, item.index).unit);
           }, "The TUNIT of a column")
      .def("add", &add_item, py::arg("name"),
           "Makes an optional column (zero-filled) or keyword present; its view")
      .def("__getattr__", &get_item)
      .def("__setattr__", &set_item)
      .def("__dir__", [](py::object self) {
             py::list names = all_names(self.cast<Table &>().table->kind);
             for (py::handle name : py::module_::import("builtins").attr("dir")(
                      py::type::of(self)))
               names.append(name);
             return names;
           })
      .def("__eq__", [](const Table &a, const Table &b) { return a.table == b.table; })
      .def("__hash__", [](const Table &t) { return std::hash<const void *>()(t.table); })
      .def("__repr__", &table_repr);

  py::class_<Dataset> dataset(m, "Dataset", "A whole OI-FITS file in memory");
  dataset.def(py::init<>(), "An empty dataset")
      .def_static("read", [](py::handle path, py::object kinds, py::object columns,
                             int threads) {
             auto ds = std::make_unique<Dataset>();
             read_into(*ds, path_string(path), kinds, columns, threads);
             return ds;
           }, py::arg("path"), py::arg("kinds") = py::none(), py::arg("columns") = py::none(),
           py::arg("threads") = 0,
           "Reads a file of either revision; with kinds (e.g. ['OI_VIS2']) only the "
           "tables of those kinds, with columns (e.g. ['VISAMP']) only those columns "
           "(a dataset read so is partial and cannot be written); threads > 1 "
           "decodes on that many threads")
      .def_property_readonly("partial", [](const Dataset &ds) { return bool(ds.data.partial); },
           "Whether a read left tables or columns out")
      .def("write", [](const Dataset &ds, py::handle path, bool overwrite) {
             write_dataset(ds, path_string(path), overwrite);
           }, py::arg("path"), py::arg("overwrite") = false,
           "Writes the dataset; an existing file only with overwrite=True")
      .def_property_readonly("tables", &tables_of, "The tables in file order")
      .def_property_readonly("primary", [](py::object self) {
             return make_table(self, &self.cast<Dataset &>().data.primary.head);
           }, "The primary header's keywords")
      .def_property_readonly("notes", [](const Dataset &ds) {
             py::list out;
             for (size_t i = 0; i < ds.data.notes.count; ++i)
               out.append(py::str(ds.data.notes.text[i]));
             return out;
           }, "What the reader accepted of the file")
      .def("add_table", &add_table, py::arg("kind"), py::arg("numrec"), py::arg("nwave") = 0,
           py::arg("revision") = py::none(),
           "Appends a new zero-filled table, e.g. add_table('OI_VIS2', 10, 4)")
      .def("lookup_target", [](py::object self, int id) -> py::object {
             long row = 0;
             oi2_target *t = oi2_lookup_target(&self.cast<Dataset &>().data, id, &row);
             if (!t)
               return py::none();
             return py::make_tuple(make_table(self, &t->head), row);
           }, "(OI_TARGET table, row) of a TARGET_ID, or None")
      .def("lookup_array", [](py::object self, const std::string &name) {
             oi2_array *t = oi2_lookup_array(&self.cast<Dataset &>().data, name.c_str());
             return make_table(self, t ? &t->head : nullptr);
           }, "The OI_ARRAY table of an ARRNAME, or None")
      .def("lookup_wavelength", [](py::object self, const std::string &name) {
             oi2_wavelength *t = oi2_lookup_wavelength(&self.cast<Dataset &>().data, name.c_str());
             return make_table(self, t ? &t->head : nullptr);
           }, "The OI_WAVELENGTH table of an INSNAME, or None")
      .def("lookup_corr", [](py::object self, const std::string &name) {
             oi2_corr *t = oi2_lookup_corr(&self.cast<Dataset &>().data, name.c_str());
             return make_table(self, t ? &t->head : nullptr);
           }, "The OI_CORR table of a CORRNAME, or None")
      .def("to_revision", &to_revision, py::arg("revision"),
           "A copy with every table at revision 1 or 2, and the lines listing "
           "what could not be carried or filled")
      .def("to_bytes", &to_bytes, "The dataset as the bytes of its FITS file")
      .def_static("from_bytes", &from_bytes, "A dataset from the bytes of a FITS file")
      .def(py::pickle([](const Dataset &ds) { return py::make_tuple(to_bytes(ds)); },
                      [](py::tuple state) { return from_bytes(state[0].cast<py::bytes>()); }))
      .def("__repr__", &dataset_repr);
  add_kind_properties(dataset);

  py::list kinds;
  for (int k = OI2_TARGET; k < OI2_NKINDS; ++k)
    kinds.append(oi2_extname(oi2_kind(k)));
  m.attr("KINDS") = py::tuple(kinds);
}
