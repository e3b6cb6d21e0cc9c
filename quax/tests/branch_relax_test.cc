// Branch fragments during relaxation: a target the pass has not reached yet
// is measured at its old address corrected by the pass's growth so far, so
// that a large section settles in a few passes instead of one pass per few
// kilobytes of shrinking branches.

#include <string>

#include "reader_fixture.h"
#include "resolve_steps.h"
#include "tc-riscv.h"

namespace {

class BranchRelaxTest : public RiscvResolveFixture {};

TEST_F(BranchRelaxTest, ForwardTargetsAreCorrectedByTheStretch) {
  std::string source = "beq a0, zero, x\n";
  for (int i = 0; i < 10; ++i) source += "nop\n";
  source += "x:\n";
  ASSERT_EQ(messages_of(source), "");
  asm_frag *branch = current_chain->first_frag;
  while (branch != nullptr && branch->kind != FRAG_MACHINE) branch = branch->next;
  ASSERT_NE(branch, nullptr);
  asm_symbol *x = symbol_lookup("x");
  ASSERT_NE(x, nullptr);
  asm_frag *target = symbol_get_frag(x);
  ASSERT_NE(target, branch);
  int64_t offset = static_cast<int64_t>(S_GET_VALUE(x));

  // The branch is 5000 bytes before its target's old address; the pass has
  // shrunk what lies between by 2000 bytes so far.
  branch->frag_address = 0;
  target->frag_address = static_cast<uint64_t>(5000 - offset + branch->fixed_size);
  const struct {
    int64_t stretch;
    bool target_reached;  // the target's marker already flipped in this pass
    int length;
  } cases[] = {
      {0, false, 8},      // out of reach
      {-2000, false, 4},  // 3000 bytes: within reach
      {-2000, true, 8},   // a reached target's address is current already
      {+2000, false, 8},
      {-900, false, 8},   // 4100 bytes: just out of reach
      {-905, false, 4},   // 4095 bytes: the farthest forward reach
  };
  for (const auto &c : cases) {
    branch->relax_marker = 1;
    target->relax_marker = c.target_reached ? 1 : 0;
    EXPECT_EQ(riscv_branch_length(branch, text_section, false, c.stretch), c.length)
        << c.stretch << (c.target_reached ? " reached" : "");
  }
}

// End to end: a long section of forward branches that each skip a little
// code keep their short form, and every one lands on its target.
TEST_F(BranchRelaxTest, ManyShortForwardBranchesStayShort) {
  std::string source;
  for (int i = 0; i < 3000; ++i) source += "beq a0, zero, 1f\nnop\n1:\n";
  ASSERT_EQ(messages_of(source), "");
  finish_section_chains(output_handle, text_section, nullptr);
  chain_frchains_together_1(output_handle, text_section, nullptr);
  relax_until_settled(text_section);
  // Each branch stays 4 bytes: the section is 3000 * 8 bytes.
  uint64_t end = 0;
  for (asm_frag *f = segment_info(text_section)->first_chain->first_frag; f; f = f->next)
    end = f->frag_address + static_cast<uint64_t>(f->fixed_size) +
          (f->kind == FRAG_MACHINE ? static_cast<uint64_t>(f->var_size) : 0);
  EXPECT_EQ(end, 3000u * 8);
}

// A section of branches to its own local labels settles in the first pass
// and is not laid out again; a section whose layout depends on it still is,
// and both end as a full relaxation of each leaves them.
TEST_F(BranchRelaxTest, ASettledSectionKeepsItsLayoutWhileAnotherSettles) {
  std::string source = ".Lstart:\nbeq a0, zero, .Lend\n";
  for (int i = 0; i < 2000; ++i) source += "nop\n";
  source += ".Lend:\nbeq a0, zero, .Lstart\n";
  source += ".data\n.space .Lend - .Lstart, 1\n.byte 2\n";
  ASSERT_EQ(messages_of(source), "");
  vexa_map_over_sections(output_handle, finish_section_chains, nullptr);
  vexa_map_over_sections(output_handle, chain_frchains_together_1, nullptr);
  relax_pass_record pass{0, false};
  do {
    pass.changed = false;
    vexa_map_over_sections(output_handle, relax_section_once, &pass);
    ++pass.pass;
  } while (pass.changed && pass.pass < 10);
  EXPECT_GE(pass.pass, 2);
  EXPECT_LT(pass.pass, 10);
  vexa_map_over_sections(output_handle, size_seg, nullptr);
  // Both branches are out of reach of a short one: 8 bytes each.
  EXPECT_EQ(text_section->size, 8u + 2000u * 4 + 8u);
  EXPECT_EQ(data_section->size, 8u + 2000u * 4 + 1u);
}

}  // namespace
