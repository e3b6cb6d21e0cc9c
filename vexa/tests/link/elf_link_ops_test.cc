// Small ELF link operations: reading relocations with their checks, DT_NEEDED lists,
// library classes, section types, the symbol-section pick, the relocation scan and merge
// slots, and complex (symbol-expression) relocations.

#include <vexa/elf/elf-dynreloc.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/io.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/link_harness.h"

namespace {

using link_harness::Bytes;
using link_harness::Link;

// One relocation record as the file holds it: the info word already packed for the class.
struct RelocRecord {
  uint64_t offset, info, addend;
};

// A relocatable RISC-V object of either class and byte order: .text of `text_size` bytes,
// a symbol table of `symbols` entries (the null one, then section-symbol locals of .text)
// with an empty .strtab, and one relocation table for .text holding `records` (with their
// addends when `rela`), then `tail` bytes 0xee (a piece of a record). `entsize` is the
// table's sh_entsize, 0 for the size of its records.
struct RelocObject {
  bool is64 = true;
  bool big = false;
  unsigned symbols = 5;
  size_t text_size = 8;
  bool rela = true;
  std::vector<RelocRecord> records;
  uint64_t entsize = 0;
  unsigned tail = 0;
};

Bytes relocatable_object(const RelocObject &o) {
  elf_builder::builder b(o.is64, o.big, 243);
  const unsigned text = b.add({.name = ".text", .type = 1, .flags = 6, .data = Bytes(o.text_size, 0), .align = 4});
  const unsigned word = o.is64 ? 8 : 4;
  elf_builder::bytes syms = b.writer();
  for (unsigned i = 0; i < o.symbols; ++i) {
    const unsigned type = i == 0 ? 0 : 3;  // STT_SECTION locals
    const unsigned shndx = i == 0 ? 0 : text;
    if (o.is64) {
      syms.u32(0);
      syms.u8(type);
      syms.u8(0);
      syms.u16(shndx);
      syms.u64(0);
      syms.u64(0);
    } else {
      syms.u32(0);
      syms.u32(0);
      syms.u32(0);
      syms.u8(type);
      syms.u8(0);
      syms.u16(shndx);
    }
  }
  const unsigned strtab = b.add({.name = ".strtab", .type = 3, .data = {0}});
  const unsigned symtab = b.add({.name = ".symtab", .type = 2, .data = syms.v, .link = strtab, .info = o.symbols,
                                 .align = word, .entsize = o.is64 ? 24u : 16u});
  elf_builder::bytes table = b.writer();
  for (const RelocRecord &r : o.records) {
    table.un(r.offset, word);
    table.un(r.info, word);
    if (o.rela) table.un(r.addend, word);
  }
  for (unsigned i = 0; i < o.tail; ++i) table.u8(0xee);
  const uint64_t entsize = o.entsize != 0 ? o.entsize : (o.rela ? 3 : 2) * word;
  b.add({.name = o.rela ? ".rela.text" : ".rel.text", .type = o.rela ? 4u : 9u, .flags = 0x40, .data = table.v,
         .link = symtab, .info = text, .align = word, .entsize = entsize});
  return b.build();
}

// A 64-bit little-endian object with five symbols and one RELA record at offset 4 naming
// symbol `index` (R_RISCV_32).
Bytes object_with_reloc(uint64_t index) { return relocatable_object({.records = {{4, index << 32 | 1, 0}}}); }

TEST(ElfRelocReading, HostileSymbolIndexAndEntrySizeAreRefused) {
  struct Case {
    uint64_t index;
    uint64_t entsize;  // patched into the opened file's header
    bool no_symbols;   // the symbol table emptied after opening
    vexa_error_code error;
    const char *message;
  } cases[] = {
      {0x7f, 24, false, VEXA_E_BAD_VALUE, "x.o: bad reloc symbol index (0x7f >= 0x5) for offset 0x4 in section `.text'"},
      {1, 0, false, VEXA_E_WRONG_FORMAT, nullptr},
      {1, 7, false, VEXA_E_WRONG_FORMAT, nullptr},
      {1, 24, false, VEXA_E_NONE, nullptr},
      {0, 24, true, VEXA_E_NONE, nullptr},
      {2, 24, true, VEXA_E_BAD_VALUE,
       "x.o: non-zero symbol index (0x2) for offset 0x4 in section `.text' when the object file has no symbol table"},
  };
  for (const Case &c : cases) {
    Link link(LINK_OUTPUT_PDE);
    link.write("x.o", object_with_reloc(c.index));
    vexa *x = link.open("x.o");
    ASSERT_NE(x, nullptr);
    vexa_section *text = vexa_find_section_named(x, ".text");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->num_relocs, 1u);
    ASSERT_NE(elf_section_data_of(text)->rela.hdr, nullptr);
    elf_section_data_of(text)->rela.hdr->sh_entsize = c.entsize;
    if (c.no_symbols) elf_tdata(x)->symtab_hdr.sh_size = 0;
    vexa_set_error(VEXA_E_NONE);
    elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(x, text, nullptr, nullptr, true);
    if (c.error == VEXA_E_NONE) {
      ASSERT_NE(relocs, nullptr);
      EXPECT_EQ(relocs[0].r_offset, 4u);
      EXPECT_TRUE(link.messages.empty());
    } else {
      EXPECT_EQ(relocs, nullptr);
      EXPECT_EQ(vexa_last_error(), c.error) << c.entsize;
      if (c.error == VEXA_E_WRONG_FORMAT) {
        EXPECT_STREQ(vexa_error_text(c.error), "file in wrong format");
      }
      if (c.message != nullptr) {
        EXPECT_EQ(link.messages, std::vector<std::string>{c.message});
      }
    }
  }
}

