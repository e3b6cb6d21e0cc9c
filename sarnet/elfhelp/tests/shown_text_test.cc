// The messages' formatter: the texts a message quotes are shown, every other conversion
// prints as printf prints it, and the format's own line ends stay.

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <elfhelp/shown_text.h>

namespace {

std::string formatted(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_shown(format, args);
  va_end(args);
  return text;
}

TEST(FormatShown, QuotedTextsAreShownAndNumbersPrinted) {
  EXPECT_EQ(formatted("%s: a member name cannot hold a newline: '%s'\n", "x.a", "a\nb\x1b]0;T\x07"),
            "x.a: a member name cannot hold a newline: 'a^Jb^[]0;T^G'\n");
  EXPECT_EQ(formatted("%d %u %x %05lX %" PRIx64 " %zu %%", -3, 7u, 255u, 0xabcUL, uint64_t{1} << 40, size_t{9}),
            "-3 7 ff 00ABC 10000000000 9 %");
  EXPECT_EQ(formatted("[%-6s][%6s][%.2s][%.*s]", "ab", "\x7f", "\x01zz", 1, "\x02q"), "[ab    ][    ^?][^Az][^B]");
  EXPECT_EQ(formatted("'%c' '%c' %s", 'a', '\x1b', static_cast<const char *>(nullptr)), "'a' '^[' (null)");
  EXPECT_EQ(formatted("%*d|%-*d|%.3f", 4, 1, 3, 2, 1.5), "   1|2  |1.500");
  EXPECT_EQ(formatted("tab\there\n"), "tab\there\n");
}

}  // namespace
