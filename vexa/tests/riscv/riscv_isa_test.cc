// ISA strings: parsing with every diagnostic, the subset list operations and
// the canonical writer.

#include <vexa/riscv/riscv-isa.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The parser's report callback is a plain function pointer with no user argument, so its messages
// have to land in a global. parse() empties it before each run and copies it out afterwards.
std::vector<std::string> reports;

// Formats in two passes, first to learn the length and then to fill a string of exactly that size.
// No message is cut, not even the one in HostileTextStaysLinearAndBounded that quotes 100,000 junk
// characters twice.
void capture_report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the second vsnprintf needs its own copy, taken before the
  // first call.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(static_cast<size_t>(length), '\0');
  // vsnprintf counts the terminator in its limit, hence size() + 1. The extra byte is the string's
  // own closing NUL, which may be overwritten with the same value.
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  reports.push_back(text);
}

// The versions an assembler would supply: 2.0 for the base and the letters,
// 2.1 for p (so tests can tell it apart), nothing for others.
void test_defaults(const char *name, int32_t *major, int32_t *minor) {
  // Longer names leave both numbers untouched. That is why "rv64gc_zifencei" with defaults gives
  // "c 2.0" but "zifencei 0.0".
  if (std::strlen(name) == 1) {
    *major = 2;
    *minor = name[0] == 'p' ? 1 : 0;
  }
}

// A copy of everything one run produced, so that the subset list can be freed before the caller
// checks anything.
struct parsed {
  bool ok = false;
  unsigned xlen = 0;
  std::string subsets;  // "name major.minor" joined by blanks
  std::vector<std::string> messages;
};

// Runs the parser once on a fresh list and flattens the resulting nodes into text, so a table row
// can state the whole expected list as one string. Without with_defaults the callback is null, and
// versions missing from the text show up as 0.0.
parsed parse(const std::string &text, bool with_defaults = false) {
  // Messages left by an earlier call would break the tests that expect none or exactly one.
  reports.clear();
  riscv_subset_list list = {nullptr, nullptr};
  parsed result;
  riscv_parse_context context = {&list, capture_report, &result.xlen,
                                 with_defaults ? test_defaults : nullptr};
  result.ok = riscv_parse_isa_string(&context, text.c_str());
  // The list is walked after a refusal too, because RefusedStringsReportOnce checks which nodes
  // had been appended by then.
  for (riscv_subset *s = list.first; s != nullptr; s = s->next_in_list) {
    if (!result.subsets.empty()) result.subsets += ' ';
    // Versions are signed, so a wrapped number stays visible: 2147483648 is printed as
    // -2147483648.
    result.subsets += std::string(s->ext_name) + " " + std::to_string(s->version_major) + "." +
                      std::to_string(s->version_minor);
  }
  // The names have been copied into result.subsets by now. Freeing must also reset both ends of
  // the list, which the next two checks hold it to on every parse, accepted or refused.
  riscv_subset_list_free(&list);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  result.messages = reports;
  return result;
}

// Turns the writer's malloc-style buffer into a std::string and frees it. Each successful call
// also checks that riscv_arch_string_size was large enough for the text and its terminator.
std::string written(unsigned xlen, const riscv_subset_list &list) {
  char *text = riscv_subset_list_to_string(xlen, &list);
  // A null result stands for versions the writer will not print. The marker cannot be mistaken for
  // an ISA string, since those start with rv.
  if (text == nullptr) return "(refused)";
  std::string copy = text;
  // The size is an upper bound, not the exact length: "rv32i2p0_m2p0_a2p0_c2p0" needs 23 + 1
  // bytes, while the function answers 26.
  EXPECT_LE(copy.size() + 1, riscv_arch_string_size(&list));
  std::free(text);
  return copy;
}

