// Handle services: addresses as text, parsing, file flags, ELF page sizes and machine codes,
// LEB128 and ceiling log2; and the architecture operations that go through a handle.

#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A handle record with nothing but what the services read; the services never reach
// the handle's file or pool.
struct FakeHandle {
  vexa h{};
  FakeHandle() { h.arch = &vexa_unknown_arch; }
};

std::string formatted(const vexa *h, uint64_t address) {
  char text[VEXA_ADDRESS_TEXT_SIZE];
  vexa_format_address(h, text, address);
  return text;
}

std::string printed(const vexa *h, uint64_t address) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  vexa_print_address(h, f, address);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// ELF class halves and back ends of our own, so these tests do not lean on the real
// RISC-V tables.
elf_size_info size32() {
  elf_size_info s{};
  s.address_bits = 32;
  s.ident_class = ELFCLASS32;
  return s;
}
elf_size_info size64() {
  elf_size_info s{};
  s.address_bits = 64;
  s.ident_class = ELFCLASS64;
  return s;
}
const elf_size_info kSize32 = size32();
const elf_size_info kSize64 = size64();

TEST(Services, AddressPrintingAtBothWordSizes) {
  FakeHandle a;
  a.h.arch = vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV32);
  EXPECT_EQ(formatted(&a.h, 0x1234), "00001234");
  EXPECT_EQ(printed(&a.h, 0x1234), "00001234");
  // A 32-bit handle prints the low half only.
  EXPECT_EQ(formatted(&a.h, 0xfedcba9876543210ull), "76543210");
  EXPECT_EQ(vexa_word_size_of(&a.h), 32);

  FakeHandle b;
  b.h.arch = vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV64);
  EXPECT_EQ(formatted(&b.h, 0x1234), "0000000000001234");
  EXPECT_EQ(printed(&b.h, 0xfedcba9876543210ull), "fedcba9876543210");
  EXPECT_EQ(vexa_word_size_of(&b.h), 64);

  // The unknown architecture has 32-bit addresses.
  FakeHandle c;
  EXPECT_EQ(formatted(&c.h, 0xffffffffull), "ffffffff");
}

TEST(Services, ElfHandlesTakeTheirClassNotTheirArchitecture) {
  elf_backend_data bed32{};
  bed32.s = &kSize32;
  elf_backend_data bed64{};
  bed64.s = &kSize64;
  vexa_target t32{};
  t32.file_flavour = VEXA_FLAVOUR_ELF;
  t32.back_end = &bed32;
  vexa_target t64 = t32;
  t64.back_end = &bed64;

  // An ELF64 file whose architecture is still unknown (32-bit) prints 16 digits.
  FakeHandle a;
  a.h.target = &t64;
  EXPECT_EQ(formatted(&a.h, 0x1234), "0000000000001234");
  EXPECT_EQ(vexa_word_size_of(&a.h), 64);

  // An ELF32 file prints 8 digits even with a 64-bit architecture record.
  FakeHandle b;
  b.h.target = &t32;
  b.h.arch = vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV64);
  EXPECT_EQ(formatted(&b.h, 0x1234), "00001234");
  EXPECT_EQ(vexa_word_size_of(&b.h), 32);
}

