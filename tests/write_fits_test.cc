// Tests of the table writers and of the whole-file writer.  Written files are
// checked with plain CFITSIO calls and with fitsverify, against expectations
// stated here from the OI-FITS layouts, not against the library's own layout
// tables, which the reader shares with the writer.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exchange.h"
#include "oifile.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- records

// A table record that gives back its arrays at the end of the test.
template <class T, void (*Release)(T *)> class Owned {
public:
  // Takes over the arrays that rec points to, as the copy is shallow. The caller must not release
  // them again or hand the same record to a second owner.
  explicit Owned(T rec) : rec_(rec) {}
  // A copy would share the array pointers, and both destructors would then release the same
  // memory.
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  ~Owned() { Release(&rec_); }
  // The two operators give the record itself, so a test can change a field in place and the change
  // is seen by the writer and by the expectations made from the same object.
  T &operator*() { return rec_; }
  T *operator->() { return &rec_; }

private:
  T rec_;
};
using Targets = Owned<oi_target, free_oi_target>;
using Array = Owned<oi_array, free_oi_array>;
using Wavelength = Owned<oi_wavelength, free_oi_wavelength>;
using Vis = Owned<oi_vis, free_oi_vis>;
using Vis2 = Owned<oi_vis2, free_oi_vis2>;
using T3 = Owned<oi_t3, free_oi_t3>;

// A dataset that is released when the scope ends, also when an ASSERT leaves the test early. The
// record starts zeroed, so the destructor never meets indeterminate list pointers, even if nothing
// was read or filled in. Copying is deleted for the same reason as in Owned.
struct Dataset {
  oi_fits oi{};
  Dataset() = default;
  Dataset(const Dataset &) = delete;
  Dataset &operator=(const Dataset &) = delete;
  ~Dataset() { free_oi_fits(&oi); }
};

// Every number a fixture holds differs from every other of its kind, so a
// value written to the wrong column, row or channel cannot go unnoticed.
struct Counter {
  // The reals run 0.25, 0.5, 0.75 and so on. Steps of a quarter are exact in binary, and the
  // values that go into float columns stay small enough to be exact there too, so the tests can
  // compare with equality instead of a tolerance. The integers are a separate sequence that starts
  // at 1.
  double real = 0;
  int integer = 0;
  double next() { return real += 0.25; }
  int next_id() { return ++integer; }
};

// At least one element is asked for, so a count of 0, or a negative one as in the refused channel
// counts, still gives a block of memory. calloc clears it, which leaves text fields terminated and
// pointers null until they are set.
template <class T> T *alloc(long n) {
  return static_cast<T *>(std::calloc(n > 0 ? n : 1, sizeof(T)));
}

// Draws nwave consecutive reals, so a fresh counter with three channels gives 0.25, 0.5, 0.75. A
// count of zero or less draws nothing and leaves the counter where it was.
template <class T> T *channels(Counter &c, int nwave) {
  T *v = alloc<T>(nwave);
  for (int k = 0; k < nwave; ++k)
    v[k] = static_cast<T>(c.next());
  return v;
}

// A flag is set where the drawn integer is a multiple of 3. The integers are shared with the ids
// of the row, so the pattern can move from row to row: make_vis with four channels draws 4 to 7 in
// its first row, which sets the third flag, and 11 to 14 in its second, which sets the second.
BOOL *flags(Counter &c, int nwave) {
  BOOL *v = alloc<BOOL>(nwave);
  for (int k = 0; k < nwave; ++k)
    v[k] = (c.next_id() % 3) == 0;
  return v;
}

// snprintf cuts the text to size - 1 characters and terminates it, so an overlong text cannot run
// into the next field of the record.
void set_text(char *field, std::size_t size, const std::string &text) {
  std::snprintf(field, size, "%s", text.c_str());
}
// The size comes from sizeof, so the field must be a character array. With a pointer it would be
// the size of the pointer, and the text would be cut to a few characters.
#define SET_TEXT(field, text) set_text(field, sizeof(field), text)

// Starts its own counter, so two calls with the same n give equal records. The ids are 1 to n, and
// the first row holds 0.25 in raep0, 0.5 in decep0 and 0.75 in equinox. The caller owns the targ
// array and hands it to Targets or to a Dataset.
oi_target make_targets(int n) {
  Counter c;
  oi_target t{};
  t.revision = 1;
  t.ntarget = n;
  t.targ = alloc<target>(n);
  for (int i = 0; i < n; ++i) {
    target &r = t.targ[i];
    r.target_id = c.next_id();
    SET_TEXT(r.target, "STAR_" + std::to_string(i));
    r.raep0 = c.next();
    r.decep0 = c.next();
    r.equinox = static_cast<float>(c.next());
    r.ra_err = c.next();
    r.dec_err = c.next();
    r.sysvel = c.next();
    SET_TEXT(r.veltyp, "LSR");
    SET_TEXT(r.veldef, "OPTICAL");
    r.pmra = c.next();
    r.pmdec = c.next();
    r.pmra_err = c.next();
    r.pmdec_err = c.next();
    r.parallax = static_cast<float>(c.next());
    r.para_err = static_cast<float>(c.next());
    SET_TEXT(r.spectyp, "G2V_" + std::to_string(i));
  }
  return t;
}

// Each element takes one integer and four reals: the first has sta_index 1, diameter 0.25 and
// staxyz 0.5, 0.75, 1.0. An n of 0 gives a record that still has all its header values, which
// EmptyTables needs.
oi_array make_array(const char *arrname, int n) {
  Counter c;
  oi_array a{};
  a.revision = 1;
  SET_TEXT(a.arrname, arrname);
  SET_TEXT(a.frame, "GEOCENTRIC");
  // Geocentric coordinates, two of which need all 17 significant digits.
  a.arrayx = 1946409.9709899623;
  // This one is exact with 15 digits, so the three coordinates together exercise both the short
  // and the long way of writing a real keyword.
  a.arrayy = -5467660.10589381;
  a.arrayz = -2642728.3998888675;
  a.nelement = n;
  a.elem = alloc<element>(n);
  for (int i = 0; i < n; ++i) {
    element &e = a.elem[i];
    SET_TEXT(e.tel_name, "UT" + std::to_string(i + 1));
    SET_TEXT(e.sta_name, "U" + std::to_string(i + 1));
    e.sta_index = c.next_id();
    e.diameter = static_cast<float>(c.next());
    for (double &x : e.staxyz)
      x = c.next();
  }
  return a;
}

// The bands carry on where the wavelengths stop, so swapped columns show. With four channels the
// wavelengths are 0.25 to 1.0 and the bands 1.25 to 2.0, which are plain test numbers and not
// physical wavelengths.
oi_wavelength make_wavelength(const char *insname, int nwave) {
  Counter c;
  oi_wavelength w{};
  w.revision = 1;
  SET_TEXT(w.insname, insname);
  w.nwave = nwave;
  w.eff_wave = channels<float>(c, nwave);
  w.eff_band = channels<float>(c, nwave);
  return w;
}

// The header fields and the leading cells shared by the measurement tables.
template <class Table> void set_header(Table &t, const char *arrname, int nwave, long numrec) {
  // The counts are stored as given, even a negative nwave, since some tests want the writer to
  // refuse them. The insname is fixed, and among the fixtures only fill_dataset adds a wavelength
  // table of that name.
  t.revision = 1;
  SET_TEXT(t.date_obs, "2004-01-07");
  SET_TEXT(t.arrname, arrname);
  SET_TEXT(t.insname, "NPOI_SPECTRO");
  t.nwave = nwave;
  t.numrec = numrec;
}
// Takes one integer and three reals per row. The id sequence runs on through the stations and
// flags of the same row, so target ids are distinct but not consecutive, and they need not name a
// row of the target table.
template <class Row> void set_leading(Row &r, Counter &c) {
  r.target_id = c.next_id();
  r.time = c.next();
  r.mjd = c.next();
  r.int_time = c.next();
}

// With three channels the first row has time 0.25, visamp 1.0 to 1.5, ucoord 4.0 and vcoord 4.25,
// target 1 and stations 2 and 3. The row uses 17 reals and 6 integers, so the second begins with
// time 4.5 and target 7. With numrec 0 no row is filled and no channel array is made.
oi_vis make_vis(const char *arrname, int nwave, long numrec) {
  Counter c;
  oi_vis t{};
  set_header(t, arrname, nwave, numrec);
  t.record = alloc<oi_vis_record>(numrec);
  for (long i = 0; i < numrec; ++i) {
    oi_vis_record &r = t.record[i];
    set_leading(r, c);
    r.visamp = channels<DATA>(c, nwave);
    r.visamperr = channels<DATA>(c, nwave);
    r.visphi = channels<DATA>(c, nwave);
    r.visphierr = channels<DATA>(c, nwave);
    r.ucoord = c.next();
    r.vcoord = c.next();
    for (int &s : r.sta_index)
      s = c.next_id();
    r.flag = flags(c, nwave);
  }
  return t;
}

// The same scheme as make_vis with two channel arrays instead of four, so a row uses 2 * nwave + 5
// reals. With three channels that is 11, and the second row starts with time 3.0.
oi_vis2 make_vis2(const char *arrname, int nwave, long numrec) {
  Counter c;
  oi_vis2 t{};
  set_header(t, arrname, nwave, numrec);
  t.record = alloc<oi_vis2_record>(numrec);
  for (long i = 0; i < numrec; ++i) {
    oi_vis2_record &r = t.record[i];
    set_leading(r, c);
    r.vis2data = channels<DATA>(c, nwave);
    r.vis2err = channels<DATA>(c, nwave);
    r.ucoord = c.next();
    r.vcoord = c.next();
    for (int &s : r.sta_index)
      s = c.next_id();
    r.flag = flags(c, nwave);
  }
  return t;
}

// A triple has three stations and two baselines, so a row uses nwave + 4 integers and 4 * nwave +
// 7 reals. With three channels the second row starts with target 8 and time 5.0.
oi_t3 make_t3(const char *arrname, int nwave, long numrec) {
  Counter c;
  oi_t3 t{};
  set_header(t, arrname, nwave, numrec);
  t.record = alloc<oi_t3_record>(numrec);
  for (long i = 0; i < numrec; ++i) {
    oi_t3_record &r = t.record[i];
    set_leading(r, c);
    r.t3amp = channels<DATA>(c, nwave);
    r.t3amperr = channels<DATA>(c, nwave);
    r.t3phi = channels<DATA>(c, nwave);
    r.t3phierr = channels<DATA>(c, nwave);
    r.u1coord = c.next();
    r.v1coord = c.next();
    r.u2coord = c.next();
    r.v2coord = c.next();
    for (int &s : r.sta_index)
      s = c.next_id();
    r.flag = flags(c, nwave);
  }
  return t;
}

// A dataset takes a malloc'd copy of the record, which then owns its arrays.
template <class T> GList *append(GList *list, T rec) {
  // The struct is copied but its arrays are not, so the list now owns them. Pass a record straight
  // from a make_ function and never one held by an Owned, which would release the same arrays a
  // second time.
  T *copy = static_cast<T *>(std::malloc(sizeof(T)));
  *copy = rec;
  // Appending to an empty list creates its first node, so the caller must store the returned head
  // back into the dataset.
  return g_list_append(list, copy);
}

// ------------------------------------------------------------------ files

std::string test_file(const std::string &stem = "") {
  // Only valid while a test runs, as the file is named after it. The stem tells apart several
  // files of one test.
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + stem;
  // Parameterised tests have slashes in their names, which would be read as folders.
  // "TableWriter/ChannelCount.MeasurementTables/0" becomes
  // "TableWriter_ChannelCount.MeasurementTables_0".
  std::replace(name.begin(), name.end(), '/', '_');
  std::string path = std::string(WRITER_TEST_DIR) + "/" + name + ".fits";
  // CFITSIO refuses to create a file that exists, so one left by an earlier run has to go first.
  // Removing a file that is not there is no error.
  fs::remove(path);
  return path;
}

// Owns one CFITSIO handle and reports a failed call as a test failure. create() and open() simply
// store the new handle, so close() must come between two files opened with the same object, as in
// OverflowInALaterBufferKeepsTheRowsBefore.
class FitsFile {
public:
  FitsFile() = default;
  FitsFile(const FitsFile &) = delete;
  FitsFile &operator=(const FitsFile &) = delete;
  // Tests write inside an inner block and rely on this to finish the file on disk before they open
  // it again by name.
  ~FitsFile() { close(); }

  // The failure is recorded here with the path, and the result lets the caller stop with
  // ASSERT_TRUE before it uses a handle that was never opened.
  bool create(const std::string &path) {
    STATUS status = 0;
    fits_create_file(&f_, path.c_str(), &status);
    EXPECT_EQ(status, 0) << "cannot create " << path;
    return status == 0;
  }
  bool open(const std::string &path) {
    STATUS status = 0;
    fits_open_file(&f_, path.c_str(), READONLY, &status);
    EXPECT_EQ(status, 0) << "cannot open " << path;
    return status == 0;
  }
  void close() {
    // Closing twice is harmless: the handle is set to null below, so the destructor does nothing
    // after an explicit close().
    if (!f_)
      return;
    STATUS status = 0;
    fits_close_file(f_, &status);
    EXPECT_EQ(status, 0);
    f_ = nullptr;
  }
  // The primary array counts as an HDU, so a file with one table gives 2. The refusal tests use
  // this to see that no table was added.
  int hdus() {
    int n = 0;
    STATUS status = 0;
    fits_get_num_hdus(f_, &n, &status);
    EXPECT_EQ(status, 0);
    return n;
  }
  fitsfile *get() { return f_; }

private:
  fitsfile *f_ = nullptr;
};

// Binary mode and a byte-wise read keep every byte, so two results can be compared to prove that a
// file was not touched.
std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// fitsverify's own verdict on a file: no warning, and no error but as many
// complaints about an empty DATE-OBS as the caller expects.
void expect_verified(const std::string &path, int empty_dates = 0) {
  // The path is quoted for the shell, and standard error is merged so that the report shown on
  // failure has everything fitsverify said.
  std::string command = std::string(FITSVERIFY) + " '" + path + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::string report;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    report.append(buf, n);
  pclose(pipe);
  // Starting at -1 makes the check below fail when the report has no verdict line, for example
  // because the program did not run. Zeros would pass as a clean result.
  int warnings = -1, errors = -1;
  std::size_t at = report.find("**** Verification found");
  if (at != std::string::npos)
    std::sscanf(report.c_str() + at, "**** Verification found %d warning(s) and %d error(s).",
                &warnings, &errors);
  // The total alone does not tell which errors were found. If two empty dates are expected and the
  // report has two errors of which one concerns something else, errors is 2 but date_errors is 1,
  // and the check fails.
  int date_errors = 0;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);)
    date_errors += line.find("*** Error:") != std::string::npos &&
                   line.find(", DATE-OBS:") != std::string::npos;
  EXPECT_TRUE(warnings == 0 && errors == empty_dates && date_errors == empty_dates)
      << "fitsverify on " << path << ":\n"
      << report;
}

