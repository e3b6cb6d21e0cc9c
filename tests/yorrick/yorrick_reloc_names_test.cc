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
};

const MachineCase kMachines[] = {
    {2, 32, {{0, "R_SPARC_NONE"}, {47, "R_SPARC_PLT64"}, {252, "R_SPARC_REV32"}}, 89},
    {3, 32, {{0, "R_386_NONE"}, {24, "R_386_TLS_GD_32"}, {251, "R_386_GNU_VTENTRY"}}, 12},
    {4, 32, {{0, "R_68K_NONE"}, {21, "R_68K_JMP_SLOT"}, {42, "R_68K_TLS_TPREL32"}}, 43},
    {8, 32, {{0, "R_MIPS_NONE"}, {28, "R_MIPS_HIGHER"}, {254, "R_MIPS_GNU_VTENTRY"}}, 60},
    {15, 32, {{0, "R_PARISC_NONE"}, {101, "R_PARISC_LTOFF16F"}, {245, "R_PARISC_TLS_DTPOFF64"}}, 7},
    {20, 32, {{0, "R_PPC_NONE"}, {75, "R_PPC_DTPREL16_LO"}, {255, "R_PPC_TOC16"}}, 37},
    {21, 32, {{0, "R_PPC64_NONE"}, {63, "R_PPC64_TOC16_DS"}, {254, "R_PPC64_GNU_VTENTRY"}}, 116},
    {22, 32, {{0, "R_390_NONE"}, {32, "R_390_GOTPLT64"}, {251, "R_390_GNU_VTENTRY"}}, 62},
    {40, 32, {{0, "R_ARM_NONE"}, {61, "R_ARM_ALU_PC_G2"}, {255, "R_ARM_RBASE"}}, 132},
    {42, 32, {{0, "R_SH_NONE"}, {32, "R_SH_LABEL"}, {167, "R_SH_GOTPC"}}, 10},
    {45, 32, {{0, "R_ARC_NONE"}, {36, "R_AC_SECTOFF_U8_1"}, {75, "R_ARC_TLS_LE_32"}}, 45},
    {50, 32, {{0, "R_IA64_NONE"}, {93, "R_IA64_SEGREL32LSB"}, {186, "R_IA64_LTOFF_DTPREL22"}}, 1},
    {62, 32, {{0, "R_X86_64_NONE"}, {21, "R_X86_64_DTPOFF32"}, {251, "R_X86_64_GNU_VTENTRY"}}, 39},
    {76, 32, {{0, "R_CRIS_NONE"}, {10, "R_CRIS_GLOB_DAT"}, {19, "R_CRIS_32_PLT_PCREL"}}, 20},
    {88, 32, {{0, "R_M32R_NONE"}, {41, "R_M32R_LO16_RELA"}, {64, "R_M32R_GOTOFF_LO"}}, 13},
    {89, 32, {{0, "R_MN10300_NONE"}, {17, "R_MN10300_GOT32"}, {34, "R_MN10300_ALIGN"}}, 35},
    {92, 32, {{0, "R_OR1K_NONE"}, {17, "R_OR1K_GOTOFF_LO16"}, {34, "R_OR1K_TLS_DTPMOD"}}, 35},
    {113, 32, {{0, "R_NIOS2_NONE"}, {23, "R_NIOS2_CALL16"}, {45, "R_NIOS2_CALL_HA"}}, 64},
    {167, 32, {{0, "R_NDS32_NONE"}, {40, "R_NDS32_GLOB_DAT"}, {207, "R_NDS32_DIFF32"}}, 1},
    {174, 32, {{0, "R_METAG_HIADDR16"}, {37, "R_METAG_LO16_GOTPC"}, {61, "R_METAG_TLS_LE_LO16"}}, 17},
    // Numbers past 255 need the 32-bit type field of ELF64.
    {183, 64, {{0, "R_AARCH64_NONE"}, {516, "R_AARCH64_TLSGD_MOVW_G0_NC"}, {1032, "R_AARCH64_IRELATIVE"}}, 2},
    {188, 32, {{0, "R_TILEPRO_NONE"}, {45, "R_TILEPRO_IMM16_X0_GOT_HA"}, {129, "R_TILEPRO_GNU_VTENTRY"}}, 56},
    {189, 32, {{0, "R_MICROBLAZE_NONE"}, {15, "R_MICROBLAZE_PLT_64"}, {29, "R_MICROBLAZE_TLSTPREL32"}}, 30},
    {191, 32, {{0, "R_TILEGX_NONE"}, {60, "R_TILEGX_IMM16_X0_HW1_LAST_PCREL"}, {129, "R_TILEGX_GNU_VTENTRY"}}, 90},
    {247, 32, {{0, "R_BPF_NONE"}, {10, "R_BPF_64_32"}, {11, "R_BPF_DATA_32"}}, 2},
    {252, 32, {{0, "R_CKCORE_NONE"}, {29, "R_CKCORE_GOTOFF_LO16"}, {58, "R_CKCORE_TLS_TPOFF32"}}, 4},
    {0x9026, 32, {{0, "R_ALPHA_NONE"}, {25, "R_ALPHA_GLOB_DAT"}, {41, "R_ALPHA_TPREL16"}}, 12},
};

// A relocatable object of the machine with one section and four
// relocations against no symbol, at offsets 0, 4, 8 and 12.
Bytes object_with_types(const MachineCase& c) {
  ElfBuilder b(c.bits);
  b.machine = c.machine;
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

elf_file_view header_of(unsigned machine) {
  elf_file_view file{};
  file.header.e_machine = static_cast<uint16_t>(machine);
  return file;
}

TEST(YorrickRelocationNames, EveryGeneratedMachineNamesItsTableAndNothingElse) {
  for (const MachineCase& c : kMachines) {
    SCOPED_TRACE("e_machine " + std::to_string(c.machine));
    // The whole names, which a row cuts to its column.
    const elf_file_view file = header_of(c.machine);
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
      {22, 62, nullptr},
      {15, 255, nullptr},
      {20, 180, nullptr},
      {50, 133, nullptr},
      {183, 189, nullptr},
      {183, 256, "R_AARCH64_NULL"},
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
  EXPECT_STREQ(reloc_name_hppa(233), "R_PARISC_GNU_VTINHERIT");
  EXPECT_STREQ(reloc_name_ia64(0), "R_IA64_NONE");
  EXPECT_EQ(reloc_name_ia64(0x70000000), nullptr);
}

}  // namespace
