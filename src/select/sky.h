// What merge, filter, the flat table and the index share about the sky and
// the calendar: a target's name as compared, the angle between two
// positions, an array's longitude and the local night of a time.
#ifndef OIFITS_SELECT_SKY_H
#define OIFITS_SELECT_SKY_H

#include <optional>
#include <string>

#include "oifits2.h"

namespace oifits {

// The name as targets are compared: upper case, without blanks or
// underscores ("hd 1234", "HD_1234" and "HD1234" are one name).
std::string normalised_name(const char *name);

// The great-circle angle in degrees between two positions given in
// degrees; NaN when a coordinate is NaN.
double separation_deg(double ra1, double dec1, double ra2, double dec2);

// The longitude in degrees east of the array's centre, when the table
// places it: FRAME GEOCENTRIC and a centre away from the Earth's axis.
std::optional<double> array_longitude(const oi2_array &array);

// The longitude the nights of table t's rows are counted at: its array's
// (null: none named), else 0, UT, said in a note naming the table when it
// has rows.
double night_longitude(const oi2_table &t, const oi2_array *array, oi2_notes *notes);

// The local night a time at that longitude falls in, named by the MJD of
// the local date on which it began (local noon to local noon); none for a
// time or longitude that is not finite.
std::optional<long> local_night(double mjd, double longitude_deg);

} // namespace oifits

#endif
