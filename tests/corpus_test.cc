// Real files written by instruments' pipelines and other software: every
// one reads whole, with the table counts its manifest lists, and a few
// values checked per family.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "oifile.h"
#include "support.h"

namespace fs = std::filesystem;
using support::nth;

namespace {

const fs::path kCorpus = OIFITS_CORPUS_DIR;

struct Entry {
  std::string path;
  std::map<std::string, int> tables; // EXTNAME -> count
};

// Reads the tab-separated rows below the header. A manifest that can't be opened gives an empty
// list and no error here, so the caller has to check the count.
std::vector<Entry> manifest() {
  std::vector<Entry> entries;
  std::ifstream in(kCorpus / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line); // column names
  // The count after x is optional and the revision is matched but not captured, so revisions of
  // one table add up: OI_VIS(r1)x2 and OI_VIS(r2) in one cell give OI_VIS 3.
  const std::regex table(R"((OI_[A-Z0-9]+)\(r[-0-9]\)(x(\d+))?)");
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    // getline yields no empty piece after a final tab, so a row whose seventh column is empty and
    // last has six pieces and is skipped below.
    for (std::string c; std::getline(ss, c, '\t');)
      cols.push_back(c);
    if (cols.size() < 7)
      continue;
    Entry e{cols[0], {}};
    for (std::sregex_iterator m(cols[6].begin(), cols[6].end(), table), end; m != end; ++m)
      e.tables[(*m)[1]] += (*m)[3].matched ? std::stoi((*m)[3]) : 1;
    entries.push_back(e);
  }
  return entries;
}

// Skips its tests when the manifest is absent, and owns the datasets made by read() until the test
// ends, so the pointers it hands out stay usable through the whole body.
class Corpus : public testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(kCorpus / "MANIFEST.tsv"))
      GTEST_SKIP() << "no corpus at " << kCorpus;
  }
  // Reads a file of the corpus with its revision warnings and GLib
  // warnings kept out of the test's output.
  support::Dataset *read(const std::string &name) {
    // This recorder ends with the call, so a test that checks warnings has to keep its own, as the
    // last one here does.
    support::LogRecorder log;
    support::Dataset *d = nullptr;
    support::capture([&] { d = new support::Dataset((kCorpus / name).string()); });
    datasets_.emplace_back(d);
    return d;
  }
  std::vector<std::unique_ptr<support::Dataset>> datasets_;
};

TEST_F(Corpus, EveryFileReadsWholeWithTheTablesItHolds) {
  auto entries = manifest();
  // An exact count, which also fails on the empty list from an unreadable manifest. Adding or
  // dropping a row means changing it.
  ASSERT_EQ(entries.size(), 29u);
  for (const Entry &e : entries) {
    support::Dataset *d = read(e.path);
    ASSERT_EQ(d->status, 0) << e.path;
    // A table the manifest doesn't list counts as 0, so one that turns up unexpectedly fails too.
    auto count = [&](const char *name) {
      auto it = e.tables.find(name);
      return it == e.tables.end() ? 0 : it->second;
    };
    EXPECT_EQ(d->oi.numArray, count("OI_ARRAY")) << e.path;
    EXPECT_EQ(d->oi.numWavelength, count("OI_WAVELENGTH")) << e.path;
    EXPECT_EQ(d->oi.numVis, count("OI_VIS")) << e.path;
    EXPECT_EQ(d->oi.numVis2, count("OI_VIS2")) << e.path;
    EXPECT_EQ(d->oi.numT3, count("OI_T3")) << e.path;
    EXPECT_EQ(int(g_list_length(d->oi.t3List)), d->oi.numT3) << e.path;
    EXPECT_GT(d->oi.targets.ntarget, 0) << e.path;
  }
}

