// Argument vectors, shell-like splitting and @file expansion.
#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/chars.h>
#include <ostrum/files.h>
#include <ostrum/host.h>
#include <ostrum/text.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c) { return ostrum_char_is(c, OSTRUM_CHAR_SPACE); }

void skip_space(const char *&p) {
  while (*p && is_space(*p)) ++p;
}

// Bytes for count pointers, ending the program when the product overflows.
size_t pointer_bytes(uint64_t count) {
  uint64_t bytes;
  if (__builtin_mul_overflow(count, static_cast<uint64_t>(sizeof(char *)), &bytes) || bytes > SIZE_MAX)
    ostrum_alloc_failed(SIZE_MAX);
  return static_cast<size_t>(bytes);
}

bool only_space(const char *p) {
  skip_space(p);
  return *p == '\0';
}

constexpr int kResponseFileLimit = 2000;

// The contents of an @-file, or null when it cannot be read (the argument
// then stays as written). Only an ordinary file is read: a device would be
// read without end and a FIFO would hold the run in its open.
char *read_response_file(const char *name, ostrum_file_fault *fault) {
  char *data = nullptr;
  size_t size = 0;
  if (!ostrum_read_ordinary_file(name, &data, &size, fault)) return nullptr;
  return data;
}

// The complaint about an @-file, its name (from the command line) with its control
// characters shown as ^X.
[[noreturn]] void refuse_response_file(const char *program, const char *name) {
  char *shown = ostrum_shown_name(name);
  std::fprintf(stderr, "%s: error: @-file '%s' is not an ordinary file\n", program, shown);
  std::free(shown);
  ostrum_exit(1);
}

}  // namespace

char **ostrum_argv_build(const char *text) {
  if (!text) return nullptr;
  auto *scratch = static_cast<char *>(ostrum_alloc(std::strlen(text) + 1));
  char **argv = nullptr;
  size_t capacity = 0, count = 0;
  const char *p = text;
  do {
    skip_space(p);
    if (capacity == 0 || count + 1 >= capacity) {
      capacity = capacity == 0 ? 8 : capacity * 2;
      argv = static_cast<char **>(ostrum_realloc(argv, pointer_bytes(capacity)));
      argv[count] = nullptr;
    }
    bool squote = false, dquote = false, backslash = false;
    char *out = scratch;
    for (; *p; ++p) {
      char c = *p;
      if (is_space(c) && !squote && !dquote && !backslash) break;
      if (backslash) {
        backslash = false;
        *out++ = c;
      } else if (c == '\\') {
        backslash = true;
      } else if (squote) {
        if (c == '\'')
          squote = false;
        else
          *out++ = c;
      } else if (dquote) {
        if (c == '"')
          dquote = false;
        else
          *out++ = c;
      } else if (c == '\'') {
        squote = true;
      } else if (c == '"') {
        dquote = true;
      } else {
        *out++ = c;
      }
    }
    *out = '\0';
    argv[count++] = ostrum_strdup(scratch);
    argv[count] = nullptr;
    skip_space(p);
  } while (*p);
  std::free(scratch);
  return argv;
}

int ostrum_argv_write(char *const *argv, FILE *stream) {
  if (!stream) return 1;
  for (; argv && *argv; ++argv) {
    const char *arg = *argv;
    if (*arg == '\0' && std::fputs("\"\"", stream) == EOF) return 1;
    for (; *arg; ++arg) {
      char c = *arg;
      if ((is_space(c) || c == '\'' || c == '"' || c == '\\') && std::fputc('\\', stream) == EOF) return 1;
      if (std::fputc(c, stream) == EOF) return 1;
    }
    if (std::fputc('\n', stream) == EOF) return 1;
  }
  return 0;
}

char **ostrum_argv_dup(char *const *argv) {
  if (!argv) return nullptr;
  int n = ostrum_argv_count(argv);
  auto **copy = static_cast<char **>(ostrum_alloc(pointer_bytes(static_cast<uint64_t>(n) + 1)));
  for (int i = 0; i < n; ++i) copy[i] = ostrum_strdup(argv[i]);
  copy[n] = nullptr;
  return copy;
}

void ostrum_argv_free(char **argv) {
  if (!argv) return;
  for (char **p = argv; *p; ++p) std::free(*p);
  std::free(argv);
}

int ostrum_argv_count(char *const *argv) {
  int n = 0;
  if (argv)
    while (argv[n]) ++n;
  return n;
}

void ostrum_expand_response_files(int *argcp, char ***argvp) {
  int argc = *argcp;
  char **argv = *argvp;
  if (argc <= 1) return;
  char **const original = argv;
  int limit = kResponseFileLimit;
  int i = 1;
  while (i < argc) {
    if (argv[i][0] != '@') {
      ++i;
      continue;
    }
    if (--limit == 0) {
      std::fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      ostrum_exit(1);
    }
    const char *name = argv[i] + 1;
    ostrum_file_status status;
    if (!ostrum_host_file_status(name, &status)) {
      ++i;
      continue;
    }
    if (status.kind == OSTRUM_FILE_DIRECTORY) {
      std::fprintf(stderr, "%s: error: @-file refers to a directory\n", argv[0]);
      ostrum_exit(1);
    }
    // A device, FIFO or socket holds no options: read, it would never end or
    // never open.
    if (status.kind != OSTRUM_FILE_REGULAR) refuse_response_file(argv[0], name);
    ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
    char *data = read_response_file(name, &fault);
    // One put in its place since the look, or one of the kernel's whose size says nothing
    // of what it yields, is refused the same way.
    if (!data && fault == OSTRUM_FILE_FAULT_SPECIAL) refuse_response_file(argv[0], name);
    if (!data) {
      ++i;
      continue;
    }
    char **words;
    if (only_space(data)) {
      words = static_cast<char **>(ostrum_alloc(sizeof(char *)));
      words[0] = nullptr;
    } else {
      words = ostrum_argv_build(data);
    }
    // The caller's vector and texts stay as they were; the program works on
    // its own deep copy from the first expansion on.
    if (argv == original) argv = ostrum_argv_dup(argv);
    int k = ostrum_argv_count(words);
    std::free(argv[i]);
    argv = static_cast<char **>(
        ostrum_realloc(argv, pointer_bytes(static_cast<uint64_t>(argc) + static_cast<uint64_t>(k) + 1)));
    std::memmove(argv + i + k, argv + i + 1, static_cast<size_t>(argc - i) * sizeof(char *));
    if (k) std::memcpy(argv + i, words, static_cast<size_t>(k) * sizeof(char *));
    argc += k - 1;
    std::free(words);
    std::free(data);
    // Slot i is examined again: a word that begins with '@' expands in turn.
  }
  *argcp = argc;
  *argvp = argv;
}

void *ostrum_bsearch_arg(const void *key, const void *base, size_t count, size_t size,
                         int (*compare)(const void *, const void *, void *), void *arg) {
  auto *b = static_cast<const char *>(base);
  for (size_t lim = count; lim != 0; lim >>= 1) {
    const char *p = b + (lim >> 1) * size;
    int cmp = compare(key, p, arg);
    if (cmp == 0) return const_cast<char *>(p);
    if (cmp > 0) {
      b = p + size;
      --lim;
    }
  }
  return nullptr;
}
