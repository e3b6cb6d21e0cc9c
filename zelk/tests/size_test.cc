// Section sizing: padding for input alignment and for dot moves, load addresses that keep
// the run-time distance, sections placed backwards, the data-segment adjustment, and the
// link-phase checks that read the sized sections (program headers, addresses, entry).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>

#include "support.h"
#include "zelk/zelkphase.h"

namespace {

// A fresh link with an ELF output in a scratch directory; output sections are made for
// every statement of the script (the placement code normally does that).
class Sized : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelk-size-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fresh_link();
    zelk_phase_reset();
    zelk_size_reset();
    zelk_callbacks_reset();
    out_ = vexa_open_for_write((dir_ + "/out").c_str(), "elf32-littleriscv");
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(vexa_assign_format(out_, VEXA_FORMAT_OBJECT));
    zelk_output_handle = out_;
    zelk_link_info.output_handle = out_;
    in_ = vexa_open_for_write((dir_ + "/in.o").c_str(), "elf32-littleriscv");
    ASSERT_NE(in_, nullptr);
    ASSERT_TRUE(vexa_assign_format(in_, VEXA_FORMAT_OBJECT));
  }
  void TearDown() override {
    zelk_output_handle = nullptr;
    vexa_close_without_writing(in_);
    vexa_close_without_writing(out_);
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
  }

  // Parses the script and gives each output-section statement an output section.
  void model(const char *script, uint32_t flags = ALLOC | LOAD | CONTENTS) {
    ASSERT_EQ(parse_script(script), 0);
    for (zelk_statement *s = zelk_os_list.head; s;
         s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_out_section *>(s)->next)) {
      auto *os = reinterpret_cast<zelk_out_section *>(s);
      if (os == zelk_abs_output_section) continue;
      os->made_section = vexa_add_new_section_flags(out_, os->name, flags);
      ASSERT_NE(os->made_section, nullptr);
      os->made_section->user_data = os;
    }
    zelk_eval_regions();
    zelk_reset_regions();
  }

  // Appends an input section of this size and alignment to an output section's list.
  vexa_section *input(const char *os_name, const char *name, uint64_t size, uint32_t align) {
    zelk_out_section *os = zelk_out_section_lookup(os_name, 0, false);
    EXPECT_NE(os, nullptr);
    vexa_section *s = vexa_add_new_section_flags(in_, name, ALLOC | LOAD | CONTENTS);
    s->size = size;
    s->align_log2 = align;
    s->out_section = os->made_section;
    push_stat_ptr(&os->children);
    auto *st = reinterpret_cast<zelk_stmt_input_section *>(
        zelk_stmt_new(stmt_input_section, sizeof(zelk_stmt_input_section)));
    st->section = s;
    pop_stat_ptr();
    return s;
  }

  vexa_section *out_section(const char *name) { return vexa_find_section_named(out_, name); }

  std::string dir_;
  vexa *out_ = nullptr;
  vexa *in_ = nullptr;
};

std::vector<zelk_stmt_padding *> paddings(zelk_statement *first) {
  std::vector<zelk_stmt_padding *> v;
  for (zelk_statement *s = first; s; s = s->next)
    if (s->kind == stmt_padding) v.push_back(reinterpret_cast<zelk_stmt_padding *>(s));
  return v;
}

TEST_F(Sized, InputAlignmentInsertsPaddingThatShrinksAgain) {
  model("SECTIONS { .data 0x1000 : { BYTE(1) SHORT(2) } }");
  vexa_section *in = input(".data", ".data.in", 8, 4);
  zelk_size_sections(nullptr, false);
  vexa_section *data = out_section(".data");
  zelk_out_section *os = zelk_out_section_lookup(".data", 0, false);
  auto pads = paddings(os->children.head);
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0]->size, 13u);
  EXPECT_EQ(pads[0]->output_offset, 3u);
  EXPECT_EQ(in->offset_in_output, 16u);
  EXPECT_EQ(data->address, 0x1000u);
  EXPECT_EQ(data->size, 24u);
  EXPECT_EQ(data->align_log2, 4u);

  // When the data before it no longer needs padding the same statement is reused at size 0.
  reinterpret_cast<zelk_stmt_data *>(os->children.head)->type = zelk_tok::QUAD;
  reinterpret_cast<zelk_stmt_data *>(os->children.head->next)->type = zelk_tok::QUAD;
  zelk_reset_regions();
  zelk_size_sections(nullptr, false);
  pads = paddings(os->children.head);
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0]->size, 0u);
  EXPECT_EQ(in->offset_in_output, 16u);
  EXPECT_EQ(data->size, 24u);
}

