// The table reader: searches, the six readers, their diagnostics and the
// files they must refuse without a crash or a leak.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "exchange.h"
#include "fixture.h"
#include "support.h"

using fixture::Col;
using fixture::File;
using support::capture;
using support::Open;

namespace {

// Every reader is told apart by the record it fills; a zeroed record
// releases cleanly whatever the read did.
template <class T> struct Cleared {
  T rec{};
  // Held as a pointer, so one template serves any record whose release function takes T *. The
  // pairing is checked at compile time: free_oi_array cannot be given to a Cleared<oi_target>.
  void (*release)(T *);
  explicit Cleared(void (*r)(T *)) : release(r) {}
  // Runs on every way out of a test, including the early return of a failing ASSERT. Where the
  // tests declare it after the Open, it is destroyed first, so the record goes before the file is
  // closed.
  ~Cleared() { release(&rec); }
};

// Checks the second row because it exposes mistakes the first would hide. The ids are 7 then 3, so
// a reader that repeated row 1, or put the rows in order of id, would leave 7 in targ[1].
TEST(ReadTarget, ReadsEveryColumnOfEveryRow) {
  const auto p = fixture::path("targets.fits");
  File(p).targets({7, 3}).close();
  Open f(p);
  Cleared<oi_target> t(free_oi_target);
  STATUS status = 0;
  ASSERT_EQ(read_oi_target(f, &t.rec, &status), 0);
  // An ASSERT, since the lines below index targ[1] and must not run when fewer than two rows were
  // read.
  ASSERT_EQ(t.rec.ntarget, 2);
  EXPECT_EQ(t.rec.revision, 1);
  const target &second = t.rec.targ[1];
  EXPECT_EQ(second.target_id, 3);
  EXPECT_STREQ(second.target, "star3");
  EXPECT_DOUBLE_EQ(second.raep0, 21.0);
  EXPECT_DOUBLE_EQ(second.decep0, -40.5);
  EXPECT_FLOAT_EQ(second.equinox, 2000.0f);
  EXPECT_DOUBLE_EQ(second.sysvel, 1500.0);
  EXPECT_STREQ(second.veltyp, "LSR");
  EXPECT_STREQ(second.veldef, "OPTICAL");
  EXPECT_DOUBLE_EQ(second.pmdec_err, 2e-5);
  EXPECT_FLOAT_EQ(second.parallax, 0.0005f);
  EXPECT_STREQ(second.spectyp, "G2V");
}

TEST(ReadTarget, FailuresReportTheirStatusOnceUnlessHushed) {
  // The builders are lambdas without captures, which convert to plain function pointers and let
  // the table stay a simple array.
  struct Case {
    const char *name;
    void (*build)(File &);
    STATUS expected;
  } cases[] = {
      {"no OI_TARGET", [](File &f) { f.array("A", 1); }, BAD_HDU_NUM},
      {"no OI_REVN",
       [](File &f) { f.table("OI_TARGET", {{"TARGET_ID", "I", ""}}); },
       KEY_NO_EXIST},
      {"a missing column",
       [](File &f) {
         f.table("OI_TARGET", {{"TARGET_ID", "I", ""}}).key("OI_REVN", 1);
         // The row is essential: the same table without rows reads with status 0, as
         // EmptyTableNeedsNoColumns shows, so the missing columns would go unnoticed.
         f.ints("TARGET_ID", 1, {1});
       },
       COL_NOT_FOUND},
  };
  for (const Case &c : cases) {
    const auto p = fixture::path("target-fail.fits");
    {
      File f(p);
      c.build(f);
      f.close();
    }
    // The file is opened afresh for each setting, so the second read starts from the same position
    // and a zero status, not from where the failed one stopped.
    for (int hush : {0, 1}) {
      Open f(p);
      Cleared<oi_target> t(free_oi_target);
      STATUS status = 0;
      oi_hush_errors = hush;
      auto o = capture([&] { read_oi_target(f, &t.rec, &status); });
      // The flag is global and outlives the test. It is put back before the checks so that later
      // reads, here and in other tests, print their errors again.
      oi_hush_errors = 0;
      EXPECT_EQ(status, c.expected) << c.name;
      // rfind with position 0 can only match at the very start, so comparing with 0 means "begins
      // with". Only the heading is fixed; the CFITSIO text after it is left open.
      if (hush)
        EXPECT_EQ(o.err, "") << c.name;
      else
        EXPECT_EQ(o.err.rfind("CFITSIO error in read_oi_target:\n", 0), 0u)
            << c.name << ": " << o.err;
      EXPECT_EQ(o.out, "");
    }
  }
}

TEST(ReadTarget, EmptyTableNeedsNoColumns) {
  const auto p = fixture::path("target-empty.fits");
  File(p).table("OI_TARGET", {{"TARGET_ID", "I", ""}}).key("OI_REVN", 1).close();
  Open f(p);
  Cleared<oi_target> t(free_oi_target);
  STATUS status = 0;
  EXPECT_EQ(read_oi_target(f, &t.rec, &status), 0);
  EXPECT_EQ(t.rec.ntarget, 0);
}

// Builds one table of each of the six kinds, all with revision 2, and reads them through
// read_oi_fits. A strange revision is only a warning: the status stays 0 and the value 2 is
// stored. Hushing covers errors alone, so the warnings must still appear.
TEST(ReadAnyTable, OtherRevisionWarnsOnStandardOutputEvenWhenHushed) {
  const auto p = fixture::path("revision2.fits");
  File(p).targets({1}, 2).array("A", 1, 2).wavelength("W", {1e-6f}, 2)
      .measurement("OI_VIS", "W", "A", 1, 1, 2)
      .measurement("OI_VIS2", "W", "A", 1, 1, 2)
      .measurement("OI_T3", "W", "A", 1, 1, 2).close();
  oi_hush_errors = 1;
  support::Output o;
  {
    support::Dataset d(p);
    // Only what is printed while the lambda runs lands in the output compared below, so the second
    // read of the file is the one whose warnings are counted.
    o = capture([&] {
      oi_fits again{};
      STATUS status = 0;
      read_oi_fits(p.c_str(), &again, &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(again.targets.revision, 2);
      EXPECT_EQ(support::nth<oi_t3>(again.t3List, 0)->revision, 2);
      free_oi_fits(&again);
    });
  }
  oi_hush_errors = 0;
  // These are the names as the warnings spell them, in the order the tables are read. The first
  // one says OI_TARGETS although the extension is called OI_TARGET.
  const char *tables[] = {"OI_TARGETS", "OI_ARRAY", "OI_WAVELENGTH",
                          "OI_VIS", "OI_VIS2", "OI_T3"};
  std::string expected;
  for (const char *t : tables)
    expected += std::string("WARNING! Expecting value 1 for OI_REVN keyword in ") +
                t + " table. Got 2\n";
  // Comparing the whole text checks the order as well, and that each table warns exactly once; a
  // repeated or additional line fails.
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
}

// OI_REVN's text is checked before it is converted: CFITSIO 4.2 aborts the
// process converting a long text that is no integer.  Only an integer is
// taken, and one beyond an int is refused as CFITSIO refuses it.
TEST(ReadAnyTable, RevisionMustBeAnInteger) {
  const std::string digits60(60, '1'), text40 = "'" + std::string(40, 'x') + "'";
  // The two overflow cases differ in kind: 99999999999 fits 64 bits but not an int, whose largest
  // value is 2147483647, while sixty digits fit neither. Both must end in NUM_OVERFLOW. An empty
  // message is found in any text, so those cases make no demand on standard error.
  struct Case {
    std::string value; // the card's text after "OI_REVN = "
    STATUS status;
    int revision;
    const char *message;
  } cases[] = {
      {"                   2", 0, 2, ""},
      {"+1", 0, 1, ""},
      {text40, BAD_INTKEY, -1, "keyword OI_REVN is not an integer"},
      {"'1'", BAD_INTKEY, -1, "keyword OI_REVN is not an integer"},
      {"1.0", BAD_INTKEY, -1, "keyword OI_REVN is not an integer"},
      {"T", BAD_INTKEY, -1, "keyword OI_REVN is not an integer"},
      {"-", BAD_INTKEY, -1, "keyword OI_REVN is not an integer"},
      {digits60, NUM_OVERFLOW, -1, "keyword OI_REVN is out of range"},
      {"99999999999", NUM_OVERFLOW, -1, "keyword OI_REVN is out of range"},
      {"", VALUE_UNDEFINED, -1, ""},
  };
  const auto p = fixture::path("revision-text.fits");
  for (const Case &c : cases) {
    // Written again for every case because the patch below changes the file on disk. The card is
    // replaced as raw text after closing, which allows values that are not valid integers.
    File(p).targets({1}).close();
    fixture::patch_card(p, "OI_REVN", "OI_REVN = " + c.value);
    Open in(p);
    Cleared<oi_target> t(free_oi_target);
    // A value no case expects from a successful read. Finding it still there after a failure shows
    // that the reader stores the revision only once it has been accepted.
    t.rec.revision = -1;
    STATUS status = 0;
    auto o = capture([&] { read_oi_target(in, &t.rec, &status); });
    EXPECT_EQ(status, c.status) << c.value;
    EXPECT_EQ(t.rec.revision, c.revision) << c.value;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.value << ": " << o.err;
    // An accepted revision, even 2 or +1, must not stop the read: the table's one row is still
    // counted.
    if (c.status == 0)
      EXPECT_EQ(t.rec.ntarget, 1) << c.value;
  }
}

// The readers follow CFITSIO's convention of an inherited status: a call that finds it nonzero
// returns it unchanged and touches nothing. This lets callers chain several calls and check once
// at the end.
TEST(ReadAnyTable, NonzeroStatusOnEntryDoesNothing) {
  const auto p = fixture::path("entry.fits");
  File(p).targets({1}).array("A", 1).close();
  Open f(p);
  int hdu0, hdu1;
  // The current HDU is noted because the read_next functions search onward from it. A call that
  // moved it despite the error would make a later search skip tables.
  fits_get_hdu_num(f, &hdu0);
  oi_target t{};
  oi_array a{};
  oi_vis v{};
  auto o = capture([&] {
    STATUS status = 123;
    EXPECT_EQ(read_oi_target(f, &t, &status), 123);
    // read_oi_array takes a plain char *, hence the cast of the literal. It holds only as long as
    // the reader does not write to the name.
    EXPECT_EQ(read_oi_array(f, const_cast<char *>("A"), &a, &status), 123);
    EXPECT_EQ(read_next_oi_array(f, &a, &status), 123);
    EXPECT_EQ(read_next_oi_vis(f, &v, &status), 123);
  });
  fits_get_hdu_num(f, &hdu1);
  EXPECT_EQ(hdu0, hdu1);
  EXPECT_EQ(o.out + o.err, "");
  // Null pointers show that nothing was allocated, which is also why these records are not
  // released.
  EXPECT_EQ(t.targ, nullptr);
  EXPECT_EQ(a.elem, nullptr);
}

// String columns narrower and wider than their fields: the field keeps what
// fits, and nothing beyond it is written.
TEST(ReadStrings, WideColumnsAreCutNarrowOnesReadAsTheyAre) {
  const auto p = fixture::path("strings.fits");
  const char *longname = "A_TARGET_NAME_OF_THIRTY_CHARS!";
  // Each text column has a width unlike that of its field. TARGET (32A) and SPECTYP (70A) are cut
  // to 16 characters and VELDEF (26A) to 8, while VELTYP (2A) is narrower and comes back whole.
  // The 30 characters of longname thus become "A_TARGET_NAME_OF".
  File f(p);
  f.table("OI_TARGET",
          {{"TARGET_ID", "I", ""}, {"TARGET", "32A", ""}, {"RAEP0", "D", ""},
           {"DECEP0", "D", ""}, {"EQUINOX", "E", ""}, {"RA_ERR", "D", ""},
           {"DEC_ERR", "D", ""}, {"SYSVEL", "D", ""}, {"VELTYP", "2A", ""},
           {"VELDEF", "26A", ""}, {"PMRA", "D", ""}, {"PMDEC", "D", ""},
           {"PMRA_ERR", "D", ""}, {"PMDEC_ERR", "D", ""}, {"PARALLAX", "E", ""},
           {"PARA_ERR", "E", ""}, {"SPECTYP", "70A", ""}})
      .key("OI_REVN", 1);
  f.ints("TARGET_ID", 1, {1}).text("TARGET", 1, longname).text("VELTYP", 1, "AB");
  f.text("VELDEF", 1, "OPTICAL_AND_MORE").text("SPECTYP", 1, longname);
  f.close();
  Open in(p);
  Cleared<oi_target> t(free_oi_target);
  STATUS status = 0;
  ASSERT_EQ(read_oi_target(in, &t.rec, &status), 0);
  EXPECT_STREQ(t.rec.targ[0].target, "A_TARGET_NAME_OF");
  EXPECT_STREQ(t.rec.targ[0].veltyp, "AB");
  EXPECT_STREQ(t.rec.targ[0].veldef, "OPTICAL_");
  EXPECT_STREQ(t.rec.targ[0].spectyp, "A_TARGET_NAME_OF");
}

// An OI_ARRAY of four elements whose name columns have the given formats.
// Its STA_INDEX format picks the reader's path: "I" lets it read the table
// in chunks of rows, "K" (64-bit, which may not fit an int) row by row.
void array_with_names(File &f, const std::string &tel, const std::string &sta,
                      const char *index) {
  // TEL_NAME must stay the first column: the test of variable-length text writes its descriptor to
  // column 1 and patches TFORM1.
  f.table("OI_ARRAY", {{"TEL_NAME", tel, ""}, {"STA_NAME", sta, ""},
                       {"STA_INDEX", index, ""}, {"DIAMETER", "E", ""},
                       {"STAXYZ", "3D", ""}});
  f.key("OI_REVN", 1).key("ARRNAME", "A").key("FRAME", "GEOCENTRIC");
  f.key("ARRAYX", 0.0).key("ARRAYY", 0.0).key("ARRAYZ", 0.0);
  // Writing a cell beyond the last row extends the table, so this loop is what gives it four rows.
  // Each index equals its row number, which lets a test notice rows that were mixed up or
  // overwritten.
  for (int r = 1; r <= 4; ++r)
    f.ints("STA_INDEX", r, {r});
}

// CFITSIO copies the null text "NULL" into every cell whose first byte is
// NUL; columns narrower than it (AMBER writes a 2A STA_NAME) must neither
// overflow nor run into their neighbours.
TEST(ReadStrings, NulFirstCellsReadAsNullInColumnsOfAnyWidth) {
  // Built with an explicit length, because a string made from the literal "\0" would be empty and
  // write no byte.
  const std::string nul(1, '\0');
  for (const char *index : {"I", "K"})
    for (int width : {1, 2, 3, 4, 5, 16}) {
      const std::string names = std::to_string(width) + "A";
      const auto p = fixture::path("null-text.fits");
      {
        File f(p);
        f.targets({1});
        array_with_names(f, names, names, index);
        // The two NUL cells stand between filled ones. If the null text of row 3 ran on in a
        // narrow column, it would spoil the "Z" of row 4.
        f.text("TEL_NAME", 1, "ABCDEFGHIJKLMNOP").bytes("TEL_NAME", 2, nul);
        f.bytes("TEL_NAME", 3, nul).text("TEL_NAME", 4, "Z");
        for (int r = 1; r <= 4; ++r)
          f.bytes("STA_NAME", r, nul);
        f.close();
      }
      const std::string where = names + " with STA_INDEX " + index;
      Open in(p);
      Cleared<oi_array> a(free_oi_array);
      STATUS status = 0;
      ASSERT_EQ(read_next_oi_array(in, &a.rec, &status), 0) << where;
      ASSERT_EQ(a.rec.nelement, 4) << where;
      const element *e = a.rec.elem;
      // Takes the first width characters of the name: "ABC" for width 3, and all 16 for the widest
      // column.
      EXPECT_EQ(std::string(e[0].tel_name), std::string("ABCDEFGHIJKLMNOP", width)) << where;
      EXPECT_STREQ(e[1].tel_name, "NULL") << where;
      EXPECT_STREQ(e[2].tel_name, "NULL") << where;
      EXPECT_STREQ(e[3].tel_name, "Z") << where;
      for (int r = 0; r < 4; ++r) {
        EXPECT_STREQ(e[r].sta_name, "NULL") << where << ", row " << r + 1;
        EXPECT_EQ(e[r].sta_index, r + 1) << where;
      }
    }
}

// Variable-length text cells are read as long as their descriptor says, and
// only when it stays within the column's declared maximum and the heap
// (CFITSIO follows the descriptor unchecked).
TEST(ReadStrings, VariableLengthTextIsReadWithinItsDescriptorsBounds) {
  const std::string longer(40, 'x');
  // A claim of 0x7fffffff bytes breaks both limits when a maximum of 8 is declared, and the
  // maximum is what gets reported. Without one the heap limit must catch it. The last case has a
  // permitted length of 3 but starts 1000000 bytes into the heap, so its offset alone condemns it.
  struct Case {
    const char *name;
    const char *form;
    const char *text;       // written to TEL_NAME of row 1
    LONGLONG length, offset; // a descriptor written over it, unless length < 0
    STATUS status;
    const char *read; // the tel_name read, or the message of the failure
  } cases[] = {
      {"within the maximum", "1PA(8)", "VLT", -1, 0, 0, "VLT"},
      {"64-bit descriptors", "1QA(8)", "VLT", -1, 0, 0, "VLT"},
      {"no maximum declared", "1PA", "A_NAME_LONGER_THAN_THE_FIELD", -1, 0, 0,
       "A_NAME_LONGER_TH"},
      {"longer than the maximum", "1PA(8)", longer.c_str(), -1, 0, BAD_HEAP_PTR,
       "variable-length text longer than its column's maximum"},
      {"2 GB claimed", "1PA(8)", "VLT", 0x7fffffff, 0, BAD_HEAP_PTR,
       "variable-length text longer than its column's maximum"},
      {"2 GB claimed, no maximum", "1PA", "VLT", 0x7fffffff, 0, BAD_HEAP_PTR,
       "variable-length text lies outside the heap"},
      {"past the heap", "1QA(8)", "VLT", 3, 1000000, BAD_HEAP_PTR,
       "variable-length text lies outside the heap"},
  };
  for (const Case &c : cases) {
    const auto p = fixture::path("vla-text.fits");
    {
      File f(p);
      array_with_names(f, c.form, "16A", "I");
      f.text("TEL_NAME", 1, c.text);
      for (int r = 2; r <= 4; ++r) // CFITSIO fails reading an empty cell (308)
        f.text("TEL_NAME", r, "T");
      // Redirects the descriptor of row 1 without touching the text already in the heap. It has to
      // follow the writing of the text, which sets a correct descriptor of its own.
      if (c.length >= 0) {
        STATUS s = 0;
        fits_write_descript(f.fptr(), 1, 1, c.length, c.offset, &s);
        ASSERT_EQ(s, 0) << c.name;
      }
      f.close();
    }
    // CFITSIO widened the declared maximum to the longest text written.
    fixture::patch_card(p, "TFORM1", std::string("TFORM1  = '") + c.form + "'");
    // The file is opened only after TFORM1 is put back. With the widened maximum of 40 the text of
    // 40 characters would count as within bounds.
    Open in(p);
    Cleared<oi_array> a(free_oi_array);
    STATUS status = 0;
    auto o = capture([&] { read_next_oi_array(in, &a.rec, &status); });
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == 0)
      EXPECT_STREQ(a.rec.elem[0].tel_name, c.read) << c.name;
    else
      EXPECT_NE(o.err.find(c.read), std::string::npos) << c.name << ": " << o.err;
  }
}

TEST(ReadArray, ReadsHeaderAndElements) {
  const auto p = fixture::path("array.fits");
  File(p).targets({1}).array("VLTI", 3).close();
  Open f(p);
  Cleared<oi_array> a(free_oi_array);
  STATUS status = 0;
  ASSERT_EQ(read_next_oi_array(f, &a.rec, &status), 0);
  EXPECT_STREQ(a.rec.arrname, "VLTI");
  EXPECT_STREQ(a.rec.frame, "GEOCENTRIC");
  EXPECT_DOUBLE_EQ(a.rec.arrayz, 3.0);
  // An ASSERT, because the checks below reach into the third element.
  ASSERT_EQ(a.rec.nelement, 3);
  EXPECT_STREQ(a.rec.elem[2].tel_name, "T3");
  EXPECT_STREQ(a.rec.elem[2].sta_name, "S3");
  EXPECT_EQ(a.rec.elem[2].sta_index, 3);
  EXPECT_FLOAT_EQ(a.rec.elem[2].diameter, 1.8f);
  EXPECT_DOUBLE_EQ(a.rec.elem[2].staxyz[0], 3.1);
  EXPECT_DOUBLE_EQ(a.rec.elem[2].staxyz[2], 3.3);
}

// The two searches: in file order past images, ASCII tables and other
// names; and by name from the start of the file.
TEST(Search, NextPassesOverOtherExtensionsAndNeverLooksBack) {
  const auto p = fixture::path("search.fits");
  File(p).targets({1}).array("FIRST", 1).image().ascii_table()
      .array("SECOND", 2).close();
  Open f(p);
  STATUS status = 0;
  oi_array a{};
  ASSERT_EQ(read_next_oi_array(f, &a, &status), 0);
  EXPECT_STREQ(a.arrname, "FIRST");
  // The same record takes the next table, so its elements are released first; the following read
  // would otherwise lose the only pointer to them.
  free_oi_array(&a);
  ASSERT_EQ(read_next_oi_array(f, &a, &status), 0); // past the image and ASCII table
  EXPECT_STREQ(a.arrname, "SECOND");
  EXPECT_EQ(a.nelement, 2);
  free_oi_array(&a);
  // Reaching the end of the file is how a scan normally finishes, so it gives END_OF_FILE without
  // a message even though errors are not hushed here.
  auto o = capture([&] { EXPECT_EQ(read_next_oi_array(f, &a, &status), END_OF_FILE); });
  EXPECT_EQ(o.out + o.err, "");

  // The status must be cleared, or the next call would return at once. The scan has by now passed
  // every table, so finding FIRST proves that the search by name starts again from the beginning.
  status = 0;
  ASSERT_EQ(read_oi_array(f, const_cast<char *>("FIRST"), &a, &status), 0);
  EXPECT_EQ(a.nelement, 1);
  free_oi_array(&a);
}

TEST(Search, BinaryTableWithoutExtnameStopsTheScanButNotTheNameSearch) {
  const auto p = fixture::path("noextname.fits");
  File f(p);
  // The nameless table lies between the target table and the array, so both searches have to deal
  // with it before they reach "A".
  f.targets({1}).table("", {{"X", "D", ""}}).array("A", 1);
  f.close();
  Open in(p);
  oi_array a{};
  STATUS status = 0;
  auto o = capture([&] { read_next_oi_array(in, &a, &status); });
  EXPECT_EQ(status, KEY_NO_EXIST);
  EXPECT_EQ(o.err.rfind("CFITSIO error in read_next_oi_array:\n", 0), 0u);
  EXPECT_EQ(a.elem, nullptr);
  // The same open file is used after the failed scan, which shows that the failure leaves it
  // usable and that a missing EXTNAME is simply passed over here.
  status = 0;
  EXPECT_EQ(read_oi_array(in, const_cast<char *>("A"), &a, &status), 0);
  free_oi_array(&a);
}

TEST(Search, NamesMatchExactlyAfterTrailingBlanks) {
  const auto p = fixture::path("names.fits");
  File f(p);
  f.targets({1});
  // Differs from the wanted extension name only in case. The search for LOWER below must therefore
  // fail, although the ARRNAME itself matches.
  f.table("oi_array", {{"STA_INDEX", "I", ""}}).key("OI_REVN", 1).key("ARRNAME", "LOWER");
  f.array("PADDED", 0);
  // Rewrites both names of the table just added with trailing blanks, which FITS does not count as
  // part of a string value. The reader must match it all the same and return the name without
  // them.
  f.key("EXTNAME", "OI_ARRAY  ").key("ARRNAME", "PADDED  ");
  f.array("PADDED", 2); // the same name again: the first one wins
  f.table("OI_ARRAY", {{"STA_INDEX", "I", ""}}).key("OI_REVN", 1); // no ARRNAME
  f.close();
  Open in(p);
  STATUS status = 0;
  oi_array a{};
  ASSERT_EQ(read_oi_array(in, const_cast<char *>("PADDED"), &a, &status), 0);
  // The row count tells the two PADDED tables apart: 0 is the first, 2 the second.
  EXPECT_EQ(a.nelement, 0);
  EXPECT_STREQ(a.arrname, "PADDED");
  free_oi_array(&a);
  // This search runs through the whole file, including the last table without an ARRNAME. That
  // table counts as no match, so the result is BAD_HDU_NUM and not KEY_NO_EXIST.
  auto o = capture([&] {
    read_oi_array(in, const_cast<char *>("LOWER"), &a, &status);
  });
  EXPECT_EQ(status, BAD_HDU_NUM);
  EXPECT_EQ(o.err.rfind("CFITSIO error in read_oi_array:\n", 0), 0u);
}

TEST(ReadWavelength, ThreeTablesThenEndOfFileSilently) {
  const auto p = fixture::path("waves.fits");
  File(p).targets({1}).wavelength("A", {1e-6f}).wavelength("B", {1e-6f, 2e-6f})
      .wavelength("C", {}).close();
  Open f(p);
  STATUS status = 0;
  // Starts the scan from the primary HDU. The status is not checked here, since a failure would
  // carry over into the first read and show there.
  fits_movabs_hdu(f, 1, nullptr, &status);
  const char *names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    oi_wavelength w{};
    ASSERT_EQ(read_next_oi_wavelength(f, &w, &status), 0);
    EXPECT_STREQ(w.insname, names[i]);
    // The tables hold 1, 2 and 0 rows. The empty one is returned like the others and does not end
    // the scan.
    EXPECT_EQ(w.nwave, i == 2 ? 0 : i + 1);
    if (i == 1) {
      EXPECT_FLOAT_EQ(w.eff_wave[1], 2e-6f);
      EXPECT_FLOAT_EQ(w.eff_band[1], 1e-7f);
    }
    free_oi_wavelength(&w);
  }
  oi_wavelength w{};
  auto o = capture([&] { EXPECT_EQ(read_next_oi_wavelength(f, &w, &status), END_OF_FILE); });
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(w.eff_wave, nullptr);
}

