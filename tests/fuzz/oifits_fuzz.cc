// The fuzz target: the input bytes as a whole file, read with read_oi_fits
// and released; a file that reads is written with write_oi_fits and read
// back, and the two datasets must hold the same: summary and every field.
// A write the writer refuses is no fault.
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "oifile.h"
#include "same_dataset.h"

namespace {

namespace fs = std::filesystem;

// The files of one fuzzing process, in a folder named after its process id.
constexpr const char kFolderPrefix[] = "oifits-fuzz-";
std::string folder, input_file, output_file;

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

[[noreturn]] void fault(const char *what, const std::string &detail) {
  remove_folder();
  std::fprintf(stderr, "oifits_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

bool write_input(const uint8_t *data, size_t size) {
  FILE *f = std::fopen(input_file.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string summary(const oi_fits &oi) {
  char *text = dup_oi_fits_summary(&oi);
  std::string copy = text ? text : "";
  std::free(text);
  return copy;
}

void check_round_trip(const oi_fits &first) {
  STATUS status = 0;
  if (write_oi_fits(("!" + output_file).c_str(), first, &status))
    return; // refused: the writer may turn down what it cannot store
  oi_fits second{};
  read_oi_fits(output_file.c_str(), &second, &status);
  if (status)
    fault("a file written could not be read back, status", std::to_string(status));
  if (summary(first) != summary(second))
    fault("the summary read back differs", summary(first) + "--\n" + summary(second));
  std::string difference = oifits::dataset_difference(first, second);
  if (!difference.empty())
    fault("the dataset read back differs in", difference);
  free_oi_fits(&second);
}

} // namespace

// An allocation too large for any machine gives null, as the C library's
// does, rather than stopping the run: the code asking is then tested for
// how it handles the failure (CFITSIO asks for sizes headers give it).
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const fs::path base = scratch_base();
  remove_stale_folders(base);
  folder = (base / (kFolderPrefix + std::to_string(getpid()))).string();
  std::error_code error;
  fs::remove_all(folder, error);
  if (!fs::create_directory(folder, error)) {
    std::fprintf(stderr, "oifits_fuzz: cannot make %s: %s\n", folder.c_str(),
                 error.message().c_str());
    std::exit(1);
  }
  input_file = folder + "/in.fits";
  output_file = folder + "/out.fits";
  std::atexit(remove_folder);
  // Failures and missing-table warnings are the expected outcome of most
  // inputs; revision warnings go to standard output, which is not needed.
  oi_hush_errors = 1;
  g_log_set_default_handler(ignore_log, nullptr);
  if (!std::freopen("/dev/null", "w", stdout))
    std::exit(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!write_input(data, size))
    fault("cannot write the input to", input_file);
  oi_fits first{};
  STATUS status = 0;
  if (read_oi_fits(input_file.c_str(), &first, &status) == 0)
    check_round_trip(first);
  free_oi_fits(&first);
  return 0;
}
