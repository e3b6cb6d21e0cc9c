// Field encodings of RISC-V relocations written into instruction words: every
// instruction format with values at and past the edges of its range, the
// C.LUI to C.LI rewrite, sites at and past a section's end, the pc-relative
// high-part table and the absolute rewrite of far AUIPC high parts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <ostrum/hash.h>
#include <vexa/handle.h>
#include <vexa/riscv/riscv-link.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/section.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A handle of the wanted class for its byte order and word size, and one
// input section placed at `address` in its output section.
class Perform : public ::testing::Test {
 protected:
  vexa *open(const char *target) {
    path_ = "/tmp/riscv_perform_" + std::to_string(getpid()) + "_" + target;
    vexa *h = vexa_open_for_write(path_.c_str(), target);
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (vexa *h : handles_) vexa_close_without_writing(h);
    std::remove(path_.c_str());
  }
  void place(uint64_t address, uint64_t size) {
    out_ = vexa_section{};
    out_.address = address;
    sec_ = vexa_section{};
    sec_.out_section = &out_;
    sec_.size = size;
  }
  // Applies one relocation of `type` with `value` (the target address) at
  // `offset` of `contents` and answers the status.
  vexa_reloc_status apply(vexa *h, uint32_t type, uint64_t offset, uint64_t value, int64_t addend, Bytes &contents) {
    place(out_.address, contents.size());
    elf_reloc_entry r{offset, type, addend};
    // DELETE lives only inside relaxation and has no row of the table.
    reloc_howto own{};
    own.type_number = type;
    const reloc_howto *howto = type < RISCV_HOWTO_COUNT ? &riscv_howto_table[type] : &own;
    return perform_relocation(howto, &r, value, &sec_, h, contents.data());
  }
  static Bytes le32(uint32_t w) {
    return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
  }
  static Bytes le16(uint16_t w) { return {uint8_t(w), uint8_t(w >> 8)}; }
  static uint32_t word(const Bytes &b, size_t at = 0) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
  }

  std::string path_;
  std::vector<vexa *> handles_;
  vexa_section out_{};
  vexa_section sec_{};
};

struct Case {
  const char *what;
  uint32_t type;
  uint32_t insn;      // the instruction word before (16-bit ones in the low half)
  unsigned width;     // bytes of the instruction
  uint64_t site;      // address of the site
  uint64_t value;     // target value before the pc-relative adjustment
  int64_t addend;
  vexa_reloc_status status;
  uint32_t expected;  // the word after (unchanged on failure)
};