// Some strings appear twice, with and without defaults, because the result depends on it.
// "rv64g3p1" gives each letter 3.1 without defaults but 2.0 with them, whereas "rv32e1p9m" with
// defaults keeps the written 1.9 for e and gives the implied i 2.0.
TEST(RiscvIsaParse, AcceptedStrings) {
  const struct {
    const char *text;
    bool defaults;
    unsigned xlen;
    // Nodes in list order, in the format parse() builds. In "rv32i2p" no digit follows the p, so
    // it is read as the p extension and not as a version separator.
    const char *subsets;
  } cases[] = {
      {"rv32imafdc", false, 32, "i 0.0 m 0.0 a 0.0 f 0.0 d 0.0 c 0.0"},
      {"rv64gc", true, 64, "i 2.0 m 2.0 a 2.0 f 2.0 d 2.0 c 2.0"},
      {"rv64gc", false, 64, "i 0.0 m 0.0 a 0.0 f 0.0 d 0.0 c 0.0"},
      {"rv64g3p1", true, 64, "i 2.0 m 2.0 a 2.0 f 2.0 d 2.0"},
      {"rv64g3p1", false, 64, "i 3.1 m 3.1 a 3.1 f 3.1 d 3.1"},
      {"rv64gqc", true, 64, "i 2.0 m 2.0 a 2.0 f 2.0 d 2.0 q 2.0 c 2.0"},
      {"rv32i2p1", false, 32, "i 2.1"},
      {"rv32i2p", false, 32, "i 2.0 p 0.0"},
      {"rv32i2p", true, 32, "i 2.0 p 2.1"},
      {"rv32i7_m3", true, 32, "i 7.0 m 3.0"},
      {"rv32i2p0_m2p0_xfoo", false, 32, "i 2.0 m 2.0 xfoo 0.0"},
      {"rv32i_zicsr_xabc", false, 32, "i 0.0 zicsr 0.0 xabc 0.0"},
      {"rv32izicsr2p0_xa1_xb", true, 32, "i 2.0 zicsr 2.0 xa 1.0 xb 0.0"},
      {"rv32e", true, 32, "e 2.0 i 2.0"},
      {"rv32e1p9m", false, 32, "e 1.9 i 1.9 m 0.0"},
      {"rv32e1p9m", true, 32, "e 1.9 i 2.0 m 2.0"},
      {"rv32i__m___c", false, 32, "i 0.0 m 0.0 c 0.0"},
      // What compilers write today: the C library's start files, and z names
      // in canonical order (by category letter i, m, a, f, d, q, l, c, b, j,
      // t, p, v, n, then other letters alphabetically; by name within one).
      {"rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0", false, 64,
       "i 2.1 m 2.0 a 2.1 f 2.2 d 2.2 c 2.0 zicsr 2.0 zifencei 2.0 zmmul 1.0"},
      {"rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_zfh1p0_zba1p0", false, 64,
       "i 2.0 m 2.0 a 2.0 f 2.0 d 2.0 c 2.0 zfh 1.0 zba 1.0"},
      {"rv64gc_zifencei", true, 64, "i 2.0 m 2.0 a 2.0 f 2.0 d 2.0 c 2.0 zifencei 0.0"},
      {"rv64i_zicbom_zicbop_zicboz_zicntr_zicond_zicsr_zifencei_zihintntl_zihintpause_zihpm"
       "_zmmul_zawrs_zfa_zfh_zfhmin_zca_zcb_zcd_zcf_zba_zbb_zbc_zbkb_zbs_ztso_zvbb_zvfh_zk_zkn"
       "_zknd_zkne_zknh_zkr_zks_zkt_xfoo",
       false, 64,
       "i 0.0 zicbom 0.0 zicbop 0.0 zicboz 0.0 zicntr 0.0 zicond 0.0 zicsr 0.0 zifencei 0.0 "
       "zihintntl 0.0 zihintpause 0.0 zihpm 0.0 zmmul 0.0 zawrs 0.0 zfa 0.0 zfh 0.0 zfhmin 0.0 "
       "zca 0.0 zcb 0.0 zcd 0.0 zcf 0.0 zba 0.0 zbb 0.0 zbc 0.0 zbkb 0.0 zbs 0.0 ztso 0.0 "
       "zvbb 0.0 zvfh 0.0 zk 0.0 zkn 0.0 zknd 0.0 zkne 0.0 zknh 0.0 zkr 0.0 zks 0.0 zkt 0.0 "
       "xfoo 0.0"},
      {"rv32imac_zba1p0_zbkb_zbs1p0", false, 32, "i 0.0 m 0.0 a 0.0 c 0.0 zba 1.0 zbkb 0.0 zbs 1.0"},
      {"rv64imafdqlcbjtpvn", false, 64,
       "i 0.0 m 0.0 a 0.0 f 0.0 d 0.0 q 0.0 l 0.0 c 0.0 b 0.0 j 0.0 t 0.0 p 0.0 v 0.0 n 0.0"},
      // Known names with digits inside run to the version at the end of their text.
      {"rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_v1p0_zve32f1p0_zve32x1p0_zve64d1p0_zvl128b1p0_zvl32b1p0"
       "_zvl64b1p0",
       false, 64,
       "i 2.0 m 2.0 a 2.0 f 2.0 d 2.0 c 2.0 v 1.0 zve32f 1.0 zve32x 1.0 zve64d 1.0 zvl128b 1.0 "
       "zvl32b 1.0 zvl64b 1.0"},
      {"rv64gcv_zvl256b", true, 64, "i 2.0 m 2.0 a 2.0 f 2.0 d 2.0 c 2.0 v 2.0 zvl256b 0.0"},
      {"rv32i_za64rs_zvl1024b2_zvl65536b3p1", false, 32, "i 0.0 za64rs 0.0 zvl1024b 2.0 zvl65536b 3.1"},
      // Versions wrap in 32 bits, as they always have.
      {"rv32i4294967298", false, 32, "i 2.0"},
      {"rv32i2147483648", false, 32, "i -2147483648.0"},
  };
  for (const auto &t : cases) {
    parsed r = parse(t.text, t.defaults);
    EXPECT_TRUE(r.ok) << t.text;
    EXPECT_TRUE(r.messages.empty()) << t.text << ": " << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(r.xlen, t.xlen) << t.text;
    // The suffix tells apart rows that share the same text, such as the two for "rv64gc".
    EXPECT_EQ(r.subsets, t.subsets) << t.text << (t.defaults ? " (defaults)" : "");
  }
}

