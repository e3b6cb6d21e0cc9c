// Inputs a link refuses with a message that names the file (and the section, where there is
// one) and a failing status, in bounded time and without an output: fields of an assembled
// object set to values a damaged file has (an attribute section larger than the file, an
// alignment of 2^37 or 0xffffffff, an allocated section marked compressed, a relocation
// table that claims 2 GiB), a directory given
// as an input, INCLUDEs nested too deeply, relocations that cannot be applied, and objects of
// the other ELF class than the output's.
#include <chrono>
#include <cstdio>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

const char kSource[] =
    "\t.text\n\t.globl _start\n_start:\n\tcall f\n\tla a0, v\n"
    "\t.data\nv:\t.word 1\n\t.balign 8\n\t.dword _start\n";

struct Damage {
  std::string section;
  uint64_t field;  // offset in the section header
  uint64_t value;  // a number, or kFileSizePlus100 for the file's size plus 100
  std::string err;
  std::string final_err = "";  // what a final link says, when not err
};

constexpr uint64_t kFileSizePlus100 = ~uint64_t{0};

// good.o assembled from kSource in `dir`: its bytes, and the header of its section `name`.
void assemble_good(ScratchDir &dir, const char *name, std::string *bytes, zelk_tests::Section64 *section) {
  ASSERT_TRUE(zelk_tests::assemble(dir, "good.o", kSource, {"-march=rv64gc", "-mabi=lp64d"}));
  *bytes = zelk_tests::read_file(dir.path() + "/good.o");
  const std::vector<zelk_tests::Section64> sections = zelk_tests::sections64(*bytes);
  const zelk_tests::Section64 *found = zelk_tests::find_section(sections, name);
  ASSERT_NE(found, nullptr);
  *section = *found;
}

TEST(ZelkRefusedInputs, DamagedFieldsAreRefusedByFileAndSection) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "good.o", kSource, {"-march=rv64gc", "-mabi=lp64d"}));
  const std::string original = zelk_tests::read_file(dir.path() + "/good.o");
  const std::vector<zelk_tests::Section64> sections = zelk_tests::sections64(original);
  const Damage rows[] = {
      {".riscv.attributes", zelk_tests::kShSize, kFileSizePlus100,
       "zelk: bad.o: error: attribute section '.riscv.attributes' too big: 0x"},
      {".text", zelk_tests::kShAddralign, uint64_t{1} << 37,
       "zelk: bad.o: section `.text' has an alignment of 0x2000000000, more than the largest, 0x40000000\n"},
      {".data", zelk_tests::kShAddralign, 0xffffffff,
       "zelk: bad.o: section `.data' has an alignment of 0xffffffff, which is not a power of two\n"},
      // SHF_WRITE | SHF_ALLOC | SHF_COMPRESSED: the raw bytes would be laid out as the image.
      {".data", zelk_tests::kShFlags, 0x803,
       "zelk: bad.o: section `.data' is allocated and compressed (SHF_COMPRESSED), which ELF does not allow\n"},
      {".rela.text", zelk_tests::kShSize, 0x80000000,
       "zelk: bad.o: error: the relocations of section `.text' claim 0x80000000 bytes, more than the file's 0x",
       "zelk: bad.o(.text): can't relax section: file truncated\n"},
      // Contents past the end of the file: the input is named, not the output.
      {".data", zelk_tests::kShOffset, kFileSizePlus100, "zelk: final link failed: error reading bad.o: file truncated\n"},
  };
  for (const Damage &d : rows) {
    const zelk_tests::Section64 *s = zelk_tests::find_section(sections, d.section);
    ASSERT_NE(s, nullptr) << d.section;
    std::string bad = original;
    zelk_tests::put_le(bad, s->header + d.field, d.value == kFileSizePlus100 ? bad.size() + 100 : d.value, 8);
    dir.write("bad.o", bad);
    for (bool relocatable : {false, true}) {
      std::vector<std::string> args = {"-m", "elf64lriscv", "--defsym", "f=0", "-o", "out", "bad.o"};
      if (relocatable) args.insert(args.begin(), "-r");
      const auto start = std::chrono::steady_clock::now();
      RunResult r = zelk(dir, args);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string what = d.section + (relocatable ? " -r" : "");
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
      const std::string &expected = relocatable || d.final_err.empty() ? d.err : d.final_err;
      EXPECT_NE(r.err.find(expected), std::string::npos) << what << "\n" << r.err;
      EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << what;
      EXPECT_LT(seconds, 10.0) << what;
    }
  }
}

