// The copy of a table cut to some rows and channels: every column block,
// the kept columns and the stored forms and cells, so that what is kept
// is written as the file had it.
#include <algorithm>
#include <cstring>
#include <new>

#include <fitsio.h>

#include "filter_plan.h"
#include "layout.h"
#include "oi2_kept.h"

namespace oifits {
namespace {

// Rows of `width` bytes, cut: the rows listed (null: all), and where a row
// holds `axes` channel axes (1: a value a channel, 2: a matrix) of the
// table's nwave channels, the channels listed.  The cut rows' width goes
// to *out_width.
struct ByteCut {
  const std::vector<long> *rows;
  const std::vector<int> *channels;
  long numrec;
  int nwave;
  // The channels kept as runs of neighbours (first, count): a run is one
  // copy, so that a band cut costs about what its bytes do.
  std::vector<std::pair<int, int>> runs;

  ByteCut(const std::vector<long> *r, const std::vector<int> *c, long n, int w)
      : rows(r), channels(c), numrec(n), nwave(w) {
    for (std::size_t i = 0; channels && i < channels->size(); ++i)
      if (!runs.empty() && runs.back().first + runs.back().second == (*channels)[i])
        ++runs.back().second;
      else
        runs.push_back({(*channels)[i], 1});
  }

  long out_rows() const { return rows ? long(rows->size()) : numrec; }
  long out_width(long width, int axes) const {
    if (!channels || axes == 0 || nwave == 0)
      return width;
    const long k = long(channels->size());
    return width / (axes == 1 ? nwave : long(nwave) * nwave) * (axes == 1 ? k : k * k);
  }

  void copy(const unsigned char *src, long width, int axes, unsigned char *dst) const {
    const long n = out_rows(), out = out_width(width, axes);
    if (!rows && out == width) { // nothing cut of these bytes
      std::memcpy(dst, src, std::size_t(n) * std::size_t(width));
      return;
    }
    for (long i = 0; i < n; ++i) {
      const unsigned char *row = src + (rows ? (*rows)[std::size_t(i)] : i) * width;
      unsigned char *to = dst + i * out;
      if (!channels || axes == 0 || nwave == 0) {
        std::memcpy(to, row, std::size_t(width));
      } else if (axes == 1) {
        to = copy_runs(row, width / nwave, to);
      } else {
        const long value = width / (long(nwave) * nwave);
        for (int a : *channels)
          to = copy_runs(row + long(a) * nwave * value, value, to);
      }
    }
  }

  // The kept channels of one row of values of `value` bytes.
  unsigned char *copy_runs(const unsigned char *row, long value, unsigned char *to) const {
    for (auto [first, count] : runs) {
      std::memcpy(to, row + first * value, std::size_t(count * value));
      to += count * value;
    }
    return to;
  }

