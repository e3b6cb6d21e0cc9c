// Dumping dicts, writing and reading archives, copying types and linking.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ctf-impl.h"

namespace {

// These tests compare dump output with exact text, write archives to temporary files and read them
// back, copy types between dicts, and link two inputs that disagree. Most start from int_dict(),
// whose single type has id 1, which is why a bare 1 is passed as a type id throughout. Dicts and
// archives opened over a byte buffer do not own it, so the buffer has to live longer than they do.
// Dicts opened from an archive are closed before the archive.
struct dict_deleter {
  void operator()(ctf_file *fp) const { ctf_file_close(fp); }
};
using dict_ptr = std::unique_ptr<ctf_file, dict_deleter>;

const ctf_encoding_info int_enc{1, 0, 32};

// Hands back a copy of the written bytes and frees the malloc buffer. The caller must keep the
// vector alive while a dict or section refers to it.
std::vector<unsigned char> serialise(ctf_file *fp, size_t threshold = SIZE_MAX) {
  size_t size = 0;
  unsigned char *buf = ctf_write_to_memory(fp, &size, threshold);
  EXPECT_NE(buf, nullptr);
  std::vector<unsigned char> out(buf, buf + size);
  std::free(buf);
  return out;
}

// Collects a whole part by calling ctf_dump_next until it returns null. The call keeps its
// position in the state pointer, which starts null and must be null again at the end. A null item
// can mean either the end or an error, so an empty result alone does not prove success;
// ctf_last_error tells them apart.
std::vector<std::string> dump(ctf_file *fp, ctf_dump_part part) {
  std::vector<std::string> out;
  ctf_dump_state *st = nullptr;
  while (char *item = ctf_dump_next(fp, &st, part, nullptr, nullptr)) {
    out.push_back(item);
    std::free(item);
  }
  EXPECT_EQ(st, nullptr);
  return out;
}

// The int is defined first and so has id 1; whatever a test adds next gets id 2.
dict_ptr int_dict() {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
  return fp;
}

}  // namespace

