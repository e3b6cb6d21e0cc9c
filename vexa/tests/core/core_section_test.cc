// Sections: creation, same-named sections, hashed lookup, renaming,
// iteration and contents.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_support.h"

namespace {

class CoreSection : public testing::Test {
 protected:
  void SetUp() override {
    vector_ = core_test::make_vector("sec-vec", 1);
    templ_ = vexa_create_blank("templ", nullptr);
    templ_->target = &vector_;
    h_ = vexa_create_blank("a.o", templ_);
  }
  void TearDown() override {
    vexa_close_without_writing(h_);
    vexa_close_without_writing(templ_);
  }
  vexa_target vector_;
  vexa *templ_ = nullptr;
  vexa *h_ = nullptr;
};

TEST_F(CoreSection, NewSectionsAreNumberedAndListed) {
  uint32_t id = _vexa_section_id_counter;
  vexa_section *text = vexa_add_new_section_flags(h_, ".text", CODE | CONTENTS);
  vexa_section *data = vexa_add_new_section(h_, ".data");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(text->seq_id, id);
  EXPECT_EQ(data->seq_id, id + 1);
  EXPECT_EQ(text->list_index, 0u);
  EXPECT_EQ(data->list_index, 1u);
  EXPECT_EQ(text->owner, h_);
  EXPECT_EQ(h_->num_sections, 2u);
  EXPECT_EQ(h_->first_section, text);
  EXPECT_EQ(h_->last_section, data);
  EXPECT_EQ(text->next_section, data);
  EXPECT_EQ(data->prev_section, text);
  // The new-section hook of this vector gives each section its symbol.
  ASSERT_NE(text->own_symbol, nullptr);
  EXPECT_EQ(text->own_symbol->flags, SYM_SECTION);
  EXPECT_EQ(text->symbol_slot, &text->own_symbol);
  // A second section of an existing name, or of a standard name, is refused
  // without an error.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_add_new_section(h_, ".text"), nullptr);
  EXPECT_EQ(vexa_add_new_section(h_, "*ABS*"), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NONE);
  EXPECT_EQ(vexa_find_section_named(h_, ".data"), data);
  EXPECT_EQ(vexa_find_section_named(h_, ".bss"), nullptr);
}

TEST_F(CoreSection, DuplicatesAreFoundInTurn) {
  vexa_section *first = vexa_add_duplicate_section_flags(h_, ".text", CODE);
  vexa_section *second = vexa_add_duplicate_section_flags(h_, ".text", CODE);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(h_->num_sections, 2u);
  EXPECT_EQ(vexa_find_section_named(h_, ".text"), first);
  EXPECT_EQ(vexa_find_next_section_named(nullptr, first), second);
  EXPECT_EQ(vexa_find_next_section_named(nullptr, second), nullptr);
  second->flags |= LINKER_MADE;
  EXPECT_EQ(vexa_find_linker_created_section(h_, ".text"), second);
}

// The search and the addition in one lookup give what the search, then the addition when
// it found nothing, give: a new name makes a section; a name with a linker-made section
// finds the first such one; a name with only sections of another kind gets a twin behind
// them, so that name lookups still find the first. Once output began only the search runs.
TEST_F(CoreSection, FindOrAddLinkerSectionIsTheSearchThenTheAddition) {
  bool made = false;
  vexa_section *plain = vexa_add_duplicate_section_flags(h_, ".rela.x", CONTENTS);
  ASSERT_NE(plain, nullptr);
  vexa_section *twin = vexa_find_or_add_linker_created_section(h_, ".rela.x", CONTENTS | LINKER_MADE, &made);
  ASSERT_NE(twin, nullptr);
  EXPECT_TRUE(made);
  EXPECT_NE(twin, plain);
  EXPECT_EQ(twin->flags, CONTENTS | LINKER_MADE);
  EXPECT_EQ(vexa_find_section_named(h_, ".rela.x"), plain);
  EXPECT_EQ(vexa_find_next_section_named(nullptr, plain), twin);
  EXPECT_EQ(vexa_find_or_add_linker_created_section(h_, ".rela.x", CONTENTS | LINKER_MADE, &made), twin);
  EXPECT_FALSE(made);
  vexa_section *fresh = vexa_find_or_add_linker_created_section(h_, ".rela.y", LINKER_MADE, &made);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(made);
  EXPECT_EQ(vexa_find_section_named(h_, ".rela.y"), fresh);
  EXPECT_EQ(vexa_find_linker_created_section(h_, ".rela.y"), fresh);
  EXPECT_EQ(h_->num_sections, 3u);
  // List order: the order of making.
  EXPECT_EQ(h_->first_section, plain);
  EXPECT_EQ(plain->next_section, twin);
  EXPECT_EQ(twin->next_section, fresh);
  h_->output_begun = 1;
  EXPECT_EQ(vexa_find_or_add_linker_created_section(h_, ".rela.y", LINKER_MADE, &made), fresh);
  EXPECT_FALSE(made);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_find_or_add_linker_created_section(h_, ".rela.z", LINKER_MADE, &made), nullptr);
  EXPECT_FALSE(made);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(h_->num_sections, 3u);
  h_->output_begun = 0;
}

