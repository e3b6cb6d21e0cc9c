// The linker-plugin host. Plugins named with --plugin are loaded with dlopen when the
// option is read; once the command line is read each gets the transfer vector through its
// "onload" (or "_onload") entry. Every input is then offered to the plugins' claim
// handlers; a claimed input is replaced by a dummy handle whose symbols the plugin adds.
// After all symbols are loaded the plugins learn how their symbols were resolved and may
// add files; at exit they clean up and are unloaded.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ostrum/files.h>
#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/error.h>
#include <vexa/formats/plugin.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "zelk/zelklang.h"
#include "zelk/zelkplugin.h"

// Keeps an ordered list of plugins and stands between them and the link: plugins call back through
// the transfer vector, while the link calls in through a probe and a replaced symbol notice. A
// claim ties an in-memory dummy object to the plugin's handle and records the verdict in the
// input's plugin_state, which later probes reuse. The notice marks symbols that real files refer
// to, and get_symbols turns those marks, plus the owner of the winning definition, into
// resolutions. Options attach to the plugin loaded before them, and loading must be finished
// before inputs are offered. The flag below goes up when the all-symbols-read handlers start; from
// then on a real definition displaces a dummy's.
bool zelk_plugin_claiming_closed;

namespace {

// Tags of the transfer vector the host fills.
enum : int {
  // Plugins are compiled against these numbers, so they must keep their values, gaps included.
  TAG_NULL = 0,
  TAG_API_VERSION = 1,
  TAG_LINKER_OUTPUT = 3,
  TAG_OPTION = 4,
  TAG_REGISTER_CLAIM_FILE = 5,
  TAG_REGISTER_ALL_SYMBOLS_READ = 6,
  TAG_REGISTER_CLEANUP = 7,
  TAG_ADD_SYMBOLS = 8,
  TAG_GET_SYMBOLS = 9,
  TAG_ADD_INPUT_FILE = 10,
  TAG_MESSAGE = 11,
  TAG_GET_INPUT_FILE = 12,
  TAG_RELEASE_INPUT_FILE = 13,
  TAG_ADD_INPUT_LIBRARY = 14,
  TAG_OUTPUT_NAME = 15,
  TAG_SET_EXTRA_LIBRARY_PATH = 16,
  TAG_LINKER_VERSION = 17,
  TAG_GET_VIEW = 18,
  TAG_GET_SYMBOLS_V2 = 25,
};
// Must equal the number of slots fill_fixed_entries writes, 0 to 16; a plugin's own options start
// at index 17, right behind them.
constexpr int FIXED_ENTRIES = 17;

enum : int { STATUS_OK = 0, STATUS_ERR = 3 };
enum : int { LEVEL_INFO = 0, LEVEL_WARNING = 1, LEVEL_ERROR = 2, LEVEL_FATAL = 3 };
// resolution_name uses these values as indexes into its table, so the two must change together.
enum : int {
  RES_UNKNOWN = 0,
  RES_UNDEF = 1,
  RES_PREVAILING_DEF = 2,
  RES_PREVAILING_DEF_IRONLY = 3,
  RES_PREEMPTED_REG = 4,
  RES_PREEMPTED_IR = 5,
  RES_RESOLVED_IR = 6,
  RES_RESOLVED_EXEC = 7,
  RES_RESOLVED_DYN = 8,
  RES_PREVAILING_DEF_IRONLY_EXP = 9,
};
// This is the plugin interface's numbering, which differs from ELF's: protected is 1 here but 3 in
// st_other, and hidden is 3 here but 2 there. add_symbols translates between them.
enum : int { VIS_DEFAULT = 0, VIS_PROTECTED = 1, VIS_INTERNAL = 2, VIS_HIDDEN = 3 };

using claim_handler = int (*)(const vexa_plugin_input *file, int *claimed);
using all_symbols_read_handler = int (*)();
using cleanup_handler = int (*)();

// One option for a plugin, kept in command-line order. The text is not copied, so it must stay
// valid until onload has received it.
struct plugin_option {
  plugin_option *next;
  const char *text;
};

// Allocated zeroed, so a handler the plugin does not register stays null and the loops that call
// handlers skip it. The name is a borrowed pointer that later error messages still print.
struct zelk_plugin {
  zelk_plugin *next;
  const char *name;
  void *module;
  plugin_option *options;
  // Address of the pointer the next option goes into: the options field itself while the list is
  // empty, then the next field of the last option.
  plugin_option **options_tail;
  int option_count;
  claim_handler claim_file;
  all_symbols_read_handler all_symbols_read;
  cleanup_handler cleanup;
  bool cleanup_done;
};

// What the plugin's handle for one offered file points at.
struct zelk_plugin_input {
  vexa *dummy;
  // Null until get_view has read the whole file; the buffer comes from the dummy's pool and so
  // lives as long as the dummy.
  const void *view_buffer;
  uint64_t view_size;
  uint64_t view_offset;
  const char *name;
  // Set to -1 once closed, which both claim and release_input_file test so that the descriptor is
  // not closed twice.
  int fd;
  bool use_mmap;
  uint64_t offset;
  uint64_t filesize;
};

zelk_plugin *plugin_list;
// Address of the link to fill next, so plugins are appended, and later called, in the order they
// were loaded.
zelk_plugin **plugin_tail = &plugin_list;
zelk_plugin *last_plugin;    // the one --plugin-opt adds to
zelk_plugin *called_plugin;  // set only while the host is inside a call into a plugin
// Name of the latest plugin that reported a failure. It stays set until reset, so one early error
// also makes zelk_plugin_all_symbols_read return -1.
const char *error_plugin;
// The setting of report_all_symbols before it was forced on; zelk_plugin_notice uses it to decide
// whether a notice is passed on.
bool saved_notice_all;
const vexa_link_callbacks *orig_callbacks;
// A copy of the original table with symbol_notice replaced, so the other callbacks keep working
// unchanged.
vexa_link_callbacks plugin_callbacks;
std::vector<vexa_plugin_tv_entry> *transfer_vector;

// Every callback but the message callback may only be used from inside a call into a
// plugin.
void require_called_plugin(const char *routine) {
  if (called_plugin == nullptr)
    internal_abort("zelk/zelkplugin", __LINE__, routine);
}

// Turns the opaque handle that claim put in file.handle back into its record. A null handle
// aborts, as does a call made while no plugin is running.
zelk_plugin_input *input_of(const void *handle, const char *routine) {
  require_called_plugin(routine);
  if (handle == nullptr)
    internal_abort("zelk/zelkplugin", __LINE__, routine);
  return static_cast<zelk_plugin_input *>(const_cast<void *>(handle));
}

const char *dl_reason() {
  // dlerror returns null when no error is pending and clears the error it reports, so it is read
  // once and null becomes an empty string fit for %s.
  const char *why = dlerror();
  return why != nullptr ? why : "";
}

// Accepts null. It rests on the FILE_PLUGIN_MADE flag that make_dummy sets, and tells plugin-made
// handles from real files throughout.
bool is_dummy(const vexa *h) { return h != nullptr && (h->file_flags & FILE_PLUGIN_MADE) != 0; }

// ---- callbacks of the transfer vector ----

int register_claim_file(claim_handler handler) {
  require_called_plugin("register_claim_file");
  // The handler is stored on whichever plugin is being called, so a later registration by the same
  // plugin replaces the earlier one.
  called_plugin->claim_file = handler;
  return STATUS_OK;
}

int register_all_symbols_read(all_symbols_read_handler handler) {
  require_called_plugin("register_all_symbols_read");
  called_plugin->all_symbols_read = handler;
  return STATUS_OK;
}

int register_cleanup(cleanup_handler handler) {
  require_called_plugin("register_cleanup");
  called_plugin->cleanup = handler;
  return STATUS_OK;
}

constexpr vexa_section_flags DUMMY_TEXT_FLAGS = CODE | CONTENTS | READONLY | ALLOC | LOAD | GC_KEEP | EXCLUDE;

// Gives symbols with the same comdat key one shared section: key "f" maps to ".gnu.linkonce.t.f",
// made on first use and found again afterwards. LINK_ONCE lets the link keep one copy among
// several files.
vexa_section *comdat_section(vexa *dummy, const char *key) {
  std::string name = std::string(".gnu.linkonce.t.") + key;
  vexa_section *s = vexa_find_section_named(dummy, name.c_str());
  if (s != nullptr)
    return s;
  // The section name must outlive the local string, so it is copied into the dummy's pool.
  const char *copy = plugin_strdup(dummy, name.c_str());
  return vexa_add_new_section_flags(dummy, copy, DUMMY_TEXT_FLAGS | LINK_ONCE);
}

// Turns the plugin's symbol list into the dummy's symbol table, which the link then reads as it
// would an ordinary object's. The table is installed after the loop, so a bad entry returns an
// error with nothing installed.
int add_symbols(void *handle, int count, const vexa_plugin_symbol *syms) {
  zelk_plugin_input *pi = input_of(handle, "add_symbols");
  vexa *dummy = pi->dummy;
  if (count < 0 || (count > 0 && syms == nullptr))
    return STATUS_ERR;
  // One slot more than count, zeroed, leaves the array null-terminated; with count 0 it holds just
  // the terminator.
  auto **symbols = static_cast<vexa_symbol **>(vexa_pool_zalloc(dummy, (static_cast<uint64_t>(count) + 1) * sizeof(vexa_symbol *)));
  if (symbols == nullptr)
    return STATUS_ERR;
  vexa_section *text = vexa_find_section_named(dummy, ".text");
  bool elf = dummy->target != nullptr && dummy->target->file_flavour == VEXA_FLAVOUR_ELF;
  for (int n = 0; n < count; ++n) {
    const vexa_plugin_symbol &ldsym = syms[n];
    if (ldsym.name == nullptr)
      return STATUS_ERR;
    vexa_symbol *sym = dummy->target->new_symbol(dummy);
    if (sym == nullptr)
      return STATUS_ERR;
    // A versioned symbol gets one combined name: name "f" with version "V1" becomes "f@V1". Either
    // form is copied, so the plugin may free its own strings.
    sym->name = ldsym.version != nullptr
                    ? plugin_strdup(dummy, (std::string(ldsym.name) + "@" + ldsym.version).c_str())
                    : plugin_strdup(dummy, ldsym.name);
    sym->value = 0;
    switch (ldsym.kind) {
      case VEXA_PLUGIN_WEAKDEF:
      case VEXA_PLUGIN_DEF:
        sym->flags = ldsym.kind == VEXA_PLUGIN_WEAKDEF ? SYM_GLOBAL | SYM_WEAK : SYM_GLOBAL;
        // A definition without a comdat key goes into the .text section that make_dummy added for
        // this purpose.
        sym->section = ldsym.comdat_key != nullptr ? comdat_section(dummy, ldsym.comdat_key) : text;
        if (sym->section == nullptr)
          return STATUS_ERR;
        break;
      case VEXA_PLUGIN_UNDEF:
        sym->flags = 0;
        sym->section = vexa_und_section;
        break;
      case VEXA_PLUGIN_WEAKUNDEF:
        sym->flags = SYM_WEAK;
        sym->section = vexa_und_section;
        break;
      case VEXA_PLUGIN_COMMON:
        sym->flags = SYM_GLOBAL;
        sym->section = vexa_com_section;
        // A common symbol has no address yet, so its value carries its size.
        sym->value = ldsym.size;
        break;
      default: return STATUS_ERR;
    }
    if (elf) {
      // The cast below is valid only if the symbol really was made by an ELF target, so this is
      // checked first.
      if (sym->owner == nullptr || sym->owner->target == nullptr ||
          sym->owner->target->file_flavour != VEXA_FLAVOUR_ELF)
        diag_print("%F%P: %s: non-ELF symbol in ELF VEXA!\n", sym->name);
      auto *esym = reinterpret_cast<vexa_elf_symbol *>(sym);
      if (ldsym.kind == VEXA_PLUGIN_COMMON) {
        esym->internal.st_shndx = ELF_INDEX_COMMON;
        // For a common symbol ELF keeps the alignment in st_value; 1 asks for none in particular,
        // while the size stays in sym->value.
        esym->internal.st_value = 1;
      }
      unsigned visibility;
      switch (ldsym.visibility) {
        case VIS_DEFAULT: visibility = 0; break;       // STV_DEFAULT
        case VIS_PROTECTED: visibility = 3; break;     // STV_PROTECTED
        case VIS_INTERNAL: visibility = 1; break;      // STV_INTERNAL
        case VIS_HIDDEN: visibility = 2; break;        // STV_HIDDEN
        default: diag_print("%F%P: unknown ELF symbol visibility: %d!\n", ldsym.visibility); return STATUS_ERR;
      }
      // Only the low two bits hold the visibility; the rest of st_other is kept. For example 0x81
      // with hidden (2) becomes 0x82.
      esym->internal.st_other = static_cast<unsigned char>((esym->internal.st_other & ~3u) | visibility);
    }
    symbols[n] = sym;
  }
  if (!vexa_install_symbol_table(dummy, symbols, static_cast<uint32_t>(count)))
    return STATUS_ERR;
  return STATUS_OK;
}

int get_input_file(const void *handle, vexa_plugin_input *file) {
  zelk_plugin_input *pi = input_of(handle, "get_input_file");
  if (file == nullptr)
    return STATUS_ERR;
  file->name = pi->name;
  file->offset = pi->offset;
  file->filesize = pi->filesize;
  file->handle = const_cast<void *>(handle);
  return STATUS_OK;
}

// Hands out the file's bytes, read once into the dummy's pool and cached. A first call needs an
// open descriptor, so it fails after release_input_file or once claim has closed it, whereas a
// cached view is still returned then.
int get_view(const void *handle, const void **viewp) {
  zelk_plugin_input *pi = input_of(handle, "get_view");
  if (viewp == nullptr)
    return STATUS_ERR;
  if (pi->view_buffer != nullptr && pi->view_size == pi->filesize && pi->view_offset == pi->offset) {
    *viewp = pi->view_buffer;
    return STATUS_OK;
  }
  pi->view_size = pi->filesize;
  pi->view_offset = pi->offset;
  // The input may be a member of an archive, so reading starts at its offset and not at the start
  // of the file.
  if (pi->fd < 0 || lseek(pi->fd, static_cast<off_t>(pi->offset), SEEK_SET) < 0)
    return STATUS_ERR;
  // An empty file still asks for one byte, so that a null result can only mean the allocation
  // failed.
  auto *buffer = static_cast<unsigned char *>(vexa_pool_alloc(pi->dummy, pi->filesize != 0 ? pi->filesize : 1));
  if (buffer == nullptr)
    return STATUS_ERR;
  uint64_t got = 0;
  while (got < pi->filesize) {
    // read may deliver less than asked for, so the loop goes on until the size is reached or the
    // file ends; a call interrupted by a signal is repeated.
    ssize_t n = read(pi->fd, buffer + got, pi->filesize - got);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return STATUS_ERR;
    }
    got += static_cast<uint64_t>(n);
  }
  pi->view_buffer = buffer;
  *viewp = buffer;
  return STATUS_OK;
}

