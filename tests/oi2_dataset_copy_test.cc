// Deep copies of datasets (oi2_dataset_copy), datasets written to and read
// from memory (oi2_write_memory, oi2_read_memory), and the notes lists.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "oifits2.h"
#include "same_dataset2.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Dataset {
  oi2_dataset d = {};
  Dataset() = default;
  Dataset(const Dataset &) = delete;
  ~Dataset() { oi2_dataset_free(&d); }
};

Bytes file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_bytes(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The bytes with the CHECKSUM and DATASUM cards blanked: CFITSIO dates the
// checksum in its comment, so two writes a second apart differ there.
Bytes undated(Bytes bytes) {
  for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80)
    if (std::memcmp(&bytes[at], "CHECKSUM=", 9) == 0 || std::memcmp(&bytes[at], "DATASUM =", 9) == 0)
      std::memset(&bytes[at], ' ', 80);
  return bytes;
}

// The dataset written to memory, undated; empty with *status set on failure.
Bytes memory_bytes(const oi2_dataset &d, STATUS *status) {
  void *buffer = nullptr;
  std::size_t size = 0;
  oi2_write_memory(&d, &buffer, &size, status);
  Bytes bytes(static_cast<unsigned char *>(buffer), static_cast<unsigned char *>(buffer) + size);
  std::free(buffer);
  return undated(bytes);
}

// Every corpus file: the copy matches the original item for item, both
// write the same bytes, to memory as oi2_write writes to a file, and those
// bytes read from memory give what oi2_read gives.
TEST(Oi2DatasetCopy, EveryCorpusFileCopiesWritesAndReadsBackFromMemory) {
  const std::vector<std::string> files = fixture::corpus_files();
  ASSERT_FALSE(files.empty());
  int copied = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    Dataset original;
    STATUS status = 0;
    if (oi2_read(file.c_str(), &original.d, &status))
      continue; // files the reader refuses have no dataset to copy
    Dataset copy;
    ASSERT_EQ(oi2_dataset_copy(&original.d, &copy.d, &status), 0);
    EXPECT_EQ(oifits::dataset2_difference(original.d, copy.d, oifits::Match::Exact), "");
    EXPECT_EQ(copy.d.partial, original.d.partial);

    const std::string written = fixture::path("copy_of_corpus.fits");
    ASSERT_EQ(oi2_write(("!" + written).c_str(), &original.d, &status), 0);
    const Bytes from_original = memory_bytes(original.d, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(from_original == undated(file_bytes(written))) << "memory and file differ";
    EXPECT_TRUE(memory_bytes(copy.d, &status) == from_original) << "the copy writes otherwise";

    const Bytes bytes = file_bytes(written);
    Dataset from_memory, from_file;
    ASSERT_EQ(oi2_read_memory(bytes.data(), bytes.size(), &from_memory.d, &status), 0);
    ASSERT_EQ(oi2_read(written.c_str(), &from_file.d, &status), 0);
    EXPECT_EQ(oifits::dataset2_difference(from_file.d, from_memory.d, oifits::Match::Exact), "");
    ++copied;
  }
  EXPECT_GT(copied, 10);
}

