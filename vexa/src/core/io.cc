// The file I/O layer: handle-level reads, writes and seeks (archive members
// read inside their archive), the open-file cache, memory buffers and caller
// streams.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <unordered_map>

#include <ostrum/files.h>
#include <ostrum/text.h>

#include <vexa/archive/archive.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>

namespace {

// ---- Archive arithmetic ----

// The handle whose io, stream and position serve `handle`: the outermost
// containing archive that is not thin (or the handle itself); *sum receives
// the member's offset in that file.
vexa *outermost(vexa *handle, uint64_t *sum) {
  uint64_t offset = handle->base_offset;
  while (handle->container != nullptr && !handle->container->thin_archive) {
    handle = handle->container;
    offset += handle->base_offset;
  }
  if (sum != nullptr) *sum = offset;
  return handle;
}

// ---- Host calls ----

// Every call this layer makes to the host's file interface is counted, so a
// benchmark can tell what one element of its input costs in system calls.
uint64_t host_calls = 0;
uint64_t host_bytes_read = 0;

int host_fclose(FILE *f) {
  ++host_calls;
  return std::fclose(f);
}

int host_fstat(FILE *f, struct stat *record) {
  ++host_calls;
  return fstat(fileno(f), record);
}

// One positional read, repeated when a signal interrupts it.
ssize_t host_pread(int fd, void *buffer, size_t count, uint64_t offset) {
  for (;;) {
    ++host_calls;
    ssize_t got = pread(fd, buffer, count, static_cast<off_t>(offset));
    if (got > 0) host_bytes_read += static_cast<uint64_t>(got);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// ---- The open-file cache ----

constexpr int CACHE_LIMIT = 64;
// What a program may widen the limit to (vexa_cache_hold_files): an archiver
// stores every file named to it, and each one closed between its reads is
// opened, checked and closed again twice more.
constexpr int CACHE_WIDEST_LIMIT = 1 << 16;
int cache_wanted_limit = CACHE_LIMIT;

// The files the cache holds open: CACHE_LIMIT, or half the descriptors the
// process may have when that is fewer, so that a program under a low
// `ulimit -n` keeps descriptors for what it opens beside its inputs (scripts,
// libraries it probes, its outputs and their temporaries). Asked once.
int cache_limit() {
  static int limit = 0;
  static int limit_for = 0;
  if (limit == 0 || limit_for != cache_wanted_limit) {
    struct rlimit rl;
    ++host_calls;
    limit_for = cache_wanted_limit;
    limit = cache_wanted_limit;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        rl.rlim_cur / 2 < static_cast<rlim_t>(limit))
      limit = rl.rlim_cur / 2 > 1 ? static_cast<int>(rl.rlim_cur / 2) : 1;
  }
  return limit;
}
constexpr int64_t READ_PIECE = 0x800000;

// ---- Read windows ----

// A host file opened for reading is read through a window: positional reads
// into a buffer, with the logical position kept in the handle, so a seek
// costs no system call and small reads near one another share one host read.
// Reads of a whole window or more go straight to the caller's buffer. The
// bytes in a window are served as they were read; a read that runs past a
// window's bytes takes what the window holds and reads the rest, while the
// file's status is as it was (see window_fetch), so a file changed under the
// reader never yields a mixture of old and new bytes, and a file that shrank
// reports the truncation there. A window belongs to an open file and
// goes when the cache closes it, so a reopened file is read afresh (the cache
// holds up to CACHE_LIMIT files open, more than a link's inputs usually are,
// or half the descriptors the process may have when that is fewer).
//
// Files opened for writing or update never use a window: they read with
// positional reads after sending their gathered writes (see "Write runs").
// A handle's direction is fixed when its file is opened, so no handle moves
// between the two paths.
//
// A file has up to WINDOWS_PER_FILE windows of its own, the least recently
// used one refilled on a miss: a linker walks an archive's members phase by
// phase, and within one member it moves between its headers, its tables and
// its contents, so one window per file would read the same bytes again on
// every move. A file keeps its windows while it stays open, whatever other
// files read in between: a linker reads every input's headers and tables at
// its opening, then each input again in every later phase, and windows shared
// among the files went to the files read between two phases of one, which
// then read the same bytes again. Up to WINDOW_LIMIT windows are held at once
// (their bytes are allocated when first filled and freed with their file);
// past that (an archiver keeps every member file open) a file whose own
// windows are all taken refills its oldest, and a file with none takes the
// window used longest ago from another file, which reads its bytes again when
// it next needs them.
struct window_unmap {
  void operator()(unsigned char *bytes) const;
};
using window_bytes = std::unique_ptr<unsigned char, window_unmap>;

struct read_window {
  static constexpr uint64_t SIZE = 0x4000;  // the headers and tables of a typical member
  static constexpr uint64_t ALIGN = 0x1000;
  const vexa *owner = nullptr;  // null when free
  uint64_t start = 0;           // file offset of its first byte
  uint64_t length = 0;          // bytes valid
  uint64_t used = 0;            // the read clock when the window last served or was filled
  window_bytes bytes;
};

constexpr int WINDOWS_PER_FILE = 4;
// Bound by the default limit of open files, not a widened one: windows are
// memory, and the files of an archiver are each read whole once or twice.
constexpr int WINDOW_LIMIT = CACHE_LIMIT * WINDOWS_PER_FILE;

// The windows' bytes lie in a mapping of their own rather than in the heap:
// the heap of a linker only grows while it links (what it frees is mostly
// reused in pieces, not given back), so windows held through the loading of
// a link's inputs and let go before its output is built would stay resident
// under everything built after them. The mapping has a place for each of the
// WINDOW_LIMIT windows; its pages are taken a file's worth of places at a
// time in one system call (a window is filled whole, and a trap for each of
// its pages cost more than the call), a place let go is taken again by the
// next window without a call, and once every window is let go at once the
// pages go back to the host. A window beyond the places (none is, while the
// limit holds) gets a mapping of its own.
constexpr int WINDOW_PLACES = WINDOW_LIMIT;
constexpr int PLACES_TAKEN_AT_ONCE = WINDOWS_PER_FILE;
unsigned char *window_places = nullptr;
bool window_places_failed = false;
int places_begun = 0;  // places handed out at least once since the pages were taken
int free_places[WINDOW_PLACES];
int free_place_count = 0;

bool in_places(const unsigned char *bytes) {
  return window_places != nullptr && bytes >= window_places && bytes < window_places + WINDOW_PLACES * read_window::SIZE;
}

void window_unmap::operator()(unsigned char *bytes) const {
  if (in_places(bytes))
    free_places[free_place_count++] = static_cast<int>((bytes - window_places) / read_window::SIZE);
  else
    munmap(bytes, read_window::SIZE);
}

// Bytes for a window, or null when the host has no memory for them.
window_bytes window_map() {
  if (window_places == nullptr && !window_places_failed) {
    void *at = mmap(nullptr, WINDOW_PLACES * read_window::SIZE, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    window_places_failed = at == MAP_FAILED;
    if (!window_places_failed) window_places = static_cast<unsigned char *>(at);
  }
  if (free_place_count > 0) return window_bytes(window_places + free_places[--free_place_count] * read_window::SIZE);
  if (window_places != nullptr && places_begun < WINDOW_PLACES) {
    unsigned char *at = window_places + places_begun * read_window::SIZE;
    if (places_begun % PLACES_TAKEN_AT_ONCE == 0) {
      const int count = std::min(PLACES_TAKEN_AT_ONCE, WINDOW_PLACES - places_begun);
      madvise(at, count * read_window::SIZE, MADV_POPULATE_WRITE);  // else taken as touched
    }
    ++places_begun;
    return window_bytes(at);
  }
  void *at = mmap(nullptr, read_window::SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                  -1, 0);
  return window_bytes(at == MAP_FAILED ? nullptr : static_cast<unsigned char *>(at));
}

// Gives the places' pages back to the host once no window holds one.
void window_places_give_back() {
  if (window_places == nullptr || free_place_count != places_begun) return;
  madvise(window_places, WINDOW_PLACES * read_window::SIZE, MADV_DONTNEED);
  places_begun = 0;
  free_place_count = 0;
}

// What the host said of a file before its first window was filled: a read
// pieced from windows and the host is served only while the file still
// answers the same.
struct file_status {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const file_status &) const = default;
};

struct file_windows {
  read_window w[WINDOWS_PER_FILE];
  bool status_known = false;
  file_status status;
};

std::unordered_map<const vexa *, file_windows> &windows_by_file() {
  static std::unordered_map<const vexa *, file_windows> files;
  return files;
}
int windows_held = 0;  // windows with bytes, over every file

unsigned char *bytes_of(const read_window *w) { return w->bytes.get(); }
uint64_t window_clock = 0;
read_window *last_window = nullptr;       // the window that served the last read
const vexa *last_windows_owner = nullptr;  // the file whose windows the last search found
file_windows *last_windows = nullptr;

bool windowed(const vexa *handle) { return !vexa_is_writable(handle); }

bool window_covers(const read_window *w, const vexa *handle, uint64_t at, uint64_t want) {
  return w->owner == handle && at >= w->start && at - w->start <= w->length && want <= w->length - (at - w->start);
}

// The handle's windows, made when `make`; null when it has none.
file_windows *windows_of(const vexa *handle, bool make) {
  if (last_windows_owner == handle && last_windows != nullptr) return last_windows;
  auto &files = windows_by_file();
  file_windows *found = nullptr;
  if (make) {
    found = &files[handle];
  } else {
    auto it = files.empty() ? files.end() : files.find(handle);
    if (it == files.end()) return nullptr;
    found = &it->second;
  }
  last_windows_owner = handle;
  last_windows = found;
  return found;
}

// The handle's window that holds [at, at + want), or null.
read_window *window_holding(const vexa *handle, uint64_t at, uint64_t want) {
  if (last_window != nullptr && window_covers(last_window, handle, at, want)) return last_window;
  file_windows *own = windows_of(handle, false);
  if (own == nullptr) return nullptr;
  for (read_window &w : own->w)
    if (window_covers(&w, handle, at, want)) return &w;
  return nullptr;
}

// A window to fill for the handle: one of its own not yet filled while fewer
// than WINDOW_LIMIT are held, else its least recently used one, else (it has
// none) the least recently used of every file's.
read_window *window_claim(const vexa *handle) {
  file_windows *own = windows_of(handle, true);
  read_window *empty = nullptr;
  read_window *oldest = nullptr;
  for (read_window &w : own->w) {
    if (w.owner == nullptr) {
      if (empty == nullptr) empty = &w;
    } else if (oldest == nullptr || w.used < oldest->used) {
      oldest = &w;
    }
  }
  read_window *w = nullptr;
  if (empty != nullptr && (windows_held < WINDOW_LIMIT || oldest == nullptr)) {
    w = empty;
    if (windows_held >= WINDOW_LIMIT) {
      // Every window is held and the file has none: the oldest of another's.
      read_window *oldest_of_all = nullptr;
      for (auto &file : windows_by_file())
        for (read_window &other : file.second.w)
          if (other.owner != nullptr && (oldest_of_all == nullptr || other.used < oldest_of_all->used))
            oldest_of_all = &other;
      if (oldest_of_all != nullptr) {
        w->bytes = std::move(oldest_of_all->bytes);
        oldest_of_all->owner = nullptr;
        oldest_of_all->length = 0;
        if (last_window == oldest_of_all) last_window = nullptr;
        --windows_held;
      }
    }
    if (w->bytes == nullptr) w->bytes = window_map();
    if (w->bytes == nullptr) return nullptr;  // read straight to the caller instead
    ++windows_held;
  } else {
    w = oldest;
  }
  w->owner = handle;
  w->length = 0;
  return w;
}

void window_release(const vexa *handle) {
  file_windows *own = windows_of(handle, false);
  if (own == nullptr) return;
  for (read_window &w : own->w)
    if (w.owner != nullptr) --windows_held;
  if (last_window != nullptr && last_window->owner == handle) last_window = nullptr;
  last_windows_owner = nullptr;
  last_windows = nullptr;
  windows_by_file().erase(handle);
}

// Lets one window go with its bytes: a window of a file's own gives its pages back
// now (the place, taken again, has them back as it is filled); when every file's
// windows go at once, the caller gives all the places' pages back in one call.
void window_let_go(read_window &w, bool pages) {
  if (w.owner != nullptr) --windows_held;
  if (last_window == &w) last_window = nullptr;
  w.owner = nullptr;
  w.length = 0;
  if (pages && in_places(w.bytes.get())) madvise(w.bytes.get(), read_window::SIZE, MADV_DONTNEED);
  w.bytes.reset();
}

// Lets the handle's windows go with their pages (every file's, for null) and
// keeps what the host said of each file: a later
// read fills a window afresh, and a read pieced from it and the host is
// still checked against the file as it was first read.
void window_drop(const vexa *handle) {
  last_window = nullptr;
  if (handle == nullptr) {
    for (auto &file : windows_by_file())
      for (read_window &w : file.second.w) window_let_go(w, false);
    window_places_give_back();
  } else if (file_windows *own = windows_of(handle, false)) {
    for (read_window &w : own->w) window_let_go(w, true);
  }
}

// ---- Write runs ----

// A file opened for writing or update is written with positional writes, its
// logical position kept in the handle as for a windowed file. Bytes written
// one after another gather in a run of the handle and go to the host in one
// write when the run is full or broken: a write elsewhere, a read or a seek
// to the end of the file, a flush, a close. A host stream opened for update
// would instead read back the block under every seek before writing into
// it, and an output written section by section seeks for nearly every
// write. A failed host write is remembered with its handle and reported by
// every later write, flush and close of that file.
//
// A writer that asks for it (_vexa_io_gather_apart) gets a few runs instead
// of one: a linker writes each input file's pieces of several output
// sections in turn, so its output grows as a few interleaved streams, each of
// them contiguous, and one run would be broken by nearly every write. A write
// that extends none of them starts a new one in the place of the one written
// longest ago. The runs never overlap (a write over a run's bytes sends that
// run first), so the order they go to the host in does not change the file.
// Such a writer flushes the file when it is done, so that a failed host write
// is still reported by its own writing.
struct write_lane {
  uint64_t start = 0;   // file offset of bytes[0]
  uint64_t length = 0;  // bytes gathered
  uint64_t used = 0;    // when the lane was last written, for choosing one to give way
  std::unique_ptr<unsigned char[]> bytes;
};

struct write_run {
  static constexpr uint64_t SIZE = 0x10000;
  static constexpr unsigned LANES = 4;
  write_lane lanes[LANES];
  unsigned lanes_used = 1;  // the lanes new bytes may gather in; LANES while asked for
  uint64_t clock = 0;
  // Counts every change of the gathered bytes (a write, a lane sent): a place
  // handed out by vexa_file_write_place holds only while it has not moved.
  uint64_t epoch = 0;
  bool failed = false;  // a host write failed; errno_at_failure says why
  bool direct = false;  // not a regular file: every write goes to the host at once
  int errno_at_failure = 0;
};

std::unordered_map<const vexa *, write_run> &write_runs() {
  static std::unordered_map<const vexa *, write_run> runs;
  return runs;
}
const vexa *last_run_owner = nullptr;
write_run *last_run = nullptr;

write_run *run_of(const vexa *handle, bool make) {
  if (handle == last_run_owner) return last_run;
  auto &runs = write_runs();
  auto found = runs.find(handle);
  if (found == runs.end()) {
    if (!make) return nullptr;
    found = runs.emplace(handle, write_run{}).first;
    // A device or a pipe reports a failed write at the write that made it.
    struct stat st;
    FILE *f = static_cast<FILE *>(handle->stream);
    found->second.direct = f == nullptr || host_fstat(f, &st) != 0 || !S_ISREG(st.st_mode);
  }
  last_run_owner = handle;
  last_run = &found->second;
  return last_run;
}

// Writes all of [buffer, buffer + count) at `offset`; false (errno set) when
// the host refused part of it.
bool write_at(int fd, const unsigned char *buffer, uint64_t count, uint64_t offset) {
  while (count != 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
      errno = EFBIG;
      return false;
    }
    size_t piece = count < static_cast<uint64_t>(READ_PIECE) ? static_cast<size_t>(count) : static_cast<size_t>(READ_PIECE);
    ++host_calls;
    ssize_t put = pwrite(fd, buffer, piece, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    buffer += put;
    offset += static_cast<uint64_t>(put);
    count -= static_cast<uint64_t>(put);
  }
  return true;
}

void run_fail(write_run *run) {
  run->failed = true;
  run->errno_at_failure = errno;
}

// Sends one lane's gathered bytes to the host (nothing after a failed write).
void lane_flush(write_run *run, write_lane &lane, FILE *f) {
  if (lane.length != 0) ++run->epoch;
  if (lane.length != 0 && !run->failed && !write_at(fileno(f), lane.bytes.get(), lane.length, lane.start))
    run_fail(run);
  lane.length = 0;
}

bool lane_overlaps(const write_lane &lane, uint64_t at, uint64_t count) {
  return lane.length != 0 && count != 0 && at < lane.start + lane.length && lane.start < at + count;
}

// Sends the handle's gathered bytes to the host; false when this or an
// earlier host write of the file failed.
bool run_flush(const vexa *handle, FILE *f) {
  write_run *run = run_of(handle, false);
  if (run == nullptr) return true;
  for (write_lane &lane : run->lanes) lane_flush(run, lane, f);
  if (run->failed) errno = run->errno_at_failure;
  return !run->failed;
}

// Sends the run of a file being closed; the run itself goes with the rest of
// the handle's state (_vexa_io_forget_handle).
bool run_close(const vexa *handle) {
  if (handle->stream == nullptr || windowed(handle)) return true;
  bool ok = run_flush(handle, static_cast<FILE *>(handle->stream));
  if (!ok) vexa_set_error(VEXA_E_SYSCALL);
  return ok;
}

// ---- Members read whole ----

// An archive member is read whole into memory on its first read and every
// later read of it is served from there: a linker reads a member's headers,
// symbols, relocations and contents in separate phases, and a window per
// piece would fetch most of the member's bytes several times. The bytes are
// those of one host read, so a member is never served a mixture of old and
// new bytes; they go when the member's handle is deleted. Members larger than
// MEMBER_WHOLE_LIMIT read through their archive's windows.
constexpr uint64_t MEMBER_WHOLE_LIMIT = uint64_t{1} << 20;
// A small file of its own is read whole the same way while the cache holds it
// open (an archiver reads each file it stores three times: to recognise it,
// for its symbols and to copy it); a reopened file is read afresh.
constexpr uint64_t SMALL_FILE_WHOLE_LIMIT = uint64_t{1} << 16;

struct member_bytes {
  std::unique_ptr<unsigned char[]> bytes;
  uint64_t length = 0;  // bytes read (fewer than the member's size when its archive is short)
};

std::unordered_map<const vexa *, member_bytes> &members_read() {
  static std::unordered_map<const vexa *, member_bytes> members;
  return members;
}
const vexa *last_member = nullptr;
member_bytes *last_member_bytes = nullptr;

// What vexa_note_file_status keeps of a record: what a member header takes.
// What vexa_note_file_status keeps of a record: what a member header takes,
// and which file it was, so that a reopen by name takes that file only.
struct noted_record {
  int64_t mtime;
  int64_t size;
  uint32_t uid;
  uint32_t gid;
  uint32_t mode;
  uint64_t device;
  uint64_t inode;
};

std::unordered_map<const vexa *, noted_record> &noted_status() {
  static std::unordered_map<const vexa *, noted_record> records;
  return records;
}

vexa *cache_head = nullptr;  // most recently used
int cache_open = 0;
// How many handles in the ring the cache may close: with none (an archiver holds
// every member over its own descriptor) making room needs no walk of the ring.
int cache_closable_open = 0;

void ring_insert_head(vexa *handle) {
  if (handle->cache_closable) ++cache_closable_open;
  if (cache_head == nullptr) {
    handle->cache_newer = handle;
    handle->cache_older = handle;
  } else {
    vexa *least = cache_head->cache_newer;
    handle->cache_older = cache_head;
    handle->cache_newer = least;
    least->cache_older = handle;
    cache_head->cache_newer = handle;
  }
  cache_head = handle;
}

void ring_unlink(vexa *handle) {
  if (handle->cache_closable) --cache_closable_open;
  handle->cache_older->cache_newer = handle->cache_newer;
  handle->cache_newer->cache_older = handle->cache_older;
  if (cache_head == handle) cache_head = handle->cache_older == handle ? nullptr : handle->cache_older;
  handle->cache_newer = nullptr;
  handle->cache_older = nullptr;
}

bool cache_drop(vexa *handle) {
  bool ok = run_close(handle);
  if (host_fclose(static_cast<FILE *>(handle->stream)) != 0) {
    vexa_set_error(VEXA_E_SYSCALL);
    ok = false;
  }
  ring_unlink(handle);
  handle->stream = nullptr;
  // What the opener noted of the file stays with the handle, which is still
  // open: its reopen is checked against it, and its member header taken from it.
  auto &noted = noted_status();
  auto found = noted.empty() ? noted.end() : noted.find(handle);
  bool was_noted = found != noted.end();
  noted_record record{};
  if (was_noted) record = found->second;
  _vexa_io_forget_handle(handle);
  if (was_noted) noted[handle] = record;
  --cache_open;
  return ok;
}

bool cache_close_oldest() {
  if (cache_head == nullptr || cache_closable_open <= 0) return true;
  vexa *candidate = cache_head->cache_newer;
  while (!candidate->cache_closable) {
    if (candidate == cache_head) return true;  // nothing may be closed
    candidate = candidate->cache_newer;
  }
  // Every file keeps its position in the handle, so a reopen continues there.
  return cache_drop(candidate);
}

FILE *cache_stream(vexa *handle, int flags) {
  if (handle == cache_head) return static_cast<FILE *>(handle->stream);
  return vexa_cache_lookup_worker(handle, flags);
}

// Reads into `out` (room for `room` bytes) at `offset` with as few host reads
// as give at least `need` bytes: more than one only when a read comes back
// short, which for a regular file means its end. Answers the bytes read;
// *failed is set when the host reported an error.
uint64_t read_at(int fd, unsigned char *out, uint64_t room, uint64_t need, uint64_t offset, bool *failed) {
  uint64_t total = 0;
  while (total < need) {
    // Offsets the host cannot represent lie past the end of any file.
    if (offset + total > static_cast<uint64_t>(INT64_MAX)) break;
    uint64_t piece = room - total < static_cast<uint64_t>(READ_PIECE) ? room - total : READ_PIECE;
    ssize_t got = host_pread(fd, out + total, static_cast<size_t>(piece), offset + total);
    if (got < 0) {
      *failed = true;
      break;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
  }
  return total;
}

bool status_now(FILE *f, file_status *out) {
  struct stat st;
  if (host_fstat(f, &st) != 0) return false;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<int64_t>(st.st_size);
  out->mtime_s = static_cast<int64_t>(st.st_mtim.tv_sec);
  out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
  out->ctime_s = static_cast<int64_t>(st.st_ctim.tv_sec);
  out->ctime_ns = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return true;
}

// Reads [at, at + want), of which no window holds the first byte, into a
// window claimed for it or straight into the buffer; answers the bytes read,
// *failed set when the host reported an error.
uint64_t window_fill(vexa *handle, FILE *f, void *buffer, uint64_t at, uint64_t want, bool *failed) {
  uint64_t got = 0;
  // A read of the whole file (an archiver copying it) goes straight to the
  // caller too: a window would only take a copy of every byte.
  bool whole_file = at == 0 && handle->cached_size > 1 && want >= handle->cached_size;
  if (want >= read_window::SIZE || whole_file)
    return read_at(fileno(f), static_cast<unsigned char *>(buffer), want, want, at, failed);
  // Start at a page boundary where the read still fits, so that reads a
  // little before this one are served too, but not over bytes another window
  // of the file holds: a walk forward through the file (a linker's through a
  // file's section contents) reads each byte once, not a page of every
  // window again.
  file_windows *own = windows_of(handle, true);
  uint64_t start = at - at % read_window::ALIGN;
  for (int pass = 0; pass < WINDOWS_PER_FILE; ++pass) {
    const uint64_t before = start;
    for (const read_window &held : own->w)
      if (held.owner == handle && held.start <= start && start - held.start < held.length)
        start = std::min(at, held.start + held.length);
    if (start == before) break;
  }
  if (at - start + want > read_window::SIZE) start = at;
  uint64_t skip = at - start;
  // Nor over the bytes of a window of the file that starts past the read.
  uint64_t room = read_window::SIZE;
  for (const read_window &held : own->w)
    if (held.owner == handle && held.length != 0 && held.start >= at + want && held.start - start < room)
      room = held.start - start;
  // A window filled where a whole one of the file ends continues a walk
  // through the file (its relocations, its contents): it takes that one's
  // place, which the walk has passed, and the file's other windows (its
  // headers and tables, which a later phase reads again) stay.
  read_window *w = nullptr;
  for (read_window &held : own->w)
    if (held.owner == handle && held.length == read_window::SIZE && held.start + held.length == start) w = &held;
  if (w == nullptr) w = window_claim(handle);
  if (w == nullptr) {
    got = read_at(fileno(f), static_cast<unsigned char *>(buffer), want, want, at, failed);
  } else {
    if (!own->status_known) own->status_known = status_now(f, &own->status);
    w->start = start;
    w->length = read_at(fileno(f), bytes_of(w), room, skip + want, start, failed);
    w->used = ++window_clock;
    last_window = w;
    if (w->length > skip) got = w->length - skip < want ? w->length - skip : want;
    if (got != 0) std::memcpy(buffer, bytes_of(w) + skip, got);
  }
  return got;
}

// Reads [at, at + want) of the handle's file through its windows; answers the
// bytes read, *failed set when the host reported an error. A read that runs
// over a window's bytes and past them takes those bytes from the window and
// reads only the rest (from the next window that holds it, or the host):
// a walk through a file's headers, tables and contents reads each byte from
// the host once. Such a read is served only while the file answers the host's
// status as it did before its first window was filled (device, inode, size,
// modification and change times): a file changed under the reader since
// then loses its windows and the read goes to the host whole, so the bytes
// served never mix what the file held before with what it holds now.
uint64_t window_fetch(vexa *handle, FILE *f, void *buffer, uint64_t at, uint64_t want, bool *failed) {
  auto *out = static_cast<unsigned char *>(buffer);
  uint64_t done = 0;
  bool pieced = false;
  while (done < want) {
    if (read_window *w = window_holding(handle, at + done, want - done)) {
      std::memcpy(out + done, bytes_of(w) + (at + done - w->start), want - done);
      w->used = ++window_clock;
      last_window = w;
      done = want;
      break;
    }
    read_window *head = window_holding(handle, at + done, 1);
    if (head == nullptr) {
      // Up to the first window that holds a later part of the read.
      const uint64_t pos = at + done, left = want - done;
      uint64_t upto = left;
      if (file_windows *own = windows_of(handle, false))
        for (const read_window &held : own->w)
          if (held.owner == handle && held.length != 0 && held.start > pos && held.start - pos < upto)
            upto = held.start - pos;
      const uint64_t got = window_fill(handle, f, out + done, pos, upto, failed);
      done += got;
      if (upto == left || got < upto || *failed) break;
      pieced = true;
      continue;
    }
    uint64_t held = head->start + head->length - (at + done);
    std::memcpy(out + done, bytes_of(head) + (at + done - head->start), held);
    head->used = ++window_clock;
    done += held;
    pieced = true;
  }
  if (!pieced || *failed) return done;
  file_windows *own = windows_of(handle, false);
  file_status now;
  if (own != nullptr && own->status_known && status_now(f, &now) && now == own->status) return done;
  window_release(handle);
  return read_at(fileno(f), out, want, want, at, failed);
}

int64_t window_read(vexa *handle, FILE *f, void *buffer, int64_t count) {
  uint64_t want = static_cast<uint64_t>(count);
  bool failed = false;
  uint64_t got = window_fetch(handle, f, buffer, handle->position, want, &failed);
  if (got < want) vexa_set_error(failed ? VEXA_E_SYSCALL : VEXA_E_TRUNCATED);
  return static_cast<int64_t>(got);
}

int window_seek(vexa *handle, FILE *f, int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<int64_t>(handle->position);
  } else if (whence == SEEK_END) {
    struct stat st;
    if (host_fstat(f, &st) != 0) return -1;
    base = static_cast<int64_t>(st.st_size);
  }
  int64_t target = 0;
  if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) {
    errno = EINVAL;
    return -1;
  }
  // The caller moves the position for the other two; for this one it asks
  // where the seek ended.
  if (whence == SEEK_END) handle->position = static_cast<uint64_t>(target);
  return 0;
}

int64_t cache_read(vexa *handle, void *buffer, int64_t count) {
  FILE *f = cache_stream(handle, 0);
  if (f == nullptr) return -1;
  if (windowed(handle)) return window_read(handle, f, buffer, count);
  if (!run_flush(handle, f)) {
    vexa_set_error(VEXA_E_SYSCALL);
    return -1;
  }
  bool failed = false;
  uint64_t want = static_cast<uint64_t>(count);
  uint64_t got = read_at(fileno(f), static_cast<unsigned char *>(buffer), want, want, handle->position, &failed);
  if (got < want) vexa_set_error(failed ? VEXA_E_SYSCALL : VEXA_E_TRUNCATED);
  return static_cast<int64_t>(got);
}

// Whatever is gathered over [at, at + count) goes first: the lanes stay
// apart, and these bytes land after the ones they replace. Answers the lane
// that the bytes extend, or null (run->failed set when a host write failed).
write_lane *lane_extended(write_run *run, FILE *f, uint64_t at, uint64_t count) {
  write_lane *onto = nullptr;
  for (unsigned i = 0; i < write_run::LANES; ++i) {
    write_lane &lane = run->lanes[i];
    if (lane.length == 0) continue;  // neither extended nor overlapped
    if (i < run->lanes_used && at == lane.start + lane.length && count <= write_run::SIZE - lane.length)
      onto = &lane;
    else if (lane_overlaps(lane, at, count))
      lane_flush(run, lane, f);
  }
  return onto;
}

// An empty lane for bytes from AT, else the one written longest ago gives way
// (its bytes sent); null when a host write failed (run->failed) or without
// room for a run (the bytes go straight to the host then).
write_lane *lane_fresh(write_run *run, FILE *f, uint64_t at) {
  write_lane *lane = nullptr;
  for (unsigned i = 0; i < run->lanes_used; ++i) {
    write_lane &l = run->lanes[i];
    if (lane == nullptr || (lane->length != 0 && (l.length == 0 || l.used < lane->used))) lane = &l;
  }
  lane_flush(run, *lane, f);
  if (run->failed) return nullptr;
  if (lane->bytes == nullptr) lane->bytes.reset(new (std::nothrow) unsigned char[write_run::SIZE]);
  if (lane->bytes == nullptr) return nullptr;
  lane->start = at;
  return lane;
}

int64_t cache_write(vexa *handle, const void *buffer, int64_t count) {
  FILE *f = cache_stream(handle, 0);
  if (f == nullptr) return 0;
  write_run *run = run_of(handle, true);
  auto *in = static_cast<const unsigned char *>(buffer);
  uint64_t want = static_cast<uint64_t>(count);
  uint64_t at = handle->position;
  auto failed = [&]() -> int64_t {
    errno = run->errno_at_failure;
    vexa_set_error(VEXA_E_SYSCALL);
    return -1;
  };
  if (run->failed) return failed();
  ++run->epoch;
  write_lane *onto = lane_extended(run, f, at, want);
  if (run->failed) return failed();
  if (onto != nullptr) {
    if (want != 0) std::memcpy(onto->bytes.get() + onto->length, in, want);
    onto->length += want;
    onto->used = ++run->clock;
    return count;
  }
  write_lane *lane = nullptr;
  if (want != 0 && want < write_run::SIZE && !run->direct) {
    lane = lane_fresh(run, f, at);
    if (run->failed) return failed();
  }
  if (lane == nullptr) {
    if (want != 0 && !write_at(fileno(f), in, want, at)) {
      run_fail(run);
      vexa_set_error(VEXA_E_SYSCALL);
      return -1;
    }
    return count;
  }
  std::memcpy(lane->bytes.get(), in, want);
  lane->length = want;
  lane->used = ++run->clock;
  return count;
}

int64_t cache_tell(vexa *handle) { return static_cast<int64_t>(handle->position); }

int cache_seek(vexa *handle, int64_t offset, int whence) {
  FILE *f = cache_stream(handle, whence == SEEK_CUR ? 0 : VEXA_CACHE_NO_SEEK);
  if (f == nullptr) return -1;
  // The end of a file being written lies past the bytes gathered in its run.
  if (whence == SEEK_END && !windowed(handle) && !run_flush(handle, f)) return -1;
  return window_seek(handle, f, offset, whence);
}

int cache_close(vexa *handle) {
  if (handle->io == &_vexa_cache_iovec && handle->stream != nullptr)
    return cache_drop(handle) ? 0 : -1;
  return 0;
}

int cache_flush(vexa *handle) {
  FILE *f = cache_stream(handle, VEXA_CACHE_NO_OPEN);
  // A windowed file has nothing buffered to write.
  if (f == nullptr || windowed(handle)) return 0;
  if (!run_flush(handle, f)) {
    vexa_set_error(VEXA_E_SYSCALL);
    return -1;
  }
  return 0;
}

int cache_stat(vexa *handle, struct stat *record) {
  FILE *f = cache_stream(handle, VEXA_CACHE_NO_SEEK_ERROR);
  if (f == nullptr) return -1;
  // The size of a file being written counts the bytes gathered in its run.
  if (!windowed(handle) && !run_flush(handle, f)) {
    vexa_set_error(VEXA_E_SYSCALL);
    return -1;
  }
  int result = host_fstat(f, record);
  if (result < 0) vexa_set_error(VEXA_E_SYSCALL);
  return result;
}

void *cache_bmmap(vexa *handle, void *, uint64_t, int, int, int64_t, void **, uint64_t *) {
  if ((handle->file_flags & FILE_IN_MEMORY) != 0) _vexa_fatal_abort(__FILE__, __LINE__, "cache_bmmap");
  // Mapping is not offered: callers read instead.
  return reinterpret_cast<void *>(-1);
}

// ---- Memory buffers ----

uint64_t capacity_of(uint64_t size) { return (size + 127) / 128 * 128; }

// Grows the buffer to hold `size` bytes, zero-filling the new room. On
// exhaustion the buffer is emptied (as its contents can no longer be trusted).
bool memory_grow(vexa_memory_buffer *buffer, uint64_t size) {
  uint64_t old_capacity = capacity_of(buffer->size);
  uint64_t new_capacity = capacity_of(size);
  if (size < buffer->size || new_capacity < size) return false;
  if (new_capacity > old_capacity) {
    auto *data = static_cast<uint8_t *>(std::realloc(buffer->data, new_capacity));
    if (data == nullptr) {
      std::free(buffer->data);
      buffer->data = nullptr;
      buffer->size = 0;
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    std::memset(data + old_capacity, 0, new_capacity - old_capacity);
    buffer->data = data;
  }
  buffer->size = size;
  return true;
}

int64_t memory_read(vexa *handle, void *buffer, int64_t count) {
  auto *mb = static_cast<vexa_memory_buffer *>(handle->stream);
  uint64_t position = handle->position;
  uint64_t wanted = static_cast<uint64_t>(count);
  if (position > mb->size || wanted > mb->size - position) {
    wanted = position >= mb->size ? 0 : mb->size - position;
    vexa_set_error(VEXA_E_TRUNCATED);
  }
  if (wanted != 0) std::memcpy(buffer, mb->data + position, wanted);
  return static_cast<int64_t>(wanted);
}

int64_t memory_write(vexa *handle, const void *buffer, int64_t count) {
  auto *mb = static_cast<vexa_memory_buffer *>(handle->stream);
  uint64_t position = handle->position;
  uint64_t n = static_cast<uint64_t>(count);
  if (position + n < position) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return -1;
  }
  if (position + n > mb->size && !memory_grow(mb, position + n)) return 0;
  if (n != 0) std::memcpy(mb->data + position, buffer, n);
  return count;
}

int64_t memory_tell(vexa *handle) { return static_cast<int64_t>(handle->position); }

int memory_seek(vexa *handle, int64_t offset, int whence) {
  auto *mb = static_cast<vexa_memory_buffer *>(handle->stream);
  int64_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_END ? static_cast<int64_t>(mb->size)
                                      : static_cast<int64_t>(handle->position);
  int64_t target = base + offset;
  if (target < 0) {
    handle->position = 0;
    errno = EINVAL;
    return -1;
  }
  if (static_cast<uint64_t>(target) <= mb->size) {
    handle->position = static_cast<uint64_t>(target);
    return 0;
  }
  if (vexa_is_writable(handle)) {
    if (!memory_grow(mb, static_cast<uint64_t>(target))) {
      errno = EINVAL;
      return -1;
    }
    handle->position = static_cast<uint64_t>(target);
    return 0;
  }
  handle->position = mb->size;
  errno = EINVAL;
  vexa_set_error(VEXA_E_TRUNCATED);
  return -1;
}

int memory_close(vexa *handle) {
  auto *mb = static_cast<vexa_memory_buffer *>(handle->stream);
  if (mb != nullptr) {
    std::free(mb->data);
    std::free(mb);
  }
  handle->stream = nullptr;
  return 0;
}

int memory_flush(vexa *) { return 0; }

int memory_stat(vexa *handle, struct stat *record) {
  auto *mb = static_cast<vexa_memory_buffer *>(handle->stream);
  std::memset(record, 0, sizeof *record);
  record->st_size = static_cast<off_t>(mb->size);
  return 0;
}

void *no_map(vexa *, void *, uint64_t, int, int, int64_t, void **, uint64_t *) {
  return reinterpret_cast<void *>(-1);
}

// ---- Caller streams ----

// The members of an archive read through the archive's record and have none
// of their own; an operation reaching a handle without one fails.
vexa_caller_stream *caller_record(vexa *handle) {
  auto *cs = static_cast<vexa_caller_stream *>(handle->stream);
  if (cs == nullptr) vexa_set_error(VEXA_E_INVALID_OPERATION);
  return cs;
}

int64_t caller_read(vexa *handle, void *buffer, int64_t count) {
  vexa_caller_stream *cs = caller_record(handle);
  if (cs == nullptr) return -1;
  int64_t got = cs->read_at(handle, cs->stream, buffer, count, cs->position);
  if (got >= 0) cs->position += got;
  return got;
}

int64_t caller_write(vexa *, const void *, int64_t) { return -1; }

int64_t caller_tell(vexa *handle) {
  vexa_caller_stream *cs = caller_record(handle);
  return cs != nullptr ? cs->position : 0;
}

int caller_seek(vexa *handle, int64_t offset, int whence) {
  vexa_caller_stream *cs = caller_record(handle);
  if (cs == nullptr) return -1;
  if (whence == SEEK_SET) cs->position = offset;
  else if (whence == SEEK_CUR) cs->position += offset;
  else return -1;
  return 0;
}

int caller_close(vexa *handle) {
  auto *cs = static_cast<vexa_caller_stream *>(handle->stream);
  int result = 0;
  if (cs != nullptr && cs->close != nullptr) result = cs->close(handle, cs->stream);
  handle->stream = nullptr;
  return result;
}

int caller_flush(vexa *) { return 0; }

int caller_stat(vexa *handle, struct stat *record) {
  vexa_caller_stream *cs = caller_record(handle);
  std::memset(record, 0, sizeof *record);
  if (cs == nullptr) return -1;
  return cs->stat != nullptr ? cs->stat(handle, cs->stream, record) : 0;
}

}  // namespace

