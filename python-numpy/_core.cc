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
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <fitsio.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "oifits2.h"
#include "oifits2_convert.h"
#include "oifits2_merge.h"
#include "oifits2_filter.h"
#include "regular_file.h"
#include "staged_file.h"

namespace py = pybind11;

namespace {

// --- Errors -----------------------------------------------------------------

// A message as Python text: bytes that are not UTF-8 (a file name, a
// CFITSIO message cut inside a character) are replaced, the message kept.
py::str text_of(const std::string &bytes) {
  PyObject *text = PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "replace");
  if (!text)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

[[noreturn]] void raise(PyObject *type, const std::string &message) {
  PyErr_SetObject(type, text_of(message).ptr());
  throw py::error_already_set();
}

std::string type_name(py::handle value) {
  return Py_TYPE(value.ptr())->tp_name;
}

// CFITSIO's code text and its error stack, emptied; every `written` (the
// name CFITSIO was given) replaced by `named` (the caller's).
std::string cfitsio_messages(int status, const std::string &written = "",
                             const std::string &named = "") {
  char text[FLEN_STATUS], line[FLEN_ERRMSG];
  fits_get_errstatus(status, text);
  // The library's own refusals (BAD_OPTION) say what is wrong in their
  // message; CFITSIO's text for that code is of its grouping routines.
  std::string out = (status == BAD_OPTION ? std::string("refused") : std::string(text)) +
                    " (status " + std::to_string(status) + ")";
  while (fits_read_errmsg(line))
    out += std::string("\n  ") + line;
  for (std::size_t at = 0; !written.empty() && (at = out.find(written, at)) != std::string::npos;
       at += named.size())
    out.replace(at, written.size(), named);
  return out;
}

// Failures of building and converting come from the arguments.
void check_value(int status, const std::string &what) {
  if (status == MEMORY_ALLOCATION) {
    fits_clear_errmsg();
    raise(PyExc_MemoryError, what + ": not enough memory");
  }
  if (status)
    raise(PyExc_ValueError, what + ": " + cfitsio_messages(status));
}

// An integer in [lo, hi]: TypeError for what is not an integer, `range`
// (ValueError or OverflowError) for one out of range.
long integer(py::handle value, const std::string &what, long lo, long hi, PyObject *range) {
  PyObject *index = PyNumber_Index(value.ptr());
  if (!index) {
    PyErr_Clear();
    raise(PyExc_TypeError, what + " takes an int, not " + type_name(value));
  }
  int overflow = 0;
  const long result = PyLong_AsLongAndOverflow(index, &overflow);
  const std::string shown = py::repr(index).cast<std::string>();
  Py_DECREF(index);
  if (overflow || result < lo || result > hi)
    raise(range, what + " takes an int from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not " + shown);
  return result;
}

// None, a str, or an iterable of str, as a list of names.
std::vector<std::string> names_arg(py::handle value, const std::string &what) {
  if (py::isinstance<py::str>(value))
    return {value.cast<std::string>()};
  std::vector<std::string> names;
  PyObject *items = PyObject_GetIter(value.ptr());
  if (!items) {
    PyErr_Clear();
    raise(PyExc_TypeError, what + " takes a str or a list of str, not " + type_name(value));
  }
  for (py::handle item : py::reinterpret_steal<py::iterator>(items)) {
    if (!py::isinstance<py::str>(item))
      raise(PyExc_TypeError, what + " takes names as str, not " + type_name(item));
    names.push_back(item.cast<std::string>());
    if (names.back().find('\0') != std::string::npos)
      raise(PyExc_ValueError, what + " takes names without a NUL");
  }
  return names;
}

// --- File names -------------------------------------------------------------

// A file name from Python (str, bytes or os.PathLike): always a path, never
// CFITSIO's syntax of URL types, filters or extensions in brackets.
struct Path {
  py::object given; // what os.fspath gave: OSError's filename
  std::string name; // the bytes the system takes
};

Path path_arg(py::handle path) {
  py::module_ os = py::module_::import("os");
  py::object given = os.attr("fspath")(path);
  std::string name = os.attr("fsencode")(given).cast<std::string>();
  if (name.find('\0') != std::string::npos)
    raise(PyExc_ValueError, "a file name cannot hold a NUL byte");
  return {given, name};
}


[[noreturn]] void raise_errno(int error, const Path &path) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.given.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_not_regular(const std::string &doing, const Path &path) {
  raise(PyExc_OSError, "cannot " + doing + " " + path.name +
                           ": not a regular file (a device, FIFO or socket)");
}

// The regular file a path names, opened here (src/fits/regular_file.h),
// or the OSError that says why not.
class OpenFile {
public:
  explicit OpenFile(const Path &path) : file_(path.name.c_str()) {
    switch (file_.failure()) {
    case oifits::RegularFile::kNone:
      return;
    case oifits::RegularFile::kSystem:
      raise_errno(file_.error_number(), path);
    case oifits::RegularFile::kFolder:
      raise_errno(EISDIR, path);
    case oifits::RegularFile::kNotRegular:
      raise_not_regular("read", path);
    }
  }
  std::string name() const { return file_.name(); }

private:
  oifits::RegularFile file_;
};

// --- Datasets ---------------------------------------------------------------

struct Dataset {
  oi2_dataset data;
  mutable int writing; // writes of it running without the GIL: no table or column may come
  Dataset() : writing(0) { std::memset(&data, 0, sizeof data); }
  ~Dataset() { oi2_dataset_free(&data); }
  Dataset(const Dataset &) = delete;
  Dataset &operator=(const Dataset &) = delete;
  // pybind11 gives a Dataset made by Dataset.__new__ alone (no __init__)
  // memory from here without constructing it: all-zero bytes are an empty
  // dataset.  Such a dataset stays empty (add_table refuses it), since
  // pybind11 never destroys it.
  static void *operator new(std::size_t size) {
    if (void *memory = std::calloc(1, size))
      return memory;
    throw std::bad_alloc();
  }
  static void operator delete(void *memory) { std::free(memory); }
};

bool constructed(py::handle self) {
  auto *instance = reinterpret_cast<py::detail::instance *>(self.ptr());
  return instance->get_value_and_holder().holder_constructed();
}

// Tables and column blocks are added only while no write reads the dataset.
void check_not_writing(const Dataset &ds) {
  if (ds.writing)
    raise(PyExc_RuntimeError,
          "the dataset is being written on another thread: add tables or columns after that");
}

// Marks a dataset written, for as long as it is in scope.
class Writing {
public:
  explicit Writing(const Dataset &ds) : ds_(ds) { ++ds_.writing; }
  ~Writing() { --ds_.writing; }
  Writing(const Writing &) = delete;
  Writing &operator=(const Writing &) = delete;

private:
  const Dataset &ds_;
};

oi2_kind kind_named(const std::string &extname);

// Reads the file, or of it the tables of some kinds and the columns named
// (each None for all), decoding on `threads` threads, without the GIL.
void read_into(Dataset &ds, const Path &path, const py::object &kinds = py::none(),
               const py::object &columns = py::none(), int threads = 0) {
  oi2_read_options options = {threads, 0, nullptr};
  if (!kinds.is_none()) {
    options.kinds = 1u << OI2_PRIMARY; // an empty list: no table
    for (const std::string &name : names_arg(kinds, "kinds"))
      options.kinds |= 1u << kind_named(name);
  }
  std::vector<std::string> names;
  std::vector<const char *> list;
  if (!columns.is_none()) {
    names = names_arg(columns, "columns");
    for (const std::string &name : names)
      list.push_back(name.c_str());
    list.push_back(nullptr);
    options.columns = list.data();
  }
  const OpenFile file(path);
  const std::string name = file.name();
  int status = 0;
  {
    py::gil_scoped_release unlocked;
    fits_clear_errmsg();
    oi2_read_with(name.c_str(), &ds.data, &options, &status);
  }
  if (status == BAD_OPTION) { // the only option a caller can get wrong here
    fits_clear_errmsg();
    raise(PyExc_ValueError, "the read options are out of range: threads takes 0 to 64, not " +
                                std::to_string(threads));
  }
  if (status)
    raise(PyExc_OSError, "cannot read " + path.name + ": " +
                             cfitsio_messages(status, name, path.name));
}

// Writes the dataset at the path (replacing only a regular file, and that
// only with overwrite), without the GIL.
void write_dataset(const Dataset &ds, const Path &path, bool overwrite) {
  int status = 0, error = 0;
  {
    const Writing writing(ds);
    py::gil_scoped_release unlocked;
    fits_clear_errmsg();
    error = oifits::write_file_at(
        path.name.c_str(), overwrite,
        [&ds](const char *name, STATUS *s) { oi2_write(name, &ds.data, s); }, &status);
  }
  if (error == oifits::kNotRegularFile)
    raise_not_regular("write", path);
  if (error)
    raise_errno(error, path);
  if (status)
    raise(PyExc_OSError, "cannot write " + path.name + ": " + cfitsio_messages(status));
}

// The lines of a list, and a last one telling how many could not be kept.
py::list lines_of(const oi2_notes &notes) {
  py::list out;
  for (size_t i = 0; i < notes.count; ++i)
    out.append(text_of(notes.text[i]));
  if (notes.dropped)
    out.append(text_of(std::to_string(notes.dropped) + " more lines were dropped: out of memory"));
  return out;
}

// The whole FITS file of a dataset, for pickling, written in memory
// without the GIL.
py::bytes to_bytes(const Dataset &ds) {
  void *buffer = nullptr;
  size_t size = 0;
  int status = 0;
  {
    const Writing writing(ds);
    py::gil_scoped_release unlocked;
    fits_clear_errmsg();
    oi2_write_memory(&ds.data, &buffer, &size, &status);
  }
  std::unique_ptr<void, decltype(&std::free)> owned(buffer, &std::free);
  if (status == MEMORY_ALLOCATION)
    check_value(status, "cannot write the dataset's bytes");
  if (status)
    raise(PyExc_OSError, "cannot write the dataset's bytes: " + cfitsio_messages(status));
  return py::bytes(static_cast<const char *>(buffer), size);
}

// A dataset read from the bytes of a FITS file, as from that file.
std::unique_ptr<Dataset> from_bytes(const py::bytes &content) {
  char *bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(content.ptr(), &bytes, &size) != 0)
    throw py::error_already_set();
  auto ds = std::make_unique<Dataset>();
  int status = 0;
  {
    py::gil_scoped_release unlocked; // the bytes object is immutable and held
    fits_clear_errmsg();
    oi2_read_memory(bytes, size_t(size), &ds->data, &status);
  }
  if (status)
    raise(PyExc_OSError, "cannot read the bytes: " + cfitsio_messages(status));
  return ds;
}