// The same damage in an archive member: the message names the archive and the member.
TEST(ZelkRefusedInputs, AMemberCutShortIsNamedWithItsArchive) {
  ScratchDir dir;
  std::string bad;
  zelk_tests::Section64 data;
  ASSERT_NO_FATAL_FAILURE(assemble_good(dir, ".data", &bad, &data));
  zelk_tests::put_le(bad, data.header + zelk_tests::kShOffset, bad.size() - 4, 8);
  dir.write("bad.o", bad);
  ASSERT_TRUE(zelk_tests::archive(dir, "lib.a", {"bad.o"}));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "--defsym", "f=0", "-u", "_start", "-o", "out", "lib.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: final link failed: error reading lib.a(bad.o): file truncated\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
}

// A relocation record of .rela.text damaged: its place past the section or a type that
// cannot be applied there. A final link names the file, the section, the place and the type;
// so does a relocatable link, which copies the records rather than applying them, for every
// record it cannot pass on as sound.
TEST(ZelkRefusedInputs, RelocationsThatCannotBeAppliedAreNamed) {
  ScratchDir dir;
  std::string original;
  zelk_tests::Section64 rela;
  ASSERT_NO_FATAL_FAILURE(assemble_good(dir, ".rela.text", &original, &rela));
  struct row {
    uint64_t field;  // in the first record: 0 the offset, 8 the type
    int width;
    uint64_t value;
    std::string err;
    bool relocatable_too;  // a relocatable link refuses it as well
  } rows[] = {
      {0, 8, 0x1000, "(.text+0x1000): error: relocation R_RISCV_CALL lies outside its section\n", true},
      // Just past the end: the eight bytes of the CALL pair begin at the section's last byte.
      {0, 8, 0x13, "(.text+0x13): error: relocation R_RISCV_CALL lies outside its section\n", true},
      {8, 4, 200, "(.text+0x0): error: relocation of an unknown type cannot be applied\n", true},
      {8, 4, 11, "(.text+0x0): error: relocation R_RISCV_TLS_TPREL64 cannot be applied\n", false},
  };
  for (const row &r : rows) {
    std::string bad = original;
    zelk_tests::put_le(bad, rela.offset + r.field, r.value, r.width);
    dir.write("bad.o", bad);
    for (bool relocatable : {false, true}) {
      if (relocatable && !r.relocatable_too) continue;
      std::vector<std::string> args = {"-m", "elf64lriscv", "--defsym", "f=0", "-o", "out", "bad.o"};
      if (relocatable) args.insert(args.begin(), "-r");
      const std::string what = r.err + (relocatable ? " (-r)" : "");
      RunResult result = zelk(dir, args);
      EXPECT_EQ(result.status, 1) << what << result.err;
      EXPECT_NE(result.err.find("bad.o: in function `_start':\n" + r.err), std::string::npos) << what
                                                                                                      << result.err;
      EXPECT_EQ(result.err.find("internal error"), std::string::npos) << result.err;
      EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << what;
    }
  }
}

