// The per-handle lookup state and the queries the tools ask of an ELF file:
// the source position of an address (with inlined calls), the declaration of
// a symbol, and the fallbacks from DWARF 2 to 5 to DWARF 1, stabs and the
// symbol table. Sections of relocatable objects get provisional addresses so
// that the DWARF addresses of sections that all start at 0 can be told apart.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <ostrum/path.h>
#include <vexa/debuglink.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/reloc-contents.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "dwarf-internal.h"

#ifndef VEXA_INSTALL_PREFIX
// A build that defines the prefix itself keeps its own value; this default feeds the three paths
// below, which are joined as string literals at compile time.
#define VEXA_INSTALL_PREFIX "/usr/local"
#endif

using namespace dwarf_internal;

// The symbol-table search behind the function names: per section, the
// candidates in the order the search prefers them.
struct elf_find_function_cache {
  // Identity of the symbol array the lists were built from. It is compared by pointer, so another
  // array triggers a rebuild, while an array edited in place would not.
  vexa_symbol **source = nullptr;
  struct candidate {
    uint64_t start;
    uint64_t size;
    // Position in the symbol array, counting file-name symbols too; it breaks ties between
    // candidates with equal start and size.
    uint32_t order;
    vexa_symbol *symbol;
    const char *file;
  };
  // Each list is sorted so that the element just before the first larger start is the preferred
  // answer, which lets a lookup be one binary search.
  std::unordered_map<const vexa_section *, std::vector<candidate>> by_section;
};

// The caller owns the returned string and releases it with free(). Null is possible when the
// fallback copy cannot be allocated.
char *vexa_debug_file_directory() {
  char *dir = ostrum_relocate_prefix("/proc/self/exe", VEXA_INSTALL_PREFIX "/bin", VEXA_INSTALL_PREFIX "/lib/debug");
  if (dir != nullptr) return dir;
  const char fallback[] = VEXA_INSTALL_PREFIX "/lib/debug";
  // sizeof of the array counts the terminating NUL, so the memcpy below yields a complete string.
  char *copy = static_cast<char *>(malloc(sizeof fallback));
  if (copy) memcpy(copy, fallback, sizeof fallback);
  return copy;
}

// Fills out_symbols and num_symbols together, and only after the read has succeeded; on failure
// both keep their former values. The array comes from the handle's pool, so nobody frees it
// separately.
bool _vexa_read_symbol_array(vexa *handle) {
  int32_t bytes = handle->target->symbol_table_bytes(handle);
  if (bytes < 0) return false;
  // The extra pointer leaves room for the null terminator on which the loops over symbol arrays in
  // this code rely.
  auto **symbols = static_cast<vexa_symbol **>(vexa_pool_alloc(handle, static_cast<uint64_t>(bytes) + sizeof(void *)));
  if (symbols == nullptr) return false;
  int32_t count = handle->target->read_symbol_table(handle, symbols);
  if (count < 0) return false;
  symbols[count] = nullptr;
  handle->out_symbols = symbols;
  handle->num_symbols = static_cast<uint32_t>(count);
  return true;
}

// An array that is already present is kept, so pointers into it and the caches keyed by its
// address stay valid.
bool _vexa_generic_load_symbols(vexa *handle) {
  if (handle->out_symbols != nullptr) return true;
  return _vexa_read_symbol_array(handle);
}

namespace dwarf_internal {

// For the lifetime of the guard the sections really carry their provisional addresses, so code
// that reads section->address directly sees the lookup's view. With no state or no placements
// nothing is saved, and the destructor then has nothing to undo.
placement_guard::placement_guard(dwarf_lookup_state *state) {
  if (state == nullptr || state->provisional.empty()) return;
  saved_.reserve(state->provisional.size());
  for (const auto &entry : state->provisional) {
    auto *section = const_cast<vexa_section *>(entry.first);
    saved_.push_back({section, section->address});
    section->address = entry.second;
  }
}

// Restoring in the destructor also covers early returns. Each section occurs once in the
// provisional map, so the order of restoring does not matter.
placement_guard::~placement_guard() {
  for (const auto &entry : saved_) entry.first->address = entry.second;
}

}  // namespace dwarf_internal

