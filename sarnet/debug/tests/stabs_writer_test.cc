// The copier's stabs writer on hand-built models: the entries it writes and
// the type texts of their strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vexa/handle.h>
#include <vexa/target.h>

#include "debug_test_support.h"
#include "stabs_writer.h"

namespace {

// Stores the lowest byte first, so 0x104 becomes 04 01 00 00. The decoding in write() assumes this
// order, so the two must change together.
void put32(uint64_t v, void *p) {
  auto *b = static_cast<uint8_t *>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint64_t v, void *p) {
  auto *b = static_cast<uint8_t *>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

struct entry {
  std::string text;
  uint32_t type;
  uint32_t desc;
  uint32_t value;
  bool operator==(const entry &o) const {
    return text == o.text && type == o.type && desc == o.desc && value == o.value;
  }
};

// Failed comparisons print entries through this operator, with type and value in hex like the
// expected tables. The stream ends in decimal so that later numbers print normally.
std::ostream &operator<<(std::ostream &os, const entry &e) {
  return os << "{" << e.text << ", 0x" << std::hex << e.type << ", " << std::dec << e.desc << ", 0x" << std::hex
            << e.value << std::dec << "}";
}

struct written {
  bool ok;
  std::vector<entry> entries;
  uint32_t header_value;
  size_t string_size;
};

// Runs the writer and decodes its output. A refused write returns early with no entries and zero
// counts. Each entry takes 12 bytes: string offset at 0, type at 4, desc at 6 and value at 8; byte
// 5 is not looked at.
written write(debug_model *model) {
  vexa_target target{};
  target.data_put_32 = put32;
  target.data_put_16 = put16;
  vexa output{};
  output.target = &target;
  std::vector<uint8_t> entries, strings;
  written w{};
  w.ok = stabw_write_all(&output, "out.o", model, &entries, &strings);
  if (!w.ok) return w;
  w.string_size = strings.size();
  for (size_t at = 0; at + 12 <= entries.size(); at += 12) {
    const uint8_t *e = entries.data() + at;
    uint32_t strx = e[0] | e[1] << 8 | e[2] << 16 | static_cast<uint32_t>(e[3]) << 24;
    uint32_t value = e[8] | e[9] << 8 | e[10] << 16 | static_cast<uint32_t>(e[11]) << 24;
    // The first entry is a header whose value holds the string table's size. It is kept apart, so
    // the expected lists start at out.o.
    if (at == 0) {
      w.header_value = value;
      continue;
    }
    // An offset outside the string table becomes a question mark, which avoids reading past the
    // buffer and shows up in the comparison.
    std::string text = strx < strings.size() ? reinterpret_cast<const char *>(strings.data()) + strx : "?";
    w.entries.push_back({text, e[4], static_cast<uint32_t>(e[6] | e[7] << 8), value});
  }
  return w;
}

// Frees the model on each way out of a test, including the early return of a failed ASSERT_TRUE.
// Do not copy it: both copies would free the same model.
struct model_holder {
  debug_model *m = debug_model_create();
  ~model_holder() { debug_model_free(m); }
};

// A type gets the next number at its first use and is named by that number afterwards. p and q
// come from separate pointer calls yet share number 3. The boolean is written as builtin -16 and
// takes no number, so big gets 4.
TEST(StabsWriter, TypesAreDefinedOnceAndReferredToAfter) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "a.c");
  debug_model_type *i4 = debug_new_integer_type(m, 4, false);
  debug_model_type *u1 = debug_new_integer_type(m, 1, true);
  debug_record_variable(m, "x", i4, DEBUG_VARKIND_GLOBAL, 0);
  debug_record_variable(m, "y", i4, DEBUG_VARKIND_GLOBAL, 4);
  debug_record_variable(m, "c", u1, DEBUG_VARKIND_FILE_STATIC, 8);
  debug_record_variable(m, "p", debug_new_pointer_type(m, i4), DEBUG_VARKIND_GLOBAL, 12);
  debug_record_variable(m, "q", debug_new_pointer_type(m, i4), DEBUG_VARKIND_GLOBAL, 16);
  debug_record_variable(m, "b", debug_new_boolean_type(m, 3), DEBUG_VARKIND_GLOBAL, 20);
  debug_record_variable(m, "big", debug_new_integer_type(m, 8, true), DEBUG_VARKIND_GLOBAL, 24);
  // The arrays run in parallel, and the null name ends the list. Values are written as signed
  // 32-bit numbers: 4294967295 becomes -1, and 4294967296 keeps no low bits and becomes 0.
  const char *names[] = {"a", "z", nullptr};
  int64_t values[] = {4294967295LL, 4294967296LL, 0};
  debug_model_type *e = debug_tag_type(m, "e", debug_new_enumeration_type(m, names, values));
  debug_record_variable(m, "v", e, DEBUG_VARKIND_GLOBAL, 28);
  written w = write(m);
  ASSERT_TRUE(w.ok);
  std::vector<entry> expected = {
      {"out.o", 0x64, 0, 0},
      {"a.c", 0x84, 0, 0},
      {"x:G1=r1;-2147483648;2147483647;", 0x20, 0, 0},
      {"y:G1", 0x20, 0, 4},
      {"c:S2=r2;0;255;", 0x26, 0, 8},
      {"p:G3=*1", 0x20, 0, 12},
      {"q:G3", 0x20, 0, 16},
      {"b:G-16", 0x20, 0, 20},
      {"big:G4=r4;0;01777777777777777777777;", 0x20, 0, 24},
      {"e:T5=ea:-1,z:0,;", 0x80, 0, 0},
      {"e:T5", 0x80, 0, 0},
      // A reference to the enumeration takes its definition's number.
      {"v:G5", 0x20, 0, 28},
      {"", 0x64, 0, 0},
  };
  EXPECT_EQ(w.entries, expected);
  EXPECT_EQ(w.header_value, w.string_size);
}

