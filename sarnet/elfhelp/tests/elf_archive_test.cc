// The archive reader on archives built by the test from readable text.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostrum/alloc.h>
#include <elfhelp/elf_archive.h>

using namespace std::string_literals;

namespace {

// Checks the archive reader against small archives put together in memory, so that each offset,
// size and name in them can be worked out by hand. A test joins a magic string with headers and
// members, writes the result into a temporary directory, opens it through the fixture and compares
// the reader's fields and the captured messages. Member names are then asked for by header offset,
// which for thin archives can bring in a second, nested reader. The last tests call the path and
// display-name functions directly, without any file.
std::string padded(const std::string &text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// Fields of 16, 12, 6, 6, 8 and 10 characters and the two-character terminator make 60 octets, the
// 60 in the offsets below. The size is written as given and need not match the data, which lets
// tests build headers that lie.
std::string header(const std::string &name, uint64_t size) {
  return padded(name, 16) + padded("0", 12) + padded("0", 6) + padded("0", 6) + padded("644", 8) +
         padded(std::to_string(size), 10) + "`\n";
}

// A member: its header, its data and the padding to an even length.
std::string member(const std::string &name, const std::string &data) {
  std::string text = header(name, data.size()) + data;
  // The header keeps the unpadded size: data "x" is recorded as 1 but takes 2 octets, so the next
  // header starts on an even offset.
  if (data.size() % 2 != 0) text += '\n';
  return text;
}

// The lowest byte goes last: be(0x100, 4) gives 00 00 01 00.
std::string be(uint64_t value, unsigned width) {
  std::string bytes(width, '\0');
  for (unsigned i = 0; i < width; ++i) bytes[width - 1 - i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Both magics are 8 octets long, so the first header is at offset 8 in either kind of archive.
const std::string magic = "!<arch>\n";
const std::string thin_magic = "!<thin>\n";

// Owns the temporary directory and the two readers. A test that opens a second archive must first
// close reader.stream and free the reader itself, since TearDown sees just the last one.
class ArchiveReader : public ::testing::Test {
protected:
  void SetUp() override {
    ostrum_set_program_name("tester");
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/archtestXXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
    // Zeroed so that TearDown finds a null stream in a reader that the test never opened.
    std::memset(&reader, 0, sizeof reader);
    std::memset(&nested, 0, sizeof nested);
  }
  void TearDown() override {
    if (reader.stream != nullptr) std::fclose(reader.stream);
    if (nested.stream != nullptr) std::fclose(nested.stream);
    free_archive_reader(&reader);
    free_archive_reader(&nested);
    // rmdir removes empty directories only, so the files go first, then subdirectories in reverse
    // order of creation, and the test's own directory last.
    for (const std::string &path : files_) unlink(path.c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) rmdir(it->c_str());
    rmdir(dir_.c_str());
  }

  // Writes `bytes` to `relative` inside the test's directory; answers the path.
  std::string write(const std::string &relative, const std::string &bytes) {
    std::string path = dir_ + "/" + relative;
    // O_EXCL makes a repeated name fail, so a test that writes several archives has to name each
    // differently.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    files_.push_back(path);
    return path;
  }
  std::string subdir(const std::string &relative) {
    std::string path = dir_ + "/" + relative;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    dirs_.push_back(path);
    return path;
  }

  // Opens the archive file; answers open_archive_reader's result and keeps
  // what it printed.
  int open(const std::string &path, bool thin, bool read_symbols) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    EXPECT_NE(stream, nullptr);
    // The size is found by seeking, and the stream is handed over still positioned at its end.
    std::fseek(stream, 0, SEEK_END);
    const long size = std::ftell(stream);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int result = open_archive_reader(&reader, path.c_str(), stream, static_cast<uint64_t>(size), thin, read_symbols);
    // Both texts are replaced at every call, so they hold the output of the latest open; name_at
    // later replaces errors as well.
    printed = testing::internal::GetCapturedStdout();
    errors = testing::internal::GetCapturedStderr();
    return result;
  }

  // The name of the member whose header is at `offset`.
  std::string name_at(uint64_t offset) {
    testing::internal::CaptureStderr();
    char *name = read_member_name_at(&reader, offset, &nested);
    errors = testing::internal::GetCapturedStderr();
    // A null answer is turned into "<null>" so that tests can compare it as text. The name belongs
    // to the caller and is freed here once copied.
    std::string text = name != nullptr ? name : "<null>";
    std::free(name);
    return text;
  }

  archive_reader reader;
  archive_reader nested;
  std::string printed;
  std::string errors;
  std::string dir_;

private:
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
};

TEST_F(ArchiveReader, OnlyTheMagicIsAnEmptyArchive) {
  std::string path = write("empty.a", magic);
  EXPECT_EQ(open(path, false, true), 0);
  // With nothing after the magic, the next header offset equals the file's size, and that is no
  // error.
  EXPECT_EQ(reader.next_header_offset, 8u);
  EXPECT_EQ(reader.index_count, 0u);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(printed, "");
}

TEST_F(ArchiveReader, NoIndexIsReportedOnlyWhenAskedFor) {
  std::string path = write("plain.a", magic + member("a.o/", "xyz"));
  EXPECT_EQ(open(path, false, true), 0);
  EXPECT_EQ(printed, path + " has no archive index\n");
  free_archive_reader(&reader);
  std::fclose(reader.stream);
  EXPECT_EQ(open(path, false, false), 0);
  EXPECT_EQ(printed, "");
}

TEST_F(ArchiveReader, ReadsIndexAndLongNames) {
  // The s suffix keeps the embedded NULs: 6 octets for alpha and 5 for beta, 11 in all. With the
  // count and two 4-byte entries the index is 4 + 8 + 11 = 23 octets.
  const std::string names = "alpha\0beta\0"s;
  const std::string index = be(2, 4) + be(0x100, 4) + be(0x200, 4) + names;
  const std::string long_names = "a-very-long-member-name.o/\nshort/\n";
  std::string path = write("full.a", magic + member("/", index) + member("//", long_names) +
                                         member("/0", "data"));
  ASSERT_EQ(open(path, false, true), 0) << errors;
  EXPECT_EQ(reader.index_count, 2u);
  ASSERT_NE(reader.index_array, nullptr);
  EXPECT_EQ(reader.index_array[0], 0x100u);
  EXPECT_EQ(reader.index_array[1], 0x200u);
  EXPECT_EQ(reader.symbol_table_size, names.size());
  EXPECT_EQ(std::string(reader.symbol_table, reader.symbol_table_size), names);
  EXPECT_FALSE(reader.uses_64bit_index);
  EXPECT_EQ(reader.long_names_size, long_names.size());
  // The 23-octet index is padded to 24.
  ASSERT_EQ(index.size(), 23u);
  // Magic, index header, padded index, table header and 34 octets of names: 8 + 60 + 24 + 60 + 34
  // = 186. "/0" there picks the name at offset 0 of the table, without its closing slash.
  const uint64_t member_at = 8 + 60 + 24 + 60 + long_names.size();
  EXPECT_EQ(reader.next_header_offset, member_at);
  EXPECT_EQ(name_at(member_at), "a-very-long-member-name.o");
  EXPECT_EQ(errors, "");
}

TEST_F(ArchiveReader, SixtyFourBitIndex) {
  // The entry needs more than 32 bits, so a reader that cut it to 4 bytes would fail the
  // comparison.
  const std::string index = be(1, 8) + be(0x123456789a, 8) + "sym\0"s;
  std::string path = write("wide.a", magic + member("/SYM64/", index) + member("b.o/", "x"));
  ASSERT_EQ(open(path, false, true), 0) << errors;
  EXPECT_TRUE(reader.uses_64bit_index);
  ASSERT_EQ(reader.index_count, 1u);
  EXPECT_EQ(reader.index_array[0], 0x123456789au);
}

TEST_F(ArchiveReader, IndexSkippedWithoutReadingButLongNamesStillRead) {
  const std::string index = be(1, 4) + be(0x44, 4) + "s\0"s;
  const std::string long_names = "long-name-number-one.o/\n";
  std::string path = write("skip.a", magic + member("/", index) + member("//", long_names));
  ASSERT_EQ(open(path, false, false), 0) << errors;
  EXPECT_EQ(reader.index_count, 0u);
  EXPECT_EQ(reader.index_array, nullptr);
  ASSERT_NE(reader.long_names, nullptr);
  // Comparing through a C string also requires the reader to put a NUL after the table, which has
  // none in the file.
  EXPECT_EQ(std::string(reader.long_names), long_names);
  // The skipped index still counts in the offset: 8 + 60 + 10 + 60 + 24 = 162.
  EXPECT_EQ(reader.next_header_offset, 8 + 60 + index.size() + 60 + long_names.size());
}

TEST_F(ArchiveReader, CountLargerThanTheIndexIsRefused) {
  // The index has 10 octets, of which 6 remain after the count, while 5 entries of 4 would need
  // 20.
  const std::string index = be(5, 4) + be(0x44, 4) + "s\0"s;
  std::string path = write("count.a", magic + member("/", index) + member("x.o/", "x"));
  EXPECT_EQ(open(path, false, true), 1);
  EXPECT_EQ(errors, "tester: Error: " + path +
                        ": the archive index is supposed to have 0x5 entries of 4 bytes, but the size is only 0x6\n");
  EXPECT_EQ(reader.index_array, nullptr) << "nothing else is read";
}

TEST_F(ArchiveReader, CountThatWouldWrapWhenMultipliedIsRefused) {
  // 0x2000000000000001 entries of 8 bytes wrap to 8 bytes in 64 bits.
  const std::string index = be(0x2000000000000001u, 8) + be(0x44, 8) + "s\0"s;
  // 10 octets follow the count, so a check on the wrapped product of 8 would let this count
  // through.
  std::string path = write("wrap.a", magic + member("/SYM64/", index));
  EXPECT_EQ(open(path, false, true), 1);
  EXPECT_NE(errors.find("supposed to have 0x2000000000000001 entries of 8 bytes"), std::string::npos) << errors;
}

TEST_F(ArchiveReader, IndexWithoutSymbolNames) {
  // The count and its one entry use up all 8 octets, leaving none for names.
  const std::string index = be(1, 4) + be(0x44, 4);
  std::string path = write("nonames.a", magic + member("/", index));
  EXPECT_EQ(open(path, false, true), 1);
  EXPECT_EQ(errors, "tester: Error: " + path + ": the archive has an index but no symbols\n");
}

TEST_F(ArchiveReader, IndexLargerThanTheFile) {
  // The header claims 4000 octets, but 10 follow it.
  std::string path = write("short.a", magic + header("/", 4000) + be(1, 4) + be(8, 4) + "x\0"s);
  EXPECT_EQ(open(path, false, true), 1);
  EXPECT_EQ(errors, "tester: Error: " + path + ": failed to read archive index\n");
}

// The archiver lists every member of a thin archive in the long-name table,
// and a full-path name with a slash in any archive, so a table of one short
// name is as small as 4 octets; every such table is read, whatever its size.
TEST_F(ArchiveReader, SmallLongNameTablesAreRead) {
  struct row {
    const char *what;
    bool thin;
    std::string table;  // as stored, padding included
    uint64_t size;      // the size field
    std::string name;
  } rows[] = {
      {"thin, one-letter name", true, "a/\n\n", 4, "a"},
      {"thin, a.o, padded", true, "a.o/\n\n", 6, "a.o"},
      {"thin, a.o, odd size", true, "a.o/\n\n", 5, "a.o"},
      {"full path", false, "d/a/\n\n", 6, "d/a"},
      {"empty table", false, "", 0, "<null>"},
  };
  int n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if (reader.stream != nullptr) std::fclose(reader.stream);
    free_archive_reader(&reader);
    // The table is joined by hand instead of with member(), since the rows set the size field
    // apart from the stored bytes. The thin rows have no data after the last header, as a thin
    // archive keeps its members' contents elsewhere.
    std::string path = write("small" + std::to_string(n++) + ".a",
                             (r.thin ? thin_magic : magic) + header("//", r.size) + r.table + header("/0", 2) +
                                 (r.thin ? "" : "xx"));
    ASSERT_EQ(open(path, r.thin, false), 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(reader.long_names_size, r.size);
    // An odd size is rounded up: size 5 gives 8 + 60 + 5 + 1 = 74, the same offset as the padded
    // size 6.
    EXPECT_EQ(reader.next_header_offset, 8 + 60 + r.size + (r.size & 1));
    EXPECT_EQ(name_at(reader.next_header_offset), r.name);
  }
}

TEST_F(ArchiveReader, LongNameTableLargerThanTheFile) {
  std::string big = write("big.a", magic + header("//", 5000) + "abcdefgh");
  EXPECT_EQ(open(big, false, false), 1);
  EXPECT_EQ(errors, "tester: Error: " + big + ": long name table is too big, (size = 0x1388)\n");
  std::fclose(reader.stream);
  free_archive_reader(&reader);

  // The size field starts at 16 + 12 + 6 + 6 + 8 = 48. Replacing two characters with two keeps the
  // header at 60 octets, and -5 is reported as its unsigned 64-bit value.
  std::string negative = write("negative.a", magic + header("//", 0).replace(48, 2, "-5") + "abcdefgh");
  EXPECT_EQ(open(negative, false, false), 1);
  EXPECT_EQ(errors, "tester: Error: " + negative + ": long name table is too big, (size = 0xfffffffffffffffb)\n");
}

TEST_F(ArchiveReader, OddLongNameTableKeepsMembersAligned) {
  const std::string long_names = "odd-length-name.o/\n"; // 19 octets
  std::string path = write("odd.a", magic + member("//", long_names) + member("/0", "data"));
  ASSERT_EQ(open(path, false, false), 0) << errors;
  EXPECT_EQ(reader.next_header_offset, 8 + 60 + 20u);
  EXPECT_EQ(name_at(reader.next_header_offset), "odd-length-name.o");
}

TEST_F(ArchiveReader, ShortNames) {
  std::string path = write("short-names.a", magic + member("foo.o/", "x") + member("sixteen-chars.ob", "y"));
  ASSERT_EQ(open(path, false, false), 0);
  EXPECT_EQ(name_at(8), "foo.o");
  // The first member takes 60 + 2 octets with its padding. The second name fills all 16
  // characters, leaving no room for a closing slash, so it must end at the field's width.
  EXPECT_EQ(name_at(8 + 60 + 2), "sixteen-chars.ob");
}

TEST_F(ArchiveReader, LongNameProblems) {
  // "/12" refers to a long-name table, and this archive has none; the next archive has one of 12
  // octets, far short of index 99.
  std::string path = write("nolong.a", magic + member("/12", "x"));
  ASSERT_EQ(open(path, false, false), 0);
  EXPECT_EQ(name_at(8), "<null>");
  EXPECT_EQ(errors, "tester: Error: Archive member uses long names, but no longname table found\n");

  std::fclose(reader.stream);
  free_archive_reader(&reader);
  path = write("beyond.a", magic + member("//", "name-one.o/\n") + member("/99", "x"));
  ASSERT_EQ(open(path, false, false), 0);
  EXPECT_EQ(name_at(reader.next_header_offset), "<null>");
  EXPECT_EQ(errors, "tester: Error: Found long name index (99) beyond end of long name table\n");
}

TEST_F(ArchiveReader, BadHeaderTerminator) {
  std::string bad = header("a.o/", 1);
  // Offset 58 is the first of the two terminator characters, just past the size field.
  bad[58] = 'x';
  std::string path = write("badmag.a", magic + bad + "x\n");
  ASSERT_EQ(open(path, false, false), 0);
  EXPECT_EQ(name_at(8), "<null>");
  EXPECT_EQ(errors, "tester: Error: " + path + ": did not find a valid archive header at offset 0x8\n");
}

TEST_F(ArchiveReader, ThinMemberInsideANestedArchive) {
  subdir("lib");
  // sub.a: a padding member, then the member whose header is at 1234.
  const std::string pad(1234 - 8 - 60, 'p');
  std::string sub = magic + member("pad.o/", pad);
  // The 1166 octets of padding are an even number, so no filler is added and the inner header
  // falls exactly at 1234.
  ASSERT_EQ(sub.size(), 1234u);
  sub += member("inner.o/", "data");
  write("lib/sub.a", sub);

  const std::string long_names = "sub.a/\nobj/a.o/\n";
  // "/0:1234" names the table entry at 0, the nested archive, and the header offset inside it.
  // "/7" picks obj/a.o, since "sub.a/\n" takes the first 7 octets.
  const std::string thin = thin_magic + member("//", long_names) + header("/0:1234", 4) + header("/7", 10);
  std::string path = write("lib/t.a", thin);
  ASSERT_EQ(open(path, true, false), 0) << errors;

  const uint64_t first = reader.next_header_offset;
  EXPECT_EQ(name_at(first), "inner.o");
  EXPECT_EQ(reader.nested_origin, 1234u);
  // The stored name sub.a is resolved against the directory of the thin archive, not the current
  // one.
  EXPECT_EQ(nested.file_name, dir_ + "/lib/sub.a");
  char *display = qualified_member_name(&reader, &nested, "inner.o");
  EXPECT_EQ(std::string(display), path + "[" + dir_ + "/lib/sub.a(inner.o)]");
  std::free(display);

  // A member in its own file: its path as stored, and the thin display form.
  EXPECT_EQ(name_at(first + 60), "obj/a.o");
  // A nested origin of 0 marks a member that is not inside another archive; the 1234 of the
  // earlier call must not linger.
  EXPECT_EQ(reader.nested_origin, 0u);
  display = qualified_member_name(&reader, &nested, "obj/a.o");
  EXPECT_EQ(std::string(display), path + "[obj/a.o]");
  std::free(display);
}

TEST_F(ArchiveReader, ThinMemberWithAMissingNestedArchiveFallsBackToItsPath) {
  const std::string thin = thin_magic + member("//", "missing.a/\n") + header("/0:1234", 4);
  std::string path = write("t2.a", thin);
  ASSERT_EQ(open(path, true, false), 0);
  // The nested archive cannot be opened, so the answer is the stored path rather than null, and
  // the display form puts <corrupt> where the archive's path would stand.
  EXPECT_EQ(name_at(reader.next_header_offset), "missing.a");
  char *display = qualified_member_name(&reader, &nested, "x.o");
  EXPECT_EQ(std::string(display), path + "[<corrupt>(x.o)]");
  std::free(display);
}

TEST(ThinMemberPath, RelativeToTheArchiveDirectory) {
  struct row {
    const char *archive, *member, *expected;
  };
  // The member's path replaces what follows the archive's last slash; an absolute member path, or
  // an archive without a directory, leaves the member's path as it is.
  const row rows[] = {
      {"lib/x.a", "obj/a.o", "lib/obj/a.o"},
      {"lib/x.a", "/abs/a.o", "/abs/a.o"},
      {"x.a", "obj/a.o", "obj/a.o"},
      {"/top/lib/x.a", "a.o", "/top/lib/a.o"},
  };
  for (const row &r : rows) {
    char *path = thin_member_path(r.archive, r.member, std::strlen(r.member));
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, r.expected);
    std::free(path);
  }
  // Only the first `length` characters of the name are taken.
  char *path = thin_member_path("lib/x.a", "a.o-trailing", 3);
  EXPECT_STREQ(path, "lib/a.o");
  std::free(path);
}

TEST(QualifiedMemberName, NormalArchive) {
  archive_reader reader{};
  // The name is a literal behind a const_cast, so this reader must not be passed to
  // free_archive_reader.
  reader.file_name = const_cast<char *>("libx.a");
  char *display = qualified_member_name(&reader, nullptr, "m.o");
  EXPECT_STREQ(display, "libx.a(m.o)");
  std::free(display);
}

} // namespace