// ---------------------------------------------------------------- output

struct Output {
  std::string out, err;
};

// Runs f with both output streams captured. GoogleTest allows one capture of a stream at a time
// and ends the program on a second, so f must not call capture() or read_back().
template <class F> Output capture(F &&f) {
  // Text printed earlier may still wait in the stdio buffer and would otherwise be counted as
  // output of f.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  // The library prints through stdio, so its text has to be flushed before the capture ends or it
  // would be missing from the result.
  std::fflush(stdout);
  std::fflush(stderr);
  Output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// Reads a written file whole with the library's reader.  Its GLib warnings
// about arrays and wavelength tables a small fixture leaves out do not matter.
void read_back(const std::string &path, Dataset &ds) {
  // An ASSERT here leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop before they use a dataset that was not read. The dataset should be a fresh one, as
  // nothing is released before reading.
  STATUS status = 0;
  Output o = capture([&] { read_oi_fits(path.c_str(), &ds.oi, &status); });
  ASSERT_EQ(status, 0) << o.err;
  EXPECT_EQ(o.out, "") << "the tables written are revision 1";
}

// compare() takes at most as many characters as s has, so a text shorter than the prefix is simply
// unequal and needs no length check.
bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Sets the library's global switch for one scope and puts the previous value back, also when an
// ASSERT returns early. Without that, the setting would leak into later tests of the process and
// change what they capture.
class HushErrors {
public:
  explicit HushErrors(int value) : saved_(oi_hush_errors) { oi_hush_errors = value; }
  ~HushErrors() { oi_hush_errors = saved_; }

private:
  int saved_;
};

// ------------------------------------------------- expected table layouts

struct ExpectedColumn {
  // An empty tunit means that the column has no TUNIT keyword at all, not one with an empty value.
  const char *ttype, *tform, *tunit; // a tform starting with '?' is per channel
};

// The order is part of the expectation: entry i describes column i + 1, and expect_cells() reads
// the cells by the same numbers, so SPECTYP, the last entry, is column 17. A change here needs the
// matching change there.
const std::vector<ExpectedColumn> kTargetColumns = {
    {"TARGET_ID", "I", ""},      {"TARGET", "16A", ""},        {"RAEP0", "D", "deg"},
    {"DECEP0", "D", "deg"},      {"EQUINOX", "E", "yr"},       {"RA_ERR", "D", "deg"},
    {"DEC_ERR", "D", "deg"},     {"SYSVEL", "D", "m/s"},       {"VELTYP", "8A", ""},
    {"VELDEF", "8A", ""},        {"PMRA", "D", "deg/yr"},      {"PMDEC", "D", "deg/yr"},
    {"PMRA_ERR", "D", "deg/yr"}, {"PMDEC_ERR", "D", "deg/yr"}, {"PARALLAX", "E", "deg"},
    {"PARA_ERR", "E", "deg"},    {"SPECTYP", "16A", ""},
};

// STAXYZ has a fixed repeat count of 3, one for each coordinate, so nothing here depends on the
// number of channels.
const std::vector<ExpectedColumn> kArrayColumns = {
    {"TEL_NAME", "16A", ""}, {"STA_NAME", "16A", ""}, {"STA_INDEX", "I", ""},
    {"DIAMETER", "E", "m"},  {"STAXYZ", "3D", "m"},
};

// A wavelength table has one row per channel, so the channel count shows in NAXIS2 and the formats
// stay scalar.
const std::vector<ExpectedColumn> kWavelengthColumns = {
    {"EFF_WAVE", "E", "m"},
    {"EFF_BAND", "E", "m"},
};

// The formats are compared as text. "D" and "1D" mean the same to a FITS reader, but here the
// writer must produce exactly the form listed for each column.
const std::vector<ExpectedColumn> kVisColumns = {
    {"TARGET_ID", "I", ""},  {"TIME", "D", "s"},         {"MJD", "D", "day"},
    {"INT_TIME", "D", "s"},  {"VISAMP", "?D", ""},       {"VISAMPERR", "?D", ""},
    {"VISPHI", "?D", "deg"}, {"VISPHIERR", "?D", "deg"}, {"UCOORD", "1D", "m"},
    {"VCOORD", "1D", "m"},   {"STA_INDEX", "2I", ""},    {"FLAG", "?L", ""},
};

// With two channel columns fewer than OI_VIS, the coordinates move from columns 9 and 10 to 7 and
// 8, and the flags from 12 to 10.
const std::vector<ExpectedColumn> kVis2Columns = {
    {"TARGET_ID", "I", ""},  {"TIME", "D", "s"},    {"MJD", "D", "day"},   {"INT_TIME", "D", "s"},
    {"VIS2DATA", "?D", ""},  {"VIS2ERR", "?D", ""}, {"UCOORD", "1D", "m"}, {"VCOORD", "1D", "m"},
    {"STA_INDEX", "2I", ""}, {"FLAG", "?L", ""},
};

// Three stations and two coordinate pairs give this table 14 columns, with the stations in column
// 13 and the flags in 14.
const std::vector<ExpectedColumn> kT3Columns = {
    {"TARGET_ID", "I", ""},  {"TIME", "D", "s"},        {"MJD", "D", "day"},
    {"INT_TIME", "D", "s"},  {"T3AMP", "?D", ""},       {"T3AMPERR", "?D", ""},
    {"T3PHI", "?D", "deg"},  {"T3PHIERR", "?D", "deg"}, {"U1COORD", "1D", "m"},
    {"V1COORD", "1D", "m"},  {"U2COORD", "1D", "m"},    {"V2COORD", "1D", "m"},
    {"STA_INDEX", "3I", ""}, {"FLAG", "?L", ""},
};

// With four channels "?D" becomes "4D", while "2I" comes back unchanged. nwave is ignored for
// layouts without a '?', which is why callers pass 0 for them.
std::string expand(const char *tform, int nwave) {
  return tform[0] == '?' ? std::to_string(nwave) + (tform + 1) : tform;
}

// A header keyword after EXTNAME, as the writer must put it.
struct ExpectedKey {
  // The kind chooses how expect_header() compares the value: integers by their exact digits,
  // strings after unquoting, reals as numbers. Only one of text and real is meaningful in a given
  // key.
  enum Kind { Integer, Text, Real } kind;
  std::string name, text; // text: the integer in decimal, or the string
  double real;
  std::string comment;
};
ExpectedKey int_key(const char *name, int v, const std::string &comment) {
  return {ExpectedKey::Integer, name, std::to_string(v), 0, comment};
}
ExpectedKey text_key(const char *name, const char *v, const std::string &comment) {
  return {ExpectedKey::Text, name, v, 0, comment};
}
// The text stays empty because the value is compared as a double. The exact digits of real
// keywords are checked in RealKeywordTexts.
ExpectedKey real_key(const char *name, double v, const std::string &comment) {
  return {ExpectedKey::Real, name, "", v, comment};
}
const char kRevnComment[] = "Revision number of the table definition";
// The expected revision is 1 whatever the record says, since the writers put out revision 1
// tables.
ExpectedKey revn() { return int_key("OI_REVN", 1, kRevnComment); }
// The comment of the keyword includes the table's name, so "OI_VIS" gives "ID number of this
// OI_VIS".
ExpectedKey extver(const std::string &extname, int v) {
  return int_key("EXTVER", v, "ID number of this " + extname);
}

// The list is in header order, and ARRNAME is expected even when it is empty, unlike in
// measurement_keys().
std::vector<ExpectedKey> array_keys(const oi_array &a, int ver) {
  return {revn(),
          text_key("ARRNAME", a.arrname, "Array name"),
          text_key("FRAME", a.frame, "Coordinate frame"),
          real_key("ARRAYX", a.arrayx, "[m] Array centre x coordinate"),
          real_key("ARRAYY", a.arrayy, "[m] Array centre y coordinate"),
          real_key("ARRAYZ", a.arrayz, "[m] Array centre z coordinate"),
          extver("OI_ARRAY", ver)};
}

std::vector<ExpectedKey> wavelength_keys(const oi_wavelength &w, int ver) {
  return {revn(), text_key("INSNAME", w.insname, "Detector name"), extver("OI_WAVELENGTH", ver)};
}

template <class Table>
std::vector<ExpectedKey> measurement_keys(const char *extname, const Table &t, int ver) {
  // DATE-OBS is listed even when the date is empty, whereas an empty array name drops its keyword,
  // so the keys after it move up by one.
  std::vector<ExpectedKey> keys = {
      revn(), text_key("DATE-OBS", t.date_obs, "UTC start date of observations")};
  if (t.arrname[0])
    keys.push_back(text_key("ARRNAME", t.arrname, "Array name"));
  keys.push_back(text_key("INSNAME", t.insname, "Detector name"));
  keys.push_back(extver(extname, ver));
  return keys;
}

// ------------------------------------------------- reading headers raw

struct Card {
  // The value is kept as it stands in the header, with the quotes of a string still on, so that
  // tests can check its exact form. Use unquote() to get the text.
  std::string name, value, comment;
};

// Reads the cards of the current HDU, which CFITSIO numbers from 1. Its calls do nothing once the
// status is nonzero, so the one check after the loop covers every read.
std::vector<Card> read_cards(fitsfile *f) {
  STATUS status = 0;
  int nkeys = 0;
  fits_get_hdrspace(f, &nkeys, nullptr, &status);
  std::vector<Card> cards;
  for (int k = 1; k <= nkeys; ++k) {
    char name[FLEN_KEYWORD], value[FLEN_VALUE], comment[FLEN_COMMENT];
    fits_read_keyn(f, k, name, value, comment, &status);
    cards.push_back({name, value, comment});
  }
  EXPECT_EQ(status, 0);
  return cards;
}

// The text of a quoted string value.
std::string unquote(const std::string &value) {
  // A value without quotes gives a marker text, so the comparison in the caller fails and shows
  // what was found, instead of accepting a number where a string belongs.
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'')
    return "<not a string: " + value + ">";
  std::string s = value.substr(1, value.size() - 2), out;
  // A quote inside a FITS string is stored as two. The second of a pair is skipped, so 'O''Neil'
  // gives O'Neil.
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'')
      ++i;
  }
  // Trailing blanks have no meaning in a FITS string and pad short ones, so 'VLTI    ' gives VLTI.
  // For an all-blank text the search returns npos, npos + 1 wraps to 0, and everything is erased.
  return out.erase(out.find_last_not_of(' ') + 1);
}

// Returns the first card of that name, or null. The pointer goes into the caller's vector and is
// valid only while that vector lives unchanged.
const Card *find_card(const std::vector<Card> &cards, const std::string &name) {
  for (const Card &c : cards)
    if (c.name == name)
      return &c;
  return nullptr;
}

// The marker differs from what the tests expect of a value, so a missing keyword shows as a
// readable mismatch and not as a null pointer.
std::string value_of(const std::vector<Card> &cards, const std::string &name) {
  const Card *c = find_card(cards, name);
  return c ? c->value : "<missing>";
}

// Checks the whole header of extension `hdu`: the structural cards that the
// table's creation gives, then exactly the expected keywords, in order.
void expect_header(fitsfile *f, int hdu, const char *extname,
                   const std::vector<ExpectedColumn> &columns, int nwave, long nrows,
                   const std::vector<ExpectedKey> &keys) {
  SCOPED_TRACE(std::string("header of ") + extname + " in HDU " + std::to_string(hdu));
  STATUS status = 0;
  int hdutype = 0;
  // The extension stays the current HDU afterwards. The tests depend on this when they call
  // expect_cells() next without moving.
  fits_movabs_hdu(f, hdu, &hdutype, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(hdutype, BINARY_TBL);
  std::vector<Card> cards = read_cards(f);

  std::vector<std::string> expected = {"XTENSION", "BITPIX", "NAXIS",  "NAXIS1",
                                       "NAXIS2",   "PCOUNT", "GCOUNT", "TFIELDS"};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    expected.push_back("TTYPE" + n);
    expected.push_back("TFORM" + n);
    // A TUNIT keyword is expected only for columns with a unit, so one written for a column
    // without a unit fails the name comparison below.
    if (columns[i].tunit[0])
      expected.push_back("TUNIT" + n);
  }
  expected.push_back("EXTNAME");
  for (const ExpectedKey &k : keys)
    expected.push_back(k.name);
  std::vector<std::string> names;
  for (const Card &c : cards)
    names.push_back(c.name);
  // Comparing the complete list of names in one step catches a missing, an extra and a misplaced
  // keyword alike.
  EXPECT_EQ(names, expected);

  EXPECT_EQ(unquote(value_of(cards, "XTENSION")), "BINTABLE");
  EXPECT_EQ(value_of(cards, "NAXIS2"), std::to_string(nrows));
  EXPECT_EQ(value_of(cards, "TFIELDS"), std::to_string(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i + 1));
    const std::string n = std::to_string(i + 1);
    const Card *ttype = find_card(cards, "TTYPE" + n);
    const Card *tform = find_card(cards, "TFORM" + n);
    const Card *tunit = find_card(cards, "TUNIT" + n);
    // The name comparison above does not stop the test, so a missing card is still possible here
    // and must be ruled out before it is dereferenced.
    ASSERT_TRUE(ttype && tform);
    EXPECT_EQ(unquote(ttype->value), columns[i].ttype);
    EXPECT_EQ(unquote(tform->value), expand(columns[i].tform, nwave));
    EXPECT_EQ(tunit ? unquote(tunit->value) : "", columns[i].tunit);
  }
  const Card *name = find_card(cards, "EXTNAME");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(unquote(name->value), extname);

  // The card exists, as the assertion above has shown, so the iterator is not the end and the
  // keywords after it can be counted from there.
  auto first =
      std::find_if(cards.begin(), cards.end(), [](const Card &c) { return c.name == "EXTNAME"; });
  // If keywords are missing, the mismatch is already recorded above. The second condition only
  // keeps the loop from running past the end of the header.
  for (std::size_t i = 0; i < keys.size() && first + 1 + i < cards.end(); ++i) {
    const Card &c = first[1 + i];
    const ExpectedKey &k = keys[i];
    SCOPED_TRACE("keyword " + k.name);
    EXPECT_EQ(c.comment, k.comment);
    switch (k.kind) {
    case ExpectedKey::Integer:
      EXPECT_EQ(c.value, k.text);
      break;
    case ExpectedKey::Text:
      EXPECT_EQ(unquote(c.value), k.text);
      break;
    case ExpectedKey::Real:
      // The comparison is exact. For 1946409.9709899623 a text cut to 15 digits would read back as
      // a different double and fail, so this also guards the precision of the header values.
      EXPECT_EQ(std::strtod(c.value.c_str(), nullptr), k.real) << c.value;
      break;
    }
  }
}