// A relocatable 64-bit object of either byte order whose .text has `count` relocation
// records of `entsize` bytes (24: RELA, 16: REL): record i at offset 8 * i names symbol
// 1 + i % 4 with type 1 + i % 50 and addend -(i + 1) << 20; `tail` more bytes (a piece
// of a record) end the table.
Bytes object_with_relocs(bool big, unsigned count, uint64_t entsize, unsigned tail = 0) {
  RelocObject o{
      .big = big, .text_size = 8 * size_t{count} + 8, .rela = entsize == 24, .records = {}, .entsize = entsize, .tail = tail};
  for (unsigned i = 0; i < count; ++i)
    o.records.push_back({8 * uint64_t{i}, uint64_t{1 + i % 4} << 32 | (1 + i % 50),
                         static_cast<uint64_t>(-(int64_t{i} + 1) * (int64_t{1} << 20))});
  return relocatable_object(o);
}

// Records whose file bytes are the internal records (64-bit RELA of a little-endian file)
// are read straight into them, in pieces when the table is large; every other table is
// converted record by record. The values must be the same either way: a big-endian table
// read as stored would come out byte-swapped, a REL table would run into the next record,
// and a table ending in a piece of a record would be read past the block its whole
// records fill (the sanitizer sees that).
TEST(ElfRelocReading, RecordsReadAsStoredOrConvertedGiveTheSameValues) {
  struct Case {
    bool big;
    unsigned count;
    uint64_t entsize;
    unsigned tail;
  } cases[] = {
      {false, 3, 24, 0}, {true, 3, 24, 0}, {false, 3, 16, 0}, {true, 3, 16, 0},
      {false, 3, 24, 8}, {true, 3, 24, 8}, {false, 3000, 24, 0},  // 72,000 bytes: two pieces
      {true, 3000, 24, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "big " << c.big << ", " << c.count << " records of " << c.entsize
                                    << ", tail " << c.tail);
    Link link(LINK_OUTPUT_PDE);
    link.write("x.o", object_with_relocs(c.big, c.count, c.entsize, c.tail));
    vexa *x = nullptr;
    if (c.big) {
      x = vexa_open_for_read("x.o", "elf64-big");
      ASSERT_NE(x, nullptr);
      ASSERT_TRUE(vexa_recognize_format(x, VEXA_FORMAT_OBJECT));
    } else {
      x = link.open("x.o");
      ASSERT_NE(x, nullptr);
    }
    vexa_section *text = vexa_find_section_named(x, ".text");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->num_relocs, c.count);
    // Not kept: the records are a block of the heap, of exactly their size, where the
    // sanitizer sees a write past them.
    std::unique_ptr<elf_reloc_entry, decltype(&std::free)> block(
        _vexa_elf_load_section_relocs(x, text, nullptr, nullptr, false), &std::free);
    elf_reloc_entry *relocs = block.get();
    ASSERT_NE(relocs, nullptr);
    for (unsigned i = 0; i < c.count; ++i) {
      ASSERT_EQ(relocs[i].r_offset, 8u * i) << i;
      ASSERT_EQ(relocs[i].r_info, uint64_t{1 + i % 4} << 32 | (1 + i % 50)) << i;
      ASSERT_EQ(relocs[i].r_addend, c.entsize == 24 ? -(int64_t{i} + 1) * (int64_t{1} << 20) : 0) << i;
    }
    EXPECT_TRUE(link.messages.empty());
    if (c.big) vexa_close_without_writing(x);
  }
}

