// The ELF object format and the driver end to end: sources assembled by the
// built program, the object read back through the library. Expected values
// follow the ELF standard (section flags and types, SHT_GROUP contents,
// symbol binding, type and visibility, notes) and the RISC-V ELF psABI
// (e_flags bits, the attributes section).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "quax_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own scratch directory and calls run() or assemble_ok() one or more times; the
// accessors below then read whatever object_ the last run left open. Section and symbol pointers
// and the references from header() belong to that object, so fetch them again after another run,
// which closes it first.
class ElfFormatTest : public testing::Test {
 protected:
  // An empty path means there is no scratch directory. A fatal failure in SetUp makes gtest skip
  // the test body, so no test writes t.s or t.o elsewhere.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void TearDown() override { close_object(); }

  // Called at the start of every run() and again from TearDown. Resetting the pointer makes a
  // second call do nothing instead of closing the same object twice.
  void close_object() {
    if (object_ != nullptr) vexa_close_without_writing(object_);
    object_ = nullptr;
  }

  std::string path(const std::string &name) const { return dir_ / name; }

  // Looks only at whether t.o is there, not at its contents, so it also answers for runs that
  // failed. It works without object_, which tests of failing runs rely on.
  bool object_exists() const {
    struct stat st;
    return stat(path("t.o").c_str(), &st) == 0;
  }

  // Runs the program with these arguments (the source file and -o t.o are
  // added when with_files is set); keeps status, standard output and error.
  void run(const std::string &source, std::vector<std::string> options, bool with_files = true) {
    // The old object is closed before its file is removed and rewritten, and object_ becomes null.
    // If this run writes no object, object_ stays null, which is how tests see that nothing came
    // out.
    close_object();
    std::string src = path("t.s"), obj = path("t.o");
    // The stream is a temporary, destroyed at the end of this statement, so the source is flushed
    // and closed before the program starts. Binary mode keeps the bytes as given.
    std::ofstream(src, std::ios::binary) << source;
    // Removes what an earlier run in the same test left, so an existing t.o afterwards was written
    // by this run.
    unlink(obj.c_str());
    // Runs such as --help pass with_files as false: they get the options alone, with no output
    // name and no source.
    if (with_files) options.insert(options.end(), {"-o", obj, src});
    quax_runner::result r = quax_runner::run(options, dir_.path());
    // A fatal assertion here leaves run() but not the calling test, which goes on with the status
    // and text of the run before.
    ASSERT_NE(r.status, -1);
    status_ = r.status;
    err_ = r.err;
    out_ = r.out;
    // Messages carry the full path of the source, which differs from run to run. Replacing it
    // turns DIR/t.s:2: Error into t.s:2: Error, so the expected texts can be constants. The loop
    // ends because the replacement is shorter than the path and cannot contain it. Standard output
    // is left as it is.
    for (size_t at; (at = err_.find(src)) != std::string::npos;) err_.replace(at, src.size(), "t.s");
    // The test is for the file and not for the status, because a run with -Z fails and still
    // leaves an object to look at.
    if (object_exists()) {
      object_ = vexa_open_for_read(obj.c_str(), nullptr);
      ASSERT_NE(object_, nullptr);
      ASSERT_TRUE(vexa_recognize_format(object_, VEXA_FORMAT_OBJECT));
    }
  }

  // For sources that must pass without a word: a warning fails this too, since standard error has
  // to be empty. Tests that expect messages call run() instead. The last check is fatal for this
  // helper alone, so the test continues after it with a null object_.
  void assemble_ok(const std::string &source, std::vector<std::string> options = {}) {
    run(source, options);
    EXPECT_EQ(err_, "") << source;
    EXPECT_EQ(status_, 0) << source;
    ASSERT_NE(object_, nullptr) << source;
  }

  // Gives one section for a name. Where several sections share a name, as groups and unique
  // sections do, the tests walk the section list from first_section instead.
  vexa_section *section(const char *name) {
    return object_ != nullptr ? vexa_find_section_named(object_, name) : nullptr;
  }

  // A missing section is recorded as a failure here, and the caller then compares against an
  // all-zero header. That header is static so the returned reference stays valid. Because of this,
  // a test that expects sh_flags to be 0 also proves that the section exists.
  const elf_section_header &header(const char *name) {
    vexa_section *s = section(name);
    EXPECT_NE(s, nullptr) << name;
    static elf_section_header none{};
    return s != nullptr ? elf_section_data_of(s)->this_hdr : none;
  }

  // Unlike header(), a missing section is no failure here: the result is empty, and the caller's
  // comparison with the expected bytes shows it. An empty section gives the same empty result.
  Bytes contents(const char *name) {
    vexa_section *s = section(name);
    if (s == nullptr) return {};
    Bytes out(s->size);
    if (s->size != 0) {
      EXPECT_TRUE(vexa_section_fetch_contents(object_, s, out.data(), 0, s->size));
    }
    return out;
  }

