// Symbol services: class letters in their fixed order, descriptions, the
// value-and-flags print, local labels, output symbol tables and compact
// symbols.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexa/reloc.h>

#include "core_test_support.h"

namespace {

// Exercises symbol services on handles built in memory, so no object file is read. The first
// fixture makes a target vector, hangs it on a template handle and creates h_ from that template;
// tests then add sections to h_ or replace slots in vector_ and check how the answers change. The
// later stab fixture encodes debug entries and their strings byte by byte, attaches them to a
// handle as section contents, and looks up lines through one cache shared by the lookups of a
// test. Both set the target before creating h_ and close h_ before its template.
class CoreSymbol : public testing::Test {
 protected:
  void SetUp() override {
    vector_ = core_test::make_vector("sym-vec", 1);
    templ_ = vexa_create_blank("templ", nullptr);
    templ_->target = &vector_;
    h_ = vexa_create_blank("a.o", templ_);
  }
  void TearDown() override {
    vexa_close_without_writing(h_);
    vexa_close_without_writing(templ_);
  }
  vexa_section *section(const char *name, vexa_section_flags flags) {
    return vexa_add_new_section_flags(h_, name, flags);
  }
  vexa_target vector_;
  vexa *templ_ = nullptr;
  vexa *h_ = nullptr;
};

TEST_F(CoreSymbol, ClassLettersFollowTheirRulesInOrder) {
  vexa_section *text = section(".text", CODE | CONTENTS);
  vexa_section *data = section(".data", DATA | CONTENTS);
  vexa_section *rodata = section(".rodata", DATA | READONLY | CONTENTS);
  vexa_section *sdata = section(".sdata", DATA | SMALL_DATA | CONTENTS);
  vexa_section *bss = section(".bss", ALLOC);
  vexa_section *sbss = section(".sbss", ALLOC | SMALL_DATA);
  vexa_section *debug = section(".debug_info", CONTENTS | DEBUGGING);
  vexa_section *note = section(".note", CONTENTS | READONLY);
  vexa_section *other = section(".other", CONTENTS);
  vexa_section *scommon = section(".scommon", COMMON_SYMBOLS);
  // From here on the section name decides the letter. A base name still matches when a dollar
  // sign, a digit or a dot follows it, as in .idata$5, .pdata2 and .drectve.x. In .idatax a letter
  // follows, so that section falls back to its flags and gets 'D', not 'I'.
  vexa_section *idata5 = section(".idata$5", DATA | CONTENTS);
  vexa_section *idatax = section(".idatax", DATA | CONTENTS);
  vexa_section *edata = section(".edata", CONTENTS);
  vexa_section *pdata = section(".pdata2", CONTENTS);
  vexa_section *drectve = section(".drectve.x", CONTENTS);
  struct row {
    vexa_section *section;
    vexa_symbol_flags flags;
    char letter;
  };
  // Several rows satisfy more than one rule and so pin the order. An indirect function in .text is
  // 'i' even when it is also weak, and a unique symbol in .data is 'u' although it is global too.
  // Global and local usually choose upper or lower case, but a debugging section gives 'N' for a
  // local symbol, and a symbol in .text with neither flag gives '?'.
  const row rows[] = {
      {vexa_com_section, SYM_GLOBAL, 'C'},
      {scommon, SYM_GLOBAL, 'c'},
      {vexa_und_section, 0, 'U'},
      {vexa_und_section, SYM_WEAK, 'w'},
      {vexa_und_section, SYM_WEAK | SYM_DATA_OBJECT, 'v'},
      {vexa_ind_section, SYM_GLOBAL, 'I'},
      {text, SYM_GLOBAL | SYM_INDIRECT_FUNCTION, 'i'},
      {text, SYM_WEAK | SYM_INDIRECT_FUNCTION, 'i'},
      {data, SYM_WEAK | SYM_DATA_OBJECT, 'V'},
      {text, SYM_WEAK, 'W'},
      {data, SYM_UNIQUE | SYM_GLOBAL, 'u'},
      {text, 0, '?'},
      {vexa_abs_section, SYM_GLOBAL, 'A'},
      {vexa_abs_section, SYM_LOCAL, 'a'},
      {nullptr, SYM_GLOBAL, '?'},
      {text, SYM_GLOBAL, 'T'},
      {text, SYM_LOCAL, 't'},
      {data, SYM_GLOBAL, 'D'},
      {data, SYM_LOCAL, 'd'},
      {rodata, SYM_LOCAL, 'r'},
      {sdata, SYM_GLOBAL, 'G'},
      {bss, SYM_GLOBAL, 'B'},
      {sbss, SYM_LOCAL, 's'},
      {debug, SYM_LOCAL, 'N'},
      {note, SYM_LOCAL, 'n'},
      {other, SYM_LOCAL, '?'},
      {idata5, SYM_GLOBAL, 'I'},
      {idatax, SYM_GLOBAL, 'D'},
      {edata, SYM_LOCAL, 'e'},
      {pdata, SYM_LOCAL, 'p'},
      {drectve, SYM_LOCAL, 'i'},
  };
  int i = 0;
  for (const row &r : rows) {
    vexa_symbol symbol{};
    symbol.name = "s";
    symbol.section = r.section;
    symbol.flags = r.flags;
    // Letters repeat across rows, so the row index is what identifies a failing case.
    EXPECT_EQ(vexa_symbol_class_letter(&symbol), r.letter) << "row " << i;
    ++i;
  }
}

TEST_F(CoreSymbol, UndefinedLetters) {
  for (char c : std::string("Uwv")) EXPECT_TRUE(vexa_is_undefined_class_letter(c)) << c;
  // V and W are weak symbols that do have a definition; only their lower-case forms count as
  // undefined.
  for (char c : std::string("VWTdIu?")) EXPECT_FALSE(vexa_is_undefined_class_letter(c)) << c;
}

TEST_F(CoreSymbol, DescriptionAddsTheSectionAddress) {
  vexa_section *data = section(".data", DATA | CONTENTS);
  data->address = 0x1000;
  vexa_symbol symbol{};
  symbol.name = "var";
  symbol.section = data;
  symbol.value = 0x10;
  symbol.flags = SYM_GLOBAL;
  vexa_symbol_info info;
  vexa_describe_symbol(&symbol, &info);
  EXPECT_EQ(info.class_letter, 'D');
  // The section address 0x1000 plus the symbol value 0x10.
  EXPECT_EQ(info.value, 0x1010u);
  EXPECT_STREQ(info.name, "var");
  symbol.section = vexa_und_section;
  symbol.flags = 0;
  vexa_describe_symbol(&symbol, &info);
  EXPECT_EQ(info.class_letter, 'U');
  // symbol.value is still 0x10 here, so the zero shows that the value of an undefined symbol is
  // not passed on.
  EXPECT_EQ(info.value, 0u);
}

// Returns what the library prints for the symbol as a string, by pointing it at a memory stream
// instead of a file.
std::string printed(vexa *h, const vexa_symbol &symbol) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  vexa_print_symbol_value_flags(h, stream, &symbol);
  // The stream sets text and size reliably only on a flush or close, so it must be closed before
  // they are read. The buffer then belongs to the caller, hence the free below.
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST_F(CoreSymbol, ValueAndSevenFlagColumns) {
  vexa_section *text = section(".text", CODE | CONTENTS);
  text->address = 0x1000;
  vexa_symbol symbol{};
  symbol.name = "f";
  symbol.section = text;
  symbol.value = 0x234;
  symbol.flags = SYM_GLOBAL | SYM_FUNCTION;
  // The address is 0x1000 + 0x234, in eight hex digits. After one space come exactly seven
  // columns, blank where no flag applies: here 'g' in the first and 'F' in the last.
  EXPECT_EQ(printed(h_, symbol), "00001234 g     F");
  symbol.flags = SYM_LOCAL | SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT |
                 SYM_DEBUG_INFO | SYM_FILE_NAME;
  // Local and global together print '!' in the first column. The other six flags fill one column
  // each, so no blank is left.
  EXPECT_EQ(printed(h_, symbol), "00001234 !wCWIdf");
  symbol.flags = SYM_UNIQUE | SYM_INDIRECT_FUNCTION | SYM_DYNAMIC | SYM_DATA_OBJECT;
  // Some columns serve several flags: the fifth shows 'I' or 'i', the sixth 'd' or 'D', and the
  // last 'F', 'f' or 'O'. Columns two to four stay blank here.
  EXPECT_EQ(printed(h_, symbol), "00001234 u   iDO");
  symbol.flags = SYM_LOCAL;
  EXPECT_EQ(printed(h_, symbol), "00001234 l      ");
}

TEST_F(CoreSymbol, LocalLabels) {
  vexa_symbol symbol{};
  symbol.name = ".L1";
  symbol.flags = SYM_LOCAL;
  EXPECT_TRUE(vexa_symbol_is_local_label(h_, &symbol));
  symbol.flags = SYM_GLOBAL;
  EXPECT_FALSE(vexa_symbol_is_local_label(h_, &symbol));
  symbol.flags = SYM_LOCAL | SYM_SECTION;
  // The name still looks like a local label, but the section flag rules it out.
  EXPECT_FALSE(vexa_symbol_is_local_label(h_, &symbol));
  symbol.flags = SYM_LOCAL;
  symbol.name = "L1";
  EXPECT_FALSE(vexa_symbol_is_local_label(h_, &symbol));
  // The label prefix depends on the vector: "L1" is refused while no prefix character is set and
  // accepted once it is '_'. The refusal must therefore be checked before this assignment.
  vector_.symbol_prefix_char = '_';
  EXPECT_TRUE(vexa_symbol_is_local_label(h_, &symbol));
  symbol.name = nullptr;
  EXPECT_FALSE(vexa_symbol_is_local_label(h_, &symbol));
}

TEST_F(CoreSymbol, OnlyObjectOutputsTakeASymbolTable) {
  vexa_symbol *symbols[1] = {nullptr};
  EXPECT_TRUE(vexa_install_symbol_table(h_, symbols, 0));
  // The handle keeps the caller's array itself, not a copy of it.
  EXPECT_EQ(h_->out_symbols, symbols);
  h_->direction = VEXA_DIR_READ;
  EXPECT_FALSE(vexa_install_symbol_table(h_, symbols, 0));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  // TearDown still has to close h_, so the direction forced for this check is undone first.
  h_->direction = VEXA_DIR_NONE;
}

TEST_F(CoreSymbol, DefaultNewSymbolBelongsToTheHandle) {
  vexa_symbol *s = _vexa_default_new_symbol(h_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->owner, h_);
  EXPECT_EQ(s->name, nullptr);
  EXPECT_EQ(s->flags, 0u);
}

// A vector that reads two symbols.
vexa_symbol two_symbols[2];
// Size in bytes of the pointer table: two symbols plus the null that ends it, 24 bytes with 8-byte
// pointers.
int32_t two_bytes(vexa *) { return 3 * sizeof(vexa_symbol *); }
// Fills three slots but returns 2, because the count leaves out the closing null.
int32_t read_two(vexa *, vexa_symbol **out) {
  out[0] = &two_symbols[0];
  out[1] = &two_symbols[1];
  out[2] = nullptr;
  return 2;
}
// Sets an error other than "no symbols", so that the test can see the caller replace it.
int32_t broken_read(vexa *, vexa_symbol **) {
  vexa_set_error(VEXA_E_BAD_VALUE);
  return -1;
}

TEST_F(CoreSymbol, CompactSymbolsAreThePointerArray) {
  vector_.symbol_table_bytes = two_bytes;
  vector_.read_symbol_table = read_two;
  void *array = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(_vexa_default_read_compact_symbols(h_, false, &array, &size), 2);
  EXPECT_EQ(size, sizeof(vexa_symbol *));
  auto **symbols = static_cast<vexa_symbol **>(array);
  // A compact symbol is the address of an array element, so expanding it just follows that pointer
  // back to the full symbol.
  EXPECT_EQ(_vexa_default_expand_compact_symbol(h_, false, &symbols[1], nullptr), &two_symbols[1]);
  // On success the array belongs to the caller.
  std::free(array);

  vector_.read_symbol_table = broken_read;
  EXPECT_EQ(_vexa_default_read_compact_symbols(h_, false, &array, &size), -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_SYMBOLS);
  // Dynamic symbols of this vector are refused: also "no symbols".
  EXPECT_EQ(_vexa_default_read_compact_symbols(h_, true, &array, &size), -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_SYMBOLS);
  vector_.symbol_table_bytes = _vexa_empty_symbol_table_bytes;
  // Cleared so that the check below cannot be confused by a pointer left over from the earlier
  // reads. An empty table gives a count of 0 and no array to free.
  array = nullptr;
  EXPECT_EQ(_vexa_default_read_compact_symbols(h_, false, &array, &size), 0);
  EXPECT_EQ(array, nullptr);
}

TEST(CoreStabs, CodeNames) {
  EXPECT_STREQ(vexa_stab_code_name(0x24), "FUN");
  EXPECT_STREQ(vexa_stab_code_name(0x64), "SO");
  EXPECT_STREQ(vexa_stab_code_name(0xFE), "LENG");
  EXPECT_STREQ(vexa_stab_code_name(0x0A), "INDR");
  // Codes without a name give null, so callers must test the result before printing it.
  EXPECT_EQ(vexa_stab_code_name(0x00), nullptr);
  EXPECT_EQ(vexa_stab_code_name(0x25), nullptr);
}

}  // namespace

