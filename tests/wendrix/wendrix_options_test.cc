// wendrix and strip options whose effect the other tests do not show: the
// settings of the text-image writers, the warnings about unused section
// rules, --impure on a copy whose segments are laid out again, the long
// option names (which act as their letters) and the options that are
// accepted and change nothing for ELF.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

class CopierOptions : public ::testing::Test {
 protected:
  RunResult wendrix(const std::vector<std::string> &args) {
    return program_tests::run_program(WENDRIX_PATH, args, dir_.path());
  }
  RunResult strip(const std::vector<std::string> &args) {
    return program_tests::run_program(STRIP_PATH, args, dir_.path());
  }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  std::string text_of(const std::string &name) {
    Bytes b = read_file(path(name));
    return std::string(b.begin(), b.end());
  }
  ScratchDir dir_;
};

TEST_F(CopierOptions, TextImageSettings) {
  dir_.write("t.o", t_object(32));
  struct Row {
    std::vector<std::string> options;
    std::string image;
  };
  // t.o holds 44 33 22 11 at address 0.
  const Row rows[] = {
      {{"-O", "srec"}, "S1070000443322114E\r\n"},
      // Every data record is an S3 record (four address bytes), and the end
      // record is the S7 that goes with them.
      {{"-O", "srec", "--srec-forceS3"}, "S30900000000443322114C\r\nS70500000000FA\r\n"},
      // Two data bytes per record.
      {{"-O", "srec", "--srec-len", "2"}, "S1050000443383\r\nS10500022211C5\r\n"},
      {{"-O", "verilog"}, "@00000000\r\n44 33 22 11\r\n"},
      {{"-O", "verilog", "--verilog-data-width", "4"}, "@00000000\r\n44332211 \r\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.options.back());
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"t.o", "t.img"});
    RunResult got = wendrix(args);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_NE(text_of("t.img").find(r.image), std::string::npos) << text_of("t.img");
  }
}

TEST_F(CopierOptions, UnusedRuleWarnings) {
  dir_.write("m.o", m_object(32));
  const std::string warning = "wendrix: --change-section-vma .nosuch+0x0000000000000004 never used\n";
  struct Row {
    std::vector<std::string> options;
    std::string err;
  };
  const Row rows[] = {
      {{}, warning},
      {{"--change-warnings"}, warning},
      {{"--adjust-warnings"}, warning},
      {{"--no-change-warnings"}, ""},
      {{"--no-adjust-warnings"}, ""},
      {{"--no-change-warnings", "--adjust-warnings"}, warning},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.options.empty() ? "none" : r.options.back());
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"--change-section-vma", ".nosuch+4", "m.o", "out.o"});
    RunResult got = wendrix(args);
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, 0);
  }
}

// A 64-bit executable with one loadable segment holding .text at 0x100b0.
Bytes one_segment_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.image_base = 0x10000;
  b.entry = 0x100b0;
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR,
                                words({0x00100513, 0x00008067}), 0x100b0, 4);
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {text});
  return b.build();
}

// p_align of the first program header of a 64-bit little-endian file.
std::uint64_t first_segment_alignment(const Bytes &image) {
  auto word = [&](std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | image.at(at + static_cast<std::size_t>(i));
    return v;
  };
  return word(static_cast<std::size_t>(word(32, 8)) + 48, 8);
}

TEST_F(CopierOptions, ImpureDropsPageAlignment) {
  dir_.write("p", one_segment_program());
  // Moving the section lays the segments out again: page-aligned for a
  // demand-paged program, aligned as its sections are with --impure.
  ASSERT_EQ(wendrix({"--change-section-vma", ".text+0x1000", "p", "paged"}).status, 0);
  ASSERT_EQ(wendrix({"--impure", "--change-section-vma", ".text+0x1000", "p", "impure"}).status, 0);
  ASSERT_EQ(wendrix({"--impure", "--pure", "--change-section-vma", ".text+0x1000", "p", "pure"}).status, 0);
  EXPECT_EQ(first_segment_alignment(read_file(path("paged"))), 0x1000u);
  EXPECT_EQ(first_segment_alignment(read_file(path("impure"))), 4u);
  EXPECT_EQ(read_file(path("pure")), read_file(path("paged")));
}

