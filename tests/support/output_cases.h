// What a program that writes an output file does with the name it is given:
// special files, directories and symbolic links as the output, the temporary
// files it leaves (none), and runs through the shell for redirections and
// limits. Shared by the tests of the programs that write objects.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace output_tests {

// Names in a folder that look like our temporary files ("st" and six characters).
inline std::vector<std::string> temporaries_in(const std::string &dir) {
  std::vector<std::string> found;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() == 8 && name.compare(0, 2, "st") == 0) found.push_back(name);
    }
    closedir(d);
  }
  return found;
}

// Runs a command line through the shell in dir; SIGXFSZ is ignored so a write
// past a file-size limit fails with an error instead.
inline program_tests::RunResult shell_without_xfsz(const std::string &dir, const std::string &line) {
  return program_tests::run_program("/bin/sh", {"-c", "trap '' XFSZ; " + line}, dir, "sh");
}

// One output name given to the program, and what the run must show.
struct OutputCase {
  std::string output;
  int status;
  std::string err;
  std::string written;  // the file that holds the output afterwards, or empty
};

// The names the cases use, made in dir: the folders "folder" and "sub", and
// the links link.o -> real.o, dangling.o -> sub/new.o (not there yet) and
// chain.o -> link.o (by its full name).
inline void make_output_names(const std::string &dir) {
  std::filesystem::create_directory(dir + "/folder");
  std::filesystem::create_directory(dir + "/sub");
  ASSERT_EQ(symlink("real.o", (dir + "/link.o").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.o", (dir + "/dangling.o").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/link.o").c_str(), (dir + "/chain.o").c_str()), 0);
}

// Runs each case with real.o holding `old` first: the status and standard
// error are as expected, the file the output lands on passes check_written,
// and no temporary is left in dir or dir/sub. Afterwards every link in links
// is still a link, /dev/null is still a device and "folder" a folder.
inline void check_output_cases(const std::string &dir, const std::vector<OutputCase> &cases,
                               const std::function<program_tests::RunResult(const std::string &output)> &run,
                               const std::string &old,
                               const std::function<void(const std::string &written_path)> &check_written,
                               const std::vector<std::string> &links) {
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.output);
    std::ofstream(dir + "/real.o", std::ios::binary | std::ios::trunc) << old;
    program_tests::RunResult r = run(c.output);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (!c.written.empty()) check_written(dir + "/" + c.written);
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(dir + "/sub"), std::vector<std::string>{});
  }
  for (const std::string &name : links) EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + name)) << name;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder"));
}


// ---- Shared folders: another user's links, files and folders beside an output

// The user that stands for "another user" (these tests run as root, which may
// give files to anyone).
constexpr uid_t kOtherUser = 65534;

