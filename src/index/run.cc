// An indexing run: the files under the paths found, those unchanged since
// they were indexed skipped, the others read on a pool of threads and
// written by the calling thread, each file in one transaction; files gone
// from under the paths dropped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "database.h"
#include "granules.h"
#include "work_pool.h"

namespace oifits::index {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatch = 1024; // files a transaction at most

struct Known {
  std::string path;
  long long size, mtime_ns;
  bool unreadable;
};

std::string absolute(const std::string &path) {
  std::error_code ec;
  std::string out = fs::absolute(fs::path(path), ec).lexically_normal().string();
  if (ec)
    out = path;
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

bool indexed_name(const std::string &name) {
  auto ends = [&](const char *suffix) {
    const std::size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
  };
  return ends(".fits") || ends(".oifits") || ends(".fits.gz");
}

struct File {
  std::string path;
  long long size = -1, mtime_ns = -1;
};

struct Found {
  std::vector<File> files;           // in order of path
  std::vector<std::string> missing;  // "PATH: why" for each path not there or not listed
  std::vector<std::string> unlisted; // folders that could not be listed
};

// What a walk of folders finds: the files, and the folders it could not
// list with why.
struct Walked {
  std::vector<File> files;
  std::vector<std::pair<std::string, int>> unlisted; // folder, errno
};

long long mtime_of(const struct stat &st) {
  return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// The regular files of a folder and its folders (symbolic links to
// folders not followed), each stat'ed by its name in its folder.
// With `subfolders`, the folders in this one go there instead.  A folder
// that cannot be listed is noted, so that what the index holds under it
// is kept rather than dropped as gone.
void walk(const std::string &folder, Walked &out,
          std::vector<std::string> *subfolders = nullptr) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) {
    out.unlisted.emplace_back(folder, errno);
    return;
  }
  const int fd = dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent *e = readdir(dir);
    if (!e) {
      if (errno != 0)
        out.unlisted.emplace_back(folder, errno);
      break;
    }
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
      continue;
    const std::string path = folder + "/" + e->d_name;
    unsigned char type = e->d_type;
    struct stat st;
    if (type == DT_UNKNOWN && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    if (type == DT_DIR && subfolders)
      subfolders->push_back(path); // walked on another thread
    else if (type == DT_DIR)
      walk(path, out);
    else if ((type == DT_REG || type == DT_LNK) && indexed_name(e->d_name) &&
             fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
      out.files.push_back({path, (long long)st.st_size, mtime_of(st)});
  }
  closedir(dir);
}

// The files under the roots with their sizes and times, in order of path:
// a folder searched recursively, a file taken whatever its name.  A root
// that is not there is named, never recorded (what the index held under
// it is dropped); a folder that cannot be listed is named too (what the
// index holds under it is kept).  The folders in a root are walked on
// `threads` threads.
Found find_all(const std::vector<std::string> &roots, int threads) {
  Found out;
  Walked top;
  std::vector<std::string> folders;
  for (const std::string &root : roots) {
    struct stat st;
    if (stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      walk(root, top, &folders);
    else if (stat(root.c_str(), &st) == 0 || lstat(root.c_str(), &st) == 0)
      top.files.push_back({root, (long long)st.st_size, mtime_of(st)});
    else
      out.missing.push_back(root + ": " + std::strerror(errno));
  }
  // Each folder's files sorted on its walker's thread, the folders in
  // order: their files then come in order of path, but where a name
  // sorts before '/' (a root's own files, "a b" beside "a").
  auto by_path = [](const File &a, const File &b) { return a.path < b.path; };
  std::sort(folders.begin(), folders.end());
  std::vector<Walked> parts(folders.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next++) < folders.size();) {
      walk(folders[k], parts[k]);
      std::sort(parts[k].files.begin(), parts[k].files.end(), by_path);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back(work);
  work();
  for (auto &t : pool)
    t.join();
  auto take = [&](Walked &part) {
    out.files.insert(out.files.end(), std::make_move_iterator(part.files.begin()),
                     std::make_move_iterator(part.files.end()));
    for (const auto &[folder, why] : part.unlisted) {
      out.missing.push_back(folder + ": " + std::strerror(why));
      out.unlisted.push_back(folder);
    }
  };
  take(top);
  for (auto &part : parts)
    take(part);
  if (!std::is_sorted(out.files.begin(), out.files.end(), by_path))
    std::sort(out.files.begin(), out.files.end(), by_path);
  out.files.erase(std::unique(out.files.begin(), out.files.end(),
                              [](const File &a, const File &b) { return a.path == b.path; }),
                  out.files.end());
  return out;
}

bool under(const std::string &path, const std::vector<std::string> &roots) {
  for (const std::string &r : roots)
    if (path == r || (path.size() > r.size() && path.compare(0, r.size(), r) == 0 &&
                      (r == "/" || path[r.size()] == '/')))
      return true;
  return false;
}

// The values of a record's columns in `t`, in the schema's order.
std::vector<Value> values_of(const oi2_granule &g, Table t, const std::string *read_error) {
  std::vector<Value> out;
  double xyz[3];
  if (t == Table::Granules)
    direction(g.ra, g.dec, xyz);
  for (const Column &c : columns()) {
    if (c.table != t)
      continue;
    const char *at = reinterpret_cast<const char *>(&g) + c.column.offset;
    if (!c.field) {
      const char *name = c.column.name;
      if (t == Table::Files) // read_error
        out.emplace_back(read_error && !read_error->empty() ? Value(*read_error) : Value());
      else
        out.emplace_back(xyz[name[0] - 'x']); // x, y, z
    } else if (c.column.type == OI2_INDEX_TEXT) {
      const char *s = *reinterpret_cast<char *const *>(at);
      out.emplace_back(s ? Value(std::string(s)) : Value());
    } else if (c.column.type == OI2_INDEX_INTEGER)
      out.emplace_back(*reinterpret_cast<const long long *>(at));
    else
      out.emplace_back(*reinterpret_cast<const double *>(at));
  }
  return out;
}

// A file's rows as the writer binds them, made on the thread that read it
// (`reader`), to be freed there.
struct Record {
  std::string path, read_error;
  std::vector<Value> file;
  std::vector<std::vector<Value>> granules;
  std::size_t reader;
};

Record record_of(const std::string &path, Scanner &scanner, std::size_t reader) {
  Scanned s;
  scanner.scan(path, &s);
  Record r{path, s.read_error, values_of(s.file, Table::Files, &s.read_error), {}, reader};
  r.granules.reserve(s.granules.count);
  for (std::size_t i = 0; i < s.granules.count; ++i)
    r.granules.push_back(values_of(s.granules.items[i], Table::Granules, nullptr));
  return r;
}

std::string placeholders(Table t) {
  std::string out;
  for (const Column &c : columns())
    if (c.table == t)
      out += out.empty() ? "?" : ", ?";
  return out;
}

// The statements a run writes with, made once.
struct Writes {
  std::string upsert, remove, insert;
  explicit Writes(const Dialect &d) {
    upsert = "INSERT INTO " + table_name(d, Table::Files) + " (" + column_list(Table::Files) +
             ") VALUES (" + placeholders(Table::Files) + ") ON CONFLICT (path) DO UPDATE SET ";
    bool first = true;
    for (const Column &c : columns())
      if (c.table == Table::Files && std::strcmp(c.column.name, "path") != 0) {
        upsert += (first ? "" : ", ") + std::string(c.column.name) + " = excluded." +
                  c.column.name;
        first = false;
      }
    remove = "DELETE FROM " + table_name(d, Table::Granules) + " WHERE path = ?";
    insert = "INSERT INTO " + table_name(d, Table::Granules) + " (" +
             column_list(Table::Granules) + ") VALUES (" + placeholders(Table::Granules) + ")";
  }
};

// Files written together, each whole in the one transaction (a stopped
// run leaves each file indexed or not, never half).  Each file's row
// first, the files in order of path: its row lock (PostgreSQL) or the
// write lock (SQLite) orders two runs writing one file, so that the second
// deletes the first's granules before it adds its own, and locks taken in
// one order never deadlock.
bool store(Database &db, const Writes &w, std::vector<Record> &batch) {
  std::sort(batch.begin(), batch.end(),
            [](const Record &a, const Record &b) { return a.path < b.path; });
  Transaction tx(db);
  bool ok = tx.open();
  for (const Record &r : batch) {
    ok = ok && db.run(w.upsert, r.file) && db.run(w.remove, {r.path});
    for (std::size_t i = 0; ok && i < r.granules.size(); ++i)
      ok = db.run(w.insert, r.granules[i]);
  }
  return ok && tx.commit();
}

// Each file's row first, in order of path, as store() takes them.
bool drop(Database &db, std::vector<std::string> &gone) {
  if (gone.empty())
    return true;
  std::sort(gone.begin(), gone.end());
  const Dialect &d = db.dialect();
  Transaction tx(db);
  bool ok = tx.open();
  for (const std::string &path : gone)
    ok = ok &&
         db.run("DELETE FROM " + table_name(d, Table::Files) + " WHERE path = ?", {path}) &&
         db.run("DELETE FROM " + table_name(d, Table::Granules) + " WHERE path = ?", {path});
  return ok && tx.commit();
}

// The files indexed, in order of path.
bool load_known(Database &db, std::vector<Known> &known) {
  const auto take = [&known](Row &r) {
    auto *path = std::get_if<std::string>(&r[0]);
    const auto *size = std::get_if<long long>(&r[1]);
    const auto *mtime = std::get_if<long long>(&r[2]);
    const auto *unreadable = std::get_if<long long>(&r[3]);
    if (path)
      known.push_back({std::move(*path), size ? *size : -1, mtime ? *mtime : -1,
                       unreadable && *unreadable});
  };
  if (!db.each_row("SELECT path, size, mtime_ns, CASE WHEN read_error IS NULL THEN 0 ELSE 1 "
                   "END FROM " +
                       table_name(db.dialect(), Table::Files) + " ORDER BY path",
                   {}, take))
    return false;
  auto by_path = [](const Known &a, const Known &b) { return a.path < b.path; };
  if (!std::is_sorted(known.begin(), known.end(), by_path)) // PostgreSQL's collation may not
    std::sort(known.begin(), known.end(), by_path);
  return true;
}

// Files read on `threads` threads; the results taken in any order.  The
// records written come back to be freed on the thread that made them:
// freeing memory another thread allocated costs that memory's lock, and
// the writer is the one thread all files pass through.  A thread hands
// its records over a few at a time, taking the lock all share less often.
class Readers {
public:
  Readers(const std::vector<std::string> &paths, int threads)
      : paths_(paths), garbage_(std::size_t(threads)) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, i] { work(std::size_t(i)); });
  }
  ~Readers() {
    stop_ = true;
    for (auto &t : threads_)
      t.join();
  }
  Readers(const Readers &) = delete;
  Readers &operator=(const Readers &) = delete;

