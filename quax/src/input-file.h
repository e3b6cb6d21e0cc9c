// Input files, the include stack and logical lines. The statement reader
// gets its text one buffer of complete lines at a time, from source files
// (read in blocks, optionally through the scrubber) and from texts pushed in
// their place (macro expansions, repetitions, APP blocks, inserted lines).
// Two positions are kept for messages: the physical one (real file and line)
// and the logical one set by a preprocessor's line markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <ostrum/text.h>

// ---------------------------------------------------------------------------
// File layer: one open file at a time.

// Bytes read per block.
inline constexpr size_t INPUT_FILE_BLOCK = 32768;

// A suspended file (stream, name, preprocess flag, scrubber state).
struct input_file_state;

// Opens name ("" = standard input) for reading; preprocess says whether the
// blocks go through the scrubber, unless the first line is #NO_APP or #APP.
// Failures are reported as errors and leave no file open. With ordinary_only
// anything but an ordinary file (a folder, a FIFO, a device) is refused.
void input_file_open(const char *name, bool preprocess, bool ordinary_only = false);
// Reads the next block to where (room for INPUT_FILE_BLOCK bytes) and returns
// the end of what was stored; null at the end of the file, which is closed.
char *input_file_next_block(char *where);
// Raw read of at most length bytes; 0 at the end or without a file. Also the
// scrubber's reader for source files.
size_t input_file_read(char *buffer, size_t length);
// Suspends the current file (the file layer then has none) and resumes it.
input_file_state *input_file_save();
void input_file_restore(input_file_state *state);
// Closes the file if one is open.
void input_file_finish();
// Set before the first file is opened when a listing is made: every byte read
// from each named source file (the first read of each name) is kept, so the
// listing shows the very lines that were assembled and never opens a source
// again (a FIFO would wait there, a file swapped since would show other text).
extern bool input_keep_source_copies;
// The bytes read from the named source file, or null when none were kept.
const std::string *input_file_copy(const char *name);
// Forgets the file without closing it.
void input_file_reset();

// ---------------------------------------------------------------------------
// Buffer layer.

// Set by main's option that turns scrubbing off for files.
extern bool input_no_scrub;

// Number of pushed texts currently in the stack; at most 100 deep.
extern int expansion_depth;

// Called at the end of every macro expansion with the depth before it is
// left, so conditional assembly can report a conditional left open inside
// it; null while there is no conditional assembly.
extern void (*input_expansion_end_hook)(int depth);

// The most text one run reads from expansions (macros, .rept, .irp, .irpc),
// in bytes and in statements. Real sources expand to far less (compiler
// output expands nothing; hand-written macro code some kilobytes to a few
// megabytes); a source that grows without end (nested repetitions, a macro
// that calls itself twice or feeds itself a doubled argument) stops at it
// with a fatal error instead of running until memory is gone.
inline constexpr uint64_t INPUT_BYTE_LIMIT = uint64_t{1} << 26;
inline constexpr uint64_t INPUT_STATEMENT_LIMIT = uint64_t{1} << 22;
// A run of this many NUL bytes in a row is no source text; an endless one
// (a device that yields NULs) would otherwise grow one line without end.
inline constexpr uint64_t INPUT_NUL_RUN_LIMIT = OSTRUM_TEXT_NUL_RUN_LIMIT;

// Counts the bytes and statements an expansion is about to add to the run,
// before they are made where that is possible. origin names it for the
// message, as "macro `m'" or ".rept", and line is where it was met. Past a
// limit the run ends: a fatal error, and no object.
void input_charge(uint64_t bytes, uint64_t statements, const char *origin, unsigned line);
// Counts one statement read; one read from an expansion counts against the
// limit, and past it the message names the innermost expansion.
void input_count_statement();
// Counts the copies of an empty body (.rept, .irp, .irpc) as statements read:
// they produce nothing to read, and a repetition of nothing must still reach
// the limit rather than spin.
void input_count_empty_copies(uint64_t copies, const char *origin, unsigned line);

// Start of the run: no file yet, a fresh buffer, the scrubber's classes.
void input_stack_begin();
// Frees the buffer and every suspended input.
void input_stack_end();

// Opens a new top-level or included file; returns the position of its first
// text byte (the buffer's leading byte is always a newline). An included
// file (ordinary_only) must be an ordinary file.
char *input_open_file(const char *name, bool ordinary_only = false);
// Suspends the current input (to resume at cursor) and reads name in its
// place, as .include does; name must be an ordinary file.
void input_push_file(const char *name, char *cursor);
// Suspends the current input (to resume at cursor) and reads the scrubbed
// copy of text[0..length) in its place; is_expansion marks a macro expansion.
// An expansion's origin and line (see input_charge) name it when the
// statements read from it pass the limit.
void input_push_text(const char *text, size_t length, char *cursor, bool is_expansion,
                     const char *origin = nullptr, unsigned origin_line = 0);
// The end of the next run of complete lines (NUL-terminated there); *cursor
// becomes its start. Null when all input is exhausted.
char *input_next_buffer(char **cursor);
// Closes the current file: physical line 0, logical line unknown.
void input_close_file();

// Advances the line counters at a new line of a file (not of pushed text).
void count_input_line();
// A preprocessor's line information: flags 0, 1 (line -1 only), 2 or 4
// (return to a file). The name is referenced, not copied. Returns 1 when the
// logical file name changed.
int new_logical_line_flags(const char *name, int line, int flags);
int set_logical_line(const char *name, int line);

// The current position for messages: the logical position when one is set,
// else the physical one; null and 0 before the first file. line may be null.
const char *source_position(unsigned *line);
const char *physical_position(unsigned *line);
// Whether a physical file has ever been opened.
bool input_seen_any_file();

// Back to the start-of-run state, dropping any file, pushed text or saved
// input without messages; for tests that run many cases in one process.
void input_reset();
