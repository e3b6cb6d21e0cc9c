// The first DWARF version: a .debug section of DIEs with 2-byte attribute
// codes and a .line section of fixed 10-byte entries. The ELF nearest-line
// slot falls back to it when DWARF 2 to 5 has no answer. Addresses are 32-bit.
// Nothing is reported: a malformed item only answers "not found".
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/handle.h>
#include <vexa/reloc-contents.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "dwarf-internal.h"

using namespace dwarf_internal;

namespace {

// One parsed DIE. Attributes it lacks stay zero or null, so a sibling of 0 means none was given.
// The name points into the parsed bytes and lives only as long as they do.
struct dwarf1_die {
  uint32_t length;
  uint16_t tag;
  uint32_t sibling;
  uint32_t low;
  uint32_t high;
  bool has_stmt_list;
  uint32_t stmt_list;
  const char *name;
};

struct dwarf1_line {
  uint32_t address;
  uint32_t line;
};

struct dwarf1_function {
  const char *name;
  uint32_t low;
  uint32_t high;
};

// A unit is made from its DIE alone. Its lines and functions are read on the first lookup that
// falls inside its range, and the ids in both indexes are positions in the vectors.
struct dwarf1_unit {
  const char *name;
  uint32_t low;
  uint32_t high;
  bool has_stmt_list;
  uint32_t stmt_list;
  const uint8_t *first_child;  // none without children
  bool lines_read;
  std::vector<dwarf1_line> lines;
  static_interval_tree line_index;  // entry i covers [address i, address i+1)
  bool functions_read;
  std::vector<dwarf1_function> functions;  // oldest first
  static_interval_tree function_index;
};

}  // namespace

// Lookup state of one handle, built on the first query and kept in its ELF data. It owns the
// section bytes that unit and function names point into.
struct dwarf1_debug {
  vexa *handle = nullptr;
  vexa_symbol **symbols = nullptr;
  std::vector<std::unique_ptr<dwarf1_unit>> units;  // oldest first
  growing_interval_index unit_index;
  std::unique_ptr<uint8_t[]> debug;
  uint64_t debug_size = 0;
  std::unique_ptr<uint8_t[]> line;
  uint64_t line_size = 0;
  bool line_tried = false;
  // Offset in .debug of the first DIE not yet walked. It only grows, so each query resumes where
  // the last one stopped.
  uint64_t next_die = 0;
  bool usable = false;
};

namespace {

uint64_t read_n(const vexa *handle, const uint8_t *p, unsigned n) { return get_n(handle, p, n); }

// Reads a whole section relocated; null when absent or unreadable.
std::unique_ptr<uint8_t[]> read_relocated(vexa *handle, vexa_symbol **symbols, const char *name, uint64_t *size) {
  vexa_section *section = vexa_find_section_named(handle, name);
  if (section == nullptr) return nullptr;
  *size = section->raw_size ? section->raw_size : section->size;
  uint8_t *data = vexa_relocated_contents_standalone(handle, section, nullptr, symbols);
  if (data == nullptr) return nullptr;
  // The library's buffer is heap memory; keep it under our own owner.
  std::unique_ptr<uint8_t[]> owned(new (std::nothrow) uint8_t[*size + 1]);
  // A failed allocation skips the copy but still reaches the free below, and the caller sees null.
  if (owned) {
    std::memcpy(owned.get(), data, *size);
    owned[*size] = 0;
  }
  free(data);
  return owned;
}

}  // namespace