// Only the markers that touch no bytes (NONE, RELATIVE, COPY, JUMP_SLOT, TPREL_ADD,
// RELAX) may name a place past their section; every type that changes a field there is
// named with its place, in a final and in a relocatable link. The first record of
// .rela.text gets each type in turn and an offset past the 20 bytes of .text.
TEST(ZelkRefusedInputs, OnlyMarkersMayLiePastTheirSection) {
  ScratchDir dir;
  std::string original;
  zelk_tests::Section64 rela;
  ASSERT_NO_FATAL_FAILURE(assemble_good(dir, ".rela.text", &original, &rela));
  // By type number: the name of a type whose field is checked, "" for a marker or an
  // empty row, null where another check answers first (41 and 43, checked by their own
  // passes; 42, which the relocation pass passes over; 58, which has no row).
  const char *const names[62] = {
      "",         "32",          "64",          "",           "",           "",           "TLS_DTPMOD32",
      "TLS_DTPMOD64", "TLS_DTPREL32", "TLS_DTPREL64", "TLS_TPREL32", "TLS_TPREL64", "", "", "", "",
      "BRANCH",   "JAL",         "CALL",        "CALL_PLT",   "GOT_HI20",   "TLS_GOT_HI20", "TLS_GD_HI20",
      "PCREL_HI20", "PCREL_LO12_I", "PCREL_LO12_S", "HI20",   "LO12_I",     "LO12_S",     "TPREL_HI20",
      "TPREL_LO12_I", "TPREL_LO12_S", "",        "ADD8",       "ADD16",      "ADD32",      "ADD64",
      "SUB8",     "SUB16",       "SUB32",       "SUB64",      nullptr,      nullptr,      nullptr,
      "RVC_BRANCH", "RVC_JUMP",  "RVC_LUI",     "GPREL_I",    "GPREL_S",    "TPREL_I",    "TPREL_S",
      "",         "SUB6",        "SET6",        "SET8",       "SET16",      "SET32",      "32_PCREL",
      nullptr,    "PLT32",       "SET_ULEB128", "SUB_ULEB128"};
  for (uint32_t type = 0; type < 62; ++type) {
    if (names[type] == nullptr) continue;
    std::string bad = original;
    zelk_tests::put_le(bad, rela.offset, 0x1000, 8);
    zelk_tests::put_le(bad, rela.offset + 8, type, 4);
    dir.write("bad.o", bad);
    for (bool relocatable : {false, true}) {
      std::vector<std::string> args = {"-m", "elf64lriscv", "--defsym", "f=0", "-o", "out", "bad.o"};
      if (relocatable) args.insert(args.begin(), "-r");
      const std::string what = "type " + std::to_string(type) + (relocatable ? " (-r)" : "");
      RunResult result = zelk(dir, args);
      if (*names[type] == '\0') {
        EXPECT_EQ(result.status, 0) << what << "\n" << result.err;
        EXPECT_EQ(result.err, "") << what;
      } else {
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_EQ(result.err, std::string("bad.o: in function `_start':\n(.text+0x1000): error: relocation R_RISCV_") +
                                  names[type] + " lies outside its section\n")
            << what;
      }
    }
  }
}

