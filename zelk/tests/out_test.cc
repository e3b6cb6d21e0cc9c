// Output sections and orphans: where the ELF placement puts sections no script took, what
// INSERT and OVERLAY do to the statement tree, the segment-break question, and the
// linked-to chains of sections discarded before orphans are placed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "support.h"
#include "zelk/zelkemul.h"
#include "zelk/zelkout.h"

namespace {

// The placement tests depend on how these sets differ: kRodata is kData plus READONLY, kCode has
// CODE in place of DATA, and kBss has neither LOAD nor CONTENTS.
constexpr vexa_section_flags kCode = ALLOC | LOAD | CONTENTS | CODE | READONLY;
constexpr vexa_section_flags kRodata = ALLOC | LOAD | CONTENTS | DATA | READONLY;
constexpr vexa_section_flags kData = ALLOC | LOAD | CONTENTS | DATA;
constexpr vexa_section_flags kBss = ALLOC;

// An emulation record whose only filled slot is the ELF orphan placement.
zelk_emulation elf_placement() {
  zelk_emulation e{};
  e.emul_name = "test";
  e.place_orphan_section = zelk_elf_place_orphan_section;
  return e;
}

// Fixture that gives each test an empty link, an ELF output handle and an emulation record of its
// own. Inputs are entered with input(), a script is then applied with attach(), and the order
// helpers read back the resulting lists. The record is a member, so a test can clear its placement
// hook before orphans are placed.
class Out : public testing::Test {
 protected:
  void SetUp() override {
    fresh_link();
    zelk_out_reset();
    zelk_assign_reset();
    zelk_elf_reset();
    out_path_ = temp();
    zelk_output_handle = vexa_open_for_write(out_path_.c_str(), "elf32-littleriscv");
    ASSERT_NE(zelk_output_handle, nullptr);
    ASSERT_TRUE(vexa_assign_format(zelk_output_handle, VEXA_FORMAT_OBJECT));
    zelk_link_info.output_handle = zelk_output_handle;
    emulation_ = elf_placement();
    // The old pointer has to be saved before it is overwritten, because emulation_ dies with the
    // fixture and TearDown must not leave current_emulation pointing into it.
    saved_emulation_ = current_emulation;
    current_emulation = &emulation_;
  }
  void TearDown() override {
    current_emulation = saved_emulation_;
    zelk_link_info = vexa_link_info{};
    zelk_output_handle = nullptr;
    for (const std::string &p : paths_) unlink(p.c_str());
    unlink(out_path_.c_str());
  }
  // mkstemp creates the file to reserve a unique name. Only the name is needed, so the descriptor
  // is closed at once and the handle opens the path again.
  std::string temp() {
    char path[] = "/tmp/zelkoutXXXXXX";
    int fd = mkstemp(path);
    close(fd);
    return path;
  }
  struct sec {
    const char *name;
    vexa_section_flags flags;
  };
  // An input made in memory and entered on the loaded-file chain.
  vexa *input(const char *name, std::vector<sec> sections) {
    std::string p = temp();
    paths_.push_back(p);
    vexa *h = vexa_open_for_write(p.c_str(), "elf32-littleriscv");
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(vexa_assign_format(h, VEXA_FORMAT_OBJECT));
    for (const sec &s : sections) vexa_add_duplicate_section_flags(h, s.name, s.flags);
    // The statement gets the short name the test chose, while the handle itself is open on the
    // temporary path.
    zelk_input_file *f = zelk_new_input_file(name, input_file, nullptr, nullptr);
    f->handle = h;
    // Orphan placement finds inputs through the loaded-file chain, so a handle that was not
    // entered here would be passed over.
    zelk_add_loaded_file(f);
    return h;
  }
  vexa_section *section(vexa *h, const char *name) { return vexa_find_section_named(h, name); }
  // Output-section statement names in list order, without *ABS*.
  std::string os_order() {
    std::string r;
    for (auto *os = reinterpret_cast<zelk_out_section *>(zelk_os_list.head); os; os = os->next) {
      if (os == zelk_abs_output_section) continue;
      if (!r.empty()) r += ' ';
      r += os->name;
    }
    return r;
  }
  // Output file sections in list order.
  std::string file_order() {
    std::string r;
    // This reads the section list of the output handle, which is separate from the statement list
    // behind os_order(). Placement and INSERT have to keep both in the same order, so tests
    // compare the two.
    for (vexa_section *s = zelk_output_handle->first_section; s; s = s->next_section) {
      if (!r.empty()) r += ' ';
      r += s->name;
    }
    return r;
  }
  // Top-level statements as short names: output sections by name, "=" for assignments.
  std::string top_order() {
    std::string r;
    // Here the link is the next of the statement header, which runs through statements of all
    // kinds, unlike the chain of output sections that os_order() follows.
    for (zelk_statement *s = zelk_statement_list.head; s; s = s->next) {
      std::string item;
      if (s->kind == stmt_output_section) {
        auto *os = reinterpret_cast<zelk_out_section *>(s);
        if (os == zelk_abs_output_section) continue;
        item = os->name;
      } else if (s->kind == stmt_assignment) {
        item = "=";
      } else {
        continue;
      }
      if (!r.empty()) r += ' ';
      r += item;
    }
    return r;
  }
  // Matching covers the inputs already entered, so input() must be called before this. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void attach(const char *script) {
    ASSERT_EQ(parse_script(script), 0) << script;
    zelk_attach_inputs(zelk_statement_list.head, nullptr);
  }
  zelk_emulation emulation_{};
  const zelk_emulation *saved_emulation_ = nullptr;
  std::string out_path_;
  std::vector<std::string> paths_;
};

