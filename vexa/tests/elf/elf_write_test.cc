// Writing ELF objects and executables through the ELF vectors, then reading
// them back through the library and checking the fields the ELF standard
// fixes for what was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <vexa/arch.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/vexa.h>

#include "support/elf_read_fixture.h"

namespace {

using elf_read_fixture::ElfRead;

// Reads to the end in binary mode, so no byte is translated. A path that cannot be opened gives an
// empty vector, not an error; the first bounds-checked read by get() then throws and the test
// fails there.
std::vector<uint8_t> slurp(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Builds an n-byte unsigned number, n at most 8, from the byte order alone, so the result does not
// depend on the host. Bytes 01 02 give 0x0102 when big is true and 0x0201 when it is false. at()
// throws on an offset past the end, so a truncated file fails the test instead of giving a made-up
// value.
uint64_t get(const std::vector<uint8_t> &b, size_t at, int n, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    unsigned shift = big ? 8u * static_cast<unsigned>(n - 1 - i) : 8u * static_cast<unsigned>(i);
    v |= uint64_t{b.at(at + static_cast<size_t>(i))} << shift;
  }
  return v;
}

// One section header as read from raw bytes.
struct raw_shdr {
  // The members are in file order, which is the same in both ELF classes. The widest type of
  // either class is used, so 32-bit values are widened and one struct serves both.
  uint32_t name, type;
  uint64_t flags, addr, offset, size;
  uint32_t link, info;
  uint64_t align, entsize;
};

// A second decoder, separate from the library under test, so that an error made alike in the
// library's writer and reader still shows. It takes is64 and big from the test, not from the
// identification bytes, and the offsets below follow from them.
struct raw_file {
  std::vector<uint8_t> bytes;
  bool is64, big;
  uint64_t get_at(size_t at, int n) const { return get(bytes, at, n, big); }
  // The two classes part after e_entry: the 16 identification bytes and 8 more come first, then an
  // entry address of 4 or 8 bytes. That puts e_phoff at 28 or 32 and e_shoff at 32 or 40.
  uint64_t shoff() const { return is64 ? get_at(40, 8) : get_at(32, 4); }
  uint64_t phoff() const { return is64 ? get_at(32, 8) : get_at(28, 4); }
  // This is the 16-bit field as stored, where 0 can mean that the count did not fit. Use shnum()
  // for the real count; the same goes for shstrndx_field() and shstrndx().
  uint32_t shnum_field() const { return static_cast<uint32_t>(get_at(is64 ? 60 : 48, 2)); }
  uint32_t shstrndx_field() const { return static_cast<uint32_t>(get_at(is64 ? 62 : 50, 2)); }
  uint32_t phnum() const { return static_cast<uint32_t>(get_at(is64 ? 56 : 44, 2)); }
  // Headers are 64 bytes in the 64-bit class and 40 in the other, because flags, address, offset,
  // size, alignment and entry size grow from 4 to 8 bytes each while name, type, link and info
  // stay at 4. Six fields times 4 extra bytes is the difference of 24.
  raw_shdr shdr(uint32_t i) const {
    size_t at = shoff() + static_cast<size_t>(i) * (is64 ? 64 : 40);
    raw_shdr s{};
    if (is64) {
      s = {static_cast<uint32_t>(get_at(at, 4)), static_cast<uint32_t>(get_at(at + 4, 4)),
           get_at(at + 8, 8), get_at(at + 16, 8), get_at(at + 24, 8), get_at(at + 32, 8),
           static_cast<uint32_t>(get_at(at + 40, 4)), static_cast<uint32_t>(get_at(at + 44, 4)),
           get_at(at + 48, 8), get_at(at + 56, 8)};
    } else {
      s = {static_cast<uint32_t>(get_at(at, 4)), static_cast<uint32_t>(get_at(at + 4, 4)),
           get_at(at + 8, 4), get_at(at + 12, 4), get_at(at + 16, 4), get_at(at + 20, 4),
           static_cast<uint32_t>(get_at(at + 24, 4)), static_cast<uint32_t>(get_at(at + 28, 4)),
           get_at(at + 32, 4), get_at(at + 36, 4)};
    }
    return s;
  }
  uint32_t shnum() const {
    uint32_t n = shnum_field();
    // A count too large for the 16-bit field is stored as 0 there and in full in sh_size of header
    // 0. In a file that does not need this, header 0 has size 0, so the fallback gives 0 as well.
    return n != 0 ? n : static_cast<uint32_t>(shdr(0).size);
  }
  uint32_t shstrndx() const {
    uint32_t n = shstrndx_field();
    // 0xffff is SHN_XINDEX, the escape that sends the reader to sh_link of header 0 for the index
    // of the name table.
    return n != 0xffff ? n : shdr(0).link;
  }
  std::string name_of(uint32_t i) const {
    raw_shdr names = shdr(shstrndx());
    // sh_name is an offset into the section name table, so two headers are decoded for each name:
    // that of the table and that of the section. The string runs to the NUL stored in the table.
    return reinterpret_cast<const char *>(bytes.data() + names.offset + shdr(i).name);
  }
  uint32_t find(const std::string &name) const {
    // The search starts at 1 because header 0 is the null entry, which frees 0 to mean "not
    // found". If a name occurs twice the lower index wins. A caller that passes an unchecked 0 to
    // shdr() gets the null header, whose type and size do not match what the tests expect.
    for (uint32_t i = 1; i < shnum(); ++i)
      if (name_of(i) == name) return i;
    return 0;
  }
};

// is64 and big tell raw_file how to decode the output and must agree with the vector named by
// target. riscv turns on the steps that need a machine: setting it, looking up relocations by name
// and expecting a .rela section.
struct vector_case {
  const char *target;
  bool is64;
  bool big;
  bool riscv;
};

// These flags decide the ELF header fields the tests check: READONLY leaves out SHF_WRITE, CODE
// gives SHF_EXECINSTR, and ALLOC without LOAD or CONTENTS gives SHT_NOBITS. RELOC belongs to
// sections that carry relocations, so tests that attach none mask it out of kText.
constexpr vexa_section_flags kText = ALLOC | LOAD | CONTENTS | CODE | READONLY | RELOC;
constexpr vexa_section_flags kData = ALLOC | LOAD | CONTENTS | DATA;
constexpr vexa_section_flags kBss = ALLOC;

// Shared steps of the writing tests. The order is create(), then section() and symbol(), then the
// symbol table, relocations and contents, and finish() last. path_ holds the path of the latest
// create() alone, so an output has to be finished before the next one is created, unless it is
// dropped unwritten.
class ElfWrite : public ElfRead {
 protected:
  // A fresh output handle on a new temporary path.
  vexa *create(const char *target) {
    // The temporary file is made empty just to obtain a path for the library to write to. Its
    // owner stays in files_, which keeps it alive beyond this call for finish() to read.
    files_.emplace_back(std::make_unique<elf_builder::temp_file>(std::vector<uint8_t>{}));
    path_ = files_.back()->path();
    vexa *out = vexa_open_for_write(path_.c_str(), target);
    EXPECT_NE(out, nullptr);
    // The ASSERT macros work only in functions that return void, so this helper records the
    // failure with EXPECT and hands the null back for the caller to assert on.
    if (out == nullptr) return nullptr;
    EXPECT_TRUE(vexa_assign_format(out, VEXA_FORMAT_OBJECT));
    return out;
  }
  // Closes (writes) the output and reads it back.
  vexa *finish(vexa *out, raw_file *raw, bool is64, bool big) {
    // Closing is what produces the file, so the bytes are read after it. The handle must not be
    // used from here on; the tests go on with the one returned below.
    EXPECT_TRUE(vexa_close_handle(out)) << vexa_error_text(vexa_last_error());
    std::vector<uint8_t> bytes = slurp(path_.c_str());
    // raw receives its own copy of the bytes, so the raw checks do not depend on what the library
    // does with the reopened handle.
    if (raw != nullptr) *raw = raw_file{bytes, is64, big};
    return open(bytes);
  }
  vexa_section *section(vexa *out, const char *name, vexa_section_flags flags, uint64_t size,
                        unsigned align, uint64_t vma = 0) {
    vexa_section *s = vexa_add_new_section_flags(out, name, flags);
    EXPECT_NE(s, nullptr);
    s->size = size;
    // The alignment is a power of two given by its exponent: 2 means 4 bytes, 4 means 16, and 0
    // means no alignment beyond a byte.
    s->align_log2 = align;
    // Load address and address are kept equal, which is why the program headers checked later have
    // the same vaddr and paddr. The default of 0 suits relocatable objects.
    s->address = s->load_address = vma;
    return s;
  }
  vexa_symbol *symbol(vexa *out, const char *name, vexa_section *sec, uint64_t value,
                      vexa_symbol_flags flags) {
    // Makes the symbol through the target, so it has the form that target's writer expects. It is
    // not part of the output until it is listed in vexa_install_symbol_table(). The value is
    // relative to the section, except for a common symbol, where it is the size.
    vexa_symbol *s = out->target->new_symbol(out);
    // Stores the pointer, not a copy, so the string has to last until the output is written. The
    // tests pass literals.
    s->name = name;
    s->section = sec;
    s->value = value;
    s->flags = flags;
    return s;
  }
  // The executable of the layout tests: text and a note in a read-only
  // load with the headers, data and bss in a writable one, a stack request.
  void build_executable(vexa *out) {
  ASSERT_TRUE(out->target->set_machine(out, VEXA_ARCH_RISCV, 0));
  // EXEC_P turns the output from a relocatable object into an ET_EXEC file, and D_PAGED asks for
  // the paged layout in which file offsets and addresses agree modulo the page size.
  out->file_flags |= EXEC_P | D_PAGED;
  out->entry_address = 0x10120;
  // Four program headers of 56 bytes after the 64-byte header: 0x120.
  vexa_section *text =
      section(out, ".text", ALLOC | LOAD | CONTENTS | CODE | READONLY, 0x10, 2, 0x10120);
  vexa_section *note =
      section(out, ".note.test", ALLOC | LOAD | CONTENTS | READONLY, 0x18, 2, 0x10130);
  // The note ends at 0x10130 + 0x18 = 0x10148. Placing .data at 0x11148, one page higher with the
  // same offset inside the page, lets it follow at file offset 0x148 without padding, yet be
  // mapped on a page of its own with write permission.
  vexa_section *data = section(out, ".data", kData, 8, 3, 0x11148);
  // Starts where .data ends, 0x11148 + 8, so the writable segment can cover it just by having a
  // memory size larger than its file size.
  vexa_section *bss = section(out, ".bss", kBss, 0x20, 3, 0x11150);
  ASSERT_TRUE(text && note && data && bss);
  // The type has to be set by hand, since the section flags have no way to say "note": ALLOC with
  // LOAD alone would yield SHT_PROGBITS, and the note segment expected later depends on the type.
  elf_section_data_of(note)->this_hdr.sh_type = SHT_NOTE;
  // This is the stack request: it leads to a PT_GNU_STACK header that is readable and writable but
  // not executable.
  elf_tdata(out)->output->stack_flags = PF_R | PF_W;
  vexa_symbol *start = symbol(out, "_start", text, 0, SYM_GLOBAL | SYM_FUNCTION);
  // The list ends in a null pointer that the count passed next does not include.
  vexa_symbol *syms[] = {start, nullptr};
  ASSERT_TRUE(vexa_install_symbol_table(out, syms, 1));
  // Sized for the note, the largest of the three sections with contents; the others use a prefix
  // of it. .bss gets no bytes.
  std::vector<uint8_t> fill(0x18, 0x5a);
  ASSERT_TRUE(vexa_section_store_contents(out, text, fill.data(), 0, 0x10));
  ASSERT_TRUE(vexa_section_store_contents(out, note, fill.data(), 0, 0x18));
  ASSERT_TRUE(vexa_section_store_contents(out, data, fill.data(), 0, 8));

  }
  std::string path_;
};


// Covers both classes in both byte orders. The big-endian rows use generic vectors without a
// machine, so for them the test also checks that nothing specific to RISC-V is needed.
const vector_case kCases[] = {
    {"elf32-littleriscv", false, false, true},
    {"elf64-littleriscv", true, false, true},
    {"elf64-big", true, true, false},
    {"elf32-big", false, true, false},
};

class ElfWriteObject : public ElfWrite, public ::testing::WithParamInterface<vector_case> {};

// A relocatable object with locals, a file symbol, globals, a common and
// undefined symbols, three kinds of section and (on RISC-V) relocations.
TEST_P(ElfWriteObject, RelocatableReadsBack) {
  const vector_case c = GetParam();
  vexa *out = create(c.target);
  ASSERT_NE(out, nullptr);
  if (c.riscv) {
    // Has to come before howto_by_name() is used for RISC-V names. The generic vectors skip it and
    // keep machine number 0.
    ASSERT_TRUE(out->target->set_machine(out, VEXA_ARCH_RISCV, 0));
  }
  vexa_section *text = section(out, ".text", c.riscv ? kText : kText & ~RELOC, 16, 2);
  vexa_section *data = section(out, ".data", kData, 8, 3);
  vexa_section *bss = section(out, ".bss", kBss, 64, 4);
  ASSERT_TRUE(text && data && bss);

  // The symbols are listed with locals and globals mixed on purpose. ELF wants all locals first,
  // so main, given before loop, has to end up after it; the order check further down proves that
  // the writer sorts.
  vexa_symbol *file = symbol(out, "a.c", vexa_abs_section, 0, SYM_LOCAL | SYM_FILE_NAME);
  vexa_symbol *main_sym = symbol(out, "main", text, 4, SYM_GLOBAL | SYM_FUNCTION);
  vexa_symbol *label = symbol(out, "loop", text, 8, SYM_LOCAL);
  vexa_symbol *common = symbol(out, "buf", vexa_com_section, 40, SYM_GLOBAL);
  // Has no binding flag at all. Being undefined is enough for the writer to place it among the
  // globals.
  vexa_symbol *ext = symbol(out, "ext", vexa_und_section, 0, 0);
  vexa_symbol *weak = symbol(out, "maybe", vexa_und_section, 0, SYM_WEAK);
  vexa_symbol *counter = symbol(out, "counter", data, 0, SYM_LOCAL | SYM_DATA_OBJECT);
  vexa_symbol *syms[] = {file, main_sym, label, common, ext, weak, counter, nullptr};
  ASSERT_TRUE(vexa_install_symbol_table(out, syms, 7));

  vexa_reloc r1{}, r2{};
  // A relocation points at a slot of syms, not at the symbol itself, and the section points at
  // this array. syms, r1, r2 and relocs must therefore all stay in scope until finish() has
  // written the file.
  vexa_reloc *relocs[] = {&r1, &r2};
  if (c.riscv) {
    r1 = {&syms[4], 0, 0, out->target->howto_by_name(out, "R_RISCV_CALL_PLT")};
    // The negative addend checks that the sign survives in both classes, where the stored field is
    // 4 or 8 bytes wide.
    r2 = {&syms[1], 8, -4, out->target->howto_by_name(out, "R_RISCV_32")};
    ASSERT_NE(r1.howto_ref, nullptr);
    ASSERT_NE(r2.howto_ref, nullptr);
    text->out_relocs = relocs;
    text->num_relocs = 2;
    // The file-level flag is set by hand along with the section's list and count; attaching
    // relocations to a section is a plain assignment that does not touch it.
    out->file_flags |= HAS_RELOC;
  }
  const uint8_t text_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(vexa_section_store_contents(out, text, text_bytes, 0, 16));
  const uint8_t data_bytes[8] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x11, 0x22};
  ASSERT_TRUE(vexa_section_store_contents(out, data, data_bytes, 0, 8));

