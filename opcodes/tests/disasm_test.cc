// The disassembler record: initialisation, dispatch, option cleaning and the
// default callbacks.

#include <cstdlib>
#include <cstring>
#include <string>

#include "dis_fixture.h"

namespace {

TEST(DisasmInfo, InitSetsDefaults) {
  disasm_info info;
  // Filling the record with 0xab first makes a field that the initialiser skips show up as garbage
  // instead of passing as a lucky zero.
  std::memset(static_cast<void *>(&info), 0xab, sizeof info);
  std::string sink;
  disasm_info_init(&info, &sink, print_to_string);
  EXPECT_EQ(info.print_sink, &sink);
  EXPECT_EQ(info.print_fn, print_to_string);
  EXPECT_EQ(info.data_order, DISASM_ORDER_UNKNOWN);
  EXPECT_EQ(info.code_order, DISASM_ORDER_UNKNOWN);
  EXPECT_EQ(info.display_order, DISASM_ORDER_UNKNOWN);
  EXPECT_EQ(info.unit_octets, 1u);
  EXPECT_EQ(info.read_bytes, disasm_buffer_read);
  EXPECT_EQ(info.report_read_error, disasm_report_memory_error);
  EXPECT_EQ(info.print_address, disasm_print_address_plain);
  EXPECT_EQ(info.symbol_at_address, disasm_symbol_at_address_any);
  EXPECT_EQ(info.symbol_acceptable, disasm_symbol_always_valid);
  EXPECT_EQ(info.printer_private, nullptr);
  EXPECT_EQ(info.option_text, nullptr);
  EXPECT_EQ(info.stop_address, 0u);
  EXPECT_EQ(info.arch_code, 0u);
  EXPECT_EQ(info.owner_elf_class, 0);
}

// The first argument picks the printer: 65 gives the RISC-V one whether the second and third
// arguments are false and 0 or true and 132, while 0 and 62 give null, so a caller must check the
// result.
TEST(DisasmInfo, DispatchByArchitecture) {
  EXPECT_EQ(disasm_for_architecture(65, false, 0, nullptr), riscv_print_insn);
  EXPECT_EQ(disasm_for_architecture(65, true, 132, nullptr), riscv_print_insn);
  EXPECT_EQ(disasm_for_architecture(0, false, 164, nullptr), nullptr);
  EXPECT_EQ(disasm_for_architecture(62, false, 0, nullptr), nullptr);
}

// Preparing depends on arch_code, so the code must be set first: with the initial 0 the symbol
// filter stays at its default, and only the second call installs the RISC-V one. Both calls must
// also accept a null record.
TEST(DisasmInfo, PrepareAndReleaseOnlyForRiscv) {
  std::string sink;
  disasm_info info;
  disasm_info_init(&info, &sink, print_to_string);
  disasm_prepare_target(&info);
  EXPECT_EQ(info.symbol_acceptable, disasm_symbol_always_valid);
  info.arch_code = DISASM_ARCH_RISCV;
  disasm_prepare_target(&info);
  EXPECT_EQ(info.symbol_acceptable, riscv_dis_symbol_filter);
  disasm_prepare_target(nullptr);
  disasm_release_target(nullptr);

  // The test keeps no other pointer to this block, so the release call takes it over and must
  // leave the field null.
  info.printer_private = std::malloc(8);
  disasm_release_target(&info);
  EXPECT_EQ(info.printer_private, nullptr);
}

// Eight bytes sit at 0x1000 to 0x1007, each holding its offset plus one, so a copied value tells
// where it was read from.
class BufferRead : public ::testing::Test {
protected:
  void SetUp() override {
    disasm_info_init(&info, &sink, print_to_string);
    info.bytes = data;
    info.bytes_address = 0x1000;
    info.bytes_length = sizeof data;
  }
  // Returns the status of the read, 0 for success and 5 for a range outside the buffer; the bytes
  // land in got.
  int read(uint64_t address, uint32_t length) { return disasm_buffer_read(address, got, length, &info); }

  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t got[8] = {};
  std::string sink;
  disasm_info info;
};

TEST_F(BufferRead, InsideAndAtTheEdges) {
  EXPECT_EQ(read(0x1006, 2), 0);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], 8);
  EXPECT_EQ(read(0x1007, 2), 5);
  EXPECT_EQ(read(0xfff, 2), 5);
  EXPECT_EQ(read(0x1008, 0), 0) << "an empty read at the end is inside";
  EXPECT_EQ(read(0x1009, 0), 5);
  // The end of this range wraps round to 1, so a check that only compared address plus length with
  // the buffer's end would let it through.
  EXPECT_EQ(read(~uint64_t{0}, 2), 5) << "no wrap-around past the top of the address space";
}

