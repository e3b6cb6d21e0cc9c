// A fresh assembler state for symbol, value and label tests: an output
// object opened for writing (never written), the standard sections, the
// fragment and sub-section state with .text current, an empty symbol table
// and the "." symbol.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/section.h>

#include "as.h"
#include "frags.h"
#include "labels.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"

// What a printer writes to its stream, as text.
inline std::string printed_by(void (*printer)(FILE *stream)) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  printer(stream);
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

class SymbolFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vexa_library_init(), 296);
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/quax-symbols-XXXXXX";
    int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    close(fd);
    output_handle = vexa_open_for_write(path_.c_str(), "elf64-littleriscv");
    ASSERT_NE(output_handle, nullptr);
    ASSERT_TRUE(vexa_assign_format(output_handle, VEXA_FORMAT_OBJECT));

    messages_reset();
    flag_keep_locals = false;
    flag_strip_local_absolute = false;
    mri_mode = false;
    frags_begin();
    subsegs_setup();
    symbol_begin();
    subsegs_create_standard_sections();
    dot_symbol_init();
  }

  void TearDown() override {
    finalize_symbols = false;
    pending_mri_common = nullptr;
    if (output_handle) vexa_close_without_writing(output_handle);
    output_handle = nullptr;
    unlink(path_.c_str());
  }

  // Advances the current position by n bytes.
  static void emit(uint64_t n) { frag_reserve_fixed(n); }

  static asm_symbol *constant(const char *name, int64_t value) {
    return symbol_new(name, absolute_section, static_cast<uint64_t>(value), &zero_address_frag);
  }

  // A symbol whose value is an operator over two symbols, as the expression
  // parser leaves a sub-expression it cannot fold.
  static asm_symbol *operation(const char *name, int op, asm_symbol *left, asm_symbol *right,
                               asm_section *section = nullptr) {
    asm_symbol *s = symbol_new(name, section ? section : expr_section, 0, &zero_address_frag);
    asm_expr e{};
    e.op = static_cast<uint8_t>(op);
    e.add_symbol = left;
    e.op_symbol = right;
    symbol_set_value_expression(s, &e);
    symbol_table_enter(s);
    return s;
  }

  // name = target + offset, kept as an equate (undefined until resolved).
  static asm_symbol *equate(const char *name, asm_symbol *target, int64_t offset = 0) {
    asm_symbol *s = symbol_new(name, undefined_section, 0, &zero_address_frag);
    asm_expr e{};
    e.op = EXPR_SYMBOL;
    e.add_symbol = target;
    e.add_number = offset;
    symbol_set_value_expression(s, &e);
    symbol_table_enter(s);
    return s;
  }

  // Resolves every symbol on the chain and the small ones, as object
  // writing does, capturing what is reported.
  static std::string resolve_all_final() {
    testing::internal::CaptureStderr();
    finalize_symbols = true;
    for (asm_symbol *s = symbol_chain_first; s; s = symbol_next(s)) resolve_symbol_value(s);
    resolve_small_symbols();
    return testing::internal::GetCapturedStderr();
  }

  static int64_t value_of(asm_symbol *s) { return static_cast<int64_t>(S_GET_VALUE(s)); }

  std::string path_;
};
