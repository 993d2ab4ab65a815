// The revision-2 reader's matching of a table's columns to the model: by
// name or another name, stored type and repeat; the stored forms kept, and
// the columns the model does not hold kept as they are.
#include "read_columns.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "data_unit.h"
#include "read_header.h"

namespace oifits {

namespace {

// What values of the model's type are, in the table of stored types.
Into model_into(oi2_type type) {
  switch (type) {
  case OI2_INT:
    return kIntoInt;
  case OI2_FLOAT:
    return kIntoFloat;
  case OI2_DOUBLE:
    return kIntoDouble;
  case OI2_BOOL:
    return kIntoBool;
  case OI2_STRING:
    return kIntoText;
  default:
    return kIntoComplex;
  }
}

// Whether the stored type decodes into the model's type.
bool decodes(oi2_type type, int stored) { return decodes_into(stored, model_into(type)); }

// The shared decoder of an unscaled numeric column whose values all fit
// the model's type (any number is cast to a float or a double; B, I and J
// fit 32 bits), else null.
Decoder plain_decoder(oi2_type type, int stored, double scale, double zero) {
  if (scale != 1.0 || zero != 0.0)
    return nullptr;
  switch (type) {
  case OI2_INT:
    return always_fits(stored, kIntoInt) ? numeric_decoder<int32_t>(stored) : nullptr;
  case OI2_FLOAT:
    return numeric_decoder<float>(stored);
  case OI2_DOUBLE:
    return numeric_decoder<double>(stored);
  default:
    return nullptr;
  }
}

class ColumnMatcher {
public:
  ColumnMatcher(FITSfile *file, const Kind &kind, const Wants &wants, const Say &say)
      : file_(file), kind_(kind), wants_(wants), say_(say) {}

  ColumnMatch match(oi2_table *table, std::vector<ColumnCards> &cards,
                    oi2_kept *kept) {
    map_columns(table, cards, kept);
    return std::move(match_);
  }

private:
  const ColumnSpec *spec_named(const char *name) const { return column_named(kind_, name); }

  long cell_bytes(int c) const {
    long end = c + 1 < file_->tfield ? long(file_->tableptr[c + 1].tbcol) : long(file_->rowlength);
    return end - long(file_->tableptr[c].tbcol);
  }

  void map_columns(oi2_table *table, std::vector<ColumnCards> &cards,
                   oi2_kept *kept) {
    kept->positions.assign(kind_.ncolumns, 0);
    kept->forms.clear();
    kept->forms.resize(kind_.ncolumns);
    std::vector<bool> taken(kind_.ncolumns);
    // Each file column's name and model column, looked up once.
    kept->names.clear();
    kept->names.reserve(file_->tfield);
    descs_.reserve(file_->tfield);
    for (int c = 0; c < file_->tfield; ++c) {
      kept->names.push_back(clean_name(file_->tableptr[c].ttype));
      descs_.push_back(spec_named(kept->names.back().c_str()));
    }
    names_ = &kept->names;
    match_.sources.reserve(file_->tfield);
    // The channel count: the repeat of the first per-channel column present.
    for (int c = 0; c < file_->tfield && table->nwave == 0; ++c) {
      const ColumnSpec *desc = descs_[c];
      if (desc && desc->item.shape == OI2_PER_CHANNEL &&
          decodes(desc->item.type, file_->tableptr[c].tdatatype) &&
          repeat_in_range(file_->tableptr[c].trepeat))
        table->nwave = static_cast<int>(file_->tableptr[c].trepeat);
    }
    int last = -1;
    bool reordered = false;
    for (int c = 0; c < file_->tfield; ++c) {
      const tcolumn &stored = file_->tableptr[c];
      const ColumnSpec *desc = descs_[c];
      const std::string &name = (*names_)[c];
      int index = desc ? int(desc - kind_.columns) : -1;
      if (desc && !taken[index] && fits_model(table, *desc, stored)) {
        taken[index] = true;
        reordered |= index < last;
        last = index;
        note_form(*desc, stored, name);
        if (!wants_(desc->item.name)) {
          match_.skipped.push_back(desc);
          continue;
        }
        match_.sources.push_back(source_of(table, *desc, c, cards[c + 1], &kept->forms[index]));
        kept->positions[index] = c + 1;
        take_unit(table, *desc, cards[c + 1]);
      } else if (!wants_(name)) {
        match_.skipped_kept = true;
      } else {
        if (desc)
          say_("column " + name + " does not fit the model; kept as it is");
        keep_column(c, cards[c + 1], kept);
      }
    }
    if (reordered)
      say_("columns in another order than the standard's");
  }

  bool fits_model(const oi2_table *table, const ColumnSpec &desc, const tcolumn &stored) const {
    if (!decodes(desc.item.type, stored.tdatatype))
      return false;
    if (desc.item.type == OI2_STRING)
      return stored.trepeat >= 0;
    long want = values_per_row(desc.item, table->nwave);
    return stored.trepeat == want &&
           cell_within_row(stored.tbcol, want * stored_size(stored.tdatatype), file_->rowlength);
  }

