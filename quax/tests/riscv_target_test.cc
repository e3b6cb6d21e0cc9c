// The RISC-V target end to end: sources assembled by the built program and
// the object read back through the library. Expected encodings are built
// here from the instruction formats of the RISC-V ISA manual (R, I, S, B, U,
// J, R4 and the compressed CI, CSS, CIW, CL, CS, CA, CB, CJ, CR).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

// Writes short sources into a temporary directory, runs the assembler on them as a child process,
// and compares its messages, exit status and object with values worked out here. The encoders at
// the top turn instruction fields into words, and the helpers after them turn words into
// little-endian bytes. assemble() keeps the run's status, its messages and the opened object in
// the fixture; contents(), symbols() and relocs() read from that object, so they must follow a run
// that wrote one. Another run closes the object before it, and a source may be assembled several
// times in one test.
extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Instruction formats

uint32_t bits(uint64_t v, unsigned lo, unsigned n) { return static_cast<uint32_t>((v >> lo) & ((1ull << n) - 1)); }

// The fields are shifted into place without masking, so a value wider than its field would spill
// into the next one. add a0, a1, a2 has rs2 12, rs1 11 and rd 10, which gives 0x00c58533.
uint32_t r_type(uint32_t f7, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op) {
  return f7 << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
// The third source register takes the top five bits, and the two-bit format under it takes the
// rest of what is funct7 in the R format. fmadd.s fa0, fa1, fa2, fa3 with rm 7 gives 0x68c5f543.
uint32_t r4_type(uint32_t rs3, uint32_t f2, uint32_t rs2, uint32_t rs1, uint32_t rm, uint32_t rd, uint32_t op) {
  return rs3 << 27 | f2 << 25 | rs2 << 20 | rs1 << 15 | rm << 12 | rd << 7 | op;
}
// Only the low twelve bits of the immediate are kept, so signed values and CSR numbers can both be
// passed: -5 becomes 0xffb, and 0xc80 goes in as it is. Shift amounts use the same field; srai and
// sraiw set bit 30 separately.
uint32_t i_type(int64_t imm, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op) {
  return bits(static_cast<uint64_t>(imm), 0, 12) << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
// The immediate is split so that the register fields stay where the other formats have them: bits
// 11:5 go to the top, bits 4:0 take the place of rd. For -4, which is 0xffc in twelve bits, the
// parts are 0x7f and 0x1c.
uint32_t s_type(int64_t imm, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t op) {
  uint64_t u = static_cast<uint64_t>(imm);
  return bits(u, 5, 7) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | bits(u, 0, 5) << 7 | op;
}
// Offsets are relative to the branch itself, and bit 0 is not encoded, since targets are even. For
// 100 the part at bit 25 is 3 (64 + 32) and the part at bit 8 is 2 (the remaining 4, halved).
uint32_t b_type(int64_t imm, uint32_t rs2, uint32_t rs1, uint32_t f3) {
  uint64_t u = static_cast<uint64_t>(imm);
  return bits(u, 12, 1) << 31 | bits(u, 5, 6) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 |
         bits(u, 1, 4) << 8 | bits(u, 11, 1) << 7 | 0x63;
}
// The argument is the upper twenty bits as the source writes them, not an address: 0x12345 here
// stands for 0x12345000 in the register. Bits above the twentieth would fall off the top.
uint32_t u_type(uint32_t imm20, uint32_t rd, uint32_t op) { return imm20 << 12 | rd << 7 | op; }
// The offset's pieces are out of order in the word, and bit 0 is dropped as in a branch. For 4004,
// bit 11 is set and goes to bit 20 of the word, bits 10:1 hold 978, and the rest are zero: 2048 +
// 2 * 978 = 4004.
uint32_t j_type(int64_t imm, uint32_t rd) {
  uint64_t u = static_cast<uint64_t>(imm);
  return bits(u, 20, 1) << 31 | bits(u, 1, 10) << 21 | bits(u, 11, 1) << 20 | bits(u, 12, 8) << 12 |
         rd << 7 | 0x6f;
}
// CI: funct3, imm[5] at 12, rd, imm[4:0] at 2-6, op.
uint16_t ci(uint32_t f3, int64_t imm, uint32_t rd, uint32_t op) {
  // Six bits of the immediate survive, with the highest apart from the others: 32 sets bit 12
  // alone, while -1 sets all six. The compressed right shifts reuse this layout with a three-bit
  // register number and their function bits in the upper part of the rd field.
  uint64_t u = static_cast<uint64_t>(imm);
  return static_cast<uint16_t>(f3 << 13 | bits(u, 5, 1) << 12 | rd << 7 | bits(u, 0, 5) << 2 | op);
}
// CB: funct3, offset[8|4:3] at 10-12, rs1', offset[7:6|2:1|5] at 2-6.
uint16_t cb(uint32_t f3, int64_t imm, uint32_t rs1c) {
  // The register is passed as its number less 8, since the short forms reach x8 to x15 in three
  // bits. An offset of 202 is 128 + 64 + 8 + 2, so offset[7:6] is 3, offset[4:3] is 1, offset[2:1]
  // is 1 and the other pieces are 0.
  uint64_t u = static_cast<uint64_t>(imm);
  return static_cast<uint16_t>(f3 << 13 | bits(u, 8, 1) << 12 | bits(u, 3, 2) << 10 | rs1c << 7 |
                               bits(u, 6, 2) << 5 | bits(u, 1, 2) << 3 | bits(u, 5, 1) << 2 | 1);
}
// CJ: funct3, offset[11|4|9:8|10|6|7|3:1|5] at 12-2.
uint16_t cj(uint32_t f3, int64_t imm) {
  // Each group of offset bits is picked out on its own because the format scatters them. For 402,
  // which is 256 + 128 + 16 + 2, offset[9:8] is 1, bits 7 and 4 are set, and offset[3:1] is 1.
  uint64_t u = static_cast<uint64_t>(imm);
  return static_cast<uint16_t>(f3 << 13 | bits(u, 11, 1) << 12 | bits(u, 4, 1) << 11 | bits(u, 8, 2) << 9 |
                               bits(u, 10, 1) << 8 | bits(u, 6, 1) << 7 | bits(u, 7, 1) << 6 |
                               bits(u, 1, 3) << 3 | bits(u, 5, 1) << 2 | 1);
}
// CR: funct4, rd/rs1, rs2, op.
uint16_t cr(uint32_t f4, uint32_t rd, uint32_t rs2, uint32_t op) {
  // The same function code covers two instructions: with 8 and a nonzero rs2 the word is c.mv,
  // with rs2 0 it is c.jr. That is why the expected ret is built with ra as rd and 0 as rs2.
  return static_cast<uint16_t>(f4 << 12 | rd << 7 | rs2 << 2 | op);
}
// CL/CS with a word offset: imm[5:3] at 10-12, imm[2] at 6, imm[6] at 5.
uint16_t cl_word(uint32_t f3, uint32_t offset, uint32_t rs1c, uint32_t rdc) {
  // Both register arguments are numbers less 8, and for stores the last one is the source. The
  // largest word offset is 124, as bit 7 has no place in the format; this is why a load at 128(a1)
  // is expected in 32 bits.
  return static_cast<uint16_t>(f3 << 13 | bits(offset, 3, 3) << 10 | rs1c << 7 | bits(offset, 2, 1) << 6 |
                               bits(offset, 6, 1) << 5 | rdc << 2);
}
// CL/CS with a doubleword offset: imm[5:3] at 10-12, imm[7:6] at 5-6.
uint16_t cl_double(uint32_t f3, uint32_t offset, uint32_t rs1c, uint32_t rdc) {
  // Doubleword offsets are multiples of 8, so bit 2 is not needed and its room goes to bit 7,
  // which extends the reach to 248. An offset of 8 sets bit 10 alone.
  return static_cast<uint16_t>(f3 << 13 | bits(offset, 3, 3) << 10 | rs1c << 7 | bits(offset, 6, 2) << 5 | rdc << 2);
}

// Sizes are matched to words in order, and a word without a size takes four bytes. With words 0x13
// and 0x0001 and sizes 4 and 2 the result is 13 00 00 00 01 00, a full nop followed by a
// compressed one.
Bytes le(std::initializer_list<uint64_t> words, std::initializer_list<unsigned> sizes) {
  Bytes out;
  auto size = sizes.begin();
  for (uint64_t w : words) {
    unsigned n = size != sizes.end() ? *size++ : 4;
    for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}
Bytes w32(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}
Bytes w16(uint16_t w) { return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}; }

// Register numbers.
enum : uint32_t { zero = 0, ra = 1, sp = 2, tp = 4, t0 = 5, t1 = 6, s0 = 8, a0 = 10, a1 = 11, a2 = 12, a3 = 13, a5 = 15 };

// A relocation in a form that can be compared and printed. The names are copies, so a value stays
// usable after the object it was read from is closed.
struct Reloc {
  uint64_t offset;
  std::string type;
  std::string symbol;
  int64_t addend;
  bool operator==(const Reloc &o) const {
    return offset == o.offset && type == o.type && symbol == o.symbol && addend == o.addend;
  }
};
// Lets gtest show both lists when a comparison fails. A negative addend keeps its own sign after
// the plus, as in sym+-1.
std::ostream &operator<<(std::ostream &out, const Reloc &r) {
  return out << "{" << r.offset << " " << r.type << " " << r.symbol << "+" << r.addend << "}";
}

// ---------------------------------------------------------------------------
// Running the program

class RiscvTargetTest : public testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    // mkdtemp writes the final name over the six X characters in dir_ itself, so path() must not
    // be used before it succeeds. An empty TMPDIR counts as unset.
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quax-riscv-XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    // The object is closed while its file still exists, before the directory goes.
    close_object();
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // May be called with nothing open. The pointer is cleared so that a null object_ after a run can
  // only mean that this run left no object.
  void close_object() {
    if (object_ != nullptr) vexa_close_without_writing(object_);
    object_ = nullptr;
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Assembles source with the options; the status and standard error are
  // kept, and the object is opened when one was written.
  void assemble(const std::string &source, std::vector<std::string> options = {}) {
    close_object();
    std::string src = path("t.s"), obj = path("t.o"), err = path("t.err");
    std::ofstream(src, std::ios::binary) << source;
    // Whether an object was written is judged below by the file's existence. Without removing the
    // old one, a source that is refused would appear to have produced the object of the run
    // before.
    unlink(obj.c_str());
    std::vector<std::string> args = {QUAX_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", obj, src});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File descriptor 2 of the child is opened on a file, so messages of any length can be read
    // after the child has ended, with no pipe to drain meanwhile.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers refer to the strings held in args, so args must not change from here until the
    // program has been started. The null entry ends the list, as the spawn call requires.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, QUAX_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A run ended by a signal gets -1, which matches neither the 0 nor the 1 that the tests
    // expect.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    err_ = text.str();
    // The temporary directory differs between runs, so the full source path is shortened to the
    // name that the expected messages use. The loop ends because the replacement does not contain
    // the path it replaces.
    for (size_t at; (at = err_.find(src)) != std::string::npos;) err_.replace(at, src.size(), "t.s");
    struct stat st;
    // A missing object is not a failure here, since many tests expect one. If there is a file, it
    // must open and be recognized as an object before the readers below use its target's
    // functions. The assertions leave this helper only, not the calling test.
    if (stat(obj.c_str(), &st) == 0) {
      object_ = vexa_open_for_read(obj.c_str(), nullptr);
      ASSERT_NE(object_, nullptr);
      ASSERT_TRUE(vexa_recognize_format(object_, VEXA_FORMAT_OBJECT));
    }
  }

  // Assembles and expects a clean run.
  void assemble_ok(const std::string &source, std::vector<std::string> options = {}) {
    assemble(source, options);
    // The source is added to each failure, because many callers run a table of sources through
    // this one place. A failed assertion at the end returns to the caller, which is why loops over
    // cases check object_ again before reading from it.
    EXPECT_EQ(err_, "") << source;
    EXPECT_EQ(status_, 0) << source;
    ASSERT_NE(object_, nullptr) << source;
  }

  // A section that does not exist gives the same empty result as one of size 0; nothing is fetched
  // in either case.
  Bytes contents(const char *section = ".text") {
    vexa_section *s = vexa_find_section_named(object_, section);
    if (s == nullptr) return {};
    Bytes out(s->size);
    if (s->size != 0) EXPECT_TRUE(vexa_section_fetch_contents(object_, s, out.data(), 0, s->size));
    return out;
  }

  std::vector<vexa_symbol *> symbols() {
    // The target states how many bytes its pointer table may need, and the table gets one entry
    // more than that. It is then cut to the count actually read, with a negative count treated as
    // no symbols.
    int32_t bytes = object_->target->symbol_table_bytes(object_);
    if (bytes <= 0) return {};
    std::vector<vexa_symbol *> table(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
    int32_t count = object_->target->read_symbol_table(object_, table.data());
    table.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return table;
  }

  std::vector<Reloc> relocs(const char *section = ".text") {
    // A relocation points at an entry of this symbol table, not directly at a symbol. The table
    // therefore has to stay in place while the relocations are read and their names copied; after
    // that both arrays can go.
    std::vector<vexa_symbol *> table = symbols();
    vexa_section *s = vexa_find_section_named(object_, section);
    if (s == nullptr) return {};
    int32_t size = vexa_reloc_array_size(object_, s);
    if (size <= 0) return {};
    std::vector<vexa_reloc *> array(static_cast<size_t>(size) / sizeof(vexa_reloc *) + 1);
    // The reader is handed a table that ends in a null entry, which symbols() had cut off.
    table.push_back(nullptr);
    int32_t n = object_->target->read_relocs(object_, s, array.data(), table.data());
    std::vector<Reloc> out;
    for (int32_t i = 0; i < n; ++i) {
      vexa_reloc *r = array[static_cast<size_t>(i)];
      // A relocation without a symbol gets an empty name, and one without a known type gets a
      // question mark below, so that a comparison fails with something readable instead of
      // following a null pointer.
      const char *name = r->symbol_ref && *r->symbol_ref ? (*r->symbol_ref)->name : "";
      out.push_back({r->site, r->howto_ref ? r->howto_ref->reloc_name : "?", name ? name : "", r->addend_value});
    }
    return out;
  }

  std::string dir_;
  int status_ = -1;
  std::string err_;
  vexa *object_ = nullptr;
};

const char *const rv32i = "-march=rv32i";
const char *const rv64i = "-march=rv64i";

// ---------------------------------------------------------------------------
// Every instruction class, with and without compressed forms

TEST_F(RiscvTargetTest, InstructionClassesEncodeByTheirFormats) {
  // Floating-point operands use the integer names too, because the numbers agree: fa0 to fa3 are
  // registers 10 to 13, just as a0 to a3 are. The -march value decides the length of the result:
  // without C the same addi takes four bytes, with it two if its operands fit a short form.
  const struct {
    const char *march;
    const char *line;
    Bytes expected;
  } cases[] = {
      // I
      {rv32i, "add a0, a1, a2", w32({r_type(0, a2, a1, 0, a0, 0x33)})},
      {rv32i, "sub a0, a1, a2", w32({r_type(0x20, a2, a1, 0, a0, 0x33)})},
      {rv32i, "addi a0, a1, -5", w32({i_type(-5, a1, 0, a0, 0x13)})},
      {rv32i, "addi a0, a1, 2047", w32({i_type(2047, a1, 0, a0, 0x13)})},
      {rv32i, "lw a0, 8(sp)", w32({i_type(8, sp, 2, a0, 0x03)})},
      {rv32i, "lbu a0, -1(s0)", w32({i_type(-1, s0, 4, a0, 0x03)})},
      {rv32i, "lw a0, (a1)", w32({i_type(0, a1, 2, a0, 0x03)})},
      {rv32i, "sw a0, -4(s0)", w32({s_type(-4, a0, s0, 2, 0x23)})},
      {rv32i, "sb a0, 2047(a1)", w32({s_type(2047, a0, a1, 0, 0x23)})},
      {rv32i, "lui a0, 0x12345", w32({u_type(0x12345, a0, 0x37)})},
      {rv32i, "auipc t0, 0xfffff", w32({u_type(0xfffff, t0, 0x17)})},
      {rv32i, "slli a0, a0, 31", w32({i_type(31, a0, 1, a0, 0x13)})},
      {rv32i, "srai a0, a1, 3", w32({0x40000000u | i_type(3, a1, 5, a0, 0x13)})},
      {rv32i, "sltiu a0, a1, 1", w32({i_type(1, a1, 3, a0, 0x13)})},
      {rv32i, "jalr ra, 12(t0)", w32({i_type(12, t0, 0, ra, 0x67)})},
      {rv32i, "jr t1", w32({i_type(0, t1, 0, zero, 0x67)})},
      {rv32i, "ret", w32({i_type(0, ra, 0, zero, 0x67)})},
      {rv32i, "fence rw, w", w32({0x0000000fu | 3u << 24 | 1u << 20})},
      {rv32i, "fence", w32({0x0ff0000f})},
      {rv32i, "ecall", w32({0x00000073})},
      {rv32i, "ebreak", w32({0x00100073})},
      {rv32i, "mv a0, a1", w32({i_type(0, a1, 0, a0, 0x13)})},
      {rv32i, "not a0, a1", w32({i_type(-1, a1, 4, a0, 0x13)})},
      {rv32i, "neg a0, a1", w32({r_type(0x20, a1, zero, 0, a0, 0x33)})},
      {rv32i, "nop", w32({0x00000013})},
      {rv32i, "csrrw a0, mstatus, a1", w32({i_type(0x300, a1, 1, a0, 0x73)})},
      {rv32i, "csrrsi zero, 0x7c0, 5", w32({i_type(0x7c0, 5, 6, zero, 0x73)})},
      {rv32i, "csrr a0, cycleh", w32({i_type(0xc80, zero, 2, a0, 0x73)})},
      {rv32i, "sfence.vma a0, a1", w32({r_type(0x09, a1, a0, 0, 0, 0x73)})},
      {rv32i, "mret", w32({0x30200073})},
      {rv64i, "addiw a0, a1, 1", w32({i_type(1, a1, 0, a0, 0x1b)})},
      {rv64i, "ld a0, 16(sp)", w32({i_type(16, sp, 3, a0, 0x03)})},
      {rv64i, "sd ra, 8(sp)", w32({s_type(8, ra, sp, 3, 0x23)})},
      {rv64i, "slli a0, a0, 63", w32({i_type(63, a0, 1, a0, 0x13)})},
      {rv64i, "sraiw a0, a1, 31", w32({0x40000000u | i_type(31, a1, 5, a0, 0x1b)})},
      {rv64i, "subw a0, a1, a2", w32({r_type(0x20, a2, a1, 0, a0, 0x3b)})},
      {rv64i, "sext.w a0, a1", w32({i_type(0, a1, 0, a0, 0x1b)})},
      // M
      {"-march=rv32im", "mul a0, a1, a2", w32({r_type(1, a2, a1, 0, a0, 0x33)})},
      {"-march=rv32im", "divu a0, a1, a2", w32({r_type(1, a2, a1, 5, a0, 0x33)})},
      {"-march=rv64im", "remw a0, a1, a2", w32({r_type(1, a2, a1, 6, a0, 0x3b)})},
      // A: funct5, aq, rl
      {"-march=rv32ia", "amoadd.w a0, a1, (a2)", w32({r_type(0, a1, a2, 2, a0, 0x2f)})},
      {"-march=rv32ia", "lr.w.aq a0, (a1)", w32({r_type(0x02 << 2 | 2, 0, a1, 2, a0, 0x2f)})},
      {"-march=rv32ia", "sc.w.rl t0, t1, (a0)", w32({r_type(0x03 << 2 | 1, t1, a0, 2, t0, 0x2f)})},
      {"-march=rv64ia", "amoswap.d.aqrl a0, a1, (a2)", w32({r_type(0x01 << 2 | 3, a1, a2, 3, a0, 0x2f)})},
      // F: rm 7 (dynamic) unless given
      {"-march=rv32if", "fadd.s fa0, fa1, fa2", w32({r_type(0x00, a2, a1, 7, a0, 0x53)})},
      {"-march=rv32if", "fadd.s fa0, fa1, fa2, rtz", w32({r_type(0x00, a2, a1, 1, a0, 0x53)})},
      {"-march=rv32if", "flw fa0, 4(a0)", w32({i_type(4, a0, 2, a0, 0x07)})},
      {"-march=rv32if", "fsw fa1, 8(sp)", w32({s_type(8, a1, sp, 2, 0x27)})},
      {"-march=rv32if", "fmadd.s fa0, fa1, fa2, fa3", w32({r4_type(a3, 0, a2, a1, 7, a0, 0x43)})},
      {"-march=rv32if", "fcvt.w.s a0, fa0, rtz", w32({r_type(0x60, 0, a0, 1, a0, 0x53)})},
      {"-march=rv32if", "fmv.x.w a0, fa1", w32({r_type(0x70, 0, a1, 0, a0, 0x53)})},
      {"-march=rv32if", "fmv.s fa0, fa1", w32({r_type(0x10, a1, a1, 0, a0, 0x53)})},
      {"-march=rv32if", "feq.s a0, fa1, fa2", w32({r_type(0x50, a2, a1, 2, a0, 0x53)})},
      {"-march=rv32if", "frrm a0", w32({i_type(2, zero, 2, a0, 0x73)})},
      // D
      {"-march=rv32ifd", "fld fa0, 8(a0)", w32({i_type(8, a0, 3, a0, 0x07)})},
      {"-march=rv32ifd", "fcvt.d.s fa0, fa1", w32({r_type(0x21, 0, a1, 0, a0, 0x53)})},
      {"-march=rv32ifd", "fsgnj.d fa0, fa1, fa2", w32({r_type(0x11, a2, a1, 0, a0, 0x53)})},
      {"-march=rv64ifd", "fcvt.l.d a0, fa0, rtz", w32({r_type(0x61, 2, a0, 1, a0, 0x53)})},
      {"-march=rv64ifd", "fmv.x.d a0, fa1", w32({r_type(0x71, 0, a1, 0, a0, 0x53)})},
      // Q
      {"-march=rv64ifdq", "fadd.q fa0, fa1, fa2", w32({r_type(0x03, a2, a1, 7, a0, 0x53)})},
      {"-march=rv64ifdq", "flq fa0, 16(a1)", w32({i_type(16, a1, 4, a0, 0x07)})},
      // C, chosen for the plain mnemonics
      {"-march=rv32ic", "addi a0, a0, 1", w16(ci(0, 1, a0, 1))},
      {"-march=rv32ic", "li a0, -1", w16(ci(2, -1, a0, 1))},
      {"-march=rv32ic", "lui a0, 1", w16(ci(3, 1, a0, 1))},
      {"-march=rv32ic", "lw a0, 8(sp)", w16(static_cast<uint16_t>(2u << 13 | a0 << 7 | 2u << 4 | 2))},
      {"-march=rv32ic", "sw a0, 0(a1)", w16(cl_word(6, 0, a1 - 8, a0 - 8))},
      {"-march=rv32ic", "lw a0, 4(a1)", w16(cl_word(2, 4, a1 - 8, a0 - 8))},
      {"-march=rv32ic", "addi sp, sp, -64", w16(0x7139)},
      {"-march=rv32ic", "addi a0, sp, 16", w16(static_cast<uint16_t>(1u << 11 | (a0 - 8) << 2))},
      {"-march=rv32ic", "add a0, a0, a1", w16(cr(9, a0, a1, 2))},
      {"-march=rv32ic", "mv a0, a1", w16(cr(8, a0, a1, 2))},
      {"-march=rv32ic", "jr ra", w16(cr(8, ra, 0, 2))},
      {"-march=rv32ic", "ret", w16(cr(8, ra, 0, 2))},
      {"-march=rv32ic", "ebreak", w16(0x9002)},
      {"-march=rv32ic", "sub a0, a0, a1", w16(static_cast<uint16_t>(0x8c01 | (a0 - 8) << 7 | (a1 - 8) << 2))},
      {"-march=rv32ic", "andi a0, a0, -2", w16(static_cast<uint16_t>(0x8801 | (a0 - 8) << 7 | 1u << 12 | 30u << 2))},
      {"-march=rv32ic", "slli a0, a0, 3", w16(ci(0, 3, a0, 2))},
      {"-march=rv32ic", "nop", w16(0x0001)},
      {"-march=rv32ic", "c.addi a0, 1", w16(ci(0, 1, a0, 1))},
      {"-march=rv64ic", "ld a0, 8(a1)", w16(cl_double(3, 8, a1 - 8, a0 - 8))},
      {"-march=rv64ic", "sd ra, 8(sp)", w16(static_cast<uint16_t>(7u << 13 | 1u << 10 | ra << 2 | 2))},
      {"-march=rv64ic", "addiw a0, a0, 1", w16(ci(1, 1, a0, 1))},
      {"-march=rv64ic", "sext.w a0, a0", w16(ci(1, 0, a0, 1))},
      // A 32-bit form where no compressed one fits.
      {"-march=rv32ic", "addi a0, a1, 5", w32({i_type(5, a1, 0, a0, 0x13)})},
      {"-march=rv32ic", "lw a0, 128(a1)", w32({i_type(128, a1, 2, a0, 0x03)})},
      // F+C and D+C
      {"-march=rv32ifc", "flw fa0, 4(a1)", w16(cl_word(3, 4, a1 - 8, a0 - 8))},
      {"-march=rv32ifdc", "fld fa0, 8(a1)", w16(cl_double(1, 8, a1 - 8, a0 - 8))},
      {"-march=rv64ifdc", "fsd fa0, 16(sp)", w16(static_cast<uint16_t>(5u << 13 | 2u << 10 | a0 << 2 | 2))},
  };
  for (const auto &c : cases) {
    // Relaxation is turned off so that the list of relocations has to be empty: each operand in
    // the table is a number or a register and leaves nothing for the linker.
    assemble_ok(std::string(c.line) + "\n", {c.march, "-mno-relax"});
    if (object_ == nullptr) continue;
    // Cutting the text to the expected length does not hide an instruction of the wrong size. The
    // two lowest bits of the first byte are 11 in a 32-bit instruction and something else in a
    // compressed one, so the comparison would differ there.
    Bytes text = contents();
    // The end of .text is padded to the section's alignment.
    text.resize(c.expected.size());
    EXPECT_EQ(text, c.expected) << c.march << " " << c.line;
    EXPECT_TRUE(relocs().empty()) << c.line;
  }
}

TEST_F(RiscvTargetTest, OperandsThatDoNotFit) {
  // Two messages are told apart here. A mnemonic with no row in the selected instruction set is an
  // unrecognized opcode, such as ld on RV32; one that has rows, none of which takes these
  // operands, has illegal operands. x16 belongs to the second kind, since RV32E stops at x15. The
  // text quoted back has lost the blanks after its commas.
  const struct {
    const char *march;
    const char *line;
    const char *message;
  } cases[] = {
      {rv64i, "foo a0", "unrecognized opcode `foo a0'"},
      {rv64i, "add a0, a1, a2, 5", "illegal operands `add a0,a1,a2,5'"},
      {rv64i, "addi a0, a0, 2048", "illegal operands `addi a0,a0,2048'"},
      {rv64i, "fence rx, w", "illegal operands `fence rx,w'"},
      // Compressed rows are skipped without C, refused under norvc.
      {rv64i, "c.addi a0, 1", "unrecognized opcode `c.addi a0,1'"},
      {"-march=rv32e", "add a0, a1, x16", "illegal operands `add a0,a1,x16'"},
      {"-march=rv32i", "ld a0, 0(a1)", "unrecognized opcode `ld a0,0(a1)'"},
      {rv64i, "flq fa0, sym, t0", "unrecognized opcode `flq fa0,sym,t0'"},
  };
  for (const auto &c : cases) {
    assemble(std::string(c.line) + "\n", {c.march});
    // The whole of standard error is compared, so a second message for the same statement would
    // fail the test too.
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\nt.s:1: Error: ") + c.message + "\n");
    EXPECT_EQ(status_, 1) << c.line;
    EXPECT_EQ(object_, nullptr) << c.line;
  }
  // Here the instruction set has C and only the option forbids it, so the mnemonic is known and
  // the operands are blamed. The flq case after it is similar: with Q the three-operand form is
  // found, and the message comes from its expansion.
  assemble(".option norvc\nc.addi a0, 1\n", {"-march=rv64ic"});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:2: Error: illegal operands `c.addi a0,1'\n");
  assemble("flq fa0, sym, t0\n", {"-march=rv64ifdq"});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:1: Error: Macro flq not implemented\n");
}

// Each row of a mnemonic that gets as far as an operand's expression reads it
// again, and what the reading says comes once per such row: with C, addi's
// rows for c.addi, the zero immediate and addi itself read it; without C only
// addi's row. A reading that says nothing may be kept between the rows.
TEST_F(RiscvTargetTest, EachRowReadingAnExpressionReportsItsMessages) {
  const std::string message = "t.s:1: Error: backward ref to unknown label \"1:\"\n";
  // The label 1: is not defined before this statement, so reading the operand reports it. The
  // message appears three times with C and once without, by the number of rows that read the
  // operand.
  assemble("addi a0, a0, %pcrel_lo(1b)\n", {"-march=rv64ic"});
  EXPECT_EQ(err_, "t.s: Assembler messages:\n" + message + message + message);
  assemble("addi a0, a0, %pcrel_lo(1b)\n", {rv64i});
  EXPECT_EQ(err_, "t.s: Assembler messages:\n" + message);
  // The same count holds for a warning. The value 100 is outside the -32 to 31 of c.addi and is
  // not zero, so the rows before addi's own read it and are passed over.
  assemble("addi a0, a0, 100+\n", {"-march=rv64ic"});
  const std::string missing = "t.s:1: Warning: missing operand; zero assumed\n";
  EXPECT_EQ(err_, "t.s: Assembler messages:\n" + missing + missing + missing);
}

// A statement met again is encoded again by what holds where it stands: the
// rvc option and the value of a symbol it names may have changed in between.
TEST_F(RiscvTargetTest, RepeatedStatementsFollowTheirPlace) {
  assemble_ok(".set X, 5\n"
              "addi a0, a0, 1\naddi a0, a0, X\n"
              ".option norvc\n"
              "addi a0, a0, 1\naddi a0, a0, X\n"
              ".set X, 7\n.option rvc\n"
              "addi a0, a0, 1\naddi a0, a0, X\n",
              {"-march=rv64ic"});
  // The expected code is 16 bytes: two short forms with 1 and 5, two full words under norvc with
  // the same values, then two short forms with 1 and 7. Reusing the first result for a repeated
  // line would get the length or the value wrong.
  Bytes expected;
  for (const Bytes &b : {w16(ci(0, 1, a0, 1)), w16(ci(0, 5, a0, 1)), w32({i_type(1, a0, 0, a0, 0x13)}),
                         w32({i_type(5, a0, 0, a0, 0x13)}), w16(ci(0, 1, a0, 1)), w16(ci(0, 7, a0, 1))})
    expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(contents(), expected);
  // Here the option stays the same and only the symbol changes, so the two identical lines must
  // differ in their immediate: 5, then 7.
  assemble_ok(".set X, 5\naddi a0, a0, X\n.set X, 7\naddi a0, a0, X\n", {rv64i});
  EXPECT_EQ(contents(), w32({i_type(5, a0, 0, a0, 0x13), i_type(7, a0, 0, a0, 0x13)}));
}

// More different statements than the kept parses have slots, twice over: a
// statement that meets a kept parse of another text in its slot is read anew,
// one that meets its own takes it, and each encodes as read.
TEST_F(RiscvTargetTest, StatementsSharingAKeptParseSlotEncodeAsRead) {
  std::string source;
  Bytes expected;
  // Within a round no two statements are alike: the three remainders repeat together only after
  // 14336 steps, the least common multiple of 8, 7 and 2048, and a round has 6000. The second
  // round then meets all the texts again. Immediates run from -1024 to 1023 and so fit twelve
  // bits.
  for (int round = 0; round < 2; ++round)
    for (int n = 0; n < 6000; ++n) {
      source += "addi a" + std::to_string(n % 8) + ", a" + std::to_string(n % 7) + ", " +
                std::to_string(n % 2048 - 1024) + "\n";
      Bytes word = w32({i_type(n % 2048 - 1024, a0 + static_cast<uint32_t>(n % 7), 0,
                               a0 + static_cast<uint32_t>(n % 8), 0x13)});
      expected.insert(expected.end(), word.begin(), word.end());
    }
  assemble_ok(source, {rv64i});
  EXPECT_EQ(contents(), expected);
}

// The reader may take an instruction statement's end from the look ahead
// made at the end of the one before; that end is the one its own scan finds:
// a separator or newline inside double quotes does not end it, nor does an
// escaped quote end the quotes, and a backslash before the end is still
// reported.
TEST_F(RiscvTargetTest, StatementEndsFoundAheadAreTheScansEnds) {
  // The places follow from the sizes: the call takes eight bytes at 4, the next nop is at 12, the
  // jump at 16. If the semicolon in the quotes ended the statement, the symbol a;b would not exist
  // and all later offsets would move.
  assemble_ok("nop\ncall \"a;b\"\nnop\nj \"x\\\"y\"\naddi a0,a0,2;addi a1,a1,3\nnop\n", {rv64i});
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{4, "R_RISCV_CALL", "a;b", 0},
                                          {4, "R_RISCV_RELAX", "*ABS*", 0},
                                          {16, "R_RISCV_JAL", "x\\\"y", 0}}));
  Bytes text = contents();
  // Eight instruction words: nop, the two of the call, nop, the jump, the two addi split by the
  // semicolon, and the last nop. The comparison below starts at 20, after the jump.
  ASSERT_EQ(text.size(), 32u);
  EXPECT_EQ(Bytes(text.begin() + 20, text.end()),
            w32({i_type(2, a0, 0, a0, 0x13), i_type(3, a1, 0, a1, 0x13), i_type(0, zero, 0, zero, 0x13)}));
  assemble("nop\naddi a0, a0, 1\\\nnop\n", {rv64i});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:2: Warning: stray `\\'\n"
                  "t.s:2: Error: illegal operands `addi a0,a0,1\\'\n");
}

TEST_F(RiscvTargetTest, RangeErrorsStillAssemble) {
  // Each value is the first, or close to the first, that its field cannot hold: shift amounts stop
  // at 63, CSR numbers at 4095, CSR immediates at 31 and lui's operand at 0xfffff. The operands
  // have the right form, so the message names the value and its range instead of calling them
  // illegal.
  const struct {
    const char *line;
    const char *message;
    uint32_t word;
  } cases[] = {
      {"slli a0, a0, 64", "Improper shift amount (64)", i_type(0, a0, 1, a0, 0x13)},
      {"csrrwi a0, 0x1000, 1", "Improper CSR address (4096)", i_type(0, 1, 5, a0, 0x73)},
      {"csrrwi a0, mstatus, 33", "Improper CSRxI immediate (33)", i_type(0x300, 1, 5, a0, 0x73)},
      {"lui a0, 0x100000", "lui expression not in range 0..1048575", u_type(0, a0, 0x37)},
  };
  for (const auto &c : cases) {
    assemble(std::string(c.line) + "\n", {rv64i});
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\nt.s:1: Error: ") + c.message + "\n") << c.line;
    EXPECT_EQ(status_, 1);
  }
}

// On RV32 the compressed shifts take 1 to 31: the sixth amount bit marks
// reserved code points, so a larger amount is no compressed form at all.
TEST_F(RiscvTargetTest, Rv32CompressedShiftsStopAt31) {
  // Plain slli and srli also have a 32-bit form, and its range check gives the message about the
  // shift amount. The c. names have no other form to fall back on, so their operands are called
  // illegal. On RV64 the sixth bit is allowed: a shift by 32 sets bit 12 of the short word. For
  // c.srai the register is a2, passed as 12 - 8 = 4, and bit 10 tells it from c.srli.
  const struct {
    const char *march;
    const char *line;
    const char *message; // null: assembles to `expected`
    Bytes expected;
  } cases[] = {
      {"-march=rv32ic", "slli a0, a0, 32", "Improper shift amount (32)", {}},
      {"-march=rv32ic", "srli a3, a3, 63", "Improper shift amount (63)", {}},
      {"-march=rv32ic", "c.srli a3, 63", "illegal operands `c.srli a3,63'", {}},
      {"-march=rv32ic", "c.srai a2, 32", "illegal operands `c.srai a2,32'", {}},
      {"-march=rv32ic", "c.slli a1, 40", "illegal operands `c.slli a1,40'", {}},
      {"-march=rv32ic", "slli a0, a0, 31", nullptr, w16(ci(0, 31, a0, 2))},
      {"-march=rv32ic", "c.srai a2, 31", nullptr, w16(static_cast<uint16_t>(ci(4, 31, 4, 1) | 1u << 10))},
      {"-march=rv64ic", "slli a0, a0, 32", nullptr, w16(ci(0, 32, a0, 2))},
      {"-march=rv64ic", "c.srli a3, 63", nullptr, w16(ci(4, 63, 5, 1))},
  };
  // One table holds both outcomes. A null message marks a row that must assemble without output,
  // and its code is compared; the other rows must stop with their message and status 1.
  for (const auto &c : cases) {
    assemble(std::string(c.line) + "\n", {c.march});
    if (c.message == nullptr) {
      EXPECT_EQ(err_, "") << c.line;
      EXPECT_EQ(status_, 0) << c.line;
      if (object_ != nullptr) EXPECT_EQ(contents(), c.expected) << c.line;
      continue;
    }
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\nt.s:1: Error: ") + c.message + "\n") << c.line;
    EXPECT_EQ(status_, 1) << c.line;
  }
}

TEST_F(RiscvTargetTest, CsrChecks) {
  assemble("csrr a0, cycleh\ncsrw cycle, a0\ncsrr a0, cycle\n", {rv64i, "-mcsr-check"});
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\n"
            "t.s:1: Warning: Invalid CSR `cycleh' for the current ISA\n"
            "t.s:2: Warning: Read-only CSR is written `csrw cycle,a0'\n");
  // Warnings leave the status at 0 and the code as written: all three instructions are in the
  // object.
  EXPECT_EQ(status_, 0);
  ASSERT_NE(object_, nullptr);
  EXPECT_EQ(contents(), w32({i_type(0xc80, 0, 2, a0, 0x73), i_type(0xc00, a0, 1, 0, 0x73),
                             i_type(0xc00, 0, 2, a0, 0x73)}));
  // Without the check the same source is quiet.
  assemble_ok("csrr a0, cycleh\ncsrw cycle, a0\n", {rv64i});
  // A CSR renamed between privileged versions: the later name has no
  // record in 1.9.1, which is said whether or not the check is asked for.
  assemble("csrr a0, sbadaddr\ncsrr a1, stval\n", {rv64i, "-mpriv-spec=1.9.1"});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:2: Warning: Invalid CSR `stval' for the privilege spec `1.9.1'\n");
  EXPECT_EQ(status_, 0);
  // sbadaddr and stval are two names of one register, so both lines carry 0x143 although the
  // second was warned about.
  EXPECT_EQ(contents(), w32({i_type(0x143, 0, 2, a0, 0x73), i_type(0x143, 0, 2, a1, 0x73)}));
  // A name that is in no version at all is an error, unlike a name of another version.
  assemble("csrr a0, foo\n", {rv64i});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:1: Error: unknown CSR `foo'\n");
}

// The names current compilers print for CSRs: the ratified ones are read
// with their ratified numbers, each name takes the number of the selected
// privileged version, and a name without a record in it is always warned about.
TEST_F(RiscvTargetTest, CsrNamesTakeTheNumberOfTheSelectedSpecification) {
  // One CSR name as it is read under one privileged version: the number that must be encoded, and
  // whether the name must be reported as not belonging to that version.
  struct row {
    const char *march;
    const char *spec;  // -mpriv-spec, or null for the default (1.11)
    const char *name;
    uint32_t number;
    bool warned;
  };
  // The same name can stand in several rows with different results. hstatus is 0x200 without a
  // warning under 1.9.1, but 0x600 with one under 1.10 and the default. Where a version lacks the
  // name, a number is still encoded, so compiler output that uses it assembles.
  const row rows[] = {
      {rv64i, nullptr, "mstatus", 0x300, false},
      {rv64i, nullptr, "pmpcfg4", 0x3A4, true},
      {rv32i, nullptr, "pmpcfg15", 0x3AF, true},
      {rv64i, nullptr, "pmpaddr16", 0x3C0, true},
      {rv64i, nullptr, "pmpaddr63", 0x3EF, true},
      {rv64i, nullptr, "menvcfg", 0x30A, true},
      {rv32i, nullptr, "menvcfgh", 0x31A, true},
      {rv32i, nullptr, "mstatush", 0x310, true},
      {rv64i, nullptr, "mseccfg", 0x747, true},
      {rv64i, nullptr, "mtinst", 0x34A, true},
      {rv64i, nullptr, "mtval2", 0x34B, true},
      {rv64i, nullptr, "mconfigptr", 0xF15, true},
      {rv64i, nullptr, "mstateen3", 0x30F, true},
      {rv32i, nullptr, "mhpmevent31h", 0x73F, true},
      {rv64i, nullptr, "senvcfg", 0x10A, true},
      {rv64i, nullptr, "sstateen0", 0x10C, true},
      {rv64i, nullptr, "stimecmp", 0x14D, true},
      {rv64i, nullptr, "scountovf", 0xDA0, true},
      {rv64i, nullptr, "vsstatus", 0x200, true},
      {rv64i, nullptr, "vsatp", 0x280, true},
      {rv64i, nullptr, "htval", 0x643, true},
      {rv64i, nullptr, "hgatp", 0x680, true},
      {rv64i, nullptr, "hgeip", 0xE12, true},
      // Named in 1.9.1 with other numbers: the selected privileged version decides.
      {rv64i, nullptr, "hstatus", 0x600, true},
      {rv64i, "1.10", "hstatus", 0x600, true},
      {rv64i, "1.9.1", "hstatus", 0x200, false},
      {rv64i, nullptr, "hedeleg", 0x602, true},
      {rv64i, "1.9.1", "hedeleg", 0x202, false},
      {rv64i, nullptr, "hideleg", 0x603, true},
      {rv64i, "1.9.1", "hideleg", 0x203, false},
      {rv64i, nullptr, "hie", 0x604, true},
      {rv64i, "1.9.1", "hie", 0x204, false},
      {rv64i, nullptr, "hip", 0x644, true},
      {rv64i, "1.9.1", "hip", 0x244, false},
      {rv64i, "1.9.1", "vsstatus", 0x200, true},
      // Abolished names keep their last number, now with the warning.
      {rv64i, nullptr, "mbadaddr", 0x343, true},
      {rv64i, "1.9.1", "mbadaddr", 0x343, false},
      // The debug contexts and the unprivileged extensions' CSRs do not
      // depend on the privileged architecture.
      {rv64i, nullptr, "scontext", 0x5A8, false},
      {rv64i, "1.9.1", "scontext", 0x5A8, false},
      {rv64i, nullptr, "mscontext", 0x7AA, false},
      {rv64i, nullptr, "hcontext", 0x6A8, false},
      {rv64i, nullptr, "vl", 0xC20, false},
      {rv64i, nullptr, "vlenb", 0xC22, false},
      {rv64i, nullptr, "vstart", 0x008, false},
      {rv64i, nullptr, "seed", 0x015, false},
  };
  for (const row &r : rows) {
    const std::string what = std::string(r.name) + " " + (r.spec ? r.spec : "default") + " " + r.march;
    std::vector<std::string> options = {r.march};
    if (r.spec) options.push_back(std::string("-mpriv-spec=") + r.spec);
    assemble(std::string("csrr a0, ") + r.name + "\n", options);
    // The message names the version in force, so a row without an option expects the default,
    // 1.11, to be spelled out.
    const std::string warning = std::string("t.s: Assembler messages:\nt.s:1: Warning: Invalid CSR `") + r.name +
                                "' for the privilege spec `" + (r.spec ? r.spec : "1.11") + "'\n";
    EXPECT_EQ(err_, r.warned ? warning : "") << what;
    EXPECT_EQ(status_, 0) << what;
    ASSERT_NE(object_, nullptr) << what;
    // csrr is csrrs with x0 as the source, so the CSR number sits in the immediate field with
    // function code 2. The word is checked for warned rows as well.
    EXPECT_EQ(contents(), w32({i_type(r.number, 0, 2, a0, 0x73)})) << what;
  }
}

// ---------------------------------------------------------------------------
// li and la of constants

// Runs the lui/addi/addiw/slli sequence that a constant load produced and
// gives the register's final value.
uint64_t run_constant_load(const Bytes &code, unsigned xlen, unsigned reg) {
  // A model of the few registers' worth of state that a constant load needs. All registers start
  // at zero, so a sequence that reads one it has not set still gives a definite value.
  uint64_t x[32] = {};
  // 32-bit results are held sign-extended to 64 bits, as RV64 does for lui and addiw. Without it,
  // lui 0x80000 would leave 0x80000000 instead of 0xffffffff80000000.
  auto sext32 = [](uint64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); };
  // The code is taken four bytes at a time, so the caller must assemble without C. Padding nops at
  // the end are harmless, as they write x0.
  for (size_t at = 0; at + 4 <= code.size(); at += 4) {
    uint32_t w = static_cast<uint32_t>(code[at] | code[at + 1] << 8 | code[at + 2] << 16 | code[at + 3] << 24);
    uint32_t op = w & 0x7f, rd = bits(w, 7, 5), f3 = bits(w, 12, 3), rs1 = bits(w, 15, 5);
    // Shifting the signed word right brings the top twelve bits down with their sign, which is how
    // the addi forms read their immediate.
    int64_t imm = static_cast<int32_t>(w) >> 20;
    uint64_t v;
    // An instruction outside lui, addi, slli and addiw ends the run with a value that none of the
    // tables expects, so an unplanned sequence shows up as a wrong constant.
    if (op == 0x37) v = sext32(w & 0xfffff000u);
    else if (op == 0x13 && f3 == 0) v = x[rs1] + static_cast<uint64_t>(imm);
    else if (op == 0x13 && f3 == 1) v = x[rs1] << bits(w, 20, 6);
    else if (op == 0x1b && f3 == 0) v = sext32(x[rs1] + static_cast<uint64_t>(imm));
    else return ~uint64_t{0} - 0x5a5a;  // not a constant-load instruction
    // On RV32 each result is cut to its low word and extended again, so a carry out of bit 31 is
    // lost as in a real register. Callers compare the low 32 bits.
    if (xlen == 32) v = sext32(v);
    // Writes to x0 are thrown away, which keeps it zero for later reads.
    if (rd != 0) x[rd] = v;
  }
  return x[reg];
}

