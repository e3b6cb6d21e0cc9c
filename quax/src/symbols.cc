// The symbol table: records, name tables, the chain, flag accessors and the
// debugging printers. Resolution of values is in symbol-values.cc, labels and
// the local-label names in labels.cc.

#include "symbols.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "asm-hash.h"
#include "frags.h"
#include "labels.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "tc-riscv.h"

// Records, saved names and format parts are carved from this stack. No function here gives an
// object back, so pointers into it can be shared, as a small symbol and its full form share one
// name.
ostrum_object_stack asm_long_lived_stack;

// Full symbols take their vexa_symbol from this handle, so it has to be set before the first one
// is made. With a null handle make_empty_symbol ends in asm_fatal.
vexa *output_handle;
asm_section *text_section;
asm_section *data_section;
asm_section *bss_section;
// S_SET_SEGMENT does not store this section in an unconverted small record: it converts the symbol
// first. local_symbol_convert leaves it in the record it has converted.
asm_section *reg_section;
asm_section *expr_section;

// When set, symbol_lookup_or_new makes full symbols even for local-label names, so they go on the
// chain and into the global table.
bool flag_keep_locals;
bool flag_strip_local_absolute;

// The chain is doubly linked, with null at both ends, and holds full symbols alone. A symbol whose
// next is itself is off the chain on purpose; see symbol_shadow_p.
asm_symbol *symbol_chain_first;
asm_symbol *symbol_chain_last;
asm_symbol absolute_symbol;
// While this is set, symbol_new and the conversion of a small symbol are internal errors, because
// both would lengthen the chain. symbol_new_unchained and local_symbol_new leave the chain alone
// and do not test it.
bool symbol_table_frozen;
unsigned long symbols_made;
unsigned long symbol_lookups;