// A deep copy of the dataset, made without the GIL.
std::unique_ptr<Dataset> copy_of(const Dataset &ds) {
  auto copy = std::make_unique<Dataset>();
  int status = 0;
  {
    const Writing reading(ds); // no table or column comes meanwhile
    py::gil_scoped_release unlocked;
    fits_clear_errmsg();
    oi2_dataset_copy(&ds.data, &copy->data, &status);
  }
  check_value(status, "cannot copy the dataset");
  return copy;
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

// Text as a cell or text keyword holds it; refused whole otherwise.
void check_text(const std::string &value, const std::string &what) {
  if (value.size() >= OI2_TEXT_SIZE || value.find('\0') != std::string::npos)
    raise(PyExc_ValueError, what + " holds up to 70 bytes (UTF-8) of text, no NUL");
}

void store_text(char *cell, const std::string &value) {
  std::memset(cell, 0, OI2_TEXT_SIZE);
  std::memcpy(cell, value.data(), value.size());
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
    return text_of(std::string(cell, strnlen(cell, OI2_TEXT_SIZE)));
  }
  py::list list() const {
    py::list out;
    for (long i = 0; i < count; ++i)
      out.append(get(i));
    return out;
  }
  void set(long i, const std::string &value) const {
    check_text(value, "a text cell");
    store_text(cells[index(i)], value);
  }
};

