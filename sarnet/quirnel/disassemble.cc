// Disassembly of one object: the symbol list that names addresses, the
// printer record with quirnel's callbacks, the dynamic relocations, the
// ordering of symbols, the nearest-symbol search, and addresses printed as a
// value followed by <symbol+offset>.
#include "disassemble.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <opcodes/disasm.h>
#include <ostrum/alloc.h>
#include <sarnet/tool_helpers.h>
#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "output.h"
#include "quirnel.h"

namespace {

// The disassembly symbol list of the object being disassembled.
std::vector<vexa_symbol *> disasm_symbols;
const vexa_section *sorting_section = nullptr;

// The list is sorted once, without a preferred section. The order a section's
// listing sees differs from it only inside a run of equal addresses, where the
// symbols whose section bears the listed section's name come first (in the
// order of the sorted list) and the others follow (likewise). Instead of
// sorting the whole list again for every section, which makes an object of
// thousands of sections quadratic, the lookups walk that order through the
// buckets below, built once per object.
struct symbol_index {
  std::vector<uint64_t> address;  // of each entry of disasm_symbols
  std::vector<int32_t> name_id;   // id of each entry's section name
  std::unordered_map<std::string_view, int32_t> ids;
  // The lists below are held flat, each list a run of one array (the runs of
  // name id k from name_start[k] to name_start[k + 1]): one list per section
  // name and per section, each its own allocation, made an object of many
  // sections spend its time in the heap, building and freeing them.
  // Per section name: indexes into disasm_symbols, ascending, and the symbols.
  std::vector<uint32_t> name_start;
  std::vector<int32_t> by_name;
  std::vector<vexa_symbol *> by_name_symbols;
  // Per section: where its run of indexes of its symbols, ascending, lies in
  // by_section_runs (start and length).
  std::unordered_map<const vexa_section *, std::pair<uint32_t, uint32_t>> by_section;
  std::vector<int32_t> by_section_runs;
  // Per section name: symbols without a section or whose section belongs to
  // another file; a listed section's name still admits them.
  std::vector<uint32_t> foreign_start;
  std::vector<int32_t> foreign_by_name;
  int32_t name_count = 0;
  vexa *owner = nullptr;

