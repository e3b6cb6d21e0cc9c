// Archives: writing two objects with long names and an index, reading them
// back in the normal, deterministic and thin forms, the index writer's
// 64-bit form, and hostile archives refused with the documented errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vexa/archive/archive.h>
#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

#include "archive/archive-internal.h"
#include "support/formats_fixture.h"

namespace {

// The archive tests write and read through the plugin vector: it holds
// archives with the same code as the ELF vectors and needs no ELF writer.
constexpr const char *kArchiveTarget = "plugin";

// Two objects with symbols: symbol S-record files, whose symbols are
// absolute globals. The second has an odd size.
const std::string kFirstObject = "$$ first\r\n  alpha $10\r\n  beta $20\r\n$$ \r\nS9030000FC\r\n";
const std::string kSecondObject = "$$ second\r\n  gamma $30\r\n$$ \r\nS104100041AA\r\nS9030000FC\r\n";
const char *const kFirstName = "first_member_long_name.srec";            // 27 characters
const char *const kSecondName = "second.member.with.long.name.srec";     // 33 characters

std::string header(const std::string &name, uint64_t size, const std::string &date = "0",
                   const std::string &terminator = "`\n")
{
  std::string h = name;
  h.resize(16, ' ');
  std::string d = date;
  d.resize(12, ' ');
  h += d;
  h += "0     0     644     ";
  std::string s = std::to_string(size);
  s.resize(10, ' ');
  h += s;
  h += terminator;
  return h;
}

std::string be32(uint32_t v)
{
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

std::string be64(uint64_t v)
{
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++)
    s[i] = static_cast<char>(v >> (56 - 8 * i));
  return s;
}

class Archives : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The S-record vector must be the default so that the two S-record
    // inputs are recognised at once (both S-record vectors accept them).
    vexa_select_default_target("srec");
    write_file(dir.file(kFirstName), kFirstObject);
    write_file(dir.file(kSecondName), kSecondObject);
  }

  // Writes the two objects into PATH; FLAGS go into the archive's file flags.
  bool write_archive(const std::string &path, bool thin, vexa_file_flags flags)
  {
    vexa *out = vexa_open_for_write(path.c_str(), kArchiveTarget);
    if (out == nullptr || !vexa_assign_format(out, VEXA_FORMAT_ARCHIVE))
      return false;
    out->has_index = 1;
    out->thin_archive = thin;
    out->file_flags |= flags;
    vexa *a = vexa_open_for_read(dir.file(kFirstName).c_str(), nullptr);
    vexa *b = vexa_open_for_read(dir.file(kSecondName).c_str(), nullptr);
    if (a == nullptr || b == nullptr)
      return false;
    // As the archiver does: the inputs are recognised first, so that both
    // carry their own vector (whose pad character the name fields use).
    if (!vexa_recognize_format(a, VEXA_FORMAT_OBJECT) || !vexa_recognize_format(b, VEXA_FORMAT_OBJECT))
      return false;
    a->next_member = b;
    vexa_assign_archive_members(out, a);
    bool ok = vexa_close_handle(out);
    vexa_close_handle(a);
    vexa_close_handle(b);
    return ok;
  }

  // Reads the archive back and checks members, index and names.
  void check_archive(const std::string &path, bool thin)
  {
    vexa *in = vexa_open_for_read(path.c_str(), kArchiveTarget);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_ARCHIVE));
    EXPECT_EQ(in->thin_archive, thin ? 1u : 0u);
    EXPECT_TRUE(in->has_index);

    vexa *first = vexa_next_archive_member(in, nullptr);
    ASSERT_NE(first, nullptr);
    vexa *second = vexa_next_archive_member(in, first);
    ASSERT_NE(second, nullptr);
    vexa_set_error(VEXA_E_NONE);
    EXPECT_EQ(vexa_next_archive_member(in, second), nullptr);
    EXPECT_EQ(vexa_last_error(), VEXA_E_NO_MORE_MEMBERS);

    const vexa *members[2] = {first, second};
    const std::string contents[2] = {kFirstObject, kSecondObject};
    const char *names[2] = {kFirstName, kSecondName};
    for (int i = 0; i < 2; i++) {
      vexa *m = const_cast<vexa *>(members[i]);
      std::string expected_name = thin ? dir.file(names[i]) : names[i];
      EXPECT_EQ(std::string(m->file_name), expected_name);
      ASSERT_NE(m->member_info, nullptr);
      EXPECT_EQ(m->member_info->data_size, contents[i].size());
      std::string got(contents[i].size(), '\0');
      ASSERT_EQ(vexa_file_seek(m, 0, SEEK_SET), 0);
      ASSERT_EQ(vexa_file_read(got.data(), static_cast<int64_t>(got.size()), m),
                static_cast<int64_t>(got.size()));
      EXPECT_EQ(got, contents[i]);
      // Reads stop at the member's end.
      char extra;
      EXPECT_LE(vexa_file_read(&extra, 1, m), 0);
      ASSERT_TRUE(vexa_recognize_format(m, VEXA_FORMAT_OBJECT));
      EXPECT_STREQ(m->target->target_name, "symbolsrec");
    }

    // The index: three symbols, the first two defined by the first member.
    std::vector<std::pair<std::string, uint64_t>> map;
    const vexa_map_entry *entry = nullptr;
    for (uint32_t i = vexa_archive_next_map_entry(in, UINT32_MAX, &entry); i != UINT32_MAX;
         i = vexa_archive_next_map_entry(in, i, &entry))
      map.emplace_back(entry->name, entry->member_position);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].first, "alpha");
    EXPECT_EQ(map[1].first, "beta");
    EXPECT_EQ(map[2].first, "gamma");
    EXPECT_EQ(map[0].second, map[1].second);
    // Map entries lead to the members already walked (the member cache).
    EXPECT_EQ(in->target->member_at_index(in, 0), first);
    EXPECT_EQ(in->target->member_at_index(in, 2), second);
    vexa_set_error(VEXA_E_NONE);
    EXPECT_EQ(in->target->member_at_index(in, 3), nullptr);
    EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
    EXPECT_TRUE(vexa_close_handle(in));
  }

  void TearDown() override { vexa_select_default_target("elf32-littleriscv"); }

  ScratchDir dir;
};

