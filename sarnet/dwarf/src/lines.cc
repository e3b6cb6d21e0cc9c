// Line-number programs: the raw dump of every header field and opcode, and
// the decoded form that runs the state machine and prints its rows.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dwarf_internal.h"

namespace {

// Fields stand in the order the header stores them, except offset_size, which is worked out from
// the initial length. A line_range of 0 in a saved copy means that no header has been saved yet.
struct line_header {
  uint64_t unit_length;
  uint16_t version;
  uint8_t address_size;
  uint8_t segment_selector_size;
  uint64_t header_length;
  uint8_t min_insn_length;
  uint8_t max_ops_per_insn;
  uint8_t default_is_stmt;
  // Stored as one signed byte and often negative, so it is widened here and added with sign to
  // each special opcode's line step.
  int32_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  // Width in bytes of header_length and of the string offsets in the version 5 tables.
  uint32_t offset_size;
};

// The registers of the line-number machine. There is one instance, used by the raw and the decoded
// form in turn, so each program must call reset_state before its first opcode.
struct line_state {
  uint64_t address;
  // Counts the rows given at one address. The first has view 0, which is not printed, the next
  // view 1, and so on until the address moves.
  uint32_t view;
  uint32_t file;
  uint32_t line;
  uint32_t column;
  int is_stmt;
  int basic_block;
  int end_sequence;
  // Operation within the current instruction bundle. It stays 0 while max_ops_per_insn is 1.
  uint8_t op_index;
  // Number of the file entry listed last. The raw dump raises it before printing, so its entries
  // start at 1.
  uint32_t last_file_entry;
} state;

// The last full header each form saw, for the partial sections that follow
// it in the same file.
line_header saved_raw_header;
// Both forms replace a line_range of 0 by 1 before saving, so 0 here can only mean that no full
// section has been seen since start-up or release_line_state.
line_header saved_decoded_header;

// Needs a filled header, as is_stmt starts from default_is_stmt. Everything not set here,
// including address, view, op_index and last_file_entry, goes back to 0.
void reset_state(const line_header &h) {
  state = line_state{};
  state.file = 1;
  state.line = 1;
  state.is_stmt = h.default_is_stmt;
}

// The twelfth character compared is the second dot, so ".debug_line.text" is partial and
// ".debug_line" is not. The .dwo section shares the prefix but carries full headers, hence the
// exception.
bool is_partial(const dwarf_section_image *section) {
  return std::strncmp(section->name, ".debug_line.", 12) == 0 && std::strcmp(section->name, ".debug_line.dwo") != 0;
}

// opcode_base is the first special opcode, so the standard ones are 1 to opcode_base - 1: a base
// of 13 gives 12. A base of 0 gives 0 instead of wrapping to a huge count.
unsigned standard_opcode_count(const line_header &h) { return h.opcode_base > 0 ? h.opcode_base - 1u : 0u; }

// The header at data; the position after opcode_base, or null after a
// warning. *program_end gets where this program ends.
const uint8_t *read_line_header(dwarf_section_image *section, const uint8_t *data, const uint8_t *end,
                                line_header *h, const uint8_t **program_end) {
  // p does the reading while data stays at the header's first byte, because the length checks and
  // the program's end are measured from there.
  const uint8_t *p = data;
  // Size of the length field itself. unit_length does not count it, so both are added whenever the
  // end of the program is worked out.
  unsigned field = 4;
  *h = line_header{};
  h->unit_length = read_initial_length(p, end, &h->offset_size, &field);
  // The first test is not redundant: a length of 0xfffffffffffffffc plus a field of 4 wraps to 0
  // and would pass the second test alone.
  if (h->unit_length > section->size || h->unit_length + field > section->size) {
    // With a relocation on the length field the stored value is not final, so the program is taken
    // to fill the rest of the section. The bytes_left test keeps the subtraction from wrapping.
    if (host_reloc_at_offset(section, static_cast<uint64_t>(data - section->start)) && bytes_left(data, end) >= field) {
      h->unit_length = bytes_left(data, end) - field;
    } else {
      elf_warn("The length field (0x%" PRIx64 ") in the debug_line header is wrong - the section is too small\n",
               h->unit_length);
      return nullptr;
    }
  }
  h->version = static_cast<uint16_t>(read_bounded_advance(p, 2, end));
  if (h->version < 2 || h->version > 5) {
    elf_warn("Only DWARF version 2, 3, 4 and 5 line info is currently supported.\n");
    return nullptr;
  }
  // Only version 5 stores these two bytes. For older versions both fields keep the 0 from the
  // initial clearing.
  if (h->version >= 5) {
    h->address_size = static_cast<uint8_t>(read_bounded_advance(p, 1, end));
    h->segment_selector_size = static_cast<uint8_t>(read_bounded_advance(p, 1, end));
    if (h->segment_selector_size != 0) {
      elf_warn("The %s section contains unsupported segment selector size: %d.\n", section->name,
               h->segment_selector_size);
      return nullptr;
    }
  }
  // Printed by the raw dump but not used to find the first opcode: both forms get there by walking
  // the tables that follow the header.
  h->header_length = read_bounded_advance(p, h->offset_size, end);
  h->min_insn_length = static_cast<uint8_t>(read_bounded_advance(p, 1, end));
  if (h->version >= 4) {
    h->max_ops_per_insn = static_cast<uint8_t>(read_bounded_advance(p, 1, end));
    // advance_address divides by this value in the case of several operations, so 0 has to stop
    // here.
    if (h->max_ops_per_insn == 0) {
      elf_warn("Invalid maximum operations per insn.\n");
      return nullptr;
    }
  } else {
    // Versions 2 and 3 have no such field. The value 1 sends them through the simple branch of
    // advance_address.
    h->max_ops_per_insn = 1;
  }
  h->default_is_stmt = static_cast<uint8_t>(read_bounded_advance(p, 1, end));
  // This read leaves p where it is, so the next line steps over the byte by hand, stopping at end.
  h->line_base = static_cast<int32_t>(read_bounded_signed(p, 1, end));
  p = bytes_left(p, end) >= 1 ? p + 1 : end;
  h->line_range = static_cast<uint8_t>(read_bounded_advance(p, 1, end));
  h->opcode_base = static_cast<uint8_t>(read_bounded_advance(p, 1, end));
  // The earlier check used the size of the whole section; this one uses what is left from this
  // header. In a section of 100 bytes, a program at offset 60 with length 50 and a 4-byte field
  // passes the first test (54 against 100) and fails here (54 against 40).
  if (h->unit_length + field > bytes_left(data, end)) {
    elf_warn("Line length %s extends beyond end of section\n", value_text('u', h->unit_length, 0));
    *program_end = end;
    return nullptr;
  }
  *program_end = data + h->unit_length + field;
  return p;
}

// The address advance of a special opcode (or of advance_pc and
// const_add_pc); the view restarts when the address moves.
void advance_address(const line_header &h, uint64_t advance) {
  // Kept so that the view restarts only on a real move. An advance of 0, or one that changes
  // op_index alone, leaves the view counting.
  const uint64_t before = state.address;
  if (h.max_ops_per_insn == 1) {
    state.address += advance * h.min_insn_length;
  } else {
    // The advance counts operations, not instructions. With 3 operations per instruction, op_index
    // 2 and an advance of 5, the total is 7: the address moves by 2 instructions and op_index
    // becomes 1.
    const uint64_t total = state.op_index + advance;
    state.address += (total / h.max_ops_per_insn) * h.min_insn_length;
    state.op_index = static_cast<uint8_t>(total % h.max_ops_per_insn);
  }
  if (state.address != before) state.view = 0;
}

// Finishes the text line its caller has begun, so callers must not print a newline themselves. The
// view is raised after printing, which makes the number shown that of the row just ended.
void end_raw_row() {
  if (state.view != 0)
    std::printf(" (view %u)\n", state.view);
  else
    std::printf("\n");
  ++state.view;
}

// Every operand is read as an unsigned LEB128, which is what allows an opcode of unknown meaning
// to be stepped over. data is a reference, so the caller goes on after the last operand; a count
// of 0 prints only the newline.
void print_unknown_operands(const uint8_t *&data, const uint8_t *end, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    uint64_t operand;
    READ_ULEB(operand, data, end);
    std::printf("0x%s%s", value_text('x', operand, 0), i + 1 < count ? ", " : "");
  }
  std::printf("\n");
}

