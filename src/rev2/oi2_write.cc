// The revision-2 writer: one generic writer for the nine tables, the
// primary header and the kept extensions.  Each table is written in the
// revision it holds with the standard's formats; a read table's header is
// composed from the file's cards in their order (HeaderComposer), a built
// table gets CFITSIO's; rows are encoded a bounded chunk at a time.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <pthread.h>
#include <tuple>

// CFITSIO's byte-level and value-parsing calls; the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "diagnostics.h"
#include "encode.h"
#include "oi2_kept.h"
#include "staged_file.h"

using namespace oifits;

namespace {

constexpr long kChunkBytes = 1 << 20;

// One column of the written table: a model column or a kept one.
struct OutColumn {
  const ColumnSpec *desc = nullptr; // model column, else kept
  const KeptColumn *kept = nullptr;
  int index = -1;                   // of the model column in its kind
  std::string ttype, tform, tunit;
  int datatype = 0;                 // CFITSIO type of a model column's values
  double scale = 1.0, zero = 0.0;   // TSCAL and TZERO of the written values
  const StoredForm *stored = nullptr; // the file's form, where it is written so
  const void *data = nullptr;       // the model column's block
  long width = 0;                   // bytes of a model cell
  long values = 0;                  // a row
  long at = 0;                      // byte offset in the written row
  int position = 0;                 // column number in the file, 0 for a new one