TEST_F(Archives, NormalArchiveLayoutAndReadBack)
{
  std::string path = dir.file("lib.a");
  ASSERT_TRUE(write_archive(path, false, 0));
  std::string bytes = read_file(path);

  // Index: 3 symbols, strings "alpha beta gamma" (17 bytes, odd, so one NUL
  // more): size 18 + 12 + 4 = 34. Long names: 27 + 2 and 33 + 2 bytes = 64.
  // First member header at 8 + 94 + 124 = 226.
  ASSERT_GE(bytes.size(), 226u);
  EXPECT_EQ(bytes.substr(0, 8), "!<arch>\n");
  EXPECT_EQ(bytes.substr(8, 16), "/               ");
  EXPECT_EQ(bytes.substr(8 + 48, 10), "34        ");
  std::string index = bytes.substr(8 + 60, 34);
  EXPECT_EQ(index.substr(0, 4), be32(3));
  EXPECT_EQ(index.substr(4, 4), be32(226));
  EXPECT_EQ(index.substr(8, 4), be32(226));
  uint64_t second_at = 226 + 60 + kFirstObject.size() + (kFirstObject.size() & 1);
  EXPECT_EQ(index.substr(12, 4), be32(static_cast<uint32_t>(second_at)));
  EXPECT_EQ(index.substr(16), std::string("alpha\0beta\0gamma\0\0", 18));
  EXPECT_EQ(bytes.substr(102, 16), "//              ");
  EXPECT_EQ(bytes.substr(102 + 48, 10), "64        ");
  EXPECT_EQ(bytes.substr(162, 64), std::string(kFirstName) + "/\n" + kSecondName + "/\n");
  // A long name's reference is the member vector's pad character (a space for
  // the S-record vectors) and the table offset.
  EXPECT_EQ(bytes.substr(226, 16), " 0              ");
  EXPECT_EQ(bytes.substr(226 + 58, 2), "`\n");
  EXPECT_EQ(bytes.substr(second_at, 16), " 29             ");
  // The second member's odd size is followed by a newline.
  ASSERT_EQ(kSecondObject.size() & 1, 1u);
  EXPECT_EQ(bytes.size(), second_at + 60 + kSecondObject.size() + 1);
  EXPECT_EQ(bytes.back(), '\n');

  check_archive(path, false);
}

