// Opening CTF from object files, descriptors and paths.
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ctf_fixtures.h"
#include "elf_fixture.h"
#include "libctf/ctf-vexa.h"
#include "vexa/vexa.h"

using namespace ctf_fixture;

namespace {

// Writes dicts, archives and ELF objects to temporary files and opens them by path or descriptor.
// An open yields an archive handle even for a single dict; its default member is then opened with
// a null name, queried and closed before the handle. The fixture class sets up the object file
// library once, before the first test. A temp_file owns its path and removes whatever lies there
// when it goes out of scope.
struct temp_file {
  std::string path;
  explicit temp_file(const std::vector<unsigned char> &bytes) {
    char name[] = "/tmp/ctf31-vexa-XXXXXX";
    int fd = mkstemp(name);
    // mkstemp has filled in the X characters by now, so the name is copied after the call.
    path = name;
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
  }
  ~temp_file() { unlink(path.c_str()); }
};

std::vector<unsigned char> object_with_ctf(bool big, bool with_ctf = true, bool with_symbols = true) {
  using namespace elf_fixture;
  ElfBuilder b(32);
  b.big_endian = big;
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(16, 0));
  // The dict is little-endian even in a big-endian object, so its byte order has to be found apart
  // from the object's.
  if (with_ctf) b.add_section(".ctf", SHT_PROGBITS, 0, v4_dict(false));
  if (with_symbols) {
    // The order matters: with the null symbol at 0, a to c get the indexes 1 to 5, and the dict's
    // data and function slots are matched in that order. Moving a symbol changes which type it
    // gets.
    b.add_symbol({"a", 0x100, 4, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(text)});
    b.add_symbol({"b", 0x104, 4, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(text)});
    b.add_symbol({"f", 0x108, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
    b.add_symbol({"u", 0, 0, STB_GLOBAL, STT_OBJECT, SHN_UNDEF});
    b.add_symbol({"c", 0x10c, 4, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(text)});
  }
  Bytes bytes = b.build();
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

class CtfVexa : public testing::Test {
 protected:
  // Runs once for the suite, ahead of its first test, so the tests can open object files right
  // away.
  static void SetUpTestSuite() { vexa_library_init(); }
};

// Writes at path a CTF archive of one dictionary that holds only "int".
int write_int_archive(const std::string &path) {
  // d keeps ownership; the array below just lends the pointer for the call.
  dict_ptr d(ctf_new_dict(nullptr));
  ctf_encoding_info e{1, 0, 32};
  ctf_define_integer(d.get(), CTF_DEFINE_ROOT, "int", &e);
  ctf_file *dicts[] = {d.get()};
  const char *names[] = {".ctf"};
  return ctf_arc_write(path.c_str(), dicts, 1, names, 4096);
}

// The archive opened is the one write_int_archive wrote; it is closed here.
void expect_int_archive(ctf_archive_handle *arc) {
  EXPECT_TRUE(ctf_archive_is_archive(arc));
  int err = 0;
  // A null name asks for the default member, which write_int_archive stored as ".ctf".
  ctf_file *fp = ctf_arc_member_open(arc, nullptr, &err);
  EXPECT_NE(fp, nullptr) << err;
  // The check above does not end the function, so a null dict is skipped here and the archive
  // still gets closed.
  if (fp != nullptr) {
    EXPECT_EQ(ctf_find_by_name(fp, "int"), 1u);
    ctf_file_close(fp);
  }
  ctf_close_archive(arc);
}

// A CTF archive opened by descriptor is read from that descriptor, never from its name again
// (which may lead to another file by now); a name that is not an ordinary file is refused
// before anything is read or waited on.
TEST_F(CtfVexa, ArchivesAreReadFromTheFileOpened) {
  temp_file archive({}), other({'j', 'u', 'n', 'k', 'j', 'u', 'n', 'k', '!'});
  ASSERT_EQ(write_int_archive(archive.path), 0);
  // Opened before the rename, so the descriptor keeps the archive while the path will lead to the
  // junk file. Reading by name would then find nine bytes of text.
  int fd = open(archive.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(other.path.c_str(), archive.path.c_str()), 0);
  int err = 0;
  ctf_archive_handle *arc = ctf_open_fd(fd, archive.path.c_str(), nullptr, &err);
  // Closed before the handle is used, so the handle must not need the caller's descriptor any
  // more.
  close(fd);
  ASSERT_NE(arc, nullptr) << err;
  expect_int_archive(arc);

  char dir_template[] = "/tmp/ctf-open-path.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string fifo = std::string(dir_template) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open here, so that an open that waits for a writer would not hang the test.
  int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // One of these never ends and the other has no data to give, so both must be turned down by file
  // type.
  for (const std::string &special : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(special);
    err = 0;
    EXPECT_EQ(ctf_open_path(special.c_str(), &err), nullptr);
    EXPECT_EQ(err, EINVAL);
  }
  close(held);
  unlink(fifo.c_str());
  rmdir(dir_template);
}

}  // namespace

TEST_F(CtfVexa, ObjectFileSymbolsInBothOrders) {
  // Both orders must give the same answers, though the symbols are stored swapped in one of them.
  for (bool big : {false, true}) {
    temp_file f(object_with_ctf(big));
    int err = 0;
    ctf_archive_handle *arc = ctf_open_path(f.path.c_str(), &err);
    ASSERT_NE(arc, nullptr) << err << " big " << big;
    ctf_file *fp = ctf_arc_member_open(arc, nullptr, &err);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(dump(fp, CTF_PART_FUNCTIONS), (std::vector<std::string>{"int f (0x3)  (int, ...)"})) << big;
    EXPECT_EQ(ctf_symbol_type_of(fp, 5), 1u);
    // Symbol 4 is u, which is undefined and has no type, while c after it still gets its own.
    EXPECT_EQ(ctf_symbol_type_of(fp, 4), CTF_ERR);
    ctf_file_close(fp);
    ctf_close_archive(arc);
  }
}

TEST_F(CtfVexa, WithoutSymbolsOrCtf) {
  temp_file nosyms(object_with_ctf(false, true, false));
  int err = 0;
  ctf_archive_handle *arc = ctf_open_path(nosyms.path.c_str(), &err);
  ASSERT_NE(arc, nullptr) << err;
  ctf_file *fp = ctf_arc_member_open(arc, nullptr, &err);
  ASSERT_NE(fp, nullptr);
  // The dict opens without symbols; only lookups by symbol fail, and the error names the missing
  // table.
  EXPECT_EQ(ctf_symbol_type_of(fp, 1), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fp), CTF_ERR_NO_SYMTAB);
  ctf_file_close(fp);
  ctf_close_archive(arc);
  temp_file noctf(object_with_ctf(false, false));
  EXPECT_EQ(ctf_open_path(noctf.path.c_str(), &err), nullptr);
  EXPECT_EQ(err, CTF_ERR_NO_CTF_DATA);
}

TEST_F(CtfVexa, RawDictsArchivesAndOtherFiles) {
  temp_file raw(v4_dict(false));
  int err = 0;
  ctf_archive_handle *arc = ctf_open_path(raw.path.c_str(), &err);
  ASSERT_NE(arc, nullptr) << err;
  // A lone dict is wrapped in the same kind of handle, and this call tells the two apart.
  EXPECT_FALSE(ctf_archive_is_archive(arc));
  ctf_close_archive(arc);
  // No bytes at all, and too few for either a dict or an ELF header.
  temp_file empty({}), tiny({1, 2, 3});
  EXPECT_EQ(ctf_open_path(empty.path.c_str(), &err), nullptr);
  EXPECT_EQ(err, CTF_ERR_NOT_CTF_OR_ELF);
  EXPECT_EQ(ctf_open_path(tiny.path.c_str(), &err), nullptr);
  EXPECT_EQ(err, CTF_ERR_NOT_CTF_OR_ELF);
  EXPECT_EQ(ctf_open_path("/nonexistent/ctf31", &err), nullptr);
  // A path that cannot be opened reports the system's code, not one of the library's.
  EXPECT_EQ(err, ENOENT);
  // An archive file.
  temp_file archive({});
  ASSERT_EQ(write_int_archive(archive.path), 0);
  arc = ctf_open_path(archive.path.c_str(), &err);
  ASSERT_NE(arc, nullptr) << err;
  expect_int_archive(arc);
}
