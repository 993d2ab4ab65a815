/* make-sample FILE: writes a small OI-FITS file with plain CFITSIO calls
 * (independently of the library), the sample bundled as
 * examples/sample.oifits. */
#include <stdio.h>

#include <fitsio.h>

/* Builds one small, fixed dataset through CFITSIO: a target table, a station table and a
   wavelength table, then three measurement tables whose rows point back to them. The links are
   plain values repeated in the code: target numbers, station numbers, and the array and detector
   names, so a change to one side must be made on the other. Each table is created first and
   becomes the current extension, which the keyword and column calls after it fill. One status runs
   through every step; CFITSIO's writing calls do nothing once it is nonzero, so it is tested only
   at the end. */
#define NWAVE 4

/* Taking v by value gives it an address, which fits_write_key needs, so callers can pass plain
   constants. */
static void key_int(fitsfile *f, const char *k, int v, const char *c, int *s) {
  fits_write_key(f, TINT, k, &v, c, s);
}
static void key_str(fitsfile *f, const char *k, const char *v, const char *c,
                    int *s) {
  /* For TSTRING the value is the character pointer itself, not its address; the cast only drops
     const to fit the void pointer parameter. */
  fits_write_key(f, TSTRING, k, (void *)v, c, s);
}

static void targets(fitsfile *f, int *s) {
  /* The three lists run in parallel: entry k describes column k + 1, and the fits_write_col calls
     below use those numbers. A column inserted here shifts every later number and the count of 17. */
  char *ttype[] = {"TARGET_ID", "TARGET", "RAEP0", "DECEP0", "EQUINOX",
                   "RA_ERR", "DEC_ERR", "SYSVEL", "VELTYP", "VELDEF", "PMRA",
                   "PMDEC", "PMRA_ERR", "PMDEC_ERR", "PARALLAX", "PARA_ERR",
                   "SPECTYP"};
  char *tform[] = {"I", "16A", "D", "D", "E", "D", "D", "D", "8A", "8A", "D",
                   "D", "D", "D", "E", "E", "16A"};
  char *tunit[] = {"", "", "deg", "deg", "yr", "deg", "deg", "m/s", "", "",
                   "deg/yr", "deg/yr", "deg/yr", "deg/yr", "deg", "deg", ""};
  /* These are the two values that measurement() puts in its TARGET_ID column. */
  int id[] = {1, 2};
  char *name[] = {"alp_Ori", "HD_12345"}, *veltyp[] = {"LSR", "LSR"},
       *veldef[] = {"OPTICAL", "OPTICAL"}, *spectyp[] = {"M1-2Ia-Ibe", "G2V"};
  double ra[] = {88.79293899, 30.5}, dec[] = {7.407064, -12.25}, zero[2] = {0};
  float equinox[] = {2000.0f, 2000.0f}, fzero[2] = {0};
  /* The table starts with 0 rows and grows as the columns are written. */
  fits_create_tbl(f, BINARY_TBL, 0, 17, ttype, tform, tunit, "OI_TARGET", s);
  key_int(f, "OI_REVN", 1, "Revision number of the table definition", s);
  /* The four numbers are column, first row, first element and element count: here column 1, from
     row 1, two values, one a row. */
  fits_write_col(f, TINT, 1, 1, 1, 2, id, s);
  fits_write_col(f, TSTRING, 2, 1, 1, 2, name, s);
  fits_write_col(f, TDOUBLE, 3, 1, 1, 2, ra, s);
  fits_write_col(f, TDOUBLE, 4, 1, 1, 2, dec, s);
  fits_write_col(f, TFLOAT, 5, 1, 1, 2, equinox, s);
  /* Columns 6 to 8 are the two position errors and SYSVEL, all zero for both targets. */
  for (int c = 6; c <= 8; ++c)
    fits_write_col(f, TDOUBLE, c, 1, 1, 2, zero, s);
  fits_write_col(f, TSTRING, 9, 1, 1, 2, veltyp, s);
  fits_write_col(f, TSTRING, 10, 1, 1, 2, veldef, s);
  /* Columns 11 to 14 are the proper motions and their errors, zero as well. */
  for (int c = 11; c <= 14; ++c)
    fits_write_col(f, TDOUBLE, c, 1, 1, 2, zero, s);
  fits_write_col(f, TFLOAT, 15, 1, 1, 2, fzero, s);
  fits_write_col(f, TFLOAT, 16, 1, 1, 2, fzero, s);
  fits_write_col(f, TSTRING, 17, 1, 1, 2, spectyp, s);
}