// A table whose stored form the model cannot hold (EFF_WAVE stored as D)
// with a kept column, card and extension: a copy changed everywhere leaves
// the original writing its own bytes, and the copy outlives the original,
// its stored cells its own.
TEST(Oi2DatasetCopy, ChangingACopyLeavesTheOriginalAndTheCopyOutlivesIt) {
  const std::string path = fixture::path("copy_stored.fits");
  {
    fixture::File f(path);
    f.table("OI_WAVELENGTH", {{"EFF_WAVE", "D", "m"}, {"EFF_BAND", "E", "m"}, {"EXTRA", "J", ""}})
        .key("OI_REVN", 2).key("INSNAME", "SC").key("HIERARCH MY KEY", "kept")
        .doubles("EFF_WAVE", 1, {1.6000000009999998e-06, 2.4000000000000001e-06})
        .floats("EFF_BAND", 1, {1e-7f, 2e-7f}).ints("EXTRA", 1, {7, 8});
    f.image();
    f.close();
  }
  Dataset original;
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &original.d, &status), 0);
  ASSERT_EQ(original.d.ntables, 1u);
  ASSERT_EQ(oi2_table_kept_columns(original.d.tables[0]), 1u);
  ASSERT_EQ(original.d.nothers, 1u);
  const Bytes before = memory_bytes(original.d, &status);
  ASSERT_EQ(status, 0);

  auto *copy = new Dataset;
  ASSERT_EQ(oi2_dataset_copy(&original.d, &copy->d, &status), 0);
  auto *w = reinterpret_cast<oi2_wavelength *>(copy->d.tables[0]);
  w->eff_wave.data[0] = 3e-6f;
  std::strcpy(w->insname.value, "FT");
  std::strcpy(copy->d.primary.origin.value, "elsewhere");
  copy->d.primary.origin.present = 1;
  oi2_notes_add(&copy->d.notes, "a note of the copy");
  const Bytes changed = memory_bytes(copy->d, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(memory_bytes(original.d, &status) == before);
  EXPECT_EQ(original.d.notes.count + 1, copy->d.notes.count);
  EXPECT_FALSE(changed == before);
  delete copy;

  // The other way round: the original changed and freed, a copy made
  // before writes the original's bytes, stored D cells included.
  Dataset second;
  ASSERT_EQ(oi2_dataset_copy(&original.d, &second.d, &status), 0);
  reinterpret_cast<oi2_wavelength *>(original.d.tables[0])->eff_band.data[1] = 5e-7f;
  oi2_dataset_free(&original.d);
  EXPECT_TRUE(memory_bytes(second.d, &status) == before);
  EXPECT_EQ(status, 0);
}

TEST(Oi2DatasetCopy, OntoItselfIsRefusedAndAPartialCopyStaysUnwritable) {
  Dataset d;
  STATUS status = 0;
  oi2_dataset_add(&d.d, oi2_table_new(OI2_TARGET, 2, 1, 0, &status), &status);
  EXPECT_EQ(oi2_dataset_copy(&d.d, &d.d, &status), BAD_OPTION);
  EXPECT_EQ(d.d.ntables, 1u);
  status = 0;
  d.d.partial = 1;
  Dataset copy;
  ASSERT_EQ(oi2_dataset_copy(&d.d, &copy.d, &status), 0);
  EXPECT_EQ(copy.d.partial, 1);
  void *buffer = &status;
  std::size_t size = 1;
  EXPECT_EQ(oi2_write_memory(&copy.d, &buffer, &size, &status), BAD_OPTION);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
}

// A child process with little address space left: a copy of a large
// dataset fails with MEMORY_ALLOCATION and leaves its record all-zero, and
// a note that cannot be kept is counted, not kept, and fails nothing.
TEST(Oi2DatasetCopy, OutOfMemoryLeavesTheCopyEmptyAndCountsDroppedNotes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs address space of its own";
#endif
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Dataset d;
    STATUS status = 0;
    oi2_dataset_add(&d.d, oi2_table_new(OI2_TARGET, 2, 4, 0, &status), &status);
    oi2_dataset_add(&d.d, oi2_table_new(OI2_VIS2, 2, 1 << 16, 256, &status), &status);
    oi2_notes_add(&d.d.notes, "a note");
    const std::string long_note(std::size_t(64) << 20, 'x');
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = rlim_t(pages) * sysconf(_SC_PAGESIZE) + (32 << 20);
    const rlimit limit = {room, room};
    setrlimit(RLIMIT_AS, &limit);
    oi2_dataset copy;
    std::memset(&copy, 0xff, sizeof copy);
    oi2_dataset_copy(&d.d, &copy, &status);
    const oi2_dataset zero = {};
    const bool empty = status == MEMORY_ALLOCATION && std::memcmp(&copy, &zero, sizeof copy) == 0;
    oi2_notes_add(&d.d.notes, long_note.c_str());
    const bool dropped = d.d.notes.count == 1 && d.d.notes.dropped == 1;
    oi2_notes_clear(&d.d.notes);
    const bool cleared = d.d.notes.count == 0 && d.d.notes.dropped == 0 && !d.d.notes.text;
    _exit(status == 0 ? 4 : !empty ? 1 : !dropped ? 2 : !cleared ? 3 : 0);
  }
  int how = 0;
  ASSERT_EQ(waitpid(child, &how, 0), child);
  ASSERT_TRUE(WIFEXITED(how)) << "the child ended by signal " << WTERMSIG(how);
  EXPECT_EQ(WEXITSTATUS(how), 0) << "1: copy not empty, 2: note not dropped, 3: not cleared, "
                                    "4: the copy did not fail";
}

