// cadwell: edits the machine, file type and OS ABI fields of ELF file headers
// in plain files and in the members of archives and thin archives. It reads
// and writes the header bytes itself, never through the object-file library,
// so only those bytes of a file ever change. A plain file is edited in place;
// an archive is edited all or nothing (see edit_archive).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <elfhelp/elf_archive.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <elfhelp/version.h>
#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/chars.h>
#include <ostrum/files.h>
#include <ostrum/getopt.h>
#include <ostrum/outputs.h>
#include <ostrum/text.h>

namespace {

constexpr char kProgramName[] = "cadwell";
constexpr char kBugReportAddress[] = "<bugs@tolmer.invalid>";

constexpr int kClass32 = 1;
constexpr int kClass64 = 2;
constexpr int kEitherClass = 3;

// The settings; -1 where an option was not given.
int input_machine = -1, output_machine = -1;
int input_type = -1, output_type = -1;
int input_osabi = -1, output_osabi = -1;
int input_class = -1;
int output_class = kEitherClass;
// Set while a walk only checks that every header would take its edit.
bool check_only = false;

enum option_code : int {
  OPT_INPUT_MACH = 150,
  OPT_OUTPUT_MACH,
  OPT_INPUT_TYPE,
  OPT_OUTPUT_TYPE,
  OPT_INPUT_OSABI,
  OPT_OUTPUT_OSABI,
};

const ostrum_long_option long_options[] = {
    {"input-mach", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_INPUT_MACH},
    {"output-mach", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_OUTPUT_MACH},
    {"input-type", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_INPUT_TYPE},
    {"output-type", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_OUTPUT_TYPE},
    {"input-osabi", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_INPUT_OSABI},
    {"output-osabi", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_OUTPUT_OSABI},
    {"version", OSTRUM_NO_ARGUMENT, nullptr, 'v'},
    {"help", OSTRUM_NO_ARGUMENT, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct name_value {
  const char *name;
  int value;
};

constexpr name_value kMachines[] = {
    {"i386", 3}, {"iamcu", 6}, {"l1om", 180}, {"k1om", 181},
    {"x86_64", 62}, {"x86-64", 62}, {"none", 0},
};
constexpr name_value kTypes[] = {{"rel", 1}, {"exec", 2}, {"dyn", 3}, {"none", 0}};
constexpr name_value kOsAbis[] = {
    {"none", 0},    {"HPUX", 1},     {"NetBSD", 2},   {"Tolmer", 3},   {"Linux", 3},
    {"Solaris", 6}, {"AIX", 7},      {"Irix", 8},     {"FreeBSD", 9},  {"TRU64", 10},
    {"Modesto", 11}, {"OpenBSD", 12}, {"OpenVMS", 13}, {"NSK", 14},    {"AROS", 15},
    {"FenixOS", 16},
};

template <size_t N>
int lookup(const name_value (&table)[N], const char *name, const char *error_format) {
  for (const name_value &row : table)
    if (ostrum_equal_nocase(row.name, name)) return row.value;
  elf_error(error_format, name);
  ostrum_exit(1);
}

int machine_elf_class(int machine) {
  switch (machine) {
    case 3:
    case 6: return kClass32;
    case 180:
    case 181: return kClass64;
    default: return kEitherClass;
  }
}

[[noreturn]] void usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s <option(s)> elffile(s)\n", kProgramName);
  fprintf(stream, " Update the ELF header of ELF files\n");
  fprintf(stream, " The options are:\n");
  fprintf(stream, "  --input-mach <machine>      Set input machine type to <machine>\n");
  fprintf(stream, "  --output-mach <machine>     Set output machine type to <machine>\n");
  fprintf(stream, "  --input-type <type>         Set input file type to <type>\n");
  fprintf(stream, "  --output-type <type>        Set output file type to <type>\n");
  fprintf(stream, "  --input-osabi <osabi>       Set input OSABI to <osabi>\n");
  fprintf(stream, "  --output-osabi <osabi>      Set output OSABI to <osabi>\n");
  fprintf(stream, "  -h --help                   Display this information\n");
  fprintf(stream, "  -v --version                Display the version number of %s\n", kProgramName);
  if (status == 0) fprintf(stream, "Report bugs to %s\n", kBugReportAddress);
  ostrum_exit(status);
}

// A header written in a file of a thin archive's edit, kept so that a later
// member's failed write can put it back: the members are files of their own,
// and the edit must leave all of them new or all of them old.
struct written_header {
  int fd;  // a duplicate of the descriptor it was written through
  off_t position;
  uint8_t old[64];
  size_t length;
};
std::vector<written_header> *written_headers = nullptr;

// A duplicate of FD, close-on-exec, or -1. A thin archive's edit holds one
// for every member file it wrote: past the soft limit on open descriptors the
// limit is raised as far as the hard limit allows, so a long archive is
// edited rather than refused for the bookkeeping of its put-back.
// Raises the soft limit on open descriptors to the hard one; false (errno EMFILE) when it is
// there already or may not be raised.
bool raise_descriptor_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
    errno = EMFILE;
    return false;
  }
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    errno = EMFILE;
    return false;
  }
  return true;
}

