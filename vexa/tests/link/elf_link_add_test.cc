// Adding the symbols of shared libraries to an ELF link: sonames, DT_NEEDED and run paths,
// symbol versions, as-needed libraries rolled back when unused, weak aliases, and the
// checks on damaged version data and local symbols among the globals.

#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-strtab.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/support/link_harness.h"

namespace {

using link_harness::DynSymbol;
using link_harness::Link;
using link_harness::SharedLibrary;

// Keeps list order and duplicates, so a test can see a name that was recorded twice. A null list
// gives an empty vector.
std::vector<std::string> names_of(needed_entry *list) {
  std::vector<std::string> out;
  for (needed_entry *n = list; n != nullptr; n = n->next) out.push_back(n->name);
  return out;
}

// Counts the libraries the link has kept. A library that is rolled back, or read again under
// another file name, must not raise this number.
size_t loaded_count(const elf_link_table *table) {
  size_t n = 0;
  for (loaded_entry *l = table->loaded_shared_list; l != nullptr; l = l->next) ++n;
  return n;
}

// Both files hold the same bytes and so the same soname, libx.so.1. The second add must succeed
// and still leave one loaded entry and one definition of x.
TEST(ElfLinkAdd, ALibraryUnderTwoNamesAddsItsSymbolsOnce) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary lib;
  lib.soname = "libx.so.1";
  lib.needed = {"libc.so.6"};
  lib.runpath = {"/opt/x"};
  lib.rpath = {"/old"};
  lib.symbols = {DynSymbol{.name = "x", .section = ".data", .size = 4}};
  const auto image = link_harness::build_shared_library(lib);
  link.write("libx.so", image);
  link.write("liby.so", image);
  // The handles are opened by hand and kept because the checks below compare section owners and
  // the dynamic owner with them.
  vexa *first = link.open("libx.so");
  vexa *second = link.open("liby.so");
  ASSERT_TRUE(link.add(first));
  ASSERT_TRUE(link.add(second));
  EXPECT_EQ(loaded_count(link.table), 1u);
  EXPECT_STREQ(vexa_elf_soname_of(first), "libx.so.1");
  elf_link_entry *x = link.real("x");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->base.state, LINK_DEFINED);
  // The section that defines x still names its owner, although it is no longer in the section list
  // of that library, as the loop below shows.
  EXPECT_EQ(x->base.u.def.section->owner, first);
  EXPECT_EQ(x->defined_by_shared, 1u);
  // Neither library's own sections reach the output; the first one holds only the
  // linker-made dynamic sections.
  EXPECT_EQ(second->first_section, nullptr);
  for (vexa_section *s = first->first_section; s != nullptr; s = s->next_section)
    EXPECT_NE(s->flags & LINKER_MADE, 0u) << s->name;
  // DT_RUNPATH replaces DT_RPATH; the DT_NEEDED names of both reads are listed.
  EXPECT_EQ(names_of(link.table->runpath_list), (std::vector<std::string>{"/opt/x", "/opt/x"}));
  // Two equal entries beside a single loaded library show that the dynamic entries of the second
  // file are read before it is turned away as a duplicate, and that this list does not merge equal
  // names.
  EXPECT_EQ(names_of(link.table->needed_list), (std::vector<std::string>{"libc.so.6", "libc.so.6"}));
  // The dynamic sections were made, in the library: no regular object is there.
  EXPECT_EQ(link.table->dynamic_sections_made, 1);
  EXPECT_EQ(link.table->dynamic_owner, first);
}

