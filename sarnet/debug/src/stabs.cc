// The stab interpreter: stab entries, one at a time in file order, become
// units, source files, functions, blocks, variables, types and lines of the
// model.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "stabs_internal.h"

namespace {

// Stab type codes that stabs_interpret handles by number. A type not listed here reaches its
// default case and is read as a "name:descriptor" symbol string, so a code whose string has
// another form needs a case of its own.
enum : uint32_t {
  N_FN_SEQ = 0x0c,
  N_WARNING = 0x1e,
  N_WARNING_EXT = 0x1f,
  N_FUN = 0x24,
  N_MAIN = 0x2a,
  N_OBJ = 0x38,
  N_OPT = 0x3c,
  N_SLINE = 0x44,
  N_ENDM = 0x62,
  N_SO = 0x64,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_EINCL = 0xa2,
  N_LBRAC = 0xc0,
  N_EXCL = 0xc2,
  N_RBRAC = 0xe0,
  N_BCOMM = 0xe2,
  N_ECOMM = 0xe4,
};

// Leaves one empty table, number 0, for the main source; N_BINCL and N_EXCL append further tables
// after it. The include records are kept, so an N_EXCL in a later unit can still match a header
// read in an earlier one.
void reset_type_files(stabs_reader *reader) {
  reader->files.clear();
  reader->files.emplace_back();
}

// Records the held-back variables in whatever scope the model has open. The list is emptied even
// when a record fails, so the remaining ones are dropped with it.
bool emit_pending_variables(debug_model *model, stabs_reader *reader) {
  // Newest first, as they are kept.
  bool ok = true;
  for (size_t i = reader->pending.size(); i-- > 0;) {
    const stabs_pending_variable &v = reader->pending[i];
    if (!debug_record_variable(model, v.name, v.type, v.kind, v.value)) ok = false;
    if (!ok) break;
  }
  reader->pending.clear();
  return ok;
}

// Inside a function a variable waits in pending until the next bracket or the function's end,
// because its stab can come before the N_LBRAC of its block. When an N_OPT other than the gcc
// marks was seen and no gcc mark, it goes straight into the scope that is open.
bool note_variable(debug_model *model, stabs_reader *reader, const char *name, debug_model_type *type,
                   uint32_t kind, uint64_t value) {
  if (!reader->within_function || (reader->gcc_compiled == 0 && reader->n_opt_found))
    return debug_record_variable(model, name, type, kind, value);
  reader->pending.push_back({name, type, kind, value});
  return true;
}

// Pending variables go out before the model closes the function, while there is still a scope to
// hold them. The all-ones function_end means that no end is known yet.
bool end_function(debug_model *model, stabs_reader *reader, uint64_t address) {
  if (!emit_pending_variables(model, reader) || !debug_end_function(model, address)) return false;
  reader->within_function = false;
  reader->function_end = ~uint64_t{0};
  return true;
}

// Gives null when the character is missing; a NUL ends the search as well as the end pointer does.
const char *find_char(const char *p, const char *end, char c) {
  for (; p < end && *p; ++p)
    if (*p == c) return p;
  return nullptr;
}

// Reads NUL at or past the end, so the parser can look ahead without a bounds check at each place.
char at(const char *p, const char *end) { return p < end ? *p : '\0'; }

// Finds a global's address by name in the symbol table, and gives back the stab's own value when
// there is no such symbol.
uint64_t global_symbol_value(stabs_reader *reader, const char *name, uint64_t fallback) {
  if (!reader->symbol_index_built) {
    // The index is built once, on the first lookup, and reused for the reader's lifetime.
    reader->symbol_index_built = true;
    char leading = reader->handle && reader->handle->target ? reader->handle->target->symbol_prefix_char : '\0';
    for (int64_t i = 0; i < reader->symbol_count; ++i) {
      vexa_symbol *s = reader->symbols[i];
      if (s == nullptr || s->name == nullptr) continue;
      const char *n = s->name;
      // With a target prefix of '_', the symbol "_count" is indexed as "count", the way stabs
      // spell it.
      if (leading != '\0' && *n == leading) ++n;
      // A duplicate name keeps the first symbol, since emplace does not overwrite.
      reader->symbol_index.emplace(n, s);
    }
  }
  auto found = reader->symbol_index.find(name);
  if (found == reader->symbol_index.end()) return fallback;
  vexa_symbol *s = found->second;
  // Symbol values are relative to their section: value 0x20 in a section at 0x4000 gives 0x4020.
  return s->value + (s->section ? s->section->address : 0);
}

// A decimal integer as the C library's atoi reads one, wrapping instead of
// overflowing.
int64_t read_decimal(const char *p, const char *end) {
  while (at(p, end) == ' ' || at(p, end) == '\t') ++p;
  bool negative = false;
  if (at(p, end) == '-' || at(p, end) == '+') negative = *p++ == '-';
  // Unsigned, because signed overflow would be undefined while this one wraps.
  uint64_t value = 0;
  while (at(p, end) >= '0' && at(p, end) <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  return static_cast<int64_t>(negative ? 0 - value : value);
}

// Parses the ";type" items after a function's type and drops the results. They are parsed, not
// skipped, because a type string may define type numbers that later stabs refer to.
bool skip_prototype_types(debug_model *model, stabs_reader *reader, const char **pp, const char *end) {
  while (at(*pp, end) == ';') {
    ++*pp;
    if (stabs_parse_type(model, reader, nullptr, pp, nullptr, end) == nullptr) return false;
  }
  return true;
}

// Splits "name:descriptor..." at its colon, picks the case by the descriptor letter and leaves the
// type text to stabs_parse_type, which moves p forward. False means a malformed string or a model
// failure.
bool parse_symbol_string(debug_model *model, stabs_reader *reader, uint32_t stab_type, uint64_t value,
                         const char *string) {
  const char *end = string + strlen(string);
  const char *p = find_char(string, end, ':');
  // A string without a colon describes no symbol and is passed over without an error.
  if (p == nullptr) return true;
  // A double colon belongs to a qualified name: in "A::b:F1" the search goes on to the colon
  // before 'F'.
  while (at(p + 1, end) == ':') {
    p = find_char(p + 2, end, ':');
    if (p == nullptr) {
      stabs_report_bad(string);
      return false;
    }
  }
  const char *name = nullptr;
  bool named = false;
  if (string[0] == '$') {
    switch (string[1]) {
      case 't': name = "this"; named = true; break;
      case 'e': name = "eh_throw"; named = true; break;
      // These forms, like an unknown one after its warning, keep the text before the colon as
      // their name.
      case 'v':
      case '_':
      case 'X': break;
      default: debug_warn_stab(string, "unknown C++ encoded name"); break;
    }
  }
  if (!named) {
    // An empty name or a single space stands for an unnamed symbol, passed on as null.
    if (p == string || (string[0] == ' ' && p == string + 1))
      name = nullptr;
    else
      name = debug_strndup(model, string, static_cast<size_t>(p - string));
  }
  ++p;
  char descriptor;
  char c = at(p, end);
  // A type number right after the colon means that the descriptor was left out, as in "x:1". It is
  // taken as a local variable, and p stays put because the character belongs to the type.
  if ((c >= '0' && c <= '9') || c == '(' || c == '-') {
    descriptor = 'l';
  } else if (c == '\0') {
    stabs_report_bad(string);
    return false;
  } else {
    descriptor = c;
    ++p;
  }

  debug_model_type *type = nullptr;
  debug_model_type **slot = nullptr;
  switch (descriptor) {
    // Constants: "c=i5" is an integer, "c=r" takes a floating value, and "c=e" takes a type, a
    // comma and a value.
    case 'c': {
      if (at(p, end) != '=') {
        stabs_report_bad(string);
        return false;
      }
      ++p;
      char kind = at(p, end);
      if (kind != '\0') ++p;
      switch (kind) {
        case 'r':
          return debug_record_floating_constant(model, name, strtod(p, nullptr));
        case 'i':
          return debug_record_integer_constant(model, name, static_cast<uint64_t>(read_decimal(p, end)));
        case 'e':
          type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
          if (type == nullptr) return false;
          if (at(p, end) != ',') {
            stabs_report_bad(string);
            return false;
          }
          return debug_record_typed_constant(model, name, type, static_cast<uint64_t>(read_decimal(p + 1, end)));
        default:
          stabs_report_bad(string);
          return false;
      }
    }
    case 'C':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return debug_record_label(model, name, type, value);
    case 'f':
    case 'F':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      if (!debug_record_function(model, name, type, descriptor == 'F', value)) return false;
      return skip_prototype_types(model, reader, &p, end);
    case 'G':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      // Only a named global can be looked up; an unnamed one keeps the stab's value.
      if (name) value = global_symbol_value(reader, name, value);
      return debug_record_variable(model, name, type, DEBUG_VARKIND_GLOBAL, value);
    case 'l':
    case 's':
    case 'X':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return note_variable(model, reader, name, type, DEBUG_VARKIND_AUTO, value);
    case 'p':
      // After "pF" comes a function's return type, so the parameter becomes a pointer to a
      // function with unknown arguments.
      if (at(p, end) != 'F') {
        type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      } else {
        ++p;
        type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
        if (type) type = debug_new_pointer_type(model, debug_new_function_type(model, type, nullptr, false));
      }
      if (type == nullptr) return false;
      return debug_record_parameter(model, name, type, DEBUG_PARAMKIND_STACK, value);
    case 'P':
      // On an N_FUN stab this letter marks a prototype, not a register parameter, so there is
      // nothing to record.
      if (stab_type == N_FUN) return skip_prototype_types(model, reader, &p, end);
      [[fallthrough]];
    case 'R':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return debug_record_parameter(model, name, type, DEBUG_PARAMKIND_REGISTER, value);
    case 'r':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return note_variable(model, reader, name, type, DEBUG_VARKIND_REGISTER, value);
    case 'S':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return debug_record_variable(model, name, type, DEBUG_VARKIND_FILE_STATIC, value);
    case 't':
      type = stabs_parse_type(model, reader, name, &p, &slot, end);
      if (type == nullptr) return false;
      // An unnamed type has been parsed, with whatever numbers it defines, and needs no name.
      if (name == nullptr) return true;
      type = debug_name_type(model, name, type);
      if (type == nullptr) return false;
      // The slot now holds the named type, so later uses of the type number show the name instead
      // of the bare type.
      if (slot) *slot = type;
      return true;
    case 'T': {
      bool synonym = false;
      // "Tt" declares a tag and a typedef of the same name in one stab.
      if (at(p, end) == 't') {
        synonym = true;
        ++p;
      }
      type = stabs_parse_type(model, reader, name, &p, &slot, end);
      if (type == nullptr) return false;
      if (name == nullptr) return true;
      // Copied right after the parse, because the flag lives in the shared reader and describes
      // this parse.
      bool self_crossref = reader->self_crossref;
      type = debug_tag_type(model, name, type);
      if (type == nullptr) return false;
      if (slot) *slot = type;
      // An earlier reference to this tag left a pending entry. It is filled in and marked done
      // here so that stabs_reader_finish does not make it an undefined type. A definition that
      // refers to itself leaves the entry open.
      if (!self_crossref) {
        auto found = reader->tag_by_name.find(name);
        if (found != reader->tag_by_name.end()) {
          found->second->slot = type;
          found->second->done = true;
          reader->tag_by_name.erase(found);
        }
      }
      if (synonym) {
        type = debug_name_type(model, name, type);
        if (type == nullptr) return false;
        // The typedef wraps the tagged type, so it replaces the tagged type in the slot.
        if (slot) *slot = type;
      }
      return true;
    }
    case 'V':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return note_variable(model, reader, name, type, DEBUG_VARKIND_LOCAL_STATIC, value);
    case 'v':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return debug_record_parameter(model, name, type, DEBUG_PARAMKIND_BYREF, value);
    case 'a':
      type = stabs_parse_type(model, reader, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      return debug_record_parameter(model, name, type, DEBUG_PARAMKIND_BYREF_REGISTER, value);
    case 'Y':
      // Namespace records ("Yn0name;") carry nothing the model keeps.
      if (at(p, end) == 'n' && at(p + 1, end) == '0') return true;
      stabs_report_bad(string);
      return false;
    default:
      stabs_report_bad(string);
      return false;
  }
}

}  // namespace

stabs_reader *stabs_reader_new(debug_model *, vexa *handle, bool sections, vexa_symbol **symbols,
                               int64_t symbol_count) {
  stabs_reader *reader = new stabs_reader{};
  reader->handle = handle;
  reader->sections = sections;
  reader->symbols = symbols;
  // A null table counts as empty, whatever count came with it, so the index loop never touches it.
  reader->symbol_count = symbols ? symbol_count : 0;
  // The value-initialised zero would read as a real end address, so the "unknown" mark is set
  // explicitly.
  reader->function_end = ~uint64_t{0};
  reset_type_files(reader);
  return reader;
}

void stabs_reader_free(stabs_reader *reader) {
  if (!reader) return;
  // The reader owns the include records; include_stack holds the same pointers and must not free
  // them again.
  for (stabs_include_file *f : reader->includes) delete f;
  delete reader;
}

// Handles one stab and updates the reader for those that follow, so stabs must arrive in file
// order. False stops on a malformed stab or a model failure.
bool stabs_interpret(debug_model *model, stabs_reader *reader, uint32_t type, uint32_t desc, uint64_t value,
                     const char *string) {
  if (string == nullptr) string = "";
  reader->stab_text = string;
  // A source name is held until it is known to be complete. "/src/" and then "a.c", both at
  // 0x1000, join into "/src/a.c"; any other stab closes the name and starts the unit, with fresh
  // compiler marks and type tables.
  if (reader->so_pending && !(type == N_SO && *string != '\0' && value == reader->so_value)) {
    const char *name = debug_strdup(model, reader->so_string.c_str());
    if (!debug_set_filename(model, name)) return false;
    reader->main_filename = name;
    reader->gcc_compiled = 0;
    reader->n_opt_found = false;
    if (!reader->sections) reader->file_start_offset = reader->so_value;
    reset_type_files(reader);
    reader->so_pending = false;
    reader->so_string.clear();
  }

  switch (type) {
    case N_FN_SEQ:
    case N_WARNING:
    case N_WARNING_EXT:
    case N_MAIN:
    case N_OBJ:
    case N_ENDM:
      return true;

    case N_LBRAC:
      // Under a non-gcc N_OPT, brackets with desc 1 are ignored; N_RBRAC makes the same test so
      // that the pairs stay matched.
      if (reader->n_opt_found && desc == 1) return true;
      if (!reader->within_function) {
        debug_report_error("N_LBRAC not within function");
        return false;
      }
      if (reader->block_depth >= kDebugNestingLimit) {
        debug_report_error("N_LBRAC nesting too deep");
        return false;
      }
      // Bracket values are offsets. Either the unit's start or, with sections, the function's
      // start is added; the other stays 0.
      if (!debug_start_block(model, value + reader->file_start_offset + reader->function_start_offset)) return false;
      // Emitted after the block opens, so variables listed ahead of their bracket land inside it.
      if (!emit_pending_variables(model, reader)) return false;
      ++reader->block_depth;
      return true;

    case N_RBRAC:
      if (reader->n_opt_found && desc == 1) return true;
      // Variables still waiting belong to the block about to close.
      if (!emit_pending_variables(model, reader)) return false;
      if (!debug_end_block(model, value + reader->file_start_offset + reader->function_start_offset)) return false;
      --reader->block_depth;
      if (reader->block_depth < 0) {
        debug_report_error("Too many N_RBRACs");
        return false;
      }
      return true;

    case N_SO:
      if (reader->within_function) {
        uint64_t end = value;
        // A function ends where the next unit starts, or sooner if an N_FUN inside it already gave
        // a lower address.
        if (*string != '\0' && reader->function_end != ~uint64_t{0} && reader->function_end < end)
          end = reader->function_end;
        if (!end_function(model, reader, end)) return false;
      }
      if (*string == '\0') return true;
      // A name that starts at the root replaces what was gathered; any other
      // continues it (a directory, then the file within it).
      if (!reader->so_pending || string[0] == '/')
        reader->so_string = string;
      else
        reader->so_string += string;
      reader->so_pending = true;
      reader->so_value = value;
      return true;

    case N_SOL:
      return debug_start_source(model, debug_strdup(model, string));

    case N_BINCL: {
      stabs_include_file *file = new stabs_include_file{};
      file->name = string;
      file->value = value;
      // The index of the table appended below, which N_EINCL uses to find it again.
      file->file_index = reader->files.size();
      reader->includes.push_back(file);
      reader->include_stack.push_back(file);
      reader->files.emplace_back();
      return debug_start_source(model, debug_strdup(model, string));
    }

    case N_EINCL: {
      if (!reader->include_stack.empty()) {
        stabs_include_file *top = reader->include_stack.back();
        reader->include_stack.pop_back();
        // Saves the header's table for later N_EXCL stabs. The range check matters because a new
        // unit may have shrunk files since the N_BINCL.
        if (top->file_index < reader->files.size()) top->table = reader->files[top->file_index];
      }
      // Lines after the header belong to the file that included it: the next one on the stack, or
      // the main source.
      const char *name = reader->include_stack.empty()
                             ? reader->main_filename
                             : debug_strdup(model, reader->include_stack.back()->name.c_str());
      return debug_start_source(model, name);
    }

    case N_EXCL: {
      // The table is added before the search, so later file numbers stay in step even when no
      // match turns up.
      reader->files.emplace_back();
      // Newest first, matching both name and value, since one header can be read with different
      // contents.
      for (size_t i = reader->includes.size(); i-- > 0;) {
        stabs_include_file *f = reader->includes[i];
        if (f->value == value && f->name == string) {
          reader->files.back() = f->table;
          return true;
        }
      }
      debug_warn_stab(string, "Undefined N_EXCL");
      return true;
    }

    case N_SLINE:
      // Within a function of a sectioned file, line values are offsets: function start 0x400 and
      // value 0x10 give 0x410.
      return debug_record_line(model, desc, value + (reader->within_function ? reader->function_start_offset : 0));

    case N_BCOMM:
      return debug_start_common_block(model, string);
    case N_ECOMM:
      return debug_end_common_block(model, string);

    case N_OPT:
      if (strcmp(string, "gcc2_compiled.") == 0)
        reader->gcc_compiled = 2;
      else if (strcmp(string, "gcc_compiled.") == 0)
        reader->gcc_compiled = 1;
      else
        reader->n_opt_found = true;
      return true;

    case N_FUN:
      // An empty name closes the function. With sections its value is a size: start 0x400 plus
      // 0x20 gives 0x420.
      if (*string == '\0') {
        if (reader->within_function) {
          if (reader->sections) value += reader->function_start_offset;
          if (!end_function(model, reader, value)) return false;
        }
        return true;
      }
      // Keeps the lowest N_FUN address seen inside the function as its likely end.
      if (reader->within_function && (reader->function_end == ~uint64_t{0} || value < reader->function_end))
        reader->function_end = value;
      [[fallthrough]];
    default: {
      const char *colon = strchr(string, ':');
      // A function descriptor ends the function still open before the new one begins.
      if (colon && (colon[1] == 'f' || colon[1] == 'F')) {
        if (reader->within_function) {
          uint64_t end = value;
          if (reader->function_end != ~uint64_t{0} && reader->function_end < end) end = reader->function_end;
          if (!end_function(model, reader, end)) return false;
        }
        if (reader->sections) reader->function_start_offset = value;
        reader->within_function = true;
      }
      return parse_symbol_string(model, reader, type, value, string);
    }
  }
}

bool stabs_reader_finish(debug_model *model, stabs_reader *reader) {
  // No later stab can supply an end, so the address may still be the all-ones mark.
  if (reader->within_function && !end_function(model, reader, reader->function_end)) return false;
  for (stabs_pending_tag *tag : reader->tags) {
    if (tag->done) continue;
    // Tags referred to but not defined become undefined types; one whose kind was not learned
    // counts as a struct.
    uint32_t kind = tag->kind ? tag->kind : DEBUG_KIND_STRUCT;
    tag->slot = debug_make_undefined_type(model, tag->name, kind);
    tag->done = true;
    if (tag->slot == nullptr) return false;
  }
  return true;
}
