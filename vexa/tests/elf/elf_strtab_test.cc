// The ELF string-table builder: interning, reference counts, rollback, tail
// sharing in the layout and the written bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <vexa/elf/elf-strtab.h>
#include <vexa/vexa.h>

namespace {

struct table_ptr {
  elf_strtab *t = _vexa_elf_strtab_create();
  ~table_ptr() { _vexa_elf_strtab_destroy(t); }
};

// Lays the table out, turns every reference into an offset as a writer does,
// and answers the bytes written.
std::string write_out(elf_strtab *t) {
  vexa *h = vexa_create_blank("strtab-memory", nullptr);
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(vexa_make_in_memory_writable(h));
  EXPECT_TRUE(_vexa_elf_strtab_write(h, t));
  auto *buffer = static_cast<vexa_memory_buffer *>(h->stream);
  std::string bytes(reinterpret_cast<const char *>(buffer->data), buffer->size);
  vexa_close_without_writing(h);
  return bytes;
}

int assertions = 0;
void count_assertion(const char *, const char *, const char *, int) { ++assertions; }

} // namespace

TEST(ElfStrtab, TailsShareTheBytesOfLongerStrings) {
  table_ptr tab;
  ASSERT_NE(tab.t, nullptr);
  uint64_t abc = _vexa_elf_strtab_intern(tab.t, "abc", true);
  uint64_t bc = _vexa_elf_strtab_intern(tab.t, "bc", true);
  uint64_t c = _vexa_elf_strtab_intern(tab.t, "c", true);
  EXPECT_EQ(abc, 1u);
  EXPECT_EQ(bc, 2u);
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(_vexa_elf_strtab_total_size(tab.t), 4u); // the entry count while open
  _vexa_elf_strtab_layout(tab.t);
  EXPECT_EQ(_vexa_elf_strtab_total_size(tab.t), 5u);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, abc), 1u);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, bc), 2u);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, c), 3u);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, 0), 0u);
  EXPECT_EQ(write_out(tab.t), std::string("\0abc\0", 5));
}

TEST(ElfStrtab, OnlyRealTailsAreShared) {
  table_ptr tab;
  uint64_t bc = _vexa_elf_strtab_intern(tab.t, "bc", false);
  uint64_t abcd = _vexa_elf_strtab_intern(tab.t, "abcd", false);
  uint64_t xbcd = _vexa_elf_strtab_intern(tab.t, "xbcd", false);
  uint64_t cd = _vexa_elf_strtab_intern(tab.t, "cd", false);
  _vexa_elf_strtab_layout(tab.t);
  // bc stands alone; cd lives inside one of the two strings ending in bcd.
  EXPECT_EQ(_vexa_elf_strtab_total_size(tab.t), 1u + 3 + 5 + 5);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, bc), 1u);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, abcd), 4u);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, xbcd), 9u);
  uint64_t cd_offset = _vexa_elf_strtab_final_offset(tab.t, cd);
  EXPECT_TRUE(cd_offset == 6u || cd_offset == 11u) << cd_offset;
  std::string bytes = write_out(tab.t);
  EXPECT_EQ(bytes, std::string("\0bc\0abcd\0xbcd\0", 14));
  EXPECT_EQ(std::string(bytes.c_str() + cd_offset), "cd");
}

TEST(ElfStrtab, ReferencesDecideWhatSurvives) {
  table_ptr tab;
  uint64_t a = _vexa_elf_strtab_intern(tab.t, "alpha", true);
  EXPECT_EQ(_vexa_elf_strtab_intern(tab.t, "alpha", true), a);
  EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, a), 2u);
  uint64_t b = _vexa_elf_strtab_intern(tab.t, "beta", true);
  _vexa_elf_strtab_release(tab.t, a);
  EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, a), 1u);
  _vexa_elf_strtab_release(tab.t, b);
  _vexa_elf_strtab_retain(tab.t, 0);  // ignored
  _vexa_elf_strtab_release(tab.t, ELF_STRTAB_FAILED);  // ignored
  EXPECT_EQ(_vexa_elf_strtab_intern(tab.t, "", true), 0u);
  _vexa_elf_strtab_layout(tab.t);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, a), 1u);
  EXPECT_EQ(write_out(tab.t), std::string("\0alpha\0", 7));
}

