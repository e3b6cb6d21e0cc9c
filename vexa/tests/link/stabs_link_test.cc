// Stabs in links: .stab sections written entry by entry with the built assembler (under other
// names, so that the assembler takes them as plain data).

#include "generic_link_support.h"

#include <vexa/link/stabs.h>

using generic_link::GLink;

namespace {

// One unit: a header, an include block defining `type`, and one more entry after the block.
std::string unit(const std::string &type) {
  const std::string strings = std::string("\\0a.c\\0inc.h\\0") + type + "\\0y\\0";
  const unsigned inc = 5, def = 11, y = static_cast<unsigned>(11 + type.size() + 1);
  const unsigned size = y + 2;
  std::string s = ".section .xstabstr,\"\",@progbits\n.ascii \"" + strings + "\"\n";
  s += ".section .xstab,\"\",@progbits\n";
  auto entry = [&](unsigned strx, unsigned type_code, unsigned desc, unsigned value) {
    s += ".4byte " + std::to_string(strx) + "\n.byte " + std::to_string(type_code) + ",0\n.2byte " +
         std::to_string(desc) + "\n.4byte " + std::to_string(value) + "\n";
  };
  entry(1, 0, 4, size);      // unit header
  entry(inc, 0x82, 0, 0);    // BINCL inc.h
  entry(def, 0x80, 0, 0);    // the type definition
  entry(0, 0xa2, 0, 0);      // EINCL
  entry(y, 0x80, 0, 0);      // after the block
  return s;
}

class StabsLink : public generic_link::ScratchLink {
 protected:
  vexa *open(GLink &l, const char *name) { return open_object(l, name); }
};

TEST_F(StabsLink, ARepeatedIncludeBlockBecomesOneExclEntry) {
  ASSERT_TRUE(assemble("a.o", unit("x:t(1,2)=r")));
  ASSERT_TRUE(assemble("b.o", unit("x:t(3,2)=r")));
  ASSERT_TRUE(assemble("c.o", unit("x:t(1,2)=s")));
  GLink l;
  vexa_stab_link_data data{};
  vexa *in[3] = {open(l, "a.o"), open(l, "b.o"), open(l, "c.o")};
  vexa_section *out = vexa_add_new_section_flags(l.output, ".stab", CONTENTS);
  void *info[3] = {};
  vexa_section *stab[3];
  for (int i = 0; i < 3; ++i) {
    // The running string offset counts the units of one input's string section.
    uint64_t running = 0;
    ASSERT_NE(in[i], nullptr);
    stab[i] = vexa_find_section_named(in[i], ".xstab");
    vexa_section *str = vexa_find_section_named(in[i], ".xstabstr");
    ASSERT_NE(stab[i], nullptr);
    ASSERT_NE(str, nullptr);
    stab[i]->out_section = out;
    str->out_section = out;
    ASSERT_TRUE(_vexa_merge_stab_section(in[i], &data, stab[i], str, &info[i], &running))
        << i << " " << vexa_error_text(vexa_last_error());
    EXPECT_EQ(running, 24u);
    EXPECT_NE(str->flags & EXCLUDE, 0u);
  }
  // The first unit keeps everything; the second keeps its BINCL (now an EXCL) and the entry
  // after the block; the third, whose definition differs, keeps its block without the header.
  EXPECT_EQ(stab[0]->size, 60u);
  EXPECT_EQ(stab[1]->size, 24u);
  EXPECT_EQ(stab[2]->size, 48u);
  auto *sa = static_cast<vexa_stab_section_info *>(info[0]);
  auto *sb = static_cast<vexa_stab_section_info *>(info[1]);
  ASSERT_NE(sa->exclusions, nullptr);
  ASSERT_NE(sb->exclusions, nullptr);
  EXPECT_EQ(sa->exclusions->type, STAB_BINCL);
  EXPECT_EQ(sb->exclusions->type, STAB_EXCL);
  // "x:t(,2)=r" by signed character values.
  EXPECT_EQ(sa->exclusions->value, 644u);
  EXPECT_EQ(sb->exclusions->value, 644u);
  EXPECT_EQ(static_cast<vexa_stab_section_info *>(info[2])->exclusions->type, STAB_BINCL);
  // Offsets: a deleted entry gives all ones; the entry after three deleted ones moves by 36.
  EXPECT_EQ(_vexa_stab_offset_after_merge(stab[1], info[1], 12), 0u);
  EXPECT_EQ(_vexa_stab_offset_after_merge(stab[1], info[1], 24), ~uint64_t{0});
  EXPECT_EQ(_vexa_stab_offset_after_merge(stab[1], info[1], 48), 12u);
  EXPECT_EQ(_vexa_stab_offset_after_merge(stab[1], info[1], 60), 24u);
  EXPECT_EQ(_vexa_stab_offset_after_merge(stab[0], info[0], 24), 24u);
  EXPECT_EQ(_vexa_stab_offset_after_merge(stab[0], nullptr, 7), 7u);
  // The merged table holds each string once, after the empty string.
  ASSERT_NE(data.merged_stabstr_section, nullptr);
  EXPECT_EQ(data.merged_stabstr_section->size, vexa_string_table_size(data.merged_strings));
  vexa_string_table_free(data.merged_strings);
  vexa_hash_table_release(data.include_table);
  std::free(data.include_table);
}

TEST_F(StabsLink, AStringIndexPastTheStringSectionIsReported) {
  std::string s = ".section .xstabstr,\"\",@progbits\n.ascii \"\\0a.c\\0\"\n.section .xstab,\"\",@progbits\n";
  s += ".4byte 1\n.byte 0,0\n.2byte 1\n.4byte 5\n";
  s += ".4byte 40\n.byte 0x82,0\n.2byte 0\n.4byte 0\n";
  ASSERT_TRUE(assemble("c.o", s));
  GLink l;
  vexa_stab_link_data data{};
  vexa *h = open(l, "c.o");
  vexa_section *out = vexa_add_new_section_flags(l.output, ".stab", CONTENTS);
  vexa_section *stab = vexa_find_section_named(h, ".xstab");
  vexa_section *str = vexa_find_section_named(h, ".xstabstr");
  stab->out_section = str->out_section = out;
  void *info = nullptr;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_merge_stab_section(h, &data, stab, str, &info, nullptr));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_EQ(l.messages, std::vector<std::string>{"c.o(.xstab+0xc): stabs entry has invalid string index"});
  vexa_string_table_free(data.merged_strings);
  vexa_hash_table_release(data.include_table);
  std::free(data.include_table);
}

}  // namespace
