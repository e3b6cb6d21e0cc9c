// Merging RISC-V inputs into a link output: attributes read from real
// ".riscv.attributes" sections, the architecture-string merge, the
// privileged-spec warnings and the header-flag checks, with every message
// checked as the user sees it.

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/link.h>
#include <vexa/riscv/riscv-attrs.h>
#include <vexa/vexa.h>

#include "support/elf_builder.h"
#include "support/elf_read_fixture.h"

namespace {

using elf_builder::builder;
using elf_builder::temp_file;

// Messages formatted the way the library's handler would, with each handle
// shown by a short test name.
std::map<const vexa *, std::string> handle_names;
// Holds one finished string per handler call, in order. Tests compare both its size and its text,
// so a stray extra message fails a test as surely as a wrong one.
std::vector<std::string> texts;

// Walks the format once and takes each argument as its conversion is met. The type given to va_arg
// must match what the caller passed, and arguments come strictly in order, so a message using a
// new conversion needs its own branch here. An unhandled one shows up as <?> in the text.
void format_message(const char *format, va_list args) {
  std::string out;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Steps onto the conversion letter. The loop's own increment then moves past it, which is why
    // the two-letter pB form needs one more step of its own.
    ++p;
    if (p[0] == 'p' && p[1] == 'B') {
      ++p;
      const vexa *h = va_arg(args, const vexa *);
      // Looks the handle up with count first, because operator[] alone would insert an empty name
      // for an unknown handle. The output is not registered by the fixture, so it would print as a
      // question mark.
      out += handle_names.count(h) ? handle_names[h] : "?";
    } else if (*p == 's') {
      const char *s = va_arg(args, const char *);
      out += s != nullptr ? s : "(null)";
    } else if (*p == 'u') {
      out += std::to_string(va_arg(args, unsigned));
    } else if (*p == 'd') {
      out += std::to_string(va_arg(args, int));
    } else if (*p == 'c') {
      // A char passed through a variable argument list is promoted to int, so it has to be read
      // back as int and narrowed.
      out += static_cast<char>(va_arg(args, int));
    } else if (*p == '%') {
      out += '%';
    } else {
      out += "<?>";
    }
  }
  texts.push_back(out);
}

// What an input's attribute section says; zero numbers and empty text are
// left out of the section.
struct attrs {
  std::string arch;
  uint32_t stack_align = 0;
  uint32_t unaligned = 0;
  // Major, minor and revision, in that order, each written under its own tag: 1.9.1 is {1, 9, 1}.
  uint32_t priv[3] = {0, 0, 0};
  uint32_t tag14 = 0;  // a tag the RISC-V merge does not know
};

// Writes an unsigned LEB128 number: seven bits per byte, lowest bits first, with the top bit set
// while more bytes follow. For 300 the first pass emits 0xac (0x2c plus the continuation bit) and
// leaves 2, and the second emits 0x02. Testing at the end of the loop gives zero its one byte.
void uleb(elf_builder::bytes &b, uint64_t v) {
  do {
    uint8_t byte = v & 0x7f;
    v >>= 7;
    b.u8(byte | (v != 0 ? 0x80 : 0));
  } while (v != 0);
}

// Builds the section from the inside out: the tag and value pairs go into body first, because both
// length fields in front of them depend on its size.
std::vector<uint8_t> attribute_section(const attrs &a) {
  elf_builder::bytes body;
  auto number = [&](unsigned tag, uint32_t value) {
    // A zero is dropped rather than written, so a test that asks for 0 exercises an absent
    // attribute, not one explicitly set to zero.
    if (value == 0) return;
    uleb(body, tag);
    uleb(body, value);
  };
  number(Tag_RISCV_stack_align, a.stack_align);
  if (!a.arch.empty()) {
    uleb(body, Tag_RISCV_arch);
    body.text(a.arch);
  }
  number(Tag_RISCV_unaligned_access, a.unaligned);
  number(Tag_RISCV_priv_spec, a.priv[0]);
  number(Tag_RISCV_priv_spec_minor, a.priv[1]);
  number(Tag_RISCV_priv_spec_revision, a.priv[2]);
  // Even RISC-V attribute tags carry a number and odd ones a string, so a reader can parse 14
  // without knowing its meaning.
  number(14, a.tag14);

  elf_builder::bytes out;
  out.u8('A');
  // The inner length counts its own tag byte and its own four bytes as well as the body. With just
  // the arch "rv64i2p0" the body is 1 tag byte plus 9 text bytes, so this is 1 + 4 + 10 = 15.
  const uint32_t sub_len = 1 + 4 + static_cast<uint32_t>(body.v.size());
  // The outer length covers itself (4), "riscv" with its terminator (6) and the file subsection,
  // but not the leading 'A'. In the same example it is 25, and the whole section is 26 bytes.
  out.u32(4 + 6 + sub_len);
  out.text("riscv");
  out.u8(Tag_File);
  out.u32(sub_len);
  out.raw(body.v);
  return out.v;
}

