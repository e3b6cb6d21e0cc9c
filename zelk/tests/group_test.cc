// Loading through the object library: objects assembled by quax, archives made by hoddle,
// and a GROUP of two archives that call each other searched until nothing new is needed.
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <vexa/arch.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/target.h>

#include "support.h"

// Builds four tiny objects and two archives in a temporary directory, parses a script that names
// them, and checks which files were loaded and in what order. The fixture runs the assembler and
// the archiver as child processes, then fills the global link state by hand. Opening the inputs
// calls back into member_wanted for an archive member, which joins the loaded-file chain that
// loaded() reads afterwards. Both tests use the same archives, so the results differ only through
// the GROUP.
extern char **environ;

namespace {

// The programs sit beside this test binary at the top of the build tree.
std::string program(const char *name) {
  // readlink adds no terminator, so the string is built from the returned length. If it fails,
  // self is empty, rfind gives npos, npos + 1 wraps to 0, and the bare name comes back.
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/') + 1) + name;
}

// Gives the exit code, or -1 if the spawn failed or a signal ended the child, so comparing with 0
// catches every failure. posix_spawn does not search PATH, so argv[0] must be a path.
int run(std::vector<std::string> argv) {
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) {
    int w = 0;
    if (waitpid(pid, &w, 0) == pid && WIFEXITED(w)) status = WEXITSTATUS(w);
  }
  return status;
}

// At namespace scope because zelk_link_info keeps a pointer to it after SetUp returns.
vexa_link_callbacks callbacks;

// What the link's archive-member callback does: the member becomes a loaded input.
bool member_wanted(vexa_link_info *, vexa *member, const char *, vexa **) {
  auto *f = static_cast<zelk_input_file *>(zelk_stmt_alloc(sizeof(zelk_input_file)));
  *f = zelk_input_file{};
  f->header.kind = stmt_input_file;
  // The member's own name, not the archive's, is what loaded() reports.
  f->file_name = f->local_name = member->file_name;
  f->handle = member;
  f->flags = INPUT_REAL;
  zelk_add_loaded_file(f);
  return true;
}

class Group : public testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves dir_ empty, and TearDown then has no directory to remove.
    if (access(program("quax").c_str(), X_OK) != 0 || access(program("hoddle").c_str(), X_OK) != 0)
      GTEST_SKIP() << "quax and hoddle are not built";
    char tmpl[] = "/tmp/zelkgroupXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The references zigzag: m needs f1 from x in lib1, x needs g2 from y in lib2, and y needs f2
    // from z, back in lib1.
    assemble("m", ".globl _start\n_start: .word f1\n");
    assemble("x", ".globl f1\nf1: .word g2\n");
    assemble("z", ".globl f2\nf2: .word 0\n");
    assemble("y", ".globl g2\ng2: .word f2\n");
    ASSERT_EQ(run({program("hoddle"), "rcs", dir_ + "/lib1.a", dir_ + "/x.o", dir_ + "/z.o"}), 0);
    ASSERT_EQ(run({program("hoddle"), "rcs", dir_ + "/lib2.a", dir_ + "/y.o"}), 0);

    fresh_link();
    zelk_arch_names_clear();
    add_arch_name("");
    add_search_dir(dir_.c_str(), 1);
    // A short-lived handle on m.o supplies target and architecture, so no machine is fixed here.
    // The target name is copied before the handle closes.
    vexa *probe = vexa_open_for_read((dir_ + "/m.o").c_str(), nullptr);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(vexa_recognize_format(probe, VEXA_FORMAT_OBJECT));
    std::string target = probe->target->target_name;
    const vexa_arch_info *arch = probe->arch;
    vexa_close_handle(probe);
    zelk_output_handle = vexa_open_for_write((dir_ + "/out").c_str(), target.c_str());
    ASSERT_NE(zelk_output_handle, nullptr);
    ASSERT_TRUE(vexa_assign_format(zelk_output_handle, VEXA_FORMAT_OBJECT));
    // The emulation gives the output the inputs' machine.
    vexa_assign_arch_info(zelk_output_handle, arch);
    callbacks = vexa_link_callbacks{};
    callbacks.archive_member_wanted = member_wanted;
    callbacks.error_message = diag_print;
    callbacks.info_message = info_print;
    callbacks.map_message = map_print;
    zelk_link_info.callback_table = &callbacks;
    zelk_link_info.output_handle = zelk_output_handle;
    // The table comes from the output's target, so the output must be open first.
    zelk_link_info.link_table = zelk_output_handle->target->new_link_table(zelk_output_handle);
    ASSERT_NE(zelk_link_info.link_table, nullptr);
    // With an empty list the tail points at the head pointer.
    zelk_link_info.input_tail = &zelk_link_info.first_input;
  }
  void TearDown() override {
    zelk_link_info = vexa_link_info{};
    zelk_output_handle = nullptr;
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      (void)!system(cmd.c_str());
    }
  }
  void assemble(const char *name, const char *text) {
    std::string s = dir_ + "/" + name + ".s";
    // The temporary stream closes at the end of this statement, so the text is on file before quax
    // reads it.
    std::ofstream(s) << text;
    ASSERT_EQ(run({program("quax"), "-o", dir_ + "/" + name + ".o", s}), 0) << name;
  }
  // Base names of the loaded files, in order.
  std::string loaded() {
    std::string out;
    // Follows next_loaded, not the statement list; the casts need the header to be the first
    // member.
    for (zelk_statement *s = zelk_file_chain.head; s;
         s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_loaded)) {
      const char *name = reinterpret_cast<zelk_input_file *>(s)->file_name;
      const char *slash = std::strrchr(name, '/');
      if (!out.empty()) out += ' ';
      out += slash ? slash + 1 : name;
    }
    return out;
  }
  std::string dir_;
};

TEST_F(Group, ArchivesCallingEachOtherAreSearchedAgain) {
  std::string script = "INPUT(" + dir_ + "/m.o) GROUP(-l1 -l2)";
  ASSERT_EQ(parse_script(script.c_str()), 0);
  zelk_open_inputs(zelk_statement_list.head, 0);
  EXPECT_EQ(loaded(), "m.o x.o y.o z.o");
}

// y.o leaves f2 undefined after lib1 has been passed, so z.o stays out.
TEST_F(Group, WithoutAGroupEachArchiveIsSearchedOnce) {
  std::string script = "INPUT(" + dir_ + "/m.o -l1 -l2)";
  ASSERT_EQ(parse_script(script.c_str()), 0);
  zelk_open_inputs(zelk_statement_list.head, 0);
  EXPECT_EQ(loaded(), "m.o x.o y.o");
}

}  // namespace