TEST(StabsWriter, OneFunctionWithLinesAndANestedBlock) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "f.c");
  debug_model_type *i4 = debug_new_integer_type(m, 4, false);
  debug_record_function(m, "f", i4, true, 0x100);
  debug_record_parameter(m, "n", i4, DEBUG_PARAMKIND_REGISTER, 10);
  debug_record_line(m, 3, 0x100);
  debug_record_line(m, 4, 0x104);
  debug_start_block(m, 0x104);
  debug_record_variable(m, "l", i4, DEBUG_VARKIND_AUTO, 8);
  debug_end_block(m, 0x108);
  debug_end_function(m, 0x10c);
  written w = write(m);
  ASSERT_TRUE(w.ok);
  std::vector<entry> expected = {
      {"out.o", 0x64, 0, 0x100},
      {"f.c", 0x84, 0, 0},
      {"f:F1=r1;-2147483648;2147483647;", 0x24, 0, 0x100},
      {"n:P1", 0x40, 0, 10},
      {"", 0x44, 3, 0},
      {"l:1", 0x80, 0, 8},
      {"", 0x44, 4, 4},
      {"", 0xc0, 0, 4},
      {"", 0xe0, 0, 8},
      {"", 0x64, 0, 0x10c},
  };
  EXPECT_EQ(w.entries, expected);
}

TEST(StabsWriter, TypedefsStructsAndBadSizes) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "a.c");
  debug_model_type *int_t = debug_name_type(m, "int", debug_new_integer_type(m, 4, false));
  // Both fields pass 0 as their bit size, yet the text says 32, which follows from the 4-byte int.
  // Neither visibility adds a marker to the text.
  std::vector<debug_model_field *> fields = {debug_new_field(m, "a", int_t, 0, 0, DEBUG_VIS_PUBLIC),
                                             debug_new_field(m, "b", int_t, 32, 0, DEBUG_VISIBILITY_IGNORE)};
  debug_tag_type(m, "s", debug_new_struct_type(m, true, 8, debug_array(m, fields)));
  written w = write(m);
  ASSERT_TRUE(w.ok);
  std::vector<entry> expected = {
      {"out.o", 0x64, 0, 0},
      {"a.c", 0x84, 0, 0},
      {"int:t1=r1;-2147483648;2147483647;", 0x80, 0, 0},
      {"s:T2=s8a:1,0,32;b:1,32,32;;", 0x80, 0, 0},
      {"", 0x64, 0, 0},
  };
  EXPECT_EQ(w.entries, expected);

  model_holder bad;
  debug_set_filename(bad.m, "a.c");
  debug_record_variable(bad.m, "v", debug_new_integer_type(bad.m, 5, false), DEBUG_VARKIND_GLOBAL, 0);
  testing::internal::CaptureStderr();
  written refused = write(bad.m);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(err.find("stab_int_type: bad size 5\n"), std::string::npos) << err;
}

}  // namespace
