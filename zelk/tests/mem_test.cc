// Memory regions: declarations, aliases, attributes, the default region of a section, and
// the region checks.
#include <cstring>

#include <vexa/section.h>

#include "support.h"

namespace {

// Checks how MEMORY and REGION_ALIAS commands turn into region records, how a section without a
// region gets one, and when a section that overruns its region is reported. Scripts are parsed
// into the global region list, zelk_eval_regions then turns the origin and length expressions into
// numbers, and the tests read the records or the captured messages. This lookup compares the
// primary name and the aliases of each region, so an alias gives the same pointer as the name it
// stands for, and an unknown name gives null.
zelk_memory_region *region(const char *name) {
  for (zelk_memory_region *r = zelk_region_list(); r; r = r->next)
    for (zelk_region_name *n = &r->name_list; n; n = n->next)
      if (std::strcmp(n->name, name) == 0) return r;
  return nullptr;
}

TEST(Regions, AttributesChooseTheDefaultRegion) {
  fresh_link();
  ASSERT_EQ(parse_script("MEMORY {\n"
                         "  rom (rx!w) : ORIGIN = 0x1000, LENGTH = 64K\n"
                         "  ram (w) : ORIGIN = 0x80000000, LENGTH = 1M\n"
                         "}\n"),
            0);
  zelk_memory_region *rom = region("rom");
  ASSERT_NE(rom, nullptr);
  // Letters before the exclamation mark are wanted flags (r is READONLY, x is CODE); those after
  // it are excluded, and w is DATA.
  EXPECT_EQ(rom->flags, READONLY | CODE);
  EXPECT_EQ(rom->not_flags, DATA);
  vexa_section code{};
  code.flags = ALLOC | LOAD | CODE | READONLY;
  vexa_section rodata{};
  rodata.flags = ALLOC | LOAD | READONLY;
  vexa_section data{};
  data.flags = ALLOC | LOAD;  // allocated, neither read-only nor code: counts as data
  vexa_section rwx{};
  // The section matches rom through CODE, but its DATA flag is one rom excludes, so the choice
  // falls to ram.
  rwx.flags = ALLOC | CODE | DATA;
  EXPECT_EQ(zelk_default_region_for(&code), rom);
  EXPECT_EQ(zelk_default_region_for(&rodata), rom);
  EXPECT_EQ(zelk_default_region_for(&data), region("ram"));
  EXPECT_EQ(zelk_default_region_for(&rwx), region("ram"));
  vexa_section other{};
  other.flags = 0;
  // With no flags at all the section is not even allocated, so it fits neither region and gets the
  // default one.
  zelk_memory_region *def = zelk_default_region_for(&other);
  EXPECT_STREQ(def->name_list.name, "*default*");

  zelk_eval_regions();
  EXPECT_EQ(rom->origin, 0x1000u);
  // The current address starts at the origin once the regions are evaluated.
  EXPECT_EQ(rom->current, 0x1000u);
  EXPECT_EQ(rom->length, 0x10000u);
  EXPECT_EQ(def->length, ~uint64_t{0});
}

TEST(Regions, AliasOfAnAliasJoinsTheSameRegion) {
  fresh_link();
  ASSERT_EQ(parse_script("MEMORY { ram : ORIGIN = 0, LENGTH = 1K }\n"
                         "REGION_ALIAS(\"data\", ram)\n"
                         "REGION_ALIAS(\"bss\", data)\n"),
            0);
  zelk_memory_region *ram = region("ram");
  EXPECT_EQ(region("data"), ram);
  EXPECT_EQ(region("bss"), ram);
  // Aliases go right after the primary name, newest first.
  EXPECT_STREQ(ram->name_list.next->name, "bss");
  EXPECT_STREQ(ram->name_list.next->next->name, "data");
}

TEST(Regions, WarningsAndLoadRegions) {
  fresh_link();
  testing::internal::CaptureStderr();
  // All of these are reported without stopping the parser, which still returns 0. The line breaks
  // in the string matter because the messages carry line numbers.
  ASSERT_EQ(parse_script("MEMORY { ram : ORIGIN = 0, LENGTH = 1K\n"
                         " ram : ORIGIN = 0, LENGTH = 2K }\n"
                         "SECTIONS { .text : { *(.text) } > nope }\n"
                         "SECTIONS { .data : { *(.data) } AT > ram }\n"
                         "SECTIONS { .x : AT(0) { } AT > ram }\n"),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk:s.ld:2: warning: redeclaration of memory region `ram'\n"
            "zelk:s.ld:3: warning: memory region `nope' not declared\n"
            "zelk:s.ld:5: section has both a load address and a load region\n");
  zelk_out_section *text = zelk_out_section_lookup(".text", 0, false);
  // An undeclared region is created on first use with origin 0 and the largest length, so later
  // code has a region to work with.
  ASSERT_NE(text->region, nullptr);
  EXPECT_STREQ(text->region->name_list.name, "nope");
  EXPECT_EQ(text->region->origin, 0u);
  EXPECT_EQ(text->region->length, ~uint64_t{0});
  // A load region alone places the run-time address there too.
  zelk_out_section *data = zelk_out_section_lookup(".data", 0, false);
  EXPECT_EQ(data->region, region("ram"));
  EXPECT_EQ(data->lma_region, region("ram"));
  // The parse succeeded, but its diagnostics still leave the output marked as not usable.
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST(RegionsDeath, FatalAliasAndFlagErrors) {
  struct row {
    const char *script;
    const char *err;
  };
  // The formatter has no %c: the text keeps "%c" and %d takes the character's code.
  const row rows[] = {
      {"MEMORY { ram : ORIGIN = 0, LENGTH = 1K }\nREGION_ALIAS(\"x\", \"*default*\")",
       "zelk:s.ld:2: error: alias for default memory region\n"},
      {"MEMORY { ram : ORIGIN = 0, LENGTH = 1K }\nREGION_ALIAS(\"ram\", ram)",
       "zelk:s.ld:2: error: redefinition of memory region alias `ram'\n"},
      {"REGION_ALIAS(\"x\", none)", "zelk:s.ld:1: error: memory region `none' for alias `x' does not exist\n"},
      {"MEMORY { ram (rq) : ORIGIN = 0, LENGTH = 1K }", "zelk: invalid character q (113) in flags\n"},
  };
  // Each row ends the process, so each runs in a child with a fresh link of its own.
  for (const auto &r : rows) {
    EXPECT_EXIT(
        {
          fresh_link();
          parse_script(r.script);
        },
        testing::ExitedWithCode(1), exact(r.err))
        << r.script;
  }
  // The undefined symbol passes the parser and fails only when the region is evaluated, so the
  // message has no script position.
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script("MEMORY { ram : ORIGIN = undefined_sym, LENGTH = 1K }");
        zelk_eval_regions();
      },
      testing::ExitedWithCode(1), exact("zelk: invalid origin for memory region ram\n"));
}