namespace {

// Symbols, names and message texts stay until the process ends, so the stack
// is started before main runs and never given back.
struct long_lived_stack_setup {
  long_lived_stack_setup() {
    ostrum_object_stack_begin(&asm_long_lived_stack, 32 * 1024, alignof(void *), ostrum_alloc,
                              free);
  }
} long_lived_stack_setup_instance;

asm_hash_table *global_table;  // name to full symbol
// An entry outlives its record's conversion and then leads lookups to the full form. Null is
// stored when symbol_table_enter puts a full symbol of that name in the global table.
asm_hash_table *local_table;   // name to small symbol, or null once converted
// Every small record made, in order.
std::vector<asm_local_symbol *> small_records;
unsigned long small_symbols_made;
// Besides feeding the statistics, a zero here lets symbol_table_enter skip its look into the small
// table.
unsigned long small_symbols_converted;

// This is the record for ".", held in static storage. It is neither chained nor entered in a name
// table, so code reaches it through location_symbol.
asm_symbol location_record;

constexpr const char *kSource = "quax/symbols";

// Creation relies on the zeroes: the flags start clear, the chain links null, and a null
// format_data tells symbol_get_format_data that nothing has been allocated yet.
void *long_lived_zeroed(size_t n) {
  void *p = ostrum_object_stack_alloc(&asm_long_lived_stack, n);
  std::memset(p, 0, n);
  return p;
}

// Callers use the result without a test. A null handle, a target without the hook and a hook that
// returns null all end in the same fatal error.
vexa_symbol *make_empty_symbol(vexa *handle) {
  vexa_symbol *vsym = nullptr;
  if (handle && handle->target && handle->target->new_symbol)
    vsym = handle->target->new_symbol(handle);
  if (!vsym) asm_fatal("vexa_make_empty_symbol: %s", vexa_error_text(vexa_last_error()));
  return vsym;
}

// The full form to act on: small symbols are converted first.
asm_symbol *needs_full(asm_symbol *s) {
  return symbol_is_small(s) ? local_symbol_convert(s) : s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

char *save_symbol_name(const char *name) {
  if (!name) asm_internal_error(kSource, __LINE__, "save_symbol_name");
  // The count takes in the terminator: "abc" grows the object by 4 bytes.
  size_t n = std::strlen(name) + 1;
  ostrum_object_stack_grow(&asm_long_lived_stack, name, n);
  return static_cast<char *>(ostrum_object_stack_finish(&asm_long_lived_stack));
}

namespace {

// A new full symbol whose name is already a copy of the assembler's own,
// kept to the end.
asm_symbol *symbol_new_saved_name(const char *copy, asm_section *section, uint64_t value, asm_frag *frag) {
  // Both symbol_new_unchained and local_symbol_convert build their full record here. It comes back
  // with null links and in no name table, which is left to the caller.
  ++symbols_made;
  auto *s = static_cast<asm_symbol *>(long_lived_zeroed(sizeof(asm_symbol)));
  // The vsym has to be there before the setters below run, since they read its flags and write the
  // section through it. The format hook comes last and so sees section, value and fragment already
  // set.
  s->vsym = make_empty_symbol(output_handle);
  s->vsym->name = copy;
  S_SET_SEGMENT(s, section);
  S_SET_VALUE(s, value);
  symbol_set_frag(s, frag);
  obj_elf_new_symbol_hook(s);
  return s;
}

}  // namespace

// The links stay null instead of pointing at the record itself, so symbol_shadow_p is false for
// the result although it is not on the chain.
asm_symbol *symbol_new_unchained(const char *name, asm_section *section, uint64_t value,
                                 asm_frag *frag) {
  return symbol_new_saved_name(save_symbol_name(name), section, value, frag);
}

// The symbol goes at the end of the chain but not into a name table. A caller that wants it found
// by name also calls symbol_table_enter, as symbol_lookup_or_new does.
asm_symbol *symbol_new(const char *name, asm_section *section, uint64_t value, asm_frag *frag) {
  asm_symbol *s = symbol_new_unchained(name, section, value, frag);
  if (symbol_table_frozen) asm_internal_error(kSource, __LINE__, "symbol_new");
  symbol_append(s, symbol_chain_last, &symbol_chain_first, &symbol_chain_last);
  return s;
}

// A small symbol has no vsym, no chain links and no expression, just a number. It is returned
// under the full type, so code must test symbol_is_small before it touches a field. Unlike
// symbol_new, this enters the name in its table itself.
asm_symbol *local_symbol_new(const char *name, asm_section *section, uint64_t value,
                             asm_frag *frag) {
  // A null name is the internal error the copy reports.
  if (!name) save_symbol_name(name);
  // The name is measured and hashed once, for the copy and for the table.
  asm_hash_key key = asm_hash_key_of(name);
  // The one extra byte is the terminator, so ".L12" takes 4 + 1 = 5 bytes.
  ostrum_object_stack_grow(&asm_long_lived_stack, name, key.length + 1);
  char *copy = static_cast<char *>(ostrum_object_stack_finish(&asm_long_lived_stack));
  ++symbols_made;
  auto *l = static_cast<asm_local_symbol *>(long_lived_zeroed(sizeof(asm_local_symbol)));
  l->flags = SYMBOL_SMALL_FORM;
  l->name = copy;
  l->section = section;
  l->frag = frag;
  l->value = value;
  // The key is rebuilt around the saved copy, so the table need not lean on the caller's buffer,
  // while the length and hash already worked out are used again. An earlier entry of the same name
  // is overwritten.
  asm_hash_jam_key(local_table, asm_hash_key{copy, key.length, key.index_hash}, l, true);
  // The list keeps the record even if its table entry is later overwritten or it is converted, so
  // those who walk the list must skip converted records.
  small_records.push_back(l);
  ++small_symbols_made;
  return reinterpret_cast<asm_symbol *>(l);
}

asm_symbol *symbol_new_undefined(const char *name) {
  return symbol_new(name, undefined_section, 0, &zero_address_frag);
}

// Temporaries all carry the same name, and symbol_is_temporary knows them by it. They stay out of
// the name tables, where each would overwrite the one before.
asm_symbol *symbol_temp_at(asm_section *section, uint64_t value, asm_frag *frag) {
  return symbol_new(md_fake_label_name, section, value, frag);
}

asm_symbol *symbol_temp_here() {
  return symbol_temp_at(current_section, static_cast<uint64_t>(frag_current_offset_bytes()),
                        current_frag);
}

// This differs from symbol_temp_here in the offset alone, which comes from frag_current_offset
// instead of frag_current_offset_bytes.
asm_symbol *symbol_temp_here_octets() {
  return symbol_temp_at(current_section, static_cast<uint64_t>(frag_current_offset()),
                        current_frag);
}

asm_symbol *symbol_temp_undefined() {
  return symbol_temp_at(undefined_section, 0, &zero_address_frag);
}

// Pointers to the small record stay good after conversion, because accessors follow it to the full
// form. Section, value, fragment and the resolved flag are carried over; later changes go to the
// full form.
asm_symbol *local_symbol_convert(asm_symbol *symbol) {
  if (!symbol_is_small(symbol)) asm_internal_error(kSource, __LINE__, "local_symbol_convert");
  asm_local_symbol *l = small_form(symbol);
  // Converting again gives the same full form, so callers need not check first and a symbol cannot
  // end up with two.
  if (small_converted(l)) return l->full;
  ++small_symbols_converted;
  // Neither name table changes (see below): the name is not hashed again.
  // The small form's name is already the assembler's own copy, kept to the
  // end: the full form shares it.
  asm_symbol *full = symbol_new_saved_name(l->name, l->section, l->value, l->frag);
  if (symbol_table_frozen) asm_internal_error(kSource, __LINE__, "symbol_new");
  symbol_append(full, symbol_chain_last, &symbol_chain_first, &symbol_chain_last);
  // The new full record starts with clear flags, so without this line a symbol already resolved
  // would look unresolved after conversion.
  if (l->flags & SYMBOL_RESOLVED) full->flags |= SYMBOL_RESOLVED;
  // A small symbol was always either defined or used.
  full->flags |= SYMBOL_USED;
  // The small table's entry stays: lookups follow the converted record to
  // its full form, which saves entering the name anew in the other table.
  l->full = full;
  // The small record's own section may be overwritten now that the full form has taken it.
  // S_GET_SEGMENT reads the full form's section from here on.
  l->section = reg_section;
  return full;
}

// With replace, the clone takes over the original's place on the chain and its name, and the
// original becomes a shadow. Without it, the clone is the shadow and the original stays as it was.
// Pointers already held to the original go on pointing to it in both cases.
asm_symbol *symbol_clone(asm_symbol *symbol, bool replace) {
  if (symbol == location_symbol) asm_internal_error(kSource, __LINE__, "symbol_clone");
  asm_symbol *orig = needs_full(symbol);
  ++symbols_made;
  auto *clone = static_cast<asm_symbol *>(long_lived_zeroed(sizeof(asm_symbol)));
  *clone = *orig;
  // The format part is the clone's own, as when it lay in the record.
  if (orig->format_data != nullptr) {
    // symbol_get_format_data allocates when it finds null. If the copied pointer stayed, clone and
    // original would share one format part, and a change to either would show in both.
    clone->format_data = nullptr;
    *symbol_get_format_data(clone) = *orig->format_data;
  }

  vexa_symbol *old_vsym = orig->vsym;
  vexa *owner = old_vsym->owner ? old_vsym->owner : output_handle;
  // The clone needs a vsym of its own, or setting the section, flags or name of one symbol would
  // change the other too.
  vexa_symbol *vsym = make_empty_symbol(owner);
  vsym->name = old_vsym->name;
  // The clone is an ordinary symbol. With SYM_SECTION kept, S_SET_SEGMENT would refuse to move it
  // and symbol_set_vexa_symbol would leave its vsym unchanged.
  vsym->flags = old_vsym->flags & ~SYM_SECTION;
  vsym->section = old_vsym->section;
  vsym->value = old_vsym->value;
  if (owner->target && owner->target->copy_symbol_private)
    owner->target->copy_symbol_private(owner, old_vsym, owner, vsym);
  clone->vsym = vsym;

  if (replace) {
    if (symbol_shadow_p(orig)) {
      // Not on the chain: the clone is not on it either.
      clone->next = clone->previous = clone;
    } else {
      // The clone already holds the original's links from the record copy, so what remains is to
      // turn the neighbours, or the chain's ends, towards it. With A, B, C and B cloned, A's next
      // and C's previous change. The tests on the ends leave the chain alone if the original has
      // null links but was not chained.
      if (orig->previous)
        orig->previous->next = clone;
      else if (symbol_chain_first == orig)
        symbol_chain_first = clone;
      if (orig->next)
        orig->next->previous = clone;
      else if (symbol_chain_last == orig)
        symbol_chain_last = clone;
    }
    // Symbols that are not written cannot be external.
    S_CLEAR_EXTERNAL(orig);
    // Links to itself mark the original as a shadow. It must happen after the splice above, which
    // still needs the old neighbours.
    orig->next = orig->previous = orig;
    // Entering the clone makes lookups find it in place of the original. It also drops a converted
    // small record of that name, which would otherwise still lead to the original.
    if (S_GET_NAME(clone)) symbol_table_enter(clone);
  } else {
    // A shadow is made local, unless it is weak: S_CLEAR_EXTERNAL leaves weak symbols as they are.
    S_CLEAR_EXTERNAL(clone);
    clone->next = clone->previous = clone;
  }
  return clone;
}

// This has to run before the first lookup or small symbol, since it makes both tables, and after
// absolute_section is set up, since its own symbol is read here. The long-lived stack and the
// counters symbols_made and symbol_lookups are not reset.
void symbol_begin() {
  if (global_table) asm_hash_free(global_table);
  if (local_table) asm_hash_free(local_table);
  global_table = asm_hash_new();
  local_table = asm_hash_new();
  symbol_chain_first = symbol_chain_last = nullptr;
  small_symbols_made = small_symbols_converted = 0;
  small_records.clear();
  symbol_table_frozen = false;
  finalize_symbols = false;

  std::memset(&absolute_symbol, 0, sizeof absolute_symbol);
  // The section's own symbol is borrowed instead of a new one being made, so this step does not
  // need output_handle.
  absolute_symbol.vsym = absolute_section->own_symbol;
  absolute_symbol.value.op = EXPR_CONSTANT;
  absolute_symbol.frag = &zero_address_frag;

  labels_reset();
}

// The fields are filled in directly, so the format hook is not run and the record is not counted
// in symbols_made. output_handle must be set by now.
void dot_symbol_init() {
  std::memset(&location_record, 0, sizeof location_record);
  location_record.vsym = make_empty_symbol(output_handle);
  location_record.vsym->name = ".";
  location_record.vsym->section = absolute_section;
  location_record.value.op = EXPR_CONSTANT;
  location_record.frag = &zero_address_frag;
  location_record.flags |= SYMBOL_FORWARD_REF;
  location_symbol = &location_record;
}

// ---------------------------------------------------------------------------
// Lookup

asm_symbol *symbol_lookup_exact_noref(const char *name, bool noref) {
  // Calls are counted, whether or not the name is found.
  ++symbol_lookups;
  // A name absent from the small table is looked for in the other: its
  // place there is fetched meanwhile. A converted small record answers with
  // its full form.
  asm_hash_key key = asm_hash_key_of(name);
  asm_hash_prefetch(global_table, key);
  asm_symbol *s = nullptr;
  if (auto *l = static_cast<asm_symbol *>(asm_hash_find_key(local_table, key))) {
    // This return skips the step on weak references below. An unconverted record has no such mark
    // to clear, since S_SET_WEAKREFD converts the symbol first.
    if (!small_converted(small_form(l))) return l;
    s = small_form(l)->full;
  } else {
    // A local-label name not yet known is mostly a label about to be made:
    // the small table's bucket for it is fetched meanwhile.
    if (name[0] == '.' && name[1] == 'L') asm_hash_prefetch_bucket(local_table, key);
    s = static_cast<asm_symbol *>(asm_hash_find_key(global_table, key));
  }
  // Looking a symbol up counts as a direct reference and ends its being weak merely through a weak
  // reference. Callers that just want to inspect the symbol pass noref.
  if (s && !noref) S_CLEAR_WEAKREFD(s);
  return s;
}

asm_symbol *symbol_lookup_noref(const char *name, bool noref) {
  return symbol_lookup_exact_noref(name, noref);
}

asm_symbol *symbol_lookup(const char *name) { return symbol_lookup_noref(name, false); }

asm_symbol *symbol_lookup_exact(const char *name) { return symbol_lookup_exact_noref(name, false); }

// The target decides what counts as a local-label name. Without a handle, a target or its test the
// answer is false, and symbol_lookup_or_new then makes a full symbol.
bool local_label_name_p(const char *name) {
  return output_handle && output_handle->target && output_handle->target->local_label_test &&
         output_handle->target->local_label_test(output_handle, name);
}

asm_symbol *symbol_lookup_or_new(const char *name) {
  asm_symbol *s = symbol_lookup(name);
  if (s) return s;
  // The small symbol is not entered here, because local_symbol_new does that itself. The full one
  // below must be, or the next lookup of the name would make a second symbol.
  if (!flag_keep_locals && local_label_name_p(name))
    return local_symbol_new(name, undefined_section, 0, &zero_address_frag);
  s = symbol_new_undefined(name);
  symbol_table_enter(s);
  return s;
}

// The symbol's form picks the table: an unconverted small record goes in the local one, a full or
// converted symbol in the global one.
void symbol_table_enter(asm_symbol *symbol) {
  if (symbol_is_small(symbol) && !small_converted(small_form(symbol))) {
    asm_local_symbol *l = small_form(symbol);
    asm_hash_jam(local_table, l->name, l);
    return;
  }
  asm_symbol *s = full_or_null(symbol);
  // The table never refuses an entry: jam enters or overwrites.
  const char *name = S_GET_NAME(s);
  asm_hash_jam(global_table, name, s);
  // A converted small record of the name would answer before this entry.
  if (small_symbols_converted != 0) {
    auto *l = static_cast<asm_symbol *>(asm_hash_peek(local_table, name));
    // A null value makes the lookup fall through to the global table. Without it, a name whose
    // small record was converted earlier would still give that record's full form and not the
    // symbol just entered.
    if (l && small_converted(small_form(l))) asm_hash_replace(local_table, name, nullptr);
  }
}

// ---------------------------------------------------------------------------
// The chain

namespace {

// Chain functions do not convert on demand, because conversion itself appends to the chain. An
// unconverted small symbol is therefore an internal error under the caller's name. Null passes
// through, which symbol_append needs for an empty chain.
asm_symbol *chained(asm_symbol *s, const char *function) {
  if (!s) return nullptr;
  if (symbol_is_small(s)) {
    asm_local_symbol *l = small_form(s);
    if (!small_converted(l)) asm_internal_error(kSource, __LINE__, function);
    return l->full;
  }
  return s;
}

}  // namespace

// A null after starts a new chain of one symbol and overwrites both ends, so it is right just for
// an empty chain. The symbol added must not be on a chain already, as its old neighbours are not
// told.
void symbol_append(asm_symbol *add, asm_symbol *after, asm_symbol **first, asm_symbol **last) {
  add = chained(add, "symbol_append");
  after = chained(after, "symbol_append");
  if (!after) {
    add->next = add->previous = nullptr;
    *first = *last = add;
    return;
  }
  // The old successor has to be read before after->next is overwritten, or the rest of the chain
  // would be lost.
  add->next = after->next;
  if (add->next) add->next->previous = add;
  after->next = add;
  add->previous = after;
  // The tail moves when the symbol was added behind it; an insertion in the middle leaves it.
  if (*last == after) *last = add;
}

// Unlike symbol_append this needs a symbol to insert before, as a null one would be dereferenced.
// The tail cannot change, so last is not used.
void symbol_insert(asm_symbol *add, asm_symbol *before, asm_symbol **first, asm_symbol **last) {
  (void)last;
  add = chained(add, "symbol_insert");
  before = chained(before, "symbol_insert");
  asm_symbol *prev = before->previous;
  add->previous = prev;
  if (prev) prev->next = add;
  if (*first == before) *first = add;
  add->next = before;
  before->previous = add;
}

// The predecessor is returned so that a walk can go on from there; it is null when the first
// symbol was removed. The removed symbol keeps its old links until symbol_clear_list_pointers or a
// new insertion sets them.
asm_symbol *symbol_remove(asm_symbol *symbol, asm_symbol **first, asm_symbol **last) {
  symbol = chained(symbol, "symbol_remove");
  asm_symbol *prev = symbol->previous;
  if (*first == symbol) *first = symbol->next;
  if (*last == symbol) *last = symbol->previous;
  if (symbol->next) symbol->next->previous = symbol->previous;
  if (symbol->previous) symbol->previous->next = symbol->next;
  return prev;
}

void symbol_clear_list_pointers(asm_symbol *symbol) {
  symbol = chained(symbol, "symbol_clear_list_pointers");
  symbol->next = symbol->previous = nullptr;
}

asm_symbol *symbol_next(asm_symbol *symbol) {
  return chained(symbol, "symbol_next")->next;
}

asm_symbol *symbol_previous(asm_symbol *symbol) {
  return chained(symbol, "symbol_previous")->previous;
}

// The chain is not walked. On each side the symbol must either have a neighbour that points back
// to it or be the given end, so a lone symbol passes as both first and last. A shadow fails on its
// links to itself, and null or an unconverted small symbol gives false.
bool symbol_chain_contains(asm_symbol *symbol, asm_symbol *first, asm_symbol *last) {
  asm_symbol *s = full_or_null(symbol);
  if (!s) return false;
  bool next_ok = (s->next != s && s->next && s->next->previous == s) || s == last;
  bool prev_ok = (s->previous != s && s->previous && s->previous->next == s) || s == first;
  return next_ok && prev_ok;
}

// Each symbol must be full and have a vsym, each successor must point back, and the walk must stop
// at last. With a null first it returns without looking at last.
void verify_symbol_chain(asm_symbol *first, asm_symbol *last) {
  asm_symbol *p = first;
  if (!p) return;
  for (;;) {
    if (symbol_is_small(p) || !p->vsym) asm_internal_error(kSource, __LINE__, "verify_symbol_chain");
    if (!p->next) break;
    if (p->next->previous != p) asm_internal_error(kSource, __LINE__, "verify_symbol_chain");
    p = p->next;
  }
  if (p != last) asm_internal_error(kSource, __LINE__, "verify_symbol_chain");
}

// ---------------------------------------------------------------------------
// Accessors

bool symbol_is_temporary(asm_symbol *symbol) {
  const char *name = S_GET_NAME(symbol);
  // The text is compared and not the pointer, because symbol_new gives each symbol its own copy of
  // the name.
  return name != nullptr && std::strcmp(name, md_fake_label_name) == 0;
}

const char *symbol_shown_name(asm_symbol *symbol) {
  // A symbol with a real name shows that name. For a temporary, the operands of its value are
  // searched for one worth showing: the first undefined named symbol, else the first defined one,
  // else an empty text.
  if (!symbol_is_temporary(symbol)) {
    const char *name = S_GET_NAME(symbol);
    return name ? name : "";
  }
  // A walk over the temporaries' operands, each visited once: a definition
  // loop among them ends it too.
  std::vector<asm_symbol *> pending{symbol};
  std::unordered_set<asm_symbol *> seen;
  asm_symbol *first_named = nullptr;
  while (!pending.empty()) {
    asm_symbol *s = pending.back();
    pending.pop_back();
    if (!seen.insert(s).second) continue;
    if (!symbol_is_temporary(s)) {
      // An undefined symbol ends the search at once, even if a defined one was met before. For a
      // temporary worth a - b, with a defined and b undefined, a is remembered and then b is
      // returned.
      if (!S_IS_DEFINED(s)) return S_GET_NAME(s);
      if (first_named == nullptr) first_named = s;
      continue;
    }
    // A small symbol holds a plain number and so has no operands. Asking it for an expression
    // would also convert it, which a lookup for a message should not do.
    if (symbol_is_small(s)) continue;
    const asm_expr *value = symbol_get_value_expression(s);
    // The right operand goes on first, so the left one is looked at first.
    if (value->op_symbol) pending.push_back(value->op_symbol);
    if (value->add_symbol) pending.push_back(value->add_symbol);
  }
  return first_named ? S_GET_NAME(first_named) : "";
}

const char *S_GET_NAME(asm_symbol *symbol) {
  // The accessors share this pattern: an unconverted small record answers from its own fields, and
  // a converted one hands over to its full form. Its own fields are out of date after conversion.
  if (symbol_is_small(symbol)) {
    asm_local_symbol *l = small_form(symbol);
    if (!small_converted(l)) return l->name;
    symbol = l->full;
  }
  return symbol->vsym->name;
}

// The pointer is stored as given, so the text has to live as long as the symbol; save_symbol_name
// makes such a copy. The name tables are not changed, and the symbol is still found under the name
// it was entered with.
void S_SET_NAME(asm_symbol *symbol, const char *name) {
  if (symbol_is_small(symbol)) {
    asm_local_symbol *l = small_form(symbol);
    if (!small_converted(l)) {
      l->name = name;
      return;
    }
    symbol = l->full;
  }
  symbol->vsym->name = name;
}

bool S_IS_NAMELESS(asm_symbol *symbol) { return S_GET_NAME(symbol) == nullptr; }

asm_section *S_GET_SEGMENT(asm_symbol *symbol) {
  if (symbol_is_small(symbol)) {
    asm_local_symbol *l = small_form(symbol);
    if (!small_converted(l)) return l->section;
    symbol = l->full;
  }
  return symbol->vsym->section;
}

void S_SET_SEGMENT(asm_symbol *symbol, asm_section *section) {
  if (symbol_is_small(symbol)) {
    asm_local_symbol *l = small_form(symbol);
    // Giving a small symbol the register section converts it first. For a record already
    // converted, local_symbol_convert simply returns the full form.
    if (!small_converted(l) && section != reg_section) {
      l->section = section;
      return;
    }
    symbol = local_symbol_convert(symbol);
  }
  // A section symbol stays in its section.
  if ((symbol->vsym->flags & SYM_SECTION) && symbol->vsym->section != section)
    asm_internal_error(kSource, __LINE__, "S_SET_SEGMENT");
  symbol->vsym->section = section;
}

void S_SET_VALUE(asm_symbol *symbol, uint64_t value) {
  if (symbol_is_small(symbol)) {
    asm_local_symbol *l = small_form(symbol);
    if (!small_converted(l)) {
      l->value = value;
      return;
    }
    symbol = l->full;
  }
  // The value's symbol operands are left in place. Once the weak-reference mark is cleared below,
  // symbol_mark_used and weakref_final_target no longer follow add_symbol.
  symbol->value.op = EXPR_CONSTANT;
  symbol->value.add_number = static_cast<int64_t>(value);
  symbol->value.is_unsigned = 0;
  S_CLEAR_WEAKREFR(symbol);
}

bool S_IS_EXTERNAL(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s) return false;
  vexa_symbol_flags flags = s->vsym->flags;
  if ((flags & SYM_LOCAL) && (flags & SYM_GLOBAL))
    asm_internal_error(kSource, __LINE__, "S_IS_EXTERNAL");
  return (flags & SYM_GLOBAL) != 0;
}

// An alias made by a weak reference is as weak as the symbol at the end of its aliases. That
// target may be a small symbol, so its full form is asked for again, and without one the answer is
// false.
bool S_IS_WEAK(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s) return false;
  s = weakref_final_target(s);
  s = full_or_null(s);
  return s && (s->vsym->flags & SYM_WEAK) != 0;
}