// May be called repeatedly: after the first call the descriptor is -1 and nothing more is closed.
int release_input_file(const void *handle) {
  zelk_plugin_input *pi = input_of(handle, "release_input_file");
  if (pi->fd != -1)
    close(pi->fd);
  pi->fd = -1;
  return STATUS_OK;
}

// Returns a fixed name, or formats an unknown value into the caller's buffer. The longest text
// needs 32 bytes including the terminator, and 38 in visibility_name, so the 48-byte buffers of
// get_symbols suffice.
const char *kind_name(int kind, char *buffer, size_t size) {
  static const char *const names[] = {"DEF", "WEAKDEF", "UNDEF", "WEAKUNDEF", "COMMON"};
  if (kind >= 0 && kind <= 4)
    return names[kind];
  std::snprintf(buffer, size, "unknown LTO kind value %x", static_cast<unsigned>(kind));
  return buffer;
}

const char *visibility_name(int visibility, char *buffer, size_t size) {
  static const char *const names[] = {"DEFAULT", "PROTECTED", "INTERNAL", "HIDDEN"};
  if (visibility >= 0 && visibility <= 3)
    return names[visibility];
  std::snprintf(buffer, size, "unknown LTO visibility value %x", static_cast<unsigned>(visibility));
  return buffer;
}

