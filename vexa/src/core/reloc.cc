// Relocation descriptions at work: reading and writing fields, the overflow
// rules, the generic application of one canonical relocation (outside a link,
// by the assembler while it writes, and by the generic final link), and the
// default slot fillers of the vectors for relocation and relaxation.
#include <vexa/reloc.h>

#include <cstdlib>
#include <cstring>

#include <vexa/arch.h>
#include <vexa/elf/compress.h>
#include <vexa/vexa.h>
#include <vexa/link.h>

// A plain absolute 32-bit field: no shift, no overflow check, and both masks all ones, so whatever
// the field already holds is added to the value. With pcrel at 0, pcrel_from_site has no effect in
// the code here.
const reloc_howto vexa_howto_vrt32 = {
    0,       // type_number
    2,       // 4-byte field
    32,      // bits
    0,       // right shift
    0,       // bit position
    OVERFLOW_NONE,
    0,       // negated
    0,       // pcrel
    0,       // addend_in_place
    1,       // pcrel_from_site
    0xffffffff,
    0xffffffff,
    nullptr,
    "VRT32",
};

// Put in place of a dropped relocation. Both masks are zero, so applying it writes back the byte
// it read; size code 0 still makes it one byte long for the range check.
const reloc_howto vexa_howto_unused = {0, 0, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, 0,
                                       nullptr, "unused"};

