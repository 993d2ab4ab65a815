// Mandatory header cards whose values CFITSIO would misread (the cases of
// hostile_headers.h): the revision-1 reader, the revision-2 reader on one
// thread or several, and the checker refuse each file with the same status
// and the guard's message.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "hostile_headers.h"
#include "oifits2.h"
#include "oifits2_check.h"
#include "support.h"

namespace hostile {
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }
} // namespace hostile

namespace {

using hostile::HeaderCase;

// The sample with an image extension after its tables.
std::string base_bytes() {
  std::ifstream in(OIFITS_SAMPLE_FILE, std::ios::binary);
  return hostile::with_image_extension(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::string write_file(const std::string &name, const std::string &bytes) {
  const std::string p = fixture::path(name);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  return p;
}

// The messages CFITSIO's stack holds, oldest first.
std::vector<std::string> messages() {
  std::vector<std::string> all;
  for (char message[FLEN_ERRMSG]; fits_read_errmsg(message), message[0];)
    all.push_back(message);
  return all;
}

// The last message CFITSIO's stack holds (its own warnings may come first).
std::string last_message() {
  const std::vector<std::string> all = messages();
  return all.empty() ? "" : all.back();
}

// Status and last message of the revision-2 reader on `threads` (0: oi2_read).
std::pair<STATUS, std::string> read2(const std::string &path, int threads) {
  const oi2_read_options options = {threads, 0, nullptr};
  oi2_dataset d = {};
  STATUS status = 0;
  fits_clear_errmsg();
  if (threads)
    oi2_read_with(path.c_str(), &d, &options, &status);
  else
    oi2_read(path.c_str(), &d, &status);
  oi2_dataset_free(&d);
  return {status, last_message()};
}

// Both readers, the revision-2 one on any threads or from memory, and the
// checker refuse the file with the status and the guard's message.
void expect_refused_alike(const std::string &p, STATUS code, const std::string &why) {
  STATUS status = 0;
  const support::Output out = support::capture([&] { status = support::Dataset(p).status; });
  EXPECT_EQ(status, code) << "read_oi_fits";
  EXPECT_NE(out.err.find(why), std::string::npos) << out.err;
  for (int threads : {0, 2, 4, 8}) {
    const auto [status2, message] = read2(p, threads);
    EXPECT_EQ(status2, code) << threads << " threads";
    EXPECT_EQ(message, why) << threads << " threads";
  }
  // A small file read by a plain name is read from memory, its header
  // checks from those bytes: it fails with the status and every message of
  // the disk file's read (a file:// name, read from disk).
  const auto read_by = [code](const std::string &name) {
    oi2_dataset d = {};
    STATUS status = 0;
    fits_clear_errmsg();
    EXPECT_EQ(oi2_read(name.c_str(), &d, &status), code) << name;
    oi2_dataset_free(&d);
    return messages();
  };
  EXPECT_EQ(read_by(p), read_by("file://" + p));
  // Its bytes in memory are refused alike.
  std::ifstream in(p, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  oi2_dataset d = {};
  status = 0;
  fits_clear_errmsg();
  EXPECT_EQ(oi2_read_memory(bytes.data(), bytes.size(), &d, &status), code) << "oi2_read_memory";
  EXPECT_EQ(last_message(), why) << "oi2_read_memory";
  oi2_dataset_free(&d);
  // The checker reads the stored column formats through CFITSIO first.
  oi2_findings findings = {};
  status = 0;
  fits_clear_errmsg();
  EXPECT_EQ(oi2_check_file(p.c_str(), &findings, &status), code) << "oi2_check_file";
  EXPECT_EQ(last_message(), why) << "oi2_check_file";
  oi2_findings_free(&findings);
}

TEST(HeaderValues, TheFileTheCasesEditReadsWhole) {
  const std::string bytes = base_bytes();
  ASSERT_EQ(hostile::header_starts(bytes).size(), 8u); // as the cases' messages count
  const std::string p = write_file("header_base.fits", bytes);
  support::Dataset d(p);
  EXPECT_EQ(d.status, 0);
  for (int threads : {0, 4}) {
    oi2_dataset d2 = {};
    STATUS status = 0;
    const oi2_read_options options = {threads, 0, nullptr};
    EXPECT_EQ(oi2_read_with(p.c_str(), &d2, &options, &status), 0);
    EXPECT_EQ(d2.ntables, 6u);
    EXPECT_EQ(d2.nothers, 1u); // the image extension
    oi2_dataset_free(&d2);
  }
}

class HeaderValues : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValues, AreRefusedAlikeByBothReadersOnAnyThreadsAndTheChecker) {
  const HeaderCase &c = GetParam();
  std::string bytes = base_bytes();
  ASSERT_TRUE(hostile::apply(c, &bytes));
  expect_refused_alike(write_file(hostile::file_name(c), bytes), c.status, c.message);
}

// The revision-2 reader checks the primary header from the bytes it read
// of it: a card the guard refuses in the second block of a primary header
// of three is found there as the revision-1 reader finds it.
TEST(HeaderValues, ACardInALongPrimaryHeaderIsRefusedAlike) {
  using hostile::card_of, hostile::kBlock, hostile::kCard;
  const std::string bytes = base_bytes();
  const std::size_t end = bytes.find("END     "); // of the primary header, its one block
  ASSERT_LT(end, kBlock);
  std::string header = bytes.substr(0, end);
  auto comments_up_to = [&header](std::size_t size) {
    while (header.size() < size)
      header += card_of("COMMENT   one of many");
  };
  comments_up_to(kBlock + 5 * kCard);
  header += card_of("TTYPE1  = " + std::string(69, 'x'));
  comments_up_to(2 * kBlock + 5 * kCard);
  header += card_of("END");
  header.resize(3 * kBlock, ' ');
  expect_refused_alike(write_file("header_long_primary.fits", header + bytes.substr(kBlock)),
                       NO_QUOTE, "HDU 1: TTYPE1 is not a quoted string of at most 68 characters");
}

INSTANTIATE_TEST_SUITE_P(Hostile, HeaderValues, testing::ValuesIn(hostile::header_value_cases()),
                         [](const testing::TestParamInfo<HeaderCase> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
