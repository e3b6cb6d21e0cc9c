// Pulling archive members into an ELF link: passes over the symbol map, weak references,
// commons that only an initialised definition satisfies, members named twice, archives
// without a map, and the default-version lookup of map names.

#include <vexa/archive/archive.h>
#include <vexa/elf/elf-link.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/support/link_harness.h"

namespace {

using link_harness::Link;

// Taking in a member can create new references, so the map is walked again until a pass adds
// nothing. Here foo pulls a.o, which calls bar, and the next pass takes b.o for it.
TEST(ElfLinkArchive, AMemberNeededByAnotherIsPulledInASecondPass) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl foo\n .text\nfoo: call bar\n ret\n"));
  ASSERT_TRUE(link.assemble("b.o", " .globl bar\n .text\nbar: ret\n"));
  ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
  // b.o comes first in the map, so the first pass passes bar over.
  ASSERT_TRUE(link.hoddle({"rcs", "lib.a", "b.o", "a.o"}));
  ASSERT_TRUE(link.add("main.o"));
  ASSERT_TRUE(link.add("lib.a", VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(link.members_pulled, (std::vector<std::string>{"a.o", "b.o"}));
  ASSERT_NE(link.real("bar"), nullptr);
  EXPECT_EQ(link.real("bar")->base.state, LINK_DEFINED);
  EXPECT_EQ(link.real("foo")->base.state, LINK_DEFINED);
  // Names may stay on the undefined list after they have been defined. The check therefore allows
  // foo and bar to remain, but only if their entries are no longer undefined.
  EXPECT_TRUE(link.undefined_list().size() <= 2u);
  for (const std::string &name : link.undefined_list())
    EXPECT_NE(link.real(name)->base.state, LINK_UNDEFINED) << name;
}

// A weak reference may stay unresolved, so it is no reason to take a member, even when the archive
// defines the name.
TEST(ElfLinkArchive, AWeakReferencePullsNothing) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl foo\n .text\nfoo: ret\n"));
  ASSERT_TRUE(link.assemble("main.o", " .weak foo\n .text\n call foo\n"));
  ASSERT_TRUE(link.hoddle({"rcs", "lib.a", "a.o"}));
  ASSERT_TRUE(link.add("main.o"));
  ASSERT_TRUE(link.add("lib.a", VEXA_FORMAT_ARCHIVE));
  EXPECT_TRUE(link.members_pulled.empty());
  EXPECT_EQ(link.real("foo")->base.state, LINK_UNDEFINED_WEAK);
}

TEST(ElfLinkArchive, ACommonPullsOnlyAMemberThatInitialisesIt) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("m1.o", " .comm c,4,4\n .globl m1\n .text\nm1: ret\n"));
  ASSERT_TRUE(link.assemble("m2.o", " .globl c\n .type c,@object\n .data\nc: .word 1\n"));
  ASSERT_TRUE(link.assemble("main.o", " .comm c,4,4\n"));
  ASSERT_TRUE(link.hoddle({"rcs", "lib.a", "m1.o", "m2.o"}));
  ASSERT_TRUE(link.add("main.o"));
  ASSERT_TRUE(link.add("lib.a", VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(link.members_pulled, std::vector<std::string>{"m2.o"});
  // The initialised definition replaces the common from main.o.
  EXPECT_EQ(link.real("c")->base.state, LINK_DEFINED);
}

// Both f and g lead to a.o. Pulling it for one name satisfies the other, and adding it twice would
// define both again.
TEST(ElfLinkArchive, AMemberNamedTwiceInTheMapIsPulledOnce) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl f\n .globl g\n .text\nf: ret\ng: ret\n"));
  ASSERT_TRUE(link.assemble("main.o", " .text\n call f\n call g\n"));
  ASSERT_TRUE(link.hoddle({"rcs", "lib.a", "a.o"}));
  ASSERT_TRUE(link.add("main.o"));
  ASSERT_TRUE(link.add("lib.a", VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(link.members_pulled, std::vector<std::string>{"a.o"});
}

TEST(ElfLinkArchive, AMemberTheLinkerDeclinesIsNotAdded) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl f\n .text\nf: ret\n"));
  ASSERT_TRUE(link.assemble("main.o", " .text\n call f\n"));
  ASSERT_TRUE(link.hoddle({"rcs", "lib.a", "a.o"}));
  ASSERT_TRUE(link.add("main.o"));
  // From here on the harness turns down the members offered to it. The add still succeeds, the
  // member is offered once, and f remains undefined.
  link.want_members = false;
  ASSERT_TRUE(link.add("lib.a", VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(link.count_events("member lib.a(a.o) f"), 1u);
  EXPECT_EQ(link.real("f")->base.state, LINK_UNDEFINED);
}

TEST(ElfLinkArchive, ArchivesWithoutAMap) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl f\n .text\nf: ret\n"));
  // The capital S keeps the symbol map from being written. Without it the linker cannot tell which
  // member defines a name, so the add fails.
  ASSERT_TRUE(link.hoddle({"rcS", "lib.a", "a.o"}));
  EXPECT_FALSE(link.add("lib.a", VEXA_FORMAT_ARCHIVE));
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_ARMAP);
  // An archive with neither map nor members is accepted.
  link.write("empty.a", link_harness::Bytes{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'});
  EXPECT_TRUE(link.add("empty.a", VEXA_FORMAT_ARCHIVE));
}

// The two entries are made directly, one bare and one with a version, because the lookup only
// searches names already in the table.
TEST(ElfLinkArchive, MapNamesOfDefaultVersions) {
  Link link(LINK_OUTPUT_PDE);
  for (const char *name : {"foo", "bar@V1"})
    ASSERT_NE(vexa_link_find_symbol(link.info.link_table, name, true, true, false), nullptr);
  vexa *archive = link.output;  // any handle with a pool serves for the copies
  // A map name with "@@" is a default version, so it may satisfy a reference without any version.
  EXPECT_EQ(vexa_elf_archive_member_lookup(archive, &link.info, "foo@@V2"), &link.find("foo")->base);
  // It also satisfies a reference to that exact version, which the table holds with a single '@'.
  EXPECT_EQ(vexa_elf_archive_member_lookup(archive, &link.info, "bar@@V1"), &link.find("bar@V1")->base);
  EXPECT_EQ(vexa_elf_archive_member_lookup(archive, &link.info, "baz@@V1"), nullptr);
  // A single '@' marks a version that is not the default, so the name is not shortened to foo
  // although foo exists.
  EXPECT_EQ(vexa_elf_archive_member_lookup(archive, &link.info, "foo@V2"), nullptr);
}

}  // namespace