TEST(ElfStrtab, RollbackForgetsLaterStrings) {
  table_ptr tab;
  uint64_t one = _vexa_elf_strtab_intern(tab.t, "one", true);
  uint64_t two = _vexa_elf_strtab_intern(tab.t, "two", true);
  elf_strtab_snapshot *snap = _vexa_elf_strtab_snapshot(tab.t);
  ASSERT_NE(snap, nullptr);
  uint64_t three = _vexa_elf_strtab_intern(tab.t, "three", true);
  _vexa_elf_strtab_retain(tab.t, one);
  EXPECT_EQ(three, 3u);
  _vexa_elf_strtab_rollback(tab.t, snap);
  std::free(snap);
  EXPECT_EQ(_vexa_elf_strtab_entry_count(tab.t), 3u);
  EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, one), 1u);
  // Interning the dropped string again gives it a new place.
  uint64_t again = _vexa_elf_strtab_intern(tab.t, "three", true);
  EXPECT_EQ(again, 3u);
  EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, again), 1u);
  uint64_t four = _vexa_elf_strtab_intern(tab.t, "four", true);
  EXPECT_EQ(four, 4u);
  _vexa_elf_strtab_layout(tab.t);
  for (uint64_t i : {one, two, again, four}) _vexa_elf_strtab_final_offset(tab.t, i);
  EXPECT_EQ(write_out(tab.t), std::string("\0one\0two\0three\0four\0", 20));

  table_ptr empty_again;
  _vexa_elf_strtab_intern(empty_again.t, "gone", true);
  _vexa_elf_strtab_rollback(empty_again.t, nullptr);
  EXPECT_EQ(_vexa_elf_strtab_entry_count(empty_again.t), 1u);
}

// Inputs tried and rejected one after another (a rollback each) leave their strings'
// places in the lookup behind; the numbers a later string gets, the one a dropped text
// gets when it comes back, and every lookup stay as in a table that never held them.
TEST(ElfStrtab, ManyRollbacksKeepLookupsRight) {
  table_ptr tab, plain;
  std::vector<uint64_t> kept;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "kept" + std::to_string(i);
    kept.push_back(_vexa_elf_strtab_intern(tab.t, name.c_str(), true));
    EXPECT_EQ(_vexa_elf_strtab_intern(plain.t, name.c_str(), true), kept.back());
  }
  for (int round = 0; round < 300; ++round) {
    elf_strtab_snapshot *snap = _vexa_elf_strtab_snapshot(tab.t);
    ASSERT_NE(snap, nullptr);
    for (int k = 0; k < 50; ++k) {
      // Texts of their own buffer, gone after the rollback: a lookup must not read them.
      std::string dropped = "dropped" + std::to_string(round) + "_" + std::to_string(k);
      EXPECT_EQ(_vexa_elf_strtab_intern(tab.t, dropped.c_str(), false), 101u + k);
      EXPECT_EQ(_vexa_elf_strtab_intern(tab.t, "kept7", false), kept[7]);
    }
    _vexa_elf_strtab_rollback(tab.t, snap);
    std::free(snap);
    ASSERT_EQ(_vexa_elf_strtab_entry_count(tab.t), 101u);
  }
  EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, kept[7]), 1u);
  // A dropped text met again is a new string, after the kept ones.
  EXPECT_EQ(_vexa_elf_strtab_intern(tab.t, "dropped299_49", true), 101u);
  EXPECT_EQ(_vexa_elf_strtab_intern(plain.t, "dropped299_49", true), 101u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(_vexa_elf_strtab_intern(tab.t, ("kept" + std::to_string(i)).c_str(), false), kept[i]);
  _vexa_elf_strtab_layout(tab.t);
  _vexa_elf_strtab_layout(plain.t);
  EXPECT_EQ(_vexa_elf_strtab_total_size(tab.t), _vexa_elf_strtab_total_size(plain.t));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, kept[i]), _vexa_elf_strtab_final_offset(plain.t, kept[i]));
    _vexa_elf_strtab_final_offset(tab.t, kept[i]);
  }
  _vexa_elf_strtab_final_offset(tab.t, 101);
  _vexa_elf_strtab_final_offset(plain.t, 101);
  EXPECT_EQ(write_out(tab.t), write_out(plain.t));
}

