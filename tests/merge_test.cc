// Merging datasets: one table of small cases, each a set of fixture files
// written with plain CFITSIO, merged in order; every merge that succeeds
// is checked to keep each reference naming what it named in its input,
// to add no error a check of its inputs lacked and to read back whole.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "oifits2_check.h"
#include "oifits2_merge.h"
#include "same_dataset2.h"

using fixture::Col;
using fixture::File;

namespace {

// One row of OI_TARGET, with ra and dec in degrees. The id is written as it stands, so it need not
// follow the row number: a case can give a single star the id 7 to force a renumbering.
struct Star {
  int id;
  std::string name;
  double ra, dec;
  // Goes into PMRA, PMDEC and both of their errors alike, so a single NAN here leaves a star
  // without any proper motion.
  double pm = 0.001;
};

struct Station {
  std::string name;
  int index;
  double x;
};

// OI_TARGET, OI_ARRAY, OI_WAVELENGTH and data tables of either revision.
struct Writer {
  // Keys and cells go to the table begun last, so each method starts its table first and then
  // fills it. The order of the chained calls is the order of the tables in the file.
  File f;
  int revision;
  // The keywords of the primary header have to be written here, before the first table is begun. A
  // revision 1 file gets none of them, which is why a merge that brings such a file to revision 2
  // may leave primary.keyword errors.
  Writer(const std::string &path, int rev) : f(path), revision(rev) {
    if (rev == 2)
      for (const char *k : {"ORIGIN", "TELESCOP", "INSTRUME", "OBSERVER", "INSMODE"})
        f.key(k, "test");
    if (rev == 2)
      f.key("DATE", "2026-01-01T00:00:00").key("DATE-OBS", "2004-11-24T00:00:00")
          .key("CONTENT", "OIFITS2").key("OBJECT", "MULTI");
  }
  // Both revisions get the same columns. Rows count from 1 as CFITSIO counts them, while the
  // vector counts from 0.
  Writer &stars(const std::vector<Star> &stars) {
    std::vector<Col> cols = {
        {"TARGET_ID", "I", ""},   {"TARGET", "16A", ""},    {"RAEP0", "D", "deg"},
        {"DECEP0", "D", "deg"},   {"EQUINOX", "E", "yr"},   {"RA_ERR", "D", "deg"},
        {"DEC_ERR", "D", "deg"},  {"SYSVEL", "D", "m/s"},   {"VELTYP", "8A", ""},
        {"VELDEF", "8A", ""},     {"PMRA", "D", "deg/yr"},  {"PMDEC", "D", "deg/yr"},
        {"PMRA_ERR", "D", "deg/yr"}, {"PMDEC_ERR", "D", "deg/yr"}, {"PARALLAX", "E", "deg"},
        {"PARA_ERR", "E", "deg"}, {"SPECTYP", "16A", ""}};
    f.table("OI_TARGET", cols).key("OI_REVN", revision);
    for (std::size_t i = 0; i < stars.size(); ++i) {
      const long r = long(i) + 1;
      const Star &s = stars[i];
      f.ints("TARGET_ID", r, {s.id}).text("TARGET", r, s.name.c_str());
      f.doubles("RAEP0", r, {s.ra}).doubles("DECEP0", r, {s.dec}).floats("EQUINOX", r, {2000});
      f.doubles("RA_ERR", r, {1e-6}).doubles("DEC_ERR", r, {1e-6}).doubles("SYSVEL", r, {0});
      f.text("VELTYP", r, "LSR").text("VELDEF", r, "OPTICAL");
      f.doubles("PMRA", r, {s.pm}).doubles("PMDEC", r, {s.pm}).doubles("PMRA_ERR", r, {s.pm});
      f.doubles("PMDEC_ERR", r, {s.pm}).floats("PARALLAX", r, {0}).floats("PARA_ERR", r, {0});
      f.text("SPECTYP", r, "G2V");
    }
    return *this;
  }
  // The centre, in metres, is added to ARRAYX alone. Two arrays can thus have the same stations at
  // the same offsets and still stand in different places, as with the 50.0 of a later case.
  Writer &array(const char *arrname, const std::vector<Station> &stations, double centre = 0) {
    std::vector<Col> cols = {{"TEL_NAME", "16A", ""}, {"STA_NAME", "16A", ""},
                             {"STA_INDEX", "I", ""},  {"DIAMETER", "E", "m"},
                             {"STAXYZ", "3D", "m"}};
    // A revision 1 array has neither column. Merging it into a revision 2 result is what brings
    // out the notes about a missing FOV and an empty FOVTYPE.
    if (revision == 2)
      cols.insert(cols.end(), {{"FOV", "D", "arcsec"}, {"FOVTYPE", "6A", ""}});
    f.table("OI_ARRAY", cols).key("OI_REVN", revision).key("ARRNAME", arrname);
    f.key("FRAME", "GEOCENTRIC").key("ARRAYX", 1942014.0 + centre).key("ARRAYY", -5455311.0);
    f.key("ARRAYZ", -2836714.0);
    for (std::size_t i = 0; i < stations.size(); ++i) {
      const long r = long(i) + 1;
      f.text("TEL_NAME", r, ("T" + stations[i].name).c_str());
      f.text("STA_NAME", r, stations[i].name.c_str()).ints("STA_INDEX", r, {stations[i].index});
      f.floats("DIAMETER", r, {1.8f}).doubles("STAXYZ", r, {stations[i].x, 1.0, 2.0});
      if (revision == 2)
        f.doubles("FOV", r, {0.5}).text("FOVTYPE", r, "RADIUS");
    }
    return *this;
  }
  // Wavelengths and the one band width they share are in metres. EXTVER is 1 in every table
  // written here, as in vis2, so tables of two inputs collide on it and the merge has to renumber.
  Writer &channels(const char *insname, std::vector<float> waves, float band = 1e-7f) {
    f.table("OI_WAVELENGTH", {{"EFF_WAVE", "E", "m"}, {"EFF_BAND", "E", "m"}});
    f.key("OI_REVN", revision).key("INSNAME", insname).key("EXTVER", 1);
    f.floats("EFF_WAVE", 1, waves).floats("EFF_BAND", 1, std::vector<float>(waves.size(), band));
    return *this;
  }
  // Rows' TARGET_IDs and station pairs; nwave channels.
  Writer &vis2(const char *insname, const char *arrname, const std::vector<int> &ids,
               const std::vector<std::vector<int>> &stations, int nwave,
               const char *corrname = nullptr) {
    // The repeat count of the per-channel columns: nwave 2 gives the formats 2D and 2L.
    const std::string w = std::to_string(nwave);
    std::vector<Col> cols = {{"TARGET_ID", "I", ""},    {"TIME", "D", "s"},
                             {"MJD", "D", "day"},       {"INT_TIME", "D", "s"},
                             {"VIS2DATA", w + "D", ""}, {"VIS2ERR", w + "D", ""},
                             {"UCOORD", "1D", "m"},     {"VCOORD", "1D", "m"},
                             {"STA_INDEX", "2I", ""},   {"FLAG", w + "L", ""}};
    // The column and the CORRNAME key further down go together: the key names the OI_CORR table
    // that the column's indices point into.
    if (corrname)
      cols.push_back({"CORRINDX_VIS2DATA", "J", ""});
    f.table("OI_VIS2", cols).key("OI_REVN", revision).key("DATE-OBS", "2004-11-24");
    f.key("ARRNAME", arrname).key("INSNAME", insname).key("EXTVER", 1);
    if (corrname)
      f.key("CORRNAME", corrname);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const long r = long(i) + 1;
      f.ints("TARGET_ID", r, {ids[i]}).doubles("TIME", r, {0}).doubles("MJD", r, {53333.0 + r});
      // The station pairs are used in turn, so one pair serves all rows, and with {{1, 2}, {2, 3}}
      // the first row gets 1-2 and the second 2-3. The list must not be empty when there are rows,
      // since its size is the divisor.
      f.doubles("INT_TIME", r, {1}).ints("STA_INDEX", r, stations[i % stations.size()]);
      // Values differ by row and by channel, so that rows or channels put in the wrong place show
      // up in the comparison: row 2, channel 1 holds 0.01 * (200 + 1) = 2.01. This holds for up to
      // 100 channels.
      std::vector<double> v(nwave);
      for (int c = 0; c < nwave; ++c)
        v[c] = 0.01 * double(100 * r + c);
      f.doubles("VIS2DATA", r, v).doubles("VIS2ERR", r, std::vector<double>(nwave, 0.01));
      f.doubles("UCOORD", r, {10.0 * r}).doubles("VCOORD", r, {-5.0 * r});
      f.flags("FLAG", r, std::vector<char>(nwave, 0));
      // The index of the row's first channel in the correlation matrix, counted from 1. With two
      // channels the first row starts at 1 and the second at 1 + 2 * 1 = 3.
      if (corrname)
        f.ints("CORRINDX_VIS2DATA", r, {int(1 + nwave * i)});
    }
    return *this;
  }
  // A matrix with a single stored element, 0.25 between data 1 and 2. ndata should cover the rows
  // times the channels of the OI_VIS2 that refers to it. OI_REVN is 1 whatever the writer's
  // revision.
  Writer &corr(const char *corrname, int ndata) {
    f.table("OI_CORR", {{"IINDX", "J", ""}, {"JINDX", "J", ""}, {"CORR", "D", ""}});
    f.key("OI_REVN", 1).key("CORRNAME", corrname).key("NDATA", ndata);
    f.ints("IINDX", 1, {1}).ints("JINDX", 1, {2}).doubles("CORR", 1, {0.25});
    return *this;
  }
  // One row per station, all of the same target and instrument. INSNAME is a column here and not a
  // key, so renaming an instrument has to reach into the rows. No EXTVER is written, and a case
  // relies on the merge supplying one.
  Writer &inspol(const char *arrname, const char *insname, int target, std::vector<int> stations,
                 int nwave) {
    const std::string c = std::to_string(nwave) + "C";
    f.table("OI_INSPOL", {{"TARGET_ID", "I", ""}, {"INSNAME", "16A", ""}, {"MJD_OBS", "D", "day"},
                          {"MJD_END", "D", "day"}, {"JXX", c, ""}, {"JYY", c, ""},
                          {"JXY", c, ""}, {"JYX", c, ""}, {"STA_INDEX", "I", ""}});
    f.key("OI_REVN", 1).key("DATE-OBS", "2004-11-24").key("NPOL", 1).key("ARRNAME", arrname);
    f.key("ORIENT", "NORTH").key("MODEL", "test");
    // TCOMPLEX takes pairs of floats, real part then imaginary part, hence twice the number of
    // channels. Every element is 0.5 + 0.5i.
    std::vector<float> j(2 * std::size_t(nwave), 0.5f);
    STATUS s = 0;
    for (std::size_t r = 0; r < stations.size(); ++r) {
      f.ints("TARGET_ID", long(r) + 1, {target}).text("INSNAME", long(r) + 1, insname);
      f.doubles("MJD_OBS", long(r) + 1, {53333.0}).doubles("MJD_END", long(r) + 1, {53334.0});
      // Columns 5 to 8 are JXX, JYY, JXY and JYX by their place in the list above. A column
      // inserted before them would shift these numbers.
      for (int col = 5; col <= 8; ++col)
        fits_write_col(f.fptr(), TCOMPLEX, col, long(r) + 1, 1, nwave, j.data(), &s);
      f.ints("STA_INDEX", long(r) + 1, {stations[r]});
    }
    // One check after the loop is enough: CFITSIO does nothing when called with an error status
    // already set, so the first failure stays in s.
    EXPECT_EQ(s, 0);
    return *this;
  }
};