  bool scaled() const { return scale != 1.0 || zero != 0.0; }
  // The stored cells, where they are kept: row r's, or null.
  const unsigned char *stored_cell(long r) const {
    if (!stored || !stored->cells || stored->width != width || r >= stored->rows)
      return nullptr;
    return stored->cells.get() + r * width;
  }
};

// The width of a text column: `base`, or more where a cell needs it.
long text_width(const oi2_table *table, const void *data, long base) {
  long width = base;
  const auto *cells = static_cast<const oi2_text *>(data);
  for (long r = 0; r < table->numrec; ++r)
    width = std::max<long>(width, strnlen(cells[r], OI2_TEXT_SIZE - 1));
  return width;
}

// Calls fn(Model{}, Stored{}) with the C types of one value of a numeric
// or complex model column and of its written values; false for others.
template <class Fn> bool with_number_types(const OutColumn &c, Fn &&fn) {
  const int stored = c.datatype == TCOMPLEX      ? TFLOAT
                     : c.datatype == TDBLCOMPLEX ? TDOUBLE
                                                 : c.datatype;
  switch (c.desc->item.type) {
  case OI2_INT:
    return with_stored_type(stored, [&](auto in) { fn(std::int32_t{}, in); });
  case OI2_FLOAT:
  case OI2_COMPLEX:
    return with_stored_type(stored, [&](auto in) { fn(float{}, in); });
  case OI2_DOUBLE:
    return with_stored_type(stored, [&](auto in) { fn(double{}, in); });
  default:
    return false;
  }
}

// Whether the stored cell reads as the model's values (bit for bit, as
// the reader decodes it).
template <class Model, class Stored>
bool holds_stored(const OutColumn &c, const Model *values, long n, const unsigned char *cell) {
  for (long v = 0; v < n; ++v) {
    Model read;
    if (!decode_number(load_be<Stored>(cell + v * sizeof(Stored)), c.scale, c.zero, c.scaled(),
                       &read) ||
        std::memcmp(&read, values + v, sizeof read) != 0)
      return false;
  }
  return true;
}

// Encodes row r of a model column into `out`: its stored cell where the
// model still holds what it reads as, else the model's values in the
// column's written form.  False when a value does not fit that form.
bool encode_cell(const OutColumn &c, long r, unsigned char *out) {
  const unsigned char *stored = c.stored_cell(r);
  if (c.desc->item.type == OI2_STRING) {
    const char *text = static_cast<const oi2_text *>(c.data)[r];
    bool cut = false;
    if (stored) {
      long n = text_length(stored, c.width, OI2_TEXT_SIZE - 1, &cut);
      if (std::strncmp(text, reinterpret_cast<const char *>(stored), n) == 0 && !text[n])
        return std::memcpy(out, stored, c.width), true;
    }
    return TextCode{std::size_t(c.width)}(reinterpret_cast<const unsigned char *>(text), out);
  }
  if (c.desc->item.type == OI2_BOOL) {
    const char *flags = static_cast<const char *>(c.data) + r * c.values;
    for (long v = 0; v < c.values; ++v)
      LogicalCode{}(reinterpret_cast<const unsigned char *>(flags + v), out + v);
    return true;
  }
  bool fits = true;
  with_number_types(c, [&](auto model, auto in) {
    using Model = decltype(model);
    using Stored = decltype(in);
    const long n = c.width / long(sizeof(Stored));
    const Model *values = static_cast<const Model *>(c.data) + r * n;
    if (stored && holds_stored<Model, Stored>(c, values, n, stored)) {
      std::memcpy(out, stored, c.width);
      return;
    }
    for (long v = 0; v < n && fits; ++v)
      fits = encode_number<Model, Stored>(values[v], c.scale, c.zero, c.scaled(),
                                          out + v * sizeof(Stored));
  });
  return fits;
}

// Whether a value of the model may not fit the column's written form.
bool may_not_fit(const OutColumn &c) {
  if (c.scaled())
    return true;
  switch (c.desc->item.type) {
  case OI2_INT:
    return c.datatype == TBYTE || c.datatype == TSHORT;
  case OI2_FLOAT:
    return c.datatype != TFLOAT && c.datatype != TDOUBLE;
  case OI2_DOUBLE:
    return c.datatype != TDOUBLE;
  default:
    return false;
  }
}

// Whether every value of an unscaled integer column without stored cells
// lies in [lo, hi]: one pass over the block, not a cell encoding each.
bool ints_within(const oi2_table *table, const OutColumn &c, std::int32_t lo, std::int32_t hi) {
  const auto *v = static_cast<const std::int32_t *>(c.data);
  const long n = table->numrec * c.values;
  bool within = true;
  for (long i = 0; i < n; ++i)
    within &= v[i] >= lo && v[i] <= hi;
  return within;
}

bool all_fit(const oi2_table *table, const OutColumn &c) {
  if (!may_not_fit(c))
    return true;
  if (c.desc->item.type == OI2_INT && !c.scaled() && !c.stored_cell(0)) {
    if (c.datatype == TSHORT)
      return ints_within(table, c, INT16_MIN, INT16_MAX);
    if (c.datatype == TBYTE)
      return ints_within(table, c, 0, UINT8_MAX);
  }
  std::vector<unsigned char> cell(std::size_t(std::max(1L, c.width)));
  for (long r = 0; r < table->numrec; ++r)
    if (!encode_cell(c, r, cell.data()))
      return false;
  return true;
}

// The form the file stored the column in, where it still fits the table's
// shape and values: its TFORM (a text's width grown where a cell needs it),
// type and scaling.
bool take_stored_form(OutColumn &c, const oi2_table *table, const StoredForm &s) {
  const bool text = c.desc->item.type == OI2_STRING;
  if (!s.datatype || s.tform.empty() || (!text && s.repeat != c.values))
    return false;
  c.datatype = s.datatype;
  c.scale = s.scale;
  c.zero = s.zero;
  c.stored = &s;
  c.tform = s.tform;
  c.width = text ? text_width(table, c.data, s.repeat) : c.values * stored_size(s.datatype);
  if (text && c.width != s.repeat)
    c.tform = std::to_string(c.width) + "A";
  if (all_fit(table, c))
    return true;
  c.stored = nullptr;
  c.scale = 1.0;
  c.zero = 0.0;
  return false;
}

// The standard's form; integers that do not fit it are written as J.
void take_standard_form(OutColumn &c, const oi2_table *table) {
  const Tform standard = parse_tform(c.desc->item.tform);
  const char letter = standard.letter;
  c.datatype = letter_datatype(letter);
  if (letter == 'A') {
    c.width = text_width(table, c.data, std::max(1L, standard.repeat));
    c.tform = std::to_string(c.width) + "A";
    return;
  }
  c.width = c.values * stored_size(c.datatype);
  c.tform = std::to_string(c.values) + letter;
  if (c.desc->item.type == OI2_INT && !all_fit(table, c)) {
    c.datatype = TLONG;
    c.width = c.values * stored_size(TLONG);
    c.tform = std::to_string(c.values) + "J";
  }
}

long cell_bytes(const OutColumn &c) {
  return c.kept ? c.kept->width : c.width;
}

// Orders model columns (in the layout's order) and kept ones as the file
// had them; a model column the file lacked follows the one before it in
// the layout.
void place_as_in_file(const oi2_kept *kept, std::vector<OutColumn> &out) {
  struct Key {
    int anchor, added, index;
    bool operator<(const Key &o) const {
      return std::tie(anchor, added, index) < std::tie(o.anchor, o.added, o.index);
    }
  };
  std::vector<std::pair<Key, OutColumn>> keyed;
  int anchor = 0; // the file's number of the model column before
  for (OutColumn &c : out) {
    if (c.kept)
      c.position = c.kept->position;
    else if (kept && c.index < int(kept->positions.size()))
      c.position = kept->positions[c.index];
    if (!c.kept && c.position)
      anchor = c.position;
    Key key{c.position ? c.position : anchor, c.position == 0, c.index};
    keyed.push_back({key, std::move(c)});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  out.clear();
  for (auto &k : keyed)
    out.push_back(std::move(k.second));
}

std::vector<OutColumn> out_columns(oi2_table *table) {
  const Kind &kind = kind_of(table->kind);
  const oi2_kept *kept = table->kept;
  std::vector<OutColumn> out;
  for (int i = 0; i < kind.ncolumns; ++i) {
    const ColumnSpec &desc = kind.columns[i];
    ColumnField f = column_field(table, desc);
    if (!*f.present)
      continue;
    OutColumn c;
    c.desc = &desc;
    c.index = i;
    c.ttype = desc.item.name;
    c.tunit = f.unit;
    c.data = f.data;
    c.values = desc.item.type == OI2_STRING ? 1 : values_per_row(desc.item, table->nwave);
    const bool stored = kept && i < int(kept->forms.size()) &&
                        take_stored_form(c, table, kept->forms[i]);
    if (!stored)
      take_standard_form(c, table);
    out.push_back(std::move(c));
  }
  if (kept)
    for (const KeptColumn &k : kept->columns) {
      OutColumn c;
      c.kept = &k;
      c.ttype = k.name;
      c.tform = k.tform;
      out.push_back(std::move(c));
    }
  place_as_in_file(table->kept, out);
  long at = 0;
  for (OutColumn &c : out) {
    c.at = at;
    at += cell_bytes(c);
  }
  return out;
}

long row_length(const std::vector<OutColumn> &cols) {
  return cols.empty() ? 0 : cols.back().at + cell_bytes(cols.back());
}

// Whether every byte of a text may stand in a header, else a failure
// naming the item.
bool printable_text(const char *text, const std::string &what, STATUS *pStatus) {
  for (int k = 0; text[k]; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= ' ' && c <= '~')
      continue;
    char msg[FLEN_ERRMSG];
    std::snprintf(msg, sizeof msg, "%s: character %d (hex %02X) is not printable ASCII",
                  what.c_str(), k + 1, c);
    fail(pStatus, BAD_KEYCHAR, msg);
    return false;
  }
  return true;
}

// The text a header will hold: keyword values and units.  Checked before
// anything is written, so that a refused table leaves no part behind.
bool check_header_text(oi2_table *table, STATUS *pStatus) {
  const Kind &kind = kind_of(table->kind);
  for (int k = 0; k < kind.nkeywords; ++k) {
    const KeywordSpec &desc = kind.keywords[k];
    auto *key = reinterpret_cast<oi2_text_key *>(reinterpret_cast<char *>(table) + desc.offset);
    if (desc.item.type == OI2_STRING && key->present &&
        !printable_text(key->value, std::string(desc.item.name) + " keyword", pStatus))
      return false;
  }
  for (int i = 0; i < kind.ncolumns; ++i) {
    ColumnField f = column_field(table, kind.columns[i]);
    if (*f.present &&
        !printable_text(f.unit, std::string("unit of ") + kind.columns[i].item.name, pStatus))
      return false;
  }
  return true;
}

// Whether a text needs CONTINUE cards: quoted, with its quotes doubled, it
// does not fit the 68 characters of a card's value.
bool long_text(const std::string &text) {
  return text.size() + std::count(text.begin(), text.end(), '\'') > 68;
}

// A text keyword as one card, or as a long string (CONTINUE cards) with
// the LONGSTRN convention's note unless the header keeps its own.
void write_text(fitsfile *fptr, const std::string &key, const std::string &text,
                const char *comment, bool longstrn_kept, STATUS *pStatus) {
  if (long_text(text) && !longstrn_kept)
    fits_write_key_longwarn(fptr, pStatus);
  fits_write_key_longstr(fptr, key.c_str(), text.c_str(), comment, pStatus);
}

bool keyword_present(oi2_table *table, const KeywordSpec &desc) {
  return *reinterpret_cast<int *>(reinterpret_cast<char *>(table) + desc.offset);
}

// A fresh card of a model keyword: the given comment, else the layout's
// with its unit.
void write_keyword(fitsfile *fptr, oi2_table *table, const KeywordSpec &desc,
                   const std::string &comment, bool longstrn_kept, STATUS *pStatus) {
  char *fieldp = reinterpret_cast<char *>(table) + desc.offset;
  const char *name = desc.item.name;
  const char *text = comment.empty() ? desc.v1.comment : comment.c_str();
  switch (desc.item.type) {
  case OI2_STRING:
    write_text(fptr, name, reinterpret_cast<oi2_text_key *>(fieldp)->value, text, longstrn_kept,
               pStatus);
    break;
  case OI2_INT:
    fits_write_key(fptr, TINT, name, &reinterpret_cast<oi2_int_key *>(fieldp)->value, text,
                   pStatus);
    break;
  default:
    fits_write_key_dbl(fptr, name, reinterpret_cast<oi2_real_key *>(fieldp)->value, -17, text,
                       pStatus);
  }
  if (comment.empty() && desc.v1.unit)
    fits_write_key_unit(fptr, name, desc.v1.unit, pStatus);
}

// The model keywords in the layout's order, as a built table has them.
void write_keywords(fitsfile *fptr, oi2_table *table, STATUS *pStatus) {
  const Kind &kind = kind_of(table->kind);
  for (int k = 0; k < kind.nkeywords; ++k)
    if (keyword_present(table, kind.keywords[k]))
      write_keyword(fptr, table, kind.keywords[k], "", false, pStatus);
}

// Whether the model still holds the value the item was read with.
bool unchanged(oi2_table *table, const KeywordSpec &desc, const HeaderItem &item) {
  const char *fieldp = reinterpret_cast<const char *>(table) + desc.offset;
  switch (desc.item.type) {
  case OI2_STRING:
    return model_text(item.text) == reinterpret_cast<const oi2_text_key *>(fieldp)->value;
  case OI2_INT:
    return reinterpret_cast<const oi2_int_key *>(fieldp)->value == item.number;
  default: {
    const double value = reinterpret_cast<const oi2_real_key *>(fieldp)->value;
    return std::memcmp(&value, &item.number, sizeof value) == 0;
  }
  }
}

// Whether two column formats say the same ("D" and "1D").
bool same_form(const std::string &a, const std::string &b) {
  if (a == b)
    return true;
  int code_a, code_b;
  long repeat_a, repeat_b, width_a, width_b;
  STATUS s = 0;
  fits_binary_tform(const_cast<char *>(a.c_str()), &code_a, &repeat_a, &width_a, &s);
  fits_binary_tform(const_cast<char *>(b.c_str()), &code_b, &repeat_b, &width_b, &s);
  return s == 0 && code_a == code_b && repeat_a == repeat_b && width_a == width_b;
}

// The sizes a TDIM value "(a,b,...)" gives; empty when it gives none.
std::vector<long> dims_of(const std::string &text) {
  std::vector<long> dims;
  if (text.size() < 3 || text.front() != '(' || text.back() != ')')
    return {};
  const char *p = text.c_str() + 1;
  for (;;) {
    char *end;
    long n = std::strtol(p, &end, 10);
    if (end == p || n < 1)
      return {};
    dims.push_back(n);
    while (*end == ' ')
      ++end;
    if (*end == ')')
      return dims;
    if (*end != ',')
      return {};
    p = end + 1;
  }
}

// Composes a read table's header (or the primary's) from its kept items
// in the file's order: each item's own cards while the model holds the
// value read, a fresh card where the caller changed it, nothing where the
// caller removed it; items the file lacked in the layout's place.
class HeaderComposer {
public:
  HeaderComposer(fitsfile *fptr, oi2_table *table, const std::vector<OutColumn> &cols)
      : fptr_(fptr), table_(table), kind_(kind_of(table->kind)), cols_(cols),
        in_file_(kind_.nkeywords) {
    static const std::vector<HeaderItem> none;
    items_ = table->kept ? &table->kept->header : &none;
    for (std::size_t i = 0; i < items_->size(); ++i)
      index_item((*items_)[i], int(i));
    for (std::size_t c = 0; c < cols_.size(); ++c)
      if (cols_[c].position) {
        out_of_file_.resize(std::max<std::size_t>(out_of_file_.size(), cols_[c].position + 1), -1);
        out_of_file_[cols_[c].position] = int(c);
      }
    written_.resize(cols_.size());
  }

