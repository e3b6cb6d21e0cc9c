// The stabs displays of the dumper: the raw .stab dump of -G and the
// debugging model of -g (C-like) and -e (tag file), with the DWARF display
// in place of the model when an object has no stabs or COFF information.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <debug/model.h>
#include <debug/printer.h>
#include <debug/reader.h>
#include <dwarf/dwarf.h>
#include <sarnet/tool_helpers.h>
#include <vexa/demangle.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "quirnel.h"

// Prints stabs sections entry by entry, and shows debugging information through a model or,
// failing that, as DWARF. The raw dump walks the object's sections once for each pair of stabs and
// string section names, with a stabs_pair carrying the string table and the running offsets from
// one matching section to the next. The section reader gives a buffer the caller frees and sets
// the size only on success; an absent section is merely noted on standard output, while a failed
// read also sets the exit status.
uint8_t *read_whole_section(vexa *handle, const char *name, uint64_t *size) {
  vexa_section *section = vexa_find_section_named(handle, name);
  if (section == nullptr) {
    printf("No %s section present\n\n", printable_text(name));
    return nullptr;
  }
  uint8_t *contents = nullptr;
  if (!vexa_fetch_full_contents_alloc(handle, section, &contents)) {
    tool_nonfatal("reading %s section of %s failed: %s", name, message_name_of(handle),
                  vexa_error_text(vexa_last_error()));
    settings.exit_status = 1;
    free(contents);
    return nullptr;
  }
  *size = section->size;
  return contents;
}

namespace {

// State of one walk over the sections. file_offset is where the current unit's strings begin in
// the shared string table, and next_offset is where the following unit's will.
struct stabs_pair {
  const char *stabs_name;
  const char *strings_name;
  uint8_t *strings;
  uint64_t strings_size;
  bool strings_tried;
  uint64_t file_offset;
  uint64_t next_offset;
};

bool qualifies(const char *section_name, const char *stabs_name) {
  size_t length = strlen(stabs_name);
  if (strncmp(section_name, stabs_name, length) != 0) return false;
  const char *rest = section_name + length;
  // Accepts the exact name or one with a numbered suffix: for .stab, both .stab and .stab.3 match,
  // but .stabstr and .stab.excl do not.
  return *rest == '\0' || (rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9');
}

void dump_stabs_section(vexa *handle, vexa_section *section, void *data) {
  stabs_pair *pair = static_cast<stabs_pair *>(data);
  if (!qualifies(section->name, pair->stabs_name)) return;
  // The strings are read at the first matching section, so an object without this kind of stabs
  // prints nothing about them, and a missing table is reported once rather than for each section.
  if (!pair->strings_tried) {
    pair->strings_tried = true;
    pair->strings = read_whole_section(handle, pair->strings_name, &pair->strings_size);
  }
  if (pair->strings == nullptr) return;
  uint64_t size = 0;
  uint8_t *stabs = read_whole_section(handle, section->name, &size);
  if (stabs == nullptr) return;
  const vexa_target *t = handle->target;
  printf("Contents of %s section:\n\n", printable_text(section->name));
  printf("Symnum n_type n_othr n_desc n_value  n_strx String\n");
  // Numbering starts at -1 so that a leading header entry is not counted and the first real symbol
  // is 0.
  int64_t number = -1;
  // Entries are 12 bytes, and a partial one at the end is left out: with size 30, those at 0 and
  // 12 are printed and 24 is past the limit of 18. Testing size first keeps the unsigned
  // subtraction from wrapping.
  for (uint64_t at = 0; size >= 12 && at <= size - 12; at += 12, ++number) {
    const uint8_t *entry = stabs + at;
    uint32_t strx = static_cast<uint32_t>(t->header_get_u32(entry));
    int type = entry[4];
    int other = entry[5];
    int desc = static_cast<int>(t->header_get_u16(entry + 6));
    uint64_t value = t->header_get_u32(entry + 8);
    printf("\n%-6" PRId64 " ", number);
    if (const char *name = vexa_stab_code_name(type))
      printf("%-6s", printable_text(name));
    else if (type == 0)
      printf("HdrSym");
    else
      printf("%-6d", type);
    printf(" %-6d %-6d ", other, desc);
    vexa_print_address(handle, stdout, value);
    printf(" %-6lu", static_cast<unsigned long>(strx));
    // A type 0 entry starts a unit, and its value is the length of that unit's strings. With
    // lengths 100 and 50, the second header sets file_offset to 100 and next_offset to 150, so
    // index 5 in that unit is read at 105.
    if (type == 0) {
      pair->file_offset = pair->next_offset;
      pair->next_offset += value;
    } else {
      // Added in 64 bits, so a large index cannot wrap round to a low offset and pass the bounds
      // test.
      uint64_t offset = uint64_t{strx} + pair->file_offset;
      if (offset < pair->strings_size) {
        const char *text = reinterpret_cast<const char *>(pair->strings) + offset;
        // The last string may lack its NUL, so its length is bounded by what remains of the table.
        size_t length = strnlen(text, pair->strings_size - offset);
        printf(" %.*s", static_cast<int>(length), text);
      } else {
        printf(" *");
      }
    }
  }
  printf("\n\n");
  free(stabs);
}

void dump_stabs_pair(vexa *handle, const char *stabs_name, const char *strings_name) {
  stabs_pair pair{stabs_name, strings_name, nullptr, 0, false, 0, 0};
  vexa_map_over_sections(handle, dump_stabs_section, &pair);
  free(pair.strings);
}

}  // namespace

void dump_stabs_display(vexa *handle) {
  dump_stabs_pair(handle, ".stab", ".stabstr");
  dump_stabs_pair(handle, ".stab.excl", ".stab.exclstr");
  dump_stabs_pair(handle, ".stab.index", ".stab.indexstr");
  dump_stabs_pair(handle, "LC_SYMTAB.stabs", "LC_SYMTAB.stabstr");
  dump_stabs_pair(handle, "$GDB_SYMBOLS$", "$GDB_STRINGS$");
}

void dump_debugging_info(vexa *handle) {
  // Errors counted while loading or printing need not make either call fail, so the count is
  // compared at the end to set the exit status.
  unsigned errors_before = debug_error_count;
  debug_model *model = load_object_debug_info(handle, current_object.symbols, current_object.symbol_count, true);
  if (model) {
    if (!print_debug_model(stdout, model, handle, current_object.symbols, vexa_demangle_symbol,
                           settings.debugging_tags)) {
      tool_nonfatal("%s: printing debugging information failed", message_name_of(handle));
      settings.exit_status = 1;
    }
    debug_model_free(model);
  } else if (!settings.dwarf) {
    // Reached only when no model was loaded and the DWARF display was not itself requested.
    enable_all_dwarf_displays();
    dump_dwarf_sections(handle);
  }
  if (debug_error_count != errors_before) settings.exit_status = 1;
}
