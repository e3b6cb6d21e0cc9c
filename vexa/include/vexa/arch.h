// Architecture records: which processor and machine variant a handle's contents are for.
//
// Records are constant data chained in one list (the chain of this system holds the three
// RISC-V records); `vexa_unknown_arch` stands outside the chain and is what every handle
// carries until a format or a program sets something better.
#pragma once

#include <cstdint>

struct vexa;
struct vexa_section;

// Architecture numbers. Only the two that this system knows have names; other values can
// still arrive from files and are simply not found by the lookups.
enum vexa_architecture : uint32_t {
  VEXA_ARCH_UNKNOWN = 0,
  VEXA_ARCH_RISCV = 65,
};

// Machine numbers within VEXA_ARCH_RISCV (0 is the architecture's default machine).
inline constexpr uint32_t VEXA_MACH_RISCV32 = 132;
inline constexpr uint32_t VEXA_MACH_RISCV64 = 164;

struct vexa_arch_info;

using vexa_arch_compatible_fn = const vexa_arch_info *(*)(const vexa_arch_info *a, const vexa_arch_info *b);
using vexa_arch_name_test_fn = bool (*)(const vexa_arch_info *record, const char *text);
// Answers a heap buffer of `count` bytes (released with free) or null on exhaustion.
using vexa_arch_fill_fn = void *(*)(uint64_t count, bool big_endian, bool code);

struct vexa_arch_info {
  int32_t word_bits;
  int32_t addr_bits;
  int32_t byte_bits;
  vexa_architecture arch_code;
  uint32_t machine;
  const char *arch_name;
  const char *display_name;
  uint32_t default_align_log2;
  bool is_default;
  vexa_arch_compatible_fn compatible_hook;
  vexa_arch_name_test_fn name_test_hook;
  vexa_arch_fill_fn fill_hook;
  const vexa_arch_info *next_record;
  int32_t max_reloc_offset;
};

// The record of a handle whose architecture is not known; never part of the chain.
extern const vexa_arch_info vexa_unknown_arch;
// First record of the chain (the RISC-V default record).
extern const vexa_arch_info *const vexa_arch_chain_head;

// ---- Lookups over the chain (no handle needed) ----
const vexa_arch_info *vexa_arch_lookup_by_name(const char *text);
const vexa_arch_info *vexa_arch_lookup(uint32_t arch, uint32_t machine);
// Null-terminated heap array of every chained record's display name; the caller frees the
// array (not the names) with free. Null on exhaustion.
const char **vexa_arch_display_name_list();
const char *vexa_arch_mach_display_name(uint32_t arch, uint32_t machine);
uint32_t vexa_octets_per_byte_of_arch(uint32_t arch, uint32_t machine);

// ---- The library's default hooks ----
const vexa_arch_info *_vexa_arch_default_compatible(const vexa_arch_info *a, const vexa_arch_info *b);
bool _vexa_arch_default_matches_name(const vexa_arch_info *record, const char *text);
void *_vexa_arch_default_fill(uint64_t count, bool big_endian, bool code);
// Sets VEXA_E_INVALID_OPERATION and answers null.
const vexa_arch_info *_vexa_arch_refusal();

// ---- Operations on a handle's record ----
const char *vexa_arch_display_name(const vexa *handle);
const vexa_arch_info *vexa_files_arch_compatible(const vexa *first, const vexa *second, bool accept_unset);
void vexa_assign_arch_info(vexa *handle, const vexa_arch_info *record);
bool _vexa_generic_set_arch_mach(vexa *handle, uint32_t arch, uint32_t machine);
vexa_architecture vexa_arch_of(const vexa *handle);
uint32_t vexa_mach_of(const vexa *handle);
int32_t vexa_address_bits_of(const vexa *handle);
const vexa_arch_info *vexa_arch_info_of(const vexa *handle);
int32_t vexa_arch_bits_per_byte_of(const vexa *handle);
uint32_t vexa_section_octets_per_byte(const vexa *handle, const vexa_section *section);

// ---- RISC-V: the records' hooks and the privileged-spec versions ----
const vexa_arch_info *riscv_arch_compatible(const vexa_arch_info *a, const vexa_arch_info *b);
bool riscv_arch_matches_name(const vexa_arch_info *record, const char *text);

// Privileged-spec classes; 0 means no privileged spec is chosen.
inline constexpr uint32_t RISCV_PRIV_SPEC_CLASS_NONE = 0;
inline constexpr uint32_t RISCV_PRIV_SPEC_CLASS_1P9P1 = 1;
inline constexpr uint32_t RISCV_PRIV_SPEC_CLASS_1P10 = 2;
inline constexpr uint32_t RISCV_PRIV_SPEC_CLASS_1P11 = 3;

struct riscv_priv_spec_row {
  const char *name;
  uint32_t priv_class;
};
// "1.9.1" 1, "1.10" 2, "1.11" 3, then a row whose name is null.
extern const riscv_priv_spec_row riscv_priv_spec_table[4];

bool riscv_priv_spec_class_by_name(const char *name, uint32_t *out_class);
bool riscv_priv_spec_class_by_version(uint32_t major, uint32_t minor, uint32_t revision, uint32_t *out_class);
// The version text of classes 1 to 3; null for any other class.
const char *riscv_priv_spec_text(uint32_t priv_class);
