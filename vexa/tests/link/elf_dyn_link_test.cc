// The dynamic ELF link once every input is in: preparing .gnu.version_d/_r and the tags,
// numbering the dynamic symbols, sizing .dynsym, .hash, .gnu.hash and .dynstr, symbol
// versions, script assignments, INPUT_SECTION_FLAGS, start/stop symbols, stack flags and
// the dynamic relocation records. Shared libraries come from the ELF builder.

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-dynreloc.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link/generic-link.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/support/link_harness.h"

namespace {

using link_harness::Bytes;
using link_harness::DynSymbol;
using link_harness::Link;
using link_harness::SharedLibrary;

using Tags = std::vector<std::pair<uint64_t, uint64_t>>;

// Decodes the linker-made .dynamic into (tag, value) pairs in section order, with the trailing
// DT_NULL entries included. A link without the section gives an empty list. The values are final
// byte offsets for strings only after the sizing step has laid out .dynstr.
Tags tags_of(Link &link) {
  Tags out;
  vexa_section *dynamic = vexa_find_linker_created_section(link.table->dynamic_owner, ".dynamic");
  if (dynamic == nullptr) return out;
  const elf_backend_data *bed = elf_backend_of(link.output);
  // Depends on the ELF class, 16 bytes for 64-bit and 8 for 32-bit, so the same helper serves
  // both.
  const uint64_t record = bed->s->sizeof_dyn_entry;
  for (uint64_t at = 0; at + record <= dynamic->size; at += record) {
    elf_dyn_entry d;
    bed->s->dyn_from_external(link.output, dynamic->contents + at, &d);
    out.emplace_back(d.d_tag, d.d_val);
  }
  return out;
}

std::vector<uint64_t> tag_names(const Tags &tags) {
  std::vector<uint64_t> out;
  for (const auto &t : tags) out.push_back(t.first);
  return out;
}

// Byte offset of a laid-out .dynstr string.
uint64_t dynstr_offset(Link &link, const std::string &text) {
  // Finds a string by its text and returns the offset the table gave it, so tests need not know
  // how .dynstr was ordered. Use it after sizing, when the offsets exist.
  elf_strtab *strings = link.table->dynamic_strings;
  // Starts at 1, past the table's reserved first entry.
  for (uint64_t i = 1; i < _vexa_elf_strtab_entry_count(strings); ++i) {
    uint64_t offset = 0;
    const char *s = _vexa_elf_strtab_text(strings, i, &offset);
    if (s != nullptr && text == s) return offset;
  }
  ADD_FAILURE() << "no .dynstr string " << text;
  // An offset that no real string can have, so a comparison with it fails as well.
  return ~uint64_t{0};
}

vexa_section *made(Link &link, const char *name) { return vexa_find_linker_created_section(link.table->dynamic_owner, name); }

// Copies the bytes, so the result stays usable when the section changes later. A missing section
// or one without contents yet gives an empty vector.
Bytes contents(vexa_section *s) {
  if (s == nullptr || s->contents == nullptr) return {};
  return Bytes(s->contents, s->contents + s->size);
}

// The expected images are built byte by byte, low byte first, so they do not depend on the byte
// order of the host.
void le32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void le16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Takes 64-bit values and cuts them to the field width, so that offsets returned by dynstr_offset
// can be mixed with plain numbers in one list.
void le16s(Bytes &b, std::initializer_list<uint64_t> values) {
  for (uint64_t v : values) le16(b, static_cast<uint16_t>(v));
}
void le32s(Bytes &b, std::initializer_list<uint64_t> values) {
  for (uint64_t v : values) le32(b, static_cast<uint32_t>(v));
}
uint32_t word_at(const Bytes &b, size_t at) {
  // There is no bounds check, so callers assert the size first. The top byte is widened to
  // unsigned before the shift, since shifting a byte of 0x80 or more by 24 would overflow an int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

bool prepare(Link &link, const char *soname = nullptr, const char *rpath = nullptr,
             vexa_section **interp = nullptr) {
  // The call needs somewhere to store the .interp section; callers that do not ask for it get this
  // throwaway variable.
  vexa_section *dummy = nullptr;
  return vexa_elf_prepare_dynamic_sections(link.output, soname, rpath, nullptr, nullptr, nullptr, nullptr, &link.info,
                                           interp != nullptr ? interp : &dummy);
}

bool prepare_and_size(Link &link, const char *soname = nullptr, const char *rpath = nullptr) {
  // Sizing runs only after a successful preparation. It also turns string references into byte
  // offsets, so tests that compare offsets use this and not prepare() alone.
  return prepare(link, soname, rpath) && vexa_elf_size_dynsym_hash_dynstr(link.output, &link.info);
}

SharedLibrary library(const std::string &soname, std::vector<DynSymbol> symbols, int bits = 64) {
  SharedLibrary lib;
  lib.soname = soname;
  lib.symbols = std::move(symbols);
  lib.bits = bits;
  return lib;
}

// Version 1 stands for a global symbol without a version of its own, and 2 is the first name in
// the library's version_definitions, such as V1.
DynSymbol func(const std::string &name, uint16_t version = 1) {
  DynSymbol s;
  s.name = name;
  s.type = STT_FUNC;
  s.section = ".text";
  s.version = version;
  return s;
}

// main.o calls `callee`; the library is entered and gets its DT_NEEDED entry.
vexa *link_against(Link &link, const SharedLibrary &lib, const std::string &file) {
  // Builds the library's image, writes it under the file name and opens it again, so the link
  // reads it as it would a file from disk. The name recorded as needed is the soname and not this
  // file name.
  link.write(file, link_harness::build_shared_library(lib));
  vexa *so = link.open(file);
  if (so == nullptr || !link.add(so)) return nullptr;
  // A negative result is a failure; 1 is no error and means that the soname was needed already.
  if (vexa_elf_add_needed_entry(so, &link.info) < 0) return nullptr;
  return so;
}

// ---------------------------------------------------------------------------------------
// An executable calling into a shared library
// ---------------------------------------------------------------------------------------

TEST(ElfDynLink, ExecutableAgainstOneLibrary) {
  Link link(LINK_OUTPUT_PDE);
  link.info.emit_hash = 1;
  // Five spare entries and the terminator make the six DT_NULL counted below.
  link.info.spare_dynamic_tags = 5;
  ASSERT_TRUE(link.assemble("main.o", " .text\n .globl _start\n_start:\n call foo\n"));
  ASSERT_TRUE(link.add("main.o"));
  const SharedLibrary lib = library("libfoo.so.1", {func("foo")});
  ASSERT_NE(link_against(link, lib, "libfoo.so"), nullptr);
  // The same library under another file name: one DT_NEEDED.
  link.write("libfoo2.so", link_harness::build_shared_library(lib));
  vexa *second = link.open("libfoo2.so");
  ASSERT_TRUE(link.add(second));
  // The result 1 says that an entry with this soname exists, which is why a single DT_NEEDED is
  // expected.
  EXPECT_EQ(vexa_elf_add_needed_entry(second, &link.info), 1);

  vexa_section *interp = nullptr;
  ASSERT_TRUE(prepare(link, nullptr, nullptr, &interp)) << vexa_last_error();
  EXPECT_EQ(interp, made(link, ".interp"));
  ASSERT_TRUE(vexa_elf_size_dynsym_hash_dynstr(link.output, &link.info));

  elf_link_entry *foo = link.real("foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->dynamic_index, 1);
  // The null entry at index 0 and foo at index 1; with 24 bytes for a 64-bit symbol that makes 48
  // bytes of .dynsym.
  EXPECT_EQ(link.table->dynamic_symbol_count, 2u);
  EXPECT_EQ(made(link, ".dynsym")->size, 48u);
  // Five 4-byte words: one bucket, two chain entries, then the bucket and both chains, which are
  // still zero because sizing reserves them without entering symbols.
  EXPECT_EQ(contents(made(link, ".hash")), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(link.table->hash_bucket_count, 1u);
  // No symbol has a version here, so the three version sections are made but marked to be left out
  // of the output.
  for (const char *excluded : {".gnu.version", ".gnu.version_r", ".gnu.version_d"}) {
    SCOPED_TRACE(excluded);
    EXPECT_NE(made(link, excluded)->flags & EXCLUDE, 0u);
  }

  const Tags tags = tags_of(link);
  // Six leading tags and six DT_NULL; the count is a lower bound, so further tags between them
  // would not fail this line.
  ASSERT_GE(tags.size(), 12u);
  EXPECT_EQ(tags[0], std::make_pair(DT_NEEDED, dynstr_offset(link, "libfoo.so.1")));
  const std::vector<uint64_t> head{DT_NEEDED, DT_HASH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT};
  const std::vector<uint64_t> names = tag_names(tags);
  EXPECT_EQ(std::vector<uint64_t>(names.begin(), names.begin() + 6), head);
  EXPECT_EQ(tags[4].second, made(link, ".dynstr")->size);
  EXPECT_EQ(tags[5].second, 24u);
  size_t nulls = 0;
  // Counts back from the end and stops at the first real tag.
  for (size_t i = tags.size(); i-- > 0 && tags[i].first == DT_NULL;) ++nulls;
  EXPECT_EQ(nulls, 6u);
  for (uint64_t absent : {DT_GNU_HASH, DT_VERSYM, DT_VERNEED, DT_VERDEF, DT_SONAME})
    for (const auto &t : tags) EXPECT_NE(t.first, absent);
  // Every string reference was turned into a byte offset.
  EXPECT_EQ(foo->dynstr_offset, dynstr_offset(link, "foo"));
}

TEST(ElfDynLink, SonameAndRunPathFollowTheNeededEntry) {
  for (const bool new_tags : {false, true}) {
    SCOPED_TRACE(new_tags);
    Link link(LINK_OUTPUT_PDE);
    // Decides which tag carries the run path: the newer DT_RUNPATH when set, the older DT_RPATH
    // otherwise.
    link.info.new_dtags = new_tags;
    ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
    ASSERT_TRUE(link.add("main.o"));
    ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
    ASSERT_TRUE(prepare_and_size(link, "libp.so.1", "/opt/lib"));
    const Tags tags = tags_of(link);
    ASSERT_GE(tags.size(), 3u);
    EXPECT_EQ(tags[0].first, DT_NEEDED);
    EXPECT_EQ(tags[1], std::make_pair(DT_SONAME, dynstr_offset(link, "libp.so.1")));
    EXPECT_EQ(tags[2], std::make_pair(new_tags ? DT_RUNPATH : DT_RPATH, dynstr_offset(link, "/opt/lib")));
  }
}

TEST(ElfDynLink, ADynamicStringSharedWithASymbolNameHasOneOffset) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
  ASSERT_TRUE(link.add("main.o"));
  // The soname is deliberately the same text as the symbol, so both references have to end up at
  // one string.
  ASSERT_NE(link_against(link, library("foo", {func("foo")}), "libfoo.so"), nullptr);
  ASSERT_TRUE(prepare_and_size(link));
  const Tags tags = tags_of(link);
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags[0].first, DT_NEEDED);
  EXPECT_EQ(tags[0].second, link.real("foo")->dynstr_offset);
  EXPECT_EQ(made(link, ".dynstr")->size, 5u);  // "\0foo\0"
}

// ---------------------------------------------------------------------------------------
// Version needs and definitions
// ---------------------------------------------------------------------------------------

TEST(ElfDynLink, AVersionOfOneLibraryIsNeeded) {
  Link link(LINK_OUTPUT_PDE);
  link.info.emit_hash = 1;
  ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
  ASSERT_TRUE(link.add("main.o"));
  // Version index 2 is the first definition, V1, because 1 belongs to the library's base version.
  SharedLibrary lib = library("libv.so.1", {func("foo", 2)});
  lib.version_definitions = {"V1"};
  lib.with_versym = true;
  ASSERT_NE(link_against(link, lib, "libv.so"), nullptr);
  ASSERT_TRUE(prepare_and_size(link));

  // Verneed: version 1, one aux, the file, aux 16, no next; Vernaux: hash, flags 0, other 2.
  Bytes expected;
  le16s(expected, {1, 1});
  // 0x591 is the System V hash of "V1": 0x56 << 4 = 0x560, plus 0x31 for the digit. The 16 is the
  // size of a Verneed record, after which its first Vernaux starts.
  le32s(expected, {dynstr_offset(link, "libv.so.1"), 16, 0, 0x591});
  le16s(expected, {0, 2});
  le32s(expected, {dynstr_offset(link, "V1"), 0});
  EXPECT_EQ(contents(made(link, ".gnu.version_r")), expected);
  EXPECT_EQ(elf_tdata(link.output)->verref_count, 1u);
  // Two bytes for each of two dynamic symbols, the null entry and foo.
  EXPECT_EQ(made(link, ".gnu.version")->size, 4u);
  EXPECT_EQ(made(link, ".gnu.version")->flags & EXCLUDE, 0u);
  // The library's definition carries the number the output gave it.
  ASSERT_NE(link.real("foo")->version_info.definition, nullptr);
  // This number is one below the index 2 written in the record, because index 1 is kept for the
  // output's own base.
  EXPECT_EQ(elf_version_definition_refno(link.real("foo")->version_info.definition), 1u);

  const std::vector<uint64_t> names = tag_names(tags_of(link));
  std::vector<uint64_t> tail;
  for (uint64_t t : names)
    if (t == DT_VERNEED || t == DT_VERNEEDNUM || t == DT_VERSYM || t == DT_NULL) tail.push_back(t);
  EXPECT_EQ(tail, (std::vector<uint64_t>{DT_VERNEED, DT_VERNEEDNUM, DT_VERSYM, DT_NULL}));
  // No spare tags are asked for in this link, so one DT_NULL ends the list and DT_VERSYM stands
  // just before it.
  EXPECT_EQ(names[names.size() - 2], DT_VERSYM);
}

TEST(ElfDynLink, VersionsOfTwoLibrariesGetTwoRecordsNewestFirst) {
  Link link(LINK_OUTPUT_PDE);
  // foo and foo2 come from the same version of one library and g from another, so three symbols
  // must give two records.
  ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n call g\n call foo2\n"));
  ASSERT_TRUE(link.add("main.o"));
  SharedLibrary v = library("libv.so.1", {func("foo", 2), func("foo2", 2)});
  v.version_definitions = {"V1"};
  v.with_versym = true;
  SharedLibrary w = library("libw.so.1", {func("g", 2)});
  w.version_definitions = {"W1"};
  w.with_versym = true;
  ASSERT_NE(link_against(link, v, "libv.so"), nullptr);
  ASSERT_NE(link_against(link, w, "libw.so"), nullptr);
  ASSERT_TRUE(prepare_and_size(link));
  const Bytes r = contents(made(link, ".gnu.version_r"));
  // Two records of one version each: foo and foo2 share V1.
  ASSERT_EQ(r.size(), 64u);
  EXPECT_EQ(word_at(r, 12), 32u);  // next
  // The version index is at byte 6 of the Vernaux. The record that comes first has 3 and the other
  // 2, so the one numbered last is written first.
  EXPECT_EQ(r[16 + 6] | (r[16 + 7] << 8), 3);
  EXPECT_EQ(word_at(r, 32 + 12), 0u);
  EXPECT_EQ(r[48 + 6] | (r[48 + 7] << 8), 2);
  // Compared as a set, so this check does not depend on which library comes first.
  std::set<uint64_t> files{word_at(r, 4), word_at(r, 32 + 4)};
  EXPECT_EQ(files, (std::set<uint64_t>{dynstr_offset(link, "libv.so.1"), dynstr_offset(link, "libw.so.1")}));
  // Both symbols must share one definition object, since the number given to the version is kept
  // there.
  EXPECT_EQ(link.real("foo")->version_info.definition, link.real("foo2")->version_info.definition);
}

TEST(ElfDynLink, AnExecutableDefinesTheVersionItsSymbolNames) {
  Link link(LINK_OUTPUT_PDE);
  // Exporting makes bar@V2 dynamic although no library refers to it, and so brings its version
  // into the output.
  link.info.export_dynamic = 1;
  ASSERT_TRUE(link.assemble("main2.o", " .text\n .globl bar_impl\nbar_impl:\n nop\n .symver bar_impl, bar@V2\n call foo\n"));
  ASSERT_TRUE(link.add("main2.o"));
  ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
  ASSERT_TRUE(prepare_and_size(link));
  Bytes expected;
  // Base version: the output's file name.
  le16s(expected, {1, 1, 1, 1});
  // A Verdef takes 20 bytes and its single Verdaux 8, so the auxiliary record is at 20 and the
  // next definition at 28. The base definition has flag 1 and index 1.
  le32s(expected, {link_harness::elf_hash("out"), 20, 28, dynstr_offset(link, "out"), 0});
  le16s(expected, {1, 0, 2, 1});
  // 0x592 is the hash of "V2", one above that of "V1". The index is 2, and a next offset of 0 ends
  // the list.
  le32s(expected, {0x592, 20, 0, dynstr_offset(link, "V2"), 0});
  EXPECT_EQ(contents(made(link, ".gnu.version_d")), expected);
  // The base version is counted too.
  EXPECT_EQ(elf_tdata(link.output)->verdef_count, 2u);
  // There was no script in this link: for an executable a node is made on demand from the version
  // in the symbol's name.
  ASSERT_NE(link.info.version_script, nullptr);
  EXPECT_STREQ(link.info.version_script->name, "V2");
  EXPECT_EQ(link.info.version_script->vernum, 1u);
  const std::vector<uint64_t> names = tag_names(tags_of(link));
  bool pair = false;
  // The two tags have to be neighbours, not merely both present.
  for (size_t i = 0; i + 1 < names.size(); ++i) pair |= names[i] == DT_VERDEF && names[i + 1] == DT_VERDEFNUM;
  EXPECT_TRUE(pair);
}

// The version walks take an entry marked as named without an '@' for one without version
// text, and do not search its name: every entry so marked, whatever made it (plain and
// versioned definitions of an object, references, a library's versioned and default
// definitions and their short names), has a name without an '@'.
bool check_unversioned_names(vexa_link_hash_entry *base, void *data) {
  auto *seen = static_cast<std::vector<std::string> *>(data);
  // The cast relies on the generic entry being at the start of the ELF entry.
  const elf_link_entry *h = reinterpret_cast<const elf_link_entry *>(base);
  if (h->version_state == ELF_VERSION_NONE) {
    EXPECT_EQ(std::strchr(base->root.key, '@'), nullptr) << base->root.key;
    seen->push_back(base->root.key);
  }
  return true;
}

TEST(ElfDynLink, AnEntryMarkedUnversionedHasNoAtInItsName) {
  Link link(LINK_OUTPUT_PDE);
  link.info.export_dynamic = 1;
  // Mixes the ways an entry comes about: a plain definition, a versioned one made by .symver, and
  // references that the library satisfies with a versioned and an unversioned symbol.
  ASSERT_TRUE(link.assemble("main.o", " .text\n .globl bar_impl, plain\nbar_impl:\n nop\n .symver bar_impl, bar@V2\n"
                                      "plain:\n call foo\n call baz\n"));
  ASSERT_TRUE(link.add("main.o"));
  SharedLibrary lib = library("libv.so.1", {func("foo", 2), func("baz", 1)});
  lib.version_definitions = {"V1"};
  lib.with_versym = true;
  ASSERT_NE(link_against(link, lib, "libv.so"), nullptr);
  ASSERT_TRUE(prepare_and_size(link));
  std::vector<std::string> seen;
  vexa_link_walk_symbols(link.info.link_table, check_unversioned_names, &seen);
  // binary_search below needs the names in order, and the walk promises none.
  std::sort(seen.begin(), seen.end());
  // The plain names are marked; "bar@V2" is not.
  for (const char *name : {"bar_impl", "baz", "foo", "plain"})
    EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), std::string(name))) << name;
  EXPECT_NE(link.real("bar_impl"), nullptr);
  // The versioned definition still gets its version: the output defines V2.
  ASSERT_NE(link.info.version_script, nullptr);
  EXPECT_STREQ(link.info.version_script->name, "V2");
}