TEST(ElfStrtab, EmptyTableAndManyStrings) {
  table_ptr tab;
  _vexa_elf_strtab_layout(tab.t);
  EXPECT_EQ(_vexa_elf_strtab_total_size(tab.t), 1u);
  EXPECT_EQ(write_out(tab.t), std::string("\0", 1));

  // More strings than the initial array holds; the text lookup sees each.
  table_ptr big;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 200; ++i)
    ids.push_back(_vexa_elf_strtab_intern(big.t, ("name" + std::to_string(i)).c_str(), true));
  EXPECT_EQ(ids.back(), 200u);
  _vexa_elf_strtab_layout(big.t);
  uint64_t offset = 0;
  EXPECT_STREQ(_vexa_elf_strtab_text(big.t, ids[150], &offset), "name150");
  EXPECT_EQ(_vexa_elf_strtab_text(big.t, 0, nullptr), nullptr);
  for (uint64_t id : ids) _vexa_elf_strtab_final_offset(big.t, id);
  std::string bytes = write_out(big.t);
  EXPECT_EQ(bytes.size(), _vexa_elf_strtab_total_size(big.t));
  EXPECT_EQ(std::string(bytes.c_str() + offset), "name150");
}

// Texts that lie one after the other where the caller keeps them are written as one
// run; a dropped text, a shared tail or a copied text between them ends a run, and a
// run longer than the writer's buffer goes out whole.
TEST(ElfStrtab, TextsKeptInARowAreWrittenAsTheyWouldBeOneByOne) {
  table_ptr tab;
  std::string kept("one\0two\0three\0four\0", 19);
  std::string block;
  for (int i = 0; i < 10000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%05d", i);
    block.append(name, 7);
  }
  kept += block;
  const char *at = kept.data();
  std::vector<uint64_t> live;
  live.push_back(_vexa_elf_strtab_intern(tab.t, at, false));        // one
  live.push_back(_vexa_elf_strtab_intern(tab.t, at + 4, false));    // two
  const uint64_t three = _vexa_elf_strtab_intern(tab.t, at + 8, false);
  _vexa_elf_strtab_release(tab.t, three);                           // dropped
  live.push_back(_vexa_elf_strtab_intern(tab.t, at + 14, false));   // four
  live.push_back(_vexa_elf_strtab_intern(tab.t, "five", true));     // a copy of its own
  live.push_back(_vexa_elf_strtab_intern(tab.t, at + 5, false));    // "wo", a tail of "two"
  for (int i = 0; i < 10000; ++i) live.push_back(_vexa_elf_strtab_intern(tab.t, at + 19 + 7 * i, false));
  _vexa_elf_strtab_layout(tab.t);
  std::vector<uint64_t> offsets;
  for (uint64_t id : live) offsets.push_back(_vexa_elf_strtab_final_offset(tab.t, id));
  const std::string bytes = write_out(tab.t);
  const std::string expected = std::string("\0one\0two\0four\0five\0", 19) + block;
  // Compared by size and first difference: the texts run to 70 KB.
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_EQ(std::mismatch(bytes.begin(), bytes.end(), expected.begin()).first - bytes.begin(),
            static_cast<std::ptrdiff_t>(bytes.size()));
  EXPECT_EQ(bytes.size(), _vexa_elf_strtab_total_size(tab.t));
  ASSERT_EQ(offsets.size(), live.size());
  EXPECT_EQ(std::string(bytes.c_str() + offsets[4]), "wo");
  EXPECT_EQ(std::string(bytes.c_str() + offsets[0]), "one");
  EXPECT_EQ(std::string(bytes.c_str() + offsets.back()), "n09999");
}

