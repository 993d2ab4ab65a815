// The revision-2 reader's rows and the blocks they are decoded into.
#ifndef OIFITS_READ_ROWS_H
#define OIFITS_READ_ROWS_H

#include <vector>

#include "file_bytes.h"
#include "read_columns.h"
#include "work_pool.h"

namespace oifits {

// The threads a read decodes on: pool null for the reading thread alone;
// bytes where the pool's jobs read their rows, else null; ring the buffers
// of raw rows, for every table of the read.
struct RowThreads {
  WorkPool *pool = nullptr;
  const FileBytes *bytes = nullptr;
  BufferRing *ring = nullptr;
};

// Allocates the sources' column blocks for the table's rows, their kept
// cells and the kept columns' bytes.
void allocate_columns(oi2_table *table, const std::vector<Source> &sources, STATUS *pStatus);

// Reads the table's rows into the allocated blocks, then its heap.  Failures
// are taken in row order, as a read decoding each chunk in turn meets them.
void read_rows(fitsfile *fptr, oi2_table *table, oi2_kept *kept,
               const std::vector<Source> &sources, const RowThreads &threads, const Say &say,
               STATUS *pStatus);

// Reads the bytes [from, to) of the file straight into `out`; a range not
// inside the file is a failure.
void read_range(fitsfile *fptr, LONGLONG from, LONGLONG to, std::vector<unsigned char> &out,
                STATUS *pStatus);

} // namespace oifits

#endif