  void write(STATUS *pStatus) {
    if (anchor_ < 0)
      new_keywords_after(-1, pStatus);
    for (std::size_t i = 0; i < items_->size() && *pStatus == 0; ++i) {
      write_item((*items_)[i], int(i), pStatus);
      if (int(i) == anchor_)
        new_keywords_after(-1, pStatus);
      if (int(i) == last_column_item_)
        new_column_cards(pStatus);
    }
    if (last_column_item_ < 0)
      new_column_cards(pStatus);
  }

private:
  void index_item(const HeaderItem &item, int i) {
    switch (item.type) {
    case HeaderItem::KEPT:
      for (int k = 0; k < item.cards; ++k)
        longstrn_kept_ |= std::strncmp(table_->kept->cards[item.index + k], "LONGSTRN", 8) == 0;
      return;
    case HeaderItem::REVN:
      has_revn_item_ = true;
      [[fallthrough]];
    case HeaderItem::EXTNAME:
      anchor_ = std::max(anchor_, i);
      return;
    case HeaderItem::KEYWORD:
      in_file_[item.index] = true;
      return;
    case HeaderItem::COLUMN:
      last_column_item_ = i;
      last_of_column_.resize(std::max<std::size_t>(last_of_column_.size(), item.index + 1));
      last_of_column_[item.index] = i;
    }
  }

