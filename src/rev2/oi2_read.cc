// The revision-2 reader: one generic reader for the nine tables of either
// revision, following the kinds of layout.cc.  Header cards are sorted into
// the model's keywords and kept cards, and kept in the file's order as the
// items the writer composes the header from; rows are read as raw bytes a
// bounded chunk at a time and decoded straight into the column blocks.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

// CFITSIO's byte-level and value-parsing calls; the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "decode.h"
#include "diagnostics.h"
#include "file_bytes.h"
#include "header_guard.h"
#include "oi2_kept.h"
#include "work_pool.h"

using namespace oifits;

namespace {

constexpr long kChunkBytes = 1 << 20; // of raw rows read at once
constexpr int kMostThreads = 64;

// What a read takes of the file, and the threads it decodes on.
struct Plan {
  unsigned kinds = 0;               // bit k: tables of kind k; 0: all
  bool all_columns = true;
  std::vector<std::string> columns; // else those named
  WorkPool *pool = nullptr;         // null: the reading thread decodes
  const FileBytes *bytes = nullptr; // where the pool's jobs read their rows
  BufferRing ring;                  // of raw rows, for every table
  bool partial = false;             // something was left out
  LONGLONG in_memory = 0;           // bytes of a file read from memory, else 0

  bool wants(oi2_kind kind) const { return kinds == 0 || (kinds >> kind & 1u); }
  bool wants(const std::string &column) const {
    return all_columns || std::find(columns.begin(), columns.end(), column) != columns.end();
  }
};

struct FileCloser {
  void operator()(fitsfile *f) const {
    STATUS status = 0;
    fits_close_file(f, &status);
  }
};
using File = std::unique_ptr<fitsfile, FileCloser>;

struct TableFree {
  void operator()(oi2_table *t) const { oi2_table_free(t); }
};
using Table = std::unique_ptr<oi2_table, TableFree>;

std::string keyword_of(const char *card) {
  std::string name(card, strnlen(card, 8));
  if (name == "HIERARCH")
    return name;
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

// Whether a byte may stand in a header (FITS allows only printable ASCII).
bool printable(char c) { return c >= ' ' && c <= '~'; }

// The card as the writer's fits_write_record writes it and fits_read_record
// gives it back: bytes FITS does not allow blanked, the keyword name
// upper-cased (its first 8 characters and, but for commentary cards, all
// up to the '=', as of a HIERARCH card), trailing blanks dropped.  Cards
// are sorted and kept in this form, so that what the model holds is what
// a file written from it holds.  True when the card changed.
bool clean_card(char *card) {
  bool changed = false;
  std::size_t n = std::strlen(card);
  std::size_t name = 8;
  const bool commentary = strncasecmp(card, "COMMENT ", 8) == 0 ||
                          strncasecmp(card, "HISTORY ", 8) == 0 ||
                          strncasecmp(card, "CONTINUE", 8) == 0 ||
                          std::strncmp(card, "        ", 8) == 0;
  if (const char *equals = commentary ? nullptr : std::strchr(card, '='))
    name = std::max<std::size_t>(name, equals - card);
  for (std::size_t i = 0; i < n; ++i) {
    char c = printable(card[i]) ? card[i] : ' ';
    if (i < name)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    changed |= c != card[i];
    card[i] = c;
  }
  while (n > 0 && card[n - 1] == ' ')
    card[--n] = '\0';
  return changed;
}

const char *const kCleaned = "header cards with bytes FITS does not allow, or a keyword "
                             "in lower case, read as the writer writes them";

// A column name as the writer's TTYPE card gives it back.
std::string clean_name(const char *name) {
  std::string clean(name);
  std::replace_if(clean.begin(), clean.end(), [](char c) { return !printable(c); }, ' ');
  return clean.substr(0, clean.find_last_not_of(' ') + 1);
}

// A column-numbered keyword (TTYPE7): its root and number, else number 0.
int column_number(const std::string &key, int tfield, std::string *root) {
  std::size_t digits = key.find_first_of("0123456789");
  if (digits == std::string::npos || digits == 0 || key[0] != 'T' ||
      key.find_first_not_of("0123456789", digits) != std::string::npos)
    return 0;
  int n = std::atoi(key.c_str() + digits);
  if (n < 1 || n > tfield)
    return 0;
  *root = key.substr(0, digits);
  return n;
}

bool is_structural(const std::string &key, bool primary) {
  static const char *const kTable[] = {"XTENSION", "BITPIX", "NAXIS", "NAXIS1",
                                       "NAXIS2", "PCOUNT", "GCOUNT", "TFIELDS",
                                       "EXTNAME", "END"};
  static const char *const kPrimary[] = {"SIMPLE", "BITPIX", "NAXIS", "EXTEND", "END"};
  if (primary) {
    if (key.compare(0, 5, "NAXIS") == 0 && key.size() > 5 &&
        key.find_first_not_of("0123456789", 5) == std::string::npos)
      return true;
    return std::find_if(std::begin(kPrimary), std::end(kPrimary),
                        [&](const char *k) { return key == k; }) != std::end(kPrimary);
  }
  // CFITSIO takes any name starting with THEAP for THEAP: kept, it would
  // place the written table's heap inside its rows.
  if (key.compare(0, 5, "THEAP") == 0)
    return true;
  return std::find_if(std::begin(kTable), std::end(kTable),
                      [&](const char *k) { return key == k; }) != std::end(kTable);
}

// A card as ffpsvc parses it: CFITSIO reads a CONTINUE card as commentary,
// so its value goes under another name.
std::string parsable(const char *card) {
  std::string line(card);
  if (keyword_of(card) == "CONTINUE")
    line = "PART    = " + (line.size() > 10 ? line.substr(10) : "");
  return line;
}

// The comment of a card (a CONTINUE card's too).
std::string comment_of(const char *card) {
  char value[FLEN_VALUE], comment[FLEN_COMMENT];
  STATUS status = 0;
  ffpsvc(const_cast<char *>(parsable(card).c_str()), value, comment, &status);
  return status ? "" : comment;
}

// The text of a card's quoted value (a CONTINUE card's too); false when
// its value is not a text.
bool text_value(const char *card, std::string *text) {
  char value[FLEN_VALUE], out[FLEN_VALUE];
  STATUS status = 0;
  ffpsvc(const_cast<char *>(parsable(card).c_str()), value, nullptr, &status);
  if (status || value[0] != '\'' || ffc2s(value, out, &status))
    return false;
  *text = out;
  return true;
}

void drop_trailing_blanks(std::string &text) {
  text.erase(text.find_last_not_of(' ') + 1);
}

// Parses a model keyword's value from its item into the field and the
// item; false when the card holds no value of the keyword's type.
bool parse_keyword(HeaderItem &item, const KeywordSpec &desc, void *fieldp) {
  char value[FLEN_VALUE];
  STATUS status = 0;
  ffpsvc(const_cast<char *>(item.images[0].c_str()), value, nullptr, &status);
  if (status || !value[0])
    return false;
  switch (desc.item.type) {
  case OI2_STRING: {
    if (value[0] != '\'')
      return false;
    auto *key = static_cast<oi2_text_key *>(fieldp);
    std::snprintf(key->value, OI2_TEXT_SIZE, "%s", model_text(item.text).c_str());
    key->present = 1;
    return true;
  }
  case OI2_INT: {
    long v;
    if (ffc2i(value, &v, &status) || v < INT_MIN || v > INT_MAX)
      return false;
    auto *key = static_cast<oi2_int_key *>(fieldp);
    key->value = static_cast<int>(v);
    key->present = 1;
    item.number = double(v);
    return true;
  }
  default: {
    double v;
    if (ffc2d(value, &v, &status))
      return false;
    auto *key = static_cast<oi2_real_key *>(fieldp);
    key->value = v;
    key->present = 1;
    item.number = v;
    return true;
  }
  }
}

// Where a model column's cells are in the file's rows, and how to decode.
struct Source {
  const ColumnSpec *desc;
  int colnum;
  int stored;   // CFITSIO type code of the stored values
  long offset;  // of the cell in a row
  long width;   // bytes of the cell (text)
  long values;  // values a row in the model
  double scale, zero;
  Decoder plain; // a cast that cannot fail, else null: convert checks
  StoredForm *copy; // where the stored cells are kept too, else null
};

template <class In, class Out>
bool convert(const unsigned char *src, long n, Out *out, const Source &s) {
  const bool scaled = s.scale != 1.0 || s.zero != 0.0;
  for (long v = 0; v < n; ++v, src += sizeof(In))
    if (!decode_number(load_be<In>(src), s.scale, s.zero, scaled, out + v))
      return false;
  return true;
}

template <class Out>
bool convert_numeric(const unsigned char *src, long n, Out *out, const Source &s) {
  if (s.plain)
    return s.plain(src, n, out), true;
  bool fits = true;
  with_stored_type(s.stored, [&](auto in) { fits = convert<decltype(in)>(src, n, out, s); });
  return fits;
}

// The shared decoder of an unscaled numeric column whose values all fit
// the model's type (any number fits a float or a double; B, I and J fit
// 32 bits), else null.
Decoder plain_decoder(oi2_type type, int stored, double scale, double zero) {
  if (scale != 1.0 || zero != 0.0)
    return nullptr;
  switch (type) {
  case OI2_INT:
    return stored == TLONGLONG ? nullptr : numeric_decoder<int32_t>(stored);
  case OI2_FLOAT:
    return numeric_decoder<float>(stored);
  case OI2_DOUBLE:
    return numeric_decoder<double>(stored);
  default:
    return nullptr;
  }
}

bool numeric(int stored) {
  return stored == TBYTE || stored == TSHORT || stored == TLONG ||
         stored == TLONGLONG || stored == TFLOAT || stored == TDOUBLE;
}

// Whether the stored type decodes into the model's type.
bool decodes(oi2_type type, int stored) {
  switch (type) {
  case OI2_INT:
    return stored == TBYTE || stored == TSHORT || stored == TLONG || stored == TLONGLONG;
  case OI2_FLOAT:
  case OI2_DOUBLE:
    return numeric(stored);
  case OI2_BOOL:
    return stored == TLOGICAL;
  case OI2_STRING:
    return stored == TSTRING;
  default:
    return stored == TCOMPLEX || stored == TDBLCOMPLEX;
  }
}

// Decodes one row's cell into the column block at `out`; false when a value
// does not fit.  Returns through *cut whether a text was cut at 70.
bool decode_cell(const unsigned char *row, const Source &s, void *out, bool *cut) {
  const unsigned char *src = row + s.offset;
  switch (s.desc->item.type) {
  case OI2_INT:
    return convert_numeric(src, s.values, static_cast<int32_t *>(out), s);
  case OI2_FLOAT:
    return convert_numeric(src, s.values, static_cast<float *>(out), s);
  case OI2_DOUBLE:
    return convert_numeric(src, s.values, static_cast<double *>(out), s);
  case OI2_BOOL:
    decode_flags(src, s.values, static_cast<char *>(out));
    return true;
  case OI2_STRING: {
    auto *text = static_cast<char *>(out);
    long kept = text_length(src, s.width, OI2_TEXT_SIZE - 1, cut);
    std::memcpy(text, src, kept);
    text[kept] = '\0';
    return true;
  }
  default: {
    auto *pairs = static_cast<float *>(out);
    if (s.stored == TCOMPLEX)
      for (long v = 0; v < 2 * s.values; ++v)
        pairs[v] = load_be<float>(src + 4 * v);
    else
      for (long v = 0; v < 2 * s.values; ++v)
        pairs[v] = static_cast<float>(load_be<double>(src + 8 * v));
    return true;
  }
  }
}

// Reads the bytes [from, to) of the file straight into `out`.  The bounds
// come from CFITSIO's reading of the header, which may have overflowed: a
// range that is not inside the file is a failure.
void read_range(fitsfile *fptr, LONGLONG from, LONGLONG to, std::vector<unsigned char> &out,
                STATUS *pStatus) {
  if (*pStatus || to == from)
    return;
  if (from < 0 || to < from || to > fptr->Fptr->logfilesize)
    return fail(pStatus, READ_ERROR, "data runs past the end of the file");
  out.resize(to - from);
  ffmbyt(fptr, from, REPORT_EOF, pStatus);
  ffgbyt(fptr, to - from, out.data(), pStatus);
}

// Reads the current HDU's header cards: model keywords into the table,
// column-numbered cards by column, CHECKSUM noted, the rest kept; and each
// card, in the file's order, as an item of the kept header.
class HeaderReader {
public:
  HeaderReader(fitsfile *fptr, const Kind &kind, oi2_table *table, int tfield)
      : fptr_(fptr), kind_(kind), table_(table), columns_(tfield + 1) {}

  void read(oi2_kept *kept, STATUS *pStatus) {
    fits_get_hdrspace(fptr_, &nkeys_, nullptr, pStatus);
    std::vector<bool> seen(kind_.nkeywords);
    const bool primary = kind_.kind == OI2_PRIMARY;
    kept->read = true;
    for (int i = 1; i <= nkeys_ && *pStatus == 0; ++i) {
      char card[FLEN_CARD];
      if (!read_card(i, card, pStatus))
        break;
      std::string key = keyword_of(card), root;
      if (!primary && key == "EXTNAME") {
        kept->header.push_back(item_of(HeaderItem::EXTNAME, 0, card, &i, pStatus));
        continue;
      }
      if (is_structural(key, primary))
        continue;
      if (key == "CHECKSUM" || key == "DATASUM") {
        kept->checksum = true;
        continue;
      }
      if (!primary && key == "OI_REVN" && !table_->has_revn && take_revn(card, kept))
        continue;
      if (int n = primary ? 0 : column_number(key, int(columns_.size()) - 1, &root)) {
        HeaderItem item = item_of(HeaderItem::COLUMN, n, card, &i, pStatus);
        item.root = root;
        std::string rest(card);
        columns_[n].push_back({root, rest.size() > 8 ? rest.substr(8) : "", item.text});
        kept->header.push_back(std::move(item));
        continue;
      }
      if (!take_keyword(key, card, &i, seen, kept, pStatus))
        keep_card(card, kept);
    }
    // Written back, blank cards ending the header would end it, where
    // readers take them for free space.
    while (!kept->header.empty() && kept->header.back().type == HeaderItem::KEPT &&
           kept->cards.back().empty()) {
      kept->header.pop_back();
      kept->cards.pop_back();
    }
  }

  std::vector<std::vector<ColumnCard>> &column_cards() { return columns_; }
  bool cleaned() const { return cleaned_; }
  // Text keywords longer than a field holds.
  const std::vector<std::string> &long_values() const { return long_; }

private:
  bool read_card(int i, char *card, STATUS *pStatus) {
    if (fits_read_record(fptr_, i, card, pStatus))
      return false;
    cleaned_ |= clean_card(card);
    return true;
  }

  // The item of card *i; a text value takes the CONTINUE cards that carry
  // it on (a '&' ending each part but the last), *i then the last of them.
  HeaderItem item_of(HeaderItem::Type type, int index, const char *card, int *i,
                     STATUS *pStatus) {
    HeaderItem item;
    item.type = type;
    item.index = index;
    item.images.emplace_back(card);
    item.comment = comment_of(card);
    std::string text, more;
    if (!text_value(card, &text))
      return item;
    drop_trailing_blanks(text);
    char next[FLEN_CARD];
    while (!text.empty() && text.back() == '&' && *i < nkeys_ &&
           read_card(*i + 1, next, pStatus) && keyword_of(next) == "CONTINUE" &&
           text_value(next, &more)) {
      text.pop_back();
      text += more;
      drop_trailing_blanks(text);
      item.images.emplace_back(next);
      item.comment = comment_of(next);
      ++*i;
    }
    item.text = text;
    return item;
  }

  bool take_revn(const char *card, oi2_kept *kept) {
    long revn;
    char value[FLEN_VALUE];
    STATUS s = 0;
    ffpsvc(const_cast<char *>(card), value, nullptr, &s);
    if (ffc2i(value, &revn, &s) || revn < INT_MIN || revn > INT_MAX)
      return false;
    table_->revision = static_cast<int>(revn);
    table_->has_revn = 1;
    HeaderItem item;
    item.type = HeaderItem::REVN;
    item.number = double(revn);
    item.images.emplace_back(card);
    kept->header.push_back(std::move(item));
    return true;
  }

  // A model keyword's first card: its value into the field, its cards into
  // an item; false, with nothing taken, when it is none.
  bool take_keyword(const std::string &key, const char *card, int *i, std::vector<bool> &seen,
                    oi2_kept *kept, STATUS *pStatus) {
    for (int k = 0; k < kind_.nkeywords; ++k) {
      const KeywordSpec &desc = kind_.keywords[k];
      if (seen[k] || key != desc.item.name)
        continue;
      int last = *i;
      HeaderItem item = item_of(HeaderItem::KEYWORD, k, card, &last, pStatus);
      if (!parse_keyword(item, desc, reinterpret_cast<char *>(table_) + desc.offset))
        return false;
      if (item.text.size() >= OI2_TEXT_SIZE)
        long_.push_back(key);
      seen[k] = true;
      *i = last;
      kept->header.push_back(std::move(item));
      return true;
    }
    return false;
  }

  static void keep_card(const char *card, oi2_kept *kept) {
    HeaderItem item;
    item.type = HeaderItem::KEPT;
    item.index = int(kept->cards.size());
    kept->cards.emplace_back(card);
    kept->header.push_back(std::move(item));
  }

  fitsfile *fptr_;
  const Kind &kind_;
  oi2_table *table_;
  int nkeys_ = 0;
  std::vector<std::vector<ColumnCard>> columns_; // by column number
  std::vector<std::string> long_;
  bool cleaned_ = false;
};

// The note on text values longer than the model's field holds.
std::string long_note(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text + " longer than 70 characters: the field holds the first 70, and the "
                "value is written back whole while the field is unchanged";
}

// What reading and decoding a chunk of rows met.
struct Decoded {
  bool read = true; // its bytes were read
  bool fits = true; // every integer fitted 32 bits
  bool cut = false; // a text was cut at 70 characters
};

// The outcomes of a table's chunks as their jobs end, in any order.
class Progress {
public:
  explicit Progress(long chunks) : first_bad_(chunks) {}
  void done(long k, Decoded d) {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((!d.read || !d.fits) && k < first_bad_) {
      first_bad_ = k;
      bad_read_ = !d.read;
    }
    cut_ |= d.cut;
  }
  long first_bad() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_bad_;
  }
  // Whether the first bad chunk's bytes could not be read.
  bool bad_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_read_;
  }
  bool cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_;
  }

