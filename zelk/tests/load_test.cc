// Finding and opening inputs: the -l search, incompatible libraries skipped, the
// OUTPUT_FORMAT probe, scripts among the inputs and the loop of a script naming itself.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <vexa/arch.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/services.h>

#include "support.h"

namespace {

// Builds small input files on disk, runs the linker's opening code on them and checks the stderr
// text, the handle, the flags and the file name it leaves behind. The helpers make object and
// archive bytes in memory, and spill writes them under a name that a search should find or reject.
// The fixture gives each test a temporary directory and an RV32 output handle, which must exist
// before inputs are opened because candidates are judged against it. Cases that end the process
// run in a child, so their changes to the global link state do not reach the parent.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A small object of the given target, written by the object library; without a machine
// when bare is set.
std::string object_bytes(const std::string &dir, const char *target, bool bare = false) {
  // The same scratch name serves each call, so the file is read back and removed before the next
  // object is made.
  std::string path = dir + "/tmp.o";
  vexa *h = vexa_open_for_write(path.c_str(), target);
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(vexa_assign_format(h, VEXA_FORMAT_OBJECT));
  // The word size comes from the target name: "elf64-littleriscv" contains "64" and gets the RV64
  // machine, "elf32-littleriscv" does not and gets RV32.
  bool wide = std::string(target).find("64") != std::string::npos;
  if (!bare) vexa_assign_arch_info(h, vexa_arch_lookup(VEXA_ARCH_RISCV, wide ? VEXA_MACH_RISCV64 : VEXA_MACH_RISCV32));
  vexa_section *s = vexa_add_new_section_flags(h, ".text", ALLOC | LOAD | CONTENTS | CODE | READONLY);
  EXPECT_NE(s, nullptr);
  // Closing the handle is what completes the file, so slurp may only run after this.
  EXPECT_TRUE(vexa_close_handle(h));
  std::string bytes = slurp(path);
  unlink(path.c_str());
  return bytes;
}

// An archive in the common format, members as given, without an index.
std::string archive_bytes(const std::vector<std::pair<std::string, std::string>> &members) {
  std::string a = "!<arch>\n";
  for (const auto &[name, data] : members) {
    // The fields add up to 16+12+6+6+8+10 = 58 characters, and the backquote and newline make 60.
    // The 61st byte is for the terminator of snprintf, which the append below leaves out. A member
    // name may have at most 15 characters, since the slash shares its field and a longer one would
    // shift the fields after it.
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(), "0", "0", "0",
                  "644", data.size());
    a.append(header, 60);
    a += data;
    // Member headers start at even offsets, so odd data gets a filler byte that the size field
    // does not count: the 11 bytes of "just words\n" take up 12.
    if (data.size() % 2) a += '\n';
  }
  return a;
}

class Inputs : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char tmpl[] = "/tmp/zelkloadXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fresh_link();
    zelk_arch_names_clear();
    add_arch_name("");
    out_path_ = dir_ + "/out";
    zelk_output_handle = vexa_open_for_write(out_path_.c_str(), "elf32-littleriscv");
    ASSERT_NE(zelk_output_handle, nullptr);
    ASSERT_TRUE(vexa_assign_format(zelk_output_handle, VEXA_FORMAT_OBJECT));
    // The emulation gives the output its machine before inputs are searched.
    vexa_assign_arch_info(zelk_output_handle, vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV32));
    zelk_output_target = "elf32-littleriscv";
  }
  void TearDown() override {
    // These globals outlive the fixture, so they are cleared here and do not carry this test's
    // output into the next one.
    zelk_output_handle = nullptr;
    zelk_output_target = nullptr;
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }
  std::string mkdir_in(const char *name) {
    std::string d = dir_ + "/" + name;
    mkdir(d.c_str(), 0700);
    return d;
  }
  std::string dir_, out_path_;
};