const char *resolution_name(int resolution) {
  static const char *const names[] = {"UNKNOWN",          "UNDEF",         "PREVAILING_DEF",
                                      "PREVAILING_DEF_IRONLY", "PREEMPTED_REG", "PREEMPTED_IR",
                                      "RESOLVED_IR",      "RESOLVED_EXEC", "RESOLVED_DYN",
                                      "PREVAILING_DEF_IRONLY_EXP"};
  return resolution >= 0 && resolution <= 9 ? names[resolution] : "UNKNOWN";
}

// Whether a definition the plugin owns can be seen from outside the output.
bool visible_from_outside(const vexa_plugin_symbol &sym, vexa_link_hash_entry *h) {
  // A relocatable output will be linked again, so any later file may refer to the symbol.
  if (zelk_link_info.output_kind == LINK_OUTPUT_RELOCATABLE)
    return true;
  // In an executable the symbol matters outside only if a shared library refers to it or the
  // dynamic symbols are exported; without either the answer is no, whatever the visibility.
  if (!(h->ref_dynamic_real || zelk_link_info.export_dynamic || zelk_link_info.output_kind == LINK_OUTPUT_SHARED))
    return false;
  if (vexa_symbol_hidden_by_version(zelk_link_info.version_script, h->root.key))
    return false;
  if (zelk_link_info.link_table != nullptr && zelk_link_info.link_table->table_kind == LINK_TABLE_ELF) {
    // The ELF entry holds the visibility the link has worked out, so it is preferred over what the
    // plugin declared; the plugin's value serves for other table kinds.
    unsigned v = reinterpret_cast<elf_link_entry *>(h)->elf_other & 3u;
    return v == 0 || v == 3;  // STV_DEFAULT, STV_PROTECTED
  }
  return sym.visibility == VIS_DEFAULT || sym.visibility == VIS_PROTECTED;
}