TEST_F(Archives, DeterministicArchive)
{
  std::string one = dir.file("one.a");
  std::string two = dir.file("two.a");
  ASSERT_TRUE(write_archive(one, false, FILE_DETERMINISTIC));
  ASSERT_TRUE(write_archive(two, false, FILE_DETERMINISTIC));
  std::string bytes = read_file(one);
  EXPECT_EQ(bytes, read_file(two));
  // Index date 0; member headers: date 0, user 0, group 0, mode 644.
  EXPECT_EQ(bytes.substr(8 + 16, 12), "0           ");
  EXPECT_EQ(bytes.substr(226 + 16, 42), "0           0     0     644     " + std::to_string(kFirstObject.size()) +
                                            std::string(10 - std::to_string(kFirstObject.size()).size(), ' '));
  check_archive(one, false);
}

TEST_F(Archives, ThinArchive)
{
  std::string path = dir.file("thin.a");
  ASSERT_TRUE(write_archive(path, true, FILE_DETERMINISTIC));
  std::string bytes = read_file(path);
  EXPECT_EQ(bytes.substr(0, 8), "!<thin>\n");
  // Members are headers only; the table names the member files.
  EXPECT_NE(bytes.find(dir.file(kFirstName) + "/\n"), std::string::npos);
  EXPECT_EQ(bytes.find("alpha $10"), std::string::npos);
  check_archive(path, true);
}

TEST_F(Archives, ShortNamesAndDataCopy)
{
  // Names that fit the header are followed by the member vector's pad (these
  // files are no objects, so the default vector's); no long-name table.
  write_file(dir.file("a.o"), "not an object");
  write_file(dir.file("fifteen_chars.o"), "x");
  vexa *out = vexa_open_for_write(dir.file("short.a").c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_ARCHIVE));
  out->has_index = 1;  // no member is an object: no index is written
  out->file_flags |= FILE_DETERMINISTIC;
  vexa *a = vexa_open_for_read(dir.file("a.o").c_str(), nullptr);
  vexa *b = vexa_open_for_read(dir.file("fifteen_chars.o").c_str(), nullptr);
  a->next_member = b;
  vexa_assign_archive_members(out, a);
  ASSERT_TRUE(vexa_close_handle(out));
  const char pad = a->target->archive_name_pad;
  vexa_close_handle(a);
  vexa_close_handle(b);
  std::string bytes = read_file(dir.file("short.a"));
  EXPECT_EQ(bytes.substr(8, 16), std::string("a.o") + pad + "            ");
  EXPECT_EQ(bytes.substr(8 + 60, 13), "not an object");
  EXPECT_EQ(bytes[8 + 60 + 13], '\n');
  EXPECT_EQ(bytes.substr(8 + 60 + 14, 16), std::string("fifteen_chars.o") + pad);
  EXPECT_EQ(bytes.size(), 8u + 60 + 14 + 60 + 1 + 1);
}

