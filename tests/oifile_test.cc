// The dataset: whole-file reading, indexes and lookups, duplicates,
// releases, and files that must fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixture.h"
#include "oifile.h"
#include "support.h"

using fixture::File;
using support::capture;
using support::Dataset;
using support::LogRecorder;
using support::nth;

namespace {

// The measurement tables come before or between the tables they name, so the names can only be
// matched once the file has been read. The counts take in every table, while the array index holds
// just the names that measurements use: two OI_ARRAY tables, but one index entry, "ARR".
TEST(ReadOiFits, TablesInFileOrderAndIndexesFromMeasurements) {
  const auto p = fixture::path("order.fits");
  File(p).targets({1, 2})
      .measurement("OI_VIS", "INS", "ARR", 2, 3)
      .array("ARR", 4).wavelength("INS", {1.5e-6f, 1.65e-6f, 1.8e-6f})
      .measurement("OI_VIS", "INS", nullptr, 1, 3)
      .array("UNUSED", 1).close();
  // The recorder must exist before the Dataset, whose constructor does the read, or warnings from
  // that read would be missed.
  LogRecorder log;
  Dataset d(p);
  ASSERT_EQ(d.status, 0);
  // The second OI_VIS is built with a null array name. It must not count as a reference to a
  // missing table, so no warning is expected.
  EXPECT_TRUE(log.warnings.empty());
  EXPECT_EQ(d.oi.numArray, 2);
  EXPECT_EQ(d.oi.numWavelength, 1);
  EXPECT_EQ(d.oi.numVis, 2);
  EXPECT_EQ(d.oi.numVis2, 0);
  EXPECT_EQ(d.oi.numT3, 0);
  EXPECT_EQ(nth<oi_vis>(d.oi.visList, 0)->numrec, 2);
  EXPECT_EQ(nth<oi_vis>(d.oi.visList, 1)->numrec, 1);
  // Comparing pointers shows that the index hands back the record held in the list, not a copy.
  // The caller must therefore not free it, and it lasts no longer than the dataset.
  EXPECT_EQ(oi_fits_lookup_array(&d.oi, "ARR"), nth<oi_array>(d.oi.arrayList, 0));
  EXPECT_EQ(oi_fits_lookup_array(&d.oi, "UNUSED"), nullptr); // named by no table
  EXPECT_EQ(oi_fits_lookup_array(&d.oi, ""), nullptr);
  EXPECT_EQ(oi_fits_lookup_array(&d.oi, "arr"), nullptr);
  EXPECT_EQ(oi_fits_lookup_wavelength(&d.oi, "INS"), nth<oi_wavelength>(d.oi.wavelengthList, 0));
  EXPECT_EQ(g_hash_table_size(d.oi.arrayHash), 1u);
  const element *e = oi_fits_lookup_element(&d.oi, "ARR", 3);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->sta_name, "S3");
  EXPECT_EQ(oi_fits_lookup_element(&d.oi, "ARR", 99), nullptr);
  EXPECT_EQ(oi_fits_lookup_element(&d.oi, "NONE", 1), nullptr);
  ASSERT_NE(oi_fits_lookup_target(&d.oi, 2), nullptr);
  EXPECT_STREQ(oi_fits_lookup_target(&d.oi, 2)->target, "star2");
  EXPECT_EQ(oi_fits_lookup_target(&d.oi, 5), nullptr);
}

// Warnings are raised per referring table, not per missing name: GONE is named by three tables and
// gives three lines. For the OI_T3 that lacks both references, the array warning comes before the
// wavelength one.
TEST(ReadOiFits, MissingReferencedTablesWarnForEveryTableThatNamesThem) {
  const auto p = fixture::path("missing-refs.fits");
  File(p).targets({1}).array("HERE", 2).wavelength("W", {1e-6f})
      .measurement("OI_VIS", "W", "GONE", 1, 1).measurement("OI_VIS2", "W", "GONE", 1, 1)
      .measurement("OI_T3", "NOWAVE", "GONE", 1, 1)
      .measurement("OI_T3", "W", "HERE", 1, 1).measurement("OI_VIS2", "W", "HERE", 1, 1)
      .close();
  LogRecorder log;
  Dataset d(p);
  ASSERT_EQ(d.status, 0);
  std::vector<std::string> expected = {
      "Missing OI_ARRAY with ARRNAME=GONE", "Missing OI_ARRAY with ARRNAME=GONE",
      "Missing OI_ARRAY with ARRNAME=GONE", "Missing OI_WAVELENGTH with INSNAME=NOWAVE"};
  EXPECT_EQ(log.warnings, expected);
  EXPECT_EQ(oi_fits_lookup_array(&d.oi, "GONE"), nullptr);
  EXPECT_NE(oi_fits_lookup_array(&d.oi, "HERE"), nullptr);
  // The keys are "GONE" and "HERE". A missing name still takes an entry, so the index size is not
  // a count of the arrays that were found.
  EXPECT_EQ(g_hash_table_size(d.oi.arrayHash), 2u);
}

// An OI_TARGET with no rows and no other table is a successful read. Reaching the end of the file
// while looking for the other kinds must leave status 0, null lists and an empty index.
TEST(ReadOiFits, OnlyTargets) {
  const auto p = fixture::path("only-targets.fits");
  File(p).targets({}).close();
  Dataset d(p);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.oi.numArray + d.oi.numWavelength + d.oi.numVis + d.oi.numVis2 + d.oi.numT3, 0);
  EXPECT_EQ(d.oi.arrayList, nullptr);
  EXPECT_EQ(g_hash_table_size(d.oi.wavelengthHash), 0u);
}