namespace {

// The low n bits set; 64 gives all ones.
constexpr uint64_t low_ones(unsigned n) {
  // Shifting a 64-bit number by 64 is undefined in C++, so full width gets its own case.
  // low_ones(8) is 0xff.
  return n == 0 ? 0 : n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

bool big_endian_data(const vexa *handle) {
  return handle->target->data_endian == VEXA_ENDIAN_BIG;
}

// A section not yet placed in an output section counts from address 0.
uint64_t output_address_of(const vexa_section *section) {
  return section->out_section != nullptr ? section->out_section->address : 0;
}

unsigned address_bits(const vexa *handle) {
  // A width that is not positive becomes 0, which adds nothing to the address masks of the
  // overflow checks.
  int32_t bits = vexa_address_bits_of(handle);
  return bits > 0 ? static_cast<unsigned>(bits) : 0;
}

// The section's limit: for a handle opened for writing only, or a section
// not read from a file, its size; otherwise the size it has in the file.
uint64_t section_limit(const vexa *handle, const vexa_section *section) {
  if (handle->direction == VEXA_DIR_WRITE || section->raw_size == 0) return section->size;
  return section->raw_size;
}

bool is_elf(const vexa *handle) {
  return handle->target != nullptr && handle->target->file_flavour == VEXA_FLAVOUR_ELF;
}

// Address base of a symbol's section, scaled for ELF sections that count in
// octets.
uint64_t scaled_base(vexa *handle, const vexa_section *symbol_section, uint64_t base) {
  // Only the section's base is scaled; the callers add the symbol's own value and the addend
  // unscaled.
  if (is_elf(handle) && (symbol_section->flags & OCTETS) != 0)
    base *= vexa_section_octets_per_byte(handle, symbol_section);
  return base;
}

} // namespace

// The size codes are not in order of size: 3 is an empty field and 5 is three bytes. read_reloc
// and write_reloc switch on the same codes, so a new code has to be added to all three.
unsigned vexa_get_reloc_size(const reloc_howto *howto) {
  switch (howto->size_code) {
  case 0: return 1;
  case 1: return 2;
  case 2: return 4;
  case 3: return 0;
  case 4: return 8;
  case 5: return 3;
  default: VEXA_FATAL();
  }
}

// Reads the whole field, with no masking and no bounds check. The caller must first have made sure
// that it lies inside the contents, as vexa_reloc_field_fits does.
uint64_t read_reloc(vexa *handle, const void *place, const reloc_howto *howto) {
  switch (howto->size_code) {
  case 0: return *static_cast<const uint8_t *>(place);
  case 1: return handle->target->data_get_u16(place);
  case 2: return handle->target->data_get_u32(place);
  // An empty field never touches `place`.
  case 3: return 0;
  case 4: return handle->target->data_get_u64(place);
  case 5: return big_endian_data(handle) ? vexa_get_be24(place) : vexa_get_le24(place);
  default: VEXA_FATAL();
  }
}

void write_reloc(vexa *handle, uint64_t value, void *place, const reloc_howto *howto) {
  switch (howto->size_code) {
  case 0: *static_cast<uint8_t *>(place) = static_cast<uint8_t>(value); return;
  case 1: handle->target->data_put_16(value, place); return;
  case 2: handle->target->data_put_32(value, place); return;
  case 3: return;
  case 4: handle->target->data_put_64(value, place); return;
  // The 2-, 4- and 8-byte fields go through the target's own accessors; for three bytes the byte
  // order is chosen here.
  case 5:
    if (big_endian_data(handle))
      vexa_put_be24(value, place);
    else
      vexa_put_le24(value, place);
    return;
  default: VEXA_FATAL();
  }
}

// Expects a value already shifted into its position in the field, and checks neither overflow nor
// bounds; both are left to the caller.
void _vexa_apply_field_value(vexa *handle, void *place, const reloc_howto *howto,
                             uint64_t value) {
  uint64_t x = read_reloc(handle, place, howto);
  if (howto->negated) value = 0 - value;
  // Bits outside dest_mask stay as they were, and a carry out of the mask is dropped. With both
  // masks 0x00ffffff, a field of 0xab000010 and a value of 0x20 give 0xab000030. A source_mask of
  // zero ignores the old addend.
  x = (x & ~howto->dest_mask) | (((x & howto->source_mask) + value) & howto->dest_mask);
  write_reloc(handle, x, place, howto);
}

// Judges the value alone, without an addend that may already be in the field;
// _vexa_relocate_contents has its own check that counts both.
vexa_reloc_status vexa_check_overflow(unsigned rule, unsigned bit_size,
                                      unsigned right_shift, unsigned address_bits,
                                      uint64_t value) {
  if (rule == OVERFLOW_NONE) return RELOC_OK;
  if (rule > OVERFLOW_UNSIGNED) VEXA_FATAL();
  uint64_t field = low_ones(bit_size);
  // Bits above the address width are ignored, so a negative value of a 32-bit target passes as
  // such. The field's own bits are added for fields wider than an address. With a width of 0 only
  // those are left, and no value overflows. The shifts are guarded because 64 or more would be
  // undefined.
  uint64_t addr = low_ones(address_bits) | (right_shift < 64 ? field << right_shift : 0);
  uint64_t a = right_shift < 64 ? (value & addr) >> right_shift : 0;
  uint64_t addr_shifted = right_shift < 64 ? addr >> right_shift : 0;
  if (rule == OVERFLOW_UNSIGNED) return (a & ~field) != 0 ? RELOC_OVERFLOW : RELOC_OK;
  // The signed rule counts the field's top bit among the sign bits, the bitfield rule only the
  // bits above the field. So 8 signed bits take -128 to 127, and an 8-bit bitfield takes -256 to
  // 255.
  uint64_t sign = rule == OVERFLOW_SIGNED ? ~(field >> 1) : ~field;
  uint64_t high = a & sign;
  // The high bits must be all clear or all set up to the address width. For 8 signed bits and
  // 32-bit addresses, 0xffffff80 passes, since its high bits equal 0xffffff80, while 0x80 has just
  // one of them set and overflows.
  if (high != 0 && high != (addr_shifted & sign)) return RELOC_OVERFLOW;
  return RELOC_OK;
}

bool vexa_reloc_field_fits(const reloc_howto *howto, vexa *handle, vexa_section *section,
                           uint64_t octet_offset) {
  uint64_t limit = section_limit(handle, section);
  uint64_t size = vexa_get_reloc_size(howto);
  // Written as a subtraction because offset plus size could wrap around. With a limit of 16, a
  // 4-byte field fits at 12 but not at 13; an empty field fits even at 16.
  return octet_offset <= limit && size <= limit - octet_offset;
}

// Adds a finished relocation value to the field at `place`, checking the sum with the addend
// already there. It does no range check; vexa_relocate_at_offset does that before calling.
vexa_reloc_status _vexa_relocate_contents(const reloc_howto *howto, vexa *handle,
                                          uint64_t value, void *place) {
  if (vexa_get_reloc_size(howto) == 0) return RELOC_OK;
  uint64_t x = read_reloc(handle, place, howto);
  // Negated ahead of the overflow check, so that the check sees the number that is really added.
  if (howto->negated) value = 0 - value;
  const unsigned rs = howto->right_shift;
  const unsigned bp = howto->bit_position;
  vexa_reloc_status status = RELOC_OK;
  if (howto->overflow_rule != OVERFLOW_NONE) {
    uint64_t field = low_ones(howto->bit_size);
    uint64_t sign = ~field;
    uint64_t addr = low_ones(address_bits(handle)) | (field << rs);
    uint64_t a = (value & addr) >> rs;
    // Both operands are brought down to bit 0: `a` by the right shift of the value, `b`, the
    // addend in the field, by its bit position.
    uint64_t b = (x & howto->source_mask & addr) >> bp;
    addr >>= rs;
    switch (howto->overflow_rule) {
    case OVERFLOW_SIGNED:
      sign = ~(field >> 1);
      [[fallthrough]];
    case OVERFLOW_BITFIELD: {
      uint64_t high = a & sign;
      if (high != 0 && high != (addr & sign)) status = RELOC_OVERFLOW;
      // Extend the sign of the addend already in the field.
      uint64_t s = (((~howto->source_mask) >> 1) & howto->source_mask) >> bp;
      // `s` is the top bit of source_mask moved to bit 0's scale, and the xor and subtraction
      // spread it upward. With a mask of 0xffff, `s` is 0x8000 and a stored 0xfffc becomes -4. A
      // zero mask leaves `b` at 0.
      b = (b ^ s) - s;
      uint64_t sum = a + b;
      // Two operands of the same sign whose sum has the other sign have overflowed. In 8 signed
      // bits, 0x7f + 1 gives 0x80, which differs from both in bit 7. Masking with `addr` lets a
      // wrap at the address width pass.
      if (((~(a ^ b)) & (a ^ sum) & addr & sign) != 0) status = RELOC_OVERFLOW;
      break;
    }
    case OVERFLOW_UNSIGNED: {
      uint64_t sum = a + b;
      // The operands are tested along with the sum because the sum can wrap back into range: for
      // 32-bit addresses, 0xffffff01 + 0xff is cut to 0, although the first operand never fitted
      // an 8-bit field.
      if (((a | b | (sum & addr)) & sign) != 0) status = RELOC_OVERFLOW;
      break;
    }
    default: VEXA_FATAL();
    }
  }
  x = (x & ~howto->dest_mask) |
      (((x & howto->source_mask) + ((value >> rs) << bp)) & howto->dest_mask);
  // The field is written even after an overflow; the status only tells the caller that bits were
  // lost.
  write_reloc(handle, x, place, howto);
  return status;
}

vexa_reloc_status vexa_relocate_at_offset(const reloc_howto *howto, vexa *input,
                                          vexa_section *input_section, void *contents,
                                          uint64_t site, uint64_t value, int64_t addend) {
  // `site` counts the target's bytes, while the contents are indexed in octets. The scaled number
  // serves the range check and the pointer, the plain one the address arithmetic.
  uint64_t octets = site * vexa_section_octets_per_byte(input, input_section);
  if (!vexa_reloc_field_fits(howto, input, input_section, octets)) return RELOC_OUT_OF_RANGE;
  uint64_t relocation = value + static_cast<uint64_t>(addend);
  if (howto->pcrel) {
    // With a section at 0x1000 + 0x200, a site of 0x10 and a target of 0x2000, the result is
    // 0xe00, or 0xdf0 when pcrel_from_site also takes off the site.
    relocation -= output_address_of(input_section) + input_section->offset_in_output;
    if (howto->pcrel_from_site) relocation -= site;
  }
  return _vexa_relocate_contents(howto, input, relocation,
                                 static_cast<uint8_t *>(contents) + octets);
}

vexa_reloc_status _vexa_zero_reloc_field(const reloc_howto *howto, vexa *handle,
                                         vexa_section *section, void *contents,
                                         uint64_t octet_offset) {
  if (!vexa_reloc_field_fits(howto, handle, section, octet_offset)) return RELOC_OUT_OF_RANGE;
  uint8_t *place = static_cast<uint8_t *>(contents) + octet_offset;
  // Clears just the relocated bits; others sharing the same bytes, such as those of an opcode, are
  // kept.
  uint64_t x = read_reloc(handle, place, howto) & ~howto->dest_mask;
  // An all-zero pair would end a range list early; 1 keeps the list intact.
  if ((howto->dest_mask & 1) != 0 && section->name != nullptr &&
      std::strcmp(section->name, ".debug_ranges") == 0)
    x |= 1;
  write_reloc(handle, x, place, howto);
  return RELOC_OK;
}

// With `output` null this patches the contents with the final value. With `output` set it rewrites
// the relocation for the output section, and touches the contents only if the addend is kept in
// place. `reloc` is changed in that second case, so it must not be applied twice.
vexa_reloc_status vexa_apply_reloc(vexa *input, vexa_reloc *reloc, void *contents,
                                   vexa_section *input_section, vexa *output,
                                   char **message) {
  if (reloc->symbol_ref == nullptr || *reloc->symbol_ref == nullptr ||
      (*reloc->symbol_ref)->section == nullptr)
    return RELOC_UNDEFINED;
  vexa_symbol *symbol = *reloc->symbol_ref;
  vexa_section *symbol_section = symbol->section;
  const reloc_howto *howto = reloc->howto_ref;
  vexa_reloc_status status = RELOC_OK;

  if (vexa_is_und_section(symbol_section)) {
    // A strong undefined symbol does not stop the work: the field is still filled in, and the
    // status kept here is returned at the end.
    if ((symbol->flags & SYM_WEAK) == 0 && output == nullptr) status = RELOC_UNDEFINED;
    if (howto == nullptr) return RELOC_UNDEFINED;
  } else if (howto == nullptr) {
    // An absolute symbol does not move with any section, so in relocatable output only the site
    // needs adjusting, even with no howto.
    if (vexa_is_abs_section(symbol_section) && output != nullptr) {
      reloc->site += input_section->offset_in_output;
      return RELOC_OK;
    }
    return RELOC_UNDEFINED;
  }

  // The handler runs before the absolute shortcut and the range check and still sees the input
  // site. An answer other than RELOC_CONTINUE is final, so such a handler must have done the whole
  // job itself.
  if (howto->special_handler != nullptr) {
    vexa_reloc_status answer = howto->special_handler(input, reloc, symbol, contents,
                                                      input_section, output, message);
    if (answer != RELOC_CONTINUE) return answer;
  }

  if (vexa_is_abs_section(symbol_section) && output != nullptr) {
    reloc->site += input_section->offset_in_output;
    return RELOC_OK;
  }

  uint64_t octets = reloc->site * vexa_section_octets_per_byte(input, input_section);
  if (!vexa_reloc_field_fits(howto, input, input_section, octets)) return RELOC_OUT_OF_RANGE;

  // The value of a common symbol is not used as an offset into its section.
  uint64_t r = (symbol_section->flags & COMMON_SYMBOLS) != 0 ? 0 : symbol->value;
  uint64_t base = 0;
  // The output section's address counts in a final link or for an in-place addend. Relocatable
  // output with a separate addend counts only the offset within the output section.
  if (!((output != nullptr && !howto->addend_in_place) || symbol_section->out_section == nullptr))
    base = symbol_section->out_section->address;
  base += symbol_section->offset_in_output;
  r += scaled_base(input, symbol_section, base);
  r += static_cast<uint64_t>(reloc->addend_value);

  if (howto->pcrel) {
    r -= output_address_of(input_section) + input_section->offset_in_output;
    // Needs the input site, so it must come before the site is moved to the output section below.
    if (howto->pcrel_from_site) r -= reloc->site;
  }

  if (output != nullptr) {
    uint64_t new_site = input_section->offset_in_output + reloc->site;
    reloc->site = new_site;
    reloc->addend_value = static_cast<int64_t>(r);
    // With a separate addend the relocation record now carries the whole result, so the contents
    // stay untouched and no overflow is checked.
    if (!howto->addend_in_place) return status;
  }

  // The check is skipped when the symbol was undefined, so that RELOC_UNDEFINED is not replaced by
  // an overflow.
  if (howto->overflow_rule != OVERFLOW_NONE && status == RELOC_OK)
    status = vexa_check_overflow(howto->overflow_rule, howto->bit_size, howto->right_shift,
                                 address_bits(input), r);
  // `octets` was taken from the site before it moved, so it still points into the input contents.
  _vexa_apply_field_value(input, static_cast<uint8_t *>(contents) + octets, howto,
                          (r >> howto->right_shift) << howto->bit_position);
  return status;
}

// Like vexa_apply_reloc with an output, but for a buffer that may hold only part of the section,
// beginning at contents_start_offset. An undefined symbol gets no special status here.
vexa_reloc_status vexa_write_reloc_into_data(vexa *handle, vexa_reloc *reloc,
                                             void *contents_start,
                                             uint64_t contents_start_offset,
                                             vexa_section *section, char **message) {
  if (reloc->symbol_ref == nullptr || *reloc->symbol_ref == nullptr ||
      (*reloc->symbol_ref)->section == nullptr)
    return RELOC_UNDEFINED;
  vexa_symbol *symbol = *reloc->symbol_ref;
  vexa_section *symbol_section = symbol->section;
  const reloc_howto *howto = reloc->howto_ref;

  if (howto == nullptr) {
    if (vexa_is_abs_section(symbol_section)) {
      reloc->site += section->offset_in_output;
      return RELOC_OK;
    }
    return RELOC_UNDEFINED;
  }

  // The special handler sees the contents as if they began at section offset
  // 0; it only adjusts the relocation and never reaches into the bytes.
  uint8_t *start = static_cast<uint8_t *>(contents_start);
  // Worked out on integers, since moving a pointer to before the start of its buffer is undefined
  // in C++.
  void *contents = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(start) -
                                            static_cast<uintptr_t>(contents_start_offset));
  if (howto->special_handler != nullptr) {
    // The handle is passed as the output as well, so the handler takes the path for relocatable
    // output.
    vexa_reloc_status answer = howto->special_handler(handle, reloc, symbol, contents,
                                                      section, handle, message);
    if (answer != RELOC_CONTINUE) return answer;
  }

