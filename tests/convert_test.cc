// The conversions between the revision-1 dataset and the revision-2 model:
// every corpus file read by read_oi_fits comes back field for field through
// the model, and what a conversion cannot carry or fill is listed.  Linked
// with the library's objects, so that the records are compared through the
// same layouts the revision-1 reader fills them by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "layout.h"
#include "model.h"
#include "oifits2_convert.h"
#include "oifits2_summary.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace oifits;

namespace {

// Every file the two manifests list.
std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (fs::path dir : {fs::path(OIFITS_CORPUS_DIR), fs::path(OIFITS_CORPUS_DIR "2")}) {
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
      if (!line.empty())
        files.push_back(dir / line.substr(0, line.find('\t')));
  }
  return files;
}

// Bytes equal (so NaN equals NaN), or both text fields equal up to NUL.
void expect_record(const Layout &L, const void *a, const void *b, const std::string &where) {
  EXPECT_EQ(field<int>(a, L.revision_offset), field<int>(b, L.revision_offset)) << where;
  const long n = table_count(L, a);
  ASSERT_EQ(n, table_count(L, b)) << where;
  const int nwave = table_nwave(L, a);
  ASSERT_EQ(nwave, table_nwave(L, b)) << where;
  for (int i = 0; i < L.nkeywords; ++i) {
    const Keyword &k = L.keywords[i];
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
      auto cell = [&](const void *rec) -> const char * {
        if (c.place == Place::Column)
          return field<char *>(rec, c.offset) + r * value_size(c.datatype);
        const char *row = field<char *>(rec, L.rows_offset) + r * L.row_size;
        return c.place == Place::PerChannel ? field<char *>(row, c.offset) : row + c.offset;
      };
      if (c.place == Place::Text)
        ASSERT_STREQ(cell(a), cell(b)) << where << c.name << " row " << r;
      else if (long count = c.place == Place::Column ? 1 : cell_values(c, nwave))
        ASSERT_EQ(0, std::memcmp(cell(a), cell(b), count * value_size(c.datatype)))
            << where << c.name << " row " << r;
    }
  }
}

void expect_list(const Layout &L, GList *a, GList *b, const std::string &where) {
  ASSERT_EQ(g_list_length(a), g_list_length(b)) << where << L.extname;
  for (int i = 0; a; a = a->next, b = b->next, ++i)
    expect_record(L, a->data, b->data, where + L.extname + " #" + std::to_string(i) + " ");
}

// The indexes hold the same names, each naming a table of that name (or none).
void expect_index(GHashTable *a, GHashTable *b, std::size_t name_offset,
                  const std::string &where) {
  ASSERT_EQ(g_hash_table_size(a), g_hash_table_size(b)) << where;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, a);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    ASSERT_TRUE(g_hash_table_contains(b, key)) << where << static_cast<char *>(key);
    void *other = g_hash_table_lookup(b, key);
    ASSERT_EQ(value == nullptr, other == nullptr) << where << static_cast<char *>(key);
    if (value)
      EXPECT_STREQ(&field<char>(value, name_offset), &field<char>(other, name_offset));
  }
}