TEST_F(Archives, IndexWriterSwitchesTo64BitOffsets)
{
  const uint64_t three_gib = uint64_t{3} << 30;
  const uint64_t sizes[3] = {three_gib, three_gib + 1, 10};
  const _vexa_index_symbol late[2] = {{"early", 0}, {"late", 2}};
  std::vector<unsigned char> out;
  ASSERT_TRUE(_vexa_archive_render_index(out, sizes, 3, false, 0, late, 2, 11, 0, false));
  std::string bytes(out.begin(), out.end());
  // 64-bit form: T + 8N + 8 = 11 + 16 + 8 = 35, rounded up to 40.
  EXPECT_EQ(bytes.substr(0, 16), "/SYM64/         ");
  EXPECT_EQ(bytes.substr(16, 12), "0           ");  // deterministic date, also here
  EXPECT_EQ(bytes.substr(48, 10), "40        ");
  ASSERT_EQ(bytes.size(), 60u + 40);
  EXPECT_EQ(bytes.substr(60, 8), be64(2));
  const uint64_t first = 8 + 60 + 40;
  EXPECT_EQ(bytes.substr(68, 8), be64(first));
  const uint64_t third = first + 60 + three_gib + 60 + three_gib + 2;
  EXPECT_GT(third, 0xffffffffull);
  EXPECT_EQ(bytes.substr(76, 8), be64(third));
  EXPECT_EQ(bytes.substr(84), std::string("early\0late\0\0\0\0\0", 16));

  // Symbols only in a member below 4 GiB keep the System V form, whatever
  // lies beyond.
  const _vexa_index_symbol low[1] = {{"early", 0}};
  ASSERT_TRUE(_vexa_archive_render_index(out, sizes, 3, false, 124, low, 1, 6, 1234, false));
  bytes.assign(out.begin(), out.end());
  EXPECT_EQ(bytes.substr(0, 16), "/               ");
  EXPECT_EQ(bytes.substr(16, 12), "1234        ");
  EXPECT_EQ(bytes.substr(60, 4), be32(1));
  EXPECT_EQ(bytes.substr(64, 4), be32(8 + 60 + 14 + 124));

  // Read back through a file: an archive holding just that 64-bit index.
  const _vexa_index_symbol small[1] = {{"sym", 0}};
  const uint64_t one_size[1] = {2};
  ASSERT_TRUE(_vexa_archive_render_index(out, one_size, 1, false, 0, small, 1, 4, 0, true));
  std::string archive = "!<arch>\n" + std::string(out.begin(), out.end()) + header("m/", 2) + "hi";
  write_file(dir.file("sym64.a"), archive);
  vexa *in = vexa_open_for_read(dir.file("sym64.a").c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_ARCHIVE));
  const vexa_map_entry *entry = nullptr;
  ASSERT_EQ(vexa_archive_next_map_entry(in, UINT32_MAX, &entry), 0u);
  EXPECT_STREQ(entry->name, "sym");
  vexa *m = in->target->member_at_index(in, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->file_name, "m");
  vexa_close_handle(in);
}

TEST_F(Archives, RelativeMemberPaths)
{
  EXPECT_STREQ(_vexa_archive_relative_member_path("/no/such/w/src/foo.o", "/no/such/w/lib/libx.a"),
               "../src/foo.o");
  EXPECT_STREQ(_vexa_archive_relative_member_path("/no/such/w/foo.o", "/no/such/w/libx.a"), "foo.o");
  EXPECT_STREQ(_vexa_archive_relative_member_path("/no/such/foo.o", "/no/such/w/x/libx.a"), "../../foo.o");
}

// ---- hostile input ----

struct ProbeResult {
  bool matched;
  vexa_error_code error;
};

class HostileArchives : public Archives {
protected:
  // Runs the archive probe alone, so that the error it leaves is seen.
  ProbeResult probe(const std::string &bytes)
  {
    write_file(dir.file("bad.a"), bytes);
    vexa *h = vexa_open_for_read(dir.file("bad.a").c_str(), kArchiveTarget);
    EXPECT_NE(h, nullptr);
    vexa_set_error(VEXA_E_NONE);
    h->format = VEXA_FORMAT_ARCHIVE;
    bool matched = _vexa_archive_probe(h) != nullptr;
    vexa_error_code error = vexa_last_error();
    if (!matched)
      h->format = VEXA_FORMAT_UNKNOWN;
    vexa_close_handle(h);
    return {matched, error};
  }

  // Runs one index reader on the bytes, starting after the magic.
  vexa_error_code read_index(const std::string &bytes, bool (*reader)(vexa *))
  {
    write_file(dir.file("idx.a"), bytes);
    vexa *h = vexa_open_for_read(dir.file("idx.a").c_str(), kArchiveTarget);
    auto *data = static_cast<vexa_archive_data *>(vexa_pool_zalloc(h, sizeof(vexa_archive_data)));
    data->first_member_position = 8;
    h->format_data = data;
    vexa_set_error(VEXA_E_NONE);
    bool ok = reader(h);
    vexa_error_code error = ok ? VEXA_E_NONE : vexa_last_error();
    vexa_close_handle(h);
    return error;
  }