private:
  std::mutex mutex_;
  long first_bad_; // the first chunk unread or with a value that does not fit
  bool bad_read_ = false;
  bool cut_ = false;
};

class TableReader {
public:
  TableReader(fitsfile *fptr, const Kind &kind, oi2_notes *notes, Plan *plan)
      : fptr_(fptr), file_(fptr->Fptr), kind_(kind), notes_(notes), plan_(*plan) {}

  oi2_table *read(STATUS *pStatus) {
    Table table(static_cast<oi2_table *>(std::calloc(1, kind_.record_size)));
    if (!table) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table");
      return nullptr;
    }
    int hdu;
    fits_get_hdu_num(fptr_, &hdu);
    *table = {kind_.kind, 0, 0, hdu, 0, 0, nullptr};
    oi2_kept *kept = kept_of(table.get());
    if (!kept) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a table");
      return nullptr;
    }
    prefix_ = std::string(kind_.extname) + " (HDU " + std::to_string(hdu) + "): ";
    HeaderReader header(fptr_, kind_, table.get(), file_->tfield);
    header.read(kept, pStatus);
    if (*pStatus)
      return nullptr;
    if (header.cleaned())
      say(kCleaned);
    if (!header.long_values().empty())
      say(long_note(header.long_values()));
    table->numrec = file_->numrows;
    check_size(pStatus);
    map_columns(table.get(), header.column_cards(), kept);
    settle_revision(table.get());
    note_missing(table.get());
    allocate(table.get(), pStatus);
    read_rows(table.get(), kept, pStatus);
    if (*pStatus == END_OF_FILE)
      fail(pStatus, READ_ERROR, "table data ends before its last row");
    kept->partial = !skipped_.empty() || skipped_kept_;
    plan_.partial |= kept->partial;
    return *pStatus ? nullptr : table.release();
  }