namespace {

// A section mapped into an output section lives at that section's address plus its offset there.
// For example, an output address of 0x1000 and an offset of 0x40 give 0x1040; the section's own
// address is then ignored.
uint64_t real_vma(const vexa_section *s) {
  return s->out_section ? s->out_section->address + s->offset_in_output : s->address;
}

// The effective address of a section in the lookup's view: its provisional
// address when the lookup placed it.
uint64_t section_vma(const dwarf_lookup_state *state, const vexa_section *s) {
  if (state != nullptr && !state->provisional.empty()) {
    auto it = state->provisional.find(s);
    if (it != state->provisional.end()) return it->second;
  }
  return real_vma(s);
}

// The second test is a prefix match on 17 characters, so whatever follows the last dot is
// accepted.
bool is_info_name(const char *name) {
  return name && (std::strcmp(name, ".debug_info") == 0 || std::strncmp(name, ".gnu.linkonce.wi.", 17) == 0);
}

// adjusted_count records the outcome: 0 means not tried yet, -1 means nothing needed placing, and
// a positive value is the number of sections placed. Either nonzero value makes a second call
// return at once.
void place_sections(dwarf_lookup_state *state, vexa *debug) {
  if (state->adjusted_count != 0) return;
  vexa *owner = state->owner;
  // A candidate must sit at address 0 and not be mapped into a different output section, unless it
  // is a debugging section. Info sections qualify from both handles, allocated ones only from the
  // owner, because a separate debug file's sections take their addresses from the owner further
  // down.
  auto candidate = [&](vexa *h, vexa_section *s) {
    bool loose = s->address == 0 &&
                 (s->out_section == nullptr || s->out_section == s || (s->flags & DEBUGGING) != 0);
    return loose && (is_info_name(s->name) || ((s->flags & ALLOC) != 0 && h == owner));
  };
  std::vector<std::pair<vexa *, vexa_section *>> list;
  for (vexa_section *s = owner->first_section; s; s = s->next_section)
    if (candidate(owner, s)) list.push_back({owner, s});
  if (debug != owner)
    for (vexa_section *s = debug->first_section; s; s = s->next_section)
      if (candidate(debug, s)) list.push_back({debug, s});
  // One section alone at 0 cannot be confused with another, so its real address is good enough.
  if (list.size() <= 1) {
    state->adjusted_count = -1;
    return;
  }
  // Two independent counters: info sections are numbered by buffer offset, the others by a made-up
  // memory address. The two number spaces may overlap.
  uint64_t info_offset = 0, address = 0;
  for (const auto &entry : list) {
    vexa_section *s = entry.second;
    // The loader of the info buffer chooses between the sizes in the same way; the two must agree,
    // or the offsets given here would not match the positions of the data.
    uint64_t size = s->raw_size ? s->raw_size : s->size;
    uint64_t given;
    if (is_info_name(s->name)) {
      // Info sections sit at their offset in the concatenated buffer, aligned
      // or not, so references between them land where they were written.
      given = info_offset;
      info_offset += size;
    } else {
      // The cap keeps the 64-bit shift below defined even if the section claims a larger
      // alignment.
      uint32_t power = std::min<uint32_t>(s->align_log2, 63);
      uint64_t align = uint64_t{1} << power;
      // Rounds up to the alignment. After a first section of 0x13 bytes, one with align_log2 4
      // gets (0x13 + 0xf) & ~0xf = 0x20.
      address = (address + align - 1) & ~(align - 1);
      given = address;
      address += size;
    }
    state->adjusted.push_back({s, given});
    state->provisional[s] = given;
  }
  state->adjusted_count = static_cast<int32_t>(state->adjusted.size());
  if (debug != owner) {
    vexa_section *a = owner->first_section, *b = debug->first_section;
    // Sections of a separate debug file take the address of the owner's section at the same
    // position, provided the names agree, so a query gives the same address through either file.
    // The walk ends at the debug file's first debugging section.
    for (; a && b && (b->flags & DEBUGGING) == 0; a = a->next_section, b = b->next_section)
      if (a->name && b->name && std::strcmp(a->name, b->name) == 0) state->provisional[b] = section_vma(state, a);
  }
}

// The debug file's section of the same name as SECTION, walking both lists
// side by side up to the first debugging section of the debug file; built once.
vexa_section *debug_twin(dwarf_lookup_state *state, vexa_section *section) {
  // Needed because the symbols of a separate debug file refer to that file's own section objects,
  // not to the owner's. When there is one file only, the section is its own twin; a section
  // without a partner yields null.
  vexa *debug = state->main.handle;
  if (debug == state->owner || debug == nullptr) return section;
  if (state->debug_twin.empty()) {
    vexa_section *a = state->owner->first_section, *b = debug->first_section;
    for (; a && b && (b->flags & DEBUGGING) == 0; a = a->next_section, b = b->next_section)
      if (a->name && b->name && std::strcmp(a->name, b->name) == 0) state->debug_twin[a] = b;
    // The null key keeps the map non-empty even if no pair matched, so the walk is not repeated on
    // later queries.
    state->debug_twin[nullptr] = nullptr;  // built
  }
  auto it = state->debug_twin.find(section);
  return it == state->debug_twin.end() ? nullptr : it->second;
}

// Takes a snapshot of the real addresses by list_index, against which later queries detect that a
// section has moved. Provisional addresses are deliberately not what is stored.
void save_addresses(dwarf_lookup_state *state, vexa *handle) {
  state->saved_addresses.assign(handle->num_sections, 0);
  for (vexa_section *s = handle->first_section; s; s = s->next_section)
    if (s->list_index < handle->num_sections) state->saved_addresses[s->list_index] = real_vma(s);
}

// A changed number of sections always counts as a change. With a null section, or one belonging to
// another handle, the count is all that is compared.
bool addresses_unchanged(const dwarf_lookup_state *state, vexa *handle, const vexa_section *section) {
  if (state->saved_addresses.size() != handle->num_sections) return false;
  // Only the section asked about is compared: touching every section on every
  // query would make a listing of many sections quadratic.
  if (section != nullptr && section->owner == handle && section->list_index < state->saved_addresses.size())
    return state->saved_addresses[section->list_index] == real_vma(section);
  return true;
}

// The main handle is closed only if the lookup opened it itself; otherwise it belongs to the
// caller. Both closes come before the delete because the handles are reached through the state.
void release_state(dwarf_lookup_state *state) {
  if (state == nullptr) return;
  if (state->close_separate && state->main.handle != nullptr) vexa_close_handle(state->main.handle);
  if (state->alt && state->alt->handle != nullptr) vexa_close_handle(state->alt->handle);
  delete state;
}

// ---- Nearest line within one unit ----

void build_function_lookup(dwarf_unit *unit) {
  // The interval id is f.index, and the search uses it as a subscript into unit->functions, so a
  // function's index must equal its position there. A function with several ranges contributes one
  // span for each.
  unit->lookup_built = true;
  std::vector<stab_interval> spans;
  for (const dwarf_function &f : unit->functions)
    for (const auto &r : f.ranges.ranges()) spans.push_back({r.first, r.second, f.index});
  unit->function_lookup.build(std::move(spans));
}

// Returns the byte length of the line sequence that covers the address, or 0 when no line was
// found; callers compare these lengths to prefer the tighter unit. The function may be set even if
// the result is 0. When the unit cannot load, file and line are left untouched.
uint64_t unit_find_nearest_line(dwarf_unit *unit, uint64_t address, const char **file, dwarf_function **function,
                                uint32_t *line, uint32_t *discriminator) {
  *function = nullptr;
  if (!unit_load_lines(unit)) return 0;
  if (!unit->functions.empty()) {
    if (!unit->lookup_built) build_function_lookup(unit);
    dwarf_function *best = nullptr;
    uint64_t best_length = 0;
    unit->function_lookup.stab(address, [&](const stab_interval &s) {
      dwarf_function *f = &unit->functions[s.id];
      uint64_t length = s.high - s.low;
      // The shortest enclosing range is the innermost function. At 0x130, an inlined body
      // 0x120-0x140 (0x20 bytes) beats its container 0x100-0x200 (0x100 bytes). Equal lengths go
      // to the higher index.
      if (best == nullptr || length < best_length || (length == best_length && f->index > best->index)) {
        best = f;
        best_length = length;
      }
    });
    if (best != nullptr) {
      *function = best;
      // Remembers where a following inline-caller query starts. A function that is not inlined
      // leaves the field alone, so the query clears it beforehand.
      if (best->tag == DW_TAG_inlined_subroutine) unit->state->inliner_chain = best;
    }
  }
  *file = nullptr;
  *line = 0;
  line_table *table = unit->lines;
  if (table == nullptr || table->sequences.empty()) return 0;
  auto &seqs = table->sequences;
  // Finds the last sequence whose low address is not above the address; this needs the sequences
  // to be ordered by low.
  auto it = std::upper_bound(seqs.begin(), seqs.end(), address,
                             [](uint64_t a, const line_sequence &s) { return a < s.low; });
  if (it == seqs.begin()) return 0;
  line_sequence &seq = *std::prev(it);
  // The address of the last row is the exclusive end of the sequence, so an address equal to it
  // belongs to no line here.
  if (!(seq.low <= address && address < seq.last().address)) return 0;
  // The binary search over rows needs them ordered by address. Sorting waits until a sequence is
  // hit, so sequences that no query reaches cost nothing.
  sort_sequence_rows(&seq);
  auto &rows = seq.rows;
  auto r = std::upper_bound(rows.begin(), rows.end(), address,
                            [](uint64_t a, const line_row &row) { return a < row.address; });
  if (r == rows.begin()) return 0;
  // A row holds until the next one starts: with rows at 0x10, 0x14 and 0x20, address 0x16 takes
  // the row at 0x14.
  size_t index = static_cast<size_t>(std::prev(r) - rows.begin());
  const line_row &row = rows[index];
  if (index == seq.top || row.end_sequence) return 0;
  *file = row.file;
  *line = row.line;
  if (discriminator) *discriminator = row.discriminator;
  return seq.last().address - seq.low;
}

// ---- Line of a symbol ----

bool unit_find_line(dwarf_unit *unit, vexa_symbol *symbol, uint64_t address, const char **file, uint32_t *line) {
  // A unit that cannot load is a plain miss, and the caller goes on to the next one.
  if (!unit_load_lines(unit)) return false;
  const char *name = symbol->name ? symbol->name : "";
  if (symbol->flags & SYM_FUNCTION) {
    dwarf_function *best = nullptr;
    uint64_t best_length = 0;
    // Runs from the newest function to the oldest. The strict comparison of lengths below means
    // that among equally short ranges the later record wins.
    for (size_t i = unit->functions.size(); i-- > 0;) {
      dwarf_function &f = unit->functions[i];
      // A record without a section has not been tied to one yet and may match a symbol of any
      // section.
      if ((f.section != nullptr && f.section != symbol->section) || f.name == nullptr || std::strcmp(f.name, name) != 0)
        continue;
      for (const auto &r : f.ranges.ranges())
        if (r.first <= address && address < r.second) {
          uint64_t length = r.second - r.first;
          if (best == nullptr || length < best_length) {
            best = &f;
            best_length = length;
          }
        }
    }
    if (best == nullptr) return false;
    // Ties the record to this symbol's section, so a later query for a symbol of the same name in
    // another section passes over it.
    best->section = symbol->section;
    *file = best->file;
    *line = static_cast<uint32_t>(best->line);
    return true;
  }
  for (size_t i = unit->variables.size(); i-- > 0;) {
    dwarf_variable &v = unit->variables[i];
    // Variables need an exact address match, since no extent is compared here. Stack variables
    // have no fixed address to compare with.
    if (v.stack || v.file == nullptr || v.name == nullptr || v.address != address) continue;
    if (v.section != nullptr && v.section != symbol->section) continue;
    if (std::strcmp(v.name, name) != 0) continue;
    v.section = symbol->section;
    *file = v.file;
    *line = static_cast<uint32_t>(v.line);
    return true;
  }
  return false;
}

// Picks up where the previous call stopped, so units read since then are added without going over
// the old ones again. The index stores pointers to the function and variable records, so those
// must not move once a unit has been indexed.
bool update_name_index(dwarf_lookup_state *state) {
  auto &units = state->main.units;
  for (; state->indexed_units < units.size(); ++state->indexed_units) {
    dwarf_unit *unit = units[state->indexed_units].get();
    // A unit that cannot load answers nothing; it is left out rather than
    // switching the indexes off for every later query.
    if (!unit_load_lines(unit)) continue;
    if (unit->indexed) continue;
    unit->indexed = true;
    for (dwarf_function &f : unit->functions)
      if (f.name) state->function_index[f.name].push_back({&f, unit});
    for (dwarf_variable &v : unit->variables)
      if (!v.stack && v.file && v.name) state->variable_index[v.name].push_back({&v, unit});
  }
  return true;
}

// Answers like the per-unit search, with the same section, range and tie rules, but across the
// indexed units at once and without walking their records.
bool symbol_via_index(dwarf_lookup_state *state, vexa_symbol *symbol, uint64_t address, const char **file,
                      uint32_t *line) {
  const char *name = symbol->name ? symbol->name : "";
  if (symbol->flags & SYM_FUNCTION) {
    auto it = state->function_index.find(name);
    if (it == state->function_index.end()) return false;
    dwarf_function *best = nullptr;
    uint64_t best_length = 0;
    // Newest first: the index lists names in the order units and DIEs came.
    for (auto n = it->second.rbegin(); n != it->second.rend(); ++n) {
      auto *f = static_cast<dwarf_function *>(n->record);
      if (f->section != nullptr && f->section != symbol->section) continue;
      for (const auto &r : f->ranges.ranges())
        if (r.first <= address && address < r.second) {
          uint64_t length = r.second - r.first;
          if (best == nullptr || length < best_length) {
            best = f;
            best_length = length;
          }
        }
    }
    if (best == nullptr) return false;
    // As in the per-unit search, the match is bound to the symbol's section for later queries.
    best->section = symbol->section;
    *file = best->file;
    *line = static_cast<uint32_t>(best->line);
    return true;
  }
  auto it = state->variable_index.find(name);
  if (it == state->variable_index.end()) return false;
  for (auto n = it->second.rbegin(); n != it->second.rend(); ++n) {
    auto *v = static_cast<dwarf_variable *>(n->record);
    // Stack variables and those without a file were dropped when the index was built, so only
    // address and section remain to be checked.
    if (v->address != address || (v->section != nullptr && v->section != symbol->section)) continue;
    v->section = symbol->section;
    *file = v->file;
    *line = static_cast<uint32_t>(v->line);
    return true;
  }
  return false;
}

// A unit without ranges cannot be ruled out and has to be searched. One with ranges must contain
// the address and be free of errors.
bool unit_may_hold(const dwarf_unit *unit, uint64_t address) {
  if (unit->ranges.empty()) return true;
  return !unit->error && unit->ranges.contains(address);
}

// Returns 1 when a declaration was found, else 0. Units already read are tried first, by scan or
// by index, and new ones are read only if those have no answer.
int symbol_query(dwarf_lookup_state *state, vexa_symbol *symbol, const char **file, uint32_t *line) {
  const uint64_t address = symbol->value + (symbol->section ? section_vma(state, symbol->section) : 0);
  dwarf_debug_file *df = &state->main;
  const bool function = (symbol->flags & SYM_FUNCTION) != 0;
  // The first 100 queries scan the units; the 101st switches to the name index for good, so a few
  // lookups do not pay for building it.
  if (state->index_status == 0 && ++state->symbol_queries > 100) state->index_status = 1;
  if (state->index_status == 1) {
    update_name_index(state);
    if (symbol_via_index(state, symbol, address, file, line)) return 1;
  } else {
    for (size_t i = df->units.size(); i-- > 0;) {
      dwarf_unit *unit = df->units[i].get();
      // Only function symbols are filtered by the unit's ranges; a variable's address need not lie
      // in them.
      if (function && !unit_may_hold(unit, address)) continue;
      if (unit_find_line(unit, symbol, address, file, line)) return 1;
    }
  }
  // Reading stops at the first unit that answers, and the rest stay unread for a later query.
  // Units read here enter the name index on the next indexed query.
  while (dwarf_unit *unit = read_next_unit(state, df)) {
    if (function && !unit_may_hold(unit, address)) continue;
    if (unit_find_line(unit, symbol, address, file, line)) return 1;
  }
  return 0;
}

// The symbol of this handle at OFFSET of a data section: a global one, else
// the last one; indexed once per symbol array.
vexa_symbol *symbol_at_offset(dwarf_lookup_state *state, vexa *handle, vexa_symbol **symbols,
                              vexa_section *section, uint64_t offset) {
  // The map belongs to one symbol array, recognized by its pointer; a different array discards it.
  if (state->symbol_map_source != symbols) {
    state->symbol_map_source = symbols;
    state->symbol_at.clear();
    for (vexa_symbol **p = symbols; *p; ++p) {
      vexa_symbol *s = *p;
      if (s->owner != handle || s->section == nullptr || (s->flags & SYM_SECTION)) continue;
      vexa_symbol *&slot = state->symbol_at[s->section][s->value];
      // The first global symbol at an offset keeps the slot, while a symbol that is not global
      // gives way to the next one. Locals a and b at one offset leave b; global g followed by
      // local c leaves g.
      if (slot == nullptr || (slot->flags & SYM_GLOBAL) == 0) slot = s;
    }
  }
  auto sec = state->symbol_at.find(section);
  if (sec == state->symbol_at.end()) return nullptr;
  auto it = sec->second.find(offset);
  return it == sec->second.end() ? nullptr : it->second;
}

}  // namespace

