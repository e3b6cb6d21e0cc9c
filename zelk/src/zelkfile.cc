// Finding and opening scripts: the library search-directory list with its system-root
// prefixes, the architecture names used in library names, the output architecture, and
// the rule against reading one script twice.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>
#include <ostrum/files.h>
#include <ostrum/host.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <vexa/arch.h>
#include <vexa/error.h>

#include "zelk/zelkdrv.h"
#include "zelk/zelkdest.h"
#include "zelk/zelklang.h"

zelk_search_dir *zelk_search_head;
const char *zelk_output_target;
int zelk_output_arch;
unsigned long zelk_output_machine;
const char *zelk_output_machine_name;

namespace {

zelk_search_dir **search_tail = &zelk_search_head;
zelk_search_dir *script_dir;  // at most one, found on first need
bool format_from_cmdline;  // --oformat chose the output format
bool script_dir_searched;

struct arch_name {
  const char *name;
  arch_name *next;
};
arch_name *arch_head;
arch_name **arch_tail = &arch_head;
// The same names as a null-terminated array, rebuilt when a name is added.
const char **arch_array;
size_t arch_count;

struct script_name {
  script_name *next;
  int mode;
  const char *name;
};
script_name *scripts_opened;

// Where the compiled-in layout puts the built-in scripts relative to the program.
constexpr const char *kBinDir = "/opt/tarvo-1.0.11-corvan/bin";
constexpr const char *kTargetBinDir = "/opt/tarvo-1.0.11-corvan/riscv-morvane-elf/bin";
constexpr const char *kScriptLibDir = "/opt/tarvo-1.0.11-corvan/riscv-morvane-elf/lib";

char *concat(const char *a, const char *b, const char *c = "") {
  size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  char *s = static_cast<char *>(ostrum_alloc(la + lb + lc + 1));
  std::memcpy(s, a, la);
  std::memcpy(s + la, b, lb);
  std::memcpy(s + la + lb, c, lc + 1);
  return s;
}

bool is_directory(const char *path) {
  ostrum_file_status st;
  return ostrum_host_file_status(path, &st) && st.kind == OSTRUM_FILE_DIRECTORY;
}

bool has_script_subdir(const char *dir) {
  if (!dir) return false;
  char *sub = concat(dir, "/zelkscripts");
  bool found = is_directory(sub);
  std::free(sub);
  return found;
}

void find_script_dir() {
  if (script_dir_searched) return;
  script_dir_searched = true;
  char *program = ostrum_host_program_path();
  if (!program) return;
  const char *from[] = {kBinDir, kTargetBinDir};
  char *found = nullptr;
  for (const char *bin : from) {
    char *dir = ostrum_relocate_prefix(program, bin, kScriptLibDir);
    if (has_script_subdir(dir)) {
      found = dir;
      break;
    }
    std::free(dir);
  }
  if (!found) {
    // The running program's own directory.
    const char *base = ostrum_basename(program);
    size_t n = static_cast<size_t>(base - program);
    while (n > 1 && program[n - 1] == '/') --n;
    char *dir = static_cast<char *>(ostrum_alloc(n + 2));
    if (n == 0) {
      std::strcpy(dir, ".");
    } else {
      std::memcpy(dir, program, n);
      dir[n] = 0;
    }
    if (has_script_subdir(dir))
      found = dir;
    else
      std::free(dir);
  }
  std::free(program);
  if (found) {
    auto *d = static_cast<zelk_search_dir *>(ostrum_alloc(sizeof(zelk_search_dir)));
    d->next = nullptr;
    d->name = found;
    d->cmdline = 1;
    script_dir = d;
  }
}

bool under_sysroot(const char *path) {
  if (!zelk_state.canonical_sysroot || zelk_state.canonical_sysroot_len < 0) return false;
  char *real = ostrum_real_path(path);
  if (!real) return false;
  size_t n = static_cast<size_t>(zelk_state.canonical_sysroot_len);
  bool under = std::strlen(real) > n && real[n] == '/' &&
               ostrum_path_compare_n(real, zelk_state.canonical_sysroot, n) == 0;
  std::free(real);
  return under;
}

FILE *open_script_candidate(const char *path, int *sysrooted) {
  // Only an ordinary file is read as a script: a device would be read without end and a
  // FIFO would hold the link in its open. A name that is there but of another kind ends the
  // search, named with its reason.
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  FILE *f = ostrum_fopen_ordinary(path, &fault);
  if (fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL)
    diag_print("%F%P: cannot read %s: %s\n", path,
               fault == OSTRUM_FILE_FAULT_DIRECTORY ? ostrum_strerror(EISDIR) : ostrum_file_fault_text(fault, 0));
  *sysrooted = f && under_sysroot(path);
  if (f) zelk_note_input_identity(path, fileno(f));
  if (zelk_conf.verbose) {
    if (f)
      info_print("opened script file %s\n", path);
    else
      info_print("cannot find script file %s\n", path);
  }
  return f;
}

// The record of a script about to be read, once it is known not to be read twice.
script_name *note_script_opened(const char *name, int mode) {
  for (script_name *s = scripts_opened; s; s = s->next)
    if (std::strcmp(s->name, name) == 0 && !(s->mode == 0 && mode == 0))
      diag_print("%F%P: error: linker script file '%s' appears multiple times\n", name);
  auto *rec = static_cast<script_name *>(ostrum_alloc(sizeof(script_name)));
  rec->name = concat(name, "");
  rec->mode = mode;
  rec->next = scripts_opened;
  scripts_opened = rec;
  return rec;
}

// The script f (null: it could not be opened) becomes the lexer's input.
void push_script(const script_name *rec, FILE *f, int sysrooted) {
  if (!f) {
    vexa_set_error(VEXA_E_SYSCALL);
    diag_print("%F%P: cannot open linker script file %s: %E\n", rec->name);
  }
  note_dependency_file(rec->name);
  lexer_push_file(f, rec->name, sysrooted);
  lexer_line_number = 1;
  zelk_state.script_handle = f;
}

void open_script_as(const char *name, int mode) {
  script_name *rec = note_script_opened(name, mode);
  int sysrooted = 0;
  FILE *f = nullptr;
  if (mode != 2) f = open_script_candidate(name, &sysrooted);
  if (!f) {
    find_script_dir();
    if (mode == 2) {
      if (script_dir) {
        char *path = concat(script_dir->name, "/", name);
        f = open_script_candidate(path, &sysrooted);
        std::free(path);
      }
    } else {
      // -L and SEARCH_DIR directories first, then the script directory.
      for (zelk_search_dir *d = zelk_search_head; d && !f; d = d->next) {
        char *path = concat(d->name, "/", name);
        f = open_script_candidate(path, &sysrooted);
        std::free(path);
      }
      if (!f && script_dir) {
        char *path = concat(script_dir->name, "/", name);
        f = open_script_candidate(path, &sysrooted);
        std::free(path);
      }
    }
  }
  push_script(rec, f, sysrooted);
}

}  // namespace

