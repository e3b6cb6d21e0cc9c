// ELF symbol and relocation tables read from generated files: table order,
// flags and sections of the canonical symbols, section-relative values, the
// printed symbol line, REL and RELA relocations with their RISC-V names, the
// generic targets' unknown relocations, and hostile indexes and offsets.
#include <cinttypes>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/vexa.h>

#include "support/elf_sym_fixture.h"

using namespace elf_sym_fixture;

namespace {

// Test vectors that carry just the slots the reader needs; the back ends are
// copies of the library's with the relocation hooks these tests exercise.
struct test_vectors {
  // The vectors below store pointers to these four back ends, and the installed list points to the
  // vectors, so the object must stay where it was built. Tests that use it declare it first; it is
  // then destroyed last, after the handles that refer to its vectors are closed.
  elf_backend_data riscv64 = elf64_generic_backend;
  elf_backend_data riscv32 = elf32_generic_backend;
  elf_backend_data generic64 = elf64_generic_backend;
  elf_backend_data generic32be = elf32_generic_backend;
  vexa_target v_riscv64{}, v_riscv32{}, v_generic64{}, v_generic32be{};
  // Four vectors and the null pointer that ends the list. Adding a vector means enlarging the
  // array and moving that null to the last slot.
  const vexa_target *list[5];

  test_vectors() {
    for (elf_backend_data *b : {&riscv64, &riscv32}) {
      b->architecture = VEXA_ARCH_RISCV;
      b->e_machine_value = EM_RISCV;
      b->howto_from_rela = riscv_elf_howto_from_rela;
      // With this hook null, the REL section that riscv_object builds can get its relocation
      // descriptions only through howto_from_rela. RelaAndRelWithRiscvNames depends on that when
      // it expects R_RISCV_32 from .data.
      b->howto_from_rel = nullptr;
    }
    generic64.howto_from_rela = generic64.howto_from_rel = elf64_generic_howto_rela;
    generic32be.howto_from_rela = generic32be.howto_from_rel = elf32_generic_howto_rela;
    fill(v_riscv64, "test-elf64-riscv", false, true, &riscv64);
    fill(v_riscv32, "test-elf32-riscv", false, false, &riscv32);
    fill(v_generic64, "test-elf64-little", false, true, &generic64);
    fill(v_generic32be, "test-elf32-big", true, false, &generic32be);
    list[0] = &v_riscv64;
    list[1] = &v_riscv32;
    list[2] = &v_generic64;
    list[3] = &v_generic32be;
    list[4] = nullptr;
    _vexa_install_target_list(list, &v_riscv64, nullptr, nullptr, nullptr);
  }
  // Takes the list out again before its storage goes away. ThroughTheBuiltInVectors creates no
  // test_vectors and looks up the library's own target names, so a list left installed by an
  // earlier test would break it.
  ~test_vectors() { _vexa_install_target_list(nullptr, nullptr, nullptr, nullptr, nullptr); }

  // The caller passes a value-initialized vector, so a slot not assigned here stays null. A test
  // that reaches a further slot has to have it filled in here first. The byte order given by big
  // is applied to both the data and the header accessors, and the two must agree with the endian
  // fields.
  static void fill(vexa_target &t, const char *name, bool big, bool is64,
                   elf_backend_data *bed) {
    t.target_name = name;
    t.file_flavour = VEXA_FLAVOUR_ELF;
    t.data_endian = t.header_endian = big ? VEXA_ENDIAN_BIG : VEXA_ENDIAN_LITTLE;
    t.allowed_object_flags = 0xec1ff;
    t.allowed_section_flags = 0x3c1a13f;
    t.archive_name_pad = '/';
    t.archive_name_max = 15;
    t.probe_rank = 1;
    t.data_get_u64 = t.header_get_u64 = big ? vexa_get_be64 : vexa_get_le64;
    t.data_get_s64 = t.header_get_s64 = big ? vexa_get_be_s64 : vexa_get_le_s64;
    t.data_put_64 = t.header_put_64 = big ? vexa_put_be64 : vexa_put_le64;
    t.data_get_u32 = t.header_get_u32 = big ? vexa_get_be32 : vexa_get_le32;
    t.data_get_s32 = t.header_get_s32 = big ? vexa_get_be_s32 : vexa_get_le_s32;
    t.data_put_32 = t.header_put_32 = big ? vexa_put_be32 : vexa_put_le32;
    t.data_get_u16 = t.header_get_u16 = big ? vexa_get_be16 : vexa_get_le16;
    t.data_get_s16 = t.header_get_s16 = big ? vexa_get_be_s16 : vexa_get_le_s16;
    t.data_put_16 = t.header_put_16 = big ? vexa_put_be16 : vexa_put_le16;
    // Gives the four formats refusing defaults. The object entries are assigned after this loop,
    // and doing it the other way round would overwrite them and leave no format that can be
    // opened.
    for (int f = 0; f < 4; ++f) {
      t.probe_format[f] = _vexa_not_this_format;
      t.prepare_format[f] = _vexa_unsupported_operation;
      t.write_file[f] = _vexa_unsupported_operation;
    }
    // The probe is the one function chosen by ELF class here. The symbol and relocation slots
    // below are the same for 32 and 64 bits, so what they do for a class has to come from the back
    // end and the opened file.
    t.probe_format[VEXA_FORMAT_OBJECT] = is64 ? vexa_elf64_probe_object : vexa_elf32_probe_object;
    t.prepare_format[VEXA_FORMAT_OBJECT] = vexa_elf_new_file_data;
    t.on_close = _vexa_trivial_success;
    t.drop_cached_data = _vexa_trivial_success;
    t.on_new_section = vexa_elf_new_section_data;
    t.read_section_bytes = _vexa_default_read_section_bytes;
    t.symbol_table_bytes = vexa_elf_symbol_table_bytes;
    t.read_symbol_table = vexa_elf_read_symbol_table;
    t.new_symbol = vexa_elf_new_symbol;
    t.show_symbol = vexa_elf_show_symbol;
    t.symbol_version_text = vexa_elf_symbol_version_text;
    t.local_label_test = vexa_elf_local_label_test;
    t.reloc_table_bytes = vexa_elf_reloc_table_bytes;
    t.read_relocs = vexa_elf_read_relocs;
    t.dynamic_symtab_bytes = vexa_elf_dynamic_symtab_bytes;
    t.read_dynamic_symbols = vexa_elf_read_dynamic_symbols;
    t.back_end = bed;
  }
};

// Shared by the tests that install capture_error. They clear it just before the step under test,
// since a count such as reported.size() == 1 would otherwise include messages from earlier tests.
std::vector<std::string> reported;

void capture_error(const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  // Records the unexpanded format, which is why the tests compare against templates. %pB and %pA
  // are not standard printf conversions, and expanding them as pointers would give text that
  // changes from run to run.
  reported.push_back(format);
}

// One opened fixture with its symbol table read.
struct opened {
  // Declared before the handle and destroyed after the destructor body has run, so the file
  // outlives the handle that was opened on its path.
  temp_file file;
  vexa *h = nullptr;
  std::vector<vexa_symbol *> symbols;
  // Stays -1 if opening, recognizing or sizing fails, and the reader also returns -1 on failure. A
  // check such as ASSERT_EQ(o.count, 8) therefore covers the whole path, while h tells whether the
  // file itself was accepted.
  int32_t count = -1;

