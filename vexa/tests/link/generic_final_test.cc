// The generic final link's services: output symbols under the strip and discard settings,
// data orders, common allocation, the already-linked table, version lookup, byte-order checks.

#include "generic_link_support.h"

#include <algorithm>
#include <map>

#include <vexa/reloc.h>

using generic_link::GLink;

namespace {

using generic_link::capturing_vector;

// Ten bytes from a pattern of four take two whole copies and the first two bytes of a third. A
// pattern longer than the order is cut short, and an order of size 0 stores nothing.
TEST(GenericFinal, DataOrdersRepeatTheirPattern) {
  GLink l;
  l.output->target = capturing_vector();
  vexa_section *o = vexa_add_new_section_flags(l.output, ".data", CONTENTS | ALLOC | LOAD);
  ASSERT_NE(o, nullptr);
  o->size = 16;
  struct Case {
    std::vector<uint8_t> fill;
    uint64_t size;
    std::vector<uint8_t> expected;
  } cases[] = {
      {{1, 2, 3, 4}, 10, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2}},
      {{9}, 3, {9, 9, 9}},
      {{5, 6, 7}, 2, {5, 6}},
      {{5, 6, 7}, 0, {}},
  };
  for (Case &c : cases) {
    // The captured bytes are shared by all links, so the previous case's data has to go first.
    generic_link::stored_bytes().clear();
    vexa_link_order *order = vexa_append_link_order(l.output, o);
    ASSERT_NE(order, nullptr);
    order->order_kind = LINK_ORDER_DATA;
    order->size = c.size;
    order->u.data.fill_size = static_cast<uint32_t>(c.fill.size());
    order->u.data.fill = c.fill.data();
    ASSERT_TRUE(_vexa_default_link_order(l.output, &l.info, o, order));
    EXPECT_EQ(generic_link::stored_bytes()[".data"], c.expected);
  }
}

TEST(GenericFinal, CommonsAreAlignedAndGiveTheirSectionSize) {
  GLink l;
  vexa *a = l.input("a.o");
  ASSERT_TRUE(l.add(a, "c", SYM_GLOBAL, vexa_com_section, 4));
  vexa_link_hash_entry *c = l.find("c");
  // The section is saved here because allocation turns the entry into a definition, after which
  // u.common can no longer be read.
  vexa_section *common = c->u.common.info->section;
  common->size = 13;
  common->flags |= CONTENTS | COMMON_SYMBOLS;
  c->u.common.info->align_log2 = 3;
  // The section's size 13 is rounded up to the 8-byte boundary at 16, which becomes the symbol's
  // value, and 4 more bytes make the size 20. The section ends up with ALLOC but without CONTENTS,
  // so it takes memory and no file data.
  ASSERT_TRUE(_vexa_default_allocate_common(l.output, &l.info, c));
  EXPECT_EQ(c->state, LINK_DEFINED);
  EXPECT_EQ(c->u.def.section, common);
  EXPECT_EQ(c->u.def.value, 16u);
  EXPECT_EQ(common->size, 20u);
  EXPECT_EQ(common->align_log2, 3u);
  EXPECT_EQ(common->flags & (CONTENTS | COMMON_SYMBOLS), 0u);
  EXPECT_NE(common->flags & ALLOC, 0u);
}

TEST(GenericFinal, LinkOnceDuplicates) {
  struct Case {
    vexa_section_flags kind;
    uint64_t first, second;
    const char *event;  // null: silent
  } cases[] = {
      {LINK_ONCE_SAME_SIZE, 8, 12, "error_message %pB: duplicate section `%pA' has different size\n [b.o]"},
      {LINK_ONCE_SAME_SIZE, 8, 8, nullptr},
      {LINK_ONCE_ONE_ONLY, 8, 8, "error_message %pB: ignoring duplicate section `%pA'\n [b.o]"},
      {LINK_ONCE_DISCARD, 8, 12, nullptr},
  };
  for (const Case &c : cases) {
    GLink l;
    // The already-linked table is not part of a link, so each case sets it up and releases it.
    // Otherwise a section from an earlier link, closed by then, would count as the first copy.
    ASSERT_TRUE(_vexa_already_linked_table_setup());
    vexa *a = l.input("a.o");
    vexa *b = l.input("b.o");
    vexa_section *sa = l.section(a, ".gnu.linkonce.t.f", CONTENTS | ALLOC | LINK_ONCE | c.kind);
    vexa_section *sb = l.section(b, ".gnu.linkonce.t.f", CONTENTS | ALLOC | LINK_ONCE | c.kind);
    sa->size = c.first;
    sb->size = c.second;
    // The first section under a name is recorded and kept, hence false. The second is a duplicate,
    // hence true: it points to the first through kept_twin, and the absolute section as its output
    // keeps it out of the result. The kind decides just whether a message is given.
    EXPECT_FALSE(_vexa_default_dedupe_section(a, sa, &l.info));
    EXPECT_TRUE(_vexa_default_dedupe_section(b, sb, &l.info));
    EXPECT_EQ(sb->kept_twin, sa);
    EXPECT_EQ(sb->out_section, vexa_abs_section);
    if (c.event != nullptr)
      EXPECT_EQ(l.events, std::vector<std::string>{c.event});
    else
      EXPECT_TRUE(l.events.empty());
    // Sections outside link-once handling, or in groups, are never duplicates here.
    vexa_section *plain = l.section(b, ".text");
    EXPECT_FALSE(_vexa_default_dedupe_section(b, plain, &l.info));
    _vexa_already_linked_table_release();
  }
}