// Version indices tie the symbols to the names. The definitions V2 and V3 take 2 and 3, since 1
// stands for the library itself, and the requirement on libb.so is given 4.
TEST(ElfLinkAdd, VersionsDecorateTheNames) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary a;
  a.soname = "liba.so";
  a.with_versym = true;
  a.version_definitions = {"V2", "V3"};
  a.requirements = {{"libb.so", {{"V3", 4}}}};
  // Three kinds of version entry. Index 2 gives foo the default version, hence foo@@V2. 0x8002 is
  // the same index with the hidden bit 0x8000 set, hence old@V2. Index 4 leads to the requirement,
  // so the undefined bar becomes bar@V3.
  a.symbols = {DynSymbol{.name = "foo", .type = STT_FUNC, .section = ".text", .size = 4, .version = 2},
               DynSymbol{.name = "old", .type = STT_FUNC, .section = ".text", .value = 8, .size = 4,
                         .version = 0x8002},
               DynSymbol{.name = "bar", .type = STT_FUNC, .section = "", .version = 4}};
  link.write("liba.so", link_harness::build_shared_library(a));
  ASSERT_TRUE(link.add("liba.so")) << (link.messages.empty() ? "" : link.messages.back());
  elf_link_entry *foo = link.find("foo@@V2");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->base.state, LINK_DEFINED);
  EXPECT_EQ(foo->version_state, ELF_VERSION_VERSIONED);
  ASSERT_NE(foo->version_info.definition, nullptr);
  EXPECT_STREQ(foo->version_info.definition->name_text, "V2");
  // The bare and the single-'@' names point at the default version.
  ASSERT_NE(link.find("foo"), nullptr);
  // find returns the entry stored under exactly that name, while real also follows indirect
  // entries. That is why find("foo") shows the redirection and real("foo") shows its target.
  EXPECT_EQ(link.find("foo")->base.state, LINK_INDIRECT);
  EXPECT_EQ(link.real("foo"), foo);
  ASSERT_NE(link.find("foo@V2"), nullptr);
  EXPECT_EQ(link.real("foo@V2"), foo);
  elf_link_entry *old = link.find("old@V2");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->version_state, ELF_VERSION_HIDDEN);
  // A hidden version gets no bare alias, so a plain reference to old cannot bind to old@V2.
  EXPECT_EQ(link.find("old"), nullptr);
  elf_link_entry *bar = link.find("bar@V3");
  ASSERT_NE(bar, nullptr);
  // References are decorated with a single '@', even though the version entry has no hidden bit;
  // the double form is kept for default definitions.
  EXPECT_EQ(bar->base.state, LINK_UNDEFINED);
}

// An index that leads nowhere must stop the add with a bad value error and a message naming the
// library, the symbol and the index. Definitions and references are looked up in different tables,
// so each has its own case and wording.
TEST(ElfLinkAdd, DamagedVersionData) {
  struct Case {
    const char *what;
    uint16_t version;
    const char *section;
    const char *message;
  } cases[] = {
      {"a definition beyond the definitions", 7, ".data", "liba.so: s: invalid version 7 (max 2)"},
      {"a reference without its requirement", 5, "", "liba.so: s: invalid needed version 5"},
  };
  // Each case gets its own Link, so messages and symbols of a failed add cannot satisfy the checks
  // of the next one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link(LINK_OUTPUT_PDE);
    SharedLibrary a;
    a.soname = "liba.so";
    a.with_versym = true;
    // One definition makes 2 the highest defined index, which is the "max 2" of the first message.
    // No requirements are given at all, so index 5 cannot be found among them either.
    a.version_definitions = {"V2"};
    a.symbols = {DynSymbol{.name = "s", .section = c.section, .size = 4, .version = c.version}};
    link.write("liba.so", link_harness::build_shared_library(a));
    EXPECT_FALSE(link.add("liba.so"));
    EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
    EXPECT_TRUE(link.saw_message(c.message)) << (link.messages.empty() ? "" : link.messages.back());
  }
}

// The version table runs parallel to the dynamic symbol table and here has two entries, the null
// symbol and s. Reading it from an offset beyond its end must be refused before an entry is used.
TEST(ElfLinkAdd, AVersionTableShorterThanTheLocalSymbols) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary a;
  a.soname = "liba.so";
  a.with_versym = true;
  a.symbols = {DynSymbol{.name = "s", .section = ".data", .size = 4}};
  auto image = link_harness::build_shared_library(a);
  link.write("liba.so", image);
  // Claim three local symbols: the external ones then start past the two version entries.
  vexa *h = link.open("liba.so");
  ASSERT_NE(h, nullptr);
  // The headers are changed in the open handle, so this has to come after the open and before the
  // add. An Elf64 symbol takes 24 bytes, so the new size claims four symbols. With three of them
  // local, one external symbol is left at index 3, beyond the two version entries.
  elf_tdata(h)->dynsymtab_hdr.sh_info = 3;
  elf_tdata(h)->dynsymtab_hdr.sh_size = 4 * 24;
  EXPECT_FALSE(link.add(h));
  EXPECT_TRUE(link.saw_message("liba.so: invalid version offset 3 (max 2)"))
      << (link.messages.empty() ? "" : link.messages.back());
}