  // The sorting section: its name id (-1 when no symbol has that name) and
  // the symbols the listing of that section may be named after (before the
  // printer's filter), ascending.
  int32_t current_name = -1;
  std::vector<int32_t> candidates;
};
symbol_index sym_index;

// A run of indexes of one of the flat lists.
using index_run = std::span<const int32_t>;

index_run run_of(const std::vector<int32_t> &flat, const std::vector<uint32_t> &start, int32_t id) {
  if (id < 0) return {};
  const auto k = static_cast<size_t>(id);
  return index_run(flat.data() + start[k], start[k + 1] - start[k]);
}

index_run name_bucket(int32_t id) { return run_of(sym_index.by_name, sym_index.name_start, id); }

// Target vectors copied for -EB/-EL. A handle keeps pointing at its copy until
// it is closed, so the copies stay until the run ends.
std::vector<std::unique_ptr<vexa_target>> endian_override_vectors;

const char *section_name_of(const vexa_section *section) {
  return section && section->name ? section->name : "";
}

bool begins_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool is_file_symbol(const vexa_symbol *symbol) {
  if (symbol->flags & SYM_FILE_NAME) return true;
  const char *name = symbol->name ? symbol->name : "";
  size_t length = strlen(name);
  return length > 2 && name[length - 2] == '.' && (name[length - 1] == 'o' || name[length - 1] == 'a');
}

bool is_compiler_marker(const char *name) {
  return name && (strstr(name, "gnu_compiled") || strstr(name, "gcc2_compiled"));
}

bool owned_by_elf(const vexa_symbol *symbol) { return symbol->owner && vexa_is_elf(symbol->owner); }

// A symbol labels code only when it names a place: not empty, not a debugging
// or section symbol (the PLT and GOT section symbols excepted), and neither
// undefined nor common.
bool keeps_for_disassembly(const vexa_symbol *symbol) {
  if (!symbol || !symbol->name || symbol->name[0] == '\0' || !symbol->section) return false;
  if ((symbol->flags & (SYM_DEBUG_INFO | SYM_SECTION)) && !begins_with(symbol->name, ".plt") &&
      strcmp(symbol->name, ".got") != 0)
    return false;
  if (vexa_is_und_section(symbol->section)) return false;
  if (symbol->section->flags & COMMON_SYMBOLS) return false;
  return true;
}

int32_t name_id_of(const vexa_section *section, bool create) {
  std::string_view name = section_name_of(section);
  auto found = sym_index.ids.find(name);
  if (found != sym_index.ids.end()) return found->second;
  if (!create) return -1;
  const int32_t id = sym_index.name_count++;
  sym_index.ids.emplace(name, id);
  return id;
}

// Sorts the list once (no section preferred, equal symbols in table order)
// and fills the buckets.
void index_symbol_list(vexa *handle) {
  sorting_section = nullptr;
  {
    // The address decides almost every comparison: it is worked out once per
    // symbol instead of twice per comparison, and the full ordering is asked
    // only between equal addresses.
    // The rest of the ordering (no section preferred) is worked out once
    // per symbol too: in a relocatable object every section starts at
    // 0, so most symbols share an address and the tests on flags and names
    // (two substring searches a symbol) decided nearly every comparison
    // through the records and their names all over memory.
    struct keyed {
      uint64_t address;
      uint64_t size;     // the ELF symbol size, for `elf` symbols
      const char *name;  // never null
      vexa_symbol *symbol;
      // The comparator's tests in its order, the first in the highest bit,
      // each set when it puts the symbol later.
      uint32_t rank;
      bool elf, dot;
    };
    std::vector<keyed> keys(disasm_symbols.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      vexa_symbol *symbol = disasm_symbols[i];
      const char *name = symbol->name ? symbol->name : "";
      const vexa_symbol_flags f = symbol->flags;
      const bool tests[] = {is_compiler_marker(name),      is_file_symbol(symbol),      (f & SYM_DEBUG_INFO) != 0,
                            (f & SYM_SECTION) != 0,        (f & SYM_FUNCTION) == 0,     (f & SYM_DATA_OBJECT) == 0,
                            (f & SYM_LOCAL) != 0,          (f & SYM_GLOBAL) == 0};
      uint32_t rank = 0;
      for (bool later : tests) rank = (rank << 1) | (later ? 1u : 0u);
      const bool elf = owned_by_elf(symbol);
      keys[i] = {disasm_symbol_address(symbol), elf ? disasm_elf_symbol_size(symbol) : 0, name, symbol, rank, elf,
                 name[0] == '.'};
    }
    // Equal addresses: compiler markers, file symbols, debugging and section
    // symbols go later; functions, data objects, globals first; then the
    // larger ELF size, names without a leading dot, the name's bytes.
    std::stable_sort(keys.begin(), keys.end(), [](const keyed &a, const keyed &b) {
      if (a.address != b.address) return a.address < b.address;
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.elf && b.elf && a.size != b.size) return a.size > b.size;
      if (a.dot != b.dot) return b.dot;
      return strcmp(a.name, b.name) < 0;
    });
    for (size_t i = 0; i < keys.size(); ++i) disasm_symbols[i] = keys[i].symbol;
  }
  sym_index = symbol_index{};
  sym_index.owner = handle;
  size_t count = disasm_symbols.size();
  sym_index.address.resize(count);
  sym_index.name_id.resize(count);
  // One pass counts the lists' lengths, the next fills each list's run in
  // index order, so every list stays ascending as when it was appended to.
  std::vector<uint32_t> named, foreign;
  size_t own = 0;
  for (size_t i = 0; i < count; ++i) {
    vexa_symbol *symbol = disasm_symbols[i];
    sym_index.address[i] = disasm_symbol_address(symbol);
    const int32_t id = name_id_of(symbol->section, true);
    sym_index.name_id[i] = id;
    if (static_cast<size_t>(id) >= named.size()) {
      named.resize(static_cast<size_t>(id) + 1, 0);
      foreign.resize(static_cast<size_t>(id) + 1, 0);
    }
    ++named[static_cast<size_t>(id)];
    if (symbol->section && symbol->section->owner == handle) {
      ++sym_index.by_section[symbol->section].second;
      ++own;
    } else {
      ++foreign[static_cast<size_t>(id)];
    }
  }
  const auto names = static_cast<size_t>(sym_index.name_count);
  named.resize(names, 0);
  foreign.resize(names, 0);
  sym_index.name_start.assign(names + 1, 0);
  sym_index.foreign_start.assign(names + 1, 0);
  for (size_t k = 0; k < names; ++k) {
    sym_index.name_start[k + 1] = sym_index.name_start[k] + named[k];
    sym_index.foreign_start[k + 1] = sym_index.foreign_start[k] + foreign[k];
  }
  uint32_t at_run = 0;
  for (auto &entry : sym_index.by_section) {
    entry.second.first = at_run;
    at_run += entry.second.second;
    entry.second.second = 0;
  }
  sym_index.by_name.resize(count);
  sym_index.by_name_symbols.resize(count);
  sym_index.by_section_runs.resize(own);
  sym_index.foreign_by_name.resize(count - own);
  // From here the counts are where the next entry of each list goes.
  for (size_t k = 0; k < names; ++k) {
    named[k] = sym_index.name_start[k];
    foreign[k] = sym_index.foreign_start[k];
  }
  for (size_t i = 0; i < count; ++i) {
    vexa_symbol *symbol = disasm_symbols[i];
    const auto at = static_cast<int32_t>(i);
    const auto id = static_cast<size_t>(sym_index.name_id[i]);
    const uint32_t slot = named[id]++;
    sym_index.by_name[slot] = at;
    sym_index.by_name_symbols[slot] = symbol;
    if (symbol->section && symbol->section->owner == handle) {
      std::pair<uint32_t, uint32_t> &run = sym_index.by_section[symbol->section];
      sym_index.by_section_runs[run.first + run.second++] = at;
    } else {
      sym_index.foreign_by_name[foreign[id]++] = at;
    }
  }
}