// Every row is parsed without defaults, so kept shows 0.0 wherever the text has no version. It
// also pins down when each check happens: "rv32id" is refused after d was appended, but
// "rv32imfad" before its misplaced a was.
TEST(RiscvIsaParse, RefusedStringsReportOnce) {
  const struct {
    const char *text;
    // The complete text, starting with the whole input string. Names are quoted without their
    // version, so "rv32i_x2p0" complains about 'x'.
    const char *message;
    const char *kept;  // what the list holds when the parser gave up
  } cases[] = {
      {"rv16i", "-march=rv16i: ISA string must begin with rv32 or rv64", ""},
      {"RV32I", "-march=RV32I: ISA string must begin with rv32 or rv64", ""},
      {"rv32", "-march=rv32: first ISA subset must be `e', `i' or `g'", ""},
      {"rv32m", "-march=rv32m: first ISA subset must be `e', `i' or `g'", ""},
      {"rv64e", "-march=rv64e: rv64e is not a valid base ISA", "e 0.0 i 0.0"},
      {"rv32imfad", "-march=rv32imfad: ISA string is not in canonical order. `a'",
       "i 0.0 m 0.0 f 0.0"},
      {"rv32imm", "-march=rv32imm: ISA string is not in canonical order. `m'", "i 0.0 m 0.0"},
      {"rv64gm", "-march=rv64gm: ISA string is not in canonical order. `m'",
       "i 0.0 m 0.0 a 0.0 f 0.0 d 0.0"},
      {"rv32ik", "-march=rv32ik: unsupported ISA subset `k'", "i 0.0"},
      {"rv32ii", "-march=rv32ii: unsupported ISA subset `i'", "i 0.0"},
      {"rv32iM", "-march=rv32iM: unsupported ISA subset `M'", "i 0.0"},
      {"rv32ef", "-march=rv32ef: rv32e does not support the `f' extension", "e 0.0 i 0.0 f 0.0"},
      {"rv32id", "-march=rv32id: `d' extension requires `f' extension", "i 0.0 d 0.0"},
      {"rv64ifq", "-march=rv64ifq: `q' extension requires `d' extension", "i 0.0 f 0.0 q 0.0"},
      {"rv32ifdq", "-march=rv32ifdq: rv32 does not support the `q' extension",
       "i 0.0 f 0.0 d 0.0 q 0.0"},
      {"rv32i_zicsr2p", "-march=rv32i_zicsr2p: Expect number after `2p'.", "i 0.0"},
      {"rv32i_xfoo12p_", "-march=rv32i_xfoo12p_: Expect number after `12p'.", "i 0.0"},
      {"rv32i_xabc_zicsr", "-march=rv32i_xabc_zicsr: unexpected ISA string at end: zicsr",
       "i 0.0 xabc 0.0"},
      {"rv32i_xabc_m", "-march=rv32i_xabc_m: unexpected ISA string at end: m", "i 0.0 xabc 0.0"},
      {"rv32i_zfoo", "-march=rv32i_zfoo: Invalid or unknown z ISA extension: 'zfoo'", "i 0.0"},
      {"rv32i_Zicsr", "-march=rv32i_Zicsr: unsupported ISA subset `Z'", "i 0.0"},
      {"rv32i_sfoo", "-march=rv32i_sfoo: Invalid or unknown s ISA extension: 'sfoo'", "i 0.0"},
      {"rv32isx", "-march=rv32isx: Invalid or unknown s ISA extension: 'sx'", "i 0.0"},
      {"rv32i_x", "-march=rv32i_x: Invalid or unknown x ISA extension: 'x'", "i 0.0"},
      {"rv32i_x2p0", "-march=rv32i_x2p0: Invalid or unknown x ISA extension: 'x'", "i 0.0"},
      {"rv32i_xb_xa",
       "-march=rv32i_xb_xa: x ISA extension not in canonical order: 'xa' must come before "
       "'xb'.",
       "i 0.0 xb 0.0"},
      {"rv32i_xa_xa", "-march=rv32i_xa_xa: Duplicate x ISA extension: 'xa'", "i 0.0 xa 0.0"},
      {"rv32i_xa_XA", "-march=rv32i_xa_XA: unexpected ISA string at end: XA", "i 0.0 xa 0.0"},
      {"rv32i_xabc2p0xdef", "-march=rv32i_xabc2p0xdef: x must separate with _",
       "i 0.0 xabc 2.0"},
      {"rv32i_zicsr3x", "-march=rv32i_zicsr3x: z must separate with _", "i 0.0 zicsr 3.0"},
      // Only a known name takes its digits in: others end at their first digit.
      {"rv64i_zvl128", "-march=rv64i_zvl128: Invalid or unknown z ISA extension: 'zvl'", "i 0.0"},
      {"rv64i_zve31x", "-march=rv64i_zve31x: Invalid or unknown z ISA extension: 'zve'", "i 0.0"},
      {"rv64i_zvl32b_zvl128b",
       "-march=rv64i_zvl32b_zvl128b: z ISA extension not in canonical order: 'zvl128b' must come "
       "before 'zvl32b'.",
       "i 0.0 zvl32b 0.0"},
      // z names out of canonical order: by category letter first, then by name.
      {"rv64i_zmmul_zicsr",
       "-march=rv64i_zmmul_zicsr: z ISA extension not in canonical order: 'zicsr' must come "
       "before 'zmmul'.",
       "i 0.0 zmmul 0.0"},
      {"rv64i_zba_zicsr",
       "-march=rv64i_zba_zicsr: z ISA extension not in canonical order: 'zicsr' must come "
       "before 'zba'.",
       "i 0.0 zba 0.0"},
      {"rv64i_zba_zfh",
       "-march=rv64i_zba_zfh: z ISA extension not in canonical order: 'zfh' must come "
       "before 'zba'.",
       "i 0.0 zba 0.0"},
      {"rv64i_zbs_zba",
       "-march=rv64i_zbs_zba: z ISA extension not in canonical order: 'zba' must come "
       "before 'zbs'.",
       "i 0.0 zbs 0.0"},
      {"rv64i_zkn_zvbb",
       "-march=rv64i_zkn_zvbb: z ISA extension not in canonical order: 'zvbb' must come "
       "before 'zkn'.",
       "i 0.0 zkn 0.0"},
      {"rv64i_zifencei_zifencei", "-march=rv64i_zifencei_zifencei: Duplicate z ISA extension: 'zifencei'",
       "i 0.0 zifencei 0.0"},
      // Unknown and misspelt names stay refused.
      {"rv64i_zicsr_zbx", "-march=rv64i_zicsr_zbx: Invalid or unknown z ISA extension: 'zbx'",
       "i 0.0 zicsr 0.0"},
      {"rv64i_zifence", "-march=rv64i_zifence: Invalid or unknown z ISA extension: 'zifence'",
       "i 0.0"},
      {"rv64i_z", "-march=rv64i_z: Invalid or unknown z ISA extension: 'z'", "i 0.0"},
  };
  for (const auto &t : cases) {
    parsed r = parse(t.text);
    EXPECT_FALSE(r.ok) << t.text;
    // Must be an ASSERT, because the next check reads messages[0]. It also catches a parser that
    // reports a second error after the first.
    ASSERT_EQ(r.messages.size(), 1u) << t.text;
    EXPECT_EQ(r.messages[0], t.message);
    EXPECT_EQ(r.subsets, t.kept) << t.text;
  }
}

