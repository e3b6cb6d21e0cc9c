// Location expressions, register names and encoded pointers, on bytes the
// tests write by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <dwarf/dwarf.h>

#include "dwarf_internal.h"

namespace {

struct ExpressionCase {
  std::vector<uint8_t> bytes;
  int version;
  std::string text;
  int frame_base;
};

std::string show(const std::vector<uint8_t> &bytes, int version, int *result, unsigned pointer_size = 4) {
  testing::internal::CaptureStdout();
  *result = show_location_expression(bytes.data(), pointer_size, 4, version, bytes.size(), 0x100, nullptr);
  return testing::internal::GetCapturedStdout();
}

TEST(DwarfExpressions, OperationsPrintTheirNamesAndOperands) {
  fetch_value = fetch_le_value;
  select_register_names_by_elf_machine(243);
  const ExpressionCase cases[] = {
      {{0x91, 0x7c}, 4, "DW_OP_fbreg: -4", 1},
      {{0x50, 0x93, 0x04}, 4, "DW_OP_reg0 (zero); DW_OP_piece: 4", 0},
      {{0x0e, 1, 0, 0, 0, 2, 0, 0, 0}, 4, "DW_OP_const8u: 1 2", 0},
      {{0x0f, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0}, 4, "DW_OP_const8s: -1 2", 0},
      {{0x03, 0x78, 0x56, 0x34, 0x12}, 4, "DW_OP_addr: 12345678", 0},
      {{0x09, 0x80, 0x0b, 0xfe, 0xff}, 4, "DW_OP_const1s: -128; DW_OP_const2s: -2", 0},
      {{0x72, 0x10, 0x30, 0x22}, 4, "DW_OP_breg2 (sp): 16; DW_OP_lit0; DW_OP_plus", 0},
      {{0x90, 0x20, 0x92, 0x08, 0x7f}, 4, "DW_OP_regx: 32 (ft0); DW_OP_bregx: 8 (s0) -1", 0},
      {{0xa8, 0x00, 0xa8, 0x05}, 4, "DW_OP_convert <0x0>; DW_OP_convert <0x105>", 0},
      {{0x98, 0x10, 0x00}, 4, "DW_OP_call2: <0x110>", 0},
      {{0x9d, 0x08, 0x10}, 4, "DW_OP_bit_piece: size: 8 offset: 16 ", 0},
      {{0x9e, 0x02, 0xab, 0xcd, 0x9f}, 4, "DW_OP_implicit_value 2 byte block: ab cd ; DW_OP_stack_value", 0},
      // A frame base used inside an entry value counts for the whole.
      {{0xa3, 0x02, 0x91, 0x00, 0x9f}, 4, "DW_OP_entry_value: (DW_OP_fbreg: 0); DW_OP_stack_value", 1},
      {{0xf3, 0x02, 0xa3, 0x00}, 4, "DW_OP_GNU_entry_value: (DW_OP_entry_value: ())", 0},
      // Unknown operations end their expression; inside an entry value the
      // outer one goes on after the block.
      {{0xe7, 0x96}, 4, "(User defined location op 0xe7)", 0},
      {{0x04, 0x96}, 4, "(Unknown location op 0x4)", 0},
      {{0xa3, 0x02, 0x04, 0x96, 0x96}, 4, "DW_OP_entry_value: ((Unknown location op 0x4)); DW_OP_nop", 0},
      // Operations that name DIEs cannot be resolved in frame information.
      {{0x9a, 0, 0, 0, 0, 0x96}, -1, "(DW_OP_call_ref in frame info)", 0},
      {{0x9a, 0x20, 0, 0, 0}, 4, "DW_OP_call_ref: <0x20>", 0},
      {{0xe0}, 4, "DW_OP_GNU_push_tls_address or DW_OP_HP_unknown", 0},
      // The index operations of version 5 show their .debug_addr index as
      // the extension operations do.
      {{0xa1, 0x02, 0x9f}, 5, "DW_OP_addrx <0x2>; DW_OP_stack_value", 0},
      {{0xa2, 0x81, 0x01, 0xe0}, 5, "DW_OP_constx <0x81>; DW_OP_GNU_push_tls_address or DW_OP_HP_unknown", 0},
      {{0xfb, 0x02, 0xfc, 0x03}, 4, "DW_OP_GNU_addr_index <0x2>; DW_OP_GNU_const_index <0x3>", 0},
  };
  for (const ExpressionCase &c : cases) {
    int result = -1;
    EXPECT_EQ(show(c.bytes, c.version, &result), c.text);
    EXPECT_EQ(result, c.frame_base) << c.text;
  }
  clear_register_names();
}

TEST(DwarfExpressions, CutOperandsReadWhatIsThere) {
  fetch_value = fetch_le_value;
  int result;
  testing::internal::CaptureStderr();
  EXPECT_EQ(show({0x11, 0x80}, 4, &result), "DW_OP_consts: 0");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("end of data encountered whilst reading LEB"),
            std::string::npos);
  EXPECT_EQ(show({0x0c, 0x01, 0x02}, 4, &result), "DW_OP_const4u: 513");
}