TEST_F(CoreSection, NextSectionContinuesIntoLaterLinkInputs) {
  vexa *other = vexa_create_blank("b.o", templ_);
  h_->link_slot.next_input = other;
  vexa_section *mine = vexa_add_new_section(h_, ".init");
  vexa_section *theirs = vexa_add_new_section(other, ".init");
  EXPECT_EQ(vexa_find_next_section_named(h_, mine), theirs);
  h_->link_slot.next_input = nullptr;
  vexa_close_without_writing(other);
}

TEST_F(CoreSection, StandardSectionsAreShared) {
  vexa_section *und = vexa_obtain_section(h_, "*UND*");
  EXPECT_EQ(und, vexa_und_section);
  EXPECT_EQ(und->owner, nullptr);
  EXPECT_EQ(vexa_obtain_section(h_, "*COM*"), vexa_com_section);
  EXPECT_EQ(vexa_com_section->flags, COMMON_SYMBOLS);
  EXPECT_EQ(vexa_abs_section->seq_id, 2u);
  EXPECT_EQ(vexa_ind_section->out_section, vexa_ind_section);
  EXPECT_STREQ(vexa_abs_section->own_symbol->name, "*ABS*");
  EXPECT_EQ(vexa_abs_section->own_symbol->section, vexa_abs_section);
  // The handle's new-section hook made a symbol in the handle's pool; the
  // shared section must not keep it past the handle.
  EXPECT_EQ(vexa_obtain_section(h_, "*ABS*"), vexa_abs_section);
  EXPECT_EQ(vexa_abs_section->own_symbol->owner, nullptr);
  EXPECT_EQ(vexa_abs_section->symbol_slot, &vexa_abs_section->own_symbol);
  vexa_section *bss = vexa_obtain_section(h_, ".bss");
  EXPECT_EQ(vexa_obtain_section(h_, ".bss"), bss);
  EXPECT_EQ(h_->num_sections, 1u);
}

TEST_F(CoreSection, UniqueNamesSkipTakenOnes) {
  vexa_add_new_section(h_, ".text");
  vexa_add_new_section(h_, ".text.1");
  char *name = vexa_get_unique_section_name(h_, ".text", nullptr);
  EXPECT_STREQ(name, ".text.2");
  std::free(name);
  int counter = 5;
  name = vexa_get_unique_section_name(h_, ".text", &counter);
  EXPECT_STREQ(name, ".text.5");
  EXPECT_EQ(counter, 6);
  std::free(name);
}

TEST_F(CoreSection, RenameMovesTheNameEntry) {
  vexa_section *s = vexa_add_new_section(h_, ".old");
  vexa_section_rename(s, ".new");
  EXPECT_EQ(vexa_find_section_named(h_, ".old"), nullptr);
  EXPECT_EQ(vexa_find_section_named(h_, ".new"), s);
  EXPECT_STREQ(s->name, ".new");
}

