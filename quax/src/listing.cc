// The assembler listing. While the source is read each statement gets a
// record and every fragment started meanwhile points at it; once the object
// is laid out the records are walked again, the source lines taken again from
// the bytes the reading kept of each file, and each line printed beside the
// address and bytes it made.
#include "listing.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <ostrum/chars.h>
#include <ostrum/files.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>

#include "as.h"
#include "frags.h"
#include "input-file.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"

unsigned listing_flags = 0;
std::string listing_path;
int listing_lhs_width = 1;
int listing_lhs_width2 = 1;
int listing_rhs_width = 100;
int listing_cont_lines = 4;

namespace {

struct listing_source_record {
  listing_source_record *next;
  std::string name;
  long position;
  uint32_t line;
  uint32_t at_end;
};

struct listing_line_record {
  asm_frag *frag;
  uint32_t line;
  listing_source_record *file;
  std::unique_ptr<std::string> text;
  listing_line_record *next;
  std::vector<std::string> messages;
  uint32_t command;
  std::string argument;
  uint32_t debugging;
  listing_source_record *hll_file;
  uint32_t hll_line;
};

// Recently shown high-level lines, reused round robin, so that a line shown
// again need not be fetched from its file again.
struct listing_cached_line {
  listing_source_record *file = nullptr;
  uint32_t line = 0;
  std::string text;
};

constexpr size_t kCachedLineLimit = 99;

constexpr uint64_t kNoAddress = ~uint64_t{0};

// Every record and file record lives until the next reset; the lists link them.
std::vector<std::unique_ptr<listing_line_record>> all_records;
std::vector<std::unique_ptr<listing_source_record>> all_files;
listing_line_record *head = nullptr;
listing_line_record *tail = nullptr;
listing_source_record *file_list = nullptr;
std::string last_name;
unsigned last_line = ~0u;
std::string input_name;

unsigned page_height = 60;
unsigned page_width = 200;

FILE *out = nullptr;
FILE *open_source = nullptr;
listing_source_record *open_record = nullptr;
int page = 0;
unsigned on_page = 0;
int eject = 0;
// A source line, a name or a file name as the listing shows it: its own tabs stay, its
// other control characters are shown as ^X (and bytes that form no character as <XX>),
// as every message shows them, so a listing printed to a terminal cannot drive it.
static std::string listed(const char *text) {
  std::string out;
  if (text != nullptr) asm_append_shown_text(out, text, std::strlen(text));
  return out;
}

std::string title;
std::string subtitle;
bool in_debug_block = false;
listing_cached_line cached_lines[3];
unsigned next_cached_line = 0;
listing_source_record *current_hll_file = nullptr;

listing_source_record *listing_file_record(const char *name) {
  for (listing_source_record *r = file_list; r; r = r->next)
    if (ostrum_path_compare(r->name.c_str(), name) == 0) return r;
  auto fresh = std::make_unique<listing_source_record>();
  fresh->next = file_list;
  fresh->name = name;
  fresh->position = 0;
  fresh->line = 0;
  fresh->at_end = 0;
  file_list = fresh.get();
  all_files.push_back(std::move(fresh));
  return file_list;
}

bool debug_section_now() {
  const char *name = current_section ? current_section->name : nullptr;
  return name && (std::strncmp(name, ".debug", 6) == 0 || std::strcmp(name, ".line") == 0);
}

// A fresh fragment so that bytes made from here on belong to the new record.
void restart_frag() {
  frag_make_plain(current_frag);
  frag_new(0);
}

void listing_new_page(listing_line_record *record) {
  ++page;
  listing_line_record *r = record;
  bool have_title = false;
  bool have_subtitle = false;
  for (int n = 0; r && n < 10; ++n, r = r->next) {
    if (r->command == LINE_CMD_SUBTITLE && !have_subtitle) {
      subtitle = r->argument;
      have_subtitle = true;
    } else if (r->command == LINE_CMD_TITLE && !have_title) {
      title = r->argument;
      have_title = true;
    }
  }
  if (page > 1) std::fputc('\f', out);
  std::fprintf(out, "%s %s \t\t\tpage %d\n", "QUAX LISTING", listed(input_name.c_str()).c_str(), page);
  std::fprintf(out, "%s\n", listed(title.c_str()).c_str());
  std::fprintf(out, "%s\n", listed(subtitle.c_str()).c_str());
  on_page = 3;
  eject = 0;
}

__attribute__((format(printf, 2, 3))) void listing_emit(listing_line_record *record, const char *format,
                                                         ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  ++on_page;
  if (page_height != 0 && (eject || on_page >= page_height)) listing_new_page(record);
}

// Reads the next line of a source file into text; sets the end flag at the
// end of the file.
// Makes the record's file the one open for reading, positioned where its
// reading stopped; one file is open at a time. False, with the end flag set,
// when it cannot be opened.
bool open_source_of(listing_source_record *record) {
  if (record == open_record) return true;
  if (open_source) {
    open_record->position = std::ftell(open_source);
    std::fclose(open_source);
    open_source = nullptr;
  }
  open_record = record;
  // A source this run read is listed from the bytes it read, never opened
  // again; any other file the listing shows (a high-level source, a file a
  // line marker names) only when it is an ordinary file, so a FIFO never
  // holds the run and a device is never read.
  if (const std::string *copy = input_file_copy(record->name.c_str()))
    open_source = copy->empty() ? nullptr : fmemopen(const_cast<char *>(copy->data()), copy->size(), "rb");
  else
    open_source = ostrum_fopen_ordinary(record->name.c_str(), nullptr);
  if (!open_source) {
    record->at_end = 1;
    open_record = nullptr;
    return false;
  }
  if (record->position != 0) std::fseek(open_source, record->position, SEEK_SET);
  return true;
}

void listing_read_source_line(listing_source_record *record, std::string &text, size_t size) {
  text.clear();
  if (!open_source_of(record)) return;
  int c = std::fgetc(open_source);
  while (c != EOF && c != '\n' && c != '\r') {
    if (text.size() + 1 < size) text.push_back(static_cast<char>(c));
    c = std::fgetc(open_source);
  }
  if (c == '\n' || c == '\r') {
    int other = c == '\n' ? '\r' : '\n';
    int d = std::fgetc(open_source);
    if (d != other && d != EOF) std::ungetc(d, open_source);
  }
  if (c == EOF) {
    record->at_end = 1;
    if (size > text.size() + 2) text += "...";
  }
  ++record->line;
}

// The bytes a record's fragments hold, as hex, and the address of the first.
uint64_t listing_hex_of_line(listing_line_record *record, std::string &hex, size_t room) {
  hex.clear();
  uint64_t address = kNoAddress;
  asm_frag *frag = record->frag;
  while (frag && frag->listing_line != record) frag = frag->next;
  auto put = [&](unsigned char byte) {
    if (hex.size() + 4 >= room) return;
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  };
  for (; frag && frag->listing_line == record; frag = frag->next) {
    for (int64_t i = 0; i < frag->fixed_size; ++i) {
      if (address == kNoAddress) address = frag->frag_address + static_cast<uint64_t>(i);
      put(static_cast<unsigned char>(frag->literal[i]));
    }
    if (frag->kind == FRAG_FILL && frag->var_size > 0) {
      int64_t count = frag->var_offset * frag->var_size;
      for (int64_t i = 0; i < count && hex.size() + 4 < room; ++i) {
        if (address == kNoAddress) address = frag->frag_address + static_cast<uint64_t>(frag->fixed_size);
        put(static_cast<unsigned char>(frag->literal[frag->fixed_size + i % frag->var_size]));
      }
    }
  }
  return address;
}

void listing_print_line(listing_line_record *record, unsigned line, const char *text, uint64_t address,
                        const std::string &hex) {
  if ((eject || on_page >= page_height) && page_height != 0) listing_new_page(record);
  int width = listing_lhs_width * 9;
  if (address == kNoAddress) {
    std::fprintf(out, "% 4d     ", static_cast<int>(line));
    std::fprintf(out, "%*s", width, "");
    listing_emit(record, "\t%s\n", listed(text).c_str());
    return;
  }
  if (asm_error_count() > 0)
    std::fprintf(out, "% 4d ???? ", static_cast<int>(line));
  else
    std::fprintf(out, "% 4d %04x ", static_cast<int>(line), static_cast<unsigned>(address));
  size_t at = 0;
  int column = 0;
  int bytes = 0;
  while (at + 1 < hex.size() + 1 && at < hex.size() && column < width) {
    std::fprintf(out, "%c%c", hex[at], hex[at + 1]);
    at += 2;
    column += 2;
    if (++bytes % 4 == 0) {
      std::fputc(' ', out);
      ++column;
    }
  }
  for (; column < width; ++column) std::fputc(' ', out);
  listing_emit(record, "\t%s\n", listed(text).c_str());
  for (const std::string &message : record->messages) listing_emit(record, "****  %s\n", message.c_str());
  for (int lines = 0; lines < listing_cont_lines && at < hex.size(); ++lines) {
    std::fprintf(out, "% 4d      ", static_cast<int>(line));
    column = 0;
    while (at < hex.size() && column < listing_lhs_width2 * 9 - 1) {
      std::fprintf(out, "%c%c", hex[at], hex[at + 1]);
      at += 2;
      column += 2;
      if (++bytes % 4 == 0) {
        std::fputc(' ', out);
        ++column;
      }
    }
    listing_emit(record, "\n");
  }
}

bool listing_is_debug_directive(listing_line_record *record, const char *text) {
  bool previous = in_debug_block;
  in_debug_block = false;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text != '.') {
    if (*text == 0 && previous && record->next && record->next->debugging) {
      in_debug_block = true;
      return true;
    }
    return false;
  }
  ++text;
  static const char *const names[] = {"def", "val", "scl", "line", "endef", "ln",
                                      "type", "size", "dim", "tag", "stabs", "stabn"};
  for (const char *name : names)
    if (std::strncmp(text, name, std::strlen(name)) == 0) return true;
  return false;
}