TEST(CtfDump, IntDictHeaderTypesAndStrings) {
  dict_ptr w = int_dict();
  auto bytes = serialise(w.get());
  int err = 0;
  // The dict is opened directly over the vector. Since bytes is declared earlier, it is destroyed
  // after the dict.
  dict_ptr fp(ctf_open_buffers(bytes.data(), bytes.size(), nullptr, 0, 0, nullptr, 0, &err));
  ASSERT_TRUE(fp);
  EXPECT_EQ(dump(fp.get(), CTF_PART_HEADER),
            (std::vector<std::string>{"Magic number: dff2\n", "Version: 4 (CTF_VERSION_3)\n",
                                      "Type section:\t0x0 -- 0xf (0x10 bytes)\n",
                                      "String section:\t0x10 -- 0x15 (0x6 bytes)\n"}));
  // One item describes one type: a heading line, then an indented line for the type as visited,
  // joined by a newline inside the same string.
  EXPECT_EQ(dump(fp.get(), CTF_PART_TYPES),
            (std::vector<std::string>{" 1: int (size 0x4)\n    [0x0] (ID 0x1) (kind 1) int  (aligned at 0x4, format 0x1, "
                                      "offset:bits 0x0:0x20)"}));
  // Strings are labelled by their offset in the table: the empty string sits at 0, so "int" begins
  // at 1.
  EXPECT_EQ(dump(fp.get(), CTF_PART_STRINGS), (std::vector<std::string>{"0: ", "1: int"}));
  EXPECT_TRUE(dump(fp.get(), CTF_PART_OBJECTS).empty());
  // Separates a dict without objects from a dump that failed, as both give an empty list.
  EXPECT_EQ(ctf_last_error(fp.get()), 0);
  EXPECT_TRUE(dump(fp.get(), CTF_PART_LABELS).empty());
  ctf_dump_state *st = nullptr;
  // 7 is not a valid part, so the call fails with its own error code and returns no item.
  EXPECT_EQ(ctf_dump_next(fp.get(), &st, static_cast<ctf_dump_part>(7), nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_DUMP_PART);
  // Starts a header dump and leaves it unfinished, so that the state is bound to that part. Asking
  // for another part with the same state is an error, which also resets the state to null and
  // leaves the caller nothing to release.
  char *first = ctf_dump_next(fp.get(), &st, CTF_PART_HEADER, nullptr, nullptr);
  std::free(first);
  EXPECT_EQ(ctf_dump_next(fp.get(), &st, CTF_PART_TYPES, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_DUMP_PART_CHANGED);
  EXPECT_EQ(st, nullptr);
}

TEST(CtfDump, DecorateSeesEveryLine) {
  dict_ptr fp = int_dict();
  ctf_dump_state *st = nullptr;
  // The callback runs once for each line of an item and not once per item, so both the heading and
  // the nested line gain four spaces. It returns newly allocated text, and the lines are joined
  // again with a newline.
  char *item = ctf_dump_next(fp.get(), &st, CTF_PART_TYPES,
                             [](int, char *line, void *) -> char * {
                               return ctf_text_printf("    %s", line);
                             },
                             nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item, "     1: int (size 0x4)\n        [0x0] (ID 0x1) (kind 1) int  (aligned at 0x4, format 0x1, "
                     "offset:bits 0x0:0x20)");
  std::free(item);
  // The dict has one type, so the second call ends the iteration; a dump that is run to its end
  // leaves no state behind.
  EXPECT_EQ(ctf_dump_next(fp.get(), &st, CTF_PART_TYPES, nullptr, nullptr), nullptr);
}

TEST(CtfDump, ReferenceChainsAndAnonymousMembers) {
  dict_ptr fp = int_dict();
  ctf_id_t p = ctf_define_pointer(fp.get(), CTF_DEFINE_ROOT, 1);
  ctf_id_t s = ctf_define_struct(fp.get(), CTF_DEFINE_HIDDEN, "s");
  // A null name makes the member anonymous, so its line in the dump shows the type without a
  // member name.
  ctf_define_member(fp.get(), s, nullptr, 1);
  auto types = dump(fp.get(), CTF_PART_TYPES);
  ASSERT_EQ(types.size(), 3u);
  // Only the heading is compared. It follows the reference from the pointer to the int, with an
  // arrow between the two.
  EXPECT_EQ(types[1].substr(0, types[1].find('\n')), " 2: int * (size 0x4) -> 1: int (size 0x4)");
  // The braces mark a type that is hidden, and the member is indented one level deeper than the
  // struct that holds it.
  EXPECT_EQ(types[2], " {3: struct s (size 0x4)}\n    [0x0] (ID 0x3) (kind 6) struct s  (aligned at 0x4)\n"
                      "        [0x0] (ID 0x1) (kind 1) int  (aligned at 0x4, format 0x1, offset:bits 0x0:0x20)");
  (void)p;
}

// Reads the file byte by byte in binary mode. A file that cannot be opened gives an empty string,
// which fails a comparison with the expected content.
std::string file_text(const std::string &path) {
  std::string out;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    int ch;
    while ((ch = fgetc(f)) != EOF) out += static_cast<char>(ch);
    fclose(f);
  }
  return out;
}

// An archive written over a name is a fresh file of the running user at that name: a
// link there is replaced (the file it names stays as it was), an old file's mode is not
// carried over, and no temporary is left beside it.
TEST(CtfArchive, WriteReplacesTheNameWithAFreshFile) {
  // A fixed mask makes the mode of a new file predictable: 0666 without 022 is the 0644 checked
  // below. The mask belongs to the whole process, so the old one is put back at the end.
  const mode_t old_mask = umask(022);
  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link);
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char dir_template[] = "/tmp/ctf-arc-write.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, out = dir + "/out", victim = dir + "/victim";
    if (FILE *f = fopen(victim.c_str(), "w")) {
      fputs("keep", f);
      fclose(f);
    }
    // Without a link this file becomes the old one at the output name, and its 0777 must not show
    // up on the archive. With a link it stays outside as the target, with content that must
    // survive.
    chmod(victim.c_str(), through_link ? 0600 : 0777);
    if (through_link)
      ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0);
    else
      ASSERT_EQ(rename(victim.c_str(), out.c_str()), 0);
    dict_ptr d = int_dict();
    ctf_file *dicts[] = {d.get()};
    const char *names[] = {".ctf"};
    ASSERT_EQ(ctf_arc_write(out.c_str(), dicts, 1, names, 4096), 0);
    struct stat st;
    // lstat is needed because stat would follow a link left at the name and report a regular file
    // even if nothing had been replaced.
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());
    int err = 0;
    unsigned char *raw = ctf_arc_open(out.c_str(), &err);
    EXPECT_NE(raw, nullptr) << err;
    ctf_arc_free_raw(raw);
    std::vector<std::string> left;
    if (DIR *folder = opendir(dir.c_str())) {
      while (dirent *e = readdir(folder))
        if (e->d_name[0] != '.') left.push_back(e->d_name);
      closedir(folder);
    }
    // readdir returns entries in no particular order, so they are sorted before the comparison.
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        through_link ? std::vector<std::string>{"out", "victim"} : std::vector<std::string>{"out"};
    EXPECT_EQ(left, expected);
    if (through_link) {
      EXPECT_EQ(file_text(victim), "keep");
    }
    // Both names are removed whichever case ran; unlink simply fails for the one that is absent.
    // rmdir needs the directory to be empty.
    unlink(out.c_str());
    unlink(victim.c_str());
    rmdir(dir.c_str());
  }
  umask(old_mask);
}

