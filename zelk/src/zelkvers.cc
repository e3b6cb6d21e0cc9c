// Version scripts and dynamic lists: the patterns and nodes the grammar builds, their
// registration in the link settings, and the match routine the ELF back end asks for every
// dynamic symbol.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <ostrum/alloc.h>
#include <ostrum/demangle.h>
#include <ostrum/hash.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <vexa/demangle.h>
#include <vexa/section.h>

#include "zelk/zelkemul.h"
#include "zelk/zelklang.h"
#include "zelk/zelkpool.h"
#include "zelk/zelkvers.h"

// Turns pattern lists from the grammar into version nodes and dynamic lists that can answer
// whether a symbol name is listed. Finalising a head sorts its list into hashed literals followed
// by the remaining wildcards; registration does this for a node, while a dynamic list waits for
// its own finalising call. Matching then tries literals before wildcards and can resume from its
// previous result. A list that is not finalised is still matched, but by a plain walk that does
// not demangle. The nodes, the dynamic list and this counter, which numbers the named nodes,
// persist until the reset.
uint32_t zelk_version_counter;

namespace {

uint32_t lang_bits(uint32_t language) { return language << ZELK_VERS_LANG_SHIFT; }

bool is_literal(const version_pattern *p) { return (p->flags & VERSION_PATTERN_LITERAL) != 0; }

// Only the text is hashed and compared, so the same text in C and in C++ shares one slot; the
// language is told apart later by walking the chain.
uint32_t hash_pattern(const void *element) {
  return ostrum_hash_string(static_cast<const version_pattern *>(element)->pattern);
}

int equal_pattern(const void *stored, const void *key) {
  return std::strcmp(static_cast<const version_pattern *>(stored)->pattern,
                     static_cast<const version_pattern *>(key)->pattern) == 0;
}

// The first literal pattern of the head whose text is NAME, or null.
zelk_vers_pattern *find_literal(zelk_vers_head *head, const char *name) {
  // The table is absent before finalising and also when the head holds no literals.
  if (head->htab == nullptr)
    return nullptr;
  // A temporary key is enough, since the hash and equality callbacks read nothing but the pattern
  // text.
  version_pattern key{};
  key.pattern = name;
  return static_cast<zelk_vers_pattern *>(ostrum_hash_find(head->htab, &key));
}

// The next pattern of a same-text chain (entries of one text follow each other).
zelk_vers_pattern *same_text_next(zelk_vers_pattern *p) {
  // Relies on finalising, which puts literals of equal text side by side. The literal test matters
  // because the wildcards are linked directly behind the last literal.
  auto *n = static_cast<zelk_vers_pattern *>(p->next);
  if (n != nullptr && is_literal(n) && n->pattern != nullptr && std::strcmp(n->pattern, p->pattern) == 0)
    return n;
  return nullptr;
}

// Text with every backslash removed (the character after it stays), or null when an
// unescaped wildcard character makes it a pattern; the text itself when nothing changed.
const char *literal_text(const char *text) {
  std::string out;
  bool changed = false;
  for (const char *s = text; *s != '\0'; ++s) {
    // A backslash at the very end is kept as an ordinary character; skipping over it would carry
    // the loop past the terminator. For example, a\*b becomes the literal a*b, while a*b without
    // the backslash returns null.
    if (*s == '\\' && s[1] != '\0') {
      out += *++s;
      changed = true;
      continue;
    }
    if (*s == '?' || *s == '*' || *s == '[')
      return nullptr;
    out += *s;
  }
  // The changed text goes to the pool because the local string dies here; unchanged text is
  // returned without a copy, so it must outlive the pattern.
  return changed ? zelk_pool_strdup(out.c_str()) : text;
}

// No language means C, and names compare without regard to case. An unknown language is reported
// and then treated as C, so the pattern still carries a language.
uint32_t language_of(const char *language) {
  if (language == nullptr || strcasecmp(language, "C") == 0)
    return zelk_lang_c;
  if (strcasecmp(language, "C++") == 0)
    return zelk_lang_cplus;
  if (strcasecmp(language, "Java") == 0)
    return zelk_lang_java;
  diag_print("%X%P: unknown language `%s' in version information\n", language);
  return zelk_lang_c;
}

// The caller frees the result. Null makes zelk_vers_match fall back to the raw name.
char *demangled_or_null(const char *name, uint32_t options) {
  return vexa_demangle_symbol(zelk_output_handle, name, options);
}

// Reports every entry of HEAD that duplicates pattern P (same text and language).
void report_duplicates(zelk_vers_pattern *p, zelk_vers_head *head) {
  // HEAD must be finalised, since this uses its table and its remaining list. Patterns are
  // compared as text, so a wildcard foo* and a literal foo1 are not reported against each other.
  if (p->pattern == nullptr)
    return;
  uint32_t lang = zelk_vers_language(p);
  if (is_literal(p)) {
    for (zelk_vers_pattern *e = find_literal(head, p->pattern); e != nullptr; e = same_text_next(e))
      if (zelk_vers_language(e) == lang)
        diag_print("%X%P: duplicate expression `%s' in version information\n", p->pattern);
    return;
  }
  for (auto *e = head->remaining; e != nullptr; e = static_cast<zelk_vers_pattern *>(e->next))
    if (e->pattern != nullptr && std::strcmp(e->pattern, p->pattern) == 0 && zelk_vers_language(e) == lang)
      diag_print("%X%P: duplicate expression `%s' in version information\n", p->pattern);
}

// Matching a list whose head was never finalised: every pattern in order.
version_pattern *match_plain(version_pattern *list, version_pattern *previous, const char *name) {
  // Resumes just after the previous match, or starts at the front when there is none.
  for (version_pattern *p = previous != nullptr ? previous->next : list; p != nullptr; p = p->next) {
    if (p->pattern == nullptr)
      continue;
    // The wildcard matcher returns 0 on a match, as fnmatch does; a lone * is accepted without
    // calling it.
    if (is_literal(p) ? std::strcmp(p->pattern, name) == 0
                      : std::strcmp(p->pattern, "*") == 0 || ostrum_wildcard_match(p->pattern, name, 0) == 0)
      return p;
  }
  return nullptr;
}

}  // namespace

