// The revision-2 reader's rows: read as raw bytes a bounded chunk at a
// time, on this thread or the pool's, and decoded straight into the column
// blocks; the kept columns' cells and the heap kept as they are.
#include "read_rows.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "diagnostics.h"

namespace oifits {

namespace {

constexpr long kChunkBytes = 1 << 20; // of raw rows read at once

// The cells of a chunk's rows, `stride` bytes apart, of a column whose
// values may not all fit (or are scaled): each value converted, in row
// order; false at the first that does not fit.
template <class In, class Out>
bool convert(const unsigned char *src, std::size_t stride, long rows, Out *out, const Source &s) {
  const bool scaled = s.scale != 1.0 || s.zero != 0.0;
  for (long r = 0; r < rows; ++r, src += stride) {
    const unsigned char *value = src;
    for (long v = 0; v < s.values; ++v, value += sizeof(In), ++out)
      if (!decode_number(load_be<In>(value), s.scale, s.zero, scaled, out))
        return false;
  }
  return true;
}

template <class Out>
bool convert_numeric(const unsigned char *src, std::size_t stride, long rows, Out *out,
                     const Source &s) {
  if (s.plain)
    return s.plain(src, stride, rows, s.values, out), true;
  bool fits = true;
  with_stored_type(s.stored,
                   [&](auto in) { fits = convert<decltype(in)>(src, stride, rows, out, s); });
  return fits;
}

// Logical values holding a byte but 'T', 'F' and NUL.
long odd_logicals(const unsigned char *src, long n) {
  long odd = 0;
  for (long v = 0; v < n; ++v)
    odd += src[v] != 'T' && src[v] != 'F' && src[v] != '\0';
  return odd;
}

// Decodes a column's cells of `rows` rows (the first at src, the next
// `stride` bytes on, the first of them row `first` from 0) into the column
// block at `out`: one type dispatch a column and chunk.  False when a
// value does not fit; sets *cut when a text was cut at 70, and adds to
// *odd its logical values of another byte.
bool decode_column(const unsigned char *src, std::size_t stride, long rows, long first,
                   const Source &s, void *out, bool *cut, oi2_kept::OddLogicals *odd) {
  switch (s.desc->item.type) {
  case OI2_INT:
    return convert_numeric(src, stride, rows, static_cast<int32_t *>(out), s);
  case OI2_FLOAT:
    return convert_numeric(src, stride, rows, static_cast<float *>(out), s);
  case OI2_DOUBLE:
    return convert_numeric(src, stride, rows, static_cast<double *>(out), s);
  case OI2_BOOL: {
    auto *flags = static_cast<char *>(out);
    for (long r = 0; r < rows; ++r, src += stride, flags += s.values) {
      decode_flags(src, s.values, flags);
      if (const long n = odd_logicals(src, s.values)) {
        if (!odd->cells || first + r + 1 < odd->row) {
          odd->column = s.desc->item.name;
          odd->row = first + r + 1;
        }
        odd->cells += n;
      }
    }
    return true;
  }
  case OI2_STRING: {
    auto *text = static_cast<char *>(out);
    for (long r = 0; r < rows; ++r, src += stride, text += OI2_TEXT_SIZE) {
      const CellText t = cell_text(src, s.width, OI2_TEXT_SIZE - 1, kModelText);
      *cut |= t.cut;
      std::memcpy(text, t.text.data(), t.text.size());
      text[t.text.size()] = '\0';
    }
    return true;
  }
  default: {
    auto *pairs = static_cast<float *>(out);
    for (long r = 0; r < rows; ++r, src += stride, pairs += 2 * s.values) {
      if (s.stored == TCOMPLEX)
        for (long v = 0; v < 2 * s.values; ++v)
          pairs[v] = load_be<float>(src + 4 * v);
      else
        for (long v = 0; v < 2 * s.values; ++v)
          pairs[v] = static_cast<float>(load_be<double>(src + 8 * v));
    }
    return true;
  }
  }
}

// What reading and decoding a chunk of rows met.
struct Decoded {
  bool read = true; // its bytes were read
  bool fits = true; // every integer fitted 32 bits
  bool cut = false; // a text was cut at 70 characters
  oi2_kept::OddLogicals odd; // its first logical cell of another byte
};

// The outcomes of a table's chunks as their jobs end, in any order.
class Progress {
public:
  explicit Progress(long chunks) : first_bad_(chunks) {}
  void done(long k, Decoded d) {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((!d.read || !d.fits) && k < first_bad_) {
      first_bad_ = k;
      bad_read_ = !d.read;
    }
    cut_ |= d.cut;
    if (d.odd.cells && (!odd_.cells || d.odd.row < odd_.row))
      odd_ = {d.odd.column, d.odd.row, odd_.cells};
    odd_.cells += d.odd.cells;
  }
  oi2_kept::OddLogicals odd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return odd_;
  }
  long first_bad() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_bad_;
  }
  // Whether the first bad chunk's bytes could not be read.
  bool bad_read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_read_;
  }
  bool cut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_;
  }