// ---- Setting up the state ----

bool vexa_dwarf_load_debug_info(vexa *handle, vexa *debug_handle, const dwarf_debug_section *names,
                                vexa_symbol **symbols, dwarf_lookup_state **slot, bool place) {
  dwarf_lookup_state *state = *slot;
  if (state != nullptr) {
    // With a null section only the section count is compared, so a caller interested in a
    // particular section must check its address beforehand. Returning usable also means that a
    // failed load is not repeated on each query.
    if (state->owner == handle && addresses_unchanged(state, handle, nullptr)) return state->usable;
    release_state(state);
    *slot = nullptr;
  }
  // The state is put into the slot before the work begins, so the early returns below leave it
  // there, to be found by the next call and freed by the release function.
  state = new dwarf_lookup_state;
  *slot = state;
  state->owner = handle;
  state->names = names;
  state->main.state = state;
  save_addresses(state, handle);

  vexa *debug = debug_handle ? debug_handle : handle;
  vexa_section *info = find_info_section(debug, names, nullptr);
  // A separate debug file is looked for only if the handle has no info section and the caller
  // named no debug handle. The build ID is tried before the debug link.
  if (info == nullptr && debug_handle == nullptr) {
    char *dir = vexa_debug_file_directory();
    vexa_debug_file_identity checked{};
    char *name = _vexa_find_build_id_debug_file_checked(handle, dir, &checked);
    if (name == nullptr) name = _vexa_find_debuglink_file_checked(handle, dir, &checked);
    free(dir);
    if (name == nullptr) return false;
    // Only an ordinary file, and the one whose build ID or CRC the search checked: a FIFO
    // put at the name would hold the lookup in its open, a device would be read without
    // end, another file would be read as the separate one.
    vexa *separate = _vexa_open_checked_debug_file(name, &checked);
    free(name);
    if (separate == nullptr) return false;
    separate->file_flags |= FILE_DECOMPRESS_DEBUG;
    // Until the checks pass, the separate handle is closed right here. Only afterwards does
    // close_separate hand it over to release_state, so it is closed once on either path.
    if (!vexa_recognize_format(separate, VEXA_FORMAT_OBJECT) ||
        (info = find_info_section(separate, names, nullptr)) == nullptr || !_vexa_generic_load_symbols(separate)) {
      vexa_close_handle(separate);
      return false;
    }
    // The debug sections now come from the separate file, so its own symbols must replace the
    // caller's when they are relocated.
    symbols = separate->out_symbols;
    debug = separate;
    state->close_separate = true;
  }
  if (info == nullptr) return false;
  state->main.handle = debug;
  state->main.symbols = symbols;
  // Must come before the info is read, since the placement guard below applies the addresses
  // assigned here.
  if (place) place_sections(state, debug);

  dwarf_debug_file &df = state->main;
  // With a single info section the ordinary reader is enough; with several, their contents are
  // joined into one buffer.
  if (find_info_section(debug, names, info) == nullptr) {
    section_buffer buf;
    if (!read_section(&df, names, DWS_INFO, 0, &buf)) return false;
    df.info = std::move(buf.data);
    df.info_size = buf.size;
  } else {
    uint64_t total = 0;
    for (vexa_section *s = info; s; s = find_info_section(debug, names, s)) {
      uint64_t size = s->raw_size ? s->raw_size : s->size;
      // An unsigned sum that wraps around becomes smaller than before; such a total is refused as
      // a lack of memory.
      if (total + size < total) {
        vexa_set_error(VEXA_E_NO_MEMORY);
        return false;
      }
      total += size;
    }
    // The spare byte, zeroed below, leaves one readable zero after the data. The nothrow form
    // returns null, which the next test turns into an error.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total + 1]);
    if (!buffer) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    std::memset(buffer.get(), 0, total + 1);
    uint64_t at = 0;
    // Relocation has to see the provisional addresses, so the guard spans the whole loop and
    // restores the real ones on success and on failure alike.
    placement_guard guard(state);
    for (vexa_section *s = info; s; s = find_info_section(debug, names, s)) {
      uint64_t size = s->raw_size ? s->raw_size : s->size;
      if (size == 0) continue;
      if (vexa_relocated_contents_standalone(debug, s, buffer.get() + at, symbols) == nullptr) return false;
      // Sections are packed without padding: sizes of 0x40 and 0x30 put the second at 0x40 and
      // make a total of 0x70. When sections were placed, this is also the second one's provisional
      // address.
      at += size;
    }
    df.info = std::move(buffer);
    df.info_size = total;
  }
  df.info_ptr = df.info.get();
  // Set last, so a load that returned early never reports itself as usable.
  state->usable = true;
  return true;
}