TEST_F(Sized, DotMoveInsideASectionPadsAndAllocates) {
  model("SECTIONS { .note 0x2000 : { LONG(1) . += 0x100; LONG(2) } }", CONTENTS);
  zelk_size_sections(nullptr, false);
  vexa_section *note = out_section(".note");
  zelk_out_section *os = zelk_out_section_lookup(".note", 0, false);
  auto pads = paddings(os->children.head);
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0]->size, 0x100u);
  EXPECT_EQ(pads[0]->output_offset, 4u);
  EXPECT_EQ(note->size, 0x108u);
  EXPECT_NE(note->flags & ALLOC, 0u);
  // The padding follows the assignment, so the second LONG lands after it.
  auto *second = reinterpret_cast<zelk_stmt_data *>(pads[0]->header.next);
  ASSERT_EQ(second->header.kind, stmt_data);
  EXPECT_EQ(second->output_offset, 0x104u);

  // A no-load statement takes no room, so the move does not allocate it.
  fresh_link();
  model("SECTIONS { .info 0 (INFO) : { . += 0x10; } }", CONTENTS);
  zelk_size_sections(nullptr, false);
  EXPECT_EQ(out_section(".info")->flags & ALLOC, 0u);
}

TEST_F(Sized, LoadAddressesKeepTheRunTimeDistance) {
  model("SECTIONS { .a 0x1000 : AT(0x8000) { LONG(1) } .b : { LONG(2) SHORT(3) } .c : { BYTE(4) } }");
  zelk_size_sections(nullptr, false);
  vexa_section *a = out_section(".a"), *b = out_section(".b"), *c = out_section(".c");
  EXPECT_EQ(a->address, 0x1000u);
  EXPECT_EQ(a->load_address, 0x8000u);
  EXPECT_EQ(b->address, 0x1004u);
  EXPECT_EQ(b->load_address, 0x8004u);
  EXPECT_EQ(c->address, 0x100au);
  EXPECT_EQ(c->load_address, 0x800au);
}