private:
  void say(const std::string &text) { note(notes_, prefix_ + text); }

  // A header claiming more rows (or heap) than the file holds allocates
  // nothing.  Rows of no bytes take none.
  void check_size(STATUS *pStatus) {
    LONGLONG available = file_->logfilesize - file_->datastart;
    if (file_->numrows > 0 && file_->rowlength > 0 &&
        (available <= 0 || file_->rowlength > available ||
         file_->numrows > available / std::max<LONGLONG>(file_->rowlength, 1)))
      fail(pStatus, READ_ERROR, "table rows run past the end of the file");
  }

  const ColumnSpec *spec_named(const char *name) const { return column_named(kind_, name); }

  long cell_bytes(int c) const {
    long end = c + 1 < file_->tfield ? long(file_->tableptr[c + 1].tbcol) : long(file_->rowlength);
    return end - long(file_->tableptr[c].tbcol);
  }

  void map_columns(oi2_table *table, std::vector<std::vector<ColumnCard>> &cards,
                   oi2_kept *kept) {
    kept->positions.assign(kind_.ncolumns, 0);
    kept->forms.clear();
    kept->forms.resize(kind_.ncolumns);
    std::vector<bool> taken(kind_.ncolumns);
    for (int c = 0; c < file_->tfield; ++c)
      names_.push_back(clean_name(file_->tableptr[c].ttype));
    kept->names = names_;
    // The channel count: the repeat of the first per-channel column present.
    for (int c = 0; c < file_->tfield && table->nwave == 0; ++c) {
      const ColumnSpec *desc = spec_named(names_[c].c_str());
      if (desc && desc->item.shape == OI2_PER_CHANNEL &&
          decodes(desc->item.type, file_->tableptr[c].tdatatype) &&
          file_->tableptr[c].trepeat <= INT_MAX)
        table->nwave = static_cast<int>(file_->tableptr[c].trepeat);
    }
    int last = -1;
    bool reordered = false;
    for (int c = 0; c < file_->tfield; ++c) {
      const tcolumn &stored = file_->tableptr[c];
      const ColumnSpec *desc = spec_named(names_[c].c_str());
      int index = desc ? int(desc - kind_.columns) : -1;
      if (desc && !taken[index] && fits_model(table, *desc, stored)) {
        taken[index] = true;
        reordered |= index < last;
        last = index;
        note_form(*desc, stored, names_[c]);
        if (!plan_.wants(desc->item.name)) {
          skipped_.push_back(desc);
          continue;
        }
        sources_.push_back(source_of(table, *desc, c, cards[c + 1], &kept->forms[index]));
        kept->positions[index] = c + 1;
        take_unit(table, *desc, cards[c + 1]);
      } else if (!plan_.wants(names_[c])) {
        skipped_kept_ = true;
      } else {
        if (desc)
          say("column " + names_[c] + " does not fit the model; kept as it is");
        keep_column(c, cards[c + 1], kept);
      }
    }
    if (reordered)
      say("columns in another order than the standard's");
  }

  bool fits_model(const oi2_table *table, const ColumnSpec &desc, const tcolumn &stored) const {
    if (!decodes(desc.item.type, stored.tdatatype))
      return false;
    if (desc.item.type == OI2_STRING)
      return stored.trepeat >= 0;
    long want = values_per_row(desc.item, table->nwave);
    return stored.trepeat == want &&
           stored.tbcol + want * stored_size(stored.tdatatype) <= file_->rowlength;
  }

  // The column's source in the rows, its stored form kept as form.
  Source source_of(const oi2_table *table, const ColumnSpec &desc, int c,
                   const std::vector<ColumnCard> &cards, StoredForm *form) const {
    const tcolumn &stored = file_->tableptr[c];
    const bool text = desc.item.type == OI2_STRING;
    long values = text ? 1 : values_per_row(desc.item, table->nwave);
    // The reader scales the numbers of B, I, J, K, E and D columns alone.
    const bool scalable = numeric(stored.tdatatype);
    form->datatype = stored.tdatatype;
    form->repeat = long(stored.trepeat);
    form->scale = scalable ? stored.tscale : 1.0;
    form->zero = scalable ? stored.tzero : 0.0;
    form->width = text ? form->repeat : values * stored_size(stored.tdatatype);
    for (const ColumnCard &card : cards)
      if (card.root == "TFORM")
        form->tform = card.text;
    return {&desc, c + 1, stored.tdatatype, long(stored.tbcol), long(stored.trepeat), values,
            stored.tscale, stored.tzero,
            plain_decoder(desc.item.type, stored.tdatatype, stored.tscale, stored.tzero),
            keeps_cells(desc.item.type, *form) ? form : nullptr};
  }

  // Whether the model may not hold every value of the form: those cells
  // are kept as stored, to be written back where the model still holds
  // what they read as.  Text cells are kept until read (drop_plain_text).
  static bool keeps_cells(oi2_type type, const StoredForm &form) {
    if (form.scale != 1.0 || form.zero != 0.0)
      return true;
    switch (type) {
    case OI2_FLOAT:
      return form.datatype == TDOUBLE || form.datatype == TLONG || form.datatype == TLONGLONG;
    case OI2_DOUBLE:
      return form.datatype == TLONGLONG;
    case OI2_COMPLEX:
      return form.datatype == TDBLCOMPLEX;
    case OI2_STRING:
      return true;
    default:
      return false;
    }
  }

  // The kept cells of a text column are dropped where each is what the
  // writer writes from the model: its text and blanks (not NUL bytes, not
  // more than 70 characters).
  void drop_plain_text() {
    for (const Source &s : sources_) {
      if (!s.copy || s.desc->item.type != OI2_STRING)
        continue;
      const long width = s.copy->width;
      bool plain = true;
      for (long r = 0; plain && r < s.copy->rows; ++r) {
        bool cut = false;
        const unsigned char *cell = s.copy->cells.get() + r * width;
        long n = text_length(cell, width, OI2_TEXT_SIZE - 1, &cut);
        plain = std::all_of(cell + n, cell + width, [](unsigned char b) { return b == ' '; });
      }
      if (plain) {
        s.copy->cells.reset();
        s.copy->rows = 0;
      }
    }
  }

  // TUNIT is the unit field; the column's other cards are items of the
  // kept header.
  void take_unit(oi2_table *table, const ColumnSpec &desc, const std::vector<ColumnCard> &cards) {
    ColumnField f = column_field(table, desc);
    for (const ColumnCard &card : cards)
      if (card.root == "TUNIT") {
        std::snprintf(f.unit, OI2_TEXT_SIZE, "%s", model_text(card.text).c_str());
        if (card.text.size() >= OI2_TEXT_SIZE)
          say(long_note({"TUNIT of " + std::string(desc.item.name)}));
      }
  }

  void note_form(const ColumnSpec &desc, const tcolumn &stored, const std::string &name) {
    if (name != desc.item.name)
      say("column " + name + " read as " + desc.item.name);
    const char *std_form = desc.item.tform;
    const Tform standard = parse_tform(std_form);
    const char letter = standard.letter;
    char form[FLEN_VALUE];
    const char have = format_letter(stored.tdatatype);
    if (have != letter) {
      std::snprintf(form, sizeof form, "column %s stored as %c (standard %c)",
                    desc.item.name, have, letter);
      say(form);
    } else if (letter == 'A' && standard.repeat != stored.trepeat) {
      std::snprintf(form, sizeof form, "column %s is %ldA (standard %s)", desc.item.name,
                    long(stored.trepeat), std_form);
      say(form);
    }
  }

  void keep_column(int c, const std::vector<ColumnCard> &cards, oi2_kept *kept) {
    KeptColumn col;
    col.position = c + 1;
    col.name = names_[c];
    for (const ColumnCard &card : cards)
      if (card.root == "TFORM")
        col.tform = card.text;
    col.width = cell_bytes(c);
    kept->columns.push_back(std::move(col));
  }

  // Without OI_REVN, a table is revision 2 when it has an item only
  // revision 2 defines; another value is read with the nearest layout.
  void settle_revision(oi2_table *table) {
    if (table->has_revn) {
      if (table->revision < 1 || table->revision > kind_.latest)
        say("OI_REVN = " + std::to_string(table->revision) + "; read with the revision-" +
            std::to_string(table->revision < 1 ? 1 : kind_.latest) + " layout");
      return;
    }
    table->revision = 1;
    if (kind_.latest >= 2) {
      for (const Source &s : sources_)
        if (!(s.desc->item.revisions & (1u << 1)))
          table->revision = 2;
      for (const ColumnSpec *desc : skipped_)
        if (!(desc->item.revisions & (1u << 1)))
          table->revision = 2;
      for (int k = 0; k < kind_.nkeywords; ++k)
        if (!(kind_.keywords[k].item.revisions & (1u << 1)) &&
            *reinterpret_cast<int *>(reinterpret_cast<char *>(table) + kind_.keywords[k].offset))
          table->revision = 2;
    }
    say("no OI_REVN; read as revision " + std::to_string(table->revision));
  }

  void note_missing(oi2_table *table) {
    const int revision = std::clamp(table->revision, 1, kind_.latest);
    const unsigned bit = 1u << revision;
    for (int k = 0; k < kind_.nkeywords; ++k) {
      const KeywordSpec &desc = kind_.keywords[k];
      int present = *reinterpret_cast<int *>(reinterpret_cast<char *>(table) + desc.offset);
      if ((desc.item.required & bit) && !present)
        say(std::string("no keyword ") + desc.item.name);
      else if (present && desc.item.type == OI2_STRING &&
               std::strcmp(desc.item.name, "DATE-OBS") == 0 &&
               std::strchr(reinterpret_cast<oi2_text_key *>(reinterpret_cast<char *>(table) +
                                                            desc.offset)->value, 'T'))
        say("DATE-OBS carries a time");
    }
    for (int i = 0; i < kind_.ncolumns; ++i) {
      const ColumnSpec &desc = kind_.columns[i];
      bool present = std::any_of(sources_.begin(), sources_.end(),
                                 [&](const Source &s) { return s.desc == &desc; }) ||
                     std::find(skipped_.begin(), skipped_.end(), &desc) != skipped_.end();
      if ((desc.item.required & bit) && !present)
        say(std::string("no column ") + desc.item.name);
    }
  }

  void allocate(oi2_table *table, STATUS *pStatus) {
    for (const Source &s : sources_) {
      if (*pStatus)
        return;
      ColumnField f = column_field(table, *s.desc);
      long n = table->numrec * s.values;
      f.data = allocate_block(std::size_t(n), item_size(s.desc->item.type), false);
      if (!f.data)
        return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a column");
      *f.present = 1;
      if (s.copy) {
        s.copy->cells.reset(static_cast<unsigned char *>(
            allocate_block(std::size_t(table->numrec), std::size_t(s.copy->width), false)));
        if (!s.copy->cells)
          return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a column");
        s.copy->rows = table->numrec;
      }
    }
    for (KeptColumn &col : table->kept->columns)
      col.bytes.resize(std::size_t(table->numrec) * col.width);
  }

  // The rows a chunk at a time, read and decoded in turn or on the plan's
  // threads.  Failures are taken in row order, as a read decoding each chunk
  // before reading the next would meet them.
  void read_rows(oi2_table *table, oi2_kept *kept, STATUS *pStatus) {
    const long rowlength = long(file_->rowlength);
    if (*pStatus || table->numrec == 0 || rowlength == 0)
      return read_heap(kept, pStatus);
    const long chunk = std::max(1L, kChunkBytes / rowlength);
    const long chunks = (table->numrec + chunk - 1) / chunk;
    const FileBytes *bytes =
        plan_.pool && plan_.pool->size() > 0 && whole_blocks() ? plan_.bytes : nullptr;
    Progress progress(chunks);
    const long taken = bytes ? read_ranges(table, kept, chunk, chunks, *bytes, progress, pStatus)
                             : read_in_turn(table, kept, chunk, chunks, progress, pStatus);
    if (taken < 0)
      return;
    if (progress.first_bad() < taken) {
      if (*pStatus) // a later chunk's read failed: its messages go
        fits_clear_errmark();
      *pStatus = 0;
      if (progress.bad_read())
        return fail(pStatus, READ_ERROR, "cannot read the table's rows from the file");
      return fail(pStatus, NUM_OVERFLOW, "an integer cell does not fit 32 bits");
    }
    if (*pStatus)
      return;
    if (progress.cut())
      say("a text cell longer than 70 characters: the model holds its first 70, "
          "the whole text is kept and written back");
    drop_plain_text();
    read_heap(kept, pStatus);
  }

  // This thread reads each chunk's raw bytes with CFITSIO, and the plan's
  // pool (or this thread) decodes them; the number of chunks handed out, or
  // -1 when no buffer could be had.
  long read_in_turn(oi2_table *table, oi2_kept *kept, long chunk, long chunks,
                    Progress &progress, STATUS *pStatus) {
    const long rowlength = long(file_->rowlength);
    // Two buffers a thread, so that each has the next chunk while its last
    // is decoded; one where this thread does all (no pool, or no thread).
    const std::size_t in_flight = plan_.pool ? 2 * plan_.pool->size() : 0;
    BufferRing &ring = plan_.ring;
    if (!ring.reserve(std::max<std::size_t>(1, std::min<std::size_t>(in_flight, chunks)),
                      std::min(chunk, table->numrec) * rowlength)) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a buffer of rows");
      return -1;
    }
    long k = 0;
    for (; k < chunks && k < progress.first_bad(); ++k) {
      const long first = k * chunk, n = std::min(chunk, table->numrec - first);
      const std::size_t slot = std::size_t(k) % ring.count();
      unsigned char *raw = ring.take(slot);
      if (!read_chunk(first, n, raw, pStatus)) {
        ring.give_back(slot);
        break;
      }
      submit([=, &ring, &progress] {
        progress.done(k, decode_rows(table, kept, raw, first, n));
        ring.give_back(slot);
      });
    }
    if (plan_.pool)
      plan_.pool->wait();
    return k;
  }

  // Each of the pool's threads reads (beside CFITSIO) and decodes its own
  // range of chunks in turn, until a chunk fails or one before it has: so
  // each chunk before the first that fails is taken.  Threads so write
  // stretches of the blocks far apart, where neighbouring chunks would take
  // turns at the lock of the page table their pages fault into.  The
  // number of chunks handed out, or -1 when no buffer could be had.
  long read_ranges(oi2_table *table, oi2_kept *kept, long chunk, long chunks,
                   const FileBytes &bytes, Progress &progress, STATUS *pStatus) {
    const long rowlength = long(file_->rowlength);
    const long jobs = std::min(long(plan_.pool->size()), chunks);
    BufferRing &ring = plan_.ring;
    if (!ring.reserve(std::size_t(jobs), std::min(chunk, table->numrec) * rowlength)) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a buffer of rows");
      return -1;
    }
    for (long j = 0; j < jobs; ++j) {
      const long from = chunks * j / jobs, to = chunks * (j + 1) / jobs;
      unsigned char *raw = ring.take(std::size_t(j));
      plan_.pool->submit([=, &bytes, &ring, &progress] {
        for (long k = from; k < to && k < progress.first_bad(); ++k) {
          const long first = k * chunk, n = std::min(chunk, table->numrec - first);
          Decoded d;
          if (!bytes.read(file_->datastart + LONGLONG(first) * rowlength,
                          std::size_t(n * rowlength), raw))
            d.read = false;
          else
            d = decode_rows(table, kept, raw, first, n);
          progress.done(k, d);
          if (!d.read || !d.fits)
            break;
        }
        ring.give_back(std::size_t(j));
      });
    }
    plan_.pool->wait();
    return chunks;
  }

  // Whether the file holds every 2880-byte block of the table's rows whole.
  // CFITSIO reads rows through whole blocks: where the last is cut short,
  // its read fails, and so must the threads' read of the same rows.
  bool whole_blocks() const {
    const LONGLONG end = file_->datastart + file_->numrows * file_->rowlength;
    return (end + IOBUFLEN - 1) / IOBUFLEN * IOBUFLEN <= file_->logfilesize;
  }

  // Whether the rows were read.  On threads an earlier chunk's failure,
  // found later, may come first: the messages of a failed read stay above
  // a mark, to be cleared then (a mark is invisible to fits_read_errmsg).
  bool read_chunk(long first, long n, unsigned char *raw, STATUS *pStatus) {
    if (plan_.pool)
      fits_write_errmark();
    fits_read_tblbytes(fptr_, first + 1, 1, n * file_->rowlength, raw, pStatus);
    if (plan_.pool && *pStatus == 0)
      fits_clear_errmark();
    return *pStatus == 0;
  }

  void submit(std::function<void()> job) {
    if (plan_.pool)
      plan_.pool->submit(std::move(job));
    else
      job();
  }

  // Decodes rows [first, first + n) from their raw bytes; the outcome.
  Decoded decode_rows(oi2_table *table, oi2_kept *kept, const unsigned char *raw,
                      long first, long n) const {
    const long rowlength = long(file_->rowlength);
    Decoded result;
    for (const Source &s : sources_) {
      ColumnField f = column_field(table, *s.desc);
      const std::size_t step = s.values * item_size(s.desc->item.type);
      auto *out = static_cast<char *>(f.data) + first * step;
      for (long r = 0; r < n; ++r, out += step)
        if (!decode_cell(raw + r * rowlength, s, out, &result.cut)) {
          result.fits = false;
          return result;
        }
      if (s.copy)
        for (long r = 0; r < n; ++r)
          std::memcpy(s.copy->cells.get() + (first + r) * s.copy->width,
                      raw + r * rowlength + s.offset, s.copy->width);
    }
    for (KeptColumn &col : kept->columns) {
      long at = long(file_->tableptr[col.position - 1].tbcol);
      for (long r = 0; r < n; ++r)
        std::memcpy(col.bytes.data() + (first + r) * col.width, raw + r * rowlength + at,
                    col.width);
    }
    return result;
  }

  // The heap is kept with the variable-length columns that point into it,
  // and kept too where no column does, as the file's PCOUNT says.
  void read_heap(oi2_kept *kept, STATUS *pStatus) {
    if (*pStatus || file_->heapsize == 0)
      return;
    const LONGLONG size = file_->logfilesize;
    if (file_->heapstart < 0 || file_->heapstart > size || file_->heapsize < 0 ||
        file_->heapsize > size)
      return fail(pStatus, READ_ERROR, "the heap runs past the end of the file");
    const LONGLONG heap = file_->datastart + file_->heapstart;
    read_range(fptr_, heap, heap + file_->heapsize, kept->heap, pStatus);
  }

  fitsfile *fptr_;
  FITSfile *file_;
  const Kind &kind_;
  oi2_notes *notes_;
  std::string prefix_;
  Plan &plan_;
  std::vector<Source> sources_;
  std::vector<const ColumnSpec *> skipped_; // model columns the plan leaves out
  bool skipped_kept_ = false;               // other columns it leaves out
  std::vector<std::string> names_; // of the file's columns, cleaned
};