bool S_IS_WEAKREFR(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->flags & SYMBOL_WEAKREFR) != 0;
}

bool S_IS_WEAKREFD(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->flags & SYMBOL_WEAKREFD) != 0;
}

bool S_IS_COMMON(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s) return false;
  asm_section *section = s->vsym->section;
  return section && (section->flags & COMMON_SYMBOLS) != 0;
}

bool S_IS_DEFINED(asm_symbol *symbol) { return S_GET_SEGMENT(symbol) != undefined_section; }

// Undefined and common symbols and indirect functions need a relocation in both modes. Weak and
// global ones need it when strict is set: a defined global function gives true with strict and
// false without.
bool S_FORCE_RELOC(asm_symbol *symbol, bool strict) {
  asm_symbol *s = full_or_null(symbol);
  asm_section *section = S_GET_SEGMENT(symbol);
  if (s) {
    vexa_symbol_flags flags = s->vsym->flags;
    if ((strict && (flags & (SYM_WEAK | SYM_GLOBAL))) || (flags & SYM_INDIRECT_FUNCTION))
      return true;
  }
  return section == undefined_section || (section && (section->flags & COMMON_SYMBOLS));
}

bool S_IS_DEBUG(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->vsym->flags & SYM_DEBUG_INFO) != 0;
}

