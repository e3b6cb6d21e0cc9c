// One attribute of one DIE: its value read by form, printed with the text its
// attribute calls for, and what the unit records keep of it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dwarf_internal.h"
#include "units.h"

namespace {

// True while the attributes of a unit DIE are read. note_die_tag sets it before the DIE's
// attributes reach show_attribute, and collect checks it so that DW_AT_low_pc of a function or
// block does not replace the unit's base address.
bool base_address_flag;
// Whether the current DIE or a function enclosing it has had a DW_AT_frame_base. note_die_tag
// loads it from the level table, the attribute itself turns it on, and note_die_children hands it
// down.
bool frame_base_flag;
// The frame-base flag each level of the DIE tree starts from: that of the
// function enclosing it. A nested subprogram (even a declaration) clears the
// flag for itself and its children only; its siblings after it see the
// enclosing function's again.
std::vector<bool> frame_base_by_level;
// Set while the DIEs of a compile unit are collected: its DWO attributes
// name the split objects.
bool dwo_link_flag;
// Signedness of the type named by the latest resolved DW_AT_type at each DIE level, nonzero for
// signed. Written when DW_AT_type is shown at level N and read by show_discr_list for a DIE at
// level N + 1, so a parent's type decides how its children's discriminant values print.
int type_signedness_by_level[256];

// The underlying type is uint64_t because form codes arrive as LEB128 values and are compared at
// full width. The two- and three-byte members of the strx and addrx families have no names here:
// the code writes them as FORM_STRX1 + 1, FORM_STRX1 + 2 and so on, which relies on the codes
// being consecutive (0x25, 0x26, 0x27).
enum : uint64_t {
  FORM_ADDR = 0x01, FORM_BLOCK2 = 0x03, FORM_BLOCK4 = 0x04, FORM_DATA2 = 0x05, FORM_DATA4 = 0x06,
  FORM_DATA8 = 0x07, FORM_STRING = 0x08, FORM_BLOCK = 0x09, FORM_BLOCK1 = 0x0a, FORM_DATA1 = 0x0b,
  FORM_FLAG = 0x0c, FORM_SDATA = 0x0d, FORM_STRP = 0x0e, FORM_UDATA = 0x0f, FORM_REF_ADDR = 0x10,
  FORM_REF1 = 0x11, FORM_REF2 = 0x12, FORM_REF4 = 0x13, FORM_REF8 = 0x14, FORM_REF_UDATA = 0x15,
  FORM_INDIRECT = 0x16, FORM_SEC_OFFSET = 0x17, FORM_EXPRLOC = 0x18, FORM_FLAG_PRESENT = 0x19,
  FORM_STRX = 0x1a, FORM_ADDRX = 0x1b, FORM_REF_SUP4 = 0x1c, FORM_STRP_SUP = 0x1d, FORM_DATA16 = 0x1e,
  FORM_LINE_STRP = 0x1f, FORM_REF_SIG8 = 0x20, FORM_IMPLICIT_CONST = 0x21, FORM_LOCLISTX = 0x22,
  FORM_RNGLISTX = 0x23, FORM_REF_SUP8 = 0x24, FORM_STRX1 = 0x25, FORM_STRX4 = 0x28, FORM_ADDRX1 = 0x29,
  FORM_ADDRX4 = 0x2c, FORM_GNU_ADDR_INDEX = 0x1f01, FORM_GNU_STR_INDEX = 0x1f02, FORM_GNU_REF_ALT = 0x1f20,
  FORM_GNU_STRP_ALT = 0x1f21,
};

// For these forms show_attribute leaves the block's length in value and its first byte in block.
// For the other forms block stays null.
bool is_block_form(uint64_t form) {
  return form == FORM_BLOCK || form == FORM_BLOCK1 || form == FORM_BLOCK2 || form == FORM_BLOCK4 ||
         form == FORM_EXPRLOC;
}

// Attributes whose value may be a location expression or a location list. collect uses this to
// decide which list offsets enter the unit record and show_attribute to decide what to decode, so
// a code added here changes both.
bool is_location_attribute(uint64_t a) {
  switch (a) {
    case 0x02: case 0x19: case 0x2a: case 0x38: case 0x46: case 0x48: case 0x4a: case 0x4d: case 0x7e:
    case 0x83: case 0x84: case 0x86: case 0x2111: case 0x2112: case 0x2113: case 0x2114: case 0x40:
      return true;
    default: return false;
  }
}

// The decoded expression of a block value, with the note a frame-base
// operation without a frame base earns.
void show_expression_block(const uint8_t *block, uint64_t length, const attribute_context &ctx) {
  std::printf("\t(");
  const int needs_frame_base =
      show_location_expression(block, ctx.pointer_size, ctx.offset_size, static_cast<int>(ctx.version), length,
                               ctx.unit_offset, ctx.section);
  std::printf(")");
  // The flag must already include the current attribute, which is why show_attribute raises it for
  // DW_AT_frame_base before calling here.
  if (needs_frame_base && !frame_base_flag) std::printf(" [without DW_AT_frame_base]");
}

// Codes outside the table are formatted into a static buffer, so the returned text lasts until the
// next such call and must be printed or copied before then.
const char *language_text(uint64_t v) {
  static const char *const kNames[] = {
      nullptr, "(ANSI C)", "(non-ANSI C)", "(Ada)", "(C++)", "(Cobol 74)", "(Cobol 85)", "(FORTRAN 77)",
      "(Fortran 90)", "(ANSI Pascal)", "(Modula 2)", "(Java)", "(ANSI C99)", "(ADA 95)", "(Fortran 95)", "(PLI)",
      "(Objective C)", "(Objective C++)", "(Unified Parallel C)", "(D)", "(Python)", "(OpenCL)", "(Go)",
      "(Modula 3)", "(Haskell)", "(C++03)", "(C++11)", "(OCaml)", "(Rust)", "(C11)", "(Swift)", "(Julia)",
      "(Dylan)", "(C++14)", "(Fortran 03)", "(Fortran 08)", "(RenderScript)"};
  static char buffer[64];
  // Slot 0 is a null placeholder that keeps the index equal to the language code, hence the lower
  // bound of 1. The last entry is 0x24; code 0 and 0x25 fall through to the unknown text.
  if (v >= 1 && v < sizeof kNames / sizeof kNames[0]) return kNames[v];
  // The two named vendor codes must be tested before the general 0x8000 to 0xffff range, which
  // would otherwise claim them.
  if (v == 0x8001) return "(MIPS assembler)";
  if (v == 0x8765) return "(Unified Parallel C)";
  if (v >= 0x8000 && v <= 0xffff)
    std::snprintf(buffer, sizeof buffer, "(implementation defined: %s)", value_text('x', v, 0));
  else
    std::snprintf(buffer, sizeof buffer, "(Unknown: %s)", value_text('x', v, 0));
  return buffer;
}

// Every result is a string literal, so unlike language_text the pointer stays valid across calls.
const char *encoding_text(uint64_t v) {
  static const char *const kNames[] = {
      "(void)", "(machine address)", "(boolean)", "(complex float)", "(float)", "(signed)", "(signed char)",
      "(unsigned)", "(unsigned char)", "(imaginary float)", "(packed_decimal)", "(numeric_string)", "(edited)",
      "(signed_fixed)", "(unsigned_fixed)", "(decimal float)", "(unicode string)", "(UCS)", "(ASCII)"};
  static const char *const kHp[] = {"(HP_float80)", "(HP_complex_float80)", "(HP_float128)",
                                    "(HP_complex_float128)", "(HP_floathpintel)", "(HP_imaginary_float80)",
                                    "(HP_imaginary_float128)"};
  if (v < sizeof kNames / sizeof kNames[0]) return kNames[v];
  // Rebases the code onto the vendor table: 0x82 gives slot 2, the HP_float128 text. The seven
  // entries match 0x80 to 0x86 exactly, so the two must grow together.
  if (v >= 0x80 && v <= 0x86) return kHp[v - 0x80];
  // In effect this covers 0x87 to 0xff, the lower codes having returned above.
  if (v >= 0x80 && v <= 0xff) return "(user defined type)";
  return "(unknown type)";
}

// Table lookup with a fallback: with three names, 2 gives the last and 3 gives other. The list
// itself dies with the caller's full expression, but its elements point to string literals, so the
// result may be kept.
const char *pick(uint64_t v, std::initializer_list<const char *> names, const char *other) {
  return v < names.size() ? names.begin()[v] : other;
}

// Skips (or reads) one value of a form for the signedness lookup; false ends
// the walk.
bool skip_value(uint64_t form, const uint8_t *&p, const uint8_t *end, unsigned pointer_size, unsigned offset_size,
                unsigned version, uint64_t *value) {
  *value = 0;
  // Width of a fixed-size value. Cases that set it and break share the bounded read after the
  // switch; variable-length and oversized forms move p themselves and return.
  unsigned n = 0;
  switch (form) {
    case FORM_ADDR: n = pointer_size; break;
    case FORM_REF_ADDR:
      // DWARF 2 gave this form the size of an address, later versions the size of a section
      // offset.
      if (version == 2) n = pointer_size;
      else if (version == 3 || version == 4) n = offset_size;
      else return false;
      break;
    case FORM_STRP: case FORM_SEC_OFFSET: case FORM_LINE_STRP: case FORM_GNU_REF_ALT: case FORM_GNU_STRP_ALT:
      n = offset_size;
      break;
    case FORM_DATA1: case FORM_REF1: case FORM_FLAG: n = 1; break;
    case FORM_DATA2: case FORM_REF2: n = 2; break;
    case FORM_DATA4: case FORM_REF4: n = 4; break;
    case FORM_DATA8: case FORM_REF8: case FORM_REF_SIG8:
      // A truncated value parks p at end instead of past it, where the caller's p >= end test
      // stops the walk. With exactly eight bytes left both arms give the same pointer.
      p = bytes_left(p, end) > 8 ? p + 8 : end;
      return true;
    case FORM_DATA16:
      p = bytes_left(p, end) > 16 ? p + 16 : end;
      return true;
    case FORM_STRING: {
      const void *nul = std::memchr(p, 0, bytes_left(p, end));
      p = nul != nullptr ? static_cast<const uint8_t *>(nul) + 1 : end;
      return true;
    }
    case FORM_BLOCK: case FORM_EXPRLOC: case FORM_BLOCK1: case FORM_BLOCK2: case FORM_BLOCK4: {
      uint64_t length;
      if (form == FORM_BLOCK || form == FORM_EXPRLOC)
        READ_ULEB(length, p, end);
      else
        length = read_bounded_advance(p, form == FORM_BLOCK1 ? 1 : form == FORM_BLOCK2 ? 2 : 4, end);
      // The length comes from the data and may be huge, so it is compared with the bytes left
      // before it is added to the pointer.
      p = bytes_left(p, end) > length ? p + length : end;
      return true;
    }
    case FORM_SDATA: READ_SLEB(*value, p, end); return true;
    case FORM_UDATA: case FORM_REF_UDATA: case FORM_GNU_ADDR_INDEX: case FORM_GNU_STR_INDEX:
      READ_ULEB(*value, p, end);
      return true;
    case FORM_FLAG_PRESENT: *value = 1; return true;
    // With an unlisted form the size is unknown, so the start of the next attribute cannot be
    // found and the walk has to end.
    default: return false;
  }
  *value = read_bounded_advance(p, n, end);
  return true;
}

// Walks the attributes of the DIE at die, using the current abbreviations, until it has seen an
// encoding or followed a type reference. start is the base that reference offsets count from. The
// result is 0 (unsigned) unless an encoding says otherwise, so a DIE that cannot be read counts as
// unsigned.
void lookup_type_signedness(const uint8_t *start, const uint8_t *die, const uint8_t *end, unsigned pointer_size,
                            unsigned offset_size, unsigned version, int *is_signed, bool nested) {
  *is_signed = 0;
  const uint8_t *p = die;
  uint32_t number;
  READ_ULEB(number, p, end);
  abbrev_view view;
  // An unknown abbreviation leaves the result at its default of unsigned, without a warning.
  if (!lookup_abbrev(number, &view) || view.count == 0) return;
  for (size_t i = 0; i < view.count && view.attrs[i].attribute != 0; ++i) {
    if (p >= end) return;
    uint64_t value;
    if (!skip_value(view.attrs[i].form, p, end, pointer_size, offset_size, version, &value)) return;
    // DW_AT_encoding. Address, boolean, unsigned, unsigned char and unsigned fixed (1, 2, 7, 8,
    // 14) are unsigned and other codes count as signed: 5 gives 1, 7 gives 0.
    if (view.attrs[i].attribute == 0x3e) {
      *is_signed = !(value == 1 || value == 2 || value == 7 || value == 8 || value == 14);
    } else if (view.attrs[i].attribute == 0x49 && !nested && value < bytes_left(start, end)) {
      // One level only: a chain of types never recurses further.
      lookup_type_signedness(start, start + value, end, pointer_size, offset_size, version, is_signed, true);
    }
  }
}

// Prints a DW_AT_discr_list: a run of entries, each a kind byte followed by one LEB128 for a label
// (0) or two for a range (1). For example the five bytes 00 05 01 07 09 are the label 5 and the
// range 7..9. length is the attribute's value, which is a block length only for block forms.
void show_discr_list(uint64_t form, uint64_t length, const uint8_t *block, const uint8_t *end, int level) {
  // Tested before the form, so an empty list and a zero constant both read as the default variant.
  if (length == 0) {
    std::printf("[default]");
    return;
  }
  if (!is_block_form(form)) {
    std::printf("<corrupt>\n");
    elf_warn("corrupt discr_list - not using a block form\n");
    return;
  }
  // The smallest entry is a kind byte plus a one-byte LEB128, so a single byte cannot hold one.
  if (length == 1) {
    std::printf("<corrupt>\n");
    elf_warn("corrupt discr_list - block not long enough\n");
    return;
  }
  // The discriminant's type belongs to the enclosing DIE, one level up. Level 0 has no parent, and
  // level 256 is the last whose parent still has a slot in the 256-entry table.
  const bool is_signed = level >= 1 && level <= 256 && type_signedness_by_level[level - 1] != 0;
  std::printf("(");
  const uint8_t *p = block;
  // Clamps the list to the attribute data; the second comparison catches a length so large that
  // the pointer sum wraps.
  const uint8_t *stop = block + length < end && block + length >= block ? block + length : end;
  while (p < stop) {
    const uint8_t kind = *p++;
    unsigned n = 0;
    if (kind == 0) {
      std::printf("label ");
      // n returns the number of bytes the number took. It is needed to step over the value, since
      // its length is not stored anywhere else.
      print_leb128_value(p, &n, stop, is_signed, __FILE__, __LINE__);
      p += n;
    } else if (kind == 1) {
      std::printf("range ");
      print_leb128_value(p, &n, stop, is_signed, __FILE__, __LINE__);
      p += n;
      std::printf("..");
      print_leb128_value(p, &n, stop, is_signed, __FILE__, __LINE__);
      p += n;
    } else {
      // The size of an entry of unknown kind is unknown too, so the rest of the list is given up
      // and the closing signedness note is not printed.
      std::printf("<corrupt>\n");
      elf_warn("corrupt discr_list - unrecognised discriminant byte %#x\n", kind);
      return;
    }
    // A separator is due only when another entry follows, which the position already tells.
    if (p < stop) std::printf(", ");
  }
  std::printf(is_signed ? ")(signed)" : ")(unsigned)");
}

// A DW_FORM_loclistx or DW_FORM_rnglistx index with the list it names: the
// unit's base (or the first table) finds the offsets array, whose entry
// gives the list's offset in the section. A split unit's lists lie in a
// section of its DWO object that the display does not load: its index
// stays bare.
void show_list_index(bool ranges, uint64_t index, const attribute_context &ctx) {
  const std::vector<list_table> *tables = ranges ? ctx.rnglists : ctx.loclists;
  const char d = ctx.delimiter;
  // A null table list marks a unit whose lists cannot be resolved here, so nothing but the index
  // is shown.
  if (tables == nullptr) {
    std::printf("%c0x%s", d, value_text('x', index, 0));
    return;
  }
  const dwarf_section_image &lists = dwarf_display_table[ranges ? DISP_DEBUG_RNGLISTS : DISP_DEBUG_LOCLISTS].image;
  const char *label = ranges ? "rnglist_index" : "loclist_index";
  uint64_t offset = 0;
  // Three outcomes: the section is absent, the index resolves to an offset, or the offsets array
  // has no such entry. The index is printed in all of them, so the raw value survives a failed
  // lookup.
  if (lists.start == nullptr)
    std::printf("%c(%s: 0x%s): <no %s section>", d, label, value_text('x', index, 0), lists.uncompressed_name);
  else if (list_offset_by_index(&lists, *tables, ranges ? ctx.rnglists_base : ctx.loclists_base, index,
                                ctx.unit_offset, &offset))
    std::printf("%c(%s: 0x%s): 0x%s", d, label, value_text('x', index, 0), value_text('x', offset, 0));
  else
    std::printf("%c(%s: 0x%s): <not in the offsets array>", d, label, value_text('x', index, 0));
}

// Grows the array if needed, then writes at *count and advances it. The caller may pass a copy of
// a counter to fill a parallel array without moving the real one, as collect does for the list
// kinds.
void append_offset(uint64_t **array, uint32_t *count, uint32_t *capacity, uint64_t value) {
  grow_record_array(array, *count, capacity);
  (*array)[(*count)++] = value;
}

// The text of a string-valued DWO attribute, or null (after a warning) for a
// form that cannot name one.
const char *dwo_text(uint64_t attribute, uint64_t form, uint64_t value, const uint8_t *value_start,
                     const uint8_t *end, const attribute_context &ctx, bool line_strp) {
  switch (form) {
    case FORM_LINE_STRP:
      // line_strp is set by the caller for DW_AT_comp_dir alone; with any other attribute this
      // form drops to the warning below.
      if (line_strp) return line_str_at(value);
      break;
    case FORM_STRING: {
      // Without a terminator inside the data the bytes cannot serve as a C string, so an empty
      // text is returned. Otherwise the result points into the section bytes themselves.
      if (std::memchr(value_start, 0, bytes_left(value_start, end)) == nullptr) return "";
      return reinterpret_cast<const char *>(value_start);
    }
    case FORM_STRP: return str_at(value);
    case FORM_GNU_STR_INDEX: case FORM_STRX: case FORM_STRX1: case FORM_STRX1 + 1: case FORM_STRX1 + 2:
    case FORM_STRX4:
      return str_by_index(value, ctx.set, ctx.offset_size, false, ctx.str_offsets_base);
    // The alternate string section is consulted only when links are followed; otherwise the name
    // is empty, not null, so the link is still recorded.
    case FORM_GNU_STRP_ALT: return follow_links ? alt_str_at(value) : "";
    default: break;
  }
  elf_warn("Unsupported form (%s) for attribute %s\n", form_name_text(form), attribute_name_text(attribute));
  return nullptr;
}

// Stores one decoded attribute in the unit record. For block forms value is the block's length,
// not its contents. value_start must point at the value after any indirect form codes, because
// inline strings and split-unit ids are taken from the bytes there.
void collect(uint64_t attribute, uint64_t form, uint64_t value, const uint8_t *value_start, const uint8_t *end,
             const attribute_context &ctx) {
  unit_record *r = ctx.record;
  // Up to DWARF 3 a section offset was written as data4 or data8. From version 4 on those forms
  // are plain constants and DW_FORM_sec_offset marks an offset, so the same bytes must be judged
  // by version.
  const bool list_form = form == FORM_SEC_OFFSET || ((form == FORM_DATA4 || form == FORM_DATA8) && ctx.version <= 3);
  switch (attribute) {
    case 0x11:
      // A unit DIE's DW_AT_low_pc is the base for its lists; on any other DIE the attribute is
      // ignored here.
      if (base_address_flag) {
        r->base_address = value;
        // Resolved by the list displays, which load .debug_addr: the unit's
        // DW_AT_addr_base may still follow.
        r->base_address_indexed = form == FORM_ADDRX || form == FORM_GNU_ADDR_INDEX ||
                                  (form >= FORM_ADDRX1 && form <= FORM_ADDRX4);
      }
      return;
    case 0x74: r->rnglists_base = value; return;
    case 0x72: r->str_offsets_base = value; return;
    case 0x79: case 0x2119: r->macros_offset = value; return;
    case 0x8c: r->loclists_base = value; return;
    // DW_AT_comp_dir is recorded as a directory link (kind 1), the standard and GNU split-object
    // names as a name link (kind 0). Both carry the unit's offset, which ties them together.
    case 0x1b: case 0x76: case 0x2130:
      if (dwo_link_flag) {
        const char *text = dwo_text(attribute, form, value, value_start, end, ctx, attribute == 0x1b);
        if (text != nullptr) add_dwo_link(attribute == 0x1b ? 1 : 0, text, nullptr, ctx.unit_offset);
      }
      return;
    case 0x2131:
      if (!dwo_link_flag) return;
      // The id is passed as a pointer to its eight raw bytes rather than as a number, so the form
      // must be exactly eight bytes wide.
      if (form == FORM_DATA8)
        add_dwo_link(2, nullptr, value_start, ctx.unit_offset);
      else
        elf_warn("Unsupported form (%s) for attribute %s\n", form_name_text(form), attribute_name_text(attribute));
      return;
    case 0x2132: r->ranges_base = value; return;
    case 0x2133: case 0x73: r->addr_base = value; return;
    case 0x55:
      // quax writes range-list offsets as data4 or data8 at every version.
      if (list_form || form == FORM_DATA4 || form == FORM_DATA8 || form == FORM_RNGLISTX) {
        // The kinds and the offsets are parallel arrays under one counter. The kind is appended
        // through a copy of it, and the next call advances the real one: with three lists stored,
        // both entries land in slot 3 and the count becomes 4.
        uint32_t kinds = r->num_range_lists;
        append_offset(&r->range_list_kinds, &kinds, &r->range_kind_capacity,
                      form == FORM_RNGLISTX ? LIST_INDEX : LIST_OFFSET);
        append_offset(&r->range_list_offsets, &r->num_range_lists, &r->range_list_capacity, value);
      }
      return;
    default: break;
  }
  // Raised before the flag is stored below, so a frame base that is itself a location list is
  // recorded as having a frame base.
  if (attribute == 0x40) frame_base_flag = true;
  // An index is meaningful only for a location attribute; DW_AT_GNU_locview is accepted solely as
  // a section offset.
  const bool index_form = form == FORM_LOCLISTX && attribute != 0x2137;
  if (!(list_form || index_form) || !(is_location_attribute(attribute) || attribute == 0x2137)) return;
  // DW_SECT_LOC (5): a package unit's lists lie within its contribution.
  if (ctx.set != nullptr && !index_form) value += ctx.set->section_offsets[5];
  // The flag shares its index with the location list about to be recorded, so it goes into the
  // slot at num_loc_offsets and the counter is left alone here.
  grow_record_array(&r->frame_base_flags, r->num_loc_offsets, &r->frame_base_capacity);
  r->frame_base_flags[r->num_loc_offsets] = frame_base_flag;
  if (attribute == 0x2137) {
    if (r->num_loc_views > r->num_loc_offsets) {
      elf_warn("More DW_AT_GNU_locview attributes than location offset attributes\n");
      return;
    }
    append_offset(&r->loc_view_offsets, &r->num_loc_views, &r->loc_view_capacity, value);
  } else {
    if (r->num_loc_views < r->num_loc_offsets) {
      elf_warn("More location offset attributes than DW_AT_GNU_locview attributes\n");
      return;
    }
    uint32_t kinds = r->num_loc_offsets;
    append_offset(&r->loc_list_kinds, &kinds, &r->loc_kind_capacity, index_form ? LIST_INDEX : LIST_OFFSET);
    append_offset(&r->loc_list_offsets, &r->num_loc_offsets, &r->loc_offset_capacity, value);
  }
}

}  // namespace

