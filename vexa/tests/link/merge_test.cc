// Section merging of string sections made by the built assembler.

#include "generic_link_support.h"

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>
#include <vexa/io.h>
#include <vexa/link/merge.h>

using generic_link::GLink;

namespace {

// "xy" at 0, "ab" at 3 that needs alignment 1, padding at 6 and 7, and a copy of "ab" at 8
// that needs alignment 4: the first "ab" is retired for the copy.
constexpr const char *kRetiredAb =
    ".section .rodata.str1.1,\"aMS\",@progbits,1\n.p2align 2\n"
    ".string \"xy\"\n.string \"ab\"\n.byte 0,0\n.string \"ab\"\n";

class Merge : public generic_link::ScratchLink {
 protected:
  vexa *open(GLink &l, const char *name) { return open_object(l, name); }
  // Bytes the output file holds after the merged pieces of `s` were written at offset 0.
  std::vector<uint8_t> written(GLink &l, vexa_section *s, void *info) {
    s->out_section->file_position = 0;
    s->offset_in_output = 0;
    EXPECT_TRUE(_vexa_write_merged_section(l.output, s, info));
    vexa_file_flush(l.output);
    std::ifstream in(l.path("out"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The two objects' ".rodata.str1.1" sections, each registered for merging into one output
  // section and merged; what a test reads afterwards.
  struct TwoMerged {
    vexa_section *first = nullptr, *second = nullptr;
    void *first_info = nullptr, *second_info = nullptr;
    vexa_merge_group *groups = nullptr;
  };
  // In the order a structured binding names them.
  static_assert(sizeof(TwoMerged) == 5 * sizeof(void *));
  void merge_two(GLink &l, const char *first, const char *second, TwoMerged *m) {
    vexa *a = open(l, first);
    vexa *b = open(l, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    vexa_section *out = vexa_add_new_section_flags(l.output, ".rodata", CONTENTS | ALLOC);
    m->first = vexa_find_section_named(a, ".rodata.str1.1");
    m->second = vexa_find_section_named(b, ".rodata.str1.1");
    ASSERT_NE(m->first, nullptr);
    ASSERT_NE(m->second, nullptr);
    m->first->out_section = m->second->out_section = out;
    ASSERT_TRUE(_vexa_add_merge_section(a, &m->groups, m->first, &m->first_info));
    ASSERT_TRUE(_vexa_add_merge_section(b, &m->groups, m->second, &m->second_info));
    ASSERT_TRUE(_vexa_finish_section_merging(l.output, &l.info, m->groups, nullptr));
  }
};

TEST_F(Merge, TailsAreSharedAcrossInputs) {
  ASSERT_TRUE(assemble("a.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"abc\"\n"));
  ASSERT_TRUE(assemble("b.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"bc\"\n"));
  GLink l;
  vexa *a = open(l, "a.o");
  vexa *b = open(l, "b.o");
  vexa_section *out = vexa_add_new_section_flags(l.output, ".rodata", CONTENTS | ALLOC);
  vexa_section *sa = vexa_find_section_named(a, ".rodata.str1.1");
  vexa_section *sb = vexa_find_section_named(b, ".rodata.str1.1");
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  ASSERT_NE(sa->flags & MERGEABLE, 0u);
  sa->out_section = sb->out_section = out;
  vexa_merge_group *groups = nullptr;
  void *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(_vexa_add_merge_section(a, &groups, sa, &ia));
  ASSERT_TRUE(_vexa_add_merge_section(b, &groups, sb, &ib));
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  ASSERT_TRUE(_vexa_finish_section_merging(l.output, &l.info, groups, nullptr));
  EXPECT_EQ(sa->size, 4u);
  EXPECT_NE(sb->flags & EXCLUDE, 0u);
  EXPECT_EQ(sa->flags & EXCLUDE, 0u);
  vexa_section *s = sb;
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ib, 0), 1u);
  EXPECT_EQ(s, sa);
  s = sb;
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ib, 2), 3u);
  EXPECT_EQ(written(l, sa, ia), (std::vector<uint8_t>{0x61, 0x62, 0x63, 0x00}));
  EXPECT_TRUE(_vexa_write_merged_section(l.output, sb, ib));  // carries nothing
  // The raw size itself maps without a message, one byte more reports it.
  s = sb;
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ib, sb->raw_size), 0u);
  EXPECT_TRUE(l.messages.empty());
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ib, sb->raw_size + 1), 0u);
  EXPECT_EQ(l.messages, std::vector<std::string>{"b.o: access beyond end of merged section (4)"});
  _vexa_merge_groups_release(groups);
}