// The object refers to u, which the library lacks, and shares only the common c with it. A common
// of the same name does not count as a use, so the library must vanish again, except for its
// effect on the size of c.
TEST(ElfLinkAdd, AnUnusedAsNeededLibraryIsRolledBack) {
  Link link(LINK_OUTPUT_SHARED);
  ASSERT_TRUE(link.assemble("a.o", " .comm c,4,4\n .text\n call u\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.table->dynamic_sections_made);
  SharedLibrary lib;
  lib.soname = "libn.so";
  lib.symbols = {DynSymbol{.name = "c", .section = ".bss", .size = 16},
                 DynSymbol{.name = "v", .section = ".data", .size = 4},
                 DynSymbol{.name = "w", .type = STT_FUNC, .section = ""}};
  link.write("libn.so", link_harness::build_shared_library(lib));
  // These snapshots are taken after the object and before the library, so a difference later on
  // can only come from the library.
  const auto undefined_before = link.undefined_list();
  const uint64_t strings_before = _vexa_elf_strtab_entry_count(link.table->dynamic_strings);
  const uint64_t dynamic_count_before = link.table->dynamic_symbol_count;
  vexa *h = link.open("libn.so");
  // The class is read during the add, so it must be set on the open handle first. That is why the
  // test does not add the library by file name.
  elf_tdata(h)->dyn_lib_class = LIB_IF_USED;
  // Being unused is no error: the add reports success and the rollback shows only in the state of
  // the table.
  ASSERT_TRUE(link.add(h));
  // The library's own undefined w must have left this list again, while u stays on it.
  EXPECT_EQ(link.undefined_list(), undefined_before);
  EXPECT_EQ(link.find("v"), nullptr);
  EXPECT_EQ(link.find("w"), nullptr);
  EXPECT_EQ(loaded_count(link.table), 0u);
  EXPECT_EQ(link.table->dynamic_symbol_count, dynamic_count_before);
  // The library's strings left .dynstr: none of them is referenced any more.
  uint64_t referenced = 0;
  // Index 0 is the empty string that starts an ELF string table, so the count begins at 1. Strings
  // may stay as entries without references, which is why references are counted and not entries.
  for (uint64_t i = 1; i < _vexa_elf_strtab_entry_count(link.table->dynamic_strings); ++i)
    referenced += _vexa_elf_strtab_refs(link.table->dynamic_strings, i) != 0;
  EXPECT_LE(referenced, strings_before);
  // The handle must not keep pointers to entries that the rollback took out of the table.
  EXPECT_EQ(elf_tdata(h)->sym_hashes[0], nullptr);
  // The common that the library made larger stays larger.
  elf_link_entry *c = link.real("c");
  ASSERT_EQ(c->base.state, LINK_COMMON);
  // The object asked for 4 bytes and the library has 16; the larger size wins and survives the
  // rollback.
  EXPECT_EQ(c->base.u.common.size, 16u);
}

// The table's entries with their bytes, in the order of its walk.
std::vector<std::pair<vexa_hash_entry *, std::string>> table_state(Link &link) {
  std::vector<std::pair<vexa_hash_entry *, std::string>> out;
  vexa_hash_table *t = &link.info.link_table->table;
  // The walk passes only a data pointer to a callback without captures, so the output vector and
  // the entry size travel together in this struct.
  struct walk {
    std::vector<std::pair<vexa_hash_entry *, std::string>> *out;
    uint32_t size;
  } w{&out, t->entry_size};
  vexa_hash_walk(
      t,
      [](vexa_hash_entry *e, void *data) {
        auto *w = static_cast<walk *>(data);
        // The table's own entry size is used, so the copy covers the whole ELF entry and not just
        // its generic head. A changed flag, index or pointer then shows up as a byte difference.
        w->out->push_back({e, std::string(reinterpret_cast<const char *>(e), w->size)});
        return true;
      },
      &w);
  return out;
}

// A library with enough symbols that entering them rebuilds the buckets, and with names
// the table already holds (one defined by the object, one it refers to weakly, one a
// library before it refers to, the library that names it as needed): unused, it leaves every entry as it was, in its place.
TEST(ElfLinkAdd, AnUnusedAsNeededLibraryThatGrewTheTableLeavesItAsItWas) {
  Link link(LINK_OUTPUT_PDE);
  // Besides, many names the library does not have.
  std::string source = " .globl d\n .weak w\n .data\nd: .word w\n";
  // These 200 definitions, o0 to o199, fill the buckets, so entries left in another order after
  // the rollback would be noticed.
  for (int i = 0; i < 200; ++i) source += " .globl o" + std::to_string(i) + "\no" + std::to_string(i) + ": .word 0\n";
  ASSERT_TRUE(link.assemble("a.o", source));
  ASSERT_TRUE(link.add("a.o"));
  SharedLibrary first;
  first.soname = "libr.so";
  first.needed = {"libbig.so"};
  // The name r is referred to only by a shared library, and that is not enough to make libbig.so
  // count as used.
  first.symbols = {DynSymbol{.name = "r", .section = ""}};
  link.write("libr.so", link_harness::build_shared_library(first));
  ASSERT_TRUE(link.add("libr.so"));
  const uint32_t buckets_before = link.info.link_table->table.bucket_count;
  // Everything that is meant to survive has been added by now. The walk order, the addresses and
  // the bytes are all taken from this point.
  const auto before = table_state(link);
  SharedLibrary lib;
  lib.soname = "libbig.so";
  // None of these three counts as a use: d is already defined by the object, w is only a weak
  // reference, and r is wanted by libr.so alone.
  lib.symbols = {DynSymbol{.name = "d", .size = 4}, DynSymbol{.name = "w", .type = STT_FUNC, .section = ".text"},
                 DynSymbol{.name = "r", .size = 8}};
  // One new name for each bucket, on top of the names already there, gives more entries than
  // buckets and so forces the table to grow. The values step by 4, the size of each symbol, so s0
  // lies at 0, s1 at 4 and no two overlap.
  for (uint32_t i = 0; i < buckets_before; ++i)
    lib.symbols.push_back(DynSymbol{.name = "s" + std::to_string(i), .value = 4 * uint64_t{i}, .size = 4});
  link.write("libbig.so", link_harness::build_shared_library(lib));
  vexa *h = link.open("libbig.so");
  ASSERT_NE(h, nullptr);
  elf_tdata(h)->dyn_lib_class = LIB_IF_USED;
  ASSERT_TRUE(link.add(h));
  // The flag is still set, which tells that no use was found; a library that is used loses it.
  EXPECT_NE(elf_tdata(h)->dyn_lib_class & LIB_IF_USED, 0u);
  // The one entry left is libr.so.
  EXPECT_EQ(loaded_count(link.table), 1u);
  EXPECT_EQ(link.info.link_table->table.bucket_count, buckets_before);
  EXPECT_EQ(link.find("s0"), nullptr);
  const auto after = table_state(link);
  // The sizes must agree before the loop below may index both vectors with the same i.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // The same address at the same position means that entries were neither allocated anew nor
    // reordered within their chains.
    EXPECT_EQ(after[i].first, before[i].first) << i;
    EXPECT_EQ(after[i].second, before[i].second) << before[i].first->key;
  }
}

// The strong call to f is a real use, so the library stays, in contrast to the rollback tests
// above.
TEST(ElfLinkAdd, AnAsNeededLibraryThatIsUsedStays) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .text\n call f\n"));
  ASSERT_TRUE(link.add("a.o"));
  SharedLibrary lib;
  lib.soname = "libf.so";
  lib.symbols = {DynSymbol{.name = "f", .type = STT_FUNC, .section = ".text", .size = 4}};
  link.write("libf.so", link_harness::build_shared_library(lib));
  vexa *h = link.open("libf.so");
  elf_tdata(h)->dyn_lib_class = LIB_IF_USED;
  ASSERT_TRUE(link.add(h));
  EXPECT_EQ(loaded_count(link.table), 1u);
  // The first use clears the flag, which turns the library into an ordinary needed one.
  EXPECT_EQ(elf_tdata(h)->dyn_lib_class & LIB_IF_USED, 0u);
  // The event names the library, the object that needed it and the symbol that decided it, and it
  // is reported once.
  EXPECT_EQ(link.count_events("map_message libf.so a.o f"), 1u);
  elf_link_entry *f = link.real("f");
  EXPECT_EQ(f->base.state, LINK_DEFINED);
  // An index of -1 means that the symbol is not in the dynamic symbol table. f must be there,
  // because the output refers to it in a library.
  EXPECT_NE(f->dynamic_index, -1);
  EXPECT_EQ(link.table->dynamic_sections_made, 1);
  // The result tells a new entry from a repeated one: the first call adds the name and gives 0,
  // the second finds it and gives 1.
  EXPECT_EQ(vexa_elf_add_needed_entry(h, &link.info), 0);
  EXPECT_EQ(vexa_elf_add_needed_entry(h, &link.info), 1);
}