// Puts the new pattern in front of LIST, so repeated calls build the list in reverse order. With
// literal_given the text is taken as it stands, backslashes and wildcard characters included;
// otherwise literal_text decides.
void *zelk_new_vers_pattern(void *list, const char *text, const char *language, bool literal_given) {
  auto *p = zelk_pool_new<zelk_vers_pattern>();
  p->next = static_cast<zelk_vers_pattern *>(list);
  p->pattern = text;
  if (literal_given) {
    if (text != nullptr)
      p->flags |= VERSION_PATTERN_LITERAL;
  } else if (text != nullptr) {
    const char *literal = literal_text(text);
    // A literal stores its unescaped text, ready for exact comparison; a wildcard keeps its
    // backslashes for the matcher.
    if (literal != nullptr) {
      p->flags |= VERSION_PATTERN_LITERAL;
      p->pattern = literal;
    }
  }
  p->flags |= lang_bits(language_of(language));
  // Before an emulation is chosen (the script machinery alone) patterns stay as made.
  return current_emulation != nullptr ? emul_version_pattern_hook(p) : p;
}

// Links OUTER behind the last entry of INNER, changing INNER in place. Either list may be empty.
void *zelk_append_vers_patterns(void *inner, void *outer) {
  if (inner == nullptr)
    return outer;
  auto *last = static_cast<version_pattern *>(inner);
  while (last->next != nullptr)
    last = last->next;
  last->next = static_cast<version_pattern *>(outer);
  return inner;
}

