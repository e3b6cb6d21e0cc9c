// Moving a finished temporary file over its destination, and restoring saved
// file times. How a name is written is decided once, in the utility library.
#include <sarnet/file_replace.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <ostrum/outputs.h>
#include <elfhelp/shown_text.h>
#include <ostrum/text.h>
#include <sarnet/tool_helpers.h>
#include <vexa/io.h>

char *replace_target_path(const char *target) {
  char *landing = nullptr;
  ostrum_output_plan_through_links(target, &landing);
  return landing;
}

namespace {
bool refuse_link(const char *target, bool in_place) {
  char *landing = nullptr;
  ostrum_output_way way =
      in_place ? ostrum_output_plan_through_links(target, &landing) : ostrum_output_plan(target, &landing);
  bool foreign = way == OSTRUM_OUTPUT_FOREIGN_LINK;
  if (foreign) report_foreign_link(landing);
  free(landing);
  return foreign;
}
}  // namespace

void report_foreign_link(const char *link) {
  tool_nonfatal("'%s': %s", shown_file_text(link).c_str(), OSTRUM_FOREIGN_LINK_TEXT);
}

bool refuse_foreign_output_link(const char *target) { return refuse_link(target, true); }

bool refuse_foreign_new_output_link(const char *target) { return refuse_link(target, false); }

char *new_output_path(const char *target) {
  char *landing = nullptr;
  ostrum_output_plan(target, &landing);
  return landing;
}

bool apply_file_times(const char *path, const struct stat *record) {
  struct timespec times[2];
  times[0] = record->st_atim;
  times[1] = record->st_mtim;
  // A temporary of this run takes its times through the descriptor it was
  // made with; only a file written as it is (a device) is reached by name.
  bool set = ostrum_temp_descriptor(path) >= 0 ? ostrum_temp_set_times(path, times)
                                               : utimensat(AT_FDCWD, path, times, 0) == 0;
  if (!set) {
    tool_nonfatal("%s: cannot set time: %s", path, ostrum_strerror(errno));
    return false;
  }
  return true;
}

namespace {

int rename_over(const char *source, const char *target, bool in_place) {
  char *destination = nullptr;
  // A new output replaces a link at its name; an edit follows it as the rule for links allows.
  // The plan holds a descriptor or two while it walks the name: out of them, a file the
  // open-file cache holds is let go and the plan made again.
  ostrum_output_way way;
  for (;;) {
    way = in_place ? ostrum_output_plan_through_links(target, &destination) : ostrum_output_plan(target, &destination);
    if (way != OSTRUM_OUTPUT_REFUSED || (errno != EMFILE && errno != ENFILE) || !vexa_cache_room_after_failed_open())
      break;
    free(destination);
    destination = nullptr;
  }
  int result = -1;
  if (way == OSTRUM_OUTPUT_DIRECT && !in_place) {
    // A new output onto a device or FIFO (the user's or root's link to one):
    // written into, the temporary's bytes copied in through its descriptor.
    result = ostrum_output_copy_into(source, destination) ? 0 : -1;
    int error = errno;
    ostrum_temp_remove(source);
    errno = error;
  } else if (way == OSTRUM_OUTPUT_REPLACE) {
    result = in_place ? ostrum_temp_commit_in_place(source, destination) : ostrum_temp_commit(source, destination);
  } else {
    // Renaming would replace a directory, a device or a FIFO itself, or go
    // through another user's link; the callers write those directly or
    // refuse them first and never come here with one.
    if (way == OSTRUM_OUTPUT_DIRECT || way == OSTRUM_OUTPUT_FOREIGN_LINK) errno = EEXIST;
    int error = errno;
    ostrum_temp_remove(source);
    errno = error;
  }
  if (result != 0)
    tool_nonfatal("unable to rename '%s'; reason: %s", target, ostrum_strerror(errno));
  free(destination);
  return result;
}

}  // namespace

int rename_over_target(const char *source, const char *target, bool keep_dates) {
  (void)keep_dates;
  return rename_over(source, target, false);
}

int rename_over_checked_target(const char *source, const char *target, const char *landing) {
  int result = ostrum_temp_commit_in_place(source, landing);
  if (result != 0) tool_nonfatal("unable to rename '%s'; reason: %s", target, ostrum_strerror(errno));
  return result;
}

int rename_over_edited_target(const char *source, const char *target, bool keep_dates) {
  (void)keep_dates;
  return rename_over(source, target, true);
}
