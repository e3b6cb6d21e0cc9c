// The RISC-V architecture records, their hooks, and the privileged-spec versions.

#include <vexa/arch.h>

#include <ostrum/chars.h>

#include <cstdio>
#include <cstring>

namespace {

char fold(char c) { return static_cast<char>(ostrum_to_lower[static_cast<unsigned char>(c)]); }

// Defined back to front so that each record can name the next one as a constant.
const vexa_arch_info riscv_arch_rv32 = {
    32, 32, 8, VEXA_ARCH_RISCV, VEXA_MACH_RISCV32, "riscv", "riscv:rv32", 3, false,
    riscv_arch_compatible, riscv_arch_matches_name, _vexa_arch_default_fill,
    nullptr, 0,
};

const vexa_arch_info riscv_arch_rv64 = {
    64, 64, 8, VEXA_ARCH_RISCV, VEXA_MACH_RISCV64, "riscv", "riscv:rv64", 3, false,
    riscv_arch_compatible, riscv_arch_matches_name, _vexa_arch_default_fill,
    &riscv_arch_rv32, 0,
};

const vexa_arch_info riscv_arch_default = {
    64, 64, 8, VEXA_ARCH_RISCV, 0, "riscv", "riscv", 3, true,
    riscv_arch_compatible, riscv_arch_matches_name, _vexa_arch_default_fill,
    &riscv_arch_rv64, 0,
};

}  // namespace

const vexa_arch_info *const vexa_arch_chain_head = &riscv_arch_default;

const vexa_arch_info *riscv_arch_compatible(const vexa_arch_info *a, const vexa_arch_info *b) {
  // Whether RV32 and RV64 code may be combined is the attribute merge's question, not ours.
  return a->arch_code == b->arch_code ? a : nullptr;
}

bool riscv_arch_matches_name(const vexa_arch_info *record, const char *text) {
  if (_vexa_arch_default_matches_name(record, text))
    return true;
  if (record->is_default || text == nullptr)
    return false;
  // "riscv:rv64imac" and the like select the machine record by its printable name.
  for (const char *p = record->display_name; *p != '\0'; ++p, ++text)
    if (*text == '\0' || fold(*text) != fold(*p))
      return false;
  return true;
}

const riscv_priv_spec_row riscv_priv_spec_table[4] = {
    {"1.9.1", RISCV_PRIV_SPEC_CLASS_1P9P1},
    {"1.10", RISCV_PRIV_SPEC_CLASS_1P10},
    {"1.11", RISCV_PRIV_SPEC_CLASS_1P11},
    {nullptr, RISCV_PRIV_SPEC_CLASS_NONE},
};

bool riscv_priv_spec_class_by_name(const char *name, uint32_t *out_class) {
  if (name == nullptr)
    return false;
  for (const riscv_priv_spec_row *row = riscv_priv_spec_table; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) {
      *out_class = row->priv_class;
      return true;
    }
  }
  return false;
}

bool riscv_priv_spec_class_by_version(uint32_t major, uint32_t minor, uint32_t revision, uint32_t *out_class) {
  if (major == 0 && minor == 0 && revision == 0) {
    *out_class = RISCV_PRIV_SPEC_CLASS_NONE;
    return true;
  }
  char buf[36];
  if (revision != 0)
    std::snprintf(buf, sizeof buf, "%u.%u.%u", major, minor, revision);
  else
    std::snprintf(buf, sizeof buf, "%u.%u", major, minor);
  return riscv_priv_spec_class_by_name(buf, out_class);
}

const char *riscv_priv_spec_text(uint32_t priv_class) {
  if (priv_class < RISCV_PRIV_SPEC_CLASS_1P9P1 || priv_class > RISCV_PRIV_SPEC_CLASS_1P11)
    return nullptr;
  return riscv_priv_spec_table[priv_class - 1].name;
}
