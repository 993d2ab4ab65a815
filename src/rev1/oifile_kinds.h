// The six revision-1 table kinds as one table of data, in the order of
// oi2_kind: for each its layout, record size, reader, writer, release,
// copy and the dataset list it goes in.  The dataset, the whole-file read
// and write, the copies and the conversions all go through it rather than
// naming each kind.
#ifndef OIFITS_OIFILE_KINDS_H
#define OIFITS_OIFILE_KINDS_H

#include <cstddef>
#include <iterator>

#include "layout.h"
#include "oifile.h"
#include "table_ops.h"

namespace oifits {

struct V1Kind {
  oi2_kind kind;
  const Layout *layout;
  std::size_t record_size;
  // Reads the kind's next table from the current HDU on (for OI_TARGET,
  // the file's one) into a cleared record.
  STATUS (*read)(fitsfile *fptr, void *table, STATUS *pStatus);
  // Appends the table; OI_TARGET has no EXTVER and ignores extver.
  STATUS (*write)(fitsfile *fptr, const void *table, int extver, STATUS *pStatus);
  // The kind's list and count in the dataset; null for OI_TARGET, which
  // the dataset holds in `targets`.
  GList *oi_fits::*list;
  int oi_fits::*count;
  // The names a measurement table is indexed by; 0 for the other kinds.
  std::size_t arrname_offset, insname_offset;

  bool indexed() const { return insname_offset != 0; }
  void release(void *table) const { release_table(*layout, table); }
  void *copy(const void *table) const {
    return duplicate_table(*layout, table, record_size);
  }
};

// The public readers and writers of a record type, on untyped records.
template <class T, STATUS (*Read)(fitsfile *, T *, STATUS *)>
STATUS read_as(fitsfile *fptr, void *table, STATUS *pStatus) {
  return Read(fptr, static_cast<T *>(table), pStatus);
}
template <class T, STATUS (*Write)(fitsfile *, T, int, STATUS *)>
STATUS write_as(fitsfile *fptr, const void *table, int extver, STATUS *pStatus) {
  return Write(fptr, *static_cast<const T *>(table), extver, pStatus);
}
inline STATUS write_target(fitsfile *fptr, const void *table, int, STATUS *pStatus) {
  return write_oi_target(fptr, *static_cast<const oi_target *>(table), pStatus);
}

template <class T, STATUS (*Read)(fitsfile *, T *, STATUS *),
          STATUS (*Write)(fitsfile *, T, int, STATUS *)>
constexpr V1Kind listed_kind(oi2_kind kind, const Layout &layout, GList *oi_fits::*list,
                             int oi_fits::*count) {
  return {kind, &layout, sizeof(T), read_as<T, Read>, write_as<T, Write>, list, count, 0, 0};
}
template <class T, STATUS (*Read)(fitsfile *, T *, STATUS *),
          STATUS (*Write)(fitsfile *, T, int, STATUS *)>
constexpr V1Kind measurement_kind(oi2_kind kind, const Layout &layout,
                                  GList *oi_fits::*list, int oi_fits::*count) {
  V1Kind k = listed_kind<T, Read, Write>(kind, layout, list, count);
  k.arrname_offset = offsetof(T, arrname);
  k.insname_offset = offsetof(T, insname);
  return k;
}

inline constexpr V1Kind kV1Kinds[] = {
    {OI2_TARGET, &kTargetLayout, sizeof(oi_target), read_as<oi_target, read_oi_target>,
     write_target, nullptr, nullptr, 0, 0},
    listed_kind<oi_array, read_next_oi_array, write_oi_array>(
        OI2_ARRAY, kArrayLayout, &oi_fits::arrayList, &oi_fits::numArray),
    listed_kind<oi_wavelength, read_next_oi_wavelength, write_oi_wavelength>(
        OI2_WAVELENGTH, kWavelengthLayout, &oi_fits::wavelengthList,
        &oi_fits::numWavelength),
    measurement_kind<oi_vis, read_next_oi_vis, write_oi_vis>(
        OI2_VIS, kVisLayout, &oi_fits::visList, &oi_fits::numVis),
    measurement_kind<oi_vis2, read_next_oi_vis2, write_oi_vis2>(
        OI2_VIS2, kVis2Layout, &oi_fits::vis2List, &oi_fits::numVis2),
    measurement_kind<oi_t3, read_next_oi_t3, write_oi_t3>(
        OI2_T3, kT3Layout, &oi_fits::t3List, &oi_fits::numT3),
};

constexpr bool in_kind_order() {
  for (std::size_t i = 0; i < std::size(kV1Kinds); ++i)
    if (kV1Kinds[i].kind != OI2_TARGET + int(i))
      return false;
  return std::size(kV1Kinds) == OI2_T3 - OI2_TARGET + 1;
}
static_assert(in_kind_order(), "the revision-1 kinds follow oi2_kind, OI2_TARGET to OI2_T3");

// The target table's kind, and the five kinds the dataset keeps in lists,
// in the order the dataset keeps (reads and writes) them.
inline constexpr const V1Kind &kTargetKind = kV1Kinds[0];
struct ListedKinds {
  constexpr const V1Kind *begin() const { return kV1Kinds + 1; }
  constexpr const V1Kind *end() const { return std::end(kV1Kinds); }
};
inline constexpr ListedKinds kListedKinds{};

// The revision-1 kind of `kind`, or null for the kinds revision 1 lacks.
constexpr const V1Kind *v1_kind(oi2_kind kind) {
  return kind >= OI2_TARGET && kind <= OI2_T3 ? &kV1Kinds[kind - OI2_TARGET] : nullptr;
}

// Gives the dataset new empty indexes and empty lists, leaving the counts
// and the target table as they are.
void start_dataset(oi_fits *pOi);

// Indexes the ARRNAME and INSNAME of a measurement table of the dataset,
// as a whole-file read does (the keys point into the table's own fields);
// a table of another kind adds nothing.
void index_table(oi_fits *pOi, const V1Kind &kind, void *table);

} // namespace oifits

#endif
