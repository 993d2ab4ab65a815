// The oifits program as a user runs it: exit statuses, usage errors, and
// what each command prints.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "fixture.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

Result oifits(const std::string &args) {
  static int calls = 0; // each run its own file: tests run in parallel
  const std::string err = fixture::path(
      "oifits-stderr-" +
      std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
      std::to_string(++calls) + ".txt");
  FILE *p = popen((std::string(OIFITS_TOOL) + " " + args + " 2>" + err).c_str(), "r");
  Result r{};
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;)
    r.out.append(buf.data(), n);
  r.status = WEXITSTATUS(pclose(p));
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

const std::string kSample = OIFITS_SAMPLE_FILE;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(OifitsTool, ExitStatusesAndMessages) {
  const std::string missing = fixture::path("oifits-missing.fits");
  const std::string out = fixture::path("oifits-exists.fits");
  std::ofstream(out) << "taken\n";
  struct Case {
    std::string args;
    int status;
    std::string out_starts, err_has;
  } cases[] = {
      {"", 2, "", "oifits: no command given\nUsage: oifits dump"},
      {"--help", 0, "Usage: oifits dump [--indent] FILE\n", ""},
      {"help", 0, "Usage: oifits dump [--indent] FILE\n", ""},
      {"frobnicate", 2, "", "oifits: unknown command 'frobnicate'"},
      {"dump", 2, "", "oifits: dump: give one FILE"},
      {"dump --help", 0, "Usage: oifits dump", ""},
      {"dump --pretty " + kSample, 2, "", "oifits: dump: unknown option --pretty"},
      {"dump " + kSample + " " + kSample, 2, "", "give one FILE"},
      {"dump " + missing, 1, "", "oifits dump: cannot read " + missing + "\n"},
      {"dump " + kSample, 0, "{\"primary\": {}, \"tables\": [{\"extname\": \"OI_TARGET\"", ""},
      {"dump --indent " + kSample, 0, "{\n  \"primary\": {},\n", ""},
      {"convert " + kSample, 2, "", "oifits: convert: give IN and OUT"},
      {"convert --revision", 2, "", "--revision needs a value"},
      {"convert --revision 3 " + kSample + " x", 2, "", "the revision must be 1 or 2, not '3'"},
      {"convert --level 2 " + kSample + " x", 2, "", "convert: unknown option --level"},
      {"convert " + missing + " x", 1, "", "oifits convert: cannot read " + missing + "\n"},
      {"convert " + kSample + " " + out, 1, "", "oifits convert: cannot write " + out + "\n"},
      {"summary", 2, "", "oifits: summary: no file given"},
      {"summary " + kSample, 0, "OIFITS data:\n  1 OI_ARRAY tables:\n", ""},
      {"summary " + kSample + " " + missing, 1, "OIFITS data:\n",
       "oifits summary: cannot read " + missing + "\n"},
  };
  for (const Case &c : cases) {
    Result r = oifits(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << c.args << "\n" << r.out.substr(0, 200);
    EXPECT_TRUE(has(r.err, c.err_has)) << c.args << "\n" << r.err;
    if (c.status == 0)
      EXPECT_EQ(r.err, "") << c.args;
    if (c.status == 1)
      EXPECT_TRUE(has(r.err, "FITSIO status =")) << c.args << "\n" << r.err; // CFITSIO's report
  }
}

TEST(OifitsTool, SummaryKeepsTheRevision1LinesAndAddsTheNewTables) {
  Result r = oifits("summary " + kSample);
  FILE *p = popen((std::string(OIFITS_SUMMARY_TOOL) + " " + kSample).c_str(), "r");
  std::string old;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;)
    old.append(buf.data(), n);
  pclose(p);
  EXPECT_EQ(r.out, old + "  0 OI_FLUX tables:\n  0 OI_CORR tables:\n  0 OI_INSPOL tables:\n");
}

TEST(OifitsTool, ConvertRewritesLosslesslyOrChangesTheRevisionListingTheRest) {
  const std::string same = fixture::path("oifits-same.fits");
  const std::string two = fixture::path("oifits-two.fits");
  std::filesystem::remove(same);
  std::filesystem::remove(two);
  Result plain = oifits("convert " + kSample + " " + same);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(oifits("dump " + same).out, oifits("dump " + kSample).out);

  Result up = oifits("convert --revision 2 " + kSample + " '!" + two + "'");
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_TRUE(has(up.err, "oifits convert: primary header: no keyword ORIGIN, which revision 2 "
                          "requires\n"))
      << up.err;
  EXPECT_TRUE(has(up.err, "oifits convert: OI_ARRAY (HDU 3): no column FOV, which revision 2 "
                          "requires\n"))
      << up.err;
  Result dump = oifits("dump " + two);
  EXPECT_TRUE(has(dump.out, "\"primary\": {\"CONTENT\": \"OIFITS2\"}")) << dump.out.substr(0, 200);
  EXPECT_FALSE(has(dump.out, "\"revision\": 1,"));

  Result down = oifits("convert --revision=1 '" + two + "' '!" + same + "'");
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.err, "oifits convert: primary header: keyword CONTENT 'OIFITS2' removed\n");
  EXPECT_EQ(oifits("dump " + same).out, oifits("dump " + kSample).out);
}

} // namespace
