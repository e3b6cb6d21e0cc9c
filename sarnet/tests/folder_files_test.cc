// Temporaries made in a folder's descriptor (ostrum_temp_create_at and
// ostrum_temp_record_at, as the archiver and the copier use them): made
// exclusively and privately, and removed through that descriptor, also by the clean-up that runs at exit
// and on a signal, whatever was renamed or planted at the folder's path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <ostrum/outputs.h>
#include <sarnet/folder_files.h>

namespace {

namespace fs = std::filesystem;

class FolderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/folderfiles.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    fs::create_directories(dir_ + "/work");
    fs::create_directories(dir_ + "/elsewhere");
    work_fd_ = open((dir_ + "/work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(work_fd_, 0);
  }
  void TearDown() override {
    close(work_fd_);
    fs::remove_all(dir_);
  }
  std::string dir_;
  int work_fd_ = -1;
};

TEST_F(FolderFiles, TemporaryIsPrivateAndRemovedThroughTheDescriptor) {
  int fd = -1;
  char *listed = ostrum_temp_create_at(work_fd_, (dir_ + "/work").c_str(), nullptr, false, &fd);
  ASSERT_NE(listed, nullptr);
  ASSERT_GE(fd, 0);
  const std::string name = fs::path(listed).filename().string();
  EXPECT_EQ(std::string(listed), dir_ + "/work/" + name);
  EXPECT_EQ(name.size(), 8u);
  EXPECT_EQ(name.rfind("st", 0), 0u);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);

  // The folder is renamed away and a link to another folder, holding a file
  // of the temporary's name, is put in its place.
  fs::rename(dir_ + "/work", dir_ + "/moved");
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/work");
  std::ofstream(dir_ + "/elsewhere/" + name) << "keep\n";
  ostrum_temp_remove_all_now();
  EXPECT_FALSE(fs::exists(dir_ + "/moved/" + name));
  EXPECT_TRUE(fs::exists(dir_ + "/elsewhere/" + name));
  ostrum_temp_forget(listed);
  free(listed);
}

TEST_F(FolderFiles, FolderIsRemovedOnlyWhenEmptyAndForgottenFilesStay) {
  char *folder = ostrum_temp_create_at(work_fd_, nullptr, nullptr, true, nullptr);
  ASSERT_NE(folder, nullptr);
  struct stat st;
  ASSERT_EQ(fstatat(work_fd_, folder, &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  int inner = ostrum_temp_descriptor(folder);
  ASSERT_GE(inner, 0);
  int fd = openat(inner, "member.o", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  char *member = ostrum_temp_record_at(inner, nullptr, "member.o", false);
  ASSERT_NE(member, nullptr);
  char *through = folder_entry_name(inner, nullptr, "member.o");
  EXPECT_EQ(std::string(through), "/proc/self/fd/" + std::to_string(inner) + "/member.o");
  EXPECT_EQ(access(through, F_OK), 0);
  free(through);
  ostrum_temp_forget(member);
  // Not empty: the folder stays, and the file taken off the list too.
  ostrum_temp_remove_all_now();
  EXPECT_TRUE(fs::exists(dir_ + "/work/" + folder + "/member.o"));
  free(member);
  member = ostrum_temp_record_at(inner, nullptr, "member.o", false);
  ASSERT_NE(member, nullptr);
  ostrum_temp_remove(member);
  EXPECT_FALSE(fs::exists(dir_ + "/work/" + folder + "/member.o"));
  ostrum_temp_remove(folder);
  EXPECT_FALSE(fs::exists(dir_ + "/work/" + folder));
  free(member);
  free(folder);
}

TEST_F(FolderFiles, LinkIsNoFolderBelow) {
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/work/link");
  EXPECT_LT(folder_open_below(work_fd_, "link"), 0);
  std::ofstream(dir_ + "/work/plain") << "x\n";
  EXPECT_LT(folder_open_below(work_fd_, "plain"), 0);
  EXPECT_EQ(errno, ENOTDIR);
  fs::create_directories(dir_ + "/work/real");
  int fd = folder_open_below(work_fd_, "real");
  EXPECT_GE(fd, 0);
  close(fd);
}

}  // namespace
