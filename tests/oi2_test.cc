// The revision-2 model: what real instruments write (small fixtures written
// with plain CFITSIO), a file with all nine tables and every optional item
// built in memory, the zero-filled blocks of new tables, hostile headers and
// the safe replacement of files, the stored formats written back.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "oifits2.h"
#include "same_dataset2.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::path(OIFITS_TEST_SCRATCH) / "oi2";

struct Col {
  const char *name, *tform;
};

// A file with an empty primary and one table of one row whose cells are
// zero but for the text "NAME_OF_A_TARGET_LONGER_THAN_16" in text cells.
std::string fixture(const std::string &file, const char *extname, std::vector<Col> cols,
                    std::vector<std::pair<const char *, const char *>> keys, int revn) {
  fs::create_directories(kDir);
  std::string path = (kDir / file).string();
  fitsfile *f;
  int status = 0;
  fits_create_file(&f, ("!" + path).c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  std::vector<char *> ttype, tform;
  for (Col &c : cols) {
    ttype.push_back(const_cast<char *>(c.name));
    tform.push_back(const_cast<char *>(c.tform));
  }
  fits_create_tbl(f, BINARY_TBL, 0, int(cols.size()), ttype.data(), tform.data(), nullptr,
                  extname, &status);
  if (revn)
    fits_write_key(f, TINT, "OI_REVN", &revn, nullptr, &status);
  for (auto &k : keys)
    fits_write_key(f, TSTRING, k.first, const_cast<char *>(k.second), nullptr, &status);
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (std::strchr(cols[c].tform, 'A')) {
      const char *text = "NAME_OF_A_TARGET_LONGER_THAN_16";
      fits_write_col(f, TSTRING, int(c) + 1, 1, 1, 1, &text, &status);
    } else if (std::strchr(cols[c].tform, 'L')) {
      std::vector<char> flags(std::max(1, std::atoi(cols[c].tform)), 1);
      fits_write_col(f, TLOGICAL, int(c) + 1, 1, 1, flags.size(), flags.data(), &status);
    } else {
      int repeat = std::atoi(cols[c].tform);
      std::vector<double> zero(repeat > 0 ? repeat : 1, 1.5);
      fits_write_col(f, TDOUBLE, int(c) + 1, 1, 1, zero.size(), zero.data(), &status);
    }
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return path;
}

bool has_note(const oi2_dataset &d, const std::string &text) {
  for (std::size_t i = 0; i < d.notes.count; ++i)
    if (std::strstr(d.notes.text[i], text.c_str()))
      return true;
  return false;
}

std::string notes(const oi2_dataset &d) {
  std::string all;
  for (std::size_t i = 0; i < d.notes.count; ++i)
    all += std::string(d.notes.text[i]) + "\n";
  return all;
}

const std::vector<Col> kFlux = {{"TARGET_ID", "I"}, {"MJD", "D"}, {"INT_TIME", "D"},
                                {"FLUX", "3D"},     {"FLUXERR", "3D"}, {"FLAG", "3L"}};
const std::vector<Col> kArray = {{"TEL_NAME", "16A"}, {"STA_NAME", "16A"}, {"STA_INDEX", "I"},
                                 {"DIAMETER", "E"},   {"STAXYZ", "3D"}};
const std::vector<Col> kTarget32 = {{"TARGET_ID", "J"}, {"target", "32A"}};
const std::vector<Col> kWaveD = {{"EFF_WAVE", "D"}, {"EFF_BAND", "D"}};

struct Case {
  const char *name;
  const char *extname;
  std::vector<Col> cols;
  std::vector<std::pair<const char *, const char *>> keys;
  int revn;
  std::vector<const char *> expected_notes;
};

// Each case: what an instrument writes, and the notes its read leaves.
const Case kCases[] = {
    {"flux_named_flux", "OI_FLUX", kFlux,
     {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}}, 1,
     {"column FLUX read as FLUXDATA"}},
    {"array2_without_fov", "OI_ARRAY", kArray, {{"ARRNAME", "VLTI"}, {"FRAME", "GEOCENTRIC"}}, 2,
     {"no column FOV", "no column FOVTYPE", "no keyword ARRAYX"}},
    {"date_obs_with_time", "OI_FLUX", kFlux,
     {{"DATE-OBS", "2016-06-23T03:10:17"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}}, 1,
     {"DATE-OBS carries a time"}},
    {"no_revn", "OI_FLUX", kFlux,
     {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}}, 0,
     {"no OI_REVN; read as revision 1"}},
    {"revn_3", "OI_ARRAY", kArray, {{"ARRNAME", "VLTI"}, {"FRAME", "GEOCENTRIC"}}, 3,
     {"OI_REVN = 3; read with the revision-2 layout"}},
    {"wide_lower_case_j", "OI_TARGET", kTarget32, {}, 2,
     {"column target read as TARGET", "TARGET is 32A", "TARGET_ID stored as J (standard I)"}},
    {"wavelength_as_d", "OI_WAVELENGTH", kWaveD, {{"INSNAME", "SC"}}, 2,
     {"EFF_WAVE stored as D (standard E)"}},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Instruments : public testing::TestWithParam<Case> {};

TEST_P(Instruments, ReadWithNotesAndWrittenBack) {
  const Case &c = GetParam();
  std::string path = fixture(std::string(c.name) + ".fits", c.extname, c.cols, c.keys, c.revn);
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  ASSERT_EQ(d.ntables, 1u);
  for (const char *expected : c.expected_notes)
    EXPECT_TRUE(has_note(d, expected)) << expected << " not in:\n" << notes(d);
  // The table's values are in the model, and it writes and reads back.
  std::string copy = "!" + path + ".copy";
  ASSERT_EQ(oi2_write(copy.c_str(), &d, &status), 0);
  oi2_dataset again = {};
  ASSERT_EQ(oi2_read(copy.c_str() + 1, &again, &status), 0);
  ASSERT_EQ(again.ntables, 1u);
  EXPECT_EQ(again.tables[0]->numrec, 1);
  EXPECT_EQ(again.tables[0]->nwave, d.tables[0]->nwave);
  oi2_dataset_free(&again);
  oi2_dataset_free(&d);
}

