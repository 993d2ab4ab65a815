// std::to_chars gives the shortest round-tripping text, several times
// faster than printf's %.17g, with no locale.
#include "json_number.h"

#include <charconv>

namespace {

template <class T> size_t shortest(T value, char *out) {
  return size_t(std::to_chars(out, out + JSON_NUMBER_SIZE, value).ptr - out);
}

} // namespace

size_t json_double(double value, char *out) { return shortest(value, out); }
size_t json_float(float value, char *out) { return shortest(value, out); }
size_t json_integer(long value, char *out) { return shortest(value, out); }
