// Labels and numeric local labels.

#include "labels.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <vexa/section.h>
#include <vexa/symbol.h>

#include "frags.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"

namespace {

// Marker bytes of the internal names; no source text can contain them.
constexpr char kDollarMarker = '\001';
constexpr char kReusableMarker = '\002';

// Reusable labels 0-9 have fixed counters; other numbers are looked up by
// number, so a source with many distinct labels costs no more per label.
uint32_t low_instances[10];
std::unordered_map<uint32_t, uint32_t> other_instances;

// Dollar labels: the instance counter and the generation in which the label
// was last defined. A label is defined while its generation is current, so
// putting every dollar label out of scope is one increment.
struct dollar_label {
  uint32_t instance;
  uint64_t defined_generation;
};
std::unordered_map<uint32_t, dollar_label> dollar_labels;
uint64_t dollar_generation = 1;

// ".L", the number, the marker and the instance: at most 2 + 10 + 1 + 10
// characters and a NUL.
char reusable_name[32];
char dollar_name[32];

uint32_t reusable_instance(uint32_t n) {
  if (n < 10) return low_instances[n];
  auto it = other_instances.find(n);
  return it == other_instances.end() ? 0 : it->second;
}

// Decimal digits of value, most significant first; nothing for 0.
char *put_number(char *p, uint32_t value) {
  char scratch[12];
  int count = 0;
  while (value) {
    scratch[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (count) *p++ = scratch[--count];
  return p;
}

const char *build_name(char *buffer, uint32_t n, char marker, uint32_t instance) {
  char *p = buffer;
  *p++ = '.';
  *p++ = 'L';
  p = put_number(p, n);
  *p++ = marker;
  p = put_number(p, instance);
  *p = '\0';
  return buffer;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void labels_reset() {
  std::memset(low_instances, 0, sizeof low_instances);
  other_instances.clear();
  dollar_labels.clear();
  dollar_generation = 1;
}

void numeric_label_next_instance(uint32_t n) {
  if (n < 10)
    ++low_instances[n];
  else
    ++other_instances[n];
}

const char *numeric_label_name(uint32_t n, uint32_t augend) {
  return build_name(reusable_name, n, kReusableMarker, reusable_instance(n) + augend);
}

void dollar_label_define(uint32_t n) {
  dollar_label &label = dollar_labels[n];
  ++label.instance;
  label.defined_generation = dollar_generation;
}

bool dollar_label_is_defined(uint32_t n) {
  auto it = dollar_labels.find(n);
  return it != dollar_labels.end() && it->second.defined_generation == dollar_generation;
}

const char *dollar_label_internal_name(uint32_t n, uint32_t augend) {
  auto it = dollar_labels.find(n);
  uint32_t instance = it == dollar_labels.end() ? 0 : it->second.instance;
  return build_name(dollar_name, n, kDollarMarker, instance + augend);
}

void dollar_labels_reset() { ++dollar_generation; }

const char *local_label_display_name(const char *name) {
  const char *p = name;
  if (*p == '.') ++p;
  if (*p != 'L') return name;
  ++p;
  uint32_t label = 0;
  while (is_digit(*p)) label = label * 10 + static_cast<uint32_t>(*p++ - '0');
  char marker = *p;
  if (marker != kDollarMarker && marker != kReusableMarker) return name;
  ++p;
  uint32_t instance = 0;
  while (is_digit(*p)) instance = instance * 10 + static_cast<uint32_t>(*p++ - '0');
  if (*p != '\0') return name;

  constexpr size_t kSize = 69;
  auto *text = static_cast<char *>(ostrum_object_stack_alloc(&asm_long_lived_stack, kSize));
  std::snprintf(text, kSize, "\"%d\" (instance number %d of a %s label)", static_cast<int>(label),
                static_cast<int>(instance), marker == kDollarMarker ? "dollar" : "fb");
  return text;
}

namespace {

void place_here(asm_symbol *sym, uint64_t offset) {
  symbol_set_frag(sym, current_frag);
  S_SET_VALUE(sym, offset);
  S_SET_SEGMENT(sym, current_section);
}

void report_already_defined_as(const char *name, asm_symbol *sym) {
  asm_section *section = S_GET_SEGMENT(sym);
  asm_error("symbol `%s' is already defined as \"%s\"/%s%ld", name,
            section && section->name ? section->name : "", "",
            static_cast<long>(S_GET_VALUE(sym)));
}

}  // namespace

asm_symbol *define_label(const char *name) {
  // Dollar labels go out of scope at every ordinary label.
  if (!local_label_name_p(name)) dollar_labels_reset();

  const uint64_t offset = static_cast<uint64_t>(frag_current_offset_bytes());
  asm_symbol *sym = symbol_lookup(name);

  if (sym && symbol_is_small(sym) && !small_converted(small_form(sym))) {
    asm_local_symbol *l = small_form(sym);
    if (l->section != undefined_section &&
        (l->frag != current_frag || l->section != current_section || l->value != offset)) {
      asm_error("symbol `%s' is already defined", name);
      return sym;
    }
    l->section = current_section;
    l->frag = current_frag;
    l->value = offset;
  } else if (sym) {
    sym = full_or_null(sym);
    S_CLEAR_WEAKREFR(sym);
    if (S_IS_VOLATILE(sym) || (!S_IS_DEFINED(sym) && !symbol_equated_p(sym)) ||
        S_IS_COMMON(sym)) {
      if (S_IS_VOLATILE(sym)) {
        // Earlier uses keep the assigned value; the label takes the name.
        sym = symbol_clone(sym, true);
        S_SET_VALUE(sym, 0);
        S_CLEAR_VOLATILE(sym);
      }
      if (S_GET_VALUE(sym) == 0) {
        place_here(sym, offset);
      } else if ((!S_IS_DEBUG(sym) && (!S_IS_DEFINED(sym) || S_IS_COMMON(sym)) &&
                  S_IS_EXTERNAL(sym)) ||
                 S_GET_SEGMENT(sym) == bss_section) {
        if (current_section == data_section) {
          place_here(sym, offset);
        } else if (current_section == bss_section || current_section == S_GET_SEGMENT(sym)) {
          if (S_GET_VALUE(sym) < offset) S_SET_VALUE(sym, offset);
        } else {
          report_already_defined_as(name, sym);
        }
      } else {
        report_already_defined_as(name, sym);
      }
    } else if (!(symbol_get_frag(sym) == current_frag &&
                 S_GET_SEGMENT(sym) == current_section && S_GET_VALUE(sym) == offset)) {
      // The name keeps its first definition; this one lives on unnamed in
      // the table, so what follows it still assembles.
      asm_error("symbol `%s' is already defined", name);
      sym = symbol_clone(sym, false);
      place_here(sym, offset);
    }
  } else if (!flag_keep_locals && local_label_name_p(name)) {
    sym = local_symbol_new(name, current_section, offset, current_frag);
  } else {
    sym = symbol_new(name, current_section, offset, current_frag);
    symbol_table_enter(sym);
  }

  if (pending_mri_common) {
    // Inside an MRI common block a label is an offset into the block.
    sym = full_or_null(sym) ? full_or_null(sym) : local_symbol_convert(sym);
    asm_expr e{};
    e.op = EXPR_SYMBOL;
    e.add_symbol = pending_mri_common;
    e.add_number = static_cast<int64_t>(S_GET_VALUE(pending_mri_common));
    symbol_set_value_expression(sym, &e);
    symbol_set_frag(sym, &zero_address_frag);
    S_SET_SEGMENT(sym, expr_section);
    symbol_mark_mri_common(sym);
  }

  loc_emit_for_label(sym);
  return sym;
}

bool S_IS_LOCAL(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s) return true;
  vexa_symbol_flags flags = s->vsym->flags;
  if ((flags & SYM_LOCAL) && (flags & SYM_GLOBAL))
    asm_internal_error("quax/symbols", 2324, "S_IS_LOCAL");
  asm_section *section = S_GET_SEGMENT(s);
  if (section == reg_section) return true;
  if (flag_strip_local_absolute && !(flags & (SYM_GLOBAL | SYM_FILE_NAME)) &&
      section == absolute_section)
    return true;
  const char *name = S_GET_NAME(s);
  if (!name || (flags & SYM_DEBUG_INFO)) return false;
  // Internal local-label names and the temporaries named ".L0 ".
  if (std::strchr(name, kDollarMarker) || std::strchr(name, kReusableMarker) ||
      std::strchr(name, ' '))
    return true;
  if (flag_keep_locals) return false;
  if (output_handle && vexa_symbol_is_local_label(output_handle, s->vsym)) return true;
  return mri_mode && name[0] == '?' && name[1] == '?';
}