  // Waits for a file read, then for up to `most` or kGather more time, and
  // takes those read.  Of the files not yet taken (`left`), it waits for
  // half at most: the last batches shrink, so that the writer stores the
  // last files soon after they are read, not a whole batch after.
  std::vector<Record> take(std::size_t most, std::size_t left) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = 1;
    waiting_ = true;
    ready_.wait(lock, [this] { return !done_.empty(); });
    waiting_ = false;
    wanted_ = std::min({most, left, std::max(left / 2, kLeast)});
    ready_.wait_for(lock, kGather, [this] { return done_.size() >= wanted_; });
    wanted_ = SIZE_MAX;
    std::vector<Record> out;
    while (!done_.empty() && out.size() < most) {
      out.push_back(std::move(done_.front()));
      done_.pop_front();
    }
    return out;
  }

  void recycle(std::vector<Record> &&written) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Record &r : written)
      garbage_[r.reader].push_back(std::move(r));
  }

private:
  // Records a thread holds before it hands them over: few, so that the
  // writer waits for none long (a writer waiting for its first takes them
  // at once).
  static constexpr std::size_t kHandOver = 8;

  void work(std::size_t me) {
    Scanner scanner(digest_);
    std::vector<Record> read;
    for (std::size_t i; !stop_ && (i = next_++) < paths_.size();) {
      read.push_back(record_of(paths_[i], scanner, me));
      if (read.size() >= kHandOver || waiting_ || next_ >= paths_.size())
        hand_over(read, me);
    }
    if (!read.empty())
      hand_over(read, me);
  }

  void hand_over(std::vector<Record> &read, std::size_t me) {
    std::vector<Record> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Record &r : read)
        done_.push_back(std::move(r));
      if (done_.size() >= wanted_)
        ready_.notify_one();
      old.swap(garbage_[me]);
    } // old freed here, outside the lock
    read.clear();
  }

  static constexpr std::chrono::milliseconds kGather{200};
  static constexpr std::size_t kLeast = 16; // files waited for, where there are as many
  const std::vector<std::string> &paths_;
  const Sha256::Digest digest_; // made before the threads
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiting_{false}; // the writer waits for its first record
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t wanted_ = SIZE_MAX; // records the writer waits for
  std::deque<Record> done_;
  std::vector<std::vector<Record>> garbage_; // written, by the thread that made them
  std::vector<std::thread> threads_;
};

