// Handles: opening, closing, pools, serials and in-memory images; the I/O
// layer: the open-file cache, archive members, memory buffers and caller
// streams.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexa/archive/archive.h>

#include "core_test_support.h"

namespace {

using core_test::ScratchDir;
using core_test::VectorScope;

// Takes handles from opening to closing over scratch files, memory buffers, caller callbacks and
// archive members. The tests use the same seek, read and write calls throughout, and the handle's
// io table decides where the bytes come from. Two small vectors are installed with vector_ as the
// default, and TOLMERTARGET is cleared because a handle opened without a target name consults it
// before the default. The open-file cache, the last error and the count of reserved serials belong
// to the process, so a handle left open by one test would upset the cache test.
class CoreHandle : public testing::Test {
 protected:
  CoreHandle() : vector_(core_test::make_vector("test-vec", 1)), other_(core_test::make_vector("other-vec", 1)) {}
  void SetUp() override {
    scope_ = std::make_unique<VectorScope>(std::vector<const vexa_target *>{&vector_, &other_}, &vector_);
    unsetenv("TOLMERTARGET");
  }
  void TearDown() override {
    scope_.reset();
    // The variable belongs to the process, so a value set by a test would reach the tests after
    // it.
    unsetenv("TOLMERTARGET");
  }
  vexa_target vector_;
  vexa_target other_;
  std::unique_ptr<VectorScope> scope_;
  ScratchDir dir_;
};

TEST_F(CoreHandle, InterfaceCheckValue) { EXPECT_EQ(vexa_library_init(), 296); }

TEST_F(CoreHandle, OpenByNameReadsThroughTheCache) {
  std::string path = dir_.write("a.bin", "hello world");
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->file_name, path.c_str());
  // Same text at another address: the handle keeps its own copy, so the caller's string may go
  // away.
  EXPECT_NE(h->file_name, path.c_str());
  EXPECT_EQ(h->target, &vector_);
  EXPECT_TRUE(h->target_by_default);
  EXPECT_EQ(h->direction, VEXA_DIR_READ);
  EXPECT_EQ(h->format, VEXA_FORMAT_UNKNOWN);
  // A file opened by name can be closed by the cache and opened again later.
  EXPECT_TRUE(h->cache_closable);
  EXPECT_EQ(h->io, &_vexa_cache_iovec);
  char buffer[5];
  // Skips "hello " in 6 bytes; reading the next five ends at 11, the size of the file.
  EXPECT_EQ(vexa_file_seek(h, 6, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 5, h), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(vexa_file_tell(h), 11u);
  vexa_set_error(VEXA_E_NONE);
  // At the end of a plain file a read returns 0 and not -1, so the reason has to be taken from the
  // error code.
  EXPECT_EQ(vexa_file_read(buffer, 5, h), 0);
  EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED);
  EXPECT_EQ(vexa_file_size(h), 11u);
  EXPECT_TRUE(vexa_close_handle(h));
}