  // Recognises the archive and walks to its first member.
  vexa_error_code first_member(const std::string &bytes)
  {
    write_file(dir.file("walk.a"), bytes);
    vexa *h = vexa_open_for_read(dir.file("walk.a").c_str(), kArchiveTarget);
    EXPECT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
    vexa_set_error(VEXA_E_NONE);
    vexa *m = vexa_next_archive_member(h, nullptr);
    vexa_error_code error = m ? VEXA_E_NONE : vexa_last_error();
    vexa_close_handle(h);
    return error;
  }
};

TEST_F(HostileArchives, Magic)
{
  EXPECT_EQ(probe("!<arch").error, VEXA_E_WRONG_FORMAT);
  EXPECT_EQ(probe("!<arcH>\n").error, VEXA_E_WRONG_FORMAT);
  ProbeResult empty = probe("!<arch>\n");
  EXPECT_TRUE(empty.matched);
  EXPECT_EQ(first_member("!<arch>\n"), VEXA_E_NO_MORE_MEMBERS);
}

TEST_F(HostileArchives, MemberHeaders)
{
  const std::string magic = "!<arch>\n";
  // A header cut short is a member the end of the file cut off, not the end
  // of the walk.
  EXPECT_EQ(first_member(magic + header("x.o/", 2).substr(0, 40)), VEXA_E_TRUNCATED);
  // A wrong terminator, or a size without digits.
  EXPECT_EQ(first_member(magic + header("x.o/", 2, "0", "``") + "ab"), VEXA_E_MALFORMED_ARCHIVE);
  std::string bad_size = header("x.o/", 2);
  std::memcpy(&bad_size[48], "abc       ", 10);
  EXPECT_EQ(first_member(magic + bad_size + "ab"), VEXA_E_MALFORMED_ARCHIVE);
  // An inline name longer than the member.
  EXPECT_EQ(first_member(magic + header("#1/500", 4) + "abcd"), VEXA_E_MALFORMED_ARCHIVE);

  // Long-name references: negative, past the table, beyond 32 bits.
  std::string table = "name.o/\n";
  std::string with_table = magic + header("//", table.size()) + table;
  EXPECT_EQ(first_member(with_table + header("/0", 2) + "ab"), VEXA_E_NONE);
  EXPECT_EQ(first_member(with_table + header("/-5", 2) + "ab"), VEXA_E_MALFORMED_ARCHIVE);
  EXPECT_EQ(first_member(with_table + header("/8", 2) + "ab"), VEXA_E_MALFORMED_ARCHIVE);
  EXPECT_EQ(first_member(with_table + header("/99999999999999", 2) + "ab"), VEXA_E_MALFORMED_ARCHIVE);
  // A long-name table larger than the file.
  EXPECT_EQ(probe(magic + header("//", 5000) + table).error, VEXA_E_WRONG_FORMAT);
  EXPECT_EQ(read_index(magic + header("//", 5000) + table, _vexa_archive_read_long_names),
            VEXA_E_MALFORMED_ARCHIVE);
  // A member claiming more data than the file holds is cut off: were it
  // read, the walk would find nothing after it and end as if complete.
  EXPECT_EQ(first_member(magic + header("big.o/", 4000000000ull) + "ab"), VEXA_E_TRUNCATED);
  EXPECT_EQ(first_member(magic + header("one.o/", 3) + "ab"), VEXA_E_TRUNCATED);
}