// The files indexed before and gone from under the roots (but for those
// under a folder that could not be listed), those found
// unchanged (counted as skipped) and those to read: new, changed, or
// unreadable before.
void classify(const std::vector<Known> &known, const std::vector<File> &found,
              const std::vector<std::string> &roots,
              const std::vector<std::string> &unlisted, oi2_index_report *report,
              std::vector<std::string> &gone, std::vector<std::string> &to_read) {
  // Both in order of path: walked side by side.
  auto k = known.begin();
  auto drop_before = [&](const std::string *path) {
    for (; k != known.end() && (!path || k->path.compare(*path) < 0); ++k)
      if (under(k->path, roots) && !under(k->path, unlisted))
        gone.push_back(k->path);
  };
  for (const File &f : found) {
    drop_before(&f.path);
    if (k != known.end() && k->path == f.path && !k->unreadable && k->size == f.size &&
        k->mtime_ns == f.mtime_ns)
      ++report->skipped;
    else
      to_read.push_back(f.path); // the reader names why one cannot be read
    if (k != known.end() && k->path == f.path)
      ++k;
  }
  drop_before(nullptr);
}

int threads_for(const oi2_index_options *options, std::size_t files) {
  int n = options && options->threads > 0 ? options->threads
                                          : int(machine_cores());
  if (!fits_is_reentrant()) // a CFITSIO built without locks reads one file at a time
    n = 1;
  return int(std::min<std::size_t>(std::size_t(n), std::max<std::size_t>(files, 1)));
}