static void array(fitsfile *f, int *s) {
  char *ttype[] = {"TEL_NAME", "STA_NAME", "STA_INDEX", "DIAMETER", "STAXYZ"};
  char *tform[] = {"16A", "16A", "I", "E", "3D"};
  char *tunit[] = {"", "", "", "m", "m"};
  char *tel[] = {"AT1", "AT2", "AT3"}, *sta[] = {"A0", "B2", "C1"};
  int index[] = {1, 2, 3};
  float diameter[] = {1.8f, 1.8f, 1.8f};
  /* One x, y, z triplet a station, in the order of tel, sta and index. */
  double xyz[] = {-14.6, -55.8, 0.0, 0.0, -72.5, 0.0, 4.9, -64.8, 0.0};
  double x = 1942014.1, y = -5455311.2, z = -2654276.5;
  fits_create_tbl(f, BINARY_TBL, 0, 5, ttype, tform, tunit, "OI_ARRAY", s);
  key_int(f, "OI_REVN", 1, "Revision number of the table definition", s);
  /* measurement() writes the same ARRNAME, which ties its STA_INDEX values to this table. */
  key_str(f, "ARRNAME", "VLTI", "Array name", s);
  key_str(f, "FRAME", "GEOCENTRIC", "Coordinate frame", s);
  fits_write_key(f, TDOUBLE, "ARRAYX", &x, "Array centre x coordinate", s);
  fits_write_key(f, TDOUBLE, "ARRAYY", &y, "Array centre y coordinate", s);
  fits_write_key(f, TDOUBLE, "ARRAYZ", &z, "Array centre z coordinate", s);
  key_int(f, "EXTVER", 1, "ID number of this OI_ARRAY", s);
  fits_write_col(f, TSTRING, 1, 1, 1, 3, tel, s);
  fits_write_col(f, TSTRING, 2, 1, 1, 3, sta, s);
  fits_write_col(f, TINT, 3, 1, 1, 3, index, s);
  fits_write_col(f, TFLOAT, 4, 1, 1, 3, diameter, s);
  /* Nine values into a column of three a row: CFITSIO carries on into the next row when a cell is
     full, so values 4 to 6 land in row 2. */
  fits_write_col(f, TDOUBLE, 5, 1, 1, 9, xyz, s);
}

static void wavelength(fitsfile *f, int *s) {
  char *ttype[] = {"EFF_WAVE", "EFF_BAND"}, *tform[] = {"E", "E"},
       *tunit[] = {"m", "m"};
  /* Channel k of every per-channel cell in the measurement tables belongs to wave[k] and band[k]. */
  float wave[NWAVE] = {1.55e-6f, 1.65e-6f, 1.75e-6f, 1.85e-6f};
  float band[NWAVE] = {1e-7f, 1e-7f, 1e-7f, 1e-7f};
  fits_create_tbl(f, BINARY_TBL, 0, 2, ttype, tform, tunit, "OI_WAVELENGTH", s);
  key_int(f, "OI_REVN", 1, "Revision number of the table definition", s);
  key_str(f, "INSNAME", "SAMPLE_H", "Detector name", s);
  key_int(f, "EXTVER", 1, "ID number of this OI_WAVELENGTH", s);
  fits_write_col(f, TFLOAT, 1, 1, 1, NWAVE, wave, s);
  fits_write_col(f, TFLOAT, 2, 1, 1, NWAVE, band, s);
}

/* A measurement table whose `ndata` per-channel columns follow the four
 * leading ones, then `ncoord` coordinates, STA_INDEX of `nsta`, FLAG. */