// Fills the DIE from its attribute list, never reading past its stated length. False means the
// length is zero or overruns the data, or a block does. Padding returns true with tag 0, so a walk
// can still step over it by its length.
bool _vexa_dwarf1_parse_die(vexa *handle, dwarf1_die *die, const uint8_t *p, const uint8_t *end) {
  *die = dwarf1_die{};
  if (p > end || end - p < 4) return false;
  die->length = static_cast<uint32_t>(read_n(handle, p, 4));
  if (die->length == 0 || die->length > static_cast<uint64_t>(end - p)) return false;
  const uint8_t *die_end = p + die->length;
  if (die->length < 6) return true;  // padding
  p += 4;
  die->tag = static_cast<uint16_t>(read_n(handle, p, 2));
  p += 2;
  while (die_end - p >= 2) {
    uint16_t code = static_cast<uint16_t>(read_n(handle, p, 2));
    p += 2;
    // The low four bits of the code give the form, and so the size of the value. Code 0x0111 has
    // form 1, which takes 4 bytes and here sets the low address.
    switch (code & 0xf) {
      case 1:  // address
      case 2:  // reference
      case 6:  // data4
        if (die_end - p >= 4) {
          uint32_t v = static_cast<uint32_t>(read_n(handle, p, 4));
          if (code == 0x0012) die->sibling = v;
          if (code == 0x0106) {
            die->stmt_list = v;
            die->has_stmt_list = true;
          }
          if (code == 0x0111) die->low = v;
          if (code == 0x0121) die->high = v;
        }
        // A cut-off value moves to the end of the DIE, which stops the loop but keeps the
        // attributes already read.
        p = die_end - p >= 4 ? p + 4 : die_end;
        break;
      case 5:
        p = die_end - p >= 2 ? p + 2 : die_end;
        break;
      case 7:
        p = die_end - p >= 8 ? p + 8 : die_end;
        break;
      case 3:
      case 4: {
        unsigned n = (code & 0xf) == 3 ? 2 : 4;
        if (die_end - p < n) return false;
        uint64_t length = read_n(handle, p, n);
        p += n;
        // The length is checked against the bytes left before the pointer moves, so a huge block
        // cannot carry it past the DIE.
        if (length > static_cast<uint64_t>(die_end - p)) return false;
        p += length;
        break;
      }
      case 8: {
        const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(die_end - p)));
        if (code == 0x0038) die->name = reinterpret_cast<const char *>(p);
        p = nul ? nul + 1 : die_end;
        if (nul == nullptr && code == 0x0038) die->name = nullptr;  // unterminated: not a name
        break;
      }
      default:
        break;
    }
  }
  return true;
}

namespace {

bool is_function_tag(uint16_t tag) { return tag == 0x0003 || tag == 0x0006 || tag == 0x0014 || tag == 0x001d; }

// Answers from one unit, with the high address exclusive. A unit without a .line offset answers
// nothing, not even a function name.
bool unit_find(dwarf1_debug *state, dwarf1_unit *unit, uint32_t address, const char **file, const char **function,
               uint32_t *line) {
  if (!(unit->low <= address && address < unit->high) || !unit->has_stmt_list) return false;
  vexa *handle = state->handle;
  if (!unit->lines_read) {
    // Units share the .line bytes, and the flag makes a missing section cost only one attempt.
    if (!state->line_tried) {
      state->line_tried = true;
      state->line = read_relocated(handle, state->symbols, ".line", &state->line_size);
    }
    if (!state->line) return false;
    unit->lines_read = true;
    uint64_t at = unit->stmt_list;
    // The offset is compared first so that the subtraction cannot wrap. Eight bytes are needed for
    // the length and base address.
    if (at <= state->line_size && state->line_size - at >= 8) {
      const uint8_t *p = state->line.get() + at;
      uint32_t length = static_cast<uint32_t>(read_n(handle, p, 4));
      uint32_t base = static_cast<uint32_t>(read_n(handle, p + 4, 4));
      // The length includes the 8-byte header, so 28 gives (28 - 8) / 10 = 2 entries. The count is
      // then capped by what the section can hold, which also bounds the reserve.
      uint64_t count = length >= 8 ? (length - 8) / 10 : 0;
      uint64_t room = (state->line_size - at - 8) / 10;
      count = std::min(count, room);
      p += 8;
      unit->lines.reserve(count);
      for (uint64_t i = 0; i < count; ++i, p += 10)
        unit->lines.push_back({static_cast<uint32_t>(base + read_n(handle, p + 6, 4)),
                               static_cast<uint32_t>(read_n(handle, p, 4))});
    }
    // An entry ends where the next begins. With addresses 0x10, 0x10, 0x18, the first is empty and
    // gets no span, the second covers 0x10 to 0x17, and the last only closes it.
    std::vector<stab_interval> spans;
    for (size_t i = 0; i + 1 < unit->lines.size(); ++i)
      if (unit->lines[i].address < unit->lines[i + 1].address)
        spans.push_back({unit->lines[i].address, unit->lines[i + 1].address, static_cast<uint32_t>(i)});
    unit->line_index.build(std::move(spans));
  }
  if (!unit->functions_read) {
    unit->functions_read = true;
    const uint8_t *start = state->debug.get();
    const uint8_t *end = start + state->debug_size;
    const uint8_t *p = unit->first_child;
    // Follows sibling offsets, which count from the start of .debug, so functions nested inside
    // another child are not visited.
    while (p != nullptr && p < end) {
      dwarf1_die die;
      if (!_vexa_dwarf1_parse_die(handle, &die, p, end)) return false;
      if (is_function_tag(die.tag)) unit->functions.push_back({die.name, die.low, die.high});
      // A sibling that does not move forward would walk in circles.
      if (die.sibling == 0 || die.sibling >= state->debug_size || start + die.sibling <= p) break;
      p = start + die.sibling;
    }
    // Functions with an empty range stay in the vector but get no span, so ids still match
    // positions.
    std::vector<stab_interval> spans;
    for (size_t i = 0; i < unit->functions.size(); ++i)
      if (unit->functions[i].low < unit->functions[i].high)
        spans.push_back({unit->functions[i].low, unit->functions[i].high, static_cast<uint32_t>(i)});
    unit->function_index.build(std::move(spans));
  }
  bool found = false;
  uint32_t best = UINT32_MAX;
  // Spans can overlap when addresses step backwards; the earliest entry then wins.
  unit->line_index.stab(address, [&](const stab_interval &s) { best = std::min(best, s.id); });
  if (best != UINT32_MAX) {
    *file = unit->name;
    *line = unit->lines[best].line;
    found = true;
  }
  int64_t newest = -1;
  // Among overlapping functions the one read last wins.
  unit->function_index.stab(address, [&](const stab_interval &s) { newest = std::max<int64_t>(newest, s.id); });
  if (newest >= 0) {
    *function = unit->functions[static_cast<size_t>(newest)].name;
    found = true;
  }
  // Either half is enough: a line without a function leaves the function null, and the reverse
  // leaves file and line unset.
  return found;
}

}  // namespace