// One statement for each kind of section, so that every orphan kind in the test has a section to
// follow.
const char *kScript =
    "SECTIONS { .text : { *(.text) } .rodata : { *(.rodata) } .data : { *(.data) } .bss : { *(.bss) } }";

// An orphan goes behind the orphans already placed after its anchor, not directly behind the
// anchor: .foo follows .data, then .foo2 follows .foo. The anchors .rodata and .bss get input only
// from b.o, yet they serve the orphans of a.o, because attach() handles every file before any
// orphan is placed.
TEST_F(Out, OrphansFollowTheSectionOfTheirKindInArrivalOrder) {
  vexa *a = input("a.o", {{".text", kCode}, {".data", kData}, {".foo", kData}, {".xtext", kCode},
                          {".rofoo", kRodata}, {".zbss", kBss}, {".foo2", kData}});
  input("b.o", {{".rodata", kRodata}, {".bss", kBss}, {".foo", kData}});
  attach(kScript);
  zelk_place_orphans();
  EXPECT_EQ(os_order(), ".text .xtext .rodata .rofoo .data .foo .foo2 .bss .zbss");
  EXPECT_EQ(file_order(), ".text .xtext .rodata .rofoo .data .foo .foo2 .bss .zbss");
  // The second .foo joins the statement the first one made.
  vexa_section *first_foo = section(a, ".foo");
  ASSERT_NE(first_foo, nullptr);
  ASSERT_NE(first_foo->out_section, nullptr);
  int foo_inputs = 0;
  // Loaded files are linked through next_loaded; the plain next field belongs to the statement
  // list.
  for (zelk_statement *st = zelk_file_chain.head; st;
       st = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(st)->next_loaded)) {
    vexa *h = reinterpret_cast<zelk_input_file *>(st)->handle;
    for (vexa_section *s = h ? h->first_section : nullptr; s; s = s->next_section)
      if (std::strcmp(s->name, ".foo") == 0) {
        EXPECT_EQ(s->out_section, first_foo->out_section);
        ++foo_inputs;
      }
  }
  // Without the count, a walk that met no .foo at all would pass.
  EXPECT_EQ(foo_inputs, 2);
}