static void measurement(fitsfile *f, const char *extname, char **data,
                        int ndata, char **coord, int ncoord, int nsta,
                        int nrows, int *s) {
  /* Fourteen is the widest case, reached by OI_T3: 4 leading, 4 data, 4 coordinates, STA_INDEX and
     FLAG. More columns need larger arrays. */
  char *ttype[14] = {"TARGET_ID", "TIME", "MJD", "INT_TIME"};
  char *tform[14] = {"I", "D", "D", "D"};
  char *tunit[14] = {"", "s", "day", "s"};
  int n = 4;
  /* n carries on through both loops, so after the last two columns it is the column count given to
     fits_create_tbl. */
  for (int i = 0; i < ndata; ++i, ++n) {
    ttype[n] = data[i];
    /* The 4 here and in FLAG's format is NWAVE written out; they must change together, or cells no
       longer hold one value a channel. */
    tform[n] = "4D";
    /* The third and fourth data columns are a phase and its error, in degrees; OI_VIS2 has only
       two, so none gets a unit. */
    tunit[n] = i >= 2 ? "deg" : "";
  }
  for (int i = 0; i < ncoord; ++i, ++n) {
    ttype[n] = coord[i];
    tform[n] = "1D";
    tunit[n] = "m";
  }
  ttype[n] = "STA_INDEX";
  tform[n] = nsta == 2 ? "2I" : "3I";
  tunit[n++] = "";
  ttype[n] = "FLAG";
  tform[n] = "4L";
  tunit[n++] = "";
  fits_create_tbl(f, BINARY_TBL, 0, n, ttype, tform, tunit, extname, s);
  key_int(f, "OI_REVN", 1, "Revision number of the table definition", s);
  key_str(f, "DATE-OBS", "2024-03-14", "UTC start date of observations", s);
  key_str(f, "ARRNAME", "VLTI", "Array name", s);
  key_str(f, "INSNAME", "SAMPLE_H", "Detector name", s);
  key_int(f, "EXTVER", 1, "ID number of this table", s);
  for (int r = 1; r <= nrows; ++r) {
    /* Rows 1, 2, 3 give targets 2, 1, 2 and second stations 2, 3, 2. The added comparison keeps
       row 3 from pairing station 1 with itself. A triangle in row 1 uses stations 1, 2, 3. */
    int target_id = 1 + r % 2, sta[3] = {1, 1 + r % 3 + (r % 3 == 0), 3};
    /* MJD 60383 is the day in DATE-OBS, so the two change together. Row 1 is one hour in: 60383 +
       3600 / 86400, about 60383.0417. */
    double t = 3600.0 * r, mjd = 60383.0 + t / 86400.0, dt = 60.0;
    double values[NWAVE], xy = 10.0 * r;
    /* Only the last channel of row 2 is flagged, so OI_T3, with its single row, has no flagged
       cell. */
    char flag[NWAVE] = {0, 0, 0, r == 2};
    fits_write_col(f, TINT, 1, r, 1, 1, &target_id, s);
    fits_write_col(f, TDOUBLE, 2, r, 1, 1, &t, s);
    fits_write_col(f, TDOUBLE, 3, r, 1, 1, &mjd, s);
    fits_write_col(f, TDOUBLE, 4, r, 1, 1, &dt, s);
    for (int i = 0; i < ndata; ++i) {
      /* Each cell gets a value that tells where it belongs: first data column, third channel, row
         2 gives 0.1 + 0.02 + 0.002 = 0.122. */
      for (int k = 0; k < NWAVE; ++k)
        values[k] = 0.1 * (i + 1) + 0.01 * k + 0.001 * r;
      fits_write_col(f, TDOUBLE, 5 + i, r, 1, NWAVE, values, s);
    }
    /* The sign flips after each coordinate: row 2 of OI_VIS gets 20 and -20. */
    for (int i = 0; i < ncoord; ++i, xy = -xy)
      fits_write_col(f, TDOUBLE, 5 + ndata + i, r, 1, 1, &xy, s);
    fits_write_col(f, TINT, 5 + ndata + ncoord, r, 1, nsta, sta, s);
    fits_write_col(f, TLOGICAL, 6 + ndata + ncoord, r, 1, NWAVE, flag, s);
  }
}

int main(int argc, char *argv[]) {
  char *vis[] = {"VISAMP", "VISAMPERR", "VISPHI", "VISPHIERR"};
  char *vis2[] = {"VIS2DATA", "VIS2ERR"};
  char *t3[] = {"T3AMP", "T3AMPERR", "T3PHI", "T3PHIERR"};
  char *uv[] = {"UCOORD", "VCOORD"};
  char *uv12[] = {"U1COORD", "V1COORD", "U2COORD", "V2COORD"};
  fitsfile *f;
  int status = 0;
  if (argc != 2) {
    fprintf(stderr, "Usage: make-sample FILE\n");
    return 2;
  }
  fits_create_file(&f, argv[1], &status);
  /* The file is still empty here, so CFITSIO adds an empty primary header before this first table. */
  targets(f, &status);
  array(f, &status);
  wavelength(f, &status);
  measurement(f, "OI_VIS", vis, 4, uv, 2, 2, 3, &status);
  measurement(f, "OI_VIS2", vis2, 2, uv, 2, 2, 3, &status);
  measurement(f, "OI_T3", t3, 4, uv12, 4, 3, 1, &status);
  fits_close_file(f, &status);
  if (status) {
    fits_report_error(stderr, status);
    return 1;
  }
  return 0;
}
