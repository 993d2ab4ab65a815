#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace oifits {
namespace {

// The private folder's name beside the target; mkdtemp fills in the X's.
constexpr char kFolderTemplate[] = ".oifits-XXXXXX";

bool ends_with(const std::string &s, const char *suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Whether CFITSIO takes `path` (without its "!") as a plain disk file:
// not standard output, no URL type (not even "file://"), no template in
// parentheses nor compression or extension syntax in brackets, no compressed
// output, no blank that CFITSIO would trim, and room for the longer name of
// the file in the private folder.
bool plain_disk_name(const std::string &path) {
  return !path.empty() && path != "-" && path != "stdout" &&
         path.find("://") == std::string::npos &&
         path.find_first_of("()[]") == std::string::npos &&
         !std::isspace(static_cast<unsigned char>(path.front())) &&
         !std::isspace(static_cast<unsigned char>(path.back())) && path.back() != '/' &&
         !ends_with(path, ".gz") && path.size() + sizeof kFolderTemplate + 1 < FLEN_FILENAME;
}

// A folder made beside the target with mkdtemp (created exclusively, open
// to its owner only, so no one can put anything in the new file's way),
// which holds the new file under the target's own base name.  CFITSIO
// creates that file as it would create the target, so it gets the same
// permission bits (those of the umask).  Removed with whatever it holds.
class Stage {
public:
  explicit Stage(const std::string &target) {
    const std::size_t slash = target.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    folder_ = target.substr(0, base) + kFolderTemplate;
    if (!mkdtemp(&folder_[0])) {
      folder_.clear();
      return;
    }
    file_ = folder_ + "/" + target.substr(base);
    inserted_ = folder_.substr(base) + "/";
  }
  Stage(const Stage &) = delete;
  Stage &operator=(const Stage &) = delete;
  ~Stage() {
    if (folder_.empty())
      return;
    unlink(file_.c_str()); // already gone once it took the target's name
    rmdir(folder_.c_str());
  }
  bool made() const { return !folder_.empty(); }
  const std::string &file() const { return file_; }
  // What the file's name has that the target's lacks: the folder's own name.
  const std::string &inserted() const { return inserted_; }

private:
  std::string folder_, file_, inserted_;
};

// fsync, so that the name never points at a file whose data is not on disk.
bool flush_to_disk(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool flushed = fsync(fd) == 0;
  return close(fd) == 0 && flushed;
}

// The new name itself on disk; the file is whole whatever this gives, so
// a failure here is not one of the write.
void flush_folder(const std::string &target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Gives the finished file the target's name in one step: over an existing
// file when asked to replace it, and otherwise only while the name is free,
// so a file that took it during the write is never replaced.
bool publish(const std::string &from, const std::string &to, bool replace) {
  if (replace)
    return std::rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) // EINVAL: not on this filesystem (NFS)
    return false;
#endif
  // A hard link fails as well where the name is taken; the stage removes
  // the file's other name.
  return link(from.c_str(), to.c_str()) == 0;
}

// CFITSIO's messages name the file it wrote, the caller knows the target:
// the messages pending are put back with the folder's name taken out of
// every name of the staged file.  CFITSIO cuts a message into pieces of 80
// characters, so the pieces are joined first, and cut again as they are put
// back.
void name_target_in_messages(const std::string &inserted) {
  constexpr std::size_t kPiece = 80;
  std::vector<std::string> messages;
  bool continued = false;
  for (char piece[FLEN_ERRMSG]; fits_read_errmsg(piece);) {
    if (continued)
      messages.back() += piece;
    else
      messages.emplace_back(piece);
    continued = std::strlen(piece) == kPiece;
  }
  for (std::string &message : messages) {
    for (std::size_t at; (at = message.find(inserted)) != std::string::npos;)
      message.erase(at, inserted.size());
    fits_write_errmsg(message.c_str());
  }
}

// The status and messages CFITSIO gives when it cannot create a file.
void refuse_creation(const std::string &path, STATUS *pStatus) {
  fits_write_errmsg("failed to create new file (already exists?):");
  fail(pStatus, FILE_NOT_CREATED, path.c_str());
}

} // namespace

void write_whole_file(const char *filename, const FileWriter &write, STATUS *pStatus) {
  if (!filename)
    return write(filename, pStatus);
  const bool replace = filename[0] == '!'; // CFITSIO's request to replace a file
  const std::string path = filename + (replace ? 1 : 0);
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  // CFITSIO refuses an existing name without "!" (and so leaves it as it
  // is) with its own messages, and replaces what is not a regular file in
  // its own way.  Checked first, so that the refusal stays as it was; the
  // final move checks again for a file that came meanwhile.
  if (!plain_disk_name(path) || (exists && !(replace && S_ISREG(st.st_mode))))
    return write(filename, pStatus);
  const Stage stage(path);
  if (!stage.made())
    return refuse_creation(path, pStatus);
  write(stage.file().c_str(), pStatus);
  if (*pStatus)
    name_target_in_messages(stage.inserted());
  // Flushed before it takes the name of a file it replaces, so that a crash
  // leaves that name with the old contents or the new, never with neither.
  // A new name had nothing to lose, and the flush would cost a fifth of
  // the write.
  if (*pStatus == 0 && exists && !flush_to_disk(stage.file())) {
    fits_write_errmsg("cannot flush the new file to disk:");
    fail(pStatus, WRITE_ERROR, path.c_str());
  }
  if (*pStatus == 0 && !publish(stage.file(), path, replace))
    refuse_creation(path, pStatus);
  if (*pStatus == 0 && exists)
    flush_folder(path);
}

} // namespace oifits
