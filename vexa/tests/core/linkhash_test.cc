// The link hash table: creation on an output handle, lookups with and without --wrap,
// following indirect and warning entries, traversal, the undefined list and link orders.

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

// Exercises a link hash table hung on a fresh output handle: lookups, --wrap name rewriting,
// walks, the undefined list and link orders. Set-up joins the handle, a bare target, the table and
// the link info, and the tests then change entries or the info by hand and check what the library
// returns. Names enter the table through find with create set, or through ref, which goes through
// the wrapping rules and also creates. Wrapping is off until wrap is first called. Tear-down
// releases the table before the handle that carries it.
class LinkTable : public ::testing::Test {
protected:
  // The target is filled in and attached before the table is made, and the info points back at
  // both table and output so that wrapped lookups can use them.
  void SetUp() override {
    output = _vexa_new_handle();
    ASSERT_NE(output, nullptr);
    target.target_name = "test-link";
    output->target = &target;
    table = _vexa_default_new_link_table(output);
    ASSERT_NE(table, nullptr);
    info.link_table = table;
    info.output_handle = output;
  }
  void TearDown() override {
    // A test may have released the table itself. Releasing clears link_output, so this check keeps
    // the table from being released twice.
    if (output->link_output)
      table->release_table(output);
    if (wrapped_ready)
      vexa_hash_table_release(&wrapped);
    _vexa_delete_handle(output);
  }

  vexa_link_hash_entry *find(const char *name, bool create = false, bool follow = false) {
    return vexa_link_find_symbol(table, name, create, true, follow);
  }
  // Creates the entry it resolves to and does not follow indirect or warning entries, so tests see
  // exactly which name was chosen.
  vexa_link_hash_entry *ref(const char *name) {
    return vexa_link_find_symbol_wrapped(output, &info, name, true, true, false);
  }
  // The set of wrapped names is built on the first call only, and later calls add to it. Until
  // then info.wrapped_names stays null, which is how a link without --wrap looks.
  void wrap(const char *name) {
    if (!wrapped_ready) {
      ASSERT_TRUE(vexa_hash_table_init(&wrapped, vexa_hash_default_entry, sizeof(vexa_hash_entry)));
      wrapped_ready = true;
      info.wrapped_names = &wrapped;
    }
    ASSERT_NE(vexa_hash_lookup(&wrapped, name, true, true), nullptr);
  }

  vexa *output = nullptr;
  // The output handle keeps a pointer to this, so a test that changes a field here changes what
  // the library sees.
  vexa_target target{};
  vexa_link_hash_table *table = nullptr;
  vexa_link_info info{};
  vexa_hash_table wrapped{};
  bool wrapped_ready = false;
};

TEST_F(LinkTable, SetUpMarksTheOutput) {
  EXPECT_TRUE(output->link_output);
  EXPECT_EQ(output->link_slot.table, table);
  EXPECT_EQ(table->table_kind, LINK_TABLE_GENERIC);
  EXPECT_EQ(table->release_table, &_vexa_generic_link_table_free);
  EXPECT_EQ(table->undefined_head, nullptr);
  table->release_table(output);
  EXPECT_FALSE(output->link_output);
  EXPECT_EQ(output->link_slot.table, nullptr);
}

TEST_F(LinkTable, LookupCreatesOnceAndStartsNew) {
  EXPECT_EQ(find("foo"), nullptr);
  vexa_link_hash_entry *e = find("foo", true);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->root.key, "foo");
  EXPECT_EQ(e->state, LINK_NEW);
  EXPECT_EQ(e->next_undefined, nullptr);
  EXPECT_FALSE(e->ref_regular_real || e->linker_defined || e->script_defined);
  // The cast holds only because this table is of the generic kind, whose entries begin with the
  // common link entry.
  auto *generic = reinterpret_cast<vexa_link_generic_entry *>(e);
  EXPECT_EQ(generic->written, 0u);
  EXPECT_EQ(generic->symbol, nullptr);
  EXPECT_EQ(find("foo", true), e);
  EXPECT_EQ(find("foo"), e);
  // A null table or a null name gives null even when creation is asked for.
  EXPECT_EQ(vexa_link_find_symbol(nullptr, "foo", true, true, false), nullptr);
  EXPECT_EQ(vexa_link_find_symbol(table, nullptr, true, true, false), nullptr);
}

