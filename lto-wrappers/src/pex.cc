// The process executor's pipeline bookkeeping, and its POSIX back end.
#include <pex.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

extern char **environ;

namespace {

// ---- POSIX back end ----

int posix_open_read(const char *name, int) { return open(name, O_RDONLY | O_CLOEXEC); }

int make_named_file(const char *name, bool temporary);

int posix_open_write(const char *name, int, int append) {
  // A stage's output or error file is a new output: a link at its name is
  // replaced, never written through, unless it is the user's or root's and
  // leads to a device or FIFO (/dev/null), which is written into.
  char *landing = nullptr;
  ostrum_output_way way = ostrum_output_plan(name, &landing);
  free(landing);
  if (way == OSTRUM_OUTPUT_DIRECT) return ostrum_output_open_direct(name, false);
  if (way == OSTRUM_OUTPUT_FOREIGN_LINK) errno = EPERM;
  if (way != OSTRUM_OUTPUT_REPLACE) return -1;
  // An append request is honoured on an ordinary file at the name itself.
  if (append) {
    int fd = open(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, O_APPEND) == 0) return fd;
    if (fd >= 0) close(fd);
  }
  // New files are private to the user.
  return make_named_file(name, false);
}

pid_t posix_start_child(pex_context *, int flags, const char *program, char *const *argv, char *const *env,
                        int in, int out, int errdes, int toclose, const char **errmsg, int *err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Every descriptor the executor opens is close-on-exec, so only the three
  // standard ones reach the child; toclose needs nothing more.
  (void)toclose;
  if (in != 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out != 1) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (flags & PEX_STAGE_ERR_TO_OUT)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else if (errdes != 2)
    posix_spawn_file_actions_adddup2(&actions, errdes, 2);
  pid_t pid = -1;
  char *const *environment = env ? env : environ;
  int result = (flags & PEX_STAGE_SEARCH) ? posix_spawnp(&pid, program, &actions, nullptr, argv, environment)
                                           : posix_spawn(&pid, program, &actions, nullptr, argv, environment);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *err = result;
    *errmsg = "posix_spawn";
    return -1;
  }
  if (in != 0) close(in);
  if (out != 1) close(out);
  if (errdes != 2 && !(flags & PEX_STAGE_ERR_TO_OUT)) close(errdes);
  return pid;
}

int posix_close(int fd) { return close(fd); }

int posix_wait(pex_context *, pid_t pid, int *status, pex_time *time, int, const char **errmsg, int *err) {
  struct rusage usage {};
  pid_t got;
  do {
    got = time ? wait4(pid, status, 0, &usage) : waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *err = errno;
    *errmsg = time ? "wait4" : "waitpid";
    return -1;
  }
  if (time) {
    time->user_seconds = static_cast<uint32_t>(usage.ru_utime.tv_sec);
    time->user_microseconds = static_cast<uint32_t>(usage.ru_utime.tv_usec);
    time->system_seconds = static_cast<uint32_t>(usage.ru_stime.tv_sec);
    time->system_microseconds = static_cast<uint32_t>(usage.ru_stime.tv_usec);
  }
  return 0;
}

int posix_make_pipe(int *fds, int) { return pipe2(fds, O_CLOEXEC); }

FILE *posix_read_stream(int fd, int binary) { return fdopen(fd, binary ? "rb" : "r"); }
FILE *posix_write_stream(int fd, int binary) { return fdopen(fd, binary ? "wb" : "w"); }

}  // namespace

const pex_backend pex_posix_backend = {posix_open_read, posix_open_write,
                                       posix_start_child, posix_close, posix_wait, posix_make_pipe,
                                       posix_read_stream, posix_write_stream, nullptr};

