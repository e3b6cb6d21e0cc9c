// Helpers shared by the RISC-V relocation code: field arithmetic, sites and
// byte-order access to section contents.
#pragma once

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <string>

#include <vexa/byte-order.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/section.h>
#include <vexa/target.h>

namespace riscv_link_internal {

inline constexpr uint64_t sext(uint64_t value, unsigned bits) {
  const uint64_t sign = uint64_t{1} << (bits - 1);
  value &= (bits == 64) ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1);
  return (value ^ sign) - sign;
}

inline constexpr uint64_t high_part(uint64_t value) { return (value + 0x800) & ~uint64_t{0xfff}; }

// A U-type high part reaches only the sign extension of its low 32 bits.
inline constexpr bool high_part_fits(uint64_t hi) { return sext(hi, 32) == hi; }

inline constexpr bool fits_signed12(uint64_t value) { return sext(value, 12) == value; }

inline bool output_is_64(vexa *handle) {
  const elf_backend_data *bed = handle != nullptr ? elf_backend_of(handle) : nullptr;
  return bed != nullptr && bed->s->address_bits == 64;
}

// The type and the symbol of a record as this back end keeps it in memory. An ELF32
// r_info has 8 bits of type; relaxation keeps the upper bits of its wider deletion
// marker above the 32 bits a file's r_info fills, where no input reaches.
inline uint64_t riscv_record_type(bool is64, uint64_t info) {
  return is64 ? (info & 0xffffffff) : ((info & 0xff) | (info >> 32) << 8);
}
inline uint64_t riscv_record_symbol(bool is64, uint64_t info) { return is64 ? (info >> 32) : ((info >> 8) & 0xffffff); }

// What a pc-relative high part keeps for its low parts: the value less the address of
// its instruction, or the value itself where the instruction became absolute.
inline uint64_t riscv_pcrel_hi_stored_value(uint64_t address, uint64_t value, bool absolute) {
  return absolute ? value : value - address;
}

inline uint64_t output_address(const vexa_section *section) {
  return (section->out_section != nullptr ? section->out_section->address : 0) + section->offset_in_output;
}

// Bytes the linker touches at a site for a row: the compressed rows carry a
// 32-bit size but their masks cover only the 16-bit instruction, so only those
// two bytes are read and written, and an instruction at a section's end stays
// reachable.
inline unsigned field_bytes(const reloc_howto *howto) {
  if (howto->bit_size == 32 && (howto->dest_mask & ~uint64_t{0xffff}) == 0 && howto->dest_mask != 0) return 2;
  return howto->bit_size / 8;
}

// Relocations apply to the section's bytes as read. A section whose output form is
// shorter than its input (an .eh_frame whose duplicate entries are dropped when it is
// written) keeps its input size as raw size, and its relocations reach up to that; a
// relaxed section deletes bytes and its relocations stay within its new size, while
// its buffer still has room for the raw size.
inline bool site_in_section(const vexa_section *section, uint64_t offset, uint64_t bytes) {
  const uint64_t limit = std::max(section->size, section->raw_size);
  return offset <= limit && bytes <= limit - offset;
}

inline uint64_t read_field(vexa *input, const unsigned char *place, unsigned bytes) {
  switch (bytes) {
  case 1: return place[0];
  case 2: return vexa_slot_get16(input->target->data_get_u16, place);
  case 4: return vexa_slot_get32(input->target->data_get_u32, place);
  case 8: return vexa_slot_get64(input->target->data_get_u64, place);
  default: VEXA_FATAL();
  }
}

inline void write_field(vexa *input, unsigned char *place, unsigned bytes, uint64_t value) {
  switch (bytes) {
  case 1: place[0] = static_cast<unsigned char>(value); break;
  case 2: vexa_slot_put16(input->target->data_put_16, value, place); break;
  case 4: vexa_slot_put32(input->target->data_put_32, value, place); break;
  case 8: vexa_slot_put64(input->target->data_put_64, value, place); break;
  default: VEXA_FATAL();
  }
}

