// What the RISC-V link tests share: an assembled input entered into the harness's link
// with chosen sections placed, each in an output section of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "link/support/link_harness.h"

namespace riscv_test_support {

// Assembles `source` into `object` (march "" for the harness's default), opens and enters
// it, and places each section named in `at` at offset 0 of a new output section at the
// given address, with the input section's alignment. Null after a reported failure.
inline vexa *placed_input(link_harness::Link &link, const std::string &object, const std::string &source,
                          const std::vector<std::pair<std::string, uint64_t>> &at, const std::string &march = "") {
  if (!link.assemble(object, source, march)) return nullptr;
  vexa *h = link.open(object);
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return nullptr;
  EXPECT_TRUE(link.add(h));
  for (const auto &[name, address] : at) {
    vexa_section *s = vexa_find_section_named(h, name.c_str());
    EXPECT_NE(s, nullptr) << name;
    if (s == nullptr) continue;
    vexa_section *out = link.output_section(object + name, s->flags, address);
    if (out != nullptr) out->align_log2 = s->align_log2;
    link_harness::Link::place(s, out, 0);
  }
  return h;
}

// The section of each local symbol, as the final link hands them to the relocation pass.
inline std::vector<vexa_section *> local_sections(vexa *input, const elf_sym_entry *syms, uint64_t locals) {
  elf_file_data *fd = elf_tdata(input);
  std::vector<vexa_section *> sections(locals, nullptr);
  for (uint64_t i = 0; i < locals; i++) {
    const uint32_t shndx = syms[i].st_shndx;
    if (shndx == ELF_INDEX_ABS)
      sections[i] = vexa_abs_section;
    else if (shndx != 0 && shndx < fd->section_count && fd->section_headers[shndx] != nullptr)
      sections[i] = fd->section_headers[shndx]->section;
  }
  return sections;
}

}  // namespace riscv_test_support
