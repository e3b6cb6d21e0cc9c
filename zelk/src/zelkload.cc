// Opening input files (the -l search, the system root, the skipping of incompatible
// libraries and the OUTPUT_FORMAT probe of files that may be scripts) and loading them in
// statement-tree order: objects and archives go to the object library, scripts among the
// inputs are parsed in place.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>
#include <ostrum/files.h>
#include <ostrum/host.h>
#include <ostrum/path.h>
#include <vexa/archive/archive.h>
#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelkdest.h"
#include "zelk/zelklang.h"
#include "zelk/zelkphase.h"
#include "zelk/zelkplugin.h"
#include "zelk/zelkstub.h"

const char *zelk_current_target;

namespace {

// Scripts met among the inputs, with their file identity, and the script statement whose
// parse named each input: a script reached again through that chain would loop.
struct file_id {
  uint64_t device, inode;
};
std::unordered_map<const zelk_input_file *, const zelk_input_file *> *named_by;
std::unordered_map<const zelk_input_file *, file_id> *script_ids;
const zelk_input_file *script_being_read;
int walk_mode;  // bits of zelk_open_inputs: 1 force, 2 rescan
// The statement after which the files a plugin added were put, while a rescan has not yet
// reached it: the archives before it are not searched again (they come before those files
// on the command line).
const zelk_input_file *pending_plugin_point;

char *join(const char *a, const char *b, const char *c = "", const char *d = "", const char *e = "") {
  std::string s = std::string(a) + b + c + d + e;
  char *out = static_cast<char *>(zelk_stmt_alloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool absolute_name(const char *name) { return name && name[0] == '/'; }

void close_handle(zelk_input_file *f) {
  if (f->handle) vexa_close_handle(f->handle);
  f->handle = nullptr;
}

// A new descriptor of the file the handle reads (opened and checked as the input), for
// reading it again as a script without opening its name again: what the name holds by now
// is never read in its place. It shares the handle's file offset. -1 with errno when the
// handle holds no file (one the cache let go is opened again only as the same file).
// Under a descriptor limit the new descriptor is found as every other open finds one: the
// cache lets one of its files go and the call is made again. That file may be this very
// handle's, so its stream is looked at again on each pass and reopened (as the same file)
// where it went. With no descriptor free beside the handle's own (it is the cache's only
// file, let go twice in a row, or no file may go), the handle lets its file go and the
// descriptor is of that file opened again, checked as the cache checks its reopens: no
// more descriptors are needed than for the handle alone. That descriptor has an offset of
// its own, at the start.
int held_file_descriptor(vexa *handle) {
  if (!handle || handle->io != &_vexa_cache_iovec) {
    errno = EBADF;
    return -1;
  }
  bool let_go_before = false;
  int error = 0;
  for (;;) {
    if (!handle->stream && !vexa_cache_open_file(handle)) return -1;
    if (!handle->stream) {
      errno = EBADF;
      return -1;
    }
    int fd = fcntl(fileno(static_cast<FILE *>(handle->stream)), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EMFILE && error != ENFILE) return -1;
    if (!vexa_cache_room_after_failed_open()) break;
    const bool let_go = handle->stream == nullptr;
    if (let_go && let_go_before) break;
    let_go_before = let_go;
  }
  if (handle->stream) vexa_cache_close_file(handle);
  int fd = _vexa_cache_reopen_noted_descriptor(handle);
  if (fd < 0 && errno == EBADF) errno = error;
  return fd;
}

// The OUTPUT_FORMAT probe of a searched file that is not an object, read through the
// handle it was opened as: true when the file names another output format and is to be
// skipped.
bool probe_says_skip(const char *path, vexa *handle) {
  int fd = held_file_descriptor(handle);
  // The handle reads on after the probe: the offset the two share is put back.
  const off_t offset = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  if (fd >= 0) lseek(fd, 0, SEEK_SET);
  open_command_descriptor(path, fd);
  FILE *stream = zelk_state.script_handle;
  lexer_assumed_script = 1;
  lexer_push_mixed();
  bool skip = false;
  zelk_token_value v;
  int token;
  while ((token = lexer_next_token(&v)) != 0) {
    if (token != zelk_tok::OUTPUT_FORMAT) continue;
    if ((token = lexer_next_token(&v)) != '(') {
      if (token == 0) break;
      continue;
    }
    if ((token = lexer_next_token(&v)) != zelk_tok::NAME) {
      if (token == 0) break;
      continue;
    }
    const char *names[3] = {v.text, nullptr, nullptr};
    token = lexer_next_token(&v);
    if (token == ',') {
      if (lexer_next_token(&v) != zelk_tok::NAME) continue;
      names[1] = v.text;
      if (lexer_next_token(&v) != ',') continue;
      if (lexer_next_token(&v) != zelk_tok::NAME) continue;
      names[2] = v.text;
      token = lexer_next_token(&v);
    }
    if (token != ')') {
      if (token == 0) break;
      continue;
    }
    const char *chosen = names[0];
    if (zelk_opts.endian == 1 && names[1]) chosen = names[1];
    if (zelk_opts.endian == 2 && names[2]) chosen = names[2];
    if (zelk_output_target && std::strcmp(chosen, zelk_output_target) != 0) skip = true;
  }
  lexer_pop_state();
  lexer_assumed_script = 0;
  if (stream) std::fclose(stream);
  zelk_state.script_handle = nullptr;
  if (offset >= 0 && handle->stream) lseek(fileno(static_cast<FILE *>(handle->stream)), offset, SEEK_SET);
  return skip;
}

// The linker keeps what it reads until the output is written, its heap
// growing to two or three times the inputs. Once the inputs read make that a
// large heap, it is reserved ahead and backed by huge pages (the first touch
// of each small page was half of the run of a large link); later growth is
// advised in turn. A megabyte of inputs is already enough: a shared library
// of that size enters thousands of symbols, some megabytes of table, and the
// small pages of those were a fifth of a dynamic link against the C++
// library.
void note_input_bytes(uint64_t bytes) {
  static uint64_t total = 0;
  static bool prepared = false;
  total += bytes;
  if (prepared) {
    ostrum_host_heap_follow();
  } else if (total >= (uint64_t{1} << 20)) {
    ostrum_host_heap_prepare(std::max<uint64_t>(total * 3, uint64_t{8} << 20));
    prepared = true;
  }
}

// A folder named as an input, opened as one (a FIFO put in its place since is not waited
// for, nor read).
int open_folder(const char *path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }

bool file_identity(const char *path, file_id *id) {
  ostrum_file_status st;
  if (!ostrum_host_file_status(path, &st)) return false;
  id->device = st.device;
  id->inode = st.inode;
  return true;
}

// What one search has tried, by path and by file. A full name (-l:) gives the same path to
// the shared-library step and to the plain one, the search after "cannot find" for the
// missing-prefix note meets the shared-library paths again, and two directory names may
// reach one file. A candidate that failed once fails again, so each is tried, and a refusal
// reported, once per search; what the search finds stays the same.
struct search_record {
  std::unordered_set<std::string> paths;
  std::set<std::pair<uint64_t, uint64_t>> files;
  bool first_try(const char *path) {
    if (!paths.insert(path).second) return false;
    file_id id;
    return !file_identity(path, &id) || files.insert({id.device, id.inode}).second;
  }
};
search_record *current_search;

}  // namespace

bool try_open_input(const char *path, zelk_input_file *f) {
  if (current_search && !current_search->first_try(path)) return false;
  // A FIFO would hold the link in its open and a device would be read as a script without
  // end: an input must be an ordinary file (a folder is refused when read as a script).
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  // Out of descriptors, a file of the library's cache is let go first. The descriptor of the
  // check is the one read: what is put at the name since is never read in its place.
  struct stat st{};
  int fd = vexa_open_ordinary_descriptor(path, &fault, &st);
  if (fd < 0 && fault == OSTRUM_FILE_FAULT_SPECIAL)
    diag_print("%F%P: cannot read %s: %s\n", path, ostrum_file_fault_text(fault, 0));
  // A folder is opened as what it was found to be, and fails when it is read.
  if (fd < 0 && fault == OSTRUM_FILE_FAULT_DIRECTORY) {
    fd = open_folder(path);
    if (fd >= 0 && fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      errno = error;
      fd = -1;
    }
  }
  f->handle = vexa_open_checked_fd_for_read(path, f->target, fd, &st);
  if (zelk_conf.verbose)
    info_print(f->handle ? "attempt to open %s succeeded\n" : "attempt to open %s failed\n", path);
  if (!f->handle) {
    if (vexa_last_error() == VEXA_E_BAD_TARGET) diag_print("%F%P: invalid VEXA target `%s'\n", f->target);
    return false;
  }
  note_dependency_file(path);
  zelk_note_input_identity(path, fd);
  note_input_bytes(vexa_file_size(f->handle));
  f->handle->file_flags |= FILE_DECOMPRESS_DEBUG;
  f->handle->linker_input = 1;
  if (f->flags & INPUT_LTO_OUTPUT) f->handle->plugin_output = 1;
  if ((f->flags & INPUT_SEARCH_DIRS) || !(f->flags & INPUT_DYNAMIC)) {
    vexa *check = f->handle;
    if (vexa_recognize_format(f->handle, VEXA_FORMAT_ARCHIVE)) check = vexa_next_archive_member(f->handle, nullptr);
    if (check) {
      if (!vexa_recognize_format(check, VEXA_FORMAT_OBJECT)) {
        if (check == f->handle && (f->flags & INPUT_SEARCH_DIRS) && vexa_last_error() == VEXA_E_UNRECOGNIZED &&
            !emul_unknown_input_file(f) && probe_says_skip(path, f->handle)) {
          if (zelk_opts.warn_search_mismatch)
            diag_print("%P: skipping incompatible %s when searching for %s\n", path, f->local_name);
          close_handle(f);
          return false;
        }
        return true;
      }
      if (!(f->flags & INPUT_DYNAMIC) && (check->file_flags & DYNAMIC))
        diag_print("%F%P: attempted static link of dynamic object `%s'\n", path);
      // The architecture test takes both RISC-V classes as one architecture; a library of the
      // other class cannot be linked either, and a later directory may hold one that can.
      if ((f->flags & INPUT_SEARCH_DIRS) && zelk_output_handle &&
          (!vexa_files_arch_compatible(check, zelk_output_handle, zelk_opts.accept_unknown_arch) ||
           zelk_of_other_elf_class(check, zelk_output_handle))) {
        if (zelk_opts.warn_search_mismatch)
          diag_print("%P: skipping incompatible %s when searching for %s\n", path, f->local_name);
        close_handle(f);
        return false;
      }
    }
  }
  // While plugins may still claim files, an object is offered to them; a claimed one is
  // replaced by the plugin's dummy.
  if (zelk_link_info.plugin_active && !zelk_plugin_claiming_closed &&
      vexa_recognize_format(f->handle, VEXA_FORMAT_OBJECT))
    zelk_plugin_maybe_claim(f);
  return true;
}

bool search_input_in_dirs(const char *arch, zelk_input_file *f, const char *prefix, const char *suffix) {
  if (!(f->flags & INPUT_MAYBE_ARCHIVE)) {
    if ((f->flags & INPUT_SYSROOT) && absolute_name(f->file_name)) {
      const char *path = join(zelk_state.sysroot, f->file_name);
      if (try_open_input(path, f)) {
        f->file_name = path;
        return true;
      }
    } else if (try_open_input(f->file_name, f)) {
      return true;
    }
    if (absolute_name(f->file_name)) return false;
  }
  for (zelk_search_dir *d = zelk_search_head; d; d = d->next) {
    if ((f->flags & INPUT_DYNAMIC) && !zelk_opts.relocatable && emul_open_shared_library(arch, f, d)) return true;
    const char *path = (f->flags & INPUT_MAYBE_ARCHIVE) && !(f->flags & INPUT_FULL_NAME)
                           ? join(d->name, "/", prefix, f->file_name, join(arch, suffix))
                           : join(d->name, "/", f->file_name);
    if (try_open_input(path, f)) {
      f->file_name = path;
      return true;
    }
  }
  return false;
}

void open_input_file(zelk_input_file *f) {
  if (f->handle) return;
  // A file already found missing (the output's format is chosen from the first
  // inputs before the walk opens them all) is reported once.
  if (f->flags & INPUT_MISSING) {
    zelk_current_input_flags.flags |= INPUT_MISSING;
    return;
  }
  if (!(f->flags & INPUT_SEARCH_DIRS)) {
    if (try_open_input(f->file_name, f)) return;
    if (ostrum_path_compare(f->file_name, f->local_name) != 0)
      diag_print("%P: cannot find %s (%s): %E\n", f->file_name, f->local_name);
    else
      diag_print("%P: cannot find %s: %E\n", f->local_name);
    f->flags |= INPUT_MISSING;
    zelk_current_input_flags.flags |= INPUT_MISSING;
    return;
  }
  search_record tried;
  struct scope {
    search_record *outer = current_search;
    ~scope() { current_search = outer; }
  } restore;
  current_search = &tried;
  if (f->extra_search_path) {
    const char *path = join(f->extra_search_path, "/", f->file_name);
    if (try_open_input(path, f)) {
      f->file_name = path;
      f->flags &= ~INPUT_SEARCH_DIRS;
      return;
    }
  }
  for (const char *const *arch = zelk_arch_names(); *arch; ++arch) {
    if (search_input_in_dirs(*arch, f, "lib", ".a") || emul_search_library_dirs(*arch, f)) {
      f->flags &= ~INPUT_SEARCH_DIRS;
      return;
    }
  }
  if ((f->flags & INPUT_SYSROOT) && *zelk_state.sysroot && absolute_name(f->local_name))
    diag_print("%P: cannot find %s inside %s\n", f->local_name, zelk_state.sysroot);
  else
    diag_print("%P: cannot find %s\n", f->local_name);
  // A file named without the "lib" prefix is a likely mistake; say how to use it.
  const char *saved_name = f->file_name;
  for (const char *const *arch = zelk_arch_names(); *arch; ++arch) {
    if (!search_input_in_dirs(*arch, f, "", ".a")) continue;
    const char *base = ostrum_basename(f->file_name);
    diag_print("%P: note to link with %s use -l:%s or rename it to lib%s\n", f->file_name, base, base);
    close_handle(f);
    break;
  }
  f->file_name = saved_name;
  f->flags |= INPUT_MISSING;
  zelk_current_input_flags.flags |= INPUT_MISSING;
}

void zelk_note_named_by(const zelk_input_file *f) {
  if (!script_being_read) return;
  if (!named_by) named_by = new std::unordered_map<const zelk_input_file *, const zelk_input_file *>();
  (*named_by)[f] = script_being_read;
}

namespace {

// Parses an input file that turned out to be a script, in place of its statement.
void load_as_script(zelk_input_file *f, zelk_stmt_list *place) {
  // The script is read through the file opened and checked as the input, and is that file.
  int fd = held_file_descriptor(f->handle);
  const int open_error = errno;
  file_id id{};
  struct stat st;
  bool have_id = fd >= 0 && fstat(fd, &st) == 0;
  if (have_id) {
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
  }
  if (have_id && named_by && script_ids) {
    for (auto it = named_by->find(f); it != named_by->end(); it = named_by->find(it->second)) {
      auto sid = script_ids->find(it->second);
      if (sid != script_ids->end() && sid->second.device == id.device && sid->second.inode == id.inode)
        diag_print("%F%P: error: linker script file '%s' appears multiple times\n", f->file_name);
    }
  }
  if (have_id) {
    if (!script_ids) script_ids = new std::unordered_map<const zelk_input_file *, file_id>();
    (*script_ids)[f] = id;
  }
  close_handle(f);
  // Only now: closing the handle's stream may move the offset the two share.
  if (fd >= 0) lseek(fd, 0, SEEK_SET);
  zelk_input_flags saved = zelk_current_input_flags;
  errno = open_error;
  open_command_descriptor(f->file_name, fd);
  FILE *stream = zelk_state.script_handle;
  push_stat_ptr(place);
  const uint32_t copied = INPUT_AS_NEEDED | INPUT_ADD_DT_NEEDED | INPUT_WHOLE_ARCHIVE | INPUT_DYNAMIC;
  zelk_current_input_flags.flags = (zelk_current_input_flags.flags & ~copied) | (f->flags & copied);
  lexer_assumed_script = 1;
  zelk_script_file_read = 1;
  script_parser_input = 1;
  const char *saved_script = zelk_current_script_name;
  const zelk_input_file *saved_reader = script_being_read;
  zelk_current_script_name = f->file_name;
  script_being_read = f;
  script_parse();
  zelk_current_script_name = saved_script;
  script_being_read = saved_reader;
  lexer_assumed_script = 0;
  uint32_t missing = (zelk_current_input_flags.flags | saved.flags) & INPUT_MISSING;
  zelk_current_input_flags = saved;
  zelk_current_input_flags.flags |= missing;
  pop_stat_ptr();
  if (stream) std::fclose(stream);
  zelk_state.script_handle = nullptr;
  f->flags |= INPUT_LOADED;
}

bool add_symbols(vexa *h) { return h->target && h->target->enter_symbols && h->target->enter_symbols(h, &zelk_link_info); }

}  // namespace

bool load_symbols(zelk_input_file *f, zelk_stmt_list *place) {
  if (f->flags & INPUT_LOADED) return true;
  open_input_file(f);
  if (f->flags & INPUT_MISSING) return true;
  if (zelk_conf.trace_files || zelk_conf.verbose) info_print("%pI\n", f);
  const char **matching = nullptr;
  // A file whose recognition failed for want of memory is reported as such,
  // never as a file of no known format, nor then read as a script. (A failed
  // read has its own messages further on.) The error is cleared first: a
  // handle recognised before answers without setting one.
  vexa_set_error(VEXA_E_NONE);
  bool archive = vexa_recognize_format(f->handle, VEXA_FORMAT_ARCHIVE);
  auto unreadable = [] { return vexa_last_error() == VEXA_E_NO_MEMORY; };
  if (!archive && unreadable()) diag_print("%F%P: %pB: %E\n", f->handle);
  if (!archive && !vexa_recognize_format_matching(f->handle, VEXA_FORMAT_OBJECT, &matching)) {
    vexa_error_code err = vexa_last_error();
    if (unreadable()) diag_print("%F%P: %pB: %E\n", f->handle);
    if (emul_unknown_input_file(f)) return true;
    if (err == VEXA_E_AMBIGUOUS) {
      diag_print("%P: %pB: file not recognized: %E; matching formats:", f->handle);
      for (const char **m = matching; m && *m; ++m) diag_print(" %s", *m);
      std::free(matching);
      diag_print("%F\n");
    }
    std::free(matching);
    // A failed read goes to the script reader, which says why it cannot read the file.
    if ((err != VEXA_E_UNRECOGNIZED && err != VEXA_E_SYSCALL) || !place)
      diag_print("%F%P: %pB: file not recognized: %E\n", f->handle);
    load_as_script(f, place);
    return true;
  }
  std::free(matching);
  if (emul_known_input_file(f)) return true;
  if (!archive) {
    if (!(f->flags & INPUT_RELOAD)) zelk_add_loaded_file(f);
  } else {
    f->handle->user_data = f;
    // An archive cut short: its index still names members it no longer holds,
    // and a link that needs none of them would end as if the library were whole.
    if (!vexa_archive_index_within_file(f->handle))
      diag_print("%F%P: %pB: the archive index names a member past the end of the file\n", f->handle);
    if (f->flags & INPUT_WHOLE_ARCHIVE) {
      bool ok = true;
      for (vexa *m = vexa_next_archive_member(f->handle, nullptr); m; m = vexa_next_archive_member(f->handle, m)) {
        vexa_set_error(VEXA_E_NONE);
        if (!vexa_recognize_format(m, VEXA_FORMAT_OBJECT)) {
          // A member that could not be read (cut while it was read, a failed
          // read) is reported with that reason, not as a member of no known
          // format; a thin archive's member is named with the archive too.
          if (vexa_error_is_read_failure(vexa_last_error())) {
            if (f->handle->thin_archive) diag_print("%F%P: %pB(%s): %E\n", f->handle, m->file_name);
            diag_print("%F%P: %pB: %E\n", m);
          }
          diag_print("%F%P: %pB: member %pB in archive is not an object\n", f->handle, m);
        }
        vexa *use = m;
        const vexa_link_callbacks *cb = zelk_link_info.callback_table;
        if (cb && cb->archive_member_wanted && !cb->archive_member_wanted(&zelk_link_info, m, "--whole-archive", &use))
          internal_abort("zelk/zelklang", __LINE__, "load_symbols");
        if (!use) use = m;
        if (!add_symbols(use)) {
          diag_print("%F%P: %pB: error adding symbols: %E\n", f->handle);
          ok = false;
        }
      }
      // The walk ends at the first member it cannot read as well as at the archive's end; the
      // members from there on would be left out of the link without a word.
      if (vexa_last_error() != VEXA_E_NO_MORE_MEMBERS) {
        uint64_t position = 0;
        const char *member = nullptr;
        if (const char *refused = vexa_archive_refused_member(f->handle))
          diag_print("%F%P: '%s' is not an ordinary file\n", refused);
        else if (vexa_archive_unreadable_member(f->handle, &position, &member) && member)
          diag_print("%F%P: %pB(%s): %E\n", f->handle, member);
        else {
          char at[24];
          std::snprintf(at, sizeof at, "%#" PRIx64, position);
          diag_print("%F%P: %pB: member at %s: %E\n", f->handle, at);
        }
      }
      if (ok) f->flags |= INPUT_LOADED;
      return ok;
    }
  }
  if (add_symbols(f->handle)) {
    f->flags |= INPUT_LOADED;
    return true;
  }
  if (f->handle->format == VEXA_FORMAT_ARCHIVE)
    if (const char *refused = vexa_archive_refused_member(f->handle))
      diag_print("%F%P: '%s' is not an ordinary file\n", refused);
  diag_print("%F%P: %pB: error adding symbols: %E\n", f->handle);
  return false;
}

namespace {

// Moves whenever an output-section statement is made.
const void *os_list_tail() { return zelk_os_list.tail; }

void open_one_input(zelk_input_file *f) {
  if (f == pending_plugin_point) pending_plugin_point = nullptr;
  if (!(f->flags & INPUT_REAL)) return;
  if ((walk_mode & 2) && pending_plugin_point && (f->flags & INPUT_LOADED)) return;
  if (walk_mode != 0 && (f->flags & INPUT_LOADED)) {
    bool archive_not_whole = f->handle && f->handle->format == VEXA_FORMAT_ARCHIVE && !(f->flags & INPUT_WHOLE_ARCHIVE);
    if (!archive_not_whole) return;
    f->flags = (f->flags & ~INPUT_LOADED) | INPUT_RELOAD;
  }
  const void *os_tail = os_list_tail();
  zelk_stmt_list side;
  zelk_list_init(&side);
  open_input_file(f);
  // Loading that fails without ending the link still fails it: no output may look good.
  if (!(f->flags & INPUT_MISSING) && !load_symbols(f, &side)) zelk_conf.output_ok = 0;
  if (!side.head) return;
  if (os_list_tail() != os_tail) {
    diag_print("%P: warning: %s contains output sections; did you forget -T?\n", f->file_name);
    zelk_list_append(zelk_stat_ptr, side.head, side.tail);
  } else {
    *side.tail = f->header.next;
    if (!f->header.next && zelk_stat_ptr->tail == &f->header.next) zelk_stat_ptr->tail = side.tail;
    f->header.next = side.head;
  }
}

void open_inputs(zelk_statement *s, int mode);

void open_list(zelk_statement *first, int mode) {
  for (zelk_statement *s = first; s; s = s->next) open_inputs(s, mode);
}

void open_inputs(zelk_statement *s, int mode) {
  switch (s->kind) {
    case stmt_constructors: open_list(zelk_constructor_list.head, mode); break;
    case stmt_output_section:
      open_list(reinterpret_cast<zelk_out_section *>(s)->children.head, mode);
      break;
    case stmt_target: zelk_current_target = reinterpret_cast<zelk_stmt_target *>(s)->target; break;
    case stmt_wild: {
      auto *w = reinterpret_cast<zelk_wild *>(s);
      if (!(mode & 2) && w->filename && !std::strpbrk(w->filename, "?*[") &&
          !std::strchr(w->filename, zelk_opts.path_separator))
        zelk_lookup_input(w->filename);
      open_list(w->children.head, mode);
      break;
    }
    case stmt_group: {
      auto *g = reinterpret_cast<zelk_stmt_group *>(s);
      vexa_link_hash_entry *undef;
      bool point_passed;
      do {
        undef = zelk_link_info.link_table ? zelk_link_info.link_table->undefined_tail : nullptr;
        const bool point_pending = pending_plugin_point != nullptr;
        int saved = walk_mode;
        walk_mode = mode | 1;
        open_list(g->children.head, mode | 1);
        walk_mode = saved;
        // The files a plugin added sit inside this group: its archives before them are
        // searched once more for their references.
        point_passed = point_pending && pending_plugin_point == nullptr;
      } while (zelk_link_info.link_table && (undef != zelk_link_info.link_table->undefined_tail || point_passed));
      break;
    }
    case stmt_input_file: {
      auto *f = reinterpret_cast<zelk_input_file *>(s);
      if (f->flags & INPUT_REAL) f->target = zelk_current_target;
      int saved = walk_mode;
      walk_mode = mode;
      open_one_input(f);
      walk_mode = saved;
      break;
    }
    case stmt_assignment: {
      zelk_expr_node *e = reinterpret_cast<zelk_stmt_assignment *>(s)->exp;
      if (e && e->node_class != NODE_ASSERT) zelk_expr_eval_no_dot(e);
      break;
    }
    default: break;
  }
}

}  // namespace

namespace {

zelk_input_file *as_input(zelk_statement *s) { return reinterpret_cast<zelk_input_file *>(s); }
zelk_statement **link_of(zelk_input_file **field) { return reinterpret_cast<zelk_statement **>(field); }
zelk_statement *next_loaded(zelk_statement *s) { return reinterpret_cast<zelk_statement *>(as_input(s)->next_loaded); }
zelk_statement *next_input(zelk_statement *s) { return reinterpret_cast<zelk_statement *>(as_input(s)->next_real_file); }

// The link that points at `target` in the statement tree (a list's head or a statement's
// next), with the list it belongs to; null when the tree does not hold it.
zelk_statement **find_link(zelk_stmt_list *list, zelk_statement *target, zelk_stmt_list **owner) {
  for (zelk_statement **at = &list->head; *at; at = &(*at)->next) {
    if (*at == target) {
      *owner = list;
      return at;
    }
    zelk_stmt_list *inner = nullptr;
    if ((*at)->kind == stmt_group) inner = &reinterpret_cast<zelk_stmt_group *>(*at)->children;
    if ((*at)->kind == stmt_output_section) inner = &reinterpret_cast<zelk_out_section *>(*at)->children;
    if (inner)
      if (zelk_statement **found = find_link(inner, target, owner)) return found;
  }
  return nullptr;
}

// Puts the chain first .. *last_link (its end link) in at `link`, a link of `list`.
void splice_at(zelk_stmt_list *list, zelk_statement **link, zelk_statement *first, zelk_statement **last_link) {
  *last_link = *link;
  if (list->tail == link) list->tail = last_link;
  *link = first;
}

bool is_member(const zelk_input_file *f) { return f->handle && f->handle->container; }

// The loaded files a rescan took in (archive members, the files named after it) go back in
// command-line order, one run of members of one archive at a time: after the last member of
// that archive loaded before, else after the last loaded file before the archive among the
// inputs, past the members of archives that follow that file.
void place_rescanned(zelk_statement *first) {
  while (first) {
    zelk_input_file *head = as_input(first);
    zelk_input_file *last = head;
    const vexa *archive = head->handle ? head->handle->container : nullptr;
    while (archive && last->next_loaded && last->next_loaded->handle &&
           last->next_loaded->handle->container == archive)
      last = last->next_loaded;
    zelk_statement *rest = reinterpret_cast<zelk_statement *>(last->next_loaded);
    last->next_loaded = nullptr;
    // The statement the group stands for among the inputs.
    const zelk_input_file *own = head;
    if (archive && archive->user_data) own = static_cast<const zelk_input_file *>(archive->user_data);
    zelk_input_file *anchor = nullptr;
    if (archive)
      for (zelk_statement *s = zelk_file_chain.head; s; s = next_loaded(s))
        if (as_input(s)->handle && as_input(s)->handle->container == archive) anchor = as_input(s);
    if (!anchor) {
      const zelk_input_file *before = nullptr;
      for (zelk_statement *s = zelk_input_file_chain.head; s && s != &own->header; s = next_input(s))
        if ((as_input(s)->flags & INPUT_LOADED) && as_input(s)->handle &&
            as_input(s)->handle->format != VEXA_FORMAT_ARCHIVE)
          before = as_input(s);
      if (before)
        for (zelk_statement *s = zelk_file_chain.head; s; s = next_loaded(s))
          if (s == &before->header) anchor = as_input(s);
      if (anchor)
        while (anchor->next_loaded && is_member(anchor->next_loaded)) anchor = anchor->next_loaded;
    }
    zelk_statement **link = anchor ? link_of(&anchor->next_loaded) : &zelk_file_chain.head;
    splice_at(&zelk_file_chain, link, &head->header, link_of(&last->next_loaded));
    first = rest;
  }
}

}  // namespace

void zelk_open_plugin_inputs() {
  // 1. Where the lists end before the plugins add to them.
  zelk_stmt_list *list = zelk_stat_ptr;
  zelk_statement **const stmt_end = list->tail;
  zelk_statement **const loaded_end = zelk_file_chain.tail;
  zelk_statement **const inputs_end = zelk_input_file_chain.tail;
  if (zelk_plugin_all_symbols_read() < 0)
    diag_print("%F%P: %s: plugin reported error after all symbols read\n", zelk_plugin_error_name());
  // 2. The added files are opened in the normal way, at the end.
  vexa_link_hash_entry *undef = zelk_link_info.link_table ? zelk_link_info.link_table->undefined_tail : nullptr;
  if (*stmt_end) open_list(*stmt_end, 0);
  const bool new_references =
      zelk_link_info.link_table && undef != zelk_link_info.link_table->undefined_tail;
  // 3. Cut them off the three lists...
  zelk_statement *stmts = *stmt_end, **stmts_last = list->tail;
  zelk_statement *loaded = *loaded_end, **loaded_last = zelk_file_chain.tail;
  zelk_statement *inputs = *inputs_end, **inputs_last = zelk_input_file_chain.tail;
  if (list != zelk_stat_ptr) internal_abort("zelk/zelklang", __LINE__, "zelk_open_plugin_inputs");
  *stmt_end = nullptr;
  list->tail = stmt_end;
  *loaded_end = nullptr;
  zelk_file_chain.tail = loaded_end;
  *inputs_end = nullptr;
  zelk_input_file_chain.tail = inputs_end;
  // 4. ...and put them in after the file the plugin claimed, where the compiler's output
  // stands in for it on the command line.
  zelk_input_file *point = nullptr;
  zelk_statement **stmt_link = nullptr;
  zelk_stmt_list *owner = nullptr;
  if (stmts || loaded || inputs) {
    zelk_input_file *claimed = nullptr, *last_plain = nullptr, *plain_before_claimed = nullptr;
    for (zelk_statement *s = zelk_file_chain.head; s; s = next_loaded(s)) {
      zelk_input_file *f = as_input(s);
      if (!claimed && (f->flags & INPUT_CLAIMED)) {
        claimed = f;
        plain_before_claimed = last_plain;
      }
      if (!is_member(f)) last_plain = f;
    }
    if (claimed && !(claimed->flags & INPUT_CLAIM_ARCHIVE)) {
      point = claimed;
    } else if (claimed) {
      point = plain_before_claimed ? plain_before_claimed : as_input(zelk_input_file_chain.head);
    } else {
      point = last_plain;
    }
    if (!point) internal_abort("zelk/zelklang", __LINE__, "zelk_open_plugin_inputs");
    // The list that holds the point, for its tail.
    if (!find_link(&zelk_statement_list, &point->header, &owner))
      internal_abort("zelk/zelklang", __LINE__, "zelk_open_plugin_inputs");
    stmt_link = &point->header.next;
    if (claimed && (claimed->flags & INPUT_CLAIM_ARCHIVE)) {
      // In front of the next input statement when that one follows the point among the inputs.
      zelk_statement **at = &point->header.next;
      while (*at && (*at)->kind != stmt_input_file) at = &(*at)->next;
      if (*at && *at == reinterpret_cast<zelk_statement *>(point->next_real_file)) stmt_link = at;
    }
    if (stmts) splice_at(owner, stmt_link, stmts, stmts_last);
    if (inputs) splice_at(&zelk_input_file_chain, link_of(&point->next_real_file), inputs, inputs_last);
    if (loaded) {
      const bool on_chain = point->flags & INPUT_LOADED;
      zelk_statement **at = point->file_name && on_chain ? link_of(&point->next_loaded) : &zelk_file_chain.head;
      splice_at(&zelk_file_chain, at, loaded, loaded_last);
    }
  }
  // 5. Everything again, the archives after the point searched for the added files'
  // references; what that takes in goes in command-line order.
  ++zelk_statement_iteration;
  pending_plugin_point = new_references && point && stmts ? point : nullptr;
  zelk_statement **const before_rescan = zelk_file_chain.tail;
  zelk_open_inputs(zelk_statement_list.head, 2);
  pending_plugin_point = nullptr;
  if (zelk_statement *taken = *before_rescan) {
    *before_rescan = nullptr;
    zelk_file_chain.tail = before_rescan;
    place_rescanned(taken);
  }
}

void zelk_load_startup_file_now(zelk_input_file *first) {
  if (!script_being_read || !first || (first->flags & INPUT_LOADED)) return;
  zelk_statement **const chain_end = zelk_file_chain.tail;
  vexa **const inputs_end = zelk_link_info.input_tail;
  first->target = zelk_current_target;
  open_input_file(first);
  // A script given as the STARTUP file has no place in the tree to be read into.
  if (!(first->flags & INPUT_MISSING) && !load_symbols(first, nullptr)) zelk_conf.output_ok = 0;
  // Loaded, it was appended to the loaded files and to the library's inputs: it goes first.
  if (zelk_file_chain.tail != chain_end && *chain_end == &first->header && zelk_file_chain.head != &first->header) {
    *chain_end = nullptr;
    zelk_file_chain.tail = chain_end;
    first->next_loaded = reinterpret_cast<zelk_input_file *>(zelk_file_chain.head);
    zelk_file_chain.head = &first->header;
  }
  vexa *h = first->handle;
  if (h && inputs_end && zelk_link_info.input_tail == &h->link_slot.next_input && *inputs_end == h &&
      zelk_link_info.first_input != h) {
    *inputs_end = nullptr;
    zelk_link_info.input_tail = inputs_end;
    h->link_slot.next_input = zelk_link_info.first_input;
    zelk_link_info.first_input = h;
  }
}

void zelk_open_inputs(zelk_statement *first, int mode) {
  open_list(first, mode);
  if (zelk_current_input_flags.flags & INPUT_MISSING) diag_print("%F");
}

void zelk_load_reset() {
  delete named_by;
  named_by = nullptr;
  delete script_ids;
  script_ids = nullptr;
  script_being_read = nullptr;
  walk_mode = 0;
  pending_plugin_point = nullptr;
}