TEST(DwarfExpressions, DeeplyNestedEntryValuesNeedNoStack) {
  // 10^5 entry values each holding the next: the walk keeps the outer ends
  // itself, so the depth costs memory, not the call stack.
  const size_t depth = 100000;
  std::vector<uint8_t> bytes;
  bytes.reserve(depth * 4);
  // Each level is 0xa3, a 3-byte length, the inner expression.
  std::vector<uint8_t> inner;
  std::vector<size_t> lengths(depth);
  size_t length = 0;
  for (size_t i = 0; i < depth; ++i) {
    lengths[depth - 1 - i] = length;
    length += 4;
  }
  for (size_t i = 0; i < depth; ++i) {
    bytes.push_back(0xa3);
    const size_t l = lengths[i];
    bytes.push_back(static_cast<uint8_t>(0x80 | (l & 0x7f)));
    bytes.push_back(static_cast<uint8_t>(0x80 | ((l >> 7) & 0x7f)));
    bytes.push_back(static_cast<uint8_t>((l >> 14) & 0x7f));
  }
  int result;
  const std::string out = show(bytes, 4, &result);
  EXPECT_EQ(out.substr(0, 20), "DW_OP_entry_value: (");
  EXPECT_EQ(out.size(), depth * (std::string("DW_OP_entry_value: (").size() + 1));
}

struct RegisterCase {
  unsigned machine;
  unsigned regno;
  bool short_form;
  std::string text;
};

TEST(DwarfRegisters, NamesByMachine) {
  const RegisterCase cases[] = {
      {243, 2, false, "r2 (sp)"},       {243, 2, true, "sp"},
      {243, 64, false, "r64"},          {243, 4096 + 0x300, false, "r4864 (mstatus)"},
      {243, 4096 + 0x7c0, false, "r6080 (csr1984)"},
      {243, 4096 + 0x323, true, "mhpmevent3"}, {243, 4096 + 0xb9f, true, "mhpmcounter31h"},
      {243, 4096 + 0x3b5, true, "pmpaddr5"},   {243, 4096 + 0x7a3, true, "tdata3"},
      {22, 3, false, "r3"},             {22, 16, false, "r16 (f0)"},
      {62, 7, true, "rsp"},             {62, 125, true, "k7"},
      {3, 100, true, "k7"},             {183, 31, true, "sp"},
      {6, 11, false, "r11"},            {6, 48, true, "tr"},
  };
  for (const RegisterCase &c : cases) {
    select_register_names_by_elf_machine(c.machine);
    EXPECT_EQ(regname(c.regno, c.short_form), c.text) << c.machine << " " << c.regno;
  }
  // Library architecture codes: x86-64 by machine 8, RISC-V by 65.
  select_register_names_by_arch(8, 8);
  EXPECT_STREQ(regname(0, true), "rax");
  select_register_names_by_arch(8, 1);
  EXPECT_STREQ(regname(0, true), "eax");
  select_register_names_by_arch(65, 0);
  EXPECT_EQ(regnames_count, 8192u);
  // An unknown machine keeps the count of the last selection but has no
  // names; the release forgets both.
  select_register_names_by_elf_machine(0);
  EXPECT_STREQ(regname(2, false), "r2");
  EXPECT_EQ(regnames_count, 8192u);
  release_dwarf_display_state();
  EXPECT_EQ(regnames_count, 0u);
}

TEST(DwarfReads, EncodedPointers) {
  fetch_value = fetch_le_value;
  eh_pointer_size = 4;
  uint8_t bytes[12] = {0xfc, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8};
  dwarf_section_image image{};
  image.start = bytes;
  image.size = sizeof bytes;
  image.address = 0x1000;
  const uint8_t *p = bytes;
  // pc-relative signed 4 bytes: -4 from the field at 0x1000.
  EXPECT_EQ(read_encoded_pointer(p, 0x1b, &image, bytes + 12), 0xffcu);
  EXPECT_EQ(p, bytes + 4);
  // An 8-byte value that ends exactly at the end is read.
  p = bytes + 4;
  EXPECT_EQ(read_encoded_pointer(p, 0x04, &image, bytes + 12), 0x0807060504030201u);
  p = bytes + 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_encoded_pointer(p, 0x04, &image, bytes + 12), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Encoded value extends past end of section"),
            std::string::npos);
  EXPECT_EQ(p, bytes + 12);
}

}  // namespace
