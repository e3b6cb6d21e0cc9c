// Relocation descriptions: field arithmetic and overflow rules, generic
// application, the code-name table, and the RISC-V relocation table.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/reloc.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/vexa.h>

namespace {

// A handle that is just enough for the field arithmetic: a target with the
// data byte-order routines and an architecture with 64 address bits.
struct fake_handle {
  // The handle and sections point at their sibling members: handle.target at target, section.owner
  // at handle, section.out_section at out. Copying or moving the object would leave those pointers
  // aimed at the old one, so build it in place and keep it alive as long as its handle is used.
  vexa_target target{};
  vexa_arch_info arch{};
  vexa handle{};
  vexa_section section{};
  vexa_section out{};

  // With the default arguments the handle is little-endian with 64 address bits. The byte order is
  // set both as data_endian and as matching access routines, and the two must agree.
  explicit fake_handle(bool big_endian = false, int address_bits = 64) {
    target.target_name = big_endian ? "test-big" : "test-little";
    target.file_flavour = VEXA_FLAVOUR_ELF;
    target.data_endian = big_endian ? VEXA_ENDIAN_BIG : VEXA_ENDIAN_LITTLE;
    target.data_get_u16 = big_endian ? vexa_get_be16 : vexa_get_le16;
    target.data_put_16 = big_endian ? vexa_put_be16 : vexa_put_le16;
    target.data_get_u32 = big_endian ? vexa_get_be32 : vexa_get_le32;
    target.data_put_32 = big_endian ? vexa_put_be32 : vexa_put_le32;
    target.data_get_u64 = big_endian ? vexa_get_be64 : vexa_get_le64;
    target.data_put_64 = big_endian ? vexa_put_be64 : vexa_put_le64;
    // Start from a complete architecture description, so that only the widths set below differ
    // from it.
    arch = vexa_unknown_arch;
    arch.addr_bits = address_bits;
    arch.word_bits = address_bits;
    arch.byte_bits = 8;
    handle.target = &target;
    handle.arch = &arch;
    // The direction matters to range checks: a reading handle is bounded by raw_size, a writing
    // one by size.
    handle.direction = VEXA_DIR_READ;
    section.name = ".text";
    section.owner = &handle;
    section.out_section = &out;
    out.name = ".text";
  }
  // Both sizes are set together so that the bound on a field is the same whichever one the
  // handle's direction selects.
  void set_size(uint64_t size) { section.size = section.raw_size = size; }
};

// The size code is not a byte count: code 2 means four bytes and code 5 three. The source mask
// picks the old bits that are added in, the destination mask the bits that are replaced. What is
// not passed stays zero, so there is no shift, no pc-relative part and no special handler.
reloc_howto make_howto(unsigned size_code, unsigned bits, vexa_overflow_rule rule,
                       uint64_t src, uint64_t dst) {
  reloc_howto h{};
  h.size_code = static_cast<uint16_t>(size_code);
  h.bit_size = static_cast<uint16_t>(bits);
  h.overflow_rule = rule;
  h.source_mask = src;
  h.dest_mask = dst;
  h.reloc_name = "TEST";
  return h;
}

// Shared by the tests below. It is emptied when a capture_errors is created, not when one is
// destroyed, so a test that reads it needs its own guard first.
std::vector<std::string> reported;

// Stores the raw format, a bar, then the formatted text. The plain vsnprintf knows nothing of %pB:
// it prints a pointer followed by the letter B. Tests therefore compare the format exactly and
// search the text only for what comes after the handle.
void capture_error(const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  reported.push_back(std::string(format) + "|" + text);
}

// Swaps the error handler for the length of a scope. The destructor puts the previous one back
// even when a failed ASSERT leaves the test early, so later tests are not captured by accident.
struct capture_errors {
  vexa_error_handler_fn previous;
  capture_errors() : previous(vexa_install_error_handler(capture_error)) { reported.clear(); }
  ~capture_errors() { vexa_install_error_handler(previous); }
};

} // namespace

// ---- overflow rules ----