// Failures of a whole-file read: the status, the two reports, and a record
// that releases cleanly (the sanitizer build checks for leaks).
TEST(ReadOiFits, FailuresReportTwiceAndReleaseCleanly) {
  // Each case supplies a builder for a damaged file, the status expected from it, and the text
  // that stderr must begin with. That text names the reader that failed; the report from
  // read_oi_fits comes after it.
  struct Case {
    const char *name;
    void (*build)(const std::string &);
    STATUS status;
    const char *first_report;
  } cases[] = {
      {"no OI_TARGET", [](const std::string &p) { File(p).array("A", 2).close(); },
       BAD_HDU_NUM, "CFITSIO error in read_oi_target:\n"},
      {"a VIS table without FLAG",
       [](const std::string &p) {
         File f(p);
         // This first OI_VIS is sound, so the failure comes at the second one, with a finished
         // record already in the list that the release has to free.
         f.targets({1}).array("A", 2).wavelength("W", {1e-6f}).measurement("OI_VIS", "W", "A", 2, 2);
         f.table("OI_VIS", {{"VISAMP", "2D", ""}, {"TARGET_ID", "I", ""}})
             .key("OI_REVN", 1).key("DATE-OBS", "d").key("INSNAME", "W");
         f.ints("TARGET_ID", 4, {1});
         f.close();
       },
       COL_NOT_FOUND, "CFITSIO error in read_next_oi_vis:\n"},
      {"a VIS2 cell that overflows mid-table",
       [](const std::string &p) {
         File f(p);
         f.targets({1}).array("A", 2).wavelength("W", {1e-6f});
         // CFITSIO multiplies the stored value of column 1 by TSCAL1 while reading. A stored 3
         // becomes 3 x 1e9 = 3e9, above the 32-bit limit of 2147483647, so the failure comes part
         // way through the four rows.
         f.measurement("OI_VIS2", "W", "A", 4, 2).key("TSCAL1", 1e9); // 3e9 in row 3
         f.close();
       },
       NUM_OVERFLOW, "CFITSIO error in read_next_oi_vis2:\n"},
      {"a long text for OI_REVN",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 2).wavelength("W", {1e-6f})
             .measurement("OI_VIS", "W", "A", 2, 2).close();
         // The last argument picks the occurrence of the keyword. The target, array and wavelength
         // tables hold one OI_REVN each, so the fourth belongs to the OI_VIS table.
         fixture::patch_card(p, "OI_REVN", "OI_REVN = '" + std::string(40, 'x') + "'", 4);
       },
       BAD_INTKEY, "CFITSIO error in read_next_oi_vis:\n"},
      {"an unquoted TTYPE that would overrun CFITSIO's column name",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 2).wavelength("W", {1e-6f})
             .measurement("OI_VIS", "W", "A", 2, 2).close();
         // The prefix takes 10 characters and the text 70, which fills the 80-character card and
         // leaves no room for quotes. The damage is in the OI_VIS header, the last in the file,
         // yet the report comes from read_oi_target: a malformed header stops the read at its
         // first table reader.
         fixture::patch_card(p, "TTYPE1", "TTYPE1  = " + std::string(70, 'x'), 4);
       },
       NO_QUOTE, "CFITSIO error in read_oi_target:\n"},
      {"an overrunning TTYPE in a header the file holds only in part",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 2).wavelength("W", {1e-6f})
             .measurement("OI_VIS", "W", "A", 2, 2).close();
         const std::string card = "TTYPE1  = " + std::string(70, 'x');
         fixture::patch_card(p, "TTYPE1", card, 4);
         std::ifstream in(p, std::ios::binary);
         const std::string bytes((std::istreambuf_iterator<char>(in)), {});
         // The cut keeps the 80-byte card and 120 bytes after it, a card and a half, so the header
         // breaks off before its END card. The bad TTYPE1 must still be what is reported.
         std::filesystem::resize_file(p, bytes.find(card) + 200);
       },
       NO_QUOTE, "CFITSIO error in read_oi_target:\n"},
      {"a table header without GCOUNT in its place, which CFITSIO would size its columns by",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 2).wavelength("W", {1e-6f})
             .measurement("OI_VIS", "W", "A", 2, 2).close();
         // FITS fixes the order of a table's first header cards, GCOUNT among them. Putting a
         // COMMENT card in its place leaves the later cards where they were, so only this keyword
         // is missing from its position.
         fixture::patch_card(p, "GCOUNT", "COMMENT GCOUNT was here", 4);
       },
       BAD_ORDER, "CFITSIO error in read_oi_target:\n"},
      {"a table announcing more columns than FITS allows",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 2).wavelength("W", {1e-6f})
             .measurement("OI_VIS", "W", "A", 2, 2).close();
         // FITS allows at most 999 columns in a table, so this count has to be refused from the
         // header alone, before anything is sized by it.
         fixture::patch_card(p, "TFIELDS", "TFIELDS =             16285440", 4);
       },
       BAD_TFIELDS, "CFITSIO error in read_oi_target:\n"},
      {"a wavelength table without INSNAME",
       [](const std::string &p) {
         File f(p);
         f.targets({1}).array("A", 1).measurement("OI_T3", "W", "A", 2, 2);
         f.table("OI_WAVELENGTH", {{"EFF_WAVE", "E", ""}, {"EFF_BAND", "E", ""}}).key("OI_REVN", 1);
         f.close();
       },
       KEY_NO_EXIST, "CFITSIO error in read_next_oi_wavelength:\n"},
  };
  for (const Case &c : cases) {
    const auto p = fixture::path("fail.fits");
    c.build(p);
    // The record starts zeroed because it is released even after a failed read, when parts of it
    // may never have been filled.
    oi_fits oi{};
    STATUS status = 0;
    auto o = capture([&] { read_oi_fits(p.c_str(), &oi, &status); });
    EXPECT_EQ(status, c.status) << c.name;
    // A match of rfind at position 0 means the text starts with this report, so nothing else may
    // be printed ahead of it.
    EXPECT_EQ(o.err.rfind(c.first_report, 0), 0u) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find("CFITSIO error in read_oi_fits:\n"), std::string::npos) << c.name;
    free_oi_fits(&oi);

    // Other tests hush with 1; a 7 here checks that other non-zero values silence the reports as
    // well. Only the printing changes: the returned status must be the same as in the first pass.
    oi_hush_errors = 7;
    oi = oi_fits{};
    o = capture([&] {
      STATUS s = 0;
      EXPECT_EQ(read_oi_fits(p.c_str(), &oi, &s), c.status);
    });
    // The flag is global, so it has to go back to 0 before the next case, which expects its
    // reports to be printed.
    oi_hush_errors = 0;
    EXPECT_EQ(o.err, "") << c.name;
    free_oi_fits(&oi);
  }
}

