// Handle services: addresses, start address and file flags, relocation-table access,
// LEB128 and ceiling log2.

#include <vexa/services.h>

#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/target.h>

#include <cinttypes>
#include <cstdlib>

namespace {

const elf_backend_data *elf_back_end(const vexa_target *target) {
  if (target == nullptr || target->file_flavour != VEXA_FLAVOUR_ELF)
    return nullptr;
  return target->back_end;
}

const elf_backend_data *elf_back_end(const vexa *handle) { return elf_back_end(handle->target); }

// The ELF per-file record of an ELF object handle, or null.
elf_file_data *elf_object_data(vexa *handle) {
  if (handle->format != VEXA_FORMAT_OBJECT || elf_back_end(handle) == nullptr)
    return nullptr;
  return static_cast<elf_file_data *>(handle->format_data);
}

// Whether addresses of this handle print with 8 digits.
bool prints_32bit_addresses(const vexa *handle) {
  if (const elf_backend_data *bed = elf_back_end(handle))
    return bed->s->ident_class == ELFCLASS32;
  return handle->arch->addr_bits <= 32;
}

// Page-size setters store into the back end of the named vector and of every vector
// reached through the opposite-byte-order links, which may share that back end.
template <typename Store>
void store_page_size(const char *target_name, Store store) {
  const vexa_target *start = vexa_resolve_target(target_name, nullptr);
  for (const vexa_target *t = start; t != nullptr;) {
    if (elf_backend_data *bed = t->file_flavour == VEXA_FLAVOUR_ELF ? t->back_end : nullptr)
      store(bed);
    t = t->opposite_endian_twin;
    if (t == start)
      break;
  }
}

// LEB128; without a bound the sequence ends only at its last byte.
uint64_t read_leb128(const uint8_t *data, const uint8_t *end, bool bounded, uint32_t *count, bool sign) {
  uint64_t result = 0;
  uint32_t read = 0;
  unsigned shift = 0;  // bit position of the next group; stays put once past 63
  uint8_t byte = 0;
  while (!bounded || data < end) {
    byte = *data++;
    ++read;
    if (shift < 64) {
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
      shift += 7;
    }
    if ((byte & 0x80) == 0)
      break;
  }
  if (count != nullptr)
    *count = read;
  if (sign && read > 0 && shift < 64 && (byte & 0x40) != 0)
    result |= ~uint64_t{0} << shift;
  return result;
}

}  // namespace

int vexa_word_size_of(const vexa *handle) {
  if (const elf_backend_data *bed = elf_back_end(handle))
    return bed->s->address_bits;
  return handle->arch->addr_bits <= 32 ? 32 : 64;
}

void vexa_format_address(const vexa *handle, char *buffer, uint64_t address) {
  // Every symbol line and every relocation row prints addresses: digits by hand, not
  // through the formatter. The text is 8 or 16 lower-case digits with leading zeros.
  static constexpr char kDigits[] = "0123456789abcdef";
  const int digits = prints_32bit_addresses(handle) ? 8 : 16;
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = kDigits[address & 0xf];
    address >>= 4;
  }
  buffer[digits] = '\0';
}

void vexa_print_address(const vexa *handle, FILE *stream, uint64_t address) {
  char text[VEXA_ADDRESS_TEXT_SIZE];
  vexa_format_address(handle, text, address);
  std::fwrite(text, 1, prints_32bit_addresses(handle) ? 8 : 16, stream);
}

uint64_t vexa_parse_address(const char *text, const char **end, int base) {
  char *stop = nullptr;
  const uint64_t value = std::strtoull(text, &stop, base);
  if (end != nullptr)
    *end = stop;
  return value;
}

bool vexa_assign_start_address(vexa *handle, uint64_t address) {
  handle->entry_address = address;
  return true;
}