  std::vector<unsigned char> copy(const std::vector<unsigned char> &src, long width,
                                  int axes) const {
    std::vector<unsigned char> out(std::size_t(out_rows() * out_width(width, axes)));
    copy(src.data(), width, axes, out.data());
    return out;
  }
};

int axes_of(oi2_shape shape) { return shape == OI2_PER_CHANNEL ? 1 : shape == OI2_MATRIX ? 2 : 0; }

// A TFORM with another repeat, the letter and what follows kept.
std::string with_repeat(const std::string &tform, long repeat) {
  return std::to_string(repeat) + parse_tform(tform.c_str()).letter +
         parse_tform(tform.c_str()).rest;
}

// The channel axes of a kept column: 1 for a value a channel, 2 for a
// matrix, 0 for other shapes (text, bits and array descriptors never).
int kept_axes(const KeptColumn &k, int nwave) {
  const Tform f = parse_tform(k.tform.c_str());
  if (nwave < 1 || std::strchr("LBIJKEDCM", f.letter) == nullptr || f.letter == '\0')
    return 0;
  if (f.repeat == nwave)
    return 1;
  return nwave > 1 && f.repeat == long(nwave) * nwave ? 2 : 0;
}

// A TDIM of a kept column cut to k channels: "(k)" or "(k,k)".
void cut_tdim(oi2_kept &kept, const KeptColumn &k, int axes, long channels) {
  for (HeaderItem &item : kept.header)
    if (item.type == HeaderItem::COLUMN && item.index == k.position && item.root == "TDIM") {
      item.text = "(" + std::to_string(channels) +
                  (axes == 2 ? "," + std::to_string(channels) : std::string()) + ")";
      char key[FLEN_KEYWORD], value[FLEN_VALUE], card[FLEN_CARD];
      std::snprintf(key, sizeof key, "TDIM%d", k.position);
      std::snprintf(value, sizeof value, "'%s'", item.text.c_str());
      STATUS status = 0;
      std::string comment = item_comment(kept, item);
      fits_make_key(key, value, comment.data(), card, &status);
      kept.images.set(item.image, card);
      item.images = 1;
    }
}

// The kept items of a table cut so; null when out of memory.
oi2_kept *cut_kept(const oi2_table &src, const ByteCut &cut, oi2_notes *notes) {
  oi2_kept *kept = copy_kept(*src.kept);
  if (!kept)
    return nullptr;
  if (!cut.rows && !cut.channels)
    return kept;
  for (KeptColumn &k : kept->columns) {
    const int axes = cut.channels ? kept_axes(k, src.nwave) : 0;
    k.bytes = cut.copy(k.bytes, k.width, axes);
    if (axes) {
      const long channels = long(cut.channels->size());
      k.width = cut.out_width(k.width, axes);
      k.tform = with_repeat(k.tform, axes == 1 ? channels : channels * channels);
      cut_tdim(*kept, k, axes, channels);
      note(notes, "kept column " + k.name + " of " + table_label(src) + " cut to the " +
                      std::to_string(channels) + " channels kept");
    }
  }
  const Kind &kind = kind_of(src.kind);
  for (std::size_t i = 0; i < kept->forms.size() && int(i) < kind.ncolumns; ++i) {
    StoredForm &s = kept->forms[i];
    const int axes = cut.channels && kind.columns[i].item.type != OI2_STRING
                         ? axes_of(kind.columns[i].item.shape)
                         : 0;
    if (s.cells) {
      const std::size_t bytes = std::size_t(cut.out_rows() * cut.out_width(s.width, axes));
      auto *cells = static_cast<unsigned char *>(allocate_block(bytes, 1, false));
      if (!cells) {
        delete kept;
        return nullptr;
      }
      cut.copy(s.cells.get(), s.width, axes, cells);
      s.cells.reset(cells);
      s.rows = cut.out_rows();
    }
    if (axes && s.datatype && !s.tform.empty()) {
      const long channels = long(cut.channels->size());
      s.width = cut.out_width(s.width, axes);
      s.repeat = axes == 1 ? channels : channels * channels;
      s.tform = with_repeat(s.tform, s.repeat);
    }
  }
  return kept;
}

} // namespace

bool cut_fields(const oi2_table *src, oi2_table *dst, const std::vector<long> *rows,
                const std::vector<int> *channels, oi2_notes *notes) {
  const Kind &k = kind_of(src->kind);
  std::memcpy(static_cast<void *>(dst), src, k.record_size);
  dst->kept = nullptr;
  for (int i = 0; i < k.ncolumns; ++i)
    column_field(dst, k.columns[i]).data = nullptr;
  const ByteCut cut(rows, src->nwave ? channels : nullptr, std::max(src->numrec, 0L),
                    src->nwave);
  dst->numrec = cut.out_rows();
  if (cut.channels)
    dst->nwave = int(cut.channels->size());
  auto *from = const_cast<oi2_table *>(src); // read only
  for (int i = 0; i < k.ncolumns; ++i) {
    const void *values = column_field(from, k.columns[i]).data;
    if (!values)
      continue;
    const oi2_item &item = k.columns[i].item;
    const long width = values_per_row(item, src->nwave) * long(item_size(item.type));
    const int axes = axes_of(item.shape);
    void *block = allocate_block(std::size_t(cut.out_rows()),
                                 std::size_t(cut.out_width(width, axes)), false);
    if (!block)
      return false;
    cut.copy(static_cast<const unsigned char *>(values), width, axes,
             static_cast<unsigned char *>(block));
    column_field(dst, k.columns[i]).data = block;
  }
  return !src->kept || (dst->kept = cut_kept(*src, cut, notes));
}

} // namespace oifits
