// The object-file handle: construction, the open variants, closing, in-memory
// images, the per-handle pool and the library's heap allocation.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/arena.h>
#include <ostrum/host.h>

#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/target.h>

int32_t vexa_reserved_serial_requests = 0;

namespace {

uint32_t next_serial = 0;
uint32_t reserved_serial = 0;

constexpr uint64_t TOP_BIT = uint64_t{1} << 63;

// Direction from a host open mode: "r+", "w+", "a+" (also "rb+"/"r+b") read
// and write; "r..." reads; anything else writes.
vexa_direction direction_from_mode(const char *mode) {
  if (mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') {
    if (mode[1] == '+' || (mode[1] == 'b' && mode[2] == '+')) return VEXA_DIR_BOTH;
  }
  return mode[0] == 'r' ? VEXA_DIR_READ : VEXA_DIR_WRITE;
}

void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

int vexa_library_init(void) { return VEXA_INTERFACE_CHECK; }

// ---- Heap allocation: answers null (and "memory exhausted") on failure ----

namespace {

// A block this large may have grown the heap past what the program's reserve
// advised (a link's tables of every symbol grow while the output is written):
// the new part is advised as the reserve was before anything touches it.
constexpr uint64_t kLargeBlock = uint64_t{1} << 20;

void *followed(void *block, uint64_t size) {
  if (block != nullptr && size >= kLargeBlock) ostrum_host_heap_follow();
  return block;
}

}  // namespace

void *vexa_heap_alloc(uint64_t size) {
  if ((size & TOP_BIT) != 0) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  void *block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) vexa_set_error(VEXA_E_NO_MEMORY);
  return followed(block, size);
}

void *vexa_heap_zalloc(uint64_t size) {
  if ((size & TOP_BIT) != 0) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  void *block = std::calloc(1, size != 0 ? size : 1);
  if (block == nullptr) vexa_set_error(VEXA_E_NO_MEMORY);
  return followed(block, size);
}

void *vexa_heap_realloc(void *block, uint64_t size) {
  if ((size & TOP_BIT) != 0) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  if (block == nullptr) return vexa_heap_alloc(size);
  // A zero size would free the block in the C library; keep one byte instead.
  void *resized = std::realloc(block, size != 0 ? size : 1);
  if (resized == nullptr) vexa_set_error(VEXA_E_NO_MEMORY);
  return followed(resized, size);
}

void *vexa_heap_realloc_or_free(void *block, uint64_t size) {
  void *resized = vexa_heap_realloc(block, size);
  if (resized == nullptr) std::free(block);
  return resized;
}

// ---- Pool allocation ----

void *vexa_pool_alloc(vexa *handle, uint64_t size) {
  if (size >= (uint64_t{1} << 31)) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  if (size == 0) size = 1;
  void *block = ostrum_arena_alloc(handle->pool, static_cast<size_t>(size));
  if (block == nullptr) vexa_set_error(VEXA_E_NO_MEMORY);
  return block;
}

