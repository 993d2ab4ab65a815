#include "sky.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace oifits {

std::string normalised_name(const char *name) {
  std::string out;
  for (const char *p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != '_' && !std::isspace(c))
      out += static_cast<char>(std::toupper(c));
  }
  return out;
}

// Vincenty's form of the angle: accurate at every separation, unlike the
// law of cosines near 0 and haversine near 180 degrees.
double separation_deg(double ra1, double dec1, double ra2, double dec2) {
  const double rad = M_PI / 180.0;
  const double dra = (ra2 - ra1) * rad, d1 = dec1 * rad, d2 = dec2 * rad;
  const double x = std::cos(d2) * std::sin(dra);
  const double y = std::cos(d1) * std::sin(d2) - std::sin(d1) * std::cos(d2) * std::cos(dra);
  const double z = std::sin(d1) * std::sin(d2) + std::cos(d1) * std::cos(d2) * std::cos(dra);
  return std::atan2(std::hypot(x, y), z) / rad;
}

// FRAME as written may carry trailing blanks.
static bool is_geocentric(const char *frame) {
  const std::size_t n = std::strlen(frame);
  std::size_t end = n;
  while (end > 0 && frame[end - 1] == ' ')
    --end;
  return end == 10 && std::strncmp(frame, "GEOCENTRIC", 10) == 0;
}

std::optional<double> array_longitude(const oi2_array &array) {
  if (!array.frame.present || !is_geocentric(array.frame.value) ||
      !array.arrayx.present || !array.arrayy.present)
    return std::nullopt;
  const double x = array.arrayx.value, y = array.arrayy.value;
  // A centre within a kilometre of the axis (or a zero left by a writer
  // that did not know it) places no longitude.
  if (!std::isfinite(x) || !std::isfinite(y) || std::hypot(x, y) < 1000.0)
    return std::nullopt;
  return std::atan2(y, x) * 180.0 / M_PI;
}

double night_longitude(const oi2_table &t, const oi2_array *array, oi2_notes *notes) {
  if (const std::optional<double> longitude = array ? array_longitude(*array) : std::nullopt)
    return *longitude;
  if (t.numrec > 0) {
    const std::string line = std::string(oi2_extname(t.kind)) + " (HDU " +
                             std::to_string(t.hdu) + "): nights in UT: " +
                             (array ? "its OI_ARRAY places no longitude"
                                    : "no OI_ARRAY of its ARRNAME");
    oi2_notes_add(notes, line.c_str());
  }
  return 0.0;
}

std::optional<long> local_night(double mjd, double longitude_deg) {
  const double night = std::floor(mjd + longitude_deg / 360.0 - 0.5);
  if (!std::isfinite(night) || std::fabs(night) > 1e15)
    return std::nullopt;
  return static_cast<long>(night);
}

} // namespace oifits