  opened(const std::vector<uint8_t> &bytes, const char *target) : file(bytes) {
    h = vexa_open_for_read(file.path(), target);
    if (h == nullptr) return;
    if (!vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
      // A file that is not recognized is closed at once and h is cleared, so that the destructor
      // does not close it a second time and tests can see the refusal as a null handle.
      vexa_close_handle(h);
      h = nullptr;
      return;
    }
    int32_t bytes_needed = h->target->symbol_table_bytes(h);
    if (bytes_needed < 0) return;
    // The byte count already includes a terminating null pointer, and one more slot is added. With
    // 8 symbols and 8-byte pointers, 72 bytes give 9 + 1 = 10 slots, so the array's size is not
    // the symbol count. Relocations keep pointers into this array, so it must not be resized after
    // they are read.
    symbols.resize(static_cast<size_t>(bytes_needed) / sizeof(vexa_symbol *) + 1);
    count = h->target->read_symbol_table(h, symbols.data());
  }
  ~opened() {
    if (h != nullptr) vexa_close_handle(h);
  }
  vexa_section *section(const char *name) { return vexa_find_section_named(h, name); }
  // Leaves *n untouched when the section is missing or its table size is refused, and otherwise
  // stores the reader's result, -1 on failure. The caller's starting value thus decides what an
  // early return looks like. The handle must be open, and the returned pointers are not to be used
  // after a failed read.
  std::vector<vexa_reloc *> relocs(const char *name, int32_t *n) {
    vexa_section *s = section(name);
    std::vector<vexa_reloc *> out;
    if (s == nullptr) return out;
    int32_t bytes = h->target->reloc_table_bytes(h, s);
    if (bytes < 0) return out;
    // The size includes the terminator here too: four relocations take 5 * 8 = 40 bytes, so the
    // vector has five slots and the last one receives the null.
    out.resize(static_cast<size_t>(bytes) / sizeof(vexa_reloc *));
    *n = h->target->read_relocs(h, s, out.data(), symbols.data());
    return out;
  }
  std::string show(vexa_symbol *s) {
    char *text = nullptr;
    size_t length = 0;
    FILE *f = open_memstream(&text, &length);
    h->target->show_symbol(h, f, s, VEXA_SHOW_ALL);
    // The stream's buffer pointer and length are brought up to date by a flush or close, so the
    // string is built after this call. The buffer then belongs to the caller and is released with
    // free.
    std::fclose(f);
    std::string line(text, length);
    std::free(text);
    return line;
  }
};

constexpr uint64_t SHF_AX = SHF_ALLOC | SHF_EXECINSTR;
constexpr uint64_t SHF_WA = SHF_WRITE | SHF_ALLOC;

// A RISC-V object: locals first, then globals, with one REL and one RELA
// section.
std::vector<uint8_t> riscv_object(bool is64, uint16_t file_type = ET_REL, uint64_t text_addr = 0) {
  // File symbol indexes start with the null symbol, while the canonical table omits it: loop is
  // file index 3 but slot 2, main is slot 3 and var slot 4. Tests use these numbers directly, so
  // inserting or reordering a symbol here means updating them.
  builder b(is64, false, EM_RISCV, file_type);
  section text;
  text.name = ".text";
  text.flags = SHF_AX;
  text.addr = text_addr;
  text.data.assign(16, 0x13);
  text.align = 4;
  uint16_t text_i = b.add_section(text);
  section data;
  data.name = ".data";
  data.flags = SHF_WA;
  data.data.assign(8, 0);
  data.align = 4;
  uint16_t data_i = b.add_section(data);

  // The fields are name, value, size, binding, type, visibility and section index. ELF requires
  // local symbols to come before the others, so a new local belongs in this first group.
  b.add_symbol({"t.c", 0, 0, STB_LOCAL, STT_FILE, 0, static_cast<uint16_t>(SHN_ABS)});
  b.add_symbol({"", 0, 0, STB_LOCAL, STT_SECTION, 0, text_i});
  // In a relocatable file st_value is an offset within the section, in an executable it is an
  // address. Adding text_addr covers both: with 0 loop has 4, with 0x10000 it has 0x10004, and the
  // reader must return 4 in both cases.
  uint32_t loop = b.add_symbol({"loop", text_addr + 4, 0, STB_LOCAL, STT_FUNC, 0, text_i});
  uint32_t main_s = b.add_symbol({"main", text_addr, 12, STB_GLOBAL, STT_FUNC, STV_HIDDEN, text_i});
  uint32_t var = b.add_symbol({"var", 4, 4, STB_GLOBAL, STT_OBJECT, STV_PROTECTED, data_i});
  uint32_t ext = b.add_symbol({"ext", 0, 0, STB_GLOBAL, STT_NOTYPE, 0, 0});
  // For a common symbol ELF keeps the alignment in st_value, here 16, and the size in st_size,
  // here 64. The canonical symbol turns this round, with 64 as its value.
  b.add_symbol({"buf", 16, 64, STB_GLOBAL, STT_OBJECT, 0, static_cast<uint16_t>(SHN_COMMON)});
  b.add_symbol({"wk", 0, 0, STB_WEAK, STT_OBJECT, 0, data_i});
  // The fields are offset, symbol, type and addend. Two entries share offset 12 on purpose of
  // checking order: both must come back, in file order, and neither may replace the other.
  b.add_relocs(text_i, true,
               {{text_addr + 0, ext, R_RISCV_CALL_PLT, 0},
                {text_addr + 8, var, R_RISCV_HI20, 4},
                {text_addr + 12, var, R_RISCV_LO12_I, -4},
                {text_addr + 12, loop, R_RISCV_BRANCH, 0}});
  // The false argument selects REL, whose entries have no addend field, so the addends given here
  // are zero. The second entry names symbol 0, the null symbol.
  b.add_relocs(data_i, false, {{0, main_s, R_RISCV_32, 0}, {4, 0, R_RISCV_NONE, 0}});
  return b.build();
}

} // namespace

