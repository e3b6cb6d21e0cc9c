// The RISC-V printer fed with random instruction words of every length
// (2, 4, 6, 8 bytes and the reserved longer encodings), at addresses near
// both ends of the address space, under every option set, and from buffers
// that end in the middle of an instruction. The printer must answer a
// length of 2 to 8 octets or -1, print readable text, and never read past
// the buffer (the sanitizers watch).

#include "dis_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

struct lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Bytes of one instruction whose low bits announce `length` bytes (the
// RISC-V length encoding); 0 asks for the reserved forms of 10 bytes and up.
std::vector<uint8_t> instruction_bytes(lcg &rng, unsigned length) {
  std::vector<uint8_t> b(length == 0 ? 12 : length);
  for (uint8_t &x : b) x = static_cast<uint8_t>(rng.next());
  switch (length) {
    case 2: b[0] = static_cast<uint8_t>((b[0] & ~3u) | (rng.next() % 3)); break;  // low bits 00, 01, 10
    case 4: b[0] = static_cast<uint8_t>(b[0] | 3u); if ((b[0] & 0x1c) == 0x1c) b[0] &= 0xef; break;
    case 6: b[0] = static_cast<uint8_t>((b[0] & 0xc0) | 0x1f); break;              // xxx011111
    case 8: b[0] = static_cast<uint8_t>((b[0] & 0x80) | 0x3f); break;              // xx0111111
    default: b[0] = static_cast<uint8_t>(b[0] | 0x7f); break;                      // x1111111
  }
  // Every fourth word keeps a common opcode so the operand printers of the
  // big groups (loads, stores, branches, system, floating point) are hit.
  if (length == 4 && rng.next() % 4 == 0) {
    static constexpr uint8_t kOpcodes[] = {0x03, 0x07, 0x0f, 0x13, 0x17, 0x1b, 0x23, 0x27, 0x2f, 0x33,
                                           0x37, 0x3b, 0x43, 0x53, 0x57, 0x63, 0x67, 0x6f, 0x73, 0x77};
    b[0] = static_cast<uint8_t>((b[0] & 0x80) | kOpcodes[rng.next() % sizeof kOpcodes]);
  }
  return b;
}

class PrinterMutate : public PrinterTest {
 protected:
  // Prints the instruction at the start of `bytes` and checks the answer.
  void check(const std::vector<uint8_t> &bytes, uint64_t address, const std::string &what) {
    decoded d = decode(bytes, address);
    bool ok = d.length == -1 || (d.length >= 2 && d.length <= 8 && static_cast<size_t>(d.length) <= bytes.size());
    if (!ok && failures_ < 10) {
      failures_++;
      ADD_FAILURE() << what << ": length " << d.length << " from " << bytes.size() << " bytes";
    }
    if (d.length > 0 && d.text.empty() && failures_ < 10) {
      failures_++;
      ADD_FAILURE() << what << ": no text";
    }
    if (d.text.find('\0') != std::string::npos && failures_ < 10) {
      failures_++;
      ADD_FAILURE() << what << ": NUL in the text";
    }
  }

  int failures_ = 0;
};

struct option_set {
  const char *text;
  uint32_t machine;
};

constexpr option_set kOptionSets[] = {
    {nullptr, DISASM_MACH_RISCV64},
    {"no-aliases", DISASM_MACH_RISCV64},
    {"numeric", DISASM_MACH_RISCV32},
    {"numeric,no-aliases", DISASM_MACH_RISCV32},
    {"priv-spec=1.9.1", DISASM_MACH_RISCV64},
    {"priv-spec=1.10", DISASM_MACH_RISCV32},
    {"priv-spec=1.11", DISASM_MACH_RISCV64},
    {"priv-spec=1.12", DISASM_MACH_RISCV64},
};

TEST_F(PrinterMutate, RandomWordsOfEveryLength) {
  lcg rng{2024};
  const uint64_t addresses[] = {0, 0x1000, 0x7ffffffe, 0xfffffffc, 0xfffffffffffffffcull, 0x8000000000000000ull};
  for (const option_set &o : kOptionSets) {
    info.option_text = o.text;
    info.machine = o.machine;
    for (int i = 0; i < 40000; i++) {
      static constexpr unsigned kLengths[] = {2, 4, 4, 4, 6, 8, 0};
      unsigned length = kLengths[rng.next() % 7];
      std::vector<uint8_t> b = instruction_bytes(rng, length);
      check(b, addresses[rng.next() % 6], std::string(o.text ? o.text : "default") + " #" + std::to_string(i));
    }
  }
}

TEST_F(PrinterMutate, BufferEndsInsideTheInstruction) {
  lcg rng{77};
  for (const option_set &o : kOptionSets) {
    info.option_text = o.text;
    info.machine = o.machine;
    for (int i = 0; i < 1500; i++) {
      static constexpr unsigned kLengths[] = {2, 4, 6, 8, 0};
      unsigned length = kLengths[rng.next() % 5];
      std::vector<uint8_t> b = instruction_bytes(rng, length);
      // Every shorter buffer, down to one byte: the octets read are
      // answered and shown as they are, up to the instruction's own length.
      // The buffer is exactly `keep` bytes, so a read past it is a
      // sanitizer report.
      const int32_t full = decode(b, 0x2000).length;
      for (size_t keep = 1; keep < b.size(); keep++) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(keep));
        decoded d = decode(cut, 0x2000);
        EXPECT_EQ(d.length, std::min(full, static_cast<int32_t>(keep))) << keep << " of " << b.size() << " bytes";
        EXPECT_FALSE(d.text.empty());
      }
    }
  }
}

// Streams of random instructions printed one after another, as the dumper
// does: the printer's memory of earlier instructions (auipc/lui values for
// the address annotations) meets every register and value.
TEST_F(PrinterMutate, InstructionStreams) {
  lcg rng{5};
  for (const option_set &o : kOptionSets) {
    info.option_text = o.text;
    info.machine = o.machine;
    for (int stream = 0; stream < 200; stream++) {
      std::vector<uint8_t> bytes;
      while (bytes.size() < 600) {
        static constexpr unsigned kLengths[] = {2, 4, 4, 4, 4, 6, 8};
        std::vector<uint8_t> b = instruction_bytes(rng, kLengths[rng.next() % 7]);
        // Pairs that build addresses: auipc or lui, then addi/ld/jalr on the
        // same register, now and then.
        if (rng.next() % 3 == 0 && b.size() == 4) b[0] = static_cast<uint8_t>((b[0] & 0x80) | 0x17);
        bytes.insert(bytes.end(), b.begin(), b.end());
      }
      // The stream is cut at a random point, often inside an instruction.
      bytes.resize(400 + rng.next() % 200);
      uint64_t base = (rng.next() % 2) ? 0xfffffffffffff000ull : 0x10000;
      std::vector<std::string> lines = decode_all(bytes, base);
      EXPECT_FALSE(lines.empty());
    }
  }
}

// Option texts that are not options: each is reported and ignored.
TEST_F(PrinterMutate, HostileOptionTexts) {
  const char *texts[] = {"",          ",",           ",,,",          "priv-spec=",  "priv-spec=9.9",
                         "priv-spec", "numeric,",    "no-aliases,,", "=",           "priv-spec=1.10,priv-spec=x",
                         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
  for (const char *t : texts) {
    info.option_text = t;
    decoded d = decode({0x13, 0x05, 0xa0, 0x00});
    EXPECT_EQ(d.length, 4) << t;
    EXPECT_FALSE(d.text.empty()) << t;
  }
}

}  // namespace
