// The conversions between the revision-1 dataset and the revision-2 model:
// every corpus file read by read_oi_fits comes back field for field through
// the model, and what a conversion cannot carry or fill is listed.  Linked
// with the library's objects, so that the records are compared through the
// same layouts the revision-1 reader fills them by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "layout.h"
#include "model.h"
#include "oifits2_check.h"
#include "oifits2_convert.h"
#include "oifits2_summary.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace oifits;

namespace {

// Every file the two manifests list.
std::vector<fs::path> corpus_files() {
  // The two manifests are read in turn and the first tab-separated field of each line is taken as
  // a path relative to that manifest's directory. A line without a tab is taken whole, since find
  // then gives npos. A manifest that cannot be opened adds nothing, so the result may be empty.
  std::vector<fs::path> files;
  for (fs::path dir : {fs::path(OIFITS_CORPUS_DIR), fs::path(OIFITS_CORPUS2_DIR)}) {
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    // The first line is consumed here so that it is not taken for a file name.
    std::getline(in, line);
    while (std::getline(in, line))
      if (!line.empty())
        files.push_back(dir / line.substr(0, line.find('\t')));
  }
  return files;
}

// Bytes equal (so NaN equals NaN), or both text fields equal up to NUL.
void expect_record(const Layout &L, const void *a, const void *b, const std::string &where) {
  // The layout supplies the offsets, so one function serves every kind of table. An ASSERT in a
  // helper returns from that helper only: a mismatch ends the comparison of this record, and the
  // caller goes on to the next one.
  EXPECT_EQ(field<int>(a, L.revision_offset), field<int>(b, L.revision_offset)) << where;
  const long n = table_count(L, a);
  // Row and channel counts must agree before any cell is compared, because the loops below index
  // both records by the counts of the first and would otherwise run past the end of a shorter
  // second one.
  ASSERT_EQ(n, table_count(L, b)) << where;
  const int nwave = table_nwave(L, a);
  ASSERT_EQ(nwave, table_nwave(L, b)) << where;
  for (int i = 0; i < L.nkeywords; ++i) {
    const Keyword &k = L.keywords[i];
    // Text is compared up to its NUL, so leftover bytes behind it do not matter. Every other
    // keyword is compared as the eight bytes of a double; a keyword of another type in a layout
    // would need its own branch here.
    if (k.datatype == TSTRING)
      EXPECT_STREQ(&field<char>(a, k.offset), &field<char>(b, k.offset)) << where << k.name;
    else
      EXPECT_EQ(0, std::memcmp(&field<double>(a, k.offset), &field<double>(b, k.offset),
                               sizeof(double)))
          << where << k.name;
  }
  for (int i = 0; i < L.ncolumns; ++i) {
    const Column &c = L.columns[i];
    for (long r = 0; r < n; ++r) {
      // Finds the address of row r's cell in any of the storage forms. A Column place is an array
      // owned by the record, stepped by the value size. Otherwise the row struct is found first,
      // and the cell is either a separate array that the row points to (PerChannel) or bytes
      // inside the row itself.
      auto cell = [&](const void *rec) -> const char * {
        if (c.place == Place::Column)
          return field<char *>(rec, c.offset) + r * value_size(c.datatype);
        const char *row = field<char *>(rec, L.rows_offset) + r * L.row_size;
        return c.place == Place::PerChannel ? field<char *>(row, c.offset) : row + c.offset;
      };
      // The count is one for a Column place, where r already selects the value, and comes from the
      // channel count otherwise. A cell of zero values is skipped, so its pointer is never handed
      // to memcmp.
      if (c.place == Place::Text)
        ASSERT_STREQ(cell(a), cell(b)) << where << c.name << " row " << r;
      else if (long count = c.place == Place::Column ? 1 : cell_values(c, nwave))
        ASSERT_EQ(0, std::memcmp(cell(a), cell(b), count * value_size(c.datatype)))
            << where << c.name << " row " << r;
    }
  }
}

void expect_list(const Layout &L, GList *a, GList *b, const std::string &where) {
  // Equal lengths are established first, which is why the loop below needs to test only the first
  // list for its end.
  ASSERT_EQ(g_list_length(a), g_list_length(b)) << where << L.extname;
  for (int i = 0; a; a = a->next, b = b->next, ++i)
    expect_record(L, a->data, b->data, where + L.extname + " #" + std::to_string(i) + " ");
}

// The indexes hold the same names, each naming a table of that name (or none).
void expect_index(GHashTable *a, GHashTable *b, std::size_t name_offset,
                  const std::string &where) {
  // Equal sizes together with every key of the first found in the second prove that the key sets
  // are equal, without a second pass the other way.
  ASSERT_EQ(g_hash_table_size(a), g_hash_table_size(b)) << where;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, a);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    // Presence is tested apart from the lookup because g_hash_table_lookup returns null both for
    // an absent key and for a key stored with a null value, and null values are legal here.
    ASSERT_TRUE(g_hash_table_contains(b, key)) << where << static_cast<char *>(key);
    void *other = g_hash_table_lookup(b, key);
    // Either both values are null or neither is; the name comparison below relies on this before
    // it reads from the second table.
    ASSERT_EQ(value == nullptr, other == nullptr) << where << static_cast<char *>(key);
    if (value)
      EXPECT_STREQ(&field<char>(value, name_offset), &field<char>(other, name_offset));
  }
}