// Every extension of a file in order: its EXTNAME and EXTVER (0 when absent).
std::vector<std::pair<std::string, int>> extensions(const std::string &path) {
  FitsFile file;
  std::vector<std::pair<std::string, int>> list;
  if (!file.open(path))
    return list;
  // HDU 1 is the primary array, so the extensions start at 2.
  for (int hdu = 2; hdu <= file.hdus(); ++hdu) {
    STATUS status = 0;
    char extname[FLEN_VALUE] = "";
    int ver = 0;
    fits_movabs_hdu(file.get(), hdu, nullptr, &status);
    fits_read_key(file.get(), TSTRING, "EXTNAME", extname, nullptr, &status);
    fits_read_key(file.get(), TINT, "EXTVER", &ver, nullptr, &status);
    // A missing keyword is a valid answer here, as OI_TARGET has no EXTVER. The status is cleared
    // and ver keeps its 0, while any other error is still reported.
    if (status == KEY_NO_EXIST)
      status = 0;
    EXPECT_EQ(status, 0);
    list.emplace_back(extname, ver);
  }
  return list;
}

// ---------------------------------------------------- reading cells raw

template <class T> std::vector<T> cells(fitsfile *f, int datatype, int col, long row, long n) {
  // Reads n elements of one cell, from its first element, in the current table. CFITSIO converts
  // the stored type to the one asked for. With n of 0 nothing is read and the result is empty,
  // which is what a table without channels must give.
  std::vector<T> v(n);
  STATUS status = 0;
  int anynul = 0;
  if (n > 0)
    fits_read_col(f, datatype, col, row, 1, n, nullptr, v.data(), &anynul, &status);
  EXPECT_EQ(status, 0) << "column " << col << ", row " << row;
  return v;
}
// Columns and rows count from 1, as in CFITSIO. The 16-bit cells are widened to int, so they
// compare directly with the record's fields.
std::vector<int> ints(fitsfile *f, int col, long row, long n = 1) {
  return cells<int>(f, TINT, col, row, n);
}
std::vector<float> floats(fitsfile *f, int col, long row, long n = 1) {
  return cells<float>(f, TFLOAT, col, row, n);
}
std::vector<double> doubles(fitsfile *f, int col, long row, long n = 1) {
  return cells<double>(f, TDOUBLE, col, row, n);
}
// CFITSIO delivers logical values as chars of 0 or 1. A vector of char also has the contiguous
// storage it writes to, which a vector of bool has not.
std::vector<char> logicals(fitsfile *f, int col, long row, long n) {
  return cells<char>(f, TLOGICAL, col, row, n);
}
// For strings CFITSIO expects an array of pointers to buffers, so a single cell needs the address
// of a pointer. The buffer is far longer than the widest text column, which has 16 characters.
std::string text(fitsfile *f, int col, long row) {
  char buf[FLEN_VALUE] = "";
  char *p = buf;
  STATUS status = 0;
  int anynul = 0;
  fits_read_col(f, TSTRING, col, row, 1, 1, nullptr, &p, &anynul, &status);
  EXPECT_EQ(status, 0) << "column " << col << ", row " << row;
  return buf;
}
// Turns an array of the record into a vector, so a failed comparison prints the elements. The
// overload below wraps a single value, which then compares with a one-element read.
template <class T> std::vector<T> vec(const T *p, long n) { return std::vector<T>(p, p + n); }
template <class T> std::vector<T> vec(T v) { return {v}; }

// The cells of the current table hold the record, column by column as the
// layouts state them.
void expect_cells(fitsfile *f, const oi_target &t) {
  // Reads from whichever table is current, so the caller must have moved to the right extension.
  // Record i is row i + 1, and the column numbers are the positions in kTargetColumns.
  for (int i = 0; i < t.ntarget; ++i) {
    SCOPED_TRACE("target row " + std::to_string(i + 1));
    const target &r = t.targ[i];
    const long row = i + 1;
    EXPECT_EQ(ints(f, 1, row), vec(r.target_id));
    EXPECT_EQ(text(f, 2, row), r.target);
    EXPECT_EQ(doubles(f, 3, row), vec(r.raep0));
    EXPECT_EQ(doubles(f, 4, row), vec(r.decep0));
    EXPECT_EQ(floats(f, 5, row), vec(r.equinox));
    EXPECT_EQ(doubles(f, 6, row), vec(r.ra_err));
    EXPECT_EQ(doubles(f, 7, row), vec(r.dec_err));
    EXPECT_EQ(doubles(f, 8, row), vec(r.sysvel));
    EXPECT_EQ(text(f, 9, row), r.veltyp);
    EXPECT_EQ(text(f, 10, row), r.veldef);
    EXPECT_EQ(doubles(f, 11, row), vec(r.pmra));
    EXPECT_EQ(doubles(f, 12, row), vec(r.pmdec));
    EXPECT_EQ(doubles(f, 13, row), vec(r.pmra_err));
    EXPECT_EQ(doubles(f, 14, row), vec(r.pmdec_err));
    EXPECT_EQ(floats(f, 15, row), vec(r.parallax));
    EXPECT_EQ(floats(f, 16, row), vec(r.para_err));
    EXPECT_EQ(text(f, 17, row), r.spectyp);
  }
}

// The same scheme for the stations. The coordinates are one cell of three elements, so they are
// read and compared as a whole.
void expect_cells(fitsfile *f, const oi_array &a) {
  for (int i = 0; i < a.nelement; ++i) {
    SCOPED_TRACE("element row " + std::to_string(i + 1));
    const element &e = a.elem[i];
    const long row = i + 1;
    EXPECT_EQ(text(f, 1, row), e.tel_name);
    EXPECT_EQ(text(f, 2, row), e.sta_name);
    EXPECT_EQ(ints(f, 3, row), vec(e.sta_index));
    EXPECT_EQ(floats(f, 4, row), vec(e.diameter));
    EXPECT_EQ(doubles(f, 5, row, 3), vec(e.staxyz, 3));
  }
}

// Here a row is a channel: channel k of both arrays is in row k + 1.
void expect_cells(fitsfile *f, const oi_wavelength &w) {
  for (int k = 0; k < w.nwave; ++k) {
    EXPECT_EQ(floats(f, 1, k + 1), vec(w.eff_wave[k])) << "channel " << k;
    EXPECT_EQ(floats(f, 2, k + 1), vec(w.eff_band[k])) << "channel " << k;
  }
}

// The three measurement tables begin with the same four columns, so their cells are checked in one
// place.
template <class Row> void expect_leading(fitsfile *f, long row, const Row &r) {
  EXPECT_EQ(ints(f, 1, row), vec(r.target_id));
  EXPECT_EQ(doubles(f, 2, row), vec(r.time));
  EXPECT_EQ(doubles(f, 3, row), vec(r.mjd));
  EXPECT_EQ(doubles(f, 4, row), vec(r.int_time));
}

// The channel columns are read with nwave elements per cell. For a table without channels both
// sides are empty vectors, and only the fixed columns are really compared.
void expect_cells(fitsfile *f, const oi_vis &t) {
  const int nw = t.nwave;
  for (long i = 0; i < t.numrec; ++i) {
    SCOPED_TRACE("OI_VIS row " + std::to_string(i + 1));
    const oi_vis_record &r = t.record[i];
    const long row = i + 1;
    expect_leading(f, row, r);
    EXPECT_EQ(doubles(f, 5, row, nw), vec(r.visamp, nw));
    EXPECT_EQ(doubles(f, 6, row, nw), vec(r.visamperr, nw));
    EXPECT_EQ(doubles(f, 7, row, nw), vec(r.visphi, nw));
    EXPECT_EQ(doubles(f, 8, row, nw), vec(r.visphierr, nw));
    EXPECT_EQ(doubles(f, 9, row), vec(r.ucoord));
    EXPECT_EQ(doubles(f, 10, row), vec(r.vcoord));
    EXPECT_EQ(ints(f, 11, row, 2), vec(r.sta_index, 2));
    EXPECT_EQ(logicals(f, 12, row, nw), vec(r.flag, nw));
  }
}

// The station and coordinate columns have other numbers than in OI_VIS, as listed in kVis2Columns.
void expect_cells(fitsfile *f, const oi_vis2 &t) {
  const int nw = t.nwave;
  for (long i = 0; i < t.numrec; ++i) {
    SCOPED_TRACE("OI_VIS2 row " + std::to_string(i + 1));
    const oi_vis2_record &r = t.record[i];
    const long row = i + 1;
    expect_leading(f, row, r);
    EXPECT_EQ(doubles(f, 5, row, nw), vec(r.vis2data, nw));
    EXPECT_EQ(doubles(f, 6, row, nw), vec(r.vis2err, nw));
    EXPECT_EQ(doubles(f, 7, row), vec(r.ucoord));
    EXPECT_EQ(doubles(f, 8, row), vec(r.vcoord));
    EXPECT_EQ(ints(f, 9, row, 2), vec(r.sta_index, 2));
    EXPECT_EQ(logicals(f, 10, row, nw), vec(r.flag, nw));
  }
}

// Each of the two coordinate pairs has its own columns, 9 and 10 for the first and 11 and 12 for
// the second, so exchanged pairs do not pass.
void expect_cells(fitsfile *f, const oi_t3 &t) {
  const int nw = t.nwave;
  for (long i = 0; i < t.numrec; ++i) {
    SCOPED_TRACE("OI_T3 row " + std::to_string(i + 1));
    const oi_t3_record &r = t.record[i];
    const long row = i + 1;
    expect_leading(f, row, r);
    EXPECT_EQ(doubles(f, 5, row, nw), vec(r.t3amp, nw));
    EXPECT_EQ(doubles(f, 6, row, nw), vec(r.t3amperr, nw));
    EXPECT_EQ(doubles(f, 7, row, nw), vec(r.t3phi, nw));
    EXPECT_EQ(doubles(f, 8, row, nw), vec(r.t3phierr, nw));
    EXPECT_EQ(doubles(f, 9, row), vec(r.u1coord));
    EXPECT_EQ(doubles(f, 10, row), vec(r.v1coord));
    EXPECT_EQ(doubles(f, 11, row), vec(r.u2coord));
    EXPECT_EQ(doubles(f, 12, row), vec(r.v2coord));
    EXPECT_EQ(ints(f, 13, row, 3), vec(r.sta_index, 3));
    EXPECT_EQ(logicals(f, 14, row, nw), vec(r.flag, nw));
  }
}

// ------------------------------------------ comparing records field by field

