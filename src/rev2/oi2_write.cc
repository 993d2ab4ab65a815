// The revision-2 writer: one generic writer for the nine tables, the
// primary header and the kept extensions.  Each table is written in the
// revision it holds with the standard's formats; a read table's header is
// composed from the file's cards in their order (HeaderComposer), a built
// table gets CFITSIO's; rows are encoded a bounded chunk at a time.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include <tuple>

// CFITSIO's byte-level and value-parsing calls; the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "diagnostics.h"
#include "encode.h"
#include "oi2_kept.h"
#include "staged_file.h"
#include "work_pool.h"

using namespace oifits;

namespace {

constexpr long kChunkBytes = 1 << 20;

// The threads that encode a file's rows, at most, and the chunks' buffers,
// taken in turn.  With the rows' blocks reserved the page cache takes
// about 5 GB/s, and an encoder gives 2 to 3 GB/s of the narrow tables'
// cells while it competes for memory with the copy: two left the writing
// thread waiting about a third of the rows' time.
constexpr std::size_t kEncoders = 4, kBuffers = 2 * kEncoders;

// The encoders a file's rows get: one a core beside the calling thread's,
// up to kEncoders.
int encoder_threads() {
  return int(std::clamp<unsigned>(machine_cores() - 1, 1, unsigned(kEncoders)));
}

// A buffer of the block a file's tables are encoded into: a whole chunk
// that ends past a boundary of its grid, of rows of up to 64 KiB.
constexpr long kBlockChunk = kChunkBytes + kChunkBytes / 16;

// The memory's pages.
constexpr std::size_t kPage = 4096;

// The rows of a whole chunk of a table.
long chunk_rows(long rowlength) { return std::max(1L, kChunkBytes / rowlength); }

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
  // The distance above lo, unsigned: one compare a value, which vectorises.
  const std::uint32_t span = std::uint32_t(hi) - std::uint32_t(lo);
  std::uint32_t beyond = 0;
  for (long i = 0; i < n; ++i)
    beyond |= std::uint32_t(std::uint32_t(v[i]) - std::uint32_t(lo) > span);
  return beyond == 0;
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

// The cells of n rows from `src`, `count` values each, `step` bytes
// apart in the block and `bytes` in a cell: with Count, a count the
// compiler knows, the loop over a cell unrolls.
template <long Count, class Code>
bool encode_cells(const unsigned char *src, std::size_t step, long bytes, long count,
                  long rowlength, long n, unsigned char *out, Code code) {
  if constexpr (Count > 0)
    count = Count;
  bool fits = true;
  for (long r = 0; r < n; ++r, out += rowlength, src += count * step)
    for (long v = 0; v < count; ++v)
      fits &= code(src + v * step, out + v * bytes);
  return fits;
}

// Encodes the values of one model column of rows [first, first + n) from
// `src`, `step` bytes each in the block; false when one does not fit.
template <class Code>
bool encode_values(const OutColumn &c, const unsigned char *src, std::size_t step,
                   long rowlength, long n, unsigned char *buffer, Code code) {
  // Locals, so that the stores (which may alias anything) do not reload them.
  const long bytes = c.desc->item.type == OI2_STRING ? c.width : stored_size(c.datatype);
  unsigned char *out = buffer + c.at;
  switch (c.values) {
  case 1:
    return encode_cells<1>(src, step, bytes, 1, rowlength, n, out, code);
  case 4: // the narrow tables' channels
    return encode_cells<4>(src, step, bytes, 4, rowlength, n, out, code);
  default:
    return encode_cells<0>(src, step, bytes, c.values, rowlength, n, out, code);
  }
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

// The block a file's tables are encoded into, kept from table to table,
// so that its pages (huge pages where it is large) are faulted in once.
class ChunkBlock {
public:
  // At least `bytes`, not cleared; null when out of memory.
  unsigned char *reserve(std::size_t bytes) {
    if (bytes > size_) {
      block_.reset();
      block_.reset(static_cast<unsigned char *>(allocate_block(bytes, 1, false)));
      size_ = block_ ? bytes : 0;
    }
    return block_.get();
  }

private:
  struct Free {
    void operator()(unsigned char *p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> block_;
  std::size_t size_ = 0;
};

// Where a file's tables go beside CFITSIO: the block their rows are
// encoded into, the threads that encode them (made at the first table of
// many chunks) and, for a new disk file of the writer's own, a descriptor
// of that file that rows are written through.
struct RowOutput {
  ChunkBlock block;
  std::unique_ptr<WorkPool> encoders;
  int fd = -1;

  RowOutput() = default;
  // For a dataset with a table of many chunks, the encoders are made and
  // the block's pages faulted in (on the encoders) before the first HDU,
  // while the calling thread writes the headers and small tables.
  void prepare(const oi2_dataset &data);
  RowOutput(const RowOutput &) = delete;
  RowOutput &operator=(const RowOutput &) = delete;
  ~RowOutput() {
    if (fd >= 0)
      close(fd);
  }
};

void RowOutput::prepare(const oi2_dataset &data) {
  // A rough test, that a table's rows hold more than a chunk's bytes in a
  // value of 8 bytes a channel; a table it misses makes the threads itself.
  bool many = false;
  for (std::size_t i = 0; i < data.ntables; ++i)
    many |= double(data.tables[i]->numrec) * std::max(1, data.tables[i]->nwave) * 8 > kChunkBytes;
  if (!many)
    return;
  encoders.reset(new (std::nothrow) WorkPool(encoder_threads()));
  const std::size_t bytes = kBuffers * std::size_t(kBlockChunk);
  unsigned char *pages = block.reserve(bytes);
  if (!encoders || !pages)
    return;
#ifdef MADV_POPULATE_WRITE
  // The bytes are left as they are: the encoders may write the first
  // chunks meanwhile.  A part a thread, in whole pages.
  const std::size_t threads = std::max<std::size_t>(1, encoders->size()),
                    part = (bytes / threads + kPage - 1) / kPage * kPage;
  for (std::size_t at = 0; at < bytes; at += part)
    encoders->submit([pages, at, n = std::min(part, bytes - at)] {
      madvise(pages + at, n, MADV_POPULATE_WRITE);
    });
#endif
}

// Encodes a table's rows a chunk at a time: on the file's encoder threads
// while the caller's thread writes the chunks before, so that encoding
// costs little beside the write, or, for a table of one chunk (or where no
// thread can be made), on the caller's thread.  The caller's thread also
// encodes a chunk no thread has taken when it is the next to write (the
// first, while the threads start), and the first chunks of a table of
// many are smaller, so that a write waits little.  Chunks are taken in
// turn, chunk k once chunk k - kBuffers is written (its buffer,
// k % kBuffers, is free), and chunk k is ready once done_[k % kBuffers]
// is k + 1.
class ChunkEncoder {
public:
  // `at`: where the rows go on the file's own descriptor, the file offset
  // of the first (each chunk then ends on the first row past a boundary of
  // grid(k), which its write ends on), else -1.
  ChunkEncoder(const std::vector<OutColumn> &cols, long rowlength, long numrec, LONGLONG at,
               RowOutput &out)
      : cols_(cols), rowlength_(rowlength), chunk_(chunk_rows(rowlength)),
        tile_(std::max(1L, kTileBytes / rowlength)) {
    for (long first = 0, k = 0; first < numrec; ++k) {
      starts_.push_back(first);
      if (numrec <= chunk_)
        first = numrec;
      else if (at < 0)
        first += std::max(1L, chunk_ >> ramp(k));
      else // the first row to end at or past the grid's next boundary
        first = long((((at + first * rowlength) / grid(k) + 1) * grid(k) - at + rowlength - 1) /
                     rowlength);
      first = std::min(first, numrec);
    }
    starts_.push_back(numrec);
    const long chunks = this->chunks();
    // Not cleared: a chunk's rows are encoded whole.  Whole chunks of
    // every table fit the same block (one that ends on the first row past
    // a boundary of the grid holds the grid's bytes and a row at most).
    stride_ = std::size_t(std::min((kChunkBytes + rowlength - 1) / rowlength, numrec) * rowlength);
    buffers_ = chunks > 1 ? kBuffers : 1;
    block_ = out.block.reserve(
        chunks > 1 ? kBuffers * std::max<std::size_t>(kBlockChunk, stride_) : stride_);
    if (!block_ || chunks == 1)
      return;
    if (!out.encoders)
      out.encoders.reset(new (std::nothrow) WorkPool(encoder_threads()));
    pool_ = out.encoders && out.encoders->size() ? out.encoders.get() : nullptr;
    for (std::size_t t = 0; pool_ && t < pool_->size(); ++t)
      pool_->submit([this] { encode_chunks(); });
  }
  ChunkEncoder(const ChunkEncoder &) = delete;
  ChunkEncoder &operator=(const ChunkEncoder &) = delete;
  ~ChunkEncoder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    free_.notify_all();
    if (pool_)
      pool_->wait();
  }

  // The chunks before the first whole one are each half the next: bytes
  // of chunk k's grid.
  static LONGLONG grid(long k) { return LONGLONG(kChunkBytes) >> ramp(k); }

  bool allocated() const { return block_ != nullptr; }
  long rowlength() const { return rowlength_; }
  long numrec() const { return starts_.back(); }
  long chunks() const { return long(starts_.size()) - 1; }
  long first(long k) const { return starts_[k]; }
  long rows(long k) const { return starts_[k + 1] - starts_[k]; }

  // The bytes of chunk k, or null when a value does not fit its column.
  unsigned char *take(long k) {
    if (!pool_)
      return encode_chunk(k) ? buffer(k) : nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (next_ == k && failed_ > k) {
      next_ = k + 1;
      lock.unlock();
      const bool encoded = encode_chunk(k);
      lock.lock();
      if (!encoded)
        failed_ = std::min(failed_, k);
      return encoded ? buffer(k) : nullptr;
    }
    ready_.wait(lock, [&] { return done_[k % kBuffers] == k + 1 || failed_ <= k; });
    return failed_ <= k ? nullptr : buffer(k);
  }

  // Chunk k is written: its buffer is free for chunk k + kBuffers.
  void give_back(long k) {
    if (!pool_)
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = k + 1;
    }
    free_.notify_one(); // one buffer, for one encoder
  }

private:
  // Chunks before the first whole one, each half the next.
  static constexpr long kRamp = 3;
  static long ramp(long k) { return std::max(0L, kRamp - k); }
  // Rows are encoded a tile at a time, column by column, so that the
  // tile's bytes stay in the core's nearest cache while each column is
  // stored into them.
  static constexpr long kTileBytes = 32 << 10;

  unsigned char *buffer(long k) { return block_ + (std::size_t(k) % buffers_) * stride_; }

  bool encode_chunk(long k) {
    unsigned char *out = buffer(k);
    for (long r = 0; r < rows(k); r += tile_)
      if (!encode(cols_, rowlength_, first(k) + r, std::min(tile_, rows(k) - r),
                  out + r * rowlength_))
        return false;
    return true;
  }

  void encode_chunks() {
    for (;;) {
      long k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [&] { return stop_ || next_ - written_ < long(kBuffers); });
        if (stop_ || next_ >= chunks() || failed_ < next_)
          return;
        k = next_++;
      }
      const bool encoded = encode_chunk(k);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (encoded)
          done_[k % kBuffers] = k + 1;
        else
          failed_ = std::min(failed_, k);
      }
      ready_.notify_one(); // the writing thread
    }
  }

  const std::vector<OutColumn> &cols_;
  const long rowlength_, chunk_, tile_;
  std::vector<long> starts_; // the first row of each chunk, then numrec
  WorkPool *pool_ = nullptr; // the encoders, unless the table is encoded here
  unsigned char *block_;
  std::size_t buffers_, stride_; // buffers in the block, bytes each
  std::mutex mutex_;
  std::condition_variable ready_, free_; // a chunk encoded, a buffer written
  long done_[kBuffers] = {};    // the chunk (plus one) each buffer holds
  long next_ = 0, written_ = 0; // chunks
  long failed_ = LONG_MAX;      // the first chunk that does not fit
  bool stop_ = false;
};