// A bad symbol index in a table read as stored is found as in a converted one, in the
// piece where it lies.
TEST(ElfRelocReading, ABadIndexInATableReadAsStoredIsRefused) {
  Bytes object = object_with_relocs(false, 3000, 24);
  // Record 2,900 (in the second 64 KiB piece) is found by its offset and info words and
  // made to name symbol 0x7f.
  auto le64 = [&](size_t at) {
    uint64_t v = 0;
    for (unsigned k = 0; k < 8; ++k) v |= uint64_t{object[at + k]} << (8 * k);
    return v;
  };
  const uint64_t wanted = uint64_t{1 + 2900 % 4} << 32 | (1 + 2900 % 50);
  size_t at = 0;
  for (size_t i = 0; i + 16 <= object.size(); ++i) {
    if (le64(i) == 8u * 2900 && le64(i + 8) == wanted) {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  elf_builder::put(object, at + 8, uint64_t{0x7f} << 32 | 1, 8, false);
  Link link(LINK_OUTPUT_PDE);
  link.write("x.o", object);
  vexa *x = link.open("x.o");
  ASSERT_NE(x, nullptr);
  vexa_section *text = vexa_find_section_named(x, ".text");
  ASSERT_NE(text, nullptr);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(_vexa_elf_load_section_relocs(x, text, nullptr, nullptr, true), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_EQ(link.messages,
            std::vector<std::string>{"x.o: bad reloc symbol index (0x7f >= 0x5) for offset 0x5aa0 in section `.text'"});
}

// A table read as stored is checked first by the highest index among its records, kept
// four records at a time with the records past a multiple of four taken one by one: a bad
// record in any of the four runs or among the last ones is refused, the first bad one is
// the one named, and an index one below the count passes while the count itself does not.
TEST(ElfRelocReading, EveryRecordOfATableReadAsStoredIsChecked) {
  constexpr unsigned kRecords = 7;
  auto read = [](const std::vector<unsigned> &bad, uint64_t bad_index, std::vector<std::string> *messages) {
    RelocObject o{.text_size = 8 * kRecords + 8};
    for (unsigned i = 0; i < kRecords; ++i) {
      bool is_bad = false;
      for (unsigned b : bad) is_bad = is_bad || b == i;
      o.records.push_back({8 * uint64_t{i}, (is_bad ? bad_index : uint64_t{1 + i % 4}) << 32 | 1, 0});
    }
    Link link(LINK_OUTPUT_PDE);
    link.write("x.o", relocatable_object(o));
    vexa *x = link.open("x.o");
    if (x == nullptr) return false;
    vexa_section *text = vexa_find_section_named(x, ".text");
    if (text == nullptr) return false;
    vexa_set_error(VEXA_E_NONE);
    const bool ok = _vexa_elf_load_section_relocs(x, text, nullptr, nullptr, true) != nullptr;
    *messages = link.messages;
    return ok;
  };
  for (unsigned at = 0; at < kRecords; ++at) {
    std::vector<std::string> messages;
    EXPECT_FALSE(read({at}, 5, &messages)) << at;
    char want[128];
    std::snprintf(want, sizeof want, "x.o: bad reloc symbol index (0x5 >= 0x5) for offset %#x in section `.text'",
                  8 * at);
    EXPECT_EQ(messages, std::vector<std::string>{want}) << at;
    EXPECT_TRUE(read({at}, 4, &messages)) << at;
    EXPECT_TRUE(messages.empty()) << at;
  }
  std::vector<std::string> messages;
  EXPECT_FALSE(read({6, 3}, 0x7f, &messages));
  EXPECT_EQ(messages,
            std::vector<std::string>{"x.o: bad reloc symbol index (0x7f >= 0x5) for offset 0x18 in section `.text'"});
}

// The records of the usual form (64-bit, with addends, little-endian) are taken apart
// without the back end's routine: every field of every record comes out as that routine
// makes it, the high bytes and a negative addend included.
TEST(ElfRelocReading, RecordsOfTheUsualFormAreThoseTheBackEndMakes) {
  const uint64_t fields[][3] = {{0x8877665544332211, uint64_t{4} << 32 | 0x11223344, 0x0102030405060708},
                                {4, uint64_t{1} << 32 | 1, static_cast<uint64_t>(-0x123456789ll)},
                                {0, 0, ~uint64_t{0}}};
  RelocObject o;
  for (const auto &f : fields) o.records.push_back({f[0], f[1], f[2]});
  Link link(LINK_OUTPUT_PDE);
  link.write("x.o", relocatable_object(o));
  vexa *x = link.open("x.o");
  ASSERT_NE(x, nullptr);
  vexa_section *text_section = vexa_find_section_named(x, ".text");
  ASSERT_NE(text_section, nullptr);
  ASSERT_EQ(text_section->num_relocs, 3u);
  elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(x, text_section, nullptr, nullptr, true);
  ASSERT_NE(relocs, nullptr);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    unsigned char external[24];
    for (int k = 0; k < 3; ++k)
      for (int byte = 0; byte < 8; ++byte) external[k * 8 + byte] = static_cast<unsigned char>(fields[i][k] >> (8 * byte));
    elf_reloc_entry expected{};
    vexa_elf64_rela_in(x, external, &expected);
    EXPECT_EQ(relocs[i].r_offset, fields[i][0]);
    EXPECT_EQ(relocs[i].r_info, fields[i][1]);
    EXPECT_EQ(static_cast<uint64_t>(relocs[i].r_addend), fields[i][2]);
    EXPECT_EQ(relocs[i].r_offset, expected.r_offset);
    EXPECT_EQ(relocs[i].r_info, expected.r_info);
    EXPECT_EQ(relocs[i].r_addend, expected.r_addend);
  }
  EXPECT_TRUE(link.messages.empty());
}

TEST(ElfRelocReading, ScanReportsTheBadIndexAndFails) {
  Link link(LINK_OUTPUT_PDE);
  link.write("x.o", object_with_reloc(0x7f));
  vexa *x = link.open("x.o");
  ASSERT_TRUE(link.add(x));
  EXPECT_FALSE(vexa_elf_scan_relocs(x, &link.info));
  EXPECT_TRUE(link.saw_message("x.o: bad reloc symbol index (0x7f >= 0x5) for offset 0x4 in section `.text'"));
}

// The scan keeps the relocations it read for the final link, which resolves them (or, in
// a relocatable link, copies them) from memory, so the table is read from the file once.
// A bad one fails the link at the scan.
TEST(ElfRelocReading, TheScanKeepsTheRelocationsItReadForTheFinalLink) {
  struct Case {
    unsigned output_kind;
    uint64_t index;
    bool scanned;
    bool kept;
  } cases[] = {
      {LINK_OUTPUT_PDE, 1, true, true},
      {LINK_OUTPUT_RELOCATABLE, 1, true, true},
      {LINK_OUTPUT_RELOCATABLE, 0x7f, false, false},
  };
  for (const Case &c : cases) {
    Link link(c.output_kind);
    link.info.keep_memory = 1;
    link.write("x.o", object_with_reloc(c.index));
    vexa *x = link.open("x.o");
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(link.add(x));
    vexa_section *text = vexa_find_section_named(x, ".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(vexa_elf_scan_relocs(x, &link.info), c.scanned) << c.output_kind << " " << c.index;
    EXPECT_EQ(elf_section_data_of(text)->relocs != nullptr, c.kept) << c.output_kind << " " << c.index;
    if (!c.scanned)
      EXPECT_TRUE(link.saw_message("x.o: bad reloc symbol index (0x7f >= 0x5) for offset 0x4 in section `.text'"));
    else
      EXPECT_TRUE(link.messages.empty());
  }
}

// Every field of every record, in each form a RISC-V object can hold them: REL and RELA
// records of a 64-bit file (decoded in the reading loop) and of a 32-bit one (decoded
// through the vector). A REL record has no addend.
TEST(ElfRelocReading, EachFormGivesEveryFieldOfEveryRecord) {
  struct Record {
    uint64_t offset, symbol, type;
    int64_t addend;
  };
  const Record records[] = {{4, 1, 1, 0}, {0, 2, 18, -8}, {6, 3, 57, 0x7fff1234}};
  for (bool is64 : {true, false}) {
    for (bool with_addends : {true, false}) {
      const std::string what = std::string(is64 ? "64" : "32") + (with_addends ? " rela" : " rel");
      RelocObject o{.is64 = is64, .rela = with_addends, .records = {}};
      for (const Record &r : records)
        o.records.push_back({r.offset, is64 ? (r.symbol << 32 | r.type) : (r.symbol << 8 | r.type),
                             static_cast<uint64_t>(r.addend)});
      Link link(LINK_OUTPUT_PDE);
      link.write("x.o", relocatable_object(o));
      vexa *x = link.open("x.o");
      ASSERT_NE(x, nullptr) << what;
      vexa_section *text_section = vexa_find_section_named(x, ".text");
      ASSERT_NE(text_section, nullptr) << what;
      ASSERT_EQ(text_section->num_relocs, 3u) << what;
      elf_reloc_entry *read = _vexa_elf_load_section_relocs(x, text_section, nullptr, nullptr, false);
      ASSERT_NE(read, nullptr) << what;
      for (unsigned i = 0; i < 3; ++i) {
        const Record &r = records[i];
        EXPECT_EQ(read[i].r_offset, r.offset) << what << " " << i;
        EXPECT_EQ(read[i].r_info, is64 ? (r.symbol << 32 | r.type) : (r.symbol << 8 | r.type)) << what << " " << i;
        EXPECT_EQ(read[i].r_addend, with_addends ? r.addend : 0) << what << " " << i;
      }
      std::free(read);
      EXPECT_TRUE(link.messages.empty()) << what;
    }
  }
}

// A shared library whose .dynamic holds the given (tag, value) records; names at string
// offsets 1 ("liba.so") and 9 ("libb.so").
Bytes library_with_dynamic(const std::vector<std::pair<uint64_t, uint64_t>> &records) {
  elf_builder::builder b(true, false, 243, 3);
  const std::string strings = std::string("\0liba.so\0libb.so\0", 17);
  const unsigned dynstr = b.add({.name = ".dynstr", .type = 3, .flags = 2, .data = Bytes(strings.begin(), strings.end())});
  elf_builder::bytes dyn = b.writer();
  for (auto [tag, value] : records) {
    dyn.u64(tag);
    dyn.u64(value);
  }
  b.add({.name = ".dynamic", .type = 6, .flags = 3, .data = dyn.v, .link = dynstr, .align = 8, .entsize = 16});
  return b.build();
}

TEST(ElfNeeded, NamesUpToTheFirstNullInReverseOrder) {
  struct Case {
    std::vector<std::pair<uint64_t, uint64_t>> records;
    std::vector<std::string> names;
  } cases[] = {
      {{{DT_NEEDED, 1}, {DT_NEEDED, 9}, {DT_NULL, 0}}, {"libb.so", "liba.so"}},
      {{{DT_NEEDED, 1}, {DT_NULL, 0}, {DT_NEEDED, 9}}, {"liba.so"}},
      {{{DT_NULL, 0}, {DT_NEEDED, 9}}, {}},
  };
  for (const Case &c : cases) {
    Link link(LINK_OUTPUT_PDE);
    link.write("lib.so", library_with_dynamic(c.records));
    vexa *lib = link.open("lib.so");
    ASSERT_NE(lib, nullptr);
    needed_entry *list = reinterpret_cast<needed_entry *>(1);
    ASSERT_TRUE(vexa_elf_read_needed_entries(lib, &list));
    std::vector<std::string> names;
    for (needed_entry *n = list; n != nullptr; n = n->next) {
      names.push_back(n->name);
      EXPECT_EQ(n->origin, lib);
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST(ElfNeeded, NameOutsideTheStringTableFails) {
  Link link(LINK_OUTPUT_PDE);
  link.write("lib.so", library_with_dynamic({{DT_NEEDED, 4000}, {DT_NULL, 0}}));
  vexa *lib = link.open("lib.so");
  ASSERT_NE(lib, nullptr);
  needed_entry *list = nullptr;
  EXPECT_FALSE(vexa_elf_read_needed_entries(lib, &list));
}

TEST(ElfLinkOps, LibraryClassNeededNameSectionTypesAndRelocSectionNames) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".text\nnop\n.data\n.word 1\n"));
  vexa *a = link.open("a.o");
  ASSERT_NE(a, nullptr);
  vexa_elf_mark_dynamic_library_class(a, 0x13);
  EXPECT_EQ(vexa_elf_dynamic_library_class(a), 3u);
  vexa_elf_record_needed_name(a, "liba.so.1");
  EXPECT_STREQ(vexa_elf_soname_of(a), "liba.so.1");
  vexa_section *text = vexa_find_section_named(a, ".text");
  vexa_section *data = vexa_find_section_named(a, ".data");
  vexa_section *bss = vexa_find_section_named(a, ".bss");
  ASSERT_TRUE(text != nullptr && data != nullptr && bss != nullptr);
  EXPECT_TRUE(vexa_elf_sections_same_type(a, text, a, data));
  EXPECT_FALSE(vexa_elf_sections_same_type(a, text, a, bss));
  EXPECT_TRUE(vexa_elf_sections_same_type(a, text, a, nullptr));
  // A handle that is not ELF compares as the same type.
  vexa *raw = vexa_open_for_write("raw.bin", "binary");
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(vexa_assign_format(raw, VEXA_FORMAT_OBJECT));
  vexa_section *rs = vexa_add_new_section_flags(raw, ".x", ALLOC);
  EXPECT_TRUE(vexa_elf_sections_same_type(raw, rs, a, bss));
  vexa_close_without_writing(raw);
  EXPECT_STREQ(_vexa_elf_reloc_section_name(a, ".text", true), ".rela.text");
  EXPECT_STREQ(_vexa_elf_reloc_section_name(a, ".text", false), ".rel.text");
  EXPECT_EQ(_vexa_elf_reloc_section_name(a, nullptr, true), nullptr);
  EXPECT_TRUE(_vexa_elf_relocs_compatible_same(&elf64_littleriscv_vec, &elf64_littleriscv_vec));
  EXPECT_FALSE(_vexa_elf_relocs_compatible_same(&elf32_littleriscv_vec, &elf64_littleriscv_vec));
  EXPECT_TRUE(vexa_elf_relocs_compatible(&elf32_littleriscv_vec, &elf64_littleriscv_vec));
  EXPECT_FALSE(vexa_elf_relocs_compatible(&elf64_little_vec, &elf64_littleriscv_vec));
  EXPECT_EQ(vexa_elf_needed_libraries(link.output, &link.info), nullptr);
  EXPECT_EQ(vexa_elf_runpath_entries(link.output, &link.info), nullptr);
}

// The dynamic relocation section made for an input section is named ".rela" or ".rel"
// followed by the section's name, whether the file's name table holds that text already
// (a section name stored as the tail of its relocation section's name, as compilers
// store it: then that text is taken as it is) or not (then the name is built). A name
// that lies outside the file's name table is never taken from around it.
TEST(ElfLinkOps, DynamicRelocationSectionsAreNamedAfterTheirSections) {
  enum Where { apart, tail_of_rela, renamed };
  struct Case {
    Where where;
    bool rela;
    const char *expected;
    bool taken_from_table;
  } cases[] = {
      {apart, true, ".rela.text", false},       {apart, false, ".rel.text", false},
      {tail_of_rela, true, ".rela.text", true}, {tail_of_rela, false, ".rel.text", false},
      {renamed, true, ".relamine", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.where << " " << c.rela);
    Bytes object = relocatable_object({.records = {{4, uint64_t{1} << 32 | 1, 0}}});
    if (c.where == tail_of_rela) {
      // .text's name becomes the tail of .rela.text's in the name table.
      uint64_t shoff = 0, names_at = 0;
      uint16_t shnum = 0, shstrndx = 0;
      std::memcpy(&shoff, &object[0x28], 8);
      std::memcpy(&shnum, &object[0x3c], 2);
      std::memcpy(&shstrndx, &object[0x3e], 2);
      std::memcpy(&names_at, &object[shoff + 64 * shstrndx + 24], 8);
      auto name_of = [&](unsigned i) {
        uint32_t at = 0;
        std::memcpy(&at, &object[shoff + 64 * i], 4);
        return at;
      };
      unsigned text = 0, rela_text = 0;
      for (unsigned i = 1; i < shnum; ++i) {
        const char *name = reinterpret_cast<const char *>(&object[names_at + name_of(i)]);
        if (std::strcmp(name, ".text") == 0) text = i;
        if (std::strcmp(name, ".rela.text") == 0) rela_text = i;
      }
      ASSERT_TRUE(text != 0 && rela_text != 0);
      const uint32_t tail = name_of(rela_text) + 5;
      std::memcpy(&object[shoff + 64 * text], &tail, 4);
    }
    Link link(LINK_OUTPUT_PDE);
    link.write("x.o", object);
    vexa *x = link.open("x.o");
    ASSERT_NE(x, nullptr);
    vexa_section *text = vexa_find_section_named(x, ".text");
    ASSERT_NE(text, nullptr);
    // A name of the program's own, with the prefix just before it in its own memory.
    static const char foreign[] = ".relamine";
    if (c.where == renamed) vexa_section_rename(text, foreign + 5);
    const elf_file_data *fd = elf_tdata(x);
    const elf_section_header *names = fd->section_headers[fd->header.e_shstrndx];
    const char *table = reinterpret_cast<const char *>(names->contents);
    vexa_section *made = _vexa_elf_dynamic_reloc_section_for(text, x, 3, x, c.rela);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, c.expected);
    EXPECT_EQ(made->name >= table && made->name < table + names->sh_size, c.taken_from_table);
    EXPECT_NE(made->name, foreign);
    EXPECT_EQ(made->flags & (ALLOC | LINKER_MADE), ALLOC | LINKER_MADE);
    EXPECT_EQ(_vexa_elf_find_dynamic_reloc_section(x, text, c.rela), made);
  }
}

// A scan that passes over the dynamic relocation sections of x.o's .d1, .d2 and .d4 (making
// .d3's between the second and the third) and later makes those of y.o's sections of the
// same names, in any order, leaves the owner's list as making each at its first sight
// would have: .rela.d1, .rela.d2, .rela.d3, .rela.d4, after the owner's own sections.
TEST(ElfLinkOps, DynamicRelocSectionsMadeLaterGoWhereTheyWereFirstPassedOver) {
  const std::vector<std::string> expected = {".rela.d1", ".rela.d2", ".rela.d3", ".rela.d4"};
  const std::vector<std::vector<std::string>> orders = {
      {".d1", ".d2", ".d4"}, {".d2", ".d1", ".d4"}, {".d4", ".d2", ".d1"}, {".d4", ".d1", ".d2"}};
  const char *source = ".section .d1,\"aw\"\n.dword 0\n.section .d2,\"aw\"\n.dword 0\n"
                       ".section .d3,\"aw\"\n.dword 0\n.section .d4,\"aw\"\n.dword 0\n";
  for (const auto &order : orders) {
    SCOPED_TRACE(order[0] + " " + order[1] + " " + order[2]);
    Link link(LINK_OUTPUT_PDE);
    ASSERT_TRUE(link.assemble("x.o", source));
    ASSERT_TRUE(link.assemble("y.o", source));
    vexa *x = link.open("x.o");
    vexa *y = link.open("y.o");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    vexa_section *own_last = x->last_section;
    elf_dynreloc_places *places = nullptr;
    for (const char *name : {".d1", ".d2"})
      ASSERT_TRUE(_vexa_elf_pass_dynamic_reloc_section(&places, vexa_find_section_named(x, name), x, x, true));
    ASSERT_NE(_vexa_elf_dynamic_reloc_section_for(vexa_find_section_named(x, ".d3"), x, 3, x, true, places), nullptr);
    ASSERT_TRUE(_vexa_elf_pass_dynamic_reloc_section(&places, vexa_find_section_named(x, ".d4"), x, x, true));
    // Passed over again, a name keeps its first place; one with a section is told of it.
    ASSERT_TRUE(_vexa_elf_pass_dynamic_reloc_section(&places, vexa_find_section_named(y, ".d1"), x, y, true));
    ASSERT_TRUE(_vexa_elf_pass_dynamic_reloc_section(&places, vexa_find_section_named(y, ".d3"), x, y, true));
    EXPECT_EQ(elf_section_data_of(vexa_find_section_named(y, ".d3"))->dynamic_reloc_section,
              vexa_find_linker_created_section(x, ".rela.d3"));
    for (const std::string &name : order) {
      vexa_section *made =
          _vexa_elf_dynamic_reloc_section_for(vexa_find_section_named(y, name.c_str()), x, 3, y, true, places);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->name, ".rela" + name);
    }
    std::vector<std::string> names;
    for (vexa_section *s = own_last->next_section; s != nullptr; s = s->next_section) names.push_back(s->name);
    EXPECT_EQ(names, expected);
    // The list reads the same backwards.
    std::vector<std::string> back;
    for (vexa_section *s = x->last_section; s != own_last; s = s->prev_section) back.insert(back.begin(), s->name);
    EXPECT_EQ(back, expected);
    _vexa_elf_release_dynreloc_places(&places);
    EXPECT_EQ(places, nullptr);
  }
}

TEST(ElfLinkOps, AsNeededNoticeGoesToTheSymbolNotice) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".text\nnop\n"));
  vexa *a = link.open("a.o");
  EXPECT_TRUE(_vexa_elf_tell_as_needed(&link.info, a, 2));
  EXPECT_EQ(link.events, std::vector<std::string>{"notice (none) a.o 2"});
}

