// Space, alignment and position directives, and .incbin.

#include "space.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ostrum/files.h>
#include <ostrum/text.h>
#include <vexa/section.h>

#include "control.h"
#include "data.h"
#include "expr.h"
#include "frags.h"
#include "listing.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"

namespace {

void skip_blank() {
  if (*read_cursor == ' ' || *read_cursor == '\t') ++read_cursor;
}

const char *section_name(asm_section *section) {
  return section && section->name ? section->name : "";
}

// A fill of at most this many bytes costs less as bytes of its own than as a
// fragment head of about the same size and the walks over it.
constexpr int64_t kLargestFillInPlace = 128;

// Whether the section stores bytes at all: .bss and its kind are allocated
// but neither loaded nor given contents.
bool stores_bytes(const asm_section *section) {
  return !((section->flags & ALLOC) && !(section->flags & (LOAD | CONTENTS)));
}

bool fill_is_zero(const asm_expr &e) { return e.op == EXPR_CONSTANT && e.add_number == 0; }

// Whether a constant fill of `bytes` bytes in the current section is laid out
// as fixed bytes of the current fragment rather than as a fill fragment: the
// padding compilers write between the members of every record of a table.
// The bytes and every address are the same either way. Only short fills in a
// section that stores its bytes and holds no code, and not while listing: in
// code a fragment's end still decides how call-frame and line advances and
// the linker's relaxation see the distance across it, and a listing shows a
// line's fragments as they are.
bool fill_in_place(int64_t bytes) {
  return bytes > 0 && bytes <= kLargestFillInPlace && listing_flags == 0 &&
         current_section != absolute_section && stores_bytes(current_section) &&
         (current_section->flags & CODE) == 0;
}

// Whether `count` runs of `unit` bytes, reserved in the current section by
// the directive being read, fit what the section may hold; an error naming
// the directive and the section when they do not. The whole run is refused
// before any byte of it is laid out.
bool reservation_fits(int64_t count, int64_t unit) {
  int64_t bytes = 0;
  if (__builtin_mul_overflow(count, unit, &bytes)) {
    asm_error(".%s is too large for section `%s'", current_directive_name, section_name(current_section));
    return false;
  }
  if (stores_bytes(current_section) && static_cast<uint64_t>(bytes) > kLargestSectionContents) {
    asm_error(".%s of %" PRId64 " bytes is too large for section `%s' (4 GiB at most)", current_directive_name,
              bytes, section_name(current_section));
    return false;
  }
  return true;
}

}  // namespace

void align_location(int power, const char *fill, int length, int maximum) {
  if (fill && (current_section == absolute_section || !stores_bytes(current_section))) {
    bool any = false;
    for (int i = 0; i < length; ++i) any = any || fill[i] != 0;
    if (any) {
      if (current_section == absolute_section)
        asm_warning("ignoring fill value in absolute section");
      else
        asm_warning("ignoring fill value in section `%s'", section_name(current_section));
    }
    fill = nullptr;
    length = 0;
  }
  if (power == 0) return;
  if (!fill) {
    if (section_is_code(current_section)) {
      if (!riscv_align_code_frag(power)) frag_align_for_code(power, maximum);
    } else {
      frag_align_fill(power, 0, maximum);
    }
  } else if (length == 1) {
    frag_align_fill(power, static_cast<unsigned char>(fill[0]), maximum);
  } else {
    frag_align_with_pattern(power, fill, length, maximum);
  }
  if (current_section != absolute_section)
    section_raise_alignment(current_section, static_cast<unsigned>(power));
}

bool alignment_in_range(int64_t value, bool in_bytes) {
  const int64_t largest = in_bytes ? int64_t{1} << kLargestAlignmentPower : kLargestAlignmentPower;
  if (value < 0)
    asm_error("alignment %" PRId64 " of .%s is negative", value, current_directive_name);
  else if (value > largest)
    asm_error("alignment %" PRId64 " of .%s is too large, more than %" PRId64, value,
              current_directive_name, largest);
  else
    return true;
  return false;
}

