// The dynamic side of the ELF link through the linker: start/stop symbols of a section with
// their visibility, INPUT_SECTION_FLAGS in a script, PT_GNU_STACK, and executables that need
// shared libraries made by the tests' ELF builder (read back, never run: no loader here).
#include "zelk_support.h"

#include <sstream>

#include "elf_fixture.h"
#include "run_checks.h"

namespace {

using elf_fixture::Bytes;
using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::tool;
using zelk_tests::zelk;

// Two objects put 10 and 32 in `my_set`; _start sums the set and exits with the sum.
bool set_objects(const ScratchDir &dir) {
  return assemble(dir, "s1.o",
                  " .section my_set,\"aw\"\n .dword 10\n .text\n .globl _start\n_start:\n"
                  " la a0, __start_my_set\n la a1, __stop_my_set\n li a2, 0\n"
                  "1: beq a0, a1, 2f\n ld a3, 0(a0)\n add a2, a2, a3\n addi a0, a0, 8\n j 1b\n"
                  "2: mv a0, a2\n li a7, 93\n ecall\n",
                  {"-march=rv64gc"}) &&
         assemble(dir, "s2.o", " .section my_set,\"aw\"\n .dword 32\n", {"-march=rv64gc"});
}

// The symbol table lines of yorrick -s naming `name`.
std::string symbol_line(const ScratchDir &dir, const std::string &file, const std::string &name) {
  RunResult r = tool("yorrick", dir, {"-s", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string found;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(start, end - start);
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) found = line;
    start = end + 1;
  }
  return found;
}

TEST(ZelkDynamic, StartAndStopSymbolsOfASection) {
  ScratchDir dir;
  ASSERT_TRUE(set_objects(dir));
  // The program does not set gp, so gp-relative relaxation is kept out.
  RunResult r = zelk(dir, {"--no-relax", "-m", "elf64lriscv", "-o", "st", "s1.o", "s2.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(symbol_line(dir, "st", "__start_my_set").find(" PROTECTED "), std::string::npos);
  EXPECT_NE(symbol_line(dir, "st", "__stop_my_set").find(" PROTECTED "), std::string::npos);
  RunResult run;
  if (zelk_tests::run_riscv(dir, "st", 64, &run)) EXPECT_EQ(run.status, 42) << run.err;

  r = zelk(dir, {"--no-relax", "-z", "start-stop-visibility=hidden", "-m", "elf64lriscv", "-o", "hidden", "s1.o",
                 "s2.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(symbol_line(dir, "hidden", "__start_my_set").find(" HIDDEN "), std::string::npos);
}

TEST(ZelkDynamic, InputSectionFlagsInAScript) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "f.o",
                       " .section .xa,\"a\"\n .byte 1\n .section .xb,\"aw\"\n .byte 2\n"
                       " .text\n .globl _start\n_start: nop\n",
                       {"-march=rv64gc"}));
  dir.write("f.ld",
            "SECTIONS {\n  .text : { *(.text) }\n"
            "  .ro : { INPUT_SECTION_FLAGS (SHF_ALLOC & !SHF_WRITE) *(.x*) }\n  .rw : { *(.x*) }\n}\n");
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-T", "f.ld", "-o", "f", "f.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult s = tool("yorrick", dir, {"-S", "f"});
  ASSERT_EQ(s.status, 0) << s.err;
  // .ro holds the read-only .xa (one byte, flags A), .rw the writable .xb (flags WA).
  const size_t ro = s.out.find("] .ro ");
  const size_t rw = s.out.find("] .rw ");
  ASSERT_NE(ro, std::string::npos) << s.out;
  ASSERT_NE(rw, std::string::npos) << s.out;
  const std::string ro_sizes = s.out.substr(s.out.find('\n', ro) + 1, 70);
  const std::string rw_sizes = s.out.substr(s.out.find('\n', rw) + 1, 70);
  EXPECT_NE(ro_sizes.find("0000000000000001  0000000000000000   A "), std::string::npos) << ro_sizes;
  EXPECT_NE(rw_sizes.find("0000000000000001  0000000000000000  WA "), std::string::npos) << rw_sizes;

  dir.write("bogus.ld",
            "SECTIONS {\n  .text : { *(.text) }\n"
            "  .ro : { INPUT_SECTION_FLAGS (SHF_ALLOC & !SHF_BOGUS) *(.x*) }\n  .rw : { *(.x*) }\n}\n");
  r = zelk(dir, {"-m", "elf64lriscv", "-T", "bogus.ld", "-o", "g", "f.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unrecognized INPUT_SECTION_FLAG SHF_BOGUS\n"), std::string::npos) << r.err;
}

TEST(ZelkDynamic, StackSegment) {
  ScratchDir dir;
  ASSERT_TRUE(set_objects(dir));
  ASSERT_TRUE(assemble(dir, "note.o", " .section .note.GNU-stack,\"\",@progbits\n", {"-march=rv64gc"}));
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> inputs;
    std::string flags;  // "" for no PT_GNU_STACK
  } cases[] = {
      {{}, {"s1.o", "s2.o"}, ""},
      {{"-z", "noexecstack"}, {"s1.o", "s2.o"}, "RW "},
      {{"-z", "execstack"}, {"s1.o", "s2.o"}, "RWE"},
      {{}, {"s1.o", "s2.o", "note.o"}, "RW "},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"--no-relax", "-m", "elf64lriscv", "-o", "k"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult l = tool("yorrick", dir, {"-l", "k"});
    ASSERT_EQ(l.status, 0) << l.err;
    const size_t at = l.out.find("GNU_STACK");
    if (c.flags.empty()) {
      EXPECT_EQ(at, std::string::npos) << l.out;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << l.out;
    const size_t line2 = l.out.find('\n', at) + 1;
    const std::string second = l.out.substr(line2, l.out.find('\n', line2) - line2);
    EXPECT_NE(second.find("  " + c.flags + "    0x10"), std::string::npos) << second;
  }
}


// ---------------------------------------------------------------------------------------
// Executables against shared libraries
// ---------------------------------------------------------------------------------------

void put(Bytes &b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An ELF64 RISC-V shared library with a soname, functions in .text and, when `versions` is
// not empty, those version definitions after the base one and each function's version index.
struct Library {
  std::string soname;
  std::vector<std::pair<std::string, uint16_t>> functions;
  std::vector<std::string> versions;
  std::vector<std::string> undefined;
  int bits = 64;
  // Symbols that a `.gnu.warning.SYMBOL` section of the library warns about, with its text.
  std::vector<std::pair<std::string, std::string>> warnings = {};
  // 8-byte data objects (STT_OBJECT), after the functions.
  std::vector<std::string> objects = {};
  // Data objects placed by their offset in a section of their own: .rodata is read-only,
  // any other name writable. Sections are laid out 0x1000 apart after .text.
  struct Placed {
    std::string name;
    std::string section;
    uint64_t offset;
    uint64_t size;
    uint8_t bind;
    uint16_t version;  // its .gnu.version entry (0x8000 marks a hidden version)
  };
  std::vector<Placed> placed = {};
  // DT_NEEDED entries of the library.
  std::vector<std::string> needed = {};

  Bytes build() const {
    using namespace elf_fixture;
    ElfBuilder b(bits, ET_DYN);
    // As the objects: rv64gc (RVC, double-float ABI), or rv32imac/ilp32 (RVC).
    b.e_flags = bits == 64 ? 0x5 : 0x1;
    const int word = bits / 8;
    std::vector<Symbol> syms;
    for (const auto &f : functions)
      syms.push_back({f.first, 0x1000 + 4 * syms.size(), 4, STB_GLOBAL, STT_FUNC, 1, 0});
    for (const auto &u : undefined) syms.push_back({u, 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF, 0});
    for (size_t i = 0; i < objects.size(); ++i)
      syms.push_back({objects[i], 0x1020 + 8 * i, 8, STB_GLOBAL, STT_OBJECT, 1, 0});
    // The placed sections follow .text (index 1), in the order they are first named.
    std::vector<std::string> data_sections;
    std::vector<uint64_t> data_sizes;
    for (const Placed &p : placed) {
      const auto at = std::find(data_sections.begin(), data_sections.end(), p.section);
      const size_t k = static_cast<size_t>(at - data_sections.begin());
      if (at == data_sections.end()) {
        data_sections.push_back(p.section);
        data_sizes.push_back(0);
      }
      data_sizes[k] = std::max(data_sizes[k], p.offset + p.size);
      syms.push_back({p.name, 0x2000 + 0x1000 * k + p.offset, p.size, p.bind, STT_OBJECT,
                      static_cast<uint16_t>(2 + k), 0});
    }
    SymbolTableBytes table = encode_symbols(bits, syms);
    Bytes strings = table.strings;
    auto add_string = [&](const std::string &text) {
      const auto at = static_cast<uint32_t>(strings.size());
      strings.insert(strings.end(), text.begin(), text.end());
      strings.push_back(0);
      return at;
    };
    const uint32_t soname_at = add_string(soname);
    std::vector<std::pair<std::string, uint32_t>> defs{{soname, soname_at}};
    for (const auto &v : versions) defs.emplace_back(v, add_string(v));
    Bytes dynamic;
    for (const std::string &name : needed) {
      put(dynamic, 1, word);  // DT_NEEDED
      put(dynamic, add_string(name), word);
    }
    put(dynamic, 14, word);  // DT_SONAME
    put(dynamic, soname_at, word);
    put(dynamic, 0, word);  // DT_NULL
    put(dynamic, 0, word);
    b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(64, 0), 0x1000, 4);
    for (size_t k = 0; k < data_sections.size(); ++k)
      b.add_section(data_sections[k], SHT_PROGBITS, data_sections[k] == ".rodata" ? SHF_ALLOC : SHF_ALLOC | SHF_WRITE,
                    Bytes(data_sizes[k], 0), 0x2000 + 0x1000 * k, 8);
    const unsigned dynsym = b.add_section(".dynsym", SHT_DYNSYM, SHF_ALLOC, table.symbols, 0, 8);
    const unsigned dynstr = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, strings);
    b.set_link(dynsym, dynstr, 1, bits == 64 ? 24 : 16);
    b.set_link(b.add_section(".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, dynamic, 0, word), dynstr, 0, 2 * word);
    for (const auto &[symbol, text] : warnings) {
      Bytes message(text.begin(), text.end());
      message.push_back(0);
      b.add_section(".gnu.warning." + symbol, SHT_PROGBITS, 0, message);
    }
    if (!versions.empty()) {
      Bytes versym, verdef;
      put(versym, 0, 2);
      for (const auto &f : functions) put(versym, f.second, 2);
      for (size_t i = 0; i < undefined.size() + objects.size(); ++i) put(versym, 1, 2);
      for (const Placed &p : placed) put(versym, p.version, 2);
      b.set_link(b.add_section(".gnu.version", 0x6fffffff, SHF_ALLOC, versym, 0, 2), dynsym, 0, 2);
      for (size_t i = 0; i < defs.size(); ++i) {
        for (uint64_t half : {uint64_t{1}, uint64_t{i == 0 ? 1u : 0u}, uint64_t{i + 1}, uint64_t{1}}) put(verdef, half, 2);
        put(verdef, 0, 4);  // the link does not check a library's version hashes
        put(verdef, 20, 4);
        put(verdef, i + 1 < defs.size() ? 28 : 0, 4);
        put(verdef, defs[i].second, 4);
        put(verdef, 0, 4);
      }
      b.set_link(b.add_section(".gnu.version_d", 0x6ffffffd, SHF_ALLOC, verdef, 0, 8), dynstr,
                 static_cast<uint32_t>(defs.size()), 0);
    }
    return b.build();
  }
};

// The tag names of yorrick -d, in order.
std::vector<std::string> tag_names(const std::string &out) {
  std::vector<std::string> tags;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t open = line.find(" (");
    if (line.compare(0, 3, " 0x") == 0 && open != std::string::npos) {
      const size_t close = line.find(')', open);
      if (close != std::string::npos) tags.push_back(line.substr(open + 2, close - open - 2));
    }
    start = end + 1;
  }
  return tags;
}

// Address and size of a section in yorrick -S output (all ones when it is not there).
uint64_t section_field(const std::string &out, const std::string &name, bool size) {
  const size_t at = out.find("] " + name + " ");
  if (at == std::string::npos) return ~uint64_t{0};
  std::istringstream first(out.substr(at + 2, out.find('\n', at) - at - 2));
  std::string n, type, address;
  first >> n >> type >> address;
  if (!size) return std::stoull(address, nullptr, 16);
  const size_t next = out.find('\n', at) + 1;
  std::istringstream second(out.substr(next, out.find('\n', next) - next));
  std::string length;
  second >> length;
  return std::stoull(length, nullptr, 16);
}
uint64_t section_size(const std::string &out, const std::string &name) { return section_field(out, name, true); }

bool plain_main(const ScratchDir &dir) {
  return assemble(dir, "main.o", " .text\n .globl _start\n_start:\n nop\n", {"-march=rv64gc"});
}

TEST(ZelkDynamic, AnExecutableNeedsItsLibraryOnce) {
  ScratchDir dir;
  ASSERT_TRUE(plain_main(dir));
  const Library foo{"libfoo.so.1", {{"foo", 1}}, {}, {}};
  dir.write("libfoo.so", foo.build());
  dir.write("libfoo2.so", foo.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libfoo.so", "libfoo2.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult d = tool("yorrick", dir, {"-d", "p"});
  ASSERT_EQ(d.status, 0) << d.err;
  // The library's tags come first; the back end's (DEBUG, the relocation tags) follow.
  std::vector<std::string> names = tag_names(d.out);
  ASSERT_GE(names.size(), 7u) << d.out;
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"NEEDED", "HASH", "STRTAB", "SYMTAB", "STRSZ", "SYMENT"}))
      << d.out;
  EXPECT_EQ(names.back(), "NULL");
  EXPECT_EQ(std::count(names.begin(), names.end(), "NEEDED"), 1);
  EXPECT_NE(d.out.find(" (NEEDED)             Shared library: [libfoo.so.1]\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find(" (STRSZ)              13 (bytes)\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find(" (SYMENT)             24 (bytes)\n"), std::string::npos) << d.out;
  // Five spare DT_NULL records follow the one shown.
  RunResult s = tool("yorrick", dir, {"-S", "p"});
  EXPECT_EQ(section_size(s.out, ".dynamic"), (names.size() + 5) * 16) << s.out;
  EXPECT_EQ(s.out.find(".gnu.hash"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find(".gnu.version"), std::string::npos) << s.out;
  RunResult x = tool("yorrick", dir, {"-x", ".hash", "p"});
  EXPECT_NE(x.out.find(" 01000000 01000000 00000000 00000000 "), std::string::npos) << x.out;

  r = zelk(dir, {"-m", "elf64lriscv", "-o", "q", "--spare-dynamic-tags", "0", "-soname", "libp.so.1", "-rpath",
                 "/opt/lib", "main.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  d = tool("yorrick", dir, {"-d", "q"});
  names = tag_names(d.out);
  ASSERT_GE(names.size(), 4u) << d.out;
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"NEEDED", "SONAME", "RPATH", "HASH"}))
      << d.out;
  EXPECT_NE(d.out.find(" (SONAME)             Library soname: [libp.so.1]\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find(" (RPATH)              Library rpath: [/opt/lib]\n"), std::string::npos) << d.out;
  s = tool("yorrick", dir, {"-S", "q"});
  EXPECT_EQ(section_size(s.out, ".dynamic"), names.size() * 16) << s.out;
}

TEST(ZelkDynamic, AnExecutableDefinesTheVersionsItsSymbolsName) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "main2.o",
                       " .text\n .globl _start\n_start:\n nop\n .globl bar_impl\nbar_impl: ret\n"
                       " .symver bar_impl, bar@V2\n",
                       {"-march=rv64gc"}));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-E", "-o", "p", "main2.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult v = tool("yorrick", dir, {"-V", "p"});
  EXPECT_NE(v.out.find("Version definition section '.gnu.version_d' contains 2 entries:"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("  000000: Rev: 1  Flags: BASE  Index: 1  Cnt: 1  Name: p\n"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("  0x001c: Rev: 1  Flags: none  Index: 2  Cnt: 1  Name: V2\n"), std::string::npos) << v.out;
  // The base Verdef: hash of "p", aux 20, next 28; the V2 one: hash 0x592, aux 20, next 0.
  RunResult x = tool("yorrick", dir, {"-x", ".gnu.version_d", "p"});
  EXPECT_NE(x.out.find(" 01000100 01000100 70000000 14000000 "), std::string::npos) << x.out;
  EXPECT_NE(x.out.find(" 1c000000 "), std::string::npos) << x.out;
  EXPECT_NE(x.out.find(" 02000100 92050000 14000000 00000000 "), std::string::npos) << x.out;
  RunResult d = tool("yorrick", dir, {"-d", "p"});
  const std::vector<std::string> names = tag_names(d.out);
  bool pair = false;
  for (size_t i = 1; i + 1 < names.size(); ++i)
    pair |= names[i - 1] == "DEBUG" && names[i] == "VERDEF" && names[i + 1] == "VERDEFNUM";
  EXPECT_TRUE(pair) << d.out;
  EXPECT_NE(d.out.find(" (VERDEFNUM)          2\n"), std::string::npos) << d.out;
}

TEST(ZelkDynamic, HostileLibrariesAreRefused) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  ASSERT_TRUE(plain_main(dir));
  // A version index past the library's definitions.
  dir.write("index.so", Library{"libh.so.1", {{"foo", 9}}, {"H1"}, {}}.build());
  // A .gnu.version that covers only the null symbol.
  Bytes shortv = Library{"libh.so.1", {{"foo", 2}}, {"H1"}, {}}.build();
  // A .dynstr without its final NUL.
  Bytes unterminated = shortv;
  const auto u64 = [](const Bytes &b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
  };
  const uint64_t shoff = u64(shortv, 0x28);
  const unsigned shnum = shortv[0x3c] | (shortv[0x3d] << 8);
  for (unsigned i = 0; i < shnum; ++i) {
    const size_t h = shoff + 64 * i;
    const uint32_t type = shortv[h + 4] | (shortv[h + 5] << 8) | (shortv[h + 6] << 16) | (uint32_t{shortv[h + 7]} << 24);
    if (type == 0x6fffffff) {
      shortv[h + 32] = 2;
      for (int k = 1; k < 8; ++k) shortv[h + 32 + k] = 0;
    }
    if (type == elf_fixture::SHT_STRTAB && u64(shortv, h + 8) == elf_fixture::SHF_ALLOC)
      unterminated[u64(shortv, h + 24) + u64(shortv, h + 32) - 1] = 'x';
  }
  dir.write("short.so", shortv);
  dir.write("unterminated.so", unterminated);
  const std::pair<std::string, std::string> cases[] = {
      {"index.so", "index.so: foo: invalid version 9 (max 2)"},
      {"short.so", "short.so: invalid version offset 1 (max 1)"},
      {"unterminated.so", "unterminated.so: .gnu.version_d invalid entry"},
  };
  for (const auto &[library, message] : cases) {
    SCOPED_TRACE(library);
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", library});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: " + message + "\nzelk: " + library + ": error adding symbols: bad value\n");
  }
}