// The primary header: its model keywords, kept cards, image structure and data.
void read_primary(fitsfile *fptr, oi2_primary *primary, oi2_notes *notes, STATUS *pStatus) {
  primary->head = {OI2_PRIMARY, 0, 0, 1, 0, 0, nullptr};
  oi2_kept *kept = kept_of(&primary->head);
  if (!kept)
    return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate the primary header");
  HeaderReader header(fptr, kind_of(OI2_PRIMARY), &primary->head, 0);
  header.read(kept, pStatus);
  if (header.cleaned())
    note(notes, std::string("primary header: ") + kCleaned);
  if (!header.long_values().empty())
    note(notes, "primary header: " + long_note(header.long_values()));
  int naxis = 0;
  fits_get_img_param(fptr, 0, &kept->bitpix, &naxis, nullptr, pStatus);
  if (*pStatus == 0 && (naxis < 0 || naxis > 999))
    return fail(pStatus, BAD_NAXIS, "primary NAXIS out of range");
  kept->naxes.assign(naxis, 0);
  fits_get_img_size(fptr, naxis, kept->naxes.data(), pStatus);
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  read_range(fptr, data, end, kept->data, pStatus);
}

// The EXTNAME of the current HDU as its card reads once cleaned (as a
// written copy gives it back); "" when it has none.
std::string extname_of(fitsfile *fptr) {
  int nkeys = 0;
  STATUS s = 0;
  fits_get_hdrspace(fptr, &nkeys, nullptr, &s);
  for (int i = 1; i <= nkeys && s == 0; ++i) {
    char card[FLEN_CARD], value[FLEN_VALUE], text[FLEN_VALUE];
    if (fits_read_record(fptr, i, card, &s))
      break;
    clean_card(card);
    if (keyword_of(card) != "EXTNAME")
      continue;
    ffpsvc(card, value, nullptr, &s);
    return s == 0 && value[0] == '\'' && ffc2s(value, text, &s) == 0 ? text : "";
  }
  return "";
}