// A program linked at 0x20000000: .text (one nop) in a loadable segment, and
// the sections no image holds: attributes, a comment and debugging bytes.
Bytes flash_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.image_base = 0x1ffff000;
  b.entry = 0x20000000;
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR,
                                words({0x00000013}), 0x20000000, 4);
  b.add_section(".riscv.attributes", 0x70000003, 0, text_bytes("A\x13\x00\x00\x00riscv\x00"), 0, 1);
  b.add_section(".comment", ef::SHT_PROGBITS, 0, text_bytes("a compiler 1\0"), 0, 1);
  b.add_section(".debug_info", ef::SHT_PROGBITS, 0, text_bytes("debugging bytes."), 0, 1);
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {text});
  return b.build();
}

// Moving a program down to address 0 makes the usual offset-based flash
// image. The sections that are not allocated take part in no image: they
// move with the rest, their addresses wrapping, and only an allocated
// section that would leave the address space is refused.
TEST_F(CopierOptions, MovingAProgramDownMovesSectionsThatAreNotAllocated) {
  dir_.write("n.elf", flash_program());
  // Records end in CR LF.
  const std::string ihex = ":0400000013000000E9\r\n:00000001FF\r\n";
  struct Row {
    std::vector<std::string> options;
    std::string text;  // the image; empty for an ELF output read back
  };
  const Row rows[] = {
      {{"--change-addresses", "-0x20000000", "-O", "ihex"}, ihex},
      {{"--adjust-vma", "-0x20000000", "-O", "ihex"}, ihex},
      {{"--change-addresses", "-0x20000000", "-O", "binary"}, std::string("\x13\0\0\0", 4)},
      // S0 of the name "out", the data at 0 and the start address 0.
      {{"--change-addresses", "-0x20000000", "-O", "srec"}, "S00600006F7574A1\r\nS107000013000000E5\r\nS9030000FC\r\n"},
      // The start address stays: only the load addresses move.
      {{"--change-section-lma", "*-0x20000000", "-O", "ihex"},
       ":0400000013000000E9\r\n:0400000520000000D7\r\n:00000001FF\r\n"},
      {{"--change-addresses", "-0x20000000"}, ""},
  };
  for (const Row &row : rows) {
    std::string label;
    for (const std::string &o : row.options) label += o + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"n.elf", "out"});
    RunResult r = wendrix(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (!row.text.empty()) {
      Bytes image = read_file(path("out"));
      EXPECT_EQ(std::string(image.begin(), image.end()), row.text);
      continue;
    }
    ObjectInfo info = read_object(path("out"));
    ASSERT_TRUE(info.ok);
    ASSERT_NE(info.section(".text"), nullptr);
    EXPECT_EQ(info.section(".text")->vma, 0u);
    for (const char *name : {".riscv.attributes", ".comment", ".debug_info"}) {
      ASSERT_NE(info.section(name), nullptr) << name;
      EXPECT_EQ(info.section(name)->vma, 0xffffffffe0000000u) << name;
    }
  }
  // An allocated section that would pass zero is still refused.
  RunResult refused = wendrix({"--change-section-address", "*-0x20000001", "-O", "ihex", "n.elf", "out2"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "wendrix: error: out2[.text]: VMA 0x20000000 - 0x20000001 leaves the address space of ihex\n");
  EXPECT_FALSE(file_exists(path("out2")));
}

