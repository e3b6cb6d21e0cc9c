// Debugging sections through the linker: -S and -s leave them out (with what each does to
// the symbol table, in final and relocatable links); --compress-debug-sections writes them
// compressed, in the section-header form (SHF_COMPRESSED and a compression header) or under
// .zdebug names with their relocation sections named after them, which the suite's copier
// inflates back to the uncompressed link and its DWARF displays read as that link; and
// inputs whose debugging sections are compressed, by quax or by the compiler, link as their
// uncompressed form. The compiler runs once for the whole suite; its absence fails the
// tests that need it with the package to install.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::find_section;
using zelk_tests::find_symbol64;
using zelk_tests::get_le;
using zelk_tests::kShAddralign;
using zelk_tests::kShFlags;
using zelk_tests::kShInfo;
using zelk_tests::read_file;
using zelk_tests::run_riscv;
using zelk_tests::Section64;
using zelk_tests::sections64;
using zelk_tests::tool;
using zelk_tests::zelk;

constexpr uint64_t kShfCompressed = 0x800;
constexpr uint32_t kShtRela = 4;

bool is_debug_name(const std::string &name) {
  return name.rfind(".debug_", 0) == 0 || name.rfind(".zdebug_", 0) == 0;
}

// The bytes of a section as the file holds them.
std::string contents(const std::string &file, const Section64 &s) { return file.substr(s.offset, s.size); }

// ---------------------------------------------------------------------------------------
// -S, -s and the discard options.

struct StripCase {
  std::vector<std::string> args;
  bool debug_kept, symtab, local_kept;
};

TEST(ZelkStripDebug, DebuggingSectionsAndSymbols) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "g.o", "\t.globl _start\n_start:\n\tnop\nloc:\n\tnop\n", {"-g"}));
  const StripCase cases[] = {
      {{}, true, true, true},
      {{"-S"}, false, true, true},
      {{"--strip-debug"}, false, true, true},
      {{"-s"}, false, false, false},
      {{"--strip-all"}, false, false, false},
      {{"-x"}, true, true, false},
      {{"-r"}, true, true, true},
      {{"-r", "-S"}, false, true, true},
      // A relocatable link keeps the symbols that later links need: -s drops the debugging
      // information and every local symbol, and keeps the globals.
      {{"-r", "-s"}, false, true, false},
      {{"-r", "--strip-all"}, false, true, false},
  };
  for (const StripCase &c : cases) {
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("g.o");
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string b = read_file(dir.path() + "/out");
    bool debug = false;
    for (const Section64 &s : sections64(b))
      if (is_debug_name(s.name) || s.name.rfind(".rela.debug_", 0) == 0) debug = true;
    EXPECT_EQ(debug, c.debug_kept);
    const std::vector<Section64> all = sections64(b);
    EXPECT_EQ(find_section(all, ".symtab") != nullptr, c.symtab);
    EXPECT_EQ(find_symbol64(b, "loc") != 0, c.local_kept);
    if (c.symtab) EXPECT_NE(find_symbol64(b, "_start"), 0u);
  }
}

// ---------------------------------------------------------------------------------------
// Compressed debugging sections, out and in.

