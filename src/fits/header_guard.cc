#include "header_guard.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
extern "C" {
#include <fitsio2.h> // ffgbyt: raw bytes through CFITSIO's buffers
}

#include "diagnostics.h"

namespace oifits {
namespace {

constexpr int kCard = 80;
constexpr int kBlock = 2880;

// CFITSIO 4.2 copies the value of TTYPEn into its 70-byte column name with
// strcpy; a quoted value fits (68 characters at most) but an unquoted one
// may take the whole value field and overrun it.
bool overruns_column_name(const char *card) {
  if (card[0] != 'T' || std::strncmp(card, "TTYPE", 5) != 0 || card[8] != '=')
    return false;
  const char *value = card + 9, *end = card + kCard;
  while (value < end && *value == ' ')
    ++value;
  if (value == end || *value == '\'')
    return false;
  const char *stop = static_cast<const char *>(std::memchr(value, '/', end - value));
  if (!stop)
    stop = end;
  while (stop > value && stop[-1] == ' ')
    --stop;
  return stop - value >= 69;
}

// The keywords a table's header begins with, in this order (FITS 4.0,
// sections 7.2.1 and 7.3.1).  CFITSIO reads them by position and, where one
// is missing, may size its column table from a count it never read.
constexpr const char *kTableStart[] = {"XTENSION", "BITPIX", "NAXIS",  "NAXIS1",
                                       "NAXIS2",   "PCOUNT", "GCOUNT", "TFIELDS"};
constexpr int kTableStartCount = sizeof kTableStart / sizeof *kTableStart;

bool has_keyword(const char *card, const char *name) {
  // Cards are not NUL-terminated: only the 8 bytes of the name are read.
  const std::size_t n = std::strlen(name);
  if (std::strncmp(card, name, n) != 0)
    return false;
  for (std::size_t i = n; i < 8; ++i)
    if (card[i] != ' ')
      return false;
  return true;
}

std::size_t strcspn_n(const char *s, const char *reject, std::size_t n) {
  std::size_t i = 0;
  while (i < n && !std::strchr(reject, s[i]))
    ++i;
  return i;
}

// The characters of a card before its comment, trailing blanks left out.
int card_text_length(const char *card) {
  int n = static_cast<int>(strcspn_n(card, "/", kCard));
  while (n > 0 && card[n - 1] == ' ')
    --n;
  return n;
}

bool is_end_card(const char *card) {
  if (card[0] != 'E' || std::strncmp(card, "END", 3) != 0)
    return false;
  for (int i = 3; i < kCard; ++i)
    if (card[i] != ' ')
      return false;
  return true;
}

// The value of a card as CFITSIO takes it apart: after "=" in column 9
// and the blanks that follow, a quoted string up to its closing quote (''
// stands for one quote), else the bytes up to a blank, "/" or NUL.
// Empty where the card has no value; a string CFITSIO finds no end of runs
// to the end of the card.
std::string_view value_of(const char *card) {
  if (card[8] != '=')
    return {};
  const char *p = card + 9, *const end = card + kCard;
  while (p < end && *p == ' ')
    ++p;
  const char *const from = p;
  if (p < end && *p == '\'') {
    for (++p; p < end; ++p)
      if (*p == '\'' && (p + 1 == end || p[1] != '\''))
        return {from, std::size_t(p + 1 - from)};
      else if (*p == '\'')
        ++p;
    return {from, std::size_t(end - from)};
  }
  while (p < end && *p != ' ' && *p != '/' && *p != '\0')
    ++p;
  return {from, std::size_t(p - from)};
}

// The text of a quoted string value as CFITSIO reads it (quotes doubled
// inside taken as one, trailing blanks dropped); false for another value.
bool quoted_text(const char *card, std::string *text) {
  const std::string_view v = value_of(card);
  if (v.size() < 2 || v.front() != '\'' || v.back() != '\'')
    return false;
  text->clear();
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    text->push_back(v[i]);
    if (v[i] == '\'')
      ++i;
  }
  while (!text->empty() && text->back() == ' ')
    text->pop_back();
  return true;
}

// An integer value: an optional sign and decimal digits, within 64 bits.
bool integer_value(const char *card, long long *value) {
  std::string_view v = value_of(card);
  const bool negative = !v.empty() && v.front() == '-';
  if (!v.empty() && (v.front() == '-' || v.front() == '+'))
    v.remove_prefix(1);
  if (v.empty())
    return false;
  long long n = 0;
  for (char c : v)
    if (c < '0' || c > '9' || __builtin_mul_overflow(n, 10, &n) ||
        __builtin_add_overflow(n, c - '0', &n))
      return false;
  *value = negative ? -n : n;
  return true;
}

// The cards of one header, in order, checked for what CFITSIO takes from
// them.  CFITSIO reads the first cards by position (and PCOUNT and GCOUNT
// of other extensions by name), and from a value it cannot read may size
// its column table or the data from a count it never set (FITS 4.0,
// sections 4.4.1, 7.1 and 7.3.1, give these cards and their values).
// Where the cards are not the ones CFITSIO reads there, it refuses the
// header itself, and they are not checked further.
class HeaderCheck {
public:
  // Quiet: a refusal sets the status and leaves no message.
  HeaderCheck(int hdu, STATUS *pStatus, bool quiet = false)
      : hdu_(hdu), primary_(hdu == 1), quiet_(quiet), pStatus_(pStatus) {}

