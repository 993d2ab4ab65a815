// The header cards of a revision-2 HDU: each card cleaned as the writer
// writes it, sorted into the model's keywords, column cards and kept
// cards, and kept in the file's order as the items of the kept header.
#include "read_header.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// CFITSIO's value-parsing calls; the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "decode.h"
#include "diagnostics.h"

namespace oifits {

namespace {

// Whether a byte may stand in a header (FITS allows only printable ASCII).
bool printable(char c) { return c >= ' ' && c <= '~'; }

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
    if (ffc2i(value, &v, &status) || !fits_integer<int>(v))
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

  HeaderRead result() { return {std::move(columns_), cleaned_, std::move(long_)}; }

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
    if (ffc2i(value, &revn, &s) || !fits_integer<int>(revn))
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

} // namespace

std::string keyword_of(const char *card) {
  std::string name(card, strnlen(card, 8));
  if (name == "HIERARCH")
    return name;
  return name.substr(0, name.find_last_not_of(' ') + 1);
}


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

// A column name as the writer's TTYPE card gives it back.
std::string clean_name(const char *name) {
  std::string clean(name);
  std::replace_if(clean.begin(), clean.end(), [](char c) { return !printable(c); }, ' ');
  return clean.substr(0, clean.find_last_not_of(' ') + 1);
}


// The note on text values longer than the model's field holds.
std::string long_note(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text + " longer than 70 characters: the field holds the first 70, and the "
                "value is written back whole while the field is unchanged";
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

HeaderRead read_header(fitsfile *fptr, const Kind &kind, oi2_table *table, int tfield,
                       oi2_kept *kept, STATUS *pStatus) {
  HeaderReader reader(fptr, kind, table, tfield);
  reader.read(kept, pStatus);
  return reader.result();
}

} // namespace oifits
