// Target vectors: byte-order routines, the shared default and refusing slot
// fillers, and the lookups that choose a vector by name.

#include <cstdlib>
#include <cstring>

#include <ostrum/arena.h>
#include <ostrum/path.h>

#include <vexa/arch.h>
#include <vexa/byte-order.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

namespace {

// Process-wide choice of vectors, changed without locking. With nothing installed the built-in
// vectors apply and the default is looked up on first use.
struct target_registry {
  // Kept apart from the pointers below because an installed list may have no binary or plugin
  // vector; null then means none, not a return to the built-in one.
  bool installed = false;
  const vexa_target *binary = nullptr;
  const vexa_target *plugin = nullptr;
  // Separates a default not yet looked up from one that was settled as null.
  bool default_chosen = false;
  const vexa_target *default_vector = nullptr;
};

target_registry registry;

// Exact, case-sensitive match; the first entry with the name wins. A miss sets no error, which
// leaves that to the callers.
const vexa_target *find_in_list(const char *name) {
  for (const vexa_target *const *t = vexa_target_list; *t != nullptr; ++t) {
    if (std::strcmp((*t)->target_name, name) == 0) return *t;
  }
  return nullptr;
}

// Two overloads so that readers keep const and writers do not need a cast. Byte access also makes
// the loops below independent of alignment and host byte order.
const auto *bytes(const void *p) { return static_cast<const unsigned char *>(p); }
auto *bytes(void *p) { return static_cast<unsigned char *>(p); }

// Bytes 12 34 56 with n = 3 give 0x123456. The result holds at most eight bytes, and n = 0 gives
// zero.
uint64_t get_be(const void *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | bytes(p)[i];
  return v;
}

// Walks from the last byte down so that the first byte ends up lowest: 12 34 56 gives 0x563412.
uint64_t get_le(const void *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes(p)[i];
  return v;
}

// Fills from the last byte back, taking the low eight bits each time. Bits of the value above n
// bytes are dropped silently.
void put_be(uint64_t v, void *p, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) bytes(p)[i] = static_cast<unsigned char>(v);
}

void put_le(uint64_t v, void *p, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) bytes(p)[i] = static_cast<unsigned char>(v);
}

// Does a printable architecture name stand for the text: equal to it, or
// ending in ':' and the text?
bool printable_name_matches(const char *printable, const char *text, size_t text_length) {
  // The text is given by length because vexa_target_info shortens it without writing a terminator,
  // so it must never be compared with strcmp.
  size_t length = std::strlen(printable);
  if (length == text_length && std::strncmp(printable, text, text_length) == 0) return true;
  // The strict length test keeps the index of the ':' from going below zero. For "riscv:rv32" and
  // "rv32", the lengths are 10 and 4, so position 5 must hold the ':'.
  return length > text_length && printable[length - text_length - 1] == ':' &&
         std::strncmp(printable + length - text_length, text, text_length) == 0;
}

}  // namespace

// ---- Byte-order routines ----

uint64_t vexa_get_be16(const void *p) { return vexa_load_be16(p); }
uint64_t vexa_get_le16(const void *p) { return vexa_load_le16(p); }
// The narrowing cast makes the top bit a sign before widening: 0xFFFE becomes -2, where the
// unsigned reader gives 65534.
int64_t vexa_get_be_s16(const void *p) { return static_cast<int16_t>(vexa_load_be16(p)); }
int64_t vexa_get_le_s16(const void *p) { return static_cast<int16_t>(vexa_load_le16(p)); }
void vexa_put_be16(uint64_t v, void *p) { vexa_store_be16(v, p); }
void vexa_put_le16(uint64_t v, void *p) { vexa_store_le16(v, p); }
// There is no native 24-bit type, so these four use the byte loops.
uint64_t vexa_get_be24(const void *p) { return get_be(p, 3); }
uint64_t vexa_get_le24(const void *p) { return get_le(p, 3); }
void vexa_put_be24(uint64_t v, void *p) { put_be(v, p, 3); }
void vexa_put_le24(uint64_t v, void *p) { put_le(v, p, 3); }
uint64_t vexa_get_be32(const void *p) { return vexa_load_be32(p); }
uint64_t vexa_get_le32(const void *p) { return vexa_load_le32(p); }
// Sign-extends from bit 31, so 0xFFFFFFFF reads as -1 in 64 bits.
int64_t vexa_get_be_s32(const void *p) { return static_cast<int32_t>(vexa_load_be32(p)); }
int64_t vexa_get_le_s32(const void *p) { return static_cast<int32_t>(vexa_load_le32(p)); }
void vexa_put_be32(uint64_t v, void *p) { vexa_store_be32(v, p); }
void vexa_put_le32(uint64_t v, void *p) { vexa_store_le32(v, p); }
uint64_t vexa_get_be64(const void *p) { return vexa_load_be64(p); }
uint64_t vexa_get_le64(const void *p) { return vexa_load_le64(p); }
int64_t vexa_get_be_s64(const void *p) { return static_cast<int64_t>(vexa_load_be64(p)); }
int64_t vexa_get_le_s64(const void *p) { return static_cast<int64_t>(vexa_load_le64(p)); }
void vexa_put_be64(uint64_t v, void *p) { vexa_store_be64(v, p); }
void vexa_put_le64(uint64_t v, void *p) { vexa_store_le64(v, p); }

