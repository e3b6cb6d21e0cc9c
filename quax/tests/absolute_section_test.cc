// The absolute section (after .struct or .offset) holds no bytes: whatever
// would put bytes there is reported once, "attempt to allocate data in
// absolute section", and assembly goes on in sub-section 0 of .text, so the
// object is the one the same statement gives written in .text. Directives
// that only note positions or debugging records (.loc, .stabn, .stabd,
// .file) and the listing's hooks leave the absolute section alone. Run end
// to end through the built program; objects read back through the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "quax_runner.h"

namespace {

// What an object holds, section by section: the bytes and the relocations
// (offset, code name, symbol name, addend), in a form that compares.
struct section_view {
  std::vector<uint8_t> bytes;
  std::vector<std::string> relocs;
  bool operator==(const section_view &) const = default;
};
using object_view = std::map<std::string, section_view>;

std::ostream &operator<<(std::ostream &out, const section_view &v) {
  out << v.bytes.size() << " bytes:";
  for (uint8_t b : v.bytes) out << ' ' << std::hex << unsigned{b} << std::dec;
  for (const std::string &r : v.relocs) out << "\n  " << r;
  return out;
}

object_view read_object(const std::string &path) {
  object_view view;
  vexa *object = vexa_open_for_read(path.c_str(), nullptr);
  EXPECT_NE(object, nullptr) << path;
  if (object == nullptr) return view;
  EXPECT_TRUE(vexa_recognize_format(object, VEXA_FORMAT_OBJECT)) << path;
  std::vector<vexa_symbol *> symbols;
  int32_t bytes = object->target->symbol_table_bytes(object);
  if (bytes > 0) {
    symbols.resize(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
    int32_t count = object->target->read_symbol_table(object, symbols.data());
    symbols.resize(count > 0 ? static_cast<size_t>(count) : 0);
  }
  symbols.push_back(nullptr);
  for (vexa_section *s = object->first_section; s != nullptr; s = s->next_section) {
    section_view &v = view[s->name];
    v.bytes.resize(s->size);
    if (s->size != 0 && (s->flags & CONTENTS) != 0) {
      EXPECT_TRUE(vexa_section_fetch_contents(object, s, v.bytes.data(), 0, s->size)) << s->name;
    }
    if (s->num_relocs == 0) continue;
    std::vector<vexa_reloc *> relocs(static_cast<size_t>(vexa_reloc_array_size(object, s)) / sizeof(vexa_reloc *) + 1);
    int32_t n = object->target->read_relocs(object, s, relocs.data(), symbols.data());
    for (int32_t i = 0; i < n; ++i) {
      const vexa_reloc *r = relocs[static_cast<size_t>(i)];
      const char *name = r->symbol_ref != nullptr && *r->symbol_ref != nullptr ? (*r->symbol_ref)->name : "";
      v.relocs.push_back(std::to_string(r->site) + " " + (r->howto_ref != nullptr ? std::to_string(r->howto_ref->type_number) : "?") + " " +
                         name + "+" + std::to_string(r->addend_value));
    }
  }
  vexa_close_without_writing(object);
  return view;
}

class AbsoluteSection : public testing::Test {
 protected:
  // Assembles `source` as t.s into t.o; keeps the messages with the
  // source's path shown as t.s.
  quax_runner::result assemble(const std::string &source, std::vector<std::string> options) {
    std::string src = dir_ / "t.s", obj = dir_ / "t.o";
    std::ofstream(src, std::ios::binary) << source;
    unlink(obj.c_str());
    options.insert(options.end(), {"-o", obj, src});
    quax_runner::result r = quax_runner::run(options, dir_.path());
    for (size_t at; (at = r.err.find(src)) != std::string::npos;) r.err.replace(at, src.size(), "t.s");
    for (size_t at; (at = r.out.find(src)) != std::string::npos;) r.out.replace(at, src.size(), "t.s");
    return r;
  }
  std::string object_path() const { return dir_ / "t.o"; }

  quax_runner::scratch_dir dir_{"quax-absolute"};
};

// Every statement that emits code, and the frame directives that describe
// code, in the absolute section: one error on its line, and the object (kept
// with -Z) is the one the statement gives in .text, with and without
// assembler-made line information.
TEST_F(AbsoluteSection, CodeThereIsAnErrorAndGoesToText) {
  const std::vector<std::string> statements = {
      "nop",
      "addi a0, a0, 1",
      "li a0, 0x12345",
      "call f",
      "tail f",
      "j 1f\n1:",
      "beq a0, a1, 1f\nnop\n1:",
      "la a0, x",
      "lla a0, x",
      ".insn r 0x33, 0, 0, a0, a1, a2",
      ".cfi_startproc\naddi sp, sp, -16\n.cfi_def_cfa_offset 16\n.cfi_endproc",
  };
  const std::string tail = "\n.text\nret\n.data\nx: .word 1\n";
  for (const char *enter : {".struct 0", ".offset 4"})
  for (const std::vector<std::string> &options : {std::vector<std::string>{"-Z"}, {"-Z", "-g"}})
  for (const std::string &statement : statements) {
    SCOPED_TRACE(std::string(enter) + " then " + statement + (options.size() > 1 ? " with -g" : ""));
    quax_runner::result in_text = assemble(".text\n" + statement + tail, options);
    ASSERT_EQ(in_text.status, 0) << in_text.err;
    object_view expected = read_object(object_path());

    quax_runner::result r = assemble(std::string(enter) + "\n" + statement + tail, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err,
              "t.s: Assembler messages:\nt.s:2: Error: attempt to allocate data in absolute section\n"
              "1 error, 0 warnings, generating bad object file\n");
    object_view got = read_object(object_path());
    ASSERT_EQ(got.size(), expected.size());
    for (const auto &[name, view] : expected) EXPECT_EQ(got[name], view) << name;
  }
}

// The statements that only note a position or a debugging record there need
// no bytes: no message, and with a listing of the run no internal error. The
// listing shows the statements, and the code that follows keeps its own
// lines.
TEST_F(AbsoluteSection, DebuggingDirectivesAndTheListingLeaveItAlone) {
  const std::string source =
      "\t.file 1 \"a.c\"\n"
      "\t.struct 0\n"
      "\t.loc 1 5\n"
      "\t.stabn 68,0,6,0\n"
      "\t.stabd 68,0,7\n"
      "\t.stabs \"s\",100,0,0,0\n"
      "\t.file \"b.c\"\n"
      "field:\t.skip 4\n"
      "\t.text\n"
      "\tnop\n";
  for (const char *options : {"-al", "-alh", "-als"}) {
    SCOPED_TRACE(options);
    quax_runner::result r = assemble(source, {options, "-an"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("   2              \t\t.struct 0\n"
                         "   3              \t\t.loc 1 5\n"
                         "   4              \t\t.stabn 68,0,6,0\n"
                         "   5              \t\t.stabd 68,0,7\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  10 0000 13000000 \t\tnop\n"), std::string::npos) << r.out;
  }
  // The stab that notes the location takes the absolute offset.
  quax_runner::result r = assemble("\t.struct 12\n\t.stabd 68,0,7\n", {"-al"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  object_view got = read_object(object_path());
  ASSERT_EQ(got[".stab"].bytes.size(), 24u);
  EXPECT_EQ(got[".stab"].bytes[12 + 4], 68);
  EXPECT_EQ(got[".stab"].bytes[12 + 8], 12);
  EXPECT_TRUE(got[".stab"].relocs.empty());
}

// Line rows made there (a .loc that follows a .loc, a view) describe no code:
// the line program leaves them out with a warning, and the unit made for the
// line table covers only the sections with code, or is left out when none
// has rows. With code after it, the object is the one made without those
// rows (the last .loc still waits for the next instruction).
TEST_F(AbsoluteSection, LineRowsThereAreLeftOut) {
  const std::string head = "\t.file 1 \"a.c\"\n\t.struct 0\nfield:\t.skip 4\n";
  const std::string warning = "t.s: Assembler messages:\nt.s: Warning: dwarf line number information for *ABS* ignored\n";
  const char *const code[] = {
      "\t.text\n\tnop\n",
      "\t.text\n\tnop\n\t.section .text.b,\"ax\"\n\t.loc 1 8\n\tnop\n",
  };
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"-g"}, {"-al", "-an"}}) {
    const std::string with = options.empty() ? "" : " with " + options[0];
    for (const char *after : code) {
      SCOPED_TRACE(after + with);
      quax_runner::result plain = assemble(head + "\n\t.loc 1 6\n" + after, options);
      ASSERT_EQ(plain.status, 0) << plain.err;
      object_view expected = read_object(object_path());
      quax_runner::result got = assemble(head + "\t.loc 1 5\n\t.loc 1 6\n" + after, options);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.signal, 0);
      EXPECT_EQ(got.err, warning);
      object_view view = read_object(object_path());
      ASSERT_EQ(view.size(), expected.size());
      for (const auto &[name, v] : expected) EXPECT_EQ(view[name], v) << name;
    }
    // Rows only there: the line table has no sequence and no unit is made.
    for (const char *rows : {"\t.loc 1 5 view -0\n", "\t.loc 1 5 0 view .LVU1\n", "\t.loc 1 5\n\t.loc 1 6\n"}) {
      SCOPED_TRACE(rows + with);
      quax_runner::result got = assemble(head + rows, options);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.signal, 0);
      EXPECT_EQ(got.err, warning);
      object_view view = read_object(object_path());
      EXPECT_EQ(view.count(".debug_line"), 1u);
      EXPECT_EQ(view.count(".debug_info"), 0u);
      EXPECT_EQ(view[".text"].bytes.size(), 0u);
    }
  }
}

}  // namespace