TEST_F(Out, LoadableNotesStayTogetherLargestAlignmentFirst) {
  vexa *a = input("a.o", {{".interp", kRodata}, {".text", kCode}, {".rodata", kRodata}, {".note.a", kRodata},
                          {".note.b", kRodata}, {".note.c", kRodata}, {".note.d", kRodata}});
  // Sections made in memory have no ELF header from a reader, so the type and the alignment are
  // filled in by hand. The alignment is a power of two: 3 means 8 bytes and 2 means 4.
  auto note = [&](const char *name, uint32_t align) {
    vexa_section *s = section(a, name);
    elf_section_data_of(s)->this_hdr.sh_type = SHT_NOTE;
    s->align_log2 = align;
  };
  note(".note.a", 2);
  note(".note.b", 3);
  note(".note.c", 2);
  // .note.d is PROGBITS: the ELF type, not the name, makes a note.
  elf_section_data_of(section(a, ".note.d"))->this_hdr.sh_type = SHT_PROGBITS;
  attach("SECTIONS { .interp : { *(.interp) } .text : { *(.text) } .rodata : { *(.rodata) } }");
  zelk_place_orphans();
  // .note.b goes first with its 8-byte alignment, and .note.a and .note.c, both at 4, keep their
  // arrival order. The group lands behind .interp, whereas .note.d is treated as plain read-only
  // data and follows .rodata.
  EXPECT_EQ(os_order(), ".interp .note.b .note.a .note.c .text .rodata .note.d");
  EXPECT_EQ(file_order(), ".interp .note.b .note.a .note.c .text .rodata .note.d");
  EXPECT_EQ(top_order(), ".interp .note.b .note.a .note.c .text .rodata .note.d");
}

// The warning section has read-only data flags and its name matches no pattern in the script, yet
// it must share the output section of .text.
TEST_F(Out, WarningSectionsOfAnExecutableJoinText) {
  vexa *a = input("a.o", {{".text", kCode}, {".gnu.warning.foo", kRodata}});
  attach("SECTIONS { .text : { *(.text) } .data : { *(.data) } }");
  zelk_place_orphans();
  EXPECT_EQ(section(a, ".gnu.warning.foo")->out_section, section(a, ".text")->out_section);
}

// The assignment to dot aligns the start of .data. An orphan put between the two would move dot
// again after the alignment, and .data could start at an unaligned address.
TEST_F(Out, OrphanStatementsGoInFrontOfTheDotAssignmentOfTheNextSection) {
  input("a.o", {{".text", kCode}, {".data", kData}, {".xtext", kCode}});
  attach("SECTIONS { .text : { *(.text) } . = ALIGN(8); .data : { *(.data) } }");
  zelk_place_orphans();
  EXPECT_EQ(top_order(), ".text .xtext = .data");
}

TEST_F(Out, AnOrphanWithoutPlacementGetsItsOwnStatementAtTheEnd) {
  // current_emulation points at this record, so clearing the slot takes effect at once. Without
  // the hook the code orphan is appended after .data and is not moved next to .text.
  emulation_.place_orphan_section = nullptr;
  input("a.o", {{".text", kCode}, {".xtext", kCode}});
  attach("SECTIONS { .text : { *(.text) } .data : { *(.data) } }");
  zelk_place_orphans();
  EXPECT_EQ(os_order(), ".text .data .xtext");
  EXPECT_EQ(top_order(), ".text .data .xtext");
}

TEST_F(Out, OrphanHandlingDiscardAndWarn) {
  vexa *a = input("a.o", {{".text", kCode}, {".xtext", kCode}});
  attach("SECTIONS { .text : { *(.text) } }");
  zelk_conf.orphan_handling = 1;
  testing::internal::CaptureStderr();
  zelk_place_orphans();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  vexa_section *x = section(a, ".xtext");
  // The absolute section as output section is the mark of a discarded input; the test of linked-to
  // chains uses the same mark.
  EXPECT_EQ(x->out_section, vexa_abs_section);
}

TEST_F(Out, OrphanHandlingWarnNamesTheOutputSection) {
  vexa *a = input("a.o", {{".text", kCode}, {".xtext", kCode}});
  (void)a;
  attach("SECTIONS { .text : { *(.text) } }");
  // Unlike the value 1 in the test above, this one still places the orphan and adds a warning.
  zelk_conf.orphan_handling = 2;
  testing::internal::CaptureStderr();
  zelk_place_orphans();
  std::string err = testing::internal::GetCapturedStderr();
  // The message is matched in two pieces that leave out the file name between them, since the
  // input is open on a temporary path that differs from run to run.
  EXPECT_NE(err.find("zelk: warning: orphan section `.xtext' from `"), std::string::npos) << err;
  EXPECT_NE(err.find("' being placed in section `.xtext'\n"), std::string::npos) << err;
}