// Bytes that are not a whole file fail in memory as on disk: the same
// status, a freeable dataset; bytes that are one read as the file does.
struct BadBytes {
  const char *name;
  Bytes (*make)(const Bytes &good);
  bool fails;
};

Bytes cut(const Bytes &good, std::size_t n) { return Bytes(good.begin(), good.begin() + n); }

const BadBytes kBadBytes[] = {
    {"empty", [](const Bytes &) { return Bytes(); }, true},
    {"one byte", [](const Bytes &) { return Bytes{'S'}; }, true},
    {"text", [](const Bytes &) {
       const std::string t = "not a FITS file at all\n";
       return Bytes(t.begin(), t.end());
     }, true},
    {"a block of zeros", [](const Bytes &) { return Bytes(2880, 0); }, true},
    {"a block of blanks", [](const Bytes &) { return Bytes(2880, ' '); }, true},
    {"the first card", [](const Bytes &g) { return cut(g, 80); }, true},
    {"cut in the primary header", [](const Bytes &g) { return cut(g, 1000); }, true},
    {"the primary header alone", [](const Bytes &g) { return cut(g, 2880); }, false},
    {"cut in the first table's header", [](const Bytes &g) { return cut(g, 2880 + 400); }, true},
    {"cut in the last table's rows", [](const Bytes &g) { return cut(g, g.size() - 2880 + 10); },
     true},
    {"the last block left out", [](const Bytes &g) { return cut(g, g.size() - 2880); }, true},
    {"one byte short", [](const Bytes &g) { return cut(g, g.size() - 1); }, true},
    {"one byte more", [](const Bytes &g) {
       Bytes b = g;
       b.push_back(0);
       return b;
     }, true},
    {"END card blanked", [](const Bytes &g) {
       Bytes b = g;
       for (std::size_t at = 0; at + 80 <= 2880; at += 80)
         if (std::memcmp(&b[at], "END     ", 8) == 0)
           std::memset(&b[at], ' ', 3);
       return b;
     }, false}, // the header goes on into the next block, as CFITSIO reads it
    {"garbage after the file", [](const Bytes &g) {
       Bytes b = g;
       b.insert(b.end(), 2880, 'x');
       return b;
     }, true},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const BadBytes &c, std::ostream *os) { *os << c.name; }

class MemoryRead : public testing::TestWithParam<BadBytes> {};

TEST_P(MemoryRead, FailsAsTheSameBytesOnDisk) {
  Dataset good;
  STATUS status = 0;
  ASSERT_EQ(oi2_read(OIFITS_SAMPLE_FILE, &good.d, &status), 0);
  const Bytes written = memory_bytes(good.d, &status);
  ASSERT_EQ(status, 0);
  const Bytes bytes = GetParam().make(written);
  const std::string path = fixture::path(std::string("memory_read_") + GetParam().name);
  put_bytes(path, bytes);

  Dataset on_disk, in_memory;
  STATUS disk_status = 0, memory_status = 0;
  oi2_read(path.c_str(), &on_disk.d, &disk_status);
  const unsigned char none = 0;
  oi2_read_memory(bytes.empty() ? &none : bytes.data(), bytes.size(), &in_memory.d,
                  &memory_status);
  EXPECT_EQ(memory_status != 0, GetParam().fails) << memory_status;
  EXPECT_EQ(memory_status != 0, disk_status != 0) << memory_status << " " << disk_status;
  if (memory_status == 0 && disk_status == 0)
    EXPECT_EQ(oifits::dataset2_difference(on_disk.d, in_memory.d, oifits::Match::Exact), "");
}

INSTANTIATE_TEST_SUITE_P(Oi2Memory, MemoryRead, testing::ValuesIn(kBadBytes),
                         [](const testing::TestParamInfo<BadBytes> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST(Oi2Memory, NullBufferAndSetStatusAreRefused) {
  Dataset d;
  STATUS status = 0;
  EXPECT_EQ(oi2_read_memory(nullptr, 2880, &d.d, &status), NULL_INPUT_PTR);
  status = MEMORY_ALLOCATION;
  void *buffer = &status;
  std::size_t size = 1;
  EXPECT_EQ(oi2_write_memory(&d.d, &buffer, &size, &status), MEMORY_ALLOCATION);
  EXPECT_EQ(buffer, nullptr);
}

} // namespace