void align_directive(int argument, int byte_count) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  uint32_t align;
  if (at_statement_end()) {
    align = argument >= 0 ? static_cast<uint32_t>(argument) : 0;
  } else {
    // The whole value is checked: a negative one or one cut to 32 bits would
    // become an alignment nobody asked for.
    int64_t value = read_absolute_value();
    skip_blank();
    align = alignment_in_range(value, byte_count != 0) ? static_cast<uint32_t>(value) : 0;
  }
  if (byte_count && align != 0) {
    unsigned zeros = static_cast<unsigned>(__builtin_ctz(align));
    if ((align >> zeros) != 1) asm_error("alignment not a power of 2");
    align = zeros;
  }
  bool has_fill = false;
  int64_t fill = 0;
  uint32_t maximum = 0;
  if (*read_cursor == ',') {
    ++read_cursor;
    if (*read_cursor != ',') {
      fill = read_absolute_value();
      has_fill = true;
      skip_blank();
    }
    if (*read_cursor == ',') {
      ++read_cursor;
      maximum = static_cast<uint32_t>(read_absolute_value());
    }
  }
  int power = static_cast<int>(align);
  int max_skip = static_cast<int>(maximum);
  if (!has_fill) {
    if (argument < 0) asm_warning("expected fill pattern missing");
    align_location(power, nullptr, 0, max_skip);
  } else {
    unsigned width = argument >= 0 ? 1u : static_cast<unsigned>(-argument);
    char pattern[16] = {};
    if (width == 1) {
      pattern[0] = static_cast<char>(fill);
    } else {
      if (width > 16) {
        asm_warning("fill pattern too long, truncating to %u", 16u);
        width = 16;
      }
      // The pattern is the fill value in the target's byte order; a width
      // beyond 8 bytes keeps the value in its first 8.
      md_emit_number(pattern, static_cast<uint64_t>(fill), width > 8 ? 8 : static_cast<int>(width));
    }
    align_location(power, pattern, static_cast<int>(width), max_skip);
  }
  expect_statement_end();
  mri_restore_comment(cut, saved);
}

void pseudo_align_power(int argument) { align_directive(argument, 0); }
void pseudo_align_bytes(int argument) { align_directive(argument, 1); }

