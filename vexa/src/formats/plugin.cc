// The plugin format: files only a compiler's plugin can read are offered to
// the plugin libraries found at run time; a claimed file's symbols, as the
// plugin reports them, become the handle's symbol table.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/files.h>
#include <ostrum/path.h>
#include <vexa/archive/archive.h>
#include <vexa/formats/plugin.h>
#include <vexa/vexa.h>

#ifndef VEXA_INSTALL_PREFIX
// Used when the build sets no prefix. The program and plugin directories are both formed from it,
// so they keep the same position relative to each other.
#define VEXA_INSTALL_PREFIX "/usr/local"
#endif

// One known plugin library. Entries and their paths come from the C heap and stay on the list, but
// the library itself is open only while a file is being offered to it, so claim_hook has no
// meaning between calls.
struct vexa_plugin_entry {
  vexa_plugin_claim_fn claim_hook;  // per object: set by the plugin's onload
  int32_t has_symbol_type;          // per object: the plugin used the version-2 call
  vexa_plugin_entry *next;
  char *path;
};

namespace {

// New entries go in at the head, so plugins are tried in the reverse of the order in which they
// were registered.
vexa_plugin_entry *plugin_list = nullptr;
// The entry being worked on. The plugin's callbacks get no argument that says which plugin is
// calling, so they find their entry here.
vexa_plugin_entry *current_plugin = nullptr;
// Set after the first directory search even if it found nothing, so the search is not repeated for
// later files.
bool list_built = false;
bool list_has_plugins = false;
// This and the program name are kept as the caller's pointers, not copied, so the strings must
// stay valid while probes can run.
const char *explicit_plugin_file = nullptr;
const char *noted_program_name = nullptr;
vexa_plugin_linker_probe_fn linker_probe = nullptr;

// The sections plugin symbols refer to; they belong to no handle.
vexa_section plug_sections[4];
// Indexes into plug_sections; the order must match the flags table in set_up_plug_sections.
enum { PLUG_CODE, PLUG_DATA, PLUG_BSS, PLUG_COMMON };

void set_up_plug_sections()
{
  static bool done = false;
  if (done)
    return;
  const vexa_section_flags flags[4] = {ALLOC | LOAD | CODE | CONTENTS, ALLOC | LOAD | DATA | CONTENTS, ALLOC,
                                       COMMON_SYMBOLS};
  for (int i = 0; i < 4; i++) {
    plug_sections[i].name = "plug";
    plug_sections[i].flags = flags[i];
    // Each section is its own output section, so following out_section from a plugin symbol does
    // not end at null.
    plug_sections[i].out_section = &plug_sections[i];
  }
  done = true;
}

// Copies a plugin's symbol list into the handle. The new data is attached only when the copying is
// complete, so a failure leaves format_data as it was. A second call for the same handle replaces
// the first list and does not add to it. Bad arguments give the same result code as a lack of
// memory.
int add_symbols(void *opaque, int count, const vexa_plugin_symbol *symbols, bool version2)
{
  auto *handle = static_cast<vexa *>(opaque);
  if (handle == nullptr || count < 0 || (count > 0 && symbols == nullptr))
    return VEXA_PLUGIN_NO_MEMORY;
  auto *data = static_cast<vexa_plugin_data *>(vexa_pool_zalloc(handle, sizeof(vexa_plugin_data)));
  if (data == nullptr)
    return VEXA_PLUGIN_NO_MEMORY;
  // The plugin's records and names live in the plugin library, which is
  // unloaded before the probe returns: keep copies in the handle's pool.
  vexa_plugin_symbol *copy = nullptr;
  if (count > 0) {
    // Widened to 64 bits before multiplying; negative counts were refused above.
    copy = static_cast<vexa_plugin_symbol *>(vexa_pool_alloc(handle, sizeof(vexa_plugin_symbol) * uint64_t(count)));
    if (copy == nullptr)
      return VEXA_PLUGIN_NO_MEMORY;
    for (int i = 0; i < count; i++) {
      // The plain copy still holds the plugin's own string pointers. The loop below swaps the
      // name, version and comdat key for pool copies; a null one stays null.
      copy[i] = symbols[i];
      const char *texts[3] = {symbols[i].name, symbols[i].version, symbols[i].comdat_key};
      const char **slots[3] = {&copy[i].name, &copy[i].version, &copy[i].comdat_key};
      for (int k = 0; k < 3; k++) {
        if (texts[k] == nullptr)
          continue;
        size_t length = std::strlen(texts[k]) + 1;
        char *text = static_cast<char *>(vexa_pool_alloc(handle, length));
        if (text == nullptr)
          return VEXA_PLUGIN_NO_MEMORY;
        std::memcpy(text, texts[k], length);
        *slots[k] = text;
      }
    }
  }
  data->count = count;
  data->symbols = copy;
  data->has_symbol_type = version2;
  if (count != 0)
    handle->file_flags |= HAS_SYMS;
  handle->format_data = data;
  return VEXA_PLUGIN_OK;
}

bool is_regular_file(const std::string &path)
{
  // stat follows symbolic links, so a link to a regular file counts as one.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Registers every regular file of DIRECTORY, in name order so that the
// order plugins are tried in does not depend on the file system.
void scan_directory(const char *directory)
{
  DIR *dir = opendir(directory);
  if (dir == nullptr)
    return;
  std::vector<std::string> names;
  // Subdirectories, "." and ".." are collected too and drop out at the regular-file test below.
  while (struct dirent *entry = readdir(dir))
    names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    // With list_building set, the call opens the library to see that it loads and registers it,
    // but asks it nothing; that is why no handle is needed.
    std::string path = std::string(directory) + "/" + name;
    if (is_regular_file(path))
      _vexa_plugin_load_and_ask(path.c_str(), nullptr, nullptr, true);
  }
}

// Searches two places: the install prefix's plugin directory as moved along with the program, and
// ../lib/vexa-plugins next to the program itself. They are often the same directory.
void build_plugin_list()
{
  const char *bin_dir = VEXA_INSTALL_PREFIX "/bin";
  char *candidates[2] = {
      ostrum_relocate_prefix(noted_program_name, bin_dir, VEXA_INSTALL_PREFIX "/lib/vexa-plugins"),
      nullptr,
  };
  if (char *program_dir = ostrum_relocate_prefix(noted_program_name, bin_dir, bin_dir)) {
    std::string second = std::string(program_dir) + "/../lib/vexa-plugins";
    std::free(program_dir);
    // Made with malloc because the loop below gives both candidates to free.
    candidates[1] = static_cast<char *>(std::malloc(second.size() + 1));
    if (candidates[1] != nullptr)
      std::memcpy(candidates[1], second.c_str(), second.size() + 1);
  }
  bool have_previous = false;
  struct stat previous {};
  for (char *dir : candidates) {
    if (dir == nullptr)
      continue;
    struct stat st;
    // Device and inode numbers show when both paths lead to one directory, which would otherwise
    // have its plugins registered twice. An inode of zero proves nothing, so such a directory is
    // scanned anyway.
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
        !(have_previous && st.st_ino != 0 && st.st_dev == previous.st_dev && st.st_ino == previous.st_ino)) {
      scan_directory(dir);
      previous = st;
      have_previous = true;
    }
    std::free(dir);
  }
  list_built = true;
  list_has_plugins = plugin_list != nullptr;
}

}  // namespace