void expect_same(const oi_fits &a, const oi_fits &b, const std::string &where) {
  expect_record(kTargetLayout, &a.targets, &b.targets, where + "OI_TARGET ");
  // The counters are compared as fields of their own; expect_list measures the lists themselves
  // and does not look at them.
  EXPECT_EQ(a.numArray, b.numArray);
  EXPECT_EQ(a.numWavelength, b.numWavelength);
  EXPECT_EQ(a.numVis, b.numVis);
  EXPECT_EQ(a.numVis2, b.numVis2);
  EXPECT_EQ(a.numT3, b.numT3);
  expect_list(kArrayLayout, a.arrayList, b.arrayList, where);
  expect_list(kWavelengthLayout, a.wavelengthList, b.wavelengthList, where);
  expect_list(kVisLayout, a.visList, b.visList, where);
  expect_list(kVis2Layout, a.vis2List, b.vis2List, where);
  expect_list(kT3Layout, a.t3List, b.t3List, where);
  expect_index(a.arrayHash, b.arrayHash, offsetof(oi_array, arrname), where + "arrays ");
  expect_index(a.wavelengthHash, b.wavelengthHash, offsetof(oi_wavelength, insname),
               where + "wavelengths ");
}

// Owns the notes a conversion writes and releases them at the end of the scope. Declare one per
// conversion whose lines are to be compared, since all() returns everything gathered so far.
struct Lines {
  oi2_notes notes{};
  ~Lines() { oi2_notes_clear(&notes); }
  std::vector<std::string> all() const {
    // The texts are copied into strings, so the result stays valid after the notes are cleared.
    // With no notes the range is empty.
    return std::vector<std::string>(notes.text, notes.text + notes.count);
  }
};

using fixture::Model;

// Sets the flag along with the text, as a key counts only when present is set. A value too long
// for the buffer is cut and still ends in NUL.
void set(oi2_text_key &key, const char *value) {
  key.present = 1;
  std::snprintf(key.value, sizeof key.value, "%s", value);
}

