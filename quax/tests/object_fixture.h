// A fresh assembler state around an output object in a temporary file, as the
// driver sets it up: symbol table, fragments, sub-segments, the standard
// sections, and the current position at .text subsection 0. Tests build
// fragments and fixups directly and can write the object and read it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <vexa/arch.h>
#include <vexa/services.h>
#include <vexa/vexa.h>

#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "messages.h"
#include "subsegs.h"
#include "symbols.h"
#include "write.h"

namespace object_fixture {

// Prepares the assembler's global state for one test and takes an object through writing and
// reading. A test fills the current fragment through emit, label and difference, calls
// write_and_read_back, and passes the returned handle to the static helpers to get symbols,
// relocations and section bytes. The output handle and the option flags are globals, so start sets
// them anew for each test and TearDown closes whatever is still open.
class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { start("elf64-littleriscv"); }

  void TearDown() override {
    // Still set only if the test did not write the object; write_and_read_back clears it.
    if (output_handle != nullptr) vexa_close_without_writing(output_handle);
    output_handle = nullptr;
    for (vexa *h : readers_) vexa_close_without_writing(h);
    readers_.clear();
    if (!path_.empty()) unlink(path_.c_str());
    messages_reset();
  }

  // The ASSERT macros return from this function alone, so the steps after a failed one are
  // skipped.
  void start(const char *target) {
    messages_reset();
    const char *dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quaxXXXXXX";
    // mkstemp overwrites the X's, so it needs a writable, null-terminated copy.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    // Only the name is wanted; the file is opened again through it below.
    close(fd);
    path_ = name.data();
    output_handle = vexa_open_for_write(path_.c_str(), target);
    ASSERT_NE(output_handle, nullptr);
    ASSERT_TRUE(vexa_assign_format(output_handle, VEXA_FORMAT_OBJECT));
    ASSERT_TRUE(output_handle->target->set_machine(output_handle, VEXA_ARCH_RISCV, 0));

    // A test may change these globals, so each start puts them back to false.
    flag_always_generate_output = false;
    flag_fold_data_into_text = false;
    flag_no_pad_sections = false;
    flag_generate_build_notes = false;
    flag_elf_stt_common = false;
    flag_keep_locals = false;
    symbol_begin();
    frags_begin();
    subsegs_setup();
    write_reset();
    fixups_reset();
    expr_reset();

    subsegs_create_standard_sections();
    dot_symbol_init();
  }

  // Appends bytes to the current fragment.
  void emit(std::initializer_list<int> bytes) {
    // The values are ints so that a list can hold bytes such as 0xff without a cast.
    for (int b : bytes) *frag_reserve_fixed(1) = static_cast<char>(b);
  }

  // A label at the current position, as a label statement defines it.
  asm_symbol *label(const char *name) {
    // The name may already exist from an earlier reference. That symbol is then defined in place,
    // so pointers to it stay good; a second call with the same name moves the label.
    asm_symbol *s = symbol_lookup(name);
    if (s == nullptr) {
      s = symbol_new(name, current_section, static_cast<uint64_t>(frag_current_offset()),
                     current_frag);
      symbol_table_enter(s);
    } else {
      S_SET_SEGMENT(s, current_section);
      S_SET_VALUE(s, static_cast<uint64_t>(frag_current_offset()));
      symbol_set_frag(s, current_frag);
    }
    return s;
  }

  // An expression symbol for (a - b) + number.
  asm_symbol *difference(asm_symbol *a, asm_symbol *b, int64_t number = 0) {
    // The symbol is not entered in the table here, so many of them can share this name.
    asm_symbol *s = symbol_new(".L0 ", expr_section, 0, &zero_address_frag);
    asm_expr e{};
    e.op = EXPR_SUBTRACT;
    // The first symbol is the one subtracted from: with a at 12, b at 4 and number 3 the value is
    // 11.
    e.add_symbol = a;
    e.op_symbol = b;
    e.add_number = number;
    symbol_set_value_expression(s, &e);
    return s;
  }

  // Writes the object (emit_object_file, then closing the handle) and opens
  // it for reading.
  vexa *write_and_read_back() {
    emit_object_file();
    bool closed = vexa_close_handle(output_handle);
    // Cleared before the result is checked, so TearDown does not close the handle again even when
    // closing failed.
    output_handle = nullptr;
    EXPECT_TRUE(closed) << vexa_error_text(vexa_last_error());
    if (!closed) return nullptr;
    vexa *in = vexa_open_for_read(path_.c_str(), nullptr);
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return nullptr;
    // The fixture owns the handle from here on and closes it in TearDown; tests must not close it.
    readers_.push_back(in);
    EXPECT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_OBJECT));
    return in;
  }

  static std::vector<vexa_symbol *> symbols_of(vexa *in) {
    int32_t bytes = in->target->symbol_table_bytes(in);
    if (bytes <= 0) return {};
    // The size is in bytes of pointers, and one more slot is added: 32 bytes with 8-byte pointers
    // give 5. The table is then cut to the count read; an error or no symbols gives an empty one.
    std::vector<vexa_symbol *> table(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
    int32_t count = in->target->read_symbol_table(in, table.data());
    table.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return table;
  }

  static std::vector<vexa_reloc *> relocs_of(vexa *in, const char *section_name,
                                             std::vector<vexa_symbol *> &table) {
    vexa_section *s = vexa_find_section_named(in, section_name);
    if (s == nullptr) return {};
    int32_t size = vexa_reloc_array_size(in, s);
    if (size <= 0) return {};
    std::vector<vexa_reloc *> out(static_cast<size_t>(size) / sizeof(vexa_reloc *) + 1);
    // symbols_of cuts its table to the symbols alone, so a closing null is added for the read and
    // taken off afterwards. Adding it may move the table's storage; removing it does not.
    table.push_back(nullptr);
    int32_t n = in->target->read_relocs(in, s, out.data(), table.data());
    table.pop_back();
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  // An absent section and one of size zero both give an empty result.
  static std::vector<uint8_t> contents_of(vexa *in, const char *section_name) {
    vexa_section *s = vexa_find_section_named(in, section_name);
    if (s == nullptr) return {};
    std::vector<uint8_t> bytes(s->size);
    if (s->size != 0) {
      EXPECT_TRUE(vexa_section_fetch_contents(in, s, bytes.data(), 0, s->size));
    }
    return bytes;
  }

  std::string path_;
  std::vector<vexa *> readers_;
};

}  // namespace object_fixture