  void write_item(const HeaderItem &item, int at, STATUS *pStatus) {
    switch (item.type) {
    case HeaderItem::KEPT:
      for (int k = 0; k < item.cards; ++k)
        fits_write_record(fptr_, table_->kept->cards[item.index + k], pStatus);
      return;
    case HeaderItem::EXTNAME:
      if (item.text == kind_.extname)
        write_images(item, pStatus);
      else
        fits_write_key_str(fptr_, "EXTNAME", kind_.extname, "name of this binary table extension",
                           pStatus);
      if (!has_revn_item_)
        write_revn(pStatus);
      return;
    case HeaderItem::REVN:
      if (revision() == item.number)
        write_images(item, pStatus);
      else
        write_revn(pStatus);
      return;
    case HeaderItem::KEYWORD: {
      const KeywordSpec &desc = kind_.keywords[item.index];
      if (keyword_present(table_, desc)) {
        if (unchanged(table_, desc, item))
          write_images(item, pStatus);
        else
          write_keyword(fptr_, table_, desc, item_comment(*table_->kept, item), longstrn_kept_,
                        pStatus);
      }
      return new_keywords_after(item.index, pStatus);
    }
    case HeaderItem::COLUMN:
      return write_column_item(item, at == last_of_column_[item.index], pStatus);
    }
  }

  int revision() const { return std::clamp(table_->revision, 1, kind_.latest); }

  void write_revn(STATUS *pStatus) {
    int revision = this->revision();
    fits_write_key(fptr_, TINT, "OI_REVN", &revision, "Revision number of the table definition",
                   pStatus);
  }

  const char *image(const HeaderItem &item, int i) const {
    return table_->kept->images[item.image + i];
  }

  void write_images(const HeaderItem &item, STATUS *pStatus) {
    for (int i = 0; i < item.images; ++i)
      fits_write_record(fptr_, image(item, i), pStatus);
  }

  // Keywords after keyword k in the layout, up to the next the file had.
  void new_keywords_after(int k, STATUS *pStatus) {
    for (int j = k + 1; j < kind_.nkeywords && !in_file_[j]; ++j)
      if (keyword_present(table_, kind_.keywords[j]))
        write_keyword(fptr_, table_, kind_.keywords[j], "", longstrn_kept_, pStatus);
  }

  // A column's card; after its last, the cards it needs and lacked.  A
  // column gets one card of each root that describes it (a file may have
  // more, one of them a lower-case name its reading upper-cased).
  void write_column_item(const HeaderItem &item, bool last, STATUS *pStatus) {
    const int c = item.index < int(out_of_file_.size()) ? out_of_file_[item.index] : -1;
    if (c < 0)
      return; // the caller removed the column
    const OutColumn &col = cols_[c];
    const int colnum = c + 1;
    std::vector<std::string> &done = written_[c];
    const bool once = is_described_by(item.root);
    if (!once || std::find(done.begin(), done.end(), item.root) == done.end()) {
      if (keeps(col, item))
        write_renumbered(item, colnum, pStatus);
      else
        fresh_card(col, colnum, item.root, pStatus);
      if (once)
        done.push_back(item.root);
    }
    if (last)
      missing_cards(col, colnum, pStatus);
  }

  static bool is_described_by(const std::string &root) {
    return root == "TTYPE" || root == "TFORM" || root == "TUNIT" || root == "TDIM";
  }

