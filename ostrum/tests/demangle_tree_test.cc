// The C++ demangler's tables, the trees its parser builds, and the node
// interface: parsing into a kept tree, printing trees, filling nodes.
#include <ostrum/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks the demangler below its text interface: the constant tables, the trees built by the
// parser, and nodes filled in by the caller. The Tree helper parses a name and keeps text and
// storage alive together, the short accessors walk the nodes, and print turns a whole tree or a
// part of one back into text. Several tests go by position in the tables or compare pointers to
// their rows, so moving a row breaks them.
constexpr uint32_t kParams = OSTRUM_DEMANGLE_PARAMS | OSTRUM_DEMANGLE_QUALIFIERS;

// A parsed tree, the storage it lives in and the text its names point into.
struct Tree {
  // Declared first, so it is destroyed after the destructor body has released the nodes that point
  // into it.
  std::string text;
  void *storage = nullptr;
  ostrum_demangle_node *root = nullptr;
  // Parses the member copy rather than the argument, because names in the tree point into the text
  // and a temporary string would be gone after this call.
  Tree(const std::string &mangled, uint32_t options) : text(mangled) {
    root = ostrum_demangle_to_tree(text.c_str(), options, &storage);
  }
  // The nodes live in the storage block, so root is never freed by itself. After a failed parse
  // the storage is null and free does nothing.
  ~Tree() { std::free(storage); }
  // A copy would free the same storage twice, and its names would point into the text of the other
  // object.
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
};

// Reads the children member of the union unchecked, so it fits only kinds that have children;
// assert the kind first.
ostrum_demangle_node *L(ostrum_demangle_node *n) { return n->u.children.left; }
ostrum_demangle_node *R(ostrum_demangle_node *n) { return n->u.children.right; }
// Goes by the stored length, as a name inside the mangled text has no terminator of its own.
std::string text_of(const ostrum_demangle_node *n) { return std::string(n->u.name.text, n->u.name.length); }

std::string print(ostrum_demangle_node *root, uint32_t options = kParams, size_t estimate = 0,
                  size_t *allocated_out = nullptr) {
  // An odd starting value, so that a call which fails to report its size cannot pass for one that
  // reported 0.
  size_t allocated = 12345;
  char *text = ostrum_demangle_print_tree(options, root, estimate, &allocated);
  if (allocated_out) *allocated_out = allocated;
  std::string result = text ? text : "(null)";
  std::free(text);
  return result;
}