// Tests fill this with designated initialisers, which must follow declaration order, so reordering
// the fields breaks them. The word size here sets the ELF class of the file and is independent of
// the rv32 or rv64 in the arch text, which lets a test make the two disagree.
struct input_spec {
  bool is64 = true;
  uint32_t e_flags = 0;
  bool with_attributes = true;
  attrs a = {};
  bool code_first = true;
};

class RiscvMerge : public elf_read_fixture::ElfRead {
 protected:
  // The handler goes in after the base set-up, and both message stores are emptied since they are
  // globals shared by all the tests here.
  void SetUp() override {
    ElfRead::SetUp();
    vexa_install_error_handler(format_message);
    texts.clear();
    handle_names.clear();
  }
  void TearDown() override {
    reset();
    ElfRead::TearDown();
  }

  // Closes every handle of one case so that a table can run its rows in
  // one test.
  void reset() {
    // Clearing the pointer after closing matters: TearDown calls reset() again, and a stale value
    // would be closed twice. The input files are dropped after the handles opened on them are
    // closed.
    if (output_ != nullptr) vexa_close_without_writing(output_);
    output_ = nullptr;
    for (vexa *h : open_) vexa_close_without_writing(h);
    open_.clear();
    files_.clear();
    texts.clear();
    // The map is keyed by address, and a later handle may be given the address of a closed one, so
    // old names must not outlive their handles.
    handle_names.clear();
  }

  // Opens a fresh output and points a cleared link info at it. The fixture tracks a single output,
  // so a test that needs another calls reset() first; otherwise the earlier handle would be
  // overwritten and left open.
  vexa *output(bool is64 = true) {
    out_file_ = std::make_unique<temp_file>(std::vector<uint8_t>{});
    output_ = vexa_open_for_write(out_file_->path(), is64 ? "elf64-littleriscv" : "elf32-littleriscv");
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot be used in
    // a function that returns one.
    EXPECT_NE(output_, nullptr);
    EXPECT_TRUE(vexa_assign_format(output_, VEXA_FORMAT_OBJECT));
    info_ = vexa_link_info{};
    info_.output_handle = output_;
    return output_;
  }

  // Builds an ELF file with one code and one data section, opens it and registers the name that
  // messages will show. Opening does not merge anything; the test does that with merge(), so it
  // can alter the handle in between.
  vexa *input(const std::string &name, const input_spec &spec) {
    builder b(spec.is64, false, EM_RISCV);
    b.e_flags = spec.e_flags;
    // The four bytes are a little-endian RISC-V nop, 0x00000013.
    const elf_builder::section text = {.name = ".text", .type = SHT_PROGBITS,
                                       .flags = SHF_ALLOC | SHF_EXECINSTR,
                                       .data = {0x13, 0, 0, 0}, .align = 4};
    const elf_builder::section data = {.name = ".data", .type = SHT_PROGBITS,
                                       .flags = SHF_ALLOC | SHF_WRITE, .data = {1, 2, 3, 4},
                                       .align = 4};
    // Section order is part of the test: the header-flag check depends on whether the file starts
    // with code or data. The attribute section is added last so that it does not take the first
    // place.
    b.add(spec.code_first ? text : data);
    b.add(spec.code_first ? data : text);
    if (spec.with_attributes)
      b.add({.name = ".riscv.attributes", .type = SHT_RISCV_ATTRIBUTES,
             .data = attribute_section(spec.a)});
    vexa *h = open(b.build());
    EXPECT_NE(h, nullptr) << name;
    if (h != nullptr) handle_names[h] = name;
    return h;
  }