TEST(ElfSymbols, TableOrderFlagsAndSections) {
  test_vectors vectors;
  opened o(riscv_object(true), "test-elf64-riscv");
  ASSERT_NE(o.h, nullptr) << vexa_error_text(vexa_last_error());
  ASSERT_EQ(o.count, 8);
  // Slot 8 holds the terminator that the reader writes after the eight symbols.
  EXPECT_EQ(o.symbols[8], nullptr);
  EXPECT_EQ(o.h->num_symbols, 8u);

  // The section symbol has an empty name in the file and takes its section's name. ext and buf are
  // STB_GLOBAL in the file, yet SYM_GLOBAL is missing from their flags: undefined and common
  // symbols are recognized by their section instead.
  struct expect {
    const char *name;
    uint32_t flags;
    const char *section;
    uint64_t value;
  } rows[] = {
      {"t.c", SYM_LOCAL | SYM_FILE_NAME | SYM_DEBUG_INFO, "*ABS*", 0},
      {".text", SYM_LOCAL | SYM_SECTION | SYM_DEBUG_INFO, ".text", 0},
      {"loop", SYM_LOCAL | SYM_FUNCTION, ".text", 4},
      {"main", SYM_GLOBAL | SYM_FUNCTION, ".text", 0},
      {"var", SYM_GLOBAL | SYM_DATA_OBJECT, ".data", 4},
      {"ext", 0, "*UND*", 0},
      {"buf", SYM_DATA_OBJECT, "*COM*", 64}, // a common symbol's value is its size
      {"wk", SYM_WEAK | SYM_DATA_OBJECT, ".data", 0},
  };
  for (int i = 0; i < 8; ++i) {
    vexa_symbol *s = o.symbols[i];
    EXPECT_STREQ(s->name, rows[i].name) << i;
    EXPECT_EQ(s->flags, rows[i].flags) << rows[i].name;
    EXPECT_STREQ(s->section->name, rows[i].section) << rows[i].name;
    EXPECT_EQ(s->value, rows[i].value) << rows[i].name;
    EXPECT_EQ(s->owner, o.h);
  }
  // The ELF record travels with the symbol.
  auto *main_sym = reinterpret_cast<vexa_elf_symbol *>(o.symbols[3]);
  // The cast relies on the canonical symbol being the leading part of a vexa_elf_symbol. It is
  // valid for symbols made by the ELF reader, such as these, and not for a bare vexa_symbol.
  EXPECT_EQ(main_sym->internal.st_size, 12u);
  EXPECT_EQ(main_sym->internal.st_other, STV_HIDDEN);
  // Eight symbols and the terminator, at 8 bytes for a pointer on the host. The size follows the
  // host's pointers, not the class of the ELF file.
  EXPECT_EQ(o.h->target->symbol_table_bytes(o.h), 9 * 8);
}

// Loads .text at 0x10000 and checks that the base is taken off in both tables: loop's st_value
// 0x10004 becomes 4, and the second relocation's r_offset 0x10008 becomes site 8.
TEST(ElfSymbols, ExecutableValuesAreSectionRelative) {
  test_vectors vectors;
  opened o(riscv_object(true, ET_EXEC, 0x10000), "test-elf64-riscv");
  ASSERT_NE(o.h, nullptr);
  ASSERT_EQ(o.count, 8);
  EXPECT_STREQ(o.symbols[2]->name, "loop");
  EXPECT_EQ(o.symbols[2]->value, 4u);
  EXPECT_EQ(o.symbols[2]->section->address, 0x10000u);
  int32_t n = 0;
  std::vector<vexa_reloc *> r = o.relocs(".text", &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(r[1]->site, 8u); // r_offset less the section's address
}

TEST(ElfSymbols, PrintedLines) {
  test_vectors vectors;
  opened o(riscv_object(true), "test-elf64-riscv");
  ASSERT_EQ(o.count, 8);
  // The number before the flags is the canonical value and the one after the tab is st_size,
  // except for a common symbol, where it is the alignment. buf therefore prints 0x40, its size of
  // 64, and then 0x10, its alignment of 16. Visibility comes before the name, and default
  // visibility prints nothing.
  const char *lines[] = {
      "0000000000000000 l    df *ABS*\t0000000000000000 t.c",
      "0000000000000000 l    d  .text\t0000000000000000 .text",
      "0000000000000004 l     F .text\t0000000000000000 loop",
      "0000000000000000 g     F .text\t000000000000000c .hidden main",
      "0000000000000004 g     O .data\t0000000000000004 .protected var",
      "0000000000000000         *UND*\t0000000000000000 ext",
      "0000000000000040       O *COM*\t0000000000000010 buf",
      "0000000000000000  w    O .data\t0000000000000000 wk",
  };
  for (int i = 0; i < 8; ++i) EXPECT_EQ(o.show(o.symbols[i]), lines[i]) << i;

  opened o32(riscv_object(false), "test-elf32-riscv");
  ASSERT_EQ(o32.count, 8);
  // The 32-bit class prints both numbers with 8 hex digits instead of 16, and the rest of the line
  // is the same as for 64 bits.
  EXPECT_EQ(o32.show(o32.symbols[3]), "00000000 g     F .text\t0000000c .hidden main");
}

TEST(ElfRelocs, RelaAndRelWithRiscvNames) {
  test_vectors vectors;
  for (bool is64 : {true, false}) {
    opened o(riscv_object(is64), is64 ? "test-elf64-riscv" : "test-elf32-riscv");
    ASSERT_EQ(o.count, 8);
    int32_t n = -1;
    std::vector<vexa_reloc *> text = o.relocs(".text", &n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(text[4], nullptr);
    const char *names[] = {"R_RISCV_CALL_PLT", "R_RISCV_HI20", "R_RISCV_LO12_I", "R_RISCV_BRANCH"};
    const char *targets[] = {"ext", "var", "var", "loop"};
    uint64_t sites[] = {0, 8, 12, 12};
    int64_t addends[] = {0, 4, -4, 0};
    for (int i = 0; i < 4; ++i) {
      EXPECT_STREQ(text[i]->howto_ref->reloc_name, names[i]);
      EXPECT_STREQ((*text[i]->symbol_ref)->name, targets[i]);
      EXPECT_EQ(text[i]->site, sites[i]);
      EXPECT_EQ(text[i]->addend_value, addends[i]);
    }
    // The relocations point into the caller's symbol array.
    EXPECT_EQ(text[1]->symbol_ref, &o.symbols[4]);

    // The same symbol array serves both sections, and n is overwritten by this second read. The
    // table behind .data is REL, whereas the one behind .text is RELA.
    std::vector<vexa_reloc *> data = o.relocs(".data", &n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(data[0]->howto_ref->reloc_name, "R_RISCV_32");
    EXPECT_STREQ((*data[0]->symbol_ref)->name, "main");
    EXPECT_EQ(data[0]->addend_value, 0);
    // Symbol index 0 stands for the absolute section.
    EXPECT_STREQ(data[1]->howto_ref->reloc_name, "R_RISCV_NONE");
    EXPECT_EQ(*data[1]->symbol_ref, vexa_abs_section->own_symbol);
  }
}

// The type numbers make no difference to the generic back ends: 2 and 0x1ff both get the
// description named UNKNOWN. Symbol, site and addend must still be decoded properly, so a file for
// an unsupported machine can be listed even though its relocations cannot be interpreted.
TEST(ElfRelocs, GenericElfRelocationsAreUnknownNotRefused) {
  test_vectors vectors;
  for (bool is64 : {true, false}) {
    // An x86-64 style object (little, 64) and a big-endian 32-bit one.
    builder b(is64, !is64, is64 ? EM_X86_64 : EM_PPC);
    section text;
    text.name = ".text";
    text.flags = SHF_AX;
    text.data.assign(8, 0x90);
    uint16_t ti = b.add_section(text);
    uint32_t f = b.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, 0, ti});
    b.add_relocs(ti, true, {{0, f, 2, 0}, {4, f, 0x1ff, 7}});
    opened o(b.build(), is64 ? "test-elf64-little" : "test-elf32-big");
    ASSERT_NE(o.h, nullptr);
    ASSERT_EQ(o.count, 1);
    int32_t n = -1;
    std::vector<vexa_reloc *> r = o.relocs(".text", &n);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_STREQ(r[i]->howto_ref->reloc_name, "UNKNOWN");
      EXPECT_EQ(*r[i]->symbol_ref, o.symbols[0]);
    }
    EXPECT_EQ(r[1]->addend_value, 7);
    EXPECT_EQ(r[1]->site, 4u);
  }
}