Dataset &dataset_of(const Table &t) { return t.owner.cast<Dataset &>(); }

// Makes column i present (a zero-filled block), unless it is.
void make_present(const Table &t, int i) {
  if (*column_ref(t.table, i).present)
    return;
  check_not_writing(dataset_of(t));
  int status = 0;
  const char *name = oi2_column(t.table->kind, i)->name;
  check_value(oi2_table_add(t.table, name, &status), name);
}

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

// The cells of a text column from a sequence of str, all checked first.
std::vector<std::string> text_cells(const oi2_item &item, long count, py::handle value) {
  const std::string what = std::string("a cell of ") + item.name;
  if (py::isinstance<py::str>(value) || !PySequence_Check(value.ptr()) ||
      long(py::len(value)) != count)
    raise(PyExc_ValueError, std::string(item.name) + " takes a sequence of " +
                                std::to_string(count) + " str");
  std::vector<std::string> cells;
  for (py::handle cell : py::reinterpret_borrow<py::sequence>(value)) {
    cells.push_back(cell.cast<std::string>());
    check_text(cells.back(), what);
  }
  return cells;
}

// numpy's warnings off for as long as it is in scope: a cast that
// overflows is found by its result.
class QuietNumpy {
public:
  explicit QuietNumpy(const py::module_ &np)
      : state_(np.attr("errstate")(py::arg("all") = "ignore")) {
    state_.attr("__enter__")();
  }
  ~QuietNumpy() { state_.attr("__exit__")(py::none(), py::none(), py::none()); }
  QuietNumpy(const QuietNumpy &) = delete;
  QuietNumpy &operator=(const QuietNumpy &) = delete;

private:
  py::object state_;
};

// The value as an array of the column's dtype and shape.  Refused when its
// dtype is not of the column's kind or its shape differs (ValueError), or
// when a value does not fit (OverflowError: an integer beyond int32, a
// finite number beyond float32's range); NaN and infinities given stay.
py::array column_values(const oi2_item &item, const std::vector<py::ssize_t> &shape,
                        py::handle value) {
  py::module_ np = py::module_::import("numpy");
  py::array source = np.attr("asarray")(value);
  py::dtype dtype = column_dtype(item.type);
  const std::string name = item.name;
  if (!np.attr("can_cast")(source.dtype(), dtype, "same_kind").cast<bool>())
    raise(PyExc_ValueError, name + " takes " + py::str(dtype).cast<std::string>() + ", not " +
                                py::str(source.dtype()).cast<std::string>());
  py::tuple wanted = py::cast(shape);
  if (!py::object(source.attr("shape")).equal(wanted))
    raise(PyExc_ValueError, name + " takes shape " + py::str(wanted).cast<std::string>() +
                                ", not " + py::str(source.attr("shape")).cast<std::string>());
  const QuietNumpy quiet(np);
  py::array cast = source.attr("astype")(dtype);
  py::object lost = dtype.kind() == 'i'
                        ? py::object(np.attr("not_equal")(cast, source))
                        : py::object(np.attr("logical_and")(np.attr("isinf")(cast),
                                                            np.attr("isfinite")(source)));
  if (np.attr("any")(lost).cast<bool>())
    raise(PyExc_OverflowError,
          name + " holds " + py::str(dtype).cast<std::string>() + ", which cannot hold " +
              py::repr(source.attr("__getitem__")(lost).attr("flat")[py::int_(0)])
                  .cast<std::string>());
  return cast;
}

