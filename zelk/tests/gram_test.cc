// The script grammar and its actions: statements built, expressions folded, scanner
// switches that decide what parses, and the syntax errors that end the link.
#include <cstdio>
#include <string>

#include <vexa/link/generic-link.h>
#include <vexa/section.h>

#include "support.h"

using namespace zelk_tok;

namespace {

// Feeds script text to the parser and checks what it leaves in the global link state: statement
// lists, expression trees, options, and the search, input and region lists. Parsing adds to that
// state, so fresh_link comes before each new script. Fatal errors end the process, so those parses
// run inside EXPECT_EXIT, in a child whose changes the parent never sees. This helper serves the
// scripts that hold one assignment: it resets, parses and returns the tree, or null when there is
// none.
zelk_expr_node *only_assignment(const char *text) {
  fresh_link();
  EXPECT_EQ(parse_script(text), 0) << text;
  auto a = top_assignments();
  EXPECT_EQ(a.size(), 1u) << text;
  return a.empty() ? nullptr : a[0];
}

// A tree whose operands are all constants is reduced while it is read, so the right side is
// already one value node and nothing has to be evaluated afterwards.
TEST(Grammar, AssignmentsAndFolding) {
  struct row {
    const char *text;
    // Results are kept as 64-bit unsigned numbers, so a negative one is written as its wrapped
    // value, as in the -7 % 3 row.
    uint64_t value;
  };
  // Division and remainder are signed (-1 / 2 is 0), while shifts and comparisons are unsigned: -1
  // >> 63 leaves 1, and -1 < 0 is false. A shift count wraps at 64, so 1 << 65 is 1 << 1. The most
  // negative number divided by -1 does not fit in 64 signed bits and gives itself, with remainder
  // 0. A literal that is too large becomes all ones before K multiplies it by 1024, which clears
  // the low 10 bits.
  const row rows[] = {
      {"x = 1 + 2;", 3},
      {"x = -1 / 2;", 0},
      {"x = -1 >> 63;", 1},
      {"x = -1 < 0;", 0},
      {"x = 2 + 3 * 4;", 14},
      {"x = (2 + 3) * 4;", 20},
      {"x = 1 ? 5 : 6;", 5},
      {"x = 0 ? 5 : 6,", 6},
      {"x = 1 << 65;", 2},
      {"x = 0x8000000000000000 / -1;", 0x8000000000000000ull},
      {"x = 0x8000000000000000 % -1;", 0},
      {"x = -7 % 3;", static_cast<uint64_t>(-1)},
      {"x = LOG2CEIL(-1);", 64},
      {"x = LOG2CEIL(5);", 3},
      {"x = LOG2CEIL(1);", 0},
      {"x = 99999999999999999999999K;", ~uint64_t{0} << 10},
      {"x = !0 + ~0;", 0},
      {"x = 3 == 3 && 2 != 2 || 1;", 1},
      {"x = 6 & 3 | 8;", 10},
      {"x = MAX(3, 9) - MIN(3, 9);", 6},
  };
  // LOG2CEIL rounds up: 5 needs 3 bits of shift (8), and -1, read as the largest unsigned number,
  // needs 64. !0 + ~0 is 1 plus all ones, which wraps to 0. One row ends in a comma, which closes
  // an assignment just as a semicolon does.
  for (const auto &r : rows) {
    zelk_expr_node *a = only_assignment(r.text);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->node_class, NODE_ASSIGN) << r.text;
    EXPECT_STREQ(a->u.assign.dst, "x");
    ASSERT_EQ(a->u.assign.src->node_class, NODE_VALUE) << r.text;
    EXPECT_EQ(a->u.assign.src->u.value.value, r.value) << r.text;
  }
}

