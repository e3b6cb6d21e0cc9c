// The archive operations: opening an archive for update, matching member
// names, insert positions, d/m/q/r/t/p/x, extraction, writing the result
// through a temporary file, and the clean-up at exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <ostrum/files.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <sarnet/file_replace.h>
#include <sarnet/folder_files.h>
#include <sarnet/temp_files.h>
#include <sarnet/tool_helpers.h>
#include <sarnet/tool_startup.h>
#include <vexa/archive/archive.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/target.h>

#include "hoddle.h"

int archiver_exit_status = 0;

namespace {

// What the exit hook removes when the run ends early: always a file this run
// created (a new archive, a temporary file), never one that was there before.
char *output_file_name = nullptr;
vexa *output_archive = nullptr;
int extraction_fd = -1;
// The temporary an extraction writes: held here so that a run that ends
// early, on any of the checks before its rename, still holds it.
char *extraction_temp = nullptr;
// An archive that did not exist when the run began: it is read as an empty
// one from memory and appears on disk only when the run writes it at its end,
// so a failed or stopped run leaves no new, empty library behind.
vexa *archive_to_create = nullptr;
constexpr char kEmptyArchive[] = "!<arch>\n";

constexpr size_t kBlock = 8192;
constexpr size_t kCopyLimit = size_t{1} << 20;

void record_output_file(const char *name) {
  // The name recorded before stays: the file was made good, or replaced.
  if (output_file_name) temp_files_forget(output_file_name);
  free(output_file_name);
  output_file_name = name ? ostrum_strdup(name) : nullptr;
}

bool names_match(const char *a, const char *b) { return ostrum_path_compare(a, b) == 0; }

const char *member_name(vexa *member) { return member->file_name ? member->file_name : ""; }

void stat_member_or_die(vexa *member, struct stat *st) {
  const vexa_target *target = member->container ? member->container->target : member->target;
  if (!target || !target->member_stat || target->member_stat(member, st) != 0)
    tool_fatal("internal stat error on %s", member_name(member));
}

const char *archive_name_of(vexa *member) {
  return member->container && member->container->file_name ? member->container->file_name : "";
}

void recognise_archive_or_exit(vexa *archive) {
  const char **matching = nullptr;
  if (!vexa_recognize_format_matching(archive, VEXA_FORMAT_ARCHIVE, &matching)) {
    report_library_error(archive->file_name);
    if (vexa_last_error() == VEXA_E_AMBIGUOUS && matching) print_matching_formats(const_cast<char **>(matching));
    free(matching);
    ostrum_exit(1);
  }
}

// Writes the whole of buffer to fd; false with errno set on a short write.
bool write_all(int fd, const char *buffer, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, buffer, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) {
      errno = ENOSPC;
      return false;
    }
    buffer += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Copies size bytes of member, from its start, to sink in blocks; a short
// read means the archive ends early.
template <typename Sink>
void copy_member_bytes(vexa *member, uint64_t size, Sink sink) {
  // One buffer for the run, as large as the members need up to kCopyLimit:
  // a member that fits is read in one piece and written in one.
  static std::vector<char> buffer;
  size_t block = size < kCopyLimit ? static_cast<size_t>(size) : kCopyLimit;
  if (block < kBlock) block = kBlock;
  if (buffer.size() < block) buffer.resize(block);
  while (size > 0) {
    size_t want = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    if (vexa_file_read(buffer.data(), static_cast<int64_t>(want), member) != static_cast<int64_t>(want)) {
      // A read that failed, or a file cut while it was read, is the member's
      // own fault, named with its archive; bytes the header claims but the
      // archive never held make the archive invalid.
      if (vexa_error_is_unreadable(vexa_last_error()) || vexa_file_shrank(member)) {
        report_unreadable_member(archive_name_of(member), member);
        ostrum_exit(1);
      }
      tool_fatal("%s is not a valid archive", archive_name_of(member));
    }
    sink(buffer.data(), want);
    size -= want;
  }
}

// The empty archive a missing one starts as, read from memory.
void *open_empty_image(vexa *, void *) { return const_cast<char *>(kEmptyArchive); }

int64_t read_empty_image(vexa *, void *, void *buffer, int64_t count, int64_t position) {
  const int64_t size = sizeof kEmptyArchive - 1;
  if (position < 0 || position >= size) return 0;
  if (count > size - position) count = size - position;
  memcpy(buffer, kEmptyArchive + position, static_cast<size_t>(count));
  return count;
}

int stat_empty_image(vexa *, void *, struct stat *record) {
  memset(record, 0, sizeof *record);
  record->st_mode = S_IFREG | 0644;
  record->st_size = sizeof kEmptyArchive - 1;
  return 0;
}

// The text saying why name cannot be read as an archive or a member, or null
// for an ordinary file (a symbolic link to one included). A FIFO would hold
// the run until another process wrote to it, and a device or FIFO read as a
// member would be stored as whatever it gave, often nothing.
const char *not_ordinary_reason(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return nullptr;
  return S_ISDIR(st.st_mode) ? "is a directory" : "is not an ordinary file";
}

}  // namespace

void forget_output_file() { record_output_file(nullptr); }

void finish_unchanged_archive(vexa *archive) {
  if (archive == archive_to_create)
    write_archive_file(archive);
  else
    forget_output_file();
}