// Another extension, its cards cleaned as the writer writes them.
oi2_other *read_other(fitsfile *fptr, STATUS *pStatus) {
  auto other = std::make_unique<oi2_other>();
  fits_get_hdu_num(fptr, &other->hdu);
  other->extname = extname_of(fptr);
  int nkeys = 0;
  fits_get_hdrspace(fptr, &nkeys, nullptr, pStatus);
  for (int i = 1; i <= nkeys && *pStatus == 0; ++i) {
    char card[FLEN_CARD];
    if (fits_read_record(fptr, i, card, pStatus))
      break;
    // CFITSIO does not know an XTENSION value with bytes FITS does not
    // allow; cleaned, a written copy could read as another kind of HDU.
    if (clean_card(card) && i == 1) {
      fail(pStatus, BAD_KEYCHAR, ("HDU " + std::to_string(other->hdu) +
                                  ": XTENSION holds bytes FITS does not allow").c_str());
      return nullptr;
    }
    std::string key = keyword_of(card);
    if (key == "CHECKSUM" || key == "DATASUM")
      other->checksum = true;
    else
      other->cards.emplace_back(card);
  }
  while (!other->cards.empty() && other->cards.back().empty())
    other->cards.pop_back();
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  read_range(fptr, data, end, other->data, pStatus);
  return *pStatus ? nullptr : other.release();
}

