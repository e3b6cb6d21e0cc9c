// The object-file handle `vexa`: one per open file, archive member, output or
// in-memory image, with its own memory pool.
#pragma once

#include <vexa/hash.h>
#include <vexa/types.h>

// File flags (vexa::file_flags).
typedef uint32_t vexa_file_flags;
inline constexpr vexa_file_flags HAS_RELOC = 0x1;
inline constexpr vexa_file_flags EXEC_P = 0x2;
inline constexpr vexa_file_flags HAS_LINENO = 0x4;
inline constexpr vexa_file_flags HAS_DEBUG = 0x8;
inline constexpr vexa_file_flags HAS_SYMS = 0x10;
inline constexpr vexa_file_flags HAS_LOCALS = 0x20;
inline constexpr vexa_file_flags DYNAMIC = 0x40;
inline constexpr vexa_file_flags WP_TEXT = 0x80;
inline constexpr vexa_file_flags D_PAGED = 0x100;
inline constexpr vexa_file_flags VEXA_IS_RELAXABLE = 0x200;
inline constexpr vexa_file_flags FILE_TRADITIONAL_FORMAT = 0x400;
inline constexpr vexa_file_flags FILE_IN_MEMORY = 0x800;
inline constexpr vexa_file_flags FILE_LINKER_MADE = 0x1000;
inline constexpr vexa_file_flags FILE_DETERMINISTIC = 0x2000;
inline constexpr vexa_file_flags FILE_COMPRESS_DEBUG = 0x4000;
inline constexpr vexa_file_flags FILE_DECOMPRESS_DEBUG = 0x8000;
inline constexpr vexa_file_flags FILE_PLUGIN_MADE = 0x10000;
inline constexpr vexa_file_flags FILE_COMPRESS_GABI = 0x20000;
inline constexpr vexa_file_flags FILE_ELF_COMMON = 0x40000;
inline constexpr vexa_file_flags FILE_ELF_COMMON_TYPE = 0x80000;
inline constexpr vexa_file_flags FILE_FULL_MEMBER_PATHS = 0x100000;
// Flags that survive the reset before each format probe.
inline constexpr vexa_file_flags VEXA_FLAGS_KEPT_BY_PROBE = 0xFD800;
// Flags a member inherits from its archive.
inline constexpr vexa_file_flags VEXA_FLAGS_INHERITED_BY_MEMBER = 0x2C000;

struct vexa {
  const char *file_name;
  const vexa_target *target;
  void *stream;
  const vexa_iovec *io;
  vexa *cache_newer;
  vexa *cache_older;
  uint64_t position;
  int32_t mod_time;
  uint32_t serial;
  vexa_file_flags file_flags;
  unsigned int format : 3;    /* vexa_format */
  unsigned int direction : 2; /* vexa_direction */
  unsigned int cache_closable : 1;
  unsigned int target_by_default : 1;
  unsigned int created_once : 1;
  unsigned int mod_time_known : 1;
  unsigned int export_suppressed : 1;
  unsigned int output_begun : 1;
  unsigned int has_index : 1;
  unsigned int thin_archive : 1;
  unsigned int no_member_cache : 1;
  unsigned int link_output : 1;
  unsigned int linker_input : 1;
  unsigned int plugin_state : 2;
  unsigned int plugin_output : 1;
  unsigned int slim_lto : 1;
  // Some section of this handle was given MERGEABLE (every way a section's flags are set
  // marks it): the passes that look for mergeable input sections step over a file without.
  unsigned int mergeable_seen : 1;
  // A read of this file stopped short of the size its status gave when it was
  // opened: another process cut it while it was read (see vexa_file_shrank).
  unsigned int file_shrank : 1;
  vexa *plugin_stub;
  uint64_t base_offset;
  uint64_t member_position;
  vexa_hash_table section_index; /* entries are vexa_section_entry */
  vexa_section *first_section;
  vexa_section *last_section;
  uint32_t num_sections;
  int32_t search_pass;
  uint64_t entry_address;
  vexa_symbol **out_symbols;
  uint32_t num_symbols;
  uint32_t num_dynamic_symbols;
  const vexa_arch_info *arch;
  uint64_t cached_size;
  vexa_member_data *member_info;
  vexa *container;
  vexa *next_member;
  vexa *first_member;
  vexa *nested;
  // Next input in the linker's input list, or, on a link output (link_output
  // set), its link hash table.
  union {
    vexa *next_input;
    vexa_link_hash_table *table;
  } link_slot;
  void *format_data;
  void *user_data;
  ostrum_arena *pool;
  vexa_build_id *build_id_record;
};