int keep_descriptor(int fd) {
  int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept >= 0 || errno != EMFILE) return kept;
  if (!raise_descriptor_limit()) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Puts the first LENGTH bytes of OLD back at POSITION of the file FD.
void put_back(int fd, off_t position, const uint8_t *old, size_t length) {
  size_t back = 0;
  while (back < length) {
    ssize_t put = pwrite(fd, old + back, length - back, position + static_cast<off_t>(back));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    back += static_cast<size_t>(put);
  }
}

// Writes EDITED over OLD, the LENGTH bytes of the header at POSITION in the
// stream's file, with positional writes on its descriptor, so that every byte
// the system took is known. A write that stops short (a file-size limit, a
// full disk) puts the bytes it wrote back, so the file keeps its whole old
// header, never part of the new one; false then with errno the reason of the
// failed write. The stream's buffer is emptied first and the stream is left
// after the header.
bool write_header_bytes(FILE *stream, long position, const uint8_t *old, const uint8_t *edited, size_t length) {
  if (fflush(stream) != 0) return false;
  const int fd = fileno(stream);
  size_t done = 0;
  int error = 0;
  while (done < length) {
    ssize_t put = pwrite(fd, edited + done, length - done, static_cast<off_t>(position) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing without a reason is a full disk.
      error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(put);
  }
  if (error == 0 && written_headers != nullptr) {
    // Kept open until the edit is done: without a descriptor to put the
    // header back through, the edit does not go on.
    int kept = keep_descriptor(fd);
    if (kept < 0) {
      error = errno;
    } else {
      written_header w{kept, static_cast<off_t>(position), {}, length};
      memcpy(w.old, old, length);
      written_headers->push_back(w);
    }
  }
  if (error != 0) {
    // The bytes written lie below the limit or in room the disk gave, where
    // the same number of old bytes fits again.
    put_back(fd, static_cast<off_t>(position), old, done);
    errno = error;
    return false;
  }
  if (fseeko(stream, static_cast<off_t>(position) + static_cast<off_t>(length), SEEK_SET) != 0) return false;
  return true;
}

// Edits the header that starts at the stream's position; `limit` is how many
// bytes from there belong to this file or member, so a short member never
// lends its header bytes from the next one. 0 done, 1 failed.
int edit_elf_header(const char *name, FILE *stream, uint64_t limit) {
  // A read the system failed says why; a header cut short or of another kind does not.
  clearerr(stream);
  auto unread = [&] {
    if (ferror(stream))
      elf_error("%s: Failed to read ELF header: %s\n", name, ostrum_strerror(errno));
    else
      elf_error("%s: Failed to read ELF header\n", name);
    return 1;
  };
  long position = ftell(stream);
  uint8_t header[64];
  if (position < 0 || limit < 16 || fread(header, 1, 16, stream) != 16 || header[0] != 0x7f ||
      header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
    return unread();
  const int file_class = header[4];
  size_t rest = file_class == kClass32 ? 36 : file_class == kClass64 ? 48 : 0;
  if (rest == 0 || limit < 16 + rest || fread(header + 16, 1, rest, stream) != rest) return unread();
  const bool big = header[5] == 2;
  elf_fetch_fn fetch = big ? fetch_be_value : fetch_le_value;
  elf_store_fn store = big ? store_be_value : store_le_value;
  const int e_type = static_cast<int>(fetch(header + 16, 2));
  const int e_machine = static_cast<int>(fetch(header + 18, 2));

  if (fseek(stream, position, SEEK_SET) != 0) {
    elf_error("%s: Failed to seek to ELF header\n", name);
    return 1;
  }
  if (header[6] != 1) {
    elf_error("%s: Unsupported EI_VERSION: %d is not %d\n", name, header[6], 1);
    return 1;
  }
  // Each file's own machine decides the class it must have when no input
  // machine was given, so files of both classes can be edited in one run.
  int wanted_class = input_class != -1 ? input_class : machine_elf_class(e_machine);
  if (wanted_class != kEitherClass && wanted_class != file_class) {
    elf_error("%s: Unmatched input EI_CLASS: %d is not %d\n", name, file_class, wanted_class);
    return 1;
  }
  if (output_class != kEitherClass && output_class != file_class) {
    elf_error("%s: Unmatched output EI_CLASS: %d is not %d\n", name, file_class, output_class);
    return 1;
  }
  if (input_machine != -1 && e_machine != input_machine) {
    elf_error("%s: Unmatched e_machine: %d is not %d\n", name, e_machine, input_machine);
    return 1;
  }
  if (input_type != -1 && e_type != input_type) {
    elf_error("%s: Unmatched e_type: %d is not %d\n", name, e_type, input_type);
    return 1;
  }
  if (input_osabi != -1 && header[7] != input_osabi) {
    elf_error("%s: Unmatched EI_OSABI: %d is not %d\n", name, header[7], input_osabi);
    return 1;
  }

  uint8_t old[64];
  memcpy(old, header, sizeof old);
  if (output_machine != -1) store(header + 18, static_cast<uint64_t>(output_machine), 2);
  if (output_type != -1) store(header + 16, static_cast<uint64_t>(output_type), 2);
  if (output_osabi != -1) header[7] = static_cast<uint8_t>(output_osabi);
  if (check_only) return 0;
  if (!write_header_bytes(stream, position, old, header, 16 + rest)) {
    elf_error("%s: Failed to update ELF header: %s\n", name, ostrum_strerror(errno));
    return 1;
  }
  return 0;
}

int64_t decimal_size(const char *field, size_t width) {
  int64_t value = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  if (i == width || !ostrum_char_is(field[i], OSTRUM_CHAR_DIGIT)) return -1;
  for (; i < width && ostrum_char_is(field[i], OSTRUM_CHAR_DIGIT); ++i) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (field[i] - '0');
  }
  for (; i < width; ++i)
    if (field[i] != ' ') return -1;
  return value;
}

// How opening a file for its edit ended.
enum class edit_open { opened, refused, failed };

// Opens the file path names for reading and writing, as the one file checked: the name
// is followed where a link leads only through links of the running user, of root or of
// the owner of the file they lead to, and on the way of its folders in a shared sticky
// folder only as the rule for such links allows; the file is then looked at and opened
// through the folder that check reached, without following a link at its last part (one
// put in its place since is never followed) and without waiting for a FIFO, and taken
// only when the descriptor is the very file the check found. A name that changed between
// the check and the open is checked again. Prints the refusal (an operand's absence in the
// operand's words) and answers refused (what the file is or where it lies) or failed (the
// open itself); the stream and its size otherwise, and in *place (when given) the check,
// whose folder the edit's copy is made and renamed in.
edit_open open_for_edit(const char *path, bool operand, FILE **stream, uint64_t *size,
                        ostrum_edit_place *kept = nullptr) {
  *stream = nullptr;
  for (int attempt = 0;; ++attempt) {
    ostrum_edit_place place;
    ostrum_output_way way = ostrum_edit_place_check(path, &place);
    // The check holds a few descriptors of its own while it walks: out of them (the
    // members a thin archive's edit keeps), the limit is raised as keep_descriptor does.
    if (way == OSTRUM_OUTPUT_REFUSED && place.error == EMFILE && raise_descriptor_limit()) {
      ostrum_edit_place_release(&place);
      --attempt;
      continue;
    }
    if (way == OSTRUM_OUTPUT_FOREIGN_LINK) {
      elf_error("'%s': %s\n", shown_file_text(place.landing).c_str(), OSTRUM_FOREIGN_LINK_TEXT);
      ostrum_edit_place_release(&place);
      return edit_open::refused;
    }
    if (!place.found) {
      int error = way == OSTRUM_OUTPUT_REFUSED ? place.error : ENOENT;
      ostrum_edit_place_release(&place);
      if (!operand)
        elf_error("Input file '%s' could not be opened for update: %s\n", path, ostrum_strerror(error));
      else if (error == ENOENT)
        elf_error("'%s': No such file\n", path);
      else
        elf_error("Could not locate '%s'.  System error message: %s\n", path, ostrum_strerror(error));
      return edit_open::failed;
    }
    ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
    struct stat opened;
    int fd = ostrum_edit_place_open(&place, O_RDWR, &fault, &opened);
    int error = errno;
    if (fd < 0 && error == EMFILE && raise_descriptor_limit()) {
      ostrum_edit_place_release(&place);
      --attempt;
      continue;
    }
    if (fd < 0 && (fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL) &&
        !S_ISREG(place.file->st_mode)) {
      ostrum_edit_place_release(&place);
      elf_error("'%s' is not an ordinary file\n", path);
      return edit_open::refused;
    }
    // Swapped since the check (a link or another file at the name): checked anew.
    if (fd < 0 && (error == ESTALE || fault != OSTRUM_FILE_FAULT_SYSTEM) && attempt < 2) {
      ostrum_edit_place_release(&place);
      continue;
    }
    if (fd < 0) {
      ostrum_edit_place_release(&place);
      if (error == ESTALE || fault != OSTRUM_FILE_FAULT_SYSTEM) error = EAGAIN;
      elf_error("Input file '%s' could not be opened for update: %s\n", path, ostrum_strerror(error));
      return edit_open::failed;
    }
    *stream = fdopen(fd, "r+b");
    if (!*stream) {
      error = errno;
      close(fd);
      ostrum_edit_place_release(&place);
      elf_error("Input file '%s' could not be opened for update: %s\n", path, ostrum_strerror(error));
      return edit_open::failed;
    }
    *size = static_cast<uint64_t>(opened.st_size);
    if (kept)
      *kept = place;
    else
      ostrum_edit_place_release(&place);
    return edit_open::opened;
  }
}

// A thin archive names its members as a link names its file: another user's thin archive
// leads the edit only to that user's own files (or the running user's or root's archive to
// any). False, with the refusal printed, for a member file it may not lead to.
bool thin_archive_may_lead(FILE *archive, FILE *member, const char *qualified) {
  struct stat by, to;
  if (fstat(fileno(archive), &by) != 0 || fstat(fileno(member), &to) != 0) {
    elf_error("%s: %s\n", shown_file_text(qualified).c_str(), ostrum_strerror(errno));
    return false;
  }
  if (by.st_uid == geteuid() || by.st_uid == 0 || by.st_uid == to.st_uid) return true;
  elf_error("'%s': not following a member of a thin archive that belongs to neither you, root nor the owner of "
            "the file it leads to\n",
            shown_file_text(qualified).c_str());
  return false;
}

// Edits the members of the archive in STREAM, of SIZE bytes: the size the
// archive's status gave when it was opened, which a copy of it was checked to
// hold.
int edit_archive_members(const char *path, FILE *stream, bool thin, uint64_t size) {
  archive_reader reader;
  archive_reader nested;
  memset(&nested, 0, sizeof nested);
  if (open_archive_reader(&reader, path, stream, size, thin, false) != 0) {
    free_archive_reader(&reader);
    return 1;
  }
  // An archive cut short at a member's header keeps the index of the whole:
  // editing what is left would pass the loss off as the archive.
  if (reader.index_past_end) {
    elf_error("%s: the archive index names a member past the end of the file\n", path);
    free_archive_reader(&reader);
    return 1;
  }
  // A member inside an archive that a thin archive names is written where it
  // lies, in that archive.
  reader.nested_for_update = true;
  int result = 0;
  for (;;) {
    const uint64_t at = reader.next_header_offset;
    // The offset a failed step names is the member the walk stopped at.
    const int step = read_next_member_header(&reader);
    if (step < 0) result = 1;
    if (step <= 0) break;
    int64_t claimed = decimal_size(reader.header.size, sizeof reader.header.size);
    if (claimed < 0) {
      elf_error("%s: did not find a valid archive header at offset 0x%" PRIx64 "\n", path, at);
      result = 1;
      break;
    }
    const uint64_t member_size = static_cast<uint64_t>(claimed);

    char *name = archive_member_name(&reader, &nested);
    char *qualified = name ? qualified_member_name(&reader, &nested, name) : nullptr;
    if (!name || !qualified) {
      elf_error("%s: bad archive file name\n", path);
      free(name);
      free(qualified);
      result = 1;
      break;
    }
    bool stop = false;
    if (thin && reader.nested_origin == 0) {
      char *member_path = thin_member_path(path, name, strlen(name));
      FILE *member = nullptr;
      uint64_t limit = 0;
      edit_open got_member = member_path ? open_for_edit(member_path, false, &member, &limit) : edit_open::failed;
      if (got_member == edit_open::opened && !thin_archive_may_lead(stream, member, qualified)) {
        fclose(member);
        result = 1;
      } else if (got_member == edit_open::opened) {
        // A file whose size says nothing (0, as a file of the kernel's answers) is read to
        // its end like any other, so that a read that fails says why.
        result |= edit_elf_header(qualified, member, limit != 0 ? limit : UINT64_MAX);
        fclose(member);
      } else {
        // A member refused for what it is lets the check go on to the next one.
        result = 1;
        stop = got_member == edit_open::failed;
      }
      free(member_path);
    } else if (thin) {
      if (nested.stream && nested.update_error != 0) {
        elf_error("Input file '%s' could not be opened for update: %s\n", nested.file_name,
                  ostrum_output_error(nested.update_error));
        result = 1;
        stop = true;
      } else if (nested.stream && !thin_archive_may_lead(stream, nested.stream, qualified)) {
        result = 1;
      } else if (!nested.stream ||
          fseeko(nested.stream, static_cast<off_t>(reader.nested_origin + ARCHIVE_HEADER_SIZE), SEEK_SET) != 0) {
        elf_error("%s: failed to seek to archive member\n", nested.file_name ? nested.file_name : path);
        result = 1;
        stop = true;
      } else {
        result |= edit_elf_header(qualified, nested.stream, member_size);
      }
    } else if (reader.next_header_offset > size || member_size > size - reader.next_header_offset) {
      // The walk would end at the end of the file as if no member followed.
      elf_error("%s: member size %" PRIu64 " runs past the end of the archive\n", qualified, member_size);
      result = 1;
      stop = true;
    } else {
      reader.next_header_offset += member_size + (member_size & 1);
      if (fseeko(stream, static_cast<off_t>(at + ARCHIVE_HEADER_SIZE), SEEK_SET) != 0) {
        elf_error("%s: failed to seek to archive member\n", path);
        result = 1;
        stop = true;
      } else {
        result |= edit_elf_header(qualified, stream, member_size);
      }
    }
    free(name);
    free(qualified);
    // Once every member passed the check, a write that fails ends the walk:
    // the members after it keep their old headers as they are, and the ones
    // before it get theirs back.
    if (result != 0 && written_headers != nullptr) stop = true;
    if (stop) break;
  }
  if (nested.stream) fclose(nested.stream);
  free_archive_reader(&nested);
  free_archive_reader(&reader);
  return result;
}

// A copy of the archive beside it takes the edits and replaces it only when
// every member took its edit, so a member refused or damaged halfway through
// the walk never leaves the members before it changed. A thin archive's
// members are files of their own: the walk first checks every member without
// writing, and edits them only when none is refused.
int edit_archive(const char *path, FILE *stream, bool thin, uint64_t size, const ostrum_edit_place *place) {
  if (thin) {
    check_only = true;
    int result = edit_archive_members(path, stream, true, size);
    check_only = false;
    if (result != 0) return result;
    std::vector<written_header> written;
    written_headers = &written;
    result = edit_archive_members(path, stream, true, size);
    written_headers = nullptr;
    // A member that failed its write leaves the ones before it as they were.
    for (auto w = written.rbegin(); w != written.rend(); ++w) {
      if (result != 0) put_back(w->fd, w->position, w->old, w->length);
      close(w->fd);
    }
    return result;
  }
  // The copy is made in the folder the archive was opened from, as its check reached it,
  // and renamed over the archive there: never beside whatever the name leads to by now.
  const char *landing = place->landing;
  int fd = -1;
  char *temp = ostrum_edit_place_temp(place, &fd);
  if (!temp) {
    elf_error("%s: Failed to create a temporary file: %s\n", path, ostrum_strerror(errno));
    return 1;
  }
  int result = 0;
  FILE *copy = fdopen(fd, "w+b");
  if (!copy) {
    elf_error("%s: Failed to create a temporary file: %s\n", path, ostrum_strerror(errno));
    close(fd);
    result = 1;
  } else {
    char buffer[16384];
    size_t got;
    uint64_t copied = 0;
    rewind(stream);
    while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0) {
      copied += got;
      if (fwrite(buffer, 1, got, copy) != got) break;
    }
    if (ferror(stream) || ferror(copy) || fflush(copy) != 0) {
      elf_error("%s: Failed to copy the archive: %s\n", path, ostrum_strerror(errno));
      result = 1;
    } else if (copied < size) {
      // Cut while it was copied: what the copy holds is not the archive.
      elf_error("%s: file truncated\n", path);
      result = 1;
    } else {
      result = edit_archive_members(path, copy, false, copied);
    }
    if (fclose(copy) != 0 && result == 0) {
      elf_error("%s: Failed to copy the archive: %s\n", path, ostrum_strerror(errno));
      result = 1;
    }
  }
  if (result != 0) {
    ostrum_temp_remove(temp);
  } else if (ostrum_temp_commit_in_place(temp, landing) != 0) {
    elf_error("%s: Failed to replace the archive: %s\n", path, ostrum_strerror(errno));
    result = 1;
  }
  free(temp);
  return result;
}

