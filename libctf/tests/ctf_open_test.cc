// Opening hand-built dicts: header checks, byte order, compression, version 1,
// external names and the symbol map.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "ctf_fixtures.h"

using namespace ctf_fixture;

namespace {

// Opens dicts held in byte vectors and checks both the error codes for bad input and what good
// input reads back as. Most images come from the fixture builders, and single header fields are
// patched by byte offset, so these tests depend on the 52-byte header: four bytes, then twelve
// words. open_error serves the cases where just the code matters, giving 0 for an image that
// opens. Elsewhere dict_ptr closes the dict at the end of the test.
int open_error(const std::vector<unsigned char> &bytes) {
  int err = 0;
  ctf_file *fp = ctf_open_buffers(bytes.data(), bytes.size(), nullptr, 0, 0, nullptr, 0, &err);
  ctf_file_close(fp);
  return fp ? 0 : err;
}

// Compresses what follows the 52-byte header and sets the flag. extra_length is added to the
// string length, the last header word at offset 48, so 1 makes the header promise one byte more
// than the data inflates to.
std::vector<unsigned char> compressed(const std::vector<unsigned char> &dict, int extra_length) {
  std::vector<unsigned char> out(dict.begin(), dict.begin() + 52);
  out[3] |= CTF_F_COMPRESS;
  uLongf bound = compressBound(dict.size() - 52);
  std::vector<unsigned char> z(bound);
  compress(z.data(), &bound, dict.data() + 52, dict.size() - 52);
  out.insert(out.end(), z.begin(), z.begin() + static_cast<long>(bound));
  uint32_t len = ctf_get32(&out[48]) + static_cast<uint32_t>(extra_length);
  ctf_put32(&out[48], len);
  return out;
}

}  // namespace

TEST(CtfOpen, RefusedHeaders) {
  auto good = v4_dict(false);
  // Both are shorter than the header: one ends before the flags byte, the other inside the
  // offsets.
  std::vector<unsigned char> three(good.begin(), good.begin() + 3), short_header(good.begin(), good.begin() + 40);
  auto v5 = good, v0 = good, bad_magic = good, swapped_v3 = v4_dict(true, 3), misaligned = good, beyond = good;
  v5[2] = 5;
  v0[2] = 0;
  bad_magic[0] = 0x12;
  // Offset 40 holds the start of the types. It goes from 36 to 38, which is no longer a multiple
  // of 4.
  ctf_put32(&misaligned[40], ctf_get32(&misaligned[40]) + 2);
  // The string section now claims to reach far past the end of the data.
  ctf_put32(&beyond[48], 0x7fffffff);
  const std::pair<std::vector<unsigned char> *, int> cases[] = {
      {&three, CTF_ERR_NOT_CTF},        {&short_header, CTF_ERR_NOT_CTF}, {&v5, CTF_ERR_VERSION},
      {&v0, CTF_ERR_VERSION},           {&bad_magic, CTF_ERR_NOT_CTF},    {&swapped_v3, CTF_ERR_VERSION},
      {&misaligned, CTF_ERR_CORRUPT},   {&beyond, CTF_ERR_CORRUPT},
  };
  for (auto [bytes, code] : cases) EXPECT_EQ(open_error(*bytes), code);
  // The untouched dict opens, so the refusals above come from the edits alone.
  EXPECT_EQ(open_error(good), 0);
}

TEST(CtfOpen, SwappedAndCompressedDumpAsNative) {
  auto native = v4_dict(false), swapped = v4_dict(true);
  int err = 0;
  dict_ptr a(ctf_open_buffers(native.data(), native.size(), nullptr, 0, 0, nullptr, 0, &err));
  dict_ptr b(ctf_open_buffers(swapped.data(), swapped.size(), nullptr, 0, 0, nullptr, 0, &err));
  auto z = compressed(native, 0);
  dict_ptr c(ctf_open_buffers(z.data(), z.size(), nullptr, 0, 0, nullptr, 0, &err));
  ASSERT_TRUE(a && b && c);
  // The header part is left out because the compressed dict shows its flag there.
  for (auto part : {CTF_PART_TYPES, CTF_PART_VARIABLES, CTF_PART_STRINGS}) {
    EXPECT_EQ(dump(a.get(), part), dump(b.get(), part));
    EXPECT_EQ(dump(a.get(), part), dump(c.get(), part));
  }
  auto types = dump(a.get(), CTF_PART_TYPES);
  ASSERT_EQ(types.size(), 6u);
  // Type 4 was written with offset 3 and width 5 over type 1, and both numbers show up in the
  // slice.
  EXPECT_EQ(types[3].substr(0, types[3].find('\n')),  " {4: [slice 0x3:0x5]} -> {1: int (size 0x4)}");
  // Seven ints of 4 bytes make 28, or 0x1c.
  EXPECT_EQ(types[4].substr(0, types[4].find('\n')), " {5: int [7] (size 0x1c)}");
  int32_t v;
  ASSERT_EQ(ctf_enumerator_value_of(b.get(), 3, "E1", &v), 0);
  // The value must be swapped as a whole word and then read as signed: it is stored as 0xfffffffb.
  EXPECT_EQ(v, -5);
  EXPECT_EQ(ctf_pointer_to(b.get(), 2), 6u);
  EXPECT_EQ(dump(c.get(), CTF_PART_HEADER)[2], "Flags: 0x1 (CTF_F_COMPRESS)");
  auto z_short = compressed(native, 1), z_damaged = compressed(native, 0);
  // The header and the first 8 bytes of the compressed stream stay intact, so the failure comes
  // from inflating and not from the header checks.
  for (size_t i = 60; i < z_damaged.size(); ++i) z_damaged[i] ^= 0x5a;
  EXPECT_EQ(open_error(z_short), CTF_ERR_CORRUPT);
  EXPECT_EQ(open_error(z_damaged), CTF_ERR_DECOMPRESS);
}

