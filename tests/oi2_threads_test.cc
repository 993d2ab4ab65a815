// oi2_read_with: reads on several threads give what a read on one gives,
// field for field through the layouts; reads of some kinds or columns give
// exactly those, are marked partial and are not written back.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "oifits2.h"
#include "same_dataset2.h"

namespace {

// One read: the dataset, its status and the messages CFITSIO was left.
struct Read {
  oi2_dataset data = {};
  STATUS status = 0;
  std::string messages;

  Read(const std::string &path, const oi2_read_options *options) {
    fits_clear_errmsg();
    oi2_read_with(path.c_str(), &data, options, &status);
    for (char line[FLEN_ERRMSG]; fits_read_errmsg(line);)
      messages += std::string(line) + "\n";
  }
  ~Read() { oi2_dataset_free(&data); }
};

// A table of several chunks of rows, so that threads share it.
std::string large_file(const std::string &name, double target_scale = 1.0) {
  const std::string path = fixture::path(name);
  fixture::File f(path);
  f.targets({1}).array("ARR", 2).wavelength("INS", std::vector<float>(128, 1e-6f));
  f.measurement("OI_VIS", "INS", "ARR", 3000, 128);
  if (target_scale != 1.0)
    f.key("TSCAL1", target_scale);
  f.measurement("OI_T3", "INS", "ARR", 700, 128);
  f.close();
  return path;
}

void expect_same_as_one_thread(const std::string &path) {
  const Read one(path, nullptr);
  for (int threads : {2, 4, 8}) {
    const oi2_read_options options = {threads, 0, nullptr};
    Read many(path, &options);
    EXPECT_EQ(many.status, one.status) << path << ", " << threads << " threads";
    EXPECT_EQ(many.messages, one.messages) << path << ", " << threads << " threads";
    EXPECT_EQ(oifits::dataset2_difference(many.data, const_cast<Read &>(one).data, oifits::Match::Exact), "")
        << path << ", " << threads << " threads";
  }
}

TEST(Oi2Threads, EveryCorpusFileReadsAsOnOneThread) {
  const std::vector<std::string> files = fixture::corpus_files();
  ASSERT_GT(files.size(), 20u);
  for (const std::string &path : files)
    expect_same_as_one_thread(path);
}

TEST(Oi2Threads, ManyChunksReadAsOnOneThread) {
  expect_same_as_one_thread(large_file("threads_large.fits"));
}

// A copy of the file that CFITSIO writes gzip-compressed, as its name ends
// in ".gz".
std::string compressed_copy(const std::string &path) {
  const std::string gz = path + ".gz";
  std::filesystem::remove(gz);
  fitsfile *in = nullptr, *out = nullptr;
  STATUS status = 0;
  fits_open_file(&in, path.c_str(), READONLY, &status);
  fits_create_file(&out, gz.c_str(), &status);
  fits_copy_file(in, out, 1, 1, 1, &status);
  fits_close_file(out, &status);
  fits_close_file(in, &status);
  EXPECT_EQ(status, 0) << gz;
  return gz;
}

// Threads read rows straight from disk only where CFITSIO reads the file
// so; under every other kind of name they take CFITSIO's bytes.  Either way
// the read is the one a single thread gives.
TEST(Oi2Threads, EveryKindOfNameReadsAsOnOneThread) {
  const std::string path = large_file("threads_names.fits");
  const std::string names[] = {
      path,                          // a disk file: threads read it
      "file://" + path,              // the same, by URL
      path + "[2]",                  // the same, opened at an extension
      path + "[OI_VIS][#row > 100]", // a filtered copy in memory
      compressed_copy(path),         // a compressed file, read into memory
  };
  for (const std::string &name : names)
    expect_same_as_one_thread(name);
}

// The file cut short in its last block, or within its rows: the threads'
// read fails or succeeds as CFITSIO's read on one thread does.
// CFITSIO reads a few rows through a whole block, many straight from the
// file, so a file ending in a small table and one ending in a large one.
std::string small_file(const std::string &name) {
  const std::string path = fixture::path(name);
  fixture::File f(path);
  f.targets({1}).array("ARR", 2).wavelength("INS", std::vector<float>(4, 1e-6f));
  f.measurement("OI_VIS", "INS", "ARR", 10, 4);
  f.close();
  return path;
}

TEST(Oi2Threads, FileCutShortReadsAsOnOneThread) {
  const std::string files[] = {small_file("threads_cut_small.fits"),
                               large_file("threads_cut_large.fits")};
  for (const std::string &whole : files) {
    const auto size = std::filesystem::file_size(whole);
    for (std::uintmax_t cut : {1, 100, 2879, 2880, 2881, 500000}) {
      if (cut >= size)
        continue;
      const std::string path = whole + ".cut" + std::to_string(cut);
      std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::resize_file(path, size - cut);
      expect_same_as_one_thread(path);
    }
  }
}

// Where the system starts none of the threads asked for, the read is done
// on the calling thread alone.  A child process with too little address
// space left for a thread's stack shows it.
TEST(Oi2Threads, NoThreadStartedReadsOnTheCallingThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs address space of its own";
#endif
  const std::string path = small_file("threads_refused.fits");
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = rlim_t(pages) * sysconf(_SC_PAGESIZE) + (4 << 20);
    const rlimit limit = {room, room};
    setrlimit(RLIMIT_AS, &limit);
    const oi2_read_options options = {4, 0, nullptr};
    oi2_dataset d = {};
    STATUS status = 0;
    oi2_read_with(path.c_str(), &d, &options, &status);
    const bool read = status == 0 && d.ntables == 4;
    oi2_dataset_free(&d);
    _exit(read ? 0 : 1);
  }
  int how = 0;
  ASSERT_EQ(waitpid(child, &how, 0), child);
  EXPECT_TRUE(WIFEXITED(how)) << "the child ended by signal " << WTERMSIG(how);
  EXPECT_EQ(WEXITSTATUS(how), 0);
}