bool hidden(listing_line_record *record, const char *text) {
  if (!(listing_flags & LIST_OPT_NO_DEBUG)) return false;
  if (record->debugging) {
    in_debug_block = true;
    return true;
  }
  return listing_is_debug_directive(record, text);
}

// The text of an earlier line of a file, read again without disturbing the
// file's reading position. The reading position is just past the end of the
// file's last line read, so the wanted line starts after the line end that
// lies (last line - wanted + 1) line ends before it: the file is read
// backwards from there in chunks of chunk bytes, never from its start, so a
// line just passed costs what lies between it and the position. A line end
// is "\n", "\r", "\r\n" or "\n\r", as for the forward reader.
void refetch_line(listing_source_record *file, uint32_t wanted, std::string &text, size_t chunk) {
  if (!open_source_of(file)) {
    text.clear();
    return;
  }
  const long here = std::ftell(open_source);
  auto fail = [&] {
    asm_warning("unable to rebuffer file: %s\n", asm_shown(file->name.c_str()).text);
    if (here >= 0) std::fseek(open_source, here, SEEK_SET);
  };
  if (here < 0 || wanted == 0 || wanted > file->line) {
    fail();
    return;
  }
  const uint32_t ends_to_pass = file->line - wanted + 1;
  uint32_t passed = 0;
  int open_end = 0;  // the line-end character just passed, while a partner may precede it
  long start = -1;
  std::vector<char> block(chunk);
  for (long pos = here; pos > 0 && start < 0;) {
    const long from = pos > static_cast<long>(chunk) ? pos - static_cast<long>(chunk) : 0;
    const size_t want = static_cast<size_t>(pos - from);
    if (std::fseek(open_source, from, SEEK_SET) != 0 ||
        std::fread(block.data(), 1, want, open_source) != want) {
      fail();
      return;
    }
    for (size_t i = want; i-- > 0;) {
      const char c = block[i];
      if (c != '\n' && c != '\r') {
        open_end = 0;
        continue;
      }
      if (open_end != 0 && c != open_end) {
        open_end = 0;  // the first half of a two-character line end
        continue;
      }
      if (passed == ends_to_pass) {
        start = from + static_cast<long>(i) + 1;  // the end of the line before the wanted one
        break;
      }
      ++passed;
      open_end = c;
    }
    pos = from;
  }
  if (start < 0) {
    // The file's start: the wanted line is its first, unless the file no
    // longer holds the lines read from it.
    if (passed != ends_to_pass) {
      fail();
      return;
    }
    start = 0;
  }
  std::string found;
  if (std::fseek(open_source, start, SEEK_SET) != 0) {
    fail();
    return;
  }
  for (int c; found.size() < kCachedLineLimit && (c = std::fgetc(open_source)) != EOF && c != '\n' &&
              c != '\r';)
    found.push_back(static_cast<char>(c));
  std::fseek(open_source, here, SEEK_SET);
  text = found;
}