// Writes the pieces at `at` in the file, all of them; false on failure.
bool write_fully(int fd, iovec *piece, int pieces, off_t at) {
  while (pieces > 0) {
    const ssize_t n = pwritev(fd, piece, pieces, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    at += n;
    std::size_t left = std::size_t(n);
    for (; pieces > 0 && left >= piece->iov_len; ++piece, --pieces)
      left -= piece->iov_len;
    if (pieces > 0) {
      piece->iov_base = static_cast<char *>(piece->iov_base) + left;
      piece->iov_len -= left;
    }
  }
  return true;
}

// Where a table's rows start in the file, once CFITSIO's records are
// written and let go; -1 on failure.
LONGLONG rows_offset(fitsfile *fptr, STATUS *pStatus) {
  FITSfile *file = fptr->Fptr;
  if (file->datastart == DATA_UNDEFINED && fits_set_hdustruc(fptr, pStatus) > 0)
    return -1;
  return fits_flush_buffer(fptr, TRUE, pStatus) > 0 ? -1 : file->datastart;
}

// Writes a table's rows on the file's own descriptor at `start`, past
// CFITSIO's buffers, in pieces that end on the chunks' grid (what each
// chunk leaves past it goes with the next): the page cache takes a write
// best in large pieces on the boundaries of its large folios, about a
// tenth faster than in pieces that end on any page.  The data unit's last
// partial record is written by CFITSIO from its buffer with its fill, as
// it would have; CFITSIO is told how long the file has grown, so that what
// it reads back it reads from the file.
void write_rows_direct(fitsfile *fptr, ChunkEncoder &encoder, LONGLONG start, int fd,
                       STATUS *pStatus) {
  const long rowlength = encoder.rowlength(), total = encoder.numrec() * rowlength,
             direct = total / IOBUFLEN * IOBUFLEN;
  // The rows' blocks reserved first, as numpy reserves a large array's
  // before writing it: the page cache then takes the write without
  // reserving them page by page, about a third faster.  Where the file
  // system refuses, the write reserves them as it goes; a disk too full
  // for them fails the write as before.
  fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(start), off_t(total));
  std::vector<unsigned char> carry; // the rows' bytes from `written` on, not yet written
  long written = 0;
  for (long k = 0; k < encoder.chunks(); ++k) {
    unsigned char *bytes = encoder.take(k);
    if (!bytes)
      return fail(pStatus, NUM_OVERFLOW, "a value does not fit its column's format");
    const long size = encoder.rows(k) * rowlength, end = encoder.first(k) * rowlength + size;
    const LONGLONG grid = ChunkEncoder::grid(k);
    const long upto = end >= direct ? direct : long((start + end) / grid * grid - start);
    long used = 0; // of the chunk
    if (upto > written) {
      const long old = std::min(long(carry.size()), upto - written);
      used = upto - written - old;
      iovec pieces[2] = {{carry.data(), std::size_t(old)}, {bytes, std::size_t(used)}};
      if (!write_fully(fd, pieces, 2, off_t(start + written)))
        return fail(pStatus, WRITE_ERROR, "cannot write the rows of a table");
      carry.erase(carry.begin(), carry.begin() + old);
      written = upto;
    }
    carry.insert(carry.end(), bytes + used, bytes + size);
    encoder.give_back(k);
  }
  FITSfile *file = fptr->Fptr;
  file->filesize = std::max(file->filesize, start + direct);
  file->logfilesize = std::max(file->logfilesize, start + direct);
  if (!carry.empty())
    fits_write_tblbytes(fptr, direct / rowlength + 1, direct % rowlength + 1, long(carry.size()),
                        carry.data(), pStatus);
}