TEST_F(Out, FindByFlagsTakesTheLastCandidateOfTheKind) {
  vexa *a = input("a.o", {{".text", kCode}, {".rodata", kRodata}, {".data", kData}, {".sdata", kData | SMALL_DATA},
                {".tdata", kData | THREAD_LOCAL}, {".tbss", ALLOC | THREAD_LOCAL}, {".bss", kBss},
                {".comment", CONTENTS}});
  attach("SECTIONS { .text : { *(.text) } .rodata : { *(.rodata) } .tdata : { *(.tdata) } .tbss : { *(.tbss) }"
         " .data : { *(.data) } .sdata : { *(.sdata) } .bss : { *(.bss) } .comment : { *(.comment) } }");
  // The probe is on no section list and has only an owner; the flags that decide the result are
  // passed separately.
  vexa_section probe{};
  probe.owner = a;
  // Flags without an exact counterpart fall back to the nearest kind. Small read-only data takes
  // .rodata and small zero-filled data takes .bss, as the script has no small variant of either.
  // Writable code still goes to .text, and LINKER_MADE makes no difference. DEBUGGING without
  // CONTENTS finds nothing.
  struct row {
    vexa_section_flags flags;
    const char *want;
  } rows[] = {
      {kCode, ".text"},           {kCode & ~READONLY, ".text"},     {kRodata | SMALL_DATA, ".rodata"},
      {kData | THREAD_LOCAL, ".tdata"}, {ALLOC | THREAD_LOCAL, ".tbss"}, {kData | SMALL_DATA, ".sdata"},
      {kData | LINKER_MADE, ".data"}, {ALLOC | SMALL_DATA, ".bss"}, {CONTENTS | DEBUGGING, ".comment"}, {DEBUGGING, nullptr},
      {CONTENTS, ".comment"},
  };
  for (const row &r : rows) {
    zelk_out_section *exact = nullptr;
    zelk_out_section *os = zelk_find_by_flags(&probe, r.flags, &exact, nullptr);
    if (!r.want) {
      EXPECT_EQ(os, nullptr) << std::hex << r.flags;
      continue;
    }
    ASSERT_NE(os, nullptr) << std::hex << r.flags;
    EXPECT_STREQ(os->name, r.want) << std::hex << r.flags;
  }
}

TEST_F(Out, InsertAfterMovesTheScriptInFrontOfTheNextDotAssignment) {
  input("a.o", {{".text", kCode}, {".data", kData}, {".foo", kData}});
  // The INSERT script is parsed before .text exists. That works because the anchor is looked up in
  // zelk_do_inserts(), not while parsing; until then .foo stands first in the list.
  ASSERT_EQ(parse_script("SECTIONS { .foo : { *(.foo) } } INSERT AFTER .text;", "ins.ld"), 0);
  ASSERT_EQ(parse_script("SECTIONS { .text : { *(.text) } . = ALIGN(8); .data : { *(.data) } }", "base.ld"), 0);
  zelk_attach_inputs(zelk_statement_list.head, nullptr);
  EXPECT_EQ(os_order(), ".foo .text .data");
  zelk_do_inserts();
  EXPECT_EQ(os_order(), ".text .foo .data");
  // As with orphans, the moved statement stays in front of the dot assignment, so the alignment
  // still applies to .data.
  EXPECT_EQ(top_order(), ".text .foo = .data");
  EXPECT_EQ(file_order(), ".text .foo .data");
  // Lookups find the moved statements again.
  ASSERT_NE(zelk_out_section_lookup(".foo", 0, false), nullptr);
  EXPECT_EQ(zelk_out_section_lookup(".foo", 0, false)->constraint, 0);
  // Later statements are appended after the last one.
  zelk_begin_out_section(".late", nullptr, sectype_normal, nullptr, nullptr, nullptr, 0, 0);
  zelk_end_out_section(nullptr, "*default*", nullptr, nullptr);
  EXPECT_EQ(os_order(), ".text .foo .data .late");
  EXPECT_EQ(top_order(), ".text .foo = .data .late");
}