const vexa_iovec _vexa_cache_iovec = {cache_read,  cache_write, cache_tell, cache_seek,
                                      cache_close, cache_flush, cache_stat, cache_bmmap};
const vexa_iovec _vexa_memory_iovec = {memory_read,  memory_write, memory_tell, memory_seek,
                                       memory_close, memory_flush, memory_stat, no_map};
const vexa_iovec _vexa_caller_iovec = {caller_read,  caller_write, caller_tell, caller_seek,
                                       caller_close, caller_flush, caller_stat, no_map};

// ---- Handle-level operations ----

namespace {
// The member's bytes, read whole on the first call; null when they cannot be
// (no memory, a host error): the caller then reads through the archive.
member_bytes *member_whole(const vexa *member, vexa *element, uint64_t offset, uint64_t size) {
  if (member == last_member) return last_member_bytes;
  auto &members = members_read();
  auto found = members.find(member);
  if (found == members.end()) {
    FILE *f = cache_stream(element, 0);
    if (f == nullptr) return nullptr;
    // The size comes from the archive's header, which may claim more than
    // the archive holds: room is made only for the bytes there are, where
    // the archive's size is known.
    uint64_t known = element->cached_size > 1 ? element->cached_size : 0;
    if (known != 0) size = offset >= known ? 0 : known - offset < size ? known - offset : size;
    member_bytes m;
    m.bytes.reset(new (std::nothrow) unsigned char[size != 0 ? size : 1]);
    if (m.bytes == nullptr) return nullptr;
    // A member through its archive's windows: a small member shares its host
    // read with its neighbours. A file of its own straight into the room
    // made for it. A short read is the file's end, which the reads of the
    // missing bytes report, not this one.
    bool failed = false;
    m.length = member == element ? read_at(fileno(f), m.bytes.get(), size, size, offset, &failed)
                                 : window_fetch(element, f, m.bytes.get(), offset, size, &failed);
    if (failed) return nullptr;
    found = members.emplace(member, std::move(m)).first;
  }
  last_member = member;
  last_member_bytes = &found->second;
  return last_member_bytes;
}

// Whether the handle's bytes are kept from a whole read.
bool whole_kept(const vexa *handle) {
  if (handle == last_member) return true;
  auto &members = members_read();
  return !members.empty() && members.find(handle) != members.end();
}

// Serves a read of `count` bytes at the element's position from bytes read
// whole, which start at the element's offset `origin`; a read past what was
// read is short and reports the truncation.
int64_t serve_whole(const member_bytes *m, void *buffer, int64_t count, vexa *element, uint64_t origin) {
  uint64_t at = element->position - origin;
  uint64_t got = at >= m->length ? 0 : m->length - at;
  if (got > static_cast<uint64_t>(count)) got = static_cast<uint64_t>(count);
  if (got != 0) std::memcpy(buffer, m->bytes.get() + at, got);
  if (got < static_cast<uint64_t>(count)) vexa_set_error(VEXA_E_TRUNCATED);
  element->position += got;
  return static_cast<int64_t>(got);
}
}  // namespace