// length includes the sub-opcode at data[0], so a length of 4 prints "length 3" and the bytes
// data[1] to data[3]. It must be at least 1 or the subtraction wraps; raw_extended_op turns 0 away
// beforehand.
void print_operand_bytes(const uint8_t *data, uint64_t length, const uint8_t *end) {
  std::printf("length %d [", static_cast<int>(length - 1));
  for (uint64_t i = 1; i < length && data + i < end; ++i) std::printf(" %02x", data[i]);
  std::printf("]\n");
}

// One extended opcode of the raw dump; the position after it.
const uint8_t *raw_extended_op(const line_header &h, const uint8_t *data, const uint8_t *end) {
  // The caller has already consumed the 0 byte that introduces the op. This length covers the
  // sub-opcode and its operands.
  uint64_t length;
  READ_ULEB(length, data, end);
  // Once this passes, *data can be read and op_end lies within the section. On failure the dump
  // resumes just behind the length bytes.
  if (length == 0 || length > bytes_left(data, end)) {
    elf_warn("Badly formed extended line op encountered!\n");
    return data;
  }
  const uint8_t sub = *data;
  // The position returned for every sub-opcode, however many operand bytes its case has looked at.
  // This keeps the dump in step over unknown ops.
  const uint8_t *op_end = data + length;
  std::printf("  Extended opcode %d: ", sub);
  switch (sub) {
    case 1:
      std::printf("End of Sequence\n\n");
      // The next sequence must not inherit registers from this one.
      reset_state(h);
      break;
    case 2: {
      uint64_t address = 0;
      // The length includes the sub-opcode, so an 8-byte address has length 9. Anything longer is
      // reported and the address becomes 0.
      if (length - 1 > 8)
        elf_warn("Length (%lu) of DW_LNE_set_address op is too long\n", static_cast<unsigned long>(length - 1));
      else
        address = read_bounded(data + 1, static_cast<unsigned>(length - 1), op_end);
      std::printf("set Address to 0x%s\n", value_text('x', address, 0));
      state.address = address;
      // A set address starts a fresh count of views and points at the first operation of its
      // bundle, even if the address is the same as before.
      state.view = 0;
      state.op_index = 0;
      break;
    }
    case 3: {
      std::printf("define new File Table entry\n");
      std::printf("  Entry\tDir\tTime\tSize\tName\n");
      std::printf("   %d\t", static_cast<int>(++state.last_file_entry));
      const uint8_t *q = data + 1;
      // A name without a terminator is cut at op_end, so the search cannot run into the next op.
      const uint64_t name_length = [&] {
        const void *nul = std::memchr(q, 0, bytes_left(q, op_end));
        return nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - q) : bytes_left(q, op_end);
      }();
      const uint8_t *name = q;
      q += name_length;
      // Steps over the terminator, if there was one.
      if (q < op_end) ++q;
      for (int i = 0; i < 3; ++i) {
        uint64_t v;
        READ_ULEB(v, q, op_end);
        std::printf("%s\t", value_text('u', v, 0));
      }
      // The precision is what bounds the print, since the name may have no terminator.
      std::printf("%.*s\n\n", static_cast<int>(name_length), reinterpret_cast<const char *>(name));
      // The name and three numbers should use up the op exactly. The entry has been printed by
      // now, and the dump still continues from op_end.
      if (q != op_end || q >= end) elf_warn("DW_LNE_define_file: Bad opcode length\n");
      break;
    }
    case 4: {
      // The discriminator is shown but not kept, as no register holds it.
      const uint8_t *q = data + 1;
      uint64_t v;
      READ_ULEB(v, q, op_end);
      std::printf("set Discriminator to %s\n", value_text('u', v, 0));
      break;
    }
    case 0x11: std::printf("DW_LNE_HP_negate_is_UV_update\n"); break;
    case 0x12: std::printf("DW_LNE_HP_push_context\n"); break;
    case 0x13: std::printf("DW_LNE_HP_pop_context\n"); break;
    case 0x14: std::printf("DW_LNE_HP_set_file_line_column\n"); break;
    case 0x15: std::printf("DW_LNE_HP_set_routine_name\n"); break;
    case 0x16: std::printf("DW_LNE_HP_set_sequence\n"); break;
    case 0x17: std::printf("DW_LNE_HP_negate_post_semantics\n"); break;
    case 0x18: std::printf("DW_LNE_HP_negate_function_exit\n"); break;
    case 0x19: std::printf("DW_LNE_HP_negate_front_end_logical\n"); break;
    case 0x20: std::printf("DW_LNE_HP_define_proc\n"); break;
    // This op holds a list of smaller ops up to op_end. An unknown one ends the loop, because its
    // number of operands, and so the start of the next, cannot be known.
    case 0x80: {
      std::printf("DW_LNE_HP_source_file_correlation\n");
      const uint8_t *q = data + 1;
      while (q < op_end) {
        uint32_t sub_op;
        READ_ULEB(sub_op, q, op_end);
        if (sub_op == 1) {
          std::printf("    DW_LNE_HP_SFC_formfeed\n");
        } else if (sub_op == 2) {
          uint64_t v;
          READ_ULEB(v, q, op_end);
          std::printf("    DW_LNE_HP_SFC_set_listing_line (%s)\n", value_text('u', v, 0));
        } else if (sub_op == 3) {
          uint64_t a, b, c;
          READ_ULEB(a, q, op_end);
          READ_ULEB(b, q, op_end);
          READ_ULEB(c, q, op_end);
          std::printf("    DW_LNE_HP_SFC_associate (%s,%s,%s)\n", value_text('u', a, 0), value_text('u', b, 0),
                      value_text('u', c, 0));
        } else {
          std::printf("    UNKNOWN DW_LNE_HP_SFC opcode (%u)\n", sub_op);
          break;
        }
      }
      break;
    }
    default:
      std::printf(sub >= 0x80 ? "user defined: " : "UNKNOWN: ");
      print_operand_bytes(data, length, op_end);
      break;
  }
  return op_end;
}