TEST(ReadWavelength, ColumnsAreRequiredEvenWithoutRowsAndConvertedOnRead) {
  const auto p = fixture::path("waves-odd.fits");
  File f(p);
  f.targets({1});
  // Has no EFF_BAND and no rows. Unlike an empty OI_TARGET, which reads without its columns, this
  // must give COL_NOT_FOUND.
  f.table("OI_WAVELENGTH", {{"EFF_WAVE", "E", "m"}}).key("OI_REVN", 1).key("INSNAME", "NOBAND");
  f.table("OI_WAVELENGTH", {{"eff_band", "J", ""}, {"Eff_Wave", "D", ""}})
      .key("OI_REVN", 1).key("INSNAME", "CONVERTED");
  // Each column holds one value per row, so the second value of each list goes to row 2 and the
  // table gets two rows. The stored types are double and 32-bit integer; the record receives
  // floats.
  f.doubles("Eff_Wave", 1, {1.5e-6, 2.5e-6}).ints("eff_band", 1, {3, 4});
  f.close();
  Open in(p);
  STATUS status = 0;
  Cleared<oi_wavelength> w(free_oi_wavelength);
  oi_hush_errors = 1;
  EXPECT_EQ(read_oi_wavelength(in, const_cast<char *>("NOBAND"), &w.rec, &status),
            COL_NOT_FOUND);
  oi_hush_errors = 0;
  // The failed read may have left something in the record, so it is released and zeroed before it
  // is used again.
  free_oi_wavelength(&w.rec);
  w.rec = oi_wavelength{};
  status = 0;
  ASSERT_EQ(read_oi_wavelength(in, const_cast<char *>("CONVERTED"), &w.rec, &status), 0);
  ASSERT_EQ(w.rec.nwave, 2);
  EXPECT_FLOAT_EQ(w.rec.eff_wave[1], 2.5e-6f);
  EXPECT_FLOAT_EQ(w.rec.eff_band[0], 3.0f);
}