// Same object and library symbol as in the test before, but this library was reached through
// another one and may not be recorded as needed. Since a.o does use f, the add must fail instead
// of adding a dependency silently.
TEST(ElfLinkAdd, ALibraryPulledByAnotherMayNotBeNeededQuietly) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .text\n call f\n"));
  ASSERT_TRUE(link.add("a.o"));
  SharedLibrary lib;
  lib.soname = "libf.so";
  lib.symbols = {DynSymbol{.name = "f", .type = STT_FUNC, .section = ".text", .size = 4}};
  link.write("libf.so", link_harness::build_shared_library(lib));
  vexa *h = link.open("libf.so");
  elf_tdata(h)->dyn_lib_class = LIB_FROM_DT_NEEDED | LIB_NO_NEEDED;
  EXPECT_FALSE(link.add(h));
  EXPECT_EQ(vexa_last_error(), VEXA_E_MISSING_DSO);
  // The message names the object that makes the reference, not the library that could satisfy it.
  EXPECT_TRUE(link.saw_message("a.o: undefined reference to symbol 'f'"));
}

// Aliases are found by address. Three names share .data+8, and of the two strong ones __environ
// with 8 bytes is preferred to _environ_small with 4. other lies at 16 and is no candidate.
TEST(ElfLinkAdd, WeakDataPicksTheLargestStrongAlias) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary lib;
  lib.soname = "libw.so";
  lib.symbols = {DynSymbol{.name = "environ", .bind = STB_WEAK, .section = ".data", .value = 8, .size = 8},
                 DynSymbol{.name = "__environ", .section = ".data", .value = 8, .size = 8},
                 DynSymbol{.name = "_environ_small", .section = ".data", .value = 8, .size = 4},
                 DynSymbol{.name = "other", .section = ".data", .value = 16, .size = 8}};
  link.write("libw.so", link_harness::build_shared_library(lib));
  ASSERT_TRUE(link.assemble("a.o", " .text\n lui a0,%hi(environ)\n"));
  // The object is added first, so its reference to environ is already in the table when the
  // library is read.
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.add("libw.so"));
  elf_link_entry *weak = link.real("environ");
  ASSERT_NE(weak, nullptr);
  EXPECT_EQ(weak->weak_alias, 1u);
  elf_link_entry *strong = link.real("__environ");
  // The alias pointers form a ring of two, weak to strong and back, and only the weak member
  // carries the weak_alias flag. Code that walks the ring relies on both links.
  EXPECT_EQ(weak->alias_or_hash.alias, strong);
  EXPECT_EQ(strong->alias_or_hash.alias, weak);
  EXPECT_EQ(strong->weak_alias, 0u);
  // The weak symbol is dynamic (a regular object uses it), so its alias is too.
  EXPECT_NE(weak->dynamic_index, -1);
  // Both names stand for the same storage, so the strong one has to be visible at run time
  // whenever the weak one is.
  EXPECT_NE(strong->dynamic_index, -1);
  EXPECT_EQ(link.real("other")->weak_alias, 0u);
}

