// Source and line interleave for -l and -S: before an instruction, the
// function it belongs to and its file and line whenever these change (with
// the chain of inlined callers for --inlines), and the source lines
// themselves, read from the files the line information names. Source files
// are read whole, once per object, and indexed by line.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <ostrum/files.h>
#include <ostrum/path.h>
#include <vexa/demangle.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/target.h>

#include "quirnel.h"

namespace {

struct source_file_entry {
  std::string name;             // the name it was read under
  std::vector<char> contents;
  std::vector<size_t> line_starts;
  int64_t last_shown = 0;
  int64_t highest_printed = 0;
  bool first_use = true;
};

// Files of the current object by the name the line information gives; a
// null entry remembers a file that could not be read.
std::unordered_map<std::string, std::unique_ptr<source_file_entry>> source_cache;
std::string last_function;
bool have_last_function = false;
int64_t last_line = -1;
uint32_t last_discriminator = 0;

bool is_absolute(const char *name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

std::unique_ptr<source_file_entry> open_source_file(const char *name, struct stat *status) {
  // Regular files only, opened without waiting: a FIFO or device named by
  // debugging information must not stall the listing.
  int fd = ostrum_open_ordinary(name, nullptr);
  if (fd < 0) return nullptr;
  auto entry = std::make_unique<source_file_entry>();
  bool ok = fstat(fd, status) == 0 && S_ISREG(status->st_mode);
  if (ok) {
    entry->contents.resize(static_cast<size_t>(status->st_size));
    size_t done = 0;
    while (ok && done < entry->contents.size()) {
      ssize_t n = read(fd, entry->contents.data() + done, entry->contents.size() - done);
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
  }
  close(fd);
  if (!ok) return nullptr;
  entry->name = name;
  // A line ends at '\n' or '\r'; "\r\n" and "\n\r" are one line end. A last
  // line without a line end is still a line.
  const std::vector<char> &text = entry->contents;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\n' && c != '\r') continue;
    entry->line_starts.push_back(start);
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c) ++i;
    start = i + 1;
  }
  if (start < text.size()) entry->line_starts.push_back(start);
  return entry;
}

void print_source_line(const source_file_entry &entry, int64_t number) {
  if (number < 1 || static_cast<uint64_t>(number) > entry.line_starts.size()) return;
  const char *begin = entry.contents.data() + entry.line_starts[static_cast<size_t>(number - 1)];
  const char *end = entry.contents.data() + entry.contents.size();
  const char *stop = begin;
  while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
  if (stop != begin && settings.source_comment) printf("%s", settings.source_comment);
  // The file's text as it is but for its control characters (a tab stays blank space),
  // shown as ^X, and bytes that form no character, shown as <XX>: a source named by a
  // line table is anyone's text, and must not drive the terminal.
  write_shown_text(stdout, begin, static_cast<size_t>(stop - begin), false);
  putchar('\n');
}

// The name with --prefix in front; --prefix-strip first drops that many
// leading directories (keeping the separator where the cut is made).
std::string prefixed_name(const char *name) {
  const char *tail = name;
  if (settings.prefix_strip > 0) {
    const char *last = nullptr;
    int seen = 0;
    for (const char *p = name + 1; *p; ++p) {
      if (*p != '/' && *p != '\\') continue;
      last = p;
      if (++seen == settings.prefix_strip) break;
    }
    if (last) tail = last;
  }
  return std::string(settings.prefix, static_cast<size_t>(settings.prefix_length)) + tail;
}

vexa_error_handler_fn watched_handler = nullptr;

void watch_dwarf_errors(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char text[32];
  vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (std::strncmp(text, "DWARF error: ", 13) == 0 && vexa_message_is_error(format, args)) settings.exit_status = 1;
  watched_handler(format, args);
}

// Diagnostics of the line lookup pass through unchanged; a DWARF error among
// them makes the exit status 1 while the listing goes on.
struct dwarf_error_watch {
  vexa_error_handler_fn previous;
  dwarf_error_watch() : previous(vexa_install_error_handler(watch_dwarf_errors)) { watched_handler = previous; }
  ~dwarf_error_watch() { vexa_install_error_handler(previous); }
};

}  // namespace