// The three measurement tables share one reader; a table of cases covers
// what they differ in.
struct Measurement {
  const char *kind;
  // The record is passed as void * so that readers of three different record types fit one table.
  // Reader and release must be given the type that belongs to the entry.
  STATUS (*read)(fitsfile *, void *, STATUS *);
  void (*release)(void *);
};

// The functions are template arguments, not parameters, so the lambdas need no captures and can
// turn into plain function pointers. Inside them the void * regains its real type.
template <class T, STATUS (*R)(fitsfile *, T *, STATUS *), void (*F)(T *)>
Measurement measurement(const char *kind) {
  return {kind, [](fitsfile *f, void *t, STATUS *s) { return R(f, static_cast<T *>(t), s); },
          [](void *t) { F(static_cast<T *>(t)); }};
}

// The order matters: the interleaving test uses the position here as index into its expected rows
// and takes position 2 to be OI_T3.
const Measurement kinds[] = {
    measurement<oi_vis, read_next_oi_vis, free_oi_vis>("OI_VIS"),
    measurement<oi_vis2, read_next_oi_vis2, free_oi_vis2>("OI_VIS2"),
    measurement<oi_t3, read_next_oi_t3, free_oi_t3>("OI_T3"),
};

TEST(ReadMeasurement, EachKindReadsItsOwnTablesInFileOrder) {
  const auto p = fixture::path("interleaved.fits");
  File(p).targets({1}).measurement("OI_T3", "W", "A", 1, 2)
      .measurement("OI_VIS2", "W", "A", 2, 2).measurement("OI_VIS", "W", "A", 3, 2)
      .measurement("OI_VIS2", "X", nullptr, 4, 3).measurement("OI_VIS", "X", "A", 5, 0)
      .measurement("OI_T3", "X", "A", 6, 1).close();
  // Every table in the file has a different number of rows, from 1 to 6, so the count alone
  // identifies it. The lines follow the order of kinds: OI_VIS has 3 rows and then 5, OI_VIS2 has
  // 2 and 4, OI_T3 has 1 and 6.
  const long expected_rows[3][2] = {{3, 5}, {2, 4}, {1, 6}};
  for (int k = 0; k < 3; ++k) {
    Open f(p);
    STATUS status = 0;
    fits_movabs_hdu(f, 1, nullptr, &status);
    for (int n = 0; n < 2; ++n) {
      oi_vis table{}; // the three records share their header layout; oi_vis is the largest
      oi_t3 big{};
      void *rec = k == 2 ? static_cast<void *>(&big) : &table;
      ASSERT_EQ(kinds[k].read(f, rec, &status), 0) << kinds[k].kind;
      EXPECT_EQ(static_cast<oi_vis *>(rec)->numrec, expected_rows[k][n]) << kinds[k].kind;
      kinds[k].release(rec);
    }
    oi_t3 rest{};
    EXPECT_EQ(kinds[k].read(f, &rest, &status), END_OF_FILE) << kinds[k].kind;
  }
}

