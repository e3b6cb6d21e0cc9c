// A second relocation section for one section (two SHT_RELA sections whose
// sh_info names .text) comes through every copy whole: both sections, each
// linked to the symbol table and to .text, with their records naming the
// same symbols. The results are read back from their section headers and by
// the suite's readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

std::string sibling(const char *program) {
  std::string self = WENDRIX_PATH;
  return self.substr(0, self.rfind('/') + 1) + program;
}

// sec.o: .text of 16 bytes with the global function f, and the undefined
// ext; .rela.text holds an R_RISCV_64 at 0 against ext, and the second
// relocation section .rela.text.second an R_RISCV_64 at 4 against f + 3.
Bytes secondary_object(bool primary = true) {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, Bytes(16, 0), 0, 4);
  // The symbol table follows the sections added here (its index is 5).
  std::vector<ef::Reloc> first_records;
  if (primary) first_records.push_back({0, 2, ef::R_RISCV_64, 0});
  unsigned first = b.add_section(".rela.text", ef::SHT_RELA, 0x40 /* SHF_INFO_LINK */,
                                 ef::encode_relas(64, first_records), 0, 8);
  unsigned second = b.add_section(".rela.text.second", ef::SHT_RELA, 0x40,
                                  ef::encode_relas(64, {{4, 1, ef::R_RISCV_64, 3}}), 0, 8);
  b.add_section(".comment", ef::SHT_PROGBITS, 0, text_bytes("made by hand"), 0, 1);
  b.set_link(first, 5, text, 24);
  b.set_link(second, 5, text, 24);
  b.add_symbol({"f", 0, 16, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"ext", 0, 0, ef::STB_GLOBAL, ef::STT_NOTYPE, ef::SHN_UNDEF});
  return b.build();
}

std::uint64_t get(const Bytes &b, std::uint64_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size; i-- > 0;) v = (v << 8) | b.at(at + i);
  return v;
}

std::string cstring(const Bytes &b, std::uint64_t at) {
  std::string s;
  while (at < b.size() && b[at] != 0) s += static_cast<char>(b[at++]);
  return s;
}

// One RELA section as its header and records say: its name, the names of
// the sections its sh_link and sh_info give, and each record as
// "offset symbol type addend".
struct RelaSection {
  std::string name, link, info;
  std::vector<std::string> records;
  bool operator==(const RelaSection &o) const {
    return name == o.name && link == o.link && info == o.info && records == o.records;
  }
};

std::ostream &operator<<(std::ostream &os, const RelaSection &r) {
  os << r.name << " link " << r.link << " info " << r.info << ":";
  for (const std::string &rec : r.records) os << " [" << rec << "]";
  return os;
}

// The RELA sections of a little-endian ELF64 file.
std::vector<RelaSection> rela_sections(const Bytes &file) {
  std::vector<RelaSection> found;
  if (file.size() < 64) return found;
  const std::uint64_t shoff = get(file, 40, 8), shnum = get(file, 60, 2), shstrndx = get(file, 62, 2);
  if (shoff + shnum * 64 > file.size() || shstrndx >= shnum) return found;
  auto field = [&](std::uint64_t index, std::uint64_t at, int size) { return get(file, shoff + index * 64 + at, size); };
  auto name_of = [&](std::uint64_t index) {
    if (index == 0 || index >= shnum) return std::string("<" + std::to_string(index) + ">");
    return cstring(file, field(shstrndx, 24, 8) + field(index, 0, 4));
  };
  for (std::uint64_t i = 1; i < shnum; ++i) {
    if (field(i, 4, 4) != ef::SHT_RELA) continue;
    RelaSection r{name_of(i), name_of(field(i, 40, 4)), name_of(field(i, 44, 4)), {}};
    const std::uint64_t symtab = field(i, 40, 4);
    const std::uint64_t strtab = symtab < shnum ? field(symtab, 40, 4) : 0;
    const std::uint64_t offset = field(i, 24, 8), size = field(i, 32, 8);
    for (std::uint64_t at = offset; at + 24 <= offset + size && at + 24 <= file.size(); at += 24) {
      const std::uint64_t info = get(file, at + 8, 8);
      std::string symbol = "<none>";
      if (symtab < shnum && strtab < shnum && (info >> 32) != 0) {
        const std::uint64_t entry = field(symtab, 24, 8) + (info >> 32) * 24;
        if (entry + 24 <= file.size()) symbol = cstring(file, field(strtab, 24, 8) + get(file, entry, 4));
      }
      r.records.push_back(std::to_string(get(file, at, 8)) + " " + symbol + " " +
                          std::to_string(info & 0xffffffffu) + " " +
                          std::to_string(static_cast<std::int64_t>(get(file, at + 16, 8))));
    }
    found.push_back(r);
  }
  return found;
}

