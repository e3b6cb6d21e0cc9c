// Symbols: the library's canonical form of a named value in a file.
#pragma once

#include <vexa/types.h>

// Gives symbols one form, whatever file they came from: a named value tied to a section, with its
// properties kept as flag bits. Records are made through a handle, read or classified by the
// functions further down, and passed on as arrays of pointers. The `_vexa_default_` functions have
// the signatures of slots in vexa_target, so a vector can use them directly. Each flag is one bit
// and combines by OR: SYM_GLOBAL | SYM_FUNCTION is 0xA.
typedef uint32_t vexa_symbol_flags;
inline constexpr vexa_symbol_flags SYM_LOCAL = 0x1;
inline constexpr vexa_symbol_flags SYM_GLOBAL = 0x2;
inline constexpr vexa_symbol_flags SYM_DEBUG_INFO = 0x4;
inline constexpr vexa_symbol_flags SYM_FUNCTION = 0x8;
inline constexpr vexa_symbol_flags SYM_KEEP = 0x20;
inline constexpr vexa_symbol_flags SYM_ELF_COMMON = 0x40;
inline constexpr vexa_symbol_flags SYM_WEAK = 0x80;
inline constexpr vexa_symbol_flags SYM_SECTION = 0x100;
inline constexpr vexa_symbol_flags SYM_WAS_COMMON = 0x200;
inline constexpr vexa_symbol_flags SYM_EMIT_IN_PLACE = 0x400;
inline constexpr vexa_symbol_flags SYM_CONSTRUCTOR = 0x800;
inline constexpr vexa_symbol_flags SYM_WARNING = 0x1000;
inline constexpr vexa_symbol_flags SYM_INDIRECT = 0x2000;
inline constexpr vexa_symbol_flags SYM_FILE_NAME = 0x4000;
inline constexpr vexa_symbol_flags SYM_DYNAMIC = 0x8000;
inline constexpr vexa_symbol_flags SYM_DATA_OBJECT = 0x10000;
inline constexpr vexa_symbol_flags SYM_THREAD_LOCAL = 0x40000;
inline constexpr vexa_symbol_flags SYM_RELOC_EXPR = 0x80000;
inline constexpr vexa_symbol_flags SYM_SIGNED_RELOC_EXPR = 0x100000;
// Made by the library rather than read from a symbol table (PLT entries and
// the like).
inline constexpr vexa_symbol_flags SYM_SYNTHETIC = 0x200000;
inline constexpr vexa_symbol_flags SYM_INDIRECT_FUNCTION = 0x400000;
inline constexpr vexa_symbol_flags SYM_UNIQUE = 0x800000;

struct vexa_symbol {
  vexa *owner; /* null for the standard section symbols */
  const char *name;
  // With a section at 0x1000, a value of 0x20 means address 0x1020; moving the section moves the
  // symbol without touching this field.
  uint64_t value; /* relative to the section's address */
  vexa_symbol_flags flags;
  vexa_section *section;
  // Both members share the same storage, so writing one overwrites the other.
  union {
    void *ptr;
    uint64_t word;
  } user_data;
};

struct vexa_symbol_info {
  uint64_t value;
  char class_letter;
  const char *name;
};

// The "how" argument of the show_symbol slot.
enum vexa_show_symbol_how : int {
  VEXA_SHOW_NAME = 0,
  VEXA_SHOW_MORE = 1,
  VEXA_SHOW_ALL = 2,
};

char vexa_symbol_class_letter(const vexa_symbol *symbol);
bool vexa_is_undefined_class_letter(char letter);
void vexa_describe_symbol(const vexa_symbol *symbol, vexa_symbol_info *info);
void vexa_print_symbol_value_flags(vexa *handle, FILE *stream, const vexa_symbol *symbol);
bool vexa_symbol_is_local_label(vexa *handle, const vexa_symbol *symbol);
bool vexa_install_symbol_table(vexa *handle, vexa_symbol **symbols, uint32_t count);
vexa_symbol *_vexa_default_new_symbol(vexa *handle);
bool _vexa_default_local_label_test(vexa *handle, const char *name);
// Entries come back as untyped storage, so step through them by *out_entry_size bytes and turn
// each one into a symbol with the matching expand function.
int32_t _vexa_default_read_compact_symbols(vexa *handle, bool dynamic, void **out_array,
                                           uint32_t *out_entry_size);
vexa_symbol *_vexa_default_expand_compact_symbol(vexa *handle, bool dynamic,
                                                 const void *entry, vexa_symbol *scratch);
const char *vexa_stab_code_name(int code);

// Cache of the .stab line lookup, kept by the caller between calls.
struct vexa_stab_info;
// The outcome comes in two parts, the return value and *found, so look at both before using the
// output strings and line. `cache` is a pointer to the caller's pointer, which lets state survive
// from one call to the next.
bool _vexa_stab_find_line(vexa *handle, vexa_symbol **symbols, vexa_section *section,
                          uint64_t offset, bool *found, const char **file_name,
                          const char **function_name, uint32_t *line,
                          void **cache);
