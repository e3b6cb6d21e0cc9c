// CTF merging in the linker, seen from outside: inputs carry ".ctf" sections made with the
// CTF library and the output's merged dict is read back with yorrick and quirnel; and the
// memory-region usage report of --print-memory-usage.
#include <libctf/ctf.h>

#include <cstdlib>

#include "output_cases.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::tool;
using zelk_tests::zelk;

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// A dict with int and `struct s`, whose members are int fields filling `struct_size` bytes,
// and with `pointer` also `struct s *`.
std::string dict_bytes(uint64_t struct_size, bool pointer = false) {
  int err = 0;
  ctf_file *fp = ctf_new_dict(&err);
  EXPECT_NE(fp, nullptr) << err;
  if (!fp) return "";
  ctf_encoding_info enc{1, 0, 32};  // signed, 32 bits
  ctf_id_t i = ctf_define_integer(fp, 1, "int", &enc);
  ctf_id_t s = ctf_define_struct(fp, 1, "s");
  static const char *const names[] = {"a", "b", "c", "d"};
  for (uint64_t m = 0; m < struct_size / 4 && m < 4; ++m) EXPECT_EQ(ctf_define_member(fp, s, names[m], i), 0);
  if (pointer) EXPECT_NE(ctf_define_pointer(fp, 1, s), CTF_ERR);
  size_t size = 0;
  unsigned char *bytes = ctf_write_to_memory(fp, &size, 4096);
  EXPECT_NE(bytes, nullptr);
  std::string out = bytes ? std::string(reinterpret_cast<char *>(bytes), size) : "";
  std::free(bytes);
  ctf_file_close(fp);
  return out;
}

// Assembles NAME.o with the bytes in a ".ctf" section beside `text`, for rv32 or rv64.
bool ctf_object(const ScratchDir &dir, const std::string &name, const std::string &ctf, const std::string &text,
                int word_size = 32) {
  dir.write(name + ".ctf", ctf);
  const std::string source = text + "\t.section .ctf,\"\",@progbits\n\t.incbin \"" + name + ".ctf\"\n";
  if (word_size == 64) return zelk_tests::assemble(dir, name + ".o", source, {"-march=rv64imac", "-mabi=lp64"});
  return assemble32(dir, name + ".o", source);
}

// The sh_flags of the section named `name` in a little-endian ELF file, or ~0 when there is none.
uint64_t section_flags(const std::string &file, const std::string &name) {
  auto get = [&](uint64_t at, int size) {
    uint64_t v = 0;
    for (int k = size; k-- > 0;) v = (v << 8) | (at + k < file.size() ? static_cast<unsigned char>(file[at + k]) : 0);
    return v;
  };
  const bool wide = file.size() > 4 && file[4] == 2;
  const uint64_t shoff = wide ? get(40, 8) : get(32, 4);
  const uint64_t entsize = get(wide ? 58 : 46, 2), count = get(wide ? 60 : 48, 2), names = get(wide ? 62 : 50, 2);
  const uint64_t names_at = wide ? get(shoff + names * entsize + 24, 8) : get(shoff + names * entsize + 16, 4);
  for (uint64_t k = 1; k < count; ++k) {
    const uint64_t header = shoff + k * entsize;
    std::string shown;
    for (uint64_t at = names_at + get(header, 4); at < file.size() && file[at] != 0; ++at) shown += file[at];
    if (shown == name) return wide ? get(header + 8, 8) : get(header + 8, 4);
  }
  return ~uint64_t{0};
}

const char kStart[] = "\t.text\n\t.globl _start\n_start:\n\tnop\n";