TEST(ZelkDynamic, ALibrarysUndefinedReference) {
  ScratchDir dir;
  ASSERT_TRUE(plain_main(dir));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {"bar"}}.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libfoo.so"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: libfoo.so: undefined reference to `bar'\n");
  r = zelk(dir, {"-m", "elf64lriscv", "--allow-shlib-undefined", "-o", "p", "main.o", "libfoo.so"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// The row of a section in a wide section-header listing, or empty.
std::string header_row(const std::string &listing, const std::string &name) {
  const std::string key = "] " + name + " ";
  size_t at = listing.find(key);
  if (at == std::string::npos) return "";
  size_t start = listing.rfind('\n', at) + 1;
  return listing.substr(start, listing.find('\n', at) - start);
}

std::vector<std::string> split_words(const std::string &line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The index of a section-header row, as its listing writes it.
std::string header_index(const std::string &row) {
  size_t open = row.find('['), close = row.find(']');
  std::string n = row.substr(open + 1, close - open - 1);
  n.erase(0, n.find_first_not_of(' '));
  return n;
}

TEST(ZelkDynamic, ACallIntoALibrary) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "main.o", " .text\n .globl _start\n_start:\n call foo\n", {"-march=rv64gc"}));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult d = tool("yorrick", dir, {"-d", "p"});
  EXPECT_EQ(tag_names(d.out),
            (std::vector<std::string>{"NEEDED", "HASH", "STRTAB", "SYMTAB", "STRSZ", "SYMENT", "DEBUG", "PLTGOT",
                                      "PLTRELSZ", "PLTREL", "JMPREL", "NULL"}))
      << d.out;
  RunResult x = tool("yorrick", dir, {"-x", ".hash", "p"});
  EXPECT_NE(x.out.find(" 01000000 02000000 01000000 00000000 ................\n  0x"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find(" 00000000                            ....\n"), std::string::npos) << x.out;
  // foo: an undefined function whose value is its PLT entry, the third 16-byte slot of .plt.
  RunResult syms = tool("yorrick", dir, {"--dyn-syms", "p"});
  const size_t foo = syms.out.find(" FUNC    GLOBAL DEFAULT  UND foo\n");
  ASSERT_NE(foo, std::string::npos) << syms.out;
  RunResult sections = tool("yorrick", dir, {"-S", "p"});
  const uint64_t plt_address = section_field(sections.out, ".plt", false);
  ASSERT_NE(plt_address, ~uint64_t{0}) << sections.out;
  const size_t value_at = syms.out.rfind(": ", foo) + 2;
  EXPECT_EQ(std::stoull(syms.out.substr(value_at, 16), nullptr, 16), plt_address + 32) << syms.out;
  // The 12 tags shown and five spare DT_NULL records.
  EXPECT_EQ(section_size(sections.out, ".dynamic"), 17 * 16u) << sections.out;
  EXPECT_EQ(sections.out.find(".gnu.version"), std::string::npos) << sections.out;

  // The PLT's relocations apply to the GOT's section, which their header
  // names as its info section; a copy keeps that link.
  RunResult copy = tool("wendrix", dir, {"p", "q"});
  ASSERT_EQ(copy.status, 0) << copy.err;
  for (const char *file : {"p", "q"}) {
    RunResult wide = tool("yorrick", dir, {"-SW", file});
    const std::string plt_relocs = header_row(wide.out, ".rela.plt");
    std::string got_plt = header_row(wide.out, ".got.plt");
    if (got_plt.empty()) got_plt = header_row(wide.out, ".got");
    const std::string dynsym = header_row(wide.out, ".dynsym");
    ASSERT_FALSE(plt_relocs.empty() || got_plt.empty() || dynsym.empty()) << wide.out;
    std::vector<std::string> words = split_words(plt_relocs);
    ASSERT_GE(words.size(), 10u) << plt_relocs;
    // Flags, link and info are the fourth, third and second words from the end.
    EXPECT_EQ(words[words.size() - 4], "AI") << file << "\n" << wide.out;
    EXPECT_EQ(words[words.size() - 3], header_index(dynsym)) << file << "\n" << wide.out;
    EXPECT_EQ(words[words.size() - 2], header_index(got_plt)) << file << "\n" << wide.out;
  }
}

// A library warns about a symbol that it defines and about one that nothing defines or
// references: the second stays a bare warning entry of the link table and never reaches
// the output's symbol tables.
TEST(ZelkDynamic, WarningSectionsOfALibrary) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "main.o", " .text\n .globl _start\n_start:\n call foo\n", {"-march=rv64gc"}));
  Library library{"libfoo.so.1", {{"foo", 1}}, {}, {}};
  library.warnings = {{"foo", "foo is old"}, {"gone", "gone is gone"}};
  dir.write("libfoo.so", library.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: foo is old"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("gone"), std::string::npos) << r.err;
  RunResult syms = tool("yorrick", dir, {"-s", "--dyn-syms", "p"});
  EXPECT_NE(syms.out.find(" UND foo\n"), std::string::npos) << syms.out;
  EXPECT_EQ(syms.out.find("gone"), std::string::npos) << syms.out;
}

