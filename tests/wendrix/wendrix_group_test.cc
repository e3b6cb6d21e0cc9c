// Section groups through wendrix and strip: a copied group keeps its
// signature symbol, so a linker still tells one group from another. The
// objects are assembled by quax from text and read back through the
// object-file library.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/vexa.h>

#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using Signatures = std::map<std::string, std::string>;

std::string sibling(const char *program) {
  std::string path = WENDRIX_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

// Two COMDAT groups: one named by a defined weak function that is also a
// member's own symbol (what a C++ compiler makes of an inline function), with
// a relocation section in the group, and one named by a symbol that nothing
// defines, which the assembler makes local.
const char kSource[] =
    "\t.text\n"
    "\t.globl\tf\n"
    "f:\tcall\tinl\n"
    "\tret\n"
    "\t.section\t.text.inl,\"axG\",@progbits,inl,comdat\n"
    "\t.weak\tinl\n"
    "\t.type\tinl,@function\n"
    "inl:\ttail\tf\n"
    "\t.section\t.sdata.tab,\"awG\",@progbits,tab,comdat\n"
    "\t.word\t7\n"
    "\t.section\t.rodata\n"
    "\t.word\t1\n";

// The group each SHF_GROUP section of the object belongs to, as the library
// names it from the group header's signature symbol.
Signatures group_signatures(const std::string &path) {
  static const bool ready = [] {
    vexa_library_init();
    vexa_select_default_target("riscv-morvane-elf");
    return true;
  }();
  (void)ready;
  Signatures found;
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  if (!h) return {{"<unreadable>", path}};
  if (!vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
    vexa_close_handle(h);
    return {{"<unrecognised>", path}};
  }
  for (vexa_section *s = h->first_section; s; s = s->next_section) {
    if (!s->format_section_data || !(elf_section_data_of(s)->this_hdr.sh_flags & SHF_GROUP)) continue;
    const char *name = h->target->group_signature(h, s);
    found[s->name] = name ? name : "<none>";
  }
  vexa_close_handle(h);
  return found;
}

TEST(WendrixGroups, CopiesKeepGroupSignatures) {
  ScratchDir dir;
  dir.write("g.s", kSource);
  const Signatures both = {{".text.inl", "inl"}, {".sdata.tab", "tab"}};
  // The word size matters only to the plain copy; the options run on one.
  for (const char *arch : {"rv32i", "rv64i"}) {
    const bool wide = std::string(arch) == "rv64i";
    RunResult as = program_tests::run_program(sibling("quax"),
                                              {std::string("-march=") + arch, "g.s", "-o", "g.o"},
                                              dir.path());
    ASSERT_EQ(as.status, 0) << as.err;
    ASSERT_EQ(group_signatures(dir.path() + "/g.o"), both) << arch;

    struct copy_case {
      const char *program;
      std::vector<std::string> options;
    };
    const std::vector<copy_case> cases = {
        {"wendrix", {}},
        {"wendrix", {"-R", ".rodata"}},
        {"wendrix", {"-g"}},
        {"wendrix", {"-x"}},
        {"strip", {"--strip-debug"}},
        {"strip", {"--strip-unneeded"}},
    };
    for (const copy_case &c : cases) {
      if (!wide && !c.options.empty()) continue;
      std::vector<std::string> args = c.options;
      if (std::string(c.program) == "strip")
        args.insert(args.end(), {"-o", "c.o", "g.o"});
      else
        args.insert(args.end(), {"g.o", "c.o"});
      RunResult r = program_tests::run_program(sibling(c.program), args, dir.path());
      std::string what = std::string(arch) + " " + c.program;
      for (const std::string &o : c.options) what += " " + o;
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(group_signatures(dir.path() + "/c.o"), both) << what;
    }
  }
}

}  // namespace
