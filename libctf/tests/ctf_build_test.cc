// Building dicts, serialising them, reopening them and querying the result.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctf-impl.h"

namespace {

// Each test builds a dict in memory through the ctf_define_* calls, then checks what the query
// calls report. Most tests also pass the dict through serialise() and reopen() and query the
// read-back copy. Type ids survive that trip, so an id obtained while building is used directly on
// the reopened dict. Expected ids are written as plain numbers in places, because the first type
// defined gets id 1 and later ones count up. Member offsets are in bits, while sizes and
// alignments are in bytes.
struct dict_deleter {
  void operator()(ctf_file *fp) const { ctf_file_close(fp); }
};
using dict_ptr = std::unique_ptr<ctf_file, dict_deleter>;

// The written buffer comes from malloc and belongs to the caller, so it is copied into a vector
// and freed here. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value. Tests that index past the header rely on finding the plain
// sections there.
std::vector<unsigned char> serialise(ctf_file *fp, size_t threshold = SIZE_MAX) {
  size_t size = 0;
  unsigned char *buf = ctf_write_to_memory(fp, &size, threshold);
  EXPECT_NE(buf, nullptr) << ctf_error_text(ctf_last_error(fp));
  std::vector<unsigned char> out(buf, buf + size);
  std::free(buf);
  return out;
}

dict_ptr reopen(const std::vector<unsigned char> &bytes) {
  // The dict reads the bytes in place: it gets a copy of its own.
  int err = 0;
  // Allocated with malloc rather than taken from the vector, since the buffer has to outlive this
  // call and its release is handed to the dict below.
  auto *copy = static_cast<unsigned char *>(std::malloc(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  ctf_file *fp = ctf_open_buffers(copy, bytes.size(), nullptr, 0, 0, nullptr, 0, &err);
  EXPECT_NE(fp, nullptr) << ctf_error_text(err);
  // Ownership of the copy splits here: an opened dict takes the buffer over, while after a failed
  // open nobody else holds it and it must be freed at once.
  if (fp)
    ctf_take_buffer(fp, copy, bytes.size());
  else
    std::free(copy);
  return dict_ptr(fp);
}

// The fields are format, bit offset and bit count, so these are a 4-byte and a 1-byte integer.
const ctf_encoding_info int_enc{1, 0, 32}, char_enc{3, 0, 8};

// Takes ownership of the returned C string and frees it. A null result becomes "<null>", so a
// failed call shows up as a text mismatch instead of a crash; free() accepts the null.
std::string text_of(ctf_file *fp, ctf_id_t t) {
  char *s = ctf_type_text(fp, t);
  std::string r = s ? s : "<null>";
  std::free(s);
  return r;
}

}  // namespace

TEST(CtfBuild, IntegerSizesFollowTheirBits) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ASSERT_TRUE(fp);
  // Pairs of bit count and expected byte size. Bits are rounded up to whole bytes and then to a
  // power of two: 33 bits need 5 bytes and give 8, 65 bits need 9 and give 16. Zero bits stay at
  // size 0.
  const std::pair<uint32_t, int64_t> cases[] = {{12, 2}, {33, 8}, {0, 0}, {8, 1}, {64, 8}, {65, 16}};
  for (auto [bits, size] : cases) {
    ctf_encoding_info e{0, 0, bits};
    ctf_id_t t = ctf_define_integer(fp.get(), CTF_DEFINE_HIDDEN, "i", &e);
    ASSERT_NE(t, CTF_ERR);
    EXPECT_EQ(ctf_size_of(fp.get(), t), size) << bits;
  }
  // The encoding is valid here, so the EINVAL can only come from the flag value 2. The call after
  // it has a good flag and fails on the null encoding instead.
  EXPECT_EQ(ctf_define_integer(fp.get(), 2, "x", &int_enc), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fp.get()), EINVAL);
  EXPECT_EQ(ctf_define_integer(fp.get(), 0, "x", nullptr), CTF_ERR);
}