// Standard stations: name, index and x at the array's centre.
const std::vector<Station> kStations = {{"S1", 1, 10}, {"S2", 2, 20}, {"S3", 3, 30}};

// Owns its dataset and frees it on destruction, so an Input must not be copied; the tests size
// their vectors once and hand out pointers. The digest takes 64 hexadecimal digits and the closing
// null.
struct Input {
  oi2_dataset data = {};
  char sha[65] = "";
  std::string name;
  ~Input() { oi2_dataset_free(&data); }
};

// The rule ids (with the EXTNAME) of the errors `oifits check` finds in
// the file.
std::set<std::string> errors_of(const std::string &path) {
  // Being a set, it tells which rules are broken in which kind of table, not how often. A finding
  // without an EXTNAME ends in the blank that follows the rule id, as in "primary.keyword ".
  oi2_findings r = {};
  STATUS s = 0;
  EXPECT_EQ(oi2_check_file(path.c_str(), &r, &s), 0) << path;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < r.count; ++i)
    if (r.items[i].severity == OI2_ERROR)
      ids.insert(std::string(r.items[i].rule) + " " + r.items[i].extname);
  oi2_findings_free(&r);
  return ids;
}

// The same of the dataset once written at path.
std::set<std::string> errors_written(const oi2_dataset &d, const std::string &path) {
  // The leading exclamation mark is CFITSIO's way to ask that an existing file be overwritten, so
  // a file left by an earlier run or pair is no obstacle.
  STATUS s = 0;
  EXPECT_EQ(oi2_write(("!" + path).c_str(), &d, &s), 0) << path;
  return errors_of(path);
}