// TARGET_ID scaled past 32 bits from some row on: the failure is the one
// a read on one thread meets, whichever chunk holds it.
struct OverflowCase {
  const char *name;
  double scale;
};

const OverflowCase kOverflowCases[] = {
    {"first_row", 3e9},
    {"early_chunk", 1e7},  // rows 215 on
    {"late_chunk", 1e6},   // rows 2148 on
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const OverflowCase &c, std::ostream *os) { *os << c.name; }

class Overflow : public testing::TestWithParam<OverflowCase> {};

TEST_P(Overflow, FailsAsOnOneThread) {
  const std::string path =
      large_file(std::string("threads_overflow_") + GetParam().name + ".fits", GetParam().scale);
  Read one(path, nullptr);
  EXPECT_EQ(one.status, NUM_OVERFLOW);
  expect_same_as_one_thread(path);
}

INSTANTIATE_TEST_SUITE_P(Oi2Threads, Overflow, testing::ValuesIn(kOverflowCases),
                         [](const testing::TestParamInfo<OverflowCase> &info) {
                           return std::string(info.param.name);
                         });

// Three tables large enough for the pool, each a TARGET_ID column scaled
// past 32 bits from some row on where its scale is not 1 (0: none), with
// an extension between them: the pool decodes every table's rows while the
// reading thread goes on to the next HDU.
struct QueuedCase {
  const char *name;
  double scales[3];     // TSCAL1 of OI_VIS, OI_VIS2, OI_T3
  long cut;             // bytes cut off the file's end, within OI_T3's rows
  STATUS status;        // of a read on one thread
  std::size_t others;   // extensions read before it stops
  bool in_memory;       // also read from a compressed copy
};

const QueuedCase kQueuedCases[] = {
    {"whole", {1, 1, 1}, 0, 0, 3, true},
    {"second_fails", {1, 1e7, 1}, 0, NUM_OVERFLOW, 1, true},
    {"second_fails_late", {1, 1e6, 1}, 0, NUM_OVERFLOW, 1, false},
    {"last_fails", {1, 1, 1e7}, 0, NUM_OVERFLOW, 2, false},
    {"first_and_second_fail", {1e6, 3e9, 1}, 0, NUM_OVERFLOW, 0, false},
    {"file_cut_in_last", {1, 1, 1}, 500000, READ_ERROR, 2, false},
    // The failure the pool finds in the second table comes before the one
    // the reading thread meets later, in the third.
    {"second_fails_and_file_cut", {1, 1e7, 1}, 500000, NUM_OVERFLOW, 1, false},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const QueuedCase &c, std::ostream *os) { *os << c.name; }

class Queued : public testing::TestWithParam<QueuedCase> {};

TEST_P(Queued, ReadAsOnOneThread) {
  const QueuedCase &c = GetParam();
  const std::string path = fixture::path(std::string("threads_queued_") + c.name + ".fits");
  {
    fixture::File f(path);
    f.targets({1}).array("ARR", 2).wavelength("INS", std::vector<float>(128, 1e-6f));
    const char *kinds[] = {"OI_VIS", "OI_VIS2", "OI_T3"};
    for (int t = 0; t < 3; ++t) {
      f.measurement(kinds[t], "INS", "ARR", 2500, 128);
      if (c.scales[t] != 1.0)
        f.key("TSCAL1", c.scales[t]);
      f.image();
    }
    f.close();
  }
  if (c.cut)
    fixture::truncate_file(path, c.cut);
  Read one(path, nullptr);
  EXPECT_EQ(one.status, c.status) << one.messages;
  EXPECT_EQ(one.data.nothers, c.others); // the read stops at the failing table
  expect_same_as_one_thread(path);
  // Read into memory, the rows are read by the calling thread and decoded
  // on the pool's: queued as well.  CFITSIO grows that memory by copies,
  // minutes under the address sanitizer for these files.
#if !defined(__SANITIZE_ADDRESS__)
  if (c.in_memory)
    expect_same_as_one_thread(compressed_copy(path));
#endif
}