  // Needs an open object. The target first tells how many bytes of pointers the table may take,
  // then fills them in and returns the real count; a count of zero or below gives an empty table.
  // ELF symbol 0, the null symbol, is not in the result, so ELF index n is found at position n -
  // 1.
  std::vector<vexa_symbol *> symbols() {
    int32_t bytes = object_->target->symbol_table_bytes(object_);
    if (bytes <= 0) return {};
    std::vector<vexa_symbol *> table(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
    int32_t count = object_->target->read_symbol_table(object_, table.data());
    table.resize(count > 0 ? static_cast<size_t>(count) : 0);
    // The copy lets a test turn a pointer it got from symbol() into a table position, as the group
    // signature check does.
    symbols_ = table;
    return table;
  }

  // Returns the first symbol of that name, or null. It reads the table anew on each call; a test
  // that must prove a name is unique counts over the whole table.
  vexa_symbol *symbol(const char *name) {
    for (vexa_symbol *s : symbols())
      if (s->name != nullptr && std::strcmp(s->name, name) == 0) return s;
    return nullptr;
  }

  // The ELF entry as the file holds it, beside the library's general view in vexa_symbol. The two
  // differ for common symbols: st_value is the alignment while value is the size. The cast holds
  // only for symbols read from an ELF object, as those from symbols() are.
  static const elf_sym_entry &elf(vexa_symbol *s) {
    return reinterpret_cast<vexa_elf_symbol *>(s)->internal;
  }

  uint32_t e_flags() { return elf_tdata(object_)->header.e_flags; }

  // Declared first and so destroyed last. TearDown has closed the object by the time the directory
  // goes.
  quax_runner::scratch_dir dir_{"quax-elf"};
  int status_ = -1;
  std::string err_, out_;
  vexa *object_ = nullptr;
  std::vector<vexa_symbol *> symbols_;
};

// Reads four bytes, lowest first: 33 85 c5 00 in hex gives 0x00c58533. The top byte is widened to
// unsigned before its shift, since a value of 0x80 or more moved up 24 bits does not fit an int.
// The caller makes sure that at + 3 is inside the buffer.
uint32_t le32(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// ---------------------------------------------------------------------------
// Sections

TEST_F(ElfFormatTest, SectionFlagLettersAndTypes) {
  // The sections differ in where their type comes from. Most name it after @ or, equally, after %;
  // .init_array gives none and gets SHT_INIT_ARRAY from its name, and .keep falls back to
  // SHT_PROGBITS. The 1 after @progbits in the first line is the entity size that M needs.
  assemble_ok(
      ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"x\"\n"
      ".section .tdata,\"awT\",@progbits\n.byte 1\n"
      ".section .my_bss,\"aw\",@nobits\n.byte 0\n"
      ".section .init_array,\"aw\"\n.dword 0\n"
      ".section .keep,\"ae\"\n.byte 2\n"
      ".section .numbered,\"a\",%note\n.byte 3\n");
  struct row {
    const char *name;
    uint32_t type;
    uint64_t flags;
    uint64_t entsize;
  } rows[] = {
      {".rodata.str1.1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, 1},
      {".tdata", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0},
      {".my_bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0},
      {".init_array", SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE, 8},
      {".keep", SHT_PROGBITS, SHF_ALLOC | SHF_EXCLUDE, 0},
      {".numbered", SHT_NOTE, SHF_ALLOC, 0},
  };
  // Flags are compared whole, not bit by bit, so an extra flag fails as well as a missing one.
  for (const row &r : rows) {
    const elf_section_header &h = header(r.name);
    EXPECT_EQ(h.sh_type, r.type) << r.name;
    EXPECT_EQ(h.sh_flags, r.flags) << r.name;
    EXPECT_EQ(h.sh_entsize, r.entsize) << r.name;
  }
}

TEST_F(ElfFormatTest, ComdatGroupsCollectTheirMembers) {
  // Two members of one group, each with a relocation: 4 + 8 + 8 bytes.
  assemble_ok(
      ".section .text.f,\"axG\",@progbits,f,comdat\n"
      ".weak f\nf: call g\n"
      ".section .data.f,\"awG\",@progbits,f,comdat\n.dword f\n"
      ".section .text.f,\"axG\",@progbits,f,comdat\nret\n",
      {"-march=rv64i"});
  const elf_section_header &group = header(".group");
  EXPECT_EQ(group.sh_type, SHT_GROUP);
  EXPECT_EQ(group.sh_entsize, 4u);
  Bytes words = contents(".group");
  // Five words: the flag word, then .text.f, .data.f and the relocation section of each. The size
  // check is fatal because le32 below does not check its range.
  ASSERT_EQ(words.size(), 20u);
  EXPECT_EQ(le32(words, 0), 1u);  // GRP_COMDAT
  // The members (and their relocation sections) are listed by index.
  std::vector<uint32_t> members;
  // Starts at 4 to step over the flag word; the rest are section header indexes.
  for (size_t i = 4; i < words.size(); i += 4) members.push_back(le32(words, i));
  for (const char *name : {".text.f", ".data.f"}) {
    vexa_section *s = section(name);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(std::find(members.begin(), members.end(),
                        static_cast<uint32_t>(elf_section_data_of(s)->this_index)),
              members.end())
        << name;
    EXPECT_NE(header(name).sh_flags & SHF_GROUP, 0u) << name;
  }
  // The text section was entered twice and is one section.
  EXPECT_EQ(section(".text.f")->size, 12u);
  // The signature is f.
  vexa_symbol *f = symbol("f");
  ASSERT_NE(f, nullptr);
  // symbol("f") has just filled symbols_, so f is a pointer out of that same table. One is added
  // because ELF counts the null symbol as index 0 and the table leaves it out.
  EXPECT_EQ(group.sh_info, static_cast<uint32_t>(std::find(symbols_.begin(), symbols_.end(), f) - symbols_.begin()) + 1);
}

// The group header's sh_info names the signature symbol. A name the source
// defines or declares is that symbol wherever it lives; a name it never
// mentions (or only declares weak, which leaves the output) becomes a local
// symbol at offset 0 of the group section itself, never a symbol of
// whatever section the assembly ended in.
TEST_F(ElfFormatTest, TheSignatureSymbolOfAGroup) {
  // Each row is put ahead of the same group member. Values of 4 come from the one 4-byte nop
  // before g, which tells a signature that kept its place from one reset to the section start.
  struct row {
    const char *before;   // source lines ahead of the group member
    const char *section;  // the signature symbol's section
    unsigned bind;
    uint64_t value;
  } rows[] = {
      {"", ".group", STB_LOCAL, 0},
      {".weak g\n", ".group", STB_LOCAL, 0},
      {".globl g\n", "*UND*", STB_GLOBAL, 0},
      {"call g\n", "*UND*", STB_GLOBAL, 0},
      {".text\nnop\ng: nop\n", ".text", STB_LOCAL, 4},
      {".globl g\n.text\nnop\ng: nop\n", ".text", STB_GLOBAL, 4},
      {".section .text.g,\"axG\",@progbits,g,comdat\nnop\ng: nop\n", ".text.g", STB_LOCAL, 4},
      {".weak g\n.section .text.g,\"axG\",@progbits,g,comdat\ng: nop\n", ".text.g", STB_WEAK, 0},
      {".set g, 5\n", "*ABS*", STB_LOCAL, 5},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.before);
    // The source ends in .text with an instruction in it, so the current section at the end is
    // neither the group nor its member. A signature wrongly tied to the last section would show up
    // as .text.
    assemble_ok(std::string(r.before) +
                ".section .text.g,\"axG\",@progbits,g,comdat\n.word 1\n.text\nnop\n");
    const elf_section_header &group = header(".group");
    ASSERT_EQ(group.sh_type, SHT_GROUP);
    std::vector<vexa_symbol *> table = symbols();
    // Index 0 is the null symbol, and the table has no entry for it. Both bounds are fatal so that
    // the subtraction below cannot index outside the table.
    ASSERT_GE(group.sh_info, 1u);
    ASSERT_LE(group.sh_info, table.size());
    vexa_symbol *signature = table[group.sh_info - 1];
    EXPECT_STREQ(signature->name, "g");
    ASSERT_NE(signature->section, nullptr);
    EXPECT_STREQ(signature->section->name, r.section);
    // st_info packs two values: binding in the upper four bits and type in the lower four.
    EXPECT_EQ(elf(signature).st_info >> 4, r.bind);
    EXPECT_EQ(elf(signature).st_info & 0xf, STT_NOTYPE);
    EXPECT_EQ(elf(signature).st_value, r.value);
    if (std::strcmp(r.section, ".group") == 0) {
      // The section index in the symbol is compared with the group's own header index, as the
      // section's name alone would not tell two groups apart.
      EXPECT_EQ(elf(signature).st_shndx, elf_section_data_of(section(".group"))->this_index);
    }
    // Exactly one symbol carries the name.
    EXPECT_EQ(std::count_if(table.begin(), table.end(),
                            [](vexa_symbol *s) { return s->name != nullptr && std::strcmp(s->name, "g") == 0; }),
              1);
  }
}

// Two groups whose names the source never defines: each signature is a
// local symbol of its own group section.
TEST_F(ElfFormatTest, EachUndefinedSignatureLivesInItsOwnGroupSection) {
  assemble_ok(
      ".section .text.g,\"axG\",@progbits,g,comdat\n.word 1\n"
      ".section .data.h,\"awG\",@progbits,h,comdat\n.word 2\n");
  std::vector<vexa_symbol *> table = symbols();
  std::vector<std::string> seen;
  // Both groups are in sections named .group, so a lookup by name could not reach each of them.
  // The walk picks them by type.
  for (vexa_section *s = object_->first_section; s != nullptr; s = s->next_section) {
    const elf_section_header &h = elf_section_data_of(s)->this_hdr;
    if (h.sh_type != SHT_GROUP) continue;
    ASSERT_GE(h.sh_info, 1u);
    ASSERT_LE(h.sh_info, table.size());
    vexa_symbol *signature = table[h.sh_info - 1];
    // Compares section pointers: with g and h in groups of the same name, a signature placed in
    // the wrong one would pass a comparison of names.
    EXPECT_EQ(signature->section, s) << signature->name;
    EXPECT_EQ(elf(signature).st_info, (STB_LOCAL << 4) | STT_NOTYPE) << signature->name;
    seen.push_back(signature->name);
  }
  // The groups come in the order the source first names them, and each appears once.
  EXPECT_EQ(seen, (std::vector<std::string>{"g", "h"}));
}

TEST_F(ElfFormatTest, UniqueIdsMakeSeparateSectionsOfOneName) {
  // The third line returns to unique id 1, so that section holds two nops from two visits and id 2
  // holds two from one: 8 bytes each. Going by name alone would give one section of 16, and
  // ignoring the return would give three sections.
  assemble_ok(
      ".section .text.u,\"ax\",@progbits,unique,1\nnop\n"
      ".section .text.u,\"ax\",@progbits,unique,2\nnop\nnop\n"
      ".section .text.u,\"ax\",@progbits,unique,1\nnop\n");
  std::vector<uint64_t> sizes;
  for (vexa_section *s = object_->first_section; s != nullptr; s = s->next_section)
    if (std::strcmp(s->name, ".text.u") == 0) sizes.push_back(s->size);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{8, 8}));
}

// A switch finds the section of that name and group among several of one
// name (through the name index, not a walk of every section): each entry
// continues the section it names, and the sections keep the order they were
// made in.
TEST_F(ElfFormatTest, SwitchesReturnToTheSectionOfTheirNameAndGroup) {
  // The six visits add different numbers of nops: 1 + 3 for the plain section, 2 + 1 for g1 and 5
  // + 1 for g2. A visit that lands in the wrong section therefore changes a total.
  assemble_ok(
      ".section .text.s,\"ax\",@progbits\nnop\n"
      ".section .text.s,\"axG\",@progbits,g1,comdat\nnop\nnop\n"
      ".section .text.s,\"axG\",@progbits,g2,comdat\nnop\nnop\nnop\nnop\nnop\n"
      ".section .text.s,\"axG\",@progbits,g1,comdat\nnop\n"
      ".section .text.s,\"ax\",@progbits\nnop\nnop\nnop\n"
      ".section .text.s,\"axG\",@progbits,g2,comdat\nnop\n",
      {"-march=rv64i"});
  std::vector<uint64_t> sizes;
  for (vexa_section *s = object_->first_section; s != nullptr; s = s->next_section)
    if (std::strcmp(s->name, ".text.s") == 0) sizes.push_back(s->size);
  // Four, three and six 4-byte instructions.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{16, 12, 24}));
}

TEST_F(ElfFormatTest, SectionMessages) {
  // The whole of standard error is compared, heading included, so an extra message fails a case
  // too. The cases mix warnings and errors, and the exit status is left unchecked.
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {".section .foo,\"ax\",@progbits\n.section .foo,\"aw\"\n",
       "t.s: Assembler messages:\nt.s:2: Error: changed section attributes for .foo\n"},
      {".section .m,\"aM\",@progbits\n",
       "t.s: Assembler messages:\nt.s:1: Warning: entity size for SHF_MERGE not specified\n"},
      {".section .g,\"aG\",@progbits\n",
       "t.s: Assembler messages:\nt.s:1: Warning: group name for SHF_GROUP not specified\n"},
      {".popsection\n",
       "t.s: Assembler messages:\nt.s:1: Warning: .popsection without corresponding .pushsection; ignored\n"},
      {".previous\n",
       "t.s: Assembler messages:\nt.s:1: Warning: .previous without corresponding .section; ignored\n"},
      {".section .init_array,\"aw\",@progbits\n",
       "t.s: Assembler messages:\nt.s:1: Warning: ignoring incorrect section type for .init_array\n"},
      {"x:\n.section x\n",
       "t.s: Assembler messages:\nt.s:2: Error: section name 'x' already defined as another symbol\n"},
      {".section .t,\"a\",@bogus\n", "t.s: Assembler messages:\nt.s:1: Warning: unrecognized section type\n"},
  };
  for (const auto &c : cases) {
    run(c.source, {});
    EXPECT_EQ(err_, c.messages) << c.source;
  }
}