// The width is in bits but must be whole bytes, from 0 to 64; anything else aborts. The negative
// check is needed because -8 also passes the remainder test. A width of zero writes nothing.
void vexa_put_bits(uint64_t value, void *address, int bits, bool big_endian) {
  if (bits % 8 != 0 || bits < 0 || bits > 64) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_put_bits");
  if (big_endian) put_be(value, address, bits / 8);
  else put_le(value, address, bits / 8);
}

// Accepts the same widths as vexa_put_bits. The result is zero-extended, so a signed field needs
// its own extension.
uint64_t vexa_get_bits(const void *address, int bits, bool big_endian) {
  if (bits % 8 != 0 || bits < 0 || bits > 64) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_get_bits");
  return big_endian ? get_be(address, bits / 8) : get_le(address, bits / 8);
}

// Writes big-endian order whatever the target's own order is. A short write counts as failure.
bool vexa_write_be32_to_file(vexa *handle, uint32_t value) {
  unsigned char buffer[4];
  vexa_put_be32(value, buffer);
  return vexa_file_write(buffer, 4, handle) == 4;
}

// ---- The target list and the lookups ----

void _vexa_install_target_list(const vexa_target *const *list, const vexa_target *default_vector,
                               const vexa_target *binary_vector, const vexa_target *plugin_vector,
                               const vexa_triplet_row *triplets) {
  // Holds only the end row. vexa_find_target walks the table without a null check, so a list
  // installed without triplets still needs a valid table.
  static const vexa_triplet_row no_triplets[] = {{nullptr, nullptr}};
  // A null list restores the built-in tables and clears the registry, so the next request for the
  // default looks it up again.
  if (list == nullptr) {
    vexa_target_list = _vexa_builtin_target_list;
    vexa_triplet_table = _vexa_builtin_triplet_table;
    registry = target_registry{};
    return;
  }
  // The list and the triplet table are kept by pointer and must outlive their use.
  vexa_target_list = list;
  vexa_triplet_table = triplets != nullptr ? triplets : no_triplets;
  registry.installed = true;
  registry.binary = binary_vector;
  registry.plugin = plugin_vector;
  // Set even when default_vector is null, so that vexa_default_vector reports no default instead
  // of searching the installed list.
  registry.default_chosen = true;
  registry.default_vector = default_vector;
}

const vexa_target *vexa_binary_vector(void) {
  return registry.installed ? registry.binary : _vexa_builtin_binary_vector;
}

const vexa_target *vexa_plugin_vector(void) {
  return registry.installed ? registry.plugin : _vexa_builtin_plugin_vector;
}

// The lookup runs at most once until the registry is reset or replaced, and a miss is remembered
// as null. No error is set here; vexa_resolve_target does that for its callers.
const vexa_target *vexa_default_vector(void) {
  if (!registry.default_chosen) {
    registry.default_chosen = true;
    registry.default_vector = find_in_list("elf32-littleriscv");
  }
  return registry.default_vector;
}

