// The assembler on generated compiler-style sources: each iteration runs the
// release `quax` once on the source and waits for it. Reported per case: the
// source bytes assembled per second, the peak resident memory of the run, the
// input bytes read per source byte (1 means the source was read once) and
// the exit status of the last run. Run the sizes N and 4N side by side: time
// and memory should both grow by four.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_files.h"


namespace {

#ifdef QUAX_PATH
const char *const quax_path = QUAX_PATH;
#else
const char *const quax_path = "";
#endif

struct Run {
  int status = -1;  // exit status, -1 when it did not end normally
  long peak_kib = 0;
  bench::ReadCount reads;
};

Run run_program(const char *program, const std::vector<std::string> &args) {
  Run run;
  const int pid = bench::spawn_quiet(program, args);
  if (pid < 0) return run;
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  run.reads = bench::read_count(pid);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return run;
  }
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Argument: megabytes of source.
void BM_QuaxAssemble(benchmark::State &state) {
  if (*quax_path == '\0' || access(quax_path, X_OK) != 0) {
    state.SkipWithError("quax is not built");
    return;
  }
  asmgen::SourceSpec spec;
  spec.bytes = static_cast<uint64_t>(state.range(0)) << 20;
  asmgen::Written info;
  const std::string &source = bench::source_file(spec, &info);
  std::string object = source + ".o";
  Run run;
  for (auto _ : state) {
    run = run_program(quax_path, {"-o", object, source});
    if (run.status < 0) {
      state.SkipWithError("quax did not finish normally");
      break;
    }
  }
  unlink(object.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(info.file_bytes));
  state.SetComplexityN(static_cast<int64_t>(info.file_bytes));
  state.counters["peak_MiB"] = static_cast<double>(run.peak_kib) / 1024.0;
  state.counters["exit_status"] = run.status;
  if (info.file_bytes != 0 && run.reads.bytes != 0)
    state.counters["file_reads"] = static_cast<double>(run.reads.bytes) / static_cast<double>(info.file_bytes);
}
BENCHMARK(BM_QuaxAssemble)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Complexity();

}  // namespace
