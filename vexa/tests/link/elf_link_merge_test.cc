// Entering symbols of assembled objects and generated shared libraries into an ELF link:
// the merge rules between a new symbol and its entry (weak and strong, commons, warnings,
// indirect loops, thread-local clashes, shared data that looks common, visibility), and
// the generic adder they end in.

#include <vexa/elf/elf-link.h>
#include <vexa/link/generic-link.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/support/link_harness.h"

namespace {

using link_harness::DynSymbol;
using link_harness::Link;
using link_harness::SharedLibrary;

// Gives the file whose section holds the definition, or an empty string for a null entry, for a
// state other than defined, and for a section without an owner. An indirect entry also gives an
// empty string, so callers that may meet one pass the result of real() instead of find().
std::string defining_file(elf_link_entry *e) {
  if (e == nullptr || (e->base.state != LINK_DEFINED && e->base.state != LINK_DEFINED_WEAK)) return "";
  vexa_section *s = e->base.u.def.section;
  return s != nullptr && s->owner != nullptr && s->owner->file_name != nullptr ? s->owner->file_name : "";
}

TEST(ElfLinkMerge, WeakUndefinedStaysOffTheUndefinedList) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .weak w\n .globl s\n .text\n call w\n call s\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_NE(link.find("w"), nullptr);
  EXPECT_EQ(link.find("w")->base.state, LINK_UNDEFINED_WEAK);
  EXPECT_EQ(link.find("s")->base.state, LINK_UNDEFINED);
  // An ELF weak reference may stay unresolved, so w must not be listed as something the link still
  // has to find. Only the strong reference s is listed, and only s is marked as strongly
  // referenced.
  EXPECT_EQ(link.undefined_list(), std::vector<std::string>{"s"});
  EXPECT_EQ(link.find("s")->referenced_by_regular, 1u);
  EXPECT_EQ(link.find("s")->strong_regular_reference, 1u);
  EXPECT_EQ(link.find("w")->strong_regular_reference, 0u);
}