// A strict "less than" between neighbours rules out duplicates as well as wrong order. Byte order
// puts capitals before small letters, so "aS" comes before "aa".
TEST(DemangleTables, OperatorsAreSortedInByteOrder) {
  const size_t count = sizeof ostrum_dm_operators / sizeof ostrum_dm_operators[0];
  ASSERT_EQ(count, 69u);
  for (size_t i = 1; i < count; ++i)
    EXPECT_LT(std::strcmp(ostrum_dm_operators[i - 1].code, ostrum_dm_operators[i].code), 0) << i;
  // Gives -1 for an unknown code, so the codes used directly as an index below have to exist in
  // the table.
  auto index_of = [&](const char *code) {
    for (size_t i = 0; i < count; ++i)
      if (std::strcmp(ostrum_dm_operators[i].code, code) == 0) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(index_of("aN"), index_of("aS"));
  EXPECT_LT(index_of("aS"), index_of("aa"));
  EXPECT_LT(index_of("sP"), index_of("sc"));
  EXPECT_LT(index_of("sZ"), index_of("sc"));
  const ostrum_dm_operator &nw = ostrum_dm_operators[index_of("nw")];
  EXPECT_STREQ(nw.text, "new");
  EXPECT_EQ(nw.operands, 3);
  const ostrum_dm_operator &li = ostrum_dm_operators[index_of("li")];
  // Eight letters, two quotes and the blank make 11; the blank belongs to the text and keeps the
  // suffix name apart.
  EXPECT_EQ(li.length, 11);
  EXPECT_STREQ(li.text, "operator\"\" ");
  EXPECT_EQ(ostrum_dm_operators[index_of("st")].length, 7);
  // Lengths are stored next to the texts, so a changed text needs its length changed too.
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(static_cast<size_t>(ostrum_dm_operators[i].length), std::strlen(ostrum_dm_operators[i].text));
}

TEST(DemangleTables, BuiltinTypesAndSubstitutions) {
  // The first 26 rows are indexed by letter, and letters that name no type keep an empty row so
  // that the others stay in place.
  for (char letter : {'k', 'p', 'q', 'r', 'u'}) EXPECT_EQ(ostrum_dm_builtin_types[letter - 'a'].name, nullptr);
  EXPECT_STREQ(ostrum_dm_builtin_types['i' - 'a'].name, "int");
  // The print kind 9 marks void and is used again below to recognise a void return type.
  EXPECT_EQ(ostrum_dm_builtin_types['v' - 'a'].print_kind, 9);
  EXPECT_STREQ(ostrum_dm_builtin_types['w' - 'a'].java_name, "char");
  // Rows after the letters hold types with longer codes.
  EXPECT_STREQ(ostrum_dm_builtin_types[33].name, "decltype(nullptr)");
  for (const ostrum_dm_builtin &row : ostrum_dm_builtin_types) {
    // The empty rows have no text to measure, and strlen must not be given null.
    if (!row.name) continue;
    EXPECT_EQ(static_cast<size_t>(row.length), std::strlen(row.name));
    EXPECT_EQ(static_cast<size_t>(row.java_length), std::strlen(row.java_name));
  }
  const ostrum_dm_std_substitution &ss = ostrum_dm_std_substitutions[3];
  EXPECT_EQ(ss.code, 's');
  EXPECT_STREQ(ss.short_text, "std::string");
  EXPECT_STREQ(ss.full_text, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >");
  EXPECT_EQ(ostrum_dm_std_substitutions[0].code, 't');
  // "St" stands for the namespace std, so it has no class name that a constructor could repeat.
  EXPECT_EQ(ostrum_dm_std_substitutions[0].class_name, nullptr);
}

// The tree is TYPED with the name on the left and the function type on the right. For this name
// that is SCOPED(Foo, bar) and a function type whose right side is a list of one cell holding int.
TEST(DemangleTree, MemberFunctionShape) {
  Tree t("_ZN3Foo3barEi", kParams);
  ASSERT_NE(t.root, nullptr);
  ASSERT_NE(t.storage, nullptr);
  EXPECT_EQ(t.root->kind, OSTRUM_DN_TYPED);
  ostrum_demangle_node *name = L(t.root);
  ASSERT_EQ(name->kind, OSTRUM_DN_SCOPED);
  EXPECT_EQ(text_of(L(name)), "Foo");
  EXPECT_EQ(text_of(R(name)), "bar");
  ostrum_demangle_node *type = R(t.root);
  ASSERT_EQ(type->kind, OSTRUM_DN_FUNCTION_TYPE);
  // The left side of a function type is the return type; an ordinary function does not code one,
  // so it is null.
  EXPECT_EQ(L(type), nullptr);
  ostrum_demangle_node *params = R(type);
  ASSERT_EQ(params->kind, OSTRUM_DN_ARG_LIST);
  // A parameter list is a chain: the left side is the parameter, the right side the next cell, and
  // null ends it.
  EXPECT_EQ(R(params), nullptr);
  ASSERT_EQ(L(params)->kind, OSTRUM_DN_BUILTIN);
  // A built-in type points to its table row rather than copying it, and "i" - "a" is 8.
  EXPECT_EQ(L(params)->u.builtin.type, &ostrum_dm_builtin_types[8]);
  EXPECT_EQ(print(t.root), "Foo::bar(int)");
}

TEST(DemangleTree, ParserShapes) {
  {
    Tree t("_Z3foov", kParams);
    ASSERT_NE(t.root, nullptr);
    ASSERT_EQ(t.root->kind, OSTRUM_DN_TYPED);
    ostrum_demangle_node *type = R(t.root);
    EXPECT_EQ(L(type), nullptr);
    // The lone "v" is dropped: an empty parameter list.
    EXPECT_EQ(L(R(type)), nullptr);
    EXPECT_EQ(R(R(type)), nullptr);
  }
  {
    // Without the parameters option the signature is not attached, so the root is the bare name.
    Tree t("_Z3foov", 0);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.root->kind, OSTRUM_DN_NAME);
  }
  {
    Tree t("_Z1fIiEvT_", kParams);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(L(t.root)->kind, OSTRUM_DN_TEMPLATE);
    ostrum_demangle_node *type = R(t.root);
    // The template has a coded return type, so the left side is set here, unlike in the member
    // function above.
    ASSERT_NE(L(type), nullptr);
    EXPECT_EQ(L(type)->u.builtin.type->print_kind, 9);
    ostrum_demangle_node *param = L(R(type));
    ASSERT_EQ(param->kind, OSTRUM_DN_TEMPLATE_PARAM);
    // "T_" is stored as index 0. It stays a reference in the tree and is replaced by int only
    // while printing.
    EXPECT_EQ(param->u.number.value, 0);
  }
  {
    Tree t("_ZN3FooC1Ev", kParams);
    ASSERT_NE(t.root, nullptr);
    ostrum_demangle_node *ctor = R(L(t.root));
    ASSERT_EQ(ctor->kind, OSTRUM_DN_CTOR);
    EXPECT_EQ(ctor->u.ctor_dtor.variant, 1);
    // The constructor node carries the class name, so it can print without looking at its parent.
    EXPECT_EQ(text_of(ctor->u.ctor_dtor.name), "Foo");
  }
  {
    // The prefix of a standard class's constructor uses the full text.
    Tree t("_ZNSsC1Ev", kParams);
    ASSERT_NE(t.root, nullptr);
    ostrum_demangle_node *name = L(t.root);
    ASSERT_EQ(L(name)->kind, OSTRUM_DN_STD_SUBST);
    EXPECT_EQ(text_of(L(name)), ostrum_dm_std_substitutions[3].full_text);
    EXPECT_EQ(text_of(R(name)->u.ctor_dtor.name), "basic_string");
  }
  {
    Tree t("_ZSs", kParams);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(text_of(t.root), "std::string");
  }
  {
    Tree t("_ZN12_GLOBAL__N_13fooEv", kParams);
    ASSERT_NE(t.root, nullptr);
    // The 12-character segment "_GLOBAL__N_1" is replaced by fixed text here, so not every name
    // matches the mangled spelling.
    EXPECT_EQ(text_of(L(L(t.root))), "(anonymous namespace)");
  }
  {
    Tree t("_Z3foov.cold.1", kParams);
    ASSERT_NE(t.root, nullptr);
    ASSERT_EQ(t.root->kind, OSTRUM_DN_CLONE);
    EXPECT_EQ(text_of(R(t.root)), ".cold.1");
    EXPECT_EQ(L(t.root)->kind, OSTRUM_DN_TYPED);
  }
  {
    Tree t("_Z3foov.isra.0.part.1", kParams);
    ASSERT_NE(t.root, nullptr);
    ASSERT_EQ(t.root->kind, OSTRUM_DN_CLONE);
    // Each suffix wraps what came before, so the last one written is the outermost node.
    EXPECT_EQ(text_of(R(t.root)), ".part.1");
    ASSERT_EQ(L(t.root)->kind, OSTRUM_DN_CLONE);
    EXPECT_EQ(text_of(R(L(t.root))), ".isra.0");
  }
  // Nothing follows the name, so there is no TYPED node even when parameters are asked for.
  for (uint32_t options : {0u, kParams}) {
    Tree t("_Z1fIiE", options);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.root->kind, OSTRUM_DN_TEMPLATE);
  }
  {
    Tree t("_Z1fILDnEEvv", kParams);
    ASSERT_NE(t.root, nullptr);
    // The path leads from TYPED to the template, then to its argument list and the first argument.
    // The literal has no value, so the type itself stands as the argument.
    ostrum_demangle_node *arg = L(R(L(t.root)));
    ASSERT_EQ(arg->kind, OSTRUM_DN_BUILTIN);
    EXPECT_EQ(arg->u.builtin.type, &ostrum_dm_builtin_types[33]);
  }
  {
    // A template parameter outside any template parses; only printing fails.
    Tree t("_Z1fT_", kParams);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(print(t.root), "(null)");
  }
}