TEST_F(ElfFormatTest, UnknownFlagLetterIsFatalAndLeavesNoObject) {
  // A good object file of that name from before must go too.
  std::ofstream(path("t.o")) << "old";
  run("nop\n.section .x,\"aq\"\n", {});
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\nt.s:2: Fatal error: unrecognized .section attribute: want "
            "a,e,o,w,x,M,S,G,T or number\n");
  EXPECT_FALSE(object_exists());
}

TEST_F(ElfFormatTest, SectionStackAndPrevious) {
  assemble_ok(
      ".byte 1\n"
      ".pushsection .data, 2\n.byte 2\n"
      ".popsection\n.byte 3\n"
      ".section .rodata\n.byte 4\n.previous\n.byte 5\n"
      ".data\n.byte 6\n.previous\n.byte 7\n");
  // .text gets 1, then 3 after .popsection, then 5 and 7 after the two .previous lines. Each
  // return has its own byte, so a switch to the wrong place shows in one of the three sections.
  EXPECT_EQ(contents(".text"), (Bytes{1, 3, 5, 7}));
  // The 2 was written first but into subsection 2, while the later .data means subsection 0.
  // Subsections are laid out by number, so 6 comes before 2.
  EXPECT_EQ(contents(".data"), (Bytes{6, 2}));
  EXPECT_EQ(contents(".rodata"), (Bytes{4}));
}

TEST_F(ElfFormatTest, SectionNamesQuotedAndSubstituted) {
  // Quotes keep the blank and the comma inside the name. The .text line matters: %S stands for the
  // current section's name, so the last section becomes .text..text.
  assemble_ok(".section \".my sec, odd\",\"a\"\n.byte 1\n.text\n.section .text.%S,\"ax\",@progbits\nnop\n",
              {"--sectname-subst"});
  EXPECT_EQ(contents(".my sec, odd"), (Bytes{1}));
  EXPECT_EQ(section(".text..text")->size, 4u);
  // Without the option %S has no meaning and stays in the name as two ordinary characters.
  assemble_ok(".section .text.%S,\"ax\",@progbits\nnop\n");
  EXPECT_NE(section(".text.%S"), nullptr);
}

TEST_F(ElfFormatTest, StackNoteSection) {
  // Three ways to the same section: written in the source, asked for as executable, and asked for
  // as not executable. With --noexecstack the flags are 0, but the section must still be there,
  // which header() checks.
  assemble_ok(".section .note.GNU-stack,\"\",@progbits\n");
  EXPECT_EQ(header(".note.GNU-stack").sh_flags, 0u);
  EXPECT_EQ(header(".note.GNU-stack").sh_type, SHT_PROGBITS);
  assemble_ok("nop\n", {"--execstack"});
  EXPECT_EQ(header(".note.GNU-stack").sh_flags, uint64_t{SHF_EXECINSTR});
  assemble_ok("nop\n", {"--noexecstack"});
  EXPECT_EQ(header(".note.GNU-stack").sh_flags, 0u);
}

// ---------------------------------------------------------------------------
// Symbols

TEST_F(ElfFormatTest, TypesSizesBindingAndVisibility) {
  // Attributes are given before, after and apart from the labels they belong to, since the
  // symbol's final state counts and not the order of directives. The -march option keeps
  // instructions at 4 bytes, so .-f after two nops is 8.
  assemble_ok(
      "f: nop\nnop\n.size f, .-f\n.type f, @function\n"
      ".data\no: .word 1\n.type o, %object\n.size o, 4\n"
      ".weak f\n"
      ".hidden o\n"
      "p: .byte 0\n.protected p\n"
      "i: .byte 0\n.internal i\n"
      ".weak undefined_but_used\n.dword undefined_but_used\n"
      ".weak never_used\n",
      {"-march=rv64i"});
  vexa_symbol *f = symbol("f");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->flags & SYM_FUNCTION, 0u);
  EXPECT_NE(f->flags & SYM_WEAK, 0u);
  EXPECT_EQ(elf(f).st_size, 8u);
  vexa_symbol *o = symbol("o");
  ASSERT_NE(o, nullptr);
  EXPECT_NE(o->flags & SYM_DATA_OBJECT, 0u);
  EXPECT_EQ(elf(o).st_size, 4u);
  // The lowest two bits of st_other are the visibility: 1 is internal, 2 hidden and 3 protected.
  EXPECT_EQ(elf(o).st_other & 3, 2u);
  EXPECT_EQ(elf(symbol("p")).st_other & 3, 3u);
  EXPECT_EQ(elf(symbol("i")).st_other & 3, 1u);
  // Both names are only declared weak and left undefined. The .dword refers to the first, which
  // keeps it in the table; nothing refers to never_used, so it is left out.
  ASSERT_NE(symbol("undefined_but_used"), nullptr);
  EXPECT_NE(symbol("undefined_but_used")->flags & SYM_WEAK, 0u);
  EXPECT_EQ(symbol("never_used"), nullptr);
}

TEST_F(ElfFormatTest, TypeMessages) {
  // An empty message means the source must pass in silence: an indirect function may be named a
  // plain function afterwards, while a change from function to object draws a warning.
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {"f: .type f, @function\n.type f, @object\n",
       "t.s: Assembler messages:\nt.s:2: Warning: symbol 'f' already has its type set\n"},
      {".type g, @gnu_indirect_function\n.type g, @function\ng: nop\n", ""},
      {".comm c, 4\n.type c, %notype\n",
       "t.s: Assembler messages:\nt.s:2: Error: cannot change type of common symbol 'c'\n"},
      {".type h, @bogus\n",
       "t.s: Assembler messages:\nt.s:1: Error: unrecognized symbol type \"bogus\"\n"},
      {".size s\n",
       "t.s: Assembler messages:\nt.s:1: Error: expected comma after name `s' in .size directive\n"},
      {"s: .size s, undefined_thing\n",
       "t.s: Assembler messages:\nt.s:1: Error: .size expression for s does not evaluate to a constant\n"},
  };
  for (const auto &c : cases) {
    run(c.source, {});
    EXPECT_EQ(err_, c.messages) << c.source;
  }
  // The option turns the error of the last case above into a warning with the same text, so the
  // run now succeeds.
  run("s: .size s, undefined_thing\n", {"--size-check=warning"});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:1: Warning: .size expression for s does not evaluate to a constant\n");
  EXPECT_EQ(status_, 0);
}

TEST_F(ElfFormatTest, IndirectFunctionsMakeTheObjectGnu) {
  assemble_ok(".type g, @gnu_indirect_function\ng: nop\n");
  // 3 is the ELF standard's OSABI number for GNU. Indirect functions are a GNU extension, so the
  // object has to declare it.
  EXPECT_EQ(elf_tdata(object_)->header.e_ident[EI_OSABI], 3);
}

TEST_F(ElfFormatTest, CommonAndLocalCommonSymbols) {
  // Five ways to ask for uninitialised space. Plain .comm, .tls_common and .comm with "bss" leave
  // the space for the linker, while .local with .comm and .lcomm take theirs in .bss at once.
  assemble_ok(
      ".comm c, 8, 8\n"
      ".local l\n.comm l, 6, 4\n"
      ".lcomm lc, 3\n"
      ".tls_common t, 4, 4\n"
      ".comm z, 8, \"bss\"\n",
      {"-march=rv64i"});
  vexa_symbol *c = symbol("c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(vexa_is_com_section(c->section));
  EXPECT_EQ(elf(c).st_value, 8u);  // the alignment
  EXPECT_NE(c->flags & SYM_DATA_OBJECT, 0u);
  vexa_symbol *l = symbol("l");
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->section->name, ".bss");
  EXPECT_EQ(l->flags & SYM_GLOBAL, 0u);
  EXPECT_EQ(l->value, 0u);
  EXPECT_EQ(elf(l).st_size, 6u);
  vexa_symbol *lc = symbol("lc");
  ASSERT_NE(lc, nullptr);
  EXPECT_STREQ(lc->section->name, ".bss");
  EXPECT_EQ(lc->value, 6u);  // after l, aligned to 2 for 3 bytes
  // l fills bytes 0 to 5 and lc bytes 6 to 8, with no padding at the end.
  EXPECT_EQ(section(".bss")->size, 9u);
  // The section takes the strictest alignment of its contents: 4 bytes for l, which is 2 to the
  // power 2.
  EXPECT_EQ(section(".bss")->align_log2, 2u);
  EXPECT_NE(symbol("t")->flags & SYM_THREAD_LOCAL, 0u);
  EXPECT_TRUE(vexa_is_com_section(symbol("z")->section));
}

