// The symbol table: compact local labels and their conversion, lookup, the
// chain and clones, the flag accessors with their messages, and the
// debugging printers.

#include <string>
#include <vector>

#include "symbol_fixture.h"

namespace {

// Checks the symbol table through its public calls: local labels start in a small form and are
// converted to full symbols when something needs more than the small form holds. Full symbols also
// sit on a linked chain between symbol_chain_first and symbol_chain_last, apart from the name
// tables, so a symbol can be on one and not in the other. Cloning, weak and external flags,
// thread-local marks and printing are tested on the same records. The last test runs misuse in
// child processes, since each case ends the program.
class SymbolsTest : public SymbolFixture {};

// The counters are printed afresh on each call, so a test can compare them before and after a
// conversion.
std::string statistics() { return printed_by(symbol_print_statistics); }

TEST_F(SymbolsTest, LocalLabelUsedAsABranchTargetStaysSmall) {
  asm_symbol *l = define_label(".L5");
  ASSERT_TRUE(symbol_is_small(l));
  EXPECT_EQ(symbol_lookup(".L5"), l);
  EXPECT_EQ(symbol_lookup_or_new(".L5"), l);
  // A null full form means the label was never converted; none of the queries in this test may
  // trigger a conversion.
  EXPECT_EQ(symbol_full_form(l), nullptr);
  EXPECT_TRUE(S_IS_LOCAL(l));
  EXPECT_TRUE(symbol_used_p(l));
  EXPECT_FALSE(symbol_used_in_reloc_p(l));
  EXPECT_FALSE(S_IS_EXTERNAL(l));
  EXPECT_TRUE(symbol_constant_p(l));
  EXPECT_EQ(S_GET_SEGMENT(l), text_section);
  EXPECT_EQ(symbol_chain_first, nullptr) << "small symbols are not on the chain";
  EXPECT_EQ(statistics(), "1 mini local symbols created, 0 converted\n");
}

TEST_F(SymbolsTest, ConvertedLocalLabelIsFoundInTheGlobalTable) {
  emit(6);
  asm_symbol *l = define_label(".L9");
  // Marked while still small, so that the check on full below shows that conversion carries the
  // resolved state over.
  symbol_mark_resolved(l);
  // A relocation names it: it needs the full form.
  symbol_mark_used_in_reloc(l);
  asm_symbol *full = symbol_full_form(l);
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(symbol_is_small(full));
  EXPECT_EQ(symbol_lookup(".L9"), full);
  // The old small pointer stays valid after conversion and answers for the full symbol, so holders
  // of l needn't be updated.
  EXPECT_TRUE(symbol_same_p(l, full));
  EXPECT_TRUE(symbol_used_in_reloc_p(l));
  EXPECT_TRUE(symbol_used_p(full));
  EXPECT_TRUE(symbol_resolved_p(full));
  EXPECT_EQ(S_GET_SEGMENT(l), text_section);
  // The label was defined after 6 emitted bytes, and conversion keeps that offset.
  EXPECT_EQ(*symbol_value_number_ref(l), 6);
  EXPECT_EQ(symbol_chain_first, full);
  EXPECT_EQ(statistics(), "1 mini local symbols created, 1 converted\n");
  // Converting again is the same symbol.
  EXPECT_EQ(local_symbol_convert(l), full);
}

// A plain global, because the traversal takes a function pointer and a lambda passed as one can't
// capture a local counter.
int small_symbols_seen;

TEST_F(SymbolsTest, AConvertedLocalLabelGivesWayToASymbolEnteredLaterUnderItsName) {
  asm_symbol *l = define_label(".L7");
  asm_symbol *kept_small = define_label(".L8");
  asm_symbol *full = local_symbol_convert(l);
  EXPECT_EQ(symbol_lookup(".L7"), full);
  // The clone replaces the converted symbol under its name, so a lookup must not fall back to the
  // older record still tied to the small label.
  asm_symbol *clone = symbol_clone(full, true);
  EXPECT_EQ(symbol_lookup(".L7"), clone);
  asm_symbol *later = symbol_new(".L7", text_section, 0, &zero_address_frag);
  symbol_table_enter(later);
  EXPECT_EQ(symbol_lookup(".L7"), later);
  EXPECT_EQ(symbol_lookup(".L8"), kept_small);
  // The walk over the small symbols sees only the one still small.
  small_symbols_seen = 0;
  symbols_traverse_small([](const char *, void *value) {
    // The callback tolerates entries without a value and counts the rest. Of .L7 and .L8 only .L8
    // is still small, so the count is 1.
    if (value != nullptr) {
      EXPECT_TRUE(symbol_is_small(static_cast<asm_symbol *>(value)));
      EXPECT_EQ(symbol_full_form(static_cast<asm_symbol *>(value)), nullptr);
      ++small_symbols_seen;
    }
  });
  EXPECT_EQ(small_symbols_seen, 1);
}

TEST_F(SymbolsTest, ReleasedNameTablesFindNothingAndKeepTheSymbols) {
  asm_symbol *global = symbol_new("g", text_section, 4, &zero_address_frag);
  symbol_table_enter(global);
  asm_symbol *small = define_label(".L9");
  asm_symbol *converted = local_symbol_convert(define_label(".L10"));
  // Drops the names only. Pointers held by the test, and the chain, must go on working afterwards.
  symbols_release_name_tables();
  EXPECT_EQ(symbol_lookup("g"), nullptr);
  EXPECT_EQ(symbol_lookup(".L9"), nullptr);
  EXPECT_EQ(symbol_lookup(".L10"), nullptr);
  // The records and the chain the object's symbol table is made from stay.
  EXPECT_STREQ(S_GET_NAME(global), "g");
  EXPECT_EQ(S_GET_VALUE(global), 4u);
  EXPECT_STREQ(S_GET_NAME(small), ".L9");
  bool chained = false;
  // Ors in the result of each comparison, so the flag stays true once the converted symbol has
  // been met.
  for (asm_symbol *s = symbol_chain_first; s != nullptr; s = symbol_next(s)) chained |= s == converted;
  EXPECT_TRUE(chained);
  // The tables still work, empty.
  asm_symbol *later = symbol_lookup_or_new("later");
  EXPECT_EQ(symbol_lookup("later"), later);
  // The walk over the small symbols (done before the tables go) visits none.
  small_symbols_seen = 0;
  // The small symbols are reached through the released tables, so any work on them has to be
  // finished before the release.
  symbols_for_each_small([](asm_symbol *) { ++small_symbols_seen; });
  EXPECT_EQ(small_symbols_seen, 0);
}

TEST_F(SymbolsTest, AClonesFormatPartIsItsOwn) {
  asm_symbol *plain = symbol_new("plain", text_section, 0, &zero_address_frag);
  EXPECT_EQ(plain->format_data, nullptr) << "made only when needed";
  asm_symbol *original = symbol_new("sized", text_section, 0, &zero_address_frag);
  symbol_table_enter(original);
  // Lives on the test's stack; the symbols hold only its address, which is what the checks
  // compare.
  elf_pending_size size{};
  size.value.op = EXPR_CONSTANT;
  size.value.add_number = 8;
  symbol_get_format_data(original)->pending_size = &size;
  original->format_flags |= ELF_SYMBOL_LOCAL;
  asm_symbol *clone = symbol_clone(original, true);
  EXPECT_EQ(clone->format_data->pending_size, &size);
  EXPECT_EQ(clone->format_flags, ELF_SYMBOL_LOCAL);
  // Clearing the pointer in the clone must not reach the original, which shows the two have
  // separate format records even though both first pointed at the same size.
  symbol_get_format_data(clone)->pending_size = nullptr;
  EXPECT_EQ(original->format_data->pending_size, &size);
  // Cloning a symbol that has no format record doesn't create one.
  EXPECT_EQ(symbol_clone(plain, false)->format_data, nullptr);
}

// Global for the same reason as the counter above: the visiting function can't capture anything.
std::vector<asm_symbol *> small_symbols_visited;

TEST_F(SymbolsTest, TheSmallSymbolsAreVisitedInTheOrderMadeWithoutTheConvertedOnes) {
  asm_symbol *first = define_label(".L21");
  asm_symbol *converted = symbol_lookup_or_new(".L22");
  asm_symbol *third = symbol_lookup_or_new(".L23");
  // The middle label is converted, so the visit has to skip it and still keep the other two in
  // order.
  local_symbol_convert(converted);
  small_symbols_visited.clear();
  symbols_for_each_small([](asm_symbol *symbol) { small_symbols_visited.push_back(symbol); });
  EXPECT_EQ(small_symbols_visited, (std::vector<asm_symbol *>{first, third}));
}

TEST_F(SymbolsTest, LookupOrNewMakesLocalLabelsSmallUnlessKept) {
  asm_symbol *small = symbol_lookup_or_new(".Lfar");
  EXPECT_TRUE(symbol_is_small(small));
  EXPECT_EQ(S_GET_SEGMENT(small), undefined_section);
  // Changed after .Lfar was made: the setting applies when a name is first created, and SetUp
  // turns it off again for the next test.
  flag_keep_locals = true;
  asm_symbol *kept = symbol_lookup_or_new(".Lkept");
  EXPECT_FALSE(symbol_is_small(kept));
  EXPECT_EQ(symbol_lookup(".Lkept"), kept);
  asm_symbol *plain = symbol_lookup_or_new("plain");
  EXPECT_FALSE(symbol_is_small(plain));
  EXPECT_EQ(S_GET_SEGMENT(plain), undefined_section);
}

TEST_F(SymbolsTest, NamesAreCaseSensitive) {
  asm_symbol *a = symbol_lookup_or_new("Foo");
  asm_symbol *b = symbol_lookup_or_new("FOO");
  EXPECT_NE(a, b);
  EXPECT_EQ(symbol_lookup("Foo"), a);
  EXPECT_EQ(symbol_lookup("FOO"), b);
  EXPECT_EQ(symbol_lookup("foo"), nullptr);
}

TEST_F(SymbolsTest, ExternalAndWeakFlags) {
  asm_symbol *w = symbol_lookup_or_new("w");
  S_SET_WEAK(w);
  // Weak wins over external: the symbol remains weak and doesn't count as external, and clearing
  // external below leaves weak alone.
  S_SET_EXTERNAL(w);
  EXPECT_TRUE(S_IS_WEAK(w));
  EXPECT_FALSE(S_IS_EXTERNAL(w));
  S_CLEAR_EXTERNAL(w);
  EXPECT_TRUE(S_IS_WEAK(w));

  asm_symbol *g = symbol_lookup_or_new("g");
  S_SET_EXTERNAL(g);
  EXPECT_TRUE(S_IS_EXTERNAL(g));
  EXPECT_TRUE(S_FORCE_RELOC(g, true));
  S_CLEAR_EXTERNAL(g);
  EXPECT_FALSE(S_IS_EXTERNAL(g));

  asm_symbol *r = symbol_new("r", reg_section, 5, &zero_address_frag);
  // A register has no address that other objects could refer to, so making it global is refused
  // with an error and the flags stay as they were.
  testing::internal::CaptureStderr();
  S_SET_EXTERNAL(r);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: can't make register symbol `r' global"), std::string::npos)
      << messages;
  EXPECT_FALSE(S_IS_EXTERNAL(r));
  EXPECT_TRUE(S_IS_REDEFINABLE(r));

  // Section symbols get only a warning here, not an error.
  asm_symbol *section = section_symbol(text_section);
  testing::internal::CaptureStderr();
  S_SET_EXTERNAL(section);
  messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Warning: section symbols are already global"), std::string::npos)
      << messages;
}

TEST_F(SymbolsTest, ForceRelocation) {
  asm_symbol *undefined = symbol_lookup_or_new("u");
  asm_symbol *defined = define_label("d");
  asm_symbol *common = symbol_new("c", vexa_com_section, 8, &zero_address_frag);
  EXPECT_TRUE(S_FORCE_RELOC(undefined, false));
  EXPECT_TRUE(S_FORCE_RELOC(common, false));
  EXPECT_TRUE(S_IS_COMMON(common));
  EXPECT_FALSE(S_FORCE_RELOC(defined, false));
  S_SET_EXTERNAL(defined);
  // The second argument decides how a defined external symbol is treated: with false it can still
  // be settled here, with true it needs a relocation. Undefined and common symbols need one even
  // with false.
  EXPECT_FALSE(S_FORCE_RELOC(defined, false));
  EXPECT_TRUE(S_FORCE_RELOC(defined, true));
  asm_symbol *small = define_label(".L1");
  EXPECT_FALSE(S_FORCE_RELOC(small, true));
}

TEST_F(SymbolsTest, LookupClearsTheWeaklyReferencedState) {
  asm_symbol *t = symbol_lookup_or_new("target");
  // This state alone makes the symbol count as weak. A real lookup is a direct reference and
  // clears both, while the noref lookup finds the symbol and leaves them.
  S_SET_WEAKREFD(t);
  EXPECT_TRUE(S_IS_WEAK(t));
  EXPECT_EQ(symbol_lookup_noref("target", true), t);
  EXPECT_TRUE(S_IS_WEAKREFD(t));
  EXPECT_EQ(symbol_lookup("target"), t);
  EXPECT_FALSE(S_IS_WEAKREFD(t));
  EXPECT_FALSE(S_IS_WEAK(t));
}

TEST_F(SymbolsTest, WeakReferenceAliasesFollowToTheirTarget) {
  asm_symbol *target = symbol_lookup_or_new("target");
  S_SET_WEAK(target);
  asm_symbol *alias = equate("alias", target);
  // With this mark, queries on the alias pass through its equate to the target, so it is weak
  // because the target is, and marking it used marks the target.
  S_SET_WEAKREFR(alias);
  EXPECT_TRUE(S_IS_WEAK(alias));
  symbol_mark_used(alias);
  EXPECT_TRUE(symbol_used_p(target));
  // A loop of aliases ends the walk instead of hanging it.
  asm_symbol *p = equate("p", nullptr);
  asm_symbol *q = equate("q", p);
  symbol_get_value_expression(p)->add_symbol = q;
  S_SET_WEAKREFR(p);
  S_SET_WEAKREFR(q);
  EXPECT_FALSE(S_IS_WEAK(p));
  symbol_mark_used(p);
  EXPECT_TRUE(symbol_used_p(q));
}

TEST_F(SymbolsTest, ThreadLocalAccessMessages) {
  asm_symbol *f = define_label("f");
  // Set by hand so that f takes the message for functions while d, which has no such flag, takes
  // the plain one.
  symbol_get_vexa_symbol(f)->flags |= SYM_FUNCTION;
  asm_symbol *d = define_label("d");
  testing::internal::CaptureStderr();
  S_SET_THREAD_LOCAL(f);
  S_SET_THREAD_LOCAL(d);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: Accessing function `f' as thread-local object"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("Error: Accessing `d' as thread-local object"), std::string::npos)
      << messages;
  asm_symbol *u = symbol_lookup_or_new("u");
  S_SET_THREAD_LOCAL(u);
  // Still two: u is undefined, so nothing contradicts thread-local use and it gets the flag
  // without a message.
  EXPECT_EQ(asm_error_count(), 2u);
  EXPECT_TRUE(symbol_get_vexa_symbol(u)->flags & SYM_THREAD_LOCAL);
}

TEST_F(SymbolsTest, ChainOperations) {
  asm_symbol *a = symbol_new("a", undefined_section, 0, &zero_address_frag);
  asm_symbol *b = symbol_new("b", undefined_section, 0, &zero_address_frag);
  asm_symbol *c = symbol_new_unchained("c", undefined_section, 0, &zero_address_frag);
  EXPECT_EQ(symbol_chain_first, a);
  EXPECT_EQ(symbol_chain_last, b);
  EXPECT_FALSE(symbol_chain_contains(c, symbol_chain_first, symbol_chain_last));
  // Inserting ahead of a makes c the new head, giving c, a, b, so the first pointer has to be
  // updated along with the links.
  symbol_insert(c, a, &symbol_chain_first, &symbol_chain_last);
  EXPECT_EQ(symbol_chain_first, c);
  EXPECT_EQ(symbol_next(c), a);
  EXPECT_TRUE(symbol_chain_contains(c, symbol_chain_first, symbol_chain_last));
  verify_symbol_chain(symbol_chain_first, symbol_chain_last);
  // Removing the last symbol returns the one before it, a, and moves the end pointer back to it.
  EXPECT_EQ(symbol_remove(b, &symbol_chain_first, &symbol_chain_last), a);
  EXPECT_EQ(symbol_chain_last, a);
  // Appends after c, not at the end, so the order becomes c, b, a and the last pointer stays on a.
  symbol_append(b, c, &symbol_chain_first, &symbol_chain_last);
  EXPECT_EQ(symbol_next(c), b);
  EXPECT_EQ(symbol_previous(a), b);
  verify_symbol_chain(symbol_chain_first, symbol_chain_last);
}

TEST_F(SymbolsTest, CloneWithReplaceTakesThePlaceOfTheFirstAndLastSymbol) {
  // The ends of the chain are cloned because replacing them must also update the first and last
  // pointers, not just the neighbours' links.
  asm_symbol *first = symbol_new("first", undefined_section, 0, &zero_address_frag);
  symbol_table_enter(first);
  asm_symbol *middle = symbol_new("middle", undefined_section, 0, &zero_address_frag);
  asm_symbol *last = symbol_new("last", undefined_section, 0, &zero_address_frag);
  symbol_table_enter(last);
  S_SET_EXTERNAL(first);

  asm_symbol *first_clone = symbol_clone(first, true);
  EXPECT_EQ(symbol_chain_first, first_clone);
  EXPECT_EQ(symbol_next(first_clone), middle);
  EXPECT_EQ(symbol_previous(middle), first_clone);
  EXPECT_TRUE(symbol_shadow_p(first));
  // The external state moves to the clone, so only one of the two records with this name is
  // external.
  EXPECT_FALSE(S_IS_EXTERNAL(first));
  EXPECT_TRUE(S_IS_EXTERNAL(first_clone));
  EXPECT_EQ(symbol_lookup("first"), first_clone);
  EXPECT_NE(symbol_get_vexa_symbol(first_clone), symbol_get_vexa_symbol(first));
  EXPECT_STREQ(S_GET_NAME(first_clone), "first");

  asm_symbol *last_clone = symbol_clone(last, true);
  EXPECT_EQ(symbol_chain_last, last_clone);
  EXPECT_EQ(symbol_next(middle), last_clone);
  verify_symbol_chain(symbol_chain_first, symbol_chain_last);

  // Without replacement the copy is the shadow, and the original keeps its place on the chain.
  asm_symbol *copy = symbol_clone(middle, false);
  EXPECT_TRUE(symbol_shadow_p(copy));
  EXPECT_FALSE(symbol_shadow_p(middle));
  EXPECT_EQ(symbol_next(first_clone), middle);
  verify_symbol_chain(symbol_chain_first, symbol_chain_last);
}

TEST_F(SymbolsTest, CloningASmallSymbolConvertsIt) {
  // The small form can't be copied as it is, so cloning first gives the label a full form that
  // remains after the clone is made.
  asm_symbol *l = define_label(".L3");
  asm_symbol *clone = symbol_clone(l, false);
  EXPECT_FALSE(symbol_is_small(clone));
  EXPECT_NE(symbol_full_form(l), nullptr);
  EXPECT_STREQ(S_GET_NAME(clone), ".L3");
}

TEST_F(SymbolsTest, TemporarySymbolsAreLocal) {
  emit(3);
  asm_symbol *here = symbol_temp_here();
  // Temporaries share one name that ends in a space, so they can only be told apart by pointer.
  EXPECT_STREQ(S_GET_NAME(here), ".L0 ");
  EXPECT_EQ(*symbol_value_number_ref(here), 3);
  EXPECT_EQ(S_GET_SEGMENT(here), text_section);
  EXPECT_TRUE(S_IS_LOCAL(here));
  asm_symbol *later = symbol_temp_undefined();
  EXPECT_FALSE(S_IS_DEFINED(later));
  EXPECT_EQ(symbol_lookup(".L0 "), nullptr) << "temporaries are in no table";
}

TEST_F(SymbolsTest, SettersKeepTheRecordsConsistent) {
  asm_symbol *s = symbol_lookup_or_new("s");
  asm_expr e{};
  e.op = EXPR_SYMBOL;
  e.add_symbol = &absolute_symbol;
  symbol_set_value_expression(s, &e);
  EXPECT_TRUE(symbol_equated_p(s));
  // s is still in the undefined section, which is enough for the equate to count as one that needs
  // a relocation.
  EXPECT_TRUE(symbol_equated_to_reloc_p(s)) << "undefined";
  // Storing a number replaces the equate, so the symbol becomes a constant.
  S_SET_VALUE(s, 42);
  EXPECT_TRUE(symbol_constant_p(s));
  EXPECT_EQ(*symbol_value_number_ref(s), 42);
  S_SET_SEGMENT(s, data_section);
  EXPECT_TRUE(S_IS_DEFINED(s));
  // Overrides the .data section set just before: the symbol now marks the current position, which
  // is in .text.
  symbol_set_value_now(s);
  EXPECT_EQ(S_GET_SEGMENT(s), text_section);
  EXPECT_EQ(symbol_get_frag(s), current_frag);
  // The location symbol is absolute until the reader places it.
  EXPECT_STREQ(S_GET_NAME(location_symbol), ".");
  EXPECT_TRUE(S_IS_FORWARD_REF(location_symbol));
}

TEST_F(SymbolsTest, PrintersShowTheTree) {
  asm_symbol *sum = operation("sum", EXPR_ADD, constant("two", 2), constant("three", 3));
  testing::internal::CaptureStderr();
  print_symbol_value(sum);
  asm_expr unknown{};
  // The expression printer has no name for this operator, so it falls back to showing the code, 9.
  unknown.op = EXPR_LOGICAL_NOT;
  print_expression(&unknown);
  asm_expr c{};
  c.op = EXPR_CONSTANT;
  // Printed in hexadecimal, hence 2a in the expected text.
  c.add_number = 0x2a;
  print_expression(&c);
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find(" sum "), std::string::npos) << text;
  // Each operand goes on its own line below the operator, indented by eight blanks.
  EXPECT_NE(text.find("add\n        <sym "), std::string::npos) << text;
  EXPECT_NE(text.find(" two"), std::string::npos) << text;
  EXPECT_NE(text.find("{unknown opcode 9}\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" constant 2a\n"), std::string::npos) << text;
}

using SymbolsDeathTest = SymbolsTest;

TEST_F(SymbolsDeathTest, MisuseIsAnInternalError) {
  asm_symbol *small = define_label(".L1");
  // A small symbol isn't on the chain, so it has no next symbol to give.
  EXPECT_EXIT(symbol_next(small), testing::ExitedWithCode(1),
              "Internal error in symbol_next at quax/symbols:[0-9]+\\.");
  EXPECT_EXIT(symbol_clone(location_symbol, false), testing::ExitedWithCode(1),
              "Internal error in symbol_clone at quax/symbols:[0-9]+\\.");
  // Set in the parent so that the child processes started below inherit it; symbol_new then
  // refuses to add a symbol.
  symbol_table_frozen = true;
  EXPECT_EXIT(symbol_new("late", undefined_section, 0, &zero_address_frag),
              testing::ExitedWithCode(1), "Internal error in symbol_new at quax/symbols");
  EXPECT_EXIT(save_symbol_name(nullptr), testing::ExitedWithCode(1),
              "Internal error in save_symbol_name");
}

}  // namespace
