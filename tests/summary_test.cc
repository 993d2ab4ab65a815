// The dataset summaries of both models, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "oifile.h"
#include "oifits2_convert.h"
#include "oifits2_summary.h"
#include "support.h"

namespace {

// Zeroed memory, so texts start empty, counts at 0 and pointers null until a test fills them. The
// tables go into an oi_fits list, and free_oi_fits releases them with it.
template <class T> T *table() { return static_cast<T *>(calloc(1, sizeof(T))); }

// A dataset assembled in memory: an array, a wavelength table, and one
// OI_VIS and one OI_VIS2 table (the latter without an array name).
struct Example {
  oi_fits oi;
  Example() {
    init_oi_fits(&oi);
    auto *array = table<oi_array>();
    strcpy(array->arrname, "ARR1");
    array->nelement = 4;
    array->elem = static_cast<element *>(calloc(4, sizeof(element)));
    auto *wave = table<oi_wavelength>();
    strcpy(wave->insname, "INS1");
    wave->nwave = 3;
    wave->eff_wave = static_cast<float *>(malloc(3 * sizeof(float)));
    wave->eff_band = static_cast<float *>(calloc(3, sizeof(float)));
    // Wavelengths are in metres: 1.5e-6 and 1.8e-6 come out as 1500.0 and 1800.0 nm in the
    // expected texts.
    wave->eff_wave[0] = 1.5e-6f;
    wave->eff_wave[1] = 1.65e-6f;
    wave->eff_wave[2] = 1.8e-6f;
    auto *vis = table<oi_vis>();
    strcpy(vis->insname, "INS1");
    strcpy(vis->arrname, "ARR1");
    strcpy(vis->date_obs, "2004-11-23");
    vis->numrec = 12;
    vis->nwave = 3;
    // The records stay zeroed, as the summary prints numrec and nwave and none of the
    // measurements.
    vis->record = static_cast<oi_vis_record *>(calloc(12, sizeof(oi_vis_record)));
    auto *vis2 = table<oi_vis2>();
    strcpy(vis2->insname, "INS1");
    strcpy(vis2->date_obs, "2004-11-23");
    vis2->numrec = 12;
    vis2->nwave = 3;
    vis2->record = static_cast<oi_vis2_record *>(calloc(12, sizeof(oi_vis2_record)));
    oi.arrayList = g_list_append(nullptr, array);
    oi.wavelengthList = g_list_append(nullptr, wave);
    oi.visList = g_list_append(nullptr, vis);
    oi.vis2List = g_list_append(nullptr, vis2);
    // The counts are kept apart from the lists and g_list_append does not touch them, so they are
    // set by hand. The headings print these counts; numT3 stays at 0 from init_oi_fits.
    oi.numArray = oi.numWavelength = oi.numVis = oi.numVis2 = 1;
  }
  ~Example() { free_oi_fits(&oi); }
};

// All five headings appear even when there is nothing to list under them.
TEST(Summary, EmptyDataset) {
  oi_fits oi;
  init_oi_fits(&oi);
  EXPECT_STREQ(format_oi_fits_summary(&oi), "OIFITS data:\n"
                                            "  0 OI_ARRAY tables:\n"
                                            "  0 OI_WAVELENGTH tables:\n"
                                            "  0 OI_VIS tables:\n"
                                            "  0 OI_VIS2 tables:\n"
                                            "  0 OI_T3 tables:\n");
  free_oi_fits(&oi);
}

TEST(Summary, WorkedExampleAndPrinting) {
  Example e;
  // vis2 never had its arrname set, which shows as an empty ARRNAME. The wavelength range is the
  // smallest and largest of the three channels.
  const char *expected = "OIFITS data:\n"
                         "  1 OI_ARRAY tables:\n"
                         "    ARRNAME='ARR1'  4 elements\n"
                         "  1 OI_WAVELENGTH tables:\n"
                         "    INSNAME='INS1'  3 channels   1500.0- 1800.0nm\n"
                         "  1 OI_VIS tables:\n"
                         "    INSNAME='INS1'  ARRNAME='ARR1'  DATE_OBS=2004-11-23\n"
                         "        12 records x   3 wavebands\n"
                         "  1 OI_VIS2 tables:\n"
                         "    INSNAME='INS1'  ARRNAME=''  DATE_OBS=2004-11-23\n"
                         "        12 records x   3 wavebands\n"
                         "  0 OI_T3 tables:\n";
  EXPECT_STREQ(format_oi_fits_summary(&e.oi), expected);
  auto o = support::capture([&] { print_oi_fits_summary(&e.oi); });
  EXPECT_EQ(o.out, expected);
}

TEST(Summary, WideFieldsEmptyChannelsNaNAndCountsThatDisagree) {
  Example e;
  auto *vis = support::nth<oi_vis>(e.oi.visList, 0);
  vis->numrec = 1234567; // only printed, never walked
  vis->nwave = 4096;
  auto *wave = support::nth<oi_wavelength>(e.oi.wavelengthList, 0);
  // A NaN channel is left out of the range but still counted: the line expected below has 3
  // channels yet starts at 1650.0, the second one.
  wave->eff_wave[0] = NAN;
  // Without channels the range is never narrowed: the low end keeps a huge starting value and the
  // high end stays at 0. The 99999997952 before the last nine zeros is 1e11 as a float, scaled
  // from metres to nanometres.
  auto *empty = table<oi_wavelength>();
  strcpy(empty->insname, "INS0");
  e.oi.wavelengthList = g_list_append(e.oi.wavelengthList, empty);
  // The list still holds one array. The heading must follow numArray and the lines the list.
  e.oi.numArray = 5;
  std::string text = format_oi_fits_summary(&e.oi);
  EXPECT_NE(text.find("  5 OI_ARRAY tables:\n    ARRNAME='ARR1'  4 elements\n  1 OI_WAVELENGTH"),
            std::string::npos);
  EXPECT_NE(text.find("    INSNAME='INS1'  3 channels   1650.0- 1800.0nm\n"), std::string::npos);
  EXPECT_NE(text.find("    INSNAME='INS0'  0 channels  99999997952000000000.0-    0.0nm\n"),
            std::string::npos);
  // Numbers wider than their columns push the line out and are not cut: 1234567 has seven digits
  // in a field of five, 4096 four in a field of three.
  EXPECT_NE(text.find("     1234567 records x 4096 wavebands\n"), std::string::npos);
  vis->numrec = 12; // the rows the record really holds, for the release
}

TEST(Summary, OneModuleWideStringReusedByEveryCall) {
  Example e;
  oi_fits empty;
  init_oi_fits(&empty);
  // Both calls return the one buffer behind pGStr, so the second replaces the first text. `first`
  // may then point at memory the string has given up, and is not read.
  const char *first = format_oi_fits_summary(&e.oi);
  const char *second = format_oi_fits_summary(&empty);
  EXPECT_EQ(second, pGStr->str);
  EXPECT_EQ(std::string(second).rfind("OIFITS data:\n  0 OI_ARRAY", 0), 0u);
  (void)first;
  free_oi_fits(&empty);
}

// The caller's own copy: the same text, and the shared string untouched.
TEST(Summary, OwnCopyHasTheSameTextAndLeavesTheSharedStringAlone) {
  Example e;
  oi_fits empty;
  init_oi_fits(&empty);
  // Copied into a std::string at once, because the next formatting call rewrites the buffer it
  // came from.
  const std::string shared = format_oi_fits_summary(&empty);
  for (const oi_fits *oi : {&e.oi, &empty}) {
    char *copy = dup_oi_fits_summary(oi);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, pGStr->str);
    EXPECT_STREQ(copy, std::string(format_oi_fits_summary(oi)).c_str());
    format_oi_fits_summary(&empty);
    free(copy);
  }
  EXPECT_EQ(pGStr->str, shared);
  free_oi_fits(&empty);
}

