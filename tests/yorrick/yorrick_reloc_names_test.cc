// Relocation type names per machine, through yorrick's relocation display
// called in-process on objects the test writes, and through the name lookup
// itself for the numbers where the machine tables choose between names.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_fixture.h"
#include "relocs.h"
#include "yorrick.h"

namespace {

using namespace elf_fixture;

// What `yorrick -r` prints for one object, run in-process.
std::string relocation_display(const Bytes& bytes) {
  FILE* stream = std::tmpfile();
  if (stream == nullptr) return "no temporary file";
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  auto* file = static_cast<elf_file_view*>(std::calloc(1, sizeof(elf_file_view)));
  file->display_name = "t.o";
  file->stream = stream;
  file->file_size = bytes.size();
  const int saved = want_relocs;
  want_relocs = 1;
  testing::internal::CaptureStdout();
  const bool ok = display_object(file);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  want_relocs = saved;
  std::fclose(stream);
  free_file_view(file);
  std::free(file);
  if (!ok) out += "[display failed]";
  return out;
}

struct Named {
  std::uint32_t number;
  const char* name;
};

// Per machine: the first, a middle and the last number its table names, and
// one number it leaves without a name.
struct MachineCase {
  std::uint16_t machine;
  int bits;
  Named named[3];
  std::uint32_t unnamed;
  // What chooses between two numberings of one machine (MSP430).
  std::uint8_t osabi = 0;
  std::uint32_t e_flags = 0;
};

const MachineCase kMachines[] = {
    {2, 32, {{0, "R_SPARC_NONE"}, {47, "R_SPARC_PLT64"}, {252, "R_SPARC_REV32"}}, 89},
    {3, 32, {{0, "R_386_NONE"}, {24, "R_386_TLS_GD_32"}, {251, "R_386_GNU_VTENTRY"}}, 12},
    {4, 32, {{0, "R_68K_NONE"}, {21, "R_68K_JMP_SLOT"}, {42, "R_68K_TLS_TPREL32"}}, 43},
    {8, 32, {{0, "R_MIPS_NONE"}, {28, "R_MIPS_HIGHER"}, {254, "R_MIPS_GNU_VTENTRY"}}, 113},
    // The MIPS16 and microMIPS types.
    {8, 32, {{100, "R_MIPS16_26"}, {133, "R_MICROMIPS_26_S1"}, {173, "R_MICROMIPS_PC23_S2"}}, 174},
    {15, 32, {{0, "R_PARISC_NONE"}, {101, "R_PARISC_LTOFF16F"}, {245, "R_PARISC_TLS_DTPOFF64"}}, 7},
    {20, 32, {{0, "R_PPC_NONE"}, {75, "R_PPC_DTPREL16_LO"}, {255, "R_PPC_TOC16"}}, 119},
    {21, 32, {{0, "R_PPC64_NONE"}, {63, "R_PPC64_TOC16_DS"}, {254, "R_PPC64_GNU_VTENTRY"}}, 119},
    // Names only the newer lists give, and the table's spelling where a
    // newer list spells a number differently.
    {21, 32, {{117, "R_PPC64_ADDR64_LOCAL"}, {246, "R_PPC64_REL16DX_HA"}, {61, "R_PPC64_SECTOFF_DS"}}, 240},
    {22, 32, {{0, "R_390_NONE"}, {32, "R_390_GOTPLT64"}, {251, "R_390_GNU_VTENTRY"}}, 66},
    {22, 32, {{13, "R_390_GOTOFF32"}, {62, "R_390_PC12DBL"}, {65, "R_390_PLT24DBL"}}, 249},
    {40, 32, {{0, "R_ARM_NONE"}, {61, "R_ARM_ALU_PC_G2"}, {255, "R_ARM_RBASE"}}, 112},
    // The processor supplement's names, not the older ones kept beside them.
    {40, 32, {{10, "R_ARM_THM_CALL"}, {102, "R_ARM_THM_JUMP11"}, {138, "R_ARM_THM_BF18"}}, 130},
    {40, 32, {{132, "R_ARM_THM_ALU_ABS_G0_NC"}, {161, "R_ARM_GOTFUNCDESC"}, {167, "R_ARM_TLS_IE32_FDPIC"}}, 168},
    {42, 32, {{0, "R_SH_NONE"}, {32, "R_SH_LABEL"}, {167, "R_SH_GOTPC"}}, 10},
    {45, 32, {{0, "R_ARC_NONE"}, {36, "R_AC_SECTOFF_U8_1"}, {75, "R_ARC_TLS_LE_32"}}, 5},
    {45, 32, {{45, "R_ARC_SDA_12"}, {55, "R_ARC_JUMP_SLOT"}, {105, "R_ARC_32_ME_S"}}, 64},
    {50, 32, {{0, "R_IA64_NONE"}, {93, "R_IA64_SEGREL32LSB"}, {186, "R_IA64_LTOFF_DTPREL22"}}, 1},
    {62, 32, {{0, "R_X86_64_NONE"}, {21, "R_X86_64_DTPOFF32"}, {251, "R_X86_64_GNU_VTENTRY"}}, 43},
    {62, 32, {{7, "R_X86_64_JUMP_SLOT"}, {39, "R_X86_64_PC32_BND"}, {40, "R_X86_64_PLT32_BND"}}, 249},
    {83, 32, {{0, "R_AVR_NONE"}, {18, "R_AVR_CALL"}, {36, "R_AVR_32_PCREL"}}, 37},
    {0x1057, 32, {{0, "R_AVR_NONE"}, {22, "R_AVR_MS8_LDI"}, {35, "R_AVR_PORT5"}}, 37},
    {94, 32, {{0, "R_XTENSA_NONE"}, {20, "R_XTENSA_SLOT0_OP"}, {62, "R_XTENSA_NDIFF32"}}, 7},
    {0xabc7, 32, {{8, "R_XTENSA_OP0"}, {56, "R_XTENSA_TLS_CALL"}, {57, "R_XTENSA_PDIFF8"}}, 13},
    // The classic MSP430 numbering: the old machine number, or the new one with an
    // OS/ABI and a classic machine in e_flags (here the MSP430x16, 16).
    {0x1059, 32, {{0, "R_MSP430_NONE"}, {7, "R_MSP430_2X_PCREL"}, {10, "R_MSP430_SYM_DIFF"}}, 11},
    {105, 32, {{0, "R_MSP430_NONE"}, {3, "R_MSP430_16"}, {10, "R_MSP430_SYM_DIFF"}}, 11, 255, 16},
    {76, 32, {{0, "R_CRIS_NONE"}, {10, "R_CRIS_GLOB_DAT"}, {19, "R_CRIS_32_PLT_PCREL"}}, 20},
    {88, 32, {{0, "R_M32R_NONE"}, {41, "R_M32R_LO16_RELA"}, {64, "R_M32R_GOTOFF_LO"}}, 13},
    {89, 32, {{0, "R_MN10300_NONE"}, {17, "R_MN10300_GOT32"}, {34, "R_MN10300_ALIGN"}}, 35},
    {92, 32, {{0, "R_OR1K_NONE"}, {17, "R_OR1K_GOTOFF_LO16"}, {34, "R_OR1K_TLS_DTPMOD"}}, 35},
    {113, 32, {{0, "R_NIOS2_NONE"}, {23, "R_NIOS2_CALL16"}, {45, "R_NIOS2_CALL_HA"}}, 64},
    {167, 32, {{0, "R_NDS32_NONE"}, {40, "R_NDS32_GLOB_DAT"}, {207, "R_NDS32_DIFF32"}}, 1},
    {174, 32, {{0, "R_METAG_HIADDR16"}, {37, "R_METAG_LO16_GOTPC"}, {61, "R_METAG_TLS_LE_LO16"}}, 17},
    // Numbers past 255 need the 32-bit type field of ELF64.
    {183, 64, {{0, "R_AARCH64_NONE"}, {516, "R_AARCH64_TLSGD_MOVW_G0_NC"}, {1032, "R_AARCH64_IRELATIVE"}}, 29},
    {183, 64, {{2, "R_AARCH64_P32_ABS16"}, {122, "R_AARCH64_P32_TLSDESC_LD_PREL19"}, {184, "R_AARCH64_P32_TLS_DTPMOD"}},
     86},
    {188, 32, {{0, "R_TILEPRO_NONE"}, {45, "R_TILEPRO_IMM16_X0_GOT_HA"}, {129, "R_TILEPRO_GNU_VTENTRY"}}, 56},
    {189, 32, {{0, "R_MICROBLAZE_NONE"}, {15, "R_MICROBLAZE_PLT_64"}, {29, "R_MICROBLAZE_TLSTPREL32"}}, 30},
    {191, 32, {{0, "R_TILEGX_NONE"}, {60, "R_TILEGX_IMM16_X0_HW1_LAST_PCREL"}, {129, "R_TILEGX_GNU_VTENTRY"}}, 90},
    {247, 32, {{0, "R_BPF_NONE"}, {2, "R_BPF_64_ABS64"}, {11, "R_BPF_DATA_32"}}, 5},
    {252, 32, {{0, "R_CKCORE_NONE"}, {29, "R_CKCORE_GOTOFF_LO16"}, {58, "R_CKCORE_TLS_TPOFF32"}}, 65},
    // <elf.h>'s spelling where the definition file has another, and names
    // only the file gives.
    {252, 32, {{2, "R_CKCORE_PCRELIMM8BY4"}, {4, "R_CKCORE_PCREL_IMM4_2"}, {64, "R_CKCORE_PCREL_BLOOP_IMM12_4"}}, 66},
    {0x9026, 32, {{0, "R_ALPHA_NONE"}, {25, "R_ALPHA_GLOB_DAT"}, {41, "R_ALPHA_TPREL16"}}, 12},
};

// A relocatable object of the machine with one section and four
// relocations against no symbol, at offsets 0, 4, 8 and 12.
Bytes object_with_types(const MachineCase& c) {
  ElfBuilder b(c.bits);
  b.machine = c.machine;
  b.osabi = c.osabi;
  b.e_flags = c.e_flags;
  const unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(16, 0), 0, 4);
  b.want_symtab();
  b.add_relocs(text, {{0, 0, c.named[0].number, 0},
                      {4, 0, c.named[1].number, 0},
                      {8, 0, c.named[2].number, 0},
                      {12, 0, c.unnamed, 0}});
  return b.build();
}

