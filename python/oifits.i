/*
 * oifits.i - the Python binding: extension module _oifits and its
 * companion module oifits.
 *
 * Generate in C mode (not -c++): in C++ mode the array classes and the
 * record constructors would allocate with new[]/new, while the library
 * releases those blocks with free.  Options: -python -fastproxy -nofastunpack.
 *
 * The records are declared here again rather than taken from exchange.h so
 * that the per-channel arrays and flags appear as the array classes
 * (doubleArray, boolArray) and the functions come in the module's order; the
 * wrapper is compiled against the real headers, so a field that differs in
 * name or type fails to compile.
 *
 * The one file builds the Python 2 and the Python 3 module; the C code of
 * its own tells the two apart with PY_VERSION_HEX.
 */

%define OIFITS_DOCSTRING
"Read, build and write OI-FITS (revision 1) files.

    import oifits
    o = oifits.OiFits('data.fits')   # IOError with CFITSIO's messages
    print(o)                         # summary of the tables
    o.visList[0].record[0].visamp[0]
    o.write('copy.fits')             # the file must not exist yet

oifits.cvar.oi_hush_errors starts at 1: the library's error reports are
silenced and their messages go into the IOError texts instead.

Ownership:
- A record or array made by a class constructor (oi_vis(), doubleArray(n))
  belongs to its Python instance, until it is assigned to a pointer field of
  a record (rec.visamp = a, vis.record = r): the block then belongs to that
  record and is released with the record's arrays by free_oi_vis() and the
  other free_ functions, once.  Assign a block to one field only.
- A table built by hand owns the arrays assigned to it: release them with its
  free_ function before dropping the table.
- Writing a list attribute of an OiFits (o.visList = [v, ...]) stores copies
  of the tables given; the tables the list held before are released, the
  count (numVis, ...) is set to the new length and the name indexes are made
  again from the lists.  The tables passed keep their owners.
- o.targets = t copies t's fields only: both then share one target array,
  and only one of them may be released; the previous array is not released.
- dup_oi_* return copies that nobody owns: release their arrays with the
  free_ function, and their block with .this.acquire() before dropping them.