// The callback for a plugin's messages. The level argument is ignored: whatever the level, the
// text goes to standard output as one line.
int _vexa_plugin_message(int, const char *format, ...)
{
  std::fputs("vexa plugin: ", stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  return VEXA_PLUGIN_OK;
}

// Called by the plugin from its onload. The hook goes into the current entry, where
// _vexa_plugin_load_and_ask looks for it as soon as onload returns.
int _vexa_plugin_register_claim_hook(vexa_plugin_claim_fn hook)
{
  if (current_plugin != nullptr)
    current_plugin->claim_hook = hook;
  return VEXA_PLUGIN_OK;
}

int _vexa_plugin_add_symbols(void *handle, int count, const vexa_plugin_symbol *symbols)
{
  // The older call takes its version from the entry, so it counts as version 2 if the plugin has
  // already used the newer call for this file.
  return add_symbols(handle, count, symbols, current_plugin != nullptr && current_plugin->has_symbol_type);
}

int _vexa_plugin_add_symbols_v2(void *handle, int count, const vexa_plugin_symbol *symbols)
{
  if (current_plugin != nullptr)
    current_plugin->has_symbol_type = 1;
  return add_symbols(handle, count, symbols, true);
}

void vexa_plugin_note_program_name(const char *program_name) { noted_program_name = program_name; }

void vexa_plugin_use_file(const char *path) { explicit_plugin_file = path; }

void vexa_plugin_set_linker_probe(vexa_plugin_linker_probe_fn hook) { linker_probe = hook; }

// Tells whether the linker's hook accepts the handle; without a hook the answer is no.
bool vexa_plugin_linker_probe(vexa *handle) { return linker_probe != nullptr && linker_probe(handle) != nullptr; }

bool vexa_plugins_loaded(void) { return plugin_list != nullptr; }

// Opens a descriptor for the plugin and says which part of the file to read. On success the caller
// owns input->fd and must close it; on failure nothing is left open.
bool vexa_plugin_prepare_input(vexa *handle, vexa_plugin_input *input)
{
  vexa *file = handle;
  uint64_t offset = 0;
  // Climbs from an archive member to the file that really holds its bytes, adding up offsets: a
  // member at 0x40 of an archive that itself sits at 0x100 gets 0x140. A thin archive stops the
  // climb, since its members are files of their own.
  while (file->container != nullptr && !file->container->thin_archive) {
    offset += file->base_offset;
    file = file->container;
  }
  // The file cache may have closed the stream. It is opened again first, so that there is a
  // descriptor to go through below.
  if (file->io == &_vexa_cache_iovec && file->stream == nullptr && vexa_cache_open_file(file) == nullptr)
    return false;
  if (file->file_name == nullptr)
    return false;
  // The plugin reads the file this handle has open, not whatever holds its
  // name by now: a new open of the held descriptor gives it an offset of its
  // own. Without /proc the name is opened, only as an ordinary file.
  int fd = -1;
  if (file->io == &_vexa_cache_iovec && file->stream != nullptr) {
    char held[64];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", fileno(static_cast<FILE *>(file->stream)));
    fd = open(held, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0)
    fd = ostrum_open_ordinary(file->file_name, nullptr);
  if (fd < 0)
    return false;
  input->name = file->file_name;
  input->fd = fd;
  input->handle = handle;
  // A member's size comes from its archive header, as the size of the open file would cover the
  // whole archive.
  if (file != handle) {
    input->offset = offset;
    input->filesize = handle->member_info ? handle->member_info->data_size : 0;
  } else {
    struct stat st;
    // Asks the descriptor and not the name, so the size is that of the file just opened.
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    input->offset = 0;
    input->filesize = static_cast<uint64_t>(st.st_size);
  }
  return true;
}

// Loads one library and, unless the list is being built, offers HANDLE to it. Pass ENTRY for a
// known plugin, or PATH alone to register a new one. Returns 1 only if the plugin claimed the
// file. The library is closed again before returning in either case.
int _vexa_plugin_load_and_ask(const char *path, vexa_plugin_entry *entry, vexa *handle, bool list_building)
{
  // The last plugin's library is closed by now, so a hook left over from it would point at code
  // that is gone.
  if (current_plugin != nullptr) {
    current_plugin->claim_hook = nullptr;
    current_plugin->has_symbol_type = 0;
  }
  const char *library_path = entry ? entry->path : path;
  // The loader would read a device without end and wait on a FIFO: a path it opens as it
  // is (one with a '/'; the loader searches for any other name) must be an ordinary file.
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  int probe = std::strchr(library_path, '/') != nullptr ? ostrum_open_ordinary(library_path, &fault) : -1;
  // The descriptor served only to test the kind of file. Other faults, such as a missing file, go
  // on to dlopen, which gives its own reason.
  if (probe >= 0) {
    close(probe);
  } else if (fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL) {
    if (!list_building)
      _vexa_report_error("Failed to load plugin '%s', reason: %s\n", library_path, ostrum_file_fault_text(fault, 0));
    return 0;
  }
  // RTLD_NOW makes a library with unresolved functions fail here and not in the middle of a call;
  // RTLD_LOCAL keeps its symbols out of the way of other plugins.
  void *library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (!list_building) {
      const char *why = dlerror();
      _vexa_report_error("Failed to load plugin '%s', reason: %s\n", library_path, why ? why : "unknown");
    }
    return 0;
  }
  if (path != nullptr && entry == nullptr) {
    auto *fresh = static_cast<vexa_plugin_entry *>(std::calloc(1, sizeof(vexa_plugin_entry)));
    char *copy = fresh ? static_cast<char *>(std::malloc(std::strlen(path) + 1)) : nullptr;
    // Covers a failure of either allocation; free accepts the null that the first one leaves.
    if (copy == nullptr) {
      std::free(fresh);
      dlclose(library);
      return 0;
    }
    std::memcpy(copy, path, std::strlen(path) + 1);
    fresh->path = copy;
    fresh->next = plugin_list;
    plugin_list = fresh;
    entry = fresh;
  }
  // Must be set before onload runs, because the callbacks that onload uses write through it.
  current_plugin = entry;
  if (list_building) {
    dlclose(library);
    return 0;
  }
  auto onload = reinterpret_cast<vexa_plugin_onload_fn>(dlsym(library, "onload"));
  if (onload == nullptr) {
    dlclose(library);
    return 0;
  }
  // The table handed to onload: the callbacks the plugin may use, each under its tag. The end tag
  // tells the plugin where to stop, so it must come last.
  vexa_plugin_tv_entry tv[5];
  tv[0].tag = VEXA_PLUGIN_TAG_MESSAGE;
  tv[0].value.pointer = reinterpret_cast<void *>(&_vexa_plugin_message);
  tv[1].tag = VEXA_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK;
  tv[1].value.pointer = reinterpret_cast<void *>(&_vexa_plugin_register_claim_hook);
  tv[2].tag = VEXA_PLUGIN_TAG_ADD_SYMBOLS;
  tv[2].value.pointer = reinterpret_cast<void *>(&_vexa_plugin_add_symbols);
  tv[3].tag = VEXA_PLUGIN_TAG_ADD_SYMBOLS_V2;
  tv[3].value.pointer = reinterpret_cast<void *>(&_vexa_plugin_add_symbols_v2);
  tv[4].tag = VEXA_PLUGIN_TAG_END;
  tv[4].value.integer = 0;
  if (onload(tv) != 0) {
    dlclose(library);
    return 0;
  }
  // State 2 means a plugin was asked; a claim below changes it to 1. _vexa_plugin_probe reads both
  // to answer a repeated probe without loading plugins again.
  handle->plugin_state = 2;
  if (entry->claim_hook == nullptr) {
    dlclose(library);
    return 0;
  }
  int result = 0;
  vexa_plugin_input input;
  if (vexa_plugin_prepare_input(handle, &input)) {
    int claimed = 0;
    // During this call the plugin may hand over its symbols, which add_symbols attaches to the
    // handle passed in the input.
    entry->claim_hook(&input, &claimed);
    close(input.fd);
    if (claimed) {
      handle->plugin_state = 1;
      result = 1;
    }
  }
  // Cleared before the library goes away, so the entry does not keep a pointer into it.
  entry->claim_hook = nullptr;
  dlclose(library);
  return result;
}

// A linker's hook, if set, decides alone. Otherwise an earlier answer is reused, then an
// explicitly named plugin is asked, or else the ones found by search. With neither a named file
// nor a program name, no plugin is tried and the format is wrong.
vexa_probe_cleanup _vexa_plugin_probe(vexa *handle)
{
  if (linker_probe != nullptr)
    return linker_probe(handle);
  if (handle->plugin_state == 1)
    return _vexa_probe_cleanup_none;
  if (handle->plugin_state == 2) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  bool claimed = false;
  if (explicit_plugin_file != nullptr) {
    // The first probe registers the file; later ones reuse its entry. A
    // program that names another file meanwhile gets that file.
    vexa_plugin_entry *entry = plugin_list;
    while (entry != nullptr && std::strcmp(entry->path, explicit_plugin_file) != 0)
      entry = entry->next;
    claimed = entry ? _vexa_plugin_load_and_ask(nullptr, entry, handle, false) == 1
                    : _vexa_plugin_load_and_ask(explicit_plugin_file, nullptr, handle, false) == 1;
  } else if (noted_program_name != nullptr) {
    if (!list_built)
      build_plugin_list();
    // Stops at the first plugin that claims the file, so list order decides between two that
    // would.
    for (vexa_plugin_entry *e = plugin_list; e != nullptr && !claimed; e = e->next)
      claimed = _vexa_plugin_load_and_ask(nullptr, e, handle, false) == 1;
  }
  if (!claimed) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  return _vexa_probe_cleanup_none;
}

int32_t _vexa_plugin_symbol_table_bytes(vexa *handle)
{
  auto *data = static_cast<vexa_plugin_data *>(handle->format_data);
  int32_t count = data ? data->count : 0;
  if (count < 0) {
    _vexa_assertion_failed(__FILE__, __LINE__);
    count = 0;
  }
  // One extra slot holds the closing null: three symbols with 8-byte pointers need 32 bytes.
  return static_cast<int32_t>((static_cast<uint64_t>(count) + 1) * sizeof(vexa_symbol *));
}

// Builds a new vexa_symbol for each copied record, and returns their number or -1. SYMBOLS must
// have the room that _vexa_plugin_symbol_table_bytes reports.
int32_t _vexa_plugin_read_symbol_table(vexa *handle, vexa_symbol **symbols)
{
  set_up_plug_sections();
  auto *data = static_cast<vexa_plugin_data *>(handle->format_data);
  int32_t count = data ? data->count : 0;
  for (int32_t i = 0; i < count; i++) {
    const vexa_plugin_symbol &in = data->symbols[i];
    vexa_symbol *sym = _vexa_plugin_new_symbol(handle);
    if (sym == nullptr) {
      _vexa_assertion_failed(__FILE__, __LINE__);
      symbols[i] = nullptr;
      return -1;
    }
    sym->name = in.name;
    sym->value = 0;
    // Leads back to the plugin's full record, which holds details that the generic symbol has no
    // field for.
    sym->user_data.ptr = const_cast<vexa_plugin_symbol *>(&in);
    // Kind is looked at twice: here for the binding, below for the section. A weak undefined
    // symbol takes part of its answer from each, weak here and undefined there.
    switch (in.kind) {
    case VEXA_PLUGIN_WEAKDEF:
    case VEXA_PLUGIN_WEAKUNDEF:
      sym->flags = SYM_GLOBAL | SYM_WEAK;
      break;
    case VEXA_PLUGIN_DEF:
    case VEXA_PLUGIN_UNDEF:
    case VEXA_PLUGIN_COMMON:
      sym->flags = SYM_GLOBAL;
      break;
    default:
      _vexa_assertion_failed(__FILE__, __LINE__);
      sym->flags = SYM_GLOBAL;
      break;
    }
    switch (in.kind) {
    case VEXA_PLUGIN_UNDEF:
    case VEXA_PLUGIN_WEAKUNDEF:
      sym->section = vexa_und_section;
      break;
    case VEXA_PLUGIN_COMMON:
      sym->section = &plug_sections[PLUG_COMMON];
      break;
    default:
      // Defined symbols, and kinds the records do not define, which get the
      // code section rather than none.
      sym->section = &plug_sections[PLUG_CODE];
      // The symbol type is used only if the version-2 call supplied it. Without it a defined
      // variable stays in the code section; with it, it goes to the bss or data section by its
      // section kind.
      if (data->has_symbol_type && in.symbol_type == VEXA_PLUGIN_TYPE_VARIABLE)
        sym->section = in.section_kind == VEXA_PLUGIN_SECTION_BSS ? &plug_sections[PLUG_BSS]
                                                                  : &plug_sections[PLUG_DATA];
      break;
    }
    symbols[i] = sym;
  }
  symbols[count] = nullptr;
  return count;
}

// Zeroed memory from the handle's pool, so fields that a caller does not set are null or zero.
vexa_symbol *_vexa_plugin_new_symbol(vexa *handle)
{
  auto *sym = static_cast<vexa_symbol *>(vexa_pool_zalloc(handle, sizeof(vexa_symbol)));
  if (sym != nullptr)
    sym->owner = handle;
  return sym;
}

void _vexa_plugin_describe_symbol(vexa *, vexa_symbol *symbol, vexa_symbol_info *info)
{
  vexa_describe_symbol(symbol, info);
}

// Not expected to be called for this format: a call is reported as a failed assertion and prints
// nothing. The functions below follow the same pattern, each with a harmless return value.
void _vexa_plugin_show_symbol(vexa *, FILE *, vexa_symbol *, int) { _vexa_assertion_failed(__FILE__, __LINE__); }

int _vexa_plugin_header_size(vexa *, vexa_link_info *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return 0;
}

const char *_vexa_plugin_core_command(vexa *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return nullptr;
}

int _vexa_plugin_core_signal(vexa *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return 0;
}

int _vexa_plugin_core_process_id(vexa *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return 0;
}

// Returns true after the assertion report, so a caller that copies files goes on as if there were
// nothing private to copy.
bool _vexa_plugin_copy_file_private(vexa *, vexa *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return true;
}

bool _vexa_plugin_copy_section_private(vexa *, vexa_section *, vexa *, vexa_section *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return true;
}

bool _vexa_plugin_copy_symbol_private(vexa *, vexa_symbol *, vexa *, vexa_symbol *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return true;
}

bool _vexa_plugin_print_file_private(vexa *, FILE *)
{
  _vexa_assertion_failed(__FILE__, __LINE__);
  return true;
}
