// The dump of a small dataset built in memory, against text written by
// hand from the dump's rules: value formats (the shortest text that reads
// back as the value, a float's as a float), NaN and infinities, text
// escapes, which cells are lists, VISREFMAP as W lists of W, key order;
// and a dump larger than its output buffer, whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "model.h"
#include "oifits2.h"
extern "C" {
#include "commands.h"
}

namespace {

struct Model : fixture::Model {
  // Dumps into a memory stream. The text pointer and size are dependable only after fclose, and
  // the buffer is then the caller's to free, so the copy is made between the two.
  std::string dump(int indent) const {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    // EXPECT, since ASSERT returns no value and won't compile in a function that returns a string;
    // going on also lets the stream be closed and the text freed.
    EXPECT_EQ(dump_dataset(out, &d, indent), 0);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
  }
};

// Marks the key present as well as filling it; a value longer than the field is cut to fit, with
// its ending NUL kept.
void set(oi2_text_key &key, const char *value) {
  key.present = 1;
  std::snprintf(key.value, sizeof key.value, "%s", value);
}

// A primary header, one OI_WAVELENGTH, one OI_VIS row of two channels and
// one OI_INSPOL row of one channel.
void build(Model &m) {
  set(m.d.primary.object, "  q\"b\\s\x01\xe9  ");
  set(m.d.primary.content, "OIFITS2");
  // The numbers are revision, rows and channels, as the dumped text bears out; a wavelength table
  // has one row a channel, hence 0 for the last.
  auto *w = m.add<oi2_wavelength>(OI2_WAVELENGTH, 2, 2, 0);
  set(w->insname, "SPEC");
  w->eff_wave.data[0] = 1.5e-6f;
  w->eff_wave.data[1] = NAN;
  w->eff_band.data[0] = 0.25f;
  // Negative zero keeps its sign and comes out as -0.
  w->eff_band.data[1] = -0.0f;

  auto *v = m.add<oi2_vis>(OI2_VIS, 2, 1, 2);
  set(v->date_obs, "2024-03-14");
  set(v->arrname, "VLTI");
  set(v->insname, "SPEC");
  v->amporder.present = 1;
  v->amporder.value = 3;
  STATUS status = 0;
  // These two columns are added by name before their data is written below.
  oi2_table_add(&v->head, "CORRINDX_VISAMP", &status);
  oi2_table_add(&v->head, "VISREFMAP", &status);
  ASSERT_EQ(status, 0);
  v->target_id.data[0] = 7;
  v->time.data[0] = 0.1;
  v->mjd.data[0] = 60000.5;
  v->visamp.data[0] = INFINITY;
  v->visamp.data[1] = -INFINITY;
  // Far below the smallest float, so it would come out as 0 if the value passed through single
  // precision.
  v->visamperr.data[0] = 1e-300;
  v->corrindx_visamp.data[0] = 5;
  v->visphi.data[1] = -12.5;
  // Not symmetric on purpose: read by columns it would give [[1, 0], [1, 1]] and the comparison
  // would fail.
  const char refmap[] = {1, 1, 0, 1}; // row-major: [[1, 1], [0, 1]]
  std::memcpy(v->visrefmap.data, refmap, 4);
  v->sta_index.data[0] = 1;
  v->sta_index.data[1] = 2;
  v->flag.data[1] = 1;

  auto *p = m.add<oi2_inspol>(OI2_INSPOL, 1, 1, 1);
  set(p->arrname, "VLTI");
  p->npol.value = 2;
  // The trailing blanks are padding and are dropped in the dump, which gives "SPEC".
  std::strcpy(p->insname.data[0], "SPEC   ");
  p->jxx.data[0] = 1.5f;
  // JXX takes two floats a channel, real then imaginary, so one row of one channel comes out as
  // [[[1.5, -2]]]. STA_INDEX has one value a row here and stays a bare 3, not a list.
  p->jxx.data[1] = -2.0f;
  p->sta_index.data[0] = 3;
}

TEST(Dump, OneLineFollowsTheRulesForEveryKindOfValue) {
  Model m;
  build(m);
  const std::string expected =
      R"({"primary": {"CONTENT": "OIFITS2", "OBJECT": "  q\"b\\s\u0001\u00e9"}, )"
      R"("tables": [)"
      R"({"extname": "OI_WAVELENGTH", "hdu": 0, "revision": 2, )"
      R"("keywords": {"INSNAME": "SPEC"}, )"
      R"("columns": {"EFF_WAVE": [1.5e-06, "NaN"], "EFF_BAND": [0.25, -0]}, )"
      R"("kept_columns": [], "kept_cards": 0}, )"
      R"({"extname": "OI_VIS", "hdu": 0, "revision": 2, )"
      R"("keywords": {"DATE-OBS": "2024-03-14", "ARRNAME": "VLTI", "INSNAME": "SPEC", "AMPORDER": 3}, )"
      R"("columns": {"TARGET_ID": [7], "TIME": [0.1], "MJD": [60000.5], "INT_TIME": [0], )"
      R"("VISAMP": [["Infinity", "-Infinity"]], "VISAMPERR": [[1e-300, 0]], )"
      R"("CORRINDX_VISAMP": [5], "VISPHI": [[0, -12.5]], "VISPHIERR": [[0, 0]], )"
      R"("VISREFMAP": [[[true, true], [false, true]]], )"
      R"("UCOORD": [0], "VCOORD": [0], "STA_INDEX": [[1, 2]], "FLAG": [[false, true]]}, )"
      R"("kept_columns": [], "kept_cards": 0}, )"
      R"({"extname": "OI_INSPOL", "hdu": 0, "revision": 1, )"
      R"("keywords": {"DATE-OBS": "", "NPOL": 2, "ARRNAME": "VLTI", "ORIENT": "", "MODEL": ""}, )"
      R"("columns": {"TARGET_ID": [0], "INSNAME": ["SPEC"], "MJD_OBS": [0], "MJD_END": [0], )"
      R"("JXX": [[[1.5, -2]]], "JYY": [[[0, 0]]], "JXY": [[[0, 0]]], "JYX": [[[0, 0]]], "STA_INDEX": [3]}, )"
      R"("kept_columns": [], "kept_cards": 0}], )"
      R"("other_extensions": [], "notes": []})"
      "\n";
  EXPECT_EQ(m.dump(0), expected);
}