// Version patterns: "*" matches everything, "foo*" a prefix, anything else itself.
version_pattern *match(version_pattern *list, version_pattern *previous, const char *name) {
  // The search resumes after previous, so a caller can step through all matching patterns by
  // passing back the last result. With previous null it starts at the head of the list.
  for (version_pattern *p = previous != nullptr ? previous->next : list; p != nullptr; p = p->next) {
    const size_t n = std::strlen(p->pattern);
    // For "ba*" n is 3, so two characters are compared and "bar" and "baz" both match. The test of
    // n keeps an empty pattern from being read at index -1.
    if (std::strcmp(p->pattern, "*") == 0 || std::strcmp(p->pattern, name) == 0 ||
        (n > 0 && p->pattern[n - 1] == '*' && std::strncmp(p->pattern, name, n - 1) == 0))
      return p;
  }
  return nullptr;
}

TEST(GenericFinal, VersionLookup) {
  version_pattern star{nullptr, "*", 0};
  version_pattern local_foo{nullptr, "foo", VERSION_PATTERN_LITERAL};
  version_pattern global_bar{nullptr, "bar", VERSION_PATTERN_LITERAL | VERSION_PATTERN_DEFINED};
  version_pattern local_ba{nullptr, "ba*", 0};
  version_node v2{nullptr, "V2", 2, &global_bar, &local_foo, nullptr, ~0u, 0, match};
  // The search order is V1, then V2. V1 has the global "*" and the local "ba*"; V2 has the global
  // "bar" and the local "foo". v2 is declared first because v1 links to it.
  version_node v1{&v2, "V1", 1, &star, &local_ba, nullptr, ~0u, 0, match};
  bool hide = false;
  // A global "*" in one node and an exact local name in a later node: the later node, hidden.
  EXPECT_EQ(vexa_match_symbol_version(&v1, "foo", &hide), &v2);
  EXPECT_TRUE(hide);
  EXPECT_TRUE(vexa_symbol_hidden_by_version(&v1, "foo"));
  // An exact global match ends the search; it hides when a versioned definition exists.
  EXPECT_EQ(vexa_match_symbol_version(&v1, "bar", &hide), &v2);
  EXPECT_TRUE(hide);
  EXPECT_NE(global_bar.flags & VERSION_PATTERN_USED, 0u);
  // A local wildcard outranks a global star.
  EXPECT_EQ(vexa_match_symbol_version(&v1, "baz", &hide), &v1);
  EXPECT_TRUE(hide);
  EXPECT_EQ(vexa_match_symbol_version(&v1, "other", &hide), &v1);
  EXPECT_FALSE(hide);
  EXPECT_EQ(vexa_match_symbol_version(nullptr, "other", &hide), nullptr);
  EXPECT_FALSE(vexa_symbol_hidden_by_version(nullptr, "other"));
}

struct Sym {
  const char *name;
  vexa_symbol_flags flags;
  bool mergeable;
};

