// Separate debug files: reading the three kinds of reference, searching the usual places
// for the file they name, and writing a debug link.

#include <vexa/debuglink.h>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <ostrum/files.h>
#include <ostrum/path.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Finds the separate debug file an object refers to by debug link, alternate link or build ID, and
// builds the link section for such a file. Each lookup gives one directory search a pair of
// routines: the first turns the reference into a file name and notes in SearchData what must
// match, the second tests the candidate paths in turn until one passes. The test also notes the
// file's status, which a caller can take as an identity and give to the checked open later. When
// writing, the section is added and sized first, then filled.
constexpr const char kDebugLinkSection[] = ".gnu_debuglink";
constexpr const char kDebugAltLinkSection[] = ".gnu_debugaltlink";
constexpr const char kBuildIdSection[] = ".note.gnu.build-id";
constexpr size_t kReadBlock = 8192;

// Runs eight shift steps, one per bit of the index, with the reflected CRC-32 polynomial. For n =
// 128 seven plain shifts bring c to 1 and the eighth gives 0xEDB88320 ^ 0, so entry 128 is the
// polynomial itself.
constexpr uint32_t make_crc_entry(uint32_t n) {
  uint32_t c = n;
  for (int k = 0; k < 8; ++k)
    c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t n = 0; n < 256; ++n)
      v[n] = make_crc_entry(n);
  }
};
constexpr CrcTable kCrcTable;

// Rounds up to a multiple of 4: 10 gives 13 & ~3 = 12, and 12 stays 12.
uint64_t round_up4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

char *heap_copy(const std::string &text) {
  auto *p = static_cast<char *>(std::malloc(text.size() + 1));
  if (p == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

// Reads the whole of a link section after the size checks shared by both kinds of link:
// at least 8 bytes, and smaller than the file that holds it when that size is known.
uint8_t *read_link_section(vexa *handle, const char *name, uint64_t *size) {
  vexa_section *section = vexa_find_section_named(handle, name);
  if (section == nullptr)
    return nullptr;
  *size = section->size;
  if (*size < 8)
    return nullptr;
  // A file size of 0 means unknown and skips the test. Otherwise a section that claims as much as
  // the whole file is refused before its contents are fetched.
  const uint64_t file_size = vexa_file_size(handle);
  if (file_size != 0 && *size >= file_size)
    return nullptr;
  uint8_t *contents = nullptr;
  if (!vexa_fetch_full_contents_alloc(handle, section, &contents)) {
    std::free(contents);
    return nullptr;
  }
  return contents;
}

// A debug file name read from an input file may only name a file in the directories we
// search: directory parts are dropped, and a name that climbs with ".." is not followed at
// all. Answers the base name inside `name`, or null when the name is to be skipped.
const char *plain_base_name(const char *name) {
  // Goes through the path one component at a time, so only a component that is exactly ".."
  // refuses the name: "a/../b" gives null, while "..b" passes.
  for (const char *p = name; *p != '\0';) {
    const char *stop = std::strchr(p, '/');
    const size_t len = stop != nullptr ? static_cast<size_t>(stop - p) : std::strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.')
      return nullptr;
    if (stop == nullptr)
      break;
    p = stop + 1;
  }
  const char *base = ostrum_basename(name);
  if (*base == '\0' || std::strcmp(base, ".") == 0)
    return nullptr;
  return base;
}

// Opens a candidate for reading only when it is a regular file: a FIFO would block the
// search and a device may react to being opened or read.
int open_regular_file(const char *path) { return ostrum_open_ordinary(path, nullptr); }

// Leaves `crc` untouched on failure. The sum starts at 0 and is carried from block to block, which
// gives the same value as one pass over the whole file.
bool crc_of_fd(int fd, uint32_t *crc) {
  static uint8_t block[kReadBlock];
  uint32_t c = 0;
  // No more than the size the file had when it was opened: a file that grows
  // while it is read (or one of the kernel's that never ends) is summed up to
  // there.
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_size < 0) return false;
  uint64_t left = static_cast<uint64_t>(status.st_size);
  while (left > 0) {
    const ssize_t n = ::read(fd, block, left < sizeof block ? static_cast<size_t>(left) : sizeof block);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // The file ended before its fstat size was reached; the sum of what was read still counts as a
    // result.
    if (n == 0)
      break;
    c = vexa_crc32_update(c, block, static_cast<uint64_t>(n));
    left -= static_cast<uint64_t>(n);
  }
  *crc = c;
  return true;
}

// ---- The name and check routines of the three searches ----

struct SearchData {
  uint32_t crc = 0;
  // Borrowed from the searching handle, whose pool holds the record; it is not freed here.
  const vexa_build_id *build_id = nullptr;
  // What the check's descriptor showed of the file it passed.
  struct stat checked {};
};

// Device and inode tell which file it is; size and modification time help to notice one rewritten
// in place.
vexa_debug_file_identity identity_of(const struct stat &st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtime)};
}