TEST(Grammar, TreesThatStayUnfolded) {
  // Constant operands are not enough here: the form of ALIGN with two arguments stays a binary
  // node.
  zelk_expr_node *a = only_assignment("x = ALIGN(8, 16);");
  EXPECT_EQ(a->u.assign.src->node_class, NODE_BINARY);
  EXPECT_EQ(a->u.assign.src->code, ALIGN_K);

  // A compound assignment is stored as a plain one that reads its own target, x = x + 4.
  a = only_assignment("x += 4;");
  zelk_expr_node *src = a->u.assign.src;
  ASSERT_EQ(src->node_class, NODE_BINARY);
  EXPECT_EQ(src->code, '+');
  EXPECT_EQ(src->u.binary.lhs->node_class, NODE_NAME);
  EXPECT_STREQ(src->u.binary.lhs->u.name.name, "x");
  EXPECT_EQ(src->u.binary.rhs->u.value.value, 4u);

  // The operands are stored the other way round: the second argument, dot, is on the left and the
  // offset on the right.
  a = only_assignment("x = DATA_SEGMENT_RELRO_END (0, .);");
  src = a->u.assign.src;
  ASSERT_EQ(src->code, DATA_SEGMENT_RELRO_END);
  EXPECT_STREQ(src->u.binary.lhs->u.name.name, ".");
  EXPECT_EQ(src->u.binary.rhs->node_class, NODE_VALUE);
  EXPECT_EQ(src->u.binary.rhs->u.value.value, 0u);

  // BLOCK has no node code of its own and becomes the ALIGN form with one argument.
  a = only_assignment("x = BLOCK(8);");
  EXPECT_EQ(a->u.assign.src->node_class, NODE_UNARY);
  EXPECT_EQ(a->u.assign.src->code, ALIGN_K);

  a = only_assignment("x = SEGMENT_START(\"text-segment\", 0x10000);");
  src = a->u.assign.src;
  EXPECT_EQ(src->code, SEGMENT_START);
  // The segment name is the right operand although the script writes it first.
  EXPECT_STREQ(src->u.binary.rhs->u.name.name, "text-segment");

  a = only_assignment("PROVIDE_HIDDEN(y = 1);");
  // The hidden form shares the node class of PROVIDE and differs only in this flag.
  EXPECT_EQ(a->node_class, NODE_PROVIDE);
  EXPECT_EQ(a->u.assign.hidden, 1);

  a = only_assignment("x = 0x1f;");
  // The digits are kept as text next to the number, without the 0x prefix, so that their spelling
  // survives.
  EXPECT_STREQ(a->u.assign.src->u.value.str, "1f");
}

TEST(Grammar, AssignmentWithoutBlanksIsOneNameAndASyntaxError) {
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script("SECTIONS { x=1; }", "bad.ld");
      },
      testing::ExitedWithCode(1), exact("zelk:bad.ld:1: syntax error\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script("\nx=1;", "bad.ld");
      },
      testing::ExitedWithCode(1), exact("zelk:bad.ld:2: syntax error\n"));
}