// The kinds are read in the order target, array, wavelength, vis, vis2, t3. A failure in the
// second OI_VIS therefore leaves one array and one OI_VIS in the record and never gets to OI_T3.
TEST(ReadOiFits, FailedReadKeepsWhatWasReadBeforeIt) {
  const auto p = fixture::path("partial.fits");
  File f(p);
  f.targets({1}).array("A", 2).wavelength("W", {1e-6f}).measurement("OI_VIS", "W", "A", 2, 2);
  // The table has OI_REVN and INSNAME but no DATE-OBS, which gives KEY_NO_EXIST. With that keyword
  // present, a missing column would give COL_NOT_FOUND instead.
  f.table("OI_VIS", {{"VISAMP", "2D", ""}}).key("OI_REVN", 1).key("INSNAME", "W");
  f.close();
  oi_fits oi{};
  oi.numT3 = 42; // a kind whose scan never began keeps its count
  STATUS status = 0;
  oi_hush_errors = 1;
  read_oi_fits(p.c_str(), &oi, &status);
  oi_hush_errors = 0;
  EXPECT_EQ(status, KEY_NO_EXIST);
  EXPECT_EQ(oi.numArray, 1);
  EXPECT_EQ(oi.numVis, 1);
  EXPECT_EQ(g_list_length(oi.visList), 1u);
  EXPECT_EQ(oi.numT3, 42);
  EXPECT_EQ(oi.targets.ntarget, 1);
  free_oi_fits(&oi);
}

// The whole-file read as five scans over the public table readers, one
// scan per kind from the primary HDU: the reference for the lists, counts,
// status and messages of read_oi_fits, which moves to each table directly.
template <class T>
void reference_scan(fitsfile *f, GList **list, int *count,
                    STATUS (*read_next)(fitsfile *, T *, STATUS *), void (*release)(T *),
                    STATUS *status) {
  *count = 0;
  // The table readers search forward from the current HDU, so each scan goes back to the start.
  // This makes the result independent of how the kinds are mixed in the file. The count was zeroed
  // first, so a scan that begins and finds nothing leaves 0.
  fits_movabs_hdu(f, 1, nullptr, status);
  while (*status == 0) {
    // The block is zeroed because a reader may fail before it fills the record, and the release
    // that follows must then find null pointers and zero counts.
    T *t = static_cast<T *>(calloc(1, sizeof(T)));
    // A record is released and dropped whenever the reader returns non-zero, including at the
    // normal end of the file. The list thus holds only complete tables, and the count equals its
    // length.
    if (read_next(f, t, status)) {
      release(t);
      free(t);
      break;
    }
    *list = g_list_append(*list, t);
    ++*count;
  }
  // Running out of tables is how a scan normally ends, so this one status is cleared to let the
  // next kind be scanned. Any other status stays and stops the scans that would follow.
  if (*status == END_OF_FILE)
    *status = 0;
}

void reference_read(const char *path, oi_fits *oi, STATUS *status) {
  fitsfile *f;
  // A file that cannot be opened leaves the record as it came, with both index pointers still
  // unset.
  if (fits_open_file(&f, path, READONLY, status))
    return;
  // The indexes are created empty and stay so, because outcome() does not look at them. They are
  // needed so that the record has the same form as one filled by read_oi_fits when it is released.
  oi->arrayHash = g_hash_table_new(g_str_hash, g_str_equal);
  oi->wavelengthHash = g_hash_table_new(g_str_hash, g_str_equal);
  // Each step runs only while the status is 0. After a failure the later kinds keep whatever
  // counts the caller put there, which the callers use to tell "never begun" from "none found".
  if (!read_oi_target(f, &oi->targets, status)) {
    reference_scan(f, &oi->arrayList, &oi->numArray, read_next_oi_array, free_oi_array, status);
    if (!*status)
      reference_scan(f, &oi->wavelengthList, &oi->numWavelength, read_next_oi_wavelength,
                     free_oi_wavelength, status);
    if (!*status)
      reference_scan(f, &oi->visList, &oi->numVis, read_next_oi_vis, free_oi_vis, status);
    if (!*status)
      reference_scan(f, &oi->vis2List, &oi->numVis2, read_next_oi_vis2, free_oi_vis2, status);
    if (!*status)
      reference_scan(f, &oi->t3List, &oi->numT3, read_next_oi_t3, free_oi_t3, status);
  }
  // CFITSIO closes the file even when the status is already non-zero, and keeps that earlier
  // status, so a failed read neither leaks the handle nor loses its error.
  fits_close_file(f, status);
}