TEST(ElfDynLink, ASharedOutputWithoutTheVersionNodeFails) {
  // Unlike an executable, a shared output does not get a version node on demand: the version must
  // come from a script, and there is none.
  Link link(LINK_OUTPUT_SHARED);
  ASSERT_TRUE(link.assemble("a.o", " .text\n .globl bar_impl\nbar_impl:\n nop\n .symver bar_impl, bar@V2\n"));
  ASSERT_TRUE(link.add("a.o"));
  // Already true before preparation and without any library, because the output is itself shared.
  ASSERT_TRUE(link.table->dynamic_sections_made);
  EXPECT_FALSE(prepare(link));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_TRUE(link.saw_message("out: version node not found for symbol bar@V2")) << ::testing::PrintToString(link.messages);
}

// Matcher for the nodes built by Script. It resumes after the pattern returned last time, so a
// caller can step through several matches: with the list {"baz", "*"} and the name "baz" it gives
// the first, then the second, then null. "*" matches any name; other patterns must be equal to it.
version_pattern *literal_match(version_pattern *list, version_pattern *previous, const char *name) {
  for (version_pattern *p = previous != nullptr ? previous->next : list; p != nullptr; p = p->next)
    if (std::strcmp(p->pattern, name) == 0 || std::strcmp(p->pattern, "*") == 0) return p;
  return nullptr;
}

