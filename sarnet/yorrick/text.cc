// Printable forms of file strings.
#include <ostrum/chars.h>

#include "yorrick_text.h"

std::string printable_text(const char *text) {
  std::string out;
  for (const char *p = text; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (ostrum_char_is(c, OSTRUM_CHAR_CONTROL)) {
      out += '^';
      out += static_cast<char>(c + 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
