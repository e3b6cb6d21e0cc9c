// Relocations against symbols whose name is an expression (STT_RELC, STT_SRELC): the link
// evaluates the expression and relocates with its value; a name it cannot evaluate fails the
// link with the symbol, the input and the place named. The assembler writes no such symbols,
// so the test assembles a local symbol whose name is as long as the expression and then
// gives that symbol the expression for its name and the complex type.
#include <cstdint>
#include <string>
#include <vector>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

constexpr unsigned kSttRelc = 8;
constexpr unsigned kSttSrelc = 9;

// An rv64 program that exits with the word .data holds: the relocation against the complex
// symbol fills that word. _start lies 8 bytes into .text.
std::string program_source(const std::string &placeholder) {
  return "\t.text\n\tnop\n\tnop\n\t.globl _start\n_start:\n"
         "\tla a0, word\n\tlw a0, 0(a0)\n\tli a7, 93\n\tecall\n"
         "\t.data\nword:\t.word " + placeholder + "\n"
         "\t.set " + placeholder + ", .text\n";
}

// Assembles the program with a placeholder symbol, then renames the placeholder to `expression`
// (same length, in place in .strtab) and gives it `type`. False (with a failure) when the
// object does not hold the placeholder as a symbol.
bool make_complex_object(const ScratchDir &dir, const std::string &object, const std::string &expression,
                         unsigned type) {
  const std::string placeholder = "Q" + std::string(expression.size() - 1, 'q');
  if (!zelk_tests::assemble(dir, object, program_source(placeholder))) return false;
  std::string b = zelk_tests::read_file(dir.path() + "/" + object);
  const uint64_t sym = zelk_tests::find_symbol64(b, placeholder);
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(b);
  const zelk_tests::Section64 *strtab = zelk_tests::find_section(all, ".strtab");
  EXPECT_NE(sym, 0u) << "the placeholder is no symbol of " << object;
  if (sym == 0 || strtab == nullptr) return false;
  const uint64_t name = strtab->offset + zelk_tests::get_le(b, sym, 4);
  EXPECT_EQ(b.compare(name, placeholder.size() + 1, placeholder + '\0', 0, placeholder.size() + 1), 0);
  b.replace(name, expression.size(), expression);
  // Local binding, the complex type.
  zelk_tests::put_le(b, sym + 4, type & 0xf, 1);
  dir.write(object, b);
  return true;
}

// The first word of the output's .data, or a failure and all ones.
uint64_t first_data_word(const ScratchDir &dir, const std::string &program) {
  const std::string out = zelk_tests::read_file(dir.path() + "/" + program);
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(out);
  const zelk_tests::Section64 *data = zelk_tests::find_section(all, ".data");
  EXPECT_NE(data, nullptr) << program;
  return data != nullptr ? zelk_tests::get_le(out, data->offset, 4) : ~uint64_t{0};
}

TEST(ZelkComplexRelocs, TheExpressionIsEvaluatedAndTheProgramRuns) {
  ScratchDir dir;
  // 0x22 + (_start - the start of .text) = 42.
  ASSERT_TRUE(make_complex_object(dir, "relc.o", "+#22:-s6:_start:S5:.text", kSttRelc));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "relc", "relc.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The word holds the value, read back from the output itself.
  EXPECT_EQ(first_data_word(dir, "relc"), 42u);
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "relc", 64, &run)) return;
  EXPECT_EQ(run.status, 42) << run.err;
}

TEST(ZelkComplexRelocs, SignedEvaluationShiftsInTheSign) {
  // 0x2b + (-16 >> 60): 0x2b - 1 when the shift is arithmetic, 0x2b + 0xf when it is not.
  const struct {
    unsigned type;
    uint64_t word;
  } cases[] = {{kSttSrelc, 42}, {kSttRelc, 58}};
  for (const auto &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(make_complex_object(dir, "shift.o", "+#2b:>>0-#10:#3c", c.type));
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "shift", "shift.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_data_word(dir, "shift"), c.word) << c.type;
  }
}

struct refused_expression {
  const char *expression;
  const char *first_line;  // what the evaluator says, or "" when it says nothing of its own
  const char *error;       // the error the final link ends with
};

TEST(ZelkComplexRelocs, AnExpressionThatCannotBeEvaluatedNamesTheSymbol) {
  const refused_expression cases[] = {
      {"S5:.nope", "zelk: undefined section reference in complex symbol: .nope\n", "bad value"},
      {"s4:nope", "zelk: undefined symbol reference in complex symbol: nope\n", "bad value"},
      {"/#10:#00", "", "bad value"},
      {"@5:.text", "zelk: unknown operator '@' in complex symbol\n", "invalid operation"},
      {"\x01+#1:#2", "zelk: unknown operator '^A' in complex symbol\n", "invalid operation"},
      // A name length that runs past the end of the text.
      {"S9:.text", "", "invalid operation"},
  };
  for (const refused_expression &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(make_complex_object(dir, "bad.o", c.expression, kSttRelc)) << c.expression;
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "bad", "bad.o"});
    EXPECT_EQ(r.status, 1) << c.expression;
    std::string shown;
    for (char ch : std::string(c.expression)) {
      if (static_cast<unsigned char>(ch) < 0x20) {
        shown += '^';
        shown += static_cast<char>(ch + '@');
      } else {
        shown += ch;
      }
    }
    EXPECT_EQ(r.err, std::string(c.first_line) + "zelk: bad.o: cannot evaluate complex symbol `" + shown +
                         "' of the relocation at offset 0x0 in section `.data'\n"
                         "zelk: bad: final link failed: " + c.error + "\n")
        << c.expression;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/bad")) << c.expression;
  }
}

}  // namespace
