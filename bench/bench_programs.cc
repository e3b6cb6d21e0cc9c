// Benchmarks of the release programs on generated inputs: each iteration
// runs the program once with its output sent to /dev/null and waits for it.
// Times are wall-clock; "per_item" divides one run by the elements the size
// stands for, and should stay flat as the size grows.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_dwarf.h"
#include "bench_files.h"

extern char **environ;

namespace {

#ifdef QUIRNEL_PATH
const char *const quirnel_path = QUIRNEL_PATH;
#else
const char *const quirnel_path = nullptr;
#endif

// Runs the program with standard output on `out_path` and standard error on
// /dev/null; its exit status, or -1 when it could not be run or ended by a
// signal. *reads gets what it read, taken from the finished process before it
// is reaped, and *peak_kib (when asked) its peak resident memory.
int run_to(const char *program, const std::vector<std::string> &args, const char *out_path, bench::ReadCount *reads,
           long *peak_kib) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  *reads = bench::read_count(pid);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_quiet(const char *program, const std::vector<std::string> &args, bench::ReadCount *reads) {
  return run_to(program, args, "/dev/null", reads, nullptr);
}

#ifdef YORRICK_PATH
const char *const yorrick_path = YORRICK_PATH;
#else
const char *const yorrick_path = nullptr;
#endif

#ifdef SYLVO_PATH
const char *const sylvo_path = SYLVO_PATH;
#else
const char *const sylvo_path = nullptr;
#endif

// One program with one option on one input, per item of the input.
void run_program_case(benchmark::State &state, const char *program, const char *option, const std::string &path,
                      uint64_t items) {
  if (program == nullptr || access(program, X_OK) != 0) {
    state.SkipWithError("the program is not built");
    return;
  }
  bench::ReadCount reads;
  for (auto _ : state) {
    int status = run_quiet(program, {option, path}, &reads);
    if (status != 0) {
      state.SkipWithError(status < 0 ? "the program did not finish normally" : "the program reported failure");
      break;
    }
  }
  // What the last run read: the input's bytes over its size (the program's
  // own start-up reads are included and are small), and read calls per item.
  uint64_t size = bench::file_size(path);
  if (size != 0 && items != 0 && reads.bytes != 0) {
    state.counters["file_reads"] = static_cast<double>(reads.bytes) / static_cast<double>(size);
    state.counters["read_calls"] = static_cast<double>(reads.calls) / static_cast<double>(items);
  }
  state.SetComplexityN(static_cast<int64_t>(items));
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_case(benchmark::State &state, const char *option, const std::string &path, uint64_t items) {
  run_program_case(state, quirnel_path, option, path, items);
}

void BM_QuirnelSectionHeaders(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = static_cast<uint32_t>(state.range(0));
  objgen::Written info;
  const std::string &path = bench::object_file(spec, &info);
  run_case(state, "-h", path, info.section_count);
}
BENCHMARK(BM_QuirnelSectionHeaders)->Arg(1000)->Arg(10000)->Arg(70000)->Arg(250000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_QuirnelSymbols(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.symbols = static_cast<uint64_t>(state.range(0));
  objgen::Written info;
  const std::string &path = bench::object_file(spec, &info);
  run_case(state, "-t", path, info.symbol_count);
}
BENCHMARK(BM_QuirnelSymbols)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_QuirnelRelocs(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.relocs = static_cast<uint64_t>(state.range(0));
  spec.symbols = 4096;
  const std::string &path = bench::object_file(spec);
  run_case(state, "-r", path, spec.relocs);
}
BENCHMARK(BM_QuirnelRelocs)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

// One relocation table per section, in COMDAT groups.
void BM_QuirnelRelocsEverySection(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = static_cast<uint32_t>(state.range(0));
  spec.groups = true;
  spec.section_relocs = true;
  spec.symbols = spec.extra_sections;
  const std::string &path = bench::object_file(spec);
  run_case(state, "-r", path, spec.extra_sections);
}
BENCHMARK(BM_QuirnelRelocsEverySection)->Arg(1000)->Arg(10000)->Arg(70000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_QuirnelContents(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.text_bytes = static_cast<uint64_t>(state.range(0)) << 20;
  const std::string &path = bench::object_file(spec);
  run_case(state, "-s", path, spec.text_bytes);
}
BENCHMARK(BM_QuirnelContents)->Arg(1)->Arg(10)->Arg(100)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Complexity();

void BM_QuirnelDisassemble(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.text_bytes = static_cast<uint64_t>(state.range(0)) << 20;
  const std::string &path = bench::object_file(spec);
  run_case(state, "-d", path, spec.text_bytes / 4);
}
BENCHMARK(BM_QuirnelDisassemble)->Arg(1)->Arg(10)->Arg(100)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Complexity();

// Disassembly of code with a symbol every four instructions: the symbol
// lookups for labels and branch targets grow with both counts.
void BM_QuirnelDisassembleManySymbols(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.symbols = static_cast<uint64_t>(state.range(0));
  spec.text_bytes = spec.symbols * 16;
  const std::string &path = bench::object_file(spec);
  run_case(state, "-d", path, spec.text_bytes / 4);
}
BENCHMARK(BM_QuirnelDisassembleManySymbols)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Complexity();

// The symbols of every member of a static library, per member.
void BM_SylvoArchive(benchmark::State &state) {
  objgen::ArchiveSpec spec;
  spec.members = static_cast<uint32_t>(state.range(0));
  const std::string &path = bench::archive_file(spec);
  run_program_case(state, sylvo_path, "-A", path, spec.members);
}
BENCHMARK(BM_SylvoArchive)->Arg(200)->Arg(2000)->Arg(20000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

#ifdef QUAX_PATH
const char *const quax_path = QUAX_PATH;
#else
const char *const quax_path = nullptr;
#endif

// One run with standard output to `out_path`: exit status (-1 when it did
// not end normally) and peak resident memory. The kernel charges a spawned
// program the resident memory of the process that spawned it, so the peak is
// the program's own only while this process is smaller: run the listing
// cases alone (--benchmark_filter) for it.
struct measured_run {
  int status = -1;
  long peak_kib = 0;
};

measured_run run_measured(const char *program, const std::vector<std::string> &args, const std::string &out_path) {
  measured_run run;
  bench::ReadCount reads;
  run.status = run_to(program, args, out_path.c_str(), &reads, &run.peak_kib);
  return run;
}

// Instruction lines of a listing ("  1a2:\t..."), and its size.
struct listing_count {
  uint64_t instructions = 0;
  uint64_t bytes = 0;
};

listing_count count_listing(const std::string &path) {
  listing_count count;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return count;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char *p = line;
    while (*p == ' ') ++p;
    const char *digits = p;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) ++p;
    if (p != digits && p[0] == ':' && p[1] == '\t') ++count.instructions;
    count.bytes += std::strlen(line);
  }
  std::fclose(f);
  return count;
}

// Objects the assembler made from generated compiler-style sources (8 MB of
// source, about 300,000 instructions), one per word size and C extension,
// made once per run and removed at its end.
std::vector<std::string> assembled_objects;

void remove_assembled_objects() {
  for (const std::string &path : assembled_objects) unlink(path.c_str());
  assembled_objects.clear();
}

const std::string *assembled_object(bool rv64, bool compressed) {
  static std::string made[4];
  std::string &path = made[(rv64 ? 2 : 0) + (compressed ? 1 : 0)];
  if (!path.empty()) return &path;
  if (quax_path == nullptr || access(quax_path, X_OK) != 0) return nullptr;
  asmgen::SourceSpec spec;
  spec.bytes = 8u << 20;
  spec.rv64 = rv64;
  const std::string &source = bench::source_file(spec);
  const std::string object = source + (compressed ? ".c.o" : ".o");
  const std::string march = std::string("-march=rv") + (rv64 ? "64" : "32") + (compressed ? "imac" : "ima");
  std::vector<std::string> args = {march};
  if (!rv64) args.push_back("-mabi=ilp32");
  args.insert(args.end(), {"-o", object, source});
  if (assembled_objects.empty()) std::atexit(remove_assembled_objects);
  assembled_objects.push_back(object);
  if (run_measured(quax_path, args, "/dev/null").status != 0) return nullptr;
  path = object;
  return &path;
}

// quirnel -d (range(1) 0) or -dr (1) of an assembled object: range(0) is
// 0 rv32, 1 rv32 with C, 2 rv64, 3 rv64 with C. Reported per instruction and
// per octet of listing, with the run's peak memory.
void BM_QuirnelDisassembleAssembled(benchmark::State &state) {
  const bool rv64 = state.range(0) >= 2, compressed = (state.range(0) & 1) != 0;
  const char *option = state.range(1) != 0 ? "-dr" : "-d";
  state.SetLabel(std::string(rv64 ? "rv64" : "rv32") + (compressed ? "imac " : "ima ") + option);
  const std::string *object = quirnel_path != nullptr && access(quirnel_path, X_OK) == 0
                                  ? assembled_object(rv64, compressed) : nullptr;
  if (object == nullptr) {
    state.SkipWithError("quirnel or quax is not built, or the object could not be made");
    return;
  }
  const std::string listing = *object + ".listing";
  measured_run run;
  for (auto _ : state) {
    run = run_measured(quirnel_path, {option, *object}, listing);
    if (run.status != 0) {
      state.SkipWithError("quirnel did not succeed");
      break;
    }
  }
  const listing_count count = count_listing(listing);
  unlink(listing.c_str());
  state.counters["instructions"] = static_cast<double>(count.instructions);
  state.counters["per_insn"] = benchmark::Counter(static_cast<double>(count.instructions),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["per_out_byte"] = benchmark::Counter(static_cast<double>(count.bytes),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["peak_MiB"] = static_cast<double>(run.peak_kib) / 1024.0;
}
BENCHMARK(BM_QuirnelDisassembleAssembled)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// quirnel -s -t -r of a large object: MB of .text, with a symbol and a
// relocation for every 80 octets. Per octet of listing, with the peak memory.
void BM_QuirnelContentsSymbolsRelocs(benchmark::State &state) {
  if (quirnel_path == nullptr || access(quirnel_path, X_OK) != 0) {
    state.SkipWithError("the program is not built");
    return;
  }
  objgen::ObjectSpec spec;
  spec.text_bytes = static_cast<uint64_t>(state.range(0)) << 20;
  spec.symbols = spec.text_bytes / 80;
  spec.relocs = spec.text_bytes / 80;
  const std::string &path = bench::object_file(spec);
  const std::string listing = path + ".listing";
  measured_run run;
  for (auto _ : state) {
    run = run_measured(quirnel_path, {"-s", "-t", "-r", path}, listing);
    if (run.status != 0) {
      state.SkipWithError("quirnel did not succeed");
      break;
    }
  }
  const listing_count count = count_listing(listing);
  unlink(listing.c_str());
  state.counters["per_out_byte"] = benchmark::Counter(static_cast<double>(count.bytes),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["per_in_byte"] = benchmark::Counter(static_cast<double>(spec.text_bytes),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["peak_MiB"] = static_cast<double>(run.peak_kib) / 1024.0;
}
BENCHMARK(BM_QuirnelContentsSymbolsRelocs)->Arg(4)->Arg(16)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Disassembly with line headings of an object of many units.
void BM_QuirnelDisassembleLines(benchmark::State &state) {
  const uint64_t units = static_cast<uint64_t>(state.range(0));
  run_case(state, "-dl", bench_dwarf::object_file(bench_dwarf::kind::units, units), units);
}
BENCHMARK(BM_QuirnelDisassembleLines)->Arg(1000)->Arg(10000)->Arg(50000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

// The DWARF display of an object of many units (info and both line forms),
// and of one line program of many rows.
void BM_QuirnelDwarfUnits(benchmark::State &state) {
  const uint64_t units = static_cast<uint64_t>(state.range(0));
  run_case(state, "-WiL", bench_dwarf::object_file(bench_dwarf::kind::units, units), units);
}
BENCHMARK(BM_QuirnelDwarfUnits)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_YorrickDwarfUnits(benchmark::State &state) {
  const uint64_t units = static_cast<uint64_t>(state.range(0));
  run_program_case(state, yorrick_path, "--debug-dump=info,line",
                   bench_dwarf::object_file(bench_dwarf::kind::units, units), units);
}
BENCHMARK(BM_YorrickDwarfUnits)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

// Call frames raw and interpreted, and units with location lists, pubnames
// and address ranges, through both programs.
void BM_YorrickDwarfFrames(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  run_program_case(state, yorrick_path, "-wfF", bench_dwarf::object_file(bench_dwarf::kind::frames, n), n);
}
BENCHMARK(BM_YorrickDwarfFrames)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_QuirnelDwarfFrames(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  run_case(state, "-WfF", bench_dwarf::object_file(bench_dwarf::kind::frames, n), n);
}
BENCHMARK(BM_QuirnelDwarfFrames)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_YorrickDwarfLists(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  run_program_case(state, yorrick_path, "-wfFoRrp", bench_dwarf::object_file(bench_dwarf::kind::list_units, n), n);
}
BENCHMARK(BM_YorrickDwarfLists)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_QuirnelDwarfLists(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  run_case(state, "-WfFoRrp", bench_dwarf::object_file(bench_dwarf::kind::list_units, n), n);
}
BENCHMARK(BM_QuirnelDwarfLists)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

void BM_YorrickDwarfRows(benchmark::State &state) {
  const uint64_t rows = static_cast<uint64_t>(state.range(0));
  run_program_case(state, yorrick_path, "-wlL", bench_dwarf::object_file(bench_dwarf::kind::descending_rows, rows),
                   rows);
}
BENCHMARK(BM_YorrickDwarfRows)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

}  // namespace