// Absolute references (%hi/%lo) to an undefined weak symbol in an executable resolve to zero
// in place: they need no dynamic relocation, so none is counted, no empty record is left in
// .rela.dyn and the read-only code does not make the output one with text relocations.
TEST(ZelkDynamic, AbsoluteReferencesToAnUndefinedWeakSymbol) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "main.o",
                       " .text\n .globl _start\n .weak w\n_start:\n call foo\n"
                       " lui a0, %hi(w)\n addi a0, a0, %lo(w)\n",
                       {"-march=rv64gc"}));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult d = tool("yorrick", dir, {"-d", "p"});
  const std::vector<std::string> tags = tag_names(d.out);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "TEXTREL"), 0) << d.out;
  RunResult rel = tool("yorrick", dir, {"-r", "p"});
  EXPECT_EQ(rel.out.find("R_RISCV_NONE"), std::string::npos) << rel.out;
  EXPECT_NE(rel.out.find("R_RISCV_JUMP_SLOT"), std::string::npos) << rel.out;
}

// A pointer in writable data to a library's data object gets a dynamic relocation naming the
// symbol; the run-time record resolves it, so it is no unresolvable reference, and the symbol
// stays undefined without the library's size. The same pointer in read-only data gets a copy
// relocation instead: the copy is defined in the executable with the library's size, which
// the loader compares with its own.
TEST(ZelkDynamic, DataPointersToALibrarysObject) {
  ScratchDir dir;
  Library library{"libfoo.so.1", {{"foo", 1}}, {}, {}};
  library.objects = {"table"};
  dir.write("libfoo.so", library.build());
  struct Case {
    const char *section;
    const char *type;
    const char *dynamic_symbol;  // size, type, binding, visibility and section index
  } cases[] = {{".data", "R_RISCV_64 ", "     0 OBJECT  GLOBAL DEFAULT  UND table\n"},
               {".rodata", "R_RISCV_COPY ", "     8 OBJECT  GLOBAL DEFAULT "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    ASSERT_TRUE(assemble(dir, "main.o",
                         std::string(" .text\n .globl _start\n_start:\n nop\n .section ") + c.section +
                             "\n .quad table\n",
                         {"-march=rv64gc"}));
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libfoo.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult rel = tool("yorrick", dir, {"-r", "p"});
    EXPECT_NE(rel.out.find(std::string(c.type)), std::string::npos) << rel.out;
    EXPECT_NE(rel.out.find(" table + 0\n"), std::string::npos) << rel.out;
    RunResult syms = tool("yorrick", dir, {"--dyn-syms", "p"});
    const size_t line = syms.out.find(c.dynamic_symbol);
    ASSERT_NE(line, std::string::npos) << syms.out;
    EXPECT_EQ(syms.out.compare(syms.out.find('\n', line) - 6, 6, " table"), 0) << syms.out;
  }
}

// The value of a tag in yorrick -d output, or all ones when the tag is not there.
uint64_t tag_value(const std::string &out, const std::string &name) {
  const size_t at = out.find(" (" + name + ")");
  if (at == std::string::npos) return ~uint64_t{0};
  const size_t value = out.find_first_not_of(' ', out.find(')', at) + 1);
  return std::stoull(out.substr(value), nullptr, 0);
}

// DT_RELA, DT_RELASZ and DT_RELAENT describe the table of dynamic relocations, DT_JMPREL,
// DT_PLTRELSZ and DT_PLTREL the PLT's: each group is written only when its table has records
// in the output. A DT_RELA 0 would name no table at all.
TEST(ZelkDynamic, RelocationTagsOnlyForTablesInTheOutput) {
  ScratchDir dir;
  Library library{"libfoo.so.1", {{"foo", 1}}, {}, {}};
  library.objects = {"table"};
  dir.write("libfoo.so", library.build());
  const std::string lib = "/usr/riscv64-linux-gnu/lib";
  const bool have_libc = zelk_tests::exists(lib + "/libc.so.6");
  struct Case {
    const char *name;
    std::string source;
    std::string library;
    bool dynamic_relocs, plt_relocs;
  } cases[] = {
      {"nothing to relocate", "nop\n", "libfoo.so", false, false},
      {"against the C library", "nop\n", lib + "/libc.so.6", false, false},
      {"a call", "call foo\n", "libfoo.so", false, true},
      {"a data word", "nop\n .data\n .quad table\n", "libfoo.so", true, false},
      {"both", "call foo\n .data\n .quad table\n", "libfoo.so", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.library.find("libc.so.6") != std::string::npos && !have_libc) continue;
    ASSERT_TRUE(assemble(dir, "main.o", " .text\n .globl _start\n_start:\n " + c.source, {"-march=rv64gc"}));
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-rpath-link", lib, "-o", "p", "main.o", c.library});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult d = tool("yorrick", dir, {"-d", "p"});
    RunResult sections = tool("yorrick", dir, {"-S", "p"});
    const std::vector<std::string> names = tag_names(d.out);
    for (const char *tag : {"RELA", "RELASZ", "RELAENT"})
      EXPECT_EQ(std::count(names.begin(), names.end(), tag), c.dynamic_relocs ? 1 : 0) << tag << "\n" << d.out;
    for (const char *tag : {"JMPREL", "PLTRELSZ", "PLTREL"})
      EXPECT_EQ(std::count(names.begin(), names.end(), tag), c.plt_relocs ? 1 : 0) << tag << "\n" << d.out;
    EXPECT_EQ(sections.out.find("] .rela.dyn ") != std::string::npos, c.dynamic_relocs) << sections.out;
    EXPECT_EQ(sections.out.find("] .rela.plt ") != std::string::npos, c.plt_relocs) << sections.out;
    if (c.dynamic_relocs && !c.plt_relocs) {
      // The one R_RISCV_64 record of 24 bytes, where .rela.dyn is.
      EXPECT_EQ(tag_value(d.out, "RELA"), section_field(sections.out, ".rela.dyn", false)) << d.out;
      EXPECT_EQ(tag_value(d.out, "RELASZ"), 24u) << d.out;
      EXPECT_EQ(tag_value(d.out, "RELAENT"), 24u) << d.out;
    }
  }
}

// A library holds a weak 24-byte object at the start of its .data.rel.ro and a strong 4-byte
// one at the start of its .rodata, as a C++ library holds a typeinfo and an unrelated
// constant. Equal offsets in two sections are no alias: the program's words refer to the
// object they name, whether the library is versioned or not and the reference names a
// default or a hidden version. Position-independent data gets dynamic relocations against
// it; a program that takes its address in code copies it whole, and its data points at the
// copy. The other object stays out of the program. A reference that no dynamic relocation
// can express names the symbol as the program refers to it, with one '@'.
TEST(ZelkDynamic, ObjectsAtOneOffsetInTwoSectionsOfALibrary) {
  ScratchDir dir;
  struct Case {
    const char *name;
    std::vector<std::string> versions;
    uint16_t version;
    const char *reference;  // how the program names the object
    const char *shown;      // how relocations and messages name it
  } cases[] = {
      {"unversioned", {}, 1, "ti", "ti"},
      {"default version", {"V1"}, 2, "ti", "ti@V1"},
      {"hidden version", {"V1"}, 0x8002, "ti_ref", "ti@V1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Library library{"libt.so.1", {{"foo", 1}}, c.versions, {}};
    library.placed = {{"ti", ".data.rel.ro", 0, 24, elf_fixture::STB_WEAK, c.version},
                      {"right", ".rodata", 0, 4, elf_fixture::STB_GLOBAL, c.version}};
    dir.write("libt.so", library.build());
    const std::string ref = c.reference;
    const std::string symver = ref == "ti" ? "" : " .symver ti_ref, ti@V1\n";
    const std::string shown = c.shown;
    ASSERT_TRUE(assemble(dir, "pic.o",
                         " .text\n .globl _start\n_start: nop\n .section .data.rel.ro,\"aw\"\n .quad " + ref +
                             "\n .data\n .quad " + ref + "\n" + symver,
                         {"-march=rv64gc"}));
    ASSERT_TRUE(assemble(dir, "nopic.o",
                         " .text\n .globl _start\n_start: lui a0, %hi(" + ref + ")\n addi a0, a0, %lo(" + ref +
                             ")\n .section .data.rel.ro,\"aw\"\n .quad " + ref + "\n" + symver,
                         {"-march=rv64gc"}));
    ASSERT_TRUE(assemble(dir, "diff.o",
                         " .text\n .globl _start\n_start: nop\n .data\n .word " + ref + " - .\n" + symver,
                         {"-march=rv64gc"}));

    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "pic", "pic.o", "libt.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult rel = tool("yorrick", dir, {"-r", "pic"});
    size_t first = rel.out.find(" R_RISCV_64 ");
    ASSERT_NE(first, std::string::npos) << rel.out;
    EXPECT_NE(rel.out.find(" " + shown + " + 0\n", first), std::string::npos) << rel.out;
    const size_t second = rel.out.find(" R_RISCV_64 ", first + 1);
    ASSERT_NE(second, std::string::npos) << rel.out;
    EXPECT_NE(rel.out.find(" " + shown + " + 0\n", second), std::string::npos) << rel.out;
    EXPECT_EQ(rel.out.find("R_RISCV_COPY"), std::string::npos) << rel.out;
    RunResult syms = tool("yorrick", dir, {"--dyn-syms", "pic"});
    EXPECT_EQ(syms.out.find("right"), std::string::npos) << syms.out;

    r = zelk(dir, {"-m", "elf64lriscv", "-o", "nopic", "nopic.o", "libt.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    rel = tool("yorrick", dir, {"-r", "nopic"});
    first = rel.out.find(" R_RISCV_COPY ");
    ASSERT_NE(first, std::string::npos) << rel.out;
    EXPECT_NE(rel.out.find(" " + shown + " + 0\n", first), std::string::npos) << rel.out;
    EXPECT_EQ(rel.out.find("R_RISCV_64"), std::string::npos) << rel.out;
    syms = tool("yorrick", dir, {"--dyn-syms", "nopic"});
    EXPECT_EQ(syms.out.find("right"), std::string::npos) << syms.out;
    // The copy: the library's size, its binding, and the value the program's word holds.
    const size_t line = syms.out.find("    24 OBJECT  WEAK   DEFAULT ");
    ASSERT_NE(line, std::string::npos) << syms.out;
    const uint64_t copy = std::stoull(syms.out.substr(syms.out.rfind(": ", line) + 2, 16), nullptr, 16);
    RunResult x = tool("yorrick", dir, {"-x", ".data.rel.ro", "nopic"});
    char word[20];
    std::snprintf(word, sizeof word, " %08x %08x ", __builtin_bswap32(static_cast<uint32_t>(copy)),
                  __builtin_bswap32(static_cast<uint32_t>(copy >> 32)));
    EXPECT_NE(x.out.find(word), std::string::npos) << x.out << word;

    r = zelk(dir, {"-m", "elf64lriscv", "-o", "diff", "diff.o", "libt.so"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: unresolvable R_RISCV_ADD32 relocation against symbol `" + shown + "'\n");
  }
}

// A weak object of a library and its strong alias at the same place (as a C library's
// environ and __environ): words in position-independent data naming either get dynamic
// relocations against the name they use, and the program refers to both. Taking the
// address in code copies the strong one, and the weak one is defined at the copy.
TEST(ZelkDynamic, WordsNamingAWeakAliasOfALibrarysObject) {
  ScratchDir dir;
  Library library{"libt.so.1", {{"foo", 1}}, {"V1"}, {}};
  library.placed = {{"env", ".data", 8, 8, elf_fixture::STB_WEAK, 2},
                    {"__env", ".data", 8, 8, elf_fixture::STB_GLOBAL, 2}};
  dir.write("libt.so", library.build());
  struct Case {
    const char *words;  // symbols named in .data.rel.ro
    const char *code;   // a symbol whose address the code takes, or none
    std::vector<std::string> relocations;  // type and symbol of each, in order
  } cases[] = {
      {"env", nullptr, {"R_RISCV_64 env@V1"}},
      {"__env", nullptr, {"R_RISCV_64 __env@V1"}},
      {"env, __env", nullptr, {"R_RISCV_64 env@V1", "R_RISCV_64 __env@V1"}},
      {"env, __env", "env", {"R_RISCV_COPY __env@V1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.words) + (c.code != nullptr ? std::string(" code ") + c.code : ""));
    std::string source = " .text\n .globl _start\n_start:\n";
    if (c.code != nullptr) source += std::string(" lui a0, %hi(") + c.code + ")\n addi a0, a0, %lo(" + c.code + ")\n";
    source += std::string(" .section .data.rel.ro,\"aw\"\n .quad ") + c.words + "\n";
    ASSERT_TRUE(assemble(dir, "main.o", source, {"-march=rv64gc"}));
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libt.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult rel = tool("yorrick", dir, {"-rW", "p"});
    std::vector<std::string> found;
    std::istringstream lines(rel.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string offset, info, type, value, name;
      fields >> offset >> info >> type >> value >> name;
      if (type == "R_RISCV_64" || type == "R_RISCV_COPY") found.push_back(type + " " + name);
    }
    EXPECT_EQ(found, c.relocations) << rel.out;
  }
}

// A script assignment to a library's weak alias (--defsym here) takes the name over: the
// link defines it as the script says. The C library's environ is such an alias, of
// __environ, under the default version GLIBC_2.27.
TEST(ZelkDynamic, AScriptDefinesALibrarysWeakAlias) {
  const std::string lib = "/usr/riscv64-linux-gnu/lib";
  if (!zelk_tests::exists(lib + "/libc.so.6")) GTEST_SKIP() << lib << "/libc.so.6 is not installed";
  ScratchDir dir;
  ASSERT_TRUE(plain_main(dir));
  // The assignment comes after the library, so it meets the library's definition.
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-rpath-link", lib, "-o", "p", "main.o", lib + "/libc.so.6",
                           "--defsym", "environ=0x1234"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(symbol_line(dir, "p", " environ").find(": 0000000000001234     0 NOTYPE  GLOBAL DEFAULT  ABS environ"),
            std::string::npos);
}

// A library dropped by --as-needed takes back the dynamic strings its load added, also when
// it was the first library to add any: the program's weak reference that the library also
// makes (as every start-up file's transactional-memory hooks are) leaves no string behind.
TEST(ZelkDynamic, ALibraryDroppedAsNeededLeavesNoDynamicString) {
  const std::string lib = "/usr/riscv64-linux-gnu/lib";
  if (!zelk_tests::exists(lib + "/libm.so.6")) GTEST_SKIP() << lib << "/libm.so.6 is not installed";
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "w.o",
                                   ".weak _ITM_deregisterTMCloneTable\n.globl _start\n_start:\n"
                                   " lla a0, _ITM_deregisterTMCloneTable\n call puts\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-rpath-link", lib, "-o", "p", "w.o", "--as-needed",
                           lib + "/libm.so.6", lib + "/libc.so.6"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult d = tool("yorrick", dir, {"-d", "p"});
  EXPECT_NE(d.out.find("Shared library: [libc.so.6]"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("libm.so.6"), std::string::npos) << d.out;
}

// A library dropped by --as-needed that refers to names the program defines hidden leaves
// no trace in the program: the names its load made local are forgotten with it, and those
// made local before it stay, so the output is the link's without the library. The small
// libraries of the C library refer weakly to the transactional-memory hooks, which a
// program may define itself.
TEST(ZelkDynamic, ALibraryDroppedAsNeededLeavesTheProgramAsItWas) {
  const std::string lib = "/usr/riscv64-linux-gnu/lib";
  const std::vector<std::string> libraries = {"libanl.so.1", "libdl.so.2", "libm.so.6", "libutil.so.1"};
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "h.o",
                                   ".globl _ITM_deregisterTMCloneTable\n.hidden _ITM_deregisterTMCloneTable\n"
                                   ".globl _ITM_registerTMCloneTable\n.hidden _ITM_registerTMCloneTable\n"
                                   ".globl _start\n.text\n_ITM_deregisterTMCloneTable:\n ret\n"
                                   "_ITM_registerTMCloneTable:\n ret\n_start:\n call _ITM_registerTMCloneTable\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  RunResult alone = zelk(dir, {"-m", "elf64lriscv", "-o", "alone", "h.o"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::string expected = zelk_tests::read_file(dir.path() + "/alone");
  ASSERT_NE(expected, "");
  for (const std::string &name : libraries) {
    if (!zelk_tests::exists(lib + "/" + name)) continue;
    SCOPED_TRACE(name);
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "h.o", "--as-needed", lib + "/" + name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/p") == expected);
  }
}

// A warning that an object attaches to a library's function by its versioned name is
// given for a reference through the plain name too: the plain name of a default version
// leads to the entry the warning stands in front of.
TEST(ZelkDynamic, AWarningOnALibrarysVersionedNameReachesItsPlainName) {
  const std::string lib = "/usr/riscv64-linux-gnu/lib";
  if (!zelk_tests::exists(lib + "/libc.so.6")) GTEST_SKIP() << lib << "/libc.so.6 is not installed";
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "w.o",
                                   " .section \".gnu.warning.qsort@@GLIBC_2.27\",\"\",@progbits\n"
                                   " .string \"qsort is watched\"\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble(dir, "m.o", ".globl _start\n.text\n_start:\n call qsort\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-rpath-link", lib, "-o", "p", "w.o", lib + "/libc.so.6", "m.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("m.o: warning: qsort is watched\n"), std::string::npos) << r.err;
}

// The value of a symbol in yorrick -s or --dyn-syms output (the line that ends in its name).
uint64_t symbol_value(const std::string &line) {
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? ~uint64_t{0} : std::stoull(line.substr(colon + 2, 16), nullptr, 16);
}

// The 32-bit little-endian words of a section, read from yorrick -x.
std::vector<uint32_t> section_words(const ScratchDir &dir, const std::string &file, const std::string &section) {
  RunResult x = tool("yorrick", dir, {"-x", section, file});
  std::vector<uint32_t> words;
  std::istringstream lines(x.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, group;
    if (!(fields >> address) || address.rfind("0x", 0) != 0) continue;
    for (int k = 0; k < 4 && fields >> group && group.size() == 8; ++k) {
      const uint32_t bytes = static_cast<uint32_t>(std::stoul(group, nullptr, 16));
      words.push_back(__builtin_bswap32(bytes));
    }
  }
  return words;
}

// R_RISCV_PLT32 holds S + A - P in a 32-bit word, S being the function's PLT entry where it
// has one. A table of such words names a library's function and one of the program's: in a
// static link both are the distance to the function itself (and the program jumps through
// the table to exit with 42); in a dynamic link the library's goes to its PLT entry. A
// relocatable link keeps the records, and the readers name them.
TEST(ZelkDynamic, PcRelativeWordsThroughThePlt) {
  ScratchDir dir;
  const std::string program =
      " .text\n .globl _start\n_start:\n .option push\n .option norelax\n lla a0, table\n .option pop\n"
      " lw a1, 4(a0)\n addi a2, a0, 4\n add a1, a1, a2\n jr a1\n"
      " .globl done\n .type done, @function\ndone:\n li a0, 42\n li a7, 93\n ecall\n"
      " .globl nearby\n .type nearby, @function\nnearby: ret\n"
      " .section .data.rel.ro,\"aw\"\n .p2align 2\n .globl table\ntable:\n"
      " .reloc ., R_RISCV_PLT32, FIRST\n .word 0\n .reloc ., R_RISCV_PLT32, done\n .word 0\n"
      " .reloc ., R_RISCV_PLT32, done + 8\n .word 0\n";
  auto with_first = [&](const std::string &first) {
    std::string text = program;
    text.replace(text.find("FIRST"), 5, first);
    return text;
  };
  ASSERT_TRUE(assemble(dir, "s.o", with_first("nearby"), {"-march=rv64gc"}));
  ASSERT_TRUE(assemble(dir, "d.o", with_first("foo"), {"-march=rv64gc"}));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());

  // The readers name type 59; the relocatable link keeps the records. nearby is at 0x1e:
  // after lla (8 bytes), c.lw, addi, c.add, c.jr (10) and done's two 4-byte li and ecall.
  RunResult y = tool("yorrick", dir, {"-r", "s.o"});
  EXPECT_NE(y.out.find("0000003b R_RISCV_PLT32     000000000000001e nearby + 0\n"), std::string::npos) << y.out;
  RunResult q = tool("quirnel", dir, {"-r", "s.o"});
  EXPECT_NE(q.out.find("0000000000000004 R_RISCV_PLT32     done\n"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("0000000000000008 R_RISCV_PLT32     done+0x0000000000000008\n"), std::string::npos) << q.out;
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "r.o", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  y = tool("yorrick", dir, {"-r", "r.o"});
  size_t kept = 0;
  for (size_t at = y.out.find(" R_RISCV_PLT32 "); at != std::string::npos; at = y.out.find(" R_RISCV_PLT32 ", at + 1))
    ++kept;
  EXPECT_EQ(kept, 3u) << y.out;

  // The three words of `file`'s table: the first reaches `first`, the others done and
  // done + 8.
  auto check_words = [&](const std::string &file, uint64_t first) {
    const uint64_t table = symbol_value(symbol_line(dir, file, " table"));
    const uint64_t done = symbol_value(symbol_line(dir, file, " done"));
    const std::vector<uint32_t> words = section_words(dir, file, ".data.rel.ro");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], static_cast<uint32_t>(first - table));
    EXPECT_EQ(words[1], static_cast<uint32_t>(done - (table + 4)));
    EXPECT_EQ(words[2], static_cast<uint32_t>(done + 8 - (table + 8)));
  };
  for (const char *input : {"s.o", "r.o"}) {
    SCOPED_TRACE(input);
    r = zelk(dir, {"-m", "elf64lriscv", "-o", "st", input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    check_words("st", symbol_value(symbol_line(dir, "st", " nearby")));
    RunResult run;
    if (zelk_tests::run_riscv(dir, "st", 64, &run)) EXPECT_EQ(run.status, 42) << run.err;
  }

  r = zelk(dir, {"-m", "elf64lriscv", "-o", "dy", "d.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult syms = tool("yorrick", dir, {"--dyn-syms", "dy"});
  const size_t foo = syms.out.find(" FUNC    GLOBAL DEFAULT  UND foo\n");
  ASSERT_NE(foo, std::string::npos) << syms.out;
  // foo's dynamic symbol has the address of its PLT entry.
  const uint64_t plt_entry = symbol_value(syms.out.substr(syms.out.rfind('\n', foo) + 1));
  RunResult sections = tool("yorrick", dir, {"-S", "dy"});
  EXPECT_EQ(plt_entry, section_field(sections.out, ".plt", false) + 32) << sections.out;
  check_words("dy", plt_entry);
  // The word is resolved at link time: no dynamic relocation is left for it.
  RunResult rel = tool("yorrick", dir, {"-r", "dy"});
  EXPECT_EQ(rel.out.find("R_RISCV_PLT32"), std::string::npos) << rel.out;
  EXPECT_NE(rel.out.find("R_RISCV_JUMP_SLOT"), std::string::npos) << rel.out;
}

// The unwinder of a dynamically linked program finds the frames through the sorted table of
// .eh_frame_hdr and its segment: --eh-frame-hdr asks for them, --no-eh-frame-hdr takes that back.
TEST(ZelkDynamic, TheFrameLookupTable) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "main.o",
                       " .text\n .globl _start\n_start:\n .cfi_startproc\n call foo\n ret\n .cfi_endproc\n",
                       {"-march=rv64gc"}));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());
  struct Case {
    std::vector<std::string> options;
    bool table;
  } cases[] = {{{}, false}, {{"--eh-frame-hdr"}, true}, {{"--eh-frame-hdr", "--no-eh-frame-hdr"}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "p", "main.o", "libfoo.so"};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult l = tool("yorrick", dir, {"-l", "-S", "p"});
    EXPECT_EQ(l.out.find("GNU_EH_FRAME") != std::string::npos, c.table) << l.out;
    EXPECT_EQ(l.out.find(".eh_frame_hdr") != std::string::npos, c.table) << l.out;
    // The table's symbol serves the program's own frame lookup only: it stays out of the
    // dynamic symbols and is local in the symbol table.
    RunResult s = tool("yorrick", dir, {"--dyn-syms", "-s", "p"});
    const size_t at = s.out.find("__GNU_EH_FRAME_HDR");
    EXPECT_EQ(at != std::string::npos, c.table) << s.out;
    if (at != std::string::npos) {
      const size_t start = s.out.rfind('\n', at) + 1;
      EXPECT_NE(s.out.substr(start, at - start).find(" LOCAL "), std::string::npos) << s.out;
      EXPECT_EQ(s.out.find("__GNU_EH_FRAME_HDR", at + 1), std::string::npos) << s.out;
    }
  }
}

TEST(ZelkDynamic, VersionsNeededFromLibraries) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "main.o", " .text\n .globl _start\n_start:\n call foo\n", {"-march=rv64gc"}));
  ASSERT_TRUE(assemble(dir, "main3.o", " .text\n .globl _start\n_start:\n call foo\n call g\n", {"-march=rv64gc"}));
  dir.write("libv.so", Library{"libv.so.1", {{"foo", 2}}, {"V1"}, {}}.build());
  dir.write("libw.so", Library{"libw.so.1", {{"g", 2}}, {"W1"}, {}}.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "libv.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Verneed (version 1, one aux, aux 16, no next) and its Vernaux (hash 0x591, flags 0, other 2, no next).
  RunResult v = tool("yorrick", dir, {"-V", "p"});
  EXPECT_NE(v.out.find("  000000: Version: 1  File: libv.so.1  Cnt: 1\n  0x0010:   Name: V1  Flags: none  Version: 2\n"),
            std::string::npos)
      << v.out;
  RunResult x = tool("yorrick", dir, {"-x", ".gnu.version_r", "p"});
  EXPECT_NE(x.out.find(" 01000100 "), std::string::npos) << x.out;
  EXPECT_NE(x.out.find(" 10000000 00000000 "), std::string::npos) << x.out;
  EXPECT_NE(x.out.find(" 91050000 00000200 "), std::string::npos) << x.out;
  x = tool("yorrick", dir, {"-x", ".gnu.version", "p"});
  EXPECT_NE(x.out.find(" 00000200 "), std::string::npos) << x.out;
  RunResult d = tool("yorrick", dir, {"-d", "p"});
  const std::vector<std::string> names = tag_names(d.out);
  ASSERT_GE(names.size(), 5u) << d.out;
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"JMPREL", "VERNEED", "VERNEEDNUM", "VERSYM", "NULL"}))
      << d.out;

  r = zelk(dir, {"-m", "elf64lriscv", "-o", "q", "main3.o", "libv.so", "libw.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  v = tool("yorrick", dir, {"-V", "q"});
  EXPECT_NE(v.out.find("contains 2 entries"), std::string::npos) << v.out;
  const size_t first = v.out.find("Version: 3");
  ASSERT_NE(first, std::string::npos) << v.out;
  EXPECT_LT(first, v.out.find("Version: 2")) << v.out;
}

TEST(ZelkDynamic, UndefinedVersionsOfAScript) {
  ScratchDir dir;
  ASSERT_TRUE(plain_main(dir));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());
  dir.write("v.map", "V1 { global: baz; qux; };\n");
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "--version-script", "v.map", "--no-undefined-version", "-o", "p",
                           "main.o", "libfoo.so"});
  EXPECT_EQ(r.status, 1);
  // One line per pattern (in the order of the script reader's list), then the link fails.
  const std::string baz = "zelk: baz: undefined version: V1\n";
  const std::string qux = "zelk: qux: undefined version: V1\n";
  const std::string failed = "zelk: failed to set dynamic section sizes: bad value\n";
  EXPECT_TRUE(r.err == baz + qux + failed || r.err == qux + baz + failed) << r.err;
}

TEST(ZelkDynamic, TheExportsSectionNamesAVersionsSymbols) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "defs.o",
                       " .text\n .globl _start, foo, baz, qux\n_start: nop\nfoo: nop\nbaz: nop\nqux: nop\n",
                       {"-march=rv64gc"}));
  ASSERT_TRUE(assemble(dir, "ex.o", " .section .exports,\"\"\n .asciz \"foo\"\n .asciz \"baz\"\n",
                       {"-march=rv64gc"}));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo2", 1}}, {}, {}}.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-E", "--version-exports-section", "VX", "-o", "p", "defs.o", "ex.o",
                           "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The names the section lists are exported in version VX; every other one is local to it.
  RunResult d = tool("yorrick", dir, {"--dyn-syms", "p"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.out.find(" GLOBAL DEFAULT    7 foo@@VX\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find(" GLOBAL DEFAULT    7 baz@@VX\n"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("qux"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("_start"), std::string::npos) << d.out;
  EXPECT_NE(symbol_line(dir, "p", " qux").find(" LOCAL  DEFAULT "), std::string::npos);
  RunResult v = tool("yorrick", dir, {"-V", "p"});
  EXPECT_NE(v.out.find("  0x001c: Rev: 1  Flags: none  Index: 2  Cnt: 1  Name: VX\n"), std::string::npos) << v.out;
  // The section itself is kept from garbage collection but never output.
  RunResult s = tool("yorrick", dir, {"-S", "p"});
  EXPECT_EQ(s.out.find(".exports"), std::string::npos) << s.out;
  r = zelk(dir, {"-m", "elf64lriscv", "-E", "--gc-sections", "--version-exports-section", "VX", "-o", "g", "defs.o",
                 "ex.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  s = tool("yorrick", dir, {"-S", "g"});
  EXPECT_EQ(s.out.find(".exports"), std::string::npos) << s.out;
}

TEST(ZelkDynamic, TheInterpreterOfEachWordSize) {
  ScratchDir dir;
  ASSERT_TRUE(plain_main(dir));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "main32.o", " .text\n .globl _start\n_start:\n nop\n"));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());
  Library foo32{"libfoo.so.1", {{"foo", 1}}, {}, {}};
  foo32.bits = 32;
  dir.write("libfoo32.so", foo32.build());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p64", "main.o", "libfoo.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zelk(dir, {"-o", "p32", "main32.o", "libfoo32.so"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult l = tool("yorrick", dir, {"-l", "p64"});
  EXPECT_NE(l.out.find("[Requesting program interpreter: /lib/ld.so.1]"), std::string::npos) << l.out;
  l = tool("yorrick", dir, {"-l", "p32"});
  EXPECT_NE(l.out.find("[Requesting program interpreter: /lib32/ld.so.1]"), std::string::npos) << l.out;
}

// The options of a link against a shared library, each as it shows in the program's program
// headers, dynamic tags or dynamic symbols.
TEST(ZelkDynamic, OptionsOfALinkAgainstALibrary) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "main.o",
                       " .text\n .globl _start\n_start:\n nop\n .globl my_init\nmy_init: ret\n"
                       " .globl my_fini\nmy_fini: ret\n .globl _Znwm\n .type _Znwm,@function\n_Znwm: ret\n"
                       " .data\n .globl _ZTI3Foo\n_ZTI3Foo: .dword 0\n"
                       " .globl dobj\n .type dobj,@object\n .size dobj,8\ndobj: .dword 0\n",
                       {"-march=rv64gc"}));
  dir.write("libfoo.so", Library{"libfoo.so.1", {{"foo", 1}}, {}, {}}.build());
  dir.write("libbar.so", Library{"libbar.so.1", {{"baz", 1}}, {}, {"bar"}}.build());
  Library needs{"libneeds.so.1", {{"n1", 1}}, {}, {}};
  needs.needed = {"libbaz.so.1"};
  dir.write("libneeds.so", needs.build());
  dir.write("libbaz.so.1", Library{"libbaz.so.1", {{"bazf", 1}}, {}, {}}.build());
  ASSERT_TRUE(assemble(dir, "usebaz.o", " .text\n .globl _start\n_start:\n call bazf\n", {"-march=rv64gc"}));
  dir.write("init.list", std::string("{ my_init; };\n"));
  struct option_case {
    const char *what;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> view;  // yorrick's options, or none for the messages
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  const option_case cases[] = {
      {"-I", {"-I", "/opt/ld.so"}, 0, {"-l"}, {"[Requesting program interpreter: /opt/ld.so]"}, {}},
      {"--dynamic-linker", {"--dynamic-linker=/opt/ld.so"}, 0, {"-l"},
       {"[Requesting program interpreter: /opt/ld.so]"}, {}},
      {"--no-dynamic-linker", {"--no-dynamic-linker"}, 0, {"-l", "-S"}, {" DYNAMIC "}, {"INTERP", ".interp"}},
      {"-E", {"-E"}, 0, {"--dyn-syms"}, {" _start\n"}, {}},
      {"--no-export-dynamic", {"-E", "--no-export-dynamic"}, 0, {"--dyn-syms"}, {"'.dynsym' contains 1 entry"},
       {"_start"}},
      {"nothing exported", {}, 0, {"--dyn-syms"}, {}, {"_ZTI3Foo", "_start", "my_init", "my_fini", "dobj", "_Znwm"}},
      {"--dynamic-list", {"--dynamic-list", "init.list"}, 0, {"--dyn-syms"}, {" my_init\n"}, {"_start", "my_fini"}},
      {"--export-dynamic-symbol", {"--export-dynamic-symbol", "my_fini"}, 0, {"--dyn-syms"}, {" my_fini\n"},
       {"_start", "my_init"}},
      {"--export-dynamic-symbol-list", {"--export-dynamic-symbol-list", "init.list"}, 0, {"--dyn-syms"},
       {" my_init\n"}, {"_start", "my_fini"}},
      {"--dynamic-list-data", {"--dynamic-list-data"}, 0, {"--dyn-syms"}, {" dobj\n"}, {"_start", "my_init"}},
      {"--dynamic-list-cpp-new", {"--dynamic-list-cpp-new"}, 0, {"--dyn-syms"}, {" _Znwm\n"},
       {"_start", "_ZTI3Foo"}},
      {"--dynamic-list-cpp-typeinfo", {"--dynamic-list-cpp-typeinfo"}, 0, {"--dyn-syms"}, {" _ZTI3Foo\n"},
       {"_start"}},
      // Fourteen dynamic symbols: 3 buckets from the fixed list, 18 when the table is sized
      // for the fewest collisions.
      {"hash table", {"-E"}, 0, {"-x", ".hash"}, {" 03000000 0e000000 "}, {}},
      {"-O", {"-E", "-O", "1"}, 0, {"-x", ".hash"}, {" 12000000 0e000000 "}, {}},
      {"no version definitions", {"-E"}, 0, {"-V"}, {}, {".gnu.version_d"}},
      // A version named after the output, which the program's symbols take.
      {"--default-symver", {"-E", "--default-symver"}, 0, {"-V"},
       {"  000:   0 (*local*)       2 (p)", "'.gnu.version_d' contains 2 entries:",
        "  000000: Rev: 1  Flags: BASE  Index: 1  Cnt: 1  Name: p\n",
        "  0x0014: Rev: 1  Flags: none  Index: 2  Cnt: 1  Name: p\n"},
       {}},
      {"needed", {}, 0, {"-d"}, {"Shared library: [libfoo.so.1]"}, {}},
      {"--as-needed", {"--as-needed"}, 0, {"-d"}, {}, {"libfoo.so.1"}},
      {"--no-as-needed", {"--as-needed", "--no-as-needed"}, 0, {"-d"}, {"Shared library: [libfoo.so.1]"}, {}},
      {"no _init", {}, 0, {"-d"}, {"(NEEDED)"}, {"(INIT)", "(FINI)"}},
      {"-init", {"-init", "my_init"}, 0, {"-d"}, {"(INIT)"}, {"(FINI)"}},
      {"-fini", {"-fini", "my_fini"}, 0, {"-d"}, {"(FINI)"}, {"(INIT)"}},
      {"--allow-shlib-undefined", {"--allow-shlib-undefined", "libbar.so"}, 0, {"-d"},
       {"Shared library: [libbar.so.1]"}, {}},
      {"--no-allow-shlib-undefined", {"--allow-shlib-undefined", "--no-allow-shlib-undefined", "libbar.so"}, 1, {},
       {"zelk: libbar.so: undefined reference to `bar'\n"}, {}},
  };
  for (const option_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "p"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"main.o", "libfoo.so"});
    unlink((dir.path() + "/p").c_str());
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string text = r.err;
    if (!c.view.empty()) {
      EXPECT_EQ(r.err, "");
      std::vector<std::string> view = c.view;
      view.push_back("p");
      RunResult v = tool("yorrick", dir, view);
      EXPECT_EQ(v.status, 0) << v.err;
      text = v.out;
    }
    program_tests::expect_shown_in_order(text, c.shown, c.absent);
  }

  // A library the program names needs another that defines what the program calls: the
  // needed one is read for that only when its entries are copied.
  const std::string missing = "zelk: usebaz.o: undefined reference to symbol 'bazf'\n"
                              "zelk: ./libbaz.so.1: error adding symbols: DSO missing from command line\n";
  const struct {
    std::vector<std::string> options;
    bool links;
  } copies[] = {
      {{}, false},
      {{"--copy-dt-needed-entries"}, true},
      {{"--add-needed"}, true},
      {{"--copy-dt-needed-entries", "--no-copy-dt-needed-entries"}, false},
      {{"--add-needed", "--no-add-needed"}, false},
  };
  for (const auto &c : copies) {
    SCOPED_TRACE(c.options.empty() ? "no copies" : c.options.back());
    std::vector<std::string> args = {"-m", "elf64lriscv", "-rpath-link", ".", "-o", "q", "usebaz.o"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("libneeds.so");
    unlink((dir.path() + "/q").c_str());
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, c.links ? 0 : 1);
    EXPECT_EQ(r.err, c.links ? "" : missing);
    if (!c.links) continue;
    RunResult d = tool("yorrick", dir, {"-d", "q"});
    EXPECT_NE(d.out.find("Shared library: [libneeds.so.1]\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("Shared library: [libbaz.so.1]\n"), std::string::npos) << d.out;
  }
}

}  // namespace

// A library's default versions enter each definition under three names (foo@@V1 and the
// aliases foo and foo@V1); the walks after the versions pass over the aliases nothing
// made local. A link with some referenced and many unreferenced ones, and one whose
// script takes an alias's name over, outputs each referenced symbol once, versioned, and
// nothing of the others.
TEST(ZelkDynamic, AliasesOfDefaultVersionsReferencedOrNot) {
  struct link_case {
    const char *what;
    std::vector<std::string> extra;
    const char *main_text;
  };
  const link_case cases[] = {
      {"references", {}, " .text\n .globl _start\n_start:\n call foo\n call bar@plt\n"},
      {"a script's name", {"--defsym", "quux=0x1234"}, " .text\n .globl _start\n_start:\n call foo\n call bar@plt\n"},
  };
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "main.o", c.main_text, {"-march=rv64gc"}));
    std::vector<std::pair<std::string, uint16_t>> functions = {{"foo", 2}, {"bar", 3}, {"old", 0x8002}, {"quux", 2}};
    for (int i = 0; i < 40; ++i) functions.push_back({"unused" + std::to_string(i), static_cast<uint16_t>(2 + i % 2)});
    dir.write("libv.so", Library{"libv.so.1", functions, {"V1", "V2"}, {}}.build());
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "p", "main.o", "libv.so"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult d = tool("yorrick", dir, {"--dyn-syms", "-W", "p"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("'.dynsym' contains 3 entries"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(" FUNC    GLOBAL DEFAULT  UND foo@V1 (2)\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(" FUNC    GLOBAL DEFAULT  UND bar@V2 (3)\n"), std::string::npos) << d.out;
    RunResult s = tool("yorrick", dir, {"-s", "-W", "p"});
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string symtab = s.out.substr(s.out.find("'.symtab'"));
    // Twelve sections, three symbols the link made local and the null entry; ten globals of
    // the link and the two the program calls (and the script's symbol).
    EXPECT_NE(symtab.find(c.extra.empty() ? "contains 26 entries" : "contains 27 entries"), std::string::npos)
        << symtab;
    EXPECT_NE(symtab.find(" FUNC    GLOBAL DEFAULT  UND foo@@V1\n"), std::string::npos) << symtab;
    EXPECT_NE(symtab.find(" FUNC    GLOBAL DEFAULT  UND bar@@V2\n"), std::string::npos) << symtab;
    EXPECT_EQ(symtab.find(" foo\n"), std::string::npos) << symtab;
    EXPECT_EQ(symtab.find("foo@V1"), std::string::npos) << symtab;
    EXPECT_EQ(symtab.find("unused"), std::string::npos) << symtab;
    EXPECT_EQ(symtab.find("old"), std::string::npos) << symtab;
    EXPECT_EQ(symtab.find("quux@"), std::string::npos) << symtab;
    EXPECT_EQ(symtab.find("0000000000001234     0 NOTYPE  GLOBAL DEFAULT  ABS quux\n") != std::string::npos,
              !c.extra.empty())
        << symtab;
  }
}

// The dynamic relocation records of an input section go to a section of their own, placed
// in the order those were made: at the first site that may need a record. Outside
// position-independent output a site against a symbol a regular object defines gets none,
// and its section is not made then; when a later section of the same name does need
// records, that section still goes where the first one would have been. Here a.o's .data
// names only its own weak object, b.o's .data.x a library's object and c.o's .data another:
// where the script puts them in an output section of their own (whose records are not
// sorted) c.o's record comes first. A map, which lists every such section, the empty ones
// too (a.o's .rela.text, for a jump to its own weak function), changes no byte of the output.
TEST(ZelkDynamic, DynamicRecordsInTheOrderOfTheirSections) {
  ScratchDir dir;
  Library library{"libfoo.so.1", {{"foo", 1}}, {}, {}};
  library.objects = {"table", "other"};
  dir.write("libfoo.so", library.build());
  ASSERT_TRUE(assemble(dir, "a.o",
                       " .text\n .globl _start\n_start:\n jal w_fn\n .weak w_fn\nw_fn: ret\n"
                       " .data\n .weak w\nw: .quad w\n",
                       {"-march=rv64gc"}));
  ASSERT_TRUE(assemble(dir, "b.o", " .section .data.x,\"aw\"\n .quad table\n", {"-march=rv64gc"}));
  ASSERT_TRUE(assemble(dir, "c.o", " .data\n .quad other\n", {"-march=rv64gc"}));
  dir.write("s.ld",
            "SECTIONS {\n . = 0x10000 + SIZEOF_HEADERS;\n .interp : { *(.interp) }\n .hash : { *(.hash) }\n"
            " .dynsym : { *(.dynsym) }\n .dynstr : { *(.dynstr) }\n .rela.mine : { *(.rela.data .rela.data.*) }\n"
            " .rela.dyn : { *(.rela.text .rela.text.*) *(.rela.got) }\n .rela.plt : { *(.rela.plt) }\n"
            " .plt : { *(.plt) }\n .text : { *(.text .text.*) }\n . = ALIGN(0x1000);\n"
            " .dynamic : { *(.dynamic) }\n .got : { *(.got) *(.got.plt) }\n .data : { *(.data .data.*) }\n}\n");
  struct Case {
    const char *what;
    std::vector<std::string> options;
    const char *records;  // the section whose records are in the sections' order, if any
  } cases[] = {
      {"the built-in script", {}, nullptr},
      {"a script with a section of their own", {"-T", "s.ld"}, "'.rela.mine'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "p", "a.o", "b.o", "c.o", "libfoo.so"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult rel = tool("yorrick", dir, {"-r", "-W", "p"});
    ASSERT_EQ(rel.status, 0) << rel.err;
    const size_t other = rel.out.find(" other + 0\n");
    const size_t table = rel.out.find(" table + 0\n");
    ASSERT_NE(other, std::string::npos) << rel.out;
    ASSERT_NE(table, std::string::npos) << rel.out;
    if (c.records != nullptr) {
      const size_t section = rel.out.find(c.records);
      ASSERT_NE(section, std::string::npos) << rel.out;
      EXPECT_LT(section, other) << rel.out;
      EXPECT_LT(other, table) << rel.out;
    }
    const std::string plain = zelk_tests::read_file(dir.path() + "/p");
    args.insert(args.end(), {"-Map", "p.map"});
    r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/p") == plain);
    const std::string map = zelk_tests::read_file(dir.path() + "/p.map");
    const size_t data = map.find("\n .rela.data ");
    const size_t data_x = map.find("\n .rela.data.x ");
    ASSERT_NE(data, std::string::npos) << map;
    ASSERT_NE(data_x, std::string::npos) << map;
    EXPECT_LT(data, data_x) << map;
    // a.o's jump to its own weak function gets no record, but its section is listed.
    const size_t text = map.find("\n .rela.text ");
    ASSERT_NE(text, std::string::npos) << map;
    const std::string line = map.substr(text + 1, map.find('\n', text + 1) - text - 1);
    const std::string tail = "        0x0 a.o";
    ASSERT_GT(line.size(), tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  }
}