TEST_F(Merge, RelocationsAgainstMergedSectionSymbolsFollowTheirString) {
  ASSERT_TRUE(assemble("a.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"abc\"\n"));
  ASSERT_TRUE(assemble("b.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"bc\"\n"));
  GLink l;
  vexa *a = open(l, "a.o");
  vexa *b = open(l, "b.o");
  vexa_section *out = vexa_add_new_section_flags(l.output, ".rodata", CONTENTS | ALLOC);
  out->address = 0x1000;
  vexa_section *sa = vexa_find_section_named(a, ".rodata.str1.1");
  vexa_section *sb = vexa_find_section_named(b, ".rodata.str1.1");
  sa->out_section = sb->out_section = out;
  vexa_merge_group *groups = nullptr;
  ASSERT_TRUE(_vexa_add_merge_section(a, &groups, sa, &static_cast<elf_section_data *>(sa->format_section_data)->sec_info));
  ASSERT_TRUE(_vexa_add_merge_section(b, &groups, sb, &static_cast<elf_section_data *>(sb->format_section_data)->sec_info));
  sa->info_kind = sb->info_kind = SECTION_INFO_MERGE;
  ASSERT_TRUE(_vexa_finish_section_merging(l.output, &l.info, groups, nullptr));
  sb->offset_in_output = 4;
  // "bc" at b's offset 0, through b's section symbol, now lives at a's offset 1.
  elf_sym_entry section_symbol{};
  section_symbol.st_info = 3;  // STT_SECTION
  elf_reloc_entry reloc{0, 0, 0};
  vexa_section *s = sb;
  EXPECT_EQ(vexa_elf_local_symbol_reloc_value(l.output, &section_symbol, &s, &reloc), 0x1004u);
  EXPECT_EQ(s, sa);
  EXPECT_EQ(sb->kept_twin, sa);
  EXPECT_EQ(reloc.r_addend, 0x1001 - 0x1004);
  s = sb;
  EXPECT_EQ(vexa_elf_local_symbol_merged_offset(b, &section_symbol, &s, 1), 2u);
  EXPECT_EQ(s, sa);
  // Outside merged sections the offset is the value plus the addend.
  vexa_section *text = vexa_find_section_named(a, ".text");
  ASSERT_NE(text, nullptr);
  section_symbol.st_value = 8;
  EXPECT_EQ(vexa_elf_local_symbol_merged_offset(a, &section_symbol, &text, 4), 12u);
  _vexa_merge_groups_release(groups);
}

TEST_F(Merge, AlignmentRetiresPiecesAndPaddingMapsToATerminator) {
  // "ab" at offset 3 needs alignment 1, the copy at 8 alignment 4: the first is retired.
  ASSERT_TRUE(assemble("a.o", kRetiredAb));
  // Padding after the last string at an offset that is no multiple of the alignment.
  ASSERT_TRUE(assemble("p.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.p2align 3\n"
                              ".string \"abc\"\n.byte 0,0,0,0\n"));
  GLink l;
  TwoMerged m;
  ASSERT_NO_FATAL_FAILURE(merge_two(l, "a.o", "p.o", &m));
  auto &[sa, sp, ia, ip, groups] = m;
  ASSERT_EQ(sa->align_log2, 2u);
  ASSERT_EQ(sp->align_log2, 3u);
  vexa_section *s = sa;
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ia, 3), 4u);
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ia, 8), 4u);
  EXPECT_EQ(written(l, sa, ia), (std::vector<uint8_t>{'x', 'y', 0, 0, 'a', 'b', 0}));
  s = sp;
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ip, 5), 3u);
  EXPECT_EQ(s, sp);
  _vexa_merge_groups_release(groups);
}

