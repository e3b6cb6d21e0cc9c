// The relocations a relocatable link carries to its output, read back from the output's
// bytes: each record's offset moved by its section's place in the output section, a local
// symbol's record naming that symbol's output copy, a section symbol's the output section
// with its addend moved by the same place, a global's the global wherever it is defined
// (also in a later input); and the records that need more than that: a symbol in a
// dropped copy of a group (a debugging section's record moves to the kept copy, or leaves
// when there is none; an allocated section's record fails the link), a local the output
// leaves out until a record needs it.
#include <string>
#include <vector>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

struct Record {
  uint64_t offset;
  uint32_t type;
  std::string symbol;  // its name; a section symbol's section name
  int64_t addend;
  bool operator==(const Record &o) const {
    return offset == o.offset && type == o.type && symbol == o.symbol && addend == o.addend;
  }
};

std::ostream &operator<<(std::ostream &os, const Record &r) {
  return os << "{" << r.offset << ", " << r.type << ", " << r.symbol << ", " << r.addend << "}";
}

std::string text_at(const std::string &b, uint64_t at) {
  std::string n;
  for (; at < b.size() && b[at] != '\0'; ++at) n += b[at];
  return n;
}

// The records of the 64-bit table `table` of file `file`, their symbols named.
std::vector<Record> records_of(const ScratchDir &dir, const std::string &file, const std::string &table) {
  const std::string b = zelk_tests::read_file(dir.path() + "/" + file);
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(b);
  const zelk_tests::Section64 *rela = zelk_tests::find_section(all, table);
  const zelk_tests::Section64 *symtab = zelk_tests::find_section(all, ".symtab");
  const zelk_tests::Section64 *strtab = zelk_tests::find_section(all, ".strtab");
  std::vector<Record> out;
  if (rela == nullptr || symtab == nullptr || strtab == nullptr) {
    ADD_FAILURE() << file << " has no " << table << " or no symbol table";
    return out;
  }
  const std::vector<uint64_t> symbols = zelk_tests::records64(b, *symtab);
  for (uint64_t at : zelk_tests::records64(b, *rela)) {
    const uint64_t info = zelk_tests::get_le(b, at + 8, 8);
    const uint64_t s = info >> 32;
    std::string name = "?";
    if (s < symbols.size()) {
      const uint64_t sym = symbols[s];
      const unsigned kind = static_cast<unsigned char>(b[sym + 4]) & 0xf;
      const uint64_t shndx = zelk_tests::get_le(b, sym + 6, 2);
      if (kind == 3 /* STT_SECTION */)
        name = shndx < all.size() ? all[shndx].name : "?";
      else
        name = text_at(b, strtab->offset + zelk_tests::get_le(b, sym, 4));
    }
    out.push_back({zelk_tests::get_le(b, at, 8), static_cast<uint32_t>(info & 0xffffffffu), name,
                   static_cast<int64_t>(zelk_tests::get_le(b, at + 16, 8))});
  }
  return out;
}

bool assemble64(const ScratchDir &dir, const std::string &object, const std::string &source) {
  return zelk_tests::assemble(dir, object, source, {"-march=rv64gc", "-mabi=lp64d"});
}

constexpr uint32_t kR64 = 2;  // R_RISCV_64

// a.o's .data is 32 bytes at 0 of the output's, b.o's follows at 32. `helper` is b.o's
// global, which a.o names before its file is read.
const char *const kFirst =
    "  .text\n  nop\n  nop\n"
    "  .data\n  .quad 0\na_local:\n  .quad a_local\n  .quad helper\n  .quad a_local+4\n"
    "  .section .text.f,\"axG\",@progbits,f,comdat\nf_local:\n  nop\n"
    "  .section .debug_info,\"\",@progbits\n  .quad f_local\n  .quad helper\n";

}  // namespace

// Locals, a section symbol and a global of a later input, with and without
// --emit-relocs (which a relocatable link keeps its records for anyway).
TEST(ZelkRelocatableRelocs, RecordsMoveWithTheirSections) {
  ScratchDir dir;
  ASSERT_TRUE(assemble64(dir, "a.o", kFirst));
  ASSERT_TRUE(assemble64(dir, "b.o",
                         "  .data\n  .quad 0, 0\n  .globl helper\nhelper:\n  .quad b_local\nb_local:\n"
                         "  .quad helper+2\n  .quad .data+4\n"));
  const std::vector<Record> want = {{8, kR64, "a_local", 0},  {16, kR64, "helper", 0}, {24, kR64, "a_local", 4},
                                    {48, kR64, "b_local", 0}, {56, kR64, "helper", 2}, {64, kR64, ".data", 36}};
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--emit-relocs"}}) {
    std::vector<std::string> args = {"-m", "elf64lriscv", "-r", "-o", "r.o", "a.o", "b.o"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Record> got = records_of(dir, "r.o", ".rela.data");
    EXPECT_EQ(got, want) << extra.size();
  }
}