TEST(CtfBuild, StructLayoutAndAlignment) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t c = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "char", &char_enc);
  ctf_id_t i = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
  // With members placed in order, "a" takes bits 0 to 7, "b" moves up to the next multiple of 32,
  // and "c" follows at 64. The end is bit 96, which is the 12 bytes expected below.
  ctf_id_t s = ctf_define_struct(fp.get(), CTF_DEFINE_ROOT, "s");
  ASSERT_EQ(ctf_define_member(fp.get(), s, "a", c), 0);
  ASSERT_EQ(ctf_define_member(fp.get(), s, "b", i), 0);
  ASSERT_EQ(ctf_define_member(fp.get(), s, "c", i), 0);
  // A refused duplicate must leave the struct as it was. Had the second "b" been appended, the
  // size checked below would be 16 and not 12.
  EXPECT_EQ(ctf_define_member(fp.get(), s, "b", i), -1);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_DUPLICATE);
  for (ctf_file *d : {fp.get()}) {
    ctf_member_desc m;
    ASSERT_EQ(ctf_member_info_of(d, s, "a", &m), 0);
    EXPECT_EQ(m.md_offset, 0u);
    ASSERT_EQ(ctf_member_info_of(d, s, "b", &m), 0);
    EXPECT_EQ(m.md_offset, 32u);
    ASSERT_EQ(ctf_member_info_of(d, s, "c", &m), 0);
    EXPECT_EQ(m.md_offset, 64u);
    EXPECT_EQ(ctf_size_of(d, s), 12);
    // The largest member alignment, not the first member's.
    EXPECT_EQ(ctf_align_of(d, s), 4);
    EXPECT_EQ(ctf_member_info_of(d, s, "zz", &m), -1);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_BAD_MEMBER);
  }
  // An explicit offset on the first member is kept.
  ctf_id_t t = ctf_define_struct(fp.get(), CTF_DEFINE_ROOT, "t");
  // The offset is in bits: 64 plus the 32 bits of the int ends at bit 96, so the size is 12 bytes
  // even though nothing fills the first 8.
  ASSERT_EQ(ctf_define_member_at(fp.get(), t, "x", i, 64), 0);
  ctf_member_desc m;
  ASSERT_EQ(ctf_member_info_of(fp.get(), t, "x", &m), 0);
  EXPECT_EQ(m.md_offset, 64u);
  EXPECT_EQ(ctf_size_of(fp.get(), t), 12);
  auto bytes = serialise(fp.get());
  dict_ptr ro = reopen(bytes);
  // The struct was defined as plain "s", but a lookup needs the keyword in front of the tag.
  ctf_id_t rs = ctf_find_by_name(ro.get(), "struct s");
  ASSERT_NE(rs, CTF_ERR);
  EXPECT_EQ(ctf_size_of(ro.get(), rs), 12);
  ASSERT_EQ(ctf_member_info_of(ro.get(), rs, "b", &m), 0);
  EXPECT_EQ(m.md_offset, 32u);
}

// The smallest case with padding: the char ends at bit 8, the int starts at bit 32 and ends at bit
// 64, giving 8 bytes where the members alone need 5.
TEST(CtfBuild, CharThenIntStruct) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t c = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "char", &char_enc);
  ctf_id_t i = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
  ctf_id_t s = ctf_define_struct(fp.get(), CTF_DEFINE_ROOT, "s");
  ctf_define_member(fp.get(), s, "a", c);
  ctf_define_member(fp.get(), s, "b", i);
  ctf_member_desc m;
  ctf_member_info_of(fp.get(), s, "b", &m);
  EXPECT_EQ(m.md_offset, 32u);
  EXPECT_EQ(ctf_size_of(fp.get(), s), 8);
}

