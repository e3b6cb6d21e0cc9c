// The cross-reference table: what the notice callback records, the printed table with its
// column and order rules, and the snapshot taken around an as-needed library.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>

#include "output_support.h"
#include "support.h"
#include "zelk/zelkmap.h"

namespace {

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

const std::string heading = "\nCross Reference Table\n\nSymbol" + blanks(44) + "File\n";

class Cref : public testing::Test {
 protected:
  void SetUp() override {
    fresh_link();
    zelk_cref_reset();
    ASSERT_TRUE(scratch_.open());
    output_ = scratch_.handle();
    out_text_ = vexa_add_new_section(output_, ".text");
    a_ = file("a.o");
    b_ = file("b.o");
    c_ = file("c.o");
    a_text_ = vexa_add_new_section(a_, ".text");
    a_text_->out_section = out_text_;
  }
  void TearDown() override { zelk_cref_reset(); }
  vexa *file(const char *name) { return vexa_create_blank(name, output_); }
  void define(const char *name, vexa_section *section) {
    vexa_link_hash_entry *h = vexa_link_find_symbol(zelk_link_info.link_table, name, true, true, false);
    h->state = LINK_DEFINED;
    h->u.def.section = section;
    h->u.def.value = 0;
  }
  std::string printed() {
    FILE *f = std::tmpfile();
    zelk_print_cref(f);
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      out.append(buffer, n);
    std::fclose(f);
    return out;
  }

  scratch_output scratch_;
  vexa *output_ = nullptr;
  vexa_section *out_text_ = nullptr;
  vexa *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
  vexa_section *a_text_ = nullptr;
};

TEST_F(Cref, NoSymbols) { EXPECT_EQ(printed(), heading + "No symbols\n"); }

TEST_F(Cref, DefinitionFirstThenReferencesNewestFirst) {
  define("f", a_text_);
  zelk_add_cref("f", a_, a_text_, 0);
  zelk_add_cref("f", b_, vexa_und_section, 0);
  zelk_add_cref("f", c_, vexa_und_section, 0);
  // A second notice from the same file adds no line.
  zelk_add_cref("f", b_, vexa_und_section, 0);
  EXPECT_EQ(printed(), heading + "f" + blanks(49) + "a.o\n" + blanks(50) + "c.o\n" + blanks(50) + "b.o\n");
}

TEST_F(Cref, OrderCommonsAndLeftOutSymbols) {
  vexa *d = file("d.o");
  vexa_section *common = vexa_add_new_section_flags(d, "COMMON", COMMON_SYMBOLS);
  vexa *so = file("libs.so");
  so->file_flags |= DYNAMIC;
  vexa_section *so_text = vexa_add_new_section(so, ".text");
  so_text->out_section = out_text_;
  vexa_section *dropped = vexa_add_new_section(a_, ".dropped");

  define("zeta", a_text_);
  zelk_add_cref("zeta", b_, vexa_und_section, 0);
  zelk_add_cref("zeta", a_, a_text_, 0);
  // Common and reference lines come after the definition.
  define("buf", a_text_);
  zelk_add_cref("buf", c_, vexa_und_section, 0);
  zelk_add_cref("buf", d, common, 0);
  zelk_add_cref("buf", a_, a_text_, 0);
  // Only shared libraries: left out; a regular reference brings it back.
  define("shared_only", so_text);
  zelk_add_cref("shared_only", so, so_text, 0);
  define("shared_used", so_text);
  zelk_add_cref("shared_used", so, so_text, 0);
  zelk_add_cref("shared_used", b_, vexa_und_section, 0);
  // Defined in a section that is not output: left out.
  define("gone", dropped);
  zelk_add_cref("gone", a_, dropped, 0);
  // Not in the link's table: reported and still listed.
  zelk_add_cref("stray", c_, vexa_und_section, 0);

  testing::internal::CaptureStderr();
  std::string t = printed();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: symbol `stray' missing from main hash table\n");
  EXPECT_EQ(t, heading + "buf" + blanks(47) + "a.o\n" + blanks(50) + "d.o\n" + blanks(50) + "c.o\n" +
                   "shared_used" + blanks(39) + "libs.so\n" + blanks(50) + "b.o\n" + "stray" + blanks(45) +
                   "c.o\n" + "zeta" + blanks(46) + "a.o\n" + blanks(50) + "b.o\n");
}

TEST_F(Cref, DemangledNamesAndTheirOrder) {
  define("_Z1av", a_text_);
  zelk_add_cref("_Z1av", a_, a_text_, 0);
  define("b", a_text_);
  zelk_add_cref("b", a_, a_text_, 0);
  // "a()" sorts before "b" although "_Z1av" would sort after it.
  EXPECT_EQ(printed(), heading + "a()" + blanks(47) + "a.o\n" + "b" + blanks(49) + "a.o\n");
}

TEST_F(Cref, AsNeededSnapshot) {
  EXPECT_TRUE(zelk_cref_as_needed(b_, 0));  // no table yet: nothing to do
  define("f", a_text_);
  zelk_add_cref("f", a_, a_text_, 0);
  zelk_add_cref("f", b_, vexa_und_section, 0);
  std::string before = printed();
  // Taken, then rolled back: the library's symbols and references leave no trace.
  zelk_cref_reset();
  zelk_add_cref("f", a_, a_text_, 0);
  zelk_add_cref("f", b_, vexa_und_section, 0);
  ASSERT_TRUE(zelk_cref_as_needed(c_, 0));
  for (int i = 0; i < 200; ++i) {
    std::string name = "lib_symbol_" + std::to_string(i);
    zelk_add_cref(name.c_str(), c_, a_text_, 0);
  }
  zelk_add_cref("f", c_, vexa_und_section, 0);
  ASSERT_TRUE(zelk_cref_as_needed(c_, 1));
  EXPECT_EQ(printed(), before);
  // Kept: the references stay.
  zelk_cref_reset();
  zelk_add_cref("f", a_, a_text_, 0);
  ASSERT_TRUE(zelk_cref_as_needed(c_, 0));
  zelk_add_cref("f", c_, vexa_und_section, 0);
  ASSERT_TRUE(zelk_cref_as_needed(c_, 2));
  EXPECT_EQ(printed(), heading + "f" + blanks(49) + "a.o\n" + blanks(50) + "c.o\n");
  EXPECT_FALSE(zelk_cref_as_needed(c_, 3));
  // A table that only the library started is dropped whole.
  zelk_cref_reset();
  ASSERT_TRUE(zelk_cref_as_needed(c_, 0));
  zelk_add_cref("f", c_, vexa_und_section, 0);
  ASSERT_TRUE(zelk_cref_as_needed(c_, 1));
  EXPECT_EQ(printed(), heading + "No symbols\n");
}

}  // namespace