inline std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline struct stat link_status(const std::string &path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

inline mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The entries of a folder, sorted.
inline std::vector<std::string> entries_of(const std::string &dir) {
  std::vector<std::string> found;
  for (const auto &e : std::filesystem::directory_iterator(dir)) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// A program that writes a file, as the shared-folder checks run it.
struct Writer {
  std::string name;  // shown in failures
  // Runs the program in dir writing the output `out` (a name relative to dir), with the
  // extra environment entries env.
  std::function<program_tests::RunResult(const std::string &out, const std::vector<std::string> &env)> run;
  // Writes at path a file the run can take as its input: for a run that edits its output in
  // place, the output must exist first.
  std::function<void(const std::string &path)> prepare;
  bool in_place;       // the run edits `out` itself (strip FILE, hoddle r on the archive named)
  bool follows_links;  // a link at `out` leads to the file edited (an edit in place)
  bool executable;     // the output is a program (mode 0777 less the umask)
  int renames;         // the renames of temporaries a successful run makes
};

// args with every "@" replaced by out.
inline std::vector<std::string> with_output(std::vector<std::string> args, const std::string &out) {
  for (std::string &a : args)
    for (size_t at = a.find('@'); at != std::string::npos; at = a.find('@', at + out.size())) a.replace(at, 1, out);
  return args;
}

#ifdef OUTPUT_SHIM_PATH
// The environment entries that preload the shim (tests/support/call_shim.c) with settings.
inline std::vector<std::string> with_shim(std::vector<std::string> settings) {
  settings.push_back(std::string("LD_PRELOAD=") + OUTPUT_SHIM_PATH);
  settings.push_back("ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:exitcode=" +
                     std::to_string(program_tests::kAsanExit));
  return settings;
}
#endif

// "S", a folder anyone may write (mode 1777) as /tmp is, in dir, and the victim: a file of
// root's of mode 0600 outside it, which a link of another user in S names.
inline void make_shared_folder(const std::string &dir, const Writer &w) {
  std::filesystem::remove_all(dir + "/S");
  ASSERT_EQ(mkdir((dir + "/S").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir + "/S").c_str(), 01777), 0);
  std::filesystem::remove(dir + "/victim");
  w.prepare(dir + "/victim");
  ASSERT_EQ(chmod((dir + "/victim").c_str(), 0600), 0);
}

inline void expect_victim_untouched(const std::string &dir, const std::string &before) {
  struct stat st = link_status(dir + "/victim");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(file_text(dir + "/victim") == before) << "the victim's bytes changed";
}

// The refusal of a link an edit in place may not follow, after the link's quoted name.
inline const std::string kForeignLinkRefusal =
    "': not following a symbolic link that belongs to neither you, root nor the owner of the file it leads to";

// A link another user planted at the output's name in a shared folder: a new output replaces
// the link itself (a new file of root's, the mode of a new file); an edit in place (the
// copier, the archiver and the header editor on the file named), which follows a link,
// refuses this one by name with status 1 and changes nothing. An edit follows only a link of
// the user's, root's or the owner's of the file it leads to: the owner of the folder the link
// lies in no longer counts.
inline void check_foreign_links(const std::string &dir, const Writer &w) {
  SCOPED_TRACE(w.name + ": another user's link at the output");
  make_shared_folder(dir, w);
  const std::string before = file_text(dir + "/victim");
  ASSERT_EQ(symlink("../victim", (dir + "/S/out").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/S/out").c_str(), kOtherUser, kOtherUser), 0);
  program_tests::RunResult r = w.run("S/out", {});
  expect_victim_untouched(dir, before);
  struct stat st = link_status(dir + "/S/out");
  if (w.follows_links) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("'S/out" + kForeignLinkRefusal), std::string::npos) << r.err;
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, (w.executable ? 0777u : 0666u) & ~current_umask());
  }
  EXPECT_EQ(temporaries_in(dir + "/S"), std::vector<std::string>{});
  if (!w.follows_links) return;
  // The other user's link in that user's own folder is refused too, when it leads to root's file.
  SCOPED_TRACE("the folder owner's link");
  std::filesystem::remove_all(dir + "/T");
  ASSERT_EQ(mkdir((dir + "/T").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../victim", (dir + "/T/out").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/T/out").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown((dir + "/T").c_str(), kOtherUser, kOtherUser), 0);
  r = w.run("T/out", {});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("'T/out" + kForeignLinkRefusal), std::string::npos) << r.err;
  expect_victim_untouched(dir, before);
  // That user's link to that user's own file cannot lead the run to anyone else's: followed.
  SCOPED_TRACE("the link owner's own file");
  w.prepare(dir + "/T/theirs");
  ASSERT_EQ(chown((dir + "/T/theirs").c_str(), kOtherUser, kOtherUser), 0);
  std::filesystem::remove(dir + "/T/out");
  ASSERT_EQ(symlink("theirs", (dir + "/T/out").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/T/out").c_str(), kOtherUser, kOtherUser), 0);
  r = w.run("T/out", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(link_status(dir + "/T/out").st_mode));
  EXPECT_EQ(link_status(dir + "/T/theirs").st_uid, kOtherUser);
  // Root's own link to root's file is followed.
  SCOPED_TRACE("root's own link");
  std::filesystem::remove(dir + "/T/out");
  ASSERT_EQ(symlink("../victim", (dir + "/T/out").c_str()), 0);
  r = w.run("T/out", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(link_status(dir + "/T/out").st_mode));
  EXPECT_EQ(temporaries_in(dir + "/T"), std::vector<std::string>{});
  EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
}

// Another user's file of mode 0666 at the output's name: a fresh output is root's with the
// mode of a new file; a run that edits that file keeps its owner but never the write bits of
// group and others.
inline void check_foreign_file_replaced(const std::string &dir, const Writer &w) {
  SCOPED_TRACE(w.name + ": another user's file at the output");
  make_shared_folder(dir, w);
  w.prepare(dir + "/S/out");
  ASSERT_EQ(chown((dir + "/S/out").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod((dir + "/S/out").c_str(), 0666), 0);
  program_tests::RunResult r = w.run("S/out", {});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st = link_status(dir + "/S/out");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  if (w.in_place) {
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  } else {
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, (w.executable ? 0777u : 0666u) & ~current_umask());
  }
  EXPECT_EQ(temporaries_in(dir + "/S"), std::vector<std::string>{});
}

#ifdef OUTPUT_SHIM_PATH
// The other user swaps the new temporary for a link to the victim the moment it exists: the
// run writes, chmods, chowns and renames only through its descriptors, so the victim keeps its
// bytes, owner and mode, and the run reaches no temporary by its name.
inline void check_temporary_swapped(const std::string &dir, const Writer &w) {
  SCOPED_TRACE(w.name + ": the temporary swapped for a link");
  make_shared_folder(dir, w);
  const std::string before = file_text(dir + "/victim");
  if (w.in_place) w.prepare(dir + "/S/out");
  const std::string log = dir + "/calls.log";
  std::filesystem::remove(log);
  program_tests::RunResult r = w.run("S/out", with_shim({"OUTPUT_SHIM_SWAP=" + dir + "/victim", "OUTPUT_SHIM_FOLDER=" + dir + "/S",
                                                              "OUTPUT_SHIM_LOG=" + log}));
  expect_victim_untouched(dir, before);
  // The name no longer leads to the file the run made: nothing is put in place.
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_EQ(file_text(log), "");
  // A clean run names no temporary either.
  std::filesystem::remove_all(dir + "/S");
  ASSERT_EQ(mkdir((dir + "/S").c_str(), 0777), 0);
  if (w.in_place) w.prepare(dir + "/S/out");
  r = w.run("S/out", with_shim({"OUTPUT_SHIM_LOG=" + log}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_text(log), "");
  EXPECT_EQ(temporaries_in(dir + "/S"), std::vector<std::string>{});
}

// The output's folder is renamed away and a link to another folder put in its place the
// moment the temporary exists: the run fails, removes its temporary from the folder it made
// it in, and touches nothing in the other folder.
inline void check_folder_swapped(const std::string &dir, const Writer &w) {
  SCOPED_TRACE(w.name + ": the output's folder swapped for a link");
  std::filesystem::remove_all(dir + "/D");
  std::filesystem::remove_all(dir + "/D.aside");
  std::filesystem::remove_all(dir + "/O");
  ASSERT_EQ(mkdir((dir + "/D").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/O").c_str(), 0755), 0);
  w.prepare(dir + "/O/kept");
  if (w.in_place) w.prepare(dir + "/D/out");
  const std::vector<std::string> other = entries_of(dir + "/O");
  const std::string kept = file_text(dir + "/O/kept");
  program_tests::RunResult r =
      w.run("D/out", with_shim({"OUTPUT_SHIM_MOVE=" + dir + "/D:" + dir + "/D.aside:" + dir + "/O",
                           "OUTPUT_SHIM_FOLDER=" + dir + "/D"}));
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_EQ(temporaries_in(dir + "/D.aside"), std::vector<std::string>{});
  EXPECT_EQ(entries_of(dir + "/O"), other);
  EXPECT_TRUE(file_text(dir + "/O/kept") == kept);
  std::filesystem::remove(dir + "/D");
}

// The sticky-folder rule raced. In the shared folder S another user has two links: S/d to
// that user's own folder ud (one the rule lets a run follow) and S/e to a folder of root's,
// mode 0700, holding root's file of mode 0600 (one the rule refuses). That user swaps the two
// names (one rename that exchanges them) at the moment chosen by `racer` (call_shim's
// NAMESHIM_FLIP settings), counting the run's looks and opens of the file's name. Whatever the
// moment, the run works from the folder its check reached: root's file keeps its bytes, owner
// and mode, nothing of it lands in ud (whose file, not one the run can take as its input,
// stays as it was), and no temporary is left. `given` names the file through S/d.
inline void check_checked_folder_swapped(const std::string &dir, const Writer &w, const std::string &label,
                                         const std::vector<std::string> &racer) {
  SCOPED_TRACE(w.name + ": S/d swapped with S/e at " + label);
  for (const char *name : {"S", "ud", "vict"}) std::filesystem::remove_all(dir + "/" + name);
  ASSERT_EQ(mkdir((dir + "/S").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir + "/S").c_str(), 01777), 0);
  ASSERT_EQ(mkdir((dir + "/ud").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/vict").c_str(), 0700), 0);
  w.prepare(dir + "/vict/out");
  ASSERT_EQ(chmod((dir + "/vict/out").c_str(), 0600), 0);
  const std::string secret = file_text(dir + "/vict/out");
  const std::string theirs = "not a file this run takes as its input\n";
  std::ofstream(dir + "/ud/out", std::ios::binary) << theirs;
  ASSERT_EQ(chmod((dir + "/ud/out").c_str(), 0644), 0);
  for (const char *name : {"ud", "ud/out"}) ASSERT_EQ(chown((dir + "/" + name).c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(symlink((dir + "/ud").c_str(), (dir + "/S/d").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/vict").c_str(), (dir + "/S/e").c_str()), 0);
  for (const char *name : {"S/d", "S/e"}) ASSERT_EQ(lchown((dir + "/" + name).c_str(), kOtherUser, kOtherUser), 0);
  const std::string log = dir + "/flips.log";
  std::filesystem::remove(log);
  std::vector<std::string> env = {"NAMESHIM_FLIP=" + dir + "/S/d:" + dir + "/S/e", "NAMESHIM_FLIP_MATCH=out",
                                  "NAMESHIM_FLIP_LOG=" + log};
  env.insert(env.end(), racer.begin(), racer.end());
  program_tests::RunResult r = w.run("S/d/out", with_shim(env));
  EXPECT_NE(file_text(log), "") << "the racer never acted";
  struct stat st = link_status(dir + "/vict/out");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(file_text(dir + "/vict/out") == secret) << "root's file was edited through S/e: " << r.err;
  EXPECT_EQ(entries_of(dir + "/vict"), std::vector<std::string>{"out"});
  st = link_status(dir + "/ud/out");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_TRUE(file_text(dir + "/ud/out") == theirs) << "root's file was copied into ud: " << r.err;
  EXPECT_EQ(entries_of(dir + "/ud"), std::vector<std::string>{"out"});
  EXPECT_EQ(entries_of(dir + "/S"), (std::vector<std::string>{"d", "e"}));
}

// check_checked_folder_swapped with the two racers that catch a run which looks the name up
// again after its check: one that swaps the names just before the first look at the file
// and leaves them so, and one that swaps them only for the first open of the file.
inline void check_checked_folder_races(const std::string &dir, const Writer &w) {
  check_checked_folder_swapped(dir, w, "the first look", {"NAMESHIM_FLIP_AT=1"});
  check_checked_folder_swapped(dir, w, "the open",
                               {"NAMESHIM_FLIP_ON=open", "NAMESHIM_FLIP_AT=1", "NAMESHIM_FLIP_BACK=1"});
}

// A termination signal that comes after the run's last rename (and one between its renames)
// finds the outputs in place: the run ends as the success it is.
inline void check_signal_after_renames(const std::string &dir, const Writer &w) {
  for (int after = 1; after <= w.renames; ++after) {
    SCOPED_TRACE(w.name + ": a signal after rename " + std::to_string(after));
    std::filesystem::remove_all(dir + "/S");
    ASSERT_EQ(mkdir((dir + "/S").c_str(), 0755), 0);
    if (w.in_place) w.prepare(dir + "/S/out");
    program_tests::RunResult r = w.run("S/out", with_shim({"OUTPUT_SHIM_SIGNAL=" + std::to_string(after)}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/S/out"));
    EXPECT_EQ(temporaries_in(dir + "/S"), std::vector<std::string>{});
  }
}
#endif

// Every shared-folder check for each writer.
inline void check_shared_folder_rules(const std::string &dir, const std::vector<Writer> &writers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
  for (const Writer &w : writers) {
    check_foreign_links(dir, w);
    check_foreign_file_replaced(dir, w);
#ifdef OUTPUT_SHIM_PATH
    check_temporary_swapped(dir, w);
    check_folder_swapped(dir, w);
    check_signal_after_renames(dir, w);
    if (w.follows_links) check_checked_folder_races(dir, w);
#endif
  }
}

}  // namespace output_tests
