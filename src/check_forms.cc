// The stored formats of a file's columns, read from its headers with
// CFITSIO: what the model, holding values, no longer shows.
#include <memory>

#include "check.h"
#include "header_guard.h"

namespace oifits::check {
namespace {

struct FileCloser {
  void operator()(fitsfile *f) const {
    STATUS status = 0;
    fits_close_file(f, &status);
  }
};

// The type letter of a TFORM: after the repeat; an array descriptor is 'P'.
char letter_of(const char *tform) {
  const char c = parse_tform(tform).letter;
  return c == 'Q' ? 'P' : c;
}

std::vector<StoredColumn> read_columns(fitsfile *fptr, STATUS *pStatus) {
  int ncols = 0;
  fits_get_num_cols(fptr, &ncols, pStatus);
  std::vector<StoredColumn> out;
  for (int n = 1; n <= ncols && *pStatus == 0; ++n) {
    char key[FLEN_KEYWORD], ttype[FLEN_VALUE] = "", tform[FLEN_VALUE] = "";
    STATUS s = 0;
    std::snprintf(key, sizeof key, "TTYPE%d", n);
    fits_read_key(fptr, TSTRING, key, ttype, nullptr, &s);
    s = 0;
    std::snprintf(key, sizeof key, "TFORM%d", n);
    fits_read_key(fptr, TSTRING, key, tform, nullptr, pStatus);
    int typecode = 0;
    LONGLONG repeat = 0, width = 0;
    fits_get_coltypell(fptr, n, &typecode, &repeat, &width, pStatus);
    out.push_back({ttype, tform, letter_of(tform), long(repeat)});
  }
  return out;
}

} // namespace

StoredForms read_forms(const char *filename, STATUS *pStatus) {
  fitsfile *raw = nullptr;
  StoredForms forms;
  if (fits_open_file(&raw, filename, READONLY, pStatus))
    return forms;
  std::unique_ptr<fitsfile, FileCloser> file(raw);
  int nhdu = 0;
  check_all_headers(raw, pStatus); // before CFITSIO's count parses them
  fits_get_num_hdus(raw, &nhdu, pStatus);
  forms.resize(nhdu + 1);
  for (int i = 2; i <= nhdu && *pStatus == 0; ++i) {
    int type = 0;
    if (fits_movabs_hdu(raw, i, &type, pStatus) == 0 && type == BINARY_TBL)
      forms[i] = read_columns(raw, pStatus);
  }
  return forms;
}

} // namespace oifits::check
