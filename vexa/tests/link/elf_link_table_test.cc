// The ELF link table and its entries: the constructor's initial values, dynamic-symbol
// slots and .dynstr names, hiding, folding an indirect entry into its target, the
// binds-locally and is-dynamic tests, and the vtable inheritance merge.

#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-strtab.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/support/link_harness.h"

namespace {

using link_harness::Link;

// The last argument is false so that an indirect or warning entry is returned itself and not what
// it points to. The cast relies on base being the first member of elf_link_entry and on the link's
// table holding ELF entries.
elf_link_entry *make(Link &link, const char *name) {
  return reinterpret_cast<elf_link_entry *>(vexa_link_find_symbol(link.info.link_table, name, true, true, false));
}

// The state tells which member of u is valid, so both are set together. Nothing else is touched: a
// caller that needs defined_by_regular, a type or a dynamic slot sets it afterwards.
void define(elf_link_entry *e, vexa_section *s, uint64_t value = 0) {
  e->base.state = LINK_DEFINED;
  e->base.u.def.section = s;
  e->base.u.def.value = value;
}

TEST(ElfLinkTable, NewEntriesStartEmpty) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_NE(link.table, nullptr);
  EXPECT_EQ(link.table->base.table_kind, LINK_TABLE_ELF);
  // ELF reserves dynamic symbol 0 for the null symbol, so the count starts at 1 and the first
  // symbol given a slot gets index 1.
  EXPECT_EQ(link.table->dynamic_symbol_count, 1u);
  EXPECT_EQ(link.table->initial_got_offset, ~uint64_t{0});
  // The RISC-V back end counts references (feature bit 18): counts start at 0.
  EXPECT_EQ(link.table->initial_got_refcount, 0);
  elf_link_entry *e = make(link, "x");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->output_index, -1);
  EXPECT_EQ(e->dynamic_index, -1);
  EXPECT_EQ(e->got_info.refcount, 0);
  EXPECT_EQ(e->symbol_size, 0u);
  EXPECT_EQ(e->from_non_elf, 1u);
  EXPECT_EQ(e->version_state, ELF_VERSION_UNKNOWN);
  EXPECT_EQ(elf_link_table_of(&link.info), link.table);
}

// A defined hidden or internal symbol can't be seen from outside the output, so asking for a slot
// makes it local instead. An undefined hidden one still gets its slot. In table order the indices
// are none, none, 1 and 2, and the table's count ends at 3.
TEST(ElfLinkTable, DynamicSlotsAndHiddenSymbols) {
  Link link(LINK_OUTPUT_SHARED);
  vexa_section *text = link.output_section(".text", ALLOC | CODE, 0);
  struct Case {
    const char *name;
    unsigned visibility;
    bool defined;
    bool slot;
  } cases[] = {
      {"hidden_def", STV_HIDDEN, true, false},
      {"internal_def", STV_INTERNAL, true, false},
      {"hidden_undef", STV_HIDDEN, false, true},
      {"plain_def", STV_DEFAULT, true, true},
  };
  int64_t next = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_link_entry *e = make(link, c.name);
    e->elf_other = static_cast<uint8_t>(c.visibility);
    if (c.defined)
      define(e, text);
    else
      e->base.state = LINK_UNDEFINED;
    // The call succeeds whether or not a slot is given, so the outcome has to be read from
    // dynamic_index or made_local.
    ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, e));
    if (c.slot) {
      EXPECT_EQ(e->dynamic_index, next++);
      EXPECT_EQ(e->made_local, 0u);
    } else {
      EXPECT_EQ(e->dynamic_index, -1);
      EXPECT_EQ(e->made_local, 1u);
    }
  }
  EXPECT_EQ(link.table->dynamic_symbol_count, static_cast<uint64_t>(next));
}

// Two at signs separate a symbol from its default version. The hash key keeps the whole name,
// while .dynstr gets just "foo", because ELF records versions in tables of their own.
TEST(ElfLinkTable, VersionedNameGivesOnlyTheBareNameToDynstr) {
  Link link(LINK_OUTPUT_SHARED);
  elf_link_entry *e = make(link, "foo@@V2");
  e->base.state = LINK_UNDEFINED;
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, e));
  EXPECT_STREQ(e->base.root.key, "foo@@V2");
  // At this point dynstr_offset is an index into entries, not a byte offset, so it is checked
  // against count before it serves as a subscript.
  ASSERT_LT(e->dynstr_offset, link.table->dynamic_strings->count);
  EXPECT_STREQ(link.table->dynamic_strings->entries[e->dynstr_offset].key, "foo");
  // A second request changes nothing.
  const int32_t index = e->dynamic_index;
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, e));
  EXPECT_EQ(e->dynamic_index, index);
}