TEST(DemangleTree, RefusedTexts) {
  for (const char *mangled : {"_ZN3FooD3Ev", "_Z1fS0_", "_Z1fILiEEvv", "_Z3foovXYZ", "i", "foo", ""}) {
    // Starts from a non-null value to prove that a refusal resets the pointer; otherwise the
    // caller would free garbage.
    void *storage = reinterpret_cast<void *>(1);
    EXPECT_EQ(ostrum_demangle_to_tree(mangled, kParams, &storage), nullptr) << mangled;
    EXPECT_EQ(storage, nullptr) << mangled;
  }
  Tree type("i", kParams | OSTRUM_DEMANGLE_TYPES);
  ASSERT_NE(type.root, nullptr);
  EXPECT_EQ(type.root->kind, OSTRUM_DN_BUILTIN);
  EXPECT_EQ(print(type.root), "int");
}

// Finds the exact border of the nesting limit: 2049 levels pass and 2050 do not.
TEST(DemangleTree, FunctionTypeNestingLimit) {
  // "F" * n, then the innermost return type, then "vE" closing each level.
  auto nested = [](int n) {
    // For n = 1 this gives "_Z1fFvvE", a function without parameters that returns void; each
    // further "F" makes the result type a function again.
    std::string s = "_Z1f" + std::string(static_cast<size_t>(n), 'F') + "v";
    for (int i = 0; i < n; ++i) s += "vE";
    return s;
  };
  {
    // This name is 6152 characters long, so the 1024-character limit of the text form does not
    // apply to trees and the nesting alone decides.
    Tree t(nested(2049), kParams);
    EXPECT_NE(t.root, nullptr);
  }
  {
    Tree t(nested(2050), kParams);
    EXPECT_EQ(t.root, nullptr);
  }
  {
    // The same name passes without limits, so the refusal above came from the limit and not from
    // the text.
    Tree t(nested(2050), kParams | OSTRUM_DEMANGLE_NO_LIMIT);
    EXPECT_NE(t.root, nullptr);
  }
  {
    // Deeper nesting than the stack can take is refused even without limits.
    Tree t("_Z1f" + std::string(100000, 'P') + "i", kParams | OSTRUM_DEMANGLE_NO_LIMIT);
    EXPECT_EQ(t.root, nullptr);
  }
}

