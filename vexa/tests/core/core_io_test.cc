// The I/O layer under the handles: host files read through a window (seeks
// past the end, pieces across the window's edge, a file that shrinks, the
// cache closing and reopening a file), the members of one archive read in
// turn, and archives read through caller callbacks, whose stream only the
// archive closes.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexa/archive/archive.h>
#include <vexa/vexa.h>

#include "support/formats_fixture.h"

namespace {

// Archives are read through the plugin vector, which holds them with the
// same code as the ELF vectors.
constexpr const char *kTarget = "plugin";

// Bytes whose value depends on their offset, so a byte read from the wrong
// place shows; `salt` tells two versions of one file apart.
std::string pattern(size_t size, unsigned salt = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 9) + salt * 77) & 0xff);
  return bytes;
}

std::string member_header(const std::string &name, size_t size) {
  std::string h = name + "/";
  h.resize(16, ' ');
  h += "0           0     0     644     ";
  std::string s = std::to_string(size);
  s.resize(10, ' ');
  return h + s + "`\n";
}

// An archive of plain members (no index); members of odd size get the
// padding byte.
std::string archive_of(const std::vector<std::string> &members) {
  std::string bytes = "!<arch>\n";
  for (size_t i = 0; i < members.size(); ++i) {
    bytes += member_header("m" + std::to_string(i), members[i].size()) + members[i];
    if (members[i].size() % 2 != 0) bytes += '\n';
  }
  return bytes;
}

// Reads `count` bytes at `offset` of the handle; the text read, and the
// error code left when the read came back short.
struct read_result {
  std::string bytes;
  vexa_error_code error = VEXA_E_NONE;
};

read_result read_at(vexa *h, uint64_t offset, size_t count) {
  read_result r;
  vexa_set_error(VEXA_E_NONE);
  if (vexa_file_seek(h, static_cast<int64_t>(offset), SEEK_SET) != 0) {
    r.error = vexa_last_error();
    return r;
  }
  std::vector<char> buffer(count + 1);
  int64_t got = vexa_file_read(buffer.data(), static_cast<int64_t>(count), h);
  if (got > 0) r.bytes.assign(buffer.data(), static_cast<size_t>(got));
  if (got != static_cast<int64_t>(count)) r.error = vexa_last_error();
  return r;
}

class CoreIo : public ::testing::Test {
 protected:
  vexa *open(const std::string &name, const std::string &bytes) {
    write_file(dir_.file(name), bytes);
    return vexa_open_for_read(dir_.file(name).c_str(), kTarget);
  }
  ScratchDir dir_;
};

TEST_F(CoreIo, ReadsPastTheEndAreTruncated) {
  const std::string bytes = pattern(100);
  vexa *h = open("short", bytes);
  ASSERT_NE(h, nullptr);
  // A host file may be positioned past its end; the read there finds
  // nothing, or only the bytes before the end, and says the file is
  // truncated. Small reads and reads larger than any buffer alike.
  struct {
    uint64_t offset;
    size_t count;
    std::string expected;
  } cases[] = {
      {1000, 4, ""},
      {1000, 1 << 20, ""},
      {100, 1, ""},
      {96, 10, bytes.substr(96)},
      {90, 1 << 20, bytes.substr(90)},
      {uint64_t{1} << 40, 8, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    read_result r = read_at(h, c.offset, c.count);
    EXPECT_EQ(r.bytes, c.expected);
    EXPECT_EQ(r.error, VEXA_E_TRUNCATED);
    EXPECT_EQ(vexa_file_tell(h), c.offset + c.expected.size());
  }
  // A negative position is refused by the seek itself.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_NE(vexa_file_seek(h, -1, SEEK_SET), 0);
  EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED);
  EXPECT_EQ(read_at(h, 0, 100).bytes, bytes);  // and the file reads as before
  EXPECT_TRUE(vexa_close_handle(h));
}

TEST_F(CoreIo, PiecesAcrossEveryBufferEdge) {
  const std::string bytes = pattern(300000);
  vexa *h = open("large", bytes);
  ASSERT_NE(h, nullptr);
  // Sequential reads of sizes that fall across any power-of-two edge.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{100}, size_t{4095}, size_t{4097}, size_t{16383},
                       size_t{16385}, size_t{40000}}) {
    SCOPED_TRACE(piece);
    ASSERT_EQ(vexa_file_seek(h, 0, SEEK_SET), 0);
    std::string whole;
    std::vector<char> buffer(piece);
    for (;;) {
      int64_t got = vexa_file_read(buffer.data(), static_cast<int64_t>(piece), h);
      ASSERT_GE(got, 0);
      whole.append(buffer.data(), static_cast<size_t>(got));
      if (got < static_cast<int64_t>(piece)) break;
    }
    EXPECT_TRUE(whole == bytes);
  }
  // Reads that move back and forth, each straddling a multiple of 4 KiB.
  uint64_t seed = 12345;
  for (int i = 0; i < 500; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    uint64_t edge = ((seed >> 33) % 70 + 1) * 4096;
    size_t count = static_cast<size_t>((seed >> 20) % 9000 + 2);
    uint64_t back = (seed >> 40) % std::min<uint64_t>(count - 1, edge);
    uint64_t offset = edge - 1 - back;
    ASSERT_EQ(read_at(h, offset, count).bytes, bytes.substr(offset, count)) << offset << " " << count;
  }
  EXPECT_TRUE(vexa_close_handle(h));
}

