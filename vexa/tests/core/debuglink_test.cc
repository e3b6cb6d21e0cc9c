// Separate debug files: the CRC-32, reading the link sections and the build-id note, the
// directory search, and the checks that keep the search to regular files named plainly.

#include <vexa/debuglink.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <ostrum/path.h>

#include <gtest/gtest.h>

#include "support/elf_builder.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

void put_le32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The contents of a .gnu_debuglink section for `name` and `crc`.
Bytes debuglink_contents(const std::string &name, uint32_t crc) {
  Bytes b = text_bytes(name);
  b.push_back(0);
  while (b.size() % 4 != 0)
    b.push_back(0);
  put_le32(b, crc);
  return b;
}

bool accept_section(vexa *, vexa_section *) { return true; }

Bytes *written_contents;
bool capture_write(vexa *, vexa_section *, const void *data, uint64_t offset, uint64_t count) {
  if (written_contents->size() < offset + count)
    written_contents->resize(offset + count);
  std::memcpy(written_contents->data() + offset, data, count);
  return true;
}

vexa_target make_target() {
  vexa_target t{};
  t.target_name = "test-le";
  t.data_get_u32 = vexa_get_le32;
  t.data_put_32 = vexa_put_le32;
  t.header_get_u32 = vexa_get_le32;
  t.header_put_32 = vexa_put_le32;
  t.on_new_section = accept_section;
  t.write_section_bytes = capture_write;
  return t;
}
const vexa_target kTarget = make_target();

