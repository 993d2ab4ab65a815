// The header cards of a revision-2 HDU as the reader takes them: model
// keywords into the table, column cards by column, the rest kept.
#ifndef OIFITS_READ_HEADER_H
#define OIFITS_READ_HEADER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fitsio.h>

#include "oi2_kept.h"

namespace oifits {

// What reading a header found besides the table's keywords and kept items.
struct HeaderRead {
  std::vector<ColumnCards> column_cards; // by column number
  bool cleaned = false;                 // a card was cleaned (kCleaned)
  std::vector<std::string> long_values; // text keywords longer than a field holds
};

// The current HDU's header cards, their bytes read from the file at once
// (fits_read_record reads each card through CFITSIO's buffers again), in
// blocks of CardBlock::kChunk cards (small enough for malloc to reuse).
class HeaderCards {
public:
  HeaderCards(fitsfile *fptr, STATUS *pStatus);
  // The `count` cards of a header at offset `head` of a file, their bytes
  // put at out by read(offset in the file, n, out), false where it fails.
  using Read = std::function<bool(long long offset, std::size_t n, char *out)>;
  HeaderCards(int count, long long head, const Read &read, STATUS *pStatus);
  int count() const { return count_; }
  // Card i (1 to count) as fits_read_record gives it: its 80 bytes,
  // trailing blanks dropped (FLEN_CARD bytes at out); its length as text
  // (up to a NUL it holds).
  std::size_t card(int i, char *out) const;
  // The first byte of card i as the file holds it.
  char first_byte(int i) const { return *at(i); }
  // The n bytes at offset in the file at out, as the file holds them;
  // false when they are not all among the cards.
  bool copy(long long offset, std::size_t n, char *out) const;
  // Card i cleaned (clean_card) at out; its length, *changed set when the
  // cleaning changed a byte.
  std::size_t clean(int i, char *out, bool *changed) const;

private:
  // Allocates count_ cards in chunks and fills each (its first card's
  // index, its bytes, their size); false, count_ 0, where one fails.
  template <class Fill> bool fill(Fill &&fill_chunk, STATUS *pStatus);
  static std::size_t trimmed(const char *card);
  // Whether the card of 80 bytes at in needs no cleaning: printable bytes
  // only and no lower case in its name; where it needs none, its length
  // without trailing blanks to *length.
  static bool plain(const char *in, std::size_t *length);
  const char *at(int i) const {
    const std::size_t k = std::size_t(i - 1);
    return chunks_[k / CardBlock::kChunk].get() + k % CardBlock::kChunk * 80;
  }

  // count_ cards of 80 bytes, not zeroed first
  std::vector<std::unique_ptr<char[]>> chunks_;
  int count_ = 0;
  long long head_ = 0; // the offset of the first card in the file
};

// Reads the current HDU's header cards: model keywords into the table,
// column-numbered cards by column (of tfield), CHECKSUM noted, the rest
// kept; and each card, in the file's order, as an item of kept->header.
HeaderRead read_header(const HeaderCards &cards, const Kind &kind, oi2_table *table, int tfield,
                       oi2_kept *kept, STATUS *pStatus);

inline constexpr char kCleaned[] = "header cards with bytes FITS does not allow, or a keyword "
                                   "in lower case, read as the writer writes them";

// The keyword name of a card, trailing blanks dropped.
std::string keyword_of(const char *card);

// The first 8 bytes of a card up to its NUL, padded with blanks, as one
// word: a keyword name as keyword_of gives it, compared at once.
std::uint64_t name_word(const char *card);

// The value and comment of a card of the common form (a name of 8 bytes,
// '= ' after it, a value neither complex nor a string without its closing
// quote), as ffpsvc gives them (FLEN_VALUE and FLEN_COMMENT bytes; no
// comment where null) without its calls and CFITSIO's lock; false, with
// nothing set, for a card of another form, which ffpsvc parses (and may
// have messages on).  The card is a text of at most 80 characters.
bool split_plain_card(const char *card, char *value, char *comment);

// The text of a quoted value as ffc2s gives it (doubled quotes read as
// one, trailing blanks dropped); false when the value is not a text (with
// ffc2s's messages where it has no closing quote).
bool text_of(const char *value, std::string *text);

// Cleans a card in place as the writer writes it; true when it changed.
bool clean_card(char *card);
// The same for a card of n characters: its length once cleaned, *changed
// set when a byte changed.
std::size_t clean_card(char *card, std::size_t n, bool *changed);

// A column name as the writer's TTYPE card gives it back.
std::string clean_name(const char *name);

// The note on text values longer than the model's field holds.
std::string long_note(const std::vector<std::string> &names);

// The EXTNAME of the HDU as its card reads once cleaned; "" when it has
// none.
std::string extname_of(const HeaderCards &cards);

} // namespace oifits

#endif