TEST(DemangleTree, PrintTreeBuffer) {
  ostrum_demangle_node n;
  ASSERT_EQ(ostrum_demangle_fill_builtin(&n, "unsigned long"), 1);
  size_t allocated = 0;
  EXPECT_EQ(print(&n, kParams, 20, &allocated), "unsigned long");
  // An estimate of 20 is rounded up to the next power of two; the text itself needs 14 with its
  // terminator.
  EXPECT_EQ(allocated, 32u);
  EXPECT_EQ(print(&n, kParams, 0, &allocated), "unsigned long");
  EXPECT_GE(allocated, 14u);
  // A tree that cannot be printed.
  ostrum_demangle_node param;
  // Zeroed before use because no fill function sets up this node. Its index 0 has no enclosing
  // template to refer to.
  std::memset(&param, 0, sizeof param);
  param.kind = OSTRUM_DN_TEMPLATE_PARAM;
  EXPECT_EQ(print(&param, kParams, 20, &allocated), "(null)");
  // A failed print reports size 0 together with the null text.
  EXPECT_EQ(allocated, 0u);
}

TEST(DemangleTree, TreesPrintAgain) {
  // References to template parameters use saved scopes sized by a counting
  // pass; a second print must find the same room.
  Tree t("_Z1fIiEvRT_OT_", kParams);
  ASSERT_NE(t.root, nullptr);
  // Both parameters go through T = int: "RT_" gives int& and "OT_" gives int&&.
  for (int round = 0; round < 4; ++round) EXPECT_EQ(print(t.root), "void f<int>(int&, int&&)") << round;
  // The counting mark has to be back at zero after printing, or the next print would skip nodes as
  // already counted.
  EXPECT_EQ(t.root->counting, 0);
  // A part of a tree can be printed by itself; this is the return type.
  EXPECT_EQ(print(R(t.root)->u.children.left), "void");
}

