// The revision-2 writer: one generic writer for the nine tables, the
// primary header and the kept extensions.  Each table is written in the
// revision it holds with the standard's formats, the kept cards and columns
// back in place, and its rows encoded a bounded chunk at a time.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <numeric>

// CFITSIO's byte-level and value-parsing calls; the header lacks C linkage.
extern "C" {
#include <fitsio2.h>
}

#include "diagnostics.h"
#include "encode.h"
#include "oi2_kept.h"
#include "staged_file.h"

using namespace oifits;

namespace {

constexpr long kChunkBytes = 1 << 20;

// One column of the written table: a model column or a kept one.
struct OutColumn {
  const ColumnSpec *desc = nullptr; // model column, else kept
  const KeptColumn *kept = nullptr;
  int index = -1;                   // of the model column in its kind
  std::string ttype, tform, tunit;
  int datatype = 0;                 // CFITSIO type of a model column's values
  double scale = 1.0, zero = 0.0;   // TSCAL and TZERO of the written values
  const StoredForm *stored = nullptr; // the file's form, where it is written so
  const void *data = nullptr;       // the model column's block
  long width = 0;                   // bytes of a model cell
  long values = 0;                  // a row
  long at = 0;                      // byte offset in the written row

  bool scaled() const { return scale != 1.0 || zero != 0.0; }
  // The stored cells, where they are kept: row r's, or null.
  const unsigned char *stored_cell(long r) const {
    if (!stored || !stored->cells || stored->width != width || r >= stored->rows)
      return nullptr;
    return stored->cells.get() + r * width;
  }
};

// The width of a text column: `base`, or more where a cell needs it.
long text_width(const oi2_table *table, const void *data, long base) {
  long width = base;
  const auto *cells = static_cast<const oi2_text *>(data);
  for (long r = 0; r < table->numrec; ++r)
    width = std::max<long>(width, strnlen(cells[r], OI2_TEXT_SIZE - 1));
  return width;
}

// Calls fn(Model{}, Stored{}) with the C types of one value of a numeric
// or complex model column and of its written values; false for others.
template <class Fn> bool with_number_types(const OutColumn &c, Fn &&fn) {
  const int stored = c.datatype == TCOMPLEX      ? TFLOAT
                     : c.datatype == TDBLCOMPLEX ? TDOUBLE
                                                 : c.datatype;
  switch (c.desc->item.type) {
  case OI2_INT:
    return with_stored_type(stored, [&](auto in) { fn(std::int32_t{}, in); });
  case OI2_FLOAT:
  case OI2_COMPLEX:
    return with_stored_type(stored, [&](auto in) { fn(float{}, in); });
  case OI2_DOUBLE:
    return with_stored_type(stored, [&](auto in) { fn(double{}, in); });
  default:
    return false;
  }
}

// Whether the stored cell reads as the model's values (bit for bit, as
// the reader decodes it).
template <class Model, class Stored>
bool holds_stored(const OutColumn &c, const Model *values, long n, const unsigned char *cell) {
  for (long v = 0; v < n; ++v) {
    Model read;
    if (!decode_number(load_be<Stored>(cell + v * sizeof(Stored)), c.scale, c.zero, c.scaled(),
                       &read) ||
        std::memcmp(&read, values + v, sizeof read) != 0)
      return false;
  }
  return true;
}

// Encodes row r of a model column into `out`: its stored cell where the
// model still holds what it reads as, else the model's values in the
// column's written form.  False when a value does not fit that form.
bool encode_cell(const OutColumn &c, long r, unsigned char *out) {
  const unsigned char *stored = c.stored_cell(r);
  if (c.desc->item.type == OI2_STRING) {
    const char *text = static_cast<const oi2_text *>(c.data)[r];
    bool cut = false;
    if (stored) {
      long n = text_length(stored, c.width, OI2_TEXT_SIZE - 1, &cut);
      if (std::strncmp(text, reinterpret_cast<const char *>(stored), n) == 0 && !text[n])
        return std::memcpy(out, stored, c.width), true;
    }
    return TextCode{std::size_t(c.width)}(reinterpret_cast<const unsigned char *>(text), out);
  }
  if (c.desc->item.type == OI2_BOOL) {
    const char *flags = static_cast<const char *>(c.data) + r * c.values;
    for (long v = 0; v < c.values; ++v)
      LogicalCode{}(reinterpret_cast<const unsigned char *>(flags + v), out + v);
    return true;
  }
  bool fits = true;
  with_number_types(c, [&](auto model, auto in) {
    using Model = decltype(model);
    using Stored = decltype(in);
    const long n = c.width / long(sizeof(Stored));
    const Model *values = static_cast<const Model *>(c.data) + r * n;
    if (stored && holds_stored<Model, Stored>(c, values, n, stored)) {
      std::memcpy(out, stored, c.width);
      return;
    }
    for (long v = 0; v < n && fits; ++v)
      fits = encode_number<Model, Stored>(values[v], c.scale, c.zero, c.scaled(),
                                          out + v * sizeof(Stored));
  });
  return fits;
}

// Whether a value of the model may not fit the column's written form.
bool may_not_fit(const OutColumn &c) {
  if (c.scaled())
    return true;
  switch (c.desc->item.type) {
  case OI2_INT:
    return c.datatype == TBYTE || c.datatype == TSHORT;
  case OI2_FLOAT:
    return c.datatype != TFLOAT && c.datatype != TDOUBLE;
  case OI2_DOUBLE:
    return c.datatype != TDOUBLE;
  default:
    return false;
  }
}

bool all_fit(const oi2_table *table, const OutColumn &c) {
  if (!may_not_fit(c))
    return true;
  std::vector<unsigned char> cell(std::size_t(std::max(1L, c.width)));
  for (long r = 0; r < table->numrec; ++r)
    if (!encode_cell(c, r, cell.data()))
      return false;
  return true;
}

// The form the file stored the column in, where it still fits the table's
// shape and values: its TFORM (a text's width grown where a cell needs it),
// type and scaling.
bool take_stored_form(OutColumn &c, const oi2_table *table, const StoredForm &s) {
  const bool text = c.desc->item.type == OI2_STRING;
  if (!s.datatype || s.tform.empty() || (!text && s.repeat != c.values))
    return false;
  c.datatype = s.datatype;
  c.scale = s.scale;
  c.zero = s.zero;
  c.stored = &s;
  c.tform = s.tform;
  c.width = text ? text_width(table, c.data, s.repeat) : c.values * stored_size(s.datatype);
  if (text && c.width != s.repeat)
    c.tform = std::to_string(c.width) + "A";
  if (all_fit(table, c))
    return true;
  c.stored = nullptr;
  c.scale = 1.0;
  c.zero = 0.0;
  return false;
}

// The standard's form; integers that do not fit it are written as J.
void take_standard_form(OutColumn &c, const oi2_table *table) {
  const char *tform = c.desc->item.tform;
  const char letter = tform[std::strlen(tform) - 1];
  c.datatype = letter_datatype(letter);
  if (letter == 'A') {
    c.width = text_width(table, c.data, std::max(1L, std::atol(tform)));
    c.tform = std::to_string(c.width) + "A";
    return;
  }
  c.width = c.values * stored_size(c.datatype);
  c.tform = std::to_string(c.values) + letter;
  if (c.desc->item.type == OI2_INT && !all_fit(table, c)) {
    c.datatype = TLONG;
    c.width = c.values * stored_size(TLONG);
    c.tform = std::to_string(c.values) + "J";
  }
}

std::vector<OutColumn> out_columns(oi2_table *table) {
  const Kind &kind = kind_of(table->kind);
  const oi2_kept *kept = table->kept;
  std::vector<OutColumn> out;
  for (int i = 0; i < kind.ncolumns; ++i) {
    const ColumnSpec &desc = kind.columns[i];
    ColumnField f = column_field(table, desc);
    if (!*f.present)
      continue;
    OutColumn c;
    c.desc = &desc;
    c.index = i;
    c.ttype = desc.item.name;
    c.tunit = f.unit;
    c.data = f.data;
    c.values = desc.item.type == OI2_STRING ? 1 : values_per_row(desc.item, table->nwave);
    const bool stored = kept && i < int(kept->forms.size()) &&
                        take_stored_form(c, table, kept->forms[i]);
    if (!stored)
      take_standard_form(c, table);
    out.push_back(std::move(c));
  }
  if (kept)
    for (const KeptColumn &k : kept->columns) {
      OutColumn c;
      c.kept = &k;
      c.ttype = k.name;
      c.tform = k.tform;
      auto at = out.begin() + std::min<std::size_t>(k.position - 1, out.size());
      out.insert(at, std::move(c));
    }
  long at = 0;
  for (OutColumn &c : out) {
    c.at = at;
    at += c.kept ? c.kept->width : c.width;
  }
  return out;
}

void write_card(fitsfile *fptr, const std::string &root, int colnum, const std::string &rest,
                STATUS *pStatus) {
  char card[FLEN_CARD];
  std::string key = root + std::to_string(colnum);
  std::snprintf(card, sizeof card, "%-8s%s", key.c_str(), rest.c_str());
  fits_write_record(fptr, card, pStatus);
}

void write_keywords(fitsfile *fptr, oi2_table *table, STATUS *pStatus) {
  const Kind &kind = kind_of(table->kind);
  for (int k = 0; k < kind.nkeywords; ++k) {
    const KeywordSpec &desc = kind.keywords[k];
    char *fieldp = reinterpret_cast<char *>(table) + desc.offset;
    if (!*reinterpret_cast<int *>(fieldp))
      continue;
    const char *name = desc.item.name, *comment = desc.v1.comment;
    switch (desc.item.type) {
    case OI2_STRING:
      fits_write_key(fptr, TSTRING, name, reinterpret_cast<oi2_text_key *>(fieldp)->value,
                     comment, pStatus);
      break;
    case OI2_INT:
      fits_write_key(fptr, TINT, name, &reinterpret_cast<oi2_int_key *>(fieldp)->value,
                     comment, pStatus);
      break;
    default:
      fits_write_key_dbl(fptr, name, reinterpret_cast<oi2_real_key *>(fieldp)->value, -17,
                         comment, pStatus);
    }
    if (desc.v1.unit)
      fits_write_key_unit(fptr, name, desc.v1.unit, pStatus);
  }
}

void write_kept_cards(fitsfile *fptr, const oi2_kept *kept, STATUS *pStatus) {
  if (kept)
    for (const std::string &card : kept->cards)
      fits_write_record(fptr, card.c_str(), pStatus);
}

// Encodes the values of one model column of rows [first, first + n) from
// `src`, `step` bytes each in the block; false when one does not fit.
template <class Code>
bool encode_values(const OutColumn &c, const unsigned char *src, std::size_t step,
                   long rowlength, long n, unsigned char *buffer, Code code) {
  const long bytes = c.desc->item.type == OI2_STRING ? c.width : stored_size(c.datatype);
  for (long r = 0; r < n; ++r) {
    unsigned char *out = buffer + r * rowlength + c.at;
    for (long v = 0; v < c.values; ++v, src += step, out += bytes)
      if (!code(src, out))
        return false;
  }
  return true;
}

// A column written in the model's own types goes value by value; one in
// another form of the file's, cell by cell.
bool encode_model(const OutColumn &c, long rowlength, long first, long n,
                  unsigned char *buffer) {
  const std::size_t step = item_size(c.desc->item.type);
  const auto *src = static_cast<const unsigned char *>(c.data) + first * c.values * step;
  if (!c.stored_cell(first) && !c.scaled())
    switch (c.desc->item.type * 100 + c.datatype) {
    case OI2_INT * 100 + TSHORT:
      return encode_values(c, src, step, rowlength, n, buffer, ShortCode{});
    case OI2_INT * 100 + TLONG:
      return encode_values(c, src, step, rowlength, n, buffer, IntCode{});
    case OI2_FLOAT * 100 + TFLOAT:
      return encode_values(c, src, step, rowlength, n, buffer, FloatCode{});
    case OI2_DOUBLE * 100 + TDOUBLE:
      return encode_values(c, src, step, rowlength, n, buffer, DoubleCode{});
    case OI2_BOOL * 100 + TLOGICAL:
      return encode_values(c, src, step, rowlength, n, buffer, LogicalCode{});
    case OI2_COMPLEX * 100 + TCOMPLEX:
      return encode_values(c, src, step, rowlength, n, buffer, ComplexCode{});
    case OI2_STRING * 100 + TSTRING:
      return encode_values(c, src, step, rowlength, n, buffer, TextCode{std::size_t(c.width)});
    default:
      break;
    }
  for (long r = 0; r < n; ++r)
    if (!encode_cell(c, first + r, buffer + r * rowlength + c.at))
      return false;
  return true;
}

// Encodes rows [first, first + n) into `buffer`; false when a value does
// not fit its column.
bool encode(const std::vector<OutColumn> &cols, long rowlength, long first, long n,
            unsigned char *buffer) {
  for (const OutColumn &c : cols) {
    if (!c.kept) {
      if (!encode_model(c, rowlength, first, n, buffer))
        return false;
      continue;
    }
    for (long r = 0; r < n; ++r)
      std::memcpy(buffer + r * rowlength + c.at,
                  c.kept->bytes.data() + (first + r) * c.kept->width, c.kept->width);
  }
  return true;
}

void write_rows(fitsfile *fptr, oi2_table *table, const std::vector<OutColumn> &cols,
                STATUS *pStatus) {
  long rowlength = 0;
  fits_read_key(fptr, TLONG, "NAXIS1", &rowlength, nullptr, pStatus);
  if (*pStatus || table->numrec == 0 || rowlength == 0)
    return;
  const long chunk = std::max(1L, kChunkBytes / rowlength);
  std::vector<unsigned char> buffer(std::min(chunk, table->numrec) * rowlength);
  for (long first = 0; first < table->numrec && *pStatus == 0; first += chunk) {
    long n = std::min(chunk, table->numrec - first);
    if (!encode(cols, rowlength, first, n, buffer.data()))
      return fail(pStatus, NUM_OVERFLOW, "a value does not fit its column's format");
    fits_write_tblbytes(fptr, first + 1, 1, n * rowlength, buffer.data(), pStatus);
  }
}

// The heap of kept variable-length columns goes right after the rows.
void write_heap(fitsfile *fptr, const oi2_kept *kept, STATUS *pStatus) {
  if (*pStatus || !kept || kept->heap.empty())
    return;
  fits_modify_key_lng(fptr, "PCOUNT", long(kept->heap.size()), nullptr, pStatus);
  fits_set_hdustruc(fptr, pStatus);
  LONGLONG head, data, end;
  fits_get_hduaddrll(fptr, &head, &data, &end, pStatus);
  ffmbyt(fptr, data + fptr->Fptr->heapstart, IGNORE_EOF, pStatus);
  ffpbyt(fptr, LONGLONG(kept->heap.size()), const_cast<unsigned char *>(kept->heap.data()),
         pStatus);
}

bool check_columns(const oi2_table *table, STATUS *pStatus) {
  const Kind &kind = kind_of(table->kind);
  for (int i = 0; i < kind.ncolumns; ++i) {
    ColumnField f = column_field(const_cast<oi2_table *>(table), kind.columns[i]);
    if (*f.present && !f.data && table->numrec > 0) {
      fail(pStatus, NULL_INPUT_PTR, "a present column has no block");
      return false;
    }
  }
  return true;
}

void write_data_unit(fitsfile *fptr, const std::vector<unsigned char> &data, STATUS *pStatus) {
  if (*pStatus || data.empty())
    return;
  LONGLONG head, start, end;
  fits_get_hduaddrll(fptr, &head, &start, &end, pStatus);
  ffmbyt(fptr, start, IGNORE_EOF, pStatus);
  ffpbyt(fptr, LONGLONG(data.size()), const_cast<unsigned char *>(data.data()), pStatus);
}

void write_primary(fitsfile *fptr, const oi2_primary *primary, STATUS *pStatus) {
  auto *head = const_cast<oi2_table *>(&primary->head);
  const oi2_kept *kept = head->kept;
  std::vector<long> naxes = kept ? kept->naxes : std::vector<long>{};
  fits_create_img(fptr, kept ? kept->bitpix : 8, int(naxes.size()), naxes.data(), pStatus);
  // CFITSIO's two COMMENT cards on the FITS standard: the kept cards hold
  // the file's own.
  for (int i = 0; i < 2 && *pStatus == 0; ++i) {
    STATUS status = 0;
    fits_delete_key(fptr, "COMMENT", &status);
  }
  write_keywords(fptr, head, pStatus);
  write_kept_cards(fptr, kept, pStatus);
  if (kept)
    write_data_unit(fptr, kept->data, pStatus);
  if (kept && kept->checksum)
    fits_write_chksum(fptr, pStatus);
}

void write_other(fitsfile *fptr, const oi2_other *other, STATUS *pStatus) {
  fits_create_hdu(fptr, pStatus);
  for (const std::string &card : other->cards)
    fits_write_record(fptr, card.c_str(), pStatus);
  fits_set_hdustruc(fptr, pStatus);
  write_data_unit(fptr, other->data, pStatus);
  if (other->checksum)
    fits_write_chksum(fptr, pStatus);
}

} // namespace