TEST(ReadMeasurement, VisRowHoldsEveryCellAndFlag) {
  const auto p = fixture::path("vis.fits");
  File(p).targets({1}).measurement("OI_VIS", "INS", "ARR", 2, 3).close();
  Open f(p);
  Cleared<oi_vis> v(free_oi_vis);
  STATUS status = 0;
  ASSERT_EQ(read_next_oi_vis(f, &v.rec, &status), 0);
  EXPECT_STREQ(v.rec.date_obs, "2004-11-23");
  EXPECT_STREQ(v.rec.arrname, "ARR");
  EXPECT_STREQ(v.rec.insname, "INS");
  ASSERT_EQ(v.rec.numrec, 2);
  ASSERT_EQ(v.rec.nwave, 3);
  const oi_vis_record &r = v.rec.record[1];
  EXPECT_EQ(r.target_id, 2);
  EXPECT_DOUBLE_EQ(r.mjd, 53002.0);
  // The expected numbers encode the position: 100 times the row, plus 10 times the data column
  // counted from 0, plus the channel from 0. Row 2, amplitude (column 0), channel 2 gives 202; the
  // phase error (column 3) of that channel gives 232. A mix-up of rows, columns or channels shows
  // in the digits.
  EXPECT_DOUBLE_EQ(r.visamp[2], 202.0);
  EXPECT_DOUBLE_EQ(r.visamperr[0], 210.0);
  EXPECT_DOUBLE_EQ(r.visphi[1], 221.0);
  EXPECT_DOUBLE_EQ(r.visphierr[2], 232.0);
  EXPECT_DOUBLE_EQ(r.ucoord, 2.5);
  EXPECT_DOUBLE_EQ(r.vcoord, 3.0);
  EXPECT_EQ(r.sta_index[0], 1);
  EXPECT_EQ(r.sta_index[1], 2);
  // Only the middle channel is flagged, so a shift by one in the flags would be seen.
  EXPECT_EQ(r.flag[0], 0);
  EXPECT_EQ(r.flag[1], 1);
  EXPECT_EQ(r.flag[2], 0);
}

