// Small OI-FITS fixtures written with plain CFITSIO calls, independently of
// the library's writer, each table shaped to show one behaviour.
#ifndef OIFITS_TESTS_FIXTURE_H
#define OIFITS_TESTS_FIXTURE_H

#include <fitsio.h>

#include <string>
#include <vector>

namespace fixture {

// A fresh path in the test build tree.
std::string path(const std::string &name);

// The OI-FITS files of both corpus folders (.fits, .oifits, .fit).
std::vector<std::string> corpus_files();

struct Col {
  std::string name, form, unit;
};

class File {
public:
  explicit File(const std::string &path); // replaces any file of that name
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // A binary table; extname empty writes none.
  File &table(const std::string &extname, const std::vector<Col> &cols);
  File &key(const char *name, int value);
  File &key(const char *name, double value);
  File &key(const char *name, const char *value);
  File &ints(const char *col, long row, std::vector<int> v);
  File &doubles(const char *col, long row, std::vector<double> v);
  File &floats(const char *col, long row, std::vector<float> v);
  File &flags(const char *col, long row, std::vector<char> v);
  File &text(const char *col, long row, const char *v);
  // Bytes as they are, from a cell's first byte (for cells CFITSIO's typed
  // writes never produce: NUL-first text, FLAG bytes other than T and F).
  File &bytes(const char *col, long row, const std::string &v);
  File &image();       // a small image extension
  File &ascii_table(); // an ASCII table named OI_ARRAY
  void close();        // asserts that every call succeeded
  fitsfile *fptr() { return f_; }

  // Standard revision-1 tables with predictable contents.
  File &targets(const std::vector<int> &ids, int revision = 1);
  File &array(const char *arrname, int nelement, int revision = 1);
  File &wavelength(const char *insname, std::vector<float> eff_wave,
                   int revision = 1);
  // kind is "OI_VIS", "OI_VIS2" or "OI_T3"; arrname null writes no ARRNAME.
  File &measurement(const char *kind, const char *insname, const char *arrname,
                    long nrows, int nwave, int revision = 1);

private:
  int colnum(const char *name);
  fitsfile *f_ = nullptr;
  int status_ = 0;
};

// Replaces one header card of the file's bytes (for headers CFITSIO would
// refuse to write), keeping the file's length.
void patch_card(const std::string &path, const std::string &keyword,
                const std::string &card, int occurrence = 1);
void truncate_file(const std::string &path, long bytes_removed);

} // namespace fixture

#endif