STATUS oi2_write_table(fitsfile *fptr, const oi2_table *ctable, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  auto *table = const_cast<oi2_table *>(ctable); // read only; the views are shared
  if (table->kind <= OI2_PRIMARY || table->kind >= OI2_NKINDS)
    return *pStatus = NOT_BTABLE;
  if (table->kept && table->kept->partial) {
    fail(pStatus, BAD_OPTION, "the table was read in part; writing it would lose the rest");
    return *pStatus;
  }
  if (!check_columns(table, pStatus))
    return *pStatus;
  const Kind &kind = kind_of(table->kind);
  std::vector<OutColumn> cols = out_columns(table);
  std::vector<char *> ttype, tform, tunit;
  for (OutColumn &c : cols) {
    ttype.push_back(c.ttype.data());
    tform.push_back(c.tform.data());
    tunit.push_back(c.tunit.data());
  }
  fits_create_tbl(fptr, BINARY_TBL, 0, int(cols.size()), ttype.data(), tform.data(),
                  tunit.data(), kind.extname, pStatus);
  int revision = std::clamp(table->revision, 1, kind.latest);
  fits_write_key(fptr, TINT, "OI_REVN", &revision, "Revision number of the table definition",
                 pStatus);
  write_keywords(fptr, table, pStatus);
  const oi2_kept *kept = table->kept;
  for (std::size_t i = 0; i < cols.size() && *pStatus == 0; ++i) {
    OutColumn &c = cols[i];
    const int colnum = int(i) + 1;
    if (c.desc && c.desc->item.shape == OI2_MATRIX) {
      long dims[2] = {table->nwave, table->nwave};
      fits_write_tdim(fptr, colnum, 2, dims, pStatus);
    }
    const std::vector<ColumnCard> *cards =
        c.kept ? &c.kept->cards
               : kept && c.index < int(kept->model_cards.size()) ? &kept->model_cards[c.index]
                                                                 : nullptr;
    if (cards)
      for (const ColumnCard &card : *cards)
        if (c.kept || c.stored || (card.root != "TSCAL" && card.root != "TZERO"))
          write_card(fptr, card.root, colnum, card.rest, pStatus);
  }
  write_kept_cards(fptr, kept, pStatus);
  write_rows(fptr, table, cols, pStatus);
  write_heap(fptr, kept, pStatus);
  if (kept && kept->checksum)
    fits_write_chksum(fptr, pStatus);
  return *pStatus;
}

