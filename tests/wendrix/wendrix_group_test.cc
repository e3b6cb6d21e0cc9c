// Section groups through wendrix and strip: a copied group keeps its
// signature symbol, so a linker still tells one group from another. The
// objects are assembled by quax from text and read back through the
// object-file library.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <vexa/elf/compress.h>
#include <vexa/elf/elf-data.h>
#include <vexa/vexa.h>

#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using Signatures = std::map<std::string, std::string>;
// Group signature -> the names of the sections the group section lists, in
// file order; an entry that names no real section shows as "<index N>".
using GroupMembers = std::map<std::string, std::vector<std::string>>;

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

vexa *open_object(const std::string &path) {
  static const bool ready = [] {
    vexa_library_init();
    vexa_select_default_target("riscv-morvane-elf");
    return true;
  }();
  (void)ready;
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  if (h && !vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
    vexa_close_handle(h);
    return nullptr;
  }
  return h;
}

// The group each SHF_GROUP section of the object belongs to, as the library
// names it from the group header's signature symbol.
Signatures group_signatures(const std::string &path) {
  Signatures found;
  vexa *h = open_object(path);
  if (!h) return {{"<unreadable>", path}};
  for (vexa_section *s = h->first_section; s; s = s->next_section) {
    if (!s->format_section_data || !(elf_section_data_of(s)->this_hdr.sh_flags & SHF_GROUP)) continue;
    const char *name = h->target->group_signature(h, s);
    found[s->name] = name ? name : "<none>";
  }
  vexa_close_handle(h);
  return found;
}