// Sixty string literals reached through a switch and a hundred initialised globals: debugging
// sections large enough that zlib pays for every one of them that matters here, string
// references into a mergeable .rodata and a mergeable .debug_str. The program sets gp, for
// the relaxed references to the globals, and exits with 42.
std::string program_source() {
  std::string s = "const char *name(int i) {\n  switch (i) {\n";
  for (int i = 0; i < 60; ++i)
    s += "  case " + std::to_string(i) + ": return \"string number " + std::to_string(i) + "\";\n";
  s += "  }\n  return \"none\";\n}\n";
  for (int i = 0; i < 100; ++i) s += "int global_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  s += "void _start(void) {\n"
       "  __asm__ volatile(\".option push\\n.option norelax\\nla gp, __global_pointer$\\n.option pop\");\n"
       "  int r = name(42)[15] == '2' ? global_42 : 1;\n"
       "  register long code __asm__(\"a0\") = r;\n"
       "  register long call __asm__(\"a7\") = 93;\n"
       "  __asm__ volatile(\"ecall\" : : \"r\"(code), \"r\"(call));\n"
       "  for (;;) {\n  }\n}\n";
  return s;
}

const std::vector<std::string> kClang = {"--target=riscv64-unknown-linux-gnu", "-march=rv64gc", "-mabi=lp64d",
                                         "-fno-addrsig", "-O0", "-g"};
const std::vector<std::string> kQuax = {"-march=rv64gc", "-mabi=lp64d"};

class ZelkDebugCompression : public ::testing::Test {
 protected:
  // One compile to assembly and to objects; quax assembles the assembly plainly and with each
  // form of compression; hoddle archives two of them.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    clang_ = program_tests::find_on_path("clang");
    if (clang_.empty()) return;
    dir_->write("p.c", program_source());
    ok_ = true;
    auto step = [](const std::string &program, const std::vector<std::string> &args) {
      RunResult r = program == "clang" ? program_tests::run_program(clang_, args, dir_->path(), "clang")
                                       : tool(program, *dir_, args);
      if (r.status != 0 || !r.err.empty()) {
        ok_ = false;
        failure_ += program + ": " + r.err;
      }
    };
    auto clang = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = kClang;
      args.insert(args.end(), extra.begin(), extra.end());
      step("clang", args);
    };
    clang({"-S", "p.c", "-o", "p.s"});
    clang({"-c", "p.c", "-o", "cc.o"});
    clang({"-c", "-gz=zlib", "p.c", "-o", "ccgz.o"});
    auto quax = [&](const std::string &object, std::vector<std::string> extra) {
      std::vector<std::string> args = kQuax;
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {"-o", object, "p.s"});
      step("quax", args);
    };
    quax("plain.o", {});
    quax("gabi.o", {"--compress-debug-sections=zlib"});
    quax("gnu.o", {"--compress-debug-sections=zlib-gnu"});
    step("hoddle", {"rc", "libplain.a", "plain.o"});
    step("hoddle", {"rc", "libgabi.a", "gabi.o"});
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // False, with the failure, when clang is missing or a step of the set-up failed.
  static bool ready() {
    if (clang_.empty()) {
      ADD_FAILURE() << "clang is missing: these tests compile C for RISC-V with it (install the clang package)";
      return false;
    }
    EXPECT_TRUE(ok_) << failure_;
    return ok_;
  }

  // Links with the arguments into OUT and answers its bytes; a failed link fails the test.
  static std::string link(const std::string &out, std::vector<std::string> args) {
    args.insert(args.begin(), {"-m", "elf64lriscv", "-o", out});
    RunResult r = zelk(*dir_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_file(dir_->path() + "/" + out);
  }

  static std::string path(const std::string &name) { return dir_->path() + "/" + name; }

  static std::unique_ptr<ScratchDir> dir_;
  static std::string clang_, failure_;
  static bool ok_;
};
std::unique_ptr<ScratchDir> ZelkDebugCompression::dir_;
std::string ZelkDebugCompression::clang_;
std::string ZelkDebugCompression::failure_;
bool ZelkDebugCompression::ok_ = false;

// Every debugging section of `got` holds what the one of `want` of the same plain name holds,
// and the two files have the same debugging sections.
void expect_same_debug_contents(const std::string &got, const std::string &want) {
  std::map<std::string, std::string> in_got, in_want;
  for (const Section64 &s : sections64(got))
    if (is_debug_name(s.name)) in_got[s.name] = contents(got, s);
  for (const Section64 &s : sections64(want))
    if (is_debug_name(s.name)) in_want[s.name] = contents(want, s);
  EXPECT_FALSE(in_want.empty());
  EXPECT_EQ(in_got.size(), in_want.size());
  for (const auto &[name, bytes] : in_want) {
    auto it = in_got.find(name);
    if (it == in_got.end()) {
      ADD_FAILURE() << name << " is missing";
      continue;
    }
    EXPECT_TRUE(it->second == bytes) << name << " differs";
  }
}