  // False once the header is refused.
  bool card(const char *card) {
    if (known_ && !mandatory(card))
      return false;
    groups_ |= primary_ && card[0] == 'G' && has_keyword(card, "GROUPS");
    if (overruns_column_name(card)) {
      const int name = static_cast<int>(std::strcspn(card, " ="));
      return refuse_card(NO_QUOTE, "%.*s is not a quoted string of at most 68 characters",
                         name < 8 ? name : 8, card);
    }
    ++n_;
    return true;
  }

  // At the END card, where the data start: their size (BITPIX, NAXISn,
  // PCOUNT and GCOUNT) must leave the next header's offset within 64 bits.
  // (An END card among the mandatory ones is not the card CFITSIO reads
  // there.)
  bool end(LONGLONG data_start) {
    if (!known_)
      return true;
    long long size = naxis_ ? pixels_ : 0, limit = LLONG_MAX - data_start - kBlock;
    if (overflow_ || __builtin_add_overflow(size, pcount_, &size) ||
        __builtin_mul_overflow(size, gcount_, &size) ||
        __builtin_mul_overflow(size, std::abs(bitpix_) / 8, &size) || size > limit)
      return refuse_card(BAD_NAXES, "%s",
                         "BITPIX, NAXISn, PCOUNT, GCOUNT: data past any 64-bit offset");
    data_bytes_ = size;
    return true;
  }

  // After end(): the bytes of the data, where CFITSIO sizes them so too
  // (-1 where it may not: random groups, groups or a heap of an image).
  long long data_bytes() const {
    const bool plain_image = !table_ && pcount_ == 0 && gcount_ == 1 && !groups_;
    return known_ && (table_ || plain_image) ? data_bytes_ : -1;
  }
  bool primary_without_data() const { return known_ && primary_ && naxis_ == 0; }

  bool refuse_unread() {
    return refuse_card(NO_END, "%s", "the header cannot be read whole before its END card");
  }

private:
  // Card n_ where it is one CFITSIO reads first.
  bool mandatory(const char *card) {
    if (n_ == 0)
      return first(card);
    if (table_ && n_ < kTableStartCount && (!has_keyword(card, kTableStart[n_]) || card[8] != '='))
      return refuse_card(BAD_ORDER, "card %d is not %s, which a table's header needs there",
                         int(n_ + 1), kTableStart[n_]);
    if (n_ == 1)
      return !named(card, "BITPIX") || bitpix(card);
    if (n_ == 2)
      return !named(card, "NAXIS") ||
             count(card, table_ ? 2 : 0, table_ ? 2 : 999, &naxis_, BAD_NAXIS,
                   table_ ? "not 2, which a table needs" : "not a count of 0 to 999 axes");
    if (n_ <= 2 + naxis_)
      return axis(card);
    if (table_)
      return table_count(card);
    if (!primary_ && has_keyword(card, "PCOUNT") && !seen_pcount_)
      return seen_pcount_ = true,
             count(card, 0, LLONG_MAX, &pcount_, BAD_PCOUNT, "not a count of 0 or more bytes");
    if (!primary_ && has_keyword(card, "GCOUNT") && !seen_gcount_)
      return seen_gcount_ = true,
             count(card, 0, LLONG_MAX, &gcount_, BAD_GCOUNT, "not a count of 0 or more groups");
    return true;
  }

  bool first(const char *card) {
    std::string name;
    if (primary_ && has_keyword(card, "SIMPLE"))
      return value_of(card) == "T" || refuse_value(BAD_SIMPLE, card, "not the logical T");
    if (primary_ || !has_keyword(card, "XTENSION"))
      return known_ = false, true;
    if (!quoted_text(card, &name))
      return refuse_value(NO_QUOTE, card, "not a quoted string");
    // The names CFITSIO reads as an ASCII or a binary table.
    table_ = name == "TABLE" || name == "BINTABLE" || name == "A3DTABLE" || name == "3DTABLE";
    return true;
  }