// Gives each symbol a resolution by finding its entry in the link's hash table and asking which
// file owns the winning definition. It is useful only after symbols are loaded, since it depends
// on the marks left by zelk_plugin_notice. The last argument is the answer for a definition that
// only plugin files use but that can be seen from outside.
int get_symbols(const void *handle, int count, vexa_plugin_symbol *syms, int def_ironly_exp) {
  zelk_plugin_input *pi = input_of(handle, "get_symbols");
  if (count < 0 || (count > 0 && syms == nullptr))
    return STATUS_ERR;
  vexa_link_hash_table *table = zelk_link_info.link_table;
  for (int n = 0; n < count; ++n) {
    vexa_plugin_symbol &sym = syms[n];
    int kind = sym.kind;
    bool undef = kind == VEXA_PLUGIN_UNDEF || kind == VEXA_PLUGIN_WEAKUNDEF;
    vexa_link_hash_entry *h =
        table != nullptr && sym.name != nullptr ? vexa_link_find_symbol(table, sym.name, false, false, true) : nullptr;
    // h is the plain lookup and e the entry the verdict rests on; they differ when an undefined
    // name is redirected by symbol wrapping.
    vexa_link_hash_entry *e = h;
    bool wrapped = false, wrapper = false;
    if (undef) {
      if (sym.name != nullptr && table != nullptr)
        e = vexa_link_find_symbol_wrapped(zelk_link_info.output_handle, &zelk_link_info, sym.name, false, false,
                                          true);
      wrapped = e != nullptr && zelk_link_info.wrapped_names != nullptr && e != h;
    } else if (e != nullptr && zelk_link_info.wrapped_names != nullptr) {
      // A definition that stands in for a wrapped name is reached under that other name, so the
      // marks on its own entry do not show its use. It is remembered here and later counted as
      // referenced.
      vexa_link_hash_entry *unwrapped = vexa_link_find_unwrapped(&zelk_link_info, pi->dummy, e);
      wrapper = unwrapped != nullptr && unwrapped != h;
    }
    int res;
    // Without an entry no other file has mentioned the name: a reference stays undefined, and a
    // definition is needed by plugin files alone.
    if (e == nullptr) {
      if (undef)
        res = RES_UNDEF;
      else if (kind == VEXA_PLUGIN_DEF || kind == VEXA_PLUGIN_WEAKDEF || kind == VEXA_PLUGIN_COMMON)
        res = RES_PREVAILING_DEF_IRONLY;
      else
        internal_abort("zelk/zelkplugin", __LINE__, "get_symbols");
    } else if (e->state == LINK_UNDEFINED || e->state == LINK_UNDEFINED_WEAK) {
      res = RES_UNDEF;
    } else {
      // Past the undefined states only a defined or common entry has a section to read, so any
      // other state is fatal.
      if (e->state != LINK_DEFINED && e->state != LINK_DEFINED_WEAK && e->state != LINK_COMMON)
        diag_print("%F%P: %s: plugin symbol table corrupt (sym type %d)\n", called_plugin->name,
                   static_cast<int>(e->state));
      vexa_section *section = e->state == LINK_COMMON
                                  ? (e->u.common.info != nullptr ? e->u.common.info->section : nullptr)
                                  : e->u.def.section;
      vexa *owner = section != nullptr ? section->owner : nullptr;
      bool prevailing = false;
      // Commons share the branch of references: if another file's definition wins, they are
      // resolved to it, while a true definition is preempted by it. With f defined in a regular
      // object, a plugin's undefined f gets RESOLVED_EXEC and its defined f gets PREEMPTED_REG.
      if (undef || kind == VEXA_PLUGIN_COMMON) {
        // A section owned by the output, or by no file, is not a plugin's, so the symbol counts as
        // settled by regular code.
        if (owner == zelk_link_info.output_handle || owner == nullptr)
          res = RES_RESOLVED_EXEC;
        else if (owner == pi->dummy)
          prevailing = true, res = RES_UNKNOWN;
        else if (is_dummy(owner))
          res = RES_RESOLVED_IR;
        else if ((owner->file_flags & DYNAMIC) != 0)
          res = RES_RESOLVED_DYN;
        else
          res = RES_RESOLVED_EXEC;
      } else {
        if (owner == zelk_link_info.output_handle || owner == nullptr)
          res = RES_PREEMPTED_REG;
        else if (owner == pi->dummy)
          prevailing = true, res = RES_UNKNOWN;
        else if (is_dummy(owner))
          res = RES_PREEMPTED_IR;
        else
          res = RES_PREEMPTED_REG;
      }
      if (prevailing) {
        // The order decides: a reference from a regular object forces the plugin to keep the
        // definition, even where it is also visible from outside. If f is defined in the dummy and
        // a regular object refers to it, ref_regular_real is 1 and the result is PREVAILING_DEF.
        if (wrapper || e->ref_regular_real)
          res = RES_PREVAILING_DEF;
        else if (wrapped)
          res = RES_RESOLVED_IR;
        else if (visible_from_outside(sym, e))
          res = def_ironly_exp;
        else
          res = RES_PREVAILING_DEF_IRONLY;
      }
    }
    sym.resolution = res;
    if (zelk_conf.report_plugin_symbols) {
      char kind_buffer[48], vis_buffer[48];
      info_print("%P: %pB: symbol `%s' definition: %s, visibility: %s, resolution: %s\n", pi->dummy,
                 sym.name != nullptr ? sym.name : "", kind_name(kind, kind_buffer, sizeof kind_buffer),
                 visibility_name(sym.visibility, vis_buffer, sizeof vis_buffer), resolution_name(res));
    }
  }
  return STATUS_OK;
}