// Leaves *ra alone when the id is not found, so the caller's starting value shows through.
std::string target_name(const oi2_dataset &d, int id, double *ra = nullptr) {
  long row = -1;
  const oi2_target *t = oi2_lookup_target(&d, id, &row);
  if (!t)
    return "<none>";
  if (ra)
    *ra = t->raep0.data[row];
  return t->target.data[row];
}

std::string station_name(const oi2_dataset &d, const char *arrname, int index) {
  const oi2_array *a = oi2_lookup_array(&d, arrname);
  for (long r = 0; a && r < a->head.numrec; ++r)
    if (a->sta_index.data[r] == index)
      return a->sta_name.data[r];
  return "<none>";
}

// A target's name without case, blanks or underscores, as targets of one
// name are joined.
std::string spelling(const std::string &name) {
  // "HD 1234" and "hd_1234" both become "HD1234". The cast is needed because toupper is undefined
  // for a negative char.
  std::string out;
  for (char c : name)
    if (c != ' ' && c != '_')
      out += char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The data tables (OI_VIS2, OI_FLUX, OI_INSPOL) in order.
std::vector<const oi2_table *> data_tables(const oi2_dataset &d) {
  std::vector<const oi2_table *> found;
  // Relies on the order of the kinds: those before OI2_VIS are support tables, and OI2_CORR, which
  // comes after it, is left out by name.
  for (std::size_t i = 0; i < d.ntables; ++i)
    if (d.tables[i]->kind >= OI2_VIS && d.tables[i]->kind != OI2_CORR)
      found.push_back(d.tables[i]);
  return found;
}

// Each output data table row names the target (by its name before any
// rename, and its RA) and the stations its input row named; its values are
// the input's.
void expect_references_kept(const std::vector<Input *> &inputs, const oi2_dataset &out) {
  // Each table is kept with the dataset it came from, because its target ids and station indices
  // mean something only there. The order is that of the inputs, then of their tables, and the
  // merge must keep it: table k of the result is compared with entry k.
  std::vector<std::pair<const oi2_dataset *, const oi2_table *>> in;
  for (const Input *i : inputs)
    for (const oi2_table *t : data_tables(i->data))
      in.emplace_back(&i->data, t);
  const auto merged = data_tables(out);
  // Fatal, since the loop below indexes both lists with the same k.
  ASSERT_EQ(merged.size(), in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    // Every value but the references, which follow the result's numbers.
    auto *from = const_cast<oi2_table *>(in[k].second), *to = const_cast<oi2_table *>(merged[k]);
    // The column numbers of one kind are used on both tables, so the kinds have to agree before
    // any column is looked at.
    ASSERT_EQ(from->kind, to->kind);
    for (int c = 0; c < oi2_ncolumns(from->kind); ++c) {
      const std::string name = oi2_column(from->kind, c)->name;
      // These three may rightly change in a merge. For OI_VIS2 the ids and stations are resolved
      // to names further down; for OI_INSPOL a case of its own checks the new numbers.
      if (name == "TARGET_ID" || name == "STA_INDEX" || name == "INSNAME")
        continue;
      // Whatever the column's type, the flag is read as if it were an integer column. This works
      // only while `present` sits at the same place in every column struct.
      const bool present = static_cast<oi2_int_column *>(oi2_column_field(from, c))->present;
      ASSERT_EQ(present, bool(static_cast<oi2_int_column *>(oi2_column_field(to, c))->present));
      // A result of -1 means that no value differs. A column absent from both tables has nothing
      // to compare.
      if (present)
        EXPECT_EQ(oifits::first_different_value(from, to, c, oifits::Match::WrittenBack), -1)
            << oi2_extname(from->kind) << " " << name << " of table " << k;
    }
    // Only OI_VIS2 has its rows resolved below; the other data tables end with the comparison of
    // their values.
    if (merged[k]->kind != OI2_VIS2)
      continue;
    const auto *a = reinterpret_cast<const oi2_vis2 *>(in[k].second);
    const auto *b = reinterpret_cast<const oi2_vis2 *>(merged[k]);
    ASSERT_EQ(a->head.numrec, b->head.numrec);
    for (long r = 0; r < a->head.numrec; ++r) {
      double ra_in = 0, ra_out = 1;
      const std::string from = target_name(*in[k].first, a->target_id.data[r], &ra_in);
      const std::string to = target_name(out, b->target_id.data[r], &ra_out);
      // Only as many characters as the input's name has are compared, because a rename appends a
      // suffix: X renamed X_3 is spelled X3, and its first character still matches X.
      EXPECT_EQ(spelling(to).substr(0, spelling(from).size()), spelling(from))
          << "table " << k << " row " << r;
      // Two NaN positions count as equal and are skipped. If just one is NaN the check runs and
      // fails, as no comparison with NaN holds. The tolerance of 1/3600 degree is one arcsecond.
      if (!std::isnan(ra_in) || !std::isnan(ra_out))
        EXPECT_NEAR(ra_in, ra_out, 1.0 / 3600) << "table " << k << " row " << r;
      // STA_INDEX holds two stations per row, so row r has elements 2r and 2r + 1. Each side is
      // looked up under its own ARRNAME, since the merge may have renamed the array.
      for (int s = 0; s < 2; ++s)
        EXPECT_EQ(station_name(*in[k].first, a->arrname.value, a->sta_index.data[2 * r + s]),
                  station_name(out, b->arrname.value, b->sta_index.data[2 * r + s]))
            << "table " << k << " row " << r;
    }
  }
}

// What a merge gives: its status, dataset and notes.
struct Result {
  // The status starts at 0 because the merge takes it as input as well as output. The dataset and
  // notes are freed with the Result, so what a case looks up in them must not outlive it.
  STATUS status = 0;
  oi2_dataset data = {};
  oi2_notes notes = {};
  std::string message;
  ~Result() {
    oi2_dataset_free(&data);
    oi2_notes_clear(&notes);
  }
  // Looks for the text anywhere within a note, so a case quotes only the part it cares about.
  bool noted(const std::string &text) const {
    for (std::size_t i = 0; i < notes.count; ++i)
      if (std::strstr(notes.text[i], text.c_str()))
        return true;
    return false;
  }
  // The text of the primary header's HISTORY cards in order, without the eight characters of the
  // keyword and its blank.
  std::vector<std::string> history() const {
    std::vector<std::string> cards;
    for (std::size_t i = 0; i < oi2_table_kept_cards(&data.primary.head); ++i)
      if (std::strncmp(oi2_table_kept_card(&data.primary.head, i), "HISTORY ", 8) == 0)
        cards.push_back(oi2_table_kept_card(&data.primary.head, i) + 8);
    return cards;
  }
};

// One line of the table. `write` makes the input files, `options` and `status` are what the merge
// is given and must return, and `expect` looks at the result. `expect` runs for refused merges
// too, so it can check the message.
struct Case {
  const char *name;
  std::function<void(const std::string &stem)> write; // files stem_1.fits, stem_2.fits, ...
  // With 1, the single file is read twice and merged with itself.
  int files;
  oi2_merge_options options;
  STATUS status;
  std::function<void(const Result &)> expect;
  // An entry holding a rule and an EXTNAME allows that one error; an entry that ends in the blank
  // after the rule allows the rule in any table.
  std::set<std::string> new_errors = {}; // that bringing an input up leaves
};

const oi2_merge_options kDefault = OI2_MERGE_OPTIONS_INIT;
// The second field turns a refusal into a rename: the same two stars 5 arcsec apart are refused
// with kDefault and renamed with these options.
const oi2_merge_options kRename = {1.0, 1};

// Must agree with the names the cases build, which append "_1.fits" and so on to
// fixture::path(stem).
std::string file(const std::string &stem, int n) {
  return fixture::path(stem + "_" + std::to_string(n) + ".fits");
}
// Serves both as a file name and as a test name, and googletest accepts only letters, digits and
// underscores there. Two case names that differ only in punctuation would collide: "A(X=1" and "A
// X 1" both give A_X_1.
std::string stem_of(const char *name) {
  std::string s = name;
  for (char &c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return "merge_" + s;
}

// The cast relies on the common head being the first member of the table. Cases use it after a
// merge that succeeded, where there is a target table to find.
const oi2_target *targets_of(const Result &r) {
  return reinterpret_cast<const oi2_target *>(oi2_nth(&r.data, OI2_TARGET, 0));
}

// The checks common to all cases are in the test body; each entry checks only what is particular
// to it.
const Case kCases[] = {
    {"A(X=1,Y=2) then B(Y=1,Z=2)",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}, {2, "Y", 30, 40}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1, 2, 2, 1}, {{1, 2}}, 1);
       Writer(s + "_2.fits", 1).stars({{1, "Y", 30, 40}, {2, "Z", 50, 60}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1, 1, 2, 2, 1}, {{2, 3}}, 1);
     },
     2, kDefault, 0,
     [](const Result &r) {
       // Y of the second file joins target 2 of the first. Z was 2 in its own file, where that
       // number is now taken, so it becomes 3.
       const oi2_target *t = targets_of(r);
       ASSERT_EQ(t->head.numrec, 3);
       EXPECT_STREQ(t->target.data[0], "X");
       EXPECT_STREQ(t->target.data[1], "Y");
       EXPECT_STREQ(t->target.data[2], "Z");
       EXPECT_EQ(t->target_id.data[2], 3);
     }},
    {"B(Y=1,Z=2) then A(X=1,Y=2)",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "Y", 30, 40}, {2, "Z", 50, 60}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1, 1, 2, 2, 1}, {{2, 3}}, 1);
       Writer(s + "_2.fits", 1).stars({{1, "X", 10, 20}, {2, "Y", 30, 40}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1, 2, 2, 1}, {{1, 2}}, 1);
     },
     2, kDefault, 0,
     [](const Result &r) {
       const oi2_target *t = targets_of(r);
       ASSERT_EQ(t->head.numrec, 3);
       EXPECT_STREQ(t->target.data[0], "Y");
       EXPECT_STREQ(t->target.data[2], "X");
       // In the second file X was 1 and Y was 2. X is new and becomes 3, Y joins target 1, so the
       // ids 1, 2, 2, 1 turn into 3, 1, 1, 3.
       const auto *v = reinterpret_cast<const oi2_vis2 *>(oi2_nth(&r.data, OI2_VIS2, 1));
       EXPECT_EQ(std::vector<int>(v->target_id.data, v->target_id.data + 4),
                 (std::vector<int>{3, 1, 1, 3}));
     }},
    {"the same star 0.47 arcsec apart, names spelled apart",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "HD 1234", 83.6331, 22.0145}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
       // Declinations are in degrees, so 0.47 arcsec is 0.47 / 3600. The id 7 matches nothing in
       // the first file and has to become 1 in both rows.
       Writer(s + "_2.fits", 1).stars({{7, "hd_1234", 83.6331, 22.0145 + 0.47 / 3600}})
           .array("A", kStations).channels("I", {2e-6f}).vis2("I", "A", {7, 7}, {{1, 2}}, 1);
     },
     2, kDefault, 0,
     [](const Result &r) {
       EXPECT_EQ(targets_of(r)->head.numrec, 1);
       EXPECT_TRUE(r.noted("joined with target 1 'HD 1234' (0.47 arcsec apart)"));
     }},
    {"one name 5 arcsec apart is refused",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
       Writer(s + "_2.fits", 1).stars({{1, "X", 10, 20 + 5.0 / 3600}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
     },
     2, kDefault, BAD_OPTION,
     [](const Result &r) {
       // A refused merge explains itself on CFITSIO's message stack and leaves the output without
       // tables.
       EXPECT_NE(r.message.find("target 'X' lies 5 arcsec from target 1"), std::string::npos) << r.message;
       EXPECT_EQ(r.data.ntables, 0u);
     }},
    {"one name 5 arcsec apart renamed",
     [](const std::string &s) {
       // X_2 lies far from both stars named X. It is there only to occupy the first name a rename
       // would try.
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}, {2, "X_2", 50, 50}})
           .array("A", kStations).channels("I", {2e-6f}).vis2("I", "A", {1, 2}, {{1, 2}}, 1);
       Writer(s + "_2.fits", 1).stars({{1, "X", 10, 20 + 5.0 / 3600}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
     },
     2, kRename, 0,
     [](const Result &r) {
       const oi2_target *t = targets_of(r);
       ASSERT_EQ(t->head.numrec, 3);
       EXPECT_STREQ(t->target.data[2], "X_3"); // X_2 is taken
       EXPECT_TRUE(r.noted("renamed 'X_3'"));
     }},
    {"a file merged with itself, NaN proper motions",
     [](const std::string &s) {
       // NaN is unequal even to itself, so a plain comparison would find each star different from
       // its own copy and give four targets. Y lacks a position as well and must be joined by its
       // name alone.
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20, NAN}, {2, "Y", NAN, NAN, NAN}})
           .array("A", kStations).channels("I", {2e-6f, 2.2e-6f})
           .vis2("I", "A", {1, 2}, {{1, 2}, {2, 3}}, 2);
     },
     1, kDefault, 0,
     [](const Result &r) {
       // Targets, stations and channels are joined with their copies, but data tables are not:
       // both OI_VIS2 stay. Both carried EXTVER 1, so the second is renumbered.
       EXPECT_EQ(targets_of(r)->head.numrec, 2);
       EXPECT_EQ(oi2_count(&r.data, OI2_ARRAY), 1u);
       EXPECT_EQ(oi2_count(&r.data, OI2_WAVELENGTH), 1u);
       EXPECT_EQ(oi2_count(&r.data, OI2_VIS2), 2u);
       EXPECT_EQ(oi2_nth(&r.data, OI2_ARRAY, 0)->numrec, 3);
       EXPECT_TRUE(r.noted("OI_VIS2 EXTVER 1 renumbered 2"));
     }},
    {"channels that differ rename the instrument past names in use",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations)
           .channels("I", {2e-6f}).channels("I_2", {1e-6f})
           .vis2("I", "A", {1}, {{1, 2}}, 1).vis2("I_2", "A", {1}, {{1, 2}}, 1);
       Writer(s + "_2.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations)
           .channels("I", {2.5e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
       // Only 1e-11 m from the second file's channel, a ten-thousandth of the band width, so it
       // counts as the same. The difference is large enough to survive in a float.
       Writer(s + "_3.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations)
           .channels("I", {2.5e-6f + 1e-11f}).vis2("I", "A", {1, 1}, {{1, 2}}, 1);
     },
     3, kDefault, 0,
     [](const Result &r) {
       ASSERT_EQ(oi2_count(&r.data, OI2_WAVELENGTH), 3u); // the third joins the second
       EXPECT_NE(oi2_lookup_wavelength(&r.data, "I_3"), nullptr);
       // Number 3 counting from 0 is the third file's table, as the first file brings two and the
       // second one.
       const auto *v = reinterpret_cast<const oi2_vis2 *>(oi2_nth(&r.data, OI2_VIS2, 3));
       EXPECT_STREQ(v->insname.value, "I_3");
       EXPECT_TRUE(r.noted("OI_WAVELENGTH 'I' joined with 'I_3'"));
     }},
    {"arrays of one name: the union of their stations",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}})
           .array("A", {{"S1", 1, 10}, {"S2", 2, 20}}).channels("I", {2e-6f})
           .vis2("I", "A", {1}, {{1, 2}}, 1);
       // S2 is 4 mm from its place in the first file and the centre 3 m away, both close enough to
       // join. S3 has the index 1, which S1 already holds.
       Writer(s + "_2.fits", 1).stars({{1, "X", 10, 20}})
           .array("A", {{"S3", 1, 30}, {"S2", 2, 20.004}}, 3.0).channels("I", {2e-6f})
           .vis2("I", "A", {1, 1}, {{1, 2}, {2, 1}}, 1);
     },
     2, kDefault, 0,
     [](const Result &r) {
       ASSERT_EQ(oi2_count(&r.data, OI2_ARRAY), 1u);
       const auto *a = reinterpret_cast<const oi2_array *>(oi2_nth(&r.data, OI2_ARRAY, 0));
       ASSERT_EQ(a->head.numrec, 3);
       EXPECT_STREQ(a->sta_name.data[2], "S3");
       EXPECT_EQ(a->sta_index.data[2], 3);
       // S3 went from 1 to 3 and S2 kept 2, so the pairs 1-2 and 2-1 become 3-2 and 2-3.
       const auto *v = reinterpret_cast<const oi2_vis2 *>(oi2_nth(&r.data, OI2_VIS2, 1));
       EXPECT_EQ(std::vector<int>(v->sta_index.data, v->sta_index.data + 4),
                 (std::vector<int>{3, 2, 2, 3}));
     }},
    {"a station of a known name elsewhere renames the array",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
       // S1 stands half a metre from the first file's S1, too far to be the same station.
       Writer(s + "_2.fits", 1).stars({{1, "X", 10, 20}})
           .array("A", {{"S1", 1, 10.5}, {"S2", 2, 20}}).channels("I", {2e-6f})
           .vis2("I", "A", {1}, {{1, 2}}, 1);
       // The stations agree in every offset here; only the centre of the array is elsewhere.
       Writer(s + "_3.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations, 50.0)
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
     },
     3, kDefault, 0,
     [](const Result &r) {
       ASSERT_EQ(oi2_count(&r.data, OI2_ARRAY), 3u); // a centre 50 m away too
       EXPECT_NE(oi2_lookup_array(&r.data, "A_2"), nullptr);
       EXPECT_NE(oi2_lookup_array(&r.data, "A_3"), nullptr);
       const auto *v = reinterpret_cast<const oi2_vis2 *>(oi2_nth(&r.data, OI2_VIS2, 1));
       EXPECT_STREQ(v->arrname.value, "A_2");
     }},
    {"a second table of one name in an input is joined or kept, never dropped",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations)
           .array("A", {{"S4", 1, 40}}).array("A", {{"S1", 1, 10.5}})
           .channels("I", {2e-6f}).channels("I", {2e-6f})
           .vis2("I", "A", {1}, {{1, 2}}, 1);
     },
     1, kDefault, 0,
     [](const Result &r) {
       // The file goes in twice, so six arrays and four wavelength tables arrive. The second round
       // has to find the places made in the first: S4 its index 4 and the displaced S1 its A_2,
       // with nothing added.
       ASSERT_EQ(oi2_count(&r.data, OI2_ARRAY), 2u);
       EXPECT_EQ(oi2_nth(&r.data, OI2_ARRAY, 0)->numrec, 4); // S4 joined as index 4
       EXPECT_NE(oi2_lookup_array(&r.data, "A_2"), nullptr); // S1 elsewhere: kept apart
       EXPECT_EQ(oi2_count(&r.data, OI2_WAVELENGTH), 1u);
     },
     {"uniq.arrname "}}, // the input's own second and third array of one name
    {"OI_CORR names that clash, references following",
     [](const std::string &s) {
       // Two rows of two channels make the four data that the matrix declares.
       for (int n = 1; n <= 2; ++n)
         Writer(s + "_" + std::to_string(n) + ".fits", 2).stars({{1, "X", 10, 20}})
             .array("A", kStations).channels("I", {2e-6f, 2.1e-6f}).corr("C", 4)
             .vis2("I", "A", {1, 1}, {{1, 2}}, 2, "C");
     },
     2, kDefault, 0,
     [](const Result &r) {
       // The two matrices are kept apart although their contents are equal. As each stays whole,
       // only the name in CORRNAME changes, and the second row's index remains 3.
       ASSERT_EQ(oi2_count(&r.data, OI2_CORR), 2u);
       EXPECT_NE(oi2_lookup_corr(&r.data, "C_2"), nullptr);
       const auto *v = reinterpret_cast<const oi2_vis2 *>(oi2_nth(&r.data, OI2_VIS2, 1));
       EXPECT_STREQ(v->corrname.value, "C_2");
       EXPECT_EQ(v->corrindx_vis2data.data[1], 3);
     }},
    {"OI_INSPOL remapped",
     [](const std::string &s) {
       Writer(s + "_1.fits", 2).stars({{1, "X", 10, 20}}).array("A", {{"S1", 1, 10}})
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 1}}, 1)
           .inspol("A", "I", 1, {1}, 1);
       Writer(s + "_2.fits", 2).stars({{4, "Z", 50, 60}, {5, "X", 10, 20}})
           .array("A", {{"S2", 1, 20}, {"S1", 2, 10}}).channels("I", {3e-6f})
           .vis2("I", "A", {5}, {{1, 2}}, 1).inspol("A", "I", 5, {1, 2}, 1);
     },
     2, kDefault, 0,
     [](const Result &r) {
       ASSERT_EQ(oi2_count(&r.data, OI2_INSPOL), 2u);
       // Rows for stations 1 and 2 now read 2 and 1. The instrument's new name is checked in the
       // INSNAME column, while the array keeps its name because its stations could be joined.
       const auto *p = reinterpret_cast<const oi2_inspol *>(oi2_nth(&r.data, OI2_INSPOL, 1));
       EXPECT_EQ(p->target_id.data[0], 1);
       EXPECT_STREQ(p->insname.data[0], "I_2");
       EXPECT_STREQ(p->arrname.value, "A");
       EXPECT_EQ(std::vector<int>(p->sta_index.data, p->sta_index.data + 2),
                 (std::vector<int>{2, 1}));
       EXPECT_TRUE(r.noted("OI_INSPOL without EXTVER given EXTVER 2"));
     },
     {"uniq.station OI_VIS2"}}, // the fixture's own row of one station twice
    {"revision 1 and revision 2: the result is revision 2",
     [](const std::string &s) {
       Writer(s + "_1.fits", 1).stars({{1, "X", 10, 20}}).array("A", kStations)
           .channels("I", {2e-6f}).vis2("I", "A", {1}, {{1, 2}}, 1);
       Writer(s + "_2.fits", 2).stars({{1, "X", 10, 20}})
           .array("A", {{"S1", 1, 10}, {"S4", 4, 40}}).channels("J", {2e-6f})
           .vis2("J", "A", {1}, {{1, 4}}, 1);
     },
     2, kDefault, 0,
     [](const Result &r) {
       // Relies on the order of the kinds, taking OI2_T3 as the last of those that must come out
       // as revision 2.
       for (std::size_t i = 0; i < r.data.ntables; ++i)
         if (r.data.tables[i]->kind <= OI2_T3)
           EXPECT_EQ(r.data.tables[i]->revision, 2);
       EXPECT_TRUE(r.noted("brought to revision 2"));
       EXPECT_TRUE(r.noted("no column FOV, which revision 2 requires"));
       EXPECT_STREQ(r.data.primary.content.value, "OIFITS2");
       // Stations of the first, which has no FOV, joined with the second's.
       EXPECT_EQ(oi2_nth(&r.data, OI2_ARRAY, 0)->numrec, 4);
       EXPECT_TRUE(r.noted("OI_ARRAY FOVTYPE left empty (NaN, 0 or '') in the rows of input 1"));
     },
     {"col.missing OI_ARRAY", "primary.keyword ", "value.fovtype OI_ARRAY"}},
};

