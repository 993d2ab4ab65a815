#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// so a file that took it during the write is never replaced.  Each name is
// relative to its folder's descriptor (AT_FDCWD: the current folder).
bool publish(int from_dir, const char *from, int to_dir, const char *to, bool replace) {
  if (replace)
    return renameat(from_dir, from, to_dir, to) == 0;
#ifdef RENAME_NOREPLACE
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) // EINVAL: not on this filesystem (NFS)
    return false;
#endif
  // A hard link fails as well where the name is taken; the stage removes
  // the file's other name.
  return linkat(from_dir, from, to_dir, to, 0) == 0;
}

// CFITSIO's messages name the file it wrote, the caller knows the target:
// the messages pending are put back with `written` replaced by `target`
// (for a staged file of the target's base name: the folder's name, by "").  CFITSIO cuts a message into pieces of 80
// characters, so the pieces are joined first, and cut again as they are put
// back.
void name_target_in_messages(const std::string &written, const std::string &target) {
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
    for (std::size_t at = 0; (at = message.find(written, at)) != std::string::npos;
         at += target.size())
      message.replace(at, written.size(), target);
    fits_write_errmsg(message.c_str());
  }
}

// The status and messages CFITSIO gives when it cannot create a file.
void refuse_creation(const std::string &path, STATUS *pStatus) {
  fits_write_errmsg("failed to create new file (already exists?):");
  fail(pStatus, FILE_NOT_CREATED, path.c_str());
}

// A descriptor, closed with its owner; its name through /proc/self/fd
// reaches what it is open on, whatever the path it was opened by holds.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
  int fd_;
};

// The staged file's name in its private folder: plain to CFITSIO.
constexpr char kStagedName[] = "new.fits";

// A private folder made as Stage's is, in the folder `parent` is open on,
// and open itself, so that the staged file has a name CFITSIO cannot
// misread whatever the target's path holds.  Removed with the staged file.
class StageAt {
public:
  explicit StageAt(const Descriptor &parent) : parent_(parent.get()) {
    std::string folder = parent.name() + "/" + kFolderTemplate;
    if (!mkdtemp(&folder[0]))
      return;
    name_ = folder.substr(folder.rfind('/') + 1);
    dir_ = openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_ < 0) {
      const int error = errno;
      unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
      errno = error;
    }
  }
  StageAt(const StageAt &) = delete;
  StageAt &operator=(const StageAt &) = delete;
  ~StageAt() {
    if (dir_ < 0)
      return;
    unlinkat(dir_, kStagedName, 0); // already gone once it took the target's name
    close(dir_);
    unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
  }
  bool made() const { return dir_ >= 0; }
  int folder() const { return dir_; }
  std::string file() const { return "/proc/self/fd/" + std::to_string(dir_) + "/" + kStagedName; }

private:
  int parent_, dir_ = -1;
  std::string name_;
};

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
    name_target_in_messages(stage.inserted(), "");
  // Flushed before it takes the name of a file it replaces, so that a crash
  // leaves that name with the old contents or the new, never with neither.
  // A new name had nothing to lose, and the flush would cost a fifth of
  // the write.
  if (*pStatus == 0 && exists && !flush_to_disk(stage.file())) {
    fits_write_errmsg("cannot flush the new file to disk:");
    fail(pStatus, WRITE_ERROR, path.c_str());
  }
  if (*pStatus == 0 &&
      !publish(AT_FDCWD, stage.file().c_str(), AT_FDCWD, path.c_str(), replace))
    refuse_creation(path, pStatus);
  if (*pStatus == 0 && exists)
    flush_folder(path);
}

int write_file_at(const char *path, bool replace, const FileWriter &write, STATUS *pStatus) {
  if (*pStatus)
    return 0;
  const std::string target(path);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty())
    return target.empty() ? ENOENT : EISDIR;
  const std::string folder =
      slash == std::string::npos ? "." : target.substr(0, std::max<std::size_t>(slash, 1));
  const Descriptor parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid())
    return errno;
  // What the name reaches decides (a link to a regular file is replaced as
  // the file would be); only a regular file is ever replaced.
  struct stat st;
  const bool exists = fstatat(parent.get(), base.c_str(), &st, 0) == 0;
  if (!exists && errno != ENOENT)
    return errno;
  if (exists && S_ISDIR(st.st_mode))
    return EISDIR;
  if (exists && !S_ISREG(st.st_mode))
    return kNotRegularFile;
  if (exists && !replace)
    return EEXIST;
  const StageAt stage(parent);
  if (!stage.made())
    return errno;
  const std::string file = stage.file();
  write(file.c_str(), pStatus);
  if (*pStatus) {
    name_target_in_messages(file, target);
    return 0;
  }
  if (exists && (fchmodat(stage.folder(), kStagedName, st.st_mode & 07777, 0) != 0 ||
                 !flush_to_disk(file)))
    return errno;
  if (!publish(stage.folder(), kStagedName, parent.get(), base.c_str(), replace))
    return errno;
  if (exists)
    fsync(parent.get()); // the new name on disk; the file is whole whatever this gives
  return 0;
}

} // namespace oifits
