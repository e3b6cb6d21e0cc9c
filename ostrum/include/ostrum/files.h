// Reading named input files: the file a name or an option gives is opened
// close-on-exec, without waiting on a FIFO or taking a terminal, and used
// only when it is an ordinary file, so a device that never ends, a FIFO that
// never opens or a folder never reaches code that reads until the end.
#pragma once

#include <cstddef>
#include <cstdio>

struct stat;
struct ostrum_edit_place;

// Why a named file was not opened or read.
enum ostrum_file_fault {
  OSTRUM_FILE_FAULT_NONE = 0,
  // The open, the status or a read failed: errno says why.
  OSTRUM_FILE_FAULT_SYSTEM = 1,
  // A folder (errno is EISDIR, so the system's "Is a directory" fits too).
  OSTRUM_FILE_FAULT_DIRECTORY = 2,
  // A FIFO, a device or a socket where an ordinary file is meant.
  OSTRUM_FILE_FAULT_SPECIAL = 3,
};

// Whether the size in status (fd's fstat) bounds what fd holds: true but for
// an ordinary file whose size reads 0 and which yields bytes all the same, as
// the kernel's files do (/proc/self/pagemap never ends). Such a file is no
// ordinary file to the openers below. A file whose first read fails is left
// to the reader, whose own read then fails with that reason.
bool ostrum_size_holds_contents(int fd, const struct stat *status);

// Opens path for reading (close-on-exec, not blocking on a FIFO, no
// controlling terminal) and answers the descriptor only when it names an
// ordinary file (a symbolic link to one is followed) whose size bounds its
// contents (see ostrum_size_holds_contents). The name is looked at
// before it is opened, so no device is opened at all, and the descriptor
// again after, so the file checked is the file read. -1 otherwise, with
// *fault (may be null) saying why; errno keeps the system's reason.
int ostrum_open_ordinary(const char *path, ostrum_file_fault *fault);
// The same, with the status of what was opened (its fstat) in *status.
int ostrum_open_ordinary_status(const char *path, ostrum_file_fault *fault, struct stat *status);
// As ostrum_open_ordinary, as a stream in mode "r" (or "rb"; the same here).
FILE *ostrum_fopen_ordinary(const char *path, ostrum_file_fault *fault);
// The same for reading and writing (O_RDWR; a stream in mode "r+"), for a
// program that edits the file in place: the same checks, the same faults,
// and a link at the name (or on its way in a shared sticky folder) is
// followed only as ostrum_output_plan_through_links allows (-1 with EPERM
// otherwise, ostrum_refused_link naming it); the file at the end is opened
// through the folder that check reached (ostrum_edit_place_open), without
// following a link, and taken only when it is the file the check found:
// another file there has the name checked anew (twice at most, then -1
// with ESTALE).
int ostrum_open_ordinary_update(const char *path, ostrum_file_fault *fault);
// Opens the file an edit in place was checked on (ostrum_edit_place_check)
// through the folder the check reached, with access O_RDONLY or O_RDWR: only
// an ordinary file (the same checks and faults as ostrum_open_ordinary; what
// the check found is judged before anything is opened), opened without
// following a link at its last part and taken only when it is the very file
// the check found. Another file there (another run's result renamed over it)
// has the name checked anew, and place takes the fresh check when it reaches
// the same folder through the same way; otherwise, or after a few such
// rounds, -1 with ESTALE. status: what was opened.
int ostrum_edit_place_open(struct ostrum_edit_place *place, int access, ostrum_file_fault *fault,
                           struct stat *status);
FILE *ostrum_fopen_ordinary_update(const char *path, ostrum_file_fault *fault);
// Reads the whole ordinary file path into a new C-library block with a NUL
// after its bytes (*data, *size without the NUL). No more than the size the
// file had when it was opened is read, so the block is bounded by a real
// file's size. False with *fault set (and *data null) otherwise; a block the
// heap cannot give is OSTRUM_FILE_FAULT_SYSTEM with ENOMEM.
bool ostrum_read_ordinary_file(const char *path, char **data, size_t *size, ostrum_file_fault *fault);
// The words a message puts after the name: "is a directory", "is not an
// ordinary file", or the system's text for errno when fault is
// OSTRUM_FILE_FAULT_SYSTEM.
const char *ostrum_file_fault_text(ostrum_file_fault fault, int error);