TEST(ElfLinkOps, PickedSymbolSectionIsTheFirstAllocatedOrTheLastThreadLocal) {
  {
    Link link(LINK_OUTPUT_PDE);
    link.output_section(".comment", 0, 0);
    link.output_section(".tdata", ALLOC | LOAD | THREAD_LOCAL, 0x100);
    vexa_section *text = link.output_section(".text", ALLOC | LOAD | CODE | READONLY, 0x200);
    link.output_section(".data", ALLOC | LOAD, 0x300);
    _vexa_elf_pick_text_symbol_section(link.output, &link.info);
    EXPECT_EQ(link.table->text_symbol_section, text);
    // The two-section variant starts from no pick (a picked section hides the others).
    link.table->text_symbol_section = nullptr;
    _vexa_elf_pick_text_and_data_symbol_sections(link.output, &link.info);
    EXPECT_EQ(link.table->text_symbol_section, text);
    EXPECT_STREQ(link.table->data_symbol_section->name, ".data");
  }
  {
    Link link(LINK_OUTPUT_PDE);
    link.output_section(".tdata", ALLOC | LOAD | THREAD_LOCAL, 0x100);
    vexa_section *tbss = link.output_section(".tbss", ALLOC | THREAD_LOCAL, 0x200);
    link.output_section(".skipped", ALLOC | EXCLUDE, 0x300);
    _vexa_elf_pick_text_symbol_section(link.output, &link.info);
    EXPECT_EQ(link.table->text_symbol_section, tbss);
  }
}

