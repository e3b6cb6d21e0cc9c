// The COFF debugging reader: file symbols start units, storage classes say
// what each symbol is, type words become model types, tags with their member
// symbols become aggregates and enumerations, and the .bf/.ef/.bb/.eb symbols
// with a function's line table become functions, blocks and lines.
#include <cstdio>
#include <cstring>
#include <vector>

#include <sarnet/tool_helpers.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "stabs_internal.h"

namespace {

// Turns a flat list of COFF symbols into model records in one forward pass. coff_read_debug_info
// takes a symbol and parse_coff_type peels its type word level by level down to a base code; for a
// structure, union or enumeration that also consumes the member symbols that follow, moving the
// same coff_walk the main loop uses. record_symbol then files the result by storage class. Tag
// types are kept in coff_types by raw symbol number, so a symbol can refer to a tag read earlier
// or later. A function symbol is held back until its .bf, and .ef closes it.
enum : uint32_t {
  C_NULL = 0, C_AUTO = 1, C_EXT = 2, C_STAT = 3, C_REG = 4, C_LABEL = 6, C_MOS = 8, C_ARG = 9, C_STRTAG = 10,
  C_MOU = 11, C_UNTAG = 12, C_TPDEF = 13, C_ENTAG = 15, C_MOE = 16, C_REGPARM = 17, C_FIELD = 18, C_BLOCK = 100,
  C_FCN = 101, C_EOS = 102, C_FILE = 103, C_WEAKEXT = 127,
};

// Base type codes the parsers refer to by name. T_MAX is the highest code with a place in the
// basic cache, which is why that array has T_MAX + 1 elements.
enum : uint32_t { T_INT = 4, T_STRUCT = 8, T_UNION = 9, T_ENUM = 10, T_MOE = 11, T_MAX = 16 };

// The last index of block 1000 when slots come in blocks of 16: 1000 * 16 + 15 = 16015. It caps
// the block vector at 1001 entries whatever tag index the file claims.
constexpr int64_t kLargestSlot = 16015;

// The reading position, kept in two counts that drift apart. next indexes the symbols array;
// coff_number also counts auxiliary entries, and the file's own indexes (tag_index, end_index) use
// that second measure. After symbol 5 with one auxiliary entry comes symbol 7, though next moved
// by one. Both must be advanced together, before a nested parse uses the walk.
struct coff_walk {
  vexa_symbol **symbols;
  int64_t count;
  int64_t next;
  int64_t coff_number;
  int depth;
};

// blocks maps a raw symbol number to the type defined there. The blocks are allocated apart from
// the vector, so growing it leaves slot addresses unchanged; forward types are given such
// addresses. basic holds one shared type per plain base code.
struct coff_types {
  std::vector<debug_model_type **> blocks;
  debug_model_type *basic[T_MAX + 1];
};

// A symbol's value is relative to its section, so the section's start is added; without a section
// the value stands as it is.
uint64_t address_of(vexa_symbol *symbol) {
  return symbol->value + (symbol->section ? symbol->section->address : 0);
}

const char *name_of(vexa_symbol *symbol) { return symbol->name ? symbol->name : ""; }

// The failure is counted here because callers judge success by debug_error_count; the reader then
// only has to return.
bool get_entry(vexa *handle, vexa_symbol *symbol, coff_internal_syment *syment) {
  if (debug_symbol_hooks.get_syment(handle, symbol, syment)) return true;
  tool_nonfatal("vexa_coff_get_syment failed: %s", vexa_error_text(vexa_last_error()));
  ++debug_error_count;
  return false;
}

// Fetches auxiliary entry 0, the one the parsers use. Callers check aux_count first, since a
// failure here ends the read.
bool get_aux(vexa *handle, vexa_symbol *symbol, coff_internal_auxent *aux) {
  if (debug_symbol_hooks.get_auxent(handle, symbol, 0, aux)) return true;
  tool_nonfatal("vexa_coff_get_auxent failed: %s", vexa_error_text(vexa_last_error()));
  ++debug_error_count;
  return false;
}

// The derived-type code of the outermost level: 1 pointer, 2 function, 3 array.
uint32_t derived_code(uint32_t type) {
  // Derived levels are two bits wide and sit above the base code. With the default masks, 0x24 &
  // 0x30 is 0x20, which equals 2 << 4, so the outermost level is a function. A result of 0 means
  // this level is empty, even if higher bits are set.
  const debug_symbol_access &h = debug_symbol_hooks;
  for (uint32_t d = 1; d <= 3; ++d)
    if ((type & h.derived_type_mask) == (d << h.base_type_shift)) return d;
  return 0;
}

// Drops the outermost level by shifting the others down over it while the base code stays in
// place. With the default masks 0x64, a function returning a pointer to code 4, shifts to 0x19,
// loses its low bits to give 0x10, and gets the base code back: 0x14, a pointer to code 4.
uint32_t remove_level(uint32_t type) {
  const debug_symbol_access &h = debug_symbol_hooks;
  return ((type >> h.derived_type_shift) & ~h.base_type_mask) | (type & h.base_type_mask);
}

// A number above the largest slot ends the program: the table is indexed
// directly, and no real object has that many symbols before a tag.
debug_model_type **coff_type_slot(debug_model *model, coff_types *types, int64_t number) {
  if (number > kLargestSlot || number < 0) tool_fatal("Excessively large slot index: %lx", static_cast<long>(number));
  size_t block = static_cast<size_t>(number) / 16;
  if (types->blocks.size() <= block) types->blocks.resize(block + 1, nullptr);
  if (types->blocks[block] == nullptr)
    types->blocks[block] = static_cast<debug_model_type **>(debug_alloc(model, 16 * sizeof(debug_model_type *)));
  // The address is handed out, not the type, so a caller can store a definition through it or give
  // it to a forward type. Number 37 is element 5 of block 2.
  return &types->blocks[block][number % 16];
}

debug_model_type *parse_coff_type(vexa *handle, coff_walk *walk, coff_types *types, int64_t number, uint32_t type,
                                  coff_internal_auxent *aux, bool useful, debug_model *model);

debug_model_type *parse_aggregate(vexa *handle, coff_walk *walk, coff_types *types, uint32_t code,
                                  coff_internal_auxent *aux, debug_model *model) {
  // end_index is the raw number just past the members, so the loop compares it with coff_number,
  // not next. The array bound is tested as well because the file may name an end beyond the last
  // symbol.
  int64_t end = aux->end_index;
  uint32_t size = aux->size;
  std::vector<debug_model_field *> fields;
  bool done = false;
  while (!done && walk->coff_number < end && walk->next < walk->count) {
    vexa_symbol *symbol = walk->symbols[walk->next];
    coff_internal_syment syment{};
    if (!get_entry(handle, symbol, &syment)) return nullptr;
    // Saved before the walk advances: parsing the member's type may fill the slot of this number,
    // and a nested aggregate may move the walk further.
    int64_t this_number = walk->coff_number;
    ++walk->next;
    walk->coff_number += 1 + syment.aux_count;
    coff_internal_auxent sub{};
    coff_internal_auxent *psub = nullptr;
    if (syment.aux_count > 0) {
      if (!get_aux(handle, symbol, &sub)) return nullptr;
      psub = &sub;
    }
    uint64_t bitpos = 0, bitsize = 0;
    switch (syment.storage_class) {
      case C_MOS:
      case C_MOU:
        // Member offsets are in bytes and the field takes bits: offset 6 becomes 48. bitsize stays
        // 0 for such an ordinary member.
        bitpos = 8 * address_of(symbol);
        break;
      case C_FIELD:
        // A bit field's value already counts bits, and its width is the size in the auxiliary
        // entry.
        bitpos = address_of(symbol);
        if (psub) bitsize = psub->size;
        break;
      // The end mark is already consumed at this point, so the caller resumes at the symbol after
      // it.
      case C_EOS:
        done = true;
        break;
      default:
        break;
    }
    if (done) break;
    debug_model_type *field_type = parse_coff_type(handle, walk, types, this_number, syment.type, psub, true, model);
    if (field_type == nullptr) return nullptr;
    fields.push_back(debug_new_field(model, name_of(symbol), field_type, static_cast<uint32_t>(bitpos),
                                     static_cast<uint32_t>(bitsize), DEBUG_VIS_PUBLIC));
  }
  return debug_new_struct_type(model, code == T_STRUCT, size, debug_array(model, fields));
}

debug_model_type *parse_enumeration(vexa *handle, coff_walk *walk, coff_internal_auxent *aux, debug_model *model) {
  int64_t end = aux->end_index;
  std::vector<const char *> names;
  std::vector<int64_t> values;
  bool done = false;
  // Walks under the same bounds as parse_aggregate, but there are no member types to parse.
  // Symbols that are neither a member nor the end mark are passed over.
  while (!done && walk->coff_number < end && walk->next < walk->count) {
    vexa_symbol *symbol = walk->symbols[walk->next];
    coff_internal_syment syment{};
    if (!get_entry(handle, symbol, &syment)) return nullptr;
    ++walk->next;
    walk->coff_number += 1 + syment.aux_count;
    if (syment.storage_class == C_MOE) {
      names.push_back(name_of(symbol));
      values.push_back(static_cast<int64_t>(address_of(symbol)));
    } else if (syment.storage_class == C_EOS) {
      done = true;
    }
  }
  // No count is handed on with the arrays, so the names have to mark their own end; the extra
  // element leaves room for that and keeps the request above zero bytes for an enumeration without
  // members.
  const char **name_array = static_cast<const char **>(debug_alloc(model, (names.size() + 1) * sizeof(char *)));
  int64_t *value_array = static_cast<int64_t *>(debug_alloc(model, (values.size() + 1) * sizeof(int64_t)));
  for (size_t i = 0; i < names.size(); ++i) {
    name_array[i] = names[i];
    value_array[i] = values[i];
  }
  return debug_new_enumeration_type(model, name_array, value_array);
}

debug_model_type *parse_base_type(vexa *handle, coff_walk *walk, coff_types *types, int64_t number, uint32_t code,
                                  coff_internal_auxent *aux, debug_model *model) {
  // Plain types are built once and reused. Structures, unions and enumerations stay out of the
  // cache, since two tags with the same code are different types.
  if (code <= T_MAX && types->basic[code]) return types->basic[code];
  debug_model_type *type;
  const char *name = nullptr;
  bool keep = true;
  switch (code) {
    case 0: case 1: type = debug_new_void_type(model); name = "void"; break;
    case 2: type = debug_new_integer_type(model, 1, false); name = "char"; break;
    case 3: type = debug_new_integer_type(model, 2, false); name = "short"; break;
    case 4: type = debug_new_integer_type(model, 4, false); name = "int"; break;
    case 5: type = debug_new_integer_type(model, 4, false); name = "long"; break;
    case 6: type = debug_new_floating_type(model, 4); name = "float"; break;
    case 7: type = debug_new_floating_type(model, 8); name = "double"; break;
    case T_STRUCT:
    case T_UNION:
      // With an auxiliary entry the members are read and the walk moves past them; without one
      // there is neither size nor member list, and the type is created empty.
      type = aux ? parse_aggregate(handle, walk, types, code, aux, model)
                 : debug_new_struct_type(model, code == T_STRUCT, 0, nullptr);
      if (type == nullptr) return nullptr;
      *coff_type_slot(model, types, number) = type;
      keep = false;
      break;
    case T_ENUM:
      type = aux ? parse_enumeration(handle, walk, aux, model) : debug_new_enumeration_type(model, nullptr, nullptr);
      if (type == nullptr) return nullptr;
      *coff_type_slot(model, types, number) = type;
      keep = false;
      break;
    case T_MOE: type = debug_new_void_type(model); break;
    case 12: type = debug_new_integer_type(model, 1, true); name = "unsigned char"; break;
    case 13: type = debug_new_integer_type(model, 2, true); name = "unsigned short"; break;
    case 14: type = debug_new_integer_type(model, 4, true); name = "unsigned int"; break;
    case 15: type = debug_new_integer_type(model, 4, true); name = "unsigned long"; break;
    case 16: type = debug_new_floating_type(model, 12); name = "long double"; break;
    // An unknown code reads as an unnamed void instead of failing the object, and is not cached.
    default: type = debug_new_void_type(model); keep = false; break;
  }
  if (name) type = debug_name_type(model, name, type);
  // The cache takes the type after naming, so later uses share the name too.
  if (keep && code <= T_MAX) types->basic[code] = type;
  return type;
}

// Counts the active parse_coff_type calls on the shared walk. The file decides the nesting,
// through derived levels and aggregates inside aggregates, so it needs a bound to keep the stack
// from running out. The constructor raises the count even when it refuses, and the destructor
// lowers it on each return path, which keeps the two balanced.
struct depth_guard {
  coff_walk *walk;
  bool ok;
  explicit depth_guard(coff_walk *w) : walk(w), ok(++w->depth <= kDebugNestingLimit) {}
  ~depth_guard() { --walk->depth; }
};

// Handles one derived level per call and recurses on the rest with the same aux, from which each
// array level uses up a dimension. useful says whether aux may be read as the member list of an
// untagged aggregate or enumeration; a tag index in it is followed either way.
debug_model_type *parse_coff_type(vexa *handle, coff_walk *walk, coff_types *types, int64_t number, uint32_t type,
                                  coff_internal_auxent *aux, bool useful, debug_model *model) {
  depth_guard guard(walk);
  if (!guard.ok) {
    debug_report_error("parse_coff_type: type nesting too deep");
    return nullptr;
  }
  // A bit above the base code means this level should be derived. A word such as 0x44 has a second
  // level but an empty first one, so derived_code gives 0 and the word is refused.
  if ((type & ~debug_symbol_hooks.base_type_mask) != 0) {
    uint32_t inner = remove_level(type);
    switch (derived_code(type)) {
      case 1:
        return debug_new_pointer_type(model, parse_coff_type(handle, walk, types, number, inner, aux, useful, model));
      case 2:
        return debug_new_function_type(model, parse_coff_type(handle, walk, types, number, inner, aux, useful, model),
                                       nullptr, false);
      case 3: {
        // Without a dimension the upper bound stays -1, one below the lower bound of 0.
        int64_t high = -1;
        if (aux) {
          uint16_t *dim = aux->dimensions;
          high = static_cast<int64_t>(dim[0]) - 1;
          // Each array level takes the next dimension.
          int i = 0;
          // For {2, 3, 0, 0} the outer bound is 1 and the list becomes {3, 0, 0, 0}, so the call
          // for the element finds 3 in front. The shift must therefore come before that call.
          for (; dim[i] != 0 && i < 3; ++i) dim[i] = dim[i + 1];
          dim[i] = 0;
        }
        debug_model_type *element = parse_coff_type(handle, walk, types, number, inner, aux, false, model);
        debug_model_type *index = parse_base_type(handle, walk, types, number, T_INT, nullptr, model);
        return debug_new_array_type(model, element, index, 0, high, false);
      }
      default:
        tool_nonfatal("parse_coff_type: Bad type code 0x%x", type);
        ++debug_error_count;
        return nullptr;
    }
  }
  // The type is described by another symbol. If that one was already read, its type is in the
  // slot; otherwise the forward type gets the slot's address, where the definition will be stored
  // later. This lets a structure hold a pointer to itself. Index 0 means no tag.
  if (aux && aux->tag_index > 0) {
    debug_model_type **slot = coff_type_slot(model, types, aux->tag_index);
    if (*slot) return *slot;
    return debug_new_forward_type(model, slot, nullptr);
  }
  if (!useful) aux = nullptr;
  return parse_base_type(handle, walk, types, number, type & debug_symbol_hooks.base_type_mask, aux, model);
}

// Files a parsed type under the symbol's name according to its class. A class without a case here
// returns true, so it is dropped without stopping the read.
bool record_symbol(coff_types *types, vexa_symbol *symbol, int64_t number, uint32_t storage_class,
                   debug_model *model, debug_model_type *type, bool within_function) {
  const char *name = name_of(symbol);
  uint64_t address = address_of(symbol);
  switch (storage_class) {
    case C_AUTO: return debug_record_variable(model, name, type, DEBUG_VARKIND_AUTO, address);
    case C_EXT:
    case C_WEAKEXT: return debug_record_variable(model, name, type, DEBUG_VARKIND_GLOBAL, address);
    case C_STAT:
      return debug_record_variable(model, name, type,
                                   within_function ? DEBUG_VARKIND_LOCAL_STATIC : DEBUG_VARKIND_FILE_STATIC, address);
    case C_REG: return debug_record_variable(model, name, type, DEBUG_VARKIND_REGISTER, address);
    case C_ARG: return debug_record_parameter(model, name, type, DEBUG_PARAMKIND_STACK, address);
    case C_REGPARM: return debug_record_parameter(model, name, type, DEBUG_PARAMKIND_REGISTER, address);
    case C_TPDEF: return debug_name_type(model, name, type) != nullptr;
    case C_STRTAG:
    case C_UNTAG:
    case C_ENTAG: {
      // The slot may already hold the bare type from parse_base_type. Replacing it makes later
      // references by tag index find the tagged type.
      debug_model_type *tagged = debug_tag_type(model, name, type);
      if (tagged == nullptr) return false;
      *coff_type_slot(model, types, number) = tagged;
      return true;
    }
    default: return true;
  }
}

}  // namespace