// The type column of one row: the name padded and cut to the column, or the
// unrecognized number.
std::string type_column(const char* name, std::uint32_t number) {
  char text[64];
  if (name == nullptr)
    std::snprintf(text, sizeof text, "unrecognized: %-7" PRIx32, number);
  else
    std::snprintf(text, sizeof text, "%-17.17s", name);
  return text;
}

// The row of relocation i (offset 4 * i) up to and including its type.
std::string row_start(int bits, unsigned i, const char* name, std::uint32_t number) {
  char text[96];
  if (bits == 32)
    std::snprintf(text, sizeof text, "%08x  %08x %s", 4 * i, number, type_column(name, number).c_str());
  else
    std::snprintf(text, sizeof text, "%012x  %012x %s", 4 * i, number, type_column(name, number).c_str());
  return text;
}

elf_file_view header_of(unsigned machine, std::uint8_t osabi = 0, std::uint32_t e_flags = 0) {
  elf_file_view file{};
  file.header.e_machine = static_cast<uint16_t>(machine);
  file.header.e_ident[7] = osabi;
  file.header.e_flags = e_flags;
  return file;
}

TEST(YorrickRelocationNames, EveryGeneratedMachineNamesItsTableAndNothingElse) {
  for (const MachineCase& c : kMachines) {
    SCOPED_TRACE("e_machine " + std::to_string(c.machine));
    // The whole names, which a row cuts to its column.
    const elf_file_view file = header_of(c.machine, c.osabi, c.e_flags);
    for (const Named& n : c.named) EXPECT_STREQ(reloc_type_name(&file, n.number), n.name);
    EXPECT_EQ(reloc_type_name(&file, c.unnamed), nullptr);

    const std::string out = relocation_display(object_with_types(c));
    EXPECT_NE(out.find("contains 4 entries:"), std::string::npos) << out;
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NE(out.find("\n" + row_start(c.bits, i, c.named[i].name, c.named[i].number)), std::string::npos)
          << c.named[i].name << "\n" << out;
    EXPECT_NE(out.find("\n" + row_start(c.bits, 3, nullptr, c.unnamed)), std::string::npos) << out;
  }
}