const Case kCases[] = {
    {"hi20 of 0x12345800", R_RISCV_HI20, 0x00000537, 4, 0x1000, 0x12345800, 0, RELOC_OK, 0x12346537},
    {"lo12_i of 0x12345800", R_RISCV_LO12_I, 0x00050513, 4, 0x1000, 0x12345800, 0, RELOC_OK, 0x80050513},
    {"lo12_s of 0x123", R_RISCV_LO12_S, 0x00a5a023, 4, 0x1000, 0x123, 0, RELOC_OK, 0x12a5a1a3},
    {"hi20 with addend", R_RISCV_HI20, 0x00000537, 4, 0x1000, 0x12345000, 0x800, RELOC_OK, 0x12346537},
    {"jal forward 4", R_RISCV_JAL, 0x000000ef, 4, 0x10000, 0x10004, 0, RELOC_OK, 0x004000ef},
    {"jal backward 2", R_RISCV_JAL, 0x000000ef, 4, 0x10000, 0x0fffe, 0, RELOC_OK, 0xfffff0ef},
    {"jal at +1 MiB - 2", R_RISCV_JAL, 0x000000ef, 4, 0, 0xffffe, 0, RELOC_OK, 0x7ffff0ef},
    {"jal at +1 MiB", R_RISCV_JAL, 0x000000ef, 4, 0, 0x100000, 0, RELOC_OVERFLOW, 0x000000ef},
    {"jal odd", R_RISCV_JAL, 0x000000ef, 4, 0, 0x3, 0, RELOC_OVERFLOW, 0x000000ef},
    {"branch -4096", R_RISCV_BRANCH, 0x00000063, 4, 0x2000, 0x1000, 0, RELOC_OK, 0x80000063},
    {"branch +4094", R_RISCV_BRANCH, 0x00000063, 4, 0x2000, 0x2ffe, 0, RELOC_OK, 0x7e000fe3},
    {"branch +8", R_RISCV_BRANCH, 0x00000063, 4, 0x2000, 0x2008, 0, RELOC_OK, 0x00000463},
    {"branch +4096", R_RISCV_BRANCH, 0x00000063, 4, 0x2000, 0x3000, 0, RELOC_OVERFLOW, 0x00000063},
    {"branch 8 KiB", R_RISCV_BRANCH, 0x00000063, 4, 0x2000, 0x4000, 0, RELOC_OVERFLOW, 0x00000063},
    {"c.j +2", R_RISCV_RVC_JUMP, 0xa001, 2, 0x100, 0x102, 0, RELOC_OK, 0xa009},
    {"c.jal +2 (rv32 call)", R_RISCV_RVC_JUMP, 0x2001, 2, 0x100, 0x102, 0, RELOC_OK, 0x2009},
    {"c.j -2048", R_RISCV_RVC_JUMP, 0xa001, 2, 0x1000, 0x800, 0, RELOC_OK, 0xb001},
    {"c.j +2048", R_RISCV_RVC_JUMP, 0xa001, 2, 0x1000, 0x1800, 0, RELOC_OVERFLOW, 0xa001},
    {"c.beqz +6", R_RISCV_RVC_BRANCH, 0xc101, 2, 0x100, 0x106, 0, RELOC_OK, 0xc119},
    {"c.beqz -256", R_RISCV_RVC_BRANCH, 0xc101, 2, 0x200, 0x100, 0, RELOC_OK, 0xd101},
    {"c.beqz +256", R_RISCV_RVC_BRANCH, 0xc101, 2, 0x100, 0x200, 0, RELOC_OVERFLOW, 0xc101},
    {"c.lui 0x12345", R_RISCV_RVC_LUI, 0x6501, 2, 0x100, 0x12345, 0, RELOC_OK, 0x6549},
    {"c.lui high part 0 becomes c.li 0", R_RISCV_RVC_LUI, 0x6505, 2, 0x100, 0x100, 0, RELOC_OK, 0x4501},
    {"c.lui 0x20000 does not fit", R_RISCV_RVC_LUI, 0x6501, 2, 0x100, 0x20000, 0, RELOC_OVERFLOW, 0x6501},
    {"c.lui -0x1000", R_RISCV_RVC_LUI, 0x6501, 2, 0x100, ~uint64_t{0xfff}, 0, RELOC_OK, 0x757d},
    {"gprel_i", R_RISCV_GPREL_I, 0x00018513, 4, 0x100, uint64_t(-256), 0, RELOC_OK, 0xf0018513},
    {"tprel_lo12_i 8", R_RISCV_TPREL_LO12_I, 0x0007a503, 4, 0x100, 8, 0, RELOC_OK, 0x0087a503},
    {"set6 keeps the top bits", R_RISCV_SET6, 0xc0, 1, 0x100, 0x45, 0, RELOC_OK, 0xc5},
    {"set8", R_RISCV_SET8, 0x00, 1, 0x100, 0x1ab, 0, RELOC_OK, 0xab},
    {"set16", R_RISCV_SET16, 0x0000, 2, 0x100, 0x12345, 0, RELOC_OK, 0x2345},
    {"32 with addend", R_RISCV_32, 0, 4, 0x100, 0x1000, 4, RELOC_OK, 0x1004},
    {"32_pcrel", R_RISCV_32_PCREL, 0, 4, 0x100, 0x80, 0, RELOC_OK, 0xffffff80},
    {"plt32 backwards", R_RISCV_PLT32, 0, 4, 0x100, 0x80, 0, RELOC_OK, 0xffffff80},
    {"plt32 forwards with addend", R_RISCV_PLT32, 0, 4, 0x100, 0x1000, 8, RELOC_OK, 0xf08},
    {"delete writes nothing", R_RISCV_DELETE, 0x12345678, 4, 0x100, 0, 0, RELOC_OK, 0x12345678},
    {"relative is not written here", R_RISCV_RELATIVE, 0x12345678, 4, 0x100, 0, 0, RELOC_NOT_SUPPORTED,
     0x12345678},
};