TEST(ElfLinkTable, HidingDropsTheSlotAndThePltRequest) {
  Link link(LINK_OUTPUT_SHARED);
  elf_link_entry *e = make(link, "f");
  e->base.state = LINK_UNDEFINED;
  e->wants_plt = 1;
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, e));
  // The forced hide below resets dynstr_offset to 0, so the index is saved here to check the right
  // string afterwards.
  const uint64_t index = e->dynstr_offset;
  EXPECT_EQ(_vexa_elf_strtab_refs(link.table->dynamic_strings, index), 1u);
  // With false the PLT request is dropped and the slot stays. With true the entry also loses its
  // slot, becomes local and gives back its reference to the .dynstr name, whose count falls from 1
  // to 0.
  _vexa_elf_hide_link_symbol(&link.info, e, false);
  EXPECT_EQ(e->wants_plt, 0u);
  EXPECT_EQ(e->plt_info.offset, ~uint64_t{0});
  EXPECT_NE(e->dynamic_index, -1);
  _vexa_elf_hide_link_symbol(&link.info, e, true);
  EXPECT_EQ(e->dynamic_index, -1);
  EXPECT_EQ(e->dynstr_offset, 0u);
  EXPECT_EQ(e->made_local, 1u);
  EXPECT_EQ(_vexa_elf_strtab_refs(link.table->dynamic_strings, index), 0u);
}

TEST(ElfLinkTable, MergingAnIndirectEntryMovesCountsFlagsAndTallies) {
  Link link(LINK_OUTPUT_SHARED);
  elf_link_entry *direct = make(link, "d");
  elf_link_entry *indirect = make(link, "i");
  indirect->base.state = LINK_INDIRECT;
  indirect->base.u.indirect.target = &direct->base;
  vexa_section *s1 = link.output_section(".s1", ALLOC, 0);
  vexa_section *s2 = link.output_section(".s2", ALLOC, 0);
  // The fields are next, section, count and pc_count. The indirect list is s2 with 5 and 5, then
  // s1 with 2 and 1; the direct list is s1 with 1 and 0. For s1 the merge gives 1 + 2 = 3 and 0 +
  // 1 = 1.
  dyn_reloc_tally d1{nullptr, s1, 1, 0};
  dyn_reloc_tally i1{nullptr, s1, 2, 1};
  dyn_reloc_tally i2{&i1, s2, 5, 5};
  direct->dyn_reloc_tallies = &d1;
  indirect->dyn_reloc_tallies = &i2;
  indirect->referenced_by_regular = 1;
  indirect->wants_plt = 1;
  // A count equal to the initial one is left alone; 3 onto -1 gives 3.
  link.table->initial_got_refcount = -1;
  // A count of -1 means that nothing has been counted, so it can't simply be added to: -1 + 3
  // would give 2. The indirect entry goes back to -1 afterwards, so its references aren't counted
  // twice.
  direct->got_info.refcount = -1;
  indirect->got_info.refcount = 3;
  direct->plt_info.refcount = 4;
  indirect->plt_info.refcount = link.table->initial_plt_refcount;
  _vexa_elf_merge_indirect_entry(&link.info, direct, indirect);
  EXPECT_EQ(direct->got_info.refcount, 3);
  EXPECT_EQ(indirect->got_info.refcount, -1);
  EXPECT_EQ(direct->plt_info.refcount, 4);
  EXPECT_EQ(direct->referenced_by_regular, 1u);
  EXPECT_EQ(direct->wants_plt, 1u);
  ASSERT_EQ(indirect->dyn_reloc_tallies, nullptr);
  // The unmatched tally of s2 comes first, then the direct one with the s1 counts added.
  ASSERT_NE(direct->dyn_reloc_tallies, nullptr);
  EXPECT_EQ(direct->dyn_reloc_tallies->section, s2);
  ASSERT_NE(direct->dyn_reloc_tallies->next, nullptr);
  EXPECT_EQ(direct->dyn_reloc_tallies->next->section, s1);
  EXPECT_EQ(direct->dyn_reloc_tallies->next->count, 3u);
  EXPECT_EQ(direct->dyn_reloc_tallies->next->pc_count, 1u);
  EXPECT_EQ(direct->dyn_reloc_tallies->next->next, nullptr);
}