Lookups: the OiFits methods find only names that a measurement table
carries (the dataset's indexes); for another name, or None, get_element,
get_eff_wave and get_eff_band give None, get_nelement and get_nwave 0, and
get_target gives None for a number that no target carries.

None, where a function would use the pointer, raises ValueError: as self
of any method but a field setter (which then does nothing), and as a
table, dataset, name, status cell or file handle of a module function (a
file handle may be None when the status is set on entry).

Unchecked limits, by design:
- waveArray, doubleArray and boolArray know no length and check no index;
  iterating over one does not stop at its end.  Index below the table's
  nwave (or the size given to the constructor).
- rec[i] on a row steps i rows in memory without a bounds check.
- Every object read from a field, a list, a lookup or a row index (and what
  cast and frompointer give) is a view into memory that another object
  owns, and keeps the object it was read from alive: a view of a dataset
  keeps the OiFits, so OiFits(name).visList[0].record[0] is safe to keep.
  A view must still not be used after the memory itself is given back or
  replaced: by a free_ function, or by writing a list attribute of the
  OiFits it came from.
- Module functions take file handles and status cells as given: they must
  be real, and a table must be released before it is read into again.
  After free_oi_fits(o) on an OiFits o, refill o with init_oi_fits or
  read_oi_fits before o goes."
%enddef

%module(docstring=OIFITS_DOCSTRING) oifits

%feature("autodoc", "1");

%{
#include <float.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "exchange.h"
#include "oifile.h"
%}

/* ------------------------------------------------------------------------
 * Number conversions.  Python 2 has int and long; a Python long beyond 64
 * bits is a type mismatch (TypeError), a value that converts but does not
 * fit the C type is OverflowError.  Under Python 3 every integer is a long.
 * ------------------------------------------------------------------------ */
%fragment("oifits_numbers", "header", fragment="SWIG_AsVal_double") %{
static int oifits_as_long(PyObject *obj, long *val) {
#if PY_VERSION_HEX < 0x03000000
  if (PyInt_Check(obj)) {
    *val = PyInt_AsLong(obj);
    return SWIG_OK;
  }
#endif
  if (PyLong_Check(obj)) {
    long v = PyLong_AsLong(obj);
    if (!PyErr_Occurred()) {
      *val = v;
      return SWIG_OK;
    }
    PyErr_Clear();
  }
  return SWIG_TypeError;
}

static int oifits_as_int(PyObject *obj, int *val) {
  long v;
  int res = oifits_as_long(obj, &v);
  if (!SWIG_IsOK(res)) return res;
  if (v < INT_MIN || v > INT_MAX) return SWIG_OverflowError;
  *val = (int)v;
  return SWIG_OK;
}

static int oifits_as_signed_char(PyObject *obj, signed char *val) {
  long v;
  int res = oifits_as_long(obj, &v);
  if (!SWIG_IsOK(res)) return res;
  if (v < SCHAR_MIN || v > SCHAR_MAX) return SWIG_OverflowError;
  *val = (signed char)v;
  return SWIG_OK;
}

static int oifits_as_size_t(PyObject *obj, size_t *val) {
#if PY_VERSION_HEX < 0x03000000
  if (PyInt_Check(obj)) {
    long v = PyInt_AsLong(obj);
    if (v < 0) return SWIG_OverflowError;
    *val = (size_t)v;
    return SWIG_OK;
  }
#else
  if (PyLong_Check(obj)) {
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(obj, &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return SWIG_TypeError;
    }
    if (overflow == 0 && v < 0) return SWIG_OverflowError;
  }
#endif
  if (PyLong_Check(obj)) {
    unsigned long v = PyLong_AsUnsignedLong(obj);
    if (!PyErr_Occurred()) {
      *val = (size_t)v;
      return SWIG_OK;
    }
    PyErr_Clear();
  }
  return SWIG_TypeError;
}

/* SWIG takes an integer beyond the range of a double for a type mismatch;
 * it is a value out of range. */
static int oifits_as_double(PyObject *obj, double *val) {
  int res = SWIG_AsVal_double(obj, val);
  if (res == SWIG_TypeError && PyLong_Check(obj)) return SWIG_OverflowError;
  return res;
}

/* Infinities are out of range like finite values beyond FLT_MAX; NaN,
 * which compares false, is accepted. */
static int oifits_as_float(PyObject *obj, float *val) {
  double v;
  int res = oifits_as_double(obj, &v);
  if (!SWIG_IsOK(res)) return res;
  if (v < -FLT_MAX || v > FLT_MAX) return SWIG_OverflowError;
  *val = (float)v;
  return SWIG_OK;
}
%}

%define OIFITS_NUMBER_IN(TYPE, CONVERT)
%typemap(in, noblock=1, fragment="oifits_numbers") TYPE (int res) {
  res = CONVERT($input, &$1);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
}
%enddef
OIFITS_NUMBER_IN(int, oifits_as_int)
OIFITS_NUMBER_IN(long, oifits_as_long)
OIFITS_NUMBER_IN(size_t, oifits_as_size_t)
OIFITS_NUMBER_IN(signed char, oifits_as_signed_char)
OIFITS_NUMBER_IN(float, oifits_as_float)
OIFITS_NUMBER_IN(double, oifits_as_double)

%typemap(varin, noblock=1, fragment="oifits_numbers") int {
  {
    int val;
    int res = oifits_as_int($input, &val);
    if (!SWIG_IsOK(res)) {
      %variable_fail(res, "$type", "$name");
    }
    $1 = val;
  }
}

/* numrec and the boolArray elements read back as Python 2 longs (ints
 * under Python 3, which has no other integer type). */
%typemap(out, noblock=1) long, signed char {
  $result = PyLong_FromLong((long)$1);
}

/* ------------------------------------------------------------------------
 * None for a pointer.  SWIG passes None as a null pointer; where the code
 * behind a flat function would use that pointer, the call raises
 * ValueError "invalid null reference in method ..." instead.  None keeps
 * its meaning as self of a field setter (the write does nothing), as the
 * value of a pointer or text field, as the file name of OiFits() and as
 * the argument of frompointer.  The module functions refuse it below.
 * ------------------------------------------------------------------------ */
%fragment("oifits_setters", "header") %{
/* Whether the flat function of that name is a field setter. */
static int oifits_sets_a_field(const char *flatName) {
  size_t len = strlen(flatName);
  return len > 4 && strcmp(flatName + len - 4, "_set") == 0;
}
%}

%typemap(check, noblock=1, fragment="oifits_setters") SWIGTYPE *self {
  if (!$1 && !oifits_sets_a_field("$symname")) {
    %argument_nullref("$type", $symname, $argnum);
  }
}

/* arg1 is the setter's self (a member typemap has no name for it). */
%typemap(memberin, noblock=1) char [ANY] {
  if (arg1) {
    if ($input) memcpy($1, $input, $1_dim0 * sizeof(char));
    else memset($1, 0, $1_dim0 * sizeof(char));
  }
}

/* ------------------------------------------------------------------------
 * Fixed-size array members (staxyz, sta_index): tuples out, sequences of
 * exactly that length in.
 * ------------------------------------------------------------------------ */
%fragment("oifits_sequences", "header") %{
/* Checks the sequence shape; raises and returns 0 when it is wrong. */
static int oifits_check_sequence(PyObject *input, int expectedDim) {
  char errMsg[40];
  if (!PySequence_Check(input)) {
    PyErr_SetString(PyExc_TypeError, "Expecting a sequence");
    return 0;
  }
  if (PySequence_Length(input) != expectedDim) {
    snprintf(errMsg, sizeof errMsg, "Expecting a sequence with %d elements",
             expectedDim);
    PyErr_SetString(PyExc_ValueError, errMsg);
    return 0;
  }
  return 1;
}

static int *convert_int_array(PyObject *input, int expectedDim) {
  int i;
  int *buf;
  if (!oifits_check_sequence(input, expectedDim)) return NULL;
  buf = (int *)malloc(expectedDim * sizeof(int));
  for (i = 0; i < expectedDim; i++) {
    PyObject *o = PySequence_GetItem(input, i);
#if PY_VERSION_HEX < 0x03000000
    int ok = o && PyInt_Check(o);
#else
    int ok = o && PyLong_Check(o);
#endif
    if (!ok) {
      Py_XDECREF(o);
      free(buf);
      PyErr_SetString(PyExc_ValueError, "Expecting a sequence of integers");
      return NULL;
    }
    /* Keep the low 32 bits, as a C conversion of the value would. */
#if PY_VERSION_HEX < 0x03000000
    buf[i] = (int)PyInt_AsLong(o);
#else
    buf[i] = (int)PyLong_AsUnsignedLongMask(o);
#endif
    Py_DECREF(o);
  }
  return buf;
}

static double *convert_double_array(PyObject *input, int expectedDim) {
  int i;
  double *buf;
  if (!oifits_check_sequence(input, expectedDim)) return NULL;
  buf = (double *)malloc(expectedDim * sizeof(double));
  for (i = 0; i < expectedDim; i++) {
    PyObject *o = PySequence_GetItem(input, i);
    if (!o || !PyFloat_Check(o)) {
      Py_XDECREF(o);
      free(buf);
      PyErr_SetString(PyExc_ValueError, "Expecting a sequence of floats");
      return NULL;
    }
    buf[i] = PyFloat_AsDouble(o);
    Py_DECREF(o);
  }
  return buf;
}

static PyObject *oifits_int_tuple(const int *values, int n) {
  int i;
  PyObject *t = PyTuple_New(n);
  for (i = 0; t && i < n; i++)
#if PY_VERSION_HEX < 0x03000000
    PyTuple_SET_ITEM(t, i, PyInt_FromLong(values[i]));
#else
    PyTuple_SET_ITEM(t, i, PyLong_FromLong(values[i]));
#endif
  return t;
}

static PyObject *oifits_double_tuple(const double *values, int n) {
  int i;
  PyObject *t = PyTuple_New(n);
  for (i = 0; t && i < n; i++)
    PyTuple_SET_ITEM(t, i, PyFloat_FromDouble(values[i]));
  return t;
}
%}

/* The buffer starts null: a failure of self's conversion reaches freearg
 * before the buffer is made. */
%typemap(in, fragment="oifits_sequences") int [ANY] (int *buf = NULL) {
  buf = convert_int_array($input, $1_dim0);
  if (!buf) SWIG_fail;
  $1 = buf;
}
%typemap(in, fragment="oifits_sequences") double [ANY] (double *buf = NULL) {
  buf = convert_double_array($input, $1_dim0);
  if (!buf) SWIG_fail;
  $1 = buf;
}
%typemap(freearg) int [ANY], double [ANY] "free(buf$argnum);"
/* arg1 is the setter's self. */
%typemap(memberin) int [ANY], double [ANY]
  "if (arg1) memcpy($1, $input, sizeof($1));"
%typemap(out, fragment="oifits_sequences") int [ANY]
  "$result = oifits_int_tuple($1, $1_dim0);"
%typemap(out, fragment="oifits_sequences") double [ANY]
  "$result = oifits_double_tuple($1, $1_dim0);"

/* ------------------------------------------------------------------------
 * Views keep their owner alive.  A pointer that a flat function returns
 * without owning it (a field, a row, a list item, a lookup's result, cast
 * and frompointer) points into memory that the function's first argument
 * holds, directly or through the objects it was itself read from.  The
 * result keeps that argument alive, so that
 * OiFits(name).visList[0].record[0].visamp[0] reads the file's value: an
 * instance of a class in its attribute _owner, a plain pointer object (such
 * as the float * of eff_wave) in a field of its own.  Copies (dup_oi_*) and
 * what a constructor makes hold nothing.
 * ------------------------------------------------------------------------ */
%fragment("oifits_views", "header") %{
/* A plain pointer object that holds its owner; the pointer object of
 * SWIG's runtime with one more field. */
typedef struct {
  SwigPyObject pointer;
  PyObject *owner;
} oifits_pointer_view;

static void oifits_pointer_view_dealloc(PyObject *o) {
  PyObject *owner = ((oifits_pointer_view *)o)->owner;
  SwigPyObject_dealloc(o);
  Py_XDECREF(owner);
}

/* Named as the runtime's own type: the runtime of every SWIG module (this
 * one's and those sharing its types) takes a pointer object by that name. */
static PyTypeObject *oifits_pointer_view_type(void) {
  static PyTypeObject type = {PyVarObject_HEAD_INIT(NULL, 0) "SwigPyObject"};
  if (!(type.tp_flags & Py_TPFLAGS_READY)) {
    type.tp_basicsize = sizeof(oifits_pointer_view);
    type.tp_dealloc = oifits_pointer_view_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "Swig object carries a C/C++ instance pointer";
    type.tp_base = SwigPyObject_type();
    if (PyType_Ready(&type) < 0) return NULL;
  }
  return &type;
}

/* The view of ptr, of the given type, into memory that owner holds; None
 * for a null pointer.  Returns NULL with an exception raised on failure. */
static PyObject *oifits_view(PyObject *owner, void *ptr,
                             swig_type_info *type) {
  PyTypeObject *viewType;
  oifits_pointer_view *view;
  if (!ptr) return SWIG_Py_Void();
  if (type->clientdata) {
    PyObject *inst = SWIG_NewPointerObj(ptr, type, 0);
    if (inst && PyObject_SetAttrString(inst, "_owner", owner) < 0)
      Py_CLEAR(inst);
    return inst;
  }
  viewType = oifits_pointer_view_type();
  view = viewType ? PyObject_New(oifits_pointer_view, viewType) : NULL;
  if (!view) return NULL;
  view->pointer.ptr = ptr;
  view->pointer.ty = type;
  view->pointer.own = 0;
  view->pointer.next = NULL;
  Py_INCREF(owner);
  view->owner = owner;
  return (PyObject *)view;
}

/* The result of a flat function whose arguments are args: an owning
 * pointer as the runtime makes it, any other a view held by argument 1. */
static PyObject *oifits_pointer_result(PyObject *args, void *ptr,
                                       swig_type_info *type, int flags) {
  if ((flags & SWIG_POINTER_OWN) || PyTuple_GET_SIZE(args) == 0)
    return SWIG_NewPointerObj(ptr, type, flags);
  return oifits_view(PyTuple_GET_ITEM(args, 0), ptr, type);
}
%}

/* args is the wrapper's tuple of Python arguments. */
%typemap(out, noblock=1, fragment="oifits_views") SWIGTYPE * {
  %set_output(oifits_pointer_result(args, %as_voidptr($1), $descriptor,
                                    $owner | %newpointer_flags));
}

/* ------------------------------------------------------------------------
 * Array classes.
 * ------------------------------------------------------------------------ */
%include "carrays.i"
%array_class(float, waveArray);
%array_class(double, doubleArray);
%array_class(signed char, boolArray);

/* ------------------------------------------------------------------------
 * Table and record classes.  A block assigned to a pointer field passes to
 * the record: the setter clears the ownership flag of the object given.
 * ------------------------------------------------------------------------ */
%apply SWIGTYPE *DISOWN {
  element *elem, target *targ, float *eff_wave, float *eff_band,
  oi_vis_record *record, oi_vis2_record *record, oi_t3_record *record,
  doubleArray *visamp, doubleArray *visamperr, doubleArray *visphi,
  doubleArray *visphierr, doubleArray *vis2data, doubleArray *vis2err,
  doubleArray *t3amp, doubleArray *t3amperr, doubleArray *t3phi,
  doubleArray *t3phierr, boolArray *flag
};
/* The records hold their flags as BOOL (char); boolArray is signed char.
 * arg1 is the setter's self. */
%typemap(memberin) boolArray *flag "if (arg1) $1 = (BOOL *)$input;"

%define OIFITS_ROW_INDEX(ROW)
%extend ROW {
  ROW *__getitem__(int i) {
    return $self + i;
  }
}
%enddef

typedef struct {
  char tel_name[17];
  char sta_name[17];
  int sta_index;
  float diameter;
  double staxyz[3];
} element;
OIFITS_ROW_INDEX(element)

typedef struct {
  int revision;
  char arrname[FLEN_VALUE];
  char frame[FLEN_VALUE];
  double arrayx, arrayy, arrayz;
  int nelement;
  element *elem;
} oi_array;

%nodefaultctor target;
typedef struct {
  int target_id;
  char target[17];
  double raep0, decep0;
  float equinox;
  double ra_err, dec_err;
  double sysvel;
  char veltyp[9];
  char veldef[9];
  double pmra, pmdec, pmra_err, pmdec_err;
  float parallax, para_err;
  char spectyp[17];
} target;
OIFITS_ROW_INDEX(target)

typedef struct {
  int revision;
  int ntarget;
  target *targ;
} oi_target;

typedef struct {
  int revision;
  char insname[FLEN_VALUE];
  int nwave;
  float *eff_wave;
  float *eff_band;
} oi_wavelength;

typedef struct {
  int target_id;
  double time;
  double mjd;
  double int_time;
  doubleArray *visamp;
  doubleArray *visamperr;
  doubleArray *visphi;
  doubleArray *visphierr;
  double ucoord, vcoord;
  int sta_index[2];
  boolArray *flag;
} oi_vis_record;
OIFITS_ROW_INDEX(oi_vis_record)

typedef struct {
  int revision;
  char date_obs[FLEN_VALUE];
  char arrname[FLEN_VALUE];
  char insname[FLEN_VALUE];
  long numrec;
  int nwave;
  oi_vis_record *record;
} oi_vis;

typedef struct {
  int target_id;
  double time;
  double mjd;
  double int_time;
  doubleArray *vis2data;
  doubleArray *vis2err;
  double ucoord, vcoord;
  int sta_index[2];
  boolArray *flag;
} oi_vis2_record;
OIFITS_ROW_INDEX(oi_vis2_record)

typedef struct {
  int revision;
  char date_obs[FLEN_VALUE];
  char arrname[FLEN_VALUE];
  char insname[FLEN_VALUE];
  long numrec;
  int nwave;
  oi_vis2_record *record;
} oi_vis2;

typedef struct {
  int target_id;
  double time;
  double mjd;
  double int_time;
  doubleArray *t3amp;
  doubleArray *t3amperr;
  doubleArray *t3phi;
  doubleArray *t3phierr;
  double u1coord, v1coord, u2coord, v2coord;
  int sta_index[3];
  boolArray *flag;
} oi_t3_record;
OIFITS_ROW_INDEX(oi_t3_record)

typedef struct {
  int revision;
  char date_obs[FLEN_VALUE];
  char arrname[FLEN_VALUE];
  char insname[FLEN_VALUE];
  long numrec;
  int nwave;
  oi_t3_record *record;
} oi_t3;

/* ------------------------------------------------------------------------
 * Table functions of the library.
 * ------------------------------------------------------------------------ */
typedef int STATUS;

/* The module functions use every pointer they are given: None is refused
 * for each, but for a file handle when the status is set on entry, which
 * the library returns before it looks at the handle (arg1 of every table
 * reader and writer). */
%define OIFITS_REFUSE_NULL
%typemap(check, noblock=1) SWIGTYPE * {
  if (!$1) {
    %argument_nullref("$type", $symname, $argnum);
  }
}
%typemap(check) fitsfile *fptr "";
%typemap(check, noblock=1) STATUS *pStatus {
  if (!$1) {
    %argument_nullref("$type", $symname, $argnum);
  }
  if (!arg1 && *$1 == 0) {
    %argument_nullref("fitsfile *", $symname, 1);
  }
}
%enddef
%define OIFITS_ACCEPT_NULL
%typemap(check) SWIGTYPE *;
%typemap(check) fitsfile *fptr;
%typemap(check) STATUS *pStatus;
%enddef

OIFITS_REFUSE_NULL
STATUS write_oi_array(fitsfile *fptr, oi_array array, int extver,
                      STATUS *pStatus);
STATUS write_oi_target(fitsfile *fptr, oi_target targets, STATUS *pStatus);
STATUS write_oi_wavelength(fitsfile *fptr, oi_wavelength wave, int extver,
                           STATUS *pStatus);
STATUS write_oi_vis(fitsfile *fptr, oi_vis vis, int extver, STATUS *pStatus);
STATUS write_oi_vis2(fitsfile *fptr, oi_vis2 vis2, int extver,
                     STATUS *pStatus);
STATUS write_oi_t3(fitsfile *fptr, oi_t3 t3, int extver, STATUS *pStatus);
STATUS read_oi_target(fitsfile *fptr, oi_target *pTargets, STATUS *pStatus);
STATUS read_oi_array(fitsfile *fptr, char *arrname, oi_array *pArray,
                     STATUS *pStatus);
STATUS read_next_oi_array(fitsfile *fptr, oi_array *pArray, STATUS *pStatus);
STATUS read_oi_wavelength(fitsfile *fptr, char *insname,
                          oi_wavelength *pWave, STATUS *pStatus);
STATUS read_next_oi_wavelength(fitsfile *fptr, oi_wavelength *pWave,
                               STATUS *pStatus);
STATUS read_next_oi_vis(fitsfile *fptr, oi_vis *pVis, STATUS *pStatus);
STATUS read_next_oi_vis2(fitsfile *fptr, oi_vis2 *pVis2, STATUS *pStatus);
STATUS read_next_oi_t3(fitsfile *fptr, oi_t3 *pT3, STATUS *pStatus);
void free_oi_array(oi_array *pArray);
void free_oi_target(oi_target *pTargets);
void free_oi_wavelength(oi_wavelength *pWave);
void free_oi_vis(oi_vis *pVis);
void free_oi_vis2(oi_vis2 *pVis2);
void free_oi_t3(oi_t3 *pT3);
OIFITS_ACCEPT_NULL

/* ------------------------------------------------------------------------
 * Dataset class OiFits.
 * ------------------------------------------------------------------------ */
%fragment("oifits_file_error", "header") %{
/* Raises IOError with every message pending on CFITSIO's stack, oldest
 * first, one per line. */
static void oifits_raise_file_error(void) {
  char msg[FLEN_ERRMSG];
  GString *text = g_string_sized_new(80);
  while (fits_read_errmsg(msg))
    g_string_append_printf(text, "%s\n", msg);
  PyErr_SetString(PyExc_IOError, text->str);
  g_string_free(text, TRUE);
}
%}

/* The status of the constructor and of write is hidden from Python; a
 * nonzero status becomes IOError.  It counts as an argument in the
 * positions of the messages. */
%typemap(in, numinputs=0, noblock=1) STATUS *pStatusToHide (STATUS status) {
  status = 0;
  $1 = &status;
}
%typemap(argout, noblock=1, fragment="oifits_file_error") STATUS *pStatusToHide {
  if (*$1) {
    Py_XDECREF($result);
    oifits_raise_file_error();
    SWIG_fail;
  }
}

%fragment("oifits_lists", "header", fragment="oifits_views") %{
typedef void *(*oifits_dup_fn)(const void *);
typedef void (*oifits_free_fn)(void *);

/* The copy and release of each table kind, callable through one type. */
#define OIFITS_TABLE_OPS(TABLE)                                     \
  static void *oifits_dup_##TABLE(const void *pTab) {               \
    return dup_##TABLE((const TABLE *)pTab);                        \
  }                                                                 \
  static void oifits_free_##TABLE(void *pTab) {                     \
    free_##TABLE((TABLE *)pTab);                                    \
  }