private:
  mutable std::mutex mutex_;
  long first_bad_; // the first chunk unread or with a value that does not fit
  bool bad_read_ = false;
  bool cut_ = false;
  oi2_kept::OddLogicals odd_;
};

} // namespace

// A table's rows: what its jobs read and decode, taken from CFITSIO's
// table before the reading thread moves to another HDU, and what they met.
struct QueuedRows {
  QueuedRows(oi2_table *t, oi2_kept *k, const std::vector<Source> &s, const FITSfile *file,
             long rows_a_chunk)
      : table(t), kept(k), sources(s), rowlength(long(file->rowlength)),
        datastart(file->datastart), chunk(rows_a_chunk),
        chunks((t->numrec + rows_a_chunk - 1) / rows_a_chunk), progress(chunks) {
    for (const KeptColumn &col : k->columns)
      kept_at.push_back(long(file->tableptr[col.position - 1].tbcol));
  }

  // Decodes rows [first, first + n) from their raw bytes; the outcome.
  Decoded decode(const unsigned char *raw, long first, long n) const {
    Decoded result;
    for (const Source &s : sources) {
      ColumnField f = column_field(table, *s.desc);
      const std::size_t step = s.values * item_size(s.desc->item.type);
      auto *out = static_cast<char *>(f.data) + first * step;
      if (!decode_column(raw + s.offset, std::size_t(rowlength), n, first, s, out, &result.cut,
                         &result.odd)) {
        result.fits = false;
        return result;
      }
      if (s.copy)
        for (long r = 0; r < n; ++r)
          std::memcpy(s.copy->cells.get() + (first + r) * s.copy->width,
                      raw + r * rowlength + s.offset, s.copy->width);
    }
    for (std::size_t c = 0; c < kept_at.size(); ++c) {
      KeptColumn &col = kept->columns[c];
      for (long r = 0; r < n; ++r)
        std::memcpy(col.bytes.data() + (first + r) * col.width, raw + r * rowlength + kept_at[c],
                    col.width);
    }
    return result;
  }

  long rows_of(long k) const { return std::min(chunk, table->numrec - k * chunk); }

  oi2_table *table;
  oi2_kept *kept;
  const std::vector<Source> sources;
  std::vector<long> kept_at; // where each kept column's cells start in a row
  const long rowlength;
  const LONGLONG datastart;
  const long chunk, chunks; // rows a chunk; chunks of the table
  long taken = 0;           // chunks handed out
  Progress progress;
};

void QueuedRowsFree::operator()(QueuedRows *rows) const { delete rows; }

bool rows_failed(const QueuedRows &rows) { return rows.progress.first_bad() < rows.taken; }

void report_rows_failure(const QueuedRows &rows, STATUS *pStatus) {
  if (rows.progress.bad_read())
    return fail(pStatus, READ_ERROR, "cannot read the table's rows from the file");
  fail(pStatus, NUM_OVERFLOW, "an integer cell does not fit 32 bits");
}

void finish_rows(QueuedRows &rows, const Say &say) {
  rows.kept->odd_logicals = rows.progress.odd();
  if (rows.progress.cut())
    say("a text cell longer than 70 characters: the model holds its first 70, "
        "the whole text is kept and written back");
  drop_plain_text(rows.sources);
}

