// yorrick --ctf on objects whose .ctf section holds dicts and archives made
// with the CTF library: exact standard output, standard error and status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "libctf/ctf.h"
#include "entry_runner.h"
#include "program_runner.h"
#include "yorrick.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace elf_fixture;

// Starts the real binary as a process with LC_ALL as the only variable passed. The debug test
// needs a further variable and the damage test uses another runner, so both of them bypass this
// helper.
RunResult yorrick(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

// Format 1, bit offset 0 and 32 bits. The dump shows the same numbers as "format 0x1, offset:bits
// 0x0:0x20" and derives the size 0x4 from them.
const ctf_encoding_info kInt{1, 0, 32};

Bytes int_dict() {
  ctf_file* fp = ctf_new_dict(nullptr);
  ctf_define_integer(fp, CTF_DEFINE_ROOT, "int", &kInt);
  size_t size = 0;
  unsigned char* buf = ctf_write_to_memory(fp, &size, 4096);
  // The bytes are copied out before the library's buffer is released. The buffer belongs to the
  // caller and is given back with free, separately from closing the dict.
  Bytes out(buf, buf + size);
  std::free(buf);
  ctf_file_close(fp);
  return out;
}

// An archive of a parent ".ctf" with int and a child "u1" with a pointer to it.
Bytes parent_child_archive() {
  ctf_file* parent = ctf_new_dict(nullptr);
  // The first type defined in a dict gets ID 1, the number the child's pointer refers to below.
  ctf_define_integer(parent, CTF_DEFINE_ROOT, "int", &kInt);
  ctf_file* child = ctf_new_dict(nullptr);
  // The parent name has to equal the name the parent is stored under in the archive, because that
  // is how a reader finds it again.
  ctf_set_parent_name(child, ".ctf");
  ctf_attach_parent(child, parent);
  // Type 1 lives in the parent, so the parent must be attached before this definition. The pointer
  // itself becomes 80000001, the first ID in the range used for child types.
  ctf_define_pointer(child, CTF_DEFINE_ROOT, 1);
  ctf_file* dicts[] = {parent, child};
  const char* names[] = {".ctf", "u1"};
  char path[] = "/tmp/yorrick-ctf-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(ctf_arc_write_to_fd(fd, dicts, 2, names, 4096), 0);
  // Seeking to the end gives the archive's size. The read that follows uses pread with offset 0,
  // so the moved file position does not matter.
  Bytes out(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  close(fd);
  unlink(path);
  // The child is closed first because it still refers to its parent.
  ctf_file_close(child);
  ctf_file_close(parent);
  return out;
}

// The .ctf section is added first and therefore has section number 1, after ELF's reserved section
// 0. The test that asks for --ctf=1 depends on this order.
Bytes object_with(const Bytes& ctf) {
  ElfBuilder b(32);
  b.add_section(".ctf", SHT_PROGBITS, 0, ctf);
  b.want_symtab();
  return b.build();
}

// Headings with nothing below them, as the dict holds a type but no labels, objects, functions or
// variables. It must stay above kIntDump, which reads it during initialization; within one source
// file that runs in order of definition.
const std::string kEmptyParts =
    "\n  Labels:\n"
    "\n  Data objects:\n"
    "\n  Function objects:\n"
    "\n  Variables:\n";

const std::string kIntDump =
    "\n  Header:\n"
    "    Magic number: dff2\n"
    "    Version: 4 (CTF_VERSION_3)\n"
    "    Type section:\t0x0 -- 0xf (0x10 bytes)\n"
    "    String section:\t0x10 -- 0x15 (0x6 bytes)\n" +
    kEmptyParts +
    "\n  Types:\n"
    "     1: int (size 0x4)\n"
    "        [0x0] (ID 0x1) (kind 1) int  (aligned at 0x4, format 0x1, offset:bits 0x0:0x20)\n"
    "\n  Strings:\n"
    "    0: \n"
    "    1: int\n";

TEST(YorrickCtf, IntDictByNameAndNumber) {
  ScratchDir dir;
  dir.write("o.o", object_with(int_dict()));
  // A section can be requested by name or by number. Both forms must give the same text, including
  // the name in the heading.
  for (const char* request : {"--ctf=.ctf", "--ctf=1"}) {
    RunResult r = yorrick(dir, {request, "o.o"});
    EXPECT_EQ(r.out, "\nDump of CTF section '.ctf':\n" + kIntDump) << request;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(YorrickCtf, ArchiveMemberResolvesThroughParent) {
  ScratchDir dir;
  dir.write("o.o", object_with(parent_child_archive()));
  RunResult r = yorrick(dir, {"--ctf=.ctf", "o.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Only telling fragments are searched for, as the output covers more than one archive member.
  EXPECT_NE(r.out.find("\nCTF archive member: u1:\n\n  Header:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Parent name: .ctf\n"), std::string::npos);
  // The arrow leads from the child's pointer to type 1 in the parent. If the parent were not
  // found, the name "int *" and its target could not be shown.
  EXPECT_NE(r.out.find("     80000001: int * (size 0x4) -> 1: int (size 0x4)\n"), std::string::npos) << r.out;
}

TEST(YorrickCtf, LibraryDebugOutputOnlyWithTheVariable) {
  ScratchDir dir;
  dir.write("o.o", object_with(int_dict()));
  RunResult quiet = yorrick(dir, {"--ctf=.ctf", "o.o"});
  EXPECT_EQ(quiet.err, "");
  RunResult r = program_tests::run_program(YORRICK_PATH, {"--ctf=.ctf", "o.o"}, dir.path(), "yorrick",
                                           {"LC_ALL=C", "LIBCTF_DEBUG=1"});
  // Debug messages go to standard error alone, so turning them on must leave the dump unchanged.
  EXPECT_EQ(r.out, quiet.out);
  EXPECT_NE(r.err.find("libctf DEBUG: ctf_bufopen: magic=0xdff2 version=4\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickCtf, Failures) {
  ScratchDir dir;
  dir.write("o.o", object_with(int_dict()));
  // Three bytes that do not form a CTF header, which makes the library itself refuse the section.
  // The other three cases use the good object and fail on a section name that does not exist.
  dir.write("bad.o", object_with(Bytes{'a', 'b', 'c'}));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--ctf=.ctf", "--ctf-parent=.nosuch", "o.o"}, "yorrick: Error: No CTF parent section named .nosuch\n"},
      {{"--ctf=.ctf", "--ctf-symbols=.nosym", "o.o"}, "yorrick: Error: No symbol section named .nosym\n"},
      {{"--ctf=.ctf", "--ctf-strings=.nostr", "o.o"}, "yorrick: Error: No string table section named .nostr\n"},
      {{"--ctf=.ctf", "bad.o"}, "yorrick: Error: CTF open failure: Buffer does not contain CTF data\n"},
  };
  for (const auto& c : cases) {
    RunResult r = yorrick(dir, c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  // An empty --ctf-symbols opens the dict without symbols.
  RunResult r = yorrick(dir, {"--ctf=.ctf", "--ctf-symbols=", "o.o"});
  EXPECT_EQ(r.out, "\nDump of CTF section '.ctf':\n" + kIntDump);
  EXPECT_EQ(r.status, 0);
}

// Every byte of a dict flipped and every truncation: an error or a dump,
// never a crash or a sanitizer report.
TEST(YorrickCtf, DamagedDictsNeverCrash) {
  ScratchDir dir;
  const Bytes dict = int_dict();
  std::vector<Bytes> damaged;
  // Each byte is inverted in its own copy, so every case carries exactly one damaged byte and the
  // length stays the same.
  for (size_t i = 0; i < dict.size(); ++i) {
    Bytes d = dict;
    d[i] ^= 0xff;
    damaged.push_back(d);
  }
  // Lengths start at 0, which gives an empty section, and rise by the step that fuzz_step returns.
  // The full length is left out because it would be the undamaged dict.
  for (size_t len = 0; len < dict.size(); len += program_tests::fuzz_step(3)) damaged.emplace_back(dict.begin(), dict.begin() + len);
  for (size_t k = 0; k < damaged.size(); ++k) {
    dir.write("m.o", object_with(damaged[k]));
    // Calls yorrick_main through run_entry instead of starting the binary at YORRICK_PATH.
    RunResult r = program_tests::run_entry(yorrick_main, {"--ctf=.ctf", "m.o"}, dir.path(), "yorrick", {"LC_ALL=C"});
    // Status 0 and 1 are both accepted because some damage still leaves a readable dict. Anything
    // else fails and prints the case number: values below dict.size() are the flipped byte's
    // offset, higher ones are truncations.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "case " << k << " status " << r.status << "\n" << r.err;
  }
}

// Type names are the dict's text: shown with their control bytes as ^X, the dump's own
// layout (tabs, line ends) kept.
TEST(YorrickCtf, TypeNamesAreShown) {
  ctf_file* fp = ctf_new_dict(nullptr);
  // The name holds an escape sequence that would set a terminal's title if it were written out
  // raw.
  ctf_define_integer(fp, CTF_DEFINE_ROOT, "e\x1b]0;X\x07", &kInt);
  size_t size = 0;
  unsigned char* buf = ctf_write_to_memory(fp, &size, 4096);
  Bytes dict(buf, buf + size);
  std::free(buf);
  ctf_file_close(fp);
  ScratchDir dir;
  dir.write("o.o", object_with(dict));
  RunResult r = yorrick(dir, {"--ctf=.ctf", "o.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The name appears twice in the dump, in the type list and in the string table, and each place
  // is checked for the visible form.
  EXPECT_NE(r.out.find("     1: e^[]0;X^G (size 0x4)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    1: e^[]0;X^G\n"), std::string::npos) << r.out;
  // The tab comes from the dump's own layout and must remain a tab, not turn into ^I. The two
  // checks after it make sure that neither raw control byte appears anywhere in the output.
  EXPECT_NE(r.out.find("Type section:\t0x0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}

}  // namespace
