// The dependency file: make's quoting, and lines continued before an item
// that would reach column 70.

#include "dep.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <ostrum/outputs.h>
#include <ostrum/text.h>

#include "messages.h"

namespace {

std::string dep_file_name;
bool dep_wanted = false;
std::vector<std::string> dep_files;  // oldest first; written newest first
// The names already listed: a source that includes the same files many times (a macro
// that includes) registers each again, and a walk of the list per call would grow as
// the square of the files named.
std::unordered_set<std::string> dep_known;
size_t dep_column = 0;

// An item with make's quoting; spacer is ' ' (before the item), ':' (after
// it) or 0.
void dep_emit_item(FILE *stream, const char *text, int spacer) {
  ostrum_make_place place = spacer == ':' ? OSTRUM_MAKE_TARGET : OSTRUM_MAKE_PREREQUISITE;
  size_t length = ostrum_quote_for_make(nullptr, text, place);
  if (length == 0) return;
  if (dep_column != 0 && dep_column + length >= 70) {
    std::fputs(" \\\n ", stream);
    dep_column = 0;
    if (spacer == ' ') spacer = 0;
  }
  if (spacer == ' ') {
    std::putc(' ', stream);
    ++dep_column;
  }
  ostrum_quote_for_make(stream, text, place);
  dep_column += length;
  if (spacer == ':') {
    std::putc(':', stream);
    ++dep_column;
  }
}

// A name make would read as something else (more rules, a recipe to run) fails the
// run, naming it, and no dependency file is written: a file that make would read wrong
// is worse than none.
bool dep_names_readable(const char *object_name) {
  auto refused = [](const char *name, ostrum_make_place place) {
    if (ostrum_make_can_read(name, place)) return false;
    char *shown = ostrum_shown_name(name);
    asm_error("can't write dependency file `%s': make cannot read the file name `%s'", asm_shown(dep_file_name.c_str()).text, shown);
    std::free(shown);
    return true;
  };
  bool readable = !refused(object_name, OSTRUM_MAKE_TARGET);
  for (const std::string &name : dep_files) readable &= !refused(name.c_str(), OSTRUM_MAKE_PREREQUISITE);
  return readable;
}

}  // namespace

void dep_start(const char *name) {
  dep_wanted = name != nullptr;
  dep_file_name = name != nullptr ? name : "";
}

void dep_register(const char *name) {
  if (!dep_wanted || name == nullptr) return;
  if (!dep_known.insert(name).second) return;
  dep_files.push_back(name);
}

void dep_write_file(const char *object_name, ostrum_output_file *file) {
  if (!dep_wanted) return;
  if (!dep_names_readable(object_name)) return;
  // Through a temporary beside the file: a run that fails to write it leaves
  // the old file as it was, and says so in an error that fails the run.
  if (!ostrum_output_open(file, dep_file_name.c_str())) {
    asm_error("can't open `%s' for writing: %s", asm_shown(dep_file_name.c_str()).text, ostrum_output_error(errno));
    return;
  }
  FILE *stream = file->stream;
  dep_column = 0;
  dep_emit_item(stream, object_name, ':');
  for (auto it = dep_files.rbegin(); it != dep_files.rend(); ++it)
    dep_emit_item(stream, it->c_str(), ' ');
  // A last name that make would read otherwise at the line's end (a blank
  // dropped, a backslash kept doubled) is not the last word of the line.
  if (!dep_files.empty() && ostrum_make_needs_end_mark(dep_files.front().c_str())) std::fputs(OSTRUM_MAKE_END_MARK, stream);
  std::putc('\n', stream);
  if (!ostrum_output_finish(file))
    asm_error("can't write `%s': %s", asm_shown(dep_file_name.c_str()).text, std::strerror(errno));
}

void dep_reset() {
  dep_wanted = false;
  dep_file_name.clear();
  dep_files.clear();
  dep_known.clear();
  dep_column = 0;
}