namespace {

class RowReader {
public:
  RowReader(fitsfile *fptr, const RowThreads &threads, const Say &say)
      : fptr_(fptr), file_(fptr->Fptr), threads_(threads), say_(say) {}

  // The rows a chunk at a time, read and decoded in turn or handed to the
  // plan's pool, then queued.  Failures are taken in row order, as a read
  // decoding each chunk before reading the next would meet them.
  Queued read(oi2_table *table, oi2_kept *kept, const std::vector<Source> &sources,
              STATUS *pStatus) {
    const long rowlength = long(file_->rowlength);
    if (*pStatus || table->numrec == 0 || rowlength == 0) {
      read_heap(kept, pStatus);
      return nullptr;
    }
    Queued rows(new QueuedRows(table, kept, sources, file_, std::max(1L, kChunkBytes / rowlength)));
    const FileBytes *bytes = threads_.pool && whole_blocks() ? threads_.bytes : nullptr;
    rows->taken = bytes ? read_ranges(*rows, *bytes, pStatus) : read_in_turn(*rows, pStatus);
    if (threads_.pool) {
      read_heap(kept, pStatus);
      return rows;
    }
    if (rows_failed(*rows))
      return report_rows_failure(*rows, pStatus), nullptr;
    if (*pStatus)
      return nullptr;
    finish_rows(*rows, say_);
    read_heap(kept, pStatus);
    return nullptr;
  }

private:
  // This thread reads each chunk's raw bytes with CFITSIO, and the plan's
  // pool (or this thread) decodes them; the number of chunks handed out.
  long read_in_turn(QueuedRows &rows, STATUS *pStatus) {
    // Two buffers a thread, so that each has the next chunk while its last
    // is decoded; one where this thread does all.
    const std::size_t in_flight = threads_.pool ? 2 * threads_.pool->size() : 1;
    BufferRing &ring = *threads_.ring;
    if (!ring.reserve(std::min<std::size_t>(in_flight, rows.chunks), buffer_bytes(rows))) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a buffer of rows");
      return 0;
    }
    const std::size_t slots = ring.count();
    long k = 0;
    for (; k < rows.chunks && k < rows.progress.first_bad(); ++k) {
      const long first = k * rows.chunk, n = rows.rows_of(k);
      const std::size_t slot = std::size_t(k) % slots;
      unsigned char *raw = ring.take(slot);
      fits_read_tblbytes(fptr_, first + 1, 1, n * rows.rowlength, raw, pStatus);
      if (*pStatus) {
        ring.give_back(slot);
        break;
      }
      submit([=, &ring, &rows] {
        rows.progress.done(k, rows.decode(raw, first, n));
        ring.give_back(slot);
      });
    }
    return k;
  }