TEST(Conversion, EveryCorpusFileComesBackFromTheModelFieldForField) {
  int files = 0;
  for (const fs::path &file : corpus_files()) {
    support::LogRecorder log; // lookup warnings: of the file, not of the test
    // The dataset is built on the heap because it is constructed inside the lambda given to
    // capture and has to outlive it; the unique_ptr takes it over right after.
    support::Dataset *read = nullptr;
    support::capture([&] { read = new support::Dataset(file.string()); });
    std::unique_ptr<support::Dataset> owner(read);
    if (read->status != 0)
      continue; // a file the revision-1 reader refuses
    ++files;
    Model model;
    STATUS status = 0;
    ASSERT_EQ(oi2_from_oi_fits(&read->oi, &model.d, &status), 0) << file;
    oi_fits back{};
    Lines lines;
    oi2_to_oi_fits(&model.d, &back, &lines.notes, &status);
    EXPECT_EQ(status, 0) << file;
    // An empty list is half of the claim: nothing was lost or filled in on the way back, and the
    // comparison that follows shows that nothing changed silently.
    EXPECT_EQ(lines.all(), std::vector<std::string>{}) << file;
    expect_same(read->oi, back, file.filename().string() + ": ");
    // The struct itself is on the stack; this releases what the conversion put into it, so it has
    // to come after the comparison.
    free_oi_fits(&back);
  }
  // The skip comes before the minimum below, so that a machine without the corpus reports a
  // skipped test and not a failed one.
  if (files == 0)
    GTEST_SKIP() << "no corpus at " << OIFITS_CORPUS_DIR;
  // Without a minimum the test would pass even if the reader refused every file and nothing was
  // compared.
  EXPECT_GE(files, 29);
}

// The revision-2 summary of a file starts with the revision-1 summary's text.
TEST(Summary, EveryCorpusFileGivesTheRevision1LinesForTheSixTables) {
  int files = 0;
  for (const fs::path &file : corpus_files()) {
    support::LogRecorder log;
    support::Dataset *read = nullptr;
    support::capture([&] { read = new support::Dataset(file.string()); });
    std::unique_ptr<support::Dataset> owner(read);
    Model model;
    STATUS status = 0;
    // Both readers must accept the file, as the two summaries are compared with each other.
    if (read->status != 0 || oi2_read(file.c_str(), &model.d, &status) != 0)
      continue;
    ++files;
    const std::string v1 = format_oi_fits_summary(&read->oi);
    // The returned text is the caller's to free; it is copied into a string first.
    char *text = oi2_format_summary(&model.d);
    ASSERT_NE(text, nullptr);
    const std::string v2 = text;
    std::free(text);
    EXPECT_EQ(v2.substr(0, v1.size()), v1) << file;
    // Searching from the end of the revision-1 text and finding two spaces right there means that
    // the new summary goes on past that text, with an indented line.
    EXPECT_EQ(v2.find("  ", v1.size()), v1.size()) << file;
  }
  EXPECT_GE(files, 29);
}