TEST_F(Sized, SectionPlacedBackwardsKeepsItsRunTimeAddress) {
  model("SECTIONS { .hi 0x4000 : AT(0x9000) { LONG(1) } .lo 0x1000 : { LONG(2) } }");
  testing::internal::CaptureStderr();
  zelk_size_sections(nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: warning: dot moved backwards before `.lo'\n");
  EXPECT_EQ(out_section(".lo")->load_address, 0x1000u);

  // Without a different load address before it there is nothing to warn about.
  fresh_link();
  zelk_size_reset();
  model("SECTIONS { .hi2 0x4000 : { LONG(1) } .lo2 0x1000 : { LONG(2) } }");
  testing::internal::CaptureStderr();
  zelk_size_sections(nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out_section(".lo2")->load_address, 0x1000u);
}

TEST_F(Sized, StartMovedByAlignmentWarnsForAddressedSections) {
  model("SECTIONS { .t 0x1001 : ALIGN(16) { LONG(1) } }");
  testing::internal::CaptureStderr();
  zelk_size_sections(nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: warning: start of section .t changed by 15\n");
  EXPECT_EQ(out_section(".t")->address, 0x1010u);
  // A later pass that finds the same start says nothing.
  testing::internal::CaptureStderr();
  zelk_reset_regions();
  zelk_size_sections(nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Sized, NoRegionForALoadableSectionIsAnErrorOnce) {
  model("MEMORY { ram : ORIGIN = 0x80000000, LENGTH = 64K }\n"
        "SECTIONS { .a : { LONG(1) } > ram .b : { LONG(2) } }");
  // .b has no region while others exist: with --check-sections in force that stops the link.
  EXPECT_EXIT(zelk_size_sections(nullptr, true), testing::ExitedWithCode(1),
              exact("zelk: error: no memory region specified for loadable section `.b'\n"));
  zelk_opts.check_section_addresses = 0;
  testing::internal::CaptureStderr();
  zelk_size_sections(nullptr, true);
  zelk_reset_regions();
  zelk_size_sections(nullptr, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: warning: no memory region specified for loadable section `.b'\n");
}

TEST_F(Sized, RegionOverflowIsReportedByTheAddressCheck) {
  model("MEMORY { RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 4 }\n"
        "SECTIONS { .text : { LONG(1) LONG(2) } > RAM .data : { LONG(3) } > RAM }");
  testing::internal::CaptureStderr();
  zelk_size_sections(nullptr, true);
  zelk_check_section_addresses();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "zelk: " + dir_ + "/out section `.text' will not fit in region `RAM'\n"
            "zelk: region `RAM' overflowed by 8 bytes\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST_F(Sized, DataSegmentEndSavesAPage) {
  // With 64K pages and 4K common pages, .data first starts at 0x20004 and ends at 0x21004:
  // two partly used 4K pages. Moving it to 0x21000 leaves it one.
  model("SECTIONS { .text 0x10000 : { LONG(1) } "
        ". = DATA_SEGMENT_ALIGN(0x10000, 0x1000); .data : { . = . + 0xffc; LONG(2) } "
        ". = DATA_SEGMENT_END(.); }");
  zelk_size_sections(nullptr, false);
  EXPECT_EQ(expld.dataseg.phase, dataseg_adjust);
  EXPECT_EQ(out_section(".data")->address, 0x21000u);
  EXPECT_EQ(out_section(".data")->size, 0x1000u);
}

TEST_F(Sized, DataSegmentInOnePageStaysPut) {
  model("SECTIONS { .text 0x10000 : { LONG(1) } "
        ". = DATA_SEGMENT_ALIGN(0x10000, 0x1000); .data : { LONG(2) } "
        ". = DATA_SEGMENT_END(.); }");
  zelk_size_sections(nullptr, false);
  EXPECT_EQ(expld.dataseg.phase, dataseg_done);
  EXPECT_EQ(out_section(".data")->address, 0x20004u);
}

TEST_F(Sized, AddressesThatWrapOrOverlapFailTheLink) {
  model("SECTIONS { .a 0xfffffff0 : { QUAD(1) QUAD(2) QUAD(3) } .b 0x100 : { LONG(1) } .c 0x102 : { LONG(1) } }");
  zelk_size_sections(nullptr, false);
  testing::internal::CaptureStderr();
  zelk_check_section_addresses();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: section .a VMA wraps around address space\n"
            "zelk: section .c LMA [0000000000000102,0000000000000105] overlaps section .b LMA "
            "[0000000000000100,0000000000000103]\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST_F(Sized, EntryFallsBackToNumberOrText) {
  model("SECTIONS { .text 0x2000 : { LONG(1) } }");
  zelk_size_sections(nullptr, false);
  zelk_add_entry("0x1000", false);
  testing::internal::CaptureStderr();
  zelk_set_entry_point();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out_->entry_address, 0x1000u);

  zelk_add_entry("nowhere", false);
  testing::internal::CaptureStderr();
  zelk_set_entry_point();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: warning: cannot find entry symbol nowhere; defaulting to 0000000000002000\n");
  EXPECT_EQ(out_->entry_address, 0x2000u);

  // The default name warns only when asked for by name.
  zelk_entry_symbol = nullptr;
  testing::internal::CaptureStderr();
  zelk_set_entry_point();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out_->entry_address, 0x2000u);
}

TEST_F(Sized, EntryWithoutTextSetsNothing) {
  model("SECTIONS { .data 0x2000 : { LONG(1) } }");
  zelk_size_sections(nullptr, false);
  zelk_add_entry("nowhere", false);
  testing::internal::CaptureStderr();
  zelk_set_entry_point();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: warning: cannot find entry symbol nowhere; not setting start address\n");
}

TEST_F(Sized, RelocatableGcNeedsARoot) {
  model("SECTIONS { .text 0 : { LONG(1) } }");
  zelk_opts.relocatable = 1;
  zelk_link_info.gc_sections = 1;
  EXPECT_EXIT(zelk_set_entry_point(), testing::ExitedWithCode(1),
              exact("zelk: gc-sections requires either an entry or an undefined symbol\n"));
}

TEST_F(Sized, ProgramHeadersNameExistingHeaders) {
  model("PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; }\n"
        "SECTIONS { .text 0x10000 : { LONG(1) } :text .data : { LONG(2) } :nope .bss : { LONG(3) } :NONE }");
  ASSERT_NE(zelk_phdr_list, nullptr);
  ASSERT_NE(zelk_phdr_list->next, nullptr);
  EXPECT_STREQ(zelk_phdr_list->name, "text");
  EXPECT_EQ(zelk_phdr_list->type, 1u);
  EXPECT_EQ(zelk_phdr_list->filehdr, 1u);
  EXPECT_EQ(zelk_phdr_list->next->phdrs, 0u);
  zelk_size_sections(nullptr, false);
  testing::internal::CaptureStderr();
  zelk_record_phdrs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: section `.data' assigned to non-existent phdr `nope'\n");
}