// To be called for each DIE before its attributes are read. It resets the per-DIE flags from the
// tag and level, so state left by the previous DIE does not leak into this one.
void note_die_tag(uint32_t tag, bool collect, int level) {
  // A compile unit, or the skeleton unit (DW_TAG_skeleton_unit) that stands for a split one.
  const bool unit_die = tag == 0x11 || tag == 0x4a;
  base_address_flag = unit_die;
  // Changed only at a unit DIE, so the choice holds for all DIEs of the unit that follow.
  if (unit_die) dwo_link_flag = collect;
  const size_t at = level > 0 ? static_cast<size_t>(level) : 0;
  // A level with no entry yet has no enclosing function with a frame base, hence false.
  frame_base_flag = at < frame_base_by_level.size() && frame_base_by_level[at];
  // DW_TAG_subprogram and DW_TAG_entry_point start without a frame base, until their own
  // DW_AT_frame_base is met.
  if (tag == 0x2e || tag == 0x03) frame_base_flag = false;
}

// To be called after the attributes of a DIE that has children and before the first child. By then
// frame_base_flag includes the DIE's own DW_AT_frame_base; a DIE at level 2 stores it in slot 3,
// where note_die_tag finds it for each child. Writing the slot again for every parent replaces
// what an earlier subtree left there.
void note_die_children(int level) {
  const size_t at = level > 0 ? static_cast<size_t>(level) + 1 : 1;
  if (frame_base_by_level.size() <= at) frame_base_by_level.resize(at + 1, false);
  frame_base_by_level[at] = frame_base_flag;
}