// Heading for a content type code. Null means the code is unknown, and the caller then prints its
// number instead.
const char *column_head(uint64_t content) {
  switch (content) {
    case 1: return "\tName";
    case 2: return "\tDir";
    case 3: return "\tTime";
    case 4: return "\tSize";
    case 5: return "\tMD5\t\t\t";
    default: return nullptr;
  }
}

// A version-5 directory or file-name table of the raw dump.
const uint8_t *display_entry_format_table(const uint8_t *data, const uint8_t *section_start, const uint8_t *end,
                                          const line_header &h, dwarf_section_image *section, bool is_directory) {
  // The table is a one-byte column count, a (content, form) pair per column, an entry count, and
  // then the entries, whose layout only those pairs describe. The return value is where reading
  // continues.
  const char *table = is_directory ? "Directory Table" : "File Name Table";
  const unsigned format_count = static_cast<unsigned>(read_bounded_advance(data, 1, end));
  if (dwarf_lint && format_count > 5) elf_warn("Unexpectedly large number of columns in the %s (%u)\n", table, format_count);
  // Remembered because the pairs are read again for the heading and for every entry.
  const uint8_t *formats = data;
  for (unsigned i = 0; i < format_count; ++i) {
    uint64_t content, form;
    READ_ULEB(content, data, end);
    READ_ULEB(form, data, end);
    if (data >= end) {
      elf_warn("%s: Corrupt format description entry\n", table);
      return data;
    }
  }
  uint64_t count;
  READ_ULEB(count, data, end);
  // Tested before the end-of-section check, since an empty table may be the last thing in the
  // section.
  if (count == 0) {
    std::printf("\n The %s is empty.\n", table);
    return data;
  }
  if (data >= end) {
    elf_warn("%s: Corrupt entry count - expected %s but none found\n", table, value_text('x', count, 0));
    return data;
  }
  // Without columns the entries have no form to read them by. Returning end makes the caller
  // report no statements and move on to the next program.
  if (format_count == 0) {
    elf_warn("%s: format count is zero, but the table is not empty\n", table);
    return end;
  }
  std::printf("\n The %s (offset 0x%" PRIx64 ", lines %s, columns %u):\n", table,
              static_cast<uint64_t>(data - section_start), value_text('u', count, 0), format_count);
  std::printf("  Entry");
  // Names vary in length, so their column goes last: pass 0 prints all other headings and pass 1
  // the name. Columns stored as name, directory appear as Dir, Name. The entries below use the
  // same two passes and must keep to this order.
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t *f = formats;
    for (unsigned i = 0; i < format_count; ++i) {
      uint64_t content, form;
      READ_ULEB(content, f, end);
      READ_ULEB(form, f, end);
      if ((content == 1) != (pass == 1)) continue;
      const char *head = column_head(content);
      if (head != nullptr)
        std::printf("%s", head);
      else
        std::printf("\t(Unknown format content type %s)", value_text('u', content, 0));
    }
  }
  std::printf("\n");
  attribute_context ctx{0, h.address_size, h.offset_size, h.version, nullptr, false, section, '\t', -1, nullptr};
  for (uint64_t entry = 0; entry < count; ++entry) {
    std::printf("  %d", static_cast<int>(entry));
    const uint8_t *entry_start = data;
    const uint8_t *after = data;
    for (int pass = 0; pass < 2; ++pass) {
      // Each pass starts again from the entry's first byte.
      const uint8_t *q = entry_start;
      const uint8_t *f = formats;
      for (unsigned i = 0; i < format_count; ++i) {
        uint64_t content, form;
        READ_ULEB(content, f, end);
        READ_ULEB(form, f, end);
        // Columns that belong to the other pass are still sent through show_attribute, because its
        // return value is the only way to learn where the next column starts.
        ctx.collect = (content == 1) != (pass == 1);
        ctx.data16_as_bytes = content == 5;  // DW_LNCT_MD5
        q = show_attribute(0, form, 0, section_start, q, end, ctx);
      }
      after = q;
    }
    data = after;
    // Running out of bytes is an error only while more entries are due; the last one may end the
    // section.
    if (data >= end && entry + 1 < count) {
      elf_warn("\n%s: Corrupt entries list\n", table);
      return data;
    }
    std::printf("\n");
    // An entry that takes no bytes would repeat for every count the file
    // claims: the table ends with it.
    if (data == entry_start) break;
  }
  return data;
}