  raw_file raw;
  vexa *in = finish(out, &raw, c.is64, c.big);
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(in->target->target_name, c.target);

  // File header: ET_REL, no program headers, the header table aligned to
  // the class's file alignment.
  EXPECT_EQ(raw.get_at(16, 2), ET_REL);
  EXPECT_EQ(raw.phoff(), 0u);
  EXPECT_EQ(raw.phnum(), 0u);
  EXPECT_EQ(raw.shoff() % (c.is64 ? 8 : 4), 0u);
  // 243 is EM_RISCV. The generic vectors write 0, EM_NONE.
  EXPECT_EQ(raw.get_at(18, 2), c.riscv ? 243u : 0u);

  // Section order: each section followed by its relocation section, then
  // .symtab, .strtab, .shstrtab.
  std::vector<std::string> names;
  for (uint32_t i = 1; i < raw.shnum(); ++i) names.push_back(raw.name_of(i));
  std::vector<std::string> expected =
      c.riscv ? std::vector<std::string>{".text", ".rela.text", ".data", ".bss", ".symtab",
                                         ".strtab", ".shstrtab"}
              : std::vector<std::string>{".text", ".data", ".bss", ".symtab", ".strtab",
                                         ".shstrtab"};
  EXPECT_EQ(names, expected);
  // The name table is the last section, so its index is one less than the count, which includes
  // the null header.
  EXPECT_EQ(raw.shstrndx(), raw.shnum() - 1);