OIFITS_TABLE_OPS(oi_array)
OIFITS_TABLE_OPS(oi_wavelength)
OIFITS_TABLE_OPS(oi_vis)
OIFITS_TABLE_OPS(oi_vis2)
OIFITS_TABLE_OPS(oi_t3)

static oi_array *oifits_find_array(const oi_fits *pOi, const char *arrname) {
  GList *link;
  for (link = pOi->arrayList; link; link = link->next)
    if (strcmp(((oi_array *)link->data)->arrname, arrname) == 0)
      return (oi_array *)link->data;
  return NULL;
}

static oi_wavelength *oifits_find_wavelength(const oi_fits *pOi,
                                             const char *insname) {
  GList *link;
  for (link = pOi->wavelengthList; link; link = link->next)
    if (strcmp(((oi_wavelength *)link->data)->insname, insname) == 0)
      return (oi_wavelength *)link->data;
  return NULL;
}

static void oifits_index_names(oi_fits *pOi, char *arrname, char *insname) {
  if (arrname[0] != '\0' && !g_hash_table_lookup(pOi->arrayHash, arrname))
    g_hash_table_insert(pOi->arrayHash, arrname,
                        oifits_find_array(pOi, arrname));
  if (!g_hash_table_lookup(pOi->wavelengthHash, insname))
    g_hash_table_insert(pOi->wavelengthHash, insname,
                        oifits_find_wavelength(pOi, insname));
}