  // The column's source in the rows, its stored form kept as form.
  Source source_of(const oi2_table *table, const ColumnSpec &desc, int c,
                   const ColumnCards &cards, StoredForm *form) const {
    const tcolumn &stored = file_->tableptr[c];
    const bool text = desc.item.type == OI2_STRING;
    long values = text ? 1 : values_per_row(desc.item, table->nwave);
    // The reader scales the numbers of B, I, J, K, E and D columns alone.
    const bool scalable = stored_number(stored.tdatatype);
    form->datatype = stored.tdatatype;
    form->repeat = long(stored.trepeat);
    form->scale = scalable ? stored.tscale : 1.0;
    form->zero = scalable ? stored.tzero : 0.0;
    form->width = text ? form->repeat : values * stored_size(stored.tdatatype);
    if (cards.has_tform)
      form->tform = cards.tform;
    return {&desc, c + 1, stored.tdatatype, long(stored.tbcol), long(stored.trepeat), values,
            stored.tscale, stored.tzero,
            plain_decoder(desc.item.type, stored.tdatatype, stored.tscale, stored.tzero),
            keeps_cells(desc.item.type, *form) ? form : nullptr};
  }

  // Whether the model may not hold every value of the form: those cells
  // are kept as stored, to be written back where the model still holds
  // what they read as.  Text cells are kept until read (drop_plain_text).
  static bool keeps_cells(oi2_type type, const StoredForm &form) {
    if (form.scale != 1.0 || form.zero != 0.0)
      return true;
    switch (type) {
    case OI2_FLOAT:
      return form.datatype == TDOUBLE || form.datatype == TLONG || form.datatype == TLONGLONG;
    case OI2_DOUBLE:
      return form.datatype == TLONGLONG;
    case OI2_COMPLEX:
      return form.datatype == TDBLCOMPLEX;
    case OI2_STRING:
      return true;
    default:
      return false;
    }
  }

  // TUNIT is the unit field; the column's other cards are items of the
  // kept header.
  void take_unit(oi2_table *table, const ColumnSpec &desc, const ColumnCards &cards) {
    if (cards.has_unit)
      set_model_text(column_field(table, desc).unit, cards.unit);
    for (int k = 0; k < cards.long_units; ++k)
      say_(long_note({"TUNIT of " + std::string(desc.item.name)}));
  }

  void note_form(const ColumnSpec &desc, const tcolumn &stored, const std::string &name) {
    if (name != std::string_view(desc.item.name))
      say_("column " + name + " read as " + desc.item.name);
    const char *std_form = desc.item.tform;
    const Tform standard = parse_tform(std_form);
    const char letter = standard.letter;
    char form[FLEN_VALUE];
    const char have = format_letter(stored.tdatatype);
    if (have != letter) {
      std::snprintf(form, sizeof form, "column %s stored as %c (standard %c)",
                    desc.item.name, have, letter);
      say_(form);
    } else if (letter == 'A' && standard.repeat != stored.trepeat) {
      std::snprintf(form, sizeof form, "column %s is %ldA (standard %s)", desc.item.name,
                    long(stored.trepeat), std_form);
      say_(form);
    }
  }

  void keep_column(int c, const ColumnCards &cards, oi2_kept *kept) {
    KeptColumn col;
    col.position = c + 1;
    col.name = (*names_)[c];
    if (cards.has_tform)
      col.tform = cards.tform;
    col.width = cell_bytes(c);
    kept->columns.push_back(std::move(col));
  }

  FITSfile *file_;
  const Kind &kind_;
  const Wants &wants_;
  const Say &say_;
  ColumnMatch match_;
  const std::vector<std::string> *names_ = nullptr; // of the file's columns, cleaned
  std::vector<const ColumnSpec *> descs_;            // their model columns, else null
};

} // namespace

ColumnMatch match_columns(FITSfile *file, const Kind &kind, oi2_table *table,
                          std::vector<ColumnCards> &cards, oi2_kept *kept,
                          const Wants &wants, const Say &say) {
  return ColumnMatcher(file, kind, wants, say).match(table, cards, kept);
}

// The kept cells of a text column are dropped where each is what the
// writer writes from the model: its text and blanks (not NUL bytes, not
// more than 70 characters).
void drop_plain_text(const std::vector<Source> &sources) {
  for (const Source &s : sources) {
    if (!s.copy || s.desc->item.type != OI2_STRING)
      continue;
    const long width = s.copy->width;
    bool plain = true;
    for (long r = 0; plain && r < s.copy->rows; ++r) {
      const unsigned char *cell = s.copy->cells.get() + r * width;
      const std::size_t n = cell_text(cell, width, OI2_TEXT_SIZE - 1, kModelText).text.size();
      plain = std::all_of(cell + n, cell + width, [](unsigned char b) { return b == ' '; });
    }
    if (plain) {
      s.copy->cells.reset();
      s.copy->rows = 0;
    }
  }
}

} // namespace oifits
