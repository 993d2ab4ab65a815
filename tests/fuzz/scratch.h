// What the fuzz targets share: a scratch folder of the process's own for
// the input and the files written from it, quiet libraries, and how a
// finding stops the run.
#ifndef OIFITS_TESTS_FUZZ_SCRATCH_H
#define OIFITS_TESTS_FUZZ_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Makes the folder (under $TMPDIR, else /dev/shm or /tmp), removed at exit,
// after removing those that crashed processes left; silences the library's
// messages and standard output.  `program` prefixes every message.  Exits
// when the folder cannot be made.
void start(const char *program);

// The input file of every run, and the file a round trip writes.
const std::string &input_file();
const std::string &output_file();

// Writes the bytes as the input file; a failure is a fault.
void write_input(const uint8_t *data, std::size_t size);

// Reports a finding and aborts, so that libFuzzer saves the input.
[[noreturn]] void fault(const char *what, const std::string &detail);

} // namespace fuzz

#endif