TEST_F(LinkTable, FollowLeadsThroughIndirectAndWarningEntries) {
  vexa_link_hash_entry *ind = find("ind", true);
  vexa_link_hash_entry *warn = find("warn", true);
  vexa_link_hash_entry *def = find("def", true);
  ind->state = LINK_INDIRECT;
  ind->u.indirect.target = warn;
  warn->state = LINK_WARNING;
  warn->u.warning.real = def;
  warn->u.warning.text = "careful";
  def->state = LINK_DEFINED;
  def->u.def.value = 0x40;
  // Following crosses both kinds in one lookup: ind leads to warn, and warn leads to def. Without
  // follow the entry under the name itself comes back.
  EXPECT_EQ(find("ind", false, true), def);
  EXPECT_EQ(find("ind", false, false), ind);
  EXPECT_EQ(find("warn", false, true), def);

  // A ring of indirect entries ends the walk instead of looping.
  vexa_link_hash_entry *a = find("a", true);
  vexa_link_hash_entry *b = find("b", true);
  a->state = b->state = LINK_INDIRECT;
  a->u.indirect.target = b;
  b->u.indirect.target = a;
  vexa_link_hash_entry *end = find("a", false, true);
  EXPECT_TRUE(end == a || end == b);
}

TEST_F(LinkTable, WithoutWrappedNamesPrefixesAreOrdinary) {
  vexa_link_hash_entry *w = ref("__wrap_foo");
  vexa_link_hash_entry *r = ref("__real_foo");
  ASSERT_NE(w, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(w->root.key, "__wrap_foo");
  EXPECT_STREQ(r->root.key, "__real_foo");
  EXPECT_EQ(vexa_link_find_unwrapped(&info, output, w), w);
}

TEST_F(LinkTable, WrappedReferences) {
  wrap("foo");
  struct Case {
    const char *reference;
    const char *entry;
  } cases[] = {
      {"foo", "__wrap_foo"},
      {"__real_foo", "foo"},
      {"__wrap_bar", "__wrap_bar"},  // bar is not wrapped
      {"__real_bar", "__real_bar"},
      {"bar", "bar"},
      {"__wrap_foo", "__wrap_foo"},
  };
  // The rows also fill the table for the checks after the loop: the foo row creates __wrap_foo and
  // the __real_foo row creates foo, so the later find calls, which do not create, have entries to
  // return.
  for (const Case &c : cases) {
    vexa_link_hash_entry *e = ref(c.reference);
    ASSERT_NE(e, nullptr) << c.reference;
    EXPECT_STREQ(e->root.key, c.entry) << c.reference;
  }
  vexa_link_hash_entry *wrapper = find("__wrap_foo");
  EXPECT_EQ(vexa_link_find_unwrapped(&info, output, wrapper), find("foo"));
  vexa_link_hash_entry *bar = find("__wrap_bar");
  EXPECT_EQ(vexa_link_find_unwrapped(&info, output, bar), bar);
}

TEST_F(LinkTable, WrappingLooksPastTheLeadingCharacter) {
  wrap("foo");
  // The prefix character is taken off before the name is matched and put back in front: _foo
  // becomes foo, which is wrapped, giving _ plus __wrap_foo. Likewise ___real_foo gives _foo.
  info.wrap_prefix_char = '_';
  vexa_link_hash_entry *e = ref("_foo");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->root.key, "___wrap_foo");
  e = ref("___real_foo");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->root.key, "_foo");
  // The unwrapped twin is found without creating it, and the wrapper's own name is left
  // as it was.
  vexa_link_hash_entry *wrapper = find("___wrap_foo");
  EXPECT_EQ(vexa_link_find_unwrapped(&info, output, wrapper), find("_foo"));
  EXPECT_STREQ(wrapper->root.key, "___wrap_foo");

  // The vector's own prefix character counts the same way.
  info.wrap_prefix_char = 0;
  target.symbol_prefix_char = '.';
  e = ref(".foo");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->root.key, ".__wrap_foo");
}

TEST_F(LinkTable, UnwrappedTwinMayBeMissing) {
  wrap("foo");
  vexa_link_hash_entry *wrapper = find("__wrap_foo", true);
  // The wrapper was made directly, so foo has no entry. The answer is then null, not the wrapper
  // itself, which is returned only when its name is not a wrapped one.
  EXPECT_EQ(vexa_link_find_unwrapped(&info, output, wrapper), nullptr);
  EXPECT_EQ(find("foo"), nullptr);  // not created by the query
}

struct Visit {
  std::vector<std::string> names;
  // A negative value means no limit.
  int stop_after = -1;
};

bool visit(vexa_link_hash_entry *e, void *data) {
  auto *v = static_cast<Visit *>(data);
  v->names.push_back(e->root.key);
  // Returning false ends the walk. With stop_after at 1, the first call leaves one name, 1 < 1 is
  // false, and no second entry is visited.
  return v->stop_after < 0 || static_cast<int>(v->names.size()) < v->stop_after;
}

