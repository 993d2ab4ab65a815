// The oifits program as a user runs it: exit statuses, usage errors, and
// what each command prints.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "fixture.h"
#include "oifits2_merge.h"

namespace {

// `status` holds the exit code alone, not the raw wait status. `summary_tool` fills only `status`
// and `out`, so its `err` stays empty.
struct Result {
  int status;
  std::string out, err;
};

// Runs the tool through the shell and collects both streams. `popen` offers one pipe, which
// carries standard output, so standard error goes to a file that is read back afterwards. `args`
// is pasted into the command line as it stands: a caller can add its own redirections, and must
// quote a path that holds blanks or shell characters.
Result oifits(const std::string &args) {
  static int calls = 0; // each run its own file: tests run in parallel
  // The test's name keeps tests in separate processes apart, and the counter keeps apart the runs
  // within one process, where a test calls this many times.
  const std::string err = fixture::path(
      "oifits-stderr-" +
      std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
      std::to_string(++calls) + ".txt");
  // The redirection of standard error comes after `args`, so a test that sends standard output
  // elsewhere still gets its messages captured here.
  FILE *p = popen((std::string(OIFITS_TOOL) + " " + args + " 2>" + err).c_str(), "r");
  Result r{};
  std::array<char, 4096> buf;
  // The pipe is drained to its end before `pclose`; a tool with more output than the pipe holds
  // could otherwise not finish. Appending by count keeps NUL bytes in the output.
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;)
    r.out.append(buf.data(), n);
  // `pclose` waits for the command to end, so the file of standard error is complete when it is
  // opened below. `WEXITSTATUS` takes the exit code out of the wait status: an exit of 2 comes
  // back as 0x200 and is stored as 2.
  r.status = WEXITSTATUS(pclose(p));
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

// The build supplies this path. Tests put it in commands unquoted, so it must hold no blanks or
// shell characters.
const std::string kSample = OIFITS_SAMPLE_FILE;

// An empty `part` is found in every text, so a table row with "" for its message checks nothing
// through this call.
bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(OifitsTool, ExitStatusesAndMessages) {
  const std::string missing = fixture::path("oifits-missing.fits");
  const std::string out = fixture::path("oifits-exists.fits");
  // An existing file for `convert` to refuse. The stream is a temporary, closed at the end of this
  // statement, so the text is on disk before the tool runs.
  std::ofstream(out) << "taken\n";
  // In these rows status 2 is a wrong command line, 1 a file that cannot be read or written, and 0
  // success. `out_starts` is compared with the beginning of standard output and `err_has` is
  // looked for anywhere in standard error; an empty string in either passes.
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
    // `rfind` with position 0 can match only at the very start, which makes this a starts-with
    // test that does not search the whole output.
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << c.args << "\n" << r.out.substr(0, 200);
    EXPECT_TRUE(has(r.err, c.err_has)) << c.args << "\n" << r.err;
    // The rows leave `err_has` empty on success, which would accept any message, so silence is
    // checked separately.
    if (c.status == 0)
      EXPECT_EQ(r.err, "") << c.args;
    if (c.status == 1)
      EXPECT_TRUE(has(r.err, "FITSIO status =")) << c.args << "\n" << r.err; // CFITSIO's report
  }
}

TEST(OifitsTool, DumpNamesWhyItsOutputFailed) {
  // Linux lets /dev/full be opened but fails each write to it with ENOSPC, so the dump itself goes
  // well and only its output is lost. The comparison below is exact: one line, ending in the C
  // library's text for that error.
  Result r = oifits("dump " + kSample + " >/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "oifits dump: cannot write the output: No space left on device\n");
}

// What oifits-summary prints for `file` (its messages dropped) and its exit
// status.
Result summary_tool(const std::string &file) {
  // The quotes are added here, so callers pass a bare path, unlike those of `oifits`, who quote
  // for themselves.
  FILE *p = popen((std::string(OIFITS_SUMMARY_TOOL) + " '" + file + "' 2>/dev/null").c_str(), "r");
  Result r{};
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;)
    r.out.append(buf.data(), n);
  r.status = WEXITSTATUS(pclose(p));
  return r;
}

