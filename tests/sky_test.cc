// The sky and calendar rules merge, filter and the index share.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "sky.h"

using oifits::local_night;

TEST(Sky, NamesCompareWithoutCaseBlanksOrUnderscores) {
  EXPECT_EQ(oifits::normalised_name("hd 1234"), "HD1234");
  EXPECT_EQ(oifits::normalised_name("HD_1234"), "HD1234");
  EXPECT_EQ(oifits::normalised_name(" Alf_Cen  A "), "ALFCENA");
  EXPECT_EQ(oifits::normalised_name(""), "");
}

TEST(Sky, SeparationIsGreatCircle) {
  struct Case { double ra1, dec1, ra2, dec2, expected; };
  // The last case is 0.47 arcseconds, about 1.3e-4 degrees, so the 1e-9 tolerance still checks it
  // to about one part in 100000.
  const Case cases[] = {
      {10, 20, 10, 20, 0},
      {359.9, 0, 0.1, 0, 0.2},          // across RA 0/360
      {0, 89.9, 180, 89.9, 0.2},        // over the pole
      {0, 0, 180, 0, 180},              // antipodes
      {83.6331, 22.0145, 83.6331, 22.0145 + 0.47 / 3600, 0.47 / 3600},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(oifits::separation_deg(c.ra1, c.dec1, c.ra2, c.dec2), c.expected, 1e-9)
        << c.ra1 << "," << c.dec1 << " to " << c.ra2 << "," << c.dec2;
  EXPECT_TRUE(std::isnan(oifits::separation_deg(NAN, 0, 0, 0)));
}

// To check a case by hand, take off the longitude west as a fraction of a day and then half a day:
// 60000.56 - 0.328 - 0.5 = 59999.73, night 59999.
TEST(Sky, NightRunsFromLocalNoonToLocalNoon) {
  // An array at 118 degrees west: one night from 59999.83 to 60000.83 UT.
  for (double mjd : {59999.97, 60000.45, 60000.56})
    EXPECT_EQ(local_night(mjd, -118.0), 59999) << mjd;
  EXPECT_EQ(local_night(60001.30, -118.0), 60000);
  // Paranal (-70.4) and the UT default.
  EXPECT_EQ(local_night(60000.1, -70.4), 59999);
  EXPECT_EQ(local_night(60000.6, 0.0), 60000);
  EXPECT_EQ(local_night(60000.4, 0.0), 59999);
  // A date that is not a number, or too large to be a day number, gives no night.
  EXPECT_FALSE(local_night(NAN, 0.0));
  EXPECT_FALSE(local_night(1e300, 0.0));
}

TEST(Sky, ArrayLongitudeNeedsAGeocentricCentre) {
  oi2_array a{};
  a.frame.present = a.arrayx.present = a.arrayy.present = a.arrayz.present = 1;
  std::strcpy(a.frame.value, "GEOCENTRIC");
  // Paranal's centre, as VLTI files give it.
  a.arrayx.value = 1942014.1;
  a.arrayy.value = -5455311.5;
  a.arrayz.value = -2610697.2;
  // Longitude is the angle of y over x: atan2(-5455311.5, 1942014.1) is -70.40 degrees, west being
  // negative.
  ASSERT_TRUE(oifits::array_longitude(a));
  EXPECT_NEAR(*oifits::array_longitude(a), -70.40, 0.01);
  // Trailing blanks in the frame name are ignored.
  std::strcpy(a.frame.value, "GEOCENTRIC  ");
  EXPECT_TRUE(oifits::array_longitude(a));
  std::strcpy(a.frame.value, "SKY");
  EXPECT_FALSE(oifits::array_longitude(a));
  std::strcpy(a.frame.value, "GEOCENTRIC");
  // With x and y both zero the centre lies on the Earth's axis, where longitude is undefined,
  // although z is still set.
  a.arrayx.value = a.arrayy.value = 0;
  EXPECT_FALSE(oifits::array_longitude(a));
}