TEST_F(Out, InsertBeforeGoesAfterThePreviousStatement) {
  ASSERT_EQ(parse_script("SECTIONS { .foo : { *(.foo) } } INSERT BEFORE .data;", "ins.ld"), 0);
  ASSERT_EQ(parse_script("SECTIONS { .text : { *(.text) } .data : { *(.data) } }", "base.ld"), 0);
  // No inputs are attached here, so only the two statement lists are compared and not the sections
  // of the output file.
  zelk_do_inserts();
  EXPECT_EQ(os_order(), ".text .foo .data");
  EXPECT_EQ(top_order(), ".text .foo .data");
}

TEST_F(Out, InsertOfAnUnknownSectionIsFatal) {
  // The parse succeeds although .nope does not exist; the error comes when the insert is carried
  // out.
  ASSERT_EQ(parse_script("SECTIONS { .foo : { *(.foo) } } INSERT AFTER .nope;", "ins.ld"), 0);
  EXPECT_EXIT(zelk_do_inserts(), testing::ExitedWithCode(1), exact("zelk: .nope not found for insert\n"));
}

TEST_F(Out, OverlayMembersShareTheFirstAddressAndGetLoadSymbols) {
  ASSERT_EQ(parse_script("SECTIONS { OVERLAY 0x1000 : AT (0x4000) { .o1 { *(.o1) } .o.2 { *(.o2) } .o3 { *(.o3) } }"
                         " }"),
            0);
  zelk_out_section *o1 = zelk_out_section_lookup(".o1", 0, false);
  zelk_out_section *o2 = zelk_out_section_lookup(".o.2", 0, false);
  zelk_out_section *o3 = zelk_out_section_lookup(".o3", 0, false);
  ASSERT_TRUE(o1 && o2 && o3);
  EXPECT_EQ(o1->sectype, sectype_overlay_first);
  EXPECT_EQ(o2->sectype, sectype_overlay);
  EXPECT_EQ(o3->sectype, sectype_overlay);
  ASSERT_NE(o1->addr_tree, nullptr);
  EXPECT_EQ(o1->addr_tree->node_class, NODE_VALUE);
  EXPECT_EQ(o1->addr_tree->u.value.value, 0x1000u);
  // The later members refer to ADDR(.o1) and do not copy 0x1000, so they follow the first member
  // wherever its address ends up.
  for (zelk_out_section *m : {o2, o3}) {
    ASSERT_NE(m->addr_tree, nullptr);
    EXPECT_EQ(m->addr_tree->node_class, NODE_NAME);
    EXPECT_EQ(m->addr_tree->code, zelk_tok::ADDR);
    EXPECT_STREQ(m->addr_tree->u.name.name, ".o1");
  }
  // The AT address belongs to the first member only; .o.2 gets no load base of its own.
  ASSERT_NE(o1->load_base, nullptr);
  EXPECT_EQ(o2->load_base, nullptr);
  // Only the newest member moves dot: to the first address plus the largest size.
  EXPECT_EQ(o1->update_dot_tree, nullptr);
  EXPECT_EQ(o2->update_dot_tree, nullptr);
  ASSERT_NE(o3->update_dot_tree, nullptr);
  EXPECT_STREQ(o3->update_dot_tree->u.assign.dst, ".");
  // The tree is a sum with MAX on its right side. With member sizes of 0x10, 0x30 and 0x20, dot
  // would move to 0x1000 + 0x30 = 0x1030, past the largest member.
  zelk_expr_node *sum = o3->update_dot_tree->u.assign.src;
  EXPECT_EQ(sum->code, '+');
  EXPECT_EQ(sum->u.binary.rhs->code, zelk_tok::MAX_K);
  std::vector<std::string> provided;
  // Only PROVIDE nodes are collected, so the assignment to dot is left out. The symbol names drop
  // the dots of the section name, which turns .o.2 into __load_start_o2.
  for (zelk_expr_node *e : top_assignments())
    if (e->node_class == NODE_PROVIDE) provided.push_back(e->u.assign.dst);
  EXPECT_EQ(provided, (std::vector<std::string>{"__load_start_o1", "__load_stop_o1", "__load_start_o2",
                                                "__load_stop_o2", "__load_start_o3", "__load_stop_o3"}));
}

