// The dataset summary, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "oifile.h"
#include "support.h"

namespace {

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
    wave->eff_wave[0] = 1.5e-6f;
    wave->eff_wave[1] = 1.65e-6f;
    wave->eff_wave[2] = 1.8e-6f;
    auto *vis = table<oi_vis>();
    strcpy(vis->insname, "INS1");
    strcpy(vis->arrname, "ARR1");
    strcpy(vis->date_obs, "2004-11-23");
    vis->numrec = 12;
    vis->nwave = 3;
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
    oi.numArray = oi.numWavelength = oi.numVis = oi.numVis2 = 1;
  }
  ~Example() { free_oi_fits(&oi); }
};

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
  wave->eff_wave[0] = NAN;
  auto *empty = table<oi_wavelength>();
  strcpy(empty->insname, "INS0");
  e.oi.wavelengthList = g_list_append(e.oi.wavelengthList, empty);
  e.oi.numArray = 5;
  std::string text = format_oi_fits_summary(&e.oi);
  EXPECT_NE(text.find("  5 OI_ARRAY tables:\n    ARRNAME='ARR1'  4 elements\n  1 OI_WAVELENGTH"),
            std::string::npos);
  EXPECT_NE(text.find("    INSNAME='INS1'  3 channels   1650.0- 1800.0nm\n"), std::string::npos);
  EXPECT_NE(text.find("    INSNAME='INS0'  0 channels  99999997952000000000.0-    0.0nm\n"),
            std::string::npos);
  EXPECT_NE(text.find("     1234567 records x 4096 wavebands\n"), std::string::npos);
  vis->numrec = 12; // the rows the record really holds, for the release
}

TEST(Summary, OneModuleWideStringReusedByEveryCall) {
  Example e;
  oi_fits empty;
  init_oi_fits(&empty);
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
  std::vector<Example> examples(kThreads);
  std::vector<std::string> expected;
  for (int i = 0; i < kThreads; ++i) {
    auto *vis = support::nth<oi_vis>(examples[i].oi.visList, 0);
    snprintf(vis->insname, sizeof vis->insname, "INSTRUMENT%d", i);
    examples[i].oi.numT3 = i;
    expected.push_back(format_oi_fits_summary(&examples[i].oi));
  }
  std::vector<int> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 500; ++n) {
        char *text = dup_oi_fits_summary(&examples[i].oi);
        mismatches[i] += !text || expected[i] != text;
        free(text);
      }
    });
  for (std::thread &t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(mismatches[i], 0) << "thread " << i;
}

} // namespace