// Clears the slot after freeing, so a second release does nothing and the next query builds a
// fresh state.
void vexa_dwarf_release_lookup_state(vexa *handle, dwarf_lookup_state **slot) {
  if (handle == nullptr || slot == nullptr || *slot == nullptr) return;
  release_state(*slot);
  *slot = nullptr;
}

// ---- Queries ----

int vexa_dwarf_find_nearest_line(vexa *handle, vexa_symbol **symbols, vexa_symbol *symbol, vexa_section *section,
                                 uint64_t offset, const char **file, const char **function, uint32_t *line,
                                 uint32_t *discriminator, const dwarf_debug_section *names,
                                 dwarf_lookup_state **slot) {
  *file = nullptr;
  if (function) *function = nullptr;
  *line = 0;
  if (discriminator) *discriminator = 0;
  // Exactly one of symbol and section must be given, and a section query also needs somewhere to
  // put the function name; other combinations yield 0.
  if ((symbol == nullptr) == (section == nullptr) || (section != nullptr && function == nullptr)) return 0;
  // Files marked as executable or dynamic already have real addresses; provisional ones are for
  // the others.
  const bool place = (handle->file_flags & (EXEC_P | DYNAMIC)) == 0;
  // Here the address of the section asked about is compared as well, which the loader's own check
  // does not do. If it moved, the whole state is dropped and rebuilt.
  if (*slot != nullptr && !addresses_unchanged(*slot, handle, section ? section : symbol->section)) {
    release_state(*slot);
    *slot = nullptr;
  }
  if (!vexa_dwarf_load_debug_info(handle, nullptr, names, symbols, slot, place)) return 0;
  dwarf_lookup_state *state = *slot;

  // For a data section the offset is turned into a symbol if one starts exactly there, and the
  // query goes on as a symbol query with section still set.
  if (section != nullptr && (section->flags & CODE) == 0 && symbols != nullptr) {
    if (vexa_symbol *s = symbol_at_offset(state, handle, symbols, section, offset)) symbol = s;
  }
  if (state->main.info_ptr == nullptr) return 0;
  // Without this, an inline-caller query after this one could continue from the previous address.
  state->inliner_chain = nullptr;

  if (symbol != nullptr) {
    int found = symbol_query(state, symbol, file, line);
    if (section == nullptr) return found;
    // A data address that named a symbol: the function name still comes from
    // the symbol table below.
    const char *fname = nullptr;
    vexa_section *in = debug_twin(state, section);
    // The symbol table supplies a file only if DWARF gave none. A result of 2 means that just the
    // symbol table answered, as opposed to 1 for a DWARF position and 0 for nothing.
    if (in && vexa_elf_find_function(state->main.handle, state->main.symbols, in, offset, *file ? nullptr : file,
                                     &fname) &&
        found == 0)
      found = 2;
    *function = fname;
    return found;
  }

  const uint64_t address = offset + section_vma(state, section);
  dwarf_debug_file *df = &state->main;
  int found = 0;
  dwarf_function *fn = nullptr;

  // Units already read that may hold the address, newest first.
  std::vector<uint32_t> ids;
  df->unit_index.stab(address, [&](const stab_interval &s) { ids.push_back(s.id); });
  {
    // Units without ranges cannot be in the interval index, so they are tried on every query. The
    // list is compacted in place on the way, dropping units that gained ranges, failed, or were
    // fully scanned and have no line sequences.
    auto &rangeless = df->rangeless;
    size_t out = 0;
    for (uint32_t id : rangeless) {
      dwarf_unit *u = df->units[id].get();
      if (!u->ranges.empty()) continue;  // it has ranges now: the index knows it
      if (u->error) continue;
      if (u->lines_tried && u->lines != nullptr && u->lines->sequences.empty() && u->scanned) continue;
      rangeless[out++] = id;
      ids.push_back(id);
    }
    rangeless.resize(out);
  }
  // Ids are subscripts into df->units, so descending order visits the newest first. Sorting also
  // puts duplicates side by side, as std::unique requires.
  std::sort(ids.begin(), ids.end(), std::greater<uint32_t>());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  uint64_t smallest = ~uint64_t{0};
  for (uint32_t id : ids) {
    dwarf_unit *unit = df->units[id].get();
    if (!unit->ranges.empty() && unit->error) continue;
    const char *f = nullptr;
    dwarf_function *func = nullptr;
    uint32_t l = 0, d = 0;
    uint64_t size = unit_find_nearest_line(unit, address, &f, &func, &l, &d);
    // The unit with the shortest covering sequence wins: 0x80 bytes beat 0x400. Because of <=, a
    // tie goes to the unit visited later, which is the older one. A value the unit does not know
    // leaves the earlier one standing.
    if (size != 0 && size <= smallest) {
      if (f) *file = f;
      if (func) fn = func;
      if (d && discriminator) *discriminator = d;
      if (l) *line = l;
      smallest = size;
    }
  }
  // A nonzero line settles the query; otherwise further units are read until one has a covering
  // sequence.
  if (*line != 0) {
    found = 1;
  } else {
    while (dwarf_unit *unit = read_next_unit(state, df)) {
      if (!unit_may_hold(unit, address)) continue;
      const char *f = nullptr;
      dwarf_function *func = nullptr;
      uint32_t l = 0, d = 0;
      uint64_t size = unit_find_nearest_line(unit, address, &f, &func, &l, &d);
      // The function of a unit without a line here still names the code.
      if (func != nullptr) fn = func;
      if (size != 0) {
        *file = f;
        *line = l;
        if (discriminator) *discriminator = d;
        found = 1;
        break;
      }
    }
  }

  // The function name: a linkage name from DWARF as it is; otherwise the
  // symbol table is asked, once per function.
  if (fn != nullptr && fn->is_linkage) {
    *function = fn->name;
    return found;
  }
  const char *fname = nullptr;
  // The symbol search works on the debug file's symbols, so it must be given that file's section.
  // Without a twin there is no symbol-table answer.
  vexa_section *in = debug_twin(state, section);
  vexa_symbol *sym = in ? vexa_elf_find_function(df->handle, df->symbols, in, offset, *file ? nullptr : file, &fname)
                        : nullptr;
  if (sym != nullptr && found == 0) found = 2;
  if (fn != nullptr) {
    // The symbol's name replaces the DWARF name only if both start at the same address: value 0x40
    // in a section at 0x1000 fits a first low address of 0x1040. A symbol that merely precedes the
    // address does not rename the function.
    if (sym != nullptr && sym->value + section_vma(state, section) == fn->ranges.first_low()) fn->name = sym->name;
    // Set even if the name was not replaced, so later hits on this function skip the symbol table.
    fn->is_linkage = true;
    *function = fn->name;
  } else {
    *function = fname;
  }
  return found;
}