TEST_F(CoreIo, NearbySmallReadsShareOneHostRead) {
  vexa *h = open("near", pattern(50000));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(read_at(h, 1000, 64).bytes.size(), 64u);
  // Headers, tables and names around the first read, in any order: no more
  // host calls, and no seeks at all.
  uint64_t before = vexa_io_host_calls();
  const std::string bytes = pattern(50000);
  for (uint64_t offset : {1064, 0, 3000, 1500, 200, 4000, 2048})
    EXPECT_EQ(read_at(h, offset, 40).bytes, bytes.substr(offset, 40));
  EXPECT_EQ(vexa_file_tell(h), 2088u);
  EXPECT_EQ(vexa_io_host_calls(), before);
  EXPECT_TRUE(vexa_close_handle(h));
}

// A walk through a file reads each of its bytes from the host once: a window
// filled for a read past another starts where the other's bytes end, a read
// that begins in a window's bytes and runs past them takes those from the
// window and reads only the rest, a window filled before another stops where
// the other begins, and a window that continues a whole one (a walk forward)
// takes its place, so the file's other windows (its headers) stay.
TEST_F(CoreIo, WindowsFilledAfterOthersTakeNoneOfTheirBytesAgain) {
  const std::string bytes = pattern(100000, 4);
  vexa *h = open("forward", bytes);
  ASSERT_NE(h, nullptr);
  const uint64_t before = vexa_io_host_bytes_read();
  const uint64_t tail = 100000 - 86016;  // the window of the file's last page and a half
  struct {
    uint64_t offset;
    size_t count;
    uint64_t read;  // bytes read from the host by then
  } steps[] = {
      {90000, 100, tail},                   // the headers at the end, from their page
      {0, 100, tail + 0x4000},              // a window from 0
      {16000, 1000, tail + 0x8000},         // 384 bytes from it, the rest in its place from 16384
      {16390, 100, tail + 0x8000},          // served
      {50000, 100, tail + 0xc000},          // a window from its page, 49152
      {49200, 100, tail + 0xc000},          // served
      {40000, 100, tail + 0xf000},          // from its page, 36864, up to the window at 49152
      {32000, 9000, tail + 0x10000},        // 32768 to 36864 is read, the rest taken from two windows
      {33000, 20000, tail + 0x10000},       // every byte held, in three windows
      {90050, 100, tail + 0x10000},         // the headers' window stayed
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(testing::Message() << "offset " << step.offset << " count " << step.count);
    EXPECT_EQ(read_at(h, step.offset, step.count).bytes, bytes.substr(step.offset, step.count));
    EXPECT_EQ(vexa_io_host_bytes_read() - before, step.read);
  }
  EXPECT_TRUE(vexa_close_handle(h));
}

// A read pieced from a window and the host is served so only while the file
// is as it was when its first window was filled: one rewritten since (here of
// another size, which no clock's grain can hide) loses its windows, and the
// read goes to the host whole, never a mixture of the two versions.
TEST_F(CoreIo, AReadPiecedFromWindowsNeedsTheFileUnchanged) {
  const std::string first = pattern(100000, 4), second = pattern(100001, 5);
  vexa *h = open("changes", first);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(read_at(h, 0, 100).bytes, first.substr(0, 100));  // a window from 0
  write_file(dir_.file("changes"), second);
  EXPECT_EQ(read_at(h, 16000, 1000).bytes, second.substr(16000, 1000));
  EXPECT_EQ(read_at(h, 13000, 100).bytes, second.substr(13000, 100));  // its window went
  // Pieced again while the file stays as it is now: the window from 12288
  // gives its bytes, and only a window's worth from 28672 is read.
  const uint64_t before = vexa_io_host_bytes_read();
  EXPECT_EQ(read_at(h, 28000, 1000).bytes, second.substr(28000, 1000));
  EXPECT_EQ(vexa_io_host_bytes_read() - before, 0x4000u);
  EXPECT_TRUE(vexa_close_handle(h));
}