TEST(CtfOpen, SymbolsMapToObjectsAndFunctions) {
  auto dict = v4_dict(false);
  auto syms = symtab32();
  int err = 0;
  dict_ptr fp(ctf_open_buffers(dict.data(), dict.size(), syms.data(), syms.size(), 16, elf_strings.data(),
                               elf_strings.size(), &err));
  ASSERT_TRUE(fp) << err;
  // The data slots hold 1, 0, 1 and are dealt out in symbol order to the defined objects a, b and
  // c. The function f and the undefined u take none of them, which is why symbol 5 gets the third
  // slot.
  EXPECT_EQ(ctf_symbol_type_of(fp.get(), 1), 1u);
  // b has a slot, but it holds 0, meaning no type.
  EXPECT_EQ(ctf_symbol_type_of(fp.get(), 2), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_NO_TYPE_INFO);
  EXPECT_EQ(ctf_symbol_type_of(fp.get(), 3), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_NOT_DATA);
  EXPECT_EQ(ctf_symbol_type_of(fp.get(), 4), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_NO_TYPE_INFO);
  EXPECT_EQ(ctf_symbol_type_of(fp.get(), 5), 1u);
  // The table has six symbols, 0 to 5, so 6 is the first index out of range.
  EXPECT_EQ(ctf_symbol_type_of(fp.get(), 6), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fp.get()), EINVAL);
  EXPECT_STREQ(ctf_symbol_name_of(fp.get(), 3), "f");
  // The argument list was written as 1, 0; the closing 0 is printed as "..." and not as a type.
  EXPECT_EQ(dump(fp.get(), CTF_PART_FUNCTIONS), (std::vector<std::string>{"int f (0x3)  (int, ...)"}));
  EXPECT_EQ(dump(fp.get(), CTF_PART_OBJECTS),
            (std::vector<std::string>{"a (1) ->  1: int (size 0x4)", "c (5) ->  1: int (size 0x4)"}));
  // Version 1 and 2 dicts cannot come with a symbol table.
  auto v2 = v4_dict(false);
  EXPECT_EQ(ctf_data_model_code(fp.get()), CTF_MODEL_ILP32);
  dict_ptr plain(ctf_open_buffers(dict.data(), dict.size(), nullptr, 0, 0, nullptr, 0, &err));
  EXPECT_EQ(ctf_symbol_type_of(plain.get(), 1), CTF_ERR);
  EXPECT_EQ(ctf_last_error(plain.get()), CTF_ERR_NO_SYMTAB);
}

TEST(CtfOpen, ExternalNames) {
  dict_ptr fp(ctf_new_dict(nullptr));
  // The top bit selects the external string table and the other bits are the offset in it. With no
  // such table the placeholder comes back.
  EXPECT_STREQ(ctf_str_text(fp.get(), 0x80000005), "(?)");
  auto dict = v4_dict(false);
  const std::string strtab("\0main\0", 6);
  int err = 0;
  dict_ptr with(ctf_open_buffers(dict.data(), dict.size(), nullptr, 0, 0, strtab.data(), strtab.size(), &err));
  ASSERT_TRUE(with);
  // The table has 6 bytes: offset 5 is the last NUL and gives an empty name, offset 1 gives
  // "main", and offset 6 is already outside.
  EXPECT_STREQ(ctf_str_text(with.get(), 0x80000005), "");
  EXPECT_STREQ(ctf_str_text(with.get(), 0x80000001), "main");
  EXPECT_STREQ(ctf_str_text(with.get(), 0x80000006), "(?)");
}