  // Whether a column's card read from the file still says what the column
  // holds: a kept column's always, but a name or format its reading did
  // not take.
  bool keeps(const OutColumn &col, const HeaderItem &item) const {
    const oi2_kept &kept = *table_->kept;
    if (item.root == "TTYPE")
      return item.index <= int(kept.names.size()) && item.text == kept.names[item.index - 1] &&
             (col.kept || !kept.layout_names || item.text == col.ttype);
    if (item.root == "TFORM")
      return same_form(item.text, col.tform);
    if (col.kept)
      return true;
    if (item.root == "TUNIT")
      return model_text(item.text) == col.tunit;
    if (item.root == "TDIM") {
      std::vector<long> dims = dims_of(item.text);
      long product = 1;
      for (long d : dims)
        product *= d;
      if (col.desc->item.shape == OI2_MATRIX)
        return dims == std::vector<long>{table_->nwave, table_->nwave};
      return !dims.empty() &&
             product == (col.desc->item.type == OI2_STRING ? col.width : col.values);
    }
    // Values are written scaled only in the stored form.
    return col.stored || (item.root != "TSCAL" && item.root != "TZERO");
  }

  // An item's cards under the column's number in the written table.
  void write_renumbered(const HeaderItem &item, int colnum, STATUS *pStatus) {
    if (colnum == item.index)
      return write_images(item, pStatus);
    std::string key = item.root + std::to_string(colnum);
    char card[FLEN_CARD];
    std::snprintf(card, sizeof card, "%-8s%s", key.c_str(), image(item, 0) + 8);
    fits_write_record(fptr_, card, pStatus);
    for (int i = 1; i < item.images; ++i)
      fits_write_record(fptr_, image(item, i), pStatus);
  }

  // A fresh card of a column: its name, format, unit or dimensions, where
  // the column has one.
  void fresh_card(const OutColumn &col, int colnum, const std::string &root, STATUS *pStatus) {
    const std::string key = root + std::to_string(colnum);
    if (root == "TTYPE") {
      if (!col.ttype.empty())
        write_text(fptr_, key, col.ttype, "label for field", longstrn_kept_, pStatus);
    } else if (root == "TFORM") {
      fits_write_key_str(fptr_, key.c_str(), col.tform.c_str(), "data format of field", pStatus);
    } else if (root == "TUNIT") {
      if (!col.tunit.empty())
        write_text(fptr_, key, col.tunit, "physical unit of field", longstrn_kept_, pStatus);
    } else if (root == "TDIM" && col.desc && col.desc->item.shape == OI2_MATRIX) {
      const std::string dims =
          "(" + std::to_string(table_->nwave) + "," + std::to_string(table_->nwave) + ")";
      fits_write_key_str(fptr_, key.c_str(), dims.c_str(), "size of the multidimensional array",
                         pStatus);
    }
  }

  // The cards a column needs and the file did not give it.
  void missing_cards(const OutColumn &col, int colnum, STATUS *pStatus) {
    const std::vector<std::string> &done = written_[colnum - 1];
    for (const char *root : {"TTYPE", "TFORM", "TUNIT", "TDIM"})
      if (std::find(done.begin(), done.end(), root) == done.end())
        fresh_card(col, colnum, root, pStatus);
  }

  void new_column_cards(STATUS *pStatus) {
    for (std::size_t c = 0; c < cols_.size(); ++c)
      if (cols_[c].position == 0)
        missing_cards(cols_[c], int(c) + 1, pStatus);
  }

  fitsfile *fptr_;
  oi2_table *table_;
  const Kind &kind_;
  const std::vector<OutColumn> &cols_;
  const std::vector<HeaderItem> *items_;
  std::vector<bool> in_file_;          // per keyword of the kind
  std::vector<int> out_of_file_;       // written column of each file column, or -1
  std::vector<int> last_of_column_;    // last item of each file column
  std::vector<std::vector<std::string>> written_; // roots written, per column
  int anchor_ = -1;                    // item after which new keywords go
  int last_column_item_ = -1;
  bool has_revn_item_ = false;
  bool longstrn_kept_ = false;
};

// A built table: CFITSIO's own table header, then OI_REVN, the keywords
// and the dimensions of matrix columns.  A unit too long for a card goes
// after them as a long string.
void create_built_table(fitsfile *fptr, oi2_table *table, const std::vector<OutColumn> &cols,
                        STATUS *pStatus) {
  const Kind &kind = kind_of(table->kind);
  std::vector<std::string> units;
  std::vector<char *> ttype, tform, tunit;
  for (const OutColumn &c : cols)
    units.push_back(long_text(c.tunit) ? "" : c.tunit);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    ttype.push_back(const_cast<char *>(cols[i].ttype.c_str()));
    tform.push_back(const_cast<char *>(cols[i].tform.c_str()));
    tunit.push_back(units[i].data());
  }
  fits_create_tbl(fptr, BINARY_TBL, table->numrec, int(cols.size()), ttype.data(), tform.data(),
                  tunit.data(), kind.extname, pStatus);
  int revision = std::clamp(table->revision, 1, kind.latest);
  fits_write_key(fptr, TINT, "OI_REVN", &revision, "Revision number of the table definition",
                 pStatus);
  write_keywords(fptr, table, pStatus);
  for (std::size_t i = 0; i < cols.size() && *pStatus == 0; ++i) {
    const int colnum = int(i) + 1;
    if (long_text(cols[i].tunit))
      write_text(fptr, "TUNIT" + std::to_string(colnum), cols[i].tunit,
                 "physical unit of field", false, pStatus);
    if (cols[i].desc && cols[i].desc->item.shape == OI2_MATRIX) {
      long dims[2] = {table->nwave, table->nwave};
      fits_write_tdim(fptr, colnum, 2, dims, pStatus);
    }
  }
}