INSTANTIATE_TEST_SUITE_P(Oi2, Instruments, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

TEST(Oi2Values, WideTextAndOtherTypesReadIntoTheModel) {
  std::string path = fixture("values.fits", "OI_TARGET", kTarget32, {}, 2);
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  auto *t = reinterpret_cast<oi2_target *>(d.tables[0]);
  ASSERT_TRUE(t->target.present);
  EXPECT_STREQ(t->target.data[0], "NAME_OF_A_TARGET_LONGER_THAN_16"); // not cut at 16
  EXPECT_EQ(t->target_id.data[0], 1);  // 1.5 stored in J is 1
  EXPECT_FALSE(t->raep0.present);      // missing mandatory column: absent
  EXPECT_TRUE(has_note(d, "no column RAEP0"));
  EXPECT_EQ(oi2_lookup_target(&d, 1, nullptr), t);
  EXPECT_EQ(oi2_lookup_target(&d, 2, nullptr), nullptr);
  oi2_dataset_free(&d);
}

// Every kind, every optional keyword and column, built in memory.
oi2_dataset all_nine_tables() {
  oi2_dataset d = {};
  STATUS status = 0;
  const long numrec = 3;
  const int nwave = 4;
  for (int k = OI2_TARGET; k < OI2_NKINDS; ++k) {
    auto kind = static_cast<oi2_kind>(k);
    int revision = kind <= OI2_T3 ? 2 : 1;
    oi2_table *t = oi2_table_new(kind, revision, kind == OI2_WAVELENGTH ? nwave : numrec,
                      kind == OI2_WAVELENGTH ? 0 : nwave, &status);
    for (int i = 0; i < oi2_ncolumns(kind); ++i)
      oi2_table_add(t, oi2_column(kind, i)->name, &status);
    for (int i = 0; i < oi2_nkeywords(kind); ++i) {
      oi2_table_add(t, oi2_keyword(kind, i)->name, &status);
      if (oi2_keyword(kind, i)->type == OI2_STRING)
        std::snprintf(static_cast<oi2_text_key *>(oi2_keyword_field(t, i))->value,
                      OI2_TEXT_SIZE, "%s", "2020-01-01");
    }
    for (int i = 0; i < oi2_ncolumns(kind); ++i) {
      const oi2_item *item = oi2_column(kind, i);
      auto *col = static_cast<oi2_double_column *>(oi2_column_field(t, i));
      long n = t->numrec * oi2_column_values(t, i);
      for (long v = 0; v < n; ++v)
        switch (item->type) {
        case OI2_INT:
          reinterpret_cast<int32_t *>(col->data)[v] = int32_t(v + 1);
          break;
        case OI2_FLOAT:
          reinterpret_cast<float *>(col->data)[v] = 0.25f * v;
          break;
        case OI2_DOUBLE:
          col->data[v] = 1e-7 * v;
          break;
        case OI2_BOOL:
          reinterpret_cast<char *>(col->data)[v] = v % 2;
          break;
        case OI2_STRING:
          std::snprintf(reinterpret_cast<oi2_text *>(col->data)[v], OI2_TEXT_SIZE, "T%ld", v);
          break;
        case OI2_COMPLEX:
          reinterpret_cast<float *>(col->data)[2 * v] = float(v);
          reinterpret_cast<float *>(col->data)[2 * v + 1] = -float(v);
        }
    }
    oi2_dataset_add(&d, t, &status);
  }
  EXPECT_EQ(status, 0);
  return d;
}

TEST(Oi2AllTables, EveryOptionalItemWritesVerifiesAndReadsBack) {
  fs::create_directories(kDir);
  std::string path = (kDir / "nine.fits").string();
  oi2_dataset d = all_nine_tables();
  STATUS status = 0;
  ASSERT_EQ(oi2_write(("!" + path).c_str(), &d, &status), 0);
  std::string cmd = std::string(FITSVERIFY) + " -q -e " + path + " > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "fitsverify finds errors in " << path;
  oi2_dataset back = {};
  ASSERT_EQ(oi2_read(path.c_str(), &back, &status), 0);
  ASSERT_EQ(back.ntables, d.ntables);
  EXPECT_EQ(back.notes.count, 0u) << notes(back);
  for (std::size_t t = 0; t < d.ntables; ++t) {
    oi2_table *a = d.tables[t], *b = back.tables[t];
    ASSERT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->revision, b->revision);
    EXPECT_EQ(a->numrec, b->numrec);
    EXPECT_EQ(a->nwave, b->nwave);
    for (int i = 0; i < oi2_ncolumns(a->kind); ++i) {
      auto *ca = static_cast<oi2_double_column *>(oi2_column_field(a, i));
      auto *cb = static_cast<oi2_double_column *>(oi2_column_field(b, i));
      const oi2_item *item = oi2_column(a->kind, i);
      ASSERT_TRUE(cb->present) << item->name;
      if (item->type == OI2_STRING) {
        auto *ta = reinterpret_cast<oi2_text *>(ca->data), *tb = reinterpret_cast<oi2_text *>(cb->data);
        for (long r = 0; r < a->numrec; ++r)
          EXPECT_STREQ(ta[r], tb[r]) << oi2_extname(a->kind) << " " << item->name;
        continue;
      }
      std::size_t size = item->type == OI2_INT || item->type == OI2_FLOAT ? 4
                         : item->type == OI2_BOOL                        ? 1
                         : item->type == OI2_STRING                      ? OI2_TEXT_SIZE
                                                                         : 8;
      EXPECT_EQ(std::memcmp(ca->data, cb->data, a->numrec * oi2_column_values(a, i) * size), 0)
          << oi2_extname(a->kind) << " " << item->name;
    }
  }
  EXPECT_NE(oi2_lookup_corr(&back, "2020-01-01"), nullptr);
  EXPECT_NE(oi2_lookup_array(&back, "2020-01-01"), nullptr);
  EXPECT_NE(oi2_lookup_wavelength(&back, "2020-01-01"), nullptr);
  oi2_dataset_free(&back);
  oi2_dataset_free(&d);
}

// A table of `kind` with every column present, each block filled with
// `fill` (so that a block too small for its values shows under ASan), and
// the index of the first column holding another byte, or -1.
struct Blocks {
  oi2_table *table;
  int first_other;
};
Blocks every_column(oi2_kind kind, long numrec, int nwave, int fill) {
  STATUS status = 0;
  oi2_table *t = oi2_table_new(kind, kind <= OI2_T3 ? 2 : 1, numrec, nwave, &status);
  for (int i = 0; i < oi2_ncolumns(kind); ++i)
    oi2_table_add(t, oi2_column(kind, i)->name, &status);
  EXPECT_EQ(status, 0);
  int first_other = -1;
  for (int i = 0; t && i < oi2_ncolumns(kind); ++i) {
    auto *col = static_cast<oi2_double_column *>(oi2_column_field(t, i));
    const std::size_t n = std::size_t(t->numrec) * std::size_t(oi2_column_values(t, i)) *
                          oifits::value_bytes(oi2_column(kind, i)->type);
    const auto *bytes = reinterpret_cast<const unsigned char *>(col->data);
    if (first_other < 0 && std::any_of(bytes, bytes + n, [](unsigned char b) { return b; }))
      first_other = i;
    std::memset(col->data, fill, n);
  }
  return {t, first_other};
}

// Columns made by the allocation helpers start zero-filled, the blocks of
// huge pages (4 MiB and more) as well as small ones, also where the memory
// was just used by another table.
TEST(Oi2Building, NewColumnsStartZeroFilledAtEverySize) {
  const struct {
    oi2_kind kind;
    long numrec;
    int nwave;
  } cases[] = {
      {OI2_VIS2, 3, 4},       // small blocks
      {OI2_VIS2, 4000, 512},  // 15.6 MiB blocks, held to a whole 16 MiB
      {OI2_FLUX, 1100, 1000}, // 8.4 MiB blocks, held as they are
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.numrec) + " rows x " + std::to_string(c.nwave));
    Blocks used = every_column(c.kind, c.numrec, c.nwave, 0xff);
    EXPECT_EQ(used.first_other, -1);
    oi2_table_free(used.table);
    Blocks fresh = every_column(c.kind, c.numrec, c.nwave, 0);
    EXPECT_EQ(fresh.first_other, -1);
    oi2_table_free(fresh.table);
  }
}

TEST(Oi2Files, AnExistingFileIsReplacedOnlyWithBangAndOnlyOnSuccess) {
  fs::create_directories(kDir);
  fs::path path = kDir / "existing.fits";
  std::ofstream(path) << "precious";
  oi2_dataset d = all_nine_tables();
  STATUS status = 0;
  EXPECT_EQ(oi2_write(path.c_str(), &d, &status), FILE_NOT_CREATED);
  // A present column without a block fails the write half-way, after the
  // primary header.
  status = 0;
  auto *targets = reinterpret_cast<oi2_target *>(oi2_nth(&d, OI2_TARGET, 0));
  int32_t *ids = targets->target_id.data;
  targets->target_id.data = nullptr;
  EXPECT_EQ(oi2_write(("!" + path.string()).c_str(), &d, &status), NULL_INPUT_PTR);
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
  for (auto &entry : fs::directory_iterator(kDir))
    EXPECT_EQ(entry.path().filename().string().find(".existing.fits.tmp"), std::string::npos);
  status = 0;
  targets->target_id.data = ids;
  EXPECT_EQ(oi2_write(("!" + path.string()).c_str(), &d, &status), 0);
  oi2_dataset_free(&d);
}

