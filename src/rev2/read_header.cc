// The header cards of a revision-2 HDU: each card cleaned as the writer
// writes it, sorted into the model's keywords, column cards and kept
// cards, and kept in the file's order as the items of the kept header.
#include "read_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// CFITSIO's value-parsing calls; the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "decode.h"
#include "diagnostics.h"

namespace oifits {

namespace {

using namespace std::string_view_literals;

// Whether a byte may stand in a header (FITS allows only printable ASCII).
bool printable(char c) { return c >= ' ' && c <= '~'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The keyword of a card if column-numbered (TTYPE7): its number and the
// length of its root, else number 0.  The keyword is keyword_of's, read in
// place.
int column_number(const char *card, int tfield, std::size_t *root) {
  std::size_t end = strnlen(card, 8);
  while (end > 0 && card[end - 1] == ' ')
    --end;
  std::size_t digits = 0;
  while (digits < end && !is_digit(card[digits]))
    ++digits;
  if (digits == end || digits == 0 || card[0] != 'T')
    return 0;
  int n = 0; // of at most 7 digits
  for (std::size_t k = digits; k < end; ++k) {
    if (!is_digit(card[k]))
      return 0;
    n = 10 * n + (card[k] - '0');
  }
  if (n < 1 || n > tfield)
    return 0;
  *root = digits;
  return n;
}

// Words of keyword names (name_word), made once.
struct Names {
  std::uint64_t xtension = name_word("XTENSION"), bitpix = name_word("BITPIX"),
                naxis = name_word("NAXIS"), naxis1 = name_word("NAXIS1"),
                naxis2 = name_word("NAXIS2"), pcount = name_word("PCOUNT"),
                gcount = name_word("GCOUNT"), tfields = name_word("TFIELDS"),
                extname = name_word("EXTNAME"), end = name_word("END"),
                simple = name_word("SIMPLE"), extend = name_word("EXTEND"),
                checksum = name_word("CHECKSUM"), datasum = name_word("DATASUM"),
                oi_revn = name_word("OI_REVN"), continued = name_word("CONTINUE"),
                comment = name_word("COMMENT"), history = name_word("HISTORY"),
                blank = name_word("");
};
const Names &names() {
  static const Names kNames;
  return kNames;
}

// name_word of a card of FLEN_CARD bytes, its 8 bytes read at once where
// none is a NUL.
std::uint64_t card_word(const char (&card)[FLEN_CARD]) {
  constexpr std::uint64_t ones = ~std::uint64_t(0) / 255;
  std::uint64_t word;
  std::memcpy(&word, card, 8);
  return ((word - ones) & ~word & ones * 128) ? name_word(card) : word;
}

// Whether a card (cleaned) of the keyword whose word is `word` is one of
// the HDU's structure, which the writer writes itself.
bool is_structural(std::uint64_t word, const char *card, bool primary) {
  const Names &k = names();
  if (word == k.bitpix || word == k.naxis || word == k.end)
    return true;
  if (primary) {
    if (std::memcmp(card, "NAXIS", 5) == 0) { // (no NUL within: as strncmp)
      const std::string key = keyword_of(card);
      if (key.size() > 5 && key.find_first_not_of("0123456789", 5) == std::string::npos)
        return true;
    }
    return word == k.simple || word == k.extend;
  }
  // CFITSIO takes any name starting with THEAP for THEAP: kept, it would
  // place the written table's heap inside its rows.
  return std::memcmp(card, "THEAP", 5) == 0 || word == k.xtension || word == k.naxis1 ||
         word == k.naxis2 || word == k.pcount || word == k.gcount || word == k.tfields ||
         word == k.extname;
}

// A card's value and comment (none where null) as ffpsvc parses them;
// false when it cannot.  CFITSIO reads a CONTINUE card as commentary, so
// its value is parsed under another name.
bool split_card(const char *card, char *value, char *comment) {
  STATUS status = 0;
  if (split_plain_card(card, value, comment))
    return true;
  char unused[FLEN_COMMENT];
  if (!comment)
    comment = unused;
  if (name_word(card) == names().continued) {
    const std::string rest(card);
    std::string line = "PART    = " + (rest.size() > 10 ? rest.substr(10) : "");
    ffpsvc(line.data(), value, comment, &status);
  } else {
    ffpsvc(const_cast<char *>(card), value, comment, &status); // read, never written
  }
  return status == 0;
}

void drop_trailing_blanks(std::string &text) {
  text.erase(text.find_last_not_of(' ') + 1);
}

// Parses a model keyword's value from its item into the field and the
// item; false when the card holds no value of the keyword's type.
bool parse_keyword(HeaderItem &item, const char *value, const KeywordSpec &desc, void *fieldp) {
  STATUS status = 0;
  if (!value[0])
    return false;
  switch (desc.item.type) {
  case OI2_STRING: {
    if (value[0] != '\'')
      return false;
    auto *key = static_cast<oi2_text_key *>(fieldp);
    set_model_text(key->value, item.text);
    key->present = 1;
    return true;
  }
  case OI2_INT: {
    long v;
    if (ffc2i(const_cast<char *>(value), &v, &status) || !fits_integer<int>(v))
      return false;
    auto *key = static_cast<oi2_int_key *>(fieldp);
    key->value = static_cast<int>(v);
    key->present = 1;
    item.number = double(v);
    return true;
  }
  default: {
    double v;
    if (ffc2d(const_cast<char *>(value), &v, &status))
      return false;
    auto *key = static_cast<oi2_real_key *>(fieldp);
    key->value = v;
    key->present = 1;
    item.number = v;
    return true;
  }
  }
}

// A kind's keywords by the words of their names (name_word), for a card's
// keyword found at once among many: a table of open addressing, where the
// keywords of one word follow one another in the kind's order.
class KeywordIndex {
public:
  explicit KeywordIndex(const Kind &kind) {
    // Sparse: most cards are of no keyword, their slot most often free.
    std::size_t size = 64;
    while (size < 4 * std::size_t(kind.nkeywords))
      size *= 2;
    slots_.assign(size, {0, -1});
    // A name of more than 8 bytes matches no card's word.
    for (int k = 0; k < kind.nkeywords; ++k)
      if (std::strlen(kind.keywords[k].item.name) <= 8) {
        const std::uint64_t word = name_word(kind.keywords[k].item.name);
        std::size_t at = start(word);
        while (slots_[at].keyword >= 0)
          at = (at + 1) & (size - 1);
        slots_[at] = {word, k};
      }
  }

  // The first keyword of the word not seen yet; -1 where there is none.
  int find(std::uint64_t word, const std::vector<bool> &seen) const {
    for (std::size_t at = start(word); slots_[at].keyword >= 0;
         at = (at + 1) & (slots_.size() - 1))
      if (slots_[at].word == word && !seen[slots_[at].keyword])
        return slots_[at].keyword;
    return -1;
  }

private:
  std::size_t start(std::uint64_t word) const {
    return std::size_t((word * 0x9E3779B97F4A7C15u) >> 40) & (slots_.size() - 1);
  }
  struct Slot {
    std::uint64_t word;
    int keyword; // index among the kind's keywords; -1: free
  };
  std::vector<Slot> slots_;
};

// The index of a kind's keywords, made once for the kind: a header's
// look-ups need no table of their own.
const KeywordIndex &keyword_index(const Kind &kind) {
  static const std::vector<KeywordIndex> kIndexes = [] {
    std::vector<KeywordIndex> indexes;
    indexes.reserve(OI2_NKINDS);
    for (int k = 0; k < OI2_NKINDS; ++k)
      indexes.emplace_back(kind_of(oi2_kind(k)));
    return indexes;
  }();
  return kIndexes[kind.kind];
}

// Reads the current HDU's header cards: model keywords into the table,
// column-numbered cards by column, CHECKSUM noted, the rest kept; and each
// card, in the file's order, as an item of the kept header.
class HeaderReader {
public:
  HeaderReader(const HeaderCards &cards, const Kind &kind, oi2_table *table, int tfield)
      : cards_(cards), kind_(kind), table_(table), keywords_(keyword_index(kind)), columns_(tfield + 1) {}

  void read(oi2_kept *kept, STATUS *pStatus) {
    kept_ = kept;
    nkeys_ = cards_.count();
    // Items: the keywords, a few cards a column, runs of kept cards.
    const int tfield = int(columns_.size()) - 1;
    const int items = std::min(nkeys_, kind_.nkeywords + 6 * tfield + 16);
    kept->header.reserve(kept->header.size() + items);
    kept->cards.reserve(kept->cards.size() + nkeys_);
    kept->images.reserve(kept->images.size() + items); // the items' cards, mostly one an item
    std::vector<bool> seen(kind_.nkeywords);
    const bool primary = kind_.kind == OI2_PRIMARY;
    const Names &k = names();
    bool extname_taken = false;
    kept->read = true;
    for (int i = 1; i <= nkeys_ && *pStatus == 0; ++i) {
      char card[FLEN_CARD];
      const std::size_t length = read_card(i, card);
      const std::uint64_t word = card_word(card);
      // A second EXTNAME card, which FITS does not allow, is kept as it
      // reads: written back as the table's EXTNAME it would add a card.
      if (!primary && word == k.extname && !extname_taken) {
        extname_taken = true;
        char value[FLEN_VALUE];
        item_of(kept->header.emplace_back(), HeaderItem::EXTNAME, 0, {card, length}, &i, value);
        continue;
      }
      if (is_structural(word, card, primary))
        continue;
      if (word == k.checksum || word == k.datasum) {
        kept->checksum = true;
        continue;
      }
      if (!primary && word == k.oi_revn && !table_->has_revn && take_revn(card, kept))
        continue;
      std::size_t root = 0;
      if (int n = primary || card[0] != 'T'
                      ? 0
                      : column_number(card, int(columns_.size()) - 1, &root)) {
        char value[FLEN_VALUE];
        // Filled where it stays: an item moved costs as much as its making.
        HeaderItem &item = kept->header.emplace_back();
        item_of(item, HeaderItem::COLUMN, n, {card, length}, &i, value);
        item.root.assign(card, root);
        take_column_card(item, &columns_[n]);
        continue;
      }
      if (!take_keyword(word, {card, length}, &i, seen, kept))
        keep_card(card, length, kept);
    }
    // Written back, blank cards ending the header would end it, where
    // readers take them for free space.
    while (!kept->header.empty() && kept->header.back().type == HeaderItem::KEPT &&
           !kept->cards.back()[0]) {
      kept->cards.pop_back();
      if (--kept->header.back().cards == 0)
        kept->header.pop_back();
    }
  }

  // TFORM and TUNIT, which the column's matching reads.
  static void take_column_card(const HeaderItem &item, ColumnCards *column) {
    if (item.root == "TFORM"sv) {
      column->has_tform = true;
      column->tform = item.text;
    } else if (item.root == "TUNIT"sv) {
      column->has_unit = true;
      column->unit = item.text;
      column->long_units += item.text.size() >= OI2_TEXT_SIZE;
    }
  }

  HeaderRead result() { return {std::move(columns_), cleaned_, std::move(long_)}; }

private:
  // Card i, cleaned; its length.
  std::size_t read_card(int i, char *card) { return cards_.clean(i, card, &cleaned_); }

  // Fills `item` with card *i; a text value takes the CONTINUE cards that carry
  // it on (a '&' ending each part but the last), *i then the last of them.
  // The first card's value goes to `value` (FLEN_VALUE bytes; "" when the
  // card has none ffpsvc can parse).
  // The card is a text of its length.
  void item_of(HeaderItem &item, HeaderItem::Type type, int index, std::string_view card, int *i,
               char *value) {
    item.type = type;
    item.index = index;
    add_image(&item, card);
    if (!split_card(card.data(), value, nullptr)) {
      value[0] = '\0';
      return;
    }
    std::string &text = item.text, more; // text_of drops trailing blanks
    if (!text_of(value, &text))
      return;
    char next[FLEN_CARD], next_value[FLEN_VALUE];
    std::size_t length;
    while (!text.empty() && text.back() == '&' && *i < nkeys_ &&
           (length = read_card(*i + 1, next), name_word(next) == names().continued) &&
           split_card(next, next_value, nullptr) && text_of(next_value, &more)) {
      text.pop_back();
      text += more;
      drop_trailing_blanks(text);
      add_image(&item, {next, length});
      ++*i;
    }
  }

  bool take_revn(const char *card, oi2_kept *kept) {
    long revn;
    char value[FLEN_VALUE];
    STATUS s = 0;
    ffpsvc(const_cast<char *>(card), value, nullptr, &s);
    if (ffc2i(value, &revn, &s) || !fits_integer<int>(revn))
      return false;
    table_->revision = static_cast<int>(revn);
    table_->has_revn = 1;
    HeaderItem item;
    item.type = HeaderItem::REVN;
    item.number = double(revn);
    add_image(&item, card);
    kept->header.push_back(std::move(item));
    return true;
  }

  // A model keyword's first card: its value into the field, its cards into
  // an item; false, with nothing taken, when it is none.
  bool take_keyword(std::uint64_t word, std::string_view card, int *i, std::vector<bool> &seen,
                    oi2_kept *kept) {
    if (const int k = keywords_.find(word, seen); k >= 0) {
      const KeywordSpec &desc = kind_.keywords[k];
      int last = *i;
      char value[FLEN_VALUE];
      const std::size_t images = kept->images.size();
      HeaderItem &item = kept->header.emplace_back();
      item_of(item, HeaderItem::KEYWORD, k, card, &last, value);
      if (!parse_keyword(item, value, desc, reinterpret_cast<char *>(table_) + desc.offset)) {
        kept->header.pop_back();
        kept->images.truncate(images);
        return false;
      }
      if (item.text.size() >= OI2_TEXT_SIZE)
        long_.push_back(desc.item.name);
      seen[k] = true;
      *i = last;
      return true;
    }
    return false;
  }

  // A card of the item, after those it has (the last of kept->images).
  void add_image(HeaderItem *item, std::string_view card) {
    if (!item->images)
      item->image = int(kept_->images.size());
    kept_->images.push_back(card);
    ++item->images;
  }

  // A kept card right after the last item's joins its run.
  static void keep_card(const char *card, std::size_t length, oi2_kept *kept) {
    const int index = int(kept->cards.size());
    kept->cards.push_back({card, length});
    if (!kept->header.empty()) {
      HeaderItem &last = kept->header.back();
      if (last.type == HeaderItem::KEPT && last.index + last.cards == index) {
        ++last.cards;
        return;
      }
    }
    HeaderItem &item = kept->header.emplace_back();
    item.type = HeaderItem::KEPT;
    item.index = index;
  }

  const HeaderCards &cards_;
  const Kind &kind_;
  oi2_table *table_;
  oi2_kept *kept_ = nullptr;
  const KeywordIndex &keywords_;
  int nkeys_ = 0;
  std::vector<ColumnCards> columns_; // by column number
  std::vector<std::string> long_;
  bool cleaned_ = false;
};

} // namespace

template <class Fill> bool HeaderCards::fill(Fill &&fill_chunk, STATUS *pStatus) {
  for (std::size_t first = 0; first < std::size_t(count_); first += CardBlock::kChunk) {
    const std::size_t size = std::min(std::size_t(count_) - first, CardBlock::kChunk) * 80;
    char *bytes = chunks_.emplace_back(new (std::nothrow) char[size]).get();
    if (!bytes) {
      count_ = 0;
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a header's cards");
      return false;
    }
    if (!fill_chunk(first, bytes, size)) {
      count_ = 0;
      return false;
    }
  }
  return true;
}

HeaderCards::HeaderCards(fitsfile *fptr, STATUS *pStatus) {
  LONGLONG head, data, end;
  if (fits_get_hdrspace(fptr, &count_, nullptr, pStatus) ||
      fits_get_hduaddrll(fptr, &head, &data, &end, pStatus) || count_ <= 0) {
    count_ = 0;
    return;
  }
  head_ = head;
  fill([fptr, head, pStatus](std::size_t first, char *bytes, std::size_t size) {
    // A large read leaves CFITSIO's position where it was: each is placed.
    ffmbyt(fptr, head + LONGLONG(first) * 80, REPORT_EOF, pStatus);
    return ffgbyt(fptr, LONGLONG(size), bytes, pStatus) == 0;
  }, pStatus);
}

HeaderCards::HeaderCards(int count, long long head, const Read &read, STATUS *pStatus)
    : count_(count > 0 ? count : 0), head_(head) {
  fill([head, &read](std::size_t first, char *out, std::size_t size) {
    return read(head + LONGLONG(first) * 80, size, out);
  }, pStatus);
}

bool HeaderCards::copy(long long offset, std::size_t n, char *out) const {
  constexpr std::size_t kChunkBytes = CardBlock::kChunk * 80;
  offset -= head_;
  if (offset < 0 || std::size_t(offset) + n > std::size_t(count_) * 80)
    return false;
  for (std::size_t at = std::size_t(offset), end = at + n; at < end;) {
    const std::size_t within = at % kChunkBytes, part = std::min(end - at, kChunkBytes - within);
    std::memcpy(out, chunks_[at / kChunkBytes].get() + within, part);
    out += part;
    at += part;
  }
  return true;
}

std::size_t HeaderCards::card(int i, char *out) const {
  const char *in = at(i);
  const std::size_t n = trimmed(in);
  std::memcpy(out, in, 80);
  out[n] = '\0';
  return strnlen(out, n);
}

// The length of a card of 80 bytes without its trailing blanks.
std::size_t HeaderCards::trimmed(const char *card) {
  std::size_t n = 80;
  const std::uint64_t blanks = name_word("");
  std::uint64_t word = blanks;
  while (n >= 8 && (std::memcpy(&word, card + n - 8, 8), word == blanks))
    n -= 8; // a word of blanks at a time, most cards ending in many
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The blanks ending the last word not all blanks: its top bytes, without
  // a branch a byte.
  if (n >= 8)
    return n - std::size_t(__builtin_clzll(word ^ blanks) / 8);
#endif
  while (n > 0 && card[n - 1] == ' ')
    --n;
  return n;
}

std::string keyword_of(const char *card) {
  std::string name(card, strnlen(card, 8));
  if (name == "HIERARCH")
    return name;
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

std::uint64_t name_word(const char *card) {
  char bytes[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (int k = 0; k < 8 && card[k]; ++k) // not past a NUL: names may be short texts
    bytes[k] = card[k];
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

bool split_plain_card(const char *card, char *value, char *comment) {
  const Names &k = names();
  if (strnlen(card, 10) < 10 || card[8] != '=' || card[9] != ' ')
    return false;
  // Names ffpsvc takes for cards without a value, whatever follows.
  const std::uint64_t word = name_word(card);
  if (word == k.comment || word == k.history || word == k.end || word == k.continued ||
      word == k.blank)
    return false;
  std::size_t i = 10;
  while (card[i] == ' ')
    ++i;
  std::size_t v = 0; // characters of the value
  if (card[i] == '\'') {
    // Doubled quotes are kept doubled, as ffpsvc keeps them.
    value[v++] = card[i++];
    for (;;) { // up to a quote at a time
      const char *quote = std::strchr(card + i, '\'');
      if (!quote)
        return false; // no closing quote
      const std::size_t n = std::size_t(quote - (card + i)) + 1;
      std::memcpy(value + v, card + i, n);
      v += n;
      i += n;
      if (card[i] != '\'')
        break;
      value[v++] = card[i++];
    }
  } else if (card[i] == '(') {
    return false;
  } else if (card[i] == '/') {
    ++i;
  } else {
    while (card[i] != '\0' && card[i] != ' ' && card[i] != '/')
      value[v++] = card[i++];
  }
  value[v] = '\0';
  if (comment) {
    while (card[i] == ' ')
      ++i;
    if (card[i] == '/' && card[++i] == ' ')
      ++i;
    std::size_t n = std::strlen(card + i);
    while (n > 0 && card[i + n - 1] == ' ')
      --n;
    std::memcpy(comment, card + i, n);
    comment[n] = '\0';
  }
  return true;
}

bool text_of(const char *value, std::string *text) {
  if (value[0] != '\'')
    return false;
  // Most texts hold no quote: taken from the value at once.
  if (const char *quote = std::strchr(value + 1, '\''); quote && quote[1] != '\'') {
    std::size_t n = std::size_t(quote - (value + 1));
    while (n > 0 && value[n] == ' ')
      --n;
    text->assign(value + 1, n);
    return true;
  }
  char out[FLEN_VALUE]; // a value holds at most 70 characters
  std::size_t n = 0;
  for (const char *from = value + 1;;) { // up to a quote at a time
    const char *quote = std::strchr(from, '\'');
    if (!quote) { // no closing quote: ffc2s's status and messages
      STATUS status = 0;
      ffc2s(const_cast<char *>(value), out, &status);
      return false;
    }
    std::memcpy(out + n, from, std::size_t(quote - from));
    n += std::size_t(quote - from);
    if (quote[1] != '\'')
      break;
    out[n++] = '\'';
    from = quote + 2;
  }
  while (n > 0 && out[n - 1] == ' ')
    --n;
  text->assign(out, n);
  return true;
}

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether a name word, upper case, is of commentary (COMMENT, HISTORY,
// CONTINUE or a blank name).
bool commentary_word(std::uint64_t word) {
  const Names &k = names();
  return word == k.comment || word == k.history || word == k.continued || word == k.blank;
}

// Whether a card of more than 8 bytes is commentary (COMMENT, HISTORY,
// CONTINUE in any case, or a blank name), whose '=' ends no name.
bool commentary_card(const char *card) {
  char upper[9] = {};
  for (int i = 0; i < 8; ++i)
    upper[i] = ascii_upper(card[i]);
  return commentary_word(name_word(upper));
}

} // namespace

// The card as the writer's fits_write_record writes it and fits_read_record
// gives it back: bytes FITS does not allow blanked, the keyword name
// upper-cased (its first 8 characters and, but for commentary cards, all
// up to the '=', as of a HIERARCH card), trailing blanks dropped.  Cards
// are sorted and kept in this form, so that what the model holds is what
// a file written from it holds.  True when the card changed.  (A name of
// at most 8 bytes ends at 8 whatever the card holds.)
std::size_t clean_card(char *card, std::size_t n, bool *changed) {
  std::size_t name = 8;
  if (n > 8 && !commentary_card(card))
    if (const char *equals = static_cast<const char *>(std::memchr(card, '=', n)))
      name = std::max<std::size_t>(name, equals - card);
  // Most cards need no change: loops that look, without a branch a byte.
  unsigned char bad = 0;
  for (std::size_t i = 0; i < n; ++i)
    bad |= static_cast<unsigned char>(card[i] - ' ') > '~' - ' ';
  for (std::size_t i = 0, upto = std::min(name, n); i < upto; ++i)
    bad |= static_cast<unsigned char>(card[i] - 'a') < 26;
  if (bad)
    for (std::size_t i = 0; i < n; ++i) {
      char c = printable(card[i]) ? card[i] : ' ';
      if (i < name)
        c = ascii_upper(c);
      *changed |= c != card[i];
      card[i] = c;
    }
  while (n > 0 && card[n - 1] == ' ')
    card[--n] = '\0';
  return n;
}

bool clean_card(char *card) {
  bool changed = false;
  clean_card(card, std::strlen(card), &changed);
  return changed;
}

namespace {

std::uint64_t word_at(const char *bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

} // namespace

#if defined(__SSE2__)
// 16 bytes compared at a time.
bool HeaderCards::plain(const char *in, std::size_t *length) {
  __m128i v[5], bad = _mm_setzero_si128();
  std::uint64_t blanks = 0, last_blanks = 0;
  for (int k = 0; k < 5; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * k));
    // Signed, bytes from 0x80 compare below ' '.
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(v[k], _mm_set1_epi8(' ')),
                                         _mm_cmpeq_epi8(v[k], _mm_set1_epi8(127))));
    const std::uint64_t b = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], _mm_set1_epi8(' '))));
    if (k < 4)
      blanks |= b << (16 * k);
    else
      last_blanks = b;
  }
  // Bit k of a mask: byte k of the first 64 (of v[0] to v[3]) is lower case.
  auto lower = [&v](int vectors) {
    std::uint64_t mask = 0;
    for (int k = 0; k < vectors; ++k) {
      const __m128i from_a = _mm_sub_epi8(v[k], _mm_set1_epi8('a'));
      mask |= std::uint64_t(unsigned(_mm_movemask_epi8(
                  _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a))))
              << (16 * k);
    }
    return mask;
  };
  if (_mm_movemask_epi8(bad) || (lower(1) & 0xff))
    return false;
  const std::uint64_t used = ~blanks, last_used = ~last_blanks & 0xffff;
  const std::size_t n = last_used ? 80 - std::size_t(__builtin_clzll(last_used) - 48)
                        : used    ? 64 - std::size_t(__builtin_clzll(used))
                                  : 0;
  *length = n;
  // A name past 8 bytes (up to the '=') may still hold lower case.
  if (n > 9 && !commentary_word(word_at(in)))
    if (const char *equals = static_cast<const char *>(std::memchr(in + 8, '=', n - 8))) {
      const std::size_t name = equals - in;
      for (std::size_t k = 64; k < name; ++k)
        if (in[k] >= 'a' && in[k] <= 'z')
          return false;
      const std::size_t upto = std::min<std::size_t>(name, 64);
      return upto <= 8 || !(lower(int((upto + 15) / 16)) & (~0ull >> (64 - upto)) & ~0xffull);
    }
  return true;
}
#else
namespace {

constexpr std::uint64_t kOnes = ~std::uint64_t(0) / 255, kTops = kOnes * 128;

// The top bits of a word's bytes below ' ' or above '~'.
std::uint64_t unprintable(std::uint64_t word) {
  return (((word - kOnes * ' ') & ~word) | ((word + kOnes * (127 - '~')) | word)) & kTops;
}

// The top bits of a word's lower-case letters.
std::uint64_t lower_case(std::uint64_t word) {
  return (kOnes * (127 + 'z' + 1) - (word & kOnes * 127)) & ~word &
         ((word & kOnes * 127) + kOnes * (127 - ('a' - 1))) & kTops;
}

// A word whose first n bytes (1 to 8) are 0xff, the others 0.
std::uint64_t first_bytes(std::size_t n) {
  static constexpr unsigned char kMask[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  return word_at(reinterpret_cast<const char *>(kMask) + 8 - n);
}

} // namespace

// Bytes looked at 8 at a time.
bool HeaderCards::plain(const char *in, std::size_t *length) {
  std::uint64_t bad = lower_case(word_at(in));
  for (int k = 0; k < 80; k += 8)
    bad |= unprintable(word_at(in + k));
  if (bad)
    return false;
  const std::size_t n = *length = trimmed(in); // no NUL within
  // A name past 8 bytes (up to the '=') may still hold lower case.
  if (n > 9 && !commentary_word(word_at(in))) // no NUL: the name's word as it is
    if (const char *equals = static_cast<const char *>(std::memchr(in + 8, '=', n - 8)))
      for (std::size_t k = 8, name = equals - in; k < name && !bad; k += 8)
        bad = lower_case(word_at(in + k) & first_bytes(std::min<std::size_t>(8, name - k)));
  return !bad;
}
#endif

std::size_t HeaderCards::clean(int i, char *out, bool *changed) const {
  // Most cards hold only printable bytes and no lower case in their name,
  // and need no cleaning: their bytes looked at in the block read (not in
  // the copy just stored, whose reads would wait on the store).
  const char *in = at(i);
  std::size_t n;
  if (!plain(in, &n))
    return clean_card(out, card(i, out), changed);
  std::memcpy(out, in, 80);
  out[n] = '\0';
  return n;
}

// A column name as the writer's TTYPE card gives it back.
std::string clean_name(const char *name) {
  // Bytes blanked at the end are dropped with the blanks there: only those
  // before the last printable byte other than a blank are kept, blanked.
  std::size_t n = std::strlen(name);
  while (n > 0 && (name[n - 1] == ' ' || !printable(name[n - 1])))
    --n;
  std::string clean(name, n);
  std::replace_if(clean.begin(), clean.end(), [](char c) { return !printable(c); }, ' ');
  return clean;
}


// The note on text values longer than the model's field holds.
std::string long_note(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text + " longer than 70 characters: the field holds the first 70, and the "
                "value is written back whole while the field is unchanged";
}

// The EXTNAME of the HDU as its card reads once cleaned (as a written copy
// gives it back); "" when it has none.
std::string extname_of(const HeaderCards &cards) {
  for (int i = 1; i <= cards.count(); ++i) {
    if ((cards.first_byte(i) | 0x20) != 'e') // cleaned, no other card reads as EXTNAME
      continue;
    char card[FLEN_CARD], value[FLEN_VALUE], comment[FLEN_COMMENT], text[FLEN_VALUE];
    bool changed = false;
    cards.clean(i, card, &changed);
    if (name_word(card) != names().extname)
      continue;
    STATUS s = 0;
    return split_card(card, value, comment) && value[0] == '\'' && ffc2s(value, text, &s) == 0
               ? text
               : "";
  }
  return "";
}

std::string item_comment(const oi2_kept &kept, const HeaderItem &item) {
  char value[FLEN_VALUE], comment[FLEN_COMMENT];
  if (item.images == 0 || !split_card(kept.images[item.image + item.images - 1], value, comment))
    return "";
  return comment;
}

HeaderRead read_header(const HeaderCards &cards, const Kind &kind, oi2_table *table, int tfield,
                       oi2_kept *kept, STATUS *pStatus) {
  HeaderReader reader(cards, kind, table, tfield);
  reader.read(kept, pStatus);
  return reader.result();
}

} // namespace oifits
