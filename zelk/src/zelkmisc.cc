// The linker's message formatter: every message that names files, sections, symbols,
// script positions or addresses goes through vfinfo, which also carries %X (the output
// will not be kept) and %F (the link ends once the message is printed).
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <vexa/dwarf/lookup.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/demangle.h>
#include <vexa/link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "zelk/zelk.h"
#include "zelk/zelklang.h"

zelk_config zelk_conf;
zelk_options zelk_opts;
zelk_run_state zelk_state;
vexa_link_info zelk_link_info;
// Null when no map is wanted; map_print and the map's entry points test it before writing.
FILE *zelk_map_file;
vexa *zelk_output_handle;
// Notes queued by map_print and drained by zelk_print_as_needed.
zelk_as_needed_note *zelk_as_needed_queue;

namespace {

// How a conversion's argument is read from the argument list. ARG_NONE must stay 0: a slot that no
// conversion claimed then holds it, and vfinfo catches the gap. ARG_POS stands for three
// arguments.
enum arg_kind { ARG_NONE = 0, ARG_INT = 1, ARG_LONG = 2, ARG_PTR = 3, ARG_ADDR = 4, ARG_POS = 5 };

// One slot for a conversion's argument. Only the members of its kind are filled; the others stay
// zero.
struct arg_value {
  int i;
  long l;
  void *p;
  uint64_t v;
  vexa *pos_handle;
  vexa_section *pos_section;
  uint64_t pos_offset;
};

// The last "in function" heading printed by %C or %H.
struct last_position {
  vexa *handle = nullptr;
  // Both strings are copies owned by this record and freed by forget_last_position.
  char *file = nullptr;
  char *function = nullptr;
  bool set = false;
};
last_position last_pos;

void forget_last_position() {
  std::free(last_pos.file);
  std::free(last_pos.function);
  last_pos = last_position{};
}

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// Two nulls are the same; a null and a text differ.
bool same_text(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// A name from the command line or a file (an input, a member, a section, a symbol, a
// script) as every message shows it: each control character as ^X, so its bytes never
// break the line or reach the terminal as commands.
void put_shown(FILE *stream, const char *text) {
  char *shown = ostrum_shown_name(text ? text : "");
  std::fputs(shown, stream);
  std::free(shown);
}

void print_hex(FILE *stream, uint64_t v) { std::fprintf(stream, "%" PRIx64, v); }

// A member of an ordinary archive prints as "libx.a(y.o)". A thin archive only refers to separate
// files, so its member prints by its own file name. A null handle stands for something the linker
// made.
void print_handle(FILE *stream, vexa *handle) {
  if (!handle) {
    std::fprintf(stream, "%s generated", ostrum_program_name());
  } else if (handle->container && !handle->container->thin_archive) {
    put_shown(stream, handle->container->file_name);
    std::fputc('(', stream);
    put_shown(stream, handle->file_name);
    std::fputc(')', stream);
  } else {
    put_shown(stream, handle->file_name);
  }
}

void print_section(FILE *stream, vexa_section *section) {
  put_shown(stream, section ? section->name : nullptr);
  // The group lookup is optional for a target, so the chain is tested link by link. A section f in
  // group g prints as "f[g]".
  if (section && section->owner && section->owner->target && section->owner->target->group_signature) {
    const char *group = section->owner->target->group_signature(section->owner, section);
    if (group) {
      std::fputc('[', stream);
      put_shown(stream, group);
      std::fputc(']', stream);
    }
  }
}

void print_symbol_name(FILE *stream, const char *name) {
  if (!name || !*name) {
    std::fputs("no symbol", stream);
    return;
  }
  if (zelk_state.demangle) {
    // Qualifiers and parameter lists.
    char *text = vexa_demangle_symbol(zelk_output_handle, name, 3);
    // A name that does not demangle falls through and prints as it is.
    if (text) {
      put_shown(stream, text);
      std::free(text);
      return;
    }
  }
  put_shown(stream, name);
}

// The library's error as it stood, put back when the scope ends: printing a position reads
// symbols and lines, which must not change what a later %E reports (an input's error too,
// and the system's reason of a failed write, which is read from errno).
class kept_error {
 public:
  kept_error()
      : code_(vexa_last_error()), input_(vexa_input_handle), inner_(vexa_input_error),
        input_reason_(vexa_input_reason), reason_(errno) {}
  ~kept_error() {
    // An error on an input also names the file and the inner error, so it is restored with its own
    // call; the bare code would lose both.
    if (code_ == VEXA_E_ON_INPUT) {
      vexa_set_input_error(input_, inner_);
      vexa_input_reason = input_reason_;
    } else {
      vexa_set_error(code_);
    }
    // Last, so that nothing the restoring calls do to errno can remain.
    errno = reason_;
  }
  // A copy would put the saved error back a second time when its own scope ends.
  kept_error(const kept_error &) = delete;
  kept_error &operator=(const kept_error &) = delete;

 private:
  vexa_error_code code_;
  vexa *input_;
  vexa_error_code inner_;
  int input_reason_;
  int reason_;
};

// Prints an offset in a section as a source position where one can be found. %C and %H put an "in
// function" heading before a run of positions in the same function, %D names the object on the
// line itself, %G gives the function in place of the line, and %H adds the section and offset.
void print_code_position(FILE *stream, char conv, vexa *handle, vexa_section *section, uint64_t offset) {
  kept_error saved;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0, discriminator = 0;
  bool found = false;
  if (handle) {
    // Symbols have to be loaded before the source lookup, which takes them from out_symbols. The
    // %F ends the link if they cannot be read.
    if (!_vexa_generic_load_symbols(handle)) diag_print("%F%P: %pB: could not read symbols: %E\n", handle);
    if (handle->target && handle->target->locate_source_line)
      found = handle->target->locate_source_line(handle, handle->out_symbols, section, offset, &file, &function,
                                                   &line, &discriminator);
  }
  // Without a source position the line reads like "y.o:(.text+0x1c)". The remembered heading is
  // dropped, so the next %C prints its heading again.
  if (!found) {
    print_handle(stream, handle);
    std::fputs(":(", stream);
    print_section(stream, section);
    std::fputs("+0x", stream);
    print_hex(stream, offset);
    std::fputs(")", stream);
    forget_last_position();
    return;
  }
  bool keep = false;
  if ((conv == 'C' || conv == 'H') && function) {
    // The files must be both null or both set before ostrum_path_compare runs, so it is not handed
    // a null path.
    bool same = last_pos.set && last_pos.handle == handle && (last_pos.file != nullptr) == (file != nullptr) &&
                (!file || ostrum_path_compare(last_pos.file, file) == 0) && same_text(last_pos.function, function);
    if (!same) {
      print_handle(stream, handle);
      std::fputs(": in function `", stream);
      print_symbol_name(stream, function);
      std::fputs("':\n", stream);
      char *f = dup_or_null(file);
      char *fn = dup_or_null(function);
      forget_last_position();
      last_pos.handle = handle;
      last_pos.file = f;
      last_pos.function = fn;
      last_pos.set = true;
    }
    // The heading stays remembered only from one %C or %H to the next; a position printed in
    // another way forgets it at the end.
    keep = true;
  } else {
    print_handle(stream, handle);
    std::fputs(":", stream);
  }
  if (file) {
    put_shown(stream, file);
    std::fputc(':', stream);
  }
  bool printed = false;
  if (conv == 'G' && function) {
    print_symbol_name(stream, function);
    printed = true;
  } else if (file && line != 0) {
    std::fprintf(stream, "%u", line);
    if (conv == 'H') std::fputs(":", stream);
    printed = true;
  }
  // Section and offset stand in when neither function nor line was printed, and %H adds them
  // regardless: "f.c:12:(.text+0x1c)".
  if (!printed || conv == 'H') {
    std::fputs("(", stream);
    print_section(stream, section);
    std::fputs("+0x", stream);
    print_hex(stream, offset);
    std::fputs(")", stream);
  }
  if (!keep) forget_last_position();
}

// Kind of the conversion at fmt (just after '%', digits and '$' consumed) and its length.
int conversion_kind(const char *fmt, int *length) {
  *length = 1;
  // Both passes of vfinfo rely on this one classification, so they agree on which conversions take
  // an argument. %X, %F, %P, %E and %% take none.
  switch (*fmt) {
    case 'C': case 'D': case 'G': case 'H': return ARG_POS;
    case 'V': case 'W': case 'v': return ARG_ADDR;
    case 'c': case 'd': case 'u': return ARG_INT;
    case 'l':
      if (fmt[1] == 'd' || fmt[1] == 'u') {
        *length = 2;
        return ARG_LONG;
      }
      return ARG_NONE;
    case 's': return ARG_PTR;
    case 'p':
      // The test for a nonzero character is needed because strchr also finds the terminator: a
      // format ending in "%p" would otherwise get length 2 and be read past its end.
      if (fmt[1] && std::strchr("ABIRST", fmt[1])) *length = 2;
      return ARG_PTR;
    default: return ARG_NONE;
  }
}

}  // namespace

void vfinfo_forget_position() { forget_last_position(); }

// Reads the format twice. Arguments have to be fetched in order and with their right types, while
// "%2$s" may print them in another order, so the first pass learns the kinds, the arguments are
// then read into slots, and the second pass prints.
void vfinfo(FILE *stream, const char *format, va_list ap, bool warning) {
  int kinds[9] = {};
  arg_value args[9] = {};
  int count = 0;
  // First pass: the kind of every consuming conversion.
  for (const char *s = format; *s; ++s) {
    if (*s != '%') continue;
    ++s;
    if (!*s) break;
    // "%0" takes no argument, and the second pass prints it as text.
    if (*s == '0') continue;
    int position = count;
    // Explicit positions count from 1, so "%2$s" uses slot 1. Skipping two characters lands on the
    // conversion letter.
    if (*s >= '1' && *s <= '9' && s[1] == '$') {
      position = *s - '1';
      s += 2;
    }
    int length;
    int kind = conversion_kind(s, &length);
    if (kind != ARG_NONE) {
      // There are nine slots, so a format that needs a tenth argument ends the link here.
      if (position >= 9 || count >= 9) internal_abort("zelk/zelkmisc", __LINE__, "vfinfo");
      kinds[position] = kind;
      ++count;
    }
    if (length == 2) ++s;
    if (!*s) break;
  }
  for (int i = 0; i < count; ++i) {
    switch (kinds[i]) {
      case ARG_INT: args[i].i = va_arg(ap, int); break;
      case ARG_LONG: args[i].l = va_arg(ap, long); break;
      case ARG_PTR: args[i].p = va_arg(ap, void *); break;
      case ARG_ADDR: args[i].v = va_arg(ap, uint64_t); break;
      // A position takes three arguments in a row: handle, section, offset.
      case ARG_POS:
        args[i].pos_handle = va_arg(ap, vexa *);
        args[i].pos_section = va_arg(ap, vexa_section *);
        args[i].pos_offset = va_arg(ap, uint64_t);
        break;
      // Reached when explicit positions leave a gap: a lone "%2$s" fills slot 1, and slot 0 has no
      // kind by which to read it.
      default: internal_abort("zelk/zelkmisc", __LINE__, "vfinfo");
    }
  }
  bool fatal = false;
  // Counts argument-taking conversions just as count did in the first pass, so a conversion finds
  // the slot that was filled for it.
  int running = 0;
  const char *s = format;
  while (*s) {
    const char *run = s;
    while (*s && *s != '%') ++s;
    if (s > run) std::fwrite(run, 1, static_cast<size_t>(s - run), stream);
    if (!*s) break;
    ++s;  // past '%'
    if (!*s) {
      std::fputc('%', stream);
      break;
    }
    if (*s == '0') {
      std::fputs("%0", stream);
      ++s;
      continue;
    }
    int position = running;
    if (*s >= '1' && *s <= '9' && s[1] == '$') {
      position = *s - '1';
      s += 2;
      if (!*s) break;
    }
    int length;
    int kind = conversion_kind(s, &length);
    if (kind != ARG_NONE) ++running;
    // After nine arguments a conversion that takes none, such as %P, still computes position 9.
    // Slot 0 merely keeps the index within the array; such a conversion does not read it.
    arg_value &a = args[position < 9 ? position : 0];
    char c = *s;
    switch (c) {
      case '%': std::fputc('%', stream); break;
      // Takes effect at once, whereas %F is only noted, so that the rest of the message is still
      // printed before the link ends.
      case 'X': zelk_conf.output_ok = 0; break;
      case 'F': fatal = true; break;
      case 'P': std::fputs(ostrum_program_name(), stream); break;
      case 'E': std::fputs(vexa_error_text(vexa_last_error()), stream); break;
      case 's':
        // A text is a name or a word of a message, shown as names are, in messages, in
        // the map and in what --verbose prints: a script itself is dumped by its own
        // writer, never through here.
        put_shown(stream, a.p ? static_cast<const char *>(a.p) : "(null)");
        break;
      case 'c': std::fputc(a.i, stream); break;
      case 'd': std::fprintf(stream, "%d", a.i); break;
      case 'u': std::fprintf(stream, "%u", static_cast<unsigned>(a.i)); break;
      case 'l':
        if (length == 2) {
          if (s[1] == 'd') std::fprintf(stream, "%ld", a.l);
          else std::fprintf(stream, "%lu", static_cast<unsigned long>(a.l));
        } else {
          std::fputs("%l", stream);
        }
        break;
      case 'V': std::fprintf(stream, "%016" PRIx64, a.v); break;
      case 'v': print_hex(stream, a.v); break;
      case 'W': {
        char digits[24];
        int n = std::snprintf(digits, sizeof digits, "%" PRIx64, a.v);
        // Pads to eight digits ahead of the "0x", which right-aligns sizes in 10 columns: 0x1c
        // prints after six spaces.
        for (int i = n; i < 8; ++i) std::fputc(' ', stream);
        std::fprintf(stream, "0x%s", digits);
        break;
      }
      case 'p':
        if (length == 2) {
          char which = s[1];
          switch (which) {
            case 'A': print_section(stream, static_cast<vexa_section *>(a.p)); break;
            case 'B': print_handle(stream, static_cast<vexa *>(a.p)); break;
            case 'I': {
              auto *input = static_cast<zelk_input_file *>(a.p);
              vexa *h = input ? input->handle : nullptr;
              // For an archive member the archive comes first in parentheses, followed by the
              // member's local name; other inputs print their file name.
              if (h && h->container && !h->container->thin_archive) {
                std::fputc('(', stream);
                put_shown(stream, h->container->file_name);
                std::fputc(')', stream);
                put_shown(stream, input->local_name);
              } else {
                put_shown(stream, input ? input->file_name : nullptr);
              }
              break;
            }
            case 'R': {
              auto *reloc = static_cast<vexa_reloc *>(a.p);
              // symbol_ref points to a pointer, and either may be null; the name is then empty.
              const char *sym = reloc->symbol_ref && *reloc->symbol_ref ? (*reloc->symbol_ref)->name : "";
              put_shown(stream, sym);
              std::fputs("+0x", stream);
              // The addend prints as an unsigned number, so -4 appears as 0xfffffffffffffffc.
              print_hex(stream, static_cast<uint64_t>(reloc->addend_value));
              std::fprintf(stream, " (type %s)", reloc->howto_ref && reloc->howto_ref->reloc_name ? reloc->howto_ref->reloc_name : "");
              break;
            }
            case 'S': {
              auto *node = static_cast<zelk_expr_node *>(a.p);
              // A node gives the script position it was parsed at, or nothing if it has no source.
              // A null node stands for the lexer's current position, which suits messages raised
              // during parsing.
              if (node) {
                if (node->source) {
                  put_shown(stream, node->source);
                  std::fprintf(stream, ":%u", static_cast<unsigned>(node->line));
                }
              } else {
                const char *name = lexer_current_file_name();
                if (name) {
                  put_shown(stream, name);
                  std::fprintf(stream, ":%u", static_cast<unsigned>(lexer_line_number));
                }
              }
              break;
            }
            case 'T': print_symbol_name(stream, static_cast<const char *>(a.p)); break;
          }
          // Steps over the second letter; the common step at the end of the loop takes care of the
          // other one.
          ++s;
        } else {
          std::fprintf(stream, "%p", a.p);
          // The letter after a lone 'p' prints as text.
        }
        break;
      case 'C': case 'D': case 'G': case 'H':
        print_code_position(stream, c, a.pos_handle, a.pos_section, a.pos_offset);
        break;
      default:
        std::fputc('%', stream);
        std::fputc(c, stream);
        break;
    }
    if (c == 'l' && length == 2) ++s;
    ++s;
  }
  // diag_print passes true for warning, so under fatal_warnings any message it prints keeps the
  // output from being kept. Map and info text passes false.
  if (warning && zelk_conf.fatal_warnings) zelk_conf.output_ok = 0;
  if (fatal) {
    // Flushed first, so the message is out before the process ends.
    std::fflush(stream);
    ostrum_exit(1);
  }
}

void diag_print(const char *format, ...) {
  // Output already written to stdout is pushed out first, so it appears ahead of the message when
  // both streams go to the same place.
  std::fflush(stdout);
  va_list ap;
  va_start(ap, format);
  vfinfo(stderr, format, ap, true);
  va_end(ap);
  std::fflush(stderr);
}

void info_print(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfinfo(stdout, format, ap, false);
  va_end(ap);
}

void map_print(const char *format, ...) {
  if (!zelk_map_file) return;
  va_list ap;
  va_start(ap, format);
  // "%!" prints nothing. It queues an as-needed note from three arguments, the library name, the
  // handle and the symbol. The pointers are stored as given, so the strings must live until
  // zelk_print_as_needed runs.
  if (std::strcmp(format, "%!") == 0) {
    auto *note = static_cast<zelk_as_needed_note *>(ostrum_alloc(sizeof(zelk_as_needed_note)));
    note->next = nullptr;
    note->soname = va_arg(ap, const char *);
    note->handle = va_arg(ap, vexa *);
    note->symbol = va_arg(ap, const char *);
    // The map printer empties the queue as it prints; an empty queue starts the tail again.
    static zelk_as_needed_note **tail = &zelk_as_needed_queue;
    if (!zelk_as_needed_queue) tail = &zelk_as_needed_queue;
    *tail = note;
    tail = &note->next;
  } else {
    vfinfo(zelk_map_file, format, ap, false);
  }
  va_end(ap);
}

void file_print(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfinfo(stream, format, ap, false);
  va_end(ap);
}

// Unlike map_print, this does not test for a missing map, so callers must already know that
// zelk_map_file is open.
void map_print_space() { std::fputc(' ', zelk_map_file); }
void map_print_newline() { std::fputc('\n', zelk_map_file); }

// Does not return. The first message has no %F, so the second is printed too, and its %F ends the
// link inside vfinfo, before the exit call below is reached.
void internal_abort(const char *file, int line, const char *routine) {
  if (routine)
    diag_print("%P: internal error: aborting at %s:%d in %s\n", file, line, routine);
  else
    diag_print("%P: internal error: aborting at %s:%d\n", file, line);
  diag_print("%F%P: please report this bug\n");
  ostrum_exit(1);
}

void internal_assert_fail(const char *file, int line) {
  diag_print("%F%P: internal error %s %d\n", file, line);
  ostrum_exit(1);
}