  if (vexa_is_abs_section(symbol_section)) {
    reloc->site += section->offset_in_output;
    return RELOC_OK;
  }

  uint64_t octets = reloc->site * vexa_section_octets_per_byte(handle, section);
  // The caller's buffer starts at the given section offset; a field before it
  // is as much out of range as one past the section's end.
  if (!vexa_reloc_field_fits(howto, handle, section, octets) || octets < contents_start_offset)
    return RELOC_OUT_OF_RANGE;

  uint64_t r = (symbol_section->flags & COMMON_SYMBOLS) != 0 ? 0 : symbol->value;
  uint64_t base = symbol_section->offset_in_output;
  if (howto->addend_in_place) base += output_address_of(symbol_section);
  r += scaled_base(handle, symbol_section, base);
  r += static_cast<uint64_t>(reloc->addend_value);

  if (howto->pcrel) {
    r -= output_address_of(section) + section->offset_in_output;
    // The site is taken off only when the result goes into the contents; a separate addend is left
    // relative to the section's start.
    if (howto->pcrel_from_site && howto->addend_in_place) r -= reloc->site;
  }

  reloc->site += section->offset_in_output;
  reloc->addend_value = static_cast<int64_t>(r);
  if (!howto->addend_in_place) return RELOC_OK;

  vexa_reloc_status status = RELOC_OK;
  if (howto->overflow_rule != OVERFLOW_NONE)
    status = vexa_check_overflow(howto->overflow_rule, howto->bit_size, howto->right_shift,
                                 address_bits(handle), r);
  // Uses the real start of the buffer, not the shifted pointer: with a buffer starting at 0x100, a
  // field at 0x104 lies at its byte 4.
  _vexa_apply_field_value(handle, start + (octets - contents_start_offset), howto,
                          (r >> howto->right_shift) << howto->bit_position);
  return status;
}