TEST(RiscvIsaParse, HostileTextStaysLinearAndBounded) {
  // Many extensions, huge names and endless digits must neither crash nor
  // take quadratic time.
  std::string many = "rv64i";
  // x names must come in ascending order, and the zero padding sees to that by giving all of them
  // the same length. Index 12 becomes "_xaaaaabc". Unpadded, 9 would be "_xj" and 10 "_xba", which
  // sorts before it and would be refused.
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "_x%07d", i);
    // Names carry digits only as versions, so spell the index in letters.
    for (char *c = name + 2; *c; ++c) *c = static_cast<char>('a' + (*c - '0'));
    many += name;
  }
  parsed r = parse(many);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.messages.size(), 0u);

  std::string long_name = "rv32i_x" + std::string(200000, 'q');
  EXPECT_TRUE(parse(long_name).ok);

  // Both numbers are far beyond 32 bits and wrap. Only acceptance is checked, not the version that
  // comes out.
  std::string digits = "rv32i" + std::string(100000, '9') + "p" + std::string(100000, '7');
  parsed d = parse(digits);
  EXPECT_TRUE(d.ok);

  // After an x name only further x names may follow, so the whole run of # is left over and quoted
  // in the message.
  std::string junk = "rv32i_xa_" + std::string(100000, '#');
  parsed j = parse(junk);
  EXPECT_FALSE(j.ok);
  ASSERT_EQ(j.messages.size(), 1u);
  EXPECT_EQ(j.messages[0], "-march=" + junk + ": unexpected ISA string at end: " +
                               std::string(100000, '#'));
}