// Builds a linked version script in memory. Nodes and patterns live in deques because they point
// to one another, and growing a deque at its end leaves earlier elements where they are.
struct Script {
  std::deque<version_node> nodes;
  std::deque<version_pattern> patterns;
  version_node *add(const char *name, uint32_t vernum, std::vector<const char *> globals = {}) {
    version_node &n = nodes.emplace_back();
    n.name = name;
    n.vernum = vernum;
    // All ones marks a node whose name has no place in the string table yet.
    n.name_indx = ~uint32_t{0};
    n.match = literal_match;
    // Points to the link that the next pattern goes into, so the patterns keep the order in which
    // they are given.
    version_pattern **tail = &n.globals;
    for (const char *g : globals) {
      version_pattern &p = patterns.emplace_back();
      p.pattern = g;
      // A wildcard must not carry the literal flag, which says that the pattern is one exact name.
      p.flags = std::strcmp(g, "*") == 0 ? 0 : VERSION_PATTERN_LITERAL;
      *tail = &p;
      tail = &p.next;
    }
    // Chains the node before this one to it; the first node has no predecessor.
    if (nodes.size() > 1) nodes[nodes.size() - 2].next = &n;
    return &n;
  }
};

TEST(ElfDynLink, UndefinedVersionsAreAllListedThenTheLinkFails) {
  Link link(LINK_OUTPUT_PDE);
  Script script;
  // Nothing in the link defines baz or qux, so both names in the script are without a symbol.
  script.add("V1", 1, {"baz", "qux"});
  link.info.version_script = &script.nodes[0];
  ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
  ASSERT_TRUE(link.add("main.o"));
  ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
  EXPECT_FALSE(prepare(link));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  // Both names are reported in script order, so the check does not stop at the first.
  EXPECT_EQ(link.messages, (std::vector<std::string>{"baz: undefined version: V1", "qux: undefined version: V1"}));
  // Allowed, the same link goes on.
  link.messages.clear();
  // The same link object is prepared a second time: the failure above leaves it usable once the
  // rule is relaxed.
  link.info.allow_undefined_version = 1;
  EXPECT_TRUE(prepare(link));
}

TEST(ElfDynLink, VersionDefinitionsOfAScript) {
  // A node without patterns that nothing uses is weak; an anonymous first node is skipped.
  {
    Link link(LINK_OUTPUT_PDE);
    Script script;
    script.add("", 0, {"*"});
    script.add("W1", 1);
    link.info.version_script = &script.nodes[0];
    ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
    ASSERT_TRUE(link.add("main.o"));
    ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
    ASSERT_TRUE(prepare_and_size(link));
    const Bytes d = contents(made(link, ".gnu.version_d"));
    // Two definitions of 28 bytes, the base and W1. The base is there although the script did not
    // list it.
    ASSERT_EQ(d.size(), 56u);
    EXPECT_EQ(d[28 + 2], VER_FLG_WEAK);
    // W1 has script number 1 and gets index 2, as index 1 is the base.
    EXPECT_EQ(d[28 + 4], 2);
    // A version the output defines also gets a symbol of the same name, and that symbol is
    // dynamic.
    EXPECT_NE(link.real("W1"), nullptr);
    EXPECT_NE(link.real("W1")->dynamic_index, -1);
  }
  // Dependencies: VB depends on VA, written before it; VA on VB, written after it (no name yet).
  {
    Link link(LINK_OUTPUT_PDE);
    Script script;
    version_node *va = script.add("VA", 1);
    version_node *vb = script.add("VB", 2);
    // A dependency holds a link to the next one and the node it names; the two nodes depend on
    // each other, which makes one of the references point forward.
    version_dependency on_va{nullptr, va};
    version_dependency on_vb{nullptr, vb};
    vb->deps = &on_va;
    va->deps = &on_vb;
    link.info.version_script = &script.nodes[0];
    ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
    ASSERT_TRUE(link.add("main.o"));
    ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
    ASSERT_TRUE(prepare_and_size(link));
    const Bytes d = contents(made(link, ".gnu.version_d"));
    // The base takes 28 bytes, and VA and VB 20 + 2 * 8 = 36 each. So VA is at 28 with its
    // auxiliary records at 48 and 56, and VB at 64 with its records at 84 and 92.
    ASSERT_EQ(d.size(), 100u);
    EXPECT_EQ(d[28 + 4], 2);              // VA's index
    EXPECT_EQ(d[28 + 6], 2);              // two Verdaux records
    EXPECT_EQ(word_at(d, 28 + 16), 36u);  // next Verdef
    EXPECT_EQ(word_at(d, 48), dynstr_offset(link, "VA"));
    // Distance from the first auxiliary record to the second; the last record of a definition has
    // 0 here.
    EXPECT_EQ(word_at(d, 52), 8u);
    // VB's name had not been entered in the string table when VA's records were written, so its
    // name offset is 0.
    EXPECT_EQ(word_at(d, 56), 0u);
    EXPECT_EQ(word_at(d, 64 + 16), 0u);
    EXPECT_EQ(word_at(d, 84), dynstr_offset(link, "VB"));
    // The backward reference finds VA's name already entered and shares its string.
    EXPECT_EQ(word_at(d, 92), dynstr_offset(link, "VA"));
    EXPECT_EQ(word_at(d, 96), 0u);
    EXPECT_EQ(elf_tdata(link.output)->verdef_count, 3u);
  }
  // Only the anonymous version, no default version: nothing to define.
  {
    Link link(LINK_OUTPUT_PDE);
    Script script;
    script.add("", 0, {"*"});
    link.info.version_script = &script.nodes[0];
    ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
    ASSERT_TRUE(link.add("main.o"));
    ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
    ASSERT_TRUE(prepare_and_size(link));
    EXPECT_NE(made(link, ".gnu.version_d")->flags & EXCLUDE, 0u);
    // With nothing defined and nothing needed by version, the per-symbol version table goes too.
    EXPECT_NE(made(link, ".gnu.version")->flags & EXCLUDE, 0u);
    for (const auto &t : tags_of(link)) EXPECT_NE(t.first, DT_VERDEF);
  }
}

// ---------------------------------------------------------------------------------------
// Hashes
// ---------------------------------------------------------------------------------------

