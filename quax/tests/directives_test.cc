// The directive table: the generic rows, the order in which tables are
// entered (the target's first, so .word is 4 bytes), refusal of a duplicate
// inside the target's table, and the rows that keep a pending MRI alignment.

#include <string>
#include <vector>

#include <vexa/arch.h>

#include "asm-hash.h"
#include "reader_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Looks up directives by name, without their leading dot, and checks the handler and argument in
// the row found; some tests also assemble a source to see the row at work. Tables are entered one
// after another and the first row for a name wins. The directive_override_ok flag decides whether
// a later duplicate is passed over or ends the program.
class DirectivesTest : public ReaderFixture {};

TEST_F(DirectivesTest, GenericTableHasEveryRow) {
  int rows = 0;
  // The table has no stored length; a row with a null name ends it.
  for (const pseudo_op_entry *row = generic_pseudo_table; row->name; ++row) ++rows;
  EXPECT_EQ(rows, 154);
}

TEST_F(DirectivesTest, TargetRowsComeFirst) {
  // .word is the target's 4-byte row, not the generic 2-byte one.
  const pseudo_op_entry *word = directive_lookup("word");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->argument, 4);
  EXPECT_EQ(messages_of(".word 0x11223344\n.half 0x5566\n.dword 1\n.short 7\n.hword 8\n"), "");
  EXPECT_EQ(bytes(), (Bytes{0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8, 0}));
}

// The size of .dc.a follows the machine set on the output, 8 bytes for the 64-bit one and 4 for
// the 32-bit one. The machine is set again after fresh(), before the source is read.
TEST_F(DirectivesTest, AddressSizedData) {
  ASSERT_TRUE(_vexa_generic_set_arch_mach(output_handle, VEXA_ARCH_RISCV, VEXA_MACH_RISCV64));
  EXPECT_EQ(messages_of(".dc.a 1\n"), "");
  EXPECT_EQ(bytes().size(), 8u);
  fresh();
  ASSERT_TRUE(_vexa_generic_set_arch_mach(output_handle, VEXA_ARCH_RISCV, VEXA_MACH_RISCV32));
  EXPECT_EQ(messages_of(".dc.a 1\n"), "");
  EXPECT_EQ(bytes().size(), 4u);
}

TEST_F(DirectivesTest, SizesOfTheIntegerRows) {
  const struct {
    const char *name;
    int size;
  } cases[] = {{"byte", 1},  {"dc.b", 1}, {"dc", 2},   {"dc.w", 2}, {"short", 2}, {"hword", 2},
               {"int", 4},   {"long", 4}, {"dc.l", 4}, {"quad", 8}, {"octa", 16}, {"half", 2},
               {"dword", 8}, {"word", 4}};
  for (const auto &c : cases) {
    const pseudo_op_entry *row = directive_lookup(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->handler, pseudo_integer_data) << c.name;
    EXPECT_EQ(row->argument, c.size) << c.name;
  }
  EXPECT_EQ(directive_lookup("float")->argument, 'f');
  EXPECT_EQ(directive_lookup("dc.x")->argument, 'x');
  EXPECT_EQ(directive_lookup("string16")->argument, 17);
  EXPECT_EQ(directive_lookup("asciz")->argument, 9);
  EXPECT_EQ(directive_lookup("sleb128")->argument, 1);
  EXPECT_NE(directive_lookup(".mri"), nullptr);  // the directive "..mri"
  EXPECT_EQ(directive_lookup("nosuch"), nullptr);
}

TEST_F(DirectivesTest, DuplicateInTheTargetTableIsFatal) {
  static const pseudo_op_entry twice[] = {
      {"dup", pseudo_integer_data, 1}, {"dup", pseudo_integer_data, 2}, {nullptr, nullptr, 0}};
  // The statement runs in a child process, so the changed label and flag do not reach later tests.
  EXPECT_EXIT(
      {
        directive_table_label = "md";
        directive_override_ok = false;
        insert_directive_table(twice);
      },
      testing::ExitedWithCode(1), "Fatal error: error constructing md pseudo-op table: exists");
}

TEST_F(DirectivesTest, LaterDuplicatesGiveWay) {
  static const pseudo_op_entry later[] = {{"byte", pseudo_integer_data, 8}, {nullptr, nullptr, 0}};
  directive_override_ok = true;
  insert_directive_table(later);
  // The row entered first stays in force: the argument is still 1, not the 8 of the later table,
  // and no error is raised.
  EXPECT_EQ(directive_lookup("byte")->argument, 1);
}

// Only single-byte storage can leave an odd address worth keeping, so ds.b qualifies and ds.w does
// not. Most conditionals qualify too, but elseif and ifb do not.
TEST_F(DirectivesTest, MriAlignmentKeepers) {
  EXPECT_TRUE(directive_keeps_mri_alignment(directive_lookup("byte")));
  EXPECT_TRUE(directive_keeps_mri_alignment(directive_lookup("ds.b")));
  EXPECT_FALSE(directive_keeps_mri_alignment(directive_lookup("ds.w")));
  EXPECT_FALSE(directive_keeps_mri_alignment(directive_lookup("short")));
  for (const char *name : {"if", "ifeq", "ifgt", "ifdef", "ifndef", "ifc", "ifnes", "else", "elsec",
                           "endif", "endc", "global", "globl", "xdef", "extern", "name"})
    EXPECT_TRUE(directive_keeps_mri_alignment(directive_lookup(name))) << name;
  for (const char *name : {"elseif", "ifb", "ascii", "align"})
    EXPECT_FALSE(directive_keeps_mri_alignment(directive_lookup(name))) << name;
  EXPECT_TRUE(directive_is_end(directive_lookup("end")));
  EXPECT_FALSE(directive_is_end(directive_lookup("endm")));
}

TEST_F(DirectivesTest, MriModeAlignsAfterOddBytes) {
  read_reset();
  // The mode is switched between the reset and the set-up, so that the set-up already runs with it
  // on.
  mri_mode = true;
  read_set_up();
  // One byte leaves an alignment pending; the next .short aligns first.
  EXPECT_EQ(messages_of(".byte 1\n.short 2\n"), "");
  EXPECT_FALSE(mri_align_pending);
  // The offset counts only the two bytes of .short; without a new fragment it would include the
  // first byte as well.
  EXPECT_EQ(frag_current_offset(), 2);  // a new fragment after the alignment
}

}  // namespace