void *vexa_pool_zalloc(vexa *handle, uint64_t size) {
  void *block = vexa_pool_alloc(handle, size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void vexa_pool_release(vexa *handle, void *block) { ostrum_arena_release_to(handle->pool, block); }

const char *vexa_assign_filename(vexa *handle, const char *name) {
  size_t length = std::strlen(name);
  char *copy = static_cast<char *>(vexa_pool_alloc(handle, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length + 1);
  handle->file_name = copy;
  return copy;
}

// ---- Construction and deletion ----

vexa *_vexa_new_handle(void) {
  auto *handle = static_cast<vexa *>(vexa_heap_zalloc(sizeof(vexa)));
  if (handle == nullptr) return nullptr;
  if (vexa_reserved_serial_requests != 0) {
    --vexa_reserved_serial_requests;
    handle->serial = --reserved_serial;
  } else {
    handle->serial = next_serial++;
  }
  // Most handles hold little in their pool (a member that is only indexed,
  // a file only looked at): it starts small and grows by standard chunks.
  handle->pool = ostrum_arena_create_small();
  if (handle->pool == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    std::free(handle);
    return nullptr;
  }
  handle->arch = &vexa_unknown_arch;
  if (!vexa_hash_table_init_with_size(&handle->section_index, _vexa_section_entry_new,
                                      sizeof(vexa_section_entry), 13)) {
    ostrum_arena_free(handle->pool);
    std::free(handle);
    return nullptr;
  }
  // Sections are found by name, never listed by bucket.
  handle->section_index.word_hash = 1;
  return handle;
}

void _vexa_delete_handle(vexa *handle) {
  _vexa_io_forget_handle(handle);
  if (handle->pool != nullptr) {
    vexa_hash_table_release(&handle->section_index);
    ostrum_arena_free(handle->pool);
  } else {
    // The pool was released early: the name is a heap copy.
    std::free(const_cast<char *>(handle->file_name));
  }
  std::free(handle->member_info);
  std::free(handle);
}

vexa *_vexa_new_member_handle(vexa *archive) {
  vexa *member = _vexa_new_handle();
  if (member == nullptr) return nullptr;
  member->target = archive->target;
  member->io = archive->io;
  // A member reads through its archive's stream at its own offset (the I/O
  // layer walks up to the container) and owns no stream: closing it must not
  // close the archive's, which its archive closes once.
  member->container = archive;
  member->direction = VEXA_DIR_READ;
  member->target_by_default = archive->target_by_default;
  member->plugin_output = archive->plugin_output;
  member->export_suppressed = archive->export_suppressed;
  return member;
}

// ---- Opening ----

namespace {

// Gives a new handle its open stream, name and direction and enters it in the
// open-file cache (closable: the cache may close it and reopen it by name).
// The handle, or null with both freed.
vexa *adopt_stream(vexa *handle, FILE *stream, const char *file_name, vexa_direction direction, bool closable) {
  handle->stream = stream;
  if (vexa_assign_filename(handle, file_name) == nullptr) {
    std::fclose(stream);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->direction = direction;
  if (!vexa_cache_register(handle)) {
    std::fclose(stream);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->created_once = 1;
  if (closable) vexa_cache_mark_closable(handle);
  return handle;
}

// A fresh handle of `target` that will own `fd`; null (with `fd` closed) when
// no handle can be made or the target is unknown.
vexa *new_handle_owning(const char *target, int fd) {
  vexa *handle = _vexa_new_handle();
  if (handle == nullptr) {
    close_fd(fd);
    return nullptr;
  }
  if (vexa_resolve_target(target, handle) == nullptr) {
    close_fd(fd);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

vexa *vexa_open_file_mode(const char *file_name, const char *target, const char *mode, int fd) {
  vexa *handle = new_handle_owning(target, fd);
  if (handle == nullptr) return nullptr;
  // A descriptor handed over becomes the handle's: close-on-exec like every file it opens.
  // Close-on-exec is the one descriptor flag there is: set in one call, not read first.
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The cache holds up to its limit of files open: under a descriptor limit
  // below that, an open that finds none free lets a file of the cache go
  // (it is reopened when next read) and tries again.
  FILE *stream = nullptr;
  if (fd >= 0) {
    stream = fdopen(fd, mode);
  } else {
    while ((stream = vexa_host_fopen(file_name, mode)) == nullptr && vexa_cache_room_after_failed_open()) {
    }
  }
  if (stream == nullptr) {
    vexa_set_error(VEXA_E_SYSCALL);
    close_fd(fd);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  // A handle over the caller's descriptor is never closed by the cache: it
  // could not be reopened by name.
  return adopt_stream(handle, stream, file_name, direction_from_mode(mode), fd < 0);
}

vexa *vexa_open_for_read(const char *file_name, const char *target) {
  return vexa_open_file_mode(file_name, target, "rb", -1);
}

vexa *vexa_open_ordinary_for_read(const char *file_name, const char *target, bool *not_ordinary) {
  *not_ordinary = false;
  vexa *handle = _vexa_new_handle();
  if (handle == nullptr) return nullptr;
  if (vexa_resolve_target(target, handle) == nullptr) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  FILE *stream = nullptr;
  while ((stream = vexa_host_fopen_ordinary(file_name, not_ordinary)) == nullptr &&
         vexa_cache_room_after_failed_open()) {
  }
  if (stream == nullptr) {
    vexa_set_error(VEXA_E_SYSCALL);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  // The status of the file opened is noted over its descriptor: when the cache closes it,
  // the name is reopened only as this same file, unchanged (another ordinary file put in its
  // place is never read as this one).
  struct stat status;
  const bool have_status = fstat(fileno(stream), &status) == 0;
  handle = adopt_stream(handle, stream, file_name, VEXA_DIR_READ, true);
  if (handle != nullptr && have_status) vexa_note_file_status(handle, &status);
  return handle;
}

vexa *vexa_open_checked_fd_for_read(const char *file_name, const char *target, int fd,
                                    const struct stat *status) {
  if (fd < 0) {
    // What the open said stays the error, unless the target is unknown, which
    // an open by name reports first.
    int error = errno;
    vexa *handle = _vexa_new_handle();
    if (handle == nullptr) return nullptr;
    bool known = vexa_resolve_target(target, handle) != nullptr;
    _vexa_delete_handle(handle);
    if (!known) return nullptr;
    vexa_set_error(VEXA_E_SYSCALL);
    errno = error;
    return nullptr;
  }
  vexa *handle = new_handle_owning(target, fd);
  if (handle == nullptr) return nullptr;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  FILE *stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    vexa_set_error(VEXA_E_SYSCALL);
    close_fd(fd);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle = adopt_stream(handle, stream, file_name, VEXA_DIR_READ, true);
  // The cache may close it and open the name again: what it noted of the
  // descriptor makes that reopen reach this same file or fail.
  if (handle != nullptr) vexa_note_file_status(handle, status);
  return handle;
}

vexa *vexa_open_fd_for_read(const char *file_name, const char *target, int fd) {
  return vexa_open_file_mode(file_name, target, "r+b", fd);
}

vexa *vexa_open_stream_for_read(const char *file_name, const char *target, FILE *stream) {
  vexa *handle = _vexa_new_handle();
  if (handle == nullptr) return nullptr;
  if (vexa_resolve_target(target, handle) == nullptr) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->stream = stream;
  if (vexa_assign_filename(handle, file_name) == nullptr) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->direction = VEXA_DIR_READ;
  if (!vexa_cache_register(handle)) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  return handle;
}

vexa *vexa_open_with_io_callbacks(const char *file_name, const char *target,
                                  void *(*open_fn)(vexa *, void *), void *open_arg,
                                  int64_t (*read_at)(vexa *, void *, void *, int64_t, int64_t),
                                  int (*close_fn)(vexa *, void *),
                                  int (*stat_fn)(vexa *, void *, struct stat *)) {
  vexa *handle = _vexa_new_handle();
  if (handle == nullptr) return nullptr;
  if (vexa_resolve_target(target, handle) == nullptr ||
      vexa_assign_filename(handle, file_name) == nullptr) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->direction = VEXA_DIR_READ;
  void *stream = open_fn(handle, open_arg);
  if (stream == nullptr) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  auto *record = static_cast<vexa_caller_stream *>(vexa_pool_zalloc(handle, sizeof(vexa_caller_stream)));
  if (record == nullptr) {
    if (close_fn != nullptr) close_fn(handle, stream);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  record->stream = stream;
  record->read_at = read_at;
  record->close = close_fn;
  record->stat = stat_fn;
  record->position = 0;
  handle->io = &_vexa_caller_iovec;
  handle->stream = record;
  return handle;
}

vexa *vexa_open_for_write(const char *file_name, const char *target) {
  vexa *handle = _vexa_new_handle();
  if (handle == nullptr) return nullptr;
  if (vexa_resolve_target(target, handle) == nullptr ||
      vexa_assign_filename(handle, file_name) == nullptr) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->direction = VEXA_DIR_WRITE;
  if (vexa_cache_open_file(handle) == nullptr) {
    vexa_set_error(VEXA_E_SYSCALL);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  return handle;
}

vexa *vexa_open_fd_for_write(const char *file_name, const char *target, int fd) {
  vexa *handle = _vexa_new_handle();
  if (handle == nullptr) {
    close_fd(fd);
    return nullptr;
  }
  FILE *stream = nullptr;
  if (vexa_resolve_target(target, handle) == nullptr ||
      vexa_assign_filename(handle, file_name) == nullptr ||
      (fcntl(fd, F_SETFD, FD_CLOEXEC), stream = fdopen(fd, "w+b")) == nullptr) {
    if (stream == nullptr) close_fd(fd);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->stream = stream;
  handle->direction = VEXA_DIR_WRITE;
  // The file under the descriptor is not the one the handle is named after
  // (a temporary written for it), so it is never closed by the cache and
  // reopened by name.
  if (!vexa_cache_register(handle)) {
    std::fclose(stream);
    _vexa_delete_handle(handle);
    return nullptr;
  }
  handle->created_once = 1;
  return handle;
}

vexa *vexa_create_blank(const char *file_name, vexa *templ) {
  vexa *handle = _vexa_new_handle();
  if (handle == nullptr) return nullptr;
  if (vexa_assign_filename(handle, file_name) == nullptr) {
    _vexa_delete_handle(handle);
    return nullptr;
  }
  if (templ != nullptr) handle->target = templ->target;
  handle->direction = VEXA_DIR_NONE;
  vexa_assign_format(handle, VEXA_FORMAT_OBJECT);
  return handle;
}

// ---- Closing ----

bool vexa_close_handle(vexa *handle) {
  if (vexa_is_writable(handle) && handle->target != nullptr &&
      !handle->target->write_file[handle->format](handle))
    return false;
  return vexa_close_without_writing(handle);
}

bool vexa_close_without_writing(vexa *handle) {
  if (handle->target != nullptr && !handle->target->on_close(handle)) return false;
  // An executable output gets the execute bits that the creation mask allows.
  // An in-memory image has no file of that name: leave the file system alone.
  bool executable = handle->direction == VEXA_DIR_WRITE &&
                    (handle->file_flags & (EXEC_P | DYNAMIC)) != 0 &&
                    (handle->file_flags & FILE_IN_MEMORY) == 0 && handle->file_name != nullptr;
  // The bits are set through the open descriptor, never on the named file: a
  // file written through the caller's descriptor has another name than the
  // handle's, and a name may lead elsewhere by the time the file is closed.
  if (executable && handle->io == &_vexa_cache_iovec && handle->stream != nullptr) {
    int fd = fileno(static_cast<FILE *>(handle->stream));
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, (st.st_mode & 0777) | (0111 & ~mask));
    }
  }
  bool ok = handle->io == nullptr || handle->io->close(handle) == 0;
  _vexa_delete_handle(handle);
  return ok;
}

// ---- In-memory images ----

bool vexa_make_in_memory_writable(vexa *handle) {
  if (handle->direction != VEXA_DIR_NONE) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  auto *buffer = static_cast<vexa_memory_buffer *>(vexa_heap_zalloc(sizeof(vexa_memory_buffer)));
  if (buffer == nullptr) return false;
  handle->stream = buffer;
  handle->file_flags |= FILE_IN_MEMORY;
  handle->io = &_vexa_memory_iovec;
  handle->base_offset = 0;
  handle->position = 0;
  handle->direction = VEXA_DIR_WRITE;
  return true;
}

bool vexa_make_in_memory_readable(vexa *handle) {
  if (handle->direction != VEXA_DIR_WRITE || (handle->file_flags & FILE_IN_MEMORY) == 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (handle->target != nullptr) {
    if (!handle->target->write_file[handle->format](handle)) return false;
    if (!handle->target->on_close(handle)) return false;
  }
  handle->file_flags |= FILE_IN_MEMORY;
  handle->position = 0;
  handle->arch = &vexa_unknown_arch;
  handle->format = VEXA_FORMAT_UNKNOWN;
  handle->container = nullptr;
  handle->base_offset = 0;
  handle->num_sections = 0;
  handle->user_data = nullptr;
  handle->cache_closable = 0;
  handle->created_once = 0;
  handle->mod_time_known = 0;
  handle->output_begun = 0;
  handle->target_by_default = 1;
  handle->direction = VEXA_DIR_READ;
  handle->first_section = nullptr;
  handle->num_symbols = 0;
  handle->out_symbols = nullptr;
  handle->format_data = nullptr;
  vexa_clear_sections(handle);
  vexa_recognize_format(handle, VEXA_FORMAT_OBJECT);
  return true;
}
