// The input scrubber. Every step of the state machine writes at most one
// character (block copies excepted, which are bounded by the room left);
// a step that has two characters to give writes the first and leaves the
// second to push-back or the pending text. So the call can stop whenever the
// output area is full and the next call continues exactly there, and the
// output does not depend on how input or output is split into blocks.

#include "scrub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>

#include "messages.h"

// The RISC-V target's characters: '#' starts a comment anywhere and a line
// marker at the start of a line; ';' separates statements.
const char md_comment_chars[] = "#";
const char md_line_comment_chars[] = "#";
const char md_line_separator_chars[] = ";";

struct scrub_saved_state {
  int state;
  int old_state;
  const char *pending_text;
  char pending_buf[20];
  int pending_newlines;
  char *unread_copy;
  size_t unread_len;
};

namespace {

uint8_t char_classes[256];
bool is_comment_char[256];

int state = 0;
int old_state = 0;
const char *pending_text = nullptr;
char pending_buf[20];
int pending_newlines = 0;
const char *unread = nullptr;
size_t unread_len = 0;
char quote_char = 0;
char newline_buf[1] = {'\n'};
char input_buf[SCRUB_INPUT_BLOCK];

constexpr int END_OF_INPUT = -1;

// The rest of the line-marker directive after the tab that starts it.
constexpr const char *LINEFILE_REST = ".linefile ";

inline bool is_digit(int c) { return ostrum_char_is(c, OSTRUM_CHAR_DIGIT); }

// An input that has ended leaves nothing behind for the next one: no state
// that would swallow or reshape its first line, and no owed newlines.
void forget_at_end_of_input() {
  state = 0;
  pending_newlines = 0;
}

bool fast_steps_enabled = true;

// The bulk of compiler output is names, numbers, punctuation, blanks,
// trailing comments and newlines. These steps take that text in runs, with
// the state in a register, for the states 0 to 3 and 9 to 11; they write
// exactly what the general steps would and leave the same state. They stop,
// before the character, at anything else (quotes, slashes, separators, a
// backslash after a remembered space, a hash at the start of a line that may
// begin a line marker, a newline owed newlines are paid before), at the end
// of the input block (the general steps read on from there) and when fewer
// than two bytes of room are left (a step may write two).
void fast_steps(const char *&from, const char *from_end, char *&to, char *to_end) {
  int st = state;
  const char *p = from;
  char *q = to;
  while (p < from_end && to_end - q >= 2) {
    unsigned char ch = static_cast<unsigned char>(*p);
    uint8_t c = char_classes[ch];
    if (c <= SCRUB_SYMBOL) {
      if (st == 10) {
        // A space between two symbols survives, as does one before a
        // backslash; before other punctuation it goes.
        if (ch == '\\') break;
        if (c == SCRUB_SYMBOL) *q++ = ' ';
        st = 3;
      }
      if (st == 0)
        st = 11;
      else if (st == 1)
        st = 2;
      *q++ = static_cast<char>(ch);
      ++p;
      // The rest of the run changes the state of an operand only by its
      // last character.
      const char *limit = from_end - p > to_end - q ? p + (to_end - q) : from_end;
      // Eight bytes are copied at once (the room is there: limit keeps p as
      // far from it as q is from the output's end) and the cursors move by
      // the part that belongs to the run; the bytes after it are written
      // over next.
      bool run_ended = false;
      while (limit - p >= 8) {
        std::memcpy(q, p, 8);
        size_t i = 0;
        while (i < 8 && char_classes[static_cast<unsigned char>(p[i])] <= SCRUB_SYMBOL) ++i;
        p += i;
        q += i;
        if (i < 8) {
          run_ended = true;
          break;
        }
      }
      if (!run_ended)
        while (p < limit && char_classes[static_cast<unsigned char>(*p)] <= SCRUB_SYMBOL) *q++ = *p++;
      if (st == 3 || st == 9) st = char_classes[static_cast<unsigned char>(q[-1])] == SCRUB_SYMBOL ? 9 : 3;
      continue;
    }
    if (c == SCRUB_SPACE) {
      const char *r = p + 1;
      for (;;) {
        while (from_end - r >= 8) {
          uint64_t word;
          memcpy(&word, r, 8);
          if (word != 0x2020202020202020u) break;
          r += 8;
        }
        if (r == from_end || char_classes[static_cast<unsigned char>(*r)] != SCRUB_SPACE) break;
        ++r;
      }
      if (r == from_end) break;
      unsigned char next = static_cast<unsigned char>(*r);
      uint8_t next_class = char_classes[next];
      if (st == 0) {
        *q++ = ' ';
        st = 1;
      } else if (next_class == SCRUB_COMMENT || next == '/' || next_class == SCRUB_LINE_SEPARATOR) {
      } else if ((st == 2 || st == 11) && next_class == SCRUB_COLON) {
        *q++ = ':';
        st = 1;
        ++r;
      } else if (st == 2 || st == 11) {
        *q++ = ' ';
        st = 3;
      } else if (st == 9 || st == 10) {
        st = 10;
      }
      p = r;
      continue;
    }
    if (c == SCRUB_COLON) {
      if (st == 9 || st == 10)
        st = 3;
      else if (st != 3)
        st = 1;
      *q++ = ':';
      ++p;
      continue;
    }
    if (c == SCRUB_NEWLINE) {
      if (pending_newlines > 0) break;
      *q++ = '\n';
      ++p;
      st = 0;
      continue;
    }
    if (c == SCRUB_LINE_COMMENT && is_comment_char[ch]) {
      // The comment runs to the newline, which is left to be read next.
      const char *r = p + 1;
      if (st == 0) {
        // A digit after the hash and blanks starts a line marker.
        while (r < from_end && char_classes[static_cast<unsigned char>(*r)] == SCRUB_SPACE) ++r;
        if (r == from_end || ostrum_char_is(static_cast<unsigned char>(*r), OSTRUM_CHAR_DIGIT)) break;
      }
      const void *newline = memchr(r, '\n', static_cast<size_t>(from_end - r));
      if (newline == nullptr) break;
      p = static_cast<const char *>(newline);
      st = 0;
      continue;
    }
    break;
  }
  state = st;
  from = p;
  to = q;
}

}  // namespace