void *zelk_new_vers_node(void *globals, void *locals) {
  auto *node = zelk_pool_new<zelk_vers_node>();
  node->global_head.list = static_cast<zelk_vers_pattern *>(globals);
  node->local_head.list = static_cast<zelk_vers_pattern *>(locals);
  // These fields mirror the heads' lists and must be refreshed whenever finalising changes the
  // first entry, as registration does.
  node->globals = node->global_head.list;
  node->locals = node->local_head.list;
  // Besides doing the matching, this pointer marks the node as a zelk_vers_node; registration
  // checks it before casting a node down.
  node->match = zelk_vers_match_list;
  node->name_indx = ~0u;
  return node;
}

// Looks only among nodes already registered, so a version must be registered before another can
// depend on it. An unknown name is reported, and the entry is still returned to keep the list
// intact.
void *zelk_add_vers_dependency(void *list, const char *name) {
  auto *dep = zelk_pool_new<version_dependency>();
  dep->next = static_cast<version_dependency *>(list);
  for (version_node *n = zelk_link_info.version_script; n != nullptr; n = n->next)
    if (n->name != nullptr && std::strcmp(n->name, name) == 0) {
      dep->node = n;
      return dep;
    }
  diag_print("%X%P: unable to find version dependency `%s'\n", name);
  return dep;
}

void zelk_finalize_vers_head(zelk_vers_head *head) {
  size_t literals = 0;
  head->mask = 0;
  for (version_pattern *p = head->list; p != nullptr; p = p->next) {
    if (is_literal(p))
      ++literals;
    // The mask collects the languages in use, letting the matcher skip demangling and lookups no
    // pattern needs.
    head->mask |= zelk_vers_language(p);
  }
  // A head may be finalised again after patterns are added, so the old table is discarded and
  // rebuilt.
  if (head->htab != nullptr) {
    ostrum_hash_destroy(head->htab);
    head->htab = nullptr;
  }
  head->remaining = nullptr;
  // With wildcards alone the order stays as it is and no table is made; each entry still needs its
  // head pointer, which leads zelk_vers_match_list back here.
  if (literals == 0) {
    head->remaining = head->list;
    for (version_pattern *p = head->list; p != nullptr; p = p->next)
      static_cast<zelk_vers_pattern *>(p)->head = head;
    return;
  }
  head->htab = ostrum_hash_create(literals * 2, hash_pattern, equal_pattern, nullptr);
  zelk_vers_pattern *main_first = nullptr, *main_last = nullptr;
  zelk_vers_pattern *rest_first = nullptr, *rest_last = nullptr;
  zelk_vers_pattern *next = nullptr;
  auto append = [](zelk_vers_pattern *&first, zelk_vers_pattern *&last, zelk_vers_pattern *p) {
    if (last != nullptr)
      last->next = p;
    else
      first = p;
    last = p;
  };
  for (zelk_vers_pattern *p = head->list; p != nullptr; p = next) {
    // The successor is saved first because the entry is unlinked and then relinked into another
    // list.
    next = static_cast<zelk_vers_pattern *>(p->next);
    p->next = nullptr;
    p->head = head;
    if (!is_literal(p)) {
      append(rest_first, rest_last, p);
      continue;
    }
    // Worked example: foo (C), bar (C), foo (C++), foo (C). The first two take slots, the third is
    // inserted behind the first foo, and the fourth is dropped, leaving foo (C), foo (C++), bar.
    void **slot = ostrum_hash_slot(head->htab, p, OSTRUM_INSERT);
    if (*slot == nullptr) {
      *slot = p;
      append(main_first, main_last, p);
      continue;
    }
    // Same text as earlier literals: a duplicate when one has this language, else it
    // joins the end of their chain.
    auto *e = static_cast<zelk_vers_pattern *>(*slot);
    bool duplicate = false;
    for (;;) {
      if (zelk_vers_language(e) == zelk_vers_language(p)) {
        duplicate = true;
        break;
      }
      zelk_vers_pattern *n = same_text_next(e);
      if (n == nullptr)
        break;
      e = n;
    }
    if (duplicate)
      continue;  // dropped
    p->next = e->next;
    e->next = p;
    // If the chain ended the literal list, its tail must move to the new entry; otherwise the next
    // append would overwrite e->next and lose it.
    if (main_last == e)
      main_last = p;
  }
  // Joins both parts into one list, literals first, so walking the list from its front still
  // reaches the wildcards that remaining points to.
  if (main_last != nullptr)
    main_last->next = rest_first;
  head->list = main_first != nullptr ? main_first : rest_first;
  head->remaining = rest_first;
}

