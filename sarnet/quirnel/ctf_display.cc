// The CTF display (--ctf, --ctf-parent): the named section, and the parent
// section when one is named, opened through the CTF library with the object
// file's symbol and string tables and printed part by part.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <elfhelp/ctf_dump_line.h>
#include <libctf/ctf-vexa.h>
#include <sarnet/tool_helpers.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>

#include "quirnel.h"

namespace {

// Reads the chosen section whole, opens it as a CTF archive and walks its dictionaries, printing
// seven parts for each one. One dictionary, from the parent section or else from the archive
// itself, is opened first and handed to the walk as the parent of the others. Failing to read or
// open a section ends the run, while a failure inside a part only marks the exit status.
const char *const part_names[7] = {"Header", "Labels", "Data objects", "Function objects",
                                   "Variables", "Types", "Strings"};

ctf_archive_handle *open_ctf(vexa *handle, const char *name, uint8_t *data, uint64_t size) {
  ctf_section_ref sect{name, data, static_cast<size_t>(size), 1};
  int err = 0;
  ctf_archive_handle *arc = ctf_vexaopen_with_section(handle, &sect, &err);
  if (arc == nullptr) {
    tool_nonfatal("CTF open failure: %s", ctf_error_text(err));
    fatal_library_error(message_name_of(handle));
  }
  return arc;
}

int dump_ctf_member(ctf_file *fp, const char *name, void *arg) {
  // The member named .ctf is printed without a heading and gets no parent; any other is attached
  // to the parent first, so that types it takes from there can be resolved.
  if (std::strcmp(name, ".ctf") != 0) {
    printf("\nCTF archive member: %s:\n", printable_text(name));
    ctf_attach_parent(fp, static_cast<ctf_file *>(arg));
  }
  // The counter is both the index into part_names and the ctf_dump_part value, so the names must
  // stay in the enumeration's order.
  for (int part = 0; part < 7; ++part) {
    printf("\n  %s:\n", part_names[part]);
    ctf_dump_state *state = nullptr;
    while (char *line = ctf_dump_next(fp, &state, static_cast<ctf_dump_part>(part), prefix_ctf_dump_line,
                                      const_cast<char *>("    "))) {
      print_ctf_dump_line(line);
      free(line);
    }
    // A null line ends a part on success and on failure alike; only the error code tells them
    // apart. A failure skips this member's remaining parts, but the 0 returned below lets the walk
    // go on.
    if (int code = ctf_last_error(fp)) {
      tool_nonfatal("Iteration failed: %s, %s", part_names[part], ctf_error_text(code));
      settings.exit_status = 1;
      break;
    }
  }
  return 0;
}

}  // namespace

void dump_ctf_display(vexa *handle) {
  const char *name = settings.ctf_section;
  const char *parent_name = settings.ctf_parent;
  uint64_t size = 0, parent_size = 0;
  uint8_t *data = read_whole_section(handle, name, &size);
  if (data == nullptr) fatal_library_error(message_name_of(handle));
  uint8_t *parent_data = nullptr;
  if (parent_name != nullptr) {
    parent_data = read_whole_section(handle, parent_name, &parent_size);
    if (parent_data == nullptr) fatal_library_error(message_name_of(handle));
  }
  ctf_archive_handle *arc = open_ctf(handle, name, data, size);
  ctf_archive_handle *parent_arc = parent_data ? open_ctf(handle, parent_name, parent_data, parent_size) : nullptr;
  int err = 0;
  // The null name asks for the archive's default dictionary.
  ctf_file *parent = ctf_arc_member_open(parent_arc ? parent_arc : arc, nullptr, &err);
  if (parent == nullptr) {
    tool_nonfatal("CTF open failure: %s", ctf_error_text(err));
    fatal_library_error(message_name_of(handle));
  }
  printf("Contents of CTF section %s:\n", printable_text(name));
  ctf_arc_for_each_dict(arc, dump_ctf_member, parent);
  ctf_file_close(parent);
  ctf_close_archive(arc);
  ctf_close_archive(parent_arc);
  // The archives were opened over these buffers, so the buffers go last.
  free(data);
  free(parent_data);
}