void pseudo_space(int unit) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  asm_expr count;
  expression(&count);
  skip_blank();
  asm_expr fill{};
  fill.op = EXPR_CONSTANT;
  if (*read_cursor == ',') {
    ++read_cursor;
    expression(&fill);
  }
  bool plain_section = current_section != absolute_section && stores_bytes(current_section);
  bool odd_fill = fill.op != EXPR_CONSTANT || fill.add_number < -128 || fill.add_number > 255 ||
                  (unit != 0 && unit != 1 && fill.add_number != 0);
  int64_t reserved = 0;
  if (odd_fill && plain_section) {
    fold_expression(&count);
    if (count.op != EXPR_CONSTANT) {
      asm_error("unsupported variable size or fill value");
    } else if (count.add_number < 0 || count.add_number > 1024) {
      asm_error("size value for space directive too large: %lx",
                static_cast<unsigned long>(static_cast<uint32_t>(count.add_number)));
    } else {
      unsigned size = unit > 1 ? static_cast<unsigned>(unit) : 1;
      for (int64_t i = 0; i < count.add_number; ++i) {
        asm_expr value = fill;
        emit_value(&value, size);
      }
      reserved = count.add_number * size;
    }
  } else {
    if (current_section == absolute_section || pending_mri_common) fold_expression(&count);
    char *byte = nullptr;
    if (count.op == EXPR_CONSTANT) {
      int64_t repeat = 0;
      bool in_place = current_section != absolute_section && !pending_mri_common;
      if (count.add_number > 0 && in_place && !reservation_fits(count.add_number, unit ? unit : 1)) {
        // Refused: nothing is reserved.
      } else if (__builtin_mul_overflow(count.add_number, unit ? unit : 1, &repeat)) {
        asm_error(".%s is too large", current_directive_name);
      } else if (repeat <= 0) {
        if (!mri_mode)
          asm_warning(".space repeat count is zero, ignored");
        else if (repeat < 0)
          asm_warning(".space repeat count is negative, ignored");
      } else if (current_section == absolute_section) {
        if (!fill_is_zero(fill)) asm_warning("ignoring fill value in absolute section");
        absolute_section_offset += static_cast<uint64_t>(repeat);
      } else if (pending_mri_common) {
        // The block's size is the common symbol's value; its bytes are the
        // linker's to place, so nothing is reserved here and no alignment
        // becomes pending.
        S_SET_VALUE(pending_mri_common, S_GET_VALUE(pending_mri_common) + static_cast<uint64_t>(repeat));
      } else {
        if (fill_in_place(repeat))
          std::memset(frag_reserve_fixed(static_cast<uint64_t>(repeat)), static_cast<char>(fill.add_number),
                      static_cast<size_t>(repeat));
        else
          byte = frag_close_variable(FRAG_FILL, 1, 1, 0, nullptr, repeat, nullptr);
        reserved = repeat;
        if (asm_segment_info *info = segment_info(current_section); info != nullptr && stores_bytes(current_section))
          info->known_contents += static_cast<uint64_t>(repeat);
      }
    } else {
      if (current_section == absolute_section) {
        asm_error("space allocation too complex in absolute section");
        subseg_switch(text_section, 0);
      } else if (pending_mri_common) {
        asm_error("space allocation too complex in common section");
        pending_mri_common = nullptr;
      }
      byte = frag_close_variable(FRAG_SPACE, 1, 1, 0, expr_to_symbol(&count), 0, nullptr);
    }
    if (byte) {
      *byte = 0;
      if (!fill_is_zero(fill) && !stores_bytes(current_section))
        asm_warning("ignoring fill value in section `%s'", section_name(current_section));
      else
        *byte = static_cast<char>(fill.add_number);
    }
  }
  if (mri_mode && (reserved & 1) != 0) mri_align_pending = true;
  expect_statement_end();
  mri_restore_comment(cut, saved);
}

void pseudo_fill(int) {
  asm_expr repeat;
  expression(&repeat);
  int32_t size = 1;
  int32_t value = 0;
  if (*read_cursor == ',') {
    ++read_cursor;
    size = static_cast<int32_t>(read_absolute_value());
    if (*read_cursor == ',') {
      ++read_cursor;
      value = static_cast<int32_t>(read_absolute_value());
    }
  }
  if (size > 8) {
    asm_warning(".fill size clamped to %d", 8);
    size = 8;
  }
  if (size < 0) {
    asm_warning("size negative; .fill ignored");
    size = 0;
  } else if (repeat.op == EXPR_CONSTANT && repeat.add_number < 0) {
    asm_warning("repeat < 0; .fill ignored");
    size = 0;
  }
  if (size != 0 && !(repeat.op == EXPR_CONSTANT && repeat.add_number <= 0)) {
    if (current_section == absolute_section) {
      if (repeat.op != EXPR_CONSTANT) {
        asm_error("non-constant fill count for absolute section");
      } else {
        if (value != 0) asm_error("attempt to fill absolute section with non-zero value");
        absolute_section_offset += static_cast<uint64_t>(repeat.add_number) * static_cast<uint64_t>(size);
      }
      expect_statement_end();
      return;
    }
    if (value != 0 && !stores_bytes(current_section))
      asm_error("attempt to fill section `%s' with non-zero value", section_name(current_section));
    if (repeat.op == EXPR_CONSTANT && !reservation_fits(repeat.add_number, size)) {
      expect_statement_end();
      return;
    }
    char *p;
    int64_t bytes = 0;
    if (repeat.op == EXPR_CONSTANT && !__builtin_mul_overflow(repeat.add_number, size, &bytes) &&
        fill_in_place(bytes)) {
      char pattern[8] = {};
      md_emit_number(pattern, static_cast<uint32_t>(value), size > 4 ? 4 : size);
      char *place = frag_reserve_fixed(static_cast<uint64_t>(bytes));
      for (int64_t at = 0; at < bytes; at += size) std::memcpy(place + at, pattern, static_cast<size_t>(size));
      expect_statement_end();
      return;
    }
    if (repeat.op == EXPR_CONSTANT) {
      p = frag_close_variable(FRAG_FILL, size, size, 0, nullptr, repeat.add_number, nullptr);
    } else {
      asm_symbol *amount;
      if (size == 1) {
        amount = expr_to_symbol(&repeat);
      } else {
        asm_expr product{};
        product.op = EXPR_MULTIPLY;
        product.add_symbol = expr_to_symbol(&repeat);
        asm_expr width{};
        width.op = EXPR_CONSTANT;
        width.add_number = size;
        product.op_symbol = expr_to_symbol(&width);
        amount = expr_to_symbol(&product);
      }
      p = frag_close_variable(FRAG_SPACE, size, size, 0, amount, 0, nullptr);
    }
    std::memset(p, 0, static_cast<size_t>(size));
    md_emit_number(p, static_cast<uint32_t>(value), size > 4 ? 4 : size);
  }
  expect_statement_end();
}