TEST(Conversion, TheModelHoldsTheRevision1RecordsInItsOwnForm) {
  support::Dataset read(OIFITS_SAMPLE_FILE);
  ASSERT_EQ(read.status, 0);
  Model model;
  STATUS status = 0;
  oi2_from_oi_fits(&read.oi, &model.d, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(model.d.ntables, 6u);
  // The cast from the common head to the full table type relies on the head lying at the start of
  // the struct. The kind passed to oi2_nth must match the type cast to.
  auto *targets = reinterpret_cast<oi2_target *>(oi2_nth(&model.d, OI2_TARGET, 0));
  EXPECT_STREQ(targets->target.data[1], read.oi.targets.targ[1].target);
  // Converting keeps the revision number of the table; raising it is the work of oi2_set_revision.
  // Columns new in revision 2 therefore stay absent.
  EXPECT_EQ(targets->head.revision, 1);
  EXPECT_FALSE(targets->category.present);
  auto *vis = reinterpret_cast<oi2_vis *>(oi2_nth(&model.d, OI2_VIS, 0));
  auto *v1 = support::nth<oi_vis>(read.oi.visList, 0);
  ASSERT_EQ(vis->head.nwave, v1->nwave);
  // Cells of a column lie row after row in one flat array, so row r, channel w is at r * nwave +
  // w. This is row 1, channel 1.
  EXPECT_EQ(vis->visphi.data[vis->head.nwave + 1], v1->record[1].visphi[1]);
  // Two stations per row, so the second station of row 2 is at 2 * 2 + 1 = 5.
  EXPECT_EQ(vis->sta_index.data[2 * 2 + 1], v1->record[2].sta_index[1]);
  EXPECT_TRUE(vis->arrname.present);
  EXPECT_STREQ(vis->date_obs.value, v1->date_obs);
}

// One revision-2 dataset with one of each thing revision 1 cannot hold.
TEST(Conversion, WhatRevision1CannotHoldIsListedLineByLine) {
  Model m;
  set(m.d.primary.telescop, "VLTI");
  // The numbers given to add are the revision, the rows and the channels, in that order; tables
  // without channels pass 0.
  auto *t = m.add<oi2_target>(OI2_TARGET, 2, 2, 0);
  std::strcpy(t->target.data[0], "A_NAME_LONGER_THAN_SIXTEEN");
  // The largest value of a signed 16-bit integer is 32767, so this one cannot be written as format
  // I.
  t->target_id.data[1] = 40000;
  STATUS status = 0;
  oi2_table_add(&t->head, "CATEGORY", &status);
  // The revision-1 dataset has a single targets member, so there is no place for a second table.
  m.add<oi2_target>(OI2_TARGET, 2, 1, 0);
  auto *vis = m.add<oi2_vis>(OI2_VIS, 2, 1, 2);
  set(vis->corrname, "C1");
  oi2_table_add(&vis->head, "VISREFMAP", &status);
  vis->date_obs.present = 0;
  m.add<oi2_flux>(OI2_FLUX, 1, 1, 2);
  ASSERT_EQ(status, 0);

  oi_fits oi{};
  Lines lines;
  support::LogRecorder log; // the OI_VIS names no OI_WAVELENGTH
  oi2_to_oi_fits(&m.d, &oi, &lines.notes, &status);
  EXPECT_EQ(status, 0);
  // The whole vector is compared, so the order counts as well: tables in file order, keywords
  // before columns within a table, and the primary header last. The losses show only in these
  // lines, as status stays 0.
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "OI_TARGET (table 1): 1 TARGET_ID values outside the 16 bits of format I",
                             "OI_TARGET (table 1): 1 TARGET values cut to 16 characters",
                             "OI_TARGET (table 1): column CATEGORY not carried",
                             "OI_TARGET (table 2): a second OI_TARGET table, not carried",
                             "OI_VIS (table 3): no DATE-OBS, left empty",
                             "OI_VIS (table 3): keyword CORRNAME not carried",
                             "OI_VIS (table 3): column VISREFMAP not carried",
                             "OI_FLUX (table 4): table not carried",
                             "primary header: keyword TELESCOP not carried",
                         }));
  EXPECT_STREQ(oi.targets.targ[0].target, "A_NAME_LONGER_TH");
  // The line above only announces the trouble with the file format; in memory the field is wide
  // enough and keeps the value.
  EXPECT_EQ(oi.targets.targ[1].target_id, 40000);
  EXPECT_EQ(oi.numVis, 1);
  EXPECT_EQ(support::nth<oi_vis>(oi.visList, 0)->nwave, 2);
  free_oi_fits(&oi);
}

