// Directory lists and the file search of the compiler-side wrappers.
#include <search_prefix.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/text.h>

// Keeps ordered lists of directory prefixes and looks a file name up along them. Colon-separated
// text is split into entries that end in '/', so the search can form a path by plain
// concatenation; text added directly is stored as given. The first usable match in list order
// wins, which is why front insertion gives a directory priority.
void search_add_prefix(search_prefix_list *list, const char *text, bool at_front) {
  auto *entry = static_cast<search_prefix_entry *>(ostrum_alloc(sizeof(search_prefix_entry)));
  entry->text = ostrum_strdup(text);
  entry->next = nullptr;
  unsigned length = static_cast<unsigned>(strlen(text));
  if (length > list->max_length) list->max_length = length;
  if (at_front || !list->first) {
    entry->next = list->first;
    list->first = entry;
    return;
  }
  search_prefix_entry *last = list->first;
  while (last->next) last = last->next;
  last->next = entry;
}

void search_append_prefix(search_prefix_list *list, const char *text) { search_add_prefix(list, text, false); }
void search_prepend_prefix(search_prefix_list *list, const char *text) { search_add_prefix(list, text, true); }

void search_prefixes_from_string(const char *text, search_prefix_list *list) {
  const char *start = text;
  for (;;) {
    const char *end = strchr(start, ':');
    // An empty element stands for the current directory: "/a::b" yields "/a/", "./" and "b/", and
    // an empty string still yields one "./".
    std::string element = end ? std::string(start, end) : std::string(start);
    if (element.empty())
      element = "./";
    else if (element.back() != '/')
      element += '/';
    search_append_prefix(list, element.c_str());
    if (!end) break;
    start = end + 1;
  }
}

void search_prefixes_from_env(const char *variable, search_prefix_list *list) {
  if (const char *value = getenv(variable)) search_prefixes_from_string(value, list);
}

namespace {

bool usable(const char *path, int mode) {
  struct stat st;
  // A directory can pass access() for R_OK or X_OK, so stat, which follows links, rules it out
  // first.
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && access(path, mode) == 0;
}

}  // namespace

char *search_find_file(const search_prefix_list *list, const char *name, int mode) {
  if (name[0] == '/') return access(name, mode) == 0 ? ostrum_strdup(name) : nullptr;
  for (const search_prefix_entry *e = list->first; e; e = e->next) {
    char *candidate = ostrum_concat(e->text, name, nullptr);
    // The caller owns the returned path and must free it.
    if (usable(candidate, mode)) return candidate;
    free(candidate);
  }
  return nullptr;
}

void search_free_prefixes(search_prefix_list *list) {
  for (search_prefix_entry *e = list->first; e;) {
    // Read the link before its entry is freed.
    search_prefix_entry *next = e->next;
    free(e->text);
    free(e);
    e = next;
  }
  // Resetting both fields leaves an empty list that can be filled or freed again.
  list->first = nullptr;
  list->max_length = 0;
}