int get_symbols_v1(const void *handle, int count, vexa_plugin_symbol *syms) {
  // Plugins using the first interface do not know the IRONLY_EXP value, so an exported definition
  // is reported as plainly prevailing, which makes them keep it.
  return get_symbols(handle, count, syms, RES_PREVAILING_DEF);
}

int get_symbols_v2(const void *handle, int count, vexa_plugin_symbol *syms) {
  return get_symbols(handle, count, syms, RES_PREVAILING_DEF_IRONLY_EXP);
}

int add_input_file(const char *path) {
  require_called_plugin("add_input_file");
  if (path == nullptr)
    return STATUS_ERR;
  // The path is copied because the plugin may free its string as soon as the call returns.
  zelk_input_file *f = zelk_new_input_file(zelk_pool_strdup(path), input_file, nullptr, nullptr);
  if (f == nullptr)
    return STATUS_ERR;
  // Marks the file as produced by a plugin, as add_input_library does for libraries, so the two
  // can be told from files the user named.
  f->flags |= INPUT_LTO_OUTPUT;
  return STATUS_OK;
}

int add_input_library(const char *name) {
  require_called_plugin("add_input_library");
  if (name == nullptr)
    return STATUS_ERR;
  zelk_input_file *f = zelk_new_input_file(zelk_pool_strdup(name), input_lib, nullptr, nullptr);
  if (f == nullptr)
    return STATUS_ERR;
  f->flags |= INPUT_LTO_OUTPUT;
  return STATUS_OK;
}

int set_extra_library_path(const char *path) {
  require_called_plugin("set_extra_library_path");
  if (path == nullptr)
    return STATUS_ERR;
  add_search_dir(zelk_pool_strdup(path), 0);
  return STATUS_OK;
}

// Adds the linker's prefix to the plugin's format before formatting. That is possible because %P,
// %F and %X take no argument, so the plugin's arguments still line up. Unknown levels are handled
// like LEVEL_ERROR.
int message(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format != nullptr ? format : "";
  switch (level) {
    case LEVEL_INFO:
      vfinfo(stdout, text.c_str(), args, false);
      std::fputc('\n', stdout);
      break;
    case LEVEL_WARNING:
      vfinfo(stdout, ("%P: warning: " + text + "\n").c_str(), args, true);
      break;
    default:
      // Flushing stdout first keeps earlier ordinary output ahead of the error when both streams
      // go to the same place.
      std::fflush(stdout);
      vfinfo(stderr, ((level == LEVEL_FATAL ? "%F" : "%X") + std::string("%P: error: ") + text + "\n").c_str(), args,
             false);
      std::fflush(stderr);
      break;
  }
  va_end(args);
  return STATUS_OK;
}

// ---- claiming ----

int output_kind() {
  switch (zelk_link_info.output_kind) {
    case LINK_OUTPUT_RELOCATABLE: return 0;
    case LINK_OUTPUT_SHARED: return 2;
    case LINK_OUTPUT_PIE: return 3;
    // Every kind not listed, a plain executable among them, is reported as 1.
    default: return 1;
  }
}

void set_entry(vexa_plugin_tv_entry &e, int tag, uint64_t value) {
  e.tag = tag;
  e.value.integer = value;
}

template <typename F>
void set_entry_fn(vexa_plugin_tv_entry &e, int tag, F fn) {
  e.tag = tag;
  // Converting a function pointer to void * is not portable C++, but platforms with dlsym support
  // it.
  e.value.pointer = reinterpret_cast<void *>(fn);
}

// Writes the slots shared by all plugins. The output kind and name are read here, so both must be
// final. The message callback comes first, so a plugin reading the vector in order can report
// trouble with any later entry.
void fill_fixed_entries(vexa_plugin_tv_entry *tv) {
  set_entry_fn(tv[0], TAG_MESSAGE, &message);
  set_entry(tv[1], TAG_API_VERSION, 1);
  set_entry(tv[2], TAG_LINKER_VERSION, 235);
  set_entry(tv[3], TAG_LINKER_OUTPUT, static_cast<uint64_t>(output_kind()));
  tv[4].tag = TAG_OUTPUT_NAME;
  tv[4].value.pointer = const_cast<char *>(zelk_output_filename);
  set_entry_fn(tv[5], TAG_REGISTER_CLAIM_FILE, &register_claim_file);
  set_entry_fn(tv[6], TAG_REGISTER_ALL_SYMBOLS_READ, &register_all_symbols_read);
  set_entry_fn(tv[7], TAG_REGISTER_CLEANUP, &register_cleanup);
  set_entry_fn(tv[8], TAG_ADD_SYMBOLS, &add_symbols);
  set_entry_fn(tv[9], TAG_GET_INPUT_FILE, &get_input_file);
  set_entry_fn(tv[10], TAG_GET_VIEW, &get_view);
  set_entry_fn(tv[11], TAG_RELEASE_INPUT_FILE, &release_input_file);
  set_entry_fn(tv[12], TAG_GET_SYMBOLS, &get_symbols_v1);
  set_entry_fn(tv[13], TAG_GET_SYMBOLS_V2, &get_symbols_v2);
  set_entry_fn(tv[14], TAG_ADD_INPUT_FILE, &add_input_file);
  set_entry_fn(tv[15], TAG_ADD_INPUT_LIBRARY, &add_input_library);
  set_entry_fn(tv[16], TAG_SET_EXTRA_LIBRARY_PATH, &set_extra_library_path);
}