TEST_F(Perform, EncodingsByFormat) {
  for (const char *target : {"elf64-littleriscv", "elf32-littleriscv"}) {
    vexa *h = open(target);
    ASSERT_NE(h, nullptr);
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::string(target) + ": " + c.what);
      // The instruction sits 4 bytes into a section; the section starts at
      // the site's address less 4.
      Bytes contents(4, 0);
      Bytes insn = c.width == 4 ? le32(c.insn) : c.width == 2 ? le16(uint16_t(c.insn)) : Bytes{uint8_t(c.insn)};
      contents.insert(contents.end(), insn.begin(), insn.end());
      contents.resize(12, 0);
      out_.address = c.site - 4;
      EXPECT_EQ(apply(h, c.type, 4, c.value, c.addend, contents), c.status);
      uint32_t after = c.width == 4 ? word(contents, 4)
                       : c.width == 2 ? uint32_t(contents[4] | contents[5] << 8)
                                      : contents[4];
      EXPECT_EQ(after, c.expected) << std::hex << after;
      EXPECT_EQ(contents[0] | contents[1] | contents[2] | contents[3], 0) << "bytes before the site untouched";
    }
  }
}

// The ULEB128 pair applied outside a link (relocated debugging contents of an
// object): the SET keeps its value, the SUB at the same place writes the
// difference in the field's own width.
TEST_F(Perform, Uleb128PairKeepsTheFieldWidth) {
  vexa *h = open("elf64-littleriscv");
  ASSERT_NE(h, nullptr);
  vexa_symbol plus{}, minus{};
  plus.value = 0x4000 + 300;
  minus.value = 0x4000;
  vexa_symbol *plus_ref = &plus, *minus_ref = &minus;
  auto pair = [&](Bytes &contents, int64_t addend, bool with_set, char **message) {
    place(0, contents.size());
    vexa_reloc set{&plus_ref, 0, addend, &riscv_howto_table[R_RISCV_SET_ULEB128]};
    vexa_reloc sub{&minus_ref, 0, 0, &riscv_howto_table[R_RISCV_SUB_ULEB128]};
    if (with_set)
      EXPECT_EQ(riscv_elf_uleb128_reloc(h, &set, &plus, contents.data(), &sec_, nullptr, message), RELOC_OK);
    return riscv_elf_uleb128_reloc(h, &sub, &minus, contents.data(), &sec_, nullptr, message);
  };
  char *message = nullptr;
  const struct {
    Bytes before;
    int64_t addend;
    vexa_reloc_status status;
    Bytes after;
  } cases[] = {
      {{0x80, 0x80, 0x00, 0x7f}, 0, RELOC_OK, {0xac, 0x82, 0x00, 0x7f}},  // 300 in three bytes
      {{0x80, 0x00}, 0, RELOC_OK, {0xac, 0x02}},
      {{0x05}, -250, RELOC_OK, {0x32}},                  // 300 - 250
      {{0x05}, 0, RELOC_OVERFLOW, {0x05}},               // 300 needs two bytes
      {{0x80, 0x80}, 0, RELOC_OUT_OF_RANGE, {0x80, 0x80}},  // the field runs past the end
      {Bytes(11, 0x80), 0, RELOC_OUT_OF_RANGE, Bytes(11, 0x80)},  // wider than any field
  };
  for (const auto &c : cases) {
    Bytes contents = c.before;
    EXPECT_EQ(pair(contents, c.addend, true, &message), c.status);
    EXPECT_EQ(contents, c.after);
  }
  Bytes alone = {0x00};
  EXPECT_EQ(pair(alone, 0, false, &message), RELOC_DANGEROUS);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "R_RISCV_SUB_ULEB128 without R_RISCV_SET_ULEB128 at the same place");
}