// Each call climbs one level from the innermost inlined function found by the last address query.
// If f is inlined into g and g into h, the calls report g, then h, then return false.
bool vexa_dwarf_find_inliner_info(dwarf_lookup_state **slot, const char **file, const char **function,
                                  uint32_t *line) {
  dwarf_lookup_state *state = slot ? *slot : nullptr;
  if (state == nullptr) return false;
  dwarf_function *chain = state->inliner_chain;
  if (chain == nullptr || chain->caller == nullptr) return false;
  *file = chain->caller_file;
  *function = chain->caller->name;
  *line = static_cast<uint32_t>(chain->caller_line);
  // File and line are the call site kept in the inlined record, whereas the name is the caller's;
  // moving up only after reading them keeps the three in step.
  state->inliner_chain = chain->caller;
  return true;
}

// Returns the DWARF address minus the symbol's address for the first function found in both. A
// DWARF start of 0x1000 and a symbol at 0x401000 give -0x400000. Only units already read are
// searched, and 0 can mean either no difference or no match.
int64_t vexa_dwarf_find_symbol_bias(vexa_symbol **symbols, dwarf_lookup_state **slot) {
  dwarf_lookup_state *state = slot ? *slot : nullptr;
  if (state == nullptr || symbols == nullptr) return 0;
  std::unordered_map<std::string, vexa_symbol *> table;
  // emplace keeps the first symbol of a name; later ones with the same name are ignored.
  for (vexa_symbol **p = symbols; *p; ++p)
    if (((*p)->flags & SYM_FUNCTION) && (*p)->section && (*p)->name) table.emplace((*p)->name, *p);
  auto &units = state->main.units;
  for (size_t i = units.size(); i-- > 0;) {
    dwarf_unit *unit = units[i].get();
    if (!unit_load_lines(unit)) continue;
    for (size_t j = unit->functions.size(); j-- > 0;) {
      dwarf_function &f = unit->functions[j];
      if (f.name == nullptr || f.ranges.first_low() == 0) continue;
      auto it = table.find(f.name);
      if (it == table.end()) continue;
      // The unsigned difference may wrap; the conversion to a signed type turns it into the
      // negative bias.
      return static_cast<int64_t>(f.ranges.first_low() - (it->second->value + it->second->section->address));
    }
  }
  return 0;
}

