// File names, wildcard matching, relocation and temporary files.
#include "path_internal.h"

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/host.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

// ---- Wildcards

struct matcher {
  int flags;
  const char *name_start;

  // The byte must be unsigned because it indexes the lower-case table; a negative char would read
  // before it.
  unsigned char fold(unsigned char c) const { return (flags & OSTRUM_MATCH_CASEFOLD) ? ostrum_to_lower[c] : c; }

  // Tells whether a period at n has to be spelled out in the pattern. Testing n == name_start
  // first keeps n[-1] from reading before the start of the name.
  bool leading_period(const char *n) const {
    return (flags & OSTRUM_MATCH_PERIOD) && *n == '.' &&
           (n == name_start || ((flags & OSTRUM_MATCH_PATHNAME) && n[-1] == '/'));
  }

  // 0 on a match, 1 otherwise.
  int match(const char *p, const char *n) const {
    // Walks pattern and name together and recurses only for a star. Each case either returns or
    // leaves n on the one character it consumed, which the shared ++n below the switch steps over.
    const bool pathname = flags & OSTRUM_MATCH_PATHNAME;
    const bool noescape = flags & OSTRUM_MATCH_NOESCAPE;
    unsigned char c;
    while ((c = static_cast<unsigned char>(*p++)) != '\0') {
      switch (c) {
        case '?':
          if (*n == '\0' || (pathname && *n == '/') || leading_period(n)) return 1;
          break;
        case '\\':
          if (noescape) goto literal;
          c = static_cast<unsigned char>(*p++);
          // A pattern that ends in a lone backslash matches nothing.
          if (c == '\0' || fold(c) != fold(static_cast<unsigned char>(*n))) return 1;
          break;
        case '*': {
          if (leading_period(n)) return 1;
          for (c = static_cast<unsigned char>(*p++); c == '?' || c == '*'; c = static_cast<unsigned char>(*p++)) {
            if (pathname && *n == '/') return 1;
            if (c == '?') {
              if (*n == '\0') return 1;
              ++n;
            }
          }
          if (c == '\0') return (pathname && std::strchr(n, '/')) ? 1 : 0;
          // First character the rest of the pattern has to begin with, looking through an escape.
          // It is a cheap filter, so the recursive call is made only where that character occurs;
          // a '[' can stand for many characters and bypasses the filter.
          unsigned char c1 = (!noescape && c == '\\') ? static_cast<unsigned char>(*p) : c;
          c1 = fold(c1);
          // Steps back so that the recursive match sees the character after the stars, including a
          // backslash or '['.
          --p;
          matcher rest{flags & ~OSTRUM_MATCH_PERIOD, name_start};
          // Tries the rest of the pattern at each later position. For "*.cc" on "a.b.cc" the
          // filter passes at the first period, where ".cc" fails against ".b.cc", then at the
          // second, where it matches. An exhausted name needs no try, as the rest still demands a
          // character.
          for (; *n != '\0'; ++n) {
            if ((c == '[' || fold(static_cast<unsigned char>(*n)) == c1) && rest.match(p, n) == 0) return 0;
            // Under PATHNAME a star never crosses a '/': the '/' itself is
            // the last position tried.
            if (pathname && *n == '/') break;
          }
          return 1;
        }
        case '[': {
          if (*n == '\0' || leading_period(n) || (pathname && *n == '/')) return 1;
          const bool negate = *p == '!' || *p == '^';
          if (negate) ++p;
          const unsigned char nc = fold(static_cast<unsigned char>(*n));
          // The first member is read before any test for ']', so a ']' placed first is an ordinary
          // member: "[]a]" matches "]" or "a".
          c = static_cast<unsigned char>(*p++);
          bool matched = false;
          for (;;) {
            unsigned char lo = c, hi;
            if (!noescape && c == '\\') {
              if (*p == '\0') return 1;
              lo = static_cast<unsigned char>(*p++);
            }
            // An expression that runs off the end of the pattern never matches.
            if (c == '\0') return 1;
            hi = lo;
            c = static_cast<unsigned char>(*p++);
            // A '-' makes a range unless ']' follows it. In "[a-]" the 'a' is tested alone, and
            // the next round takes '-' as a plain member.
            if (c == '-' && *p != ']') {
              hi = static_cast<unsigned char>(*p++);
              if (!noescape && hi == '\\') hi = static_cast<unsigned char>(*p++);
              if (hi == '\0') return 1;
              c = static_cast<unsigned char>(*p++);
            }
            // Both ends are folded like the name's character, so under CASEFOLD "[A-F]" also
            // accepts 'c'.
            if (fold(lo) <= nc && nc <= fold(hi)) {
              matched = true;
              break;
            }
            if (c == ']') break;
            if (c == '\0') return 1;
          }
          if (matched) {
            // Skip the rest of the expression up to its ']'.
            while (c != ']') {
              if (c == '\0') return 1;
              c = static_cast<unsigned char>(*p++);
              if (!noescape && c == '\\') {
                if (*p == '\0') return 1;
                ++p;
              }
            }
          }
          if (matched == negate) return 1;
          break;
        }
        default:
        literal:
          // At the end of the name *n is the terminator, which differs from the nonzero c, so the
          // match fails here instead of running past the end.
          if (fold(c) != fold(static_cast<unsigned char>(*n))) return 1;
          break;
      }
      ++n;
    }
    if (*n == '\0') return 0;
    // With LEADING_DIR the pattern may stop at a directory boundary: "src" matches "src/a.c" but
    // not "srcs".
    if ((flags & OSTRUM_MATCH_LEADING_DIR) && *n == '/') return 0;
    return 1;
  }
};