TEST(Regions, OverflowChecks) {
  fresh_link();
  zelk_memory_region *r = zelk_region_lookup("r", true);
  // The region covers 0x1000 up to but not including 0x1100. A current address of 0x1100 therefore
  // still fits, and 0x1101 is one byte too many.
  r->origin = 0x1000;
  r->length = 0x100;
  zelk_out_section *os = zelk_out_section_lookup(".t", 0, true);
  testing::internal::CaptureStderr();
  r->current = 0x1100;  // ends exactly at the top
  zelk_region_check(os, r, nullptr, 0x1000);
  r->current = 0x1101;
  zelk_region_check(os, r, nullptr, 0x1000);
  zelk_region_check(os, r, nullptr, 0x1000);  // reported once
  // With an address expression the message names the address instead, and it is printed although
  // the overrun of this region was already reported.
  zelk_region_check(os, r, zelk_expr_int(0), 0x1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: zelk generated section `.t' will not fit in region `r'\n"
            "zelk: address 0x1101 of zelk generated section `.t' is not within region `r'\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);

  // A region whose end wraps to 0 holds a section ending at the top, unless its base is 0.
  zelk_memory_region *top = zelk_region_lookup("top", true);
  // The end is 0xFFFFFFFFFFFFF000 + 0x1000, which wraps to 0 in 64 bits. A current address of 0
  // then means exactly full, so nothing may be reported.
  top->origin = 0xFFFFFFFFFFFFF000ull;
  top->length = 0x1000;
  top->current = 0;
  zelk_conf.output_ok = 1;
  testing::internal::CaptureStderr();
  zelk_region_check(os, top, zelk_expr_int(0), 0xFFFFFFFFFFFFF000ull);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