namespace {

// The archive edited in place, as its one check found it.
struct edited_archive {
  std::string name;
  ostrum_edit_place place;
  bool held = false;
};
edited_archive &edited() {
  static edited_archive &kept = *new edited_archive;
  return kept;
}

}  // namespace

bool check_edited_archive(const char *name) {
  forget_edited_archive();
  edited_archive &e = edited();
  ostrum_output_way way = ostrum_edit_place_check(name, &e.place);
  if (way == OSTRUM_OUTPUT_FOREIGN_LINK) {
    report_foreign_link(e.place.landing);
    ostrum_edit_place_release(&e.place);
    return true;
  }
  e.name = name;
  e.held = true;
  return false;
}

void forget_edited_archive() {
  edited_archive &e = edited();
  if (e.held) ostrum_edit_place_release(&e.place);
  e.held = false;
}

void release_edited_archive_folder() {
  edited_archive &e = edited();
  if (e.held && e.place.folder >= 0) {
    close(e.place.folder);
    e.place.folder = -1;
  }
}

ostrum_edit_place *edited_archive_place(const char *name) {
  edited_archive &e = edited();
  return e.held && ostrum_path_compare(e.name.c_str(), name) == 0 ? &e.place : nullptr;
}

const ostrum_edit_place *edited_archive_file(const char *name) {
  const ostrum_edit_place *place = edited_archive_place(name);
  return place && place->found ? place : nullptr;
}

