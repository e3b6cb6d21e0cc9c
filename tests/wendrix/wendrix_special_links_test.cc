// The links of an OS- or processor-specific section that the copy cannot
// give (the section they name is removed) fail the copy: the message names
// the section's index, the copier adds its own, the status is 1 and no
// output is written. With the named section kept, the links follow it to
// its new index.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

constexpr std::uint32_t kOsType = 0x60000010;  // an OS-specific type the library knows nothing of
constexpr std::uint64_t kInfoLink = 0x40;      // SHF_INFO_LINK

// os.o: .text, .keep, .comment, then .os (index 4), an OS-specific section
// whose sh_link (or, with info_link, sh_info) names .comment (index 3).
Bytes os_object(bool info_link) {
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, Bytes(4, 0), 0, 4);
  b.add_section(".keep", ef::SHT_PROGBITS, 0, text_bytes("kept"), 0, 1);
  unsigned comment = b.add_section(".comment", ef::SHT_PROGBITS, 0, text_bytes("made by hand"), 0, 1);
  unsigned os = b.add_section(".os", kOsType, info_link ? kInfoLink : 0, Bytes(8, 1), 0, 4);
  if (info_link)
    b.set_link(os, 0, comment, 0);
  else
    b.set_link(os, comment, 0, 0);
  return b.build();
}

std::uint64_t get(const Bytes &b, std::uint64_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size; i-- > 0;) v = (v << 8) | b.at(at + i);
  return v;
}

// The name of the section that .os's sh_link (or sh_info) names in a
// little-endian ELF64 file, or "" when none.
std::string os_target(const Bytes &file, bool info) {
  const std::uint64_t shoff = get(file, 40, 8), shnum = get(file, 60, 2), shstrndx = get(file, 62, 2);
  auto field = [&](std::uint64_t index, std::uint64_t at, int size) { return get(file, shoff + index * 64 + at, size); };
  auto name_of = [&](std::uint64_t index) {
    std::string s;
    for (std::uint64_t at = field(shstrndx, 24, 8) + field(index, 0, 4); at < file.size() && file[at] != 0; ++at)
      s += static_cast<char>(file[at]);
    return s;
  };
  for (std::uint64_t i = 1; i < shnum; ++i) {
    if (name_of(i) != ".os") continue;
    const std::uint64_t target = field(i, info ? 44 : 40, 4);
    return target != 0 && target < shnum ? name_of(target) : "";
  }
  return "<no .os>";
}

class SpecialLinks : public ::testing::Test {
 protected:
  RunResult run(const std::string &program, const std::vector<std::string> &args) {
    return program_tests::run_program(program, args, dir_.path());
  }
  ScratchDir dir_;
};