TEST(ReadMeasurement, T3ReadsThreeStationsAndFourCoordinates) {
  const auto p = fixture::path("t3.fits");
  File(p).targets({1}).measurement("OI_T3", "INS", "ARR", 1, 1).close();
  Open f(p);
  Cleared<oi_t3> t(free_oi_t3);
  STATUS status = 0;
  ASSERT_EQ(read_next_oi_t3(f, &t.rec, &status), 0);
  const oi_t3_record &r = t.rec.record[0];
  // Row 1, fourth data column, channel 0: 100 + 30 + 0.
  EXPECT_DOUBLE_EQ(r.t3phierr[0], 130.0);
  EXPECT_DOUBLE_EQ(r.u1coord, 1.5);
  EXPECT_DOUBLE_EQ(r.v2coord, 3.0);
  EXPECT_EQ(r.sta_index[2], 3);
}

TEST(ReadMeasurement, HeaderAndShapeEdgeCases) {
  // The number of channels comes from the width of the data column, not from its rows: "7D" gives
  // 7 even in an empty table. That is why this column is required without rows while the others
  // are not.
  struct Case {
    const char *name;
    void (*build)(File &);
    STATUS status;
    long numrec;
    int nwave;
  } cases[] = {
      {"no ARRNAME", [](File &f) { f.measurement("OI_VIS2", "I", nullptr, 1, 2); }, 0, 1, 2},
      {"no rows, other columns missing",
       [](File &f) { f.table("OI_VIS2", {{"vis2data", "7D", ""}}).key("OI_REVN", 1)
                         .key("DATE-OBS", "x").key("INSNAME", "I"); },
       0, 0, 7},
      {"zero channels", [](File &f) { f.measurement("OI_VIS2", "I", "A", 2, 0); }, 0, 2, 0},
      {"no DATE-OBS",
       [](File &f) { f.table("OI_VIS2", {{"VIS2DATA", "1D", ""}}).key("OI_REVN", 1)
                         .key("ARRNAME", "A").key("INSNAME", "I"); },
       KEY_NO_EXIST, -1, -1},
      {"no channel column even without rows",
       [](File &f) { f.table("OI_VIS2", {{"TIME", "D", ""}}).key("OI_REVN", 1)
                         .key("DATE-OBS", "x").key("INSNAME", "I"); },
       COL_NOT_FOUND, 0, -1},
      {"a missing column with rows",
       [](File &f) {
         f.table("OI_VIS2", {{"VIS2DATA", "2D", ""}, {"TARGET_ID", "I", ""}})
             .key("OI_REVN", 1).key("DATE-OBS", "x").key("INSNAME", "I");
         // Writing only row 3 is enough to give the table three rows.
         f.ints("TARGET_ID", 3, {1});
       },
       COL_NOT_FOUND, 3, 2},
  };
  for (const Case &c : cases) {
    const auto p = fixture::path("vis2-edge.fits");
    {
      File f(p);
      f.targets({1});
      c.build(f);
      f.close();
    }
    Open f(p);
    oi_vis2 v{};
    // The two counts start at -1 to show how far a failed read came. A missing DATE-OBS leaves
    // both untouched; a missing channel column leaves numrec 0 and nwave -1, so the rows are
    // counted before the channels.
    v.numrec = -1;
    v.nwave = -1;
    STATUS status = 0;
    oi_hush_errors = 1;
    read_next_oi_vis2(f, &v, &status);
    oi_hush_errors = 0;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(v.numrec, c.numrec) << c.name;
    EXPECT_EQ(v.nwave, c.nwave) << c.name;
    if (c.status == 0)
      EXPECT_STREQ(v.insname, "I") << c.name;
    // Of the keywords tried here ARRNAME is the optional one: its absence gives an empty name and
    // status 0, while a missing DATE-OBS fails the read.
    if (std::strcmp(c.name, "no ARRNAME") == 0)
      EXPECT_STREQ(v.arrname, "") << c.name;
    // After a header failure numrec still holds the test's own -1, which is no count of rows and
    // is not handed to the release function.
    if (v.numrec < 0)
      v.numrec = 0;
    free_oi_vis2(&v); // every row got its arrays, even after a failed cell
  }
}