TEST_F(LinkTable, WalkVisitsEveryEntryAndStopsEarly) {
  const char *names[] = {"alpha", "beta", "gamma", "delta", "warned"};
  for (const char *n : names)
    find(n, true);
  vexa_link_hash_entry *w = find("warned");
  w->state = LINK_WARNING;
  w->u.warning.real = find("alpha");

  Visit all;
  vexa_link_walk_symbols(table, visit, &all);
  // Five entries give five calls, with alpha seen once for itself and once in place of warned.
  ASSERT_EQ(all.names.size(), 5u);
  // The warning entry is replaced by its real entry.
  EXPECT_EQ(std::count(all.names.begin(), all.names.end(), "alpha"), 2);
  EXPECT_EQ(std::count(all.names.begin(), all.names.end(), "warned"), 0);
  EXPECT_FALSE(table->table.no_grow);

  Visit one;
  one.stop_after = 1;
  vexa_link_walk_symbols(table, visit, &one);
  EXPECT_EQ(one.names.size(), 1u);
  // The flag must be down again after a walk cut short by the callback, as well as after a full
  // one.
  EXPECT_FALSE(table->table.no_grow);
}

TEST_F(LinkTable, UndefinedListAppendAndPrune) {
  vexa_link_hash_entry *a = find("a", true);
  vexa_link_hash_entry *b = find("b", true);
  vexa_link_hash_entry *c = find("c", true);
  vexa_link_hash_entry *d = find("d", true);
  for (vexa_link_hash_entry *e : {a, b, c, d})
    vexa_link_append_undefined(table, e);
  EXPECT_EQ(table->undefined_head, a);
  EXPECT_EQ(table->undefined_tail, d);
  // Pruning drops the weak undefined and new entries and keeps the others, so a, b, c, d becomes
  // a, c. The tail was d, so it has to move back to c, and the dropped entries must have their
  // links cleared.
  a->state = LINK_UNDEFINED;
  b->state = LINK_UNDEFINED_WEAK;
  c->state = LINK_DEFINED;
  d->state = LINK_NEW;
  vexa_link_prune_undefined_list(table);
  EXPECT_EQ(table->undefined_head, a);
  EXPECT_EQ(a->next_undefined, c);
  EXPECT_EQ(table->undefined_tail, c);
  EXPECT_EQ(b->next_undefined, nullptr);
  EXPECT_EQ(d->next_undefined, nullptr);

  // A list of weak undefined entries only empties completely.
  a->state = c->state = LINK_UNDEFINED_WEAK;
  vexa_link_prune_undefined_list(table);
  EXPECT_EQ(table->undefined_head, nullptr);
  EXPECT_EQ(table->undefined_tail, nullptr);
  EXPECT_EQ(a->next_undefined, nullptr);
}

TEST_F(LinkTable, AppendingAnEntryTwiceIsRefused) {
  vexa_link_hash_entry *a = find("a", true);
  vexa_link_hash_entry *b = find("b", true);
  vexa_link_append_undefined(table, a);
  vexa_link_append_undefined(table, b);
  // Both of these are inconsistent calls; the list must stay a list.
  std::string reported;
  // A lambda passed as a plain function pointer cannot capture, so it reaches the local string
  // through a static pointer.
  static std::string *sink;
  sink = &reported;
  vexa_error_handler_fn old = vexa_install_error_handler([](const char *, va_list) { *sink += "x"; });
  // The two calls differ: a has a successor, while b is the tail and its link is null, so the link
  // alone does not show that b is already listed. Appending b after itself would make a loop.
  vexa_link_append_undefined(table, a);
  vexa_link_append_undefined(table, b);
  // The old handler goes back before the string that the temporary one writes to goes out of
  // scope.
  vexa_install_error_handler(old);
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(table->undefined_head, a);
  EXPECT_EQ(a->next_undefined, b);
  EXPECT_EQ(b->next_undefined, nullptr);
  EXPECT_EQ(table->undefined_tail, b);
}

TEST_F(LinkTable, LinkOrders) {
  vexa_section section{};
  vexa_link_order *first = vexa_append_link_order(output, &section);
  vexa_link_order *second = vexa_append_link_order(output, &section);
  vexa_link_order *third = vexa_append_link_order(output, &section);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(section.order_first.order, first);
  EXPECT_EQ(section.order_last.order, third);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, third);
  EXPECT_EQ(first->order_kind, LINK_ORDER_UNDEFINED);
  EXPECT_EQ(first->size, 0u);
  EXPECT_EQ(vexa_count_reloc_link_orders(first), 0u);
  first->order_kind = LINK_ORDER_SECTION_RELOC;
  second->order_kind = LINK_ORDER_INDIRECT;
  third->order_kind = LINK_ORDER_SYMBOL_RELOC;
  // The section and symbol relocation orders count and the indirect one between them does not,
  // which gives 2. The count runs along the next links from the order passed in.
  EXPECT_EQ(vexa_count_reloc_link_orders(first), 2u);
  EXPECT_EQ(vexa_count_reloc_link_orders(nullptr), 0u);
}

}  // namespace