// The directory holds foo.a but no libfoo.a, so the plain -lfoo search fails and the near miss is
// only suggested. A missing library does not end the process in open_input_file: the input is
// flagged, has no handle and keeps the name it was given.
TEST_F(Inputs, LibraryWithoutPrefixGetsANote) {
  std::string d = mkdir_in("D");
  spill(d + "/foo.a", archive_bytes({{"a.o", object_bytes(dir_, "elf32-littleriscv")}}));
  add_search_dir(d.c_str(), 1);
  zelk_input_file *f = zelk_new_input_file("foo", input_lib, nullptr, nullptr);
  testing::internal::CaptureStderr();
  open_input_file(f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: cannot find -lfoo\nzelk: note to link with " + d +
                                                        "/foo.a use -l:foo.a or rename it to libfoo.a\n");
  EXPECT_TRUE(f->flags & INPUT_MISSING);
  EXPECT_EQ(f->handle, nullptr);
  EXPECT_STREQ(f->file_name, "foo");

  // -l:foo.a names the file exactly.
  zelk_input_file *g = zelk_new_input_file(":foo.a", input_lib, nullptr, nullptr);
  // The local name is the option as typed, with the colon, while file_name becomes the full path
  // once the file is found.
  EXPECT_STREQ(g->local_name, "-l:foo.a");
  open_input_file(g);
  ASSERT_NE(g->handle, nullptr);
  EXPECT_EQ(std::string(g->file_name), d + "/foo.a");
}