bool S_IS_FUNCTION(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->vsym->flags & SYM_FUNCTION) != 0;
}

bool symbol_section_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->vsym->flags & SYM_SECTION) != 0;
}

// The two forms are told apart differently: a small symbol by its fragment, a full one by its
// section.
bool S_IS_REDEFINABLE(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s) return small_form(symbol)->frag == &predefined_address_frag;
  return S_GET_SEGMENT(s) == reg_section;
}

bool S_IS_VOLATILE(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->flags & SYMBOL_VOLATILE) != 0;
}

bool S_IS_FORWARD_REF(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->flags & SYMBOL_FORWARD_REF) != 0;
}

void S_SET_EXTERNAL(asm_symbol *symbol) {
  asm_symbol *s = needs_full(symbol);
  // Weak wins over global, so asking for a weak symbol to be external does nothing and gives no
  // message. Section and register symbols are refused with a warning and an error.
  if (s->vsym->flags & SYM_WEAK) return;
  if (symbol_section_p(s)) {
    asm_warning("section symbols are already global");
    return;
  }
  if (S_GET_SEGMENT(s) == reg_section) {
    asm_error("can't make register symbol `%s' global", S_GET_NAME(s));
    return;
  }
  // Local is dropped as global is set, because S_IS_EXTERNAL treats a symbol with both flags as an
  // internal error.
  s->vsym->flags &= ~(SYM_LOCAL | SYM_WEAK);
  s->vsym->flags |= SYM_GLOBAL;
}

