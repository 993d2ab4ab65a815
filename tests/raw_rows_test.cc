// The reader decodes tables from their raw row bytes where it can, and
// reads them cell by cell through CFITSIO's typed reads where it cannot.
// Each case writes a table twice, with the same cell bytes: as given, and
// as a twin whose integer TARGET_ID is stored as K (64-bit, which the
// reader always reads cell by cell since it may not fit an int).  Both
// reads must give the same records, statuses and messages.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decode.h"
#include "exchange.h"
#include "fixture.h"
#include "layout.h"
#include "support.h"

using fixture::Col;
using fixture::File;
using support::Open;

namespace {

// The letter and repeat of a TFORM such as "3D" or "16A", and the bytes
// of one value of a letter.
char letter_of(const std::string &form) { return oifits::parse_tform(form.c_str()).letter; }
long repeat_of(const std::string &form) { return oifits::parse_tform(form.c_str()).repeat; }
int letter_size(char letter) { return oifits::form_letter(letter)->bytes; }

std::string big_endian(std::int64_t v, int bytes) {
  std::string out(bytes, '\0');
  for (int b = bytes - 1; b >= 0; --b, v >>= 8)
    out[b] = char(v & 0xff);
  return out;
}

// Cell bytes of every kind: integers and floating-point values of any bit
// pattern (NaNs, infinities, subnormals among them), FLAG bytes of any
// value, and text drawn from blanks, NULs, letters and other bytes.
class Bytes {
public:
  std::string cell(const std::string &form) {
    const char letter = letter_of(form);
    std::string out;
    const long n = repeat_of(form) * letter_size(letter);
    for (long i = 0; i < n; ++i)
      out += letter == 'A' ? kText[pick(sizeof kText - 1)] : char(pick(256));
    return out;
  }
  int target_id(char letter) {
    const int bits = 8 * letter_size(letter);
    const long v = long(next_() >> (64 - bits));
    return letter == 'B' ? int(v) : int(v - (1L << (bits - 1)));
  }

private:
  static constexpr char kText[] = "  \0\0abZ~\t\xff";
  unsigned pick(unsigned n) { return unsigned(next_() % n); }
  std::mt19937_64 next_{20240611};
};

// The columns of a table, by name, in order; each case changes some forms.
using Forms = std::vector<std::pair<std::string, std::string>>;

Forms vis_forms(int nwave) {
  const std::string w = std::to_string(nwave);
  return {{"TARGET_ID", "I"},   {"TIME", "D"},       {"MJD", "D"},
          {"INT_TIME", "D"},    {"VISAMP", w + "D"}, {"VISAMPERR", w + "D"},
          {"VISPHI", w + "D"},  {"VISPHIERR", w + "D"}, {"UCOORD", "1D"},
          {"VCOORD", "1D"},     {"STA_INDEX", "2I"}, {"FLAG", w + "L"}};
}

Forms target_forms() {
  return {{"TARGET_ID", "I"}, {"TARGET", "16A"},   {"RAEP0", "D"},   {"DECEP0", "D"},
          {"EQUINOX", "E"},   {"RA_ERR", "D"},     {"DEC_ERR", "D"}, {"SYSVEL", "D"},
          {"VELTYP", "8A"},   {"VELDEF", "8A"},    {"PMRA", "D"},    {"PMDEC", "D"},
          {"PMRA_ERR", "D"},  {"PMDEC_ERR", "D"},  {"PARALLAX", "E"}, {"PARA_ERR", "E"},
          {"SPECTYP", "16A"}};
}

Forms with(Forms forms, const std::map<std::string, std::string> &changes) {
  for (auto &[name, form] : forms)
    if (changes.count(name))
      form = changes.at(name);
  return forms;
}

struct Case {
  const char *name;
  const char *extname; // OI_VIS or OI_TARGET
  Forms forms;
  long nrows;
  std::vector<std::string> cards; // header cards added to the table (TSCALn...)
  long truncated = 0;             // bytes cut from the end of the file
};

// Writes the case's table with cell bytes from `bytes`, its TARGET_ID
// stored as `id_form`.
void write_case(const std::string &path, const Case &c, const std::string &id_form,
                Bytes bytes) {
  File f(path);
  std::vector<Col> cols;
  for (const auto &[name, form] : c.forms)
    cols.push_back({name, name == "TARGET_ID" ? id_form : form, ""});
  f.table(c.extname, cols).key("OI_REVN", 1);
  if (std::string(c.extname) == "OI_VIS")
    f.key("DATE-OBS", "2004-11-23").key("INSNAME", "I");
  for (const std::string &card : c.cards) {
    int status = 0;
    fits_write_record(f.fptr(), card.c_str(), &status);
    EXPECT_EQ(status, 0) << card;
  }
  const char id_letter = letter_of(c.forms[0].second);
  for (long r = 1; r <= c.nrows; ++r)
    for (const auto &[name, form] : c.forms) {
      if (name == "TARGET_ID")
        f.bytes(name.c_str(), r, big_endian(bytes.target_id(id_letter),
                                            letter_size(letter_of(id_form))));
      else
        f.bytes(name.c_str(), r, bytes.cell(form));
    }
  f.close();
  if (c.truncated)
    fixture::truncate_file(path, c.truncated);
}

template <class T> bool same(const T &a, const T &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
template <class T> bool same_array(const T *a, const T *b, int n) {
  return (a == nullptr) == (b == nullptr) &&
         (a == nullptr || std::memcmp(a, b, n * sizeof *a) == 0);
}

// Every field of the two reads, bit for bit; the first difference is named.
std::string differences(const oi_vis &a, const oi_vis &b) {
  if (a.numrec != b.numrec || a.nwave != b.nwave)
    return "shape";
  if ((a.record == nullptr) != (b.record == nullptr))
    return "rows";
  for (long r = 0; r < (a.record ? a.numrec : 0); ++r) {
    const oi_vis_record &x = a.record[r], &y = b.record[r];
    const std::string at = " of row " + std::to_string(r + 1);
    const int n = a.nwave;
#define SAME(f)                                                                \
  if (!same(x.f, y.f))                                                         \
    return #f + at;
#define SAME_ARRAY(f)                                                          \
  if (!same_array(x.f, y.f, n))                                                \
    return #f + at;
    SAME(target_id) SAME(time) SAME(mjd) SAME(int_time) SAME(ucoord) SAME(vcoord)
    SAME(sta_index) SAME_ARRAY(visamp) SAME_ARRAY(visamperr) SAME_ARRAY(visphi)
    SAME_ARRAY(visphierr) SAME_ARRAY(flag)
  }
  return "";
}

std::string differences(const oi_target &a, const oi_target &b) {
  if (a.ntarget != b.ntarget || (a.targ == nullptr) != (b.targ == nullptr))
    return "shape";
  for (int r = 0; r < (a.targ ? a.ntarget : 0); ++r) {
    const target &x = a.targ[r], &y = b.targ[r];
    const std::string at = " of row " + std::to_string(r + 1);
    SAME(target_id) SAME(raep0) SAME(decep0) SAME(equinox) SAME(ra_err)
    SAME(dec_err) SAME(sysvel) SAME(pmra) SAME(pmdec) SAME(pmra_err)
    SAME(pmdec_err) SAME(parallax) SAME(para_err)
#undef SAME
#undef SAME_ARRAY
    for (auto [p, q, name] : {std::make_tuple(x.target, y.target, "target"),
                              std::make_tuple(x.veltyp, y.veltyp, "veltyp"),
                              std::make_tuple(x.veldef, y.veldef, "veldef"),
                              std::make_tuple(x.spectyp, y.spectyp, "spectyp")})
      if (std::strcmp(p, q) != 0)
        return name + at + ": \"" + p + "\" and \"" + q + "\"";
  }
  return "";
}

// One read of the case's file: the status, what was reported and the record.
template <class T> struct Read {
  STATUS status = 0;
  support::Output output;
  T rec{};
  Read(const std::string &path, STATUS (*read)(fitsfile *, T *, STATUS *),
       void (*release)(T *))
      : release_(release) {
    Open in(path);
    output = support::capture([&] { read(in, &rec, &status); });
  }
  ~Read() { release_(&rec); }
  void (*release_)(T *);
};

STATUS read_target(fitsfile *f, oi_target *t, STATUS *s) {
  fits_movabs_hdu(f, 1, nullptr, s);
  return read_oi_target(f, t, s);
}
STATUS read_vis(fitsfile *f, oi_vis *v, STATUS *s) {
  fits_movabs_hdu(f, 1, nullptr, s);
  return read_next_oi_vis(f, v, s);
}

template <class T>
void expect_same_reads(const Case &c, STATUS (*read)(fitsfile *, T *, STATUS *),
                       void (*release)(T *)) {
  // Named by kind: each test may run beside the others.
  const std::string kind = c.extname;
  const auto p = fixture::path("raw-" + kind + ".fits"),
             q = fixture::path("raw-" + kind + "-twin.fits");
  write_case(p, c, c.forms[0].second, Bytes());
  write_case(q, c, "K", Bytes());
  Read<T> raw(p, read, release), typed(q, read, release);
  EXPECT_EQ(raw.status, typed.status) << c.name;
  EXPECT_EQ(raw.output.out, typed.output.out) << c.name;
  EXPECT_EQ(raw.output.err, typed.output.err) << c.name;
  EXPECT_EQ(differences(raw.rec, typed.rec), "") << c.name;
}

TEST(RawRows, MeasurementsDecodeAsCfitsioReadsThem) {
  const Forms vis = vis_forms(3);
  const Case cases[] = {
      {"the standard forms", "OI_VIS", vis, 40, {}},
      {"every stored type", "OI_VIS",
       with(vis, {{"TARGET_ID", "B"}, {"TIME", "E"}, {"MJD", "J"}, {"INT_TIME", "K"},
                  {"VISAMP", "3E"}, {"VISAMPERR", "3I"}, {"VISPHI", "3B"},
                  {"VISPHIERR", "3K"}, {"UCOORD", "1J"}, {"VCOORD", "1E"},
                  {"STA_INDEX", "2B"}}),
       40, {}},
      {"32-bit station indexes", "OI_VIS",
       with(vis, {{"TARGET_ID", "J"}, {"STA_INDEX", "2J"}}), 40, {}},
      {"every FLAG byte", "OI_VIS", vis_forms(256), 8, {}},
      {"a scaled double column", "OI_VIS", vis, 10, {"TSCAL5  =                  0.5"}},
      {"an offset float column", "OI_VIS", with(vis, {{"VISAMPERR", "3E"}}), 10,
       {"TZERO6  =                  3.0"}},
      {"scaled station indexes", "OI_VIS", vis, 10,
       {"TSCAL11 =                  2.0", "TZERO11 =                  1.0"}},
      {"a channel count that is not FLAG's", "OI_VIS", with(vis, {{"FLAG", "4L"}}), 5, {}},
      // Chunks of raw rows hold about a megabyte: short rows many to a
      // chunk, wide rows a few.
      {"chunks of short rows", "OI_VIS", vis, 25000, {}},
      {"chunks of wide rows", "OI_VIS", vis_forms(3000), 25, {}},
  };
  for (const Case &c : cases)
    expect_same_reads(c, read_vis, free_oi_vis);
}

// Data that ends early is a read error, whether it lacks rows or only the
// padding of its last block (in which case the table is read row by row,
// since CFITSIO reads whole blocks).  The twin would fail otherwise: its
// 64-bit cells are converted from the block CFITSIO could not read.
TEST(RawRows, DataEndingEarlyIsAReadError) {
  for (long cut : {1L, 2880L, 2 * 2880L}) {
    const Case c{"", "OI_VIS", vis_forms(3), 40, {}, cut};
    const auto p = fixture::path("raw-cut.fits");
    write_case(p, c, "I", Bytes());
    Read<oi_vis> raw(p, read_vis, free_oi_vis);
    EXPECT_EQ(raw.status, READ_ERROR) << cut << " bytes cut";
    EXPECT_NE(raw.output.err, "") << cut << " bytes cut";
  }
}

TEST(RawRows, TextDecodesAsCfitsioReadsIt) {
  const Forms target = target_forms();
  const Case cases[] = {
      {"the standard widths", "OI_TARGET", target, 300, {}},
      {"narrow and wide columns", "OI_TARGET",
       with(target, {{"TARGET", "1A"}, {"VELTYP", "2A"}, {"VELDEF", "40A"},
                     {"SPECTYP", "5A"}}),
       300, {}},
      {"columns of several strings", "OI_TARGET", with(target, {{"TARGET", "16A4"}}), 20,
       {}},
      {"a text null value", "OI_TARGET", target, 50, {"TNULL2  = 'ab      '"}},
      {"float and 32-bit columns", "OI_TARGET",
       with(target, {{"TARGET_ID", "J"}, {"RAEP0", "E"}, {"EQUINOX", "D"},
                     {"PARALLAX", "J"}, {"SYSVEL", "K"}}),
       50, {}},
  };
  for (const Case &c : cases)
    expect_same_reads(c, read_target, free_oi_target);
}

// The one parse of a TFORM that readers, writers and checks share: a
// repeat of any digits is never a scalar, and what follows the letter of
// an array descriptor is kept.
TEST(Tform, RepeatLetterAndRest) {
  struct {
    const char *tform;
    bool per_channel;
    long repeat;
    char letter;
    const char *rest;
  } cases[] = {{"D", false, 1, 'D', ""},        {"1D", false, 1, 'D', ""},
               {"4D", false, 4, 'D', ""},       {"12D", false, 12, 'D', ""},
               {"16A", false, 16, 'A', ""},     {"0L", false, 0, 'L', ""},
               {"PD(40)", false, 1, 'P', "D(40)"}, {"2QE(9)", false, 2, 'Q', "E(9)"},
               {"3d", false, 3, 'D', ""},       {"?D", true, 1, 'D', ""},
               {"", false, 1, '\0', ""}};
  for (const auto &c : cases) {
    const oifits::Tform f = oifits::parse_tform(c.tform);
    EXPECT_EQ(f.per_channel, c.per_channel) << c.tform;
    EXPECT_EQ(f.repeat, c.repeat) << c.tform;
    EXPECT_EQ(f.letter, c.letter) << c.tform;
    EXPECT_STREQ(f.rest, c.rest) << c.tform;
  }
}

// The layouts' values a row, as callers see them: fixed counts from the
// repeat whatever its digits, text one value, channels and matrices.
TEST(Tform, LayoutShapes) {
  struct {
    oi2_kind kind;
    const char *name;
    oi2_shape shape;
    int count;
  } cases[] = {{OI2_ARRAY, "STAXYZ", OI2_FIXED, 3},    {OI2_T3, "STA_INDEX", OI2_FIXED, 3},
               {OI2_VIS, "STA_INDEX", OI2_FIXED, 2},   {OI2_VIS, "UCOORD", OI2_SCALAR, 1},
               {OI2_TARGET, "TARGET", OI2_SCALAR, 1},  {OI2_VIS, "VISAMP", OI2_PER_CHANNEL, 1},
               {OI2_VIS, "VISREFMAP", OI2_MATRIX, 1}};
  for (const auto &c : cases) {
    const oi2_item *found = nullptr;
    for (int i = 0; i < oi2_ncolumns(c.kind); ++i)
      if (std::strcmp(oi2_column(c.kind, i)->name, c.name) == 0)
        found = oi2_column(c.kind, i);
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->shape, c.shape) << c.name;
    EXPECT_EQ(found->count, c.count) << c.name;
  }
}

// One rule reads a text cell in both models, each with its own part: the
// records as CFITSIO's typed read gives the cell (the null text "NULL" for
// a leading NUL, the blanks before a NUL kept, a blank cell one blank),
// the model without trailing blanks and no text for a NUL.  Both end the
// text at its first NUL and hold at most `most` characters; the model
// notes a text cut.
TEST(TextCells, OneRuleWithEachModelsPart) {
  using namespace std::string_literals;
  const struct {
    std::string cell;
    long most;
    const char *record, *model;
    bool cut;
  } cases[] = {
      {"abc     ", 70, "abc", "abc", false},   {"\0bc "s, 70, "NULL", "", false},
      {"\0"s, 2, "NU", "", false},            {"ab \0  "s, 70, "ab ", "ab", false},
      {"    ", 70, " ", "", false},           {"ab\0cd"s, 70, "ab", "ab", false},
      {"abcdef", 4, "abcd", "abcd", true},    {"abc def", 4, "abc ", "abc", true},
      {"abcd   ", 4, "abcd", "abcd", false},  {"abcd \0x"s, 4, "abcd", "abcd", false},
  };
  for (const auto &c : cases) {
    const auto *src = reinterpret_cast<const unsigned char *>(c.cell.data());
    const long width = long(c.cell.size());
    EXPECT_EQ(oifits::cell_text(src, width, c.most, oifits::kRecordText).text, c.record)
        << c.cell;
    const oifits::CellText model = oifits::cell_text(src, width, c.most, oifits::kModelText);
    EXPECT_EQ(model.text, c.model) << c.cell;
    EXPECT_EQ(model.cut, c.cut) << c.cell;
  }
}

// A channel count is a repeat of 0 to INT_MAX for both readers: past it
// the records refuse the table, and the model keeps the column as it is
// and takes its channels from the next column.
TEST(Repeats, PastAnIntAreRefusedByBothReaders) {
  const Forms vis = vis_forms(1);
  long row = 0;
  for (const auto &[name, form] : vis)
    row += repeat_of(form) * letter_size(letter_of(form));
  for (long long repeat : {2147483647LL, 2147483648LL}) {
    const Case c{"", "OI_VIS", vis, 0, {}};
    const auto p = fixture::path("repeat.fits");
    write_case(p, c, "I", Bytes());
    fixture::patch_card(p, "TFORM5", "TFORM5  = '" + std::to_string(repeat) + "D'");
    fixture::patch_card(p, "NAXIS1",
                        "NAXIS1  = " + std::string(20 - std::to_string(row - 8 + 8 * repeat).size(), ' ') +
                            std::to_string(row - 8 + 8 * repeat));
    const bool within = repeat <= INT_MAX;
    Read<oi_vis> records(p, read_vis, free_oi_vis);
    EXPECT_EQ(records.status, within ? 0 : BAD_TFORM) << repeat;
    oi2_dataset d = {};
    STATUS status = 0;
    EXPECT_EQ(oi2_read(p.c_str(), &d, &status), 0) << repeat;
    ASSERT_EQ(oi2_count(&d, OI2_VIS), 1u);
    const oi2_table *v = oi2_nth(&d, OI2_VIS, 0);
    EXPECT_EQ(v->nwave, within ? INT_MAX : 1) << repeat;
    oi2_dataset_free(&d);
  }
}

} // namespace
