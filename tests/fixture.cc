/*
 * Builds FITS files for tests through CFITSIO and edits the bytes of finished ones. A File keeps
 * one open handle and one status: each writer acts on the current HDU and returns the File for
 * chaining, so a table has to be created before its keywords and cells are written. CFITSIO's
 * writing calls do nothing once the status is an error, so the first failure is carried along
 * until close() reports it. patch_card and truncate_file work on the file on disk, so they come
 * after close().
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fixture {

// The extension match is case-sensitive, and the order of the files is whatever the directory
// iterator gives.
std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const char *dir : {OIFITS_CORPUS_DIR, OIFITS_CORPUS2_DIR})
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".fits" || ext == ".oifits" || ext == ".fit"))
        files.push_back(entry.path().string());
    }
  return files;
}

std::string path(const std::string &name) {
  std::filesystem::create_directories(OIFITS_TEST_SCRATCH);
  return std::string(OIFITS_TEST_SCRATCH) + "/" + name;
}

File::File(const std::string &path) {
  fits_create_file(&f_, ("!" + path).c_str(), &status_);
  long naxes[1] = {0};
  // An empty primary array comes first, because FITS tables can only be extensions.
  fits_create_img(f_, 8, 0, naxes, &status_);
}

File::~File() {
  if (f_)
    close();
}

File &File::table(const std::string &extname, const std::vector<Col> &cols) {
  std::vector<char *> ttype, tform, tunit;
  for (const Col &c : cols) {
    ttype.push_back(const_cast<char *>(c.name.c_str()));
    tform.push_back(const_cast<char *>(c.form.c_str()));
    tunit.push_back(const_cast<char *>(c.unit.c_str()));
  }
  // The table starts with no rows; CFITSIO adds them as cells are written past the end. The char
  // pointers borrow from `cols`, which outlives the call.
  fits_create_tbl(f_, BINARY_TBL, 0, int(cols.size()), ttype.data(),
                  tform.data(), tunit.data(), nullptr, &status_);
  if (!extname.empty())
    key("EXTNAME", extname.c_str());
  return *this;
}

// The argument's type picks the overload and so the form of the card: 1 is written as an integer,
// 1.0 as a floating-point value.
File &File::key(const char *name, int value) {
  fits_update_key(f_, TINT, name, &value, nullptr, &status_);
  return *this;
}
File &File::key(const char *name, double value) {
  fits_update_key(f_, TDOUBLE, name, &value, nullptr, &status_);
  return *this;
}
File &File::key(const char *name, const char *value) {
  fits_update_key(f_, TSTRING, name, const_cast<char *>(value), nullptr,
                  &status_);
  return *this;
}

// An unknown name gives 0 and sets status_. The writers pass status_ by address, so their write
// sees that failure and is skipped.
int File::colnum(const char *name) {
  int n = 0;
  fits_get_colnum(f_, CASEINSEN, const_cast<char *>(name), &n, &status_);
  return n;
}

// Writing starts at the row's first element, and values beyond the cell's repeat count run on into
// the following rows. wavelength() uses this to fill a scalar column with one call.
File &File::ints(const char *col, long row, std::vector<int> v) {
  fits_write_col(f_, TINT, colnum(col), row, 1, v.size(), v.data(), &status_);
  return *this;
}
File &File::doubles(const char *col, long row, std::vector<double> v) {
  fits_write_col(f_, TDOUBLE, colnum(col), row, 1, v.size(), v.data(),
                 &status_);
  return *this;
}
File &File::floats(const char *col, long row, std::vector<float> v) {
  fits_write_col(f_, TFLOAT, colnum(col), row, 1, v.size(), v.data(),
                 &status_);
  return *this;
}
File &File::flags(const char *col, long row, std::vector<char> v) {
  fits_write_col(f_, TLOGICAL, colnum(col), row, 1, v.size(), v.data(),
                 &status_);
  return *this;
}
File &File::text(const char *col, long row, const char *v) {
  fits_write_col(f_, TSTRING, colnum(col), row, 1, 1, &v, &status_);
  return *this;
}

File &File::bytes(const char *col, long row, const std::string &v) {
  int n = colnum(col);
  // After a failed lookup n is no valid column number and must not index tableptr. That array
  // counts from 0 and tbcol is a 0-based offset, while fits_write_tblbytes counts bytes from 1: a
  // column behind a single 2-byte integer has tbcol 2 and starts at byte 3.
  if (status_ == 0) {
    auto *data = reinterpret_cast<unsigned char *>(const_cast<char *>(v.data()));
    fits_write_tblbytes(f_, row, f_->Fptr->tableptr[n - 1].tbcol + 1, v.size(),
                        data, &status_);
  }
  return *this;
}

File &File::image() {
  long naxes[2] = {4, 4};
  fits_create_img(f_, 16, 2, naxes, &status_);
  return *this;
}

File &File::ascii_table() {
  char *ttype[] = {const_cast<char *>("X")}, *tform[] = {const_cast<char *>("F8.2")};
  fits_create_tbl(f_, ASCII_TBL, 0, 1, ttype, tform, nullptr, "OI_ARRAY",
                  &status_);
  return *this;
}

void File::close() {
  fits_close_file(f_, &status_);
  // Cleared before the assertion, which returns from this function on failure, so that the
  // destructor does not close the handle again.
  f_ = nullptr;
  if (status_)
    fits_report_error(stderr, status_);
  ASSERT_EQ(status_, 0) << "fixture could not be written";
}

File &File::targets(const std::vector<int> &ids, int revision) {
  table("OI_TARGET",
        {{"TARGET_ID", "I", ""},  {"TARGET", "16A", ""},    {"RAEP0", "D", "deg"},
         {"DECEP0", "D", "deg"},  {"EQUINOX", "E", "yr"},   {"RA_ERR", "D", "deg"},
         {"DEC_ERR", "D", "deg"}, {"SYSVEL", "D", "m/s"},   {"VELTYP", "8A", ""},
         {"VELDEF", "8A", ""},    {"PMRA", "D", "deg/yr"},  {"PMDEC", "D", "deg/yr"},
         {"PMRA_ERR", "D", ""},   {"PMDEC_ERR", "D", ""},   {"PARALLAX", "E", "deg"},
         {"PARA_ERR", "E", "deg"}, {"SPECTYP", "16A", ""}});
  // The revision changes this keyword alone; the columns stay the same for any value.
  key("OI_REVN", revision);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    long r = long(i) + 1;
    std::string name = "star" + std::to_string(ids[i]);
    ints("TARGET_ID", r, {ids[i]}).text("TARGET", r, name.c_str());
    // Positions follow the row, not the id: ids {7, 3} give star7 at 10.5, -20.25 and star3 at 21,
    // -40.5.
    doubles("RAEP0", r, {10.5 * r}).doubles("DECEP0", r, {-20.25 * r});
    floats("EQUINOX", r, {2000.0f}).doubles("RA_ERR", r, {1e-6});
    doubles("DEC_ERR", r, {2e-6}).doubles("SYSVEL", r, {1500.0});
    text("VELTYP", r, "LSR").text("VELDEF", r, "OPTICAL");
    doubles("PMRA", r, {0.001}).doubles("PMDEC", r, {-0.002});
    doubles("PMRA_ERR", r, {1e-5}).doubles("PMDEC_ERR", r, {2e-5});
    floats("PARALLAX", r, {0.0005f}).floats("PARA_ERR", r, {1e-5f});
    text("SPECTYP", r, "G2V");
  }
  return *this;
}

// Station indices run from 1 to nelement. Rows of measurement() name stations 1 and 2, or 1 to 3
// for triples, so nelement must reach that far for them to resolve.
File &File::array(const char *arrname, int nelement, int revision) {
  table("OI_ARRAY", {{"TEL_NAME", "16A", ""},
                     {"STA_NAME", "16A", ""},
                     {"STA_INDEX", "I", ""},
                     {"DIAMETER", "E", "m"},
                     {"STAXYZ", "3D", "m"}});
  key("OI_REVN", revision).key("ARRNAME", arrname).key("FRAME", "GEOCENTRIC");
  key("ARRAYX", 1.0).key("ARRAYY", 2.0).key("ARRAYZ", 3.0);
  for (int r = 1; r <= nelement; ++r) {
    std::string tel = "T" + std::to_string(r), sta = "S" + std::to_string(r);
    text("TEL_NAME", r, tel.c_str()).text("STA_NAME", r, sta.c_str());
    ints("STA_INDEX", r, {r}).floats("DIAMETER", r, {1.8f});
    doubles("STAXYZ", r, {r + 0.1, r + 0.2, r + 0.3});
  }
  return *this;
}

File &File::wavelength(const char *insname, std::vector<float> eff_wave,
                       int revision) {
  table("OI_WAVELENGTH", {{"EFF_WAVE", "E", "m"}, {"EFF_BAND", "E", "m"}});
  key("OI_REVN", revision).key("INSNAME", insname);
  // With no wavelengths the table keeps its header and has no rows.
  if (!eff_wave.empty()) {
    floats("EFF_WAVE", 1, eff_wave);
    floats("EFF_BAND", 1, std::vector<float>(eff_wave.size(), 1e-7f));
  }
  return *this;
}

File &File::measurement(const char *kind, const char *insname,
                        const char *arrname, long nrows, int nwave,
                        int revision) {
  const std::string k = kind, w = std::to_string(nwave);
  std::vector<std::string> data, coords;
  int nsta = 2;
  if (k == "OI_VIS") {
    data = {"VISAMP", "VISAMPERR", "VISPHI", "VISPHIERR"};
    coords = {"UCOORD", "VCOORD"};
  } else if (k == "OI_VIS2") {
    data = {"VIS2DATA", "VIS2ERR"};
    // Any kind other than the two above gets the triple-product columns and three stations.
    coords = {"UCOORD", "VCOORD"};
  } else {
    data = {"T3AMP", "T3AMPERR", "T3PHI", "T3PHIERR"};
    coords = {"U1COORD", "V1COORD", "U2COORD", "V2COORD"};
    nsta = 3;
  }
  std::vector<Col> cols = {{"TARGET_ID", "I", ""},
                           {"TIME", "D", "s"},
                           {"MJD", "D", "day"},
                           {"INT_TIME", "D", "s"}};
  // The channel count is the repeat count of the data and FLAG columns: nwave 4 gives "4D" and
  // "4L". With nwave 0 the columns exist but hold no elements, which is why their writes below are
  // skipped.
  for (auto &d : data)
    cols.push_back({d, w + "D", ""});
  for (auto &c : coords)
    cols.push_back({c, "1D", "m"});
  cols.push_back({"STA_INDEX", std::to_string(nsta) + "I", ""});
  cols.push_back({"FLAG", w + "L", ""});
  table(kind, cols);
  key("OI_REVN", revision).key("DATE-OBS", "2004-11-23");
  if (arrname)
    key("ARRNAME", arrname);
  key("INSNAME", insname);
  for (long r = 1; r <= nrows; ++r) {
    // TARGET_ID equals the row number, so a matching targets() call needs the ids 1 to nrows.
    ints("TARGET_ID", r, {int(r)}).doubles("TIME", r, {double(r)});
    doubles("MJD", r, {53000.0 + r}).doubles("INT_TIME", r, {0.5});
    for (std::size_t d = 0; d < data.size(); ++d) {
      std::vector<double> v(nwave);
      // Row 2, third data column (d = 2), channel 1 holds 200 + 20 + 1 = 221. Values within a row
      // are distinct for up to 10 channels; beyond that, channel 10 of one column equals channel 0
      // of the next.
      for (int c = 0; c < nwave; ++c)
        v[c] = 100.0 * r + 10.0 * d + c; // row, column and channel in one number
      if (nwave)
        doubles(data[d].c_str(), r, v);
    }
    for (std::size_t c = 0; c < coords.size(); ++c)
      doubles(coords[c].c_str(), r, {r + 0.5 * (c + 1)});
    ints("STA_INDEX", r, nsta == 2 ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 3});
    std::vector<char> flag(nwave);
    // Flags alternate along channels and rows: row 1 starts set, row 2 starts clear.
    for (int c = 0; c < nwave; ++c)
      flag[c] = (c + r) % 2;
    if (nwave)
      flags("FLAG", r, flag);
  }
  return *this;
}

void patch_card(const std::string &path, const std::string &keyword,
                const std::string &card, int occurrence) {
  std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
  // These iterators read the stream's buffer directly and set no end-of-file state, so the seek
  // and write below still work.
  std::string bytes((std::istreambuf_iterator<char>(io)), {});
  // The keyword may have at most 8 characters and the card at most 80, or the padding lengths wrap
  // around.
  std::string padded = keyword + std::string(8 - keyword.size(), ' ');
  // FITS blocks are 2880 bytes, 36 cards, so cards of every HDU lie on multiples of 80.
  // `occurrence` counts matches from 1 through the whole file and drops only on a match: with one
  // OI_REVN per table, 2 selects the second table's.
  for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80)
    if (bytes.compare(at, 8, padded) == 0 && --occurrence == 0) {
      std::string line = card + std::string(80 - card.size(), ' ');
      io.seekp(at);
      io.write(line.data(), 80);
      return;
    }
  FAIL() << "no card " << keyword << " in " << path;
}

// bytes_removed must not exceed the file's size, as the subtraction is unsigned.
void truncate_file(const std::string &path, long bytes_removed) {
  auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size - bytes_removed);
}

} // namespace fixture