TEST(YorrickRelocationNames, NumbersWhereTheTablesChooseBetweenNames) {
  struct Case {
    unsigned machine;
    std::uint64_t type;
    const char* name;  // null: no name
  } cases[] = {
      // A place holder of the table wins over a later use of its number.
      {2, 42, "R_SPARC_UNUSED_42"},
      // Current names, not the obsolete ones kept beside them.
      {40, 13, "R_ARM_TLS_DESC"},
      {40, 129, "R_ARM_THM_TLS_DESCSEQ16"},
      {62, 34, "R_X86_64_GOTPC32_TLSDESC"},
      // The shared numbers of PowerPC64 carry its own prefix.
      {21, 1, "R_PPC64_ADDR32"},
      // The ARC TLS relocations keep their sequence.
      {45, 73, "R_ARC_TLS_DTPOFF_S9"},
      {45, 74, "R_ARC_TLS_LE_S9"},
      {15, 128, "R_PARISC_COPY"},
      // Numbers outside a machine's table, and counts that are no
      // relocation, have no name.
      {40, 130, nullptr},
      {45, 5, nullptr},
      {76, 20, nullptr},
      {22, 66, nullptr},
      {15, 255, nullptr},
      {20, 180, nullptr},
      {50, 133, nullptr},
      {183, 189, nullptr},
      {183, 256, "R_AARCH64_NULL"},
      // The current names of the dynamic TLS relocations, the ILP32 ones in the
      // order of the LP64 ones.
      {183, 185, "R_AARCH64_P32_TLS_DTPREL"},
      {183, 1028, "R_AARCH64_TLS_DTPMOD"},
      {183, 314, nullptr},
      // Older names stay where the supplement still has them.
      {40, 4, "R_ARM_LDR_PC_G0"},
      {40, 26, "R_ARM_GOT_BREL"},
      {40, 103, "R_ARM_THM_JUMP8"},
      {40, 112, nullptr},
      {20, 37, "R_PPC_ADDR30"},
      {21, 116, "R_PPC64_REL24_NOTOC"},
      {8, 60, "R_MIPS_PC21_S2"},
      {8, 177, nullptr},
      {83, 37, nullptr},
      // Only 0x9026 uses the Alpha table; machines without a table name nothing.
      {0x9026, 1, "R_ALPHA_REFLONG"},
      {41, 1, nullptr},
      {258, 1, nullptr},
      // Types wider than the table's numbers.
      {3, 0x100000000, nullptr},
  };
  for (const Case& c : cases) {
    const elf_file_view file = header_of(c.machine);
    const char* name = reloc_type_name(&file, c.type);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.machine << " " << c.type << " " << name;
    else
      EXPECT_STREQ(name, c.name) << c.machine << " " << c.type;
  }
  EXPECT_STREQ(reloc_name_mips(250), "R_MIPS_GNU_REL16_S2");
  EXPECT_STREQ(reloc_name_mips(157), "R_MICROMIPS_HI0_LO16");
  EXPECT_STREQ(reloc_name_hppa(233), "R_PARISC_GNU_VTINHERIT");
  EXPECT_STREQ(reloc_name_ia64(0), "R_IA64_NONE");
  EXPECT_EQ(reloc_name_ia64(0x70000000), nullptr);
}

// MSP430X objects, and every object with OS/ABI 0, number their types in the
// MSP430X scheme, which has no names here; the classic numbering is named.
TEST(YorrickRelocationNames, Msp430NumberingFollowsTheMachineAndTheOsAbi) {
  struct Case {
    unsigned machine;
    std::uint8_t osabi;
    std::uint32_t e_flags;
    const char* name;  // of type 1; null: no name
  } cases[] = {
      {105, 255, 16, "R_MSP430_32"},   // a classic machine with an OS/ABI
      {105, 255, 45, nullptr},         // MSP430X
      {105, 255, 0x12d, nullptr},      // MSP430X in the low byte
      {105, 0, 16, nullptr},           // OS/ABI 0
      {0x1059, 0, 45, "R_MSP430_32"},  // the old machine number is always classic
  };
  for (const Case& c : cases) {
    const elf_file_view file = header_of(c.machine, c.osabi, c.e_flags);
    const char* name = reloc_type_name(&file, 1);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.machine << " " << unsigned{c.osabi} << " " << c.e_flags << " " << name;
    else
      EXPECT_STREQ(name, c.name) << c.machine << " " << unsigned{c.osabi} << " " << c.e_flags;
  }
}

}  // namespace
