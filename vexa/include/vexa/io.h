// File I/O layer: the eight file operations behind a handle, the open-file
// cache (at most ten host files open), memory buffers and caller streams.
#pragma once

#include <sys/stat.h>

#include <ostrum/files.h>
#include <vexa/types.h>

// The eight file operations of a handle; each receives the handle first.
struct vexa_iovec {
  int64_t (*read)(vexa *, void *buffer, int64_t count);
  int64_t (*write)(vexa *, const void *buffer, int64_t count);
  int64_t (*tell)(vexa *);
  int (*seek)(vexa *, int64_t offset, int whence);
  int (*close)(vexa *);
  int (*flush)(vexa *);
  int (*stat)(vexa *, struct stat *record);
  void *(*map)(vexa *, void *hint, uint64_t length, int protection, int flags,
               int64_t offset, void **out_address, uint64_t *out_length);
};

// The stream of an in-memory handle. The block's capacity is always size
// raised to a multiple of 128; bytes past size are zero.
struct vexa_memory_buffer {
  uint64_t size;
  uint8_t *data;
};

typedef int64_t (*vexa_read_at_fn)(vexa *, void *stream, void *buffer, int64_t count,
                                   int64_t position);
typedef int (*vexa_stream_close_fn)(vexa *, void *stream);
typedef int (*vexa_stream_stat_fn)(vexa *, void *stream, struct stat *record);
typedef void *(*vexa_stream_open_fn)(vexa *, void *open_arg);

// The stream of a handle opened with vexa_open_with_io_callbacks (pool record).
struct vexa_caller_stream {
  void *stream;
  vexa_read_at_fn read_at;
  vexa_stream_close_fn close; /* may be null */
  vexa_stream_stat_fn stat;   /* may be null */
  int64_t position;
};

extern const vexa_iovec _vexa_cache_iovec;
extern const vexa_iovec _vexa_memory_iovec;
extern const vexa_iovec _vexa_caller_iovec;

// Handle-level operations; members of archives read inside their archive.
int64_t vexa_file_read(void *buffer, int64_t count, vexa *handle);
int64_t vexa_file_write(const void *buffer, int64_t count, vexa *handle);
// A place for COUNT bytes at file offset AT of a handle opened for writing,
// inside the bytes it gathers before a host write: the caller puts the bytes
// there and hands the place back with vexa_file_write_placed, which writes
// them as vexa_file_write would (the position then follows them). Between the
// two no other write, read, flush or seek to the end of the handle may come:
// vexa_file_write_placed refuses the place then (VEXA_E_INVALID_OPERATION)
// and writes nothing. False, with no error, when the handle gives no place
// (write the bytes as usual then).
struct vexa_write_place {
  unsigned char *bytes;
  uint64_t at;
  uint64_t count;
  uint64_t epoch;
  unsigned lane;
};
bool vexa_file_write_place(vexa *handle, uint64_t at, uint64_t count, vexa_write_place *place);
bool vexa_file_write_placed(vexa *handle, const vexa_write_place *place);
uint64_t vexa_file_tell(vexa *handle);
int vexa_file_seek(vexa *handle, int64_t offset, int whence);
int vexa_file_flush(vexa *handle);
int vexa_stat(vexa *handle, struct stat *record);
int64_t vexa_file_mtime(vexa *handle);
uint64_t vexa_file_size(vexa *handle);
uint64_t vexa_readable_size(vexa *handle);
// Whether a read of the file that holds HANDLE's bytes (its archive's, for a
// member) found fewer bytes than the file's status said it had: the file was
// cut while it was read, so bytes missing from it are a file truncated, not
// the end of a member walk nor a file of no known format.
bool vexa_file_shrank(vexa *handle);
void *vexa_file_map(vexa *handle, void *hint, uint64_t length, int protection,
                    int flags, int64_t offset, void **out_address,
                    uint64_t *out_length);
FILE *vexa_host_fopen(const char *path, const char *mode);
// Opens path for reading ("rb") only when it is an ordinary file (a symbolic
// link to one included), through ostrum_fopen_ordinary: it is looked at
// before it is opened, so no device is opened at all, the open never waits
// for a FIFO put in its place since, and what was opened is looked at again.
// Null with errno on failure; *not_ordinary is set when the refusal was for
// what the file is.
FILE *vexa_host_fopen_ordinary(const char *path, bool *not_ordinary);