// Threads summarising different datasets at once each get their own text.
TEST(Summary, OwnCopiesFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  // Built at its full size in one go: an Example owns raw lists and must not be copied, as both
  // copies would release them.
  std::vector<Example> examples(kThreads);
  std::vector<std::string> expected;
  for (int i = 0; i < kThreads; ++i) {
    // Instrument name and OI_T3 count differ from thread to thread, so text leaking in from
    // another dataset is noticed. numT3 changes just the heading, since t3List stays empty.
    auto *vis = support::nth<oi_vis>(examples[i].oi.visList, 0);
    snprintf(vis->insname, sizeof vis->insname, "INSTRUMENT%d", i);
    examples[i].oi.numT3 = i;
    // Worked out before the threads start, as this function writes to the shared string.
    expected.push_back(format_oi_fits_summary(&examples[i].oi));
  }
  // One slot per thread, read after the joins, so the counters need no lock.
  std::vector<int> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 500; ++n) {
        char *text = dup_oi_fits_summary(&examples[i].oi);
        // A null result counts as a mismatch, and || keeps it from being compared. != compares
        // characters, since the left side is a std::string.
        mismatches[i] += !text || expected[i] != text;
        free(text);
      }
    });
  for (std::thread &t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(mismatches[i], 0) << "thread " << i;
}