bool coff_read_debug_info(vexa *handle, vexa_symbol **symbols, int64_t symbol_count, debug_model *model) {
  coff_walk walk{symbols, symbol_count, 0, 0, 0};
  coff_types types{};
  int64_t next_file = -1;
  bool within_function = false;
  const char *function_name = nullptr;
  uint32_t function_type = 0, function_class = 0;
  vexa_line_record *lines = nullptr;
  uint64_t function_end = 0;

  while (walk.next < walk.count) {
    vexa_symbol *symbol = walk.symbols[walk.next];
    coff_internal_syment syment{};
    if (!get_entry(handle, symbol, &syment)) return false;
    int64_t number = walk.coff_number;
    ++walk.next;
    walk.coff_number += 1 + syment.aux_count;
    coff_internal_auxent aux{};
    coff_internal_auxent *paux = nullptr;
    if (syment.aux_count > 0) {
      if (!get_aux(handle, symbol, &aux)) return false;
      paux = &aux;
    }
    // A file symbol's value is the number of the next file symbol or, for the last file, of the
    // first global symbol. Reaching that number on another class means the globals have begun, and
    // they get a unit of their own.
    if (number == next_file && syment.storage_class != C_FILE && !debug_set_filename(model, "*globals*"))
      return false;

    switch (syment.storage_class) {
      case C_FILE:
        next_file = static_cast<int64_t>(syment.value);
        if (!debug_set_filename(model, name_of(symbol))) return false;
        break;
      case C_STAT:
        // Untyped statics, such as section symbols, describe no variable.
        if (syment.type == 0) break;
        [[fallthrough]];
      case C_EXT:
      case C_WEAKEXT:
        // Only noted here, because the start address and line base come with the .bf. A function
        // without a body in this object has no .bf, and the next function symbol overwrites these
        // values.
        if (derived_code(syment.type) == 2) {
          function_name = name_of(symbol);
          function_type = syment.type;
          function_class = syment.storage_class;
          // Kept for .ef. An unknown size gives 0, which cannot win the comparison there.
          function_end = paux ? address_of(symbol) + static_cast<uint64_t>(static_cast<int64_t>(aux.function_size)) : 0;
          lines = handle->target->symbol_line_info ? handle->target->symbol_line_info(handle, symbol) : nullptr;
          break;
        }
        {
          debug_model_type *type = parse_coff_type(handle, &walk, &types, number, syment.type, paux, true, model);
          if (type == nullptr) return false;
          if (!record_symbol(&types, symbol, number, syment.storage_class, model, type, within_function)) return false;
        }
        break;
      // Skipped before the type word is parsed, so these classes neither fail on a bad type nor
      // move the walk further.
      case 5: case 7: case 14: case 104: case 105: case 106: case 255:
        break;
      case C_BLOCK:
        if (strcmp(name_of(symbol), ".bb") == 0) {
          if (!debug_start_block(model, address_of(symbol))) return false;
        } else if (strcmp(name_of(symbol), ".eb") == 0) {
          if (!debug_end_block(model, address_of(symbol))) return false;
        }
        break;
      case C_FCN:
        if (strcmp(name_of(symbol), ".bf") == 0) {
          if (function_name == nullptr) {
            tool_nonfatal("%ld: .bf without preceding function", static_cast<long>(number));
            ++debug_error_count;
            return false;
          }
          // Removing the function level leaves the return type: 0x24 becomes 4. paux belongs to
          // the .bf symbol here, so useful is false and it is not taken for a member list.
          debug_model_type *type =
              parse_coff_type(handle, &walk, &types, number, remove_level(function_type), paux, false, model);
          if (type == nullptr) return false;
          if (!debug_record_function(model, function_name, type,
                                     function_class == C_EXT || function_class == C_WEAKEXT, address_of(symbol)))
            return false;
          if (lines) {
            int64_t base = paux ? static_cast<int64_t>(aux.line_number) - 1 : 0;
            uint64_t section_start = symbol->section ? symbol->section->address : 0;
            for (vexa_line_record *l = lines + 1; l->line != 0; ++l)
              if (!debug_record_line(model, static_cast<uint32_t>(l->line + base), l->address + section_start))
                return false;
          }
          // Cleared so that a .bf without a function symbol of its own is refused.
          function_name = nullptr;
          lines = nullptr;
          function_class = 0;
          function_type = 0;
          within_function = true;
        } else if (strcmp(name_of(symbol), ".ef") == 0) {
          if (!within_function) {
            tool_nonfatal("%ld: unexpected .ef\n", static_cast<long>(number));
            ++debug_error_count;
            return false;
          }
          uint64_t end = address_of(symbol);
          // The later of the two ends wins: with .ef at 0x40 and a size that reaches 0x48, the
          // function ends at 0x48.
          if (end < function_end) end = function_end;
          if (!debug_end_function(model, end)) return false;
          within_function = false;
          function_end = 0;
        }
        break;
      default: {
        // Tags, typedefs, locals and parameters come here. For a tag, this parse takes the walk
        // past the members and the end mark, so the loop does not meet them as symbols of their
        // own.
        debug_model_type *type = parse_coff_type(handle, &walk, &types, number, syment.type, paux, true, model);
        if (type == nullptr) return false;
        if (!record_symbol(&types, symbol, number, syment.storage_class, model, type, within_function)) return false;
        break;
      }
    }
  }
  return true;
}