// The field of a record written with its value, the work of perform_relocation once
// the field is known to lie in its section (a relocation pass checks every record's
// field before anything else). `section_address` is the section's output address and
// `input_is_64` whether the record's file has 64-bit addresses: both stay the same for
// all the records of a section, which find them at hand.
// `bytes` is the width of the field, field_bytes of the row (0 for the deletion marker):
// a pass that keeps the widths by type has it at hand. `access` reads and writes the
// field in the input's byte order (field_access; le_field_access where the input's
// accessors are known to be the little-endian ones). A record that fails changes no byte.
template <typename Access>
[[gnu::always_inline]] inline vexa_reloc_status apply_relocation_by(const Access &access, const reloc_howto *howto,
                                                             unsigned bytes, const elf_reloc_entry *reloc,
                                                             uint64_t value, uint64_t section_address,
                                                             bool input_is_64, unsigned char *contents) {
  if (howto->pcrel) value -= section_address + reloc->r_offset;
  value += static_cast<uint64_t>(reloc->r_addend);
  const uint32_t type = howto->type_number;
  unsigned char *place = contents + reloc->r_offset;

  switch (type) {
  case R_RISCV_32:
  case R_RISCV_64:
  case R_RISCV_TLS_DTPREL32:
  case R_RISCV_TLS_DTPREL64:
  case R_RISCV_ADD8:
  case R_RISCV_ADD16:
  case R_RISCV_ADD32:
  case R_RISCV_ADD64:
  case R_RISCV_SUB8:
  case R_RISCV_SUB16:
  case R_RISCV_SUB32:
  case R_RISCV_SUB64:
  case R_RISCV_SUB6:
  case R_RISCV_SET6:
  case R_RISCV_SET8:
  case R_RISCV_SET16:
  case R_RISCV_SET32:
  case R_RISCV_32_PCREL:
    break;
  case R_RISCV_PLT32:
    // A signed 32-bit distance: in a 64-bit address space the two ends can lie further apart.
    if (input_is_64 && sext(value, 32) != value) return RELOC_OVERFLOW;
    break;
  case R_RISCV_BRANCH: {
    if (value != sext(value & 0x1ffe, 13)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 0xf) << 8 | ((value >> 5) & 0x3f) << 25 | ((value >> 11) & 1) << 7 |
            ((value >> 12) & 1) << 31;
    break;
  }
  case R_RISCV_JAL: {
    if (value != sext(value & 0x1ffffe, 21)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 0x3ff) << 21 | ((value >> 11) & 1) << 20 | ((value >> 12) & 0xff) << 12 |
            ((value >> 20) & 1) << 31;
    break;
  }
  case R_RISCV_CALL:
  case R_RISCV_CALL_PLT: {
    const uint64_t hi = high_part(value);
    if (input_is_64 && !high_part_fits(hi)) return RELOC_OVERFLOW;
    value = (hi & 0xfffff000) | ((value & 0xfff) << 52);
    break;
  }
  case R_RISCV_GOT_HI20:
  case R_RISCV_TLS_GOT_HI20:
  case R_RISCV_TLS_GD_HI20:
  case R_RISCV_PCREL_HI20:
  case R_RISCV_HI20:
  case R_RISCV_TPREL_HI20: {
    const uint64_t hi = high_part(value);
    if (input_is_64 && !high_part_fits(hi)) return RELOC_OVERFLOW;
    value = hi & 0xfffff000;
    break;
  }
  case R_RISCV_PCREL_LO12_I:
  case R_RISCV_LO12_I:
  case R_RISCV_TPREL_LO12_I:
  case R_RISCV_GPREL_I:
  case R_RISCV_TPREL_I:
    value = (value & 0xfff) << 20;
    break;
  case R_RISCV_PCREL_LO12_S:
  case R_RISCV_LO12_S:
  case R_RISCV_TPREL_LO12_S:
  case R_RISCV_GPREL_S:
  case R_RISCV_TPREL_S:
    value = (value & 0x1f) << 7 | ((value >> 5) & 0x7f) << 25;
    break;
  case R_RISCV_RVC_BRANCH: {
    if (value != sext(value & 0x1fe, 9)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 3) << 3 | ((value >> 3) & 3) << 10 | ((value >> 5) & 1) << 2 |
            ((value >> 6) & 3) << 5 | ((value >> 8) & 1) << 12;
    break;
  }
  case R_RISCV_RVC_JUMP: {
    if (value != sext(value & 0xffe, 12)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 7) << 3 | ((value >> 4) & 1) << 11 | ((value >> 5) & 1) << 2 |
            ((value >> 6) & 1) << 7 | ((value >> 7) & 1) << 6 | ((value >> 8) & 3) << 9 |
            ((value >> 10) & 1) << 8 | ((value >> 11) & 1) << 12;
    break;
  }
  case R_RISCV_RVC_LUI: {
    const uint64_t hi = high_part(value);
    if (hi == 0) {
      // C.LUI cannot load 0: the instruction becomes C.LI with immediate 0.
      const uint64_t insn = access.read(place, bytes);
      access.write(place, bytes, (insn & ~uint64_t{0x6001}) | 0x4001);
      value = 0;
    } else {
      const uint64_t encoded = ((hi >> 17) & 1) << 12 | ((hi >> 12) & 0x1f) << 2;
      const uint64_t imm6 = ((encoded >> 12) & 1) << 5 | ((encoded >> 2) & 0x1f);
      if (encoded == 0 || (sext(imm6, 6) << 12) != hi) return RELOC_OVERFLOW;
      value = encoded;
    }
    break;
  }
  case R_RISCV_DELETE:
    return RELOC_OK;
  default:
    return RELOC_NOT_SUPPORTED;
  }

  const uint64_t word = access.read(place, bytes);
  access.write(place, bytes, (word & ~howto->dest_mask) | (value & howto->dest_mask));
  return RELOC_OK;
}