TEST(ElfLinkOps, MergeDuplicatesRegistersMergeableSections) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"abc\"\n"));
  ASSERT_TRUE(link.assemble("b.o", ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"bc\"\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.add("b.o"));
  vexa_section *out = link.output_section(".rodata", ALLOC | LOAD | READONLY, 0x1000);
  vexa_section *sa = vexa_find_section_named(link.info.first_input, ".rodata.str1.1");
  vexa_section *sb = vexa_find_section_named(link.info.first_input->link_slot.next_input, ".rodata.str1.1");
  ASSERT_TRUE(sa != nullptr && sb != nullptr);
  Link::place(sa, out, 0);
  Link::place(sb, out, 4);
  ASSERT_TRUE(vexa_elf_merge_duplicates(link.output, &link.info));
  EXPECT_EQ(sa->info_kind, SECTION_INFO_MERGE);
  EXPECT_EQ(sa->size, 4u);
  EXPECT_NE(sb->flags & EXCLUDE, 0u);
  // The merge records live in the inputs' memory: released before the inputs close.
  _vexa_merge_groups_release(link.table->merge_groups);
  link.table->merge_groups = nullptr;
}

// ---------------------------------------------------------------------------------------
// Complex relocations
// ---------------------------------------------------------------------------------------

struct ComplexCase {
  const char *text;
  bool is_signed;
  bool ok;
  uint64_t value;
  vexa_error_code error;
};

TEST(ElfComplex, ExpressionsEvaluate) {
  Link link(LINK_OUTPUT_PDE);
  vexa_section *text = link.output_section(".text", ALLOC | LOAD | CODE, 0x1000);
  text->size = 0x200;
  link.output_section(".data", ALLOC | LOAD, 0x4000)->size = 0x10;
  const ComplexCase cases[] = {
      {"#1f", false, true, 0x1f, VEXA_E_NONE},
      {"#ffffffffffffffff", false, true, ~uint64_t{0}, VEXA_E_NONE},
      {".", false, true, 0x1234, VEXA_E_NONE},
      {"+:#1:#2", false, true, 3, VEXA_E_NONE},
      {"-:#1:#2", false, true, ~uint64_t{0}, VEXA_E_NONE},
      {"*:#3:#5", false, true, 15, VEXA_E_NONE},
      {"0-:#5", false, true, static_cast<uint64_t>(-5), VEXA_E_NONE},
      {"<<:#1:#41", false, true, 2, VEXA_E_NONE},  // only the low six bits of 65
      {"<<:#1:#3f", false, true, uint64_t{1} << 63, VEXA_E_NONE},
      {">>:#fffffffffffffff0:#4", false, true, 0x0fffffffffffffff, VEXA_E_NONE},
      {">>:#fffffffffffffff0:#4", true, true, ~uint64_t{0}, VEXA_E_NONE},
      {"<:#ffffffffffffffff:#1", false, true, 0, VEXA_E_NONE},
      {"<:#ffffffffffffffff:#1", true, true, 1, VEXA_E_NONE},
      {"<=:#2:#2", false, true, 1, VEXA_E_NONE},
      {">=:#1:#2", false, true, 0, VEXA_E_NONE},
      {">:#3:#2", false, true, 1, VEXA_E_NONE},
      {"==:#2:#2", false, true, 1, VEXA_E_NONE},
      {"!=:#2:#2", false, true, 0, VEXA_E_NONE},
      {"&&:#2:#0", false, true, 0, VEXA_E_NONE},
      {"||:#2:#0", false, true, 1, VEXA_E_NONE},
      {"!:#0", false, true, 1, VEXA_E_NONE},
      {"~:#0", false, true, ~uint64_t{0}, VEXA_E_NONE},
      {"^:#6:#3", false, true, 5, VEXA_E_NONE},
      {"|:#6:#3", false, true, 7, VEXA_E_NONE},
      {"&:#6:#3", false, true, 2, VEXA_E_NONE},
      {"/:#7:#2", false, true, 3, VEXA_E_NONE},
      {"%:#7:#2", false, true, 1, VEXA_E_NONE},
      {"/:#fffffffffffffff9:#2", true, true, static_cast<uint64_t>(-3), VEXA_E_NONE},
      {"/:#8000000000000000:#ffffffffffffffff", true, true, uint64_t{1} << 63, VEXA_E_NONE},
      {"%:#8000000000000000:#ffffffffffffffff", true, true, 0, VEXA_E_NONE},
      {"/:#1:#0", false, false, 0, VEXA_E_BAD_VALUE},
      {"%:#1:#0", true, false, 0, VEXA_E_BAD_VALUE},
      {"+:-:.:S5:.text:#10", false, true, 0x234 + 0x10, VEXA_E_NONE},
      {"S5:.text", false, true, 0x1000, VEXA_E_NONE},
      {"S9:.text.end", false, true, 0x1200, VEXA_E_NONE},
      {"s9:.data.end", false, true, 0x4010, VEXA_E_NONE},
      {"S20:.text", false, false, 0, VEXA_E_INVALID_OPERATION},
      {"S5", false, false, 0, VEXA_E_INVALID_OPERATION},
      {"+:#1", false, false, 0, VEXA_E_INVALID_OPERATION},
      {"", false, false, 0, VEXA_E_INVALID_OPERATION},
      {"@#1", false, false, 0, VEXA_E_INVALID_OPERATION},
  };
  for (const ComplexCase &c : cases) {
    const char *cursor = c.text;
    uint64_t value = 0;
    vexa_set_error(VEXA_E_NONE);
    const bool ok = elf_eval_complex_symbol(&value, &cursor, nullptr, &link.info, 0x1234, nullptr, 0, c.is_signed);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(*cursor, '\0') << c.text;
    } else {
      EXPECT_EQ(vexa_last_error(), c.error) << c.text;
    }
  }
  EXPECT_TRUE(link.saw_message("unknown operator '@' in complex symbol"));
}

