/*
 * Decides from CFITSIO's own parse of a name whether a file is read as it lies on disk, and reads
 * such files without CFITSIO. The FileBytes constructor opens a second descriptor beside an open
 * handle, and its destructor closes it. Reads through that descriptor pass explicit offsets, so
 * they share no file position.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <fitsio2.h>
}

#include "regular_file.h"

namespace oifits {

bool disk_file(const char *url, char *name, bool *extension) {
  char type[FLEN_FILENAME] = "", out[FLEN_FILENAME] = "", ext[FLEN_FILENAME] = "",
       filter[FLEN_FILENAME] = "", bin[FLEN_FILENAME] = "", cols[FLEN_FILENAME] = "";
  name[0] = '\0';
  STATUS status = 0;
  fits_parse_input_url(const_cast<char *>(url), type, name, out, ext, filter, bin, cols,
                       &status);
  *extension = ext[0] != '\0';
  return status == 0 && std::strcmp(type, "file://") == 0 && name[0] && !out[0] &&
         !filter[0] && !bin[0] && !cols[0];
}

bool plain_file_name(const char *filename) {
  const std::size_t n = std::strlen(filename);
  // The length bound keeps the name, with its NUL, within the FLEN_FILENAME buffers the parse
  // fills.
  if (n == 0 || n >= FLEN_FILENAME || filename[0] == '-' ||
      std::strspn(filename, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                            "0123456789/._-") != n)
    return false;
  char infile[FLEN_FILENAME];
  bool extension;
  return disk_file(filename, infile, &extension) && !extension &&
         std::strcmp(infile, filename) == 0;
}

FileCopy small_file_bytes(const char *filename, std::size_t *size) {
  FileCopy bytes(nullptr, &std::free);
  // Not opened where it is no regular file: a FIFO's open would wait.
  const RegularFile file(filename);
  if (file.failure() != RegularFile::kNone)
    return bytes;
  const struct stat &st = file.status();
  // An empty file, or one of 5000 bytes, which is not whole 2880-byte blocks, leaves bytes null,
  // so the read loop is skipped and the size is 0.
  if (st.st_size > 0 && st.st_size <= kInMemoryLimit && st.st_size % IOBUFLEN == 0)
    bytes.reset(static_cast<char *>(std::malloc(st.st_size)));
  // A file cut short meanwhile is read short and not taken; one grown is
  // taken as it was.
  std::size_t done = 0;
  while (bytes && done < std::size_t(st.st_size)) {
    const ssize_t n = ::read(file.fd(), bytes.get() + done, st.st_size - done);
    if (n > 0)
      done += n;
    else if (n == 0 || errno != EINTR)
      bytes.reset();
  }
  // At least one whole block has been read here, so the nine bytes compared exist.
  if (bytes && std::memcmp(bytes.get(), "SIMPLE  =", 9) != 0)
    bytes.reset();
  *size = done;
  // The size has meaning only beside a non-null result: after a failed read it is a partial count.
  return bytes;
}

FileBytes::FileBytes(fitsfile *fptr) {
  char type[FLEN_FILENAME], name[FLEN_FILENAME];
  STATUS status = 0;
  bool extension;
  if (fits_url_type(fptr, type, &status) || std::strcmp(type, "file://") != 0)
    return;
  fits_write_errmark(); // a name CFITSIO cannot parse again is no failure
  const bool disk = disk_file(fptr->Fptr->filename, name, &extension);
  fits_clear_errmark();
  if (!disk)
    return;
  fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // A rejected descriptor is closed and fd_ goes back to -1, so open() is false and the destructor
  // does not close it again.
  if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
                   st.st_size != fptr->Fptr->logfilesize)) {
    close(fd_);
    fd_ = -1;
  }
}

FileBytes::~FileBytes() {
  if (fd_ >= 0)
    close(fd_);
}

bool read_at(int fd, long long offset, std::size_t n, void *out) {
  auto *to = static_cast<unsigned char *>(out);
  while (n > 0) {
    const ssize_t got = pread(fd, to, n, offset);
    if (got < 0 && errno == EINTR)
      continue;
    // Zero means the file ended before n bytes were read; out may then be partly filled.
    if (got <= 0)
      return false;
    to += got;
    offset += got;
    n -= std::size_t(got);
  }
  return true;
}

bool FileBytes::read(long long offset, std::size_t n, unsigned char *out) const {
  return read_at(fd_, offset, n, out);
}

} // namespace oifits