void pseudo_nops(int) {
  asm_expr size;
  expression(&size);
  asm_expr control{};
  control.op = EXPR_CONSTANT;
  if (*read_cursor == ',') {
    ++read_cursor;
    expression(&control);
  }
  if (control.op != EXPR_CONSTANT) {
    asm_error("unsupported variable nop control in .nops directive");
    expect_statement_end();
    return;
  }
  if (control.add_number < 0) {
    asm_warning("negative nop control byte, ignored");
    control.add_number = 0;
  }
  if (size.op == EXPR_CONSTANT && size.add_number > 0 && current_section != absolute_section &&
      !reservation_fits(size.add_number, 1)) {
    // Refused: nothing is reserved.
    expect_statement_end();
    return;
  }
  // No-ops are a fill of bytes that are not zero: a section without contents cannot keep them.
  if (current_section != absolute_section && !stores_bytes(current_section) &&
      !(size.op == EXPR_CONSTANT && size.add_number <= 0))
    asm_error("attempt to fill section `%s' with non-zero value", section_name(current_section));
  char *p = frag_close_variable(FRAG_SPACE_NOPS, 1, 1, 0, expr_to_symbol(&size), 0, nullptr);
  *p = static_cast<char>(control.add_number);
  expect_statement_end();
}

void reject_undefined_location(asm_expr *e) {
  if (e->add_symbol && S_GET_SEGMENT(e->add_symbol) != expr_section)
    asm_warning("symbol \"%s\" undefined; zero assumed", S_GET_NAME(e->add_symbol));
  else
    asm_warning("some symbol undefined; zero assumed");
  e->op = EXPR_CONSTANT;
  e->add_number = 0;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
}

void move_location(asm_section *section, asm_expr *e, int fill) {
  if (section != current_section && section != absolute_section && section != expr_section)
    asm_error("invalid segment \"%s\"", section_name(section));
  if (current_section == absolute_section) {
    if (fill != 0) asm_warning("ignoring fill value in absolute section");
    if (e->op != EXPR_CONSTANT) {
      asm_error("only constant offsets supported in absolute section");
      e->add_number = 0;
    }
    absolute_section_offset = static_cast<uint64_t>(e->add_number);
    return;
  }
  if (fill != 0 && !stores_bytes(current_section))
    asm_warning("ignoring fill value in section `%s'", section_name(current_section));
  asm_symbol *target = nullptr;
  int64_t offset = e->add_number;
  if (e->op == EXPR_SYMBOL) {
    target = e->add_symbol;
  } else if (e->op != EXPR_CONSTANT) {
    target = expr_to_symbol(e);
    offset = 0;
  }
  char *p = frag_close_variable(FRAG_ORG, 1, 1, 0, target, offset, nullptr);
  *p = static_cast<char>(fill);
}