// Returns the next match after PREVIOUS, or the first when it is null: literals in the order C,
// C++, Java, then wildcards in list order. Callers can collect all matches by passing each result
// back in.
zelk_vers_pattern *zelk_vers_match(zelk_vers_head *head, zelk_vers_pattern *previous, const char *name) {
  if (head == nullptr || name == nullptr)
    return nullptr;
  // The C form: demangling with the style "none" gives the name itself.
  const char *c_form = name;
  char *cplus_form = nullptr, *java_form = nullptr;
  if ((head->mask & zelk_lang_cplus) != 0)
    cplus_form = demangled_or_null(name, OSTRUM_DEMANGLE_PARAMS | OSTRUM_DEMANGLE_QUALIFIERS);
  if ((head->mask & zelk_lang_java) != 0)
    java_form = demangled_or_null(name, OSTRUM_DEMANGLE_JAVA);
  // A name that does not demangle is compared as it stands, so a C++ pattern foo can still match a
  // plain symbol foo.
  const char *cplus = cplus_form != nullptr ? cplus_form : name;
  const char *java = java_form != nullptr ? java_form : name;

  zelk_vers_pattern *found = nullptr;
  // Once the previous match is a wildcard, the literals are finished and must not be searched
  // again.
  bool from_literal = previous == nullptr || is_literal(previous);
  if (head->htab != nullptr && from_literal) {
    // Finalising leaves at most one literal per text and language, so resuming by language skips
    // nothing: after a C++ literal the start is 2 and only Java is left; after a Java literal it
    // is 3 and the loop does not run.
    uint32_t after = previous != nullptr ? zelk_vers_language(previous) : 0;
    struct {
      uint32_t language;
      const char *form;
    } const passes[] = {{zelk_lang_c, c_form}, {zelk_lang_cplus, cplus}, {zelk_lang_java, java}};
    // A previous literal of one language resumes with the next language.
    size_t start = after == 0 ? 0 : after == zelk_lang_c ? 1 : after == zelk_lang_cplus ? 2 : 3;
    for (size_t i = start; i < 3 && found == nullptr; ++i) {
      if ((head->mask & passes[i].language) == 0)
        continue;
      for (zelk_vers_pattern *e = find_literal(head, passes[i].form); e != nullptr; e = same_text_next(e))
        if (zelk_vers_language(e) == passes[i].language) {
          found = e;
          break;
        }
    }
  }
  if (found == nullptr) {
    // After a literal the wildcards start from their beginning; after a wildcard they continue
    // with the entry behind it.
    auto *p = from_literal ? head->remaining : static_cast<zelk_vers_pattern *>(previous->next);
    for (; p != nullptr; p = static_cast<zelk_vers_pattern *>(p->next)) {
      if (p->pattern == nullptr)
        continue;
      // A lone * matches whatever its language, without choosing a form of the name.
      if (std::strcmp(p->pattern, "*") == 0) {
        found = p;
        break;
      }
      uint32_t lang = zelk_vers_language(p);
      const char *form = lang == zelk_lang_java ? java : lang == zelk_lang_cplus ? cplus : c_form;
      if (ostrum_wildcard_match(p->pattern, form, 0) == 0) {
        found = p;
        break;
      }
    }
  }
  // The result points to a pattern and never into these strings, so they can be freed here.
  std::free(cplus_form);
  std::free(java_form);
  return found;
}

