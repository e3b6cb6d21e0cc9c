// The plugin format: objects that hold only a compiler's intermediate code
// are handed to a plugin library (loaded with dlopen) through its "onload"
// entry and claim-file hook; the symbols the plugin reports become the
// handle's symbol table. The records below are the calling side's layout
// (little-endian host, 8-byte pointers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <vexa/types.h>

// Tags of the transfer vector handed to "onload", in the order it holds them.
enum vexa_plugin_tag : int {
  VEXA_PLUGIN_TAG_END = 0,
  VEXA_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK = 5,
  VEXA_PLUGIN_TAG_ADD_SYMBOLS = 8,
  VEXA_PLUGIN_TAG_MESSAGE = 11,
  VEXA_PLUGIN_TAG_ADD_SYMBOLS_V2 = 33,
};

// One entry of the transfer vector; the array ends with tag 0.
struct vexa_plugin_tv_entry {
  int tag;
  union {
    void *pointer;
    uint64_t integer;
  } value;
};
static_assert(sizeof(vexa_plugin_tv_entry) == 16, "transfer vector entries are 16 bytes");

// What the claim-file hook is given.
struct vexa_plugin_input {
  const char *name;  // the file that holds the object (outermost non-thin archive)
  int fd;            // open read-only descriptor of that file
  uint64_t offset;   // the object's bytes in that file
  uint64_t filesize;
  void *handle;      // passed back to the add-symbols callbacks
};
static_assert(sizeof(vexa_plugin_input) == 40, "plugin input records are 40 bytes");
static_assert(offsetof(vexa_plugin_input, offset) == 16, "offset field at 16");

// Kinds and types of the plugin's symbol records.
enum : unsigned char {
  VEXA_PLUGIN_DEF = 0,
  VEXA_PLUGIN_WEAKDEF = 1,
  VEXA_PLUGIN_UNDEF = 2,
  VEXA_PLUGIN_WEAKUNDEF = 3,
  VEXA_PLUGIN_COMMON = 4,
};
enum : unsigned char {
  VEXA_PLUGIN_TYPE_NONE = 0,
  VEXA_PLUGIN_TYPE_FUNCTION = 1,
  VEXA_PLUGIN_TYPE_VARIABLE = 2,
};
inline constexpr unsigned char VEXA_PLUGIN_SECTION_BSS = 1;

// A symbol record as the plugin reports it (48-byte stride); the library
// reads the name, the kind, the symbol type and the section kind.
struct vexa_plugin_symbol {
  const char *name;
  const char *version;
  unsigned char kind;
  unsigned char symbol_type;
  unsigned char section_kind;
  unsigned char unused;
  int visibility;
  uint64_t size;
  const char *comdat_key;
  int resolution;
};
static_assert(sizeof(vexa_plugin_symbol) == 48, "plugin symbol records are 48 bytes");
static_assert(offsetof(vexa_plugin_symbol, kind) == 16, "kind at 16");

// Statuses the callbacks answer.
inline constexpr int VEXA_PLUGIN_OK = 0;
inline constexpr int VEXA_PLUGIN_NO_MEMORY = 3;

typedef int (*vexa_plugin_claim_fn)(const vexa_plugin_input *file, int *claimed);
typedef int (*vexa_plugin_onload_fn)(vexa_plugin_tv_entry *transfer_vector);
typedef int (*vexa_plugin_register_claim_fn)(vexa_plugin_claim_fn hook);
typedef int (*vexa_plugin_add_symbols_fn)(void *handle, int count, const vexa_plugin_symbol *symbols);
typedef int (*vexa_plugin_message_fn)(int level, const char *format, ...);
typedef vexa_probe_cleanup (*vexa_plugin_linker_probe_fn)(vexa *handle);

// The format data of a handle a plugin claimed: the symbols the plugin
// reported, copied into the handle's pool (names included) so that they
// outlive the plugin library.
struct vexa_plugin_data {
  int32_t count;
  vexa_plugin_symbol *symbols;
  bool has_symbol_type;  // reported through the version-2 call
};

// ---- Program-facing services ----
void vexa_plugin_note_program_name(const char *program_name);
void vexa_plugin_use_file(const char *path);
void vexa_plugin_set_linker_probe(vexa_plugin_linker_probe_fn hook);
bool vexa_plugin_linker_probe(vexa *handle);
bool vexa_is_plugin_target(const vexa_target *vector);
bool vexa_plugins_loaded(void);
bool vexa_plugin_prepare_input(vexa *handle, vexa_plugin_input *input);
// 1 when the plugin (from PATH, or ENTRY's path) claimed HANDLE.
struct vexa_plugin_entry;
int _vexa_plugin_load_and_ask(const char *path, vexa_plugin_entry *entry, vexa *handle, bool list_building);

// ---- Slot fillers of the plugin vector ----
vexa_probe_cleanup _vexa_plugin_probe(vexa *handle);
int32_t _vexa_plugin_symbol_table_bytes(vexa *handle);
int32_t _vexa_plugin_read_symbol_table(vexa *handle, vexa_symbol **symbols);
vexa_symbol *_vexa_plugin_new_symbol(vexa *handle);
void _vexa_plugin_describe_symbol(vexa *handle, vexa_symbol *symbol, vexa_symbol_info *info);
void _vexa_plugin_show_symbol(vexa *handle, FILE *stream, vexa_symbol *symbol, int how);
int _vexa_plugin_header_size(vexa *handle, vexa_link_info *info);
const char *_vexa_plugin_core_command(vexa *handle);
int _vexa_plugin_core_signal(vexa *handle);
int _vexa_plugin_core_process_id(vexa *handle);
bool _vexa_plugin_copy_file_private(vexa *in, vexa *out);
bool _vexa_plugin_copy_section_private(vexa *in, vexa_section *in_section, vexa *out, vexa_section *out_section);
bool _vexa_plugin_copy_symbol_private(vexa *in, vexa_symbol *in_symbol, vexa *out, vexa_symbol *out_symbol);
bool _vexa_plugin_print_file_private(vexa *handle, FILE *stream);

// ---- The callbacks handed to a plugin ----
int _vexa_plugin_message(int level, const char *format, ...);
int _vexa_plugin_register_claim_hook(vexa_plugin_claim_fn hook);
int _vexa_plugin_add_symbols(void *handle, int count, const vexa_plugin_symbol *symbols);
int _vexa_plugin_add_symbols_v2(void *handle, int count, const vexa_plugin_symbol *symbols);