vexa *make_dummy(vexa *input) {
  ++vexa_reserved_serial_requests;
  bool through_plugin_target = vexa_is_plugin_target(input->target);
  // An input opened through the plugin target has no real object format of its own, so the dummy
  // is modelled on the output; otherwise it copies the input's format.
  vexa *templ = through_plugin_target ? zelk_link_info.output_handle : input;
  std::string name = std::string(input->file_name != nullptr ? input->file_name : "") + " (symbol from plugin)";
  vexa *dummy = templ != nullptr ? vexa_create_blank(zelk_pool_strdup(name.c_str()), templ) : nullptr;
  if (dummy == nullptr)
    diag_print("%F%P: could not create dummy IR vexa: %E\n");
  // Every later is_dummy test depends on FILE_PLUGIN_MADE being set here.
  dummy->file_flags |= FILE_LINKER_MADE | FILE_PLUGIN_MADE;
  bool ok = vexa_make_in_memory_writable(dummy) && vexa_assign_format(dummy, VEXA_FORMAT_OBJECT);
  // Architecture, gp size and private data are copied so that the dummy passes as an object of the
  // same kind; an input of the plugin target has none worth copying.
  if (ok && !through_plugin_target) {
    if (input->arch != nullptr)
      vexa_assign_arch_info(dummy, input->arch);
    vexa_assign_gp_size(dummy, vexa_gp_size_of(input));
    if (input->target != nullptr && input->target->copy_file_private != nullptr)
      ok = input->target->copy_file_private(input, dummy);
  }
  // add_symbols looks this section up by name and puts ordinary definitions in it, so the dummy
  // needs it before any handler runs.
  if (ok)
    ok = vexa_add_duplicate_section_flags(dummy, ".text", DUMMY_TEXT_FLAGS) != nullptr;
  if (!ok)
    diag_print("%F%P: could not create dummy IR vexa: %E\n");
  return dummy;
}

// Offers INPUT to the plugins; true when one claimed it.
bool claim(vexa *input) {
  vexa *dummy = make_dummy(input);
  // The record lives in the dummy's pool, so closing the dummy on the unclaimed paths below also
  // frees it.
  auto *pi = static_cast<zelk_plugin_input *>(vexa_pool_zalloc(dummy, sizeof(zelk_plugin_input)));
  if (pi == nullptr)
    diag_print("%F%P: plugin failed to allocate memory for input: %s\n", vexa_error_text(vexa_last_error()));
  vexa_plugin_input file{};
  // If the input cannot be prepared, plugin_state is left as it was, so no verdict is recorded.
  if (!vexa_plugin_prepare_input(input, &file)) {
    vexa_close_without_writing(dummy);
    return false;
  }
  // The pointers are compared, not the text: a name still belonging to the input is copied, since
  // zelk_plugin_maybe_claim may close the input while the dummy lives on.
  if (file.name == input->file_name)
    file.name = plugin_strdup(dummy, file.name);
  pi->dummy = dummy;
  pi->fd = file.fd;
  pi->offset = file.offset;
  pi->filesize = file.filesize;
  pi->name = plugin_strdup(dummy, file.name);
  file.handle = pi;

  int claimed = 0;
  // Plugins are asked in load order and the first to claim ends the search. An error does not end
  // it, but is reported as fatal afterwards.
  for (zelk_plugin *p = plugin_list; p != nullptr && !claimed; p = p->next) {
    if (p->claim_file == nullptr)
      continue;
    // The callbacks abort unless this is set, and it must be cleared again as soon as the handler
    // returns.
    called_plugin = p;
    int status = p->claim_file(&file, &claimed);
    called_plugin = nullptr;
    if (status != 0)
      error_plugin = p->name;
  }
  if (error_plugin != nullptr)
    diag_print("%F%P: %s: plugin reported error claiming file\n", error_plugin);
  // The descriptor is not needed once the handlers have run, except for a plugin-target input,
  // whose descriptor stays open for the plugin to release.
  if (pi->fd != -1 && !vexa_is_plugin_target(input->target)) {
    close(pi->fd);
    pi->fd = -1;
  }
  if (!claimed) {
    // plugin_state is 0 before a verdict, 1 once claimed and 2 once refused; zelk_plugin_probe and
    // zelk_plugin_maybe_claim read it instead of asking the plugins again.
    input->plugin_state = 2;
    vexa_close_without_writing(dummy);
    return false;
  }
  input->plugin_state = 1;
  input->plugin_stub = dummy;
  // The dummy was written in memory while symbols were added; the link now has to read it like an
  // input.
  vexa_make_in_memory_readable(dummy);
  dummy->export_suppressed = input->export_suppressed;
  return true;
}

}  // namespace

// Copies a string into the handle's pool, so it is not freed on its own but goes with the handle.
// The text must not be null; n + 1 includes the terminator.
char *plugin_strdup(vexa *handle, const char *text) {
  size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(vexa_pool_alloc(handle, n + 1));
  if (copy == nullptr)
    diag_print("%F%P: plugin_strdup failed to allocate memory: %s\n", vexa_error_text(vexa_last_error()));
  std::memcpy(copy, text, n + 1);
  return copy;
}

void zelk_plugin_load(const char *name) {
  auto *p = static_cast<zelk_plugin *>(std::calloc(1, sizeof(zelk_plugin)));
  if (p == nullptr)
    diag_print("%F%P: memory exhausted\n");
  p->name = name;
  p->options_tail = &p->options;
  // The loader would read a device without end and wait on a FIFO: a path it opens as it
  // is (one with a '/'; the loader searches for any other name) must be an ordinary file.
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  // Only the two faults tested below stop here. Any other failure to open, such as a missing file,
  // goes on to dlopen, which supplies the reason.
  int probe = std::strchr(name, '/') != nullptr ? ostrum_open_ordinary(name, &fault) : -1;
  if (probe >= 0)
    close(probe);
  else if (fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL)
    diag_print("%F%P: %s: error loading plugin: %s\n", name, ostrum_file_fault_text(fault, 0));
  p->module = dlopen(name, RTLD_NOW);
  if (p->module == nullptr)
    diag_print("%F%P: %s: error loading plugin: %s\n", name, dl_reason());
  // dlopen returns the same handle for a library already loaded, so comparing handles finds a
  // duplicate even under another path. last_plugin then stays as it was, and following options go
  // to that plugin.
  for (zelk_plugin *q = plugin_list; q != nullptr; q = q->next)
    if (q->module == p->module) {
      diag_print("%P: %s: duplicated plugin\n", name);
      std::free(p);
      return;
    }
  *plugin_tail = p;
  plugin_tail = &p->next;
  last_plugin = p;
}