// The hash a section's entry holds is given for its name only while the entry keys on
// that very text: the first of a name, a same-named twin made from another copy of the
// text (which keys on its own copy), a renamed section; not a name set directly since,
// nor a standard section, which no handle's table holds.
TEST_F(CoreSection, NameHashIsOfTheTextTheEntryKeysOn) {
  const std::string a = ".text.some_function";
  const std::string b = a;
  vexa_section *first = vexa_add_duplicate_section_flags(h_, a.c_str(), CODE);
  vexa_section *twin = vexa_add_duplicate_section_flags(h_, b.c_str(), CODE);
  vexa_section *renamed = vexa_add_new_section(h_, ".old");
  vexa_section *direct = vexa_add_new_section(h_, ".set");
  ASSERT_TRUE(first && twin && renamed && direct);
  EXPECT_STREQ(twin->name, a.c_str());
  EXPECT_EQ(twin->name, b.c_str());
  vexa_section_rename(renamed, ".new");
  direct->name = ".set.since";
  struct row {
    vexa_section *section;
    bool known;
  };
  const row rows[] = {{first, true}, {twin, true}, {renamed, true}, {direct, false}, {vexa_abs_section, false}};
  for (const row &r : rows) {
    uint32_t hash = 0;
    EXPECT_EQ(vexa_section_name_hash(r.section, &hash), r.known) << r.section->name;
    if (r.known) EXPECT_EQ(hash, _vexa_hash_words(r.section->name, nullptr)) << r.section->name;
  }
  // The twin's own key leaves lookups as they were: the first is found, then the twin.
  EXPECT_EQ(vexa_find_section_named(h_, a.c_str()), first);
  EXPECT_EQ(vexa_find_next_section_named(nullptr, first), twin);
  EXPECT_EQ(vexa_find_next_section_named(nullptr, twin), nullptr);
}

// Names whose entries fall in one bucket of the handle's table as it is now.
std::vector<std::string> names_in_bucket_of(const vexa_hash_table &table, const char *name, int count) {
  std::vector<std::string> found;
  const uint32_t bucket = _vexa_hash_key_of(&table, name) % table.bucket_count;
  for (int i = 0; static_cast<int>(found.size()) < count; ++i) {
    std::string n = ".s" + std::to_string(i);
    if (_vexa_hash_key_of(&table, n.c_str()) % table.bucket_count == bucket) found.push_back(n);
  }
  return found;
}

// Lookups step over the run of a name's same-named sections at once; the run
// must stay right when one of its sections is renamed away: its first, a
// middle one, its last. Every other name of the bucket is still found.
TEST_F(CoreSection, RenamingWithinARunOfSameNamedSectionsKeepsLookupsRight) {
  // A handle's sections are hashed by words (they are never listed by bucket).
  EXPECT_EQ(h_->section_index.word_hash, 1u);
  const uint32_t buckets = h_->section_index.bucket_count;
  std::vector<std::string> others = names_in_bucket_of(h_->section_index, ".a", 2);
  // The chain: others[1], then .a and its twins (newest first behind it), then others[0].
  vexa_section *behind = vexa_add_new_section(h_, others[0].c_str());
  std::vector<vexa_section *> run;
  for (int i = 0; i < 5; ++i) run.push_back(vexa_add_duplicate_section_flags(h_, ".a", CODE));
  vexa_section *before = vexa_add_new_section(h_, others[1].c_str());
  ASSERT_EQ(h_->section_index.bucket_count, buckets);
  // The new names fall in other buckets: a run that still ended at a renamed
  // section would lead its bucket's lookups into another chain.
  std::vector<std::string> names;
  for (int i = 0; names.size() < 3; ++i) {
    std::string n = ".away" + std::to_string(i);
    if (_vexa_hash_key_of(&h_->section_index, n.c_str()) % buckets !=
        _vexa_hash_key_of(&h_->section_index, ".a") % buckets)
      names.push_back(n);
  }
  auto order_of_a = [&] {
    std::vector<vexa_section *> order;
    for (vexa_section *s = vexa_find_section_named(h_, ".a"); s != nullptr; s = vexa_find_next_section_named(nullptr, s))
      order.push_back(s);
    return order;
  };
  EXPECT_EQ(order_of_a(), (std::vector<vexa_section *>{run[0], run[4], run[3], run[2], run[1]}));
  struct step {
    int which;  // the section of the run renamed
    std::vector<int> left;
  };
  const step steps[] = {{1, {0, 4, 3, 2}}, {0, {4, 3, 2}}, {3, {4, 2}}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    vexa_section_rename(run[steps[i].which], names[i].c_str());
    std::vector<vexa_section *> want;
    for (int k : steps[i].left) want.push_back(run[k]);
    EXPECT_EQ(order_of_a(), want);
    EXPECT_EQ(vexa_find_section_named(h_, others[0].c_str()), behind);
    EXPECT_EQ(vexa_find_section_named(h_, others[1].c_str()), before);
    EXPECT_EQ(vexa_find_section_named(h_, names[i].c_str()), run[steps[i].which]);
    EXPECT_EQ(vexa_find_section_named(h_, ".none"), nullptr);
    // A new section of a name behind the run is not made twice.
    EXPECT_EQ(vexa_add_new_section(h_, others[0].c_str()), nullptr);
  }
  // The last two go: the run is one section, then none; then it grows again.
  vexa_section_rename(run[2], ".a2");
  vexa_section_rename(run[4], ".a4");
  EXPECT_EQ(order_of_a(), std::vector<vexa_section *>{});
  EXPECT_EQ(vexa_find_section_named(h_, others[0].c_str()), behind);
  vexa_section *again = vexa_add_duplicate_section_flags(h_, ".a", CODE);
  vexa_section *twin = vexa_add_duplicate_section_flags(h_, ".a", CODE);
  EXPECT_EQ(order_of_a(), (std::vector<vexa_section *>{again, twin}));
  EXPECT_EQ(vexa_find_section_named(h_, others[0].c_str()), behind);
  EXPECT_EQ(vexa_find_section_named(h_, others[1].c_str()), before);
}

