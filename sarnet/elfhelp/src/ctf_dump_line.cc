// The CTF dump's line hook.
#include "elfhelp/ctf_dump_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elfhelp/shown_text.h"

char *prefix_ctf_dump_line(int, char *line, void *prefix) {
  const char *p = static_cast<const char *>(prefix);
  size_t plen = std::strlen(p), llen = std::strlen(line);
  auto *out = static_cast<char *>(std::malloc(plen + llen + 1));
  if (!out) return line;
  std::memcpy(out, p, plen);
  std::memcpy(out + plen, line, llen + 1);
  return out;
}

void print_ctf_dump_line(const char *line) {
  // A dict may name a type with a text of any length: one pass over the line.
  write_shown_text(stdout, line, std::strlen(line), true);
  std::putchar('\n');
}