TEST(DemangleTree, FillOperations) {
  ostrum_demangle_node n;
  ASSERT_EQ(ostrum_demangle_fill_builtin(&n, "int"), 1);
  EXPECT_EQ(n.u.builtin.type, &ostrum_dm_builtin_types[8]);
  // The name has to match a table entry as spelled there; other spellings of the same type are
  // refused.
  EXPECT_EQ(ostrum_demangle_fill_builtin(&n, "long long int"), 0);
  EXPECT_EQ(ostrum_demangle_fill_builtin(&n, ""), 0);
  EXPECT_EQ(ostrum_demangle_fill_builtin(nullptr, "int"), 0);

  // The text "-" belongs to two operators, so the operand count chooses: 1 gives "ng" and 2 gives
  // "mi". No minus takes 3.
  ASSERT_EQ(ostrum_demangle_fill_operator(&n, "-", 1), 1);
  EXPECT_STREQ(n.u.oper.op->code, "ng");
  ASSERT_EQ(ostrum_demangle_fill_operator(&n, "-", 2), 1);
  EXPECT_STREQ(n.u.oper.op->code, "mi");
  EXPECT_EQ(ostrum_demangle_fill_operator(&n, "-", 3), 0);

  ostrum_demangle_node child;
  ASSERT_EQ(ostrum_demangle_fill_name(&child, "Foo", 3), 1);
  EXPECT_EQ(ostrum_demangle_fill_name(&child, "Foo", 0), 0);
  EXPECT_EQ(ostrum_demangle_fill_name(&child, nullptr, 3), 0);
  // A pointer has one child, so a second one is refused rather than ignored.
  EXPECT_EQ(ostrum_demangle_fill_node(&n, OSTRUM_DN_POINTER, &child, &child), 0);
  EXPECT_EQ(ostrum_demangle_fill_node(&n, OSTRUM_DN_TLS_INIT, &child, nullptr), 0);
  // Names hold text instead of children and need their own fill function.
  EXPECT_EQ(ostrum_demangle_fill_node(&n, OSTRUM_DN_NAME, nullptr, nullptr), 0);
  EXPECT_EQ(ostrum_demangle_fill_node(&n, 81, nullptr, nullptr), 0);
  EXPECT_EQ(ostrum_demangle_fill_node(nullptr, OSTRUM_DN_POINTER, &child, nullptr), 0);
  EXPECT_EQ(ostrum_demangle_fill_node(&n, OSTRUM_DN_SCOPED, &child, &child), 1);

  // Variants run from 1 to 5, so these two values lie just outside the range.
  for (int variant : {0, 6}) {
    EXPECT_EQ(ostrum_demangle_fill_ctor(&n, variant, &child), 0);
    EXPECT_EQ(ostrum_demangle_fill_dtor(&n, variant, &child), 0);
  }
  EXPECT_EQ(ostrum_demangle_fill_ctor(&n, 1, nullptr), 0);
  // The variant is stored in the node but does not show in the printed "~Foo".
  ASSERT_EQ(ostrum_demangle_fill_dtor(&n, 2, &child), 1);
  EXPECT_EQ(print(&n), "~Foo");
  EXPECT_EQ(ostrum_demangle_fill_vendor_operator(&n, -1, &child), 0);
  ASSERT_EQ(ostrum_demangle_fill_vendor_operator(&n, 1, &child), 1);
  EXPECT_EQ(print(&n), "operator Foo");
}

// Nodes are linked by pointer, not copied, so each child has to be filled before the print and
// outlive it; here they all live on the test's stack.
TEST(DemangleTree, CallerBuiltTreesPrint) {
  // char const*
  ostrum_demangle_node c, k, p;
  ASSERT_EQ(ostrum_demangle_fill_builtin(&c, "char"), 1);
  ASSERT_EQ(ostrum_demangle_fill_node(&k, OSTRUM_DN_CONST, &c, nullptr), 1);
  ASSERT_EQ(ostrum_demangle_fill_node(&p, OSTRUM_DN_POINTER, &k, nullptr), 1);
  EXPECT_EQ(print(&p), "char const*");

  // ns::f(int, char const*)
  ostrum_demangle_node ns, f, scoped, i, list2, list1, ftype, typed;
  ASSERT_EQ(ostrum_demangle_fill_name(&ns, "ns", 2), 1);
  ASSERT_EQ(ostrum_demangle_fill_name(&f, "f", 1), 1);
  ASSERT_EQ(ostrum_demangle_fill_node(&scoped, OSTRUM_DN_SCOPED, &ns, &f), 1);
  ASSERT_EQ(ostrum_demangle_fill_builtin(&i, "int"), 1);
  // The cell for the last parameter is built first, because list1 links to it.
  ASSERT_EQ(ostrum_demangle_fill_node(&list2, OSTRUM_DN_ARG_LIST, &p, nullptr), 1);
  ASSERT_EQ(ostrum_demangle_fill_node(&list1, OSTRUM_DN_ARG_LIST, &i, &list2), 1);
  // No return type is given, so none is printed in front of the name.
  ASSERT_EQ(ostrum_demangle_fill_node(&ftype, OSTRUM_DN_FUNCTION_TYPE, nullptr, &list1), 1);
  ASSERT_EQ(ostrum_demangle_fill_node(&typed, OSTRUM_DN_TYPED, &scoped, &ftype), 1);
  EXPECT_EQ(print(&typed), "ns::f(int, char const*)");
  // The printing mark guards against a node being entered again and must be clear afterwards.
  EXPECT_EQ(typed.printing, 0);

  // A kind that prints only inside its parent fails on its own.
  ostrum_demangle_node cast;
  ASSERT_EQ(ostrum_demangle_fill_node(&cast, OSTRUM_DN_CAST, &i, nullptr), 1);
  EXPECT_EQ(print(&cast), "(null)");
}

}  // namespace