// Appends an option to the plugin loaded last. Without one it returns -1 and sets the name that
// zelk_plugin_error_name reports.
int zelk_plugin_add_option(const char *text) {
  if (last_plugin == nullptr) {
    error_plugin = "<no plugin>";
    return -1;
  }
  // One or two leading dashes are skipped, so "-pass-through=-lc" and "--pass-through=-lc" are
  // both accepted and dropped. The same text without a dash is handed to the plugin.
  const char *rest = text[0] == '-' ? (text[1] == '-' ? text + 2 : text + 1) : nullptr;
  if (rest != nullptr && std::strncmp(rest, "pass-through=", 13) == 0)
    return 0;
  auto *o = static_cast<plugin_option *>(std::calloc(1, sizeof(plugin_option)));
  if (o == nullptr)
    diag_print("%F%P: memory exhausted\n");
  o->text = text;
  *last_plugin->options_tail = o;
  last_plugin->options_tail = &o->next;
  ++last_plugin->option_count;
  return 0;
}

bool zelk_plugins_loaded() { return plugin_list != nullptr; }

// Calls each plugin's onload and then hooks the plugins into the link. It must run once between
// resets: a second run would save plugin_callbacks as the original table, and the notice would
// call itself.
void zelk_plugin_load_all() {
  if (plugin_list == nullptr)
    return;
  int most = 0;
  for (zelk_plugin *p = plugin_list; p != nullptr; p = p->next)
    most = p->option_count > most ? p->option_count : most;
  delete transfer_vector;
  // Sized for the plugin with the most options, plus the terminator. With at most two options that
  // is 17 + 2 + 1 = 20 entries.
  transfer_vector = new std::vector<vexa_plugin_tv_entry>(static_cast<size_t>(FIXED_ENTRIES + most + 1));
  vexa_plugin_tv_entry *tv = transfer_vector->data();
  fill_fixed_entries(tv);
  for (zelk_plugin *p = plugin_list; p != nullptr; p = p->next) {
    void *entry = dlsym(p->module, "onload");
    if (entry == nullptr)
      entry = dlsym(p->module, "_onload");
    if (entry == nullptr)
      diag_print("%F%P: %s: error loading plugin: %s\n", p->name, dl_reason());
    // The vector is reused, so each plugin's options overwrite the previous one's from index 17.
    // The terminator hides leftovers: a plugin with one option has it at 17 and TAG_NULL at 18.
    int at = FIXED_ENTRIES;
    for (plugin_option *o = p->options; o != nullptr; o = o->next) {
      tv[at].tag = TAG_OPTION;
      tv[at].value.pointer = const_cast<char *>(o->text);
      ++at;
    }
    set_entry(tv[at], TAG_NULL, 0);
    called_plugin = p;
    int status = reinterpret_cast<vexa_plugin_onload_fn>(entry)(tv);
    called_plugin = nullptr;
    if (status != 0)
      diag_print("%F%P: %s: plugin error: %d\n", p->name, status);
  }
  // The user's setting must be saved before it is forced on. Notices are needed for every symbol,
  // since the reference marks used by get_symbols come from them.
  saved_notice_all = zelk_link_info.report_all_symbols;
  zelk_link_info.report_all_symbols = 1;
  zelk_link_info.plugin_active = 1;
  orig_callbacks = zelk_link_info.callback_table;
  plugin_callbacks = orig_callbacks != nullptr ? *orig_callbacks : vexa_link_callbacks{};
  plugin_callbacks.symbol_notice = zelk_plugin_notice;
  zelk_link_info.callback_table = &plugin_callbacks;
  // Installed after every onload has run, so the claim handlers are registered before the first
  // input arrives.
  vexa_plugin_set_linker_probe(zelk_plugin_probe);
}

// Answers whether an input belongs to a plugin: a non-null cleanup means claimed, while a refusal
// sets VEXA_E_WRONG_FORMAT so that other targets can be tried. Dummies are not offered again.
vexa_probe_cleanup zelk_plugin_probe(vexa *input) {
  if (is_dummy(input))
    return nullptr;
  if (input->plugin_state == 1)
    return _vexa_probe_cleanup_none;
  if (input->plugin_state == 2) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  if (claim(input))
    return _vexa_probe_cleanup_none;
  vexa_set_error(VEXA_E_WRONG_FORMAT);
  return nullptr;
}

// Swaps a claimed input for its dummy in the statement, so the link loads the plugin's symbols
// instead of the file's. An input already claimed during probing skips the claim and goes straight
// to the swap.
void zelk_plugin_maybe_claim(zelk_input_file *file) {
  if (file == nullptr || file->header.kind != stmt_input_file)
    internal_abort("zelk/zelkplugin", __LINE__, "zelk_plugin_maybe_claim");
  vexa *input = file->handle;
  if (input == nullptr || is_dummy(input) || input->plugin_state == 2)
    return;
  if (input->plugin_state == 0 && !claim(input))
    return;
  if (input->plugin_state != 1 || input->plugin_stub == nullptr)
    return;
  vexa *dummy = input->plugin_stub;
  // An archive member is left open because its archive still refers to it; only a standalone file
  // is closed here.
  if (input->container == nullptr)
    vexa_close_handle(input);
  file->handle = dummy;
  file->flags |= INPUT_CLAIMED;
}