TEST_F(ElfFormatTest, CommonMessages) {
  // The limit is tested from both sides: 0x40000000 is 2^30, exactly the largest allowed, and
  // passes in silence, while 0x80000000 is 2^31 and is refused. 0x10000000000 is 2^40, too wide
  // for 32 bits, and must be reported in full instead of being cut to 0.
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {".comm c, 4\n.comm c, 8\n",
       "t.s: Assembler messages:\nt.s:2: Warning: size of \"c\" is already 4; not changing to 8\n"},
      {"d: .comm d, 4\n", "t.s: Assembler messages:\nt.s:1: Error: symbol `d' is already defined\n"},
      {".local e\n.comm e, 4, 3\n", "t.s: Assembler messages:\nt.s:2: Error: alignment not a power of 2\n"},
      {".comm q, 4, \"text\"\n", "t.s: Assembler messages:\nt.s:1: Error: bad .common segment \"text\"\n"},
      // No alignment above 2^30, global (kept in bytes for the linker) or local.
      {".comm g, 4, 0x80000000\n",
       "t.s: Assembler messages:\nt.s:1: Error: alignment 2147483648 of .comm is too large, more than 1073741824\n"},
      {".local h\n.comm h, 4, 0x10000000000\n",
       "t.s: Assembler messages:\nt.s:2: Error: alignment 1099511627776 of .comm is too large, more than "
       "1073741824\n"},
      {".comm k, 4, 0x40000000\n", ""},
      {".comm\n", "t.s: Assembler messages:\nt.s:1: Error: expected symbol name\n"},
  };
  for (const auto &c : cases) {
    run(c.source, {});
    EXPECT_EQ(err_, c.messages) << c.source;
  }
}

// In MRI mode .common opens a common block: the symbol becomes global and
// common, the space directives that follow grow it (its size is their sum),
// and labels inside stand for offsets in it, so references to them become
// relocations against the block. A section change closes the block.
TEST_F(ElfFormatTest, MriCommonBlocks) {
  // The labels stand at offsets 0, 4 and 7 of the block. The .data part starts with an odd number
  // of bytes on purpose, to show the padding before the first .quad.
  assemble_ok(" .common blk,16\n"
              "a: .ds.l 1\n"
              "b: .ds.b 3\n"
              "c: .ds.w 2\n"
              " .data\n"
              " .ds.b 3\n"
              " .quad b\n"
              " .quad c+1\n",
              {"-M", "-march=rv64i"});
  vexa_symbol *blk = symbol("blk");
  ASSERT_NE(blk, nullptr);
  EXPECT_TRUE(vexa_is_com_section(blk->section));
  EXPECT_EQ(elf(blk).st_info >> 4, STB_GLOBAL);
  EXPECT_EQ(blk->value, 11u);  // 4 + 3 + 2 * 2 bytes
  EXPECT_EQ(elf(blk).st_value, 16u);  // the alignment
  for (const char *label : {"a", "b", "c"}) EXPECT_EQ(symbol(label), nullptr) << label;
  // MRI mode aligns to 2 after the odd space in .data.
  EXPECT_EQ(section(".data")->size, 20u);
  std::vector<vexa_symbol *> table = symbols();
  // The table handed to read_relocs ends in a null pointer. Relocations refer to their symbol
  // through a pointer to a pointer, so table has to stay alive and unchanged while relocs is in
  // use.
  table.push_back(nullptr);
  vexa_section *data = section(".data");
  // The library gives the size of the pointer array in bytes; the division turns it into a count,
  // and one more slot is added.
  std::vector<vexa_reloc *> relocs(static_cast<size_t>(vexa_reloc_array_size(object_, data)) / sizeof(vexa_reloc *) + 1);
  ASSERT_EQ(object_->target->read_relocs(object_, data, relocs.data(), table.data()), 2);
  // b lies 4 bytes into the block. c lies at 4 + 3 = 7, so c+1 gives 8. As the labels are no
  // symbols of the object, the offset has to survive in the addend.
  const int64_t addends[] = {4, 8};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(relocs[i]->site, 4u + 8u * static_cast<unsigned>(i));
    EXPECT_STREQ((*relocs[i]->symbol_ref)->name, "blk");
    EXPECT_EQ(relocs[i]->addend_value, addends[i]);
  }

  // A name of digits, with no alignment; the library then aligns the block
  // by its size.
  assemble_ok(" .common 12\n .ds.b 5\n", {"-M"});
  ASSERT_NE(symbol("12"), nullptr);
  EXPECT_EQ(symbol("12")->value, 5u);
  // The size is 5, and the alignment becomes the next power of two, 8.
  EXPECT_EQ(elf(symbol("12")).st_value, 8u);
  // An odd size inside the block leaves nothing to align.
  assemble_ok(" .common blk,4,t,u\n .ds.b 1\nx: .ds.w 1\n", {"-M"});
  // x starts at offset 1 and its word takes 2 bytes, for a size of 3. Padding before the word
  // would have made it 4.
  EXPECT_EQ(symbol("blk")->value, 3u);
  // Outside MRI mode .common is .comm.
  assemble_ok(" .common blk,16\n");
  // The same line now means a size of 16, where in MRI mode the number was the alignment and the
  // size came from the directives after it.
  EXPECT_EQ(symbol("blk")->value, 16u);
}

TEST_F(ElfFormatTest, MriCommonBlockMessages) {
  // Messages with a line number arise while the line is read. Those that say just t.s: come from
  // checks at the end, when the symbols are written. In the third case n gets its value too late:
  // the block must know how far it grows at once.
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {"x:\n .common x,4\n", "t.s:2: Error: symbol `x' is already defined\n"},
      {" .common blk,4\n .byte 1\n", "t.s:2: Error: attempt to allocate data in common section\n"},
      {" .common blk,4\n .ds.b n\nn = 3\n",
       "t.s:2: Error: space allocation too complex in common section\n"},
      {" .common blk,4\ny: .ds.b 1\n .globl y\n",
       "t.s: Error: y: global symbols not supported in common sections\n"},
      {" .common blk,4,a,b,c\n", "t.s:1: Error: junk at end of line, first unrecognized character is `,'\n"},
      {" .common\n", "t.s:1: Error: expected symbol name\n"},
      // A label on the line names the block too; as any equate to a common
      // symbol it is refused when the object is written. A name of digits
      // takes the label's name after them.
      {"lab: .common 12,8\n", "t.s: Error: `lab' can't be equated to common symbol `12lab'\n"},
  };
  for (const auto &c : cases) {
    run(c.source, {"-M"});
    // The heading is the same for every case, so the table leaves it out and it is added here.
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\n") + c.messages) << c.source;
    EXPECT_EQ(status_, 1) << c.source;
    EXPECT_EQ(object_, nullptr) << c.source;
  }
}

TEST_F(ElfFormatTest, IdentAndVersionNotes) {
  assemble_ok(".ident \"one\"\n.ident \"two\"\n.version \"1.0\"\n");
  // The section opens with one zero byte, which gives an empty string at offset 0, and each .ident
  // adds its text and a terminator. The opening byte is not repeated for the second .ident.
  EXPECT_EQ(contents(".comment"), (Bytes{0, 'o', 'n', 'e', 0, 't', 'w', 'o', 0}));
  EXPECT_EQ(header(".comment").sh_flags, uint64_t{SHF_MERGE | SHF_STRINGS});
  EXPECT_EQ(header(".comment").sh_entsize, 1u);
  // A note is three little-endian words and then the name: name length 4 with its terminator,
  // description length 0, type 1, and "1.0".
  EXPECT_EQ(contents(".note"), (Bytes{4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, '1', '.', '0', 0}));
}

TEST_F(ElfFormatTest, SymbolVersions) {
  // The repeated .symver for foo is deliberate: the same pair twice is no conflict. With @@@ the
  // result depends on the symbol: the defined bar becomes the default version bar@@VERS_2, and the
  // undefined ext becomes ext@VERS_3.
  assemble_ok(
      "foo: nop\n.size foo, 4\n.type foo, @function\n.weak foo\n"
      ".symver foo, foo@VERS_1\n.symver foo, foo@VERS_1\n"
      "bar: nop\n.weak bar\n.symver bar, bar@@@VERS_2\n"
      ".weak ext\n.symver ext, ext@@@VERS_3\ncall ext\n");
  vexa_symbol *alias = symbol("foo@VERS_1");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(elf(alias).st_size, 4u);
  EXPECT_NE(alias->flags & SYM_FUNCTION, 0u);
  // A version given with one @ adds a name and keeps foo, while bar is renamed, so its old name
  // must be gone.
  EXPECT_NE(symbol("foo"), nullptr);
  EXPECT_NE(symbol("bar@@VERS_2"), nullptr);
  EXPECT_EQ(symbol("bar"), nullptr);
  EXPECT_NE(symbol("ext@VERS_3"), nullptr);
  // A default version can only be given by the object that defines the symbol, and u is not
  // defined here. This is known only once the whole source is read, so the message has no line
  // number.
  run(".symver u, u@@V\ncall u\n", {});
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\nt.s: Error: invalid attempt to declare external version name as "
            "default in symbol `u@@V'\n");
}

