// Linker scripts made by a small generator: MEMORY regions, PHDRS, output sections with
// addresses, types, constraints, load addresses, regions, segments and fills, input patterns
// that send any section anywhere (.eh_frame, .tdata, .got included), data statements,
// assignments and expressions with edge values. Each script links a few small objects, with a
// few option sets. Every run ends with status 0, or with status 1, a message and no output;
// none ends with an internal error, a failed assertion, a sanitizer report or a signal.
//
// The links call zelk's entry in forked children (as the damaged-object links do); the seed
// is fixed, so every machine links the same scripts. OBJTOOLS_FUZZ_ROUNDS multiplies their
// number.
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "entry_runner.h"
#include "link_checks.h"
#include "zelk/zelkdrv.h"
#include "zelk_support.h"

namespace {

using program_tests::FuzzRandom;
using program_tests::RunResult;
using program_tests::ScratchDir;

int zelk_entry(int argc, char **argv) { zelk_main(argc, argv); }

// The generator: each call picks among the forms a script may take, from one seeded stream.
class ScriptGenerator {
 public:
  explicit ScriptGenerator(uint64_t seed) : d_(seed) {}

  std::string script() {
    regions_.clear();
    phdrs_.clear();
    std::string text;
    if (chance(3)) text += memory();
    if (!regions_.empty() && chance(4)) text += "REGION_ALIAS(\"alias\", " + regions_[0] + ")\n";
    if (chance(3)) text += program_headers();
    if (chance(4)) text += "ENTRY(" + symbol() + ")\n";
    text += "SECTIONS {\n";
    for (uint64_t n = 1 + d_.below(6); n > 0; --n) text += statement();
    text += "}\n";
    if (chance(6)) text += "ASSERT(" + expression(2) + ", \"generated\")\n";
    if (chance(12)) text += "INSERT " + std::string(chance(2) ? "AFTER " : "BEFORE ") + section_name() + "\n";
    if (chance(12)) text += "NOCROSSREFS(" + section_name() + " " + section_name() + ")\n";
    return text;
  }

 private:
  bool chance(uint64_t one_in) { return d_.below(one_in) == 0; }
  template <size_t N>
  const char *pick(const char *const (&list)[N]) {
    return list[d_.below(N)];
  }

