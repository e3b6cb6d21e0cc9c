// Finding an object's stabs (section pairs or a.out debugging symbols) or
// COFF symbols and reading them into a new model; the ring of recent stabs
// that shows the context of a refused one.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <elfhelp/shown_text.h>
#include <sarnet/tool_helpers.h>
#include <vexa/core-file.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "stabs_internal.h"

// Builds a model by trying the sources in turn: section pairs, then a.out debugging symbols, and
// COFF symbols when neither gave a stab source. Both stab routes rejoin strings continued over
// several entries, put the stab in the ring and hand it to stabs_interpret; stabs_reader_finish
// runs once after the last stab of a route. A refused stab prints the ring and gives up the model.
// The ring and the error count are shared by the whole process, so the ring is emptied between
// sources and on failure.
unsigned debug_error_count = 0;

// Standard output is flushed first so that the message appears after the listing printed so far
// when both go to the same place.
void debug_report_error(const char *format, ...) {
  // Names, stab strings and mangled names come from the file: shown, as every message
  // shows them.
  va_list args;
  va_start(args, format);
  std::string text = format_shown(format, args);
  va_end(args);
  fflush(stdout);
  fputs(text.c_str(), stderr);
  fputc('\n', stderr);
  ++debug_error_count;
}

void debug_warn_stab(const char *stab, const char *message) {
  fflush(stdout);
  fprintf(stderr, "Warning: %s: %s\n", message, shown_file_text(stab).c_str());
}

namespace {

bool default_get_syment(vexa *handle, vexa_symbol *symbol, coff_internal_syment *out) {
  return vexa_coff_get_syment(handle, symbol, out);
}
bool default_get_auxent(vexa *handle, vexa_symbol *symbol, int index, coff_internal_auxent *out) {
  return vexa_coff_get_auxent(handle, symbol, index, out);
}
void default_stab_fields(vexa *, vexa_symbol *, uint32_t *type, uint32_t *desc) {
  *type = 0;
  *desc = 0;
}

// Holds its own copy of the string, so the ring can be printed whatever happened to the text it
// came from. used tells a filled slot from one cleared or not yet reached.
struct ring_slot {
  uint32_t type;
  uint32_t desc;
  uint64_t value;
  std::string string;
  bool used;
};

ring_slot ring[16];
// The slot to overwrite next, which is also the oldest entry once the ring is full.
unsigned ring_next = 0;

}  // namespace

// The default masks put the base code in the low four bits and two-bit derived levels above it:
// 0x24 is base code 4 under a level of 2.
debug_symbol_access debug_symbol_hooks = {default_get_syment, default_get_auxent, default_stab_fields, 0xf, 4,
                                          0x30, 2};

void remember_stab(uint32_t type, uint32_t desc, uint64_t value, const char *string) {
  ring_slot &slot = ring[ring_next];
  slot.type = type;
  slot.desc = desc;
  slot.value = value;
  slot.string = string ? string : "";
  slot.used = true;
  ring_next = (ring_next + 1) % 16;
}

void clear_recent_stabs() {
  for (ring_slot &slot : ring) slot = ring_slot{};
  ring_next = 0;
}

void dump_recent_stabs() {
  // Shown when a stab is refused, whether or not the interpreter named what was wrong: the
  // reading failed, and the run that says so must not end as a success.
  ++debug_error_count;
  fflush(stdout);
  fprintf(stderr, "Last stabs entries before error:\n");
  fprintf(stderr, "n_type n_desc n_value  string\n");
  // Starting at ring_next prints oldest first. After 20 stabs ring_next is 4, so the fifth stab
  // comes first and the twentieth, the refused one, last.
  for (unsigned i = 0; i < 16; ++i) {
    const ring_slot &slot = ring[(ring_next + i) % 16];
    if (!slot.used) continue;
    const char *name = vexa_stab_code_name(static_cast<int>(slot.type));
    if (name)
      fprintf(stderr, "%-6s", name);
    else if (slot.type == 0)
      fprintf(stderr, "HdrSym");
    else
      fprintf(stderr, "%-6d", static_cast<int>(slot.type));
    fprintf(stderr, " %-6d %016" PRIx64, static_cast<int>(slot.desc), slot.value);
    // A header entry has no string of its own to show.
    if (slot.type != 0) fprintf(stderr, " %s", shown_file_text(slot.string.c_str()).c_str());
    fputc('\n', stderr);
  }
}

