// The host layer: the few operating-system services the utility library
// needs, in one place (POSIX).
#pragma once

#include <cstdint>

enum ostrum_file_kind { OSTRUM_FILE_REGULAR = 0, OSTRUM_FILE_DIRECTORY = 1, OSTRUM_FILE_OTHER = 2 };

struct ostrum_file_status {
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  int64_t modify_time;  // seconds since the epoch
  uint32_t mode;        // permission bits
  ostrum_file_kind kind;
};

// Status of path (links followed); false with errno set when unreadable.
bool ostrum_host_file_status(const char *path, ostrum_file_status *status);
// New C-library text: the current directory; null with errno set on failure.
char *ostrum_host_current_dir();
// New C-library text: the absolute form of name with links resolved; a name
// that does not exist is made absolute textually ("." and ".." folded).
// Null on exhaustion or when the current directory is unknown.
char *ostrum_host_real_path(const char *name);
// New C-library text: $TMPDIR when set and not empty, else "/tmp"; always
// ends in '/'. Null on exhaustion.
char *ostrum_host_temp_dir();
// Creates path exclusively (O_EXCL, read-write, mode 0600); the descriptor,
// or -1 with errno set.
int ostrum_host_create_exclusive(const char *path);
// New C-library text: the running program's own path (/proc/self/exe);
// null when it cannot be read.
char *ostrum_host_program_path();

// Bytes of stack left below the caller's frame on the calling thread, from
// the stack the run was given (its limit, as `ulimit -s` sets it); the
// largest value when the host cannot tell. A recursive reader checks it
// before each level so that deep input ends with a message, not a crash.
uint64_t ostrum_host_stack_room();

// Before a program that keeps what it builds starts reading: it expects its
// heap to grow to about `expected_bytes`. For a large heap that is reserved
// ahead in one piece and backed by huge pages where the host offers them; a
// small one changes nothing.
void ostrum_host_heap_prepare(uint64_t expected_bytes);
// Called now and then while reading: heap grown past the reserve is advised
// the same way. Cheap when nothing grew.
void ostrum_host_heap_follow();
// A large mapping of the caller's own (not the heap) advised for huge pages as the
// heap is: the whole huge pages inside [start, start + bytes), only while the host
// holds free huge pages for the part about to be touched.
void ostrum_host_advise_huge(void *start, uint64_t bytes);