TEST(ElfDynLink, BucketCounts) {
  Link link(LINK_OUTPUT_PDE);
  // The cases without optimisation step through a list of sizes: 3 and 16 symbols both get 3
  // buckets, 17 get 17, and 40000 get 32771. The size stays at or below the symbol count, apart
  // from a minimum of 1, or of 2 for the GNU table.
  struct Case {
    uint64_t count;
    bool gnu;
    bool optimize;
    uint64_t buckets;
  } cases[] = {{0, false, false, 1}, {2, false, false, 1}, {3, false, false, 3},     {16, false, false, 3},
               {17, false, false, 17}, {40000, false, false, 32771}, {2, true, false, 2}, {0, true, false, 2},
               {0, false, true, 1},  {0, true, true, 1}};
  // As many hashes as the largest case counts, since the function is handed the array together
  // with the count.
  std::vector<uint32_t> hashes(40000);
  for (size_t i = 0; i < hashes.size(); ++i) hashes[i] = static_cast<uint32_t>(i * 2654435761u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    link.info.optimize = c.optimize;
    EXPECT_EQ(_vexa_elf_choose_bucket_count(&link.info, hashes.data(), c.count, c.gnu), c.buckets);
  }
  // With optimisation, four distinct hashes spread over at least their own count.
  link.info.optimize = 1;
  const uint32_t four[] = {1, 2, 3, 4};
  const uint64_t b = _vexa_elf_choose_bucket_count(&link.info, four, 4, false);
  EXPECT_GE(b, 1u);
  // The assertions accept any count from 1 to 7, that is, less than twice the number of hashes.
  EXPECT_LT(b, 8u);
}

// main.o references foo of a library (one unhashed dynamic symbol) and defines `count`
// exported data symbols placed in an output .data.
struct GnuHashLink {
  Link link;
  // The class is passed to the library as well, so that both files of the link match. A step that
  // fails just returns, because a constructor has no result; the link is then incomplete and the
  // test's own checks have to show it.
  GnuHashLink(int bits, unsigned count) : link(LINK_OUTPUT_PDE, bits) {
    link.info.emit_gnu_hash = 1;
    link.info.export_dynamic = 1;
    std::string src = " .text\n call foo\n .data\n";
    for (unsigned i = 0; i < count; ++i) src += " .globl d" + std::to_string(i) + "\nd" + std::to_string(i) + ": .word 0\n";
    if (!link.assemble("main.o", src)) return;
    vexa *main = link.open("main.o");
    if (!link.add(main)) return;
    // The exported symbols need an output section for their definitions, and no script places the
    // input's .data here.
    vexa_section *out = link.output_section(".data", ALLOC | LOAD | CONTENTS, 0x2000);
    Link::place(vexa_find_section_named(main, ".data"), out, 0);
    link_against(link, library("libfoo.so.1", {func("foo")}, bits), "libfoo.so");
  }
};

TEST(ElfDynLink, GnuHashTables) {
  struct Case {
    int bits;
    unsigned count;
    // In these cases the filter's size in bits is 2 to the power shift2: one 32-bit word gives 5,
    // one 64-bit word 6, and four 32-bit or two 64-bit words, 128 bits, give 7.
    uint32_t buckets, maskwords, shift2;
  } cases[] = {{32, 3, 3, 1, 5}, {64, 3, 3, 1, 6}, {32, 17, 17, 4, 7}, {64, 17, 17, 2, 7}, {64, 2, 2, 1, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " " + std::to_string(c.count));
    GnuHashLink g(c.bits, c.count);
    Link &link = g.link;
    ASSERT_TRUE(prepare_and_size(link));
    const uint64_t n = link.table->dynamic_symbol_count;
    // The null entry and the undefined foo are added to the exported data symbols.
    ASSERT_EQ(n, c.count + 2u);
    const Bytes h = contents(made(link, ".gnu.hash"));
    const uint32_t wordbytes = c.bits / 8;
    // Four header words, the filter, the buckets, then one chain word for each hashed symbol. For
    // 64 bits and 17 symbols that is 16 + 16 + 68 + 68 = 168 bytes.
    ASSERT_EQ(h.size(), 16u + c.maskwords * wordbytes + 4u * c.buckets + 4u * c.count);
    EXPECT_EQ(word_at(h, 0), c.buckets);
    // The index of the first hashed symbol. The table describes only the symbols from here to the
    // end of .dynsym, so unhashed ones must be numbered below it.
    const uint32_t symindx = word_at(h, 4);
    EXPECT_EQ(symindx, n - c.count);
    EXPECT_EQ(word_at(h, 8), c.maskwords);
    EXPECT_EQ(word_at(h, 12), c.shift2);
    // The unhashed undefined symbol stays below the hashed ones.
    EXPECT_LT(static_cast<uint32_t>(link.real("foo")->dynamic_index), symindx);
    const size_t buckets_at = 16 + c.maskwords * wordbytes;
    const size_t chains_at = buckets_at + 4 * c.buckets;
    std::map<uint32_t, std::vector<uint32_t>> by_bucket;
    std::map<uint32_t, uint32_t> hash_of;
    for (unsigned i = 0; i < c.count; ++i) {
      const std::string name = "d" + std::to_string(i);
      elf_link_entry *e = link.real(name);
      ASSERT_NE(e, nullptr);
      const uint32_t hash = vexa_elf_hash_times33(name.c_str());
      ASSERT_GE(static_cast<uint32_t>(e->dynamic_index), symindx);
      // Groups the symbols by the bucket a lookup would use, so that the order in .dynsym can be
      // checked against the table below.
      by_bucket[hash % c.buckets].push_back(static_cast<uint32_t>(e->dynamic_index));
      hash_of[static_cast<uint32_t>(e->dynamic_index)] = hash;
      // Both bloom bits of the symbol are set.
      const unsigned bitsize = c.bits;
      // A symbol's two filter bits are in one word, chosen by the hash divided by the word size;
      // the bit numbers come from the hash itself and from the hash shifted by shift2.
      const uint32_t word = (hash / bitsize) % c.maskwords;
      uint64_t bloom = 0;
      for (unsigned k = 0; k < wordbytes; ++k) bloom |= uint64_t{h[16 + word * wordbytes + k]} << (8 * k);
      EXPECT_NE(bloom & (uint64_t{1} << (hash % bitsize)), 0u);
      EXPECT_NE(bloom & (uint64_t{1} << ((hash >> c.shift2) % bitsize)), 0u);
    }
    for (auto &[bucket, indexes] : by_bucket) {
      std::sort(indexes.begin(), indexes.end());
      // One bucket's symbols are consecutive, starting where the bucket word says.
      EXPECT_EQ(word_at(h, buckets_at + 4 * bucket), indexes.front());
      // A lookup walks a bucket from its first index without gaps, so the symbols of one bucket
      // have to be neighbours.
      EXPECT_EQ(indexes.back() - indexes.front() + 1, indexes.size());
      for (size_t k = 0; k < indexes.size(); ++k) {
        // Chain words start with the first hashed symbol and not with symbol 0, hence the
        // subtraction.
        const uint32_t chain = word_at(h, chains_at + 4 * (indexes[k] - symindx));
        const bool last = k + 1 == indexes.size();
        // Bit 0 of a chain word marks the end of the bucket and replaces that bit of the hash. A
        // hash of 0x1234 is stored as 0x1235 for the last symbol and as 0x1234 before that.
        EXPECT_EQ(chain, last ? (hash_of[indexes[k]] | 1u) : (hash_of[indexes[k]] & ~1u));
      }
    }
  }
}

TEST(ElfDynLink, AnEmptyGnuHashTable) {
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    GnuHashLink g(bits, 0);
    ASSERT_TRUE(prepare_and_size(g.link));
    // One bucket, first hashed index 1, one filter word and shift 0. A zero filter word and a zero
    // bucket follow, so the table has 16 + 8 + 4 = 28 bytes for 64 bits and 16 + 4 + 4 = 24 for
    // 32.
    Bytes expected{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    expected.resize(bits == 64 ? 28 : 24, 0);
    EXPECT_EQ(contents(made(g.link, ".gnu.hash")), expected);
    bool tag = false;
    for (const auto &t : tags_of(g.link)) tag |= t.first == DT_GNU_HASH;
    // The tag is present even when the table holds no symbol.
    EXPECT_TRUE(tag);
  }
}

// ---------------------------------------------------------------------------------------
// Symbols of the dynamic link
// ---------------------------------------------------------------------------------------

TEST(ElfDynLink, HiddenUndefinedWeakStaysOutOfDynsym) {
  Link link(LINK_OUTPUT_PDE);
  // Asks for undefined weak symbols to be left to the dynamic linker; w and v differ just in
  // visibility, which is what keeps w out.
  link.info.dynamic_undefined_weak = 1;
  ASSERT_TRUE(link.assemble("main.o", " .weak w\n .hidden w\n .weak v\n .text\n call foo\n la a0, w\n la a1, v\n"));
  ASSERT_TRUE(link.add("main.o"));
  ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
  ASSERT_TRUE(prepare_and_size(link));
  EXPECT_EQ(link.real("w")->dynamic_index, -1);
  EXPECT_NE(link.real("v")->dynamic_index, -1);
}

