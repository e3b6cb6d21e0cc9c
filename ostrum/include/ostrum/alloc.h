// Allocation that never returns null, the program name carried by the
// out-of-memory message, the orderly exit routine and its exit hooks.
#pragma once

#include <cstddef>
#include <cstdint>

// Remembers the program name for the library's own messages. The pointer is
// kept, not copied: the text must live as long as the process. Every program
// calls it first, so it also holds the standard descriptors the run was
// started without (ostrum_hold_standard_descriptors, ostrum/outputs.h).
void ostrum_set_program_name(const char *name);
// The name last set (the empty text before any call).
const char *ostrum_program_name();
// What the run works on now (a file, an archive member; null or empty for
// nothing in particular), copied. An allocation that fails by throwing where
// nothing catches it ends the run with "<program>: <subject>: memory
// exhausted" (ostrum_set_program_name installs that ending), status 1 and the
// exit hooks run.
void ostrum_set_work_subject(const char *subject);

// New block of size bytes (1 when size is 0). Ends the program with the
// out-of-memory message on exhaustion; never null.
void *ostrum_alloc(size_t size);
// New zeroed block of count x size bytes; when either is 0 both count as 1.
// A product that does not fit 64 bits is treated as exhaustion. Never null.
void *ostrum_calloc(size_t count, size_t size);
// Resizes block (null: a new block) to size bytes (1 when 0), keeping its
// contents. A size of 0 never frees the block. Never null.
void *ostrum_realloc(void *block, size_t size);

// Writes "\n<program>: out of memory allocating <size> bytes\n" to standard
// error and ends the program through ostrum_exit(1).
[[noreturn]] void ostrum_alloc_failed(size_t size);

// Runs the exit hooks (newest first), then the C library's exit(status); a
// status of 0 becomes 1 when standard output was found unsound
// (ostrum_check_standard_output_at_exit) or a failure was recorded with
// ostrum_record_failure.
[[noreturn]] void ostrum_exit(int status);
// Records a failure that the exit status must show although the program went
// on (a library's internal check that fired on bad input).
void ostrum_record_failure();
// True once ostrum_record_failure was called.
bool ostrum_failure_recorded();

// Registers fn to run when ostrum_exit ends the program. 0 on success, -1
// when a further block of hooks cannot be allocated (fn is then not
// registered). The first 32 registrations never fail.
int ostrum_on_exit(void (*fn)());
// Runs every registered hook, newest first. Each hook is taken off the list
// before it is called, so a hook that itself calls ostrum_exit neither loops
// nor runs twice.
void ostrum_run_exit_handlers();

// Copies copy_length bytes of src into a new block (ostrum_alloc) of
// block_size bytes whose tail past the copy is zeroed. When copy_length is
// larger than block_size the block is made copy_length long, so the copy
// always fits.
void *ostrum_memdup_padded(const void *src, size_t copy_length, size_t block_size);

// Processor time used so far, in microseconds (signed 32-bit, wraps).
int32_t ostrum_run_time();