// Names the function by the last candidate that starts at or before the offset. The strings handed
// back are the symbols' own and are not copied, so they live as long as the symbol array's names.
vexa_symbol *vexa_elf_find_function(vexa *handle, vexa_symbol **symbols, vexa_section *section, uint64_t offset,
                                    const char **file, const char **function) {
  if (symbols == nullptr || !vexa_is_elf(handle)) return nullptr;
  elf_file_data *elf = elf_tdata(handle);
  if (elf == nullptr) return nullptr;
  // The cache hangs off the ELF data and lives until the line lookup is released.
  if (elf->func_cache == nullptr) elf->func_cache = new elf_find_function_cache;
  elf_find_function_cache *cache = elf->func_cache;
  if (cache->source != symbols) {
    cache->source = symbols;
    cache->by_section.clear();
    const elf_backend_data *bed = elf_backend_of(handle);
    // A target may supply its own rule for which symbols count as functions and how long they are;
    // the generic one serves the others.
    auto extent = bed && bed->function_extent ? bed->function_extent : _vexa_elf_function_extent;
    // Tracks whether a file-name symbol came after some other symbol, which shows that the table
    // covers more than one source file.
    enum { nothing, symbol_seen, file_after_symbol } seen = nothing;
    const char *current_file = nullptr;
    uint32_t order = 0;
    for (vexa_symbol **p = symbols; *p; ++p, ++order) {
      vexa_symbol *s = *p;
      if (s->flags & SYM_FILE_NAME) {
        current_file = s->name;
        if (seen == symbol_seen) seen = file_after_symbol;
        continue;
      }
      // An assembler's local label (.L names: block labels, constant-pool entries)
      // marks a place inside a function, never a function of its own.
      const bool local_label = (s->flags & SYM_FUNCTION) == 0 && vexa_symbol_is_local_label(handle, s);
      if (s->section != nullptr && !local_label) {
        uint64_t start = 0;
        uint64_t size = extent(s, s->section, &start);
        // A size of 0 keeps the symbol out of the candidates.
        if (size != 0) {
          // Local symbols belong to the file symbol before them. A global one does so only while a
          // single file group has been seen: after a.c, local f, b.c, local g, global main, the
          // files are a.c for f, b.c for g and none for main.
          const char *f = current_file && ((s->flags & SYM_LOCAL) || seen != file_after_symbol) ? current_file : nullptr;
          cache->by_section[s->section].push_back({start, size, order, s, f});
        }
      }
      if (seen == nothing) seen = symbol_seen;
    }
    for (auto &entry : cache->by_section)
      std::sort(entry.second.begin(), entry.second.end(), [](const auto &a, const auto &b) {
        // The search takes the last entry of a given start, so the larger size is sorted later
        // and, for equal sizes, the symbol that comes first in the table. Of sizes 4 and 0x20 at
        // 0x10, the latter is chosen.
        if (a.start != b.start) return a.start < b.start;
        if (a.size != b.size) return a.size < b.size;
        return a.order > b.order;
      });
  }
  auto it = cache->by_section.find(section);
  if (it == cache->by_section.end()) return nullptr;
  const auto &list = it->second;
  // The candidate's end is not compared with the offset, so an offset in the gap after a function
  // still yields that function.
  auto pos = std::upper_bound(list.begin(), list.end(), offset,
                              [](uint64_t o, const elf_find_function_cache::candidate &c) { return o < c.start; });
  if (pos == list.begin()) return nullptr;
  const auto &best = *std::prev(pos);
  if (file) *file = best.file;
  if (function) *function = best.symbol->name;
  return best.symbol;
}

