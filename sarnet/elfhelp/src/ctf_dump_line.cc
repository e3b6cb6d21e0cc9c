// The CTF dump's line hook.
#include "elfhelp/ctf_dump_line.h"

#include <cstdlib>
#include <cstring>

char *prefix_ctf_dump_line(int, char *line, void *prefix) {
  const char *p = static_cast<const char *>(prefix);
  size_t plen = std::strlen(p), llen = std::strlen(line);
  auto *out = static_cast<char *>(std::malloc(plen + llen + 1));
  if (!out) return line;
  std::memcpy(out, p, plen);
  std::memcpy(out + plen, line, llen + 1);
  return out;
}
