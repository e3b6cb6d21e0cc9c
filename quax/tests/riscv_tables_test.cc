// The RISC-V target's lookup tables inside one process: the CSR records, the
// register values, the .insn major-opcode names, and the check of instruction
// rows that ends the run before any assembly when a row is inconsistent.

#include <gtest/gtest.h>

#include <opcodes/riscv-dis.h>
#include <opcodes/riscv-opc.h>

#include <map>
#include <set>
#include <string>

#include "asm-hash.h"
#include "messages.h"
#include "read.h"
#include "tc-riscv-internal.h"

namespace {

class RiscvTablesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The reader's character classes decide where a register name ends.
    read_set_up();
    // No object here: md_setup must not touch an earlier test's sections.
    text_section = nullptr;
    output_handle = nullptr;
    riscv_target_reset();
    riscv_finish_options();
    testing::internal::CaptureStderr();
    md_setup();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not set architecture and machine"),
              std::string::npos);
  }
  void TearDown() override {
    riscv_target_reset();
    read_reset();
    messages_reset();
  }
};

unsigned csr_records;
void count_records(const char *, void *value) {
  for (auto *e = static_cast<riscv_csr_entry *>(value); e != nullptr; e = e->next) ++csr_records;
}

TEST_F(RiscvTablesTest, CsrRecords) {
  csr_records = 0;
  asm_hash_traverse(csr_hash, count_records);
  // The 257 records through 1.11, and 158 of the CSRs ratified later (1.12
  // and the ratified extensions), of the debug extension's contexts and
  // of the unprivileged extensions' CSRs.
  EXPECT_EQ(csr_records, 257u + 158u);
  const struct {
    const char *name;
    uint32_t number;
    uint32_t csr_class;
  } cases[] = {
      {"ustatus", 0x000, 1}, {"hpmcounter31", 0xC1F, 1}, {"hpmcounter3h", 0xC83, 2},
      {"pmpaddr15", 0x3BF, 1}, {"mhpmcounter31h", 0xB9F, 2}, {"mhpmevent31", 0x33F, 1},
      {"fcsr", 0x003, 3}, {"dscratch", 0x7B2, 4}, {"textra64", 0x7A3, 4}, {"mcountinhibit", 0x320, 1},
  };
  for (const auto &c : cases) {
    auto *e = static_cast<riscv_csr_entry *>(asm_hash_find(csr_hash, c.name));
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->number, c.number) << c.name;
    EXPECT_EQ(e->csr_class, c.csr_class) << c.name;
  }
  // The default privileged spec (1.11) picks the current meaning of 0x320.
  auto *mucounteren = static_cast<riscv_csr_entry *>(asm_hash_find(csr_hash, "mucounteren"));
  ASSERT_NE(mucounteren, nullptr);
  EXPECT_EQ(mucounteren->defined, 1u);
  EXPECT_EQ(mucounteren->abolished, 2u);
}

// The assembler's CSR records and the disassembler's CSR names are two
// tables; this ties them together. Under each selectable privileged version,
// a name the assembler reads without a warning is printed back for its
// number (an alias, as the debug triggers' mcontrol, prints the number's
// first name, which reads back to the same number), and every name the
// disassembler prints reads back to the number it was printed for.
std::map<std::string, const riscv_csr_entry *> csr_chains;
void collect_chain(const char *name, void *value) { csr_chains[name] = static_cast<const riscv_csr_entry *>(value); }