void build_symbol_list() {
  object_state &obj = current_object;
  vexa_symbol **source = obj.symbol_count > 0 ? obj.symbols : obj.dynamic_symbols;
  int32_t count = obj.symbol_count > 0 ? obj.symbol_count : obj.dynamic_symbol_count;
  disasm_symbols.clear();
  disasm_symbols.reserve(static_cast<size_t>(std::max(count, 0)) + static_cast<size_t>(std::max(obj.synthetic_count, 0)));
  for (int32_t i = 0; i < count && source; ++i)
    if (keeps_for_disassembly(source[i])) disasm_symbols.push_back(source[i]);
  for (int32_t i = 0; i < obj.synthetic_count && obj.synthetic_symbols; ++i)
    disasm_symbols.push_back(&obj.synthetic_symbols[i]);
}

// Step 7 of the search: in an executable, an address that a dynamic relocation
// patches is better named by the relocation's symbol.
vexa_symbol *dynamic_reloc_symbol(const dumper_disasm_context *context, uint64_t address) {
  vexa_reloc **relocs = context->dynamic_relocs;
  int32_t count = context->dynamic_reloc_count;
  if (!relocs || count <= 0) return nullptr;
  if (relocs[0]->site > address || relocs[count - 1]->site < address) return nullptr;
  int32_t low = 0, high = count;
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    uint64_t site = relocs[middle]->site;
    if (site < address) {
      low = middle + 1;
    } else if (site > address) {
      high = middle;
    } else {
      while (middle > 0 && relocs[middle - 1]->site == address) --middle;
      for (; middle < count && relocs[middle]->site == address; ++middle) {
        vexa_symbol **slot = relocs[middle]->symbol_ref;
        if (slot && *slot && !((*slot)->section && vexa_is_abs_section((*slot)->section))) return *slot;
      }
      return nullptr;
    }
  }
  return nullptr;
}

uint32_t file_offset_at(const vexa_section *section, uint64_t address) {
  // Printed as a 32-bit value, as this column always has been.
  return static_cast<uint32_t>(static_cast<uint64_t>(section->file_position) + (address - section->address));
}

}  // namespace

dumper_disasm_context *disasm_context_of(disasm_info *info) {
  return static_cast<dumper_disasm_context *>(info->caller_data);
}

