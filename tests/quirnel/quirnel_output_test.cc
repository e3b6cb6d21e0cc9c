// The dumper's direct output path. The listings its own formatters write must
// be the ones the C library's formatted printing writes: both are run on an
// object holding every row of the instruction table, at both word sizes,
// under every disassembler option and the layout options, and compared byte
// for byte (QUIRNEL_GENERAL_FORMAT selects the C library's way). And a long
// listing leaves the program in blocks of 64 KiB, counted by the kernel.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opcodes/riscv-opc.h>

#include "program_runner.h"
#include "quirnel_fixtures.h"

extern char **environ;

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace quirnel_fixtures;

constexpr std::uint32_t R_RISCV_BRANCH = 16, R_RISCV_JAL = 17;

// A small fixed generator, so every run builds the same object.
struct Rng {
  std::uint64_t state = 0x243f6a8885a308d3u;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Every row of the instruction table that can match a word, each with its
// fixed bits and several fillings of its operand fields (all zeros, all ones,
// alternating bits, random ones) that its predicate accepts, so aliases and
// the rows they shadow, every operand letter and both immediates' signs
// show. Then words that match no row.
Bytes table_wide_code() {
  Bytes code;
  Rng rng;
  for (const riscv_opcode_entry *row = riscv_opcode_table; row->mnemonic != nullptr; ++row) {
    if (row->match_test == riscv_opcode_match_never) continue;
    std::vector<std::uint64_t> fillings = {0, ~std::uint64_t{0}, 0x5555555555555555u, 0xaaaaaaaaaaaaaaaau};
    for (int i = 0; i < 6; ++i) fillings.push_back(rng.next());
    for (std::uint64_t filling : fillings) {
      std::uint64_t word = (row->match_bits & row->mask_bits) | (filling & ~row->mask_bits);
      const unsigned length = riscv_insn_length(word);
      if (length < 8) word &= (std::uint64_t{1} << (8 * length)) - 1;
      if (!row->match_test(row, word)) continue;
      for (unsigned i = 0; i < length; ++i) code.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
  }
  for (std::uint32_t w : {0xffffffffu, 0x0000007fu, 0x12345677u, 0xfffff05bu})
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  // The compressed stream may end on a half word; keep the section whole words.
  while (code.size() % 4 != 0) code.push_back(0);
  return code;
}

// The table-wide code in .text with labels every 48 octets (functions,
// objects, plain labels, locals and globals) so branch targets and the
// annotated addresses print as <symbol+offset>, relocations of several
// kinds with both signs of addend, and a data section with octets of every
// value for the data lines.
Bytes table_wide_object(int bits) {
  ElfBuilder b(bits);
  const Bytes code = table_wide_code();
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, code, 0, 4);
  Bytes data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i * 37));
  unsigned rodata = b.add_section(".rodata", SHT_PROGBITS, SHF_ALLOC, data, 0, 8);
  std::vector<Symbol> locals, globals;
  for (std::uint64_t at = 0, n = 0; at < code.size(); at += 48, ++n) {
    Symbol s;
    s.name = (n % 3 == 0 ? "fn_" : n % 3 == 1 ? ".L" : "obj_") + std::to_string(n);
    s.value = at;
    s.size = n % 3 == 1 ? 0 : 48;
    s.type = n % 3 == 0 ? STT_FUNC : n % 3 == 2 ? STT_OBJECT : STT_NOTYPE;
    s.bind = n % 3 == 1 ? STB_LOCAL : STB_GLOBAL;
    s.shndx = static_cast<std::uint16_t>(text);
    (s.bind == STB_LOCAL ? locals : globals).push_back(s);
  }
  locals.push_back({"table", 16, 64, STB_LOCAL, STT_OBJECT, static_cast<std::uint16_t>(rodata)});
  globals.push_back({"ext", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  for (const Symbol &s : locals) b.add_symbol(s);
  for (const Symbol &s : globals) b.add_symbol(s);
  const auto count = static_cast<std::uint32_t>(locals.size() + globals.size());
  std::vector<Reloc> relocs;
  const std::uint32_t types[] = {R_RISCV_CALL, R_RISCV_HI20, R_RISCV_LO12_I, R_RISCV_BRANCH, R_RISCV_JAL};
  for (std::uint64_t at = 0, n = 0; at + 4 <= code.size(); at += 28, ++n) {
    const std::int64_t addend = n % 4 == 0 ? 0 : n % 4 == 1 ? static_cast<std::int64_t>(n) : -static_cast<std::int64_t>(n);
    relocs.push_back({at, static_cast<std::uint32_t>(1 + n % count), types[n % 5], addend});
  }
  b.add_relocs(text, relocs);
  b.add_relocs(rodata, {{8, count, static_cast<std::uint32_t>(bits == 64 ? R_RISCV_64 : R_RISCV_32), -3}});
  return b.build();
}

RunResult quirnel(const ScratchDir &dir, const std::vector<std::string> &args, bool general) {
  std::vector<std::string> env;
  if (general) env.push_back("QUIRNEL_GENERAL_FORMAT=1");
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel", env);
}

std::size_t count_lines(const std::string &text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(QuirnelOutput, DirectFormattersMatchTheGeneralFormatterOnEveryTableRow) {
  ScratchDir dir;
  const std::vector<std::vector<std::string>> option_sets = {
      {"-d"},
      {"-d", "-M", "no-aliases"},
      {"-d", "-M", "numeric"},
      {"-d", "-M", "numeric,no-aliases"},
      {"-d", "-M", "priv-spec=1.9"},
      {"-d", "-M", "priv-spec=1.9.1"},
      {"-d", "-M", "priv-spec=1.10"},
      {"-d", "-M", "priv-spec=1.11,numeric"},
      {"-d", "-M", "bogus,priv-spec=2.0"},
      {"-dr"},
      {"-D", "-r", "-w"},
      {"-d", "--prefix-addresses", "--show-raw-insn"},
      {"-d", "--no-show-raw-insn"},
      {"-d", "--no-addresses", "-r"},
      {"-d", "--insn-width=3"},
      {"-d", "--insn-width=10", "-F"},
      {"-d", "--visualize-jumps"},
      {"-d", "--start-address=0x30", "--stop-address=0x211"},
      {"-s"},
      {"-t", "-r"},
  };
  for (int bits : {32, 64}) {
    const Bytes object = table_wide_object(bits);
    const std::string name = "table" + std::to_string(bits) + ".o";
    dir.write(name, object);
    for (const std::vector<std::string> &options : option_sets) {
      std::vector<std::string> args = options;
      args.push_back(name);
      std::string shown = "rv" + std::to_string(bits);
      for (const std::string &a : options) shown += " " + a;
      SCOPED_TRACE(shown);
      const RunResult fast = quirnel(dir, args, false);
      const RunResult general = quirnel(dir, args, true);
      EXPECT_EQ(fast.out, general.out);
      EXPECT_EQ(fast.err, general.err);
      EXPECT_EQ(fast.status, general.status);
      EXPECT_GT(count_lines(fast.out), 50u);
    }
  }
}

TEST(QuirnelOutput, TableWideListingHasALinePerInstruction) {
  // The comparison above is only as strong as the listing is long: every row's
  // fillings are listed, each on a line of its own.
  ScratchDir dir;
  dir.write("t.o", table_wide_object(64));
  const RunResult r = quirnel(dir, {"-d", "-M", "no-aliases", "t.o"}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t rows = 0;
  for (const riscv_opcode_entry *row = riscv_opcode_table; row->mnemonic != nullptr; ++row)
    rows += row->match_test != riscv_opcode_match_never;
  EXPECT_GT(count_lines(r.out), 2 * rows);
  for (const char *text : {"\tc.addi4spn\t", "\tfence.i", "\tcsrrw\t", "\tfmadd.s\t", "\tc.fsdsp\t", "\tlr.w\t"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// Where a counted run's standard output goes: a file, a pipe read to its
// end, or a file that standard error shares.
enum class output_to { file, pipe, file_with_errors };

// Runs quirnel with standard output as asked, and answers the write system
// calls the kernel counted for it (-1 when this kernel keeps no count) and
// the octets it wrote.
struct write_count {
  long long calls = -1;
  std::uint64_t octets = 0;
  int status = -1;  // the exit status, -1 when it did not exit
};

write_count run_counting_writes(const std::string &dir, const std::vector<std::string> &args, output_to where) {
  const bool pipe_output = where == output_to::pipe;
  write_count result;
  std::vector<std::string> all = {"quirnel"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = dir + "/listing.txt";
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_output) {
    if (pipe(fds) != 0) return result;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (where == output_to::file_with_errors)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, QUIRNEL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_output) {
    close(fds[1]);
    if (rc == 0) {
      char block[1 << 16];
      for (;;) {
        ssize_t n = read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.octets += static_cast<std::uint64_t>(n);
      }
    }
    close(fds[0]);
  }
  if (rc != 0) return result;
  // The count is read while the finished child still exists.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "syscw:") result.calls = value;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (!pipe_output) {
    struct stat st {};
    if (stat(out_path.c_str(), &st) == 0) result.octets = static_cast<std::uint64_t>(st.st_size);
  }
  return result;
}

TEST(QuirnelOutput, LongListingIsWrittenInBlocksOf64KiB) {
  ScratchDir dir;
  // About 1.5 MB of listing: the table-wide code many times over.
  const Bytes once = table_wide_code();
  Bytes code;
  while (code.size() < 160 * 1024) code.insert(code.end(), once.begin(), once.end());
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, code, 0, 4);
  b.add_symbol({"start", 0, 0, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  dir.write("big.o", b.build());
  for (output_to where : {output_to::file, output_to::pipe}) {
    SCOPED_TRACE(where == output_to::pipe ? "pipe" : "file");
    const write_count w = run_counting_writes(dir.path(), {"-d", dir.path() + "/big.o"}, where);
    EXPECT_EQ(w.status, 0);
    if (w.calls < 0) GTEST_SKIP() << "this kernel keeps no per-process write counts";
    EXPECT_GT(w.octets, 16u * 65536u);
    EXPECT_LE(static_cast<std::uint64_t>(w.calls), (w.octets + 65535) / 65536)
        << w.calls << " writes for " << w.octets << " octets";
  }
}

TEST(QuirnelOutput, DiagnosticsKeepTheirPlaceInTheListing) {
  // The printer reports an unknown -M word when it decodes its first
  // instruction, after that line's address; with both streams on one file
  // the report follows the address, as it did before output was gathered.
  // The object starts with 20 zero octets (the compressed unimp row), folded,
  // so the first instruction is the 32-bit unimp at 0x14.
  ScratchDir dir;
  dir.write("t.o", table_wide_object(32));
  const write_count w =
      run_counting_writes(dir.path(), {"-d", "-M", "bogus", dir.path() + "/t.o"}, output_to::file_with_errors);
  EXPECT_GE(w.status, 0);
  std::ifstream in(dir.path() + "/listing.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("<fn_0>:\n\t...\n      14:\tquirnel: unrecognized disassembler option: bogus\nc0001073 "), std::string::npos)
      << text.str().substr(0, 400);
}

}  // namespace
