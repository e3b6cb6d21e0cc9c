// Labels: numeric local labels (N:, Nb, Nf) and dollar labels (N$), their
// internal names and readable forms, redefinition rules, and which symbols
// are local.

#include <string>

#include "reader_fixture.h"

namespace {

// Checks how label definitions and references become symbols. A reusable label is turned into an
// internal name that holds its number, a control character (\002 for numeric labels, \001 for
// dollar labels) and an instance count, and that name then goes through define_label and
// symbol_lookup like an ordinary one. Instance counts, the dollar labels' scope, the current
// section and the option flags are global, so the order of calls within a test matters. LabelsTest
// calls the functions directly, while LabelsReaderTest feeds source text through the reader.
class LabelsTest : public SymbolFixture {};

// Turns the C string into a std::string so that EXPECT_EQ compares the text and not the pointers.
std::string name(const char *text) { return std::string(text); }

// The second argument is added to the current instance count: 0 names the latest definition, 1 the
// next. A zero is left out of the name, both as label number (".L\0021") and as count (".L5\002").
// An octal escape takes at most three digits, so "\0023" is the character \002 followed by "3".
TEST_F(LabelsTest, InternalNamesOfReusableLabels) {
  EXPECT_EQ(name(numeric_label_name(5, 0)), std::string(".L5\002"));
  numeric_label_next_instance(0);
  EXPECT_EQ(name(numeric_label_name(0, 0)), std::string(".L\0021"));
  EXPECT_EQ(name(numeric_label_name(0, 1)), std::string(".L\0022"));
  for (int i = 0; i < 3; ++i) numeric_label_next_instance(12);
  EXPECT_EQ(name(numeric_label_name(12, 0)), std::string(".L12\0023"));
  // The number is above the signed 32-bit maximum of 2147483647, so it must be handled as
  // unsigned. The label has no instance yet, which makes the next one number 1.
  EXPECT_EQ(name(numeric_label_name(4000000000u, 1)), std::string(".L4000000000\0021"));
}

// 1: twice, then 1b is the second definition and 1f the third, which never
// comes: the end of the run names it readably.
TEST_F(LabelsTest, BackwardAndForwardReferences) {
  // The count is raised before the name is built, so that offset 0 names the label being defined.
  // In the other order the definition would take the previous instance's name.
  numeric_label_next_instance(1);
  asm_symbol *first = define_label(numeric_label_name(1, 0));
  emit(4);
  numeric_label_next_instance(1);
  asm_symbol *second = define_label(numeric_label_name(1, 0));
  EXPECT_NE(first, second);
  EXPECT_EQ(symbol_lookup(numeric_label_name(1, 0)), second);
  // Two instances exist, so offset 1 gives number 3. The symbol is local although undefined,
  // because its name is an internal one.
  asm_symbol *forward = symbol_lookup_or_new(numeric_label_name(1, 1));
  EXPECT_FALSE(S_IS_DEFINED(forward));
  EXPECT_TRUE(S_IS_LOCAL(forward));
  EXPECT_STREQ(local_label_display_name(S_GET_NAME(forward)),
               "\"1\" (instance number 3 of a fb label)");
  // Label 0 works like any other.
  numeric_label_next_instance(0);
  asm_symbol *zero = define_label(numeric_label_name(0, 0));
  EXPECT_EQ(name(S_GET_NAME(zero)), std::string(".L\0021"));
  EXPECT_EQ(symbol_lookup(numeric_label_name(0, 0)), zero);
}

TEST_F(LabelsTest, DollarLabels) {
  EXPECT_FALSE(dollar_label_is_defined(3));
  EXPECT_EQ(name(dollar_label_internal_name(3, 1)), std::string(".L3\0011"));
  // Raises the instance count and marks the label as defined in the current scope, so offset 0
  // below names this new instance.
  dollar_label_define(3);
  EXPECT_TRUE(dollar_label_is_defined(3));
  asm_symbol *first = define_label(dollar_label_internal_name(3, 0));
  // An internal local-label name does not end the dollar labels' scope.
  EXPECT_TRUE(dollar_label_is_defined(3));
  define_label(".Lcompiler");
  EXPECT_TRUE(dollar_label_is_defined(3));
  // An ordinary label does.
  define_label("x");
  EXPECT_FALSE(dollar_label_is_defined(3));
  // The end of a scope forgets that 3$ is defined but keeps its count, so the next definition gets
  // a name of its own and cannot clash with the first.
  EXPECT_EQ(name(dollar_label_internal_name(3, 1)), std::string(".L3\0012"));
  dollar_label_define(3);
  asm_symbol *second = define_label(dollar_label_internal_name(3, 0));
  EXPECT_NE(first, second);
  EXPECT_STREQ(local_label_display_name(S_GET_NAME(second)),
               "\"3\" (instance number 2 of a dollar label)");
  dollar_labels_reset();
  EXPECT_FALSE(dollar_label_is_defined(3));
  EXPECT_FALSE(dollar_label_is_defined(7));
}

TEST_F(LabelsTest, DisplayNamesOnlyForInternalNames) {
  const char *plain[] = {"x", ".L5", ".Lfoo\002", "L", ".L5\0031", ".L5\0021x"};
  // These are pointer comparisons: a name that is not internal comes back as the same pointer. The
  // cases have no marker, no digits before the marker, another control character, or a letter
  // after the count.
  for (const char *n : plain) EXPECT_EQ(local_label_display_name(n), n) << n;
  EXPECT_STREQ(local_label_display_name("L7\0021"), "\"7\" (instance number 1 of a fb label)");
  // A missing number and a missing count are both read as 0, the reverse of how the names are
  // built; the case above shows that the leading dot is optional.
  EXPECT_STREQ(local_label_display_name(".L\002"), "\"0\" (instance number 0 of a fb label)");
}

// Nothing is emitted between the definitions, so both fall on the same address; the existing
// symbol is returned, for an ordinary name and a .L name alike.
TEST_F(LabelsTest, RedefinitionAtTheSameAddressIsSilent) {
  asm_symbol *x = define_label("x");
  asm_symbol *again = define_label("x");
  EXPECT_EQ(x, again);
  asm_symbol *l = define_label(".L1");
  EXPECT_EQ(define_label(".L1"), l);
  EXPECT_EQ(asm_error_count(), 0u);
}

TEST_F(LabelsTest, RedefinitionElsewhereLivesOnAsAnUnchainedClone) {
  asm_symbol *x = define_label("x");
  asm_symbol *l = define_label(".L1");
  // Moves the location from 0 to 8, so that the definitions below conflict with the first ones.
  emit(8);
  testing::internal::CaptureStderr();
  asm_symbol *second = define_label("x");
  asm_symbol *small_again = define_label(".L1");
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: symbol `x' is already defined"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Error: symbol `.L1' is already defined"), std::string::npos);
  EXPECT_EQ(asm_error_count(), 2u);
  EXPECT_NE(second, x);
  // The second x is a separate symbol at 8 that the symbol table does not know; lookups still find
  // the first at 0. For .L1 no new symbol is made, and the old one keeps its value.
  EXPECT_TRUE(symbol_shadow_p(second));
  EXPECT_EQ(*symbol_value_number_ref(second), 8);
  EXPECT_EQ(symbol_lookup("x"), x);
  EXPECT_EQ(*symbol_value_number_ref(x), 0);
  EXPECT_EQ(small_again, l);
  EXPECT_EQ(*symbol_value_number_ref(l), 0);
}

TEST_F(LabelsTest, UsedThenDefinedTakesTheLabelsValue) {
  asm_symbol *fwd = symbol_lookup_or_new("fwd");
  asm_symbol *fwd_small = symbol_lookup_or_new(".Lfwd");
  emit(12);
  // The symbol made by the first use is filled in place, so expressions that already point to it
  // get the value 12.
  EXPECT_EQ(define_label("fwd"), fwd);
  EXPECT_EQ(define_label(".Lfwd"), fwd_small);
  EXPECT_EQ(S_GET_SEGMENT(fwd), text_section);
  EXPECT_EQ(*symbol_value_number_ref(fwd), 12);
  EXPECT_EQ(*symbol_value_number_ref(fwd_small), 12);
  EXPECT_EQ(symbol_get_frag(fwd_small), current_frag);
}

// A symbol set with "=" is volatile: a label of that name clones it and
// takes the name, so earlier uses keep the assigned value.
TEST_F(LabelsTest, LabelAfterAnAssignmentTakesOverTheName) {
  asm_symbol *v = constant("v", 7);
  // Entered by hand so that define_label finds an existing v to clone.
  symbol_table_enter(v);
  S_SET_VOLATILE(v);
  emit(4);
  asm_symbol *label = define_label("v");
  EXPECT_NE(label, v);
  EXPECT_EQ(symbol_lookup("v"), label);
  EXPECT_FALSE(S_IS_VOLATILE(label));
  EXPECT_EQ(S_GET_SEGMENT(label), text_section);
  EXPECT_EQ(*symbol_value_number_ref(label), 4);
  EXPECT_EQ(*symbol_value_number_ref(v), 7);
  EXPECT_EQ(S_GET_SEGMENT(v), absolute_section);
  EXPECT_EQ(asm_error_count(), 0u);
}

TEST_F(LabelsTest, CommonAndBssSymbolsRedefinedAsLabels) {
  // The value of a common symbol is its size, here 8. A label in the common section itself at
  // offset 16 raises that to 16 and leaves the symbol common.
  asm_symbol *grows = symbol_new("buffer", vexa_com_section, 8, &zero_address_frag);
  symbol_table_enter(grows);
  S_SET_EXTERNAL(grows);
  subseg_switch(vexa_com_section, 0);
  emit(16);
  EXPECT_EQ(define_label("buffer"), grows);
  EXPECT_EQ(*symbol_value_number_ref(grows), 16) << "grows to the label's offset";
  EXPECT_EQ(S_GET_SEGMENT(grows), vexa_com_section);

  asm_symbol *common = symbol_new("shared", vexa_com_section, 8, &zero_address_frag);
  symbol_table_enter(common);
  S_SET_EXTERNAL(common);
  subseg_switch(data_section, 0);
  emit(4);
  // In the data section the common symbol becomes an ordinary label, and its size 8 is replaced by
  // the offset 4.
  EXPECT_EQ(define_label("shared"), common);
  EXPECT_EQ(S_GET_SEGMENT(common), data_section);
  EXPECT_EQ(*symbol_value_number_ref(common), 4);

  asm_symbol *other = symbol_new("other", vexa_com_section, 8, &zero_address_frag);
  symbol_table_enter(other);
  S_SET_EXTERNAL(other);
  subseg_switch(text_section, 0);
  testing::internal::CaptureStderr();
  // The text section is refused, and the error quotes the section and the size of the existing
  // symbol.
  define_label("other");
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: symbol `other' is already defined as \"*COM*\"/8"),
            std::string::npos)
      << messages;
}

TEST_F(LabelsTest, LabelsInsideAnMriCommonBlockAreOffsetsIntoIt) {
  asm_symbol *block = symbol_new("block", vexa_com_section, 4, &zero_address_frag);
  pending_mri_common = block;
  asm_symbol *m = define_label("m");
  EXPECT_TRUE(symbol_mri_common_p(m));
  EXPECT_EQ(S_GET_SEGMENT(m), expr_section);
  asm_expr *v = symbol_get_value_expression(m);
  EXPECT_EQ(v->op, EXPR_SYMBOL);
  EXPECT_EQ(v->add_symbol, block);
  // The 4 is the block's current value and not the location counter: the label stands for block +
  // 4, kept as an expression.
  EXPECT_EQ(v->add_number, 4);
}

TEST_F(LabelsTest, WhichSymbolsAreLocal) {
  asm_symbol *plain = define_label("plain");
  asm_symbol *compiler = symbol_new(".Lkeep", text_section, 0, &zero_address_frag);
  asm_symbol *global = symbol_new(".Lglobal", text_section, 0, &zero_address_frag);
  S_SET_EXTERNAL(global);
  asm_symbol *internal = symbol_new(".L1\0021", text_section, 0, &zero_address_frag);
  asm_symbol *reg = symbol_new("x5", reg_section, 5, &zero_address_frag);
  asm_symbol *absolute = constant("abs", 3);
  asm_symbol *question = symbol_new("??tmp", text_section, 0, &zero_address_frag);
  EXPECT_FALSE(S_IS_LOCAL(plain));
  EXPECT_TRUE(S_IS_LOCAL(compiler));
  EXPECT_FALSE(S_IS_LOCAL(global));
  EXPECT_TRUE(S_IS_LOCAL(internal));
  EXPECT_TRUE(S_IS_LOCAL(reg));
  EXPECT_FALSE(S_IS_LOCAL(absolute));
  EXPECT_FALSE(S_IS_LOCAL(question));

  flag_keep_locals = true;
  EXPECT_FALSE(S_IS_LOCAL(compiler));
  EXPECT_TRUE(S_IS_LOCAL(internal)) << "internal names are never kept";
  // Switched off again so that the next check depends on flag_strip_local_absolute alone.
  flag_keep_locals = false;
  flag_strip_local_absolute = true;
  EXPECT_TRUE(S_IS_LOCAL(absolute));
  mri_mode = true;
  EXPECT_TRUE(S_IS_LOCAL(question));
}

// Through the reader: Nb folds to a distance at once, Nf names the next
// definition, and an ordinary label opens a new scope for dollar labels.
class LabelsReaderTest : public ReaderFixture {};

TEST_F(LabelsReaderTest, LocalLabelsInSource) {
  EXPECT_EQ(messages_of("x: .byte 1\n1: .byte 2\n1: .byte 3\n"), "");
  asm_expr e{};
  point_at("1b - x");
  // Each .byte takes one byte, so x is at 0 and the two definitions of 1 are at 1 and 2; 1b means
  // the latter, and 2 - 0 = 2.
  expression_and_evaluate(&e);
  EXPECT_EQ(e.op, EXPR_CONSTANT);
  EXPECT_EQ(e.add_number, 2);
  point_at("1f");
  expression(&e);
  ASSERT_EQ(e.op, EXPR_SYMBOL);
  asm_symbol *forward = e.add_symbol;
  EXPECT_FALSE(S_IS_DEFINED(forward));

  EXPECT_EQ(messages_of("3$: .byte 4\ny: 3$: .byte 5\n1: .byte 6\n"), "");
  EXPECT_TRUE(S_IS_DEFINED(forward));
  // The new bytes follow the first three: 3$ is at 3, y and the second 3$ at 4, and 1 at 5. The
  // third definition of 1 fills in the symbol that 1f created earlier.
  EXPECT_EQ(*symbol_value_number_ref(forward), 5);
  point_at("3$ - y");
  // The label 1 has an internal name and does not end the scope opened by y, so 3$ still means the
  // one at 4, and 4 - 4 = 0.
  expression_and_evaluate(&e);
  EXPECT_EQ(e.op, EXPR_CONSTANT);
  EXPECT_EQ(e.add_number, 0) << "3$ after y is the second instance";
}

}  // namespace