void set_sorting_section(const vexa_section *section) {
  sorting_section = section;
  sym_index.current_name = section ? name_id_of(section, false) : -1;
  sym_index.candidates.clear();
  if (!section || sym_index.current_name < 0) return;
  const index_run foreign = run_of(sym_index.foreign_by_name, sym_index.foreign_start, sym_index.current_name);
  if (section->owner == sym_index.owner) {
    // This section's own symbols and the same-named ones of no file or of
    // another file: any other section of this file is refused.
    auto own = sym_index.by_section.find(section);
    const index_run mine = own != sym_index.by_section.end()
                               ? index_run(sym_index.by_section_runs.data() + own->second.first, own->second.second)
                               : index_run();
    sym_index.candidates.resize(mine.size() + foreign.size());
    std::merge(mine.begin(), mine.end(), foreign.begin(), foreign.end(), sym_index.candidates.begin());
  } else {
    // A section of another file: only symbols of its own file are refused.
    for (int32_t i : name_bucket(sym_index.current_name)) {
      const vexa_section *own = disasm_symbols[static_cast<size_t>(i)]->section;
      if (!own || own == section || own->owner != section->owner) sym_index.candidates.push_back(i);
    }
  }
}

disasm_name_run sorting_section_symbols() {
  if (sym_index.current_name < 0) return disasm_name_run{};
  auto id = static_cast<size_t>(sym_index.current_name);
  const uint32_t start = sym_index.name_start[id];
  return disasm_name_run{sym_index.by_name_symbols.data() + start, sym_index.by_name.data() + start,
                         static_cast<int64_t>(sym_index.name_start[id + 1] - start)};
}

uint64_t disasm_elf_symbol_size(const vexa_symbol *symbol) {
  if (!owned_by_elf(symbol) || (symbol->flags & (SYM_SECTION | SYM_SYNTHETIC))) return 0;
  return reinterpret_cast<const vexa_elf_symbol *>(symbol)->internal.st_size;
}

uint64_t disasm_symbol_address(const vexa_symbol *symbol) {
  return (symbol->section ? symbol->section->address : 0) + symbol->value;
}

void growing_text_buffer_init(growing_text_buffer *text, uint64_t size) {
  text->buffer = static_cast<char *>(ostrum_alloc(size));
  text->size = size;
  text->used = 0;
  text->buffer[0] = '\0';
}

void growing_text_buffer_reset(growing_text_buffer *text) {
  text->used = 0;
  text->buffer[0] = '\0';
}

void growing_text_buffer_free(growing_text_buffer *text) {
  free(text->buffer);
  *text = growing_text_buffer{};
}

namespace {

// One run of equal addresses of the sorted list, [begin, end), seen in the
// sorting section's order: first the symbols of the sorting section's name,
// then the others.
struct address_run {
  int32_t begin;
  int32_t end;
};

address_run run_at(int32_t index) {
  const std::vector<uint64_t> &at = sym_index.address;
  const auto here = at.begin() + index;
  const uint64_t address = *here;
  // Runs are mostly one symbol long: searched outwards from the index.
  auto same = [address](uint64_t a) { return a == address; };
  auto first = gallop_partition_point(std::make_reverse_iterator(here), at.rend(), same).base();
  auto last = gallop_partition_point(here, at.end(), same);
  return address_run{static_cast<int32_t>(first - at.begin()), static_cast<int32_t>(last - at.begin())};
}

// The first position of the sorted `values` where `before` stops holding,
// searched outwards from where the previous search with the same `hint`
// ended: a listing asks about addresses near each other, so most searches
// take a few steps within a few cache lines.
template <typename Values, typename Before>
size_t search_near(const Values &values, size_t *hint, Before before) {
  using T = typename Values::value_type;
  const size_t from = std::min(*hint, values.size());
  size_t found;
  if (from == 0 || before(values[from - 1])) {
    found = static_cast<size_t>(gallop_partition_point(values.begin() + static_cast<std::ptrdiff_t>(from), values.end(),
                                                       before) - values.begin());
  } else {
    auto reversed = gallop_partition_point(std::make_reverse_iterator(values.begin() + static_cast<std::ptrdiff_t>(from)),
                                           values.rend(), [&before](const T &v) { return !before(v); });
    found = static_cast<size_t>(reversed.base() - values.begin());
  }
  *hint = found;
  return found;
}

size_t above_hint = 0, candidate_hint = 0, named_hint = 0;

// Visits the run's symbols in the sorting section's order until `visit`
// answers true; answers the index it stopped at, or -1.
template <typename Visit>
int32_t visit_run(address_run run, Visit visit) {
  const index_run named = name_bucket(sym_index.current_name);
  const int32_t begin = run.begin, end = run.end;
  auto from = named.begin() + static_cast<std::ptrdiff_t>(
                                  search_near(named, &named_hint, [begin](int32_t i) { return i < begin; }));
  auto to = gallop_partition_point(from, named.end(), [end](int32_t i) { return i < end; });
  for (auto it = from; it != to; ++it)
    if (visit(*it)) return *it;
  if (to - from == run.end - run.begin) return -1;
  for (int32_t i = run.begin; i < run.end; ++i)
    if (sym_index.name_id[static_cast<size_t>(i)] != sym_index.current_name && visit(i)) return i;
  return -1;
}

// The first symbol of a run in the sorting section's order.
int32_t first_of_run(address_run run) {
  return visit_run(run, [](int32_t) { return true; });
}

}  // namespace