// In an ELF symbol table sh_info is the index of the first symbol that is not local. Lowering it
// to 1 puts the local symbols of a.o in the external range, and the first of them, at index 1,
// must be refused.
TEST(ElfLinkAdd, LocalSymbolsAmongTheGlobals) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl g\n .data\nl: .word 0\ng: .word 1\n"));
  vexa *h = link.open("a.o");
  ASSERT_NE(h, nullptr);
  // Pretend the first local symbols are external.
  elf_tdata(h)->symtab_hdr.sh_info = 1;
  EXPECT_FALSE(link.add(h));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  ASSERT_FALSE(link.messages.empty());
  EXPECT_NE(link.messages.back().find("a.o: .symtab local symbol at index 1 (>= sh_info of 1)"), std::string::npos)
      << link.messages.back();
}

// The .symver line gives foo a second name, foo@V1, at the same address. Without a redirection the
// link would hold two separate definitions of one function.
TEST(ElfLinkAdd, APlainNameAtTheSamePlaceAsANonDefaultVersionResolvesToIt) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl foo\n .symver foo, foo@V1\n .globl bar\n .text\nfoo: ret\nbar: ret\n"));
  ASSERT_TRUE(link.add("a.o"));
  elf_link_entry *versioned = link.find("foo@V1");
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->base.state, LINK_DEFINED);
  EXPECT_EQ(versioned->version_state, ELF_VERSION_HIDDEN);
  ASSERT_EQ(link.find("foo")->base.state, LINK_INDIRECT);
  EXPECT_EQ(link.real("foo"), versioned);
  // The plain name is also marked local, so that only the versioned one stands for the function.
  EXPECT_EQ(link.find("foo")->made_local, 1u);
  // bar has no versioned twin and remains an ordinary definition.
  EXPECT_EQ(link.find("bar")->base.state, LINK_DEFINED);
}