// A temporary directory tree, removed at the end of each test.
class DebugFiles : public ::testing::Test {
protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vexa-debuglink-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    char *real = ostrum_real_path(dir.c_str());
    ASSERT_NE(real, nullptr);
    real_dir = real;
    std::free(real);
  }
  void TearDown() override {
    for (vexa *h : handles)
      _vexa_delete_handle(h);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  void write_file(const std::string &path, const Bytes &bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  void make_dirs(const std::string &path) {
    std::string cmd = "mkdir -p '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // An input handle named `name` inside the temporary directory, holding one section
  // with the given contents. The handle's file is `file_size` bytes long.
  vexa *input(const std::string &name, const char *section_name, const Bytes &contents,
              uint64_t file_size = 4096) {
    vexa *h = _vexa_new_handle();
    EXPECT_NE(h, nullptr);
    handles.push_back(h);
    h->target = &kTarget;
    h->format = VEXA_FORMAT_OBJECT;
    h->direction = VEXA_DIR_READ;
    h->cached_size = file_size;
    EXPECT_NE(vexa_assign_filename(h, (dir + "/" + name).c_str()), nullptr);
    if (section_name != nullptr) {
      vexa_section *s = vexa_add_new_section_flags(h, section_name, CONTENTS | MEMORY_CONTENTS);
      EXPECT_NE(s, nullptr);
      auto *copy = static_cast<uint8_t *>(vexa_pool_alloc(h, contents.size() + 1));
      std::memcpy(copy, contents.data(), contents.size());
      s->contents = copy;
      s->size = contents.size();
    }
    return h;
  }

  std::string find(vexa *h, const char *debug_dir = "/nonexistent-debug-dir") {
    char *path = vexa_find_debuglink_file(h, debug_dir);
    if (path == nullptr)
      return "";
    std::string s = path;
    std::free(path);
    return s;
  }

  std::string dir;
  std::string real_dir;
  std::vector<vexa *> handles;
};

TEST(Crc32, StandardCheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(vexa_crc32_update(0, reinterpret_cast<const uint8_t *>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(vexa_crc32_update(0, nullptr, 0), 0u);
  // Running over pieces gives the CRC of the whole.
  const auto *p = reinterpret_cast<const uint8_t *>(check.data());
  EXPECT_EQ(vexa_crc32_update(vexa_crc32_update(0, p, 4), p + 4, 5), 0xCBF43926u);
  const uint8_t a = 'a';
  EXPECT_EQ(vexa_crc32_update(0, &a, 1), 0xE8B7BE43u);
}

TEST_F(DebugFiles, ReadDebugLinkSizes) {
  uint32_t crc = 0;
  // Twelve bytes hold a five-character name and the CRC.
  vexa *ok = input("a", ".gnu_debuglink", debuglink_contents("a.dbg", 0x11223344));
  char *name = vexa_read_debuglink(ok, &crc);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "a.dbg");
  EXPECT_EQ(crc, 0x11223344u);
  std::free(name);

  // Eight bytes cannot: the CRC would lie at 8.
  Bytes eight = text_bytes("a.dbg");
  eight.resize(8, 0);
  EXPECT_EQ(vexa_read_debuglink(input("b", ".gnu_debuglink", eight), &crc), nullptr);

  // A name without its NUL inside the section.
  EXPECT_EQ(vexa_read_debuglink(input("c", ".gnu_debuglink", text_bytes("abcdefghijkl")), &crc), nullptr);

  // A section at least as large as its file is not believed.
  EXPECT_EQ(vexa_read_debuglink(input("d", ".gnu_debuglink", debuglink_contents("a.dbg", 1), 12), &crc), nullptr);
  EXPECT_EQ(vexa_read_debuglink(input("e", ".text", debuglink_contents("a.dbg", 1)), &crc), nullptr);
}

TEST_F(DebugFiles, ReadDebugAltLink) {
  Bytes contents = text_bytes("/usr/lib/debug/.dwz/common.debug");
  contents.push_back(0);
  for (uint8_t b : {0xde, 0xad, 0xbe, 0xef})
    contents.push_back(b);
  vexa *h = input("p", ".gnu_debugaltlink", contents);
  uint64_t length = 0;
  uint8_t *id = nullptr;
  char *name = vexa_read_debugaltlink(h, &length, &id);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "/usr/lib/debug/.dwz/common.debug");
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(id[0], 0xde);
  EXPECT_EQ(id[3], 0xef);
  std::free(name);
  std::free(id);

  // A name that fills the section leaves no room for an id.
  Bytes no_id = text_bytes("common.debug");
  no_id.push_back(0);
  EXPECT_EQ(vexa_read_debugaltlink(input("q", ".gnu_debugaltlink", no_id), &length, &id), nullptr);
}

Bytes build_id_note(const Bytes &id, uint32_t type = 3, const char *owner = "GNU") {
  Bytes b;
  put_le32(b, 4);
  put_le32(b, static_cast<uint32_t>(id.size()));
  put_le32(b, type);
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(owner[i]));
  b.insert(b.end(), id.begin(), id.end());
  return b;
}

TEST_F(DebugFiles, ReadBuildId) {
  Bytes id(20);
  for (size_t i = 0; i < id.size(); ++i)
    id[i] = static_cast<uint8_t>(0xa0 + i);
  vexa *h = input("p", ".note.gnu.build-id", build_id_note(id));
  const vexa_build_id *record = vexa_read_build_id(h);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->length, 20u);
  EXPECT_EQ(std::memcmp(record->data, id.data(), 20), 0);
  EXPECT_EQ(h->build_id_record, record);
  EXPECT_EQ(vexa_read_build_id(h), record);  // cached

  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_read_build_id(input("q", ".text", build_id_note(id))), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_DEBUG_SECTION);

  Bytes no_id = build_id_note(Bytes(0));
  no_id.resize(36, 0);
  Bytes overlong = build_id_note(id);
  overlong[4] = 21;  // a description that runs past the section
  const Bytes bad[] = {
      build_id_note(Bytes(16)),     // 32 bytes: below the 36 a note must have
      build_id_note(id, 1),         // wrong type
      build_id_note(id, 3, "GNX"),  // wrong owner
      no_id,                        // no id at all
      overlong,
  };
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    vexa_set_error(VEXA_E_NONE);
    EXPECT_EQ(vexa_read_build_id(input("bad" + std::to_string(i), ".note.gnu.build-id", bad[i])), nullptr) << i;
    EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION) << i;
  }
}

TEST_F(DebugFiles, SearchChecksTheCrcAndGoesOn) {
  const Bytes right = text_bytes("the debug information");
  const Bytes wrong = text_bytes("something else");
  const uint32_t crc = vexa_crc32_update(0, right.data(), right.size());
  vexa *h = input("prog", ".gnu_debuglink", debuglink_contents("prog.debug", crc));

  EXPECT_EQ(find(h), "");
  write_file(dir + "/prog.debug", wrong);
  EXPECT_EQ(find(h), "");
  make_dirs(dir + "/.debug");
  write_file(dir + "/.debug/prog.debug", right);
  EXPECT_EQ(find(h), dir + "/.debug/prog.debug");
}

TEST_F(DebugFiles, SearchInTheGlobalDebugDirectory) {
  const Bytes right = text_bytes("global");
  const uint32_t crc = vexa_crc32_update(0, right.data(), right.size());
  vexa *h = input("prog", ".gnu_debuglink", debuglink_contents("prog.debug", crc));
  // The global directory holds the file under the canonical directory of the input.
  const std::string global = dir + "/global/";
  make_dirs(global + real_dir);
  write_file(global + real_dir + "/prog.debug", right);
  EXPECT_EQ(find(h, global.c_str()), global + real_dir + "/prog.debug");
  const std::string no_slash = dir + "/global";
  EXPECT_EQ(find(h, no_slash.c_str()), no_slash + real_dir + "/prog.debug");
}

