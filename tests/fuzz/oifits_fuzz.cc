// The fuzz target: the input bytes as a whole file, read with read_oi_fits
// and released; a file that reads is written with write_oi_fits and read
// back, and the two datasets must hold the same: summary and every field.
// A write the writer refuses is no fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oifile.h"
#include "same_dataset.h"
#include "scratch.h"

namespace {

using fuzz::fault;

std::string summary(const oi_fits &oi) {
  char *text = dup_oi_fits_summary(&oi);
  std::string copy = text ? text : "";
  std::free(text);
  return copy;
}

void check_round_trip(const oi_fits &first) {
  STATUS status = 0;
  const std::string &output = fuzz::output_file();
  if (write_oi_fits(("!" + output).c_str(), first, &status))
    return; // refused: the writer may turn down what it cannot store
  oi_fits second{};
  read_oi_fits(output.c_str(), &second, &status);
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

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start("oifits_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::write_input(data, size);
  oi_fits first{};
  STATUS status = 0;
  if (read_oi_fits(fuzz::input_file().c_str(), &first, &status) == 0)
    check_round_trip(first);
  free_oi_fits(&first);
  return 0;
}