// The refusal depends on the kind of output and not on the contents, so a library without symbols
// is enough to trigger it.
TEST(ElfLinkAdd, ARelocatableLinkRefusesSharedLibraries) {
  Link link(LINK_OUTPUT_RELOCATABLE);
  SharedLibrary lib;
  lib.soname = "liba.so";
  link.write("liba.so", link_harness::build_shared_library(lib));
  EXPECT_FALSE(link.add("liba.so"));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
}

// With a regular object in the link, the dynamic sections belong to that object. In the first test
// there was none, and the library had to hold them.
TEST(ElfLinkAdd, ASharedOutputMakesTheDynamicSectionsInTheFirstObject) {
  Link link(LINK_OUTPUT_SHARED);
  SharedLibrary lib;
  lib.soname = "liba.so";
  link.write("liba.so", link_harness::build_shared_library(lib));
  vexa *library = link.open("liba.so");
  ASSERT_TRUE(link.assemble("b.o", " .globl g\n .text\ng: ret\n"));
  vexa *object = link.open("b.o");
  ASSERT_TRUE(link.add(library));
  ASSERT_TRUE(link.add(object));
  // The library came first, but the owner is the regular object.
  EXPECT_EQ(link.table->dynamic_owner, object);
  for (const char *name : {".dynsym", ".dynstr", ".dynamic", ".got", ".got.plt", ".plt", ".rela.plt", ".dynbss",
                           ".data.rel.ro"})
    EXPECT_NE(vexa_find_linker_created_section(object, name), nullptr) << name;
  // A shared output has no interpreter and no copy relocations.
  EXPECT_EQ(vexa_find_linker_created_section(object, ".interp"), nullptr);
  EXPECT_EQ(vexa_find_linker_created_section(object, ".rela.bss"), nullptr);
  // Every definition of a shared output is dynamic.
  EXPECT_NE(link.real("g")->dynamic_index, -1);
  ASSERT_NE(link.real("_DYNAMIC"), nullptr);
  // Hidden visibility keeps _DYNAMIC private to this output, as every module has its own dynamic
  // section.
  EXPECT_EQ(elf_entry_visibility(link.real("_DYNAMIC")), STV_HIDDEN);
}

}  // namespace