// The file has one symbol and the first relocation asks for index 99. The entry is kept, tied to
// the absolute section's symbol, so n is still 2 and the second entry is read normally. The
// failure shows in the error code and the single message, not in the count.
TEST(ElfRelocs, OutOfRangeSymbolIndexIsReportedAndReadingGoesOn) {
  test_vectors vectors;
  builder b(true, false);
  section text;
  text.name = ".text";
  text.flags = SHF_AX;
  text.data.assign(8, 0);
  uint16_t ti = b.add_section(text);
  uint32_t f = b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti});
  b.add_relocs(ti, true, {{0, 99, R_RISCV_32, 0}, {4, f, R_RISCV_32, 0}});
  opened o(b.build(), "test-elf64-riscv");
  ASSERT_EQ(o.count, 1);
  // Installed after the file has been opened, so reported holds messages from the relocation read
  // alone. The previous handler goes back before the first ASSERT, which could otherwise leave the
  // test with capture_error still installed.
  vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
  reported.clear();
  // The last error persists between calls. Resetting it makes sure that the VEXA_E_BAD_VALUE
  // checked below was set by this read.
  vexa_set_error(VEXA_E_NONE);
  int32_t n = -1;
  std::vector<vexa_reloc *> r = o.relocs(".text", &n);
  vexa_install_error_handler(previous);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "%pB(%pA): relocation %d has invalid symbol index %ld");
  EXPECT_EQ(*r[0]->symbol_ref, vexa_abs_section->own_symbol);
  EXPECT_EQ(*r[1]->symbol_ref, o.symbols[0]);
}

// Unlike a bad symbol index, a type without a description makes the whole read fail.
TEST(ElfRelocs, UnsupportedRiscvTypeFailsTheSection) {
  test_vectors vectors;
  builder b(true, false);
  section text;
  text.name = ".text";
  text.flags = SHF_AX;
  text.data.assign(8, 0);
  uint16_t ti = b.add_section(text);
  uint32_t f = b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti});
  b.add_relocs(ti, true, {{0, f, 12, 0}, {4, f, 58, 0}});
  opened o(b.build(), "test-elf64-riscv");
  ASSERT_EQ(o.count, 1);
  vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
  reported.clear();
  // Starts at 0 and not at -1, because relocs leaves n alone on an early return. A final -1 then
  // proves that the reader itself ran and failed.
  int32_t n = 0;
  o.relocs(".text", &n);
  vexa_install_error_handler(previous);
  EXPECT_EQ(n, -1);
  ASSERT_EQ(reported.size(), 1u); // type 12 is silent, type 58 is not
  EXPECT_EQ(reported[0], "%pB: unsupported relocation type %#x");
  EXPECT_EQ(o.section(".text")->relocs, nullptr); // a later call may try again
}

// A bad name offset spoils one name and not the table: the symbol is kept with the placeholder
// name, one message is reported, and the next symbol is read as usual, giving a count of 2.
TEST(ElfSymbols, NameOffsetPastTheStringTable) {
  test_vectors vectors;
  builder b(true, false);
  section text;
  text.name = ".text";
  text.flags = SHF_AX;
  text.data.assign(4, 0);
  uint16_t ti = b.add_section(text);
  symbol bad{"x", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti};
  bad.name_offset_override = 5000;
  b.add_symbol(bad);
  b.add_symbol({"good", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti});
  // Installed before the file is opened, since the constructor of opened already reads the symbol
  // table and its names, and the message appears during that step.
  vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
  reported.clear();
  opened o(b.build(), "test-elf64-riscv");
  vexa_install_error_handler(previous);
  ASSERT_EQ(o.count, 2);
  EXPECT_STREQ(o.symbols[0]->name, "(null)");
  EXPECT_STREQ(o.symbols[1]->name, "good");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "%pB: invalid string offset %u >= %llu for section `%s'");
}

TEST(ElfSymbols, TruncatedSymbolTableIsRefused) {
  test_vectors vectors;
  // A symbol table that claims more entries than the file holds.
  builder b(true, false);
  section text;
  text.name = ".text";
  text.flags = SHF_AX;
  text.data.assign(4, 0);
  uint16_t ti = b.add_section(text);
  b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti});
  std::vector<uint8_t> file = b.build();
  // Sections: null, .text, .symtab, .strtab, .shstrtab.
  uint64_t shoff = 0;
  // Reads e_shoff, the section header table's file offset, from byte 40 of the ELF64 header. The
  // file is little-endian, so byte i contributes bits 8 * i and up, whatever the host's byte
  // order.
  for (int i = 0; i < 8; ++i) shoff |= uint64_t{file[40 + i]} << (8 * i);
  // An ELF64 section header takes 64 bytes and has sh_size at byte 32, so this is the size of
  // section 2, .symtab. Giving the file a relocation section would shift the indexes and patch the
  // wrong header.
  uint8_t *size_field = &file[shoff + 2 * 64 + 32];
  // A symbol entry takes 24 bytes in ELF64, so 1000 entries claim 24000 bytes. The size stays a
  // whole multiple of the entry size, which leaves the length of the file as the thing that is
  // wrong.
  uint64_t huge = 24 * 1000;
  for (int i = 0; i < 8; ++i) size_field[i] = static_cast<uint8_t>(huge >> (8 * i));
  vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
  opened o(file, "test-elf64-riscv");
  vexa_install_error_handler(previous);
  // Opening succeeds because the damage concerns the symbol table alone; the refusal comes when
  // the table is sized or read, and shows as the count of -1.
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.count, -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED);
}

// For names made of L and digits, the byte that follows decides. \001 is accepted with or without
// text after it, \002 needs a digit after it, and without either byte the name is ordinary. An
// octal escape takes at most three digits, so "L1\0023" is L, 1, the byte 2 and the character 3.
TEST(ElfSymbols, LocalLabels) {
  struct {
    const char *name;
    bool local;
  } rows[] = {{".L1", true},      {"..x", true},     {"_.L_foo", true},  {"L1\0023", true},
              {"L1\001", true},   {"L1\001x", true}, {"L1x", false},     {"L12", false},
              {"L", false},       {"_.Lx", false},   {"main", false},    {".text", false},
              {"L1\002x", false}, {"", false}};
  for (auto &r : rows)
    EXPECT_EQ(vexa_elf_local_label_test(nullptr, r.name), r.local) << r.name;
}

TEST(ElfSymbols, Hashes) {
  EXPECT_EQ(vexa_elf_hash_sysv(""), 0u);
  // The System V hash starts from 0 and folds its top four bits back in, so results fit in 28
  // bits. The times-33 hash starts from 5381 and uses the full 32 bits, wrapping on overflow.
  EXPECT_EQ(vexa_elf_hash_sysv("printf"), 0x077905a6u);
  EXPECT_EQ(vexa_elf_hash_sysv("a_much_longer_symbol_name"), 0x013e51a5u);
  EXPECT_EQ(vexa_elf_hash_times33(""), 5381u);
  EXPECT_EQ(vexa_elf_hash_times33("printf"), 0x156b2bb8u);
  EXPECT_EQ(vexa_elf_hash_times33("a_much_longer_symbol_name"), 0x8359c5edu);
  // Bytes count as unsigned.
  EXPECT_EQ(vexa_elf_hash_times33("\xff"), 5381u * 33 + 255);
}

