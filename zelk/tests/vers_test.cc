// Version scripts and dynamic lists: patterns, nodes, the match routine the ELF back end
// asks, and the messages of bad scripts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/link/generic-link.h>

#include "support.h"
#include "zelk/zelkvers.h"

// Drives the real script parser with short version scripts and dynamic lists, or builds pattern
// lists by hand, and checks the nodes, the order of matches and the exact messages. The link state
// is global to the process, so each test resets it before it parses or makes patterns. Parsed
// version nodes are read back from zelk_link_info.version_script. Matching is a walk: the routine
// is called again with its last result until it gives null.
extern void *script_dynamic_list_target;

namespace {

// The parser adds to process-wide state, so without this a second script would join the first
// one's nodes, and an earlier error would leave output_ok at 0.
void fresh_versions() {
  fresh_link();
  zelk_vers_reset();
}

// Parses text as a version script (--version-script) named v.map.
int parse_version_script(const char *text) {
  lexer_push_string(text, "v.map", 1);
  // Selects the grammar and must be set before script_parse: 1 is a linker script, 3 a version
  // script, 4 a dynamic list.
  script_parser_input = 3;
  return script_parse();
}

int parse_dynamic_list(const char *text) {
  // The parser gets the address of the field, not its value, because the list does not exist yet
  // after a reset and the parse has to store it there.
  script_dynamic_list_target = &zelk_link_info.dynamic_list;
  lexer_push_string(text, "d.list", 1);
  script_parser_input = 4;
  return script_parse();
}

std::vector<zelk_vers_node *> nodes() {
  std::vector<zelk_vers_node *> v;
  // The chain is linked through the library's base type, so each node has to be cast back to reach
  // the linker's own fields such as the two heads.
  for (version_node *n = zelk_link_info.version_script; n != nullptr; n = n->next)
    v.push_back(static_cast<zelk_vers_node *>(n));
  return v;
}

std::vector<std::string> texts(const version_pattern *p) {
  std::vector<std::string> v;
  // A pattern may have no text, and building a std::string from a null pointer is undefined.
  for (; p != nullptr; p = p->next)
    v.push_back(p->pattern != nullptr ? p->pattern : "(null)");
  return v;
}

// Every match of NAME in HEAD, in the order the routine gives them.
std::vector<std::string> matches(zelk_vers_head *head, const char *name) {
  std::vector<std::string> v;
  // A null previous match starts the walk, and passing the last match asks for the next one after
  // it.
  for (zelk_vers_pattern *p = zelk_vers_match(head, nullptr, name); p != nullptr; p = zelk_vers_match(head, p, name))
    v.push_back(p->pattern);
  return v;
}

zelk_vers_pattern *pattern(void *list, const char *text, const char *language, bool literal) {
  // The result is the new front of the chain, with the given list behind it; a null list starts a
  // new chain. The call deals in void pointers, hence the cast.
  return static_cast<zelk_vers_pattern *>(zelk_new_vers_pattern(list, text, language, literal));
}

TEST(Versions, PatternTexts) {
  fresh_versions();
  struct row {
    const char *text;
    bool literal_given;
    const char *stored;
    bool literal;
  };
  // Backslashes are removed only if no unescaped wildcard is left: foo\* is stored as foo* and
  // marked literal, while a\*b* keeps its backslash because its last star is a real wildcard. A
  // pattern given as literal keeps its star as plain text, and a lone backslash at the end stays.
  const row rows[] = {
      {"foo", false, "foo", true},         {"foo\\*", false, "foo*", true},   {"f\\?o\\[", false, "f?o[", true},
      {"foo*", false, "foo*", false},      {"f?o", false, "f?o", false},      {"[ab]x", false, "[ab]x", false},
      {"a\\\\b", false, "a\\b", true},     {"a\\*b*", false, "a\\*b*", false}, {"x*y", true, "x*y", true},
      {"tail\\", false, "tail\\", true},
  };
  for (const row &r : rows) {
    zelk_vers_pattern *p = pattern(nullptr, r.text, nullptr, r.literal_given);
    EXPECT_STREQ(p->pattern, r.stored) << r.text;
    EXPECT_EQ((p->flags & VERSION_PATTERN_LITERAL) != 0, r.literal) << r.text;
    EXPECT_EQ(zelk_vers_language(p), zelk_lang_c) << r.text;
  }
  // Without a text the literal mark is not set, even though the caller asked for it.
  zelk_vers_pattern *none = pattern(nullptr, nullptr, nullptr, true);
  EXPECT_EQ(none->pattern, nullptr);
  EXPECT_EQ(none->flags & VERSION_PATTERN_LITERAL, 0u);

  EXPECT_EQ(zelk_vers_language(pattern(nullptr, "a", "c", false)), zelk_lang_c);
  EXPECT_EQ(zelk_vers_language(pattern(nullptr, "a", "C++", false)), zelk_lang_cplus);
  EXPECT_EQ(zelk_vers_language(pattern(nullptr, "a", "Java", false)), zelk_lang_java);
  // Checked before the unknown language, so that the 0 below can come from that error alone.
  EXPECT_EQ(zelk_conf.output_ok, 1);
  testing::internal::CaptureStderr();
  // An unknown language still yields a pattern, treated as C; the error is recorded in output_ok
  // instead of stopping the run.
  EXPECT_EQ(zelk_vers_language(pattern(nullptr, "a", "Cobol", false)), zelk_lang_c);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: unknown language `Cobol' in version information\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST(Versions, BackslashStarIsLiteral) {
  fresh_versions();
  ASSERT_EQ(parse_version_script("V1 { global: foo\\*; local: *; };"), 0);
  auto v = nodes();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(matches(&v[0]->global_head, "foo*"), std::vector<std::string>{"foo*"});
  EXPECT_TRUE(matches(&v[0]->global_head, "foobar").empty());
  EXPECT_EQ(matches(&v[0]->local_head, "foobar"), std::vector<std::string>{"*"});
  // Both names resolve to V1, so hide alone tells a global match (false) from a local one (true).
  bool hide = false;
  EXPECT_EQ(vexa_match_symbol_version(zelk_link_info.version_script, "foo*", &hide), v[0]);
  EXPECT_FALSE(hide);
  EXPECT_EQ(vexa_match_symbol_version(zelk_link_info.version_script, "foobar", &hide), v[0]);
  EXPECT_TRUE(hide);
}

TEST(Versions, DuplicateLiteralsByLanguage) {
  fresh_versions();
  ASSERT_EQ(parse_version_script("V1 { global: foo; bar; foo; extern \"C++\" { foo; }; };"), 0);
  auto v = nodes();
  ASSERT_EQ(v.size(), 1u);
  zelk_vers_head *g = &v[0]->global_head;
  // One C "foo" survives, the C++ one stays beside it.
  std::vector<std::string> all = texts(g->list);
  // Three patterns named foo go in: two C and one C++. The repeated C one is dropped, which leaves
  // one for each language.
  EXPECT_EQ(std::count(all.begin(), all.end(), "foo"), 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), "bar"), 1);
  // The mask combines the languages of the patterns in the head.
  EXPECT_EQ(g->mask, zelk_lang_c | zelk_lang_cplus);
  // Finalising can reorder and drop patterns, so the node's own pointer has to follow the head's
  // new first pattern.
  EXPECT_EQ(v[0]->globals, g->list);
  // C first, then the C++ form of the same name.
  zelk_vers_pattern *first = zelk_vers_match(g, nullptr, "foo");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(zelk_vers_language(first), zelk_lang_c);
  zelk_vers_pattern *second = zelk_vers_match(g, first, "foo");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(zelk_vers_language(second), zelk_lang_cplus);
  EXPECT_EQ(zelk_vers_match(g, second, "foo"), nullptr);
  // A repeat inside one node's global list is dropped silently, unlike the same text in different
  // nodes, which is an error.
  EXPECT_EQ(zelk_conf.output_ok, 1);
}

TEST(Versions, MatchOrderAndForms) {
  fresh_versions();
  // Built as the grammar does: each new pattern in front.
  void *list = nullptr;
  list = pattern(list, "a*", nullptr, false);
  list = pattern(list, "abc", nullptr, false);
  list = pattern(list, "*", nullptr, false);
  list = pattern(list, "_Z*", nullptr, false);
  list = pattern(list, "ns::f*", "C++", false);
  zelk_vers_head head{};
  head.list = static_cast<zelk_vers_pattern *>(list);
  // Before this call the order is ns::f*, _Z*, *, abc, a*, the reverse of the order of creation.
  zelk_finalize_vers_head(&head);
  // The literal first, then the wildcard patterns in list order.
  EXPECT_EQ(texts(head.list), (std::vector<std::string>{"abc", "ns::f*", "_Z*", "*", "a*"}));
  // The remaining patterns are the list without its leading literal.
  EXPECT_EQ(texts(head.remaining), (std::vector<std::string>{"ns::f*", "_Z*", "*", "a*"}));
  // A literal hit does not end the walk: the wildcards that fit follow it, and a caller that wants
  // the best match takes the first.
  EXPECT_EQ(matches(&head, "abc"), (std::vector<std::string>{"abc", "*", "a*"}));
  EXPECT_EQ(matches(&head, "zz"), (std::vector<std::string>{"*"}));
  // C++ patterns see the demangled name, C patterns the mangled one.
  EXPECT_EQ(matches(&head, "_ZN2ns3fooEv"), (std::vector<std::string>{"ns::f*", "_Z*", "*"}));
  // The library's form finds the head from the list.
  EXPECT_EQ(zelk_vers_match_list(head.list, nullptr, "abc"), head.list);
  // An empty list has no first pattern to find a head from, and gives no match.
  EXPECT_EQ(zelk_vers_match_list(nullptr, nullptr, "abc"), nullptr);
}

TEST(Versions, LiteralGlobalBeatsOtherNodesLocalStar) {
  fresh_versions();
  ASSERT_EQ(parse_version_script("V1 { global: foo; };\nV2 { global: bar; local: *; };"), 0);
  auto v = nodes();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_STREQ(v[0]->name, "V1");
  EXPECT_STREQ(v[1]->name, "V2");
  EXPECT_EQ(v[0]->vernum, 1u);
  EXPECT_EQ(v[1]->vernum, 2u);
  EXPECT_EQ(v[0]->name_indx, ~0u);
  EXPECT_EQ(zelk_version_counter, 2u);
  // Starts as true so that the check below proves the routine writes false; foo also fits V2's
  // local star, which must not hide it.
  bool hide = true;
  EXPECT_EQ(vexa_match_symbol_version(zelk_link_info.version_script, "foo", &hide), v[0]);
  EXPECT_FALSE(hide);
  EXPECT_EQ(vexa_match_symbol_version(zelk_link_info.version_script, "bar", &hide), v[1]);
  EXPECT_FALSE(hide);
  EXPECT_EQ(vexa_match_symbol_version(zelk_link_info.version_script, "other", &hide), v[1]);
  EXPECT_TRUE(hide);
}

TEST(Versions, AnonymousNodeAndDependencies) {
  fresh_versions();
  // A node without a tag gets an empty name and number 0, while tagged nodes count from 1.
  ASSERT_EQ(parse_version_script("{ global: a; local: *; };"), 0);
  auto v = nodes();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_STREQ(v[0]->name, "");
  EXPECT_EQ(v[0]->vernum, 0u);

  fresh_versions();
  ASSERT_EQ(parse_version_script("V0 { a; };\nV1 { b; } V0;"), 0);
  v = nodes();
  ASSERT_EQ(v.size(), 2u);
  ASSERT_NE(v[1]->deps, nullptr);
  // The dependency is resolved from the name V0 to the earlier node itself.
  EXPECT_EQ(v[1]->deps->node, v[0]);
  EXPECT_EQ(v[1]->deps->next, nullptr);
  EXPECT_EQ(zelk_conf.output_ok, 1);
}

TEST(Versions, ErrorMessages) {
  struct row {
    const char *script;
    const char *message;
    size_t nodes;
  };
  // The node counts show what survives an error: a node with a repeated tag is still linked in,
  // but one that breaks the anonymous rule is left out. The last two rows check both directions,
  // global then local and local then global, and show that wildcards clash by equal text.
  const row rows[] = {
      {"V1 { a; };\nV1 { b; };", "zelk: duplicate version tag `V1'\n", 2},
      {"V1 { a; };\n{ b; };", "zelk: anonymous version tag cannot be combined with other version tags\n", 1},
      {"{ a; };\n{ b; };", "zelk: anonymous version tag cannot be combined with other version tags\n", 1},
      {"{ a; };\nV1 { b; };", "zelk: anonymous version tag cannot be combined with other version tags\n", 1},
      {"V1 { extern \"Cobol\" { a; }; };", "zelk: unknown language `Cobol' in version information\n", 1},
      {"V1 { a; } V0;", "zelk: unable to find version dependency `V0'\n", 1},
      {"V1 { global: a; };\nV2 { local: a; };", "zelk: duplicate expression `a' in version information\n", 2},
      {"V1 { local: b*; };\nV2 { global: b*; };", "zelk: duplicate expression `b*' in version information\n", 2},
  };
  for (const row &r : rows) {
    fresh_versions();
    testing::internal::CaptureStderr();
    // These errors do not stop the parser, so it still returns 0; the failure shows in output_ok.
    EXPECT_EQ(parse_version_script(r.script), 0) << r.script;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.script;
    EXPECT_EQ(zelk_conf.output_ok, 0) << r.script;
    EXPECT_EQ(nodes().size(), r.nodes) << r.script;
  }
  // A dependency on a missing node keeps a dependency without a node.
  fresh_versions();
  // Captured just to keep the expected message out of the test output.
  testing::internal::CaptureStderr();
  parse_version_script("V1 { a; } V0;");
  testing::internal::GetCapturedStderr();
  ASSERT_NE(nodes()[0]->deps, nullptr);
  EXPECT_EQ(nodes()[0]->deps->node, nullptr);
}

