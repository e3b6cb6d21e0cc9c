// Evaluating script expressions against a link table: symbol assignments by phase,
// PROVIDE, DEFINED, dot, and the errors of the final phase.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <vexa/arch.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/section.h>

#include "support.h"

namespace {

class Eval : public testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/zelkevalXXXXXX";
    int fd = mkstemp(path);
    close(fd);
    path_ = path;
    fresh_link();
    zelk_output_handle = vexa_open_for_write(path, "elf32-littleriscv");
    ASSERT_NE(zelk_output_handle, nullptr);
    ASSERT_TRUE(vexa_assign_format(zelk_output_handle, VEXA_FORMAT_OBJECT));
    zelk_link_info.link_table = _vexa_default_new_link_table(zelk_output_handle);
    ASSERT_NE(zelk_link_info.link_table, nullptr);
    zelk_link_info.output_handle = zelk_output_handle;
    zelk_definedness_init();
  }
  void TearDown() override {
    zelk_link_info.link_table = nullptr;
    zelk_output_handle = nullptr;
    unlink(path_.c_str());
  }
  vexa_link_hash_entry *sym(const char *name) {
    return vexa_link_find_symbol(zelk_link_info.link_table, name, false, false, false);
  }
  // Evaluates every top-level assignment in a phase, outside any output section.
  void run(int phase) {
    expld.phase = phase;
    for (zelk_expr_node *e : top_assignments()) zelk_expr_eval_no_dot(e);
  }
  std::string path_;
};

TEST_F(Eval, AssignmentsWaitForTheFinalPhaseUnlessSelfContained) {
  ASSERT_EQ(parse_script("a = 5; b = a + 1; c = c + 1;"), 0);
  run(phase_allocating);
  // a reads nothing, so it is assigned at once; b reads a, which is an absolute script
  // symbol of this pass, so it is assigned too; c reads itself before it exists.
  ASSERT_NE(sym("a"), nullptr);
  EXPECT_EQ(sym("a")->state, LINK_DEFINED);
  EXPECT_EQ(sym("a")->u.def.value, 5u);
  EXPECT_TRUE(sym("a")->script_defined);
  ASSERT_NE(sym("b"), nullptr);
  EXPECT_EQ(sym("b")->state, LINK_DEFINED);
  EXPECT_EQ(sym("b")->u.def.value, 6u);
  ASSERT_NE(sym("c"), nullptr);
  EXPECT_EQ(sym("c")->state, LINK_UNDEFINED);
}

TEST_F(Eval, UndefinedSymbolIsFatalInTheFinalPhase) {
  ASSERT_EQ(parse_script("\nx = y + 1;"), 0);
  run(phase_allocating);
  // Before the final phase x is made provisionally: 0 in the current section.
  ASSERT_NE(sym("x"), nullptr);
  EXPECT_EQ(sym("x")->state, LINK_DEFINED);
  EXPECT_EQ(sym("x")->u.def.value, 0u);
  EXPECT_EQ(sym("y")->state, LINK_UNDEFINED);
  EXPECT_EXIT(run(phase_final), testing::ExitedWithCode(1),
              exact("zelk:s.ld:2: undefined symbol `y' referenced in expression\n"));
}

TEST_F(Eval, ProvideOnlyForReferencedSymbols) {
  ASSERT_EQ(parse_script("PROVIDE(p = 1); PROVIDE(q = 2); r = DEFINED(q) + DEFINED(p) * 2;"), 0);
  vexa_link_hash_entry *q = vexa_link_find_symbol(zelk_link_info.link_table, "q", true, true, false);
  q->state = LINK_UNDEFINED;
  run(phase_final);
  EXPECT_EQ(sym("p"), nullptr);  // never referenced: not made
  EXPECT_EQ(sym("q")->state, LINK_DEFINED);
  EXPECT_EQ(sym("q")->u.def.value, 2u);
  EXPECT_EQ(sym("r")->u.def.value, 1u);
  EXPECT_EQ(top_assignments()[1]->node_class, NODE_PROVIDED);
}