TEST_F(Out, OverlayWithNoCrossReferencesNamesEveryMember) {
  ASSERT_EQ(parse_script("SECTIONS { OVERLAY : NOCROSSREFS { .a { *(.a) } .b { *(.b) } } }"), 0);
  ASSERT_NE(zelk_nocrossref_list, nullptr);
  std::string names;
  // The list has to hold the members in script order, each with its leading dot.
  for (zelk_name_list *n = zelk_nocrossref_list->list; n; n = n->next) names += std::string(n->name) + " ";
  EXPECT_EQ(names, ".a .b ");
}

TEST_F(Out, SegmentBreak) {
  // .t1 and .t2 share region A and .d is in B, so the rows can tell a change of region from a
  // change of flags.
  attach("MEMORY { A : ORIGIN = 0, LENGTH = 64K  B : ORIGIN = 0x10000, LENGTH = 64K }"
         " SECTIONS { .t1 : { *(.t1) } > A .t2 : { *(.t2) } > A .d : { *(.d) } > B }");
  // These records belong to no file. The script's statements, and through them the regions, are
  // found by section name, and .unknown has no statement.
  vexa_section t1{}, t2{}, d{}, x{};
  t1.name = ".t1";
  t1.flags = kCode;
  t2.name = ".t2";
  t2.flags = kData;
  d.name = ".d";
  x.name = ".unknown";
  vexa_link_info info{};
  // The first three rows cover an explicit request, no previous section, and two neighbours in one
  // region. Next, code_separate forces a break between .t2 and .t1, of which only .t1 has CODE.
  // Then .d after .t2 breaks because the region changes, and a section without a statement gives
  // no break.
  struct row {
    vexa_section *a, *b;
    bool asked, separate, want;
  } rows[] = {
      {&t2, &t1, true, false, true},   {&t2, nullptr, false, false, false}, {&t2, &t1, false, false, false},
      {&t2, &t1, false, true, true},   {&d, &t2, false, false, true},       {&x, &t1, false, false, false},
  };
  for (const row &r : rows) {
    info.code_separate = r.separate;
    EXPECT_EQ(zelk_segment_break(&info, zelk_output_handle, r.a, r.b, r.asked), r.want)
        << (r.a ? r.a->name : "-") << " after " << (r.b ? r.b->name : "-");
  }
}

TEST_F(Out, DiscardedLinkedToChainsDiscardTheirSections) {
  vexa *h = input("a.o", {{".text.a", kCode}, {".meta.a", kRodata}, {".meta.b", kRodata}, {".loop1", kRodata},
                          {".loop2", kRodata}, {".meta.c", kRodata}});
  // Stands in for the ELF reader by setting the target and also the mark on the file.
  auto link = [&](const char *from, const char *to) {
    elf_section_data *d = elf_section_data_of(section(h, from));
    ASSERT_NE(d, nullptr);
    d->linked_to = section(h, to);
    // The reader marks the file whenever it sets a link-order target.
    elf_tdata(h)->link_order_seen = 1;
  };
  // .meta.b reaches the discarded .text.a only through .meta.a, so the search has to follow the
  // whole chain. .loop1 and .loop2 point at each other, and .meta.c leads into that cycle.
  link(".meta.a", ".text.a");
  link(".meta.b", ".meta.a");
  link(".loop1", ".loop2");
  link(".loop2", ".loop1");
  link(".meta.c", ".loop1");
  section(h, ".text.a")->out_section = vexa_abs_section;
  zelk_elf_orphans_pending();
  EXPECT_EQ(section(h, ".meta.a")->out_section, vexa_abs_section);
  EXPECT_EQ(section(h, ".meta.b")->out_section, vexa_abs_section);
  // A cycle reaches no discarded section. The search must still end, and it must leave these
  // sections unassigned so that they can be placed later.
  EXPECT_EQ(section(h, ".loop1")->out_section, nullptr);
  EXPECT_EQ(section(h, ".loop2")->out_section, nullptr);
  EXPECT_EQ(section(h, ".meta.c")->out_section, nullptr);
}

