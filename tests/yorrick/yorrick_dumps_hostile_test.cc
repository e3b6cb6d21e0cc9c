// yorrick's relocation, dump, note and attribute displays on damaged files:
// cut short and bytes flipped. Every run must end with status 0 or 1, never
// a hang, a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_runner.h"
#include "program_runner.h"
#include "yorrick.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace yorrick_fixtures;

// The numbers are section indexes for the option before them and follow the order of add_section
// calls, so in the RISC-V fixtures 1 is .data, 2 is .note and 3 is the attribute section. Adding a
// section ahead of these shifts what gets dumped.
const std::vector<std::string> kDisplays = {"-r", "-n", "-A", "-u", "-z", "-x", "1", "-R", "1", "-p", "2", "-R", "2", "-x", "3"};

// The name size counts the terminating zero, while neither size counts padding. "CORE" gives size
// 5, so the 12-byte header plus name ends at 17 and is padded to 20 before the descriptor. Padding
// the end as well lets notes be joined directly.
Bytes note_bytes(const std::string& name, std::uint32_t type, const Bytes& desc) {
  Bytes b;
  put_word(b, name.size() + 1, 4);
  put_word(b, desc.size(), 4);
  put_word(b, type, 4);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  while (b.size() % 4) b.push_back(0);
  b.insert(b.end(), desc.begin(), desc.end());
  while (b.size() % 4) b.push_back(0);
  return b;
}