TEST(RelocOverflow, FieldEdges) {
  // Values are signed here so that the edges can be read directly, and are cast to 64 unsigned
  // bits for the call. Twelve signed bits hold -2048 to 2047. A bitfield accepts either reading of
  // its bits, so 255 and -1 both fit eight bits, while 256 and -257 do not.
  struct row {
    vexa_overflow_rule rule;
    unsigned bits;
    int64_t value;
    vexa_reloc_status expected;
  } rows[] = {
      {OVERFLOW_SIGNED, 12, 2047, RELOC_OK},
      {OVERFLOW_SIGNED, 12, -2048, RELOC_OK},
      {OVERFLOW_SIGNED, 12, 2048, RELOC_OVERFLOW},
      {OVERFLOW_SIGNED, 12, -2049, RELOC_OVERFLOW},
      {OVERFLOW_UNSIGNED, 8, 255, RELOC_OK},
      {OVERFLOW_UNSIGNED, 8, 256, RELOC_OVERFLOW},
      {OVERFLOW_UNSIGNED, 8, -1, RELOC_OVERFLOW},
      {OVERFLOW_BITFIELD, 8, -1, RELOC_OK},
      {OVERFLOW_BITFIELD, 8, 255, RELOC_OK},
      {OVERFLOW_BITFIELD, 8, -128, RELOC_OK},
      {OVERFLOW_BITFIELD, 8, 256, RELOC_OVERFLOW},
      {OVERFLOW_BITFIELD, 8, -257, RELOC_OVERFLOW},
      {OVERFLOW_SIGNED, 64, INT64_MIN, RELOC_OK},
      {OVERFLOW_NONE, 1, 12345, RELOC_OK},
  };
  for (const row &r : rows)
    EXPECT_EQ(vexa_check_overflow(r.rule, r.bits, 0, 64, static_cast<uint64_t>(r.value)),
              r.expected)
        << "rule " << int(r.rule) << " bits " << r.bits << " value " << r.value;
}

TEST(RelocOverflow, RightShiftAndNarrowAddresses) {
  // A signed 20-bit field of a value shifted right by 12: the upper immediate.
  EXPECT_EQ(vexa_check_overflow(OVERFLOW_SIGNED, 20, 12, 64, 0x7ffff000), RELOC_OK);
  // 0x80000000 shifted right by 12 is 0x80000, one more than 0x7ffff, the largest signed 20-bit
  // value. The range is thus judged after the shift, not before.
  EXPECT_EQ(vexa_check_overflow(OVERFLOW_SIGNED, 20, 12, 64, 0x80000000), RELOC_OVERFLOW);
  // With 32 address bits a negative 32-bit address still fits a 32-bit signed field.
  EXPECT_EQ(vexa_check_overflow(OVERFLOW_SIGNED, 32, 0, 32, 0xffffffff80000000ull), RELOC_OK);
}

// ---- field arithmetic ----

TEST(RelocField, SizesBySizeCode) {
  // Indexed by size code. The codes do not rise with the size: 3 is a field of no bytes and 5 is
  // the three-byte field.
  const unsigned expected[] = {1, 2, 4, 0, 8, 3};
  for (unsigned code = 0; code < 6; ++code) {
    reloc_howto h = make_howto(code, 8, OVERFLOW_NONE, 0, 0);
    EXPECT_EQ(vexa_get_reloc_size(&h), expected[code]) << code;
  }
}

TEST(RelocField, ReadWriteFollowTheDataByteOrder) {
  for (bool big : {false, true}) {
    fake_handle f(big);
    uint8_t buf[8] = {};
    // Three bytes is the width for which the fake target sets no access routine of its own, so its
    // byte order needs checking both ways.
    reloc_howto h3 = make_howto(5, 24, OVERFLOW_NONE, 0, 0xffffff);
    write_reloc(&f.handle, 0x123456, buf, &h3);
    if (big)
      EXPECT_EQ(std::memcmp(buf, "\x12\x34\x56", 3), 0);
    else
      EXPECT_EQ(std::memcmp(buf, "\x56\x34\x12", 3), 0);
    EXPECT_EQ(read_reloc(&f.handle, buf, &h3), 0x123456u);
    reloc_howto h4 = make_howto(2, 32, OVERFLOW_NONE, 0, 0xffffffff);
    write_reloc(&f.handle, 0x11223344, buf, &h4);
    EXPECT_EQ(buf[0], big ? 0x11 : 0x44);
    // A field of no bytes reads as zero even though the buffer still holds the word written just
    // before.
    reloc_howto none = make_howto(3, 0, OVERFLOW_NONE, 0, 0);
    EXPECT_EQ(read_reloc(&f.handle, buf, &none), 0u);
  }
}