// The raw dump of the whole section; 0 when a header stopped it.
int display_raw_lines(dwarf_section_image *section, void *file) {
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *data = start;
  if (follow_links && section->file_name != nullptr)
    std::printf("Raw dump of debug contents of section %s (loaded from %s):\n\n", dwarf_shown(section->name),
                dwarf_shown(section->file_name));
  else
    std::printf("Raw dump of debug contents of section %s:\n\n", dwarf_shown(section->name));
  while (data < end) {
    line_header h;
    // A partial section has no header and so no length: its statements run to the end of the
    // section.
    const uint8_t *program_end = end;
    // Stays null for a partial section, as the table of operand counts is not part of the saved
    // header. Unknown opcodes then print without operands.
    const uint8_t *standard_opcodes = nullptr;
    if (is_partial(section)) {
      if (saved_raw_header.line_range == 0) {
        elf_warn("Partial .debug_line. section encountered without a prior full .debug_line section\n");
        return 0;
      }
      h = saved_raw_header;
      reset_state(h);
    } else {
      const uint8_t *header_start = data;
      const uint8_t *p = read_line_header(section, data, end, &h, &program_end);
      // Without a usable header there is no way to tell where the next program starts, so the
      // whole dump stops.
      if (p == nullptr) return 0;
      std::printf("  Offset:                      0x%" PRIx64 "\n", static_cast<uint64_t>(header_start - start));
      std::printf("  Length:                      %" PRId64 "\n", static_cast<int64_t>(h.unit_length));
      std::printf("  DWARF Version:               %d\n", h.version);
      if (h.version >= 5) {
        std::printf("  Address size (bytes):        %d\n", h.address_size);
        std::printf("  Segment selector (bytes):    %d\n", h.segment_selector_size);
      }
      std::printf("  Prologue Length:             %d\n", static_cast<int>(h.header_length));
      std::printf("  Minimum Instruction Length:  %d\n", h.min_insn_length);
      if (h.version >= 4) std::printf("  Maximum Ops per Instruction: %d\n", h.max_ops_per_insn);
      std::printf("  Initial value of 'is_stmt':  %d\n", h.default_is_stmt);
      std::printf("  Line Base:                   %d\n", h.line_base);
      std::printf("  Line Range:                  %d\n", h.line_range);
      std::printf("  Opcode Base:                 %d\n", h.opcode_base);
      // Special opcodes and opcode 8 divide by line_range. The value as stored has been printed
      // just above, so the dump still shows the 0.
      if (h.line_range == 0) {
        elf_warn("Line range of 0 is invalid, using 1 instead\n");
        h.line_range = 1;
      }
      // Must come before the file table is listed: the listing counts in state.last_file_entry,
      // and a later reset would lose that count.
      reset_state(h);
      // The operand counts read below, and the step over them, rely on this check to stay within
      // the section.
      if (h.opcode_base >= bytes_left(p, end)) {
        elf_warn("Line Base extends beyond end of section\n");
        return 0;
      }
      std::printf("\n Opcodes:\n");
      for (unsigned i = 1; i < h.opcode_base; ++i)
        std::printf(p[i - 1] == 1 ? "  Opcode %d has %d arg\n" : "  Opcode %d has %d args\n", static_cast<int>(i),
                    p[i - 1]);
      // Has one byte per standard opcode, starting with opcode 1, so the operand count of op is at
      // index op - 1.
      standard_opcodes = p;
      data = p + standard_opcode_count(h);
      if (h.version >= 5) {
        // Version 5 names can be offsets into this string section, so it has to be loaded before
        // the tables are shown.
        load_section_or_separate(DISP_DEBUG_LINE_STR, file);
        data = display_entry_format_table(data, start, end, h, section, true);
        data = display_entry_format_table(data, start, end, h, section, false);
      } else {
        // Before version 5 the directories are plain strings one after another, closed by an empty
        // one. An empty table is therefore a single 0 byte.
        if (data < end && *data == 0) {
          std::printf("\n The Directory Table is empty.\n");
        } else {
          std::printf("\n The Directory Table (offset 0x%" PRIx64 "):\n", static_cast<uint64_t>(data - start));
          int n = 0;
          while (data < end && *data != 0) {
            const void *nul = std::memchr(data, 0, bytes_left(data, end));
            const uint64_t len = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - data)
                                                : bytes_left(data, end);
            std::printf("  %d\t%s\n", ++n, dwarf_shown(reinterpret_cast<const char *>(data), len));
            // A last string without a terminator runs to the end of the section, which also ends
            // the loop.
            data += nul != nullptr ? len + 1 : len;
          }
          // At most the closing 0 byte is left, so there is no room for a file table. The dump
          // ends here without counting as a failure.
          if (bytes_left(data, end) <= 1) return 1;
        }
        // Steps over the 0 byte that closes the directory table; the same is done after the file
        // table.
        if (data < end) ++data;
        if (data < end && *data == 0) {
          std::printf("\n The File Name Table is empty.\n");
        } else {
          std::printf("\n The File Name Table (offset 0x%" PRIx64 "):\n", static_cast<uint64_t>(data - start));
          std::printf("  Entry\tDir\tTime\tSize\tName\n");
          while (data < end && *data != 0) {
            // Extended opcode 3 counts on from the same number, so after a table of 3 files a file
            // defined before the first end of sequence is listed as entry 4.
            std::printf("  %d\t", static_cast<int>(++state.last_file_entry));
            const void *nul = std::memchr(data, 0, bytes_left(data, end));
            const uint64_t len = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - data)
                                                : bytes_left(data, end);
            const uint8_t *name = data;
            data += nul != nullptr ? len + 1 : len;
            for (int i = 0; i < 3; ++i) {
              uint64_t v;
              READ_ULEB(v, data, end);
              std::printf("%s\t", value_text('u', v, 0));
            }
            std::printf("%s\n", dwarf_shown(reinterpret_cast<const char *>(name), len));
            if (data >= end) {
              elf_warn("Corrupt file name table entry\n");
              break;
            }
          }
        }
        if (data < end) ++data;
      }
      std::printf("\n");
      // Saved only once the tables have been passed, and with line_range already corrected, so a
      // partial section can divide by it without a check.
      saved_raw_header = h;
    }

    // The tables are bounded by the section and not by this program, so data may already lie
    // beyond program_end. Setting it back puts the next round on the next header.
    if (data >= program_end) {
      std::printf(" No Line Number Statements.\n");
      data = program_end;
      continue;
    }
    std::printf(" Line Number Statements:\n");
    while (data < program_end) {
      const uint8_t op = *data;
      std::printf("  [0x%08" PRIx64 "]", static_cast<uint64_t>(data - start));
      ++data;
      // Tested before the switch because the header decides where special opcodes begin: with an
      // opcode_base of 10, the values 10, 11 and 12 are special and do not reach their cases
      // below.
      if (op >= h.opcode_base) {
        // One byte carries both steps. With opcode_base 13, line_base -5 and line_range 14, opcode
        // 75 gives 62: the address advances by 62 / 14 = 4 and the line by -5 + 62 % 14 = 1.
        const unsigned adjusted = op - h.opcode_base;
        const uint64_t advance = adjusted / h.line_range;
        advance_address(h, advance);
        if (h.max_ops_per_insn == 1)
          std::printf("  Special opcode %d: advance Address by %s to 0x%s%s", static_cast<int>(adjusted),
                      value_text('u', advance * h.min_insn_length, 0), value_text('x', state.address, 0), "");
        else
          std::printf("  Special opcode %d: advance Address by %s to 0x%s[%d]%s", static_cast<int>(adjusted),
                      value_text('u', advance, 0), value_text('x', state.address, 0), state.op_index, "");
        const int64_t line_advance = h.line_base + static_cast<int64_t>(adjusted % h.line_range);
        // A negative step works through unsigned wrap-around: adding -3 as a uint32_t lowers the
        // line by 3.
        state.line += static_cast<uint32_t>(line_advance);
        std::printf(" and Line by %s to %d", value_text('d', static_cast<uint64_t>(line_advance), 0),
                    static_cast<int>(state.line));
        end_raw_row();
        continue;
      }
      switch (op) {
        case 0: data = raw_extended_op(h, data, end); break;
        case 1:
          std::printf("  Copy");
          end_raw_row();
          break;
        case 2: {
          uint64_t operand;
          READ_ULEB(operand, data, end);
          advance_address(h, operand);
          // With one operation per instruction the amount shown is in address units; otherwise it
          // is the plain count of operations, with op_index in brackets after the address.
          if (h.max_ops_per_insn == 1)
            std::printf("  Advance PC by %s to 0x%s%s\n", value_text('u', operand * h.min_insn_length, 0),
                        value_text('x', state.address, 0), "");
          else
            std::printf("  Advance PC by %s to 0x%s[%d]%s\n", value_text('u', operand, 0),
                        value_text('x', state.address, 0), state.op_index, "");
          break;
        }
        case 3: {
          int64_t operand;
          READ_SLEB(operand, data, end);
          state.line += static_cast<uint32_t>(operand);
          std::printf("  Advance Line by %s to %d\n", value_text('d', static_cast<uint64_t>(operand), 0),
                      static_cast<int>(state.line));
          break;
        }
        case 4:
          READ_ULEB(state.file, data, end);
          std::printf("  Set File Name to entry %s in the File Name Table\n", value_text('u', state.file, 0));
          break;
        case 5:
          READ_ULEB(state.column, data, end);
          std::printf("  Set column to %s\n", value_text('u', state.column, 0));
          break;
        case 6:
          state.is_stmt = !state.is_stmt;
          std::printf("  Set is_stmt to %s\n", value_text('d', static_cast<uint64_t>(state.is_stmt), 0));
          break;
        case 7:
          state.basic_block = 1;
          std::printf("  Set basic block\n");
          break;
        case 8: {
          // The address step of special opcode 255, without its line step and without a row. With
          // opcode_base 13 and line_range 14 it is 242 / 14 = 17.
          const uint64_t advance = (255u - h.opcode_base) / h.line_range;
          advance_address(h, advance);
          std::printf("  Advance PC by constant %s to 0x%s%s\n",
                      value_text('u', h.max_ops_per_insn == 1 ? advance * h.min_insn_length : advance, 0),
                      value_text('x', state.address, 0), "");
          break;
        }
        case 9: {
          // The view keeps counting: a fixed advance is how views are meant
          // to stay in step across a known instruction size.
          const uint64_t operand = read_bounded_advance(data, 2, end);
          // Added as stored: unlike the other advances, this two-byte operand is not multiplied by
          // min_insn_length.
          state.address += operand;
          state.op_index = 0;
          std::printf("  Advance PC by fixed size amount %s to 0x%s\n", value_text('u', operand, 0),
                      value_text('x', state.address, 0));
          break;
        }
        case 10: std::printf("  Set prologue_end to true\n"); break;
        case 11: std::printf("  Set epilogue_begin to true\n"); break;
        case 12: {
          uint64_t operand;
          READ_ULEB(operand, data, end);
          std::printf("  Set ISA to %s\n", value_text('u', operand, 0));
          break;
        }
        default:
          std::printf("  Unknown opcode %d with operands: ", op);
          // Reached only for opcodes from 13 up to opcode_base - 1, so the index op - 1 stays
          // inside the header's table.
          print_unknown_operands(data, end, standard_opcodes != nullptr ? standard_opcodes[op - 1] : 0);
          break;
      }
    }
    std::printf("\n");
  }
  return 1;
}

