// The steps object writing takes before it resolves a section's fixups, for
// tests that look at fixups and bytes at that point.
#pragma once

#include "reader_fixture.h"
#include "tc-riscv.h"
#include "write.h"

// Relaxes the given section (every section when it is null) until a pass
// changes nothing.
inline void relax_until_settled(asm_section *only = nullptr) {
  relax_pass_record pass{0, false};
  do {
    pass.changed = false;
    if (only != nullptr)
      relax_section_once(output_handle, only, &pass);
    else
      vexa_map_over_sections(output_handle, relax_section_once, &pass);
    ++pass.pass;
  } while (pass.changed);
}

// Joins, relaxes, sizes and resolves the way object writing does, up to the
// fixups of one section.
inline void resolve_fixups_through(asm_section *section) {
  vexa_map_over_sections(output_handle, finish_section_chains, nullptr);
  vexa_map_over_sections(output_handle, chain_frchains_together_1, nullptr);
  relax_until_settled();
  finalize_symbols = true;
  vexa_map_over_sections(output_handle, size_seg, nullptr);
  for (asm_symbol *s = symbol_chain_first; s != nullptr; s = symbol_next(s)) resolve_symbol_value(s);
  resolve_small_symbols();
  fixup_symbols_follow(output_handle, section, nullptr);
  resolve_section_fixups(output_handle, section, nullptr);
}

// A reader fixture with the RISC-V target set up, for tests that go on to
// join, relax and resolve what they assembled: the chains are unjoined again
// for the next test.
class RiscvResolveFixture : public ReaderFixture {
 protected:
  void SetUp() override {
    ReaderFixture::SetUp();
    riscv_target_reset();
    riscv_finish_options();
    md_setup();
  }
  void TearDown() override {
    riscv_target_reset();
    write_reset();
    ReaderFixture::TearDown();
  }
};
