// Named input files are read only when they are ordinary files.
#include <ostrum/files.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {

// Runs each name through the whole-file reader, the descriptor openers and the stream openers, all
// of which must agree on whether it is accepted.
TEST(OrdinaryFiles, EachKindOfName) {
  scratch_dir dir;
  // The explicit length of 5 keeps the bytes after the embedded NUL; built from the bare literal,
  // the string would end at "ab". The reader therefore has to report its size from the file, not
  // from a terminator.
  dir.write("plain", std::string("ab\0cd", 5));
  dir.write("empty", "");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A relative target is resolved from the directory that holds the link, so this reaches the
  // plain file beside it. Links are judged by what they lead to: this one is accepted, the one to
  // a device is refused.
  ASSERT_EQ(symlink("plain", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero-link").c_str()), 0);
  // The expected words are compared just for refused names and the expected bytes just for
  // accepted ones, so the unused field of a row stays empty.
  struct Case {
    std::string path;
    ostrum_file_fault fault;
    const char *text;  // the words after the name
    std::string bytes;
  } cases[] = {
      {dir.file("plain"), OSTRUM_FILE_FAULT_NONE, "", std::string("ab\0cd", 5)},
      {dir.file("link"), OSTRUM_FILE_FAULT_NONE, "", std::string("ab\0cd", 5)},
      {dir.file("empty"), OSTRUM_FILE_FAULT_NONE, "", ""},
      {dir.file("folder"), OSTRUM_FILE_FAULT_DIRECTORY, "is a directory", ""},
      // A FIFO without a writer: refused at once rather than waited on.
      {dir.file("fifo"), OSTRUM_FILE_FAULT_SPECIAL, "is not an ordinary file", ""},
      {"/dev/zero", OSTRUM_FILE_FAULT_SPECIAL, "is not an ordinary file", ""},
      {"/dev/null", OSTRUM_FILE_FAULT_SPECIAL, "is not an ordinary file", ""},
      {dir.file("zero-link"), OSTRUM_FILE_FAULT_SPECIAL, "is not an ordinary file", ""},
      {dir.file("missing"), OSTRUM_FILE_FAULT_SYSTEM, "No such file or directory", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Starts from a bogus non-null pointer so that a refused read has to store null itself.
    // Without that store the check below would fail and the later free would receive an invalid
    // address.
    char *data = reinterpret_cast<char *>(1);
    size_t size = 99;
    ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
    bool read = ostrum_read_ordinary_file(c.path.c_str(), &data, &size, &fault);
    // Saved at once, since the checks that follow may make library calls that change errno. The
    // system fault needs this value to produce its wording.
    int error = errno;
    EXPECT_EQ(read, c.fault == OSTRUM_FILE_FAULT_NONE);
    EXPECT_EQ(fault, c.fault);
    if (read) {
      // Stops the test on null, because building a std::string from a null pointer and a size
      // would be invalid. An empty file also has to yield a real buffer.
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::string(data, size), c.bytes);
      // The buffer holds one byte more than the reported size, a terminator that is not counted:
      // for the 5-byte file it is data[5].
      EXPECT_EQ(data[size], '\0');
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_STREQ(ostrum_file_fault_text(fault, error), c.text);
    }
    // The caller owns the buffer and releases it with free; for a refused name the pointer is
    // null, which free ignores.
    std::free(data);

    // Cleared because the read above may have left a fault here, which would hide an opener that
    // forgot to report its own.
    fault = OSTRUM_FILE_FAULT_NONE;
    int fd = ostrum_open_ordinary(c.path.c_str(), &fault);
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(fd >= 0, c.fault == OSTRUM_FILE_FAULT_NONE);
    if (fd >= 0) {
      // Close-on-exec and blocking as an ordinary descriptor.
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      // The flag must be off on the descriptor handed back, or later reads could return early
      // instead of waiting.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      close(fd);
    }
    // Passes null for the fault, so this form must also cope with a caller that wants no reason.
    FILE *stream = ostrum_fopen_ordinary(c.path.c_str(), nullptr);
    EXPECT_EQ(stream != nullptr, c.fault == OSTRUM_FILE_FAULT_NONE);
    if (stream) {
      EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
      fclose(stream);
    }
    // The variant for editing in place refuses the same names and opens
    // the rest for reading and writing.
    fault = OSTRUM_FILE_FAULT_NONE;
    fd = ostrum_open_ordinary_update(c.path.c_str(), &fault);
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(fd >= 0, c.fault == OSTRUM_FILE_FAULT_NONE);
    if (fd >= 0) {
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      // Masking with both values checks two things at once: the access mode is read-write and the
      // non-blocking bit is clear.
      EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDWR);
      close(fd);
    }
    stream = ostrum_fopen_ordinary_update(c.path.c_str(), nullptr);
    EXPECT_EQ(stream != nullptr, c.fault == OSTRUM_FILE_FAULT_NONE);
    if (stream) {
      EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_ACCMODE, O_RDWR);
      fclose(stream);
    }
  }
}

}  // namespace