INSTANTIATE_TEST_SUITE_P(Oi2Threads, Queued, testing::ValuesIn(kQueuedCases),
                         [](const testing::TestParamInfo<QueuedCase> &info) {
                           return std::string(info.param.name);
                         });

// A table the pool decodes, with a text longer than the model holds and a
// column kept as it is, then a table with notes of its own: the first
// table's note on its rows keeps its place before them, and the kept cells
// are those of its rows, though the reading thread has moved on.
TEST(Oi2Threads, QueuedTableKeepsItsNotesAndCellsInPlace) {
  const std::string path = fixture::path("threads_queued_notes.fits");
  const std::string name(80, 'x');
  {
    fixture::File f(path);
    f.table("OI_TARGET", {{"TARGET_ID", "I", ""}, {"TARGET", "80A", ""}, {"NOTES", "4000A", ""}});
    f.key("OI_REVN", 1);
    for (long r : {1L, 700L, 1100L}) // 4.4 MB of rows
      f.ints("TARGET_ID", r, {int(r)}).text("TARGET", r, name.c_str()).text("NOTES", r, "kept");
    f.table("OI_WAVELENGTH", {{"EFF_WAVE", "E", "m"}, {"EFF_BAND", "E", "m"}});
    f.key("INSNAME", "INS");
    f.floats("EFF_WAVE", 1, {1e-6f}).floats("EFF_BAND", 1, {1e-7f});
    f.close();
  }
  const Read one(path, nullptr);
  ASSERT_EQ(one.status, 0) << one.messages;
  const oi2_notes &notes = one.data.notes;
  ASSERT_GE(notes.count, 2u);
  EXPECT_NE(std::strstr(notes.text[notes.count - 2], "OI_TARGET (HDU 2): a text cell longer"),
            nullptr);
  EXPECT_NE(std::strstr(notes.text[notes.count - 1], "OI_WAVELENGTH"), nullptr);
  expect_same_as_one_thread(path);
}

// --- Reading in part ---------------------------------------------------------

const char *const kVisamp[] = {"VISAMP", nullptr};
const char *const kVisampFlag[] = {"VISAMP", "FLAG", "T3PHI", nullptr};
const char *const kNone[] = {nullptr};

struct PartCase {
  const char *name;
  unsigned kinds;
  const char *const *columns;
};

const PartCase kPartCases[] = {
    {"vis_only", 1u << OI2_VIS, nullptr},
    {"vis_and_t3", 1u << OI2_VIS | 1u << OI2_T3, nullptr},
    {"visamp_of_vis", 1u << OI2_VIS, kVisamp},
    {"some_columns_of_all", 0, kVisampFlag},
    {"no_columns", 0, kNone},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const PartCase &c, std::ostream *os) { *os << c.name; }

class Part : public testing::TestWithParam<PartCase> {};

bool named(const char *const *columns, const char *name) {
  for (; columns && *columns; ++columns)
    if (std::strcmp(*columns, name) == 0)
      return true;
  return !columns;
}

TEST_P(Part, GivesExactlyWhatWasAskedFor) {
  const PartCase &c = GetParam();
  const std::string path = large_file(std::string("part_") + c.name + ".fits");
  Read whole(path, nullptr);
  ASSERT_EQ(whole.status, 0);
  for (int threads : {0, 4}) {
    const oi2_read_options options = {threads, c.kinds, c.columns};
    Read part(path, &options);
    ASSERT_EQ(part.status, 0) << part.messages;
    EXPECT_EQ(part.data.partial, 1);
    EXPECT_EQ(part.data.nothers, 0u);
    EXPECT_EQ(part.data.primary.head.hdu, 1);
    EXPECT_STREQ(part.data.notes.text[part.data.notes.count - 1],
                 "read in part: the tables and columns not asked for were left out");
    std::size_t t = 0;
    for (std::size_t w = 0; w < whole.data.ntables; ++w) {
      oi2_table *a = whole.data.tables[w];
      if (c.kinds && !(c.kinds >> a->kind & 1u))
        continue;
      ASSERT_LT(t, part.data.ntables);
      oi2_table *b = part.data.tables[t++];
      EXPECT_EQ(b->hdu, a->hdu);
      for (int i = 0; i < oi2_ncolumns(a->kind); ++i) {
        // Every oi2_*_column is {int present; oi2_text unit; T *data}.
        auto *x = static_cast<const oi2_double_column *>(oi2_column_field(a, i));
        auto *y = static_cast<const oi2_double_column *>(oi2_column_field(b, i));
        const char *name = oi2_column(a->kind, i)->name;
        EXPECT_EQ(y->present, x->present && named(c.columns, name)) << name;
        EXPECT_EQ(y->data != nullptr, bool(y->present)) << name;
        if (y->present)
          EXPECT_EQ(oifits::first_different_value(a, b, i, oifits::Match::Exact), -1) << name;
      }
    }
    EXPECT_EQ(t, part.data.ntables);
  }
}