void zelk_file_reset() {
  zelk_output_target = nullptr;
  format_from_cmdline = false;
  zelk_search_head = nullptr;
  search_tail = &zelk_search_head;
  scripts_opened = nullptr;
}

void add_search_dir(const char *name, int cmdline) {
  if (!cmdline && zelk_conf.only_cmd_line_lib_dirs) return;
  auto *d = static_cast<zelk_search_dir *>(ostrum_alloc(sizeof(zelk_search_dir)));
  d->next = nullptr;
  d->cmdline = cmdline;
  if (name[0] == '=')
    d->name = concat(zelk_state.sysroot, name + 1);
  else if (std::strncmp(name, "$SYSROOT", 8) == 0)
    d->name = concat(zelk_state.sysroot, name + 8);
  else
    d->name = concat(name, "");
  *search_tail = d;
  search_tail = &d->next;
}

void add_arch_name(const char *name) {
  auto *a = static_cast<arch_name *>(ostrum_alloc(sizeof(arch_name)));
  char *lower = concat(name, "");
  for (char *p = lower; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  a->name = lower;
  a->next = nullptr;
  *arch_tail = a;
  arch_tail = &a->next;
  zelk_output_machine_name = name;
  arch_array = static_cast<const char **>(ostrum_realloc(arch_array, sizeof(const char *) * (arch_count + 2)));
  arch_array[arch_count++] = lower;
  arch_array[arch_count] = nullptr;
}

const char *const *zelk_arch_names() {
  static const char *const none[] = {nullptr};
  return arch_array ? arch_array : none;
}

void zelk_arch_names_clear() {
  arch_head = nullptr;
  arch_tail = &arch_head;
  arch_count = 0;
  if (arch_array) arch_array[0] = nullptr;
}

void set_output_arch(const char *name, int default_arch) {
  const vexa_arch_info *arch = vexa_arch_lookup_by_name(name);
  if (arch) {
    zelk_output_arch = static_cast<int>(arch->arch_code);
    zelk_output_machine = arch->machine;
    zelk_output_machine_name = arch->display_name;
  } else if (default_arch != 0) {
    zelk_output_arch = default_arch;
  } else {
    diag_print("%F%P: cannot represent machine `%s'\n", name);
  }
}

void open_command_file(const char *name) { open_script_as(name, 0); }

void open_command_descriptor(const char *name, int fd) {
  script_name *rec = note_script_opened(name, 0);
  // The file was opened and checked as an input: it is read as it was found,
  // whatever the name holds by now. A folder fails here as it does by name.
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    diag_print("%F%P: cannot read %s: %s\n", name, ostrum_strerror(EISDIR));
  FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (!f && fd >= 0) {
    int error = errno;
    close(fd);
    errno = error;
  }
  int sysrooted = f && under_sysroot(name);
  if (f) zelk_note_input_identity(name, fileno(f));
  if (zelk_conf.verbose) {
    if (f)
      info_print("opened script file %s\n", name);
    else
      info_print("cannot find script file %s\n", name);
  }
  push_script(rec, f, sysrooted);
}
void open_script_option(const char *name) { open_script_as(name, 1); }
void open_default_script(const char *name) { open_script_as(name, 2); }

void zelk_set_output_format(const char *def, const char *big, const char *little, bool from_script) {
  // A script does not change a format already chosen (the first OUTPUT_FORMAT wins, and
  // --oformat wins over every script).
  if (from_script && (format_from_cmdline || zelk_output_target)) return;
  const char *chosen = def;
  if (zelk_opts.endian == 1 && big) chosen = big;
  if (zelk_opts.endian == 2 && little) chosen = little;
  zelk_output_target = chosen;
  if (!from_script) format_from_cmdline = true;
}
