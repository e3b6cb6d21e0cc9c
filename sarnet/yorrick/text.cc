// Printable forms of file strings.
#include <cstring>

#include <elfhelp/shown_text.h>

#include "yorrick_text.h"

std::string printable_text(const char *text) {
  std::string out;
  append_shown_text(out, text, std::strlen(text));
  return out;
}