// Looks first among the units already found, then walks further through .debug until a unit covers
// the address. The symbols of the first call are kept for later section reads.
bool vexa_dwarf1_find_nearest_line(vexa *handle, vexa_symbol **symbols, vexa_section *section, uint64_t offset,
                                   const char **file, const char **function, uint32_t *line) {
  *file = nullptr;
  *function = nullptr;
  *line = 0;
  elf_file_data *elf = elf_tdata(handle);
  if (elf == nullptr) return false;
  const uint32_t address = static_cast<uint32_t>(offset + section->address);
  dwarf1_debug *state = elf->dwarf1;
  if (state == nullptr) {
    state = new dwarf1_debug;
    elf->dwarf1 = state;
    state->handle = handle;
    state->symbols = symbols;
    state->debug = read_relocated(handle, symbols, ".debug", &state->debug_size);
    // A missing .debug is remembered too, so later calls return at once without another read.
    state->usable = state->debug != nullptr;
  }
  if (!state->usable) return false;

  int64_t newest = -1;
  state->unit_index.stab(address, [&](const stab_interval &s) { newest = std::max<int64_t>(newest, s.id); });
  // The newest unit covering the address decides; if it has no answer, the walk is not resumed.
  if (newest >= 0) return unit_find(state, state->units[static_cast<size_t>(newest)].get(), address, file, function, line);

  const uint8_t *start = state->debug.get();
  const uint8_t *end = start + state->debug_size;
  while (state->next_die < state->debug_size) {
    const uint8_t *p = start + state->next_die;
    dwarf1_die die;
    if (!_vexa_dwarf1_parse_die(handle, &die, p, end)) {
      // A malformed DIE ends the walk for good, but units found before it keep answering through
      // the index.
      state->next_die = state->debug_size;
      return false;
    }
    // The sibling offset jumps over the children; without one the walk steps to the very next DIE.
    uint64_t next = die.sibling != 0 ? die.sibling : state->next_die + die.length;
    // A sibling that does not move forward ends the walk.
    if (next <= state->next_die) next = state->debug_size;
    dwarf1_unit *made = nullptr;
    if (die.tag == 0x0011) {
      auto unit = std::make_unique<dwarf1_unit>();
      unit->name = die.name;
      unit->low = die.low;
      unit->high = die.high;
      unit->has_stmt_list = die.has_stmt_list;
      unit->stmt_list = die.stmt_list;
      // Children start right after the unit's own DIE. For a unit at 0 with length 40, sibling 200
      // puts the first child at 40, while sibling 40 means there are none.
      const uint64_t child = state->next_die + die.length;
      if (die.sibling != 0 && child < state->debug_size && child != die.sibling) unit->first_child = start + child;
      made = unit.get();
      // The id is the position the unit is about to take, so it must be read before the push.
      uint32_t id = static_cast<uint32_t>(state->units.size());
      if (unit->low < unit->high) state->unit_index.insert({unit->low, unit->high, id});
      state->units.push_back(std::move(unit));
    }
    // Must advance before the return below, or the next query would parse this unit again and add
    // it twice.
    state->next_die = next;
    if (made && made->low <= address && address < made->high)
      return unit_find(state, made, address, file, function, line);
  }
  return false;
}

// Frees the section bytes as well, so file and function names returned earlier become invalid. The
// slot is cleared, which makes a second call harmless.
void vexa_dwarf1_release(vexa *, dwarf1_debug **slot) {
  if (slot == nullptr) return;
  delete *slot;
  *slot = nullptr;
}
