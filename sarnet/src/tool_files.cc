// File-level helpers of the object tools: the check of an input file before it
// is opened, address arguments, member-name safety and temporary files next to
// an output.
#include <sarnet/tool_helpers.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/files.h>
#include <ostrum/host.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <vexa/handle.h>
#include <vexa/io.h>

namespace {

constexpr char kTempTemplate[] = "stXXXXXX";

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

namespace {

// The refusal of what a look at path found (its message), or false when it is
// an ordinary file of a size one can read.
bool refuse_input_status(const char *path, const struct stat &st) {
  if (S_ISDIR(st.st_mode)) {
    tool_nonfatal("Error: '%s' is a directory", path);
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    tool_nonfatal("Error: '%s' is not an ordinary file", path);
    return true;
  }
  if (st.st_size < 0) {
    tool_nonfatal("Error: '%s' has negative size, probably it is too large", path);
    return true;
  }
  return false;
}

// The message for a look at path that failed with error.
void report_unlocated_input(const char *path, int error) {
  if (error == ENOENT)
    tool_nonfatal("'%s': No such file", path);
  else
    tool_nonfatal("Error: could not locate '%s'.  reason: %s", path, ostrum_strerror(error));
}

// The look at the name, with its message when it fails or finds no ordinary file.
bool look_at_input(const char *path, struct stat *st) {
  // Each refusal fails the file and the run, so each says "Error:": a
  // "Warning:" would tell the reader the run went on to succeed.
  if (stat(path, st) != 0) {
    report_unlocated_input(path, errno);
    return false;
  }
  return !refuse_input_status(path, *st);
}

// The same look at what the check of an edit in place found, never at the name again.
bool look_at_place(const char *path, const ostrum_edit_place *place, struct stat *st) {
  if (!place->found) {
    report_unlocated_input(path, place->way == OSTRUM_OUTPUT_REFUSED ? place->error : ENOENT);
    return false;
  }
  *st = *place->file;
  return !refuse_input_status(path, *st);
}

}  // namespace

int64_t check_input_file_size(const char *path) {
  if (!path) return -1;
  struct stat st;
  if (!look_at_input(path, &st)) return -1;
  return st.st_size;
}

vexa *tool_open_input_file(const char *path, const char *target, int64_t *size, struct stat *status,
                           ostrum_edit_place *place) {
  *size = -1;
  if (!path) return nullptr;
  // The name is looked at first, with the messages of check_input_file_size; the open
  // looks again, so that no device put at the name since is opened at all (an open alone
  // may act on one), does not wait for a FIFO put there, and every check is made again on
  // what was opened, which is what is then read. A file edited in place is what its check
  // found, opened through the folder that check reached.
  struct stat st;
  if (place ? !look_at_place(path, place, &st) : !look_at_input(path, &st)) return nullptr;
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  int fd = place ? ostrum_edit_place_open(place, O_RDONLY, &fault, &st) : vexa_open_ordinary_descriptor(path, &fault, &st);
  if (fd < 0 && (fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL)) {
    st.st_mode = fault == OSTRUM_FILE_FAULT_DIRECTORY ? S_IFDIR : S_IFIFO;
    refuse_input_status(path, st);
    return nullptr;
  }
  if (fd >= 0 && refuse_input_status(path, st)) {
    close(fd);
    return nullptr;
  }
  // An empty file is the caller's to report, as it was before the open.
  *size = st.st_size;
  if (status) *status = st;
  if (st.st_size == 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return vexa_open_checked_fd_for_read(path, target, fd, &st);
}

char *tool_read_named_file(const char *path, size_t *size) {
  char *data = nullptr;
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  if (ostrum_read_ordinary_file(path, &data, size, &fault)) return data;
  if (fault != OSTRUM_FILE_FAULT_SYSTEM) tool_fatal("Error: '%s' %s", path, ostrum_file_fault_text(fault, 0));
  return nullptr;
}

void tool_report_empty_input(const char *path) { tool_nonfatal("Error: the input file '%s' is empty", path); }

bool input_file_has_contents(const char *path) {
  int64_t size = check_input_file_size(path);
  if (size == 0) tool_report_empty_input(path);
  return size > 0;
}

vexa *tool_open_input_with_contents(const char *path, const char *target, bool *reported,
                                    ostrum_edit_place *place) {
  int64_t size = -1;
  vexa *handle = tool_open_input_file(path, target, &size, nullptr, place);
  if (size == 0) tool_report_empty_input(path);
  *reported = size <= 0;
  return handle;
}

void tool_prepare_heap_for_inputs(char *const *paths, int count) {
  uint64_t largest = 0;
  for (int i = 0; i < count; ++i) {
    struct stat st;
    if (paths[i] != nullptr && stat(paths[i], &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > largest)
      largest = static_cast<uint64_t>(st.st_size);
  }
  ostrum_host_heap_prepare(largest * 2);
}

uint64_t parse_address_arg(const char *text, const char *option_name) {
  // The C library's conversion takes the base from the prefix; an empty text, a
  // leftover character or a value beyond 64 bits is refused rather than read as 0
  // or as all ones, since either would silently change what is displayed.
  char *end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 0);
  if (*text == '\0' || *end != '\0' || errno == ERANGE)
    tool_fatal("%s: bad number: %s", option_name, text);
  return value;
}

void format_mode_string(uint32_t mode, char out[10]) {
  switch (mode & 0xF000) {
    case 0x4000: out[0] = 'd'; break;
    case 0x3000: out[0] = 'b'; break;
    case 0x2000: out[0] = 'c'; break;
    case 0x1000: out[0] = 'p'; break;
    default: out[0] = '-'; break;
  }
  static constexpr char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) out[1 + i] = (mode & (0x100u >> i)) ? kLetters[i] : '-';
}

bool archive_member_path_is_safe(const char *name) {
  // Names come from archives that may have been made on any host, so both
  // separators and drive prefixes count here: a name is only ever made safer by this.
  if (!name || !*name) return true;
  if (is_separator(name[0]) || name[1] == ':') return false;
  const char *p = name;
  while (*p) {
    while (is_separator(*p)) ++p;
    const char *start = p;
    while (*p && !is_separator(*p)) ++p;
    if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
  }
  return true;
}

char *temp_name_in_dir(const char *path) {
  // '/' is this host's only separator; the directory part keeps its trailing slash.
  const char *slash = path ? strrchr(path, '/') : nullptr;
  if (!slash) return ostrum_strdup(kTempTemplate);
  size_t dir_len = static_cast<size_t>(slash - path);
  char *name = static_cast<char *>(ostrum_alloc(dir_len + 1 + sizeof kTempTemplate));
  memcpy(name, path, dir_len);
  name[dir_len] = '/';
  memcpy(name + dir_len + 1, kTempTemplate, sizeof kTempTemplate);
  return name;
}

char *create_temp_file(const char *path) {
  // Created exclusively with mode 0600 and listed as a temporary at once.
  return ostrum_temp_create_beside(path, false, nullptr);
}

char *create_temp_dir(const char *path) {
  // mkdtemp picks the unique name and creates the directory in one step, so no
  // other process can take the name between the two.
  return ostrum_temp_create_beside(path, true, nullptr);
}