// Another user's link to the null device at the name (in that user's folder) is replaced by
// the archive, and the device stays; the running user's own link to it is written into and stays a link.
TEST(CtfArchive, WriteReplacesAnotherUsersLinkToADevice) {
  // Giving a file to another user takes privileges that an ordinary account lacks, so the test is
  // skipped without them.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
  for (bool others : {true, false}) {
    SCOPED_TRACE(others ? "another user's link" : "the user's own link");
    char dir_template[] = "/tmp/ctf-arc-write.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, out = dir + "/out";
    // The ownership change below uses lchown, which acts on the link itself. A plain chown would
    // follow it and change the owner of /dev/null.
    ASSERT_EQ(symlink("/dev/null", out.c_str()), 0);
    // In that user's own folder too.
    if (others) ASSERT_EQ(lchown(out.c_str(), 65534, 65534), 0);
    if (others) ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    dict_ptr d = int_dict();
    ctf_file *dicts[] = {d.get()};
    const char *names[] = {".ctf"};
    EXPECT_EQ(ctf_arc_write(out.c_str(), dicts, 1, names, 4096), 0);
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    // The two checks are opposites: for another user's link the name must now be a regular file,
    // and for the user's own link it must still be a link.
    EXPECT_EQ(S_ISREG(st.st_mode), others);
    EXPECT_EQ(S_ISLNK(st.st_mode), !others);
    // Checks the device by its own path, since replacing or truncating the wrong thing would
    // damage it for the whole system.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    unlink(out.c_str());
    rmdir(dir.c_str());
  }
}