TEST(ElfSymbols, SectionIndexExtensionTable) {
  test_vectors vectors;
  auto make = [](bool with_table) {
    builder b(true, false);
    section text;
    text.name = ".text";
    text.flags = SHF_AX;
    text.data.assign(4, 0);
    uint16_t ti = b.add_section(text);
    section data;
    data.name = ".data";
    data.flags = SHF_WA;
    data.data.assign(4, 0);
    uint16_t di = b.add_section(data);
    b.add_symbol({"far", 0, 0, STB_GLOBAL, STT_OBJECT, 0, static_cast<uint16_t>(SHN_XINDEX)});
    b.add_symbol({"near", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti});
    // The extension words run parallel to the file's symbol table: null symbol, far, near. far has
    // SHN_XINDEX as its section index, so its real index is taken from word 1. near has an
    // ordinary index, so its word is 0.
    if (with_table) b.set_extension_words({0, di, 0});
    return b.build();
  };
  opened o(make(true), "test-elf64-riscv");
  ASSERT_EQ(o.count, 2);
  EXPECT_STREQ(o.symbols[0]->section->name, ".data");
  // The stored record already has the resolved index 2 in place of the SHN_XINDEX escape, so later
  // users of the symbol need not consult the extension table.
  EXPECT_EQ(reinterpret_cast<vexa_elf_symbol *>(o.symbols[0])->internal.st_shndx, 2u);
  EXPECT_STREQ(o.symbols[1]->section->name, ".text");

  vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
  reported.clear();
  opened bad(make(false), "test-elf64-riscv");
  vexa_install_error_handler(previous);
  // Without the table there is no way to tell which section far belongs to, and the whole read is
  // refused, near included.
  EXPECT_EQ(bad.count, -1);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section");
}

TEST(ElfSymbols, CachedLocalSymbols) {
  test_vectors vectors;
  opened o(riscv_object(true), "test-elf64-riscv");
  ASSERT_EQ(o.count, 8);
  elf_symbol_cache cache{};
  // The index counts the file's null symbol, so 3 is loop, which sits in slot 2 of the canonical
  // table.
  elf_sym_entry *loop = vexa_elf_cached_local_symbol(&cache, o.h, 3);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->st_value, 4u);
  EXPECT_EQ(cache.owner, o.h);
  EXPECT_EQ(cache.indexes[3], 3u);
  // The cache began zeroed, yet this slot now reads ~0. The first call for a new owner marks the
  // slots as unused, since a leftover 0 would look like a cached symbol 0.
  EXPECT_EQ(cache.indexes[4], ~uint32_t{0});
  // Index 35 shares slot 3; the file has no such symbol, so the read fails.
  EXPECT_EQ(vexa_elf_cached_local_symbol(&cache, o.h, 35), nullptr);
  // The failed read for 35 must not have spoiled the slot: index 3 is still answered, at the same
  // address as before.
  EXPECT_EQ(vexa_elf_cached_local_symbol(&cache, o.h, 3), loop);
  vexa_elf_release_symbol_cache(&cache);
}

TEST(ElfSymbols, HiddenVersionInThePrintedLine) {
  test_vectors vectors;
  opened o(riscv_object(true), "test-elf64-riscv");
  ASSERT_EQ(o.count, 8);
  // Version tables as the version reader leaves them: two definitions.
  elf_file_data *fd = elf_tdata(o.h);
  // Allocated from the handle's pool, so the definitions live as long as the handle and need no
  // release here. The memory is zeroed, which leaves the fields that are not set below at zero.
  auto *defs = static_cast<elf_version_definition *>(
      vexa_pool_zalloc(o.h, 2 * sizeof(elf_version_definition)));
  defs[0].vd_flags = VER_FLG_BASE;
  defs[0].name_text = "libt.so";
  defs[1].name_text = "VERS_2";
  fd->verdefs = defs;
  fd->verdef_count = 2;
  fd->versym_index = 1;
  fd->verdef_index = 1;
  auto *main_sym = reinterpret_cast<vexa_elf_symbol *>(o.symbols[3]);
  // The top bit of a version word marks it hidden and the low 15 bits are the number. 0x8002 is
  // thus hidden version 2, which is defs[1] because numbering starts at 1.
  main_sym->version = 0x8002;
  EXPECT_EQ(o.show(o.symbols[3]),
            "0000000000000000 g     F .text\t000000000000000c (VERS_2)     .hidden main");
  // The same version without the hidden bit prints with a space in place of the parentheses. The
  // field is 13 columns wide both times, so the visibility and name stay aligned.
  main_sym->version = 2;
  EXPECT_EQ(o.show(o.symbols[3]),
            "0000000000000000 g     F .text\t000000000000000c  VERS_2      .hidden main");
  main_sym->version = 1;
  // Preset to true so that the EXPECT_FALSE below shows the function writes the flag. Version 1 is
  // the base definition: its text is "Base" or empty, depending on the third argument.
  bool hidden = true;
  EXPECT_STREQ(vexa_elf_symbol_version_text(o.h, o.symbols[3], true, &hidden), "Base");
  EXPECT_FALSE(hidden);
  EXPECT_STREQ(vexa_elf_symbol_version_text(o.h, o.symbols[3], false, &hidden), "");
  main_sym->version = 7; // beyond the definitions and no requirements
  EXPECT_STREQ(vexa_elf_symbol_version_text(o.h, o.symbols[3], true, &hidden), "<corrupt>");
  main_sym->version = 0;
  EXPECT_STREQ(vexa_elf_symbol_version_text(o.h, o.symbols[3], true, &hidden), "");
}

TEST(ElfSymbols, GlobalTestAndPrivateCopy) {
  test_vectors vectors;
  opened o(riscv_object(true), "test-elf64-riscv");
  ASSERT_EQ(o.count, 8);
  // The first three symbols are local. ext and buf count as global although their flags lack
  // SYM_GLOBAL, so the test must also look at the undefined and common sections, and wk counts
  // because it is weak.
  bool global[] = {false, false, false, true, true, true, true, true};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(vexa_elf_symbol_is_global(o.h, o.symbols[i]), global[i]) << o.symbols[i]->name;

  // An absolute symbol whose index names the symbol table is mapped to the
  // reserved value that the output's writer turns into its own index.
  opened other(riscv_object(true), "test-elf64-riscv");
  auto *in = reinterpret_cast<vexa_elf_symbol *>(o.symbols[0]); // t.c, absolute
  // Makes the input symbol refer to its own file's .symtab. That number means nothing in another
  // file, whose symbol table may have a different index, so the copy must carry the reserved value
  // and not the number.
  in->internal.st_shndx = elf_tdata(o.h)->symtab_index;
  auto *out = reinterpret_cast<vexa_elf_symbol *>(other.symbols[0]);
  EXPECT_TRUE(vexa_elf_copy_symbol_private(o.h, o.symbols[0], other.h, other.symbols[0]));
  EXPECT_EQ(out->internal.st_shndx, ELF_INDEX_MAP_SYMTAB);
}