TEST(OifitsTool, SummaryKeepsTheRevision1LinesAndAddsTheNewTables) {
  // The whole outputs are compared, so an extra line or a changed order fails too. The three new
  // headings show 0 because the sample has none of those tables.
  Result r = oifits("summary " + kSample);
  EXPECT_EQ(r.out, summary_tool(kSample).out +
                       "  0 OI_FLUX tables:\n  0 OI_CORR tables:\n  0 OI_INSPOL tables:\n");
}

// The dump from its tables on: what is kept of a file beside the primary
// header.
std::string tables_of(const std::string &dump) { return dump.substr(dump.find("\"tables\"")); }

// The steps build on each other: the sample is copied to `same`, refused as `two`, forced into
// `two`, and then `two` is brought back down over `same`. Changing the order breaks the later
// comparisons.
TEST(OifitsTool, ConvertRewritesLosslesslyOrChangesTheRevisionListingTheRest) {
  const std::string same = fixture::path("oifits-same.fits");
  const std::string two = fixture::path("oifits-two.fits");
  // `convert` refuses an output that exists, so files left by an earlier run would fail the first
  // step, and a leftover `two` would look like one written by the refused conversion.
  std::filesystem::remove(same);
  std::filesystem::remove(two);
  Result plain = oifits("convert " + kSample + " " + same);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(oifits("dump " + same).out, oifits("dump " + kSample).out);

  Result refused = oifits("convert --revision 2 " + kSample + " " + two);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(two));
  EXPECT_TRUE(has(refused.err, "oifits convert: primary header: no keyword ORIGIN, which "
                               "revision 2 requires\n"))
      << refused.err;
  EXPECT_TRUE(has(refused.err, "oifits convert: " + two + " not written (--force writes it)\n"))
      << refused.err;

  // The leading `!` is CFITSIO's mark for overwriting an existing file; the single quotes hand it
  // to the tool unchanged.
  Result up = oifits("convert --revision 2 --force " + kSample + " '!" + two + "'");
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_TRUE(has(up.err, "oifits convert: primary header: no keyword ORIGIN, which revision 2 "
                          "requires\n"))
      << up.err;
  EXPECT_TRUE(has(up.err, "oifits convert: OI_ARRAY (HDU 3): no column FOV, which revision 2 "
                          "requires\n"))
      << up.err;
  EXPECT_TRUE(has(up.err, "    error   col.missing            FOV: a mandatory column is "
                          "missing\n"))
      << up.err;
  EXPECT_FALSE(has(up.err, "not written")) << up.err;
  Result dump = oifits("dump " + two);
  EXPECT_TRUE(has(dump.out, "\"CONTENT\": \"OIFITS2\"")) << dump.out.substr(0, 200);
  EXPECT_TRUE(has(dump.out, "\"OBJECT\": \"MULTI\"")) << dump.out.substr(0, 200);
  // The comma ends the number, so a longer one starting with 1 would not match. No table may still
  // be at revision 1.
  EXPECT_FALSE(has(dump.out, "\"revision\": 1,"));

  // This uses the joined form `--revision=1`, where the steps above give the value as a separate
  // word. `same` exists since the first step, hence the `!`.
  Result down = oifits("convert --revision=1 '" + two + "' '!" + same + "'");
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.err, "oifits convert: primary header: keyword CONTENT 'OIFITS2' removed\n");
  // Only the tables are compared. The step up also put keywords such as OBJECT into the primary
  // header, and the message checked above reports the removal of CONTENT alone, so the full dumps
  // would differ.
  EXPECT_EQ(tables_of(oifits("dump " + same).out), tables_of(oifits("dump " + kSample).out));
}