// name points into loaded section data and is not owned here; it is null when no readable name was
// found. Rows from version 5 tables leave time and length at 0.
struct file_row {
  const char *name;
  uint32_t directory;
  uint32_t time;
  uint32_t length;
};

// The file-table index a state's file register leads to: 0-based entries in
// version 5, 1-based before.
uint32_t file_index(const line_header &h) { return h.version >= 5 ? state.file : state.file - 1; }

// Prints one row of the decoded table from the current registers. It changes only the view, so
// callers must update address and line first.
void emit_row(const line_header &h, const std::vector<file_row> &files) {
  const char *name;
  const uint32_t index = file_index(h);
  if (files.empty()) {
    // Also the case for partial sections, which bring no file table of their own.
    name = "<unknown>";
  } else if (index >= files.size()) {
    // File 0 before version 5 wraps to 0xffffffff in file_index and is caught here as well.
    elf_warn("corrupt file index %u encountered\n", index);
    name = "<corrupt>";
  } else {
    name = files[index].name != nullptr ? dwarf_shown(files[index].name) : "<unknown>";
  }
  const size_t length = std::strlen(name);
  // Keeps the tail of a long path, where the file name is: at length 50 the first 15 characters
  // are dropped so that the columns stay aligned. Wide output prints it whole.
  if (!dwarf_wide && length > 35) name += length - 35;
  if (!dwarf_wide || length <= 35)
    std::printf("%-35s  %11d  %#18" PRIx64, name, static_cast<int>(state.line), state.address);
  else
    std::printf("%s  %11d  %#18" PRIx64, name, static_cast<int>(state.line), state.address);
  if (h.max_ops_per_insn != 1) std::printf("[%d]", state.op_index);
  if (state.view != 0)
    std::printf("  %6u", state.view);
  else
    std::printf("        ");
  if (state.is_stmt) std::printf("       x");
  std::printf("\n");
  // Raised after printing, so a second row at the same address shows view 1.
  ++state.view;
}