// A read table: the structure, then the file's cards as composed.
void create_read_table(fitsfile *fptr, oi2_table *table, const std::vector<OutColumn> &cols,
                       STATUS *pStatus) {
  fits_create_hdu(fptr, pStatus);
  fits_write_key_str(fptr, "XTENSION", "BINTABLE", "binary table extension", pStatus);
  const long bitpix = 8, naxis = 2, naxis1 = row_length(cols), gcount = 1,
             pcount = long(table->kept->heap.size()), tfields = long(cols.size());
  fits_write_key_lng(fptr, "BITPIX", bitpix, "8-bit bytes", pStatus);
  fits_write_key_lng(fptr, "NAXIS", naxis, "2-dimensional binary table", pStatus);
  fits_write_key_lng(fptr, "NAXIS1", naxis1, "width of table in bytes", pStatus);
  fits_write_key_lng(fptr, "NAXIS2", table->numrec, "number of rows in table", pStatus);
  fits_write_key_lng(fptr, "PCOUNT", pcount, "size of special data area", pStatus);
  fits_write_key_lng(fptr, "GCOUNT", gcount, "one data group (required keyword)", pStatus);
  fits_write_key_lng(fptr, "TFIELDS", tfields, "number of fields in each row", pStatus);
  HeaderComposer(fptr, table, cols).write(pStatus);
  fits_set_hdustruc(fptr, pStatus);
}

// Encodes the values of one model column of rows [first, first + n) from
// `src`, `step` bytes each in the block; false when one does not fit.
template <class Code>
bool encode_values(const OutColumn &c, const unsigned char *src, std::size_t step,
                   long rowlength, long n, unsigned char *buffer, Code code) {
  // Locals, so that the stores (which may alias anything) do not reload them.
  const long bytes = c.desc->item.type == OI2_STRING ? c.width : stored_size(c.datatype);
  const long values = c.values;
  unsigned char *out = buffer + c.at;
  for (long r = 0; r < n; ++r, out += rowlength)
    for (long v = 0; v < values; ++v, src += step)
      if (!code(src, out + v * bytes))
        return false;
  return true;
}

// A column written in the model's own types goes value by value; one in
// another form of the file's, cell by cell.
bool encode_model(const OutColumn &c, long rowlength, long first, long n,
                  unsigned char *buffer) {
  const std::size_t step = item_size(c.desc->item.type);
  const auto *src = static_cast<const unsigned char *>(c.data) + first * c.values * step;
  if (!c.stored_cell(first) && !c.scaled())
    switch (c.desc->item.type * 100 + c.datatype) {
    case OI2_INT * 100 + TSHORT:
      return encode_values(c, src, step, rowlength, n, buffer, ShortCode{});
    case OI2_INT * 100 + TLONG:
      return encode_values(c, src, step, rowlength, n, buffer, IntCode{});
    case OI2_FLOAT * 100 + TFLOAT:
      return encode_values(c, src, step, rowlength, n, buffer, FloatCode{});
    case OI2_DOUBLE * 100 + TDOUBLE:
      return encode_values(c, src, step, rowlength, n, buffer, DoubleCode{});
    case OI2_BOOL * 100 + TLOGICAL:
      return encode_values(c, src, step, rowlength, n, buffer, LogicalCode{});
    case OI2_COMPLEX * 100 + TCOMPLEX:
      return encode_values(c, src, step, rowlength, n, buffer, ComplexCode{});
    case OI2_STRING * 100 + TSTRING:
      return encode_values(c, src, step, rowlength, n, buffer, TextCode{std::size_t(c.width)});
    default:
      break;
    }
  for (long r = 0; r < n; ++r)
    if (!encode_cell(c, first + r, buffer + r * rowlength + c.at))
      return false;
  return true;
}

// Encodes rows [first, first + n) into `buffer`; false when a value does
// not fit its column.
bool encode(const std::vector<OutColumn> &cols, long rowlength, long first, long n,
            unsigned char *buffer) {
  for (const OutColumn &c : cols) {
    if (!c.kept) {
      if (!encode_model(c, rowlength, first, n, buffer))
        return false;
      continue;
    }
    for (long r = 0; r < n; ++r)
      std::memcpy(buffer + r * rowlength + c.at,
                  c.kept->bytes.data() + (first + r) * c.kept->width, c.kept->width);
  }
  return true;
}

// Encodes a table's rows a chunk at a time: on threads of their own while
// the caller's thread writes the chunks before, so that encoding costs
// little beside the write, or, for a table of one chunk (or where no
// thread can be made), on the caller's thread.  The threads take chunks in
// turn; chunk k goes into buffer k % kBuffers once chunk k - kBuffers is
// written, and is ready once done_[k % kBuffers] is k + 1.
class ChunkEncoder {
public:
  ChunkEncoder(const std::vector<OutColumn> &cols, long rowlength, long numrec)
      : cols_(cols), rowlength_(rowlength), numrec_(numrec),
        chunk_(std::max(1L, kChunkBytes / rowlength)), chunks_((numrec + chunk_ - 1) / chunk_) {
    // Not cleared: a chunk's rows are encoded whole.
    const std::size_t bytes = std::size_t(std::min(chunk_, numrec) * rowlength);
    for (std::size_t b = 0; b < (chunks_ > 1 ? kBuffers : 1); ++b) {
      buffers_[b].reset(new (std::nothrow) unsigned char[bytes]);
      allocated_ = allocated_ && buffers_[b];
    }
    // POSIX threads, as std::thread reports a refusal only by an exception.
    for (pthread_t t; allocated_ && chunks_ > 1 && threads_.size() < kEncoders &&
                      pthread_create(&t, nullptr, &ChunkEncoder::start, this) == 0;)
      threads_.push_back(t);
  }
  ChunkEncoder(const ChunkEncoder &) = delete;
  ChunkEncoder &operator=(const ChunkEncoder &) = delete;
  ~ChunkEncoder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (pthread_t t : threads_)
      pthread_join(t, nullptr);
  }

  bool allocated() const { return allocated_; }
  long chunks() const { return chunks_; }
  long first(long k) const { return k * chunk_; }
  long rows(long k) const { return std::min(chunk_, numrec_ - first(k)); }

  // The bytes of chunk k, or null when a value does not fit its column.
  unsigned char *take(long k) {
    if (threads_.empty())
      return encode_chunk(k) ? buffer(k) : nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_[k % kBuffers] == k + 1 || failed_ <= k; });
    return failed_ <= k ? nullptr : buffer(k);
  }

  // Chunk k is written: its buffer is free for chunk k + kBuffers.
  void give_back(long k) {
    if (threads_.empty())
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = k + 1;
    }
    changed_.notify_all();
  }