// What a DWARF display shows of a file, with the .zdebug names written as their plain names
// and the file's name as NAME, so two forms of one link compare equal.
std::string display(const ScratchDir &dir, const std::string &program, const std::vector<std::string> &options,
                    const std::string &file) {
  std::vector<std::string> args = options;
  args.push_back(file);
  RunResult r = tool(program, dir, args);
  EXPECT_EQ(r.status, 0) << program << " " << file << ": " << r.err;
  EXPECT_EQ(r.err, "") << program << " " << file;
  std::string out = r.out;
  for (size_t at; (at = out.find(".zdebug_")) != std::string::npos;) out.replace(at, 8, ".debug_");
  for (size_t at; (at = out.find(file)) != std::string::npos;) out.replace(at, file.size(), "NAME");
  return out;
}

struct OutputCase {
  const char *mode;
  std::vector<std::string> args;
};

TEST_F(ZelkDebugCompression, OutputSectionsCompressedInEachForm) {
  if (!ready()) return;
  const OutputCase cases[] = {
      {"zlib", {}},          {"zlib-gabi", {}},          {"zlib-gnu", {}},
      {"zlib", {"-r"}},      {"zlib-gabi", {"-r"}},      {"zlib-gnu", {"-r"}},
      {"zlib", {"-q"}},      {"zlib-gnu", {"-q"}},
  };
  std::map<std::string, std::string> plain;  // the uncompressed link, per extra arguments
  for (const OutputCase &c : cases) {
    const std::string extra = c.args.empty() ? "" : c.args[0];
    SCOPED_TRACE(std::string(c.mode) + " " + extra);
    const std::string stem = "c-" + std::string(c.mode) + extra + ".x", reference = "u" + extra + ".x";
    std::vector<std::string> args = c.args;
    args.push_back("plain.o");
    if (!plain.count(extra)) plain[extra] = link(reference, args);
    const std::string &want = plain[extra];
    std::vector<std::string> with = args;
    with.insert(with.begin(), std::string("--compress-debug-sections=") + c.mode);
    const std::string got = link(stem, with);
    ASSERT_NE(got, want) << "the option changed nothing";

    const bool gnu = std::string(c.mode) == "zlib-gnu";
    const std::vector<Section64> all = sections64(got), plain_all = sections64(want);
    int compressed = 0;
    for (const Section64 &s : all) {
      if (!is_debug_name(s.name)) continue;
      const std::string plain_name = s.name.rfind(".zdebug_", 0) == 0 ? "." + s.name.substr(2) : s.name;
      const Section64 *p = find_section(plain_all, plain_name);
      ASSERT_NE(p, nullptr) << s.name;
      const uint64_t flags = get_le(got, s.header + kShFlags, 8);
      const std::string bytes = contents(got, s);
      if (gnu) {
        EXPECT_EQ(flags & kShfCompressed, 0u) << s.name;
        if (s.name.rfind(".zdebug_", 0) != 0) continue;
        // "ZLIB" and the uncompressed size, big-endian.
        ASSERT_GE(bytes.size(), 12u) << s.name;
        EXPECT_EQ(bytes.substr(0, 4), "ZLIB") << s.name;
        uint64_t size = 0;
        for (int i = 4; i < 12; ++i) size = size << 8 | static_cast<uint8_t>(bytes[i]);
        EXPECT_EQ(size, p->size) << s.name;
      } else {
        EXPECT_NE(s.name.rfind(".zdebug_", 0), 0u) << s.name;
        if ((flags & kShfCompressed) == 0) continue;
        // An Elf64_Chdr: ELFCOMPRESS_ZLIB, the uncompressed size and alignment.
        ASSERT_GE(bytes.size(), 24u) << s.name;
        EXPECT_EQ(get_le(bytes, 0, 4), 1u) << s.name;
        EXPECT_EQ(get_le(bytes, 8, 8), p->size) << s.name;
        EXPECT_EQ(get_le(bytes, 16, 8), get_le(want, p->header + kShAddralign, 8)) << s.name;
        EXPECT_EQ(get_le(got, s.header + kShAddralign, 8), 8u) << s.name;
      }
      EXPECT_LT(s.size, p->size) << s.name;
      ++compressed;
    }
    for (const char *name : {".debug_info", ".debug_str", ".debug_line"})
      EXPECT_NE(find_section(all, gnu ? ".z" + std::string(name + 1) : name), nullptr) << name;
    EXPECT_GE(compressed, 3);
    // A kept relocation section is named after the section it relocates, as written.
    bool debug_relocations = false;
    for (const Section64 &s : all) {
      if (s.type != kShtRela) continue;
      const uint64_t target = get_le(got, s.header + kShInfo, 4);
      ASSERT_LT(target, all.size()) << s.name;
      EXPECT_EQ(s.name, ".rela" + all[target].name);
      if (is_debug_name(all[target].name)) debug_relocations = true;
    }
    EXPECT_EQ(debug_relocations, !c.args.empty());

    // Inflated by the copier, it is the uncompressed link: byte for byte in the gABI form;
    // in the .zdebug form, whose header keeps no alignment, section by section.
    RunResult r = tool("wendrix", *dir_, {"--decompress-debug-sections", stem, stem + ".plain"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string inflated = read_file(path(stem + ".plain"));
    if (gnu)
      expect_same_debug_contents(inflated, want);
    else
      EXPECT_TRUE(inflated == want);
    EXPECT_EQ(display(*dir_, "yorrick", {"-w"}, stem), display(*dir_, "yorrick", {"-w"}, reference));
    EXPECT_EQ(display(*dir_, "quirnel", {"-W"}, stem), display(*dir_, "quirnel", {"-W"}, reference));
  }
}

struct Header32 {
  uint64_t offset = 0, size = 0;
};

// Where the .debug_str of a little-endian ELF32 file lies.
Header32 debug_str32(const std::string &b) {
  const uint64_t shoff = get_le(b, 0x20, 4), shnum = get_le(b, 0x30, 2), shstrndx = get_le(b, 0x32, 2);
  if (shoff > b.size() || shnum > (b.size() - shoff) / 40) return {};
  const uint64_t names = shstrndx < shnum ? get_le(b, shoff + shstrndx * 40 + 16, 4) : b.size();
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t h = shoff + i * 40, name = names + get_le(b, h, 4);
    if (name < b.size() && b.compare(name, 11, std::string(".debug_str\0", 11)) == 0)
      return {get_le(b, h + 16, 4), get_le(b, h + 20, 4)};
  }
  return {};
}

// A 32-bit link takes the Elf32_Chdr (12 bytes, aligned to 4), and the copier inflates it
// back to the uncompressed link.
TEST(ZelkDebugCompression32, SectionHeaderFormInTheSmallerClass) {
  ScratchDir dir;
  std::string source = "\t.globl _start\n_start:\n\tnop\n\t.section .debug_str,\"MS\",@progbits,1\n";
  for (int i = 0; i < 100; ++i) source += "\t.string \"a debugging string, number " + std::to_string(i) + "\"\n";
  ASSERT_TRUE(zelk_tests::assemble32(dir, "s.o", source));
  RunResult r = zelk(dir, {"--compress-debug-sections=zlib", "-o", "packed", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = zelk(dir, {"-o", "plain", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool("yorrick", dir, {"-S", "-W", "packed"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string row;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" .debug_str ") != std::string::npos) row = line;
  // Flags MSC (merged strings, compressed), no link or info, alignment 4.
  EXPECT_NE(row.find(" 01 MSC  0   0  4"), std::string::npos) << r.out;
  // The Elf32_Chdr: ELFCOMPRESS_ZLIB, the uncompressed size and alignment.
  const std::string packed = read_file(dir.path() + "/packed"), plain = read_file(dir.path() + "/plain");
  const Header32 got = debug_str32(packed), want = debug_str32(plain);
  ASSERT_GE(got.size, 12u);
  ASSERT_LE(got.offset + 12, packed.size());
  EXPECT_EQ(get_le(packed, got.offset, 4), 1u);
  EXPECT_EQ(get_le(packed, got.offset + 4, 4), want.size);
  EXPECT_EQ(get_le(packed, got.offset + 8, 4), 1u);
  EXPECT_LT(got.size, want.size);
  r = tool("wendrix", dir, {"--decompress-debug-sections", "packed", "inflated"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.path() + "/inflated") == read_file(dir.path() + "/plain"));
}

TEST_F(ZelkDebugCompression, NoneLeavesTheSectionsAsTheyAre) {
  if (!ready()) return;
  for (const std::vector<std::string> &extra : {std::vector<std::string>{}, {"-r"}}) {
    std::vector<std::string> args = extra;
    args.push_back("plain.o");
    const std::string want = link("none-plain", args);
    args.insert(args.begin(), "--compress-debug-sections=none");
    EXPECT_TRUE(link("none", args) == want);
    // The last one given holds.
    args.insert(args.begin(), "--compress-debug-sections=zlib");
    EXPECT_TRUE(link("none-last", args) == want);
  }
}

struct InputCase {
  const char *name;
  std::vector<std::string> compressed, plain;  // the inputs and extra arguments of both links
  bool identical;  // byte for byte; else the debugging sections hold the same bytes
};

TEST_F(ZelkDebugCompression, CompressedInputsLinkAsTheirUncompressedForm) {
  if (!ready()) return;
  // The objects really have compressed debugging sections, in the form asked.
  for (const char *object : {"gabi.o", "ccgz.o"}) {
    const std::string b = read_file(path(object));
    const std::vector<Section64> all = sections64(b);
    const Section64 *s = find_section(all, ".debug_str");
    ASSERT_NE(s, nullptr) << object;
    EXPECT_NE(get_le(b, s->header + kShFlags, 8) & kShfCompressed, 0u) << object;
  }
  const std::vector<Section64> gnu = sections64(read_file(path("gnu.o")));
  ASSERT_NE(find_section(gnu, ".zdebug_str"), nullptr);

  const InputCase cases[] = {
      {"quax zlib", {"gabi.o"}, {"plain.o"}, true},
      {"quax zlib -r", {"-r", "gabi.o"}, {"-r", "plain.o"}, true},
      {"quax zlib -q", {"-q", "gabi.o"}, {"-q", "plain.o"}, true},
      {"quax zlib-gnu", {"gnu.o"}, {"plain.o"}, false},
      {"quax zlib-gnu -r", {"-r", "gnu.o"}, {"-r", "plain.o"}, false},
      {"clang -gz=zlib", {"ccgz.o"}, {"cc.o"}, true},
      {"archive member", {"-u", "_start", "libgabi.a"}, {"-u", "_start", "libplain.a"}, true},
      {"recompressed", {"--compress-debug-sections=zlib", "gabi.o"}, {"--compress-debug-sections=zlib", "plain.o"},
       true},
  };
  for (const InputCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = link("in", c.compressed), want = link("in-plain", c.plain);
    if (c.identical)
      EXPECT_TRUE(got == want);
    else
      expect_same_debug_contents(got, want);
  }
  // The program linked from compressed debugging information runs.
  link("run", {"gabi.o"});
  RunResult r;
  if (!run_riscv(*dir_, "run", 64, &r)) return;
  EXPECT_EQ(r.status, 42) << r.err;
}

}  // namespace