TEST(RelocField, SourceMaskDecidesWhetherOldContentsAreAdded) {
  fake_handle f;
  uint8_t buf[4];
  // With an empty source mask the old 0x1000 is ignored and the field becomes 0x20 alone.
  reloc_howto replace = make_howto(2, 32, OVERFLOW_NONE, 0, 0xffffffff);
  vexa_put_le32(0x1000, buf);
  EXPECT_EQ(_vexa_relocate_contents(&replace, &f.handle, 0x20, buf), RELOC_OK);
  EXPECT_EQ(vexa_get_le32(buf), 0x20u);

  // With a full source mask the old contents act as an addend: 0x1000 + 0x20 = 0x1020.
  reloc_howto add = make_howto(2, 32, OVERFLOW_NONE, 0xffffffff, 0xffffffff);
  vexa_put_le32(0x1000, buf);
  EXPECT_EQ(_vexa_relocate_contents(&add, &f.handle, 0x20, buf), RELOC_OK);
  EXPECT_EQ(vexa_get_le32(buf), 0x1020u);
}

TEST(RelocField, RelocateContentsSignedTwelveBitField) {
  fake_handle f;
  reloc_howto h = make_howto(1, 12, OVERFLOW_SIGNED, 0, 0xfff);
  struct {
    int64_t value;
    vexa_reloc_status status;
    // The low twelve bits of the value, kept even on overflow: 2048 leaves 0x800, and -2049, which
    // ends in 0xf7ff, leaves 0x7ff. The buffer starts as little-endian 0xf000, so the expected
    // half-word is that with these bits added.
    uint16_t stored;
  } rows[] = {{2047, RELOC_OK, 0x7ff},
              {-2048, RELOC_OK, 0x800},
              {2048, RELOC_OVERFLOW, 0x800},
              {-2049, RELOC_OVERFLOW, 0x7ff}};
  for (auto &r : rows) {
    uint8_t buf[2] = {0x00, 0xf0}; // bits above the field must survive
    EXPECT_EQ(_vexa_relocate_contents(&h, &f.handle, static_cast<uint64_t>(r.value), buf),
              r.status)
        << r.value;
    // The field is written whatever the status.
    EXPECT_EQ(vexa_get_le16(buf), 0xf000u | r.stored) << r.value;
  }
}

TEST(RelocField, RelocateContentsAddsTheSignedAddendInPlace) {
  fake_handle f;
  // A 16-bit bitfield whose contents hold an addend of -1.
  reloc_howto h = make_howto(1, 16, OVERFLOW_BITFIELD, 0xffff, 0xffff);
  uint8_t buf[2];
  vexa_put_le16(0xffff, buf);
  // Added as plain numbers, 0xffff + 0x8000 is 0x17fff, which needs 17 bits. Because the stored
  // 0xffff counts as -1, the sum is 0x7fff and the lost carry is not an overflow.
  EXPECT_EQ(_vexa_relocate_contents(&h, &f.handle, 0x8000, buf), RELOC_OK);
  EXPECT_EQ(vexa_get_le16(buf), 0x7fffu);
  // Two large positives that together leave the field's signed range.
  reloc_howto s = make_howto(1, 16, OVERFLOW_SIGNED, 0xffff, 0xffff);
  vexa_put_le16(0x7000, buf);
  // 0x7000 + 0x1000 = 0x8000, one past the signed maximum 0x7fff. Each part fits by itself, so the
  // check has to look at the sum.
  EXPECT_EQ(_vexa_relocate_contents(&s, &f.handle, 0x1000, buf), RELOC_OVERFLOW);
}

TEST(RelocField, OutOfRangeFieldChangesNothing) {
  fake_handle f;
  f.set_size(8);
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  reloc_howto h = make_howto(2, 32, OVERFLOW_NONE, 0, 0xffffffff);
  // Four bytes at offset 6 would end at 10, past the section's 8. The range is checked before any
  // byte is written, so not even the two bytes that would fit may change.
  EXPECT_EQ(vexa_relocate_at_offset(&h, &f.handle, &f.section, buf, 6, 0x55, 0),
            RELOC_OUT_OF_RANGE);
  const uint8_t same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(buf, same, 8), 0);
  // Offset 4 is the last one that fits, since the field ends exactly at 8. The last two arguments
  // are the value and its addend, which gives 0x55 + 1.
  EXPECT_EQ(vexa_relocate_at_offset(&h, &f.handle, &f.section, buf, 4, 0x55, 1), RELOC_OK);
  EXPECT_EQ(vexa_get_le32(buf + 4), 0x56u);
  // An offset so large that offset + size would wrap is also out of range.
  EXPECT_FALSE(vexa_reloc_field_fits(&h, &f.handle, &f.section, ~uint64_t{0} - 1));
}