TEST_F(Out, EmptyOutputSectionsLeaveTheFile) {
  vexa *a = input("a.o", {{".text", kCode}, {".e", kData}, {".linker", kData | LINKER_MADE}});
  // Sections made in memory start with size 0. Only .text gets contents, so .e counts as empty,
  // while .linker is just as empty but stays because of LINKER_MADE.
  section(a, ".text")->size = 4;
  attach("SECTIONS { .text : { *(.text) } .empty : { *(.e) } .sym : { s = .; } .made : { *(.linker) } }");
  expld.phase = phase_first;
  zelk_strip_empty_sections();
  EXPECT_EQ(file_order(), ".text .made");
  zelk_out_section *empty = zelk_out_section_lookup(".empty", 0, false);
  zelk_out_section *sym = zelk_out_section_lookup(".sym", 0, false);
  EXPECT_TRUE(empty->ignored);
  EXPECT_TRUE(empty->made_section->flags & EXCLUDE);
  // A statement that assigns a symbol still runs: it is not ignored.
  EXPECT_FALSE(sym->ignored);
  // The section leaves the file even though its statement is kept, so the two marks have to be
  // checked separately.
  EXPECT_TRUE(sym->made_section->flags & EXCLUDE);
  EXPECT_FALSE(zelk_out_section_lookup(".text", 0, false)->ignored);
}

TEST_F(Out, SysrootPrefixAndUniqueLists) {
  zelk_state.sysroot = "/root";
  // Each element that starts with a slash gets the prefix; the relative ones and the empty one
  // between the two colons stay as they are. The result is allocated, and the caller frees it.
  char *p = zelk_elf_prefix_sysroot("/lib:rel:/usr/lib::x");
  EXPECT_STREQ(p, "/root/lib:rel:/root/usr/lib::x");
  std::free(p);
  zelk_state.sysroot = "";
  p = zelk_elf_prefix_sysroot("/lib");
  EXPECT_STREQ(p, "/lib");
  std::free(p);
  // The list grows by reallocation, so its address is passed. Elements are compared whole: b is
  // added although ab already contains that letter, which a substring search would miss.
  char *list = nullptr;
  zelk_elf_append_unique(&list, "a");
  zelk_elf_append_unique(&list, "ab");
  zelk_elf_append_unique(&list, "a");
  zelk_elf_append_unique(&list, "b");
  zelk_elf_append_unique(&list, "ab");
  zelk_elf_append_unique(&list, "");
  EXPECT_STREQ(list, "a:ab:b");
  std::free(list);
}

TEST_F(Out, NeededSearchExpandsLibAndOriginAndSplitsAtEveryColon) {
  // The attempts are printed only in verbose mode, and that output is what shows how the path was
  // expanded.
  zelk_conf.verbose = 1;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  vexa needing{};
  // The needing file has a relative name, so ${ORIGIN} becomes the current directory followed by
  // /dir.
  needing.file_name = "dir/libx.so";
  zelk_needed_ref ref{&needing, "libm.so.6"};
  testing::internal::CaptureStdout();
  // The last argument picks the expansion of $LIB, lib64 for 64 and lib for 32. C: is split like
  // any other element and not read as a drive letter, which gives C and /x/$PLATFORM. The
  // unsupported token is reported and then left in the path as it stands.
  EXPECT_FALSE(zelkelf_search_needed("/nonexistent/$LIB:${ORIGIN}/lib:C:/x/$PLATFORM", &ref, 0, 64));
  std::string out = testing::internal::GetCapturedStdout();
  std::string want = "attempt to open /nonexistent/lib64/libm.so.6 failed\n"
                     "attempt to open " + std::string(cwd) + "/dir/lib/libm.so.6 failed\n"
                     "attempt to open C/libm.so.6 failed\n"
                     "unrecognised or unsupported token '$PLATFORM' in search path\n"
                     "attempt to open /x/$PLATFORM/libm.so.6 failed\n";
  EXPECT_EQ(out, want);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(zelkelf_search_needed("/nonexistent/$LIB", &ref, 0, 32));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "attempt to open /nonexistent/lib/libm.so.6 failed\n");
  EXPECT_FALSE(zelkelf_search_needed("", &ref, 0, 32));
  EXPECT_FALSE(zelkelf_search_needed(nullptr, &ref, 0, 32));
}

}  // namespace
