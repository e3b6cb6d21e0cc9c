// The assignment walk (data values, dot through output sections, the after-end flag),
// undefined symbols entered from the command line, start/stop symbols of sections, and
// common symbols given their space in alignment order.
#include <unistd.h>

#include <string>
#include <vector>

#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "support.h"
#include "zelk/zelkout.h"

namespace {

// Runs the link steps that give symbols and data their values, on small scripts and hand-made
// inputs. The fixture opens a scratch output, builds a link table from its target and stores both
// in the global link state. A test then enters symbols or parses a script, attaches the inputs
// where sections must exist, calls the step and looks the symbols up again. No layout is run, so
// section sizes and addresses are set by hand before the step that reads them.
class Assign : public testing::Test {
 protected:
  // The order matters: the resets come first, the table is made by the output handle's target, and
  // definedness is set up once the table exists.
  void SetUp() override {
    fresh_link();
    zelk_out_reset();
    zelk_assign_reset();
    out_path_ = temp();
    zelk_output_handle = vexa_open_for_write(out_path_.c_str(), "elf32-littleriscv");
    ASSERT_NE(zelk_output_handle, nullptr);
    ASSERT_TRUE(vexa_assign_format(zelk_output_handle, VEXA_FORMAT_OBJECT));
    zelk_link_info.output_handle = zelk_output_handle;
    zelk_link_info.link_table = zelk_output_handle->target->new_link_table(zelk_output_handle);
    ASSERT_NE(zelk_link_info.link_table, nullptr);
    zelk_definedness_init();
  }
  void TearDown() override {
    // The link state is global, so it is emptied here to keep pointers to this test's handle and
    // table out of the next one.
    zelk_link_info = vexa_link_info{};
    zelk_output_handle = nullptr;
    for (const std::string &p : paths_) unlink(p.c_str());
    unlink(out_path_.c_str());
  }
  std::string temp() {
    char path[] = "/tmp/zelkassignXXXXXX";
    // mkstemp creates the file and fills in the X's in place. Only the name is needed, so the
    // descriptor is closed at once and callers reopen the file by path.
    int fd = mkstemp(path);
    close(fd);
    return path;
  }
  // Builds an input without reading an object file: the handle is opened for writing on a scratch
  // path, and its sections get flags and a size but no contents. The name given to the statement
  // is the caller's, not the scratch path.
  vexa *input(const char *name, std::vector<std::pair<const char *, uint64_t>> sections) {
    std::string p = temp();
    paths_.push_back(p);
    vexa *h = vexa_open_for_write(p.c_str(), "elf32-littleriscv");
    EXPECT_TRUE(vexa_assign_format(h, VEXA_FORMAT_OBJECT));
    for (auto &s : sections) {
      vexa_section *sec = vexa_add_duplicate_section_flags(h, s.first, ALLOC | LOAD | CONTENTS | DATA);
      sec->size = s.second;
    }
    zelk_input_file *f = zelk_new_input_file(name, input_file, nullptr, nullptr);
    f->handle = h;
    zelk_add_loaded_file(f);
    return h;
  }
  // With create set, the caller gets an entry to fill in by hand and must set its state before
  // running a step.
  vexa_link_hash_entry *sym(const char *name, bool create = false) {
    return vexa_link_find_symbol(zelk_link_info.link_table, name, create, true, false);
  }
  // Tests use the result without a null check, so the name must be one that the parsed script
  // declares.
  zelk_out_section *os(const char *name) { return zelk_out_section_lookup(name, 0, false); }
  std::string out_path_;
  std::vector<std::string> paths_;
};

TEST_F(Assign, DataValuesAndDotThroughAnOutputSection) {
  ASSERT_EQ(parse_script("SECTIONS { .data 0x100 : { LONG(258) BYTE(1) QUAD(x) here = .; } x = 7; }"), 0);
  zelk_attach_inputs(zelk_statement_list.head, nullptr);
  vexa_section *data = os(".data")->made_section;
  ASSERT_NE(data, nullptr);
  data->address = 0x100;
  // 4 bytes for LONG, 1 for BYTE and 8 for QUAD make 13.
  data->size = 13;
  // x is read before the statement that assigns it: an earlier walk defines it.
  zelk_do_assignments(phase_assigning);
  ASSERT_NE(sym("x"), nullptr);
  ASSERT_EQ(sym("x")->state, LINK_DEFINED);
  zelk_do_assignments(phase_final);
  std::vector<uint64_t> values;
  // The assignment to here is also a child of .data, so the kind is checked before the cast.
  for (zelk_statement *s = os(".data")->children.head; s; s = s->next)
    if (s->kind == stmt_data) values.push_back(reinterpret_cast<zelk_stmt_data *>(s)->value);
  EXPECT_EQ(values, (std::vector<uint64_t>{258, 1, 7}));
  vexa_link_hash_entry *here = sym("here");
  ASSERT_NE(here, nullptr);
  ASSERT_EQ(here->state, LINK_DEFINED);
  // Adding the section's address makes the check hold whichever section the symbol is relative to:
  // 0x100 + 13 = 0x10d.
  EXPECT_EQ(here->u.def.value + here->u.def.section->address, 0x10du);
}

TEST_F(Assign, DataNamingAnUndefinedSymbolIsFatalInTheFinalPhaseOnly) {
  ASSERT_EQ(parse_script("SECTIONS { .data : { LONG(nowhere) } }"), 0);
  zelk_attach_inputs(zelk_statement_list.head, nullptr);
  // This earlier phase has to return normally although nowhere is undefined, since a later
  // statement could still define it.
  zelk_do_assignments(phase_assigning);
  // The evaluator stops at the undefined name before the value reaches the data statement.
  EXPECT_EXIT(zelk_do_assignments(phase_final), testing::ExitedWithCode(1),
              exact("zelk:s.ld:1: undefined symbol `nowhere' referenced in expression\n"));
}

TEST_F(Assign, EndAssignmentsMarkTheFollowingSectionsAfterTheEnd) {
  for (const char *end : {"_end", "__end", "end"}) {
    fresh_link();
    zelk_link_info.output_handle = zelk_output_handle;
    std::string script = "SECTIONS { .a : { *(.a) } " + std::string(end) + " = .; .b : { *(.b) } }";
    ASSERT_EQ(parse_script(script.c_str()), 0);
    // Marking needs only the parsed statements; no inputs are attached. The flag depends on
    // position: .a stands before the assignment and stays clear, .b stands after it and is set.
    zelk_do_assignments(phase_mark);
    EXPECT_FALSE(os(".a")->after_end) << end;
    EXPECT_TRUE(os(".b")->after_end) << end;
  }
}

TEST_F(Assign, CommandLineUndefinedSymbolsEnterTheTableOnce) {
  vexa_link_hash_entry *d = sym("defined", true);
  // Defined before the list is entered, so that the step meets an existing definition and has to
  // leave it alone.
  d->state = LINK_DEFINED;
  d->u.def.section = vexa_abs_section;
  zelk_add_undefined("defined", true);
  zelk_add_required("needed");
  zelk_enter_undefined_list();
  ASSERT_NE(sym("needed"), nullptr);
  EXPECT_EQ(sym("needed")->state, LINK_UNDEFINED);
  EXPECT_TRUE(sym("needed")->ref_regular_real);
  EXPECT_EQ(sym("defined")->state, LINK_DEFINED);
  ASSERT_NE(zelk_required_list, nullptr);
  EXPECT_STREQ(zelk_required_list->name, "needed");
  // Had the defined symbol been queued as well, the chain could have started with it, as it was
  // requested first.
  EXPECT_EQ(zelk_link_info.link_table->undefined_head, sym("needed"));
}

TEST_F(Assign, StartAndStopSymbolsOnlyForIdentifierNames) {
  input("a.o", {{"my_set", 12}, {".dot.set", 4}});
  // The table must already hold these names as undefined references. The third one has dots in its
  // section part, which no C identifier can have, so it stays undefined.
  for (const char *n : {"__start_my_set", "__stop_my_set", "__start_.dot.set"}) {
    vexa_link_hash_entry *h = sym(n, true);
    h->state = LINK_UNDEFINED;
    vexa_link_append_undefined(zelk_link_info.link_table, h);
  }
  ASSERT_EQ(parse_script("SECTIONS { my_set : { *(my_set) } }"), 0);
  zelk_attach_inputs(zelk_statement_list.head, nullptr);
  zelk_start_stop_init();
  EXPECT_EQ(sym("__start_my_set")->state, LINK_DEFINED);
  EXPECT_EQ(sym("__stop_my_set")->state, LINK_DEFINED);
  EXPECT_EQ(sym("__start_.dot.set")->state, LINK_UNDEFINED);
  vexa_section *out = os("my_set")->made_section;
  ASSERT_NE(out, nullptr);
  // Set after the first definition of the symbols and before the finish step, which places start
  // at offset 0 and stop at the section's size, 12.
  out->size = 12;
  zelk_start_stop_undo();
  zelk_start_stop_finish();
  EXPECT_EQ(sym("__start_my_set")->u.def.section, out);
  EXPECT_EQ(sym("__start_my_set")->u.def.value, 0u);
  EXPECT_EQ(sym("__stop_my_set")->u.def.section, out);
  EXPECT_EQ(sym("__stop_my_set")->u.def.value, 12u);
}

TEST_F(Assign, SizeofSymbolsTakeTheSizeOfTheirOutputSection) {
  input("a.o", {{"blob", 24}});
  vexa_link_hash_entry *h = sym(".sizeof.blob", true);
  h->state = LINK_UNDEFINED;
  vexa_link_append_undefined(zelk_link_info.link_table, h);
  ASSERT_EQ(parse_script("SECTIONS { blob : { *(blob) } }"), 0);
  zelk_attach_inputs(zelk_statement_list.head, nullptr);
  os("blob")->made_section->size = 24;
  zelk_startof_sizeof_init();
  zelk_start_stop_finish();
  ASSERT_EQ(sym(".sizeof.blob")->state, LINK_DEFINED);
  // A size is a plain number and not an address, so the symbol is absolute and does not move with
  // blob.
  EXPECT_EQ(sym(".sizeof.blob")->u.def.section, vexa_abs_section);
  EXPECT_EQ(sym(".sizeof.blob")->u.def.value, 24u);
}

TEST_F(Assign, CommonsSortedByAlignment) {
  // Offsets follow from rounding up to each alignment. Descending: b 0-16, d 16-24, a 24-28, c at
  // 28. Ascending: c at 0, a rounded from 1 up to 4, d at 8, b at 16.
  struct row {
    int sort;
    uint64_t a, b, c, d;  // expected offsets in the common section
  } rows[] = {
      {2, 24, 0, 28, 16},  // descending: 16-byte b, 8-byte d, 4-byte a, then c
      {1, 4, 16, 0, 8},    // ascending: c, a, d, b
  };
  for (const row &r : rows) {
    fresh_link();
    zelk_link_info.output_handle = zelk_output_handle;
    zelk_link_info.link_table = zelk_output_handle->target->new_link_table(zelk_output_handle);
    vexa *h = input("c.o", {{"COMMON", 0}});
    vexa_section *common = vexa_find_section_named(h, "COMMON");
    struct sym_spec {
      const char *name;
      // The alignment is given as a power of two, so 4 means 16 bytes.
      uint32_t power;
      uint64_t size;
    } specs[] = {{"a", 2, 4}, {"b", 4, 16}, {"c", 0, 1}, {"d", 3, 8}};
    // Sized in full at the start, because the entries keep pointers into it and growth would move
    // the records. It has to outlive the allocation call.
    std::vector<vexa_link_common_record> records(4);
    for (int i = 0; i < 4; ++i) {
      vexa_link_hash_entry *e = sym(specs[i].name, true);
      records[i] = {specs[i].power, common};
      e->state = LINK_COMMON;
      e->u.common.info = &records[i];
      e->u.common.size = specs[i].size;
    }
    // Made here by hand: the table is told, as its own adder tells it.
    zelk_link_info.link_table->commons_made = 1;
    zelk_conf.sort_common = r.sort;
    zelk_allocate_commons();
    uint64_t want[] = {r.a, r.b, r.c, r.d};
    for (int i = 0; i < 4; ++i) {
      vexa_link_hash_entry *e = sym(specs[i].name);
      ASSERT_EQ(e->state, LINK_DEFINED) << specs[i].name;
      EXPECT_EQ(e->u.def.section, common);
      EXPECT_EQ(e->u.def.value, want[i]) << specs[i].name << " sort " << r.sort;
    }
  }
}

TEST_F(Assign, NoCommonsAllocatedInARelocatableLinkUnlessForced) {
  vexa *h = input("c.o", {{"COMMON", 0}});
  vexa_link_common_record record{2, vexa_find_section_named(h, "COMMON")};
  vexa_link_hash_entry *e = sym("c", true);
  e->state = LINK_COMMON;
  e->u.common.info = &record;
  e->u.common.size = 4;
  zelk_link_info.link_table->commons_made = 1;
  zelk_opts.relocatable = 1;
  zelk_allocate_commons();
  // The first call must leave the entry untouched, which is also what lets the second call
  // allocate the same symbol once the option is set.
  EXPECT_EQ(e->state, LINK_COMMON);
  zelk_opts.force_common = 1;
  zelk_allocate_commons();
  EXPECT_EQ(e->state, LINK_DEFINED);
}

}  // namespace