inline bool vexa_is_readable(const vexa *h) {
  return h->direction == VEXA_DIR_READ || h->direction == VEXA_DIR_BOTH;
}
inline bool vexa_is_writable(const vexa *h) {
  return h->direction == VEXA_DIR_WRITE || h->direction == VEXA_DIR_BOTH;
}

// Handle state saved around format probes.
struct vexa_preserve_state {
  void *marker;
  void *format_data;
  const vexa_arch_info *arch;
  vexa_file_flags file_flags;
  vexa_section *first_section;
  vexa_section *last_section;
  uint32_t num_sections;
  uint32_t section_id;
  vexa_hash_table section_index;
  vexa_build_id *build_id_record;
  vexa_probe_cleanup cleanup;
};

// Value vexa_library_init answers; programs stop when it differs.
inline constexpr int VEXA_INTERFACE_CHECK = 296;

extern int32_t vexa_reserved_serial_requests;

int vexa_library_init(void);
vexa *_vexa_new_handle(void);
vexa *_vexa_new_member_handle(vexa *archive);
// Frees a handle that never finished opening (and the last step of closing).
void _vexa_delete_handle(vexa *handle);
vexa *vexa_open_file_mode(const char *file_name, const char *target, const char *mode,
                          int fd);
vexa *vexa_open_for_read(const char *file_name, const char *target);
// vexa_open_for_read for a file that must be an ordinary one (a member a
// thin archive names): see vexa_host_fopen_ordinary. *not_ordinary is set
// when it was refused for what it is (a directory, FIFO or device).
vexa *vexa_open_ordinary_for_read(const char *file_name, const char *target, bool *not_ordinary);
vexa *vexa_open_fd_for_read(const char *file_name, const char *target, int fd);
// A handle reading fd, which the caller opened for reading by file_name and
// found (status, its fstat) to be the file it means: the size and every later
// look come from that record, and when the open-file cache lets the file go,
// it is opened again by name only as that same, unchanged file. The handle
// owns fd (closed on failure too). A negative fd is an open that failed:
// null, with the error an open by name would give (an unknown target first,
// else VEXA_E_SYSCALL with errno kept).
vexa *vexa_open_checked_fd_for_read(const char *file_name, const char *target, int fd,
                                    const struct stat *status);
vexa *vexa_open_stream_for_read(const char *file_name, const char *target, FILE *stream);
vexa *vexa_open_with_io_callbacks(const char *file_name, const char *target,
                                  void *(*open_fn)(vexa *, void *open_arg),
                                  void *open_arg,
                                  int64_t (*read_at)(vexa *, void *stream, void *buffer,
                                                     int64_t count, int64_t position),
                                  int (*close_fn)(vexa *, void *stream),
                                  int (*stat_fn)(vexa *, void *stream,
                                                 struct stat *record));
vexa *vexa_open_for_write(const char *file_name, const char *target);
// A handle named file_name that writes through fd (taken over; closed with the
// handle), such as a temporary file that will replace file_name: messages and
// anything written from the handle's name show file_name.
vexa *vexa_open_fd_for_write(const char *file_name, const char *target, int fd);
vexa *vexa_create_blank(const char *file_name, vexa *templ);
bool vexa_close_handle(vexa *handle);
bool vexa_close_without_writing(vexa *handle);
bool vexa_make_in_memory_writable(vexa *handle);
bool vexa_make_in_memory_readable(vexa *handle);
void *vexa_pool_alloc(vexa *handle, uint64_t size);
void *vexa_pool_zalloc(vexa *handle, uint64_t size);
void vexa_pool_release(vexa *handle, void *block);
const char *vexa_assign_filename(vexa *handle, const char *name);
void *vexa_heap_alloc(uint64_t size);
void *vexa_heap_zalloc(uint64_t size);
void *vexa_heap_realloc(void *block, uint64_t size);
void *vexa_heap_realloc_or_free(void *block, uint64_t size);

// Format recognition.
bool vexa_recognize_format_matching(vexa *handle, vexa_format wanted,
                                    const char ***matching);
bool vexa_recognize_format(vexa *handle, vexa_format wanted);
bool vexa_assign_format(vexa *handle, vexa_format format);
const char *vexa_format_name(uint32_t format);
bool _vexa_preserve_save(vexa *handle, vexa_preserve_state *state,
                         vexa_probe_cleanup cleanup);
vexa_probe_cleanup _vexa_preserve_restore(vexa *handle, vexa_preserve_state *state);
void _vexa_preserve_finish(vexa *handle, vexa_preserve_state *state);
void _vexa_probe_reset(vexa *handle, uint32_t section_id, vexa_probe_cleanup cleanup);