// Append keeps call order and neither merges nor rejects a name that differs only in case, so Xfoo
// 1.3 and xfoo 4.0 are two nodes here.
TEST(RiscvIsaList, FindAppendFree) {
  riscv_subset_list list = {nullptr, nullptr};
  riscv_subset_append(&list, "i", 2, 0);
  riscv_subset_append(&list, "Xfoo", 1, 3);
  riscv_subset_append(&list, "xfoo", 4, 0);
  ASSERT_NE(list.first, nullptr);
  EXPECT_STREQ(list.first->ext_name, "i");
  EXPECT_STREQ(list.last->ext_name, "xfoo");

  // Lookup ignores case and stops at the first match, so it finds Xfoo 1.3 and not the later xfoo
  // 4.0.
  riscv_subset *found = riscv_subset_find(&list, "XFOO");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->version_major, 1);
  EXPECT_EQ(riscv_subset_find(&list, "m"), nullptr);

  const struct {
    const char *name;
    // -1 accepts any number in that position: {-1, 3} matches 1.3, while {1, 0} does not.
    int32_t major, minor;
    bool found;
  } versions[] = {
      {"xfoo", 1, 3, true}, {"xfoo", -1, 3, true}, {"xfoo", 1, -1, true}, {"xfoo", -1, -1, true},
      // Only the first node of the name is looked at.
      {"xfoo", 4, 0, false}, {"xfoo", 1, 0, false}, {"I", 2, 0, true}, {"q", -1, -1, false},
  };
  for (const auto &v : versions) {
    riscv_subset *s = riscv_subset_find_version(&list, v.name, v.major, v.minor);
    EXPECT_EQ(s != nullptr, v.found) << v.name << " " << v.major << "." << v.minor;
    if (s != nullptr) {
      // A version lookup must return the very node the plain lookup finds, not merely one with an
      // equal name.
      EXPECT_EQ(s, riscv_subset_find(&list, v.name));
    }
  }

  riscv_subset_list_free(&list);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  riscv_subset_list_free(&list);  // an empty list frees to itself
}