/* Makes the two name indexes again from the measurement tables, as the
 * whole-file reader fills them, without its warnings. */
static void oifits_reindex(oi_fits *pOi) {
  GList *link;
  for (link = pOi->visList; link; link = link->next) {
    oi_vis *pTab = (oi_vis *)link->data;
    oifits_index_names(pOi, pTab->arrname, pTab->insname);
  }
  for (link = pOi->vis2List; link; link = link->next) {
    oi_vis2 *pTab = (oi_vis2 *)link->data;
    oifits_index_names(pOi, pTab->arrname, pTab->insname);
  }
  for (link = pOi->t3List; link; link = link->next) {
    oi_t3 *pTab = (oi_t3 *)link->data;
    oifits_index_names(pOi, pTab->arrname, pTab->insname);
  }
}

static void oifits_free_tables(GList *tables, oifits_free_fn release) {
  GList *link;
  for (link = tables; link; link = link->next) {
    release(link->data);
    free(link->data);
  }
  g_list_free(tables);
}

/* Replaces one list of the dataset by copies of the tables given.  The
 * copies are made before anything is released, so the tables given may be
 * the list's own.  Returns 0 with MemoryError raised, the dataset unchanged,
 * when a copy fails. */
static int oifits_replace_list(oi_fits *pOi, GList **pList, int *pCount,
                               GList *tables, oifits_dup_fn dup,
                               oifits_free_fn release) {
  GList *copies = NULL;
  GList *link;
  for (link = tables; link; link = link->next) {
    void *copy = dup(link->data);
    if (!copy) {
      oifits_free_tables(copies, release);
      PyErr_NoMemory();
      return 0;
    }
    copies = g_list_prepend(copies, copy);
  }
  /* The indexes point into the tables about to be released. */
  if (pOi->arrayHash) g_hash_table_remove_all(pOi->arrayHash);
  if (pOi->wavelengthHash) g_hash_table_remove_all(pOi->wavelengthHash);
  oifits_free_tables(*pList, release);
  *pList = g_list_reverse(copies);
  *pCount = (int)g_list_length(*pList);
  if (pOi->arrayHash && pOi->wavelengthHash) oifits_reindex(pOi);
  return 1;
}

