// yorrick's unwind display (-u) for ARM exception-handling index tables and
// the PA-RISC and IA-64 unwind tables, on generated objects (relocation-free
// but for the relocatable case): exact output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace yorrick_fixtures;

// Feeds small ELF images to the program: the tests pack table words with put_word, wrap them in
// sections and symbols through an ElfBuilder, write the bytes into a ScratchDir and pass the file
// name to this wrapper, which runs there under LC_ALL=C so that messages stay untranslated. Layout
// and expected text depend on each other. A section added before a table, or a change in the size
// of one there, moves the offset in the heading, and the symbol values and sizes decide the names
// printed beside the addresses.
RunResult yorrick(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

// A place-relative 31-bit offset from place to target.
std::uint32_t prel31(std::uint64_t target, std::uint64_t place) {
  // The subtraction may wrap, and the mask then drops bit 31: target 0x8014 from place 0x9008 is
  // -0xff4, stored as 0x7ffff00c. In the second word of an index entry the clear top bit is what
  // tells a table reference from an inline entry.
  return static_cast<std::uint32_t>(target - place) & 0x7fffffff;
}

// An ARM object: fn at 0x8000 (a function of 0x20 bytes), an index table at
// 0x9000 with one entry per second word given, functions 0x8000 + 4i.
Bytes arm_object(const std::vector<std::uint32_t>& second_words, const Bytes& extab = {}) {
  ElfBuilder b(32, ET_EXEC);
  b.machine = 40;
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x20, 0), 0x8000, 4);
  Bytes index;
  for (std::size_t i = 0; i < second_words.size(); ++i) {
    // The place is the address of the entry's own first word, 0x9000 + 8i. Entry 0 covers 0x8000,
    // entry 1 covers 0x8014 and entry 2 covers 0x8018, so the gap after the first is wider than
    // the others.
    put_word(index, prel31(0x8000 + (i == 0 ? 0 : 0x10 + 4 * i), 0x9000 + 8 * i), 4);
    put_word(index, second_words[i], 4);
  }
  b.add_section(".ARM.exidx", 0x70000001, SHF_ALLOC, index, 0x9000, 4);
  // Added last so that .ARM.exidx keeps its file offset whether or not a table section is present.
  if (!extab.empty()) b.add_section(".ARM.extab", SHT_PROGBITS, SHF_ALLOC, extab, 0xa000, 4);
  // The size spans all of .text, which is why later entries print as fn plus an offset rather than
  // as bare addresses.
  b.add_symbol({"fn", 0x8000, 0x20, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

std::string heading(const Bytes& file, unsigned entries) {
  // The index section follows .text in the file: 0x34 + 0x20 = 0x54.
  (void)file;
  return "\nUnwind section '.ARM.exidx' at offset 0x54 contains " + std::to_string(entries) +
         (entries == 1 ? " entry:\n" : " entries:\n");
}

TEST(YorrickUnwind, ArmInlineEntriesAndCantUnwind) {
  ScratchDir dir;
  // Bit 31 set means the opcodes sit in the word itself: 0x80 selects index 0 and three opcode
  // bytes follow. The value 1 is the cantunwind mark. In the third word 0x8f 0x0f is one two-byte
  // opcode with the mask 0xf0f: bits 0 to 3 give r4 to r7, bits 8 to 11 give r12 to r15.
  const Bytes file = arm_object({0x80b0b0b0, 1, 0x808f0fb0});
  dir.write("a.o", file);
  RunResult r = yorrick(dir, {"-u", "a.o"});
  EXPECT_EQ(r.out, heading(file, 3) +
                       "\n0x8000 <fn>: 0x80b0b0b0\n"
                       "  Compact model index: 0\n"
                       "  0xb0      finish\n"
                       "  0xb0      finish\n"
                       "  0xb0      finish\n"
                       "\n0x8014 <fn+0x14>: 0x1 [cantunwind]\n"
                       "\n0x8018 <fn+0x18>: 0x808f0fb0\n"
                       "  Compact model index: 0\n"
                       "  0x8f 0x0f pop {r4, r5, r6, r7, r12, r13, r14, r15}\n"
                       "  0xb0      finish\n"
                       "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickUnwind, ArmReservedIndexAndTableEntries) {
  ScratchDir dir;
  // The table entry at 0xa000 uses personality index 1 with one more word:
  // vsp adjustments and a finish.
  Bytes extab;
  // Read from the top byte down: 0x81 is index 1, 0x01 counts the further words, and 0xa8 and 0x04
  // are the first opcodes. The low six bits of 0x04 give (4 << 2) + 4 = 20, and those of 0x40 in
  // the next word give (0 << 2) + 4 = 4, subtracted this time.
  put_word(extab, 0x8101a804, 4);
  put_word(extab, 0x40b0b0b0, 4);
  // A reference is relative to the second word, hence the + 4 on each place. 0x83000000 is inline
  // with index 3, and 0xb000 lies in no section of the object; these two cause the warnings, yet
  // all three entries are still listed and the status becomes 1.
  const Bytes file = arm_object({0x83000000, prel31(0xa000, 0x9008 + 4), prel31(0xb000, 0x9010 + 4)}, extab);
  dir.write("a.o", file);
  RunResult r = yorrick(dir, {"-u", "a.o"});
  EXPECT_EQ(r.out, heading(file, 3) +
                       "\n0x8000 <fn>: 0x83000000\n"
                       "  Compact model index: 3\n"
                       "  [reserved]\n"
                       "\n0x8014 <fn+0x14>: @0xa000\n"
                       "  Compact model index: 1\n"
                       "  0xa8      pop {r4, r14}\n"
                       "  0x04      vsp = vsp + 20\n"
                       "  0x40      vsp = vsp - 4\n"
                       "  0xb0      finish\n"
                       "  0xb0      finish\n"
                       "  0xb0      finish\n"
                       "\n0x8018 <fn+0x18>: @0xb000\n"
                       "\n");
  EXPECT_EQ(r.err,
            "yorrick: Warning: Unknown ARM compact model index encountered\n"
            "yorrick: Warning: Could not locate .ARM.extab section containing 0xb000.\n");
  EXPECT_EQ(r.status, 1);
}

TEST(YorrickUnwind, MachinesWithoutADisplayAndObjectsWithoutTables) {
  ScratchDir dir;
  dir.write("rv.o", small_object(32));
  ElfBuilder b(32);
  // The same machine number as the ARM objects above, but with no index table, so this reaches the
  // "no unwind sections" message instead of the unsupported-machine one. Both messages go to
  // standard output with status 0.
  b.machine = 40;
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC, Bytes(4, 0), 0, 4);
  dir.write("arm.o", b.build());
  RunResult r = yorrick(dir, {"-u", "rv.o"});
  EXPECT_EQ(r.out, "\nThe decoding of unwind sections for machine type RISC-V is not currently supported.\n");
  EXPECT_EQ(r.status, 0);
  r = yorrick(dir, {"-u", "arm.o"});
  EXPECT_EQ(r.out, "\nThere are no unwind sections in this file.\n");
  EXPECT_EQ(r.status, 0);
}

Bytes hppa_object(const Bytes& table) {
  ElfBuilder b(32, ET_EXEC);
  b.machine = 15;
  // Goes in before .text so that it directly follows the 52-byte ELF32 header, which gives the
  // 0x34 in the headings. The symbol below needs the index of .text, so that is taken from
  // add_section rather than assumed.
  b.add_section(".PARISC.unwind", SHT_PROGBITS, SHF_ALLOC, table, 0x2000, 4);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x40, 0), 0x1000, 4);
  b.add_symbol({"g", 0x1000, 0x40, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

TEST(YorrickUnwind, PariscEntriesAndTheirFlags) {
  ScratchDir dir;
  Bytes table;
  // An entry is four 4-byte words: start, end and two words of flags and fields.
  put_word(table, 0x1000, 4);
  put_word(table, 0x1040, 4);
  put_word(table, 0x80000000u | (3u << 16) | (5u << 21) | 8u, 4);  // Cannot_unwind, Entry_FR=5, Entry_GR=3, Save_RP
  put_word(table, 0x20000010u, 4);                                  // Large_frame, Total_frame_size=16
  put_word(table, 0x1010, 4);
  put_word(table, 0x1020, 4);
  // With both flag words zero no field is printed, only the tab that opens the line.
  put_word(table, 0, 4);
  put_word(table, 0, 4);
  dir.write("two.o", hppa_object(table));
  // Cuts the same buffer, so it must come after two.o has been written from the full 32 bytes.
  table.resize(15);
  dir.write("short.o", hppa_object(table));

  RunResult r = yorrick(dir, {"-u", "two.o"});
  // The offset in <g+10> is hexadecimal without a prefix: 0x1010 - 0x1000.
  EXPECT_EQ(r.out,
            "\nUnwind section '.PARISC.unwind' at offset 0x34 contains 2 entries:\n"
            "\n<g>: [0x1000-0x1040]\n\tCannot_unwind Entry_FR=5 Entry_GR=3 Save_RP Large_frame Total_frame_size=16 "
            "\n<g+10>: [0x1010-0x1020]\n\t"
            "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // 15 bytes hold no whole entry.
  r = yorrick(dir, {"-u", "short.o"});
  EXPECT_EQ(r.out, "\nUnwind section '.PARISC.unwind' at offset 0x34 contains 0 entries:\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickUnwind, Ia64EntriesWithTheirDescriptors) {
  ElfBuilder b(64, ET_EXEC);
  b.machine = 50;
  Bytes table;
  // Two entries of three 8-byte words: start, end and the address of the unwind information.
  for (std::uint64_t w : {0x1000u, 0x1040u, 0x3000u, 0x1040u, 0x1050u, 0x3010u}) put_word(table, w, 8);
  // This type number also marks .ARM.exidx above; the machine field decides which table it means.
  b.add_section(".IA_64.unwind", 0x70000001, SHF_ALLOC, table, 0x2000, 8);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x60, 0), 0x1000, 16);
  Bytes info;
  // The version starts at bit 48, the flags at bit 32, and the low half counts 8-byte words. The
  // descriptors take 1 + 1 + 2 + 3 + 1 = 8 bytes, filling that one word, so the next header falls
  // at 0x3000 + 8 + 8 = 0x3010, the address in the second entry.
  put_word(info, (1ULL << 48) | 1, 8);  // version 1, one 8-byte word of descriptors
  // R1 body rlen 5, B1 label_state 1, B2 t 3 ecount 2, B3 t 1 ecount 0, B1 label_state 1
  info.insert(info.end(), {0x25, 0x81, 0xc2, 0x03, 0xe0, 0x01, 0x00, 0x81});
  put_word(info, (2ULL << 48) | (3ULL << 32), 8);
  b.add_section(".IA_64.unwind_info", SHT_PROGBITS, SHF_ALLOC, info, 0x3000, 8);
  b.add_symbol({"f", 0x1000, 0x60, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  ScratchDir dir;
  dir.write("a.o", b.build());
  RunResult r = yorrick(dir, {"-u", "a.o"});
  EXPECT_EQ(r.out,
            "\nUnwind section '.IA_64.unwind' at offset 0x40 contains 2 entries:\n"
            "\n<f>: [0x1000-0x1040], info at +0x3000\n"
            "  v1, flags=0x0 (), len=8 bytes\n"
            "    R1:body(rlen=5)\n"
            "\tB1:label_state(label=1)\n"
            "\tB2:epilogue(t=3,ecount=2)\n"
            "\tB3:epilogue(t=1,ecount=0)\n"
            "\tB1:label_state(label=1)\n"
            "\n<f+40>: [0x1040-0x1050], info at +0x3010\n"
            "  v2, flags=0x3 ( ehandler uhandler), len=0 bytes\n"
            "\tUnknown version.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// In a relocatable object the index and unwind tables hold zeros where the
// addresses go; their relocations (named from the machine's table) supply
// them: symbol value plus addend.
TEST(YorrickUnwind, RelocatableObjectsTakeTheirTableRelocations) {
  ScratchDir dir;
  {
    ElfBuilder b(32, ET_REL);
    b.machine = 40;
    unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x20, 0), 0, 4);
    Bytes index;
    for (std::uint32_t w : {0u, 1u, 0u, 0x80b0b0b0u}) put_word(index, w, 4);
    unsigned exidx = b.add_section(".ARM.exidx", 0x70000001, SHF_ALLOC, index, 0, 4);
    b.add_symbol({"fn", 4, 0x1c, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
    // Symbol 1 is fn, since index 0 is the null symbol. The results are 4 + 0 = 0x4 and 4 + 8 =
    // 0xc, the latter shown as fn+0x8. The second words hold their final values and need no
    // relocation.
    b.add_relocs(exidx, {{0, 1, 42 /* R_ARM_PREL31 */, 0}, {8, 1, 42, 8}});
    dir.write("arm.o", b.build());
  }
  RunResult r = yorrick(dir, {"-u", "arm.o"});
  EXPECT_EQ(r.out,
            "\nUnwind section '.ARM.exidx' at offset 0x54 contains 2 entries:\n"
            "\n0x4 <fn>: 0x1 [cantunwind]\n"
            "\n0xc <fn+0x8>: 0x80b0b0b0\n"
            "  Compact model index: 0\n"
            "  0xb0      finish\n"
            "  0xb0      finish\n"
            "  0xb0      finish\n"
            "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  {
    ElfBuilder b(32, ET_REL);
    b.machine = 15;
    unsigned unwind = b.add_section(".PARISC.unwind", SHT_PROGBITS, SHF_ALLOC, Bytes(16, 0), 0, 4);
    unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x40, 0), 0, 4);
    b.add_symbol({"g", 0x10, 0x30, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
    // Start is 0x10 + 0 and end is 0x10 + 0x30 = 0x40; the flag words stay zero.
    b.add_relocs(unwind, {{0, 1, 49 /* R_PARISC_SEGREL32 */, 0}, {4, 1, 49, 0x30}});
    dir.write("hppa.o", b.build());
  }
  r = yorrick(dir, {"-u", "hppa.o"});
  EXPECT_EQ(r.out,
            "\nUnwind section '.PARISC.unwind' at offset 0x34 contains 1 entry:\n"
            "\n<g>: [0x10-0x40]\n\t"
            "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  {
    ElfBuilder b(64, ET_REL);
    b.machine = 50;
    unsigned unwind = b.add_section(".IA_64.unwind", 0x70000001, SHF_ALLOC, Bytes(24, 0), 0, 8);
    unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x60, 0), 0, 16);
    Bytes info;
    put_word(info, (2ULL << 48) | (3ULL << 32), 8);
    unsigned info_sec = b.add_section(".IA_64.unwind_info", SHT_PROGBITS, SHF_ALLOC, info, 0, 8);
    // Added before f because ELF puts local symbols ahead of global ones, which makes info symbol
    // 1 and f symbol 2 in the relocations below. All sections here have address 0, so it is this
    // symbol that ties the third word to the information section.
    b.add_symbol({"info", 0, 0, STB_LOCAL, STT_NOTYPE, static_cast<std::uint16_t>(info_sec)});
    b.add_symbol({"f", 0x10, 0x50, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
    // R_IA64_SEGREL64LSB for the start, the end and the descriptors.
    b.add_relocs(unwind, {{0, 2, 95, 0}, {8, 2, 95, 0x40}, {16, 1, 95, 0}});
    dir.write("ia64.o", b.build());
  }
  r = yorrick(dir, {"-u", "ia64.o"});
  EXPECT_EQ(r.out,
            // The IA-64 heading says "entries" for any count.
            "\nUnwind section '.IA_64.unwind' at offset 0x40 contains 1 entries:\n"
            "\n<f>: [0x10-0x50], info at +0x0\n"
            "  v2, flags=0x3 ( ehandler uhandler), len=0 bytes\n"
            "\tUnknown version.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