// Bit for bit, so that NaNs read from real files compare equal to themselves.
template <class T> bool same(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Text is compared up to its terminator only, as the bytes after it in the fixed-size field carry
// no meaning and may differ after reading.
bool same_text(const char *a, const char *b) { return std::strcmp(a, b) == 0; }
// For a count of 0 the pointers are not looked at, so one side may have no array at all. Otherwise
// both must be present. The comparison is by bytes, so 0.0 and -0.0 count as different.
template <class T> bool same_values(const T *a, const T *b, long n) {
  return n == 0 || (a && b && std::memcmp(a, b, n * sizeof *a) == 0);
}

// The macros take a member name, so the failure message can name the field. EXPECT_FIELD also
// works for array members such as staxyz, because sizeof then covers the whole array.
#define EXPECT_FIELD(a, b, f) EXPECT_TRUE(same((a).f, (b).f)) << #f
#define EXPECT_TEXT(a, b, f)                                                                       \
  EXPECT_TRUE(same_text((a).f, (b).f)) << #f ": " << (a).f << " / " << (b).f
#define EXPECT_VALUES(a, b, f, n) EXPECT_TRUE(same_values((a).f, (b).f, n)) << #f

// `b` was written from `a` and read back: everything but the revision is
// the same, and the revision is 1.
void expect_same(const oi_target &a, const oi_target &b) {
  EXPECT_EQ(b.revision, 1);
  // The loop below indexes both records with one counter, so different lengths must stop the
  // comparison here.
  ASSERT_EQ(a.ntarget, b.ntarget);
  for (int i = 0; i < a.ntarget; ++i) {
    SCOPED_TRACE("target " + std::to_string(i));
    const target &x = a.targ[i], &y = b.targ[i];
    EXPECT_FIELD(x, y, target_id);
    EXPECT_TEXT(x, y, target);
    EXPECT_FIELD(x, y, raep0);
    EXPECT_FIELD(x, y, decep0);
    EXPECT_FIELD(x, y, equinox);
    EXPECT_FIELD(x, y, ra_err);
    EXPECT_FIELD(x, y, dec_err);
    EXPECT_FIELD(x, y, sysvel);
    EXPECT_TEXT(x, y, veltyp);
    EXPECT_TEXT(x, y, veldef);
    EXPECT_FIELD(x, y, pmra);
    EXPECT_FIELD(x, y, pmdec);
    EXPECT_FIELD(x, y, pmra_err);
    EXPECT_FIELD(x, y, pmdec_err);
    EXPECT_FIELD(x, y, parallax);
    EXPECT_FIELD(x, y, para_err);
    EXPECT_TEXT(x, y, spectyp);
  }
}

// Compares the coordinates of the array bit by bit, which a header value passes only if enough
// digits were written for it.
void expect_same(const oi_array &a, const oi_array &b) {
  EXPECT_EQ(b.revision, 1);
  EXPECT_TEXT(a, b, arrname);
  EXPECT_TEXT(a, b, frame);
  EXPECT_FIELD(a, b, arrayx);
  EXPECT_FIELD(a, b, arrayy);
  EXPECT_FIELD(a, b, arrayz);
  ASSERT_EQ(a.nelement, b.nelement);
  for (int i = 0; i < a.nelement; ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    const element &x = a.elem[i], &y = b.elem[i];
    EXPECT_TEXT(x, y, tel_name);
    EXPECT_TEXT(x, y, sta_name);
    EXPECT_FIELD(x, y, sta_index);
    EXPECT_FIELD(x, y, diameter);
    EXPECT_FIELD(x, y, staxyz);
  }
}

// The two arrays are compared as blocks of nwave values, so one wrong channel fails the whole
// field.
void expect_same(const oi_wavelength &a, const oi_wavelength &b) {
  EXPECT_EQ(b.revision, 1);
  EXPECT_TEXT(a, b, insname);
  ASSERT_EQ(a.nwave, b.nwave);
  EXPECT_VALUES(a, b, eff_wave, a.nwave);
  EXPECT_VALUES(a, b, eff_band, a.nwave);
}

// Uses EXPECT throughout, so all differences of the header are reported. An ASSERT would leave
// only this helper and not its caller, so the callers test the counts themselves before they index
// any row.
template <class Table> void expect_same_header(const Table &a, const Table &b) {
  EXPECT_EQ(b.revision, 1);
  EXPECT_TEXT(a, b, date_obs);
  EXPECT_TEXT(a, b, arrname);
  EXPECT_TEXT(a, b, insname);
  EXPECT_EQ(a.numrec, b.numrec);
  EXPECT_EQ(a.nwave, b.nwave);
}
template <class Row> void expect_same_leading(const Row &x, const Row &y) {
  EXPECT_FIELD(x, y, target_id);
  EXPECT_FIELD(x, y, time);
  EXPECT_FIELD(x, y, mjd);
  EXPECT_FIELD(x, y, int_time);
}

void expect_same(const oi_vis &a, const oi_vis &b) {
  expect_same_header(a, b);
  // The header check has already reported a difference in the counts. Going on would read beyond
  // the shorter record or its channel arrays.
  if (a.numrec != b.numrec || a.nwave != b.nwave)
    return;
  for (long i = 0; i < a.numrec; ++i) {
    SCOPED_TRACE("OI_VIS record " + std::to_string(i));
    const oi_vis_record &x = a.record[i], &y = b.record[i];
    expect_same_leading(x, y);
    EXPECT_VALUES(x, y, visamp, a.nwave);
    EXPECT_VALUES(x, y, visamperr, a.nwave);
    EXPECT_VALUES(x, y, visphi, a.nwave);
    EXPECT_VALUES(x, y, visphierr, a.nwave);
    EXPECT_FIELD(x, y, ucoord);
    EXPECT_FIELD(x, y, vcoord);
    EXPECT_FIELD(x, y, sta_index);
    EXPECT_VALUES(x, y, flag, a.nwave);
  }
}

void expect_same(const oi_vis2 &a, const oi_vis2 &b) {
  expect_same_header(a, b);
  // As in the OI_VIS version, unequal counts are already recorded and make the row comparison
  // impossible.
  if (a.numrec != b.numrec || a.nwave != b.nwave)
    return;
  for (long i = 0; i < a.numrec; ++i) {
    SCOPED_TRACE("OI_VIS2 record " + std::to_string(i));
    const oi_vis2_record &x = a.record[i], &y = b.record[i];
    expect_same_leading(x, y);
    EXPECT_VALUES(x, y, vis2data, a.nwave);
    EXPECT_VALUES(x, y, vis2err, a.nwave);
    EXPECT_FIELD(x, y, ucoord);
    EXPECT_FIELD(x, y, vcoord);
    EXPECT_FIELD(x, y, sta_index);
    EXPECT_VALUES(x, y, flag, a.nwave);
  }
}

void expect_same(const oi_t3 &a, const oi_t3 &b) {
  expect_same_header(a, b);
  // The same stop as for the other two measurement tables, before rows and channels are indexed
  // with the counts of a.
  if (a.numrec != b.numrec || a.nwave != b.nwave)
    return;
  for (long i = 0; i < a.numrec; ++i) {
    SCOPED_TRACE("OI_T3 record " + std::to_string(i));
    const oi_t3_record &x = a.record[i], &y = b.record[i];
    expect_same_leading(x, y);
    EXPECT_VALUES(x, y, t3amp, a.nwave);
    EXPECT_VALUES(x, y, t3amperr, a.nwave);
    EXPECT_VALUES(x, y, t3phi, a.nwave);
    EXPECT_VALUES(x, y, t3phierr, a.nwave);
    EXPECT_FIELD(x, y, u1coord);
    EXPECT_FIELD(x, y, v1coord);
    EXPECT_FIELD(x, y, u2coord);
    EXPECT_FIELD(x, y, v2coord);
    EXPECT_FIELD(x, y, sta_index);
    EXPECT_VALUES(x, y, flag, a.nwave);
  }
}

// Compares the lists position by position, so the same tables in another order fail. T selects the
// expect_same overload for the list's records.
template <class T> void expect_same_list(GList *a, GList *b, const char *kind) {
  ASSERT_EQ(g_list_length(a), g_list_length(b)) << kind;
  int i = 0;
  for (; a && b; a = a->next, b = b->next, ++i) {
    SCOPED_TRACE(std::string(kind) + " " + std::to_string(i));
    expect_same(*static_cast<T *>(a->data), *static_cast<T *>(b->data));
  }
}

// Compares the tables but not the count fields of the dataset, such as numArray, since
// fill_dataset() sets some of them wrongly on purpose.
void expect_same(const oi_fits &a, const oi_fits &b) {
  expect_same(a.targets, b.targets);
  expect_same_list<oi_array>(a.arrayList, b.arrayList, "OI_ARRAY");
  expect_same_list<oi_wavelength>(a.wavelengthList, b.wavelengthList, "OI_WAVELENGTH");
  expect_same_list<oi_vis>(a.visList, b.visList, "OI_VIS");
  expect_same_list<oi_vis2>(a.vis2List, b.vis2List, "OI_VIS2");
  expect_same_list<oi_t3>(a.t3List, b.t3List, "OI_T3");
}

// The list read back holds one table, the same as the one written.
template <class T> void expect_single(GList *list, const T &written) {
  // Without this check an empty list would give a null pointer to dereference on the next line.
  ASSERT_EQ(g_list_length(list), 1u);
  expect_same(written, *static_cast<const T *>(list->data));
}

// --------------------------------------------------------- six writers

// One small record of each kind and the call that writes it.
struct SixTables {
  // All tables are small but have distinct sizes: two targets, three stations, four channels. The
  // measurement tables have two rows each, so a test can spoil the second and leave the first
  // writable.
  Targets targets{make_targets(2)};
  Array array{make_array("VLTI", 3)};
  Wavelength wave{make_wavelength("AMBER", 4)};
  Vis vis{make_vis("VLTI", 4, 2)};
  Vis2 vis2{make_vis2("VLTI", 4, 2)};
  T3 t3{make_t3("VLTI", 4, 2)};

  struct Writer {
    std::string name, extname;
    std::function<STATUS(fitsfile *, STATUS *)> write;
  };
  // The order is that of the extensions when all are written to a new file, so entry i ends up in
  // HDU i + 2. The functions look up the records through this object when they are called, so
  // later changes to a record are seen, and the SixTables must outlive the list.
  std::vector<Writer> writers() {
    return {
        {"write_oi_target", "OI_TARGET",
         [this](fitsfile *f, STATUS *s) { return write_oi_target(f, *targets, s); }},
        {"write_oi_array", "OI_ARRAY",
         [this](fitsfile *f, STATUS *s) { return write_oi_array(f, *array, 1, s); }},
        {"write_oi_wavelength", "OI_WAVELENGTH",
         [this](fitsfile *f, STATUS *s) { return write_oi_wavelength(f, *wave, 1, s); }},
        {"write_oi_vis", "OI_VIS",
         [this](fitsfile *f, STATUS *s) { return write_oi_vis(f, *vis, 1, s); }},
        {"write_oi_vis2", "OI_VIS2",
         [this](fitsfile *f, STATUS *s) { return write_oi_vis2(f, *vis2, 1, s); }},
        {"write_oi_t3", "OI_T3",
         [this](fitsfile *f, STATUS *s) { return write_oi_t3(f, *t3, 1, s); }},
    };
  }
  // An unknown name is recorded as a failure. The writer returned then does nothing but give the
  // status back, so the caller can still call it, which an empty std::function would answer with
  // an exception.
  Writer writer(const std::string &name) {
    for (const Writer &w : writers())
      if (w.name == name)
        return w;
    ADD_FAILURE() << "no writer " << name;
    return {name, "", [](fitsfile *, STATUS *s) { return *s; }};
  }
  // Changes only the revision fields, so everything else in the tables stays as the fixtures made
  // it.
  void set_revision(int r) {
    targets->revision = array->revision = wave->revision = r;
    vis->revision = vis2->revision = t3->revision = r;
  }
};

// ============================================================ make_tform

TEST(MakeTform, VisTemplatesWithThreeChannels) {
  // These are the formats of kVisColumns. Only the entries that start with '?' change, and the
  // others must come through as they are.
  const char *templates[] = {"I", "D", "D", "D", "?D", "?D", "?D", "?D", "1D", "1D", "2I", "?L"};
  char **tform = make_tform(templates, 12, 3);
  ASSERT_NE(tform, nullptr);
  std::vector<std::string> got(tform, tform + 12);
  EXPECT_EQ(got, (std::vector<std::string>{"I", "D", "D", "D", "3D", "3D", "3D", "3D", "1D", "1D",
                                           "2I", "3L"}));
  // Each text is its own block (free_tform gives back each; the sanitizer
  // build catches a shared one), and none is the template itself.
  for (int i = 0; i < 12; ++i) {
    EXPECT_NE(tform[i], templates[i]);
    for (int j = 0; j < i; ++j)
      EXPECT_NE(tform[i], tform[j]);
  }
  free_tform(tform, 12);
}

TEST(MakeTform, ChannelCountsUpToFourDigits) {
  const char *templates[] = {"?D", "?L", "2I"};
  const struct {
    // Covers each length from one to four digits, with 0 and 9999 as the two ends of the accepted
    // range.
    int value;
    const char *d, *l;
  } cases[] = {{0, "0D", "0L"}, {1, "1D", "1L"}, {512, "512D", "512L"}, {9999, "9999D", "9999L"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    char **tform = make_tform(templates, 3, c.value);
    ASSERT_NE(tform, nullptr);
    EXPECT_STREQ(tform[0], c.d);
    EXPECT_STREQ(tform[1], c.l);
    EXPECT_STREQ(tform[2], "2I");
    free_tform(tform, 3);
  }
}

TEST(MakeTform, RefusesFiveDigitCounts) {
  // The first entry needs no count, so the test also shows that the call refuses the set as a
  // whole. A null result leaves nothing to pass to free_tform.
  const char *templates[] = {"I", "?D", "?L"};
  for (int value : {10000, 123456}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(make_tform(templates, 3, value), nullptr);
  }
}

// ===================================================== table layouts

class TableLayout : public testing::Test {
protected:
  // Writes one table into a new file, then checks it from a fresh handle.
  template <class Write> void write_one(Write write) {
    // A failed ASSERT leaves only this helper, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    FitsFile file;
    ASSERT_TRUE(file.create(path_));
    STATUS status = 0;
    Output o = capture([&] { write(file.get(), &status); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file.hdus(), 2);
    // The first handle is closed before the check, so what follows is read from the finished file
    // and not from CFITSIO's buffers.
    file.close();
    ASSERT_TRUE(check_.open(path_));
    // Starts at a value that cannot be right, so a failed read does not look like the expected 0.
    int naxis = -1;
    STATUS s = 0;
    fits_read_key(check_.get(), TINT, "NAXIS", &naxis, nullptr, &s);
    EXPECT_EQ(naxis, 0) << "the primary array is empty";
  }
  // Runs after each test of this fixture, also after a failed one. The handle is closed first, and
  // then fitsverify judges the same file.
  void TearDown() override {
    check_.close();
    expect_verified(path_);
  }
  // The fixture object is built for each test while that test is current, so test_file() can take
  // its name from it.
  std::string path_ = test_file();
  FitsFile check_;
};

// The last rows fill their text fields to the full column width.
TEST_F(TableLayout, Target) {
  Targets t{make_targets(3)};
  // These texts have 16, 8, 8 and 16 characters. A full cell has no room for a terminator in the
  // file, so a writer or reader that counts on one would lose or overrun the last character.
  SET_TEXT(t->targ[2].target, "ABCDEFGHIJKLMNOP");
  SET_TEXT(t->targ[2].veltyp, "VELTYP_8");
  SET_TEXT(t->targ[2].veldef, "RELATIVI");
  SET_TEXT(t->targ[2].spectyp, "M1-2Ia-Ibe+B8.5V");
  ASSERT_NO_FATAL_FAILURE(write_one([&](fitsfile *f, STATUS *s) { write_oi_target(f, *t, s); }));
  // OI_REVN is the only keyword expected here. This table has no EXTVER, as its writer takes no
  // number.
  expect_header(check_.get(), 2, "OI_TARGET", kTargetColumns, 0, 3, {revn()});
  expect_cells(check_.get(), *t);
}

TEST_F(TableLayout, Array) {
  Array a{make_array("VLTI", 4)};
  SET_TEXT(a->elem[3].tel_name, "AUXILIARY_TEL_04");
  SET_TEXT(a->elem[3].sta_name, "STATION_NAME_A0B");
  // The number passed is 7 and not 1, so a constant EXTVER in the writer would show. The other
  // layout tests use different numbers for the same reason.
  ASSERT_NO_FATAL_FAILURE(write_one([&](fitsfile *f, STATUS *s) { write_oi_array(f, *a, 7, s); }));
  expect_header(check_.get(), 2, "OI_ARRAY", kArrayColumns, 0, 4, array_keys(*a, 7));
  expect_cells(check_.get(), *a);
}

TEST_F(TableLayout, Wavelength) {
  // Five channels make five rows, so the row count passed to expect_header() is the channel count.
  Wavelength w{make_wavelength("AMBER", 5)};
  ASSERT_NO_FATAL_FAILURE(
      write_one([&](fitsfile *f, STATUS *s) { write_oi_wavelength(f, *w, 2, s); }));
  expect_header(check_.get(), 2, "OI_WAVELENGTH", kWavelengthColumns, 0, 5, wavelength_keys(*w, 2));
  expect_cells(check_.get(), *w);
}

TEST_F(TableLayout, Vis) {
  // Three channels and two rows are different numbers, so a writer that confuses the two cannot
  // pass.
  Vis v{make_vis("VLTI", 3, 2)};
  ASSERT_NO_FATAL_FAILURE(write_one([&](fitsfile *f, STATUS *s) { write_oi_vis(f, *v, 3, s); }));
  expect_header(check_.get(), 2, "OI_VIS", kVisColumns, 3, 2, measurement_keys("OI_VIS", *v, 3));
  expect_cells(check_.get(), *v);
}

TEST_F(TableLayout, Vis2) {
  // Uses the shape of the OI_VIS test, so the two differ only in the layout of the table.
  Vis2 v{make_vis2("VLTI", 3, 2)};
  ASSERT_NO_FATAL_FAILURE(write_one([&](fitsfile *f, STATUS *s) { write_oi_vis2(f, *v, 4, s); }));
  expect_header(check_.get(), 2, "OI_VIS2", kVis2Columns, 3, 2, measurement_keys("OI_VIS2", *v, 4));
  expect_cells(check_.get(), *v);
}

TEST_F(TableLayout, T3) {
  // The expected cells include the third station and the second coordinate pair, which the other
  // two measurement tables do not have.
  T3 t{make_t3("VLTI", 3, 2)};
  ASSERT_NO_FATAL_FAILURE(write_one([&](fitsfile *f, STATUS *s) { write_oi_t3(f, *t, 5, s); }));
  expect_header(check_.get(), 2, "OI_T3", kT3Columns, 3, 2, measurement_keys("OI_T3", *t, 5));
  expect_cells(check_.get(), *t);
}

// ========================================================= edge cases

// Tables without rows keep their whole header and read back empty.
TEST(TableWriter, EmptyTables) {
  const std::string path = test_file();
  Targets targets{make_targets(0)};
  Array array{make_array("", 0)};
  Wavelength wave{make_wavelength("NONE", 0)};
  // With no rows, the five channels are visible only in the column formats, such as "5D". The
  // header check and the comparison after reading both need them to be kept.
  Vis vis{make_vis("VLTI", 5, 0)};
  Vis2 vis2{make_vis2("VLTI", 5, 0)};
  T3 t3{make_t3("VLTI", 5, 0)};
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    // One status runs through all six calls. A writer does nothing when it is already nonzero, so
    // the first failure is kept and a single check at the end is enough.
    write_oi_target(file.get(), *targets, &status);
    write_oi_array(file.get(), *array, 1, &status);
    write_oi_wavelength(file.get(), *wave, 1, &status);
    write_oi_vis(file.get(), *vis, 1, &status);
    write_oi_vis2(file.get(), *vis2, 1, &status);
    write_oi_t3(file.get(), *t3, 1, &status);
    EXPECT_EQ(status, 0);
  }
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  expect_header(file.get(), 2, "OI_TARGET", kTargetColumns, 0, 0, {revn()});
  expect_header(file.get(), 3, "OI_ARRAY", kArrayColumns, 0, 0, array_keys(*array, 1));
  expect_header(file.get(), 4, "OI_WAVELENGTH", kWavelengthColumns, 0, 0,
                wavelength_keys(*wave, 1));
  expect_header(file.get(), 5, "OI_VIS", kVisColumns, 5, 0, measurement_keys("OI_VIS", *vis, 1));
  expect_header(file.get(), 6, "OI_VIS2", kVis2Columns, 5, 0,
                measurement_keys("OI_VIS2", *vis2, 1));
  expect_header(file.get(), 7, "OI_T3", kT3Columns, 5, 0, measurement_keys("OI_T3", *t3, 1));

  Dataset back;
  ASSERT_NO_FATAL_FAILURE(read_back(path, back));
  // Checked by itself as well, because expect_same() compares only the two records with each
  // other.
  EXPECT_EQ(back.oi.targets.ntarget, 0);
  expect_same(*targets, back.oi.targets);
  expect_single(back.oi.arrayList, *array);
  expect_single(back.oi.wavelengthList, *wave);
  expect_single(back.oi.visList, *vis);
  expect_single(back.oi.vis2List, *vis2);
  expect_single(back.oi.t3List, *t3);
  // The handle is closed before another program reads the file.
  file.close();
  expect_verified(path);
}

// Per-channel columns take the channel count, from none up to the widest
// format the writer accepts.
class ChannelCount : public testing::TestWithParam<int> {};

TEST_P(ChannelCount, MeasurementTables) {
  const int nwave = GetParam();
  const std::string path = test_file();
  // The wavelength table gets the same number of channels, so the file is consistent in size even
  // with none. It is HDU 3, which puts the measurement tables in HDUs 4 to 6.
  Wavelength wave{make_wavelength("SPECTRO", nwave)};
  Vis vis{make_vis("VLTI", nwave, 2)};
  Vis2 vis2{make_vis2("VLTI", nwave, 2)};
  T3 t3{make_t3("VLTI", nwave, 2)};
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    Targets targets{make_targets(1)};
    write_oi_target(file.get(), *targets, &status);
    write_oi_wavelength(file.get(), *wave, 1, &status);
    write_oi_vis(file.get(), *vis, 1, &status);
    write_oi_vis2(file.get(), *vis2, 1, &status);
    write_oi_t3(file.get(), *t3, 1, &status);
    ASSERT_EQ(status, 0);
  }
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  // With 9999 channels the formats read "9999D" and "9999L", and with none "0D" and "0L", a column
  // that takes up no space in the row.
  expect_header(file.get(), 4, "OI_VIS", kVisColumns, nwave, 2,
                measurement_keys("OI_VIS", *vis, 1));
  expect_cells(file.get(), *vis);
  expect_header(file.get(), 5, "OI_VIS2", kVis2Columns, nwave, 2,
                measurement_keys("OI_VIS2", *vis2, 1));
  expect_cells(file.get(), *vis2);
  expect_header(file.get(), 6, "OI_T3", kT3Columns, nwave, 2, measurement_keys("OI_T3", *t3, 1));
  expect_cells(file.get(), *t3);
  file.close();
  expect_verified(path);

  Dataset back;
  ASSERT_NO_FATAL_FAILURE(read_back(path, back));
  expect_single(back.oi.visList, *vis);
  expect_single(back.oi.vis2List, *vis2);
  expect_single(back.oi.t3List, *t3);
}

// The two ends of the accepted range, and 1 as the smallest count that stores a value.
INSTANTIATE_TEST_SUITE_P(TableWriter, ChannelCount, testing::Values(0, 1, 9999));

// A channel count outside the formats' 0 to 9999 (five digits, or negative,
// which CFITSIO would take as "-5D" only to fail half-way) is refused before
// any table is made.  The revision warning comes all the same.
TEST(TableWriter, RefusesChannelCountsOutsideTheFormats) {
  for (int nwave : {10000, 123456, -1, -5, INT_MIN}) {
    SCOPED_TRACE(nwave);
    // Without rows no channel arrays are made, so even INT_MIN can be set as the count without any
    // memory being asked for.
    Vis vis{make_vis("VLTI", nwave, 0)};
    Vis2 vis2{make_vis2("VLTI", nwave, 0)};
    T3 t3{make_t3("VLTI", nwave, 0)};
    // Only this table has another revision, so one case expects the warning on standard output and
    // the other two expect none.
    vis2->revision = 2;
    const struct {
      const char *name;
      std::function<STATUS(fitsfile *, STATUS *)> write;
      const char *out;
    } cases[] = {
        {"write_oi_vis", [&](fitsfile *f, STATUS *s) { return write_oi_vis(f, *vis, 1, s); }, ""},
        {"write_oi_vis2", [&](fitsfile *f, STATUS *s) { return write_oi_vis2(f, *vis2, 1, s); },
         "WARNING! vis2.revision != 1 on entry to write_oi_vis2. Writing revision 1 table\n"},
        {"write_oi_t3", [&](fitsfile *f, STATUS *s) { return write_oi_t3(f, *t3, 1, s); }, ""},
    };
    const std::string path = test_file("-" + std::to_string(nwave));
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    Targets targets{make_targets(1)};
    STATUS status = 0;
    // A valid table goes in first. The file then has two HDUs, and a count that stays at 2 after
    // each refused call proves that nothing was appended.
    write_oi_target(file.get(), *targets, &status);
    ASSERT_EQ(status, 0);
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      STATUS result = 0;
      // The failure of the previous case must be cleared, or the next writer would return at once
      // without doing its own check.
      status = 0;
      Output o = capture([&] { result = c.write(file.get(), &status); });
      EXPECT_EQ(status, BAD_TFORM);
      EXPECT_EQ(result, BAD_TFORM);
      EXPECT_EQ(o.out, c.out);
      EXPECT_TRUE(starts_with(o.err, std::string("CFITSIO error in ") + c.name + ":\n")) << o.err;
      // The message has to give the refused number itself, minus sign included.
      EXPECT_NE(o.err.find("channel count " + std::to_string(nwave)), std::string::npos) << o.err;
      EXPECT_EQ(file.hdus(), 2);
    }
    file.close();
    expect_verified(path);
  }
}

