// RISC-V linker relaxation of one large .text: N groups of a call, an `la` pair and an
// alignment fill, assembled once by the release quax; each iteration enters the object into
// a fresh link, scans its relocations, runs the three relaxation passes and relocates the
// section. "per_item" is the time per group and should stay flat from N to 8N.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/riscv/riscv-link.h>
#include <vexa/section.h>
#include <vexa/target.h>

// POSIX leaves this declaration to the program; posix_spawn below passes it on so the assembler
// runs with this process's environment.
extern char **environ;

namespace {

#ifdef QUAX_PATH
const char *const relax_quax = QUAX_PATH;
#else
const char *const relax_quax = "";
#endif

// An empty TMPDIR counts as unset and falls back to /tmp. The process id keeps two benchmark runs
// at the same time from sharing files: process 123 and stem "5000.s" give
// /tmp/objtools-bench-relax-123-5000.s.
std::string scratch_name(const std::string &stem) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/objtools-bench-relax-" +
         std::to_string(static_cast<long>(getpid())) + "-" + stem;
}

// The object of `groups` groups, assembled on first use; "" when that failed.
const std::string &relax_object(uint64_t groups) {
  static std::map<uint64_t, std::string> made;
  auto found = made.find(groups);
  if (found != made.end()) return found->second;
  // The entry is made before the work, so a failure leaves "" behind and later calls for this size
  // return it without trying again. References into a std::map stay valid as other sizes are
  // added, which lets callers hold the result.
  std::string &path = made[groups];
  if (*relax_quax == '\0' || access(relax_quax, X_OK) != 0) return path;
  const std::string source = scratch_name(std::to_string(groups) + ".s");
  const std::string object = scratch_name(std::to_string(groups) + ".o");
  {
    std::ofstream out(source);
    out << ".globl _start\n_start:\n";
    for (uint64_t i = 0; i < groups; i++) out << "call f\nla a0, x\nlw a0, 0(a0)\n.p2align 3\n";
    // The global pointer symbol sits 4 bytes past x, so x is well within the signed 12-bit offset
    // of a gp-relative access.
    out << "f: ret\n.data\n.globl x\nx: .word 0\n.globl __global_pointer$\n__global_pointer$: .word 0\n";
  }
  std::vector<std::string> args = {relax_quax, "-march=rv64imac", "-o", object, source};
  // argv points into the strings of args, so args must not change or go out of scope before the
  // spawn. The list has to end with a null pointer.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // If the spawn fails, status stays -1, which WIFEXITED does not take for a normal exit, so the
  // path remains empty.
  int status = -1;
  if (posix_spawn(&pid, relax_quax, nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  std::remove(source.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    path = object;
    // Registered after the static map was constructed, so at exit it runs before the map is
    // destroyed. Each size made registers it once more; the repeated removals find nothing left to
    // delete.
    std::atexit([] {
      for (auto &entry : made)
        if (!entry.second.empty()) std::remove(entry.second.c_str());
    });
  }
  return path;
}

// Owns the handles of one link. It is built anew in each iteration, so relaxation never starts
// from a section an earlier iteration has already shrunk or relocated. Opening and closing are
// therefore part of the measured time.
struct RelaxLink {
  vexa_link_callbacks callbacks{};
  vexa_link_info info{};
  vexa *output = nullptr;
  vexa *input = nullptr;
  std::string path = scratch_name("out");

  // The order matters: the link table is created from the output's target, and info must be filled
  // in before the input's symbols are entered through it. On false the object may be half open,
  // which the destructor allows for.
  bool open(const std::string &object) {
    output = vexa_open_for_write(path.c_str(), "elf64-littleriscv");
    if (output == nullptr || !vexa_assign_format(output, VEXA_FORMAT_OBJECT)) return false;
    info.link_table = output->target->new_link_table(output);
    if (info.link_table == nullptr) return false;
    info.output_kind = LINK_OUTPUT_PDE;
    info.callback_table = &callbacks;
    info.output_handle = output;
    // The tail pointer starts at the head slot, so storing through it below makes the input the
    // first list element; it then moves on to that input's next slot.
    info.input_tail = &info.first_input;
    input = vexa_open_for_read(object.c_str(), "elf64-littleriscv");
    if (input == nullptr || !vexa_recognize_format(input, VEXA_FORMAT_OBJECT)) return false;
    *info.input_tail = input;
    info.input_tail = &input->link_slot.next_input;
    return elf_link_add_object_symbols(input, &info);
  }
  // Also runs after a failed open, hence the null tests. The link table is released while the
  // output handle it belongs to is still open.
  ~RelaxLink() {
    if (input != nullptr) vexa_close_without_writing(input);
    if (output != nullptr) {
      if (output->link_output && output->link_slot.table != nullptr) output->link_slot.table->release_table(output);
      vexa_close_without_writing(output);
    }
    unlink(path.c_str());
  }
};

void BM_RiscvScanRelaxRelocate(benchmark::State &state) {
  const uint64_t groups = static_cast<uint64_t>(state.range(0));
  const std::string &object = relax_object(groups);
  if (object.empty()) {
    state.SkipWithError("quax is not built or failed");
    return;
  }
  for (auto _ : state) {
    RelaxLink link;
    if (!link.open(object)) {
      state.SkipWithError("cannot open the link");
      break;
    }
    vexa_section *text = vexa_find_section_named(link.input, ".text");
    vexa_section *data = vexa_find_section_named(link.input, ".data");
    // .text goes to 0x10000 and .data to 0x10000 + 0x1000000 = 0x1010000, so .text may reach 16
    // MiB before the two overlap.
    uint64_t address = 0x10000;
    for (vexa_section *s : {text, data}) {
      vexa_section *out = vexa_add_new_section_flags(link.output, s->name, s->flags);
      out->address = address;
      out->align_log2 = s->align_log2;
      s->out_section = out;
      s->offset_in_output = 0;
      address += 0x1000000;
    }
    elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(link.input, text, nullptr, nullptr, true);
    if (relocs == nullptr || !riscv_elf_scan_relocs(link.input, &link.info, text, relocs)) {
      state.SkipWithError("scan failed");
      break;
    }
    bool failed = false;
    // Passes 0, 1 and 2 run in order, and each repeats until the callee clears again. A failure
    // ends both loops.
    for (int pass = 0; pass < 3 && !failed; pass++) {
      link.info.relax_pass = pass;
      bool again = true;
      while (again && !failed) failed = !riscv_elf_relax_input_section(link.input, text, &link.info, &again);
    }
    elf_file_data *fd = elf_tdata(link.input);
    // In an ELF symbol table sh_info is the number of leading local symbols. The array built here
    // gives each of them its section, or null for an undefined symbol, a reserved index such as
    // 0xfff1 (absolute), or a missing header.
    const uint64_t locals = fd->symtab_hdr.sh_info;
    auto *syms = reinterpret_cast<elf_sym_entry *>(fd->symtab_hdr.contents);
    std::vector<vexa_section *> sections(locals, nullptr);
    for (uint64_t i = 0; syms != nullptr && i < locals; i++)
      if (syms[i].st_shndx != 0 && syms[i].st_shndx < fd->section_count && fd->section_headers[syms[i].st_shndx])
        sections[i] = fd->section_headers[syms[i].st_shndx]->section;
    // Read only after the passes, so that relocation works on the relaxed bytes. The relocations
    // likewise come from the section's own data, not from the pointer loaded before.
    unsigned char *contents = elf_section_data_of(text)->this_hdr.contents;
    if (failed || contents == nullptr ||
        !riscv_elf_relocate_section(link.output, &link.info, link.input, text, contents,
                                    elf_section_data_of(text)->relocs, syms, sections.data())) {
      state.SkipWithError("relaxation or relocation failed");
      break;
    }
    benchmark::DoNotOptimize(text->size);
  }
  state.SetComplexityN(static_cast<int64_t>(groups));
  state.SetItemsProcessed(static_cast<int64_t>(groups * state.iterations()));
  // The inverted rate is time / (groups * iterations): 20000 groups at 10 ms an iteration show as
  // 0.5 microseconds.
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RiscvScanRelaxRelocate)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
