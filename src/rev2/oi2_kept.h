// What a revision-2 table or dataset keeps besides the model: header cards,
// columns with their cards and bytes, whole extensions, the primary data.
#ifndef OIFITS_OI2_KEPT_H
#define OIFITS_OI2_KEPT_H

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"
#include "oifits2.h"

// Header cards, each its first 80 characters and a NUL, in blocks of
// kChunk cards: a header of thousands of cards takes a few allocations, not
// one a card, each small enough for malloc to reuse the heap's pages read
// after read (larger ones it maps and unmaps, fresh pages every read).
class CardBlock {
public:
  static constexpr std::size_t kChunk = 1024; // cards: 81 KiB

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char *operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk].text; }
  const char *back() const { return (*this)[size_ - 1]; }
  void reserve(std::size_t cards) {
    if (chunks_.empty())
      chunks_.emplace_back().reserve(std::min(cards, kChunk));
  }
  void pop_back() {
    chunks_[(size_ - 1) / kChunk].pop_back();
    --size_;
  }
  void truncate(std::size_t cards) {
    while (size_ > cards)
      pop_back();
  }
  void push_back(std::string_view card) {
    if (size_ / kChunk == chunks_.size())
      chunks_.emplace_back().reserve(size_ ? kChunk : 0); // a second: a large header
    chunks_[size_ / kChunk].emplace_back();
    set(size_++, card);
  }
  void set(std::size_t i, std::string_view card) {
    char *text = chunks_[i / kChunk][i % kChunk].text;
    const std::size_t n = std::min<std::size_t>(card.size(), 80);
    card.copy(text, n);
    text[n] = '\0';
  }

  // The cards in order, as texts.
  class Iterator {
  public:
    Iterator(const CardBlock &block, std::size_t i) : block_(block), i_(i) {}
    const char *operator*() const { return block_[i_]; }
    Iterator &operator++() { return ++i_, *this; }
    bool operator!=(const Iterator &other) const { return i_ != other.i_; }

  private:
    const CardBlock &block_;
    std::size_t i_;
  };
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, size_); }

private:
  struct Card {
    Card() {} // not zero-filled first: every card is written once added
    char text[81];
  };
  std::vector<std::vector<Card>> chunks_;
  std::size_t size_ = 0;
};

// What the reader takes of a column's numbered cards: the text values
// whole (their CONTINUE cards joined) of its last TFORM and TUNIT cards,
// and how many TUNIT cards hold more characters than a field holds.
struct ColumnCards {
  bool has_tform = false, has_unit = false;
  std::string tform, unit;
  int long_units = 0;
};

// A column the model does not hold: its name and format, and its cells'
// bytes (its cards are items of the header).
struct KeptColumn {
  int position;           // column number in the file
  std::string name;       // TTYPE as spelled
  std::string tform;
  long width = 0;                 // bytes of a cell in a row
  std::vector<unsigned char> bytes; // numrec x width
};

// One item of a header as the file had it (a run of kept cards one item).
// The writer composes a read table's header from these in order: a model item's own card images while
// the model still holds the value read, a fresh card otherwise.
struct HeaderItem {
  HeaderItem() {} // not zero-filled first: a header may hold thousands
  enum Type { KEPT, EXTNAME, REVN, KEYWORD, COLUMN } type = KEPT;
  int index = 0;     // KEPT: of its first kept card; KEYWORD: of the kind's
                     // keyword; COLUMN: the column's number in the file
  int cards = 1;     // KEPT: the kept cards from index on, one after another
  std::string root;  // COLUMN: TTYPE, TFORM, TUNIT ...
  std::string text;  // a text value whole, trailing blanks dropped
  double number = 0; // a number's value
  int image = 0;     // the first of its cards in kept->images (item_comment)
  int images = 0;    // its cards there: the card and its CONTINUE cards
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

  StoredForm() = default;
  StoredForm(StoredForm &&) = default;
  StoredForm &operator=(StoredForm &&) = default;
  // A copy with cells of its own (allocate_block), so that a copied table
  // is written as the original; cells are null where the original's
  // could not be allocated, which the copy of a table checks (copied_whole).
  StoredForm(const StoredForm &other);
  bool copied_whole(const StoredForm &original) const {
    return cells || !original.cells;
  }
};

struct oi2_kept {
  CardBlock cards;                         // file order
  std::vector<KeptColumn> columns;         // file order
  bool read = false;                       // the header below came from a file
  std::vector<HeaderItem> header;          // every card but structure and checksums
  CardBlock images;                        // the cards of the header's other items
  std::vector<int> positions;              // per layout column: number in the file, or 0
  std::vector<std::string> names;          // of the file's columns as read, cleaned
  bool layout_names = false;               // model columns get the layout's TTYPE
  std::vector<StoredForm> forms;           // per layout column
  std::vector<unsigned char> heap;         // of variable-length kept columns
  bool checksum = false;                   // the HDU had CHECKSUM/DATASUM
  bool partial = false;                    // a read left columns out
  bool cleaned = false;                    // the read cleaned a card (kCleaned)
  // Logical cells holding a byte but 'T', 'F' and NUL, which readers take
  // differently: the first (its column and 1-based row) and how many.
  struct OddLogicals {
    const char *column = nullptr;
    long row = 0;
    long cells = 0;
  } odd_logicals;
  // The primary HDU: its image structure and data bytes.
  int bitpix = 8;
  std::vector<long> naxes;
  std::vector<unsigned char> data;
};

struct oi2_other {
  int hdu;
  std::string extname;
  CardBlock cards; // every card but END, CHECKSUM, DATASUM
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

// The comment of an item's last card (of KEYWORD and COLUMN items).
std::string item_comment(const oi2_kept &kept, const HeaderItem &item);

// The kept items of a table copied whole (stored cells too); null when out
// of memory.
oi2_kept *copy_kept(const oi2_kept &kept);

// Copies into `dst` (its extensions and notes empty) src's kept
// extensions, notes and `partial`; false when out of memory, `dst` then
// holding only what oi2_dataset_free releases.
bool copy_extensions(const oi2_dataset &src, oi2_dataset *dst);

// The tables are brought to a revision: their model columns are written
// with the layout's names (TTYPE), not those the file spelled.
void forget_stored_names(oi2_dataset *pData);

// What a text field of the model holds of a value: its first 70
// characters, trailing blanks dropped.
std::string model_text(const std::string &whole);
// model_text(whole) into a text field of the model (OI2_TEXT_SIZE bytes),
// up to a NUL it holds.
void set_model_text(char *field, const std::string &whole);

} // namespace oifits

#endif
