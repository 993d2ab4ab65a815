// Encoding native values into the big-endian cells of FITS binary tables,
// for the writers of both models: one encoding a format letter, each as
// CFITSIO writes it from the matching C type, and false where CFITSIO
// would fail instead.
#ifndef OIFITS_ENCODE_H
#define OIFITS_ENCODE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "decode.h"

namespace oifits {

// FITS stores every number big-endian, whatever the host.
template <class Bits> void store_big_endian(unsigned char *out, Bits bits) {
  for (std::size_t b = 0; b < sizeof bits; ++b)
    out[b] = static_cast<unsigned char>(bits >> (8 * (sizeof bits - 1 - b)));
}

// The bits of a value of type T at source, stored big-endian.
template <class T, class Bits> void store_bits(const unsigned char *source, unsigned char *out) {
  static_assert(sizeof(Bits) == sizeof(T), "the bits of one value");
  Bits bits;
  std::memcpy(&bits, source, sizeof bits);
  store_big_endian(out, bits);
}

struct ShortCode { // a 32-bit int into a 16-bit column (I)
  bool operator()(const unsigned char *source, unsigned char *out) const {
    std::int32_t value;
    std::memcpy(&value, source, sizeof value);
    if (!fits_integer<std::int16_t>(value)) // CFITSIO's overflow failure
      return false;
    store_big_endian(out, static_cast<std::uint16_t>(value));
    return true;
  }
};

template <class T, class Bits> struct BitsCode { // J from int32, E, D: the bits
  bool operator()(const unsigned char *source, unsigned char *out) const {
    store_bits<T, Bits>(source, out);
    return true;
  }
};
using IntCode = BitsCode<std::int32_t, std::uint32_t>;
using FloatCode = BitsCode<float, std::uint32_t>;
using DoubleCode = BitsCode<double, std::uint64_t>;

struct ComplexCode { // C: a pair of floats, real then imaginary
  bool operator()(const unsigned char *source, unsigned char *out) const {
    store_bits<float, std::uint32_t>(source, out);
    store_bits<float, std::uint32_t>(source + 4, out + 4);
    return true;
  }
};

struct LogicalCode { // L: any nonzero byte is true
  bool operator()(const unsigned char *source, unsigned char *out) const {
    *out = *source ? 'T' : 'F';
    return true;
  }
};

struct TextCode { // A: up to the NUL or the width, then blanks
  std::size_t width;
  bool operator()(const unsigned char *source, unsigned char *out) const {
    std::size_t n = 0;
    for (; n < width && source[n]; ++n)
      out[n] = source[n];
    std::memset(out + n, ' ', width - n);
    return true;
  }
};

template <class T> bool same_value(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a == b || (a != a && b != b);
  else
    return a == b;
}

// A model value stored big-endian as Stored, scaled by TSCAL and TZERO
// where `scaled`: the inverse of decode_number, false unless the stored
// value reads back as the same value.
template <class Model, class Stored>
bool encode_number(Model value, double scale, double zero, bool scaled, unsigned char *out) {
  double d = scaled ? (double(value) - zero) / scale : double(value);
  Stored raw;
  if constexpr (std::is_integral_v<Stored>) {
    if (scaled)
      d = std::nearbyint(d);
    using Limits = std::numeric_limits<Stored>;
    if (!(d >= double(Limits::min()) && d < double(Limits::max()) + 1.0))
      return false;
    raw = static_cast<Stored>(d);
  } else {
    if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<Stored>::max()))
      return false;
    raw = static_cast<Stored>(d);
  }
  Model back;
  if (!decode_number(raw, scale, zero, scaled, &back) || !same_value(back, value))
    return false;
  BitsOf<Stored> bits;
  std::memcpy(&bits, &raw, sizeof bits);
  store_big_endian(out, bits);
  return true;
}

} // namespace oifits

#endif
