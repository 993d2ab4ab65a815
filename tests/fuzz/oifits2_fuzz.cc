// The fuzz target of the revision-2 model: the input bytes as a whole
// file, read with oi2_read (and on threads, which must read the same);
// what reads is summarised and converted (for
// crashes only), written with oi2_write and read back, and the two
// datasets must hold the same (same_dataset2.h says what is compared and
// what the writer changes by design).  A write the writer refuses is no
// fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oifits2.h"
#include "oifits2_convert.h"
#include "oifits2_summary.h"
#include "same_dataset2.h"
#include "scratch.h"

namespace {

using fuzz::fault;

struct Dataset {
  oi2_dataset d{};
  ~Dataset() { oi2_dataset_free(&d); }
};

void summarise_and_convert(const oi2_dataset &d) {
  std::free(oi2_format_summary(&d));
  oi_fits oi;
  oi2_notes lines{};
  STATUS status = 0;
  oi2_to_oi_fits(&d, &oi, &lines, &status);
  free_oi_fits(&oi);
  oi2_notes_clear(&lines);
}

// Brings the dataset to each revision in turn; it is changed in place.
void change_revisions(oi2_dataset &d) {
  oi2_notes lines{};
  for (int revision : {2, 1}) {
    STATUS status = 0;
    oi2_set_revision(&d, revision, &lines, &status);
    summarise_and_convert(d);
  }
  oi2_notes_clear(&lines);
}

void check_round_trip(oi2_dataset &first) {
  STATUS status = 0;
  const std::string &output = fuzz::output_file();
  if (oi2_write(("!" + output).c_str(), &first, &status))
    return; // refused: the writer may turn down what it cannot store
  Dataset second;
  if (oi2_read(output.c_str(), &second.d, &status))
    fault("a file written could not be read back, status", std::to_string(status));
  std::string difference = oifits::dataset2_difference(first, second.d, oifits::Match::WrittenBack);
  if (!difference.empty())
    fault("the dataset read back differs in", difference);
  change_revisions(second.d);
}

// A read on threads (which read the file's rows themselves) gives what the
// read on one thread gave.
void check_threaded_read(const oi2_dataset &first, STATUS first_status) {
  const oi2_read_options options = {2, 0, nullptr};
  Dataset threaded;
  STATUS status = 0;
  oi2_read_with(fuzz::input_file().c_str(), &threaded.d, &options, &status);
  if (status != first_status)
    fault("a read on threads ended with another status", std::to_string(status));
  if (status == 0) {
    std::string difference = oifits::dataset2_difference(
        const_cast<oi2_dataset &>(first), threaded.d, oifits::Match::Exact);
    if (!difference.empty())
      fault("the dataset read on threads differs in", difference);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start("oifits2_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::write_input(data, size);
  Dataset first;
  STATUS status = 0;
  oi2_read(fuzz::input_file().c_str(), &first.d, &status);
  check_threaded_read(first.d, status);
  if (status == 0) {
    summarise_and_convert(first.d);
    check_round_trip(first.d);
  }
  return 0;
}