// Written and read back, nothing of the model is lost.
void expect_read_back_whole(oi2_dataset &d) {
  // The write and the read share one status, so the single check below covers both. The bytes are
  // the caller's to free, and they are freed before the comparison, so what was read back must not
  // point into them.
  void *bytes = nullptr;
  std::size_t size = 0;
  oi2_dataset back = {};
  STATUS s = 0;
  oi2_write_memory(&d, &bytes, &size, &s);
  oi2_read_memory(bytes, size, &back, &s);
  std::free(bytes);
  EXPECT_EQ(s, 0);
  // An empty text means no difference was found.
  if (s == 0)
    EXPECT_EQ(oifits::dataset2_difference(d, back, oifits::Match::WrittenBack), "");
  // Tables of one EXTNAME are told apart by their EXTVER.
  std::map<std::string, std::vector<std::string>> versions;
  // A table without the card counts as "none", so two such tables of one EXTNAME are reported as
  // well. Only the first 30 characters are kept: they end with the value in FITS fixed format, and
  // a differing comment after it cannot make equal versions look distinct.
  for (std::size_t i = 0; i < back.ntables; ++i) {
    std::string extver = "none";
    for (std::size_t c = 0; c < oi2_table_kept_cards(back.tables[i]); ++c)
      if (std::strncmp(oi2_table_kept_card(back.tables[i], c), "EXTVER  =", 9) == 0)
        extver = oi2_table_kept_card(back.tables[i], c);
    versions[oi2_extname(back.tables[i]->kind)].push_back(extver.substr(0, 30));
  }
  // A set smaller than the list means that two tables share a version. A table that is the only
  // one of its EXTNAME needs none.
  for (auto &[extname, cards] : versions) {
    std::set<std::string> distinct(cards.begin(), cards.end());
    if (cards.size() > 1)
      EXPECT_EQ(distinct.size(), cards.size()) << extname << " " << *distinct.begin();
  }
  oi2_dataset_free(&back);
}