int edit_file(const char *path) {
  // The termination signals a finished archive left held are let go for the next file.
  ostrum_release_held_signals();
  FILE *stream = nullptr;
  uint64_t size = 0;
  ostrum_edit_place place;
  if (open_for_edit(path, true, &stream, &size, &place) != edit_open::opened) return 1;
  char magic[8];
  int result;
  if (fread(magic, 1, sizeof magic, stream) != sizeof magic) {
    if (ferror(stream))
      elf_error("%s: Failed to read file's magic number: %s\n", path, ostrum_strerror(errno));
    else
      elf_error("%s: Failed to read file's magic number\n", path);
    result = 1;
  } else if (memcmp(magic, "!<arch>\n", 8) == 0) {
    result = edit_archive(path, stream, false, size, &place);
  } else if (memcmp(magic, "!<thin>\n", 8) == 0) {
    result = edit_archive(path, stream, true, size, &place);
  } else {
    rewind(stream);
    result = edit_elf_header(path, stream, size);
  }
  fclose(stream);
  ostrum_edit_place_release(&place);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  setlocale(LC_CTYPE, "");
  ostrum_set_program_name(kProgramName);
  ostrum_check_standard_output_at_exit();
  // Past a file-size limit a write fails with EFBIG like any other, so the
  // temporaries are removed and the run fails rather than being killed.
  ostrum_ignore_file_size_signal();
  ostrum_expand_response_files(&argc, &argv);
  int c;
  while ((c = ostrum_getopt_long(argc, argv, "hv", long_options, nullptr)) != -1) {
    switch (c) {
      case OPT_INPUT_MACH:
        input_machine = lookup(kMachines, ostrum_optarg, "Unknown machine type: %s\n");
        input_class = machine_elf_class(input_machine);
        break;
      case OPT_OUTPUT_MACH:
        output_machine = lookup(kMachines, ostrum_optarg, "Unknown machine type: %s\n");
        output_class = machine_elf_class(output_machine);
        break;
      case OPT_INPUT_TYPE: input_type = lookup(kTypes, ostrum_optarg, "Unknown type: %s\n"); break;
      case OPT_OUTPUT_TYPE: output_type = lookup(kTypes, ostrum_optarg, "Unknown type: %s\n"); break;
      case OPT_INPUT_OSABI:
        input_osabi = lookup(kOsAbis, ostrum_optarg, "Unknown OSABI: %s\n");
        break;
      case OPT_OUTPUT_OSABI:
        output_osabi = lookup(kOsAbis, ostrum_optarg, "Unknown OSABI: %s\n");
        break;
      case 'h': usage(stdout, 0);
      case 'v': print_tool_version(kProgramName);
      default: usage(stderr, 1);
    }
  }
  if (ostrum_optind == argc || (output_machine == -1 && output_type == -1 && output_osabi == -1))
    usage(stderr, 1);
  int status = 0;
  for (int i = ostrum_optind; i < argc; ++i) status |= edit_file(argv[i]);
  ostrum_exit(status);
}