// Windows let go while their file stays open (a linker done loading its
// inputs) are filled afresh by the next read, which serves the same bytes;
// letting go of every file's leaves no window behind for another file either,
// and a read pieced from a refilled window and the host is still checked
// against the file.
TEST_F(CoreIo, DroppedWindowsAreFilledAfreshWithTheSameBytes) {
  const std::string bytes = pattern(100000, 6), other_bytes = pattern(90000, 7), second = pattern(100001, 8);
  vexa *h = open("dropped", bytes);
  vexa *other = open("other", other_bytes);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(read_at(h, 0, 100).bytes, bytes.substr(0, 100));
  ASSERT_EQ(read_at(h, 50000, 100).bytes, bytes.substr(50000, 100));
  ASSERT_EQ(read_at(other, 1000, 100).bytes, other_bytes.substr(1000, 100));
  uint64_t before = vexa_io_host_bytes_read();
  EXPECT_EQ(read_at(h, 200, 100).bytes, bytes.substr(200, 100));  // held
  EXPECT_EQ(vexa_io_host_bytes_read(), before);

  _vexa_io_drop_read_windows(h);
  EXPECT_EQ(read_at(other, 2000, 100).bytes, other_bytes.substr(2000, 100));  // the other file's stayed
  EXPECT_EQ(vexa_io_host_bytes_read(), before);
  EXPECT_EQ(read_at(h, 50010, 100).bytes, bytes.substr(50010, 100));  // a window from 49152 again
  EXPECT_EQ(vexa_io_host_bytes_read() - before, 0x4000u);
  EXPECT_EQ(read_at(h, 50200, 100).bytes, bytes.substr(50200, 100));
  EXPECT_EQ(vexa_io_host_bytes_read() - before, 0x4000u);

  _vexa_io_drop_read_windows(nullptr);
  before = vexa_io_host_bytes_read();
  EXPECT_EQ(read_at(other, 3000, 100).bytes, other_bytes.substr(3000, 100));
  EXPECT_EQ(vexa_io_host_bytes_read() - before, 0x4000u);
  EXPECT_EQ(read_at(h, 300, 100).bytes, bytes.substr(300, 100));
  EXPECT_EQ(vexa_io_host_bytes_read() - before, 0x4000u + 0x4000u);

  // Rewritten after its window was filled again: the pieced read goes to the
  // host whole and serves the new bytes only.
  write_file(dir_.file("dropped"), second);
  EXPECT_EQ(read_at(h, 16000, 1000).bytes, second.substr(16000, 1000));
  EXPECT_TRUE(vexa_close_handle(h));
  EXPECT_TRUE(vexa_close_handle(other));
}

// Trimmed to its latest windows, a file still serves from them without the host; the
// windows it used longer ago are gone and filled afresh, with the same bytes.
TEST_F(CoreIo, TrimmedWindowsKeepTheLatestOnes) {
  const std::string bytes = pattern(200000, 9);
  vexa *h = open("trimmed", bytes);
  ASSERT_NE(h, nullptr);
  for (uint64_t offset : {0, 40000, 80000, 120000}) ASSERT_EQ(read_at(h, offset, 100).bytes, bytes.substr(offset, 100));
  // The window from 0 is used again, so the one from 36864 is the oldest.
  ASSERT_EQ(read_at(h, 10, 100).bytes, bytes.substr(10, 100));
  _vexa_io_trim_read_windows(2);
  uint64_t before = vexa_io_host_bytes_read();
  EXPECT_EQ(read_at(h, 120010, 100).bytes, bytes.substr(120010, 100));
  EXPECT_EQ(read_at(h, 20, 100).bytes, bytes.substr(20, 100));
  EXPECT_EQ(vexa_io_host_bytes_read(), before);
  EXPECT_EQ(read_at(h, 80010, 100).bytes, bytes.substr(80010, 100));
  EXPECT_EQ(vexa_io_host_bytes_read() - before, 0x4000u);
  EXPECT_EQ(read_at(h, 40010, 100).bytes, bytes.substr(40010, 100));
  EXPECT_EQ(vexa_io_host_bytes_read() - before, 0x8000u);
  EXPECT_TRUE(vexa_close_handle(h));
}