vexa *open_ordinary_file(const char *name, const char *target, const char **refusal) {
  *refusal = nullptr;
  // Looked at before it is opened, so no device is opened at all; the open
  // does not wait for a FIFO put in its place since, and what was opened is
  // looked at again. The archive edited in place is opened as its check
  // found it, through the folder that check reached.
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  // Out of descriptors, a file the open-file cache holds is let go (it is
  // reopened when read) and the open tried again.
  struct stat st;
  ostrum_edit_place *place = edited_archive_place(name);
  int fd;
  if (place) {
    while ((fd = ostrum_edit_place_open(place, O_RDONLY, &fault, &st)) < 0 && fault == OSTRUM_FILE_FAULT_SYSTEM &&
           vexa_cache_room_after_failed_open()) {
    }
  } else {
    fd = vexa_open_ordinary_descriptor(name, &fault, &st);
  }
  if (fd < 0) {
    if (fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL)
      *refusal = ostrum_file_fault_text(fault, 0);
    else
      vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  vexa *file = vexa_open_file_mode(name, target, "rb", fd);
  // What the descriptor was found to be serves every later question about
  // the file (its size, and the header a new member takes).
  if (file) vexa_note_file_status(file, &st);
  return file;
}

vexa *open_ordinary_file_or_exit(const char *name, const char *target) {
  const char *refusal = nullptr;
  vexa *file = open_ordinary_file(name, target, &refusal);
  if (file) return file;
  if (refusal) tool_fatal("'%s' %s", name, refusal);
  fatal_library_error(name);
}

void hold_member_input(vexa *file) {
  // Held to the end of the run like every handle the archive is written
  // from; one the cache has closed is no longer in its ring, so it is held
  // here.
  static std::vector<vexa *> &held = *new std::vector<vexa *>;
  held.push_back(file);
  vexa_cache_mark_closable(file);
}

namespace {

// Files u opened to read their date, each awaiting the open that stores it: the member is
// the file whose date was compared, never one put at its name since.
std::unordered_map<std::string, vexa *> &dated_files() {
  static std::unordered_map<std::string, vexa *> &files = *new std::unordered_map<std::string, vexa *>;
  return files;
}

}  // namespace

vexa *open_member_input_or_exit(const char *name, const char *target) {
  vexa *file = nullptr;
  auto &dated = dated_files();
  auto found = dated.empty() ? dated.end() : dated.find(name);
  if (found != dated.end()) {
    file = found->second;
    dated.erase(found);
  } else {
    file = open_ordinary_file_or_exit(name, target);
  }
  hold_member_input(file);
  return file;
}

bool run_still_sound() { return !tool_library_error_seen() && finish_standard_output(); }

namespace {

// The name a member is stored under, or null when it has none.
const char *stored_member_name(const vexa *m, bool full_paths, bool thin) {
  // A thin archive stores the path to the member's file, or to the archive
  // that holds it; any other the base name or, with P, the path.
  const char *stored = m->file_name;
  if (thin && m->container && !m->container->thin_archive) stored = m->container->file_name;
  if (stored && !thin && !full_paths) stored = ostrum_basename(stored);
  return stored;
}

}  // namespace

const char *member_name_with_newline(vexa *first, bool full_paths, bool thin) {
  for (vexa *m = first; m; m = m->next_member) {
    const char *stored = stored_member_name(m, full_paths, thin);
    if (stored && strchr(stored, '\n')) return stored;
  }
  return nullptr;
}

bool member_name_is_empty(vexa *first, bool full_paths, bool thin) {
  for (vexa *m = first; m; m = m->next_member) {
    const char *stored = stored_member_name(m, full_paths, thin);
    if (stored && *stored == '\0') return true;
  }
  return false;
}

// The member walk ends quietly at the first header that is not all there,
// so an archive cut short (in a header or a member's data) would list as if
// complete and be rewritten without what was lost. The members must reach
// the end of the file: the last one's data ends there, give or take the
// padding byte.
bool archive_is_complete(vexa *archive) {
  if (archive->thin_archive) return true;
  auto *data = static_cast<vexa_archive_data *>(archive->format_data);
  if (!data) return true;
  uint64_t end = data->first_member_position;
  for (vexa *m = archive->first_member; m; m = m->next_member)
    if (m->member_info) end = m->base_offset + m->member_info->data_size;
  // The size of the file that was opened, as its descriptor gave it: by name,
  // it would be that of whatever another run has renamed into place since.
  uint64_t size = vexa_file_size(archive);
  if (size == 0) return true;
  if (size == end || (size == end + 1 && (end & 1))) return true;
  // An empty archive is its magic alone.
  if (!archive->first_member && size == 8 && end >= 8) return true;
  vexa_set_error(VEXA_E_TRUNCATED);
  return false;
}

void remove_output_on_exit() {
  if (!output_file_name) return;
  if (output_archive) vexa_cache_close_file(output_archive);
  if (extraction_fd >= 0) {
    close(extraction_fd);
    extraction_fd = -1;
  }
  // Through the folder it was made in, never by its name.
  ostrum_temp_remove(output_file_name);
}

vexa *open_archive_for_update(const char *archive_name, vexa *opened) {
  vexa_set_error(VEXA_E_NONE);
  if (!archive_settings.target) archive_settings.target = "plugin";
  struct stat st;
  vexa *archive = opened;
  // An archive edited in place is looked at as its check found it.
  const ostrum_edit_place *place = edited_archive_place(archive_name);
  bool looked = false;
  if (!archive && place) {
    looked = place->found;
    if (looked)
      st = *place->file;
    else
      errno = place->way == OSTRUM_OUTPUT_REFUSED ? place->error : ENOENT;
  } else if (!archive) {
    looked = stat(archive_name, &st) == 0;
  }
  if (archive) {
    // Opened and checked by the caller: the name is not looked at again.
  } else if (!looked) {
    int error = errno;
    if (error != ENOENT) {
      vexa_set_error(VEXA_E_SYSCALL);
      fatal_library_error(archive_name);
    }
    if (!archive_settings.write_mode) {
      fflush(stdout);
      fprintf(stderr, "%s: %s: %s\n", tool_program_name(), shown_file_text(archive_name).c_str(), strerror(error));
      if (!archive_settings.interactive) ostrum_exit(9);
      return nullptr;
    }
    if (!archive_settings.quiet_create) tool_nonfatal("creating %s", archive_name);
    archive = vexa_open_with_io_callbacks(archive_name, archive_settings.target, open_empty_image, nullptr,
                                          read_empty_image, nullptr, stat_empty_image);
    if (!archive) fatal_library_error(archive_name);
    archive_to_create = archive;
  } else {
    const char *refusal = not_ordinary_reason(st);
    if (refusal) {
      tool_nonfatal("'%s' %s", archive_name, refusal);
      // A script read from a file ends as it does for a missing library.
      if (!archive_settings.interactive) ostrum_exit(archive_settings.script_mode ? 9 : 1);
      return nullptr;
    }
    archive = open_ordinary_file_or_exit(archive_name, archive_settings.target);
  }
  recognise_archive_or_exit(archive);
  // Every command that rewrites the archive (d, m, q, r, and s alone or with
  // t) would write a thin one with T: the members of a normal archive would
  // then point into the archive itself, and their bytes would be gone.
  const bool rewrites = archive_settings.write_mode ||
                        (archive_settings.index_mode == 1 &&
                         (archive_settings.operation == OP_NONE || archive_settings.operation == OP_TABLE));
  if (rewrites && archive_settings.make_thin && !archive->thin_archive &&
      vexa_next_archive_member(archive, nullptr))
    tool_fatal("Cannot convert existing library %s to thin format", archive_name);
  if ((archive_settings.operation == OP_REPLACE || archive_settings.operation == OP_QUICK) &&
      !archive_settings.make_thin && archive->thin_archive && vexa_next_archive_member(archive, nullptr))
    tool_fatal("Cannot convert existing thin library %s to normal format", archive_name);
  vexa **link = &archive->first_member;
  *link = nullptr;
  vexa *member = nullptr;
  while ((member = vexa_next_archive_member(archive, member)) != nullptr) {
    *link = member;
    member->next_member = nullptr;
    link = &member->next_member;
  }
  if (vexa_last_error() != VEXA_E_NO_MORE_MEMBERS)
    fatal_archive_member_error(archive_name, archive);
  if (!archive_is_complete(archive)) fatal_library_error(archive_name);
  // An archive cut at a member boundary walks as whole, but its index still
  // names what was cut off: listed with a warning, never rewritten (a new
  // index would make the loss look whole). A script's commands take members
  // into a new archive, so for them it is an error too.
  const bool only_reading = !rewrites && !archive_settings.script_mode;
  if (!check_archive_index(archive_name, archive, only_reading) && !only_reading) ostrum_exit(1);
  return archive;
}

const char *normalise_member_name(const char *name, vexa *archive) {
  const char *base = ostrum_basename(name);
  if (archive_settings.truncate_names && archive && archive->target) {
    size_t limit = archive->target->archive_name_max;
    if (strlen(base) > limit) {
      // One stored copy per cut name, kept for the rest of the run: callers
      // hold the pointer as long as the archive, and the same name is cut
      // again for every member it is compared with.
      static std::unordered_set<std::string> cut_names;
      return cut_names.emplace(base, limit).first->c_str();
    }
  }
  return base;
}

vexa **find_insert_position(vexa **head, insert_position default_position, const char *default_name) {
  insert_position where = default_position;
  const char *name = default_name;
  if (archive_settings.position != POS_DEFAULT) {
    where = archive_settings.position;
    name = archive_settings.position_name;
  }
  vexa **link = head;
  if (where == POS_BEFORE || where == POS_AFTER) {
    for (; *link; link = &(*link)->next_member) {
      if (name && names_match(member_name(*link), name))
        return where == POS_AFTER ? &(*link)->next_member : link;
    }
    return link;
  }
  while (*link) link = &(*link)->next_member;
  return link;
}

void print_member_line(vexa *member) {
  print_archive_member_line(stdout, member, archive_settings.verbose, archive_settings.show_offsets);
}

void print_member_contents(vexa *member) {
  struct stat st;
  stat_member_or_die(member, &st);
  if (archive_settings.verbose) printf("\n<%s>\n\n", shown_file_text(member_name(member)).c_str());
  if (vexa_file_seek(member, 0, SEEK_SET) != 0) tool_fatal("%s is not a valid archive", archive_name_of(member));
  fflush(stdout);
  copy_member_bytes(member, static_cast<uint64_t>(st.st_size), [](const char *buffer, size_t size) {
    if (fwrite(buffer, 1, size, stdout) != size) tool_fatal("stdout: %s", strerror(errno));
  });
}

namespace {

// The folder a member lands in, reached part by part from the current folder
// (or the extraction directory) through descriptors: fd is -1 when the member
// was refused (the reason already printed).
struct member_folder {
  int fd = -1;
  std::string path;  // as the messages show it, ending in '/' or empty
  // The first link on the way of the --output folder that is neither the
  // user's nor root's, or empty: nothing found through it is written into.
  std::string untrusted;
};

// Opens each folder part of chosen below the start folder, never through a
// symbolic link: a link planted at a part (or anything else that is no
// folder) refuses the member by name, since following it would write
// wherever the link points. *base is left at the name of the file itself.
member_folder open_member_folder(const char *name, const char *chosen, const char **base) {
  member_folder folder;
  int fd = AT_FDCWD;
  if (archive_settings.output_dir && *archive_settings.output_dir) {
    // The directory the user named is taken as the user named it.
    folder.path = archive_settings.output_dir;
    if (folder.path.back() != '/' && folder.path.back() != '\\') folder.path += '/';
    // A link on its way is followed only as the rule for shared sticky folders allows.
    fd = ostrum_open_folder_checked(archive_settings.output_dir);
    if (fd < 0 && errno == EPERM && ostrum_refused_link()) {
      report_foreign_link(ostrum_refused_link());
      ostrum_exit(1);
    }
    if (fd >= 0 && ostrum_untrusted_link()) folder.untrusted = ostrum_untrusted_link();
    if (fd < 0) {
      int error = errno;
      fflush(stdout);
      fprintf(stderr, "%s: %s%s: %s\n", tool_program_name(), shown_file_text(folder.path.c_str()).c_str(),
              shown_file_text(chosen).c_str(), strerror(error));
      ostrum_exit(1);
    }
  }
  const char *part = chosen;
  for (const char *slash; (slash = strchr(part, '/')) != nullptr; part = slash + 1) {
    std::string piece(part, static_cast<size_t>(slash - part));
    if (piece.empty() || piece == ".") continue;
    int below = folder_open_below(fd, piece.c_str());
    if (below < 0) {
      int error = errno;
      std::string shown = folder.path + std::string(chosen, static_cast<size_t>(slash - chosen));
      // Which of the two the kernel says for a link depends on the flags.
      struct stat what;
      bool link = fstatat(fd, piece.c_str(), &what, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(what.st_mode);
      if (fd != AT_FDCWD) close(fd);
      if (error == ELOOP || error == ENOTDIR) {
        tool_nonfatal("illegal output pathname for archive member: %s (%s %s)", shown_file_text(name).c_str(),
                      shown_file_text(shown.c_str()).c_str(),
                      link ? "is a symbolic link" : "is not a folder");
        archiver_exit_status = 1;
        return folder;
      }
      fflush(stdout);
      fprintf(stderr, "%s: %s%s: %s\n", tool_program_name(), shown_file_text(folder.path.c_str()).c_str(),
              shown_file_text(chosen).c_str(), strerror(error));
      ostrum_exit(1);
    }
    if (fd != AT_FDCWD) close(fd);
    fd = below;
  }
  folder.path += std::string(chosen, static_cast<size_t>(part - chosen));
  folder.fd = fd;
  *base = part;
  return folder;
}

// The permission bits a new file of this run gets for mode: the umask
// applies as it does to every file a program makes.
mode_t masked_mode(mode_t mode) {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mode & ~mask;
}

}  // namespace

void extract_member(vexa *member) {
  struct stat st;
  stat_member_or_die(member, &st);
  if (vexa_file_seek(member, 0, SEEK_SET) != 0) tool_fatal("%s is not a valid archive", archive_name_of(member));
  const char *name = member_name(member);
  // A file named with a newline breaks every list of names made from the
  // folder it lands in: the member is refused, as the archive writer refuses it.
  if (strchr(name, '\n')) {
    tool_nonfatal("%s: a member name cannot hold a newline: '%s'", archive_name_of(member), name);
    archiver_exit_status = 1;
    return;
  }
  const char *chosen = name;
  if (!archive_member_path_is_safe(name)) {
    chosen = ostrum_basename(name);
    tool_nonfatal("illegal output pathname for archive member: %s, using '%s' instead", shown_file_text(name).c_str(),
                  shown_file_text(chosen).c_str());
  }
  // A name that still names no file of its own (empty, "." or "..") would
  // write over a directory: it is refused rather than guessed at.
  const char *last = strrchr(chosen, '/');
  last = last ? last + 1 : chosen;
  if (last[0] == '\0' || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) {
    tool_nonfatal("illegal output pathname for archive member: %s", shown_file_text(name).c_str());
    archiver_exit_status = 1;
    return;
  }
  std::string output = chosen;
  if (archive_settings.output_dir && *archive_settings.output_dir) {
    std::string dir = archive_settings.output_dir;
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
    output = dir + output;
  }
  if (archive_settings.verbose) printf("x - %s\n", shown_file_text(output.c_str()).c_str());

  const char *base = nullptr;
  member_folder folder = open_member_folder(name, chosen, &base);
  if (folder.fd == -1) return;
  const char *folder_path = folder.path.empty() ? nullptr : folder.path.c_str();

  // A link of the user's or root's own that leads to a device, a FIFO or a
  // socket (a member sent to /dev/null) is written into, never replaced; a
  // link of anyone else's is replaced as every other name is.
  struct stat named, reached;
  if (fstatat(folder.fd, base, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(named.st_mode) &&
      (named.st_uid == geteuid() || named.st_uid == 0) && fstatat(folder.fd, base, &reached, 0) == 0 &&
      (S_ISCHR(reached.st_mode) || S_ISFIFO(reached.st_mode) || S_ISSOCK(reached.st_mode))) {
    // Only links the run got from the user or root lead a member into such a
    // file: one reached through another user's link is refused by that link.
    if (!folder.untrusted.empty()) {
      report_foreign_link(folder.untrusted.c_str());
      archiver_exit_status = 1;
      if (folder.fd != AT_FDCWD) close(folder.fd);
      return;
    }
    char *entry = folder_entry_name(folder.fd, folder_path, base);
    int fd = ostrum_output_open_direct(entry, false);
    free(entry);
    if (fd < 0) tool_fatal("%s: %s", output.c_str(), strerror(errno));
    copy_member_bytes(member, static_cast<uint64_t>(st.st_size), [&output, fd](const char *buffer, size_t size) {
      if (!write_all(fd, buffer, size)) tool_fatal("%s: %s", output.c_str(), strerror(errno));
    });
    if (close(fd) != 0) tool_fatal("%s: %s", output.c_str(), strerror(errno));
    if (folder.fd != AT_FDCWD) close(folder.fd);
    return;
  }

  // The member is written to a temporary file made in its folder and renamed
  // into place, so a failed write never harms a file already there and a
  // symbolic link at the name is replaced rather than written through.
  // Everything is done through the folder's descriptor and the file's own:
  // no name is looked up again, so nothing planted meanwhile is followed.
  free(extraction_temp);
  extraction_temp = ostrum_temp_create_at(folder.fd, folder_path, nullptr, false, &extraction_fd);
  if (!extraction_temp) {
    int error = errno;
    fflush(stdout);
    fprintf(stderr, "%s: %s: %s\n", tool_program_name(), shown_file_text(output.c_str()).c_str(), strerror(error));
    ostrum_exit(1);
  }
  copy_member_bytes(member, static_cast<uint64_t>(st.st_size), [&output](const char *buffer, size_t size) {
    if (!write_all(extraction_fd, buffer, size)) tool_fatal("%s: %s", output.c_str(), strerror(errno));
  });
  // Only the permission bits, less the umask: set-id and sticky bits from an
  // archive are not trusted onto extracted files.
  if (fchmod(extraction_fd, masked_mode(st.st_mode & 0777)) != 0)
    tool_fatal("%s: %s", output.c_str(), strerror(errno));
  if (archive_settings.preserve_dates) {
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    if (futimens(extraction_fd, times) != 0)
      tool_nonfatal("%s: cannot set time: %s", output.c_str(), ostrum_strerror(errno));
  }
  int closed = close(extraction_fd);
  extraction_fd = -1;
  if (closed != 0) tool_fatal("%s: %s", output.c_str(), strerror(errno));
  // Lines of v lost on standard output fail the run before the file is put in place.
  if (!run_still_sound()) ostrum_exit(1);
  // A device or FIFO of the member's name is never replaced by a file.
  struct stat there;
  if (fstatat(folder.fd, base, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode) &&
      !S_ISLNK(there.st_mode) && !S_ISDIR(there.st_mode))
    tool_fatal("unable to rename '%s'; reason: %s", output.c_str(), "not an ordinary file");
  // The one commit every output takes: the name is this run's file after the
  // rename, or the run fails.
  std::string landing = folder.path + base;
  if (ostrum_temp_commit_mode(extraction_temp, landing.c_str(), masked_mode(st.st_mode & 0777)) != 0)
    tool_fatal("unable to rename '%s'; reason: %s", output.c_str(), strerror(errno));
  free(extraction_temp);
  extraction_temp = nullptr;
  if (folder.fd != AT_FDCWD) close(folder.fd);
}

namespace {

// Members by the name a command-line name is matched against, each list in
// chain order, so looking names up costs no walk of the whole archive.
using member_index = std::unordered_map<std::string, std::vector<vexa *>>;

member_index index_members(vexa *archive, bool normalise) {
  member_index index;
  for (vexa *m = archive->first_member; m; m = m->next_member) {
    if (!m->file_name) continue;
    index[normalise ? normalise_member_name(m->file_name, archive) : m->file_name].push_back(m);
  }
  return index;
}

// The member a command-line name selects: the first of that name not yet
// marked with done_mark, or with N the count-th of them; null when none.
vexa *select_named_member(const member_index &index, vexa *archive, const char *name, int done_mark) {
  const char *wanted = archive_settings.full_paths ? name : normalise_member_name(name, archive);
  auto candidates = index.find(wanted);
  if (candidates == index.end()) return nullptr;
  int seen = 0;
  for (vexa *m : candidates->second) {
    if (m->search_pass == done_mark) continue;
    ++seen;
    if (!archive_settings.counted || seen == archive_settings.count) return m;
  }
  return nullptr;
}

// Rebuilds the chain without the members marked (search_pass 2).
void drop_marked_members(vexa *archive) {
  vexa **link = &archive->first_member;
  for (vexa *m = archive->first_member; m; m = m->next_member)
    if (m->search_pass != 2) {
      *link = m;
      link = &m->next_member;
    }
  *link = nullptr;
}

}  // namespace

void for_each_named_member(vexa *archive, void (*function)(vexa *), char **names, int count) {
  if (count == 0) {
    for (vexa *m = archive->first_member; m; m = m->next_member) function(m);
    return;
  }
  for (vexa *m = archive->first_member; m; m = m->next_member) {
    m->search_pass = 0;
    if (!m->file_name) {
      // A member without a name is still examined, as a walk over it would.
      struct stat st;
      if (archive->target && archive->target->member_stat) archive->target->member_stat(m, &st);
    }
  }
  // Members of a thin archive are matched by their base names unless P.
  member_index index = index_members(archive, archive->thin_archive && !archive_settings.full_paths);
  for (int i = 0; i < count; ++i) {
    vexa *m = select_named_member(index, archive, names[i], 1);
    if (m) {
      function(m);
      m->search_pass = 1;
    } else {
      fflush(stdout);
      fprintf(stderr, "no entry %s in archive\n", shown_file_text(names[i]).c_str());
      archiver_exit_status = 1;
    }
  }
}

void delete_members(vexa *archive, char **names, int count) {
  bool changed = false;
  for (vexa *m = archive->first_member; m; m = m->next_member) m->search_pass = 0;
  member_index index = index_members(archive, false);
  for (int i = 0; i < count; ++i) {
    if (strcmp(names[i], "__.SYMDEF") == 0) {
      archive->has_index = 0;
      archive_settings.index_mode = -1;
      continue;
    }
    if (vexa *m = select_named_member(index, archive, names[i], 2)) {
      m->search_pass = 2;
      if (archive_settings.verbose) printf("d - %s\n", shown_file_text(names[i]).c_str());
      changed = true;
    } else if (archive_settings.verbose) {
      printf("No member named `%s'\n", shown_file_text(names[i]).c_str());
    }
  }
  if (changed) {
    drop_marked_members(archive);
    write_archive_file(archive);
  } else {
    finish_unchanged_archive(archive);
  }
}

void move_members(vexa *archive, char **names, int count) {
  if (count == 0) {
    finish_unchanged_archive(archive);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const char *wanted = archive_settings.full_paths ? names[i] : normalise_member_name(names[i], archive);
    vexa **link = &archive->first_member;
    while (*link && !names_match(member_name(*link), wanted)) link = &(*link)->next_member;
    if (!*link) tool_fatal("no entry %s in archive %s!", names[i], archive->file_name);
    vexa *moved = *link;
    *link = moved->next_member;
    vexa **at = find_insert_position(&archive->first_member, POS_END, nullptr);
    moved->next_member = *at;
    *at = moved;
    if (archive_settings.verbose) printf("m - %s\n", shown_file_text(moved->file_name).c_str());
  }
  write_archive_file(archive);
}

namespace {

// Whether a file named on the command line may replace member (u): the file
// exists and is newer than the member. A missing file is skipped quietly. The file is
// opened first and dated through that descriptor; a newer one is stored from the same
// open (see dated_files). One that cannot be opened is dated by its name, and its open
// for storing says why it cannot be, as without u.
bool newer_than_member(vexa *archive, vexa *member, const char *file) {
  const char *refusal = nullptr;
  vexa *opened = open_ordinary_file(file, archive_settings.target, &refusal);
  struct stat file_st;
  if (opened != nullptr && vexa_stat(opened, &file_st) != 0) {
    vexa_close_handle(opened);
    opened = nullptr;
  }
  if (opened == nullptr) {
    vexa_set_error(VEXA_E_NONE);
    if (stat(file, &file_st) != 0) {
      if (errno == ENOENT) return false;
      vexa_set_error(VEXA_E_SYSCALL);
      fatal_library_error(file);
    }
  }
  struct stat member_st;
  if (!archive->target->member_stat || archive->target->member_stat(member, &member_st) != 0) {
    if (opened != nullptr) vexa_close_handle(opened);
    tool_fatal("internal stat error on %s", member_name(member));
  }
  const bool newer = file_st.st_mtime > member_st.st_mtime;
  if (opened != nullptr) {
    if (newer) {
      vexa *&slot = dated_files()[file];
      if (slot != nullptr) vexa_close_handle(slot);
      slot = opened;
    } else {
      vexa_close_handle(opened);
    }
  }
  return newer;
}

// r and q with a position: every step walks the chain, as positions name
// members that earlier steps may have moved.
bool replace_at_positions(vexa *archive, char **names, int count, bool quick) {
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    const char *file = names[i];
    if (quick) {
      vexa **at = find_insert_position(&archive->first_member, POS_END, nullptr);
      if (archiver_emul_append(at, file, archive_settings.target, archive_settings.verbose, archive_settings.make_thin)) changed = true;
      continue;
    }
    const char *wanted = archive_settings.full_paths ? file : normalise_member_name(file, archive);
    bool handled = false;
    for (vexa **link = &archive->first_member; *link; link = &(*link)->next_member) {
      vexa *old = *link;
      // A file added earlier in this run is no member read from the archive.
      if (old->container != archive) continue;
      const char *have = archive_settings.full_paths ? member_name(old) : normalise_member_name(member_name(old), archive);
      if (!names_match(have, wanted)) continue;
      handled = true;
      if (archive_settings.newer_only && !newer_than_member(archive, old, file)) break;
      vexa **at = find_insert_position(&archive->first_member, POS_AFTER, member_name(old));
      if (archiver_emul_replace(at, file, archive_settings.target, archive_settings.verbose)) changed = true;
      for (vexa **l = &archive->first_member; *l; l = &(*l)->next_member)
        if (*l == old) {
          *l = old->next_member;
          break;
        }
      break;
    }
    if (!handled) {
      vexa **at = find_insert_position(&archive->first_member, POS_END, nullptr);
      if (archiver_emul_append(at, file, archive_settings.target, archive_settings.verbose, archive_settings.make_thin)) changed = true;
    }
  }
  return changed;
}

}  // namespace

void replace_members(vexa *archive, char **names, int count, bool quick) {
  bool changed;
  if (archive_settings.position != POS_DEFAULT) {
    changed = replace_at_positions(archive, names, count, quick);
  } else {
    // Without a position a replacement takes its member's place and anything
    // else goes at the end: one index of the members and a tail link serve
    // every name, however many.
    changed = false;
    member_index index;
    if (!quick) index = index_members(archive, !archive_settings.full_paths);
    std::unordered_map<vexa *, vexa *> replaced;  // old member -> its replacement
    std::unordered_map<std::string, size_t> consumed;
    vexa *appended = nullptr;
    vexa **appended_tail = &appended;
    for (int i = 0; i < count; ++i) {
      const char *file = names[i];
      vexa *old = nullptr;
      if (!quick) {
        // A name no member has needs no count of the members it replaced.
        std::string wanted = archive_settings.full_paths ? file : normalise_member_name(file, archive);
        auto candidates = index.find(wanted);
        size_t *next = candidates != index.end() ? &consumed[wanted] : nullptr;
        if (next && *next < candidates->second.size()) old = candidates->second[*next];
        if (old) {
          if (archive_settings.newer_only && !newer_than_member(archive, old, file)) continue;
          vexa *slot = nullptr;
          if (archiver_emul_replace(&slot, file, archive_settings.target, archive_settings.verbose)) {
            replaced[old] = slot;
            changed = true;
          }
          ++*next;
          continue;
        }
      }
      if (archiver_emul_append(appended_tail, file, archive_settings.target, archive_settings.verbose, archive_settings.make_thin)) {
        changed = true;
        while (*appended_tail) appended_tail = &(*appended_tail)->next_member;
      }
    }
    if (changed) {
      vexa **link = &archive->first_member;
      for (vexa *m = archive->first_member; m;) {
        vexa *next = m->next_member;
        auto r = replaced.find(m);
        vexa *keep = r == replaced.end() ? m : r->second;
        *link = keep;
        link = &keep->next_member;
        m = next;
      }
      *link = appended;
    }
  }
  if (changed)
    write_archive_file(archive);
  else
    finish_unchanged_archive(archive);
}

void write_archive_file(vexa *archive) {
  const bool thin = archive_settings.make_thin || archive->thin_archive;
  if (const char *bad = member_name_with_newline(archive->first_member, archive_settings.full_paths, thin))
    tool_fatal("%s: a member name cannot hold a newline: '%s'", archive->file_name, bad);
  if (member_name_is_empty(archive->first_member, archive_settings.full_paths, thin))
    tool_fatal("%s: a member with an empty name cannot be written", archive->file_name);
  char *name = ostrum_strdup(archive->file_name);
  // An archive that was there is edited in place and keeps its owner; one
  // this run makes is a new file of the user running.
  const bool edited = archive != archive_to_create;
  // The archive checked once for its edit is written in the folder that
  // check reached, over the file it found there, whatever its name leads to
  // by now.
  const ostrum_edit_place *place = edited ? edited_archive_file(name) : nullptr;
  // Another user's link is never written through: nothing is changed.
  if (!place && refuse_foreign_output_link(name)) ostrum_exit(1);
  // The temporary file goes beside the file that will be replaced: for a
  // symbolic link, beside the file it names.
  char *where = place ? nullptr : edited ? replace_target_path(name) : new_output_path(name);
  // Written through the descriptor it was made with: a new, empty file of
  // this run's own, which needs no second open (nor truncation, which would
  // have the file system write it out as it is closed).
  int fd = -1;
  char *temp;
  // Out of descriptors, a member file the open-file cache holds is let go.
  while (!(temp = place ? ostrum_edit_place_temp(place, &fd) : ostrum_temp_create_beside(where, false, &fd)) &&
         vexa_cache_room_after_failed_open()) {
  }
  if (place) release_edited_archive_folder();
  free(where);
  if (!temp) {
    vexa_set_error(VEXA_E_SYSCALL);
    fatal_library_error("could not create temporary file whilst writing archive");
  }
  record_output_file(temp);
  // Named after the archive it replaces, so no message shows the temporary.
  vexa *out = vexa_open_fd_for_write(name, archive->target ? archive->target->target_name : nullptr, fd);
  if (!out) fatal_library_error(name);
  output_archive = out;
  vexa_assign_format(out, VEXA_FORMAT_ARCHIVE);
  out->has_index = archive_settings.index_mode != -1;
  if (archive_settings.truncate_names) out->file_flags |= FILE_TRADITIONAL_FORMAT;
  if (archive_settings.deterministic > 0) out->file_flags |= FILE_DETERMINISTIC;
  if (archive_settings.full_paths) out->file_flags |= FILE_FULL_MEMBER_PATHS;
  if (thin) out->thin_archive = 1;
  vexa_assign_archive_members(out, archive->first_member);
  if (!vexa_close_handle(out)) {
    output_archive = nullptr;
    fatal_library_error(name);
  }
  output_archive = nullptr;
  // The temporary file stays recorded until the rename, so a failure before
  // it still removes the file. Anything that already went wrong in this run
  // (an error the library printed while it read the members' symbols, lines
  // of v lost on standard output) fails it here, before the archive is
  // touched.
  vexa_close_handle(archive);
  if (archive == archive_to_create) archive_to_create = nullptr;
  if (!run_still_sound()) ostrum_exit(1);
  int renamed = place    ? rename_over_checked_target(temp, name, place->landing)
                : edited ? rename_over_edited_target(temp, name, archive_settings.preserve_dates)
                         : rename_over_target(temp, name, archive_settings.preserve_dates);
  if (renamed != 0) {
    forget_output_file();
    ostrum_exit(1);
  }
  forget_output_file();
  free(temp);
  free(name);
}

// ---- The built-in emulation ----

namespace {

void builtin_usage(FILE *stream) {
  fprintf(stream, " emulation options: \n");
  fprintf(stream, "  No emulation specific options\n");
}

bool builtin_append(vexa **link, const char *file_name, const char *target, bool verbose, bool flatten) {
  vexa *file = open_member_input_or_exit(file_name, target);
  if (flatten && vexa_recognize_format(file, VEXA_FORMAT_ARCHIVE)) {
    bool added = false;
    vexa *member = nullptr;
    while ((member = vexa_next_archive_member(file, member)) != nullptr) {
      // Each member of a nested archive goes in after the one before it.
      if (verbose) printf("a - %s\n", shown_file_text(member_name(member)).c_str());
      member->next_member = *link;
      *link = member;
      link = &member->next_member;
      added = true;
    }
    // The rest of a damaged archive is not silently left out of the new one.
    if (vexa_last_error() != VEXA_E_NO_MORE_MEMBERS)
      fatal_archive_member_error(file_name, file);
    return added;
  }
  if (verbose) printf("a - %s\n", shown_file_text(file->file_name).c_str());
  file->next_member = *link;
  *link = file;
  return true;
}

bool builtin_replace(vexa **link, const char *file_name, const char *target, bool verbose) {
  vexa *file = open_member_input_or_exit(file_name, target);
  if (verbose) printf("r - %s\n", shown_file_text(file_name).c_str());
  file->next_member = *link;
  *link = file;
  return true;
}

bool builtin_claim_argument(const char *) { return false; }

constexpr archiver_emulation kBuiltinEmulation = {builtin_usage, builtin_append, builtin_replace,
                                                  builtin_claim_argument};

}  // namespace

const archiver_emulation *archiver_emulation_in_use = &kBuiltinEmulation;

void archiver_emul_usage(FILE *stream) {
  if (archiver_emulation_in_use->usage) archiver_emulation_in_use->usage(stream);
}

bool archiver_emul_append(vexa **link, const char *file_name, const char *target, bool verbose, bool flatten) {
  return archiver_emulation_in_use->append &&
         archiver_emulation_in_use->append(link, file_name, target, verbose, flatten);
}

bool archiver_emul_replace(vexa **link, const char *file_name, const char *target, bool verbose) {
  return archiver_emulation_in_use->replace && archiver_emulation_in_use->replace(link, file_name, target, verbose);
}

bool archiver_emul_claim_argument(const char *argument) {
  return archiver_emulation_in_use->claim_argument && archiver_emulation_in_use->claim_argument(argument);
}