TEST(Grammar, SectionsStatements) {
  fresh_link();
  ASSERT_EQ(parse_script("SECTIONS {\n"
                         "  .text 0x1000 : AT(0x2000) ALIGN(16) SUBALIGN(4) {\n"
                         "    *(.text .text.*) KEEP(*(.init)) foo.o\n"
                         "    *(SORT_BY_ALIGNMENT(SORT_BY_NAME(.x*)))\n"
                         "    *(SORT(SORT(.y*)) SORT_BY_INIT_PRIORITY(.ctors.*))\n"
                         "    EXCLUDE_FILE(*crtend.o) *(.dtors)\n"
                         "    INPUT_SECTION_FLAGS(!SHF_WRITE & SHF_ALLOC) *(.ro)\n"
                         "    LONG(1) BYTE(2); FILL(0x1234); CONSTRUCTORS; SORT(CONSTRUCTORS)\n"
                         "    ASSERT(1, \"msg\");\n"
                         "  } :text =0x90\n"
                         "  /DISCARD/ : { *(.note) }\n"
                         "  .bss (NOLOAD) : ONLY_IF_RW { q = .; }\n"
                         "}\n"),
            0);
  // With false as the last argument the lookup only searches, so a null result means that the
  // script made no such section.
  zelk_out_section *text = zelk_out_section_lookup(".text", 0, false);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->addr_tree, nullptr);
  EXPECT_EQ(text->addr_tree->u.value.value, 0x1000u);
  EXPECT_EQ(text->load_base->u.value.value, 0x2000u);
  EXPECT_EQ(text->section_alignment->u.value.value, 16u);
  EXPECT_EQ(text->subsection_alignment->u.value.value, 4u);
  ASSERT_NE(text->fill, nullptr);
  // The fill is a byte pattern, not a 32-bit number: 0x90 gives one byte, and FILL(0x1234) further
  // down gives two, the first written byte first.
  EXPECT_EQ(text->fill->size, 1u);
  EXPECT_EQ(text->fill->data[0], 0x90);
  ASSERT_NE(text->phdrs, nullptr);
  EXPECT_STREQ(text->phdrs->name, "text");
  // A section that names no memory region is given the default one, so the pointer is set even
  // without a MEMORY command.
  ASSERT_NE(text->region, nullptr);
  EXPECT_STREQ(text->region->name_list.name, "*default*");

  auto kids = statements(text->children.head);
  // Seven input patterns (0 to 6), LONG and BYTE, FILL, two constructor statements and the ASSERT
  // make 13, in script order.
  ASSERT_EQ(kids.size(), 13u);
  auto *w0 = reinterpret_cast<zelk_wild *>(kids[0]);
  ASSERT_EQ(w0->header.kind, stmt_wild);
  EXPECT_EQ(w0->filename, nullptr);  // a lone "*" means every file
  ASSERT_NE(w0->section_list, nullptr);
  EXPECT_STREQ(w0->section_list->name, ".text");  // script order after the reversal
  EXPECT_STREQ(w0->section_list->next->name, ".text.*");
  EXPECT_EQ(reinterpret_cast<zelk_wild *>(kids[1])->keep_sections, 1u);
  EXPECT_STREQ(reinterpret_cast<zelk_wild *>(kids[2])->filename, "foo.o");
  // A file name without parentheses leaves the section list null, unlike a pattern that names
  // sections.
  EXPECT_EQ(reinterpret_cast<zelk_wild *>(kids[2])->section_list, nullptr);
  auto *w3 = reinterpret_cast<zelk_wild *>(kids[3]);
  // The outer keyword is the main order and the inner one settles ties, so this means by
  // alignment, then by name.
  EXPECT_EQ(w3->section_list->sorted, sort_by_alignment_name);
  auto *w4 = reinterpret_cast<zelk_wild *>(kids[4]);
  EXPECT_EQ(w4->section_list->sorted, sort_by_name);
  EXPECT_EQ(w4->section_list->next->sorted, sort_by_init_priority);
  auto *w5 = reinterpret_cast<zelk_wild *>(kids[5]);
  // Written in front of the pattern, the exclusion belongs to the whole wild statement and not to
  // one section name.
  ASSERT_NE(w5->exclude_name_list, nullptr);
  EXPECT_STREQ(w5->exclude_name_list->name, "*crtend.o");
  auto *w6 = reinterpret_cast<zelk_wild *>(kids[6]);
  ASSERT_NE(w6->section_flag_list, nullptr);
  zelk_flag_term *t = w6->section_flag_list->terms;  // newest first
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "SHF_ALLOC");
  EXPECT_EQ(t->negate, 0);
  EXPECT_STREQ(t->next->name, "SHF_WRITE");
  EXPECT_EQ(t->next->negate, 1);
  EXPECT_EQ(kids[7]->kind, stmt_data);
  EXPECT_EQ(reinterpret_cast<zelk_stmt_data *>(kids[7])->type, LONG);
  EXPECT_EQ(reinterpret_cast<zelk_stmt_data *>(kids[8])->type, BYTE);
  EXPECT_EQ(kids[9]->kind, stmt_fill);
  auto *fill = reinterpret_cast<zelk_stmt_fill *>(kids[9])->fill;
  ASSERT_EQ(fill->size, 2u);
  EXPECT_EQ(fill->data[0], 0x12);
  EXPECT_EQ(fill->data[1], 0x34);
  EXPECT_EQ(kids[10]->kind, stmt_constructors);
  EXPECT_EQ(kids[11]->kind, stmt_constructors);
  // The statement kind is the same with or without SORT; only this global option records the
  // request, so it holds for the whole link.
  EXPECT_EQ(zelk_opts.constructors_sorted, 1);
  // An ASSERT among the statements is wrapped as an assignment statement, and the node class tells
  // them apart.
  EXPECT_EQ(kids[12]->kind, stmt_assignment);
  EXPECT_EQ(reinterpret_cast<zelk_stmt_assignment *>(kids[12])->exp->node_class, NODE_ASSERT);

  zelk_out_section *bss = zelk_out_section_lookup(".bss", ONLY_IF_RW, false);
  ASSERT_NE(bss, nullptr);
  // NOLOAD is recorded twice, as the section type and as a flag.
  EXPECT_EQ(bss->sectype, sectype_noload);
  EXPECT_EQ(bss->flags, NEVER_LOAD);
  EXPECT_NE(zelk_out_section_lookup("/DISCARD/", 0, false), nullptr);
}