// A version alias stands where the symbol it names stands: the same value,
// section, size and type, whatever the symbol's place in its section, which
// fragment holds it, how it was defined and where the directive is.
TEST_F(ElfFormatTest, VersionAliasesTakeTheirSymbolsPlace) {
  // One symbol the object must contain, with the fields compared as the ELF entry stores them. The
  // name may be that of the alias or of the symbol it was made from.
  struct want {
    const char *name;
    const char *section;
    uint64_t value;
    uint64_t size;
    unsigned bind;
    unsigned visibility;
  };
  // Three 4-byte nops give the value 12. For 0x13a4, the alignment ends at 16 and the branch,
  // whose target is out of its reach, grows to 8 bytes: 16 + 8 + 5000 = 5024 or 0x13a0, and one
  // nop follows. In the last row the 8-byte call and a second nop add 12 more, giving 0x13b0. For
  // h, x is at 4, so x + 4 is 8.
  struct row {
    const char *source;
    std::vector<want> symbols;
    std::vector<const char *> absent;
  } rows[] = {
      {"nop; nop; nop\n.globl foo_v1\nfoo_v1: ret\n.symver foo_v1, foo@V1\n",
       {{"foo@V1", ".text", 12, 0, STB_GLOBAL, STV_DEFAULT}, {"foo_v1", ".text", 12, 0, STB_GLOBAL, STV_DEFAULT}},
       {}},
      {".globl foo_v1\n.symver foo_v1, foo@V1\nnop; nop; nop\nfoo_v1: ret\n",
       {{"foo@V1", ".text", 12, 0, STB_GLOBAL, STV_DEFAULT}},
       {}},
      {"nop; nop; nop\n.globl foo_v1\nfoo_v1: ret\n.symver foo_v1, foo@V1, remove\n",
       {{"foo@V1", ".text", 12, 0, STB_GLOBAL, STV_DEFAULT}},
       {"foo_v1"}},
      {"nop; nop; nop\n.globl foo_v1\nfoo_v1: ret\n.symver foo_v1, foo@V1, hidden\n",
       {{"foo@V1", ".text", 12, 0, STB_GLOBAL, STV_DEFAULT}, {"foo_v1", ".text", 12, 0, STB_GLOBAL, STV_HIDDEN}},
       {}},
      {"nop; nop; nop\n.globl foo_v1\nfoo_v1: ret\n.symver foo_v1, foo@V1, local\n",
       {{"foo@V1", ".text", 12, 0, STB_GLOBAL, STV_DEFAULT}, {"foo_v1", ".text", 12, 0, STB_LOCAL, STV_DEFAULT}},
       {}},
      // Two names, a default one among them, a type and a size given late.
      {"nop; nop; nop\n.globl f\n.type f, @function\nf: li a0, 1\nret\n.size f, .-f\n"
       ".symver f, f@V1\n.symver f, f@@V2\n.weak f\n",
       {{"f@V1", ".text", 12, 8, STB_WEAK, STV_DEFAULT}, {"f@@V2", ".text", 12, 8, STB_WEAK, STV_DEFAULT}},
       {}},
      // Behind an alignment and a branch that may grow: a later fragment.
      {"nop\n.balign 16\nbeq a0, a1, 1f\n.space 5000\n1: nop\n.globl f\nf: ret\n.size f, 2\n"
       ".symver f, f@V1\n",
       {{"f@V1", ".text", 0x13a4, 2, STB_GLOBAL, STV_DEFAULT}, {"f", ".text", 0x13a4, 2, STB_GLOBAL, STV_DEFAULT}},
       {}},
      // Defined by an assignment: at a position, at an expression, a number.
      {".data\n.word 1\n.globl g\ng = .\n.word 2\n.symver g, g@V1\n",
       {{"g@V1", ".data", 4, 0, STB_GLOBAL, STV_DEFAULT}},
       {}},
      {"nop\n.globl h\n.set h, x + 4\nx: nop; nop\n.symver h, h@V1\n",
       {{"h@V1", ".text", 8, 0, STB_GLOBAL, STV_DEFAULT}},
       {}},
      {".globl h\nh = 0x1234\n.symver h, h@V1\n",
       {{"h@V1", "*ABS*", 0x1234, 0, STB_GLOBAL, STV_DEFAULT}},
       {}},
      // The versioned name met earlier, by a quoted reference.
      {"nop\n.balign 16\nbeq a0, a1, 1f\n.space 5000\n1: nop\ncall \"f@V1\"\n.globl f\nnop\nf: ret\n"
       ".symver f, f@V1\n",
       {{"f@V1", ".text", 0x13b0, 0, STB_GLOBAL, STV_DEFAULT}},
       {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.source);
    assemble_ok(r.source);
    // A row lists only the symbols it is about; others in the object are not looked at. Names that
    // must be gone are in absent.
    for (const want &w : r.symbols) {
      SCOPED_TRACE(w.name);
      vexa_symbol *s = symbol(w.name);
      ASSERT_NE(s, nullptr);
      ASSERT_NE(s->section, nullptr);
      EXPECT_STREQ(s->section->name, w.section);
      EXPECT_EQ(elf(s).st_value, w.value);
      EXPECT_EQ(elf(s).st_size, w.size);
      EXPECT_EQ(elf(s).st_info >> 4, w.bind);
      EXPECT_EQ(elf(s).st_other & 3, w.visibility);
    }
    for (const char *name : r.absent) EXPECT_EQ(symbol(name), nullptr) << name;
  }
  // The function type goes with the name.
  assemble_ok("nop\n.globl f\n.type f, @function\nf: ret\n.symver f, f@V1\n");
  vexa_symbol *alias = symbol("f@V1");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(elf(alias).st_info & 0xf, STT_FUNC);
}

// A version name that another definition holds already keeps it: two
// symbols versioned to one name, or a quoted label of that name, are an
// error rather than one of them lost. Two names for one place are one
// definition.
TEST_F(ElfFormatTest, AVersionNameDefinedElsewhereIsAnError) {
  const char *const refused[] = {
      ".globl a, b\na: nop\nb: nop\n.symver a, x@V1\n.symver b, x@V1\n",
      ".globl a\n\"x@V1\": nop\na: nop\n.symver a, x@V1\n",
  };
  for (const char *source : refused) {
    // Both sources define x@V1 at two different places. The clash shows when the aliases are made
    // at the end, so the message has no line number.
    run(source, {});
    EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s: Error: symbol `x@V1' is already defined\n") << source;
    EXPECT_EQ(status_, 1) << source;
  }
  // b = a puts both names at the same address, 4 bytes in after the nop, so the two .symver lines
  // agree and one alias comes out.
  assemble_ok(".globl a, b\nnop\na: nop\nb = a\n.symver a, x@V1\n.symver b, x@V1\n");
  vexa_symbol *alias = symbol("x@V1");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(elf(alias).st_value, 4u);
}

TEST_F(ElfFormatTest, LabelDifferencesInOneDataSectionFold) {
  assemble_ok(".data\n.byte 2f-1f\n1: .word 0\n.half 3\n2:\n"
              ".section .rodata\n3: .byte 4f-3b\n.dword 0\n4:\n");
  // From 1 to 2 there are 4 + 2 = 6 bytes, and that number stands in the first byte. The labels
  // come later in the source, so the value can be filled in only after the rest has been read.
  EXPECT_EQ(contents(".data"), (Bytes{6, 0, 0, 0, 0, 3, 0}));
  EXPECT_EQ(contents(".rodata")[0], 9);
  // Differences of code labels leave relocations for the linker, since code may still shrink.
  // Between data labels the distance is fixed, so none must remain.
  EXPECT_EQ(section(".data")->num_relocs, 0u);
}

TEST_F(ElfFormatTest, RelocRequestsNameLocalsThroughTheirSection) {
  // x is local, at offset 1 of .data, so x+2 becomes the section symbol with addend 1 + 2 = 3. y
  // is undefined, has no section to stand for it, and keeps its name. Both requests are for offset
  // 0 and must come out in source order.
  assemble_ok(".data\n.byte 0\nx: .byte 0\n.text\nnop\n.reloc 0, R_RISCV_32, x+2\n.reloc 0, R_RISCV_32, y\n");
  std::vector<vexa_symbol *> table = symbols();
  vexa_section *text = section(".text");
  ASSERT_NE(text, nullptr);
  std::vector<vexa_reloc *> relocs(static_cast<size_t>(vexa_reloc_array_size(object_, text)) / sizeof(vexa_reloc *) + 1);
  table.push_back(nullptr);
  int32_t n = object_->target->read_relocs(object_, text, relocs.data(), table.data());
  ASSERT_EQ(n, 2);
  EXPECT_STREQ((*relocs[0]->symbol_ref)->name, ".data");
  EXPECT_EQ(relocs[0]->addend_value, 3);
  EXPECT_STREQ((*relocs[1]->symbol_ref)->name, "y");
}

TEST_F(ElfFormatTest, DebugSectionsAreCompressedWhenThatHelps) {
  // Two sections with opposite outcomes: 40 equal words, 160 bytes that pack well, and 29
  // characters with a terminator, 30 bytes that would grow once a compression header is added.
  std::string source = ".section .debug_info,\"\",@progbits\n";
  for (int i = 0; i < 40; ++i) source += ".word 0x11223344\n";
  source += ".section .debug_str,\"\",@progbits\n.string \"thirty bytes of text, no more\"\n";
  assemble_ok(source, {"--compress-debug-sections"});
  EXPECT_NE(header(".debug_info").sh_flags & SHF_COMPRESSED, 0u);
  EXPECT_LT(header(".debug_info").sh_size, 160u);
  EXPECT_EQ(header(".debug_str").sh_flags & SHF_COMPRESSED, 0u);
  EXPECT_EQ(header(".debug_str").sh_size, 30u);
  // The older GNU style marks compression by the name .zdebug_ instead of a section flag. A
  // section that stays uncompressed keeps its usual name.
  assemble_ok(source, {"--compress-debug-sections=zlib-gnu"});
  EXPECT_EQ(section(".debug_info"), nullptr);
  ASSERT_NE(section(".zdebug_info"), nullptr);
  EXPECT_EQ(header(".zdebug_info").sh_flags & SHF_COMPRESSED, 0u);
  EXPECT_NE(section(".debug_str"), nullptr);
}

// ---------------------------------------------------------------------------
// RISC-V attributes and header flags

TEST_F(ElfFormatTest, HeaderFlagsFollowTheIsaAndAbi) {
  // 0x2 and 0x4 are the single and double float ABI bits. The fourth case has the d extension but
  // asks for lp64f, so the bit follows the ABI and not the ISA. In the last case compression is
  // switched on and off again before any instruction, and the flag still stays.
  const struct {
    std::vector<std::string> options;
    const char *source;
    uint32_t flags;
  } cases[] = {
      {{"-march=rv32i"}, "nop\n", 0},
      {{"-march=rv32ic"}, "nop\n", EF_RISCV_RVC},
      {{"-march=rv64gc"}, "nop\n", EF_RISCV_RVC | 0x4},
      {{"-march=rv64imafd", "-mabi=lp64f"}, "nop\n", 0x2},
      {{"-march=rv32i", "-mabi=ilp32e"}, "nop\n", EF_RISCV_RVE},
      {{"-march=rv32i"}, ".option rvc\n.option norvc\nnop\n", EF_RISCV_RVC},
  };
  for (const auto &c : cases) {
    assemble_ok(c.source, c.options);
    EXPECT_EQ(e_flags(), c.flags) << c.options[0] << " " << c.source;
  }
}

TEST_F(ElfFormatTest, ArchAttribute) {
  assemble_ok(".byte 0\n", {"-march=rv64im", "-misa-spec=2.2"});
  // Tags follow the RISC-V psABI: 4 is the stack alignment, 5 the arch string, and 8, 10 and 12
  // the major, minor and revision numbers of the privileged spec. Tag 8 reads 0 here because the
  // source has no privileged instruction.
  obj_attribute *arch = &elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][5];
  ASSERT_NE(arch->s, nullptr);
  EXPECT_STREQ(arch->s, "rv64i2p0_m2p0");
  EXPECT_EQ(elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][8].i, 0u);

  // .attribute arch before any instruction sets the width of the object.
  assemble_ok(".attribute arch, \"rv32i2p0\"\n.attribute stack_align, 16\nnop\n", {"-march=rv64i"});
  // The attribute wins over -march=rv64i: the object itself turns into a 32-bit one, not just the
  // string in it.
  EXPECT_EQ(object_->target, vexa_find_target("elf32-littleriscv"));
  EXPECT_STREQ(elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][5].s, "rv32i2p0");
  EXPECT_EQ(elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][4].i, 16u);

  // A privileged instruction asks for the privileged-spec attributes.
  assemble_ok("csrr a0, mstatus\n", {"-march=rv64i"});
  // Version 1.11 is stored as three numbers: 1, 11 and 0.
  EXPECT_EQ(elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][8].i, 1u);
  EXPECT_EQ(elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][10].i, 11u);
  EXPECT_EQ(elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][12].i, 0u);

  assemble_ok("nop\n", {"-mno-arch-attr"});
  EXPECT_EQ(section(".riscv.attributes"), nullptr);
}

TEST_F(ElfFormatTest, StandardZExtensionsInMarchAndAttribute) {
  // Named z extensions take their ratified version; the chosen ISA version
  // only decides the versions of the single letters.
  const struct {
    std::vector<std::string> options;
    const char *source;
    const char *arch;
  } cases[] = {
      {{"-march=rv64gc_zifencei", "-misa-spec=2.2"}, "fence.i\n",
       "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_zifencei2p0"},
      {{"-march=rv64gc_zicsr_zifencei_zmmul_zfh_zba_zbb", "-misa-spec=20191213"}, "nop\n",
       "rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0_zfh1p0_zba1p0_zbb1p0"},
      {{"-march=rv32imac_zicbom_zihintpause", "-misa-spec=20191213"}, "nop\n",
       "rv32i2p1_m2p0_a2p1_c2p0_zicbom1p0_zihintpause2p0"},
      // What a compiler writes into its output, read back unchanged.
      {{"-march=rv64gc"},
       ".attribute arch, \"rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0\"\nnop\n",
       "rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0"},
  };
  for (const auto &c : cases) {
    assemble_ok(c.source, c.options);
    // assemble_ok has already recorded the failure. Skipping the case keeps a null object from
    // being dereferenced and lets the remaining cases run.
    if (object_ == nullptr) continue;
    EXPECT_STREQ(elf_tdata(object_)->known_attrs[OBJ_ATTR_PROC][5].s, c.arch) << c.options[0];
  }

  const struct {
    const char *march;
    const char *message;
  } refused[] = {
      {"-march=rv64gc_zfoo", "-march=rv64gc_zfoo: Invalid or unknown z ISA extension: 'zfoo'"},
      {"-march=rv64gc_zmmul_zicsr",
       "-march=rv64gc_zmmul_zicsr: z ISA extension not in canonical order: 'zicsr' must come "
       "before 'zmmul'."},
  };
  for (const auto &r : refused) {
    // The ISA string is rejected while options are read, before the source is opened. The heading
    // therefore has no t.s: in front, unlike messages about source lines.
    run("nop\n", {r.march});
    EXPECT_EQ(status_, 1) << r.march;
    EXPECT_EQ(err_, std::string("Assembler messages:\nFatal error: ") + r.message + "\n");
  }
}

TEST_F(ElfFormatTest, AttributeMessages) {
  run("nop\n.attribute arch, \"rv64i\"\n", {});
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:2: Fatal error: .attribute arch must set before any instructions\n");
  EXPECT_FALSE(object_exists());
  run("nop\n.attribute priv_spec, 1\n", {});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:2: Fatal error: .attribute priv spec must set before any instructions\n");
  EXPECT_FALSE(object_exists());
  // Ordinary errors do not stop the assembly, so one run reports all three lines. The fatal errors
  // above end the run at once and need a run each.
  run(".attribute bogus, 1\n.attribute 4 4\n.attribute stack_align, \"x\"\n", {});
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\nt.s:1: Error: Attribute name not recognised: bogus\n"
            "t.s:2: Error: expected <tag> , <value>\nt.s:3: Error: expected numeric constant\n");
}

TEST_F(ElfFormatTest, TargetDirectives) {
  // The TLS word takes bytes 0 to 3, the .insn instruction 4 to 7, and the two .uleb128 values a
  // byte each. The section is then padded from 10 to 12 bytes. The .option lines must leave no
  // bytes behind.
  assemble_ok(".option push\n.option norelax\n.option pop\n.dtprelword x\n.insn r 0x33, 0, 0, a0, a1, a2\n"
              ".uleb128 1, 2\n.bss\n.byte 0\n",
              {"-march=rv64i"});
  Bytes text = contents(".text");
  ASSERT_EQ(text.size(), 12u);
  EXPECT_EQ(le32(text, 4), 0x00c58533u);  // add a0, a1, a2
  EXPECT_EQ(text[8], 1);
  EXPECT_EQ(text[9], 2);
  EXPECT_EQ(section(".bss")->size, 1u);
  run(".option pop\n.option bogus\n.dtprelword 5\n.uleb128 sym\n", {});
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\nt.s:1: Error: .option pop with no .option push\n"
            "t.s:2: Warning: Unrecognized .option directive: bogus\n\n"
            "t.s:3: Error: Unsupported use of .dtprelword\n"
            "t.s:4: Error: non-constant .uleb128 is not supported\n"
            "t.s:4: Error: leb128 operand is an undefined symbol: sym\n"
            "t.s:3: Error: TLS relocation against a constant\n");
}

// ---------------------------------------------------------------------------
// The driver

TEST_F(ElfFormatTest, DriverStatusesAndOutputs) {
  run("", {"--dump-config", "-march=rv32i"}, false);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(err_, "alias = riscv-morvane-elf\ncanonical = riscv-morvane-elf\ncpu-type = riscv\n"
                  "vexa-target = elf32-littleriscv\n");
  // Without -march the target is the 64-bit one. The check takes the text from the last line on,
  // as the other lines are compared above.
  run("", {"--dump-config"}, false);
  EXPECT_EQ(err_.substr(err_.rfind("vexa-target")), "vexa-target = elf64-littleriscv\n");

  run("", {"--version"}, false);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(out_.substr(0, out_.find('\n')), "Tolmer assembler (tarvo-v1.0.11) 2.35");
  EXPECT_NE(out_.find("configured for a target of `riscv-morvane-elf'"), std::string::npos);

  run("", {"--help"}, false);
  EXPECT_EQ(status_, 0);
  EXPECT_NE(out_.find("  --alternate             initially turn on alternate macro syntax\n"), std::string::npos);
  EXPECT_NE(out_.find("\nReport bugs to "), std::string::npos);

  // The message has to name both halves of a refused option. For -mabi=lp65 these are the value in
  // quotes, `lp65', and the part before the equals sign, -mabi.
  for (const char *option : {"-mabi=lp65", "-misa-spec=1999", "-mpriv-spec=0.1"}) {
    run("nop\n", {option});
    EXPECT_EQ(status_, 1) << option;
    EXPECT_FALSE(object_exists()) << option;
    std::string value = std::strchr(option, '=') + 1;
    EXPECT_NE(err_.find("`" + value + "'"), std::string::npos) << err_;
    EXPECT_NE(err_.find(std::string(option, std::strchr(option, '='))), std::string::npos) << err_;
  }

  run("", {"--target-help"}, false);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(out_.substr(0, 15), "RISC-V options:");

  // The unknown .option draws a warning in other tests. With -W it is silent and the run succeeds.
  run(".option bogus\n", {"-W"});
  EXPECT_EQ(err_, "");
  EXPECT_EQ(status_, 0);

  run("nop\n", {"--statistics", "-v"});
  EXPECT_EQ(status_, 0);
  // rfind with start position 0 can match only at the very beginning, so this tests that the
  // version line comes first, before the statistics.
  EXPECT_EQ(err_.rfind("Tolmer assembler version 2.35 (riscv-morvane-elf) using VEXA version (tarvo-v1.0.11) 2.35\n", 0), 0u);
  EXPECT_NE(err_.find(": total time in assembly: "), std::string::npos);
  EXPECT_NE(err_.find("fixups: "), std::string::npos);

  run("nop\n", {"-K"});
  EXPECT_EQ(status_, 1);
  EXPECT_FALSE(object_exists());

  // These options are known, but their values are not accepted, so each run ends in a fatal error.
  // The exact wording is left open.
  for (const char *option : {"--size-check=maybe", "--elf-stt-common=perhaps", "--gdwarf-cie-version=2",
                             "--compress-debug-sections=lz4", "-aq", "--defsym=novalue"}) {
    run("nop\n", {option});
    EXPECT_EQ(status_, 1) << option;
    EXPECT_NE(err_.find("Fatal error: "), std::string::npos) << option << err_;
  }
}

// What the help texts list is what the assembler takes: every option shown
// without an argument, or with a number after "=", assembles a statement, and
// every privilege spec that -mpriv-spec names is accepted.
TEST_F(ElfFormatTest, EveryOptionTheHelpListsIsAccepted) {
  run("", {"--help"}, false);
  std::string help = out_;
  run("", {"--target-help"}, false);
  help += out_;
  std::vector<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Option lines are indented by two blanks and start with a dash. Headings and continued
    // descriptions are skipped.
    if (line.rfind("  -", 0) != 0) continue;
    // The name starts at column 2 and runs to the first blank or comma. Where a line lists several
    // spellings separated by commas, the first is the one tried.
    const size_t end = line.find_first_of(" ,", 2);
    const std::string option = line.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    // An option followed by one blank and a word takes that argument.
    const bool alone = end == std::string::npos || line[end] == ',' || line.compare(end, 2, "  ") == 0;
    if (!alone) continue;
    // A number the help names after "=" is given as 2.
    if (option.size() > 4 && option.compare(option.size() - 4, 4, "=NUM") == 0)
      options.push_back(option.substr(0, option.size() - 3) + "2");
    else if (option.find_first_of("=<[{") == std::string::npos)
      options.push_back(option);
  }
  // Guards against an empty pass: if the layout of the help changed and the parsing found little,
  // the loop below would prove nothing.
  EXPECT_GE(options.size(), 30u);
  for (const std::string &option : options) {
    run("nop\n", {option});
    EXPECT_EQ(status_, 0) << option << ": " << err_;
  }
  const size_t at = help.find("set the RISC-V privilege spec (");
  ASSERT_NE(at, std::string::npos);
  // 31 is the length of the text searched for, its opening bracket included, so the stream holds
  // just the list up to the closing bracket.
  std::istringstream specs(help.substr(at + 31, help.find(')', at) - at - 31));
  int count = 0;
  for (std::string spec; std::getline(specs, spec, ',');) {
    // The list is split at commas, which leaves the blank after each comma at the front of the
    // next entry.
    if (spec[0] == ' ') spec.erase(0, 1);
    run("nop\n", {"-mpriv-spec=" + spec});
    EXPECT_EQ(status_, 0) << spec << ": " << err_;
    ++count;
  }
  EXPECT_EQ(count, 3);
}

TEST_F(ElfFormatTest, ErrorsDeleteTheObjectUnlessZIsGiven) {
  run("nop\nbogus_instruction\n", {});
  EXPECT_EQ(status_, 1);
  EXPECT_FALSE(object_exists());
  // -Z keeps the object although the status is still 1. The message with the error count is part
  // of that behaviour.
  run("nop\nbogus_instruction\n", {"-Z"});
  EXPECT_EQ(status_, 1);
  ASSERT_TRUE(object_exists());
  EXPECT_NE(err_.find("1 error, 0 warnings, generating bad object file\n"), std::string::npos) << err_;
  // Warnings alone would give status 0 and an object. With this option they count as an error at
  // the end, and the object is removed.
  run(".option bogus\n.option bogus\n", {"--fatal-warnings"});
  EXPECT_EQ(status_, 1);
  EXPECT_FALSE(object_exists());
  EXPECT_NE(err_.find("Error: 2 warnings, treating warnings as errors"), std::string::npos) << err_;
}

TEST_F(ElfFormatTest, IncludeDirectoriesFromTheCommandLine) {
  ASSERT_EQ(mkdir(path("inc").c_str(), 0700), 0);
  // The file is in a subdirectory and included by its bare name, so the name can be resolved only
  // through the directory given with -I.
  std::ofstream(path("inc/part.s")) << ".byte 7\n";
  assemble_ok(".data\n.include \"part.s\"\n", {"-I", path("inc")});
  EXPECT_EQ(contents(".data"), (Bytes{7}));
}

TEST_F(ElfFormatTest, DefsymDefinesAbsoluteSymbols) {
  // Covers both spellings. In --defsym=y=7 the first equals sign ends the option and the second
  // belongs to the definition.
  assemble_ok(".data\n.byte x\n.byte y\n", {"--defsym", "x=0x10", "--defsym=y=7"});
  EXPECT_EQ(contents(".data"), (Bytes{16, 7}));
}

// ---------------------------------------------------------------------------
// Stabs: 12-byte entries (string offset, type, other, description, value)
// whose strings live in the matching "str" section; the first entry is a
// header naming the source file, with the entry count and string size.

Bytes stab_entry(uint32_t strx, int type, int other, int desc, uint32_t value) {
  // Lays out one entry in file order with the low bytes first: four bytes of string offset, one of
  // type, one of other, two of description, four of value. Each cast keeps the low eight bits, so
  // a description of 7 becomes the bytes 7, 0.
  return Bytes{uint8_t(strx), uint8_t(strx >> 8), uint8_t(strx >> 16), uint8_t(strx >> 24),
               uint8_t(type), uint8_t(other), uint8_t(desc), uint8_t(desc >> 8),
               uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// Strings entries together in order, so that a whole .stab section can be compared at once.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies by iterators, so zero bytes inside the text are kept; string tables are full of them.
Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

TEST_F(ElfFormatTest, StabsDirectivesFillTheStabSections) {
  assemble_ok(".stabs \"a.c\",100,0,0,0\n"
              ".stabs \"int:t1=r1;-2147483648;2147483647;\",128,0,0,0\n"
              ".stabs \"x:G1\",32,0,0,0\n",
              {"-march=rv32i"});
  // The header names the file as it was given on the command line.
  std::string file = path("t.s");
  // Built piece by piece because a literal with a zero byte at the front would end there. The
  // table begins with an empty string, so offset 0 means no string and the file name is at 1.
  std::string strings = std::string(1, '\0') + file + '\0' + "a.c" + '\0' +
                        "int:t1=r1;-2147483648;2147483647;" + '\0' + "x:G1" + '\0';
  EXPECT_EQ(contents(".stabstr"), text_bytes(strings));
  uint32_t a_c = 1 + uint32_t(file.size()) + 1;
  // Offsets step by each string and its terminator: "a.c" takes 4 bytes and the int type 33 + 1 =
  // 34. The header holds offset 1, a count of 3 for the entries after it, and the full size of the
  // string table as its value.
  EXPECT_EQ(contents(".stab"), joined({stab_entry(1, 0, 0, 3, uint32_t(strings.size())),
                                       stab_entry(a_c, 100, 0, 0, 0),
                                       stab_entry(a_c + 4, 128, 0, 0, 0),
                                       stab_entry(a_c + 4 + 34, 32, 0, 0, 0)}));
  EXPECT_EQ(header(".stab").sh_addralign, 4u);
  EXPECT_EQ(header(".stab").sh_flags & SHF_ALLOC, 0u);
}

TEST_F(ElfFormatTest, MalformedStabsWarnAndEmitNothing) {
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {".stabs 1,2,3,4\n", "t.s:1: Warning: .stabs: missing string\n"},
      {".stabs \"s\" 1,2,3,4\n", "t.s:1: Warning: .stabs: missing comma\n"},
      {".stabn 1 2,3,4\n", "t.s:1: Warning: .stabn: missing comma\n"},
      {".stabn 1,2,3 4\n", "t.s:1: Warning: .stabn: missing comma\n"},
      {".stabd 1,2\n", "t.s:1: Warning: .stabd: missing comma\n"},
  };
  // A malformed .stabs, .stabn or .stabd is dropped with a warning, so the status is 0 and not
  // even the section with its header entry may appear. The .xstabs case after the loop is an error
  // instead.
  for (const auto &c : cases) {
    run(c.source, {});
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\n") + c.messages) << c.source;
    EXPECT_EQ(status_, 0) << c.source;
    EXPECT_EQ(section(".stab"), nullptr) << c.source;
  }
  run(".xstabs \".foo\" \"s\",1,2,3,4\n", {});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:1: Error: comma missing in .xstabs\n");
  EXPECT_EQ(status_, 1);
}

TEST_F(ElfFormatTest, StabsValuesAndDescriptions) {
  // 0x10000 needs 17 bits; its low 16 bits are 0, which is the description that the entry ends up
  // with.
  run("nop\n.stabd 68,0,0x10000\n.xstabs \".foo\", \"\",100,0,0,x\n", {});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:2: Warning: .stabd: description field '10000' "
                  "too big, try a different debug format\n");
  ASSERT_NE(object_, nullptr);
  // The description is kept to its 16 bits; .stabd's value is the address of
  // the directive, through a relocation.
  Bytes stab = contents(".stab");
  ASSERT_EQ(stab.size(), 24u);
  // The first 12 bytes are the header entry, so the comparison starts behind it. The value reads 0
  // because the address is in the relocation.
  EXPECT_EQ(Bytes(stab.begin() + 12, stab.end()), stab_entry(0, 68, 0, 0, 0));
  std::vector<vexa_symbol *> table = symbols();
  vexa_section *s = section(".stab");
  std::vector<vexa_reloc *> relocs(static_cast<size_t>(vexa_reloc_array_size(object_, s)) / sizeof(vexa_reloc *) + 1);
  table.push_back(nullptr);
  ASSERT_EQ(object_->target->read_relocs(object_, s, relocs.data(), table.data()), 1);
  // 12 bytes of header and 8 bytes into the entry, where the value field begins.
  EXPECT_EQ(relocs[0]->site, 20u);
  vexa_symbol *target = *relocs[0]->symbol_ref;
  EXPECT_EQ(target->section, section(".text"));
  // The sum is checked instead of its parts, so it does not matter whether the relocation names a
  // label at 4 or the section with an addend of 4. The address is 4 because one nop comes before
  // the directive.
  EXPECT_EQ(target->value + uint64_t(relocs[0]->addend_value), 4u);
  // .xstabs names its own pair of sections; an empty string is offset 0.
  EXPECT_EQ(contents(".foostr"), text_bytes(std::string(1, '\0') + path("t.s") + '\0'));
  Bytes foo = contents(".foo");
  ASSERT_EQ(foo.size(), 24u);
  EXPECT_EQ(Bytes(foo.begin() + 12, foo.end()), stab_entry(0, 100, 0, 0, 0));
  // x is undefined, so the value of the entry is left to the linker.
  EXPECT_EQ(section(".foo")->num_relocs, 1u);
}

TEST_F(ElfFormatTest, StabSectionsWrittenByHandKeepTheirBytes) {
  // A .stab section entered with a plain .section line belongs to the source. No header entry may
  // be put in front, and no file name may be added to .stabstr.
  assemble_ok(".section .stab,\"\",@progbits\n.long 1,2,3\n.section .stabstr\n.byte 0\n");
  EXPECT_EQ(contents(".stab"), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(contents(".stabstr"), (Bytes{0}));
}

TEST_F(ElfFormatTest, GstabsRecordsFilesLinesAndFunctions) {
  assemble_ok("nop\nnop; nop\n.func f\nf: addi a0,a0,1\n.endfunc\n", {"--gstabs"});
  std::string file = path("t.s");
  uint32_t after_file = 1 + uint32_t(file.size()) + 1;
  // The file name is there twice, once for the header and once for the source file entry; equal
  // strings are not shared.
  std::string strings = std::string(1, '\0') + file + '\0' + file + '\0' + "void:t1=1" + '\0' + "f:F1" + '\0';
  EXPECT_EQ(contents(".stabstr"), text_bytes(strings));
  // Values are relocated: the bytes hold zero. One line record per source
  // line, however many statements it has; inside the function the line
  // values are offsets from its start.
  EXPECT_EQ(contents(".stab"), joined({stab_entry(1, 0, 0, 7, uint32_t(strings.size())),
                                       stab_entry(after_file, 100, 0, 0, 0),
                                       stab_entry(0, 68, 0, 1, 0),
                                       stab_entry(0, 68, 0, 2, 0),
                                       stab_entry(after_file + uint32_t(file.size()) + 1, 128, 0, 0, 0),
                                       stab_entry(after_file + uint32_t(file.size()) + 1 + 10, 36, 0, 4, 0),
                                       stab_entry(0, 68, 0, 4, 0),
                                       stab_entry(0, 36, 0, 0, 0)}));
  // More than one per entry: four values are plain addresses with one relocation each, and the
  // line record inside the function and the closing entry hold label differences, which take a
  // pair each.
  EXPECT_EQ(section(".stab")->num_relocs, 8u);
}

TEST_F(ElfFormatTest, GstabsPlusNamesTheDirectoryFirst) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The map is built from the current directory at run time, so the expected text holds the fixed
  // /src wherever the test runs.
  assemble_ok("nop\n", {"--gstabs+", "--debug-prefix-map", std::string(cwd) + "=/src"});
  Bytes strings = contents(".stabstr");
  std::string text(strings.begin(), strings.end());
  std::string file = path("t.s");
  // The directory comes through the prefix map, with a slash added.
  EXPECT_EQ(text, std::string(1, '\0') + file + '\0' + "/src/" + '\0' + file + '\0');
}

// ---------------------------------------------------------------------------
// The shipped example, a source in the form compilers write

TEST_F(ElfFormatTest, CompilerStyleSourceAssemblesCleanly) {
  // The build names the folder: the compiler's own name for this file may be relative.
  std::string source = quax_runner::slurp(QUAX_EXAMPLES_DIR "/hello.s");
  // An unreadable file would give an empty source, which assembles without complaint and would
  // make the failures below misleading.
  ASSERT_FALSE(source.empty());
  run(source, {"-march=rv64imafdc", "-mabi=lp64d"});
  EXPECT_EQ(err_, "");
  EXPECT_EQ(status_, 0);
  ASSERT_NE(object_, nullptr);
  // The c extension gives the RVC bit, and lp64d gives 0x4 for doubles in registers.
  EXPECT_EQ(e_flags(), EF_RISCV_RVC | 0x4u);
  vexa_symbol *main_symbol = symbol("main");
  ASSERT_NE(main_symbol, nullptr);
  EXPECT_NE(main_symbol->flags & SYM_GLOBAL, 0u);
  EXPECT_NE(main_symbol->flags & SYM_FUNCTION, 0u);
  EXPECT_NE(symbol("calls")->flags & SYM_THREAD_LOCAL, 0u);
  EXPECT_EQ(header(".tbss").sh_type, SHT_NOBITS);
  EXPECT_EQ(header(".rodata.str1.8").sh_flags, uint64_t{SHF_ALLOC | SHF_MERGE | SHF_STRINGS});
  // The jump table holds differences of code labels: pairs of relocations.
  EXPECT_EQ(section(".rodata")->size, 12u);
  EXPECT_NE(section(".rodata")->flags & RELOC, 0u);
}

}  // namespace