// googletest calls this to show the parameter; without it a failure would print the bytes of the
// struct.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Merge : public testing::TestWithParam<Case> {};

// Writes the inputs, checks and reads them, merges, runs the case's own checks and then those that
// hold for every successful merge. The order matters: the errors of the inputs have to be known
// before those of the result can be called new.
TEST_P(Merge, Case) {
  const Case &c = GetParam();
  const std::string stem = stem_of(c.name);
  c.write(fixture::path(stem));
  // Sized once and never grown, because the merge inputs below keep pointers into the elements.
  std::vector<Input> inputs(std::size_t(c.files == 1 ? 2 : c.files));
  std::vector<oi2_merge_input> in;
  std::set<std::string> input_errors;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    STATUS s = 0;
    inputs[i].name = file(stem, c.files == 1 ? 1 : int(i) + 1);
    ASSERT_EQ(oi2_read_digest(inputs[i].name.c_str(), &inputs[i].data, inputs[i].sha, &s), 0)
        << inputs[i].name;
    for (const std::string &e : errors_of(inputs[i].name))
      input_errors.insert(e);
    in.push_back({&inputs[i].data, inputs[i].name.c_str(), inputs[i].sha});
  }
  Result r;
  oi2_merge(in.data(), in.size(), &c.options, &r.data, &r.notes, &r.status);
  // Reading a message also removes it, so this empties the stack for the next case. The pieces are
  // joined without a separator into one searchable text.
  char message[FLEN_ERRMSG] = "";
  while (fits_read_errmsg(message))
    r.message += message;
  ASSERT_EQ(r.status, c.status) << r.message;
  // A fatal assertion inside the lambda ends only the lambda, so the checks below still run.
  c.expect(r);
  if (r.status)
    return;
  // Nothing a check of the inputs lacked, bar what bringing one up leaves.
  for (const std::string &e : errors_written(r.data, fixture::path(stem + "_merged.fits")))
    EXPECT_TRUE(input_errors.count(e) || c.new_errors.count(e) ||
                c.new_errors.count(e.substr(0, e.find(' ') + 1)))
        << "new error " << e;
  std::vector<Input *> pointers;
  for (Input &i : inputs)
    pointers.push_back(&i);
  expect_references_kept(pointers, r.data);
  // HISTORY names each input and its SHA-256.
  const std::vector<std::string> history = r.history();
  // The whole card is compared, so the digest must stand alone after the label. A file merged with
  // itself finds the same card twice.
  for (const Input &i : inputs)
    EXPECT_NE(std::find(history.begin(), history.end(), std::string("SHA-256 ") + i.sha),
              history.end());
  expect_read_back_whole(r.data);
}

