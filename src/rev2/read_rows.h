// The revision-2 reader's rows and the blocks they are decoded into.
#ifndef OIFITS_READ_ROWS_H
#define OIFITS_READ_ROWS_H

#include <memory>
#include <vector>

#include "file_bytes.h"
#include "read_columns.h"
#include "work_pool.h"

namespace oifits {

// The threads a read decodes on: pool null for the reading thread alone;
// bytes where the pool's jobs read their rows, else null; ring the buffers
// of raw rows the reading thread reads, job_ring those the pool's jobs
// read themselves, each for every table of the read.
struct RowThreads {
  WorkPool *pool = nullptr;
  const FileBytes *bytes = nullptr;
  BufferRing *ring = nullptr;
  BufferRing *job_ring = nullptr;
};

// A table's rows handed to the pool, still being decoded into its blocks:
// kept (with the table) until the pool has run every job, then settled.
struct QueuedRows;
struct QueuedRowsFree {
  void operator()(QueuedRows *rows) const;
};
using Queued = std::unique_ptr<QueuedRows, QueuedRowsFree>;

// Allocates the sources' column blocks for the table's rows, their kept
// cells and the kept columns' bytes.
void allocate_columns(oi2_table *table, const std::vector<Source> &sources, STATUS *pStatus);

// Reads the table's rows into the allocated blocks, then its heap.  Failures
// are taken in row order, as a read decoding each chunk in turn meets them.
// On a pool, the rows may still be decoding as it returns them queued, the
// heap read: whether they failed is known once the pool has run every job
// (rows_failed), and the table is finished then (finish_rows).  Null where
// every row was decoded.
Queued read_rows(fitsfile *fptr, oi2_table *table, oi2_kept *kept,
                 const std::vector<Source> &sources, const RowThreads &threads, const Say &say,
                 STATUS *pStatus);

// Whether decoding the queued rows failed, a read on one thread then
// failing at that row; only once the pool has run their jobs.
bool rows_failed(const QueuedRows &rows);
// The failure rows_failed found, as a read on one thread reports it.
void report_rows_failure(const QueuedRows &rows, STATUS *pStatus);
// What a table whose rows all decoded keeps of them; its note by `say`.
void finish_rows(QueuedRows &rows, const Say &say);

// Reads the bytes [from, to) of the file straight into `out`; a range not
// inside the file is a failure.
void read_range(fitsfile *fptr, LONGLONG from, LONGLONG to, std::vector<unsigned char> &out,
                STATUS *pStatus);

} // namespace oifits

#endif