// Reads ahead through a unit DIE for its four base attributes, because an indexed string or
// address may come before the base it needs. A base that is absent stays all ones, except the
// address base, which defaults to the size of a version 5 .debug_addr header: 8 bytes with 4-byte
// offsets, 16 with 8-byte ones.
unit_bases read_unit_bases(const uint8_t *die, const uint8_t *end, unsigned pointer_size, unsigned offset_size,
                           unsigned version) {
  // Without DW_AT_addr_base a unit's entries follow the section's first
  // header.
  unit_bases bases{offset_size == 8 ? 16u : 8u, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  // Filters by attribute, so the loop can offer it every small value without checking which
  // attribute it belongs to.
  auto take = [&bases](uint64_t attribute, uint64_t value) {
    if (attribute == 0x73) bases.addr = value;
    else if (attribute == 0x8c) bases.loclists = value;
    else if (attribute == 0x74) bases.rnglists = value;
    else if (attribute == 0x72) bases.str_offsets = value;
  };
  // Read quietly: the walk reads the same bytes again and warns about them.
  auto leb = [&](const uint8_t *&p) {
    // Receives the encoded length, by which the caller's pointer is advanced.
    unsigned n = 0;
    const uint64_t v = decode_leb128(p, end, false, &n, nullptr);
    p += n;
    return v;
  };
  const uint8_t *p = die;
  abbrev_view view;
  // Without the abbreviation there is no attribute list to follow, so the defaults stand.
  if (!lookup_abbrev(static_cast<uint32_t>(leb(p)), &view)) return bases;
  for (size_t i = 0; i < view.count && view.attrs[i].attribute != 0 && p < end; ++i) {
    uint64_t form = view.attrs[i].form;
    while (form == FORM_INDIRECT && p < end) form = leb(p);
    // Stays 0 for forms that use no bytes here and for LEB128 forms, whose bytes are consumed as
    // they are decoded; the common step at the bottom then moves nothing.
    uint64_t size = 0;
    switch (form) {
      case FORM_ADDR: size = pointer_size; break;
      case FORM_REF_ADDR: size = version == 2 ? pointer_size : offset_size; break;
      case FORM_STRP: case FORM_SEC_OFFSET: case FORM_LINE_STRP: case FORM_STRP_SUP: case FORM_GNU_REF_ALT:
      case FORM_GNU_STRP_ALT:
        size = offset_size;
        break;
      case FORM_DATA1: case FORM_REF1: case FORM_FLAG: case FORM_STRX1: case FORM_ADDRX1: size = 1; break;
      case FORM_DATA2: case FORM_REF2: case FORM_STRX1 + 1: case FORM_ADDRX1 + 1: size = 2; break;
      case FORM_STRX1 + 2: case FORM_ADDRX1 + 2: size = 3; break;
      case FORM_DATA4: case FORM_REF4: case FORM_STRX4: case FORM_ADDRX4: case FORM_REF_SUP4: size = 4; break;
      case FORM_DATA8: case FORM_REF8: case FORM_REF_SIG8: case FORM_REF_SUP8: size = 8; break;
      case FORM_DATA16: size = 16; break;
      // The value lies in the form or in the abbreviation, not in the DIE.
      case FORM_FLAG_PRESENT: case FORM_IMPLICIT_CONST: break;
      case FORM_STRING: {
        const void *nul = std::memchr(p, 0, bytes_left(p, end));
        // The terminator belongs to the value: "ab" takes three bytes. An unterminated string
        // takes everything left.
        size = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - p) + 1 : bytes_left(p, end);
        break;
      }
      case FORM_BLOCK: case FORM_EXPRLOC: size = leb(p); break;
      case FORM_BLOCK1: case FORM_BLOCK2: case FORM_BLOCK4: {
        const unsigned n = form == FORM_BLOCK1 ? 1 : form == FORM_BLOCK2 ? 2 : 4;
        size = read_bounded(p, n, end);
        // Steps over the length field alone; the contents are skipped by the common step below.
        p = bytes_left(p, end) > n ? p + n : end;
        break;
      }
      case FORM_SDATA: case FORM_UDATA: case FORM_REF_UDATA: case FORM_STRX: case FORM_ADDRX: case FORM_LOCLISTX:
      case FORM_RNGLISTX: case FORM_GNU_ADDR_INDEX: case FORM_GNU_STR_INDEX:
        take(view.attrs[i].attribute, leb(p));
        break;
      default: return bases;  // a form of unknown size: nothing after it can be found
    }
    // Sizes that fit a 64-bit number are read and offered to take. A short string or block can
    // pass through as well, which does no harm, since take keeps only the base attributes.
    if (size >= 1 && size <= 8) take(view.attrs[i].attribute, read_bounded(p, static_cast<unsigned>(size), end));
    p = bytes_left(p, end) > size ? p + size : end;
  }
  return bases;
}

