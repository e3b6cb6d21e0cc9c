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

// A dict with int and `struct s`, whose members are int fields filling `struct_size` bytes.
std::string dict_bytes(uint64_t struct_size) {
  int err = 0;
  ctf_file *fp = ctf_new_dict(&err);
  EXPECT_NE(fp, nullptr) << err;
  if (!fp) return "";
  ctf_encoding_info enc{1, 0, 32};  // signed, 32 bits
  ctf_id_t i = ctf_define_integer(fp, 1, "int", &enc);
  ctf_id_t s = ctf_define_struct(fp, 1, "s");
  static const char *const names[] = {"a", "b", "c", "d"};
  for (uint64_t m = 0; m < struct_size / 4 && m < 4; ++m) EXPECT_EQ(ctf_define_member(fp, s, names[m], i), 0);
  size_t size = 0;
  unsigned char *bytes = ctf_write_to_memory(fp, &size, 4096);
  EXPECT_NE(bytes, nullptr);
  std::string out = bytes ? std::string(reinterpret_cast<char *>(bytes), size) : "";
  std::free(bytes);
  ctf_file_close(fp);
  return out;
}

// Assembles NAME.o with the bytes in a ".ctf" section beside `text`.
bool ctf_object(const ScratchDir &dir, const std::string &name, const std::string &ctf, const std::string &text) {
  dir.write(name + ".ctf", ctf);
  return assemble32(dir, name + ".o", text + "\t.section .ctf,\"\",@progbits\n\t.incbin \"" + name + ".ctf\"\n");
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
