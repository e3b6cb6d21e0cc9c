// The release linker on generated linkable sets, at N and 8N: each iteration
// links once into a private output file. "per_item" is one link's wall time
// over the elements the size stands for, and "peak_MiB" the link's peak
// resident memory (wait4); both should stay flat per item as N grows
// (peak_MiB per item falls while start-up memory dominates). The inputs are
// made before the timed loop, once per size.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_files.h"


namespace {

#ifdef ZELK_PATH
const char *const zelk_path = ZELK_PATH;
#else
const char *const zelk_path = nullptr;
#endif

// Exit status of one link (-1 when it did not end normally), its resource use.
int link_once(const std::vector<std::string> &args, struct rusage *usage) {
  const int pid = bench::spawn_quiet(zelk_path, args);
  if (pid < 0) return -1;
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Input files by a key spelled from the case and its size, made once.
std::map<std::string, std::vector<std::string>> inputs;

[[noreturn]] void give_up(const std::string &what) {
  std::fprintf(stderr, "objtools_bench: %s\n", what.c_str());
  bench::remove_files();
  std::exit(1);
}

// Makes an input in a child process. A spawned program's peak memory
// (ru_maxrss) starts from the spawning process's own peak, so the files are
// built where this process's peak does not grow with them.
void make_in_child(const std::function<bool(std::string *)> &make) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) give_up("cannot fork");
  if (pid == 0) {
    std::string error;
    bool ok = make(&error);
    if (!ok) std::fprintf(stderr, "objtools_bench: %s\n", error.c_str());
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) give_up("lost the generator process");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) give_up("an input of the linker cases could not be made");
}

const std::string &object(const std::string &name, const objgen::LinkObjectSpec &spec) {
  static std::map<std::string, std::string> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  std::string path = bench::work_path(name + ".o");
  make_in_child([&](std::string *error) { return objgen::write_link_object(path, spec, nullptr, error); });
  return made.emplace(name, path).first->second;
}

// Links `files` with `options`, `items` elements in all.
void run_link(benchmark::State &state, const std::vector<std::string> &options, const std::vector<std::string> &files,
              uint64_t items) {
  if (zelk_path == nullptr || access(zelk_path, X_OK) != 0) {
    state.SkipWithError("zelk is not built");
    return;
  }
  const std::string output = bench::work_path("zelk-" + std::to_string(items) + ".out");
  std::vector<std::string> args = {"-m", "elf64lriscv"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-o", output});
  args.insert(args.end(), files.begin(), files.end());
  struct rusage usage {};
  bool failed = false;
  for (auto _ : state) {
    if (link_once(args, &usage) != 0) {
      state.SkipWithError("the link failed");
      failed = true;
      break;
    }
  }
  unlink(output.c_str());
  if (failed) return;
  uint64_t input_bytes = 0;
  for (const std::string &f : files) input_bytes += bench::file_size(f);
  state.SetComplexityN(static_cast<int64_t>(items));
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The last link's own figures: peak memory, user and system time and page
  // faults per item (user time follows the instructions, system time mostly
  // the fresh pages the link touches).
  const double per = 1.0 / static_cast<double>(items);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["peak_B_per_item"] = static_cast<double>(usage.ru_maxrss) * 1024.0 * per;
  state.counters["user_us_per_item"] =
      (static_cast<double>(usage.ru_utime.tv_sec) * 1e6 + static_cast<double>(usage.ru_utime.tv_usec)) * per;
  state.counters["sys_us_per_item"] =
      (static_cast<double>(usage.ru_stime.tv_sec) * 1e6 + static_cast<double>(usage.ru_stime.tv_usec)) * per;
  state.counters["faults_per_item"] = static_cast<double>(usage.ru_minflt) * per;
  state.counters["input_MiB"] = static_cast<double>(input_bytes) / (1024.0 * 1024.0);
}

// N objects, each with four functions in sections of their own and eight
// calls: to its own functions and to the next object's first one.
void BM_ZelkObjects(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::vector<std::string> &files = inputs["objects" + std::to_string(n)];
  if (files.empty()) {
    for (uint64_t k = 0; k < n; ++k)
      files.push_back(object("objects" + std::to_string(n) + "-" + std::to_string(k), objgen::objects_set_member(k, n)));
  }
  run_link(state, {}, files, n);
}
BENCHMARK(BM_ZelkObjects)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

// One object of N call relocations against 4096 functions.
void BM_ZelkRelocs(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  objgen::LinkObjectSpec spec;
  spec.start = true;
  spec.functions = 4096;
  spec.calls = n;
  spec.prefix = "r_";
  for (int f = 0; f < 4096; ++f) spec.call_targets.push_back("r_f" + std::to_string(f));
  run_link(state, {}, {object("relocs" + std::to_string(n), spec)}, n);
}
BENCHMARK(BM_ZelkRelocs)->Arg(125000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

// One object of N code sections, every other one called from _start;
// range(1) 1 links with --gc-sections, which drops the others.
void BM_ZelkSections(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const bool gc = state.range(1) != 0;
  state.SetLabel(gc ? "--gc-sections" : "all kept");
  const objgen::LinkObjectSpec spec = objgen::sections_set_object(n);
  std::vector<std::string> options;
  if (gc) options.push_back("--gc-sections");
  run_link(state, options, {object("sections" + std::to_string(n), spec)}, n);
}
BENCHMARK(BM_ZelkSections)->ArgsProduct({{20000, 160000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// N global data symbols over four objects.
void BM_ZelkGlobals(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::vector<std::string> files;
  for (int k = 0; k < 4; ++k)
    files.push_back(object("globals" + std::to_string(n) + "-" + std::to_string(k), objgen::globals_set_member(k, n)));
  run_link(state, {}, files, n);
}
BENCHMARK(BM_ZelkGlobals)->Arg(100000)->Arg(800000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

// A static library of N members, each calling the next: _start calls the
// first, so the whole chain is pulled in one member at a time.
void BM_ZelkArchiveChain(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  std::vector<std::string> &files = inputs["chain" + std::to_string(n)];
  if (files.empty()) {
    files.push_back(object("chain-main", objgen::chain_set_main()));
    const std::vector<objgen::LinkObjectSpec> members = objgen::chain_set_members(n);
    std::string path = bench::work_path("chain" + std::to_string(n) + ".a");
    make_in_child([&](std::string *error) { return objgen::write_link_archive(path, members, nullptr, error); });
    files.push_back(path);
  }
  run_link(state, {}, files, n);
}
BENCHMARK(BM_ZelkArchiveChain)->Arg(2500)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

}  // namespace