TEST_F(BufferRead, StopAddressLimitsReads) {
  // The stop address is exclusive: two bytes from 0x1002 end exactly at 0x1004 and pass, two from
  // 0x1003 do not. The 0 left by initialisation sets no limit.
  info.stop_address = 0x1004;
  EXPECT_EQ(read(0x1002, 2), 0);
  EXPECT_EQ(read(0x1003, 2), 5);
  EXPECT_EQ(read(0x1004, 1), 5);
}

TEST_F(BufferRead, FailedReadCopiesNothing) {
  std::memset(got, 0xee, sizeof got);
  // The byte at 0x1007 could be read, but the range is checked as a whole, so not even that one is
  // copied.
  EXPECT_EQ(read(0x1007, 2), 5);
  EXPECT_EQ(got[0], 0xee);
}

TEST_F(BufferRead, WholeUnitsOnly) {
  // Two octets per unit: the buffer holds four units.
  info.unit_octets = 2;
  // Addresses count units and lengths count octets: unit 3 starts at octet 6, which holds 7.
  EXPECT_EQ(read(0x1003, 2), 0);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(read(0x1004, 2), 5);
  // A length that is not a whole number of units may not run past the buffer.
  EXPECT_EQ(read(0x1003, 3), 5);
}

TEST(DisasmDefaults, MemoryErrorAndAddressTexts) {
  std::string sink;
  disasm_info info;
  disasm_info_init(&info, &sink, print_to_string);
  disasm_report_memory_error(5, 0x10, &info);
  EXPECT_EQ(sink, "Address 0x0000000000000010 is out of bounds.\n");
  sink.clear();
  disasm_report_memory_error(7, 0x10, &info);
  EXPECT_EQ(sink, "Unknown error 7\n");
  sink.clear();
  disasm_print_address_plain(0xdeadbeef, &info);
  EXPECT_EQ(sink, "0x00000000deadbeef");
  EXPECT_EQ(disasm_symbol_at_address_any(0, &info), 1);
  EXPECT_TRUE(disasm_symbol_always_valid(nullptr, &info));
}

TEST(DisasmOptions, Normalize) {
  struct row {
    const char *in;
    const char *out; // null: the result is null
  };
  const row rows[] = {
      {" no-aliases ,, numeric ,\t", "no-aliases,numeric"},
      {",,, ", nullptr},
      {"  ,  ", nullptr},
      {"numeric", "numeric"},
      {",,numeric,,,no-aliases", "numeric,no-aliases"},
      {"a\nb\vc\fd\re", "a,b,c,d,e"},
      {"", nullptr},
  };
  for (const row &r : rows) {
    // The cleaning rewrites its argument in place, so each row needs a writable copy.
    std::string buffer(r.in);
    char *result = disasm_normalize_options(buffer.data());
    if (r.out == nullptr) {
      EXPECT_EQ(result, nullptr) << "input '" << r.in << "'";
    } else {
      // The result must be the start of the buffer, so leading separators are removed by moving
      // the text, not by returning a later pointer.
      ASSERT_EQ(result, buffer.data()) << "input '" << r.in << "'";
      EXPECT_STREQ(result, r.out);
    }
  }
  EXPECT_EQ(disasm_normalize_options(nullptr), nullptr);
}

TEST(DisasmOptions, CompareStopsAtCommas) {
  EXPECT_EQ(disasm_option_compare("no-aliases,numeric", "no-aliases"), 0);
  EXPECT_EQ(disasm_option_compare("no-aliases", "no-aliases,x"), 0);
  EXPECT_GT(disasm_option_compare("numeric", "no-aliases"), 0);
  // A comma counts as the end of the string, value 0, so the difference is 'b' minus 0.
  EXPECT_EQ(disasm_option_compare("ab", "a,"), 'b');
  EXPECT_EQ(disasm_option_compare("a", "ab"), -'b');
  // With signed characters 0xff would be -1 and sort before 'a'.
  EXPECT_EQ(disasm_option_compare("\xff", "a"), 0xff - 'a') << "unsigned characters";
}

TEST(DisasmAssert, ReportsAndAborts) {
  // The death test runs the call in a child process, so the abort does not end the test run; the
  // middle of the pattern allows any text, line breaks included, between the two messages.
  EXPECT_DEATH(disasm_assert_fail("where.cc", 12), "assertion fail where.cc:12(.|\n)*Please report this bug");
}

} // namespace