TEST(ElfDynLink, UndefinedWeakInAPositionIndependentExecutable) {
  for (unsigned kind : {LINK_OUTPUT_PIE, LINK_OUTPUT_PDE}) {
    Link link(kind);
    ASSERT_TRUE(link.assemble("main.o", " .weak v\n .text\n la a1, v\n"));
    ASSERT_TRUE(link.add("main.o"));
    elf_link_entry *v = link.real("v");
    // The call succeeds for both output kinds. Only the position-independent one gives the symbol
    // a dynamic index, so the result alone does not tell whether it did.
    ASSERT_TRUE(_vexa_elf_pie_undefweak_dynamic(&link.info, v));
    EXPECT_EQ(v->dynamic_index != -1, kind == LINK_OUTPUT_PIE);
  }
}

// The index of the local symbol `wanted` in the symbol table of `input` (-1 when it has none).
void local_symbol_index(vexa *input, const char *wanted, int64_t *index) {
  *index = -1;
  // The index goes out through a pointer because ASSERT macros can be used only in functions
  // returning void; callers wrap the call to see a fatal failure.
  elf_file_data *fd = elf_tdata(input);
  // sh_info is the index of the first global symbol, so the loop covers the locals and leaves out
  // the null entry.
  for (uint64_t i = 1; i < fd->symtab_hdr.sh_info; ++i) {
    elf_sym_entry sym;
    ASSERT_NE(vexa_elf_get_elf_syms(input, &fd->symtab_hdr, 1, i, &sym, nullptr, nullptr), nullptr);
    const char *name = vexa_elf_symbol_name_text(input, &fd->symtab_hdr, &sym, nullptr);
    if (name != nullptr && std::strcmp(name, wanted) == 0) *index = static_cast<int64_t>(i);
  }
}

TEST(ElfDynLink, NumberingOrder) {
  Link link(LINK_OUTPUT_SHARED);
  ASSERT_TRUE(link.assemble("a.o", " .text\n .globl g\ng: nop\n .globl h\n .hidden h\nh: nop\nloc: nop\n .data\n .word 0\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  vexa_section *text = link.output_section(".text", ALLOC | LOAD | CONTENTS | CODE, 0x1000);
  vexa_section *data = link.output_section(".data", ALLOC | LOAD | CONTENTS, 0x2000);
  // Not allocated, so it must not get a section symbol in .dynsym.
  link.output_section(".comment", CONTENTS, 0);
  // The output's ELF headers have not been filled in at this stage, so the section types that the
  // numbering looks at are given by hand.
  elf_section_data_of(text)->this_hdr.sh_type = SHT_PROGBITS;
  elf_section_data_of(data)->this_hdr.sh_type = SHT_PROGBITS;
  link.table->has_dynamic_relocs = 1;
  elf_link_entry *g = link.real("g");
  elf_link_entry *h = link.real("h");
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, g));
  // A forced-local symbol that keeps its slot (a relocatable executable keeps them).
  link.table->relocatable_executable = 1;
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, h));
  // Switched off again at once; the flag was wanted for this one symbol, and the rest of the test
  // runs as an ordinary shared link.
  link.table->relocatable_executable = 0;
  ASSERT_TRUE(h->made_local);
  // The local symbol `loc`.
  int64_t loc_index = -1;
  ASSERT_NO_FATAL_FAILURE(local_symbol_index(a, "loc", &loc_index));
  ASSERT_GT(loc_index, 0);
  const uint64_t before = link.table->dynamic_symbol_count;
  EXPECT_EQ(vexa_elf_add_local_dynamic_symbol(&link.info, a, loc_index), 1);
  // Asking again gives the same result without a second record, as the count shows.
  EXPECT_EQ(vexa_elf_add_local_dynamic_symbol(&link.info, a, loc_index), 1);
  EXPECT_EQ(link.table->dynamic_symbol_count, before + 1);
  EXPECT_EQ(elf_st_bind(link.table->local_dynamic_list->symbol.st_info), STB_LOCAL);

  // A local of a discarded section is not taken.
  vexa_section *a_text = vexa_find_section_named(a, ".text");
  a_text->out_section = vexa_abs_section;
  // The existing record is found before the section is looked at, so a discarded section does not
  // matter here.
  EXPECT_EQ(vexa_elf_add_local_dynamic_symbol(&link.info, a, loc_index + 0), 1);  // already there
  // Disguises the record so that the search misses it and the call gets as far as the section
  // check. The result 2 means not taken, as opposed to 1 for taken or present; the index is
  // restored afterwards.
  link.table->local_dynamic_list->input_index = static_cast<int32_t>(loc_index + 1000);
  EXPECT_EQ(vexa_elf_add_local_dynamic_symbol(&link.info, a, loc_index), 2);
  link.table->local_dynamic_list->input_index = static_cast<int32_t>(loc_index);
  a_text->out_section = nullptr;
  EXPECT_EQ(link.table->dynamic_symbol_count, before + 1);

  uint64_t sections = 0;
  const uint64_t n = _vexa_elf_number_dynamic_symbols(link.output, &link.info, &sections);
  // The linker-made sections of the output are omitted; .text and .data get 1 and 2.
  EXPECT_EQ(sections, 2u);
  EXPECT_EQ(elf_section_data_of(text)->dynindx, 1);
  EXPECT_EQ(elf_section_data_of(data)->dynindx, 2);
  // The order is section symbols 1 and 2, the forced local h at 3, the recorded local loc at 4,
  // and then the globals with g at 5. Locals have to come before globals in an ELF symbol table.
  EXPECT_EQ(h->dynamic_index, 3);
  EXPECT_EQ(_vexa_elf_local_dynindx_lookup(&link.info, a, loc_index), 4);
  EXPECT_EQ(_vexa_elf_local_dynindx_lookup(&link.info, a, loc_index + 100), -1);
  // Two section symbols, h and loc; the null entry is not included, though it is in the total of
  // 6.
  EXPECT_EQ(link.table->local_dynamic_symbol_count, 4u);
  EXPECT_EQ(g->dynamic_index, 5);
  EXPECT_EQ(n, 6u);
  // Without dynamic relocations no section symbol is dynamic.
  link.table->has_dynamic_relocs = 0;
  // The null entry, h, loc and g. Numbering can be repeated and starts afresh each time, so the
  // indexes the sections had before are reset to 0.
  EXPECT_EQ(_vexa_elf_number_dynamic_symbols(link.output, &link.info, &sections), 4u);
  EXPECT_EQ(sections, 0u);
  EXPECT_EQ(elf_section_data_of(text)->dynindx, 0);
}

// Whether .dynsym holds more than its null entry decides whether .gnu.version stays; the
// question is answered without numbering, and each kind of dynamic symbol alone makes the
// answer yes, as the numbering would count it.
TEST(ElfDynLink, AnyDynamicSymbolAnswersAsTheNumberingCounts) {
  enum Kind { kNothing, kGlobal, kForcedLocal, kLocalOfAnInput, kSectionSymbol, kSectionWithoutRelocs };
  struct Row {
    Kind kind;
    bool expected;
  };
  const Row rows[] = {{kNothing, false},     {kGlobal, true},        {kForcedLocal, true},
                      {kLocalOfAnInput, true}, {kSectionSymbol, true}, {kSectionWithoutRelocs, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    // A position-independent executable: its section symbols may be dynamic, and its
    // definitions are not exported unless asked for.
    Link link(LINK_OUTPUT_PIE);
    ASSERT_TRUE(link.assemble("a.o", " .text\n .globl g\ng: nop\n .globl h\n .hidden h\nh: nop\nloc: nop\n"));
    vexa *a = link.open("a.o");
    ASSERT_TRUE(link.add(a));
    // The output .text is there in each row, so it cannot by itself make the answer yes.
    vexa_section *text = link.output_section(".text", ALLOC | LOAD | CONTENTS | CODE, 0x1000);
    elf_section_data_of(text)->this_hdr.sh_type = SHT_PROGBITS;
    // A section symbol becomes dynamic when the output has dynamic relocations, so this flag
    // decides that row.
    link.table->has_dynamic_relocs = row.kind == kSectionSymbol ? 1 : 0;
    if (row.kind == kGlobal) {
      ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, link.real("g")));
    }
    if (row.kind == kForcedLocal) {
      // Lets the hidden h keep a dynamic slot while it is made local; without the flag it would
      // not count as a dynamic symbol of its own.
      link.table->relocatable_executable = 1;
      ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, link.real("h")));
      link.table->relocatable_executable = 0;
      ASSERT_TRUE(link.real("h")->made_local);
    }
    if (row.kind == kLocalOfAnInput) {
      int64_t loc_index = -1;
      ASSERT_NO_FATAL_FAILURE(local_symbol_index(a, "loc", &loc_index));
      ASSERT_GT(loc_index, 0);
      ASSERT_EQ(vexa_elf_add_local_dynamic_symbol(&link.info, a, loc_index), 1);
    }
    // The question changes no index and no count.
    const int32_t g_index = link.real("g")->dynamic_index;
    const int32_t h_index = link.real("h")->dynamic_index;
    const uint64_t count = link.table->dynamic_symbol_count;
    const bool any = _vexa_elf_any_dynamic_symbol(link.output, &link.info);
    EXPECT_EQ(any, row.expected);
    EXPECT_EQ(link.real("g")->dynamic_index, g_index);
    EXPECT_EQ(link.real("h")->dynamic_index, h_index);
    EXPECT_EQ(link.table->dynamic_symbol_count, count);
    // Runs last because numbering does change indexes. Its result includes the null entry, so more
    // than 1 means that there is a real symbol.
    EXPECT_EQ(_vexa_elf_number_dynamic_symbols(link.output, &link.info, nullptr) > 1, row.expected);
  }
}