// Both input sections are placed in the output, so the strip mode, the discard mode and the kind
// of link alone decide which of the given symbols come out. The names are returned in output
// order.
std::vector<std::string> output_names(unsigned strip, unsigned discard, unsigned kind, const std::vector<Sym> &syms) {
  GLink l(kind);
  l.info.strip_mode = strip;
  l.info.local_discard = discard;
  vexa *a = l.input("a.o");
  vexa_section *out_text = vexa_add_new_section_flags(l.output, ".text", CONTENTS | ALLOC);
  vexa_section *text = l.section(a, ".text");
  vexa_section *str = l.section(a, ".rodata.str1.1", CONTENTS | ALLOC | MERGEABLE | STRING_PIECES);
  text->out_section = out_text;
  str->out_section = out_text;
  // The vector gets its full size at once, because array keeps pointers to its elements and later
  // growth would move them.
  std::vector<vexa_symbol> storage(syms.size());
  std::vector<vexa_symbol *> array;
  for (size_t i = 0; i < syms.size(); ++i) {
    storage[i] = vexa_symbol{a, syms[i].name, 0, syms[i].flags, syms[i].mergeable ? str : text, {nullptr}};
    array.push_back(&storage[i]);
  }
  array.push_back(nullptr);
  a->out_symbols = array.data();
  a->num_symbols = static_cast<uint32_t>(syms.size());
  uint64_t capacity = 0;
  EXPECT_TRUE(_vexa_generic_link_output_symbols(l.output, a, &l.info, &capacity));
  std::vector<std::string> names;
  for (uint32_t i = 0; i < l.output->num_symbols; ++i)
    names.push_back(l.output->out_symbols[i]->name);
  // The link was declared before storage and array, so it is destroyed after them. The input must
  // let go of both here, or closing it could touch freed memory.
  a->out_symbols = nullptr;
  a->num_symbols = 0;
  return names;
}

TEST(GenericFinal, StripAndDiscardSettings) {
  const std::vector<Sym> syms = {
      {"l", SYM_LOCAL, false},  {"k", SYM_LOCAL | SYM_KEEP, false}, {".L1", SYM_LOCAL, true},
      {".L2", SYM_LOCAL, false}, {"d", SYM_DEBUG_INFO, false},
  };
  // Under strip mode 2 with no names kept only the kept local survives.
  EXPECT_EQ(output_names(2, 1, LINK_OUTPUT_PDE, syms), std::vector<std::string>{"k"});
  EXPECT_EQ(output_names(3, 1, LINK_OUTPUT_PDE, syms), std::vector<std::string>{"k"});
  // local_discard 0: compiler-local labels go only from mergeable sections, and only in a final link.
  EXPECT_EQ(output_names(0, 0, LINK_OUTPUT_PDE, syms), (std::vector<std::string>{"l", "k", ".L2", "d"}));
  EXPECT_EQ(output_names(0, 0, LINK_OUTPUT_RELOCATABLE, syms), (std::vector<std::string>{"l", "k", ".L1", ".L2", "d"}));
  // Strip mode 1 removes the debugging symbol d, and discard mode 2 removes both .L labels,
  // whatever section they are in. On the next line discard mode 3 removes every local without
  // SYM_KEEP but leaves d.
  EXPECT_EQ(output_names(1, 2, LINK_OUTPUT_PDE, syms), (std::vector<std::string>{"l", "k"}));
  EXPECT_EQ(output_names(0, 3, LINK_OUTPUT_PDE, syms), (std::vector<std::string>{"k", "d"}));
}

TEST(GenericFinal, ByteOrderAndSectionBounds) {
  GLink l;
  vexa *big = l.open_for_write("big.o", "elf32-bigriscv");
  if (big == nullptr)
    big = l.open_for_write("big.o", "elf32-big");
  ASSERT_NE(big, nullptr);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_check_byte_order_match(big, &l.info));
  EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);
  EXPECT_EQ(l.messages, std::vector<std::string>{"big.o: compiled for a big endian system and target is little endian"});
  vexa_close_without_writing(big);
  vexa *a = l.input("a.o");
  EXPECT_TRUE(vexa_check_byte_order_match(a, &l.info));

  vexa_section *s = l.section(a, "my_section");
  ASSERT_TRUE(l.add(a, "__start_my_section", SYM_WEAK, vexa_und_section, 0));
  // A bound is defined just for a name that is referenced and still undefined. The first call
  // therefore returns the entry, the second finds it already defined, and the __stop name, which
  // nobody mentioned, gives null without being created.
  EXPECT_EQ(_vexa_default_define_section_bounds(&l.info, "__start_my_section", s), l.find("__start_my_section"));
  EXPECT_EQ(l.find("__start_my_section")->u.def.section, s);
  EXPECT_EQ(_vexa_default_define_section_bounds(&l.info, "__start_my_section", s), nullptr);
  EXPECT_EQ(_vexa_default_define_section_bounds(&l.info, "__stop_my_section", s), nullptr);
}

