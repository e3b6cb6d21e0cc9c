// Data directives: integer sizes and truncation, bignums, strings and
// escapes, LEB128, hexadecimal floating values, fixups for symbolic values
// and .reloc.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "object_fixture.h"
#include "program_runner.h"
#include "reader_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Feeds small assembly sources to the reader and checks both what it reports and what it stores.
// In the table tests each row calls fresh() first, then messages_of() to assemble the text, and
// only then bytes() to look at the result, so no row sees the output of the one before. Tests of
// symbolic values and explicit relocations go on to the queued fixups, fragments and requests,
// which hold what the bytes cannot show yet. The last part runs the whole program on a file and
// reads the data and relocations back from the object.
class DataTest : public ReaderFixture {};

// A value passes silently when it fits the size as either a signed or an unsigned number, so one
// byte takes -128 to 255. For -129 the dropped upper bytes are all ones, but the 0x7f that is left
// would read back as positive, so it warns just as 256 does.
TEST_F(DataTest, ByteTruncation) {
  const struct {
    const char *source;
    Bytes stored;
    const char *messages;
  } cases[] = {
      {".byte 255\n", {0xff}, ""},
      {".byte -1\n", {0xff}, ""},
      {".byte -128\n", {0x80}, ""},
      {".byte 256\n", {0x00}, "f:1: Warning: value 0x100 truncated to 0x0\n"},
      {".byte -129\n", {0x7f}, "f:1: Warning: value 0xffffffffffffff7f truncated to 0x7f\n"},
      {".short 0x10000\n", {0, 0}, "f:1: Warning: value 0x10000 truncated to 0x0\n"},
      {".short -32768\n", {0x00, 0x80}, ""},
      {".long 0xffffffff\n", {0xff, 0xff, 0xff, 0xff}, ""},
      {".quad -1\n", Bytes(8, 0xff), ""},
      {".quad 0x8000000000000000\n", {0, 0, 0, 0, 0, 0, 0, 0x80}, ""},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    EXPECT_EQ(bytes(), c.stored) << c.source;
  }
}

