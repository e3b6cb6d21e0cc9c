// The RISC-V printer fed with byte sequences: printed text, returned length
// and the instruction facts it reports.

#include "dis_fixture.h"

#include <vexa/section.h>
#include <vexa/symbol.h>

namespace {

// Feeds hand-assembled RISC-V encodings to the printer and compares the exact text, the returned
// length and the facts left in `info`. `le16` and `le32` turn an encoding value into little-endian
// octets and `join` strings several together; the fixture's `decode` then prints one instruction
// and `decode_all` a run of them. The printer carries option settings and upper parts from lui and
// auipc from one call to the next, so the order of calls inside a test matters, and
// `disasm_release_target` clears that private block between unrelated sequences. The last tests
// skip the fixture and check CSR names by class and the option help directly.
std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The octets 13 05 a0 00 form the word 0x00a00513: opcode 0x13 (addi), rd field 10 (a0), rs1 field
// 0 and immediate 0x00a. Adding 10 to the zero register is what the li alias stands for, so one
// word has two correct spellings.
TEST_F(PrinterTest, AliasAndCanonicalSpellings) {
  decoded d = decode({0x13, 0x05, 0xa0, 0x00});
  EXPECT_EQ(d.text, "li\ta0,10");
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(info.insn_kind, DISASM_NON_BRANCH);

  info.option_text = "no-aliases";
  d = decode({0x13, 0x05, 0xa0, 0x00});
  EXPECT_EQ(d.text, "addi\ta0,zero,10");
  EXPECT_EQ(info.option_text, nullptr) << "the -M text is applied once and cleared";

  // The previous decode cleared the text, so it has to be set again here. Both words of the
  // comma-separated list take effect in the same call.
  info.option_text = "numeric,no-aliases";
  d = decode({0x13, 0x05, 0xa0, 0x00});
  EXPECT_EQ(d.text, "addi\tx10,x0,10");
  EXPECT_EQ(d.length, 4);
  EXPECT_TRUE(captured_diagnostics().empty());
}

TEST_F(PrinterTest, OptionStateHoldsUntilTheNextOptionText) {
  info.option_text = "numeric";
  EXPECT_EQ(decode({0x13, 0x05, 0xa0, 0x00}).text, "li\tx10,10");
  // No new text: the numeric names stay.
  EXPECT_EQ(decode({0x13, 0x05, 0xa0, 0x00}).text, "li\tx10,10");
  // A new text resets to ABI names and aliases before applying its words.
  info.option_text = "no-aliases";
  EXPECT_EQ(decode({0x13, 0x05, 0xa0, 0x00}).text, "addi\ta0,zero,10");
}

TEST_F(PrinterTest, CompressedReturn) {
  // Octets 82 80 are the halfword 0x8082: bits 11:7 hold 1 (ra) and bits 6:2 hold 0, a jump
  // through ra with no second register, which is a return.
  decoded d = decode({0x82, 0x80});
  EXPECT_EQ(d.text, "ret");
  EXPECT_EQ(d.length, 2);
  EXPECT_EQ(info.insn_kind, DISASM_BRANCH);
  EXPECT_EQ(info.group_octets, 2);
  EXPECT_EQ(info.row_octets, 8);
  EXPECT_EQ(info.display_order, DISASM_ORDER_LITTLE);
  EXPECT_EQ(info.insn_facts_valid, 1);

  info.option_text = "no-aliases";
  EXPECT_EQ(decode({0x82, 0x80}).text, "c.jr\tra");
}

TEST_F(PrinterTest, AuipcAddiAnnotatesTheAddressOnce) {
  // The auipc at 0x1000 gives a0 the value 0x1000 + 0x1000 = 0x2000, so the first addi lands on
  // 0x2000 + 16 = 0x2010. The second addi has the same base register and would get an annotation
  // too if the remembered value were not dropped after use.
  std::vector<std::string> lines = decode_all(
      {0x17, 0x15, 0x00, 0x00, 0x13, 0x05, 0x05, 0x01, 0x13, 0x05, 0x55, 0x00}, 0x1000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "auipc\ta0,0x1");
  EXPECT_EQ(lines[1], "addi\ta0,a0,16 # 0x0000000000002010");
  // The upper part was used up by the first addi.
  EXPECT_EQ(lines[2], "addi\ta0,a0,5");
}

TEST_F(PrinterTest, AnnotationSetsBranchTarget) {
  decode_all({0x17, 0x15, 0x00, 0x00, 0x13, 0x05, 0x05, 0x01}, 0x1000);
  // `info` still describes the last instruction printed, so the address shown in the addi's
  // annotation can be read back from it after the run.
  EXPECT_EQ(info.branch_target, 0x2010u);
}

TEST_F(PrinterTest, CsrNamesFollowThePrivilegedSpec) {
  // The word is 0x0435a573, with the CSR number 0x043 in its top twelve bits. Class 1 (1.9.1)
  // calls that number ubadaddr, the later classes utval, so this word shows which class is in
  // force.
  decoded d = decode({0x73, 0xa5, 0x35, 0x04});
  EXPECT_EQ(d.text, "csrrs\ta0,utval,a1");
  EXPECT_EQ(d.length, 4);
  // The class is settled only when a CSR has to be named: OptionDiagnostics finds it still 0 after
  // printing an addi.
  EXPECT_EQ(riscv_dis_priv_spec, 3u) << "the newest class is chosen on first use";

  info.option_text = "priv-spec=1.9.1";
  EXPECT_EQ(decode({0x73, 0xa5, 0x35, 0x04}).text, "csrrs\ta0,ubadaddr,a1");
  info.option_text = "priv-spec=1.10";
  EXPECT_EQ(decode({0x73, 0xa5, 0x35, 0x04}).text, "csrrs\ta0,utval,a1");

  // A number without a name prints in hexadecimal.
  EXPECT_EQ(decode(le32(0x7c05a573)).text, "csrrs\ta0,0x7c0,a1");
  // csrrs with rs1 zero is the csrr alias.
  EXPECT_EQ(decode(le32(0xc0002573)).text, "rdcycle\ta0");
  // Reading CSR 0xc00 has an alias of its own, rdcycle, while 0x300 has none and falls to the
  // general csrr form with the CSR's name as operand.
  EXPECT_EQ(decode(le32(0x30002573)).text, "csrr\ta0,mstatus");
}

TEST_F(PrinterTest, LengthsOfTwoFourSixAndEightOctets) {
  // 0x1f has its five low bits set and bit 5 clear, which announces 48 bits. The octets are shown
  // as one little-endian number, 0x04030201001f, printed without its leading zero.
  decoded d = decode({0x1f, 0x00, 0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(d.text, "0x4030201001f");
  EXPECT_EQ(d.length, 6);
  EXPECT_EQ(info.group_octets, 2);
  EXPECT_EQ(info.insn_kind, DISASM_NOT_INSN);

  // 0x3f has six low ones and bit 6 clear, which announces 64 bits. Eight octets are grouped by 4,
  // where the six above were grouped by 2.
  d = decode({0x3f, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  EXPECT_EQ(d.text, "0x60504030201003f");
  EXPECT_EQ(d.length, 8);
  EXPECT_EQ(info.group_octets, 4);

  // Seven low ones: an encoding of 80 bits or more, stepped over by 2.
  d = decode({0x7f, 0x00, 0x11, 0x22});
  // Only 7f 00 is shown, as 0x007f without leading zeros; 11 22 is left for the next call, two
  // octets further on.
  EXPECT_EQ(d.text, "0x7f");
  EXPECT_EQ(d.length, 2);

  // A 4-octet word of a custom opcode matches no row.
  d = decode({0x0b, 0x10, 0x00, 0x80});
  EXPECT_EQ(d.text, "0x8000100b");
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(info.insn_kind, DISASM_NOT_INSN);
  EXPECT_EQ(info.group_octets, 4);
}

TEST_F(PrinterTest, CutInstructionShowsOnlyTheParcelsRead) {
  // The first half of li a0,10: never decoded as an instruction whose
  // missing half is zero (that would be li a0,0).
  decoded d = decode({0x13, 0x05});
  EXPECT_EQ(d.text, "0x513");
  EXPECT_EQ(d.length, 2);
  EXPECT_EQ(info.insn_kind, DISASM_NOT_INSN);
  EXPECT_EQ(info.group_octets, 2);

  // A 6-octet encoding with two of its three parcels readable.
  d = decode({0x1f, 0x00, 0x01, 0x02});
  // The parcels read are 0x001f and 0x0201, which combine to 0x0201001f. The length is the 4
  // octets read, not the 6 announced, so a caller stepping by it never passes the end of the data.
  EXPECT_EQ(d.text, "0x201001f");
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(info.group_octets, 2);

  // The stop address cuts an instruction as the buffer's end does.
  info.stop_address = 0x1002;
  // All four octets lie in the buffer, but a stop at 0x1002 leaves only 97 07, the parcel 0x0797.
  d = decode({0x97, 0x07, 0x10, 0x00}, 0x1000);
  EXPECT_EQ(d.text, "0x797");
  EXPECT_EQ(d.length, 2);
}

TEST_F(PrinterTest, CutInsideAParcelShowsTheOctetsRead) {
  // Half a parcel is read as it stands and its octets grouped one by one,
  // never reported as out of bounds while it lies in the buffer.
  struct Case {
    std::vector<uint8_t> bytes;
    // 0 sets no stop, so those rows are read to the end of the buffer even though they are decoded
    // at 0x1000.
    uint64_t stop;
    const char *text;
    // The octets actually read: the buffer's size or `stop` minus 0x1000, whichever is smaller.
    // Four octets with a stop at 0x1003 give 3.
    int32_t length;
  };
  const Case cases[] = {
      {{0x97}, 0, "0x97", 1},
      {{0x97, 0x07, 0x10}, 0, "0x100797", 3},
      {{0x97, 0x07, 0x10, 0x00}, 0x1001, "0x97", 1},
      {{0x97, 0x07, 0x10, 0x00}, 0x1003, "0x100797", 3},
      {{0x01}, 0, "0x1", 1},
      {{0x1f, 0x00, 0x01, 0x02, 0x03}, 0, "0x30201001f", 5},
  };
  for (const Case &c : cases) {
    // Set for each row, zero included, so that the stop of one row does not carry over into the
    // next.
    info.stop_address = c.stop;
    decoded d = decode(c.bytes, 0x1000);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, c.length) << c.text;
    EXPECT_EQ(info.insn_kind, DISASM_NOT_INSN) << c.text;
    EXPECT_EQ(info.group_octets, 1) << c.text;
  }
}

TEST_F(PrinterTest, UnreadableInstructionIsAnError) {
  decoded d = decode({}, 0x1000);
  EXPECT_EQ(d.length, -1);
  // The message goes out through the same printing path as instruction text, so it is captured in
  // `d.text`, trailing newline included.
  EXPECT_EQ(d.text, "Address 0x0000000000001000 is out of bounds.\n");
  EXPECT_EQ(info.printer_private, nullptr) << "nothing was read, nothing was set up";
}

TEST_F(PrinterTest, StopAddressEndsReading) {
  std::vector<uint8_t> bytes = {0x13, 0x05, 0xa0, 0x00, 0x82, 0x80};
  // The stop address is exclusive: the li at 0 to 3 is printed whole, while the ret at 4 is not
  // read although its octets are in the buffer.
  info.stop_address = 0x4;
  EXPECT_EQ(decode(bytes).text, "li\ta0,10");
  // The direct call below prints into `out` without going through `decode`, so the li text has to
  // be removed first for the comparison to see the error message alone.
  out.clear();
  EXPECT_EQ(riscv_print_insn(4, &info), -1);
  EXPECT_EQ(out, "Address 0x0000000000000004 is out of bounds.\n");
}

TEST_F(PrinterTest, JumpsAndBranchesPrintTargets) {
  // jal ra,+16 at 0x100: the general row comes before the jal a alias.
  decoded d = decode(le32(0x010000ef), 0x100);
  EXPECT_EQ(d.text, "jal\tra,0x0000000000000110");
  // The destination register decides the kind: with ra the return address is kept and the jump is
  // a call, with zero (below) it is thrown away and the jump is a plain branch.
  EXPECT_EQ(info.insn_kind, DISASM_CALL);
  EXPECT_EQ(info.branch_target, 0x110u);

  // jal zero is the j alias.
  d = decode(le32(0x0100006f), 0x100);
  EXPECT_EQ(d.text, "j\t0x0000000000000110");
  EXPECT_EQ(info.insn_kind, DISASM_BRANCH);

  // beq a0,a1,-8 at 0x200.
  d = decode(le32(0xfeb50ce3), 0x200);
  EXPECT_EQ(d.text, "beq\ta0,a1,0x00000000000001f8");
  EXPECT_EQ(info.insn_kind, DISASM_COND_BRANCH);
  EXPECT_EQ(info.branch_target, 0x1f8u);

  // c.beqz s0,+8 (0xc401) and c.j -2 (0xbffd) at 0x40.
  EXPECT_EQ(decode(le16(0xc401), 0x40).text, "beqz\ts0,0x0000000000000048");
  // Compressed jumps print under the base mnemonic with an absolute target: 0x40 + 8 = 0x48 above
  // and 0x40 - 2 = 0x3e here.
  EXPECT_EQ(decode(le16(0xbffd), 0x40).text, "j\t0x000000000000003e");
}

// One bit pattern has two meanings: 0x2085 is c.jal with offset 0x60 on RV32 and c.addiw adding 1
// to ra on RV64. 0x2081 is the RV64 form with immediate 0, which prints as the sext.w alias.
TEST_F(PrinterTest, CompressedJalDependsOnTheWordSize) {
  info.machine = DISASM_MACH_RISCV32;
  decoded d = decode(le16(0x2085));
  EXPECT_EQ(d.text, "jal\t0x0000000000000060");
  EXPECT_EQ(info.insn_kind, DISASM_CALL);
  info.machine = DISASM_MACH_RISCV64;
  EXPECT_EQ(decode(le16(0x2085)).text, "addiw\tra,ra,1");
  EXPECT_EQ(decode(le16(0x2081)).text, "sext.w\tra,ra");
}

TEST_F(PrinterTest, WordSizeComesFromTheOwnerOnlyForElf) {
  const std::vector<uint8_t> ld = le32(0x0005b503); // ld a0,0(a1)
  // Machine 0 names no word size, so the printer has to work it out from the section's owner, and
  // ld, an RV64 load, shows the result.
  info.machine = 0;
  EXPECT_EQ(decode(ld).text, "0x5b503") << "no machine and no section: no RV64 rows";

  // A zero-filled section is enough; none of its fields is set, and the word size comes from the
  // owner's class in `info`.
  vexa_section section{};
  info.current_section = &section;
  info.object_flavour = DISASM_FLAVOUR_ELF;
  // In ELF, class 2 is a 64-bit file and class 1 a 32-bit one.
  info.owner_elf_class = 2;
  EXPECT_EQ(decode(ld).text, "ld\ta0,0(a1)");
  EXPECT_EQ(info.access_size, 8);
  EXPECT_EQ(info.insn_kind, DISASM_DATA_REF);

  info.owner_elf_class = 1;
  EXPECT_EQ(decode(ld).text, "0x5b503");
  // A file of another flavour has no class byte: its stray value is ignored
  // and the word size is 32.
  info.object_flavour = 0;
  info.owner_elf_class = 2;
  EXPECT_EQ(decode(ld).text, "0x5b503");
  // A rejected ld alone would not tell a 32-bit choice from no choice at all. Reading 0x2085 as
  // c.jal, the RV32 meaning, settles it.
  EXPECT_EQ(decode(le16(0x2085)).text, "jal\t0x0000000000000060");
}

TEST_F(PrinterTest, OptionDiagnostics) {
  // 1.9 is only the beginning of the known name 1.9.1, so its rejection shows that names are
  // compared whole.
  info.option_text = "priv-spec=1.9";
  decode({0x13, 0x05, 0xa0, 0x00});
  ASSERT_EQ(captured_diagnostics().size(), 1u);
  EXPECT_EQ(captured_diagnostics()[0], "unknown privilege spec set by priv-spec=1.9");
  EXPECT_EQ(riscv_dis_priv_spec, 0u) << "an unknown name leaves the class as it was";

  captured_diagnostics().clear();
  info.option_text = "foo=bar";
  decode({0x13, 0x05, 0xa0, 0x00});
  ASSERT_EQ(captured_diagnostics().size(), 1u);
  EXPECT_EQ(captured_diagnostics()[0], "unrecognized disassembler option: foo");

  captured_diagnostics().clear();
  // An '=' with nothing on one side makes the word malformed, and it is reported as written,
  // whereas foo=bar above splits and reports only its key. All three words are reported, so one
  // bad word does not end the scan.
  info.option_text = "=x,y=,bogus";
  decode({0x13, 0x05, 0xa0, 0x00});
  ASSERT_EQ(captured_diagnostics().size(), 3u);
  EXPECT_EQ(captured_diagnostics()[0], "unrecognized disassembler option with '=': =x");
  EXPECT_EQ(captured_diagnostics()[1], "unrecognized disassembler option with '=': y=");
  EXPECT_EQ(captured_diagnostics()[2], "unrecognized disassembler option: bogus");

  captured_diagnostics().clear();
  // The empty word between the two commas gets its own report, and the numeric after it still
  // applies, as x10 and x0 show.
  info.option_text = "no-aliases,,numeric";
  EXPECT_EQ(decode({0x13, 0x05, 0xa0, 0x00}).text, "addi\tx10,x0,10");
  ASSERT_EQ(captured_diagnostics().size(), 1u);
  EXPECT_EQ(captured_diagnostics()[0], "unrecognized disassembler option: ");
}

// lui a0,0x12345 leaves 0x12345000, and the load adds 8. In the second pair bit 31 of the upper
// part is set, so it is sign-extended to 0xfffffffffffff000 before the -1 gives
// 0xffffffffffffefff.
TEST_F(PrinterTest, UpperPartsAnnotateLoadsAndAddis) {
  std::vector<std::string> lines = decode_all(join({le32(0x12345537), le32(0x00852583)}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "lui\ta0,0x12345");
  EXPECT_EQ(lines[1], "lw\ta1,8(a0) # 0x0000000012345008");
  EXPECT_EQ(info.access_size, 4);

  // Drops what the first pair left behind, so the second run starts with no remembered registers.
  disasm_release_target(&info);
  lines = decode_all(join({le32(0xfffff7b7), le32(0xfff78793)}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "lui\ta5,0xfffff");
  EXPECT_EQ(lines[1], "addi\ta5,a5,-1 # 0xffffffffffffefff");
}

// The immediate 0x10 counts units of 4096, so a5 holds 0x10000 and the addi reaches 0x10004. The
// 2-octet lui also puts the 4-octet addi at offset 2, so `decode_all` has to step by the returned
// length.
TEST_F(PrinterTest, CompressedLuiFeedsAFollowingAddi) {
  std::vector<std::string> lines = decode_all(join({le16(0x67c1), le32(0x00478793)}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "lui\ta5,0x10");
  EXPECT_EQ(lines[1], "addi\ta5,a5,4 # 0x0000000000010004");
}

TEST_F(PrinterTest, ThreadPointerAndZeroBasesAnnotateTheOffset) {
  // The value of tp is not known here, so the base counts as 0 and the annotation is the offset
  // itself.
  EXPECT_EQ(decode(le32(0x00822503)).text, "lw\ta0,8(tp) # 0x0000000000000008");
  EXPECT_EQ(decode(le32(0x00802503)).text, "lw\ta0,8(zero) # 0x0000000000000008");
  // An ordinary base register without a remembered upper part: no annotation.
  EXPECT_EQ(decode(le32(0x0085a503)).text, "lw\ta0,8(a1)");
}

TEST_F(PrinterTest, GlobalPointerAnnotation) {
  const std::vector<uint8_t> addi = le32(0xfe018513); // addi a0,gp,-32
  EXPECT_EQ(decode(addi).text, "addi\ta0,gp,-32");
  // The first decode set up the private block while no symbols were given. Releasing it makes the
  // next decode set up a new one with the symbol table in place.
  disasm_release_target(&info);

  vexa_section data{};
  data.address = 0x10000;
  vexa_symbol other{};
  other.name = "main";
  other.section = &data;
  vexa_symbol gp{};
  gp.name = "__global_pointer$";
  // Symbol values are relative to their section, so gp is 0x10000 + 0x800 = 0x10800 and the addi
  // gives 0x10800 - 32 = 0x107e0.
  gp.value = 0x800;
  gp.section = &data;
  // The unrelated symbol stands first, so the search has to compare names and go past it.
  vexa_symbol *symbols[] = {&other, &gp};
  info.sorted_symbols = symbols;
  info.sorted_count = 2;
  EXPECT_EQ(decode(addi).text, "addi\ta0,gp,-32 # 0x00000000000107e0");
}

TEST_F(PrinterTest, JalrTracksTheBaseAfterTheOffset) {
  // auipc ra,0x1 at 0x1000, then jalr -4(ra): the high part is used by the offset.
  std::vector<std::string> lines = decode_all(join({le32(0x00001097), le32(0xffc080e7)}), 0x1000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "auipc\tra,0x1");
  // The auipc gives 0x1000 + 0x1000 = 0x2000, less 4. Here ra is both base and destination, so the
  // old value must be used for the annotation before the jump counts as overwriting it; the text
  // leaves out the destination because it is ra.
  EXPECT_EQ(lines[1], "jalr\t-4(ra) # 0x0000000000001ffc");
  EXPECT_EQ(info.insn_kind, DISASM_CALL);
}

TEST_F(PrinterTest, UnknownFieldValuesPrintUnknown) {
  // fadd.d fa0,fa1,fa2 with rounding-mode field 5.
  EXPECT_EQ(decode(le32(0x02c5d553)).text, "fadd.d\tfa0,fa1,fa2,unknown");
  // fadd.d with the dynamic mode takes the row without m.
  EXPECT_EQ(decode(le32(0x02c5f553)).text, "fadd.d\tfa0,fa1,fa2");
  EXPECT_EQ(decode(le32(0x02c58553)).text, "fadd.d\tfa0,fa1,fa2,rne");
  // fence with an empty predecessor set.
  EXPECT_EQ(decode(le32(0x0010000f)).text, "fence\tunknown,w");
  // Each set is four bits, i o r w from high to low. 0xff fills both sets and prints as the bare
  // fence; 0x33 selects r and w in each, so the sets are written out.
  EXPECT_EQ(decode(le32(0x0ff0000f)).text, "fence");
  EXPECT_EQ(decode(le32(0x0330000f)).text, "fence\trw,rw");
}

TEST_F(PrinterTest, ZeroOffsetLetterPrintsOnlyAtTheEnd) {
  // Atomics have no offset field, so the address is printed as (a1) and not 0(a1), both as the
  // second operand here and as the third below.
  EXPECT_EQ(decode(le32(0x1005a52f)).text, "lr.w\ta0,(a1)");
  EXPECT_EQ(decode(le32(0x08c5a52f)).text, "amoswap.w\ta0,a2,(a1)");
}

TEST_F(PrinterTest, CompressedForms) {
  // Bit 12 is set and bits 6:2 hold 1, giving the six-bit immediate 100001, which is -31. rd is 0,
  // so the word does nothing but is not the plain nop, 0x0001.
  EXPECT_EQ(decode(le16(0x1005)).text, "c.nop\t-31");
  EXPECT_EQ(decode(le16(0x0000)).text, "unimp");
  EXPECT_EQ(decode(le16(0x0001)).text, "nop");
  EXPECT_EQ(decode(le16(0x9002)).text, "ebreak");
  // Both three-bit register fields hold 2; these short fields count from x8, so 2 means x10, a0.
  EXPECT_EQ(decode(le16(0x4108)).text, "lw\ta0,0(a0)");
  EXPECT_EQ(info.access_size, 4);
  EXPECT_EQ(decode(le16(0x1141)).text, "addi\tsp,sp,-16");
  // c.addi and c.addi16sp give the same text when aliases are on. The canonical spellings below
  // show that the two words matched different rows.
  EXPECT_EQ(decode(le16(0x717d)).text, "addi\tsp,sp,-16");
  EXPECT_EQ(decode(le16(0x0028)).text, "addi\ta0,sp,8");
  EXPECT_EQ(decode(le16(0x852e)).text, "mv\ta0,a1");
  EXPECT_EQ(decode(le16(0x952e)).text, "add\ta0,a0,a1");
  EXPECT_EQ(decode(le16(0x050a)).text, "slli\ta0,a0,0x2");
  EXPECT_EQ(decode(le16(0x8d0d)).text, "sub\ta0,a0,a1");
  EXPECT_EQ(decode(le16(0xe406)).text, "sd\tra,8(sp)");
  EXPECT_EQ(decode(le16(0x60a2)).text, "ld\tra,8(sp)");
  EXPECT_EQ(decode(le16(0x557d)).text, "li\ta0,-1");
  info.option_text = "no-aliases";
  EXPECT_EQ(decode(le16(0x1141)).text, "c.addi\tsp,-16");
  EXPECT_EQ(decode(le16(0x717d)).text, "c.addi16sp\tsp,-16");
  EXPECT_EQ(decode(le16(0x0028)).text, "c.addi4spn\ta0,sp,8");
  EXPECT_EQ(decode(le16(0x050a)).text, "c.slli\ta0,0x2");
  EXPECT_EQ(decode(le16(0x67c1)).text, "c.lui\ta5,0x10");
}

// c.lui needs a non-zero immediate. 0x6081 has rd 1 with immediate 0; 0x6101 has rd 2, the place
// of c.addi16sp, which needs a non-zero immediate as well. With no row left, the halfword is
// printed as a number.
TEST_F(PrinterTest, CompressedLuiWithoutAValidFormIsNoInstruction) {
  EXPECT_EQ(decode(le16(0x6081)).text, "0x6081") << "zero immediate";
  EXPECT_EQ(info.insn_kind, DISASM_NOT_INSN);
  EXPECT_EQ(decode(le16(0x6101)).text, "0x6101") << "rd sp with a zero immediate";
}

TEST_F(PrinterTest, SystemInstructionsTakeTheFirstOfTwinRows) {
  // The word also fits csrrw on CSR 0xc00 with both registers zero, but the unimp row stands
  // earlier in the table and the first match is taken.
  EXPECT_EQ(decode(le32(0xc0001073)).text, "unimp");
  EXPECT_EQ(decode(le32(0x00100073)).text, "ebreak");
  EXPECT_EQ(decode(le32(0x00000073)).text, "ecall");
  EXPECT_EQ(decode(le32(0x30200073)).text, "mret");
  EXPECT_EQ(decode(le32(0x12000073)).text, "sfence.vma");
  EXPECT_EQ(decode(le32(0x12b50073)).text, "sfence.vma\ta0,a1");
}

// The two words differ only in bits 14:12, the rounding mode, 0 and then 1. A 32-bit integer
// always fits a double exactly, so the row has no rounding operand and accepts only the first.
TEST_F(PrinterTest, ConversionWithoutTwinRejectsARoundingMode) {
  EXPECT_EQ(decode(le32(0xd2058553)).text, "fcvt.d.w\tfa0,a1");
  EXPECT_EQ(decode(le32(0xd2059553)).text, "0xd2059553");
}

TEST_F(PrinterTest, FloatingPointRegisterNames) {
  // fmv.d is fsgnj.d with both sources equal. Here both fields are 11; in the next word the second
  // is 12, so the alias no longer fits.
  EXPECT_EQ(decode(le32(0x22b58553)).text, "fmv.d\tfa0,fa1");
  EXPECT_EQ(decode(le32(0x22c58553)).text, "fsgnj.d\tfa0,fa1,fa2");
  info.option_text = "numeric";
  EXPECT_EQ(decode(le32(0x22b58553)).text, "fmv.d\tf10,f11");
}

TEST_F(PrinterTest, ShiftsAndUpperImmediatesInHex) {
  EXPECT_EQ(decode(le32(0x03f51513)).text, "slli\ta0,a0,0x3f");
  EXPECT_EQ(decode(le32(0x0015151b)).text, "slliw\ta0,a0,0x1");
  // The upper immediate is shown as its field value, 0x1, and not as the 0x1000 it puts in the
  // register.
  EXPECT_EQ(decode(le32(0x00001537)).text, "lui\ta0,0x1");
}

TEST_F(PrinterTest, SixBitShiftAmountsAreNoInstructionsOnRv32) {
  struct shift_case {
    std::vector<uint8_t> bytes;
    // Expected text for each word size. A count of 32 or more uses the sixth bit of the shift
    // amount, which RV32 does not have, so the raw word is expected there; the rows with 0x1f read
    // the same on both.
    const char *rv64, *rv32;
  };
  const shift_case cases[] = {
      {le16(0x1502), "slli\ta0,a0,0x20", "0x1502"},
      {le16(0x150a), "slli\ta0,a0,0x22", "0x150a"},
      {le16(0x057e), "slli\ta0,a0,0x1f", "slli\ta0,a0,0x1f"},
      {le16(0x92fd), "srli\ta3,a3,0x3f", "0x92fd"},
      {le16(0x9601), "srai\ta2,a2,0x20", "0x9601"},
      {le16(0x827d), "srli\ta2,a2,0x1f", "srli\ta2,a2,0x1f"},
      {le32(0x02051513), "slli\ta0,a0,0x20", "0x2051513"},
      {le32(0x03f55513), "srli\ta0,a0,0x3f", "0x3f55513"},
      {le32(0x42055513), "srai\ta0,a0,0x20", "0x42055513"},
      {le32(0x01f51513), "slli\ta0,a0,0x1f", "slli\ta0,a0,0x1f"},
  };
  for (const shift_case &c : cases) {
    // The machine changes between calls without a release, so the printer must take the word size
    // from `info` each time and not keep the first one.
    info.machine = DISASM_MACH_RISCV64;
    EXPECT_EQ(decode(c.bytes).text, c.rv64);
    info.machine = DISASM_MACH_RISCV32;
    EXPECT_EQ(decode(c.bytes).text, c.rv32);
  }
  // The machine is still RV32 from the last pass of the loop, which this check relies on.
  info.option_text = "no-aliases";
  EXPECT_EQ(decode(le16(0x1502)).text, "0x1502") << "the explicit compressed row too";
}

TEST_F(PrinterTest, StoresAnnotateThroughTheStoreOffset) {
  std::vector<std::string> lines = decode_all(join({le32(0x12345537), le32(0xfeb52e23)}));
  ASSERT_EQ(lines.size(), 2u);
  // A store splits its offset: 0x7f in bits 31:25 and 0x1c in bits 11:7 join to 0xffc, which is
  // -4. 0x12345000 - 4 = 0x12344ffc.
  EXPECT_EQ(lines[1], "sw\ta1,-4(a0) # 0x0000000012344ffc");
  EXPECT_EQ(info.insn_kind, DISASM_DATA_REF);
}

TEST_F(PrinterTest, SymbolFilterHidesOnlyTheExactMappingName) {
  vexa_symbol mapping{};
  // The trailing space belongs to the name. The comparison covers the whole name, so the longer
  // one below, which begins with the same four characters, stays visible.
  mapping.name = ".L0 ";
  vexa_symbol longer{};
  longer.name = ".L0 x";
  EXPECT_FALSE(riscv_dis_symbol_filter(nullptr, &info));
  EXPECT_FALSE(riscv_dis_symbol_filter(&mapping, &info));
  EXPECT_TRUE(riscv_dis_symbol_filter(&longer, &info));
  EXPECT_EQ(info.symbol_acceptable, riscv_dis_symbol_filter);
}

TEST_F(PrinterTest, ReleaseClearsThePrivateBlock) {
  decode({0x82, 0x80});
  EXPECT_NE(info.printer_private, nullptr);
  disasm_release_target(&info);
  EXPECT_EQ(info.printer_private, nullptr);
  // The record can be used again.
  EXPECT_EQ(decode({0x82, 0x80}).text, "ret");
}

TEST(RiscvCsrNames, CountsPerClass) {
  // Indexed by class; slot 0 stays unused. The loop covers all 4096 numbers a twelve-bit CSR field
  // can hold, so a name added or lost anywhere changes a total.
  size_t counts[4] = {};
  for (uint32_t cls = 1; cls <= 3; ++cls)
    for (uint32_t n = 0; n < 4096; ++n)
      if (riscv_csr_name(cls, n) != nullptr) ++counts[cls];
  // The names through 1.11, then 10 numbers named in every class (the
  // vector and entropy-source CSRs, the debug contexts at 0x5a8 and 0x6a8)
  // and 148 numbers of the CSRs ratified later; 1.9.1 leaves out the five
  // later hypervisor names it gives other numbers and names the eight
  // numbers of its own hypervisor CSRs (0x200..0x244) as it did.
  EXPECT_EQ(counts[1], 223u + 10u + 148u - 5u - 8u);
  EXPECT_EQ(counts[2], 226u + 10u + 148u);
  EXPECT_EQ(counts[3], 227u + 10u + 148u);
  // One number can change its meaning between classes: 0x320 is mcountinhibit in class 3, has no
  // name in class 2 and is mucounteren in class 1.
  EXPECT_STREQ(riscv_csr_name(3, 0x320), "mcountinhibit");
  EXPECT_EQ(riscv_csr_name(2, 0x320), nullptr);
  EXPECT_STREQ(riscv_csr_name(1, 0x320), "mucounteren");
  EXPECT_STREQ(riscv_csr_name(1, 0x180), "sptbr");
  EXPECT_STREQ(riscv_csr_name(2, 0x180), "satp");
  EXPECT_STREQ(riscv_csr_name(3, 0x33f), "mhpmevent31");
  EXPECT_STREQ(riscv_csr_name(3, 0xb9f), "mhpmcounter31h");
  EXPECT_STREQ(riscv_csr_name(3, 0x3bf), "pmpaddr15");
  EXPECT_EQ(riscv_csr_name(1, 0x3a0), nullptr);
  EXPECT_STREQ(riscv_csr_name(1, 0x385), "mdbound");
  EXPECT_EQ(riscv_csr_name(0, 0x000), nullptr);
}

// The names of the CSRs ratified after 1.11 are printed in every class that
// leaves their numbers unnamed, so that the assembler reads each name back
// to its number under the same privileged version; a later name that a class
// gives to another number is not printed twice.
TEST(RiscvCsrNames, RatifiedNamesReadBackUnderEachClass) {
  struct row {
    uint32_t cls, number;
    const char *name;  // null: printed as a number
  };
  // Class 1 gives the name hstatus to 0x200, so 0x600, which is hstatus in classes 2 and 3, must
  // stay unnamed there. Otherwise two numbers would print alike and the text could not be read
  // back.
  const row rows[] = {
      {3, 0x3a4, "pmpcfg4"},    {3, 0x3af, "pmpcfg15"},  {3, 0x3c0, "pmpaddr16"}, {3, 0x3ef, "pmpaddr63"},
      {3, 0x30a, "menvcfg"},    {3, 0x14d, "stimecmp"},  {3, 0x643, "htval"},     {3, 0x747, "mseccfg"},
      {3, 0x30c, "mstateen0"},  {3, 0x31f, "mstateen3h"}, {3, 0x73f, "mhpmevent31h"}, {3, 0xf15, "mconfigptr"},
      {3, 0x600, "hstatus"},    {2, 0x600, "hstatus"},   {1, 0x600, nullptr},     {3, 0x200, "vsstatus"},
      {2, 0x200, "vsstatus"},   {1, 0x200, "hstatus"},   {3, 0x644, "hip"},       {1, 0x644, nullptr},
      {1, 0x244, "hip"},        {3, 0x244, "vsip"},      {1, 0x30a, "menvcfg"},   {3, 0x5a8, "scontext"},
      {1, 0x5a8, "scontext"},   {3, 0x7aa, "mscontext"}, {3, 0x6a8, "hcontext"},  {3, 0xc20, "vl"},
      {3, 0x015, "seed"},       {3, 0x343, "mtval"},     {1, 0x343, "mbadaddr"},
  };
  for (const row &r : rows) {
    const char *got = riscv_csr_name(r.cls, r.number);
    if (r.name == nullptr)
      EXPECT_EQ(got, nullptr) << r.cls << " " << r.number;
    else
      EXPECT_STREQ(got, r.name) << r.cls << " " << r.number;
  }
}

TEST(RiscvPrinterHelp, OptionText) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  disasm_print_option_help(stream);
  // A memory stream sets `text` and `size` reliably only after a flush or close, so it is closed
  // before the comparison. The buffer then belongs to the caller, who frees it below.
  std::fclose(stream);
  EXPECT_EQ(std::string(text, size),
            "\nThe following RISC-V-specific disassembler options are supported for use\n"
            "with the -M switch (multiple options should be separated by commas):\n"
            "\n  numeric         Print numeric register names, rather than ABI names.\n"
            "\n  no-aliases      Disassemble only into canonical instructions, rather\n"
            "                  than into pseudoinstructions.\n"
            "\n  priv-spec=PRIV  Print the CSR according to the chosen privilege spec\n"
            "                  (1.9.1, 1.10, 1.11).\n"
            "\n");
  std::free(text);
}

} // namespace