TEST(ElfDynLink, TheSysvHashOfAVersionedNameStopsAtTheAt) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .text\n .globl f\nf: nop\n .symver f, f@@V3\n"));
  ASSERT_TRUE(link.add("a.o"));
  elf_link_entry *e = link.real("f@@V3");
  ASSERT_NE(e, nullptr);
  // The index and the state are set by hand, in place of the passes that would make the symbol
  // dynamic and read its version.
  e->dynamic_index = 1;
  e->version_state = ELF_VERSION_VERSIONED;
  uint32_t hash = 0;
  // The state holds the place for the next hash and a failure flag; one symbol is collected, so a
  // single word is enough room.
  elf_sysv_hash_state state{&hash, false};
  EXPECT_TRUE(_vexa_elf_collect_sysv_hash(&e->base, &state));
  EXPECT_EQ(hash, vexa_elf_hash_sysv("f"));
  // The hash is also kept in the entry, so that it need not be computed again from a name whose
  // version has to be cut off.
  EXPECT_EQ(e->alias_or_hash.hash, hash);
  e->dynamic_index = -1;
}

TEST(ElfDynLink, ScriptAssignments) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n la a0, libonly\n la a1, plain\n"));
  ASSERT_TRUE(link.add("main.o"));
  DynSymbol data;
  data.name = "libonly";
  ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo"), data}), "libfoo.so"), nullptr);
  // A PROVIDE of what only a library defines: the script's value wins.
  ASSERT_TRUE(vexa_elf_note_script_assignment(link.output, &link.info, "libonly", true, false));
  elf_link_entry *lib_only = link.real("libonly");
  // The library's definition is taken away so that the script can supply the value later, and the
  // library's version no longer applies to the symbol.
  EXPECT_EQ(lib_only->base.state, LINK_UNDEFINED);
  EXPECT_EQ(lib_only->version_info.definition, nullptr);
  EXPECT_TRUE(lib_only->defined_by_regular);
  // Marked as used, so that section garbage collection does not drop a symbol that the script
  // sets.
  EXPECT_TRUE(lib_only->gc_marked);
  // A PROVIDE of a name nobody mentions makes nothing.
  EXPECT_TRUE(vexa_elf_note_script_assignment(link.output, &link.info, "nobody", true, false));
  EXPECT_EQ(link.find("nobody"), nullptr);
  // An assignment to a referenced name: defined from now on, off the undefined list.
  ASSERT_TRUE(vexa_elf_note_script_assignment(link.output, &link.info, "plain", false, true));
  elf_link_entry *plain = link.real("plain");
  // The entry returns to the state of a name that has no definition and no reference yet, which is
  // why it must also leave the undefined list.
  EXPECT_EQ(plain->base.state, LINK_NEW);
  EXPECT_EQ(elf_entry_visibility(plain), STV_HIDDEN);
  for (const std::string &name : link.undefined_list()) EXPECT_NE(name, "plain");
  // A new name is made.
  ASSERT_TRUE(vexa_elf_note_script_assignment(link.output, &link.info, "fresh", false, false));
  ASSERT_NE(link.find("fresh"), nullptr);
  // Nothing shared refers to the new name and the output is an executable, so it needs no dynamic
  // index.
  EXPECT_EQ(link.find("fresh")->dynamic_index, -1);
}

// The final link's pass of forced locals visits only the entries the table noted as made
// local: every way of making an entry a forced local notes it, once, and an entry the
// table holds with made_local set is always among the noted ones.
bool collect_made_local(vexa_link_hash_entry *entry, void *data) {
  auto *e = reinterpret_cast<elf_link_entry *>(entry);
  // Collects from the whole table, as an independent count to hold against the linked list of
  // notes.
  if (e->made_local) static_cast<std::vector<elf_link_entry *> *>(data)->push_back(e);
  return true;
}

TEST(ElfDynLink, EveryEntryMadeLocalIsNotedForTheLocalPass) {
  Link link(LINK_OUTPUT_SHARED);
  ASSERT_TRUE(link.assemble("a.o", " .text\n .globl h\n .hidden h\nh: nop\n .globl k\nk: nop\n"
                                   " .hidden q\n call q\n .globl g\ng: nop\n"));
  ASSERT_TRUE(link.add("a.o"));
  // A hidden definition asked into .dynsym.
  elf_link_entry *h = link.real("h");
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, h));
  // A symbol hidden by force (a version script's local: part).
  elf_link_entry *k = link.real("k");
  _vexa_elf_hide_link_symbol(&link.info, k, true);
  // A script's assignment to a hidden symbol that already has a dynamic slot.
  elf_link_entry *q = link.real("q");
  ASSERT_FALSE(q->made_local);
  // A made-up index: having a slot is what matters, because the assignment to a hidden symbol then
  // has to take it back and make the symbol local.
  q->dynamic_index = 7;
  ASSERT_TRUE(vexa_elf_note_script_assignment(link.output, &link.info, "q", false, false));
  // A plain global stays global; making an entry local again notes nothing more.
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, link.real("g")));
  // h was already made local above, so this second call must not add another note.
  _vexa_elf_hide_link_symbol(&link.info, h, true);

  std::vector<elf_link_entry *> noted;
  for (const forced_local_note *n = link.table->forced_locals; n != nullptr; n = n->next) noted.push_back(n->entry);
  std::vector<elf_link_entry *> made;
  vexa_link_walk_symbols(link.info.link_table, collect_made_local, &made);
  // Three symbols, three different ways of becoming local, one note each.
  for (elf_link_entry *e : {h, k, q}) {
    EXPECT_TRUE(e->made_local) << e->base.root.key;
    EXPECT_EQ(std::count(noted.begin(), noted.end(), e), 1) << e->base.root.key;
  }
  for (elf_link_entry *e : made) EXPECT_EQ(std::count(noted.begin(), noted.end(), e), 1) << e->base.root.key;
  // With the loop above this proves both lists equal: each local entry is noted once, and equal
  // sizes leave no room for a note about something else.
  EXPECT_EQ(noted.size(), made.size());
  EXPECT_EQ(link.table->forced_locals_lost, 0u);
  EXPECT_EQ(link.table->base.warnings_made, 0u);
}

TEST(ElfDynLink, SectionBounds) {
  Link link(LINK_OUTPUT_PDE);
  link.info.start_stop_visibility = STV_PROTECTED;
  ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n la a0, __start_my_set\n la a1, __stop_my_set\n"
                                      " .globl __start_own\n__start_own: nop\n"));
  vexa *main = link.open("main.o");
  ASSERT_TRUE(link.add(main));
  // The library defines the start symbol but not the stop symbol, so the two take different paths
  // below.
  DynSymbol start;
  start.name = "__start_my_set";
  ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo"), start}), "libfoo.so"), nullptr);
  vexa_section *section = vexa_find_section_named(main, ".text");
  // Defined only by the library: redefined in the section, made dynamic, protected.
  vexa_link_hash_entry *e = vexa_elf_define_section_bounds(&link.info, "__start_my_set", section);
  // The return value is the entry itself; null would mean that there was nothing to define.
  ASSERT_EQ(e, &link.real("__start_my_set")->base);
  elf_link_entry *s = link.real("__start_my_set");
  EXPECT_EQ(s->base.state, LINK_DEFINED);
  EXPECT_EQ(s->base.u.def.section, section);
  EXPECT_EQ(s->base.u.def.value, 0u);
  EXPECT_TRUE(s->defined_by_regular);
  // The definition moves from the library to this output, so the shared mark has to go when the
  // regular one is set.
  EXPECT_FALSE(s->defined_by_shared);
  EXPECT_TRUE(s->section_bound_symbol);
  EXPECT_EQ(s->vtable_or_section.section, section);
  EXPECT_EQ(elf_entry_visibility(s), STV_PROTECTED);
  // The library knows this name too, so it must be visible at run time, whereas the stop symbol is
  // used inside the executable alone.
  EXPECT_NE(s->dynamic_index, -1);
  // Only referenced: defined, not dynamic.
  ASSERT_NE(vexa_elf_define_section_bounds(&link.info, "__stop_my_set", section), nullptr);
  EXPECT_EQ(link.real("__stop_my_set")->dynamic_index, -1);
  EXPECT_EQ(elf_entry_visibility(link.real("__stop_my_set")), STV_PROTECTED);
  // A regular definition is left alone; an unknown name has nothing to define.
  EXPECT_EQ(vexa_elf_define_section_bounds(&link.info, "__start_own", section), nullptr);
  EXPECT_EQ(vexa_elf_define_section_bounds(&link.info, "__start_none", section), nullptr);
  // The start-of symbols stay local.
  vexa_link_find_symbol(link.info.link_table, ".startof.my_set", true, true, false)->state = LINK_UNDEFINED;
  ASSERT_NE(vexa_elf_define_section_bounds(&link.info, ".startof.my_set", section), nullptr);
  EXPECT_TRUE(link.real(".startof.my_set")->made_local);
}

