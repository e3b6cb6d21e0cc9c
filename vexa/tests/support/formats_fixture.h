// Helpers of the archive and text-format tests: a scratch directory that is
// removed afterwards, and whole-file reads and writes.
#ifndef VEXA_TESTS_FORMATS_FIXTURE_H
#define VEXA_TESTS_FORMATS_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vexa/vexa.h>

// Keep the directory flat: the destructor unlinks the entries directly inside it, and a
// subdirectory would survive that and make the final rmdir fail.
class ScratchDir {
public:
  ScratchDir()
  {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vexa-formats-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
    // copy. If it fails, path_ stays empty and the destructor has nothing to remove.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr)
      path_ = buf.data();
  }
  ~ScratchDir()
  {
    if (path_.empty())
      return;
    if (DIR *d = opendir(path_.c_str())) {
      while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
          unlink((path_ + "/" + name).c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  std::string file(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Replaces any earlier contents. The stream closes on return, so the data can be read back by name
// straight afterwards.
inline void write_file(const std::string &path, const std::string &bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fetches a whole section's contents.
inline std::string section_bytes(vexa *handle, vexa_section *section)
{
  // An empty section returns an empty string without calling the library; a failed fetch returns a
  // marker text that shows up in the test's comparison.
  std::string bytes(section->size, '\0');
  if (section->size != 0 && !vexa_section_fetch_contents(handle, section, bytes.data(), 0, section->size))
    return "<fetch failed>";
  return bytes;
}

// Collects the library's diagnostics instead of printing them.
struct DiagnosticCapture {
  static std::vector<std::string> &messages()
  {
    // The handler receives no context pointer, so the messages live in one static list shared by
    // all captures.
    static std::vector<std::string> all;
    return all;
  }
  static void handler(const char *format, va_list args)
  {
    // Only the plain texts and the common conversions matter to the tests;
    // %pB and %pA are shown as a fixed marker.
    std::string f = format;
    std::string out;
    // Arguments are taken from a copy, which leaves the caller's list where it was.
    va_list copy;
    va_copy(copy, args);
    for (size_t i = 0; i < f.size(); i++) {
      if (f[i] != '%') {
        out += f[i];
        continue;
      }
      size_t j = i + 1;
      // Skips flags, width, precision and length to reach the conversion letter. For "%08lx" j
      // stops at the x, conversion is the whole "%08lx", and its l selects a long argument.
      while (j < f.size() && std::string("-+ #0123456789.lh").find(f[j]) != std::string::npos)
        j++;
      if (j >= f.size())
        break;
      std::string conversion = f.substr(i, j - i + 1);
      char conv = f[j];
      char buf[128];
      // The pointer is not used but has to be consumed, or the conversions after it would read the
      // wrong arguments.
      if (conv == 'p' && j + 1 < f.size() && (f[j + 1] == 'B' || f[j + 1] == 'A')) {
        (void)va_arg(copy, void *);
        out += f[j + 1] == 'B' ? "<file>" : "<section>";
        j++;
      } else if (conv == 's') {
        // The buffer limits each converted text to 127 characters; longer strings are cut.
        std::snprintf(buf, sizeof buf, conversion.c_str(), va_arg(copy, const char *));
        out += buf;
      } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'c' ||
                 conv == 'o') {
        // "ll" is tested first because it also contains a single l. Types shorter than int arrive
        // promoted, so the last branch reads an int for them.
        if (conversion.find("ll") != std::string::npos)
          std::snprintf(buf, sizeof buf, conversion.c_str(), va_arg(copy, long long));
        else if (conversion.find('l') != std::string::npos)
          std::snprintf(buf, sizeof buf, conversion.c_str(), va_arg(copy, long));
        else
          std::snprintf(buf, sizeof buf, conversion.c_str(), va_arg(copy, int));
        out += buf;
      } else if (conv == '%') {
        out += '%';
      }
      i = j;
    }
    va_end(copy);
    messages().push_back(out);
  }
};

// Captures diagnostics for the lifetime of the object, then puts the previous handler back.
// Creating one clears the shared list, so a nested capture discards what the outer one had
// gathered.
class CaptureDiagnostics {
public:
  CaptureDiagnostics() : previous_(vexa_install_error_handler(DiagnosticCapture::handler))
  {
    DiagnosticCapture::messages().clear();
  }
  ~CaptureDiagnostics() { vexa_install_error_handler(previous_); }
  const std::vector<std::string> &messages() const { return DiagnosticCapture::messages(); }

private:
  vexa_error_handler_fn previous_;
};

#endif