  raw_shdr t = raw.shdr(raw.find(".text"));
  EXPECT_EQ(t.type, SHT_PROGBITS);
  EXPECT_EQ(t.flags, uint64_t{SHF_ALLOC | SHF_EXECINSTR});
  EXPECT_EQ(t.size, 16u);
  EXPECT_EQ(t.align, 4u);
  EXPECT_EQ(t.offset % 4, 0u);
  EXPECT_EQ(0, std::memcmp(raw.bytes.data() + t.offset, text_bytes, 16));
  raw_shdr d = raw.shdr(raw.find(".data"));
  // SHF_WRITE appears because kData lacks READONLY.
  EXPECT_EQ(d.flags, uint64_t{SHF_ALLOC | SHF_WRITE});
  EXPECT_EQ(d.offset % 8, 0u);
  EXPECT_EQ(0, std::memcmp(raw.bytes.data() + d.offset, data_bytes, 8));
  raw_shdr b = raw.shdr(raw.find(".bss"));
  // A NOBITS section records its size of 64 but takes up no file bytes, so its contents are not
  // compared. The alignment of 16 comes from the exponent 4.
  EXPECT_EQ(b.type, SHT_NOBITS);
  EXPECT_EQ(b.size, 64u);
  EXPECT_EQ(b.align, 16u);

  raw_shdr st = raw.shdr(raw.find(".symtab"));
  EXPECT_EQ(st.type, SHT_SYMTAB);
  // The link is how a reader finds the strings for this symbol table; a wrong index would make the
  // names below come out wrong.
  EXPECT_EQ(st.link, raw.find(".strtab"));
  EXPECT_EQ(st.entsize, c.is64 ? 24u : 16u);
  EXPECT_EQ(st.align, c.is64 ? 8u : 4u);
  // null, a.c, loop, counter, three section symbols; then the globals.
  EXPECT_EQ(st.info, 7u);
  EXPECT_EQ(st.size, (7u + 4u) * st.entsize);