namespace {

// Creates, writes and closes the file: the primary HDU, then the tables
// and kept extensions in file order (tables built here at the end).
void write_dataset(const char *filename, const oi2_dataset *pData, STATUS *pStatus) {
  fitsfile *fptr;
  if (fits_create_file(&fptr, filename, pStatus))
    return;
  write_primary(fptr, &pData->primary, pStatus);
  struct Item {
    long hdu;
    const oi2_table *table;
    const oi2_other *other;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < pData->ntables; ++i) {
    int hdu = pData->tables[i]->hdu;
    items.push_back({hdu > 0 ? hdu : LONG_MAX, pData->tables[i], nullptr});
  }
  for (std::size_t i = 0; i < pData->nothers; ++i)
    items.push_back({pData->others[i]->hdu, nullptr, pData->others[i]});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item &a, const Item &b) { return a.hdu < b.hdu; });
  for (const Item &item : items) {
    if (*pStatus)
      break;
    if (item.table)
      oi2_write_table(fptr, item.table, pStatus);
    else
      write_other(fptr, item.other, pStatus);
  }
  // Closed with a status of its own, so that a failed file is still closed
  // whole; the first failure is the one returned.
  STATUS closing = 0;
  fits_close_file(fptr, &closing);
  if (*pStatus == 0)
    *pStatus = closing;
}

} // namespace

STATUS oi2_write(const char *filename, const oi2_dataset *pData, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  if (pData->partial) {
    fail(pStatus, BAD_OPTION, "the dataset was read in part; writing it would lose the rest");
    return *pStatus;
  }
  write_whole_file(
      filename, [pData](const char *name, STATUS *s) { write_dataset(name, pData, s); },
      pStatus);
  return *pStatus;
}