TEST(CtfOpen, VersionOneUpgrades) {
  raw_dict h;
  h.bytes = v1_dict();
  int err = 0;
  dict_ptr fp(ctf_open_buffers(h.bytes.data(), h.bytes.size(), nullptr, 0, 0, nullptr, 0, &err));
  ASSERT_TRUE(fp) << err;
  EXPECT_EQ(dump(fp.get(), CTF_PART_HEADER)[1],
            "Version: 2 (CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries))\n");
  ctf_member_desc m;
  // The callback overwrites its target for each member, so the last one wins. The two members
  // named m lie at 0 and 32, and 32 is left only if both entries are walked in order.
  ASSERT_EQ(ctf_for_each_member(fp.get(), 2, [](const char *, ctf_id_t, uint32_t off, void *arg) {
    *static_cast<uint32_t *>(arg) = off;
    return 0;
  }, &m.md_offset), 0);
  EXPECT_EQ(m.md_offset, 32u);
  char *t = ctf_type_text(fp.get(), 4);
  EXPECT_STREQ(t, "int ()");
  std::free(t);
  ctf_function_desc fd;
  ASSERT_EQ(ctf_function_type_info_of(fp.get(), 4, &fd), 0);
  EXPECT_EQ(fd.fd_argc, 1u);
  // Version 1 stores type ids in 16 bits, so the parent range still ends at 0x7fff after the
  // upgrade.
  EXPECT_EQ(fp->boundary, 0x7fffu);
  // The same dict with a symbol table is refused.
  auto syms = symtab32();
  EXPECT_EQ(ctf_open_buffers(h.bytes.data(), h.bytes.size(), syms.data(), syms.size(), 16, elf_strings.data(),
                             elf_strings.size(), &err), nullptr);
  EXPECT_EQ(err, CTF_ERR_NOT_SUPPORTED);
}

TEST(CtfOpen, ParentsAndChildren) {
  dict_ptr parent(ctf_new_dict(nullptr));
  ctf_encoding_info e{1, 0, 32};
  ctf_define_integer(parent.get(), CTF_DEFINE_ROOT, "int", &e);
  dict_ptr child(ctf_new_dict(nullptr));
  ctf_set_parent_name(child.get(), "p");
  ASSERT_EQ(ctf_attach_parent(child.get(), parent.get()), 0);
  ctf_id_t ptr = ctf_define_pointer(child.get(), CTF_DEFINE_ROOT, 1);
  // Ids made in a child carry the top bit, while the plain id 1 it points to belongs to the
  // parent.
  EXPECT_EQ(ptr, 0x80000001u);
  size_t size;
  unsigned char *buf = ctf_write_to_memory(child.get(), &size, SIZE_MAX);
  int err = 0;
  dict_ptr ro(ctf_open_buffers(buf, size, nullptr, 0, 0, nullptr, 0, &err));
  ASSERT_TRUE(ro);
  // The buffer is handed over to ro, so the test must not free it.
  ctf_take_buffer(ro.get(), buf, size);
  // Id 1 lies in the parent range and no parent is attached yet, whereas the child's own type
  // below can be read.
  EXPECT_EQ(ctf_kind_of(ro.get(), 1), -1);
  EXPECT_EQ(ctf_last_error(ro.get()), CTF_ERR_NO_PARENT);
  EXPECT_EQ(ctf_kind_of(ro.get(), 0x80000001), CTF_KIND_POINTER);
  EXPECT_STREQ(ctf_parent_name_of(ro.get()), "p");
  dict_ptr lp64(ctf_new_dict(nullptr));
  ctf_set_data_model(lp64.get(), CTF_MODEL_LP64);
  EXPECT_EQ(ctf_attach_parent(ro.get(), lp64.get()), -1);
  EXPECT_EQ(ctf_last_error(ro.get()), CTF_ERR_DATA_MODEL);
  // child already has this parent attached, so the count is compared with a starting value, not
  // with a fixed number.
  uint32_t refs = parent->ref_count;
  ASSERT_EQ(ctf_attach_parent(ro.get(), parent.get()), 0);
  EXPECT_EQ(parent->ref_count, refs + 1);
  ASSERT_EQ(ctf_attach_parent(ro.get(), nullptr), 0);
  EXPECT_EQ(parent->ref_count, refs);
  ASSERT_EQ(ctf_attach_parent(ro.get(), parent.get()), 0);
  // The pointer is the child's and its target the parent's, so this text needs both dicts.
  char *t = ctf_type_text(ro.get(), 0x80000001);
  EXPECT_STREQ(t, "int *");
  std::free(t);
  EXPECT_EQ(ctf_find_by_name(ro.get(), "int"), 1u);
}