  // Calls the merge function directly instead of through the target vector; RiscvMergeSlot checks
  // that the vectors point to the same function.
  bool merge(vexa *in) { return riscv_elf_merge_file_private(in, &info_); }

  // Returns a reference into the output's own data, so it shows the state after the latest merge
  // and must not be kept across reset(). Tag 0 serves as a marker: it reads 0 until an input with
  // attributes has been merged and 1 afterwards.
  const obj_attribute &out_attr(unsigned tag) {
    return elf_tdata(output_)->known_attrs[OBJ_ATTR_PROC][tag];
  }
  std::string out_arch() {
    // Keeps a missing string apart from an empty one, because a failed architecture merge leaves
    // "" rather than null.
    const char *s = out_attr(Tag_RISCV_arch).s;
    return s != nullptr ? s : "(none)";
  }
  uint32_t out_flags() { return elf_tdata(output_)->header.e_flags; }

  std::unique_ptr<temp_file> out_file_;
  vexa *output_ = nullptr;
  vexa_link_info info_{};
};

// Makes a 64-bit input with zero header flags and code first, varying the arch text alone. Other
// fields are set on the returned copy.
input_spec with_arch(const char *arch) {
  input_spec s;
  s.a.arch = arch;
  return s;
}

// With nothing to compare against, the output takes over the input's attributes and header flags
// unchanged, and both markers, tag 0 and flags_init, are set so that the next input is compared
// instead.
TEST_F(RiscvMerge, FirstInputSetsEverything) {
  output();
  input_spec s = with_arch("rv64i2p0_m2p0");
  s.a.stack_align = 16;
  s.a.priv[0] = 1;
  s.a.priv[1] = 11;
  s.e_flags = EF_RISCV_FLOAT_ABI_DOUBLE | EF_RISCV_RVC;
  vexa *in = input("first.o", s);
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(merge(in));
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(out_arch(), "rv64i2p0_m2p0");
  EXPECT_EQ(out_attr(0).i, 1u);
  EXPECT_EQ(out_attr(Tag_RISCV_stack_align).i, 16u);
  EXPECT_EQ(out_attr(Tag_RISCV_priv_spec_minor).i, 11u);
  EXPECT_EQ(out_flags(), EF_RISCV_FLOAT_ABI_DOUBLE | EF_RISCV_RVC);
  EXPECT_TRUE(elf_tdata(output_)->output->flags_init);
}