// Only an ordinary file is read as an archive: a device is never read without end, a
// FIFO never waited on.
TEST(CtfArchive, OpenRefusesWhatIsNotAnOrdinaryFile) {
  char dir_template[] = "/tmp/ctf-arc-open.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template, fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open here, so that an open that waits for a writer would not hang the test.
  int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A directory has its own error code, while the device and the FIFO share EINVAL.
  const struct {
    std::string path;
    int error;
  } rows[] = {{"/dev/zero", EINVAL}, {fifo, EINVAL}, {dir, EISDIR}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.path);
    // Reset for each row, so that a code left by the previous one cannot satisfy the check.
    int err = 0;
    EXPECT_EQ(ctf_arc_open(r.path.c_str(), &err), nullptr);
    EXPECT_EQ(err, r.error);
  }
  close(held);
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST(CtfArchive, WriteSortsMembersAndReadsBack) {
  dict_ptr b = int_dict(), c = int_dict(), a = int_dict();
  // The extra type makes this dict distinguishable from the other two, which is how the checks
  // below see that each name kept its own dict through the sort.
  ctf_define_integer(a.get(), CTF_DEFINE_ROOT, "long", &int_enc);
  ctf_file *dicts[] = {b.get(), c.get(), a.get()};
  const char *names[] = {"b", ".ctf", "a"};
  char path[] = "/tmp/ctf31-arc-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ctf_arc_write_to_fd(fd, dicts, 3, names, 0), 0);
  close(fd);
  int err = 0;
  unsigned char *raw = ctf_arc_open(path, &err);
  ASSERT_NE(raw, nullptr) << err;
  std::vector<unsigned char> file;
  {
    FILE *f = fopen(path, "rb");
    int ch;
    while ((ch = fgetc(f)) != EOF) file.push_back(static_cast<unsigned char>(ch));
    fclose(f);
  }
  // Compared as bytes, so the byte order in the file is checked along with the value.
  const unsigned char magic[] = {0xeb, 0x3e, 0x62, 0xd7, 0xa4, 0xf2, 0x47, 0x8b};
  EXPECT_EQ(std::memcmp(file.data(), magic, 8), 0);
  // The last of the header's 8-byte words, at byte 32, so the header ends at 40. Three members at
  // 16 bytes of index each take 48 more, and the dicts start at 88. It is read with memcpy, which
  // makes no demand on alignment.
  uint64_t dicts_off;
  std::memcpy(&dicts_off, &file[32], 8);
  EXPECT_EQ(dicts_off, 88u);
  // From here on the raw archive is reached through the handle, and closing the handle is the only
  // release this test makes.
  ctf_archive_handle *arc = ctf_arc_new_handle(1, raw, nullptr, nullptr, nullptr, &err);
  ASSERT_NE(arc, nullptr);
  std::vector<std::string> seen;
  ctf_arc_for_each_raw(arc, [](const char *name, const void *data, size_t len, void *arg) {
    auto *v = static_cast<std::vector<std::string> *>(arg);
    v->push_back(name);
    // Each length word is 8 more than the dict and sits at a multiple of 8.
    auto *p = static_cast<const unsigned char *>(data) - 8;
    uint64_t l;
    std::memcpy(&l, p, 8);
    EXPECT_EQ(l, len + 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    return 0;
  }, &seen);
  // Members come back in byte order of their names, where '.' precedes the letters, and not in the
  // order b, .ctf, a in which they were passed.
  EXPECT_EQ(seen, (std::vector<std::string>{".ctf", "a", "b"}));
  seen.clear();
  // Appends the highest type index to each name. "a:2" shows that the dict with the extra type
  // moved together with its name.
  ctf_arc_for_each_dict(arc, [](ctf_file *fp, const char *name, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::string(name) + ":" + std::to_string(fp->max_index));
    return 0;
  }, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{".ctf:1", "a:2", "b:1"}));
  ctf_file *m = ctf_arc_member_open(arc, "x", &err);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(err, CTF_ERR_ARCHIVE_NAME);
  m = ctf_arc_member_open(arc, "a", &err);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ctf_find_by_name(m, "long"), 2u);
  // The member is closed before the archive it was opened from.
  ctf_file_close(m);
  ctf_close_archive(arc);
  unlink(path);
}