TEST_F(SpecialLinks, ALinkToARemovedSectionFailsTheCopy) {
  struct Row {
    std::string program;
    bool info_link;
    std::string message;
  };
  const Row rows[] = {
      {WENDRIX_PATH, false, "wendrix: out.o: failed to find link section for section 3\n"},
      {WENDRIX_PATH, true, "wendrix: out.o: failed to find info section for section 3\n"},
      {STRIP_PATH, false, "strip: out.o: failed to find link section for section 3\n"},
  };
  for (const Row &row : rows) {
    std::string name = row.program.substr(row.program.rfind('/') + 1);
    SCOPED_TRACE(name + (row.info_link ? " info" : " link"));
    dir_.write("in.o", os_object(row.info_link));
    std::vector<std::string> args = {"-R", ".comment"};
    if (row.program == STRIP_PATH)
      args.insert(args.end(), {"-g", "-o", "out.o", "in.o"});
    else
      args.insert(args.end(), {"in.o", "out.o"});
    RunResult r = run(row.program, args);
    EXPECT_EQ(r.err, row.message + name + ": out.o: error copying private VEXA data: bad value\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir_.path() + "/out.o"));
    // Kept, the named section is found again under its new index.
    args = {"-R", ".keep", "in.o", "out.o"};
    r = run(WENDRIX_PATH, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(os_target(read_file(dir_.path() + "/out.o"), row.info_link), ".comment");
    unlink((dir_.path() + "/out.o").c_str());
  }
}

// look.o: .text, .a, .x, then the linked section (index 4; alignment `align`, named
// `linked`), then .os (index 5), whose sh_link (or sh_info) names it. .a looks like .b
// when both have alignment 1: same type, flags, size and alignment.
Bytes look_alike_object(const std::string &linked, std::uint64_t align, bool info_link) {
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, Bytes(4, 0), 0, 4);
  b.add_section(".a", ef::SHT_PROGBITS, 0, Bytes(64, 'a'), 0, 1);
  b.add_section(".x", ef::SHT_PROGBITS, 0, text_bytes("in the way"), 0, 1);
  unsigned target = b.add_section(linked, ef::SHT_PROGBITS, 0, Bytes(64, 'b'), 0, align);
  unsigned os = b.add_section(".os", kOsType, info_link ? kInfoLink : 0, Bytes(8, 1), 0, 4);
  if (info_link)
    b.set_link(os, 0, target, 0);
  else
    b.set_link(os, target, 0, 0);
  return b.build();
}

// The links follow the linked section itself, whatever the copy changed about it or about
// the sections before it: found through the copy's own map of sections, never by a likeness
// that another section shares or that the change took away.
TEST_F(SpecialLinks, ALinkFollowsItsSectionThroughTheCopy) {
  struct Row {
    const char *what;
    std::string linked;
    std::uint64_t align;
    std::vector<std::string> options;
  };
  dir_.write("new.bin", text_bytes("other contents"));
  const Row rows[] = {
      {"alignment 0", ".b", 0, {}},
      {"an earlier section removed", ".b", 1, {"-R", ".x"}},
      {"alignment 0, an earlier section removed", ".b", 0, {"-R", ".x"}},
      {"contents updated", ".b", 1, {"--update-section", ".b=new.bin"}},
      {"alignment set", ".b", 1, {"--set-section-alignment", ".b=16"}},
      {"flags set", ".b", 1, {"--set-section-flags", ".b=alloc,contents,load,data"}},
      {"compressed", ".debug_b", 1, {"--compress-debug-sections"}},
      {"compressed, alignment 0", ".debug_b", 0, {"--compress-debug-sections=zlib-gabi"}},
  };
  for (bool info_link : {false, true}) {
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(row.what) + (info_link ? " (info)" : " (link)"));
      dir_.write("look.o", look_alike_object(row.linked, row.align, info_link));
      std::vector<std::string> args = row.options;
      args.insert(args.end(), {"look.o", "out.o"});
      RunResult r = run(WENDRIX_PATH, args);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      if (r.status != 0) continue;
      EXPECT_EQ(os_target(read_file(dir_.path() + "/out.o"), info_link), row.linked);
      unlink((dir_.path() + "/out.o").c_str());
    }
  }
  // strip's own copy takes the same way.
  dir_.write("look.o", look_alike_object(".b", 0, false));
  RunResult r = run(STRIP_PATH, {"-g", "-R", ".x", "-o", "out.o", "look.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(os_target(read_file(dir_.path() + "/out.o"), false), ".b");
}

// A link to the symbol table, or to its names, names the output's, which the writer makes
// anew: also in a copy to the other word size, where its alignment and entry size change.
TEST_F(SpecialLinks, ALinkToTheSymbolTableFollowsItToTheOtherWordSize) {
  for (bool names : {false, true}) {
    SCOPED_TRACE(names ? "to .strtab" : "to .symtab");
    ElfBuilder b(32);
    unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, Bytes(4, 0), 0, 4);
    unsigned os = b.add_section(".os", kOsType, 0, Bytes(8, 1), 0, 4);
    b.set_link(os, names ? 4 : 3, 0, 0);  // the symbol table follows the sections, then its names
    b.add_symbol({"f", 0, 4, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
    dir_.write("in32.o", b.build());
    RunResult r = run(WENDRIX_PATH, {"-O", "elf64-littleriscv", "in32.o", "out.o"});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(os_target(read_file(dir_.path() + "/out.o"), false), names ? ".strtab" : ".symtab");
    unlink((dir_.path() + "/out.o").c_str());
  }
}

}  // namespace