private:
  static constexpr std::size_t kEncoders = 2, kBuffers = kEncoders + 1;

  unsigned char *buffer(long k) { return buffers_[k % kBuffers].get(); }

  bool encode_chunk(long k) { return encode(cols_, rowlength_, first(k), rows(k), buffer(k)); }

  static void *start(void *encoder) {
    static_cast<ChunkEncoder *>(encoder)->encode_chunks();
    return nullptr;
  }

  void encode_chunks() {
    long k;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      k = next_++;
    }
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || k - written_ < long(kBuffers); });
        if (stop_ || k >= chunks_ || failed_ < k)
          return;
      }
      const bool encoded = encode_chunk(k);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (encoded)
          done_[k % kBuffers] = k + 1;
        else
          failed_ = std::min(failed_, k);
        k = next_++;
      }
      changed_.notify_all();
    }
  }

  const std::vector<OutColumn> &cols_;
  const long rowlength_, numrec_, chunk_, chunks_;
  std::vector<pthread_t> threads_;
  std::unique_ptr<unsigned char[]> buffers_[kBuffers];
  std::mutex mutex_;
  std::condition_variable changed_;
  long done_[kBuffers] = {};    // the chunk (plus one) each buffer holds
  long next_ = 0, written_ = 0; // chunks
  long failed_ = LONG_MAX;      // the first chunk that does not fit
  bool allocated_ = true, stop_ = false;
};

void write_rows(fitsfile *fptr, oi2_table *table, const std::vector<OutColumn> &cols,
                STATUS *pStatus) {
  long rowlength = 0;
  fits_read_key(fptr, TLONG, "NAXIS1", &rowlength, nullptr, pStatus);
  if (*pStatus || table->numrec == 0 || rowlength == 0)
    return;
  ChunkEncoder encoder(cols, rowlength, table->numrec);
  if (!encoder.allocated())
    return fail(pStatus, MEMORY_ALLOCATION, "no memory for the rows of a table");
  for (long k = 0; k < encoder.chunks() && *pStatus == 0; ++k) {
    unsigned char *bytes = encoder.take(k);
    if (!bytes)
      return fail(pStatus, NUM_OVERFLOW, "a value does not fit its column's format");
    fits_write_tblbytes(fptr, encoder.first(k) + 1, 1, encoder.rows(k) * rowlength, bytes,
                        pStatus);
    encoder.give_back(k);
  }
}

// The heap of kept variable-length columns goes right after the rows.
void write_heap(fitsfile *fptr, const oi2_kept *kept, STATUS *pStatus) {
  if (*pStatus || !kept || kept->heap.empty())
    return;
  fits_modify_key_lng(fptr, "PCOUNT", long(kept->heap.size()), nullptr, pStatus);
  fits_set_hdustruc(fptr, pStatus);
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  ffmbyt(fptr, data + fptr->Fptr->heapstart, IGNORE_EOF, pStatus);
  ffpbyt(fptr, LONGLONG(kept->heap.size()), const_cast<unsigned char *>(kept->heap.data()),
         pStatus);
}

bool check_columns(const oi2_table *table, STATUS *pStatus) {
  const Kind &kind = kind_of(table->kind);
  for (int i = 0; i < kind.ncolumns; ++i) {
    ColumnField f = column_field(const_cast<oi2_table *>(table), kind.columns[i]);
    if (*f.present && !f.data && table->numrec > 0) {
      fail(pStatus, NULL_INPUT_PTR, "a present column has no block");
      return false;
    }
  }
  // Kept columns hold the rows read, which a caller cannot add to.
  if (table->kept)
    for (const KeptColumn &k : table->kept->columns)
      if (k.bytes.size() < std::size_t(table->numrec) * std::size_t(k.width)) {
        fail(pStatus, BAD_ROW_NUM, ("kept column " + k.name +
                                    " holds fewer rows than the table").c_str());
        return false;
      }
  return true;
}

void write_data_unit(fitsfile *fptr, const std::vector<unsigned char> &data, STATUS *pStatus) {
  if (*pStatus || data.empty())
    return;
  LONGLONG head, start, end;
  fits_get_hduaddrll(fptr, &head, &start, &end, pStatus);
  ffmbyt(fptr, start, IGNORE_EOF, pStatus);
  ffpbyt(fptr, LONGLONG(data.size()), const_cast<unsigned char *>(data.data()), pStatus);
}

void write_primary(fitsfile *fptr, const oi2_primary *primary, STATUS *pStatus) {
  auto *head = const_cast<oi2_table *>(&primary->head);
  const oi2_kept *kept = head->kept;
  std::vector<long> naxes = kept ? kept->naxes : std::vector<long>{};
  fits_create_img(fptr, kept ? kept->bitpix : 8, int(naxes.size()), naxes.data(), pStatus);
  // CFITSIO's two COMMENT cards on the FITS standard: the kept cards hold
  // the file's own.
  for (int i = 0; i < 2 && *pStatus == 0; ++i) {
    STATUS status = 0;
    fits_delete_key(fptr, "COMMENT", &status);
  }
  if (check_header_text(head, pStatus))
    HeaderComposer(fptr, head, {}).write(pStatus);
  if (kept)
    write_data_unit(fptr, kept->data, pStatus);
  if (kept && kept->checksum)
    fits_write_chksum(fptr, pStatus);
}