void S_CLEAR_EXTERNAL(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  // A small symbol has no binding flags and S_IS_EXTERNAL is false for it, so there is no need to
  // convert it.
  if (!s) return;
  if (s->vsym->flags & SYM_WEAK) return;
  s->vsym->flags |= SYM_LOCAL;
  s->vsym->flags &= ~(SYM_GLOBAL | SYM_WEAK);
}

void S_SET_WEAK(asm_symbol *symbol) {
  asm_symbol *s = needs_full(symbol);
  s->vsym->flags &= ~(SYM_LOCAL | SYM_GLOBAL);
  s->vsym->flags |= SYM_WEAK;
}

// The value must already name the target, since the pass of the use below reads add_symbol.
// Setting the value or fragment afterwards would clear the mark again.
void S_SET_WEAKREFR(asm_symbol *symbol) {
  asm_symbol *s = needs_full(symbol);
  s->flags |= SYMBOL_WEAKREFR;
  // An alias that was used before it became one passes the use on.
  if ((s->flags & SYMBOL_USED) && s->value.add_symbol) symbol_mark_used(s->value.add_symbol);
}

void S_CLEAR_WEAKREFR(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (s) s->flags &= ~SYMBOL_WEAKREFR;
}

// This marks the target of a weak reference, where S_SET_WEAKREFR marks the alias. The symbol
// turns weak until a direct lookup calls S_CLEAR_WEAKREFD.
void S_SET_WEAKREFD(asm_symbol *symbol) {
  asm_symbol *s = needs_full(symbol);
  s->flags |= SYMBOL_WEAKREFD;
  s->vsym->flags &= ~(SYM_LOCAL | SYM_GLOBAL);
  s->vsym->flags |= SYM_WEAK;
}

void S_CLEAR_WEAKREFD(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s || !(s->flags & SYMBOL_WEAKREFD)) return;
  s->flags &= ~SYMBOL_WEAKREFD;
  // Referenced directly after all: it was weak only for the weak reference.
  if (s->vsym->flags & SYM_WEAK) {
    s->vsym->flags &= ~SYM_WEAK;
    s->vsym->flags |= SYM_LOCAL;
  }
}

void S_SET_THREAD_LOCAL(asm_symbol *symbol) {
  asm_symbol *s = needs_full(symbol);
  // A common symbol already marked thread-local is left as it is, so asking twice does not reach
  // the checks below.
  if (S_IS_COMMON(s) && (s->vsym->flags & SYM_THREAD_LOCAL)) return;
  s->vsym->flags |= SYM_THREAD_LOCAL;
  if (s->vsym->flags & SYM_FUNCTION) {
    asm_error("Accessing function `%s' as thread-local object", S_GET_NAME(s));
  } else if (S_IS_DEFINED(s)) {
    // The section is checked for defined symbols alone, as an undefined one has no section yet to
    // judge by.
    asm_section *section = S_GET_SEGMENT(s);
    if (!section || !(section->flags & THREAD_LOCAL))
      asm_error("Accessing `%s' as thread-local object", S_GET_NAME(s));
  }
}

void S_SET_VOLATILE(asm_symbol *symbol) { needs_full(symbol)->flags |= SYMBOL_VOLATILE; }

void S_CLEAR_VOLATILE(asm_symbol *symbol) {
  if (asm_symbol *s = full_or_null(symbol)) s->flags &= ~SYMBOL_VOLATILE;
}

void S_SET_FORWARD_REF(asm_symbol *symbol) { needs_full(symbol)->flags |= SYMBOL_FORWARD_REF; }