TEST(ElfLinkMerge, WeakAndStrongDefinitions) {
  // reports is the expected number of multiple-definition events and winner the file whose
  // definition stays. Files are added in the order first, second, so the same pair of bindings
  // gives different results when swapped.
  struct Case {
    const char *what;
    const char *first;
    const char *second;
    size_t reports;
    const char *winner;
  } cases[] = {
      {"strong after weak replaces silently", " .weak x\n", " .globl x\n", 0, "b.o"},
      {"weak after strong is dropped", " .globl x\n", " .weak x\n", 0, "a.o"},
      {"strong twice is one multiple definition", " .globl x\n", " .globl x\n", 1, "a.o"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link(LINK_OUTPUT_PDE);
    ASSERT_TRUE(link.assemble("a.o", std::string(c.first) + " .data\nx: .word 1\n"));
    ASSERT_TRUE(link.assemble("b.o", std::string(c.second) + " .data\nx: .word 2\n"));
    ASSERT_TRUE(link.add("a.o"));
    // Even the strong clash lets the add succeed. The duplicate is reported through a callback and
    // the first definition is kept, so the count of events is the only sign of it.
    ASSERT_TRUE(link.add("b.o"));
    EXPECT_EQ(link.count_events("multiple_definition x"), c.reports);
    EXPECT_EQ(defining_file(link.find("x")), c.winner);
    EXPECT_EQ(link.find("x")->defined_by_regular, 1u);
  }
}

TEST(ElfLinkMerge, CommonsKeepTheLargerSizeAndAlignment) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .comm c,8,8\n"));
  ASSERT_TRUE(link.assemble("b.o", " .comm c,16,16\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.add("b.o"));
  elf_link_entry *c = link.find("c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->base.state, LINK_COMMON);
  // The entry starts with 8 bytes aligned to 8 from a.o and is raised by b.o to 16 aligned to 16,
  // which is stored as the logarithm 4. symbol_size has to follow the common's size, or the two
  // records would disagree.
  EXPECT_EQ(c->base.u.common.size, 16u);
  EXPECT_EQ(c->base.u.common.info->align_log2, 4u);
  EXPECT_EQ(c->symbol_size, 16u);
  EXPECT_EQ(link.count_events("common c b.o 5 16"), 1u);
}

TEST(ElfLinkMerge, AnIndirectLoopIsRefused) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .text\n nop\n"));
  ASSERT_TRUE(link.assemble("b.o", " .text\n nop\n"));
  vexa *a = link.open("a.o");
  vexa *b = link.open("b.o");
  // Pointing A at B is accepted although B has no definition yet. The loop exists only once B is
  // pointed back at A, so the second call is the one that must fail, before anything follows the
  // chain without end.
  ASSERT_TRUE(_vexa_generic_link_add_one_symbol(&link.info, a, "A", SYM_INDIRECT, vexa_ind_section, 0, "B", true,
                                                false, nullptr));
  EXPECT_FALSE(_vexa_generic_link_add_one_symbol(&link.info, b, "B", SYM_INDIRECT, vexa_ind_section, 0, "A", true,
                                                 false, nullptr));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_TRUE(link.saw_message("b.o: indirect symbol `B' to `A' is a loop"));
}

TEST(ElfLinkMerge, AWarningSymbolWarnsOnceAtTheNextReference) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl foo\n .text\nfoo: ret\n .section .gnu.warning.foo\n .string \"foo is bad\"\n"));
  ASSERT_TRUE(link.assemble("b.o", " .text\n call foo\n"));
  ASSERT_TRUE(link.assemble("c.o", " .text\n call foo\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  // Defining foo beside its warning text is not a reference, so adding a.o stays silent.
  EXPECT_EQ(link.count_events("warning"), 0u);
  // In an executable the warning text does not reach the output.
  vexa_section *w = vexa_find_section_named(a, ".gnu.warning.foo");
  ASSERT_NE(w, nullptr);
  // The section can still be found in the input, but with size zero and the exclude flag it takes
  // no room in the output.
  EXPECT_EQ(w->size, 0u);
  EXPECT_NE(w->flags & EXCLUDE, 0u);
  ASSERT_TRUE(link.add("b.o"));
  ASSERT_TRUE(link.add("c.o"));
  // The exact event ties the warning to b.o, the first file that refers to foo. The broader count
  // after it shows that the same reference in c.o adds no second warning.
  EXPECT_EQ(link.count_events("warning foo b.o foo is bad"), 1u);
  EXPECT_EQ(link.count_events("warning"), 1u);
  EXPECT_EQ(defining_file(link.real("foo")), "a.o");
}

TEST(ElfLinkMerge, ThreadLocalAndOrdinaryDefinitionsClash) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl x\n .type x,@object\n .section .tbss,\"awT\",@nobits\nx: .zero 4\n"));
  ASSERT_TRUE(link.assemble("b.o", " .globl x\n .type x,@object\n .bss\nx: .zero 4\n"));
  ASSERT_TRUE(link.add("a.o"));
  // This clash makes the add itself fail, unlike two ordinary strong definitions, which are only
  // reported. Code for one kind of symbol cannot reach the other, since thread-local addresses are
  // offsets from the thread pointer.
  EXPECT_FALSE(link.add("b.o"));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_TRUE(link.saw_message("x: TLS definition in a.o section .tbss mismatches non-TLS definition in b.o section .bss"))
      << (link.messages.empty() ? "" : link.messages.back());
}

TEST(ElfLinkMerge, ThreadLocalReferenceMeetsADefinition) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl x\n .type x,@object\n .bss\nx: .zero 4\n"));
  // b.o gives x a thread-local type without defining it, so the mismatch has to be found from the
  // type of an undefined symbol. Here the thread-local side is the newer file, yet the message
  // still names it first.
  ASSERT_TRUE(link.assemble("b.o", " .type x,@tls_object\n .text\n lui a0,%tprel_hi(x)\n"));
  ASSERT_TRUE(link.add("a.o"));
  EXPECT_FALSE(link.add("b.o"));
  EXPECT_TRUE(link.saw_message("x: TLS reference in b.o mismatches non-TLS definition in a.o section .bss"))
      << (link.messages.empty() ? "" : link.messages.back());
}

