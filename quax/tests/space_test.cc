// Space, alignment and position directives through the reader: the
// fragments they make (fill runs, alignment, org) and their messages, and
// .incbin with skip, count and the include directories.

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "control.h"
#include "listing.h"
#include "reader_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

class SpaceTest : public ReaderFixture {
 protected:
  void TearDown() override {
    control_reset();
    ReaderFixture::TearDown();
  }
  // The bytes of the current sub-section with the repeated fill runs
  // written out; a fragment whose size relaxation decides adds nothing.
  static Bytes filled() {
    Bytes out;
    for (asm_frag *f = current_chain->first_frag; f; f = f->next) {
      int64_t n = f == current_frag ? frag_current_offset() : f->fixed_size;
      out.insert(out.end(), f->literal, f->literal + n);
      if (f != current_frag && f->kind == FRAG_FILL)
        for (int64_t i = 0; i < f->var_offset; ++i)
          out.insert(out.end(), f->literal + n, f->literal + n + f->var_size);
    }
    return out;
  }
  // The first fragment of a kind in the current sub-section.
  static asm_frag *first_of(uint32_t kind) {
    for (asm_frag *f = current_chain->first_frag; f; f = f->next)
      if (f->kind == kind) return f;
    return nullptr;
  }
};

TEST_F(SpaceTest, SpaceAndFill) {
  const struct {
    const char *source;
    Bytes expected;
    const char *messages;
  } cases[] = {
      {".space 4\n", {0, 0, 0, 0}, ""},
      {".skip 2, 7\n", {7, 7}, ""},
      {".zero 0\n", {}, "f:1: Warning: .space repeat count is zero, ignored\n"},
      // A fill outside a byte goes through the data path, one byte each.
      {".space 2, 300\n", {44, 44},
       "f:1: Warning: value 0x12c truncated to 0x2c\nf:1: Warning: value 0x12c truncated to 0x2c\n"},
      {".fill 2, 8, 0x11223344\n", {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}, ""},
      {".fill 1, 9, 1\n", {1, 0, 0, 0, 0, 0, 0, 0}, "f:1: Warning: .fill size clamped to 8\n"},
      {".fill 3\n", {0, 0, 0}, ""},
      {".fill -1, 1, 1\n", {}, "f:1: Warning: repeat < 0; .fill ignored\n"},
      {".fill 1, -1\n", {}, "f:1: Warning: size negative; .fill ignored\n"},
      {".ds.w 2\n", {0, 0, 0, 0}, ""},
      {".bss\n.space 2, 1\n", {0, 0}, "f:2: Warning: ignoring fill value in section `.bss'\n"},
      // Past 4 GiB of file contents nothing is reserved.
      {".space 0x100000001\n", {}, "f:1: Error: .space of 4294967297 bytes is too large for section `.text' (4 GiB at most)\n"},
      {".zero 0x1000000000\n", {}, "f:1: Error: .zero of 68719476736 bytes is too large for section `.text' (4 GiB at most)\n"},
      {".skip 0x1000000000, 0\n", {}, "f:1: Error: .skip of 68719476736 bytes is too large for section `.text' (4 GiB at most)\n"},
      {".fill 0x20000001, 8\n", {}, "f:1: Error: .fill of 4294967304 bytes is too large for section `.text' (4 GiB at most)\n"},
      {".ds.l 0x40000001\n", {}, "f:1: Error: .ds.l of 4294967300 bytes is too large for section `.text' (4 GiB at most)\n"},
      {".fill 0x7fffffffffffffff, 8\n", {}, "f:1: Error: .fill is too large for section `.text'\n"},
      {".nops 0x7fffffffffffffff\n", {}, "f:1: Error: .nops of 9223372036854775807 bytes is too large for section `.text' (4 GiB at most)\n"},
      {".bss\n.ds.x 0x7fffffffffffffff\n", {}, "f:2: Error: .ds.x is too large for section `.bss'\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    EXPECT_EQ(filled(), c.expected) << c.source;
  }
}

// A short constant fill in a data section is laid out as bytes of the
// current fragment, as the same bytes written one by one would be; in code,
// in a section without stored bytes, past the size limit and while listing it
// stays a fill fragment. The bytes are the same either way.
TEST_F(SpaceTest, ShortDataFillsAreBytesInPlace) {
  const struct {
    const char *section;
    const char *directive;
    Bytes expected;
    bool in_place;
  } cases[] = {
      {".data", ".zero 4", {9, 0, 0, 0, 0, 9}, true},
      {".data", ".skip 3, 0xff", {9, 0xff, 0xff, 0xff, 9}, true},
      {".data", ".space 2, -1", {9, 0xff, 0xff, 9}, true},
      {".section .rodata", ".fill 2, 1, 7", {9, 7, 7, 9}, true},
      {".section .rodata", ".fill 2, 3, 0x010203", {9, 3, 2, 1, 3, 2, 1, 9}, true},
      {".section .rodata", ".fill 1, 8, 0x11223344", {9, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 9}, true},
      {".section .rodata", ".ds.w 2", {9, 0, 0, 0, 0, 9}, true},
      {".section .tdata,\"awT\"", ".zero 1", {9, 0, 9}, true},
      {".data", ".zero 128", [] { Bytes b(130, 0); b.front() = b.back() = 9; return b; }(), true},
      {".data", ".zero 129", [] { Bytes b(131, 0); b.front() = b.back() = 9; return b; }(), false},
      {".text", ".zero 4", {9, 0, 0, 0, 0, 9}, false},
      {".section .other,\"ax\"", ".fill 2, 1, 7", {9, 7, 7, 9}, false},
  };
  // The fragments of the current sub-section.
  auto chain_length = [] {
    size_t n = 0;
    for (asm_frag *f = current_chain->first_frag; f; f = f->next) ++n;
    return n;
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(std::string(c.section) + "\n.byte 9\n.byte 9\n"), "") << c.section;
    size_t plain = chain_length();
    fresh();
    EXPECT_EQ(messages_of(std::string(c.section) + "\n.byte 9\n" + c.directive + "\n.byte 9\n"), "")
        << c.section << " " << c.directive;
    EXPECT_EQ(chain_length() == plain, c.in_place) << c.section << " " << c.directive;
    EXPECT_EQ(filled(), c.expected) << c.section << " " << c.directive;
  }
  unsigned saved = listing_flags;
  fresh();
  listing_flags = 1;
  EXPECT_EQ(messages_of(".data\n.byte 9\n.byte 9\n"), "");
  size_t plain = chain_length();
  fresh();
  listing_flags = 1;
  EXPECT_EQ(messages_of(".data\n.byte 9\n.zero 4\n.byte 9\n"), "");
  listing_flags = saved;
  EXPECT_GT(chain_length(), plain);
  EXPECT_EQ(filled(), (Bytes{9, 0, 0, 0, 0, 9}));
}

