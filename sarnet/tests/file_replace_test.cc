// Moving a temporary file over its destination and restoring file times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <ostrum/outputs.h>
#include <sarnet/file_replace.h>
#include <sarnet/tool_helpers.h>

namespace {

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_set_program_name("prog");
    char dir_template[] = "/tmp/filereplace.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string put(const std::string &name, const std::string &text, mode_t mode = 0644) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
    return p;
  }
  // A temporary of this run beside path, holding text (written through its descriptor).
  static std::string made_temp(const std::string &path, const std::string &text) {
    int fd = -1;
    char *name = ostrum_temp_create_beside(path.c_str(), false, &fd);
    EXPECT_NE(name, nullptr);
    if (!name) return "";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::string out = name;
    free(name);
    return out;
  }
  static std::string read(const std::string &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// A fresh output is the running user's with the mode of a new file; an
// edited one keeps the old file's bits.
TEST_F(FileReplace, ReplacesTargetWithAFreshOrAnEditedFile) {
  mode_t old = umask(022);
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited);
    std::string target = put("lib.a", "old", 0640);
    std::string temp = made_temp(target, "new");
    EXPECT_EQ(edited ? rename_over_edited_target(temp.c_str(), target.c_str(), false)
                     : rename_over_target(temp.c_str(), target.c_str(), false),
              0);
    EXPECT_EQ(read(target), "new");
    EXPECT_FALSE(std::filesystem::exists(temp));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, edited ? 0640u : 0644u);
  }
  umask(old);
}

TEST_F(FileReplace, NewTargetGetsUmaskMode) {
  mode_t old = umask(022);
  std::string target = dir_ + "/fresh.a";
  std::string temp = made_temp(target, "new");
  EXPECT_EQ(rename_over_target(temp.c_str(), target.c_str(), true), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// An edit in place follows the user's own link: the link stays and its file is replaced.
TEST_F(FileReplace, SymlinkKeepsLinkAndReplacesItsFile) {
  std::string real = put("real.a", "old");
  std::string link = dir_ + "/link.a";
  ASSERT_EQ(symlink("real.a", link.c_str()), 0);
  char *where = replace_target_path(link.c_str());
  EXPECT_EQ(std::filesystem::path(where).filename(), "real.a");
  std::string temp = made_temp(where, "new");
  free(where);
  EXPECT_EQ(rename_over_edited_target(temp.c_str(), link.c_str(), false), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(real), "new");
}

// A new output replaces a link at its name itself, and the file it names stays as it was.
TEST_F(FileReplace, ANewOutputReplacesTheLinkAtItsName) {
  std::string real = put("real.a", "old");
  std::string link = dir_ + "/link.a";
  ASSERT_EQ(symlink("real.a", link.c_str()), 0);
  char *where = new_output_path(link.c_str());
  EXPECT_EQ(std::string(where), link);
  std::string temp = made_temp(where, "new");
  free(where);
  EXPECT_EQ(rename_over_target(temp.c_str(), link.c_str(), false), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read(link), "new");
  EXPECT_EQ(read(real), "old");
}

TEST_F(FileReplace, FailedRenameRemovesTempAndReports) {
  std::string temp = made_temp(dir_ + "/lib.a", "new");
  std::string target = dir_ + "/gone/lib.a";
  testing::internal::CaptureStderr();
  EXPECT_NE(rename_over_target(temp.c_str(), target.c_str(), false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: unable to rename '" + target + "'; reason: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(FileReplace, FailedRenameLeavesTargetIntact) {
  // A directory cannot be replaced by a file: the rename fails and the target stays.
  std::string target = dir_ + "/dir.a";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  put("dir.a/keep", "kept");
  std::string temp = made_temp(target, "new");
  testing::internal::CaptureStderr();
  EXPECT_NE(rename_over_target(temp.c_str(), target.c_str(), false), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read(target + "/keep"), "kept");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(FileReplace, AppliesTimes) {
  std::string p = put("f", "x");
  struct stat want {};
  want.st_atim.tv_sec = 1000;
  want.st_mtim.tv_sec = 123456789;
  apply_file_times(p.c_str(), &want);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 123456789);
  EXPECT_EQ(st.st_atime, 1000);
  testing::internal::CaptureStderr();
  apply_file_times((dir_ + "/none").c_str(), &want);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: " + dir_ + "/none: cannot set time: No such file or directory\n");
}

}  // namespace