TEST_F(Perform, CallPairRv64) {
  vexa *h = open("elf64-littleriscv");
  Bytes contents = le32(0x00000097);  // auipc ra,0
  Bytes jalr = le32(0x000080e7);      // jalr ra,0(ra)
  contents.insert(contents.end(), jalr.begin(), jalr.end());
  out_.address = 0x1000;
  ASSERT_EQ(apply(h, R_RISCV_CALL, 0, 0x1000 + 0x12345, 0, contents), RELOC_OK);
  EXPECT_EQ(word(contents, 0), 0x00012097u);
  EXPECT_EQ(word(contents, 4), 0x345080e7u);
  // Backwards by 0x800: the high part rounds to 0, the low part is -0x800.
  ASSERT_EQ(apply(h, R_RISCV_CALL_PLT, 0, 0x1000 - 0x800, 0, contents), RELOC_OK);
  EXPECT_EQ(word(contents, 0), 0x00000097u);
  EXPECT_EQ(word(contents, 4), 0x800080e7u);
}

TEST_F(Perform, HighPartRangeOnlyIn64BitOutput) {
  Bytes lui = le32(0x00000537);
  out_.address = 0;
  vexa *h64 = open("elf64-littleriscv");
  Bytes a = lui;
  EXPECT_EQ(apply(h64, R_RISCV_HI20, 0, 0x7ffff800, 0, a), RELOC_OVERFLOW);
  EXPECT_EQ(word(a), 0x00000537u);
  EXPECT_EQ(apply(h64, R_RISCV_HI20, 0, 0x7ffff7ff, 0, a), RELOC_OK);
  EXPECT_EQ(word(a), 0x7ffff537u);
  Bytes call = {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0};
  EXPECT_EQ(apply(h64, R_RISCV_CALL, 0, 0x80000000, 0, call), RELOC_OVERFLOW);
  EXPECT_EQ(word(call), 0x00000097u);
  vexa *h32 = open("elf32-littleriscv");
  Bytes b = lui;
  EXPECT_EQ(apply(h32, R_RISCV_HI20, 0, 0x7ffff800, 0, b), RELOC_OK);
  EXPECT_EQ(word(b), 0x80000537u);
}

TEST_F(Perform, SitesOutsideTheSection) {
  vexa *h = open("elf64-littleriscv");
  out_.address = 0x1000;
  // A CALL pair whose JALR would lie past the end: nothing is written.
  Bytes four = le32(0x00000097);
  EXPECT_EQ(apply(h, R_RISCV_CALL, 0, 0x1010, 0, four), RELOC_OUT_OF_RANGE);
  EXPECT_EQ(word(four), 0x00000097u);
  Bytes eight(8, 0);
  EXPECT_EQ(apply(h, R_RISCV_32, 6, 1, 0, eight), RELOC_OUT_OF_RANGE);
  EXPECT_EQ(apply(h, R_RISCV_32, ~uint64_t{0} - 1, 1, 0, eight), RELOC_OUT_OF_RANGE);
  EXPECT_EQ(apply(h, R_RISCV_64, 1, 1, 0, eight), RELOC_OUT_OF_RANGE);
  EXPECT_EQ(eight, Bytes(8, 0));
  // A compressed instruction in the last two bytes is reachable.
  Bytes rvc = {0, 0, 0x01, 0xa0};
  EXPECT_EQ(apply(h, R_RISCV_RVC_JUMP, 2, 0x1004, 0, rvc), RELOC_OK);
  EXPECT_EQ(rvc, (Bytes{0, 0, 0x09, 0xa0}));
  Bytes lui = {0x01, 0x65};
  EXPECT_EQ(apply(h, R_RISCV_RVC_LUI, 0, 0x12345, 0, lui), RELOC_OK);
  EXPECT_EQ(lui, (Bytes{0x49, 0x65}));
}

