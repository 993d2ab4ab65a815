#include "scratch.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "oifile.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// The files of one fuzzing process, in a folder named after its process id.
constexpr const char kFolderPrefix[] = "oifits-fuzz-";
std::string program_name, folder, input, output;

void remove_folder() {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// /dev/shm, where present, keeps the files of every run off the disk.
fs::path scratch_base() {
  if (const char *tmp = std::getenv("TMPDIR"))
    return tmp;
  return fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

// A crash leaves its process's folder behind: later runs remove the folders
// of processes that are gone.
void remove_stale_folders(const fs::path &base) {
  std::error_code ignored;
  for (const fs::directory_entry &entry : fs::directory_iterator(base, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0)
      continue;
    const long pid = std::atol(name.c_str() + sizeof kFolderPrefix - 1);
    if (pid > 0 && kill(pid, 0) == -1 && errno == ESRCH)
      fs::remove_all(entry.path(), ignored);
  }
}

void ignore_log(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

} // namespace

void start(const char *program) {
  program_name = program;
  const fs::path base = scratch_base();
  remove_stale_folders(base);
  folder = (base / (kFolderPrefix + std::to_string(getpid()))).string();
  std::error_code error;
  fs::remove_all(folder, error);
  if (!fs::create_directory(folder, error)) {
    std::fprintf(stderr, "%s: cannot make %s: %s\n", program, folder.c_str(),
                 error.message().c_str());
    std::exit(1);
  }
  input = folder + "/in.fits";
  output = folder + "/out.fits";
  std::atexit(remove_folder);
  // Failures and missing-table warnings are the expected outcome of most
  // inputs; revision warnings go to standard output, which is not needed.
  oi_hush_errors = 1;
  g_log_set_default_handler(ignore_log, nullptr);
  if (!std::freopen("/dev/null", "w", stdout))
    std::exit(1);
}

const std::string &input_file() { return input; }
const std::string &output_file() { return output; }

void write_input(const uint8_t *data, std::size_t size) {
  FILE *f = std::fopen(input.c_str(), "wb");
  bool ok = f && std::fwrite(data, 1, size, f) == size;
  if (!f || std::fclose(f) != 0 || !ok)
    fault("cannot write the input to", input);
}

[[noreturn]] void fault(const char *what, const std::string &detail) {
  remove_folder();
  std::fprintf(stderr, "%s: %s%s%s\n", program_name.c_str(), what,
               detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

} // namespace fuzz

// An allocation too large for any machine gives null, as the C library's
// does, rather than stopping the run: the code asking is then tested for
// how it handles the failure (CFITSIO asks for sizes headers give it).
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