TEST_F(SpaceTest, AlignmentOperands) {
  const struct {
    const char *source;
    int64_t power;     // the fragment's alignment, -1 for none
    uint32_t maximum;  // its skip limit
    Bytes pattern;
    const char *messages;
  } cases[] = {
      {".data\n.balign 8\n", 3, 0, {0}, ""},
      {".data\n.p2align 3\n", 3, 0, {0}, ""},
      {".data\n.align 3\n", 3, 0, {0}, ""},
      {".data\n.balign 12\n", 2, 0, {0}, "f:2: Error: alignment not a power of 2\n"},
      // Above 2^30, or negative, the alignment is refused whole.
      {".data\n.p2align 70\n", -1, 0, {}, "f:2: Error: alignment 70 of .p2align is too large, more than 30\n"},
      {".data\n.align 31\n", -1, 0, {}, "f:2: Error: alignment 31 of .align is too large, more than 30\n"},
      {".data\n.p2alignw 0x100000003, 0\n", -1, 0, {},
       "f:2: Error: alignment 4294967299 of .p2alignw is too large, more than 30\n"},
      {".data\n.p2align -1\n", -1, 0, {}, "f:2: Error: alignment -1 of .p2align is negative\n"},
      {".data\n.balignl -4, 0\n", -1, 0, {}, "f:2: Error: alignment -4 of .balignl is negative\n"},
      {".data\n.balignw 0x80000000, 0\n", -1, 0, {},
       "f:2: Error: alignment 2147483648 of .balignw is too large, more than 1073741824\n"},
      {".data\n.p2align 30\n", 30, 0, {0}, ""},
      {".data\n.balign 0x40000000\n", 30, 0, {0}, ""},
      {".bss\n.balign 4, 1\n", 2, 0, {0}, "f:2: Warning: ignoring fill value in section `.bss'\n"},
      {".data\n.balignw 4, 0x1234\n", 2, 0, {0x34, 0x12}, ""},
      {".data\n.balign 4,,3\n", 2, 3, {0}, ""},
      {".data\n.balignl 8, 0x11223344, 5\n", 3, 5, {0x44, 0x33, 0x22, 0x11}, ""},
      {".data\n.balignw 4\n", 2, 0, {0}, "f:2: Warning: expected fill pattern missing\n"},
      {".data\n.p2align 0\n", -1, 0, {}, ""},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    asm_frag *f = first_of(FRAG_ALIGN);
    if (c.power < 0) {
      EXPECT_EQ(f, nullptr) << c.source;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.source;
    EXPECT_EQ(f->var_offset, c.power) << c.source;
    EXPECT_EQ(f->subtype, c.maximum) << c.source;
    EXPECT_EQ(Bytes(f->literal + f->fixed_size, f->literal + f->fixed_size + f->var_size),
              c.pattern)
        << c.source;
    EXPECT_GE(section_alignment_of(current_section), static_cast<unsigned>(c.power));
  }
}

TEST_F(SpaceTest, OrgAndDot) {
  EXPECT_EQ(messages_of(".byte 1\n.org 8, 0xff\n"), "");
  asm_frag *f = first_of(FRAG_ORG);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->var_offset, 8);
  EXPECT_EQ(f->var_symbol, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(f->literal[f->fixed_size]), 0xff);

  fresh();
  EXPECT_EQ(messages_of(".byte 1\n. = 16\n"), "");
  f = first_of(FRAG_ORG);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->var_offset, 16);

  fresh();
  EXPECT_EQ(messages_of(".org undefined_place\n"),
            "f:1: Warning: symbol \"undefined_place\" undefined; zero assumed\n");
  f = first_of(FRAG_ORG);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->var_offset, 0);
}