version_pattern *zelk_vers_match_list(version_pattern *list, version_pattern *previous, const char *name) {
  if (list == nullptr)
    return nullptr;
  // The first entry leads to its head. If it has none, or the head's list starts elsewhere, as
  // after new patterns were put in front, the table cannot be trusted to cover the list and the
  // plain walk is used.
  zelk_vers_head *head = static_cast<zelk_vers_pattern *>(list)->head;
  if (head == nullptr || head->list != list)
    return match_plain(list, previous, name);
  return zelk_vers_match(head, static_cast<zelk_vers_pattern *>(previous), name);
}

// Finalises the node, checks it against the nodes registered earlier and links it at the end. A
// null name counts as the empty, anonymous one.
void zelk_register_vers_node(const char *name, void *node_arg, void *deps) {
  auto *node = static_cast<zelk_vers_node *>(node_arg);
  if (name == nullptr)
    name = "";
  version_node *first = zelk_link_info.version_script;
  // An anonymous node must stand alone: it is refused when any node exists, and any later node is
  // refused once it is registered.
  if (first != nullptr && (name[0] == '\0' || first->name == nullptr || first->name[0] == '\0')) {
    diag_print("%X%P: anonymous version tag cannot be combined with other version tags\n");
    return;  // the node is dropped
  }
  for (version_node *n = first; n != nullptr; n = n->next)
    if (n->name != nullptr && std::strcmp(n->name, name) == 0)
      diag_print("%X%P: duplicate version tag `%s'\n", name);

  // Must come before the duplicate checks, which search the heads' tables and skip entries already
  // dropped from the lists.
  zelk_finalize_vers_head(&node->global_head);
  zelk_finalize_vers_head(&node->local_head);
  node->globals = node->global_head.list;
  node->locals = node->local_head.list;

  // A name may not be global in one node and local in another.
  for (version_node *n = first; n != nullptr; n = n->next) {
    // Nodes with another match routine may not be zelk_vers_node objects, so they are skipped
    // before the cast.
    if (n->match != zelk_vers_match_list)
      continue;
    auto *other = static_cast<zelk_vers_node *>(n);
    for (version_pattern *p = node->globals; p != nullptr; p = p->next)
      report_duplicates(static_cast<zelk_vers_pattern *>(p), &other->local_head);
  }
  for (version_node *n = first; n != nullptr; n = n->next) {
    if (n->match != zelk_vers_match_list)
      continue;
    auto *other = static_cast<zelk_vers_node *>(n);
    for (version_pattern *p = node->locals; p != nullptr; p = p->next)
      report_duplicates(static_cast<zelk_vers_pattern *>(p), &other->global_head);
  }

  node->deps = static_cast<version_dependency *>(deps);
  node->name = name;
  // Named nodes are numbered 1, 2, 3 in order of registration; the anonymous one gets 0 and leaves
  // the counter alone.
  node->vernum = name[0] != '\0' ? ++zelk_version_counter : 0;
  // Walking the link fields rather than the nodes lets an empty list and a filled one be extended
  // by the same assignment.
  version_node **tail = &zelk_link_info.version_script;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  node->next = nullptr;
  *tail = node;
}

void zelk_append_dynamic_list(void *slot_arg, void *patterns) {
  // Without a slot named, the patterns go to the link's own dynamic list.
  auto **slot = slot_arg != nullptr ? static_cast<vexa_dynamic_list **>(slot_arg) : &zelk_link_info.dynamic_list;
  auto *first = static_cast<zelk_vers_pattern *>(patterns);
  if (*slot != nullptr) {
    auto *list = static_cast<zelk_dynamic_list *>(*slot);
    if (first == nullptr)
      return;
    version_pattern *last = first;
    while (last->next != nullptr)
      last = last->next;
    // New patterns go in front of the old ones. Their head is not set yet, so matching takes the
    // plain walk until the list is finalised again.
    last->next = list->head.list;
    list->head.list = first;
    list->patterns = first;
    return;
  }
  // A list object is created even for no patterns, so the slot becomes non-null either way.
  auto *list = zelk_pool_new<zelk_dynamic_list>();
  list->head.list = first;
  list->patterns = first;
  list->match = zelk_vers_match_list;
  *slot = list;
}