void write_rows(fitsfile *fptr, oi2_table *table, const std::vector<OutColumn> &cols,
                RowOutput &out, STATUS *pStatus) {
  long rowlength = 0;
  fits_read_key(fptr, TLONG, "NAXIS1", &rowlength, nullptr, pStatus);
  if (*pStatus || table->numrec == 0 || rowlength == 0)
    return;
  // A table of many chunks goes on the file's own descriptor, where it has one.
  const bool direct = out.fd >= 0 && table->numrec > chunk_rows(rowlength);
  const LONGLONG start = direct ? rows_offset(fptr, pStatus) : -1;
  if (*pStatus)
    return;
  ChunkEncoder encoder(cols, rowlength, table->numrec, start, out);
  if (!encoder.allocated())
    return fail(pStatus, MEMORY_ALLOCATION, "no memory for the rows of a table");
  if (direct)
    return write_rows_direct(fptr, encoder, start, out.fd, pStatus);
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

// A table as oi2_write_table writes it, its rows through `out`.
STATUS write_table(fitsfile *fptr, const oi2_table *ctable, RowOutput &out, STATUS *pStatus) {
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
  write_rows(fptr, table, cols, out, pStatus);
  write_heap(fptr, kept, pStatus);
  if (kept && kept->checksum)
    fits_write_chksum(fptr, pStatus);
  return *pStatus;
}

// Writes into the new file the primary HDU, then the tables and kept
// extensions in file order (tables built here at the end).
void write_hdus(fitsfile *fptr, const oi2_dataset *pData, RowOutput &out, STATUS *pStatus) {
  out.prepare(*pData);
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
      write_table(fptr, item.table, out, pStatus);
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

// `own_file`: the name is of a new disk file in a folder of the writer's
// own, which the rows may then be written to directly.
void write_dataset(const char *filename, const oi2_dataset *pData, bool own_file,
                   STATUS *pStatus) {
  fitsfile *fptr;
  if (fits_create_file(&fptr, filename, pStatus))
    return;
  RowOutput out;
  if (own_file)
    out.fd = open(filename, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  write_hdus(fptr, pData, out, pStatus);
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

STATUS oi2_write_table(fitsfile *fptr, const oi2_table *table, STATUS *pStatus) {
  RowOutput out;
  return write_table(fptr, table, out, pStatus);
}

STATUS oi2_write(const char *filename, const oi2_dataset *pData, STATUS *pStatus) {
  if (*pStatus || !writable(pData, pStatus))
    return *pStatus;
  // The name differs from the caller's only where it is staged: a plain
  // disk file in a private folder.
  write_whole_file(
      filename,
      [pData, filename](const char *name, STATUS *s) {
        write_dataset(name, pData, name && filename && std::strcmp(name, filename) != 0, s);
      },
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
  RowOutput out;
  write_hdus(fptr, pData, out, pStatus);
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