// Damage that reaches the link's late checks. A relaxable relocation whose local symbol
// claims a section the file does not have is named by file, section and place. A merged
// string section whose compressed contents cannot be unpacked is named, and the link stops
// there: the merging of every section is left unfinished, so no place in a merged section
// of any file could be linked. Both links fail and leave no output.
TEST(ZelkRefusedInputs, LateChecksOfRelaxationAndMerging) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "good.o", kSource, {"-march=rv64gc", "-mabi=lp64d"}));
  std::string bad_symbol = zelk_tests::read_file(dir.path() + "/good.o");
  const uint64_t v = zelk_tests::find_symbol64(bad_symbol, "v");
  ASSERT_NE(v, 0u);
  zelk_tests::put_le(bad_symbol, v + 6, 100, 2);  // st_shndx
  dir.write("badsym.o", bad_symbol);

  ASSERT_TRUE(zelk_tests::assemble(dir, "strings.o",
                                   "\t.text\n\t.globl _start\n_start:\n\tret\n\t.data\n\t.dword .Lw\n"
                                   "\t.section .debug_str,\"MS\",@progbits,1\n\t.string \"hello\"\n.Lw:\t.string \"world\"\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble(dir, "packed0.o",
                                   "\t.section .debug_str,\"MS\",@progbits,1\n"
                                   "\t.string \"abcdefghijklmnopqrstuvwxyz0123456789\"\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  std::string packed = zelk_tests::read_file(dir.path() + "/packed0.o");
  const std::vector<zelk_tests::Section64> packed_sections = zelk_tests::sections64(packed);
  const zelk_tests::Section64 *str = zelk_tests::find_section(packed_sections, ".debug_str");
  ASSERT_NE(str, nullptr);
  // SHF_COMPRESSED, and a header of a zlib stream said to unpack to 16 bytes (ch_type 1,
  // ch_size 16, ch_addralign 1) followed by bytes that are no zlib stream.
  zelk_tests::put_le(packed, str->header + zelk_tests::kShFlags,
                     zelk_tests::get_le(packed, str->header + zelk_tests::kShFlags, 8) | 0x800, 8);
  zelk_tests::put_le(packed, str->offset, 1, 4);
  zelk_tests::put_le(packed, str->offset + 8, 16, 8);
  zelk_tests::put_le(packed, str->offset + 16, 1, 8);
  dir.write("packed.o", packed);

  struct row {
    std::vector<std::string> args;
    std::vector<std::string> errors;
  } rows[] = {
      {{"--defsym", "f=0", "badsym.o"},
       {"zelk: badsym.o(.text): error: the symbol of the relocation at offset 0x8 is in section 100, which the "
        "file does not have\n"}},
      {{"strings.o", "packed.o"},
       {"zelk: packed.o: unable to get decompressed section .debug_str\n",
        "zelk: cannot merge sections: error reading packed.o: bad value\n"}},
  };
  for (const row &r : rows) {
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "out"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    RunResult result = zelk(dir, args);
    EXPECT_EQ(result.status, 1) << result.err;
    for (const std::string &e : r.errors) {
      EXPECT_NE(result.err.find(e), std::string::npos) << e << result.err;
      // Each once: later relaxation rounds meet the record again and stay quiet.
      EXPECT_EQ(result.err.find(e.substr(e.find(':') + 1, 40), result.err.find(e) + e.size()), std::string::npos)
          << e << result.err;
    }
    EXPECT_EQ(result.err.find("internal error"), std::string::npos) << result.err;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << r.errors[0];
  }
}

TEST(ZelkRefusedInputs, MessagesNameTheFileAndTheReason) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", zelk_tests::kExitSource));
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0755), 0);
  for (int i = 0; i < 11; ++i)
    dir.write("inc" + std::to_string(i) + ".ld", "INCLUDE inc" + std::to_string(i + 1) + ".ld\n");
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-o", "out", "exit.o", "folder"}, "zelk: cannot read folder: Is a directory\n"},
      {{"-o", "out", "exit.o", "inc0.ld"}, "zelk:inc9.ld:1: cannot include inc10.ld: includes nested too deeply\n"},
  };
  for (const row &r : rows) {
    RunResult result = zelk(dir, r.args);
    EXPECT_EQ(result.status, 1) << r.err;
    EXPECT_EQ(result.err, r.err);
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
  }
}