  // Symbols read back through the library.
  int32_t bytes = in->target->symbol_table_bytes(in);
  ASSERT_GT(bytes, 0);
  // symbol_table_bytes() answers in bytes of pointers, so the division turns it into a number of
  // slots. One more is added as a spare.
  std::vector<vexa_symbol *> table(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
  int32_t count = in->target->read_symbol_table(in, table.data());
  // The file holds 11 entries, but the null one is not handed out, so library positions are one
  // lower than ELF symbol indexes.
  ASSERT_EQ(count, 10);
  std::vector<std::string> order;
  for (int32_t i = 0; i < count; ++i) order.push_back(table[i]->name);
  // Within the locals and within the globals the order given to the writer is kept, with the
  // section symbols placed between the two groups. Section symbols read back under the names of
  // their sections.
  EXPECT_EQ(order, (std::vector<std::string>{"a.c", "loop", "counter", ".text", ".data",
                                             ".bss", "main", "buf", "ext", "maybe"}));
  // A map works here because no two of the ten names are equal.
  std::map<std::string, vexa_symbol *> by_name;
  for (int32_t i = 0; i < count; ++i) by_name[table[i]->name] = table[i];
  EXPECT_NE(by_name["a.c"]->flags & SYM_FILE_NAME, 0u);
  EXPECT_EQ(by_name["main"]->value, 4u);
  EXPECT_NE(by_name["main"]->flags & SYM_FUNCTION, 0u);
  EXPECT_NE(by_name["main"]->flags & SYM_GLOBAL, 0u);
  EXPECT_STREQ(by_name["main"]->section->name, ".text");
  EXPECT_EQ(by_name["loop"]->value, 8u);
  EXPECT_NE(by_name["loop"]->flags & SYM_LOCAL, 0u);
  EXPECT_STREQ(by_name["counter"]->section->name, ".data");
  EXPECT_TRUE(vexa_is_com_section(by_name["buf"]->section));
  EXPECT_EQ(by_name["buf"]->value, 40u);  // a common symbol's value is its size
  EXPECT_TRUE(vexa_is_und_section(by_name["ext"]->section));
  EXPECT_NE(by_name["maybe"]->flags & SYM_WEAK, 0u);
  // The common's st_value is its alignment: 16 for a size of 40.
  size_t buf_at = st.offset + 8 * st.entsize;
  EXPECT_EQ(raw.get_at(buf_at + (c.is64 ? 8 : 4), c.is64 ? 8 : 4), 16u);
  EXPECT_EQ(raw.get_at(buf_at + (c.is64 ? 6 : 14), 2), SHN_COMMON);

  if (c.riscv) {
    raw_shdr rh = raw.shdr(raw.find(".rela.text"));
    EXPECT_EQ(rh.type, SHT_RELA);
    // A relocation section names two others: sh_link is the symbol table its records index, and
    // sh_info the section they apply to. SHF_INFO_LINK marks sh_info as a section index.
    EXPECT_EQ(rh.link, raw.find(".symtab"));
    EXPECT_EQ(rh.info, raw.find(".text"));
    EXPECT_EQ(rh.flags, uint64_t{SHF_INFO_LINK});
    EXPECT_EQ(rh.entsize, c.is64 ? 24u : 12u);
    // Two records, each made of offset, info and addend: three fields of 8 bytes, or of 4 in the
    // 32-bit class.
    EXPECT_EQ(rh.size, 2 * rh.entsize);
    vexa_section *rtext = vexa_find_section_named(in, ".text");
    std::vector<vexa_reloc *> rel(8);
    // Takes the symbol table read above, since the records returned refer to its entries. That
    // table has to be filled before this call and outlive the use of rel.
    ASSERT_EQ(in->target->read_relocs(in, rtext, rel.data(), table.data()), 2);
    EXPECT_EQ(rel[0]->site, 0u);
    EXPECT_STREQ((*rel[0]->symbol_ref)->name, "ext");
    EXPECT_STREQ(rel[0]->howto_ref->reloc_name, "R_RISCV_CALL_PLT");
    EXPECT_EQ(rel[1]->site, 8u);
    // With RELA the addend is stored in the record, so it comes back without a look at the
    // section's bytes.
    EXPECT_EQ(rel[1]->addend_value, -4);
    EXPECT_STREQ((*rel[1]->symbol_ref)->name, "main");
    EXPECT_STREQ(rel[1]->howto_ref->reloc_name, "R_RISCV_32");
    EXPECT_NE(in->file_flags & HAS_RELOC, 0u);
  } else {
    EXPECT_EQ(in->file_flags & HAS_RELOC, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, ElfWriteObject, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<vector_case> &info) {
                           // Test names may hold only letters, digits and underscores, so the dash
                           // is replaced: elf32-big becomes elf32_big.
                           std::string n = info.param.target;
                           for (char &ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// The smallest object: one 4-byte section, no symbols. Every byte of the
// file header and the section headers is fixed by the layout.
TEST_F(ElfWrite, SmallestObjectBytes) {
  // No machine is set and no symbol installed, so the output has neither a machine number nor a
  // symbol and string table; just .text and the section name table remain.
  vexa *out = create("elf32-little");
  ASSERT_NE(out, nullptr);
  vexa_section *text = section(out, ".text", ALLOC | LOAD | CONTENTS | CODE | READONLY, 4, 2);
  const uint8_t insn[4] = {0x13, 0, 0, 0};
  ASSERT_TRUE(vexa_section_store_contents(out, text, insn, 0, 4));
  raw_file raw;
  vexa *in = finish(out, &raw, false, false);
  ASSERT_NE(in, nullptr);
  // 52 header bytes, .text at 52, ".shstrtab" holding "", ".text" and
  // ".shstrtab" (17 bytes) at 56, the header table at 76 (4-aligned).
  ASSERT_EQ(raw.bytes.size(), 76u + 3 * 40);
  // After the magic number come class 1 for 32-bit, data 1 for little-endian and version 1. The
  // OS/ABI byte and the padding are zero.
  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(raw.bytes.data(), ident, 16));
  EXPECT_EQ(raw.get_at(16, 2), ET_REL);
  EXPECT_EQ(raw.get_at(18, 2), 0u);
  EXPECT_EQ(raw.get_at(20, 4), 1u);
  EXPECT_EQ(raw.get_at(24, 4), 0u);  // entry
  EXPECT_EQ(raw.get_at(28, 4), 0u);  // phoff
  EXPECT_EQ(raw.get_at(32, 4), 76u);
  EXPECT_EQ(raw.get_at(36, 4), 0u);
  // From here on come the header's 16-bit fields: its own size, entry size and count of program
  // headers, then entry size and count of section headers and the name table's index. Without
  // program headers their entry size is written as 0 too, while the executable test finds 56
  // there.
  EXPECT_EQ(raw.get_at(40, 2), 52u);
  EXPECT_EQ(raw.get_at(42, 2), 0u);
  EXPECT_EQ(raw.get_at(44, 2), 0u);
  EXPECT_EQ(raw.get_at(46, 2), 40u);
  EXPECT_EQ(raw.get_at(48, 2), 3u);
  EXPECT_EQ(raw.get_at(50, 2), 2u);
  EXPECT_EQ(0, std::memcmp(raw.bytes.data() + 52, insn, 4));
  // The null header is all zero here because the counts fit their fields. ExtendedNumbering shows
  // the case where it carries values.
  raw_shdr null = raw.shdr(0);
  EXPECT_EQ(null.type, 0u);
  EXPECT_EQ(null.size, 0u);
  EXPECT_EQ(null.offset, 0u);
  raw_shdr t = raw.shdr(1);
  EXPECT_EQ(raw.name_of(1), ".text");
  EXPECT_EQ(t.type, SHT_PROGBITS);
  EXPECT_EQ(t.flags, uint64_t{SHF_ALLOC | SHF_EXECINSTR});
  EXPECT_EQ(t.offset, 52u);
  EXPECT_EQ(t.size, 4u);
  EXPECT_EQ(t.align, 4u);
  raw_shdr s = raw.shdr(2);
  EXPECT_EQ(raw.name_of(2), ".shstrtab");
  EXPECT_EQ(s.type, SHT_STRTAB);
  EXPECT_EQ(s.offset, 56u);
  // One byte for the empty name, 6 for ".text" and 10 for ".shstrtab", each with its NUL, make 17.
  EXPECT_EQ(s.size, 17u);
  EXPECT_EQ(s.align, 1u);
  // Offset 0 of a string table must be an empty string, since a name field of 0 means no name.
  EXPECT_EQ(raw.bytes[56], 0);
  // Relocation-free objects that had HAS_RELOC lose it.
  EXPECT_EQ(in->file_flags & HAS_RELOC, 0u);
}

// A section group of two members, each with relocations, made the way an
// assembler makes it (contents present): the words are the flag word, then
// for the last member first its own index and its RELA index.
TEST_F(ElfWrite, GroupContents) {
  vexa *out = create("elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->target->set_machine(out, VEXA_ARCH_RISCV, 0));
  // Five words of 4 bytes make 20: the flag word and two indexes for each of the two members.
  // LINK_ONCE is what turns the flag word into GRP_COMDAT.
  vexa_section *group = section(out, ".group", GROUP | CONTENTS | READONLY | LINK_ONCE, 20, 2);
  vexa_section *a = section(out, ".text.f", kText, 4, 2);
  vexa_section *b = section(out, ".data.f", kData | RELOC, 8, 3);
  // Zeroed space from the handle's own pool. The test leaves it blank, so the words checked below
  // must come from the writer.
  group->contents = static_cast<uint8_t *>(vexa_pool_zalloc(out, 20));
  vexa_symbol *sig = symbol(out, "f", a, 0, SYM_GLOBAL | SYM_FUNCTION);
  vexa_symbol *syms[] = {sig, nullptr};
  ASSERT_TRUE(vexa_install_symbol_table(out, syms, 1));
  elf_section_data *gd = elf_section_data_of(group);
  // The signature symbol identifies the group. The writer turns this pointer into a symbol index
  // for sh_info.
  gd->group.id = sig;
  // The group section points at its first member, and the members form a ring, a to b and back to
  // a. Each member also needs the name and a link back to the group section, set in the loop.
  gd->next_in_group = a;
  for (vexa_section *m : {a, b}) {
    elf_section_data_of(m)->group.name = "f";
    elf_section_data_of(m)->group_section = group;
  }
  elf_section_data_of(a)->next_in_group = b;
  elf_section_data_of(b)->next_in_group = a;
  vexa_reloc ra{&syms[0], 0, 0, out->target->howto_by_name(out, "R_RISCV_32")};
  vexa_reloc rb{&syms[0], 0, 0, out->target->howto_by_name(out, "R_RISCV_64")};
  vexa_reloc *la[] = {&ra};
  vexa_reloc *lb[] = {&rb};
  a->out_relocs = la;
  a->num_relocs = 1;
  b->out_relocs = lb;
  b->num_relocs = 1;
  out->file_flags |= HAS_RELOC;
  raw_file raw;
  vexa *in = finish(out, &raw, true, false);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(raw.name_of(1), ".group");  // groups come first
  raw_shdr g = raw.shdr(1);
  EXPECT_EQ(g.type, SHT_GROUP);
  EXPECT_EQ(g.flags, 0u);
  EXPECT_EQ(g.entsize, 4u);
  EXPECT_EQ(g.link, raw.find(".symtab"));
  ASSERT_EQ(g.size, 20u);
  // The raw indexes are looked up first and then pinned to 2 to 5, so a mismatch in the word list
  // can be told apart from a changed section order.
  uint32_t ia = raw.find(".text.f"), iar = raw.find(".rela.text.f");
  uint32_t ib = raw.find(".data.f"), ibr = raw.find(".rela.data.f");
  EXPECT_EQ(ia, 2u);
  EXPECT_EQ(iar, 3u);
  EXPECT_EQ(ib, 4u);
  EXPECT_EQ(ibr, 5u);
  std::vector<uint64_t> words;
  for (int k = 0; k < 5; ++k) words.push_back(raw.get_at(g.offset + 4 * k, 4));
  // With b as the last member the five words come out as GRP_COMDAT, 4, 5, 2, 3: the members run
  // backwards, but within a member the section comes before its relocations.
  EXPECT_EQ(words, (std::vector<uint64_t>{GRP_COMDAT, ib, ibr, ia, iar}));
  // sh_info names the signature symbol "f".
  raw_shdr st = raw.shdr(raw.find(".symtab"));
  raw_shdr strs = raw.shdr(raw.find(".strtab"));
  // For a group sh_info is a symbol index, so the entry is at that many entry sizes into .symtab.
  // Its first 4 bytes are the name's offset in .strtab in either class.
  uint64_t name = raw.get_at(st.offset + g.info * st.entsize, 4);
  EXPECT_STREQ(reinterpret_cast<const char *>(raw.bytes.data() + strs.offset + name), "f");
  EXPECT_NE(raw.shdr(ia).flags & SHF_GROUP, 0u);
  // The relocation section must be flagged as well, because it is listed in the group and would
  // have to be dropped along with its member.
  EXPECT_NE(raw.shdr(iar).flags & SHF_GROUP, 0u);
  // The library reads the group back: both members name the signature.
  vexa_section *ra_in = vexa_find_section_named(in, ".text.f");
  ASSERT_NE(ra_in, nullptr);
  EXPECT_STREQ(vexa_elf_group_signature(in, ra_in), "f");
}

// A REL section when the section does not use RELA: ".rel" + name, the
// class's REL entry size and r_info packing.
TEST_F(ElfWrite, RelRecords) {
  for (const char *target : {"elf32-littleriscv", "elf64-littleriscv"}) {
    // Derived from the name, so that raw_file decodes with the class this round writes.
    const bool is64 = std::strstr(target, "64") != nullptr;
    vexa *out = create(target);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->target->set_machine(out, VEXA_ARCH_RISCV, 0));
    vexa_section *text = section(out, ".text", kText, 8, 2);
    // Turns off the RELA form that the other RISC-V tests get without asking. A REL record has no
    // addend field, and the relocation here has an addend of 0.
    text->uses_rela = 0;
    vexa_symbol *f = symbol(out, "f", vexa_und_section, 0, 0);
    vexa_symbol *syms[] = {f, nullptr};
    ASSERT_TRUE(vexa_install_symbol_table(out, syms, 1));
    vexa_reloc r{&syms[0], 4, 0, out->target->howto_by_name(out, "R_RISCV_32")};
    vexa_reloc *list[] = {&r};
    text->out_relocs = list;
    text->num_relocs = 1;
    out->file_flags |= HAS_RELOC;
    raw_file raw;
    // The returned handle is not needed, since the checks below look at the raw bytes alone.
    // finish() itself still reports a failed close.
    finish(out, &raw, is64, false);
    uint32_t ri = raw.find(".rel.text");
    ASSERT_NE(ri, 0u) << target;
    raw_shdr rh = raw.shdr(ri);
    EXPECT_EQ(rh.type, SHT_REL);
    // Two fields per record, offset and info, of 4 or 8 bytes each. With one relocation the
    // section size equals the entry size.
    EXPECT_EQ(rh.entsize, is64 ? 16u : 8u);
    EXPECT_EQ(rh.size, rh.entsize);
    // null, section symbol of .text, then f: f is symbol 2, type 1 (R_RISCV_32).
    EXPECT_EQ(raw.get_at(rh.offset, is64 ? 8 : 4), 4u);
    // The symbol index sits above the type: shifted by 32 in the 64-bit class, 0x200000001, and by
    // 8 in the 32-bit one, 0x201.
    EXPECT_EQ(raw.get_at(rh.offset + (is64 ? 8 : 4), is64 ? 8 : 4),
              is64 ? (uint64_t{2} << 32 | 1) : (2u << 8 | 1));
  }
}

// An executable with program headers: a read-only load with the headers,
// a writable load with .data and .bss, a note segment and a stack segment.
TEST_F(ElfWrite, ExecutableLayout) {
  vexa *out = create("elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  build_executable(out);
  raw_file raw;
  vexa *in = finish(out, &raw, true, false);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(raw.get_at(16, 2), ET_EXEC);
  EXPECT_EQ(raw.get_at(24, 8), 0x10120u);
  EXPECT_EQ(raw.phoff(), 64u);
  // Entry size of a program header. read_ph relies on it and on the offset of 64 checked just
  // above.
  EXPECT_EQ(raw.get_at(54, 2), 56u);
  ASSERT_EQ(raw.phnum(), 4u);
  // The members follow the 64-bit layout, where flags come right after the type, so this reader
  // does not suit 32-bit files. The defaulted comparison checks all eight fields at once.
  struct ph {
    uint32_t type, flags;
    uint64_t offset, vaddr, paddr, filesz, memsz, align;
    bool operator==(const ph &) const = default;
  };
  auto read_ph = [&](int i) {
    size_t at = 64 + 56 * static_cast<size_t>(i);
    return ph{static_cast<uint32_t>(raw.get_at(at, 4)), static_cast<uint32_t>(raw.get_at(at + 4, 4)),
              raw.get_at(at + 8, 8), raw.get_at(at + 16, 8), raw.get_at(at + 24, 8),
              raw.get_at(at + 32, 8), raw.get_at(at + 40, 8), raw.get_at(at + 48, 8)};
  };
  // The first load starts at file offset 0, so it maps the headers too: 0x120 of headers, 0x10 of
  // text and 0x18 of note add up to 0x148.
  EXPECT_EQ(read_ph(0), (ph{PT_LOAD, PF_R | PF_X, 0, 0x10000, 0x10000, 0x148, 0x148, 0x1000}));
  // The file size is the 8 bytes of .data and the memory size adds the 0x20 of .bss: 0x28. Offset
  // 0x148 and address 0x11148 agree modulo 0x1000, as a mapping by pages requires.
  EXPECT_EQ(read_ph(1),
            (ph{PT_LOAD, PF_R | PF_W, 0x148, 0x11148, 0x11148, 8, 0x28, 0x1000}));
  // The note lies inside the first load as well; this header only points at it, with the section's
  // own alignment of 4.
  EXPECT_EQ(read_ph(2), (ph{PT_NOTE, PF_R, 0x130, 0x10130, 0x10130, 0x18, 0x18, 4}));
  // The RISC-V back end asks for a 16-byte aligned stack.
  EXPECT_EQ(read_ph(3), (ph{PT_GNU_STACK, PF_R | PF_W, 0, 0, 0, 0, 0, 16}));
  // Sections sit at offsets congruent to their addresses modulo the page.
  EXPECT_EQ(raw.shdr(raw.find(".text")).offset, 0x120u);
  EXPECT_EQ(raw.shdr(raw.find(".note.test")).offset, 0x130u);
  EXPECT_EQ(raw.shdr(raw.find(".note.test")).type, SHT_NOTE);
  EXPECT_EQ(raw.shdr(raw.find(".data")).offset, 0x148u);
  EXPECT_EQ(raw.shdr(raw.find(".bss")).type, SHT_NOBITS);
  // A symbol of an executable holds its address.
  raw_shdr st = raw.shdr(raw.find(".symtab"));
  // _start is the one global, so it is the last entry. It was given value 0 relative to .text,
  // which is at 0x10120.
  uint64_t last = st.offset + (st.size - st.entsize);
  EXPECT_EQ(raw.get_at(last + 8, 8), 0x10120u);
  // Read back: the library sees the same segments.
  elf_file_data *td = elf_tdata(in);
  ASSERT_EQ(td->header.e_phnum, 4u);
  EXPECT_EQ(td->segment_headers[1].p_vaddr, 0x11148u);
  vexa_section *rd = vexa_find_section_named(in, ".data");
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->address, 0x11148u);
  EXPECT_EQ(rd->load_address, 0x11148u);

  // The dumper's print of the program headers.
  char *text_out = nullptr;
  size_t length = 0;
  // The stream grows a buffer by itself; pointer and length are dependable only after a flush or a
  // close, so fclose comes before they are read. The buffer then belongs to the caller, hence the
  // copy into a string and the free.
  FILE *mem = open_memstream(&text_out, &length);
  ASSERT_TRUE(in->target->print_file_private(in, mem));
  std::fclose(mem);
  std::string printed(text_out, length);
  free(text_out);
  // The alignment is printed as a power of two, so 0x1000 appears as 2**12, the note's 4 as 2**2
  // and the stack's 16 as 2**4. Flags use a dash for each missing permission.
  EXPECT_EQ(printed,
            "\nProgram Header:\n"
            "    LOAD off    0x0000000000000000 vaddr 0x0000000000010000 paddr "
            "0x0000000000010000 align 2**12\n"
            "         filesz 0x0000000000000148 memsz 0x0000000000000148 flags r-x\n"
            "    LOAD off    0x0000000000000148 vaddr 0x0000000000011148 paddr "
            "0x0000000000011148 align 2**12\n"
            "         filesz 0x0000000000000008 memsz 0x0000000000000028 flags rw-\n"
            "    NOTE off    0x0000000000000130 vaddr 0x0000000000010130 paddr "
            "0x0000000000010130 align 2**2\n"
            "         filesz 0x0000000000000018 memsz 0x0000000000000018 flags r--\n"
            "   STACK off    0x0000000000000000 vaddr 0x0000000000000000 paddr "
            "0x0000000000000000 align 2**4\n"
            "         filesz 0x0000000000000000 memsz 0x0000000000000000 flags rw-\n");
}

// More sections than the 16-bit fields hold: e_shnum 0 with the count in
// section header 0, e_shstrndx SHN_XINDEX with the index in sh_link, and an
// extension table right after the symbol table.
TEST_F(ElfWrite, ExtendedNumbering) {
  vexa *out = create("elf32-little");
  ASSERT_NE(out, nullptr);
  // 65280 is 0xff00, where the reserved section indexes begin. The last section gets exactly this
  // index, so it is the smallest count for which a symbol in that section needs the extension
  // table.
  constexpr uint32_t kSections = 65280;
  // Sized in advance so the strings stay in place. Growing the vector would move short strings,
  // whose characters live inside the object, and the pointers taken with c_str() would dangle.
  std::vector<std::string> names(kSections);
  vexa_section *last = nullptr;
  for (uint32_t i = 0; i < kSections; ++i) {
    names[i] = ".s" + std::to_string(i);
    // The sections stay empty and without ALLOC, so the file is mostly headers and symbols in
    // spite of their number.
    last = vexa_add_new_section_flags(out, names[i].c_str(), CONTENTS | READONLY);
    ASSERT_NE(last, nullptr);
  }
  vexa_symbol *x = symbol(out, "x", last, 0, SYM_GLOBAL);
  vexa_symbol *syms[] = {x, nullptr};
  ASSERT_TRUE(vexa_install_symbol_table(out, syms, 1));
  raw_file raw;
  vexa *in = finish(out, &raw, false, false);
  EXPECT_EQ(raw.shnum_field(), 0u);
  EXPECT_EQ(raw.shstrndx_field(), 0xffffu);
  // 65280 sections, .symtab, .symtab_shndx, .strtab, .shstrtab and the null.
  EXPECT_EQ(raw.shnum(), kSections + 5);
  // The index of the last header, one below the count. Together with the count it shows that both
  // values moved into header 0 intact.
  EXPECT_EQ(raw.shstrndx(), kSections + 4);
  EXPECT_EQ(raw.name_of(kSections + 1), ".symtab");
  EXPECT_EQ(raw.name_of(kSections + 2), ".symtab_shndx");
  EXPECT_EQ(raw.name_of(kSections + 3), ".strtab");
  raw_shdr x_hdr = raw.shdr(kSections + 2);
  EXPECT_EQ(x_hdr.type, SHT_SYMTAB_SHNDX);
  // The extension table belongs to one symbol table and names it through sh_link.
  EXPECT_EQ(x_hdr.link, kSections + 1);
  EXPECT_EQ(x_hdr.entsize, 4u);
  // "x" is the last symbol; its section index lives in the extension table.
  raw_shdr st = raw.shdr(kSections + 1);
  uint64_t count = st.size / st.entsize;
  // The null entry, a section symbol for each section, and x.
  EXPECT_EQ(count, 1u + kSections + 1);
  uint64_t x_at = st.offset + (count - 1) * st.entsize;
  EXPECT_EQ(raw.get_at(x_at + 14, 2), SHN_XINDEX);
  // The table runs parallel to .symtab with one 4-byte word per symbol, so the position of x gives
  // the offset. The word holds 65280, the index that the 16-bit field could only mark as
  // SHN_XINDEX.
  EXPECT_EQ(raw.get_at(x_hdr.offset + 4 * (count - 1), 4), kSections);
  ASSERT_NE(in, nullptr);
  // The symbol, string and extension tables are not counted as sections by the library, so the
  // number matches what was added.
  EXPECT_EQ(in->num_sections, kSections);
  int32_t bytes = in->target->symbol_table_bytes(in);
  std::vector<vexa_symbol *> table(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
  int32_t n = in->target->read_symbol_table(in, table.data());
  ASSERT_EQ(n, static_cast<int32_t>(kSections + 1));
  EXPECT_STREQ(table[n - 1]->name, "x");
  EXPECT_EQ(table[n - 1]->section->name, std::string(".s65279"));
}

// Read an object, copy its sections, symbols and relocations into a new
// output, write it and read it again: everything survives.
TEST_F(ElfWrite, RoundTripCopy) {
  // First object.
  vexa *out = create("elf64-littleriscv");
  // The two symbols are given global first, so the file lists them in the other order. The
  // relocation refers to the slot of "str" and has to follow it to its new index.
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->target->set_machine(out, VEXA_ARCH_RISCV, 0));
  vexa_section *text = section(out, ".text", kText, 8, 2);
  vexa_section *rodata = section(out, ".rodata", ALLOC | LOAD | CONTENTS | READONLY | DATA, 5, 0);
  vexa_symbol *g = symbol(out, "g", text, 4, SYM_GLOBAL | SYM_FUNCTION);
  vexa_symbol *s = symbol(out, "str", rodata, 0, SYM_LOCAL | SYM_DATA_OBJECT);
  vexa_symbol *syms[] = {g, s, nullptr};
  ASSERT_TRUE(vexa_install_symbol_table(out, syms, 2));
  vexa_reloc r{&syms[1], 0, 2, out->target->howto_by_name(out, "R_RISCV_HI20")};
  vexa_reloc *list[] = {&r};
  text->out_relocs = list;
  text->num_relocs = 1;
  out->file_flags |= HAS_RELOC;
  const uint8_t code[8] = {0x37, 5, 0, 0, 0x13, 5, 5, 0};
  ASSERT_TRUE(vexa_section_store_contents(out, text, code, 0, 8));
  ASSERT_TRUE(vexa_section_store_contents(out, rodata, "hello", 0, 5));
  raw_file first;
  vexa *in = finish(out, &first, true, false);
  ASSERT_NE(in, nullptr);

  // Copy.
  vexa *copy = create("elf64-littleriscv");
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->target->set_machine(copy, VEXA_ARCH_RISCV, 0));
  // Takes over just these two facts about the contents; the rest of the copy's file flags start
  // clear.
  copy->file_flags = in->file_flags & (HAS_RELOC | HAS_SYMS);
  // Sections are added in the order they are read, which keeps their indexes the same. The byte
  // comparison at the end depends on that.
  for (vexa_section *isec = in->first_section; isec != nullptr; isec = isec->next_section) {
    vexa_section *osec = vexa_add_new_section_flags(copy, isec->name, isec->flags);
    ASSERT_NE(osec, nullptr);
    osec->size = isec->size;
    osec->align_log2 = isec->align_log2;
    osec->address = isec->address;
    osec->load_address = isec->load_address;
    // Symbols read from the input still name the input's sections. This link and the offset of 0
    // tie them to a place in the copy.
    isec->out_section = osec;
    isec->offset_in_output = 0;
    ASSERT_TRUE(copy->target->copy_section_private(in, isec, copy, osec));
  }
  int32_t bytes = in->target->symbol_table_bytes(in);
  std::vector<vexa_symbol *> isyms(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
  int32_t count = in->target->read_symbol_table(in, isyms.data());
  ASSERT_GT(count, 0);
  // The table read back includes the section symbols added by the first write. As the two files
  // must match byte for byte, the second write may not add another set of them.
  ASSERT_TRUE(vexa_install_symbol_table(copy, isyms.data(), static_cast<uint32_t>(count)));
  vexa_section *itext = vexa_find_section_named(in, ".text");
  std::vector<vexa_reloc *> irel(4);
  ASSERT_EQ(in->target->read_relocs(in, itext, irel.data(), isyms.data()), 1);
  vexa_section *otext = itext->out_section;
  // The input's relocation records are reused as they are. They refer to isyms, so isyms, irel and
  // the input handle all have to live until the copy is finished.
  otext->out_relocs = irel.data();
  otext->num_relocs = 1;
  // A second pass, after all sections, symbols and relocations are in place, because writing
  // section bytes begins the output, as the output_begun check in a later test shows.
  for (vexa_section *isec = in->first_section; isec != nullptr; isec = isec->next_section) {
    if ((isec->flags & CONTENTS) == 0) continue;
    std::vector<uint8_t> buffer(isec->size);
    ASSERT_TRUE(vexa_section_fetch_contents(in, isec, buffer.data(), 0, isec->size));
    ASSERT_TRUE(
        vexa_section_store_contents(copy, isec->out_section, buffer.data(), 0, isec->size));
  }
  ASSERT_TRUE(copy->target->copy_file_private(in, copy));
  raw_file second;
  vexa *again = finish(copy, &second, true, false);
  ASSERT_NE(again, nullptr);

  // Same bytes where the layout is the same: the whole file.
  EXPECT_EQ(first.bytes, second.bytes);
  vexa_section *t2 = vexa_find_section_named(again, ".text");
  ASSERT_NE(t2, nullptr);
  std::vector<vexa_symbol *> syms2(16);
  // Needs the same count as the first reading, so a lost or doubled symbol is caught here. It also
  // fills syms2 before read_relocs() refers to it.
  ASSERT_EQ(again->target->read_symbol_table(again, syms2.data()), count);
  std::vector<vexa_reloc *> rel2(4);
  ASSERT_EQ(again->target->read_relocs(again, t2, rel2.data(), syms2.data()), 1);
  EXPECT_STREQ((*rel2[0]->symbol_ref)->name, "str");
  EXPECT_EQ(rel2[0]->addend_value, 2);
  EXPECT_STREQ(rel2[0]->howto_ref->reloc_name, "R_RISCV_HI20");
}

// Copying an executable whose loaded sections do not change keeps its
// program headers as they were.
TEST_F(ElfWrite, CopiedExecutableKeepsProgramHeaders) {
  vexa *out = create("elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  build_executable(out);
  raw_file first;
  vexa *in = finish(out, &first, true, false);
  ASSERT_NE(in, nullptr);
  vexa *copy = create("elf64-littleriscv");
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->target->set_machine(copy, VEXA_ARCH_RISCV, 0));
  // EXEC_P and D_PAGED come along here because the copy must be an executable with the same paged
  // layout. The entry address is a field of its own and is copied next.
  copy->file_flags = in->file_flags & (EXEC_P | D_PAGED | HAS_SYMS);
  copy->entry_address = in->entry_address;
  for (vexa_section *isec = in->first_section; isec != nullptr; isec = isec->next_section) {
    vexa_section *osec = vexa_add_new_section_flags(copy, isec->name, isec->flags);
    ASSERT_NE(osec, nullptr);
    osec->size = isec->size;
    osec->raw_size = isec->raw_size;
    osec->align_log2 = isec->align_log2;
    osec->address = isec->address;
    osec->load_address = isec->load_address;
    isec->out_section = osec;
    ASSERT_TRUE(copy->target->copy_section_private(in, isec, copy, osec));
  }
  // Called once each input section has its out_section, and before contents are stored. The
  // assertion after it checks that the call left a segment map on the copy, so that the layout can
  // start from the input's segments.
  ASSERT_TRUE(copy->target->copy_header_private(in, copy));
  ASSERT_NE(elf_tdata(copy)->output->segment_map, nullptr);
  for (vexa_section *isec = in->first_section; isec != nullptr; isec = isec->next_section) {
    if ((isec->flags & CONTENTS) == 0) continue;
    std::vector<uint8_t> buffer(isec->size);
    ASSERT_TRUE(vexa_section_fetch_contents(in, isec, buffer.data(), 0, isec->size));
    ASSERT_TRUE(
        vexa_section_store_contents(copy, isec->out_section, buffer.data(), 0, isec->size));
  }
  raw_file second;
  ASSERT_NE(finish(copy, &second, true, false), nullptr);
  // Asserted first, so that the fixed range compared below covers the whole header table in both
  // files.
  ASSERT_EQ(second.phnum(), first.phnum());
  // Compares 4 * 56 = 224 bytes from offset 64, the program header table. The copy is given no
  // symbol table, so the files as a whole are not expected to match.
  EXPECT_EQ(std::vector<uint8_t>(second.bytes.begin() + 64, second.bytes.begin() + 64 + 4 * 56),
            std::vector<uint8_t>(first.bytes.begin() + 64, first.bytes.begin() + 64 + 4 * 56));
}

// Small facts of one object: an indirect-function symbol makes the OS/ABI
// byte ELFOSABI_GNU, a common of 3 bytes is aligned to 4, and a section
// whose address is less aligned than asked gets the address's alignment.
TEST_F(ElfWrite, OsAbiCommonAlignmentAndAddressAlignment) {
  vexa *out = create("elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->target->set_machine(out, VEXA_ARCH_RISCV, 0));
  // Asks for 16-byte alignment at 0x1004. The lowest set bit of that address is 4, so the header
  // must say 4; claiming 16 would contradict the address.
  vexa_section *text = section(out, ".text", kText & ~RELOC, 8, 4, 0x1004);
  text->user_set_address = 1;
  vexa_symbol *f = symbol(out, "f", text, 0, SYM_GLOBAL | SYM_INDIRECT_FUNCTION);
  vexa_symbol *c = symbol(out, "c3", vexa_com_section, 3, SYM_GLOBAL);
  vexa_symbol *syms[] = {f, c, nullptr};
  ASSERT_TRUE(vexa_install_symbol_table(out, syms, 2));
  raw_file raw;
  ASSERT_NE(finish(out, &raw, true, false), nullptr);
  EXPECT_EQ(raw.bytes[EI_OSABI], 3);
  raw_shdr t = raw.shdr(raw.find(".text"));
  EXPECT_EQ(t.addr, 0x1004u);
  EXPECT_EQ(t.align, 4u);
  raw_shdr st = raw.shdr(raw.find(".symtab"));
  // Both symbols are global and keep their order, so c3 is the last entry and f the one before it.
  uint64_t last = st.offset + st.size - st.entsize;  // c3
  EXPECT_EQ(raw.get_at(last + 8, 8), 4u);
  // The size of 3 stays unrounded in st_size; only the alignment in st_value is rounded up to the
  // power of two. It is not rounded without end: the 40-byte common of the first test gets 16, not
  // 64.
  EXPECT_EQ(raw.get_at(last + 16, 8), 3u);
  uint64_t ifunc = last - st.entsize;
  // st_info packs the binding into the upper four bits and the type into the lower four: 1 and 10
  // make 0x1a.
  EXPECT_EQ(raw.bytes[ifunc + 4], (STB_GLOBAL << 4) | STT_GNU_IFUNC);
}

// A group whose only member is removed by the copier keeps just its flag
// word and is excluded.
TEST_F(ElfWrite, GroupOfRemovedMemberIsExcluded) {
  vexa *out = create("elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  // 8 bytes: the flag word and one index, as the member has no relocations.
  vexa_section *group = section(out, ".group", GROUP | CONTENTS | READONLY, 8, 2);
  vexa_section *member = section(out, ".text.g", kText & ~RELOC, 4, 2);
  group->contents = static_cast<uint8_t *>(vexa_pool_zalloc(out, 8));
  vexa_symbol *sig = symbol(out, "g", member, 0, SYM_GLOBAL);
  vexa_symbol *syms[] = {sig, nullptr};
  ASSERT_TRUE(vexa_install_symbol_table(out, syms, 1));
  elf_section_data_of(group)->group.id = sig;
  elf_section_data_of(group)->next_in_group = member;
  // A ring of one, so the member points at itself.
  elf_section_data_of(member)->next_in_group = member;
  elf_section_data_of(member)->group.name = "g";
  elf_section_data_of(member)->group_section = group;
  raw_file raw;
  vexa *in = finish(out, &raw, true, false);
  ASSERT_NE(in, nullptr);
  vexa *copy = create("elf64-littleriscv");
  ASSERT_NE(copy, nullptr);
  vexa_section *ig = vexa_find_section_named(in, ".group");
  ASSERT_NE(ig, nullptr);
  // Just the group section is added to the copy. Linking it through out_section while the member
  // has no such link is what makes the member count as removed.
  vexa_section *og = vexa_add_new_section_flags(copy, ".group", ig->flags);
  og->size = ig->size;
  ig->out_section = og;
  // The member is not copied: its output section stays none.
  ASSERT_TRUE(vexa_elf_drop_removed_group_members(in, nullptr));
  // Without the index of its one member, 4 of the 8 bytes would be left, the flag word alone. Such
  // a group has no use, so the size set above is brought down to 0 and the section is marked as
  // excluded.
  EXPECT_EQ(og->size, 0u);
  EXPECT_NE(og->flags & EXCLUDE, 0u);
  // Nothing is to be written for the copy, so its handle is closed before its temporary file goes.
  // That file is the last in files_ because the copy was the latest one created.
  vexa_close_without_writing(copy);
  files_.pop_back();
}

// Section-writing errors and header-size answers.
TEST_F(ElfWrite, SectionBytesAndHeaderSize) {
  vexa *out = create("elf32-littleriscv");
  ASSERT_NE(out, nullptr);
  vexa_section *text = section(out, ".text", ALLOC | LOAD | CONTENTS | CODE | READONLY, 4, 2);
  // The size of the 32-bit file header alone, as this object has no program headers.
  EXPECT_EQ(out->target->header_size(out, nullptr), 52);
  // Larger than the 4-byte section, so that the refused write of 4 bytes at offset 2, ending at 6,
  // is refused for the section's size and not for lack of source bytes.
  const uint8_t bytes[8] = {};
  // Past the end of the section: refused, nothing spills into the next one.
  EXPECT_FALSE(out->target->write_section_bytes(out, text, bytes, 2, 4));
  // Even the refused write marks the output as begun.
  EXPECT_TRUE(out->output_begun);
  EXPECT_TRUE(out->target->write_section_bytes(out, text, bytes, 0, 4));
  // A write of no bytes succeeds and changes nothing.
  EXPECT_TRUE(out->target->write_section_bytes(out, text, bytes, 0, 0));
  raw_file raw;
  EXPECT_NE(finish(out, &raw, false, false), nullptr);
}

// Unit checks of the pieces with fixed answers.
TEST(ElfOutPieces, SegmentMapTypeNames) {
  char buffer[20];
  // Types without a name are shown relative to the range they fall in: 0x6474e553 less the base
  // 0x60000000 leaves 474e553, and 0x70000001 less 0x70000000 leaves 1, padded to seven digits.
  // 0x80000000 lies above both ranges and is printed whole.
  EXPECT_STREQ(vexa_elf_segment_map_type_name(0x6474e553, buffer), "LOOS+474e553");
  EXPECT_STREQ(vexa_elf_segment_map_type_name(0x70000001, buffer), "LOPROC+0000001");
  EXPECT_STREQ(vexa_elf_segment_map_type_name(0x80000000, buffer), "80000000");
  // This type is in the OS range too, yet gives its name: known types are matched ahead of the
  // ranges. The buffer is needed for the built strings above.
  EXPECT_STREQ(vexa_elf_segment_map_type_name(PT_GNU_STACK, buffer), "STACK");
  EXPECT_STREQ(vexa_elf_segment_map_type_name(PT_LOAD, buffer), "LOAD");
}

TEST(ElfOutPieces, SegmentOrder) {
  vexa_section s{};
  s.load_address = 0x1000;
  vexa_segment_record given{}, from_section{}, null_rec{};
  given.seg_type = PT_LOAD;
  // Given explicitly, so it is used for the comparison. from_section has no such address and is
  // ordered by the load address of its first section, 0x1000, which puts it before 0x2000.
  given.phys_address = 0x2000;
  given.phys_address_given = 1;
  from_section.seg_type = PT_LOAD;
  from_section.section_count = 1;
  from_section.section_list[0] = &s;
  from_section.record_index = 1;
  null_rec.seg_type = PT_NULL;
  const vexa_segment_record *a = &given, *b = &from_section, *n = &null_rec;
  // The arguments are pointers to record pointers, the form a qsort comparison receives. Both
  // directions are tried to show that the result changes sign with the order.
  EXPECT_GT(vexa_elf_compare_segments(&a, &b), 0);
  EXPECT_LT(vexa_elf_compare_segments(&b, &a), 0);
  // A PT_NULL record sorts after a load, although its address fields are zero.
  EXPECT_GT(vexa_elf_compare_segments(&n, &a), 0);
}

TEST(ElfOutPieces, SectionTypeAndDynamicTags) {
  // Memory without anything to load is NOBITS, and so are common symbols. CONTENTS is enough for
  // PROGBITS even when the section is not allocated.
  EXPECT_EQ(vexa_elf_section_type_for_flags(ALLOC), SHT_NOBITS);
  EXPECT_EQ(vexa_elf_section_type_for_flags(ALLOC | LOAD), SHT_PROGBITS);
  EXPECT_EQ(vexa_elf_section_type_for_flags(COMMON_SYMBOLS), SHT_NOBITS);
  EXPECT_EQ(vexa_elf_section_type_for_flags(CONTENTS), SHT_PROGBITS);
  bool str = false;
  EXPECT_STREQ(vexa_elf_dynamic_tag_name(1, &str), "NEEDED");
  // The flag tells whether the tag's value is an offset into the string table, as for a needed
  // library's name. It is true at this point, so the false after the next call shows that the
  // function also clears it.
  EXPECT_TRUE(str);
  EXPECT_STREQ(vexa_elf_dynamic_tag_name(0x6ffffffb, &str), "FLAGS_1");
  EXPECT_FALSE(str);
  // An unknown tag gives a null pointer, not an invented name, which leaves it to the caller to
  // print the number.
  EXPECT_EQ(vexa_elf_dynamic_tag_name(0x6ffffff5, &str), nullptr);
}

}  // namespace