namespace {

// Whether pex_stage_temp_name makes the file itself (a temporary name), rather than only
// forming a name the caller gave.
bool stage_name_is_made(const pex_context *c, int flags, const char *name) {
  return !name || ((flags & PEX_STAGE_OUT_SUFFIX) && !c->temp_base);
}

// Puts a temporary on the context's list, which the release removes. It is on the run's
// list of temporaries too (recorded as it was made), so the exit and a termination
// signal remove it, through the folder it was made in.
void add_temp_file(pex_context *c, const char *name) {
  c->temp_files = static_cast<char **>(ostrum_realloc(c->temp_files, sizeof(char *) * (c->temp_count + 1)));
  c->temp_files[c->temp_count++] = ostrum_strdup(name);
}

void clear_input_name(pex_context *c) {
  if (c->next_input_file >= 0) close(c->next_input_file);
  c->next_input_file = -1;
  if (c->next_input_name_owned) free(c->next_input_name);
  c->next_input_name = nullptr;
  c->next_input_name_owned = false;
}

void close_if_opened(pex_context *c, int fd) {
  if (fd > 2) c->backend->close(fd);
}

// Makes the file name names, open for reading and writing, close-on-exec, mode 0600,
// through a descriptor of its folder: a temporary exclusively (a file or link already
// there fails the call) and on the run's list, so it is removed through that folder; a
// file kept after the run replaces what stands at the name itself (an old file or a link
// is removed, never followed; anything else stays and fails the call). The descriptor,
// or -1 with errno.
int make_named_file(const char *name, bool temporary) {
  const char *last = ostrum_basename(name);
  if (*last == '\0') {
    errno = EISDIR;
    return -1;
  }
  const std::string folder_text(name, static_cast<size_t>(last - name));
  // A link on the way is followed only as the rule for shared sticky folders allows.
  int folder = ostrum_open_folder_checked(folder_text.c_str());
  if (folder < 0) return -1;
  int fd = -1;
  if (temporary) {
    if (char *made = ostrum_temp_create_at(folder, folder_text.c_str(), last, false, &fd)) free(made);
  } else {
    struct stat st;
    if (fstatat(folder, last, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      unlinkat(folder, last, 0);
    fd = openat(folder, last, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  int error = errno;
  close(folder);
  errno = error;
  return fd;
}

// The file a stage writes or the caller fills for the first stage (pex_stage_temp_name),
// temporary or kept as the caller says.
char *make_stage_file(pex_context *c, int flags, const char *name, bool temporary, int *fd_out) {
  int fd = -1;
  char *path = nullptr;
  if (name && (!(flags & PEX_STAGE_OUT_SUFFIX) || c->temp_base)) {
    path = (flags & PEX_STAGE_OUT_SUFFIX) ? ostrum_concat(c->temp_base, name, nullptr) : ostrum_strdup(name);
    fd = make_named_file(path, temporary);
  } else {
    int suffix_length = 0;
    if (!c->temp_base) {
      path = ostrum_concat(ostrum_temp_dir(), "ccXXXXXX", name ? name : "", nullptr);
      suffix_length = name ? static_cast<int>(strlen(name)) : 0;
    } else {
      size_t length = strlen(c->temp_base);
      path = length >= 6 && strcmp(c->temp_base + length - 6, "XXXXXX") == 0
                 ? ostrum_strdup(c->temp_base)
                 : ostrum_concat(c->temp_base, "XXXXXX", nullptr);
    }
    fd = temporary ? ostrum_make_unique_file_recorded(path, suffix_length)
                   : ostrum_make_unique_file(path, suffix_length);
  }
  if (fd < 0) {
    int error = errno;
    free(path);
    errno = error;
    return nullptr;
  }
  if (fd_out)
    *fd_out = fd;
  else
    close(fd);
  return path;
}

}  // namespace

pex_context *pex_context_create(int flags, const char *program_name, const char *temp_base,
                                const pex_backend *backend) {
  auto *c = static_cast<pex_context *>(ostrum_calloc(1, sizeof(pex_context)));
  c->flags = flags;
  c->program_name = program_name;
  c->temp_base = temp_base;
  c->next_input = 0;
  c->next_input_file = -1;
  c->stderr_pipe = -1;
  c->backend = backend;
  return c;
}

pex_context *pex_create(int flags, const char *program_name, const char *temp_base) {
  return pex_context_create(flags, program_name, temp_base, &pex_posix_backend);
}

char *pex_stage_temp_name(pex_context *c, int flags, const char *name, int *fd) {
  // A file made here that the context does not keep is on the run's list of temporaries
  // from the moment it exists.
  return make_stage_file(c, flags, name, !(c->flags & PEX_CTX_KEEP_TEMPS), fd);
}

int pex_wait_all(pex_context *c, int done, const char **errmsg, int *err) {
  if (c->waited_count >= c->stage_count) return 1;
  c->statuses = static_cast<int *>(ostrum_realloc(c->statuses, sizeof(int) * c->stage_count));
  if (c->flags & PEX_CTX_TIMES)
    c->times = static_cast<pex_time *>(ostrum_realloc(c->times, sizeof(pex_time) * c->stage_count));
  int ok = 1;
  for (int i = c->waited_count; i < c->stage_count; ++i) {
    c->statuses[i] = 0;
    pex_time *time = (c->flags & PEX_CTX_TIMES) ? &c->times[i] : nullptr;
    if (time) memset(time, 0, sizeof *time);
    if (c->backend->wait(c, c->children[i], &c->statuses[i], time, done, errmsg, err) < 0) ok = 0;
  }
  c->waited_count = c->stage_count;
  return ok;
}

const char *pex_run_stage(pex_context *c, int flags, const char *program, char *const *argv, char *const *env,
                          const char *outname, const char *errname, int *err) {
  int in = -1, out = -1, errdes = -1;
  bool in_opened_here = false;
  int next_reader = -1;
  int next_file = -1;
  char *out_name = nullptr;
  const char *errmsg = nullptr;
  auto fail = [&](const char *message, int number) -> const char * {
    *err = number;
    if (in_opened_here) close_if_opened(c, in);
    close_if_opened(c, out);
    close_if_opened(c, errdes);
    close_if_opened(c, next_reader);
    close_if_opened(c, next_file);
    free(out_name);
    return message;
  };
  if (c->input_file) {
    int closed = fclose(c->input_file);
    c->input_file = nullptr;
    if (closed != 0) return fail("closing pipeline input file", errno);
  }
  if (c->next_input_name) {
    if (!pex_wait_all(c, 0, &errmsg, err)) return errmsg;
    // The file the last stage wrote is read through the descriptor held since it was
    // made: its name may lead elsewhere by now.
    in = c->next_input_file;
    c->next_input_file = -1;
    in_opened_here = true;
    clear_input_name(c);
    if (lseek(in, 0, SEEK_SET) < 0) return fail("open temporary file", errno);
  } else {
    in = c->next_input;
    if (in < 0) return fail("pipeline already complete", 0);
  }
  if (flags & PEX_STAGE_LAST) {
    if (!outname) {
      out = 1;
    } else {
      out_name = (flags & PEX_STAGE_OUT_SUFFIX) && c->temp_base ? ostrum_concat(c->temp_base, outname, nullptr)
                                                                : ostrum_strdup(outname);
      out = c->backend->open_write(out_name, flags & PEX_STAGE_BINARY_OUT, flags & PEX_STAGE_APPEND_OUT);
      if (out < 0) return fail("open temporary output file", errno);
      free(out_name);
      out_name = nullptr;
    }
    c->next_input = -1;
  } else if (c->flags & PEX_CTX_PIPES) {
    int fds[2];
    if (c->backend->make_pipe(fds, flags & PEX_STAGE_BINARY_OUT) < 0) return fail("pipe", errno);
    out = fds[1];
    next_reader = fds[0];
  } else {
    out_name = pex_stage_temp_name(c, flags, outname, &out);
    if (!out_name) return fail("could not create temporary file", 0);
    if (!(c->flags & PEX_CTX_KEEP_TEMPS)) add_temp_file(c, out_name);
    // A second descriptor of the same open file, for the next stage or the caller.
    next_file = fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (next_file < 0) return fail("open temporary output file", errno);
  }
  int error_reader = -1;
  if (errname && (flags & PEX_STDERR_TO_PIPE)) return fail("both ERRNAME and PEX_STDERR_TO_PIPE specified.", 0);
  if (c->stderr_pipe >= 0) return fail("PEX_STDERR_TO_PIPE used in the middle of pipeline", 0);
  if (errname) {
    errdes = c->backend->open_write(errname, flags & PEX_STAGE_BINARY_ERR, flags & PEX_STAGE_APPEND_ERR);
    if (errdes < 0) return fail("open error file", errno);
  } else if (flags & PEX_STDERR_TO_PIPE) {
    int fds[2];
    if (c->backend->make_pipe(fds, flags & PEX_STAGE_BINARY_ERR) < 0) return fail("pipe", errno);
    errdes = fds[1];
    error_reader = fds[0];
  } else {
    errdes = 2;
  }
  pid_t pid = c->backend->start_child(c, flags, program, argv, env, in, out, errdes, next_reader, &errmsg, err);
  if (pid < 0) {
    close_if_opened(c, error_reader);
    return fail(errmsg, *err);
  }
  // The back end closed the child's ends; what remains is ours.
  c->children = static_cast<pid_t *>(ostrum_realloc(c->children, sizeof(pid_t) * (c->stage_count + 1)));
  c->children[c->stage_count++] = pid;
  if (next_reader >= 0) c->next_input = next_reader;
  if (out_name) {
    c->next_input_name = out_name;
    c->next_input_name_owned = true;
    c->next_input_file = next_file;
  }
  if (error_reader >= 0) c->stderr_pipe = error_reader;
  return nullptr;
}

const char *pex_launch(pex_context *c, int flags, const char *program, char *const *argv, const char *outname,
                       const char *errname, int *err) {
  return pex_run_stage(c, flags, program, argv, nullptr, outname, errname, err);
}

FILE *pex_input_to_file(pex_context *c, int flags, const char *name) {
  if (c->stage_count != 0 || c->next_input != 0 || c->next_input_name) {
    errno = EINVAL;
    return nullptr;
  }
  // A file this context names itself goes at its release; one the caller names stays.
  const bool temporary = !(c->flags & PEX_CTX_KEEP_TEMPS) && stage_name_is_made(c, flags, name);
  int fd = -1;
  char *file_name = make_stage_file(c, flags, name, temporary, &fd);
  if (!file_name) return nullptr;
  int kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  FILE *f = kept >= 0 ? fdopen(fd, (flags & PEX_STAGE_BINARY_OUT) ? "wb" : "w") : nullptr;
  if (!f) {
    int error = errno;
    if (kept >= 0) close(kept);
    close(fd);
    // A temporary made for this input goes with the failure.
    if (temporary) ostrum_temp_remove(file_name);
    free(file_name);
    errno = error;
    return nullptr;
  }
  if (temporary) add_temp_file(c, file_name);
  c->next_input_name = file_name;
  c->next_input_name_owned = true;
  c->next_input_file = kept;
  c->input_file = f;
  return f;
}

FILE *pex_input_to_pipe(pex_context *c, int binary) {
  if (c->stage_count != 0 || c->next_input != 0 || c->next_input_name || !(c->flags & PEX_CTX_PIPES)) {
    errno = EINVAL;
    return nullptr;
  }
  int fds[2];
  if (c->backend->make_pipe(fds, binary) < 0) return nullptr;
  FILE *f = c->backend->write_stream(fds[1], binary);
  if (!f) {
    int saved = errno;
    c->backend->close(fds[0]);
    c->backend->close(fds[1]);
    errno = saved;
    return nullptr;
  }
  c->next_input = fds[0];
  return f;
}

FILE *pex_output_stream(pex_context *c, int binary) {
  if (c->next_input_name) {
    const char *errmsg = nullptr;
    int err = 0;
    if (!pex_wait_all(c, 0, &errmsg, &err)) {
      errno = err;
      return nullptr;
    }
    // Read through the descriptor held since the file was made, never by its name.
    int fd = c->next_input_file;
    c->next_input_file = -1;
    clear_input_name(c);
    FILE *f = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, binary ? "rb" : "r") : nullptr;
    if (!f) {
      int error = errno;
      if (fd >= 0) close(fd);
      errno = error;
      return nullptr;
    }
    c->read_output = f;
    return f;
  }
  if (c->next_input <= 0) return nullptr;
  FILE *f = c->backend->read_stream(c->next_input, binary);
  if (!f) return nullptr;
  c->next_input = -1;
  c->read_output = f;
  return f;
}

FILE *pex_error_stream(pex_context *c, int binary) {
  if (c->stderr_pipe <= 0) return nullptr;
  FILE *f = c->backend->read_stream(c->stderr_pipe, binary);
  if (!f) return nullptr;
  c->stderr_pipe = -1;
  c->read_error = f;
  return f;
}

namespace {

// Waits for the stages not yet waited for; false when a wait failed.
bool wait_for_stages(pex_context *c) {
  if (c->waited_count >= c->stage_count) return true;
  const char *errmsg = nullptr;
  int err = 0;
  return pex_wait_all(c, 0, &errmsg, &err) != 0;
}

}  // namespace

int pex_get_status(pex_context *c, int count, int *statuses) {
  if (!wait_for_stages(c)) return 0;
  for (int i = 0; i < count; ++i) statuses[i] = i < c->stage_count ? c->statuses[i] : 0;
  return 1;
}

int pex_collect_times(pex_context *c, int count, pex_time *times) {
  if (!(c->flags & PEX_CTX_TIMES)) return 0;
  if (!wait_for_stages(c)) return 0;
  for (int i = 0; i < count; ++i) {
    if (i < c->stage_count)
      times[i] = c->times[i];
    else
      memset(&times[i], 0, sizeof times[i]);
  }
  return 1;
}

void pex_release(pex_context *c) {
  if (c->next_input > 0) c->backend->close(c->next_input);
  if (c->stderr_pipe > 0) c->backend->close(c->stderr_pipe);
  if (c->input_file) fclose(c->input_file);
  if (c->read_output) fclose(c->read_output);
  if (c->read_error) fclose(c->read_error);
  if (c->waited_count < c->stage_count) {
    const char *errmsg = nullptr;
    int err = 0;
    int saved_flags = c->flags;
    c->flags &= ~PEX_CTX_TIMES;
    pex_wait_all(c, 1, &errmsg, &err);
    c->flags = saved_flags;
  }
  clear_input_name(c);
  free(c->children);
  free(c->statuses);
  free(c->times);
  for (int i = 0; i < c->temp_count; ++i) {
    ostrum_temp_remove(c->temp_files[i]);
    free(c->temp_files[i]);
  }
  free(c->temp_files);
  if (c->backend->cleanup) c->backend->cleanup(c);
  free(c);
}

const char *pex_run_once(int flags, const char *program, char *const *argv, const char *program_name,
                         const char *outname, const char *errname, int *status, int *err) {
  pex_context *c = pex_create(0, program_name, nullptr);
  const char *errmsg = pex_run_stage(c, flags, program, argv, nullptr, outname, errname, err);
  if (!errmsg && !pex_get_status(c, 1, status)) {
    *err = 0;
    errmsg = "pex_get_status failed";
  }
  pex_release(c);
  return errmsg;
}