TEST(RiscvIsaList, SmallFunctions) {
  EXPECT_STREQ(riscv_std_ext_order(), "mafdqlcbjtpvn");
  const struct {
    const char *name;
    // Only lower-case s, z and x have a class of their own. Everything else, including "S", "X"
    // and the empty name, is class 3.
    int cls;
  } classes[] = {{"sfoo", 0}, {"zicsr", 1}, {"xabc", 2}, {"m", 3}, {"S", 3}, {"X", 3}, {"", 3}};
  for (const auto &c : classes) EXPECT_EQ(riscv_ext_prefix_class(c.name), c.cls) << c.name;
  // The class number doubles as the index into riscv_prefix_classes, so the order of that table
  // matters.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(riscv_prefix_classes[i].class_number, i);
    EXPECT_STREQ(riscv_prefix_classes[i].prefix, i == 0 ? "s" : i == 1 ? "z" : "x");
  }
  EXPECT_FALSE(riscv_valid_s_ext("sxyz"));
  EXPECT_FALSE(riscv_valid_s_ext("s"));
  EXPECT_TRUE(riscv_valid_z_ext("zicsr"));
  EXPECT_FALSE(riscv_valid_z_ext("Zicsr"));
  // The whole name has to match: a known name with a letter added is refused, and so is one cut
  // short, such as "zvl128" below.
  EXPECT_FALSE(riscv_valid_z_ext("zicsrx"));
  for (const char *name : {"zifencei", "zmmul", "zba", "zbb", "zbc", "zbs", "zicbom", "zicbop",
                           "zicboz", "zihintpause", "zfh", "zfhmin", "zca", "zkn", "zicond"})
    EXPECT_TRUE(riscv_valid_z_ext(name)) << name;
  for (const char *name : {"zve32x", "zve64d", "zvl32b", "zvl128b", "zvl65536b", "za64rs"})
    EXPECT_TRUE(riscv_valid_z_ext(name)) << name;
  for (const char *name : {"z", "za", "zb", "zfoo", "ZBA", "zicsr2", "zzzz", "", "zvl", "zve", "zvl128"})
    EXPECT_FALSE(riscv_valid_z_ext(name)) << name;
  const struct {
    const char *name;
    bool known;
    int32_t major, minor;
  } versions[] = {{"zicsr", true, 2, 0},   {"zifencei", true, 2, 0}, {"zmmul", true, 1, 0},
                  {"zihintpause", true, 2, 0}, {"zba", true, 1, 0}, {"zfhmin", true, 1, 0},
                  {"zbx", false, 7, 7},    {"xfoo", false, 7, 7}};
  for (const auto &v : versions) {
    // No known row expects 7, so a 7 left afterwards proves that an unknown name leaves both
    // outputs alone.
    int32_t major = 7, minor = 7;
    EXPECT_EQ(riscv_z_ext_version(v.name, &major, &minor), v.known) << v.name;
    EXPECT_EQ(major, v.major) << v.name;
    EXPECT_EQ(minor, v.minor) << v.name;
  }
  const struct {
    const char *a, *b;
    int sign;
  } orders[] = {{"zicsr", "zmmul", -1}, {"zmmul", "zba", -1},  {"zfh", "zba", -1},
                {"zba", "zbb", -1},     {"zbb", "zba", 1},     {"zvbb", "zkn", -1},
                {"zkn", "zkr", -1},     {"ZBA", "zba", 0},     {"zicsr", "zicsr", 0},
                {"xb", "xa", 1},        {"xzz", "xa", 1},      {"sfoo", "sbar", 1}};
  for (const auto &o : orders) {
    int r = riscv_compare_prefixed_names(o.a, o.b);
    // Only the sign of the comparison is fixed, not its size, so it is reduced to -1, 0 or 1. A
    // result of -5 becomes 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), o.sign) << o.a << " " << o.b;
  }
  EXPECT_TRUE(riscv_valid_x_ext("xa"));
  EXPECT_TRUE(riscv_valid_x_ext("xx"));
  EXPECT_FALSE(riscv_valid_x_ext("x"));
  EXPECT_FALSE(riscv_valid_x_ext("X"));

  const struct {
    int64_t n;
    // A minus sign counts as a character: -10 has width 3, and INT64_MIN has 19 digits plus the
    // sign. Negating that value would overflow int64_t.
    unsigned width;
  } widths[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {2147483647, 10},
                {-1, 2}, {-10, 3}, {INT64_MIN, 20}};
  for (const auto &w : widths) EXPECT_EQ(riscv_decimal_width(w.n), w.width) << w.n;
}