void zelk_finalize_dynamic_list(vexa_dynamic_list *list_arg) {
  if (list_arg == nullptr)
    return;
  auto *list = static_cast<zelk_dynamic_list *>(list_arg);
  zelk_finalize_vers_head(&list->head);
  // Finalising may have put a different entry first; without this refresh, matching would start
  // from a stale one.
  list->patterns = list->head.list;
}

namespace {
// The patterns are marked C++ so that, after finalising, they are compared with demangled names,
// where this readable text occurs. The second pattern ends up first in the list.
void append_cplus_patterns(const char *first, const char *second) {
  void *p = zelk_new_vers_pattern(nullptr, first, "C++", false);
  p = zelk_new_vers_pattern(p, second, "C++", false);
  zelk_append_dynamic_list(&zelk_link_info.dynamic_list, p);
}
}  // namespace

void zelk_dynamic_list_cpp_typeinfo() { append_cplus_patterns("typeinfo for*", "typeinfo name for*"); }

void zelk_dynamic_list_cpp_new() { append_cplus_patterns("operator delete*", "operator new*"); }

// Builds one node from the .exports sections of the loaded files: the listed names become global
// and a local * covers the rest. Entries are read like script patterns, so wildcards work, and
// names repeated across files are merged when the node is finalised.
void zelk_exports_version(const char *name) {
  void *globals = nullptr;
  for (auto *f = reinterpret_cast<zelk_input_file *>(zelk_file_chain.head); f != nullptr; f = f->next_loaded) {
    if (f->handle == nullptr)
      continue;
    vexa_section *section = vexa_find_section_named(f->handle, ".exports");
    if (section == nullptr)
      continue;
    uint8_t *contents = nullptr;
    if (!vexa_fetch_full_contents_alloc(f->handle, section, &contents)) {
      diag_print("%X%P: unable to read .exports section contents\n");
    } else {
      uint64_t size = section->size;
      uint64_t at = 0;
      while (at < size) {
        const char *text = reinterpret_cast<const char *>(contents + at);
        const void *nul = std::memchr(text, '\0', size - at);
        // Names are separated by zero bytes and the last may lack one. With the four bytes a, 0,
        // b, c the first length is 1 and the offset moves to 2; no zero follows, so the second
        // length is 4 - 2 = 2 and the offset 5 ends the loop.
        uint64_t length = nul != nullptr ? static_cast<const char *>(nul) - text : size - at;
        // The pattern may keep pointing at its text, so each name needs a copy that outlives the
        // section buffer freed below.
        char *copy = static_cast<char *>(zelk_stmt_alloc(length + 1));
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        globals = zelk_new_vers_pattern(globals, copy, nullptr, false);
        at += length + 1;
      }
      std::free(contents);
    }
    // Set even when reading the contents failed.
    section->flags |= EXCLUDE | GC_KEEP;
  }
  void *locals = zelk_new_vers_pattern(nullptr, "*", nullptr, false);
  zelk_register_vers_node(name, zelk_new_vers_node(globals, locals), nullptr);
}

// Forgets the registered nodes and the link's own dynamic list, and restarts numbering so the next
// named node gets 1. Dynamic lists held in other slots are untouched.
void zelk_vers_reset() {
  zelk_link_info.version_script = nullptr;
  zelk_link_info.dynamic_list = nullptr;
  zelk_version_counter = 0;
}