  // Each of the pool's jobs reads (beside CFITSIO) and decodes its own
  // range of chunks in turn, until a chunk fails or one before it has: so
  // each chunk before the first that fails is taken.  Threads so write
  // stretches of the blocks far apart, where neighbouring chunks would take
  // turns at the lock of the page table their pages fault into.  The
  // number of chunks handed out.
  long read_ranges(QueuedRows &rows, const FileBytes &bytes, STATUS *pStatus) {
    const long jobs = std::min(long(threads_.pool->size()), rows.chunks);
    BufferRing &ring = *threads_.job_ring;
    // A buffer a thread, taken as a job starts: jobs of the tables before
    // may still hold theirs.
    if (!ring.reserve(threads_.pool->size(), buffer_bytes(rows))) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a buffer of rows");
      return 0;
    }
    for (long j = 0; j < jobs; ++j) {
      const long from = rows.chunks * j / jobs, to = rows.chunks * (j + 1) / jobs;
      threads_.pool->submit([=, &bytes, &ring, &rows] {
        std::size_t slot;
        unsigned char *raw = ring.take_any(&slot);
        for (long k = from; k < to && k < rows.progress.first_bad(); ++k) {
          const long first = k * rows.chunk, n = rows.rows_of(k);
          Decoded d;
          if (!bytes.read(rows.datastart + LONGLONG(first) * rows.rowlength,
                          std::size_t(n * rows.rowlength), raw))
            d.read = false;
          else
            d = rows.decode(raw, first, n);
          rows.progress.done(k, d);
          if (!d.read || !d.fits)
            break;
        }
        ring.give_back(slot);
      });
    }
    return rows.chunks;
  }

  // Bytes of a buffer of rows: a whole chunk's on the pool, so that the
  // tables after share the buffers as they are.
  std::size_t buffer_bytes(const QueuedRows &rows) const {
    const long n = threads_.pool ? rows.chunk : std::min(rows.chunk, rows.table->numrec);
    return std::size_t(std::max(n * rows.rowlength, threads_.pool ? kChunkBytes : 0L));
  }

  // Whether the file holds every 2880-byte block of the table's rows whole.
  // CFITSIO reads rows through whole blocks: where the last is cut short,
  // its read fails, and so must the threads' read of the same rows.
  bool whole_blocks() const {
    const LONGLONG end = file_->datastart + file_->numrows * file_->rowlength;
    return (end + IOBUFLEN - 1) / IOBUFLEN * IOBUFLEN <= file_->logfilesize;
  }

  void submit(std::function<void()> job) {
    if (threads_.pool)
      threads_.pool->submit(std::move(job));
    else
      job();
  }

  // The heap is kept with the variable-length columns that point into it,
  // and kept too where no column does, as the file's PCOUNT says.
  void read_heap(oi2_kept *kept, STATUS *pStatus) {
    if (*pStatus || file_->heapsize == 0)
      return;
    const LONGLONG size = file_->logfilesize;
    if (file_->heapstart < 0 || file_->heapstart > size || file_->heapsize < 0 ||
        file_->heapsize > size)
      return fail(pStatus, READ_ERROR, "the heap runs past the end of the file");
    const LONGLONG heap = file_->datastart + file_->heapstart;
    read_range(fptr_, heap, heap + file_->heapsize, kept->heap, pStatus);
  }

  fitsfile *fptr_;
  FITSfile *file_;
  const RowThreads &threads_;
  const Say &say_;
};

} // namespace

// Reads the bytes [from, to) of the file straight into `out`.  The bounds
// come from CFITSIO's reading of the header, which may have overflowed: a
// range that is not inside the file is a failure.
void read_range(fitsfile *fptr, LONGLONG from, LONGLONG to, std::vector<unsigned char> &out,
                STATUS *pStatus) {
  if (*pStatus || to == from)
    return;
  if (from < 0 || to < from || to > fptr->Fptr->logfilesize)
    return fail(pStatus, READ_ERROR, "data runs past the end of the file");
  out.resize(to - from);
  ffmbyt(fptr, from, REPORT_EOF, pStatus);
  ffgbyt(fptr, to - from, out.data(), pStatus);
}

void allocate_columns(oi2_table *table, const std::vector<Source> &sources, STATUS *pStatus) {
  for (const Source &s : sources) {
    if (*pStatus)
      return;
    ColumnField f = column_field(table, *s.desc);
    long n = table->numrec * s.values;
    f.data = allocate_block(std::size_t(n), item_size(s.desc->item.type), false);
    if (!f.data)
      return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a column");
    *f.present = 1;
    if (s.copy) {
      s.copy->cells.reset(static_cast<unsigned char *>(
          allocate_block(std::size_t(table->numrec), std::size_t(s.copy->width), false)));
      if (!s.copy->cells)
        return fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a column");
      s.copy->rows = table->numrec;
    }
  }
  if (*pStatus)
    return; // a table whose rows the file does not hold gets no kept cells either
  for (KeptColumn &col : table->kept->columns)
    col.bytes.resize(std::size_t(table->numrec) * col.width);
}

Queued read_rows(fitsfile *fptr, oi2_table *table, oi2_kept *kept,
                 const std::vector<Source> &sources, const RowThreads &threads, const Say &say,
                 STATUS *pStatus) {
  return RowReader(fptr, threads, say).read(table, kept, sources, pStatus);
}

} // namespace oifits