TEST_F(CoreHandle, OpenFailures) {
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_open_for_read(dir_.file("missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_SYSCALL);
  std::string path = dir_.write("b.bin", "x");
  // The file exists, so it is the unknown target name alone that makes the open fail.
  EXPECT_EQ(vexa_open_for_read(path.c_str(), "mips-vec"), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_TARGET);
  EXPECT_STREQ(vexa_error_text(vexa_last_error()), "invalid vexa target");
}

TEST_F(CoreHandle, TargetFromNameEnvironmentOrDefault) {
  std::string path = dir_.write("c.bin", "x");
  vexa *named = vexa_open_for_read(path.c_str(), "other-vec");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->target, &other_);
  EXPECT_FALSE(named->target_by_default);
  vexa_close_handle(named);

  // With no name given the variable decides, and a vector found this way does not count as taken
  // by default.
  setenv("TOLMERTARGET", "other-vec", 1);
  vexa *from_env = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_NE(from_env, nullptr);
  EXPECT_EQ(from_env->target, &other_);
  EXPECT_FALSE(from_env->target_by_default);
  vexa_close_handle(from_env);

  // The word "default" selects the default vector and sets target_by_default, both here and when
  // it is passed as the name below.
  setenv("TOLMERTARGET", "default", 1);
  vexa *by_default = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_NE(by_default, nullptr);
  EXPECT_EQ(by_default->target, &vector_);
  EXPECT_TRUE(by_default->target_by_default);
  vexa_close_handle(by_default);

  vexa *explicit_default = vexa_open_for_read(path.c_str(), "default");
  ASSERT_NE(explicit_default, nullptr);
  EXPECT_TRUE(explicit_default->target_by_default);
  vexa_close_handle(explicit_default);
}

TEST_F(CoreHandle, DescriptorOpenIsReadWriteAndNeverCacheClosed) {
  std::string path = dir_.write("d.bin", "abc");
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  vexa *h = vexa_open_fd_for_read(path.c_str(), nullptr, fd);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->direction, VEXA_DIR_BOTH);
  // The descriptor came from the caller, so the cache must not close it and count on opening it
  // again; the same goes for the stream below.
  EXPECT_FALSE(h->cache_closable);
  EXPECT_TRUE(h->created_once);
  vexa_close_without_writing(h);

  FILE *stream = std::fopen(path.c_str(), "rb");
  vexa *s = vexa_open_stream_for_read(path.c_str(), nullptr, stream);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->direction, VEXA_DIR_READ);
  EXPECT_FALSE(s->cache_closable);
  vexa_close_without_writing(s);
}

TEST_F(CoreHandle, PoolBlocks) {
  vexa *h = vexa_create_blank("pool", nullptr);
  void *a = vexa_pool_alloc(h, 0);
  void *b = vexa_pool_alloc(h, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Requests for no bytes still get blocks of their own, 8 bytes apart.
  EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 8);
  vexa_set_error(VEXA_E_NONE);
  // A request of 2147483648 bytes is refused and leaves the pool usable, as the next allocation
  // shows.
  EXPECT_EQ(vexa_pool_alloc(h, uint64_t{1} << 31), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_MEMORY);
  auto *z = static_cast<unsigned char *>(vexa_pool_zalloc(h, 40));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(z[i], 0);
  // z was taken after b, so it goes as well and must not be used from here on.
  vexa_pool_release(h, b);
  EXPECT_EQ(vexa_pool_alloc(h, 8), b);  // b and everything after it came back
  vexa_close_without_writing(h);
}

TEST_F(CoreHandle, HeapAllocationRefusesHugeCounts) {
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_heap_alloc(uint64_t{1} << 63), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_MEMORY);
  void *block = vexa_heap_alloc(16);
  ASSERT_NE(block, nullptr);
  // The result is not assigned to block, because the null would lose the only pointer to memory
  // that still has to be freed.
  EXPECT_EQ(vexa_heap_realloc(block, uint64_t{1} << 63), nullptr);  // block stays valid
  block = vexa_heap_realloc(block, 32);
  ASSERT_NE(block, nullptr);
  std::free(block);
}

TEST_F(CoreHandle, ReservedSerialsRunDownFromTheTop) {
  vexa *a = vexa_create_blank("a", nullptr);
  // The request is used up by the next handle, b, which gets the highest 32-bit number. c then
  // follows a as if b had not been made.
  vexa_reserved_serial_requests = 1;
  vexa *b = vexa_create_blank("b", nullptr);
  vexa *c = vexa_create_blank("c", nullptr);
  EXPECT_EQ(vexa_reserved_serial_requests, 0);
  EXPECT_EQ(b->serial, 0xFFFFFFFFu);
  EXPECT_EQ(c->serial, a->serial + 1);
  for (vexa *h : {a, b, c}) vexa_close_without_writing(h);
}

