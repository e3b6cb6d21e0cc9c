// Target vectors: byte-order routines, the lookups by name, triplet and
// environment, the target list and the shared slot fillers.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexa/byte-order.h>

#include "core_test_support.h"

namespace {

// Checks the byte-order routines first with fixed bytes, then the target lookups with a small list
// of test vectors, and finally the built-in list. The CoreTargets fixture installs its list,
// default vector and triplet table for one test at a time, and dropping its scope object puts the
// built-in set back, which the last tests rely on. The installed list and the TOLMERTARGET
// variable are shared by the whole process, so tests that change them must undo it.
TEST(CoreByteOrder, GettersAndPutters) {
  const unsigned char ff_fe[2] = {0xFF, 0xFE};
  EXPECT_EQ(vexa_get_be_s16(ff_fe), -2);
  EXPECT_EQ(vexa_get_be16(ff_fe), 65534u);
  EXPECT_EQ(vexa_get_le16(ff_fe), 0xFEFFu);
  // Read little-endian the bytes give 0xFEFF = 65279, and 65279 - 65536 = -257.
  EXPECT_EQ(vexa_get_le_s16(ff_fe), -257);
  const unsigned char word[8] = {0x80, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(vexa_get_be32(word), 0x80010203u);
  EXPECT_EQ(vexa_get_be_s32(word), -2147417597);
  EXPECT_EQ(vexa_get_le32(word), 0x03020180u);
  EXPECT_EQ(vexa_get_be64(word), 0x8001020304050607u);
  EXPECT_EQ(vexa_get_le64(word), 0x0706050403020180u);
  EXPECT_EQ(vexa_get_be_s64(word), static_cast<int64_t>(0x8001020304050607u));
  EXPECT_EQ(vexa_get_be24(word), 0x800102u);
  EXPECT_EQ(vexa_get_le24(word), 0x020180u);
  unsigned char out[8] = {};
  vexa_put_be32(0x11223344AABBCCDDull, out);  // low bits only
  EXPECT_EQ(std::memcmp(out, "\xAA\xBB\xCC\xDD", 4), 0);
  vexa_put_le16(0x1234, out);
  EXPECT_EQ(std::memcmp(out, "\x34\x12", 2), 0);
  vexa_put_le64(0x0102030405060708ull, out);
  EXPECT_EQ(std::memcmp(out, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
  // Only the low 24 bits are stored: 0xAB is dropped and CD EF 12 remain.
  vexa_put_be24(0xABCDEF12, out);
  EXPECT_EQ(std::memcmp(out, "\xCD\xEF\x12", 3), 0);
}

// The helpers that read through a vector's slot: the little-endian routines
// are read directly, any other routine in the slot is called, at any
// alignment.
uint64_t fixed_get(const void *) { return 42; }
int64_t fixed_get_signed(const void *) { return -42; }
// A put routine receives only a value and an address, so the recorder has to leave what it saw in
// globals.
unsigned char *put_seen;
uint64_t put_value;
void recording_put(uint64_t v, void *p) {
  put_seen = static_cast<unsigned char *>(p);
  put_value = v;
}

TEST(CoreByteOrder, SlotHelpersReadAsTheirRoutines) {
  const unsigned char bytes[11] = {0xAA, 0x80, 1, 2, 3, 4, 5, 6, 7, 0xFE, 0xFF};
  // Starts at offsets 0, 1 and 3 to cover different alignments. An 8-byte read from offset 3 ends
  // at index 10, the last of the 11 bytes.
  for (const unsigned char *p : {bytes, bytes + 1, bytes + 3}) {
    EXPECT_EQ(vexa_slot_get16(vexa_get_le16, p), vexa_get_le16(p));
    EXPECT_EQ(vexa_slot_get16(vexa_get_be16, p), vexa_get_be16(p));
    EXPECT_EQ(vexa_slot_get32(vexa_get_le32, p), vexa_get_le32(p));
    EXPECT_EQ(vexa_slot_get32(vexa_get_be32, p), vexa_get_be32(p));
    EXPECT_EQ(vexa_slot_get64(vexa_get_le64, p), vexa_get_le64(p));
    EXPECT_EQ(vexa_slot_get64(vexa_get_be64, p), vexa_get_be64(p));
    EXPECT_EQ(vexa_slot_get_s32(vexa_get_le_s32, p), vexa_get_le_s32(p));
    EXPECT_EQ(vexa_slot_get_s32(vexa_get_be_s32, p), vexa_get_be_s32(p));
    EXPECT_EQ(vexa_slot_get_s64(vexa_get_le_s64, p), vexa_get_le_s64(p));
    EXPECT_EQ(vexa_slot_get_s64(vexa_get_be_s64, p), vexa_get_be_s64(p));
  }
  // The bytes 06 07 FE FF have their top bit set in the last one, so this checks that the sign
  // survives.
  EXPECT_EQ(vexa_slot_get_s32(vexa_get_le_s32, bytes + 7), static_cast<int32_t>(0xFFFE0706u));
  EXPECT_EQ(vexa_slot_get64(fixed_get, bytes), 42u);
  EXPECT_EQ(vexa_slot_get_s64(fixed_get_signed, bytes), -42);

  // The same writes go to two buffers, one through the slot helpers and one through the plain
  // routines. Comparing whole buffers also catches a write outside the intended bytes.
  unsigned char direct[9] = {};
  unsigned char routine[9] = {};
  vexa_slot_put16(vexa_put_le16, 0x11223344, direct + 1);
  vexa_put_le16(0x11223344, routine + 1);
  // The value is wider than 32 bits; both ways must drop 0x55 and store 66 77 88 99.
  vexa_slot_put32(vexa_put_be32, 0x5566778899ull, direct + 3);
  vexa_put_be32(0x5566778899ull, routine + 3);
  EXPECT_EQ(std::memcmp(direct, routine, sizeof direct), 0);
  vexa_slot_put64(vexa_put_le64, 0x0102030405060708ull, direct + 1);
  vexa_put_le64(0x0102030405060708ull, routine + 1);
  EXPECT_EQ(std::memcmp(direct, routine, sizeof direct), 0);
  vexa_slot_put32(recording_put, 7, direct + 2);
  EXPECT_EQ(put_seen, direct + 2);
  EXPECT_EQ(put_value, 7u);
}

TEST(CoreByteOrder, Bits) {
  unsigned char out[3] = {};
  // The count is in bits, and 24 of them keep 0x123456 and drop 0x99. The last argument selects
  // big-endian order, so reading the same bytes back with false gives 0x563412.
  vexa_put_bits(0x99123456, out, 24, true);
  EXPECT_EQ(std::memcmp(out, "\x12\x34\x56", 3), 0);
  EXPECT_EQ(vexa_get_bits(out, 24, true), 0x123456u);
  EXPECT_EQ(vexa_get_bits(out, 24, false), 0x563412u);
  // A bit count that is not a multiple of 8 ends the process. The check runs in a child process,
  // so the test itself goes on.
  EXPECT_EXIT(vexa_put_bits(1, out, 12, true), testing::ExitedWithCode(1), "in vexa_put_bits");
  EXPECT_EXIT(vexa_get_bits(out, 7, false), testing::ExitedWithCode(1), "in vexa_get_bits");
}

class CoreTargets : public testing::Test {
 protected:
  CoreTargets()
      : rv32_(core_test::make_vector("elf32-littleriscv", 1)),
        rv64_(core_test::make_vector("elf64-littleriscv", 1)),
        generic_(core_test::make_vector("elf64-little", 2)) {}
  void SetUp() override {
    // A value inherited from the shell would otherwise override the default vector.
    unsetenv("TOLMERTARGET");
    // rv32_ is both first and last in the list on purpose: the name listing has to drop the
    // repeat.
    scope_ = std::make_unique<core_test::VectorScope>(
        std::vector<const vexa_target *>{&rv32_, &rv64_, &generic_, &rv32_}, &rv32_, nullptr, nullptr,
        triplets_);
  }
  void TearDown() override {
    // The list refers to vectors owned by this fixture, so it must be uninstalled before they are
    // destroyed.
    scope_.reset();
    unsetenv("TOLMERTARGET");
  }
  vexa_target rv32_, rv64_, generic_;
  // The table is searched in order, and a pattern without a vector takes the next one given below
  // it: "riscv-morvane-elf" matches the first row and gets rv32_ from the second. A row of nulls
  // ends the table.
  const vexa_triplet_row triplets_[4] = {
      {"riscv-*-*", nullptr}, {"riscv32*-*-*", &rv32_}, {"riscv64*-*-*", &rv64_}, {nullptr, nullptr}};
  std::unique_ptr<core_test::VectorScope> scope_;
};

TEST_F(CoreTargets, FindByNameThenByTriplet) {
  struct row {
    const char *name;
    const vexa_target *want;
  };
  const row rows[] = {
      {"elf64-little", &generic_},
      {"elf64-littleriscv", &rv64_},
      {"riscv-morvane-elf", &rv32_},
      {"riscv32-unknown-elf", &rv32_},
      {"riscv64-morvane-elf", &rv64_},
      {"riscv64gc-linux-gnu", &rv64_},
      {"riscvx", nullptr},
      {"elf32-littlearm", nullptr},
      {"x86_64-pc-linux-gnu", nullptr},
  };
  for (const row &r : rows) {
    // Cleared for each row, so an error left by an earlier row cannot satisfy the check below.
    vexa_set_error(VEXA_E_NONE);
    EXPECT_EQ(vexa_find_target(r.name), r.want) << r.name;
    if (r.want == nullptr) {
      EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_TARGET) << r.name;
    }
  }
}

TEST_F(CoreTargets, ResolveHonoursTheEnvironment) {
  vexa *h = vexa_create_blank("h", nullptr);
  // With neither a name nor the variable set, the installed default is used and the handle records
  // that it was not chosen explicitly.
  EXPECT_EQ(vexa_resolve_target(nullptr, h), &rv32_);
  EXPECT_TRUE(h->target_by_default);
  setenv("TOLMERTARGET", "riscv64-morvane-elf", 1);
  EXPECT_EQ(vexa_resolve_target(nullptr, h), &rv64_);
  EXPECT_FALSE(h->target_by_default);
  EXPECT_EQ(h->target, &rv64_);
  // The word "default" in the variable acts as if nothing had been set, including the flag on the
  // handle.
  setenv("TOLMERTARGET", "default", 1);
  EXPECT_EQ(vexa_resolve_target(nullptr, h), &rv32_);
  EXPECT_TRUE(h->target_by_default);
  // A failed lookup leaves the handle's vector alone.
  EXPECT_EQ(vexa_resolve_target("nonsense", h), nullptr);
  EXPECT_EQ(h->target, &rv32_);
  // The flag is cleared even though the lookup failed, so it cannot be used to tell whether the
  // vector changed.
  EXPECT_FALSE(h->target_by_default);
  vexa_close_without_writing(h);
}

TEST_F(CoreTargets, SelectDefault) {
  EXPECT_TRUE(vexa_select_default_target("elf32-littleriscv"));
  EXPECT_TRUE(vexa_select_default_target("riscv64-unknown-elf"));
  EXPECT_EQ(vexa_default_vector(), &rv64_);
  // A failed selection keeps the default chosen before it, here rv64_ from the triplet.
  EXPECT_FALSE(vexa_select_default_target("nonsense"));
  EXPECT_EQ(vexa_default_vector(), &rv64_);
}

TEST_F(CoreTargets, NamesInListOrderWithoutRepeatsOfTheFirst) {
  const char **names = vexa_list_target_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **n = names; *n != nullptr; ++n) got.push_back(*n);
  // Only the array is freed; the names in it are not the caller's.
  std::free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-littleriscv", "elf64-littleriscv", "elf64-little"}));
}

// Callback for the walk over targets: a nonzero result stops it and makes that vector the answer.
int named(const vexa_target *t, void *data) {
  return std::strcmp(t->target_name, static_cast<const char *>(data)) == 0;
}

TEST_F(CoreTargets, ForEachStopsAtTheFirstYes) {
  EXPECT_EQ(vexa_for_each_target(named, const_cast<char *>("elf64-little")), &generic_);
  EXPECT_EQ(vexa_for_each_target(named, const_cast<char *>("none")), nullptr);
}

TEST_F(CoreTargets, TargetInfo) {
  // big and arch start with values the call has to change, so the checks show that both outputs
  // are written.
  bool big = true;
  int prefix = 0;
  const char *arch = "x";
  EXPECT_EQ(vexa_target_info("elf64-little", nullptr, &big, &prefix, &arch), &generic_);
  EXPECT_FALSE(big);
  EXPECT_EQ(prefix, 0);
  EXPECT_EQ(arch, nullptr);
  EXPECT_EQ(vexa_target_info("bogus", nullptr, &big, &prefix, &arch), nullptr);
  // An unknown target is reported in the prefix output too, as -1, since 0 is a valid answer.
  EXPECT_EQ(prefix, -1);
}

TEST(CoreFlavours, Names) {
  EXPECT_STREQ(vexa_flavour_name(0), "unknown file format");
  EXPECT_STREQ(vexa_flavour_name(5), "ELF");
  EXPECT_STREQ(vexa_flavour_name(7), "Srec");
  EXPECT_STREQ(vexa_flavour_name(20), "SYM");
  // 20 is the last valid number; one past it ends the process instead of returning a placeholder.
  EXPECT_EXIT(vexa_flavour_name(21), testing::ExitedWithCode(1), "in vexa_flavour_name");
}

TEST(CoreFillers, RefusalsSetTheirErrors) {
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(_vexa_not_this_format(nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_unsupported_operation(nullptr));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(_vexa_unsupported_count(nullptr), -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(_vexa_unsupported_core_signal(nullptr), 0);
  EXPECT_EQ(_vexa_unsupported_make_synthetic_symbols(nullptr, 0, nullptr, 0, nullptr, nullptr), -1);
  EXPECT_TRUE(_vexa_trivial_success(nullptr));
  // An empty table still needs room for its closing null: one 8-byte pointer.
  EXPECT_EQ(_vexa_empty_reloc_table_bytes(nullptr, nullptr), 8);
  // Starts as an arbitrary non-null pointer, so the null found afterwards must have been written
  // by the call.
  vexa_reloc *relocs[1] = {reinterpret_cast<vexa_reloc *>(&relocs)};
  EXPECT_EQ(_vexa_empty_read_relocs(nullptr, nullptr, relocs, nullptr), 0);
  EXPECT_EQ(relocs[0], nullptr);
}

TEST(CoreFillers, ReleasingHandleMemoryKeepsTheName) {
  vexa *h = vexa_create_blank("kept-name", nullptr);
  vexa_add_new_section(h, ".text");
  EXPECT_TRUE(_vexa_release_handle_memory(h));
  EXPECT_EQ(h->pool, nullptr);
  EXPECT_EQ(h->first_section, nullptr);
  EXPECT_STREQ(h->file_name, "kept-name");
  // Releasing again with the pool already gone must also succeed, and the handle can still be
  // closed afterwards.
  EXPECT_TRUE(_vexa_release_handle_memory(h));
  EXPECT_TRUE(vexa_close_without_writing(h));
}

TEST(CoreFillers, WriteBigEndianWordToFile) {
  vexa_target vector = core_test::make_vector("v", 0);
  vexa *templ = vexa_create_blank("t", nullptr);
  templ->target = &vector;
  vexa *h = vexa_create_blank("m", templ);
  // The handle has no file behind it, so it needs a memory buffer before anything can be written.
  ASSERT_TRUE(vexa_make_in_memory_writable(h));
  EXPECT_TRUE(vexa_write_be32_to_file(h, 0x01020304));
  auto *buffer = static_cast<vexa_memory_buffer *>(h->stream);
  // The order is big-endian although the test vector itself is little-endian, so the vector's own
  // put routines play no part in the result.
  EXPECT_EQ(std::memcmp(buffer->data, "\x01\x02\x03\x04", 4), 0);
  vexa_close_without_writing(h);
  vexa_close_without_writing(templ);
}

}  // namespace

namespace {

TEST(CoreBuiltinTargets, ThirteenNamesInProbeOrder) {
  const char **names = vexa_list_target_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **n = names; *n != nullptr; ++n) got.push_back(*n);
  std::free(names);
  // No scope is installed here, so this pins the built-in list. The order matters as well as the
  // names, so adding or moving a target means updating it.
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-littleriscv", "elf64-littleriscv", "elf64-little",
                                           "elf64-big", "elf32-little", "elf32-big", "srec", "symbolsrec",
                                           "verilog", "tekhex", "binary", "ihex", "plugin"}));
  ASSERT_NE(vexa_default_vector(), nullptr);
  EXPECT_STREQ(vexa_default_vector()->target_name, "elf32-littleriscv");
  EXPECT_STREQ(vexa_binary_vector()->target_name, "binary");
  EXPECT_STREQ(vexa_plugin_vector()->target_name, "plugin");
}

TEST(CoreBuiltinTargets, TripletsAndTheEnvironment) {
  EXPECT_STREQ(vexa_find_target("riscv-morvane-elf")->target_name, "elf32-littleriscv");
  EXPECT_STREQ(vexa_find_target("riscv32-unknown-elf")->target_name, "elf32-littleriscv");
  EXPECT_STREQ(vexa_find_target("riscv64-morvane-elf")->target_name, "elf64-littleriscv");
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_find_target("elf32-littlearm"), nullptr);
  EXPECT_STREQ(vexa_error_text(vexa_last_error()), "invalid vexa target");
  setenv("TOLMERTARGET", "riscv64gc-linux-gnu", 1);
  // The handle may be null when only the vector is wanted.
  EXPECT_STREQ(vexa_resolve_target(nullptr, nullptr)->target_name, "elf64-littleriscv");
  setenv("TOLMERTARGET", "default", 1);
  EXPECT_STREQ(vexa_resolve_target(nullptr, nullptr)->target_name, "elf32-littleriscv");
  // Removed again so that the choice does not leak into tests that run later in this process.
  unsetenv("TOLMERTARGET");
}

}  // namespace