// A record without its row array, met after an earlier failure of the same
// call, gives back that earlier failure, not the missing rows.
TEST(TableWriter, FirstFailureIsReturned) {
  // The failures here are expected, and the test looks only at the status.
  HushErrors hush(1);
  Vis vis{make_vis("VLTI", 10000, 0)};
  Vis2 vis2{make_vis2("VLTI", -2, 0)};
  T3 t3{make_t3("VLTI", 3, 0)};
  SET_TEXT(t3->insname, "SPECTRO\x15");
  // These copies share the arrays of the owned records. The counts and row pointers are changed in
  // the copies only, so the owners still release exactly what they hold.
  oi_vis v = *vis;
  oi_vis2 v2 = *vis2;
  oi_t3 t = *t3;
  v.numrec = v2.numrec = t.numrec = 2; // with no rows to show
  v.record = nullptr;
  v2.record = nullptr;
  t.record = nullptr;
  const struct {
    const char *name;
    std::function<STATUS(fitsfile *, STATUS *)> write;
    STATUS expected;
  } cases[] = {
      {"write_oi_vis", [&](fitsfile *f, STATUS *s) { return write_oi_vis(f, v, 1, s); },
       BAD_TFORM},
      {"write_oi_vis2", [&](fitsfile *f, STATUS *s) { return write_oi_vis2(f, v2, 1, s); },
       BAD_TFORM},
      {"write_oi_t3", [&](fitsfile *f, STATUS *s) { return write_oi_t3(f, t, 1, s); },
       BAD_KEYCHAR},
  };
  const std::string path = test_file();
  FitsFile file;
  ASSERT_TRUE(file.create(path));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    STATUS status = 0;
    EXPECT_EQ(c.write(file.get(), &status), c.expected);
    EXPECT_EQ(status, c.expected);
    // CFITSIO keeps its messages on a stack for the whole process, and hushed failures leave
    // theirs there. Clearing it keeps them out of the next case.
    fits_clear_errmsg();
  }
  // Without an earlier failure the missing rows are the failure.
  STATUS status = 0;
  // Starts again from the intact record and replaces the text that cannot be stored, so the null
  // row pointer is the only thing left to fail.
  t = *t3;
  t.numrec = 2;
  t.record = nullptr;
  SET_TEXT(t.insname, "SPECTRO");
  EXPECT_EQ(write_oi_t3(file.get(), t, 1, &status), NULL_INPUT_PTR);
  fits_clear_errmsg();
}

// A real keyword's text is the shortest that reads back as the same double:
// CFITSIO's 15 significant digits (as fits_write_key gives a double) wherever
// they keep the value, 16 or 17 only where they are needed.
TEST(TableWriter, RealKeywordTexts) {
  // One third shows the rule: with 15 digits it would read back as a slightly different double, so
  // it gets a 16th. A value such as 6378137.0 needs no more than its own digits and keeps the
  // decimal point that marks it as a real.
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {4580166.1, "4580166.1"},
      {-5467660.10589381, "-5467660.10589381"},   // 15 digits
      {1.0 / 3, "0.3333333333333333"},              // 16
      {1946409.9709899623, "1946409.9709899623"},   // 17
      {-2642728.3998888675, "-2642728.3998888675"}, // 17
      {0.0, "0."},
      {-0.0, "-0."},
      {6378137.0, "6378137."},
      {1e-300, "1.0E-300"},
      {1.2345678901234567e300, "1.2345678901234567E+300"},
  };
  const std::string path = test_file();
  Array array{make_array("VLTI", 1)};
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    int extver = 0;
    for (const auto &c : cases) {
      // Every case is written as an OI_ARRAY of its own, with the value in all three coordinates,
      // so case n is found in HDU n + 1.
      array->arrayx = array->arrayy = array->arrayz = c.value;
      write_oi_array(file.get(), *array, ++extver, &status);
    }
    ASSERT_EQ(status, 0);
  }
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  int hdu = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    STATUS status = 0;
    fits_movabs_hdu(file.get(), ++hdu, nullptr, &status);
    ASSERT_EQ(status, 0);
    const std::vector<Card> cards = read_cards(file.get());
    for (const char *name : {"ARRAYX", "ARRAYY", "ARRAYZ"}) {
      EXPECT_EQ(value_of(cards, name), c.text) << name;
      // Starts at 1, a value that is in none of the cases, so a read that does nothing cannot pass
      // for the zero case.
      double back = 1;
      fits_read_key(file.get(), TDOUBLE, name, &back, nullptr, &status);
      // A comparison by bits tells -0.0 from 0.0, which == would accept as equal.
      EXPECT_TRUE(same(back, c.value)) << name << " reads back as " << back;
    }
    EXPECT_EQ(status, 0);
  }
  file.close();
  expect_verified(path);
}