TEST_F(Sized, FileHeaderAfterAPlainLoadIsRefusedOnce) {
  testing::internal::CaptureStderr();
  model("PHDRS { a PT_LOAD; b PT_LOAD FILEHDR; c PT_LOAD PHDRS; }");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "zelk:s.ld:1: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n");
}

TEST_F(Sized, SectionsBeforeTheFirstHeaderListJoinTheFirstOneNamed) {
  // .a names no header and comes first: it takes the first later list (data); .c inherits
  // from .b; the interpreter header takes no orphans.
  model("PHDRS { interp PT_INTERP; data PT_LOAD FLAGS(6) AT(0x9000); }\n"
        "SECTIONS { .a 0x1000 : { LONG(1) } .b : { LONG(2) } :data .c : { LONG(3) } }");
  zelk_size_sections(nullptr, false);
  testing::internal::CaptureStderr();
  zelk_record_phdrs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  vexa_segment_record *m = elf_tdata(out_)->output->segment_map;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->seg_type, 3u);
  EXPECT_EQ(m->section_count, 0u);
  ASSERT_NE(m->next_record, nullptr);
  m = m->next_record;
  EXPECT_EQ(m->seg_type, 1u);
  EXPECT_TRUE(m->flags_given);
  EXPECT_EQ(m->seg_flags, 6u);
  EXPECT_TRUE(m->phys_address_given);
  EXPECT_EQ(m->phys_address, 0x9000u);
  ASSERT_EQ(m->section_count, 3u);
  EXPECT_STREQ(m->section_list[0]->name, ".a");
  EXPECT_STREQ(m->section_list[1]->name, ".b");
  EXPECT_STREQ(m->section_list[2]->name, ".c");
}

TEST_F(Sized, HeadersWithoutAnyAssignedSectionStopTheLink) {
  model("PHDRS { data PT_LOAD; } SECTIONS { .a 0x1000 : { LONG(1) } }");
  zelk_size_sections(nullptr, false);
  EXPECT_EXIT(zelk_record_phdrs(), testing::ExitedWithCode(1), exact("zelk: no sections assigned to phdrs\n"));
}

// A relocatable link under the built-in script keeps the layout of its last sizing pass,
// each output section taking its size as its size before relaxation. The pass takes them
// as it sizes; a statement with a section that the pass did not size (its constraint
// failed) and that holds a size has the layout made again, which empties that section.
class KeptLayout : public Sized {
 protected:
  // Three statements, each with a section made the placement code's way; the last one's
  // constraint failed after it was given a size, when `skip_last`.
  void run(bool skip_last) {
    ASSERT_EQ(parse_script("SECTIONS { .a : { } .b : { } .c : { } }"), 0);
    zelk_script_file_read = 0;
    for (const char *name : {".a", ".b", ".c"}) {
      zelk_out_section *os = zelk_out_section_lookup(name, 0, false);
      ASSERT_NE(os, nullptr);
      zelk_make_output_section(os, ALLOC | LOAD | CONTENTS);
      ASSERT_NE(os->made_section, nullptr);
      // As placing the input sections below would have raised it.
      os->made_section->align_log2 = 2;
    }
    zelk_eval_regions();
    zelk_reset_regions();
    input(".a", ".a.in", 8, 2);
    input(".b", ".b.in", 4, 2);
    input(".c", ".c.in", 16, 2);
    if (skip_last) {
      zelk_out_section_lookup(".c", 0, false)->constraint = -1;
      out_section(".c")->size = 16;
    }
    zelk_opts.relocatable = 1;
    zelk_link_info.relax_passes = 0;
    zelk_size_sections(nullptr, false);
    zelk_relax_sections(false);
  }
};

TEST_F(KeptLayout, EverySectionSizedKeepsTheSizesAsTheSizesBeforeRelaxation) {
  run(false);
  for (auto [name, size] : {std::pair<const char *, uint64_t>{".a", 8}, {".b", 4}, {".c", 16}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(out_section(name)->size, size);
    EXPECT_EQ(out_section(name)->raw_size, size);
  }
}

TEST_F(KeptLayout, ASectionLeftUnsizedHasTheLayoutMadeAgain) {
  run(true);
  EXPECT_EQ(out_section(".a")->size, 8u);
  EXPECT_EQ(out_section(".a")->raw_size, 8u);
  EXPECT_EQ(out_section(".b")->size, 4u);
  // The reset took its size as the size before relaxation and emptied it; no pass sized it.
  EXPECT_EQ(out_section(".c")->raw_size, 16u);
  EXPECT_EQ(out_section(".c")->size, 0u);
}

}  // namespace