// An exact vector name takes precedence over the triplet patterns. The name must not be null;
// vexa_resolve_target handles that case.
const vexa_target *vexa_find_target(const char *name) {
  if (const vexa_target *found = find_in_list(name)) return found;
  for (const vexa_triplet_row *row = vexa_triplet_table; row->pattern != nullptr; ++row) {
    // A zero result means the pattern matched, as with fnmatch.
    if (ostrum_wildcard_match(row->pattern, name, 0) != 0) continue;
    // A row without a vector takes the vector of the next row that has one.
    for (const vexa_triplet_row *r = row; r->pattern != nullptr; ++r) {
      if (r->vector != nullptr) return r->vector;
    }
    // No row from the match to the end has a vector, so trying later patterns could not find one
    // either.
    break;
  }
  vexa_set_error(VEXA_E_BAD_TARGET);
  return nullptr;
}

// Picks the target from the argument, then the environment variable, then the default. The handle
// may be null; otherwise it receives the target and a flag telling whether it came from the
// default. On failure its previous target stays in place, but the flag is already cleared.
const vexa_target *vexa_resolve_target(const char *name, vexa *handle) {
  if (name == nullptr) name = std::getenv("TOLMERTARGET");
  if (name == nullptr || std::strcmp(name, "default") == 0) {
    const vexa_target *target = vexa_default_vector();
    if (target == nullptr) {
      vexa_set_error(VEXA_E_BAD_TARGET);
      if (handle != nullptr) handle->target_by_default = 0;
      return nullptr;
    }
    if (handle != nullptr) {
      handle->target_by_default = 1;
      handle->target = target;
    }
    return target;
  }
  if (handle != nullptr) handle->target_by_default = 0;
  const vexa_target *target = vexa_find_target(name);
  if (target != nullptr && handle != nullptr) handle->target = target;
  return target;
}

// Changes the process-wide default only after the new name has been found, so a failed call leaves
// the old default in force with the error set by vexa_find_target.
bool vexa_select_default_target(const char *name) {
  const vexa_target *current = vexa_default_vector();
  if (current != nullptr && std::strcmp(current->target_name, name) == 0) return true;
  const vexa_target *target = vexa_find_target(name);
  if (target == nullptr) return false;
  registry.default_chosen = true;
  registry.default_vector = target;
  return true;
}

// The caller frees the array but not the strings, which belong to the vectors. Null means the
// allocation failed.
const char **vexa_list_target_names(void) {
  size_t count = 0;
  while (vexa_target_list[count] != nullptr) ++count;
  // One slot more than the list length, for the closing null.
  auto **names = static_cast<const char **>(vexa_heap_alloc((count + 1) * sizeof(char *)));
  if (names == nullptr) return nullptr;
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    // The first entry may appear again at its regular place, so later repeats of it are skipped:
    // A, B, A, C yields A, B, C. Repeats of other entries are kept.
    if (i > 0 && vexa_target_list[i] == vexa_target_list[0]) continue;
    names[n++] = vexa_target_list[i]->target_name;
  }
  names[n] = nullptr;
  return names;
}

// A nonzero result from the callback stops the walk and selects that vector; null means that none
// was accepted.
const vexa_target *vexa_for_each_target(int (*fn)(const vexa_target *, void *), void *data) {
  for (const vexa_target *const *t = vexa_target_list; *t != nullptr; ++t) {
    if (fn(*t, data) != 0) return *t;
  }
  return nullptr;
}

// The table is indexed by the flavour's numeric value, so its order must follow that numbering: 5
// gives "ELF".
const char *vexa_flavour_name(uint32_t flavour) {
  static constexpr const char *names[] = {
      "unknown file format", "a.out", "COFF",     "ECOFF", "XCOFF", "ELF",  "Tekhex",
      "Srec",                "Verilog", "Ihex",   "SOM",   "OS9K",  "Versados", "MSDOS",
      "Ovax",                "Evax",  "mmo",      "MACH_O", "PEF",  "PEF_XLIB", "SYM",
  };
  // The bound is the last index of the 21 names and must grow with the table.
  if (flavour > 20) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_flavour_name");
  return names[flavour];
}