// Each row merges two inputs into a new output. In the version messages the input's number comes
// first: m2p0 followed by m1p0 reports "1.0 vs 2.0". Single letters go in canonical order, so f
// and d land before an existing c; z names are grouped by their second letter (zicsr, zmmul, zfh,
// zba) and sorted within a group, and x names follow, sorted by name.
TEST_F(RiscvMerge, ArchitectureStrings) {
  const struct {
    const char *first;
    const char *second;
    bool ok;
    const char *merged;
    const char *message;
  } cases[] = {
      {"rv64i2p0_m2p0", "rv64i2p0_a2p0", true, "rv64i2p0_m2p0_a2p0", nullptr},
      {"rv64i2p0_m2p0_c2p0", "rv64i2p0_m2p0_f2p0_d2p0", true, "rv64i2p0_m2p0_f2p0_d2p0_c2p0",
       nullptr},
      {"rv64i2p0_xb1p0", "rv64i2p0_zicsr2p0_xa1p0_xb1p0", true,
       "rv64i2p0_zicsr2p0_xa1p0_xb1p0", nullptr},
      {"rv64i2p0_xzz1p0", "rv64i2p0_zicsr2p0", true, "rv64i2p0_zicsr2p0_xzz1p0", nullptr},
      {"rv64i2p0_m2p0", "rv64i2p0_m1p0", false, "",
       "error: second.o: Mis-matched ISA version for 'm' extension. 1.0 vs 2.0"},
      {"rv64i2p0_xb1p0", "rv64i2p0_xb2p0", false, "",
       "error: second.o: Mis-matched ISA version for 'xb' extension. 2.0 vs 1.0"},
      // A newer minor version is a compatible revision: the merge keeps it,
      // whichever side brings it.
      {"rv64i2p0", "rv64i2p1", true, "rv64i2p1", nullptr},
      {"rv64i2p1_a2p1", "rv64i2p0_a2p0", true, "rv64i2p1_a2p1", nullptr},
      // The C library's start files against what a compiler writes today:
      // the union of the z sets, each in canonical order.
      {"rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0",
       "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_zfh1p0_zba1p0", true,
       "rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0_zfh1p0_zba1p0", nullptr},
      {"rv64i2p0_zicsr2p0_zba1p0_zbs1p0_xa1p0", "rv64i2p0_zmmul1p0_zfhmin1p0_zbb1p0", true,
       "rv64i2p0_zicsr2p0_zmmul1p0_zfhmin1p0_zba1p0_zbb1p0_zbs1p0_xa1p0", nullptr},
      {"rv64i2p0_zba1p0", "rv64i2p0_zba2p0", false, "",
       "error: second.o: Mis-matched ISA version for 'zba' extension. 2.0 vs 1.0"},
      {"rv64i2p0", "rv64i3p0", false, "",
       "error: second.o: Mis-matched ISA version for 'i' extension. 3.0 vs 2.0"},
      {"rv64i2p0", "rv32i2p0", false, "",
       "error: second.o: ISA string of input (rv32i2p0) doesn't match output (rv64i2p0)."},
      {"rv32i2p0", "rv32i2p0_m2p0", false, "",
       "error: second.o: Unsupported XLEN (32), you might be using wrong emulation."},
      {"rv64i2p0", "rv64q", false, "",
       "-march=rv64q: first ISA subset must be `e', `i' or `g'"},
      {"rv64x", "rv64i2p0", false, "", "-march=rv64x: first ISA subset must be `e', `i' or `g'"},
      // An input whose z names are out of order is refused with the parser's
      // own message.
      {"rv64i2p0", "rv64i2p0_zba1p0_zicsr2p0", false, "",
       "-march=rv64i2p0_zba1p0_zicsr2p0: z ISA extension not in canonical order: 'zicsr' must "
       "come before 'zba'."},
  };
  for (const auto &c : cases) {
    reset();
    output();
    vexa *first = input("first.o", with_arch(c.first));
    vexa *second = input("second.o", with_arch(c.second));
    ASSERT_TRUE(first && second);
    // The first string is accepted without being parsed, so even "rv64x" passes here. It is
    // rejected when the second input forces a comparison, and the message then names the output's
    // string.
    EXPECT_TRUE(merge(first));
    EXPECT_EQ(merge(second), c.ok) << c.second;
    // Failing rows expect an empty string, so this also checks that a refused merge does not leave
    // the old architecture in place.
    EXPECT_EQ(out_arch(), c.merged) << c.first << " + " << c.second;
    if (c.message != nullptr) {
      ASSERT_EQ(texts.size(), 1u) << c.second;
      EXPECT_EQ(texts[0], c.message);
    } else {
      // The streamed texts[0] is evaluated only when the expectation fails, which means the vector
      // is not empty, so indexing it is valid.
      EXPECT_TRUE(texts.empty()) << texts[0];
    }
  }
}

// From the second input on, the string parsed as the output's is one the merge itself wrote. If a
// z name were put out of canonical order, the next step would refuse it. The inputs add names
// between existing ones, such as zicbom ahead of zicsr and zbb between zba and zbs, and older
// versions like i2p0 must not lower i2p1.
TEST_F(RiscvMerge, MergedZSetsReadBackForTheNextInput) {
  output();
  const char *arches[] = {"rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0",
                          "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_zbb1p0",
                          "rv64i2p0_m2p0_zicbom1p0_zfh1p0_zba1p0_xfoo1p0",
                          "rv64i2p1_zihintpause2p0_zbs1p0"};
  for (const char *arch : arches) EXPECT_TRUE(merge(input("z.o", with_arch(arch)))) << arch;
  EXPECT_TRUE(texts.empty()) << texts[0];
  EXPECT_EQ(out_arch(),
            "rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicbom1p0_zicsr2p0_zifencei2p0_zihintpause2p0_"
            "zmmul1p0_zfh1p0_zba1p0_zbb1p0_zbs1p0_xfoo1p0");
}