// Copies value into column i, making the column present once the value is
// known to fit: a refused value leaves the table as it was.
void set_column(py::object self, int i, py::handle value) {
  Table &t = self.cast<Table &>();
  const oi2_item &item = *oi2_column(t.table->kind, i);
  if (item.type == OI2_STRING) {
    std::vector<std::string> cells = text_cells(item, t.table->numrec, value);
    make_present(t, i);
    auto *block = static_cast<oi2_text *>(column_ref(t.table, i).data);
    for (std::size_t row = 0; row < cells.size(); ++row)
      store_text(block[row], cells[row]);
    return;
  }
  py::array values =
      column_values(item, column_shape(t.table, item, oi2_column_values(t.table, i)), value);
  make_present(t, i);
  py::module_::import("numpy").attr("copyto")(column_view(self, i), values);
}

py::object keyword_value(const Table &t, int i) {
  const oi2_item &item = *oi2_keyword(t.table->kind, i);
  void *field = oi2_keyword_field(t.table, i);
  switch (item.type) {
  case OI2_STRING: {
    auto *key = static_cast<oi2_text_key *>(field);
    return key->present ? py::object(text_of(key->value)) : py::none();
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
    check_text(text, item.name);
    store_text(key->value, text);
    key->present = present;
    break;
  }
  case OI2_INT: {
    auto *key = static_cast<oi2_int_key *>(field);
    key->value = present ? int(integer(value, item.name, INT32_MIN, INT32_MAX,
                                       PyExc_OverflowError))
                         : 0;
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
    raise(PyExc_AttributeError, std::string(oi2_extname(t.table->kind)) + " has no item " + name);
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
  if (item.column) {
    make_present(t, item.index);
  } else {
    int status = 0;
    check_value(oi2_table_add(t.table, oi2_keyword(kind, item.index)->name, &status), name);
  }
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
    raise(PyExc_ValueError, "wrong type of value for " + name);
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
  std::string kinds;
  for (int k = OI2_TARGET; k < OI2_NKINDS; ++k)
    kinds += std::string(k == OI2_TARGET ? "" : ", ") + oi2_extname(oi2_kind(k));
  raise(PyExc_ValueError, "no kind of table " + extname + " (the kinds: " + kinds + ")");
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
        out << ", " << key << "=" << py::repr(text_of(field->value)).cast<std::string>();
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

py::object add_table(py::object self, const std::string &extname, py::handle numrec,
                     py::handle nwave, py::handle revision) {
  oi2_kind kind = kind_named(extname);
  Dataset &ds = self.cast<Dataset &>();
  if (!constructed(self))
    raise(PyExc_TypeError, "a Dataset made without __init__ stays empty: make one with Dataset()");
  check_not_writing(ds);
  const long rows = integer(numrec, "numrec", 0, LONG_MAX, PyExc_ValueError);
  const int channels = int(integer(nwave, "nwave", 0, INT_MAX, PyExc_ValueError));
  // The newest revision of each kind unless one is asked for.
  const int rev = revision.is_none() ? (kind <= OI2_T3 ? 2 : 1)
                                     : int(integer(revision, "revision", INT_MIN, INT_MAX,
                                                   PyExc_ValueError));
  int status = 0;
  oi2_table *table = oi2_table_new(kind, rev, rows, channels, &status);
  check_value(status, "cannot make an " + extname + " table");
  check_value(oi2_dataset_add(&ds.data, table, &status), "cannot add the table");
  return make_table(self, table);
}

py::tuple to_revision(const Dataset &ds, int revision) {
  auto copy = copy_of(ds);
  oi2_notes lines = {};
  int status = 0;
  oi2_set_revision(&copy->data, revision, &lines, &status);
  py::list out = lines_of(lines);
  oi2_notes_clear(&lines);
  check_value(status, "cannot bring the dataset to revision " + std::to_string(revision));
  return py::make_tuple(py::cast(std::move(copy)), out);
}

// oifits2.merge's work: each item a (Dataset, name or None, SHA-256 or
// None) tuple, merged without the GIL into a new dataset, with its notes.
py::tuple merge_datasets(py::sequence items, double separation, bool rename) {
  std::vector<std::unique_ptr<Writing>> held; // no table or column comes meanwhile
  std::vector<std::string> texts;             // the names and digests, kept alive
  std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> at; // into texts, or -1
  std::vector<oi2_merge_input> inputs;
  texts.reserve(2 * py::len(items));
  for (py::handle item : items) {
    auto t = item.cast<py::tuple>();
    const Dataset &ds = t[0].cast<const Dataset &>();
    held.push_back(std::make_unique<Writing>(ds));
    std::pair<std::ptrdiff_t, std::ptrdiff_t> where{-1, -1};
    if (!t[1].is_none())
      where.first = std::ptrdiff_t(texts.size()), texts.push_back(t[1].cast<std::string>());
    if (!t[2].is_none())
      where.second = std::ptrdiff_t(texts.size()), texts.push_back(t[2].cast<std::string>());
    at.push_back(where);
    inputs.push_back({&ds.data, nullptr, nullptr});
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (at[i].first >= 0)
      inputs[i].name = texts[std::size_t(at[i].first)].c_str();
    if (at[i].second >= 0)
      inputs[i].sha256 = texts[std::size_t(at[i].second)].c_str();
  }
  oi2_merge_options options = OI2_MERGE_OPTIONS_INIT;
  options.separation_arcsec = separation;
  options.rename = rename;
  auto out = std::make_unique<Dataset>();
  oi2_notes notes = {};
  int status = 0;
  {
    py::gil_scoped_release unlocked;
    fits_clear_errmsg();
    oi2_merge(inputs.data(), inputs.size(), &options, &out->data, &notes, &status);
  }
  py::list lines = lines_of(notes);
  oi2_notes_clear(&notes);
  check_value(status, "cannot merge the datasets");
  return py::make_tuple(py::cast(std::move(out)), lines);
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

// --- Filtering ----------------------------------------------------------------

// A (min, max) pair, or a list of them, as ranges.
std::vector<oi2_range> ranges_arg(py::handle value, const std::string &what) {
  std::vector<oi2_range> out;
  if (value.is_none())
    return out;
  auto pair = [&](py::handle p) {
    if (!PySequence_Check(p.ptr()) || py::isinstance<py::str>(p) || py::len(p) != 2)
      raise(PyExc_TypeError, what + " takes (min, max) or a list of them");
    py::sequence s = py::reinterpret_borrow<py::sequence>(p);
    return oi2_range{s[0].cast<double>(), s[1].cast<double>()};
  };
  py::sequence s = py::reinterpret_borrow<py::sequence>(value);
  if (PySequence_Check(value.ptr()) && py::len(value) == 2 &&
      !PySequence_Check(py::object(s[0]).ptr()))
    return {pair(value)};
  for (py::handle item : py::iter(value))
    out.push_back(pair(item));
  return out;
}

// The options' texts and lists, kept alive for as long as the options.
struct FilterArgs {
  std::vector<std::string> target, insname, arrname, station, columns;
  std::vector<const char *> target_p, insname_p, arrname_p, station_p;
  std::vector<long> night;
  std::vector<oi2_range> mjd, wavelength, baseline;
  std::vector<oi2_column_range> range;
  double snr = 0;
  oi2_filter_options options = OI2_FILTER_OPTIONS_INIT;

  void names(py::handle value, const char *what, std::vector<std::string> &keep,
             std::vector<const char *> &pointers, const char *const *&list, size_t &count) {
    if (!value.is_none())
      keep = names_arg(value, what);
    for (const std::string &name : keep)
      pointers.push_back(name.c_str());
    list = pointers.data();
    count = pointers.size();
  }
};

py::tuple filter_of(const Dataset &ds, py::object target, py::object insname, py::object arrname,
                    py::object night, py::object mjd, py::object wavelength, py::object baseline,
                    py::object station, py::object snr, py::object range, bool exclude,
                    bool drop_flagged) {
  FilterArgs a;
  oi2_filter_options &o = a.options;
  a.names(target, "target", a.target, a.target_p, o.target, o.ntarget);
  a.names(insname, "insname", a.insname, a.insname_p, o.insname, o.ninsname);
  a.names(arrname, "arrname", a.arrname, a.arrname_p, o.arrname, o.narrname);
  a.names(station, "station", a.station, a.station_p, o.station, o.nstation);
  if (!night.is_none()) {
    if (PyNumber_Check(night.ptr()) && !PySequence_Check(night.ptr()))
      a.night.push_back(integer(night, "night", LONG_MIN, LONG_MAX, PyExc_OverflowError));
    else
      for (py::handle n : py::iter(night))
        a.night.push_back(integer(n, "night", LONG_MIN, LONG_MAX, PyExc_OverflowError));
  }
  a.mjd = ranges_arg(mjd, "mjd");
  a.wavelength = ranges_arg(wavelength, "wavelength");
  a.baseline = ranges_arg(baseline, "baseline");
  if (!range.is_none()) {
    py::object items = py::isinstance<py::dict>(range) ? range.attr("items")() : range;
    for (py::handle item : py::iter(items)) {
      py::sequence s = py::reinterpret_borrow<py::sequence>(item);
      if (!PySequence_Check(item.ptr()) || (py::len(s) != 2 && py::len(s) != 3))
        raise(PyExc_TypeError, "range takes {column: (min, max)} or [(column, min, max)]");
      a.columns.push_back(s[0].cast<std::string>());
      oi2_range r = py::len(s) == 3 ? oi2_range{s[1].cast<double>(), s[2].cast<double>()}
                                    : ranges_arg(s[1], "range").at(0);
      a.range.push_back({nullptr, r.min, r.max});
    }
    for (std::size_t k = 0; k < a.range.size(); ++k)
      a.range[k].column = a.columns[k].c_str();
  }
  o.night = a.night.data();
  o.nnight = a.night.size();
  o.mjd = a.mjd.data();
  o.nmjd = a.mjd.size();
  o.wavelength = a.wavelength.data();
  o.nwavelength = a.wavelength.size();
  o.baseline = a.baseline.data();
  o.nbaseline = a.baseline.size();
  o.range = a.range.data();
  o.nrange = a.range.size();
  if (!snr.is_none()) {
    a.snr = snr.cast<double>();
    o.snr = &a.snr;
  }
  o.exclude = exclude;
  o.drop_flagged = drop_flagged;
  auto out = std::make_unique<Dataset>();
  oi2_notes notes = {};
  int status = 0;
  {
    const Writing reading(ds);
    py::gil_scoped_release unlocked;
    fits_clear_errmsg();
    oi2_filter(&ds.data, &o, &out->data, &notes, &status);
  }
  py::list lines = lines_of(notes);
  oi2_notes_clear(&notes);
  check_value(status, "cannot filter the dataset");
  return py::make_tuple(py::cast(std::move(out)), lines);
}

// --- The flat table ---------------------------------------------------------

using FlatOwner = std::unique_ptr<oi2_flat, decltype(&oi2_flat_free)>;

// The numpy type of a flat column: text as `text` ("U": str, "S": bytes) as
// wide as its longest text.
py::object flat_dtype(const oi2_flat *flat, int c, const char *text = "U") {
  static const char *const types[] = {"i8", "f8", "f4", "?"};
  const oi2_flat_type type = oi2_flat_column_info(c)->type;
  if (type != OI2_FLAT_TEXT)
    return py::str(types[type]);
  std::size_t width = 1;
  for (int32_t k = 0; k < oi2_flat_ntexts(flat, c); ++k)
    width = std::max(width, std::strlen(oi2_flat_text(flat, c, k)));
  return py::str(text + std::to_string(width));
}

// Asks for transparent huge pages for the whole 2 MB pages of a block not
// yet touched.
void advise_huge_pages(void *block, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
  const std::uintptr_t first = (std::uintptr_t(block) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (std::uintptr_t(block) + bytes) & ~(kHuge - 1);
  if (end > first)
    madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

// A row per cell of each observable, as a structured array (text as
// ASCII bytes, numpy 'S', as wide as its longest text; an empty integer
// -1), filled record by record without the GIL on a thread a core (up to
// 16: the fill is bound by the memory's bandwidth), each faulting in its
// share of the array's fresh pages (huge pages where the system gives
// them: numpy asks for none for an array it zeroes).
py::array to_table(const Dataset &ds) {
  py::module_ np = py::module_::import("numpy");
  int status = 0;
  FlatOwner flat(oi2_flat_new(&ds.data, nullptr, &status), &oi2_flat_free);
  check_value(status, "cannot make the flat table");
  const int ncolumns = oi2_flat_ncolumns();
  py::list names;
  std::vector<py::array> texts(static_cast<std::size_t>(ncolumns));
  for (int c = 0; c < ncolumns; ++c) {
    py::object type = flat_dtype(flat.get(), c, "S");
    names.append(py::make_tuple(oi2_flat_column_info(c)->name, type));
    if (oi2_flat_column_info(c)->type == OI2_FLAT_TEXT) {
      py::list column;
      for (int32_t k = 0; k < oi2_flat_ntexts(flat.get(), c); ++k)
        column.append(py::bytes(oi2_flat_text(flat.get(), c, k)));
      texts[std::size_t(c)] = np.attr("array")(column, type);
    }
  }
  py::dtype dtype = np.attr("dtype")(names);
  py::dict offsets = dtype.attr("fields");
  std::vector<oi2_flat_field> fields;
  for (int c = 0; c < ncolumns; ++c) {
    const py::array &t = texts[std::size_t(c)];
    fields.push_back({c, offsets[oi2_flat_column_info(c)->name].cast<py::tuple>()[1].cast<std::size_t>(),
                      t ? std::size_t(t.itemsize()) : 0, t ? t.data() : nullptr, -1});
  }
  const std::size_t rows = oi2_flat_rows(flat.get());
  py::array table(dtype, std::vector<py::ssize_t>{py::ssize_t(rows)});
  auto *base = static_cast<char *>(table.mutable_data());
  const std::size_t stride = std::size_t(dtype.itemsize());
  advise_huge_pages(base, rows * stride);
  const std::size_t threads = std::clamp<std::size_t>(
      rows / (1u << 16), 1, std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<int> statuses(threads, 0);
  {
    const Writing reading(ds); // no table may come meanwhile
    py::gil_scoped_release unlocked;
    // Shares of rows taken in turn, so that a thread the system runs
    // less (others' work on its cores) holds up the fill by one share.
    constexpr std::size_t kShare = std::size_t(1) << 15;
    std::atomic<std::size_t> next{0};
    auto fill = [&](std::size_t k) {
      for (std::size_t first; (first = next.fetch_add(kShare)) < rows;)
        oi2_flat_fill_records(flat.get(), fields.data(), fields.size(), first,
                              std::min(kShare, rows - first), base + first * stride, stride,
                              &statuses[k]);
    };
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < threads; ++k)
      pool.emplace_back(fill, k);
    fill(0);
    for (std::thread &t : pool)
      t.join();
  }
  for (int s : statuses)
    status = status ? status : s;
  check_value(status, "cannot fill the flat table");
  return table;
}

// The flat table as one array a column, in order (for pandas and astropy,
// which hold columns): numbers filled by the library on up to 8 threads
// without the GIL, an empty integer FLAT_NONE; texts as `text` says: "object",
// each text one str shared by its cells, or "str", numpy str.
py::dict flat_columns(const Dataset &ds, const std::string &text) {
  if (text != "object" && text != "str")
    raise(PyExc_ValueError, "text takes 'object' or 'str', not " + text);
  py::module_ np = py::module_::import("numpy");
  int status = 0;
  FlatOwner flat(oi2_flat_new(&ds.data, nullptr, &status), &oi2_flat_free);
  check_value(status, "cannot make the flat table");
  const int ncolumns = oi2_flat_ncolumns();
  const std::size_t rows = oi2_flat_rows(flat.get());
  std::vector<py::array> arrays;
  for (int c = 0; c < ncolumns; ++c)
    arrays.push_back(oi2_flat_column_info(c)->type == OI2_FLAT_TEXT
                         ? py::array(np.attr("empty")(rows, "i4"))
                         : py::array(np.attr("empty")(rows, flat_dtype(flat.get(), c))));
  std::vector<void *> blocks;
  for (py::array &a : arrays)
    blocks.push_back(a.mutable_data());
  {
    const Writing reading(ds); // no table may come meanwhile
    py::gil_scoped_release unlocked;
    auto fill = [&](int first, int step, int *s) {
      for (int c = first; c < ncolumns; c += step) {
        oi2_flat_fill(flat.get(), c, 0, rows, blocks[std::size_t(c)], 0, s);
      }
    };
    const int threads = rows < (1u << 16) ? 1 : std::min(8, ncolumns);
    std::vector<int> statuses(std::size_t(threads), 0);
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k)
      pool.emplace_back(fill, k, threads, &statuses[std::size_t(k)]);
    fill(0, threads, &statuses[0]);
    for (std::thread &t : pool)
      t.join();
    for (int st : statuses)
      status = status ? status : st;
  }
  check_value(status, "cannot fill the flat table");
  py::dict out;
  for (int c = 0; c < ncolumns; ++c) {
    py::object column = arrays[std::size_t(c)];
    if (oi2_flat_column_info(c)->type == OI2_FLAT_TEXT) {
      py::list texts;
      for (int32_t k = 0; k < oi2_flat_ntexts(flat.get(), c); ++k)
        texts.append(text_of(oi2_flat_text(flat.get(), c, k)));
      py::object type = text == "object" ? py::object(py::str("O")) : flat_dtype(flat.get(), c);
      column = np.attr("array")(texts, type).attr("take")(column);
    }
    out[py::str(oi2_flat_column_info(c)->name)] = column;
  }
  return out;
}

// (name, unit, type) of each flat column, for the Python helpers.
py::tuple flat_column_names() {
  static const char *const types[] = {"integer", "real", "float", "bool", "text"};
  py::list out;
  for (int c = 0; c < oi2_flat_ncolumns(); ++c) {
    const oi2_flat_column *info = oi2_flat_column_info(c);
    out.append(py::make_tuple(info->name, info->unit, types[info->type]));
  }
  return py::tuple(out);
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

// Tables and text columns come only from a dataset: one made by __new__
// alone would view no memory.
PyObject *refuse_new(PyTypeObject *type, PyObject *, PyObject *) {
  PyErr_Format(PyExc_TypeError,
               "%s objects come from a Dataset (its tables, their text columns), "
               "not from %s.__new__",
               type->tp_name, type->tp_name);
  return nullptr;
}

void refuse_new_objects(py::handle type) {
  reinterpret_cast<PyTypeObject *>(type.ptr())->tp_new = refuse_new;
  PyType_Modified(reinterpret_cast<PyTypeObject *>(type.ptr()));
}

} // namespace

void bind_index(py::module_ &m); // _index.cc

PYBIND11_MODULE(_core, m) {
  m.def("_merge", &merge_datasets, py::arg("items"), py::arg("separation"), py::arg("rename"),
        "The datasets of (Dataset, name, sha256) items merged: (Dataset, notes); see "
        "oifits2.merge");
  m.doc() = "The compiled core of oifits2 (use the package oifits2)";
  bind_index(m);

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
               raise(PyExc_ValueError, name + " is a keyword");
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
                             py::object threads) {
             auto ds = std::make_unique<Dataset>();
             read_into(*ds, path_arg(path), kinds, columns,
                       int(integer(threads, "threads", INT_MIN, INT_MAX, PyExc_ValueError)));
             return ds;
           }, py::arg("path"), py::arg("kinds") = py::none(), py::arg("columns") = py::none(),
           py::arg("threads") = 0,
           "Reads a file (a path: str, bytes or os.PathLike) of either revision; with "
           "kinds (e.g. ['OI_VIS2'] or 'OI_VIS2') only the "
           "tables of those kinds, with columns (e.g. ['VISAMP']) only those columns "
           "(a dataset read so is partial and cannot be written); threads > 1 "
           "decodes on that many threads")
      .def_property_readonly("partial", [](const Dataset &ds) { return bool(ds.data.partial); },
           "Whether a read left tables or columns out")
      .def("write", [](const Dataset &ds, py::handle path, bool overwrite) {
             write_dataset(ds, path_arg(path), overwrite);
           }, py::arg("path"), py::arg("overwrite") = false,
           "Writes the dataset at a path, whole or not at all; an existing regular "
           "file is replaced only with overwrite=True (keeping its permission bits), "
           "anything else never")
      .def_property_readonly("tables", &tables_of, "The tables in file order")
      .def_property_readonly("primary", [](py::object self) {
             return make_table(self, &self.cast<Dataset &>().data.primary.head);
           }, "The primary header's keywords")
      .def_property_readonly("notes", [](const Dataset &ds) { return lines_of(ds.data.notes); },
           "What the reader accepted of the file")
      .def("add_table", &add_table, py::arg("kind"), py::arg("numrec"), py::arg("nwave") = py::int_(0),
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
      .def("copy", &copy_of, "A deep copy: its tables, columns and everything the file "
           "kept are its own")
      .def("__copy__", &copy_of)
      .def("__deepcopy__", [](const Dataset &ds, py::handle) { return copy_of(ds); },
           py::arg("memo"))
      .def("filter", &filter_of, py::arg("target") = py::none(), py::arg("insname") = py::none(),
           py::arg("arrname") = py::none(), py::arg("night") = py::none(),
           py::arg("mjd") = py::none(), py::arg("wavelength") = py::none(),
           py::arg("baseline") = py::none(), py::arg("station") = py::none(),
           py::arg("snr") = py::none(), py::arg("range") = py::none(),
           py::arg("exclude") = false, py::arg("drop_flagged") = false,
           "(dataset, notes): a new dataset of what this one keeps, this one unchanged. "
           "Rows by target, insname, arrname (names or lists), night (local nights), "
           "mjd, baseline (m) ((min, max) or lists), station; channels by wavelength "
           "(m); snr and range ({column: (min, max)}) set FLAG where they fail; "
           "exclude turns every criterion into what is removed; drop_flagged removes "
           "rows and channels left wholly flagged")
      .def("to_table", &to_table,
           "A row per cell of each observable (VISAMP, VISPHI, RVIS, IVIS, VIS2DATA, "
           "T3AMP, T3PHI, FLUXDATA), NaN and flagged cells included, as a numpy "
           "structured array; an integer that does not apply is -1, text is ASCII "
           "bytes (numpy 'S'; to_pandas and to_astropy give str)")
      .def("to_bytes", &to_bytes, "The dataset as the bytes of its FITS file")
      .def_static("from_bytes", &from_bytes, "A dataset from the bytes of a FITS file")
      .def(py::pickle([](const Dataset &ds) { return py::make_tuple(to_bytes(ds)); },
                      [](py::tuple state) { return from_bytes(state[0].cast<py::bytes>()); }))
      .def("__repr__", &dataset_repr);
  add_kind_properties(dataset);
  refuse_new_objects(m.attr("Table"));
  refuse_new_objects(m.attr("TextColumn"));

  py::list kinds;
  for (int k = OI2_TARGET; k < OI2_NKINDS; ++k)
    kinds.append(oi2_extname(oi2_kind(k)));
  m.attr("KINDS") = py::tuple(kinds);
  m.attr("FLAT_COLUMNS") = flat_column_names();
  m.attr("FLAT_NONE") = py::int_(OI2_FLAT_NONE);
  m.def("flat_columns", &flat_columns, py::arg("dataset"), py::arg("text") = "object",
        "The flat table of a dataset as {name: array} in column order (for "
        "Dataset.to_pandas and to_astropy), an integer that does not apply "
        "FLAT_NONE; text columns as shared str objects "
        "(text='object') or numpy str (text='str')");
}
