// The files a link writes (see zelkdest.h), on the shared output code: how a name is
// written, the temporary beside it and the list of temporaries the exit and the termination
// signals empty are ostrum's. What is the linker's own: the -o output onto a special file is
// built in a temporary and copied in, because its writer reads back what it wrote; the
// identities of the inputs no output may replace; and the linker's messages.
#include "zelk/zelkdest.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

#include "zelk/zelk.h"

namespace {

// The files the link read, by device and inode.
std::vector<std::pair<dev_t, ino_t>> input_identities;

// Frees the names of an output that is done with; its temporary is gone or in place.
void release(zelk_dest *d) {
  std::free(d->target);
  std::free(d->temp);
  d->target = nullptr;
  d->temp = nullptr;
}

void report_write_failure(const char *name, int error) {
  diag_print("%X%P: error writing %s: %s\n", name, ostrum_strerror(error));
}

// A new temporary beside `path`, recorded for removal; its descriptor, or -1 with errno set.
int make_temp(zelk_dest *d, const char *path) {
  int fd = -1;
  d->temp = ostrum_temp_create_beside(path, false, &fd);
  if (!d->temp && errno == EPERM && ostrum_refused_link()) {
    // A link on the way in a shared sticky folder (the scratch folder named by TMPDIR too).
    char *shown = ostrum_shown_name(ostrum_refused_link());
    diag_print("%X%P: '%s': %s\n", shown, OSTRUM_FOREIGN_LINK_TEXT);
    std::free(shown);
    errno = EPERM;
  }
  return d->temp ? fd : -1;
}

}  // namespace

int zelk_dest_open(zelk_dest *d, const char *name, bool read_back) {
  d->name = name;
  d->target = nullptr;
  d->temp = nullptr;
  d->copy_at_end = false;
  ostrum_output_way way = ostrum_output_plan(name, &d->target);
  if (way == OSTRUM_OUTPUT_REFUSED) return -1;
  if (way == OSTRUM_OUTPUT_FOREIGN_LINK) {
    char *shown = ostrum_shown_name(d->target);
    diag_print("%X%P: '%s': %s\n", shown, OSTRUM_FOREIGN_LINK_TEXT);
    std::free(shown);
    errno = EPERM;
    return -1;
  }
  if (way == OSTRUM_OUTPUT_REPLACE) return make_temp(d, d->target);
  if (!read_back) return ostrum_output_open_direct(d->target, false);
  // A special file cannot be read back (nor replaced): the bytes are built in a
  // temporary under $TMPDIR and copied in once the link has succeeded.
  d->copy_at_end = true;
  // The temporary folder's name ends in '/'.
  std::string beside = std::string(ostrum_temp_dir()) + ostrum_basename(d->target);
  int fd = make_temp(d, beside.c_str());
  if (fd < 0) {
    // The output itself is sound: what failed is the scratch file, in the folder the
    // environment names.
    const int error = errno;
    char *shown = ostrum_shown_name(ostrum_temp_dir());
    diag_print("%F%P: Cannot create temporary file in %s: %s\n", shown, ostrum_strerror(error));
    std::free(shown);
  }
  return fd;
}

FILE *zelk_dest_fopen(zelk_dest *d, const char *name) {
  int fd = zelk_dest_open(d, name, false);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f) {
    int e = errno;
    close(fd);
    zelk_dest_discard(d);
    errno = e;
  }
  return f;
}

bool zelk_dest_fclose(zelk_dest *d, FILE *stream) {
  bool failed = std::fflush(stream) != 0 || std::ferror(stream);
  int error = errno;
  if (std::fclose(stream) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) report_write_failure(d->name, error ? error : EIO);
  return !failed;
}

bool zelk_dest_commit(zelk_dest *d, unsigned mode) {
  if (!d->temp) {
    release(d);
    return true;
  }
  bool ok;
  if (d->copy_at_end) {
    ok = ostrum_output_copy_into(d->temp, d->target);
    int e = errno;
    ostrum_temp_remove(d->temp);
    errno = e;
  } else {
    // The mode is the output's own (an executable gets its execute bits even over a file
    // that had none); a failed rename removes the temporary and leaves the old file.
    ok = ostrum_temp_commit_mode(d->temp, d->target, mode) == 0;
  }
  if (!ok) report_write_failure(d->name, errno);
  release(d);
  return ok;
}

void zelk_dest_discard(zelk_dest *d) {
  if (d->temp) ostrum_temp_remove(d->temp);
  release(d);
}

bool zelk_dest_replaces(const zelk_dest *d) { return d->temp && !d->copy_at_end; }

void zelk_note_input_identity(const char *path, int fd) {
  struct stat st;
  if (fd >= 0 ? fstat(fd, &st) != 0 : stat(path, &st) != 0) return;
  if (!S_ISREG(st.st_mode)) return;
  for (const auto &id : input_identities)
    if (id.first == st.st_dev && id.second == st.st_ino) return;
  input_identities.emplace_back(st.st_dev, st.st_ino);
}

bool zelk_dest_is_input(const char *path) {
  // The name itself is what the output replaces: a symbolic link there is
  // replaced, and the input it names stays as it was.
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const auto &id : input_identities)
    if (id.first == st.st_dev && id.second == st.st_ino) return true;
  return false;
}
