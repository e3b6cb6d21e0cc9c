// RISC-V processor attributes and ELF header flags of a link: folding each
// input's ".riscv.attributes" (architecture string, stack alignment,
// unaligned access, privileged-spec version) and its e_flags (float ABI,
// RVE, RVC) into the output.
#pragma once

#include <cstdint>

#include <vexa/types.h>

// The merge_file_private slot of both RISC-V vectors: false after an
// incompatibility was reported, which stops the link.
bool riscv_elf_merge_file_private(vexa *input, vexa_link_info *info);

// "soft-float", "single-float", "double-float" or "quad-float" for the
// float-ABI bits of e_flags.
const char *riscv_float_abi_string(uint32_t flags);