TEST_F(RiscvMerge, FailedArchitectureLeavesTheEmptyString) {
  // A 32-bit output needs inputs built with is64 false as well, or the word-size check would
  // refuse them before their architecture is compared.
  output(false);
  ASSERT_TRUE(merge(input("a.o", {.is64 = false, .a = {.arch = "rv32i2p0_m2p0"}})));
  EXPECT_FALSE(merge(input("b.o", {.is64 = false, .a = {.arch = "rv32e1p9"}})));
  EXPECT_EQ(out_arch(), "");
  // Every later input is then compared with the empty string.
  EXPECT_FALSE(merge(input("c.o", {.is64 = false, .a = {.arch = "rv32i2p0"}})));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "error: b.o: Mis-matched ISA string to merge 'e' and 'i'.");
  // Here c.o has a valid string. The text after "-march=" is empty because it is the output's
  // string that fails to parse.
  EXPECT_EQ(texts[1], "-march=: ISA string must begin with rv32 or rv64");
}

TEST_F(RiscvMerge, InputsWithoutAttributesOrMadeByTheLinkerChangeNothing) {
  output();
  ASSERT_TRUE(merge(input("a.o", with_arch("rv64i2p0"))));
  input_spec bare = {.with_attributes = false};
  EXPECT_TRUE(merge(input("bare.o", bare)));
  // This arch would merge and add m and xlinker to the output, so an unchanged result shows that
  // the flag alone kept it out.
  vexa *made = input("made.o", with_arch("rv64i2p0_m1p0_xlinker1p0"));
  made->file_flags |= FILE_LINKER_MADE;
  EXPECT_TRUE(merge(made));
  EXPECT_EQ(out_arch(), "rv64i2p0");
  EXPECT_TRUE(texts.empty());

  // An output whose first attributes come late takes them whole.
  reset();
  output();
  EXPECT_TRUE(merge(input("bare.o", bare)));
  // An input without attributes must leave the marker at 0; otherwise a.o would be compared with
  // an output that has no architecture instead of being taken as the first.
  EXPECT_EQ(out_attr(0).i, 0u);
  ASSERT_TRUE(merge(input("a.o", with_arch("rv64i2p0_c2p0"))));
  EXPECT_EQ(out_arch(), "rv64i2p0_c2p0");
  EXPECT_EQ(out_attr(0).i, 1u);
}

// A stack alignment of 0 means not stated, so the other side's value is used: 0 with 16 gives 16
// either way round. Two different stated values fail and the output keeps its own, so 8 with 16
// leaves 8.
TEST_F(RiscvMerge, NumberAttributes) {
  const struct {
    uint32_t first_align, second_align;
    bool ok;
    uint32_t result;
  } aligns[] = {{8, 16, false, 8}, {16, 16, true, 16}, {0, 16, true, 16}, {16, 0, true, 16}};
  for (const auto &a : aligns) {
    reset();
    output();
    input_spec first = with_arch("rv64i2p0"), second = with_arch("rv64i2p0");
    first.a.stack_align = a.first_align;
    second.a.stack_align = a.second_align;
    // Set on the second input alone, so the expected 1 has to come from this merge, including in
    // the row where the alignments clash and the merge returns false.
    second.a.unaligned = 1;
    ASSERT_TRUE(merge(input("first.o", first)));
    EXPECT_EQ(merge(input("second.o", second)), a.ok);
    EXPECT_EQ(out_attr(Tag_RISCV_stack_align).i, a.result);
    // The unaligned-access flag is OR-ed in whatever else happens.
    EXPECT_EQ(out_attr(Tag_RISCV_unaligned_access).i, 1u);
    if (a.ok) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0],
                "error: second.o use 16-byte stack aligned but the output use 8-byte stack "
                "aligned.");
    }
  }

  // A tag the back end does not know survives only where both agree.
  for (uint32_t second : {5u, 7u}) {
    reset();
    output();
    input_spec a = with_arch("rv64i2p0"), b = with_arch("rv64i2p0");
    a.a.tag14 = 5;
    b.a.tag14 = second;
    ASSERT_TRUE(merge(input("a.o", a)));
    // A disagreement is not an error: 5 with 7 resets the output's value to 0 and the merge still
    // succeeds.
    EXPECT_TRUE(merge(input("b.o", b)));
    EXPECT_EQ(out_attr(14).i, second == 5u ? 5u : 0u);
  }
}