void emit_hll_line(listing_line_record *record, const listing_cached_line &entry) {
  listing_emit(record, "%4u:%-13s **** %s\n", entry.line, listed(entry.file->name.c_str()).c_str(),
               listed(entry.text.c_str()).c_str());
}

// The high-level source lines that produced a record's statement.
void print_hll_source(listing_line_record *record, listing_source_record *file, uint32_t line,
                      size_t width) {
  if (file->at_end) return;
  size_t size = std::min(width, kCachedLineLimit + 1);
  if (line < file->line) {
    for (const listing_cached_line &entry : cached_lines) {
      if (entry.file == file && entry.line == line) {
        emit_hll_line(record, entry);
        return;
      }
    }
    listing_cached_line &entry = cached_lines[next_cached_line];
    next_cached_line = (next_cached_line + 1) % 3;
    entry.file = file;
    entry.line = line;
    if (width > 1) refetch_line(file, line, entry.text, width - 1);
    emit_hll_line(record, entry);
    return;
  }
  bool first = true;
  unsigned slot = next_cached_line;
  while (file->line < line && !file->at_end) {
    listing_cached_line &entry = cached_lines[slot];
    listing_read_source_line(file, entry.text, size);
    entry.file = file;
    entry.line = file->line;
    emit_hll_line(record, entry);
    if (first) {
      // Only the group's first line moves the round robin on, so its first
      // and last lines stay cached.
      next_cached_line = (next_cached_line + 1) % 3;
      slot = next_cached_line;
      first = false;
    }
  }
}