// Using an alias uses its target too, so the flag is set all along the way. The walk ends at a
// symbol that is not an alias or at a small one.
void symbol_mark_used(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s) return;  // a small symbol counts as used already
  // Follow weak-reference aliases; a loop among them ends the walk.
  asm_symbol *slow = s;
  bool step_slow = false;
  for (;;) {
    s->flags |= SYMBOL_USED;
    if (!(s->flags & SYMBOL_WEAKREFR) || !s->value.add_symbol) return;
    s = full_or_null(s->value.add_symbol);
    if (!s) return;
    // The slow pointer moves on every second step of s, so in a loop s catches up with it. With A
    // and B aliases of each other, s goes B, A, B while slow goes A, B, B, and they meet at the
    // third step.
    if (step_slow) slow = full_or_null(slow->value.add_symbol);
    step_slow = !step_slow;
    if (s == slow) {
      s->flags |= SYMBOL_USED;
      return;
    }
  }
}

// This converts a small symbol where the other clearing functions skip it: a small symbol counts
// as used, so just the full form can record that it is not.
void symbol_clear_used(asm_symbol *symbol) { needs_full(symbol)->flags &= ~SYMBOL_USED; }

bool symbol_used_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return !s || (s->flags & SYMBOL_USED) != 0;
}

void symbol_mark_used_in_reloc(asm_symbol *symbol) {
  needs_full(symbol)->flags |= SYMBOL_USED_IN_RELOC;
}

void symbol_clear_used_in_reloc(asm_symbol *symbol) {
  if (asm_symbol *s = full_or_null(symbol)) s->flags &= ~SYMBOL_USED_IN_RELOC;
}

bool symbol_used_in_reloc_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->flags & SYMBOL_USED_IN_RELOC) != 0;
}

void symbol_mark_mri_common(asm_symbol *symbol) { needs_full(symbol)->flags |= SYMBOL_MRI_COMMON; }

void symbol_clear_mri_common(asm_symbol *symbol) {
  if (asm_symbol *s = full_or_null(symbol)) s->flags &= ~SYMBOL_MRI_COMMON;
}

bool symbol_mri_common_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->flags & SYMBOL_MRI_COMMON) != 0;
}

void symbol_mark_written(asm_symbol *symbol) { needs_full(symbol)->flags |= SYMBOL_WRITTEN; }

void symbol_clear_written(asm_symbol *symbol) {
  if (asm_symbol *s = full_or_null(symbol)) s->flags &= ~SYMBOL_WRITTEN;
}

bool symbol_written_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && (s->flags & SYMBOL_WRITTEN) != 0;
}

// Resolved is the one state flag that small records carry as well, so marking or asking for it
// does not convert the symbol.
void symbol_mark_resolved(asm_symbol *symbol) {
  if (symbol_is_small(symbol) && !small_converted(small_form(symbol))) {
    small_form(symbol)->flags |= SYMBOL_RESOLVED;
    return;
  }
  full_or_null(symbol)->flags |= SYMBOL_RESOLVED;
}

bool symbol_resolved_p(asm_symbol *symbol) {
  if (symbol_is_small(symbol) && !small_converted(small_form(symbol)))
    return (small_form(symbol)->flags & SYMBOL_RESOLVED) != 0;
  return (full_or_null(symbol)->flags & SYMBOL_RESOLVED) != 0;
}

bool symbol_equated_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && s->value.op == EXPR_SYMBOL;
}

bool symbol_equated_to_reloc_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  if (!s || s->value.op != EXPR_SYMBOL) return false;
  // The value names another symbol, yet no number can be taken from it here: it was resolved with
  // a second operand left, or the symbol is undefined or common.
  return ((s->flags & SYMBOL_RESOLVED) && s->value.op_symbol) || !S_IS_DEFINED(s) ||
         S_IS_COMMON(s);
}

bool symbol_constant_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return !s || s->value.op == EXPR_CONSTANT;
}

bool symbol_shadow_p(asm_symbol *symbol) {
  asm_symbol *s = full_or_null(symbol);
  return s && s->next == s;
}

// A small symbol is converted, because it has no expression to point at. Writes through the
// pointer change the symbol directly, without clearing its weak-reference mark as
// symbol_set_value_expression does.
asm_expr *symbol_get_value_expression(asm_symbol *symbol) { return &needs_full(symbol)->value; }

void symbol_set_value_expression(asm_symbol *symbol, const asm_expr *expr) {
  asm_symbol *s = needs_full(symbol);
  s->value = *expr;
  S_CLEAR_WEAKREFR(s);
}

// No conversion takes place, so the pointer may lead into a small record. It must not be kept
// across a conversion: the full form has its own number, and writes to the old one would have no
// effect on the symbol.
int64_t *symbol_value_number_ref(asm_symbol *symbol) {
  if (symbol_is_small(symbol) && !small_converted(small_form(symbol)))
    return reinterpret_cast<int64_t *>(&small_form(symbol)->value);
  return &full_or_null(symbol)->value.add_number;
}

asm_frag *symbol_get_frag(asm_symbol *symbol) {
  if (symbol_is_small(symbol) && !small_converted(small_form(symbol)))
    return small_form(symbol)->frag;
  return full_or_null(symbol)->frag;
}

void symbol_set_frag(asm_symbol *symbol, asm_frag *frag) {
  if (symbol_is_small(symbol) && !small_converted(small_form(symbol))) {
    small_form(symbol)->frag = frag;
    return;
  }
  asm_symbol *s = full_or_null(symbol);
  s->frag = frag;
  // A new place makes the symbol a definition of its own and no longer an alias for another.
  S_CLEAR_WEAKREFR(s);
}

void symbol_set_value_now(asm_symbol *symbol) {
  // The reader sets "." so at every line: a full record (as "." is) is set
  // here as the three setters below would set it, without asking each for
  // its form again.
  if (!symbol_is_small(symbol)) {
    // A section symbol goes through the setter for its check that the section stays the same.
    // Others need no check, so the section is stored directly.
    if (symbol->vsym->flags & SYM_SECTION)
      S_SET_SEGMENT(symbol, current_section);
    else
      symbol->vsym->section = current_section;
    symbol->value.op = EXPR_CONSTANT;
    symbol->value.add_number = frag_current_offset_bytes();
    symbol->value.is_unsigned = 0;
    symbol->frag = current_frag;
    symbol->flags &= ~SYMBOL_WEAKREFR;
    return;
  }
  // A small symbol goes through the setters, which keep it small unless the current section is
  // reg_section.
  S_SET_SEGMENT(symbol, current_section);
  S_SET_VALUE(symbol, static_cast<uint64_t>(frag_current_offset_bytes()));
  symbol_set_frag(symbol, current_frag);
}

// One symbol can be reached through its converted small record and through its full form, so
// comparing the pointers alone would call it two. Two nulls count as the same.
bool symbol_same_p(asm_symbol *a, asm_symbol *b) {
  auto canonical = [](asm_symbol *s) -> asm_symbol * {
    if (s && symbol_is_small(s) && small_converted(small_form(s))) return small_form(s)->full;
    return s;
  };
  return canonical(a) == canonical(b);
}