// ---- The ELF vector slots ----

bool vexa_elf_locate_source_line(vexa *handle, vexa_symbol **symbols, vexa_section *section, uint64_t offset,
                                 const char **file, const char **function, uint32_t *line,
                                 uint32_t *discriminator) {
  elf_file_data *elf = elf_tdata(handle);
  uint32_t unused = 0;
  // The lookups below can then write a discriminator without checking whether the caller wanted
  // one.
  if (discriminator == nullptr) discriminator = &unused;
  *discriminator = 0;
  if (elf == nullptr) return false;
  // Any nonzero result ends the search, including one where only the symbol table supplied the
  // name and the line stays 0.
  if (vexa_dwarf_find_nearest_line(handle, symbols, nullptr, section, offset, file, function, line, discriminator,
                                   dwarf_debug_sections, &elf->dwarf2) != 0)
    return true;
  if (vexa_dwarf1_find_nearest_line(handle, symbols, section, offset, file, function, line)) {
    // DWARF 1 may give a position without a function; the symbol table then adds the name and
    // leaves a file already found alone.
    if (*function == nullptr) vexa_elf_find_function(handle, symbols, section, offset, *file ? nullptr : file, function);
    return true;
  }
  bool found = false;
  // False from the stabs reader ends the query without the symbol-table fallback; having nothing
  // for this address is reported through found instead.
  if (!_vexa_stab_find_line(handle, symbols, section, offset, &found, file, function, line,
                            reinterpret_cast<void **>(&elf->stab_info)))
    return false;
  // A stabs hit with neither function nor line says too little, so the symbol table gets its turn.
  if (found && (*function != nullptr || *line != 0)) return true;
  if (symbols != nullptr && vexa_elf_find_function(handle, symbols, section, offset, file, function) != nullptr) {
    *line = 0;
    return true;
  }
  return false;
}

