// DWARF code names: the listed names, the gaps, the runs of operations and
// the codes shared between classes.
#include <ostrum/dwarf-names.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Replaces a null name with the text "(null)" because constructing a std::string from a null
// pointer is undefined. Turning both sides of a check into strings also makes it compare
// characters, not addresses, and gives a readable failure when just one side has a name.
std::string or_null(const char *text) { return text ? text : "(null)"; }

// One row of the lookup table. Holding the function beside the code lets one loop drive every name
// class, and it is needed because the same number can mean different things: 0x2000 is an
// attribute in one class and an index name in another.
struct Case {
  const char *(*fn)(uint32_t);
  uint32_t code;
  const char *expected;  // nullptr: no name
};

TEST(DwarfNames, Lookups) {
  // In the runs of 32, the number in the name is the code minus the start of its run: 0x65 - 0x50
  // = 0x15, so the name ends in 21. The rows at 0x2F, 0x4F, 0x6F and 0x90 sit at the edges, where
  // a run that is one too long or too short would show.
  const Case cases[] = {
      // Code 0 belongs to three classes only.
      {ostrum_dw_tag_name, 0, "DW_TAG_padding"},
      {ostrum_dw_ate_name, 0, "DW_ATE_void"},
      {ostrum_dw_cfa_name, 0, "DW_CFA_nop"},
      {ostrum_dw_form_name, 0, nullptr},
      {ostrum_dw_attr_name, 0, nullptr},
      {ostrum_dw_op_name, 0, nullptr},
      {ostrum_dw_idx_name, 0, nullptr},
      // Ordinary entries, first and last of each table.
      {ostrum_dw_tag_name, 0x2F, "DW_TAG_template_type_param"},
      {ostrum_dw_tag_name, 0x4B, "DW_TAG_immutable_type"},
      {ostrum_dw_tag_name, 0xA020, "DW_TAG_PGI_interface_block"},
      {ostrum_dw_tag_name, 0x4106, "DW_TAG_GNU_template_template_param"},
      {ostrum_dw_form_name, 0x1, "DW_FORM_addr"},
      {ostrum_dw_form_name, 0x21, "DW_FORM_implicit_const"},
      {ostrum_dw_form_name, 0x1F21, "DW_FORM_GNU_strp_alt"},
      {ostrum_dw_attr_name, 0x0A, "DW_AT_subscr_data"},
      {ostrum_dw_attr_name, 0x0C, "DW_AT_bit_offset"},
      {ostrum_dw_attr_name, 0x0F, "DW_AT_element_list"},
      {ostrum_dw_attr_name, 0x14, "DW_AT_member"},
      {ostrum_dw_attr_name, 0x8C, "DW_AT_loclists_base"},
      {ostrum_dw_attr_name, 0x3FED, "DW_AT_APPLE_property"},
      {ostrum_dw_ate_name, 0x90, "DW_ATE_HP_VAX_complex_float_d"},
      {ostrum_dw_idx_name, 0x5, "DW_IDX_type_hash"},
      // Gaps and codes past the lists.
      {ostrum_dw_tag_name, 0x4C, nullptr},
      {ostrum_dw_tag_name, 0x3E, nullptr},
      {ostrum_dw_form_name, 0x2, nullptr},
      {ostrum_dw_form_name, 0x2D, nullptr},
      {ostrum_dw_attr_name, 0x8D, nullptr},
      {ostrum_dw_attr_name, 0x75, nullptr},
      {ostrum_dw_op_name, 0xAA, nullptr},
      {ostrum_dw_op_name, 0xE7, nullptr},
      {ostrum_dw_ate_name, 0x13, nullptr},
      {ostrum_dw_ate_name, 0x87, nullptr},
      // Codes shared between the attribute and name-index classes.
      {ostrum_dw_attr_name, 0x2000, "DW_AT_HP_block_index"},
      {ostrum_dw_idx_name, 0x2000, "DW_IDX_GNU_internal"},
      {ostrum_dw_idx_name, 0x3FFF, "DW_IDX_hi_user"},
      {ostrum_dw_attr_name, 0x3FFF, nullptr},
      // Operations: the vendor range and the three runs of 32.
      {ostrum_dw_op_name, 0xE0, "DW_OP_GNU_push_tls_address"},
      {ostrum_dw_op_name, 0xFD, "DW_OP_GNU_variable_value"},
      {ostrum_dw_op_name, 0x2F, "DW_OP_skip"},
      {ostrum_dw_op_name, 0x30, "DW_OP_lit0"},
      {ostrum_dw_op_name, 0x4F, "DW_OP_lit31"},
      {ostrum_dw_op_name, 0x50, "DW_OP_reg0"},
      {ostrum_dw_op_name, 0x65, "DW_OP_reg21"},
      {ostrum_dw_op_name, 0x6F, "DW_OP_reg31"},
      {ostrum_dw_op_name, 0x70, "DW_OP_breg0"},
      {ostrum_dw_op_name, 0x8F, "DW_OP_breg31"},
      {ostrum_dw_op_name, 0x90, "DW_OP_regx"},
      // Call-frame primary opcodes are named only as themselves.
      {ostrum_dw_cfa_name, 0x40, "DW_CFA_advance_loc"},
      {ostrum_dw_cfa_name, 0x41, nullptr},
      {ostrum_dw_cfa_name, 0x80, "DW_CFA_offset"},
      {ostrum_dw_cfa_name, 0x81, nullptr},
      {ostrum_dw_cfa_name, 0xC0, "DW_CFA_restore"},
      {ostrum_dw_cfa_name, 0x2F, "DW_CFA_GNU_negative_offset_extended"},
      {ostrum_dw_cfa_name, 0x17, nullptr},
  };
  // A failed EXPECT does not leave the loop, so one run reports every wrong row. std::hex stays in
  // force for the code streamed after it, which matches the 0x prefix.
  for (const Case &c : cases)
    EXPECT_EQ(or_null(c.fn(c.code)), or_null(c.expected)) << std::hex << "code 0x" << c.code;
}

// Codes wider than 16 bits must not be cut down before the lookup. 0x10000 reduced to its low 16
// bits is 0, which would wrongly find the padding tag, the void encoding and the nop instruction.
TEST(DwarfNames, HighCodesHaveNoName) {
  // The braced list compiles because the functions share one signature and decay to the same
  // pointer type, so a lookup added here must keep that signature.
  for (auto fn : {ostrum_dw_tag_name, ostrum_dw_form_name, ostrum_dw_attr_name, ostrum_dw_op_name,
                  ostrum_dw_ate_name, ostrum_dw_cfa_name, ostrum_dw_idx_name}) {
    // Here the code is printed in decimal, so a failure for 0x10000 reads 65536.
    for (uint32_t code : {0x10000u, 0x12345u, 0xFFFFFFFFu}) EXPECT_EQ(fn(code), nullptr) << code;
  }
}

}  // namespace
