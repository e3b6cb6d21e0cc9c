// MRI-style command files: the facts the commands record and the output-section
// statements made from them when the script ends, and the messages of bad scripts.
#include <string>
#include <vector>

#include <vexa/section.h>

#include "support.h"
#include "zelk/zelkmri.h"

namespace {

// Both resets come first because several tests parse more than one script, and without them the
// sections of an earlier script would show up in the lists of the next. The result is the parser's
// status, 0 for an accepted script.
int parse_mri(const char *text) {
  fresh_link();
  mri_reset();
  lexer_push_string(text, "m.mri", 1);
  script_parser_input = 2;
  return script_parse();
}

// A flat copy of what the tests look at in one output-section statement. When has_address and
// address_is_dot are both false, the statement has no address expression or one of another form.
struct out_section {
  std::string name;
  bool has_address;
  uint64_t address;
  bool address_is_dot;
  uint32_t sectype;
  std::vector<std::string> inputs;
  bool aligned;
  bool subaligned;
};

std::vector<out_section> out_sections() {
  std::vector<out_section> v;
  // Output sections are chained through their own next field, not through the next of the
  // statement header, so each step casts to zelk_out_section and back.
  for (zelk_statement *s = zelk_os_list.head; s != nullptr;
       s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_out_section *>(s)->next)) {
    auto *os = reinterpret_cast<zelk_out_section *>(s);
    if (os == zelk_abs_output_section)
      continue;
    out_section o{os->name, false, 0, false, os->sectype, {}, os->section_alignment != nullptr,
                  os->subsection_alignment != nullptr};
    // A literal such as the 0x1000 of SECT arrives as a value node, while a section named only in
    // ORDER gets a name node for dot. Reading the wrong union member would give garbage, so
    // node_class decides first.
    if (os->addr_tree != nullptr && os->addr_tree->node_class == NODE_VALUE) {
      o.has_address = true;
      o.address = os->addr_tree->u.value.value;
    } else if (os->addr_tree != nullptr && os->addr_tree->node_class == NODE_NAME) {
      o.address_is_dot = std::string(os->addr_tree->u.name.name) == ".";
    }
    for (zelk_statement *c = os->children.head; c != nullptr; c = c->next) {
      if (c->kind != stmt_wild)
        continue;
      auto *w = reinterpret_cast<zelk_wild *>(c);
      // Because the check sits in this helper, every test that lists output sections also verifies
      // that its input patterns carry no file name.
      EXPECT_EQ(w->filename, nullptr);
      for (zelk_section_pattern *p = w->section_list; p != nullptr; p = p->next)
        o.inputs.push_back(p->name);
    }
    v.push_back(o);
  }
  return v;
}

std::vector<std::string> names(const std::vector<out_section> &v) {
  std::vector<std::string> n;
  for (const auto &o : v)
    n.push_back(o.name);
  return n;
}

TEST(Mri, SectionsLoadAndStart) {
  ASSERT_EQ(parse_mri("SECT .text 0x10000\nSECT .data 0x11000\nLOAD e.o\nSTART _start\n"), 0);
  auto v = out_sections();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].name, ".text");
  EXPECT_EQ(v[0].address, 0x10000u);
  EXPECT_EQ(v[0].sectype, sectype_normal);
  EXPECT_EQ(v[0].inputs, std::vector<std::string>{".text"});
  EXPECT_EQ(v[1].name, ".data");
  EXPECT_EQ(v[1].address, 0x11000u);
  EXPECT_STREQ(zelk_entry_symbol, "_start");
  bool loaded = false;
  for (zelk_statement *s = zelk_statement_list.head; s != nullptr; s = s->next)
    if (s->kind == stmt_input_file && reinterpret_cast<zelk_input_file *>(s)->file_name != nullptr &&
        std::string(reinterpret_cast<zelk_input_file *>(s)->file_name) == "e.o")
      loaded = true;
  EXPECT_TRUE(loaded);
}

TEST(Mri, LastSectWinsAndOrder) {
  ASSERT_EQ(parse_mri("SECT .text 0x1000\nSECT .data 0x3000\nSECT .text 0x2000\n"), 0);
  auto v = out_sections();
  // The last mention decides both the address and the place.
  EXPECT_EQ(names(v), (std::vector<std::string>{".data", ".text"}));
  EXPECT_EQ(v[1].address, 0x2000u);

  // Commas and blanks both separate ORDER names. The SECT section left out of ORDER, .a, follows
  // the named ones and keeps its 0x100, while .c has no SECT and so starts at dot.
  ASSERT_EQ(parse_mri("SECT .a 0x100\nSECT .b 0x200\nORDER .c, .b .x\n"), 0);
  v = out_sections();
  EXPECT_EQ(names(v), (std::vector<std::string>{".c", ".b", ".x", ".a"}));
  EXPECT_TRUE(v[0].address_is_dot);
  EXPECT_EQ(v[1].address, 0x200u);
  EXPECT_EQ(v[3].address, 0x100u);
}

