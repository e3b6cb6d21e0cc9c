// Directory lists the compiler-side wrappers search for the plugin and for
// their tool.
#pragma once

struct search_prefix_entry {
  char *text;  // a directory, ending in '/'
  search_prefix_entry *next;
};

struct search_prefix_list {
  search_prefix_entry *first;
  unsigned max_length;  // length of the longest entry
};

// Adds a copy of text at the end (at the front when at_front is set or the list is empty).
void search_add_prefix(search_prefix_list *list, const char *text, bool at_front);
void search_append_prefix(search_prefix_list *list, const char *text);
void search_prepend_prefix(search_prefix_list *list, const char *text);
// Splits text at ':' (this host's list separator); each element is added at
// the end with a '/' appended unless it ends in one; an empty element is "./".
void search_prefixes_from_string(const char *text, search_prefix_list *list);
// search_prefixes_from_string of the variable's value when it is set.
void search_prefixes_from_env(const char *variable, search_prefix_list *list);
// New path of name in the first directory of the list where it exists, is no
// directory and passes access(mode) (R_OK, X_OK); an absolute name (leading
// '/') is tried as it is. Null when none.
char *search_find_file(const search_prefix_list *list, const char *name, int mode);
// Frees the list's entries and empties it.
void search_free_prefixes(search_prefix_list *list);