asm_symbol *symbol_full_form(asm_symbol *symbol) { return full_or_null(symbol); }

vexa_symbol *symbol_get_vexa_symbol(asm_symbol *symbol) { return needs_full(symbol)->vsym; }

// The caller gets the address of the field itself, so a store through it passes by the check for
// section symbols in symbol_set_vexa_symbol.
vexa_symbol **symbol_vexa_symbol_slot(asm_symbol *symbol) { return &needs_full(symbol)->vsym; }

void symbol_set_vexa_symbol(asm_symbol *symbol, vexa_symbol *vsym) {
  asm_symbol *s = needs_full(symbol);
  // A section symbol keeps the section's own symbol.
  if (s->vsym && (s->vsym->flags & SYM_SECTION)) return;
  s->vsym = vsym;
}

// The format part is allocated, zeroed, on the first request, so symbols that are not asked for it
// do not pay for one. The result is not null, but even a reading call converts a small symbol.
asm_symbol_format_data *symbol_get_format_data(asm_symbol *symbol) {
  asm_symbol *s = needs_full(symbol);
  if (s->format_data == nullptr)
    s->format_data = static_cast<asm_symbol_format_data *>(long_lived_zeroed(sizeof(asm_symbol_format_data)));
  return s->format_data;
}

void symbol_set_format_data(asm_symbol *symbol, const asm_symbol_format_data *data) {
  *symbol_get_format_data(symbol) = *data;
}

void symbol_copy_attributes(asm_symbol *dest, asm_symbol *src) {
  dest = needs_full(dest);
  src = needs_full(src);
  // Type flags are added and none is removed, so dest keeps those it had. The binding flags are
  // not copied.
  dest->vsym->flags |= src->vsym->flags & (SYM_FUNCTION | SYM_DATA_OBJECT | SYM_INDIRECT_FUNCTION);
  obj_elf_copy_symbol_attrs(dest, src);
}

// The symbol itself is returned if it is not an alias. The result may be a small symbol, so
// callers that need its fields must ask for the full form.
asm_symbol *weakref_final_target(asm_symbol *symbol) {
  // Floyd's walk: a loop of aliases ends at the symbol where it closes.
  asm_symbol *slow = symbol;
  asm_symbol *fast = symbol;
  auto next = [](asm_symbol *s) -> asm_symbol * {
    asm_symbol *f = full_or_null(s);
    if (!f || !(f->flags & SYMBOL_WEAKREFR) || !f->value.add_symbol) return nullptr;
    return f->value.add_symbol;
  };
  for (;;) {
    asm_symbol *n1 = next(fast);
    if (!n1) return fast;
    asm_symbol *n2 = next(n1);
    if (!n2) return n1;
    // For A to B to C, the first round leaves fast at C and slow at B; C has no next, so C is
    // returned. For A and B pointing at each other, the second round brings both to A, and A is
    // returned.
    fast = n2;
    slow = next(slow);
    if (symbol_same_p(slow, fast)) return fast;
  }
}

// ---------------------------------------------------------------------------
// Debugging output

namespace {

// The printers below call each other and share this depth. It sets the indentation, four spaces a
// level, and stops the descent into values, so each printer that raises it must lower it again.
int indent_level;

void print_address(FILE *file, const void *p) {
  // A 64-bit address needs at most 16 hex digits, plus the terminator.
  char buffer[17];
  format_address_hex(buffer, static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)));
  std::fputs(buffer, file);
}

void print_expr_1(FILE *file, asm_expr *expr);

void print_symbol_value_1(FILE *file, asm_symbol *sym) {
  const char *name = S_GET_NAME(sym);
  if (!name) name = "(unnamed)";
  std::fputs("sym ", file);
  print_address(file, sym);
  std::fprintf(file, " %s", name);

  if (symbol_is_small(sym) && !small_converted(small_form(sym))) {
    asm_local_symbol *l = small_form(sym);
    if (l->frag != &zero_address_frag) {
      std::fputs(" frag ", file);
      print_address(file, l->frag);
    }
    if (l->flags & SYMBOL_RESOLVED) std::fputs(" resolved", file);
    std::fputs(" local", file);
  } else {
    asm_symbol *s = full_or_null(sym);
    if (s->frag != &zero_address_frag) {
      std::fputs(" frag ", file);
      print_address(file, s->frag);
    }
    if (s->flags & SYMBOL_WRITTEN) std::fputs(" written", file);
    if (s->flags & SYMBOL_RESOLVED)
      std::fputs(" resolved", file);
    else if (s->flags & SYMBOL_RESOLVING)
      std::fputs(" resolving", file);
    if (s->flags & SYMBOL_USED_IN_RELOC) std::fputs(" used-in-reloc", file);
    if (s->flags & SYMBOL_USED) std::fputs(" used", file);
    if (S_IS_LOCAL(s)) std::fputs(" local", file);
    if (S_IS_EXTERNAL(s)) std::fputs(" extern", file);
    if (S_IS_WEAK(s)) std::fputs(" weak", file);
    if (S_IS_DEBUG(s)) std::fputs(" debug", file);
    if (S_IS_DEFINED(s)) std::fputs(" defined", file);
    if (S_IS_WEAKREFR(s)) std::fputs(" weakrefr", file);
    if (S_IS_WEAKREFD(s)) std::fputs(" weakrefd", file);
  }
  asm_section *section = S_GET_SEGMENT(sym);
  std::fprintf(file, " %s", section && section->name ? section->name : "(none)");

  if (symbol_resolved_p(sym)) {
    // No number is printed for symbols in the undefined or expression section, even when they are
    // resolved.
    if (section != undefined_section && section != expr_section)
      std::fprintf(file, " %" PRIx64, static_cast<uint64_t>(*symbol_value_number_ref(sym)));
  } else if (indent_level < 8 && section != undefined_section) {
    // The depth test above ends a loop of definitions. A symbol equated to itself goes two levels
    // deeper each time, one here and one in print_expr_1: its value is opened at depths 0, 2, 4
    // and 6, and at 8 the symbol is printed without it.
    indent_level++;
    std::fprintf(file, "\n%*s<", indent_level * 4, "");
    if (symbol_is_small(sym) && !small_converted(small_form(sym)))
      std::fprintf(file, "constant %" PRIx64, small_form(sym)->value);
    else
      print_expr_1(file, &full_or_null(sym)->value);
    std::fputc('>', file);
    indent_level--;
  }
  std::fflush(file);
}

void print_operand(FILE *file, asm_symbol *sym) {
  if (sym)
    print_symbol_value_1(file, sym);
  else
    std::fputs("(null)", file);
}