void list_lines() {
  size_t width_limit = static_cast<size_t>(listing_rhs_width);
  size_t room = static_cast<size_t>(listing_lhs_width2 * listing_cont_lines + listing_lhs_width) * 9 + 20;
  std::string hex;
  std::string text;
  eject = 1;
  int shown = 1;
  for (listing_line_record *r = head ? head->next : nullptr; r; r = r->next) {
    size_t width = std::min(static_cast<size_t>(page_width), width_limit);
    uint32_t target = r->line;
    switch (r->command) {
      case LINE_CMD_SUBTITLE: subtitle = r->argument; break;
      case LINE_CMD_TITLE: title = r->argument; break;
      case LINE_CMD_NONE:
      case LINE_CMD_EJECT: break;
      case LINE_CMD_LIST: --target; break;
      case LINE_CMD_NOLIST: --shown; break;
      case LINE_CMD_NOLIST_NEXT:
        if (shown == 0) --target;
        break;
      default: asm_internal_error("quax/listing", __LINE__, "list_lines");
    }
    if (shown <= 0) {
      while (r->file->line < target && !r->file->at_end) listing_read_source_line(r->file, text, width);
    }
    if (r->command == LINE_CMD_LIST || (r->command == LINE_CMD_NOLIST_NEXT && shown == 0)) {
      ++target;
      ++shown;
    }
    if (shown > 0) {
      if (r->hll_file) current_hll_file = r->hll_file;
      if (current_hll_file && r->hll_line != 0 && (listing_flags & LIST_OPT_HLL))
        print_hll_source(r, current_hll_file, r->hll_line, width);
      if (r->text) {
        if (!hidden(r, r->text->c_str())) {
          uint64_t address = listing_hex_of_line(r, hex, room);
          listing_print_line(r, r->file->line ? r->file->line : r->line, r->text->c_str(), address, hex);
        }
        r->text.reset();
      } else {
        while (r->file->line < target && !r->file->at_end) {
          listing_read_source_line(r->file, text, width);
          uint64_t address = kNoAddress;
          hex.clear();
          if (r->file->line >= target) address = listing_hex_of_line(r, hex, room);
          if (!hidden(r, text.c_str())) listing_print_line(r, r->file->line, text.c_str(), address, hex);
        }
      }
    }
    if (r->command == LINE_CMD_EJECT) eject = 1;
    if (r->command == LINE_CMD_NOLIST_NEXT && shown == 1) shown = 0;
  }
}