TEST_F(Merge, SectionsThatStayUnmerged) {
  // A section with relocations keeps its bytes as they are.
  ASSERT_TRUE(assemble("rel.o", ".section .rodata.cst8,\"aM\",@progbits,8\n.quad elsewhere\n"));
  GLink l;
  vexa *h = open(l, "rel.o");
  vexa_section *s = vexa_find_section_named(h, ".rodata.cst8");
  ASSERT_NE(s, nullptr);
  vexa_merge_group *groups = nullptr;
  void *info = nullptr;
  EXPECT_TRUE(_vexa_add_merge_section(h, &groups, s, &info));
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(groups, nullptr);
}

TEST_F(Merge, FixedSizeEntriesAreStoredOnceAndMapped) {
  // The constants a compiler puts in .rodata.cst8: b's 2 is a's second entry.
  ASSERT_TRUE(assemble("a.o", ".section .rodata.cst8,\"aM\",@progbits,8\n.p2align 3\n.quad 1\n.quad 2\n"));
  ASSERT_TRUE(assemble("b.o", ".section .rodata.cst8,\"aM\",@progbits,8\n.p2align 3\n.quad 2\n.quad 3\n"));
  GLink l;
  vexa *a = open(l, "a.o");
  vexa *b = open(l, "b.o");
  vexa_section *out = vexa_add_new_section_flags(l.output, ".rodata", CONTENTS | ALLOC);
  vexa_section *sa = vexa_find_section_named(a, ".rodata.cst8");
  vexa_section *sb = vexa_find_section_named(b, ".rodata.cst8");
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  sa->out_section = sb->out_section = out;
  vexa_merge_group *groups = nullptr;
  void *ia = nullptr, *ib = nullptr;
  ASSERT_TRUE(_vexa_add_merge_section(a, &groups, sa, &ia));
  ASSERT_TRUE(_vexa_add_merge_section(b, &groups, sb, &ib));
  ASSERT_TRUE(_vexa_finish_section_merging(l.output, &l.info, groups, nullptr));
  EXPECT_EQ(sa->size, 16u);
  EXPECT_EQ(sb->size, 8u);
  EXPECT_EQ(sb->flags & EXCLUDE, 0u);
  struct Case {
    vexa_section *from;
    void *info;
    uint64_t offset;
    vexa_section *to;
    uint64_t mapped;
  };
  for (const Case &c : {Case{sa, ia, 0, sa, 0}, Case{sa, ia, 12, sa, 12}, Case{sb, ib, 0, sa, 8},
                        Case{sb, ib, 4, sa, 12}, Case{sb, ib, 8, sb, 0}, Case{sb, ib, 15, sb, 7}}) {
    vexa_section *s = c.from;
    EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, c.info, c.offset), c.mapped) << c.offset;
    EXPECT_EQ(s, c.to) << c.offset;
  }
  EXPECT_EQ(written(l, sb, ib), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
  _vexa_merge_groups_release(groups);
}

TEST_F(Merge, AlignedPaddingAfterStringsIsOneEmptyPiece) {
  // The zeros at offset 4 (a multiple of the alignment) become one empty string of that alignment.
  ASSERT_TRUE(assemble("a.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.p2align 2\n"
                              ".string \"abc\"\n.byte 0,0,0,0\n"));
  GLink l;
  vexa *a = open(l, "a.o");
  vexa_section *out = vexa_add_new_section_flags(l.output, ".rodata", CONTENTS | ALLOC);
  vexa_section *sa = vexa_find_section_named(a, ".rodata.str1.1");
  sa->out_section = out;
  vexa_merge_group *groups = nullptr;
  void *ia = nullptr;
  ASSERT_TRUE(_vexa_add_merge_section(a, &groups, sa, &ia));
  ASSERT_TRUE(_vexa_finish_section_merging(l.output, &l.info, groups, nullptr));
  vexa_section *s = sa;
  EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, ia, 4), 4u);
  EXPECT_EQ(s, sa);
  // "abc" and its terminator, the empty piece at 4, and the size rounded up to the alignment.
  EXPECT_EQ(sa->size, 8u);
  EXPECT_EQ(written(l, sa, ia), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
  _vexa_merge_groups_release(groups);
}