// Tables of many chunks of rows (encoded beside the write, on threads of
// the writer's, and written in pieces that end on a grid of the file's
// offsets) hold every row in order, in a file as in memory: rows narrower
// than the grid, a table ending on a record's end (no partial record left
// for CFITSIO), rows wider than the first chunks' grid, and rows wider than
// a whole chunk.
TEST(Oi2Files, ATableOfManyChunksIsWrittenRowAfterRow) {
  struct Shape {
    long rows;
    int nwave;
  };
  for (const Shape shape : {Shape{20000, 16},   // about 5.6 MB of rows
                            Shape{5760, 16},    // a whole number of records
                            Shape{40, 20000},   // rows of about 340 kB
                            Shape{5, 70000}}) { // rows of about 1.2 MB
    const long rows = shape.rows;
    const int nwave = shape.nwave;
    SCOPED_TRACE(std::to_string(rows) + " rows of " + std::to_string(nwave) + " channels");
    oi2_dataset d = {};
    STATUS status = 0;
    auto *v = reinterpret_cast<oi2_vis2 *>(oi2_table_new(OI2_VIS2, 2, rows, nwave, &status));
    for (long i = 0; i < rows * nwave; ++i) {
      v->vis2data.data[i] = double(i) + 0.5;
      v->flag.data[i] = char(i % 3 == 0);
    }
    for (long r = 0; r < rows; ++r)
      v->target_id.data[r] = int32_t(r % 30000);
    oi2_dataset_add(&d, &v->head, &status);
    fs::create_directories(kDir);
    const std::string path = (kDir / "many_chunks.fits").string();
    ASSERT_EQ(oi2_write(("!" + path).c_str(), &d, &status), 0);
    void *bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(oi2_write_memory(&d, &bytes, &size, &status), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    EXPECT_TRUE(file.size() == size && std::memcmp(file.data(), bytes, size) == 0);
    std::free(bytes);
    oi2_dataset_free(&d);

    fitsfile *f;
    int fstatus = 0, anynul = 0;
    std::vector<double> data(std::size_t(rows * nwave));
    std::vector<char> flags(data.size());
    std::vector<int> ids(static_cast<std::size_t>(rows));
    fits_open_file(&f, path.c_str(), READONLY, &fstatus);
    fits_movabs_hdu(f, 2, nullptr, &fstatus);
    int data_col = 0, flag_col = 0, id_col = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char *>("VIS2DATA"), &data_col, &fstatus);
    fits_get_colnum(f, CASEINSEN, const_cast<char *>("FLAG"), &flag_col, &fstatus);
    fits_get_colnum(f, CASEINSEN, const_cast<char *>("TARGET_ID"), &id_col, &fstatus);
    fits_read_col(f, TDOUBLE, data_col, 1, 1, rows * nwave, nullptr, data.data(), &anynul,
                  &fstatus);
    fits_read_col(f, TLOGICAL, flag_col, 1, 1, rows * nwave, nullptr, flags.data(), &anynul,
                  &fstatus);
    fits_read_col(f, TINT, id_col, 1, 1, rows, nullptr, ids.data(), &anynul, &fstatus);
    fits_close_file(f, &fstatus);
    ASSERT_EQ(fstatus, 0);
    for (long i = 0; i < rows * nwave; ++i) {
      ASSERT_EQ(data[i], double(i) + 0.5) << "value " << i;
      ASSERT_EQ(flags[i], char(i % 3 == 0)) << "flag " << i;
    }
    for (long r = 0; r < rows; ++r)
      ASSERT_EQ(ids[r], r % 30000) << "row " << r;
  }
}

// A disk that fills up while a table's rows are written on the file's own
// descriptor, simulated with a limit on the size of the files a child
// process may write: the write fails with WRITE_ERROR, the file it was to
// replace stays as it was, and nothing else is left.
TEST(Oi2Files, AFullDiskDuringTheRowsLeavesTheOriginal) {
  const fs::path folder = kDir / "full_disk";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = (folder / "data.fits").string();
  const long rows = 20000;
  const int nwave = 16; // about 5.6 MB of rows
  oi2_dataset d = {};
  STATUS status = 0;
  auto *v = reinterpret_cast<oi2_vis2 *>(oi2_table_new(OI2_VIS2, 2, rows, nwave, &status));
  oi2_dataset_add(&d, &v->head, &status);
  {
    std::ofstream original(path, std::ios::binary);
    original << "the original";
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN); // a write beyond the limit then fails with EFBIG
    const rlimit limit = {2 << 20, 2 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    STATUS s = 0;
    oi2_write(("!" + path).c_str(), &d, &s);
    _exit(s == WRITE_ERROR ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  oi2_dataset_free(&d);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "the child died of signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the write did not fail with WRITE_ERROR";
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "the original");
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"data.fits"});
}

// The bytes of a file, whole.
std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of an HDU's data unit (rows, heap and fill) in a file.
std::string data_unit(const std::string &path, int hdu) {
  fitsfile *f;
  int status = 0;
  LONGLONG head = 0, start = 0, end = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, nullptr, &status);
  fits_get_hduaddrll(f, &head, &start, &end, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0) << path;
  return file_bytes(path).substr(std::size_t(start), std::size_t(end - start));
}