TEST(Services, ParseAddress) {
  struct Case {
    const char *text;
    int base;
    uint64_t value;
    size_t used;
  } cases[] = {
      {"0x1000", 0, 0x1000, 6},
      {"1000", 16, 0x1000, 4},
      {"0777", 0, 0777, 4},
      {"123abc", 10, 123, 3},
      {"ffffffffffffffff", 16, 0xffffffffffffffffull, 16},
      {"zz", 16, 0, 0},
  };
  for (const Case &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(vexa_parse_address(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
  }
  EXPECT_EQ(vexa_parse_address("42", nullptr, 10), 42u);
}

TEST(Services, StartAddressAndFileFlags) {
  vexa_target t{};
  t.allowed_object_flags = HAS_RELOC | EXEC_P | HAS_SYMS;
  FakeHandle a;
  a.h.target = &t;
  EXPECT_TRUE(vexa_assign_start_address(&a.h, 0x80000000));
  EXPECT_EQ(a.h.entry_address, 0x80000000u);

  // Not an object yet.
  vexa_set_error(VEXA_E_NONE);
  a.h.direction = VEXA_DIR_WRITE;
  EXPECT_FALSE(vexa_assign_file_flags(&a.h, EXEC_P));
  EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);

  a.h.format = VEXA_FORMAT_OBJECT;
  EXPECT_TRUE(vexa_assign_file_flags(&a.h, EXEC_P | HAS_SYMS));
  EXPECT_EQ(a.h.file_flags, EXEC_P | HAS_SYMS);

  // A flag the format cannot represent: refused, but stored.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_assign_file_flags(&a.h, EXEC_P | DYNAMIC));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(a.h.file_flags, EXEC_P | DYNAMIC);

  // An input's flags are not for changing.
  a.h.direction = VEXA_DIR_READ;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_assign_file_flags(&a.h, HAS_RELOC));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(a.h.file_flags, EXEC_P | DYNAMIC);
}

TEST(Services, ElfOnlyQueries) {
  elf_backend_data bed{};
  bed.s = &kSize64;
  bed.e_machine_value = EM_RISCV;
  bed.alt_machine_code_1 = 0x1234;
  bed.alt_machine_code_2 = 0;
  bed.feature_bits = ELF_FEATURE_SIGN_EXTEND_VMA;
  vexa_target t{};
  t.file_flavour = VEXA_FLAVOUR_ELF;
  t.back_end = &bed;
  elf_file_data data{};

  FakeHandle a;
  a.h.target = &t;
  a.h.format = VEXA_FORMAT_OBJECT;
  a.h.format_data = &data;

  vexa_assign_gp_size(&a.h, 8);
  EXPECT_EQ(vexa_gp_size_of(&a.h), 8u);
  vexa_assign_gp_value(&a.h, 0x11800);
  EXPECT_EQ(vexa_gp_value_of(&a.h), 0x11800u);
  EXPECT_EQ(vexa_sign_extends_addresses(&a.h), 1);

  EXPECT_TRUE(vexa_select_alt_machine_code(&a.h, 1));
  EXPECT_EQ(data.header.e_machine, 0x1234);
  EXPECT_TRUE(vexa_select_alt_machine_code(&a.h, 0));
  EXPECT_EQ(data.header.e_machine, EM_RISCV);
  EXPECT_FALSE(vexa_select_alt_machine_code(&a.h, 2));  // no second alternative
  EXPECT_FALSE(vexa_select_alt_machine_code(&a.h, 3));
  EXPECT_EQ(data.header.e_machine, EM_RISCV);

  // Other flavours: no small-data size, no machine codes, no sign-extension answer.
  vexa_target other{};
  FakeHandle b;
  b.h.target = &other;
  b.h.format = VEXA_FORMAT_OBJECT;
  vexa_assign_gp_size(&b.h, 8);
  EXPECT_EQ(vexa_gp_size_of(&b.h), 0u);
  EXPECT_FALSE(vexa_select_alt_machine_code(&b.h, 0));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_sign_extends_addresses(&b.h), -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);
}