/* Builds the list of the tables in a sequence; raises and returns 0 when
 * the value is not a sequence or an item is not a table of that type. */
static int oifits_table_sequence(PyObject *input, swig_type_info *type,
                                 const char *typeName, GList **pTables) {
  Py_ssize_t i, n;
  GList *tables = NULL;
  if (!PySequence_Check(input)) {
    PyErr_SetString(PyExc_TypeError, "Expected a sequence");
    return 0;
  }
  /* A length that fails (no __len__, one that raises or is negative) is
   * no sequence either. */
  n = PySequence_Length(input);
  if (n < 0) {
    PyErr_SetString(PyExc_TypeError, "Expected a sequence");
    return 0;
  }
  for (i = 0; i < n; i++) {
    void *pTab = NULL;
    PyObject *o = PySequence_GetItem(input, i);
    int res = o ? SWIG_ConvertPtr(o, &pTab, type, 0) : SWIG_ERROR;
    Py_XDECREF(o);
    if (!SWIG_IsOK(res) || !pTab) {
      g_list_free(tables);
      PyErr_Format(PyExc_TypeError, "Expected a sequence of %s", typeName);
      return 0;
    }
    tables = g_list_prepend(tables, pTab);
  }
  *pTables = g_list_reverse(tables);
  return 1;
}