TEST_F(RiscvTargetTest, LoadImmediateSequences) {
  // The low part is signed, so the upper part is sometimes one higher than the digits suggest.
  // 0x12345678 splits into 0x12345 and 0x678, which is 1656. 0x800 does not fit an addi, whose
  // limit is 2047, so it becomes lui 1 and -2048: 4096 - 2048 = 2048.
  const struct {
    const char *march;
    const char *line;
    Bytes expected;
  } exact[] = {
      {rv64i, "li a0, 0", w32({i_type(0, zero, 0, a0, 0x13)})},  // the addi row comes first
      {rv64i, "li a0, 5", w32({i_type(5, zero, 0, a0, 0x13)})},
      {rv64i, "li a0, 0x12345678", w32({u_type(0x12345, a0, 0x37), i_type(1656, a0, 0, a0, 0x1b)})},
      {rv64i, "li a0, 0x800", w32({u_type(1, a0, 0x37), i_type(-2048, a0, 0, a0, 0x1b)})},
      {rv32i, "li a0, 0x800", w32({u_type(1, a0, 0x37), i_type(-2048, a0, 0, a0, 0x13)})},
      {rv64i, "li a0, 0x100000000", w32({i_type(1, zero, 0, a0, 0x1b), i_type(32, a0, 1, a0, 0x13)})},
      {rv64i, "li a0, 0xffffffff",
       w32({i_type(1, zero, 0, a0, 0x1b), i_type(32, a0, 1, a0, 0x13), i_type(-1, a0, 0, a0, 0x13)})},
      {rv32i, "li a0, 0xffffffff", w32({i_type(-1, zero, 0, a0, 0x13)})},
      {rv64i, "li x0, 0x1000", w32({u_type(1, zero, 0x37), i_type(0, zero, 0, zero, 0x1b)})},
      // A direct constant load through la takes the constant-load sequence.
      {rv64i, "la a0, 0", w32({i_type(0, zero, 0, a0, 0x1b)})},
      {rv64i, "la a0, 0x12345678", w32({u_type(0x12345, a0, 0x37), i_type(1656, a0, 0, a0, 0x1b)})},
      // With C the generated lines take compressed forms too.
      {"-march=rv64ic", "li a0, 0x1000", w16(ci(3, 1, a0, 1))},
      {"-march=rv64ic", "li a0, 0x100000000", le({i_type(1, zero, 0, a0, 0x1b), ci(0, 32, a0, 2)}, {4, 2})},
  };
  for (const auto &c : exact) {
    assemble_ok(std::string(c.line) + "\n", {c.march});
    if (object_ == nullptr) continue;
    Bytes text = contents();
    // Code shorter than its expectation is filled with zero bytes here instead of being read past
    // its end, and the comparison then fails.
    text.resize(c.expected.size());
    EXPECT_EQ(text, c.expected) << c.march << " " << c.line;
  }
  // Any 64-bit value: the sequence computes it.
  const uint64_t values64[] = {0x123456789abcdef0, 0x8000000000000000, 0x7fffffffffffffff, 0xffffffff,
                               0x80000000, 0x7ffff800, 0xfffffffffffff800, 0x00000fff00000fff,
                               0xdeadbeefcafef00d, 1ull << 62, 0xffffffff80000000};
  // These values are run instead of compared word by word, so the assembler may choose its
  // sequence. 0x7ffff800 needs care: its low part is -2048, so lui loads 0x80000, which RV64
  // extends to 0xffffffff80000000. addiw wraps the sum to 0x7ffff800; a plain addi would leave the
  // upper half set.
  for (uint64_t v : values64) {
    char line[64];
    std::snprintf(line, sizeof line, "li a5, 0x%llx\n", static_cast<unsigned long long>(v));
    assemble_ok(line, {rv64i});
    if (object_ == nullptr) continue;
    EXPECT_EQ(run_constant_load(contents(), 64, a5), v) << line;
    // The sequence may take at most eight instructions, whatever the value.
    EXPECT_LE(contents().size(), 8u * 4u) << line;
  }
  const uint32_t values32[] = {0x7ffff800, 0x80000000, 0xfffff800, 0x12345fff, 0xffffffff};
  // The RV32 model keeps values sign-extended in 64 bits, so 0x80000000 is held as
  // 0xffffffff80000000. The cast compares the part that the register really has.
  for (uint32_t v : values32) {
    char line[64];
    std::snprintf(line, sizeof line, "li a5, 0x%x\n", v);
    assemble_ok(line, {rv32i});
    if (object_ == nullptr) continue;
    EXPECT_EQ(static_cast<uint32_t>(run_constant_load(contents(), 32, a5)), v) << line;
  }
}