TEST(Conversion, UpgradingFillsWhatTheStandardFixesAndListsWhatItCannot) {
  Model m;
  const Kind &P = kind_of(OI2_PRIMARY);
  // The required mask has one bit per revision, bit 2 standing for revision 2. Every primary
  // keyword it demands gets a value, so that the lines below concern only what is changed
  // afterwards.
  for (int i = 0; i < P.nkeywords; ++i)
    if (P.keywords[i].item.required & (1u << 2))
      set(field<oi2_text_key>(&m.d.primary, P.keywords[i].offset), "given");
  set(m.d.primary.content, "OIFITS");
  // Has to follow the loop, which has just given INSMODE a value.
  m.d.primary.insmode.present = 0;
  m.add<oi2_array>(OI2_ARRAY, 1, 2, 0);
  auto *vis = m.add<oi2_vis>(OI2_VIS, 1, 1, 3);
  set(vis->date_obs, "2020-01-01");
  auto *flux = m.add<oi2_flux>(OI2_FLUX, 1, 1, 3);
  flux->mjd.data[0] = NAN; // no day to take
  // This table is at revision 2 already, yet its missing DATE-OBS is filled all the same. MJD
  // 58849 is 2020-01-01, and the half day does not alter the date.
  auto *t3 = m.add<oi2_t3>(OI2_T3, 2, 1, 3);
  set(t3->arrname, "VLTI");
  t3->mjd.data[0] = 58849.5;
  Lines lines;
  STATUS status = 0;
  oi2_set_revision(&m.d, 2, &lines.notes, &status);
  EXPECT_EQ(status, 0);
  // What was replaced or filled comes first, and what is still missing follows in a second run
  // from the primary header through the tables.
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "primary header: CONTENT 'OIFITS' replaced by 'OIFITS2'",
                             "OI_T3 (table 4): keyword DATE-OBS set to '2020-01-01' (the day "
                             "of the first MJD)",
                             "primary header: no keyword INSMODE, which revision 2 requires",
                             "OI_ARRAY (table 1): no column FOV, which revision 2 requires",
                             "OI_ARRAY (table 1): no column FOVTYPE, which revision 2 requires",
                             "OI_VIS (table 2): no keyword ARRNAME, which revision 2 requires",
                         }));
  EXPECT_STREQ(m.d.primary.content.value, "OIFITS2");
  EXPECT_STREQ(m.d.primary.date_obs.value, "given"); // a value is never replaced
  EXPECT_STREQ(flux->date_obs.value, "");
  std::vector<int> revisions;
  for (std::size_t i = 0; i < m.d.ntables; ++i)
    revisions.push_back(m.d.tables[i]->revision);
  // OI_FLUX stays at 1: it is new in the revision-2 standard and its own numbering starts there.
  EXPECT_EQ(revisions, (std::vector<int>{2, 2, 1, 2}));
  EXPECT_FALSE(vis->corrname.present); // nothing invented
  EXPECT_FALSE(vis->rvis.present);
}

// DATE-OBS of a table is the UTC day of its first MJD, the primary
// header's the time of the first MJD of all, to the second.
TEST(Conversion, UpgradingDatesTheObservationsByTheirFirstMjd) {
  // First means earliest, not topmost: of NaN, 53005.25 and 52999.0 the last wins, giving
  // 2003-12-26. Seconds are cut, not rounded: 51544.99998 is 1.7 s before midnight and gives
  // 23:59:58. A time a hair below a full second, such as 1/24 of a day in binary, is moved up to
  // it, which may also carry into the next day.
  struct Case {
    std::vector<double> mjd;
    const char *table_date, *primary_date; // "" when not determined
  } cases[] = {
      {{60000.5}, "2023-02-25", "2023-02-25T12:00:00"},
      {{NAN, 53005.25, 52999.0}, "2003-12-26", "2003-12-26T00:00:00"},
      {{51544.99998}, "2000-01-01", "2000-01-01T23:59:58"},
      {{60383.0 + 1.0 / 24}, "2024-03-14", "2024-03-14T01:00:00"}, // not 00:59:59
      {{51544.9999999999}, "2000-01-02", "2000-01-02T00:00:00"},  // within a millisecond
      {{0.0}, "1858-11-17", "1858-11-17T00:00:00"},
      {{-678576.0, 1e9}, "", ""}, // outside the years 1 to 9999
      {{NAN}, "", ""},
  };
  for (const Case &c : cases) {
    Model m;
    auto *v2 = m.add<oi2_vis2>(OI2_VIS2, 1, static_cast<long>(c.mjd.size()), 1);
    std::copy(c.mjd.begin(), c.mjd.end(), v2->mjd.data);
    Lines lines;
    STATUS status = 0;
    oi2_set_revision(&m.d, 2, &lines.notes, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(v2->date_obs.value, c.table_date) << c.mjd[0];
    EXPECT_STREQ(m.d.primary.date_obs.value, c.primary_date) << c.mjd[0];
    // An undetermined date must leave the key absent, not present with an empty value.
    EXPECT_EQ(m.d.primary.date_obs.present, c.primary_date[0] != '\0');
    const std::string missing = "primary header: no keyword DATE-OBS, which revision 2 requires";
    const std::vector<std::string> listed = lines.all();
    // Only this one line is counted, because an otherwise empty primary header has further missing
    // keywords listed beside it.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), missing),
              c.primary_date[0] ? 0 : 1)
        << c.mjd[0];
  }
}