TEST(ZelkCtf, InputsAreMergedIntoTheOutputDict) {
  ScratchDir dir;
  ASSERT_TRUE(ctf_object(dir, "in1", dict_bytes(4), kStart));
  ASSERT_TRUE(ctf_object(dir, "in2", dict_bytes(8), "\t.text\n\tnop\n"));
  RunResult r = zelk(dir, {"-o", "out", "in1.o", "in2.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult y = tool("yorrick", dir, {"--ctf=.ctf", "out"});
  ASSERT_EQ(y.status, 0) << y.err;
  // One output .ctf, however many inputs carried one.
  RunResult h = tool("yorrick", dir, {"-S", "out"});
  EXPECT_EQ(h.out.find(" .ctf "), h.out.rfind(" .ctf ")) << h.out;
  RunResult q = tool("quirnel", dir, {"--ctf=.ctf", "out"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_TRUE(contains(y.out, "\nDump of CTF section '.ctf':\n")) << y.out;
  EXPECT_TRUE(contains(q.out, "Contents of CTF section .ctf:")) << q.out;
  for (const RunResult *d : {&y, &q}) {
    const std::string &text = d->out;
    for (const char *piece : {"     1: int (size 0x4)\n", "     2: struct s (size 0x4)\n",
                              "\nCTF archive member: in2.o:\n", "    Parent name: .ctf\n",
                              "     80000001: struct s (size 0x8)\n"})
      EXPECT_TRUE(contains(text, piece)) << piece << "\n---\n" << text;
    // The shared int is in the parent only.
    EXPECT_FALSE(contains(text, "80000002: int")) << text;
    EXPECT_LT(text.find("struct s (size 0x4)"), text.find("CTF archive member: in2.o:")) << text;
  }
}

// The linked dicts take the data model of the output: a pointer in a 64-bit link is 8 bytes
// wide, as in each input, also where the output is an archive of the shared dict and a
// per-unit one. The output's .ctf carries no section flags, as no input's did, in a final
// and in a relocatable link.
TEST(ZelkCtf, LinkedDictsTakeTheOutputsDataModelAndNoFlags) {
  struct Case {
    int word_size;
    const char *emulation;
    const char *pointer;
  };
  for (const Case &c :
       {Case{32, "elf32lriscv", "struct s * (size 0x4)"}, Case{64, "elf64lriscv", "struct s * (size 0x8)"}}) {
    SCOPED_TRACE(c.emulation);
    ScratchDir dir;
    ASSERT_TRUE(ctf_object(dir, "in1", dict_bytes(4, true), kStart, c.word_size));
    ASSERT_TRUE(ctf_object(dir, "in2", dict_bytes(8, true), "\t.text\n\tnop\n", c.word_size));
    EXPECT_EQ(section_flags(zelk_tests::read_file(dir.path() + "/in1.o"), ".ctf"), 0u);
    for (const char *input : {"in1.o", "in2.o"}) {
      RunResult q = tool("quirnel", dir, {"--ctf=.ctf", input});
      ASSERT_EQ(q.status, 0) << q.err;
      EXPECT_TRUE(contains(q.out, c.pointer)) << q.out;
    }
    for (bool relocatable : {false, true}) {
      SCOPED_TRACE(relocatable ? "-r" : "final");
      std::vector<std::string> args = {"-m", c.emulation, "-o", "out", "in1.o", "in2.o"};
      if (relocatable) args.insert(args.begin(), "-r");
      RunResult r = zelk(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      for (const char *reader : {"quirnel", "yorrick"}) {
        RunResult q = tool(reader, dir, {"--ctf=.ctf", "out"});
        ASSERT_EQ(q.status, 0) << q.err;
        // The shared dict's pointer and the per-unit dict's, both of the output's width.
        EXPECT_TRUE(contains(q.out, "\nCTF archive member: in2.o:\n")) << q.out;
        size_t found = 0;
        for (size_t at = q.out.find(c.pointer); at != std::string::npos; at = q.out.find(c.pointer, at + 1)) ++found;
        EXPECT_EQ(found, 2u) << reader << "\n" << q.out;
      }
      EXPECT_EQ(section_flags(zelk_tests::read_file(dir.path() + "/out"), ".ctf"), 0u);
    }
  }
}

// The scratch file a CTF link writes its archive through lies in the shared temporary folder:
// it is reached only through its descriptor and leaves nothing there.
TEST(ZelkCtf, TheLinksScratchFileIsReachedOnlyThroughItsDescriptor) {
  ScratchDir dir;
  ASSERT_TRUE(ctf_object(dir, "in1", dict_bytes(4), kStart));
  ASSERT_TRUE(ctf_object(dir, "in2", dict_bytes(8), "\t.text\n\tnop\n"));
  std::filesystem::create_directory(dir.path() + "/tmp");
  const std::string log = dir.path() + "/calls.log";
  RunResult r = zelk(dir, {"-o", "out", "in1.o", "in2.o"},
                     output_tests::with_shim({"OUTPUT_SHIM_LOG=" + log, "TMPDIR=" + dir.path() + "/tmp"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(output_tests::file_text(log), "");
  EXPECT_EQ(output_tests::entries_of(dir.path() + "/tmp"), std::vector<std::string>{});
}

TEST(ZelkCtf, DamagedInputIsDroppedWithAWarning) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  std::string good = dict_bytes(4);
  ASSERT_TRUE(ctf_object(dir, "in1", good, kStart));
  // Cut short: the header claims more than the section holds.
  ASSERT_TRUE(ctf_object(dir, "bad", good.substr(0, good.size() / 2), "\t.text\n\tnop\n"));
  RunResult r = zelk(dir, {"-o", "out", "in1.o", "bad.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head = "zelk: warning: CTF section in `bad.o' not loaded: its types will be discarded: `";
  EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "'\n") << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The good input's types are still linked.
  RunResult y = tool("yorrick", dir, {"--ctf=.ctf", "out"});
  EXPECT_EQ(y.status, 0) << y.err;
  EXPECT_TRUE(contains(y.out, "     2: struct s (size 0x4)\n")) << y.out;
}

TEST(ZelkCtf, NoCtfAndDiscardedCtfLinkQuietly) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "plain.o", kStart));
  RunResult r = zelk(dir, {"-o", "out", "plain.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult s = tool("yorrick", dir, {"-S", "out"});
  EXPECT_FALSE(contains(s.out, ".ctf")) << s.out;

  // A script that discards .ctf: the inputs' CTF is closed unlinked and no section appears.
  ASSERT_TRUE(ctf_object(dir, "in1", dict_bytes(4), kStart));
  dir.write("d.ld", "SECTIONS { .text 0x10000 : { *(.text) } /DISCARD/ : { *(.ctf) } }\n");
  r = zelk(dir, {"-T", "d.ld", "-o", "out2", "in1.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  s = tool("yorrick", dir, {"-S", "out2"});
  EXPECT_FALSE(contains(s.out, ".ctf")) << s.out;
}

TEST(ZelkMemoryUsage, RegionsAreReportedByTheirLargestUnit) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "m.o", "\t.text\n\t.globl _start\n_start:\n\t.space 0x1800\n"
                                     "\t.data\n\t.space 0x123\n"));
  dir.write("m.ld",
            "MEMORY { RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 0x20000\n"
            "         ROM (rx) : ORIGIN = 0x40000000, LENGTH = 0x100000\n"
            "         EMPTY : ORIGIN = 0x1000, LENGTH = 0 }\n"
            "SECTIONS { .text : { *(.text) } > RAM  .data : { *(.data) } > ROM }\n");
  RunResult r = zelk(dir, {"-T", "m.ld", "--print-memory-usage", "--no-relax", "-o", "m.out", "m.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Memory region         Used Size  Region Size  %age Used\n"
            "             RAM:          6 KB       128 KB      4.69%\n"
            "             ROM:         291 B         1 MB      0.03%\n"
            "           EMPTY:          0 GB         0 GB\n");
}

TEST(ZelkMemoryUsage, WithoutRegionsOnlyTheHeaderIsPrinted) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "m.o", kStart));
  RunResult r = zelk(dir, {"--print-memory-usage", "-o", "m.out", "m.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Memory region         Used Size  Region Size  %age Used\n");
}

}  // namespace