// Null when no terminator comes before end. Callers may therefore use strlen on any result that is
// not null.
const char *cstring_at(const uint8_t *p, const uint8_t *end) {
  return std::memchr(p, 0, bytes_left(p, end)) != nullptr ? reinterpret_cast<const char *>(p) : nullptr;
}

// A version-5 table of the decoded form: each entry's path (and, for files,
// directory index); false when the section ended inside it.
bool read_v5_table(const uint8_t *&data, const uint8_t *start, const uint8_t *end, const line_header &h,
                   dwarf_section_image *section, bool directories, std::vector<const char *> *dirs,
                   std::vector<file_row> *files) {
  // Same layout as in display_entry_format_table, but values are gathered into dirs or files. data
  // is a reference and ends up behind the table.
  const unsigned format_count = static_cast<unsigned>(read_bounded_advance(data, 1, end));
  if (dwarf_lint && format_count > (directories ? 1u : 5u))
    elf_warn(directories ? "Unexpectedly large number of columns in the directory name table (%u)\n"
                         : "Unexpectedly large number of columns in the file name table (%u)\n",
             format_count);
  const uint8_t *formats = data;
  for (unsigned i = 0; i < format_count; ++i) {
    uint64_t content, form;
    READ_ULEB(content, data, end);
    READ_ULEB(form, data, end);
  }
  uint64_t count;
  READ_ULEB(count, data, end);
  const char *corrupt = directories ? "Corrupt directories list" : "Corrupt file name list";
  // Directories must be followed by the file table, so reaching the end there is an error even
  // with no entries. An empty file table may be the last thing in the section.
  if (data >= end && (directories || count != 0)) {
    elf_warn("%s\n", corrupt);
    return false;
  }
  attribute_context ctx{0, h.address_size, h.offset_size, h.version, nullptr, true, section, ' ', -1, nullptr};
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *entry_start = data;
    file_row row{nullptr, 0, 0, 0};
    const uint8_t *f = formats;
    bool ended = false;
    for (unsigned j = 0; j < format_count && !ended; ++j) {
      uint64_t content, form;
      READ_ULEB(content, f, end);
      READ_ULEB(form, f, end);
      // Form 0x08 is a string stored in place and form 0x1f an offset into the line string
      // section. With other forms the name stays null and is shown as "<unknown>".
      if (content == 1) {
        if (form == 0x08)
          row.name = cstring_at(data, end);
        else if (form == 0x1f)
          row.name = line_str_at(read_bounded(data, h.offset_size, end));
      } else if (content == 2 && !directories && (form == 0x0b || form == 0x05 || form == 0x0f)) {
        if (form == 0x0f) {
          // Read through a copy, because data must still be at the start of the column for
          // show_attribute below.
          const uint8_t *q = data;
          READ_ULEB(row.directory, q, end);
        } else {
          row.directory = static_cast<uint32_t>(read_bounded(data, form == 0x0b ? 1 : 2, end));
        }
      }
      // The reads above only look at the column; this call is what moves past it, whatever its
      // form, including columns that are of no interest here.
      data = show_attribute(0, form, 0, start, data, end, ctx);
      // The last column of the last file may end the section: a unit whose
      // program has no statements ends with its file table. Directories are
      // always followed by the file table.
      const bool last = i + 1 == count && j + 1 == format_count;
      if (data >= end && (directories || !last)) ended = true;
    }
    // The row is kept even if the section ended within it, with whatever columns had been read.
    if (directories)
      dirs->push_back(row.name);
    else
      files->push_back(row);
    if (ended) {
      elf_warn("%s\n", corrupt);
      break;
    }
    // An entry of no bytes would repeat for every count the file claims.
    if (data == entry_start) break;
  }
  return true;
}