// A 32-bit register holds -2^31 .. 2^32-1: each constant load of RV32 refuses
// what lies beyond instead of loading a part of it, and loads the ends.
TEST_F(RiscvTargetTest, Rv32ConstantLoadsRefuseWhatNoRegisterHolds) {
  // The rows sit on both sides of the range: -2147483649 is one below the lowest value, and
  // 0x100000000 one above the highest. 0xffffffff00000000 is -2^32 as a signed number and so too
  // low. li words its refusal differently from la and lla.
  const struct {
    const char *line;
    const char *message;
  } refused[] = {
      {"li a0, 0x100000005", "unsupported large constant"},
      {"li a0, -2147483649", "unsupported large constant"},
      {"li a0, 0xffffffff00000000", "unsupported large constant"},
      {"la a0, 0x100000000", "offset too large"},
      {"la a0, -2147483649", "offset too large"},
      {"lla a0, 0x1ffffffff", "offset too large"},
  };
  for (const auto &c : refused) {
    assemble(std::string(c.line) + "\n", {rv32i});
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\nt.s:1: Error: ") + c.message + "\n") << c.line;
    EXPECT_EQ(status_, 1) << c.line;
  }
  // The ends of the range must load. 0xffffffff and -1 are the same 32 bits, as are -2147483648
  // and 0x80000000, so each pair gives one register value although the sources differ.
  const struct {
    const char *line;
    uint32_t value;
  } loaded[] = {
      {"li a5, -2147483648", 0x80000000},
      {"li a5, 0xffffffff", 0xffffffff},
      {"li a5, 4294967295", 0xffffffff},
      {"li a5, -1", 0xffffffff},
      {"la a5, 0x80000000", 0x80000000},
      {"lla a5, -2147483648", 0x80000000},
  };
  for (const auto &c : loaded) {
    assemble_ok(std::string(c.line) + "\n", {rv32i});
    if (object_ == nullptr) continue;
    EXPECT_EQ(static_cast<uint32_t>(run_constant_load(contents(), 32, a5)), c.value) << c.line;
  }
}

