// Messages of the object tools: every one goes to standard error after standard
// output has been flushed, so a report and its diagnostics interleave in the
// order the user expects when both streams reach the same terminal.
#include <sarnet/tool_helpers.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <vexa/archive/archive.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>

namespace {

const char *program_name = "";

const char *library_error_text() {
  vexa_error_code code = vexa_last_error();
  return code == VEXA_E_NONE ? "cause of error unknown" : vexa_error_text(code);
}

}  // namespace

void tool_set_program_name(const char *name) { program_name = name ? name : ""; }

const char *tool_program_name() { return program_name; }

void tool_report(const char *format, va_list args) {
  // The names and texts a message quotes (operands, members, sections, symbols) are
  // shown, so their bytes never break its line or reach the terminal as commands.
  std::string text = format_shown(format, args);
  fflush(stdout);
  fprintf(stderr, "%s: %s\n", program_name, text.c_str());
}

void tool_nonfatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  tool_report(format, args);
  va_end(args);
}

void tool_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  tool_report(format, args);
  va_end(args);
  ostrum_exit(1);
}

void report_library_error(const char *text) {
  const char *error_text = library_error_text();
  fflush(stdout);
  if (text)
    fprintf(stderr, "%s: %s: %s\n", program_name, shown_file_text(text).c_str(), error_text);
  else
    fprintf(stderr, "%s: %s\n", program_name, error_text);
}

void fatal_library_error(const char *text) {
  report_library_error(text);
  ostrum_exit(1);
}

void report_object_error(const char *file_name, vexa *handle, vexa_section *section,
                         const char *format, ...) {
  const char *error_text = library_error_text();
  fflush(stdout);
  fprintf(stderr, "%s", program_name);
  if (!file_name && handle) file_name = archive_qualified_name(handle);
  if (!file_name) file_name = "";
  // Names come from files (a member's, a section's): shown so that no byte
  // of them drives the terminal.
  if (section)
    fprintf(stderr, ": %s[%s]", shown_file_text(file_name).c_str(), shown_file_text(section->name).c_str());
  else
    fprintf(stderr, ": %s", shown_file_text(file_name).c_str());
  if (format) {
    fputs(": ", stderr);
    va_list args;
    va_start(args, format);
    fputs(format_shown(format, args).c_str(), stderr);
    va_end(args);
  }
  fprintf(stderr, ": %s\n", error_text);
}

void report_archive_member_error(const char *archive_name, vexa *archive) {
  const char *error_text = library_error_text();
  uint64_t position = 0;
  const char *member = nullptr;
  fflush(stdout);
  // A member of a thin archive that is a FIFO or device was never opened:
  // what it is, is the reason.
  if (const char *refused = vexa_archive_refused_member(archive))
    fprintf(stderr, "%s: '%s' is not an ordinary file\n", program_name, shown_file_text(refused).c_str());
  else if (!vexa_archive_unreadable_member(archive, &position, &member))
    fprintf(stderr, "%s: %s: %s\n", program_name, shown_file_text(archive_name).c_str(), error_text);
  else if (member)
    fprintf(stderr, "%s: %s(%s): %s\n", program_name, shown_file_text(archive_name).c_str(),
            shown_file_text(member).c_str(), error_text);
  else
    fprintf(stderr, "%s: %s: member at 0x%" PRIx64 ": %s\n", program_name, shown_file_text(archive_name).c_str(),
            position, error_text);
}

void report_unreadable_member(const char *archive_name, vexa *member) {
  const char *error_text = library_error_text();
  fflush(stdout);
  fprintf(stderr, "%s: %s(%s): %s\n", program_name, shown_file_text(archive_name).c_str(),
          shown_file_text(member->file_name ? member->file_name : "").c_str(), error_text);
}

void fatal_archive_member_error(const char *archive_name, vexa *archive) {
  report_archive_member_error(archive_name, archive);
  ostrum_exit(1);
}

bool check_archive_index(const char *archive_name, vexa *archive, bool only_reading) {
  if (vexa_archive_index_within_file(archive)) return true;
  tool_nonfatal("%s%s: the archive index names a member past the end of the file",
                only_reading ? "warning: " : "", archive_name);
  return false;
}

void print_matching_formats(char **names) {
  fflush(stdout);
  fprintf(stderr, "%s: Matching formats:", program_name);
  for (char **p = names; p && *p; ++p) fprintf(stderr, " %s", shown_file_text(*p).c_str());
  putc('\n', stderr);
}

namespace {

vexa_error_handler_fn handler_before_watch = nullptr;
bool library_error_seen = false;

void watch_library_errors(const char *format, va_list args) {
  if (vexa_message_is_error(format, args)) library_error_seen = true;
  (handler_before_watch ? handler_before_watch : vexa_default_error_handler)(format, args);
}

}  // namespace

void tool_watch_library_errors() {
  library_error_seen = false;
  // Watching twice (an entry run again in one process) must not make the
  // watch its own successor.
  vexa_error_handler_fn previous = vexa_install_error_handler(watch_library_errors);
  if (previous != watch_library_errors) handler_before_watch = previous;
}

bool tool_library_error_seen() { return library_error_seen; }