TEST(ElfComplex, NamesResolveThroughLocalsTheTableAndReportWhenUndefined) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".text\nnop\nlocal_l: nop\n.globl glob\nglob: nop\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  vexa_section *out = link.output_section(".text", ALLOC | LOAD | CODE, 0x10000);
  vexa_section *text = vexa_find_section_named(a, ".text");
  ASSERT_NE(text, nullptr);
  Link::place(text, out, 0x20);
  elf_file_data *fd = elf_tdata(a);
  const uint64_t locals = fd->symtab_hdr.sh_info;
  elf_sym_entry *syms = vexa_elf_get_elf_syms(a, &fd->symtab_hdr, locals, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(syms, nullptr);
  uint64_t value = 0;
  const char *cursor = "s7:local_l";
  EXPECT_TRUE(elf_eval_complex_symbol(&value, &cursor, a, &link.info, 0, syms, locals, false));
  EXPECT_EQ(value, 0x10024u - 2);  // after a compressed nop
  cursor = "s4:glob";
  EXPECT_TRUE(elf_eval_complex_symbol(&value, &cursor, a, &link.info, 0, syms, locals, false));
  EXPECT_EQ(value, 0x10028u - 4);
  cursor = "S4:nope";
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(elf_eval_complex_symbol(&value, &cursor, a, &link.info, 0, syms, locals, false));
  cursor = "s4:nope";
  EXPECT_FALSE(elf_eval_complex_symbol(&value, &cursor, a, &link.info, 0, syms, locals, false));
  EXPECT_EQ(vexa_last_error(), VEXA_E_NONE);
  std::free(syms);
  EXPECT_TRUE(link.saw_message("undefined section reference in complex symbol: nope"));
  EXPECT_TRUE(link.saw_message("undefined symbol reference in complex symbol: nope"));
}