// Every other place an RV32 instruction takes a constant or a symbol offset
// refuses what lies outside -2^31 .. 2^32-1, once per statement, where the
// value would have been cut to its low word in the instruction or the
// relocation's addend. The same statements assemble on RV64 as before. The
// rows stand in the order their messages come: the address loads say it as
// they are read, the rest when their fixups are resolved, branches last.
TEST_F(RiscvTargetTest, Rv32OperandsRefuseOffsetsNoWordHolds) {
  const char *const offset = "offset too large";
  const char *const constant = "unsupported large constant";
  const struct {
    const char *source;
    const char *message;
    bool rv64;  // assembles on RV64
  } cases[] = {
      {"la a0, sym+0x100000000", offset, false},
      {"lla a0, sym-0x80000001", offset, false},
      {"lw a0, sym+0x100000000", offset, true},
      {"lbu a0, sym-0x80000001", offset, true},
      {"sw a0, sym+0x100000000, t0", offset, true},
      {"flw fa0, sym+0x100000000, t0", offset, true},
      {"call sym+0x100000000", offset, true},
      {"call t0, sym-0x80000001", offset, true},
      {"tail sym+0x100000000", offset, true},
      {"jump sym+0x100000000, t1", offset, true},
      {"call 0x100000004", constant, true},
      {"lui a0, %hi(0x100000005)", constant, true},
      {"lui a0, %hi(-0x80000001)", constant, true},
      {"addi a0, a0, %lo(0x100000005)", constant, true},
      {"sw a0, %lo(0x100000005)(a1)", constant, true},
      {"lui a0, %hi(sym+0x100000000)", offset, true},
      {"lw a0, %lo(sym+0x100000000)(a0)", offset, true},
      {"auipc a0, %pcrel_hi(sym+0x100000000)", offset, true},
      {"addi a0, a0, %pcrel_lo(sym+0x100000000)", offset, true},
      {"auipc a0, %got_pcrel_hi(sym+0x100000000)", offset, true},
      {"auipc a0, %tls_ie_pcrel_hi(sym+0x100000000)", offset, true},
      {"auipc a0, %tls_gd_pcrel_hi(sym-0x80000001)", offset, true},
      {"la.tls.gd a0, sym+0x100000000", offset, true},
      {"la.tls.ie a0, sym+0x100000000", offset, true},
      {"add a0, a0, tp, %tprel_add(sym+0x100000000)", offset, true},
      {"addi a0, a0, %tprel_lo(sym+0x100000000)", offset, true},
      {".insn i 0x13, 0, a0, a0, %lo(0x100000005)", constant, true},
      {"lui a0, %hi(BIG)\n.set BIG, 0x100000005", constant, true},
      {"jal sym-0x80000001", offset, false},
      {"jal 0x100000000", constant, false},
      {"beq a0, a1, sym+0x100000000", offset, false},
  };
  // The RV32 rows are assembled as a single source, so the test also checks that one refused
  // statement does not stop or hide the next.
  std::string source32, source64, expected = "t.s: Assembler messages:\n";
  // Counts source lines alongside the rows, because a row may hold more than one statement and the
  // messages name lines.
  unsigned line = 1;
  for (const auto &c : cases) {
    expected += "t.s:" + std::to_string(line) + ": Error: " + c.message + "\n";
    source32 += std::string(c.source) + "\n";
    // The message belongs to the row's first line, so the newlines inside the row are added
    // afterwards. The row that sets BIG has one, which moves every later row down by two lines
    // instead of one.
    for (const char *p = c.source; *p != '\0'; ++p) line += *p == '\n';
    ++line;
    // Rows that RV64 would refuse as well are left out of its source: a direct address load of
    // such an offset, and jumps and branches.
    if (c.rv64) source64 += std::string(c.source) + "\n";
  }
  assemble(source32, {"-march=rv32imafc"});
  EXPECT_EQ(err_, expected);
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(object_, nullptr);
  // The same operands must assemble without any message here, which shows that the refusals above
  // come from the 32-bit width.
  assemble_ok(source64, {"-march=rv64imafc"});

  // A .reloc request's addend goes into the same 32-bit field.
  const struct {
    const char *line;
    const char *message;
  } requests[] = {
      {".reloc 0, R_RISCV_HI20, sym+0x100000000", offset},
      {".reloc 0, R_RISCV_32, -0x80000001", constant},
  };
  for (const auto &r : requests) {
    assemble(std::string("nop\n") + r.line + "\n", {rv32i});
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\nt.s:2: Error: ") + r.message + "\n") << r.line;
    EXPECT_EQ(status_, 1) << r.line;
    EXPECT_EQ(object_, nullptr) << r.line;
  }
  // On RV64 both requests are accepted together, since the addend there has room for them.
  assemble_ok(std::string("nop\n") + requests[0].line + "\n" + requests[1].line + "\n", {rv64i});

  // The ends of the range are 32-bit patterns and go into the relocation.
  assemble_ok("lw a0, sym+0xffffffff\ncall sym-0x80000000\nlui a1, %hi(0xffffffff)\n", {rv32i});
  // 0xffffffff appears as -1 because the 32-bit addend is read back with its sign; the bits are
  // the same. The lui operand is a plain constant, so its value goes into the instruction and no
  // relocation is listed at 16.
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{0, "R_RISCV_PCREL_HI20", "sym", -1},
                                          {0, "R_RISCV_RELAX", "*ABS*", 0},
                                          {4, "R_RISCV_PCREL_LO12_I", ".L0 ", 0},
                                          {4, "R_RISCV_RELAX", "*ABS*", 0},
                                          {8, "R_RISCV_CALL", "sym", -2147483648},
                                          {8, "R_RISCV_RELAX", "*ABS*", 0}}));
}