// Under a descriptor limit below the cache's own, opening more files than
// the descriptors allow lets files of the cache go, and each still reads its
// own bytes (reopened when next read): a link of many inputs runs under a low
// `ulimit -n` as it did when the cache held ten.
TEST_F(CoreIo, OpensUnderALowDescriptorLimitLetFilesOfTheCacheGo) {
  std::vector<std::string> contents;
  for (unsigned i = 0; i < 30; ++i) {
    contents.push_back(pattern(3000, i));
    write_file(dir_.file("few" + std::to_string(i)), contents.back());
  }
  int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lower = saved;
  lower.rlim_cur = static_cast<rlim_t>(lowest_free + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  std::vector<vexa *> files;
  for (unsigned i = 0; i < 30; ++i) {
    vexa *h = vexa_open_for_read(dir_.file("few" + std::to_string(i)).c_str(), kTarget);
    EXPECT_NE(h, nullptr) << i;
    if (h == nullptr) break;
    files.push_back(h);
    EXPECT_EQ(read_at(h, 100, 50).bytes, contents[i].substr(100, 50));
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_at(files[i], 2000, 50).bytes, contents[i].substr(2000, 50));
  EXPECT_LE(vexa_cache_open_count(), 8);
  for (vexa *h : files) EXPECT_TRUE(vexa_close_handle(h));
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(CoreIo, AShrunkFileReadsTruncatedNotStale) {
  const std::string before = pattern(100000, 1);
  vexa *h = open("shrinks", before);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(read_at(h, 0, 64).bytes, before.substr(0, 64));
  // Another program rewrites the file shorter and with other bytes.
  const std::string after = pattern(30000, 2);
  write_file(dir_.file("shrinks"), after);
  struct {
    uint64_t offset;
    size_t count;
  } cases[] = {
      {29990, 100},     // across the new end
      {40000, 100},     // past it
      {50000, 60000},   // past it, larger than any buffer
      {16000, 14500},   // from the old bytes' neighbourhood to past the new end
      {20000, 100000},  // a large read across the new end
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    read_result r = read_at(h, c.offset, c.count);
    EXPECT_TRUE(r.bytes == (c.offset < after.size() ? after.substr(c.offset, c.count) : std::string()));
    EXPECT_EQ(r.error, VEXA_E_TRUNCATED);
  }
  EXPECT_TRUE(vexa_close_handle(h));
}

TEST_F(CoreIo, TheCacheReopensAFileAfreshAndWhereItWas) {
  const std::string first = pattern(20000, 3);
  vexa *victim = open("victim", first);
  ASSERT_NE(victim, nullptr);
  ASSERT_EQ(read_at(victim, 5000, 100).bytes, first.substr(5000, 100));
  std::vector<vexa *> others;
  for (int i = 0; i < vexa_cache_limit(); ++i) {
    vexa *h = open("other" + std::to_string(i), pattern(300, static_cast<unsigned>(i)));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(read_at(h, 10, 10).bytes, pattern(300, static_cast<unsigned>(i)).substr(10, 10));
    others.push_back(h);
  }
  ASSERT_EQ(victim->stream, nullptr);  // closed by the cache, its window with it
  EXPECT_EQ(vexa_cache_open_count(), vexa_cache_limit());
  // The file changes while it is closed; the reopened file continues at the
  // same place and shows the new bytes.
  const std::string second = pattern(20000, 4);
  write_file(dir_.file("victim"), second);
  char buffer[50];
  ASSERT_EQ(vexa_file_read(buffer, 50, victim), 50);
  EXPECT_EQ(std::string(buffer, 50), second.substr(5100, 50));
  EXPECT_NE(victim->stream, nullptr);
  EXPECT_EQ(others[0]->stream, nullptr);  // now the least recently used
  // The file evicted second reopens as well, with its own bytes.
  EXPECT_EQ(read_at(others[0], 20, 30).bytes, pattern(300, 0).substr(20, 30));
  EXPECT_EQ(vexa_cache_open_count(), vexa_cache_limit());
  for (vexa *h : others) EXPECT_TRUE(vexa_close_handle(h));
  EXPECT_TRUE(vexa_close_handle(victim));
  EXPECT_EQ(vexa_cache_open_count(), 0);
}

// A file opened over a descriptor whose status was noted, and let go by the
// cache, reopens as that file only: one renamed into its place since is not
// read as it (the read fails, "Stale file handle"), a FIFO is not waited on,
// and the file itself reopens where it was. Its noted status outlives the
// close.
TEST_F(CoreIo, ANotedFileReopensAsTheSameFileOrNotAtAll) {
  struct outcome {
    const char *what;
    bool replaced;
    bool fifo;
  };
  for (const outcome &c : {outcome{"same", false, false}, outcome{"renamed over", true, false},
                           outcome{"fifo", false, true}}) {
    SCOPED_TRACE(c.what);
    const std::string bytes = pattern(3000, 5);
    const std::string path = dir_.file(std::string("noted-") + c.what);
    write_file(path, bytes);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    vexa *noted = vexa_open_file_mode(path.c_str(), kTarget, "rb", fd);
    ASSERT_NE(noted, nullptr);
    vexa_note_file_status(noted, &st);
    vexa_cache_mark_closable(noted);
    ASSERT_EQ(read_at(noted, 100, 10).bytes, bytes.substr(100, 10));
    std::vector<vexa *> others;
    for (int i = 0; i < vexa_cache_limit(); ++i) {
      vexa *h = open(std::string(c.what) + "-other" + std::to_string(i), pattern(300, static_cast<unsigned>(i)));
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(read_at(h, 10, 10).bytes.size(), 10u);
      others.push_back(h);
    }
    ASSERT_EQ(noted->stream, nullptr);
    struct stat kept;
    ASSERT_TRUE(_vexa_io_noted_status(noted, &kept));
    EXPECT_EQ(kept.st_size, st.st_size);
    if (c.replaced) {
      write_file(path + ".new", pattern(3000, 6));
      ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }
    if (c.fifo) {
      ASSERT_EQ(unlink(path.c_str()), 0);
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    read_result r = read_at(noted, 200, 10);
    if (c.replaced || c.fifo) {
      EXPECT_EQ(r.bytes, "");
      EXPECT_EQ(noted->stream, nullptr);
    } else {
      EXPECT_EQ(r.bytes, bytes.substr(200, 10));
      // Reopened without waiting, it reads on as an ordinary file does: reads that wait.
      ASSERT_NE(noted->stream, nullptr);
      const int flags = fcntl(fileno(static_cast<FILE *>(noted->stream)), F_GETFL);
      ASSERT_GE(flags, 0);
      EXPECT_EQ(flags & O_NONBLOCK, 0);
    }
    for (vexa *h : others) EXPECT_TRUE(vexa_close_handle(h));
    vexa_close_handle(noted);
    EXPECT_EQ(vexa_cache_open_count(), 0);
  }
}

// A file opened by name as an ordinary one, and let go by the cache, reopens as that same
// file only: another ordinary file renamed into its place since is not read as it (the read
// fails), and the file itself, unchanged, reopens where it was.
TEST_F(CoreIo, AnOrdinaryFileOpenedByNameReopensAsTheSameFileOrNotAtAll) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "renamed over" : "same");
    const std::string bytes = pattern(3000, 7);
    const std::string path = dir_.file(std::string("ordinary-") + (replaced ? "replaced" : "same"));
    write_file(path, bytes);
    bool not_ordinary = true;
    vexa *h = vexa_open_ordinary_for_read(path.c_str(), kTarget, &not_ordinary);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(not_ordinary);
    ASSERT_EQ(read_at(h, 100, 10).bytes, bytes.substr(100, 10));
    std::vector<vexa *> others;
    for (int i = 0; i < vexa_cache_limit(); ++i) {
      vexa *o = open(std::string(replaced ? "r" : "s") + "-ordinary-other" + std::to_string(i),
                     pattern(300, static_cast<unsigned>(i)));
      ASSERT_NE(o, nullptr);
      ASSERT_EQ(read_at(o, 10, 10).bytes.size(), 10u);
      others.push_back(o);
    }
    ASSERT_EQ(h->stream, nullptr);
    if (replaced) {
      write_file(path + ".new", pattern(3000, 8));
      ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }
    read_result r = read_at(h, 200, 10);
    if (replaced) {
      EXPECT_EQ(r.bytes, "");
      EXPECT_EQ(h->stream, nullptr);
    } else {
      EXPECT_EQ(r.bytes, bytes.substr(200, 10));
    }
    for (vexa *o : others) EXPECT_TRUE(vexa_close_handle(o));
    vexa_close_handle(h);
    EXPECT_EQ(vexa_cache_open_count(), 0);
  }
}