TEST(RelocField, SectionLimitOfAWriteOnlyHandleIsItsSize) {
  fake_handle f;
  f.section.size = 16;
  f.section.raw_size = 4;
  reloc_howto h = make_howto(2, 32, OVERFLOW_NONE, 0, 0xffffffff);
  // While reading, the limit is the raw size of 4, so a field over bytes 8 to 11 is outside.
  // Switching to write direction makes the limit the size of 16, and the same field fits.
  EXPECT_FALSE(vexa_reloc_field_fits(&h, &f.handle, &f.section, 8));
  f.handle.direction = VEXA_DIR_WRITE;
  EXPECT_TRUE(vexa_reloc_field_fits(&h, &f.handle, &f.section, 8));
}

TEST(RelocField, ZeroFieldKeepsDebugRangesAlive) {
  fake_handle f;
  f.set_size(16);
  reloc_howto h = make_howto(4, 64, OVERFLOW_NONE, 0, ~uint64_t{0});
  uint8_t buf[16];
  // A non-zero fill, so that a zero read back proves the field was really cleared.
  std::memset(buf, 0xaa, sizeof buf);
  EXPECT_EQ(_vexa_zero_reloc_field(&h, &f.handle, &f.section, buf, 0), RELOC_OK);
  EXPECT_EQ(vexa_get_le64(buf), 0u);
  // In .debug_ranges a pair of zeros ends a range list. Clearing a field to zero there could cut
  // off the entries that follow, so 1 is stored instead. The choice depends on the section's name.
  f.section.name = ".debug_ranges";
  EXPECT_EQ(_vexa_zero_reloc_field(&h, &f.handle, &f.section, buf, 8), RELOC_OK);
  EXPECT_EQ(vexa_get_le64(buf + 8), 1u);
  // An eight-byte field at 12 would end at 20, past the section's 16 bytes.
  EXPECT_EQ(_vexa_zero_reloc_field(&h, &f.handle, &f.section, buf, 12), RELOC_OUT_OF_RANGE);
}

// ---- applying one relocation ----

namespace {

// One symbol and one input section, each with its own output place. The symbol resolves to 4 +
// 0x8000 + 0x20 = 0x8024, and a site s in the input section lies at 0x1000 + 0x10 + s. All the
// bases differ, so leaving one out changes the result.
struct apply_fixture {
  fake_handle f;
  vexa_section data_section{};
  vexa_section data_out{};
  vexa_symbol symbol{};
  // A relocation refers to its symbol through a pointer to a symbol pointer, so this slot has to
  // outlive every relocation made by reloc(), and the fixture must not be copied.
  vexa_symbol *slot = &symbol;
  uint8_t contents[16] = {};

  apply_fixture() {
    f.set_size(sizeof contents);
    f.out.address = 0x1000;
    f.section.offset_in_output = 0x10;
    data_section.name = ".data";
    data_section.out_section = &data_out;
    data_section.offset_in_output = 0x20;
    data_out.address = 0x8000;
    symbol.name = "var";
    symbol.section = &data_section;
    symbol.value = 4;
    symbol.flags = SYM_GLOBAL;
  }
  // The site is an offset into the input section, not an address.
  vexa_reloc reloc(const reloc_howto *h, uint64_t site, int64_t addend) {
    return vexa_reloc{&slot, site, addend, h};
  }
};

} // namespace

TEST(RelocApply, AbsoluteAndPcRelativeFinalValues) {
  apply_fixture a;
  // The stored word is 0x8024 + 3 = 0x8027. The null fifth argument asks for final values; an
  // output handle there asks for relocatable output.
  vexa_reloc r32 = a.reloc(&riscv_howto_table[R_RISCV_32], 4, 3);
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &r32, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_OK);
  // symbol value + output address + output offset + addend
  EXPECT_EQ(vexa_get_le32(a.contents + 4), 4u + 0x8000 + 0x20 + 3);

  // The place is 0x1000 + 0x10 + 8 = 0x1018, so the stored word is 0x8024 - 0x1018 = 0x700c.
  vexa_reloc pc = a.reloc(&riscv_howto_table[R_RISCV_32_PCREL], 8, 0);
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &pc, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_OK);
  // S + A - P: relative to the field's own place, the input section's
  // output place plus the site.
  EXPECT_EQ(vexa_get_le32(a.contents + 8), (4u + 0x8000 + 0x20) - (0x1000 + 0x10 + 8));
}