// A keyword text CFITSIO cannot store (any byte outside printable ASCII,
// which it would write as a blank) is refused, naming the keyword, before
// the table is begun.
TEST(TableWriter, RefusesKeywordTextsOutsidePrintableAscii) {
  // The texts cover control characters, the byte 0x7f just after the last printable one, bytes
  // from 0x80 up, and a two-byte UTF-8 letter. Some spoil the end of a good text and others are
  // nothing but the bad byte.
  const struct {
    const char *writer, *keyword, *text;
    // Puts the text into the field that belongs to the keyword, in a set of tables made new for
    // each case so that only one field is bad.
    std::function<void(SixTables &, const char *)> set;
  } cases[] = {
      {"write_oi_array", "ARRNAME", "VLT\x15",
       [](SixTables &s, const char *t) { SET_TEXT(s.array->arrname, t); }},
      {"write_oi_array", "FRAME", "GEO\x7f",
       [](SixTables &s, const char *t) { SET_TEXT(s.array->frame, t); }},
      {"write_oi_wavelength", "INSNAME", "AMB\xc3\x89R",
       [](SixTables &s, const char *t) { SET_TEXT(s.wave->insname, t); }},
      {"write_oi_vis", "DATE-OBS", "2004-01-07\t",
       [](SixTables &s, const char *t) { SET_TEXT(s.vis->date_obs, t); }},
      {"write_oi_vis2", "ARRNAME", "\x01",
       [](SixTables &s, const char *t) { SET_TEXT(s.vis2->arrname, t); }},
      {"write_oi_t3", "INSNAME", "\x80",
       [](SixTables &s, const char *t) { SET_TEXT(s.t3->insname, t); }},
      {"write_oi_t3", "DATE-OBS", "\n",
       [](SixTables &s, const char *t) { SET_TEXT(s.t3->date_obs, t); }},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.writer) + " " + c.keyword);
    const std::string path = test_file("-" + std::to_string(++n));
    SixTables six;
    c.set(six, c.text);
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0, result = 0;
    write_oi_target(file.get(), *six.targets, &status);
    ASSERT_EQ(status, 0);
    // The writer is looked up by name, so the message expected below can be built from the same
    // string.
    Output o = capture([&] { result = six.writer(c.writer).write(file.get(), &status); });
    EXPECT_EQ(status, BAD_KEYCHAR);
    EXPECT_EQ(result, BAD_KEYCHAR);
    EXPECT_TRUE(starts_with(o.err, std::string("CFITSIO error in ") + c.writer + ":\n")) << o.err;
    EXPECT_NE(o.err.find(std::string(c.keyword) + " keyword"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(file.hdus(), 2) << "no table begun";
    file.close();
    expect_verified(path);
  }
}

// The printable ends of ASCII and the quote, which CFITSIO doubles, are
// stored as they are.
TEST(TableWriter, PrintableKeywordTextsAreStored) {
  const std::string path = test_file();
  // The text begins with a blank, 0x20, and ends with a tilde, 0x7e, the first and last printable
  // characters. The leading blank must survive. There is no trailing one, as FITS gives those no
  // meaning and they could not be checked.
  const char text[] = " !'~ O'Neil ~";
  Wavelength wave{make_wavelength(text, 2)};
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    write_oi_wavelength(file.get(), *wave, 1, &status);
    ASSERT_EQ(status, 0);
  }
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  STATUS status = 0;
  char value[FLEN_VALUE] = "";
  fits_movabs_hdu(file.get(), 2, nullptr, &status);
  fits_read_key(file.get(), TSTRING, "INSNAME", value, nullptr, &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(value, text);
}

// The longest text a keyword card holds, 68 characters, is stored whole.
TEST(TableWriter, LongestKeywordTexts) {
  // A card has 80 characters. The keyword name and the "= " after it take 10 and the two quotes
  // take 2, which leaves 68 for the text.
  const std::string name(68, 'N'), frame(68, 'F');
  const std::string path = test_file();
  Array array{make_array(name.c_str(), 1)};
  SET_TEXT(array->frame, frame);
  Wavelength wave{make_wavelength(name.c_str(), 2)};
  T3 t3{make_t3(name.c_str(), 2, 1)};
  SET_TEXT(t3->insname, name);
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    Targets targets{make_targets(1)};
    write_oi_target(file.get(), *targets, &status);
    write_oi_array(file.get(), *array, 1, &status);
    write_oi_wavelength(file.get(), *wave, 1, &status);
    write_oi_t3(file.get(), *t3, 1, &status);
    ASSERT_EQ(status, 0);
  }
  const struct {
    int hdu;
    const char *keyword;
    // A reference to the strings declared above, which live until the end of the test.
    const std::string &text;
  } cases[] = {{3, "ARRNAME", name},
               {3, "FRAME", frame},
               {4, "INSNAME", name},
               {5, "ARRNAME", name},
               {5, "INSNAME", name}};
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keyword);
    STATUS status = 0;
    char value[FLEN_VALUE] = "";
    fits_movabs_hdu(file.get(), c.hdu, nullptr, &status);
    fits_read_key(file.get(), TSTRING, c.keyword, value, nullptr, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(value, c.text);
  }
  file.close();
  expect_verified(path);
}

// Measurement tables without an array name have no ARRNAME keyword; an
// OI_ARRAY always has one.
TEST(TableWriter, EmptyArrayName) {
  const std::string path = test_file();
  // The OI_ARRAY is given an empty name too, so the two rules can be compared in one file:
  // array_keys() expects its ARRNAME while the measurement tables below have none.
  Array array{make_array("", 2)};
  Vis vis{make_vis("", 2, 1)};
  Vis2 vis2{make_vis2("", 2, 1)};
  T3 t3{make_t3("", 2, 1)};
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    Targets targets{make_targets(1)};
    write_oi_target(file.get(), *targets, &status);
    write_oi_array(file.get(), *array, 1, &status);
    write_oi_vis(file.get(), *vis, 1, &status);
    write_oi_vis2(file.get(), *vis2, 1, &status);
    write_oi_t3(file.get(), *t3, 1, &status);
    ASSERT_EQ(status, 0);
  }
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  expect_header(file.get(), 3, "OI_ARRAY", kArrayColumns, 0, 2, array_keys(*array, 1));
  // The keywords are spelled out here and not taken from measurement_keys(), so the missing
  // ARRNAME is stated directly.
  const std::vector<ExpectedKey> without = {
      revn(), text_key("DATE-OBS", "2004-01-07", "UTC start date of observations"),
      text_key("INSNAME", "NPOI_SPECTRO", "Detector name")};
  // The target and array tables are HDUs 2 and 3, so the three measurement tables follow as 4, 5
  // and 6.
  for (int hdu = 4; hdu <= 6; ++hdu) {
    const char *extname = hdu == 4 ? "OI_VIS" : hdu == 5 ? "OI_VIS2" : "OI_T3";
    std::vector<ExpectedKey> keys = without;
    keys.push_back(extver(extname, 1));
    expect_header(file.get(), hdu, extname,
                  hdu == 4   ? kVisColumns
                  : hdu == 5 ? kVis2Columns
                             : kT3Columns,
                  2, 1, keys);
  }
  file.close();
  expect_verified(path);

  Dataset back;
  ASSERT_NO_FATAL_FAILURE(read_back(path, back));
  // A missing keyword must come back as an empty name, equal to the one written.
  expect_single(back.oi.visList, *vis);
  expect_single(back.oi.vis2List, *vis2);
  expect_single(back.oi.t3List, *t3);
}

// A record of another revision is written as revision 1 after a warning on
// standard output that oi_hush_errors does not silence.
class RevisionWarning : public testing::TestWithParam<int> {};

TEST_P(RevisionWarning, EveryWriter) {
  HushErrors hush(GetParam());
  const std::string path = test_file();
  SixTables six;
  six.set_revision(2);
  // In the order of SixTables::writers(), as the loop below pairs the two lists by index. The
  // texts must be the same for both settings of the switch.
  const std::vector<std::string> warnings = {
      "WARNING! targets.revision != 1 on entry to write_oi_target. Writing revision 1 table\n",
      "WARNING! array.revision != 1 on entry to write_oi_array. Writing revision 1 table\n",
      "WARNING! wave.revision != 1 on entry to write_oi_wavelength. Writing revision 1 table\n",
      "WARNING! vis.revision != 1 on entry to write_oi_vis. Writing revision 1 table\n",
      "WARNING! vis2.revision != 1 on entry to write_oi_vis2. Writing revision 1 table\n",
      "WARNING! t3.revision != 1 on entry to write_oi_t3. Writing revision 1 table\n"};
  auto writers = six.writers();
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    for (std::size_t i = 0; i < writers.size(); ++i) {
      SCOPED_TRACE(writers[i].name);
      STATUS status = 0;
      Output o = capture([&] { writers[i].write(file.get(), &status); });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(o.out, warnings[i]);
      EXPECT_EQ(o.err, "");
    }
  }
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  for (int hdu = 2; hdu <= 7; ++hdu) {
    STATUS status = 0;
    // Starts at 0, so a keyword that was not read cannot pass as revision 1.
    int revn = 0;
    char comment[FLEN_COMMENT];
    fits_movabs_hdu(file.get(), hdu, nullptr, &status);
    fits_read_key(file.get(), TINT, "OI_REVN", &revn, comment, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(revn, 1) << writers[hdu - 2].extname;
  }
  file.close();
  expect_verified(path);
}

INSTANTIATE_TEST_SUITE_P(TableWriter, RevisionWarning, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &info) {
                           // Names the two variants in the test names, and so also in the file
                           // names that test_file() makes from them.
                           return info.param ? std::string("Hushed") : std::string("Loud");
                         });

// A writer called with a failure pending does nothing at all, not even the
// revision warning.
TEST(TableWriter, NonzeroStatusOnEntry) {
  const std::string path = test_file();
  SixTables six;
  FitsFile file;
  ASSERT_TRUE(file.create(path));
  STATUS first = 0;
  write_oi_target(file.get(), *six.targets, &first);
  ASSERT_EQ(first, 0);
  // Set only after the target table was written, so that call gives no warning. From here on any
  // writer that got past its status check would print one.
  six.set_revision(2);
  for (const auto &w : six.writers()) {
    SCOPED_TRACE(w.name);
    // Any nonzero code would do. The result starts at 0, so the writer has to hand the pending
    // code back.
    STATUS status = KEY_NO_EXIST, result = 0;
    Output o = capture([&] { result = w.write(file.get(), &status); });
    EXPECT_EQ(status, KEY_NO_EXIST);
    EXPECT_EQ(result, KEY_NO_EXIST);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file.hdus(), 2);
  }
  file.close();
  expect_verified(path);
}

// TARGET_ID and STA_INDEX are 16-bit columns: their limits are stored, and a
// value beyond them is a failure that reaches the caller.
TEST(TableWriter, SixteenBitLimitsAreStored) {
  const std::string path = test_file();
  SixTables six;
  // The limits are spread over first and last rows and over different station positions, so each
  // is checked in a cell that has ordinary values next to it.
  six.targets->targ[0].target_id = -32768;
  six.targets->targ[1].target_id = 32767;
  six.array->elem[0].sta_index = -32768;
  six.array->elem[2].sta_index = 32767;
  six.vis->record[0].target_id = 32767;
  six.vis->record[1].sta_index[1] = -32768;
  six.vis2->record[1].sta_index[0] = 32767;
  six.t3->record[0].sta_index[2] = -32768;
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    for (const auto &w : six.writers())
      w.write(file.get(), &status);
    ASSERT_EQ(status, 0);
  }
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  STATUS status = 0;
  // The HDUs follow the order of writers(). HDU 4, the wavelength table, is left out because it
  // has no 16-bit column.
  fits_movabs_hdu(file.get(), 2, nullptr, &status);
  expect_cells(file.get(), *six.targets);
  fits_movabs_hdu(file.get(), 3, nullptr, &status);
  expect_cells(file.get(), *six.array);
  fits_movabs_hdu(file.get(), 5, nullptr, &status);
  expect_cells(file.get(), *six.vis);
  fits_movabs_hdu(file.get(), 6, nullptr, &status);
  expect_cells(file.get(), *six.vis2);
  fits_movabs_hdu(file.get(), 7, nullptr, &status);
  expect_cells(file.get(), *six.t3);
  EXPECT_EQ(status, 0);
  file.close();
  expect_verified(path);
}

// Rows go out a buffer of raw row bytes at a time: every cell lands in its
// row and channel across the buffers' boundaries, for narrow rows (thousands
// to a buffer) and wide ones (a few dozen), and a value that cannot be
// written in a later buffer fails there with every row before it written.
template <class Table> void number_ids(Table &t) {
  for (long i = 0; i < t.numrec; ++i) { // 16-bit columns: keep ids small
    // The ids from make_vis() and its like would not fit here: with three channels a row draws six
    // integers, so 12000 rows would run to 72000, beyond the 32767 a column can hold.
    t.record[i].target_id = static_cast<int>(i % 1000) + 1;
    // The pointer difference is the position of the station in its row, so the stations of a row
    // differ. Row 10 gets stations 11, 12 and, in OI_T3, 13.
    for (int &s : t.record[i].sta_index)
      s = static_cast<int>((i + (&s - t.record[i].sta_index)) % 30000) + 1;
  }
}

TEST(TableWriter, RowsCrossBufferBoundaries) {
  // By the OI_VIS layout a row takes 145 bytes with three channels and 23146 with 700, so the
  // first two shapes come to about 1.7 and 3 megabytes. The last one is a single row that fills
  // only part of a buffer.
  const struct {
    int nwave;
    long numrec;
  } shapes[] = {{3, 12000}, {700, 130}, {1, 1}};
  for (const auto &shape : shapes) {
    SCOPED_TRACE("nwave " + std::to_string(shape.nwave));
    const std::string path = test_file("-" + std::to_string(shape.nwave));
    Vis vis{make_vis("VLTI", shape.nwave, shape.numrec)};
    Vis2 vis2{make_vis2("VLTI", shape.nwave, shape.numrec)};
    T3 t3{make_t3("VLTI", shape.nwave, shape.numrec)};
    number_ids(*vis);
    number_ids(*vis2);
    number_ids(*t3);
    {
      FitsFile file;
      ASSERT_TRUE(file.create(path));
      STATUS status = 0;
      Targets targets{make_targets(1)};
      write_oi_target(file.get(), *targets, &status);
      write_oi_vis(file.get(), *vis, 1, &status);
      write_oi_vis2(file.get(), *vis2, 1, &status);
      write_oi_t3(file.get(), *t3, 1, &status);
      ASSERT_EQ(status, 0);
    }
    FitsFile file;
    ASSERT_TRUE(file.open(path));
    STATUS status = 0;
    // HDU 2 is the target table, so the measurement tables start at 3. Every row is compared,
    // since an error at a buffer boundary may touch only one of them.
    fits_movabs_hdu(file.get(), 3, nullptr, &status);
    expect_cells(file.get(), *vis);
    fits_movabs_hdu(file.get(), 4, nullptr, &status);
    expect_cells(file.get(), *vis2);
    fits_movabs_hdu(file.get(), 5, nullptr, &status);
    expect_cells(file.get(), *t3);
    EXPECT_EQ(status, 0);
    file.close();
    expect_verified(path);
  }
}