// A debugging section of the second input names symbols of its own copy of a group the
// first input's copy is kept of: with a kept copy of the same size the records name that
// copy (the local written for the record, the section with the addend kept), the global
// before them still resolved; without one (a copy of another size) they leave the output.
// The first input's records of the global go to the same output table, which the two
// inputs' records reach by different steps.
TEST(ZelkRelocatableRelocs, DroppedGroupCopiesInADebuggingSection) {
  struct Case {
    const char *name;
    const char *group_body;
    const char *debug_lines;  // after a record of the global
    std::vector<Record> want;
  };
  const char *const kSame = "f_local:\n  nop\n";
  const char *const kOther = "  nop\nf_local:\n  nop\n";
  const std::vector<Case> cases = {
      {"kept copy",
       kSame,
       "  .quad f_local+1\n  .quad .text.f+2\n",
       {{0, kR64, "f_local", 0},
        {8, kR64, "helper", 0},
        {16, kR64, "helper", 0},
        {24, kR64, "f_local", 1},
        {32, kR64, ".text.f", 2}}},
      {"kept copy, the local alone",
       kSame,
       "  .quad f_local+1\n",
       {{0, kR64, "f_local", 0}, {8, kR64, "helper", 0}, {16, kR64, "helper", 0}, {24, kR64, "f_local", 1}}},
      {"kept copy, the section alone",
       kSame,
       "  .quad .text.f+2\n",
       {{0, kR64, "f_local", 0}, {8, kR64, "helper", 0}, {16, kR64, "helper", 0}, {24, kR64, ".text.f", 2}}},
      {"kept copy, a global after the local",
       kSame,
       "  .quad f_local+1\n  .quad helper+3\n",
       {{0, kR64, "f_local", 0},
        {8, kR64, "helper", 0},
        {16, kR64, "helper", 0},
        {24, kR64, "f_local", 1},
        {32, kR64, "helper", 3}}},
      {"no copy of that size",
       kOther,
       "  .quad f_local+1\n  .quad .text.f+2\n",
       {{0, kR64, "f_local", 0}, {8, kR64, "helper", 0}, {16, kR64, "helper", 0}}},
  };
  // With 1,100 more records of the global in the first input the output table is one of
  // the large ones, whose state the walk keeps.
  for (const unsigned more : {0u, 1100u})
    for (const Case &c : cases) {
      ScratchDir dir;
      std::string first = kFirst;
      for (unsigned k = 0; k < more; ++k) first += "  .quad helper\n";
      ASSERT_TRUE(assemble64(dir, "a.o", first));
      ASSERT_TRUE(assemble64(dir, "b.o",
                             std::string("  .data\n  .globl helper\nhelper:\n  .quad 0\n"
                                         "  .section .text.f,\"axG\",@progbits,f,comdat\n") +
                                 c.group_body + "  .section .debug_info,\"\",@progbits\n  .quad helper\n" +
                                 c.debug_lines));
      RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "r.o", "a.o", "b.o"});
      ASSERT_EQ(r.status, 0) << c.name << r.err;
      EXPECT_EQ(r.err, "") << c.name;
      std::vector<Record> want(c.want.begin(), c.want.begin() + 2);
      for (unsigned k = 0; k < more; ++k) want.push_back({16 + 8 * uint64_t{k}, kR64, "helper", 0});
      for (auto w = c.want.begin() + 2; w != c.want.end(); ++w)
        want.push_back({w->offset + 8 * uint64_t{more}, w->type, w->symbol, w->addend});
      EXPECT_EQ(records_of(dir, "r.o", ".rela.debug_info"), want) << c.name << ", " << more;
    }
}

// An allocated section naming a symbol of its own dropped copy of a group fails the link
// with the symbol named, and leaves no output.
TEST(ZelkRelocatableRelocs, ADroppedGroupCopyNamedByAnAllocatedSectionFailsTheLink) {
  ScratchDir dir;
  ASSERT_TRUE(assemble64(dir, "a.o", kFirst));
  ASSERT_TRUE(assemble64(dir, "c.o",
                         "  .data\n  .quad 0\n  .quad f_local\n"
                         "  .section .text.f,\"axG\",@progbits,f,comdat\nf_local:\n  nop\n"));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "r.o", "a.o", "c.o"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "`f_local' referenced in section `.data' of c.o: defined in discarded section `.text.f[f]' of c.o\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/r.o"));
}