namespace {

// Builds .stab and .stabstr in memory: one unit with a directory and file,
// two functions, and an include file inside the second.
class CoreStabLines : public testing::Test {
 protected:
  void SetUp() override {
    vector_ = core_test::make_vector("stab-vec", 1);
    templ_ = vexa_create_blank("templ", nullptr);
    templ_->target = &vector_;
    h_ = vexa_create_blank("prog.o", templ_);
    // The length is spelled out because the text contains null bytes; without it the string would
    // end at the first one and be empty. The leading null makes offset 0 the empty name, and
    // "/src/" starts at offset 1, "main.c" at 7.
    strings_ = std::string("\0/src/\0main.c\0main:F(0,1)\0helper:f(0,1)\0inc.h\0", 46);
    auto at = [&](const char *s) { return static_cast<uint32_t>(strings_.find(s)); };
    // The leading entry carries the size of the string table, 46, in its value field.
    entry(0, 0, 0, static_cast<uint32_t>(strings_.size()));
    // Two consecutive 0x64 entries give the directory and then the file, which lookups join into
    // "/src/main.c".
    entry(at("/src/"), 0x64, 0, 0x1000);
    entry(at("main.c"), 0x64, 0, 0x1000);
    entry(at("main:F"), 0x24, 0, 0x1000);
    entry(0, 0x44, 10, 0x0);
    entry(0, 0x44, 11, 0x8);
    entry(0, 0x44, 12, 0x10);
    entry(at("helper:f"), 0x24, 0, 0x1040);
    entry(0, 0x44, 20, 0x0);
    entry(at("inc.h"), 0x84, 0, 0x1048);
    entry(0, 0x44, 5, 0x8);
    // An entry of type 0x64 with the empty name closes the unit at 0x1080.
    entry(0, 0x64, 0, 0x1080);
    text_ = vexa_add_new_section_flags(h_, ".text", CODE | CONTENTS);
    text_->address = 0x1000;
    stab_ = in_memory(".stab", stabs_);
    in_memory(".stabstr", strings_);
  }
  void TearDown() override {
    vexa_close_without_writing(h_);
    vexa_close_without_writing(templ_);
  }
  // Appends one 12-byte little-endian entry: string offset at byte 0, type at 4, desc at 6, value
  // at 8. Byte 5 stays zero.
  void entry(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    unsigned char e[12] = {};
    vexa_put_le32(strx, e);
    e[4] = type;
    vexa_put_le16(desc, e + 6);
    vexa_put_le32(value, e + 8);
    stabs_.append(reinterpret_cast<char *>(e), 12);
  }
  // The section points straight into the string's buffer, so the string must be complete before
  // this call and must not change or go away while the handle uses it.
  vexa_section *in_memory(const char *name, std::string &bytes) {
    vexa_section *s = vexa_add_new_section_flags(h_, name, CONTENTS | MEMORY_CONTENTS | DEBUGGING);
    s->contents = reinterpret_cast<uint8_t *>(bytes.data());
    s->size = bytes.size();
    return s;
  }
  struct answer {
    bool ok, found;
    std::string file, function;
    uint32_t line;
  };
  // Turns null names into "(none)", so a test can compare strings directly and still tell a
  // missing name from an empty one.
  answer look(uint64_t offset) {
    answer a{};
    const char *file = nullptr;
    const char *function = nullptr;
    a.ok = _vexa_stab_find_line(h_, nullptr, text_, offset, &a.found, &file, &function, &a.line, &cache_);
    a.file = file != nullptr ? file : "(none)";
    a.function = function != nullptr ? function : "(none)";
    return a;
  }
  vexa_target vector_;
  vexa *templ_ = nullptr;
  vexa *h_ = nullptr;
  std::string stabs_, strings_;
  vexa_section *text_ = nullptr;
  vexa_section *stab_ = nullptr;
  void *cache_ = nullptr;
};

TEST_F(CoreStabLines, FindsFunctionFileAndLine) {
  answer a = look(0x0C);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.file, "/src/main.c");
  EXPECT_EQ(a.function, "main");  // cut at its colon
  EXPECT_EQ(a.line, 11u);
  answer again = look(0x0C);  // from the cached hit
  EXPECT_EQ(again.line, 11u);
  EXPECT_EQ(again.file, "/src/main.c");
  answer first = look(0x00);
  EXPECT_EQ(first.line, 10u);
  answer inc = look(0x50);
  EXPECT_TRUE(inc.found);
  EXPECT_EQ(inc.file, "/src/inc.h");
  EXPECT_EQ(inc.function, "helper");
  EXPECT_EQ(inc.line, 5u);
  // The offset wraps as an unsigned value, and adding 0x1000 brings it to 0xF00. The lookup itself
  // succeeds; the file falls back to the handle's name.
  answer before = look(-0x100);  // below the first function
  EXPECT_TRUE(before.ok);
  EXPECT_FALSE(before.found);
  EXPECT_EQ(before.file, "prog.o");
}

