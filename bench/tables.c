/*
 * Describes the benchmark's FITS tables as constant data, so that code handling a table can loop
 * over its columns instead of naming each one. Each row of a column array pairs what goes in the
 * file (name, format, unit) with where the value sits in a C record (place, offset, count). The
 * exported descriptors add the column count and record size, and are the way in to these static
 * arrays. The two functions turn a column into a number of values and bytes, which depends on the
 * channel count for some columns. Nothing here changes at run time, so no call order is needed.
 */
#include "tables.h"

/* CELL, TEXT and CHANNELS each expand to the last three members of bench_column (place, offset,
   count), so their order must follow that struct. The null pointer in TEXT is only an operand of
   sizeof and is not evaluated. CHANNELS stores a count of 0 because the length is nwave, known
   only at run time. */
#define CELL(rec, fld, n) IN_ROW, offsetof(rec, fld), n
#define TEXT(rec, fld) TEXT_IN_ROW, offsetof(rec, fld), (int)sizeof(((rec *)0)->fld)
#define CHANNELS(rec, fld) OWN_ARRAY, offsetof(rec, fld), 0
#define LEADING(rec)                                                           \
  {"TARGET_ID", "I", "", TINT, CELL(rec, target_id, 1)},                       \
      {"TIME", "D", "s", TDOUBLE, CELL(rec, time, 1)},                         \
      {"MJD", "D", "day", TDOUBLE, CELL(rec, mjd, 1)},                         \
      {"INT_TIME", "D", "s", TDOUBLE, CELL(rec, int_time, 1)}
/* Works on a true array only: on a pointer, such as the columns member of bench_table, it would
   give a wrong count. */
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* The format letter is the type in the file and the datatype the one in memory. They may differ:
   TARGET_ID is a 16-bit "I" on disk and an int in the record, and CFITSIO converts between them. */
static const bench_column target_columns[] = {
    {"TARGET_ID", "I", "", TINT, CELL(target, target_id, 1)},
    {"TARGET", "16A", "", TSTRING, TEXT(target, target)},
    {"RAEP0", "D", "deg", TDOUBLE, CELL(target, raep0, 1)},
    {"DECEP0", "D", "deg", TDOUBLE, CELL(target, decep0, 1)},
    {"EQUINOX", "E", "yr", TFLOAT, CELL(target, equinox, 1)},
    {"RA_ERR", "D", "deg", TDOUBLE, CELL(target, ra_err, 1)},
    {"DEC_ERR", "D", "deg", TDOUBLE, CELL(target, dec_err, 1)},
    {"SYSVEL", "D", "m/s", TDOUBLE, CELL(target, sysvel, 1)},
    {"VELTYP", "8A", "", TSTRING, TEXT(target, veltyp)},
    {"VELDEF", "8A", "", TSTRING, TEXT(target, veldef)},
    {"PMRA", "D", "deg/yr", TDOUBLE, CELL(target, pmra, 1)},
    {"PMDEC", "D", "deg/yr", TDOUBLE, CELL(target, pmdec, 1)},
    {"PMRA_ERR", "D", "deg/yr", TDOUBLE, CELL(target, pmra_err, 1)},
    {"PMDEC_ERR", "D", "deg/yr", TDOUBLE, CELL(target, pmdec_err, 1)},
    {"PARALLAX", "E", "deg", TFLOAT, CELL(target, parallax, 1)},
    {"PARA_ERR", "E", "deg", TFLOAT, CELL(target, para_err, 1)},
    {"SPECTYP", "16A", "", TSTRING, TEXT(target, spectyp)},
};

/* A repeat in the format and the count in CELL are written separately and must agree, as 3D and 3
   do for STAXYZ. */
static const bench_column array_columns[] = {
    {"TEL_NAME", "16A", "", TSTRING, TEXT(element, tel_name)},
    {"STA_NAME", "16A", "", TSTRING, TEXT(element, sta_name)},
    {"STA_INDEX", "I", "", TINT, CELL(element, sta_index, 1)},
    {"DIAMETER", "E", "m", TFLOAT, CELL(element, diameter, 1)},
    {"STAXYZ", "3D", "m", TDOUBLE, CELL(element, staxyz, 3)},
};