bool add_other(oi2_dataset *d, oi2_other *other, STATUS *pStatus) {
  void *grown = std::realloc(d->others, (d->nothers + 1) * sizeof(oi2_other *));
  if (!grown) {
    delete other;
    fail(pStatus, MEMORY_ALLOCATION, "cannot grow the dataset");
    return false;
  }
  d->others = static_cast<oi2_other **>(grown);
  d->others[d->nothers++] = other;
  return true;
}

const Kind *table_kind(fitsfile *fptr, int hdutype) {
  if (hdutype != BINARY_TBL)
    return nullptr;
  return kind_named(extname_of(fptr).c_str());
}

} // namespace

namespace {

// The plan of options, or null when they are not sound.
std::unique_ptr<Plan> plan_of(const oi2_read_options *options) {
  auto plan = std::make_unique<Plan>();
  if (!options)
    return plan;
  if (options->threads < 0 || options->threads > kMostThreads ||
      options->kinds >> OI2_NKINDS)
    return nullptr;
  plan->kinds = options->kinds;
  plan->all_columns = !options->columns;
  for (const char *const *name = options->columns; name && *name; ++name)
    plan->columns.emplace_back(*name);
  return plan;
}

// A table of a kind the plan leaves out: its data must still be in the file,
// as reading it would have found.
void skip_table(fitsfile *fptr, Plan &plan, STATUS *pStatus) {
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  if (*pStatus == 0 && end > fptr->Fptr->logfilesize && fptr->Fptr->numrows > 0)
    fail(pStatus, READ_ERROR, "table data ends before its last row");
  plan.partial = true;
}

// CFITSIO reads long spans of a file in memory without the bounds a disk
// file sets: an HDU whose data run past the bytes fails before it is read,
// as its read fails on disk.
bool within_memory(fitsfile *fptr, const Plan &plan, STATUS *pStatus) {
  LONGLONG head, data, end;
  if (plan.in_memory && fits_get_hduaddrll(fptr, &head, &data, &end, pStatus) == 0 &&
      end > plan.in_memory)
    fail(pStatus, READ_ERROR, "the HDU's data end past the end of the bytes");
  return *pStatus == 0;
}

STATUS read_file(fitsfile *raw, oi2_dataset *pData, Plan &plan, STATUS *pStatus) {
  if (within_memory(raw, plan, pStatus))
    read_primary(raw, &pData->primary, &pData->notes, pStatus);
  for (int hdutype; *pStatus == 0;) {
    if (move_to_next_hdu(raw, &hdutype, pStatus)) {
      if (*pStatus == END_OF_FILE)
        *pStatus = 0;
      break;
    }
    if (!within_memory(raw, plan, pStatus))
      break;
    if (const Kind *k = table_kind(raw, hdutype)) {
      if (!plan.wants(k->kind)) {
        skip_table(raw, plan, pStatus);
        continue;
      }
      oi2_table *table = TableReader(raw, *k, &pData->notes, &plan).read(pStatus);
      if (table)
        oi2_dataset_add(pData, table, pStatus);
    } else if (plan.kinds != 0) {
      plan.partial = true;
    } else if (oi2_other *other = read_other(raw, pStatus)) {
      add_other(pData, other, pStatus);
    }
  }
  if (plan.partial) {
    pData->partial = 1;
    note(&pData->notes, "read in part: the tables and columns not asked for were left out");
  }
  return *pStatus;
}

} // namespace