// The object library counts RV32 and RV64 objects as one architecture (their merge decides),
// so the incompatible library here is one whose first member names no machine.
TEST_F(Inputs, IncompatibleLibrariesAreSkipped) {
  std::string d1 = mkdir_in("D1"), d2 = mkdir_in("D2");
  // The last argument leaves out the machine, which makes this first candidate incompatible
  // although its target matches the output.
  spill(d1 + "/libm.a", archive_bytes({{"m.o", object_bytes(dir_, "elf32-littleriscv", true)}}));
  spill(d2 + "/libm.a", archive_bytes({{"m.o", object_bytes(dir_, "elf32-littleriscv")}}));
  // Directories are searched in the order they are added. D1 has to come first, or the good
  // library in D2 would be taken and no message printed.
  add_search_dir(d1.c_str(), 1);
  add_search_dir(d2.c_str(), 1);
  zelk_input_file *f = zelk_new_input_file("m", input_lib, nullptr, nullptr);
  testing::internal::CaptureStderr();
  open_input_file(f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: skipping incompatible " + d1 + "/libm.a when searching for -lm\n");
  ASSERT_NE(f->handle, nullptr);
  EXPECT_EQ(std::string(f->file_name), d2 + "/libm.a");
  // The search flag is dropped once a file is found, as file_name now holds a complete path.
  EXPECT_FALSE(f->flags & INPUT_SEARCH_DIRS);
}

TEST_F(Inputs, TextLibraryNamingAnotherFormatIsSkipped) {
  std::string d = mkdir_in("D");
  // The probe has to read past the comment to reach OUTPUT_FORMAT. The name there differs from the
  // output's elf32-littleriscv, so the file is skipped, and x.o is never reported as missing.
  spill(d + "/libfoo.a", "/* not an archive */\nOUTPUT_FORMAT(elf64-littleriscv)\nINPUT(x.o)\n");
  // Only the third name matches the output, so this library is accepted only if the endian setting
  // is taken into account.
  spill(d + "/libbar.a", "OUTPUT_FORMAT(\"elf64-littleriscv\", \"elf64-bigriscv\", \"elf32-littleriscv\")\n");
  add_search_dir(d.c_str(), 1);
  zelk_input_file *f = zelk_new_input_file("foo", input_lib, nullptr, nullptr);
  testing::internal::CaptureStderr();
  open_input_file(f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: skipping incompatible " + d + "/libfoo.a when searching for -lfoo\nzelk: cannot find -lfoo\n");
  // With -EL the third name is the one compared.
  zelk_opts.endian = 2;
  zelk_input_file *g = zelk_new_input_file("bar", input_lib, nullptr, nullptr);
  testing::internal::CaptureStderr();
  open_input_file(g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(g->handle, nullptr);
}

TEST_F(Inputs, ScriptAmongInputsWithSectionsWarns) {
  std::string t = dir_ + "/t.ld";
  spill(t, "SECTIONS { .x : { *(.x) } }\n");
  std::string u = dir_ + "/u.ld";
  spill(u, "x = 1;\n");
  zelk_new_input_file(t.c_str(), input_file, nullptr, nullptr);
  zelk_input_file *uf = zelk_new_input_file(u.c_str(), input_file, nullptr, nullptr);
  // Remember what followed u.ld's statement before the walk, so that the check below can tell that
  // something was inserted there.
  zelk_statement *after_u = uf->header.next;
  testing::internal::CaptureStderr();
  zelk_open_inputs(zelk_statement_list.head, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: warning: " + t + " contains output sections; did you forget -T?\n");
  // u.ld's assignment went right after its input statement; t.ld's statements to the end.
  ASSERT_NE(uf->header.next, after_u);
  EXPECT_EQ(uf->header.next->kind, stmt_assignment);
  EXPECT_EQ(zelk_statement_list.head != nullptr, true);
  zelk_statement *last = nullptr;
  for (zelk_statement *s = zelk_statement_list.head; s; s = s->next) last = s;
  EXPECT_EQ(last->kind, stmt_output_section);
}

TEST_F(Inputs, ScriptNamingItselfIsRefused) {
  std::string s = dir_ + "/s.ld";
  // The script names itself by its full path, so opening it leads straight back to the same file.
  // The walk must stop with an error instead of recursing.
  spill(s, "INPUT(" + s + ")\n");
  EXPECT_EXIT(
      {
        zelk_new_input_file(s.c_str(), input_file, nullptr, nullptr);
        zelk_open_inputs(zelk_statement_list.head, 0);
      },
      testing::ExitedWithCode(1), exact("zelk: error: linker script file '" + s + "' appears multiple times\n"));
}

TEST_F(Inputs, WholeArchiveWithATextMember) {
  spill(dir_ + "/libw.a", archive_bytes({{"notes.txt", "just words\n"}}));
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::exit(3);
        zelk_current_input_flags.flags |= INPUT_WHOLE_ARCHIVE;
        zelk_input_file *f = zelk_new_input_file("libw.a", input_file, nullptr, nullptr);
        load_symbols(f, nullptr);
      },
      testing::ExitedWithCode(1), exact("zelk: libw.a: member libw.a(notes.txt) in archive is not an object\n"));
}

// A missing plain file is fatal in zelk_open_inputs, and the system's reason is part of the
// message.
TEST_F(Inputs, MissingFilesEndTheWalk) {
  EXPECT_EXIT(
      {
        zelk_new_input_file("/nonexistent/x.o", input_file, nullptr, nullptr);
        zelk_open_inputs(zelk_statement_list.head, 0);
      },
      testing::ExitedWithCode(1), exact("zelk: cannot find /nonexistent/x.o: No such file or directory\n"));
}

TEST_F(Inputs, RelativeNamesInAScriptSearchItsDirectoryFirst) {
  std::string sub = mkdir_in("sub");
  spill(sub + "/in.ld", "y = 2;\n");
  zelk_current_script_name = (sub + "/main.ld").c_str();
  std::string script_name = sub + "/main.ld";
  zelk_current_script_name = script_name.c_str();
  // main.ld itself is never written: only the directory part of the script name matters, and it
  // becomes the extra search path of the new input.
  zelk_add_input_file("in.ld", input_search_file, nullptr);
  zelk_current_script_name = nullptr;
  zelk_input_file *f = nullptr;
  for (zelk_statement *s = zelk_statement_list.head; s; s = s->next)
    if (s->kind == stmt_input_file) f = reinterpret_cast<zelk_input_file *>(s);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(f->extra_search_path), sub);
  // This test adds no search directory of its own, so in.ld is found through the extra path.
  open_input_file(f);
  ASSERT_NE(f->handle, nullptr);
  EXPECT_EQ(std::string(f->file_name), sub + "/in.ld");
}

}  // namespace

namespace {

// The -G setting reaches every object the link takes in.
TEST_F(Inputs, AddedObjectsTakeTheSmallDataSize) {
  spill(dir_ + "/x.o", object_bytes(dir_, "elf32-littleriscv"));
  zelk_conf.small_data_size = 8;
  std::string path = dir_ + "/x.o";
  zelk_input_file *f = zelk_new_input_file(path.c_str(), input_file, nullptr, nullptr);
  open_input_file(f);
  ASSERT_NE(f->handle, nullptr);
  ASSERT_TRUE(vexa_recognize_format(f->handle, VEXA_FORMAT_OBJECT));
  // The size is still 0 after opening and recognition, which shows that zelk_add_loaded_file is
  // the step that applies the setting.
  EXPECT_EQ(vexa_gp_size_of(f->handle), 0u);
  zelk_add_loaded_file(f);
  EXPECT_EQ(vexa_gp_size_of(f->handle), 8u);
}

}  // namespace