// Where a walk stops on a damaged member, the archive tells which member it
// was: its header offset, and its name when the header still gives one.
TEST_F(HostileArchives, UnreadableMemberIsNamed)
{
  const std::string magic = "!<arch>\n";
  const std::string table = "a_member_with_a_long_name.o/\n";
  const std::string first =
      header("//", table.size()) + table + (table.size() % 2 ? "\n" : "") + header("a.o/", 2) + "ab";
  const uint64_t second = magic.size() + first.size();
  std::string bad_terminator = header("b.o/", 2);
  bad_terminator[58] = 'x';
  struct row {
    const char *what;
    std::string tail;
    vexa_error_code error;
    const char *name;  // null: the header gives none
  };
  const row rows[] = {
      {"size past the end", header("b.o/", 9999999999ull) + "ab", VEXA_E_TRUNCATED, "b.o"},
      {"long name, size past the end", header("/0", 500) + "ab", VEXA_E_TRUNCATED, "a_member_with_a_long_name.o"},
      {"wrong terminator", bad_terminator + "ab", VEXA_E_MALFORMED_ARCHIVE, "b.o"},
      {"long name past the table", header("/999", 2) + "ab", VEXA_E_MALFORMED_ARCHIVE, nullptr},
      {"header cut short", header("b.o/", 2).substr(0, 30), VEXA_E_TRUNCATED, nullptr},
      {"not a header at all", std::string(60, 'z'), VEXA_E_MALFORMED_ARCHIVE, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    write_file(dir.file("walk.a"), magic + first + r.tail);
    vexa *h = vexa_open_for_read(dir.file("walk.a").c_str(), kArchiveTarget);
    ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
    uint64_t position = 0;
    const char *name = nullptr;
    EXPECT_FALSE(vexa_archive_unreadable_member(h, &position, &name));
    vexa *m = vexa_next_archive_member(h, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(vexa_next_archive_member(h, m), nullptr);
    EXPECT_EQ(vexa_last_error(), r.error);
    ASSERT_TRUE(vexa_archive_unreadable_member(h, &position, &name));
    EXPECT_EQ(position, second);
    EXPECT_STREQ(name, r.name);
    vexa_close_handle(h);
  }
}

TEST_F(HostileArchives, CorruptIndexes)
{
  const std::string magic = "!<arch>\n";
  // System V: a count whose offsets do not fit the member.
  std::string sysv = be32(1000) + be32(68) + "x";
  EXPECT_EQ(read_index(magic + header("/", sysv.size()) + sysv, _vexa_archive_read_index),
            VEXA_E_MALFORMED_ARCHIVE);
  EXPECT_EQ(probe(magic + header("/", sysv.size()) + sysv).error, VEXA_E_WRONG_FORMAT);
  // System V: a member size beyond the file.
  EXPECT_EQ(read_index(magic + header("/", 100000) + sysv, _vexa_archive_read_index), VEXA_E_MALFORMED_ARCHIVE);
  // System V: the last name may end without a NUL.
  std::string good = be32(2) + be32(100) + be32(200) + "one" + std::string(1, '\0') + "two";
  EXPECT_EQ(read_index(magic + header("/", good.size()) + good + "\n", _vexa_archive_read_index), VEXA_E_NONE);
  // 64-bit: a count of 2^60.
  std::string sym64 = be64(uint64_t{1} << 60) + be64(0);
  EXPECT_EQ(read_index(magic + header("/SYM64/", sym64.size()) + sym64, _vexa_archive_read_index),
            VEXA_E_MALFORMED_ARCHIVE);
  // 64-bit: a count larger than the member.
  sym64 = be64(5) + be64(0);
  EXPECT_EQ(read_index(magic + header("/SYM64/", sym64.size()) + sym64, _vexa_archive_read_index),
            VEXA_E_MALFORMED_ARCHIVE);
  // BSD (the plugin vector reads it little-endian): an array size that is not
  // a multiple of 8, and a name offset past the string table.
  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
      s[i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  std::string bsd = le32(12) + le32(0) + le32(0) + le32(0) + le32(4) + "abc";
  EXPECT_EQ(read_index(magic + header("__.SYMDEF", bsd.size()) + bsd + "\n", _vexa_archive_read_index),
            VEXA_E_WRONG_FORMAT);
  bsd = le32(8) + le32(4) + le32(100) + le32(4) + "abcd";
  EXPECT_EQ(read_index(magic + header("__.SYMDEF", bsd.size()) + bsd, _vexa_archive_read_index),
            VEXA_E_MALFORMED_ARCHIVE);
  // A well-formed BSD index whose strings are not terminated reads safely.
  bsd = le32(8) + le32(0) + le32(100) + le32(4) + "abcd";
  EXPECT_EQ(read_index(magic + header("__.SYMDEF", bsd.size()) + bsd, _vexa_archive_read_index), VEXA_E_NONE);
  // BSD: a member shorter than its fixed fields.
  EXPECT_EQ(read_index(magic + header("__.SYMDEF", 4) + "abcd", _vexa_archive_read_index),
            VEXA_E_MALFORMED_ARCHIVE);
}

TEST_F(HostileArchives, ThinArchiveLoops)
{
  // A thin archive whose entry names a member of the thin archive itself.
  std::string self = dir.file("self.a");
  std::string table = self + "/\n";
  write_file(self, "!<thin>\n" + header("//", table.size()) + table + (table.size() & 1 ? "\n" : "") +
                       header("/0:8", 2));
  vexa *h = vexa_open_for_read(self.c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_next_archive_member(h, nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_MALFORMED_ARCHIVE);
  vexa_close_handle(h);

  // Two thin archives naming each other.
  std::string a = dir.file("a.a");
  std::string b = dir.file("b.a");
  std::string ta = b + "/\n";
  std::string tb = a + "/\n";
  // The first member header of each lies at 8 + 60 + table size (even).
  uint64_t at_a = 8 + 60 + ta.size() + (ta.size() & 1);
  uint64_t at_b = 8 + 60 + tb.size() + (tb.size() & 1);
  std::string pad_a = ta.size() & 1 ? "\n" : "";
  std::string pad_b = tb.size() & 1 ? "\n" : "";
  write_file(a, "!<thin>\n" + header("//", ta.size()) + ta + pad_a + header("/0:" + std::to_string(at_b), 2));
  write_file(b, "!<thin>\n" + header("//", tb.size()) + tb + pad_b + header("/0:" + std::to_string(at_a), 2));
  h = vexa_open_for_read(a.c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_next_archive_member(h, nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_MALFORMED_ARCHIVE);
  vexa_close_handle(h);

  // A thin member whose file is missing.
  std::string missing = dir.file("missing.a");
  std::string tm = "nowhere.o/\n";
  write_file(missing, "!<thin>\n" + header("//", tm.size()) + tm + "\n" + header("/0", 2));
  h = vexa_open_for_read(missing.c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_next_archive_member(h, nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_MALFORMED_ARCHIVE);
  vexa_close_handle(h);
}

TEST_F(HostileArchives, MemberStatus)
{
  write_file(dir.file("st.a"), "!<arch>\n" + header("x.o/", 2, "1234") + "ab");
  vexa *h = vexa_open_for_read(dir.file("st.a").c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  vexa *m = vexa_next_archive_member(h, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat st;
  ASSERT_EQ(m->target->member_stat(m, &st), 0);
  EXPECT_EQ(st.st_mtime, 1234);
  EXPECT_EQ(st.st_mode, 0644u);
  EXPECT_EQ(st.st_size, 2);
  // The member cache answers the same handle for the same position.
  EXPECT_EQ(vexa_next_archive_member(h, nullptr), m);
  vexa_close_handle(h);
}

}  // namespace

namespace {

TEST_F(Archives, PlainNamesAndTheMemberCache)
{
  // The plugin vector stores at most 15 characters in the name field: a
  // 16-character name without terminator is cut there. A "/" followed by
  // spaces, without a long-name table, is the empty name.
  write_file(dir.file("names.a"), "!<arch>\n" + header("abcdefghijklmnop", 2) + "ab" + header("/", 2) + "cd");
  vexa *h = vexa_open_for_read(dir.file("names.a").c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  // Without the member cache the same position gives a new handle each time.
  h->no_member_cache = 1;
  vexa *again = vexa_next_archive_member(h, nullptr);
  ASSERT_NE(again, nullptr);
  vexa *once_more = vexa_next_archive_member(h, nullptr);
  EXPECT_NE(once_more, again);
  vexa_close_handle(again);
  vexa_close_handle(once_more);
  h->no_member_cache = 0;

  vexa *first = vexa_next_archive_member(h, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->file_name, "abcdefghijklmno");
  vexa *second = vexa_next_archive_member(h, first);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->file_name, "");
  EXPECT_EQ(vexa_next_archive_member(h, nullptr), first);
  vexa_close_handle(h);
}

TEST_F(Archives, MemberWithAnEmptyNameIsNotWritten)
{
  // Members read with an empty name ("#1/N" of N NUL octets, or of none): in
  // the name field they would read as the symbol index's name, so writing
  // them is refused and the other members are not enough to make it pass.
  for (const std::string &inline_name : {std::string(4, '\0'), std::string()}) {
    SCOPED_TRACE(inline_name.size());
    write_file(dir.file("empty.a"), "!<arch>\n" + header("#1/" + std::to_string(inline_name.size()),
                                                          inline_name.size() + 2) +
                                         inline_name + "ab" + header("b.o/", 2) + "cd");
    vexa *in = vexa_open_for_read(dir.file("empty.a").c_str(), kArchiveTarget);
    ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_ARCHIVE));
    vexa *first = vexa_next_archive_member(in, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->file_name, "");
    vexa *second = vexa_next_archive_member(in, first);
    ASSERT_NE(second, nullptr);
    first->next_member = second;
    second->next_member = nullptr;
    vexa *out = vexa_open_for_write(dir.file("copy.a").c_str(), kArchiveTarget);
    ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_ARCHIVE));
    vexa_assign_archive_members(out, first);
    vexa_set_error(VEXA_E_NONE);
    EXPECT_FALSE(vexa_close_handle(out));
    EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
    vexa_close_handle(in);
  }
}

TEST_F(Archives, ThinArchiveOfMembersOfAnotherArchive)
{
  // A normal archive holding both objects ...
  std::string inner = dir.file("inner.a");
  ASSERT_TRUE(write_archive(inner, false, FILE_DETERMINISTIC));
  vexa *in = vexa_open_for_read(inner.c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_ARCHIVE));
  vexa *a = vexa_next_archive_member(in, nullptr);
  ASSERT_NE(a, nullptr);
  vexa *b = vexa_next_archive_member(in, a);
  ASSERT_NE(b, nullptr);
  const uint64_t b_header = b->member_position - 60;

  // ... whose members go into a thin archive: one shared table entry names
  // the normal archive, and each header adds the member's position there.
  std::string outer = dir.file("outer.a");
  vexa *out = vexa_open_for_write(outer.c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_ARCHIVE));
  out->thin_archive = 1;
  out->file_flags |= FILE_DETERMINISTIC;
  a->next_member = b;
  b->next_member = nullptr;
  vexa_assign_archive_members(out, a);
  ASSERT_TRUE(vexa_close_handle(out));
  a->next_member = nullptr;
  vexa_close_handle(in);

  std::string bytes = read_file(outer);
  EXPECT_EQ(bytes.substr(0, 8), "!<thin>\n");
  EXPECT_EQ(bytes.find(inner + "/\n"), bytes.rfind(inner + "/\n"));  // one entry
  EXPECT_NE(bytes.find(":" + std::to_string(b_header) + " "), std::string::npos);

  // Reading follows the entry into the normal archive.
  vexa *thin = vexa_open_for_read(outer.c_str(), kArchiveTarget);
  ASSERT_TRUE(vexa_recognize_format(thin, VEXA_FORMAT_ARCHIVE));
  vexa *m1 = vexa_next_archive_member(thin, nullptr);
  ASSERT_NE(m1, nullptr);
  vexa *m2 = vexa_next_archive_member(thin, m1);
  ASSERT_NE(m2, nullptr);
  EXPECT_STREQ(m2->file_name, kSecondName);
  ASSERT_NE(m2->container, nullptr);
  EXPECT_EQ(std::string(m2->container->file_name), inner);
  std::string got(kSecondObject.size(), '\0');
  ASSERT_EQ(vexa_file_seek(m2, 0, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_read(got.data(), static_cast<int64_t>(got.size()), m2), static_cast<int64_t>(got.size()));
  EXPECT_EQ(got, kSecondObject);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_next_archive_member(thin, m2), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_MORE_MEMBERS);
  EXPECT_TRUE(vexa_close_handle(thin));
}

}  // namespace