TEST_F(CoreSection, ManySectionsAreFoundByName) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back(".s" + std::to_string(i));
  for (const std::string &n : names) ASSERT_NE(vexa_add_new_section(h_, n.c_str()), nullptr);
  EXPECT_GT(h_->section_index.bucket_count, 5000u);
  for (int i = 0; i < 5000; i += 499) EXPECT_EQ(vexa_find_section_named(h_, names[i].c_str())->list_index, uint32_t(i));
}

void collect(vexa *, vexa_section *s, void *data) {
  static_cast<std::vector<std::string> *>(data)->push_back(s->name);
}

TEST_F(CoreSection, MapOverSectionsInListOrderAndClear) {
  for (const char *n : {".c", ".a", ".b"}) vexa_add_new_section(h_, n);
  std::vector<std::string> seen;
  vexa_map_over_sections(h_, collect, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{".c", ".a", ".b"}));
  vexa_clear_sections(h_);
  EXPECT_EQ(h_->num_sections, 0u);
  EXPECT_EQ(h_->first_section, nullptr);
  EXPECT_EQ(vexa_find_section_named(h_, ".a"), nullptr);
}

void drop_all(vexa *h, vexa_section *, void *) { vexa_clear_sections(h); }

TEST_F(CoreSection, MapOverSectionsMustNotRemoveSections) {
  vexa_add_new_section(h_, ".only");
  EXPECT_EXIT(vexa_map_over_sections(h_, drop_all, nullptr), testing::ExitedWithCode(1),
              "in vexa_map_over_sections");
}

TEST_F(CoreSection, FetchRangesAndKinds) {
  vexa_section *s = vexa_add_new_section_flags(h_, ".data", DATA | CONTENTS | MEMORY_CONTENTS);
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  s->contents = bytes;
  s->size = 8;
  uint8_t out[8] = {};
  EXPECT_TRUE(vexa_section_fetch_contents(h_, s, out, 2, 3));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 5);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_section_fetch_contents(h_, s, out, 9, 0));  // range checked before the count
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_FALSE(vexa_section_fetch_contents(h_, s, out, 4, 5));
  EXPECT_TRUE(vexa_section_fetch_contents(h_, s, out, 8, 0));

  vexa_section *bss = vexa_add_new_section_flags(h_, ".bss", ALLOC);
  bss->size = 4;
  std::memset(out, 0xff, sizeof out);
  EXPECT_TRUE(vexa_section_fetch_contents(h_, bss, out, 0, 4));
  EXPECT_EQ(out[3], 0);

  vexa_section *ctors = vexa_add_new_section_flags(h_, ".ctors", CONSTRUCTOR | CONTENTS);
  std::memset(out, 0xff, sizeof out);
  EXPECT_TRUE(vexa_section_fetch_contents(h_, ctors, out, 100, 4));  // never fails
  EXPECT_EQ(out[0], 0);

  vexa_section *lost = vexa_add_new_section_flags(h_, ".lost", CONTENTS | MEMORY_CONTENTS);
  lost->size = 4;
  EXPECT_FALSE(vexa_section_fetch_contents(h_, lost, out, 0, 4));
  EXPECT_EQ(lost->flags & MEMORY_CONTENTS, 0u);
}