TEST(Mri, AbsoluteMakesTheRestNoLoad) {
  ASSERT_EQ(parse_mri("SECT .text 0x1000\nSECT .data 0x2000\nABSOLUTE .text\n"), 0);
  auto v = out_sections();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].sectype, sectype_normal);
  EXPECT_EQ(v[1].sectype, sectype_noload);

  // Without SECT or ORDER the ABSOLUTE names are the order.
  ASSERT_EQ(parse_mri("ABSOLUTE .a, .b\n"), 0);
  EXPECT_EQ(names(out_sections()), (std::vector<std::string>{".a", ".b"}));
}

TEST(Mri, BaseMovesOnlyTheFirst) {
  // The base replaces the 0x100 of .a, the first section, and .b keeps its own 0x200.
  ASSERT_EQ(parse_mri("BASE 0x8000\nSECT .a 0x100\nSECT .b 0x200\n"), 0);
  auto v = out_sections();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].address, 0x8000u);
  EXPECT_EQ(v[1].address, 0x200u);

  // With a LOAD between BASE and SECT, .a stays at its own 0x300 and does not take 0x100.
  ASSERT_EQ(parse_mri("BASE 0x100\nLOAD a.o\nSECT .a 0x300\n"), 0);
  EXPECT_EQ(out_sections()[0].address, 0x300u);
}

TEST(Mri, AliasAlignAndOtherCommands) {
  // END does not stop the parse, since the PUBLIC lines after it must still yield three
  // assignments. The number in ALIAS .data, 3 is taken as a section name and becomes the pattern
  // "3".
  ASSERT_EQ(parse_mri("SECT .data 0x1000\nALIAS .data, 3\nALIAS .data, .sdata\nALIGN .data = 8\n"
                      "ALIGNMOD .data, 4\nCHIP 68000\nEND\nTRUNCATE 2\nCASE a, b\nNAME out.x\nPUBLIC x = 5\n"
                      "PUBLIC y, 6\nPUBLIC z 7\nLIST whatever follows\n"),
            0);
  auto v = out_sections();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].inputs, (std::vector<std::string>{".data", "3", ".sdata"}));
  EXPECT_TRUE(v[0].aligned);
  EXPECT_TRUE(v[0].subaligned);
  EXPECT_STREQ(zelk_conf.map_name, "-");
  auto a = top_assignments();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_STREQ(a[0]->u.assign.dst, "x");
  // PUBLIC accepts an equals sign, a comma or just a blank before the value; z is the blank form.
  EXPECT_EQ(a[2]->u.assign.src->u.value.value, 7u);
}

TEST(Mri, NumbersAndEmptyScript) {
  // A leading $ and a trailing H both mark hexadecimal, so 20H is 0x20 and not 20.
  ASSERT_EQ(parse_mri("SECT .a $1F\nSECT .b 20H\n"), 0);
  auto v = out_sections();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].address, 0x1fu);
  EXPECT_EQ(v[1].address, 0x20u);

  // LOAD and PUBLIC alone name no section, so the end of the script makes no output-section
  // statement.
  ASSERT_EQ(parse_mri("LOAD a.o\nPUBLIC x = 1\n"), 0);
  EXPECT_TRUE(out_sections().empty());
  // A second end of script emits nothing more.
  mri_emit_sections();
  EXPECT_TRUE(out_sections().empty());
}

TEST(Mri, FormatS) {
  ASSERT_EQ(parse_mri("FORMAT S\n"), 0);
  EXPECT_STREQ(zelk_output_target, "srec");
}

TEST(Mri, FatalMessages) {
  struct row {
    const char *text;
    const char *message;
  };
  const row rows[] = {
      {"FORMAT I\n", "zelk: unknown format type I\n"},
      {"FOO\n", "zelk: unrecognised keyword in MRI style script 'FOO'\n"},
      {"EXTERN a\nSECT .text 0x0\n", "zelk:m.mri:2: syntax error in MRI style script\n"},
      {"SECT\n", "zelk:m.mri:2: syntax error in MRI style script\n"},
  };
  // Each parse runs in a child process, so its exit does not end the loop and its state does not
  // reach the next row.
  for (const row &r : rows)
    EXPECT_EXIT(parse_mri(r.text), testing::ExitedWithCode(1), exact(r.message)) << r.text;
}

}  // namespace
