// How text taken from a file is shown on a terminal. A file's strings may hold
// any byte; written as they are, control bytes move the cursor or end the
// line, bytes that form no character leave the terminal's decoder in a state
// that garbles what follows, and the bidirectional formatting characters
// reorder the line. Every display that prints such text goes through these
// helpers, which show each character as ostrum_show_char does (the one form
// every program uses, the linker's and the assembler's messages too):
//   - a control character (0-31) as "^" and the character + 0x40, the delete
//     character 127 as "^?" (2 columns);
//   - a printable ASCII character as itself (1 column);
//   - a whole multibyte character of the current locale as its bytes
//     (1 column), but for the control characters of the upper range and the
//     bidirectional formatting characters;
//   - those, and any other byte, as "<", two upper-case hexadecimal digits
//     and ">" per byte (4 columns each).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include <ostrum/text.h>

using shown_char = ostrum_shown_char;

// The first character of `p`, which holds `available` bytes (at least 1).
inline shown_char show_file_char(const char *p, size_t available) { return ostrum_show_char(p, available); }

// True when `text` (`length` bytes) shows as itself: every byte printable
// ASCII.
bool text_shows_as_itself(const char *text, size_t length);

// Writes `length` bytes of `text` to `stream` in their shown form, but for the layout the
// text keeps: its tabs, and its line ends when `line_ends` is set. Runs that show as
// themselves go out at once, so a long text costs one pass.
void write_shown_text(FILE *stream, const char *text, size_t length, bool line_ends);

// The shown form of `length` bytes of `text` appended to `out`; a NUL shows
// as "^@" (callers stop at the NUL when the text ends there).
void append_shown_text(std::string &out, const char *text, size_t length);

// The shown form of the NUL-terminated text (null shows as nothing).
std::string shown_file_text(const char *text);

// The text of a printf format and its arguments with each "%s" and "%c"
// argument in its shown form: a message's words are its own, but the names
// and texts it quotes come from the command line or from files. The format's
// own line ends and tabs stay as they are.
std::string format_shown(const char *format, va_list args);