TEST(ElfLinkMerge, SharedDataThatLooksCommonKeepsTheLargerSize) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary one;
  one.soname = "libone.so";
  // A sized object in a library's .bss is treated like a common, since it may come from one. The
  // second library's larger size, 16 against 8, must therefore win, or space reserved for d would
  // be too small for it.
  one.symbols = {DynSymbol{.name = "d", .section = ".bss", .size = 8}};
  SharedLibrary two;
  two.soname = "libtwo.so";
  two.symbols = {DynSymbol{.name = "d", .section = ".bss", .value = 16, .size = 16}};
  link.write("libone.so", link_harness::build_shared_library(one));
  link.write("libtwo.so", link_harness::build_shared_library(two));
  ASSERT_TRUE(link.add("libone.so"));
  ASSERT_TRUE(link.add("libtwo.so"));
  elf_link_entry *d = link.real("d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->symbol_size, 16u);
  EXPECT_EQ(d->defined_by_shared, 1u);
  EXPECT_EQ(link.count_events("common d libtwo.so 5 16"), 1u);
}

TEST(ElfLinkMerge, ARegularDefinitionOverridesASharedOne) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary lib;
  lib.soname = "liba.so";
  lib.symbols = {DynSymbol{.name = "v", .section = ".data", .size = 4}};
  link.write("liba.so", link_harness::build_shared_library(lib));
  ASSERT_TRUE(link.assemble("b.o", " .globl v\n .type v,@object\n .size v,4\n .data\nv: .word 3\n"));
  // The library comes first, so its definition is already entered when b.o arrives. The regular
  // one replaces it, the shared flag is cleared, and no duplicate is reported.
  ASSERT_TRUE(link.add("liba.so"));
  ASSERT_TRUE(link.add("b.o"));
  elf_link_entry *v = link.real("v");
  EXPECT_EQ(defining_file(v), "b.o");
  EXPECT_EQ(v->defined_by_regular, 1u);
  EXPECT_EQ(v->defined_by_shared, 0u);
  EXPECT_EQ(link.count_events("multiple_definition"), 0u);
}

TEST(ElfLinkMerge, ARegularDefinitionTakesOverASharedDefaultVersion) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary lib;
  lib.soname = "liba.so";
  lib.with_versym = true;
  lib.version_definitions = {"V2"};
  // Version index 2 is the first named definition, because ELF keeps index 1 for the base version.
  // The hidden bit 0x8000 is not set, so V2 is the default and the name is entered with two @
  // signs.
  lib.symbols = {DynSymbol{.name = "foo", .section = ".data", .size = 4, .version = 2}};
  link.write("liba.so", link_harness::build_shared_library(lib));
  ASSERT_TRUE(link.add("liba.so"));
  // Before b.o is added the plain name leads to the versioned entry. Afterwards the direction is
  // reversed and foo@@V2 leads to foo, so references through either name reach the regular
  // definition.
  ASSERT_EQ(link.real("foo"), link.find("foo@@V2"));
  ASSERT_TRUE(link.assemble("b.o", " .globl foo\n .type foo,@object\n .size foo,4\n .data\nfoo: .word 3\n"));
  ASSERT_TRUE(link.add("b.o"));
  // The library's versioned name now leads to the regular definition.
  elf_link_entry *foo = link.find("foo");
  EXPECT_EQ(foo->base.state, LINK_DEFINED);
  EXPECT_EQ(defining_file(foo), "b.o");
  EXPECT_EQ(link.find("foo@@V2")->base.state, LINK_INDIRECT);
  EXPECT_EQ(link.real("foo@@V2"), foo);
  // The library no longer supplies the definition but still uses the name. Its part is therefore
  // turned from a definition into a reference, recorded on the regular entry.
  EXPECT_EQ(link.find("foo@@V2")->defined_by_shared, 0u);
  EXPECT_EQ(foo->referenced_by_shared, 1u);
  EXPECT_EQ(link.count_events("multiple_definition"), 0u);
}

