// What the DWARF lookup tests share: captured library diagnostics, generated
// files in the temporary directory, and an opened object that answers the
// line slots.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "support/dwarf_object.h"

namespace dwarf_test {

inline std::vector<std::string> &messages() {
  static std::vector<std::string> list;
  return list;
}
inline void capture(const char *format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  messages().push_back(text);
}
// Library diagnostics go to messages() while it lives.
struct capture_errors {
  vexa_error_handler_fn previous;
  capture_errors() : previous(vexa_install_error_handler(capture)) { messages().clear(); }
  ~capture_errors() { vexa_install_error_handler(previous); }
};

// A file in the temporary directory (under a fresh name, or the given one),
// removed afterwards.
struct temp_path {
  std::string path;
  explicit temp_path(const elf_fixture::Bytes &data, const std::string &name = "") {
    const char *dir = getenv("TMPDIR");
    std::string base = std::string(dir && *dir ? dir : "/tmp");
    if (name.empty()) {
      path = base + "/dwlkXXXXXX";
      int fd = mkstemp(path.data());
      EXPECT_GE(fd, 0);
      EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      close(fd);
    } else {
      path = base + "/" + name;
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    }
  }
  ~temp_path() { unlink(path.c_str()); }
};

struct opened {
  vexa *handle = nullptr;
  std::vector<vexa_symbol *> symbols;
  explicit opened(const std::string &path) {
    handle = vexa_open_for_read(path.c_str(), nullptr);
    EXPECT_NE(handle, nullptr);
    EXPECT_TRUE(vexa_recognize_format(handle, VEXA_FORMAT_OBJECT));
    int32_t bytes = handle->target->symbol_table_bytes(handle);
    symbols.resize(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1 : 1);
    int32_t n = handle->target->read_symbol_table(handle, symbols.data());
    symbols.resize(n > 0 ? static_cast<size_t>(n) + 1 : 1);
    symbols.back() = nullptr;
  }
  ~opened() { vexa_close_handle(handle); }
  vexa_section *section(const char *name) { return vexa_find_section_named(handle, name); }
  vexa_symbol *symbol(const char *name) {
    for (vexa_symbol *s : symbols)
      if (s && s->name && std::string(s->name) == name) return s;
    return nullptr;
  }
  struct answer {
    bool ok;
    std::string file, function;
    uint32_t line, discriminator;
  };
  // The source position of OFFSET in a section; outputs mean nothing when
  // the answer is no, so they are cleared then.
  answer at(uint64_t offset, const char *section_name = ".text") {
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0, discriminator = 0;
    bool ok = handle->target->locate_source_line(handle, symbols.data(), section(section_name), offset, &file,
                                                 &function, &line, &discriminator);
    if (!ok) return {false, "", "", 0, 0};
    return {ok, file ? file : "", function ? function : "", line, discriminator};
  }
};

// N words of the RISC-V nop (addi x0, x0, 0), little-endian.
inline elf_fixture::Bytes nops(size_t n) {
  elf_fixture::Bytes b;
  for (size_t i = 0; i < n; ++i)
    for (uint8_t x : {0x13, 0x00, 0x00, 0x00}) b.push_back(x);
  return b;
}

// A generated file, opened.
struct object_file : temp_path, opened {
  explicit object_file(const elf_fixture::Bytes &bytes) : temp_path(bytes), opened(path) {}
};

}  // namespace dwarf_test