TEST_F(CopierOptions, RemoveRelocationsDropsASectionsRelocations) {
  dir_.write("b.o", b_object(32));
  ASSERT_EQ(read_object(path("b.o")).relocs.count(".text"), 1u);
  struct Row {
    bool strip_mode;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {false, {"-R", ".rela.text", "b.o", "out.o"}},
      {false, {"--remove-relocations=.text", "b.o", "out.o"}},
      // strip with -g: the symbols stay, so the relocations alone go.
      {true, {"--remove-relocations=.text", "-g", "-o", "out.o", "b.o"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args.front() + (r.strip_mode ? " (strip)" : ""));
    RunResult got = r.strip_mode ? strip(r.args) : wendrix(r.args);
    ASSERT_EQ(got.status, 0) << got.err;
    ObjectInfo info = read_object(path("out.o"));
    ASSERT_NE(info.section(".text"), nullptr);
    EXPECT_TRUE(info.relocs[".text"].empty());
    EXPECT_NE(info.symbol("f"), nullptr);
  }
}

#ifdef HODDLE_PATH
// -D writes the members of an archive copy with zero dates and ids; -U, the
// default, with the dates of the files written.
TEST_F(CopierOptions, DeterministicArchives) {
  dir_.write("m.o", m_object(32));
  ASSERT_EQ(program_tests::run_program(HODDLE_PATH, {"rc", "lib.a", "m.o"}, dir_.path()).status, 0);
  struct Row {
    bool strip_mode;
    std::vector<std::string> args;
    bool zero_dates;
  };
  const Row rows[] = {
      {false, {"-D", "lib.a", "out.a"}, true},
      {false, {"--enable-deterministic-archives", "lib.a", "out.a"}, true},
      {false, {"-D", "-U", "lib.a", "out.a"}, false},
      {false, {"lib.a", "out.a"}, false},
      {true, {"-D", "-g", "-o", "out.a", "lib.a"}, true},
      {true, {"-U", "-g", "-o", "out.a", "lib.a"}, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args.front() + (r.strip_mode ? " (strip)" : ""));
    RunResult got = r.strip_mode ? strip(r.args) : wendrix(r.args);
    ASSERT_EQ(got.status, 0) << got.err;
    RunResult listing = program_tests::run_program(HODDLE_PATH, {"tv", "out.a"}, dir_.path());
    EXPECT_EQ(listing.out.find(" Jan  1 00:00 1970 m.o\n") != std::string::npos, r.zero_dates) << listing.out;
  }
}
#endif

// Long option names and their letters make the same file.
TEST_F(CopierOptions, LongNamesActAsTheirLetters) {
  dir_.write("m.o", m_object(32));
  dir_.write("names", std::string("main\n"));
  struct Pair {
    std::vector<std::string> long_form, letters;
  };
  const Pair pairs[] = {
      {{"--strip-all", "--keep-symbol=d"}, {"-S", "-K", "d"}},
      {{"--strip-debug", "--discard-all"}, {"-g", "-x"}},
      {{"--discard-locals", "--remove-section=.data"}, {"-X", "-R", ".data"}},
      {{"--only-section=.text", "--strip-symbol=helper"}, {"-j", ".text", "-N", "helper"}},
      {{"--localize-symbol=main", "--weaken-symbol=d"}, {"-L", "main", "-W", "d"}},
      {{"--keep-global-symbol=main", "--wildcard", "--strip-symbol=h*"}, {"-G", "main", "-w", "-N", "h*"}},
      {{"--input-target=elf32-littleriscv", "--output-target=elf32-littleriscv"},
       {"-I", "elf32-littleriscv", "-O", "elf32-littleriscv"}},
      {{"--input-format=elf32-littleriscv", "--output-format=elf32-littleriscv"},
       {"-s", "elf32-littleriscv", "-d", "elf32-littleriscv"}},
      {{"--target=elf32-littleriscv", "--format=elf32-littleriscv"}, {"-F", "elf32-littleriscv"}},
      {{"--merge-notes", "--enable-deterministic-archives"}, {"-M", "-D"}},
      {{"--no-merge-notes", "--disable-deterministic-archives"}, {"-U"}},
      // A file of names acts as the names given one by one.
      {{"--keep-symbols=names", "--strip-all"}, {"-K", "main", "-S"}},
      {{"--strip-symbols=names"}, {"-N", "main"}},
      {{"--localize-symbols=names"}, {"-L", "main"}},
      {{"--weaken-symbols=names"}, {"-W", "main"}},
      {{"--keep-global-symbols=names"}, {"-G", "main"}},
      {{"--strip-unneeded-symbols=names"}, {"--strip-unneeded-symbol=main"}},
  };
  for (const Pair &p : pairs) {
    SCOPED_TRACE(p.long_form.front());
    std::vector<std::string> l = p.long_form, s = p.letters;
    l.insert(l.end(), {"m.o", "long.o"});
    s.insert(s.end(), {"m.o", "letters.o"});
    RunResult lr = wendrix(l), sr = wendrix(s);
    EXPECT_EQ(lr.status, 0) << lr.err;
    EXPECT_EQ(lr.err, sr.err);
    EXPECT_EQ(lr.out, sr.out);
    EXPECT_EQ(read_file(path("long.o")), read_file(path("letters.o")));
  }
  // Options of raw images, long and short.
  dir_.write("data.bin", std::string("ABCD"));
  const Pair raw_pairs[] = {
      {{"-I", "binary", "-O", "elf32-littleriscv", "--binary-architecture=riscv", "data.bin"},
       {"-I", "binary", "-O", "elf32-littleriscv", "-B", "riscv", "data.bin"}},
      {{"-O", "binary", "--interleave=2", "--byte=1", "m.o"}, {"-O", "binary", "-i", "2", "-b", "1", "m.o"}},
  };
  for (const Pair &p : raw_pairs) {
    SCOPED_TRACE(p.long_form[4]);
    std::vector<std::string> l = p.long_form, s = p.letters;
    l.push_back("long.img");
    s.push_back("letters.img");
    RunResult lr = wendrix(l), sr = wendrix(s);
    EXPECT_EQ(lr.status, 0) << lr.err;
    EXPECT_EQ(lr.err, sr.err);
    EXPECT_FALSE(read_file(path("long.img")).empty());
    EXPECT_EQ(read_file(path("long.img")), read_file(path("letters.img")));
  }

  // The name files change the copy as their names do.
  ASSERT_EQ(wendrix({"m.o", "plain.o"}).status, 0);
  ASSERT_EQ(wendrix({"--strip-symbols=names", "m.o", "stripped.o"}).status, 0);
  EXPECT_NE(read_file(path("stripped.o")), read_file(path("plain.o")));
  EXPECT_EQ(read_object(path("stripped.o")).symbol("main"), nullptr);

  // -v says what it copies; --verbose is the same.
  RunResult v = wendrix({"--verbose", "m.o", "v.o"});
  EXPECT_EQ(v.out, "copy from `m.o' [elf32-littleriscv] to `v.o' [elf32-littleriscv]\n");
  EXPECT_EQ(wendrix({"-v", "m.o", "v.o"}).out, v.out);
  // -p keeps the input's times; --preserve-dates is the same.
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("m.o").c_str(), old_times, 0), 0);
  for (const char *option : {"-p", "--preserve-dates"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(wendrix({option, "m.o", "dated.o"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat(path("dated.o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000);
  }
  for (const std::vector<std::string> &pair : {std::vector<std::string>{"--version", "-V"}, {"--help", "-h"}}) {
    SCOPED_TRACE(pair[0]);
    RunResult l = wendrix({pair[0]}), s = wendrix({pair[1]});
    EXPECT_FALSE(l.out.empty());
    EXPECT_EQ(l.out, s.out);
    EXPECT_EQ(l.status, s.status);
  }
}

TEST_F(CopierOptions, StripLongNamesActAsTheirLetters) {
  dir_.write("m.o", m_object(32));
  struct Pair {
    std::vector<std::string> long_form, letters;
  };
  const Pair pairs[] = {
      {{"--strip-all", "--keep-symbol=d"}, {"-s", "-K", "d"}},
      {{"--strip-debug", "--discard-all"}, {"-d", "-x"}},
      {{"--strip-debug", "--discard-locals"}, {"-S", "-X"}},
      {{"--strip-symbol=helper", "--remove-section=.data"}, {"-N", "helper", "-R", ".data"}},
      {{"--wildcard", "--strip-symbol=h*", "--keep-file-symbols"}, {"-w", "-N", "h*", "--keep-file-symbols"}},
      {{"--input-target=elf32-littleriscv", "--output-target=elf32-littleriscv", "-g"},
       {"-I", "elf32-littleriscv", "-O", "elf32-littleriscv", "-g"}},
      {{"--input-format=elf32-littleriscv", "--output-format=elf32-littleriscv", "-g"},
       {"--target=elf32-littleriscv", "-g"}},
      {{"--format=elf32-littleriscv", "-g"}, {"-F", "elf32-littleriscv", "-g"}},
      {{"--merge-notes", "--enable-deterministic-archives"}, {"-M", "-D"}},
      {{"--no-merge-notes", "--disable-deterministic-archives", "-g"}, {"-U", "-g"}},
  };
  for (const Pair &p : pairs) {
    SCOPED_TRACE(p.long_form.front());
    std::vector<std::string> l = p.long_form, s = p.letters;
    l.insert(l.end(), {"--output-file=long.o", "m.o"});
    s.insert(s.end(), {"-o", "letters.o", "m.o"});
    RunResult lr = strip(l), sr = strip(s);
    EXPECT_EQ(lr.status, 0) << lr.err;
    EXPECT_EQ(lr.err, sr.err);
    EXPECT_EQ(read_file(path("long.o")), read_file(path("letters.o")));
  }
  // --keep-section keeps a section the strip level would remove.
  ASSERT_EQ(strip({"-o", "all.o", "m.o"}).status, 0);
  ASSERT_EQ(strip({"--keep-section=.debug_info", "-o", "kept.o", "m.o"}).status, 0);
  EXPECT_EQ(read_object(path("all.o")).section(".debug_info"), nullptr);
  EXPECT_NE(read_object(path("kept.o")).section(".debug_info"), nullptr);
  RunResult v = strip({"--verbose", "-o", "v.o", "m.o"});
  EXPECT_EQ(v.out, "copy from `m.o' [elf32-littleriscv] to `v.o' [elf32-littleriscv]\n");
  EXPECT_EQ(strip({"-v", "-o", "v.o", "m.o"}).out, v.out);
  for (const std::vector<std::string> &pair :
       {std::vector<std::string>{"--version", "-V"}, {"--help", "-h"}, {"--help", "-H"}}) {
    SCOPED_TRACE(pair[1]);
    RunResult l = strip({pair[0]}), s = strip({pair[1]});
    EXPECT_FALSE(l.out.empty());
    EXPECT_EQ(l.out, s.out);
    EXPECT_EQ(l.status, s.status);
  }
}

// Options that act only on formats or marks no ELF output has: the copy is
// the plain copy, byte for byte.
TEST_F(CopierOptions, AcceptedWithoutEffectForElf) {
  dir_.write("m.o", m_object(32));
  dir_.write("p", one_segment_program());
  ASSERT_EQ(wendrix({"m.o", "plain.o"}).status, 0);
  ASSERT_EQ(wendrix({"p", "plain"}).status, 0);
  const std::vector<std::vector<std::string>> rows = {
      {"--pure"}, {"--readonly-text"}, {"--writable-text"}, {"--remove-leading-char"}, {"--change-leading-char"},
      {"--file-alignment", "512"}, {"--section-alignment", "4096"}, {"--image-base", "0x1000"},
      {"--heap", "0x1000.0x100"}, {"--stack", "0x1000"}, {"--subsystem", "console:4.0"},
      {"--long-section-names", "enable"},
  };
  for (const auto &options : rows) {
    SCOPED_TRACE(options.front());
    for (const char *input : {"m.o", "p"}) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {input, "out"});
      RunResult r = wendrix(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(path("out")), read_file(path(std::string(input) == "m.o" ? "plain.o" : "plain")));
    }
  }
}

}  // namespace