// Headers whose rows the file cannot hold, or whose rows hold nothing: the
// read fails before anything is allocated, however many rows they claim.
TEST(ReadMeasurement, RowsTheReaderCannotReadAllocateNothing) {
  // NoWidth has all ten columns, each with a repeat count of 0, so a row takes no bytes. NoColumns
  // has none at all, which must fail as a missing column and not as a bad width.
  enum Shape { Standard, NoWidth, NoColumns };
  struct Case {
    const char *name;
    Shape shape;      // of an OI_VIS2 table
    bool table_after; // another table follows it in the file
    std::vector<std::string> cards; // NAXIS1 and NAXIS2 cards put in
    STATUS status;
  } cases[] = {
      {"rows of no width", NoWidth, true, {"NAXIS2  =                    3"},
       BAD_ROW_WIDTH},
      {"4 million rows of no width", NoWidth, false, {"NAXIS2  =              4000000"},
       BAD_ROW_WIDTH},
      {"rows narrower than their columns", Standard, false,
       {"NAXIS1  =                   10"}, BAD_ROW_WIDTH}, // refused by CFITSIO
      {"rows past the end of the file", Standard, false,
       {"NAXIS2  =              4000000"}, READ_ERROR},
      {"rows without columns at the end of the file", NoColumns, false,
       {"NAXIS2  =                    3"}, COL_NOT_FOUND},
      {"rows without columns in mid-file", NoColumns, true,
       {"NAXIS2  =                    3"}, COL_NOT_FOUND},
  };
  for (const Case &c : cases) {
    const auto p = fixture::path("vis2-rows.fits");
    {
      File f(p); // no OI_TARGET: the first NAXIS1 and NAXIS2 are OI_VIS2's
      if (c.shape == Standard) {
        f.measurement("OI_VIS2", "I", "A", 3, 2);
      } else {
        std::vector<Col> none;
        for (const char *name : {"TARGET_ID", "TIME", "MJD", "INT_TIME", "VIS2DATA",
                                 "VIS2ERR", "UCOORD", "VCOORD", "STA_INDEX", "FLAG"})
          none.push_back({name, "0D", ""});
        f.table("OI_VIS2", c.shape == NoWidth ? none : std::vector<Col>{});
        f.key("OI_REVN", 1).key("DATE-OBS", "d").key("INSNAME", "I");
      }
      // With another table behind it, bytes exist where the claimed rows would lie, so the refusal
      // cannot depend on hitting the end of the file.
      if (c.table_after)
        f.array("A", 1);
      f.close();
    }
    // Patched after closing, so only the header's claim changes and the data stay as written. The
    // first six characters of a card are its keyword, NAXIS1 or NAXIS2.
    for (const std::string &card : c.cards)
      fixture::patch_card(p, card.substr(0, 6), card);
    Open in(p);
    Cleared<oi_vis2> v(free_oi_vis2);
    STATUS status = 0;
    oi_hush_errors = 1;
    read_next_oi_vis2(in, &v.rec, &status);
    oi_hush_errors = 0;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(v.rec.record, nullptr) << c.name;
  }
}