namespace {

struct section_pair {
  const char *stabs;
  const char *strings;
};
// Each pair present in the object is read, in this order; finding one does not end the search.
constexpr section_pair kPairs[] = {
    {".stab", ".stabstr"},
    {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
    {"$GDB_SYMBOLS$", "$GDB_STRINGS$"},
};

const char *file_name_of(vexa *handle) { return handle->file_name ? handle->file_name : ""; }

// Reads a whole section; false after the read message. Sections that claim
// more than the file holds are refused before anything is allocated.
bool read_section(vexa *handle, vexa_section *section, uint64_t extra, uint8_t **out) {
  *out = nullptr;
  // A file size of 0 skips the first test. The second keeps the later sum from wrapping: with
  // extra 1, a size above UINT64_MAX - 2 is refused.
  uint64_t file_size = vexa_file_size(handle);
  if ((file_size != 0 && section->size > file_size) || section->size > UINT64_MAX - extra - 1) {
    vexa_set_error(VEXA_E_TRUNCATED);
    debug_report_error("%s: %s: %s", file_name_of(handle), section->name, vexa_error_text(vexa_last_error()));
    return false;
  }
  // At least one byte is asked for, because malloc(0) may return null and would look like lack of
  // memory. On success the buffer passes to the caller.
  uint8_t *buffer = static_cast<uint8_t *>(malloc(section->size + extra ? section->size + extra : 1));
  if (buffer == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    debug_report_error("%s: %s: %s", file_name_of(handle), section->name, vexa_error_text(vexa_last_error()));
    return false;
  }
  if (section->size != 0 && !vexa_section_fetch_contents(handle, section, buffer, 0, section->size)) {
    debug_report_error("%s: %s: %s", file_name_of(handle), section->name, vexa_error_text(vexa_last_error()));
    free(buffer);
    return false;
  }
  *out = buffer;
  return true;
}

// One section pair walked entry by entry. False when the interpreter refused
// a stab (after the ring was shown).
bool read_stab_pair(debug_model *model, stabs_reader *reader, vexa *handle, vexa_section *stab_section,
                    const uint8_t *stabs, uint64_t stab_size, const char *strings, uint64_t string_size) {
  const vexa_target *t = handle->target;
  // base is where the current block's strings begin and next_base where the following block's
  // will. With headers of 100 and 60, the second block has base 100, so its strx 8 means offset
  // 108.
  uint64_t base = 0, next_base = 0;
  // An entry is 12 bytes: string index at 0, type at 4, description at 6, value at 8. A trailing
  // partial entry is ignored: 30 bytes give 2.
  uint64_t count = stab_size / 12;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *entry = stabs + i * 12;
    uint32_t strx = static_cast<uint32_t>(t->data_get_u32(entry));
    uint32_t type = entry[4];
    uint32_t desc = static_cast<uint32_t>(t->data_get_u16(entry + 6));
    uint64_t value = t->data_get_u32(entry + 8);
    if (type == 0) {
      // Each object's block of stabs starts with a header giving the size
      // of its strings.
      base = next_base;
      next_base += value;
      remember_stab(type, desc, value, "");
      continue;
    }
    uint64_t offset = base + strx;
    // A bad string index costs this one entry. The walk goes on and the raised count is what tells
    // the caller.
    if (offset >= string_size) {
      fflush(stdout);
      fprintf(stderr, "%s: %s: stab entry %" PRId64 " is corrupt, strx = 0x%x, type = %d\n",
              shown_file_text(file_name_of(handle)).c_str(), shown_file_text(stab_section->name).c_str(), static_cast<int64_t>(i), strx, static_cast<int>(type));
      ++debug_error_count;
      continue;
    }
    const char *string = strings + offset;
    std::string joined;
    bool is_joined = false;
    // A string ending in a backslash goes on in the next entry. That entry gives its string alone;
    // type, description and value stay those of the first. A backslash on the very last entry is
    // kept, as nothing follows it.
    for (;;) {
      size_t length = is_joined ? joined.size() : strlen(string);
      char last = length == 0 ? '\0' : is_joined ? joined[length - 1] : string[length - 1];
      if (last != '\\' || i + 1 >= count) break;
      ++i;
      if (!is_joined) {
        joined.assign(string, length - 1);
        is_joined = true;
      } else {
        joined.pop_back();
      }
      uint64_t next_offset = base + static_cast<uint32_t>(t->data_get_u32(stabs + i * 12));
      // The offset is checked before strlen touches the string.
      size_t add = next_offset < string_size ? strlen(strings + next_offset) : 0;
      // A continuation never grows past the string section: a chain that
      // keeps naming the same string ends here.
      if (next_offset >= string_size || joined.size() + add > string_size) {
        fflush(stdout);
        fprintf(stderr, "%s: %s: stab entry %" PRId64 " is corrupt\n", shown_file_text(file_name_of(handle)).c_str(),
                shown_file_text(stab_section->name).c_str(),
                static_cast<int64_t>(i));
        ++debug_error_count;
        // Leaves the joining loop only: the text gathered so far is still interpreted, and the bad
        // entry is already passed because i was advanced.
        break;
      }
      joined.append(strings + next_offset, add);
    }
    // joined dies with this iteration while model records may point into the text, so the model
    // gets a copy. An unjoined string already lies in the buffer the model has adopted.
    const char *text = is_joined ? debug_strdup(model, joined.c_str()) : string;
    // Done before interpreting, so that a refused stab is itself the last line of the dump.
    remember_stab(type, desc, value, text);
    if (!stabs_interpret(model, reader, type, desc, value, text)) {
      dump_recent_stabs();
      clear_recent_stabs();
      return false;
    }
  }
  return true;
}

}  // namespace