INSTANTIATE_TEST_SUITE_P(Oi2Threads, Part, testing::ValuesIn(kPartCases),
                         [](const testing::TestParamInfo<PartCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(Oi2Part, AskingForEverythingIsAWholeRead) {
  const std::string path = large_file("part_everything.fits");
  const char *const every[] = {"TARGET_ID", "TIME", "MJD", "INT_TIME", "VISAMP", "VISAMPERR",
                               "VISPHI", "VISPHIERR", "UCOORD", "VCOORD", "STA_INDEX", "FLAG",
                               "T3AMP", "T3AMPERR", "T3PHI", "T3PHIERR", "U1COORD", "V1COORD",
                               "U2COORD", "V2COORD", "TARGET", "RAEP0", "DECEP0", "EQUINOX",
                               "RA_ERR", "DEC_ERR", "SYSVEL", "VELTYP", "VELDEF", "PMRA",
                               "PMDEC", "PMRA_ERR", "PMDEC_ERR", "PARALLAX", "PARA_ERR",
                               "SPECTYP", "TEL_NAME", "STA_NAME", "DIAMETER", "STAXYZ",
                               "EFF_WAVE", "EFF_BAND", nullptr};
  Read whole(path, nullptr);
  const oi2_read_options options = {0, (1u << OI2_NKINDS) - 1, every};
  Read asked(path, &options);
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.data.partial, 0);
  EXPECT_EQ(oifits::dataset2_difference(asked.data, whole.data, oifits::Match::Exact), "");
}

TEST(Oi2Part, IsNotWrittenBack) {
  const std::string path = large_file("part_write.fits");
  const oi2_read_options options = {0, 0, kVisamp};
  Read part(path, &options);
  ASSERT_EQ(part.status, 0);
  const std::string out = fixture::path("part_written.fits");
  STATUS status = 0;
  EXPECT_EQ(oi2_write(("!" + out).c_str(), &part.data, &status), BAD_OPTION);
  EXPECT_FALSE(std::filesystem::exists(out));
  fits_clear_errmsg();
  // Nor its tables, one by one.
  part.data.partial = 0;
  status = 0;
  EXPECT_EQ(oi2_write(("!" + out).c_str(), &part.data, &status), BAD_OPTION);
  char message[FLEN_ERRMSG] = "";
  fits_read_errmsg(message);
  EXPECT_STREQ(message, "the table was read in part; writing it would lose the rest");
  fits_clear_errmsg();
}

// --- Errors ------------------------------------------------------------------

struct ErrorCase {
  const char *name;
  oi2_read_options options;
  STATUS status;
};

const ErrorCase kErrorCases[] = {
    {"negative_threads", {-1, 0, nullptr}, BAD_OPTION},
    {"too_many_threads", {65, 0, nullptr}, BAD_OPTION},
    {"unknown_kind", {0, 1u << OI2_NKINDS, nullptr}, BAD_OPTION},
    {"most_threads", {64, 0, nullptr}, 0},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class Options : public testing::TestWithParam<ErrorCase> {};

TEST_P(Options, AreCheckedBeforeReading) {
  const ErrorCase &c = GetParam();
  Read r(OIFITS_SAMPLE_FILE, &c.options);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.data.ntables == 0, c.status != 0);
}

INSTANTIATE_TEST_SUITE_P(Oi2Threads, Options, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase> &info) {
                           return std::string(info.param.name);
                         });

// A file cut inside a table the read leaves out is still refused.
TEST(Oi2Part, TruncatedFileIsRefusedThoughItsLastTableIsLeftOut) {
  const std::string path = large_file("part_truncated.fits");
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100000);
  for (int threads : {0, 4}) {
    const oi2_read_options options = {threads, 1u << OI2_TARGET, nullptr};
    Read r(path, &options);
    EXPECT_EQ(r.status, READ_ERROR) << r.messages;
  }
}

TEST(Oi2Threads, StatusOnEntryIsKept) {
  const oi2_read_options options = {4, 0, nullptr};
  oi2_dataset d = {};
  STATUS status = READ_ERROR;
  EXPECT_EQ(oi2_read_with(OIFITS_SAMPLE_FILE, &d, &options, &status), READ_ERROR);
  EXPECT_EQ(d.ntables, 0u);
}

} // namespace