TEST(RelocApply, UndefinedSymbolsAndRelocatableOutput) {
  apply_fixture a;
  a.symbol.section = vexa_und_section;
  vexa_reloc r = a.reloc(&riscv_howto_table[R_RISCV_32], 0, 0);
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &r, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_UNDEFINED);
  // The symbol is still undefined, but being weak it may stay so, and the relocation succeeds
  // instead of being reported.
  a.symbol.flags = SYM_WEAK;
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &r, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_OK);

  // Relocatable output with a description that keeps no addend in place: the
  // relocation moves and takes the value as addend; the bytes stay.
  apply_fixture b;
  b.symbol.flags = SYM_SECTION | SYM_LOCAL; // the ELF special function lets the generic code run
  fake_handle out;
  vexa_reloc r2 = b.reloc(&riscv_howto_table[R_RISCV_64], 8, 2);
  EXPECT_EQ(vexa_apply_reloc(&b.f.handle, &r2, b.contents, &b.f.section, &out.handle, nullptr),
            RELOC_OK);
  // The site becomes relative to the output section, because the input section starts 0x10 bytes
  // into it.
  EXPECT_EQ(r2.site, 8u + 0x10);
  // The addend is symbol value, offset in output and old addend: 4 + 0x20 + 2 = 0x26. The output
  // section's address 0x8000 is left out, unlike in a final value.
  EXPECT_EQ(r2.addend_value, int64_t{4 + 0x20 + 2});
  EXPECT_EQ(vexa_get_le64(b.contents + 8), 0u);

  // A global symbol: the ELF special function only moves the site.
  apply_fixture c;
  vexa_reloc r3 = c.reloc(&riscv_howto_table[R_RISCV_64], 8, 2);
  EXPECT_EQ(vexa_apply_reloc(&c.f.handle, &r3, c.contents, &c.f.section, &out.handle, nullptr),
            RELOC_OK);
  EXPECT_EQ(r3.site, 8u + 0x10);
  // The old addend is kept, because the relocation still names the global symbol and its value is
  // not folded in.
  EXPECT_EQ(r3.addend_value, 2);
}

TEST(RelocApply, OverflowIsReportedAndFieldStillWritten) {
  apply_fixture a;
  // The value 0x1ff needs nine bits, so the unsigned eight-bit check fails, yet the low byte 0xff
  // is stored. A caller must look at the status, as the contents do not show the failure.
  reloc_howto h = make_howto(0, 8, OVERFLOW_UNSIGNED, 0, 0xff);
  a.symbol.section = vexa_abs_section;
  a.symbol.value = 0x1ff;
  vexa_reloc r = a.reloc(&h, 0, 0);
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &r, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_OVERFLOW);
  EXPECT_EQ(a.contents[0], 0xff);
}

// ---- code names ----

TEST(RelocCodeNames, FixedEntriesAndEnds) {
  EXPECT_STREQ(vexa_name_of_reloc_code(0), "@@uninitialized@@");
  const char *first[] = {"VEXA_RELOC_64",       "VEXA_RELOC_32", "VEXA_RELOC_26",
                         "VEXA_RELOC_24",       "VEXA_RELOC_16", "VEXA_RELOC_14",
                         "VEXA_RELOC_8",        "VEXA_RELOC_64_PCREL",
                         "VEXA_RELOC_32_PCREL"};
  // Real codes start at 1, hence the shift by one against the array.
  for (unsigned i = 0; i < 9; ++i) EXPECT_STREQ(vexa_name_of_reloc_code(i + 1), first[i]);
  EXPECT_STREQ(vexa_name_of_reloc_code(12), "VEXA_RELOC_12_PCREL");
  EXPECT_STREQ(vexa_name_of_reloc_code(71), "VEXA_RELOC_NONE");
  EXPECT_STREQ(vexa_name_of_reloc_code(586), "VEXA_RELOC_CTOR");
  EXPECT_STREQ(vexa_name_of_reloc_code(1306), "VEXA_RELOC_RISCV_HI20");
  EXPECT_STREQ(vexa_name_of_reloc_code(1347), "VEXA_RELOC_RISCV_CFA");
  EXPECT_STREQ(vexa_name_of_reloc_code(1353), "VEXA_RELOC_RISCV_32_PCREL");
  EXPECT_STREQ(vexa_name_of_reloc_code(2366), "VEXA_RELOC_S12Z_OPR");
  EXPECT_STREQ(vexa_name_of_reloc_code(2367), "@@overflow: VEXA_RELOC_UNUSED@@");
  // 2367 is the end marker and still has a name; the first code after it gives null, so callers
  // must be ready for that.
  EXPECT_EQ(vexa_name_of_reloc_code(2368), nullptr);
  // This compares pointers, not text: the function hands out the table's own string. It also ties
  // the enumerator to the number 1348.
  EXPECT_EQ(reloc_code_names[VEXA_RELOC_RISCV_SUB6], vexa_name_of_reloc_code(1348));
}