TEST(ElfComplex, LongTextsAreRefused) {
  Link link(LINK_OUTPUT_PDE);
  std::string text = "+:#1:";
  text += std::string(4100, '#');
  const char *cursor = text.c_str();
  uint64_t value;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(elf_eval_complex_symbol(&value, &cursor, nullptr, &link.info, 0, nullptr, 0, false));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  // A deep but bounded nesting is evaluated without trouble.
  std::string deep;
  for (int i = 0; i < 1300; ++i) deep += "~:";
  deep += "#0";
  cursor = deep.c_str();
  EXPECT_TRUE(elf_eval_complex_symbol(&value, &cursor, nullptr, &link.info, 0, nullptr, 0, false));
  EXPECT_EQ(value, 0u);
  // The deepest nesting the length allows: 4094 one-character operators.
  const std::string nots = std::string(4094, '!') + "#0";
  cursor = nots.c_str();
  EXPECT_TRUE(elf_eval_complex_symbol(&value, &cursor, nullptr, &link.info, 0, nullptr, 0, false));
  EXPECT_EQ(value, 0u);
}

uint64_t field(unsigned start, unsigned length, unsigned word, unsigned chunk, bool lsb0, bool is_signed = false,
               bool truncate = false) {
  return start | uint64_t{length} << 6 | uint64_t{word} << 18 | uint64_t{chunk} << 22 | uint64_t{lsb0} << 27 |
         uint64_t{is_signed} << 28 | uint64_t{truncate} << 29;
}