// Once a cell read failed nothing more is allocated: the rows read before
// keep their arrays, the others hold none, and the record still releases
// cleanly (the sanitizer build checks for leaks).
TEST(ReadMeasurement, AFailedCellEndsTheRead) {
  const auto p = fixture::path("vis2-overflow.fits");
  File f(p);
  f.measurement("OI_VIS2", "I", "A", 4, 2);
  // TSCAL1 scales column 1, and TARGET_ID equals the row number. Rows 1 and 2 become 1e9 and 2e9,
  // which still fit below 2147483647; row 3 is the first that does not.
  f.key("TSCAL1", 1e9); // TARGET_ID 3e9 of row 3 overflows an int
  f.close();
  Open in(p);
  Cleared<oi_vis2> v(free_oi_vis2);
  STATUS status = 0;
  oi_hush_errors = 1;
  EXPECT_EQ(read_next_oi_vis2(in, &v.rec, &status), NUM_OVERFLOW);
  oi_hush_errors = 0;
  // numrec keeps the table's full count after the failure, so rows 3 and 4 are there to be
  // inspected and released.
  ASSERT_EQ(v.rec.numrec, 4);
  EXPECT_EQ(v.rec.record[1].target_id, 2000000000);
  EXPECT_DOUBLE_EQ(v.rec.record[1].vis2err[1], 211.0);
  EXPECT_NE(v.rec.record[1].flag, nullptr);
  // Indices 2 and 3 are rows 3 and 4: the one whose TARGET_ID failed, before it got its arrays,
  // and the one never reached.
  for (int r : {2, 3}) {
    EXPECT_EQ(v.rec.record[r].vis2data, nullptr) << r;
    EXPECT_EQ(v.rec.record[r].flag, nullptr) << r;
  }
}

