// The shown form of file text (see shown_text.h).
#include <elfhelp/shown_text.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include <ostrum/chars.h>

shown_char show_file_char(const char *p, size_t available) {
  shown_char shown{};
  const unsigned char c = static_cast<unsigned char>(*p);
  shown.length = 1;
  if (c == 0x7f) {
    // "^" and 127 + 0x40 would be the byte 0xbf, itself no character.
    shown.text[0] = '^';
    shown.text[1] = '?';
    shown.text_size = 2;
    shown.columns = 2;
    return shown;
  }
  if (ostrum_char_is(c, OSTRUM_CHAR_CONTROL)) {
    shown.text[0] = '^';
    shown.text[1] = static_cast<char>(c + 0x40);
    shown.text_size = 2;
    shown.columns = 2;
    return shown;
  }
  if (ostrum_char_is(c, OSTRUM_CHAR_PRINT)) {
    shown.text[0] = static_cast<char>(c);
    shown.text_size = 1;
    shown.columns = 1;
    return shown;
  }
  // A character of several bytes that the locale decodes, and that is no
  // control character of the upper range (128-159), is printed whole. Each
  // character is decoded afresh, so a damaged one cannot leave a shift state
  // behind for the next.
  std::mbstate_t state{};
  wchar_t wide = 0;
  const size_t n = std::mbrtowc(&wide, p, available, &state);
  if (n >= 2 && n <= sizeof shown.text && n <= available && static_cast<unsigned long>(wide) >= 0xa0) {
    std::memcpy(shown.text, p, n);
    shown.length = n;
    shown.text_size = static_cast<unsigned>(n);
    shown.columns = 1;
    return shown;
  }
  // Written by hand: a crash handler shows names through this, and may call nothing that
  // could allocate.
  static const char kHex[] = "0123456789ABCDEF";
  shown.text[0] = '<';
  shown.text[1] = kHex[c >> 4];
  shown.text[2] = kHex[c & 15];
  shown.text[3] = '>';
  shown.text[4] = '\0';
  shown.text_size = 4;
  shown.columns = 4;
  return shown;
}

bool text_shows_as_itself(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!ostrum_char_is(static_cast<unsigned char>(text[i]), OSTRUM_CHAR_PRINT)) return false;
  return true;
}

void append_shown_text(std::string &out, const char *text, size_t length) {
  for (size_t at = 0; at < length;) {
    const shown_char shown = show_file_char(text + at, length - at);
    out.append(shown.text, shown.text_size);
    at += shown.length;
  }
}

std::string shown_file_text(const char *text) {
  std::string shown;
  if (text) append_shown_text(shown, text, std::strlen(text));
  return shown;
}
