// A test that runs the built assembler on a source in a scratch directory and
// reads the object back through the library: status, messages (with the
// source's path shown as "t.s"), section contents raw or relocated, symbols.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/reloc-contents.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "quax_runner.h"

namespace quax_runner {

class AssembledObjectTest : public testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  explicit AssembledObjectTest(const char *stem) : dir_(stem) {}
  void TearDown() override { close_object(); }

  void close_object() {
    if (object_ != nullptr) vexa_close_without_writing(object_);
    object_ = nullptr;
    symbols_.clear();
  }

  // Assembles source with these options into t.o; keeps status and messages
  // and opens the object when one was written.
  void run(const std::string &source, std::vector<std::string> options) {
    close_object();
    std::string src = dir_ / "t.s", obj = dir_ / "t.o";
    std::ofstream(src, std::ios::binary) << source;
    unlink(obj.c_str());
    options.insert(options.end(), {"-o", obj, src});
    result r = quax_runner::run(options, dir_.path());
    ASSERT_NE(r.status, -1);
    status_ = r.status;
    err_ = r.err;
    for (size_t at; (at = err_.find(src)) != std::string::npos;) err_.replace(at, src.size(), "t.s");
    struct stat st;
    if (stat(obj.c_str(), &st) == 0) {
      object_ = vexa_open_for_read(obj.c_str(), nullptr);
      ASSERT_NE(object_, nullptr);
      ASSERT_TRUE(vexa_recognize_format(object_, VEXA_FORMAT_OBJECT));
    }
  }

  void assemble_ok(const std::string &source, std::vector<std::string> options = {}) {
    run(source, options);
    EXPECT_EQ(err_, "") << source;
    EXPECT_EQ(status_, 0) << source;
    ASSERT_NE(object_, nullptr) << source;
  }

  bool has_section(const char *name) {
    return object_ != nullptr && vexa_find_section_named(object_, name) != nullptr;
  }

  Bytes contents(const char *name) {
    vexa_section *s = object_ != nullptr ? vexa_find_section_named(object_, name) : nullptr;
    if (s == nullptr) return {};
    Bytes out(s->size);
    if (s->size != 0) {
      EXPECT_TRUE(vexa_section_fetch_contents(object_, s, out.data(), 0, s->size));
    }
    return out;
  }

  // The contents with their relocations applied, as a consumer reads them.
  Bytes relocated(const char *name) {
    vexa_section *s = object_ != nullptr ? vexa_find_section_named(object_, name) : nullptr;
    if (s == nullptr) return {};
    uint8_t *data = vexa_relocated_contents_standalone(object_, s, nullptr, symbols());
    EXPECT_NE(data, nullptr) << name;
    if (data == nullptr) return {};
    Bytes out(data, data + s->size);
    std::free(data);
    return out;
  }

  // The relocations of a section as the file lists them: (offset, type name).
  std::vector<std::pair<uint64_t, std::string>> relocations(const char *name) {
    std::vector<std::pair<uint64_t, std::string>> out;
    vexa_section *s = object_ != nullptr ? vexa_find_section_named(object_, name) : nullptr;
    if (s == nullptr) return out;
    int32_t size = vexa_reloc_array_size(object_, s);
    if (size <= 0) return out;
    std::vector<vexa_reloc *> relocs(static_cast<size_t>(size) / sizeof(vexa_reloc *) + 1);
    int32_t n = object_->target->read_relocs(object_, s, relocs.data(), symbols());
    for (int32_t i = 0; i < n; ++i)
      out.emplace_back(relocs[i]->site, relocs[i]->howto_ref != nullptr ? relocs[i]->howto_ref->reloc_name : "");
    return out;
  }

  // The object's symbol table, kept as long as the object is open: the
  // library holds on to the array it was given.
  vexa_symbol **symbols() {
    if (symbols_.empty()) {
      int32_t bytes = object_->target->symbol_table_bytes(object_);
      symbols_.assign(bytes > 0 ? size_t(bytes) / sizeof(vexa_symbol *) + 1 : 1, nullptr);
      if (bytes > 0) object_->target->read_symbol_table(object_, symbols_.data());
    }
    return symbols_.data();
  }

  scratch_dir dir_;
  int status_ = -1;
  std::string err_;
  vexa *object_ = nullptr;
  std::vector<vexa_symbol *> symbols_;
};

}  // namespace quax_runner