TEST(OifitsTool, ConvertOptionsAndTheirUsageErrors) {
  const std::string out = fixture::path("oifits-options.fits");
  // The first three rows are usage errors, where `--force` lacks revision 2 or an option is
  // unknown. The last two give the same valid options in either order; both overwrite with `!`,
  // since the second finds the first one's file in place. They succeed and still list what does
  // not conform.
  struct Case {
    std::string args;
    int status;
    std::string err_has;
  } cases[] = {
      {"convert --force " + kSample + " " + out, 2, "--force goes with --revision 2"},
      {"convert --revision 1 --force " + kSample + " " + out, 2, "--force goes with --revision 2"},
      {"convert --force --revision 2 --frob " + kSample + " " + out, 2, "unknown option --frob"},
      {"convert --force --revision 2 " + kSample + " '!" + out + "'", 0, "oifits convert: "},
      {"convert --revision 2 --force " + kSample + " '!" + out + "'", 0, "oifits convert: "},
  };
  for (const Case &c : cases) {
    Result r = oifits(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.err_has)) << c.args << "\n" << r.err;
  }
}

// Every file the two manifests list.
std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  // A manifest that cannot be opened adds no files, so without a corpus the list is empty and the
  // tests that use it skip themselves.
  for (std::string dir : {OIFITS_CORPUS_DIR, OIFITS_CORPUS2_DIR}) {
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    // The first line holds the column headings and is dropped.
    std::getline(in, line);
    // The path is the text before the first tab, relative to the manifest's directory; a line
    // without a tab is taken whole. Nothing checks here that the file exists.
    while (std::getline(in, line))
      if (!line.empty())
        files.push_back(dir + "/" + line.substr(0, line.find('\t')));
  }
  return files;
}

// Every corpus file both programs read: the same lines for the six kinds of
// revision 1 (the revision-1 reader's warnings, which it prints before the
// summary, aside), then the three headings of the new kinds.
TEST(OifitsTool, SummariesOfBothProgramsAgreeOnEveryCorpusFile) {
  int compared = 0;
  for (const std::string &file : corpus_files()) {
    Result old = summary_tool(file);
    Result r = oifits("summary '" + file + "'");
    // A file that either program fails on is passed over, and so is one that is listed but absent;
    // this test judges only the agreement on files both can read.
    if (old.status != 0 || r.status != 0)
      continue;
    ++compared;
    const std::string v1 = old.out.substr(old.out.find("OIFITS data:\n"));
    // This must be an ASSERT: if the new output were shorter than `v1`, the `substr` below would
    // throw.
    ASSERT_EQ(r.out.substr(0, v1.size()), v1) << file;
    const std::string rest = r.out.substr(v1.size());
    const std::size_t flux = rest.find(" OI_FLUX tables:\n"),
                      corr = rest.find(" OI_CORR tables:\n"),
                      inspol = rest.find(" OI_INSPOL tables:\n");
    // The remainder must begin at once with a heading such as "  0 OI_FLUX tables:", whose count
    // stands after two blanks. A stray line in between would put its first character at another
    // index.
    EXPECT_EQ(rest.find_first_not_of(' '), 2u) << file << "\n" << rest;
    // `npos` is the largest `size_t`, so the two comparisons with the check on `inspol` prove that
    // all three headings are present, and in this order.
    EXPECT_TRUE(flux < corr && corr < inspol && inspol != std::string::npos)
        << file << "\n" << rest;
  }
  if (compared == 0)
    GTEST_SKIP() << "no corpus at " << OIFITS_CORPUS_DIR;
  // The loop skips failures silently, so this floor catches a change that makes many files
  // unreadable.
  EXPECT_GE(compared, 40);
}

// The lines of a conversion but the DATE set, which differs from run to
// run, and the refusal's last.
std::string without_date(const std::string &err) {
  // Each kept line is given a newline again, so two texts compare equal even if only one of them
  // ended without it.
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!has(line, "primary header: keyword DATE set to") && !has(line, " not written ("))
      out += line + "\n";
  return out;
}

