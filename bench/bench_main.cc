// The benchmark program: the library's set-up, then the cases, then the
// generated files go.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <malloc.h>

#include <vexa/handle.h>
#include <vexa/target.h>

#include "bench_files.h"

int main(int argc, char **argv) {
  if (vexa_library_init() != VEXA_INTERFACE_CHECK) {
    std::fprintf(stderr, "objtools_bench: library interface mismatch\n");
    return 1;
  }
  if (!vexa_select_default_target("riscv-morvane-elf")) {
    std::fprintf(stderr, "objtools_bench: cannot select the default target\n");
    return 1;
  }
  // Keep freed memory in the process: every iteration then reuses pages the
  // first one touched, and the times show the library's own work rather than
  // the host's cost of handing out fresh pages (high on virtual machines).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::remove_files();
  return 0;
}