// Each output pointer may be null. The outputs get neutral values first, so they are defined even
// if the lookup fails. A non-null handle is also changed, through vexa_resolve_target.
const vexa_target *vexa_target_info(const char *name, vexa *handle, bool *big_endian,
                                    int *prefix_char, const char **arch_name) {
  if (big_endian != nullptr) *big_endian = false;
  if (prefix_char != nullptr) *prefix_char = -1;
  if (arch_name != nullptr) *arch_name = nullptr;
  const vexa_target *target = vexa_resolve_target(name, handle);
  if (target == nullptr) return nullptr;
  if (big_endian != nullptr) *big_endian = target->data_endian == VEXA_ENDIAN_BIG;
  if (prefix_char != nullptr) *prefix_char = target->symbol_prefix_char;
  if (arch_name != nullptr) {
    const char **names = vexa_arch_display_name_list();
    if (names != nullptr) {
      // The part before the first '-' names the file format, so the architecture search starts
      // after it. A name without '-' is used whole.
      const char *text = std::strchr(target->target_name, '-');
      text = text != nullptr ? text + 1 : target->target_name;
      size_t length = std::strlen(text);
      // Each pass tries the current text against every architecture, then shortens it from the
      // right. For "elf32-foo-bar" the tries are "foo-bar" and then "foo".
      while (*arch_name == nullptr) {
        for (const char **n = names; *n != nullptr; ++n) {
          if (printable_name_matches(*n, text, length)) {
            *arch_name = *n;
            break;
          }
        }
        if (*arch_name != nullptr) break;
        // Drop the last '-'-separated component and try again.
        size_t cut = length;
        while (cut > 0 && text[cut - 1] != '-') --cut;
        // No '-' is left, so nothing more can be dropped and arch_name stays null.
        if (cut == 0) break;
        // The cut falls just after the '-', so one less removes the separator too: in "foo-bar"
        // cut is 4 and the new length 3.
        length = cut - 1;
      }
      // Only the array is freed; arch_name still points to one of the strings it listed.
      std::free(names);
    }
  }
  return target;
}

// ---- Shared default and refusing slot fillers ----

vexa_probe_cleanup _vexa_not_this_format(vexa *) {
  // Uses its own error code, so that a file of another format can be told from an operation the
  // target does not support.
  vexa_set_error(VEXA_E_WRONG_FORMAT);
  return nullptr;
}