TEST(RelocCodeNames, EveryNameIsDistinctAndInStyle) {
  std::set<std::string> seen;
  // Code 0 and the end marker are left out because their names start with @@ and would fail the
  // prefix check.
  for (uint32_t code = 1; code < VEXA_RELOC_UNUSED; ++code) {
    std::string name = reloc_code_names[code];
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind("VEXA_RELOC_", 0), 0u) << code;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_STREQ(vexa_name_of_reloc_code(14), "VEXA_RELOC_CODE_14");
}

// ---- the RISC-V table ----

TEST(RiscvRelocs, RowsAreIndexedByTypeAndEmptyRowsAreNameless) {
  for (uint32_t t = 0; t < RISCV_HOWTO_COUNT; ++t) {
    const reloc_howto &h = riscv_howto_table[t];
    // Lookups index the table directly by type, so a row out of place would silently describe
    // another relocation.
    EXPECT_EQ(h.type_number, t);
    EXPECT_EQ(h.right_shift, 0u);
    EXPECT_EQ(h.bit_position, 0u);
    // No row takes an addend from the section's bytes; it comes with the relocation entry.
    EXPECT_EQ(h.source_mask, 0u);
    if ((t >= 12 && t <= 15) || t == 58) {
      EXPECT_EQ(h.reloc_name, nullptr);
      EXPECT_EQ(h.bit_size, 0u);
      EXPECT_EQ(h.special_handler, nullptr);
    } else {
      // Must be an ASSERT, since the next line builds a string from the name and a null there is
      // undefined behaviour.
      ASSERT_NE(h.reloc_name, nullptr) << t;
      EXPECT_EQ(std::string(h.reloc_name).rfind("R_RISCV_", 0), 0u);
    }
  }
  const reloc_howto &branch = riscv_howto_table[R_RISCV_BRANCH];
  EXPECT_STREQ(branch.reloc_name, "R_RISCV_BRANCH");
  EXPECT_EQ(branch.overflow_rule, OVERFLOW_SIGNED);
  // The branch offset is split over the instruction: the mask covers bits 7 to 11 and 25 to 31 and
  // leaves the opcode and register bits between them alone.
  EXPECT_EQ(branch.dest_mask, 0xfe000f80u);
  EXPECT_TRUE(branch.pcrel && branch.pcrel_from_site);
  const reloc_howto &call = riscv_howto_table[R_RISCV_CALL_PLT];
  EXPECT_EQ(call.size_code, 2u);
  EXPECT_EQ(call.bit_size, 64u);
  // The mask spans two instructions. Its low word covers the upper 20 bits of the first, its high
  // word the upper 12 bits of the second. The bit size is 64 although size code 2 means four
  // bytes, so neither can be derived from the other.
  EXPECT_EQ(call.dest_mask, 0xfff00000fffff000ull);
  EXPECT_EQ(riscv_howto_table[R_RISCV_SUB6].special_handler, riscv_elf_add_sub_reloc);
  EXPECT_EQ(riscv_howto_table[R_RISCV_GNU_VTENTRY].special_handler,
            _vexa_elf_reloc_ignored);
  // A named row may have no handler, so a null handler does not mark an empty row and must be
  // checked before a call.
  EXPECT_EQ(riscv_howto_table[R_RISCV_GNU_VTINHERIT].special_handler, nullptr);
  EXPECT_EQ(riscv_howto_table[R_RISCV_HI20].special_handler, vexa_elf_generic_reloc);
}

