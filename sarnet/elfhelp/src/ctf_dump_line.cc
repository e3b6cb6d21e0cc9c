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
  // The line's end is found once, and each run of bytes that show as themselves goes out
  // at once: a dict may name a type with a text of any length.
  const char *end = line + std::strlen(line);
  for (const char *p = line; p < end;) {
    const char *run = p;
    while (run < end && (*run == '\n' || *run == '\t' || text_shows_as_itself(run, 1))) ++run;
    if (run != p) {
      std::fwrite(p, 1, static_cast<size_t>(run - p), stdout);
      p = run;
      continue;
    }
    const shown_char shown = show_file_char(p, static_cast<size_t>(end - p));
    std::fwrite(shown.text, 1, shown.text_size, stdout);
    p += shown.length;
  }
  std::putchar('\n');
}