TEST(TableWriter, OverflowInALaterBufferKeepsTheRowsBefore) {
  // bad is the index of the failing row from 0, so it is also the number of rows before it. Both
  // lie near the end of the table, well after the first buffer.
  const struct {
    int nwave;
    long numrec, bad;
  } shapes[] = {{3, 12000, 11000}, {700, 130, 120}};
  for (const auto &shape : shapes) {
    SCOPED_TRACE("nwave " + std::to_string(shape.nwave));
    const std::string path = test_file("-" + std::to_string(shape.nwave));
    Vis vis{make_vis("VLTI", shape.nwave, shape.numrec)};
    number_ids(*vis);
    // One more than the largest 16-bit value, in the second station of a single row.
    vis->record[shape.bad].sta_index[1] = 32768;
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    Targets targets{make_targets(1)};
    write_oi_target(file.get(), *targets, &status);
    ASSERT_EQ(status, 0);
    Output o = capture([&] { write_oi_vis(file.get(), *vis, 1, &status); });
    EXPECT_EQ(status, NUM_OVERFLOW);
    // The handle is closed and opened again, so the check sees what really reached the file after
    // the failure.
    file.close();
    ASSERT_TRUE(file.open(path));
    // The status still holds the overflow, and CFITSIO's calls do nothing while it is nonzero.
    status = 0;
    fits_movabs_hdu(file.get(), 3, nullptr, &status);
    ASSERT_EQ(status, 0);
    // A shallow copy with a smaller count, so expect_cells() stops just before the failing row.
    // The arrays still belong to vis.
    oi_vis before = *vis;
    before.numrec = shape.bad; // the rows written before the failing one
    expect_cells(file.get(), before);
  }
}

TEST(TableWriter, SixteenBitOverflowIsReturned) {
  // The values lie one step beyond the limits or far beyond them. Cut to 16 bits, 70000 would
  // become 4464, which looks like a proper station index, so only the returned status can tell the
  // caller that something was lost.
  const struct {
    const char *writer;
    std::function<void(SixTables &)> spoil;
  } cases[] = {
      {"write_oi_target", [](SixTables &s) { s.targets->targ[1].target_id = 32768; }},
      {"write_oi_array", [](SixTables &s) { s.array->elem[2].sta_index = -32769; }},
      {"write_oi_vis", [](SixTables &s) { s.vis->record[0].target_id = 40000; }},
      {"write_oi_vis", [](SixTables &s) { s.vis->record[1].sta_index[1] = 32768; }},
      {"write_oi_vis2", [](SixTables &s) { s.vis2->record[0].sta_index[0] = -40000; }},
      {"write_oi_t3", [](SixTables &s) { s.t3->record[1].sta_index[2] = 70000; }},
      {"write_oi_t3", [](SixTables &s) { s.t3->record[0].target_id = -32769; }},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.writer);
    const std::string path = test_file("-" + std::to_string(++n));
    SixTables six;
    c.spoil(six);
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0, result = 0;
    Output o = capture([&] { result = six.writer(c.writer).write(file.get(), &status); });
    EXPECT_EQ(status, NUM_OVERFLOW);
    EXPECT_EQ(result, NUM_OVERFLOW);
    EXPECT_TRUE(starts_with(o.err, std::string("CFITSIO error in ") + c.writer + ":\n")) << o.err;
    EXPECT_EQ(o.out, "");
    file.close();
    expect_verified(path); // what was written before the failure stays a valid file
  }
}

// While oi_hush_errors is set a failure prints nothing, and its status still
// comes back.
TEST(TableWriter, HushedFailureStillReturnsStatus) {
  HushErrors hush(1);
  SixTables six;
  // The channel arrays still have four elements, so this works only because the writer refuses the
  // count before it reads any row.
  six.vis->nwave = 10000;
  // This value is in the second row, so the second case fails while cells are written and not in a
  // check made beforehand.
  six.t3->record[1].sta_index[0] = 32768;
  const struct {
    const char *writer;
    STATUS expected;
  } cases[] = {{"write_oi_vis", BAD_TFORM}, {"write_oi_t3", NUM_OVERFLOW}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.writer);
    const std::string path = test_file(std::string("-") + c.writer);
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0, result = 0;
    write_oi_target(file.get(), *six.targets, &status);
    ASSERT_EQ(status, 0);
    Output o = capture([&] { result = six.writer(c.writer).write(file.get(), &status); });
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    fits_clear_errmsg(); // nothing reported them
    file.close();
    expect_verified(path);
  }
}

// Each writer appends after the last extension, whichever one is current,
// and leaves its own table current.
TEST(TableWriter, AppendsAfterTheLastExtension) {
  const std::string path = test_file();
  SixTables six;
  {
    FitsFile file;
    ASSERT_TRUE(file.create(path));
    STATUS status = 0;
    write_oi_target(file.get(), *six.targets, &status);
    write_oi_array(file.get(), *six.array, 1, &status);
    // Makes the primary array current. A writer that added its table after the current HDU would
    // put this one in front of the targets.
    fits_movabs_hdu(file.get(), 1, nullptr, &status);
    write_oi_wavelength(file.get(), *six.wave, 1, &status);
    int current = 0;
    fits_get_hdu_num(file.get(), &current);
    EXPECT_EQ(current, 4);
    fits_movabs_hdu(file.get(), 2, nullptr, &status);
    write_oi_t3(file.get(), *six.t3, 1, &status);
    // The first check found HDU 4 current and this one must find 5, although HDU 2 was made
    // current in between.
    fits_get_hdu_num(file.get(), &current);
    EXPECT_EQ(current, 5);
    EXPECT_EQ(status, 0);
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"OI_TARGET", 0}, {"OI_ARRAY", 1}, {"OI_WAVELENGTH", 1}, {"OI_T3", 1}};
  EXPECT_EQ(extensions(path), expected);
  expect_verified(path);
}

// ================================================== whole-file writer

// The dataset that the whole-file tests write: two arrays, one wavelength
// table, three OI_VIS, two OI_VIS2 and one OI_T3, with count fields that
// disagree with the lists.
void fill_dataset(oi_fits &oi) {
  // Pass a dataset without tables: the target record below is assigned over whatever was there,
  // and nothing is released first. The dataset owns everything added here.
  init_oi_fits(&oi);
  oi.targets = make_targets(2);
  oi.arrayList = append(oi.arrayList, make_array("VLTI", 2));
  oi.arrayList = append(oi.arrayList, make_array("CHARA", 3));
  oi.wavelengthList = append(oi.wavelengthList, make_wavelength("NPOI_SPECTRO", 2));
  for (const char *name : {"VLTI", "CHARA", ""})
    oi.visList = append(oi.visList, make_vis(name, 2, 2));
  oi.vis2List = append(oi.vis2List, make_vis2("VLTI", 2, 3));
  oi.vis2List = append(oi.vis2List, make_vis2("CHARA", 2, 1));
  oi.t3List = append(oi.t3List, make_t3("CHARA", 2, 1));
  // There are two arrays and three OI_VIS, so a writer that went by these fields instead of the
  // lists would write the wrong number of tables.
  oi.numArray = 7;
  oi.numVis = 0;
}

TEST(WriteOiFits, NumbersEachKindFromOne) {
  const std::string path = test_file();
  Dataset ds;
  fill_dataset(ds.oi);
  // The result starts at -1, so a returned 0 has to come from the call.
  STATUS status = 0, result = -1;
  Output o = capture([&] { result = write_oi_fits(path.c_str(), ds.oi, &status); });
  ASSERT_EQ(status, 0) << o.err;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  const std::vector<std::pair<std::string, int>> expected = {
      {"OI_TARGET", 0}, {"OI_ARRAY", 1}, {"OI_ARRAY", 2}, {"OI_WAVELENGTH", 1}, {"OI_VIS", 1},
      {"OI_VIS", 2},    {"OI_VIS", 3},   {"OI_VIS2", 1},  {"OI_VIS2", 2},       {"OI_T3", 1}};
  EXPECT_EQ(extensions(path), expected);

  FitsFile file;
  ASSERT_TRUE(file.open(path));
  // The extensions are one target table, two arrays, one wavelength table and then the OI_VIS, so
  // the second and third OI_VIS are HDUs 7 and 8. Checking them against their own list entries
  // shows that the numbers went to the right tables.
  GList *arrays = ds.oi.arrayList, *vis = ds.oi.visList;
  expect_header(file.get(), 3, "OI_ARRAY", kArrayColumns, 0, 2,
                array_keys(*static_cast<oi_array *>(arrays->data), 1));
  expect_header(file.get(), 4, "OI_ARRAY", kArrayColumns, 0, 3,
                array_keys(*static_cast<oi_array *>(arrays->next->data), 2));
  expect_header(file.get(), 7, "OI_VIS", kVisColumns, 2, 2,
                measurement_keys("OI_VIS", *static_cast<oi_vis *>(vis->next->data), 2));
  expect_header(file.get(), 8, "OI_VIS", kVisColumns, 2, 2,
                measurement_keys("OI_VIS", *static_cast<oi_vis *>(vis->next->next->data), 3));
  file.close();
  expect_verified(path);

  Dataset back;
  ASSERT_NO_FATAL_FAILURE(read_back(path, back));
  expect_same(ds.oi, back.oi);
}

TEST(WriteOiFits, InitialisedDatasetGivesAnEmptyTargetTable) {
  const std::string path = test_file();
  Dataset ds;
  // Nothing is added to the dataset, so the file must still get its target table, with the full
  // header and no rows.
  init_oi_fits(&ds.oi);
  STATUS status = 0;
  write_oi_fits(path.c_str(), ds.oi, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(extensions(path), (std::vector<std::pair<std::string, int>>{{"OI_TARGET", 0}}));
  FitsFile file;
  ASSERT_TRUE(file.open(path));
  expect_header(file.get(), 2, "OI_TARGET", kTargetColumns, 0, 0, {revn()});
  file.close();
  expect_verified(path);
}

// The warnings of every table of another revision, in the order written.
TEST(WriteOiFits, RevisionWarningsInFileOrder) {
  HushErrors hush(1);
  const std::string path = test_file();
  Dataset ds;
  fill_dataset(ds.oi);
  ds.oi.targets.revision = 2;
  // Only the second array is changed, so one array warning is expected and not two. The first
  // OI_VIS2 gets revision 0, which shows that any number other than 1 counts, not just a higher
  // one.
  static_cast<oi_array *>(ds.oi.arrayList->next->data)->revision = 2;
  static_cast<oi_vis2 *>(ds.oi.vis2List->data)->revision = 0;
  static_cast<oi_t3 *>(ds.oi.t3List->data)->revision = 2;
  STATUS status = 0;
  Output o = capture([&] { write_oi_fits(path.c_str(), ds.oi, &status); });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(o.out,
            "WARNING! targets.revision != 1 on entry to write_oi_target. Writing revision 1 table\n"
            "WARNING! array.revision != 1 on entry to write_oi_array. Writing revision 1 table\n"
            "WARNING! vis2.revision != 1 on entry to write_oi_vis2. Writing revision 1 table\n"
            "WARNING! t3.revision != 1 on entry to write_oi_t3. Writing revision 1 table\n");
  Dataset back;
  ASSERT_NO_FATAL_FAILURE(read_back(path, back));
  expect_same(ds.oi, back.oi); // every revision read back is 1
  expect_verified(path);
}

TEST(WriteOiFits, NonzeroStatusOnEntryCreatesNoFile) {
  const std::string path = test_file();
  Dataset ds;
  fill_dataset(ds.oi);
  // Would give a warning if the writer went on, so the empty output shows that it stopped before
  // the first table.
  ds.oi.targets.revision = 2;
  STATUS status = BAD_HDU_NUM, result = 0;
  Output o = capture([&] { result = write_oi_fits(path.c_str(), ds.oi, &status); });
  EXPECT_EQ(status, BAD_HDU_NUM);
  EXPECT_EQ(result, BAD_HDU_NUM);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(path));
}

// An existing file is left alone unless the name asks, with a leading "!",
// to replace it.
TEST(WriteOiFits, ExistingFile) {
  const std::string path = test_file();
  // The two datasets differ in their number of tables, so the file shows which of them it holds.
  Dataset first, second;
  init_oi_fits(&first.oi);
  fill_dataset(second.oi);
  STATUS status = 0;
  write_oi_fits(path.c_str(), first.oi, &status);
  ASSERT_EQ(status, 0);
  const std::string before = file_bytes(path);

  STATUS result = 0;
  Output o = capture([&] { result = write_oi_fits(path.c_str(), second.oi, &status); });
  EXPECT_EQ(status, FILE_NOT_CREATED);
  EXPECT_EQ(result, FILE_NOT_CREATED);
  EXPECT_TRUE(starts_with(o.err, "CFITSIO error in write_oi_fits:\n")) << o.err;
  // Comparing all bytes shows that the refused call did not even open the file for a change.
  EXPECT_EQ(file_bytes(path), before);
  fits_clear_errmsg();

  status = 0;
  write_oi_fits(("!" + path).c_str(), second.oi, &status);
  ASSERT_EQ(status, 0);
  // One target table, two arrays, one wavelength table, three OI_VIS, two OI_VIS2 and one OI_T3
  // make ten.
  EXPECT_EQ(extensions(path).size(), 10u);
  expect_verified(path);
}

TEST(WriteOiFits, FileInAMissingFolder) {
  // The folder is never made, so the creation of the file itself has to fail.
  const std::string path = std::string(WRITER_TEST_DIR) + "/no such folder/dataset.fits";
  Dataset ds;
  init_oi_fits(&ds.oi);
  STATUS status = 0, result = 0;
  Output o = capture([&] { result = write_oi_fits(path.c_str(), ds.oi, &status); });
  EXPECT_EQ(status, FILE_NOT_CREATED);
  EXPECT_EQ(result, FILE_NOT_CREATED);
  EXPECT_TRUE(starts_with(o.err, "CFITSIO error in write_oi_fits:\n")) << o.err;
  EXPECT_EQ(o.out, "");
}