class SecondaryRelocs : public ::testing::Test {
 protected:
  RunResult run(const std::string &program, const std::vector<std::string> &args) {
    return program_tests::run_program(program, args, dir_.path());
  }
  ScratchDir dir_;
};

TEST_F(SecondaryRelocs, EveryCopyKeepsBothRelocationSections) {
  dir_.write("sec.o", secondary_object());
  const std::vector<RelaSection> both = {
      {".rela.text", ".symtab", ".text", {"0 ext 2 0"}},
      {".rela.text.second", ".symtab", ".text", {"4 f 2 3"}},
  };
  ASSERT_EQ(rela_sections(read_file(dir_.path() + "/sec.o")), both);
  struct Row {
    std::string program;
    std::vector<std::string> options;  // then the input and, for wendrix, the output
  };
  const Row rows[] = {
      {WENDRIX_PATH, {}},
      {STRIP_PATH, {"-g"}},
      {STRIP_PATH, {"--strip-unneeded"}},
      {WENDRIX_PATH, {"-R", ".comment"}},
  };
  for (const Row &row : rows) {
    std::string label = row.program.substr(row.program.rfind('/') + 1);
    for (const std::string &o : row.options) label += " " + o;
    SCOPED_TRACE(label);
    dir_.write("in.o", secondary_object());
    std::vector<std::string> args = row.options;
    if (row.program == STRIP_PATH)
      args.insert(args.end(), {"-o", "out.o", "in.o"});
    else
      args.insert(args.end(), {"in.o", "out.o"});
    RunResult r = run(row.program, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rela_sections(read_file(dir_.path() + "/out.o")), both);
    // The suite's readers take the copy, and a copy of the copy is the same.
    for (const char *reader : {"yorrick", "quirnel"}) {
      RunResult shown = run(sibling(reader), {"-r", "out.o"});
      EXPECT_EQ(shown.err, "") << reader;
      EXPECT_EQ(shown.status, 0) << reader;
    }
    RunResult again = run(WENDRIX_PATH, {"out.o", "again.o"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(rela_sections(read_file(dir_.path() + "/again.o")), both);
  }
}

// With no relocation in the first section, the second still comes through
// with its record (the first, empty, is not written).
TEST_F(SecondaryRelocs, AnEmptyFirstSectionLeavesTheSecondWhole) {
  dir_.write("in.o", secondary_object(false));
  for (const std::string &program : {std::string(WENDRIX_PATH), std::string(STRIP_PATH)}) {
    SCOPED_TRACE(program);
    std::vector<std::string> args = {"in.o", "out.o"};
    if (program == STRIP_PATH) args = {"-g", "-o", "out.o", "in.o"};
    RunResult r = run(program, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::vector<RelaSection> second = {{".rela.text.second", ".symtab", ".text", {"4 f 2 3"}}};
    EXPECT_EQ(rela_sections(read_file(dir_.path() + "/out.o")), second);
  }
}

// A second relocation section goes where its records' needs go: with the
// section they apply to, and with the symbols strip level all removes.
TEST_F(SecondaryRelocs, TheSecondSectionGoesWithItsTargetAndItsSymbols) {
  dir_.write("in.o", secondary_object());
  struct Row {
    std::string program;
    std::vector<std::string> args;
    std::vector<RelaSection> left;
  };
  const Row rows[] = {
      {STRIP_PATH, {"-o", "out.o", "in.o"}, {}},
      {WENDRIX_PATH, {"--strip-all", "in.o", "out.o"}, {}},
      {WENDRIX_PATH, {"-R", ".text", "in.o", "out.o"}, {}},
      {WENDRIX_PATH, {"-j", ".comment", "in.o", "out.o"}, {}},
  };
  for (const Row &row : rows) {
    std::string label = row.program.substr(row.program.rfind('/') + 1);
    for (const std::string &a : row.args) label += " " + a;
    SCOPED_TRACE(label);
    RunResult r = run(row.program, row.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const Bytes out = read_file(dir_.path() + "/out.o");
    EXPECT_EQ(rela_sections(out), row.left);
    EXPECT_EQ(std::string(out.begin(), out.end()).find(".rela.text.second"), std::string::npos);
  }
}

// A second relocation section is its target's in every option that selects,
// removes or keeps sections: it goes when the target's relocations are
// removed, and comes with the target that -j selects or --keep-section keeps,
// whatever its own name; its records then fare as the first section's do.
TEST_F(SecondaryRelocs, TheSecondSectionIsItsTargetsInEveryOption) {
  const RelaSection first = {".rela.text", ".symtab", ".text", {"0 ext 2 0"}};
  const RelaSection second = {".rela.text.second", ".symtab", ".text", {"4 f 2 3"}};
  struct Row {
    std::vector<std::string> options;
    std::vector<RelaSection> left;
  };
  const Row rows[] = {
      {{"--remove-relocations", ".text"}, {}},
      {{"--remove-relocations", ".t*"}, {}},
      {{"-R", ".rela.text"}, {}},
      {{"-R", ".rela.text.second"}, {first}},
      {{"-j", ".text"}, {first, second}},
      {{"-j", ".te*"}, {first, second}},
      {{"-j", ".text", "--remove-relocations", ".text"}, {}},
      {{"-j", ".comment", "--keep-section", ".text"}, {first, second}},
      {{"-R", ".text", "--keep-section", ".text"}, {first, second}},
      {{"--strip-unneeded", "-j", ".text"}, {first, second}},
  };
  for (const Row &row : rows) {
    std::string label = "wendrix";
    for (const std::string &o : row.options) label += " " + o;
    SCOPED_TRACE(label);
    dir_.write("in.o", secondary_object());
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"in.o", "out.o"});
    RunResult r = run(WENDRIX_PATH, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (r.status != 0) continue;
    EXPECT_EQ(rela_sections(read_file(dir_.path() + "/out.o")), row.left);
    unlink((dir_.path() + "/out.o").c_str());
  }
}

// A copy that cannot give the second relocation section its links (the
// symbol table it would name is removed) fails: the message, then the
// copier's own, the status 1, and no output written. Strip, which by
// default removes the section with the symbols, copies it without one.
TEST_F(SecondaryRelocs, ACopyThatCannotLinkTheSecondSectionFails) {
  dir_.write("in.o", secondary_object(false));
  const std::string refused = "(.rela.text.second): link section cannot be set because the output file does not "
                              "have a symbol table\n";
  struct Row {
    std::string program;
    std::vector<std::string> options;
    bool fails;
  };
  const Row rows[] = {
      {WENDRIX_PATH, {"-R", ".symtab"}, true},
      {WENDRIX_PATH, {"-g", "-R", ".symtab"}, true},
      {STRIP_PATH, {"-g", "-R", ".symtab"}, true},
      {STRIP_PATH, {"--strip-unneeded", "-R", ".symtab"}, true},
      {STRIP_PATH, {"-R", ".symtab"}, false},
  };
  for (const Row &row : rows) {
    std::string name = row.program.substr(row.program.rfind('/') + 1);
    std::string label = name;
    for (const std::string &o : row.options) label += " " + o;
    SCOPED_TRACE(label);
    std::vector<std::string> args = row.options;
    if (row.program == STRIP_PATH)
      args.insert(args.end(), {"-o", "out.o", "in.o"});
    else
      args.insert(args.end(), {"in.o", "out.o"});
    RunResult r = run(row.program, args);
    const bool written = file_exists(dir_.path() + "/out.o");
    if (row.fails) {
      EXPECT_EQ(r.err, name + ": out.o" + refused + name + ": out.o: error copying private VEXA data: bad value\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(written);
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(written);
      EXPECT_EQ(rela_sections(read_file(dir_.path() + "/out.o")), std::vector<RelaSection>{});
    }
    unlink((dir_.path() + "/out.o").c_str());
  }
}

// A link carries only each section's own relocations: the second section is
// left out with a warning rather than copied as bytes that would name the
// input's symbol numbers.
TEST_F(SecondaryRelocs, ALinkLeavesTheSecondSectionOut) {
  dir_.write("in.o", secondary_object());
  RunResult r = run(sibling("zelk"), {"-m", "elf64lriscv", "-r", "-o", "out.o", "in.o"});
  EXPECT_EQ(r.err, "zelk: in.o: warning: secondary relocation section '.rela.text.second' for section .text found - "
                   "ignoring\n");
  EXPECT_EQ(r.status, 0);
  const std::vector<RelaSection> first = {{".rela.text", ".symtab", ".text", {"0 ext 2 0"}}};
  EXPECT_EQ(rela_sections(read_file(dir_.path() + "/out.o")), first);
  const Bytes out = read_file(dir_.path() + "/out.o");
  EXPECT_EQ(std::string(out.begin(), out.end()).find(".rela.text.second"), std::string::npos);
}

}  // namespace