// --- The revision-2 summary ----------------------------------------------

std::string summary2(const oi2_dataset &d) {
  char *text = oi2_format_summary(&d);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A null
  // text becomes an empty string and the caller's comparison fails as well.
  EXPECT_NE(text, nullptr);
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

// A value too long for the key is cut to fit and still ends in NUL.
void set(oi2_text_key &key, const char *value) {
  key.present = 1;
  snprintf(key.value, sizeof key.value, "%s", value);
}

// The headings the revision-2 summary adds after the five it shares with revision 1.
const char *const kNoNewTables = "  0 OI_FLUX tables:\n  0 OI_CORR tables:\n  0 OI_INSPOL tables:\n";

// The tables of each kind in file order under their heading, however the
// kinds are interleaved; the targets have no lines.  Absent keywords show
// as empty texts and zero numbers.
TEST(Summary2, EveryKindFromBuiltTablesInterleaved) {
  fixture::Model m;
  // The last kind in the summary is added first, so the headings' order cannot come from the order
  // of the tables. The numbers are revision, records and wavebands.
  auto *pol = m.add<oi2_inspol>(OI2_INSPOL, 1, 2, 3);
  set(pol->arrname, "ARR1");
  set(pol->date_obs, "2020-01-01");
  pol->npol.value = 2;
  auto *vis = m.add<oi2_vis>(OI2_VIS, 2, 12, 3);
  set(vis->insname, "INS1");
  set(vis->arrname, "ARR1");
  set(vis->date_obs, "2004-11-23");
  m.add<oi2_target>(OI2_TARGET, 2, 1, 0);
  set(m.add<oi2_array>(OI2_ARRAY, 2, 4, 0)->arrname, "ARR1");
  auto *wave = m.add<oi2_wavelength>(OI2_WAVELENGTH, 2, 3, 0);
  set(wave->insname, "INS1");
  wave->eff_wave.data[0] = NAN;
  wave->eff_wave.data[1] = 1.65e-6f;
  wave->eff_wave.data[2] = 1.8e-6f;
  auto *flux = m.add<oi2_flux>(OI2_FLUX, 1, 5, 3);
  set(flux->insname, "INS1");
  // Marked absent, so the line must show ARRNAME='' whatever the field holds.
  flux->arrname.present = 0;
  set(flux->calstat, "C");
  auto *vis2 = m.add<oi2_vis2>(OI2_VIS2, 1, 100000, 1);
  set(vis2->insname, "INS1");
  vis2->arrname.present = 0;
  set(vis2->date_obs, "2004-11-24");
  // The element count is the table's 7 records and is separate from NDATA, which prints as 0 when
  // absent.
  auto *corr = m.add<oi2_corr>(OI2_CORR, 1, 7, 0);
  set(corr->corrname, "C1");
  corr->ndata.present = 0;
  set(m.add<oi2_wavelength>(OI2_WAVELENGTH, 1, 0, 0)->insname, "INS0");
  set(m.add<oi2_array>(OI2_ARRAY, 1, 2, 0)->arrname, "ARR2");
  EXPECT_EQ(summary2(m.d),
            "OIFITS data:\n"
            "  2 OI_ARRAY tables:\n"
            "    ARRNAME='ARR1'  4 elements\n"
            "    ARRNAME='ARR2'  2 elements\n"
            "  2 OI_WAVELENGTH tables:\n"
            "    INSNAME='INS1'  3 channels   1650.0- 1800.0nm\n"
            "    INSNAME='INS0'  0 channels  99999997952000000000.0-    0.0nm\n"
            "  1 OI_VIS tables:\n"
            "    INSNAME='INS1'  ARRNAME='ARR1'  DATE_OBS=2004-11-23\n"
            "        12 records x   3 wavebands\n"
            "  1 OI_VIS2 tables:\n"
            "    INSNAME='INS1'  ARRNAME=''  DATE_OBS=2004-11-24\n"
            "     100000 records x   1 wavebands\n"
            "  0 OI_T3 tables:\n"
            "  1 OI_FLUX tables:\n"
            "    INSNAME='INS1'  ARRNAME=''  DATE_OBS=  CALSTAT=C\n"
            "         5 records x   3 wavebands\n"
            "  1 OI_CORR tables:\n"
            "    CORRNAME='C1'  NDATA=0  7 elements\n"
            "  1 OI_INSPOL tables:\n"
            "    ARRNAME='ARR1'  DATE_OBS=2020-01-01  NPOL=2\n"
            "         2 records x   3 wavebands\n");
  fixture::Model empty;
  EXPECT_EQ(summary2(empty.d), std::string("OIFITS data:\n"
                                           "  0 OI_ARRAY tables:\n"
                                           "  0 OI_WAVELENGTH tables:\n"
                                           "  0 OI_VIS tables:\n"
                                           "  0 OI_VIS2 tables:\n"
                                           "  0 OI_T3 tables:\n") +
                                   kNoNewTables);
}

// A revision-1 dataset and its revision-2 model give the same lines, the
// model's three headings of the new kinds added.
TEST(Summary2, AgreesWithTheRevision1SummaryOfTheSameTables) {
  // plain is the ordinary case; edges adds a NaN wavelength, a table without channels and an OI_T3
  // table.
  Example plain, edges;
  auto *wave = support::nth<oi_wavelength>(edges.oi.wavelengthList, 0);
  wave->eff_wave[0] = NAN;
  edges.oi.wavelengthList =
      g_list_append(edges.oi.wavelengthList, table<oi_wavelength>()); // no channels
  auto *t3 = table<oi_t3>();
  strcpy(t3->insname, "INS1");
  t3->numrec = 2;
  t3->nwave = 3;
  t3->record = static_cast<oi_t3_record *>(calloc(2, sizeof(oi_t3_record)));
  for (int i = 0; i < 2; ++i) {
    t3->record[i].t3amp = static_cast<DATA *>(calloc(3, sizeof(DATA)));
    t3->record[i].t3amperr = static_cast<DATA *>(calloc(3, sizeof(DATA)));
    t3->record[i].t3phi = static_cast<DATA *>(calloc(3, sizeof(DATA)));
    t3->record[i].t3phierr = static_cast<DATA *>(calloc(3, sizeof(DATA)));
    t3->record[i].flag = static_cast<BOOL *>(calloc(3, sizeof(BOOL)));
  }
  edges.oi.t3List = g_list_append(nullptr, t3);
  // The model's headings count the tables it really holds, so these counts must match the lists,
  // now two wavelength tables and one OI_T3, for the two texts to agree.
  edges.oi.numWavelength = 2;
  edges.oi.numT3 = 1;
  for (const oi_fits *oi : {&plain.oi, &edges.oi}) {
    fixture::Model m;
    STATUS status = 0;
    ASSERT_EQ(oi2_from_oi_fits(oi, &m.d, &status), 0);
    EXPECT_EQ(summary2(m.d), format_oi_fits_summary(oi) + std::string(kNoNewTables));
  }
}

// Many interleaved tables: every table's lines, in file order under its
// kind, and each heading's count.
TEST(Summary2, ManyTablesEachUnderItsKindInFileOrder) {
  // The order in which the summary prints the headings; k indexes this array, expected and counts
  // alike.
  const oi2_kind kinds[] = {OI2_ARRAY, OI2_WAVELENGTH, OI2_VIS,  OI2_VIS2,
                            OI2_T3,    OI2_FLUX,       OI2_CORR, OI2_INSPOL};
  constexpr int kTables = 2000;
  fixture::Model m;
  std::string expected[8];
  int counts[8] = {};
  char line[200];
  for (int i = 0; i < kTables; ++i) {
    // Twenty target tables are mixed in; they must leave no trace in the text.
    if (i % 100 == 0)
      m.add<oi2_target>(OI2_TARGET, 2, 1, 0);
    // Within a run of eight i, i / 8 is constant and 5 * i takes all eight remainders, so the
    // eight kinds come up once: 0 5 2 7 4 1 6 3 for i = 0 to 7, then 1 6 3 0 5 2 7 4.
    const int k = (i * 5 + i / 8) % 8; // every kind, in no fixed order
    ++counts[k];
    const std::string name = "T" + std::to_string(i);
    const long rows = 1 + i % 4;
    const int wavebands = 1 + i % 3;
    switch (kinds[k]) {
    case OI2_ARRAY:
      set(m.add<oi2_array>(OI2_ARRAY, 2, rows, 0)->arrname, name.c_str());
      snprintf(line, sizeof line, "    ARRNAME='%s'  %ld elements\n", name.c_str(), rows);
      break;
    case OI2_WAVELENGTH:
      set(m.add<oi2_wavelength>(OI2_WAVELENGTH, 2, rows, 0)->insname, name.c_str());
      // The wavelengths are left as created, at zero, so both ends of the range are 0.0.
      snprintf(line, sizeof line, "    INSNAME='%s'  %ld channels      0.0-    0.0nm\n",
               name.c_str(), rows);
      break;
    case OI2_CORR: {
      auto *c = m.add<oi2_corr>(OI2_CORR, 1, rows, 0);
      set(c->corrname, name.c_str());
      c->ndata.value = i;
      snprintf(line, sizeof line, "    CORRNAME='%s'  NDATA=%d  %ld elements\n", name.c_str(), i,
               rows);
      break;
    }
    case OI2_INSPOL: {
      auto *p = m.add<oi2_inspol>(OI2_INSPOL, 1, rows, wavebands);
      set(p->arrname, name.c_str());
      p->npol.value = i;
      snprintf(line, sizeof line,
               "    ARRNAME='%s'  DATE_OBS=  NPOL=%d\n     %5ld records x %3d wavebands\n",
               name.c_str(), i, rows, wavebands);
      break;
    }
    default: { // the kinds named by INSNAME, ARRNAME and DATE_OBS
      STATUS status = 0;
      // The kind is known only at run time here, so the table is made through the generic call and
      // cast afterwards to the struct of its kind.
      oi2_table *t = oi2_table_new(kinds[k], 1, rows, wavebands, &status);
      ASSERT_NE(t, nullptr);
      // These kinds start with the same three keywords, differently ordered.
      auto keys = [&](auto *r) {
        set(r->insname, name.c_str());
        set(r->arrname, "A");
        set(r->date_obs, "2020-02-02");
      };
      if (kinds[k] == OI2_VIS)
        keys(reinterpret_cast<oi2_vis *>(t));
      else if (kinds[k] == OI2_VIS2)
        keys(reinterpret_cast<oi2_vis2 *>(t));
      else if (kinds[k] == OI2_T3)
        keys(reinterpret_cast<oi2_t3 *>(t));
      else
        keys(reinterpret_cast<oi2_flux *>(t));
      oi2_dataset_add(&m.d, t, &status);
      snprintf(line, sizeof line, "    INSNAME='%s'  ARRNAME='A'  DATE_OBS=2020-02-02%s\n"
               "     %5ld records x %3d wavebands\n",
               name.c_str(), kinds[k] == OI2_FLUX ? "  CALSTAT=" : "", rows, wavebands);
    }
    }
    expected[k] += line;
  }
  std::string text = "OIFITS data:\n";
  // The count follows two fixed blanks and is not right-aligned: 250 is written with the same two
  // blanks as 0.
  for (int k = 0; k < 8; ++k)
    text += "  " + std::to_string(counts[k]) + " " + oi2_extname(kinds[k]) + " tables:\n" +
            expected[k];
  EXPECT_EQ(summary2(m.d), text);
  // 2000 tables in runs of eight give 250 of each kind, which shows that none was left out.
  for (int count : counts)
    EXPECT_EQ(count, kTables / 8);
}

// A real file with OI_CORR and OI_INSPOL tables, as the revision-2 reader
// gives it.
TEST(Summary2, ACorpusFileWithCorrelationsAndPolarisations) {
  const std::string file =
      OIFITS_CORPUS_DIR "2/JMMC-OpenDev-oiexplorer/Multi_OIINSPOL_TESTV2.fits";
  fixture::Model m;
  STATUS status = 0;
  // A file that cannot be read skips the test and does not fail it, so a checkout without the
  // corpus still passes.
  if (oi2_read(file.c_str(), &m.d, &status) != 0)
    GTEST_SKIP() << "cannot read " << file;
  // NDATA=120 stands beside 37 rows, two independent numbers. The three OI_INSPOL tables have
  // identical lines, and all three must be printed.
  EXPECT_EQ(summary2(m.d), "OIFITS data:\n"
                           "  1 OI_ARRAY tables:\n"
                           "    ARRNAME='Chara'  3 elements\n"
                           "  1 OI_WAVELENGTH tables:\n"
                           "    INSNAME='AMBER-like'  7 channels   1540.0- 1820.0nm\n"
                           "  1 OI_VIS tables:\n"
                           "    INSNAME='AMBER-like'  ARRNAME='Chara'  DATE_OBS=2017-07-06\n"
                           "         1 records x   7 wavebands\n"
                           "  1 OI_VIS2 tables:\n"
                           "    INSNAME='AMBER-like'  ARRNAME='Chara'  DATE_OBS=2017-07-06\n"
                           "         2 records x   7 wavebands\n"
                           "  1 OI_T3 tables:\n"
                           "    INSNAME='AMBER-like'  ARRNAME='Chara'  DATE_OBS=2017-07-06\n"
                           "         3 records x   7 wavebands\n"
                           "  0 OI_FLUX tables:\n"
                           "  1 OI_CORR tables:\n"
                           "    CORRNAME='Full Correlation'  NDATA=120  37 elements\n"
                           "  3 OI_INSPOL tables:\n"
                           "    ARRNAME='Chara'  DATE_OBS=  NPOL=3\n"
                           "        11 records x   7 wavebands\n"
                           "    ARRNAME='Chara'  DATE_OBS=  NPOL=3\n"
                           "        11 records x   7 wavebands\n"
                           "    ARRNAME='Chara'  DATE_OBS=  NPOL=3\n"
                           "        11 records x   7 wavebands\n");
}

} // namespace