TEST_F(CoreHandle, ExecutableOutputGetsTheExecuteBitsTheMaskAllows) {
  std::string path = dir_.file("prog");
  // A mask of 077 leaves only the owner's bits, so of the three execute bits just 0100 is added
  // and the file ends up as 0700.
  mode_t old_mask = umask(077);
  vexa *out = vexa_open_for_write(path.c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_OBJECT));
  out->file_flags |= EXEC_P;
  EXPECT_TRUE(vexa_close_handle(out));
  // The mask belongs to the process and is put back before the checks that could end the test
  // early.
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Sets a code of its own, so the test can see that closing passes the writer's reason on.
bool refuse(vexa *) {
  vexa_set_error(VEXA_E_NONREPRESENTABLE);
  return false;
}

TEST_F(CoreHandle, FailedWriteKeepsTheHandleOpen) {
  // Changes this test's own vector; the fixture builds a new one for the next test.
  vector_.write_file[VEXA_FORMAT_OBJECT] = refuse;
  vexa *out = vexa_open_for_write(dir_.file("out").c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_OBJECT));
  EXPECT_FALSE(vexa_close_handle(out));
  EXPECT_EQ(vexa_last_error(), VEXA_E_NONREPRESENTABLE);
  // After the failed close the handle is still the caller's to release, here without another
  // attempt to write.
  EXPECT_TRUE(vexa_close_without_writing(out));
}