  std::string number() {
    static const char *const numbers[] = {"0", "1", "2", "4", "8", "16", "0x100", "0x1000", "0x10000",
                                          "0x7fffffff", "0x80000000", "0xffffffff", "0x7fffffffffffffff",
                                          "0xffffffffffffffff", "0x8000000000000000", "-1", "3", "64"};
    return pick(numbers);
  }
  std::string symbol() {
    static const char *const symbols[] = {"_start", "d", "f", "x", "undefined_one", "__bss_start", "end"};
    return pick(symbols);
  }
  std::string section_name() {
    static const char *const names[] = {".text", ".data", ".bss", ".sdata", ".tdata", ".tbss", ".eh_frame",
                                        ".rodata", ".got", ".x", ".init_array", ".dynamic", ".note.x",
                                        ".eh_frame_hdr", ".sbss", ".y"};
    return pick(names);
  }
  std::string expression(int depth) {
    if (depth <= 0 || chance(3)) {
      switch (d_.below(10)) {
        case 0: return ".";
        case 1: return symbol();
        case 2: return "ADDR(" + section_name() + ")";
        case 3: return "SIZEOF(" + section_name() + ")";
        case 4: return "LOADADDR(" + section_name() + ")";
        case 5: return std::string("CONSTANT(") + (chance(2) ? "COMMONPAGESIZE" : "MAXPAGESIZE") + ")";
        case 6:
          if (!regions_.empty()) return std::string(chance(2) ? "ORIGIN(" : "LENGTH(") + regions_[0] + ")";
          return number();
        default: return number();
      }
    }
    static const char *const binary[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "==", "<", "&&"};
    switch (d_.below(8)) {
      case 0: return "ALIGN(" + expression(depth - 1) + ")";
      case 1: return "MAX(" + expression(depth - 1) + ", " + expression(depth - 1) + ")";
      case 2: return "(" + expression(depth - 1) + " ? " + expression(depth - 1) + " : " + expression(depth - 1) + ")";
      case 3: return "DEFINED(" + symbol() + ")";
      case 4: return "DATA_SEGMENT_ALIGN(" + expression(depth - 1) + ", " + expression(depth - 1) + ")";
      case 5: return "ABSOLUTE(" + expression(depth - 1) + ")";
      case 6:
        switch (d_.below(6)) {
          case 0: return "SEGMENT_START(\"text-segment\", " + expression(depth - 1) + ")";
          case 1: return "DATA_SEGMENT_END(" + expression(depth - 1) + ")";
          case 2: return "DATA_SEGMENT_RELRO_END(" + expression(depth - 1) + ", " + expression(depth - 1) + ")";
          case 3: return "NEXT(" + expression(depth - 1) + ")";
          case 4: return "ALIGNOF(" + section_name() + ")";
          default: return "LOG2CEIL(" + expression(depth - 1) + ")";
        }
      default: return "(" + expression(depth - 1) + " " + pick(binary) + " " + expression(depth - 1) + ")";
    }
  }
  std::string memory() {
    std::string text = "MEMORY {\n";
    static const char *const names[] = {"ram", "rom", "r2"};
    static const char *const attributes[] = {"", " (rwx)", " (rx)", " (!w)", " (a)", " (w)"};
    for (uint64_t n = 1 + d_.below(3); n > 0; --n) {
      std::string name = names[regions_.size() % 3];
      if (regions_.size() >= 3) break;
      regions_.push_back(name);
      text += "  " + name + pick(attributes) + " : ORIGIN = " + number() + ", LENGTH = " + number() + "\n";
    }
    return text + "}\n";
  }
  std::string program_headers() {
    std::string text = "PHDRS {\n";
    static const char *const names[] = {"text", "data", "tls", "note"};
    static const char *const types[] = {"PT_LOAD", "PT_LOAD", "PT_TLS", "PT_NOTE", "PT_GNU_STACK", "PT_PHDR",
                                        "PT_DYNAMIC", "PT_GNU_RELRO", "PT_NULL"};
    static const char *const extras[] = {"", " FILEHDR", " PHDRS", " FILEHDR PHDRS", " FLAGS(7)", " AT(0x1000)"};
    for (uint64_t n = 1 + d_.below(4); n > 0 && phdrs_.size() < 4; --n) {
      std::string name = names[phdrs_.size()];
      phdrs_.push_back(name);
      text += "  " + name + " " + pick(types) + pick(extras) + ";\n";
    }
    return text + "}\n";
  }
  std::string pattern() {
    static const char *const patterns[] = {".text", ".text*", ".data", ".sdata", ".bss", "*", ".eh_frame",
                                           ".tdata", ".tbss", "COMMON", ".rodata*", ".init_array", ".sbss",
                                           ".got", ".note*", ".riscv.attributes"};
    return pick(patterns);
  }
  std::string content() {
    switch (d_.below(16)) {
      case 12: return "*(EXCLUDE_FILE(aux.o) " + pattern() + ") ";
      case 13: return "*(SORT_BY_ALIGNMENT(" + pattern() + ")) ";
      case 14: return "INPUT_SECTION_FLAGS(SHF_WRITE) *(" + pattern() + ") ";
      case 15: return chance(2) ? "CREATE_OBJECT_SYMBOLS " : "PROVIDE_HIDDEN(" + symbol() + " = .); ";
      case 0: return "KEEP(*(" + pattern() + ")) ";
      case 1: return "*(SORT(" + pattern() + ")) ";
      case 2: return std::string(pick({"BYTE", "SHORT", "LONG", "QUAD"})) + "(" + expression(2) + ") ";
      case 3: return ". = " + expression(2) + "; ";
      case 4: return symbol() + " = " + expression(2) + "; ";
      case 5: return "FILL(" + number() + ") ";
      case 6: return "PROVIDE(" + symbol() + " = " + expression(1) + "); ";
      case 7: return std::string(chance(2) ? "main.o" : "aux.o") + "(" + pattern() + ") ";
      case 8: return ". = ALIGN(" + number() + "); ";
      case 9: return "ASSERT(" + expression(1) + ", \"inner\"); ";
      default: return "*(" + pattern() + (chance(2) ? " " + pattern() : "") + ") ";
    }
  }
  std::string output_section() {
    std::string name = chance(10) ? "/DISCARD/" : section_name();
    std::string text = "  " + name;
    if (chance(3)) text += " " + expression(2);
    if (chance(5)) text += std::string(" (") + pick({"NOLOAD", "INFO", "COPY", "DSECT", "READONLY"}) + ")";
    text += " :";
    if (chance(4)) text += " AT(" + expression(2) + ")";
    if (chance(6)) text += " ALIGN(" + number() + ")";
    if (chance(8)) text += " SUBALIGN(" + number() + ")";
    if (chance(5)) text += chance(2) ? " ONLY_IF_RO" : " ONLY_IF_RW";
    text += " { ";
    for (uint64_t n = d_.below(4); n > 0; --n) text += content();
    text += "}";
    if (!regions_.empty() && chance(2)) text += " >" + regions_[d_.below(regions_.size())];
    if (!regions_.empty() && chance(4)) text += " AT>" + regions_[d_.below(regions_.size())];
    if (!phdrs_.empty())
      for (uint64_t n = d_.below(3); n > 0; --n) text += " :" + phdrs_[d_.below(phdrs_.size())];
    if (chance(6)) text += " =" + number();
    return text + "\n";
  }
  std::string statement() {
    switch (d_.below(8)) {
      case 0: return "  . = " + expression(2) + ";\n";
      case 1: return "  " + symbol() + " = " + expression(2) + ";\n";
      case 2:
        return "  OVERLAY " + expression(1) + " : AT(" + expression(1) + ") { .ov1 { *(" + pattern() + ") } .ov2 { *(" +
               pattern() + ") } }\n";
      default: return output_section();
    }
  }

