// Shared set-up of the printer tests: a record that prints into a string, the
// printer's process-wide state put back to its start, and the library's
// diagnostics captured instead of printed.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opcodes/disasm.h>
#include <opcodes/riscv-dis.h>
#include <vexa/error.h>

inline int print_to_string(void *sink, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(sink)->append(buffer);
  return n;
}

inline std::vector<std::string> &captured_diagnostics() {
  static std::vector<std::string> messages;
  return messages;
}

inline void capture_diagnostic(const char *format, va_list args) {
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  captured_diagnostics().push_back(buffer);
}

struct decoded {
  std::string text;
  int32_t length;
};

class PrinterTest : public ::testing::Test {
protected:
  void SetUp() override {
    riscv_dis_no_aliases = false;
    riscv_dis_int_names = nullptr;
    riscv_dis_fp_names = nullptr;
    riscv_dis_priv_spec = 0;
    captured_diagnostics().clear();
    previous_handler_ = vexa_install_error_handler(capture_diagnostic);
    disasm_info_init(&info, &out, print_to_string);
    info.arch_code = DISASM_ARCH_RISCV;
    info.machine = DISASM_MACH_RISCV64;
    disasm_prepare_target(&info);
  }
  void TearDown() override {
    disasm_release_target(&info);
    vexa_install_error_handler(previous_handler_);
  }

  // Prints the instruction at the start of `bytes`, placed at `address`.
  decoded decode(std::vector<uint8_t> bytes, uint64_t address = 0) {
    buffer_ = std::move(bytes);
    info.bytes = buffer_.data();
    info.bytes_address = address;
    info.bytes_length = buffer_.size();
    out.clear();
    int32_t length = riscv_print_insn(address, &info);
    return {out, length};
  }

  // Prints every instruction of `bytes` in turn, one text per instruction.
  std::vector<std::string> decode_all(std::vector<uint8_t> bytes, uint64_t address = 0) {
    buffer_ = std::move(bytes);
    info.bytes = buffer_.data();
    info.bytes_address = address;
    info.bytes_length = buffer_.size();
    std::vector<std::string> lines;
    uint64_t at = address;
    while (at < address + buffer_.size()) {
      out.clear();
      int32_t length = riscv_print_insn(at, &info);
      if (length <= 0) break;
      lines.push_back(out);
      at += static_cast<uint64_t>(length);
    }
    return lines;
  }

  disasm_info info{};
  std::string out;

private:
  std::vector<uint8_t> buffer_;
  vexa_error_handler_fn previous_handler_ = nullptr;
};
