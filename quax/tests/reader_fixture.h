// A fresh assembler for reader, expression and data tests: the symbol
// fixture's output object, sections and symbol table, plus the input layer,
// the directive hash and the reader's cursor. Sources are assembled from a
// temporary file; the bytes and fixups of the current sub-section can be
// read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data.h"
#include "directives.h"
#include "expr.h"
#include "fixups.h"
#include "input-file.h"
#include "read.h"
#include "symbol_fixture.h"
#include "write.h"

class ReaderFixture : public SymbolFixture {
 protected:
  void SetUp() override {
    SymbolFixture::SetUp();
    input_reset();
    input_stack_begin();
    read_reset();
    read_set_up();
    expr_reset();
    expr_set_up();
    data_reset();
    reloc_requests = nullptr;
    const char *dir = std::getenv("TMPDIR");
    source_ = std::string(dir && *dir ? dir : "/tmp") + "/quax-reader-XXXXXX";
    int fd = mkstemp(source_.data());
    ASSERT_GE(fd, 0);
    close(fd);
  }

  void TearDown() override {
    input_reset();
    read_reset();
    unlink(source_.c_str());
    SymbolFixture::TearDown();
  }

  // Assembles text as one source file; returns what was printed on standard
  // error.
  std::string assemble(const std::string &text) {
    write_source(text);
    testing::internal::CaptureStderr();
    assemble_source_file(source_.c_str());
    return testing::internal::GetCapturedStderr();
  }

  void write_source(const std::string &text) {
    FILE *f = std::fopen(source_.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  // A new assembler state inside one test (for tables of cases).
  void fresh() {
    TearDown();
    SetUp();
  }

  // The fixed bytes of the current sub-section so far.
  static std::vector<unsigned char> bytes() {
    std::vector<unsigned char> out;
    for (asm_frag *f = current_chain->first_frag; f; f = f->next) {
      int64_t n = f == current_frag ? frag_current_offset() : f->fixed_size;
      out.insert(out.end(), f->literal, f->literal + n);
    }
    return out;
  }

  static std::vector<asm_fixup *> fixups() {
    std::vector<asm_fixup *> out;
    for (asm_fixup *x = current_chain->fix_head; x; x = x->next) out.push_back(x);
    return out;
  }

  // The messages of an assembly without the heading line.
  static std::string body(const std::string &messages) {
    size_t heading = messages.find("Assembler messages:\n");
    return heading == std::string::npos ? messages : messages.substr(heading + 20);
  }

  // The messages of assembling text, without the heading and with the
  // source file's name written as "f".
  std::string messages_of(const std::string &text) { return clean(assemble(text)); }
  std::string clean(const std::string &messages) const {
    std::string out = body(messages);
    for (size_t at; (at = out.find(source_)) != std::string::npos;) out.replace(at, source_.size(), "f");
    return out;
  }

  // Points the cursor at text (kept alive by the fixture) for parser tests.
  void point_at(const std::string &text) {
    line_ = "\n" + text + "\n";
    line_.push_back('\0');
    read_cursor = line_.data() + 1;
    read_limit = line_.data() + line_.size() - 1;
  }

  std::string source_;
  std::string line_;
};