  FuzzRandom d_;
  std::vector<std::string> regions_;
  std::vector<std::string> phdrs_;
};

// The objects the scripts link: code that calls across them and loads through the GOT, data,
// small data, zeros, read-only data, thread-local data, frames, a note and a common symbol.
constexpr const char *kMainSource =
    "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\t.cfi_startproc\n"
    "\tcall f\n\tla a0, d\n\tlw a0, 0(a0)\n\tli a7, 93\n\tecall\n\t.cfi_endproc\n"
    "\t.data\n\t.globl d\nd:\t.word 40\n"
    "\t.section .sdata,\"aw\"\n\t.word 1\n"
    "\t.bss\n\t.zero 16\n"
    "\t.section .rodata\n\t.string \"text\"\n"
    "\t.section .tdata,\"awT\",@progbits\n\t.word 2\n"
    "\t.section .tbss,\"awT\",@nobits\n\t.zero 8\n"
    "\t.section .note.x,\"a\",@note\n\t.word 2, 0, 1\n\t.string \"x\"\n\t.balign 4\n";
constexpr const char *kAuxSource =
    "\t.text\n\t.globl f\n\t.type f,@function\nf:\n\t.cfi_startproc\n"
    "\t.option push\n\t.option pic\n\tla a1, x\n\t.option pop\n"
    "\tret\n\t.cfi_endproc\n"
    "\t.section .sdata,\"aw\"\n\t.globl x\nx:\t.word 3, 4\n"
    "\t.comm common_one, 8, 8\n";

class ZelkHostileScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same two objects for each ELF class; the 32-bit ones hold 4-byte pointers.
    const struct {
      const char *suffix;
      std::vector<std::string> options;
      const char *pointer;
    } classes[] = {{"", {"-march=rv64gc", "-mabi=lp64d"}, ".dword"},
                   {"32", {"-march=rv32imac", "-mabi=ilp32"}, ".word"}};
    for (const auto &c : classes) {
      const std::string main_source =
          std::string(kMainSource) + "\t.section .init_array,\"aw\",@init_array\n\t" + c.pointer + " _start\n";
      ASSERT_TRUE(zelk_tests::assemble(dir_, std::string("main") + c.suffix + ".o", main_source, c.options));
      ASSERT_TRUE(zelk_tests::assemble(dir_, std::string("aux") + c.suffix + ".o", kAuxSource, c.options));
    }
  }

  ScratchDir dir_;
};