std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a whole-file read leaves: status, counts, rows of each table, and
// the revision warnings and reports printed.
std::string outcome(const oi_fits &oi, STATUS status, const support::Output &o) {
  std::string s = "status " + std::to_string(status) + "; targets " +
                  std::to_string(oi.targets.ntarget);
  const struct {
    const char *kind;
    int count;
    GList *list;
  } kinds[] = {{"array", oi.numArray, oi.arrayList},
               {"wavelength", oi.numWavelength, oi.wavelengthList},
               {"vis", oi.numVis, oi.visList},
               {"vis2", oi.numVis2, oi.vis2List},
               {"t3", oi.numT3, oi.t3List}};
  for (const auto &k : kinds) {
    s += std::string("; ") + k.kind + " " + std::to_string(k.count) + ":";
    // Each list shows as the positions of its nodes, so a count that disagrees with its list is
    // visible: two OI_VIS tables print "vis 2: 0 1". The contents of the tables are not part of
    // this text, apart from the first array's name.
    for (GList *l = k.list; l; l = l->next)
      s += " " + std::to_string(g_list_position(k.list, l));
  }
  if (oi.arrayList)
    s += "; first array " + std::string(nth<oi_array>(oi.arrayList, 0)->arrname);
  // reference_read has no closing report of its own, so stderr is cut where the one from
  // read_oi_fits begins. If that text is absent, find gives npos and substr keeps everything.
  const std::string stderr_ = o.err.substr(0, o.err.find("CFITSIO error in read_oi_fits"));
  return s + "\nout: " + o.out + "\nerr: " + stderr_;
}

// read_oi_fits of the file at p gives the five scans' records, status,
// output and reports.
void expect_read_as_scans(const std::string &p) {
  oi_fits got{}, want{};
  got.numT3 = want.numT3 = 42; // a scan never begun keeps its count
  STATUS got_status = 0, want_status = 0;
  // The two reads are captured separately, so the messages of each can be compared in their own
  // order.
  auto o = capture([&] { read_oi_fits(p.c_str(), &got, &got_status); });
  auto r = capture([&] { reference_read(p.c_str(), &want, &want_status); });
  EXPECT_EQ(outcome(got, got_status, o), outcome(want, want_status, r));
  free_oi_fits(&got);
  free_oi_fits(&want);
}

