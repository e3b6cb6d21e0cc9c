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
  for (const char *p = line; *p;) {
    if (*p == '\n' || *p == '\t') {
      std::putchar(*p++);
      continue;
    }
    const shown_char shown = show_file_char(p, std::strlen(p));
    std::fwrite(shown.text, 1, shown.text_size, stdout);
    p += shown.length;
  }
  std::putchar('\n');
}
