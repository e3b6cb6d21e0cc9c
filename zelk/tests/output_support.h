// An output handle for the tests of what the linker reports: an ELF64 RISC-V object on a
// temporary file with a generic link table, made the link's output. Removed when it goes.
#pragma once

#include <unistd.h>

#include <string>

#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>

#include "support.h"

class scratch_output {
 public:
  // Opens the handle and makes it the link's output (after fresh_link()).
  bool open() {
    char path[] = "/tmp/zelkoutXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
      return false;
    close(fd);
    path_ = path;
    handle_ = vexa_open_for_write(path, "elf64-littleriscv");
    if (handle_ == nullptr || !vexa_assign_format(handle_, VEXA_FORMAT_OBJECT))
      return false;
    zelk_output_handle = handle_;
    zelk_link_info.output_handle = handle_;
    zelk_link_info.link_table = _vexa_default_new_link_table(handle_);
    return zelk_link_info.link_table != nullptr;
  }
  ~scratch_output() {
    zelk_output_handle = nullptr;
    zelk_link_info = vexa_link_info{};
    if (!path_.empty())
      unlink(path_.c_str());
  }
  vexa *handle() const { return handle_; }

 private:
  std::string path_;
  vexa *handle_ = nullptr;
};