// A library's default version of foo is entered as foo@@V2, and both the plain name and
// foo@V2 lead to that entry itself (not to what it may lead to), whether the plain name
// was first met as a reference of a regular object or comes new with the library; the
// same holds for every default definition of the library.
TEST(ElfLinkMerge, TheNamesOfADefaultVersionLeadToTheVersionedEntry) {
  for (bool referenced_first : {false, true}) {
    SCOPED_TRACE(referenced_first);
    Link link(LINK_OUTPUT_PDE);
    SharedLibrary lib;
    lib.soname = "liba.so";
    lib.with_versym = true;
    lib.version_definitions = {"V2"};
    lib.symbols = {DynSymbol{.name = "foo", .section = ".data", .size = 4, .version = 2},
                   DynSymbol{.name = "baz", .section = ".data", .value = 4, .size = 4, .version = 2}};
    link.write("liba.so", link_harness::build_shared_library(lib));
    if (referenced_first) {
      // The data word makes an undefined reference to foo. It has to be added before the library,
      // so that the plain entry already exists when the default version claims the name.
      ASSERT_TRUE(link.assemble("a.o", " .globl foo\n .data\n .word foo\n"));
      ASSERT_TRUE(link.add("a.o"));
    }
    ASSERT_TRUE(link.add("liba.so"));
    for (const char *name : {"foo", "baz"}) {
      SCOPED_TRACE(name);
      const std::string full = std::string(name) + "@@V2";
      elf_link_entry *versioned = link.find(full);
      ASSERT_NE(versioned, nullptr);
      EXPECT_EQ(versioned->base.state, LINK_DEFINED);
      EXPECT_EQ(defining_file(versioned), "liba.so");
      for (const std::string &alias : {std::string(name), std::string(name) + "@V2"}) {
        SCOPED_TRACE(alias);
        elf_link_entry *e = link.find(alias);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->base.state, LINK_INDIRECT);
        // The addresses are compared, so an alias that went through another alias first would fail
        // even though it ended at the same definition.
        EXPECT_EQ(e->base.u.indirect.target, &versioned->base);
      }
    }
    // Turning the plain entry into an indirect one must not lose the mark that a regular object
    // referred to it.
    if (referenced_first) EXPECT_EQ(link.find("foo")->referenced_by_regular, 1u);
  }
}

TEST(ElfLinkMerge, ASharedDefinitionDoesNotReplaceARegularOne) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary lib;
  lib.soname = "liba.so";
  lib.symbols = {DynSymbol{.name = "v", .section = ".data", .size = 4},
                 DynSymbol{.name = "f", .type = STT_FUNC, .section = ".data", .value = 8, .size = 4}};
  link.write("liba.so", link_harness::build_shared_library(lib));
  // f is data in the regular object but a function in the library: the library's is dropped.
  ASSERT_TRUE(link.assemble("b.o", " .globl v\n .globl f\n .type f,@object\n .data\nv: .word 3\nf: .word 4\n"));
  // The regular object goes first here, the reverse of the earlier override test. The outcome is
  // the same: b.o keeps both names, and the library's v counts only as a reference.
  ASSERT_TRUE(link.add("b.o"));
  ASSERT_TRUE(link.add("liba.so"));
  EXPECT_EQ(defining_file(link.real("v")), "b.o");
  EXPECT_EQ(link.real("v")->referenced_by_shared, 1u);
  EXPECT_EQ(defining_file(link.real("f")), "b.o");
  // The type must stay that of the regular definition. Taking the function type from the dropped
  // symbol would describe data as code.
  EXPECT_EQ(link.real("f")->elf_type, STT_OBJECT);
  EXPECT_EQ(link.count_events("multiple_definition"), 0u);
}

TEST(ElfLinkMerge, AHiddenRegularDefinitionRemovesTheSharedOne) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary lib;
  lib.soname = "liba.so";
  lib.symbols = {DynSymbol{.name = "h", .section = ".data", .size = 4}};
  link.write("liba.so", link_harness::build_shared_library(lib));
  ASSERT_TRUE(link.assemble("b.o", " .globl h\n .hidden h\n .data\nh: .word 3\n"));
  ASSERT_TRUE(link.add("liba.so"));
  ASSERT_TRUE(link.add("b.o"));
  elf_link_entry *h = link.real("h");
  EXPECT_EQ(defining_file(h), "b.o");
  // Hidden visibility keeps h inside the output, so the earlier shared definition must not remain
  // attached to it. The index -1 means that it has no place in the dynamic symbol table.
  EXPECT_EQ(h->defined_by_shared, 0u);
  EXPECT_EQ(elf_entry_visibility(h), STV_HIDDEN);
  EXPECT_EQ(h->dynamic_index, -1);
}