// A field through the input's byte-order accessors.
struct field_access {
  vexa *input;
  uint64_t read(const unsigned char *place, unsigned bytes) const { return read_field(input, place, bytes); }
  void write(unsigned char *place, unsigned bytes, uint64_t value) const { write_field(input, place, bytes, value); }
};

// A field of an input whose accessors are the little-endian ones (le_accessors), read
// and written as they would.
struct le_field_access {
  uint64_t read(const unsigned char *place, unsigned bytes) const {
    switch (bytes) {
    case 1: return place[0];
    case 2: return vexa_load_le16(place);
    case 4: return vexa_load_le32(place);
    case 8: return vexa_load_le64(place);
    default: VEXA_FATAL();
    }
  }
  void write(unsigned char *place, unsigned bytes, uint64_t value) const {
    switch (bytes) {
    case 1: place[0] = static_cast<unsigned char>(value); break;
    case 2: vexa_store_le16(value, place); break;
    case 4: vexa_store_le32(value, place); break;
    case 8: vexa_store_le64(value, place); break;
    default: VEXA_FATAL();
    }
  }
};

// Whether the input's accessors of fields are the little-endian ones.
inline bool le_accessors(const vexa *input) {
  const vexa_target *t = input->target;
  return t->data_get_u16 == vexa_get_le16 && t->data_get_u32 == vexa_get_le32 && t->data_get_u64 == vexa_get_le64 &&
         t->data_put_16 == vexa_put_le16 && t->data_put_32 == vexa_put_le32 && t->data_put_64 == vexa_put_le64;
}

[[gnu::always_inline]] inline vexa_reloc_status apply_relocation_of_width(const reloc_howto *howto, unsigned bytes,
                                                                   const elf_reloc_entry *reloc, uint64_t value,
                                                                   uint64_t section_address, bool input_is_64,
                                                                   vexa *input, unsigned char *contents) {
  return apply_relocation_by(field_access{input}, howto, bytes, reloc, value, section_address, input_is_64, contents);
}

[[gnu::always_inline]] inline vexa_reloc_status apply_relocation(const reloc_howto *howto, const elf_reloc_entry *reloc,
                                                          uint64_t value, uint64_t section_address, bool input_is_64,
                                                          vexa *input, unsigned char *contents) {
  const unsigned bytes = howto->type_number == R_RISCV_DELETE ? 0 : field_bytes(howto);
  return apply_relocation_of_width(howto, bytes, reloc, value, section_address, input_is_64, input, contents);
}

// The widest ULEB128 field a SET_ULEB128/SUB_ULEB128 pair may cover: ten
// groups of seven bits hold any 64-bit value. A longer run of continuation
// bytes is not a field an assembler writes.
inline constexpr unsigned kUleb128MaxWidth = 10;

// The width of the ULEB128 number at place: its bytes up to and including
// the first one without the continuation bit. 0 when the section ends first
// or the number is wider than any relocated field can be.
inline unsigned uleb128_width(const unsigned char *place, uint64_t available) {
  for (unsigned i = 0; i < kUleb128MaxWidth && i < available; ++i)
    if ((place[i] & 0x80) == 0) return i + 1;
  return 0;
}

// Writes value as a ULEB128 number of exactly width bytes (continuation bits
// on all but the last); false, with nothing written, when it needs more.
inline bool write_padded_uleb128(unsigned char *place, unsigned width, uint64_t value) {
  if (width == 0) return false;
  if (width * 7 < 64 && (value >> (width * 7)) != 0) return false;
  for (unsigned i = 0; i < width; ++i) {
    unsigned char byte = static_cast<unsigned char>(value & 0x7f);
    value >>= 7;
    if (i + 1 < width) byte |= 0x80;
    place[i] = byte;
  }
  return true;
}

// The name a message gives a symbol that a relocation refers to. A shared library's
// default version is kept in the link table as "sym@@V", but the program refers to it as
// "sym@V", as its dynamic symbols show it; a definition of the program's own keeps its
// name as written. `storage` holds the shortened text while the message is made.
inline const char *reference_name(const elf_link_entry *entry, std::string &storage) {
  if (entry == nullptr) return nullptr;
  const char *name = entry->base.root.key;
  const char *twin = name != nullptr && entry->defined_by_shared && !entry->defined_by_regular
                         ? std::strstr(name, "@@")
                         : nullptr;
  if (twin == nullptr) return name;
  storage.assign(name, static_cast<size_t>(twin - name) + 1);
  storage += twin + 2;
  return storage.c_str();
}

// The address of the global pointer's entry (null or not defined: 0), as
// riscv_link_gp_address gives it; for a caller that keeps the entry.
uint64_t riscv_gp_entry_address(const vexa_link_hash_entry *entry);

} // namespace riscv_link_internal