// A FLAG byte is 'T' or 'F'; 'F' and NUL read 0 and any other byte reads 1,
// in chunks of rows and row by row (a scaled TARGET_ID makes the reader
// take the table row by row).
TEST(ReadMeasurement, FlagBytesOtherThanFalseReadAsFlagged) {
  for (bool by_row : {false, true}) {
    const auto p = fixture::path("vis2-flags.fits");
    {
      File f(p);
      f.measurement("OI_VIS2", "I", "A", 2, 4);
      // The length 4 is given because the text ends in a NUL that belongs to the data. In the
      // second row \3 and \6 are single bytes; the octal escape stops before the F, which is a
      // byte of its own.
      f.bytes("FLAG", 1, std::string("TFX\0", 4)).bytes("FLAG", 2, "1\3\6F");
      // Doubling TARGET_ID serves only to select the other path; the ids are not checked, and the
      // flags must come out the same.
      if (by_row)
        f.key("TSCAL1", 2.0);
      f.close();
    }
    Open in(p);
    Cleared<oi_vis2> v(free_oi_vis2);
    STATUS status = 0;
    ASSERT_EQ(read_next_oi_vis2(in, &v.rec, &status), 0);
    // Row 1 is T, F, X, NUL and gives 1, 0, 1, 0. Row 2 is the character 1, the bytes 3 and 6, and
    // F, giving 1, 1, 1, 0.
    const BOOL expected[2][4] = {{1, 0, 1, 0}, {1, 1, 1, 0}};
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(v.rec.record[r].flag[c], expected[r][c])
            << (by_row ? "row by row" : "in chunks") << ", row " << r + 1 << ", channel " << c;
  }
}

TEST(ReadMeasurement, ColumnsInAnyOrderAndCase) {
  const auto p = fixture::path("shuffled.fits");
  File f(p);
  f.targets({1});
  // The columns stand in nearly reverse order and in mixed case, TARGET_ID is 32-bit, and EXTRA is
  // unknown to the reader. Columns must therefore be found by name, regardless of case, and never
  // by position.
  f.table("OI_VIS2", {{"flag", "2L", ""}, {"sta_index", "2I", ""}, {"vcoord", "D", ""},
                      {"Ucoord", "D", ""}, {"vis2err", "2D", ""}, {"VIS2DATA", "2D", ""},
                      {"int_time", "D", ""}, {"mjd", "D", ""}, {"time", "D", ""},
                      {"target_id", "J", ""}, {"EXTRA", "5D", ""}})
      .key("OI_REVN", 1).key("DATE-OBS", "d").key("INSNAME", "I");
  // Every value is distinct from its neighbours, so data taken from the wrong column would fail a
  // check below.
  f.ints("target_id", 1, {9}).doubles("VIS2DATA", 1, {0.25, 0.5}).doubles("vis2err", 1, {1, 2});
  f.ints("sta_index", 1, {4, 5}).flags("flag", 1, {1, 0}).doubles("Ucoord", 1, {7.5});
  f.close();
  Open in(p);
  Cleared<oi_vis2> v(free_oi_vis2);
  STATUS status = 0;
  ASSERT_EQ(read_next_oi_vis2(in, &v.rec, &status), 0);
  const oi_vis2_record &r = v.rec.record[0];
  EXPECT_EQ(r.target_id, 9);
  EXPECT_DOUBLE_EQ(r.vis2data[1], 0.5);
  EXPECT_DOUBLE_EQ(r.vis2err[1], 2.0);
  EXPECT_DOUBLE_EQ(r.ucoord, 7.5);
  EXPECT_EQ(r.sta_index[1], 5);
  EXPECT_EQ(r.flag[0], 1);
  EXPECT_EQ(r.flag[1], 0);
}

} // namespace