TEST(CtfBuild, WrittenHeaderAndVariableOrder) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t i = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
  // Defined in the order "b", "a" on purpose, so that the sorted order seen after writing cannot
  // come from insertion order.
  ASSERT_EQ(ctf_define_variable(fp.get(), "b", i), 0);
  ASSERT_EQ(ctf_define_variable(fp.get(), "a", i), 0);
  EXPECT_EQ(ctf_define_variable(fp.get(), "a", i), -1);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_DUPLICATE);
  auto bytes = serialise(fp.get());
  // The header is 52 bytes long. The checks below index up to its last word, so a shorter result
  // has to stop the test here.
  ASSERT_GE(bytes.size(), 52u);
  // The magic number 0xdff2 with its low byte first, followed by one byte each for version and
  // flags.
  EXPECT_EQ(bytes[0], 0xf2);
  EXPECT_EQ(bytes[1], 0xdf);
  EXPECT_EQ(bytes[2], 4);
  EXPECT_EQ(bytes[3], 0);
  // Variables first (at data offset 0), then the type, then strings "", "a", "b", "int".
  EXPECT_EQ(ctf_get32(&bytes[40]), 16u);
  // Section offsets count from the end of the header. Two variables of 8 bytes put the types at
  // 16, and one integer of 16 bytes (a 12-byte record and a 4-byte encoding word) puts the strings
  // at 32.
  EXPECT_EQ(ctf_get32(&bytes[44]), 16u + 16u);
  const char *strings = reinterpret_cast<const char *>(&bytes[52 + ctf_get32(&bytes[44])]);
  // The length 9 must be given explicitly: the literal starts with a NUL, so building the string
  // without it would yield an empty one. The count is 1 for "", 2 each for "a" and "b", and 4 for
  // "int".
  EXPECT_EQ(std::string(strings, ctf_get32(&bytes[48])), std::string("\0a\0b\0int\0", 9));
  dict_ptr ro = reopen(bytes);
  std::vector<std::string> names;
  // The lambda captures nothing so that it converts to a plain function pointer; the vector
  // travels through the void pointer instead. Returning 0 keeps the iteration going.
  ctf_for_each_variable(ro.get(), [](const char *n, ctf_id_t, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(n);
    return 0;
  }, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ctf_find_variable(ro.get(), "b"), 1u);
  EXPECT_EQ(ctf_find_variable(ro.get(), "c"), CTF_ERR);
  EXPECT_EQ(ctf_last_error(ro.get()), CTF_ERR_NO_TYPE_INFO);
  // The writable dict sees its own variables after the update.
  EXPECT_EQ(ctf_find_variable(fp.get(), "a"), 1u);
}

TEST(CtfBuild, SnapshotsAndRollBack) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t i = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
  // Taken after "int" and before "long", so rolling back to it must remove the second type and
  // keep the first.
  ctf_snapshot_id snap = ctf_mark_snapshot(fp.get());
  ctf_id_t l = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "long", &int_enc);
  ASSERT_NE(l, CTF_ERR);
  EXPECT_EQ(ctf_find_by_name(fp.get(), "long"), l);
  ASSERT_EQ(ctf_roll_back(fp.get(), snap), 0);
  EXPECT_EQ(ctf_find_by_name(fp.get(), "long"), CTF_ERR);
  EXPECT_EQ(ctf_find_by_name(fp.get(), "int"), i);
  // An update puts everything defined so far beyond the reach of older snapshots, so a roll back
  // to this one fails even though no type was added in between.
  ctf_snapshot_id before = ctf_mark_snapshot(fp.get());
  ASSERT_EQ(ctf_update(fp.get()), 0);
  EXPECT_EQ(ctf_roll_back(fp.get(), before), -1);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_OVER_ROLLBACK);
  // No changes: nothing to do.
  EXPECT_EQ(ctf_update(fp.get()), 0);
  // Types stay queryable across updates, and a second update keeps names.
  ctf_id_t p = ctf_define_pointer(fp.get(), CTF_DEFINE_ROOT, i);
  ASSERT_EQ(ctf_update(fp.get()), 0);
  EXPECT_EQ(text_of(fp.get(), p), "int *");
  dict_ptr ro = reopen(serialise(fp.get()));
  // The pointer has id 2, the one "long" held before the roll back, so discarded ids are handed
  // out again. An id kept from before a roll back may therefore name a different type later.
  EXPECT_EQ(text_of(ro.get(), 2), "int *");
  EXPECT_EQ(ctf_find_by_name(ro.get(), "int *"), 2u);
}