int fail(char *message, const std::string &why) {
  if (message)
    std::snprintf(message, OI2_INDEX_MESSAGE_SIZE, "%s", why.c_str());
  return -1;
}

} // namespace

int run_index(const char *name, const char *const *paths, std::size_t npaths,
              const oi2_index_options *options, oi2_index_report *report, char *message) {
  std::string error;
  auto db = open_database(name, true, &error);
  if (!db || !ensure_schema(*db, true, &error))
    return fail(message, error);
  // The folders are walked, and the files' sizes and times taken, on a
  // thread of its own while the index's records load.
  std::vector<std::string> roots;
  for (std::size_t i = 0; i < npaths; ++i)
    roots.push_back(absolute(paths[i]));
  Found found;
  std::thread walker([&] { found = find_all(roots, threads_for(options, 64)); });
  std::vector<Known> known;
  const bool loaded = load_known(*db, known);
  walker.join();
  if (!loaded)
    return fail(message, db->error());
  for (const std::string &why : found.missing) {
    ++report->unreadable;
    oi2_notes_add(&report->errors, why.c_str());
  }

  std::vector<std::string> gone, to_read;
  classify(known, found.files, roots, found.unlisted, report, gone, to_read);
  report->found = report->skipped + to_read.size();
  if (!drop(*db, gone))
    return fail(message, db->error());
  report->dropped = gone.size();

  const std::size_t total = report->found;
  if (options && options->progress)
    options->progress(options->context, report->skipped, total);
  const Writes writes(db->dialect());
  Readers readers(to_read, threads_for(options, to_read.size()));
  // One transaction for many files: a commit costs more than a file's rows.
  while (report->indexed < to_read.size()) {
    auto batch = readers.take(kBatch, to_read.size() - report->indexed);
    if (!store(*db, writes, batch))
      return fail(message, db->error());
    for (const Record &r : batch) {
      ++report->indexed;
      report->granules += r.granules.size();
      if (!r.read_error.empty()) {
        ++report->unreadable;
        oi2_notes_add(&report->errors, (r.path + ": " + r.read_error).c_str());
      }
    }
    readers.recycle(std::move(batch));
    if (options && options->progress)
      options->progress(options->context, report->skipped + report->indexed, total);
  }
  return 0;
}

} // namespace oifits::index

int oi2_index_paths(const char *db, const char *const *paths, size_t npaths,
                    const oi2_index_options *options, oi2_index_report *report,
                    char *message) {
  if (message)
    message[0] = '\0';
  return oifits::index::run_index(db, paths, npaths, options, report, message);
}