TEST_F(SpaceTest, Incbin) {
  std::string data = source_ + ".bin";
  FILE *out = std::fopen(data.c_str(), "wb");
  std::fwrite("0123456789", 1, 10, out);
  std::fclose(out);
  const std::string quoted = "\"" + data + "\"";
  const struct {
    std::string source;
    std::string bytes;
    std::string messages;
  } cases[] = {
      {".incbin " + quoted + "\n", "0123456789", ""},
      {".incbin " + quoted + ", 3\n", "3456789", ""},
      {".incbin " + quoted + ", 3, 4\n", "3456", ""},
      {".incbin " + quoted + ", 11\n", "",
       "f:1: Error: skip (11) or count (-1) invalid for file size (10)\n"},
      {".incbin " + quoted + ", 8, 4\n", "",
       "f:1: Error: skip (8) or count (4) invalid for file size (10)\n"},
      {".incbin \"no-such-file.bin\"\n", "", "f:1: Error: file not found: no-such-file.bin\n"},
      // Only an ordinary file has a size: a folder or a device is refused by name, as
      // .include refuses it, before any size is taken.
      {".incbin \".\"\n", "", "f:1: Error: can't open . for reading: Is a directory\n"},
      {".incbin \"/dev/zero\", 4\n", "",
       "f:1: Error: can't open /dev/zero for reading: is not an ordinary file\n"},
      {".incbin \"/dev/null\"\n", "", "f:1: Error: can't open /dev/null for reading: is not an ordinary file\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    Bytes got = bytes();
    EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.source;
  }

  // A name not found as written is searched in the include directories.
  fresh();
  std::string dir = data.substr(0, data.rfind('/'));
  std::string base = data.substr(data.rfind('/') + 1);
  add_include_directory(dir.c_str());
  EXPECT_EQ(messages_of(".incbin \"" + base + "\", 9\n"), "");
  Bytes got = bytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), "9");
  ASSERT_EQ(dependency_list().size(), 1u);
  EXPECT_EQ(dependency_list()[0], dir + "/" + base);

  // A folder of that name in the first place searched ends the search there.
  fresh();
  std::string folder = data + ".d";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  add_include_directory(dir.c_str());
  std::string folder_base = folder.substr(folder.rfind('/') + 1);
  EXPECT_EQ(messages_of(".incbin \"" + folder_base + "\"\n"),
            "f:1: Error: can't open " + dir + "/" + folder_base + " for reading: Is a directory\n");
  rmdir(folder.c_str());
  std::remove(data.c_str());
}

}  // namespace