// When both versions are known and differ, the newer one is kept and a warning names the input's
// version, then the output's: 1.10.0 with 1.11.0 gives 1.11.0. If either is 1.9.1 a second warning
// follows. Versions such as 2.0.0 or 1.9.0 count as unknown and are treated like none at all.
TEST_F(RiscvMerge, PrivilegedSpecVersions) {
  const std::string mix = "warning: second.o use privilege spec version ";
  const struct {
    uint32_t out[3], in[3];
    uint32_t result[3];
    std::vector<std::string> messages;
  } cases[] = {
      {{1, 11, 0}, {1, 10, 0}, {1, 11, 0},
       {mix + "1.10.0 but the output use version 1.11.0."}},
      {{1, 10, 0}, {1, 11, 0}, {1, 11, 0},
       {mix + "1.11.0 but the output use version 1.10.0."}},
      {{1, 9, 1}, {1, 11, 0}, {1, 11, 0},
       {mix + "1.11.0 but the output use version 1.9.1.",
        "warning: privilege spec version 1.9.1 can not be linked with other spec versions."}},
      {{1, 10, 0}, {1, 9, 1}, {1, 10, 0},
       {mix + "1.9.1 but the output use version 1.10.0.",
        "warning: privilege spec version 1.9.1 can not be linked with other spec versions."}},
      // An output without a version (or with one nobody knows) takes the input's.
      {{0, 0, 0}, {1, 10, 0}, {1, 10, 0}, {}},
      {{2, 0, 0}, {1, 10, 0}, {1, 10, 0}, {}},
      // An input without a known version changes nothing.
      {{1, 11, 0}, {0, 0, 0}, {1, 11, 0}, {}},
      {{1, 11, 0}, {1, 9, 0}, {1, 11, 0}, {}},
      {{1, 11, 0}, {1, 11, 0}, {1, 11, 0}, {}},
  };
  for (const auto &c : cases) {
    reset();
    output();
    input_spec first = with_arch("rv64i2p0"), second = with_arch("rv64i2p0");
    // Zero parts are left out of the section, so 1.11.0 is stored as two tags and the revision
    // reads back as 0.
    std::copy(c.out, c.out + 3, first.a.priv);
    std::copy(c.in, c.in + 3, second.a.priv);
    ASSERT_TRUE(merge(input("first.o", first)));
    EXPECT_TRUE(merge(input("second.o", second)));  // warnings only
    EXPECT_EQ(out_attr(Tag_RISCV_priv_spec).i, c.result[0]);
    EXPECT_EQ(out_attr(Tag_RISCV_priv_spec_minor).i, c.result[1]);
    EXPECT_EQ(out_attr(Tag_RISCV_priv_spec_revision).i, c.result[2]);
    // Compares the whole list, so the number and order of warnings count, and rows with an empty
    // list require silence.
    EXPECT_EQ(texts, c.messages);
  }
}