// Returns all state kept between calls to its initial value, so that a new walk does not inherit
// flags, levels or type signs from an earlier one.
void forget_attribute_state() {
  base_address_flag = frame_base_flag = dwo_link_flag = false;
  frame_base_by_level.clear();
  std::memset(type_signedness_by_level, 0, sizeof type_signedness_by_level);
}

// Decodes one attribute in three steps: read the value by form, print it by form, then add the
// meaning by attribute. In collect mode nothing is printed, but the value is still read, so the
// returned pointer stands after it in both modes and the caller can go on to the next attribute.
// section_start is the base for section-relative references, end the limit for reading the value.
const uint8_t *show_attribute(uint64_t attribute, uint64_t form, int64_t implicit_const, const uint8_t *section_start,
                              const uint8_t *p, const uint8_t *end, const attribute_context &ctx) {
  const bool display = !ctx.collect;
  const char d = ctx.delimiter;
  const uint8_t *value_start = p;
  // DW_FORM_flag_present occupies no bytes, so it is valid even when the data is used up.
  if (p > end || (p == end && form != FORM_FLAG_PRESENT)) {
    elf_warn("Corrupt attribute\n");
    return p;
  }
  // A chain of indirect forms is followed in a loop: each link takes at least
  // one byte, so the chain ends with the data.
  while (form == FORM_INDIRECT) {
    uint64_t next;
    READ_ULEB(next, p, end);
    // Reached through an indirect form, the constant follows the form code in the DIE itself and
    // replaces the one passed in from the abbreviation.
    if (next == FORM_IMPLICIT_CONST) READ_SLEB(implicit_const, p, end);
    if (display) std::printf("%c%s", d, form_name_text(next));
    form = next;
    if (p > end || (p == end && form != FORM_FLAG_PRESENT)) {
      elf_warn("Corrupt attribute\n");
      return p;
    }
  }

  // Differs from value_start once indirect form codes have been consumed; collect needs the
  // position of the value proper.
  const uint8_t *form_start = p;
  uint64_t value = 0;
  const uint8_t *block = nullptr;
  // References may lead to another unit, so their targets are checked against the whole section,
  // not against end.
  const uint8_t *section_end = ctx.section->start + ctx.section->size;
  switch (form) {
    case FORM_ADDR: value = read_bounded_advance(p, ctx.pointer_size, end); break;
    case FORM_REF_ADDR:
      if (ctx.version == 2)
        value = read_bounded_advance(p, ctx.pointer_size, end);
      else if (ctx.version >= 3 && ctx.version <= 5)
        value = read_bounded_advance(p, ctx.offset_size, end);
      else
        elf_error("Internal error: DWARF version is not 2, 3 or 4.\n");
      break;
    case FORM_STRP: case FORM_LINE_STRP: case FORM_SEC_OFFSET: case FORM_GNU_REF_ALT: case FORM_GNU_STRP_ALT:
    case FORM_STRP_SUP:
      value = read_bounded_advance(p, ctx.offset_size, end);
      break;
    case FORM_DATA1: case FORM_REF1: case FORM_FLAG: case FORM_STRX1: case FORM_ADDRX1:
      value = read_bounded_advance(p, 1, end);
      break;
    case FORM_DATA2: case FORM_REF2: case FORM_STRX1 + 1: case FORM_ADDRX1 + 1:
      value = read_bounded_advance(p, 2, end);
      break;
    case FORM_STRX1 + 2: case FORM_ADDRX1 + 2: value = read_bounded_advance(p, 3, end); break;
    case FORM_DATA4: case FORM_REF4: case FORM_STRX4: case FORM_ADDRX4: case FORM_REF_SUP4:
      value = read_bounded_advance(p, 4, end);
      break;
    case FORM_DATA8: case FORM_REF8: case FORM_REF_SIG8: case FORM_REF_SUP8:
      value = read_bounded_advance(p, 8, end);
      break;
    case FORM_STRING: {
      const uint64_t left = bytes_left(p, end);
      const void *nul = std::memchr(p, 0, left);
      // Without a terminator the string runs to the end of the data, and p stops there rather than
      // one byte beyond.
      const uint64_t n = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - p) : left;
      if (display) std::printf("%c%s", d, dwarf_shown(reinterpret_cast<const char *>(p), n));
      p += nul != nullptr ? n + 1 : n;
      break;
    }
    case FORM_BLOCK: case FORM_EXPRLOC: case FORM_BLOCK1: case FORM_BLOCK2: case FORM_BLOCK4: {
      if (form == FORM_BLOCK || form == FORM_EXPRLOC)
        READ_ULEB(value, p, end);
      else
        value = read_bounded_advance(p, form == FORM_BLOCK1 ? 1 : form == FORM_BLOCK2 ? 2 : 4, end);
      if (p >= end) {
        elf_warn("Block ends prematurely\n");
        p = end;
        // The announced length is dropped, so the decoders further down see an empty block.
        value = 0;
      } else if (value > bytes_left(p, end)) {
        elf_warn("Corrupt attribute block length: %" PRIx64 "\n", value);
        // Cut to what is left, which keeps p within end after the step below and gives later
        // decoders a length that matches the real bytes.
        value = bytes_left(p, end);
      }
      // From here on block and value form a pair, start and length, for the attribute step and the
      // expression decoder.
      block = p;
      if (display) print_byte_block(p, value, end, d);
      p += value;
      break;
    }
    case FORM_SDATA: READ_SLEB(value, p, end); break;
    case FORM_UDATA: case FORM_REF_UDATA: case FORM_GNU_ADDR_INDEX: case FORM_GNU_STR_INDEX: case FORM_STRX:
    case FORM_ADDRX: case FORM_LOCLISTX: case FORM_RNGLISTX:
      READ_ULEB(value, p, end);
      break;
    case FORM_FLAG_PRESENT: value = 1; break;
    case FORM_IMPLICIT_CONST: value = static_cast<uint64_t>(implicit_const); break;
    case FORM_DATA16: {
      // Zero-filled, so a truncated value prints with zeros in place of the missing bytes. The
      // sixteen bytes do not fit in value, which stays 0.
      uint8_t bytes[16] = {};
      const uint64_t n = bytes_left(p, end) < 16 ? bytes_left(p, end) : 16;
      std::memcpy(bytes, p, n);
      p += n;
      if (display) {
        // Finds the byte order of the data with a known pair: read as two bytes, 01 00 gives 1 in
        // little-endian order and 256 in big-endian. Little-endian numbers are then printed from
        // the last byte down, while data16_as_bytes keeps the stored order.
        const uint8_t probe[2] = {1, 0};
        const bool little = !ctx.data16_as_bytes && fetch_value(probe, 2) == 1;
        std::printf(" 0x");
        for (int i = 0; i < 16; ++i) std::printf("%02x", bytes[little ? 15 - i : i]);
      }
      break;
    }
    default:
      elf_warn("Unrecognized form: %lu\n", static_cast<unsigned long>(form));
      break;
  }

  if (display) {
    switch (form) {
      case FORM_ADDR: case FORM_DATA4: case FORM_DATA8: case FORM_SEC_OFFSET: case FORM_REF_SUP4: case FORM_REF_SUP8:
      case FORM_STRP_SUP:
        std::printf("%c0x%s", d, value_text('x', value, 0));
        break;
      case FORM_DATA1: case FORM_DATA2: case FORM_FLAG: case FORM_SDATA: case FORM_UDATA: case FORM_FLAG_PRESENT:
      case FORM_IMPLICIT_CONST:
        std::printf("%c%s", d, value_text('d', value, 0));
        break;
      case FORM_REF_ADDR: std::printf("%c<0x%s>", d, value_text('x', value, 0)); break;
      // These count from the start of the unit and are printed as section offsets: 0x2d in a unit
      // at 0x40 shows as 0x6d, which can be matched directly with a DIE's position.
      case FORM_REF1: case FORM_REF2: case FORM_REF4: case FORM_REF_UDATA:
        std::printf("%c<0x%s>", d, value_text('x', ctx.unit_offset + value, 0));
        break;
      case FORM_REF8: std::printf("%c0x%s", d, value_text('x', ctx.unit_offset + value, 0)); break;
      case FORM_REF_SIG8: std::printf("%csignature: 0x%s", d, value_text('x', value, 0)); break;
      case FORM_STRP:
        std::printf("%c(indirect string, offset: 0x%s): %s", d, value_text('x', value, 0), dwarf_shown(str_at(value)));
        break;
      case FORM_LINE_STRP:
        std::printf("%c(indirect line string, offset: 0x%s): %s", d, value_text('x', value, 0), dwarf_shown(line_str_at(value)));
        break;
      case FORM_GNU_STR_INDEX: case FORM_STRX: case FORM_STRX1: case FORM_STRX1 + 1: case FORM_STRX1 + 2:
      case FORM_STRX4: {
        // The length test keeps the suffix pointer inside short names. In a .dwo section the
        // unit's string offsets base is withheld: all ones are passed, the same mark
        // read_unit_bases uses for an absent base.
        const size_t n = std::strlen(ctx.section->name);
        const bool dwo = n >= 4 && std::strcmp(ctx.section->name + n - 4, ".dwo") == 0;
        std::printf("%c(indexed string: 0x%s): %s", d, value_text('x', value, 0),
                    dwarf_shown(str_by_index(value, ctx.set, ctx.offset_size, dwo, dwo ? ~uint64_t{0} : ctx.str_offsets_base)));
        break;
      }
      case FORM_GNU_ADDR_INDEX: case FORM_ADDRX: case FORM_ADDRX1: case FORM_ADDRX1 + 1: case FORM_ADDRX1 + 2:
      case FORM_ADDRX4: {
        // A version 5 index counts from the unit's DW_AT_addr_base; the
        // extension form's index is shown from the section start, as a
        // split unit's base lies in its skeleton.
        const uint64_t base = form == FORM_GNU_ADDR_INDEX ? 0 : ctx.addr_base;
        const dwarf_section_image &addr = dwarf_display_table[DISP_DEBUG_ADDR].image;
        const unsigned ps = ctx.pointer_size;
        const char *text;
        // The tests that follow depend on their order: a zero pointer size would divide by zero, a
        // base past the section would wrap the subtraction, and the quotient test keeps value * ps
        // from overflowing. The last one demands a whole entry. With size 0x20, base 8 and 8-byte
        // addresses, index 2 leaves 8 bytes and is read, while index 3 passes the quotient test
        // but leaves 0 and is refused.
        if (addr.start == nullptr) {
          text = "<no .debug_addr section>";
        } else if (ps == 0 || base > addr.size || value > (addr.size - base) / ps ||
                   (addr.size - base) - value * ps < ps) {
          elf_warn("Offset into section %s too big: %s\n", addr.name, value_text('x', base + value * ps, 0));
          text = "<offset too big>";
        } else {
          text = value_text('x', read_bounded(addr.start + base + value * ps, ps, addr.start + addr.size), 0);
        }
        std::printf("%c(addr_index: 0x%s): %s", d, value_text('x', value, 0), text);
        break;
      }
      case FORM_LOCLISTX: case FORM_RNGLISTX: show_list_index(form == FORM_RNGLISTX, value, ctx); break;
      case FORM_GNU_REF_ALT: std::printf("%c<alt 0x%s>", d, value_text('x', value, 0)); break;
      case FORM_GNU_STRP_ALT:
        std::printf("%c(alt indirect string, offset: 0x%s) %s", d, value_text('x', value, 0),
                    follow_links ? dwarf_shown(alt_str_at(value)) : "");
        break;
      default: break;
    }
  }

  // Placed ahead of the display test, so a record is filled in both modes whenever the caller
  // supplies one.
  if (ctx.record != nullptr) collect(attribute, form, value, form_start, end, ctx);
  if (!display) return p;

  // The same rule as in collect, so the values labelled as lists are those recorded as lists.
  const bool list_form = form == FORM_SEC_OFFSET || ((form == FORM_DATA4 || form == FORM_DATA8) && ctx.version <= 3);
  switch (attribute) {
    case 0x09:
      std::printf("\t");
      if (value == 0) std::printf("(row major)");
      else if (value == 1) std::printf("(column major)");
      else if (value == 255 || value == ~uint64_t{0}) std::printf("(undefined)");
      break;
    case 0x0b: case 0x0d: case 0x2e: case 0x6b: case 0x6f: case 0x70:
      // For sizes, strides and offsets a constant was already printed by form; only an expression
      // needs decoding.
      if (form == FORM_EXPRLOC) {
        std::printf("\t(");
        show_location_expression(block, ctx.pointer_size, ctx.offset_size, static_cast<int>(ctx.version), value,
                                 ctx.unit_offset, ctx.section);
        std::printf(")");
      }
      break;
    case 0x13: std::printf("\t%s", language_text(value)); break;
    case 0x17: std::printf("\t%s", pick(value, {"(unknown visibility)", "(local)", "(exported)", "(qualified)"},
                                          "(unknown visibility)")); break;
    case 0x20:
      if (value <= 3)
        std::printf("\t%s", pick(value, {"(not inlined)", "(inlined)", "(declared as inline but ignored)",
                                         "(declared as inline and inlined)"}, ""));
      else
        std::printf("\t  (Unknown inline attribute value: %s)", value_text('x', value, 0));
      break;
    case 0x32: std::printf("\t%s", pick(value, {"(unknown accessibility)", "(public)", "(protected)", "(private)"},
                                          "(unknown accessibility)")); break;
    case 0x36: {
      // The table serves 1 to 5, and its empty first slot keeps the index equal to the code. Code
      // 0 fails the range test and ends as unknown.
      const char *text = value >= 1 && value <= 5
                             ? pick(value, {"", "(normal)", "(program)", "(nocall)", "(pass by ref)",
                                            "(pass by value)"}, "")
                         : value == 0x40 ? "(Rensas SH)"
                         : value == 0x41 ? "(Borland fastcall i386)"
                         : value >= 0x42 && value <= 0xff ? "(user defined)"
                                                          : "(unknown convention)";
      std::printf("\t%s", text);
      break;
    }
    case 0x3d:
      std::printf("\t");
      // block is null for non-block forms. p then merely fills the argument, since show_discr_list
      // returns for such forms before it reads any bytes.
      show_discr_list(form, value, block != nullptr ? block : p, end, ctx.level);
      break;
    case 0x3e: std::printf("\t%s", encoding_text(value)); break;
    case 0x42: std::printf("\t%s", pick(value, {"(case_sensitive)", "(up_case)", "(down_case)", "(case_insensitive)"},
                                          "(unknown case)")); break;
    case 0x49:
      // The level indexes a 256-entry table, so types of deeper DIEs are not tracked.
      if (ctx.level >= 0 && ctx.level <= 255) {
        const bool unit_relative = form == FORM_REF1 || form == FORM_REF2 || form == FORM_REF4 || form == FORM_REF_UDATA;
        // Unit-relative references are resolved from the unit's start, the rest from the
        // section's; the lookup gets the same base for the reference it may follow in turn.
        const uint8_t *base = unit_relative ? section_start + ctx.unit_offset : section_start;
        if (base <= section_end && value < bytes_left(base, section_end)) {
          int is_signed = 0;
          lookup_type_signedness(base, base + value, section_end, ctx.pointer_size, ctx.offset_size, ctx.version,
                                 &is_signed, false);
          type_signedness_by_level[ctx.level] = is_signed;
        }
      }
      break;
    case 0x4c: std::printf("\t%s", pick(value, {"(none)", "(virtual)", "(pure_virtual)"}, "(unknown virtuality)")); break;
    case 0x5e: std::printf("\t%s", pick(value, {"(unrecognised)", "(unsigned)", "(leading overpunch)",
                                                "(trailing overpunch)", "(leading separate)", "(trailing separate)"},
                                          "(unrecognised)")); break;
    case 0x65:
      std::printf("\t%s", value <= 2 ? pick(value, {"(default)", "(big)", "(little)"}, "")
                          : value >= 0x40 && value <= 0xff ? "(user specified)"
                                                           : "(unknown endianity)");
      break;
    case 0x8b: std::printf("\t%s", pick(value, {"(no)", "(in class)", "(out of class)"}, "(unrecognised)")); break;
    case 0x18: {
      // A type signature and a reference into the alternate file are not offsets in this section,
      // so there is no abbreviation number to read here.
      if (form == FORM_REF_SIG8 || form == FORM_GNU_REF_ALT) break;
      uint64_t offset = value;
      if (form == FORM_REF1 || form == FORM_REF2 || form == FORM_REF4 || form == FORM_REF_UDATA)
        offset += ctx.unit_offset;
      if (offset < ctx.section->size) {
        const uint8_t *q = ctx.section->start + offset;
        uint64_t number;
        READ_ULEB(number, q, section_end);
        std::printf("\t[Abbrev Number: %" PRId64, static_cast<int64_t>(number));
        abbrev_view view;
        // DW_FORM_ref_addr may lead into another unit with its own abbreviation table, where the
        // same number can mean another tag, so the number is shown without a name. The width test
        // prevents a large number from being truncated into a valid one.
        if (form != FORM_REF_ADDR && number <= UINT32_MAX && lookup_abbrev(static_cast<uint32_t>(number), &view))
          std::printf(" (%s)", tag_name_text(view.tag));
        std::printf("]");
      } else {
        elf_warn("Offset %s used as value for DW_AT_import attribute of DIE at offset 0x%" PRIx64 " is too big.\n",
                 value_text('x', offset, 0), static_cast<uint64_t>(value_start - section_start));
      }
      break;
    }
    default:
      // Needed here as well as in collect, which does not run when there is no record. It comes
      // before the expression is printed, so the frame base's own expression does not earn the
      // missing-frame-base note.
      if (attribute == 0x40) frame_base_flag = true;
      if (is_location_attribute(attribute)) {
        // Here the value refers to a list elsewhere, whose contents are not printed at this point;
        // an inline expression arrives as a block and is decoded next.
        if (list_form || form == FORM_LOCLISTX) std::printf(" (location list)");
        if (block != nullptr) show_expression_block(block, value, ctx);
      } else if (attribute == 0x22 || attribute == 0x2f || attribute == 0x4e || attribute == 0x4f ||
                 attribute == 0x50 || attribute == 0x51) {
        // Bounds, strides and array properties may also be constants or references, which leave
        // block null and need nothing beyond the value already printed.
        if (block != nullptr) show_expression_block(block, value, ctx);
      }
      break;
  }
  return p;
}
