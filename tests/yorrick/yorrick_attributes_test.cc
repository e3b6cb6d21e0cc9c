// yorrick's attribute-section display (-A) on generated objects: exact
// standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace yorrick_fixtures;

// Runs the built binary inside the scratch directory, so tests name their objects by bare file
// name. LC_ALL is pinned to C because the expected output is compared byte for byte. A test that
// needs another locale calls run_program itself.
RunResult yorrick(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

// An attribute section: the version byte, then one vendor sub-section
// holding one file sub-subsection with the given attribute bytes.
Bytes attribute_section(const std::string& vendor, const Bytes& attributes, char version = 'A',
                        std::int64_t length_change = 0) {
  // The version is a parameter so that a test can write a letter other than 'A' in front of an
  // otherwise well-formed section.
  Bytes b{static_cast<std::uint8_t>(version)};
  // The length of the file sub-subsection counts its own header: one tag byte and the four-byte
  // length, then the attributes. Twelve attribute bytes give 17.
  const std::uint64_t sub = 5 + attributes.size();
  // The sub-section length also counts itself, the vendor name and the name's NUL. For "riscv"
  // with twelve attribute bytes that is 4 + 5 + 1 + 17 = 27. A nonzero length_change alters only
  // this stored number and leaves the bytes that follow as they are, so 8 makes the section claim
  // 35 where 27 exist.
  put_word(b, 4 + vendor.size() + 1 + sub + length_change, 4);
  b.insert(b.end(), vendor.begin(), vendor.end());
  b.push_back(0);
  b.push_back(1);  // file attributes
  put_word(b, sub, 4);
  b.insert(b.end(), attributes.begin(), attributes.end());
  return b;
}

// Twelve bytes in all: tag 4 with its value, tag 5, the eight characters of the architecture
// string and its NUL. The 27 in the length error of DamagedSections rests on this size, so a
// change here changes that message too.
Bytes riscv_attributes() {
  Bytes a{4, 16, 5};  // Tag_RISCV_stack_align 16, Tag_RISCV_arch
  for (char c : std::string("rv32i2p1")) a.push_back(static_cast<std::uint8_t>(c));
  a.push_back(0);
  return a;
}

// Wraps the contents in a 32-bit ELF object with one added section, which has no flags, address 0
// and byte alignment. The machine number and the section type are left to the caller because the
// same attribute bytes are displayed differently for different machines.
Bytes object(std::uint16_t machine, const std::string& name, std::uint32_t type, const Bytes& contents) {
  ElfBuilder b(32);
  b.machine = machine;
  b.add_section(name, type, 0, contents, 0, 1);
  return b.build();
}

TEST(YorrickAttributes, RiscvFileAttributes) {
  ScratchDir dir;
  // The list is appended to the two base attributes and is read as one stream of tags and values.
  // Tag 6 appears twice, with 2 and then with 1, to show both forms of its line. For tag 20 the
  // bytes 0x81 0x01 are one ULEB128 number: the low seven bits give 1, the next byte adds 1 << 7,
  // and the result is 129.
  Bytes attrs = riscv_attributes();
  // Unaligned access 2 prints its label without a newline; an unknown even
  // tag prints its number, an unknown odd one a string.
  attrs.insert(attrs.end(), {6, 2, 8, 2, 10, 0, 12, 0, 6, 1, 20, 0x81, 0x01, 21, 'x', 0});
  dir.write("a.o", object(243, ".riscv.attributes", 0x70000003, attribute_section("riscv", attrs)));
  RunResult r = yorrick(dir, {"-A", "a.o"});
  // Since value 2 of the unaligned access tag ends without a newline, the line of the next tag,
  // Tag_RISCV_priv_spec, continues on the same output line. The joined line is the expected text.
  EXPECT_EQ(r.out,
            "Attribute Section: riscv\n"
            "File Attributes\n"
            "  Tag_RISCV_stack_align: 16-bytes\n"
            "  Tag_RISCV_arch: \"rv32i2p1\"\n"
            "  Tag_RISCV_unaligned_access:   Tag_RISCV_priv_spec: 2\n"
            "  Tag_RISCV_priv_spec_minor: 0\n"
            "  Tag_RISCV_priv_spec_revision: 0\n"
            "  Tag_RISCV_unaligned_access: Unaligned access\n"
            "  Tag_unknown_20: 129 (0x81)\n"
            "  Tag_unknown_21: \"x\"\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickAttributes, DamagedSections) {
  program_tests::DamagedInputRuns damaged_runs;
  // Each case pairs raw section contents with the complete result. A lone version byte is an empty
  // section and succeeds, while two bytes after it are too few for the four-byte length and fail.
  // An unknown version is reported on standard output, not standard error, yet still gives status
  // 1. An overlong sub-section length is an error, but the attributes that are present are
  // displayed all the same.
  struct Case {
    Bytes contents;
    std::string out, err;
    int status;
  } cases[] = {
      {attribute_section("riscv", riscv_attributes(), 'B'), "Unknown attributes version 'B'(66) - expecting 'A'\n", "", 1},
      {Bytes{'A'}, "", "", 0},
      {Bytes{'A', 1, 0}, "", "yorrick: Error: Tag section ends prematurely\n", 1},
      {attribute_section("riscv", riscv_attributes(), 'A', 8),
       "Attribute Section: riscv\nFile Attributes\n  Tag_RISCV_stack_align: 16-bytes\n  Tag_RISCV_arch: \"rv32i2p1\"\n",
       "yorrick: Error: Bad attribute length (35 > 27)\n", 1},
      // A ULEB128 value cut off by the end of the sub-subsection.
      {attribute_section("riscv", Bytes{4, 0x90}), "Attribute Section: riscv\nFile Attributes\n  Tag_RISCV_stack_align: 16-bytes\n",
       "", 1},
  };
  // A new scratch directory for each case keeps the object of one case from being seen by the
  // next.
  for (Case& c : cases) {
    ScratchDir dir;
    dir.write("a.o", object(243, ".riscv.attributes", 0x70000003, c.contents));
    RunResult r = yorrick(dir, {"-A", "a.o"});
    EXPECT_EQ(r.out, c.out);
    // Picks out the truncated ULEB128 case, whose err is left empty in the table although a
    // message is expected. The 'B' case also has an empty err and status 1, but its output has no
    // stack_align, so it takes the other branch and its standard error must really be empty.
    if (c.err.empty() && c.status == 1 && c.out.find("stack_align") != std::string::npos) {
      // Only this phrase is required, so the rest of the message may vary. The value byte 0x90 has
      // its continuation bit set and nothing after it; its low seven bits are 16, which is why
      // "16-bytes" is still printed before the failure.
      EXPECT_NE(r.err.find("end of data encountered whilst reading LEB"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(YorrickAttributes, GnuVendorOfOtherMachines) {
  ScratchDir dir;
  // SPARC: hardware capability bit lists; an unknown tag with its name.
  dir.write("sparc.o", object(2, ".gnu.attributes", 0x6ffffff5,
                              attribute_section("gnu", Bytes{4, 3, 8, 0, 6, 5, 32, 1, 'v', 0})));
  // Any other machine: the public "gnu" vendor goes to the unknown display.
  dir.write("x.o", object(0x5aa5, ".gnu.attributes", 0x6ffffff5, attribute_section("gnu", Bytes{'t', 0, 1, 2})));
  RunResult r = yorrick(dir, {"-A", "sparc.o"});
  // Value 3 of tag 4 sets the two lowest bits, shown as mul32|div32, and an empty bit list in tag
  // 8 is shown as 0. Tag 32 carries a number and then a string, so its bytes 1, 'v', 0 become the
  // flag and vendor line.
  EXPECT_EQ(r.out,
            "Attribute Section: gnu\n"
            "File Attributes\n"
            "  Tag_GNU_Sparc_HWCAPS: mul32|div32\n"
            "  Tag_GNU_Sparc_HWCAPS2: 0\n"
            "  Tag_unknown_6: 5 (0x5)\n"
            "flag = 1, vendor = v\n");
  EXPECT_EQ(r.status, 0);
  r = yorrick(dir, {"-A", "x.o"});
  // The unknown display first takes a NUL-terminated string, here "t", and then dumps what is
  // left, the bytes 1 and 2, in hexadecimal. Neither byte is printable, so the text column holds
  // two dots.
  EXPECT_EQ(r.out,
            "Attribute Section: gnu\n"
            "File Attributes\n"
            "  Unknown Tolmer attribute: t\n"
            "  0x00000000 0102                                ..\n"
            "\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

TEST(YorrickArchDisplays, MipsAbiFlags) {
  ScratchDir dir;
  // The fixed head of the record: a two-byte version, ISA level 32, revision 2, the size codes of
  // GPR, CPR1 and CPR2, and the floating-point ABI. Size code 1 is displayed as 32 and code 0 as
  // 0. Four words follow, which makes 24 bytes.
  Bytes flags = {0, 0, 32, 2, 1, 1, 0, 1};
  put_word(flags, 0, 4);        // no ISA extension
  // Bit 0 has a name and bit 16 has none, so the ASE list ends with the leftover bits in
  // hexadecimal, "Unknown (10000)".
  put_word(flags, 0x10001, 4);  // DSP and an unnamed bit
  put_word(flags, 1, 4);
  put_word(flags, 0, 4);
  dir.write("good.o", object(8, ".MIPS.abiflags", 0x7000002a, flags));
  // One byte less, 23 instead of 24, is enough for the section to be refused. Nothing of the
  // partial record may be printed, hence the empty standard output expected below.
  flags.pop_back();
  dir.write("short.o", object(8, ".MIPS.abiflags", 0x7000002a, flags));
  RunResult r = yorrick(dir, {"-A", "good.o"});
  EXPECT_EQ(r.out,
            "\nMIPS ABI Flags Version: 0\n"
            "\nISA: MIPS32r2\nGPR size: 32\nCPR1 size: 32\nCPR2 size: 0\n"
            "FP ABI: Hard float (double precision)\n"
            "ISA Extension: None\n"
            "ASEs:\n\tDSP ASE\n\tUnknown (10000)\n"
            "FLAGS 1: 00000001\nFLAGS 2: 00000000\n");
  EXPECT_EQ(r.status, 0);
  r = yorrick(dir, {"-A", "short.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "yorrick: Error: Corrupt MIPS ABI Flags section.\n");
  EXPECT_EQ(r.status, 1);
}

// A 32-bit MIPS executable whose dynamic section names a library list, an
// options section, a conflict list and a GOT of three local and two global
// entries (dynamic symbols f, defined absolute, and g, undefined).
Bytes mips_dynamic_executable() {
  // The parts refer to each other by address, index and string offset, so they are built first and
  // then placed at fixed addresses. Growing one part can push it into the next: .got, for example,
  // has 20 bytes at 0x1040 and .liblist starts at 0x1060.
  ElfBuilder b(32, ET_EXEC);
  b.machine = 8;
  Bytes dynsym;
  // Appends one 32-bit symbol of 4 + 4 + 4 + 1 + 1 + 2 = 16 bytes, the entry size later given for
  // .dynsym. The size field is written as zero and the visibility byte as default.
  auto sym = [&](std::uint32_t name, std::uint32_t value, std::uint8_t info, std::uint16_t shndx) {
    put_word(dynsym, name, 4);
    put_word(dynsym, value, 4);
    put_word(dynsym, 0, 4);
    dynsym.push_back(info);
    dynsym.push_back(0);
    put_word(dynsym, shndx, 2);
  };
  // Index 0 of an ELF symbol table is the reserved null symbol, which makes f index 1 and g index
  // 2. The conflict entry and the first global GOT symbol both refer to index 1.
  sym(0, 0, 0, 0);
  sym(1, 0x2000, (STB_GLOBAL << 4) | STT_FUNC, SHN_ABS);
  sym(3, 0, (STB_GLOBAL << 4) | STT_OBJECT, SHN_UNDEF);
  // The explicit length is needed because the text has embedded NULs and a plain literal would end
  // at the first byte. The offsets used elsewhere follow from it: f at 1, g at 3 and libx.so at 5.
  const std::string dynstr("\0f\0g\0libx.so\0", 13);
  Bytes got;
  // The first two words are the reserved entries, the second marked by its top bit, and 0x1234 is
  // the one remaining local entry. The last two belong to f and g in symbol order, and f's word
  // equals its symbol value 0x2000.
  for (std::uint32_t w : {0u, 0x80000000u, 0x1234u, 0x2000u, 0u}) put_word(got, w, 4);
  Bytes liblist;
  // One library entry of five words: name offset 5, time stamp, checksum, version and flags. The
  // flags 0x51 split into 0x1 for EXACT_MATCH, 0x10 for DELAY_LOAD and a remainder of 0x40 that is
  // printed as a number.
  for (std::uint32_t w : {5u, 0u, 0x1234u, 1u, 0x51u}) put_word(liblist, w, 4);
  Bytes conflict;
  put_word(conflict, 1, 4);
  // Each option begins with a kind byte, a size byte that counts the whole entry, and a two-byte
  // section field. REGINFO is 4 header bytes, a word and the six words of the loop, so its size is
  // 32. A wrong size would make the reader take the next entry from the wrong place.
  Bytes options = {1, 32, 0, 0};
  put_word(options, 0, 4);
  for (std::uint32_t w : {0xf0u, 1u, 2u, 3u, 4u, 0x9ff0u}) put_word(options, w, 4);
  options.insert(options.end(), {2, 8, 0, 0});
  // The low bits give fpe_min(INEX), the bits from 8 upwards give fpe_max(INVAL) and bit 16 gives
  // PAGE0.
  put_word(options, 0x1 | 0x10 << 8 | 0x10000, 4);
  options.insert(options.end(), {10, 10, 0, 0});
  // The word is displayed as two halves, 0x0001 and 0x0002. The characters a and b that follow are
  // printed directly after the second half, so the expected "0x0002ab" is a number followed by
  // text.
  put_word(options, 0x00020001, 4);
  options.insert(options.end(), {'a', 'b'});
  Bytes dynamic;
  // The addresses and counts repeat what the sections hold: 0x1030 is .dynstr with 13 bytes,
  // 0x1000 is .dynsym with 16-byte entries, 0x1040 is .got, 0x1060 is .liblist, 0x1074 is
  // .conflict and 0x1078 is .MIPS.options. Moving a section or resizing its contents means
  // changing this list as well. The final pair of zeros ends the table.
  for (auto [tag, value] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {5, 0x1030}, {6, 0x1000}, {10, 13}, {11, 16}, {3, 0x1040}, {0x7000000a, 3}, {0x70000011, 3},
           {0x70000013, 1}, {0x70000010, 1}, {0x70000009, 0x1060}, {0x7000000b, 1}, {0x70000008, 0x1074},
           {0x70000029, 0x1078}, {0, 0}}) {
    put_word(dynamic, tag, 4);
    put_word(dynamic, value, 4);
  }
  unsigned dynsym_sec = b.add_section(".dynsym", SHT_DYNSYM, SHF_ALLOC, dynsym, 0x1000, 4);
  unsigned dynstr_sec = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, Bytes(dynstr.begin(), dynstr.end()), 0x1030, 1);
  unsigned got_sec = b.add_section(".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, got, 0x1040, 4);
  unsigned liblist_sec = b.add_section(".liblist", SHT_PROGBITS, SHF_ALLOC, liblist, 0x1060, 4);
  unsigned conflict_sec = b.add_section(".conflict", SHT_PROGBITS, SHF_ALLOC, conflict, 0x1074, 4);
  unsigned options_sec = b.add_section(".MIPS.options", 0x7000000d, SHF_ALLOC, options, 0x1078, 4);
  // The options take 32 + 8 + 10 = 50 bytes from 0x1078 and end at 0x10aa, so 0x10ac is the next
  // address aligned to four.
  unsigned dynamic_sec = b.add_section(".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, dynamic, 0x10ac, 4);
  // The symbol table names its string table through the link field. The info value 1 is the index
  // of the first symbol that is not local.
  b.set_link(dynsym_sec, dynstr_sec, 1, 16);
  b.set_link(dynamic_sec, dynstr_sec, 0, 8);
  // The load segment spans all seven sections, so every address named in the dynamic table lies in
  // a mapped range of the file.
  b.add_segment(PT_LOAD, PF_R | PF_W,
                {dynsym_sec, dynstr_sec, got_sec, liblist_sec, conflict_sec, options_sec, dynamic_sec});
  b.add_segment(PT_DYNAMIC, PF_R | PF_W, {dynamic_sec});
  return b.build();
}

TEST(YorrickArchDisplays, MipsDynamicParts) {
  ScratchDir dir;
  dir.write("a.out", mips_dynamic_executable());
  RunResult r = yorrick(dir, {"-A", "a.out"});
  // Kept apart from the library list because both runs need it: -A alone prints exactly this text,
  // and with -d it must follow the list. The gp value is the GOT address plus 0x7ff0, so 0x1040
  // gives 0x9030 and the first entry is reached at -32752(gp).
  const std::string after_liblist =
      "\nSection '.MIPS.options' contains 3 entries:\n"
      " REGINFO    GPR 000000f0  GP 0x9ff0\n"
      "            CPR0 00000001  CPR1 00000002  CPR2 00000003  CPR3 00000004\n"
      " EXCEPTIONS fpe_min(INEX) fpe_max(INVAL) PAGE0\n"
      " IDENT     0x0001  self-contained 0x0002ab\n"
      "\nSection '.conflict' contains 1 entry:\n"
      "  Num:    Index       Value  Name\n"
      "    0:        1  0x00002000 f\n"
      "\nPrimary GOT:\n"
      " Canonical gp value: 00009030\n\n"
      " Reserved entries:\n"
      "   Address     Access  Initial Purpose\n"
      "  00001040 -32752(gp) 00000000 Lazy resolver\n"
      "  00001044 -32748(gp) 80000000 Module pointer (Tolmer extension)\n"
      "\n"
      " Local entries:\n"
      "   Address     Access  Initial\n"
      "  00001048 -32744(gp) 00001234\n"
      "\n"
      " Global entries:\n"
      "   Address     Access  Initial Sym.Val. Type    Ndx Name\n"
      "  0000104c -32740(gp) 00002000 00002000 FUNC    ABS f\n"
      "  00001050 -32736(gp) 00000000 00000000 OBJECT  UND g\n"
      "\n";
  EXPECT_EQ(r.out, after_liblist);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The library list of the dynamic section comes with -d.
  r = yorrick(dir, {"-A", "-d", "a.out"});
  const std::string liblist =
      "\nSection '.liblist' contains 1 entry:\n"
      "     Library              Time Stamp          Checksum   Version Flags\n"
      "  0: libx.so 1970-01-01T00:00:00     0x1234 1       EXACT_MATCH DELAY_LOAD 0x40\n";
  // A search is used because -d adds output of its own. Joining the two strings also checks that
  // the library list comes directly before the options section.
  EXPECT_NE(r.out.find(liblist + after_liblist), std::string::npos) << r.out;
}

// A relocatable MIPS object's .got: the reserved entries (a zero, then one
// with its top bit set) and the local ones.
TEST(YorrickArchDisplays, MipsStaticGot) {
  ScratchDir dir;
  Bytes got;
  // No dynamic table supplies counts here, so the number of entries comes from the section itself:
  // two reserved words and one local word. With the section at 0x100 the gp value is 0x100 +
  // 0x7ff0 = 0x80f0.
  for (std::uint32_t w : {0u, 0x80000000u, 0x55u}) put_word(got, w, 4);
  ElfBuilder b(32);
  b.machine = 8;
  b.add_section(".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, got, 0x100, 4);
  dir.write("a.o", b.build());
  RunResult r = yorrick(dir, {"-A", "a.o"});
  EXPECT_EQ(r.out,
            "\nStatic GOT:\n"
            " Canonical gp value: 000080f0\n\n"
            " Reserved entries:\n"
            "   Address     Access    Value\n"
            "  00000100 -32752(gp) 00000000\n"
            "  00000104 -32748(gp) 80000000\n"
            "\n"
            " Local entries:\n"
            "   Address     Access    Value\n"
            "  00000108 -32744(gp) 00000055\n"
            "\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickArchDisplays, Nds32FlagsAndLibraryLists) {
  ScratchDir dir;
  Bytes word;
  put_word(word, 6, 4);
  dir.write("nds.o", object(167, ".nds32_e_flags", SHT_PROGBITS, word));
  RunResult r = yorrick(dir, {"-A", "nds.o"});
  EXPECT_EQ(r.out, "\nNDS32 elf flags section:\n(VEC_SIZE):\t16 bytes\n");
  EXPECT_EQ(r.status, 0);

  // The same 40 bytes are written with two entry sizes. Five words make a 20-byte entry, so 20
  // yields two entries, while 16 does not match the record and must fail with nothing on standard
  // output.
  for (std::uint64_t entsize : {20u, 16u}) {
    ElfBuilder b(32);
    // The literal is split after \x01 because a hexadecimal escape takes every hex digit that
    // follows and would absorb the b. The names start at offsets 1 and 9, the first words of the
    // two entries below.
    const std::string names("\0libc.so\0li\x01" "b\0", 13);
    unsigned strtab = b.add_section(".liblist.str", 3 /* SHT_STRTAB */, 0, Bytes(names.begin(), names.end()), 0, 1);
    Bytes list;
    for (std::uint32_t w : {1u, 0u, 0x1234u, 1u, 0u, 9u, 86400u, 0u, 2u, 3u}) put_word(list, w, 4);
    unsigned l = b.add_section(".gnu.liblist", 0x6ffffff7, 0, list, 0, 4);
    b.set_link(l, strtab, 0, entsize);
    dir.write("lib.o", b.build());
    r = yorrick(dir, {"-A", "lib.o"});
    if (entsize == 20) {
      // The time stamp 86400 is one day after the epoch, hence 1970-01-02. A zero checksum appears
      // as ten zeros without 0x, as printf's # flag adds no prefix to zero. The control byte in
      // the second name is shown as ^A, which counts as two columns when the name is padded.
      EXPECT_EQ(r.out,
                "\nLibrary list section '.gnu.liblist' contains 2 entries:\n"
                "     Library              Time Stamp          Checksum   Version Flags\n"
                "  0: libc.so              1970-01-01T00:00:00 0x00001234 1       0      \n"
                "  1: li^Ab                1970-01-02T00:00:00 0000000000 2       3      \n");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 1);
    }
  }
}

// The library names of a library list are text from the file: delete, the control
// characters of the upper range, bytes that form no character and the characters that
// reorder a line are shown as every name is, in both locales, and a character that does
// not fit the column is left out whole.
TEST(YorrickArchDisplays, LibraryListNamesShown) {
  ScratchDir dir;
  ElfBuilder b(32);
  const std::string names = std::string("\0d\x7f\x1b", 4) + "\x9b" "31m\xc2\x9b\xff\xfe" + std::string(1, '\0') +
                            "\xe2\x80\xae" "evil\xe2\x80\xac.." + std::string(1, '\0') + "abcdefghijklmnopqrs\xc3\xa9z" +
                            std::string(1, '\0');
  unsigned strtab = b.add_section(".liblist.str", 3 /* SHT_STRTAB */, 0, Bytes(names.begin(), names.end()), 0, 1);
  Bytes list;
  // Offsets of the second and third names. The first name takes 11 bytes from offset 1 and its NUL
  // is at 12; the second takes 12 bytes from 13 and its NUL is at 25. Any edit to the names must
  // be followed here.
  const std::uint32_t second = 13, third = 26;
  for (std::uint32_t w : {1u, 0u, 0u, 0u, 0u, second, 0u, 0u, 0u, 0u, third, 0u, 0u, 0u, 0u}) put_word(list, w, 4);
  unsigned l = b.add_section(".gnu.liblist", 0x6ffffff7, 0, list, 0, 4);
  b.set_link(l, strtab, 0, 20);
  dir.write("lib.o", b.build());
  // A row: the shown name, padded to 20 columns when it fills fewer.
  auto row = [](int index, const std::string &shown, size_t columns) {
    return "  " + std::to_string(index) + ": " + shown + std::string(columns < 20 ? 20 - columns : 0, ' ') +
           " 1970-01-01T00:00:00 0000000000 0       0      \n";
  };
  // In the C locale each high byte stands alone, so the second name can end with <E2> at exactly
  // 20 columns. In UTF-8 the same three bytes are one character shown in 12 columns; 16 + 12
  // exceeds 20, so it is dropped whole and four spaces fill the row. With -W nothing is cut.
  struct Case {
    const char *locale;
    std::vector<std::string> args;
    std::string rows;
  } cases[] = {
      {"C", {"-A", "lib.o"},
       row(0, "d^?^[<9B>31m<C2><9B>", 20) + row(1, "<E2><80><AE>evil<E2>", 20) + row(2, "abcdefghijklmnopqrs", 19)},
      {"C.UTF-8", {"-A", "lib.o"},
       row(0, "d^?^[<9B>31m<C2><9B>", 20) + row(1, "<E2><80><AE>evil", 16) + row(2, "abcdefghijklmnopqrs\xc3\xa9", 20)},
      {"C.UTF-8", {"-A", "-W", "lib.o"},
       row(0, "d^?^[<9B>31m<C2><9B><FF><FE>", 28) + row(1, "<E2><80><AE>evil<E2><80><AC>..", 30) +
           row(2, "abcdefghijklmnopqrs\xc3\xa9z", 21)},
  };
  for (const Case &c : cases) {
    // The second argument is either the file name or -W, so together with the locale it gives each
    // of the three cases its own label.
    SCOPED_TRACE(std::string(c.locale) + " " + c.args[1]);
    RunResult r = program_tests::run_program(YORRICK_PATH, c.args, dir.path(), "yorrick", {std::string("LC_ALL=") + c.locale});
    EXPECT_EQ(r.out, "\nLibrary list section '.gnu.liblist' contains 3 entries:\n"
                     "     Library              Time Stamp          Checksum   Version Flags\n" + c.rows);
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace

namespace {

TEST(YorrickArchDisplays, VendorAttributesOfArmC6000AndMsp430) {
  // The three machines share one section name and type, so the vendor display has to follow from
  // the machine number and not from the name. The values mix known codes, gaps in the value tables
  // and unknown tags. For ARM alignment the value 12 is an exponent, 2^12 = 4096, and for MSP430
  // the bytes 0x85 0x01 decode to 5 + 128 = 133.
  struct Case {
    std::uint16_t machine;
    std::string vendor;
    Bytes attributes;
    std::string lines;
  } cases[] = {
      {40, "aeabi", Bytes{5, 'c', 'o', 'r', 't', 'e', 'x', 0, 6, 22, 6, 18, 7, 'M', 24, 12, 25, 1, 64, 0, 65, 7, 'x', 0, 8, 1, 99, 3},
       "  Tag_CPU_name: \"cortex\"\n"
       "  Tag_CPU_arch: ??? (22)\n"
       "  Tag_CPU_arch: \n"
       "  Tag_CPU_arch_profile: Microcontroller\n"
       "  Tag_ABI_align_needed: 8-byte and up to 4096-byte extended\n"
       "  Tag_ABI_align_preserved: 8-byte, except leaf SP\n"
       "  Tag_nodefaults: True\n"
       "  Tag_also_compatible_with: ???\n"
       "  Tag_ARM_ISA_use: Yes\n"
       // One byte left is too short for a string and its NUL.
       "  Tag_unknown_99: \"<corrupt string tag>\"\n"},
      {140, "c6xabi", Bytes{4, 8, 10, 1, 67, 'v', '1', 0, 12, 5},
       "  Tag_ISA: C674x\n"
       "  Tag_ABI_stack_align_preserved: 16-byte\n"
       "  Tag_ABI_conformance: \"v1\"\n"
       "  Tag_ABI_DSBT: ??? (5)\n"},
      {105, "mspabi", Bytes{4, 2, 8, 3, 10, 0x85, 0x01},
       "  Tag_ISA: MSP430X\n"
       "  Tag_Data_Model: Restricted Large\n"
       "  <unknown tag 10>: 133 (0x85)\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("a.o", object(c.machine, ".attrs", 0x70000003, attribute_section(c.vendor, c.attributes)));
    RunResult r = yorrick(dir, {"-A", "a.o"});
    // The vendor name follows each check so that a failure tells which machine's case it came
    // from.
    EXPECT_EQ(r.out, "Attribute Section: " + c.vendor + "\nFile Attributes\n" + c.lines) << c.vendor;
    EXPECT_EQ(r.err, "") << c.vendor;
    EXPECT_EQ(r.status, 0) << c.vendor;
  }
}

}  // namespace