/* The tables as views held by the dataset object owner. */
static PyObject *oifits_table_list(GList *tables, swig_type_info *type,
                                   PyObject *owner) {
  GList *link;
  Py_ssize_t i = 0;
  PyObject *list = PyList_New((Py_ssize_t)g_list_length(tables));
  for (link = tables; list && link; link = link->next) {
    PyObject *table = oifits_view(owner, link->data, type);
    if (!table) {
      Py_CLEAR(list);
      break;
    }
    PyList_SET_ITEM(list, i++, table);
  }
  return list;
}
%}

%define OIFITS_LIST(FIELD, COUNT, TABLE)
%typemap(in, fragment="oifits_lists") GList *FIELD {
  if (!oifits_table_sequence($input, $descriptor(TABLE *), "TABLE", &$1))
    SWIG_fail;
}
%typemap(freearg) GList *FIELD "g_list_free($1);"
/* arg1 is the setter's self (see boolArray *flag). */
%typemap(memberin) GList *FIELD {
  if (arg1 && !oifits_replace_list(arg1, &arg1->FIELD, &arg1->COUNT, $input,
                           oifits_dup_##TABLE, oifits_free_##TABLE))
    SWIG_fail;
}
/* args is the wrapper's tuple of Python arguments: self first. */
%typemap(out, fragment="oifits_lists") GList *FIELD {
  $result = oifits_table_list($1, $descriptor(TABLE *),
                              PyTuple_GET_ITEM(args, 0));
}
%enddef
OIFITS_LIST(arrayList, numArray, oi_array)
OIFITS_LIST(wavelengthList, numWavelength, oi_wavelength)
OIFITS_LIST(visList, numVis, oi_vis)
OIFITS_LIST(vis2List, numVis2, oi_vis2)
OIFITS_LIST(t3List, numT3, oi_t3)

/* There is no file to write without a name. */
%typemap(check, noblock=1) const char *filename {
  if (!$1) {
    %argument_nullref("$type", $symname, $argnum);
  }
}

/* There is no table to copy from None. */
%typemap(check, noblock=1) oi_target *targets {
  if (!$1) {
    %argument_nullref("$type", $symname, $argnum);
  }
}

%{
/* The name lookups of the OiFits methods: None is a name that the
 * indexes do not hold. */
static oi_array *oifits_named_array(const oi_fits *pOi, const char *arrname) {
  return arrname ? oi_fits_lookup_array(pOi, arrname) : NULL;
}

static oi_wavelength *oifits_named_wavelength(const oi_fits *pOi,
                                              const char *insname) {
  return insname ? oi_fits_lookup_wavelength(pOi, insname) : NULL;
}
%}

%rename(OiFits) oi_fits;
typedef struct {
  int numArray;
  int numWavelength;
  int numVis;
  int numVis2;
  int numT3;
  oi_target targets;
  GList *arrayList;
  GList *wavelengthList;
  GList *visList;
  GList *vis2List;
  GList *t3List;
} oi_fits;

%{
/* The accessors of the virtual member OiFits.numTargets. */
OIFITS_API int oi_fits_numTargets_get(oi_fits *pOi) {
  return pOi->targets.ntarget;
}

/* None as self does nothing, as for the fields. */
OIFITS_API void oi_fits_numTargets_set(oi_fits *pOi, int ntarget) {
  if (pOi) pOi->targets.ntarget = ntarget;
}
%}

%feature("autodoc", "OiFits(filename=None) -> OiFits") oi_fits::oi_fits;
%feature("autodoc", "write(filename)") oi_fits::write;

%extend oi_fits {
  /* A failed read gives back what it allocated: the record is cleared
   * before the read, so free_oi_fits may always be applied to it. */
  oi_fits(STATUS *pStatusToHide, char *filename = NULL) {
    oi_fits *pOi = (oi_fits *)calloc(1, sizeof(oi_fits));
    if (!filename) {
      init_oi_fits(pOi);
    } else if (read_oi_fits(filename, pOi, pStatusToHide)) {
      free_oi_fits(pOi);
      free(pOi);
      pOi = NULL;
    }
    return pOi;
  }

  ~oi_fits() {
    free_oi_fits($self);
    free($self);
  }

  const char *__str__() {
    return format_oi_fits_summary($self);
  }

  void write(STATUS *pStatusToHide, const char *filename) {
    write_oi_fits(filename, *$self, pStatusToHide);
  }

  int numTargets;

  target *get_target(int targetId) {
    return oi_fits_lookup_target($self, targetId);
  }

  /* For a name that the index does not hold with a table these give 0 or
   * None rather than reading through a null table. */
  int get_nelement(char *arrname) {
    oi_array *pArray = oifits_named_array($self, arrname);
    return pArray ? pArray->nelement : 0;
  }

  element *get_element(char *arrname, int staIndex) {
    return arrname ? oi_fits_lookup_element($self, arrname, staIndex) : NULL;
  }

  int get_nwave(char *insname) {
    oi_wavelength *pWave = oifits_named_wavelength($self, insname);
    return pWave ? pWave->nwave : 0;
  }

  waveArray *get_eff_wave(char *insname) {
    oi_wavelength *pWave = oifits_named_wavelength($self, insname);
    return pWave ? (waveArray *)pWave->eff_wave : NULL;
  }

  waveArray *get_eff_band(char *insname) {
    oi_wavelength *pWave = oifits_named_wavelength($self, insname);
    return pWave ? (waveArray *)pWave->eff_band : NULL;
  }
}

/* ------------------------------------------------------------------------
 * Dataset functions of the library.
 * ------------------------------------------------------------------------ */
OIFITS_REFUSE_NULL
void init_oi_fits(oi_fits *);
STATUS read_oi_fits(const char *, oi_fits *, STATUS *);
void free_oi_fits(oi_fits *);
oi_array *oi_fits_lookup_array(const oi_fits *, const char *);
element *oi_fits_lookup_element(const oi_fits *, const char *, int);
oi_wavelength *oi_fits_lookup_wavelength(const oi_fits *, const char *);
target *oi_fits_lookup_target(const oi_fits *, int);
const char *format_oi_fits_summary(const oi_fits *);
void print_oi_fits_summary(const oi_fits *);
/* A copy is memory of its own, not a view of its source. */
%typemap(out, noblock=1) oi_target *dup_oi_target, oi_array *dup_oi_array,
  oi_wavelength *dup_oi_wavelength, oi_vis *dup_oi_vis, oi_vis2 *dup_oi_vis2,
  oi_t3 *dup_oi_t3 {
  %set_output(SWIG_NewPointerObj(%as_voidptr($1), $descriptor, 0));
}
oi_target *dup_oi_target(const oi_target *);
oi_array *dup_oi_array(const oi_array *);
oi_wavelength *dup_oi_wavelength(const oi_wavelength *);
oi_vis *dup_oi_vis(const oi_vis *);
oi_vis2 *dup_oi_vis2(const oi_vis2 *);
oi_t3 *dup_oi_t3(const oi_t3 *);
OIFITS_ACCEPT_NULL

/* ------------------------------------------------------------------------
 * cvar: the library's oi_hush_errors; mends of the SWIG 4.1 runtime.
 * ------------------------------------------------------------------------ */
extern int oi_hush_errors;

%{
/* cvar names an unknown variable with NameError, and under Python 2 prints
 * itself to a file as "Swig global variables (names)" (Python 3 prints an
 * object by its str only). */
static PyObject *oifits_varlink_getattr(PyObject *o, char *n) {
  swig_globalvar *var;
  for (var = ((swig_varlinkobject *)o)->vars; var; var = var->next)
    if (strcmp(var->name, n) == 0) return var->get_attr();
#if PY_VERSION_HEX >= 0x03000000
  /* Python 3's isinstance() and hasattr(), and with them help(oifits),
   * swallow AttributeError only: special names such as __class__ are
   * looked up as on any object. */
  size_t len = strlen(n);
  if (len > 4 && strncmp(n, "__", 2) == 0 && strcmp(n + len - 2, "__") == 0) {
    PyObject *name = PyUnicode_FromString(n);
    PyObject *attr = name ? PyObject_GenericGetAttr(o, name) : NULL;
    Py_XDECREF(name);
    return attr;
  }
#endif
  PyErr_SetString(PyExc_NameError, "Unknown C global variable");
  return NULL;
}

/* A linked C variable cannot be deleted (p is then null). */
static int oifits_varlink_setattr(PyObject *o, char *n, PyObject *p) {
  swig_globalvar *var;
  for (var = ((swig_varlinkobject *)o)->vars; var; var = var->next)
    if (strcmp(var->name, n) == 0) {
      if (p) return var->set_attr(p);
      PyErr_SetString(PyExc_AttributeError,
                      "C global variable cannot be deleted");
      return 1;
    }
  PyErr_SetString(PyExc_NameError, "Unknown C global variable");
  return 1;
}

/* SWIG 4.1's acquire() and own(True) set the ownership flag without the
 * reference on the runtime's capsule that every owning pointer object
 * holds and gives back when it goes; the capsule, and with it every class's
 * destructor, would be released too early.  These take the reference. */
static PyObject *oifits_acquire(PyObject *v, PyObject *args) {
  SwigPyObject *sobj = (SwigPyObject *)v;
  (void)args;
  if (sobj->own != SWIG_POINTER_OWN) Py_XINCREF(Swig_Capsule_global);
  sobj->own = SWIG_POINTER_OWN;
  return SWIG_Py_Void();
}

static PyObject *oifits_own(PyObject *v, PyObject *args) {
  PyObject *val = NULL;
  PyObject *was;
  if (!PyArg_UnpackTuple(args, "own", 0, 1, &val)) return NULL;
  was = PyBool_FromLong(((SwigPyObject *)v)->own);
  if (val) {
    PyObject *res = PyObject_IsTrue(val) ? oifits_acquire(v, args)
                                         : SwigPyObject_disown(v, args);
    Py_DECREF(res);
  }
  return was;
}

#if PY_VERSION_HEX < 0x03000000
static int oifits_varlink_print(PyObject *o, FILE *fp, int flags) {
  PyObject *str = swig_varlink_str(o);
  (void)flags;
  if (!str) return -1;
  fprintf(fp, "Swig global variables %s\n", PyString_AsString(str));
  Py_DECREF(str);
  return 0;
}
#endif
%}

%init %{
  {
    PyTypeObject *varlinkType = swig_varlink_type();
    varlinkType->tp_getattr = oifits_varlink_getattr;
    varlinkType->tp_setattr = oifits_varlink_setattr;
#if PY_VERSION_HEX < 0x03000000
    varlinkType->tp_print = oifits_varlink_print;
#endif
  }
  {
    PyMethodDef *method;
    for (method = swigobject_methods; method->ml_name; method++) {
      if (strcmp(method->ml_name, "acquire") == 0)
        method->ml_meth = oifits_acquire;
      else if (strcmp(method->ml_name, "own") == 0)
        method->ml_meth = oifits_own;
    }
  }
  /* SWIG 4.1 joins the two names of this type the other way round; the
   * text of a pointer object shows the part after the bar: STATUS *. */
  if (SWIGTYPE_p_int == &_swigt__p_int) _swigt__p_int.str = "int *|STATUS *";
  oi_hush_errors = 1;
%}