void write_other(fitsfile *fptr, const oi2_other *other, STATUS *pStatus) {
  fits_create_hdu(fptr, pStatus);
  for (const char *card : other->cards)
    fits_write_record(fptr, card, pStatus);
  fits_set_hdustruc(fptr, pStatus);
  write_data_unit(fptr, other->data, pStatus);
  if (other->checksum)
    fits_write_chksum(fptr, pStatus);
}

} // namespace

STATUS oi2_write_table(fitsfile *fptr, const oi2_table *ctable, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  auto *table = const_cast<oi2_table *>(ctable); // read only; the views are shared
  if (table->kind <= OI2_PRIMARY || table->kind >= OI2_NKINDS)
    return *pStatus = NOT_BTABLE;
  if (table->kept && table->kept->partial) {
    fail(pStatus, BAD_OPTION, "the table was read in part; writing it would lose the rest");
    return *pStatus;
  }
  if (!check_columns(table, pStatus))
    return *pStatus;
  if (!check_header_text(table, pStatus))
    return *pStatus;
  const oi2_kept *kept = table->kept;
  std::vector<OutColumn> cols = out_columns(table);
  if (kept && kept->read)
    create_read_table(fptr, table, cols, pStatus);
  else
    create_built_table(fptr, table, cols, pStatus);
  write_rows(fptr, table, cols, pStatus);
  write_heap(fptr, kept, pStatus);
  if (kept && kept->checksum)
    fits_write_chksum(fptr, pStatus);
  return *pStatus;
}

namespace {

// Writes into the new file the primary HDU, then the tables and kept
// extensions in file order (tables built here at the end).
void write_hdus(fitsfile *fptr, const oi2_dataset *pData, STATUS *pStatus) {
  write_primary(fptr, &pData->primary, pStatus);
  struct Item {
    long hdu;
    const oi2_table *table;
    const oi2_other *other;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < pData->ntables; ++i) {
    int hdu = pData->tables[i]->hdu;
    items.push_back({hdu > 0 ? hdu : LONG_MAX, pData->tables[i], nullptr});
  }
  for (std::size_t i = 0; i < pData->nothers; ++i)
    items.push_back({pData->others[i]->hdu, nullptr, pData->others[i]});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item &a, const Item &b) { return a.hdu < b.hdu; });
  for (const Item &item : items) {
    if (*pStatus)
      break;
    if (item.table)
      oi2_write_table(fptr, item.table, pStatus);
    else
      write_other(fptr, item.other, pStatus);
  }
}

// Closed with a status of its own, so that a failed file is still closed
// whole; the first failure is the one returned.
void close_written(fitsfile *fptr, STATUS *pStatus) {
  STATUS closing = 0;
  fits_close_file(fptr, &closing);
  if (*pStatus == 0)
    *pStatus = closing;
}

void write_dataset(const char *filename, const oi2_dataset *pData, STATUS *pStatus) {
  fitsfile *fptr;
  if (fits_create_file(&fptr, filename, pStatus))
    return;
  write_hdus(fptr, pData, pStatus);
  close_written(fptr, pStatus);
}

bool writable(const oi2_dataset *pData, STATUS *pStatus) {
  if (pData->partial)
    fail(pStatus, BAD_OPTION, "the dataset was read in part; writing it would lose the rest");
  return *pStatus == 0;
}

// A memory file grows by this much at a time (CFITSIO reallocates it).
constexpr std::size_t kMemoryGrowth = std::size_t(1) << 20;

// CFITSIO's reallocation of a memory file, each new byte zeroed: CFITSIO
// reads a table's padding before it writes it, which then holds no stray
// bytes of the heap.
void *grow_zeroed(void *block, std::size_t size) {
  const std::size_t before = block ? malloc_usable_size(block) : 0;
  void *grown = std::realloc(block, size);
  if (grown) {
    const std::size_t after = malloc_usable_size(grown);
    if (after > before)
      std::memset(static_cast<char *>(grown) + before, 0, after - before);
  }
  return grown;
}

} // namespace

STATUS oi2_write(const char *filename, const oi2_dataset *pData, STATUS *pStatus) {
  if (*pStatus || !writable(pData, pStatus))
    return *pStatus;
  write_whole_file(
      filename, [pData](const char *name, STATUS *s) { write_dataset(name, pData, s); },
      pStatus);
  return *pStatus;
}

STATUS oi2_write_memory(const oi2_dataset *pData, void **pBuffer, size_t *pSize,
                        STATUS *pStatus) {
  *pBuffer = nullptr;
  *pSize = 0;
  if (*pStatus || !writable(pData, pStatus))
    return *pStatus;
  void *buffer = nullptr;
  std::size_t allocated = 0;
  fitsfile *fptr;
  if (fits_create_memfile(&fptr, &buffer, &allocated, kMemoryGrowth, grow_zeroed, pStatus)) {
    std::free(buffer);
    return *pStatus;
  }
  write_hdus(fptr, pData, pStatus);
  // The file's length, once CFITSIO has completed and flushed its last HDU:
  // the buffer is larger by what it grew ahead.
  LONGLONG length = 0;
  if (*pStatus == 0 && fits_flush_file(fptr, pStatus) == 0)
    length = fptr->Fptr->logfilesize;
  close_written(fptr, pStatus);
  if (*pStatus) {
    std::free(buffer);
    return *pStatus;
  }
  if (void *fitted = std::realloc(buffer, std::max<LONGLONG>(length, 1)))
    buffer = fitted; // else the larger buffer serves as well
  *pBuffer = buffer;
  *pSize = std::size_t(length);
  return 0;
}