TEST_F(Corpus, NarrowAndWideStringColumns) {
  auto *pionier = read("oitools/T_PYX_oiDataCalib.fits");
  ASSERT_EQ(pionier->status, 0);
  auto *array = nth<oi_array>(pionier->oi.arrayList, 0);
  ASSERT_EQ(array->nelement, 16);
  // The name equals its own first two characters only if it has no more than two, so blanks left
  // as padding would fail.
  EXPECT_STREQ(array->elem[1].sta_name, std::string(array->elem[1].sta_name).substr(0, 2).c_str());
  EXPECT_LE(strlen(array->elem[1].tel_name), 3u);

  auto *converted = read("oifits/convert-v2.fits"); // TARGET is 32A
  ASSERT_EQ(converted->status, 0);
  EXPECT_EQ(converted->oi.targets.revision, 2);
  EXPECT_LE(strlen(converted->oi.targets.targ[0].target), 16u);

  auto *mircx = read("oimodeler/MIRCX_L2.2023Oct14._bet_Ari.MIRCX_IDL.nn.AVG10m.fits");
  ASSERT_EQ(mircx->status, 0);
  // The leading blank is part of the name: only trailing blanks are insignificant in a FITS
  // string.
  EXPECT_STREQ(mircx->oi.targets.targ[0].target, " bet Ari");
  EXPECT_EQ(nth<oi_vis>(mircx->oi.visList, 0)->numrec, 270);
  EXPECT_EQ(nth<oi_vis2>(mircx->oi.vis2List, 0)->numrec, 20);
}

TEST_F(Corpus, ChannelsAndTablesPerFamily) {
  auto *amber = read("oitools/AMBER_070409.fits");
  ASSERT_EQ(amber->status, 0);
  EXPECT_EQ(nth<oi_wavelength>(amber->oi.wavelengthList, 1)->nwave, 20);
  EXPECT_EQ(nth<oi_array>(amber->oi.arrayList, 0)->nelement, 7);

  auto *gravity = read("oitools/GRAVI.2016-06-23T03:10:17.458_singlesciviscalibrated.fits");
  ASSERT_EQ(gravity->status, 0);
  EXPECT_EQ(nth<oi_vis>(gravity->oi.visList, 0)->nwave, 5);
  // With 5 and 210 channels in one file, nwave has to be held for each table, not once for the
  // dataset.
  EXPECT_EQ(nth<oi_vis>(gravity->oi.visList, 1)->nwave, 210);

  auto *delsco = read("oimodeler/DelSco_K_2010-04-15T07h12_MR.fits");
  ASSERT_EQ(delsco->status, 0);
  EXPECT_EQ(nth<oi_t3>(delsco->oi.t3List, 0)->nwave, 482);
  EXPECT_STREQ(nth<oi_vis>(delsco->oi.visList, 0)->date_obs, ""); // blank DATE-OBS

  auto *mirc = read("oitools/2009-11-eps_Aur-avg5.oifits");
  ASSERT_EQ(mirc->status, 0);
  EXPECT_EQ(g_hash_table_size(mirc->oi.arrayHash), 26u);

  auto *npoi = read("OITOOLS.jl/HD140573.oifits");
  ASSERT_EQ(npoi->status, 0);
  EXPECT_EQ(npoi->oi.targets.ntarget, 42);
  EXPECT_NE(oi_fits_lookup_target(&npoi->oi, 0), nullptr); // TARGET_ID 0 is kept
}

TEST_F(Corpus, MissingArraysAreWarnedAboutNotFatal) {
  support::LogRecorder log;
  support::Dataset *iota = nullptr;
  support::capture([&] { iota = new support::Dataset((kCorpus / "oimodeler/arcturus.1.52mu.fits").string()); });
  // Takes ownership before the first ASSERT, which on failure returns from the test and would leak
  // the dataset.
  std::unique_ptr<support::Dataset> owner(iota);
  ASSERT_EQ(iota->status, 0);
  EXPECT_EQ(iota->oi.numArray, 0);
  EXPECT_EQ(log.warnings.size(), 4u); // IOTA_AB, IOTA_AC, IOTA_BC, IOTA_ABC
  EXPECT_EQ(oi_fits_lookup_array(&iota->oi, "IOTA_AB"), nullptr);
  EXPECT_NE(oi_fits_lookup_wavelength(&iota->oi, nth<oi_t3>(iota->oi.t3List, 0)->insname), nullptr);
}

} // namespace