// Underscores split a hexadecimal constant into 32-bit groups, highest first: 0x0_0_1_2 is
// 0x0000000100000002, which fits .quad because its upper groups are zero, while 0x1_0_0_0 is 2^96
// and loses its only set bit. The decimal constant is 0x56bc75e2d63100000, so .quad keeps the low
// eight bytes and drops the 0x05. The .octa rows show that -1 fills the upper half with ones, but
// the literal 0xffffffffffffffff counts as unsigned and fills it with zeros.
TEST_F(DataTest, WideConstantsAndBignums) {
  const struct {
    const char *source;
    Bytes stored;
    const char *messages;
  } cases[] = {
      {".octa -1\n", Bytes(16, 0xff), ""},
      {".octa 0xffffffffffffffff\n",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {".octa 5\n", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      // A signed value that is not negative extends with zeros.
      {".octa -(-5)\n", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {".octa 100000000000000000000\n",
       {0x00, 0x00, 0x10, 0x63, 0x2d, 0x5e, 0xc7, 0x6b, 0x05, 0, 0, 0, 0, 0, 0, 0}, ""},
      {".octa 0x11223344_55667788_99aabbcc_ddeeff00\n",
       {0x00, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22,
        0x11},
       ""},
      {".quad 0x0_0_1_2\n", {2, 0, 0, 0, 1, 0, 0, 0}, ""},
      {".quad 100000000000000000000\n",
       {0x00, 0x00, 0x10, 0x63, 0x2d, 0x5e, 0xc7, 0x6b},
       "f:1: Warning: bignum truncated to 8 bytes\n"},
      {".quad 0x1_0_0_0\n", Bytes(8, 0), "f:1: Warning: bignum truncated to 8 bytes\n"},
      {".byte 100000000000000000000\n", {0x00}, "f:1: Warning: bignum truncated to 1 byte\n"},
      {".quad -100000000000000000000\n",
       {0x00, 0x00, 0xf0, 0x9c, 0xd2, 0xa1, 0x38, 0x94},
       "f:1: Warning: bignum truncated to 8 bytes\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    EXPECT_EQ(bytes(), c.stored) << c.source;
  }
}

TEST_F(DataTest, SymbolicValuesMakeFixups) {
  EXPECT_EQ(messages_of(".byte x\n.short x+2\n.long y-x\n.quad z\n"), "");
  // The fields take 1 + 2 + 4 + 8 = 15 bytes and all stay zero. The +2 of the second operand is
  // carried in its fixup's offset, not in the section.
  EXPECT_EQ(bytes(), Bytes(15, 0));
  std::vector<asm_fixup *> fx = fixups();
  // Fatal on a mismatch, because the loop below indexes the four expected rows by the fixup's
  // position.
  ASSERT_EQ(fx.size(), 4u);
  const struct {
    unsigned where, size;
    uint32_t code;
    int64_t offset;
  } expected[] = {{0, 1, VEXA_RELOC_8, 0},
                  {1, 2, VEXA_RELOC_16, 2},
                  {3, 4, VEXA_RELOC_32, 0},
                  {7, 8, VEXA_RELOC_64, 0}};
  for (size_t i = 0; i < fx.size(); ++i) {
    EXPECT_EQ(fx[i]->where, expected[i].where) << i;
    EXPECT_EQ(fx[i]->size, expected[i].size) << i;
    EXPECT_EQ(fx[i]->reloc_code, expected[i].code) << i;
    EXPECT_EQ(fx[i]->offset, expected[i].offset) << i;
  }
  // In y-x the symbol being added is y and the one taken away is x; swapping them would negate the
  // stored difference.
  EXPECT_STREQ(S_GET_NAME(fx[0]->add_symbol), "x");
  EXPECT_STREQ(S_GET_NAME(fx[2]->add_symbol), "y");
  EXPECT_STREQ(S_GET_NAME(fx[2]->subtract_symbol), "x");
}

// A bad operand still takes up its space, so later addresses do not move. The lone comma makes two
// missing operands, each warned about and stored as a zero byte, and the refused floating constant
// still takes the four bytes of its .long: 2 + 4 = 6.
TEST_F(DataTest, OperandsThatCannotBeStored) {
  EXPECT_EQ(messages_of(".byte ,\n.long 0d1.5\n"),
            "f:1: Warning: zero assumed for missing expression\n"
            "f:1: Warning: zero assumed for missing expression\n"
            "f:2: Error: floating point number invalid\n");
  EXPECT_EQ(bytes(), Bytes(6, 0));
}

TEST_F(DataTest, AbsoluteAndBssSections) {
  subseg_switch(absolute_section, 0);
  EXPECT_EQ(messages_of(".byte 0\n.byte 1\n.ascii \"x\"\n.float 0f:0\n"),
            "f:2: Error: attempt to store value in absolute section\n"
            "f:3: Error: strings must be placed into a section\n"
            "f:4: Error: attempt to store float in absolute section\n");
  // Of the two .byte statements and the two after them only the first is accepted, yet the offset
  // ends at 2, so a refused statement can still advance it. The four bytes of the refused .float
  // are not counted.
  EXPECT_EQ(absolute_section_offset, 2u);

  subseg_switch(bss_section, 0);
  // Replaces the section's flags with ALLOC alone, so the section takes up memory but has no
  // contents. Zero can then be stored, while a 1, or a string with one nonzero character such as
  // the a after \0, is an error.
  bss_section->flags = ALLOC;
  EXPECT_EQ(messages_of(".byte 0\n.byte 1\n.ascii \"\\0a\"\n"),
            "f:2: Error: attempt to store non-zero value in section `.bss'\n"
            "f:3: Error: attempt to store non-empty string in section `.bss'\n");
}

// Each operand of .asciz gets its own terminator, and .string16 and .string32 widen the terminator
// along with the characters, to two and four bytes. A hexadecimal escape takes all the digits that
// follow and keeps the low byte, so \x141 gives 0x41, and <0x143> is cut to 0x43 in the same way,
// without a warning.
TEST_F(DataTest, Strings) {
  const struct {
    const char *source;
    Bytes stored;
  } cases[] = {
      {".ascii \"ab\"\n", {'a', 'b'}},
      {".asciz \"a\", \"b\"\n", {'a', 0, 'b', 0}},
      {".string \"\"\n", {0}},
      {".string16 \"ab\"\n", {'a', 0, 'b', 0, 0, 0}},
      {".string32 \"a\"\n", {'a', 0, 0, 0, 0, 0, 0, 0}},
      {".ascii \"\\n\\101\\x41\\x141\"\n", {10, 65, 65, 0x41}},
      {".ascii <65>, \"b\" <0x143>\n", {'A', 'b', 0x43}},
      {".ascii\n", {}},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), "") << c.source;
    EXPECT_EQ(bytes(), c.stored) << c.source;
  }
  // Line numbers start again at 1 with each messages_of() call, even when fresh() is not called in
  // between.
  EXPECT_EQ(messages_of(".ascii <65\n"), "f:1: Error: expected <nn>\n");
}

// Each byte carries seven bits, lowest first, and bit 6 of the last byte is the sign in the signed
// form. That is why 63 fits in one byte but 64 needs a second: 0x40 alone would read back as -64.
// A full 64-bit value needs ten bytes, since nine hold only 63 bits.
TEST_F(DataTest, Leb128Encoding) {
  const struct {
    uint64_t value;
    int is_signed;
    Bytes encoded;
  } cases[] = {
      {0, 0, {0x00}},
      {127, 0, {0x7f}},
      {128, 0, {0x80, 0x01}},
      {624485, 0, {0xe5, 0x8e, 0x26}},
      {~0ull, 0, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
      {static_cast<uint64_t>(-1), 1, {0x7f}},
      {63, 1, {0x3f}},
      {64, 1, {0xc0, 0x00}},
      {static_cast<uint64_t>(-64), 1, {0x40}},
      {static_cast<uint64_t>(-65), 1, {0xbf, 0x7f}},
      {static_cast<uint64_t>(-123456), 1, {0xc0, 0xbb, 0x78}},
      {static_cast<uint64_t>(INT64_MIN), 1, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}},
  };
  for (const auto &c : cases) {
    char out[16] = {};
    unsigned n = write_leb128(out, c.value, c.is_signed);
    // The size function must agree with the writer for every row, because space is measured with
    // one and filled by the other.
    EXPECT_EQ(n, leb128_size(c.value, c.is_signed)) << c.value;
    EXPECT_EQ(Bytes(out, out + n), c.encoded) << c.value;
    // The bignum writer agrees on values that fit in four digits.
    uint16_t digits[4];
    // Splits the value into 16-bit digits, lowest first: 624485 is 0x98765 and becomes 0x8765,
    // 0x0009, 0, 0.
    for (int i = 0; i < 4; ++i) digits[i] = static_cast<uint16_t>(c.value >> (16 * i));
    char big[16] = {};
    unsigned m = write_big_leb128(big, digits, 4, c.is_signed);
    EXPECT_EQ(Bytes(big, big + m), c.encoded) << c.value;
    // With a null output the bignum writer stores nothing and only returns the length, which must
    // equal what the real write produced.
    EXPECT_EQ(write_big_leb128(nullptr, digits, 4, c.is_signed), m) << c.value;
  }
}

// The 2^96 row has thirteen continuation bytes covering 91 bits, so the set bit lands at position
// 5 of the fourteenth byte, 0x20. The all-ones literal ends in 0x01 with bit 6 clear, which keeps
// it positive in the signed form.
TEST_F(DataTest, Leb128Directives) {
  // The RISC-V rows of .uleb128/.sleb128 refuse what is not a plain
  // constant (bignums, symbols) before the generic handler stores the
  // values all the same.
  const struct {
    const char *source;
    Bytes stored;
    const char *message;
  } cases[] = {
      {".sleb128 -1\n", {0x7f}, ""},
      {".uleb128 128\n", {0x80, 0x01}, ""},
      {".uleb128 1, 2\n", {1, 2}, ""},
      // All 64 bits set as an unsigned literal: positive in a signed LEB128.
      {".sleb128 0xffffffffffffffff\n",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, ""},
      {".uleb128 0x1_0_0_0\n",  // 2^96
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
       "f:1: Error: non-constant .uleb128 is not supported\n"},
      {".sleb128 -100000000000000000000\n",
       {0x80, 0x80, 0xc0, 0xe7, 0xa9, 0xba, 0xa8, 0x9c, 0x94, 0x75},
       "f:1: Error: non-constant .sleb128 is not supported\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.message) << c.source;
    EXPECT_EQ(bytes(), c.stored) << c.source;
  }
  // A symbolic value waits for relaxation in a LEB128 fragment.
  EXPECT_EQ(messages_of(".byte 1\n.uleb128 later\n"),
            "f:2: Error: non-constant .uleb128 is not supported\n");
  // The chain may begin with fragments that hold plain bytes, so the walk goes on to the first
  // LEB128 one. If there is none it stops at the last fragment and the kind check below fails.
  asm_frag *first = current_chain->first_frag;
  while (first->next && first->kind != FRAG_LEB128) first = first->next;
  EXPECT_EQ(first->kind, static_cast<uint32_t>(FRAG_LEB128));
  EXPECT_EQ(first->subtype, 0u);
  ASSERT_NE(first->var_symbol, nullptr);
}

// The digits are written highest byte first and stored lowest first, so 3F800000, which is 1.0,
// becomes 00 00 80 3f. Missing digits are filled with zeros on the right: 3F8 gives the same
// bytes. Too many digits store nothing at all, and the count of .dcb.s repeats the value, with 0
// giving no bytes.
TEST_F(DataTest, HexadecimalFloats) {
  const struct {
    const char *source;
    Bytes stored;
    const char *messages;
  } cases[] = {
      // Scrubbing joins a colon to the word before it, so the hexadecimal form
      // is written after "0f" or in unscrubbed input.
      {"#NO_APP\n.float :3F800000\n", {0x00, 0x00, 0x80, 0x3f}, ""},
      {".single 0f:3f_80_00_00\n", {0x00, 0x00, 0x80, 0x3f}, ""},
      {".double 0d:3FF0000000000000\n", {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}, ""},
      {".float 0f:3F8\n", {0x00, 0x00, 0x80, 0x3f}, ""},  // one digit makes a pair
      {".dcb.s 2, :3F800000\n", {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3f}, ""},
      {".dcb.s 0, :3F800000\n", {}, ""},
      {".float 0f:3F800000, 0f:40000000\n", {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40}, ""},
      {".float 0f:001122334455\n", {}, "f:1: Warning: floating point constant too large\n"},
      {".dcb.s 2\n", {}, "f:1: Error: missing value\n"},
      {".float 1.5\n", {0x00, 0x00, 0xc0, 0x3f}, ""},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    EXPECT_EQ(bytes(), c.stored) << c.source;
  }
  char out[16];
  point_at("12");
  // hex_float_bytes() is called directly here, not through messages_of(), so the test has to
  // capture standard error itself.
  testing::internal::CaptureStderr();
  EXPECT_EQ(hex_float_bytes('q', out), -1);
  EXPECT_EQ(clean(testing::internal::GetCapturedStderr()), "f: Error: unknown floating type type 'q'\n");
  point_at("0102030405060708090a0b0c");
  // The return value is the number of bytes the format takes, 12 for 'x', while an unknown letter
  // gives -1 after its message.
  EXPECT_EQ(hex_float_bytes('x', out), 12);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x0c);
  EXPECT_EQ(static_cast<unsigned char>(out[11]), 0x01);
}

TEST_F(DataTest, ExplicitRelocations) {
  EXPECT_EQ(messages_of(".byte 0\n.reloc 4, R_RISCV_32, sym+8\n.reloc lab, VEXA_RELOC_64\n"
                        "lab:\n"),
            "");
  ASSERT_NE(reloc_requests, nullptr);
  // New requests go to the front of the list, so the head is the last directive read and its next
  // is the first.
  reloc_request *second = reloc_requests;
  reloc_request *first = second->next;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_STREQ(first->howto->reloc_name, "R_RISCV_32");
  EXPECT_STREQ(S_GET_NAME(first->symbol), "sym");
  EXPECT_EQ(first->addend, 8);
  // A constant offset is the section symbol plus the constant.
  asm_expr *where = symbol_get_value_expression(first->offset_symbol);
  EXPECT_EQ(where->add_symbol, section_symbol(text_section));
  EXPECT_EQ(where->add_number, 4);
  EXPECT_EQ(first->line, 2u);
  // A label offset is kept as the label itself, even though lab is defined only on the line after
  // the directive. With no third operand the request has no symbol and a zero addend.
  EXPECT_STREQ(S_GET_NAME(second->offset_symbol), "lab");
  EXPECT_EQ(second->symbol, nullptr);
  EXPECT_EQ(second->addend, 0);

  EXPECT_EQ(messages_of(".reloc 0, R_NO_SUCH\n.reloc , R_RISCV_32\n.reloc 0 R_RISCV_32\n"
                        ".reloc 0, R_RISCV_32, 1.0e\n"),
            "f:1: Error: unrecognized reloc type\n"
            "f:2: Error: missing or bad offset expression\n"
            "f:3: Error: missing reloc type\n"
            "f:4: Error: junk at end of line, first unrecognized character is `.'\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// End to end: the program assembles a source and the object is read back.

namespace {

// Keeps the source, object and message files under one base name from the fixture and passes them
// to the program through the shell, so each name is quoted with shell_word().
class DataEndToEndTest : public object_fixture::ObjectTest {
 protected:
  // Assembles source with the program into an object and opens it; returns
  // the program's standard error.
  std::string assemble_program(const std::string &source, vexa **object) {
    std::string base = path_ + "-e2e";
    // The stream is a temporary that closes at the end of this statement, so the source is fully
    // written before the program starts.
    std::ofstream(base + ".s", std::ios::binary) << source;
    using program_tests::shell_word;
    std::string command = shell_word(QUAX_PATH) + " -march=rv64i -o " + shell_word(base + ".o") + " " +
                          shell_word(base + ".s") + " 2> " + shell_word(base + ".err");
    status_ = std::system(command.c_str());
    std::ifstream err(base + ".err", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string messages((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    *object = vexa_open_for_read((base + ".o").c_str(), nullptr);
    if (*object) {
      readers_.push_back(*object);
      EXPECT_TRUE(vexa_recognize_format(*object, VEXA_FORMAT_OBJECT));
    }
    // The names are removed before the caller reads anything, so the open handle must be enough to
    // reach the sections later. The object is null when none could be opened, which callers check
    // first.
    for (const char *suffix : {".s", ".o", ".err"}) unlink((base + suffix).c_str());
    return messages;
  }
  // Starts as a failure, so a test that never ran the program cannot pass a check for status 0.
  int status_ = -1;
};

TEST_F(DataEndToEndTest, DataBytesInTheObject) {
  vexa *object = nullptr;
  std::string messages = assemble_program(
      ".byte 1, 255, -1\n.word 0x11223344\n.half 0x5566\n.octa 0x1_2_3_4\n"
      ".asciz \"hi\"\n.uleb128 300\n.sleb128 -2\n.dword -2\n",
      &object);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(status_, 0);
  ASSERT_NE(object, nullptr);
  // Nothing is aligned between directives: .word starts at offset 3 and .half at 7. The contents
  // come to 39 bytes before the final padding byte.
  std::vector<uint8_t> expected = {1, 0xff, 0xff, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55,
                                   4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                                   'h', 'i', 0, 0xac, 0x02, 0x7e,
                                   0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   // .text ends padded to its 4-byte alignment
                                   0};
  EXPECT_EQ(contents_of(object, ".text"), expected);
}

TEST_F(DataEndToEndTest, SymbolicDataBecomesRelocations) {
  vexa *object = nullptr;
  std::string messages =
      assemble_program(".word ext\n.dword ext+8\n", &object);
  EXPECT_EQ(messages, "");
  ASSERT_NE(object, nullptr);
  // The fields stay zero even for ext+8, because the 8 travels in the relocation's addend.
  EXPECT_EQ(contents_of(object, ".text"), std::vector<uint8_t>(12, 0));
  std::vector<vexa_symbol *> table = symbols_of(object);
  std::vector<vexa_reloc *> relocs = relocs_of(object, ".text", table);
  ASSERT_EQ(relocs.size(), 2u);
  EXPECT_EQ(relocs[0]->site, 0u);
  EXPECT_STREQ(relocs[0]->howto_ref->reloc_name, "R_RISCV_32");
  EXPECT_STREQ((*relocs[0]->symbol_ref)->name, "ext");
  EXPECT_EQ(relocs[0]->addend_value, 0);
  EXPECT_EQ(relocs[1]->site, 4u);
  EXPECT_STREQ(relocs[1]->howto_ref->reloc_name, "R_RISCV_64");
  EXPECT_STREQ((*relocs[1]->symbol_ref)->name, "ext");
  EXPECT_EQ(relocs[1]->addend_value, 8);
}

}  // namespace
