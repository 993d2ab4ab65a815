// The fuzz target: the input bytes as a whole file, read with read_oi_fits
// and released; a file that reads is written with write_oi_fits and read
// back, and the two datasets must hold the same: summary and every field.
// A write the writer refuses is no fault.
#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "oifile.h"
#include "same_dataset.h"

namespace {

// The files of one fuzzing process, in a folder of its own.
std::string input_file, output_file;

void remove_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(input_file).parent_path(), ignored);
}

// /dev/shm, where present, keeps the files of every run off the disk.
std::string scratch_base() {
  if (const char *tmp = std::getenv("TMPDIR"))
    return tmp;
  return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

void ignore_log(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

[[noreturn]] void fault(const char *what, const std::string &detail) {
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
  std::string folder = scratch_base() + "/oifits-fuzz-XXXXXX";
  if (!mkdtemp(folder.data())) {
    std::perror(folder.c_str());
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
