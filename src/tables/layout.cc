/*
 * Describes every kind of OIFITS table as constant data: its keywords and columns, their formats,
 * units and types, and where each lives in the revision-1 and revision-2 records. An item is
 * written once, in a Spec array; compile-time functions derive its shape, check it against the
 * record fields and pick out the revision-1 subset. The full arrays feed kKinds, indexed by
 * oi2_kind, and the subsets feed the six Layout objects. The functions at the end look up names,
 * counts and sizes in these tables and in kFormLetters.
 */
#include "layout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <strings.h>
#include <type_traits>

namespace oifits {
namespace {

// Revisions as oi2_item bit sets.
constexpr unsigned R1 = 1u << 1, R2 = 1u << 2, R12 = R1 | R2, NONE = 0;

// The value type a record field holds: of the revision-2 column and
// keyword records, and of the revision-1 fields (by their element type:
// an int, a float, a double, a char flag or text).
template <class F> constexpr int field_type() {
  using E = std::remove_pointer_t<std::remove_all_extents_t<F>>;
  // The record types are tested whole, before E, which strips arrays and pointers so that a
  // double[3] and a double * both count as double. A flag is recognised by its pointer and text by
  // its array, so the two do not mix. A revision-2 field that matches nothing gets -1 and stops
  // the compilation in checked.
  if constexpr (std::is_same_v<F, oi2_int_column> || std::is_same_v<F, oi2_int_key>)
    return OI2_INT;
  else if constexpr (std::is_same_v<F, oi2_float_column>)
    return OI2_FLOAT;
  else if constexpr (std::is_same_v<F, oi2_double_column> || std::is_same_v<F, oi2_real_key>)
    return OI2_DOUBLE;
  else if constexpr (std::is_same_v<F, oi2_bool_column>)
    return OI2_BOOL;
  else if constexpr (std::is_same_v<F, oi2_text_column> || std::is_same_v<F, oi2_text_key>)
    return OI2_STRING;
  else if constexpr (std::is_same_v<F, oi2_complex_column>)
    return OI2_COMPLEX;
  else if constexpr (std::is_same_v<E, int>)
    return OI2_INT;
  else if constexpr (std::is_same_v<E, float>)
    return OI2_FLOAT;
  else if constexpr (std::is_same_v<E, double>)
    return OI2_DOUBLE;
  else if constexpr (std::is_same_v<F, BOOL *>)
    return OI2_BOOL;
  else if constexpr (std::is_array_v<F> && std::is_same_v<E, char>)
    return OI2_STRING;
  else
    return -1;
}
// The values a revision-1 field holds in place: its array extent, 1 for a
// plain field.
template <class F> constexpr int field_extent() {
  // A double[3] gives 3; a pointer gives 1, since its values are not held in place.
  return std::is_array_v<F> ? static_cast<int>(std::extent_v<F>) : 1;
}

// A record field: its offset and what its declaration says of its values.
struct Field {
  // Counted in bytes from the start of the record named in FIELD: the row record for CELL, TEXT
  // and CHANNELS, the table record for WHOLE and for keywords.
  std::size_t offset;
  int type;           // an oi2_type, -1 for none
  int extent;         // values in place
  // Read only for text columns, where it is the size of the char array; for a pointer field it is
  // merely the size of the pointer.
  std::size_t width;  // bytes
};
// Type, extent and width are taken from the field's own declaration, so a change in the record
// reaches the tables, or fails their checks, without an edit here.
#define FIELD(rec, fld)                                                        \
  Field{offsetof(rec, fld), field_type<decltype(rec::fld)>(),                  \
        field_extent<decltype(rec::fld)>(), sizeof(rec::fld)}

// Where a column lives in the revision-1 records.
struct V1 {
  Place place;
  Field field;
};
// These four names are also passed as macro arguments: the row macros below apply whichever they
// get to the revision-1 record and field.
#define CELL(rec, fld) V1{Place::Cell, FIELD(rec, fld)}
#define TEXT(rec, fld) V1{Place::Text, FIELD(rec, fld)}
#define CHANNELS(rec, fld) V1{Place::PerChannel, FIELD(rec, fld)}
#define WHOLE(rec, fld) V1{Place::Column, FIELD(rec, fld)}
// The type -1 is the mark of "no field" that checked_v1 and key test for; the offset 0 means
// nothing here.
constexpr Field kNoField{0, -1, 0, 0};
constexpr V1 kNoV1{Place::Cell, kNoField};

// Text and complex both end in the last arm; complex columns occur only in OI_INSPOL, which has no
// revision-1 layout.
constexpr int v1_datatype(oi2_type type) {
  return type == OI2_INT      ? TINT
         : type == OI2_FLOAT  ? TFLOAT
         : type == OI2_DOUBLE ? TDOUBLE
         : type == OI2_BOOL   ? TLOGICAL
                              : TSTRING;
}

// The shape of a column follows from its format: '?' per channel, a
// repeat above 1 of a number fixed (text is one value of `repeat` bytes);
// VISREFMAP alone is a matrix.
constexpr oi2_shape shape_of(const char *tform, bool matrix) {
  // The matrix test comes first because VISREFMAP's "?L" would otherwise count as per channel.
  // "3D" gives OI2_FIXED, "1D" gives OI2_SCALAR, and so does "16A", whose repeat is a text length.
  const Tform f = parse_tform(tform);
  return matrix             ? OI2_MATRIX
         : f.per_channel    ? OI2_PER_CHANNEL
         : f.letter != 'A' && f.repeat > 1 ? OI2_FIXED
                            : OI2_SCALAR;
}
// Only a fixed column has a count other than 1: "3D" gives 3, "16A" and "?D" give 1. The channel
// number is not known here and is supplied later, as in cell_values.
constexpr int count_of(const char *tform, bool matrix) {
  return shape_of(tform, matrix) == OI2_FIXED ? static_cast<int>(parse_tform(tform).repeat) : 1;
}

// Not constexpr: reached while building a row (the rows are constexpr),
// they stop the compilation.  The row's type disagrees with the record
// field it names; a revision-1 cell field does not hold the column's
// values a row.
void field_type_differs() {}
void field_extent_differs() {}

// Compares the type written in the row with the one deduced from the declaration, and hands the
// field back so that the check fits inside an expression.
constexpr Field checked(const Field &f, oi2_type type) {
  if (f.type != type)
    field_type_differs();
  return f;
}

constexpr V1 checked_v1(const V1 &v1, oi2_type type, const char *tform) {
  if (v1.field.type < 0)
    return v1; // no revision-1 field
  if (v1.field.type != type)
    field_type_differs();
  // Only cells hold their values in place. STAXYZ, "3D", needs an extent of 3; a text field's
  // extent is its char count and a per-channel field is a pointer, so neither can be compared with
  // the count.
  if (v1.place == Place::Cell && v1.field.extent != count_of(tform, false))
    field_extent_differs();
  return v1;
}

// A column: its revision-2 field and its revision-1 one (or kNoV1).
constexpr ColumnSpec col(const char *name, const char *tform, const char *unit,
                         oi2_type type, unsigned revisions, unsigned required,
                         Field field, V1 v1 = kNoV1, bool matrix = false) {
  // Fills ColumnSpec by position: the revision-1 column, the public item, the revision-2 offset,
  // then the error and alias names. The order must follow the struct's members. Without a
  // revision-1 field the first part holds kNoField's offset of 0.
  const V1 w = checked_v1(v1, type, tform);
  return {{name, tform, unit, v1_datatype(type), w.place, w.field.offset,
           shape_of(tform, matrix), count_of(tform, matrix),
           w.place == Place::Text ? w.field.width : 0},
          {name, tform, unit, type, shape_of(tform, matrix),
           count_of(tform, matrix), revisions, required},
          checked(field, type).offset, nullptr, nullptr};
}

// A data column and the column of its errors; a column and another name
// the readers take for it.
constexpr ColumnSpec with_error(ColumnSpec c, const char *error) {
  // The name is plain text at this point; errors_present later proves that the kind has such a
  // column.
  c.error = error;
  return c;
}
constexpr ColumnSpec also_named(ColumnSpec c, const char *alias) {
  // Tried by column_named only after every proper name of the kind has failed.
  c.alias = alias;
  return c;
}

constexpr KeywordSpec key(const char *name, oi2_type type, const char *comment,
                          const char *unit, unsigned revisions, unsigned required,
                          Field field, Field v1 = kNoField,
                          KeyRole role = KeyRole::Plain) {
  // Revision 1 reads a keyword as text or as a double.
  if (v1.type >= 0)
    checked(v1, type == OI2_STRING ? OI2_STRING : OI2_DOUBLE);
  // The revision-1 entry keeps a null unit as null, while the public item turns it into "", so its
  // readers need no null test.
  return {{name, type == OI2_STRING ? TSTRING : TDOUBLE, v1.offset, comment, unit,
           role},
          {name, "", unit ? unit : "", type, OI2_SCALAR, 1, revisions, required},
          checked(field, type).offset};
}

#define O2(rec, fld) FIELD(rec, fld)

// No row names a revision-1 field, and no revision-1 keyword list is made from this array.
constexpr KeywordSpec kPrimaryKeywords[] = {
#define PRIMARY(name, fld, comment, required)                                  \
  key(name, OI2_STRING, comment, nullptr, R12, required, O2(oi2_primary, fld))
    PRIMARY("ORIGIN", origin, "Institution responsible for the file", R2),
    PRIMARY("DATE", date, "Date the file was written", R2),
    PRIMARY("DATE-OBS", date_obs, "Start of the first observation", R2),
    PRIMARY("CONTENT", content, "Standard of the file", R2),
    PRIMARY("TELESCOP", telescop, "Facility", R2),
    PRIMARY("INSTRUME", instrume, "Instrument", R2),
    PRIMARY("OBSERVER", observer, "Observer", R2),
    PRIMARY("OBJECT", object, "Object", R2),
    PRIMARY("INSMODE", insmode, "Instrument mode", R2),
    PRIMARY("REFERENC", referenc, "Bibliographic reference", NONE),
    PRIMARY("PROG_ID", prog_id, "Programme identifier", NONE),
    PRIMARY("PROCSOFT", procsoft, "Processing software", NONE),
    PRIMARY("OBSTECH", obstech, "Observing technique", NONE),
#undef PRIMARY
};

// The field has the same name in both records, so one argument serves for the two. CATEGORY stands
// outside the macro because it belongs to revision 2 alone, and so drops out of kTargetColumns.
constexpr ColumnSpec kTargetSpec[] = {
#define T(name, tform, unit, type, fld, v1)                                    \
  col(name, tform, unit, type, R12, R12, O2(oi2_target, fld), v1(target, fld))
    T("TARGET_ID", "I", "", OI2_INT, target_id, CELL),
    T("TARGET", "16A", "", OI2_STRING, target, TEXT),
    T("RAEP0", "D", "deg", OI2_DOUBLE, raep0, CELL),
    T("DECEP0", "D", "deg", OI2_DOUBLE, decep0, CELL),
    T("EQUINOX", "E", "yr", OI2_FLOAT, equinox, CELL),
    T("RA_ERR", "D", "deg", OI2_DOUBLE, ra_err, CELL),
    T("DEC_ERR", "D", "deg", OI2_DOUBLE, dec_err, CELL),
    T("SYSVEL", "D", "m/s", OI2_DOUBLE, sysvel, CELL),
    T("VELTYP", "8A", "", OI2_STRING, veltyp, TEXT),
    T("VELDEF", "8A", "", OI2_STRING, veldef, TEXT),
    T("PMRA", "D", "deg/yr", OI2_DOUBLE, pmra, CELL),
    T("PMDEC", "D", "deg/yr", OI2_DOUBLE, pmdec, CELL),
    T("PMRA_ERR", "D", "deg/yr", OI2_DOUBLE, pmra_err, CELL),
    T("PMDEC_ERR", "D", "deg/yr", OI2_DOUBLE, pmdec_err, CELL),
    T("PARALLAX", "E", "deg", OI2_FLOAT, parallax, CELL),
    T("PARA_ERR", "E", "deg", OI2_FLOAT, para_err, CELL),
    T("SPECTYP", "16A", "", OI2_STRING, spectyp, TEXT),
#undef T
    col("CATEGORY", "3A", "", OI2_STRING, R2, NONE, O2(oi2_target, category)),
};

constexpr KeywordSpec kArraySpecKeys[] = {
    key("ARRNAME", OI2_STRING, "Array name", nullptr, R12, R12,
        O2(oi2_array, arrname), FIELD(oi_array, arrname), KeyRole::Name),
    key("FRAME", OI2_STRING, "Coordinate frame", nullptr, R12, R12,
        O2(oi2_array, frame), FIELD(oi_array, frame)),
    key("ARRAYX", OI2_DOUBLE, "Array centre x coordinate", "m", R12, R12,
        O2(oi2_array, arrayx), FIELD(oi_array, arrayx)),
    key("ARRAYY", OI2_DOUBLE, "Array centre y coordinate", "m", R12, R12,
        O2(oi2_array, arrayy), FIELD(oi_array, arrayy)),
    key("ARRAYZ", OI2_DOUBLE, "Array centre z coordinate", "m", R12, R12,
        O2(oi2_array, arrayz), FIELD(oi_array, arrayz)),
};

// FOV and FOVTYPE are required in revision 2 but have no field in `element`; their R2 mark keeps
// them out of kArrayColumns.
constexpr ColumnSpec kArraySpec[] = {
    col("TEL_NAME", "16A", "", OI2_STRING, R12, R12, O2(oi2_array, tel_name),
        TEXT(element, tel_name)),
    col("STA_NAME", "16A", "", OI2_STRING, R12, R12, O2(oi2_array, sta_name),
        TEXT(element, sta_name)),
    col("STA_INDEX", "I", "", OI2_INT, R12, R12, O2(oi2_array, sta_index),
        CELL(element, sta_index)),
    col("DIAMETER", "E", "m", OI2_FLOAT, R12, R12, O2(oi2_array, diameter),
        CELL(element, diameter)),
    col("STAXYZ", "3D", "m", OI2_DOUBLE, R12, R12, O2(oi2_array, staxyz),
        CELL(element, staxyz)),
    col("FOV", "D", "arcsec", OI2_DOUBLE, R2, R2, O2(oi2_array, fov)),
    col("FOVTYPE", "6A", "", OI2_STRING, R2, R2, O2(oi2_array, fovtype)),
};

constexpr KeywordSpec kWavelengthSpecKeys[] = {
    key("INSNAME", OI2_STRING, "Detector name", nullptr, R12, R12,
        O2(oi2_wavelength, insname), FIELD(oi_wavelength, insname),
        KeyRole::Name),
};

// One row per channel: the values lie in whole arrays of the table record, so there is no row
// record, and kWavelengthLayout has zeros in its place.
constexpr ColumnSpec kWavelengthSpec[] = {
    col("EFF_WAVE", "E", "m", OI2_FLOAT, R12, R12, O2(oi2_wavelength, eff_wave),
        WHOLE(oi_wavelength, eff_wave)),
    col("EFF_BAND", "E", "m", OI2_FLOAT, R12, R12, O2(oi2_wavelength, eff_band),
        WHOLE(oi_wavelength, eff_band)),
};

// The three measurement tables share their header fields.
#define MEASUREMENT_KEYWORDS(rec, rec1)                                        \
  key("DATE-OBS", OI2_STRING, "UTC start date of observations", nullptr, R12,  \
      R12, O2(rec, date_obs), FIELD(rec1, date_obs)),                          \
      key("ARRNAME", OI2_STRING, "Array name", nullptr, R12, R2,               \
          O2(rec, arrname), FIELD(rec1, arrname), KeyRole::Optional),          \
      key("INSNAME", OI2_STRING, "Detector name", nullptr, R12, R12,           \
          O2(rec, insname), FIELD(rec1, insname)),                             \
      key("CORRNAME", OI2_STRING, "Correlation table name", nullptr, R2, NONE, \
          O2(rec, corrname))

// CORRNAME and the four keywords added here are marked R2, which leaves DATE-OBS, ARRNAME and
// INSNAME in the revision-1 list, the same three as for OI_VIS2 and OI_T3. ARRNAME is required
// only from revision 2 on.
constexpr KeywordSpec kVisSpecKeys[] = {
    MEASUREMENT_KEYWORDS(oi2_vis, oi_vis),
    key("AMPTYP", OI2_STRING, "Type of VISAMP", nullptr, R2, NONE,
        O2(oi2_vis, amptyp)),
    key("PHITYP", OI2_STRING, "Type of VISPHI", nullptr, R2, NONE,
        O2(oi2_vis, phityp)),
    key("AMPORDER", OI2_INT, "Polynomial order of differential VISAMP",
        nullptr, R2, NONE, O2(oi2_vis, amporder)),
    key("PHIORDER", OI2_INT, "Polynomial order of differential VISPHI",
        nullptr, R2, NONE, O2(oi2_vis, phiorder)),
};
constexpr KeywordSpec kVis2SpecKeys[] = {MEASUREMENT_KEYWORDS(oi2_vis2, oi_vis2)};
constexpr KeywordSpec kT3SpecKeys[] = {MEASUREMENT_KEYWORDS(oi2_t3, oi_t3)};

// A column both revisions have, and one only revision 2 has (optional).
#define BOTH(rec, rec1, name, tform, unit, type, fld, v1)                      \
  col(name, tform, unit, type, R12, R12, O2(rec, fld), v1(rec1, fld))
// Passes no revision-1 place, so its columns must never carry R1 in a kind that goes through
// V1_ITEMS.
#define NEW(rec, name, tform, unit, type, fld)                                 \
  col(name, tform, unit, type, R2, NONE, O2(rec, fld))

// These four come first in each measurement table, which puts the first per-channel column at
// index 4, the number handed to MEASUREMENT_LAYOUT. A column added or removed here moves that
// index.
#define LEADING_COLUMNS(rec, rec1)                                             \
  BOTH(rec, rec1, "TARGET_ID", "I", "", OI2_INT, target_id, CELL),            \
      BOTH(rec, rec1, "TIME", "D", "s", OI2_DOUBLE, time, CELL),              \
      BOTH(rec, rec1, "MJD", "D", "day", OI2_DOUBLE, mjd, CELL),              \
      BOTH(rec, rec1, "INT_TIME", "D", "s", OI2_DOUBLE, int_time, CELL)

// Defined anew for each table, as the record types differ, and undefined after it so that the next
// definition is accepted.
#define V(name, tform, unit, type, fld, v1)                                    \
  BOTH(oi2_vis, oi_vis_record, name, tform, unit, type, fld, v1)
#define VNEW(name, tform, unit, type, fld) NEW(oi2_vis, name, tform, unit, type, fld)
// Of these 21 columns 12 reach the revision-1 layout. An error column is named by the data column
// that it belongs to, not by its position, so new columns can go between the two. VISREFMAP's
// final `true` makes it a matrix.
constexpr ColumnSpec kVisSpec[] = {
    LEADING_COLUMNS(oi2_vis, oi_vis_record),
    with_error(V("VISAMP", "?D", "", OI2_DOUBLE, visamp, CHANNELS), "VISAMPERR"),
    V("VISAMPERR", "?D", "", OI2_DOUBLE, visamperr, CHANNELS),
    VNEW("CORRINDX_VISAMP", "J", "", OI2_INT, corrindx_visamp),
    with_error(V("VISPHI", "?D", "deg", OI2_DOUBLE, visphi, CHANNELS), "VISPHIERR"),
    V("VISPHIERR", "?D", "deg", OI2_DOUBLE, visphierr, CHANNELS),
    VNEW("CORRINDX_VISPHI", "J", "", OI2_INT, corrindx_visphi),
    col("VISREFMAP", "?L", "", OI2_BOOL, R2, NONE, O2(oi2_vis, visrefmap), kNoV1,
        true),
    with_error(VNEW("RVIS", "?D", "", OI2_DOUBLE, rvis), "RVISERR"),
    VNEW("RVISERR", "?D", "", OI2_DOUBLE, rviserr),
    VNEW("CORRINDX_RVIS", "J", "", OI2_INT, corrindx_rvis),
    with_error(VNEW("IVIS", "?D", "", OI2_DOUBLE, ivis), "IVISERR"),
    VNEW("IVISERR", "?D", "", OI2_DOUBLE, iviserr),
    VNEW("CORRINDX_IVIS", "J", "", OI2_INT, corrindx_ivis),
    V("UCOORD", "1D", "m", OI2_DOUBLE, ucoord, CELL),
    V("VCOORD", "1D", "m", OI2_DOUBLE, vcoord, CELL),
    V("STA_INDEX", "2I", "", OI2_INT, sta_index, CELL),
    V("FLAG", "?L", "", OI2_BOOL, flag, CHANNELS),
};
#undef V
#undef VNEW

#define V(name, tform, unit, type, fld, v1)                                    \
  BOTH(oi2_vis2, oi_vis2_record, name, tform, unit, type, fld, v1)
// Ten of these columns are in revision 1; CORRINDX_VIS2DATA is the one that is not.
constexpr ColumnSpec kVis2Spec[] = {
    LEADING_COLUMNS(oi2_vis2, oi_vis2_record),
    with_error(V("VIS2DATA", "?D", "", OI2_DOUBLE, vis2data, CHANNELS), "VIS2ERR"),
    V("VIS2ERR", "?D", "", OI2_DOUBLE, vis2err, CHANNELS),
    NEW(oi2_vis2, "CORRINDX_VIS2DATA", "J", "", OI2_INT, corrindx_vis2data),
    V("UCOORD", "1D", "m", OI2_DOUBLE, ucoord, CELL),
    V("VCOORD", "1D", "m", OI2_DOUBLE, vcoord, CELL),
    V("STA_INDEX", "2I", "", OI2_INT, sta_index, CELL),
    V("FLAG", "?L", "", OI2_BOOL, flag, CHANNELS),
};
#undef V

#define V(name, tform, unit, type, fld, v1)                                    \
  BOTH(oi2_t3, oi_t3_record, name, tform, unit, type, fld, v1)
// Fourteen of these are in revision 1. STA_INDEX holds three stations here, and checked_v1
// compares that 3 with the extent of the record's field.
constexpr ColumnSpec kT3Spec[] = {
    LEADING_COLUMNS(oi2_t3, oi_t3_record),
    with_error(V("T3AMP", "?D", "", OI2_DOUBLE, t3amp, CHANNELS), "T3AMPERR"),
    V("T3AMPERR", "?D", "", OI2_DOUBLE, t3amperr, CHANNELS),
    NEW(oi2_t3, "CORRINDX_T3AMP", "J", "", OI2_INT, corrindx_t3amp),
    with_error(V("T3PHI", "?D", "deg", OI2_DOUBLE, t3phi, CHANNELS), "T3PHIERR"),
    V("T3PHIERR", "?D", "deg", OI2_DOUBLE, t3phierr, CHANNELS),
    NEW(oi2_t3, "CORRINDX_T3PHI", "J", "", OI2_INT, corrindx_t3phi),
    V("U1COORD", "1D", "m", OI2_DOUBLE, u1coord, CELL),
    V("V1COORD", "1D", "m", OI2_DOUBLE, v1coord, CELL),
    V("U2COORD", "1D", "m", OI2_DOUBLE, u2coord, CELL),
    V("V2COORD", "1D", "m", OI2_DOUBLE, v2coord, CELL),
    V("STA_INDEX", "3I", "", OI2_INT, sta_index, CELL),
    V("FLAG", "?L", "", OI2_BOOL, flag, CHANNELS),
};
#undef V

// OI_FLUX, OI_CORR and OI_INSPOL exist only in the revision-2 model, at
// their own revision 1.
#define K(rec, name, type, comment, unit, required, fld)                       \
  key(name, type, comment, unit, R1, required, O2(rec, fld))
// R1 here means the table's own first revision, not the revision-1 records: no revision-1 field is
// given, and these arrays must not be passed to V1_ITEMS.
#define C(rec, name, tform, unit, type, required, fld)                         \
  col(name, tform, unit, type, R1, required, O2(rec, fld))

constexpr KeywordSpec kFluxSpecKeys[] = {
    K(oi2_flux, "DATE-OBS", OI2_STRING, "UTC start date of observations", nullptr, R1, date_obs),
    K(oi2_flux, "INSNAME", OI2_STRING, "Detector name", nullptr, R1, insname),
    K(oi2_flux, "ARRNAME", OI2_STRING, "Array name", nullptr, NONE, arrname),
    K(oi2_flux, "CORRNAME", OI2_STRING, "Correlation table name", nullptr, NONE, corrname),
    K(oi2_flux, "FOV", OI2_DOUBLE, "Field of view", "arcsec", NONE, fov),
    K(oi2_flux, "FOVTYPE", OI2_STRING, "Model for FOV", nullptr, NONE, fovtype),
    K(oi2_flux, "CALSTAT", OI2_STRING, "Calibration status", nullptr, R1, calstat),
};
// The wrappers nest because each returns a changed copy: FLUXDATA gets its error column first and
// then its alias. Looking up "FLUX" therefore finds the FLUXDATA row.
constexpr ColumnSpec kFluxSpec[] = {
    C(oi2_flux, "TARGET_ID", "I", "", OI2_INT, R1, target_id),
    C(oi2_flux, "MJD", "D", "day", OI2_DOUBLE, R1, mjd),
    C(oi2_flux, "INT_TIME", "D", "s", OI2_DOUBLE, R1, int_time),
    // Early OI_FLUX tables (GRAVITY) name FLUXDATA "FLUX".
    also_named(with_error(C(oi2_flux, "FLUXDATA", "?D", "", OI2_DOUBLE, R1, fluxdata),
                          "FLUXERR"),
               "FLUX"),
    C(oi2_flux, "FLUXERR", "?D", "", OI2_DOUBLE, R1, fluxerr),
    C(oi2_flux, "CORRINDX_FLUXDATA", "J", "", OI2_INT, NONE, corrindx_fluxdata),
    C(oi2_flux, "STA_INDEX", "I", "", OI2_INT, NONE, sta_index),
    C(oi2_flux, "FLAG", "?L", "", OI2_BOOL, R1, flag),
};

constexpr KeywordSpec kCorrSpecKeys[] = {
    K(oi2_corr, "CORRNAME", OI2_STRING, "Correlation table name", nullptr, R1, corrname),
    K(oi2_corr, "NDATA", OI2_INT, "Size of the correlation matrix", nullptr, R1, ndata),
};
// Each row is one matrix element: two indices and a value.
constexpr ColumnSpec kCorrSpec[] = {
    C(oi2_corr, "IINDX", "J", "", OI2_INT, R1, iindx),
    C(oi2_corr, "JINDX", "J", "", OI2_INT, R1, jindx),
    C(oi2_corr, "CORR", "D", "", OI2_DOUBLE, R1, corr),
};

// INSNAME is missing here because OI_INSPOL has it as a column.
constexpr KeywordSpec kInspolSpecKeys[] = {
    K(oi2_inspol, "DATE-OBS", OI2_STRING, "UTC start date of observations", nullptr, R1, date_obs),
    K(oi2_inspol, "NPOL", OI2_INT, "Number of polarisation types", nullptr, R1, npol),
    K(oi2_inspol, "ARRNAME", OI2_STRING, "Array name", nullptr, R1, arrname),
    K(oi2_inspol, "ORIENT", OI2_STRING, "Orientation of the Jones matrix", nullptr, R1, orient),
    K(oi2_inspol, "MODEL", OI2_STRING, "How the Jones matrix was derived", nullptr, R1, model),
};
constexpr ColumnSpec kInspolSpec[] = {
    C(oi2_inspol, "TARGET_ID", "I", "", OI2_INT, R1, target_id),
    C(oi2_inspol, "INSNAME", "16A", "", OI2_STRING, R1, insname),
    C(oi2_inspol, "MJD_OBS", "D", "day", OI2_DOUBLE, R1, mjd_obs),
    C(oi2_inspol, "MJD_END", "D", "day", OI2_DOUBLE, R1, mjd_end),
    C(oi2_inspol, "JXX", "?C", "", OI2_COMPLEX, R1, jxx),
    C(oi2_inspol, "JYY", "?C", "", OI2_COMPLEX, R1, jyy),
    C(oi2_inspol, "JXY", "?C", "", OI2_COMPLEX, R1, jxy),
    C(oi2_inspol, "JYX", "?C", "", OI2_COMPLEX, R1, jyx),
    C(oi2_inspol, "STA_INDEX", "I", "", OI2_INT, R1, sta_index),
};
#undef K
#undef C

// Gives an int for the layouts' count members. The overload for std::array lets the macros use one
// name for Spec arrays and for the revision-1 subsets.
template <class T, std::size_t N> constexpr int size(const T (&)[N]) {
  return static_cast<int>(N);
}
template <class T, std::size_t N> constexpr int size(const std::array<T, N> &) {
  return static_cast<int>(N);
}

// The revision-1 layouts hold the items revision 1 defines, in order.
template <class Spec, std::size_t N> constexpr int count_v1(const Spec (&specs)[N]) {
  // Counted ahead of the copy because the length of a std::array has to be a compile-time
  // constant.
  int n = 0;
  for (const Spec &s : specs)
    n += (s.item.revisions & R1) != 0;
  return n;
}
template <int M, class Spec, std::size_t N>
constexpr auto v1_items(const Spec (&specs)[N]) {
  // The element type is that of the row's v1 member, so one function serves columns and keywords.
  // M must equal count_v1 of the same array: a larger one would leave blank entries at the end.
  std::array<decltype(specs[0].v1), M> out{};
  int j = 0;
  for (const Spec &s : specs)
    if (s.item.revisions & R1)
      out[j++] = s.v1;
  return out;
}
// A macro, not a function: inside a function the array would be a parameter, which cannot be used
// to form the template argument.
#define V1_ITEMS(specs) v1_items<count_v1(specs)>(specs)

// These arrays need static storage, because the Layout objects keep pointers into them.
constexpr auto kTargetColumns = V1_ITEMS(kTargetSpec);
constexpr auto kArrayKeywords = V1_ITEMS(kArraySpecKeys);
constexpr auto kArrayColumns = V1_ITEMS(kArraySpec);
constexpr auto kWavelengthKeywords = V1_ITEMS(kWavelengthSpecKeys);
constexpr auto kWavelengthColumns = V1_ITEMS(kWavelengthSpec);
constexpr auto kVisKeywords = V1_ITEMS(kVisSpecKeys);
constexpr auto kVisColumns = V1_ITEMS(kVisSpec);
constexpr auto kVis2Keywords = V1_ITEMS(kVis2SpecKeys);
constexpr auto kVis2Columns = V1_ITEMS(kVis2Spec);
constexpr auto kT3Keywords = V1_ITEMS(kT3SpecKeys);
constexpr auto kT3Columns = V1_ITEMS(kT3Spec);
// The longest list is the 17 columns of OI_TARGET. OI_WAVELENGTH is left out, as its columns are
// not part of a row record.
static_assert(kTargetColumns.size() <= kMaxRowColumns && kArrayColumns.size() <= kMaxRowColumns &&
                  kVisColumns.size() <= kMaxRowColumns && kVis2Columns.size() <= kMaxRowColumns &&
                  kT3Columns.size() <= kMaxRowColumns,
              "kMaxRowColumns bounds every layout");

#define KIND(k, ext, keys, cols, rec, latest)                                  \
  {k, ext, keys, size(keys), cols, size(cols), sizeof(rec), latest}
// The primary header has no columns and OI_TARGET no keywords; both are written out because size
// cannot take a null pointer.
constexpr Kind kKinds[OI2_NKINDS] = {
    {OI2_PRIMARY, "", kPrimaryKeywords, size(kPrimaryKeywords), nullptr, 0,
     sizeof(oi2_primary), 2},
    {OI2_TARGET, "OI_TARGET", nullptr, 0, kTargetSpec, size(kTargetSpec),
     sizeof(oi2_target), 2},
    KIND(OI2_ARRAY, "OI_ARRAY", kArraySpecKeys, kArraySpec, oi2_array, 2),
    KIND(OI2_WAVELENGTH, "OI_WAVELENGTH", kWavelengthSpecKeys, kWavelengthSpec,
         oi2_wavelength, 2),
    KIND(OI2_VIS, "OI_VIS", kVisSpecKeys, kVisSpec, oi2_vis, 2),
    KIND(OI2_VIS2, "OI_VIS2", kVis2SpecKeys, kVis2Spec, oi2_vis2, 2),
    KIND(OI2_T3, "OI_T3", kT3SpecKeys, kT3Spec, oi2_t3, 2),
    KIND(OI2_FLUX, "OI_FLUX", kFluxSpecKeys, kFluxSpec, oi2_flux, 1),
    KIND(OI2_CORR, "OI_CORR", kCorrSpecKeys, kCorrSpec, oi2_corr, 1),
    KIND(OI2_INSPOL, "OI_INSPOL", kInspolSpecKeys, kInspolSpec, oi2_inspol, 1),
};

// Catches a missing entry as well as a swapped one: the tail of a short list would be zeroed and
// so repeat kind 0 at a later index.
constexpr bool kinds_in_order() {
  for (int i = 0; i < OI2_NKINDS; ++i)
    if (kKinds[i].kind != i)
      return false;
  return true;
}
static_assert(kinds_in_order(), "kKinds is indexed by oi2_kind");

// Written out because std::strcmp cannot be used in a constant expression. "FLUX" against
// "FLUXERR" stops at the end of the first and compares the terminator with 'E', so they differ.
constexpr bool same_name(const char *a, const char *b) {
  while (*a && *a == *b)
    ++a, ++b;
  return *a == *b;
}
// Every error column a row names is a column of its kind.
constexpr bool errors_present() {
  // The primary entry's null column pointer is never followed, since its count is 0.
  for (const Kind &k : kKinds)
    for (int i = 0; i < k.ncolumns; ++i)
      if (const char *error = k.columns[i].error) {
        bool found = false;
        for (int j = 0; j < k.ncolumns; ++j)
          found |= same_name(k.columns[j].item.name, error);
        if (!found)
          return false;
      }
  return true;
}
static_assert(errors_present(), "error columns name columns of their kind");

// The adjacent literals join into one format with two %d, the expected revision and then the one
// found.
#define READ_WARNING(table)                                                    \
  "WARNING! Expecting value %d for OI_REVN keyword in " table                  \
  " table. Got %d\n"
// Also two %d: the expected revision and the one being written.
#define WRITE_WARNING(var, fn)                                                 \
  "WARNING! " var ".revision != %d on entry to " fn                            \
  ". Writing revision %d table\n"

// Filled by position, so the order must follow Layout's members. `first` is the index, among the
// revision-1 columns, of the first per-channel one. The first `true` says that the table has
// keywords to name it by position in the initialiser, while the second says that numrec is a long.
#define MEASUREMENT_LAYOUT(ext, fn, var, rec, row, kws, cols, first)           \
  {ext,                                                                        \
   "read_next_" fn,                                                            \
   READ_WARNING(ext),                                                          \
   "write_" fn,                                                                \
   WRITE_WARNING(var, "write_" fn),                                            \
   kws.data(),                                                                 \
   size(kws),                                                                  \
   cols.data(),                                                                \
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

// The count, ntarget, is an int. The -1 says that there is no per-channel column, so table_nwave
// returns 0 without using the offset before it.
const Layout kTargetLayout = {
    "OI_TARGET", "read_oi_target", READ_WARNING("OI_TARGETS"),
    "write_oi_target", WRITE_WARNING("targets", "write_oi_target"),
    nullptr, 0, kTargetColumns.data(), size(kTargetColumns), false,
    offsetof(oi_target, revision), offsetof(oi_target, ntarget), false,
    offsetof(oi_target, targ), sizeof(target), 0, -1, 0};

const Layout kArrayLayout = {
    "OI_ARRAY", "read_next_oi_array", READ_WARNING("OI_ARRAY"),
    "write_oi_array", WRITE_WARNING("array", "write_oi_array"),
    kArrayKeywords.data(), size(kArrayKeywords), kArrayColumns.data(),
    size(kArrayColumns),
    true, offsetof(oi_array, revision), offsetof(oi_array, nelement), false,
    offsetof(oi_array, elem), sizeof(element), 0, -1, 0};

// The table's row count is nwave itself, so the channel number comes from table_count, not from
// table_nwave.
const Layout kWavelengthLayout = {
    "OI_WAVELENGTH", "read_next_oi_wavelength", READ_WARNING("OI_WAVELENGTH"),
    "write_oi_wavelength", WRITE_WARNING("wave", "write_oi_wavelength"),
    kWavelengthKeywords.data(), size(kWavelengthKeywords), kWavelengthColumns.data(),
    size(kWavelengthColumns), true, offsetof(oi_wavelength, revision),
    offsetof(oi_wavelength, nwave), false, 0, 0, 0, -1, 0};

// Index 4 is VISAMP, after TARGET_ID, TIME, MJD and INT_TIME.
const Layout kVisLayout = MEASUREMENT_LAYOUT(
    "OI_VIS", "oi_vis", "vis", oi_vis, oi_vis_record, kVisKeywords,
    kVisColumns, 4);
const Layout kVis2Layout = MEASUREMENT_LAYOUT(
    "OI_VIS2", "oi_vis2", "vis2", oi_vis2, oi_vis2_record, kVis2Keywords,
    kVis2Columns, 4);
const Layout kT3Layout = MEASUREMENT_LAYOUT(
    "OI_T3", "oi_t3", "t3", oi_t3, oi_t3_record, kT3Keywords, kT3Columns, 4);

// A plain index, right because of the kinds_in_order check; `kind` must be a real kind, below
// OI2_NKINDS.
const Kind &kind_of(oi2_kind kind) { return kKinds[kind]; }

const ColumnSpec *column_named(const Kind &kind, const char *name) {
  // A first byte that differs in more than case rules a name out at once
  // (a column is looked up among a dozen or two, a card at a time).
  const auto named = [name](const char *other) {
    // Setting bit 0x20 folds the case of ASCII letters: 'V' (0x56) and 'v' (0x76) both give 0x76.
    // Some other characters fold together too, so strcasecmp still decides.
    return (other[0] | 0x20) == (name[0] | 0x20) && strcasecmp(other, name) == 0;
  };
  for (int i = 0; i < kind.ncolumns; ++i)
    if (named(kind.columns[i].item.name))
      return &kind.columns[i];
  // A second pass, so that a proper name anywhere in the kind wins over an alias, whatever the
  // order of the rows.
  for (int i = 0; i < kind.ncolumns; ++i)
    if (kind.columns[i].alias && named(kind.columns[i].alias))
      return &kind.columns[i];
  return nullptr;
}

// The comparison is exact in case, unlike that of column_named. The primary header is never
// returned, and an unknown name gives null.
const Kind *kind_named(const char *extname) {
  for (const Kind &k : kKinds)
    if (k.kind != OI2_PRIMARY && std::strcmp(k.extname, extname) == 0)
      return &k;
  return nullptr;
}

long rows_per_buffer(std::size_t row_bytes) {
  constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  // At least one row, even when it is larger than the buffer. With 1 MiB, rows of 1000 bytes give
  // 1048 and rows of 3,000,000 bytes give 1; a size of 0 counts as 1, which avoids a division by
  // zero.
  return static_cast<long>(std::max<std::size_t>(1, kBufferBytes / std::max<std::size_t>(1, row_bytes)));
}

// The measurement records count in a long and the others in an int, so the field must be read with
// the type that the layout states.
long table_count(const Layout &layout, const void *table) {
  return layout.count_is_long ? field<long>(table, layout.count_offset)
                              : field<int>(table, layout.count_offset);
}

// Where the count is an int, `n` is narrowed and must fit in one.
void set_table_count(const Layout &layout, void *table, long n) {
  if (layout.count_is_long)
    field<long>(table, layout.count_offset) = n;
  else
    field<int>(table, layout.count_offset) = static_cast<int>(n);
}

int table_nwave(const Layout &layout, const void *table) {
  // Without a per-channel column nwave_offset is 0 and does not point at a channel count, so it
  // must not be read.
  return layout.channel_column < 0 ? 0 : field<int>(table, layout.nwave_offset);
}

const FormLetter *stored_letter(int datatype) {
  // Entries with datatype 0 are passed over, so asking for 0 gives null instead of the first such
  // letter.
  for (const FormLetter &f : kFormLetters)
    if (f.datatype == datatype && f.datatype != 0)
      return &f;
  return nullptr;
}

char format_letter(int datatype) {
  const FormLetter *f = stored_letter(datatype);
  return f ? f->letter : '\0';
}

// Bytes of one value as stored in the file; an unknown datatype counts as 1.
long stored_size(int datatype) {
  const FormLetter *f = stored_letter(datatype);
  return f ? f->bytes : 1;
}

// `into` is tested as a bit mask against the conversions listed for the stored type; an unknown
// type converts into nothing.
bool decodes_into(int stored, Into into) {
  const FormLetter *f = stored_letter(stored);
  return f && (f->into & into);
}

bool always_fits(int stored, Into into) {
  const FormLetter *f = stored_letter(stored);
  return f && (f->always_fits & into);
}

// A stored type counts as a number exactly when it can be decoded into a double.
bool stored_number(int stored) {
  const FormLetter *f = stored_letter(stored);
  return f && (f->into & kIntoDouble);
}

int cell_values(const Column &col, int nwave) {
  switch (col.shape) {
  case OI2_SCALAR:
    return 1;
  case OI2_FIXED:
    return col.count;
  // Takes the per-channel columns, whose length is known only from the table. For STAXYZ the case
  // above gives 3 whatever nwave is.
  default:
    return nwave;
  }
}

// Sizes in memory, not in the file: an "I" column stores 2 bytes a value but fills an int, so this
// must not be exchanged with stored_size.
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