// The inputs carry no attributes, so the header flags alone decide the result. Float ABI and RVE
// must match, while RVC is OR-ed in. TSO is not carried over: double (0x4) merged with double, RVC
// and TSO (0x15) gives 0x5. On a mismatch the output's flags stay as they were.
TEST_F(RiscvMerge, HeaderFlags) {
  const struct {
    uint32_t first, second;
    bool code_first;
    bool ok;
    uint32_t result;
    const char *message;
  } cases[] = {
      {EF_RISCV_FLOAT_ABI_DOUBLE, EF_RISCV_FLOAT_ABI_SINGLE, true, false,
       EF_RISCV_FLOAT_ABI_DOUBLE, "second.o: can't link single-float modules with double-float modules"},
      {EF_RISCV_FLOAT_ABI_SOFT, EF_RISCV_FLOAT_ABI_QUAD, true, false, EF_RISCV_FLOAT_ABI_SOFT,
       "second.o: can't link quad-float modules with soft-float modules"},
      {EF_RISCV_RVE, 0, true, false, EF_RISCV_RVE, "second.o: can't link RVE with other target"},
      {0, EF_RISCV_RVC, true, true, EF_RISCV_RVC, nullptr},
      {EF_RISCV_RVC, 0, true, true, EF_RISCV_RVC, nullptr},
      {EF_RISCV_FLOAT_ABI_DOUBLE, EF_RISCV_FLOAT_ABI_DOUBLE | EF_RISCV_RVC | EF_RISCV_TSO, true,
       true, EF_RISCV_FLOAT_ABI_DOUBLE | EF_RISCV_RVC, nullptr},
      // An input that starts with data is not looked at, not even for RVC.
      {EF_RISCV_FLOAT_ABI_DOUBLE, EF_RISCV_FLOAT_ABI_SINGLE | EF_RISCV_RVC, false, true,
       EF_RISCV_FLOAT_ABI_DOUBLE, nullptr},
  };
  for (const auto &c : cases) {
    reset();
    output();
    input_spec first = {.e_flags = c.first, .with_attributes = false};
    input_spec second = {.e_flags = c.second, .with_attributes = false, .code_first = c.code_first};
    ASSERT_TRUE(merge(input("first.o", first)));
    // Clears the error left by earlier calls, so that the bad-value code checked below must come
    // from the second merge.
    vexa_set_error(VEXA_E_NONE);
    EXPECT_EQ(merge(input("second.o", second)), c.ok);
    EXPECT_EQ(out_flags(), c.result);
    if (c.message != nullptr) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], c.message);
      EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
    } else {
      EXPECT_TRUE(texts.empty());
    }
  }

  // A shared object is tested whatever its first section holds.
  reset();
  output();
  ASSERT_TRUE(merge(input("first.o", {.e_flags = EF_RISCV_FLOAT_ABI_DOUBLE, .with_attributes = false})));
  vexa *lib = input("lib.so", {.e_flags = EF_RISCV_FLOAT_ABI_SOFT, .with_attributes = false,
                               .code_first = false});
  // The builder's file is an ordinary one, so the flag is set on the opened handle. Without it
  // this data-first input would be skipped and its soft-float flags accepted; with it they clash
  // with double-float.
  lib->file_flags |= DYNAMIC;
  EXPECT_FALSE(merge(lib));
}

TEST_F(RiscvMerge, WordSizesAndForeignFiles) {
  output();
  ASSERT_TRUE(merge(input("a.o", with_arch("rv64i2p0"))));
  input_spec small = with_arch("rv32i2p0");
  // The arch text alone does not change the file's class. This makes it a real ELF32 file, which
  // is refused by target name before its architecture is looked at, hence the single message.
  small.is64 = false;
  EXPECT_FALSE(merge(input("small.o", small)));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "small.o: ABI is incompatible with that of the selected emulation:\n"
            "  target emulation `elf32-littleriscv' does not match `elf64-littleriscv'");

  // A file of another machine is none of the RISC-V merge's business.
  texts.clear();
  // Built by hand because input() fixes the machine to EM_RISCV. The merge must return true
  // without a message, so that such a file does not stop the link.
  builder other(true, false, EM_X86_64);
  other.add({.name = ".text", .flags = SHF_ALLOC | SHF_EXECINSTR, .data = {0x90}});
  vexa *foreign = open(other.build());
  ASSERT_NE(foreign, nullptr);
  EXPECT_TRUE(merge(foreign));
  EXPECT_TRUE(texts.empty());
}

// The fixture calls the merge function directly, so this is what ties those tests to the targets a
// link uses. The generic 64-bit vector must hold a different function.
TEST(RiscvMergeSlot, BothRiscvVectorsMergeThroughIt) {
  EXPECT_EQ(elf32_littleriscv_vec.merge_file_private, &riscv_elf_merge_file_private);
  EXPECT_EQ(elf64_littleriscv_vec.merge_file_private, &riscv_elf_merge_file_private);
  EXPECT_NE(elf64_little_vec.merge_file_private, &riscv_elf_merge_file_private);
}

// The other flag bits must be masked out before the ABI is chosen: single-float with RVC is 0x3
// and still gives "single-float". Zero is a valid value and means soft-float.
TEST(RiscvFloatAbi, Names) {
  EXPECT_STREQ(riscv_float_abi_string(0), "soft-float");
  EXPECT_STREQ(riscv_float_abi_string(EF_RISCV_FLOAT_ABI_SINGLE | EF_RISCV_RVC), "single-float");
  EXPECT_STREQ(riscv_float_abi_string(EF_RISCV_FLOAT_ABI_DOUBLE | EF_RISCV_RVE), "double-float");
  EXPECT_STREQ(riscv_float_abi_string(EF_RISCV_FLOAT_ABI_QUAD), "quad-float");
}

}  // namespace