void list_symbols() {
  eject = 1;
  if (page_height != 0) listing_new_page(nullptr);
  bool any = false;
  for (asm_symbol *s = symbol_chain_first; s; s = symbol_next(s)) {
    asm_section *section = S_GET_SEGMENT(s);
    const char *name = S_GET_NAME(s);
    if (!section || section == undefined_section || section == expr_section || section == reg_section) continue;
    if (symbol_section_p(s) || !name || !*name) continue;
    if (!any) listing_emit(nullptr, "DEFINED SYMBOLS\n");
    any = true;
    char value[24];
    std::snprintf(value, sizeof value, "%016llx", static_cast<unsigned long long>(S_GET_VALUE(s)));
    asm_frag *frag = symbol_get_frag(s);
    auto *record = frag ? static_cast<listing_line_record *>(frag->listing_line) : nullptr;
    if (record)
      listing_emit(nullptr, "%20s:%-5d  %s:%s %s\n", listed(record->file->name.c_str()).c_str(),
                   static_cast<int>(record->line), listed(section->name).c_str(), value, listed(name).c_str());
    else
      listing_emit(nullptr, "%33s:%s %s\n", listed(section->name).c_str(), value, listed(name).c_str());
  }
  if (!any) listing_emit(nullptr, "NO DEFINED SYMBOLS\n");
  listing_emit(nullptr, "\n");
  any = false;
  for (asm_symbol *s = symbol_chain_first; s; s = symbol_next(s)) {
    const char *name = S_GET_NAME(s);
    if (S_GET_SEGMENT(s) != undefined_section || !name || !*name) continue;
    if (!any) listing_emit(nullptr, "UNDEFINED SYMBOLS\n");
    any = true;
    listing_emit(nullptr, "%s\n", listed(name).c_str());
  }
  if (!any) listing_emit(nullptr, "NO UNDEFINED SYMBOLS\n");
}

}  // namespace

void *listing_current_record() { return listing_flags ? tail : nullptr; }