TEST(Services, PageSizesFollowTheOppositeByteOrderTwin) {
  elf_backend_data bed{};
  bed.s = &kSize64;
  bed.max_page_size = 0x10000;
  bed.common_page_size = 0x1000;
  bed.relro_page_size = 0x2000;
  elf_backend_data bed_be = bed;
  vexa_target little{};
  little.target_name = "test-elf64-little";
  little.file_flavour = VEXA_FLAVOUR_ELF;
  little.back_end = &bed;
  vexa_target big = little;
  big.target_name = "test-elf64-big";
  big.back_end = &bed_be;
  little.opposite_endian_twin = &big;
  big.opposite_endian_twin = &little;
  vexa_target text{};
  text.target_name = "test-text";
  const vexa_target *list[] = {&little, &big, &text, nullptr};
  _vexa_install_target_list(list, &little, nullptr, nullptr, nullptr);

  EXPECT_EQ(vexa_target_max_page_size("test-elf64-little"), 0x10000u);
  EXPECT_EQ(vexa_target_common_page_size("test-elf64-big", false), 0x1000u);
  EXPECT_EQ(vexa_target_common_page_size("test-elf64-big", true), 0x2000u);
  EXPECT_EQ(vexa_target_max_page_size("test-text"), 0u);
  EXPECT_EQ(vexa_target_max_page_size("no-such-target"), 0u);

  vexa_target_assign_max_page_size("test-elf64-big", 0x4000);
  EXPECT_EQ(bed.max_page_size, 0x4000u);
  EXPECT_EQ(bed_be.max_page_size, 0x4000u);
  vexa_target_assign_common_page_size("test-elf64-little", 0x800);
  EXPECT_EQ(bed.common_page_size, 0x800u);
  EXPECT_EQ(bed_be.common_page_size, 0x800u);
  EXPECT_EQ(bed.relro_page_size, 0x2000u);

  _vexa_install_target_list(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(Services, RelocationAccessNeedsAnObject) {
  FakeHandle a;
  a.h.format = VEXA_FORMAT_ARCHIVE;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_reloc_array_size(&a.h, nullptr), -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(vexa_read_relocs(&a.h, nullptr, nullptr, nullptr), -1);
}

TEST(Services, CeilLog2) {
  struct Case {
    uint64_t x;
    uint32_t want;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4},
               {0x8000000000000000ull, 63}, {0x8000000000000001ull, 64}, {~0ull, 64}};
  for (const Case &c : cases)
    EXPECT_EQ(vexa_ceil_log2(c.x), c.want) << c.x;
}

TEST(Services, Leb128) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool sign;
    uint64_t value;
    uint32_t count;
  } cases[] = {
      {{0x7f}, true, ~0ull, 1},  // -1
      {{0x7f}, false, 0x7f, 1},
      {{0x80, 0x01}, false, 128, 2},
      {{0x80, 0x7f}, true, static_cast<uint64_t>(-128), 2},
      {{0xe5, 0x8e, 0x26}, false, 624485, 3},
      {{0xc0, 0xbb, 0x78}, true, static_cast<uint64_t>(-123456), 3},
      {{0x3f}, true, 63, 1},
      {{0x40}, true, static_cast<uint64_t>(-64), 1},
      // The largest value: nine groups of seven bits and one more bit.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, ~0ull, 10},
      // Overlong: groups past bit 63 add nothing, but every byte counts.
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, false, 1, 12},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, true, 0, 12},
      // Nine bytes consume 63 bits; bit 6 of the last one sign-extends into bit 63.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}, true, 0xc000000000000000ull, 9},
      // Truncated: the end comes before a byte without the continuation bit.
      {{0x80, 0x81}, false, 0x80, 2},
      {{0xff, 0xff}, true, ~0ull, 2},  // bit 6 of the last byte read still sign-extends
      {{}, true, 0, 0},
  };
  for (const Case &c : cases) {
    uint32_t count = 99;
    const uint8_t *data = c.bytes.data();
    EXPECT_EQ(_vexa_read_leb128_bounded(nullptr, data, &count, c.sign, data + c.bytes.size()), c.value);
    EXPECT_EQ(count, c.count);
  }
  // The bound holds even when the next byte would end the number.
  const uint8_t bytes[] = {0x80, 0x01};
  uint32_t count = 0;
  EXPECT_EQ(_vexa_read_leb128_bounded(nullptr, bytes, &count, false, bytes + 1), 0u);
  EXPECT_EQ(count, 1u);
  // The unbounded readers stop at the first byte without the continuation bit.
  EXPECT_EQ(vexa_read_uleb128(nullptr, bytes, &count), 128u);
  EXPECT_EQ(count, 2u);
  const uint8_t minus_two[] = {0x7e, 0xff};
  EXPECT_EQ(vexa_read_sleb128(nullptr, minus_two, &count), -2);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(vexa_read_uleb128(nullptr, minus_two, nullptr), 0x7eu);
}