asm_section *read_location_target(asm_expr *e) {
  asm_section *section = expression(e);
  if (e->op == EXPR_ILLEGAL || e->op == EXPR_ABSENT || e->op == EXPR_BIG) {
    asm_error("expected address expression");
    e->op = EXPR_CONSTANT;
    e->add_number = 0;
    return absolute_section;
  }
  if (section == undefined_section) {
    reject_undefined_location(e);
    return absolute_section;
  }
  return section;
}

void pseudo_org(int) {
  asm_expr e;
  asm_section *section = read_location_target(&e);
  int32_t fill = 0;
  if (*read_cursor == ',') {
    ++read_cursor;
    fill = static_cast<int32_t>(read_absolute_value());
  }
  move_location(section, &e, fill);
  expect_statement_end();
}

void pseudo_incbin(int) {
  skip_blank();
  int name_length = 0;
  char *name = read_string_operand(&name_length);
  if (!name) return;
  skip_blank();
  int64_t skip = 0;
  int64_t count = 0;
  if (*read_cursor == ',') {
    ++read_cursor;
    skip = read_absolute_value();
    skip_blank();
    if (*read_cursor == ',') {
      ++read_cursor;
      count = read_absolute_value();
      if (count == 0) asm_warning(".incbin count zero, ignoring `%s'", asm_shown(name).text);
    }
  }
  expect_statement_end();

  // Only an ordinary file has a size to measure: a folder or a device found
  // under the name is refused as such rather than searched past or measured.
  std::string path = name;
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  FILE *file = ostrum_fopen_ordinary(path.c_str(), &fault);
  if (!file && fault == OSTRUM_FILE_FAULT_SYSTEM) {
    for (const std::string &dir : include_directory_list()) {
      path = dir + "/" + name;
      file = ostrum_fopen_ordinary(path.c_str(), &fault);
      if (file || fault != OSTRUM_FILE_FAULT_SYSTEM) break;
    }
  }
  if (!file && fault != OSTRUM_FILE_FAULT_SYSTEM) {
    asm_error("can't open %s for reading: %s", asm_shown(path.c_str()).text,
              fault == OSTRUM_FILE_FAULT_SPECIAL ? ostrum_file_fault_text(fault, errno) : ostrum_strerror(errno));
    return;
  }
  if (!file) {
    asm_error("file not found: %s", asm_shown(name).text);
    return;
  }
  note_dependency(path.c_str());
  // Offsets and lengths are kept in 64 bits, so a file beyond 2 GiB is
  // measured correctly rather than wrapped.
  if (std::fseek(file, 0, SEEK_END) != 0) {
    asm_error("seek to end of .incbin file failed `%s'", asm_shown(path.c_str()).text);
    std::fclose(file);
    return;
  }
  long end = std::ftell(file);
  int64_t length = end;
  // A skip far below zero must not wrap the default count: the message below
  // shows the difference as it comes out in 64 bits.
  if (count == 0) count = static_cast<int64_t>(static_cast<uint64_t>(length) - static_cast<uint64_t>(skip));
  if (skip < 0 || count < 0 || length < 0 || skip > length || count > length - skip) {
    asm_error("skip (%ld) or count (%ld) invalid for file size (%ld)", static_cast<long>(skip),
              static_cast<long>(count), static_cast<long>(length));
  } else if (std::fseek(file, static_cast<long>(skip), SEEK_SET) != 0) {
    asm_error("could not skip to %ld in file `%s'", static_cast<long>(skip), asm_shown(path.c_str()).text);
  } else if (count > 0) {
    char *p = frag_reserve_fixed(static_cast<uint64_t>(count));
    size_t got = std::fread(p, 1, static_cast<size_t>(count), file);
    if (static_cast<int64_t>(got) != count) {
      // Bytes that could not be read are zero, never left as they were.
      std::memset(p + got, 0, static_cast<size_t>(count) - got);
      asm_warning("truncated file `%s', %ld of %ld bytes read", asm_shown(path.c_str()).text,
                  static_cast<long>(got), static_cast<long>(count));
    }
  }
  std::fclose(file);
}