STATUS oi2_read_table(fitsfile *fptr, oi2_kind kind, oi2_table **pTable, oi2_notes *notes,
                      STATUS *pStatus) {
  *pTable = nullptr;
  if (*pStatus)
    return *pStatus;
  if (kind <= OI2_PRIMARY || kind >= OI2_NKINDS)
    return *pStatus = BAD_HDU_NUM;
  Plan whole;
  *pTable = TableReader(fptr, kind_of(kind), notes, &whole).read(pStatus);
  return *pStatus;
}

STATUS oi2_read_next(fitsfile *fptr, oi2_kind kind, oi2_table **pTable, oi2_notes *notes,
                     STATUS *pStatus) {
  *pTable = nullptr;
  if (*pStatus)
    return *pStatus;
  for (;;) {
    int hdutype;
    if (move_to_next_hdu(fptr, &hdutype, pStatus))
      return *pStatus;
    const Kind *k = table_kind(fptr, hdutype);
    if (k && k->kind == kind)
      return oi2_read_table(fptr, kind, pTable, notes, pStatus);
  }
}

STATUS oi2_read(const char *filename, oi2_dataset *pData, STATUS *pStatus) {
  return oi2_read_with(filename, pData, nullptr, pStatus);
}

STATUS oi2_read_with(const char *filename, oi2_dataset *pData,
                     const oi2_read_options *options, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  std::unique_ptr<Plan> plan = plan_of(options);
  if (!plan) {
    fail(pStatus, BAD_OPTION, "read options out of range");
    return *pStatus;
  }
  fitsfile *raw = nullptr;
  if (fits_open_file(&raw, filename, READONLY, pStatus))
    return *pStatus;
  File file(raw);
  if (options && options->threads > 1) {
    WorkPool pool(options->threads);
    const FileBytes bytes(raw);
    plan->pool = &pool;
    plan->bytes = bytes.open() ? &bytes : nullptr;
    return read_file(raw, pData, *plan, pStatus);
  }
  return read_file(raw, pData, *plan, pStatus);
}

STATUS oi2_read_memory(const void *buffer, size_t size, oi2_dataset *pData, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (!buffer) {
    fail(pStatus, NULL_INPUT_PTR, "no bytes to read a dataset from");
    return *pStatus;
  }
  // CFITSIO reads memory a whole block at a time, past the end of a last
  // block cut short; on disk such a file fails as that block is read.
  if (size == 0 || size % IOBUFLEN != 0) {
    fail(pStatus, READ_ERROR, "the bytes are not whole FITS blocks of 2880 bytes");
    return *pStatus;
  }
  // Opened read-only, CFITSIO neither writes nor reallocates the buffer.
  void *bytes = const_cast<void *>(buffer);
  fitsfile *raw = nullptr;
  if (fits_open_memfile(&raw, "memory", READONLY, &bytes, &size, 0, nullptr, pStatus))
    return *pStatus;
  File file(raw);
  Plan whole;
  whole.in_memory = LONGLONG(size);
  return read_file(raw, pData, whole, pStatus);
}
