// Decoding the big-endian cells of FITS binary tables straight from their
// raw row bytes into native values, for the readers of both models.
#ifndef OIFITS_DECODE_H
#define OIFITS_DECODE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fitsio.h>
#include <limits>
#include <string_view>
#include <type_traits>

namespace oifits {

// The unsigned integer of T's size.
template <class T>
using BitsOf = std::conditional_t<
    sizeof(T) == 1, std::uint8_t,
    std::conditional_t<sizeof(T) == 2, std::uint16_t,
                       std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

// One value stored big-endian at p (B, I, J, K, E or D).
template <class T> T load_be(const unsigned char *p) {
  BitsOf<T> bits;
  std::memcpy(&bits, p, sizeof bits);
  if constexpr (sizeof(T) == 2)
    bits = __builtin_bswap16(bits);
  else if constexpr (sizeof(T) == 4)
    bits = __builtin_bswap32(bits);
  else if constexpr (sizeof(T) == 8)
    bits = __builtin_bswap64(bits);
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Calls fn(In{}) with the C type of the values a numeric column stores as
// CFITSIO type `stored`; false, calling nothing, for any other type.
template <class Fn> bool with_stored_type(int stored, Fn &&fn) {
  switch (stored) {
  case TBYTE:
    return fn(std::uint8_t{}), true;
  case TSHORT:
    return fn(std::int16_t{}), true;
  case TLONG:
    return fn(std::int32_t{}), true;
  case TLONGLONG:
    return fn(std::int64_t{}), true;
  case TFLOAT:
    return fn(float{}), true;
  case TDOUBLE:
    return fn(double{}), true;
  default:
    return false;
  }
}

// Whether an integer read (a stored value, scaled or not, or a keyword's
// value) fits the model's Int: int32 for the models' integers, short for a
// 16-bit column.  False for NaN.
template <class Int, class T> constexpr bool fits_integer(T value) {
  return value >= T(std::numeric_limits<Int>::min()) && value <= T(std::numeric_limits<Int>::max());
}

// One stored value as the model holds it: scaled by TSCAL and TZERO where
// `scaled` (integers then rounded to the nearest); false when an integer
// does not fit 32 bits.
template <class In, class Out>
bool decode_number(In raw, double scale, double zero, bool scaled, Out *out) {
  if constexpr (std::is_integral_v<Out>) {
    double d = scaled ? std::nearbyint(double(raw) * scale + zero) : double(raw);
    if (!fits_integer<std::int32_t>(d))
      return false;
    *out = static_cast<Out>(scaled ? d : raw);
  } else {
    *out = scaled ? static_cast<Out>(double(raw) * scale + zero) : static_cast<Out>(raw);
  }
  return true;
}

// n values stored as In, converted to Out as a C cast does (as CFITSIO
// converts unscaled values it reads without looking for nulls).
template <class In, class Out>
void decode_values(const unsigned char *src, long n, Out *out) {
  for (long v = 0; v < n; ++v, src += sizeof(In))
    out[v] = static_cast<Out>(load_be<In>(src));
}

// The cells of `rows` rows, `stride` bytes apart, of `values` values each,
// decoded into consecutive values at out: a column of a chunk of rows at
// once, or one cell (rows 1).
template <class In, class Out>
void decode_cells(const unsigned char *src, std::size_t stride, long rows, long values, Out *out) {
  if (values == 1) // a scalar column: one value a row, no inner loop
    for (long r = 0; r < rows; ++r, src += stride)
      out[r] = static_cast<Out>(load_be<In>(src));
  else
    for (long r = 0; r < rows; ++r, src += stride, out += values)
      decode_values<In, Out>(src, values, out);
}

// Decodes the cells of rows into the values at out; chosen once a column.
using Decoder = void (*)(const unsigned char *src, std::size_t stride, long rows, long values,
                         void *out);

#if defined(__x86_64__)
// Doubles, the bulk of wide tables, decoded four at a time where the
// processor can (a byte shuffle per vector instead of a swap per value).
__attribute__((target("avx2"))) inline void decode_doubles_avx2(const unsigned char *src,
                                                                 std::size_t stride, long rows,
                                                                 long values, void *out) {
  auto *d = static_cast<double *>(out);
  if (values == 4) // the narrow tables' cells: one vector a row
    for (long r = 0; r < rows; ++r, src += stride, d += 4)
      decode_values<double, double>(src, 4, d);
  else
    decode_cells<double, double>(src, stride, rows, values, d);
}
#endif

// The decoder of values stored as `stored` into Out, or null when the
// stored type is not numeric.
template <class Out> Decoder numeric_decoder(int stored) {
#if defined(__x86_64__)
  if constexpr (std::is_same_v<Out, double>)
    if (stored == TDOUBLE && __builtin_cpu_supports("avx2"))
      return decode_doubles_avx2;
#endif
  Decoder decoder = nullptr;
  with_stored_type(stored, [&](auto in) {
    using In = decltype(in);
    decoder = [](const unsigned char *src, std::size_t stride, long rows, long values,
                 void *out) {
      decode_cells<In, Out>(src, stride, rows, values, static_cast<Out *>(out));
    };
  });
  return decoder;
}

// Whether a FLAG byte (a logical value) marks its datum, for the readers
// of both models: 'F' and NUL do not, any other byte does ('T', but also
// 'X', '1' or 't'), so that data the file did not mark good is never taken
// for good.
inline bool flag_set(unsigned char byte) { return byte != 'F' && byte != '\0'; }

// n logical values as 1 (set) or 0.
inline void decode_flags(const unsigned char *src, long n, char *out) {
  for (long v = 0; v < n; ++v)
    out[v] = flag_set(src[v]);
}

// What a model reads a text cell of a binary table as, beyond the rule
// both share (the text ends at the first NUL, at most `most` characters
// of it are held, and a cell whose first byte is NUL holds no text).
struct TextRule {
  std::string_view null; // the text of a cell whose first byte is NUL
  // Trailing blanks of the whole cell are dropped before the text is cut
  // at its first NUL, though never the first byte, as CFITSIO's typed read
  // does; else those of the text held, all of them.
  bool blanks_of_cell;
};
// The revision-1 records read a cell as CFITSIO's typed read with the null
// text "NULL" gives it; the revision-2 model holds the text without
// trailing blanks, and no text for a NUL.
inline constexpr TextRule kRecordText{"NULL", true};
inline constexpr TextRule kModelText{"", false};

struct CellText {
  std::string_view text;
  bool cut; // bytes other than blanks lie past `most`
};

// The text of a cell of `width` bytes under `rule`, at most `most` bytes.
inline CellText cell_text(const unsigned char *src, long width, long most,
                          const TextRule &rule) {
  if (width <= 0 || src[0] == '\0')
    return {rule.null.substr(0, std::size_t(most < 0 ? 0 : most)), false};
  long end = width;
  if (rule.blanks_of_cell)
    while (end > 1 && src[end - 1] == ' ')
      --end;
  if (const void *nul = std::memchr(src, '\0', std::size_t(end)))
    end = static_cast<const unsigned char *>(nul) - src;
  long kept = end < most ? end : most;
  bool cut = false;
  for (long i = kept; i < end; ++i)
    cut |= src[i] != ' ';
  if (!rule.blanks_of_cell)
    while (kept > 0 && src[kept - 1] == ' ')
      --kept;
  return {{reinterpret_cast<const char *>(src), std::size_t(kept)}, cut};
}

// The length of the model's text of a cell (at most `most` bytes); sets
// *cut when bytes other than blanks lie past `most`.
inline long text_length(const unsigned char *src, long width, long most, bool *cut) {
  const CellText t = cell_text(src, width, most, kModelText);
  *cut |= t.cut;
  return long(t.text.size());
}

} // namespace oifits

#endif
