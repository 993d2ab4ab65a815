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
  oi2_kept::OddLogicals odd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return odd_;
  }
  long first_bad() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_bad_;
  }
  // Whether the first bad chunk's bytes could not be read.
  bool bad_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_read_;
  }
  bool cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_;
  }

private:
  std::mutex mutex_;
  long first_bad_; // the first chunk unread or with a value that does not fit
  bool bad_read_ = false;
  bool cut_ = false;
  oi2_kept::OddLogicals odd_;
};

class RowReader {
public:
  RowReader(fitsfile *fptr, const std::vector<Source> &sources, const RowThreads &threads,
            const Say &say)
      : fptr_(fptr), file_(fptr->Fptr), sources_(sources), threads_(threads), say_(say) {}

  // The rows a chunk at a time, read and decoded in turn or on the plan's
  // threads.  Failures are taken in row order, as a read decoding each chunk
  // before reading the next would meet them.
  void read(oi2_table *table, oi2_kept *kept, STATUS *pStatus) {
    const long rowlength = long(file_->rowlength);
    if (*pStatus || table->numrec == 0 || rowlength == 0)
      return read_heap(kept, pStatus);
    const long chunk = std::max(1L, kChunkBytes / rowlength);
    const long chunks = (table->numrec + chunk - 1) / chunk;
    const FileBytes *bytes =
        threads_.pool && threads_.pool->size() > 0 && whole_blocks() ? threads_.bytes : nullptr;
    Progress progress(chunks);
    const long taken = bytes ? read_ranges(table, kept, chunk, chunks, *bytes, progress, pStatus)
                             : read_in_turn(table, kept, chunk, chunks, progress, pStatus);
    if (taken < 0)
      return;
    if (progress.first_bad() < taken) {
      if (*pStatus) // a later chunk's read failed: its messages go
        fits_clear_errmark();
      *pStatus = 0;
      if (progress.bad_read())
        return fail(pStatus, READ_ERROR, "cannot read the table's rows from the file");
      return fail(pStatus, NUM_OVERFLOW, "an integer cell does not fit 32 bits");
    }
    if (*pStatus)
      return;
    kept->odd_logicals = progress.odd();
    if (progress.cut())
      say_("a text cell longer than 70 characters: the model holds its first 70, "
          "the whole text is kept and written back");
    drop_plain_text(sources_);
    read_heap(kept, pStatus);
  }

