// FLAG bytes CFITSIO's typed writes never produce: both readers, on every
// path, take any byte but 'F' and NUL as set, and a converted file holds
// 'T' for each of them.
#include <gtest/gtest.h>

#include <string>
extern "C" {
#include <fitsio2.h> // a column's offset in the row
}

#include "fixture.h"
#include "oifits2.h"
#include "support.h"

using fixture::File;

namespace {

struct FlagByte {
  char byte;
  bool set;
};

const FlagByte kFlagBytes[] = {{'T', true}, {'F', false}, {'\0', false},
                               {'X', true}, {'1', true},  {'t', true}};
constexpr int kChannels = sizeof kFlagBytes / sizeof *kFlagBytes;

std::string stored_bytes() {
  std::string bytes;
  for (const FlagByte &b : kFlagBytes)
    bytes.push_back(b.byte);
  return bytes;
}

// An OI_VIS2 table of one row whose FLAG cell holds the bytes, one a
// channel; `typed` scales TARGET_ID, which makes the revision-1 reader read
// the table through CFITSIO's typed reads instead of decoding its rows.
std::string flag_file(const std::string &name, bool typed) {
  const std::string p = fixture::path(name);
  File f(p);
  std::vector<float> waves;
  for (int c = 0; c < kChannels; ++c)
    waves.push_back(1.5e-6f + 1e-7f * c);
  f.targets({1}).array("A", 2).wavelength("I", waves);
  f.measurement("OI_VIS2", "I", "A", 1, kChannels).bytes("FLAG", 1, stored_bytes());
  if (typed)
    f.key("TSCAL1", 2.0);
  f.close();
  return p;
}

// The FLAG bytes of an OI_VIS2 table's first row as the file holds them.
std::string written_flag_bytes(const std::string &path) {
  support::Open f(path);
  int status = 0, col = 0;
  fits_movnam_hdu(f, BINARY_TBL, const_cast<char *>("OI_VIS2"), 0, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char *>("FLAG"), &col, &status);
  std::string bytes(kChannels, '?');
  if (status == 0)
    fits_read_tblbytes(f, 1, static_cast<fitsfile *>(f)->Fptr->tableptr[col - 1].tbcol + 1,
                       kChannels, reinterpret_cast<unsigned char *>(&bytes[0]), &status);
  EXPECT_EQ(status, 0) << path;
  return bytes;
}

TEST(FlagBytes, TheRevision1ReaderTakesAllButFAndNulAsSet) {
  for (bool typed : {false, true}) {
    support::Dataset d(flag_file("flag_bytes_1.fits", typed));
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.oi.numVis2, 1);
    const oi_vis2 *v = support::nth<oi_vis2>(d.oi.vis2List, 0);
    for (int c = 0; c < kChannels; ++c)
      EXPECT_EQ(v->record[0].flag[c], kFlagBytes[c].set)
          << (typed ? "typed reads" : "decoded rows") << ", byte " << int(kFlagBytes[c].byte);
  }
}

TEST(FlagBytes, TheRevision2ReaderTakesAllButFAndNulAsSetAndAConvertWritesT) {
  const std::string p = flag_file("flag_bytes_2.fits", false);
  for (int threads : {0, 4}) {
    const oi2_read_options options = {threads, 0, nullptr};
    oi2_dataset d = {};
    STATUS status = 0;
    ASSERT_EQ(oi2_read_with(p.c_str(), &d, &options, &status), 0);
    ASSERT_EQ(oi2_count(&d, OI2_VIS2), 1u);
    const auto *v = reinterpret_cast<const oi2_vis2 *>(oi2_nth(&d, OI2_VIS2, 0));
    ASSERT_TRUE(v->flag.present);
    for (int c = 0; c < kChannels; ++c)
      EXPECT_EQ(v->flag.data[c], kFlagBytes[c].set)
          << threads << " threads, byte " << int(kFlagBytes[c].byte);
    const std::string copy = p + ".copy";
    ASSERT_EQ(oi2_write(("!" + copy).c_str(), &d, &status), 0);
    const std::string written = written_flag_bytes(copy);
    for (int c = 0; c < kChannels; ++c)
      EXPECT_EQ(written[c], kFlagBytes[c].set ? 'T' : 'F')
          << threads << " threads, byte " << int(kFlagBytes[c].byte);
    oi2_dataset_free(&d);
  }
}

} // namespace