void listing_start_line(const char *text) {
  if (listing_flags == 0 || current_section == absolute_section) return;
  if ((listing_flags & LIST_OPT_NO_DEBUG) && tail && !tail->debugging && debug_section_now()) tail->debugging = 1;
  unsigned line = 0;
  const char *name =
      (listing_flags & LIST_OPT_HLL) ? physical_position(&line) : source_position(&line);
  if (!name) return;
  if (!text && line == last_line && ostrum_path_compare(name, last_name.c_str()) == 0) return;
  last_line = line;
  last_name = name;
  std::unique_ptr<std::string> copy;
  if (text) {
    copy = std::make_unique<std::string>(text);
  } else if (std::strcmp(name, "{standard input}") == 0 && read_cursor && read_cursor < read_limit) {
    // Standard input cannot be re-read at the end: keep the statement now.
    copy = std::make_unique<std::string>();
    bool quoted = false;
    for (const char *p = read_cursor; p < read_limit; ++p) {
      char c = *p;
      if (c == '\\' && p + 1 < read_limit) {
        copy->push_back(c);
        copy->push_back(*++p);
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == '\n' || c == 0)) break;
      if (static_cast<unsigned char>(c) >= ' ') copy->push_back(c);
    }
  }
  restart_frag();
  auto record = std::make_unique<listing_line_record>();
  listing_line_record *r = record.get();
  all_records.push_back(std::move(record));
  if (tail)
    tail->next = r;
  else
    head = r;
  tail = r;
  r->frag = current_frag;
  r->line = line;
  r->file = listing_file_record(name);
  r->text = std::move(copy);
  r->next = nullptr;
  r->command = LINE_CMD_NONE;
  r->debugging = 0;
  r->hll_file = nullptr;
  r->hll_line = 0;
  current_frag->listing_line = r;
  restart_frag();
  if ((listing_flags & LIST_OPT_NO_DEBUG) && debug_section_now()) r->debugging = 1;
}

void listing_note_warning(const char *text) {
  if (tail) tail->messages.push_back(std::string("Warning: ") + text);
}

void listing_note_error(const char *text) {
  if (tail) tail->messages.push_back(std::string("Error: ") + text);
}

void listing_note_hll_line(unsigned line) {
  // The absolute section has no fragments to close, and its statements make
  // no records either.
  if (listing_flags == 0 || !tail || current_section == absolute_section) return;
  restart_frag();
  tail->hll_line = line;
  restart_frag();
}

void listing_note_hll_file(const char *name) {
  if (listing_flags == 0 || !tail || !name || current_section == absolute_section) return;
  tail->hll_file = listing_file_record(name);
}

void listing_set_input_name(const char *name) { input_name = name ? name : ""; }

void listing_list(int on) {
  if (listing_flags == 0 || !tail) return;
  switch (on) {
    case 0:
      tail->command = tail->command == LINE_CMD_LIST ? LINE_CMD_NONE : LINE_CMD_NOLIST;
      break;
    case 1:
      tail->command = (tail->command == LINE_CMD_NOLIST || tail->command == LINE_CMD_NOLIST_NEXT)
                          ? LINE_CMD_NONE
                          : LINE_CMD_LIST;
      break;
    case 2: tail->command = LINE_CMD_NOLIST_NEXT; break;
    default: asm_internal_error("quax/listing", __LINE__, "listing_list");
  }
}

void listing_page_break(int) {
  if (listing_flags && tail) tail->command = LINE_CMD_EJECT;
}

void listing_page_size(int width_only) {
  if (width_only) {
    page_width = static_cast<unsigned>(read_absolute_value());
    expect_statement_end();
    return;
  }
  page_height = static_cast<unsigned>(read_absolute_value());
  if (page_height > 1000) {
    page_height = 0;
    asm_warning("strange paper height, set to no form");
  }
  if (read_cursor && *read_cursor == ',') {
    ++read_cursor;
    page_width = static_cast<unsigned>(read_absolute_value());
  }
  expect_statement_end();
}

void listing_no_paging(int) { page_height = 0; }