TEST(ElfLinkTable, TheDynamicSlotMovesToTheTarget) {
  Link link(LINK_OUTPUT_SHARED);
  elf_link_entry *direct = make(link, "d");
  elf_link_entry *indirect = make(link, "i");
  direct->base.state = LINK_UNDEFINED;
  indirect->base.state = LINK_UNDEFINED;
  // The slot is requested while the entry is still a plain undefined symbol; it is made indirect
  // afterwards. The merge hands the slot over and leaves -1 behind, so the two entries don't claim
  // the same dynamic index.
  ASSERT_TRUE(vexa_elf_add_dynamic_symbol(&link.info, indirect));
  indirect->base.state = LINK_INDIRECT;
  indirect->base.u.indirect.target = &direct->base;
  const int32_t index = indirect->dynamic_index;
  _vexa_elf_merge_indirect_entry(&link.info, direct, indirect);
  EXPECT_EQ(direct->dynamic_index, index);
  EXPECT_EQ(indirect->dynamic_index, -1);
}

// In a shared object a default symbol can be overridden at run time, so it binds locally here when
// symbolic is set. Protected data binds locally with extern_data 0 or the unset -1, but not with
// 1. For a protected function the caller's protected_answer becomes the result.
TEST(ElfLinkTable, BindsLocally) {
  struct Case {
    const char *what;
    unsigned kind;
    unsigned visibility;
    unsigned type;
    bool symbolic;
    int32_t extern_data;
    bool protected_answer;
    bool expected;
  } cases[] = {
      {"executable, default", LINK_OUTPUT_PDE, STV_DEFAULT, STT_OBJECT, false, -1, false, true},
      {"shared, default", LINK_OUTPUT_SHARED, STV_DEFAULT, STT_OBJECT, false, -1, false, false},
      {"shared, symbolic", LINK_OUTPUT_SHARED, STV_DEFAULT, STT_OBJECT, true, -1, false, true},
      {"shared, protected data, extern data 0", LINK_OUTPUT_SHARED, STV_PROTECTED, STT_OBJECT, false, 0, false, true},
      {"shared, protected data, back end without bit 26", LINK_OUTPUT_SHARED, STV_PROTECTED, STT_OBJECT, false, -1, false, true},
      {"shared, protected data, extern data allowed", LINK_OUTPUT_SHARED, STV_PROTECTED, STT_OBJECT, false, 1, false, false},
      {"shared, protected function", LINK_OUTPUT_SHARED, STV_PROTECTED, STT_FUNC, false, 0, false, false},
      {"shared, protected function, asked", LINK_OUTPUT_SHARED, STV_PROTECTED, STT_FUNC, false, 0, true, true},
      {"shared, hidden", LINK_OUTPUT_SHARED, STV_HIDDEN, STT_OBJECT, false, -1, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link(c.kind);
    link.info.symbolic = c.symbolic;
    link.info.protected_data_external = static_cast<uint32_t>(c.extern_data);
    vexa_section *data = link.output_section(".data", ALLOC | LOAD, 0);
    elf_link_entry *e = make(link, "x");
    define(e, data);
    e->defined_by_regular = 1;
    e->elf_type = static_cast<uint8_t>(c.type);
    // The entry is a regular definition with a slot, so the answer has to come from the output
    // kind, visibility, type and settings, not from a lacking dynamic index.
    e->dynamic_index = 1;
    e->elf_other = static_cast<uint8_t>(c.visibility);
    EXPECT_EQ(vexa_elf_symbol_binds_locally(e, &link.info, c.protected_answer), c.expected);
  }
}

TEST(ElfLinkTable, SymbolIsDynamic) {
  Link link(LINK_OUTPUT_SHARED);
  vexa_section *data = link.output_section(".data", ALLOC | LOAD, 0);
  elf_link_entry *e = make(link, "x");
  define(e, data);
  e->defined_by_regular = 1;
  e->elf_type = STT_OBJECT;
  EXPECT_FALSE(_vexa_elf_symbol_is_dynamic(e, &link.info, false));  // no slot
  e->dynamic_index = 1;
  EXPECT_TRUE(_vexa_elf_symbol_is_dynamic(e, &link.info, false));
  e->elf_other = STV_PROTECTED;
  // Even with the last argument true, protected data resolves inside the output. Changing just the
  // type to STT_FUNC turns the answer round.
  EXPECT_FALSE(_vexa_elf_symbol_is_dynamic(e, &link.info, true));
  e->elf_type = STT_FUNC;
  EXPECT_TRUE(_vexa_elf_symbol_is_dynamic(e, &link.info, true));
  e->elf_other = STV_DEFAULT;
  // The entry keeps its slot, but an executable's own definition can't be overridden, so having a
  // slot isn't enough to be dynamic.
  link.info.output_kind = LINK_OUTPUT_PDE;
  EXPECT_FALSE(_vexa_elf_symbol_is_dynamic(e, &link.info, false));
  // Defined only by a shared object: always dynamic.
  e->defined_by_regular = 0;
  e->defined_by_shared = 1;
  EXPECT_TRUE(_vexa_elf_symbol_is_dynamic(e, &link.info, false));
}

// One entry goes through the states in turn. It stays out of the hash table while undefined, while
// its section has no output section, and again once it is made local.
TEST(ElfLinkTable, SymbolsInTheHashTable) {
  Link link(LINK_OUTPUT_SHARED);
  vexa_section *placed = link.output_section(".data", ALLOC, 0);
  vexa_section input_section{};
  elf_link_entry *e = make(link, "x");
  e->base.state = LINK_UNDEFINED;
  EXPECT_FALSE(_vexa_elf_symbol_goes_in_hash(e));
  define(e, &input_section);
  EXPECT_FALSE(_vexa_elf_symbol_goes_in_hash(e));
  input_section.out_section = placed;
  EXPECT_TRUE(_vexa_elf_symbol_goes_in_hash(e));
  e->made_local = 1;
  EXPECT_FALSE(_vexa_elf_symbol_goes_in_hash(e));
}

// A vtable record with `slots` entries whose used flags are `used`.
struct Vtable {
  std::vector<int32_t> storage;
  vtable_record record{};
  // The parent-merged flag sits just before the first slot, at used_slots[-1]. The pointer is
  // taken after both insertions, since they can reallocate, and a copied Vtable would still point
  // into the original's storage. A slot covers 8 bytes, so three slots give 24.
  Vtable(std::vector<int32_t> used, elf_link_entry *parent) {
    storage.push_back(0);  // the parent-merged flag
    storage.insert(storage.end(), used.begin(), used.end());
    record.used_slots = storage.data() + 1;
    record.covered_size = used.size() * 8;
    record.parent_entry = parent;
  }
};

TEST(ElfLinkTable, VtableParentsAreMergedDownTheChain) {
  Link link(LINK_OUTPUT_PDE);
  elf_link_entry *base = make(link, "base");
  elf_link_entry *mid = make(link, "mid");
  elf_link_entry *leaf = make(link, "leaf");
  Vtable vbase({1, 0, 0}, nullptr);
  Vtable vmid({0, 1, 0}, base);
  Vtable vleaf({0, 0, 1, 0}, mid);
  base->vtable_or_section.vtable = &vbase.record;
  mid->vtable_or_section.vtable = &vmid.record;
  leaf->vtable_or_section.vtable = &vleaf.record;
  // Just the leaf is passed, and its ancestors are brought up to date first. base {1,0,0} into mid
  // {0,1,0} gives {1,1,0}, and that into leaf {0,0,1,0} gives {1,1,1,0}. The leaf's fourth slot
  // lies beyond mid and stays 0. base has no parent, so its flag stays 0.
  EXPECT_TRUE(vexa_elf_merge_vtable_parent(leaf, &link.info));
  EXPECT_EQ(vleaf.storage, (std::vector<int32_t>{1, 1, 1, 1, 0}));
  EXPECT_EQ(vmid.storage, (std::vector<int32_t>{1, 1, 1, 0}));
  EXPECT_EQ(vbase.storage, (std::vector<int32_t>{0, 1, 0, 0}));
}

TEST(ElfLinkTable, AVtableInheritanceCycleEnds) {
  Link link(LINK_OUTPUT_PDE);
  elf_link_entry *a = make(link, "a");
  elf_link_entry *b = make(link, "b");
  Vtable va({1, 0}, b);
  Vtable vb({0, 1}, a);
  a->vtable_or_section.vtable = &va.record;
  b->vtable_or_section.vtable = &vb.record;
  // a uses slot 0 and b uses slot 1, and each is the other's parent. The walk has to stop when it
  // comes back to a, yet still bring in b's slot, so the sum is 1 + 1 = 2. The flag in storage[0]
  // is left out of it.
  EXPECT_TRUE(vexa_elf_merge_vtable_parent(a, &link.info));
  EXPECT_EQ(va.storage[1] + va.storage[2], 2);
  EXPECT_TRUE(vexa_elf_merge_vtable_parent(b, &link.info));
  // A parent larger than its child marks only the child's slots.
  Vtable small({0}, b);
  elf_link_entry *c = make(link, "c");
  c->vtable_or_section.vtable = &small.record;
  // small has room for the flag and one slot, so copying b's second slot would write past the end.
  // Slot 0 becomes 1 because b took it over from a in the merges above.
  EXPECT_TRUE(vexa_elf_merge_vtable_parent(c, &link.info));
  EXPECT_EQ(small.storage, (std::vector<int32_t>{1, 1}));
}

}  // namespace
