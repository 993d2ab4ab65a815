#include "header_guard.h"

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

// The cards a table's header starts with, in the order FITS requires.
constexpr const char *kTableStart[] = {"BITPIX  ", "NAXIS   ", "NAXIS1  ", "NAXIS2  ",
                                       "PCOUNT  ", "GCOUNT  ", "TFIELDS "};

bool is_table(const char *first_card) {
  return std::strncmp(first_card, "XTENSION= 'BINTABLE'", 20) == 0 ||
         std::strncmp(first_card, "XTENSION= 'A3DTABLE'", 20) == 0 ||
         std::strncmp(first_card, "XTENSION= 'TABLE   '", 20) == 0;
}

// CFITSIO 4.2 reads a table's TFIELDS from the eighth card, whatever its
// name, and allocates that many column records before it checks the
// cards: a table whose first cards are not the ones FITS requires, or
// whose TFIELDS is beyond FITS's 999, is refused here.  The message, or
// null when the first block is sound.
const char *table_start_problem(const char *block) {
  if (!is_table(block))
    return nullptr;
  for (int i = 0; i < 7; ++i)
    if (std::strncmp(block + (i + 1) * kCard, kTableStart[i], 8) != 0 ||
        block[(i + 1) * kCard + 8] != '=')
      return "the first cards of a table are not the ones FITS requires";
  char value[kCard - 9] = ""; // the value field, up to a comment
  std::memcpy(value, block + 7 * kCard + 10, kCard - 10);
  value[std::strcspn(value, "/")] = '\0';
  char *end;
  const long tfield = std::strtol(value, &end, 10);
  while (*end == ' ')
    ++end;
  if (end == value || *end || tfield < 0 || tfield > 999)
    return "TFIELDS is not a number of columns from 0 to 999";
  return nullptr;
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
    if (const char *problem = pos == start ? table_start_problem(block) : nullptr) {
      const std::string message = "HDU " + std::to_string(fptr->HDUposition + 2) + ": " + problem;
      fail(pStatus, BAD_ORDER, message.c_str());
      return *pStatus;
    }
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
