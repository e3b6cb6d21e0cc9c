// Adding symbols to a link: the action table, the generic symbol adder and the archive search.

#include "generic_link_support.h"

#include <vexa/archive/archive.h>


using generic_link::GLink;

namespace {

// The archive search works from the undefined list, so a weak reference stays off it and pulls no
// member. The later strong reference changes the state and puts the name on the list.
TEST(GenericAdd, WeakUndefinedStaysOffTheListUntilAStrongReference) {
  GLink l;
  vexa *a = l.input("a.o");
  ASSERT_TRUE(l.add(a, "w", SYM_WEAK, vexa_und_section, 0));
  EXPECT_EQ(l.find("w")->state, LINK_UNDEFINED_WEAK);
  EXPECT_TRUE(l.undefined_list().empty());
  ASSERT_TRUE(l.add(a, "w", 0, vexa_und_section, 0));
  EXPECT_EQ(l.find("w")->state, LINK_UNDEFINED);
  EXPECT_EQ(l.undefined_list(), std::vector<std::string>{"w"});
  // Referencing a defined name marks it referenced without listing it.
  vexa_section *text = l.section(a, ".text");
  ASSERT_TRUE(l.add(a, "d", SYM_GLOBAL, text, 4));
  ASSERT_TRUE(l.add(a, "d", 0, vexa_und_section, 0));
  // A next_undefined that points at its own entry marks a defined name as referenced. The entry is
  // not linked into the undefined list, so a walk of that list doesn't meet it.
  EXPECT_EQ(l.find("d")->next_undefined, l.find("d"));
  EXPECT_EQ(l.undefined_list(), std::vector<std::string>{"w"});
}

TEST(GenericAdd, StrongAndWeakDefinitions) {
  GLink l;
  vexa *a = l.input("a.o");
  vexa *b = l.input("b.o");
  vexa_section *ta = l.section(a, ".text"), *tb = l.section(b, ".text");
  // Strong after weak replaces silently.
  ASSERT_TRUE(l.add(a, "f", SYM_WEAK, ta, 1));
  ASSERT_TRUE(l.add(b, "f", SYM_GLOBAL, tb, 2));
  EXPECT_EQ(l.find("f")->state, LINK_DEFINED);
  EXPECT_EQ(l.find("f")->u.def.section, tb);
  EXPECT_EQ(l.count("multiple"), 0u);
  // Weak after strong changes nothing; strong twice reports once and keeps the first.
  ASSERT_TRUE(l.add(a, "f", SYM_WEAK, ta, 3));
  ASSERT_TRUE(l.add(a, "f", SYM_GLOBAL, ta, 4));
  // The report names a.o, which brought the second strong definition, while value 2 from b.o stays
  // in place. The weak definition with value 3 leaves no event.
  EXPECT_EQ(l.events, std::vector<std::string>{"multiple f a.o"});
  EXPECT_EQ(l.find("f")->u.def.value, 2u);
  // A script definition is replaced without a report.
  l.find("f")->script_defined = 1;
  ASSERT_TRUE(l.add(a, "f", SYM_GLOBAL, ta, 5));
  EXPECT_EQ(l.count("multiple"), 1u);
  EXPECT_EQ(l.find("f")->u.def.value, 5u);
  EXPECT_EQ(l.find("f")->script_defined, 0u);
}

TEST(GenericAdd, Commons) {
  GLink l;
  vexa *a = l.input("a.o");
  vexa *b = l.input("b.o");
  // The table says whether it ever made a common, for passes that look for them.
  vexa_section *text = l.section(a, ".text");
  ASSERT_TRUE(l.add(a, "t", SYM_GLOBAL, text, 0));
  EXPECT_EQ(l.info.link_table->commons_made, 0u);
  ASSERT_TRUE(l.add(a, "c", SYM_GLOBAL, vexa_com_section, 8));
  EXPECT_EQ(l.info.link_table->commons_made, 1u);
  vexa_link_hash_entry *c = l.find("c");
  EXPECT_EQ(c->state, LINK_COMMON);
  // The alignment is derived from the size: 8 is 2 to the power 3, and the later 16 gives power 4.
  EXPECT_EQ(c->u.common.info->align_log2, 3u);
  ASSERT_NE(c->u.common.info->section, nullptr);
  EXPECT_STREQ(c->u.common.info->section->name, "COMMON");
  EXPECT_EQ(c->u.common.info->section->owner, a);
  // A common is listed like an undefined name, because an archive member may still supply a real
  // definition for it.
  EXPECT_EQ(l.undefined_list(), std::vector<std::string>{"c"});
  // The larger common takes over the size, the alignment and the section, so the space now belongs
  // to b.o and not to a.o.
  ASSERT_TRUE(l.add(b, "c", SYM_GLOBAL, vexa_com_section, 16));
  EXPECT_EQ(c->u.common.size, 16u);
  EXPECT_EQ(c->u.common.info->align_log2, 4u);
  EXPECT_EQ(c->u.common.info->section->owner, b);
  // A definition after a common: kind 3; a common after a definition: kind 5, definition kept.
  vexa_section *data = l.section(b, ".data");
  ASSERT_TRUE(l.add(b, "c", SYM_GLOBAL, data, 0));
  EXPECT_EQ(c->state, LINK_DEFINED);
  ASSERT_TRUE(l.add(a, "c", SYM_GLOBAL, vexa_com_section, 64));
  EXPECT_EQ(c->state, LINK_DEFINED);
  // An event holds the name and then the newcomer's kind and size. The first is the 16-byte common
  // meeting the 8-byte one, the second the definition with size 0, and the third the 64-byte
  // common that loses to the definition.
  EXPECT_EQ(l.events, (std::vector<std::string>{"common c 5 16", "common c 3 0", "common c 5 64"}));
  // Alignment powers stop at 4.
  ASSERT_TRUE(l.add(a, "big", SYM_GLOBAL, vexa_com_section, 1000));
  EXPECT_EQ(l.find("big")->u.common.info->align_log2, 4u);
}

TEST(GenericAdd, IndirectSymbolsAndTheirLoops) {
  GLink l;
  vexa *a = l.input("a.o");
  vexa *b = l.input("b.o");
  // An indirect symbol is also a reference to its target, so B, not seen before, is created as an
  // undefined entry.
  ASSERT_TRUE(l.add(a, "A", SYM_INDIRECT, vexa_ind_section, 0, "B"));
  EXPECT_EQ(l.find("A")->state, LINK_INDIRECT);
  EXPECT_EQ(l.find("B")->state, LINK_UNDEFINED);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(l.add(b, "B", SYM_INDIRECT, vexa_ind_section, 0, "A"));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(l.messages, std::vector<std::string>{"b.o: indirect symbol `B' to `A' is a loop"});
  // A ring through three names is refused when it closes instead of making the adder follow
  // it forever, and later references to it are refused the same way.
  ASSERT_TRUE(l.add(a, "X", SYM_INDIRECT, vexa_ind_section, 0, "Y"));
  ASSERT_TRUE(l.add(a, "Y", SYM_INDIRECT, vexa_ind_section, 0, "Z"));
  EXPECT_FALSE(l.add(b, "Z", SYM_INDIRECT, vexa_ind_section, 0, "X"));
  EXPECT_EQ(l.messages.back(), "b.o: indirect symbol `Z' to `X' is a loop");
  EXPECT_FALSE(l.add(b, "X", 0, vexa_und_section, 0));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
}

TEST(GenericAdd, AWarningIsGivenOnceAtTheNextReference) {
  GLink l;
  vexa *a = l.input("a.o");
  vexa *b = l.input("b.o");
  vexa_section *ta = l.section(a, ".text");
  ASSERT_TRUE(l.add(a, "old", SYM_GLOBAL, ta, 0));
  ASSERT_TRUE(l.add(a, "old", SYM_WARNING, ta, 0, "old is old"));
  EXPECT_EQ(l.find("old")->state, LINK_WARNING);
  EXPECT_TRUE(l.events.empty());
  ASSERT_TRUE(l.add(b, "old", 0, vexa_und_section, 0));
  ASSERT_TRUE(l.add(b, "old", 0, vexa_und_section, 0));
  EXPECT_EQ(l.events, std::vector<std::string>{"warning old b.o old is old"});
  // The last argument makes the lookup go through the warning entry to the real one, which has
  // kept its definition.
  EXPECT_EQ(vexa_link_find_symbol(l.info.link_table, "old", false, false, true)->state, LINK_DEFINED);
  // A warning for a name already on the undefined list is issued at once.
  ASSERT_TRUE(l.add(b, "u", 0, vexa_und_section, 0));
  ASSERT_TRUE(l.add(a, "u", SYM_WARNING, ta, 0, "u warns"));
  // The event names b.o, which made the reference, and not a.o, which brought the warning.
  EXPECT_EQ(l.events.back(), "warning u b.o u warns");
}

TEST(GenericAdd, SetElementsAndConstructors) {
  GLink l;
  l.collect = true;
  vexa *a = l.input("a.o");
  vexa_section *ta = l.section(a, ".text");
  int added = 0;
  // The callback is a lambda without captures, so it can't reach the local count directly. It goes
  // through this static pointer, which is set again on each run.
  static int *counter;
  counter = &added;
  // The expected code adds 1 and another code adds 100, so a total of exactly 1 proves both a
  // single call and the right code.
  l.callbacks.set_element_added = [](vexa_link_info *, vexa_link_hash_entry *, vexa_reloc_code code, vexa *,
                                     vexa_section *, uint64_t) { *counter += code == 586 ? 1 : 100; };
  ASSERT_TRUE(l.add(a, "__CTOR_LIST__", SYM_CONSTRUCTOR, ta, 0));
  EXPECT_EQ(added, 1);
  ASSERT_TRUE(l.add(a, "_GLOBAL_$I$foo", SYM_GLOBAL, ta, 0));
  ASSERT_TRUE(l.add(a, "__GLOBAL_.D.bar", SYM_GLOBAL, ta, 0));
  ASSERT_TRUE(l.add(a, "_GLOBAL_$X$baz", SYM_GLOBAL, ta, 0));
  // A strong constructor after a weak one is reported like any other.
  ASSERT_TRUE(l.add(a, "_GLOBAL_$I$w", SYM_WEAK, ta, 0));
  ASSERT_TRUE(l.add(a, "_GLOBAL_$I$w", SYM_GLOBAL, ta, 0));
  EXPECT_EQ(l.events, (std::vector<std::string>{"ctor _GLOBAL_$I$foo", "dtor __GLOBAL_.D.bar", "ctor _GLOBAL_$I$w",
                                                "ctor _GLOBAL_$I$w"}));
}

TEST(GenericAdd, ClassesAndTheNullSection) {
  // Flags are ranked ahead of the section: indirect beats warning, warning beats constructor, and
  // weak beats the common section. That is why a weak symbol in the common section is classed as a
  // weak definition and not as a common.
  EXPECT_EQ(_vexa_link_symbol_class(SYM_INDIRECT | SYM_WARNING, vexa_und_section), CLASS_INDIRECT);
  EXPECT_EQ(_vexa_link_symbol_class(SYM_WARNING | SYM_CONSTRUCTOR, vexa_und_section), CLASS_WARNING);
  EXPECT_EQ(_vexa_link_symbol_class(SYM_WEAK, vexa_und_section), CLASS_UNDEF_WEAK);
  EXPECT_EQ(_vexa_link_symbol_class(SYM_WEAK, vexa_com_section), CLASS_DEF_WEAK);
  EXPECT_EQ(_vexa_link_symbol_class(SYM_GLOBAL, vexa_com_section), CLASS_COMMON);
  EXPECT_EQ(_vexa_link_symbol_class(SYM_GLOBAL, vexa_abs_section), CLASS_DEF);
  GLink l;
  vexa *a = l.input("a.o");
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(l.add(a, "x", SYM_GLOBAL, nullptr, 0));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  // A null section is refused without leaving an entry behind, so a failed add doesn't put an
  // empty name in the table.
  EXPECT_EQ(l.find("x"), nullptr);
}

// ---- Archives, with inputs from the built assembler and archiver ----

// The RISC-V vector with the generic symbol adder in its enter-symbols slot, so that members
// pulled from an archive are entered the generic way.
const vexa_target *generic_riscv_vector() {
  // The copy is built once, on the first call, and is static because handles keep a pointer to it.
  // Changing the library's own vector instead would affect every other user of that target in the
  // process.
  static vexa_target copy = [] {
    vexa_target t = *vexa_find_target("elf64-littleriscv");
    t.enter_symbols = _vexa_default_enter_symbols;
    return t;
  }();
  return &copy;
}

class ArchiveSearch : public generic_link::ScratchLink {
 protected:
  // The file is recognized with the library's own vector, and the generic copy is put in
  // afterwards. On failure the result is null, and ADD_FAILURE doesn't stop the calling test.
  vexa *open(GLink &l, const char *name, vexa_format format) {
    vexa *h = vexa_open_for_read(name, "elf64-littleriscv");
    if (h == nullptr || !vexa_recognize_format(h, format)) {
      ADD_FAILURE() << "cannot open " << name;
      return nullptr;
    }
    l.inputs.push_back(h);
    h->target = generic_riscv_vector();
    return h;
  }
};

TEST_F(ArchiveSearch, MembersArePulledInAsManyPassesAsNeeded) {
  ASSERT_TRUE(assemble("a.o", ".text\n.globl foo\nfoo:\n call bar\n"));
  ASSERT_TRUE(assemble("b.o", ".text\n.globl bar\nbar:\n ret\n"));
  ASSERT_TRUE(assemble("main.o", ".text\n.globl main\nmain:\n call foo\n"));
  ASSERT_TRUE(assemble("weak.o", ".text\n.weak foo\n.globl w\nw:\n call foo\n"));
  // b.o is placed ahead of a.o on purpose. bar isn't wanted until a.o has been pulled in for foo,
  // so a single forward pass would miss b.o; the search has to go round again, which gives the
  // event order a.o, then b.o.
  ASSERT_TRUE(hoddle({"rcs", "lib.a", "b.o", "a.o"}));
  {
    GLink l;
    l.output->target = generic_riscv_vector();
    vexa *main_o = open(l, "main.o", VEXA_FORMAT_OBJECT);
    vexa *lib = open(l, "lib.a", VEXA_FORMAT_ARCHIVE);
    ASSERT_TRUE(_vexa_default_enter_symbols(main_o, &l.info));
    EXPECT_EQ(l.undefined_list(), std::vector<std::string>{"foo"});
    ASSERT_TRUE(_vexa_default_enter_symbols(lib, &l.info)) << vexa_error_text(vexa_last_error());
    EXPECT_EQ(l.events, (std::vector<std::string>{"member a.o foo", "member b.o bar"}));
    EXPECT_EQ(l.find("foo")->state, LINK_DEFINED);
    EXPECT_EQ(l.find("bar")->state, LINK_DEFINED);
    // The representative of a symbol is the input symbol that defined it.
    auto *foo = reinterpret_cast<vexa_link_generic_entry *>(l.find("foo"));
    ASSERT_NE(foo->symbol, nullptr);
    EXPECT_STREQ(foo->symbol->name, "foo");
    EXPECT_NE(foo->symbol->section, vexa_und_section);
  }
  {
    // A weak-only reference pulls nothing.
    GLink l;
    vexa *weak_o = open(l, "weak.o", VEXA_FORMAT_OBJECT);
    vexa *lib = open(l, "lib.a", VEXA_FORMAT_ARCHIVE);
    ASSERT_TRUE(_vexa_default_enter_symbols(weak_o, &l.info));
    ASSERT_TRUE(_vexa_default_enter_symbols(lib, &l.info));
    EXPECT_TRUE(l.events.empty());
    EXPECT_EQ(l.find("foo")->state, LINK_UNDEFINED_WEAK);
  }
}

// The archive's member holds buf just as a common, so it isn't pulled in and no event appears. The
// undefined buf turns into a common of 32 bytes owned by user.o, which referred to it. Its
// alignment comes from the size: 32 would be power 5 and is held at 4, whatever the .comm line
// asked for.
TEST_F(ArchiveSearch, ACommonPullsOnlyAMemberThatInitialisesIt) {
  ASSERT_TRUE(assemble("c.o", ".comm buf,32,8\n"));
  ASSERT_TRUE(assemble("user.o", ".text\n.globl main\nmain:\n la a0, buf\n"));
  ASSERT_TRUE(hoddle({"rcs", "libc.a", "c.o"}));
  GLink l;
  vexa *user = open(l, "user.o", VEXA_FORMAT_OBJECT);
  vexa *lib = open(l, "libc.a", VEXA_FORMAT_ARCHIVE);
  ASSERT_TRUE(_vexa_default_enter_symbols(user, &l.info));
  ASSERT_TRUE(_vexa_default_enter_symbols(lib, &l.info));
  EXPECT_TRUE(l.events.empty());
  vexa_link_hash_entry *buf = l.find("buf");
  ASSERT_EQ(buf->state, LINK_COMMON);
  EXPECT_EQ(buf->u.common.size, 32u);
  EXPECT_EQ(buf->u.common.info->align_log2, 4u);
  EXPECT_EQ(buf->u.common.info->section->owner, user);
}

TEST_F(ArchiveSearch, ANonEmptyArchiveWithoutIndexIsRefused) {
  ASSERT_TRUE(assemble("b.o", ".text\n.globl bar\nbar:\n ret\n"));
  // The capital S keeps the archiver from writing a symbol index. The file still opens as an
  // archive, so the failure comes from the search, which can't tell which member defines a name.
  ASSERT_TRUE(hoddle({"rcS", "noindex.a", "b.o"}));
  GLink l;
  vexa *lib = open(l, "noindex.a", VEXA_FORMAT_ARCHIVE);
  ASSERT_NE(lib, nullptr);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_default_enter_symbols(lib, &l.info));
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_ARMAP);
}

TEST_F(ArchiveSearch, OnlyObjectsAndArchivesEnter) {
  GLink l;
  vexa *h = vexa_open_for_write("core", "elf64-littleriscv");
  ASSERT_NE(h, nullptr);
  vexa_set_error(VEXA_E_NONE);
  // The handle was opened for writing and given no format, so it is neither an object nor an
  // archive. It isn't in the link's inputs, so it is closed by hand below.
  EXPECT_FALSE(_vexa_default_enter_symbols(h, &l.info));
  EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);
  vexa_close_without_writing(h);
}

}  // namespace