// ---- Archive members ----

// A caller's stream over bytes in memory, counting the calls it receives.
struct counted_stream {
  std::string bytes;
  int opens = 0;
  int reads = 0;
  int closes = 0;
};

void *open_counted(vexa *, void *arg) {
  ++static_cast<counted_stream *>(arg)->opens;
  return arg;
}

int64_t read_counted(vexa *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *s = static_cast<counted_stream *>(stream);
  ++s->reads;
  if (position < 0) return -1;
  if (static_cast<uint64_t>(position) >= s->bytes.size()) return 0;
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(s->bytes.size()) - position);
  std::memcpy(buffer, s->bytes.data() + position, static_cast<size_t>(n));
  return n;
}

int close_counted(vexa *, void *stream) {
  ++static_cast<counted_stream *>(stream)->closes;
  return 0;
}

int stat_counted(vexa *, void *stream, struct stat *record) {
  record->st_size = static_cast<off_t>(static_cast<counted_stream *>(stream)->bytes.size());
  return 0;
}

// Reads the two members in alternation, in pieces of `piece` bytes, each
// read preceded by its seek as the library's readers do.
void read_interleaved(vexa *a, vexa *b, const std::string &a_bytes, const std::string &b_bytes, size_t piece) {
  std::string got_a, got_b;
  size_t longest = std::max(a_bytes.size(), b_bytes.size());
  for (size_t offset = 0; offset < longest; offset += piece) {
    if (offset < a_bytes.size()) got_a += read_at(a, offset, std::min(piece, a_bytes.size() - offset)).bytes;
    if (offset < b_bytes.size()) got_b += read_at(b, offset, std::min(piece, b_bytes.size() - offset)).bytes;
  }
  EXPECT_TRUE(got_a == a_bytes);
  EXPECT_TRUE(got_b == b_bytes);
  // A member's reads stop at its end, not at its neighbour's bytes.
  read_result past = read_at(a, a_bytes.size() - 3, 10);
  EXPECT_EQ(past.bytes, a_bytes.substr(a_bytes.size() - 3));
  EXPECT_EQ(read_at(b, 0, 3).bytes, b_bytes.substr(0, 3));
}