INSTANTIATE_TEST_SUITE_P(Cases, Merge, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                           // Drops the six characters of "merge_", which belong in the file names
                           // only.
                           return stem_of(info.param.name).substr(6);
                         });

TEST(MergeRefuses, PartialInputsNoInputAndBadOptions) {
  const std::string path = fixture::path("merge_partial.fits");
  // The Writer is a temporary and ends with this statement, before the file is read.
  Writer(path, 1).stars({{1, "X", 10, 20}});
  oi2_dataset partial = {};
  // The list of columns ends with a null pointer. Reading only TARGET marks the dataset as
  // partial, which the merge refuses.
  const char *columns[] = {"TARGET", nullptr};
  oi2_read_options ro = {0, 0, columns};
  STATUS s = 0;
  ASSERT_EQ(oi2_read_with(path.c_str(), &partial, &ro, &s), 0);
  oi2_merge_input in = {&partial, nullptr, nullptr};
  oi2_dataset out = {};
  // Reset before each call: a status left at BAD_OPTION by one refusal could make the next
  // expectation pass on its own.
  s = 0;
  EXPECT_EQ(oi2_merge(&in, 1, nullptr, &out, nullptr, &s), BAD_OPTION);
  s = 0;
  EXPECT_EQ(oi2_merge(&in, 0, nullptr, &out, nullptr, &s), BAD_OPTION);
  // Clears the mark by hand so that the options are the only reason left to refuse; all three
  // refusals give the same status and could not be told apart otherwise.
  partial.partial = 0;
  oi2_merge_options bad = {NAN, 0};
  s = 0;
  EXPECT_EQ(oi2_merge(&in, 1, &bad, &out, nullptr, &s), BAD_OPTION);
  EXPECT_EQ(out.ntables, 0u);
  // CFITSIO's message stack is shared by the whole process, and what the refusals left on it would
  // end up in the message of a later test.
  fits_clear_errmsg();
  oi2_dataset_free(&partial);
}