// A read table of many chunks of rows, 4 channels (the narrow tables'
// cells), a kept variable-length column and a checksum: its data unit is
// written back byte for byte, in a file as in memory, and the checksum
// written verifies.
TEST(Oi2Files, AReadTableOfManyChunksKeepsItsDataUnitAndChecksum) {
  const long rows = 30001; // about 3.7 MB of rows, ending inside a record
  const int nwave = 4;
  const std::string path = fixture("many_chunks_read.fits", "OI_VIS2",
                                   {{"TARGET_ID", "I"}, {"TIME", "D"}, {"MJD", "D"},
                                    {"INT_TIME", "D"}, {"VIS2DATA", "4D"}, {"VIS2ERR", "4D"},
                                    {"UCOORD", "D"}, {"VCOORD", "D"}, {"STA_INDEX", "2I"},
                                    {"FLAG", "4L"}, {"EXTRA", "1PD(3)"}},
                                   {{"DATE-OBS", "2024-01-01"}, {"INSNAME", "I"},
                                    {"ARRNAME", "A"}},
                                   2);
  {
    fitsfile *f;
    int status = 0;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    fits_movabs_hdu(f, 2, nullptr, &status);
    std::vector<double> values(std::size_t(rows * nwave));
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = double(i) * 0.25 - 7.0;
    std::vector<char> flags(values.size());
    for (std::size_t i = 0; i < flags.size(); ++i)
      flags[i] = char(i % 5 == 0);
    std::vector<int> ids(static_cast<std::size_t>(rows * 2));
    for (std::size_t i = 0; i < ids.size(); ++i)
      ids[i] = int(i % 1000);
    for (int col : {1, 9})
      fits_write_col(f, TINT, col, 1, 1, col == 1 ? rows : rows * 2, ids.data(), &status);
    for (int col : {2, 3, 4, 7, 8})
      fits_write_col(f, TDOUBLE, col, 1, 1, rows, values.data() + col, &status);
    for (int col : {5, 6})
      fits_write_col(f, TDOUBLE, col, 1, 1, rows * nwave, values.data(), &status);
    fits_write_col(f, TLOGICAL, 10, 1, 1, rows * nwave, flags.data(), &status);
    for (long r = 0; r < rows; r += 7) // cells of 0 to 3 values
      fits_write_col(f, TDOUBLE, 11, r + 1, 1, r % 4, values.data() + r, &status);
    fits_write_chksum(f, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  const std::string out = (kDir / "many_chunks_read_out.fits").string();
  ASSERT_EQ(oi2_write(("!" + out).c_str(), &d, &status), 0);
  void *bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(oi2_write_memory(&d, &bytes, &size, &status), 0);
  oi2_dataset_free(&d);

  EXPECT_TRUE(data_unit(out, 2) == data_unit(path, 2));
  // The two writes differ only in the time their CHECKSUM and DATASUM
  // cards carry in their comments (and so in CHECKSUM's value).
  std::string file = file_bytes(out), memory(static_cast<char *>(bytes), size);
  std::free(bytes);
  ASSERT_EQ(file.size(), memory.size());
  for (std::size_t card = 0; card < file.size(); card += 80) {
    if (file.compare(card, 8, "DATASUM ") == 0)
      EXPECT_EQ(file.compare(card, 30, memory, card, 30), 0) << file.substr(card, 80);
    if (file.compare(card, 8, "CHECKSUM") == 0 || file.compare(card, 8, "DATASUM ") == 0)
      file.replace(card, 80, memory, card, 80);
  }
  for (std::size_t card = 0; card < file.size(); card += 80)
    ASSERT_EQ(file.compare(card, 80, memory, card, 80), 0)
        << "at byte " << card << ":\n" << file.substr(card, 80) << "\n" << memory.substr(card, 80);
  fitsfile *f;
  int fstatus = 0, data_ok = 0, hdu_ok = 0;
  fits_open_file(&f, out.c_str(), READONLY, &fstatus);
  fits_movabs_hdu(f, 2, nullptr, &fstatus);
  fits_verify_chksum(f, &data_ok, &hdu_ok, &fstatus);
  fits_close_file(f, &fstatus);
  EXPECT_EQ(fstatus, 0);
  EXPECT_EQ(data_ok, 1);
  EXPECT_EQ(hdu_ok, 1);
}

// Opens a written file at its second HDU, lets edit change it (as plain
// CFITSIO calls), closes it; CFITSIO's status after all of it.
template <class Edit> int edit_table(const std::string &path, Edit edit) {
  fitsfile *f = nullptr;
  int status = 0;
  if (fits_open_file(&f, path.c_str(), READWRITE, &status))
    return status;
  if (fits_movabs_hdu(f, 2, nullptr, &status) == 0)
    edit(f, &status);
  fits_close_file(f, &status);
  return status;
}

// A written file's TFORM of a column of its second HDU, and its cells.
struct Written {
  std::string tform;
  std::vector<double> cells;
};
Written written_column(const std::string &path, const char *name) {
  fitsfile *f;
  int status = 0, colnum = 0;
  long rows = 0;
  char tform[FLEN_VALUE] = "";
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char *>(name), &colnum, &status);
  fits_read_key(f, TSTRING, ("TFORM" + std::to_string(colnum)).c_str(), tform, nullptr,
                &status);
  fits_get_num_rows(f, &rows, &status);
  Written w{tform, std::vector<double>(std::size_t(rows))};
  fits_read_col(f, TDOUBLE, colnum, 1, 1, rows, nullptr, w.cells.data(), nullptr, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0) << path;
  return w;
}

// A float column stored as D keeps its stored values where the caller left
// the model's float as read, and takes the caller's value where it changed.
TEST(Oi2Forms, ChangedFloatOfADoubleColumnIsWrittenAsDouble) {
  std::string path = fixture("wave_d.fits", "OI_WAVELENGTH", kWaveD, {{"INSNAME", "SC"}}, 2);
  ASSERT_EQ(edit_table(path, [](fitsfile *f, int *status) {
              double wave[] = {1.6000000009999998e-06, 2.2e-6, 2.4000000000000001e-06};
              fits_write_col(f, TDOUBLE, 1, 1, 1, 3, wave, status);
              fits_write_col(f, TDOUBLE, 2, 1, 1, 3, wave, status);
            }),
            0);
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  auto *w = reinterpret_cast<oi2_wavelength *>(d.tables[0]);
  ASSERT_EQ(w->head.numrec, 3);
  w->eff_wave.data[1] = 2.5e-6f;                           // changed
  w->eff_wave.data[2] = float(2.4000000000000001e-06);     // set to what it holds
  std::string copy = path + ".copy";
  ASSERT_EQ(oi2_write(("!" + copy).c_str(), &d, &status), 0);
  oi2_dataset_free(&d);
  Written wave = written_column(copy, "EFF_WAVE");
  EXPECT_EQ(wave.tform, "D");
  EXPECT_EQ(wave.cells, (std::vector<double>{1.6000000009999998e-06, double(2.5e-6f),
                                             2.4000000000000001e-06}));
  Written band = written_column(copy, "EFF_BAND");
  EXPECT_EQ(band.cells, (std::vector<double>{1.6000000009999998e-06, 2.2e-6,
                                             2.4000000000000001e-06}));
}

// A column stored in another format than the standard's keeps it while
// the caller's values fit it, and takes the standard's where one does not.
TEST(Oi2Forms, StoredFormatsHoldWhileTheValuesFit) {
  const struct {
    const char *name;
    void (*change)(oi2_target *);
    const char *column, *tform;
    double value; // of the changed cell
  } cases[] = {
      {"unchanged", [](oi2_target *) {}, "RAEP0", "E", 1.5},
      {"double fits E", [](oi2_target *t) { t->raep0.data[0] = 0.25; }, "RAEP0", "E", 0.25},
      {"double needs D", [](oi2_target *t) { t->raep0.data[0] = 0.1; }, "RAEP0", "1D", 0.1},
      {"int stays B", [](oi2_target *t) { t->target_id.data[0] = 255; }, "TARGET_ID", "B", 255},
      {"int beyond B", [](oi2_target *t) { t->target_id.data[0] = 256; }, "TARGET_ID", "1I",
       256},
      {"int beyond I", [](oi2_target *t) { t->target_id.data[0] = 40001; }, "TARGET_ID", "1J",
       40001},
      {"float of a D column", [](oi2_target *t) { t->equinox.data[0] = 2000.5f; }, "EQUINOX",
       "D", 2000.5},
  };
  std::string path = fixture("forms.fits", "OI_TARGET",
                             {{"TARGET_ID", "B"}, {"RAEP0", "E"}, {"EQUINOX", "D"}}, {}, 2);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    oi2_dataset d = {};
    STATUS status = 0;
    ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
    c.change(reinterpret_cast<oi2_target *>(d.tables[0]));
    std::string copy = path + ".copy";
    ASSERT_EQ(oi2_write(("!" + copy).c_str(), &d, &status), 0);
    oi2_dataset_free(&d);
    Written w = written_column(copy, c.column);
    EXPECT_EQ(w.tform, c.tform);
    EXPECT_EQ(w.cells, std::vector<double>{c.value});
  }
}

