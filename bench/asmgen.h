// A writer of large RISC-V assembly sources in the style compilers write, for
// the assembler's benchmarks: functions with prologues and epilogues, numeric
// and ".L" local labels, branches and calls, read-only data with strings and
// jump tables, initialised data and directives. Sizes are in bytes of source;
// the text is streamed, so a source of hundreds of megabytes costs little
// memory to make. The same size always gives the same text.
#pragma once

#include <cstdint>
#include <string>

namespace asmgen {

struct SourceSpec {
  uint64_t bytes = 1 << 20;  // stop after the function that reaches this size
  bool rv64 = true;          // 64-bit loads, stores and word sizes
  // Line and frame directives (.file/.loc and .cfi_*) as a compiler writes
  // them with debugging information on.
  bool debug_directives = false;
};

struct Written {
  uint64_t file_bytes = 0;
  uint64_t functions = 0;
  uint64_t lines = 0;
};

// Writes the source to `path` (replaced if present); false with a message in
// *error when it cannot be written.
bool write_source(const std::string &path, const SourceSpec &spec, Written *out, std::string *error);

}  // namespace asmgen