void scrub_set_fast_steps(bool enabled) { fast_steps_enabled = enabled; }

void scrub_setup_classes() {
  memset(char_classes, SCRUB_ORDINARY, sizeof char_classes);
  memset(is_comment_char, 0, sizeof is_comment_char);
  char_classes[static_cast<unsigned char>(' ')] = SCRUB_SPACE;
  char_classes[static_cast<unsigned char>('\t')] = SCRUB_SPACE;
  char_classes[static_cast<unsigned char>('\r')] = SCRUB_SPACE;
  char_classes[static_cast<unsigned char>('\n')] = SCRUB_NEWLINE;
  char_classes[static_cast<unsigned char>(':')] = SCRUB_COLON;
  char_classes[static_cast<unsigned char>('"')] = SCRUB_STRING_QUOTE;
  char_classes[static_cast<unsigned char>('\'')] = SCRUB_CHAR_QUOTE;
  for (const char *p = "$._ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"; *p; ++p)
    char_classes[static_cast<unsigned char>(*p)] = SCRUB_SYMBOL;
  for (int c = 128; c < 256; ++c) char_classes[c] = SCRUB_SYMBOL;
  for (const char *p = md_comment_chars; *p; ++p) {
    char_classes[static_cast<unsigned char>(*p)] = SCRUB_COMMENT;
    is_comment_char[static_cast<unsigned char>(*p)] = true;
  }
  for (const char *p = md_line_comment_chars; *p; ++p)
    char_classes[static_cast<unsigned char>(*p)] = SCRUB_LINE_COMMENT;
  for (const char *p = md_line_separator_chars; *p; ++p)
    char_classes[static_cast<unsigned char>(*p)] = SCRUB_LINE_SEPARATOR;
  if (char_classes[static_cast<unsigned char>('/')] == SCRUB_ORDINARY)
    char_classes[static_cast<unsigned char>('/')] = SCRUB_SLASH;
}

uint8_t scrub_char_class(unsigned char c) { return char_classes[c]; }