TEST(Grammar, SortKindsOfSectionSpecs) {
  struct row {
    const char *spec;
    uint32_t sorted;
  };
  // Two different keywords combine with the outer one first, and the same keyword given twice
  // counts once. SORT_NONE has a value of its own, so a spec that refuses sorting can be told from
  // one that says nothing, which gets sort_none.
  const row rows[] = {
      {"*(.x*)", sort_none},
      {"*(SORT(.x*))", sort_by_name},
      {"*(SORT(SORT(.x*)))", sort_by_name},
      {"*(SORT_BY_ALIGNMENT(.x*))", sort_by_alignment},
      {"*(SORT_BY_NAME(SORT_BY_ALIGNMENT(.x*)))", sort_by_name_alignment},
      {"*(SORT_BY_ALIGNMENT(SORT_BY_NAME(.x*)))", sort_by_alignment_name},
      {"*(SORT_BY_ALIGNMENT(SORT_BY_ALIGNMENT(.x*)))", sort_by_alignment},
      {"*(SORT_NONE(.x*))", sort_explicit_none},
      {"*(SORT_BY_INIT_PRIORITY(.x*))", sort_by_init_priority},
  };
  for (const auto &r : rows) {
    fresh_link();
    std::string text = std::string("SECTIONS { .o : { ") + r.spec + " } }";
    ASSERT_EQ(parse_script(text.c_str()), 0) << r.spec;
    zelk_out_section *os = zelk_out_section_lookup(".o", 0, false);
    auto *w = reinterpret_cast<zelk_wild *>(os->children.head);
    ASSERT_EQ(w->header.kind, stmt_wild);
    EXPECT_EQ(w->section_list->sorted, r.sorted) << r.spec;
  }
  fresh_link();
  ASSERT_EQ(parse_script("SECTIONS { .o : { SORT(*)(.x) } }"), 0);
  auto *w = reinterpret_cast<zelk_wild *>(zelk_out_section_lookup(".o", 0, false)->children.head);
  // SORT around the file pattern orders the files, so the mark is on the wild statement and not on
  // a section spec.
  EXPECT_EQ(w->filenames_sorted, 1u);
}

TEST(Grammar, TopLevelCommands) {
  fresh_link();
  testing::internal::CaptureStderr();
  ASSERT_EQ(parse_script("OUTPUT(out.elf) ENTRY(_start) SEARCH_DIR(/usr/lib)\n"
                         "INPUT(a.o -lm) GROUP(libx.a liby.a) EXTERN(u1 u2, u3)\n"
                         "FORCE_COMMON_ALLOCATION INHIBIT_COMMON_ALLOCATION NOCROSSREFS(.a .b)\n"
                         "OUTPUT_FORMAT(\"elf32-littleriscv\", \"elf32-bigriscv\", \"elf32-littleriscv\")\n"
                         "TARGET(elf32-littleriscv) FLOAT ZELK_FEATURE(sane_expr) ZELK_FEATURE(\"bad, SANE_EXPR\")\n"
                         "INSERT AFTER .text\n"),
            0);
  // The quoted feature list is split at the comma. SANE_EXPR draws no message, so case does not
  // matter, and only bad is reported.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: unknown feature `bad'\n");
  EXPECT_STREQ(zelk_output_filename, "out.elf");
  EXPECT_STREQ(zelk_entry_symbol, "_start");
  ASSERT_NE(zelk_search_head, nullptr);
  EXPECT_STREQ(zelk_search_head->name, "/usr/lib");
  // The two commands set separate options, so giving both leaves both on.
  EXPECT_EQ(zelk_opts.force_common, 1);
  EXPECT_EQ(zelk_opts.no_define_common, 1);
  EXPECT_EQ(zelk_conf.plain_numbers, 1);
  // The unknown feature does not stop the parse, which returned 0, but it marks the output as bad.
  EXPECT_EQ(zelk_conf.output_ok, 0);
  ASSERT_NE(zelk_nocrossref_list, nullptr);
  EXPECT_STREQ(zelk_nocrossref_list->list->name, ".a");
  EXPECT_STREQ(zelk_nocrossref_list->list->next->name, ".b");
  int undefined = 0;
  for (zelk_undef_name *u = zelk_undefined_list; u; u = u->next) ++undefined;
  // Blanks and commas both separate the names of EXTERN.
  EXPECT_EQ(undefined, 3);

  // The input statements: a.o and -lm, then the group of two archives.
  auto top = statements(zelk_statement_list.head);
  std::vector<zelk_input_file *> inputs;
  zelk_stmt_group *group = nullptr;
  for (zelk_statement *s : top) {
    if (s->kind == stmt_input_file) inputs.push_back(reinterpret_cast<zelk_input_file *>(s));
    if (s->kind == stmt_group) group = reinterpret_cast<zelk_stmt_group *>(s);
  }
  ASSERT_EQ(inputs.size(), 3u);  // the marker first file, a.o, -lm
  EXPECT_STREQ(inputs[1]->local_name, "a.o");
  EXPECT_STREQ(inputs[2]->local_name, "-lm");
  // local_name keeps the word as written, while file_name drops the -l and leaves the library
  // search to build the real name.
  EXPECT_STREQ(inputs[2]->file_name, "m");
  EXPECT_TRUE(inputs[2]->flags & INPUT_MAYBE_ARCHIVE);
  ASSERT_NE(group, nullptr);
  // Files named in a GROUP hang on the group's own list, which is why the top level has only three
  // inputs.
  auto members = statements(group->children.head);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_STREQ(reinterpret_cast<zelk_input_file *>(members[1])->file_name, "liby.a");
  // INSERT stays in the list as a statement at the place where the script gave it, here the end.
  EXPECT_EQ(top.back()->kind, stmt_insert);
}