void listing_set_title(int depth) {
  if (*read_cursor == ' ') ++read_cursor;
  bool quoted = false;
  if (*read_cursor == '"') {
    quoted = true;
    ++read_cursor;
  }
  const char *start = read_cursor;
  while (read_cursor < read_limit) {
    char c = *read_cursor;
    if (quoted ? c == '"' : (c == '\n' || c == ';' || c == 0)) break;
    if (c == '\n') {
      asm_error("new line in title");
      expect_statement_end();
      return;
    }
    ++read_cursor;
  }
  if (listing_flags && tail) {
    tail->argument.assign(start, static_cast<size_t>(read_cursor - start));
    tail->command = depth == 1 ? LINE_CMD_SUBTITLE : LINE_CMD_TITLE;
  }
  if (quoted && *read_cursor == '"') ++read_cursor;
  expect_statement_end();
}

void listing_listing(const char *name, char **argv, const char *output_name, ostrum_output_file *file) {
  if (listing_flags == 0) return;
  title.clear();
  subtitle.clear();
  out = stdout;
  // A listing file is written through a temporary beside it: a listing that
  // cannot be written whole leaves the old file as it was and fails the run.
  if (name && *name) {
    if (!ostrum_output_open(file, name))
      asm_error("can't open %s: %s", asm_shown(name).text, ostrum_output_error(errno));
    else
      out = file->stream;
  }
  if (listing_flags & LIST_OPT_NO_FORMS) page_height = 0;
  page = 0;
  on_page = 0;
  if (listing_flags & LIST_OPT_GENERAL) {
    eject = 1;
    if (page_height != 0) listing_new_page(head);
    std::fprintf(out, " Tolmer assembler version %s (%s)\n\t using VEXA version %s.", "2.35",
                 "riscv-morvane-elf", "(tarvo-v1.0.11) 2.35");
    std::fprintf(out, "\n options passed\t: ");
    size_t column = 19;
    for (int i = 1; argv && argv[i]; ++i) {
      const char *arg = argv[i];
      if (std::strcmp(arg, "-o") == 0) {
        if (argv[i + 1]) ++i;
        continue;
      }
      if (arg[0] != '-' || std::strcmp(arg, "-v") == 0) continue;
      // The options, the input and the output are the command line's text, shown as the
      // listing's source lines are; the width counts what is shown.
      const std::string shown = listed(arg);
      column += shown.size();
      if (column < page_width) {
        std::fprintf(out, "%s ", shown.c_str());
      } else {
        std::fprintf(out, "\n\t%s ", shown.c_str());
        column = shown.size();
      }
    }
    std::fprintf(out, "\n input file    \t: %s", listed(input_name.c_str()).c_str());
    // The name the object goes to is the parser's (the last -o, in either
    // form), not one found again among the arguments.
    std::fprintf(out, "\n output file   \t: %s", listed(output_name != nullptr ? output_name : "a.out").c_str());
    std::fprintf(out, "\n target        \t: %s", "riscv-morvane-elf");
    char stamp[30];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000%z", std::localtime(&now));
    std::fprintf(out, "\n time stamp    \t: %s\n\n", stamp);
  }
  if (listing_flags & LIST_OPT_ASSEMBLY) list_lines();
  if (listing_flags & LIST_OPT_SYMBOLS) list_symbols();
  if (out == stdout) std::fflush(out);
  if (file->stream && !ostrum_output_finish(file))
    asm_error("can't write %s: %s", asm_shown(name).text, std::strerror(errno));
  out = nullptr;
  if (open_source) std::fclose(open_source);
  open_source = nullptr;
  open_record = nullptr;
}

void listing_reset() {
  all_records.clear();
  all_files.clear();
  head = tail = nullptr;
  file_list = nullptr;
  last_name.clear();
  last_line = ~0u;
  input_name.clear();
  page_height = 60;
  page_width = 200;
  in_debug_block = false;
  for (listing_cached_line &entry : cached_lines) entry = listing_cached_line{};
  next_cached_line = 0;
  current_hll_file = nullptr;
}