  bool bitpix(const char *card) {
    const bool valid = integer_value(card, &bitpix_) &&
                       (table_ ? bitpix_ == 8
                               : bitpix_ == 8 || bitpix_ == 16 || bitpix_ == 32 ||
                                     bitpix_ == 64 || bitpix_ == -32 || bitpix_ == -64);
    return valid || refuse_value(BAD_BITPIX, card,
                                 table_ ? "not 8, which a table needs"
                                        : "not 8, 16, 32, 64, -32 or -64");
  }

  // NAXISn: a length of 0 or more along axis n.
  bool axis(const char *card) {
    long long length = 0;
    if (!named(card, ("NAXIS" + std::to_string(n_ - 2)).c_str()))
      return true;
    if (!count(card, 0, LLONG_MAX, &length, BAD_NAXES, "not a length of 0 or more"))
      return false;
    overflow_ |= __builtin_mul_overflow(pixels_, length, &pixels_);
    return true;
  }

  // PCOUNT, GCOUNT and TFIELDS, which follow NAXIS2 in a table's header.
  bool table_count(const char *card) {
    switch (n_) {
    case 5:
      return count(card, 0, LLONG_MAX, &pcount_, BAD_PCOUNT, "not a count of 0 or more bytes");
    case 6:
      return count(card, 1, 1, &gcount_, BAD_GCOUNT, "not 1, which a table needs");
    case 7: {
      long long columns = 0;
      return count(card, 0, 999, &columns, BAD_TFIELDS, "not a count of 0 to 999 columns");
    }
    default:
      return true;
    }
  }

  // Whether the card is the one CFITSIO reads here; where it is not,
  // CFITSIO refuses the header itself.
  bool named(const char *card, const char *name) { return known_ = has_keyword(card, name); }

  bool count(const char *card, long long least, long long most, long long *value, STATUS code,
             const char *why) {
    return (integer_value(card, value) && *value >= least && *value <= most) ||
           refuse_value(code, card, why);
  }

  bool refuse_value(STATUS code, const char *card, const char *why) {
    return refuse_card(code, "%.*s: %s", card_text_length(card), card, why);
  }

  template <class... Args> bool refuse_card(STATUS code, const char *format, Args... args) {
    if (quiet_)
      return *pStatus_ = code, false;
    char text[FLEN_ERRMSG];
    std::snprintf(text, sizeof text, format, args...);
    fail(pStatus_, code, ("HDU " + std::to_string(hdu_) + ": " + text).c_str());
    return false;
  }

