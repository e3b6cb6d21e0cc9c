// asmgen: writes one generated RISC-V assembly source of a given size, for
// looking at the assembler's benchmark input by hand.
//
//   asmgen [--bytes N] [--rv32] [--debug] OUTPUT
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asmgen.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: asmgen [--bytes N] [--rv32] [--debug] OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  asmgen::SourceSpec spec;
  const char *output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strcmp(a, "--rv32") == 0) {
      spec.rv64 = false;
    } else if (std::strcmp(a, "--debug") == 0) {
      spec.debug_directives = true;
    } else if (std::strcmp(a, "--bytes") == 0) {
      // The next argument must be a number. A leading '-' is refused because strtoull would accept
      // -1 and wrap it to a huge value.
      if (i + 1 >= argc || argv[i + 1][0] == '-') return usage();
      char *end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(argv[++i], &end, 0);
      // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0. 0x100000 gives 1048576,
      // while 10M stops at the M and is refused, as is a value above 2^40.
      if (errno != 0 || *end != '\0' || v > (UINT64_C(1) << 40)) return usage();
      spec.bytes = v;
    } else if (a[0] == '-' || output != nullptr) {
      // An unknown option and a second output path both end here.
      return usage();
    } else {
      output = a;
    }
  }
  if (output == nullptr) return usage();
  asmgen::Written info;
  std::string error;
  // Status 1 marks a failed write; 2 from usage marks a bad command line.
  if (!asmgen::write_source(output, spec, &info, &error)) {
    std::fprintf(stderr, "asmgen: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %" PRIu64 " bytes, %" PRIu64 " lines, %" PRIu64 " functions\n", output, info.file_bytes,
              info.lines, info.functions);
  return 0;
}
