/*
 * Describes each OIFITS table as data, so that code working on tables can be driven by a Layout
 * instead of being written once per table. A Layout ties an extension's name and warning texts to
 * its keywords, its columns and the offsets of the C struct that holds it. Keyword offsets count
 * from the table's struct, while column offsets count from one row's record, except for the
 * wavelength columns, which are arrays of the table itself. The functions at the end read those
 * offsets back to get or set row counts, and give the number and size of the values in a cell.
 */
#include "layout.h"

#include <algorithm>
#include <cstddef>

namespace oifits {
namespace {

// These four macros fill the last four members of a Column: the place, the offset, the count of
// values and the size of a text. For CELL, n must agree with the repeat count in the column's
// format, as 3 does with "3D".
#define CELL(rec, fld, n) Place::Cell, offsetof(rec, fld), n, 0
// A text counts as one value, and its room in bytes is the size of the member itself. The null
// pointer is never followed, because sizeof does not evaluate its operand.
#define TEXT(rec, fld) Place::Text, offsetof(rec, fld), 1, sizeof(((rec *)0)->fld)
// The count stays 0 because the length is known only at run time; cell_values takes it from nwave.
#define CHANNELS(rec, fld) Place::PerChannel, offsetof(rec, fld), 0, 0
// The offset here is in the table's struct, not in a row's record: the whole column lies in one
// array with a value per row.
#define WHOLE(rec, fld) Place::Column, offsetof(rec, fld), 0, 0

// The format describes the file and the datatype describes memory, and they need not match in
// width: TARGET_ID is a 16-bit "I" in the file and an int in the struct, with CFITSIO converting
// between them.
const Column kTargetColumns[] = {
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

// ARRNAME has the role Name here, where it identifies the array; in the measurement tables, which
// refer to an array by it, its role is Optional.
const Keyword kArrayKeywords[] = {
    {"ARRNAME", TSTRING, offsetof(oi_array, arrname), "Array name", nullptr,
     KeyRole::Name},
    {"FRAME", TSTRING, offsetof(oi_array, frame), "Coordinate frame", nullptr,
     KeyRole::Plain},
    {"ARRAYX", TDOUBLE, offsetof(oi_array, arrayx),
     "Array centre x coordinate", "m", KeyRole::Plain},
    {"ARRAYY", TDOUBLE, offsetof(oi_array, arrayy),
     "Array centre y coordinate", "m", KeyRole::Plain},
    {"ARRAYZ", TDOUBLE, offsetof(oi_array, arrayz),
     "Array centre z coordinate", "m", KeyRole::Plain},
};

// STAXYZ is the one cell here with several numbers: three doubles side by side, x, y and z, from a
// single offset.
const Column kArrayColumns[] = {
    {"TEL_NAME", "16A", "", TSTRING, TEXT(element, tel_name)},
    {"STA_NAME", "16A", "", TSTRING, TEXT(element, sta_name)},
    {"STA_INDEX", "I", "", TINT, CELL(element, sta_index, 1)},
    {"DIAMETER", "E", "m", TFLOAT, CELL(element, diameter, 1)},
    {"STAXYZ", "3D", "m", TDOUBLE, CELL(element, staxyz, 3)},
};

const Keyword kWavelengthKeywords[] = {
    {"INSNAME", TSTRING, offsetof(oi_wavelength, insname), "Detector name",
     nullptr, KeyRole::Name},
};

// Each row of this table is one spectral channel, so a column is an array over the channels and
// there is no row record.
const Column kWavelengthColumns[] = {
    {"EFF_WAVE", "E", "m", TFLOAT, WHOLE(oi_wavelength, eff_wave)},
    {"EFF_BAND", "E", "m", TFLOAT, WHOLE(oi_wavelength, eff_band)},
};

// The three measurement tables share their header fields.
#define MEASUREMENT_KEYWORDS(rec)                                              \
  {"DATE-OBS", TSTRING, offsetof(rec, date_obs),                               \
   "UTC start date of observations", nullptr, KeyRole::Plain},                 \
      {"ARRNAME", TSTRING, offsetof(rec, arrname), "Array name", nullptr,      \
       KeyRole::Optional},                                                     \
  {                                                                            \
    "INSNAME", TSTRING, offsetof(rec, insname), "Detector name", nullptr,      \
        KeyRole::Plain                                                         \
  }

// The same keywords are expanded once for each struct, because the offsets of the members belong
// to each struct separately.
const Keyword kVisKeywords[] = {MEASUREMENT_KEYWORDS(oi_vis)};
const Keyword kVis2Keywords[] = {MEASUREMENT_KEYWORDS(oi_vis2)};
const Keyword kT3Keywords[] = {MEASUREMENT_KEYWORDS(oi_t3)};

// These four columns take positions 0 to 3, which puts the first per-channel column at 4, the
// number given to MEASUREMENT_LAYOUT below. Adding or removing one here means changing that number
// too.
#define LEADING_COLUMNS(rec)                                                   \
  {"TARGET_ID", "I", "", TINT, CELL(rec, target_id, 1)},                  \
      {"TIME", "D", "s", TDOUBLE, CELL(rec, time, 1)},                 \
      {"MJD", "D", "day", TDOUBLE, CELL(rec, mjd, 1)},                 \
      {"INT_TIME", "D", "s", TDOUBLE, CELL(rec, int_time, 1)}

// A "?" in a format marks a per-channel column, whose repeat count cannot be fixed here; such
// formats go together with CHANNELS.
const Column kVisColumns[] = {
    LEADING_COLUMNS(oi_vis_record),
    {"VISAMP", "?D", "", TDOUBLE, CHANNELS(oi_vis_record, visamp)},
    {"VISAMPERR", "?D", "", TDOUBLE, CHANNELS(oi_vis_record, visamperr)},
    {"VISPHI", "?D", "deg", TDOUBLE, CHANNELS(oi_vis_record, visphi)},
    {"VISPHIERR", "?D", "deg", TDOUBLE, CHANNELS(oi_vis_record, visphierr)},
    {"UCOORD", "1D", "m", TDOUBLE, CELL(oi_vis_record, ucoord, 1)},
    {"VCOORD", "1D", "m", TDOUBLE, CELL(oi_vis_record, vcoord, 1)},
    {"STA_INDEX", "2I", "", TINT, CELL(oi_vis_record, sta_index, 2)},
    {"FLAG", "?L", "", TLOGICAL, CHANNELS(oi_vis_record, flag)},
};

const Column kVis2Columns[] = {
    LEADING_COLUMNS(oi_vis2_record),
    {"VIS2DATA", "?D", "", TDOUBLE, CHANNELS(oi_vis2_record, vis2data)},
    {"VIS2ERR", "?D", "", TDOUBLE, CHANNELS(oi_vis2_record, vis2err)},
    {"UCOORD", "1D", "m", TDOUBLE, CELL(oi_vis2_record, ucoord, 1)},
    {"VCOORD", "1D", "m", TDOUBLE, CELL(oi_vis2_record, vcoord, 1)},
    {"STA_INDEX", "2I", "", TINT, CELL(oi_vis2_record, sta_index, 2)},
    {"FLAG", "?L", "", TLOGICAL, CHANNELS(oi_vis2_record, flag)},
};

// Three stations make a triangle, hence "3I", but only two baselines are stored, since the third
// side follows from them.
const Column kT3Columns[] = {
    LEADING_COLUMNS(oi_t3_record),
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

// Takes the array by reference so that its length is deduced. The counts in the layouts thus
// follow the tables, and passing a mere pointer does not compile.
template <class T, std::size_t N> constexpr int size(const T (&)[N]) {
  return static_cast<int>(N);
}

// A printf format with two integers, the expected revision and then the one found. The pieces are
// joined as adjacent literals, so the argument must be a string literal.
#define READ_WARNING(table)                                                    \
  "WARNING! Expecting value %d for OI_REVN keyword in " table                  \
  " table. Got %d\n"
// Also takes two integers: the revision expected on entry and the revision written.
#define WRITE_WARNING(var, fn)                                                 \
  "WARNING! " var ".revision != %d on entry to " fn                            \
  ". Writing revision %d table\n"

// Builds the function names by joining literals: "oi_vis2" gives "read_next_oi_vis2" and
// "write_oi_vis2". The values are positional and must keep the order of Layout's members. The true
// after the offset of numrec marks that count as a long.
#define MEASUREMENT_LAYOUT(ext, fn, var, rec, row, kws, cols, first)           \
  {ext,                                                                        \
   "read_next_" fn,                                                            \
   READ_WARNING(ext),                                                          \
   "write_" fn,                                                                \
   WRITE_WARNING(var, "write_" fn),                                            \
   kws,                                                                        \
   size(kws),                                                                  \
   cols,                                                                       \
   size(cols),                                                                 \
   true,                                                                       \
   offsetof(rec, revision),                                                    \
   offsetof(rec, numrec),                                                      \
   true,                                                                       \
   offsetof(rec, record),                                                      \
   sizeof(row),                                                                \
   offsetof(rec, nwave),                                                       \
   first,                                                                      \
   4}

} // namespace

// There are no keywords to list, hence the null pointer and 0. The -1 says that no column is per
// channel, so the 0 before it is not a usable nwave offset.
const Layout kTargetLayout = {
    "OI_TARGET", "read_oi_target", READ_WARNING("OI_TARGETS"),
    "write_oi_target", WRITE_WARNING("targets", "write_oi_target"),
    nullptr, 0, kTargetColumns, size(kTargetColumns), false,
    offsetof(oi_target, revision), offsetof(oi_target, ntarget), false,
    offsetof(oi_target, targ), sizeof(target), 0, -1, 0};

const Layout kArrayLayout = {
    "OI_ARRAY", "read_next_oi_array", READ_WARNING("OI_ARRAY"),
    "write_oi_array", WRITE_WARNING("array", "write_oi_array"),
    kArrayKeywords, size(kArrayKeywords), kArrayColumns, size(kArrayColumns),
    true, offsetof(oi_array, revision), offsetof(oi_array, nelement), false,
    offsetof(oi_array, elem), sizeof(element), 0, -1, 0};

// The record's offset and size are 0 because the columns are arrays of the table itself. Here
// nwave is the row count, reached through table_count; table_nwave gives 0 for this layout.
const Layout kWavelengthLayout = {
    "OI_WAVELENGTH", "read_next_oi_wavelength", READ_WARNING("OI_WAVELENGTH"),
    "write_oi_wavelength", WRITE_WARNING("wave", "write_oi_wavelength"),
    kWavelengthKeywords, size(kWavelengthKeywords), kWavelengthColumns,
    size(kWavelengthColumns), true, offsetof(oi_wavelength, revision),
    offsetof(oi_wavelength, nwave), false, 0, 0, 0, -1, 0};

const Layout kVisLayout = MEASUREMENT_LAYOUT(
    "OI_VIS", "oi_vis", "vis", oi_vis, oi_vis_record, kVisKeywords,
    kVisColumns, 4);
const Layout kVis2Layout = MEASUREMENT_LAYOUT(
    "OI_VIS2", "oi_vis2", "vis2", oi_vis2, oi_vis2_record, kVis2Keywords,
    kVis2Columns, 4);
const Layout kT3Layout = MEASUREMENT_LAYOUT(
    "OI_T3", "oi_t3", "t3", oi_t3, oi_t3_record, kT3Keywords, kT3Columns, 4);

// CFITSIO's own advice on how many rows to handle at once. Both an error and a figure under 16
// give 0, so a caller must check for 0 before using the result as a step; 15 gives 0 and 16 gives
// 16.
long rows_per_chunk(fitsfile *fptr) {
  STATUS status = 0;
  long chunk = 0;
  fits_get_rowsize(fptr, &chunk, &status);
  return status == 0 && chunk >= 16 ? chunk : 0;
}

// The rows that fit in 1 MiB, but at least one, so that a loop stepping by the result moves on.
// Rows of 1000 bytes give 1048, and a row of 2 MiB gives 1. The inner max keeps a row size of 0
// from dividing by zero.
long rows_per_buffer(std::size_t row_bytes) {
  constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  return static_cast<long>(std::max<std::size_t>(1, kBufferBytes / std::max<std::size_t>(1, row_bytes)));
}

// The count must be read with the type it was declared with: reading an int as a long would take
// in the bytes after it.
long table_count(const Layout &layout, const void *table) {
  return layout.count_is_long ? field<long>(table, layout.count_offset)
                              : field<int>(table, layout.count_offset);
}

// The counterpart of table_count. For the tables that keep an int, n must fit in one.
void set_table_count(const Layout &layout, void *table, long n) {
  if (layout.count_is_long)
    field<long>(table, layout.count_offset) = n;
  else
    field<int>(table, layout.count_offset) = static_cast<int>(n);
}

// The channel column is tested first because layouts without one have 0 as their nwave offset,
// which would read whatever member stands at the start of the struct.
int table_nwave(const Layout &layout, const void *table) {
  return layout.channel_column < 0 ? 0 : field<int>(table, layout.nwave_offset);
}

// STAXYZ gives 3, a text gives 1 whatever its length, and VISAMP with 8 channels gives 8. The
// default serves PerChannel and Column, whose stored count is 0, so the caller's nwave decides.
int cell_values(const Column &col, int nwave) {
  switch (col.place) {
  case Place::Cell:
    return col.count;
  case Place::Text:
    return 1;
  default:
    return nwave;
  }
}

// The size in memory, not in the file: TINT gives the size of an int although the file's "I" has 2
// bytes. The size of a text is not found here but in its Column, where TEXT puts it.
std::size_t value_size(int datatype) {
  switch (datatype) {
  case TINT:
    return sizeof(int);
  case TFLOAT:
    return sizeof(float);
  case TDOUBLE:
    return sizeof(double);
  default: // TLOGICAL into BOOL
    return sizeof(BOOL);
  }
}

} // namespace oifits
