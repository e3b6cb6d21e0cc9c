// Damaged dicts and archives: every byte flipped and every truncation goes
// through opening, every query and every dump part without a crash.
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "ctf_fixtures.h"

namespace {

// Builds a dict in memory with structs, unions, enums, arrays and functions, damages its image and
// feeds each damaged copy to the library. mutate_all makes the copies and hands them to one of the
// try_ functions, which open them and run exercise on whatever still opens. A refused image is an
// acceptable result; the tests look for crashes, not for particular answers. The dict behind the
// image comes back through keep_alive, and the caller has to close it.
std::vector<unsigned char> built_dict(ctf_file **keep_alive) {
  ctf_file *fp = ctf_new_dict(nullptr);
  ctf_encoding_info ie{1, 0, 32}, ce{3, 0, 8}, se{0, 1, 3};
  ctf_id_t i = ctf_define_integer(fp, CTF_DEFINE_ROOT, "int", &ie);
  ctf_id_t c = ctf_define_integer(fp, CTF_DEFINE_ROOT, "char", &ce);
  ctf_id_t s = ctf_define_struct(fp, CTF_DEFINE_ROOT, "s");
  ctf_id_t ps = ctf_define_pointer(fp, CTF_DEFINE_ROOT, s);
  ctf_define_member(fp, s, "next", ps);
  ctf_define_member(fp, s, "c", c);
  ctf_define_member_encoded(fp, s, "bits", i, 72, &se);
  ctf_id_t u = ctf_define_union(fp, CTF_DEFINE_ROOT, "u");
  ctf_define_member(fp, u, "a", i);
  ctf_id_t e = ctf_define_enum(fp, CTF_DEFINE_ROOT, "e");
  ctf_define_enumerator(fp, e, "A", 1);
  ctf_array_desc ad{c, i, 3};
  ctf_id_t arr = ctf_define_array(fp, CTF_DEFINE_HIDDEN, &ad);
  ctf_id_t args[] = {i, arr};
  ctf_function_desc fd{i, 2, CTF_FUNCTION_VARARGS};
  ctf_define_function(fp, CTF_DEFINE_HIDDEN, &fd, args);
  ctf_id_t td = ctf_define_typedef(fp, CTF_DEFINE_ROOT, "T", ps);
  ctf_define_const(fp, CTF_DEFINE_HIDDEN, td);
  ctf_define_forward(fp, CTF_DEFINE_ROOT, "fw", CTF_KIND_UNION);
  ctf_define_variable(fp, "v", s);
  size_t size;
  unsigned char *buf = ctf_write_to_memory(fp, &size, SIZE_MAX);
  std::vector<unsigned char> out(buf, buf + size);
  std::free(buf);
  *keep_alive = fp;
  return out;
}

int visit(const char *, ctf_id_t, uint32_t, int, void *) { return 0; }

// Results are ignored on purpose, since a damaged dict may answer anything. The dict stays open
// for the caller to close.
void exercise(ctf_file *fp) {
  for (ctf_dump_part part : {CTF_PART_HEADER, CTF_PART_LABELS, CTF_PART_OBJECTS, CTF_PART_FUNCTIONS,
                             CTF_PART_VARIABLES, CTF_PART_TYPES, CTF_PART_STRINGS}) {
    ctf_dump_state *st = nullptr;
    int guard = 0;
    while (char *item = ctf_dump_next(fp, &st, part, nullptr, nullptr)) {
      std::free(item);
      // Damage could make a dump run on without end, so the loop gives up after 100001 items. The
      // item is freed first, so leaving here leaks none.
      if (++guard > 100000) break;
    }
    // A state is still held when the guard has cut the dump short. It is passed once more with a
    // part number outside the list above, which also tries the path for unknown parts.
    if (st) ctf_dump_next(fp, &st, static_cast<ctf_dump_part>(99), nullptr, nullptr);
  }
  // The ids run from 0 to max_index + 1, so id 0 and one id past the end are queried too. With
  // max_index 6 that is 0 to 7.
  uint32_t limit = fp->max_index + 2;
  for (ctf_id_t t = 0; t < limit; ++t) {
    std::free(ctf_type_text(fp, t));
    ctf_size_of(fp, t);
    ctf_align_of(fp, t);
    ctf_visit_members(fp, t, visit, nullptr);
    ctf_encoding_info e;
    ctf_encoding_of(fp, t, &e);
    ctf_function_desc f;
    ctf_function_type_info_of(fp, t, &f);
    ctf_id_t args[4];
    ctf_function_type_args_of(fp, t, 4, args);
    ctf_enumerator_name_of(fp, t, 1);
    ctf_pointer_to(fp, t);
    ctf_types_compatible(fp, t, fp, 1);
  }
  for (const char *n : {"int", "struct s *", "T", "union fw", "const char *"}) ctf_find_by_name(fp, n);
  ctf_find_variable(fp, "v");
  ctf_for_each_label(fp, [](const char *, const ctf_label_desc *, void *) { return 0; }, nullptr);
  ctf_file *dst = ctf_new_dict(nullptr);
  // Copying follows references into a second dict. The cap of 64 keeps each run short when damage
  // has inflated the type count.
  for (ctf_id_t t = 1; t < limit && t < 64; ++t) ctf_copy_type(dst, fp, t);
  ctf_update(dst);
  ctf_file_close(dst);
}

void try_dict(const std::vector<unsigned char> &bytes) {
  int err = 0;
  ctf_file *fp = ctf_open_buffers(bytes.data(), bytes.size(), nullptr, 0, 0, nullptr, 0, &err);
  if (fp) {
    exercise(fp);
    ctf_file_close(fp);
  } else {
    // A refusal must come with a reason: null with err still 0 fails the test.
    EXPECT_NE(err, 0);
  }
}

// The same with the symbol table of the hand-built dicts, so that the data
// objects and function slots are read too.
void try_dict_with_symbols(const std::vector<unsigned char> &bytes) {
  // Built once and shared, as this function runs for each mutation. The 16 passed below is the
  // size of one entry: three words, two bytes and a 16-bit section index.
  static const std::vector<unsigned char> syms = ctf_fixture::symtab32();
  int err = 0;
  ctf_file *fp = ctf_open_buffers(bytes.data(), bytes.size(), syms.data(), syms.size(), 16,
                                  ctf_fixture::elf_strings.data(), ctf_fixture::elf_strings.size(), &err);
  if (fp) {
    exercise(fp);
    ctf_file_close(fp);
  }
}

void try_archive(const std::vector<unsigned char> &bytes) {
  ctf_section_ref sect{".ctf", bytes.data(), bytes.size(), 1};
  int err = 0;
  ctf_archive_handle *arc = ctf_internal_open(&sect, nullptr, nullptr, &err);
  if (!arc) return;
  ctf_arc_for_each_dict(arc, [](ctf_file *fp, const char *, void *) {
    exercise(fp);
    return 0;
  }, nullptr);
  ctf_arc_for_each_raw(arc, [](const char *, const void *, size_t, void *) { return 0; }, nullptr);
  // The test archive holds ".ctf" and "a"; "zz" is not among its names and takes the lookup that
  // finds nothing.
  for (const char *name : {".ctf", "a", "zz"}) ctf_file_close(ctf_arc_member_open(arc, name, &err));
  ctf_close_archive(arc);
}

// Calls run 4 * n times for n bytes: three flips per byte (all bits, the lowest, the highest) and
// one cut at each length from 0 to n - 1. Each flip starts from a fresh copy, so damage never adds
// up.
template <typename F>
void mutate_all(const std::vector<unsigned char> &base, F run) {
  for (size_t i = 0; i < base.size(); ++i)
    for (unsigned char x : {0xff, 0x01, 0x80}) {
      auto m = base;
      m[i] ^= x;
      run(m);
    }
  for (size_t len = 0; len < base.size(); ++len) run(std::vector<unsigned char>(base.begin(), base.begin() + len));
}

}  // namespace