vexa_symbol *nearest_symbol_for_address(uint64_t address, disasm_info *info, int64_t *place) {
  auto count = static_cast<int64_t>(disasm_symbols.size());
  if (count <= 0 || info->sorted_symbols != disasm_symbols.data()) return nullptr;
  dumper_disasm_context *context = disasm_context_of(info);
  vexa *handle = context->handle;
  const vexa_section *section = info->current_section;
  if (section != sorting_section) set_sorting_section(section);
  const std::vector<uint64_t> &at = sym_index.address;
  const std::vector<int32_t> &candidates = sym_index.candidates;
  auto symbol_at = [](int32_t i) { return disasm_symbols[static_cast<size_t>(i)]; };
  auto filter = [info, &symbol_at](int32_t i) { return info->symbol_acceptable(symbol_at(i), info); };

  // The run of the highest address at or below the address; without one, the
  // first run, of which the search examines only its first symbol.
  auto above = static_cast<int32_t>(search_near(at, &above_hint, [address](uint64_t a) { return a <= address; }));
  const bool none_below = above == 0;
  const address_run run = run_at(none_below ? 0 : above - 1);
  const int32_t found = first_of_run(run);

  // Symbols acceptable with the section test are the candidates the printer's
  // filter lets through; among a run's symbols they come first, in index order.
  auto first_candidate_from = [&](int32_t from, int32_t to) -> int32_t {
    auto first = search_near(candidates, &candidate_hint, [from](int32_t i) { return i < from; });
    for (auto it = candidates.begin() + static_cast<std::ptrdiff_t>(first); it != candidates.end() && *it < to; ++it)
      if (filter(*it)) return *it;
    return -1;
  };
  auto candidate = [&](int32_t i) {
    return std::binary_search(candidates.begin(), candidates.end(), i) && filter(i);
  };

  int32_t hit = none_below ? (candidate(found) ? found : -1) : first_candidate_from(run.begin, run.end);
  if (hit >= 0) {
    if (place) *place = hit;
    return symbol_at(hit);
  }

  bool want_section = context->require_section != 0;
  if (!want_section && (handle->file_flags & HAS_RELOC) && section) {
    uint32_t opb = info->unit_octets ? info->unit_octets : 1;
    want_section = address >= section->address && address - section->address < section->size / opb;
  }
  auto acceptable_now = [&](int32_t i) { return want_section ? candidate(i) : filter(i); };

  int32_t chosen = -1;
  if (acceptable_now(found)) {
    chosen = found;
  } else {
    // Backwards: the latest address at or before the run with an acceptable
    // symbol, and the earliest acceptable symbol there. Without a symbol at or
    // below the address only the first symbol was examined, and it failed.
    if (!none_below) {
      if (want_section) {
        // The run itself has no candidate the filter accepts (seen above).
        auto it = std::lower_bound(candidates.begin(), candidates.end(), run.begin);
        while (it != candidates.begin()) {
          --it;
          if (chosen >= 0 && at[static_cast<size_t>(*it)] != at[static_cast<size_t>(chosen)]) break;
          if (filter(*it)) chosen = *it;
        }
      } else {
        address_run r = run;
        for (;;) {
          chosen = visit_run(r, filter);
          if (chosen >= 0 || r.begin == 0) break;
          r = run_at(r.begin - 1);
        }
      }
    }
    // Forwards: the first acceptable symbol after the run (after the first
    // symbol when nothing lies at or below the address: it was refused).
    if (chosen < 0) {
      int32_t from = none_below ? 0 : run.end;
      if (want_section) {
        chosen = first_candidate_from(from, static_cast<int32_t>(count));
      } else {
        for (int32_t next = from; chosen < 0 && next < count;) {
          address_run r = run_at(next);
          chosen = visit_run(r, filter);
          next = r.end;
        }
      }
    }
    if (chosen < 0) return nullptr;
  }

  vexa_symbol *symbol = symbol_at(chosen);
  if (!want_section && symbol->value != address && !(symbol->flags & SYM_SYNTHETIC)) {
    if (vexa_symbol *patched = dynamic_reloc_symbol(context, address)) {
      if (place) *place = chosen;
      return patched;
    }
  }
  if (place) *place = chosen;
  return symbol;
}