TEST_F(DebugFiles, LinkNamesFromTheFileAreBaseNamesOnly) {
  const Bytes right = text_bytes("payload");
  const uint32_t crc = vexa_crc32_update(0, right.data(), right.size());
  make_dirs(dir + "/sub");
  write_file(dir + "/sub/prog.debug", right);
  write_file(dir + "/secret", right);

  // Directory parts are dropped: sub/prog.debug is looked for beside the input as
  // prog.debug, not in sub/.
  vexa *inner = input("sub/prog", ".gnu_debuglink", debuglink_contents("../secret", crc));
  EXPECT_EQ(find(inner), "");
  vexa *h = input("prog", ".gnu_debuglink", debuglink_contents("sub/prog.debug", crc));
  EXPECT_EQ(find(h), "");
  write_file(dir + "/prog.debug", right);
  EXPECT_EQ(find(h), dir + "/prog.debug");

  // Absolute names lose their directories too.
  write_file(dir + "/sub/other.debug", right);
  vexa *abs = input("prog2", ".gnu_debuglink", debuglink_contents(dir + "/sub/other.debug", crc));
  EXPECT_EQ(find(abs), "");
  vexa *plain = input("prog3", ".gnu_debuglink", debuglink_contents("secret", crc));
  EXPECT_EQ(find(plain), dir + "/secret");
}

TEST_F(DebugFiles, OnlyRegularFilesAreRead) {
  const Bytes right = text_bytes("payload");
  const uint32_t crc = vexa_crc32_update(0, right.data(), right.size());
  vexa *h = input("prog", ".gnu_debuglink", debuglink_contents("prog.debug", crc));
  // A FIFO would block the search for ever; a device would be read for ever.
  ASSERT_EQ(mkfifo((dir + "/prog.debug").c_str(), 0600), 0);
  make_dirs(dir + "/.debug");
  ASSERT_EQ(symlink("/dev/zero", (dir + "/.debug/prog.debug").c_str()), 0);
  EXPECT_EQ(find(h), "");
  // A directory of that name is no file either.
  vexa *d = input("prog2", ".gnu_debuglink", debuglink_contents(".debug", crc));
  EXPECT_EQ(find(d), "");
  // A symbolic link to a regular file is fine.
  write_file(dir + "/real.debug", right);
  vexa *l = input("prog3", ".gnu_debuglink", debuglink_contents("link.debug", crc));
  ASSERT_EQ(symlink((dir + "/real.debug").c_str(), (dir + "/link.debug").c_str()), 0);
  EXPECT_EQ(find(l), dir + "/link.debug");
}

TEST_F(DebugFiles, AltLinkNeedsOnlyARegularFile) {
  Bytes contents = text_bytes("/somewhere/else/shared.debug");
  contents.push_back(0);
  contents.push_back(0x42);
  vexa *h = input("prog", ".gnu_debugaltlink", contents);
  char *path = vexa_find_debugaltlink_file(h, "/nonexistent-debug-dir");
  EXPECT_EQ(path, nullptr);
  make_dirs(dir + "/.debug");
  write_file(dir + "/.debug/shared.debug", text_bytes("any contents"));
  path = vexa_find_debugaltlink_file(h, "/nonexistent-debug-dir");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), dir + "/.debug/shared.debug");
  std::free(path);
}

TEST_F(DebugFiles, SearchErrors) {
  vexa *h = input("prog", ".gnu_debuglink", debuglink_contents("", 0));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(find(h), "");
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_DEBUG_SECTION);

  vexa *nameless = input("x", ".gnu_debuglink", debuglink_contents("x.debug", 0));
  nameless->file_name = nullptr;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(find(nameless), "");
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);

  // No build-id note: nothing to search for.
  vexa *plain = input("y", ".text", Bytes(4));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_find_build_id_debug_file(plain, nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_DEBUG_SECTION);
}