TEST(ElfDynLink, CopyingASymbolKindKeepsTheStricterVisibility) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .text\n .globl x\nx: nop\n .globl y\ny: nop\n"));
  ASSERT_TRUE(link.add("a.o"));
  elf_link_entry *x = link.real("x");
  elf_link_entry *y = link.real("y");
  // From strictest to loosest. The numeric values cannot be compared directly, since STV_DEFAULT
  // is 0 and yet the loosest.
  const unsigned order[] = {STV_INTERNAL, STV_HIDDEN, STV_PROTECTED, STV_DEFAULT};
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) {
      SCOPED_TRACE(std::to_string(i) + " " + std::to_string(j));
      x->elf_other = static_cast<uint8_t>(order[i]);
      x->elf_type = STT_FUNC;
      x->target_bits = 5;
      // Only the visibility is set on the target; its type and target bits are expected to come
      // from x.
      y->elf_other = static_cast<uint8_t>(order[j]);
      vexa_elf_copy_symbol_kind(link.output, &y->base, &x->base);
      EXPECT_EQ(y->elf_type, STT_FUNC);
      EXPECT_EQ(y->target_bits, 5);
      // The smaller position in the order wins: hidden (1) against protected (2) gives hidden,
      // whichever side it comes from.
      EXPECT_EQ(elf_entry_visibility(y), order[i < j ? i : j]);
    }
}

// ---------------------------------------------------------------------------------------
// DSO .preinit_array, stack flags, INPUT_SECTION_FLAGS, dynamic relocation records
// ---------------------------------------------------------------------------------------

TEST(ElfDynLink, PreinitArray) {
  for (unsigned kind : {LINK_OUTPUT_SHARED, LINK_OUTPUT_PDE}) {
    SCOPED_TRACE(kind);
    Link link(kind);
    ASSERT_TRUE(link.assemble("a.o", " .text\n call foo\n .section .preinit_array,\"aw\",@preinit_array\n .dword 0\n"));
    vexa *a = link.open("a.o");
    ASSERT_TRUE(link.add(a));
    ASSERT_NE(link_against(link, library("libfoo.so.1", {func("foo")}), "libfoo.so"), nullptr);
    vexa_section *out = link.output_section(".preinit_array", ALLOC | LOAD | CONTENTS, 0x3000);
    // Set by hand because no script mapped the input's section here; it tells the link that the
    // output section has input behind it.
    out->has_link_input = 1;
    if (kind == LINK_OUTPUT_SHARED) {
      // Pre-initialisation functions belong to the executable, so a shared output that has them is
      // refused, and the message names the input file.
      EXPECT_FALSE(prepare(link));
      EXPECT_EQ(vexa_last_error(), VEXA_E_NONREPRESENTABLE);
      EXPECT_EQ(link.messages, std::vector<std::string>{"a.o: .preinit_array section is not allowed in DSO"});
    } else {
      ASSERT_TRUE(prepare(link));
      const std::vector<uint64_t> names = tag_names(tags_of(link));
      bool pair = false;
      // The address tag must be followed directly by its size tag.
      for (size_t i = 0; i + 1 < names.size(); ++i)
        pair |= names[i] == DT_PREINIT_ARRAY && names[i + 1] == DT_PREINIT_ARRAYSZ;
      EXPECT_TRUE(pair);
    }
  }
}

TEST(ElfDynLink, StackFlags) {
  struct Case {
    const char *source;
    bool exec, noexec;
    int64_t stack_size;
    // ELF segment permission bits: 4 for read, 2 for write, 1 for execute. So 6 is an ordinary
    // stack, 7 an executable one, and 0 means that nothing was decided.
    uint32_t flags;
  } cases[] = {
      {" .text\n nop\n", false, false, 0, 0},
      {" .text\n nop\n", false, false, 0x10000, 6},
      {" .text\n nop\n .section .note.GNU-stack,\"\",@progbits\n", false, false, 0, 6},
      {" .text\n nop\n .section .note.GNU-stack,\"x\",@progbits\n", false, false, 0, 7},
      {" .text\n nop\n .section .note.GNU-stack,\"x\",@progbits\n", false, true, 0, 6},
      {" .text\n nop\n", true, false, 0, 7},
  };
  // Without a note section the flags stay 0 unless a stack size or an option asks for something. A
  // note marked executable gives 7, and the noexec option overrides it.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.exec ? " exec" : "") + (c.noexec ? " noexec" : ""));
    Link link(LINK_OUTPUT_PDE);
    link.info.exec_stack = c.exec;
    link.info.noexec_stack = c.noexec;
    link.info.stack_size_request = c.stack_size;
    ASSERT_TRUE(link.assemble("a.o", c.source));
    ASSERT_TRUE(link.add("a.o"));
    // There are no dynamic sections in this link, so the stack flags must be settled even when
    // preparation has nothing else to do.
    ASSERT_EQ(link.table->dynamic_owner, nullptr);
    ASSERT_TRUE(prepare(link));
    EXPECT_EQ(elf_tdata(link.output)->output->stack_flags, c.flags);
  }
}

TEST(ElfDynLink, InputSectionFlags) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .section .xa,\"a\"\n .byte 1\n .section .xb,\"aw\"\n .byte 2\n"));
  vexa *a = link.open("a.o");
  ASSERT_NE(a, nullptr);
  vexa_section *xa = vexa_find_section_named(a, ".xa");
  vexa_section *xb = vexa_find_section_named(a, ".xb");
  vexa_section_flag_name write{nullptr, 1, "SHF_WRITE", 0};
  // The list says: SHF_ALLOC wanted, SHF_WRITE not. The second field marks a name that must be
  // absent, and the first links to the next name.
  vexa_section_flag_name alloc{&write, 0, "SHF_ALLOC", 0};
  vexa_section_flag_info clause{0, 0, &alloc, 0};
  EXPECT_TRUE(vexa_elf_match_section_flags(&link.info, &clause, xa));
  EXPECT_TRUE(clause.initialised);
  // The names are resolved into two masks at the first match, and .xb fails because it is
  // writable.
  EXPECT_EQ(clause.required_flags, 0x2u);
  EXPECT_EQ(clause.forbidden_flags, 0x1u);
  EXPECT_FALSE(vexa_elf_match_section_flags(&link.info, &clause, xb));
  // The masks are computed once: a name dropped after the first match changes nothing.
  alloc.name = "SHF_BOGUS";
  EXPECT_TRUE(vexa_elf_match_section_flags(&link.info, &clause, xa));
  EXPECT_TRUE(link.events.empty());

  vexa_section_flag_name bogus{nullptr, 0, "SHF_BOGUS", 0};
  vexa_section_flag_info bad{0, 0, &bogus, 0};
  EXPECT_FALSE(vexa_elf_match_section_flags(&link.info, &bad, xa));
  // A clause with an unknown name stays uninitialised, so it is resolved, and reported, again at
  // the next section; hence two identical events.
  EXPECT_FALSE(vexa_elf_match_section_flags(&link.info, &bad, xb));
  EXPECT_FALSE(bad.initialised);
  const std::string report = "error_message %Xunrecognized INPUT_SECTION_FLAG %s\n [SHF_BOGUS]";
  EXPECT_EQ(link.events, (std::vector<std::string>{report, report}));
}

TEST(ElfDynLink, CommonDynamicTagsAndTextRelocations) {
  for (unsigned kind : {LINK_OUTPUT_SHARED, LINK_OUTPUT_PDE}) {
    SCOPED_TRACE(kind);
    Link link(kind);
    link.info.textrel_check = 1;
    ASSERT_TRUE(link.assemble("a.o", " .text\n .globl g\ng: nop\n"));
    vexa *a = link.open("a.o");
    ASSERT_TRUE(link.add(a));
    ASSERT_TRUE(vexa_elf_make_dynamic_sections(a, &link.info));
    // PLT sizes are given by hand: without any PLT content the four PLT tags would have no reason
    // to appear.
    link.table->plt_section->size = 32;
    link.table->plt_reloc_section->size = 24;
    // Brings out the third message, the warning about indirect functions combined with text
    // relocations.
    link.table->has_ifunc_resolvers = 1;
    vexa_section *text = vexa_find_section_named(a, ".text");
    // The output section has to be read-only, as that is what turns a dynamic relocation in it
    // into a text relocation.
    Link::place(text, link.output_section(".text", ALLOC | LOAD | CONTENTS | CODE | READONLY, 0x1000), 0);
    elf_link_entry *g = link.real("g");
    // One dynamic relocation against g in .text. The record is on the stack, so it is detached
    // from the entry again before the block ends.
    dyn_reloc_tally tally{nullptr, text, 1, 0};
    g->dyn_reloc_tallies = &tally;
    // Making the sections may have added tags already, so just those that come after this point
    // are compared.
    const size_t before = tags_of(link).size();
    EXPECT_TRUE(_vexa_elf_emit_common_dynamic_tags(link.output, &link.info, true));
    g->dyn_reloc_tallies = nullptr;
    const Tags tags = tags_of(link);
    Tags added(tags.begin() + static_cast<long>(before), tags.end());
    Tags expected;
    if (kind == LINK_OUTPUT_PDE) expected.emplace_back(DT_DEBUG, 0);
    // The values are zero because addresses and sizes are not known yet; what is fixed already is
    // the relocation type and the 24 bytes of one entry.
    expected.insert(expected.end(), {{DT_PLTGOT, 0}, {DT_PLTRELSZ, 0}, {DT_PLTREL, DT_RELA}, {DT_JMPREL, 0},
                                     {DT_RELA, 0}, {DT_RELASZ, 0}, {DT_RELAENT, 24}, {DT_TEXTREL, 0}});
    EXPECT_EQ(added, expected);
    EXPECT_NE(link.info.dt_flags & DF_TEXTREL, 0u);
    const std::vector<std::string> events{
        "map_message %pB: dynamic relocation against `%pT' in read-only section `%pA'\n [a.o] [g]",
        "error_message %P: %pB: warning: relocation against `%s' in read-only section `%pA'\n [a.o] [g]",
        std::string("error_message %P: warning: Tolmer indirect functions with DT_TEXTREL may result in a segfault "
                    "at runtime; recompile with %s\n [") +
            (kind == LINK_OUTPUT_SHARED ? "-fPIC" : "-fPIE") + "]"};
    EXPECT_EQ(link.events, events);
  }
  // Without dynamic sections there is nothing to add.
  Link bare(LINK_OUTPUT_PDE);
  // The link has no dynamic sections, and that counts as success, not as an error.
  EXPECT_TRUE(_vexa_elf_emit_common_dynamic_tags(bare.output, &bare.info, true));
}