TEST(CtfBuild, ForwardBecomesStruct) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t f = ctf_define_forward(fp.get(), CTF_DEFINE_ROOT, "foo", CTF_KIND_STRUCT);
  // Repeating a forward adds nothing and returns the existing id. A kind that is not a struct,
  // union or enum is refused, even though the name is already known.
  EXPECT_EQ(ctf_define_forward(fp.get(), CTF_DEFINE_ROOT, "foo", CTF_KIND_STRUCT), f);
  EXPECT_EQ(ctf_define_forward(fp.get(), CTF_DEFINE_ROOT, "foo", CTF_KIND_INTEGER), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_NOT_SUE);
  // The full definition takes over the id of the forward, so types that already refer to that id
  // see the struct without being changed.
  EXPECT_EQ(ctf_define_struct(fp.get(), CTF_DEFINE_ROOT, "foo"), f);
  EXPECT_EQ(ctf_kind_of(fp.get(), f), CTF_KIND_STRUCT);
}

TEST(CtfNames, DeclarationTexts) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t i = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
  ctf_id_t c = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "char", &char_enc);
  // Return type, argument count and flags. With a count of 0 the argument list may be null, as in
  // the next call.
  ctf_function_desc fd{i, 0, 0};
  ctf_id_t fn = ctf_define_function(fp.get(), CTF_DEFINE_HIDDEN, &fd, nullptr);
  ctf_id_t pfn = ctf_define_pointer(fp.get(), CTF_DEFINE_HIDDEN, fn);
  ctf_id_t pc = ctf_define_pointer(fp.get(), CTF_DEFINE_HIDDEN, c);
  // The order of wrapping decides the text: const around the pointer gives "char *const", while a
  // pointer to a const char gives "const char *".
  ctf_id_t cpc = ctf_define_const(fp.get(), CTF_DEFINE_HIDDEN, pc);
  ctf_id_t cc = ctf_define_const(fp.get(), CTF_DEFINE_HIDDEN, c);
  ctf_id_t pcc = ctf_define_pointer(fp.get(), CTF_DEFINE_HIDDEN, cc);
  ctf_id_t foo = ctf_define_struct(fp.get(), CTF_DEFINE_ROOT, "foo");
  // Element type, index type and element count.
  ctf_array_desc ad{foo, i, 4};
  ctf_id_t arr = ctf_define_array(fp.get(), CTF_DEFINE_HIDDEN, &ad);
  ctf_id_t uf = ctf_define_forward(fp.get(), CTF_DEFINE_ROOT, "u", CTF_KIND_UNION);
  ctf_encoding_info anon{0, 0, 8};
  ctf_id_t nameless = ctf_define_integer(fp.get(), CTF_DEFINE_HIDDEN, "", &anon);
  const std::pair<ctf_id_t, const char *> cases[] = {
      {pfn, "int (*)()"}, {cpc, "char *const"}, {pcc, "const char *"}, {arr, "struct foo [4]"},
      {uf, "struct u"},   {nameless, ""},
  };
  // Pass 0 asks the dict being built, pass 1 a reopened copy. The dict_ptr is declared outside the
  // if so that the copy lives until the loop over the cases is done.
  for (int pass = 0; pass < 2; ++pass) {
    dict_ptr ro;
    ctf_file *d = fp.get();
    if (pass) {
      ro = reopen(serialise(fp.get()));
      d = ro.get();
    }
    for (auto [t, want] : cases) EXPECT_EQ(text_of(d, t), want) << pass;
  }
  // Room for four characters and the terminator. The 9-character name is cut to "abcd", yet the
  // full length 9 is returned, so a caller can detect the cut and size a larger buffer. The
  // ctf_type_text_buf form returns null in the same situation.
  char buf[5];
  ctf_id_t longname = ctf_define_typedef(fp.get(), CTF_DEFINE_ROOT, "abcdefghi", i);
  EXPECT_EQ(ctf_type_text_into(fp.get(), longname, buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(ctf_last_error(fp.get()), CTF_ERR_NAME_TOO_LONG);
  EXPECT_EQ(ctf_type_text_buf(fp.get(), longname, buf, sizeof buf), nullptr);
}

TEST(CtfNames, LookupByName) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t ui = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "unsigned int", &int_enc);
  ctf_id_t foo = ctf_define_struct(fp.get(), CTF_DEFINE_ROOT, "foo");
  ctf_id_t pfoo = ctf_define_pointer(fp.get(), CTF_DEFINE_HIDDEN, foo);
  for (int pass = 0; pass < 2; ++pass) {
    dict_ptr ro;
    ctf_file *d = fp.get();
    if (pass) {
      ro = reopen(serialise(fp.get()));
      d = ro.get();
    }
    EXPECT_EQ(ctf_find_by_name(d, "unsigned int"), ui);
    // Qualifiers are skipped and runs of blanks count as one, so this finds the same type as the
    // exact spelling.
    EXPECT_EQ(ctf_find_by_name(d, " const  unsigned   int "), ui);
    // The pointer is hidden and has no name of its own; it is found by way of the struct it points
    // to. No pointer to that pointer was defined, so the "**" form fails.
    EXPECT_EQ(ctf_find_by_name(d, "struct foo *"), pfoo);
    EXPECT_EQ(ctf_find_by_name(d, "struct foo **"), CTF_ERR);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_TYPE_NAME);
    const std::pair<const char *, int> bad[] = {{"struct", CTF_ERR_NO_TYPE_NAME}, {"", CTF_ERR_SYNTAX},
                                                {"*", CTF_ERR_NO_TYPE_NAME}, {"nosuch", CTF_ERR_NO_TYPE_NAME}};
    for (auto [name, code] : bad) {
      EXPECT_EQ(ctf_find_by_name(d, name), CTF_ERR) << name;
      EXPECT_EQ(ctf_last_error(d), code) << name;
    }
  }
}

