// Architecture records as seen through a handle: reading, setting and combining them.

#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <cstring>

// Reads, replaces and compares the architecture record a handle points to. The getters follow
// `arch` with no null test, so it must point to a record, and a failed set stores the unknown
// record instead of null. Handles hold records by pointer, not by copy, so a record must outlive
// the handles that use it.
const char *vexa_arch_display_name(const vexa *handle) { return handle->arch->display_name; }

// With two known architectures the first record's hook decides, so argument order can matter. When
// both are unknown, `first` counts as the unset side, and acceptance answers the second's unknown
// record, not null.
const vexa_arch_info *vexa_files_arch_compatible(const vexa *first, const vexa *second, bool accept_unset) {
  const vexa_arch_info *a = first->arch;
  const vexa_arch_info *b = second->arch;
  if (a->arch_code != VEXA_ARCH_UNKNOWN && b->arch_code != VEXA_ARCH_UNKNOWN)
    return a->compatible_hook(a, b);

  // One side has no architecture yet: it takes the other's when the caller allows it, or
  // when its contents carry no architecture of their own (plugin-claimed or raw binary).
  const bool first_unset = a->arch_code == VEXA_ARCH_UNKNOWN;
  const vexa *unset = first_unset ? first : second;
  const vexa_arch_info *other = first_unset ? b : a;
  if (accept_unset || unset->plugin_state == 1)
    return other;
  if (unset->target != nullptr && unset->target->target_name != nullptr &&
      std::strcmp(unset->target->target_name, "binary") == 0)
    return other;
  return nullptr;
}

void vexa_assign_arch_info(vexa *handle, const vexa_arch_info *record) { handle->arch = record; }

bool _vexa_generic_set_arch_mach(vexa *handle, uint32_t arch, uint32_t machine) {
  const vexa_arch_info *r = vexa_arch_lookup(arch, machine);
  if (r != nullptr) {
    handle->arch = r;
    return true;
  }
  // The old record is replaced even on failure, so a caller that wants it back must save it first.
  handle->arch = &vexa_unknown_arch;
  vexa_set_error(VEXA_E_BAD_VALUE);
  return false;
}

vexa_architecture vexa_arch_of(const vexa *handle) { return handle->arch->arch_code; }
uint32_t vexa_mach_of(const vexa *handle) { return handle->arch->machine; }
int32_t vexa_address_bits_of(const vexa *handle) { return handle->arch->addr_bits; }
const vexa_arch_info *vexa_arch_info_of(const vexa *handle) { return handle->arch; }
int32_t vexa_arch_bits_per_byte_of(const vexa *handle) { return handle->arch->byte_bits; }

// An ELF section flagged OCTETS counts in single octets whatever the machine. Otherwise the record
// decides: 16-bit bytes give 16 / 8 = 2.
uint32_t vexa_section_octets_per_byte(const vexa *handle, const vexa_section *section) {
  if (section != nullptr && (section->flags & OCTETS) != 0 && handle->target != nullptr &&
      handle->target->file_flavour == VEXA_FLAVOUR_ELF)
    return 1;
  return vexa_octets_per_byte_of_arch(handle->arch->arch_code, handle->arch->machine);
}

const vexa_arch_info *_vexa_arch_refusal() {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}
