// Common symbols and the generic section directives. A common symbol is
// either left to the linker (the common section, its size as value) or, for
// a local one, given its bytes at the end of .bss here.
#include "common-symbols.h"

#include <cstdlib>

#include "data.h"
#include "expr.h"
#include "frags.h"
#include "messages.h"
#include "read.h"
#include "space.h"
#include "subsegs.h"
#include "symbols.h"
#include "write.h"

namespace {

// Cuts an MRI statement at its end while a directive reads it, and restores
// it when the reader is done.
struct mri_cut {
  char saved = 0;
  // Set by mri_cut_comment together with saved; the destructor needs both to undo the cut, so they
  // must stay unchanged while the directive reads.
  char *end = nullptr;
  mri_cut() { end = mri_cut_comment(&saved); }
  ~mri_cut() { mri_restore_comment(end, saved); }
};

}  // namespace

// Reads name and size, then lets extra, if given, read further operands and place the symbol;
// without extra the symbol goes to the common section. Returns nullptr when the name or size is
// unusable, the name is already defined, or extra itself returns nullptr. The cut and the copied
// name are released by destructors, so each early return is covered.
asm_symbol *define_common_symbol(int parameter, common_symbol_tail extra) {
  mri_cut cut;
  char *name = read_name_copy();
  if (name == nullptr) return nullptr;
  struct name_owner {
    char *p;
    ~name_owner() { std::free(p); }
  } owner{name};

  // The comma is optional: "x,8" and "x 8" both reach the size expression.
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor == ',') ++read_cursor;

  asm_expr e;
  expression_and_evaluate(&e);
  if (e.op == EXPR_ABSENT) {
    asm_error("missing size expression");
    skip_rest_of_statement();
    return nullptr;
  }
  if (e.op != EXPR_CONSTANT) {
    asm_error("bad or irreducible absolute expression");
    e.add_number = 0;
  }
  uint64_t size = static_cast<uint64_t>(e.add_number);
  // The size must fit an address. With 4-byte addresses, 0x100000000 masks to 0 and is refused. At
  // 64 bits the mask is skipped, because shifting by the full width is undefined; a negative
  // signed size such as -1 is then caught by the sign test instead.
  unsigned width = address_bytes() * 8;
  uint64_t masked = width >= 64 ? size : size & ((uint64_t{1} << width) - 1);
  if (masked != size || (e.add_number < 0 && !e.is_unsigned)) {
    asm_warning("size (%ld) out of range, ignored", static_cast<long>(static_cast<int32_t>(size)));
    skip_rest_of_statement();
    return nullptr;
  }

  asm_symbol *symbol = symbol_lookup_or_new(name);
  if ((S_IS_DEFINED(symbol) || symbol_equated_p(symbol)) && !S_IS_COMMON(symbol)) {
    if (!S_IS_VOLATILE(symbol)) {
      asm_error("symbol `%s' is already defined", name);
      skip_rest_of_statement();
      return nullptr;
    }
    // A volatile symbol may be defined again: work continues on the clone, reset to undefined with
    // value 0 so that the old definition does not carry over.
    symbol = symbol_clone(symbol, true);
    S_SET_SEGMENT(symbol, undefined_section);
    S_SET_VALUE(symbol, 0);
    symbol_set_frag(symbol, &zero_address_frag);
    S_CLEAR_VOLATILE(symbol);
  }

  // An earlier .comm of the name settled its size.
  if (S_IS_COMMON(symbol)) {
    uint64_t old = S_GET_VALUE(symbol);
    // A recorded size of 0 does not count as settled, so the new size is taken. Otherwise the
    // first one wins: 8 followed by 16 stays 8.
    if (old != 0) {
      if (old != size)
        asm_warning("size of \"%s\" is already %ld; not changing to %ld", S_GET_NAME(symbol),
                    static_cast<long>(static_cast<int32_t>(old)),
                    static_cast<long>(static_cast<int32_t>(size)));
      size = old;
    }
  }

  if (extra != nullptr) {
    // Runs before the end-of-statement check because it may still have an alignment operand to
    // read.
    symbol = extra(parameter, symbol, size);
  } else {
    // While the symbol is common its value is its size, which is what a repeated directive reads
    // back above.
    S_SET_VALUE(symbol, size);
    S_SET_EXTERNAL(symbol);
    S_SET_SEGMENT(symbol, vexa_com_section);
  }
  expect_statement_end();
  return symbol;
}