TEST_F(CoreIo, TwoMembersOfOneArchiveReadInTurn) {
  const std::string first = pattern(30001, 5);
  const std::string second = pattern(7000, 6);
  const std::string bytes = archive_of({first, second});
  counted_stream caller{bytes};
  write_file(dir_.file("two.a"), bytes);
  vexa *archives[] = {
      vexa_open_for_read(dir_.file("two.a").c_str(), kTarget),
      vexa_open_with_io_callbacks("two.a", kTarget, open_counted, &caller, read_counted, close_counted,
                                  stat_counted),
  };
  for (vexa *archive : archives) {
    ASSERT_NE(archive, nullptr);
    SCOPED_TRACE(archive->io == &_vexa_cache_iovec ? "host file" : "caller stream");
    ASSERT_TRUE(vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE));
    vexa *a = vexa_next_archive_member(archive, nullptr);
    ASSERT_NE(a, nullptr);
    vexa *b = vexa_next_archive_member(archive, a);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->file_name, "m0");
    EXPECT_STREQ(b->file_name, "m1");
    for (size_t piece : {size_t{13}, size_t{4096}, size_t{20000}}) {
      SCOPED_TRACE(piece);
      read_interleaved(a, b, first, second, piece);
    }
    EXPECT_TRUE(vexa_close_handle(archive));
  }
  EXPECT_EQ(caller.opens, 1);
  EXPECT_EQ(caller.closes, 1);
}

TEST_F(CoreIo, OnlyTheArchiveClosesTheCallersStream) {
  counted_stream caller{archive_of({"first member", "second"})};
  vexa *archive = vexa_open_with_io_callbacks("cb.a", kTarget, open_counted, &caller, read_counted,
                                              close_counted, stat_counted);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE));
  vexa *a = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(a, nullptr);
  vexa *b = vexa_next_archive_member(archive, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(read_at(b, 0, 6).bytes, "second");
  EXPECT_TRUE(vexa_close_handle(a));
  EXPECT_EQ(caller.closes, 0);
  // The archive still reads after a member is gone.
  EXPECT_EQ(read_at(b, 2, 4).bytes, "cond");
  EXPECT_TRUE(vexa_close_handle(b));
  EXPECT_EQ(caller.closes, 0);
  EXPECT_TRUE(vexa_close_handle(archive));
  EXPECT_EQ(caller.closes, 1);
  EXPECT_EQ(caller.opens, 1);

  // Members still open when the archive closes go with it; the stream is
  // closed once all the same.
  counted_stream again{archive_of({"one", "two"})};
  archive = vexa_open_with_io_callbacks("cb2.a", kTarget, open_counted, &again, read_counted, close_counted,
                                        stat_counted);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE));
  a = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(vexa_next_archive_member(archive, a), nullptr);
  EXPECT_TRUE(vexa_close_handle(archive));
  EXPECT_EQ(again.closes, 1);
}

TEST_F(CoreIo, WalkingAnArchiveCostsFewHostCalls) {
  // Many small members, as in a static library: the walk and a read of
  // every member's header and tail make well under one host call each.
  std::vector<std::string> members;
  for (unsigned i = 0; i < 400; ++i) members.push_back(pattern(600 + i % 7 * 90, i));
  vexa *archive = open("many.a", archive_of(members));
  ASSERT_NE(archive, nullptr);
  uint64_t before = vexa_io_host_calls();
  ASSERT_TRUE(vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE));
  size_t seen = 0;
  for (vexa *m = vexa_next_archive_member(archive, nullptr); m != nullptr; m = vexa_next_archive_member(archive, m)) {
    const std::string &expected = members[seen++];
    EXPECT_EQ(read_at(m, 0, 64).bytes, expected.substr(0, 64));
    EXPECT_EQ(read_at(m, expected.size() - 100, 100).bytes, expected.substr(expected.size() - 100));
    EXPECT_EQ(read_at(m, 64, 200).bytes, expected.substr(64, 200));
  }
  EXPECT_EQ(seen, members.size());
  EXPECT_LE(vexa_io_host_calls() - before, members.size() / 4);
  EXPECT_TRUE(vexa_close_handle(archive));
}

}  // namespace