bool _vexa_io_gather_apart(vexa *handle, bool apart) {
  if (handle->io != &_vexa_cache_iovec || handle->stream == nullptr || windowed(handle)) return true;
  write_run *run = run_of(handle, true);
  run->lanes_used = apart ? write_run::LANES : 1;
  if (apart) return true;
  FILE *f = cache_stream(handle, VEXA_CACHE_NO_OPEN);
  if (f != nullptr && !run_flush(handle, f)) {
    vexa_set_error(VEXA_E_SYSCALL);
    return false;
  }
  return true;
}

void _vexa_io_drop_read_windows(const vexa *handle) { window_drop(handle); }

void _vexa_io_trim_read_windows(int keep) {
  for (auto &file : windows_by_file()) {
    // Oldest first: the windows left are the file's latest.
    for (;;) {
      int held = 0;
      read_window *oldest = nullptr;
      for (read_window &w : file.second.w)
        if (w.owner != nullptr) {
          ++held;
          if (oldest == nullptr || w.used < oldest->used) oldest = &w;
        }
      if (held <= keep) break;
      window_let_go(*oldest, true);
    }
  }
}

void _vexa_io_forget_handle(const vexa *handle) {
  // Every window, run and whole read of the handle goes, whether its file is
  // closed by the cache or the handle is deleted: nothing is left that a later
  // handle at its address could take for its own.
  window_release(handle);
  auto &runs = write_runs();
  if (!runs.empty()) runs.erase(handle);
  if (handle == last_run_owner) {
    last_run_owner = nullptr;
    last_run = nullptr;
  }
  _vexa_io_release_whole(handle);
  auto &noted = noted_status();
  if (!noted.empty()) noted.erase(handle);
}