TEST(CtfMutate, DictsSurviveDamage) {
  ctf_file *keep;
  auto native = built_dict(&keep);
  mutate_all(native, try_dict);
  // Compressed twin.
  std::vector<unsigned char> z(native.begin(), native.begin() + 52);
  // Byte 3 holds the flags, after two bytes of magic and one of version. The 52 header bytes stay
  // plain and the rest is compressed.
  z[3] |= CTF_F_COMPRESS;
  uLongf bound = compressBound(native.size() - 52);
  std::vector<unsigned char> body(bound);
  compress(body.data(), &bound, native.data() + 52, native.size() - 52);
  // compress has replaced bound with the real length, so the unused tail of body is left out.
  z.insert(z.end(), body.begin(), body.begin() + static_cast<long>(bound));
  mutate_all(z, try_dict);
  ctf_file_close(keep);
  // Hand-built dicts of both byte orders (with a symbol table) and of version 1.
  mutate_all(ctf_fixture::v4_dict(false), try_dict_with_symbols);
  mutate_all(ctf_fixture::v4_dict(true), try_dict_with_symbols);
  // Version 1 goes without symbols, because opening it with a symbol table is refused before its
  // types are read.
  mutate_all(ctf_fixture::v1_dict(), try_dict);
}

TEST(CtfMutate, ArchivesSurviveDamage) {
  ctf_file *a, *b;
  built_dict(&a);
  built_dict(&b);
  ctf_file *dicts[] = {a, b};
  const char *names[] = {".ctf", "a"};
  char path[] = "/tmp/ctf31-mut-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(ctf_arc_write_to_fd(fd, dicts, 2, names, 64), 0);
  // Seeking to the end gives the size but moves the file position; the read below names offset 0
  // itself and does not depend on it.
  std::vector<unsigned char> image(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  ASSERT_EQ(ctf_read_at(fd, image.data(), image.size(), 0), static_cast<int64_t>(image.size()));
  close(fd);
  unlink(path);
  mutate_all(image, try_archive);
  ctf_file_close(a);
  ctf_file_close(b);
}