// Every corpus file, of either revision, brought to revision 2: written
// when the check finds no error in it; else refused with the errors listed
// (each as `oifits check` gives it for the file --force writes) and no file.
TEST(OifitsTool, ConvertToRevision2WritesOnlyAConformingFileUnlessForced) {
  int written = 0, refused = 0;
  for (const std::string &in : corpus_files()) {
    if (!std::filesystem::exists(in))
      continue;
    const std::string out = fixture::path("oifits-corpus-2.fits");
    // One output name serves every file. It is removed each time because `convert` does not
    // overwrite it, and because the checks on its existence must speak of this run.
    std::filesystem::remove(out);
    const std::string quoted = "'" + in + "'";
    Result r = oifits("convert --revision 2 " + quoted + " " + out);
    if (r.status == 0) {
      ++written;
      EXPECT_TRUE(std::filesystem::exists(out)) << in;
      Result check = oifits("check " + out);
      EXPECT_EQ(check.status, 0) << in << "\n" << check.out;
      EXPECT_FALSE(has(r.err, "does not conform")) << in << "\n" << r.err;
      continue;
    }
    ++refused;
    // Any status but 0 and 1, such as 2 for a usage error, ends the test here.
    ASSERT_EQ(r.status, 1) << in << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << in;
    EXPECT_TRUE(has(r.err, "oifits convert: " + out + " does not conform to revision 2: ")) << in;
    EXPECT_TRUE(has(r.err, "oifits convert: " + out + " not written (--force writes it)\n"))
        << in;
    // No `!` is needed: the refusal has just been shown to leave no file.
    Result forced = oifits("convert --revision 2 --force " + quoted + " " + out);
    EXPECT_EQ(forced.status, 0) << in << "\n" << forced.err;
    EXPECT_EQ(without_date(forced.err), without_date(r.err)) << in;
    Result check = oifits("check " + out);
    EXPECT_EQ(check.status, 1) << in;
    std::istringstream lines(check.out);
    int errors = 0;
    // Each error line of the check must appear in the refusal with its newline, so the line's end
    // has to match as well. The count feeds the total tested below.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("    error ", 0) == 0) {
        ++errors;
        EXPECT_TRUE(has(r.err, line + "\n")) << in << "\n" << line;
      }
    // Leaving off the plural lets "1 error" and "3 errors" both match, while the text before the
    // number stops 3 from matching inside 13.
    EXPECT_TRUE(has(r.err, "revision 2: " + std::to_string(errors) + " error")) << in;
  }
  if (written + refused == 0)
    GTEST_SKIP() << "no corpus at " << OIFITS_CORPUS_DIR;
  // With a corpus at hand, both outcomes must occur at least once, or half of the checks above
  // would never have run.
  EXPECT_GE(written, 1);
  EXPECT_GE(refused, 1);
}

// Compares the OI_FLUX, OI_CORR and OI_INSPOL tables of two files as
// astropy reads them: keywords, column names, units and values (text
// without trailing blanks); exit 77 without astropy.
const char kSameNewTables[] = R"(
import re, sys
try:
    import numpy as np
    from astropy.io import fits
except ImportError:
    sys.exit(77)
kinds = ("OI_FLUX", "OI_CORR", "OI_INSPOL")
with fits.open(sys.argv[1]) as a, fits.open(sys.argv[2]) as b:
    ta = [h for h in a[1:] if h.header.get("EXTNAME") in kinds]
    tb = [h for h in b[1:] if h.header.get("EXTNAME") in kinds]
    assert ta and [h.name for h in ta] == [h.name for h in tb], [h.name for h in tb]
    for x, y in zip(ta, tb):
        for k, v in x.header.items():  # column cards: by column below
            if k in ("CHECKSUM", "DATASUM", "COMMENT", "HISTORY", "", "NAXIS1") or re.match(r"T[A-Z]+[0-9]+$", k):
                continue
            assert y.header.get(k) == v, (x.name, k, v, y.header.get(k))
        assert sorted(x.columns.names) == sorted(y.columns.names), (x.name, y.columns.names)
        for n in x.columns.names:
            assert (x.columns[n].unit or "") == (y.columns[n].unit or ""), (x.name, n)
            u, w = np.asarray(x.data[n]), np.asarray(y.data[n])
            if u.dtype.kind in "US":
                same = [s.rstrip() for s in u.tolist()] == [s.rstrip() for s in w.tolist()]
            else:
                same = u.shape == w.shape and np.array_equal(u, w, equal_nan=u.dtype.kind in "fc")
            assert same, (x.name, n)
)";

