// The checker: a small valid dataset broken on purpose, one way a case,
// written to the build tree (and edited with plain CFITSIO where the
// writer would not store the fault), and checked: each case gives exactly
// the findings listed.  Then every corpus file against the reviewed
// expectation file tests/expected/check-corpus.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

extern "C" {
#include <fitsio2.h> // a column's offset in the row
}

#include "fixture.h"
#include "oifits2_check.h"

namespace {

void set(oi2_text_key &key, const char *value) {
  key.present = 1;
  std::snprintf(key.value, sizeof key.value, "%s", value);
}
// For a text cell of a column, and for the unit of a column or keyword. The parameter is a
// reference to the whole array type, so sizeof(oi2_text) is the real size of the buffer and a long
// text is cut, not written past its end.
void set(oi2_text &cell, const char *value) {
  std::snprintf(cell, sizeof(oi2_text), "%s", value);
}
// Takes a column out of a table in memory. The pointer is cleared along with the data, so that
// freeing the dataset later does not free the same block twice, and present is cleared so that the
// column counts as absent.
template <class Column> void drop(Column &col) {
  std::free(col.data);
  col.data = nullptr;
  col.present = 0;
}

// The cast relies on the concrete struct starting with its oi2_table head. Callers go back the
// other way by passing &t->head to Dataset::add, which hands the table over to the dataset. The
// numrec argument is the row count, which for OI_WAVELENGTH is the number of channels.
template <class T> T *make(oi2_kind kind, int revision, long numrec, int nwave = 0) {
  STATUS status = 0;
  auto *t = reinterpret_cast<T *>(oi2_table_new(kind, revision, numrec, nwave, &status));
  EXPECT_EQ(status, 0);
  return t;
}

// One target with TARGET_ID 1, the id that the rows of vis2(), vis(), flux() and inspol() refer
// to. Changing it here would give those tables ref.target_id findings in nearly every case.
oi2_target *target(int revision) {
  auto *t = make<oi2_target>(OI2_TARGET, revision, 1);
  t->target_id.data[0] = 1;
  set(t->target.data[0], "STAR");
  set(t->veltyp.data[0], "LSR");
  set(t->veldef.data[0], "OPTICAL");
  return t;
}

// Two stations with indexes 1 and 2 under the name ARR, which the ARRNAME and STA_INDEX of the
// data tables below refer to.
oi2_array *array(int revision) {
  auto *a = make<oi2_array>(OI2_ARRAY, revision, 2);
  set(a->arrname, "ARR");
  set(a->frame, "GEOCENTRIC");
  // The braces fill present first and then the value. The three coordinates give a distance of
  // about 6377 km from the Earth's centre; all three at zero is the fault of the value.array_xyz
  // case.
  a->arrayx = {1, 1946404.3}; // a point on the Earth's surface
  a->arrayy = {1, -5467644.3};
  a->arrayz = {1, -2642728.2};
  for (int row = 0; row < 2; ++row) {
    a->sta_index.data[row] = row + 1;
    set(a->tel_name.data[row], row ? "T2" : "T1");
    set(a->sta_name.data[row], row ? "S2" : "S1");
    // FOV and FOVTYPE belong to revision 2: a revision-1 OI_ARRAY that holds FOV is itself a
    // fault, which the col.revision case adds on purpose.
    if (revision == 2) {
      a->fov.data[row] = 1;
      set(a->fovtype.data[row], "FWHM");
    }
  }
  return a;
}

// Wavelengths start at 1.5 um and rise by 0.1 um a channel, so the default two are 1.5 and 1.6 um,
// and even 40 channels end at 5.4 um, inside the 0.1-20 um that the range rule accepts.
oi2_wavelength *wavelength(int revision, long channels = 2) {
  auto *w = make<oi2_wavelength>(OI2_WAVELENGTH, revision, channels);
  set(w->insname, "INS");
  for (long k = 0; k < channels; ++k) {
    w->eff_wave.data[k] = 1.5e-6f + 0.1e-6f * k;
    w->eff_band.data[k] = 0.1e-6f;
  }
  return w;
}

// The channel count is fixed at 2 to agree with the default of wavelength(); the "channel count"
// case breaks that agreement from the other side, with a table of 3. Cells are stored row after
// row, so channel k of a row is at 2 * row + k, and the same holds for its pair of stations.
oi2_vis2 *vis2(int revision, long rows = 2) {
  auto *v = make<oi2_vis2>(OI2_VIS2, revision, rows, 2);
  set(v->date_obs, "2020-01-01");
  set(v->arrname, "ARR");
  set(v->insname, "INS");
  for (long row = 0; row < rows; ++row) {
    v->target_id.data[row] = 1;
    // MJD 58849 is 2020-01-01, the day of DATE-OBS. With 100000 rows the last one is at 59849.09,
    // about 1000 days later, and the large-table test still expects no date.mjd finding.
    v->mjd.data[row] = 58849.1 + 0.01 * row;
    v->int_time.data[row] = 10;
    v->sta_index.data[2 * row] = 1;
    v->sta_index.data[2 * row + 1] = 2;
    for (int k = 0; k < 2; ++k) {
      v->vis2data.data[2 * row + k] = 0.5;
      v->vis2err.data[2 * row + k] = 0.1;
    }
  }
  return v;
}

// A single element at row 1, column 2 of a 4 by 4 matrix. Indexes count from 1 and JINDX must be
// greater than IINDX, as the corr.order case shows with the pair (3, 3).
oi2_corr *corr() {
  auto *c = make<oi2_corr>(OI2_CORR, 1, 1);
  set(c->corrname, "C");
  c->ndata = {1, 4};
  c->iindx.data[0] = 1;
  c->jindx.data[0] = 2;
  return c;
}

// A calibrated spectrum, CALSTAT "C", which needs FOV and FOVTYPE but neither ARRNAME nor
// STA_INDEX. The flux cases below each break one side of that rule, starting from this table.
oi2_flux *flux() {
  auto *f = make<oi2_flux>(OI2_FLUX, 1, 1, 2);
  set(f->date_obs, "2020-01-01");
  set(f->insname, "INS");
  set(f->calstat, "C");
  f->fov = {1, 0.05};
  set(f->fovtype, "FWHM");
  set(f->fluxdata.unit, "Jy");
  set(f->fluxerr.unit, "Jy");
  f->target_id.data[0] = 1;
  f->mjd.data[0] = 58849.1;
  // An error of zero would draw the value.error_zero warning, so both channels get 1.
  f->fluxerr.data[0] = f->fluxerr.data[1] = 1;
  return f;
}

oi2_vis *vis() {
  auto *v = make<oi2_vis>(OI2_VIS, 2, 1, 2);
  set(v->date_obs, "2020-01-01");
  set(v->arrname, "ARR");
  set(v->insname, "INS");
  v->target_id.data[0] = 1;
  v->mjd.data[0] = 58849.1;
  v->sta_index.data[0] = 1;
  v->sta_index.data[1] = 2;
  for (int k = 0; k < 2; ++k)
    v->visamperr.data[k] = v->visphierr.data[k] = 0.1;
  return v;
}

// The polarisation interval runs from 58849.1 to 58849.2, so that it ends after it starts. INSNAME
// is a column here, one name a row, and not a keyword as in the data tables.
oi2_inspol *inspol() {
  auto *p = make<oi2_inspol>(OI2_INSPOL, 1, 1, 2);
  set(p->date_obs, "2020-01-01");
  p->npol = {1, 1};
  set(p->arrname, "ARR");
  set(p->orient, "NORTH");
  set(p->model, "M");
  p->target_id.data[0] = 1;
  set(p->insname.data[0], "INS");
  p->mjd_obs.data[0] = 58849.1;
  p->mjd_end.data[0] = 58849.2;
  p->sta_index.data[0] = 1;
  return p;
}

// OI_TARGET of two rows, named as given.
oi2_target *targets(const char *first, const char *second) {
  auto *t = make<oi2_target>(OI2_TARGET, 2, 2);
  const char *names[] = {first, second};
  // The ids are 1 and 2, so data rows that still point at target 1 stay valid when this table
  // takes the place of target().
  for (int row = 0; row < 2; ++row) {
    t->target_id.data[row] = row + 1;
    set(t->target.data[row], names[row]);
    set(t->veltyp.data[row], "LSR");
    set(t->veldef.data[row], "OPTICAL");
  }
  return t;
}

// A valid file: primary header (revision 2), OI_TARGET (HDU 2), OI_ARRAY
// (3), OI_WAVELENGTH (4), OI_VIS2 (5).
struct Dataset {
  // The order of the four add calls fixes the HDU numbers that the expected findings quote: the
  // primary header is HDU 1 and the first table HDU 2, so a table added later is HDU 6. The
  // structure is zeroed first, since adding a table builds on its list and count.
  explicit Dataset(int revision, long rows = 2) {
    std::memset(&d, 0, sizeof d);
    if (revision == 2) {
      const char *keys[][2] = {{"ORIGIN", "here"}, {"DATE", "2020-01-02"},
                               {"DATE-OBS", "2020-01-01"}, {"CONTENT", "OIFITS2"},
                               {"TELESCOP", "T"}, {"INSTRUME", "I"},
                               {"OBSERVER", "O"}, {"OBJECT", "STAR"}, {"INSMODE", "M"}};
      // The two arrays run in parallel: entry i of fields takes the value of entry i of keys. A
      // keyword added to one must be added at the same place in the other, and to the loop's count
      // of 9.
      oi2_text_key *fields[] = {&d.primary.origin, &d.primary.date, &d.primary.date_obs,
                                &d.primary.content, &d.primary.telescop,
                                &d.primary.instrume, &d.primary.observer,
                                &d.primary.object, &d.primary.insmode};
      for (int i = 0; i < 9; ++i)
        set(*fields[i], keys[i][1]);
    }
    add(&target(revision)->head);
    add(&array(revision)->head);
    add(&wavelength(revision)->head);
    add(&vis2(revision, rows)->head);
  }
  // Frees the tables passed to add as well, so a case must not free a table it has added.
  ~Dataset() { oi2_dataset_free(&d); }
  void add(oi2_table *t) {
    STATUS status = 0;
    oi2_dataset_add(&d, t, &status);
    EXPECT_EQ(status, 0);
  }
  // The i-th table of a kind, counted from 0 in dataset order. The kind and T must agree, as the
  // cast is not checked, and the table must exist. The reference dies when remove takes that table
  // out.
  template <class T> T &table(oi2_kind kind, size_t i = 0) {
    return *reinterpret_cast<T *>(oi2_nth(&d, kind, i));
  }
  // Closes the gap before freeing the table, so that the list never holds a freed pointer. Later
  // tables move up one HDU: without OI_TARGET the array is HDU 2 and OI_VIS2 is HDU 4, which is
  // why that case expects ref.target_id@4.
  void remove(oi2_kind kind) {
    oi2_table *t = oi2_nth(&d, kind, 0);
    auto end = std::remove(d.tables, d.tables + d.ntables, t);
    d.ntables = end - d.tables;
    oi2_table_free(t);
  }
  oi2_vis2 &v2() { return table<oi2_vis2>(OI2_VIS2); }
  oi2_array &arr() { return table<oi2_array>(OI2_ARRAY); }
  oi2_dataset d;
};

// "rule@hdu:item#row", sorted.
std::vector<std::string> brief(const oi2_findings &f) {
  // Sorting makes the comparison independent of the order in which the checker reports, and means
  // that the expected list of a case must itself be in sorted string order. The tests that care
  // about the order read the items directly.
  std::vector<std::string> out;
  for (size_t i = 0; i < f.count; ++i) {
    const oi2_finding &x = f.items[i];
    out.push_back(std::string(x.rule) + "@" + std::to_string(x.hdu) + ":" + x.item + "#" +
                  std::to_string(x.row));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file full of faults still checks with status 0: findings are the result, and a nonzero status
// is kept for a file that could not be read. The strings are copied out before the findings are
// freed.
std::vector<std::string> check_file(const std::string &path) {
  oi2_findings f = {0, nullptr};
  STATUS status = 0;
  EXPECT_EQ(oi2_check_file(path.c_str(), &f, &status), 0) << path;
  std::vector<std::string> out = brief(f);
  oi2_findings_free(&f);
  return out;
}

// Plain-CFITSIO edits of a written file, at an HDU.
using Edit = std::function<void(fitsfile *, STATUS *)>;

// Edits in turn.
Edit both(Edit a, Edit b) {
  // The edits are captured by value because the returned function outlives the arguments. Nesting
  // calls chains more than two edits, as the EXTVER case does.
  return [=](fitsfile *f, STATUS *s) {
    a(f, s);
    b(f, s);
  };
}

// Replaces a column by one of another format holding `values`.
Edit retype(int hdu, const char *name, const char *tform, std::vector<double> values) {
  // The new column goes in at the number of the deleted one, so the columns around it keep their
  // places and the changed format is the sole difference.
  return [=](fitsfile *f, STATUS *s) {
    int type, col;
    fits_movabs_hdu(f, hdu, &type, s);
    fits_get_colnum(f, CASEINSEN, const_cast<char *>(name), &col, s);
    fits_delete_col(f, col, s);
    fits_insert_col(f, col, const_cast<char *>(name), const_cast<char *>(tform), s);
    // Captured values are const inside the lambda, while CFITSIO takes a plain void pointer, hence
    // the copy.
    std::vector<double> v = values;
    // A text format ignores values and stores "STAR" in row 1, so that the narrow TARGET column
    // still holds the right name and only its width is reported.
    if (std::strchr(tform, 'A')) {
      char text[] = "STAR", *cells[] = {text};
      fits_write_col(f, TSTRING, col, 1, 1, 1, cells, s);
    } else {
      // The values fill the column from row 1 on, running over from row to row, and CFITSIO
      // converts the doubles to the column's type. Six values fill two rows of "3D", and {1, 1}
      // keeps both rows of a "1J" TARGET_ID pointing at a known target.
      fits_write_col(f, TDOUBLE, col, 1, 1, long(v.size()), v.data(), s);
    }
  };
}

// Gives column `from` the name `to` (TTYPE), its format and cells unchanged.
Edit rename(int hdu, const char *from, const char *to) {
  // The column number is looked up under the old name first, since it gives the keyword to change:
  // column 3, say, is named by TTYPE3.
  return [=](fitsfile *f, STATUS *s) {
    int type, col;
    char key[FLEN_KEYWORD];
    fits_movabs_hdu(f, hdu, &type, s);
    fits_get_colnum(f, CASEINSEN, const_cast<char *>(from), &col, s);
    std::snprintf(key, sizeof key, "TTYPE%d", col);
    fits_update_key_str(f, key, to, nullptr, s);
  };
}

// Stores `bytes` as the cell of the FLAG column in row `row` (1-based).
Edit flag_bytes(int hdu, long row, std::string bytes) {
  // Writes the bytes as they are, past CFITSIO's conversion of logical values, which would store
  // nothing but T, F or a null. The cell is addressed by its place in the row: tbcol counts from 0
  // and the call counts from 1.
  return [=](fitsfile *f, STATUS *s) {
    int type, col;
    fits_movabs_hdu(f, hdu, &type, s);
    fits_get_colnum(f, CASEINSEN, const_cast<char *>("FLAG"), &col, s);
    std::string cell = bytes;
    // CFITSIO calls return at once on a set status, but reading tableptr[col - 1] is plain memory
    // access, and col has no value if the column was not found.
    if (*s == 0)
      fits_write_tblbytes(f, row, f->Fptr->tableptr[col - 1].tbcol + 1, long(cell.size()),
                          reinterpret_cast<unsigned char *>(&cell[0]), s);
  };
}

// Puts a byte FITS does not allow after the value of card `key` (which
// CFITSIO's own writes would blank), in the file's bytes.
Edit raw_byte(int hdu, const char *key, char byte) {
  // Reading the card leaves the header position just behind it, so next is the number of the card
  // after it. The card itself is next - 1 counted from 1, and starts (next - 2) * 80 bytes into
  // the header: card 9 gives next = 10 and an offset of 640.
  return [=](fitsfile *f, STATUS *s) {
    int type, nkeys, next;
    char card[FLEN_CARD], value[FLEN_VALUE];
    fits_movabs_hdu(f, hdu, &type, s);
    fits_read_card(f, const_cast<char *>(key), card, s);
    fits_get_hdrpos(f, &nkeys, &next, s);
    fits_parse_value(card, value, nullptr, s);
    // The value starts at byte 10 of the card and keeps its quotes when parsed. For 'TARGET_ID',
    // 11 characters long, the closing quote is at byte 20; the stray byte takes that place and a
    // new quote follows at byte 21.
    const LONGLONG at = f->Fptr->headstart[f->Fptr->curhdu] + LONGLONG(next - 2) * 80 + 10 +
                        std::strlen(value) - 1; // the closing quote
    char text[] = {byte, '\''};
    // The low-level move and write put the two bytes straight into the file, where the header
    // routines would rewrite the card.
    ffmbyt(f, at, IGNORE_EOF, s);
    ffpbyt(f, 2, text, s);
  };
}

// Moves to the HDU first, so that the edit can use calls that act on the current one. Errors stay
// in the status, which the test looks at once after closing the file.
Edit at_hdu(int hdu, std::function<void(fitsfile *, STATUS *)> edit) {
  return [=](fitsfile *f, STATUS *s) {
    int type;
    fits_movabs_hdu(f, hdu, &type, s);
    edit(f, s);
  };
}

// One fault and what it must give. First change alters the dataset in memory, then the file is
// written, then edit, if there is one, alters the file. A case without an edit is also checked in
// memory against the same expected list.
struct Case {
  const char *name;
  int revision;
  std::function<void(Dataset &)> change;
  Edit edit; // of the written file, or null
  std::vector<std::string> expected;
};

// In the expected strings the HDU is 1 for the primary header and 0 for a fault of the whole file,
// and the row counts from 1, with 0 for a fault that belongs to no single row. The two valid cases
// come first and must give nothing, as every other case starts from one of those datasets.
const Case kCases[] = {
    {"valid revision 2", 2, [](Dataset &) {}, nullptr, {}},
    {"valid revision 1", 1, [](Dataset &) {}, nullptr, {}},
    // Structure.
    {"two OI_TARGET", 2, [](Dataset &s) { s.add(&target(2)->head); }, nullptr,
     {"struct.many_targets@0:#0", "uniq.target_id@6:TARGET_ID#1"}},
    {"no OI_TARGET", 2, [](Dataset &s) { s.remove(OI2_TARGET); }, nullptr,
     {"ref.target_id@4:TARGET_ID#1", "ref.target_id@4:TARGET_ID#2", "struct.no_target@0:#0"}},
    {"no OI_WAVELENGTH", 2, [](Dataset &s) { s.remove(OI2_WAVELENGTH); }, nullptr,
     {"ref.insname@4:INSNAME#0", "struct.no_wavelength@0:#0"}},
    {"no data table", 2, [](Dataset &s) { s.remove(OI2_VIS2); }, nullptr,
     {"struct.no_data@0:#0"}},
    {"revision 2 without OI_ARRAY", 2, [](Dataset &s) { s.remove(OI2_ARRAY); }, nullptr,
     {"ref.arrname@4:ARRNAME#0", "struct.no_array@0:#0"}},
    {"revision 1 without OI_ARRAY", 1, [](Dataset &s) { s.remove(OI2_ARRAY); }, nullptr,
     {"ref.arrname@4:ARRNAME#0"}},
    {"OI_FLUX in a revision-1 file", 1, [](Dataset &s) { s.add(&flux()->head); }, nullptr,
     {"struct.rev2_table@6:#0"}},
    {"unknown OI_ table", 2, [](Dataset &) {},
     at_hdu(5,
            [](fitsfile *f, STATUS *s) {
              // CFITSIO wants arrays of writable strings, so the name and format are local arrays,
              // not literals. The new table is appended as HDU 6, where the finding is expected.
              char name[] = "X", form[] = "J", *tt[] = {name}, *tf[] = {form};
              fits_create_tbl(f, BINARY_TBL, 0, 1, tt, tf, nullptr, "OI_FOO", s);
            }),
     {"struct.unknown_table@6:EXTNAME#0"}},
    {"primary header", 2,
     [](Dataset &s) {
       // Clearing present leaves ORIGIN out of the header altogether; a keyword set to blank gives
       // primary.blank instead.
       s.d.primary.origin.present = 0;
       set(s.d.primary.content, "OIFITS1");
     },
     nullptr, {"primary.content@1:CONTENT#0", "primary.keyword@1:ORIGIN#0"}},
    // OI_REVN.
    {"no OI_REVN", 2, [](Dataset &) {},
     at_hdu(4, [](fitsfile *f, STATUS *s) { fits_delete_key(f, "OI_REVN", s); }),
     {"revn.missing@4:OI_REVN#0"}},
    {"OI_REVN 3", 2, [](Dataset &) {},
     at_hdu(5, [](fitsfile *f, STATUS *s) { fits_update_key_lng(f, "OI_REVN", 3, nullptr, s); }),
     {"revn.unknown@5:OI_REVN#0"}},
    {"revision-1 table in a revision-2 file", 2,
     [](Dataset &s) {
       // The revision-1 table goes back in at the end, not at its old place, so it is HDU 5 and
       // the other tables have moved up by one.
       s.remove(OI2_TARGET);
       s.add(&target(1)->head);
     },
     nullptr, {"revn.mixed@5:OI_REVN#0"}},
    // Keywords.
    {"missing keyword", 2, [](Dataset &s) { s.arr().arrayx.present = 0; }, nullptr,
     {"key.missing@3:ARRAYX#0"}},
    {"keyword of another type", 2, [](Dataset &) {},
     at_hdu(3, [](fitsfile *f, STATUS *s) { fits_update_key_lng(f, "FRAME", 7, nullptr, s); }),
     {"key.type@3:FRAME#0"}},
    {"revision-2 keyword in a revision-1 table", 1,
     [](Dataset &s) { set(s.v2().corrname, "C"); }, nullptr,
     {"key.revision@5:CORRNAME#0", "ref.corrname@5:CORRNAME#0"}},
    // Columns.
    {"missing column", 2, [](Dataset &s) { drop(s.v2().int_time); }, nullptr,
     {"col.missing@5:INT_TIME#0"}},
    {"column of another type", 2, [](Dataset &) {}, retype(5, "TARGET_ID", "1J", {1, 1}),
     {"col.format@5:TARGET_ID#0"}},
    {"column of another repeat", 2, [](Dataset &) {},
     retype(5, "VIS2ERR", "3D", {.1, .1, .1, .1, .1, .1}), {"col.format@5:VIS2ERR#0"}},
    {"narrow text column", 2, [](Dataset &) {}, retype(2, "TARGET", "8A", {}),
     {"col.width@2:TARGET#0"}},
    // A column named in another case is the column (FITS compares TTYPE
    // so); a second column of one name (kept aside, its format the
    // standard's) while another goes missing.
    {"column in lower case", 2, [](Dataset &) {}, rename(5, "VIS2DATA", "vis2data"), {}},
    {"two columns of one name", 2, [](Dataset &) {}, rename(5, "VCOORD", "UCOORD"),
     {"col.missing@5:VCOORD#0"}},
    {"units", 2,
     [](Dataset &s) {
       set(s.v2().ucoord.unit, "meters");
       set(s.v2().vcoord.unit, "km");
       set(s.v2().mjd.unit, "");
     },
     nullptr,
     {"col.no_unit@5:MJD#0", "col.unit@5:VCOORD#0", "col.unit_spelling@5:UCOORD#0"}},
    {"revision-2 column in a revision-1 table", 1,
     [](Dataset &s) {
       STATUS status = 0;
       // Adding the column allocates it in a table whose revision does not define it. The finding
       // is about the column as a whole, so its row is 0.
       oi2_table_add(&s.arr().head, "FOV", &status);
     },
     nullptr, {"col.revision@3:FOV#0"}},
    // Allowed values.
    {"allowed values", 2,
     [](Dataset &s) {
       set(s.arr().frame, "Geocentric");
       set(s.arr().fovtype.data[1], "fwhm");
       // CATEGORY is not among the columns a new table starts with, so it is added before a cell
       // can be set. The other two values differ from the allowed ones in case alone, which shows
       // that values are compared exactly, unlike column names.
       auto &t = s.table<oi2_target>(OI2_TARGET);
       STATUS status = 0;
       oi2_table_add(&t.head, "CATEGORY", &status);
       set(t.category.data[0], "STD");
     },
     nullptr,
     {"value.category@2:CATEGORY#1", "value.fovtype@3:FOVTYPE#2", "value.frame@3:FRAME#0"}},
    {"FRAME SKY in revision 1", 1, [](Dataset &s) { set(s.arr().frame, "SKY"); }, nullptr,
     {"value.frame@3:FRAME#0"}},
    // References.
    {"TARGET_ID and STA_INDEX", 2,
     [](Dataset &s) {
       // Element 1 is the second station of row 1, making the pair (1, 3) with 3 unknown; element
       // 2 is the first station of row 2, making (2, 2), a station paired with itself. Row 2 also
       // names target 7, which does not exist.
       s.v2().target_id.data[1] = 7;
       s.v2().sta_index.data[1] = 3;
       s.v2().sta_index.data[2] = 2;
     },
     nullptr,
     {"ref.sta_index@5:STA_INDEX#1", "ref.target_id@5:TARGET_ID#2",
      "uniq.station@5:STA_INDEX#2"}},
    {"repeated station", 2, [](Dataset &s) { s.arr().sta_index.data[1] = 1; }, nullptr,
     {"ref.sta_index@5:STA_INDEX#1", "ref.sta_index@5:STA_INDEX#2",
      "uniq.sta_index@3:STA_INDEX#2"}},
    {"repeated names", 2,
     [](Dataset &s) {
       // The new tables are HDU 6 and 7. The repeat is reported on the later table, and the
       // references of OI_VIS2 still resolve.
       s.add(&array(2)->head);
       s.add(&wavelength(2)->head);
     },
     nullptr, {"uniq.arrname@6:ARRNAME#0", "uniq.insname@7:INSNAME#0"}},
    {"channel count", 2,
     [](Dataset &s) {
       // OI_WAVELENGTH now has 3 channels while OI_VIS2 keeps 2. The finding is on the data table,
       // which has become HDU 4 after the removal, not on the wavelength table.
       s.remove(OI2_WAVELENGTH);
       s.add(&wavelength(2, 3)->head);
     },
     nullptr, {"ref.nwave@4:INSNAME#0"}},
    // OI_CORR.
    {"OI_CORR indexes", 2,
     [](Dataset &s) {
       oi2_corr *c = make<oi2_corr>(OI2_CORR, 1, 3);
       set(c->corrname, "C");
       c->ndata = {1, 4};
       // (1, 2) is sound, (3, 3) lies on the diagonal and breaks the order, and (0, 5) is outside
       // 1 to NDATA = 4 at both ends. The last pair is still in ascending order, so it gives two
       // index findings and no order finding.
       const int pairs[][2] = {{1, 2}, {3, 3}, {0, 5}};
       for (int row = 0; row < 3; ++row) {
         c->iindx.data[row] = pairs[row][0];
         c->jindx.data[row] = pairs[row][1];
       }
       s.add(&c->head);
     },
     nullptr,
     {"corr.index@6:IINDX#3", "corr.index@6:JINDX#3", "corr.order@6:JINDX#2"}},
    {"CORRINDX overlap", 2,
     [](Dataset &s) {
       s.add(&corr()->head);
       set(s.v2().corrname, "C");
       STATUS status = 0;
       oi2_table_add(&s.v2().head, "CORRINDX_VIS2DATA", &status);
       // CORRINDX is the index of the first channel and the others follow it. With 2 channels row
       // 1 takes indexes 1 and 2 and row 2 takes 2 and 3, so both claim 2, while all stay within
       // NDATA = 4.
       s.v2().corrindx_vis2data.data[0] = 1;
       s.v2().corrindx_vis2data.data[1] = 2;
     },
     nullptr, {"corr.overlap@5:CORRINDX_VIS2DATA#2"}},
    {"CORRINDX past NDATA", 2,
     [](Dataset &s) {
       s.add(&corr()->head);
       set(s.v2().corrname, "C");
       STATUS status = 0;
       oi2_table_add(&s.v2().head, "CORRINDX_VIS2DATA", &status);
       // Row 1 takes indexes 1 and 2 and row 2 takes 4 and 5. Nothing overlaps, but 5 is past
       // NDATA = 4.
       s.v2().corrindx_vis2data.data[0] = 1;
       s.v2().corrindx_vis2data.data[1] = 4;
     },
     nullptr, {"corr.range@5:CORRINDX_VIS2DATA#2"}},
    {"CORRINDX without CORRNAME", 2,
     [](Dataset &s) {
       STATUS status = 0;
       oi2_table_add(&s.v2().head, "CORRINDX_VIS2DATA", &status);
     },
     nullptr, {"corr.no_name@5:CORRINDX_VIS2DATA#0"}},
    {"CORRNAME naming nothing", 2, [](Dataset &s) { set(s.v2().corrname, "D"); }, nullptr,
     {"ref.corrname@5:CORRNAME#0"}},
    // Values.
    {"dates", 2,
     [](Dataset &s) {
       set(s.d.primary.date, "02/01/20");
       set(s.v2().date_obs, "2020-01-01T22:00:00");
     },
     nullptr, {"date.format@1:DATE#0", "date.time@5:DATE-OBS#0"}},
    {"impossible date", 2, [](Dataset &s) { set(s.v2().date_obs, "2019-02-29"); }, nullptr,
     {"date.format@5:DATE-OBS#0"}},
    {"MJD after DATE-OBS's day", 2,
     [](Dataset &s) { s.v2().mjd.data[0] = s.v2().mjd.data[1] = 58851.5; }, nullptr,
     {"date.mjd@5:MJD#1"}},
    {"MJD before DATE-OBS's day", 2, [](Dataset &s) { s.v2().mjd.data[1] = 58848.5; },
     nullptr, {"date.mjd@5:MJD#2"}},
    {"wavelengths", 2,
     [](Dataset &s) {
       auto &w = s.table<oi2_wavelength>(OI2_WAVELENGTH);
       // The first value is negative and the second is 30 um, beyond the 20 um limit. The negative
       // one is outside the range too but gives just the finding for not being positive.
       w.eff_wave.data[0] = -1e-6f;
       w.eff_wave.data[1] = 3e-5f;
     },
     nullptr, {"value.eff_wave@4:EFF_WAVE#1", "value.eff_wave_range@4:EFF_WAVE#2"}},
    {"errors, non-finite data, flags", 2,
     [](Dataset &s) {
       oi2_vis2 &v = s.v2();
       v.vis2err.data[0] = 0;          // row 1: an error of zero, a warning
       v.vis2err.data[1] = NAN;        // a NaN error is allowed
       v.vis2data.data[2] = INFINITY;  // row 2: non-finite data
       v.vis2data.data[3] = NAN;       // flagged: ignored
       // Channel 2 of row 2, the same cell as the NaN above. A negative error is a finding of its
       // own in the large-table test, so this also shows that the flag covers the error.
       v.vis2err.data[3] = -1;
       v.flag.data[3] = 1;
     },
     nullptr, {"value.error_zero@5:VIS2ERR#1", "value.nonfinite@5:VIS2DATA#2"}},
    {"TIME in revision 2", 2, [](Dataset &s) { s.v2().time.data[1] = 3600; }, nullptr,
     {"value.time@5:TIME#2"}},
    {"TIME in revision 1", 1, [](Dataset &s) { s.v2().time.data[1] = 3600; }, nullptr, {}},
    {"TARGET_ID below 1", 2,
     [](Dataset &s) {
       // The target and both data rows move to 0 together, so the references still resolve and the
       // value of the id is all that is left to report, once, in OI_TARGET.
       s.table<oi2_target>(OI2_TARGET).target_id.data[0] = 0;
       s.v2().target_id.data[0] = s.v2().target_id.data[1] = 0;
     },
     nullptr, {"value.target_id@2:TARGET_ID#1"}},
    // The second stage: one finding per fault, and the requirements the
    // first stage left out.
    {"station unknown and repeated", 2,
     [](Dataset &s) { s.v2().sta_index.data[0] = s.v2().sta_index.data[1] = 3; }, nullptr,
     {"ref.sta_index@5:STA_INDEX#1", "uniq.station@5:STA_INDEX#1"}},
    {"OI_FLUX uncalibrated without stations", 2,
     [](Dataset &s) {
       // An uncalibrated spectrum needs to say which telescope it came from, and flux() gives
       // neither ARRNAME nor STA_INDEX, so changing CALSTAT alone yields two findings.
       oi2_flux *f = flux();
       set(f->calstat, "U");
       s.add(&f->head);
     },
     nullptr, {"flux.uncalibrated@6:ARRNAME#0", "flux.uncalibrated@6:STA_INDEX#0"}},
    {"OI_FLUX calibrated without field of view", 2,
     [](Dataset &s) {
       oi2_flux *f = flux();
       f->fov.present = f->fovtype.present = 0;
       s.add(&f->head);
     },
     nullptr, {"flux.calibrated@6:FOV#0", "flux.calibrated@6:FOVTYPE#0"}},
    {"OI_FLUX stations without ARRNAME, flux without unit", 2,
     [](Dataset &s) {
       oi2_flux *f = flux();
       STATUS status = 0;
       oi2_table_add(&f->head, "STA_INDEX", &status);
       // Station 1 exists in the dataset's OI_ARRAY, but without an ARRNAME the index refers to no
       // particular table.
       f->sta_index.data[0] = 1;
       set(f->fluxdata.unit, "");
       s.add(&f->head);
     },
     nullptr, {"col.unit_needed@6:FLUXDATA#0", "flux.sta_index@6:STA_INDEX#0"}},
    {"correlated flux without unit, negative order", 2,
     [](Dataset &s) {
       oi2_vis *v = vis();
       set(v->amptyp, "correlated flux");
       // The keyword is present with the value -1. The amplitude type set above is what makes
       // units necessary on VISAMP and its error; the plain vis() table has neither that type nor
       // a unit.
       v->amporder = {1, -1};
       s.add(&v->head);
     },
     nullptr,
     {"col.unit_needed@6:VISAMP#0", "col.unit_needed@6:VISAMPERR#0", "value.order@6:AMPORDER#0"}},
    {"VELTYP and VELDEF", 1,
     [](Dataset &s) {
       auto &t = s.table<oi2_target>(OI2_TARGET);
       set(t.veltyp.data[0], "LSRK");
       set(t.veldef.data[0], "radio");
     },
     nullptr, {"value.veldef@2:VELDEF#1", "value.veltyp@2:VELTYP#1"}},
    {"indexes below 1 in revision 1", 1,
     [](Dataset &s) {
       s.table<oi2_target>(OI2_TARGET).target_id.data[0] = 0;
       s.v2().target_id.data[0] = s.v2().target_id.data[1] = 0;
       // Station 1 is renumbered to 0 here, and the first station of both data rows with it
       // (elements 0 and 2). As with the target id, the references hold and the fault is reported
       // where the index is defined.
       s.arr().sta_index.data[0] = 0;
       s.v2().sta_index.data[0] = s.v2().sta_index.data[2] = 0;
     },
     nullptr, {"value.sta_index@3:STA_INDEX#1", "value.target_id@2:TARGET_ID#1"}},
    {"blank mandatory keywords", 2,
     [](Dataset &s) {
       set(s.d.primary.observer, "");
       set(s.d.primary.date, " ");
       set(s.v2().insname, "");   // not also an INSNAME naming no table
       set(s.v2().date_obs, " "); // nor a date of another form
     },
     nullptr,
     {"key.blank@5:DATE-OBS#0", "key.blank@5:INSNAME#0", "primary.blank@1:DATE#0",
      "primary.blank@1:OBSERVER#0"}},
    {"OI_REVN as text", 2, [](Dataset &) {},
     at_hdu(4, [](fitsfile *f, STATUS *s) { fits_update_key_str(f, "OI_REVN", "2", nullptr, s); }),
     {"key.type@4:OI_REVN#0"}},
    {"EXTVER repeated, EXTVER not an integer", 2, [](Dataset &s) { s.add(&vis2(2)->head); },
     both(at_hdu(5, [](fitsfile *f, STATUS *s) { fits_update_key_lng(f, "EXTVER", 1, nullptr, s); }),
          both(at_hdu(6, [](fitsfile *f, STATUS *s) { fits_update_key_lng(f, "EXTVER", 1, nullptr, s); }),
               at_hdu(4, [](fitsfile *f, STATUS *s) {
                 // HDUs 5 and 6 have just been given the same EXTVER of 1, which is reported on
                 // the second of them. This edit turns the EXTVER of HDU 4 into text, a fault of
                 // that keyword alone.
                 fits_update_key_str(f, "EXTVER", "one", nullptr, s);
               }))),
     {"key.extver@4:EXTVER#0", "struct.extver@6:EXTVER#0"}},
    {"times of dates", 2,
     [](Dataset &s) {
       set(s.d.primary.date, "2020-01-02T25:00:00");
       set(s.d.primary.date_obs, "2020-01-01T10:00:00.5");
       set(s.v2().date_obs, "2020-01-01T10:00");
     },
     nullptr, {"date.format@1:DATE#0", "date.format@5:DATE-OBS#0"}},
    {"bounds of columns", 2,
     [](Dataset &s) {
       // EFF_BAND must be above zero, so 0 is enough to break it, while INT_TIME and DIAMETER are
       // tested with -1.
       s.table<oi2_wavelength>(OI2_WAVELENGTH).eff_band.data[0] = 0;
       s.v2().int_time.data[0] = -1;
       s.v2().mjd.data[1] = 10; // days since 1858: no date given by DATE-OBS
       s.arr().diameter.data[1] = -1;
     },
     nullptr,
     {"value.diameter@3:DIAMETER#2", "value.eff_band@4:EFF_BAND#1", "value.int_time@5:INT_TIME#1",
      "value.mjd@5:MJD#2"}},
    {"array centre at the Earth's centre", 2,
     [](Dataset &s) { s.arr().arrayx.value = s.arr().arrayy.value = s.arr().arrayz.value = 0; },
     nullptr, {"value.array_xyz@3:ARRAYX#0"}},
    {"OI_CORR values and pairs", 2,
     [](Dataset &s) {
       // Both rows hold the pair (1, 2), and the second also has a correlation of 1.5, above the
       // largest possible value of 1. Row 1 is sound, so both findings name row 2.
       oi2_corr *c = make<oi2_corr>(OI2_CORR, 1, 2);
       set(c->corrname, "C");
       c->ndata = {1, 4};
       for (int row = 0; row < 2; ++row) {
         c->iindx.data[row] = 1;
         c->jindx.data[row] = 2;
         c->corr.data[row] = row ? 1.5 : 0.5;
       }
       s.add(&c->head);
     },
     nullptr, {"corr.pair@6:JINDX#2", "corr.value@6:CORR#2"}},
    {"OI_INSPOL ending before it starts", 2,
     [](Dataset &s) {
       oi2_inspol *p = inspol();
       // Half way between nothing and a day this is not: the end, 58849.0, is simply before the
       // start of 58849.1 that inspol() sets.
       p->mjd_end.data[0] = 58849.0;
       s.add(&p->head);
     },
     nullptr, {"inspol.mjd@6:MJD_OBS#1"}},
    {"OBJECT of several targets", 2,
     [](Dataset &s) {
       s.remove(OI2_TARGET);
       s.add(&targets("STAR", "OTHER")->head);
       // With this the data refer to both targets, while OBJECT in the primary header still says
       // STAR.
       s.v2().target_id.data[1] = 2;
     },
     nullptr, {"primary.object@1:OBJECT#0"}},
    {"names empty and repeated", 2,
     [](Dataset &s) {
       s.remove(OI2_TARGET);
       // The new OI_TARGET is HDU 5, which moves OI_ARRAY up to HDU 2; its second row repeats the
       // name under another id.
       s.add(&targets("STAR", "STAR")->head);
       set(s.arr().sta_name.data[1], "");
     },
     nullptr, {"uniq.target@5:TARGET#2", "value.empty@2:STA_NAME#2"}},
    {"VISREFMAP of another shape", 2,
     [](Dataset &s) {
       oi2_vis *v = vis();
       STATUS status = 0;
       oi2_table_add(&v->head, "VISREFMAP", &status);
       s.add(&v->head);
     },
     at_hdu(6,
            [](fitsfile *f, STATUS *s) {
              int col;
              char key[FLEN_KEYWORD];
              fits_get_colnum(f, CASEINSEN, const_cast<char *>("VISREFMAP"), &col, s);
              std::snprintf(key, sizeof key, "TDIM%d", col);
              // With 2 channels a VISREFMAP cell is 2 by 2. The new TDIM keeps its 4 elements but
              // declares them as one dimension, so the repeat count still fits and just the shape
              // is wrong.
              fits_update_key_str(f, key, "(4)", nullptr, s);
            }),
     {"col.shape@6:VISREFMAP#0"}},
    // What the reader takes without a trace in the model: a FLAG byte it
    // reads as set, a card it cleans (here a TTYPE read as TARGET_ID).
    {"logical cells of another byte", 2, [](Dataset &) {}, flag_bytes(5, 2, "1X"),
     {"value.logical@5:FLAG#2"}},
    {"control character in a TTYPE", 2, [](Dataset &) {}, raw_byte(5, "TTYPE1", '\a'),
     {"key.characters@5:#0"}},
};

// CTest lists a case by its name, not by its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class CheckCase : public testing::TestWithParam<Case> {};

TEST_P(CheckCase, GivesExactlyTheFindingsListed) {
  const Case &c = GetParam();
  Dataset s(c.revision);
  c.change(s);
  std::string name = c.name;
  // Turns "OI_REVN 3" into "OI_REVN_3". Cases must have names that still differ after this, or
  // they would write the same file while CTest runs them side by side.
  std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
  const std::string path = fixture::path("check_" + name + ".fits");
  STATUS status = 0;
  // The leading "!" tells CFITSIO to replace a file left by an earlier run.
  ASSERT_EQ(oi2_write(("!" + path).c_str(), &s.d, &status), 0);
  if (c.edit) {
    fitsfile *f = nullptr;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    // The status runs through open, edit and close, so one assertion afterwards covers all three.
    // The file is closed before the check so that buffered changes have reached it.
    c.edit(f, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  EXPECT_EQ(check_file(path), c.expected);
  // The dataset in memory gives the same, but for what only the file shows.
  if (!c.edit) {
    // Runs the checker on the dataset itself. Edited cases are left out because their fault exists
    // in the file and not in s.d.
    oi2_findings f = {0, nullptr};
    ASSERT_EQ(oi2_check_dataset(&s.d, &f, &status), 0);
    EXPECT_EQ(brief(f), c.expected) << "dataset";
    oi2_findings_free(&f);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                           // GoogleTest accepts letters, digits and underscores in the name of a
                           // parameterised test and needs the names to be unique, so the same
                           // replacement is made as for the file name.
                           std::string n = info.param.name;
                           std::replace_if(n.begin(), n.end(),
                                           [](char ch) { return !std::isalnum(ch); }, '_');
                           return n;
                         });

TEST(Check, ListsTheFirstRowsOfARuleAndCountsTheRest) {
  // Eight rows break one rule: the first five are listed and a sixth entry with row 0 counts the
  // other three. The severity count below is therefore 6, a count of entries and not of rows.
  Dataset s(2, 8);
  for (long row = 0; row < 8; ++row)
    s.v2().target_id.data[row] = 9;
  oi2_findings f = {0, nullptr};
  STATUS status = 0;
  ASSERT_EQ(oi2_check_dataset(&s.d, &f, &status), 0);
  ASSERT_EQ(f.count, 6u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(f.items[i].row, long(i) + 1);
  EXPECT_EQ(f.items[5].row, 0);
  EXPECT_STREQ(f.items[5].rule, "ref.target_id");
  EXPECT_NE(std::strstr(f.items[5].message, "(3 more rows)"), nullptr) << f.items[5].message;
  EXPECT_EQ(oi2_findings_count(&f, OI2_ERROR), 6u);
  oi2_findings_free(&f);
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(f.items, nullptr);
}

// Tables of many rows, whose checks the checker shares among threads, a
// block of rows each: the findings are those of a check on one thread, in
// its order, the first rows of a rule across blocks and the rest counted
// (a row under the first bound it breaks only).
TEST(Check, LargeTablesGiveTheFindingsInTheOrderOfOneThread) {
  constexpr long kRows = 100000;
  Dataset s(2, kRows);
  s.add(&vis2(2, kRows)->head); // HDU 6
  // Its name, WIDE, is one that no data table uses, so its 40 channels cannot clash with the 2
  // channels of the data.
  oi2_wavelength *channels = wavelength(2, 40); // HDU 7
  set(channels->insname, "WIDE");
  // Seven negative wavelengths give five entries and "2 more rows"; the eight of 30 um below give
  // five and "3 more rows". The channels alternate so that the two rules interleave in the result.
  for (int k : {0, 3, 6, 9, 12, 15, 18})
    channels->eff_wave.data[k] = -1e-6f;
  for (int k : {1, 4, 7, 10, 13, 16, 19, 22})
    channels->eff_wave.data[k] = 3e-5f;
  s.add(&channels->head);
  oi2_vis2 &a = s.table<oi2_vis2>(OI2_VIS2, 0), &b = s.table<oi2_vis2>(OI2_VIS2, 1);
  // Indexes here count from 0 and findings from 1, so index 1 appears as row 2. Four rows are
  // below the limit of five, so this rule gets no entry for further rows.
  for (long row : {1, 40000, 70001, 99998})
    a.target_id.data[row] = 9;
  // Row 11 becomes the pair (1, 1), a repeated station, and the next line gives row 50001 the
  // unknown station 3.
  a.sta_index.data[2 * 10 + 1] = 1;
  a.sta_index.data[2 * 50000] = 3;
  for (long row : {5, 33000, 66000, 80000, 90000, 95000, 99999})
    a.vis2data.data[2 * row] = NAN;
  a.vis2err.data[2 * 60000 + 1] = 0;
  a.mjd.data[99000] = 0;
  // Includes the very first and the very last row, the edges of the blocks. Row 100000 falls under
  // the count of three more rows.
  for (long row : {0, 20000, 30000, 45000, 65000, 75000, 85000, 99999})
    b.target_id.data[row] = 9;
  b.vis2err.data[2 * 2] = b.vis2err.data[2 * 99999 + 1] = -1;

  oi2_findings f = {0, nullptr};
  STATUS status = 0;
  ASSERT_EQ(oi2_check_dataset(&s.d, &f, &status), 0);
  std::vector<std::string> got;
  for (size_t i = 0; i < f.count; ++i) {
    const oi2_finding &x = f.items[i];
    // The message is added for entries with row 0, since it holds the number of further rows.
    got.push_back(std::string(x.rule) + "@" + std::to_string(x.hdu) + "#" +
                  std::to_string(x.row) + (x.row ? "" : std::string(" ") + x.message));
  }
  oi2_findings_free(&f);
  // In the checker's own order, not sorted. Rules checked together interleave by row: the zero
  // error of row 60001 stands between the non-finite rows 33001 and 66001. The entry counting
  // further rows comes after all listed rows of its table, as after row 100000 in HDU 6.
  const std::vector<std::string> expected = {
      "ref.target_id@5#2", "ref.target_id@5#40001", "ref.target_id@5#70002",
      "ref.target_id@5#99999", "uniq.station@5#11", "ref.sta_index@5#50001",
      "value.mjd@5#99001", "value.nonfinite@5#6", "value.nonfinite@5#33001",
      "value.error_zero@5#60001", "value.nonfinite@5#66001", "value.nonfinite@5#80001",
      "value.nonfinite@5#90001",
      "value.nonfinite@5#0 a non-finite value that FLAG does not mark (2 more rows)",
      "ref.target_id@6#1", "ref.target_id@6#20001", "ref.target_id@6#30001",
      "ref.target_id@6#45001", "ref.target_id@6#65001", "value.error@6#3",
      "value.error@6#100000", "ref.target_id@6#0 TARGET_ID is not in OI_TARGET (3 more rows)",
      "value.eff_wave@7#1", "value.eff_wave_range@7#2", "value.eff_wave@7#4",
      "value.eff_wave_range@7#5", "value.eff_wave@7#7", "value.eff_wave_range@7#8",
      "value.eff_wave@7#10", "value.eff_wave_range@7#11", "value.eff_wave@7#13",
      "value.eff_wave_range@7#14", "value.eff_wave@7#0 EFF_WAVE is not positive (2 more rows)",
      "value.eff_wave_range@7#0 EFF_WAVE is outside 0.1-20 um (3 more rows)"};
  EXPECT_EQ(got, expected);
}

TEST(Check, FindingsCarryWhereAndWhat) {
  Dataset s(2);
  // Row index 1 is row 2 in the finding, and the offending value is given as text even though the
  // column holds integers.
  s.v2().target_id.data[1] = 7;
  oi2_findings f = {0, nullptr};
  STATUS status = 0;
  ASSERT_EQ(oi2_check_dataset(&s.d, &f, &status), 0);
  ASSERT_EQ(f.count, 1u);
  EXPECT_STREQ(f.items[0].rule, "ref.target_id");
  EXPECT_EQ(f.items[0].severity, OI2_ERROR);
  EXPECT_EQ(f.items[0].hdu, 5);
  EXPECT_STREQ(f.items[0].extname, "OI_VIS2");
  EXPECT_STREQ(f.items[0].item, "TARGET_ID");
  EXPECT_EQ(f.items[0].row, 2);
  EXPECT_STREQ(f.items[0].value, "7");
  EXPECT_STREQ(f.items[0].message, "TARGET_ID is not in OI_TARGET");
  oi2_findings_free(&f);
}

TEST(Check, RulesHaveUniqueIdsAndMessages) {
  std::vector<std::string> ids;
  for (int i = 0; i < oi2_check_nrules(); ++i) {
    const oi2_rule *r = oi2_check_rule(i);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->message[0], '\0') << r->id;
    // 6 is binary 110, so a rule must have at least one of those two bits set; one with neither
    // would apply to no revision.
    EXPECT_NE(r->revisions & 6u, 0u) << r->id;
    ids.push_back(r->id);
  }
  EXPECT_EQ(oi2_check_rule(oi2_check_nrules()), nullptr);
  // Equal ids have to stand next to each other for adjacent_find to see them.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(Check, AFileThatCannotBeReadIsAFailure) {
  oi2_findings f = {0, nullptr};
  STATUS status = 0;
  EXPECT_NE(oi2_check_file(fixture::path("no-such-file.fits").c_str(), &f, &status), 0);
  EXPECT_EQ(f.count, 0u);
  STATUS set = 107;
  EXPECT_EQ(oi2_check_file("whatever", &f, &set), 107); // a set status returns at once
}

// Every corpus file: the findings, one line each, against the reviewed file.
std::string corpus_findings() {
  namespace fs = std::filesystem;
  // Each file as its path and its name in the expectation: the folder's own
  // name and the path below it ("corpus2/..."), wherever the folder is.
  std::vector<std::pair<std::string, std::string>> files;
  // A folder that does not exist is passed over and adds no lines.
  for (const char *dir : {OIFITS_CORPUS_DIR, OIFITS_CORPUS2_DIR})
    if (fs::is_directory(dir))
      for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string ext = e.path().extension();
        if (ext == ".fits" || ext == ".oifits")
          files.emplace_back(e.path().string(),
                             (fs::path(dir).filename() / e.path().lexically_relative(dir)).string());
      }
  // The order in which a directory is walked is unspecified, so the files are sorted, and by the
  // name shown, which does not depend on where the corpus folder lies.
  std::sort(files.begin(), files.end(),
            [](const auto &a, const auto &b) { return a.second < b.second; });
  std::ostringstream out;
  for (const auto &[file, name] : files) {
    oi2_findings f = {0, nullptr};
    STATUS status = 0;
    // The status is not asserted: a corpus file that cannot be read is a valid outcome, recorded
    // in the heading line and compared like any other.
    oi2_check_file(file.c_str(), &f, &status);
    out << name << ": " << f.count << " findings"
        << (status ? ", cannot be read" : "") << "\n";
    for (size_t i = 0; i < f.count; ++i) {
      const oi2_finding &x = f.items[i];
      out << "  " << oi2_severity_name(x.severity) << " " << x.rule << " HDU " << x.hdu
          << " " << x.extname << " " << x.item;
      if (x.row)
        out << " row " << x.row;
      out << " '" << x.value << "': " << x.message << "\n";
    }
    oi2_findings_free(&f);
  }
  return out.str();
}

TEST(CheckCorpus, FindingsMatchTheReviewedExpectation) {
  if (!std::filesystem::is_directory(OIFITS_CORPUS_DIR))
    GTEST_SKIP() << "no corpus";
  const std::string got = corpus_findings();
  // With this variable set the test rewrites the expectation and returns without comparing, so it
  // passes whatever the findings are.
  if (std::getenv("OIFITS_UPDATE_EXPECTED")) {
    std::ofstream(OIFITS_CHECK_EXPECTED) << got;
    return;
  }
  std::ifstream in(OIFITS_CHECK_EXPECTED);
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, expected) << "rerun with OIFITS_UPDATE_EXPECTED=1 and review the difference";
}

} // namespace

namespace {

// Runs the tool (in folder `dir` when given) with its output into *out.
int run(const std::string &args, std::string *out = nullptr, const char *dir = nullptr) {
  // One output file a test: ctest runs the tests of this file side by side.
  const std::string file = fixture::path(
      std::string("check_tool_out_") +
      testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
  // Makes relative paths in args count from dir, so that the tool prints them exactly as given
  // there.
  const std::string cd = dir ? std::string("cd ") + dir + " && " : "";
  // Standard error joins standard output, so the tests can search both in one text. When args
  // contains a pipe, the redirection belongs to the last command of it.
  int rc = std::system((cd + OIFITS_TOOL + " " + args + " >" + file + " 2>&1").c_str());
  if (out) {
    std::ifstream in(file);
    out->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // std::system returns a wait status, not the exit code. A command ended by a signal gives -1,
  // which no test expects.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Exit status 0 means no errors were found, 1 an error or an unreadable file among those given,
// and 2 a wrong command line.
TEST(CheckTool, ReportsByExtensionWithExitStatus) {
  const std::string valid = fixture::path("check_tool_valid.fits"),
                    broken = fixture::path("check_tool_broken.fits");
  Dataset good(2), bad(2);
  bad.v2().target_id.data[1] = 7;
  STATUS status = 0;
  oi2_write(("!" + valid).c_str(), &good.d, &status);
  oi2_write(("!" + broken).c_str(), &bad.d, &status);
  ASSERT_EQ(status, 0);
  std::string out;
  EXPECT_EQ(run("check " + valid, &out), 0) << out;
  EXPECT_EQ(run("check " + valid + " " + broken, &out), 1);
  EXPECT_NE(out.find("  HDU 5 OI_VIS2\n    error   ref.target_id          TARGET_ID row 2 = '7': "
                     "TARGET_ID is not in OI_TARGET\n  1 error, 0 warnings, 0 info\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(run("check " + fixture::path("none.fits")), 1);
  EXPECT_EQ(run("check"), 2);
  EXPECT_EQ(run("check --bogus " + valid), 2);
  EXPECT_EQ(run("check --help", &out), 0);
  EXPECT_NE(out.find("oifits check"), std::string::npos);
  EXPECT_EQ(run("check --rules", &out), 0);
  for (int i = 0; i < oi2_check_nrules(); ++i) // every rule, a line each
    EXPECT_NE(out.find(std::string(oi2_check_rule(i)->id) + " "), std::string::npos)
        << oi2_check_rule(i)->id;
  EXPECT_NE(out.find("value.error_zero       warning 12  an error of zero"), std::string::npos)
      << out;
}

TEST(CheckTool, JsonHasOneObjectPerFile) {
  const std::string broken = fixture::path("check_tool_json.fits");
  Dataset bad(2);
  bad.v2().sta_index.data[0] = 9;
  STATUS status = 0;
  oi2_write(("!" + broken).c_str(), &bad.d, &status);
  ASSERT_EQ(status, 0);
  // The script is passed to the shell inside double quotes, so its own strings use single quotes.
  // A failed assertion makes Python exit nonzero, and as the last command of the pipe its status
  // is what run returns; the tool's own status is not seen here.
  const std::string script =
      "import json,sys; d=json.load(sys.stdin); "
      "assert [x['readable'] for x in d] == [True, False], d; "
      "f=d[0]['findings']; assert d[0]['errors'] == 1 and len(f) == 1, d; "
      "assert (f[0]['rule'], f[0]['hdu'], f[0]['extname'], f[0]['row'], f[0]['value']) == "
      "('ref.sta_index', 5, 'OI_VIS2', 1, '9'), f";
  std::string out;
  EXPECT_EQ(run("check --json " + broken + " " + fixture::path("none.fits") +
                    " 2>/dev/null | /usr/bin/python3 -c \"" + script + "\"",
                &out),
            0)
      << out;
}

// A file written from a sound dataset whose last TTYPE1 card becomes an
// unquoted name of 69 characters: a header the reader's guard refuses.
void write_unquoted_ttype(const std::string &path) {
  Dataset d(2);
  STATUS status = 0;
  oi2_write(("!" + path).c_str(), &d.d, &status);
  ASSERT_EQ(status, 0);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last match is the TTYPE1 of OI_VIS2, the last table of the file.
  const std::size_t at = bytes.rfind("TTYPE1  = ");
  ASSERT_NE(at, std::string::npos);
  // The replacement is 10 + 69 + 1 = 80 characters, exactly one card, so nothing behind it moves
  // and the file keeps its block structure.
  bytes.replace(at, 80, ("TTYPE1  = " + std::string(69, 'A') + " ").substr(0, 80));
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be read between two that can (a block that is no FITS
// header; a header CFITSIO would misread): the reports of both others are
// printed all the same, as text and as JSON, and the unreadable file's
// messages are its own.
TEST(CheckTool, AFileThatCannotBeReadLeavesTheOthersReported) {
  const std::string first = fixture::path("check_tool_first.fits"),
                    unreadable = fixture::path("check_tool_unreadable.fits"),
                    hostile = fixture::path("check_tool_ttype69.fits"),
                    last = fixture::path("check_tool_last.fits");
  Dataset a(2), b(2);
  // The two readable files get different faults, so the reports can be told apart and each matched
  // to its file.
  a.v2().sta_index.data[0] = 9;
  b.v2().target_id.data[1] = 7;
  STATUS status = 0;
  oi2_write(("!" + first).c_str(), &a.d, &status);
  oi2_write(("!" + last).c_str(), &b.d, &status);
  ASSERT_EQ(status, 0);
  std::ofstream(unreadable) << std::string(2880, 'x'); // a block, not a FITS header
  write_unquoted_ttype(hostile);
  for (const std::string &bad : {unreadable, hostile}) {
    const std::string files = " " + first + " " + bad + " " + last;
    std::string out;
    EXPECT_EQ(run("check" + files, &out), 1);
    EXPECT_NE(out.find(first + "\n  HDU 5 OI_VIS2\n    error   ref.sta_index"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(last + "\n  HDU 5 OI_VIS2\n    error   ref.target_id"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("cannot read " + bad), std::string::npos) << out;
    // Expects one object per file in the order given, the unreadable one in the middle with an
    // empty list of findings.
    const std::string script =
        "import json,sys; d=json.load(sys.stdin); "
        "assert [x['readable'] for x in d] == [True, False, True], d; "
        "assert [[f['rule'] for f in x['findings']] for x in d] == "
        "[['ref.sta_index'], [], ['ref.target_id']], d";
    EXPECT_EQ(run("check --json" + files + " 2>/dev/null | /usr/bin/python3 -c \"" + script +
                      "\"",
                  &out),
              0)
        << out;
  }
  // Two unreadable files: the second's messages do not repeat the first's.
  std::string out;
  EXPECT_EQ(run("check " + hostile + " " + unreadable, &out), 1);
  // The first and last match are the same place when the text occurs no more than once, so a
  // message about the first file carried over to the second would show up here.
  EXPECT_EQ(out.find("TTYPE1"), out.rfind("TTYPE1")) << out;
}

} // namespace

namespace {

// The README shows the report on examples/broken.oifits as it is.
TEST(CheckTool, ReadmeShowsTheReportOnTheBrokenSample) {
  std::ifstream in(std::string(OIFITS_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string command = "$ oifits check examples/broken.oifits\n";
  const std::size_t at = readme.find(command);
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + command.size();
  // The text from behind the command line to the closing fence. It is compared in full, so any
  // change to the wording or layout of the report has to be made in the README too.
  const std::string shown = readme.substr(from, readme.find("```", from) - from);
  std::string out;
  EXPECT_EQ(run("check examples/broken.oifits", &out, OIFITS_SOURCE_DIR), 1);
  EXPECT_EQ(out, shown);
}

} // namespace