TEST(Versions, SyntaxErrorEndsTheLink) {
  // A syntax error exits the process, so the reset and the parse both run inside the death test's
  // child.
  EXPECT_EXIT(
      {
        fresh_versions();
        parse_version_script("V1 }");
      },
      testing::ExitedWithCode(1), exact("zelk:v.map:1: syntax error in VERSION script\n"));
}

TEST(Versions, VersionCommandInAScript) {
  fresh_versions();
  // The same grammar is reached from an ordinary linker script, through parser input 1 rather than
  // 3.
  ASSERT_EQ(parse_script("VERSION { V1 { global: foo; local: *; }; }"), 0);
  auto v = nodes();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_STREQ(v[0]->name, "V1");
  EXPECT_EQ(texts(v[0]->globals), std::vector<std::string>{"foo"});
  EXPECT_EQ(texts(v[0]->locals), std::vector<std::string>{"*"});
}

TEST(DynamicLists, FileAndCppLists) {
  fresh_versions();
  ASSERT_EQ(parse_dynamic_list("{ foo; bar*; };"), 0);
  vexa_dynamic_list *list = zelk_link_info.dynamic_list;
  ASSERT_NE(list, nullptr);
  zelk_dynamic_list_cpp_new();
  // The C++ patterns join the list the file made; a new list here would lose foo and bar*.
  EXPECT_EQ(zelk_link_info.dynamic_list, list);
  // The new patterns go in front of the old ones.
  EXPECT_EQ(texts(list->patterns), (std::vector<std::string>{"operator new*", "operator delete*", "bar*", "foo"}));
  zelk_dynamic_list_cpp_typeinfo();
  EXPECT_EQ(texts(list->patterns).front(), "typeinfo name for*");
  EXPECT_EQ(zelk_vers_language(list->patterns), zelk_lang_cplus);

  // Before finalising the list is matched in order; afterwards through its head.
  EXPECT_NE(list->match(list->patterns, nullptr, "foo"), nullptr);
  // Finalising may change which pattern is first, so the calls below read list->patterns afresh.
  zelk_finalize_dynamic_list(list);
  EXPECT_STREQ(list->match(list->patterns, nullptr, "foo")->pattern, "foo");
  EXPECT_STREQ(list->match(list->patterns, nullptr, "barrel")->pattern, "bar*");
  // The C++ patterns are compared with the demangled name: _Znwm becomes "operator new(unsigned
  // long)", which fits operator new*.
  EXPECT_STREQ(list->match(list->patterns, nullptr, "_Znwm")->pattern, "operator new*");
  EXPECT_STREQ(list->match(list->patterns, nullptr, "_ZdlPv")->pattern, "operator delete*");
  EXPECT_STREQ(list->match(list->patterns, nullptr, "_ZTI3Foo")->pattern, "typeinfo for*");
  EXPECT_EQ(list->match(list->patterns, nullptr, "baz"), nullptr);
}

TEST(DynamicLists, ExportSymbolList) {
  fresh_versions();
  vexa_dynamic_list *exports = nullptr;
  // The first append finds a null pointer and creates the list; the second adds to that list, in
  // front.
  zelk_append_dynamic_list(&exports, zelk_new_vers_pattern(nullptr, "one", nullptr, false));
  zelk_append_dynamic_list(&exports, zelk_new_vers_pattern(nullptr, "two", nullptr, false));
  ASSERT_NE(exports, nullptr);
  EXPECT_EQ(texts(exports->patterns), (std::vector<std::string>{"two", "one"}));
  // A new list comes with the match routine that takes a bare pattern list, so it can be used
  // without a head at hand.
  EXPECT_EQ(exports->match, &zelk_vers_match_list);
}

}  // namespace