// Real GRAVITY products as they are (FLUX for FLUXDATA, OI_FLUX without
// OI_REVN, no FOV), merged with themselves and with each other.
TEST(MergeCorpus, GravityProducts) {
  const std::vector<std::string> gravity = {
      std::string(OIFITS_CORPUS_DIR) +
          "/oitools/GRAVI.2016-06-23T03:10:17.458_singlesciviscalibrated.fits",
      std::string(OIFITS_CORPUS2_DIR) +
          "/JMMC-OpenDev-oiexplorer/GRAVITY.2016-01-09T05-37-06_singlesci_calibrated.fits",
      std::string(OIFITS_CORPUS_DIR) + "/oimodeler/SCI_HD100453_GRAVITY_MED_singlescivis_0000_"
                                       "singlesciviscalibrated_0000.fits"};
  // Each pair holds indices into the list above: every file with itself, then the first two with
  // each other.
  for (const auto &pair : std::vector<std::vector<int>>{{0, 0}, {1, 1}, {2, 2}, {0, 1}}) {
    std::vector<const char *> names;
    std::set<std::string> input_errors;
    for (int k : pair) {
      names.push_back(gravity[k].c_str());
      for (const std::string &e : errors_of(gravity[k]))
        input_errors.insert(e);
    }
    Result r;
    oi2_merge_files(names.data(), names.size(), nullptr, &r.data, &r.notes, &r.status);
    ASSERT_EQ(r.status, 0) << names[0] << " + " << names[1];
    // Two OI_FLUX tables come from each input and stay separate, while the targets end up in one
    // table.
    EXPECT_EQ(oi2_count(&r.data, OI2_FLUX), 4u);
    EXPECT_EQ(oi2_count(&r.data, OI2_TARGET), 1u);
    // Unlike the table of cases, no new error is allowed for here: each one has to be present in
    // an input already.
    for (const std::string &e : errors_written(r.data, fixture::path("merge_gravity.fits")))
      EXPECT_TRUE(input_errors.count(e)) << "new error " << e << " in " << names[0];
    // The merge was given file names and returns only its result, so the inputs are read once more
    // for the comparison.
    std::vector<Input> inputs(pair.size());
    std::vector<Input *> pointers;
    for (std::size_t k = 0; k < pair.size(); ++k) {
      STATUS s = 0;
      ASSERT_EQ(oi2_read(names[k], &inputs[k].data, &s), 0);
      pointers.push_back(&inputs[k]);
    }
    expect_references_kept(pointers, r.data);
    expect_read_back_whole(r.data);
  }
}

} // namespace