int zelk_plugin_all_symbols_read() {
  // Set before the handlers run, because the files they add hold the real code for the dummies and
  // their definitions must be able to take over.
  zelk_plugin_claiming_closed = true;
  // Every handler runs even if an earlier one failed; the name kept is that of the last failure.
  for (zelk_plugin *p = plugin_list; p != nullptr; p = p->next) {
    if (p->all_symbols_read == nullptr)
      continue;
    called_plugin = p;
    int status = p->all_symbols_read();
    called_plugin = nullptr;
    if (status != 0)
      error_plugin = p->name;
  }
  return error_plugin != nullptr ? -1 : 0;
}

const char *zelk_plugin_error_name() { return error_plugin != nullptr ? error_plugin : "<no plugin>"; }

void zelk_plugin_cleanup() {
  for (zelk_plugin *p = plugin_list; p != nullptr; p = p->next) {
    if (p->cleanup == nullptr || p->cleanup_done)
      continue;
    // Set before the call, so that a handler which ends up here again, for instance through a
    // fatal error, is not run twice.
    p->cleanup_done = true;
    called_plugin = p;
    int status = p->cleanup();
    called_plugin = nullptr;
    if (status != 0)
      info_print("%P: %s: error in plugin cleanup: %d (ignored)\n", p->name, status);
    dlclose(p->module);
  }
}

// Runs for each symbol the link is about to enter. It notes which names real files use, makes room
// for real definitions over dummies, and then forwards the notice if the user had asked for it.
bool zelk_plugin_notice(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_link_hash_entry *target, vexa *input,
                        vexa_section *section, uint64_t value, uint32_t flags) {
  if (entry != nullptr) {
    vexa_link_hash_entry *h = entry;
    // A warning entry merely wraps the symbol, so the marks must go on the real entry behind it.
    if (h->state == LINK_WARNING && h->u.warning.real != nullptr)
      h = h->u.warning.real;
    // Uses by plugin files are not marked; otherwise a definition needed by them alone would look
    // needed by regular code.
    if (!is_dummy(input)) {
      bool shared = input != nullptr && (input->file_flags & DYNAMIC) != 0;
      auto mark = [shared](vexa_link_hash_entry *e) {
        if (shared)
          e->ref_dynamic_real = 1;
        else
          e->ref_regular_real = 1;
      };
      if ((section != nullptr && vexa_is_ind_section(section)) || (flags & SYM_INDIRECT) != 0) {
        if (target != nullptr && (h->state != LINK_NEW || target->state == LINK_NEW))
          mark(target);
        if (h->state != LINK_NEW)
          mark(h);
      } else if ((flags & (SYM_WARNING | SYM_CONSTRUCTOR)) != 0) {
        // Warnings and constructors say nothing about references.
      } else if (section != nullptr && vexa_is_und_section(section)) {
        // The first reference is moved from a dummy to the real file, so that it names an actual
        // object.
        if ((h->state == LINK_UNDEFINED || h->state == LINK_UNDEFINED_WEAK) &&
            (h->u.undef.first_ref == nullptr || is_dummy(h->u.undef.first_ref)))
          h->u.undef.first_ref = input;
        mark(h);
      } else if (section != nullptr && (section->flags & COMMON_SYMBOLS) != 0) {
        // A common held by a dummy is turned back into a weak undefined symbol, so the real file's
        // common can take its place instead of being merged with it.
        if (h->state == LINK_COMMON && h->u.common.info != nullptr && h->u.common.info->section != nullptr &&
            is_dummy(h->u.common.info->section->owner)) {
          vexa *dummy = h->u.common.info->section->owner;
          h->state = LINK_UNDEFINED_WEAK;
          h->u.undef.first_ref = dummy;
        }
        mark(h);
      } else if (zelk_plugin_claiming_closed) {
        // A real definition arriving now replaces the dummy's: the entry is made weak undefined,
        // so the link accepts the new one without reporting a duplicate. Before claiming is
        // closed, this is not done and the link's usual rules apply.
        vexa_section *s = nullptr;
        if (h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK)
          s = h->u.def.section;
        else if (h->state == LINK_COMMON && h->u.common.info != nullptr)
          s = h->u.common.info->section;
        if (s != nullptr && is_dummy(s->owner)) {
          vexa *dummy = s->owner;
          h->state = LINK_UNDEFINED_WEAK;
          h->u.undef.first_ref = dummy;
        }
      }
    }
  }
  bool traced = entry != nullptr && info->traced_names != nullptr &&
                vexa_hash_lookup(info->traced_names, entry->root.key, false, false) != nullptr;
  // Notices were forced on for all symbols, so they are filtered here: the original callback gets
  // them only if it was to get all, if the name is traced, or if there is no entry.
  if (entry == nullptr || saved_notice_all || traced) {
    if (orig_callbacks != nullptr && orig_callbacks->symbol_notice != nullptr)
      return orig_callbacks->symbol_notice(info, entry, target, input, section, value, flags);
  }
  return true;
}

// Returns the host to its starting state so that another link can load plugins afresh. Option
// texts and plugin names are borrowed, so only the list nodes are freed.
void zelk_plugin_reset() {
  while (plugin_list != nullptr) {
    zelk_plugin *p = plugin_list;
    plugin_list = p->next;
    while (p->options != nullptr) {
      plugin_option *o = p->options;
      p->options = o->next;
      std::free(o);
    }
    std::free(p);
  }
  // The tail pointed into a node just freed, so it must go back to the list head before anything
  // is appended.
  plugin_tail = &plugin_list;
  last_plugin = nullptr;
  called_plugin = nullptr;
  error_plugin = nullptr;
  zelk_plugin_claiming_closed = false;
  // The link must not keep pointing at plugin_callbacks once the saved table is forgotten.
  if (orig_callbacks != nullptr || zelk_link_info.callback_table == &plugin_callbacks)
    zelk_link_info.callback_table = orig_callbacks;
  orig_callbacks = nullptr;
  saved_notice_all = false;
  delete transfer_vector;
  transfer_vector = nullptr;
  vexa_plugin_set_linker_probe(nullptr);
}
