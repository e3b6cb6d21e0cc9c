// The process executor on this host: pipelines through pipes and through
// temporary files (which a termination signal removes), raw statuses, and the
// refusals of misuse.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pex.h>
#include <search_prefix.h>

namespace {

std::string read_all(FILE *f) {
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

// echo hi | tr a-z A-Z, read back from the last stage's output.
std::string run_upper_pipeline(int context_flags, std::string *temp_dir_listing_after) {
  pex_context *c = pex_create(context_flags, "pex_test", nullptr);
  char *echo_args[] = {const_cast<char *>("echo"), const_cast<char *>("hi"), nullptr};
  char *tr_args[] = {const_cast<char *>("tr"), const_cast<char *>("a-z"), const_cast<char *>("A-Z"), nullptr};
  int err = 0;
  EXPECT_EQ(pex_run_stage(c, PEX_STAGE_SEARCH, "echo", echo_args, nullptr, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(pex_run_stage(c, PEX_STAGE_SEARCH, "tr", tr_args, nullptr, nullptr, nullptr, &err), nullptr);
  FILE *out = pex_output_stream(c, 0);
  EXPECT_NE(out, nullptr);
  std::string text = out ? read_all(out) : "";
  int statuses[3] = {-1, -1, -1};
  EXPECT_EQ(pex_get_status(c, 3, statuses), 1);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  EXPECT_EQ(statuses[2], 0);  // beyond the stages started
  std::vector<std::string> temps;
  for (int i = 0; i < c->temp_count; ++i) temps.push_back(c->temp_files[i]);
  pex_release(c);
  std::string left;
  for (const std::string &t : temps) {
    if (access(t.c_str(), F_OK) == 0) left += t + " ";
  }
  *temp_dir_listing_after = left;
  if (!(context_flags & PEX_CTX_PIPES)) {
    EXPECT_EQ(temps.size(), 2u);
  }
  return text;
}

TEST(Pex, PipelineThroughPipes) {
  std::string left;
  EXPECT_EQ(run_upper_pipeline(PEX_CTX_PIPES, &left), "HI\n");
  EXPECT_EQ(left, "");
}

TEST(Pex, PipelineThroughTemporaryFilesRemovesThem) {
  std::string left;
  EXPECT_EQ(run_upper_pipeline(0, &left), "HI\n");
  EXPECT_EQ(left, "");
}

TEST(Pex, RawExitStatus) {
  char *args[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 2"), nullptr};
  int status = -1, err = 0;
  EXPECT_EQ(pex_run_once(PEX_STAGE_LAST | PEX_STAGE_SEARCH, "sh", args, "pex_test", nullptr, nullptr, &status, &err),
            nullptr);
  EXPECT_EQ(status, 512);
}

TEST(Pex, MisuseIsRefused) {
  pex_context *c = pex_create(PEX_CTX_PIPES, "pex_test", nullptr);
  char *args[] = {const_cast<char *>("true"), nullptr};
  int err = -1;
  EXPECT_EQ(pex_run_stage(c, PEX_STAGE_LAST | PEX_STAGE_SEARCH, "true", args, nullptr, nullptr, nullptr, &err),
            nullptr);
  const char *message = pex_run_stage(c, PEX_STAGE_LAST | PEX_STAGE_SEARCH, "true", args, nullptr, nullptr, nullptr, &err);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "pipeline already complete");
  EXPECT_EQ(err, 0);
  pex_release(c);

  c = pex_create(PEX_CTX_PIPES, "pex_test", nullptr);
  message = pex_run_stage(c, PEX_STAGE_LAST | PEX_STAGE_SEARCH | PEX_STDERR_TO_PIPE, "true", args, nullptr, nullptr,
                          "/dev/null", &err);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  EXPECT_EQ(err, 0);
  pex_release(c);
}

TEST(Pex, StandardErrorThroughPipeAndTimes) {
  pex_context *c = pex_create(PEX_CTX_PIPES | PEX_CTX_TIMES, "pex_test", nullptr);
  char *args[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("echo oops >&2; exit 3"),
                  nullptr};
  int err = 0;
  ASSERT_EQ(pex_run_stage(c, PEX_STAGE_LAST | PEX_STAGE_SEARCH | PEX_STDERR_TO_PIPE, "sh", args, nullptr, nullptr,
                          nullptr, &err),
            nullptr);
  FILE *errors = pex_error_stream(c, 0);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(read_all(errors), "oops\n");
  int status = 0;
  EXPECT_EQ(pex_get_status(c, 1, &status), 1);
  EXPECT_EQ(status, 3 << 8);
  pex_time times[1];
  EXPECT_EQ(pex_collect_times(c, 1, times), 1);
  pex_release(c);
}

TEST(Pex, StartFailureGivesSystemError) {
  char *args[] = {const_cast<char *>("/nonexistent/prog"), nullptr};
  int status = 0, err = 0;
  const char *message =
      pex_run_once(PEX_STAGE_LAST, "/nonexistent/prog", args, "pex_test", nullptr, nullptr, &status, &err);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(err, ENOENT);
}

TEST(Pex, InputWrittenByTheCaller) {
  for (bool through_pipe : {false, true}) {
    SCOPED_TRACE(through_pipe);
    pex_context *c = pex_create(PEX_CTX_PIPES, "pex_test", nullptr);
    FILE *in = through_pipe ? pex_input_to_pipe(c, 0) : pex_input_to_file(c, 0, nullptr);
    ASSERT_NE(in, nullptr);
    fputs("hello\n", in);
    if (through_pipe) fclose(in);  // the file form is closed by the next stage
    char *args[] = {const_cast<char *>("tr"), const_cast<char *>("a-z"), const_cast<char *>("A-Z"), nullptr};
    int err = 0;
    ASSERT_EQ(pex_run_stage(c, PEX_STAGE_SEARCH, "tr", args, nullptr, nullptr, nullptr, &err), nullptr);
    FILE *out = pex_output_stream(c, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(read_all(out), "HELLO\n");
    // Input can only be set up before the first stage.
    EXPECT_EQ(pex_input_to_pipe(c, 0), nullptr);
    pex_release(c);
  }
}

// A run stopped by a termination signal while a pipeline holds temporaries
// (the input file it made, a stage's output named from the base) leaves none.
TEST(Pex, TerminationSignalsRemoveThePipelinesTemporaries) {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
                            SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signal_number);
    char dir_template[] = "/tmp/pexsignal.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string base = dir + "/t";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct sigaction current {};
      sigaction(signal_number, nullptr, &current);
      if (current.sa_handler == SIG_IGN) signal(signal_number, SIG_DFL);
      pex_context *c = pex_create(0, "pex_test", base.c_str());
      FILE *in = pex_input_to_file(c, 0, nullptr);
      if (!in) _exit(2);
      fputs("hi\n", in);
      char *args[] = {const_cast<char *>("cat"), nullptr};
      int err = 0;
      if (pex_run_stage(c, PEX_STAGE_SEARCH | PEX_STAGE_OUT_SUFFIX, "cat", args, nullptr, ".s", nullptr, &err))
        _exit(3);
      int status = 0;
      pex_get_status(c, 1, &status);
      // Both files exist: the input and the stage's output.
      if (access((base + ".s").c_str(), F_OK) != 0) _exit(4);
      // SIGQUIT and SIGXCPU dump core by default: none is written.
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      raise(signal_number);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    std::vector<std::string> left;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
      closedir(d);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const std::string &name : left) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
}

TEST(Pex, NamedOutputAndErrorFiles) {
  char dir_template[] = "/tmp/pexfiles.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string out = dir + "/out.txt", err_name = dir + "/err.txt";
  char *args[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("echo to-out; echo to-err >&2"),
                  nullptr};
  int status = -1, err = 0;
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(pex_run_once(PEX_STAGE_LAST | PEX_STAGE_SEARCH | PEX_STAGE_APPEND_OUT, "sh", args, "pex_test",
                           out.c_str(), err_name.c_str(), &status, &err),
              nullptr);
  FILE *f = fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "to-out\nto-out\n");  // appended
  fclose(f);
  f = fopen(err_name.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "to-err\n");  // replaced
  fclose(f);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(out.c_str());
  unlink(err_name.c_str());
  rmdir(dir.c_str());
}

std::string file_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The back end of this host, but for a wait that, once the stage has ended, puts a link
// to another file in place of the file the stage wrote: what the next stage and the
// caller read must still be what the stage wrote.
std::string swap_target;
// The links the wait put, which the run leaves alone (they are not its files): the test
// removes them, so no stray link stays in the temporary folder.
std::vector<std::string> swapped_links;
int swapping_wait(pex_context *c, pid_t pid, int *status, pex_time *time, int done, const char **errmsg, int *err) {
  int result = pex_posix_backend.wait(c, pid, status, time, done, errmsg, err);
  if (c->next_input_name) {
    std::string moved = std::string(c->next_input_name) + ".moved";
    rename(c->next_input_name, moved.c_str());
    if (symlink(swap_target.c_str(), c->next_input_name) == 0) swapped_links.push_back(c->next_input_name);
    unlink(moved.c_str());
  }
  return result;
}

TEST(Pex, StageFilesAreReadThroughTheDescriptorsTheyWereMadeWith) {
  char dir_template[] = "/tmp/pexswap.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  swap_target = dir + "/secret";
  { std::ofstream(swap_target) << "secret\n"; }
  pex_backend swapping = pex_posix_backend;
  swapping.wait = swapping_wait;
  for (const char *base : {static_cast<const char *>(nullptr), "/t"}) {
    SCOPED_TRACE(base ? base : "(temporary folder)");
    const std::string base_text = base ? dir + base : std::string();
    pex_context *c = pex_context_create(0, "pex_test", base ? base_text.c_str() : nullptr, &swapping);
    char *echo_args[] = {const_cast<char *>("echo"), const_cast<char *>("hi"), nullptr};
    char *tr_args[] = {const_cast<char *>("tr"), const_cast<char *>("a-z"), const_cast<char *>("A-Z"), nullptr};
    int err = 0;
    ASSERT_EQ(pex_run_stage(c, PEX_STAGE_SEARCH, "echo", echo_args, nullptr, nullptr, nullptr, &err), nullptr);
    ASSERT_EQ(pex_run_stage(c, PEX_STAGE_SEARCH, "tr", tr_args, nullptr, nullptr, nullptr, &err), nullptr);
    FILE *out = pex_output_stream(c, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(read_all(out), "HI\n");
    pex_release(c);
  }
  EXPECT_EQ(file_text(swap_target), "secret\n");
  EXPECT_FALSE(swapped_links.empty()) << "the wait put no link";
  for (const std::string &link : swapped_links) unlink(link.c_str());
  swapped_links.clear();
  unlink(swap_target.c_str());
  rmdir(dir.c_str());
}

// A stage file named from the base, or a first input the caller names, where another user
// has put a link to a file: a temporary is made exclusively (the stage fails, the file the
// link names stays as it was); a file kept after the run replaces the link itself.
TEST(Pex, ANamedStageFileIsNeverWrittenThroughALink) {
  struct row {
    int context_flags;
    bool input_file;  // the caller's first input, else a stage's output named from the base
    bool made;
  } rows[] = {
      {0, false, false},
      {PEX_CTX_KEEP_TEMPS, false, true},
      {0, true, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.context_flags) + (r.input_file ? " input" : " stage"));
    char dir_template[] = "/tmp/pexlink.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, base = dir + "/t", victim = dir + "/victim";
    const std::string name = r.input_file ? dir + "/in" : base + ".s";
    { std::ofstream(victim) << "keep\n"; }
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    pex_context *c = pex_create(r.context_flags, "pex_test", base.c_str());
    int err = 0;
    const char *message = nullptr;
    if (r.input_file) {
      FILE *in = pex_input_to_file(c, 0, name.c_str());
      ASSERT_NE(in, nullptr);
      fputs("hi\n", in);
      char *args[] = {const_cast<char *>("cat"), nullptr};
      message = pex_run_stage(c, PEX_STAGE_SEARCH | PEX_STAGE_LAST, "cat", args, nullptr, (dir + "/out").c_str(),
                              nullptr, &err);
    } else {
      char *args[] = {const_cast<char *>("echo"), const_cast<char *>("hi"), nullptr};
      message = pex_run_stage(c, PEX_STAGE_SEARCH | PEX_STAGE_OUT_SUFFIX, "echo", args, nullptr, ".s", nullptr, &err);
    }
    if (r.made) {
      EXPECT_EQ(message, nullptr);
      int status = -1;
      EXPECT_EQ(pex_get_status(c, 1, &status), 1);
      struct stat st;
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(file_text(name), "hi\n");
    } else {
      ASSERT_NE(message, nullptr);
      EXPECT_STREQ(message, "could not create temporary file");
      EXPECT_EQ(err, 0);
    }
    pex_release(c);
    EXPECT_EQ(file_text(victim), "keep\n");
    unlink(name.c_str());
    unlink(victim.c_str());
    unlink((dir + "/out").c_str());
    rmdir(dir.c_str());
  }
}

// The last stage's output file (and an error file) is a new output: a link at its name is
// replaced, whoever's it is, and the file it names stays as it was; a link of the user's own
// to the null device is written into and stays.
TEST(Pex, TheLastStagesOutputReplacesALinkAtItsName) {
  struct row {
    std::string target;  // what the link at the output's name leads to
    uid_t owner;         // the link's owner
    bool replaced;
  };
  std::vector<row> rows = {{"victim", geteuid(), true}, {"/dev/null", geteuid(), false}};
  if (geteuid() == 0) rows.push_back({"/dev/null", 65534, true});
  for (const row &r : rows) {
    SCOPED_TRACE(r.target + " " + std::to_string(r.owner));
    char dir_template[] = "/tmp/pexout.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, out = dir + "/out", err_file = dir + "/err", victim = dir + "/victim";
    { std::ofstream(victim) << "keep\n"; }
    const std::string target = r.target[0] == '/' ? r.target : dir + "/" + r.target;
    for (const std::string &name : {out, err_file}) {
      ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
      ASSERT_EQ(lchown(name.c_str(), r.owner, r.owner), 0);
    }
    pex_context *c = pex_create(0, "pex_test", nullptr);
    int err = 0;
    char *args[] = {const_cast<char *>("echo"), const_cast<char *>("hi"), nullptr};
    const char *message =
        pex_run_stage(c, PEX_STAGE_SEARCH | PEX_STAGE_LAST, "echo", args, nullptr, out.c_str(), err_file.c_str(), &err);
    EXPECT_EQ(message, nullptr) << (message ? message : "");
    int status = -1;
    EXPECT_EQ(pex_get_status(c, 1, &status), 1);
    pex_release(c);
    for (const std::string &name : {out, err_file}) {
      struct stat st;
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_EQ(S_ISREG(st.st_mode), r.replaced) << name;
      EXPECT_EQ(S_ISLNK(st.st_mode), !r.replaced) << name;
    }
    if (r.replaced) EXPECT_EQ(file_text(out), "hi\n");
    EXPECT_EQ(file_text(victim), "keep\n");
    struct stat null_status;
    ASSERT_EQ(stat("/dev/null", &null_status), 0);
    EXPECT_TRUE(S_ISCHR(null_status.st_mode));
    for (const std::string &name : {out, err_file, victim}) unlink(name.c_str());
    rmdir(dir.c_str());
  }
}

TEST(SearchPrefix, ListsAndFind) {
  char dir_template[] = "/tmp/searchprefix.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string tool = dir + "/tool";
  FILE *f = fopen(tool.c_str(), "w");
  fclose(f);
  chmod(tool.c_str(), 0755);
  mkdir((dir + "/sub").c_str(), 0755);
  search_prefix_list list{};
  search_prefixes_from_string(("/nonexistent::" + dir).c_str(), &list);
  ASSERT_NE(list.first, nullptr);
  EXPECT_STREQ(list.first->text, "/nonexistent/");
  EXPECT_STREQ(list.first->next->text, "./");
  EXPECT_EQ(std::string(list.first->next->next->text), dir + "/");
  EXPECT_EQ(list.max_length, dir.size() + 1);
  char *found = search_find_file(&list, "tool", X_OK);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir + "/tool");
  free(found);
  EXPECT_EQ(search_find_file(&list, "sub", R_OK), nullptr);  // a directory is never the file
  found = search_find_file(&list, tool.c_str(), X_OK);
  ASSERT_NE(found, nullptr);
  free(found);
  search_prepend_prefix(&list, "/first/");
  EXPECT_STREQ(list.first->text, "/first/");
  search_free_prefixes(&list);
  unlink(tool.c_str());
  rmdir((dir + "/sub").c_str());
  rmdir(dir.c_str());
}

}  // namespace