TEST(ElfRelocs, TableBytesAndSectionHeader) {
  test_vectors vectors;
  opened o(riscv_object(true), "test-elf64-riscv");
  ASSERT_EQ(o.count, 8);
  vexa_section *text = o.section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->num_relocs, 4u);
  EXPECT_EQ(o.h->target->reloc_table_bytes(o.h, text), 5 * 8);
  elf_section_header *hdr = vexa_elf_section_reloc_header(text);
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(hdr->sh_type, SHT_RELA);
  // The header keeps the form used in the file: .text was given RELA entries and .data REL
  // entries, and a caller can tell them apart by this type.
  EXPECT_EQ(vexa_elf_section_reloc_header(o.section(".data"))->sh_type, SHT_REL);
  // No dynamic symbol table: the dynamic queries are refused.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_elf_dynamic_symtab_bytes(o.h), -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(vexa_elf_dynamic_reloc_bytes(o.h), -1);
}

// ---- relocated contents outside a link, through the generic routine ----

namespace {

struct link_log {
  std::vector<std::string> lines;
};
// The callbacks have no parameter for a caller's own data, so they find the log through this
// global. It must point to a live link_log before the routine runs, and the test clears it before
// its local log goes away.
link_log *current_log = nullptr;

void log_undefined(vexa_link_info *, const char *name, vexa *, vexa_section *, uint64_t offset,
                   bool error) {
  current_log->lines.push_back("undefined " + std::string(name) + " at " +
                               std::to_string(offset) + (error ? " error" : ""));
}
void log_overflow(vexa_link_info *, vexa_link_hash_entry *, const char *name,
                  const char *reloc_name, int64_t addend, vexa *, vexa_section *,
                  uint64_t offset) {
  current_log->lines.push_back("overflow " + std::string(name) + " " + reloc_name + " " +
                               std::to_string(addend) + " at " + std::to_string(offset));
}
// Keeps the format alone, without its arguments. A message reported here adds a line to the log,
// so it would also upset the count of two that the test expects.
void log_message(const char *format, ...) { current_log->lines.push_back(format); }

} // namespace

TEST(ElfRelocs, GenericRelocatedContents) {
  test_vectors vectors;
  builder b(true, false);
  section data;
  data.name = ".data";
  data.flags = SHF_WA;
  // Four little-endian words, one for each relocation. The second starts at 0x10, which shows
  // whether ADD32 adds to the stored contents or replaces them.
  data.data = {0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint16_t di = b.add_section(data);
  uint32_t var = b.add_symbol({"var", 4, 4, STB_GLOBAL, STT_OBJECT, 0, di});
  uint32_t ext = b.add_symbol({"ext", 0, 0, STB_GLOBAL, STT_NOTYPE, 0, 0});
  // An absolute symbol with the value 2^32, one more than 32 bits can hold, so it cannot fit the
  // last relocation. Being absolute, it has no section address added to it.
  uint32_t big = b.add_symbol(
      {"big", uint64_t{1} << 32, 0, STB_GLOBAL, STT_NOTYPE, 0, static_cast<uint16_t>(SHN_ABS)});
  b.add_relocs(di, true,
               {{0, var, R_RISCV_32, 4},
                {4, var, R_RISCV_ADD32, 0},
                {8, ext, R_RISCV_32, 0},
                {12, big, R_RISCV_TPREL_LO12_I, 0}});
  opened o(b.build(), "test-elf64-riscv");
  ASSERT_EQ(o.count, 3);

  link_log log;
  current_log = &log;
  // Zeroed and then given the three callbacks used here. A relocation result that leads to a
  // different callback would call through a null pointer, so new cases may need more of them set.
  vexa_link_callbacks callbacks{};
  callbacks.undefined_reference = log_undefined;
  callbacks.reloc_overflow = log_overflow;
  callbacks.error_message = log_message;
  vexa_link_info info{};
  info.callback_table = &callbacks;
  vexa *out = vexa_create_blank("relocated-output", o.h);
  info.output_handle = out;
  vexa_link_order order{};
  order.order_kind = LINK_ORDER_INDIRECT;
  order.u.indirect.section = o.section(".data");
  // As large as .data, since the routine puts the whole section here and applies the relocations
  // to it. The buffer comes back as the result even though two relocations are reported: these
  // problems go to the callbacks and do not stop the rest.
  uint8_t buffer[16];
  uint8_t *result = _vexa_default_relocated_section_bytes(out, &info, &order, buffer, false,
                                                          o.symbols.data());
  ASSERT_EQ(result, buffer);
  EXPECT_EQ(vexa_get_le32(buffer + 0), 8u);         // var (4) + 4
  EXPECT_EQ(vexa_get_le32(buffer + 4), 0x10u + 4);  // ADD32 adds to the 0x10 already there
  EXPECT_EQ(vexa_get_le32(buffer + 8), 0u);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "undefined ext at 8 error");
  EXPECT_EQ(log.lines[1], "overflow big R_RISCV_TPREL_LO12_I 0 at 12");
  current_log = nullptr;
  // The blank handle was made from o.h as its template and has no contents to write. It is closed
  // here, before o is destroyed at the end of the test.
  vexa_close_without_writing(out);
}