// ---- Components

void free_vector(char **v) {
  // Accepts null and stops at the first null entry, so a partly filled vector from calloc can be
  // released as well.
  if (!v) return;
  for (char **p = v; *p; ++p) std::free(*p);
  std::free(v);
}

char *c_strndup(const char *s, size_t n) {
  auto *p = static_cast<char *>(std::malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

// Components of a path, with C-library allocation so that exhaustion gives
// null (relocation reports null rather than ending the program).
char **split_components(const char *path, int *count) {
  // Each component keeps the slashes that follow it, so joining them gives back the path:
  // "/usr//lib/x" becomes "/", "usr//", "lib/", "x". Null with a count of 0 stands for an empty
  // path as well as for failed allocation.
  if (count) *count = 0;
  if (!path || !*path) return nullptr;
  // One slot per slash is enough for the components that end in slashes; the two extra hold a last
  // component without a slash and the closing null.
  size_t max = 2;
  for (const char *p = path; *p; ++p)
    if (*p == '/') ++max;
  auto **v = static_cast<char **>(std::calloc(max, sizeof(char *)));
  if (!v) return nullptr;
  int n = 0;
  const char *q = path;
  const char *p = path;
  while (*p) {
    if (*p == '/') {
      while (*p == '/') ++p;
      if (!(v[n++] = c_strndup(q, static_cast<size_t>(p - q)))) {
        free_vector(v);
        return nullptr;
      }
      q = p;
    } else {
      ++p;
    }
  }
  if (p > q && !(v[n++] = c_strndup(q, static_cast<size_t>(p - q)))) {
    free_vector(v);
    return nullptr;
  }
  v[n] = nullptr;
  if (count) *count = n;
  return v;
}

// Finds a program named without a directory on PATH (only needed when the
// host cannot report the running program's own path).
char *search_path(const char *progname) {
  // Returns the first hit as an allocated string the caller frees, or null when PATH is unset,
  // nothing fits or memory runs out.
  const char *path = std::getenv("PATH");
  if (!path) return nullptr;
  size_t plen = std::strlen(progname);
  for (const char *start = path;;) {
    const char *end = std::strchr(start, ':');
    size_t len = end ? static_cast<size_t>(end - start) : std::strlen(start);
    // An empty entry in PATH means the current directory, so "/bin::/usr/bin" tries "./" second.
    const char *dir = len ? start : ".";
    size_t dlen = len ? len : 1;
    auto *candidate = static_cast<char *>(std::malloc(dlen + plen + 2));
    if (!candidate) return nullptr;
    std::memcpy(candidate, dir, dlen);
    size_t at = dlen;
    if (candidate[at - 1] != '/') candidate[at++] = '/';
    std::memcpy(candidate + at, progname, plen + 1);
    ostrum_file_status st;
    // Directories usually pass the X_OK test too, hence the extra check for a regular file.
    if (access(candidate, X_OK) == 0 && ostrum_host_file_status(candidate, &st) && st.kind == OSTRUM_FILE_REGULAR)
      return candidate;
    std::free(candidate);
    if (!end) return nullptr;
    start = end + 1;
  }
}

// ---- Temporary files

uint64_t unique_counter = 0;
// Has 62 characters, which must agree with the base used in ostrum_make_unique_file.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kAttempts = 32767;

}  // namespace

// Compares as unsigned bytes, so the order does not depend on whether plain char is signed: a byte
// of 0xC3 sorts after 'z'.
int ostrum_path_compare(const char *a, const char *b) {
  auto *x = reinterpret_cast<const unsigned char *>(a);
  auto *y = reinterpret_cast<const unsigned char *>(b);
  for (;; ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
    if (*x == '\0') return 0;
  }
}

int ostrum_path_compare_n(const char *a, const char *b, size_t n) {
  auto *x = reinterpret_cast<const unsigned char *>(a);
  auto *y = reinterpret_cast<const unsigned char *>(b);
  for (; n > 0; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
    if (*x == '\0') return 0;
  }
  return 0;
}

int ostrum_path_equal(const char *a, const char *b) { return ostrum_path_compare(a, b) == 0; }

// Arithmetic wraps modulo 2^32, so "a" gives 97 - 113, stored as 4294967280. It reads the same raw
// bytes as ostrum_path_equal, so equal paths always hash alike.
uint32_t ostrum_path_hash(const char *path) {
  uint32_t h = 0;
  for (auto *p = reinterpret_cast<const unsigned char *>(path); *p; ++p) h = h * 67 + *p - 113;
  return h;
}

int ostrum_path_same_file(const char *a, const char *b) {
  // Two names of one file are told by the file system, not by their text.
  ostrum_file_status sa, sb;
  // Device and inode decide only when both files can be examined. Otherwise the resolved names are
  // compared, and a failed allocation counts as different.
  if (ostrum_host_file_status(a, &sa) && ostrum_host_file_status(b, &sb))
    return sa.device == sb.device && sa.inode == sb.inode;
  char *ra = ostrum_real_path(a);
  char *rb = ostrum_real_path(b);
  int same = ra && rb && ostrum_path_compare(ra, rb) == 0;
  std::free(ra);
  std::free(rb);
  return same;
}

// Returns a pointer into path, not a copy; a path that ends in a slash gives an empty string.
const char *ostrum_basename(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *ostrum_basename_slash(const char *path) { return ostrum_basename(path); }

char *ostrum_real_path(const char *name) {
  // A name the host cannot resolve comes back as a plain copy, so the caller has a string to free
  // either way, and null means memory ran out.
  if (char *full = ostrum_host_real_path(name)) return full;
  return strdup(name);
}

int ostrum_wildcard_match(const char *pattern, const char *name, int flags) {
  matcher m{flags, name};
  return m.match(pattern, name);
}

const char *ostrum_current_dir() {
  static char *cached = nullptr;
  // The first successful answer is kept for the whole run and belongs to this function, so callers
  // must not free it and a later change of directory does not show. A failure is not kept; the
  // next call asks again.
  if (!cached) cached = ostrum_host_current_dir();
  return cached;
}

char **ostrum_path_components(const char *path, int *count) { return split_components(path, count); }

char *ostrum_internal::relocate_from_location(const char *location, const char *bin_dir, const char *target_dir,
                                              int resolve_links) {
  // Rewrites target_dir relative to where the program really lies. With location
  // "/opt/x/bin/tool", bin_dir "/usr/bin/" and target_dir "/usr/lib/", the shared part is "/usr/"
  // and the result is "/opt/x/bin/../lib/". The caller frees it.
  if (!location || !bin_dir || !target_dir) return nullptr;
  char *full = resolve_links ? ostrum_real_path(location) : strdup(location);
  if (!full) return nullptr;
  int n = 0, b = 0, t = 0;
  char **prog = split_components(full, &n);
  std::free(full);
  char **bin = split_components(bin_dir, &b);
  char **target = split_components(target_dir, &t);
  char *result = nullptr;
  if (prog && bin && target) {
    // A non-null vector has at least one entry, so the index is valid. The slot is set to null
    // next, or free_vector would free the name twice.
    std::free(prog[--n]);  // the program's own file name
    prog[n] = nullptr;
    // Components are compared with their slashes, so "bin" and "bin/" count as different.
    bool same = n == b;
    for (int i = 0; same && i < n; ++i) same = std::strcmp(prog[i], bin[i]) == 0;
    int shared = 0;
    while (shared < b && shared < t && std::strcmp(bin[shared], target[shared]) == 0) ++shared;
    // Null is returned when the program sits in bin_dir already, or when bin_dir and target_dir
    // have no leading component in common to climb to.
    if (!same && shared > 0) {
      // Starts at 1 for the terminator and must count exactly what the three copy loops below
      // write, with 3 bytes for each "../". The example above needs 11 + 3 + 4 + 1 = 19.
      size_t len = 1;
      for (int i = 0; i < n; ++i) len += std::strlen(prog[i]);
      len += 3 * static_cast<size_t>(b - shared);
      for (int i = shared; i < t; ++i) len += std::strlen(target[i]);
      result = static_cast<char *>(std::malloc(len));
      if (result) {
        char *end = result;
        *end = '\0';
        for (int i = 0; i < n; ++i) end = ostrum_stpcpy(end, prog[i]);
        for (int i = shared; i < b; ++i) end = ostrum_stpcpy(end, "../");
        for (int i = shared; i < t; ++i) end = ostrum_stpcpy(end, target[i]);
      }
    }
  }
  free_vector(prog);
  free_vector(bin);
  free_vector(target);
  return result;
}

char *ostrum_relocate_prefix_core(const char *progname, const char *bin_dir, const char *target_dir,
                                  int resolve_links) {
  if (!progname || !bin_dir || !target_dir) return nullptr;
  // Where the program lies comes from the host; the name it was started by
  // is only a fallback for a host that cannot say.
  char *location = ostrum_host_program_path();
  if (!location) {
    // Only a bare name is looked up on PATH; one with a slash is already a path. If the search
    // fails, the name itself serves as the location.
    if (std::strchr(progname, '/') == nullptr) location = search_path(progname);
    if (!location) location = strdup(progname);
    if (!location) return nullptr;
  }
  char *result = ostrum_internal::relocate_from_location(location, bin_dir, target_dir, resolve_links);
  std::free(location);
  return result;
}

char *ostrum_relocate_prefix(const char *progname, const char *bin_dir, const char *target_dir) {
  return ostrum_relocate_prefix_core(progname, bin_dir, target_dir, 1);
}

char *ostrum_relocate_prefix_nolinks(const char *progname, const char *bin_dir, const char *target_dir) {
  return ostrum_relocate_prefix_core(progname, bin_dir, target_dir, 0);
}

const char *ostrum_temp_dir() {
  static char *cached = nullptr;
  if (!cached) {
    cached = ostrum_host_temp_dir();
    // The literal ends in a slash because ostrum_temp_file_prefixed joins folder and prefix with
    // nothing between. It is never freed or written to, which makes the cast harmless.
    if (!cached) cached = const_cast<char *>("./");
  }
  return cached;
}

int ostrum_make_unique_file(char *tmpl, int suffix_length) {
  size_t len = std::strlen(tmpl);
  // The template needs six X's just before the suffix: "ccXXXXXX.o" with a suffix length of 2 puts
  // x at offset 2. The length check keeps x from pointing before tmpl. A malformed template
  // returns -1 unchanged, while later failures empty it.
  if (suffix_length < 0 || len < static_cast<size_t>(suffix_length) + 6) return -1;
  char *x = tmpl + len - static_cast<size_t>(suffix_length) - 6;
  for (int i = 0; i < 6; ++i)
    if (x[i] != 'X') return -1;
  {
    // The folder is reached as every output's is: a link on its way that
    // lies in a shared sticky folder and may not be followed refuses it.
    const char *last = ostrum_basename(tmpl);
    std::string folder(tmpl, static_cast<size_t>(last - tmpl));
    int fd = ostrum_open_folder_checked(folder.c_str());
    // Only a refused link ends the attempt here. When the folder cannot be opened for another
    // reason, the creation below fails or succeeds by itself and sets errno.
    if (fd < 0 && errno == EPERM && ostrum_refused_link()) {
      tmpl[0] = '\0';
      return -1;
    }
    if (fd >= 0) close(fd);
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Adds to the counter instead of resetting it, so calls within the same clock tick still start
  // from different values.
  unique_counter += (static_cast<uint64_t>(tv.tv_usec) << 16) ^ static_cast<uint64_t>(tv.tv_sec) ^
                    static_cast<uint64_t>(getpid());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint64_t v = unique_counter;
    // Writes the counter in base 62, lowest digit first: 7777 is 27, 1, 2 and then zeros, giving
    // "Bbcaaa".
    for (int i = 0; i < 6; ++i) {
      x[i] = kAlphabet[v % 62];
      v /= 62;
    }
    int fd = ostrum_host_create_exclusive(tmpl);
    if (fd >= 0) return fd;
    // Only a name already taken is worth another try; with other errors, such as a missing folder,
    // a new name would not help. errno is left for the caller to report.
    if (errno != EEXIST && errno != EISDIR) break;
    unique_counter += 7777;
  }
  tmpl[0] = '\0';
  return -1;
}

char *ostrum_temp_file_prefixed(const char *prefix, const char *suffix) {
  const char *dir = ostrum_temp_dir();
  if (!prefix) prefix = "cc";
  if (!suffix) suffix = "";
  char *name = ostrum_concat(dir, prefix, "XXXXXX", suffix, nullptr);
  int fd = ostrum_make_unique_file(name, static_cast<int>(std::strlen(suffix)));
  // Saved at once, since the later calls to unlink, free and fprintf may change errno.
  int err = errno;
  if (fd >= 0) {
    // On success the file exists, empty and closed, and the caller owns both the file and the
    // name. A failed close removes the file and is reported like a failed creation.
    if (close(fd) == 0) return name;
    err = errno;
    unlink(name);
  }
  std::free(name);
  // Through ostrum_exit, so the exit hooks still remove half-written outputs.
  // The folder comes from the environment: its control bytes are shown.
  char *shown = ostrum_shown_name(dir);
  std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", shown != nullptr ? shown : dir,
               ostrum_strerror(err));
  std::free(shown);
  ostrum_exit(1);
}

char *ostrum_temp_file(const char *suffix) { return ostrum_temp_file_prefixed(nullptr, suffix); }