bool vexa_elf_locate_symbol_line(vexa *handle, vexa_symbol **symbols, vexa_symbol *symbol, const char **file,
                                 uint32_t *line) {
  elf_file_data *elf = elf_tdata(handle);
  if (elf == nullptr) return false;
  // The null section selects the symbol query, which in turn allows function and discriminator to
  // be null.
  return vexa_dwarf_find_nearest_line(handle, symbols, symbol, nullptr, 0, file, nullptr, line, nullptr,
                                      dwarf_debug_sections, &elf->dwarf2) != 0;
}

// Depends on the state left by the last address query on this handle, so it has to follow that
// query with no other lookup in between.
bool vexa_elf_locate_inline_caller(vexa *handle, const char **file, const char **function, uint32_t *line) {
  elf_file_data *elf = elf_tdata(handle);
  if (elf == nullptr) return false;
  return vexa_dwarf_find_inliner_info(&elf->dwarf2, file, function, line);
}

// Frees the lookup states and the function cache. Resetting func_cache to null makes a second call
// harmless and lets a later query build a new cache.
void vexa_elf_release_line_lookup(vexa *handle) {
  elf_file_data *elf = elf_tdata(handle);
  if (elf == nullptr) return;
  vexa_dwarf_release_lookup_state(handle, &elf->dwarf2);
  vexa_dwarf1_release(handle, &elf->dwarf1);
  delete elf->func_cache;
  elf->func_cache = nullptr;
}
