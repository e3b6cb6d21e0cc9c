// The build ID note (--build-id[=STYLE]). The digest styles hash what the output holds, not
// where it lies in the file: the file header with its program- and section-header offsets
// zeroed, every program header, then for each section its header with the file offset zeroed
// followed by its bytes (none for a section that takes no file space), the note's own
// descriptor zero. The test extracts exactly those bytes from the written program and hashes
// them with the system's sha1sum and md5sum, so the id is checked against a digest made
// outside the suite. The other styles: the default is SHA-1, "uuid" differs from run to run,
// "0x..." is the bytes given.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "output_fields.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::get;
using zelk_tests::read_file;
using zelk_tests::zelk;

constexpr uint32_t kShtNote = 7, kShtNobits = 8, kNtGnuBuildId = 3;

std::string zeroed(std::string bytes, uint64_t at, unsigned width) {
  if (at <= bytes.size() && width <= bytes.size() - at) bytes.replace(at, width, std::string(width, '\0'));
  return bytes;
}

struct digest_input {
  std::string bytes;  // what the id is a digest of
  std::string id;     // the note's descriptor
};

// The bytes the digest styles cover, read from a little-endian ELF file of either class.
digest_input digest_bytes(const std::string &elf) {
  digest_input out;
  const bool is64 = elf.size() > 4 && elf[4] == 2;
  const unsigned ehsize = is64 ? 64 : 52, word = is64 ? 8 : 4;
  const uint64_t phoff = get(elf, is64 ? 32 : 28, word), shoff = get(elf, is64 ? 40 : 32, word);
  const uint64_t phentsize = get(elf, is64 ? 54 : 42, 2), phnum = get(elf, is64 ? 56 : 44, 2);
  const uint64_t shentsize = get(elf, is64 ? 58 : 46, 2), shnum = get(elf, is64 ? 60 : 48, 2);
  std::string header = elf.substr(0, ehsize);
  header = zeroed(zeroed(header, is64 ? 32 : 28, word), is64 ? 40 : 32, word);
  out.bytes = header + elf.substr(phoff, phnum * phentsize);
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t h = shoff + i * shentsize;
    const uint64_t type = get(elf, h + 4, 4);
    const uint64_t offset = get(elf, h + (is64 ? 24 : 16), word), size = get(elf, h + (is64 ? 32 : 20), word);
    out.bytes += zeroed(elf.substr(h, shentsize), is64 ? 24 : 16, word);
    if (type == kShtNobits) continue;
    std::string contents = elf.substr(offset, size);
    if (type == kShtNote && size > 16 && get(contents, 8, 4) == kNtGnuBuildId && contents.compare(12, 4, "GNU", 4) == 0) {
      out.id = contents.substr(16);
      contents = zeroed(contents, 16, static_cast<unsigned>(size - 16));
    }
    out.bytes += contents;
  }
  return out;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// The note's descriptor of an output, in hex ("" without a note).
std::string id_of(const ScratchDir &dir, const std::string &program) {
  return hex(digest_bytes(read_file(dir.path() + "/" + program)).id);
}

TEST(ZelkBuildId, DigestStylesHashTheOutputsHeadersAndContents) {
  const struct {
    const char *style;
    const char *tool;
    size_t id_bytes;
  } styles[] = {{"--build-id=sha1", "sha1sum", 20}, {"--build-id", "sha1sum", 20}, {"--build-id=md5", "md5sum", 16}};
  for (const char *emulation : {"elf32lriscv", "elf64lriscv"}) {
    ScratchDir dir;
    const bool is64 = std::string(emulation) == "elf64lriscv";
    ASSERT_TRUE(zelk_tests::assemble(dir, "exit.o", zelk_tests::kExitSource,
                                     is64 ? std::vector<std::string>{}
                                          : std::vector<std::string>{"-march=rv32imac", "-mabi=ilp32"}));
    for (const auto &s : styles) {
      SCOPED_TRACE(std::string(emulation) + " " + s.style);
      const std::string tool = program_tests::find_on_path(s.tool);
      if (tool.empty()) GTEST_SKIP() << s.tool << " is missing";
      RunResult r = zelk(dir, {"-m", emulation, s.style, "-o", "exit", "exit.o"});
      ASSERT_EQ(r.status, 0) << r.err;
      const digest_input in = digest_bytes(read_file(dir.path() + "/exit"));
      ASSERT_EQ(in.id.size(), s.id_bytes);
      dir.write("hashed", in.bytes);
      RunResult sum = program_tests::run_program(tool, {"hashed"}, dir.path(), s.tool);
      ASSERT_EQ(sum.status, 0) << sum.err;
      EXPECT_EQ(sum.out.substr(0, 2 * s.id_bytes), hex(in.id));
      // The same inputs give the same id.
      r = zelk(dir, {"-m", emulation, s.style, "-o", "again", "exit.o"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(id_of(dir, "again"), hex(in.id));
      RunResult run;
      if (!zelk_tests::run_riscv(dir, "exit", is64 ? 64 : 32, &run)) continue;
      EXPECT_EQ(run.status, 42) << run.err;
    }
  }
}

TEST(ZelkBuildId, OtherContentsGiveAnotherIdAndTheOtherStylesKeepTheirBytes) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", zelk_tests::kExitSource));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "other.o", std::string(zelk_tests::kExitSource) + "\t.data\n\t.word 7\n"));
  for (const char *style : {"--build-id=sha1", "--build-id=md5"}) {
    ASSERT_EQ(zelk(dir, {style, "-o", "a", "exit.o"}).status, 0);
    ASSERT_EQ(zelk(dir, {style, "-o", "b", "other.o"}).status, 0);
    EXPECT_NE(id_of(dir, "a"), id_of(dir, "b")) << style;
    // Stripping changes what the output holds, and so its id.
    ASSERT_EQ(zelk(dir, {style, "-s", "-o", "c", "exit.o"}).status, 0);
    EXPECT_NE(id_of(dir, "a"), id_of(dir, "c")) << style;
  }
  ASSERT_EQ(zelk(dir, {"--build-id=uuid", "-o", "u1", "exit.o"}).status, 0);
  ASSERT_EQ(zelk(dir, {"--build-id=uuid", "-o", "u2", "exit.o"}).status, 0);
  EXPECT_EQ(id_of(dir, "u1").size(), 32u);
  EXPECT_NE(id_of(dir, "u1"), id_of(dir, "u2"));
  ASSERT_EQ(zelk(dir, {"--build-id=0x0102-a0:FF", "-o", "x", "exit.o"}).status, 0);
  EXPECT_EQ(id_of(dir, "x"), "0102a0ff");
}

// The digest styles read the output's symbol and string tables back from the file it is
// writing, as the file is closed: a read that fails there fails the link with the read's
// reason, and leaves neither an output nor its temporary behind, rather than giving an id of
// fewer bytes.
TEST(ZelkBuildId, AFailedReadOfTheOutputFailsTheLink) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", zelk_tests::kExitSource));
  for (const char *style : {"--build-id=sha1", "--build-id=md5"}) {
    SCOPED_TRACE(style);
    // The temporary beside the output is "st" and six characters; no input is named so.
    RunResult r = zelk(dir, {style, "-o", "exit", "exit.o"},
                       {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_PREAD_FAIL=st"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: exit: final close failed: Input/output error\n");
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"exit.o", "exit.s"}));
  }
}

}  // namespace