TEST_F(CoreIo, AMemberIsReadFromItsArchiveOnce) {
  // A member larger than a window, read in pieces all over it and again in
  // the other order, as a linker reads headers, symbols, relocations and
  // contents in turn: one host read in all.
  const std::string member = pattern(50000, 5);
  const std::string bytes = archive_of({pattern(100, 1), member});
  vexa *archive = open("whole.a", bytes);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE));
  vexa *first = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(first, nullptr);
  vexa *m = vexa_next_archive_member(archive, first);
  ASSERT_NE(m, nullptr);
  std::vector<uint64_t> offsets;
  for (uint64_t at = 0; at < 48000; at += 8000) offsets.push_back(at);
  for (uint64_t at = 48000; at > 0; at -= 8000) offsets.push_back(at - 1);
  uint64_t before = vexa_io_host_calls();
  for (uint64_t at : offsets) {
    SCOPED_TRACE(at);
    EXPECT_EQ(read_at(m, at, 1000).bytes, member.substr(at, 1000));
  }
  EXPECT_LE(vexa_io_host_calls() - before, 1u);
  // Past the member's end a read is cut at its end.
  read_result r = read_at(m, 49990, 100);
  EXPECT_EQ(r.bytes, member.substr(49990));
  EXPECT_TRUE(vexa_close_handle(archive));

  // A member whose archive shrinks before the member is first read reads to
  // the archive's new end and says it is truncated there.
  vexa *cut = open("cut.a", bytes);
  ASSERT_NE(cut, nullptr);
  ASSERT_TRUE(vexa_recognize_format(cut, VEXA_FORMAT_ARCHIVE));
  first = vexa_next_archive_member(cut, nullptr);
  ASSERT_NE(first, nullptr);
  m = vexa_next_archive_member(cut, first);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(truncate(dir_.file("cut.a").c_str(), static_cast<off_t>(bytes.size() - 20000)), 0);
  EXPECT_EQ(read_at(m, 100, 50).bytes, member.substr(100, 50));
  r = read_at(m, 29990, 100);
  EXPECT_EQ(r.bytes, member.substr(29990, 10));
  EXPECT_EQ(r.error, VEXA_E_TRUNCATED);
  r = read_at(m, 35000, 10);
  EXPECT_EQ(r.bytes, "");
  EXPECT_EQ(r.error, VEXA_E_TRUNCATED);
  EXPECT_TRUE(vexa_close_handle(cut));
}