int dumper_symbol_at_address(uint64_t address, disasm_info *info) {
  vexa_symbol *symbol = nearest_symbol_for_address(address, info, nullptr);
  return symbol && disasm_symbol_address(symbol) == address ? 1 : 0;
}

void dumper_print_address_callback(uint64_t address, disasm_info *info) {
  print_disasm_address(address, info, !settings.prefix_addresses);
}

void print_hex_value(uint64_t value, disasm_info *info, bool skip_zeros) {
  char text[VEXA_ADDRESS_TEXT_SIZE + 1];
  dumper_disasm_context *context = disasm_context_of(info);
  *put_address(text, value, context->address_digits) = '\0';
  const char *shown = text;
  if (skip_zeros) {
    while (shown[0] == '0' && shown[1] != '\0') ++shown;
  }
  info->print_fn(info->print_sink, "%s", shown);
}

void print_address_with_symbol(vexa *handle, vexa_section *section, vexa_symbol *symbol, uint64_t address,
                               disasm_info *info, bool skip_zeros) {
  if (!settings.no_addresses) {
    print_hex_value(address, info, skip_zeros);
    info->print_fn(info->print_sink, " ");
  }
  if (!symbol) {
    info->print_fn(info->print_sink, "<%s", printable_text(section_name_of(section)));
    uint64_t base = section ? section->address : 0;
    if (address < base) {
      info->print_fn(info->print_sink, "-0x");
      print_hex_value(base - address, info, true);
    } else if (address > base) {
      info->print_fn(info->print_sink, "+0x");
      print_hex_value(address - base, info, true);
    }
    info->print_fn(info->print_sink, ">");
  } else {
    info->print_fn(info->print_sink, "<");
    print_symbol_name(handle, info, symbol);
    uint64_t at = disasm_symbol_address(symbol);
    bool undefined = symbol->section && vexa_is_und_section(symbol->section);
    if (at == address) {
      // exactly at the symbol
    } else if (undefined && (handle->file_flags & (EXEC_P | DYNAMIC))) {
      // An undefined symbol of a linked file has no value to count from.
    } else if (at > address) {
      info->print_fn(info->print_sink, "-0x");
      print_hex_value(at - address, info, true);
    } else {
      info->print_fn(info->print_sink, "+0x");
      print_hex_value(address - at, info, true);
    }
    info->print_fn(info->print_sink, ">");
  }
  if (settings.file_offsets && section)
    info->print_fn(info->print_sink, " (File Offset: 0x%" PRIx32 ")", file_offset_at(section, address));
}

void print_disasm_address(uint64_t address, disasm_info *info, bool skip_zeros) {
  dumper_disasm_context *context = disasm_context_of(info);
  if (info->sorted_count <= 0) {
    if (settings.no_addresses) return;
    info->print_fn(info->print_sink, "0x");
    print_hex_value(address, info, skip_zeros);
    if (settings.file_offsets && info->current_section)
      info->print_fn(info->print_sink, " (File Offset: 0x%" PRIx32 ")", file_offset_at(info->current_section, address));
    return;
  }
  print_address_with_symbol(context->handle, info->current_section,
                            nearest_symbol_for_address(address, info, nullptr), address, info, skip_zeros);
}