// Revision-2 files with OI_FLUX, OI_CORR and OI_INSPOL brought to revision
// 1 keep those tables, value for value, each with a line.
TEST(OifitsTool, ConvertToRevision1KeepsTheTablesRevision1Lacks) {
  const std::string script = fixture::path("same-new-tables.py");
  std::ofstream(script) << kSameNewTables;
  struct Case {
    std::string file;
    std::vector<std::string> lines; // on standard error, among others
  } cases[] = {
      {OIFITS_CORPUS_DIR "/oitools/TEST_CreateOIFileV2.fits",
       {"OI_CORR (HDU 5): not a table of revision 1, kept as an extension",
        "OI_INSPOL (HDU 6): not a table of revision 1, kept as an extension",
        "OI_FLUX (HDU 10): not a table of revision 1, kept as an extension"}},
      {OIFITS_CORPUS2_DIR "/JMMC-OpenDev-oiexplorer/Multi_OIINSPOL_TESTV2.fits",
       {"OI_CORR (HDU 5): not a table of revision 1, kept as an extension",
        "OI_INSPOL (HDU 12): not a table of revision 1, kept as an extension"}},
  };
  for (const Case &c : cases) {
    // Skipping returns from the whole test, so a missing first file leaves the second case unrun
    // as well.
    if (!std::filesystem::exists(c.file))
      GTEST_SKIP() << "no corpus file " << c.file;
    const std::string out = fixture::path("oifits-kept-1.fits");
    Result r = oifits("convert --revision 1 " + c.file + " '!" + out + "'");
    ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
    for (const std::string &line : c.lines)
      EXPECT_TRUE(has(r.err, "oifits convert: " + line + "\n")) << c.file << "\n" << r.err;
    // The script exits with 0 when the tables match, 77 without astropy, and 1 when an assertion
    // fails, as Python does for an uncaught exception.
    const int same = WEXITSTATUS(std::system(
        ("/usr/bin/python3 " + script + " " + c.file + " " + out).c_str()));
    if (same == 77)
      GTEST_SKIP() << "no astropy for /usr/bin/python3";
    EXPECT_EQ(same, 0) << c.file;
    Result dump = oifits("dump " + out);
    EXPECT_FALSE(has(dump.out, "\"revision\": 2,")) << c.file;
  }
}

} // namespace