TEST_F(CoreIo, SmallWritesGatherAndReadBack) {
  // Many small writes one after another, a write back inside them, reads of
  // what was written and the size of the file before anything is closed.
  std::string name = dir_.file("written");
  vexa *h = vexa_open_for_write(name.c_str(), kTarget);
  ASSERT_NE(h, nullptr);
  const std::string bytes = pattern(20000, 6);
  uint64_t before = vexa_io_host_calls();
  for (size_t at = 0; at < bytes.size(); at += 10) ASSERT_EQ(vexa_file_write(bytes.data() + at, 10, h), 10);
  EXPECT_LE(vexa_io_host_calls() - before, 4u);
  std::string expected = bytes;
  expected.replace(5000, 6, "middle");
  ASSERT_EQ(vexa_file_seek(h, 5000, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("middle", 6, h), 6);
  EXPECT_EQ(vexa_file_tell(h), 5006u);
  EXPECT_EQ(read_at(h, 4990, 30).bytes, expected.substr(4990, 30));
  ASSERT_EQ(vexa_file_seek(h, 20000, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("tail", 4, h), 4);
  EXPECT_EQ(vexa_file_size(h), 20004u);
  read_result r = read_at(h, 19990, 100);
  EXPECT_EQ(r.bytes, expected.substr(19990) + "tail");
  EXPECT_EQ(r.error, VEXA_E_TRUNCATED);
  EXPECT_TRUE(vexa_close_without_writing(h));
  EXPECT_EQ(read_file(name), expected + "tail");
}

namespace {

// A file-size limit for the test process, restored at the end of the scope;
// the file-size signal is ignored meanwhile, so a write past it fails.
struct size_limit {
  explicit size_limit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~size_limit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
  }
  rlimit saved{};
  void (*old_handler)(int) = nullptr;
};

}  // namespace

TEST_F(CoreIo, WritesGatheredApartInterleaveOverlapAndFail) {
  // Four streams written in turn, as a linker writes each input's pieces of
  // several output sections: with runs apart they go to the host in a few
  // writes, and the file is what one write after another makes it.
  std::string name = dir_.file("apart");
  vexa *h = vexa_open_for_write(name.c_str(), kTarget);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(_vexa_io_gather_apart(h, true));
  const uint64_t starts[4] = {0, 40000, 80000, 120000};
  std::string expected(130000, '\0');
  uint64_t before = vexa_io_host_calls();
  uint64_t at[4] = {starts[0], starts[1], starts[2], starts[3]};
  for (int round = 0; round < 500; ++round)
    for (int s = 0; s < 4; ++s) {
      const std::string piece = pattern(17, round * 4 + s);
      ASSERT_EQ(vexa_file_seek(h, static_cast<int64_t>(at[s]), SEEK_SET), 0);
      ASSERT_EQ(vexa_file_write(piece.data(), 17, h), 17);
      expected.replace(at[s], 17, piece);
      at[s] += 17;
    }
  EXPECT_LE(vexa_io_host_calls() - before, 8u);
  // A write over gathered bytes lands after them; one over two runs too.
  ASSERT_EQ(vexa_file_seek(h, 100, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("over", 4, h), 4);
  expected.replace(100, 4, "over");
  const std::string across(40010, 'x');
  ASSERT_EQ(vexa_file_seek(h, 39995, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write(across.data(), static_cast<int64_t>(across.size()), h), static_cast<int64_t>(across.size()));
  expected.replace(39995, across.size(), across);
  ASSERT_EQ(vexa_file_seek(h, static_cast<int64_t>(at[3]), SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("end", 3, h), 3);
  expected.replace(at[3], 3, "end");
  ASSERT_TRUE(_vexa_io_gather_apart(h, false));
  EXPECT_EQ(read_at(h, 0, expected.size()).bytes.substr(0, at[3] + 3), expected.substr(0, at[3] + 3));
  EXPECT_TRUE(vexa_close_without_writing(h));
  EXPECT_EQ(read_file(name), expected.substr(0, at[3] + 3));

  // A write the host refuses is reported by the end of the gathering at the
  // latest, never first by the close.
  std::string limited = dir_.file("limited");
  vexa *l = vexa_open_for_write(limited.c_str(), kTarget);
  ASSERT_NE(l, nullptr);
  {
    size_limit limit(8192);
    ASSERT_TRUE(_vexa_io_gather_apart(l, true));
    bool refused = false;
    for (int round = 0; round < 100 && !refused; ++round)
      for (int s = 0; s < 2 && !refused; ++s) {
        const std::string piece = pattern(100, round);
        if (vexa_file_seek(l, static_cast<int64_t>(s * 6000 + round * 100), SEEK_SET) != 0 ||
            vexa_file_write(piece.data(), 100, l) != 100)
          refused = true;
      }
    vexa_set_error(VEXA_E_NONE);
    errno = 0;
    if (!refused) {
      EXPECT_FALSE(_vexa_io_gather_apart(l, false));
      EXPECT_EQ(vexa_last_error(), VEXA_E_SYSCALL);
      EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_FALSE(vexa_close_without_writing(l));
  }
}

// A place in the gathered writes, filled by the caller, is written as a write of
// its bytes would be: after gathered bytes it extends, or in a lane of its own.
// Any write or sending of the runs between the place and its return refuses it
// and writes nothing; a file the cache may close and reopen gives no place.
TEST_F(CoreIo, WritePlacesLandAsWritesAndAreRefusedWhenDisplaced) {
  const std::string name = dir_.file("placed");
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  vexa *h = vexa_open_file_mode(name.c_str(), kTarget, "w+b", fd);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(_vexa_io_gather_apart(h, true));
  std::string expected(9000, '\0');
  auto put = [&](uint64_t at, const std::string &bytes) {
    ASSERT_EQ(vexa_file_seek(h, static_cast<int64_t>(at), SEEK_SET), 0);
    ASSERT_EQ(vexa_file_write(bytes.data(), static_cast<int64_t>(bytes.size()), h),
              static_cast<int64_t>(bytes.size()));
    expected.replace(at, bytes.size(), bytes);
  };
  auto fill = [&](const vexa_write_place &place, unsigned salt) {
    const std::string bytes = pattern(place.count, salt);
    std::memcpy(place.bytes, bytes.data(), bytes.size());
    return bytes;
  };
  put(0, "head");
  // Right after the gathered bytes, then in a lane of its own.
  const struct {
    uint64_t at, count;
  } places[] = {{4, 100}, {104, 3000}, {5000, 200}, {5200, 7}};
  unsigned salt = 1;
  for (const auto &p : places) {
    vexa_write_place place{};
    ASSERT_TRUE(vexa_file_write_place(h, p.at, p.count, &place)) << p.at;
    const std::string bytes = fill(place, salt++);
    ASSERT_TRUE(vexa_file_write_placed(h, &place)) << p.at;
    EXPECT_EQ(vexa_file_tell(h), p.at + p.count);
    expected.replace(p.at, bytes.size(), bytes);
  }
  // A write elsewhere, a flush, or a write over the place between the two: refused.
  for (int displacement = 0; displacement < 3; ++displacement) {
    vexa_write_place place{};
    ASSERT_TRUE(vexa_file_write_place(h, 5207, 50, &place));
    fill(place, 40 + displacement);
    if (displacement == 0) put(8000, "elsewhere");
    if (displacement == 1) ASSERT_EQ(vexa_file_flush(h), 0);
    if (displacement == 2) put(5207, "over");
    vexa_set_error(VEXA_E_NONE);
    EXPECT_FALSE(vexa_file_write_placed(h, &place)) << displacement;
    EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  }
  // No place for as many bytes as a run holds.
  vexa_write_place large{};
  EXPECT_FALSE(vexa_file_write_place(h, 0, 0x10000, &large));
  EXPECT_EQ(large.bytes, nullptr);
  ASSERT_TRUE(_vexa_io_gather_apart(h, false));
  EXPECT_TRUE(vexa_close_without_writing(h));
  EXPECT_EQ(read_file(name), expected.substr(0, 8009));

  vexa *named = vexa_open_for_write(dir_.file("named").c_str(), kTarget);
  ASSERT_NE(named, nullptr);
  vexa_write_place place{};
  EXPECT_FALSE(vexa_file_write_place(named, 0, 10, &place));
  EXPECT_TRUE(vexa_close_without_writing(named));
}
