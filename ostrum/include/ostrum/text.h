// Small string operations: duplicates, joins, copy-returning-end and error
// texts. Every block returned here is owned by the caller (free with free()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// New copy of text (ostrum_alloc; never null).
char *ostrum_strdup(const char *text);
// New copy of at most n characters of text, always terminated. The text is
// not read past its terminator nor past n characters.
char *ostrum_strndup(const char *text, size_t n);
// Copies src with its terminator to dst; returns dst + strlen(src).
char *ostrum_stpcpy(char *dst, const char *src);

// Joins the texts up to the terminating null into a new block; a null first
// argument gives a new empty text.
char *ostrum_concat(const char *first, ...) __attribute__((sentinel));
// As ostrum_concat, then frees old (which may itself be one of the texts).
char *ostrum_reconcat(char *old, const char *first, ...) __attribute__((sentinel));
// Total length of the texts up to the null; allocates nothing.
size_t ostrum_concat_length(const char *first, ...) __attribute__((sentinel));
// Writes the joined texts and a terminator into dst (unchecked size); returns dst.
char *ostrum_concat_into(char *dst, const char *first, ...) __attribute__((sentinel));
// Caller-provided buffer used by ostrum_concat_into_shared.
extern char *ostrum_concat_buffer;
// As ostrum_concat_into with ostrum_concat_buffer; returns that buffer.
char *ostrum_concat_into_shared(const char *first, ...) __attribute__((sentinel));

// The C library's text for an error number; for a number the C library does
// not know, "undocumented error #<n>" in a static buffer overwritten by the
// next such call.
const char *ostrum_strerror(int errnum);

// Deletes path only when it is a regular file. 1 (nothing deleted) when its
// status cannot be read or it is not a regular file; otherwise unlink()'s
// result (0, or -1 with errno set).
int ostrum_unlink_regular(const char *path);

// Where a name stands in a make rule: make reads "%" as a pattern before
// the colon and "|" as the start of order-only prerequisites after it, so a
// few bytes are quoted by place.
enum ostrum_make_place { OSTRUM_MAKE_TARGET, OSTRUM_MAKE_PREREQUISITE };
// A file name as make reads it in a rule (the assembler's and the linker's
// dependency files), so that make reads back that one name and nothing else:
// "$" written as "$$"; a blank, a tab (only a prerequisite may hold one),
// "#", ":" and the wildcard characters
// "*", "?" and "[" after a backslash, as "%" in a target and "|" in a
// prerequisite, with every backslash right before such a character (or
// before the end) doubled; "=" in a prerequisite as "$(or =)", which make
// reads as "=" where a bare or quoted one would make the line a variable
// assignment for the rule's target; and a
// prerequisite named "define" or "undefine" as "./define", which make reads
// as that file rather than the start of a variable's definition; a
// prerequisite that ends in a blank or a tab is followed by "$(or)", which
// make reads as nothing, so that the continuation of its line after it does
// not take that blank away. Writes the
// quoted text to stream when it is not null and answers its length.
size_t ostrum_quote_for_make(FILE *stream, const char *text, ostrum_make_place place);
// make drops the blanks at the end of a rule's line, and keeps the
// backslashes before that end as they are: a prerequisite that ends in a
// backslash, a blank or a tab must not be the last word of its line, so the
// writer puts OSTRUM_MAKE_END_MARK (an empty list of order-only
// prerequisites, which changes nothing) after the last prerequisite when this
// answers true for it.
bool ostrum_make_needs_end_mark(const char *text);
#define OSTRUM_MAKE_END_MARK " |"
// Whether make reads text back as the one file name it is at that place. No
// quoting helps a newline or a carriage return (either ends the rule's line,
// and what follows is read as rules of its own), ";" (it starts the rule's
// recipe, which make runs), a "~" that starts the name (make reads it as a
// home folder), a name that ends in ")" with a "(" before it (a member of an
// archive) or ".WAIT" (an ordering mark among prerequisites); nor, as a
// target, a name holding "=" (make reads a target's text with its references
// expanded, and an "=" makes the line an assignment), a tab (make reads a
// quoted one there as a blank), a name holding "%" and
// a wildcard character (the wildcard is matched first, and the "%" then makes
// a pattern) or one of make's special
// targets (".PHONY", ".IGNORE", ".SILENT", ...), which change how make runs
// every rule. A dependency file must not name such a file.
bool ostrum_make_can_read(const char *text, ostrum_make_place place);
// How a text the program did not write (a name, a string of a file, a line of
// a source) is shown on a terminal. Written as they are, control bytes move the
// cursor or end the line, bytes that form no character leave the terminal's
// decoder in a state that garbles what follows, and the bidirectional
// formatting characters reorder what the line shows. The one form every
// program uses:
//   - a control character (0-31) as "^" and the character + 0x40, the delete
//     character 127 as "^?" (2 columns);
//   - a printable ASCII character as itself (1 column);
//   - a whole multibyte character of the current locale (LC_CTYPE) as its
//     bytes (1 column), unless it is a control character of the upper range
//     (U+0080-U+009F) or a bidirectional formatting character (U+061C,
//     U+200E, U+200F, U+202A-U+202E, U+2066-U+2069): those, and any other
//     byte, as "<", two upper-case hexadecimal digits and ">" per byte
//     (4 columns each).
struct ostrum_shown_char {
  size_t length;       // bytes of the text it stands for, at least 1
  unsigned columns;    // columns it fills on the terminal
  unsigned text_size;  // bytes of `text`
  char text[16];       // what is printed, not terminated
};
// The first character of p, which holds available bytes (at least 1). It
// allocates nothing of its own; the C library may load the locale's decoding
// tables at the first character above 127 it decodes, so a signal handler
// shows bytes by itself.
ostrum_shown_char ostrum_show_char(const char *p, size_t available);
// New copy of text (free with free()) for a message, in the shown form above,
// so a name's bytes cannot break a message's line or reach the terminal as
// commands.
char *ostrum_shown_name(const char *text);
// The same shown form written into out (room bytes, the last a NUL; a longer
// form is cut, never inside a character of the locale), allocating nothing of
// its own; answers the length of the whole form. A null out only measures.
size_t ostrum_shown_name_into(char *out, size_t room, const char *text);


// A run of this many NUL bytes in a row is no text: a binary file, or a
// device that yields NULs without end. Every reader of text (assembly,
// linker scripts, archiver scripts) stops there with "NAME is not text:
// 65536 NUL bytes in a row" instead of reading, warning or growing a line
// for ever.
inline constexpr uint64_t OSTRUM_TEXT_NUL_RUN_LIMIT = 65536;
// The NUL bytes that ended the blocks read so far; zero at the start of a file.
struct ostrum_nul_run {
  uint64_t length = 0;
};
// Follows the runs of NUL bytes across the consecutive blocks of one file;
// true once a run has reached OSTRUM_TEXT_NUL_RUN_LIMIT.
bool ostrum_nul_run_follow(ostrum_nul_run *run, const char *data, size_t length);