// This and the refusing fillers below differ only in signature and failure value. Each sets the
// error, so a caller can call the slot without first asking whether it is supported.
bool _vexa_unsupported_operation(vexa *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

vexa_member_data *_vexa_unsupported_null_result(vexa *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

// The failure value is -1 because zero is a valid count.
int32_t _vexa_unsupported_count(vexa *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return -1;
}

bool _vexa_unsupported_link_step(vexa *, vexa_link_info *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

const char *_vexa_unsupported_core_command(vexa *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

// Zero is the return value here, so the error code is what records the refusal.
int _vexa_unsupported_core_signal(vexa *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return 0;
}

int _vexa_unsupported_core_process_id(vexa *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return 0;
}

bool _vexa_unsupported_core_matches_program(vexa *, vexa *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

const char *_vexa_unsupported_symbol_version_text(vexa *, vexa_symbol *, bool, bool *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

vexa_line_record *_vexa_unsupported_symbol_line_info(vexa *, vexa_symbol *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

vexa_symbol *_vexa_unsupported_new_debug_symbol(vexa *, void *, uint64_t) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

vexa_symbol *_vexa_unsupported_expand_compact_symbol(vexa *, bool, const void *, vexa_symbol *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

bool _vexa_unsupported_locate_source_line(vexa *, vexa_symbol **, vexa_section *, uint64_t,
                                          const char **, const char **, uint32_t *, uint32_t *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

bool _vexa_unsupported_locate_symbol_line(vexa *, vexa_symbol **, vexa_symbol *, const char **,
                                          uint32_t *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

bool _vexa_unsupported_locate_inline_caller(vexa *, const char **, const char **, uint32_t *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

int32_t _vexa_unsupported_read_compact_symbols(vexa *, bool, void **, uint32_t *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return -1;
}

int32_t _vexa_unsupported_make_synthetic_symbols(vexa *, int32_t, vexa_symbol **, int32_t,
                                                 vexa_symbol **, vexa_symbol **) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return -1;
}

// These defaults accept the call and do nothing, leaving the error state untouched, so a format
// with no private data does not make a copy or link step fail.
bool _vexa_trivial_success(vexa *) { return true; }
bool _vexa_default_merge_file_private(vexa *, vexa_link_info *) { return true; }
bool _vexa_default_copy_file_private(vexa *, vexa *) { return true; }
bool _vexa_default_set_file_private_flags(vexa *, uint32_t) { return true; }
bool _vexa_default_copy_section_private(vexa *, vexa_section *, vexa *, vexa_section *) {
  return true;
}
bool _vexa_default_copy_symbol_private(vexa *, vexa_symbol *, vexa *, vexa_symbol *) {
  return true;
}
bool _vexa_default_init_section_private(vexa *, vexa_section *, vexa *, vexa_section *,
                                        vexa_link_info *) {
  return true;
}
bool _vexa_default_print_file_private(vexa *, FILE *) { return true; }
bool _vexa_default_drop_group(vexa *, vexa_section *) { return true; }
// The query defaults answer no, or null for a signature, without setting an error: absence is a
// normal answer here.
bool _vexa_default_special_symbol_test(vexa *, vexa_symbol *) { return false; }
bool _vexa_default_is_group_member(vexa *, const vexa_section *) { return false; }
bool _vexa_never_local_label(vexa *, const char *) { return false; }
const char *_vexa_default_group_signature(vexa *, const vexa_section *) { return nullptr; }
// Zero bytes makes _vexa_default_read_compact_symbols return early, before it allocates or reads
// anything.
int32_t _vexa_empty_symbol_table_bytes(vexa *) { return 0; }
int32_t _vexa_empty_read_symbols(vexa *, vexa_symbol **) { return 0; }
void _vexa_empty_show_symbol(vexa *, FILE *, vexa_symbol *, int) {}
void _vexa_empty_describe_symbol(vexa *, vexa_symbol *, vexa_symbol_info *) {}
void _vexa_empty_attach_relocs(vexa *, vexa_section *, vexa_reloc **, uint32_t) {}
// One pointer's room, not zero, because _vexa_empty_read_relocs stores a terminator in the buffer
// sized from this.
int32_t _vexa_empty_reloc_table_bytes(vexa *, vexa_section *) { return sizeof(vexa_reloc *); }

int32_t _vexa_empty_read_relocs(vexa *, vexa_section *, vexa_reloc **relocs, vexa_symbol **) {
  // Callers may walk the array to its null instead of using the count, so the end is written even
  // when there are no relocations.
  relocs[0] = nullptr;
  return 0;
}

void _vexa_probe_cleanup_none(vexa *) {}
void _vexa_noop_hook(void) {}
int _vexa_zero_stub(void) { return 0; }

// Frees the pool and clears the handle's pointers to sections, symbols and format data, while the
// handle itself survives. A second call finds no pool and succeeds without doing anything. Any
// section or symbol pointer held elsewhere is dead afterwards.
bool _vexa_release_handle_memory(vexa *handle) {
  if (handle->pool == nullptr) return true;
  // The open-file cache needs the name to reopen the file: keep a heap copy.
  size_t length = std::strlen(handle->file_name);
  char *name = static_cast<char *>(vexa_heap_alloc(length + 1));
  // Nothing has been released yet, so a failed allocation leaves the handle fully usable.
  if (name == nullptr) return false;
  std::memcpy(name, handle->file_name, length + 1);
  // The name must be switched before the pool goes, since the old string may live in it.
  handle->file_name = name;
  // The table is released while the pool still exists, before the handle's other memory goes.
  vexa_hash_table_release(&handle->section_index);
  ostrum_arena_free(handle->pool);
  handle->first_section = nullptr;
  handle->last_section = nullptr;
  handle->out_symbols = nullptr;
  handle->format_data = nullptr;
  handle->user_data = nullptr;
  // The null pool is also the mark that the release has been done, which the first test relies on.
  handle->pool = nullptr;
  return true;
}
