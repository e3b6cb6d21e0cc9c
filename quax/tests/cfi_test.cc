// Call-frame information end to end: .cfi_* directives assembled by the
// built program, .eh_frame and .debug_frame read back through the library
// with their relocations applied. Expected bytes follow the DWARF call-frame
// encodings (DWARF 4 section 6.4, the .eh_frame form of the LSB) for this
// target: code alignment 1, data alignment -4, return column 1 (ra), FDE
// pointers pc-relative signed 4 bytes (0x1b), initial instruction
// def_cfa_register sp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/reloc-contents.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "assembled_object.h"
#include "quax_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The CIE every ordinary frame of a 64-bit object starts with in .eh_frame:
// length 16, id 0, version 3, "zR", code 1, data -4, ra, augmentation size
// 1, FDE encoding 0x1b, def_cfa_register sp, one DW_CFA_nop.
const Bytes kCie = {0x10, 0, 0, 0, 0, 0, 0, 0, 3, 'z', 'R', 0, 1, 0x7c, 1, 1, 0x1b, 0x0d, 2, 0};

std::string hex(const Bytes &b) {
  std::string out;
  char buffer[4];
  for (uint8_t c : b) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

Bytes le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class CfiTest : public quax_runner::AssembledObjectTest {
 protected:
  CfiTest() : AssembledObjectTest("quax-cfi") {}

  // .eh_frame with the pc-relative start of each FDE (its R_RISCV_32_PCREL
  // field) cleared: where a throw-away placement puts the sections is not
  // this test's business.
  Bytes eh_frame(std::initializer_list<size_t> pc_begin_fields) {
    Bytes out = relocated(".eh_frame");
    for (size_t at : pc_begin_fields)
      if (at + 4 <= out.size()) std::fill(out.begin() + long(at), out.begin() + long(at) + 4, 0);
    return out;
  }
};

// A function as a compiler writes it, with .file/.loc rows as well.
TEST_F(CfiTest, CompilerStyleFunction) {
  assemble_ok(
      "\t.file \"f.c\"\n\t.text\n\t.globl f\n\t.type f, @function\nf:\n"
      "\t.file 1 \"f.c\"\n\t.loc 1 3 1\n\t.cfi_startproc\n"
      "\taddi sp,sp,-32\n\t.cfi_def_cfa_offset 32\n\tsd ra,24(sp)\n\tsd s0,16(sp)\n"
      "\t.cfi_offset 1, -8\n\t.cfi_offset 8, -16\n\taddi s0,sp,32\n\t.cfi_def_cfa 8, 0\n"
      "\t.loc 1 4 1\n\tld ra,24(sp)\n\t.cfi_restore 1\n\tld s0,16(sp)\n\t.cfi_restore 8\n"
      "\t.cfi_def_cfa 2, 32\n\taddi sp,sp,32\n\t.cfi_def_cfa_offset 0\n\tjr ra\n"
      "\t.cfi_endproc\n\t.size f, .-f\n");
  // FDE at 0x14: pc begin at 0x1c refers to .text 0.
  Bytes fde = cat({le32(0x28), le32(0x18), le32(0), le32(0x20), {0},
                   {0x44, 0x0e, 0x20, 0x48, 0x81, 0x02, 0x88, 0x04, 0x44, 0x0c, 0x08, 0x00,
                    0x44, 0xc1, 0x44, 0xc8, 0x0c, 0x02, 0x20, 0x44, 0x0e, 0x00},
                   Bytes(5, 0)});
  EXPECT_EQ(hex(eh_frame({0x1c})), hex(cat({kCie, fde})));
  EXPECT_TRUE(has_section(".debug_line"));
}

// Identical prologues share a CIE; a frame whose first instruction differs
// gets its own, written just before its FDE. Every entry but the last is
// padded to 4; the last FDE of a 64-bit object to 8.
TEST_F(CfiTest, SharedCieAndPadding) {
  const char *fn = ".cfi_startproc\nnop\n.cfi_def_cfa_offset 16\nnop\n.cfi_endproc\n";
  assemble_ok(std::string(fn) + fn +
              ".cfi_startproc\n.cfi_def_cfa_offset 16\nnop\n.cfi_endproc\n");
  Bytes eh = eh_frame({0x1c, 0x30, 0x5c});
  // CIE 20 bytes; FDE 1 and 2 of 20 bytes each (advance 4, def_cfa_offset
  // 16); the second CIE at 0x3c (def_cfa_register sp and def_cfa_offset 16,
  // padded to 4: 24 bytes); the last FDE at 0x54, padded to 8.
  Bytes body1 = {0, 0x44, 0x0e, 0x10};
  Bytes fde1 = cat({le32(0x10), le32(0x18), le32(0), le32(8), body1});
  Bytes fde2 = cat({le32(0x10), le32(0x2c), le32(0), le32(8), body1});
  Bytes cie2 = {0x14, 0, 0, 0, 0, 0, 0, 0, 3, 'z', 'R', 0, 1, 0x7c, 1, 1, 0x1b,
                0x0d, 2, 0x0e, 0x10, 0, 0, 0};
  Bytes fde3 = cat({le32(0x10), le32(0x58 - 0x3c), le32(0), le32(4),
                    {0, 0, 0, 0}});
  EXPECT_EQ(hex(eh), hex(cat({kCie, fde1, fde2, cie2, fde3})));
}

// .debug_frame alone: CIE id all ones, empty augmentation, everything padded
// to the address size, the FDE pointing at its CIE's offset with an
// address-size start and range.
TEST_F(CfiTest, DebugFrameOnly) {
  assemble_ok(".cfi_sections .debug_frame\n.cfi_startproc\nnop\n.cfi_endproc\n");
  EXPECT_FALSE(has_section(".eh_frame"));
  Bytes want_cie = {0x0c, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 3, 0, 1, 0x7c, 1, 0x0d, 2, 0};
  Bytes want_fde = cat({le32(0x14), le32(0), Bytes(8, 0), {4, 0, 0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(hex(relocated(".debug_frame")), hex(cat({want_cie, want_fde})));
}

// Instruction encodings: remember/restore state bring the CFA offset back
// for later adjust and relative-offset directives; escapes go out as bytes;
// register numbers at or above 64 take the extended forms.
TEST_F(CfiTest, InstructionEncodings) {
  assemble_ok(
      ".cfi_startproc simple\n.cfi_def_cfa_offset 32\n.cfi_remember_state\n"
      ".cfi_adjust_cfa_offset 16\n.cfi_rel_offset s0, 8\n.cfi_restore_state\n"
      ".cfi_adjust_cfa_offset 16\n.cfi_rel_offset s0, 8\n.cfi_escape 0x2e, 0x10\n"
      ".cfi_offset 70, 8\n.cfi_restore 70\n.cfi_undefined ra\n.cfi_same_value s1\n"
      ".cfi_register ra, t0\n.cfi_def_cfa sp, -8\n.cfi_val_offset s2, -12\n"
      ".cfi_window_save\nnop\n.cfi_endproc\n");
  Bytes eh = relocated(".eh_frame");
  // The simple frame's CIE holds no instruction at all; everything up to the
  // first remember state is in it.
  Bytes cie = {0x10, 0, 0, 0, 0, 0, 0, 0, 3, 'z', 'R', 0, 1, 0x7c, 1, 1, 0x1b, 0x0e, 0x20, 0};
  ASSERT_GE(eh.size(), cie.size() + 17);
  EXPECT_EQ(Bytes(eh.begin(), eh.begin() + long(cie.size())), cie);
  Bytes program = {0x0a, 0x0e, 0x30, 0x88, 0x0a, 0x0b, 0x0e, 0x30, 0x88, 0x0a, 0x2e, 0x10,
                   0x11, 70, 0x7e, 0x06, 70, 0x07, 1, 0x08, 9, 0x09, 1, 5,
                   0x12, 2, 0x02, 0x14, 18, 3, 0x2d};
  // The offset of 8 for reg 70 is factored to -2: DW_CFA_offset_extended_sf.
  // val_offset -12 factors to 3.
  size_t fde_program = cie.size() + 4 + 4 + 4 + 4 + 1;
  ASSERT_GE(eh.size(), fde_program + program.size());
  EXPECT_EQ(Bytes(eh.begin() + long(fde_program), eh.begin() + long(fde_program + program.size())),
            program);
}

// Personality and LSDA: the augmentation letters and sizes of the CIE, the
// LSDA pointer of the FDE.
TEST_F(CfiTest, PersonalityAndLsda) {
  assemble_ok(".cfi_startproc\n.cfi_personality 0x9b, DW.ref.p\nnop\n.cfi_endproc\n");
  Bytes eh = relocated(".eh_frame");
  ASSERT_GE(eh.size(), 24u);
  EXPECT_EQ(std::string(eh.begin() + 9, eh.begin() + 13), std::string("zPR\0", 4));
  EXPECT_EQ(eh[16], 6) << "augmentation size";
  EXPECT_EQ(eh[17], 0x9b);
  assemble_ok(".cfi_startproc\n.cfi_personality 0x9b, p\n.cfi_lsda 0x1b, l\nnop\n.cfi_endproc\n"
              "l: .4byte 0\n");
  eh = relocated(".eh_frame");
  ASSERT_GE(eh.size(), 24u);
  EXPECT_EQ(std::string(eh.begin() + 9, eh.begin() + 14), std::string("zPLR\0", 5));
  EXPECT_EQ(eh[17], 7) << "augmentation size";
}

// The CIE version follows --gdwarf-cie-version; version 4 states the
// object's own address size.
TEST_F(CfiTest, CieVersions) {
  assemble_ok(".cfi_startproc\nnop\n.cfi_endproc\n",
              {"--gdwarf-cie-version=4", "-march=rv32i", "-mabi=ilp32"});
  Bytes eh = relocated(".eh_frame");
  ASSERT_GE(eh.size(), 14u);
  EXPECT_EQ(eh[8], 4);
  EXPECT_EQ(eh[12], 4) << "address size";
  EXPECT_EQ(eh[13], 0) << "segment selector size";
  assemble_ok(".cfi_startproc\nnop\n.cfi_endproc\n", {"--gdwarf-cie-version=1"});
  eh = relocated(".eh_frame");
  ASSERT_GE(eh.size(), 16u);
  EXPECT_EQ(eh[8], 1);
  EXPECT_EQ(eh[14], 1) << "return column as one byte";
}

// An advance across a fragment boundary (a call the linker may shrink) goes
// through a sized advance fragment: after relaxation an 8-byte step is one
// advance_loc byte.
TEST_F(CfiTest, AdvanceAcrossFragments) {
  assemble_ok(".cfi_startproc\ncall g\n.cfi_def_cfa_offset 16\nnop\n.cfi_endproc\n");
  Bytes eh = relocated(".eh_frame");
  ASSERT_GE(eh.size(), 20u + 17 + 3);
  EXPECT_EQ(eh[20 + 17], 0x48);
  EXPECT_EQ(eh[20 + 18], 0x0e);
  EXPECT_EQ(eh[20 + 19], 0x10);
  // Same fragment, 0x40 bytes: advance_loc1.
  std::string nops;
  for (int i = 0; i < 16; ++i) nops += "nop\n";
  assemble_ok(".cfi_startproc\n" + nops + ".cfi_def_cfa_offset 16\n.cfi_endproc\n");
  eh = relocated(".eh_frame");
  ASSERT_GE(eh.size(), 20u + 19);
  EXPECT_EQ(eh[20 + 17], 0x02);
  EXPECT_EQ(eh[20 + 18], 0x40);
}

// An advance that turns out to be zero is dropped with its opcode, and so
// are its relocations: none may land on the bytes that follow. A listing
// starts a fragment at every line, so there consecutive directives with no
// code between them must give the same frame as without one.
TEST_F(CfiTest, ZeroAdvancesLeaveNothingBehind) {
  const std::string plain = ".cfi_startproc\nnop\n.cfi_offset ra,-8\n.cfi_offset s0,-16\nnop\n.cfi_endproc\n";
  assemble_ok(plain);
  const Bytes want = eh_frame({0x1c});
  const uint32_t want_relocs = vexa_find_section_named(object_, ".eh_frame")->num_relocs;
  ASSERT_EQ(hex(Bytes(want.begin() + 0x25, want.begin() + 0x2a)), "4481028804");

  const std::string listing = dir_ / "t.lst";
  const struct {
    std::string source;
    std::vector<std::string> options;
  } cases[] = {
      // A space whose size is known only at the end, and is 0.
      {".cfi_startproc\nnop\n.cfi_offset ra,-8\n.space n\n.cfi_offset s0,-16\nnop\n.cfi_endproc\nn = 0\n", {}},
      {plain, {"-al=" + listing}},
      {plain, {"-alh=" + listing, "-g"}},
  };
  for (const auto &c : cases) {
    assemble_ok(c.source, c.options);
    if (object_ == nullptr) continue;
    EXPECT_EQ(hex(eh_frame({0x1c})), hex(want)) << c.source << c.options.size();
    // With a listing the advance over the first nop crosses fragments, so
    // it is left to the linker through a relocation pair.
    vexa_section *eh = vexa_find_section_named(object_, ".eh_frame");
    ASSERT_NE(eh, nullptr) << c.source;
    EXPECT_EQ(eh->num_relocs, want_relocs + (c.options.empty() ? 0 : 2)) << c.source;
  }

  // A frame left open at the end: its one message, with a listing too.
  for (const char *option : {"-al", "-as"}) {
    run(".cfi_startproc\n.cfi_offset ra,-8\n.cfi_offset s0,-16\n", {std::string(option) + "=" + listing});
    EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s: Error: open CFI at the end of file; missing .cfi_endproc directive\n");
    EXPECT_EQ(status_, 1);
  }
}

// Readers expect each relocation section by offset. The pairs of advances
// over relaxable code are made after the frame's other fields, and .reloc
// requests come in source order; a pair at one offset keeps its order.
TEST_F(CfiTest, RelocationsAreWrittenByOffset) {
  const struct {
    const char *source, *section;
    std::vector<std::pair<uint64_t, std::string>> want;
  } cases[] = {
      {".cfi_startproc\ncall g\n.cfi_def_cfa_offset 16\ncall g\n.cfi_def_cfa_offset 32\nret\n"
       ".cfi_endproc\ng:\n.cfi_startproc\nnop\n.cfi_endproc\n",
       ".eh_frame",
       {{0x1c, "R_RISCV_32_PCREL"}, {0x20, "R_RISCV_ADD32"}, {0x20, "R_RISCV_SUB32"},
        {0x25, "R_RISCV_SET6"}, {0x25, "R_RISCV_SUB6"}, {0x28, "R_RISCV_SET6"}, {0x28, "R_RISCV_SUB6"},
        {0x34, "R_RISCV_32_PCREL"}, {0x38, "R_RISCV_ADD32"}, {0x38, "R_RISCV_SUB32"}}},
      {".data\nx: .word 0\n.word y\ny: .word 0\n.reloc y, R_RISCV_32, x\n.reloc x, R_RISCV_32, y\n",
       ".data",
       {{0, "R_RISCV_32"}, {4, "R_RISCV_32"}, {8, "R_RISCV_32"}}},
  };
  for (const auto &c : cases) {
    assemble_ok(c.source);
    EXPECT_EQ(relocations(c.section), c.want) << c.source;
  }
}

TEST_F(CfiTest, DirectiveErrors) {
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {".cfi_def_cfa_offset 16\n", "CFI instruction used without previous .cfi_startproc"},
      {".cfi_endproc\n", ".cfi_endproc without corresponding .cfi_startproc"},
      {".cfi_startproc\n.cfi_startproc\n.cfi_endproc\n",
       "previous CFI entry not closed (missing .cfi_endproc)"},
      {".cfi_startproc\n.cfi_offset ra, -6\n.cfi_endproc\n",
       "register save offset not a multiple of 4"},
      {".cfi_startproc\n.cfi_restore_state\n.cfi_endproc\n",
       "CFI state restore without previous remember"},
      {".cfi_startproc\n.cfi_personality 0x30, p\n.cfi_endproc\n",
       "invalid or unsupported encoding in .cfi_personality"},
      {".cfi_startproc\n.cfi_lsda 0x1b\n.cfi_endproc\n",
       ".cfi_lsda requires encoding and symbol arguments"},
      {".cfi_startproc\n.cfi_personality 0x1b, 4\n.cfi_endproc\n",
       "wrong second argument to .cfi_personality"},
      {".cfi_startproc\n.cfi_def_cfa sp\n.cfi_endproc\n", "missing separator"},
      {".cfi_startproc\n.cfi_fde_data\n.cfi_endproc\n",
       ".cfi_fde_data is not supported for this target"},
      {".cfi_startproc\n.cfi_inline_lsda\n.cfi_endproc\n",
       ".cfi_inline_lsda is not supported for this target"},
      {".cfi_startproc\nnop\n", "open CFI at the end of file; missing .cfi_endproc directive"},
      {".cfi_sections .debug_frame\n.cfi_startproc\n.cfi_endproc\n.cfi_sections .eh_frame\n",
       "inconsistent uses of .cfi_sections"},
  };
  for (const Case &c : cases) {
    run(c.source, {});
    EXPECT_EQ(status_, 1) << c.source;
    EXPECT_NE(err_.find("Error: " + c.message + "\n"), std::string::npos) << c.source << err_;
  }
  // Switching to .debug_frame alone after a frame went to .eh_frame is
  // accepted.
  assemble_ok(".cfi_startproc\n.cfi_endproc\n.cfi_sections .debug_frame\n"
              ".cfi_startproc\n.cfi_endproc\n");
  EXPECT_TRUE(has_section(".debug_frame"));
  EXPECT_TRUE(has_section(".eh_frame"));
}

// Hand-written .eh_frame: after a CIE of version 1 without augmentation, a
// DW_CFA_advance_loc4 whose operand is a label difference is shortened to
// the smallest advance; other sections and the traditional format keep it.
TEST_F(CfiTest, HandWrittenAdvanceShortened) {
  auto source = [](const char *section, const char *distance) {
    return std::string(".text\na: nop\n.skip ") + distance + "\nb: nop\n.section " + section +
           ",\"a\"\n.4byte 1f-0f\n0: .4byte 0\n.byte 1, 0, 1, 0x7c, 1\n1:\n"
           ".4byte 3f-2f\n2: .4byte 2b-0b\n.4byte a\n.4byte 0\n.byte 4\n.4byte b-a\n3:\n";
  };
  struct Case {
    const char *section;
    const char *distance;
    std::vector<std::string> options;
    Bytes advance;
  } cases[] = {
      {".eh_frame", "4", {}, {0x48}},
      {".eh_frame", "0x1230", {}, {0x03, 0x34, 0x12}},
      {".eh_frame", "0x1230", {"--traditional-format"}, {0x04, 0x34, 0x12, 0, 0}},
      {".eh_frame_hdr", "4", {}, {0x04, 8, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    assemble_ok(source(c.section, c.distance), c.options);
    Bytes bytes = relocated(c.section);
    // CIE of 13 bytes, then the FDE's length, CIE pointer, start and range.
    size_t at = 13 + 16;
    ASSERT_GE(bytes.size(), at + c.advance.size()) << c.section << c.distance;
    EXPECT_EQ(hex(Bytes(bytes.begin() + long(at), bytes.end())), hex(c.advance))
        << c.section << " " << c.distance;
  }
}

}  // namespace

namespace {

// An FDE's augmentation length written byte by byte: the tenth byte of a
// LEB128 still carries bit 63, so a length of 2^63 makes every byte after it
// augmentation data, and the advance that follows is left as written.
TEST_F(CfiTest, HandWrittenAugmentationLengthOfTenBytes) {
  auto source = [](const char *length) {
    return std::string(".text\na: nop\n.skip 4\nb: nop\n.section .eh_frame,\"a\"\n"
                       ".4byte 1f-0f\n0: .4byte 0\n.byte 1, 'z', 0, 1, 0x7c, 1, 0\n1:\n"
                       ".4byte 3f-2f\n2: .4byte 2b-0b\n.4byte a\n.4byte 0\n.byte ") +
           length + "\n.byte 4\n.4byte b-a\n3:\n";
  };
  struct Case {
    const char *length;
    size_t length_bytes;
    Bytes advance;
  } cases[] = {
      {"0", 1, {0x48}},
      {"0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01", 10, {0x04, 8, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    assemble_ok(source(c.length));
    Bytes bytes = relocated(".eh_frame");
    // CIE of 15 bytes, then the FDE's length, CIE pointer, start and range,
    // and the augmentation length.
    size_t at = 15 + 16 + c.length_bytes;
    ASSERT_GE(bytes.size(), at + c.advance.size()) << c.length;
    EXPECT_EQ(hex(Bytes(bytes.begin() + long(at), bytes.end())), hex(c.advance)) << c.length;
  }
}

}  // namespace