void _vexa_io_release_whole(const vexa *handle) {
  if (handle == last_member) {
    last_member = nullptr;
    last_member_bytes = nullptr;
  }
  auto &members = members_read();
  if (!members.empty()) members.erase(handle);
}

void vexa_note_file_status(vexa *handle, const struct stat *record) {
  handle->cached_size = record->st_size > 0 ? static_cast<uint64_t>(record->st_size) : 1;
  auto &noted = noted_status();
  // An archiver notes every file it stores: room for many at once.
  if (noted.empty()) noted.reserve(1024);
  noted[handle] = {static_cast<int64_t>(record->st_mtime), static_cast<int64_t>(record->st_size),
                   static_cast<uint32_t>(record->st_uid), static_cast<uint32_t>(record->st_gid),
                   static_cast<uint32_t>(record->st_mode), static_cast<uint64_t>(record->st_dev),
                   static_cast<uint64_t>(record->st_ino)};
}

bool _vexa_io_noted_status(const vexa *handle, struct stat *record) {
  auto &noted = noted_status();
  if (noted.empty()) return false;
  auto found = noted.find(handle);
  if (found == noted.end()) return false;
  const noted_record &n = found->second;
  std::memset(record, 0, sizeof *record);
  record->st_mtime = static_cast<time_t>(n.mtime);
  record->st_size = static_cast<off_t>(n.size);
  record->st_uid = static_cast<uid_t>(n.uid);
  record->st_gid = static_cast<gid_t>(n.gid);
  record->st_mode = static_cast<mode_t>(n.mode);
  return true;
}

