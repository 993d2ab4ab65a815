// The oifits-summary tool as a user runs it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "fixture.h"

namespace {

struct ToolRun {
  int status;
  std::string out, err;
};

ToolRun run(const std::string &args) {
  static int calls = 0; // tests run in parallel: each run its own file
  // The current test's name and a running call count make the name unique. In a process that runs
  // only UsageAndHelp the third call gives "tool-stderr-UsageAndHelp3.txt". It needs a running
  // test, as current_test_info() is null outside one.
  const std::string err = fixture::path(
      "tool-stderr-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
      std::to_string(++calls) + ".txt");
  // The shell splits args into words, so an empty string runs the tool without arguments. Only
  // standard error goes to the file, which leaves standard output for the pipe.
  std::string cmd = std::string(OIFITS_SUMMARY_TOOL) + " " + args + " 2>" + err;
  ToolRun r{};
  FILE *p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;)
    r.out.append(buf.data(), n);
  // pclose waits for the tool to end, so the error file is complete when it is read below.
  r.status = WEXITSTATUS(pclose(p));
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

TEST(SummaryTool, PrintsTheSummaryOfTheSampleFile) {
  ToolRun r = run(OIFITS_SAMPLE_FILE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind from position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(r.out.rfind("OIFITS data:\n  1 OI_ARRAY tables:\n    ARRNAME='VLTI'  3 elements\n", 0),
            0u);
}

TEST(SummaryTool, UnreadableFilesFailWithCfitsioMessagesAndTheirName) {
  const auto junk = fixture::path("tool-junk.txt");
  std::ofstream(junk) << "plain text\n";
  for (const std::string &file : {fixture::path("tool-missing.fits"), junk}) {
    ToolRun r = run(file);
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.out, "") << file;
    EXPECT_NE(r.err.find("CFITSIO error in read_oi_fits:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("oifits-summary: cannot read " + file + "\n"), std::string::npos)
        << r.err;
  }
  // The readable file comes first and is still summarised, although the junk after it makes the
  // exit status 1.
  ToolRun both = run(std::string(OIFITS_SAMPLE_FILE) + " " + junk);
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out.rfind("OIFITS data:\n", 0), 0u);
}

TEST(SummaryTool, UsageAndHelp) {
  ToolRun none = run("");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Usage: oifits-summary FILE..."), std::string::npos);
  ToolRun bad = run("--frobnicate");
  EXPECT_EQ(bad.status, 2);
  ToolRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: oifits-summary FILE...\n", 0), 0u);
}

} // namespace