// An object of the other ELF class is named with its reason and nothing after it: the link
// stops once every input has been checked, rather than reading that object's relocations and
// symbols with the shapes of the output's class. With mismatches not reported, the final link
// names the object and its class, before anything of its relocations is read.
TEST(ZelkRefusedInputs, ObjectsOfTheOtherClassAreNamedOnce) {
  ScratchDir dir;
  const char source[] = "\t.text\n\t.globl _start\n_start:\n\tcall f\n\tla a0, v\n\t.data\nv:\t.word 1\n";
  const char callee[] = "\t.text\n\t.globl f\nf:\n\tret\n";
  ASSERT_TRUE(zelk_tests::assemble(dir, "a64.o", source, {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble(dir, "f64.o", callee, {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "a32.o", source));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "f32.o", callee));
  ASSERT_TRUE(zelk_tests::archive(dir, "lib64.a", {"f64.o"}));
  ASSERT_TRUE(zelk_tests::archive(dir, "lib32.a", {"f32.o"}));
  auto refused = [](const std::string &input, int input_bits, int output_bits) {
    return "zelk: " + input + ": ABI is incompatible with that of the selected emulation:\n  target emulation "
           "`elf" + std::to_string(input_bits) + "-littleriscv' does not match `elf" + std::to_string(output_bits) +
           "-littleriscv'\nzelk: failed to merge target specific data of file " + input + "\n";
  };
  const std::string class64 = "zelk: a64.o: file class ELFCLASS64 incompatible with ELFCLASS32\n"
                              "zelk: final link failed: error reading a64.o: file in wrong format\n";
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"a64.o", "f64.o"}, refused("a64.o", 64, 32) + refused("f64.o", 64, 32)},
      {{"-m", "elf32lriscv", "a64.o", "--defsym", "f=0"}, refused("a64.o", 64, 32)},
      {{"-m", "elf64lriscv", "a32.o", "f32.o"}, refused("a32.o", 32, 64) + refused("f32.o", 32, 64)},
      {{"-m", "elf64lriscv", "a64.o", "f32.o"}, refused("f32.o", 32, 64)},
      {{"-r", "a64.o"}, refused("a64.o", 64, 32)},
      {{"-r", "-m", "elf64lriscv", "a32.o"}, refused("a32.o", 32, 64)},
      {{"a32.o", "lib64.a"}, refused("lib64.a(f64.o)", 64, 32)},
      {{"-m", "elf64lriscv", "a64.o", "lib32.a"}, refused("lib32.a(f32.o)", 32, 64)},
      {{"--noinhibit-exec", "a64.o", "--defsym", "f=0"}, refused("a64.o", 64, 32)},
      {{"--no-warn-mismatch", "a64.o", "--defsym", "f=0"}, class64},
      {{"--no-warn-mismatch", "-r", "a64.o"}, class64},
  };
  for (const row &r : rows) {
    std::vector<std::string> args = {"-o", "out"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    RunResult result = zelk(dir, args);
    const std::string what = r.args[0] + " " + r.args[1];
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.err, r.err) << what;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << what;
    for (const std::string &name : zelk_tests::directory_entries(dir.path()))
      EXPECT_FALSE(zelk_tests::is_temporary_name(name)) << what << ": " << name;
  }
}