// ---------------------------------------------------------------------------
// Relocations

TEST_F(RiscvTargetTest, CallAndTail) {
  // Every form is an auipc and a jalr with one relocation for the pair, placed at the auipc. They
  // differ in registers: call links in ra and also uses it to hold the address, tail and jump link
  // in x0, and call t0 links in t0 but forms the address in t1. The @plt suffix changes the
  // relocation type and not the code.
  assemble_ok("call foo\ntail bar\ncall baz@plt\ncall t0, qux\njump far, t1\n", {rv64i});
  EXPECT_EQ(contents(), w32({u_type(0, ra, 0x17), i_type(0, ra, 0, ra, 0x67), u_type(0, t1, 0x17),
                             i_type(0, t1, 0, zero, 0x67), u_type(0, ra, 0x17), i_type(0, ra, 0, ra, 0x67),
                             u_type(0, t1, 0x17), i_type(0, t1, 0, t0, 0x67), u_type(0, t1, 0x17),
                             i_type(0, t1, 0, zero, 0x67)}));
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{0, "R_RISCV_CALL", "foo", 0},
                                          {0, "R_RISCV_RELAX", "*ABS*", 0},
                                          {8, "R_RISCV_CALL", "bar", 0},
                                          {8, "R_RISCV_RELAX", "*ABS*", 0},
                                          {16, "R_RISCV_CALL_PLT", "baz", 0},
                                          {16, "R_RISCV_RELAX", "*ABS*", 0},
                                          {24, "R_RISCV_CALL", "qux", 0},
                                          {24, "R_RISCV_RELAX", "*ABS*", 0},
                                          {32, "R_RISCV_CALL", "far", 0},
                                          {32, "R_RISCV_RELAX", "*ABS*", 0}}));
  // With relaxation off the call keeps its own relocation; the companion that allows the linker to
  // shorten it is gone.
  assemble_ok("call foo\n", {rv64i, "-mno-relax"});
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{0, "R_RISCV_CALL", "foo", 0}}));
}

// The symbol name of a pc-relative low part is the label at its auipc.
constexpr const char *L = ".L0 ";