TEST(CtfQueries, FunctionsSlicesAndResolution) {
  dict_ptr fp(ctf_new_dict(nullptr));
  ctf_id_t i = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
  ctf_id_t c = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "char", &char_enc);
  ctf_id_t args[] = {i, c};
  // The count of 2 covers the named arguments only; the variable part is expressed by the flag.
  ctf_function_desc fd{i, 2, CTF_FUNCTION_VARARGS};
  ctf_id_t fn = ctf_define_function(fp.get(), CTF_DEFINE_HIDDEN, &fd, args);
  ctf_id_t td = ctf_define_typedef(fp.get(), CTF_DEFINE_ROOT, "t1", i);
  ctf_id_t td2 = ctf_define_typedef(fp.get(), CTF_DEFINE_ROOT, "t2", td);
  ctf_id_t tvoid = ctf_define_typedef(fp.get(), CTF_DEFINE_ROOT, "tv", 0);
  // The format 0 given here is not what comes back: the slice reports format 1 from its base
  // integer, with its own offset 2 and width 3.
  ctf_encoding_info se{0, 2, 3};
  ctf_id_t sl = ctf_define_slice(fp.get(), CTF_DEFINE_HIDDEN, i, &se);
  ctf_array_desc ad{i, i, 10};
  ctf_id_t arr = ctf_define_array(fp.get(), CTF_DEFINE_HIDDEN, &ad);
  auto bytes = serialise(fp.get());
  dict_ptr ro = reopen(bytes);
  for (ctf_file *d : {fp.get(), ro.get()}) {
    ctf_function_desc out;
    ASSERT_EQ(ctf_function_type_info_of(d, fn, &out), 0);
    EXPECT_EQ(out.fd_argc, 2u);
    EXPECT_EQ(out.fd_flags, CTF_FUNCTION_VARARGS);
    // Room for four ids is offered although the function has two, so the call must fill only what
    // exists.
    ctf_id_t got[4] = {};
    ASSERT_EQ(ctf_function_type_args_of(d, fn, 4, got), 0);
    EXPECT_EQ(got[0], i);
    EXPECT_EQ(got[1], c);
    EXPECT_EQ(ctf_function_type_info_of(d, i, &out), -1);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_NOT_FUNC);
    EXPECT_EQ(ctf_resolve_type(d, td2), i);
    // A typedef of id 0 has no type to resolve to, so the query fails rather than returning 0.
    EXPECT_EQ(ctf_resolve_type(d, tvoid), CTF_ERR);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_NONREPRESENTABLE);
    // ctf_kind_of looks through a slice to the type beneath, while ctf_raw_kind_of reports the
    // stored kind.
    EXPECT_EQ(ctf_kind_of(d, sl), CTF_KIND_INTEGER);
    EXPECT_EQ(ctf_raw_kind_of(d, sl), CTF_KIND_SLICE);
    ctf_encoding_info e;
    ASSERT_EQ(ctf_encoding_of(d, sl, &e), 0);
    EXPECT_EQ(e.enc_format, 1u);
    EXPECT_EQ(e.enc_offset, 2u);
    EXPECT_EQ(e.enc_bits, 3u);
    EXPECT_EQ(ctf_size_of(d, arr), 40);
    EXPECT_EQ(ctf_reference_of(d, i), CTF_ERR);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_NOT_REF);
    EXPECT_EQ(text_of(d, fn), "int ()");
  }
  // (int, char, ...) is stored with vlen 3, the 0 marker and one pad word.
  const unsigned char *types = bytes.data() + 52 + ctf_get32(&bytes[40]);
  const unsigned char *f = types + 2 * 16;  // after two integers
  EXPECT_EQ(ctf_info_kind(ctf_get32(f + 4)), CTF_KIND_FUNCTION);
  // Two arguments plus the 0 marker make 3. The marker is the third word after the 12-byte record,
  // and padding to an even count adds a fourth, so the next record starts 12 + 16 bytes after this
  // one.
  EXPECT_EQ(ctf_info_vlen(ctf_get32(f + 4)), 3u);
  EXPECT_EQ(ctf_get32(f + 12 + 8), 0u);
  EXPECT_EQ(ctf_get32(f + 12 + 12), 0u);
  EXPECT_EQ(ctf_info_kind(ctf_get32(f + 12 + 16 + 4)), CTF_KIND_TYPEDEF);
}