size_t scrub_next_block(scrub_reader reader, char *out, size_t length) {
  char *to = out;
  char *const to_end = out + length;
  const char *from = unread;
  const char *from_end = unread ? unread + unread_len : nullptr;
  // Once the reader has reported the end, it is not asked again in this call.
  bool input_ended = false;

  auto refill = [&]() -> bool {
    if (input_ended) return false;
    size_t n = reader(input_buf, SCRUB_INPUT_BLOCK);
    if (n > SCRUB_INPUT_BLOCK) n = SCRUB_INPUT_BLOCK;
    if (n == 0) {
      input_ended = true;
      from = from_end = nullptr;
      return false;
    }
    from = input_buf;
    from_end = input_buf + n;
    return true;
  };
  auto get = [&]() -> int {
    if (from != from_end || refill()) return static_cast<unsigned char>(*from++);
    return END_OF_INPUT;
  };
  // Un-reads the character just read; it is read again next.
  auto unget = [&]() { --from; };
  auto cls = [](int c) { return char_classes[static_cast<unsigned char>(c)]; };
  // Compilers pad with runs of spaces (before a trailing comment, 30 and
  // more): those go eight at a time.
  auto skip_blanks = [&](int c) {
    while (c != END_OF_INPUT && cls(c) == SCRUB_SPACE) {
      while (from_end - from >= 8) {
        uint64_t word;
        memcpy(&word, from, 8);
        if (word != 0x2020202020202020u) break;
        from += 8;
      }
      c = get();
    }
    return c;
  };
  // Skips to the next newline and leaves it to be read next, so that owed
  // newlines are paid before it; at the end of input a newline is supplied.
  // The newline is the only character of its class.
  auto end_comment_line = [&](int c) {
    while (c != END_OF_INPUT && cls(c) != SCRUB_NEWLINE) {
      if (from != from_end) {
        const void *newline = memchr(from, '\n', static_cast<size_t>(from_end - from));
        from = newline != nullptr ? static_cast<const char *>(newline) : from_end;
      }
      c = get();
    }
    if (c == END_OF_INPUT) {
      asm_warning("end of file in comment; newline inserted");
      *to++ = '\n';
    } else {
      unget();
    }
    state = 0;
  };

  // Without unread input the first step asks the reader; when the input has
  // already ended the step closes what is still open (a string, a line) so
  // that the output does not depend on where an earlier call stopped, and
  // the call returns 0 once nothing is left.
  while (to < to_end) {
    if (fast_steps_enabled && from != from_end && state >= 0 && (state <= 3 || state >= 9)) {
      fast_steps(from, from_end, to, to_end);
      if (to == to_end) break;
    }
    switch (state) {
      case -1:
        *to++ = *pending_text++;
        if (*pending_text == '\0') {
          state = old_state;
          old_state = 3;
        }
        continue;

      case 4: {  // line number of a line marker
        int c = get();
        if (c == END_OF_INPUT) {
          forget_at_end_of_input();
          goto done;
        }
        if (is_digit(c)) {
          *to++ = static_cast<char>(c);
          continue;
        }
        c = skip_blanks(c);
        if (c == '"') {
          quote_char = '"';
          state = 5;
          old_state = 3;
          *to++ = '"';
          continue;
        }
        while (c != END_OF_INPUT && c != '\n') c = get();
        *to++ = '\n';
        state = 0;
        continue;
      }

      case 5: {  // inside a string
        if (from != from_end) {
          size_t room = static_cast<size_t>(to_end - to);
          size_t avail = static_cast<size_t>(from_end - from);
          size_t n = avail < room ? avail : room;
          size_t i = 0;
          while (i < n && from[i] != '\\' && from[i] != '\n' && from[i] != quote_char) ++i;
          memcpy(to, from, i);
          to += i;
          from += i;
          if (to == to_end) continue;
        }
        int c = get();
        if (c == END_OF_INPUT) {
          asm_warning("end of file in string; '%c' inserted", quote_char);
          *to++ = quote_char;
          state = old_state;
          newline_buf[0] = '\n';
          from = newline_buf;
          from_end = newline_buf + 1;
          continue;
        }
        *to++ = static_cast<char>(c);
        if (c == static_cast<unsigned char>(quote_char))
          state = old_state;
        else if (c == '\\')
          state = 6;
        continue;
      }

      case 6: {  // after a backslash in a string
        state = 5;
        int c = get();
        if (c == END_OF_INPUT) {
          asm_warning("end of file in string; '%c' inserted", quote_char);
          *to++ = quote_char;
          continue;
        }
        if (c == '\n') {
          // The string goes on; the line count is kept by an owed newline.
          unget();
          *const_cast<char *>(from) = 'n';
          ++pending_newlines;
          *to++ = '\\';
          continue;
        }
        *to++ = static_cast<char>(c);
        continue;
      }

      default:
        break;
    }

    // States 0, 1, 2, 3, 9, 10 and 11.
    int ch = get();
    if (ch == END_OF_INPUT) {
      if (state != 0) {
        asm_warning("end of file not at end of a line; newline inserted");
        *to++ = '\n';
      }
      forget_at_end_of_input();
      goto done;
    }

    switch (cls(ch)) {
      case SCRUB_NEWLINE:
        if (pending_newlines > 0) {
          --pending_newlines;
          unget();
        }
        *to++ = static_cast<char>(ch);
        state = 0;
        continue;

      case SCRUB_LINE_SEPARATOR:
        *to++ = static_cast<char>(ch);
        state = 0;
        continue;

      case SCRUB_SPACE:
      whitespace: {
        int c = skip_blanks(get());
        if (c == END_OF_INPUT) {
          // White space at the very end is dropped without a newline.
          forget_at_end_of_input();
          goto done;
        }
        if (state == 0) {
          unget();
          *to++ = ' ';
          state = 1;
          continue;
        }
        uint8_t c_class = cls(c);
        if (c_class == SCRUB_COMMENT || c == '/' || c_class == SCRUB_LINE_SEPARATOR) {
          unget();
          continue;
        }
        if ((state == 2 || state == 11) && c_class == SCRUB_COLON) {
          *to++ = ':';
          state = 1;
          continue;
        }
        switch (state) {
          case 1:
          case 3:
            unget();
            continue;
          case 2:
          case 11:
            unget();
            *to++ = ' ';
            state = 3;
            continue;
          default:  // 9, 10: the space is remembered, not written
            state = 10;
            unget();
            continue;
        }
      }

      case SCRUB_COLON:
        if (state == 9 || state == 10)
          state = 3;
        else if (state != 3)
          state = 1;
        *to++ = static_cast<char>(ch);
        continue;

      case SCRUB_STRING_QUOTE:
        if (state == 10) {
          // The space first; the quote is read again in state 3.
          unget();
          *to++ = ' ';
          state = 3;
          continue;
        }
        quote_char = static_cast<char>(ch);
        old_state = state == 9 ? 3 : state;
        *to++ = static_cast<char>(ch);
        state = 5;
        continue;

      case SCRUB_CHAR_QUOTE: {
        if (state == 10) {
          unget();
          *to++ = ' ';
          state = 3;
          continue;
        }
        int value;
        int c = get();
        if (c == END_OF_INPUT) {
          asm_warning("end of file after a one-character quote; \\0 inserted");
          value = 0;
        } else if (c == '\\') {
          int d = get();
          switch (d) {
            case END_OF_INPUT:
              asm_warning("end of file in escape character");
              value = '\\';
              break;
            case 'b': value = 8; break;
            case 'f': value = 12; break;
            case 'n': value = 10; break;
            case 'r': value = 13; break;
            case 't': value = 9; break;
            default: value = d; break;
          }
        } else {
          value = c;
        }
        // The closing apostrophe is optional.
        int e = get();
        if (e != END_OF_INPUT && e != '\'') unget();
        snprintf(pending_buf, sizeof pending_buf, "%d", value);
        *to++ = pending_buf[0];
        if (pending_buf[1] != '\0') {
          pending_text = pending_buf + 1;
          old_state = state == 9 ? 3 : state;
          state = -1;
        }
        continue;
      }

      case SCRUB_SLASH: {
        int c = get();
        if (c == '*') {
          for (;;) {
            c = get();
            while (c == '*') {
              c = get();
              if (c == '/') goto comment_closed;
            }
            if (c == END_OF_INPUT) {
              asm_warning("end of file in multiline comment");
              break;
            }
            if (cls(c) == SCRUB_NEWLINE) ++pending_newlines;
          }
        comment_closed:
          // The comment counts as one white-space character.
          goto whitespace;
        }
        if (c != END_OF_INPUT) unget();
        if (state == 9 || state == 10) state = 3;
        *to++ = static_cast<char>(ch);
        continue;
      }

      case SCRUB_LINE_COMMENT:
        if (state != 0 && state != 1) {
          if (!is_comment_char[ch]) goto other;
          end_comment_line(get());
          continue;
        } else {
          int c = skip_blanks(get());
          if (c == END_OF_INPUT) {
            asm_warning("end of file in comment; newline inserted");
            *to++ = '\n';
            state = 0;
            continue;
          }
          if (is_digit(c) && state == 0 && ch == '#') {
            // A line marker: "\t.linefile " and the line number.
            unget();
            *to++ = '\t';
            pending_text = LINEFILE_REST;
            old_state = 4;
            state = -1;
            continue;
          }
          end_comment_line(c);
          continue;
        }

      case SCRUB_COMMENT:
        end_comment_line(get());
        continue;

      default:
      other:
        if (cls(ch) == SCRUB_SYMBOL) {
          if (state == 10) {
            // A space between two symbols survives.
            unget();
            *to++ = ' ';
            state = 3;
            continue;
          }
          if (state == 3) state = 9;
          if (to_end - to >= 2 && from != from_end) {
            size_t room = static_cast<size_t>(to_end - to) - 1;
            size_t avail = static_cast<size_t>(from_end - from);
            size_t run = 0;
            while (run < avail && cls(from[run]) <= SCRUB_SYMBOL) ++run;
            if (run > 0) {
              // ch and all of the run but its last character, then the
              // character after the copied part goes through the rest of
              // this rule.
              size_t copy = run < room ? run : room;
              *to++ = static_cast<char>(ch);
              memcpy(to, from, copy - 1);
              to += copy - 1;
              from += copy - 1;
              ch = static_cast<unsigned char>(*from++);
            }
          }
        }
        if (state == 0)
          state = 11;
        else if (state == 1)
          state = 2;
        else if (state == 9 && cls(ch) != SCRUB_SYMBOL)
          state = 3;
        else if (state == 10) {
          if (ch == '\\') {
            // The space first; the backslash is read again in state 3.
            unget();
            *to++ = ' ';
            state = 3;
            continue;
          }
          state = 3;
        }
        *to++ = static_cast<char>(ch);
        continue;
    }
  }

done:
  if (from && from != from_end) {
    unread = from;
    unread_len = static_cast<size_t>(from_end - from);
  } else {
    unread = nullptr;
    unread_len = 0;
  }
  return static_cast<size_t>(to - out);
}