TEST_F(CoreStabLines, NoStabSectionsAnswersNotFound) {
  vexa_section_rename(stab_, ".notstab");
  answer a = look(0x0C);
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(a.found);
  void *kept = cache_;
  // Even a search that finds no stab section leaves a cache behind, and that is what later lookups
  // consult.
  ASSERT_NE(kept, nullptr);
  vexa_section_rename(stab_, ".stab");
  answer b = look(0x0C);  // the cache already says there is nothing
  EXPECT_FALSE(b.found);
  EXPECT_EQ(cache_, kept);
}

const reloc_howto pc_relative_howto = {1, 2, 32, 0, 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, nullptr, "PC32"};
vexa_symbol stab_symbol = {};
vexa_symbol *stab_symbols[2] = {&stab_symbol, nullptr};
vexa_reloc pc_reloc = {&stab_symbols[0], 8, 0, &pc_relative_howto};
// Room for one relocation pointer and the closing null.
int32_t one_reloc_bytes(vexa *, vexa_section *) { return 2 * sizeof(vexa_reloc *); }
int32_t read_one_reloc(vexa *, vexa_section *, vexa_reloc **out, vexa_symbol **) {
  out[0] = &pc_reloc;
  out[1] = nullptr;
  return 1;
}

TEST_F(CoreStabLines, OnlyPlainRelocationsAreApplied) {
  vector_.reloc_table_bytes = one_reloc_bytes;
  vector_.read_relocs = read_one_reloc;
  // Capturing must begin before the lookup, which prints its message while it runs.
  core_test::StderrCapture capture;
  answer a = look(0x0C);
  // An unsupported relocation is a failure, unlike an address without line data, which gives ok
  // with found unset.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(capture.text(), "VEXA: unsupported .stab relocation\n");
}

}  // namespace