TEST(CtfQueries, LargeStructsUseLargeMembers) {
  // The switch lies where a bit offset within the struct stops fitting in 32 bits: 0x1fffffff
  // bytes are 0xfffffff8 bits, and 0x20000000 bytes are 2^32 bits. Beyond that each member record
  // takes 16 bytes instead of 12.
  const std::pair<uint64_t, size_t> cases[] = {{0x1fffffff, 12}, {0x20000000, 16}};
  for (auto [size, member_bytes] : cases) {
    dict_ptr fp(ctf_new_dict(nullptr));
    ctf_id_t i = ctf_define_integer(fp.get(), CTF_DEFINE_ROOT, "int", &int_enc);
    ctf_id_t s = ctf_define_struct_sized(fp.get(), CTF_DEFINE_ROOT, "big", size);
    ctf_define_member_at(fp.get(), s, "a", i, 0);
    ctf_define_member_at(fp.get(), s, "b", i, 64);
    auto bytes = serialise(fp.get());
    uint32_t typeoff = ctf_get32(&bytes[40]), stroff = ctf_get32(&bytes[44]);
    // The type section holds the 16-byte integer, the 12-byte struct record and two members: 52
    // bytes in the small case, 60 in the large one.
    EXPECT_EQ(stroff - typeoff, 16u + 12u + 2 * member_bytes) << size;
    dict_ptr ro = reopen(bytes);
    ctf_member_desc m;
    ASSERT_EQ(ctf_member_info_of(ro.get(), s, "b", &m), 0);
    EXPECT_EQ(m.md_offset, 64u);
    // The members end at byte 12, so the size read back is the one passed in and not one computed
    // from the layout.
    EXPECT_EQ(ctf_size_of(ro.get(), s), static_cast<int64_t>(size));
  }
}