TEST_F(RiscvTargetTest, AddressLoads) {
  // The second instruction shows where the address comes from. An addi forms it directly, or forms
  // the address of a general-dynamic TLS entry; a load fetches it from the global offset table,
  // with function code 3 (ld) on RV64 and 2 (lw) on RV32. Stores and floating-point loads name an
  // extra register, as they have no integer destination to hold the upper part.
  const struct {
    const char *march;
    const char *option;
    const char *line;
    std::vector<uint32_t> words;
    std::vector<Reloc> relocs;
  } cases[] = {
      {rv64i, "-fno-pic", "la a0, sym",
       {u_type(0, a0, 0x17), i_type(0, a0, 0, a0, 0x13)},
       {{0, "R_RISCV_PCREL_HI20", "sym", 0}, {0, "R_RISCV_RELAX", "*ABS*", 0},
        {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv64i, "-fpic", "la a0, sym",
       {u_type(0, a0, 0x17), i_type(0, a0, 3, a0, 0x03)},
       {{0, "R_RISCV_GOT_HI20", "sym", 0}, {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv32i, "-fpic", "la a0, sym",
       {u_type(0, a0, 0x17), i_type(0, a0, 2, a0, 0x03)},
       {{0, "R_RISCV_GOT_HI20", "sym", 0}, {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv64i, "-fpic", "lla a1, sym+4",
       {u_type(0, a1, 0x17), i_type(0, a1, 0, a1, 0x13)},
       {{0, "R_RISCV_PCREL_HI20", "sym", 4}, {0, "R_RISCV_RELAX", "*ABS*", 0},
        {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv64i, "-fno-pic", "la.tls.ie a0, tv",
       {u_type(0, a0, 0x17), i_type(0, a0, 3, a0, 0x03)},
       {{0, "R_RISCV_TLS_GOT_HI20", "tv", 0}, {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv32i, "-fpic", "la.tls.ie a0, tv",
       {u_type(0, a0, 0x17), i_type(0, a0, 2, a0, 0x03)},
       {{0, "R_RISCV_TLS_GOT_HI20", "tv", 0}, {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv64i, "-fpic", "la.tls.gd a0, tv",
       {u_type(0, a0, 0x17), i_type(0, a0, 0, a0, 0x13)},
       {{0, "R_RISCV_TLS_GD_HI20", "tv", 0}, {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv64i, "-fno-pic", "lw a0, sym",
       {u_type(0, a0, 0x17), i_type(0, a0, 2, a0, 0x03)},
       {{0, "R_RISCV_PCREL_HI20", "sym", 0}, {0, "R_RISCV_RELAX", "*ABS*", 0},
        {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {rv64i, "-fno-pic", "sw a0, sym, t0",
       {u_type(0, t0, 0x17), s_type(0, a0, t0, 2, 0x23)},
       {{0, "R_RISCV_PCREL_HI20", "sym", 0}, {0, "R_RISCV_RELAX", "*ABS*", 0},
        {4, "R_RISCV_PCREL_LO12_S", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
      {"-march=rv64if", "-fno-pic", "flw fa0, sym, t1",
       {u_type(0, t1, 0x17), i_type(0, t1, 2, a0, 0x07)},
       {{0, "R_RISCV_PCREL_HI20", "sym", 0}, {0, "R_RISCV_RELAX", "*ABS*", 0},
        {4, "R_RISCV_PCREL_LO12_I", L, 0}, {4, "R_RISCV_RELAX", "*ABS*", 0}}},
  };
  for (const auto &c : cases) {
    assemble_ok(std::string(c.line) + "\n", {c.march, c.option});
    if (object_ == nullptr) continue;
    Bytes expected;
    for (uint32_t w : c.words) {
      Bytes b = w32({w});
      expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(contents(), expected) << c.line;
    // The low part's relocation names the label at the auipc instead of the symbol, since the
    // offset is relative to the auipc. Its addend is 0 even for sym+4, where the 4 stays with the
    // high part. High parts that go through the global offset table or a TLS entry have no relax
    // companion.
    EXPECT_EQ(relocs(), c.relocs) << c.option << " " << c.line;
  }
  // A constant is loaded as a number even through la, and on RV64 this form takes only what fits
  // 32 bits; 0x123456789 needs 33.
  assemble("la a0, 0x123456789\n", {rv64i});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:1: Error: offset too large\n");
}

TEST_F(RiscvTargetTest, PercentOperators) {
  // One statement for each operator, so the relocations can be matched by offset: twelve
  // instructions from 0 to 44. Nine of them are relaxable and list two entries, the three that go
  // through table entries list one, which makes 21. The last line shows that the operator's case
  // does not matter.
  assemble_ok(
      "lui a0, %hi(sym)\n"
      "addi a0, a0, %lo(sym)\n"
      "sw a1, %lo(sym+8)(a0)\n"
      "1: auipc a2, %pcrel_hi(var)\n"
      "ld a2, %pcrel_lo(1b)(a2)\n"
      "lui a3, %tprel_hi(tv)\n"
      "add a3, a3, tp, %tprel_add(tv)\n"
      "sw a1, %tprel_lo(tv)(a3)\n"
      "auipc a0, %got_pcrel_hi(g)\n"
      "auipc a0, %tls_ie_pcrel_hi(ie)\n"
      "auipc a0, %tls_gd_pcrel_hi(gd)\n"
      "lui a0, %HI(sym)\n",
      {rv64i});
  // The constant part of a low part is also in the field (the linker
  // replaces the field with the relocation's value).
  EXPECT_EQ(contents(), w32({u_type(0, a0, 0x37), i_type(0, a0, 0, a0, 0x13), s_type(8, a1, a0, 2, 0x23),
                             u_type(0, a2, 0x17), i_type(0, a2, 3, a2, 0x03), u_type(0, a3, 0x37),
                             r_type(0, tp, a3, 0, a3, 0x33), s_type(0, a1, a3, 2, 0x23),
                             u_type(0, a0, 0x17), u_type(0, a0, 0x17), u_type(0, a0, 0x17),
                             u_type(0, a0, 0x37)}));
  std::vector<Reloc> r = relocs();
  // Local numeric labels are written under their internal names.
  ASSERT_EQ(r.size(), 21u);
  // Entry 8 is the low part that refers back to 1:. Its internal name is not fixed here, only that
  // there is one: an empty name becomes a question mark and fails the comparison.
  r[8].symbol = r[8].symbol.empty() ? "?" : "1b";
  EXPECT_EQ(r, (std::vector<Reloc>{{0, "R_RISCV_HI20", "sym", 0},
                                   {0, "R_RISCV_RELAX", "*ABS*", 0},
                                   {4, "R_RISCV_LO12_I", "sym", 0},
                                   {4, "R_RISCV_RELAX", "*ABS*", 0},
                                   {8, "R_RISCV_LO12_S", "sym", 8},
                                   {8, "R_RISCV_RELAX", "*ABS*", 0},
                                   {12, "R_RISCV_PCREL_HI20", "var", 0},
                                   {12, "R_RISCV_RELAX", "*ABS*", 0},
                                   {16, "R_RISCV_PCREL_LO12_I", "1b", 0},
                                   {16, "R_RISCV_RELAX", "*ABS*", 0},
                                   {20, "R_RISCV_TPREL_HI20", "tv", 0},
                                   {20, "R_RISCV_RELAX", "*ABS*", 0},
                                   {24, "R_RISCV_TPREL_ADD", "tv", 0},
                                   {24, "R_RISCV_RELAX", "*ABS*", 0},
                                   {28, "R_RISCV_TPREL_LO12_S", "tv", 0},
                                   {28, "R_RISCV_RELAX", "*ABS*", 0},
                                   {32, "R_RISCV_GOT_HI20", "g", 0},
                                   {36, "R_RISCV_TLS_GOT_HI20", "ie", 0},
                                   {40, "R_RISCV_TLS_GD_HI20", "gd", 0},
                                   {44, "R_RISCV_HI20", "sym", 0},
                                   {44, "R_RISCV_RELAX", "*ABS*", 0}}))
      << r.size();
}

TEST_F(RiscvTargetTest, RelaxOffDropsTheCompanions) {
  // The option acts on the statements after it, not on the whole file: the middle lui at 4 has no
  // companion, while the ones at 0 and 8 do.
  assemble_ok("lui a0, %hi(sym)\n.option norelax\nlui a0, %hi(sym)\n.option relax\nlui a0, %hi(sym)\n", {rv64i});
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{0, "R_RISCV_HI20", "sym", 0},
                                          {0, "R_RISCV_RELAX", "*ABS*", 0},
                                          {4, "R_RISCV_HI20", "sym", 0},
                                          {8, "R_RISCV_HI20", "sym", 0},
                                          {8, "R_RISCV_RELAX", "*ABS*", 0}}));
  // Constants fill the fields and leave nothing for the linker.
  assemble_ok("lui a0, %hi(0x12345fff)\naddi a0, a0, %lo(0x12345fff)\n", {rv64i});
  // 0x12345fff ends in 0xfff, which addi reads as -1, so the high part is rounded up to 0x12346:
  // 0x12346000 - 1 = 0x12345fff.
  EXPECT_EQ(contents(), w32({u_type(0x12346, a0, 0x37), i_type(-1, a0, 0, a0, 0x13)}));
  EXPECT_TRUE(relocs().empty());
}

TEST_F(RiscvTargetTest, RelocationErrors) {
  const struct {
    const char *source;
    const char *message;
  } cases[] = {
      {"nop\nlui a0, %tprel_hi(5)\n", "t.s:2: Error: TLS relocation against a constant\n"},
      {"nop\n.half sym\n", "t.s:2: Error: cannot represent VEXA_RELOC_16 relocation in object file\n"},
  };
  for (const auto &c : cases) {
    assemble(c.source, {rv64i});
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\n") + c.message);
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(object_, nullptr);
  }
}

TEST_F(RiscvTargetTest, LabelDifferencesInCodeBecomePairs) {
  // The two nops put a at 0 and b at 8, and the fields follow at 8, 12, 20 and 22. The linker adds
  // one label and subtracts the other at the same place, so the ADD entry comes first and also
  // carries the constant 3. The width of the field picks the relocation type.
  assemble_ok("a: nop\nnop\nb: .word b - a\n.dword b - a + 3\n.half b - a\n.byte b - a\n", {rv64i});
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{8, "R_RISCV_ADD32", "b", 0},
                                          {8, "R_RISCV_SUB32", "a", 0},
                                          {12, "R_RISCV_ADD64", "b", 3},
                                          {12, "R_RISCV_SUB64", "a", 0},
                                          {20, "R_RISCV_ADD16", "b", 0},
                                          {20, "R_RISCV_SUB16", "a", 0},
                                          {22, "R_RISCV_ADD8", "b", 0},
                                          {22, "R_RISCV_SUB8", "a", 0}}));
  // From data, a difference of code labels is left to the linker too; one of
  // data labels is known.
  assemble_ok("a: nop\nb: nop\n.data\nc: .word b - a\nd: .word d - c\n", {rv64i});
  // Only the difference of the code labels has relocations, and its field is left at 0 for the
  // linker to fill. The difference d - c is worked out at once: the word before d gives 4.
  EXPECT_EQ(relocs(".data"), (std::vector<Reloc>{{0, "R_RISCV_ADD32", "b", 0}, {0, "R_RISCV_SUB32", "a", 0}}));
  EXPECT_EQ(contents(".data"), (Bytes{0, 0, 0, 0, 4, 0, 0, 0}));
}

TEST_F(RiscvTargetTest, Leb128LabelDifferences) {
  // Nothing between the labels can move: the value is final when assembly
  // ends, in the fewest bytes, without relocations.
  assemble_ok("a: nop\nb: nop\n.data\nc: .skip 200\nd:\n.uleb128 d - c\n.sleb128 c - d\n"
              ".uleb128 b - a\n.uleb128 e - c\n.skip 20000\ne:\n",
              {rv64i});
  EXPECT_EQ(relocs(".data"), std::vector<Reloc>{});
  Bytes data = contents(".data");
  // 200 skipped bytes and then fields of 2, 2, 1 and 3 bytes make 208. The last field's value
  // covers the field itself, so its width and its value have to be settled together.
  ASSERT_GE(data.size(), 208u);
  // 200, -200, 4 and 20208 (the fields, its own three bytes included, and
  // the 20000 skipped).
  EXPECT_EQ(Bytes(data.begin() + 200, data.begin() + 208),
            (Bytes{0xc8, 0x01, 0xb8, 0x7e, 0x04, 0xf0, 0x9d, 0x01}));

  // Across a call that relaxation may shorten: the pair at the field, which
  // holds the difference as assembled; a negative one is ten bytes wide.
  assemble_ok("a: call a\nb: nop\n.data\n.uleb128 b - a\n.uleb128 a - b + 1\n", {rv64i});
  // The call takes eight bytes, so b - a is 8 and fits one byte. The other value is -8 + 1 = -7;
  // as an unsigned 64-bit number it needs ten bytes, the first of which is 0xf9. The constant 1
  // goes to the SET entry, which comes before the SUB at the same place.
  EXPECT_EQ(relocs(".data"), (std::vector<Reloc>{{0, "R_RISCV_SET_ULEB128", "b", 0},
                                                 {0, "R_RISCV_SUB_ULEB128", "a", 0},
                                                 {1, "R_RISCV_SET_ULEB128", "a", 1},
                                                 {1, "R_RISCV_SUB_ULEB128", "b", 0}}));
  EXPECT_EQ(contents(".data"),
            (Bytes{0x08, 0xf9, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
  // Without relaxation the same numbers are final.
  assemble_ok("a: call a\nb: nop\n.data\n.uleb128 b - a\n.uleb128 a - b + 1\n", {rv64i, "-mno-relax"});
  EXPECT_EQ(relocs(".data"), std::vector<Reloc>{});
  EXPECT_EQ(contents(".data"),
            (Bytes{0x08, 0xf9, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));

  // Across a code alignment the linker may cut.
  assemble_ok("a: nop\n.p2align 3\nb: nop\n.data\n.uleb128 b - a\n", {rv64i});
  // The alignment puts b at 8 with nops that the linker may remove. The field therefore holds 8
  // for now and keeps its pair, although only one instruction was written between the labels.
  EXPECT_EQ(relocs(".data"), (std::vector<Reloc>{{0, "R_RISCV_SET_ULEB128", "b", 0},
                                                 {0, "R_RISCV_SUB_ULEB128", "a", 0}}));
  EXPECT_EQ(contents(".data"), (Bytes{0x08}));

  // Labels of two sections: a ten-byte field the linker fills.
  assemble_ok("a: nop\n.data\nc: .byte 0\n.uleb128 c - a\n", {rv64i, "-mno-relax"});
  EXPECT_EQ(relocs(".data"), (std::vector<Reloc>{{1, "R_RISCV_SET_ULEB128", "c", 0},
                                                 {1, "R_RISCV_SUB_ULEB128", "a", 0}}));
  // Nine bytes of 0x80 and a final 0x00 are the number zero written at full width. The linker can
  // then store any 64-bit result without moving what follows.
  EXPECT_EQ(contents(".data"), (Bytes{0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}));

  // Anything but a constant or a difference of labels stays refused.
  assemble(".data\n.uleb128 x\n.sleb128 x - y\n.uleb128 (x - y) / 2\nx: y:\n", {rv64i});
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\nt.s:2: Error: non-constant .uleb128 is not supported\n"
            "t.s:4: Error: non-constant .uleb128 is not supported\n");
}

// Every value of a list is checked as the first one is: a later symbol is
// refused as well, and a later label difference still gets its pair.
// Messages name the source's symbol, never the assembler's own temporary.
TEST_F(RiscvTargetTest, Leb128EveryValueOfAListIsChecked) {
  // The refused value stands first, later or several times in its list, and each time the message
  // names the statement's line. An undefined symbol with an offset draws a second message, which
  // must name ext itself.
  const struct {
    const char *source;
    const char *messages;
  } refused[] = {
      {".data\nl: .byte 0\n.uleb128 1, l\n", "t.s:3: Error: non-constant .uleb128 is not supported\n"},
      {".data\nl: .byte 0\n.sleb128 2, l+1\n", "t.s:3: Error: non-constant .sleb128 is not supported\n"},
      {".data\nl: .byte 0\n.uleb128 1, 2, 3, l\n", "t.s:3: Error: non-constant .uleb128 is not supported\n"},
      // One message for each value refused.
      {".data\nl: .byte 0\n.uleb128 l, 1, l\n",
       "t.s:3: Error: non-constant .uleb128 is not supported\n"
       "t.s:3: Error: non-constant .uleb128 is not supported\n"},
      {".data\n.sleb128 -1, ext+3\n",
       "t.s:2: Error: non-constant .sleb128 is not supported\n"
       "t.s:2: Error: leb128 operand is an undefined symbol: ext\n"},
      {".data\n.uleb128 ext+3\n",
       "t.s:2: Error: non-constant .uleb128 is not supported\n"
       "t.s:2: Error: leb128 operand is an undefined symbol: ext\n"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.source);
    assemble(r.source, {rv64i});
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(err_, std::string("t.s: Assembler messages:\n") + r.messages);
  }

  assemble_ok("a: call a\nb: nop\n.data\n.uleb128 1, b - a, 2\n", {rv64i});
  // The pair is at offset 1, after the one byte of the leading 1. The value behind the field
  // follows directly, giving 1, 8, 2.
  EXPECT_EQ(relocs(".data"), (std::vector<Reloc>{{1, "R_RISCV_SET_ULEB128", "b", 0},
                                                 {1, "R_RISCV_SUB_ULEB128", "a", 0}}));
  EXPECT_EQ(contents(".data"), (Bytes{1, 8, 2}));
}

// An equate to a common symbol through a nested expression names the common
// symbol, not the temporary between them.
TEST_F(RiscvTargetTest, EquateToCommonNamesTheSourceSymbol) {
  // The product c*0 makes the expression nested, so it passes through a temporary symbol. The
  // second search makes sure that no internal name starting with .L0 reaches the user.
  assemble(".comm c, 4\n.equ q, c+1+(c*0)\n", {rv64i});
  EXPECT_EQ(status_, 1);
  EXPECT_NE(err_.find("Error: `q' can't be equated to common symbol `c'\n"), std::string::npos) << err_;
  EXPECT_EQ(err_.find(".L0"), std::string::npos) << err_;
}

// A shift whose operands are known only at the end takes the count's low
// six bits, silently; two constants folded where the statement is read give
// 0 with a warning at that statement's line.
TEST_F(RiscvTargetTest, ShiftCountsKnownLateTakeTheirLowSixBits) {
  // The equates are written before their operands have values, so the shifts wait until the end.
  // 65 & 63 is 1, so 1 << 1 gives 2. The right shift keeps the sign: -8 >> 1 is -4, which is 0xfc
  // followed by seven 0xff bytes.
  assemble_ok(".equ sl, one << k\n.equ sr, minus >> k\none = 1\nminus = -8\nk = 65\n"
              ".data\n.dword sl\n.dword sr\n.byte sl\n",
              {rv64i});
  EXPECT_EQ(err_, "");
  EXPECT_EQ(contents(".data"), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0xfc, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2}));
  // Read by a statement once its operands are known, the value is the same.
  assemble_ok(".equ sl, one << k\none = 1\nk = 65\n.data\n.if sl == 2\n.byte 7\n.else\n.byte 9\n.endif\n",
              {rv64i});
  EXPECT_EQ(err_, "");
  EXPECT_EQ(contents(".data"), (Bytes{7}));
  // In both shifts the operands are known when the statement is read, the second through a symbol
  // set on the line before. Their counts are out of range, so the result is 0 with a warning, and
  // the run still succeeds.
  assemble(".data\n.byte 1 << 65\nk = 64\n.byte 1 >> k\n", {rv64i});
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(err_, "t.s: Assembler messages:\n"
                  "t.s:2: Warning: shift count out of range (65 is not between 0 and 63)\n"
                  "t.s:4: Warning: shift count out of range (64 is not between 0 and 63)\n");
  EXPECT_EQ(contents(".data"), (Bytes{0, 0}));
}

// A .size that stays unknown to the end is reported at its own statement.
TEST_F(RiscvTargetTest, UnknownSizeIsReportedAtItsStatement) {
  assemble("f: nop\n.size f, ext\nnop\n", {rv64i});
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s:2: Error: .size expression for f does not evaluate to a constant\n");
  // The option lowers the same finding to a warning, so the status must be 0.
  assemble("f: nop\nnop\n.size f, ext\n", {rv64i, "--size-check=warning"});
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\nt.s:3: Warning: .size expression for f does not evaluate to a constant\n");
}

// What the compiler writes for a function with try/catch: the exception
// table sizes itself with LEB128 label differences inside its own section.
TEST_F(RiscvTargetTest, CompilerExceptionTableAssembles) {
  const char *source =
      "\t.text\n\t.attribute 4, 16\n\t.attribute 5, \"rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0\"\n"
      "\t.globl _Z7guardedi\n\t.p2align 1\n\t.type _Z7guardedi,@function\n"
      "_Z7guardedi:\n.Lfunc_begin0:\n\t.cfi_startproc\n"
      "\t.cfi_personality 155, DW.ref.__gxx_personality_v0\n\t.cfi_lsda 27, .Lexception0\n"
      "\taddi sp, sp, -16\n\t.cfi_def_cfa_offset 16\n\tsd ra, 8(sp)\n\tsd s0, 0(sp)\n"
      "\t.cfi_offset ra, -8\n\t.cfi_offset s0, -16\n"
      ".Ltmp0:\n\tcall _Z9may_throwi@plt\n.Ltmp1:\n\tmv s0, a0\n"
      ".LBB0_2:\n\tsext.w a0, s0\n\tld ra, 8(sp)\n\tld s0, 0(sp)\n\taddi sp, sp, 16\n\tret\n"
      ".LBB0_3:\n.Ltmp2:\n\tcall __cxa_begin_catch@plt\n\tlw s0, 0(a0)\n"
      "\tcall __cxa_end_catch@plt\n\tj .LBB0_2\n"
      ".Lfunc_end0:\n\t.size _Z7guardedi, .Lfunc_end0-_Z7guardedi\n\t.cfi_endproc\n"
      "\t.section .gcc_except_table,\"a\",@progbits\n\t.p2align 2\n"
      "GCC_except_table0:\n.Lexception0:\n\t.byte 255\n\t.byte 155\n"
      "\t.uleb128 .Lttbase0-.Lttbaseref0\n.Lttbaseref0:\n\t.byte 3\n"
      "\t.uleb128 .Lcst_end0-.Lcst_begin0\n.Lcst_begin0:\n"
      "\t.word .Ltmp0-.Lfunc_begin0\n\t.word .Ltmp1-.Ltmp0\n\t.word .Ltmp2-.Lfunc_begin0\n\t.byte 1\n"
      "\t.word .Ltmp1-.Lfunc_begin0\n\t.word .Lfunc_end0-.Ltmp1\n\t.word 0\n\t.byte 0\n"
      ".Lcst_end0:\n\t.byte 1\n\t.byte 0\n\t.p2align 2\n"
      ".Ltmp3:\n\t.word .L_ZTIi.DW.stub-.Ltmp3\n.Lttbase0:\n\t.p2align 2\n"
      "\t.data\n\t.p2align 3\n.L_ZTIi.DW.stub:\n\t.quad _ZTIi\n"
      "\t.hidden DW.ref.__gxx_personality_v0\n\t.weak DW.ref.__gxx_personality_v0\n"
      "\t.section .data.DW.ref.__gxx_personality_v0,\"aGw\",@progbits,DW.ref.__gxx_personality_v0,"
      "comdat\n\t.p2align 3\n\t.type DW.ref.__gxx_personality_v0,@object\n"
      "\t.size DW.ref.__gxx_personality_v0, 8\nDW.ref.__gxx_personality_v0:\n"
      "\t.quad __gxx_personality_v0\n\t.section \".note.GNU-stack\",\"\",@progbits\n";
  // The source needs C and the double-float registers that its attribute and ABI name, so both
  // options are given as a compiler would pass them.
  assemble_ok(source, {"-march=rv64gc", "-mabi=lp64d"});
  Bytes table = contents(".gcc_except_table");
  // The sizes add up as 2 header bytes, 1 for the first LEB128, 1 type byte, 1 for the second, 26
  // of call sites and 2 action bytes, which is 33. Alignment brings that to 36, and the last word
  // to 40. The type table starts at 40 and its reference point is at 3, hence the 37 below.
  ASSERT_EQ(table.size(), 40u);
  // Header: no landing-pad base, type table reached 37 bytes on, call sites
  // as 4-byte words, 26 bytes of them.
  EXPECT_EQ(Bytes(table.begin(), table.begin() + 5), (Bytes{0xff, 0x9b, 37, 0x03, 26}));
  // The call-site words refer to code and may have relocations. The two LEB128 lengths are between
  // labels of this section, so they must be final numbers without a linker pair.
  for (const Reloc &r : relocs(".gcc_except_table"))
    EXPECT_EQ(r.type.find("ULEB128"), std::string::npos) << r;
}

// ---------------------------------------------------------------------------
// Branches

std::string filler(unsigned count) {
  // The length in bytes depends on the rvc option where the text is placed: four per nop without
  // it, two with it.
  std::string out;
  for (unsigned i = 0; i < count; ++i) out += "nop\n";
  return out;
}

TEST_F(RiscvTargetTest, BranchesWithinReachStayShort) {
  // The branch takes 4 bytes and the 24 nops 96, so L is at 100. The jump at L goes to itself,
  // which makes its offset 0.
  assemble_ok("beq a0, a1, L\n" + filler(24) + "L: j L\n", {rv64i});
  Bytes text = contents();
  ASSERT_GE(text.size(), 104u);
  EXPECT_EQ(Bytes(text.begin(), text.begin() + 4), w32({b_type(100, a1, a0, 0)}));
  EXPECT_EQ(Bytes(text.begin() + 100, text.begin() + 104), w32({j_type(0, zero)}));
  // The offsets are already in the instructions, but the relocations stay, so the linker can still
  // correct them when it moves code.
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{0, "R_RISCV_BRANCH", "L", 0}, {100, "R_RISCV_JAL", "L", 0}}));
}

TEST_F(RiscvTargetTest, FarBranchesInvertOverAJump) {
  // 8000 bytes ahead: beyond the 4 KiB of a conditional branch.
  assemble_ok("bge a0, a1, L\nbltu a2, a3, ext\n" + filler(2000) + "L: nop\n", {rv64i});
  Bytes text = contents();
  ASSERT_GE(text.size(), 16u);
  // bge becomes its opposite, blt, which skips 8 bytes over a jal that reaches further. Both
  // branches take the long form, so L is at 16 + 8000 = 8016, and the jal at 4 covers 8016 - 4. In
  // the second branch bltu turns into bgeu, function code 7.
  EXPECT_EQ(Bytes(text.begin(), text.begin() + 8), w32({b_type(8, a1, a0, 4), j_type(8016 - 4, zero)}));
  // An undefined target gets the long form too.
  EXPECT_EQ(Bytes(text.begin() + 8, text.begin() + 12), w32({b_type(8, a3, a2, 7)}));
  EXPECT_EQ(relocs(), (std::vector<Reloc>{{4, "R_RISCV_JAL", "L", 0}, {12, "R_RISCV_JAL", "ext", 0}}));
}

TEST_F(RiscvTargetTest, CompressedBranchesGrowByDistance) {
  // The branch's own length is part of the distance, so it changes as the branch grows: 2 + 200 =
  // 202, then 4 + 1000 = 1004. In the longest form the jal stands 2 bytes in and ends at 6, so it
  // covers 10006 - 2 = 10004, and the relocation moves to offset 2 with it.
  const struct {
    unsigned nops;  // 4-byte nops between branch and target
    Bytes head;
    const char *type;
    uint64_t reloc_offset;
  } cases[] = {
      // 200 bytes: the 16-bit branch stays.
      {50, w16(cb(6, 202, a0 - 8)), "R_RISCV_RVC_BRANCH", 0},
      // 1000 bytes: beq a0, x0.
      {250, w32({b_type(1004, zero, a0, 0)}), "R_RISCV_BRANCH", 0},
      // 10000 bytes: c.bnez over a jal.
      {2500, le({0xe001u | (a0 - 8) << 7 | 3u << 3, j_type(10004, zero)}, {2, 4}), "R_RISCV_JAL", 2},
  };
  for (const auto &c : cases) {
    // Only the branch is assembled with rvc on. Turning it off again keeps the nops at four bytes,
    // on which the expected distances rely.
    assemble_ok(".option norvc\n.option rvc\nc.beqz a0, L\n.option norvc\n" + filler(c.nops) + "L: nop\n",
                {rv64i});
    Bytes text = contents();
    ASSERT_GE(text.size(), c.head.size());
    EXPECT_EQ(Bytes(text.begin(), text.begin() + static_cast<long>(c.head.size())), c.head) << c.nops;
    std::vector<Reloc> r = relocs();
    ASSERT_EQ(r.size(), 1u) << c.nops;
    EXPECT_EQ(r[0], (Reloc{c.reloc_offset, c.type, "L", 0})) << c.nops;
  }
}

TEST_F(RiscvTargetTest, CompressedJumpsGrowByDistance) {
  // The short jump reaches about 2 KiB. 100 nops give 2 + 400 = 402 and stay short; 1000 nops are
  // out of reach, and the four-byte jal then covers 4 + 4000 = 4004. Growing must keep the link
  // register: x0 for j, ra for jal. The short jal is tested on RV32 because RV64 has no such form.
  const struct {
    const char *march;
    const char *jump;
    unsigned nops;
    Bytes head;
    const char *type;
  } cases[] = {
      {"-march=rv64i", "j", 100, w16(cj(5, 402)), "R_RISCV_RVC_JUMP"},
      {"-march=rv64i", "j", 1000, w32({j_type(4004, zero)}), "R_RISCV_JAL"},
      {"-march=rv32i", "jal", 100, w16(cj(1, 402)), "R_RISCV_RVC_JUMP"},
      {"-march=rv32i", "jal", 1000, w32({j_type(4004, ra)}), "R_RISCV_JAL"},
  };
  for (const auto &c : cases) {
    assemble_ok(std::string(".option rvc\n") + c.jump + " L\n.option norvc\n" + filler(c.nops) + "L: nop\n",
                {c.march});
    Bytes text = contents();
    ASSERT_GE(text.size(), c.head.size());
    EXPECT_EQ(Bytes(text.begin(), text.begin() + static_cast<long>(c.head.size())), c.head) << c.jump << c.nops;
    EXPECT_EQ(relocs(), (std::vector<Reloc>{{0, c.type, "L", 0}})) << c.jump << c.nops;
  }
}

// ---------------------------------------------------------------------------
// Options

TEST_F(RiscvTargetTest, RefusedOptionValuesEndTheRunAtOnce) {
  // The messages carry no file name or line, since the options are settled before the source is
  // read. For the same reason no object may appear, although the source itself is a valid nop.
  const struct {
    const char *option;
    const char *message;
  } cases[] = {
      {"-mabi=foo", "Unknown ABI `foo' set by -mabi"},
      {"-misa-spec=2.3", "Unknown default ISA spec `2.3' set by -misa-spec or --with-isa-spec"},
      {"-mpriv-spec=1.9", "Unknown default privilege spec `1.9' set by -mpriv-spec or --with-priv-spec"},
  };
  for (const auto &c : cases) {
    assemble("nop\n", {c.option});
    EXPECT_EQ(err_, std::string("Assembler messages:\nError: ") + c.message + "\n") << c.option;
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(object_, nullptr);
  }
  // Each option is valid alone here; the pair is refused. Both directions are tried, a 64-bit ABI
  // on RV32 and a 32-bit ABI on RV64.
  assemble("nop\n", {"-march=rv32imac", "-mabi=lp64"});
  EXPECT_EQ(err_, "Assembler messages:\nError: can't have 64-bit ABI on 32-bit ISA\n");
  EXPECT_EQ(status_, 1);
  assemble("nop\n", {"-march=rv64gc", "-mabi=ilp32d"});
  EXPECT_EQ(err_, "Assembler messages:\nError: 32-bit ABI not yet supported on 64-bit ISA\n");
  // Accepted names, and "fp" as s0.
  assemble_ok("add fp, s0, x8\n", {"-march=rv32e", "-mabi=ilp32e", "-mpriv-spec=1.10", "-misa-spec=20191213"});
  // fp, s0 and x8 are three names of register 8, so all three register fields hold the same
  // number.
  EXPECT_EQ(contents(), w32({r_type(0, s0, s0, 0, s0, 0x33)}));
}

TEST_F(RiscvTargetTest, HeaderFlagsFollowTheIsaAndAbi) {
  // The flags are sums of independent parts: 1 for compressed code, 8 for RV32E, and a two-bit
  // field for the float ABI with 2 for single, 4 for double and 6 for quad. Without -mabi the
  // float ABI follows the extensions; with lp64 it stays soft even though D is present.
  const struct {
    std::vector<std::string> options;
    char elf_class;
    uint32_t flags;
  } cases[] = {
      {{}, 2, 0x0},                                           // rv64im: soft float
      {{"-march=rv64gc"}, 2, 0x1 | 0x4},                      // RVC, double
      {{"-march=rv32imafc", "-mabi=ilp32f"}, 1, 0x1 | 0x2},   // RVC, single
      {{"-march=rv64imafdq"}, 2, 0x6},                        // q wins over d
      {{"-march=rv64gc", "-mabi=lp64"}, 2, 0x1},              // the ABI names the float ABI
      {{"-march=rv32e", "-mabi=ilp32e"}, 1, 0x8},             // RVE
  };
  for (const auto &c : cases) {
    assemble_ok("nop\n", c.options);
    std::ifstream in(path("t.o"), std::ios::binary);
    // 64 bytes are the full ELF64 header. The ELF32 header is shorter, so both classes can be read
    // this way, and the class byte checked below then tells where the flags are.
    std::string header(64, '\0');
    in.read(header.data(), 64);
    ASSERT_EQ(header[4], c.elf_class);
    // e_flags: offset 36 in ELF32 headers, 48 in ELF64 headers.
    size_t at = c.elf_class == 2 ? 48 : 36;
    uint32_t flags = 0;
    // The field is little-endian, so the bytes are taken from the last to the first, each one
    // pushing the earlier ones up by eight bits.
    for (int i = 3; i >= 0; --i) flags = flags << 8 | static_cast<uint8_t>(header[at + static_cast<size_t>(i)]);
    EXPECT_EQ(flags, c.flags) << c.options.size();
  }
}

TEST_F(RiscvTargetTest, ObjectWidthFollowsTheIsa) {
  assemble_ok("nop\n", {"-march=rv32gc"});
  // Wrapping one side in a string compares the names by their characters; two plain pointers would
  // be compared as addresses.
  EXPECT_EQ(object_->target->target_name, std::string("elf32-littleriscv"));
  assemble_ok("nop\n", {});
  EXPECT_EQ(object_->target->target_name, std::string("elf64-littleriscv"));
}

TEST_F(RiscvTargetTest, OptionStack) {
  // The pop brings back the rvc setting in force at the push, so the first nop takes four bytes
  // and the second two.
  assemble_ok(".option push\n.option norvc\nnop\n.option pop\nnop\n", {"-march=rv64ic"});
  EXPECT_EQ(contents(), le({0x13, 0x0001}, {4, 2}));
  assemble(".option push\n.option norvc\n.option norelax\nnop\n.option pop\nnop\n.option pop\n.option bogus\n",
           {"-march=rv64ic"});
  // The first pop uses up the only push, so the second has nothing to restore and is an error. An
  // unknown option name is only a warning, and its text ends with an additional newline that
  // belongs to the message.
  EXPECT_EQ(err_,
            "t.s: Assembler messages:\n"
            "t.s:7: Error: .option pop with no .option push\n"
            "t.s:8: Warning: Unrecognized .option directive: bogus\n\n");
}

// ---------------------------------------------------------------------------
// Round trip through the disassembler

#ifdef QUIRNEL_PATH
// The instruction texts of `quirnel -d` (mnemonic, a tab, operands), without
// addresses, bytes, comments and relocation lines.
std::vector<std::string> disassembled_lines(const std::string &listing) {
  // Reads a listing line by line and keeps what follows the second tab after the address.
  // Headings, symbol lines and blank lines fail one of the tests below and are dropped.
  std::vector<std::string> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // "   8:\t4522                \tlw\ta0,8(sp)"
    size_t colon = line.find(":\t");
    // An instruction line has nothing but blanks and hex digits before its first colon and tab, so
    // the first other character must be that colon itself. Relocation lines begin with tabs and
    // fail here.
    if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon) continue;
    // The search starts after the tab that follows the address, so it finds the one between the
    // instruction's bytes and its mnemonic.
    size_t text = line.find('\t', colon + 2);
    if (text == std::string::npos) continue;
    std::string insn = line.substr(text + 1);
    if (size_t comment = insn.find(" #"); comment != std::string::npos) insn.resize(comment);
    out.push_back(insn);
  }
  return out;
}

TEST_F(RiscvTargetTest, DisassemblyListsTheSourceBack) {
  // The lines are written exactly as the disassembler prints them, with a tab after the mnemonic,
  // no blanks after commas, shift amounts in hexadecimal and short names such as ret and mv. Only
  // such spellings can come back unchanged.
  const struct {
    const char *march;
    std::vector<std::string> lines;
  } cases[] = {
      {"-march=rv64gc",
       {"add\ta0,a1,a2", "addi\ta0,a1,-5", "lw\ta0,8(sp)", "sw\ta0,0(a1)", "ld\tra,24(sp)",
        "sd\ts0,16(sp)", "lui\ta0,0x12345", "auipc\tt0,0x1", "slli\ta0,a0,0x3", "srai\ta1,a1,0x3f",
        "mul\ta0,a1,a2", "divuw\ta3,a4,a5", "amoadd.w\ta0,a1,(a2)", "lr.d.aq\ta0,(a1)",
        "fadd.s\tfa0,fa1,fa2", "fmadd.d\tfa0,fa1,fa2,fa3", "fld\tfa0,8(sp)", "fsw\tfa1,12(a0)",
        "fcvt.w.s\ta0,fa0,rtz", "csrr\ta0,mstatus", "csrw\tmtvec,a1", "fence\trw,w", "fence.i", "ecall",
        "ebreak", "mret", "wfi", "ret", "jr\tt1", "mv\ta0,a1", "nop", "sext.w\ta0,a1", "addiw\ta0,a0,1",
        "neg\ta0,a1", "seqz\ta0,a1"}},
      {"-march=rv32imafd",
       {"add\ta0,a1,a2", "lw\ta0,8(sp)", "sw\ta0,-4(s0)", "lui\ta0,0x12345", "slli\ta0,a0,0x1f",
        "mulhu\ta0,a1,a2", "amoswap.w.rl\ta0,a1,(a2)", "fsub.d\tfa0,fa1,fa2", "fmv.x.w\ta0,fa1",
        "fcvt.d.w\tfa0,a0", "csrrwi\ta0,mscratch,5", "ret", "nop"}},
  };
  for (const auto &c : cases) {
    std::string source;
    for (const std::string &l : c.lines) source += "\t" + l + "\n";
    assemble_ok(source, {c.march});
    if (object_ == nullptr) continue;
    std::string out = path("dis.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File descriptor 1 goes to a file this time, as the listing is printed on standard output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string object = path("t.o");
    std::vector<std::string> args = {QUIRNEL_PATH, "-d", "-r", object};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, QUIRNEL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream in(out, std::ios::binary);
    std::stringstream listing;
    listing << in.rdbuf();
    std::vector<std::string> lines = disassembled_lines(listing.str());
    // The end of .text may hold padding nops.
    ASSERT_GE(lines.size(), c.lines.size()) << listing.str();
    // A wrong or missing instruction in the middle still shows, because the lines are compared in
    // order and only what follows the last expected one is cut off.
    lines.resize(c.lines.size());
    EXPECT_EQ(lines, c.lines) << c.march;
  }
}
#endif

}  // namespace