// The member lists of the object's group sections, read from the written
// words (little-endian, after the flag word).
GroupMembers group_members(const std::string &path) {
  GroupMembers found;
  vexa *h = open_object(path);
  if (!h) return {{"<unreadable>", {path}}};
  const elf_file_data *file = elf_tdata(h);
  for (vexa_section *s = h->first_section; s; s = s->next_section) {
    if (!(s->flags & GROUP)) continue;
    uint8_t *bytes = nullptr;
    if (!vexa_get_full_section_contents(h, s, &bytes)) {
      found[s->name] = {"<unreadable contents>"};
      continue;
    }
    std::vector<std::string> names;
    for (uint64_t at = 4; at + 4 <= s->size; at += 4) {
      const uint32_t index = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                             uint32_t{bytes[at + 3]} << 24;
      if (index == 0 || index >= file->section_count) {
        names.push_back("<index " + std::to_string(index) + ">");
        continue;
      }
      names.push_back(vexa_elf_string_or_empty(h, file->header.e_shstrndx,
                                               file->section_headers[index]->sh_name));
    }
    free(bytes);
    // The group is named as its first member names it.
    vexa_section *first = elf_section_data_of(s)->next_in_group;
    const char *signature = first ? h->target->group_signature(h, first) : nullptr;
    found[signature ? signature : "<none>"] = names;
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

// Under strip-all a kept group member keeps only the relocations against
// kept symbols; when none is left its relocation section is gone from the
// output, and the written group must not list it (nor leave a 0 in its place).
TEST(WendrixGroups, GroupListsOnlySectionsInTheOutput) {
  ScratchDir dir;
  dir.write("g.s", kSource);
  RunResult as = program_tests::run_program(sibling("quax"), {"-march=rv64i", "g.s", "-o", "g.o"},
                                            dir.path());
  ASSERT_EQ(as.status, 0) << as.err;
  const std::vector<std::string> with_relocs = {".text.inl", ".rela.text.inl"};
  const std::vector<std::string> without_relocs = {".text.inl"};
  ASSERT_EQ(group_members(dir.path() + "/g.o"),
            (GroupMembers{{"inl", with_relocs}, {"tab", {".sdata.tab"}}}));

  struct strip_case {
    const char *program;
    std::vector<std::string> options;
    GroupMembers groups;
  };
  const std::vector<strip_case> cases = {
      // The member's only relocation is against f, which is stripped.
      {"strip", {"-K", "inl"}, {{"inl", without_relocs}}},
      {"wendrix", {"-S", "-K", "inl"}, {{"inl", without_relocs}}},
      // Keeping f keeps the relocation section, at its new index.
      {"strip", {"-K", "inl", "-K", "f"}, {{"inl", with_relocs}}},
      {"strip", {"-K", "inl", "-K", "f", "-K", "tab"},
       {{"inl", with_relocs}, {"tab", {".sdata.tab"}}}},
  };
  for (const strip_case &c : cases) {
    std::vector<std::string> args = c.options;
    if (std::string(c.program) == "strip")
      args.insert(args.end(), {"-o", "c.o", "g.o"});
    else
      args.insert(args.end(), {"g.o", "c.o"});
    RunResult r = program_tests::run_program(sibling(c.program), args, dir.path());
    std::string what = c.program;
    for (const std::string &o : c.options) what += " " + o;
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(group_members(dir.path() + "/c.o"), c.groups) << what;
  }
}

// A debugging file and a symbols-only copy keep each group section with its
// table, as their members keep their group flag: every reader of the suite
// reads them, and a stripped object finds its lines through a debug link to
// such a file.
TEST(WendrixGroups, DebuggingAndSymbolFilesKeepTheirGroups) {
  ScratchDir dir;
  dir.write("g.s", kSource);
  RunResult as = program_tests::run_program(sibling("quax"), {"-march=rv64i", "-g", "g.s", "-o", "g.o"},
                                            dir.path());
  ASSERT_EQ(as.status, 0) << as.err;
  const GroupMembers groups = group_members(dir.path() + "/g.o");
  ASSERT_EQ(groups.size(), 2u);
  for (const char *option : {"--only-keep-debug", "--extract-symbol"}) {
    SCOPED_TRACE(option);
    RunResult made = program_tests::run_program(sibling("wendrix"), {option, "g.o", "g.dbg"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    // A symbols-only copy has no relocations, and its groups list none.
    GroupMembers expected = groups;
    if (std::string(option) == "--extract-symbol")
      for (auto &[signature, members] : expected)
        std::erase_if(members, [](const std::string &m) { return m.rfind(".rela", 0) == 0; });
    EXPECT_EQ(group_members(dir.path() + "/g.dbg"), expected);
    struct reader {
      const char *program;
      std::vector<std::string> args;
    };
    const reader readers[] = {
        {"sylvo", {"g.dbg"}},
        {"quirnel", {"-h", "g.dbg"}},
        {"yorrick", {"-g", "g.dbg"}},
        {"wendrix", {"g.dbg", "copy.o"}},
        {"zelk", {"-m", "elf64lriscv", "-r", "-o", "r.o", "g.dbg"}},
    };
    for (const reader &r : readers) {
      RunResult got = program_tests::run_program(sibling(r.program), r.args, dir.path());
      EXPECT_EQ(got.err, "") << r.program;
      EXPECT_EQ(got.status, 0) << r.program;
    }
  }
  // The stripped object's lines come from the debugging file it links to.
  ASSERT_EQ(program_tests::run_program(sibling("wendrix"), {"--only-keep-debug", "g.o", "g.dbg"}, dir.path()).status, 0);
  RunResult linked = program_tests::run_program(
      sibling("wendrix"), {"--strip-debug", "--add-gnu-debuglink=g.dbg", "g.o", "s.o"}, dir.path());
  ASSERT_EQ(linked.status, 0) << linked.err;
  RunResult lines = program_tests::run_program(sibling("quirnel"), {"-d", "-l", "s.o"}, dir.path());
  EXPECT_EQ(lines.err, "");
  EXPECT_EQ(lines.status, 0);
  for (const char *line : {"/g.s:3\n", "/g.s:4\n", "/g.s:8\n"})
    EXPECT_NE(lines.out.find(line), std::string::npos) << line << "\n" << lines.out;
}

}  // namespace