TEST(Grammar, SysrootPrefixesOfInputsAndSearchDirs) {
  struct row {
    const char *sysroot;
    const char *script;
    const char *dir;
    const char *file;
  };
  // Both spellings of the prefix are replaced by the sysroot. With an empty sysroot the prefix is
  // only removed, which leaves /lib.
  const row rows[] = {
      {"/sr", "SEARCH_DIR(\"=/lib\") INPUT(=/lib/a.o)", "/sr/lib", "/sr/lib/a.o"},
      {"/sr", "SEARCH_DIR(\"$SYSROOT/lib\") INPUT($SYSROOT/lib/a.o)", "/sr/lib", "/sr/lib/a.o"},
      {"", "SEARCH_DIR(\"=/lib\") INPUT(=/lib/a.o)", "/lib", "/lib/a.o"},
      {"", "SEARCH_DIR(\"$SYSROOT/lib\") INPUT($SYSROOT/lib/a.o)", "/lib", "/lib/a.o"},
  };
  for (const auto &r : rows) {
    fresh_link();
    // This has to stand between the reset and the parse, because the prefix is replaced while the
    // script is read.
    zelk_state.sysroot = r.sysroot;
    ASSERT_EQ(parse_script(r.script), 0);
    ASSERT_NE(zelk_search_head, nullptr);
    EXPECT_STREQ(zelk_search_head->name, r.dir) << r.script;
    // The loop keeps the last input file, since the list starts with the marker first file.
    zelk_input_file *f = nullptr;
    for (zelk_statement *s : statements(zelk_statement_list.head))
      if (s->kind == stmt_input_file) f = reinterpret_cast<zelk_input_file *>(s);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->file_name, r.file) << r.script;
    // The path already contains the sysroot, so the flag stays clear.
    EXPECT_EQ(f->flags & INPUT_SYSROOT, 0u);
  }
}