TEST_F(Eval, AssertsReportInTheFinalPhaseOnly) {
  ASSERT_EQ(parse_script("ASSERT(0, \"it failed\")"), 0);
  testing::internal::CaptureStderr();
  run(phase_allocating);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  run(phase_final);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: it failed\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST_F(Eval, DotInsideAndOutsideSections) {
  ASSERT_EQ(parse_script("SECTIONS { . = 0x100; . = . - 4; }"), 0);
  auto a = top_assignments();
  ASSERT_EQ(a.size(), 2u);
  expld.phase = phase_allocating;
  uint64_t dot = 0;
  zelk_expr_eval_in_section(a[0], vexa_abs_section, &dot);
  EXPECT_EQ(dot, 0x100u);
  // At the top level of SECTIONS dot may move backwards.
  zelk_expr_eval_in_section(a[1], vexa_abs_section, &dot);
  EXPECT_EQ(dot, 0xfcu);
  // Inside an output section it may not.
  vexa_section *text = vexa_add_new_section_flags(zelk_output_handle, ".text", ALLOC | CODE);
  text->address = 0x1000;
  dot = 0x1010;
  EXPECT_EXIT(zelk_expr_eval_in_section(a[1], text, &dot), testing::ExitedWithCode(1),
              exact("zelk:s.ld:1 cannot move location counter backwards (from 0000000000001010 to "
                    "000000000000100c)\n"));
  EXPECT_EXIT(zelk_expr_eval_no_dot(a[0]), testing::ExitedWithCode(1),
              exact("zelk:s.ld:1 assignment to location counter invalid outside of SECTIONS\n"));
}

TEST_F(Eval, SectionRelativeValues) {
  vexa_section *text = vexa_add_new_section_flags(zelk_output_handle, ".text", ALLOC | CODE);
  text->address = 0x1000;
  ASSERT_EQ(parse_script("MEMORY { ram : ORIGIN = 0x2000, LENGTH = 4K }\n"
                         "x = ORIGIN(ram); y = LENGTH(ram); z = ABSOLUTE(.);"),
            0);
  zelk_eval_regions();
  auto a = top_assignments();
  expld.phase = phase_final;
  uint64_t dot = 0x1010;
  zelk_expr_eval_in_section(a[0]->u.assign.src, text, &dot);
  EXPECT_EQ(expld.result.section, text);
  EXPECT_EQ(expld.result.value, 0x1000u);  // 0x2000 relative to .text
  zelk_expr_eval_in_section(a[1]->u.assign.src, text, &dot);
  EXPECT_EQ(expld.result.section, nullptr);
  EXPECT_EQ(expld.result.value, 0x1000u);
  zelk_expr_eval_in_section(a[2]->u.assign.src, text, &dot);
  EXPECT_EQ(expld.result.section, vexa_abs_section);
  EXPECT_EQ(expld.result.value, 0x1010u);
}

TEST_F(Eval, SegmentStartUsesTheOptionValue) {
  ASSERT_EQ(parse_script("x = SEGMENT_START(\"text-segment\", 0x10000);"), 0);
  zelk_expr_node *src = top_assignments()[0]->u.assign.src;
  expld.phase = phase_final;
  zelk_expr_eval_no_dot(src);
  EXPECT_EQ(expld.result.value, 0x10000u);
  zelk_segment seg{nullptr, "text-segment", 0x20000, 0};
  zelk_segment_list = &seg;
  zelk_expr_eval_no_dot(src);
  zelk_segment_list = nullptr;
  EXPECT_EQ(expld.result.value, 0x20000u);
  EXPECT_EQ(seg.used, 1);
}

// What an assignment to dot holds in place while the dot before it moves down: dot moved
// by an alignment (the padding grows by less than it), by the data segment's page steps,
// or nothing known (a fixed place).
TEST_F(Eval, AssignmentsToDotTellWhatTheyHold) {
  zelk_conf.max_page_size = 0x10000;
  zelk_conf.common_page_size = 0x1000;
  const struct {
    const char *script;
    vexa_layout_hold hold;
  } cases[] = {
      {". = . + 0x100;", {0, 0, 0}},
      {". = 0x20 + . - 0x10;", {0, 0, 0}},
      {". = ALIGN(0x1000);", {0x1000, 0, 0}},
      {". = BLOCK(0x40);", {0x40, 0, 0}},
      {". = ALIGN(. != 0 ? 8 : 1);", {8, 0, 0}},
      {". = ALIGN(. + 4, 16) + 2;", {16, 0, 0}},
      {". = ALIGN(CONSTANT(MAXPAGESIZE));", {0x10000, 0, 0}},
      {". = ALIGN(24);", {0, 24, 0}},
      {". = DATA_SEGMENT_ALIGN(CONSTANT(MAXPAGESIZE), CONSTANT(COMMONPAGESIZE));", {0x10000, 0x11000, 0}},
      {". = DATA_SEGMENT_RELRO_END(0, .);", {0, 0x1000, 0}},
      {". = SEGMENT_START(\"ldata-segment\", .);", {0, 0, 0}},
      {". = 0x80000000;", {0, 0, 1}},
      {". = SEGMENT_START(\"text-segment\", 0x10000) + SIZEOF_HEADERS;", {0, 0, 1}},
      {". = foo + 0x10;", {0, 0, 1}},
      {". = MAX(., 0x100);", {0, 0, 1}},
      {". = ALIGN(foo);", {0, 0, 1}},
      {". = . * 2;", {0, 0, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_EQ(parse_script(c.script), 0);
    const vexa_layout_hold h = zelk_expr_hold(top_assignments().back()->u.assign.src);
    EXPECT_EQ(h.align, c.hold.align);
    EXPECT_EQ(h.extra, c.hold.extra);
    EXPECT_EQ(h.fixed, c.hold.fixed);
  }
  // A segment given an address on the command line is a fixed place.
  ASSERT_EQ(parse_script(". = SEGMENT_START(\"ldata-segment\", .);"), 0);
  zelk_segment seg{nullptr, "ldata-segment", 0x20000, 0};
  zelk_segment_list = &seg;
  EXPECT_EQ(zelk_expr_hold(top_assignments().back()->u.assign.src).fixed, 1u);
  zelk_segment_list = nullptr;
}

TEST(Startup, NamesTheFirstInputFile) {
  fresh_link();
  ASSERT_EQ(parse_script("INPUT(a.o) STARTUP(crt0.o)"), 0);
  auto *first = reinterpret_cast<zelk_input_file *>(zelk_statement_list.head);
  EXPECT_EQ(first, zelk_first_file);
  EXPECT_STREQ(first->file_name, "crt0.o");
  EXPECT_TRUE(first->flags & INPUT_REAL);
  EXPECT_EXIT(parse_script("STARTUP(x.o)"), testing::ExitedWithCode(1), exact("zelk: multiple STARTUP files\n"));
}

}  // namespace