TEST(ElfDynLink, ARelocationPastItsSectionIsNotWritten) {
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    Link link(LINK_OUTPUT_PDE, bits);
    // Room for exactly one record, 24 bytes in 64-bit form and 12 in 32-bit form.
    const uint64_t size = bits == 64 ? 24 : 12;
    vexa_section *s = link.output_section(".rela.dyn", ALLOC | CONTENTS, 0);
    s->size = size;
    // Eight guard bytes follow the section's end; they must still hold 0xee after the second
    // append.
    std::vector<uint8_t> buffer(size + 8, 0xee);
    s->contents = buffer.data();
    const elf_reloc_entry record{0x1000, 3, 7};
    EXPECT_TRUE(_vexa_elf_append_rela(link.output, s, &record));
    EXPECT_EQ(s->num_relocs, 1u);
    // The record starts with its offset, 0x1000 in little-endian order, so the first two bytes are
    // 0x00 and 0x10.
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0x10);
    vexa_set_error(VEXA_E_NONE);
    EXPECT_FALSE(_vexa_elf_append_rela(link.output, s, &record));
    EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
    // The refused record is not counted either, so the count keeps matching what was written.
    EXPECT_EQ(s->num_relocs, 1u);
    for (uint64_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xee);
    // The bytes belong to the vector, so the section lets go of them before the vector is
    // destroyed and before the link is.
    s->contents = nullptr;
  }
}

TEST(ElfDynLink, BackEndDefaults) {
  for (const char *name : {"elf32-littleriscv", "elf64-littleriscv"}) {
    SCOPED_TRACE(name);
    const vexa_target *t = vexa_find_target(name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->match_section_flags, vexa_elf_match_section_flags);
    EXPECT_EQ(t->define_section_bounds, vexa_elf_define_section_bounds);
    EXPECT_EQ(t->copy_symbol_kind, vexa_elf_copy_symbol_kind);
    const auto *bed = static_cast<const elf_backend_data *>(t->back_end);
    EXPECT_EQ(bed->section_symbol_not_dynamic, _vexa_elf_default_omit_section_dynsym);
    EXPECT_EQ(bed->is_common_definition, _vexa_elf_common_definition_test);
    EXPECT_EQ(bed->common_symbol_section, _vexa_elf_common_section);
    // Both classes must use the generic common section and index, which is what the pair of
    // symbols below is tested against.
    EXPECT_EQ(bed->common_symbol_section(), vexa_com_section);
    EXPECT_EQ(bed->common_symbol_index(), ELF_INDEX_COMMON);
    elf_sym_entry common{};
    common.st_shndx = ELF_INDEX_COMMON;
    EXPECT_TRUE(bed->is_common_definition(&common));
    common.st_shndx = ELF_INDEX_ABS;
    EXPECT_FALSE(bed->is_common_definition(&common));
  }
  Link link32(LINK_OUTPUT_PDE, 32);
  Link link64(LINK_OUTPUT_PDE, 64);
  // A GOT entry is as wide as an address of the class.
  EXPECT_EQ(elf_backend_of(link32.output)->got_entry_size(link32.output), 4u);
  EXPECT_EQ(elf_backend_of(link64.output)->got_entry_size(link64.output), 8u);
  EXPECT_TRUE(_vexa_elf_return_true());
}

// ---------------------------------------------------------------------------------------
// The hidden-version check and hostile libraries
// ---------------------------------------------------------------------------------------

struct VersionCheck {
  // A link of two libraries in which liba refers to x and libb holds a versioned x that did not
  // satisfy the reference. The constructor brings about that state by hand; entry stays null when
  // the first library cannot be added, so tests check it first.
  Link link{LINK_OUTPUT_PDE};
  vexa *referrer = nullptr;
  vexa *definer = nullptr;
  elf_link_entry *entry = nullptr;
  explicit VersionCheck(uint16_t version) {
    SharedLibrary a = library("liba.so", {});
    DynSymbol ref;
    ref.name = "x";
    ref.section = "";
    a.symbols.push_back(ref);
    link.write("liba.so", link_harness::build_shared_library(a));
    SharedLibrary b = library("libb.so", {func("x", version)});
    b.version_definitions = {"B1", "B2"};
    b.with_versym = true;
    link.write("libb.so", link_harness::build_shared_library(b));
    referrer = link.open("liba.so");
    definer = link.open("libb.so");
    if (!link.add(referrer)) return;
    // The check concerns libraries that came in through another one's DT_NEEDED, so the referrer
    // is given that mark.
    elf_tdata(referrer)->dyn_lib_class |= LIB_FROM_DT_NEEDED;
    entry = link.real("x");
    // libb is loaded, but its symbol did not resolve x (the entry stays undefined).
    if (!link.add(definer)) return;
    entry = link.real("x");
    // Adding libb may have changed the entry, so it is put back to undefined, with liba as the
    // file that referred to it first.
    entry->base.state = LINK_UNDEFINED;
    entry->base.u.undef.first_ref = referrer;
  }
};

TEST(ElfDynLink, HiddenVersionedDefinitionsOfOtherLibraries) {
  struct Case {
    uint16_t version;
    bool found;
  } cases[] = {{0x8002, true}, {0x8001, true}, {0x8003, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    VersionCheck v(c.version);
    ASSERT_NE(v.entry, nullptr);
    ASSERT_NE(v.link.table->loaded_shared_list, nullptr);
    EXPECT_EQ(elf_link_check_versioned_symbol(&v.link.info, elf_backend_of(v.link.output), v.entry), c.found);
  }
  // A referrer not pulled in by DT_NEEDED is not checked.
  VersionCheck v(0x8002);
  // With the mark removed, the same hidden definition that was found above is not reported.
  elf_tdata(v.referrer)->dyn_lib_class &= ~LIB_FROM_DT_NEEDED;
  EXPECT_FALSE(elf_link_check_versioned_symbol(&v.link.info, elf_backend_of(v.link.output), v.entry));
}

TEST(ElfDynLink, AShortVersionTableIsTruncated) {
  VersionCheck v(0x8002);
  ASSERT_NE(v.entry, nullptr);
  // The table covers the null entry only; x's entry would lie past it.
  elf_tdata(v.definer)->versym_hdr.sh_size = 2;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(elf_link_check_versioned_symbol(&v.link.info, elf_backend_of(v.link.output), v.entry));
  // The error is the library's, so a failed link names it.
  EXPECT_EQ(vexa_last_error(), VEXA_E_ON_INPUT);
  EXPECT_EQ(vexa_input_handle, v.definer);
  EXPECT_EQ(vexa_input_error, VEXA_E_TRUNCATED);
}

TEST(ElfDynLink, HostileLibrariesLinkOrFail) {
  // A version index past the library's definitions, and a .dynstr without its final NUL.
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    Link link(LINK_OUTPUT_PDE);
    link.info.emit_hash = 1;
    ASSERT_TRUE(link.assemble("main.o", " .text\n call foo\n"));
    ASSERT_TRUE(link.add("main.o"));
    // The library has one definition of its own, so 2 is a valid index and 9 points past the end.
    SharedLibrary lib = library("libh.so", {func("foo", variant == 0 ? 9 : 2)});
    lib.version_definitions = {"H1"};
    lib.with_versym = true;
    Bytes image = link_harness::build_shared_library(lib);
    if (variant == 1) {
      // Overwrite the terminating NUL of the last .dynstr string.
      const std::string last = "H1";
      // Searches from the end of the image for the last "H1" followed by a NUL. Stopping while i
      // is at least the length of the text keeps the comparison inside the buffer.
      for (size_t i = image.size(); i-- > last.size();)
        if (std::memcmp(&image[i - last.size()], last.data(), last.size()) == 0 && image[i] == 0) {
          image[i] = 'x';
          break;
        }
    }
    link.write("libh.so", image);
    vexa *so = link.open("libh.so");
    // Refusing the library is a valid outcome as long as an error is set; what follows applies
    // when it was accepted.
    if (so == nullptr || !link.add(so)) {
      EXPECT_NE(vexa_last_error(), VEXA_E_NONE);
      continue;
    }
    if (vexa_elf_add_needed_entry(so, &link.info) < 0) continue;
    if (prepare_and_size(link)) {
      // A link that goes through still has the null entry in .dynsym, so the count cannot be 0.
      EXPECT_GE(link.table->dynamic_symbol_count, 1u);
    }
  }
}

}  // namespace