using NameRoutine = char *(*)(vexa *handle, SearchData *data);
using CheckRoutine = bool (*)(const char *path, SearchData *data);

char *debuglink_name(vexa *handle, SearchData *data) { return vexa_read_debuglink(handle, &data->crc); }

char *debugaltlink_name(vexa *handle, SearchData * /*data*/) {
  uint64_t length = 0;
  uint8_t *id = nullptr;
  char *name = vexa_read_debugaltlink(handle, &length, &id);
  std::free(id);
  return name;
}

char *build_id_debug_path(vexa *handle, SearchData *data) {
  if (handle->file_name == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  const vexa_build_id *id = vexa_read_build_id(handle);
  if (id == nullptr)
    return nullptr;
  data->build_id = id;
  static const char hex[] = "0123456789abcdef";
  std::string path = ".build-id/";
  // The first byte names the directory and the rest the file: bytes ab cd ef give
  // .build-id/ab/cdef.debug. Reading data[0] needs no length test because vexa_read_build_id
  // refuses an empty ID.
  path += hex[id->data[0] >> 4];
  path += hex[id->data[0] & 15];
  path += '/';
  for (uint64_t i = 1; i < id->length; ++i) {
    path += hex[id->data[i] >> 4];
    path += hex[id->data[i] & 15];
  }
  path += ".debug";
  return heap_copy(path);
}

bool debug_file_crc_matches(const char *path, SearchData *data) {
  int fd = open_regular_file(path);
  if (fd < 0)
    return false;
  uint32_t crc = 0;
  // Both the status and the sum are taken from the open descriptor, so they describe the same file
  // even if the path is replaced meanwhile.
  const bool ok = fstat(fd, &data->checked) == 0 && crc_of_fd(fd, &crc);
  ::close(fd);
  return ok && crc == data->crc;
}

bool debug_file_exists(const char *path, SearchData *data) {
  int fd = open_regular_file(path);
  if (fd < 0)
    return false;
  const bool ok = fstat(fd, &data->checked) == 0;
  ::close(fd);
  return ok;
}

bool build_id_file_matches(const char *path, SearchData *data) {
  // Checked on the descriptor whose build ID is compared: a FIFO or a device
  // put at the name after a look at it is never opened in its place.
  bool not_ordinary = false;
  vexa *candidate = vexa_open_ordinary_for_read(path, nullptr, &not_ordinary);
  if (candidate == nullptr)
    return false;
  bool match = false;
  // Taken before anything is read: the handle's noted status keeps a reopen to this file.
  if (candidate->stream != nullptr && fstat(fileno(static_cast<FILE *>(candidate->stream)), &data->checked) == 0 &&
      vexa_recognize_format(candidate, VEXA_FORMAT_OBJECT)) {
    const vexa_build_id *id = vexa_read_build_id(candidate);
    // Lengths are compared first, so memcmp stays inside both IDs. The candidate is closed only
    // afterwards because its ID lives in its own pool.
    match = id != nullptr && id->length == data->build_id->length &&
            std::memcmp(id->data, data->build_id->data, id->length) == 0;
  }
  vexa_close_handle(candidate);
  return match;
}

// The directory search shared by the three lookups.
char *search_debug_file(vexa *handle, const char *debug_dir, bool with_dirs, bool name_from_file,
                        NameRoutine name_routine, CheckRoutine check, vexa_debug_file_identity *identity) {
  if (handle->file_name == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  SearchData data;
  // Must run before the checks: it also fills `data` with the checksum or ID they compare against.
  char *name = name_routine(handle, &data);
  if (name == nullptr)
    return nullptr;
  // A section that starts with a NUL can pass the size checks and give an empty name, which would
  // turn the candidates into bare directories.
  if (*name == '\0') {
    std::free(name);
    vexa_set_error(VEXA_E_NO_DEBUG_SECTION);
    return nullptr;
  }
  const char *base_text = name;
  // Link names come from the input file and are cut to their base name. The build-ID path is built
  // here and must keep its directory part.
  if (name_from_file) {
    base_text = plain_base_name(name);
    if (base_text == nullptr) {
      std::free(name);
      return nullptr;
    }
  }
  const std::string base = base_text;
  std::free(name);

  std::string dir;
  if (with_dirs) {
    // The trailing slash is kept: "bin/ls" gives "bin/". With no slash `dir` stays empty and the
    // first two candidates are relative to the current directory.
    const char *slash = std::strrchr(handle->file_name, '/');
    if (slash != nullptr)
      dir.assign(handle->file_name, static_cast<size_t>(slash - handle->file_name) + 1);
  }

  std::string canon;
  if (with_dirs) {
    // The debug trees below are laid out by absolute directory, which the name as given may not
    // show, so the path is resolved first.
    char *real = ostrum_real_path(handle->file_name);
    if (real == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return nullptr;
    }
    canon = real;
    std::free(real);
    const size_t slash = canon.rfind('/');
    canon.resize(slash == std::string::npos ? 0 : slash + 1);
  }
  const std::string canon_or_root = with_dirs ? canon : std::string("/");

  const std::string ddir = debug_dir != nullptr ? debug_dir : ".";
  std::string last = ddir;
  // Adds a slash only when neither side brings one: "/opt/dbg" joins "/usr/bin/" directly, but
  // needs one before a build-ID path. An empty directory gets none.
  if (!ddir.empty() && ddir.back() != '/' && !(with_dirs && !canon.empty() && canon.front() == '/'))
    last += '/';
  if (with_dirs)
    last += canon;
  last += base;

  // The order is the preference, as the first match wins. For /usr/bin/ls, not reached through a
  // link, and base ls.debug, the list is /usr/bin/ls.debug, /usr/bin/.debug/ls.debug,
  // /usr/lib/debug/usr/bin/ls.debug, /usr/lib/debug/usr/usr/bin/ls.debug, and last `debug_dir`
  // followed by /usr/bin/ls.debug.
  const std::string candidates[] = {
      dir + base,
      dir + ".debug/" + base,
      "/usr/lib/debug" + canon_or_root + base,
      "/usr/lib/debug/usr" + canon_or_root + base,
      last,
  };
  for (const std::string &path : candidates)
    if (check(path.c_str(), &data)) {
      if (identity != nullptr)
        *identity = identity_of(data.checked);
      return heap_copy(path);
    }
  return nullptr;
}

}  // namespace

// The inversion on entry undoes the one on exit, so a returned value can be passed back in to go
// on with the next block. A fresh sum starts at 0.
uint32_t vexa_crc32_update(uint32_t crc, const uint8_t *buffer, uint64_t length) {
  uint32_t c = ~crc;
  for (uint64_t i = 0; i < length; ++i)
    c = kCrcTable.v[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// The returned name is the start of the section buffer itself, so the caller owns it and frees the
// whole section with it. `crc` is set only on success.
char *vexa_read_debuglink(vexa *handle, uint32_t *crc) {
  uint64_t size = 0;
  uint8_t *contents = read_link_section(handle, kDebugLinkSection, &size);
  if (contents == nullptr)
    return nullptr;
  const char *name = reinterpret_cast<const char *>(contents);
  const uint64_t name_length = strnlen(name, size);
  // The checksum follows the name, its NUL and the padding: a 9-character name puts it at
  // round_up4(10) = 12 and needs 16 bytes. Without a NUL the name length equals `size`, so the
  // offset falls past the end and the section is refused.
  const uint64_t crc_offset = round_up4(name_length + 1);
  if (crc_offset + 4 > size) {
    std::free(contents);
    return nullptr;
  }
  *crc = static_cast<uint32_t>(handle->target->data_get_u32(contents + crc_offset));
  return reinterpret_cast<char *>(contents);
}

// On success the caller has two buffers to free, the returned name and `build_id`. On failure
// neither output is written.
char *vexa_read_debugaltlink(vexa *handle, uint64_t *build_id_length, uint8_t **build_id) {
  uint64_t size = 0;
  uint8_t *contents = read_link_section(handle, kDebugAltLinkSection, &size);
  if (contents == nullptr)
    return nullptr;
  const uint64_t name_length = strnlen(reinterpret_cast<const char *>(contents), size);
  // Refuses a name without a NUL as well as one with no ID behind it, so `id_length` is at least
  // 1.
  if (name_length + 1 >= size) {
    std::free(contents);
    return nullptr;
  }
  const uint64_t id_length = size - name_length - 1;
  auto *id = static_cast<uint8_t *>(std::malloc(id_length));
  if (id == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    std::free(contents);
    return nullptr;
  }
  std::memcpy(id, contents + name_length + 1, id_length);
  *build_id_length = id_length;
  *build_id = id;
  return reinterpret_cast<char *>(contents);
}

// A successful read is cached on the handle and later calls answer the same record. It is pool
// memory, so callers must not free it.
const vexa_build_id *vexa_read_build_id(vexa *handle) {
  if (handle->build_id_record != nullptr && handle->build_id_record->length != 0)
    return handle->build_id_record;
  vexa_section *section = vexa_find_section_named(handle, kBuildIdSection);
  if (section == nullptr) {
    vexa_set_error(VEXA_E_NO_DEBUG_SECTION);
    return nullptr;
  }
  if (section->size < 36) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  uint8_t *contents = nullptr;
  if (!vexa_fetch_full_contents_alloc(handle, section, &contents)) {
    std::free(contents);
    return nullptr;
  }
  const uint64_t size = section->size;
  auto get32 = handle->target->header_get_u32;
  const uint64_t name_size = size >= 12 ? get32(contents) : 0;
  const uint64_t desc_size = size >= 12 ? get32(contents + 4) : 0;
  const uint64_t type = size >= 12 ? get32(contents + 8) : 0;
  // Only the note at the start of the section is looked at: three 32-bit words for name size,
  // descriptor size and type, then "GNU" with its NUL, then the ID. Type 3 marks a GNU build ID. A
  // 20-byte ID needs 12 + 4 + 20 = 36 bytes.
  const bool ok = size >= 13 && desc_size != 0 && type == 3 && name_size == 4 &&
                  size >= 16 && std::memcmp(contents + 12, "GNU", 4) == 0 && desc_size <= 0x7FFFFFFE &&
                  12 + round_up4(name_size) + desc_size <= size;
  if (!ok) {
    std::free(contents);
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  // One block holds the record with the ID bytes right behind it, so both last equally long.
  auto *record = static_cast<vexa_build_id *>(vexa_pool_alloc(handle, sizeof(vexa_build_id) + desc_size));
  if (record == nullptr) {
    std::free(contents);
    return nullptr;
  }
  record->length = desc_size;
  record->data = reinterpret_cast<uint8_t *>(record + 1);
  std::memcpy(record->data, contents + 12 + round_up4(name_size), desc_size);
  std::free(contents);
  handle->build_id_record = record;
  return record;
}

char *vexa_find_debuglink_file(vexa *handle, const char *debug_dir) {
  return _vexa_find_debuglink_file_checked(handle, debug_dir, nullptr);
}

char *vexa_find_debugaltlink_file(vexa *handle, const char *debug_dir) {
  return _vexa_find_debugaltlink_file_checked(handle, debug_dir, nullptr);
}

char *vexa_find_build_id_debug_file(vexa *handle, const char *debug_dir) {
  return _vexa_find_build_id_debug_file_checked(handle, debug_dir, nullptr);
}

char *_vexa_find_debuglink_file_checked(vexa *handle, const char *debug_dir, vexa_debug_file_identity *identity) {
  return search_debug_file(handle, debug_dir, true, true, debuglink_name, debug_file_crc_matches, identity);
}

char *_vexa_find_debugaltlink_file_checked(vexa *handle, const char *debug_dir,
                                           vexa_debug_file_identity *identity) {
  return search_debug_file(handle, debug_dir, true, true, debugaltlink_name, debug_file_exists, identity);
}

// Both flags are off, so the object's own directory plays no part and the name keeps its
// subdirectory, as in /usr/lib/debug/.build-id/ab/cdef.debug.
char *_vexa_find_build_id_debug_file_checked(vexa *handle, const char *debug_dir,
                                             vexa_debug_file_identity *identity) {
  return search_debug_file(handle, debug_dir, false, false, build_id_debug_path, build_id_file_matches, identity);
}

vexa *_vexa_open_checked_debug_file(const char *path, const vexa_debug_file_identity *identity) {
  bool not_ordinary = false;
  vexa *file = vexa_open_ordinary_for_read(path, nullptr, &not_ordinary);
  if (file == nullptr)
    return nullptr;
  struct stat st;
  // A null identity counts as a mismatch, so the open then fails.
  bool same = identity != nullptr && file->stream != nullptr &&
              fstat(fileno(static_cast<FILE *>(file->stream)), &st) == 0;
  if (same) {
    const vexa_debug_file_identity now = identity_of(st);
    same = now.device == identity->device && now.inode == identity->inode && now.size == identity->size &&
           now.mtime == identity->mtime;
  }
  if (!same) {
    vexa_close_handle(file);
    // Set after the close, which could change errno. vexa_error_text describes VEXA_E_SYSCALL from
    // errno, so a replaced file is reported like a missing one.
    vexa_set_error(VEXA_E_SYSCALL);
    errno = ENOENT;
    return nullptr;
  }
  return file;
}

vexa_section *vexa_add_debuglink_section(vexa *handle, const char *path) {
  if (handle == nullptr || path == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  const char *base = ostrum_basename(path);
  if (vexa_find_section_named(handle, kDebugLinkSection) != nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  vexa_section *section = vexa_add_new_section_flags(handle, kDebugLinkSection, CONTENTS | READONLY | DEBUGGING);
  if (section == nullptr)
    return nullptr;
  // The size depends on the base name alone: ls.debug takes round_up4(9) + 4 = 16 bytes. The path
  // given when filling must need the same space.
  if (!vexa_section_resize(section, round_up4(std::strlen(base) + 1) + 4))
    return nullptr;
  section->align_log2 = 2;
  return section;
}

// Call this after vexa_add_debuglink_section and once the debug file is complete, because its
// bytes are summed here and a later change would no longer match the stored checksum.
bool vexa_fill_debuglink_section(vexa *handle, vexa_section *section, const char *path) {
  if (handle == nullptr || section == nullptr || path == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  // The whole file is read for its check sum: only an ordinary file has an end.
  int fd = ostrum_open_ordinary(path, nullptr);
  if (fd < 0) {
    vexa_set_error(VEXA_E_SYSCALL);
    return false;
  }
  uint32_t crc = 0;
  const bool read_ok = crc_of_fd(fd, &crc);
  ::close(fd);
  if (!read_ok) {
    vexa_set_error(VEXA_E_SYSCALL);
    return false;
  }
  const char *base = ostrum_basename(path);
  const uint64_t crc_offset = round_up4(std::strlen(base) + 1);
  // The zeros supply the name's NUL and the padding up to the checksum, which goes in the last
  // four bytes.
  std::string contents(crc_offset + 4, '\0');
  std::memcpy(contents.data(), base, std::strlen(base));
  handle->target->data_put_32(crc, contents.data() + crc_offset);
  return vexa_section_store_contents(handle, section, contents.data(), 0, contents.size());
}