TEST_F(CoreSection, ContentsWrittenAndReadThroughTheFile) {
  ASSERT_TRUE(vexa_make_in_memory_writable(h_));
  vexa_section *s = vexa_add_new_section_flags(h_, ".text", CODE | CONTENTS);
  ASSERT_TRUE(vexa_section_resize(s, 4));
  s->file_position = 16;
  vexa_section *empty = vexa_add_new_section_flags(h_, ".note", 0);
  EXPECT_FALSE(vexa_section_store_contents(h_, empty, "x", 0, 1));
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_CONTENTS);
  EXPECT_FALSE(vexa_section_store_contents(h_, s, "abcde", 0, 5));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  ASSERT_TRUE(vexa_section_store_contents(h_, s, "abcd", 0, 4));
  EXPECT_TRUE(h_->output_begun);
  // The section list is frozen once contents are written.
  EXPECT_EQ(vexa_add_new_section(h_, ".late"), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(vexa_obtain_section(h_, ".later"), nullptr);
  EXPECT_FALSE(vexa_section_resize(s, 8));
  auto *buffer = static_cast<vexa_memory_buffer *>(h_->stream);
  ASSERT_EQ(buffer->size, 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data) + 16, 4), "abcd");
  char back[4];
  EXPECT_TRUE(_vexa_default_read_section_bytes(h_, s, back, 1, 3));
  EXPECT_EQ(std::string(back, 3), "bcd");
  EXPECT_FALSE(_vexa_default_read_section_bytes(h_, s, back, 2, 3));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
}

TEST_F(CoreSection, CompressedSectionsAreNotReadRaw) {
  vexa_section *s = vexa_add_new_section_flags(h_, ".debug_info", CONTENTS);
  s->size = 4;
  s->compression_state = 1;
  char out[4];
  core_test::StderrCapture capture;
  EXPECT_FALSE(_vexa_default_read_section_bytes(h_, s, out, 0, 4));
  EXPECT_EQ(capture.text(), "VEXA: a.o: unable to get decompressed section .debug_info\n");
}

}  // namespace

// Every way a section is given its flags marks the handle once one of them is MERGEABLE:
// the passes that look for mergeable input sections step over a handle without the mark.
TEST(CoreSectionMarks, EveryWayOfGivingFlagsMarksAMergeableSection) {
  vexa_target vector = core_test::make_vector("mark-vec", 1);
  vexa *templ = vexa_create_blank("templ", nullptr);
  ASSERT_NE(templ, nullptr);
  templ->target = &vector;
  using maker = vexa_section *(*)(vexa *, vexa_section_flags);
  const maker makers[] = {
      [](vexa *h, vexa_section_flags f) { return vexa_add_new_section_flags(h, ".m", f); },
      [](vexa *h, vexa_section_flags f) {
        vexa_add_new_section(h, ".m");
        return vexa_add_duplicate_section_flags(h, ".m", f);  // a twin of a section made before
      },
      [](vexa *h, vexa_section_flags f) {
        bool made = false;
        return vexa_find_or_add_linker_created_section(h, ".m", f, &made);
      },
      [](vexa *h, vexa_section_flags f) {
        vexa_section *s = vexa_add_new_section(h, ".m");
        return s != nullptr && vexa_section_assign_flags(s, f) ? s : nullptr;
      },
  };
  for (size_t i = 0; i < std::size(makers); ++i) {
    for (vexa_section_flags flags : {vexa_section_flags{CONTENTS | ALLOC}, vexa_section_flags{CONTENTS | MERGEABLE}}) {
      vexa *h = vexa_create_blank("m.o", templ);
      ASSERT_NE(h, nullptr);
      EXPECT_FALSE(h->mergeable_seen) << i;
      ASSERT_NE(makers[i](h, flags), nullptr) << i;
      EXPECT_EQ(h->mergeable_seen != 0, (flags & MERGEABLE) != 0) << i << " " << flags;
      vexa_close_without_writing(h);
    }
  }
  vexa_close_without_writing(templ);
}