TEST_F(Merge, PieceStartsAnswerAsTheSearchByText) {
  // a: "xy" at 0, "ab" at 3 (retired by its aligned copy at 8), padding at 6 and 7, "ab" at 8.
  ASSERT_TRUE(assemble("a.o", kRetiredAb));
  // b: "xy" again (a duplicate of a's) at 0, "b" (a tail of "ab") at 3, padding, "zzz" at 8, padding.
  ASSERT_TRUE(assemble("b.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.p2align 2\n"
                              ".string \"xy\"\n.string \"b\"\n.p2align 2\n.string \"zzz\"\n.byte 0,0,0\n"));
  GLink l;
  TwoMerged m;
  ASSERT_NO_FATAL_FAILURE(merge_two(l, "a.o", "b.o", &m));
  auto &[sa, sb, ia, ib, groups] = m;
  auto *info_a = static_cast<vexa_merge_section_info *>(ia);
  auto *info_b = static_cast<vexa_merge_section_info *>(ib);
  // a's walk: "xy", "ab", "ab"; b's: "xy", "b", "zzz" and the empty string at 12.
  ASSERT_NE(info_a->starts, nullptr);
  ASSERT_NE(info_b->starts, nullptr);
  EXPECT_EQ(info_a->start_count, 3u);
  EXPECT_EQ(info_b->start_count, 4u);
  // Laid out: a holds "xy" at 0 and "ab" at 4; b holds "zzz" at 0 and the empty string at 4.
  ASSERT_EQ(written(l, sa, ia), (std::vector<uint8_t>{'x', 'y', 0, 0, 'a', 'b', 0}));
  struct Case {
    vexa_section *from;
    void *info;
    uint64_t offset;
    vexa_section *to;
    uint64_t mapped;
  };
  for (const Case &c : {
           Case{sa, ia, 0, sa, 0},   // a piece's start
           Case{sa, ia, 1, sa, 1},   // inside it
           Case{sa, ia, 2, sa, 2},   // its terminator
           Case{sa, ia, 4, sa, 5},   // inside the retired piece: its aligned copy
           Case{sa, ia, 9, sa, 5},   // inside the copy itself
           Case{sb, ib, 0, sa, 0},   // a duplicate of another section's piece
           Case{sb, ib, 2, sa, 2},   // its terminator
           Case{sb, ib, 3, sa, 5},   // a tail stored inside a's "ab"
           Case{sb, ib, 9, sb, 1},   // inside b's own piece
           Case{sb, ib, 12, sb, 4},  // the empty string standing for the padding
           Case{sb, ib, 14, sb, 4},  // padding past the last piece the walk kept
       }) {
    vexa_section *s = c.from;
    EXPECT_EQ(_vexa_merged_section_offset(l.output, &s, c.info, c.offset), c.mapped) << c.offset;
    EXPECT_EQ(s, c.to) << c.offset;
  }
  // Every offset maps as the search by the text finds it.
  for (vexa_merge_section_info *info : {info_a, info_b}) {
    vexa_merge_start *starts = info->starts;
    for (uint64_t offset = 0; offset <= info->section->raw_size; ++offset) {
      vexa_section *by_start = info->section, *by_text = info->section;
      const uint64_t found = _vexa_merged_section_offset(l.output, &by_start, info, offset);
      info->starts = nullptr;
      EXPECT_EQ(found, _vexa_merged_section_offset(l.output, &by_text, info, offset)) << offset;
      EXPECT_EQ(by_start, by_text) << offset;
      info->starts = starts;
    }
  }
  EXPECT_TRUE(l.messages.empty());
  _vexa_merge_groups_release(groups);
}

}  // namespace