// OBJECT names the one target of the file, 'MULTI' several.
TEST(Conversion, UpgradingNamesTheObjectByTheTargets) {
  // Distinct names are what counts, over all OI_TARGET tables together: a repeated name is still
  // one target, and an empty name is passed over, so "" with "HD 2" gives "HD 2".
  struct Case {
    std::vector<std::vector<const char *>> tables; // the TARGET column of each OI_TARGET
    const char *object;                             // "" when not determined
  } cases[] = {
      {{{"HD 1"}}, "HD 1"},
      {{{"HD 1", "HD 1"}}, "HD 1"},
      {{{"HD 1", "HD 2"}}, "MULTI"},
      {{{"HD 1"}, {"HD 2"}}, "MULTI"},
      {{{"", "HD 2"}}, "HD 2"},
      {{{""}}, ""},
      {{}, ""},
  };
  for (const Case &c : cases) {
    Model m;
    for (const auto &names : c.tables) {
      auto *t = m.add<oi2_target>(OI2_TARGET, 1, static_cast<long>(names.size()), 0);
      for (std::size_t r = 0; r < names.size(); ++r)
        std::strcpy(t->target.data[r], names[r]);
    }
    STATUS status = 0;
    // The notes may be null when the caller does not want the lines.
    oi2_set_revision(&m.d, 2, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(m.d.primary.object.value, c.object) << c.tables.size();
    EXPECT_EQ(m.d.primary.object.present, c.object[0] != '\0');
  }
  // A name already in the header is kept, whatever the targets say.
  Model named;
  set(named.d.primary.object, "GIVEN");
  named.add<oi2_target>(OI2_TARGET, 1, 1, 0);
  STATUS status = 0;
  oi2_set_revision(&named.d, 2, nullptr, &status);
  EXPECT_STREQ(named.d.primary.object.value, "GIVEN");
}

// Parses 'YYYY-MM-DDThh:mm:ss' as UTC; -1 when it is not that.
std::time_t utc_time(const char *text) {
  std::tm tm{};
  // strptime returns null on a mismatch and otherwise the place where it stopped, so a trailing
  // rest shows as a character other than NUL. It also accepts single digits such as 2020-1-1,
  // which the length of 19 rules out. timegm reads the fields as UTC, where mktime would apply the
  // local time zone.
  const char *end = strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
  return end && *end == '\0' && std::strlen(text) == 19 ? timegm(&tm) : -1;
}

TEST(Conversion, UpgradingDatesTheFileAtTheTimeOfWritingUnlessItHasADate) {
  Model m;
  // The clock is read on both sides of the call, so the written date must lie between the two
  // readings however slow the run. A text that does not parse gives -1 and fails the lower bound.
  const std::time_t before = std::time(nullptr);
  STATUS status = 0;
  oi2_set_revision(&m.d, 2, nullptr, &status);
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(m.d.primary.date.present);
  const std::time_t date = utc_time(m.d.primary.date.value);
  EXPECT_GE(date, before) << m.d.primary.date.value;
  EXPECT_LE(date, after) << m.d.primary.date.value;

  Model dated;
  set(dated.d.primary.date, "2001-02-03");
  // A date of the short form, without a time, counts as given and is left as it stands.
  oi2_set_revision(&dated.d, 2, nullptr, &status);
  EXPECT_STREQ(dated.d.primary.date.value, "2001-02-03");
}

// INSMODE and OBSERVER from the cards ESO's dictionary defines as such,
// when the primary header has them with a value.
TEST(Conversion, UpgradingTakesTheModeAndObserverFromTheirHierarchicalCards) {
  struct Case {
    const char *mode, *observer; // the cards' values, null for no card
    const char *insmode, *observer_key; // expected; "" when none
  } cases[] = {
      {"HYBRID", "J. Doe", "HYBRID", "J. Doe"},
      {"", nullptr, "", ""},
      {nullptr, nullptr, "", ""},
  };
  for (const Case &c : cases) {
    const std::string file = fixture::path("convert-hierarch.fits");
    {
      // The block ends the life of the writer before the file is opened for reading.
      fixture::File f(file);
      // A null pointer writes no card, while an empty string writes a card without a value. Both
      // must leave INSMODE absent.
      if (c.mode)
        f.key("HIERARCH ESO INS MODE", c.mode);
      if (c.observer)
        f.key("HIERARCH ESO OBS OBSERVER", c.observer);
      f.targets({1}).wavelength("INS", {2e-6f}).measurement("OI_VIS2", "INS", nullptr, 1, 1);
    }
    Model m;
    STATUS status = 0;
    ASSERT_EQ(oi2_read(file.c_str(), &m.d, &status), 0);
    oi2_set_revision(&m.d, 2, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(m.d.primary.insmode.value, c.insmode);
    EXPECT_STREQ(m.d.primary.observer.value, c.observer_key);
    EXPECT_EQ(m.d.primary.insmode.present, c.insmode[0] != '\0');
  }
}

// Every corpus file brought to revision 2: each check error the input did
// not have names a mandatory item the lines list, or comes from a rule of
// revision 2 alone about values the data hold; no date finding is new.
TEST(Conversion, UpgradingTheCorpusAddsNoErrorItDoesNotList) {
  int files = 0;
  for (const fs::path &file : corpus_files()) {
    Model m;
    STATUS status = 0;
    if (oi2_read(file.c_str(), &m.d, &status) != 0)
      continue;
    ++files;
    // Turns each finding into the text "rule hdu item", so that findings from before and after the
    // upgrade can be matched by equality. Errors are kept, and so is anything under a "date." rule
    // whatever its severity. The model is captured by reference, so the second call checks the
    // upgraded data.
    auto findings = [&](std::vector<std::string> *errors) {
      oi2_findings r{};
      STATUS s = 0;
      EXPECT_EQ(oi2_check_dataset(&m.d, &r, &s), 0);
      for (std::size_t k = 0; k < r.count; ++k)
        if (r.items[k].severity == OI2_ERROR || std::strncmp(r.items[k].rule, "date.", 5) == 0)
          errors->push_back(std::string(r.items[k].rule) + " " + std::to_string(r.items[k].hdu) +
                            " " + r.items[k].item);
      oi2_findings_free(&r);
    };
    std::vector<std::string> before, after;
    findings(&before);
    Lines lines;
    ASSERT_EQ(oi2_set_revision(&m.d, 2, &lines.notes, &status), 0) << file;
    findings(&after);
    const std::vector<std::string> listed = lines.all();
    auto lists = [&](const std::string &part) {
      return std::any_of(listed.begin(), listed.end(), [&](const std::string &line) {
        return line.find(part) != std::string::npos;
      });
    };
    for (const std::string &e : after) {
      auto was = std::find(before.begin(), before.end(), e);
      if (was != before.end()) {
        // Each earlier finding is used up by one match, so a finding that occurs once before and
        // twice after still counts as new once.
        before.erase(was);
        continue;
      }
      // Takes the text apart again: "col.missing 3 FOV" gives the rule col.missing, the item FOV
      // from behind the last space, and HDU 3, as stoi stops at the space after the digits.
      const std::string rule = e.substr(0, e.find(' '));
      const std::string item = e.substr(e.rfind(' ') + 1);
      const int hdu = std::stoi(e.substr(rule.size() + 1));
      // The primary header is HDU 1 and has a prefix of its own. Tables read from a file are named
      // by HDU in the lines, unlike those built in memory, which are named by table number.
      const std::string where =
          hdu == 1 ? "primary header: " : "(HDU " + std::to_string(hdu) + "): ";
      // The comma closes the name, so that a line about DATE-OBS does not pass for one about DATE.
      // A rule not named in this chain fails at its end unless it is value.target_id, and that
      // includes any new date finding.
      if (rule == "primary.keyword" || rule == "key.missing")
        EXPECT_TRUE(lists(where + "no keyword " + item + ",")) << file << ": " << e;
      else if (rule == "col.missing")
        EXPECT_TRUE(lists(where + "no column " + item + ",")) << file << ": " << e;
      else if (rule == "struct.no_array")
        EXPECT_TRUE(lists("no OI_ARRAY table")) << file << ": " << e;
      else
        EXPECT_EQ(rule, "value.target_id") << file << ": " << e;
    }
  }
  if (files == 0)
    GTEST_SKIP() << "no corpus at " << OIFITS_CORPUS_DIR;
  // The minimum is higher than in the round trip because here only oi2_read has to accept a file,
  // not the revision-1 reader as well.
  EXPECT_GE(files, 45);
}

TEST(Conversion, DowngradingRemovesRevision2ItemsWithALineEach) {
  Model m;
  set(m.d.primary.content, "OIFITS2");
  set(m.d.primary.telescop, "VLTI");
  // Added at revision 2, the table has the FOV and FOVTYPE columns that the downgrade must take
  // away.
  auto *a = m.add<oi2_array>(OI2_ARRAY, 2, 2, 0);
  m.add<oi2_corr>(OI2_CORR, 1, 3, 0);
  auto *vis = m.add<oi2_vis>(OI2_VIS, 2, 1, 2);
  STATUS status = 0;
  // The same call adds a column or a keyword, depending on the name. RVIS is added first, yet the
  // keyword AMPORDER comes first in the lines, since they follow the order of keywords, then
  // columns.
  oi2_table_add(&vis->head, "RVIS", &status);
  oi2_table_add(&vis->head, "AMPORDER", &status);
  Lines lines;
  oi2_set_revision(&m.d, 1, &lines.notes, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "primary header: keyword CONTENT 'OIFITS2' removed",
                             "OI_ARRAY (table 1): column FOV removed",
                             "OI_ARRAY (table 1): column FOVTYPE removed",
                             "OI_CORR (table 2): not a table of revision 1, kept as an "
                             "extension",
                             "OI_VIS (table 3): keyword AMPORDER removed",
                             "OI_VIS (table 3): column RVIS removed",
                         }));
  ASSERT_EQ(m.d.ntables, 3u);
  EXPECT_EQ(m.d.tables[1]->kind, OI2_CORR);
  EXPECT_EQ(m.d.tables[1]->revision, 1);
  // The table is changed in place, so pointers taken before the call are still good, as the checks
  // on a and vis below require.
  EXPECT_EQ(m.d.tables[2], &vis->head);
  EXPECT_FALSE(a->fov.present);
  // The data pointer is cleared together with the flag, so a removed column leaves nothing behind
  // to be read.
  EXPECT_EQ(a->fov.data, nullptr);
  EXPECT_EQ(a->head.revision, 1);
  EXPECT_TRUE(vis->arrname.present); // revision 1 allows it
  // Unlike oi2_to_oi_fits, which reports TELESCOP as not carried, changing the revision leaves the
  // keyword in the primary header.
  EXPECT_TRUE(m.d.primary.telescop.present);

  // Revisions other than 1 and 2 have no rules to convert by; this one is refused with an error
  // code. It comes last, as status is shared by the calls above.
  EXPECT_EQ(oi2_set_revision(&m.d, 3, nullptr, &status), BAD_OPTION);
}

} // namespace