void expect_same(const oi_fits &a, const oi_fits &b, const std::string &where) {
  expect_record(kTargetLayout, &a.targets, &b.targets, where + "OI_TARGET ");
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

struct Lines {
  oi2_notes notes{};
  ~Lines() { oi2_notes_clear(&notes); }
  std::vector<std::string> all() const {
    return std::vector<std::string>(notes.text, notes.text + notes.count);
  }
};

using fixture::Model;

void set(oi2_text_key &key, const char *value) {
  key.present = 1;
  std::snprintf(key.value, sizeof key.value, "%s", value);
}

TEST(Conversion, EveryCorpusFileComesBackFromTheModelFieldForField) {
  int files = 0;
  for (const fs::path &file : corpus_files()) {
    support::LogRecorder log; // lookup warnings: of the file, not of the test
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
    EXPECT_EQ(lines.all(), std::vector<std::string>{}) << file;
    expect_same(read->oi, back, file.filename().string() + ": ");
    free_oi_fits(&back);
  }
  if (files == 0)
    GTEST_SKIP() << "no corpus at " << OIFITS_CORPUS_DIR;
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
    if (read->status != 0 || oi2_read(file.c_str(), &model.d, &status) != 0)
      continue;
    ++files;
    const std::string v1 = format_oi_fits_summary(&read->oi);
    char *text = oi2_format_summary(&model.d);
    ASSERT_NE(text, nullptr);
    const std::string v2 = text;
    std::free(text);
    EXPECT_EQ(v2.substr(0, v1.size()), v1) << file;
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
  auto *targets = reinterpret_cast<oi2_target *>(oi2_nth(&model.d, OI2_TARGET, 0));
  EXPECT_STREQ(targets->target.data[1], read.oi.targets.targ[1].target);
  EXPECT_EQ(targets->head.revision, 1);
  EXPECT_FALSE(targets->category.present);
  auto *vis = reinterpret_cast<oi2_vis *>(oi2_nth(&model.d, OI2_VIS, 0));
  auto *v1 = support::nth<oi_vis>(read.oi.visList, 0);
  ASSERT_EQ(vis->head.nwave, v1->nwave);
  EXPECT_EQ(vis->visphi.data[vis->head.nwave + 1], v1->record[1].visphi[1]);
  EXPECT_EQ(vis->sta_index.data[2 * 2 + 1], v1->record[2].sta_index[1]);
  EXPECT_TRUE(vis->arrname.present);
  EXPECT_STREQ(vis->date_obs.value, v1->date_obs);
}

// One revision-2 dataset with one of each thing revision 1 cannot hold.
TEST(Conversion, WhatRevision1CannotHoldIsListedLineByLine) {
  Model m;
  set(m.d.primary.telescop, "VLTI");
  auto *t = m.add<oi2_target>(OI2_TARGET, 2, 2, 0);
  std::strcpy(t->target.data[0], "A_NAME_LONGER_THAN_SIXTEEN");
  t->target_id.data[1] = 40000;
  STATUS status = 0;
  oi2_table_add(&t->head, "CATEGORY", &status);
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
  EXPECT_EQ(oi.targets.targ[1].target_id, 40000);
  EXPECT_EQ(oi.numVis, 1);
  EXPECT_EQ(support::nth<oi_vis>(oi.visList, 0)->nwave, 2);
  free_oi_fits(&oi);
}

TEST(Conversion, UpgradingFillsWhatTheStandardFixesAndListsWhatItCannot) {
  Model m;
  set(m.d.primary.content, "OIFITS");
  const Kind &P = kind_of(OI2_PRIMARY);
  for (int i = 0; i < P.nkeywords; ++i)
    if (P.keywords[i].item.required & (1u << 2))
      field<oi2_text_key>(&m.d.primary, P.keywords[i].offset).present = 1;
  m.d.primary.insmode.present = 0;
  m.add<oi2_array>(OI2_ARRAY, 1, 2, 0);
  auto *vis = m.add<oi2_vis>(OI2_VIS, 1, 1, 3);
  m.add<oi2_flux>(OI2_FLUX, 1, 1, 3);
  auto *t3 = m.add<oi2_t3>(OI2_T3, 2, 1, 3);
  set(t3->arrname, "VLTI");
  Lines lines;
  STATUS status = 0;
  oi2_set_revision(&m.d, 2, &lines.notes, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "primary header: CONTENT 'OIFITS' replaced by 'OIFITS2'",
                             "primary header: no keyword INSMODE, which revision 2 requires",
                             "OI_ARRAY (table 1): no column FOV, which revision 2 requires",
                             "OI_ARRAY (table 1): no column FOVTYPE, which revision 2 requires",
                             "OI_VIS (table 2): no keyword ARRNAME, which revision 2 requires",
                         }));
  EXPECT_STREQ(m.d.primary.content.value, "OIFITS2");
  std::vector<int> revisions;
  for (std::size_t i = 0; i < m.d.ntables; ++i)
    revisions.push_back(m.d.tables[i]->revision);
  EXPECT_EQ(revisions, (std::vector<int>{2, 2, 1, 2}));
  EXPECT_FALSE(vis->corrname.present); // nothing invented
  EXPECT_FALSE(vis->rvis.present);
}

TEST(Conversion, DowngradingRemovesRevision2ItemsWithALineEach) {
  Model m;
  set(m.d.primary.content, "OIFITS2");
  set(m.d.primary.telescop, "VLTI");
  auto *a = m.add<oi2_array>(OI2_ARRAY, 2, 2, 0);
  m.add<oi2_corr>(OI2_CORR, 1, 3, 0);
  auto *vis = m.add<oi2_vis>(OI2_VIS, 2, 1, 2);
  STATUS status = 0;
  oi2_table_add(&vis->head, "RVIS", &status);
  oi2_table_add(&vis->head, "AMPORDER", &status);
  Lines lines;
  oi2_set_revision(&m.d, 1, &lines.notes, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "primary header: keyword CONTENT 'OIFITS2' removed",
                             "OI_ARRAY (table 1): column FOV removed",
                             "OI_ARRAY (table 1): column FOVTYPE removed",
                             "OI_CORR (table 2): table removed",
                             "OI_VIS (table 3): keyword AMPORDER removed",
                             "OI_VIS (table 3): column RVIS removed",
                         }));
  ASSERT_EQ(m.d.ntables, 2u);
  EXPECT_EQ(m.d.tables[1], &vis->head);
  EXPECT_FALSE(a->fov.present);
  EXPECT_EQ(a->fov.data, nullptr);
  EXPECT_EQ(a->head.revision, 1);
  EXPECT_TRUE(vis->arrname.present); // revision 1 allows it
  EXPECT_TRUE(m.d.primary.telescop.present);

  EXPECT_EQ(oi2_set_revision(&m.d, 3, nullptr, &status), BAD_OPTION);
}

} // namespace