// Returns the alignment, or -1 once an error is reported and the statement skipped. With
// byte_count nonzero the operand is in bytes and is converted to a power of two; with 0 it is
// returned as written, and its upper range is left to the caller.
int64_t read_alignment_operand(int byte_count) {
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != ',') {
    asm_error("expected alignment after size");
    skip_rest_of_statement();
    return -1;
  }
  ++read_cursor;
  if (*read_cursor == ' ') ++read_cursor;
  asm_expr e;
  expression_and_evaluate(&e);
  if (e.op == EXPR_ABSENT) {
    asm_error("expected alignment after size");
    skip_rest_of_statement();
    return -1;
  }
  if (e.op != EXPR_CONSTANT) {
    asm_error("bad or irreducible absolute expression");
    e.add_number = 0;
  }
  int64_t align = e.add_number;
  if (align < 0 && !e.is_unsigned) {
    asm_warning("alignment negative; 0 assumed");
    align = 0;
  }
  if (byte_count != 0 && !alignment_in_range(align, true)) align = 0;
  if (byte_count != 0 && align != 0) {
    uint64_t value = static_cast<uint64_t>(align);
    // A power of two has a single bit set: 16 & 15 is 0, while 12 & 11 is 8 and is refused.
    if ((value & (value - 1)) != 0) {
      asm_error("alignment not a power of 2");
      skip_rest_of_statement();
      return -1;
    }
    int power = 0;
    // Counts the trailing zero bits, so 16 gives 4 and 1 gives 0. Zero was excluded above; it
    // would loop forever.
    while ((value & 1) == 0) {
      value >>= 1;
      ++power;
    }
    align = power;
  }
  return align;
}

// Reserves size bytes in subsection 1 of .bss, aligned to 2^power, and returns to the section that
// was current on entry.
void allocate_in_bss(asm_symbol *symbol, uint64_t size, int power) {
  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  subseg_switch(bss_section, 1);
  if (power != 0) {
    // Padding inside the section only helps if the section itself starts on at least the same
    // boundary.
    section_raise_alignment(bss_section, static_cast<unsigned>(power));
    frag_align_fill(power, 0, 0);
  }
  // A symbol given its bytes twice keeps only the last place.
  if (S_GET_SEGMENT(symbol) == bss_section && symbol_get_frag(symbol) != nullptr)
    symbol_get_frag(symbol)->var_symbol = nullptr;
  // Frag and offset are taken after the alignment, which can move the position, and before the
  // frag is closed below.
  symbol_set_frag(symbol, current_frag);
  S_SET_VALUE(symbol, static_cast<uint64_t>(frag_current_offset()));
  char *fill = frag_close_variable(FRAG_ORG, 1, 1, 0, symbol, static_cast<int64_t>(size), nullptr);
  *fill = 0;
  obj_elf_symbol_size_set(symbol, size);
  S_SET_SEGMENT(symbol, bss_section);
  subseg_switch(saved_section, saved_subsection);
}

// A request of 0 derives the alignment from the size, 1 reads it as a power, and larger values
// read it in bytes: request 2 with ",16" gives power 4. Derived powers stop at 3, so size 5 gives
// 2 and size 64 gives 3.
asm_symbol *allocate_local_common(int request, asm_symbol *symbol, uint64_t size) {
  int64_t power;
  if (request != 0) {
    power = read_alignment_operand(request - 1);
    if (power == -1) return nullptr;
    // Only the power form is checked here; the byte form was range-checked while it was read.
    if (request == 1 && !alignment_in_range(power, false)) power = 0;
  } else if (size >= 8) {
    power = 3;
  } else if (size >= 4) {
    power = 2;
  } else if (size >= 2) {
    power = 1;
  } else {
    power = 0;
  }
  allocate_in_bss(symbol, size, static_cast<int>(power));
  return symbol;
}

// The generic section directives belong to the control-directive module;
// these weak forms stand in for them while it does not define them.
[[gnu::weak]] void pseudo_data(int) {
  int32_t subsection = static_cast<int32_t>(read_absolute_value());
  // Folded data keeps its subsection order but moves up by 1000 within text: subsection 2 becomes
  // 1002, apart from low-numbered text subsections.
  if (flag_fold_data_into_text) subseg_switch(text_section, subsection + 1000);
  else subseg_switch(data_section, subsection);
  expect_statement_end();
}

[[gnu::weak]] void pseudo_text(int) {
  int32_t subsection = static_cast<int32_t>(read_absolute_value());
  subseg_switch(text_section, subsection);
  expect_statement_end();
}

[[gnu::weak]] void pseudo_struct(int) {
  mri_cut cut;
  absolute_section_offset = static_cast<uint64_t>(read_absolute_value());
  // Called before the switch, while current_section is still the section being left.
  obj_elf_section_change_hook();
  subseg_switch(absolute_section, 0);
  expect_statement_end();
}