TEST(ElfStrtab, MisuseIsReportedAndHarmless) {
  vexa_assert_handler_fn previous = vexa_install_assert_handler(count_assertion);
  table_ptr tab;
  uint64_t x = _vexa_elf_strtab_intern(tab.t, "x", true);
  assertions = 0;
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, x), 0u); // before layout
  EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, 99), 0u);        // index out of range
  EXPECT_EQ(assertions, 2);
  _vexa_elf_strtab_layout(tab.t);
  EXPECT_EQ(_vexa_elf_strtab_intern(tab.t, "late", true), ELF_STRTAB_FAILED);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, x), 1u);
  EXPECT_EQ(_vexa_elf_strtab_final_offset(tab.t, x), 1u); // count already 0: reported
  EXPECT_EQ(assertions, 4);
  vexa_install_assert_handler(previous);
}

// The hinted intern takes the entry its slot names only when that entry holds the same
// text and still has that number; every answer is the one the plain intern gives.
TEST(ElfStrtab, HintedInternAnswersAsThePlainOne) {
  table_ptr tab;
  uint32_t slot = 0;
  const uint64_t alpha = _vexa_elf_strtab_intern_hinted(tab.t, "alpha", &slot);
  EXPECT_EQ(alpha, 1u);
  EXPECT_EQ(slot, 1u);
  // The same text again through the slot: the same entry, one more reference.
  std::string copy = "alpha";
  EXPECT_EQ(_vexa_elf_strtab_intern_hinted(tab.t, copy.c_str(), &slot), alpha);
  EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, alpha), 2u);
  // Texts that differ from the hinted one, also as its head or with it as their head.
  struct probe {
    const char *text;
    uint64_t index;  // what the plain intern gives
  };
  const uint64_t beta = _vexa_elf_strtab_intern(tab.t, "beta", false);
  const probe probes[] = {{"alph", 3}, {"alphab", 4}, {"beta", beta}, {"alpha", alpha}, {"", 0}};
  for (const probe &p : probes) {
    uint32_t hinted = static_cast<uint32_t>(alpha);
    const uint32_t before = p.index != 0 ? _vexa_elf_strtab_refs(tab.t, p.index) : 0;
    EXPECT_EQ(_vexa_elf_strtab_intern_hinted(tab.t, p.text, &hinted), p.index) << p.text;
    EXPECT_EQ(hinted, p.index) << p.text;
    if (p.index != 0) EXPECT_EQ(_vexa_elf_strtab_refs(tab.t, p.index), before + 1) << p.text;
  }
  // A slot naming a number that a rollback gave up, past the count or given again to
  // another text, is not taken.
  elf_strtab_snapshot *snap = _vexa_elf_strtab_snapshot(tab.t);
  ASSERT_NE(snap, nullptr);
  uint32_t late = 0;
  EXPECT_EQ(_vexa_elf_strtab_intern_hinted(tab.t, "gamma", &late), 5u);
  _vexa_elf_strtab_rollback(tab.t, snap);
  std::free(snap);
  uint32_t past = late;
  EXPECT_EQ(_vexa_elf_strtab_intern_hinted(tab.t, "delta", &past), 5u);  // "gamma" is not taken
  EXPECT_EQ(_vexa_elf_strtab_intern_hinted(tab.t, "gamma", &late), 6u);  // nor is "delta" for it
  EXPECT_EQ(_vexa_elf_strtab_entry_count(tab.t), 7u);
  uint32_t stale = 0;
  EXPECT_EQ(_vexa_elf_strtab_intern_hinted(tab.t, "delta", &stale), 5u);
}