TEST(RiscvRelocs, HowtoByCodeWalksTheMap) {
  fake_handle f;
  for (const riscv_reloc_map_entry &pair : riscv_reloc_code_map) {
    const reloc_howto *h =
        riscv_elf_howto_by_code(&f.handle, static_cast<vexa_reloc_code>(pair.library_code));
    ASSERT_NE(h, nullptr) << pair.library_code;
    EXPECT_EQ(h->type_number, pair.elf_type);
  }
  // Several library codes may share one row: the constructor code and the plain 64-bit code both
  // give R_RISCV_64, so a row cannot be turned back into a single code.
  EXPECT_EQ(riscv_elf_howto_by_code(&f.handle, VEXA_RELOC_CTOR),
            &riscv_howto_table[R_RISCV_64]);
  EXPECT_EQ(riscv_elf_howto_by_code(&f.handle, VEXA_RELOC_64), &riscv_howto_table[R_RISCV_64]);
  EXPECT_EQ(riscv_elf_howto_by_code(&f.handle, VEXA_RELOC_RISCV_JMP)->type_number, R_RISCV_JAL);

  capture_errors quiet;
  // Cleared first, so that the bad-value error can only come from the lookup. A code with no
  // mapping sets the error but prints no message.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(riscv_elf_howto_by_code(&f.handle, VEXA_RELOC_RISCV_CFA), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_TRUE(reported.empty());
}

TEST(RiscvRelocs, HowtoByNameIgnoresCase) {
  fake_handle f;
  // The literal row numbers pin the types to their positions in the ELF numbering, apart from the
  // enumerators.
  EXPECT_EQ(riscv_elf_howto_by_name(&f.handle, "r_riscv_hi20"), &riscv_howto_table[26]);
  EXPECT_EQ(riscv_elf_howto_by_name(&f.handle, "R_RISCV_32_PCREL"), &riscv_howto_table[57]);
  EXPECT_EQ(riscv_elf_howto_by_name(&f.handle, "R_RISCV_PLT32"), &riscv_howto_table[59]);
  // An unrelated error is planted to show that a failed lookup by name leaves the last error as it
  // was, whereas a failed lookup by code sets bad value.
  vexa_set_error(VEXA_E_NO_SYMBOLS);
  EXPECT_EQ(riscv_elf_howto_by_name(&f.handle, "R_RISCV_NOPE"), nullptr);
  EXPECT_EQ(riscv_elf_howto_by_name(&f.handle, ""), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_SYMBOLS);
}

TEST(RiscvRelocs, TypesFromFiles) {
  fake_handle f;
  capture_errors capture;
  // Type 12 gives a row that is not null but has no name and no width, without any message. Type
  // 58 is just as empty in the table, yet is refused with null, an error and a report. A caller
  // that prints the name must therefore test it separately.
  const reloc_howto *empty = riscv_howto_for_type(&f.handle, 12);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->reloc_name, nullptr);
  EXPECT_EQ(empty->bit_size, 0u);
  EXPECT_TRUE(reported.empty());

  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(riscv_howto_for_type(&f.handle, 58), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  // Stops the test here if nothing was reported, because the lines below index the first entry.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].substr(0, reported[0].find('|')), "%pB: unsupported relocation type %#x");
  EXPECT_NE(reported[0].find("relocation type 0x3a"), std::string::npos);

  // 59 is R_RISCV_PLT32: a signed 32-bit pc-relative word.
  reported.clear();
  const reloc_howto *plt32 = riscv_howto_for_type(&f.handle, 59);
  ASSERT_NE(plt32, nullptr);
  EXPECT_STREQ(plt32->reloc_name, "R_RISCV_PLT32");
  EXPECT_EQ(plt32->bit_size, 32u);
  EXPECT_TRUE(plt32->pcrel);
  EXPECT_TRUE(reported.empty());
}