TEST(Grammar, PhdrTypes) {
  fresh_link();
  testing::internal::CaptureStderr();
  // A type may be a known name or a plain number, as in dyn 2.
  ASSERT_EQ(parse_script("PHDRS { text PT_LOAD FILEHDR PHDRS; dyn 2 FLAGS(6); }"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(zelk_conf.output_ok, 1);

  fresh_link();
  testing::internal::CaptureStderr();
  // Neither mistake stops the parse: it returns 0 after both messages, and only output_ok shows
  // the failure.
  ASSERT_EQ(parse_script("PHDRS { text PT_FOO; x PT_NOTE BOGUS; }"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk:s.ld:1: unknown phdr type `PT_FOO' (try integer literal)\n"
            "zelk:s.ld:1: PHDRS syntax error at `BOGUS'\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST(Grammar, MemoryNeedsACommaBeforeShortLength) {
  // The full word LENGTH may follow the origin directly, but the short l and len need the comma;
  // without it the parse ends in the syntax error checked below.
  const char *good[] = {
      "MEMORY { ram : ORIGIN = 0x1000 LENGTH = 4K }",
      "MEMORY { ram : o = 0x1000, l = 4K }",
      "MEMORY { ram (rwx) : org = 0x1000, len = 4K rom (rx!w) : ORIGIN = 0, LENGTH = 1M }",
  };
  for (const char *text : good) {
    fresh_link();
    EXPECT_EQ(parse_script(text), 0) << text;
    // The list starts with the region defined first, so ram is found even in the script that adds
    // rom after it.
    zelk_memory_region *r = zelk_region_list();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name_list.name, "ram");
    EXPECT_EQ(r->origin_exp->u.value.value, 0x1000u);
    // K multiplies by 1024, so 4K is 4096.
    EXPECT_EQ(r->length_exp->u.value.value, 4096u);
  }
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script("MEMORY { ram : o = 0x1000 l = 4K }");
      },
      testing::ExitedWithCode(1), exact("zelk:s.ld:1: syntax error\n"));
}

TEST(Grammar, ExpressionErrorsWhileReading) {
  // The quotient of two constants is worked out while reading, so the parse itself ends with the
  // error and no evaluation is needed.
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script("x = 7 / 0;");
      },
      testing::ExitedWithCode(1), exact("zelk:s.ld:1 / by zero\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script("\nx = 7 % 0;");
      },
      testing::ExitedWithCode(1), exact("zelk:s.ld:2 % by zero\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script("x = CONSTANT(FOO);");
        zelk_expr_eval_no_dot(top_assignments()[0]);
      },
      testing::ExitedWithCode(1), exact("zelk:s.ld:1: unknown constant `FOO' referenced in expression\n"));
}

