// Version scripts and dynamic lists. The linker builds the library's version records: a
// pattern is the library's `version_pattern` (its language kept in the flag bits above the
// library's own), a node is the library's `version_node`, and each node or dynamic list
// also keeps, per pattern list, the head that the match routine searches (hash table of
// the literal names, the wildcard patterns in order, the languages used).
#pragma once

#include <cstdint>

#include <vexa/link.h>
#include <vexa/link/generic-link.h>

struct ostrum_hash_table;

// Languages of a pattern; stored in version_pattern::flags from bit ZELK_VERS_LANG_SHIFT.
enum : uint32_t { zelk_lang_c = 1, zelk_lang_cplus = 2, zelk_lang_java = 4 };
inline constexpr uint32_t ZELK_VERS_LANG_SHIFT = 3;
inline constexpr uint32_t ZELK_VERS_LANG_MASK = 7u << ZELK_VERS_LANG_SHIFT;

struct zelk_vers_head;

struct zelk_vers_pattern : version_pattern {
  // The head the pattern was finalised into (the match routine's way back from a list).
  zelk_vers_head *head;
};
inline uint32_t zelk_vers_language(const version_pattern *p) {
  return (p->flags & ZELK_VERS_LANG_MASK) >> ZELK_VERS_LANG_SHIFT;
}

struct zelk_vers_head {
  zelk_vers_pattern *list;  // every pattern (after finalising: first literal of each name, then the rest)
  ostrum_hash_table *htab;  // literal patterns by text, or null
  zelk_vers_pattern *remaining;  // the non-literal patterns, in order
  uint32_t mask;  // union of the patterns' languages
};

// A version node: the library's record (whose globals/locals are the heads' lists) and
// the two heads.
struct zelk_vers_node : version_node {
  zelk_vers_head global_head;
  zelk_vers_head local_head;
};

// A dynamic list: the library's record (patterns = head.list) and its head.
struct zelk_dynamic_list : vexa_dynamic_list {
  zelk_vers_head head;
};

// The grammar's entry points (their arguments and results are the records above; the
// grammar carries them untyped). `list`/`patterns`: zelk_vers_pattern*, `node`:
// zelk_vers_node*, `deps`: version_dependency*, `slot`: vexa_dynamic_list**.
void *zelk_new_vers_pattern(void *list, const char *text, const char *language, bool literal_given);
void *zelk_append_vers_patterns(void *inner, void *outer);
void *zelk_new_vers_node(void *globals, void *locals);
void *zelk_add_vers_dependency(void *list, const char *name);
void zelk_register_vers_node(const char *name, void *node, void *deps);
void zelk_append_dynamic_list(void *slot, void *patterns);

void zelk_finalize_vers_head(zelk_vers_head *head);
// The next pattern of HEAD after PREVIOUS that matches NAME; null when none.
zelk_vers_pattern *zelk_vers_match(zelk_vers_head *head, zelk_vers_pattern *previous, const char *name);
// The same in the library's form (the list of a finalised head).
version_pattern *zelk_vers_match_list(version_pattern *list, version_pattern *previous, const char *name);
// Finalises the head of a dynamic list made by zelk_append_dynamic_list (link start).
void zelk_finalize_dynamic_list(vexa_dynamic_list *list);

// --dynamic-list-cpp-new / --dynamic-list-cpp-typeinfo: their patterns appended to the
// link's dynamic list (zelk_link_info.dynamic_list).
void zelk_dynamic_list_cpp_new();
void zelk_dynamic_list_cpp_typeinfo();
// --version-exports-section NAME: the .exports sections of the loaded inputs become a node.
void zelk_exports_version(const char *name);

// Number of named nodes registered so far.
extern uint32_t zelk_version_counter;
// Forgets every node (tests and new links).
void zelk_vers_reset();