// The order matters: the test picks its expected text by position, 0 and 1 for the RISC-V objects,
// 2 for ARM and 3 for IA-64.
std::vector<Bytes> fixtures() {
  std::vector<Bytes> out;
  for (int bits : {32, 64}) {
    // Data relocations against .data, notes of several owners and an
    // attribute section, in one object.
    ElfBuilder b(bits);
    unsigned data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(16, 0x5a), 0, 4);
    // This descriptor is what the test looks for as "Build ID: 01020304".
    Bytes notes = note_bytes("GNU", 3, Bytes{1, 2, 3, 4});
    for (const Bytes& n : {note_bytes("GNU", 5, Bytes(16, 0)), note_bytes("stapsdt", 3, Bytes(32, 'a')),
                           note_bytes("CORE", 0x46494c45, Bytes(24, 0)), note_bytes("GA$\x01", 256, Bytes(8, 0)),
                           note_bytes("IPF/VMS", 1, Bytes(40, '1'))})
      notes.insert(notes.end(), n.begin(), n.end());
    b.add_section(".note", 7, SHF_ALLOC, notes, 0, 4);
    // Both lengths include their own four bytes. The inner 17 is tag 1, length 4, the pair 4 and
    // 16, tag 5 and the nine bytes of "rv32i2p1" with its zero; the outer 27 adds 4 and the six
    // bytes of "riscv". A longer string needs both changed.
    Bytes attrs = {'A', 27, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0, 1, 17, 0, 0, 0, 4, 16, 5};
    for (char c : std::string("rv32i2p1")) attrs.push_back(static_cast<std::uint8_t>(c));
    attrs.push_back(0);
    b.add_section(".riscv.attributes", 0x70000003, 0, attrs, 0, 1);
    b.add_symbol({"a", 4, 0, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(data)});
    b.add_symbol({"f", 8, 0, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(data)});
    // The second value is a symbol number in add_symbol order, so 1 is a and 2 is f. The first two
    // entries act on the same offset.
    b.add_relocs(data, {{0, 1, 35, 0}, {0, 2, 39, 0}, {4, 1, 53, 3}, {8, 2, 1, -1}, {12, 1, 52, 0}, {14, 1, 200, 0}});
    out.push_back(b.build());
  }
  // An ARM index table with inline, cannot-unwind and table entries.
  ElfBuilder arm(32, ET_EXEC);
  arm.machine = 40;
  unsigned text = arm.add_section(".text", SHT_PROGBITS, SHF_ALLOC, Bytes(0x20, 0), 0x8000, 4);
  Bytes index, extab;
  // Words go in pairs, a self-relative function offset and then its unwind data. 0x7ffff000 is
  // -0x1000 in 31 bits, so the entries at 0x9000, 0x9008 and so on name 0x8000, 0x8008 and so on,
  // inside .text. A top bit in the second word marks inline data, and 1 means cannot unwind.
  for (std::uint32_t w : {0x7ffff000u, 0x80b2ffb0u, 0x7ffff000u, 1u, 0x7ffff000u, 0x00000ff8u, 0x7ffff000u, 0x8101c9c7u})
    put_word(index, w, 4);
  for (std::uint32_t w : {0x8102b2ffu, 0xffffffffu, 0xc6b1b0b0u}) put_word(extab, w, 4);
  arm.add_section(".ARM.exidx", 0x70000001, SHF_ALLOC, index, 0x9000, 4);
  arm.add_section(".ARM.extab", SHT_PROGBITS, SHF_ALLOC, extab, 0xa000, 4);
  arm.add_symbol({"fn", 0x8000, 0x20, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  out.push_back(arm.build());
  // An IA-64 unwind table whose information block holds one record of most
  // descriptor kinds.
  ElfBuilder ia64(64, ET_EXEC);
  ia64.machine = 50;
  Bytes table;
  // Start, end and information block address; these must agree with the addresses given to .text
  // and .IA_64.unwind_info below.
  for (std::uint64_t w : {0x1000u, 0x1040u, 0x3000u}) put_word(table, w, 8);
  ia64.add_section(".IA_64.unwind", 0x70000001, SHF_ALLOC, table, 0x2000, 8);
  unsigned code = ia64.add_section(".text", SHT_PROGBITS, SHF_ALLOC, Bytes(0x40, 0), 0x1000, 16);
  Bytes info;
  // Version 1 sits in the upper half and the length, in 8-byte words, in the lower: 5 words cover
  // exactly the 40 descriptor bytes that follow.
  put_word(info, (1ULL << 48) | 5, 8);
  info.insert(info.end(), {0x08, 0x41, 0x80, 0x03, 0x60, 0x05, 0x81, 0xa1, 0x82, 0xb1, 0x01, 0xb8, 0xe4, 0xb9, 0x12,
                           0x34, 0x56, 0xc3, 0xe0, 0x02, 0x05, 0xf0, 0x11, 0x04, 0xf1, 0x03, 0x07, 0xff, 0x01, 0x02,
                           0xf9, 0x81, 0x01, 0x02, 0xfa, 0x05, 0x83, 0x01, 0x2a, 0x81});
  ia64.add_section(".IA_64.unwind_info", SHT_PROGBITS, SHF_ALLOC, info, 0x3000, 8);
  ia64.add_symbol({"f", 0x1000, 0x40, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(code)});
  out.push_back(ia64.build());
  return out;
}

// Files share runs in batches of 40, so a failure message names just the first file of its batch
// and the culprit may be any of the others.
void expect_clean_runs(const ScratchDir& dir, const std::vector<std::string>& files, const std::string& what) {
  constexpr std::size_t kBatch = 40;
  for (std::size_t first = 0; first < files.size(); first += kBatch) {
    std::vector<std::string> args = kDisplays;
    for (std::size_t i = first; i < files.size() && i < first + kBatch; ++i) args.push_back(files[i]);
    RunResult r = program_tests::run_entry(yorrick_main, args, dir.path(), "yorrick", {"LC_ALL=C"});
    EXPECT_TRUE(r.status == 0 || r.status == 1)
        << what << ": status " << r.status << " for " << files[first] << "...\n" << r.err.substr(0, 4000);
    // The undefined behaviour sanitizer can report and let the program go on to a normal status,
    // so the error text is searched too.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 4000);
  }
}

TEST(YorrickLaterDisplaysHostile, CutShortAndFlippedBytes) {
  int k = 0;
  for (const Bytes& original : fixtures()) {
    ScratchDir dir;
    // The undamaged object reaches every display.
    dir.write("whole", original);
    std::vector<std::string> args = kDisplays;
    args.push_back("whole");
    RunResult whole = program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
    // The else branches below pair with this if, because the gtest macro in the loop is complete
    // in itself.
    if (k < 2)
      for (const char* part : {"\nRelocation section '.rela.data'", "\nHex dump of section '.data'",
                               "\nString dump of section '.note'", "Displaying notes found in: .note",
                               "Attribute Section: riscv", "    Build ID: 01020304"})
        EXPECT_NE(whole.out.find(part), std::string::npos) << part << "\n" << whole.out;
    else if (k == 2)
      EXPECT_NE(whole.out.find("Compact model index: 0"), std::string::npos) << whole.out;
    else
      EXPECT_NE(whole.out.find("spill_mask"), std::string::npos) << whole.out;
    std::vector<std::string> files;
    // Lengths start at 1 and stay below the full size, so no copy is empty or whole.
    for (std::size_t cut = 1; cut < original.size(); cut += program_tests::fuzz_step(7)) {
      files.push_back("cut" + std::to_string(cut));
      dir.write(files.back(), Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (std::size_t at = 0; at < original.size(); at += program_tests::fuzz_step(3)) {
      // 0xff inverts the whole byte and 0x80 just its top bit: 0x04 becomes 0xfb or 0x84. The
      // value is part of the file name, which keeps the two copies apart.
      for (std::uint8_t value : {std::uint8_t{0xff}, std::uint8_t{0x80}}) {
        Bytes b = original;
        b[at] ^= value;
        files.push_back("flip" + std::to_string(at) + "_" + std::to_string(value));
        dir.write(files.back(), b);
      }
    }
    // k moves on only here, after the checks above have used it to choose their text.
    expect_clean_runs(dir, files, "fixture " + std::to_string(k++));
  }
}

}  // namespace
