// The process executor: runs programs as a pipeline of stages, each a child
// process whose input comes from the previous stage (a pipe or a temporary
// file), a file the caller writes, or our standard input, and whose output
// goes to the next stage, a named file, a temporary file or our standard
// output. Host work goes through a back-end table; this host's back end is
// POSIX (posix_spawn, pipes, waitpid).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Context flags.
inline constexpr int PEX_CTX_TIMES = 1;       // record times while waiting
inline constexpr int PEX_CTX_PIPES = 2;       // stages talk through pipes, not temporary files
inline constexpr int PEX_CTX_KEEP_TEMPS = 4;  // keep temporary files

// Stage flags.
inline constexpr int PEX_STAGE_LAST = 0x1;
inline constexpr int PEX_STAGE_SEARCH = 0x2;
inline constexpr int PEX_STAGE_OUT_SUFFIX = 0x4;
inline constexpr int PEX_STAGE_ERR_TO_OUT = 0x8;
inline constexpr int PEX_STAGE_BINARY_IN = 0x10;
inline constexpr int PEX_STAGE_BINARY_OUT = 0x20;
inline constexpr int PEX_STDERR_TO_PIPE = 0x40;
inline constexpr int PEX_STAGE_BINARY_ERR = 0x80;
inline constexpr int PEX_STAGE_APPEND_OUT = 0x100;
inline constexpr int PEX_STAGE_APPEND_ERR = 0x200;

// Times of one stage (16 bytes): user and system time, seconds and microseconds.
struct pex_time {
  uint32_t user_seconds;
  uint32_t user_microseconds;
  uint32_t system_seconds;
  uint32_t system_microseconds;
};

struct pex_context;

// The host operations, in this order.
struct pex_backend {
  int (*open_read)(const char *name, int binary);
  int (*open_write)(const char *name, int binary, int append);
  pid_t (*start_child)(pex_context *context, int flags, const char *program, char *const *argv,
                       char *const *env, int in, int out, int errdes, int toclose, const char **errmsg,
                       int *err);
  int (*close)(int fd);
  int (*wait)(pex_context *context, pid_t pid, int *status, pex_time *time, int done, const char **errmsg,
              int *err);
  int (*make_pipe)(int *fds, int binary);
  FILE *(*read_stream)(int fd, int binary);
  FILE *(*write_stream)(int fd, int binary);
  void (*cleanup)(pex_context *context);  // may be null
};

struct pex_context {
  int flags;
  const char *program_name;
  const char *temp_base;
  int next_input;              // descriptor the next stage reads; -1 after a last stage
  char *next_input_name;       // set when a stage wrote a file instead of a pipe
  bool next_input_name_owned;
  int next_input_file;         // that file, open since it was made (never opened again by name); -1

  int stderr_pipe;             // reading end after a stage with PEX_STDERR_TO_PIPE
  int stage_count;
  pid_t *children;
  int *statuses;
  pex_time *times;
  int waited_count;
  FILE *input_file;            // opened by pex_input_to_file
  FILE *read_output;
  FILE *read_error;
  int temp_count;
  char **temp_files;           // deleted at release
  const pex_backend *backend;
  void *backend_data;
};

extern const pex_backend pex_posix_backend;

pex_context *pex_context_create(int flags, const char *program_name, const char *temp_base,
                                const pex_backend *backend);
// pex_context_create with this host's back end.
pex_context *pex_create(int flags, const char *program_name, const char *temp_base);
// Starts one stage; null, or an error text with *err the error number.
const char *pex_run_stage(pex_context *context, int flags, const char *program, char *const *argv,
                          char *const *env, const char *outname, const char *errname, int *err);
const char *pex_launch(pex_context *context, int flags, const char *program, char *const *argv,
                       const char *outname, const char *errname, int *err);
FILE *pex_input_to_file(pex_context *context, int flags, const char *name);
FILE *pex_input_to_pipe(pex_context *context, int binary);
FILE *pex_output_stream(pex_context *context, int binary);
FILE *pex_error_stream(pex_context *context, int binary);
int pex_get_status(pex_context *context, int count, int *statuses);
int pex_collect_times(pex_context *context, int count, pex_time *times);
int pex_wait_all(pex_context *context, int done, const char **errmsg, int *err);
// The name of the file a stage's output goes to, made here (exclusively, never through
// a link, mode 0600, close-on-exec): a new name in the temporary folder or from the base,
// or the name the caller gave, which replaces whatever stands at that name itself (a link
// planted there is removed, never followed). With fd the open descriptor of the file
// made (read-write) is answered too; without, it is closed. Null with errno.
char *pex_stage_temp_name(pex_context *context, int flags, const char *name, int *fd = nullptr);
void pex_release(pex_context *context);
// Runs one program to its end; null with its raw wait status in *status, or an error text.
const char *pex_run_once(int flags, const char *program, char *const *argv, const char *program_name,
                         const char *outname, const char *errname, int *status, int *err);
