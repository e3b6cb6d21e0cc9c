// The input scrubber: rewrites raw source into the canonical form the
// statement reader splits with simple character tests. Comments go, runs of
// white space shrink to at most one meaningful space, character constants
// become decimal numbers, preprocessor line markers become .linefile
// directives and strings pass untouched. It is a resumable state machine: a
// statement may straddle two output blocks, and the output does not depend
// on how the input is split into blocks.
#pragma once

#include <cstddef>
#include <cstdint>

// Character classes of the scrubber (values stored in the class table).
enum scrub_class : uint8_t {
  SCRUB_ORDINARY = 0,
  SCRUB_SYMBOL = 1,
  SCRUB_SPACE = 2,
  SCRUB_LINE_SEPARATOR = 3,
  SCRUB_COMMENT = 4,
  SCRUB_LINE_COMMENT = 5,
  SCRUB_SLASH = 6,
  SCRUB_STRING_QUOTE = 8,
  SCRUB_COLON = 9,
  SCRUB_NEWLINE = 10,
  SCRUB_CHAR_QUOTE = 11,
};

// The target's comment characters (a comment anywhere on a line), line-comment
// characters (a comment at the start of a line) and statement separators.
extern const char md_comment_chars[];
extern const char md_line_comment_chars[];
extern const char md_line_separator_chars[];

// Size of the raw block the reader callback is asked to fill.
inline constexpr size_t SCRUB_INPUT_BLOCK = 32768;

// Fills the class table from the fixed classes and the target's characters.
void scrub_setup_classes();
// The class of a byte (after scrub_setup_classes).
uint8_t scrub_char_class(unsigned char c);

// Stores up to size raw bytes at buffer; 0 at the end of the input.
using scrub_reader = size_t (*)(char *buffer, size_t size);

// Writes at most length scrubbed bytes to out and returns the count; 0 means
// the input is exhausted. Unread input and the state carry over to the next
// call.
size_t scrub_next_block(scrub_reader reader, char *out, size_t length);

// The whole scrubber state, saved around a nested input.
struct scrub_saved_state;
// Saves the state (unread input copied to the heap) and starts clean.
scrub_saved_state *app_save_state();
// Restores a saved state and frees the record.
void app_pop(scrub_saved_state *saved);

// Back to the initial state with no unread input; for tests.
void scrub_reset();
// Turns the run-at-a-time steps for common text on or off (on at start); the
// output is the same either way. For tests that compare the two.
void scrub_set_fast_steps(bool enabled);