// oifits merge: usage errors, an OUT refused or left unwritten whenever the
// merge fails, the decisions on stderr a line each, HISTORY naming the
// inputs, and an output the checker finds no error in.
TEST(OifitsTool, MergeWritesAWholeResultOrNothing) {
  const std::string a = fixture::path("merge-tool-a.fits"), b = fixture::path("merge-tool-b.fits");
  {
    fixture::File(a).targets({1}).array("A", 2).wavelength("I", {2e-6f})
        .measurement("OI_VIS2", "I", "A", 1, 1);
    // star1 as row 2: the same name elsewhere on the sky.
    fixture::File(b).targets({2, 1}).array("A", 2).wavelength("I", {2e-6f})
        .measurement("OI_VIS2", "I", "A", 2, 1);
  }
  const std::string out = fixture::path("merge-tool-out.fits");
  // This file stands in the way of one merge, which must refuse it; its content is read again at
  // the end to show that it was left alone.
  const std::string taken = fixture::path("merge-tool-taken.fits");
  std::ofstream(taken) << "taken\n";
  std::filesystem::remove(out);
  // `written` speaks of `out` alone, so the row that aims at `taken` has false. The two stars lie
  // 7.97e+04 arcsec apart, about 22 degrees: the plain merge fails, `--rename` keeps both under
  // different names, and a separation of 200000 arcsec, about 56 degrees, joins them.
  struct Case {
    std::string args;
    int status;
    std::string err_has;
    bool written;
  } cases[] = {
      {"merge " + a, 2, "merge: give the output file with -o OUT", false},
      {"merge -o " + out, 2, "merge: give at least one IN", false},
      {"merge --separation abc -o " + out + " " + a, 2, "not 'abc'", false},
      {"merge --separation -1 -o " + out + " " + a, 2, "not '-1'", false},
      {"merge --frob -o " + out + " " + a, 2, "merge: unknown option --frob", false},
      {"merge -o", 2, "merge: -o needs a value", false},
      {"merge -o " + out + " " + a + " " + fixture::path("merge-none.fits"), 1,
       "cannot merge; " + out + " not written", false},
      {"merge -o " + out + " " + a + " " + b, 1, "target 'star1' lies 7.97e+04 arcsec from target 1",
       false},
      {"merge -o " + taken + " " + a + " " + a, 1, "cannot write " + taken, false},
      {"merge --rename -o " + out + " " + a + " " + b, 0, "renamed 'star1_2'", true},
      {"merge --separation=200000 -o '!" + out + "' " + a + " " + b, 0,
       "oifits merge: input 2 (" + b + ") target 'star1' joined with target 1 'star1'", true},
  };
  for (const Case &c : cases) {
    Result r = oifits(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.err_has)) << c.args << "\n" << r.err;
    EXPECT_EQ(std::filesystem::exists(out), c.written) << c.args;
    if (c.written) {
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("oifits merge: ", 0), 0u) << line;
      EXPECT_EQ(oifits("check " + out).status, 0) << oifits("check " + out).out;
      // The next row must start without an output, or its check on the file's existence would see
      // this one.
      std::filesystem::remove(out);
    }
  }
  std::ifstream kept(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "taken\n");
}

TEST(OifitsTool, MergeHistoryNamesEachInputAndItsDigest) {
  const std::string out = fixture::path("merge-tool-history.fits");
  // The sample is merged with itself, so one digest, computed below, holds for both inputs.
  Result r = oifits("merge -o '!" + out + "' " + kSample + " " + kSample);
  ASSERT_EQ(r.status, 0) << r.err;
  oi2_dataset d = {};
  // Room for the 64 hexadecimal digits of a SHA-256 and the closing NUL.
  char sha[65];
  STATUS s = 0;
  ASSERT_EQ(oi2_read_digest(kSample.c_str(), &d, sha, &s), 0);
  // Only the digest was wanted from this read; the dataset is released before `d` is filled again
  // from the merged file.
  oi2_dataset_free(&d);
  ASSERT_EQ(oi2_read(out.c_str(), &d, &s), 0);
  std::string history;
  // The cards are copied into one string, a newline after each, so that the searches below can
  // tell where a card ends and `d` can be freed first.
  for (std::size_t i = 0; i < oi2_table_kept_cards(&d.primary.head); ++i)
    history += std::string(oi2_table_kept_card(&d.primary.head, i)) + "\n";
  oi2_dataset_free(&d);
  // A FITS card holds 80 characters, so a long path may not fit on one. The 30 characters before
  // the path and its first 40 make 70, which do.
  EXPECT_TRUE(has(history, "HISTORY oifits merge input 1 (" + kSample.substr(0, 40)));
  // The 16 characters before the digest and its 64 digits fill a card exactly; the newline shows
  // that nothing was cut or added.
  EXPECT_TRUE(has(history, std::string("HISTORY SHA-256 ") + sha + "\n")) << history;
  EXPECT_TRUE(has(history, "HISTORY oifits merge: input 2 (")) << history;
  EXPECT_EQ(oifits("check " + out).status, 0);
}