// The writer follows list order and does not sort. The letters e and i get no underscore before
// them wherever they stand, as in "rv32e1p9_m2p0i2p0"; other names do.
TEST(RiscvIsaWriter, CanonicalText) {
  const struct {
    unsigned xlen;
    std::vector<std::tuple<const char *, int32_t, int32_t>> nodes;
    const char *text;
    // Each node adds its name, both numbers and two characters for p and underscore: xfoo 10.123
    // adds 4 + 2 + 3 + 2 = 11. An i implied by e is counted although it is not written, so
    // "rv32e1p9_m2p0" still has three nodes of 5.
    size_t size;
  } cases[] = {
      {32, {{"i", 2, 0}, {"m", 2, 0}, {"a", 2, 0}, {"c", 2, 0}}, "rv32i2p0_m2p0_a2p0_c2p0", 6 + 4 * 5},
      {32, {{"e", 1, 9}, {"i", 2, 0}, {"m", 2, 0}}, "rv32e1p9_m2p0", 6 + 3 * 5},
      {64, {{"i", 2, 1}, {"zicsr", 2, 0}, {"xfoo", 10, 123}}, "rv64i2p1_zicsr2p0_xfoo10p123",
       6 + 5 + 9 + 11},
      // Only an i right after an e is implied by it.
      {32, {{"i", 2, 0}, {"e", 1, 9}}, "rv32i2p0e1p9", 6 + 5 + 5},
      {32, {{"e", 1, 9}, {"m", 2, 0}, {"i", 2, 0}}, "rv32e1p9_m2p0i2p0", 6 + 3 * 5},
      {64, {}, "rv64", 6},
      {64, {{"i", 2147483647, 0}}, "rv64i2147483647p0", 6 + 1 + 10 + 1 + 2},
  };
  for (const auto &t : cases) {
    riscv_subset_list list = {nullptr, nullptr};
    for (const auto &[name, major, minor] : t.nodes) riscv_subset_append(&list, name, major, minor);
    // Exact here, whereas written() only checks that the text fits.
    EXPECT_EQ(riscv_arch_string_size(&list), t.size) << t.text;
    EXPECT_EQ(written(t.xlen, list), t.text);
    riscv_subset_list_free(&list);
  }
}

TEST(RiscvIsaWriter, RefusesVersionsThatDoNotFit) {
  // Numbers the parser wrapped past INT32_MAX come out negative; no ISA
  // string can carry them, so the writer gives no text.
  for (const auto &[major, minor] : {std::pair{-1, 0}, {0, -1}, {INT32_MIN, INT32_MIN}}) {
    riscv_subset_list list = {nullptr, nullptr};
    riscv_subset_append(&list, "i", 2, 0);
    riscv_subset_append(&list, "xbig", major, minor);
    // One unprintable version refuses the whole string; the valid i 2.0 before it does not come
    // back as partial text.
    EXPECT_EQ(written(64, list), "(refused)");
    // The size must still be usable for a list the writer refuses. The bound is 6, then 5 for
    // i2p0, 4 for the letters of xbig, 2 for p and underscore, and at least one character for each
    // number.
    EXPECT_GE(riscv_arch_string_size(&list), 6u + 5u + 4u + 2u + 2u);
    riscv_subset_list_free(&list);
  }
  // The i skipped after e is not written, so its version is irrelevant.
  riscv_subset_list list = {nullptr, nullptr};
  riscv_subset_append(&list, "e", 2, 0);
  riscv_subset_append(&list, "i", -5, -5);
  EXPECT_EQ(written(32, list), "rv32e2p0");
  riscv_subset_list_free(&list);
}

// Takes a list straight from parser to writer. In the third row i keeps its written 2.1, m and c
// take the default 2.0, zicsr has no default and becomes 0p0, and xfoo3 gains a minor of 0.
TEST(RiscvIsaWriter, ParsedStringsWriteBackCanonically) {
  const struct {
    const char *text;
    const char *canonical;
  } cases[] = {
      {"rv64gc", "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"},
      {"rv32e", "rv32e2p0"},
      {"rv32i2p1_m__c_zicsr_xfoo3", "rv32i2p1_m2p0_c2p0_zicsr0p0_xfoo3p0"},
      {"rv64gcv_zve32x_zvl128b1p0", "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_v2p0_zve32x0p0_zvl128b1p0"},
  };
  for (const auto &t : cases) {
    riscv_subset_list list = {nullptr, nullptr};
    // Filled in by the parser through the context and then handed to the writer, since the list
    // itself does not carry the word size.
    unsigned xlen = 0;
    riscv_parse_context context = {&list, capture_report, &xlen, test_defaults};
    ASSERT_TRUE(riscv_parse_isa_string(&context, t.text)) << t.text;
    EXPECT_EQ(written(xlen, list), t.canonical);
    riscv_subset_list_free(&list);
  }
}

}  // namespace