// The open-file cache.
inline constexpr int VEXA_CACHE_NO_OPEN = 1;
inline constexpr int VEXA_CACHE_NO_SEEK = 2;
inline constexpr int VEXA_CACHE_NO_SEEK_ERROR = 4;
bool vexa_cache_register(vexa *handle);
// Lets the cache close the handle's file when it needs room (the file can be
// reopened by its name).
void vexa_cache_mark_closable(vexa *handle);
FILE *vexa_cache_open_file(vexa *handle);
FILE *vexa_cache_lookup_worker(vexa *handle, int flags);
bool vexa_cache_close_file(vexa *handle);
// Closes the least recently used file the cache may close, for a caller out
// of descriptors (EMFILE); false when there is none to close.
bool vexa_cache_make_room(void);
// For an open that just failed: when it was for want of a descriptor (EMFILE,
// ENFILE), closes a file of the cache as vexa_cache_make_room does; true when
// one was closed and the open is worth trying again.
bool vexa_cache_room_after_failed_open(void);
// ostrum_open_ordinary_status for a program whose files the cache holds: out of
// descriptors, a file of the cache is let go and the open tried again.
int vexa_open_ordinary_descriptor(const char *path, ostrum_file_fault *fault, struct stat *status);
// A new descriptor (close-on-exec, blocking reads) of the file whose status the handle's
// opener noted, opened by its name as the cache reopens it: that same file, unchanged, or
// -1 with errno (ESTALE for another file, EBADF when nothing was noted). The handle's own
// stream is left as it is.
int _vexa_cache_reopen_noted_descriptor(const vexa *handle);
bool vexa_cache_close_every_file(void);
// Number of host files the cache holds open now (never above its limit).
int vexa_cache_open_count(void);
// The most host files the cache holds open at once: 64, enough for a link's
// inputs, so that none is closed and read again between two phases of the
// link; half the process's descriptor limit when that is fewer.
int vexa_cache_limit(void);
// Lets the cache hold up to `files` host files open (never fewer than its
// default, at most 65536, and still at most half the descriptor limit), for a
// program that reads every one of many files in each of several phases.
void vexa_cache_hold_files(int files);
// Calls this layer has made to the host's file interface since the process
// started (opens, closes, reads, writes, seeks, tells, stats, flushes).
uint64_t vexa_io_host_calls(void);
// Bytes this layer's positional reads have taken from host files since the
// process started: with the bytes of the files read, how often a byte was
// read again.
uint64_t vexa_io_host_bytes_read(void);
// Lets the bytes the handle's file was read through go (every file's, for a null
// handle), its file staying open: a reader past the part of its work that reads
// a file again and again (a linker once it has written an input's part of the
// output) keeps that memory for what it builds next; a later read of the file
// reads afresh.
void _vexa_io_drop_read_windows(const vexa *handle);
// Lets go all but the KEEP windows each file used last, and their memory with them.
void _vexa_io_trim_read_windows(int keep);
// Forgets what the layer keeps for the handle (the bytes of an archive member
// read whole); called as the handle is deleted.
void _vexa_io_forget_handle(const vexa *handle);
// Lets the writes of a handle opened for writing gather in several runs at
// once (APART), or again in one: the bytes gathered are then sent to the
// host, false (VEXA_E_SYSCALL, errno) when this or an earlier host write of
// the file failed.
bool _vexa_io_gather_apart(vexa *handle, bool apart);
// Lets the bytes of the handle read whole go: a reader done with them for now
// (an archiver that has taken a member's symbols, and copies its bytes later
// in one read) keeps the memory in use for the next member.
void _vexa_io_release_whole(const vexa *handle);
// Records what the host said of the file of a handle opened for reading over
// a descriptor (its fstat, taken by the opener): the handle's size, and the
// owner, mode and date a new archive member header takes, without asking the
// host again.
void vexa_note_file_status(vexa *handle, const struct stat *record);
// The record noted for the handle, its modification time, size, owner,
// group and mode (the rest zero); false when none was.
bool _vexa_io_noted_status(const vexa *handle, struct stat *record);