TEST(ElfComplex, FieldsAreReadAndWrittenByChunks) {
  struct Case {
    uint64_t addend;
    uint64_t offset;
    uint64_t value;
    vexa_reloc_status status;
    Bytes expected;
  } cases[] = {
      // start 7, length 8, word 4, chunk 2, lsb0: shift 0; the low 16 bits are the last chunk.
      {field(7, 8, 4, 2, true), 0, 0xab, RELOC_OK, {0x11, 0x22, 0xab, 0x44, 0x55, 0x66, 0x77, 0x88}},
      // The same field, value too wide for 8 bits unsigned: overflow reported, low bits stored.
      {field(7, 8, 4, 2, true), 0, 0x1ab, RELOC_OVERFLOW, {0x11, 0x22, 0xab, 0x44, 0x55, 0x66, 0x77, 0x88}},
      // Truncation asks for no check.
      {field(7, 8, 4, 2, true, false, true), 0, 0x1ab, RELOC_OK, {0x11, 0x22, 0xab, 0x44, 0x55, 0x66, 0x77, 0x88}},
      // Signed rule: -1 fits in 8 bits.
      {field(7, 8, 4, 2, true, true), 0, ~uint64_t{0}, RELOC_OK, {0x11, 0x22, 0xff, 0x44, 0x55, 0x66, 0x77, 0x88}},
      // Numbering from the top: start 0, length 8 of a 4-byte word read whole: the top byte.
      {field(0, 8, 4, 4, false), 4, 0xcd, RELOC_OK, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0xcd}},
      // One byte at a time: the first byte read is the most significant.
      {field(0, 8, 2, 1, false), 2, 0xee, RELOC_OK, {0x11, 0x22, 0xee, 0x44, 0x55, 0x66, 0x77, 0x88}},
      // A field past the end of the section writes nothing.
      {field(7, 8, 4, 2, true), 6, 0xab, RELOC_OUT_OF_RANGE, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      // Bits outside the word write nothing.
      {field(3, 8, 4, 2, true), 0, 0xab, RELOC_OUT_OF_RANGE, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
  };
  Link link(LINK_OUTPUT_PDE);
  vexa_section *s = link.output_section(".f", ALLOC | LOAD, 0);
  s->size = 8;
  for (const Case &c : cases) {
    Bytes contents{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    elf_reloc_entry record{c.offset, 0, static_cast<int64_t>(c.addend)};
    EXPECT_EQ(vexa_elf_apply_complex_reloc(link.output, s, contents.data(), &record, c.value), c.status) << c.addend;
    EXPECT_EQ(contents, c.expected) << std::hex << c.addend;
  }
  // A 64-bit field of one 8-byte chunk takes the whole value.
  Bytes contents(8, 0);
  elf_reloc_entry whole{0, 0, static_cast<int64_t>(field(63, 0, 8, 8, true, false, true))};
  const auto status = vexa_elf_apply_complex_reloc(link.output, s, contents.data(), &whole, 0x1122334455667788);
  // Length 0 cannot express a 64-bit field: nothing of the value lands, the word stays.
  EXPECT_EQ(status, RELOC_OUT_OF_RANGE);
  EXPECT_EQ(contents, Bytes(8, 0));
  // A chunk size the word cannot be read in is refused without writing.
  elf_reloc_entry odd{0, 0, static_cast<int64_t>(field(7, 8, 4, 3, true))};
  contents.assign(8, 0x5a);
  EXPECT_EQ(vexa_elf_apply_complex_reloc(link.output, s, contents.data(), &odd, 1), RELOC_NOT_SUPPORTED);
  EXPECT_EQ(contents, Bytes(8, 0x5a));
}

}  // namespace

namespace {

// The symbol table is written from a window that is not cleared first: the conversion
// writes every byte of a record, in both classes.
TEST(ElfSymbolWriting, TheConversionWritesEveryByteOfARecord) {
  for (bool is64 : {true, false}) {
    elf_builder::builder b(is64, false, 243);
    b.add({.name = ".text", .type = 1, .flags = 6, .data = Bytes(8, 0), .align = 4});
    Link link(LINK_OUTPUT_PDE);
    link.write("x.o", b.build());
    vexa *x = link.open("x.o");
    ASSERT_NE(x, nullptr);
    const elf_backend_data *bed = elf_backend_of(x);
    ASSERT_NE(bed, nullptr);
    const size_t size = bed->s->sizeof_sym;
    ASSERT_EQ(size, is64 ? 24u : 16u);
    const elf_sym_entry zero{};
    unsigned char record[32];
    std::memset(record, 0xa5, sizeof record);
    bed->s->symbol_to_external(x, &zero, record, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record), size), std::string(size, '\0')) << is64;
    EXPECT_EQ(record[size], 0xa5) << is64;
  }
}

}  // namespace