  int hdu_;
  bool primary_, quiet_;
  STATUS *pStatus_;
  long n_ = 0;         // cards seen before this one
  bool known_ = true;  // the cards so far are those CFITSIO reads there
  bool table_ = false; // an ASCII or a binary table
  long long bitpix_ = 8, naxis_ = 0, pixels_ = 1, pcount_ = 0, gcount_ = 1;
  bool overflow_ = false, seen_pcount_ = false, seen_gcount_ = false;
  bool groups_ = false; // a primary header's GROUPS card, of random groups
  long long data_bytes_ = -1;
};

// The cards of the header starting at `start`, HDU `hdu` of the file,
// block by block up to END (those `known` gives from its bytes, the others
// read through CFITSIO, whose messages the read leaves out).  A header
// that cannot be read whole is left to CFITSIO's own move to refuse.
STATUS check_header(fitsfile *fptr, LONGLONG start, int hdu, STATUS *pStatus,
                    const HeldBytes &known = nullptr) {
  char block[kBlock];
  HeaderCheck check(hdu, pStatus);
  for (LONGLONG pos = start;; pos += kBlock) {
    // Where the file ends at this block, CFITSIO's own move says so.  A
    // block the file holds only in part CFITSIO may still parse, whatever
    // its read of it gave, so a header not readable whole is refused.
    const LONGLONG held = std::min<LONGLONG>(kBlock, fptr->Fptr->logfilesize - pos);
    if (held <= 0)
      return *pStatus;
    STATUS status = 0;
    if (held < kBlock)
      std::memset(block + held, 0, kBlock - held);
    if (held < kBlock || !known || !known(pos, kBlock, block)) {
      fits_write_errmark();
      ffmbyt(fptr, pos, REPORT_EOF, &status);
      ffgbyt(fptr, held, block, &status);
      fits_clear_errmark();
    }
    if (status) {
      check.refuse_unread();
      return *pStatus;
    }
    for (int c = 0; c < kBlock; c += kCard) {
      const char *card = block + c;
      if (!check.card(card))
        return *pStatus;
      if (is_end_card(card)) {
        check.end(pos + kBlock);
        return *pStatus;
      }
    }
  }
}

// A card CFITSIO may take for END though it is not one (END followed by
// anything but blanks).
bool named_end(const char *card) {
  return std::memcmp(card, "END", 3) == 0 && (card[3] == ' ' || card[3] == '=') &&
         !is_end_card(card);
}

constexpr std::uint64_t kOnes = ~std::uint64_t(0) / 255;

std::uint64_t word_at(const char *bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

bool blank_card(const char *card) {
  std::uint64_t other = 0;
  for (int k = 0; k < kCard; k += 8)
    other |= word_at(card + k) ^ (kOnes * ' ');
  return other == 0;
}

// Whether CFITSIO keeps nothing of a card of a primary header of no data
// as it opens the file: not BSCALE, BZERO or BLANK, whose values it reads
// there, nor GROUPS, PCOUNT or GCOUNT, which random groups size by.
bool plain_primary_card(const char *card) {
  switch (card[0]) {
  case 'B':
    return std::memcmp(card, "BSCALE", 6) != 0 && std::memcmp(card, "BZERO", 5) != 0 &&
           std::memcmp(card, "BLANK", 5) != 0;
  case 'G':
    return std::memcmp(card, "GROUPS", 6) != 0 && std::memcmp(card, "GCOUNT", 6) != 0;
  case 'P':
    return std::memcmp(card, "PCOUNT", 6) != 0;
  default:
    return true;
  }
}

// CFITSIO knows where the next header starts once it has parsed the
// current one; beyond the table of HDUs it would grow, nothing is checked.
// The primary header CFITSIO parsed when it opened the file, before any
// check: its sizes are checked before they place the next header.
STATUS check_next_header(fitsfile *fptr, STATUS *pStatus, const HeldBytes &held = nullptr) {
  const int next = fptr->HDUposition + 1;
  if (*pStatus == 0 && next == 1)
    check_header(fptr, fptr->Fptr->headstart[0], 1, pStatus, held);
  if (*pStatus == 0 && next <= fptr->Fptr->MAXHDU)
    check_header(fptr, fptr->Fptr->headstart[next], next + 1, pStatus, held);
  return *pStatus;
}

// A move whose failure leaves no message: CFITSIO's own moves report it
// where it matters.
bool move_quietly(fitsfile *fptr, int hdunum) {
  STATUS status = 0;
  fits_write_errmark();
  fits_movabs_hdu(fptr, hdunum, nullptr, &status);
  fits_clear_errmark();
  return status == 0;
}

} // namespace

bool held_headers_sound(long long size, const HeldBlock &block, int hdu, long long pos,
                        bool primary_only, HeldPrimary *primary) {
  for (; pos < size; ++hdu) {
    STATUS status = 0;
    HeaderCheck check(hdu, &status, true);
    long long data = -1; // where the data start
    int cards = 0, blanks = 0; // before END; blank ones just before it
    bool plain = true;
    for (long long at = pos; data < 0 && at + kBlock <= size; at += kBlock) {
      const char *bytes = block(at);
      if (!bytes)
        return false;
      for (int c = 0; c < kBlock && data < 0; c += kCard) {
        const char *card = bytes + c;
        if (!check.card(card) || named_end(card))
          return false;
        if (is_end_card(card)) {
          data = at + kBlock;
          continue;
        }
        ++cards;
        blanks = card[0] == ' ' && blank_card(card) ? blanks + 1 : 0;
        if (cards > 3 && hdu == 1 && plain)
          plain = plain_primary_card(card);
      }
    }
    if (data < 0 || !check.end(data))
      return false;
    const long long n = check.data_bytes();
    if (n < 0 || n > size - data)
      return false;
    if (hdu == 1)
      *primary = {cards - blanks, data, plain && check.primary_without_data()};
    pos = data + (n + kBlock - 1) / kBlock * kBlock;
    if (primary_only)
      return true;
  }
  return pos == size;
}

STATUS move_to_next_hdu(fitsfile *fptr, int *hdutype, STATUS *pStatus,
                        const HeldBytes &held) {
  if (check_next_header(fptr, pStatus, held))
    return *pStatus;
  return fits_movrel_hdu(fptr, 1, hdutype, pStatus);
}

STATUS check_all_headers(fitsfile *fptr, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  const int current = fptr->HDUposition + 1;
  // Headers up to the last one known have been parsed already.
  bool moved = move_quietly(fptr, fptr->Fptr->maxhdu + 1);
  while (moved && check_next_header(fptr, pStatus) == 0)
    moved = move_quietly(fptr, fptr->HDUposition + 2);
  move_quietly(fptr, current);
  return *pStatus;
}

} // namespace oifits