TEST(RelocSlots, DefaultsAndRefusals) {
  test_vectors vectors;
  opened o(riscv_object(false), "test-elf32-riscv");
  ASSERT_NE(o.h, nullptr);
  // The constructor code on a 32-bit address architecture.
  vexa_arch_info arch32 = *o.h->arch;
  // Changes a copy, because the handle's arch is const data that other handles may share. The
  // handle refers to a local variable until saved is put back.
  arch32.addr_bits = 32;
  const vexa_arch_info *saved = o.h->arch;
  o.h->arch = &arch32;
  EXPECT_EQ(_vexa_default_howto_by_code(o.h, VEXA_RELOC_CTOR), &vexa_howto_vrt32);
  EXPECT_EQ(_vexa_default_howto_by_code(o.h, VEXA_RELOC_32), nullptr);
  // The handle already points to arch32, so this takes effect at once. The constructor code is
  // answered for 32-bit addresses and gets a null pointer for 64-bit ones.
  arch32.addr_bits = 64;
  EXPECT_EQ(_vexa_default_howto_by_code(o.h, VEXA_RELOC_CTOR), nullptr);
  o.h->arch = saved;
  EXPECT_STREQ(vexa_howto_vrt32.reloc_name, "VRT32");
  EXPECT_TRUE(vexa_howto_vrt32.pcrel_from_site && !vexa_howto_vrt32.pcrel);

  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(_vexa_unsupported_howto_by_name(o.h, "R_RISCV_32"), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(_vexa_unsupported_read_dynamic_relocs(o.h, nullptr, nullptr), -1);

  vexa_link_info info{};
  info.output_kind = LINK_OUTPUT_PDE;
  // Starts as true, so the check below proves that the default routine clears it. A flag left true
  // would ask for another relaxation pass.
  bool again = true;
  EXPECT_TRUE(_vexa_default_relax_input_section(o.h, nullptr, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(_vexa_default_match_section_flags(&info, nullptr, nullptr));

  vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
  reported.clear();
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_report_bad_reloc_type(o.h, o.section(".text"), 0x99), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  vexa_install_error_handler(previous);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], "%pB: unrecognized relocation type %#x in section `%pA'");
  EXPECT_EQ(reported[1], "is this version of the linker - %s - out of date ?");
}

TEST(RelocApply, AssemblerVariantWritesThroughItsWindow) {
  test_vectors vectors;
  opened o(riscv_object(true), "test-elf64-riscv");
  ASSERT_EQ(o.count, 8);
  vexa_section *text = o.section(".text");
  // A window over bytes 8..15 of .text; HI20 keeps no addend in place, so the
  // relocation takes the value and the bytes stay as they are.
  uint8_t window[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The fields are the symbol slot, the site, the addend and the description. Site 8 is an offset
  // within .text, and the call's window offset of 8 maps it to window[0]. The new addend is var's
  // value 4 plus the addend 4.
  vexa_reloc r{&o.symbols[4], 8, 4, &riscv_howto_table[R_RISCV_HI20]};
  o.symbols[4]->flags |= SYM_SECTION; // let the generic code run rather than the ELF shortcut
  EXPECT_EQ(vexa_write_reloc_into_data(o.h, &r, window, 8, text, nullptr), RELOC_OK);
  EXPECT_EQ(r.addend_value, 4 + 4);
  EXPECT_EQ(window[0], 1);
  // A place before the window is out of range, not a write before the buffer.
  reloc_howto in_place = riscv_howto_table[R_RISCV_32];
  in_place.addend_in_place = 1;
  in_place.special_handler = nullptr;
  vexa_reloc before{&o.symbols[4], 4, 0, &in_place};
  EXPECT_EQ(vexa_write_reloc_into_data(o.h, &before, window, 8, text, nullptr),
            RELOC_OUT_OF_RANGE);
  // Site 12 less the window's start of 8 is offset 4. The word there held the bytes 5 to 8 and
  // becomes var's value of 4, so the old contents are replaced and not added to.
  vexa_reloc inside{&o.symbols[4], 12, 0, &in_place};
  EXPECT_EQ(vexa_write_reloc_into_data(o.h, &inside, window, 8, text, nullptr), RELOC_OK);
  EXPECT_EQ(vexa_get_le32(window + 4), 4u);
}

TEST(ElfGeneric, RelocatableInputsAreRefusedOncePerSection) {
  test_vectors vectors;
  for (bool is64 : {true, false}) {
    builder b(is64, !is64, EM_X86_64);
    section text;
    text.name = ".text";
    text.flags = SHF_AX;
    text.data.assign(8, 0);
    uint16_t ti = b.add_section(text);
    section data;
    data.name = ".data";
    data.flags = SHF_WA;
    data.data.assign(8, 0);
    uint16_t di = b.add_section(data);
    uint32_t f = b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti});
    b.add_relocs(ti, true, {{0, f, 1, 0}});
    b.add_relocs(di, true, {{0, f, 1, 0}});
    opened o(b.build(), is64 ? "test-elf64-little" : "test-elf32-big");
    ASSERT_NE(o.h, nullptr);
    vexa_link_info info{};
    vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
    reported.clear();
    bool entered = is64 ? elf64_generic_enter_symbols(o.h, &info)
                        : elf32_generic_enter_symbols(o.h, &info);
    vexa_install_error_handler(previous);
    EXPECT_FALSE(entered);
    EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);
    // Two sections have relocations and both are reported, so the first refusal does not end the
    // scan. The two classes word the message differently by one capital letter, which the
    // comparison below takes into account.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], is64 ? "%pB: Relocations in generic ELF (EM: %d)"
                                : "%pB: relocations in generic ELF (EM: %d)");
    EXPECT_EQ(reported[1], reported[0]);
  }
}

namespace {

// The version list has one entry for each dynamic symbol, the null symbol included, so {0, 1, 1}
// matches foo and bar. An empty list leaves out the version table. A list of another length is
// written as given, which the mismatch test uses.
std::vector<uint8_t> shared_library(std::vector<uint16_t> versions) {
  builder b(true, false, EM_RISCV, ET_DYN);
  section text;
  text.name = ".text";
  text.flags = SHF_AX;
  text.addr = 0x1000;
  text.data.assign(32, 0);
  uint16_t ti = b.add_section(text);
  b.set_dynamic();
  b.add_symbol({"foo", 0x1010, 8, STB_GLOBAL, STT_FUNC, 0, ti});
  uint32_t bar = b.add_symbol({"bar", 0, 0, STB_GLOBAL, STT_FUNC, 0, 0});
  // Section 0 stands for no target section, as is usual for dynamic relocations. Their offsets are
  // therefore addresses, and 0x2000 lies outside .text, which covers 0x1000 to 0x101f.
  b.add_relocs(0, true, {{0x2000, bar, R_RISCV_JUMP_SLOT, 0}, {0x2008, 0, R_RISCV_RELATIVE, 0x1010}});
  if (!versions.empty()) b.set_versions(std::move(versions));
  return b.build();
}

} // namespace

TEST(ElfSymbols, DynamicSymbolsAndRelocations) {
  test_vectors vectors;
  opened o(shared_library({0, 1, 1}), "test-elf64-riscv");
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.count, 0); // no static symbol table
  // An empty table still needs room for its terminator, one pointer of 8 bytes.
  EXPECT_EQ(o.h->target->symbol_table_bytes(o.h), 8);

  ASSERT_EQ(o.h->target->dynamic_symtab_bytes(o.h), 3 * 8);
  std::vector<vexa_symbol *> dyn(3);
  ASSERT_EQ(o.h->target->read_dynamic_symbols(o.h, dyn.data()), 2);
  EXPECT_EQ(o.h->num_dynamic_symbols, 2u);
  EXPECT_STREQ(dyn[0]->name, "foo");
  EXPECT_EQ(dyn[0]->flags, SYM_GLOBAL | SYM_FUNCTION | SYM_DYNAMIC);
  EXPECT_EQ(dyn[0]->value, 0x10u); // relative to .text at 0x1000
  EXPECT_EQ(reinterpret_cast<vexa_elf_symbol *>(dyn[0])->version, 1u);
  EXPECT_STREQ(dyn[1]->name, "bar");
  EXPECT_EQ(dyn[1]->flags, SYM_FUNCTION | SYM_DYNAMIC);
  EXPECT_EQ(dyn[1]->section, vexa_und_section);

  ASSERT_EQ(vexa_elf_dynamic_reloc_bytes(o.h), 3 * 8);
  std::vector<vexa_reloc *> relocs(3);
  // The relocations refer to slots of the array passed here. It has to be the dynamic symbol array
  // and it must outlive them, because static and dynamic symbol indexes are numbered separately.
  ASSERT_EQ(vexa_elf_read_dynamic_relocs(o.h, relocs.data(), dyn.data()), 2);
  EXPECT_EQ(relocs[2], nullptr);
  EXPECT_STREQ(relocs[0]->howto_ref->reloc_name, "R_RISCV_JUMP_SLOT");
  EXPECT_EQ(relocs[0]->site, 0x2000u); // dynamic relocations keep their addresses
  EXPECT_EQ(*relocs[0]->symbol_ref, dyn[1]);
  EXPECT_STREQ(relocs[1]->howto_ref->reloc_name, "R_RISCV_RELATIVE");
  EXPECT_EQ(*relocs[1]->symbol_ref, vexa_abs_section->own_symbol);
  EXPECT_EQ(relocs[1]->addend_value, 0x1010);
}

