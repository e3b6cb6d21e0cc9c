// Copying one input file: an object or core file through the object copy, an
// archive member by member through a temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <sarnet/file_replace.h>
#include <sarnet/folder_files.h>
#include <sarnet/temp_files.h>
#include <sarnet/tool_helpers.h>
#include <vexa/archive/archive.h>
#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/target.h>

#include "wendrix.h"

namespace {

const char *work_path = nullptr;
const char *destination_path = nullptr;

// A member file written for the output archive, by the text the temporary
// list knows it by.
struct cleanup_entry {
  char *listed;
  vexa *handle;
};

// The folder the output lands in, by the path its temporary was named with.
std::string folder_of(const char *path) {
  const char *slash = strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// A member folder: made in the output's folder and reached from then on only
// through its descriptor, so renaming it away and putting a link (or another
// folder) at its name moves nothing this run writes, reads or removes.
struct member_folder {
  char *listed = nullptr;  // the text the temporary list knows it by
  int fd = -1;             // the list's descriptor of it
  std::string path;        // as messages show it
};

bool make_member_folder(int parent_fd, const std::string &parent_path, member_folder *folder) {
  folder->listed = ostrum_temp_create_at(parent_fd, parent_path.c_str(), nullptr, true, nullptr);
  if (!folder->listed) return false;
  folder->path = parent_path + "/" + ostrum_basename(folder->listed);
  folder->fd = ostrum_temp_descriptor(folder->listed);
  struct stat st;
  // What is opened must be the folder just made: this run's, and still
  // closed to everyone else (a folder another user put in its place is not).
  if (folder->fd < 0 || fstat(folder->fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
    ostrum_temp_forget(folder->listed);
    free(folder->listed);
    folder->listed = nullptr;
    folder->fd = -1;
    errno = EPERM;
    return false;
  }
  return true;
}

// The archive writer takes a member's mode from the file the member was
// copied to, which was made 0600 as every temporary is; the copy gets the
// member's own. Only the permission bits travel (a member's header never
// gives a temporary file set-id bits), and the owner keeps read permission,
// since the writer reads the file back.
void give_member_mode(const struct stat &member, int fd) { fchmod(fd, (member.st_mode & 0777) | S_IRUSR); }

void keep_member_mode(vexa *member, int fd) {
  struct stat st;
  if (member->container->target->member_stat(member, &st) == 0) give_member_mode(st, fd);
}

// Copies an unrecognised member byte for byte into the open output file.
bool copy_raw_member(vexa *member, vexa *output, int fd) {
  struct stat st;
  if (member->container->target->member_stat(member, &st) != 0) {
    report_object_error(nullptr, member, nullptr, nullptr);
    return false;
  }
  if (st.st_size < 0) {
    tool_nonfatal("stat returns negative size for `%s'", archive_qualified_name(member));
    return false;
  }
  if (vexa_file_seek(member, 0, SEEK_SET) != 0) {
    report_library_error(archive_qualified_name(member));
    return false;
  }
  if (settings.verbose)
    printf("copy from `%s' [unknown] to `%s' [unknown]\n", shown_file_text(archive_qualified_name(member)).c_str(),
           shown_file_text(output_name(output)).c_str());
  std::vector<uint8_t> buffer(8192);
  int64_t left = st.st_size;
  while (left > 0) {
    int64_t now = left < 8192 ? left : 8192;
    if (vexa_file_read(buffer.data(), now, member) != now) {
      report_object_error(nullptr, member, nullptr, nullptr);
      return false;
    }
    if (vexa_file_write(buffer.data(), now, output) != now) {
      report_object_error(output_name(output), output, nullptr, nullptr);
      return false;
    }
    left -= now;
  }
  give_member_mode(st, fd);
  return true;
}

// Makes the file a member is copied to in its member folder and opens it as a
// handle named `shown`, the member in the output archive ("output(member)"):
// the verbose lines, the library's messages and anything written from the
// handle's name then show where the copy goes, not the temporary folder's
// random name. *kept is a second descriptor of the file,
// for its mode, its times and reading it back once the handle is closed.
vexa *open_member_copy(int folder_fd, const char *name, const char *target, const char *shown, int *kept) {
  *kept = -1;
  int fd = openat(folder_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  *kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (*kept < 0) {
    close(fd);
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  vexa *copy = vexa_open_fd_for_write(shown, target, fd);
  if (!copy) {
    close(*kept);
    *kept = -1;
  }
  return copy;
}

// The finished copy, read back by the name that goes through its folder's
// descriptor: the library may close and reopen it by that name (an archive of
// many members is never held open at once), and it always reaches this
// run's own file, whatever was renamed or planted at the folder's path.
vexa *reopen_member_copy(int fd, const member_folder &folder, const char *name, const char *target) {
  close(fd);
  char *through = folder_entry_name(folder.fd, folder.path.c_str(), name);
  vexa *handle = vexa_open_for_read(through, target);
  free(through);
  return handle;
}

void copy_archive_members(vexa *input, vexa *output, const char *output_target,
                          bool target_given) {
  if (input->thin_archive) {
    settings.status = 1;
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    report_object_error(nullptr, input, nullptr,
                        "sorry: copying thin archives is not currently supported");
    vexa_close_without_writing(output);
    return;
  }
  // Beside the temporary file of the output, in the folder the copy lands in.
  const char *beside = work_path ? work_path : output->file_name;
  std::string parent_path = folder_of(beside);
  // The folder the output's temporary was made in, through the descriptor
  // its list holds: the folder's name may lead elsewhere by now (renamed
  // away, a link put in its place). A file written as it is has none.
  int temp_folder = work_path ? ostrum_temp_folder(work_path) : -1;
  int parent_fd = temp_folder >= 0 ? fcntl(temp_folder, F_DUPFD_CLOEXEC, 3)
                                   : open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  member_folder folder;
  if (parent_fd < 0 || !make_member_folder(parent_fd, parent_path, &folder))
    tool_fatal("cannot create tempdir for archive copying (error: %s)", ostrum_strerror(errno));
  std::vector<member_folder> folders{folder};

  output->has_index = input->has_index && settings.level != STRIP_ALL;
  output->thin_archive = input->thin_archive;
  if (settings.deterministic == 1) output->file_flags |= FILE_DETERMINISTIC;

  std::vector<cleanup_entry> cleanup;
  bool output_closed = false;
  vexa *first_copy = nullptr;
  vexa **tail = &first_copy;

  vexa *member = vexa_next_archive_member(input, nullptr);
  if (!vexa_assign_format(output, static_cast<vexa_format>(input->format))) {
    settings.status = 1;
    report_object_error(output_name(output), output, nullptr, nullptr);
    goto cleanup;
  }

  while (settings.status == 0 && member) {
    ostrum_set_work_subject(archive_qualified_name(member));
    const char *name = member->file_name ? member->file_name : "";
    // Written out, a member with no name would read as the archive's symbol index.
    if (*name == '\0') {
      tool_nonfatal("%s: a member with an empty name cannot be written", input->file_name);
      settings.status = 1;
      goto cleanup;
    }
    // Stored, a newline would end the name in every listing of the archive.
    if (strchr(name, '\n')) {
      tool_nonfatal("%s: a member name cannot hold a newline: '%s'", input->file_name, name);
      settings.status = 1;
      goto cleanup;
    }
    if (!archive_member_path_is_safe(name)) {
      tool_nonfatal("illegal pathname found in archive member: %s", shown_file_text(name).c_str());
      settings.status = 1;
      goto cleanup;
    }
    const member_folder *into = &folders.front();
    struct stat there;
    if (fstatat(into->fd, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
      member_folder again;
      if (!make_member_folder(parent_fd, parent_path, &again)) {
        tool_nonfatal("cannot create tempdir for archive copying (error: %s)",
                      ostrum_strerror(errno));
        settings.status = 1;
        goto cleanup;
      }
      folders.push_back(again);
      into = &folders.back();
    }
    const std::string path = into->path + "/" + name;
    // The output archive by the name the user gave it (the input itself when
    // it is copied in place), never the temporary it is written to.
    const std::string shown = std::string(output_name(output)) + "(" + name + ")";

    struct stat times {};
    bool times_known = false;
    if (settings.preserve_dates) {
      if (input->target->member_stat(member, &times) == 0) {
        times_known = true;
      } else {
        // The copy could not keep what -p promised, so it is not kept.
        tool_nonfatal("internal stat error on %s", name);
        settings.status = 1;
      }
    }

    char *listed = ostrum_temp_record_at(into->fd, into->path.c_str(), name, false);
    if (!listed) {
      report_object_error(path.c_str(), nullptr, nullptr, nullptr);
      settings.status = 1;
      goto cleanup;
    }
    cleanup.push_back({listed, nullptr});
    size_t entry_index = cleanup.size() - 1;

    vexa *copy = nullptr;
    int kept = -1;
    bool raw = false;
    vexa_set_error(VEXA_E_NONE);
    if (vexa_recognize_format(member, VEXA_FORMAT_OBJECT)) {
      const char *target = target_given ? output_target : member->target->target_name;
      copy = open_member_copy(into->fd, name, target, shown.c_str(), &kept);
      if (!copy) {
        report_object_error(archive_qualified_name(member), nullptr, nullptr, nullptr);
        settings.status = 1;
        goto cleanup;
      }
      if (copy_object_contents(member, copy, nullptr)) {
        if (!vexa_close_handle(copy)) {
          report_object_error(archive_qualified_name(member), nullptr, nullptr, nullptr);
          settings.status = 1;
        } else {
          keep_member_mode(member, kept);
        }
      } else if (vexa_arch_of(member) != VEXA_ARCH_UNKNOWN) {
        vexa_close_without_writing(copy);
        close(kept);
        settings.status = 1;
        break;
      } else {
        raw = true;
      }
    } else if (vexa_error_is_unreadable(vexa_last_error())) {
      // Not read for want of memory or on a failed read: no member of
      // unknown format to copy as it is.
      report_object_error(nullptr, member, nullptr, nullptr);
      settings.status = 1;
      goto cleanup;
    } else {
      report_object_error(nullptr, member, nullptr, "Unable to recognise the format of file");
      copy = open_member_copy(into->fd, name, output_target, shown.c_str(), &kept);
      if (!copy) {
        report_object_error(archive_qualified_name(member), nullptr, nullptr, nullptr);
        settings.status = 1;
        goto cleanup;
      }
      raw = true;
    }
    if (raw) {
      bool copied = copy_raw_member(member, copy, kept);
      if (!vexa_close_without_writing(copy)) {
        report_object_error(archive_qualified_name(member), nullptr, nullptr, nullptr);
        copied = false;
      }
      if (!copied) {
        close(kept);
        settings.status = 1;
        break;
      }
    }

    if (settings.status != 0) {
      close(kept);
      break;
    }
    if (times_known) {
      struct timespec stamps[2] = {times.st_atim, times.st_mtim};
      if (futimens(kept, stamps) != 0) {
        tool_nonfatal("%s: cannot set time: %s", path.c_str(), ostrum_strerror(errno));
        close(kept);
        settings.status = 1;
        break;
      }
    }
    {
      vexa *reopened = reopen_member_copy(kept, *into, name, output_target);
      if (!reopened) {
        report_object_error(path.c_str(), nullptr, nullptr, nullptr);
        settings.status = 1;
        break;
      }
      cleanup[entry_index].handle = reopened;
      *tail = reopened;
      tail = &reopened->next_member;
    }
    member = vexa_next_archive_member(input, member);
  }
  // A walk that stopped on a damaged member would otherwise write an archive
  // without that member and every one after it.
  if (settings.status == 0 && !member && vexa_last_error() != VEXA_E_NO_MORE_MEMBERS) {
    report_archive_member_error(input->file_name, input);
    settings.status = 1;
  }

  *tail = nullptr;
  vexa_assign_archive_members(output, first_copy);
  // A failed member discards the whole archive: it is not written at all.
  if (settings.status == 0) {
    // Closing frees the handle, its name with it, whether or not the write
    // succeeds: a failure is reported under a copy taken before.
    const std::string shown = output_name(output);
    ostrum_set_work_subject(shown.c_str());
    if (!vexa_close_handle(output)) {
      settings.status = 1;
      report_object_error(shown.c_str(), nullptr, nullptr, nullptr);
    }
  } else {
    vexa_close_without_writing(output);
  }
  output_closed = true;

cleanup:
  if (!output_closed) vexa_close_without_writing(output);
  // Newest first: the files of a folder go before the folder, each through
  // the descriptor of the folder it is in; a folder's descriptor is closed
  // only once nothing in it is listed any more.
  for (size_t i = cleanup.size(); i-- > 0;) {
    cleanup_entry &entry = cleanup[i];
    if (entry.handle) vexa_close_handle(entry.handle);
    ostrum_temp_remove(entry.listed);
    free(entry.listed);
  }
  // The list closes a folder's descriptor with the folder's own record.
  for (size_t i = folders.size(); i-- > 0;) {
    ostrum_temp_remove(folders[i].listed);
    free(folders[i].listed);
  }
  close(parent_fd);
}

// Opens the output of a copy; on failure the input is closed and the status
// set.
vexa *open_output(const char *path, const char *target, vexa *input) {
  // A temporary file is opened as a handle named after the destination the
  // user gave: messages and headers that carry the name (an S-record header)
  // then never show the temporary's random name, and two runs agree.
  const char *shown = display_path(path);
  vexa *output = nullptr;
  if (strcmp(shown, path) != 0) {
    // The temporary is written through the descriptor it was made with,
    // never opened again by its name.
    int held = ostrum_temp_descriptor(path);
    int fd = held >= 0 ? fcntl(held, F_DUPFD_CLOEXEC, 3) : -1;
    if (held < 0) errno = ENOENT;
    if (fd < 0)
      vexa_set_error(VEXA_E_SYSCALL);
    else
      output = vexa_open_fd_for_write(shown, target, fd);
  } else {
    // A device, a FIFO or standard output, written into through its name.
    int fd = ostrum_output_open_direct(path, true);
    if (fd < 0)
      vexa_set_error(VEXA_E_SYSCALL);
    else
      output = vexa_open_fd_for_write(path, target, fd);
  }
  if (!output) {
    report_object_error(display_path(path), nullptr, nullptr, nullptr);
    settings.status = 1;
    vexa_close_without_writing(input);
  }
  return output;
}

}  // namespace

void set_output_names(const char *work, const char *destination) {
  work_path = work;
  destination_path = destination;
}

const char *display_path(const char *path) {
  return path && work_path && strcmp(path, work_path) == 0 ? destination_path : path;
}

const char *output_name(const vexa *output) { return display_path(output->file_name); }

void copy_input_file(const char *input_path, const char *output_path, const char *input_target,
                     const char *output_target, const vexa_arch_info *arch, struct stat *times,
                     ostrum_edit_place *place) {
  // Opened once: the file checked is the file read, and the times kept are
  // that file's.
  int64_t size = -1;
  vexa *input = tool_open_input_file(input_path, input_target, &size, times, place);
  if (size < 1) {
    if (size == 0) tool_nonfatal("error: the input file '%s' is empty", input_path);
    settings.status = 1;
    return;
  }
  ostrum_set_work_subject(input_path);
  if (!input) {
    report_object_error(input_path, nullptr, nullptr, nullptr);
    settings.status = 1;
    return;
  }
  switch (settings.compression) {
    case copier_settings::COMPRESS_GABI_DEFAULT:
    case copier_settings::COMPRESS_ZLIB:
    case copier_settings::COMPRESS_ZLIB_GABI:
      input->file_flags |= FILE_COMPRESS_DEBUG | FILE_COMPRESS_GABI;
      break;
    case copier_settings::COMPRESS_ZLIB_GNU:
      input->file_flags |= FILE_COMPRESS_DEBUG;
      break;
    case copier_settings::DECOMPRESS:
      input->file_flags |= FILE_DECOMPRESS_DEBUG;
      break;
    default:
      break;
  }
  if (settings.common_conversion == 1)
    input->file_flags |= FILE_ELF_COMMON | FILE_ELF_COMMON_TYPE;
  else if (settings.common_conversion == 2)
    input->file_flags |= FILE_ELF_COMMON;

  vexa_set_error(VEXA_E_NONE);
  if (vexa_recognize_format(input, VEXA_FORMAT_ARCHIVE)) {
    // The copy of an archive cut short would carry a new index over what is
    // left, the loss no longer visible.
    if (!check_archive_index(input_path, input, false)) {
      settings.status = 1;
      vexa_close_without_writing(input);
      return;
    }
    bool target_given = output_target != nullptr;
    if (!output_target) output_target = input->target->target_name;
    vexa *output = open_output(output_path, output_target, input);
    if (!output) return;
    if (settings.debuglink_file) {
      tool_nonfatal("--add-gnu-debuglink ignored for archive %s", input_path);
      settings.debuglink_file = nullptr;
    }
    copy_archive_members(input, output, output_target, target_given);
    if (!vexa_close_handle(input) && settings.status == 0) {
      settings.status = 1;
      report_object_error(input_path, nullptr, nullptr, nullptr);
    }
    return;
  }

  // An archive that could not be read for want of memory or on a failed
  // read is reported with that reason, not tried as an object of no format.
  if (vexa_error_is_unreadable(vexa_last_error())) {
    report_object_error(input_path, nullptr, nullptr, nullptr);
    settings.status = 1;
    vexa_close_without_writing(input);
    return;
  }
  const char **object_matches = nullptr;
  const char **core_matches = nullptr;
  vexa_error_code object_error = VEXA_E_NONE, core_error = VEXA_E_NONE;
  bool recognised = vexa_recognize_format_matching(input, VEXA_FORMAT_OBJECT, &object_matches);
  if (!recognised) {
    object_error = vexa_last_error();
    recognised = vexa_recognize_format_matching(input, VEXA_FORMAT_CORE, &core_matches);
    if (!recognised) core_error = vexa_last_error();
  }
  if (!recognised) {
    if (object_error != core_error) vexa_set_error(object_error);
    report_object_error(input_path, nullptr, nullptr, nullptr);
    if (object_error == VEXA_E_AMBIGUOUS)
      print_matching_formats(const_cast<char **>(object_matches));
    if (core_error == VEXA_E_AMBIGUOUS)
      print_matching_formats(const_cast<char **>(core_matches));
    free(object_matches);
    free(core_matches);
    settings.status = 1;
    vexa_close_without_writing(input);
    return;
  }
  free(object_matches);
  free(core_matches);

  if (!output_target) output_target = input->target->target_name;
  vexa *output = open_output(output_path, output_target, input);
  if (!output) return;
  bool copied = copy_object_contents(input, output, arch);
  if (!copied) settings.status = 1;
  ostrum_set_work_subject(display_path(output_path));
  bool closed = copied && settings.status == 0 ? vexa_close_handle(output)
                                               : vexa_close_without_writing(output);
  if (!closed) {
    settings.status = 1;
    report_object_error(display_path(output_path), nullptr, nullptr, nullptr);
    vexa_close_without_writing(input);
    return;
  }
  if (!vexa_close_handle(input)) {
    settings.status = 1;
    report_object_error(input_path, nullptr, nullptr, nullptr);
  }
}