// A library of the other class found while searching is skipped like one of another
// architecture, and the search goes on to the next directory.
TEST(ZelkRefusedInputs, ALibraryOfTheOtherClassIsSkippedWhenSearching) {
  ScratchDir dir;
  const char source[] = "\t.text\n\t.globl _start\n_start:\n\tcall f\n";
  const char callee[] = "\t.text\n\t.globl f\nf:\n\tret\n";
  ASSERT_EQ(mkdir((dir.path() + "/d64").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/d32").c_str(), 0755), 0);
  ASSERT_TRUE(zelk_tests::assemble32(dir, "a32.o", source));
  ASSERT_TRUE(zelk_tests::assemble(dir, "d64/f.o", callee, {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "d32/f.o", callee));
  ASSERT_TRUE(zelk_tests::archive(dir, "d64/libf.a", {"d64/f.o"}));
  ASSERT_TRUE(zelk_tests::archive(dir, "d32/libf.a", {"d32/f.o"}));
  RunResult r = zelk(dir, {"-o", "out", "a32.o", "-Ld64", "-Ld32", "-lf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zelk: skipping incompatible d64/libf.a when searching for -lf\n");
  EXPECT_TRUE(zelk_tests::exists(dir.path() + "/out"));
  r = zelk(dir, {"-o", "out2", "a32.o", "-Ld64", "-lf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: skipping incompatible d64/libf.a when searching for -lf\nzelk: cannot find -lf\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out2"));
}

}  // namespace

// Every candidate of a library search is tried once: a full name (-l:) is not tried again
// as a shared library of the same path, and the search made after "cannot find" for the
// note about a missing "lib" prefix does not try again what the search already refused.
// So each refused file is reported once, and which file is found does not change.
TEST(ZelkRefusedInputs, EachSearchedCandidateIsReportedOnce) {
  ScratchDir dir;
  const char source[] = "\t.text\n\t.globl _start\n_start:\n\tcall f\n";
  const char callee[] = "\t.text\n\t.globl f\nf:\n\tret\n";
  for (const char *d : {"d64", "d32", "dso", "dx"}) ASSERT_EQ(mkdir((dir.path() + "/" + d).c_str(), 0755), 0);
  ASSERT_TRUE(zelk_tests::assemble32(dir, "a32.o", source));
  ASSERT_TRUE(zelk_tests::assemble(dir, "d64/f.o", callee, {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "d32/f.o", callee));
  ASSERT_TRUE(zelk_tests::archive(dir, "d64/libf.a", {"d64/f.o"}));
  ASSERT_TRUE(zelk_tests::archive(dir, "d32/libf.a", {"d32/f.o"}));
  // A file of the other class named as a shared library, tried before any archive of the name.
  std::string other = zelk_tests::read_file(dir.path() + "/d64/f.o");
  dir.write("dso/libf.so", other);
  // An object of another machine (e_machine 62) in an archive.
  zelk_tests::put_le(other, 18, 62, 2);
  dir.write("dx/f.o", other);
  ASSERT_TRUE(zelk_tests::archive(dir, "dx/libf.a", {"dx/f.o"}));
  // A script's INPUT of a plain name is searched for in the directories too.
  dir.write("in.ld", "INPUT(libf.a)\n");

  const std::string skip64 = "zelk: skipping incompatible d64/libf.a when searching for ";
  const std::string skipso = "zelk: skipping incompatible dso/libf.so when searching for ";
  const std::string skipx = "zelk: skipping incompatible dx/libf.a when searching for ";
  struct row {
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {{"-Ld64", "-Ld32", "-lf"}, 0, skip64 + "-lf\n"},
      {{"-Ld64", "-Ld32", "-l:libf.a"}, 0, skip64 + "-l:libf.a\n"},
      {{"-Ldx", "-Ld32", "-l:libf.a"}, 0, skipx + "-l:libf.a\n"},
      {{"-Ldso", "-Ld32", "-lf"}, 0, skipso + "-lf\n"},
      {{"-Ld64", "-lf"}, 1, skip64 + "-lf\nzelk: cannot find -lf\n"},
      {{"-Ld64", "-l:libf.a"}, 1, skip64 + "-l:libf.a\nzelk: cannot find -l:libf.a\n"},
      {{"-Ldx", "-Ld64", "-l:libf.a"}, 1, skipx + "-l:libf.a\n" + skip64 + "-l:libf.a\nzelk: cannot find -l:libf.a\n"},
      {{"-Ldso", "-lf"}, 1, skipso + "-lf\nzelk: cannot find -lf\n"},
      {{"-Ldso", "-l:libf.so"}, 1, skipso + "-l:libf.so\nzelk: cannot find -l:libf.so\n"},
      // The same directory named twice, or under two names, holds the same file: one report.
      {{"-Ld64", "-Ld64", "-lf"}, 1, skip64 + "-lf\nzelk: cannot find -lf\n"},
      {{"-Ld64", "-L./d64", "-lf"}, 1, skip64 + "-lf\nzelk: cannot find -lf\n"},
      {{"-Ld64", "-Ld32", "in.ld"}, 0, skip64 + "libf.a\n"},
      {{"-Ld64", "in.ld"}, 1, skip64 + "libf.a\nzelk: cannot find libf.a\n"},
      {{"-Ld64", "-lg"}, 1, "zelk: cannot find -lg\n"},
      {{"-Ld64", "-l:libg.a"}, 1, "zelk: cannot find -l:libg.a\n"},
  };
  for (const row &r : rows) {
    std::vector<std::string> args = {"-o", "out", "a32.o"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    RunResult result = zelk(dir, args);
    const std::string what = r.args[0] + " " + r.args[1] + " " + r.args.back();
    EXPECT_EQ(result.status, r.status) << what;
    EXPECT_EQ(result.err, r.err) << what;
    EXPECT_EQ(zelk_tests::exists(dir.path() + "/out"), r.status == 0) << what;
    std::remove((dir.path() + "/out").c_str());
  }
}

// A loaded note that a damaged input marks thread-local fits neither a note nor a TLS segment:
// the link says so and fails, leaving no output (it used to stop on an internal assertion).
TEST(ZelkRefusedInputs, AThreadLocalNoteIsRefused) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "n.o", "\t.globl _start\n\t.text\n_start:\tret\n"
                                               "\t.section .note.x,\"aT\",@note\n\t.word 1\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "out", "n.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zelk: out: note section `.note.x' is thread-local\n"
            "zelk: map sections to segments failed: bad value\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
}