TEST(ElfSymbols, VersionCountMismatchReadsWithoutVersions) {
  test_vectors vectors;
  // Two version words for three symbols, counting the null one. The version table is then ignored
  // as a whole: the mismatch is reported once, both symbols are still read, and foo gets version 0
  // instead of the 2 in the file.
  opened o(shared_library({0, 2}), "test-elf64-riscv");
  ASSERT_NE(o.h, nullptr);
  std::vector<vexa_symbol *> dyn(3);
  vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
  reported.clear();
  int32_t n = o.h->target->read_dynamic_symbols(o.h, dyn.data());
  vexa_install_error_handler(previous);
  ASSERT_EQ(n, 2);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "%pB: version count (%" PRId64 ") does not match symbol count (%ld)");
  EXPECT_EQ(reinterpret_cast<vexa_elf_symbol *>(dyn[0])->version, 0u);
}

TEST(ElfRelocs, ThroughTheBuiltInVectors) {
  // RISC-V objects of both classes through the library's own vectors.
  struct {
    bool is64;
    const char *target;
  } cases[] = {{true, "elf64-littleriscv"}, {false, "elf32-littleriscv"}};
  // No test_vectors object exists here, so target names are looked up in the library's own list.
  // The same expectations as with the test vectors then check the slots that the real vectors
  // carry.
  for (auto &c : cases) {
    opened o(riscv_object(c.is64), c.target);
    ASSERT_NE(o.h, nullptr) << c.target;
    EXPECT_STREQ(o.h->target->target_name, c.target);
    ASSERT_EQ(o.count, 8);
    int32_t n = -1;
    std::vector<vexa_reloc *> text = o.relocs(".text", &n);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(text[0]->howto_ref->reloc_name, "R_RISCV_CALL_PLT");
    EXPECT_STREQ(text[3]->howto_ref->reloc_name, "R_RISCV_BRANCH");
    std::vector<vexa_reloc *> data = o.relocs(".data", &n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(data[0]->howto_ref->reloc_name, "R_RISCV_32");
    EXPECT_EQ(o.h->target->howto_by_code(o.h, VEXA_RELOC_RISCV_HI20),
              &riscv_howto_table[R_RISCV_HI20]);
  }

  // A machine the library has no back end for: the generic vector reads its
  // relocations with the unknown description.
  builder b(true, false, EM_X86_64);
  section text;
  text.name = ".text";
  text.flags = SHF_AX;
  text.data.assign(8, 0x90);
  uint16_t ti = b.add_section(text);
  uint32_t f = b.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, 0, ti});
  b.add_relocs(ti, true, {{0, f, 2, -4}});
  // A null target name leaves the choice to the library's probing, and the name check below shows
  // that it settled on the generic 64-bit little-endian vector.
  opened g(b.build(), nullptr);
  ASSERT_NE(g.h, nullptr);
  EXPECT_STREQ(g.h->target->target_name, "elf64-little");
  ASSERT_EQ(g.count, 1);
  int32_t n = -1;
  std::vector<vexa_reloc *> r = g.relocs(".text", &n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(r[0]->howto_ref->reloc_name, "UNKNOWN");
  EXPECT_EQ(r[0]->addend_value, -4);
}

TEST(ElfRelocs, HostileRelocationHeadersAreRefused) {
  test_vectors vectors;
  // Sections: null, .text, .rela.text, .symtab, .strtab, .shstrtab.
  auto make = [](uint64_t entsize, uint64_t size) {
    builder b(true, false);
    section text;
    text.name = ".text";
    text.flags = SHF_AX;
    text.data.assign(8, 0);
    uint16_t ti = b.add_section(text);
    uint32_t f = b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, 0, ti});
    b.add_relocs(ti, true, {{0, f, R_RISCV_32, 0}, {4, f, R_RISCV_32, 0}});
    std::vector<uint8_t> file = b.build();
    uint64_t shoff = 0;
    for (int i = 0; i < 8; ++i) shoff |= uint64_t{file[40 + i]} << (8 * i);
    // Header 2 is .rela.text. In an ELF64 section header sh_size is at byte 32 and sh_entsize at
    // byte 56, both 8 bytes long and written here in little-endian order.
    uint8_t *hdr = &file[shoff + 2 * 64];
    for (int i = 0; i < 8; ++i) {
      hdr[32 + i] = static_cast<uint8_t>(size >> (8 * i));
      hdr[56 + i] = static_cast<uint8_t>(entsize >> (8 * i));
    }
    return file;
  };
  // Either the file is refused when opened or its relocations are refused
  // when read; nothing is decoded from outside the table.
  auto relocs_refused = [&](uint64_t entsize, uint64_t size) {
    vexa_error_handler_fn previous = vexa_install_error_handler(capture_error);
    opened o(make(entsize, size), "test-elf64-riscv");
    // Remains -1 when the file does not open or the table size is refused, and becomes -1 when the
    // reader fails. The three kinds of refusal thus give the same answer, and a successful read
    // gives 2.
    int32_t n = -1;
    if (o.h != nullptr) o.relocs(".text", &n);
    vexa_install_error_handler(previous);
    return n == -1;
  };
  EXPECT_TRUE(relocs_refused(20, 40));          // entries neither REL nor RELA sized
  EXPECT_TRUE(relocs_refused(24, 24 * 100000)); // a table far larger than the file
  EXPECT_FALSE(relocs_refused(24, 48));         // the unpatched shape reads

  // The section reader's own checks, on headers the file reader let through.
  opened o(make(24, 48), "test-elf64-riscv");
  ASSERT_NE(o.h, nullptr);
  vexa_section *text = o.section(".text");
  // A copy, so the changes below reach the reader through its argument and leave the handle's own
  // header as it was.
  elf_section_header hdr = *vexa_elf_section_reloc_header(text);
  // Four entries, while a call below asks for 100000. The reader has to check the header's size
  // before it stores its first entry, or it would run past this array.
  vexa_reloc out[4];
  hdr.sh_entsize = 20;
  vexa_set_error(VEXA_E_NONE);
  // Keeps an assertion raised by the odd entry size from reaching the usual handler. The lambda
  // captures nothing and so converts to a plain function pointer, and the previous handler is put
  // back right after the call.
  vexa_assert_handler_fn quiet = vexa_install_assert_handler(
      [](const char *, const char *, const char *, int) {});
  EXPECT_FALSE(vexa_elf64_read_reloc_section(o.h, text, &hdr, 2, out, o.symbols.data(), false));
  vexa_install_assert_handler(quiet);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  // The entry size is made valid again, so the next refusal can come from nothing but the table's
  // length: 2400000 bytes, far beyond the end of the file.
  hdr.sh_entsize = 24;
  hdr.sh_size = 24 * 100000;
  EXPECT_FALSE(
      vexa_elf64_read_reloc_section(o.h, text, &hdr, 100000, out, o.symbols.data(), false));
  EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED);
  // 48 bytes hold 48 / 24 = 2 entries and the call asks for 3. The table itself lies within the
  // file, so it is the count that has to be checked against the header.
  hdr.sh_size = 48;
  EXPECT_FALSE( // more entries than the header's size holds
      vexa_elf64_read_reloc_section(o.h, text, &hdr, 3, out, o.symbols.data(), false));
}
