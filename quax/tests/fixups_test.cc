// Fixups: constructors, the per-section resolution, overflow checks and the
// byte writers.
#include <gtest/gtest.h>

#include <string>

#include "object_fixture.h"
#include "resolve_steps.h"

namespace {

using object_fixture::ObjectTest;

// Adds to the shared object fixture a way to place an expression in the current section as data,
// so that the resolution tests work on a field with real bytes behind it.
class FixupTest : public ObjectTest {
 protected:
  // Reserves size bytes in the current frag and records the expression against their offset from
  // the frag's literal, not against an address. The wanted section must be selected before the
  // call, since the frag in use at that moment gets the field. Sizes 1, 2 and 4 take
  // VEXA_RELOC_32; size 8 takes VEXA_RELOC_64.
  asm_fixup *data_fixup(unsigned size, asm_expr *e) {
    char *p = frag_reserve_fixed(size);
    return fix_from_expr(current_frag, static_cast<uint64_t>(p - current_frag->literal), size, e,
                         false, size == 8 ? VEXA_RELOC_64 : VEXA_RELOC_32);
  }
};

// Builds one fixup per row and checks which slot each symbol lands in. No bytes are reserved and
// nothing is resolved, so the fixups can share offset 0 of one frag.
TEST_F(FixupTest, FromExpressionByOperator) {
  asm_symbol *a = symbol_new("a", undefined_section, 0, &zero_address_frag);
  asm_symbol *b = symbol_new("b", undefined_section, 0, &zero_address_frag);
  // The first four columns make up the expression, the last four the expected fixup. An absent
  // expression loses its number, so 7 gives offset 0, while a constant keeps it. Negation moves
  // the symbol from the add slot to the subtract slot and leaves the number 5 as it is.
  struct {
    uint8_t op;
    asm_symbol *add_in, *op_in;
    int64_t number;
    asm_symbol *add_out, *sub_out;
    int64_t offset;
    uint32_t code;
  } cases[] = {
      {EXPR_ABSENT, nullptr, nullptr, 7, nullptr, nullptr, 0, VEXA_RELOC_32},
      {EXPR_CONSTANT, nullptr, nullptr, 7, nullptr, nullptr, 7, VEXA_RELOC_32},
      {EXPR_SYMBOL, a, nullptr, 3, a, nullptr, 3, VEXA_RELOC_32},
      {EXPR_SYMBOL_RVA, a, nullptr, 3, a, nullptr, 3, VEXA_RELOC_RVA},
      {EXPR_NEGATE, a, nullptr, 5, nullptr, a, 5, VEXA_RELOC_32},
      {EXPR_SUBTRACT, a, b, -2, a, b, -2, VEXA_RELOC_32},
  };
  for (const auto &c : cases) {
    asm_expr e{};
    e.op = c.op;
    e.add_symbol = c.add_in;
    e.op_symbol = c.op_in;
    e.add_number = c.number;
    asm_fixup *f = fix_from_expr(current_frag, 0, 4, &e, false, VEXA_RELOC_32);
    EXPECT_EQ(f->add_symbol, c.add_out) << int(c.op);
    EXPECT_EQ(f->subtract_symbol, c.sub_out) << int(c.op);
    EXPECT_EQ(f->offset, c.offset) << int(c.op);
    // The call passes VEXA_RELOC_32 for each row, so the RVA code expected in the fourth row comes
    // from the operator alone.
    EXPECT_EQ(f->reloc_code, c.code) << int(c.op);
    EXPECT_EQ(f->size, 4);
  }
  // The absent expression counts too: it yields a fixup instead of being skipped.
  EXPECT_EQ(fixup_count(), 6u);
}

// A fixup has one symbol to add and one to subtract, so a sum of two undefined symbols does not
// fit. The call wraps the sum in a new symbol and refers to that instead.
TEST_F(FixupTest, AdditionBecomesAnExpressionSymbol) {
  asm_symbol *a = symbol_new("a", undefined_section, 0, &zero_address_frag);
  asm_symbol *b = symbol_new("b", undefined_section, 0, &zero_address_frag);
  asm_expr e{};
  e.op = EXPR_ADD;
  e.add_symbol = a;
  e.op_symbol = b;
  e.add_number = 1;
  asm_fixup *f = fix_from_expr(current_frag, 0, 4, &e, false, VEXA_RELOC_32);
  ASSERT_NE(f->add_symbol, nullptr);
  // The caller's e is changed as well: it now names the new symbol with number 0, so code that
  // reads e after the call no longer sees the a + b + 1 it passed in.
  EXPECT_EQ(e.op, EXPR_SYMBOL);
  EXPECT_EQ(e.add_symbol, f->add_symbol);
  EXPECT_EQ(e.add_number, 0);
  EXPECT_EQ(f->offset, 0);
  EXPECT_EQ(symbol_get_value_expression(f->add_symbol)->op, EXPR_ADD);
}

// The error is reported but does not stop the run. A fixup still comes back, with no symbol and
// with the register number 5 dropped, so callers need not expect null here.
TEST_F(FixupTest, RegisterOperandIsAnError) {
  asm_expr e{};
  e.op = EXPR_REGISTER;
  e.add_number = 5;
  testing::internal::CaptureStderr();
  asm_fixup *f = fix_from_expr(current_frag, 0, 4, &e, false, VEXA_RELOC_32);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: register value used as expression"), std::string::npos);
  EXPECT_EQ(f->offset, 0);
  EXPECT_EQ(f->add_symbol, nullptr);
}

// On an empty chain the first fixup becomes both head and tail. Later, fix_new_symbol appends and
// fix_new_first prepends without moving the tail, which gives front, first, second. fix_new_first
// takes no position argument; its fixup sits at offset 0.
TEST_F(FixupTest, ListOrderAndHead) {
  asm_fixup *first = fix_new_first(current_frag, 4, nullptr, 0, false, VEXA_RELOC_32);
  EXPECT_EQ(current_chain->fix_head, first);
  EXPECT_EQ(current_chain->fix_tail, first);
  asm_fixup *second = fix_new_symbol(current_frag, 4, 4, nullptr, 1, false, VEXA_RELOC_32);
  asm_fixup *front = fix_new_first(current_frag, 2, nullptr, 2, true, VEXA_RELOC_16);
  EXPECT_EQ(current_chain->fix_head, front);
  EXPECT_EQ(front->next, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(current_chain->fix_tail, second);
  EXPECT_EQ(front->where, 0u);
  EXPECT_TRUE(front->pcrel);
}

// Until the chains are joined, new fixups hang on current_chain, as in the list test. After the
// two passes over the sections they must go to the section's own list, which was empty here, so
// the one fixup is both head and tail.
TEST_F(FixupTest, AfterJoiningFixupsGoToTheSection) {
  vexa_map_over_sections(output_handle, finish_section_chains, nullptr);
  vexa_map_over_sections(output_handle, chain_frchains_together_1, nullptr);
  ASSERT_TRUE(chains_joined());
  subseg_switch(data_section, 0);
  asm_fixup *f = fix_new_symbol(current_frag, 0, 4, nullptr, 0, false, VEXA_RELOC_32);
  EXPECT_EQ(segment_info(data_section)->fix_head, f);
  EXPECT_EQ(segment_info(data_section)->fix_tail, f);
}

// The message and the internal error stand on separate lines of the output, hence the newline
// alternative in the pattern. The death test runs the call in a child process, so the exit leaves
// this one running.
TEST_F(FixupTest, FieldTooBigForRecordIsFatal) {
  EXPECT_EXIT(fix_new_symbol(current_frag, 0, 256, nullptr, 0, false, VEXA_RELOC_32),
              testing::ExitedWithCode(1),
              "Error: field fx_size too small to hold 256(.|\n)*Internal error in fix_new_internal");
}

// A difference of two labels of one data section is a constant; in code it
// keeps both symbols for the target.
TEST_F(FixupTest, SameSectionDifference) {
  for (bool in_data : {true, false}) {
    // The framework has already called SetUp once, so each round first tears that state down and
    // builds a new one. Both rounds define l1 and l2, and the last SetUp is matched by the
    // framework's own TearDown.
    TearDown();
    SetUp();
    asm_section *section = in_data ? data_section : text_section;
    subseg_switch(section, 0);
    asm_symbol *l1 = label("l1");
    emit({0, 0, 0});
    asm_symbol *l2 = label("l2");
    asm_expr e{};
    e.op = EXPR_SUBTRACT;
    e.add_symbol = l2;
    e.op_symbol = l1;
    e.add_number = 1;
    asm_fixup *f = data_fixup(4, &e);
    testing::internal::CaptureStderr();
    resolve_fixups_through(section);
    std::string err = testing::internal::GetCapturedStderr();
    if (in_data) {
      EXPECT_TRUE(f->done);
      EXPECT_EQ(f->add_symbol, nullptr);
      EXPECT_EQ(f->subtract_symbol, nullptr);
      // Three bytes lie between the labels and the expression adds 1, so the field holds 4. It is
      // compared as four little-endian bytes; the explicit length keeps the zero bytes in the
      // expected string.
      EXPECT_EQ(f->offset, 4);
      EXPECT_EQ(std::string(f->frag->literal + f->where, 4), std::string("\4\0\0\0", 4));
      EXPECT_EQ(err, "");
    } else {
      // In code the linker may still move the labels apart: an ADD32 of l2
      // and a SUB32 of l1 at the same place.
      EXPECT_FALSE(f->done);
      EXPECT_EQ(f->add_symbol, l2);
      EXPECT_EQ(f->subtract_symbol, nullptr);
      EXPECT_EQ(f->reloc_code, VEXA_RELOC_RISCV_ADD32);
      // The single fixup has been split in two: the subtrahend moves to a new fixup directly
      // behind f in the list, at the same offset. Code that walks the list has to cope with it
      // growing during resolution.
      ASSERT_NE(f->next, nullptr);
      EXPECT_EQ(f->next->add_symbol, l1);
      EXPECT_EQ(f->next->reloc_code, VEXA_RELOC_RISCV_SUB32);
      EXPECT_EQ(f->next->where, f->where);
      EXPECT_TRUE(symbol_used_in_reloc_p(l1));
    }
  }
}

// The value of ten moves into the offset: 2 - 10 = -8. The undefined ext remains, so the fixup is
// not done and ext is marked as used by a relocation.
TEST_F(FixupTest, AbsoluteSubtrahendIsFolded) {
  subseg_switch(data_section, 0);
  asm_symbol *ext = symbol_new("ext", undefined_section, 0, &zero_address_frag);
  asm_symbol *ten = symbol_new("ten", absolute_section, 10, &zero_address_frag);
  asm_expr e{};
  e.op = EXPR_SUBTRACT;
  e.add_symbol = ext;
  e.op_symbol = ten;
  e.add_number = 2;
  asm_fixup *f = data_fixup(8, &e);
  resolve_fixups_through(data_section);
  EXPECT_EQ(f->subtract_symbol, nullptr);
  EXPECT_EQ(f->add_symbol, ext);
  EXPECT_EQ(f->offset, -8);
  EXPECT_EQ(fixup_target_number(f), -8);
  EXPECT_FALSE(f->done);
  EXPECT_TRUE(symbol_used_in_reloc_p(ext));
}

// With an absolute symbol nothing is left for the linker: 7 + 1 = 8 is written into the field, the
// symbol is cleared and the fixup is done.
TEST_F(FixupTest, AbsoluteAddSymbolIsFolded) {
  subseg_switch(data_section, 0);
  asm_symbol *seven = symbol_new("seven", absolute_section, 7, &zero_address_frag);
  asm_expr e{};
  e.op = EXPR_SYMBOL;
  e.add_symbol = seven;
  e.add_number = 1;
  asm_fixup *f = data_fixup(4, &e);
  resolve_fixups_through(data_section);
  EXPECT_TRUE(f->done);
  EXPECT_EQ(f->add_symbol, nullptr);
  EXPECT_EQ(f->frag->literal[f->where], 8);
}

// The alias stands for ext + 4 and the field asks for alias + 1, so resolution must replace the
// symbol with ext and add both numbers, giving offset 5.
TEST_F(FixupTest, EquateToUndefinedFollowsToItsTarget) {
  subseg_switch(data_section, 0);
  asm_symbol *ext = symbol_lookup_or_new("ext");
  asm_symbol *alias = symbol_lookup_or_new("alias");
  asm_expr value{};
  value.op = EXPR_SYMBOL;
  value.add_symbol = ext;
  value.add_number = 4;
  symbol_set_value_expression(alias, &value);
  S_SET_SEGMENT(alias, expr_section);
  asm_expr e{};
  e.op = EXPR_SYMBOL;
  e.add_symbol = alias;
  e.add_number = 1;
  asm_fixup *f = data_fixup(4, &e);
  resolve_fixups_through(data_section);
  EXPECT_EQ(f->add_symbol, ext);
  EXPECT_EQ(f->offset, 5);
}

// An unsigned one-byte field accepts -1 and 255 but not 256; a signed one accepts -128 but not
// 128. The message shows 300 in decimal but 70000 as sixteen hex digits, 0x11170.
TEST_F(FixupTest, FieldOverflow) {
  struct {
    unsigned size;
    int64_t value;
    bool is_signed;
    const char *message;
  } cases[] = {
      {1, 300, false, "value of 300 too large for field of 1 byte at 0000000000000000"},
      {1, -1, false, nullptr},
      {1, 255, false, nullptr},
      {1, 256, false, "value of 256 too large for field of 1 byte at 0000000000000000"},
      {1, 128, true, "value of 128 too large for field of 1 byte at 0000000000000000"},
      {1, -128, true, nullptr},
      {2, 70000, false, "value of 0000000000011170 too large for field of 2 bytes at 0000000000000000"},
      {4, 0x100000000, false, "value of 0000000100000000 too large for field of 4 bytes"},
      {8, INT64_MAX, false, nullptr},
  };
  for (const auto &c : cases) {
    // A new state per row puts each field at address 0, the address the messages name.
    TearDown();
    SetUp();
    subseg_switch(data_section, 0);
    asm_expr e{};
    e.op = EXPR_CONSTANT;
    e.add_number = c.value;
    asm_fixup *f = data_fixup(c.size, &e);
    f->is_signed = c.is_signed;
    testing::internal::CaptureStderr();
    resolve_fixups_through(data_section);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.message == nullptr) {
      EXPECT_EQ(err, "") << c.value;
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // A value that does not fit is reported, yet the fixup still counts as done.
    EXPECT_TRUE(f->done);
  }
}

TEST_F(FixupTest, NoOverflowCheckWhenAsked) {
  subseg_switch(data_section, 0);
  asm_expr e{};
  e.op = EXPR_CONSTANT;
  e.add_number = 1000;
  asm_fixup *f = data_fixup(1, &e);
  // The flag has to be set between creating the fixup and resolving it; 1000 in a one-byte field
  // would otherwise be reported.
  f->no_overflow = 1;
  testing::internal::CaptureStderr();
  resolve_fixups_through(data_section);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A pc-relative constant still depends on where the field ends up, so it needs a relocation and
// hence a symbol. The absolute section's symbol is used, and the field's position 4 is taken off
// the number: 0x40 - 4 = 0x3c.
TEST_F(FixupTest, PcRelativeWithoutSymbolGetsTheAbsoluteSymbol) {
  emit({0, 0, 0, 0});
  asm_expr e{};
  e.op = EXPR_CONSTANT;
  e.add_number = 0x40;
  char *p = frag_reserve_fixed(4);
  asm_fixup *f = fix_from_expr(current_frag, static_cast<uint64_t>(p - current_frag->literal), 4,
                               &e, true, VEXA_RELOC_32_PCREL);
  resolve_fixups_through(text_section);
  EXPECT_EQ(f->add_symbol, abs_section_symbol());
  EXPECT_EQ(fixup_target_number(f), 0x40 - 4);
  EXPECT_TRUE(symbol_used_in_reloc_p(abs_section_symbol()));
}

// Both writers store the low bytes of the value and differ only in order. Three little-endian
// bytes leave the fourth at its initial 0. A length of 0 is fatal for the number writer, but for
// cursor_append it is a valid no-op that leaves the cursor in place.
TEST_F(FixupTest, NumberToChars) {
  char buffer[8] = {};
  number_to_chars_littleendian(buffer, 0x0102030405060708, 3);
  EXPECT_EQ(std::string(buffer, 4), std::string("\x08\x07\x06\0", 4));
  number_to_chars_bigendian(buffer, 0x0102030405060708, 4);
  EXPECT_EQ(std::string(buffer, 4), "\x05\x06\x07\x08");
  EXPECT_EXIT(number_to_chars_littleendian(buffer, 1, 0), testing::ExitedWithCode(1),
              "Internal error in number_to_chars_littleendian");
  char *cursor = buffer;
  cursor_append(&cursor, "ab", 2);
  cursor_append(&cursor, "zz", 0);
  EXPECT_EQ(cursor, buffer + 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST_F(FixupTest, StatisticsAndDump) {
  fix_new_symbol(current_frag, 0, 4, symbol_lookup_or_new("ext"), 3, true, VEXA_RELOC_32);
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  fixups_statistics(stream);
  // The stream must be closed before buffer and size are read, as open_memstream brings them up to
  // date on a flush or close. The buffer then belongs to the test, which frees it.
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, size), "fixups: 1\n");
  std::free(buffer);
  testing::internal::CaptureStderr();
  fixup_dump(current_chain->fix_head);
  std::string dump = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(dump.rfind("fix ", 0), 0u);
  EXPECT_NE(dump.find(" pcrel"), std::string::npos);
  EXPECT_NE(dump.find("\n    size=4 frag="), std::string::npos);
  EXPECT_NE(dump.find(" where=0 offset=3 addnumber=0"), std::string::npos);
  EXPECT_NE(dump.find("\n    VEXA_RELOC_32 (2)"), std::string::npos);
  EXPECT_NE(dump.find("\n   +<"), std::string::npos);
}

}  // namespace