TEST_F(CoreHandle, WriteReplacesAnExistingFile) {
  std::string path = dir_.write("old", "old contents");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::string link = dir_.file("link");
  // A second name for the same file shows how it was replaced: truncating in place would leave 3
  // bytes under both names, while a new file leaves the old 12 under this one.
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  vexa *out = vexa_open_for_write(path.c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(vexa_file_write("new", 3, out), 3);
  EXPECT_TRUE(vexa_close_without_writing(out));
  struct stat linked;
  ASSERT_EQ(stat(link.c_str(), &linked), 0);
  EXPECT_EQ(linked.st_size, 12);  // the other name still holds the old file
}

// A C stream open for update needs a flush or a seek between a write and a read. Since a seek to
// the current position is skipped, the I/O layer has to see to this itself when the direction
// changes.
TEST_F(CoreHandle, ReadAfterWriteAtTheSamePosition) {
  vexa *out = vexa_open_for_write(dir_.file("rw").c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(vexa_file_write("abcdef", 6, out), 6);
  ASSERT_EQ(vexa_file_seek(out, 0, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_write("XY", 2, out), 2);
  ASSERT_EQ(vexa_file_seek(out, 2, SEEK_SET), 0);  // already there: no host seek
  char back[2] = {};
  ASSERT_EQ(vexa_file_read(back, 2, out), 2);
  EXPECT_EQ(std::string(back, 2), "cd");
  // Now a write straight after a read, with no seek. The position is 4, so Z replaces the e.
  ASSERT_EQ(vexa_file_write("Z", 1, out), 1);
  ASSERT_EQ(vexa_file_seek(out, 0, SEEK_SET), 0);
  char all[6] = {};
  ASSERT_EQ(vexa_file_read(all, 6, out), 6);
  EXPECT_EQ(std::string(all, 6), "XYcdZf");
  EXPECT_TRUE(vexa_close_without_writing(out));
}

TEST_F(CoreHandle, InMemoryOutputBecomesAnInput) {
  vexa *templ = vexa_create_blank("t", nullptr);
  templ->target = &vector_;
  vexa *h = vexa_create_blank("memory", templ);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->format, VEXA_FORMAT_OBJECT);
  EXPECT_EQ(h->direction, VEXA_DIR_NONE);
  // The blank handle has no direction yet; this makes it an output in memory, and a second call is
  // refused.
  ASSERT_TRUE(vexa_make_in_memory_writable(h));
  EXPECT_FALSE(vexa_make_in_memory_writable(h));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(vexa_file_write("abc", 3, h), 3);
  // Seeking an output past its end grows it with zeros.
  EXPECT_EQ(vexa_file_seek(h, 200, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_write("z", 1, h), 1);
  auto *buffer = static_cast<vexa_memory_buffer *>(h->stream);
  // 200 bytes up to the position and the one just written make 201. Index 100 lies in the gap,
  // which must read as zero.
  EXPECT_EQ(buffer->size, 201u);
  EXPECT_EQ(buffer->data[100], 0);
  ASSERT_TRUE(vexa_make_in_memory_readable(h));  // nothing recognises the bytes
  EXPECT_EQ(h->format, VEXA_FORMAT_UNKNOWN);
  EXPECT_EQ(h->direction, VEXA_DIR_READ);
  // The handle is an input by now, so it cannot be turned round a second time.
  EXPECT_FALSE(vexa_make_in_memory_readable(h));
  char back[3];
  ASSERT_EQ(vexa_file_seek(h, 0, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(back, 3, h), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  // Seeking an input past its end fails and leaves the position at the end.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_NE(vexa_file_seek(h, 500, SEEK_SET), 0);
  EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED);
  EXPECT_EQ(vexa_file_tell(h), 201u);
  struct stat st;
  EXPECT_EQ(vexa_stat(h, &st), 0);
  EXPECT_EQ(st.st_size, 201);
  vexa_close_without_writing(h);
  vexa_close_without_writing(templ);
}

TEST_F(CoreHandle, CacheKeepsItsLimitOfFilesOpenAndReopensTheOldest) {
  std::vector<vexa *> handles;
  int before = vexa_cache_open_count();
  // Files left open by an earlier test would throw off the counts below.
  ASSERT_EQ(before, 0);
  const int limit = vexa_cache_limit();
  ASSERT_GE(limit, 1);
  ASSERT_LE(limit, 64);
  // Opens one file more than the limit, so the last open pushes out the least recently used one,
  // handle 0.
  for (int i = 0; i < limit + 1; ++i) {
    std::string contents = "file" + std::to_string(i) + "-0123456789";
    std::string path = dir_.write("f" + std::to_string(i), contents);
    vexa *h = vexa_open_for_read(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    handles.push_back(h);
    if (i == 0) {
      char first[6];
      // Moves handle 0 away from position 0, so that reopening it has a position to restore. No
      // other file is open yet, so it stays the oldest.
      ASSERT_EQ(vexa_file_read(first, 6, h), 6);  // file0- ; position 6
    }
  }
  EXPECT_EQ(vexa_cache_open_count(), limit);
  // A null stream means that the cache closed the file; the handle itself stays valid.
  EXPECT_EQ(handles[0]->stream, nullptr);  // least recently used, closed
  EXPECT_NE(handles[1]->stream, nullptr);
  char rest[4];
  // Reading opens the file again and moves back to 6, after "file0-". The cache is full, so handle
  // 1 is closed to make room.
  ASSERT_EQ(vexa_file_read(rest, 4, handles[0]), 4);  // reopened where it was
  EXPECT_EQ(std::string(rest, 4), "0123");
  EXPECT_EQ(vexa_cache_open_count(), limit);
  EXPECT_EQ(handles[1]->stream, nullptr);  // now the least recently used
  for (vexa *h : handles) EXPECT_TRUE(vexa_close_without_writing(h));
  EXPECT_EQ(vexa_cache_open_count(), 0);
}

TEST_F(CoreHandle, ReopenFailureIsReported) {
  std::vector<vexa *> handles;
  std::string victim = dir_.write("victim", "abc");
  vexa *first = vexa_open_for_read(victim.c_str(), nullptr);
  ASSERT_NE(first, nullptr);
  // As many files as the cache holds push the first one out.
  for (int i = 0; i < vexa_cache_limit(); ++i) {
    vexa *h = vexa_open_for_read(dir_.write("g" + std::to_string(i), "x").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    handles.push_back(h);
  }
  ASSERT_EQ(first->stream, nullptr);
  // Removed only after its stream is known to be closed, because a file that is still open could
  // be read without its name.
  unlink(victim.c_str());
  char c;
  core_test::StderrCapture capture;
  EXPECT_EQ(vexa_file_read(&c, 1, first), -1);
  EXPECT_EQ(capture.text(), "VEXA: reopening " + victim + ": No such file or directory\n");
  for (vexa *h : handles) vexa_close_without_writing(h);
  vexa_close_without_writing(first);
}

vexa_member_data *member_record(uint64_t size) {
  auto *data = static_cast<vexa_member_data *>(std::calloc(1, sizeof(vexa_member_data)));
  data->data_size = size;
  return data;
}

TEST_F(CoreHandle, MemberReadsStayInsideTheMember) {
  // Eight bytes stand in front of the member and "trailing" comes after it, so a read that strays
  // outside picks up letters and not digits.
  std::string bytes(8, 'h');
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('0' + i % 10);
  bytes += "trailing";
  std::string path = dir_.write("lib.a", bytes);
  vexa *archive = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  vexa *member = _vexa_new_member_handle(archive);
  ASSERT_NE(member, nullptr);
  member->base_offset = 8;
  member->member_info = member_record(100);
  char buffer[10];
  // Position 95 in the member is 103 in the file. Ten bytes are asked for but five remain, so the
  // read gives "56789" and does not go on into "trailing".
  ASSERT_EQ(vexa_file_seek(member, 95, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_tell(member), 95u);
  EXPECT_EQ(vexa_file_read(buffer, 10, member), 5);
  EXPECT_EQ(std::string(buffer, 5), "56789");
  vexa_set_error(VEXA_E_NONE);
  // Differs from a plain file, where a read at the end returns 0 with VEXA_E_TRUNCATED.
  EXPECT_EQ(vexa_file_read(buffer, 1, member), -1);  // starts at the member's end
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(vexa_readable_size(member), 100u);
  // Closed before the archive, whose file its reads go through.
  vexa_close_without_writing(member);
  vexa_close_without_writing(archive);
}

TEST_F(CoreHandle, FileSizeOfAnEmptyInputIsAskedOnce) {
  std::string path = dir_.write("empty", "");
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(vexa_file_size(h), 0u);
  // An empty file is recorded as 1 and not 0, which keeps the record apart from a size that has
  // not been asked for.
  EXPECT_EQ(h->cached_size, 1u);
  // The file now holds ten bytes, so a second look at it would give a different answer.
  dir_.write("empty", "now longer");
  EXPECT_EQ(vexa_file_size(h), 0u);  // answered from the record
  vexa_close_without_writing(h);
}

TEST_F(CoreHandle, LongPathsOpen) {
  std::string path = dir_.path();
  // Each round adds 41 characters and makes one directory, since mkdir creates a single level.
  // Single names stay short while the whole path passes 300.
  while (path.size() < 300) {
    path += "/" + std::string(40, 'd');
    mkdir(path.c_str(), 0700);
  }
  path += "/file";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("long", f);
  std::fclose(f);
  FILE *g = vexa_host_fopen(path.c_str(), "rb");
  ASSERT_NE(g, nullptr);
  std::fclose(g);
}

struct text_stream {
  std::string bytes;
  bool closed = false;
};

void *open_text(vexa *, void *arg) { return arg; }
int64_t read_text(vexa *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *s = static_cast<text_stream *>(stream);
  // A position at or past the end gives 0, and the line after shortens a read that would run over
  // the end.
  if (position >= static_cast<int64_t>(s->bytes.size())) return 0;
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(s->bytes.size()) - position);
  std::memcpy(buffer, s->bytes.data() + position, n);
  return n;
}
int close_text(vexa *, void *stream) {
  static_cast<text_stream *>(stream)->closed = true;
  return 0;
}

TEST_F(CoreHandle, CallerStreams) {
  text_stream source{"caller bytes"};
  // The last argument, the stat callback, is null, and vexa_stat still succeeds below. source has
  // to outlive the handle, which reads from it and marks it closed.
  vexa *h = vexa_open_with_io_callbacks("cb", nullptr, open_text, &source, read_text, close_text, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->io, &_vexa_caller_iovec);
  char buffer[5];
  ASSERT_EQ(vexa_file_seek(h, 7, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 5, h), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  // The caller supplies no way to write, so a write fails and returns -1.
  EXPECT_EQ(vexa_file_write("x", 1, h), -1);
  struct stat st;
  EXPECT_EQ(vexa_stat(h, &st), 0);
  EXPECT_TRUE(vexa_close_without_writing(h));
  EXPECT_TRUE(source.closed);
}

}  // namespace
