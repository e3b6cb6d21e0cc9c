// yorrick's relocation display and section dumps on generated objects:
// exact standard output, standard error and exit status.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "program_runner.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace yorrick_fixtures;

// File arguments are the names given to dir.write, looked up from the scratch directory. The
// locale is pinned because it changes what -p prints: under LC_ALL=C a two-byte character comes
// out as escapes such as <C3><A9>, under C.UTF-8 as itself. A test that needs another locale has
// to call run_program directly.
RunResult yorrick(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

// Starts at the highest byte and shifts it up as lower ones join, so the bytes 34 12 read with
// width 2 give 0x12 and then 0x1234. A width above 8 would push the first bytes out of the result.
std::uint64_t get_le(const Bytes& b, std::uint64_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// The header fields of a named section of a little-endian file: where its
// header and its contents are.
struct SectionPlace {
  // All three values count bytes, the first two from the start of the file. Tests damage an object
  // by adding a field's offset to header, for instance 16 for sh_offset, 20 for sh_size or 24 for
  // sh_link of an ELF32 section header.
  std::uint64_t header = 0, offset = 0, size = 0;
};

// Walks the section header table the way a reader of the file would, so expected offsets follow
// the layout the builder chose instead of being fixed in the tests. Byte 4 of the file is the ELF
// class, where 2 means 64-bit; the class decides where each header field lies. With two sections
// of one name the first is returned.
SectionPlace find_section(const Bytes& b, const std::string& name) {
  const bool is64 = b.at(4) == 2;
  const std::uint64_t shoff = is64 ? get_le(b, 0x28, 8) : get_le(b, 0x20, 4);
  const unsigned shentsize = static_cast<unsigned>(get_le(b, is64 ? 0x3a : 0x2e, 2));
  const unsigned shnum = static_cast<unsigned>(get_le(b, is64 ? 0x3c : 0x30, 2));
  const unsigned shstrndx = static_cast<unsigned>(get_le(b, is64 ? 0x3e : 0x32, 2));
  // The flags and address fields ahead of sh_offset grow from 4 to 8 bytes in ELF64, which moves
  // it from 0x10 to 0x18 and sh_size from 0x14 to 0x20.
  auto field_offset = [&](std::uint64_t h) { return is64 ? get_le(b, h + 0x18, 8) : get_le(b, h + 0x10, 4); };
  auto field_size = [&](std::uint64_t h) { return is64 ? get_le(b, h + 0x20, 8) : get_le(b, h + 0x14, 4); };
  // Section names are stored as offsets into the contents of the section that e_shstrndx selects,
  // so this start has to be known before a name can be compared.
  const std::uint64_t names = field_offset(shoff + shstrndx * shentsize);
  for (unsigned i = 0; i < shnum; ++i) {
    const std::uint64_t h = shoff + i * shentsize;
    // sh_name is the first 4-byte word of the header in both classes. The comparison covers the
    // whole name up to its NUL, so looking for .rela.text does not stop at .rela.text.b.
    const char* n = reinterpret_cast<const char*>(b.data() + names + get_le(b, h, 4));
    if (name == n) return {h, field_offset(h), field_size(h)};
  }
  // Throwing ends the test here; returning a zeroed place would let a test patch the ELF header at
  // the start of the file instead.
  throw std::runtime_error("no section " + name);
}

// Gives lower-case digits without prefix or padding, as the headings print offsets; callers put
// the 0x in front. The cast matches %llx on platforms where uint64_t is unsigned long.
std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Column headings of the normal listing, one for each ELF class. The wide listing (-W) has
// different ones, spelled out in its own test.
const std::string kHead32 = " Offset     Info    Type            Sym.Value  Sym. Name + Addend\n";
const std::string kHead64 = "  Offset          Info           Type           Sym. Value    Sym. Name + Addend\n";

// --- the relocation display ---

TEST(YorrickRelocations, Elf32RowsOfNamedUnnamedAndSymbolFreeTypes) {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x20, 0), 0, 4);
  // Four local symbols after the null symbol take indices 1 to 4, so that foo becomes symbol 5 in
  // the relocations below.
  for (const char* name : {"l1", "l2", "l3", "l4"}) b.add_symbol({name, 0, 0, STB_LOCAL, STT_NOTYPE, static_cast<std::uint16_t>(text)});
  b.add_symbol({"foo", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  // ELF32 packs the info word as symbol << 8 | type. Symbol 5 with R_RISCV_CALL (18) gives 0x512,
  // and type 200 without a symbol gives 0xc8. That second row has no symbol to show, so its value
  // and name columns are blank and the addend stands alone.
  b.add_relocs(text, {{0x10, 5, R_RISCV_CALL, 0}, {0x14, 0, 200, 0}, {0x18, 5, R_RISCV_32, -4}});
  const Bytes file = b.build();
  ScratchDir dir;
  dir.write("a.o", file);
  RunResult r = yorrick(dir, {"-r", "a.o"});
  EXPECT_EQ(r.out, "\nRelocation section '.rela.text' at offset 0x" + hex(find_section(file, ".rela.text").offset) +
                       " contains 3 entries:\n" + kHead32 +
                       "00000010  00000512 R_RISCV_CALL      00000000   foo + 0\n"
                       "00000014  000000c8 unrecognized: c8     " + std::string(12, ' ') + "0\n"
                       "00000018  00000501 R_RISCV_32        00000000   foo - 4\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The ELF64 info word is symbol << 32 | type, so symbol 3 with type 2 is 0x300000002, shown padded
// to 12 digits in the normal listing. The rows cover the ways a symbol can be presented when its
// plain value and name are not enough.
TEST(YorrickRelocations, Elf64SymbolZeroIfuncAndSectionSymbols) {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x20, 0), 0, 4);
  // Section symbols carry no name of their own: the row borrows the name of the section, here
  // .text, and for SHN_ABS prints ABS.
  b.add_symbol({"", 0, 0, STB_LOCAL, STT_SECTION, static_cast<std::uint16_t>(text)});
  b.add_symbol({"", 0, 0, STB_LOCAL, STT_SECTION, SHN_ABS});
  // Symbol 3 is an indirect function, which the row marks by printing foo() where the value would
  // be, although the symbol has the value 0x10.
  b.add_symbol({"foo", 0x10, 0, STB_GLOBAL, 10 /* STT_GNU_IFUNC */, static_cast<std::uint16_t>(text)});
  // The first entry uses symbol 0, so its addend is printed alone as a signed number, -8. The last
  // has the same addend with a symbol, and there the sign becomes the operator: ABS - 8.
  b.add_relocs(text, {{0, 0, R_RISCV_64, -8}, {8, 3, R_RISCV_64, 0}, {0x10, 1, R_RISCV_64, 8}, {0x18, 2, R_RISCV_64, -8}});
  const Bytes file = b.build();
  ScratchDir dir;
  dir.write("a.o", file);
  RunResult r = yorrick(dir, {"-r", "a.o"});
  EXPECT_EQ(r.out, "\nRelocation section '.rela.text' at offset 0x" + hex(find_section(file, ".rela.text").offset) +
                       " contains 4 entries:\n" + kHead64 +
                       "000000000000  000000000002 R_RISCV_64                           -8\n"
                       "000000000008  000300000002 R_RISCV_64        foo()            foo + 0\n"
                       "000000000010  000100000002 R_RISCV_64        0000000000000000 .text + 8\n"
                       "000000000018  000200000002 R_RISCV_64        0000000000000000 ABS - 8\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickRelocations, SectionsWhoseRowsCannotBeShownSayWhy) {
  // .text 1, .symtab 2, .strtab 3, .rela.text 4 (two entries).
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x20, 0), 0, 4);
  b.add_symbol({"foo", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_relocs(text, {{0x10, 1, R_RISCV_CALL, 0}, {0x18, 1, R_RISCV_32, -4}});
  const Bytes intact = b.build();
  // Taken from the undamaged object, since the cases below overwrite fields of this very header.
  // Two 12-byte entries make the size 0x18.
  const SectionPlace rela = find_section(intact, ".rela.text");
  const std::string heading =
      "\nRelocation section '.rela.text' at offset 0x" + hex(rela.offset) + " contains 2 entries:\n";
  const std::string rows = kHead32 +
                           "00000010  00000112 R_RISCV_CALL      00000000   foo + 0\n"
                           "00000018  00000101 R_RISCV_32        00000000   foo - 4\n";
  struct Case {
    const char* what;
    // In an ELF32 section header 24 is sh_link and 20 is sh_size. Adding 5 to the size gives 0x1d,
    // or 29 bytes: two whole entries of 12 and a rest of 5, so the heading still counts 2.
    std::uint64_t field;  // offset in the section header
    std::uint64_t value;
    std::string out, err;
  } const cases[] = {
      // The heading shows the section, so it is no file without relocations.
      {"a link to .text", 24, text, heading,
       "yorrick: Warning: relocation section 4 is linked to section 1, which is not a symbol table: its entries "
       "are not shown\n"},
      {"five bytes past the last entry", 20, rela.size + 5, heading + rows,
       "yorrick: Warning: relocation section 4 has a size (0x1d) that is not a multiple of its entry size (0xc): "
       "the last 5 bytes are not shown\n"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's damage out of the next.
    Bytes file = intact;
    // Stores the value over the 4-byte header field, lowest byte first.
    for (int i = 0; i < 4; ++i) file[rela.header + c.field + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    ScratchDir dir;
    dir.write("a.o", file);
    RunResult r = yorrick(dir, {"-r", "a.o"});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Both problems are warnings, and a warning about a relocation section leaves the exit status
    // at 0.
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

TEST(YorrickRelocations, TablesSharingOneSymbolTableAndWhatItsReadSays) {
  // Two relocation tables name the one symbol table: each shows its rows, and
  // a symbol table whose reading reports something reports it for each table
  // that links it, as when each read it afresh.
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x20, 0), 0, 4);
  unsigned more = b.add_section(".text.b", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x20, 0), 0, 4);
  b.add_symbol({"foo", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_symbol({"bar", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_relocs(text, {{0x10, 1, R_RISCV_CALL, 0}});
  // Entries use both symbols and are out of symbol order: bar is symbol 2, giving info 0x201, and
  // foo is symbol 1, giving 0x101. Rows that took their names from the wrong place in the shared
  // table would show it here.
  b.add_relocs(more, {{0x4, 2, R_RISCV_32, 8}, {0x8, 1, R_RISCV_32, -4}});
  const Bytes intact = b.build();
  const SectionPlace first = find_section(intact, ".rela.text"), second = find_section(intact, ".rela.text.b");
  const std::string rows_first = "00000010  00000112 R_RISCV_CALL      00000000   foo + 0\n";
  const std::string rows_second = "00000004  00000201 R_RISCV_32        00000000   bar + 8\n"
                                  "00000008  00000101 R_RISCV_32        00000000   foo - 4\n";
  ScratchDir dir;
  dir.write("a.o", intact);
  RunResult r = yorrick(dir, {"-r", "a.o"});
  EXPECT_EQ(r.out, "\nRelocation section '.rela.text' at offset 0x" + hex(first.offset) + " contains 1 entry:\n" +
                       kHead32 + rows_first + "\nRelocation section '.rela.text.b' at offset 0x" +
                       hex(second.offset) + " contains 2 entries:\n" + kHead32 + rows_second);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The symbol table's string link turned to .text: the names cannot be
  // read, and each of the two tables says so.
  const SectionPlace symtab = find_section(intact, ".symtab");
  Bytes broken = intact;
  // sh_link is at offset 24 of the header. Replacing its lowest byte is enough, because the
  // section numbers in this small file fit in one byte and the upper three are zero.
  broken[symtab.header + 24] = static_cast<std::uint8_t>(text);
  dir.write("b.o", broken);
  r = yorrick(dir, {"-r", "b.o"});
  const std::string message =
      "yorrick: Error: section " + std::to_string(text) +
      " is used as a string table but is not one (type 0x1): its names are not shown\n";
  // Comparing the whole of standard error checks that the message comes exactly twice, once per
  // linking table, with nothing else beside it.
  EXPECT_EQ(r.err, message + message);
  // The heading of the second table shows that the failure on the first did not end the display.
  // Unlike the warnings in the test above, this error makes the exit status 1.
  EXPECT_NE(r.out.find("'.rela.text.b'"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST(YorrickRelocations, SingularHeadingBadSymbolIndexAndNoRelocations) {
  ScratchDir dir;
  const Bytes one = small_object(32);
  dir.write("one.o", one);
  ElfBuilder bad(32);
  unsigned text = bad.add_section(".text", SHT_PROGBITS, SHF_ALLOC, Bytes(8, 0), 0, 4);
  bad.add_symbol({"x", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  // The table holds the null symbol and x, so its count is 2 and the highest usable index is 1.
  // Index 2 is the smallest one that must be refused.
  bad.add_relocs(text, {{0, 2, R_RISCV_32, 0}});
  dir.write("bad.o", bad.build());
  ElfBuilder none(32);
  none.add_section(".text", SHT_PROGBITS, SHF_ALLOC, Bytes(8, 0), 0, 4);
  dir.write("none.o", none.build());

  RunResult r = yorrick(dir, {"-r", "one.o"});
  // One relocation takes the singular "entry". The info 0x412 is symbol 4, ext, with type 0x12.
  // The offset 0xb4 is written out, so this line depends on the exact layout small_object
  // produces.
  EXPECT_EQ(r.out, "\nRelocation section '.rela.text' at offset 0xb4 contains 1 entry:\n" + kHead32 +
                       "00000000  00000412 R_RISCV_CALL      00000000   ext + 0\n");
  EXPECT_EQ(r.status, 0);

  // The symbol index equals the symbol count: the row keeps its offset, info
  // and type, and the run fails.
  r = yorrick(dir, {"-r", "bad.o"});
  // The type is padded to its 17 columns and the row ends right there, without value, name or
  // addend.
  EXPECT_NE(r.out.find(kHead32 + "00000000  00000201 R_RISCV_32       \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "yorrick: Error:  bad symbol index: 00000002 in reloc\n");
  EXPECT_EQ(r.status, 1);

  r = yorrick(dir, {"-r", "none.o"});
  EXPECT_EQ(r.out, "\nThere are no relocations in this file.\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickRelocations, DynamicTablesNeedTheUseDynamicOption) {
  ScratchDir dir;
  DynamicImage image;
  // This executable has a dynamic section but no dynamic relocations, so neither run has rows to
  // show. Plain -r therefore gives the short message, without the hint about --use-dynamic that
  // appears when such relocations exist.
  Bytes exe = dynamic_executable(image);
  dir.write("exe", exe);
  RunResult r = yorrick(dir, {"-r", "exe"});
  EXPECT_EQ(r.out, "\nThere are no relocations in this file.\n");
  r = yorrick(dir, {"-r", "-D", "exe"});
  EXPECT_EQ(r.out, "\nThere are no dynamic relocations in this file.\n");
  EXPECT_EQ(r.status, 0);
}

// --- hex and string dumps ---

TEST(YorrickDumps, HexDumpRowsAndTheRelocationNote) {
  ScratchDir dir;
  Bytes file = small_object(32);
  dir.write("a.o", file);
  ElfBuilder z(32);
  // Four zero bytes are still data and must be dumped as a row; only a section without contents is
  // reported as having none.
  z.add_section(".zero", SHT_PROGBITS, SHF_ALLOC, Bytes(4, 0), 0, 4);
  dir.write("z.o", z.build());

  // .data is asked for before section 1, yet .text comes first in the output: dumps follow the
  // order of the sections in the file, not that of the options.
  RunResult r = yorrick(dir, {"-x", ".data", "-x", "1", "a.o"});
  // Bytes are grouped by four in file order, and those that are not printable show as a dot. The
  // hex area is 36 columns wide, so the last row of .data, with 4 bytes in 8 digits, is followed
  // by 28 spaces to keep the text column aligned. The note appears for .text alone, as .data has
  // no relocations against it.
  EXPECT_EQ(r.out,
            "\nHex dump of section '.text':\n"
            " NOTE: This section has relocations against it, but these have NOT been applied to this dump.\n"
            "  0x00000000 13051000 67800000                   ....g...\n"
            "\n"
            "\nHex dump of section '.data':\n"
            "  0x00000000 30313233 34353637 38396162 63646566 0123456789abcdef\n"
            "  0x00000010 6768696a" + std::string(28, ' ') + "ghij\n"
            "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = yorrick(dir, {"-x", ".zero", "z.o"});
  EXPECT_EQ(r.out, "\nHex dump of section '.zero':\n  0x00000000 00000000" + std::string(28, ' ') + "....\n\n");
}

TEST(YorrickDumps, MissingSectionsByNameAndByNumber) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  struct Case {
    // The status depends on how the section was named: an unknown name leaves it at 0, an unknown
    // number makes it 1. In the last case the number comes first on the command line, but the
    // warning about the name is printed first.
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"-x", ".nosuch", "a.o"}, "yorrick: Warning: Section '.nosuch' was not dumped because it does not exist!\n", 0},
      {{"-x", "99", "a.o"}, "yorrick: Warning: Section 99 was not dumped because it does not exist!\n", 1},
      {{"-p", "99", "-x", ".nosuch", "a.o"},
       "yorrick: Warning: Section '.nosuch' was not dumped because it does not exist!\n"
       "yorrick: Warning: Section 99 was not dumped because it does not exist!\n",
       1},
  };
  for (const Case& c : cases) {
    RunResult r = yorrick(dir, c.args);
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.status, c.status) << c.args[1];
  }
}

TEST(YorrickDumps, StringDumpOffsetsControlsAndNewlines) {
  ScratchDir dir;
  ElfBuilder b(32);
  // The string at 0 ends at its NUL. The control byte at offset 4 cannot start a string, so the
  // next one begins at 5. It ends with the section rather than with a NUL, and its newline is
  // shown as \n.
  b.add_section(".s", SHT_PROGBITS, 0, Bytes{'a', 'b', 'c', 0, 1, 'd', 'e', 'f', '\n'}, 0, 1);
  // A newline inside a string is shown as \n and breaks the output line; the rest continues
  // indented and without an offset, as it is still the same string. Byte 2 within the text is
  // shown as ^B instead of ending it.
  b.add_section(".t", SHT_PROGBITS, 0, Bytes{'x', '\n', 'y', 2, 'z', 0}, 0, 1);
  // Nothing but a NUL and control bytes, so no string ever starts and the dump says that none were
  // found.
  b.add_section(".u", SHT_PROGBITS, 0, Bytes{0, 1, 2}, 0, 1);
  // A SHT_NOBITS section occupies no bytes in the file whatever size it states, so one line
  // replaces the heading and the dump.
  b.add_section(".v", SHT_NOBITS, 0, {}, 0, 1, 8);
  dir.write("a.o", b.build());
  RunResult r = yorrick(dir, {"-p", ".s", "-p", ".t", "-p", ".u", "-p", ".v", "a.o"});
  EXPECT_EQ(r.out,
            "\nString dump of section '.s':\n"
            "  [     0]  abc\n"
            "  [     5]  def\\n\n"
            "\n"
            "\nString dump of section '.t':\n"
            "  [     0]  x\\n\n"
            "            y^Bz\n"
            "\n"
            "\nString dump of section '.u':\n"
            "  No strings found in this section.\n"
            "Section '.v' has no data to dump.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickDumps, StringDumpNeverWritesBytesThatAreNoCharacter) {
  // A shift-out control byte, two bytes that start no character, the delete
  // character and a two-byte character: each byte is shown as a whole
  // character of the locale or in an escaped form, never written alone.
  ScratchDir dir;
  ElfBuilder b(32);
  // Control bytes are written as a caret and the byte with bit 0x40 flipped: 0x0e becomes ^N
  // (0x4e) and 0x7f becomes ^? (0x3f). The first string takes bytes 0 to 7 and its NUL is at 8,
  // which puts the second at offset 9.
  b.add_section(".rodata", SHT_PROGBITS, SHF_ALLOC,
                Bytes{'a', 'b', 0x0e, 0xf3, 0xff, 'c', 0x7f, 'd', 0, 'x', 0xc3, 0xa9, 'y', 0}, 0, 1);
  dir.write("a.o", b.build());
  struct Case {
    const char* locale;
    const char* second;
  } const cases[] = {{"LC_ALL=C", "  [     9]  x<C3><A9>y\n"}, {"LC_ALL=C.UTF-8", "  [     9]  x\xc3\xa9y\n"}};
  // The first string must look the same in both locales. The pair c3 a9 is one character in UTF-8
  // and passes through whole, while in the C locale each byte is escaped on its own.
  for (const Case& c : cases) {
    RunResult r = program_tests::run_program(YORRICK_PATH, {"-p", ".rodata", "a.o"}, dir.path(), "yorrick", {c.locale});
    EXPECT_EQ(r.out, std::string("\nString dump of section '.rodata':\n"
                                 "  [     0]  ab^N<F3><FF>c^?d\n") +
                         c.second + "\n")
        << c.locale;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// --- relocated dumps ---

// .data of 16 bytes with symbols a (.data+0x10... values chosen per case).
Bytes relocated_object(std::uint16_t type, Bytes data, std::vector<Symbol> symbols, std::vector<Reloc> relocs,
                       int bits = 32) {
  // The file type matters to the callers: the same contents are relocated in an ET_REL object and
  // left alone in an ET_EXEC one.
  ElfBuilder b(bits, type);
  unsigned d = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, std::move(data), 0, 4);
  for (Symbol& s : symbols) {
    // Callers cannot know the index of .data before it has been added, so 0xffff in a symbol
    // stands for "defined in .data" and is replaced here.
    if (s.shndx == 0xffff) s.shndx = static_cast<std::uint16_t>(d);
    b.add_symbol(s);
  }
  b.add_relocs(d, std::move(relocs));
  return b.build();
}

// Fits a dump of a single row, since the offset is fixed at 0. The caller pads hex_area to its 36
// columns: 8 bytes take 17 characters and need 19 spaces more.
std::string hex_row(const std::string& hex_area, const std::string& chars) {
  return "  0x00000000 " + hex_area + chars + "\n";
}

TEST(YorrickDumps, RelocatedDumpAppliesDataRelocations) {
  enum { ADD32 = 35, SUB32 = 39, SUB6 = 52, SET6 = 53, SET32 = 56, DTPREL32 = 8 };
  ScratchDir dir;
  // a = 0x30, b = 0x14 (a function), c = 0x40: ADD32/SUB32 at 0 leave a - b + 5
  // (5 was there before); SET6 at 4 on 0xc5 with 0x40 + 7 keeps the top bits;
  // SET32 at 8 and DTPREL32 at 12 store S + A.
  const Bytes data = {5, 0, 0, 0, 0xc5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<Symbol> syms = {{"a", 0x30, 0, STB_GLOBAL, STT_OBJECT, 0xffff},
                                    {"b", 0x14, 0, STB_GLOBAL, STT_FUNC, 0xffff},
                                    {"c", 0x40, 0, STB_GLOBAL, STT_NOTYPE, 0xffff}};
  // At 0 the two entries build on each other: 5 + 0x30 = 0x35, then 0x35 - 0x14 = 0x21. SET6
  // replaces the low six bits: 0x47 & 0x3f = 7, joined to 0xc0 of the old 0xc5, gives 0xc7. SET32
  // stores 0x40 + 2 = 0x42, and DTPREL32 stores 0x14 + 0x100 = 0x114, seen as the bytes 14 01.
  const std::vector<Reloc> relocs = {{0, 1, ADD32, 0}, {0, 2, SUB32, 0}, {4, 3, SET6, 7}, {8, 3, SET32, 2},
                                     {12, 2, DTPREL32, 0x100}};
  dir.write("rel.o", relocated_object(ET_REL, data, syms, relocs));
  dir.write("exe", relocated_object(ET_EXEC, data, syms, relocs));
  RunResult r = yorrick(dir, {"-R", ".data", "rel.o"});
  EXPECT_EQ(r.out, "\nHex dump of section '.data':\n" +
                       hex_row("21000000 c7000000 42000000 14010000 ", "!.......B.......") + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The same relocations in an executable leave the bytes as they were, with 05 and c5 untouched,
  // because relocations are applied to relocatable objects.
  r = yorrick(dir, {"-R", ".data", "exe"});
  EXPECT_EQ(r.out, "\nHex dump of section '.data':\n" +
                       hex_row("05000000 c5000000 00000000 00000000 ", "................") + "\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickDumps, RelocatedDumpSkipsWhatItCannotApply) {
  ScratchDir dir;
  const std::vector<Symbol> syms = {{"a", 0x30, 0, STB_GLOBAL, STT_OBJECT, 0xffff},
                                    {"t", 0, 0, STB_GLOBAL, 6 /* STT_TLS */, 0xffff}};
  // A 4-byte relocation on the last 2 bytes, a symbol index past the table,
  // a thread-local symbol, and two and then one unsupported type.
  dir.write("a.o", relocated_object(ET_REL, Bytes(8, 0), syms,
                                    {{6, 1, R_RISCV_32, 0}, {0, 9, R_RISCV_32, 0}, {0, 2, R_RISCV_32, 0},
                                     {0, 1, R_RISCV_HI20, 0}, {0, 1, R_RISCV_HI20, 0}, {0, 1, R_RISCV_CALL, 0},
                                     {0, 1, R_RISCV_32, 1}}));
  RunResult r = yorrick(dir, {"-R", ".data", "a.o"});
  // The last relocation still takes effect after all the skipped ones: 0x30 + 1 = 0x31, the
  // character 1. The skipped entries leave no trace in the bytes.
  EXPECT_EQ(r.out, "\nHex dump of section '.data':\n" + hex_row("31000000 00000000" + std::string(19, ' '), "1.......") + "\n");
  // Relocation 2 is the third entry, as the count starts at 0. The two R_RISCV_HI20 entries (type
  // 26) in a row give one warning between them, and the change to R_RISCV_CALL (type 18) gives a
  // new one.
  EXPECT_EQ(r.err,
            "yorrick: Warning: skipping invalid relocation offset 0x6 in section .data\n"
            "yorrick: Warning: skipping invalid relocation symbol index 0x9 in section .data\n"
            "yorrick: Warning: skipping unexpected symbol type TLS in section .rela.data relocation 2\n"
            "yorrick: Warning: unable to apply unsupported reloc type 26 to section .data\n"
            "yorrick: Warning: unable to apply unsupported reloc type 18 to section .data\n");
  EXPECT_EQ(r.status, 0);
}

// --- decompression ---

Bytes deflate_bytes(const std::string& text) {
  // compressBound gives the largest size the result can have, and compress then overwrites size
  // with the real one, so the buffer must be cut afterwards or stray zeros would follow the
  // stream. The stream does not state its uncompressed length; callers put that in the header they
  // place before it.
  uLongf size = compressBound(text.size());
  Bytes out(size);
  compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(size);
  return out;
}

TEST(YorrickDumps, RelocatedDumpsOfSectionsSharingOneSymbolTable) {
  // Two data sections relocated against the one symbol table: a = 0x30 and
  // b = 0x41, R_RISCV_32 storing S + A. Named twice and once not at all, the
  // names still give one dump each and one warning for the missing one.
  ElfBuilder b(32);
  unsigned first = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(8, 0), 0, 4);
  unsigned second = b.add_section(".data.b", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(8, 0), 0, 4);
  // Section index 0xfff1 is SHN_ABS, so the symbols' values do not depend on any section.
  b.add_symbol({"a", 0x30, 0, STB_GLOBAL, STT_OBJECT, 0xfff1});
  b.add_symbol({"b", 0x41, 0, STB_GLOBAL, STT_OBJECT, 0xfff1});
  b.add_relocs(first, {{0, 1, R_RISCV_32, 4}});
  // The entries are not in offset order, and each must land at its own: 0x41 + 1 = 0x42 at 4 and
  // 0x30 at 0.
  b.add_relocs(second, {{4, 2, R_RISCV_32, 1}, {0, 1, R_RISCV_32, 0}});
  const Bytes intact = b.build();
  ScratchDir dir;
  dir.write("a.o", intact);
  RunResult r = yorrick(dir, {"-R", ".data", "-R", ".data.b", "-R", ".nosuch", "-R", ".data", "a.o"});
  EXPECT_EQ(r.out, "\nHex dump of section '.data':\n" + hex_row("34000000 00000000                   ", "4.......") +
                       "\n\nHex dump of section '.data.b':\n" +
                       hex_row("30000000 42000000                   ", "0...B...") + "\n");
  EXPECT_EQ(r.err, "yorrick: Warning: Section '.nosuch' was not dumped because it does not exist!\n");
  EXPECT_EQ(r.status, 0);

  // The symbol table placed to end past the file: its read fails, and says
  // so for each section relocated, as when each read it afresh.
  const SectionPlace symtab = find_section(intact, ".symtab");
  Bytes broken = intact;
  // The table then ends exactly one byte after the file: a table of 0x30 bytes in a file of 0x200
  // would start at 0x1d1 and end at 0x201. This is the smallest overrun that has to be noticed.
  const std::uint64_t past = intact.size() - symtab.size + 1;
  for (int i = 0; i < 4; ++i) broken[symtab.header + 16 + i] = static_cast<std::uint8_t>(past >> (8 * i));
  dir.write("b.o", broken);
  r = yorrick(dir, {"-R", ".data", "-R", ".data.b", "b.o"});
  const std::string message = "yorrick: Error: Reading " + std::to_string(symtab.size) +
                              " bytes extends past end of file for symbols\n";
  size_t seen = 0;
  // Counts the occurrences and does not compare the whole stream, so other messages may stand
  // between them.
  for (size_t at = r.err.find(message); at != std::string::npos; at = r.err.find(message, at + 1)) ++seen;
  EXPECT_EQ(seen, 2u) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(YorrickDumps, DecompressZlibHeaderAndCompressedSections) {
  // The length is given because the text contains NULs; without it the string would stop after
  // "one".
  const std::string text = std::string("one\0two\0", 8);
  // The older format of .zdebug sections: the letters ZLIB, then the uncompressed size as 8 bytes
  // with the highest first, here 8. The zlib stream follows directly.
  Bytes zlib = {'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 8};
  const Bytes packed = deflate_bytes(text);
  zlib.insert(zlib.end(), packed.begin(), packed.end());
  // An ELF32 compression header of three 4-byte words: the type, the uncompressed size of 8 and
  // the alignment.
  Bytes chdr;
  put_word(chdr, 1, 4);  // ELFCOMPRESS_ZLIB
  put_word(chdr, 8, 4);
  put_word(chdr, 1, 4);
  chdr.insert(chdr.end(), packed.begin(), packed.end());
  // The ELF64 form has a reserved word after the type and 8-byte size and alignment fields, 24
  // bytes in all. The stream behind it is the same valid one, so only the claimed size is out of
  // proportion.
  Bytes huge;
  put_word(huge, 1, 4);
  put_word(huge, 0, 4);
  put_word(huge, 1ULL << 40, 8);  // 1 TiB claimed
  put_word(huge, 1, 8);
  huge.insert(huge.end(), packed.begin(), packed.end());

  ScratchDir dir;
  ElfBuilder b(32);
  // This section carries no flag saying that it is compressed, unlike the next one, whose
  // SHF_COMPRESSED flag announces the header in its contents.
  b.add_section(".zdebug_str", SHT_PROGBITS, 0, zlib, 0, 1);
  b.add_section(".debug_str", SHT_PROGBITS, 0x800 /* SHF_COMPRESSED */, chdr, 0, 1);
  dir.write("a.o", b.build());
  ElfBuilder h(64);
  h.add_section(".debug_str", SHT_PROGBITS, 0x800, huge, 0, 1);
  dir.write("huge.o", h.build());

  RunResult r = yorrick(dir, {"-z", "-p", ".zdebug_str", "-x", ".debug_str", "a.o"});
  EXPECT_EQ(r.out,
            "\nString dump of section '.zdebug_str':\n"
            "  [     0]  one\n"
            "  [     4]  two\n"
            "\n"
            "\nHex dump of section '.debug_str':\n"
            "  0x00000000 6f6e6500 74776f00" + std::string(19, ' ') + "one.two.\n"
            "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The claimed size is refused before anything is allocated; the next file
  // is still shown.
  r = yorrick(dir, {"-z", "-x", ".debug_str", "huge.o", "a.o"});
  EXPECT_EQ(r.err, "yorrick: Error: Unable to decompress section .debug_str\n");
  EXPECT_EQ(r.out, "\nFile: huge.o\n\nHex dump of section '.debug_str':\n"
                   "\nFile: a.o\n\nHex dump of section '.debug_str':\n"
                   "  0x00000000 6f6e6500 74776f00" + std::string(19, ' ') + "one.two.\n\n");
  // The failure in the first file decides the status of the whole run, even though the second was
  // dumped without trouble.
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// Symbol-difference pairs: the first relocation remembers a symbol, the next
// one writes the difference.
TEST(YorrickDumps, RelocatedDumpOfSymbolDifferencePairs) {
  struct Case {
    std::uint16_t machine;
    std::uint8_t osabi;
    // The type that remembers a symbol differs by machine. For 105 with OS/ABI 0 the MSP430X
    // numbering applies, so it is 21 here and not the 10 of the classic numbering. Type 1 stores a
    // 32-bit value on both.
    std::uint32_t diff_type, use_type;
  } cases[] = {{89, 0, 33, 1}, {105, 0, 21, 1}};
  for (const Case& c : cases) {
    ElfBuilder b(32);
    b.machine = c.machine;
    b.osabi = c.osabi;
    unsigned d = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(8, 0), 0, 4);
    b.add_symbol({"a", 0x30, 0, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(d)});
    b.add_symbol({"b", 0x14, 0, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(d)});
    // The first entry names b, the symbol to subtract, and the second, at the same offset, names a
    // and writes the result. The third checks that b is forgotten once used; otherwise offset 4
    // would hold 0x1c instead of 0x30.
    b.add_relocs(d, {{0, 2, c.diff_type, 0}, {0, 1, c.use_type, 2}, {4, 1, c.use_type, 0}});
    ScratchDir dir;
    dir.write("a.o", b.build());
    RunResult r = yorrick(dir, {"-R", ".data", "a.o"});
    // 0x30 - 0x14 + 2 at 0; the unpaired relocation at 4 stores a's value.
    EXPECT_EQ(r.out, "\nHex dump of section '.data':\n" + hex_row("1e000000 30000000" + std::string(19, ' '), "....0...") + "\n")
        << c.machine;
    EXPECT_EQ(r.err, "") << c.machine;
    EXPECT_EQ(r.status, 0) << c.machine;
  }
}

// RISC-V LEB128 label differences: an R_RISCV_SET_ULEB128/SUB_ULEB128 pair
// fills the field in its own width; a lone SUB_ULEB128 is not applied.
TEST(YorrickDumps, RelocatedDumpOfRiscvUlebPairs) {
  ElfBuilder b(64);
  b.machine = 243;
  // Two-byte fields as assembled: 0x80 0x00; then a one-byte field.
  unsigned d = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes{0x80, 0, 0x80, 0, 0, 0, 0, 0}, 0, 4);
  b.add_symbol({"a", 0x10, 0, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(d)});
  b.add_symbol({"b", 0xa4, 0, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(d)});
  // 0xa4 + 1 - 0x10 = 0x95 at 0 (bytes 0x95 0x01); 0x10 + 0x1a - 0x10 at 2 (0x9a 0x00); a lone SUB at 4.
  b.add_relocs(d, {{0, 2, 60, 1}, {0, 1, 61, 0}, {2, 1, 60, 0x1a}, {2, 1, 61, 0}, {4, 1, 61, 0}});
  ScratchDir dir;
  dir.write("a.o", b.build());
  RunResult r = yorrick(dir, {"-R", ".data", "a.o"});
  EXPECT_EQ(r.out, "\nHex dump of section '.data':\n" + hex_row("95019a00 00000000" + std::string(19, ' '), "........") + "\n");
  EXPECT_EQ(r.err, "yorrick: Warning: unable to apply unsupported reloc type 61 to section .data\n");
}

}  // namespace

namespace {

// The example executable with its DT_FLAGS and DT_FLAGS_1 entries turned into
// DT_RELASZ 24 and DT_RELA at the dynamic section itself, so that its first
// 24 bytes (DT_NEEDED 1, DT_HASH) read as one relocation.
TEST(YorrickRelocations, DynamicRelocationsAndTheHint) {
  Bytes exe = dynamic_executable();
  const SectionPlace dynamic = find_section(exe, ".dynamic");
  // Two 16-byte dynamic entries as tag and value: DT_RELASZ (8) of 24 bytes and DT_RELA (7) at the
  // address 0x102d8. The address is written out, so it must stay that of .dynamic in the example
  // executable.
  const std::uint64_t entries[4] = {8, 24, 7, 0x102d8};
  // Entries 6 and 7 are overwritten in place, one 8-byte word at a time, so the section keeps its
  // size and its other entries.
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 8; ++i) exe[dynamic.offset + 6 * 16 + 8 * w + i] = static_cast<std::uint8_t>(entries[w] >> (8 * i));
  ScratchDir dir;
  dir.write("exe", exe);
  RunResult r = yorrick(dir, {"-r", "exe"});
  EXPECT_EQ(r.out,
            "\nThere are no static relocations in this file."
            "\nTo see the dynamic relocations add --use-dynamic to the command line.\n");
  EXPECT_EQ(r.status, 0);
  r = yorrick(dir, {"-r", "-D", "exe"});
  // The borrowed bytes read as offset 1 (the DT_NEEDED tag), info 1 (its value, which means type 1
  // and no symbol) and addend 4 (the DT_HASH tag). This heading gives the size in bytes where
  // section headings count entries.
  EXPECT_EQ(r.out, "\n'RELA' relocation section at offset 0x102d8 contains 24 bytes:\n" + kHead64 +
                       "000000000001  000000000001 R_RISCV_32       " + std::string(20, ' ') + "4\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// An IA-64 OpenVMS image whose dynamic section names one image fixup; the
// string table and the fixup record follow the entries in the same section.
TEST(YorrickRelocations, OpenVmsImageFixups) {
  Bytes dynamic;
  // Eight entries of 16 bytes put the end of the list at 128, which is where the string table
  // starts; the fixup record follows 8 bytes later at 136. Adding or removing an entry shifts
  // both, and the two values have to change with it. The closing pair of zeros ends the list.
  const std::uint64_t entries[][2] = {{1, 1},          {0x60000041, 128}, {10, 5},          {0x60000025, 2},
                                      {0x6000001d, 0x1234}, {0x60000023, 1}, {0x60000049, 136}, {0, 0}};
  for (const auto& e : entries) {
    put_word(dynamic, e[0], 8);
    put_word(dynamic, e[1], 8);
  }
  // The string table proper is 5 bytes, a NUL and LIB with its terminator, matching the 5 among
  // the entries. The remaining zeros fill it up to 8 bytes so that the record starts at 136.
  dynamic.insert(dynamic.end(), {0, 'L', 'I', 'B', 0, 0, 0, 0});
  // The order of these writes is the layout of the 32-byte record. The printed row arranges it
  // differently, with the segment first, and does not show the addend.
  put_word(dynamic, 0x10, 8);        // fixup offset
  put_word(dynamic, 0x70000001, 4);  // type
  put_word(dynamic, 3, 4);           // segment
  put_word(dynamic, 0, 8);           // addend
  put_word(dynamic, 7, 4);           // symbol vector index
  put_word(dynamic, 5, 4);           // data type
  ElfBuilder b(64, ET_EXEC);
  // Machine 50 is IA-64 and OS/ABI 13 is OpenVMS, the combination whose dynamic section is
  // searched for image fixups.
  b.machine = 50;
  b.osabi = 13;
  b.image_base = 0x10000;
  unsigned d = b.add_section(".dynamic", 6 /* SHT_DYNAMIC */, SHF_ALLOC, dynamic, 0x10200, 8);
  b.set_link(d, 0, 0, 16);
  b.add_segment(PT_LOAD, PF_R, {d});
  b.add_segment(PT_DYNAMIC, PF_R, {d});
  ScratchDir dir;
  dir.write("image", b.build());
  RunResult r = yorrick(dir, {"-r", "-D", "image"});
  EXPECT_EQ(r.out,
            "\nImage fixups for needed library #2: LIB - ident: 1234\n"
            "Seg Offset           Type                             SymVec DataType\n"
            "  3 0000000000000010 0x70000001" + std::string(23, ' ') + "     7 0x00000005\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// The wide listing pads the type to 22 columns instead of 17 and prints ELF64 offsets and info
// words with all 16 digits, so symbol 4 with type 0x12 appears as 0000000400000012. The ELF32
// numbers keep their 8 digits. The search covers the column headings and the row, not the line
// that names the section.
TEST(YorrickRelocations, WideListingHeadingsAndTypeColumn) {
  ScratchDir dir;
  dir.write("a32.o", small_object(32));
  dir.write("a64.o", small_object(64));
  RunResult r = yorrick(dir, {"-r", "-W", "a32.o"});
  EXPECT_NE(r.out.find(" Offset     Info    Type                Sym. Value  Symbol's Name + Addend\n"
                       "00000000  00000412 R_RISCV_CALL           00000000   ext + 0\n"),
            std::string::npos)
      << r.out;
  r = yorrick(dir, {"-r", "-W", "a64.o"});
  EXPECT_NE(r.out.find("    Offset             Info             Type               Symbol's Value  Symbol's Name + Addend\n"
                       "0000000000000000  0000000400000012 R_RISCV_CALL           0000000000000000 ext + 0\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
}

}  // namespace