TEST(RiscvRelocs, AddSubOutsideALink) {
  apply_fixture a;
  // With both output bases set to zero, the symbol's value alone is what gets added or subtracted.
  a.symbol.value = 0x10;
  a.data_section.offset_in_output = 0;
  a.data_out.address = 0;

  // ADD16 adds to what is there and wraps at 16 bits.
  vexa_put_le16(0xfff8, a.contents);
  vexa_reloc add16 = a.reloc(&riscv_howto_table[R_RISCV_ADD16], 0, 0);
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &add16, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_OK);
  // 0xfff8 + 0x10 = 0x10008. The carry is dropped without an overflow status, and the byte after
  // the field stays zero.
  EXPECT_EQ(vexa_get_le16(a.contents), 0x0008u);
  EXPECT_EQ(a.contents[2], 0u);

  // SUB6 changes only the low six bits of the byte.
  a.contents[4] = 0x41;
  a.symbol.value = 3;
  vexa_reloc sub6 = a.reloc(&riscv_howto_table[R_RISCV_SUB6], 4, 0);
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &sub6, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_OK);
  // The low six bits of 0x41 are 1, and 1 - 3 wraps to 0x3e. The upper bits stay 0x40, so the byte
  // becomes 0x7e; the borrow does not reach them.
  EXPECT_EQ(a.contents[4], 0x40 | ((0x01 - 3) & 0x3f));

  // A field past the section end is refused rather than touched.
  vexa_reloc far = a.reloc(&riscv_howto_table[R_RISCV_ADD64], 12, 0);
  EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &far, a.contents, &a.f.section, nullptr, nullptr),
            RELOC_OUT_OF_RANGE);
}

TEST(RiscvRelocs, AddSubPairsGiveTheDifference) {
  // end - start stored by an ADD32/SUB32 pair, as the assembler emits for a
  // difference of two labels; likewise for every width.
  struct width {
    uint32_t add, sub;
    unsigned bytes;
  } widths[] = {{R_RISCV_ADD8, R_RISCV_SUB8, 1},
                {R_RISCV_ADD16, R_RISCV_SUB16, 2},
                {R_RISCV_ADD32, R_RISCV_SUB32, 4},
                {R_RISCV_ADD64, R_RISCV_SUB64, 8}};
  for (const width &w : widths) {
    apply_fixture a;
    a.data_section.offset_in_output = 0;
    // A base that does not fit one byte: end is 0x14c and start 0x110. The 8-bit pair first keeps
    // only 0x4c, then takes 0x10 from it, and still reaches 0x3c because the base cancels modulo
    // the field width.
    a.data_out.address = 0x100;
    vexa_symbol start{}, end{};
    start.section = end.section = &a.data_section;
    start.value = 0x10;
    end.value = 0x4c;
    vexa_symbol *ps = &start, *pe = &end;
    vexa_reloc add{&pe, 0, 0, &riscv_howto_table[w.add]};
    vexa_reloc sub{&ps, 0, 0, &riscv_howto_table[w.sub]};
    // The addition works on the old contents, so the field must start at zero for the pair to
    // leave only the difference.
    std::memset(a.contents, 0, sizeof a.contents);
    EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &add, a.contents, &a.f.section, nullptr, nullptr),
              RELOC_OK);
    EXPECT_EQ(vexa_apply_reloc(&a.f.handle, &sub, a.contents, &a.f.section, nullptr, nullptr),
              RELOC_OK);
    uint64_t v = 0;
    // Puts the value together from little-endian bytes, so one loop serves all four widths.
    for (unsigned i = 0; i < w.bytes; ++i) v |= uint64_t{a.contents[i]} << (8 * i);
    EXPECT_EQ(v, 0x3cu) << w.bytes;
    // The byte after the field must stay zero, which catches a write wider than the type allows.
    EXPECT_EQ(a.contents[w.bytes], 0u);
  }
}

TEST(RiscvRelocs, HowtoFromRelaUsesTheClassWidthOfRInfo) {
  // Without ELF private data the handle counts as 64-bit: the low 32 bits of
  // r_info are the type.
  fake_handle f;
  vexa_reloc r{};
  // The upper half carries a symbol index of 5, which must not leak into the type.
  elf_reloc_entry e{0, (uint64_t{5} << 32) | R_RISCV_CALL, 0};
  EXPECT_TRUE(riscv_elf_howto_from_rela(&f.handle, &r, &e));
  EXPECT_EQ(r.howto_ref, &riscv_howto_table[R_RISCV_CALL]);
  capture_errors quiet;
  // 0x100 tells the two class widths apart. Read as a 32-bit file's r_info, its low eight bits
  // would be type 0, a valid row, and the call would succeed; as a 64-bit type it is unknown.
  e.r_info = (uint64_t{5} << 32) | 0x100;
  EXPECT_FALSE(riscv_elf_howto_from_rela(&f.handle, &r, &e));
  // r still held the row from the successful call above, so this shows that a failure clears the
  // reference and leaves no stale one behind.
  EXPECT_EQ(r.howto_ref, nullptr);
}