void disassemble_object(vexa *handle) {
  reset_source_lines();

  build_symbol_list();

  dumper_disasm_context context{};
  context.handle = handle;
  context.requested_symbol = settings.disassemble_symbol;

  disasm_info info;
  disasm_info_init(&info, stdout, print_to_stream);
  info.caller_data = &context;
  info.print_address = dumper_print_address_callback;
  info.symbol_at_address = dumper_symbol_at_address;

  if (settings.machine) {
    const vexa_arch_info *record = vexa_arch_lookup_by_name(settings.machine);
    if (!record) tool_fatal("can't use supplied machine %s", settings.machine);
    vexa_assign_arch_info(handle, record);
  }
  // The width of an address comes from the architecture: a file without
  // one of its own (raw binary, the hex formats) takes the one -m names.
  context.address_digits = address_digits(handle);

  if (settings.endian != VEXA_ENDIAN_NONE) {
    auto copy = std::make_unique<vexa_target>(*handle->target);
    copy->data_endian = static_cast<uint32_t>(settings.endian);
    handle->target = copy.get();
    endian_override_vectors.push_back(std::move(copy));
  }

  uint32_t data_endian = handle->target->data_endian;
  context.printer = disasm_for_architecture(vexa_arch_of(handle), data_endian == VEXA_ENDIAN_BIG,
                                            vexa_mach_of(handle), handle);
  if (!context.printer) {
    // One line, naming the object: the message ends where the next begins.
    const std::string file = printable_text(message_name_of(handle));
    tool_nonfatal("%s: can't disassemble for architecture %s", file.c_str(),
                  vexa_arch_mach_display_name(vexa_arch_of(handle), 0));
    settings.exit_status = 1;
    disasm_symbols.clear();
    return;
  }

  info.object_flavour = handle->target->file_flavour;
  info.arch_code = vexa_arch_of(handle);
  info.machine = vexa_mach_of(handle);
  info.option_text = settings.disassembler_options;
  info.unit_octets = vexa_section_octets_per_byte(handle, nullptr);
  if (info.unit_octets == 0) info.unit_octets = 1;
  info.zero_run_threshold = 8;
  info.zero_run_tail = 3;
  info.wants_relocations = 0;
  if (data_endian == VEXA_ENDIAN_BIG || data_endian == VEXA_ENDIAN_LITTLE) {
    uint32_t order = data_endian == VEXA_ENDIAN_BIG ? DISASM_ORDER_BIG : DISASM_ORDER_LITTLE;
    info.data_order = info.code_order = info.display_order = order;
  } else {
    info.data_order = info.code_order = DISASM_ORDER_UNKNOWN;
  }
  if (info.object_flavour == DISASM_FLAVOUR_ELF) {
    if (const elf_file_data *elf = elf_tdata(handle)) info.owner_elf_class = elf->header.e_ident[EI_CLASS];
  }

  disasm_prepare_target(&info);

  vexa_reloc **dynamic_relocs = nullptr;
  int32_t size = handle->target->dynamic_reloc_bytes(handle);
  if (size < 0) {
    if (settings.dynamic_relocs) fatal_library_error(message_name_of(handle));
  } else if (size > 0) {
    dynamic_relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(size)));
    int32_t count = handle->target->read_dynamic_relocs(handle, dynamic_relocs, current_object.dynamic_symbols);
    if (count < 0) {
      free(dynamic_relocs);
      fatal_library_error(message_name_of(handle));
    }
    if (count > 0) qsort(dynamic_relocs, static_cast<size_t>(count), sizeof(vexa_reloc *), compare_relocs_by_address);
    context.dynamic_relocs = dynamic_relocs;
    context.dynamic_reloc_count = count;
  }

  index_symbol_list(handle);
  info.sorted_symbols = disasm_symbols.data();
  info.sorted_count = static_cast<int32_t>(disasm_symbols.size());

  vexa_map_over_sections(handle, disassemble_section, &info);

  free(dynamic_relocs);
  disasm_symbols.clear();
  disasm_symbols.shrink_to_fit();
  sym_index = symbol_index{};
  sorting_section = nullptr;
  disasm_release_target(&info);
}