TEST(ArchOfHandle, SetMachineAndRead) {
  FakeHandle a;
  EXPECT_TRUE(_vexa_generic_set_arch_mach(&a.h, VEXA_ARCH_RISCV, VEXA_MACH_RISCV32));
  EXPECT_EQ(vexa_arch_of(&a.h), VEXA_ARCH_RISCV);
  EXPECT_EQ(vexa_mach_of(&a.h), VEXA_MACH_RISCV32);
  EXPECT_EQ(vexa_address_bits_of(&a.h), 32);
  EXPECT_EQ(vexa_arch_bits_per_byte_of(&a.h), 8);
  EXPECT_STREQ(vexa_arch_display_name(&a.h), "riscv:rv32");
  EXPECT_EQ(vexa_arch_info_of(&a.h), vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV32));

  EXPECT_TRUE(_vexa_generic_set_arch_mach(&a.h, VEXA_ARCH_RISCV, 0));
  EXPECT_STREQ(vexa_arch_display_name(&a.h), "riscv");

  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_generic_set_arch_mach(&a.h, VEXA_ARCH_RISCV, 7));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_EQ(vexa_arch_info_of(&a.h), &vexa_unknown_arch);

  vexa_assign_arch_info(&a.h, vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV64));
  EXPECT_EQ(vexa_mach_of(&a.h), VEXA_MACH_RISCV64);

  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(_vexa_arch_refusal(), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
}

TEST(ArchOfHandle, FilesCompatible) {
  const vexa_arch_info *rv32 = vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV32);
  const vexa_arch_info *rv64 = vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV64);
  vexa_target binary{};
  binary.target_name = "binary";
  vexa_target srec{};
  srec.target_name = "srec";

  FakeHandle obj32, obj64, raw, hex, claimed;
  obj32.h.arch = rv32;
  obj64.h.arch = rv64;
  raw.h.target = &binary;
  hex.h.target = &srec;
  claimed.h.target = &srec;
  claimed.h.plugin_state = 1;

  // Both known: the first record's hook decides (RISC-V leaves machines to the merge).
  EXPECT_EQ(vexa_files_arch_compatible(&obj32.h, &obj64.h, false), rv32);
  // Raw binary input carries no architecture: it takes the object's, either way round.
  EXPECT_EQ(vexa_files_arch_compatible(&obj64.h, &raw.h, false), rv64);
  EXPECT_EQ(vexa_files_arch_compatible(&raw.h, &obj64.h, false), rv64);
  // Another format without an architecture needs the caller's consent.
  EXPECT_EQ(vexa_files_arch_compatible(&obj32.h, &hex.h, false), nullptr);
  EXPECT_EQ(vexa_files_arch_compatible(&obj32.h, &hex.h, true), rv32);
  EXPECT_EQ(vexa_files_arch_compatible(&claimed.h, &obj32.h, false), rv32);
}

TEST(ArchOfHandle, SectionOctetsPerByte) {
  vexa_target elf{};
  elf.file_flavour = VEXA_FLAVOUR_ELF;
  FakeHandle a;
  a.h.target = &elf;
  a.h.arch = vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV64);
  vexa_section s{};
  EXPECT_EQ(vexa_section_octets_per_byte(&a.h, &s), 1u);
  s.flags = OCTETS;
  EXPECT_EQ(vexa_section_octets_per_byte(&a.h, &s), 1u);
  EXPECT_EQ(vexa_section_octets_per_byte(&a.h, nullptr), 1u);
}

}  // namespace