// Heading for the file that opcode 4 has just selected. Faulty indexes give a warning and a
// placeholder, and the rows after it are still printed.
void print_set_file(const line_header &h, const std::vector<const char *> &dirs, const std::vector<file_row> &files) {
  const uint32_t index = file_index(h);
  if (files.empty()) {
    std::printf("\n [Use file table entry %d]\n", static_cast<int>(index));
    return;
  }
  // The index is unsigned, so a file register of 0 before version 5, wrapped to 0xffffffff, also
  // ends up here.
  if (index >= files.size()) {
    elf_warn("file index %u > number of files %u\n", index, static_cast<unsigned>(files.size()));
    std::printf("\n <over large file table index %u>", index);
    return;
  }
  const file_row &row = files[index];
  const char *name = row.name != nullptr ? row.name : "<unknown>";
  if (row.directory == 0) {
    std::printf("\n./%s:[++]\n", dwarf_shown(name));
  } else if (dirs.empty()) {
    std::printf("\n [Use file %s in directory table entry %d]\n", dwarf_shown(name), static_cast<int>(row.directory));
  } else if (row.directory > dirs.size()) {
    elf_warn("directory index %u > number of directories %s\n", row.directory, value_text('u', dirs.size(), 0));
    std::printf("\n <over large directory table entry %u>\n", row.directory);
  } else {
    const char *dir = dirs[row.directory - 1] != nullptr ? dirs[row.directory - 1] : "<unknown>";
    std::printf("\n%s/%s:\n", dwarf_shown(dir), dwarf_shown(name));
  }
}

