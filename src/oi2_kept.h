// What a revision-2 table or dataset keeps besides the model: header cards,
// columns with their cards and bytes, whole extensions, the primary data.
#ifndef OIFITS_OI2_KEPT_H
#define OIFITS_OI2_KEPT_H

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "oifits2.h"

// A column-numbered card: its root and the card from its value indicator on.
struct ColumnCard {
  std::string root;
  std::string rest;
};

// A column the model does not hold: its cards with the column number taken
// out (root keyword and the rest of the card), and its cells' bytes.
struct KeptColumn {
  int position;           // column number in the file
  std::string name;       // TTYPE as spelled
  std::string tform;
  std::vector<ColumnCard> cards; // TUNIT, TDIM, TNULL ...
  long width = 0;                 // bytes of a cell in a row
  std::vector<unsigned char> bytes; // numrec x width
  bool varlen = false;
};

// How the file stored a model column, so that a written copy stores it
// so again: its format and scaling and, where the model cannot hold every
// stored value (a float column stored as D, a text of more than 70
// characters, scaled values), the stored cells themselves.
struct StoredForm {
  std::string tform;            // TFORM as the file spelled it
  int datatype = 0;             // CFITSIO type code; 0: not read from a file
  long repeat = 0;              // values a cell; a text's width
  double scale = 1.0, zero = 0.0; // TSCAL and TZERO as the reader applied them
  long width = 0;               // bytes of a cell
  struct Free {
    void operator()(unsigned char *p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> cells; // rows x width bytes, or null
  long rows = 0;
};

struct oi2_kept {
  std::vector<std::string> cards;          // 80 characters each, file order
  std::vector<KeptColumn> columns;         // file order
  std::vector<std::vector<ColumnCard>> model_cards; // per layout column
  std::vector<StoredForm> forms;                    // per layout column
  std::vector<unsigned char> heap;         // of variable-length kept columns
  bool checksum = false;                   // the HDU had CHECKSUM/DATASUM
  bool partial = false;                    // a read left columns out
  // The primary HDU: its image structure and data bytes.
  int bitpix = 8;
  std::vector<long> naxes;
  std::vector<unsigned char> data;
};

struct oi2_other {
  int hdu;
  std::string extname;
  std::vector<std::string> cards; // every card but END, CHECKSUM, DATASUM
  std::vector<unsigned char> data; // the data unit, padded
  bool checksum = false;
};

namespace oifits {

// The oi2_kept of a table, made when first needed; null when out of memory.
oi2_kept *kept_of(oi2_table *table);

// Generic views of a table's fields.
struct ColumnField {
  int *present;
  char *unit;
  void *&data;
};
ColumnField column_field(oi2_table *table, const ColumnSpec &desc);
std::size_t item_size(oi2_type type); // bytes of one value in the model
// A column block of `count` values of `size` bytes (at least 1 byte),
// released with free; zeroed when asked.  Null when out of memory.
void *allocate_block(std::size_t count, std::size_t size, bool zeroed);
long values_per_row(const oi2_item &item, int nwave);
void note(oi2_notes *notes, const std::string &text);

} // namespace oifits

#endif
