#include "header_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
  if (std::strncmp(card, "TTYPE", 5) != 0 || card[8] != '=')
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

// CFITSIO allocates and fills a description for every column TFIELDS
// announces, and with a value it cannot read may use a count it never
// read; FITS allows 0 to 999 (FITS 4.0, section 7.3.1).
bool bad_column_count(const char *card) {
  char value[kCard - 9];
  std::memcpy(value, card + 10, kCard - 10);
  value[kCard - 10] = '\0';
  value[std::strcspn(value, "/")] = '\0';
  char *end;
  const long long n = std::strtoll(value, &end, 10);
  while (*end == ' ')
    ++end;
  return end == value || *end || n < 0 || n > 999;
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

bool starts_table(const char *card) {
  if (!has_keyword(card, "XTENSION"))
    return false;
  std::string value(card + 8, kCard - 8);
  return value.find("'BINTABLE'") != std::string::npos ||
         value.find("'TABLE") != std::string::npos ||
         value.find("'A3DTABLE'") != std::string::npos;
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
  if (std::strncmp(card, "END", 3) != 0)
    return false;
  for (int i = 3; i < kCard; ++i)
    if (card[i] != ' ')
      return false;
  return true;
}

// A failure naming the header (the one after the current HDU) and a card.
template <class A, class B>
void refuse(fitsfile *fptr, STATUS code, const char *format, A a, B b, STATUS *pStatus) {
  char text[FLEN_ERRMSG];
  std::snprintf(text, sizeof text, format, a, b);
  const std::string message = "HDU " + std::to_string(fptr->HDUposition + 2) + ": " + text;
  fail(pStatus, code, message.c_str());
}

// The cards of the header starting at `start`, block by block up to END.
// A header that cannot be read whole is left to CFITSIO's own move to
// refuse.
STATUS check_header(fitsfile *fptr, LONGLONG start, STATUS *pStatus) {
  char block[kBlock];
  bool table = false;
  for (LONGLONG pos = start, n = 0;; pos += kBlock) {
    // Where the file ends at this block, CFITSIO's own move says so.  A
    // block the file holds only in part CFITSIO may still parse, whatever
    // its read of it gave, so a header not readable whole is refused.
    const LONGLONG held = std::min<LONGLONG>(kBlock, fptr->Fptr->logfilesize - pos);
    if (held <= 0)
      return *pStatus;
    STATUS status = 0;
    std::memset(block, 0, kBlock);
    fits_write_errmark();
    ffmbyt(fptr, pos, REPORT_EOF, &status);
    ffgbyt(fptr, held, block, &status);
    fits_clear_errmark();
    if (status) {
      refuse(fptr, NO_END, "%s%s", "the header cannot be read whole", " before its END card",
             pStatus);
      return *pStatus;
    }
    for (int c = 0; c < kBlock; c += kCard, ++n) {
      const char *card = block + c;
      if (n == 0)
        table = starts_table(card);
      if (table && n < kTableStartCount && (!has_keyword(card, kTableStart[n]) || card[8] != '=')) {
        refuse(fptr, BAD_ORDER, "card %d is not %s, which a table's header needs there",
               int(n + 1), kTableStart[n], pStatus);
        return *pStatus;
      }
      if (overruns_column_name(card)) {
        const int name = static_cast<int>(std::strcspn(card, " ="));
        refuse(fptr, NO_QUOTE, "%.*s is not a quoted string of at most 68 characters",
               name < 8 ? name : 8, card, pStatus);
        return *pStatus;
      }
      if (table && n == kTableStartCount - 1 && bad_column_count(card)) {
        refuse(fptr, BAD_TFIELDS, "%.*s: not a count of 0 to 999 columns",
               card_text_length(card), card, pStatus);
        return *pStatus;
      }
      if (is_end_card(card))
        return *pStatus;
    }
  }
}

// CFITSIO knows where the next header starts once it has parsed the
// current one; beyond the table of HDUs it would grow, nothing is checked.
STATUS check_next_header(fitsfile *fptr, STATUS *pStatus) {
  const int next = fptr->HDUposition + 1;
  if (*pStatus == 0 && next <= fptr->Fptr->MAXHDU)
    check_header(fptr, fptr->Fptr->headstart[next], pStatus);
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

STATUS move_to_next_hdu(fitsfile *fptr, int *hdutype, STATUS *pStatus) {
  if (check_next_header(fptr, pStatus))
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