TEST(Grammar, DefsymAndVersionScripts) {
  fresh_link();
  testing::internal::CaptureStderr();
  lexer_push_string("sym=0x20+1", "--defsym", 1);
  // This number picks the grammar that script_parse starts with, so it must be set before the
  // call. Under this one, sym=0x20+1 is split at the =, unlike x=1 in an ordinary script.
  script_parser_input = 5;
  ASSERT_EQ(script_parse(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto a = top_assignments();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_STREQ(a[0]->u.assign.dst, "sym");
  EXPECT_EQ(a[0]->u.assign.src->u.value.value, 0x21u);

  fresh_link();
  // Cleared so that the pointer checked below can only come from this script.
  zelk_link_info.version_script = nullptr;
  ASSERT_EQ(parse_script("VERSION { V1 { global: foo; }; }"), 0);
  ASSERT_NE(zelk_link_info.version_script, nullptr);
  EXPECT_STREQ(zelk_link_info.version_script->name, "V1");
  // A version name must be followed by its braces, so the second word is the error, and the
  // message says which kind of script failed.
  EXPECT_EXIT(
      {
        fresh_link();
        lexer_push_string("V1 V2", "v.map", 1);
        script_parser_input = 3;
        script_parse();
      },
      testing::ExitedWithCode(1), exact("zelk:v.map:1: syntax error in VERSION script\n"));
  fresh_link();
  // Commands of this grammar end at the line break, so the newline belongs to the text.
  lexer_push_string("LOAD a.o\n", "m.mri", 1);
  script_parser_input = 2;
  EXPECT_EQ(script_parse(), 0);
}

TEST(Grammar, DataSegmentAlignAtDot) {
  fresh_link();
  ASSERT_EQ(parse_script("SECTIONS { . = DATA_SEGMENT_ALIGN(0x10000, 0x1000); }"), 0);
  auto a = top_assignments();
  ASSERT_EQ(a.size(), 1u);
  zelk_expr_node *tree = a[0]->u.assign.src;
  expld.phase = phase_allocating;
  uint64_t dot = 0x12000;
  zelk_expr_eval_in_section(tree, vexa_abs_section, &dot);
  ASSERT_TRUE(expld.result.valid_p);
  // Dot is rounded up to the large page, 0x12000 to 0x20000, and its offset within such a page,
  // 0x2000, is added back: 0x22000.
  EXPECT_EQ(expld.result.value, 0x22000u);
  EXPECT_EQ(expld.dataseg.phase, dataseg_align_seen);
  EXPECT_EQ(expld.dataseg.base, 0x22000u);
  // The whole assignment moves dot at the top level of SECTIONS.
  expld.dataseg = zelk_dataseg{};
  // Evaluating the tree recorded a data segment, so both that record and dot go back to their
  // starting values before the same sum is done again.
  dot = 0x12000;
  zelk_expr_eval_in_section(a[0], vexa_abs_section, &dot);
  EXPECT_EQ(dot, 0x22000u);
}

TEST(Grammar, ExpressionPrinting) {
  fresh_link();
  ASSERT_EQ(parse_script("x = ALIGN(a + 2, 8); PROVIDE(y = b ? c : 3); ASSERT(d, \"m\");"), 0);
  std::FILE *out = std::tmpfile();
  // The printer writes to the map file, so a temporary file takes its place, and the pointer is
  // cleared before that file is closed.
  zelk_map_file = out;
  for (zelk_expr_node *t : top_assignments()) {
    zelk_expr_print(t);
    std::fputc('\n', out);
  }
  zelk_map_file = nullptr;
  std::rewind(out);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  // Numbers come out in hexadecimal, nested operations get parentheses, and the message of ASSERT
  // loses its quotes.
  EXPECT_EQ(std::string(buf, n), "x = ALIGN ((a + 0x2), 0x8)\nPROVIDE (y = b?c:0x3)\nASSERT (d, m)\n");
}

// Ten nested lists fit on the stack, and the same number of pops must bring back the top level
// list. The eleventh push ends the process, and so does a pop with nothing pushed. The pushes in
// the child do not touch the parent's stack, which is still empty for the last check.
TEST(Grammar, StatementStackTenDeepWorksElevenStops) {
  fresh_link();
  zelk_stmt_list lists[11];
  for (int i = 0; i < 10; ++i) {
    zelk_list_init(&lists[i]);
    push_stat_ptr(&lists[i]);
  }
  for (int i = 0; i < 10; ++i) pop_stat_ptr();
  EXPECT_EQ(zelk_stat_ptr, &zelk_statement_list);
  EXPECT_EXIT(
      {
        for (int i = 0; i < 11; ++i) {
          zelk_list_init(&lists[i]);
          push_stat_ptr(&lists[i]);
        }
      },
      testing::ExitedWithCode(1),
      "zelk: internal error: aborting at zelk/zelklang:[0-9]+ in push_stat_ptr\nzelk: please report this bug\n");
  EXPECT_EXIT(pop_stat_ptr(), testing::ExitedWithCode(1), "in pop_stat_ptr\n");
}

// SPECIAL makes a new section on each call, even under a name already in use. A search with
// constraint 0 returns the earliest one that is not marked -1, so marking a and then b moves the
// answer to b and then to null.
TEST(Grammar, OutputSectionLookupConstraints) {
  fresh_link();
  zelk_out_section *a = zelk_out_section_lookup(".s", SPECIAL, true);
  zelk_out_section *b = zelk_out_section_lookup(".s", SPECIAL, true);
  EXPECT_NE(a, b);
  EXPECT_EQ(zelk_out_section_lookup(".s", 0, false), a);
  a->constraint = -1;
  EXPECT_EQ(zelk_out_section_lookup(".s", 0, false), b);
  b->constraint = -1;
  EXPECT_EQ(zelk_out_section_lookup(".s", 0, false), nullptr);
  // With a and b both marked -1 nothing matches, so the create flag makes a third section with
  // constraint 0.
  zelk_out_section *c = zelk_out_section_lookup(".s", 0, true);
  EXPECT_EQ(c->constraint, 0);
  EXPECT_EQ(zelk_out_section_lookup(".s", 0, false), c);
  zelk_out_section *d = zelk_out_section_lookup(".s", ONLY_IF_RO, true);
  EXPECT_EQ(zelk_out_section_lookup(".s", ONLY_IF_RO, false), d);
  // The search starts after a and passes over b, whose constraint is -1, until it meets one with
  // the constraint asked for.
  EXPECT_EQ(zelk_out_section_next_same_name(a, ONLY_IF_RO), d);
}

}  // namespace