scrub_saved_state *app_save_state() {
  auto *saved = static_cast<scrub_saved_state *>(ostrum_alloc(sizeof(scrub_saved_state)));
  saved->state = state;
  saved->old_state = old_state;
  saved->pending_text = pending_text;
  memcpy(saved->pending_buf, pending_buf, sizeof pending_buf);
  saved->pending_newlines = pending_newlines;
  if (unread) {
    saved->unread_copy = static_cast<char *>(ostrum_alloc(unread_len));
    memcpy(saved->unread_copy, unread, unread_len);
    saved->unread_len = unread_len;
  } else {
    saved->unread_copy = nullptr;
    saved->unread_len = 0;
  }
  state = 0;
  unread = nullptr;
  unread_len = 0;
  pending_newlines = 0;
  return saved;
}

void app_pop(scrub_saved_state *saved) {
  state = saved->state;
  old_state = saved->old_state;
  pending_text = saved->pending_text;
  memcpy(pending_buf, saved->pending_buf, sizeof pending_buf);
  pending_newlines = saved->pending_newlines;
  if (saved->unread_copy) {
    if (saved->unread_len > sizeof input_buf) asm_internal_error("scrub", __LINE__, "app_pop");
    memcpy(input_buf, saved->unread_copy, saved->unread_len);
    unread = input_buf;
    unread_len = saved->unread_len;
    free(saved->unread_copy);
  } else {
    unread = nullptr;
    unread_len = 0;
  }
  free(saved);
}

void scrub_reset() {
  state = 0;
  old_state = 0;
  pending_text = nullptr;
  pending_newlines = 0;
  unread = nullptr;
  unread_len = 0;
  quote_char = 0;
}