int display_decoded_lines(dwarf_section_image *section, const uint8_t *data, const uint8_t *end, void *file) {
  const uint8_t *start = section->start;
  print_section_heading(section);
  while (data < end) {
    line_header h;
    const uint8_t *program_end = end;
    const uint8_t *standard_opcodes = nullptr;
    // Both lists belong to one program and start empty for each. For a partial section they are
    // filled only by extended opcode 3.
    std::vector<const char *> dirs;
    std::vector<file_row> files;
    if (is_partial(section)) {
      if (saved_decoded_header.line_range == 0) {
        elf_warn("Partial .debug_line. section encountered without a prior full .debug_line section\n");
        return 0;
      }
      h = saved_decoded_header;
      reset_state(h);
    } else {
      const uint8_t *p = read_line_header(section, data, end, &h, &program_end);
      if (p == nullptr) return 0;
      if (h.line_range == 0) {
        elf_warn("Line range of 0 is invalid, using 1 instead\n");
        // Same replacement as in the raw dump: it avoids a division by zero and keeps 0 free to
        // mean that no header is saved.
        h.line_range = 1;
      }
      reset_state(h);
      standard_opcodes = p;
      // Limited to the bytes left so that the pointer never goes beyond end. An opcode_base that
      // is too large then lands exactly on end and is reported next.
      data = p + (standard_opcode_count(h) < bytes_left(p, end) ? standard_opcode_count(h) : bytes_left(p, end));
      if (data >= end) {
        elf_warn("opcode base of %d extends beyond end of section\n", h.opcode_base);
        return 0;
      }
      if (h.version >= 5) {
        // Needed before the tables are read, since line_str_at looks names up by offset.
        load_section_or_separate(DISP_DEBUG_LINE_STR, file);
        if (!read_v5_table(data, start, end, h, section, true, &dirs, &files)) return 1;
        if (!read_v5_table(data, start, end, h, section, false, &dirs, &files)) return 1;
      } else {
        while (data < end && *data != 0) {
          const char *name = cstring_at(data, end);
          if (name == nullptr) break;
          dirs.push_back(name);
          data += std::strlen(name) + 1;
        }
        if (data >= end) {
          elf_warn("directory table ends unexpectedly\n");
          return 1;
        }
        // Steps over the 0 byte that closes the directory table.
        ++data;
        while (data < end && *data != 0) {
          const char *name = cstring_at(data, end);
          if (name == nullptr) break;
          data += std::strlen(name) + 1;
          file_row row{name, 0, 0, 0};
          READ_ULEB(row.directory, data, end);
          READ_ULEB(row.time, data, end);
          READ_ULEB(row.length, data, end);
          files.push_back(row);
        }
        if (data >= end) {
          elf_warn("file table ends unexpectedly\n");
          return 1;
        }
        ++data;
      }
      // The heading names the unit after the first file entry, with its directory in front when
      // there is one.
      if (files.empty()) {
        std::printf("CU: No directory table\n");
      } else if (dirs.empty()) {
        std::printf("CU: %s:\n", files[0].name != nullptr ? dwarf_shown(files[0].name) : "<unknown>");
      } else {
        const char *dir;
        const uint32_t d = files[0].directory;
        if (d == 0) {
          dir = ".";
        } else if (d > dirs.size()) {
          elf_warn("directory index %u > number of directories %s\n", d, value_text('u', dirs.size(), 0));
          dir = "<corrupt>";
        } else {
          dir = dirs[d - 1] != nullptr ? dirs[d - 1] : "<unknown>";
        }
        const char *name = files[0].name != nullptr ? dwarf_shown(files[0].name) : "<unknown>";
        dir = dwarf_shown(dir);
        // A directory of 76 characters or more is left out of the heading unless wide output was
        // asked for.
        if (dwarf_wide || std::strlen(dir) < 76)
          std::printf("CU: %s/%s:\n", dir, name);
        else
          std::printf("%s:\n", name);
      }
      if (!files.empty())
        std::printf("File name                            Line number    Starting address    View    Stmt\n");
      else
        std::printf("CU: Empty file name table\n");
      saved_decoded_header = h;
    }

    while (data < program_end) {
      const uint8_t op = *data++;
      if (op >= h.opcode_base) {
        const unsigned adjusted = op - h.opcode_base;
        // Address and line both have to move before emit_row, as the row shows the state after the
        // opcode.
        advance_address(h, adjusted / h.line_range);
        state.line += static_cast<uint32_t>(h.line_base + static_cast<int64_t>(adjusted % h.line_range));
        emit_row(h, files);
        continue;
      }
      switch (op) {
        case 0: {
          // Start of the length bytes, kept as the place to resume from after a malformed op.
          const uint8_t *length_start = data;
          uint64_t length;
          READ_ULEB(length, data, program_end);
          if (length == 0 || length > bytes_left(data, program_end)) {
            elf_warn("Badly formed extended line op encountered!\n");
            // The 0 opcode itself has been consumed, so the loop still moves forward and cannot
            // hang here.
            data = length_start;
            break;
          }
          const uint8_t sub = *data;
          const uint8_t *op_end = data + length;
          switch (sub) {
            case 1:
              emit_row(h, files);
              reset_state(h);
              std::printf("\n");
              break;
            case 2: {
              // Limited before narrowing: a size of 0x100000008 cut to 32 bits would look like a
              // valid 8.
              const unsigned n = static_cast<unsigned>(length - 1 < UINT32_MAX ? length - 1 : UINT32_MAX);
              state.address = read_bounded(data + 1, n, op_end);
              state.op_index = 0;
              state.view = 0;
              break;
            }
            case 3: {
              const uint8_t *q = data + 1;
              file_row row{cstring_at(q, op_end), 0, 0, 0};
              // Without a terminator q stays at the name, and the numbers are read from there,
              // still bounded by op_end.
              if (row.name != nullptr) q += std::strlen(row.name) + 1;
              READ_ULEB(row.directory, q, op_end);
              READ_ULEB(row.time, q, op_end);
              READ_ULEB(row.length, q, op_end);
              // The new file takes the next free number. Before version 5, with 3 files in the
              // table, it becomes file 4, and file_index turns that into index 3.
              files.push_back(row);
              ++state.last_file_entry;
              break;
            }
            case 4: case 0x16: break;
            default:
              std::printf("UNKNOWN (%u): length %ld\n", sub, static_cast<long>(data + 1 - length_start));
              break;
          }
          // Goes by the stated length, so sub-opcodes that are ignored or unknown are skipped
          // whole.
          data = op_end;
          break;
        }
        case 1: emit_row(h, files); break;
        case 2: {
          uint64_t operand;
          READ_ULEB(operand, data, end);
          advance_address(h, operand);
          break;
        }
        case 3: {
          int64_t operand;
          READ_SLEB(operand, data, end);
          state.line += static_cast<uint32_t>(operand);
          break;
        }
        case 4:
          READ_ULEB(state.file, data, end);
          // Printed at once, so the heading stands above the rows that belong to the file.
          print_set_file(h, dirs, files);
          break;
        case 5: READ_ULEB(state.column, data, end); break;
        case 6: state.is_stmt = !state.is_stmt; break;
        case 7: state.basic_block = 1; break;
        // Same step as special opcode 255, with no change of line and no row.
        case 8: advance_address(h, (255u - h.opcode_base) / h.line_range); break;
        case 9:
          state.address += read_bounded_advance(data, 2, end);
          // The view is left alone, as in the raw dump.
          state.op_index = 0;
          break;
        // These two flags have no column in the decoded table, so they are accepted silently.
        case 10: case 11: break;
        case 12: {
          uint64_t operand;
          READ_ULEB(operand, data, end);
          std::printf("  Set ISA to %" PRIu64 "\n", operand);
          break;
        }
        default:
          std::printf("  Unknown opcode %d with operands: ", op);
          print_unknown_operands(data, end, standard_opcodes != nullptr ? standard_opcodes[op - 1] : 0);
          break;
      }
    }
    std::printf("\n");
  }
  return 1;
}

}  // namespace

// With neither form chosen, raw becomes the choice, and since show_lines itself is changed it
// stays so for later sections. If both are chosen, both run even when the first fails, and the
// result is 1 only if neither returned 0. Each form keeps its own saved header, so one does not
// disturb the other.
int display_line_section(dwarf_section_image *section, void *file) {
  if ((show_lines & (LINES_RAW | LINES_DECODED)) == 0) show_lines = LINES_RAW;
  int result = 1;
  if (show_lines & LINES_RAW) result &= display_raw_lines(section, file);
  if (show_lines & LINES_DECODED)
    result &= display_decoded_lines(section, section->start, section->start + section->size, file);
  return result;
}

// Forgets the saved headers, so a partial section met afterwards is refused until a full one has
// been read. Without this it would be decoded with the header of an earlier file.
void release_line_state() {
  saved_raw_header = line_header{};
  saved_decoded_header = line_header{};
  state = line_state{};
}