// A section's name interned with the hash its handle's table holds gives what the plain
// intern of its text gives: for the first of a name and a same-named twin made from
// another copy of the text, a renamed section, a section whose name was set directly
// since (its table's hash is of another text) and a standard section (in no table).
TEST(ElfStrtab, SectionNameInternAnswersAsThePlainOne) {
  vexa *h = vexa_create_blank("names.o", nullptr);
  ASSERT_NE(h, nullptr);
  const std::string long_name = ".text._ZN5outer5inner12long_functionINS_4itemEEEvRKT_" + std::string(60, 'x');
  const std::string twin_text = long_name;  // another copy of the same text
  vexa_section *first = vexa_add_duplicate_section_flags(h, long_name.c_str(), CODE);
  vexa_section *twin = vexa_add_duplicate_section_flags(h, twin_text.c_str(), CODE);
  vexa_section *renamed = vexa_add_duplicate_section_flags(h, ".data.before", 0);
  vexa_section *direct = vexa_add_duplicate_section_flags(h, ".bss.before", 0);
  ASSERT_TRUE(first && twin && renamed && direct);
  vexa_section_rename(renamed, ".data.after");
  direct->name = ".bss.after";

  table_ptr plain;
  table_ptr hashed;
  vexa_section *const sections[] = {first, twin, renamed, direct, vexa_abs_section, first};
  for (vexa_section *s : sections) {
    const uint64_t expected = _vexa_elf_strtab_intern(plain.t, s->name, false);
    EXPECT_EQ(_vexa_elf_strtab_intern_section_name(hashed.t, s), expected) << s->name;
    EXPECT_EQ(_vexa_elf_strtab_refs(hashed.t, expected), _vexa_elf_strtab_refs(plain.t, expected)) << s->name;
  }
  // The texts are found by the plain intern too: the hashes taken were those of the texts.
  for (vexa_section *s : sections) {
    const uint64_t at = _vexa_elf_strtab_intern(plain.t, s->name, false);
    EXPECT_EQ(_vexa_elf_strtab_intern(hashed.t, s->name, false), at) << s->name;
  }
  EXPECT_EQ(_vexa_elf_strtab_entry_count(hashed.t), _vexa_elf_strtab_entry_count(plain.t));
  EXPECT_EQ(write_out(hashed.t), write_out(plain.t));
  vexa_close_without_writing(h);
}

// Names interned with the hash taken ahead, in a table whose lookup was sized first, give
// what plain interning gives: the same numbers (a text met again finds its entry, also
// one interned the plain way), the same shared tails, offsets and written bytes.
TEST(ElfStrtab, PrehashedInternInAReservedTableAnswersAsThePlainOne) {
  table_ptr plain, ahead;
  _vexa_elf_strtab_reserve(ahead.t, 5000);
  std::vector<std::string> names;
  for (int copy = 0; copy < 3; ++copy)
    for (int block = 0; block < 700; ++block)
      names.push_back("c" + std::to_string(copy) + "_.LBB" + std::to_string(block % 90) + "_" + std::to_string(block));
  // Tails of the names above, a name met twice, texts across the eight-byte digits.
  for (const char *extra : {"_.LBB3_3", "LBB3_3", "3", "c1_.LBB7_7", "c1_.LBB7_7", "abcdefghijklmnopq", "bcdefghijklmnopq"})
    names.push_back(extra);
  std::vector<uint64_t> plain_index, ahead_index;
  for (size_t i = 0; i < names.size(); ++i) {
    const char *text = names[i].c_str();
    plain_index.push_back(_vexa_elf_strtab_intern(plain.t, text, false));
    if (i % 5 == 4) {
      ahead_index.push_back(_vexa_elf_strtab_intern(ahead.t, text, false));
      continue;
    }
    size_t length = 0;
    const uint32_t hash = _vexa_elf_strtab_hash(text, &length);
    EXPECT_EQ(length, names[i].size());
    _vexa_elf_strtab_prefetch(ahead.t, hash, 0);
    _vexa_elf_strtab_prefetch(ahead.t, hash, 1);
    ahead_index.push_back(_vexa_elf_strtab_intern_prehashed(ahead.t, text, hash, length));
  }
  EXPECT_EQ(_vexa_elf_strtab_intern_prehashed(ahead.t, "", 0, 0), 0u);
  EXPECT_EQ(ahead_index, plain_index);
  EXPECT_EQ(_vexa_elf_strtab_entry_count(ahead.t), _vexa_elf_strtab_entry_count(plain.t));
  _vexa_elf_strtab_layout(plain.t);
  _vexa_elf_strtab_layout(ahead.t);
  EXPECT_EQ(_vexa_elf_strtab_total_size(ahead.t), _vexa_elf_strtab_total_size(plain.t));
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(_vexa_elf_strtab_final_offset(ahead.t, ahead_index[i]),
              _vexa_elf_strtab_final_offset(plain.t, plain_index[i]))
        << names[i];
  EXPECT_EQ(write_out(ahead.t), write_out(plain.t));
}