TEST(ReadOiFits, SameAsScanningEachKindFromTheStart) {
  struct Case {
    const char *name;
    void (*build)(const std::string &);
  } cases[] = {
      {"kinds out of order",
       [](const std::string &p) {
         File(p).array("A1", 2).measurement("OI_T3", "W", "A1", 1, 2).targets({1})
             .wavelength("W", {1e-6f, 2e-6f}).measurement("OI_VIS", "W", "A2", 2, 2)
             .array("A2", 3).measurement("OI_VIS2", "W", "A1", 3, 2).close();
       }},
      {"a bad OI_VIS before an OI_ARRAY",
       [](const std::string &p) {
         File f(p);
         // The bad OI_VIS stands before the OI_ARRAY in the file but after it in reading order.
         // The expected result is one array, one wavelength table and one OI_VIS, then the
         // failure; OI_T3 is never begun and keeps its 42.
         f.targets({1}).wavelength("W", {1e-6f}).measurement("OI_VIS", "W", "A", 2, 1);
         f.table("OI_VIS", {{"VISAMP", "1D", ""}}).key("OI_REVN", 1).key("INSNAME", "W");
         f.array("A", 2).measurement("OI_VIS", "W", "A", 1, 1).measurement("OI_T3", "W", "A", 1, 1);
         f.close();
       }},
      {"a bad OI_ARRAY after the measurements",
       [](const std::string &p) {
         File f(p);
         // This OI_VIS2 is sound and comes first in the file, yet it must not be counted: arrays
         // are read before it, and the second OI_ARRAY, which has no ARRNAME, ends the read with
         // one array.
         f.targets({1}).wavelength("W", {1e-6f}).measurement("OI_VIS2", "W", "A", 2, 1);
         f.array("A", 1);
         f.table("OI_ARRAY", {{"TEL_NAME", "16A", ""}}).key("OI_REVN", 1);
         f.close();
       }},
      {"revision warnings in file order and kind order",
       [](const std::string &p) {
         // The last arguments are revisions. File order would give 2, 3, 4, 5, but the scans meet
         // the target, array, wavelength and vis tables in turn, which gives 3, 5, 4, 2.
         File(p).measurement("OI_VIS", "W", "A", 1, 1, 2).targets({1}, 3)
             .wavelength("W", {1e-6f}, 4).array("A", 1, 5).close();
       }},
      {"images and an ASCII table among the tables",
       [](const std::string &p) {
         File(p).image().targets({1}).ascii_table().array("A", 1).image()
             .wavelength("W", {1e-6f}).measurement("OI_VIS2", "W", "A", 1, 1).close();
       }},
      {"a binary table without EXTNAME",
       [](const std::string &p) {
         File f(p);
         // The nameless table lies between the two arrays, so the search for arrays has to get
         // past "A" and deal with this header before it could reach "B".
         f.targets({1}).array("A", 1).table("", {{"X", "D", ""}});
         f.array("B", 1).wavelength("W", {1e-6f}).close();
       }},
      {"OI_TARGET named in lower case, after an OI_ARRAY",
       [](const std::string &p) {
         File f(p);
         f.array("A", 1).targets({4, 5});
         // The target table was created last and is the current HDU, so this rewrites its name in
         // place. Whatever the scans make of the lower case, the direct read must do the same.
         f.key("EXTNAME", "oi_target");
         f.close();
       }},
      {"no OI_TARGET", [](const std::string &p) { File(p).array("A", 2).close(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = fixture::path("like-scans.fits");
    c.build(p);
    expect_read_as_scans(p);
  }
}

// Tables read ahead of their turn, and reads that fail there: the lists,
// warnings and reports still come in the scans' order.
TEST(ReadOiFits, TablesReadAheadSameAsScanningEachKindFromTheStart) {
  struct Case {
    const char *name;
    void (*build)(const std::string &);
  } cases[] = {
      {"a bad OI_ARRAY before the OI_TARGET",
       [](const std::string &p) {
         File f(p);
         // This table comes first in the file but is read after the OI_TARGET. The target's
         // revision 2 has to be dealt with before this failure, and array "A" with revision 3 is
         // never reached.
         f.table("OI_ARRAY", {{"TEL_NAME", "16A", ""}}).key("OI_REVN", 1);
         f.targets({1}, 2).array("A", 1, 3).wavelength("W", {1e-6f}).close();
       }},
      {"a bad OI_TARGET after tables with revision warnings",
       [](const std::string &p) {
         File f(p);
         // Both tables precede the OI_TARGET, but its failure ends the read before their kinds are
         // begun. If they were read ahead, their revision 2 and 3 warnings must be held back and
         // their counts stay 0.
         f.array("A", 1, 2).wavelength("W", {1e-6f}, 3);
         f.table("OI_TARGET", {{"TARGET_ID", "1I", ""}}).key("OI_REVN", 4);
         f.close();
       }},
      {"tables of earlier kinds after a read that fails ahead",
       [](const std::string &p) {
         File f(p);
         f.targets({1}).measurement("OI_VIS", "W", "A", 1, 1, 2);
         f.table("OI_VIS", {{"VISAMP", "1D", ""}}).key("OI_REVN", 3).key("INSNAME", "W");
         // These tables follow the failing OI_VIS in the file. The array (revision 5) and
         // wavelength (4) are still due before the first OI_VIS (2) and the failure, while OI_T3
         // (6) comes after it and must leave no trace.
         f.wavelength("W", {1e-6f}, 4).array("A", 1, 5).measurement("OI_T3", "W", "A", 1, 1, 6);
         f.close();
       }},
      {"a second OI_REVN before EXTNAME, in tables read at their turn",
       [](const std::string &p) {
         // The scans' searches leave the header position after EXTNAME,
         // where the table's keyword reads start.
         File f(p);
         f.table("OI_VIS", {{"VISAMP", "1D", ""}}).key("OI_REVN", 1).key("INSNAME", "W");
         f.targets({1});
         STATUS s = 0;
         // A binary table opens with eight fixed cards, so position 9 is the first free place and
         // lies ahead of EXTNAME. The header then holds two OI_REVN values, 3 before EXTNAME and 1
         // after it, and the one a reader finds shows where its search began.
         fits_insert_record(f.fptr(), 9, const_cast<char *>("OI_REVN =                    3"), &s);
         f.array("A", 1);
         fits_insert_record(f.fptr(), 9, const_cast<char *>("OI_REVN =                    4"), &s);
         f.close();
       }},
      {"a second OI_REVN before EXTNAME, in tables read ahead",
       [](const std::string &p) {
         File f(p);
         f.array("A", 1);
         STATUS s = 0;
         fits_insert_record(f.fptr(), 9, const_cast<char *>("OI_REVN =                    3"), &s);
         // The array now precedes the target, so it is passed before its turn. Its keyword search
         // must nevertheless start after EXTNAME, as it would in a scan, and not pick up the
         // inserted revision 3.
         f.targets({1});
         fits_insert_record(f.fptr(), 9, const_cast<char *>("OI_REVN =                    4"), &s);
         f.close();
       }},
      {"a bad OI_T3 read ahead, then a header the scans stop at",
       [](const std::string &p) {
         File f(p);
         f.targets({1}).array("A", 1).wavelength("W", {1e-6f});
         // The nameless table behind this one already stops the scan for arrays, long before OI_T3
         // has its turn. A failure met here by reading ahead must therefore give way to the one
         // from that header.
         f.table("OI_T3", {{"T3AMP", "1D", ""}}).key("OI_REVN", 1).key("INSNAME", "W");
         f.table("", {{"X", "D", ""}}).measurement("OI_VIS2", "W", "A", 1, 1, 2).close();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = fixture::path("read-ahead.fits");
    c.build(p);
    expect_read_as_scans(p);
  }
}

TEST(ReadOiFits, CorpusFilesSameAsScanningEachKindFromTheStart) {
  const std::filesystem::path corpus = OIFITS_CORPUS_DIR;
  // The corpus directory is set at build time and is optional, so its absence skips the test and
  // does not fail it.
  if (!std::filesystem::is_directory(corpus))
    GTEST_SKIP() << "no corpus at " << corpus;
  int files = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string p = entry.path().string();
    // The name is searched for the ending anywhere, not only at the end, so compressed files such
    // as "x.fits.gz" are taken too.
    if (!entry.is_regular_file() || (p.find(".fits") == std::string::npos &&
                                     p.find(".oifits") == std::string::npos))
      continue;
    SCOPED_TRACE(p);
    ++files;
    oi_fits got{}, want{};
    STATUS got_status = 0, want_status = 0;
    LogRecorder log;
    auto o = capture([&] { read_oi_fits(p.c_str(), &got, &got_status); });
    auto r = capture([&] { reference_read(p.c_str(), &want, &want_status); });
    EXPECT_EQ(outcome(got, got_status, o), outcome(want, want_status, r));
    // The outcome text covers counts and messages but not the values in the tables. Writing both
    // datasets and comparing the files byte by byte covers those.
    if (got_status == 0 && want_status == 0) { // every field, written back
      const std::string a = fixture::path("corpus-got.fits"), b = fixture::path("corpus-want.fits");
      STATUS sa = 0, sb = 0;
      capture([&] {
        // A leading "!" makes CFITSIO replace an existing file. It is needed because every corpus
        // file writes to the same two names.
        write_oi_fits(("!" + a).c_str(), got, &sa);
        write_oi_fits(("!" + b).c_str(), want, &sb);
      });
      EXPECT_EQ(sa, sb);
      EXPECT_EQ(file_bytes(a), file_bytes(b));
    }
    free_oi_fits(&got);
    free_oi_fits(&want);
  }
  // A corpus directory without a single matching file would otherwise pass without having compared
  // anything.
  EXPECT_GT(files, 0);
}

// The messages left on CFITSIO's stack, taken off it.
std::string cfitsio_messages() {
  std::string all;
  char message[FLEN_ERRMSG];
  // fits_read_errmsg removes the message it returns and gives 0 once the stack is empty. Draining
  // it also keeps one read's messages from showing up in the text of the next.
  while (fits_read_errmsg(message))
    all += std::string(message) + "\n";
  return all;
}

// What a whole-file read leaves, and every field, written back.
std::string read_back(const std::string &name, const char *copy) {
  oi_fits oi{};
  STATUS status = 0;
  LogRecorder log;
  auto o = capture([&] { read_oi_fits(name.c_str(), &oi, &status); });
  // outcome() cuts off the closing report of read_oi_fits, so the full stderr is added here. Both
  // sides come from that function, and the whole text must agree.
  std::string s = outcome(oi, status, o) + "\nreports: " + o.err + "\nleft: " +
                  cfitsio_messages();
  for (const std::string &w : log.warnings)
    s += "\nwarning: " + w;
  if (status == 0) {
    STATUS written = 0;
    capture([&] { write_oi_fits(("!" + fixture::path(copy)).c_str(), oi, &written); });
    s += "\nwritten " + std::to_string(written) + ": " + file_bytes(fixture::path(copy));
  }
  free_oi_fits(&oi);
  // One of the two names compared carries this 7-character driver prefix, and messages may quote
  // the name. Removing every occurrence keeps that from counting as a difference.
  for (std::size_t at; (at = s.find("file://")) != std::string::npos;)
    s.erase(at, 7);
  return s;
}

// A small plain file is read whole into memory; the same file through a
// name CFITSIO parses (a driver prefix, so read from disk as before) gives
// the same dataset, status, warnings and messages, whether the read
// succeeds, fails, or takes the scans, and compressed files still read.
TEST(ReadOiFits, InMemoryReadSameAsReadFromDisk) {
  struct Case {
    const char *name;
    void (*build)(const std::string &);
  } cases[] = {
      {"every kind, revision warnings, a missing OI_ARRAY",
       [](const std::string &p) {
         File(p).targets({1, 2}, 3).array("A", 3).wavelength("W", {1e-6f, 2e-6f})
             .measurement("OI_VIS", "W", "A", 3, 2).measurement("OI_VIS2", "W", "B", 2, 2, 2)
             .measurement("OI_T3", "W", "A", 2, 2).close();
       }},
      {"a bad OI_VIS read ahead",
       [](const std::string &p) {
         File f(p);
         f.targets({1}).wavelength("W", {1e-6f}).measurement("OI_VIS", "W", "A", 2, 1);
         f.table("OI_VIS", {{"VISAMP", "1D", ""}}).key("OI_REVN", 1).key("INSNAME", "W");
         f.array("A", 2).close();
       }},
      {"a header the scans stop at",
       [](const std::string &p) {
         File f(p);
         f.targets({1}).array("A", 1).table("", {{"X", "D", ""}});
         f.wavelength("W", {1e-6f}).close();
       }},
      {"no OI_TARGET", [](const std::string &p) { File(p).array("A", 2).close(); }},
      {"data ending early",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 1).wavelength("W", {1e-6f})
             .measurement("OI_T3", "W", "A", 200, 8).close();
         // FITS files are made of 2880-byte blocks. Taking three off the end removes rows of the
         // last table while leaving its header and a whole number of blocks.
         fixture::truncate_file(p, 2880 * 3);
       }},
      {"a last block cut short",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 1).wavelength("W", {1e-6f}).close();
         // The last table has one row, so the 100 bytes taken from its data block are only fill.
         // The file length is no longer a multiple of 2880, though, and both ways of reading must
         // treat that alike.
         fixture::truncate_file(p, 100);
       }},
      {"a VIS2 cell that overflows mid-table",
       [](const std::string &p) {
         File f(p);
         f.targets({1}).array("A", 2).wavelength("W", {1e-6f});
         f.measurement("OI_VIS2", "W", "A", 4, 2).key("TSCAL1", 1e9);
         f.close();
       }},
      {"an image cut short after the tables",
       [](const std::string &p) {
         File(p).targets({1}).array("A", 1).wavelength("W", {1e-6f}).image().close();
         // The damage is confined to the image at the end; all the tables lie before the cut.
         fixture::truncate_file(p, 2880);
       }},
      {"not a FITS file",
       [](const std::string &p) {
         // The size is exactly one FITS block, so the length gives nothing away and the content
         // has to be what is refused.
         std::ofstream(p) << std::string(2880, 'x');
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = fixture::path("in-memory.fits");
    c.build(p);
    // Both calls read the same file; only the prefix differs, and it decides which way the file is
    // opened.
    EXPECT_EQ(read_back(p, "in-memory-got.fits"), read_back("file://" + p, "in-memory-want.fits"));
  }
  const auto p = fixture::path("in-memory-plain.fits");
  cases[0].build(p);
  const std::string gz = fixture::path("in-memory-plain.fits.gz");
  // gzip will not simply overwrite an existing output file, so one left by an earlier run is
  // removed first. The -k option keeps the plain file, which the comparison below still reads.
  std::filesystem::remove(gz);
  ASSERT_EQ(std::system(("gzip -k " + p).c_str()), 0);
  // The two calls can share one output name because each writes the file and takes its bytes into
  // the returned text before it ends.
  EXPECT_EQ(read_back(gz, "in-memory-gz.fits"), read_back(p, "in-memory-gz.fits"));
}

TEST(ReadOiFits, FilesThatCannotBeOpenedLeaveTheRecordUntouched) {
  const auto junk = fixture::path("not-fits.txt");
  FILE *out = fopen(junk.c_str(), "w");
  fputs("this is not a FITS file\n", out);
  fclose(out);
  for (const std::string &p : {fixture::path("does-not-exist.fits"), junk}) {
    oi_fits oi{};
    STATUS status = 0;
    auto o = capture([&] { read_oi_fits(p.c_str(), &oi, &status); });
    EXPECT_NE(status, 0) << p;
    EXPECT_EQ(o.err.rfind("CFITSIO error in read_oi_fits:\n", 0), 0u) << p;
    // A null index shows that the read gave up before it set anything in the record. Releasing
    // such a record must still work.
    EXPECT_EQ(oi.arrayHash, nullptr);
    free_oi_fits(&oi);
  }
  oi_fits oi{};
  // By CFITSIO's convention a function called with a non-zero status does nothing and returns it.
  // The 55 must come back unchanged, with no attempt to open the name and no report.
  STATUS status = 55;
  auto o = capture([&] { EXPECT_EQ(read_oi_fits("nothing", &oi, &status), 55); });
  EXPECT_EQ(o.out + o.err, "");
}

// Files whose headers promise more than they hold: the read fails with a
// status and allocates nothing out of proportion to the file.
TEST(ReadOiFits, DataEndingEarlyIsAReadErrorNotTheEndOfTheTables) {
  const auto p = fixture::path("truncated.fits");
  File(p).targets({1}).array("A", 1).wavelength("W", {1e-6f})
      .measurement("OI_T3", "W", "A", 200, 8).close();
  fixture::truncate_file(p, 2880 * 3); // the last rows of OI_T3 are gone
  for (int hush : {0, 1}) {
    oi_fits oi{};
    STATUS status = 0;
    oi_hush_errors = hush;
    auto o = capture([&] { read_oi_fits(p.c_str(), &oi, &status); });
    oi_hush_errors = 0;
    EXPECT_NE(status, 0);
    // END_OF_FILE is what ends a scan normally. If short data gave that status, the cut table
    // would pass for the end of the file and the read would seem to succeed.
    EXPECT_NE(status, END_OF_FILE);
    // The scan for OI_T3 did begin, so its count is 0: a table that fails part way is not counted.
    EXPECT_EQ(oi.numT3, 0);
    if (!hush)
      EXPECT_NE(o.err.find("CFITSIO error in read_next_oi_t3:\n"), std::string::npos);
    free_oi_fits(&oi);
  }
}

TEST(ReadOiFits, CountsTheFileCannotHoldAllocateNothing) {
  struct Case {
    const char *name;
    const char *keyword;
    const char *card;
    int occurrence;
  } cases[] = {
      {"2^31 targets", "NAXIS2", "NAXIS2  =           2147483647", 1},
      {"2^31 VIS2 rows", "NAXIS2", "NAXIS2  =           2147483647", 4},
      {"10^9 array rows", "NAXIS2", "NAXIS2  =           1000000000", 2},
  };
  for (const Case &c : cases) {
    const auto p = fixture::path("huge.fits");
    File(p).targets({1}).array("A", 1).wavelength("W", {1e-6f})
        .measurement("OI_VIS2", "W", "A", 2, 2).close();
    fixture::patch_card(p, c.keyword, c.card, c.occurrence);
    oi_fits oi{};
    STATUS status = 0;
    oi_hush_errors = 1;
    read_oi_fits(p.c_str(), &oi, &status);
    oi_hush_errors = 0;
    EXPECT_NE(status, 0) << c.name;
    EXPECT_NE(status, END_OF_FILE) << c.name;
    free_oi_fits(&oi);
  }
}

TEST(ReadOiFits, HugeRepeatCountInASmallFileFails) {
  const auto p = fixture::path("huge-repeat.fits");
  File(p).targets({1}).measurement("OI_VIS2", "W", "A", 1, 2).close();
  // Widen VIS2DATA to 10^8 channels and the row to match; the data is absent.
  fixture::patch_card(p, "TFORM5", "TFORM5  = '100000000D'", 2);
  // The row width has to agree with the columns, or the header itself would be at fault. 10^8
  // doubles of 8 bytes take 800000000, and the other columns of the two-channel row take the
  // remaining 64.
  fixture::patch_card(p, "NAXIS1", "NAXIS1  =            800000064", 2);
  oi_fits oi{};
  STATUS status = 0;
  oi_hush_errors = 1;
  read_oi_fits(p.c_str(), &oi, &status);
  oi_hush_errors = 0;
  EXPECT_NE(status, 0);
  EXPECT_NE(status, END_OF_FILE);
  free_oi_fits(&oi);
}

TEST(Dataset, InitThenFreeAndLookupsOnEmpty) {
  // The record is deliberately left without an initialiser, so init_oi_fits alone has to make it
  // fit for lookups and release.
  oi_fits oi;
  init_oi_fits(&oi);
  EXPECT_EQ(oi.targets.ntarget, 0);
  EXPECT_EQ(oi.targets.targ, nullptr);
  EXPECT_EQ(oi_fits_lookup_target(&oi, 1), nullptr);
  EXPECT_EQ(oi_fits_lookup_array(&oi, "A"), nullptr);
  EXPECT_EQ(oi_fits_lookup_element(&oi, "A", 1), nullptr);
  free_oi_fits(&oi);
}

TEST(Dataset, LookupsTakeTheFirstOfEqualNumbers) {
  const auto p = fixture::path("dups.fits");
  {
    File g(p);
    g.targets({4, 4}).array("A", 2);
    g.ints("STA_INDEX", 2, {1}); // both elements now carry station 1
    g.wavelength("W", {1e-6f}).measurement("OI_VIS2", "W", "A", 1, 1);
    g.close();
  }
  Dataset d(p);
  ASSERT_EQ(d.status, 0);
  // Both targets have number 4, so comparing the address, not the value, is what shows that the
  // first one was returned.
  EXPECT_EQ(oi_fits_lookup_target(&d.oi, 4), &d.oi.targets.targ[0]);
  EXPECT_EQ(oi_fits_lookup_element(&d.oi, "A", 1), &nth<oi_array>(d.oi.arrayList, 0)->elem[0]);
}

// Duplicates share no block with their source.
TEST(Duplicate, DeepCopiesOfEveryKind) {
  const auto p = fixture::path("dup-src.fits");
  File(p).targets({1, 2}).array("A", 3).wavelength("W", {1e-6f, 2e-6f})
      .measurement("OI_VIS", "W", "A", 2, 2).measurement("OI_VIS2", "W", "A", 2, 2)
      .measurement("OI_T3", "W", "A", 2, 2).measurement("OI_T3", "W", "A", 0, 5).close();
  Dataset d(p);
  ASSERT_EQ(d.status, 0);

  oi_vis *src = nth<oi_vis>(d.oi.visList, 0);
  oi_vis *copy = dup_oi_vis(src);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->arrname, "A");
  EXPECT_EQ(copy->revision, 1);
  EXPECT_NE(copy->record, src->record);
  // The record array and the per-channel arrays inside it are separate pointers. Copying the
  // records alone would still leave both tables sharing channel data, so the second record's
  // pointer is checked too.
  EXPECT_NE(copy->record[1].visphi, src->record[1].visphi);
  // Writing through the copy and reading the source shows the separation in effect: the source
  // keeps 200.0 and its flag of 1.
  copy->record[1].visamp[0] = -1.0;
  copy->record[1].flag[1] = 9;
  EXPECT_DOUBLE_EQ(src->record[1].visamp[0], 200.0);
  EXPECT_EQ(src->record[1].flag[1], 1);
  EXPECT_DOUBLE_EQ(copy->record[1].visphierr[1], src->record[1].visphierr[1]);
  // The release function frees what the table holds but not the struct itself. A duplicate is a
  // heap block owned by the caller, so it takes both calls, in this order.
  free_oi_vis(copy);
  free(copy);

  oi_t3 *empty = dup_oi_t3(nth<oi_t3>(d.oi.t3List, 1));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->numrec, 0);
  EXPECT_EQ(empty->nwave, 5);
  free_oi_t3(empty);
  free(empty);

  oi_target *t = dup_oi_target(&d.oi.targets);
  oi_array *a = dup_oi_array(nth<oi_array>(d.oi.arrayList, 0));
  oi_wavelength *w = dup_oi_wavelength(nth<oi_wavelength>(d.oi.wavelengthList, 0));
  oi_vis2 *v2 = dup_oi_vis2(nth<oi_vis2>(d.oi.vis2List, 0));
  oi_t3 *t3 = dup_oi_t3(nth<oi_t3>(d.oi.t3List, 0));
  EXPECT_STREQ(t->targ[1].target, "star2");
  EXPECT_NE(t->targ, d.oi.targets.targ);
  EXPECT_DOUBLE_EQ(a->elem[2].staxyz[1], 3.2);
  EXPECT_FLOAT_EQ(w->eff_wave[1], 2e-6f);
  EXPECT_NE(w->eff_band, nth<oi_wavelength>(d.oi.wavelengthList, 0)->eff_band);
  EXPECT_DOUBLE_EQ(v2->record[1].vis2err[1], 211.0);
  EXPECT_DOUBLE_EQ(t3->record[0].t3amperr[1], 111.0);
  free_oi_target(t);
  free_oi_array(a);
  free_oi_wavelength(w);
  free_oi_vis2(v2);
  free_oi_t3(t3);
  free(t);
  free(a);
  free(w);
  free(v2);
  free(t3);
}

TEST(Release, EmptyTablesReleaseCleanly) {
  // A zeroed table has null pointers and zero counts, the state left when a reader fails before it
  // allocates anything. reference_scan releases such records, so these calls must accept them.
  oi_target t{};
  oi_array a{};
  oi_wavelength w{};
  oi_vis v{};
  oi_vis2 v2{};
  oi_t3 t3{};
  free_oi_target(&t);
  free_oi_array(&a);
  free_oi_wavelength(&w);
  free_oi_vis(&v);
  free_oi_vis2(&v2);
  free_oi_t3(&t3);
}

} // namespace