// A text longer than the model's 70 characters goes back whole while its
// cell holds the first 70, and as the caller set it once changed.
TEST(Oi2Forms, LongTextIsWrittenWholeUntilChanged) {
  std::string path =
      fixture("long_text.fits", "OI_TARGET", {{"TARGET_ID", "I"}, {"TARGET", "100A"}}, {}, 2);
  const std::string whole = std::string(75, 'x') + " and the last words";
  ASSERT_EQ(edit_table(path, [&](fitsfile *f, int *status) {
              const char *cells[] = {whole.c_str(), whole.c_str()};
              fits_write_col(f, TSTRING, 2, 1, 1, 2, cells, status);
            }),
            0);
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  auto *t = reinterpret_cast<oi2_target *>(d.tables[0]);
  EXPECT_EQ(std::string(t->target.data[0]), whole.substr(0, 70));
  std::snprintf(t->target.data[1], OI2_TEXT_SIZE, "%s", "NEW NAME");
  std::string copy = path + ".copy";
  ASSERT_EQ(oi2_write(("!" + copy).c_str(), &d, &status), 0);
  oi2_dataset_free(&d);
  fitsfile *f;
  char tform[FLEN_VALUE], first[101], second[101];
  char *cells[] = {first, second};
  fits_open_file(&f, copy.c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_read_key(f, TSTRING, "TFORM2", tform, nullptr, &status);
  fits_read_col(f, TSTRING, 2, 1, 1, 2, nullptr, cells, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  EXPECT_STREQ(tform, "100A");
  EXPECT_EQ(std::string(first), whole);
  EXPECT_STREQ(second, "NEW NAME");
}

// A column the model does not hold keeps the rows read: a caller who adds
// rows to the model's columns cannot write the table (rather than the
// writer reading past the kept cells).
TEST(Oi2Forms, RowsAddedBesideAKeptColumnAreRefused) {
  std::string path = fixture("kept_rows.fits", "OI_WAVELENGTH",
                             {{"EFF_WAVE", "E"}, {"EFF_BAND", "E"}, {"EXTRA", "D"}},
                             {{"INSNAME", "SC"}}, 2);
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  auto *w = reinterpret_cast<oi2_wavelength *>(d.tables[0]);
  ASSERT_EQ(oi2_table_kept_columns(&w->head), 1u);
  std::string copy = path + ".copy";
  w->head.numrec = 0; // fewer rows than read: the kept cells of the rest go
  EXPECT_EQ(oi2_write(("!" + copy).c_str(), &d, &status), 0);
  for (float **block : {&w->eff_wave.data, &w->eff_band.data})
    *block = static_cast<float *>(std::realloc(*block, 2 * sizeof(float)));
  w->head.numrec = 2;
  EXPECT_EQ(oi2_write(("!" + copy).c_str(), &d, &status), BAD_ROW_NUM);
  oi2_dataset_free(&d);
}

// A header claiming far more rows than the file holds fails the read: no
// block is sized from the claim, the cells of a table's kept columns
// neither (here the only columns it has).
TEST(Oi2Forms, RowsPastTheFileOfKeptColumnsFailTheRead) {
  std::string path =
      fixture("kept_rows_past.fits", "OI_WAVELENGTH", {{"EXTRA", "D"}}, {{"INSNAME", "SC"}}, 2);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = bytes.find("NAXIS2  =", 2880);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 30, "NAXIS2  =        1000000000000");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  oi2_dataset d = {};
  STATUS status = 0;
  EXPECT_EQ(oi2_read(path.c_str(), &d, &status), READ_ERROR);
  oi2_dataset_free(&d);
}

// A built table's integers go in the standard's I where they fit, else J.
TEST(Oi2Forms, BuiltTargetIdsBeyondIAreWrittenAsJ) {
  const struct {
    int32_t id;
    const char *tform;
  } cases[] = {{7, "1I"}, {32767, "1I"}, {40001, "1J"}, {-32769, "1J"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    STATUS status = 0;
    oi2_dataset d = {};
    oi2_table *t = oi2_table_new(OI2_TARGET, 2, 2, 0, &status);
    ASSERT_NE(t, nullptr);
    auto *targets = reinterpret_cast<oi2_target *>(t);
    targets->target_id.data[0] = 1;
    targets->target_id.data[1] = c.id;
    oi2_dataset_add(&d, t, &status);
    std::string path = (kDir / "built_ids.fits").string();
    fs::create_directories(kDir);
    ASSERT_EQ(oi2_write(("!" + path).c_str(), &d, &status), 0);
    oi2_dataset_free(&d);
    Written ids = written_column(path, "TARGET_ID");
    EXPECT_EQ(ids.tform, c.tform);
    EXPECT_EQ(ids.cells, (std::vector<double>{1, double(c.id)}));
  }
}

// Header cards the writer cannot write as they are, and what the reader
// makes of each: the card as a written file gives it back.
struct CardCase {
  const char *name;
  const char *keyword; // the card of the fixture replaced
  std::string card;
  std::vector<std::string> kept; // the table's kept cards read
};

const std::vector<std::pair<const char *, const char *>> kFluxKeys = {
    {"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}, {"ORIGNAME", "x"}};

const CardCase kCardCases[] = {
    // CFITSIO writes a blank for each byte FITS does not allow in a header.
    {"control_byte", "ORIGNAME", "ORIGNAME= 'a\x01" "b'", {"ORIGNAME= 'a b'"}},
    // ... and upper-cases the keyword name: read, it is the model's INSNAME.
    {"lower_case_keyword", "INSNAME", "insname = 'SC'", {"ORIGNAME= 'x       '"}},
    // Read as it is, CFITSIO found no EXTNAME: the table was kept whole as
    // another extension, and its written copy read back as a table.
    {"extname_control_byte", "EXTNAME", "EXTNAME\x1b= 'OI_FLUX'", {"ORIGNAME= 'x       '"}},
    {"lower_case_hierarch", "ORIGNAME", "HIERARCH eso Det = 1", {"HIERARCH ESO DET = 1"}},
    // A card cut by a NUL is blank; blank cards ending a header are free space.
    {"blank_last", "ORIGNAME", std::string("\0RIGNAME= 'x'", 13), {}},
    // CFITSIO reads THEAPR as THEAP: written, it put the heap inside the rows.
    {"theap_alike", "ORIGNAME", "THEAPR  =                    3", {}},
    // CFITSIO finds no name in a lower-case TTYPE card: the column is kept
    // without one, and written so, not named by the upper-cased card.
    {"lower_case_ttype", "TTYPE3", "TtYPE3  = 'INT_TIME'", {"ORIGNAME= 'x       '"}},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const CardCase &c, std::ostream *os) { *os << c.name; }

class Cards : public testing::TestWithParam<CardCase> {};

TEST_P(Cards, AreReadAsTheWriterWritesThemAndTheTableRoundTrips) {
  const CardCase &c = GetParam();
  std::string path = fixture(std::string("card_") + c.name + ".fits", "OI_FLUX", kFlux, kFluxKeys, 1);
  ::fixture::patch_card(path, c.keyword, c.card);
  oi2_dataset d = {}, back = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  ASSERT_EQ(d.ntables, 1u);
  auto kept = [](const oi2_table *t) {
    std::vector<std::string> cards;
    for (std::size_t i = 0; i < oi2_table_kept_cards(t); ++i)
      cards.push_back(oi2_table_kept_card(t, i));
    return cards;
  };
  EXPECT_EQ(kept(d.tables[0]), c.kept);
  auto *flux = reinterpret_cast<oi2_flux *>(d.tables[0]);
  EXPECT_TRUE(flux->insname.present);
  EXPECT_STREQ(flux->insname.value, "SC");
  ASSERT_EQ(oi2_write(("!" + path + ".copy").c_str(), &d, &status), 0);
  ASSERT_EQ(oi2_read((path + ".copy").c_str(), &back, &status), 0);
  ASSERT_EQ(back.ntables, 1u);
  EXPECT_EQ(kept(back.tables[0]), c.kept);
  auto *again = reinterpret_cast<oi2_flux *>(back.tables[0]);
  EXPECT_STREQ(again->insname.value, "SC");
  ASSERT_TRUE(again->fluxdata.present && again->flag.present);
  EXPECT_EQ(std::memcmp(flux->fluxdata.data, again->fluxdata.data, 3 * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(flux->flag.data, again->flag.data, 3), 0);
  EXPECT_EQ(oifits::dataset2_difference(d, back, oifits::Match::WrittenBack), "");
  oi2_dataset_free(&back);
  oi2_dataset_free(&d);
}

INSTANTIATE_TEST_SUITE_P(Oi2, Cards, testing::ValuesIn(kCardCases),
                         [](const testing::TestParamInfo<CardCase> &info) {
                           return std::string(info.param.name);
                         });

// Headers whose first cards CFITSIO misreads.  CFITSIO 4.2 takes the
// eighth card of a table's header for TFIELDS, whatever its name, and
// allocates that many column records first; it knows no XTENSION value with
// a control byte, which its writer would blank.
struct StartCase {
  const char *name;
  const char *keyword;
  int occurrence;
  std::string card;
  STATUS status;
  const char *message;
};

const StartCase kStartCases[] = {
    {"naxis_misnamed", "NAXIS", 2, "NAXISXYZ=                    2",
     BAD_ORDER, "HDU 2: card 3 is not NAXIS, which a table's header needs there"},
    {"tfields_huge", "TFIELDS", 1, "TFIELDS =             16285440",
     BAD_TFIELDS, "HDU 2: TFIELDS =             16285440: not a count of 0 to 999 columns"},
    {"tfields_not_a_number", "TFIELDS", 1, "TFIELDS =                 'ten'",
     BAD_TFIELDS, "HDU 2: TFIELDS =                 'ten': not a count of 0 to 999 columns"},
    {"xtension_control_byte", "XTENSION", 1, "XTENSION= 'BINTABLE\x01'", BAD_KEYCHAR,
     "HDU 2: XTENSION holds bytes FITS does not allow"},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class TableStart : public testing::TestWithParam<StartCase> {};

TEST_P(TableStart, IsRefusedWithAMessage) {
  const StartCase &c = GetParam();
  std::string path = fixture(std::string("start_") + c.name + ".fits", "OI_FLUX", kFlux,
                             kFluxKeys, 1);
  ::fixture::patch_card(path, c.keyword, c.card, c.occurrence);
  STATUS status = 0;
  oi2_dataset d = {};
  fits_clear_errmsg();
  EXPECT_EQ(oi2_read(path.c_str(), &d, &status), c.status);
  std::string last; // CFITSIO's own warnings may come first
  for (char message[FLEN_ERRMSG]; fits_read_errmsg(message), message[0];)
    last = message;
  EXPECT_EQ(last, c.message);
  oi2_dataset_free(&d);
}

INSTANTIATE_TEST_SUITE_P(Oi2Hostile, TableStart, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(Oi2Hostile, RowsPastTheEndOfTheFileAllocateNothing) {
  std::string path = fixture("hostile.fits", "OI_FLUX", kFlux,
                             {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}}, 1);
  // The card is patched in the bytes: CFITSIO would pad the file out to
  // the rows it claims.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t at = bytes.find("NAXIS2  =", 2880);
  ASSERT_NE(at, std::string::npos);
  file.seekp(at + 10);
  file << "          2000000000";
  file.close();
  // Read by its plain name, the small file is read from memory first: it
  // fails with the status and messages of its read from disk.
  std::vector<std::string> messages[2];
  STATUS statuses[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    oi2_dataset d = {};
    fits_clear_errmsg();
    EXPECT_NE(oi2_read((k ? "file://" + path : path).c_str(), &d, &statuses[k]), 0);
    for (char message[FLEN_ERRMSG]; fits_read_errmsg(message), message[0];)
      messages[k].push_back(message);
    oi2_dataset_free(&d);
  }
  EXPECT_EQ(statuses[0], statuses[1]);
  EXPECT_EQ(messages[0], messages[1]);
}

TEST(Oi2Hostile, HeaderThatWouldOverrunCfitsioIsRefusedBeforeItIsParsed) {
  std::string path = fixture("overrun.fits", "OI_FLUX", kFlux,
                             {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}}, 1);
  // CFITSIO 4.2 copies an unquoted TTYPEn value into 70 bytes with strcpy.
  ::fixture::patch_card(path, "TTYPE1", "TTYPE1  = " + std::string(70, 'x'));
  STATUS status = 0;
  oi2_dataset d = {};
  fits_clear_errmsg(); // what earlier tests in this process left
  EXPECT_EQ(oi2_read(path.c_str(), &d, &status), NO_QUOTE);
  char message[FLEN_ERRMSG] = "";
  fits_read_errmsg(message);
  EXPECT_STREQ(message, "HDU 2: TTYPE1 is not a quoted string of at most 68 characters");
  oi2_dataset_free(&d);
}

TEST(Oi2Hostile, TableHeaderOfBlanksIsReadWithinItsBlock) {
  std::string path = fixture("blanks.fits", "OI_FLUX", kFlux,
                             {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}}, 1);
  // The table's header: its XTENSION card, a BITPIX card with no value,
  // then blanks to the end of the block (cards are not NUL-terminated).
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(2880 + 80);
  file << "BITPIX" << std::string(2880 - 80 - 6, ' ');
  file.close();
  STATUS status = 0;
  oi2_dataset d = {};
  EXPECT_EQ(oi2_read(path.c_str(), &d, &status), BAD_ORDER);
  oi2_dataset_free(&d);
}

// One OI_WAVELENGTH table of two channels, built in memory.
oi2_dataset one_wavelength_table() {
  oi2_dataset d = {};
  STATUS status = 0;
  oi2_table *t = oi2_table_new(OI2_WAVELENGTH, 2, 2, 0, &status);
  auto *w = reinterpret_cast<oi2_wavelength *>(t);
  std::strcpy(w->insname.value, "SPECTRO");
  for (int i = 0; i < 2; ++i) {
    w->eff_wave.data[i] = 1.5e-6f + 1e-7f * i;
    w->eff_band.data[i] = 1e-8f;
  }
  oi2_dataset_add(&d, t, &status);
  EXPECT_EQ(status, 0);
  return d;
}

// The value of a keyword as CFITSIO reads it, long strings whole.
std::string key_text(const std::string &path, int hdu, const char *key) {
  fitsfile *f;
  STATUS status = 0;
  char *value = nullptr;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, nullptr, &status);
  fits_read_key_longstr(f, key, &value, nullptr, &status);
  std::string text = status == 0 && value ? value : "<status " + std::to_string(status) + ">";
  if (value)
    fits_free_memory(value, &status);
  status = 0;
  fits_close_file(f, &status);
  return text;
}

// Header text the caller sets: written whole (as a long string where one
// card is too short) or refused with a status, never changed; in a built
// table and in a table read from a file alike.
struct TextCase {
  const char *name;
  std::string text;
  STATUS status; // of the write
};

const TextCase kTextCases[] = {
    {"fills_a_card", std::string(68, 'x'), 0},
    {"69_characters", std::string(69, 'x'), 0},
    {"70_characters", std::string(70, 'y'), 0},
    {"40_quotes", std::string(40, '\''), 0},
    {"tab", "a\tb", BAD_KEYCHAR},
    {"non_ascii", "caf\xc3\xa9", BAD_KEYCHAR},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class HeaderText : public testing::TestWithParam<TextCase> {};

TEST_P(HeaderText, IsWrittenWholeOrRefused) {
  const TextCase &c = GetParam();
  fs::create_directories(kDir);
  for (bool read : {false, true}) {
    const std::string path =
        (kDir / (std::string("text_") + c.name + (read ? "_read" : "_built"))).string();
    oi2_dataset d = one_wavelength_table();
    STATUS status = 0;
    if (read) {
      ASSERT_EQ(oi2_write(("!" + path + ".fits").c_str(), &d, &status), 0);
      oi2_dataset_free(&d);
      ASSERT_EQ(oi2_read((path + ".fits").c_str(), &d, &status), 0);
    }
    auto *w = reinterpret_cast<oi2_wavelength *>(d.tables[0]);
    std::snprintf(w->insname.value, OI2_TEXT_SIZE, "%s", c.text.c_str());
    std::snprintf(w->eff_band.unit, OI2_TEXT_SIZE, "%s", c.text.c_str());
    d.primary.object.present = 1;
    std::snprintf(d.primary.object.value, OI2_TEXT_SIZE, "%s", c.text.c_str());
    fs::remove(path + ".copy");
    EXPECT_EQ(oi2_write(("!" + path + ".copy").c_str(), &d, &status), c.status) << read;
    oi2_dataset_free(&d);
    if (c.status) {
      EXPECT_FALSE(fs::exists(path + ".copy"));
      continue;
    }
    EXPECT_EQ(key_text(path + ".copy", 1, "OBJECT"), c.text) << read;
    EXPECT_EQ(key_text(path + ".copy", 2, "INSNAME"), c.text) << read;
    EXPECT_EQ(key_text(path + ".copy", 2, "TUNIT2"), c.text) << read;
    std::string cmd = std::string(FITSVERIFY) + " -q -e " + path + ".copy > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "fitsverify finds errors in " << path << ".copy";
  }
}

INSTANTIATE_TEST_SUITE_P(Oi2, HeaderText, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase> &info) {
                           return std::string(info.param.name);
                         });

// A model keyword's card in the forms a value and a comment take: the
// reader takes the text and the comment as CFITSIO reads them (a card
// without a text is kept as it is), and the card goes back as it was while
// the value is unchanged; a changed value keeps the card's comment.
struct KeywordCard {
  const char *name;
  std::string card; // in place of the fixture's INSNAME card
};

const KeywordCard kKeywordCards[] = {
    {"doubled_quote", "INSNAME = 'S''C'"},
    {"quotes_only", "INSNAME = ''''''"},
    {"doubled_quote_last", "INSNAME = 'SC'''   / after"},
    {"empty_text", "INSNAME = ''"},
    {"blank_text", "INSNAME = '     '  / blank"},
    {"leading_blanks", "INSNAME = '   SC'"},
    {"slash_in_text", "INSNAME = 'S/C' / a / b"},
    {"comment_without_blank", "INSNAME = 'SC'/tight"},
    {"comment_blanks_inside", "INSNAME =          'SC'    /   two  spaces  "},
    {"two_slashes", "INSNAME = 'SC'// two slashes"},
    {"text_right_after_slash", "INSNAME = 'SC' /x"},
    {"no_closing_quote", "INSNAME = 'SC   / not a comment"},
    {"ampersand_alone", "INSNAME = 'SC&' / no CONTINUE follows"},
    {"fills_the_card", "INSNAME = '" + std::string(67, 'x') + "'"},
    {"no_value", "INSNAME =                      / undefined"},
    {"nothing_after_equals", "INSNAME ="},
    {"no_value_indicator", "INSNAME   'SC' / no indicator"},
    {"no_blank_after_equals", "INSNAME ='SC' / tight"},
    {"number", "INSNAME =                   12 / not a text"},
    {"complex", "INSNAME = (1, 2) / not a text"},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const KeywordCard &c, std::ostream *os) { *os << c.name; }

// CFITSIO's reading of a keyword of HDU 2: whether its value is a text,
// the text (long strings whole), the comment, the card.
struct Reading {
  bool text = false;
  std::string value, comment, card;
};

Reading cfitsio_reading(const std::string &path, const char *key) {
  Reading r;
  fitsfile *f;
  STATUS status = 0;
  char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "", card[FLEN_CARD] = "";
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_read_card(f, key, card, &status);
  fits_read_keyword(f, key, value, comment, &status);
  r.text = status == 0 && value[0] == '\'';
  r.comment = comment;
  r.card = card;
  if (r.text)
    r.value = key_text(path, 2, key);
  status = 0;
  fits_close_file(f, &status);
  return r;
}

class KeywordCards : public testing::TestWithParam<KeywordCard> {};

TEST_P(KeywordCards, ReadAsCfitsioReadsThemAndWrittenBack) {
  const KeywordCard &c = GetParam();
  const std::string path =
      fixture(std::string("keyword_card_") + c.name + ".fits", "OI_FLUX", kFlux, kFluxKeys, 1);
  ::fixture::patch_card(path, "INSNAME", c.card);
  const Reading cfitsio = cfitsio_reading(path, "INSNAME");
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  ASSERT_EQ(d.ntables, 1u);
  auto *flux = reinterpret_cast<oi2_flux *>(d.tables[0]);
  EXPECT_EQ(bool(flux->insname.present), cfitsio.text);
  if (cfitsio.text) {
    EXPECT_EQ(std::string(flux->insname.value), cfitsio.value);
  } else {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < oi2_table_kept_cards(d.tables[0]); ++i)
      kept.push_back(oi2_table_kept_card(d.tables[0], i));
    EXPECT_NE(std::find(kept.begin(), kept.end(), cfitsio.card), kept.end()) << cfitsio.card;
  }
  ASSERT_EQ(oi2_write(("!" + path + ".same").c_str(), &d, &status), 0);
  EXPECT_EQ(cfitsio_reading(path + ".same", "INSNAME").card, cfitsio.card);
  if (cfitsio.text) {
    std::strcpy(flux->insname.value, "NEW");
    ASSERT_EQ(oi2_write(("!" + path + ".changed").c_str(), &d, &status), 0);
    const Reading changed = cfitsio_reading(path + ".changed", "INSNAME");
    EXPECT_EQ(changed.value, "NEW");
    if (!cfitsio.comment.empty())
      EXPECT_EQ(changed.comment, cfitsio.comment);
  }
  oi2_dataset_free(&d);
}

INSTANTIATE_TEST_SUITE_P(Oi2, KeywordCards, testing::ValuesIn(kKeywordCards),
                         [](const testing::TestParamInfo<KeywordCard> &info) {
                           return std::string(info.param.name);
                         });

// A file's value longer than a field: the field holds its start, a note
// says so, and the value goes back whole until the caller changes it.
// A changed value is a fresh card with the file's comment; a keyword the
// file lacked gets the layout's comment in the layout's place.
TEST(Oi2Header, LongValueKeptWholeChangedValueWrittenAfresh) {
  fs::create_directories(kDir);
  const std::string path = (kDir / "long_value.fits").string();
  const std::string whole = std::string(80, 'L') + "_END";
  {
    oi2_dataset d = one_wavelength_table();
    STATUS status = 0;
    ASSERT_EQ(oi2_write(("!" + path).c_str(), &d, &status), 0);
    oi2_dataset_free(&d);
    ASSERT_EQ(edit_table(path, [&](fitsfile *f, int *status) {
                fits_delete_key(f, "INSNAME", status);
                fits_write_key_longstr(f, "INSNAME", whole.c_str(), "the instrument", status);
                fits_movabs_hdu(f, 1, nullptr, status);
                fits_write_key_str(f, "ORIGIN", "ESO", "the file's own comment", status);
              }),
              0);
  }
  oi2_dataset d = {};
  STATUS status = 0;
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  auto *w = reinterpret_cast<oi2_wavelength *>(d.tables[0]);
  EXPECT_EQ(std::string(w->insname.value), whole.substr(0, 70));
  EXPECT_TRUE(has_note(d, "INSNAME longer than 70 characters")) << notes(d);
  ASSERT_EQ(oi2_write(("!" + path + ".same").c_str(), &d, &status), 0);
  EXPECT_EQ(key_text(path + ".same", 2, "INSNAME"), whole);

  std::strcpy(w->insname.value, "CHANGED");
  std::strcpy(d.primary.origin.value, "ESO-PARANAL");
  d.primary.telescop.present = 1;
  std::strcpy(d.primary.telescop.value, "VLTI");
  ASSERT_EQ(oi2_write(("!" + path + ".changed").c_str(), &d, &status), 0);
  oi2_dataset_free(&d);
  EXPECT_EQ(key_text(path + ".changed", 2, "INSNAME"), "CHANGED");
  fitsfile *f;
  char value[FLEN_VALUE], comment[FLEN_COMMENT], origin[FLEN_CARD], telescop[FLEN_CARD];
  fits_open_file(&f, (path + ".changed").c_str(), READONLY, &status);
  fits_read_card(f, "ORIGIN", origin, &status);
  fits_read_card(f, "TELESCOP", telescop, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_read_keyword(f, "INSNAME", value, comment, &status);
  int nkeys = 0, continued = 0;
  fits_get_hdrspace(f, &nkeys, nullptr, &status);
  for (int i = 1; i <= nkeys; ++i) {
    char card[FLEN_CARD];
    fits_read_record(f, i, card, &status);
    continued += std::strncmp(card, "CONTINUE", 8) == 0;
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  EXPECT_STREQ(comment, "the instrument");
  EXPECT_EQ(continued, 0) << "a CONTINUE card of the old value was left";
  EXPECT_EQ(std::string(origin).rfind("ORIGIN  = 'ESO-PARANAL'        / the file's own comment", 0),
            0u) << origin;
  EXPECT_NE(std::string(telescop).find("/ "), std::string::npos) << telescop;
}

// Columns the caller removes and adds in a read table: the file's cards
// follow their column to its new number; a new column goes after the
// column before it in the layout.
TEST(Oi2Header, ColumnCardsFollowTheirColumnWhenColumnsComeAndGo) {
  fs::create_directories(kDir);
  const std::string path = (kDir / "columns_come_and_go.fits").string();
  STATUS status = 0;
  {
    oi2_dataset d = {};
    oi2_table *t = oi2_table_new(OI2_ARRAY, 1, 2, 0, &status);
    auto *a = reinterpret_cast<oi2_array *>(t);
    a->sta_index.data[0] = 7;
    a->sta_index.data[1] = 9;
    oi2_dataset_add(&d, t, &status);
    ASSERT_EQ(oi2_write(("!" + path).c_str(), &d, &status), 0);
    oi2_dataset_free(&d);
    ASSERT_EQ(edit_table(path, [](fitsfile *f, int *status) {
                fits_modify_comment(f, "TTYPE3", "the station's index", status);
                fits_modify_comment(f, "TUNIT4", "the diameter's unit", status);
              }),
              0);
  }
  oi2_dataset d = {};
  ASSERT_EQ(oi2_read(path.c_str(), &d, &status), 0);
  auto *a = reinterpret_cast<oi2_array *>(d.tables[0]);
  std::free(a->sta_name.data);
  a->sta_name.data = nullptr;
  a->sta_name.present = 0;
  oi2_table_add(d.tables[0], "FOV", &status);
  ASSERT_EQ(oi2_write(("!" + path + ".copy").c_str(), &d, &status), 0);
  oi2_dataset_free(&d);
  std::string cmd = std::string(FITSVERIFY) + " -q -e " + path + ".copy > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "fitsverify finds errors in " << path << ".copy";
  fitsfile *f;
  char card[FLEN_CARD], unit[FLEN_CARD], fov[FLEN_VALUE];
  int tfields = 0;
  fits_open_file(&f, (path + ".copy").c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_read_key(f, TINT, "TFIELDS", &tfields, nullptr, &status);
  fits_read_card(f, "TTYPE2", card, &status);
  fits_read_card(f, "TUNIT3", unit, &status);
  fits_read_key(f, TSTRING, "TTYPE5", fov, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(tfields, 5);
  EXPECT_EQ(std::string(card).rfind("TTYPE2  = 'STA_INDEX'          / the station's index", 0), 0u)
      << card;
  EXPECT_EQ(std::string(unit).rfind("TUNIT3  = 'm       '           / the diameter's unit", 0), 0u)
      << unit;
  EXPECT_STREQ(fov, "FOV");
  oi2_dataset back = {};
  ASSERT_EQ(oi2_read((path + ".copy").c_str(), &back, &status), 0);
  auto *b = reinterpret_cast<oi2_array *>(back.tables[0]);
  ASSERT_TRUE(b->sta_index.present && b->fov.present);
  EXPECT_FALSE(b->sta_name.present);
  EXPECT_EQ(b->sta_index.data[1], 9);
  oi2_dataset_free(&back);
}

} // namespace

namespace {

// A read by a name: its status, the messages CFITSIO was left and the dataset.
struct NamedRead {
  oi2_dataset data = {};
  STATUS status = 0;
  std::vector<std::string> messages;

  explicit NamedRead(const std::string &name) {
    fits_clear_errmsg();
    oi2_read(name.c_str(), &data, &status);
    for (char message[FLEN_ERRMSG]; fits_read_errmsg(message), message[0];)
      messages.push_back(message);
  }
  ~NamedRead() { oi2_dataset_free(&data); }
};

// A plain name of a small file, or of one whose large primary header is
// left out of what CFITSIO reads, has the file read into memory (that
// header's cards taken from the bytes read); by a file:// name it is read
// from disk.  Both reads give the same status, messages, notes and dataset.
void expect_read_as_from_disk(const std::string &path) {
  NamedRead held(path), disk("file://" + path);
  EXPECT_EQ(held.status, disk.status) << path;
  // CFITSIO's messages on a file it cannot open name it as it was named.
  for (std::string &message : disk.messages)
    if (const std::size_t at = message.find("file://" + path); at != std::string::npos)
      message.erase(at, 7);
  EXPECT_EQ(held.messages, disk.messages) << path;
  EXPECT_EQ(oifits::dataset2_difference(held.data, disk.data, oifits::Match::Exact), "") << path;
}

TEST(Oi2Held, CorpusFilesReadAsFromDisk) {
  const std::vector<std::string> files = ::fixture::corpus_files();
  if (files.empty())
    GTEST_SKIP() << "no corpus";
  for (const std::string &path : files)
    expect_read_as_from_disk(path);
}

// A primary header of more than a block, its last card (LASTCARD) as given,
// other cards patched, and what follows the file's last HDU.
struct HeldCase {
  const char *name;
  std::string card; // 80 bytes at most, patched into the file's bytes
  std::string tail; // bytes appended to the file
  std::vector<std::pair<std::string, std::string>> patches = {}; // keyword, card
  int keys = 60; // cards before LASTCARD; 2,000 make a file too large to hold whole
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

const HeldCase kHeldCases[] = {
    {"plain_cards", "LASTCARD= 'a text' / and a comment", ""},
    {"hierarch_card", "HIERARCH ESO DET CHIP NAME = 'A B' / a name of words", ""},
    {"blank_card_before_end", "", ""},
    {"text_without_closing_quote", "LASTCARD= 'a text", ""},
    {"complex_value", "LASTCARD= (1.0, 2.0)", ""},
    {"lower_case_name", "lastcard= 1", ""},
    {"lower_case_hierarch_name", "HIERARCH ESO det = 1", ""},
    {"name_byte_not_allowed", "LAST*CRD= 1", ""},
    {"name_of_more_than_8_bytes", "LASTCARDS= 1", ""},
    {"nul_byte", std::string("LASTCARD= 1 / a ") + '\0' + "comment", ""},
    {"control_byte", "LASTCARD= 1 / a \tcomment", ""},
    {"bscale_read_by_cfitsio", "BSCALE  = 'two'", ""},
    {"bzero_read_by_cfitsio", "BZERO   = 'x'", ""},
    {"blank_read_by_cfitsio", "BLANK   = 'x'", ""},
    {"groups_read_by_cfitsio", "GROUPS  = 'yes'", ""},
    {"random_groups", "LASTCARD= 1", "",
     {{"NAXIS", "NAXIS   =                    2"}, {"EXTEND", "NAXIS1  =                    0"},
      {"COMMENT", "NAXIS2  =                    2"}, {"COMMENT", "GROUPS  =                    T"},
      {"KEY0", "PCOUNT  =                    1"}, {"KEY1", "GCOUNT  =                   10"}}},
    {"image_of_no_pixels", "LASTCARD= 1", "",
     {{"NAXIS", "NAXIS   =                    1"}, {"EXTEND", "NAXIS1  =                    0"}}},
    {"large_primary_header", "LASTCARD= 'a text' / and a comment", "", {}, 2000},
    {"large_primary_header_with_bscale", "BSCALE  = 'two'", "", {}, 2000},
    {"large_primary_header_text_without_closing_quote", "LASTCARD= 'a text", "", {}, 2000},
    {"large_primary_header_and_a_block_after_the_last_hdu", "LASTCARD= 1",
     std::string(2880, '\0'), {}, 2000},
    {"extend_not_logical", "LASTCARD= 1", "", {{"EXTEND", "EXTEND  = 'yes'"}}},
    {"end_followed_by_text", "END       of nothing", ""},
    {"block_of_zeros_after_the_last_hdu", "LASTCARD= 1", std::string(2880, '\0')},
    {"bytes_short_of_a_block_after_it", "LASTCARD= 1", std::string(100, ' ')},
    {"primary_data_past_the_end_of_the_file", "LASTCARD= 1", "",
     {{"NAXIS", "NAXIS   =                    1"}, {"EXTEND", "NAXIS1  =              1000000"}}},
};

class Held : public testing::TestWithParam<HeldCase> {};

TEST_P(Held, ReadsAsFromDisk) {
  const HeldCase &c = GetParam();
  const std::string path = fixture(std::string("held_") + c.name + ".fits", "OI_FLUX", kFlux,
                                   {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"},
                                    {"CALSTAT", "C"}}, 1);
  fitsfile *f = nullptr;
  STATUS status = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  for (int k = 0; k < c.keys; ++k) {
    const std::string name = "KEY" + std::to_string(k);
    fits_write_key(f, TINT, name.c_str(), &k, "a count", &status);
  }
  fits_write_key(f, TINT, "LASTCARD", &status, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  ::fixture::patch_card(path, "LASTCARD", c.card);
  for (const auto &[keyword, card] : c.patches)
    ::fixture::patch_card(path, keyword, card);
  std::ofstream(path, std::ios::app | std::ios::binary) << c.tail;
  expect_read_as_from_disk(path);
}

// The cards of HDU `hdu` of a file named `keyword`.
int cards_named(const std::string &path, int hdu, const char *keyword) {
  fitsfile *f = nullptr;
  STATUS status = 0;
  int nkeys = 0, count = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, nullptr, &status);
  fits_get_hdrspace(f, &nkeys, nullptr, &status);
  for (int i = 1; i <= nkeys && status == 0; ++i) {
    char card[FLEN_CARD];
    fits_read_record(f, i, card, &status);
    count += std::strncmp(card, keyword, std::strlen(keyword)) == 0 &&
             card[std::strlen(keyword)] == ' ';
  }
  fits_close_file(f, &status);
  return status ? -1 : count;
}

// A table header with a second EXTNAME card (which FITS does not allow) and
// no OI_REVN: written back, it has one EXTNAME and one OI_REVN, and reads
// back as it read.
TEST(Oi2Files, ASecondExtnameCardIsNotWrittenAsAnotherTableName) {
  const std::string path = fixture("second_extname.fits", "OI_FLUX", kFlux,
                                   {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"},
                                    {"CALSTAT", "C"}}, 1);
  fitsfile *f = nullptr;
  STATUS status = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_delete_key(f, "OI_REVN", &status);
  fits_write_record(f, "EXTNAME = 'OI_VIS' '", &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  oi2_dataset first = {}, back = {};
  ASSERT_EQ(oi2_read(path.c_str(), &first, &status), 0);
  ASSERT_EQ(oi2_write(("!" + path + ".copy").c_str(), &first, &status), 0);
  EXPECT_EQ(cards_named(path + ".copy", 2, "EXTNAME"), 1);
  EXPECT_EQ(cards_named(path + ".copy", 2, "OI_REVN"), 1);
  ASSERT_EQ(oi2_read((path + ".copy").c_str(), &back, &status), 0);
  EXPECT_EQ(oifits::dataset2_difference(first, back, oifits::Match::WrittenBack), "");
  oi2_dataset_free(&first);
  oi2_dataset_free(&back);
}

// CFITSIO moves to a table in memory whose columns do not fill NAXIS1 (it
// only says so), where on disk the move fails: read by name, by file:// or
// from memory, such a table fails the read alike, its columns never read
// past the rows.
TEST(Oi2Held, ATableWhoseColumnsDoNotFillItsRowsFailsAsOnDisk) {
  for (const char *naxis1 : {"1", "7"}) {
    const std::string path =
        fixture(std::string("held_row_width_") + naxis1 + ".fits", "OI_FLUX", kFlux,
                {{"DATE-OBS", "2016-06-23"}, {"INSNAME", "SC"}, {"CALSTAT", "C"}}, 1);
    char card[FLEN_CARD];
    std::snprintf(card, sizeof card, "NAXIS1  = %20s", naxis1);
    ::fixture::patch_card(path, "NAXIS1", card);
    NamedRead held(path), disk("file://" + path);
    EXPECT_EQ(disk.status, BAD_ROW_WIDTH) << naxis1;
    EXPECT_EQ(held.status, BAD_ROW_WIDTH) << naxis1;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    oi2_dataset d = {};
    STATUS status = 0;
    EXPECT_EQ(oi2_read_memory(bytes.data(), bytes.size(), &d, &status), BAD_ROW_WIDTH) << naxis1;
    oi2_dataset_free(&d);
  }
}

INSTANTIATE_TEST_SUITE_P(Oi2, Held, testing::ValuesIn(kHeldCases),
                         [](const testing::TestParamInfo<HeldCase> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