void print_binary(FILE *file, asm_expr *expr) {
  indent_level++;
  std::fprintf(file, "\n%*s<", indent_level * 4, "");
  print_operand(file, expr->add_symbol);
  std::fprintf(file, ">\n%*s<", indent_level * 4, "");
  print_operand(file, expr->op_symbol);
  std::fputc('>', file);
  indent_level--;
}

void print_constant_part(FILE *file, asm_expr *expr) {
  if (expr->add_number)
    std::fprintf(file, "\n%*s%" PRIx64, indent_level * 4, "",
                 static_cast<uint64_t>(expr->add_number));
}

// Addition and subtraction are missing because print_expr_1 handles them itself, printing their
// added constant too. Null means the operator has no word, and its number is printed instead.
const char *binary_word(int op) {
  switch (op) {
    case EXPR_MULTIPLY: return "multiply";
    case EXPR_DIVIDE: return "divide";
    case EXPR_MODULUS: return "modulus";
    case EXPR_SHIFT_LEFT: return "lshift";
    case EXPR_SHIFT_RIGHT: return "rshift";
    case EXPR_BIT_OR: return "bit_ior";
    case EXPR_BIT_XOR: return "bit_xor";
    case EXPR_BIT_AND: return "bit_and";
    case EXPR_EQUAL: return "eq";
    case EXPR_NOT_EQUAL: return "ne";
    case EXPR_LESS: return "lt";
    case EXPR_LESS_EQUAL: return "le";
    case EXPR_GREATER_EQUAL: return "ge";
    case EXPR_GREATER: return "gt";
    case EXPR_LOGICAL_AND: return "logical_and";
    case EXPR_LOGICAL_OR: return "logical_or";
    default: return nullptr;
  }
}

void print_expr_1(FILE *file, asm_expr *expr) {
  std::fputs("expr ", file);
  print_address(file, expr);
  std::fputc(' ', file);
  switch (expr->op) {
    case EXPR_ILLEGAL: std::fputs("illegal", file); break;
    case EXPR_ABSENT: std::fputs("absent", file); break;
    case EXPR_CONSTANT:
      std::fprintf(file, "constant %" PRIx64, static_cast<uint64_t>(expr->add_number));
      break;
    case EXPR_REGISTER:
      std::fprintf(file, "register #%d", static_cast<int>(expr->add_number));
      break;
    case EXPR_BIG: std::fputs("big", file); break;
    case EXPR_SYMBOL:
      indent_level++;
      std::fprintf(file, "symbol\n%*s<", indent_level * 4, "");
      print_operand(file, expr->add_symbol);
      std::fputc('>', file);
      indent_level--;
      print_constant_part(file, expr);
      break;
    case EXPR_NEGATE:
      std::fputs("uminus -<", file);
      indent_level++;
      print_operand(file, expr->add_symbol);
      indent_level--;
      std::fputc('>', file);
      print_constant_part(file, expr);
      break;
    case EXPR_BIT_NOT: std::fputs("bit_not", file); break;
    case EXPR_ADD:
      std::fputs("add", file);
      print_binary(file, expr);
      print_constant_part(file, expr);
      break;
    case EXPR_SUBTRACT:
      std::fputs("subtract", file);
      print_binary(file, expr);
      print_constant_part(file, expr);
      break;
    default:
      if (const char *word = binary_word(expr->op)) {
        std::fputs(word, file);
        print_binary(file, expr);
      } else {
        std::fprintf(file, "{unknown opcode %d}", expr->op);
      }
      break;
  }
  std::fflush(file);
}

}  // namespace

void print_symbol_value(asm_symbol *symbol) {
  // The depth starts again at zero for each call from outside, so the indentation and the depth
  // limit are the same each time.
  indent_level = 0;
  print_symbol_value_1(stderr, symbol);
  std::fputc('\n', stderr);
}

void print_expression(asm_expr *expr) {
  indent_level = 0;
  print_expr_1(stderr, expr);
  std::fputc('\n', stderr);
}

// The tables are replaced by tiny empty ones instead of null, so a later lookup still works and
// finds nothing old. The symbols themselves, their names and the chain stay.
// symbols_for_each_small has nothing to visit afterwards.
void symbols_release_name_tables() {
  if (global_table) asm_hash_free(global_table);
  if (local_table) asm_hash_free(local_table);
  global_table = asm_hash_new_sized(1);
  local_table = asm_hash_new_sized(1);
  // The list of every small record made goes too (a pointer a local label).
  std::vector<asm_local_symbol *>().swap(small_records);
}

void symbol_print_statistics(FILE *stream) {
  // The tables are described as they are now, so this must come before symbols_release_name_tables
  // to tell about the real ones. The two counters survive that call.
  asm_hash_print_statistics(stream, "symbol table", global_table);
  asm_hash_print_statistics(stream, "mini local symbol table", local_table);
  std::fprintf(stream, "%lu mini local symbols created, %lu converted\n", small_symbols_made,
               small_symbols_converted);
}

namespace {

// The traversal callback takes a key and a value alone, so the caller's function reaches
// visit_unconverted through this variable. A traversal started from within another would replace
// the outer one's function.
void (*small_visitor)(const char *key, void *value);

// Converted records stay in the small table; they are not small any more.
void visit_unconverted(const char *key, void *value) {
  // Converted entries are still reported, with a null value, so the caller's function has to test
  // for null before using it.
  if (value && small_converted(small_form(static_cast<asm_symbol *>(value)))) value = nullptr;
  small_visitor(key, value);
}

}  // namespace

void symbols_for_each_small(void (*function)(asm_symbol *symbol)) {
  // The records lie among the names and other records: each one and its
  // fragment are asked for some steps ahead.
  constexpr size_t kAhead = 8;
  // The count is taken once, so small symbols made by the function during the walk are not
  // visited. Records are reached by index, which stays good if the list grows and moves.
  const size_t count = small_records.size();
  for (size_t i = 0; i < count; ++i) {
    // Records are fetched 16 steps ahead and fragments 8, so that a record has likely arrived by
    // the time its fragment pointer is read. At i = 0 this asks for record 16 and for the fragment
    // of record 8.
    if (i + 2 * kAhead < count) __builtin_prefetch(small_records[i + 2 * kAhead]);
    if (i + kAhead < count) {
      asm_local_symbol *ahead = small_records[i + kAhead];
      if (!small_converted(ahead)) __builtin_prefetch(ahead->frag);
    }
    asm_local_symbol *l = small_records[i];
    // The test is made at the record's turn, so a symbol converted by an earlier call of the
    // function is skipped.
    if (!small_converted(l)) function(reinterpret_cast<asm_symbol *>(l));
  }
}

// This visits the names in the table, in the table's order, where symbols_for_each_small goes
// through the records in the order they were made.
void symbols_traverse_small(void (*function)(const char *key, void *value)) {
  if (!local_table) return;
  small_visitor = function;
  asm_hash_traverse(local_table, visit_unconverted);
}