TEST(ElfLinkMerge, VisibilityKeepsTheMostConstraining) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .protected p\n .text\n call p\n"));
  ASSERT_TRUE(link.assemble("b.o", " .hidden p\n .text\n call p\n"));
  ASSERT_TRUE(link.assemble("c.o", " .globl p\n .text\np: ret\n"));
  ASSERT_TRUE(link.add("a.o"));
  // ELF numbers the visibilities default 0, hidden 2 and protected 3, and the smallest one that is
  // not zero wins. After a.o it is 3, b.o lowers it to 2, and the default 0 of the definition in
  // c.o does not loosen it, whatever the order.
  EXPECT_EQ(elf_entry_visibility(link.find("p")), STV_PROTECTED);
  ASSERT_TRUE(link.add("b.o"));
  EXPECT_EQ(elf_entry_visibility(link.find("p")), STV_HIDDEN);
  ASSERT_TRUE(link.add("c.o"));
  EXPECT_EQ(elf_entry_visibility(link.find("p")), STV_HIDDEN);
}

TEST(ElfLinkMerge, AWeakDefinitionAfterAStrongOneIsDroppedQuietly) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl s\n .type s,@object\n .size s,4\n .data\ns: .word 1\n"));
  ASSERT_TRUE(link.assemble("b.o", " .weak s\n .type s,@function\n .size s,8\n .text\ns: ret\n ret\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.add("b.o"));
  // The weak symbol differs in both size and type, 8 bytes of function against 4 bytes of data.
  // Because it is dropped, neither value reaches the entry and no mismatch is reported.
  EXPECT_EQ(link.real("s")->symbol_size, 4u);
  EXPECT_EQ(link.real("s")->elf_type, STT_OBJECT);
  EXPECT_TRUE(link.messages.empty()) << link.messages.front();
}

TEST(ElfLinkMerge, ADefinitionOverACommonWarnsAboutSizeAndType) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .comm s,4,4\n"));
  ASSERT_TRUE(link.assemble("b.o", " .globl s\n .type s,@function\n .size s,8\n .text\ns: ret\n ret\n ret\n ret\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.add("b.o"));
  EXPECT_EQ(defining_file(link.real("s")), "b.o");
  // Unlike a dropped weak symbol, this definition takes over the entry, so what changes is
  // reported: the size goes from 4 to 8 and the type from 1, an object, to 2, a function. These
  // are warnings only, and both adds succeed.
  EXPECT_EQ(link.count_events("common s b.o 3 0"), 1u);
  EXPECT_TRUE(link.saw_message("warning: size of symbol `s' changed from 4 in a.o to 8 in b.o"));
  EXPECT_TRUE(link.saw_message("warning: type of symbol `s' changed from 1 to 2 in b.o"));
  EXPECT_EQ(link.real("s")->symbol_size, 8u);
}

TEST(ElfLinkMerge, CommonAlignmentAgainstADefinition) {
  Link link(LINK_OUTPUT_PDE);
  // A definition at an address that is only 4-aligned, then a common of alignment 16.
  ASSERT_TRUE(link.assemble("a.o", " .globl c\n .data\n .balign 16\n .word 0\nc: .word 1\n"));
  ASSERT_TRUE(link.assemble("b.o", " .comm c,4,16\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.add("b.o"));
  // The section is aligned to 16 but c lies 4 bytes into it, so only 4 can be relied on. The
  // common asked for 16 and the definition cannot be moved, which leaves a warning as the only
  // answer.
  EXPECT_TRUE(link.saw_message("warning: alignment 4 of symbol `c' in a.o is smaller than 16 in b.o"))
      << (link.messages.empty() ? "(no message)" : link.messages.back());
}

}  // namespace
