// The shared tool helpers: messages, file checks, address arguments, member
// names and temporary files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sarnet/tool_helpers.h>
#include <vexa/error.h>

namespace {

// Both settings live outside the fixture and outlast a test. Without the reset, an error left by
// one test would change the reason another prints, and the expected texts are compared whole.
class ToolHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_set_program_name("prog");
    vexa_set_error(VEXA_E_NONE);
  }
};

TEST_F(ToolHelpers, MessagesCarryTheProgramName) {
  testing::internal::CaptureStderr();
  tool_nonfatal("value %d of %s", 7, "x");
  report_library_error(nullptr);
  report_library_error("file.o");
  // Reporting does not use the code up: the three reports that follow all end in this same reason.
  vexa_set_error(VEXA_E_UNRECOGNIZED);
  report_library_error("file.o");
  report_object_error("file.o", nullptr, nullptr, "bad %s", "thing");
  // With a null format the message part goes together with its colon, leaving just the file and
  // the reason.
  report_object_error("file.o", nullptr, nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: value 7 of x\n"
            "prog: cause of error unknown\n"
            "prog: file.o: cause of error unknown\n"
            "prog: file.o: file format not recognized\n"
            "prog: file.o: bad thing: file format not recognized\n"
            "prog: file.o: file format not recognized\n");
}

TEST_F(ToolHelpers, MatchingFormatsLine) {
  // No count is passed, so the null entry is what ends the list.
  const char *names[] = {"elf32-littleriscv", "elf32-little", nullptr};
  testing::internal::CaptureStderr();
  print_matching_formats(const_cast<char **>(names));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: Matching formats: elf32-littleriscv elf32-little\n");
}

TEST_F(ToolHelpers, FatalMessagesEndWithStatus1) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
  // anchors ^ and $ allow nothing else on standard error.
  EXPECT_EXIT(tool_fatal("gone %d", 1), testing::ExitedWithCode(1), "^prog: gone 1\n$");
  // The number has to fill the whole argument: 0x12 would parse, but the q left over makes it an
  // error.
  EXPECT_EXIT(parse_address_arg("0x12q", "--start-address"), testing::ExitedWithCode(1),
              "^prog: --start-address: bad number: 0x12q\n$");
  EXPECT_EXIT(parse_address_arg("", "--stop-address"), testing::ExitedWithCode(1),
              "^prog: --stop-address: bad number: \n$");
  // This is 2 to the power 64, one more than 64 bits hold. It has to be refused, not wrapped to 0
  // or cut to the maximum.
  EXPECT_EXIT(parse_address_arg("0x10000000000000000", "--adjust-vma"), testing::ExitedWithCode(1),
              "bad number");
}

TEST_F(ToolHelpers, AddressArgumentsTakeTheirBaseFromThePrefix) {
  EXPECT_EQ(parse_address_arg("0x1000", "x"), 0x1000u);
  EXPECT_EQ(parse_address_arg("4096", "x"), 4096u);
  // A leading 0 selects octal, so 010 is 1 * 8 + 0 = 8.
  EXPECT_EQ(parse_address_arg("010", "x"), 8u);
  EXPECT_EQ(parse_address_arg("0", "x"), 0u);
  EXPECT_EQ(parse_address_arg("0xffffffffffffffff", "x"), ~uint64_t{0});
}

TEST_F(ToolHelpers, InputFileCheck) {
  char dir_template[] = "/tmp/toolhelpers.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string empty = dir + "/empty", some = dir + "/some";
  FILE *f = fopen(empty.c_str(), "w");
  fclose(f);
  f = fopen(some.c_str(), "w");
  fputs("12345", f);
  fclose(f);

  testing::internal::CaptureStderr();
  // A null name gives -1 silently: four calls here return -1, but the expected text has three
  // lines.
  EXPECT_EQ(check_input_file_size(nullptr), -1);
  EXPECT_EQ(check_input_file_size((dir + "/missing").c_str()), -1);
  EXPECT_EQ(check_input_file_size(dir.c_str()), -1);
  EXPECT_EQ(check_input_file_size("/dev/null"), -1);
  // An empty file is no failure to this check: it returns 0 and prints nothing, so a caller that
  // minds must report it itself.
  EXPECT_EQ(check_input_file_size(empty.c_str()), 0);
  EXPECT_EQ(check_input_file_size(some.c_str()), 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: '" + dir + "/missing': No such file\n"
            "prog: Error: '" + dir + "' is a directory\n"
            "prog: Error: '/dev/null' is not an ordinary file\n");
  unlink(empty.c_str());
  unlink(some.c_str());
  rmdir(dir.c_str());
}

TEST_F(ToolHelpers, ModeStrings) {
  // The leading octal digits choose the type letter and the last three the permissions: in
  // 0100421, 4 gives r--, 2 gives -w- and 1 gives --x.
  struct {
    uint32_t mode;
    const char *text;
  } cases[] = {
      {0100644, "-rw-r--r--"}, {040755, "drwxr-xr-x"}, {030600, "brw-------"},
      {020666, "crw-rw-rw-"},  {010777, "prwxrwxrwx"}, {0100000, "----------"},
      {0100421, "-r---w---x"},
  };
  for (const auto &c : cases) {
    // Ten characters and a terminating null; zeroing the array ends the string even if ten are
    // written.
    char out[11] = {};
    format_mode_string(c.mode, out);
    EXPECT_STREQ(out, c.text) << std::oct << c.mode;
  }
}

TEST_F(ToolHelpers, MemberPathSafety) {
  // Two dots matter only as a whole path component, so a/..b and a/.../b pass. The empty name
  // passes too, which is why copy_archive_members tests for it separately.
  for (const char *safe : {"", "a.o", "a/..b", ".hidden", "dir/sub/x.o", "a/.../b"})
    EXPECT_TRUE(archive_member_path_is_safe(safe)) << safe;
  // Backslashes count as separators and a drive prefix as absolute, whatever the host.
  for (const char *unsafe : {"../x", "a/../b", "/etc/x", "c:x", "\\x", "a\\..\\b", "..", "a//..//"})
    EXPECT_FALSE(archive_member_path_is_safe(unsafe)) << unsafe;
}

TEST_F(ToolHelpers, TemporaryNamesLieNextToTheTarget) {
  // The returned name is the caller's to free, so it is copied into a string first.
  auto name = [](const char *path) {
    char *n = temp_name_in_dir(path);
    std::string s = n;
    free(n);
    return s;
  };
  EXPECT_EQ(name("out/lib.a"), "out/stXXXXXX");
  EXPECT_EQ(name("lib.a"), "stXXXXXX");
  EXPECT_EQ(name("/abs/dir/lib.a"), "/abs/dir/stXXXXXX");
  EXPECT_EQ(name("/lib.a"), "/stXXXXXX");

  char dir_template[] = "/tmp/toolhelpers.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string target = std::string(dir_template) + "/lib.a";
  char *file = create_temp_file(target.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file).rfind(std::string(dir_template) + "/st", 0), 0u);
  // Nine more characters: the slash, st and the six that replace the Xs.
  EXPECT_EQ(strlen(file), strlen(dir_template) + 9);
  struct stat st;
  ASSERT_EQ(stat(file, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  char *sub = create_temp_dir(target.c_str());
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(stat(sub, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_STRNE(file, sub);
  // rmdir removes only an empty folder, so the file and the subfolder must go before dir_template
  // does.
  unlink(file);
  rmdir(sub);
  free(file);
  free(sub);
  EXPECT_EQ(create_temp_file("/nonexistent-dir/x"), nullptr);
  rmdir(dir_template);
}

}  // namespace