// A section that holds a bare dict opens through the same handle type as an archive. A null name
// opens the dict, while a name it does not have fails as it would in a real archive.
TEST(CtfArchive, SingleDictHandle) {
  dict_ptr w = int_dict();
  auto bytes = serialise(w.get());
  ctf_section_ref sect{".ctf", bytes.data(), bytes.size(), 1};
  int err = 0;
  ctf_archive_handle *arc = ctf_internal_open(&sect, nullptr, nullptr, &err);
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(ctf_arc_member_open(arc, "x", &err), nullptr);
  EXPECT_EQ(err, CTF_ERR_ARCHIVE_NAME);
  ctf_file *fp = ctf_arc_member_open(arc, nullptr, &err);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(ctf_archive_of(fp), arc);
  ctf_file_close(fp);
  // There are no raw members to walk in a single dict. The error is the negative return value
  // itself, not a code left in err.
  EXPECT_EQ(ctf_arc_for_each_raw(arc, [](const char *, const void *, size_t, void *) { return 0; }, nullptr), -EINVAL);
  ctf_close_archive(arc);
  // Three bytes are too few even for the magic, version and flags that start a dict, so the data
  // is rejected as not being CTF.
  unsigned char three[] = {1, 2, 3};
  ctf_section_ref tiny{".ctf", three, 3, 1};
  EXPECT_EQ(ctf_internal_open(&tiny, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, CTF_ERR_NOT_CTF);
}

TEST(CtfCopy, SelfReferenceAndConflicts) {
  dict_ptr src = int_dict();
  ctf_id_t s = ctf_define_struct(src.get(), CTF_DEFINE_ROOT, "node");
  // The pointer is made before the struct has members, so that "next" can refer back to the
  // struct. This cycle is the point of the test: a copy that did not remember the types already
  // under way would never end.
  ctf_id_t ps = ctf_define_pointer(src.get(), CTF_DEFINE_HIDDEN, s);
  ctf_define_member(src.get(), s, "next", ps);
  ctf_define_member(src.get(), s, "v", 1);
  ctf_id_t args[] = {1};
  ctf_function_desc fd{1, 1, CTF_FUNCTION_VARARGS};
  ctf_id_t fn = ctf_define_function(src.get(), CTF_DEFINE_HIDDEN, &fd, args);
  dict_ptr dst(ctf_new_dict(nullptr));
  ctf_id_t d = ctf_copy_type(dst.get(), src.get(), s);
  ASSERT_NE(d, CTF_ERR) << ctf_error_text(ctf_last_error(dst.get()));
  // The struct, the pointer and the int, each copied once. Copying the struct again must return
  // the same id and add nothing.
  EXPECT_EQ(dst->max_index, 3u);
  EXPECT_EQ(ctf_copy_type(dst.get(), src.get(), s), d);
  // Ids differ between the two dicts, so the copy has to be queried by the id returned here and
  // not by the source id.
  ctf_id_t dfn = ctf_copy_type(dst.get(), src.get(), fn);
  ctf_function_desc out;
  ASSERT_EQ(ctf_function_type_info_of(dst.get(), dfn, &out), 0);
  EXPECT_EQ(out.fd_argc, 1u);
  EXPECT_EQ(out.fd_flags, CTF_FUNCTION_VARARGS);
  // A root struct of the same name and another size conflicts.
  dict_ptr other = int_dict();
  // Three 4-byte ints make this "node" 12 bytes.
  ctf_id_t s8 = ctf_define_struct(other.get(), CTF_DEFINE_ROOT, "node");
  ctf_define_member(other.get(), s8, "a", 1);
  ctf_define_member(other.get(), s8, "b", 1);
  ctf_define_member(other.get(), s8, "c", 1);
  EXPECT_EQ(ctf_copy_type(dst.get(), other.get(), s8), CTF_ERR);
  EXPECT_EQ(ctf_last_error(dst.get()), CTF_ERR_CONFLICT);
  // A typedef of another target under the same name conflicts too.
  ctf_define_typedef(src.get(), CTF_DEFINE_ROOT, "t", 1);
  ctf_id_t t2 = ctf_define_typedef(other.get(), CTF_DEFINE_ROOT, "t", s8);
  // Id 5 is the typedef just added to the source, after the int, the struct, the pointer and the
  // function.
  ASSERT_NE(ctf_copy_type(dst.get(), src.get(), 5), CTF_ERR);
  EXPECT_EQ(ctf_copy_type(dst.get(), other.get(), t2), CTF_ERR);
  EXPECT_EQ(ctf_last_error(dst.get()), CTF_ERR_CONFLICT);
}

TEST(CtfLink, ConflictsGoToPerUnitDicts) {
  // The inputs differ only in the size of struct "s"; the int and the variable are the same in
  // both, so the struct is the only thing that can conflict.
  auto make_input = [](uint64_t size) {
    dict_ptr fp = int_dict();
    ctf_id_t s = ctf_define_struct_sized(fp.get(), CTF_DEFINE_ROOT, "s", size);
    ctf_define_member_at(fp.get(), s, "a", 1, 0);
    ctf_define_variable(fp.get(), "v", 1);
    return serialise(fp.get());
  };
  // Both vectors are declared before the output dict, so the bytes behind the input sections
  // outlive the link.
  auto in1 = make_input(4), in2 = make_input(8);
  dict_ptr out(ctf_new_dict(nullptr));
  int err = 0;
  ctf_section_ref s1{".ctf", in1.data(), in1.size(), 1}, s2{".ctf", in2.data(), in2.size(), 1};
  ASSERT_EQ(ctf_link_add_input(out.get(), ctf_internal_open(&s1, nullptr, nullptr, &err), "in1.o"), 0);
  ASSERT_EQ(ctf_link_add_input(out.get(), ctf_internal_open(&s2, nullptr, nullptr, &err), "in2.o"), 0);
  ASSERT_EQ(ctf_link_run(out.get(), 0), 0) << ctf_error_text(ctf_last_error(out.get()));
  // Once the link has run the set of inputs is closed. The call fails for that reason, with its
  // own error code, before the null handle matters.
  EXPECT_EQ(ctf_link_add_input(out.get(), nullptr, "late"), -1);
  EXPECT_EQ(ctf_last_error(out.get()), CTF_ERR_LINK_ADD_TOO_LATE);
  size_t size = 0;
  // The output holds more than one dict, so it is written as an archive: ".ctf" has the shared
  // types, and a dict named after an input has what conflicted there.
  unsigned char *buf = ctf_link_write_output(out.get(), &size, 4096);
  ASSERT_NE(buf, nullptr);
  ctf_section_ref sect{".ctf", buf, size, 1};
  ctf_archive_handle *arc = ctf_internal_open(&sect, nullptr, nullptr, &err);
  ASSERT_NE(arc, nullptr);
  ctf_file *main_dict = ctf_arc_member_open(arc, ".ctf", &err);
  ctf_file *unit = ctf_arc_member_open(arc, "in2.o", &err);
  ASSERT_NE(main_dict, nullptr);
  ASSERT_NE(unit, nullptr);
  // The unit dict refers to the int in the shared dict, so its parent has to be attached before
  // its types can be dumped.
  ASSERT_EQ(ctf_attach_parent(unit, main_dict), 0);
  // The int and the struct from the first input. The second struct of that name is not here but in
  // the unit dict.
  EXPECT_EQ(dump(main_dict, CTF_PART_TYPES).size(), 2u);
  // Both inputs define "v" with the same type, and it is kept once.
  EXPECT_EQ(dump(main_dict, CTF_PART_VARIABLES), (std::vector<std::string>{"v ->  1: int (size 0x4)"}));
  auto unit_types = dump(unit, CTF_PART_TYPES);
  ASSERT_EQ(unit_types.size(), 1u);
  // The id is printed in hexadecimal. The top bit marks a type of a child dict, and the remaining
  // bits give its index, 1.
  EXPECT_EQ(unit_types[0].substr(0, unit_types[0].find('\n')), " 80000001: struct s (size 0x8)");
  auto header = dump(unit, CTF_PART_HEADER);
  EXPECT_NE(std::find(header.begin(), header.end(), "Parent name: .ctf\n"), header.end());
  EXPECT_NE(std::find(header.begin(), header.end(), "Compilation unit name: in2.o\n"), header.end());
  // Released from the inside out: the child before its parent, both before the archive, and the
  // buffer last because the archive was opened over it.
  ctf_file_close(unit);
  ctf_file_close(main_dict);
  ctf_close_archive(arc);
  std::free(buf);
}