TEST(Dump, IndentedPutsOneMemberALineAndEachCellOnOne) {
  Model m;
  set(m.d.primary.origin, "ESO");
  auto *v = m.add<oi2_vis2>(OI2_VIS2, 1, 2, 2);
  // Values run row by row: with two channels, index 3 is row 1, channel 1, the last 0.5 in the
  // text below.
  v->vis2data.data[3] = 0.5;
  v->flag.present = 0; // as if the file had none: the column is left out
  const std::string dump = m.dump(1);
  // 90 is the length of the expected text, so the two have to change together.
  EXPECT_EQ(dump.substr(0, 90), "{\n  \"primary\": {\n    \"ORIGIN\": \"ESO\"\n  },\n  \"tables\": [\n"
                                "    {\n      \"extname\": \"OI_VIS2\",\n");
  EXPECT_NE(dump.find("      \"columns\": {\n        \"TARGET_ID\": [\n          0,\n          0\n"
                      "        ],\n"),
            std::string::npos)
      << dump;
  // A row's list stays on one line however deep the indent, whereas the single values of TARGET_ID
  // above take a line each.
  EXPECT_NE(dump.find("        \"VIS2DATA\": [\n          [0, 0],\n          [0, 0.5]\n        ],\n"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("FLAG"), std::string::npos);
  EXPECT_NE(dump.find("      \"kept_columns\": [],\n      \"kept_cards\": 0\n    }\n  ],\n"
                      "  \"other_extensions\": [],\n  \"notes\": []\n}\n"),
            std::string::npos)
      << dump;
}

// A D column's values and an E column's, each with the text it must have.
TEST(Dump, NumbersAreTheShortestTextThatReadsBackAsTheValue) {
  // A third reads back from 16 digits, but 0.1 + 0.2 needs 17 to differ from 0.3. The smallest
  // subnormal needs only one.
  const struct {
    double value;
    const char *text;
  } doubles[] = {{1.0 / 3, "0.3333333333333333"}, {0.1 + 0.2, "0.30000000000000004"},
                 {5e-324, "5e-324"},                {1e21, "1e+21"},
                 {-1.7976931348623157e308, "-1.7976931348623157e+308"},
                 {123456789012.0, "123456789012"}};
  // 16777217 is 2^24 + 1, which a float can't hold, so the value stored is already 16777216.
  // Printed as a double, 0.1f would show 0.10000000149011612.
  const struct {
    float value;
    const char *text;
  } floats[] = {{0.1f, "0.1"}, {1.0f / 3, "0.33333334"}, {16777217.0f, "16777216"},
                {1e-45f, "1e-45"}, {3.4028235e38f, "3.4028235e+38"}};
  Model m;
  const int nd = int(std::size(doubles)), nf = int(std::size(floats));
  // The floats become rows of one value each and the doubles the channels of a single row, which
  // is why the second expected text opens with two brackets.
  auto *w = m.add<oi2_wavelength>(OI2_WAVELENGTH, 2, nf, 0);
  auto *v = m.add<oi2_vis2>(OI2_VIS2, 2, 1, nd);
  std::string eff_wave = "\"EFF_WAVE\": [", vis2data = "\"VIS2DATA\": [[";
  for (int i = 0; i < nf; ++i) {
    w->eff_wave.data[i] = floats[i].value;
    eff_wave += std::string(i ? ", " : "") + floats[i].text;
  }
  for (int i = 0; i < nd; ++i) {
    v->vis2data.data[i] = doubles[i].value;
    vis2data += std::string(i ? ", " : "") + doubles[i].text;
  }
  const std::string dump = m.dump(0);
  // The closing bracket pins the end of the last number, so extra digits there can't pass as a
  // match.
  EXPECT_NE(dump.find(eff_wave + "]"), std::string::npos) << dump;
  EXPECT_NE(dump.find(vis2data + "]]"), std::string::npos) << dump;
}

TEST(Dump, LargerThanItsBufferComesOutWhole) {
  Model m;
  // 60000 rows of 4 values, each 18 characters and a two-character separator, make about 4.8 MB.
  const long rows = 60000; // 20 bytes a value: over 4 MB
  auto *v = m.add<oi2_vis2>(OI2_VIS2, 2, rows, 4);
  for (long i = 0; i < rows * 4; ++i)
    v->vis2data.data[i] = 1.0 / 3;
  const std::string dump = m.dump(0);
  const std::string cell = "[0.3333333333333333, 0.3333333333333333, 0.3333333333333333, "
                           "0.3333333333333333]";
  const std::string column = "\"VIS2DATA\": [";
  std::size_t at = dump.find(column);
  // Stops here if the column isn't found, since adding to npos would wrap round to a small offset.
  ASSERT_NE(at, std::string::npos);
  at += column.size();
  // Each step is the 80 characters of a cell and its ", ". A byte lost or doubled anywhere shifts
  // what follows, so the first bad row is reported, and ASSERT ends the test there.
  for (long r = 0; r < rows; ++r, at += cell.size() + 2)
    ASSERT_EQ(dump.compare(at, cell.size(), cell), 0) << "row " << r;
  // The cells alone wouldn't show a cut in the columns after VIS2DATA or in the closing members,
  // so the tail is compared too.
  const std::string end = "\"kept_cards\": 0}], \"other_extensions\": [], \"notes\": []}\n";
  EXPECT_EQ(dump.substr(dump.size() - end.size()), end);
}

} // namespace