TEST_F(Perform, HighPartTable) {
  riscv_pcrel_relocs tables{};
  tables.hi_relocs = ostrum_hash_create_or_null(
      1024, [](const void *e) { return uint32_t(static_cast<const riscv_pcrel_hi_entry *>(e)->address >> 2); },
      [](const void *a, const void *b) {
        return int(static_cast<const riscv_pcrel_hi_entry *>(a)->address ==
                   static_cast<const riscv_pcrel_hi_entry *>(b)->address);
      },
      [](void *e) { std::free(e); });
  ASSERT_NE(tables.hi_relocs, nullptr);
  ASSERT_TRUE(riscv_pcrel_hi_record(&tables, 0x1000, 0x1800, false));
  ASSERT_TRUE(riscv_pcrel_hi_record(&tables, 0x2000, 0x1234, true));
  riscv_pcrel_hi_entry key{0x1000, 0};
  auto *e = static_cast<riscv_pcrel_hi_entry *>(ostrum_hash_find(tables.hi_relocs, &key));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, 0x800u);
  key.address = 0x2000;
  e = static_cast<riscv_pcrel_hi_entry *>(ostrum_hash_find(tables.hi_relocs, &key));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, 0x1234u);
  key.address = 0x3000;
  EXPECT_EQ(ostrum_hash_find(tables.hi_relocs, &key), nullptr);
  ostrum_hash_destroy(tables.hi_relocs);
}

TEST_F(Perform, FarAuipcBecomesLui) {
  vexa *h = open("elf64-littleriscv");
  vexa_link_info info{};
  info.output_kind = LINK_OUTPUT_PDE;
  Bytes auipc = le32(0x00000517);  // auipc a0,0
  elf_reloc_entry r{0, (uint64_t{5} << 32) | R_RISCV_PCREL_HI20, 0};
  // Code above 2 GiB referring to address 0: out of pc-relative reach, but 0
  // is absolutely reachable.
  EXPECT_TRUE(riscv_zero_pcrel_hi_reloc(&r, &info, 0x90000000, 0, auipc.data(),
                                        &riscv_howto_table[R_RISCV_PCREL_HI20], h));
  EXPECT_EQ(word(auipc), 0x00000537u);
  EXPECT_EQ(r.r_info, (uint64_t{5} << 32) | R_RISCV_HI20);
  // Within reach, or a target that no absolute LUI reaches: unchanged.
  Bytes near = le32(0x00000517);
  elf_reloc_entry r2{0, R_RISCV_PCREL_HI20, 0};
  EXPECT_FALSE(riscv_zero_pcrel_hi_reloc(&r2, &info, 0x1000, 0x2000, near.data(),
                                         &riscv_howto_table[R_RISCV_PCREL_HI20], h));
  EXPECT_FALSE(riscv_zero_pcrel_hi_reloc(&r2, &info, 0x10, 0x190000000, near.data(),
                                         &riscv_howto_table[R_RISCV_PCREL_HI20], h));
  EXPECT_EQ(word(near), 0x00000517u);
  EXPECT_EQ(r2.r_info, uint64_t{R_RISCV_PCREL_HI20});
  info.output_kind = LINK_OUTPUT_PIE;
  EXPECT_FALSE(riscv_zero_pcrel_hi_reloc(&r2, &info, 0x90000000, 0, near.data(),
                                         &riscv_howto_table[R_RISCV_PCREL_HI20], h));
}

} // namespace