// A table that fails stops the writing: its writer reports first, then the
// whole-file writer; no file is left.
TEST(WriteOiFits, FailingTableIsReportedTwice) {
  const struct {
    const char *name;
    STATUS expected;
    const char *writer;
    std::function<void(oi_fits &)> spoil;
  } cases[] = {
      {"TooManyChannels", BAD_TFORM, "write_oi_vis",
       [](oi_fits &oi) {
         // The bad table is put at the head of the list, so it is the first OI_VIS to be written.
         // It has no rows, so the channel count is its only fault.
         oi.visList = g_list_concat(append(nullptr, make_vis("VLTI", 10000, 0)), oi.visList);
       }},
      {"TargetIdOverflow", NUM_OVERFLOW, "write_oi_target",
       [](oi_fits &oi) { oi.targets.targ[1].target_id = 65536; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = test_file(std::string("-") + c.name);
    Dataset ds;
    fill_dataset(ds.oi);
    c.spoil(ds.oi);
    STATUS status = 0, result = 0;
    Output o = capture([&] { result = write_oi_fits(path.c_str(), ds.oi, &status); });
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(o.out, "");
    const std::string own = std::string("CFITSIO error in ") + c.writer + ":\n";
    EXPECT_TRUE(starts_with(o.err, own)) << o.err;
    std::size_t whole = o.err.find("CFITSIO error in write_oi_fits:\n");
    EXPECT_NE(whole, std::string::npos) << o.err;
    // The second message must start after the first one's heading, with the detail lines of that
    // failure in between.
    EXPECT_GT(whole, own.size());
    EXPECT_FALSE(fs::exists(path)) << "a failed write leaves no file";

    HushErrors hush(1);
    status = 0;
    // The same failure again with the "!" form of the name and the messages hushed. The status
    // must not depend on either.
    o = capture([&] { result = write_oi_fits(("!" + path).c_str(), ds.oi, &status); });
    EXPECT_EQ(status, c.expected) << "hushed";
    EXPECT_EQ(o.err, "") << "hushed";
    fits_clear_errmsg();
  }
}

// ------------------------------------------ whole files, whole or not at all

// A fresh folder of the test's own, so that whatever a write leaves in it
// shows.
std::string test_folder() {
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string folder = std::string(WRITER_TEST_DIR) + "/" + info->test_suite_name() + "." +
                             info->name() + ".d";
  // The folder is emptied on every call, so a test that loops over cases starts each one with
  // nothing in it. Strings made from the earlier result stay valid, as the name is the same.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::string> folder_entries(const std::string &folder) {
  std::vector<std::string> names;
  // The iterator also gives names that begin with a dot, so a hidden temporary file would show.
  // Its order is unspecified, hence the sort.
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The dataset's last table fails, after every other was written.
void spoil_last_table(oi_fits &oi) {
  // 40000 is beyond the 16-bit range of STA_INDEX. OI_T3 is the last kind written, so the failure
  // comes when nearly all of the file exists.
  static_cast<oi_t3 *>(g_list_last(oi.t3List)->data)->record[0].sta_index[1] = 40000;
}

// A write that fails part-way leaves nothing behind: no new file, no
// temporary one, and an existing file (which only "!" lets it replace) as it
// was.
TEST(WriteOiFits, FailedWriteLeavesNothing) {
  HushErrors hush(1);
  const struct {
    const char *name;
    // existing makes a file before the write, and replace puts "!" in front of the name. The two
    // are independent: "!" without a file to replace must leave the folder just as empty.
    bool existing, replace;
    STATUS expected;
    std::function<void(oi_fits &)> spoil;
  } cases[] = {
      {"LastTableNewFile", false, false, NUM_OVERFLOW, spoil_last_table},
      {"LastTableReplacing", true, true, NUM_OVERFLOW, spoil_last_table},
      {"LastTableReplacingNothing", false, true, NUM_OVERFLOW, spoil_last_table},
      {"FirstTableReplacing", true, true, NUM_OVERFLOW,
       [](oi_fits &oi) { oi.targets.targ[0].target_id = -40000; }},
      {"KeywordTextReplacing", true, true, BAD_KEYCHAR,
       [](oi_fits &oi) {
         SET_TEXT(static_cast<oi_vis2 *>(oi.vis2List->data)->insname, "NPOI\x1b");
       }},
      {"ExistingWithoutReplace", true, false, FILE_NOT_CREATED, [](oi_fits &) {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = test_folder(), path = folder + "/data.fits";
    std::string before;
    if (c.existing) {
      // The original holds only an empty target table, so it can never equal the bytes of the
      // dataset written next.
      Dataset original;
      init_oi_fits(&original.oi);
      STATUS status = 0;
      write_oi_fits(path.c_str(), original.oi, &status);
      ASSERT_EQ(status, 0);
      before = file_bytes(path);
    }
    Dataset ds;
    fill_dataset(ds.oi);
    c.spoil(ds.oi);
    STATUS status = 0;
    const std::string name = (c.replace ? "!" : "") + path;
    EXPECT_EQ(write_oi_fits(name.c_str(), ds.oi, &status), c.expected);
    EXPECT_EQ(status, c.expected);
    fits_clear_errmsg();
    if (c.existing) {
      // The whole folder is compared and not just the one file, so a forgotten temporary file
      // fails the test.
      EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"data.fits"});
      EXPECT_EQ(file_bytes(path), before) << "the original is untouched";
    } else {
      EXPECT_EQ(folder_entries(folder), std::vector<std::string>{});
    }
  }
}

// A write that succeeds leaves the new file alone in the folder, with the
// permission bits a plain creation gives (those of the umask, whatever the
// replaced file had).
TEST(WriteOiFits, NewFileHasTheUmasksPermissions) {
  const std::string folder = test_folder(), path = folder + "/data.fits";
  Dataset ds;
  fill_dataset(ds.oi);
  // The mask belongs to the whole process, so the old one is kept and put back after the loop.
  // Until then it is 0 outside the call under test.
  const mode_t saved = umask(0);
  const struct {
    // The expected bits are 0666 without those of the mask, so 027 gives 0640. An original of 0
    // means that there is no file to replace. With 0400 the old file is read-only and is replaced
    // all the same.
    mode_t umask, original, expected;
  } cases[] = {{022, 0, 0644}, {027, 0600, 0640}, {002, 0400, 0664}, {077, 0666, 0600}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
    fs::remove(path);
    if (c.original) {
      std::ofstream(path) << "not yet a FITS file";
      ASSERT_EQ(chmod(path.c_str(), c.original), 0);
    }
    umask(c.umask);
    STATUS status = 0;
    write_oi_fits(("!" + path).c_str(), ds.oi, &status);
    umask(0);
    ASSERT_EQ(status, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 keeps the special bits next to the permissions, so those must be zero as
    // well.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"data.fits"});
  }
  umask(saved);
  Dataset back;
  ASSERT_NO_FATAL_FAILURE(read_back(path, back));
  expect_same(ds.oi, back.oi);
}

// A disk that fills up part-way, simulated with a limit on the size of the
// files a child process may write: the write fails, CFITSIO's messages name
// the file asked for, the file it was to replace stays as it was, and
// nothing else is left.
TEST(WriteOiFits, FullDiskLeavesTheOriginal) {
  const std::string folder = test_folder(), path = folder + "/data.fits";
  Dataset original, big;
  fill_dataset(original.oi);
  STATUS status = 0;
  write_oi_fits(path.c_str(), original.oi, &status);
  ASSERT_EQ(status, 0);
  const std::string before = file_bytes(path);
  init_oi_fits(&big.oi);
  big.oi.targets = make_targets(2);
  // By the OI_VIS layout a row with 64 channels takes 2158 bytes, so the 400 rows need 863200, far
  // beyond the limit of 65536 set in the child.
  big.oi.visList = append(big.oi.visList, make_vis("VLTI", 64, 400)); // about 850 kB
  // Empties the stdio buffers before the process is doubled, so the child holds no copy of text
  // that the parent has yet to print.
  std::fflush(nullptr);
  // The size limit and the ignored signal last as long as the process that sets them, so they are
  // confined to a child and the tests after this one are not affected.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    oi_hush_errors = 1;
    std::signal(SIGXFSZ, SIG_IGN); // a write beyond the limit then fails with EFBIG
    const rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    STATUS s = 0;
    write_oi_fits(("!" + path).c_str(), big.oi, &s);
    std::string messages; // CFITSIO's pieces of 80 characters, joined
    // Reads until the message stack is empty. The pieces are joined without a separator, so a path
    // that is split between two of them is still found.
    for (char piece[FLEN_ERRMSG]; fits_read_errmsg(piece);)
      messages += piece;
    const bool named = messages.find(path) != std::string::npos &&
                       messages.find("/.oifits-") == std::string::npos;
    // Leaves at once, without running destructors or the rest of the tests in the child. The exit
    // code carries the result: 1 for another status than WRITE_ERROR, 2 for messages that do not
    // name the target, 0 when both are right.
    _exit(s != WRITE_ERROR ? 1 : named ? 0 : 2);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  // The exit code has a meaning only if the child ended by itself, so a death by signal is ruled
  // out first.
  ASSERT_TRUE(WIFEXITED(wstatus)) << "the child died of signal " << WTERMSIG(wstatus);
  EXPECT_NE(WEXITSTATUS(wstatus), 1) << "the write did not fail with WRITE_ERROR";
  EXPECT_NE(WEXITSTATUS(wstatus), 2) << "its messages do not name the target";
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"data.fits"});
}

// A folder the writer may not write: nothing is created or replaced.
// (Root writes any folder, so this runs only for other users.)
TEST(WriteOiFits, ReadOnlyFolder) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root may write a read-only folder";
  HushErrors hush(1);
  const std::string folder = test_folder(), path = folder + "/data.fits";
  Dataset ds;
  init_oi_fits(&ds.oi);
  STATUS status = 0;
  write_oi_fits(path.c_str(), ds.oi, &status);
  ASSERT_EQ(status, 0);
  const std::string before = file_bytes(path);
  fill_dataset(ds.oi);
  // The first write needs the folder writable, so the permission is taken away only now.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  // One name asks to replace the existing file and the other is new. Both need to change the
  // folder, so both must fail.
  for (const std::string &name : {"!" + path, folder + "/other.fits"}) {
    SCOPED_TRACE(name);
    status = 0;
    EXPECT_EQ(write_oi_fits(name.c_str(), ds.oi, &status), FILE_NOT_CREATED);
    fits_clear_errmsg();
  }
  // Given back before the checks, so a failed check does not leave a folder that the next run
  // cannot empty.
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"data.fits"});
}

// Names that are not plain disk files take CFITSIO's own way: compressed
// output and memory files.
TEST(WriteOiFits, NamesThatAreNotPlainFiles) {
  const std::string folder = test_folder(), gz = folder + "/data.fits.gz";
  Dataset ds;
  fill_dataset(ds.oi);
  STATUS status = 0;
  write_oi_fits(gz.c_str(), ds.oi, &status);
  // Shares the status of the write before it, so one check covers both. The folder listing below
  // shows that this one left no file on disk.
  write_oi_fits("mem://dataset", ds.oi, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"data.fits.gz"});
  // These two bytes begin every gzip file, so the output is really compressed and does not just
  // carry the suffix.
  EXPECT_EQ(file_bytes(gz).substr(0, 2), "\x1f\x8b") << "gzip output";
  Dataset back;
  ASSERT_NO_FATAL_FAILURE(read_back(gz, back));
  expect_same(ds.oi, back.oi);
}

// ======================================================= corpus round trip

template <class T> int count_empty_dates(GList *list) {
  // Gives the number of DATE-OBS errors that expect_verified() has to allow for one kind of table.
  int n = 0;
  for (; list; list = list->next)
    n += static_cast<T *>(list->data)->date_obs[0] == '\0';
  return n;
}
int empty_dates(const oi_fits &oi) {
  return count_empty_dates<oi_vis>(oi.visList) + count_empty_dates<oi_vis2>(oi.vis2List) +
         count_empty_dates<oi_t3>(oi.t3List);
}

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(CORPUS_DIR)) {
    const std::string ext = entry.path().extension().string();
    // The extension is compared as written, in lower case. Folders and other files in the tree are
    // passed over.
    if (entry.is_regular_file() && (ext == ".fits" || ext == ".oifits"))
      files.push_back(entry.path());
  }
  // The walk has no fixed order, and the copies are numbered in the order of this list, so sorting
  // gives a source the same number in each run over the same corpus.
  std::sort(files.begin(), files.end());
  return files;
}

// Every real file read whole, written and read again gives the same tables
// in the same order; strings cut to their field on the first read stay cut.
TEST(CorpusRoundTrip, EveryFile) {
  // The corpus may be absent, which skips the test. A folder that is there but has no matching
  // file is a failure, as the test would otherwise pass without checking anything.
  if (!fs::is_directory(CORPUS_DIR))
    GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
  const std::vector<fs::path> files = corpus_files();
  ASSERT_FALSE(files.empty());
  fs::create_directories(std::string(WRITER_TEST_DIR) + "/corpus");
  int n = 0;
  for (const fs::path &source : files) {
    SCOPED_TRACE(source.string());
    // Short names of our own: CFITSIO gives meaning to some characters of
    // the corpus file names.
    const std::string copy =
        std::string(WRITER_TEST_DIR) + "/corpus/" + std::to_string(++n) + ".fits";
    fs::remove(copy);
    Dataset first, second;
    STATUS status = 0;
    // One status runs through reading, writing and reading again. If the first read fails, the
    // writer sees a nonzero status and creates no file, and the failure shown is the original one.
    Output o = capture([&] {
      read_oi_fits(source.c_str(), &first.oi, &status);
      write_oi_fits(copy.c_str(), first.oi, &status);
      read_oi_fits(copy.c_str(), &second.oi, &status);
    });
    EXPECT_EQ(status, 0) << o.err;
    // A failed file is already reported, so the loop goes on to the next and one run shows all the
    // files with problems.
    if (status)
      continue;
    // GLib warnings may appear on this stream for real files, so it is searched for CFITSIO's
    // messages and not required to be empty.
    EXPECT_EQ(o.err.find("CFITSIO error"), std::string::npos) << o.err;
    // The revision is the one thing allowed to differ: the second dataset must have 1 everywhere,
    // whatever the source had.
    expect_same(first.oi, second.oi);
    // A blank DATE-OBS is written back as read, and fitsverify objects to it
    // as it does in the source file.
    expect_verified(copy, empty_dates(first.oi));
  }
}

} // namespace