// A reservation is the caller's estimate: strings past it (a link's file symbols) and
// far past it are interned as in a table never reserved.
TEST(ElfStrtab, InterningPastAReservationAnswersAsThePlainOne) {
  table_ptr plain, reserved;
  _vexa_elf_strtab_reserve(reserved.t, 300);
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("n" + std::to_string(i % 700) + "_" + std::to_string(i / 700));
  for (int i = 0; i < 1000; i += 3) names.push_back(names[i]);
  std::vector<uint64_t> a, b;
  for (const std::string &name : names) {
    a.push_back(_vexa_elf_strtab_intern(plain.t, name.c_str(), false));
    b.push_back(_vexa_elf_strtab_intern(reserved.t, name.c_str(), false));
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(_vexa_elf_strtab_entry_count(reserved.t), 1001u);
  // A reservation below what the table holds changes nothing.
  _vexa_elf_strtab_reserve(reserved.t, 10);
  EXPECT_EQ(_vexa_elf_strtab_intern(reserved.t, "n5_0", false), b[5]);
  EXPECT_EQ(_vexa_elf_strtab_intern(plain.t, "n5_0", false), a[5]);
  _vexa_elf_strtab_layout(plain.t);
  _vexa_elf_strtab_layout(reserved.t);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(_vexa_elf_strtab_final_offset(reserved.t, b[i]), _vexa_elf_strtab_final_offset(plain.t, a[i]));
  _vexa_elf_strtab_final_offset(reserved.t, b[5]);
  _vexa_elf_strtab_final_offset(plain.t, a[5]);
  EXPECT_EQ(write_out(reserved.t), write_out(plain.t));
}

namespace {

// The layout as the format's readers see it, worked out the plain way: the referenced
// texts in the order of their reversed bytes (a tail before the texts ending in it), and
// from the last to the first, a text that is a proper tail of the one kept last shares its
// bytes, any other is kept. Kept texts take their places in the order they were first
// interned. The offsets of `texts`, and the table's bytes.
std::pair<std::vector<uint64_t>, std::string> model_layout(const std::vector<std::string> &texts) {
  std::vector<size_t> order(texts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::string> reversed;
  for (const std::string &s : texts) reversed.emplace_back(s.rbegin(), s.rend());
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return reversed[a] < reversed[b]; });
  std::vector<long> host(texts.size(), -1);
  if (!order.empty()) {
    size_t reference = order.back();
    for (size_t k = order.size() - 1; k-- > 0;) {
      const std::string &key = texts[order[k]];
      const std::string &ref = texts[reference];
      if (key.size() < ref.size() && ref.compare(ref.size() - key.size(), key.size(), key) == 0)
        host[order[k]] = static_cast<long>(reference);
      else
        reference = order[k];
    }
  }
  std::vector<uint64_t> offsets(texts.size());
  std::string bytes(1, '\0');
  for (size_t i = 0; i < texts.size(); ++i)
    if (host[i] < 0) {
      offsets[i] = bytes.size();
      bytes += texts[i];
      bytes += '\0';
    }
  for (size_t i = 0; i < texts.size(); ++i)
    if (host[i] >= 0) {
      const std::string &h = texts[static_cast<size_t>(host[i])];
      offsets[i] = offsets[static_cast<size_t>(host[i])] + h.size() - texts[i].size();
    }
  return {offsets, bytes};
}

// Texts interned in this order, each once, every one referenced.
void expect_model_layout(const std::vector<std::string> &texts) {
  table_ptr tab;
  std::vector<uint64_t> ids;
  for (const std::string &text : texts) ids.push_back(_vexa_elf_strtab_intern(tab.t, text.c_str(), true));
  _vexa_elf_strtab_layout(tab.t);
  const auto [offsets, bytes] = model_layout(texts);
  ASSERT_EQ(_vexa_elf_strtab_total_size(tab.t), bytes.size());
  size_t wrong = 0;
  for (size_t i = 0; i < texts.size(); ++i)
    if (_vexa_elf_strtab_final_offset(tab.t, ids[i]) != offsets[i] && wrong++ < 5)
      ADD_FAILURE() << "\"" << texts[i] << "\" at " << offsets[i];
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(write_out(tab.t) == bytes);
}

// Distinct texts of LENGTH_MIN to LENGTH_MAX letters of ALPHABET, from a fixed seed.
std::vector<std::string> random_texts(size_t count, const std::string &alphabet, size_t length_min,
                                      size_t length_max, uint32_t seed) {
  std::vector<std::string> texts;
  std::set<std::string> seen;
  std::mt19937 next(seed);
  while (texts.size() < count) {
    std::string text;
    const size_t length = length_min + next() % (length_max - length_min + 1);
    for (size_t i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
    if (seen.insert(text).second) texts.push_back(text);
  }
  return texts;
}

}  // namespace

// The tails are found as the plain walk of every text finds them, whichever way the
// layout takes: tables with tails everywhere (two letters), one- and two-byte tails,
// texts that begin as others do inside them without being a tail, chains of tails
// (several texts ending in one), and large tables of many names with few tails (prefixed
// copies of one set of labels) or with lookups on nearly every byte.
TEST(ElfStrtab, SharedTailsAreThoseOfThePlainWalk) {
  const std::vector<std::vector<std::string>> tables = {
      {"a", "ba", "cba", "dcba", "xa", "b"},
      {"ab", "b", "cab", "zcab", "ca", "c"},
      // "ab" begins inside "xaby" and "zab" but only the second ends in it.
      {"xaby", "ab", "zab", "aby", "by", "y"},
      {"c1_.LBB1_2", "1_.LBB1_2", "c11_.LBB1_2", "c1_.LBB11_2", ".LBB1_2", "c.LBB1_2"},
      // Every text begins with one byte.
      {"cbcac", "cac", "c", "cc", "ccc", "cbc", "cxc"},
  };
  for (const auto &texts : tables) expect_model_layout(texts);
  expect_model_layout(random_texts(300, "ab", 1, 8, 1));
  expect_model_layout(random_texts(3000, "abc", 1, 12, 2));
  // Prefixed copies of one set of labels, a few of them the tails of others.
  std::vector<std::string> copies;
  for (int k = 0; k < 16; ++k)
    for (int f = 0; f < 800; ++f)
      copies.push_back("c" + std::to_string(k) + "_.LBB" + std::to_string(f) + "_" + std::to_string(f % 7));
  copies.push_back("1_.LBB5_5");
  copies.push_back("BB12_5");
  copies.push_back("5");
  expect_model_layout(copies);
  // The same with every text beginning with the copies' byte.
  copies.resize(copies.size() - 3);
  copies.push_back("cc1_.LBB5_5");
  copies.push_back("cc12_.LBB7_0");
  expect_model_layout(copies);
  // Past the lookups' share of the bytes read.
  expect_model_layout(random_texts(60000, "ab", 6, 20, 3));
}