  // This thread reads each chunk's raw bytes with CFITSIO, and the plan's
  // pool (or this thread) decodes them; the number of chunks handed out, or
  // -1 when no buffer could be had.
  long read_in_turn(oi2_table *table, oi2_kept *kept, long chunk, long chunks,
                    Progress &progress, STATUS *pStatus) {
    const long rowlength = long(file_->rowlength);
    // Two buffers a thread, so that each has the next chunk while its last
    // is decoded; one where this thread does all (no pool, or no thread).
    const std::size_t in_flight = threads_.pool ? 2 * threads_.pool->size() : 0;
    BufferRing &ring = *threads_.ring;
    if (!ring.reserve(std::max<std::size_t>(1, std::min<std::size_t>(in_flight, chunks)),
                      std::min(chunk, table->numrec) * rowlength)) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a buffer of rows");
      return -1;
    }
    long k = 0;
    for (; k < chunks && k < progress.first_bad(); ++k) {
      const long first = k * chunk, n = std::min(chunk, table->numrec - first);
      const std::size_t slot = std::size_t(k) % ring.count();
      unsigned char *raw = ring.take(slot);
      if (!read_chunk(first, n, raw, pStatus)) {
        ring.give_back(slot);
        break;
      }
      submit([=, &ring, &progress] {
        progress.done(k, decode_rows(table, kept, raw, first, n));
        ring.give_back(slot);
      });
    }
    if (threads_.pool)
      threads_.pool->wait();
    return k;
  }

  // Each of the pool's threads reads (beside CFITSIO) and decodes its own
  // range of chunks in turn, until a chunk fails or one before it has: so
  // each chunk before the first that fails is taken.  Threads so write
  // stretches of the blocks far apart, where neighbouring chunks would take
  // turns at the lock of the page table their pages fault into.  The
  // number of chunks handed out, or -1 when no buffer could be had.
  long read_ranges(oi2_table *table, oi2_kept *kept, long chunk, long chunks,
                   const FileBytes &bytes, Progress &progress, STATUS *pStatus) {
    const long rowlength = long(file_->rowlength);
    const long jobs = std::min(long(threads_.pool->size()), chunks);
    BufferRing &ring = *threads_.ring;
    if (!ring.reserve(std::size_t(jobs), std::min(chunk, table->numrec) * rowlength)) {
      fail(pStatus, MEMORY_ALLOCATION, "cannot allocate a buffer of rows");
      return -1;
    }
    for (long j = 0; j < jobs; ++j) {
      const long from = chunks * j / jobs, to = chunks * (j + 1) / jobs;
      unsigned char *raw = ring.take(std::size_t(j));
      threads_.pool->submit([=, &bytes, &ring, &progress] {
        for (long k = from; k < to && k < progress.first_bad(); ++k) {
          const long first = k * chunk, n = std::min(chunk, table->numrec - first);
          Decoded d;
          if (!bytes.read(file_->datastart + LONGLONG(first) * rowlength,
                          std::size_t(n * rowlength), raw))
            d.read = false;
          else
            d = decode_rows(table, kept, raw, first, n);
          progress.done(k, d);
          if (!d.read || !d.fits)
            break;
        }
        ring.give_back(std::size_t(j));
      });
    }
    threads_.pool->wait();
    return chunks;
  }

  // Whether the file holds every 2880-byte block of the table's rows whole.
  // CFITSIO reads rows through whole blocks: where the last is cut short,
  // its read fails, and so must the threads' read of the same rows.
  bool whole_blocks() const {
    const LONGLONG end = file_->datastart + file_->numrows * file_->rowlength;
    return (end + IOBUFLEN - 1) / IOBUFLEN * IOBUFLEN <= file_->logfilesize;
  }

  // Whether the rows were read.  On threads an earlier chunk's failure,
  // found later, may come first: the messages of a failed read stay above
  // a mark, to be cleared then (a mark is invisible to fits_read_errmsg).
  bool read_chunk(long first, long n, unsigned char *raw, STATUS *pStatus) {
    if (threads_.pool)
      fits_write_errmark();
    fits_read_tblbytes(fptr_, first + 1, 1, n * file_->rowlength, raw, pStatus);
    if (threads_.pool && *pStatus == 0)
      fits_clear_errmark();
    return *pStatus == 0;
  }

  void submit(std::function<void()> job) {
    if (threads_.pool)
      threads_.pool->submit(std::move(job));
    else
      job();
  }

  // Decodes rows [first, first + n) from their raw bytes; the outcome.
  Decoded decode_rows(oi2_table *table, oi2_kept *kept, const unsigned char *raw,
                      long first, long n) const {
    const long rowlength = long(file_->rowlength);
    Decoded result;
    for (const Source &s : sources_) {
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
    for (KeptColumn &col : kept->columns) {
      long at = long(file_->tableptr[col.position - 1].tbcol);
      for (long r = 0; r < n; ++r)
        std::memcpy(col.bytes.data() + (first + r) * col.width, raw + r * rowlength + at,
                    col.width);
    }
    return result;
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

private:
  fitsfile *fptr_;
  FITSfile *file_;
  const std::vector<Source> &sources_;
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

void read_rows(fitsfile *fptr, oi2_table *table, oi2_kept *kept,
               const std::vector<Source> &sources, const RowThreads &threads, const Say &say,
               STATUS *pStatus) {
  RowReader(fptr, sources, threads, say).read(table, kept, pStatus);
}

} // namespace oifits
