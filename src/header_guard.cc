#include "header_guard.h"

#include <cctype>
#include <cstdio>
#include <cstring>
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

bool is_end_card(const char *card) {
  if (std::strncmp(card, "END", 3) != 0)
    return false;
  for (int i = 3; i < kCard; ++i)
    if (card[i] != ' ')
      return false;
  return true;
}

// The cards of the header starting at `start`, block by block up to END.
// A header that cannot be read whole is left to CFITSIO's own move to
// refuse.
STATUS check_header(fitsfile *fptr, LONGLONG start, STATUS *pStatus) {
  char block[kBlock];
  for (LONGLONG pos = start;; pos += kBlock) {
    STATUS status = 0;
    fits_write_errmark();
    ffmbyt(fptr, pos, REPORT_EOF, &status);
    ffgbyt(fptr, kBlock, block, &status);
    fits_clear_errmark();
    if (status)
      return *pStatus;
    for (int c = 0; c < kBlock; c += kCard) {
      if (overruns_column_name(block + c)) {
        char message[FLEN_ERRMSG];
        const int name = static_cast<int>(std::strcspn(block + c, " ="));
        std::snprintf(message, sizeof message,
                      "HDU %d: %.*s is not a quoted string of at most 68 characters",
                      fptr->HDUposition + 2, name < 8 ? name : 8, block + c);
        fail(pStatus, NO_QUOTE, message);
        return *pStatus;
      }
      if (is_end_card(block + c))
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
  STATUS moving = 0;
  fits_write_errmark();
  fits_movabs_hdu(fptr, fptr->Fptr->maxhdu + 1, nullptr, &moving);
  while (moving == 0 && check_next_header(fptr, pStatus) == 0)
    fits_movrel_hdu(fptr, 1, nullptr, &moving);
  moving = 0;
  fits_movabs_hdu(fptr, current, nullptr, &moving);
  fits_clear_errmark();
  return *pStatus;
}

} // namespace oifits