bool locate_source_line_watched(vexa *handle, vexa_section *section, uint64_t offset, const char **file,
                                const char **function, uint32_t *line, uint32_t *discriminator) {
  dwarf_error_watch watch;
  return handle->target->locate_source_line(handle, current_object.symbols, section, offset, file, function, line,
                                            discriminator);
}

void reset_source_lines() {
  source_cache.clear();
  last_function.clear();
  have_last_function = false;
  last_line = -1;
  last_discriminator = 0;
}

void show_source_line(vexa *handle, vexa_section *section, uint64_t offset) {
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0, discriminator = 0;
  if (!locate_source_line_watched(handle, section, offset, &file, &function, &line, &discriminator)) return;
  if (file && !*file) file = nullptr;
  if (function && !*function) function = nullptr;

  std::string rebuilt;
  if (file && settings.prefix && is_absolute(file)) {
    rebuilt = prefixed_name(file);
    file = rebuilt.c_str();
  }

  const bool function_changed = function && (!have_last_function || last_function != function);
  if (settings.line_numbers) {
    if (function_changed) {
      char *demangled = settings.demangle ? vexa_demangle_symbol(handle, function, settings.demangle_flags) : nullptr;
      if (demangled)
        printf("%s:\n", printable_text(demangled));
      else
        printf("%s():\n", printable_text(function));
      free(demangled);
      last_line = -1;
    }
    if ((line > 0 && static_cast<int64_t>(line) != last_line) || discriminator != last_discriminator) {
      const char *shown = file ? printable_text(file) : "???";
      if (discriminator != 0)
        printf("%s:%u (discriminator %u)\n", shown, line, discriminator);
      else
        printf("%s:%u\n", shown, line);
    }
    if (settings.inlines) {
      const char *caller_file = nullptr, *caller = nullptr;
      uint32_t caller_line = 0;
      while (handle->target->locate_inline_caller(handle, &caller_file, &caller, &caller_line)) {
        printf("inlined by %s:%u", printable_text(caller_file), caller_line);
        printf(" (%s)\n", printable_text(caller));
      }
    }
  }

  if (settings.source && file && line > 0) {
    auto found = source_cache.find(file);
    source_file_entry *entry = nullptr;
    if (found == source_cache.end()) {
      struct stat status {};
      std::unique_ptr<source_file_entry> made = open_source_file(file, &status);
      for (int i = 0; !made && i < settings.include_path_count; ++i) {
        std::string joined = std::string(settings.include_paths[i]) + "/" + ostrum_basename(file);
        made = open_source_file(joined.c_str(), &status);
      }
      if (made && static_cast<int64_t>(status.st_mtime) > vexa_file_mtime(handle))
        elf_warn("source file %s is more recent than object file\n", file);
      entry = made.get();
      source_cache.emplace(file, std::move(made));
    } else {
      entry = found->second.get();
    }
    if (entry && static_cast<int64_t>(line) != entry->last_shown) {
      int64_t first;
      if (settings.file_start_context && entry->first_use) {
        first = 1;
      } else {
        first = line <= 4 ? 1 : static_cast<int64_t>(line) - 5;
        if (entry->highest_printed >= first)
          first = entry->highest_printed + 1 < static_cast<int64_t>(line) ? entry->highest_printed + 1 : line;
      }
      for (int64_t n = first; n <= static_cast<int64_t>(line); ++n) print_source_line(*entry, n);
      if (entry->highest_printed < static_cast<int64_t>(line)) entry->highest_printed = line;
      entry->last_shown = line;
    }
    if (entry) entry->first_use = false;
  }

  if (function_changed) {
    last_function = function;
    have_last_function = true;
  }
  if (line > 0 && static_cast<int64_t>(line) != last_line) last_line = line;
  last_discriminator = discriminator;
}