debug_model *load_object_debug_info(vexa *handle, vexa_symbol **symbols, int64_t symbol_count, bool quiet) {
  debug_model *model = debug_model_create();
  bool found = false;
  stabs_reader *reader = nullptr;
  // Captures by reference, so it frees whatever reader exists at the time of the call. Code that
  // frees the reader itself must set it to null, or this would free it twice.
  auto fail = [&]() -> debug_model * {
    clear_recent_stabs();
    stabs_reader_free(reader);
    debug_model_free(model);
    return nullptr;
  };

  for (const section_pair &pair : kPairs) {
    vexa_section *stab_section = vexa_find_section_named(handle, pair.stabs);
    vexa_section *string_section = vexa_find_section_named(handle, pair.strings);
    if (stab_section == nullptr || string_section == nullptr) continue;
    uint8_t *stabs = nullptr, *strings = nullptr;
    if (!read_section(handle, stab_section, 0, &stabs)) return fail();
    // One extra byte is requested for the terminator written below. The entries are not yet owned
    // by the model, so they are freed by hand.
    if (!read_section(handle, string_section, 1, &strings)) {
      free(stabs);
      return fail();
    }
    // Ends the last string even if the section does not, so strlen in read_stab_pair stays inside
    // the buffer.
    strings[string_section->size] = 0;
    // The model keeps the strings: its records may point into them.
    debug_adopt(model, strings);
    // One reader serves the section pairs together, so what it learned in one is still there for
    // the next.
    if (reader == nullptr) reader = stabs_reader_new(model, handle, true, symbols, symbol_count);
    bool ok = read_stab_pair(model, reader, handle, stab_section, stabs, stab_section->size,
                             reinterpret_cast<const char *>(strings), string_section->size);
    // The entries were decoded into plain values, so the raw bytes can go; freeing before the test
    // covers both outcomes.
    free(stabs);
    if (!ok) return fail();
    clear_recent_stabs();
    found = true;
  }
  if (reader) {
    bool ok = stabs_reader_finish(model, reader);
    stabs_reader_free(reader);
    // Nulled for fail, and so that the a.out loop below starts a reader of its own, made without
    // the sections flag.
    reader = nullptr;
    if (!ok) return fail();
  }

  if (handle->target->file_flavour == VEXA_FLAVOUR_AOUT && symbols) {
    for (int64_t i = 0; i < symbol_count; ++i) {
      vexa_symbol_info info{};
      handle->target->describe_symbol(handle, symbols[i], &info);
      // The class letter '-' marks debugging symbols; others are passed over.
      if (info.class_letter != '-') continue;
      if (reader == nullptr) reader = stabs_reader_new(model, handle, false, symbols, symbol_count);
      if (info.name == nullptr || *info.name == '\0') return fail();
      uint32_t type = 0, desc = 0;
      debug_symbol_hooks.stab_fields(handle, symbols[i], &type, &desc);
      std::string joined = info.name;
      bool is_joined = false;
      // The same backslash rule as for sections, with the next symbol's name as the continuation.
      // Advancing i keeps that symbol from being read again as a stab.
      while (!joined.empty() && joined.back() == '\\' && i + 1 < symbol_count) {
        vexa_symbol_info more{};
        handle->target->describe_symbol(handle, symbols[i + 1], &more);
        joined.pop_back();
        joined += more.name ? more.name : "";
        is_joined = true;
        ++i;
        if (joined.empty()) break;
      }
      const char *text = is_joined ? debug_strdup(model, joined.c_str()) : info.name;
      // The description is taken as a signed 16-bit number: 0xffff becomes -1 and is passed on as
      // 0xffffffff.
      int32_t signed_desc = static_cast<int16_t>(static_cast<uint16_t>(desc));
      remember_stab(type, static_cast<uint32_t>(signed_desc), info.value, text);
      if (!stabs_interpret(model, reader, type, static_cast<uint32_t>(signed_desc), info.value, text)) {
        dump_recent_stabs();
        return fail();
      }
      found = true;
    }
    clear_recent_stabs();
    // There is a reader only if some symbol had the '-' class.
    if (reader) {
      bool ok = stabs_reader_finish(model, reader);
      stabs_reader_free(reader);
      reader = nullptr;
      if (!ok) return fail();
    }
  }

  // Stabs take precedence: once a source was found, COFF symbols are not looked at.
  if (found) return model;

  // A COFF object with symbols gets a model even if the walk recorded nothing in it.
  if (handle->target->file_flavour == VEXA_FLAVOUR_COFF && symbol_count > 0) {
    if (!coff_read_debug_info(handle, symbols, symbol_count, model)) return fail();
    return model;
  }

  // quiet drops both the message and its count; the result is null either way.
  if (!quiet) {
    tool_nonfatal("%s: no recognized debugging information", file_name_of(handle));
    ++debug_error_count;
  }
  debug_model_free(model);
  return nullptr;
}