// With -X the local labels are left out of the output unless a record names one: the
// record after a global's names the label written for it.
TEST(ZelkRelocatableRelocs, ALocalLabelLeftOutIsWrittenForItsRecord) {
  ScratchDir dir;
  ASSERT_TRUE(assemble64(dir, "a.o",
                         "  .data\n  .globl g\ng:\n  .quad g\n.Lhere:\n  .quad .Lhere+8\n.Lunused:\n  .quad 0\n"));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-X", "-o", "r.o", "a.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Record> want = {{0, kR64, "g", 0}, {8, kR64, ".Lhere", 8}};
  EXPECT_EQ(records_of(dir, "r.o", ".rela.data"), want);
  const std::string b = zelk_tests::read_file(dir.path() + "/r.o");
  EXPECT_NE(zelk_tests::find_symbol64(b, ".Lhere"), 0u);
  EXPECT_EQ(zelk_tests::find_symbol64(b, ".Lunused"), 0u);
}

// A script that puts the first input's .text first and its .data second: the first input
// is linked first, so its records of .data come before the second input's, which lie
// before them in the output; they are sorted, each still naming its symbol. Also with 600
// pairs of records in each, which makes the output table one of the large ones.
TEST(ZelkRelocatableRelocs, RecordsOfSectionsPlacedOutOfInputOrderAreSorted) {
  for (const unsigned pairs : {1u, 600u}) {
    ScratchDir dir;
    std::string a = "  .text\n  nop\n  .data\n  .quad 0\na_local:\n";
    std::string b = "  .text\n  nop\n  .data\n  .globl g\ng:\n";
    for (unsigned k = 0; k < pairs; ++k) {
      a += "  .quad a_local\n  .quad g\n";
      b += "  .quad g\n  .quad b_local+1\n";
    }
    b += "b_local:\n";
    ASSERT_TRUE(assemble64(dir, "a.o", a));
    ASSERT_TRUE(assemble64(dir, "b.o", b));
    dir.write("r.ld", "SECTIONS { .text : { a.o(.text) b.o(.text) } .data : { b.o(.data) a.o(.data) } }\n");
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-T", "r.ld", "-o", "r.o", "a.o", "b.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    // b.o's .data first (16 bytes a pair), then a.o's (8 bytes, then 16 a pair).
    std::vector<Record> want;
    const uint64_t a_at = 16 * uint64_t{pairs};
    for (unsigned k = 0; k < pairs; ++k) {
      want.push_back({16 * uint64_t{k}, kR64, "g", 0});
      want.push_back({16 * uint64_t{k} + 8, kR64, "b_local", 1});
    }
    for (unsigned k = 0; k < pairs; ++k) {
      want.push_back({a_at + 8 + 16 * uint64_t{k}, kR64, "a_local", 0});
      want.push_back({a_at + 16 + 16 * uint64_t{k}, kR64, "g", 0});
    }
    EXPECT_EQ(records_of(dir, "r.o", ".rela.data"), want) << pairs;
  }
}

// Two inputs whose .data each hold 600 pairs of records, of a global and of a local, in
// one large output table, which is written from the records the inputs' sections kept.
// With -X the second input's last record may name a label left out until a record needs
// it: the walk has then rewritten that section's other records where they lie, and they
// go through the three steps as the file holds them, after the first input's records.
TEST(ZelkRelocatableRelocs, ALargeTableOfKeptRecordsWithASectionThatNeedsMore) {
  for (const bool late_label : {false, true}) {
    ScratchDir dir;
    std::string a = "  .data\n  .globl g\ng:\n";
    std::string b = "  .data\n";
    for (unsigned k = 0; k < 600; ++k) {
      a += "  .quad g\n  .quad a_local+1\n";
      b += "  .quad g\n  .quad b_local+2\n";
    }
    a += "a_local:\n  .quad 0\n";
    if (late_label) b += "  .quad .Lhere\n.Lhere:\n";
    b += "b_local:\n  .quad 0\n";
    ASSERT_TRUE(assemble64(dir, "a.o", a));
    ASSERT_TRUE(assemble64(dir, "b.o", b));
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-X", "-o", "r.o", "a.o", "b.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Record> want;
    for (uint64_t k = 0; k < 600; ++k) {
      want.push_back({16 * k, kR64, "g", 0});
      want.push_back({16 * k + 8, kR64, "a_local", 1});
    }
    const uint64_t b_at = 16 * 600 + 8;
    for (uint64_t k = 0; k < 600; ++k) {
      want.push_back({b_at + 16 * k, kR64, "g", 0});
      want.push_back({b_at + 16 * k + 8, kR64, "b_local", 2});
    }
    if (late_label) want.push_back({b_at + 16 * 600, kR64, ".Lhere", 0});
    EXPECT_EQ(records_of(dir, "r.o", ".rela.data"), want) << late_label;
  }
}