// Scripts that once reached internal errors, assertions and a write past a buffer: each is now
// a message that names the output section or the input file and section, status 1, and no
// output, or a clean link.
TEST_F(ZelkHostileScripts, ScriptsThatReachedInternalErrors) {
  ASSERT_TRUE(zelk_tests::assemble(dir_, "small.o", ".section .sdata,\"aw\"\n.word 1\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble(dir_, "pic.o",
                                   ".option pic\n.globl _start\n_start: la a0, x\n.data\nx: .word 1\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  struct Row {
    const char *script;
    std::vector<std::string> inputs;
    std::vector<std::string> messages;  // each appears in the output
    int status = 1;
  };
  const Row rows[] = {
      {"SECTIONS { .x : { BYTE(0) } .x : ONLY_IF_RO { BYTE(1) } }", {"main.o"},
       {"zelk: output section `.x' was dropped as empty, but another statement of that name gives it contents\n"}},
      {"SECTIONS { .eh_frame : { *(.sdata) } }", {"small.o", "aux.o"},
       {"zelk: small.o(.sdata): a 4-byte section ends .eh_frame before the entries after it\n"}},
      {"SECTIONS { .eh_frame : { *(*) } }", {"pic.o"},
       {"zelk: pic.o(.text): no room for a GOT entry at offset 0x8 of .got\n"}},
      // Frame data is padded to the inputs' alignment, not to the 64 KiB the script asks of
      // the output section, and written within its buffer.
      {"ENTRY(_start) SECTIONS { .eh_frame : ALIGN(0x10000) { } }", {"main.o", "aux.o"}, {}, 0},
      // SUBALIGN gives the inputs themselves 64 KiB alignment: the padding is then written
      // into a buffer of the padded size, not past the bytes read from the file.
      {"ENTRY(_start) SECTIONS { .eh_frame : SUBALIGN(0x10000) { } }", {"main.o", "aux.o"}, {}, 0},
      // A load address that names itself, through DATA_SEGMENT_ALIGN, once recursed until the
      // stack ran out (found by the generator, kept whole).
      {"PHDRS {\n  text PT_DYNAMIC PHDRS;\n  data PT_NULL PHDRS;\n  tls PT_LOAD AT(0x1000);\n}\n"
       "SECTIONS {\n"
       "  OVERLAY ABSOLUTE(0x7fffffff) : AT(DEFINED(__bss_start)) { .ov1 { *(.eh_frame) } .ov2 { *(.bss) } }\n"
       "  .data (0 + (0 ? 0x100 : LOADADDR(.y))) : AT(DATA_SEGMENT_ALIGN(LOG2CEIL(0x80000000), LOADADDR(.data))) "
       "{ LONG((DEFINED(f) ? (0x1000 ? end : LOADADDR(.x)) : 0x8000000000000000)) } :data :text\n"
       "  .x DATA_SEGMENT_RELRO_END(ALIGN(LOADADDR(.data)), MAX(end, ADDR(.got))) : { FILL(0x8000000000000000) }\n"
       "}",
       {"main.o", "aux.o", "--eh-frame-hdr"},
       {"zelk:s.ld:8: the load address of section `.data' refers to itself\n"}},
      // ALIGN(-1) asks for no alignment, not for a power of 2^32 - 1 (a shift past 64 bits
      // when the notes are put in segments); above 2^63 no address can be aligned.
      {"SECTIONS { .text : ALIGN(-1) { *(.text) } .note.x : ALIGN(0xffffffffffffffff) { *(.note.x) } }",
       {"main.o", "aux.o"}, {}, 0},
      {"SECTIONS { .text : ALIGN(0x8000000000000001) { *(.text) } }", {"main.o", "aux.o"},
       {"zelk:s.ld:1: section alignment is too large\n"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.script);
    dir_.write("s.ld", std::string(row.script) + "\n");
    std::vector<std::string> args = {"-m", "elf64lriscv", "-T", "s.ld"};
    args.insert(args.end(), row.inputs.begin(), row.inputs.end());
    args.insert(args.end(), {"-o", "refused.out"});
    unlink((dir_.path() + "/refused.out").c_str());
    RunResult r = zelk_tests::zelk(dir_, args);
    EXPECT_EQ(r.status, row.status) << r.err;
    for (const std::string &message : row.messages) EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    zelk_tests::check_link(r, row.script);
    if (row.status == 1) {
      EXPECT_NE(access((dir_.path() + "/refused.out").c_str(), F_OK), 0);
    }
  }
}

TEST_F(ZelkHostileScripts, GeneratedScriptsGiveAMessageNotAFault) {
  program_tests::DamagedInputRuns damaged_runs;
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-r"}, {"--gc-sections"}, {"-pie"}, {"--no-relax", "-z", "relro"}, {"--eh-frame-hdr"}, {"-shared"},
      {"-N"}};
  ScriptGenerator generator(0x5c41b7);
  FuzzRandom choices(0x0b7ec75);
  const size_t count = 150 * static_cast<size_t>(program_tests::fuzz_rounds());
  const std::string out = dir_.path() + "/out";
  for (size_t i = 0; i < count; ++i) {
    const std::string text = generator.script();
    dir_.write("s.ld", text);
    // One link in four is of the 32-bit objects under the default emulation.
    const bool rv32 = choices.below(4) == 0;
    std::vector<std::string> args = {"-m", rv32 ? "elf32lriscv" : "elf64lriscv", "-T", "s.ld"};
    const std::vector<std::string> &options = option_sets[choices.below(option_sets.size())];
    args.insert(args.end(), options.begin(), options.end());
    if (rv32)
      args.insert(args.end(), {"main32.o", "aux32.o", "-o", "out"});
    else
      args.insert(args.end(), {"main.o", "aux.o", "-o", "out"});
    unlink(out.c_str());
    RunResult r = program_tests::run_entry(zelk_entry, args, dir_.path(), "zelk", {"LC_ALL=C"});
    std::string what = "script " + std::to_string(i) + (rv32 ? " rv32" : "");
    for (const std::string &option : options) what += " " + option;
    what += ":\n" + text;
    // "error in FILE(SECTION); no .eh_frame_hdr table will be created" is the documented
    // notice that a section placed in .eh_frame is no frame data: the lookup table is left
    // out and the link goes on, so it is no error of the run.
    RunResult checked = r;
    checked.err.clear();
    for (size_t at = 0; at < r.err.size();) {
      size_t end = r.err.find('\n', at);
      end = end == std::string::npos ? r.err.size() : end + 1;
      const std::string line = r.err.substr(at, end - at);
      if (line.find(": error in ") == std::string::npos ||
          line.find("; no .eh_frame_hdr table will be created\n") == std::string::npos)
        checked.err += line;
      at = end;
    }
    zelk_tests::check_link(checked, what);
    if (r.status == 1) {
      EXPECT_NE(access(out.c_str(), F_OK), 0) << what << "\nan output after a failed link";
    }
    if (HasFailure()) return;
  }
}

}  // namespace
