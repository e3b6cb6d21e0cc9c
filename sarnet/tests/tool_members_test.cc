// Archive members as the tools name and list them: archive(member) in
// messages and the -a line with its mode, ids, size, date and origin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sarnet/tool_helpers.h>
#include <vexa/archive/archive.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/target.h>

namespace {

// One member header: name, date, uid, gid, octal mode, size, terminator.
std::string member(const std::string &name, const std::string &date, const std::string &uid,
                   const std::string &gid, const std::string &mode, const std::string &data) {
  // Header fields have fixed widths and are filled with blanks; resize would also cut a longer
  // value.
  auto field = [](std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
  };
  // The widths add up to 16 + 12 + 6 + 6 + 8 + 10 = 58, and the two terminator bytes make 60. The
  // size field counts the data alone.
  std::string h = field(name, 16) + field(date, 12) + field(uid, 6) + field(gid, 6) + field(mode, 8) +
                  field(std::to_string(data.size()), 10) + "`\n" + data;
  // Members start at even offsets. The 13 bytes of the first member make 73, so a newline is added
  // that its size field leaves out.
  if (h.size() % 2) h += '\n';
  return h;
}

class ToolMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa_library_init();
    tool_set_program_name("prog");
    char dir_template[] = "/tmp/toolmembers.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    path_ = dir_ + "/lib.a";
    // The slash ends the stored name and is not part of it: the tests expect one.txt.
    std::string image = "!<arch>\n" + member("one.txt/", "0", "0", "0", "100644", "first member\n") +
                        member("two.txt/", "31536000", "1000", "100", "100750", "second\n");
    FILE *f = fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    // Dates are printed in local time, so the zone is fixed to keep the expected lines the same on
    // every machine.
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

std::string member_line(vexa *m, bool verbose, bool offsets) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  print_archive_member_line(stream, m, verbose, offsets);
  // The text pointer and size are dependable only after a flush or close, so the stream is closed
  // before they are read.
  fclose(stream);
  std::string s(text, size);
  free(text);
  return s;
}

TEST_F(ToolMembers, NamesAndLines) {
  vexa *archive = vexa_open_for_read(path_.c_str(), "elf32-littleriscv");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE)) << vexa_error_text(vexa_last_error());
  EXPECT_EQ(std::string(archive_qualified_name(archive)), path_);

  // A null previous member starts the walk; passing the member just returned continues it.
  vexa *one = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(std::string(archive_qualified_name(one)), path_ + "(one.txt)");
  // The offset is that of the data, not the header: 8 bytes of magic and 60 of header make 68, or
  // 0x44.
  EXPECT_EQ(member_line(one, true, true), "rw-r--r-- 0/0     13 Jan  1 00:00 1970 one.txt 0x44\n");
  EXPECT_EQ(member_line(one, false, false), "one.txt\n");

  vexa *two = vexa_next_archive_member(archive, one);
  ASSERT_NE(two, nullptr);
  // The buffer behind the qualified name is reused and grows as needed.
  EXPECT_EQ(std::string(archive_qualified_name(two)), path_ + "(two.txt)");
  // The date 31536000 is 365 * 86400 seconds, exactly one year after the epoch.
  EXPECT_EQ(member_line(two, true, false), "rwxr-x--- 1000/100      7 Jan  1 00:00 1971 two.txt\n");

  testing::internal::CaptureStderr();
  // The reason printed is the last error, so it is set right before the report. With no file name
  // given, the report names the member itself.
  vexa_set_error(VEXA_E_TRUNCATED);
  report_object_error(nullptr, two, nullptr, "size %d", 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: " + path_ + "(two.txt): size 5: " + vexa_error_text(VEXA_E_TRUNCATED) + "\n");

  vexa_close_handle(one);
  vexa_close_handle(two);
  vexa_close_handle(archive);
}

}  // namespace