namespace {
// Reads for HANDLE through ELEMENT, the outermost file that holds its bytes,
// from which the member starts SUM bytes in. COUNT comes back as the bytes
// the read was for: a member's read stops at the member's end.
int64_t read_handle(void *buffer, int64_t &count, vexa *handle, vexa *element, uint64_t sum) {
  if (count < 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  if (handle->member_info != nullptr) {
    // A member's reads stay inside the member's bytes.
    uint64_t size = handle->member_info->data_size;
    if (element->position < sum || element->position - sum >= size) {
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      return -1;
    }
    uint64_t left = size - (element->position - sum);
    if (static_cast<uint64_t>(count) > left) count = static_cast<int64_t>(left);
    // A read of the whole member that finds none of its bytes kept goes
    // straight to the caller: keeping a copy would only fill fresh memory.
    if (element != handle && element->io == &_vexa_cache_iovec && windowed(element) &&
        size <= MEMBER_WHOLE_LIMIT && !(element->position == sum && static_cast<uint64_t>(count) == size &&
                                        !whole_kept(handle))) {
      if (member_bytes *m = member_whole(handle, element, sum, size))
        return serve_whole(m, buffer, count, element, sum);
    }
  }
  if (element->io == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  if (element == handle && handle->io == &_vexa_cache_iovec &&
      windowed(handle) && handle->stream != nullptr) {
    uint64_t size = vexa_file_size(handle);
    if (size != 0 && size <= SMALL_FILE_WHOLE_LIMIT &&
        !(handle->position == 0 && static_cast<uint64_t>(count) >= size && !whole_kept(handle))) {
      if (member_bytes *m = member_whole(handle, handle, 0, size)) return serve_whole(m, buffer, count, handle, 0);
    }
  }
  int64_t got = element->io->read(element, buffer, count);
  if (got != -1) element->position += static_cast<uint64_t>(got);
  return got;
}

// A read that came back short while the file's status (taken when it was
// opened, and kept) says more bytes lie where it stopped: the file shrank
// under the reader. Files being written grow as they are written and are
// left out.
int64_t note_short_read(vexa *element, int64_t got, int64_t count) {
  if (got >= 0 && got < count && !vexa_is_writable(element) && element->cached_size > 1 &&
      element->position < element->cached_size)
    element->file_shrank = 1;
  return got;
}
}  // namespace

bool vexa_file_shrank(vexa *handle) { return outermost(handle, nullptr)->file_shrank != 0; }

int64_t vexa_file_read(void *buffer, int64_t count, vexa *handle) {
  uint64_t sum = 0;
  vexa *element = outermost(handle, &sum);
  int64_t got = read_handle(buffer, count, handle, element, sum);
  return note_short_read(element, got, count);
}

int64_t vexa_file_write(const void *buffer, int64_t count, vexa *handle) {
  vexa *element = outermost(handle, nullptr);
  if (element->io == nullptr || count < 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  int earlier = errno;
  errno = 0;
  int64_t put = element->io->write(element, buffer, count);
  if (put != -1) element->position += static_cast<uint64_t>(put);
  if (put != count) {
    // The system's reason when it gave one (a file-size limit says "File too
    // large"); a short write without one is a full disk.
    if (errno == 0) errno = ENOSPC;
    vexa_set_error(VEXA_E_SYSCALL);
  } else {
    // A write that worked leaves the reason of one that failed before it (a
    // header written below a file-size limit after a section past it), which
    // the error's text is read from.
    errno = earlier;
  }
  return put;
}

// A place in the handle's gathered writes: the caller fills it (a linker reads
// a section's bytes into it and relocates them there) and hands it back, and
// the bytes are then written as vexa_file_write would write them, without
// their copy into the run. Given only to a file of the cache opened for
// writing that the cache never closes (a closed file's runs go with it) and
// for fewer bytes than a lane holds; the rest write as usual.
bool vexa_file_write_place(vexa *handle, uint64_t at, uint64_t count, vexa_write_place *place) {
  place->bytes = nullptr;
  if (handle->io != &_vexa_cache_iovec || handle->stream == nullptr || windowed(handle) || handle->cache_closable ||
      handle->container != nullptr || count == 0 || count >= write_run::SIZE ||
      at > static_cast<uint64_t>(INT64_MAX) - count)
    return false;
  FILE *f = static_cast<FILE *>(handle->stream);
  write_run *run = run_of(handle, true);
  if (run->failed || run->direct) return false;
  // As cache_write does: a lane these bytes extend, the lanes under them sent first.
  write_lane *onto = lane_extended(run, f, at, count);
  if (run->failed) return false;
  if (onto == nullptr) onto = lane_fresh(run, f, at);
  if (onto == nullptr) return false;
  place->bytes = onto->bytes.get() + onto->length;
  place->at = at;
  place->count = count;
  place->epoch = run->epoch;
  place->lane = static_cast<unsigned>(onto - run->lanes);
  return true;
}

bool vexa_file_write_placed(vexa *handle, const vexa_write_place *place) {
  write_run *run = place->bytes != nullptr && handle->io == &_vexa_cache_iovec ? run_of(handle, false) : nullptr;
  // Any write or sending of the handle's runs since the place was given may
  // have taken its bytes: they are refused, never written.
  if (run == nullptr || run->failed || run->epoch != place->epoch || place->lane >= write_run::LANES) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  write_lane &lane = run->lanes[place->lane];
  if (lane.bytes.get() + lane.length != place->bytes || lane.start + lane.length != place->at) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  lane.length += place->count;
  lane.used = ++run->clock;
  ++run->epoch;
  handle->position = place->at + place->count;
  return true;
}

uint64_t vexa_file_tell(vexa *handle) {
  uint64_t sum = 0;
  vexa *element = outermost(handle, &sum);
  if (element->io == nullptr) return 0;
  element->position = static_cast<uint64_t>(element->io->tell(element));
  return element->position - sum;
}

int vexa_file_seek(vexa *handle, int64_t offset, int whence) {
  uint64_t sum = 0;
  vexa *element = outermost(handle, &sum);
  if (element->io == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  VEXA_ASSERT(whence == SEEK_SET || whence == SEEK_CUR);
  // A member's offsets are relative to its place in the archive; an offset
  // taken from a hostile member that does not fit beside that place lies
  // beyond any file.
  if (whence != SEEK_CUR && __builtin_add_overflow(offset, static_cast<int64_t>(sum), &offset)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return -1;
  }
  if ((whence == SEEK_CUR && offset == 0) ||
      (whence == SEEK_SET && static_cast<uint64_t>(offset) == element->position))
    return 0;
  int result = element->io->seek(element, offset, whence);
  if (result != 0) {
    vexa_set_error(errno == EINVAL ? VEXA_E_TRUNCATED : VEXA_E_SYSCALL);
    return result;
  }
  if (whence == SEEK_CUR) element->position += static_cast<uint64_t>(offset);
  else if (whence == SEEK_SET) element->position = static_cast<uint64_t>(offset);
  else element->position = static_cast<uint64_t>(element->io->tell(element));
  return 0;
}

int vexa_file_flush(vexa *handle) {
  vexa *element = outermost(handle, nullptr);
  return element->io != nullptr ? element->io->flush(element) : 0;
}

int vexa_stat(vexa *handle, struct stat *record) {
  vexa *element = outermost(handle, nullptr);
  if (element->io == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  int result = element->io->stat(element, record);
  if (result < 0) {
    vexa_set_error(VEXA_E_SYSCALL);
    return -1;
  }
  return result;
}

int64_t vexa_file_mtime(vexa *handle) {
  if (handle->mod_time_known) return handle->mod_time;
  struct stat st;
  if (vexa_stat(handle, &st) != 0) return 0;
  handle->mod_time = static_cast<int32_t>(st.st_mtime);
  return handle->mod_time;
}

uint64_t vexa_file_size(vexa *handle) {
  if (!vexa_is_writable(handle)) {
    if (handle->cached_size > 1) return handle->cached_size;
    if (handle->cached_size == 1) return 0;
    // A member's bytes are its archive's: one host call serves every member.
    vexa *element = outermost(handle, nullptr);
    if (element != handle && !vexa_is_writable(element)) {
      uint64_t size = vexa_file_size(element);
      handle->cached_size = size != 0 ? size : 1;
      return size;
    }
  }
  struct stat st;
  if (vexa_stat(handle, &st) != 0 || st.st_size <= 0) {
    handle->cached_size = 1;
    return 0;
  }
  handle->cached_size = static_cast<uint64_t>(st.st_size);
  return handle->cached_size;
}

uint64_t vexa_readable_size(vexa *handle) {
  if (handle->member_info != nullptr && handle->container != nullptr &&
      !handle->container->thin_archive) {
    uint64_t size = handle->member_info->data_size;
    const vexa_member_header *raw = handle->member_info->raw_header;
    // A compressed member may hold more than its archive's bytes suggest.
    if (raw != nullptr && raw->terminator[0] == 'Z' && raw->terminator[1] == '\n') return size;
    uint64_t file_size = vexa_file_size(handle->container);
    return size < file_size ? size : file_size;
  }
  return vexa_file_size(handle);
}

void *vexa_file_map(vexa *handle, void *hint, uint64_t length, int protection, int flags,
                    int64_t offset, void **out_address, uint64_t *out_length) {
  uint64_t sum = 0;
  vexa *element = outermost(handle, &sum);
  if (element->io == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return reinterpret_cast<void *>(-1);
  }
  return element->io->map(element, hint, length, protection, flags,
                          offset + static_cast<int64_t>(sum), out_address, out_length);
}

FILE *vexa_host_fopen(const char *path, const char *mode) {
  // This host takes paths of any length as they are. Every file is opened close-on-exec,
  // so no program a tool starts (a plugin's child) holds the files the tool reads.
  ++host_calls;
  char with_cloexec[8];
  size_t n = std::strlen(mode);
  if (n + 2 > sizeof with_cloexec) {
    errno = EINVAL;
    return nullptr;
  }
  std::memcpy(with_cloexec, mode, n);
  if (std::memchr(mode, 'e', n) == nullptr) with_cloexec[n++] = 'e';
  with_cloexec[n] = '\0';
  return std::fopen(path, with_cloexec);
}

FILE *vexa_host_fopen_ordinary(const char *path, bool *not_ordinary) {
  ++host_calls;
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  FILE *f = ostrum_fopen_ordinary(path, &fault);
  *not_ordinary = fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL;
  return f;
}

// ---- Cache operations ----

namespace {

// A file whose status its opener noted (over a descriptor it checked) is
// reopened as that file, as it was, or not at all: a FIFO put in its place
// would hold the run, another file would be read as this one, and a file
// changed since would not match the header its noted status gave it. The
// same device and inode (which a new file may take once the old one is
// gone), type, size and modification time. Null with errno 0 when nothing
// was noted, null with errno set when the open failed or found another file
// ("Stale file handle").
// The descriptor under reopen_noted_file: -1 with errno 0 when nothing was noted.
int reopen_noted_descriptor(const vexa *handle) {
  errno = 0;
  auto &noted = noted_status();
  if (noted.empty()) return -1;
  auto found = noted.find(handle);
  if (found == noted.end()) return -1;
  ++host_calls;
  int fd = open(handle->file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const noted_record &n = found->second;
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != n.device ||
      static_cast<uint64_t>(st.st_ino) != n.inode || (st.st_mode & S_IFMT) != (n.mode & S_IFMT) ||
      static_cast<int64_t>(st.st_size) != n.size || static_cast<int64_t>(st.st_mtime) != n.mtime) {
    int error = errno != 0 ? errno : ESTALE;
    close(fd);
    errno = error;
    return -1;
  }
  // Opened without waiting (a FIFO in its place must not hold the run); read as the ordinary
  // file it was found to be, with blocking reads.
  // The open set no other status flag, so clearing them all clears that one, in one call.
  fcntl(fd, F_SETFL, 0);
  return fd;
}

FILE *reopen_noted_file(vexa *handle) {
  const int fd = reopen_noted_descriptor(handle);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (f == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

}  // namespace

void vexa_cache_mark_closable(vexa *handle) {
  if (handle->cache_closable) return;
  handle->cache_closable = 1;
  if (handle->cache_newer != nullptr) ++cache_closable_open;
}

bool vexa_cache_make_room(void) {
  if (cache_head == nullptr || cache_closable_open <= 0) return false;
  int before = cache_open;
  if (!cache_close_oldest()) return false;
  return cache_open < before;
}

bool vexa_cache_register(vexa *handle) {
  VEXA_ASSERT(handle->stream != nullptr);
  if (cache_open >= cache_limit() && !cache_close_oldest()) return false;
  handle->io = &_vexa_cache_iovec;
  ring_insert_head(handle);
  ++cache_open;
  return true;
}

FILE *vexa_cache_open_file(vexa *handle) {
  handle->cache_closable = 1;
  if (cache_open >= cache_limit() && !cache_close_oldest()) return nullptr;
  FILE *f = nullptr;
  if (handle->direction == VEXA_DIR_NONE || handle->direction == VEXA_DIR_READ) {
    // Under a descriptor limit below the cache's own, a reopen that finds
    // none free closes another file of the cache and tries again. A file read
    // before was an ordinary one: whatever took its name since (a FIFO that
    // would hold the run, a device) is not read in its place.
    for (;;) {
      f = reopen_noted_file(handle);
      if (f == nullptr && errno == 0) {
        bool not_ordinary = false;
        f = vexa_host_fopen_ordinary(handle->file_name, &not_ordinary);
      }
      if (f != nullptr || !vexa_cache_room_after_failed_open()) break;
    }
  } else if (handle->created_once) {
    f = vexa_host_fopen(handle->file_name, "r+b");
    if (f == nullptr) f = vexa_host_fopen(handle->file_name, "w+b");
  } else {
    // Replace rather than overwrite: a new file breaks links to the old one.
    struct stat st;
    if (stat(handle->file_name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      ostrum_unlink_regular(handle->file_name);
    f = vexa_host_fopen(handle->file_name, "w+b");
    if (f != nullptr) handle->created_once = 1;
  }
  if (f == nullptr) {
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  handle->stream = f;
  if (!vexa_cache_register(handle)) {
    host_fclose(f);
    handle->stream = nullptr;
    return nullptr;
  }
  return f;
}

FILE *vexa_cache_lookup_worker(vexa *handle, int flags) {
  if ((handle->file_flags & FILE_IN_MEMORY) != 0 ||
      (handle->container != nullptr && !handle->container->thin_archive))
    _vexa_fatal_abort(__FILE__, __LINE__, "vexa_cache_lookup_worker");
  if (handle->stream != nullptr) {
    if (handle != cache_head) {
      ring_unlink(handle);
      ring_insert_head(handle);
    }
    return static_cast<FILE *>(handle->stream);
  }
  if ((flags & VEXA_CACHE_NO_OPEN) != 0) return nullptr;
  FILE *f = vexa_cache_open_file(handle);
  // Every file reads and writes at the position kept in its handle, so a
  // reopened file needs no seek.
  if (f != nullptr) return f;
  _vexa_report_error("reopening %pB: %s\n", handle, vexa_error_text(vexa_last_error()));
  return nullptr;
}

bool vexa_cache_close_file(vexa *handle) {
  if (handle->io == &_vexa_cache_iovec && handle->stream != nullptr) return cache_drop(handle);
  return true;
}

bool vexa_cache_close_every_file(void) {
  bool ok = true;
  while (cache_head != nullptr) ok = cache_drop(cache_head) && ok;
  return ok;
}

bool vexa_cache_room_after_failed_open(void) {
  return (errno == EMFILE || errno == ENFILE) && vexa_cache_make_room();
}

int vexa_open_ordinary_descriptor(const char *path, ostrum_file_fault *fault, struct stat *status) {
  int fd;
  while ((fd = ostrum_open_ordinary_status(path, fault, status)) < 0 && vexa_cache_room_after_failed_open()) {
  }
  return fd;
}

int _vexa_cache_reopen_noted_descriptor(const vexa *handle) {
  const int fd = reopen_noted_descriptor(handle);
  if (fd < 0 && errno == 0) errno = EBADF;
  return fd;
}

int vexa_cache_open_count(void) { return cache_open; }

int vexa_cache_limit(void) { return cache_limit(); }

void vexa_cache_hold_files(int files) {
  if (files < CACHE_LIMIT) files = CACHE_LIMIT;
  if (files > CACHE_WIDEST_LIMIT) files = CACHE_WIDEST_LIMIT;
  cache_wanted_limit = files;
}

uint64_t vexa_io_host_bytes_read(void) { return host_bytes_read; }

uint64_t vexa_io_host_calls(void) { return host_calls; }