// A missing slot sets VEXA_E_INVALID_OPERATION; a null from the target's own lookup is passed on
// with no error set here.
const reloc_howto *vexa_howto_for_code(vexa *handle, vexa_reloc_code code) {
  if (handle->target == nullptr || handle->target->howto_by_code == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  return handle->target->howto_by_code(handle, code);
}

const reloc_howto *vexa_howto_for_name(vexa *handle, const char *name) {
  if (handle->target == nullptr || handle->target->howto_by_name == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  return handle->target->howto_by_name(handle, name);
}

// Always returns null, so a lookup can report the bad type and return in one statement.
const reloc_howto *vexa_report_bad_reloc_type(vexa *handle, vexa_section *section,
                                              unsigned type) {
  _vexa_report_error("%pB: unrecognized relocation type %#x in section `%pA'", handle, type,
                     section);
  _vexa_report_error("is this version of the linker - %s - out of date ?", vexa_version_text);
  vexa_set_error(VEXA_E_BAD_VALUE);
  return nullptr;
}

// ---- slot fillers ----

void _vexa_default_attach_relocs(vexa *, vexa_section *section, vexa_reloc **relocs,
                                 uint32_t count) {
  // Keeps the caller's array itself rather than a copy, so the array must live as long as the
  // section uses it.
  section->out_relocs = relocs;
  section->num_relocs = count;
}

const reloc_howto *_vexa_default_howto_by_code(vexa *handle, vexa_reloc_code code) {
  // The one code known here is VEXA_RELOC_CTOR on 32-bit addresses. Any other gives null without
  // setting an error, unlike the unsupported filler below.
  if (code == VEXA_RELOC_CTOR && vexa_address_bits_of(handle) == 32) return &vexa_howto_vrt32;
  return nullptr;
}

const reloc_howto *_vexa_unsupported_howto_by_code(vexa *, vexa_reloc_code) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

const reloc_howto *_vexa_unsupported_howto_by_name(vexa *, const char *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

int32_t _vexa_unsupported_read_dynamic_relocs(vexa *, vexa_reloc **, vexa_symbol **) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  // Negative, because 0 would read as an empty list rather than a failure.
  return -1;
}

bool _vexa_default_relax_input_section(vexa *, vexa_section *, vexa_link_info *link,
                                       bool *again) {
  if (link->output_kind == LINK_OUTPUT_RELOCATABLE)
    link->callback_table->error_message("%P%F: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

bool _vexa_default_drop_unused_sections(vexa *, vexa_link_info *) { return true; }

bool _vexa_default_match_section_flags(vexa_link_info *, vexa_section_flag_info *requirements,
                                       vexa_section *) {
  // Succeeds when no flags are asked for; only an actual request is reported as unsupported.
  if (requirements == nullptr) return true;
  _vexa_report_error("INPUT_SECTION_FLAGS are not supported");
  return false;
}

bool _vexa_default_merge_duplicates(vexa *, vexa_link_info *) { return true; }

// Returns the section's contents with its relocations applied, or null on failure. The result is
// `buffer` or a new heap block, which then belongs to the caller. For relocatable output the
// rewritten relocations are also appended to the output section.
uint8_t *_vexa_default_relocated_section_bytes(vexa *output, vexa_link_info *link,
                                               vexa_link_order *order, uint8_t *buffer,
                                               bool relocatable, vexa_symbol **symbols) {
  vexa_section *section = order->u.indirect.section;
  vexa *input = section->owner;
  const vexa_link_callbacks *cb = link->callback_table;

  int32_t array_bytes = input->target->reloc_table_bytes(input, section);
  if (array_bytes < 0) return nullptr;

  // The whole contents, decompressed, into the caller's buffer or a new one.
  uint8_t *contents = buffer;
  if (!vexa_get_full_section_contents(input, section, &contents) || contents == nullptr) {
    if (contents != buffer) std::free(contents);
    return nullptr;
  }
  // Remembers only a block obtained here, so that the failure paths never free the caller's
  // buffer.
  uint8_t *fresh = contents != buffer ? contents : nullptr;
  if (array_bytes == 0) return contents;

  vexa_reloc **relocs = static_cast<vexa_reloc **>(vexa_heap_alloc(static_cast<uint64_t>(array_bytes)));
  if (relocs == nullptr) {
    std::free(fresh);
    return nullptr;
  }
  int32_t count = input->target->read_relocs(input, section, relocs, symbols);
  if (count < 0) {
    std::free(relocs);
    std::free(fresh);
    return nullptr;
  }

  const uint32_t octets_per_byte = vexa_section_octets_per_byte(input, section);
  auto fail = [&]() -> uint8_t * {
    std::free(relocs);
    std::free(fresh);
    return nullptr;
  };
  auto append_to_output = [&](vexa_reloc *reloc) {
    vexa_section *out = section->out_section;
    // Appends without a bounds check: out_relocs must already have room for the relocations of
    // every input section. Without an array the relocation is left out.
    if (out != nullptr && out->out_relocs != nullptr) out->out_relocs[out->num_relocs++] = reloc;
  };

  for (int32_t i = 0; i < count; ++i) {
    vexa_reloc *reloc = relocs[i];
    if (reloc->symbol_ref == nullptr || *reloc->symbol_ref == nullptr) {
      cb->error_message("%X%P: %pB(%pA): error: relocation for offset %V has no value\n",
                        output, section, reloc->site);
      return fail();
    }
    vexa_symbol *symbol = *reloc->symbol_ref;
    vexa_section *symbol_section = symbol->section;
    // A symbol counts as discarded when its section was sent to the absolute section, merged
    // sections excepted. So does an undefined one used from a debugging section when the output
    // handle is also the first input.
    bool discarded =
        symbol_section != nullptr && !vexa_is_abs_section(symbol_section) &&
        ((symbol_section->out_section != nullptr &&
          vexa_is_abs_section(symbol_section->out_section) &&
          symbol_section->info_kind != SECTION_INFO_MERGE) ||
         (vexa_is_und_section(symbol_section) && (section->flags & DEBUGGING) != 0 &&
          link->output_handle == link->first_input));
    if (discarded) {
      if (reloc->howto_ref != nullptr)
        _vexa_zero_reloc_field(reloc->howto_ref, input, section, contents,
                               reloc->site * octets_per_byte);
      // Tied to the absolute symbol with no addend and an empty howto, the relocation keeps its
      // place in the output list but no longer changes anything.
      reloc->symbol_ref = vexa_abs_section->symbol_slot;
      reloc->addend_value = 0;
      reloc->howto_ref = &vexa_howto_unused;
      if (relocatable) append_to_output(reloc);
      continue;
    }

    char *message = nullptr;
    // Passing a null output is what selects the final-link path in vexa_apply_reloc.
    vexa_reloc_status status = vexa_apply_reloc(input, reloc, contents, section,
                                                relocatable ? output : nullptr, &message);
    if (relocatable) append_to_output(reloc);
    switch (status) {
    case RELOC_OK: break;
    // Overflow, undefined and dangerous results go to the link's callbacks and the loop goes on,
    // so one pass can report many of them; out of range and not supported give up the section.
    case RELOC_OVERFLOW:
      cb->reloc_overflow(link, nullptr, symbol->name,
                         reloc->howto_ref != nullptr ? reloc->howto_ref->reloc_name : nullptr,
                         reloc->addend_value, input, section, reloc->site);
      break;
    case RELOC_OUT_OF_RANGE:
      cb->error_message("%X%P: %pB(%pA): relocation \"%pR\" goes out of range\n", output,
                        section, reloc);
      return fail();
    case RELOC_NOT_SUPPORTED:
      cb->error_message("%X%P: %pB(%pA): relocation \"%pR\" is not supported\n", output,
                        section, reloc);
      return fail();
    case RELOC_UNDEFINED:
      cb->undefined_reference(link, symbol->name, input, section, reloc->site, true);
      break;
    case RELOC_DANGEROUS:
      // The generic path of vexa_apply_reloc never gives this status; it comes from a special
      // handler, which must also set the message.
      VEXA_ASSERT(message != nullptr);
      cb->dangerous_reloc(link, message, input, section, reloc->site);
      break;
    default:
      cb->error_message("%X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n",
                        output, section, reloc, static_cast<unsigned>(status));
      break;
    }
  }
  // Frees only the array of pointers. The relocations themselves must stay, since the output
  // section's list may now point to them.
  std::free(relocs);
  return contents;
}