/* A "?" format goes with CHANNELS, since both leave the width to nwave. */
static const bench_column vis_columns[] = {
    LEADING(oi_vis_record),
    {"VISAMP", "?D", "", TDOUBLE, CHANNELS(oi_vis_record, visamp)},
    {"VISAMPERR", "?D", "", TDOUBLE, CHANNELS(oi_vis_record, visamperr)},
    {"VISPHI", "?D", "deg", TDOUBLE, CHANNELS(oi_vis_record, visphi)},
    {"VISPHIERR", "?D", "deg", TDOUBLE, CHANNELS(oi_vis_record, visphierr)},
    {"UCOORD", "1D", "m", TDOUBLE, CELL(oi_vis_record, ucoord, 1)},
    {"VCOORD", "1D", "m", TDOUBLE, CELL(oi_vis_record, vcoord, 1)},
    {"STA_INDEX", "2I", "", TINT, CELL(oi_vis_record, sta_index, 2)},
    {"FLAG", "?L", "", TLOGICAL, CHANNELS(oi_vis_record, flag)},
};

static const bench_column vis2_columns[] = {
    LEADING(oi_vis2_record),
    {"VIS2DATA", "?D", "", TDOUBLE, CHANNELS(oi_vis2_record, vis2data)},
    {"VIS2ERR", "?D", "", TDOUBLE, CHANNELS(oi_vis2_record, vis2err)},
    {"UCOORD", "1D", "m", TDOUBLE, CELL(oi_vis2_record, ucoord, 1)},
    {"VCOORD", "1D", "m", TDOUBLE, CELL(oi_vis2_record, vcoord, 1)},
    {"STA_INDEX", "2I", "", TINT, CELL(oi_vis2_record, sta_index, 2)},
    {"FLAG", "?L", "", TLOGICAL, CHANNELS(oi_vis2_record, flag)},
};

static const bench_column t3_columns[] = {
    LEADING(oi_t3_record),
    {"T3AMP", "?D", "", TDOUBLE, CHANNELS(oi_t3_record, t3amp)},
    {"T3AMPERR", "?D", "", TDOUBLE, CHANNELS(oi_t3_record, t3amperr)},
    {"T3PHI", "?D", "deg", TDOUBLE, CHANNELS(oi_t3_record, t3phi)},
    {"T3PHIERR", "?D", "deg", TDOUBLE, CHANNELS(oi_t3_record, t3phierr)},
    {"U1COORD", "1D", "m", TDOUBLE, CELL(oi_t3_record, u1coord, 1)},
    {"V1COORD", "1D", "m", TDOUBLE, CELL(oi_t3_record, v1coord, 1)},
    {"U2COORD", "1D", "m", TDOUBLE, CELL(oi_t3_record, u2coord, 1)},
    {"V2COORD", "1D", "m", TDOUBLE, CELL(oi_t3_record, v2coord, 1)},
    {"STA_INDEX", "3I", "", TINT, CELL(oi_t3_record, sta_index, 3)},
    {"FLAG", "?L", "", TLOGICAL, CHANNELS(oi_t3_record, flag)},
};

const bench_table bench_target = {"OI_TARGET", target_columns,
                                  COUNT(target_columns), sizeof(target)};
const bench_table bench_array = {"OI_ARRAY", array_columns,
                                 COUNT(array_columns), sizeof(element)};
/* The count includes the four columns LEADING expands to: 4 + 8 = 12 here. */
const bench_table bench_vis = {"OI_VIS", vis_columns, COUNT(vis_columns),
                               sizeof(oi_vis_record)};
const bench_table bench_vis2 = {"OI_VIS2", vis2_columns, COUNT(vis2_columns),
                                sizeof(oi_vis2_record)};
const bench_table bench_t3 = {"OI_T3", t3_columns, COUNT(t3_columns),
                              sizeof(oi_t3_record)};

/* With nwave 4, VISAMP gives 4, the OI_VIS STA_INDEX gives 2 and TARGET gives 1: for text, count
   is the field's size in bytes, yet a row holds one string. */
int bench_values(const bench_column *col, int nwave) {
  return col->place == OWN_ARRAY ? nwave : col->place == TEXT_IN_ROW ? 1 : col->count;
}

size_t bench_value_size(int datatype) {
  switch (datatype) {
  case TINT:
    return sizeof(int);
  case TFLOAT:
    return sizeof(float);
  case TDOUBLE:
    return sizeof(double);
  /* CFITSIO takes text columns as an array of char pointers, so a value is one pointer, whatever
     the text's length. */
  case TSTRING:
    return sizeof(char *);
  /* Among the datatypes used in these tables, only TLOGICAL gets here. */
  default:
    return sizeof(BOOL);
  }
}