bool vexa_assign_file_flags(vexa *handle, uint32_t flags) {
  if (handle->format != VEXA_FORMAT_OBJECT) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  if (vexa_is_readable(handle)) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  // The flags stay stored even when the format cannot represent all of them: the caller
  // learns of the loss from the answer.
  handle->file_flags = flags;
  if ((flags & ~handle->target->allowed_object_flags) != 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  return true;
}

uint32_t vexa_gp_size_of(vexa *handle) {
  const elf_file_data *data = elf_object_data(handle);
  return data != nullptr ? data->gp_size : 0;
}

void vexa_assign_gp_size(vexa *handle, uint32_t size) {
  if (elf_file_data *data = elf_object_data(handle))
    data->gp_size = size;
}

uint64_t vexa_gp_value_of(vexa *handle) {
  const elf_file_data *data = elf_object_data(handle);
  return data != nullptr ? data->gp : 0;
}

void vexa_assign_gp_value(vexa *handle, uint64_t value) {
  if (elf_file_data *data = elf_object_data(handle))
    data->gp = value;
}

int vexa_sign_extends_addresses(vexa *handle) {
  if (const elf_backend_data *bed = elf_back_end(handle))
    return (bed->feature_bits & ELF_FEATURE_SIGN_EXTEND_VMA) != 0 ? 1 : 0;
  // The formats whose addresses sign-extend have no vectors in this library.
  vexa_set_error(VEXA_E_WRONG_FORMAT);
  return -1;
}

bool vexa_select_alt_machine_code(vexa *handle, int which) {
  const elf_backend_data *bed = elf_back_end(handle);
  if (bed == nullptr || handle->format_data == nullptr)
    return false;
  uint32_t code = 0;
  switch (which) {
  case 0:
    code = bed->e_machine_value;
    break;
  case 1:
    code = bed->alt_machine_code_1;
    break;
  case 2:
    code = bed->alt_machine_code_2;
    break;
  default:
    return false;
  }
  if (code == 0)
    return false;
  static_cast<elf_file_data *>(handle->format_data)->header.e_machine = static_cast<uint16_t>(code);
  return true;
}

uint64_t vexa_target_max_page_size(const char *target_name) {
  const elf_backend_data *bed = elf_back_end(vexa_resolve_target(target_name, nullptr));
  return bed != nullptr ? bed->max_page_size : 0;
}

void vexa_target_assign_max_page_size(const char *target_name, uint64_t size) {
  store_page_size(target_name, [size](elf_backend_data *bed) { bed->max_page_size = size; });
}

uint64_t vexa_target_common_page_size(const char *target_name, bool relro) {
  const elf_backend_data *bed = elf_back_end(vexa_resolve_target(target_name, nullptr));
  if (bed == nullptr)
    return 0;
  return relro ? bed->relro_page_size : bed->common_page_size;
}

void vexa_target_assign_common_page_size(const char *target_name, uint64_t size) {
  store_page_size(target_name, [size](elf_backend_data *bed) { bed->common_page_size = size; });
}

int32_t vexa_reloc_array_size(vexa *handle, vexa_section *section) {
  if (handle->format != VEXA_FORMAT_OBJECT) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  return handle->target->reloc_table_bytes(handle, section);
}

int32_t vexa_read_relocs(vexa *handle, vexa_section *section, vexa_reloc **relocs, vexa_symbol **symbols) {
  if (handle->format != VEXA_FORMAT_OBJECT) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  return handle->target->read_relocs(handle, section, relocs, symbols);
}

uint32_t vexa_ceil_log2(uint64_t x) {
  if (x <= 1)
    return 0;
  uint64_t v = x - 1;
  uint32_t bits = 0;
  while (v != 0) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

uint64_t _vexa_read_leb128_bounded(vexa * /*handle*/, const uint8_t *data, uint32_t *count, bool sign,
                                   const uint8_t *end) {
  return read_leb128(data, end, true, count, sign);
}

uint64_t vexa_read_uleb128(vexa * /*handle*/, const uint8_t *data, uint32_t *count) {
  return read_leb128(data, nullptr, false, count, false);
}

int64_t vexa_read_sleb128(vexa * /*handle*/, const uint8_t *data, uint32_t *count) {
  return static_cast<int64_t>(read_leb128(data, nullptr, false, count, true));
}