TEST_F(RiscvTablesTest, CsrRecordsAgreeWithTheDisassemblersNames) {
  csr_chains.clear();
  asm_hash_traverse(csr_hash, collect_chain);
  riscv_opts.csr_check = 0;
  // The number the assembler gives a name under the current version, and
  // whether it said the name is not of that version.
  auto read_back = [](const std::string &name, bool *warned) {
    testing::internal::CaptureStderr();
    const uint32_t number = riscv_csr_check(name.c_str(), csr_chains.at(name));
    *warned = testing::internal::GetCapturedStderr().find("Warning:") != std::string::npos;
    messages_reset();
    return number;
  };
  const std::set<std::string> aliases = {"dscratch", "mcontrol", "icount",  "itrigger",
                                         "etrigger", "textra32", "textra64"};
  for (uint32_t version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    priv_spec_class = version;
    for (const auto &[name, chain] : csr_chains) {
      bool warned = false;
      const uint32_t number = read_back(name, &warned);
      const char *printed = riscv_csr_name(version, number);
      if (warned) {
        // A name of another version: what is printed for its number (its
        // name, this version's, or a later one) reads back to that number.
        if (printed != nullptr && printed != name) EXPECT_EQ(read_back(printed, &warned), number) << name;
        continue;
      }
      ASSERT_NE(printed, nullptr) << name;
      if (printed == name) continue;
      EXPECT_EQ(aliases.count(name), 1u) << name << " is printed as " << printed;
      EXPECT_EQ(read_back(printed, &warned), number) << name;
      EXPECT_FALSE(warned) << printed;
    }
    for (uint32_t number = 0; number < 4096; ++number) {
      const char *printed = riscv_csr_name(version, number);
      if (printed == nullptr) continue;
      ASSERT_EQ(csr_chains.count(printed), 1u) << printed;
      bool warned = false;
      EXPECT_EQ(read_back(printed, &warned), number) << printed;
    }
  }
}

TEST_F(RiscvTablesTest, RegisterValues) {
  const struct {
    const char *name;
    uintptr_t value;
  } cases[] = {{"x0", 1}, {"zero", 1}, {"ra", 3}, {"fp", 17}, {"s0", 17}, {"x31", 63},
               {"f0", 2}, {"ft0", 2}, {"fa0", 22}, {"ft11", 64}};
  for (const auto &c : cases)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(asm_hash_find(register_hash, c.name)), c.value) << c.name;
  char text[] = "fp,";
  char *p = text;
  unsigned number = 0;
  EXPECT_TRUE(riscv_lookup_reg(&p, 0, &number));
  EXPECT_EQ(number, 8u);
  EXPECT_EQ(*p, ',');
  char fp_text[] = "fa7";
  p = fp_text;
  EXPECT_FALSE(riscv_lookup_reg(&p, 0, &number));
  EXPECT_EQ(p, fp_text);
  EXPECT_TRUE(riscv_lookup_reg(&p, 1, &number));
  EXPECT_EQ(number, 17u);
}

TEST_F(RiscvTablesTest, InsnOpcodeNames) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(asm_hash_find(insn_opcode_name_hash, "C0")), 0u + 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(asm_hash_find(insn_opcode_name_hash, "NMSUB")), 75u + 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(asm_hash_find(insn_opcode_name_hash, "CUSTOM_3")), 123u + 1);
}

TEST_F(RiscvTablesTest, InconsistentRowsEndTheRun) {
  static const riscv_opcode_entry mask_error[] = {
      {"bad", 0, RV_CLASS_I, "d,s,t", 0x33 | 0x80, 0xfe00707f, riscv_opcode_match, 0},
      {nullptr, 0, 0, nullptr, 0, 0, nullptr, 0}};
  static const riscv_opcode_entry unknown_letter[] = {
      {"bad", 0, RV_CLASS_I, "d,s,Cq", 0x33, 0xfe00707f, riscv_opcode_match, 0},
      {nullptr, 0, 0, nullptr, 0, 0, nullptr, 0}};
  static const riscv_opcode_entry undefined_bits[] = {
      {"bad", 0, RV_CLASS_I, "d,s", 0x33, 0xfe00707f, riscv_opcode_match, 0},
      {nullptr, 0, 0, nullptr, 0, 0, nullptr, 0}};
  EXPECT_EXIT(init_opcode_hash(mask_error, false), testing::ExitedWithCode(1),
              "internal: bad RISC-V opcode \\(mask error\\): bad d,s,t\n.*Broken assembler");
  EXPECT_EXIT(init_opcode_hash(unknown_letter, false), testing::ExitedWithCode(1),
              "unknown operand type `Cq'\\): bad d,s,Cq\n.*Broken assembler");
  EXPECT_EXIT(init_opcode_hash(undefined_bits, false), testing::ExitedWithCode(1),
              "bits 0x1f00000 undefined\\): bad d,s\n.*Broken assembler");
}

}  // namespace