TEST_F(DebugFiles, AddAndFillDebugLink) {
  const Bytes debug = text_bytes("the separate debug file");
  write_file(dir + "/prog.dbg", debug);

  vexa *out = _vexa_new_handle();
  ASSERT_NE(out, nullptr);
  handles.push_back(out);
  out->target = &kTarget;
  out->format = VEXA_FORMAT_OBJECT;
  out->direction = VEXA_DIR_WRITE;

  const std::string path = dir + "/prog.dbg";
  vexa_section *s = vexa_add_debuglink_section(out, path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, ".gnu_debuglink");
  EXPECT_EQ(s->flags, CONTENTS | READONLY | DEBUGGING);
  EXPECT_EQ(s->size, 16u);  // "prog.dbg" and its NUL padded to 12, then the CRC
  EXPECT_EQ(s->align_log2, 2u);

  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_add_debuglink_section(out, path.c_str()), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);

  Bytes written;
  written_contents = &written;
  ASSERT_TRUE(vexa_fill_debuglink_section(out, s, path.c_str()));
  EXPECT_EQ(written, debuglink_contents("prog.dbg", vexa_crc32_update(0, debug.data(), debug.size())));

  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_fill_debuglink_section(out, s, (dir + "/missing").c_str()));
  EXPECT_EQ(vexa_last_error(), VEXA_E_SYSCALL);
  EXPECT_FALSE(vexa_fill_debuglink_section(out, nullptr, path.c_str()));
  EXPECT_EQ(vexa_add_debuglink_section(out, nullptr), nullptr);
}

// A RISC-V ELF object with a build-id note holding `id`, padded to the 36 bytes a note
// section must have.
Bytes elf_with_build_id(const Bytes &id) {
  elf_builder::builder b(true, false, EM_RISCV);
  elf_builder::section note;
  note.name = ".note.gnu.build-id";
  note.type = SHT_NOTE;
  note.flags = SHF_ALLOC;
  note.align = 4;
  note.data = elf_builder::note(false, "GNU", NT_GNU_BUILD_ID, id);
  note.data.resize(note.data.size() < 36 ? 36 : note.data.size(), 0);
  b.add(note);
  return b.build();
}

TEST_F(DebugFiles, BuildIdSearch) {
  // Candidates are opened with the default target rules; make the RISC-V vector the
  // default whatever the built-in list holds.
  const vexa_target *list[] = {&elf64_littleriscv_vec, nullptr};
  _vexa_install_target_list(list, &elf64_littleriscv_vec, nullptr, nullptr, nullptr);
  struct Restore {
    ~Restore() { _vexa_install_target_list(nullptr, nullptr, nullptr, nullptr, nullptr); }
  } restore;
  const Bytes id = {0xab, 0xcd, 0xef};
  write_file(dir + "/prog", elf_with_build_id(id));
  vexa *h = vexa_open_for_read((dir + "/prog").c_str(), nullptr);
  ASSERT_NE(h, nullptr) << vexa_error_text(vexa_last_error());
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  const vexa_build_id *record = vexa_read_build_id(h);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->length, 3u);

  const std::string global = dir + "/global";
  make_dirs(global + "/.build-id/ab");
  char *path = vexa_find_build_id_debug_file(h, global.c_str());
  EXPECT_EQ(path, nullptr);

  // A candidate whose id differs is not the one.
  write_file(global + "/.build-id/ab/cdef.debug", elf_with_build_id({0xab, 0xcd, 0xee}));
  path = vexa_find_build_id_debug_file(h, global.c_str());
  EXPECT_EQ(path, nullptr);

  ASSERT_EQ(::unlink((global + "/.build-id/ab/cdef.debug").c_str()), 0);
  write_file(global + "/.build-id/ab/cdef.debug", elf_with_build_id(id));
  path = vexa_find_build_id_debug_file(h, global.c_str());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), global + "/.build-id/ab/cdef.debug");
  std::free(path);
  // A directory that ends in '/' gets no second one.
  path = vexa_find_build_id_debug_file(h, (global + "/").c_str());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), global + "/.build-id/ab/cdef.debug");
  std::free(path);

  // The search hands back what it checked: the file it found opens as that file, and one
  // with another build ID put at its name since is refused as not found.
  vexa_debug_file_identity checked{};
  path = _vexa_find_build_id_debug_file_checked(h, global.c_str(), &checked);
  ASSERT_NE(path, nullptr);
  vexa *found = _vexa_open_checked_debug_file(path, &checked);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(vexa_close_handle(found));
  write_file(global + "/swapped", elf_with_build_id({0xab, 0xcd, 0xee, 0x01}));
  ASSERT_EQ(::rename((global + "/swapped").c_str(), path), 0);
  EXPECT_EQ(_vexa_open_checked_debug_file(path, &checked), nullptr);
  std::free(path);
  EXPECT_TRUE(vexa_close_handle(h));
}

}  // namespace