TEST(GenericFinal, VerilogRefusesToLink) {
  const vexa_target *v = vexa_find_target("verilog");
  ASSERT_NE(v, nullptr);
  vexa_set_error(VEXA_E_NONE);
  // The arguments are null, so these slots have to answer without reading them.
  EXPECT_EQ(v->new_link_table(nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(v->header_size(nullptr, nullptr), 0);
  EXPECT_FALSE(v->allocate_common(nullptr, nullptr, nullptr));
  EXPECT_EQ(v->define_section_bounds(nullptr, "x", nullptr), nullptr);
  const vexa_target *srec = vexa_find_target("srec");
  ASSERT_NE(srec, nullptr);
  EXPECT_EQ(srec->enter_symbols, _vexa_default_enter_symbols);
  EXPECT_EQ(srec->write_link_output, _vexa_default_write_link_output);
}

}  // namespace

namespace {

class GenericFinalLink : public generic_link::ScratchLink {};

TEST_F(GenericFinalLink, ARelocatableLinkCountsInputAndOrderRelocations) {
  // Four 8-byte words make 32 bytes. The words for x, y and z need a relocation each, at 0, 8 and
  // 16, and the last word needs none.
  ASSERT_TRUE(assemble("a.o", ".data\n.8byte x\n.8byte y\n.8byte z\nlocal:\n.8byte 0\n"));
  GLink l(LINK_OUTPUT_RELOCATABLE);
  l.output->target = capturing_vector();
  generic_link::stored_bytes().clear();
  vexa *a = open_object(l, "a.o");
  ASSERT_NE(a, nullptr);
  a->link_slot.next_input = nullptr;
  l.info.first_input = a;
  ASSERT_TRUE(_vexa_default_enter_symbols(a, &l.info));
  vexa_section *in = vexa_find_section_named(a, ".data");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->size, 32u);
  vexa_section *out = vexa_add_new_section_flags(l.output, ".data", CONTENTS | ALLOC | LOAD | DATA);
  // The first 32 bytes are for the copied input section, and the last 8 for the relocation order
  // at offset 32.
  out->size = 40;
  in->out_section = out;
  in->offset_in_output = 0;
  // Input sections without a place in this link are sent to the absolute section, which leaves
  // them out of the output.
  for (vexa_section *s = a->first_section; s != nullptr; s = s->next_section)
    if (s->out_section == nullptr)
      s->out_section = vexa_abs_section;
  vexa_link_order *copy = vexa_append_link_order(l.output, out);
  copy->order_kind = LINK_ORDER_INDIRECT;
  copy->size = in->size;
  copy->u.indirect.section = in;
  vexa_link_order *reloc = vexa_append_link_order(l.output, out);
  reloc->order_kind = LINK_ORDER_SECTION_RELOC;
  reloc->offset = 32;
  reloc->size = 8;
  // The order keeps a pointer to this record, so it has to live until the link output is written.
  vexa_reloc_order_data data{VEXA_RELOC_64, {}, 16};
  data.target.section = out;
  reloc->u.reloc.p = &data;
  ASSERT_TRUE(_vexa_default_write_link_output(l.output, &l.info)) << vexa_error_text(vexa_last_error());
  EXPECT_NE(out->flags & RELOC, 0u);
  // Three relocations come from the input and one from the order. The orders are handled in
  // sequence, so the order's relocation is last, at index 3, with its site at 32 and its addend
  // 16.
  ASSERT_EQ(out->num_relocs, 4u);
  EXPECT_EQ(out->out_relocs[3]->site, 32u);
  EXPECT_EQ(out->out_relocs[3]->addend_value, 16);
  // Just the copied section was stored. The relocation order writes no bytes, since its addend 16
  // is kept in the relocation itself.
  EXPECT_EQ(generic_link::stored_bytes()[".data"].size(), 32u);
  // The output symbols: x, y and z stay undefined globals, written once from the link table.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < l.output->num_symbols; ++i)
    if ((l.output->out_symbols[i]->flags & SYM_GLOBAL) != 0)
      names.push_back(l.output->out_symbols[i]->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(l.output->out_symbols[l.output->num_symbols], nullptr);
}

}  // namespace

// A link's hand-made inputs and output are files in its own scratch folder, gone with the
// link: nothing is left in the working folder.
TEST(GenericFinal, HandMadeFilesLeaveNothingBehind) {
  const char *name = "glink-leaves-nothing.o";
  std::string made;
  {
    GLink l;
    ASSERT_NE(l.input(name), nullptr);
    // The full path is saved while the link exists, because its scratch folder can't be asked for
    // once the block has ended.
    made = l.path(name);
    EXPECT_EQ(access(made.c_str(), F_OK), 0);
    // The bare name is looked up in the working folder, so this shows that the file was made in
    // the scratch folder alone.
    EXPECT_NE(access(name, F_OK), 0);
    EXPECT_EQ(access(l.path("out").c_str(), F_OK), 0);
  }
  EXPECT_NE(access(made.c_str(), F_OK), 0);
  EXPECT_NE(access(name, F_OK), 0);
}
