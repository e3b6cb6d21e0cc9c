// Input-section selection: wild statements, file and section pattern matching with the
// fast walks for common descriptions, the sort kinds, and placing one input section into
// an output section.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ostrum/path.h>
#include <vexa/archive/archive.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelklang.h"

zelk_out_section *zelk_default_common_section;
bool zelk_tls_output_sections;

namespace {

struct unique_pattern {
  unique_pattern *next;
  const char *name;
};
unique_pattern *unique_list;

// Local names of the input-file chain, so that a lookup by name costs one probe.
std::unordered_map<std::string, zelk_input_file *> *input_by_name;
zelk_statement *input_index_end;  // last input statement entered into the index

bool wildcardp(const char *pattern) { return pattern && std::strpbrk(pattern, "?*[") != nullptr; }

bool name_match(const char *pattern, const char *name) {
  if (wildcardp(pattern)) return ostrum_wildcard_match(pattern, name, 0) == 0;
  return std::strcmp(pattern, name) == 0;
}

bool is_simple_wild(const char *name) {
  size_t len = std::strcspn(name, "*?[");
  return len >= 4 && name[len] == '*' && name[len + 1] == 0;
}

bool can_overlap(const char *a, const char *b) {
  size_t la = std::strcspn(a, "?*[");
  size_t lb = std::strcspn(b, "?*[");
  if (a[la] == 0) ++la;  // a literal name takes its terminating NUL along
  if (b[lb] == 0) ++lb;
  size_t n = la < lb ? la : lb;
  return std::memcmp(a, b, n) == 0;
}

void analyze_walk(zelk_wild *w) {
  w->walk_strategy = walk_general;
  for (auto &p : w->handler_data) p = nullptr;
  int count = 0, wild = 0;
  for (zelk_section_pattern *p = w->section_list; p; p = p->next) {
    ++count;
    if (!p->name) return;
    if (wildcardp(p->name)) {
      ++wild;
      if (!is_simple_wild(p->name)) return;
    }
  }
  if (count == 0 || count > 4) return;
  for (zelk_section_pattern *p = w->section_list; p; p = p->next)
    for (zelk_section_pattern *q = p->next; q; q = q->next)
      if (can_overlap(p->name, q->name)) return;
  switch ((count << 8) | wild) {
    case 0x100: w->walk_strategy = walk_one_literal; break;
    case 0x101: w->walk_strategy = walk_one_wildcard; break;
    case 0x201: w->walk_strategy = walk_literal_wildcard; break;
    case 0x302: w->walk_strategy = walk_literal_two_wildcards; break;
    case 0x402: w->walk_strategy = walk_two_literals_two_wildcards; break;
    default: return;
  }
  int k = 0;
  for (zelk_section_pattern *p = w->section_list; p; p = p->next)
    if (!wildcardp(p->name)) w->handler_data[k++] = p;
  for (zelk_section_pattern *p = w->section_list; p; p = p->next)
    if (wildcardp(p->name)) w->handler_data[k++] = p;
}

const char *archive_name_of(zelk_input_file *f) {
  vexa *h = f->handle;
  return h && h->container ? h->container->file_name : nullptr;
}

// Index of the archive separator in a file pattern, or -1.
int separator_index(const char *pattern) {
  char sep = zelk_opts.path_separator;
  const char *p = std::strchr(pattern, sep);
  // A drive letter ("c:") is no separator.
  if (p && sep == ':' && p == pattern + 1 &&
      ((pattern[0] >= 'a' && pattern[0] <= 'z') || (pattern[0] >= 'A' && pattern[0] <= 'Z')))
    p = std::strchr(pattern + 2, sep);
  return p ? static_cast<int>(p - pattern) : -1;
}

bool archive_member_matches(const char *pattern, int sep, zelk_input_file *f) {
  std::string archive(pattern, static_cast<size_t>(sep));
  const char *member = pattern + sep + 1;
  if (*member && !name_match(member, f->file_name ? f->file_name : "")) return false;
  const char *arch = archive_name_of(f);
  if ((sep != 0) != (arch != nullptr)) return false;
  if (sep != 0 && !name_match(archive.c_str(), arch)) return false;
  return true;
}

bool excluded(zelk_name_list *list, zelk_input_file *f) {
  for (zelk_name_list *n = list; n; n = n->next) {
    int sep = separator_index(n->name);
    if (sep >= 0) {
      if (archive_member_matches(n->name, sep, f)) return true;
    } else if (name_match(n->name, f->file_name ? f->file_name : "")) {
      return true;
    } else if (const char *arch = archive_name_of(f)) {
      if (name_match(n->name, arch)) return true;
    }
  }
  return false;
}

zelk_input_file *statement_of(vexa *h) { return h ? static_cast<zelk_input_file *>(h->user_data) : nullptr; }

void consider(zelk_wild *w, zelk_section_pattern *p, vexa_section *s, zelk_input_file *f, zelk_wild_visit visit,
              void *data) {
  if (p && excluded(p->exclude_files, f)) return;
  visit(w, p, s, w->section_flag_list, f, data);
}

void walk_all_sections(zelk_wild *w, zelk_input_file *f, zelk_wild_visit visit, void *data) {
  for (vexa_section *s = f->handle->first_section; s; s = s->next_section) {
    vexa_prefetch_section_walk(s);
    if (!w->section_list) {
      visit(w, nullptr, s, w->section_flag_list, f, data);
      continue;
    }
    for (zelk_section_pattern *p = w->section_list; p; p = p->next)
      if (!p->name || name_match(p->name, s->name)) consider(w, p, s, f, visit, data);
  }
}

// The one section of that name in the file, null when there is none, and *many set when
// the file has several. Only this file counts: asking past it would walk every later input
// for every file, and sections of other files are matched on their own turn anyway.
vexa_section *unique_section(vexa *h, const char *name, bool *many) {
  vexa_section *s = vexa_find_section_named(h, name);
  *many = s && vexa_find_next_section_named(nullptr, s) != nullptr;
  return s;
}

bool simple_match(const char *pattern, const char *name) {
  size_t len = std::strcspn(pattern, "*");
  return std::strncmp(pattern, name, len) == 0;
}

void run_strategy(zelk_wild *w, zelk_input_file *f, zelk_wild_visit visit, void *data) {
  vexa *h = f->handle;
  zelk_section_pattern **hd = w->handler_data;
  bool many = false;
  switch (w->walk_strategy) {
    case walk_general: walk_all_sections(w, f, visit, data); return;
    case walk_one_literal: {
      vexa_section *s = unique_section(h, hd[0]->name, &many);
      if (many) return walk_all_sections(w, f, visit, data);
      if (s) consider(w, hd[0], s, f, visit, data);
      return;
    }
    case walk_one_wildcard:
      for (vexa_section *s = h->first_section; s; s = s->next_section) {
        vexa_prefetch_section_walk(s);
        if (simple_match(hd[0]->name, s->name)) consider(w, hd[0], s, f, visit, data);
      }
      return;
    case walk_literal_wildcard:
    case walk_literal_two_wildcards: {
      vexa_section *lit = unique_section(h, hd[0]->name, &many);
      if (many) return walk_all_sections(w, f, visit, data);
      int wilds = w->walk_strategy == walk_literal_wildcard ? 1 : 2;
      for (vexa_section *s = h->first_section; s; s = s->next_section) {
        vexa_prefetch_section_walk(s);
        if (s == lit) {
          consider(w, hd[0], s, f, visit, data);
          continue;
        }
        for (int i = 1; i <= wilds; ++i)
          if (simple_match(hd[i]->name, s->name)) {
            consider(w, hd[i], s, f, visit, data);
            break;
          }
      }
      return;
    }
    case walk_two_literals_two_wildcards: {
      bool many2 = false;
      vexa_section *lit0 = unique_section(h, hd[0]->name, &many);
      vexa_section *lit1 = unique_section(h, hd[1]->name, &many2);
      if (many || many2) return walk_all_sections(w, f, visit, data);
      for (vexa_section *s = h->first_section; s; s = s->next_section) {
        vexa_prefetch_section_walk(s);
        if (s == lit0)
          consider(w, hd[0], s, f, visit, data);
        else if (s == lit1)
          consider(w, hd[1], s, f, visit, data);
        else if (simple_match(hd[2]->name, s->name))
          consider(w, hd[2], s, f, visit, data);
        else if (simple_match(hd[3]->name, s->name))
          consider(w, hd[3], s, f, visit, data);
      }
      return;
    }
  }
}

void walk_file(zelk_wild *w, zelk_input_file *f, zelk_wild_visit visit, void *data) {
  if (!f->handle) return;
  if (excluded(w->exclude_name_list, f)) return;
  if (f->handle->format == VEXA_FORMAT_ARCHIVE) {
    for (vexa *m = vexa_next_archive_member(f->handle, nullptr); m; m = vexa_next_archive_member(f->handle, m)) {
      zelk_input_file *mf = statement_of(m);
      if (mf && !(mf->flags & INPUT_JUST_SYMS)) run_strategy(w, mf, visit, data);
    }
  } else if (!(f->flags & INPUT_JUST_SYMS)) {
    run_strategy(w, f, visit, data);
  }
}

// --------------------------------------------------------------------------------------
// The name index
// --------------------------------------------------------------------------------------
//
// Every wild statement asks for the sections of every file that its patterns can match.
// Walking all sections of all files once per statement costs statements x sections and,
// on large links, streams the whole section set through the caches a hundred times over.
// Instead each pattern is reduced to a key, the text a matching name must start with (the
// whole name for a literal pattern), and one pass over the loaded files lists, per key,
// the sections whose names carry it, in walk order: file by file along the loaded-file
// chain, section by section within a file. A statement merges the lists of its keys and
// applies its own test to each candidate, exactly as its walk would have, so the visits
// come in the same order with the same pattern.

// One candidate: the file's place on the chain, the section's place in its file.
struct wild_hit {
  uint32_t unit;
  uint32_t order;
  vexa_section *section;
};

bool hit_before(const wild_hit &a, const wild_hit &b) {
  return a.unit != b.unit ? a.unit < b.unit : a.order < b.order;
}

// The text before the first character a wildcard pattern treats specially: every name
// the pattern matches starts with it.
size_t literal_prefix_length(const char *pattern) { return std::strcspn(pattern, "?*[\\"); }

struct wild_index {
  // Trie of the keys: names are walked down it character by character, collecting the
  // prefix keys met on the way and the exact key where the name ends.
  struct node {
    std::vector<std::pair<unsigned char, uint32_t>> children;
    int32_t prefix_key = -1;
    int32_t exact_key = -1;
  };
  std::vector<node> trie{node{}};
  std::vector<std::vector<wild_hit>> lists;  // per key
  std::vector<zelk_input_file *> units;
  std::unordered_map<zelk_input_file *, uint32_t> unit_of;
  zelk_statement **chain_tail = nullptr;
  bool usable = true;
  // Each unit's section list as the index saw it: a list that gained or lost a section
  // since shows in its ends or its count.
  struct list_shape {
    vexa *handle;
    vexa_section *first;
    vexa_section *last;
    uint32_t count;
  };
  std::vector<list_shape> shapes;

  static list_shape shape_of(vexa *h) { return {h, h->first_section, h->last_section, h->num_sections}; }

  // Brings the index up to date with sections appended to the units' lists since it was
  // built (the linker adds its own sections to an input so); false when anything else
  // changed: a file was loaded, or a list gained or lost a section elsewhere than at its end.
  bool catch_up() {
    if (!usable || chain_tail != zelk_file_chain.tail) return false;
    std::vector<uint32_t> grown;
    for (uint32_t u = 0; u < shapes.size(); ++u) {
      vexa *h = units[u]->handle;
      if (h != shapes[u].handle) return false;
      const list_shape now = shape_of(h);
      const list_shape &then = shapes[u];
      if (now.first == then.first && now.last == then.last && now.count == then.count) continue;
      if (now.first != then.first || then.last == nullptr || now.count <= then.count) return false;
      // Exactly the new count's excess must follow the old last section, up to the new last.
      const uint32_t added = now.count - then.count;
      vexa_section *at = then.last;
      uint32_t steps = 0;
      while (steps < added && at->next_section) {
        at = at->next_section;
        ++steps;
      }
      if (steps != added || at != now.last || at->next_section) return false;
      grown.push_back(u);
    }
    for (uint32_t u : grown) {
      uint32_t order = shapes[u].count;
      for (vexa_section *s = shapes[u].last->next_section; s; s = s->next_section, ++order) add_section(u, order, s, true);
      shapes[u] = shape_of(units[u]->handle);
    }
    return true;
  }

  // The node below `at` for character `c`; 0 (the root, never a child) when there is none.
  uint32_t child(uint32_t at, unsigned char c) const {
    for (const auto &e : trie[at].children)
      if (e.first == c) return e.second;
    return 0;
  }

  // The key of a pattern, made when absent (and then filled by a pass of its own).
  int32_t key_of(const char *pattern, bool fill) {
    bool exact = pattern && !wildcardp(pattern);
    size_t len = !pattern ? 0 : exact ? std::strlen(pattern) : literal_prefix_length(pattern);
    uint32_t at = 0;
    for (size_t i = 0; i < len; ++i) {
      auto c = static_cast<unsigned char>(pattern[i]);
      uint32_t next = child(at, c);
      if (!next) {
        next = static_cast<uint32_t>(trie.size());
        trie[at].children.emplace_back(c, next);
        trie.emplace_back();
        forget_walks();
      }
      at = next;
    }
    int32_t &key = exact ? trie[at].exact_key : trie[at].prefix_key;
    if (key < 0) {
      key = static_cast<int32_t>(lists.size());
      lists.emplace_back();
      forget_walks();
      if (fill) fill_key(key, pattern, exact, len);
    }
    return key;
  }

  // Lists the section under every key its name carries: at the end of each list while the
  // index is built in walk order, or, `in_place`, where its unit and place put it.
  void add_section(uint32_t unit, uint32_t order, vexa_section *s, bool in_place = false) {
    const char *name = s->name ? s->name : "";
    auto put = [&](int32_t key) {
      auto &list = lists[static_cast<size_t>(key)];
      const wild_hit hit{unit, order, s};
      if (!in_place) {
        list.push_back(hit);
        return;
      }
      list.insert(std::upper_bound(list.begin(), list.end(), hit, hit_before), hit);
    };
    // The keys of a name follow from its characters up to the one where the walk down the
    // trie stops (the one without a child, or the terminating NUL): a name that begins with
    // the same characters carries the same keys. A file's names come in a few kinds that
    // take turns (.group, .text.X, .gcc_except_table.X, ...), so the last few walks are kept.
    for (const walk_memo &m : memos)
      if (m.length != 0 && std::strncmp(name, m.text, m.length) == 0) {
        for (uint32_t i = 0; i < m.key_count; ++i) put(m.keys[i]);
        return;
      }
    walk_memo made{};
    bool keep = true;
    auto take = [&](int32_t key) {
      put(key);
      if (made.key_count < walk_memo::kKeys)
        made.keys[made.key_count++] = key;
      else
        keep = false;
    };
    uint32_t at = 0;
    for (const char *c = name;; ++c) {
      const node &n = trie[at];
      if (n.prefix_key >= 0) take(n.prefix_key);
      uint32_t next = 0;
      if (!*c) {
        if (n.exact_key >= 0) take(n.exact_key);
      } else {
        next = child(at, static_cast<unsigned char>(*c));
      }
      if (next == 0) {
        const size_t length = static_cast<size_t>(c - name) + 1;
        if (keep && length < sizeof made.text) {
          std::memcpy(made.text, name, length);
          made.text[length] = 0;
          made.length = static_cast<uint32_t>(length);
          memos[next_memo] = made;
          next_memo = (next_memo + 1) % kMemos;
        }
        return;
      }
      at = next;
    }
  }

  // A walk down the trie remembered by add_section: the characters it read (the last one
  // where it stopped, possibly the NUL) and the keys it met, in order.
  struct walk_memo {
    static constexpr uint32_t kKeys = 4;
    char text[48];
    uint32_t length;  // characters of text that decide; 0: an empty slot
    uint32_t key_count;
    int32_t keys[kKeys];
  };
  static constexpr uint32_t kMemos = 4;
  walk_memo memos[kMemos] = {};
  uint32_t next_memo = 0;
  // The trie gained a node or a key: what a remembered walk met may no longer be all.
  void forget_walks() {
    for (walk_memo &m : memos) m.length = 0;
  }

  // A key met after the index was built: one pass of its own over the files.
  void fill_key(int32_t key, const char *pattern, bool exact, size_t len) {
    auto &list = lists[static_cast<size_t>(key)];
    for (uint32_t u = 0; u < units.size(); ++u) {
      uint32_t order = 0;
      for (vexa_section *s = units[u]->handle->first_section; s; s = s->next_section, ++order) {
        vexa_prefetch_section_walk(s);
        const char *name = s->name ? s->name : "";
        if (exact ? std::strcmp(name, pattern) == 0 : std::strncmp(name, pattern ? pattern : "", len) == 0)
          list.push_back({u, order, s});
      }
    }
  }

  void build();
};

// Gathers the keys of every wild statement of the script before the pass over the files.
void gather_keys(wild_index &index, zelk_statement *first, int depth) {
  for (zelk_statement *s = first; s; s = s->next) {
    switch (s->kind) {
      case stmt_wild:
        for (zelk_section_pattern *p = reinterpret_cast<zelk_wild *>(s)->section_list; p; p = p->next)
          index.key_of(p->name, false);
        break;
      case stmt_group:
        if (depth < 64) gather_keys(index, reinterpret_cast<zelk_stmt_group *>(s)->children.head, depth + 1);
        break;
      case stmt_output_section:
        if (depth < 64) gather_keys(index, reinterpret_cast<zelk_out_section *>(s)->children.head, depth + 1);
        break;
      case stmt_constructors:
        if (depth < 64) gather_keys(index, zelk_constructor_list.head, depth + 1);
        break;
      default: break;
    }
  }
}

void wild_index::build() {
  chain_tail = zelk_file_chain.tail;
  for (zelk_statement *s = zelk_file_chain.head; s;
       s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_loaded)) {
    auto *f = reinterpret_cast<zelk_input_file *>(s);
    if (!f->handle) continue;
    // An archive on the chain is walked member by member through the archive itself;
    // such links keep the plain walks.
    if (f->handle->format == VEXA_FORMAT_ARCHIVE || units.size() == UINT32_MAX) {
      usable = false;
      return;
    }
    unit_of.emplace(f, static_cast<uint32_t>(units.size()));
    units.push_back(f);
    shapes.push_back(shape_of(f->handle));
  }
  gather_keys(*this, zelk_statement_list.head, 0);
  for (uint32_t u = 0; u < units.size(); ++u) {
    uint32_t order = 0;
    for (vexa_section *s = units[u]->handle->first_section; s; s = s->next_section, ++order) {
      vexa_prefetch_section_walk(s);
      add_section(u, order, s);
    }
  }
}

int wild_scope_depth;
wild_index *the_index;

void drop_index() {
  delete the_index;
  the_index = nullptr;
}

// A scope of walks that use the index. The index goes when the outermost scope ends,
// unless that scope hands it on to the next one (which takes it only while it is still
// current, and drops it at its own end).
struct wild_scope {
  explicit wild_scope(bool hand_on = false) : hand_on_(hand_on) {
    // An index handed on from an earlier scope is taken while it can be brought up to
    // date; within a scope, the files' section lists are not changed.
    if (wild_scope_depth++ == 0 && the_index && !the_index->catch_up()) drop_index();
  }
  ~wild_scope() {
    if (--wild_scope_depth == 0 && !hand_on_) drop_index();
  }
  wild_scope(const wild_scope &) = delete;
  wild_scope &operator=(const wild_scope &) = delete;

 private:
  bool hand_on_;
};

// The index for a walk inside a scope, built or rebuilt (when files were loaded since)
// as needed; null outside a scope or when the link keeps the plain walks.
wild_index *current_index() {
  if (wild_scope_depth == 0) return nullptr;
  if (the_index && the_index->chain_tail != zelk_file_chain.tail) drop_index();
  if (!the_index) {
    the_index = new wild_index;
    the_index->build();
  }
  return the_index->usable ? the_index : nullptr;
}

// The merged candidates of a statement's keys, in walk order, each section once.
class hit_merge {
 public:
  void add(const wild_hit *begin, const wild_hit *end) {
    if (begin != end) ranges_.push_back({begin, end});
  }
  // The next candidate, null at the end.
  const wild_hit *next() {
    const wild_hit *best = nullptr;
    for (;;) {
      size_t pick = ranges_.size();
      for (size_t i = 0; i < ranges_.size(); ++i)
        if (ranges_[i].first != ranges_[i].second &&
            (pick == ranges_.size() || hit_before(*ranges_[i].first, *ranges_[pick].first)))
          pick = i;
      if (pick == ranges_.size()) return nullptr;
      best = ranges_[pick].first++;
      if (!last_ || hit_before(*last_, *best)) break;  // a section under two keys comes once
    }
    last_ = best;
    return best;
  }
  size_t size() const { return ranges_.size(); }

 private:
  std::vector<std::pair<const wild_hit *, const wild_hit *>> ranges_;
  const wild_hit *last_ = nullptr;
};

// The hits of one key within one unit.
std::pair<const wild_hit *, const wild_hit *> unit_range(const std::vector<wild_hit> &list, uint32_t unit) {
  const wild_hit *b = list.data(), *e = list.data() + list.size();
  auto lo = std::lower_bound(b, e, unit, [](const wild_hit &h, uint32_t u) { return h.unit < u; });
  auto hi = std::upper_bound(lo, e, unit, [](uint32_t u, const wild_hit &h) { return u < h.unit; });
  return {lo, hi};
}

// What the statement's walk of one file does with one of its sections; `many` says the
// file has several sections of the statement's literal name (then the walk tests every
// pattern on every section).
void visit_section(zelk_wild *w, zelk_input_file *f, vexa_section *s, bool many, zelk_wild_visit visit,
                   void *data) {
  zelk_section_pattern **hd = w->handler_data;
  const char *name = s->name;
  switch (many ? static_cast<uint32_t>(walk_general) : w->walk_strategy) {
    case walk_general:
      for (zelk_section_pattern *p = w->section_list; p; p = p->next)
        if (!p->name || name_match(p->name, name)) consider(w, p, s, f, visit, data);
      return;
    case walk_one_literal:
      if (std::strcmp(hd[0]->name, name) == 0) consider(w, hd[0], s, f, visit, data);
      return;
    case walk_one_wildcard:
      if (simple_match(hd[0]->name, name)) consider(w, hd[0], s, f, visit, data);
      return;
    case walk_literal_wildcard:
    case walk_literal_two_wildcards: {
      if (std::strcmp(hd[0]->name, name) == 0) return consider(w, hd[0], s, f, visit, data);
      int wilds = w->walk_strategy == walk_literal_wildcard ? 1 : 2;
      for (int i = 1; i <= wilds; ++i)
        if (simple_match(hd[i]->name, name)) return consider(w, hd[i], s, f, visit, data);
      return;
    }
    case walk_two_literals_two_wildcards:
      if (std::strcmp(hd[0]->name, name) == 0)
        consider(w, hd[0], s, f, visit, data);
      else if (std::strcmp(hd[1]->name, name) == 0)
        consider(w, hd[1], s, f, visit, data);
      else if (simple_match(hd[2]->name, name))
        consider(w, hd[2], s, f, visit, data);
      else if (simple_match(hd[3]->name, name))
        consider(w, hd[3], s, f, visit, data);
      return;
  }
}

// A test every name the general walk of a statement matches passes: the general walk tries
// each pattern with the full matcher, while most candidates of a prefix key match none. A
// name matching a pattern equals it, or (with wildcards) starts with the pattern's text
// before its first wildcard and ends with its text after its last. Patterns with classes or
// escapes, and the other walks, are not screened. The name's length is taken first: it
// alone tells most names from a literal, or from a pattern whose fixed ends are longer.
class name_screen {
 public:
  explicit name_screen(const zelk_wild *w) {
    if (w->walk_strategy != walk_general || !w->section_list) return;
    for (const zelk_section_pattern *p = w->section_list; p; p = p->next) {
      const char *text = p->name;
      if (!text || std::strpbrk(text, "[\\")) return;
      part t{text, std::strcspn(text, "?*"), nullptr, 0, 0, false};
      if (text[t.prefix] == 0) {
        t.exact = true;
        t.min_length = t.prefix;
      } else {
        const char *end = text + std::strlen(text);
        const char *after = end;
        while (after > text && after[-1] != '*' && after[-1] != '?') --after;
        t.suffix = after;
        t.suffix_length = static_cast<size_t>(end - after);
        t.min_length = t.prefix + t.suffix_length;
      }
      parts_.push_back(t);
    }
    active_ = true;
  }

  bool may_match(const char *name) const {
    if (!active_) return true;
    const size_t length = std::strlen(name);
    for (const part &t : parts_) {
      // The fixed ends of a pattern do not overlap in a name it matches.
      if (length < t.min_length) continue;
      if (t.exact) {
        if (length == t.min_length && std::memcmp(t.text, name, length) == 0) return true;
        continue;
      }
      if (std::memcmp(t.text, name, t.prefix) != 0) continue;
      if (t.suffix_length != 0 && std::memcmp(name + length - t.suffix_length, t.suffix, t.suffix_length) != 0)
        continue;
      return true;
    }
    return false;
  }

 private:
  struct part {
    const char *text;
    size_t prefix;  // length of the text before the first wildcard
    const char *suffix;
    size_t suffix_length;
    size_t min_length;  // of a name it can match: the whole text, or its two fixed ends
    bool exact;  // no wildcard
  };
  std::vector<part> parts_;
  bool active_ = false;
};

// Which files a statement takes, tested per file as its walk would.
enum class file_rule { all, wildcard, member, one };

bool file_taken(zelk_wild *w, file_rule rule, int sep, zelk_input_file *f) {
  switch (rule) {
    case file_rule::all:
    case file_rule::one: break;
    case file_rule::wildcard:
      if (!f->file_name || ostrum_wildcard_match(w->filename, f->file_name, 0) != 0) return false;
      break;
    case file_rule::member:
      if (!archive_member_matches(w->filename, sep, f)) return false;
      break;
  }
  if (excluded(w->exclude_name_list, f)) return false;
  return !(f->flags & INPUT_JUST_SYMS);
}

// The statement's walk through the index; `only` restricts it to one file.
void indexed_walk(wild_index *ix, zelk_wild *w, file_rule rule, int sep, zelk_input_file *only,
                  zelk_wild_visit visit, void *data) {
  uint32_t only_unit = 0;
  if (only) only_unit = ix->unit_of.at(only);
  hit_merge merge;
  int32_t keys[8];
  size_t nkeys = 0;
  bool spread = false;  // more distinct keys than fit in keys[]
  for (zelk_section_pattern *p = w->section_list; p; p = p->next) {
    int32_t k = ix->key_of(p->name, true);
    bool seen = false;
    for (size_t i = 0; i < nkeys; ++i) seen = seen || keys[i] == k;
    if (seen) continue;
    if (nkeys < 8) {
      keys[nkeys++] = k;
    } else {
      spread = true;
      break;
    }
  }
  // The literal names whose count in a file decides the special walks.
  int32_t literal_keys[2] = {-1, -1};
  switch (w->walk_strategy) {
    case walk_literal_wildcard:
    case walk_literal_two_wildcards: literal_keys[0] = ix->key_of(w->handler_data[0]->name, true); break;
    case walk_two_literals_two_wildcards:
      literal_keys[0] = ix->key_of(w->handler_data[0]->name, true);
      literal_keys[1] = ix->key_of(w->handler_data[1]->name, true);
      break;
    default: break;
  }
  std::vector<wild_hit> gathered;
  if (spread) {
    // Many patterns: gather the candidates of all their keys and order them once.
    std::vector<int32_t> all;
    for (zelk_section_pattern *p = w->section_list; p; p = p->next) all.push_back(ix->key_of(p->name, true));
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (int32_t k : all) {
      auto &list = ix->lists[static_cast<size_t>(k)];
      auto r = only ? unit_range(list, only_unit) : std::make_pair(list.data(), list.data() + list.size());
      gathered.insert(gathered.end(), r.first, r.second);
    }
    std::sort(gathered.begin(), gathered.end(), hit_before);
    merge.add(gathered.data(), gathered.data() + gathered.size());
  } else {
    for (size_t i = 0; i < nkeys; ++i) {
      auto &list = ix->lists[static_cast<size_t>(keys[i])];
      auto r = only ? unit_range(list, only_unit) : std::make_pair(list.data(), list.data() + list.size());
      merge.add(r.first, r.second);
    }
  }
  const name_screen screen(w);
  uint32_t unit = UINT32_MAX;
  bool taken = false, many = false;
  while (const wild_hit *h = merge.next()) {
    if (h->unit != unit) {
      unit = h->unit;
      zelk_input_file *f = ix->units[unit];
      taken = file_taken(w, rule, sep, f);
      many = false;
      for (int32_t k : literal_keys)
        if (k >= 0) {
          auto r = unit_range(ix->lists[static_cast<size_t>(k)], unit);
          many = many || r.second - r.first > 1;
        }
    }
    if (taken && screen.may_match(h->section->name)) visit_section(w, ix->units[unit], h->section, many, visit, data);
  }
}

// --------------------------------------------------------------------------------------
// Sorting
// --------------------------------------------------------------------------------------

int compare_names(vexa_section *a, vexa_section *b) { return std::strcmp(a->name, b->name); }
int compare_alignment(vexa_section *a, vexa_section *b) {
  return static_cast<int>(b->align_log2) - static_cast<int>(a->align_log2);
}

bool is_archive_member(zelk_input_file *f) { return archive_name_of(f) != nullptr; }

// --------------------------------------------------------------------------------------
// Placing
// --------------------------------------------------------------------------------------

void default_make_output_section(zelk_out_section *os, uint32_t flags) {
  if (os->made_section) return;
  vexa_section *s = nullptr;
  if (zelk_output_handle) s = vexa_add_new_section_flags(zelk_output_handle, os->name, flags);
  if (!s) {
    s = static_cast<vexa_section *>(zelk_stmt_alloc(sizeof(vexa_section)));
    std::memset(s, 0, sizeof *s);
    s->name = os->name;
    s->flags = flags;
  }
  s->user_data = os;
  os->made_section = s;
  ++zelk_os_sections_made;
  if (s->flags & THREAD_LOCAL) zelk_tls_output_sections = true;
}

// Sorted placing. The sections are gathered in walk order first. When one order decides
// every pair (one sort kind for all of them, sorted file names or not), a stable sort gives
// the same list as inserting each section after all the ones it does not sort before, in
// n log n. Otherwise (sort kinds mixed in one statement, or init priorities mixed with
// names that carry none, where the pairwise rule is not transitive) each section is
// inserted in turn, as the pairwise rule asks.
struct sort_item {
  vexa_section *section;
  zelk_flag_condition *flags;
  zelk_input_file *file;
  uint32_t kind;
};

struct sort_data {
  std::vector<sort_item> items;
  zelk_out_section *os;
};

void collect_sorted(zelk_wild *, zelk_section_pattern *p, vexa_section *s, zelk_flag_condition *flags,
                    zelk_input_file *f, void *data) {
  auto *sd = static_cast<sort_data *>(data);
  if (zelk_section_unique(s, sd->os)) return;
  sd->items.push_back({s, flags, f, p ? p->sorted : static_cast<uint32_t>(sort_none)});
}

bool sorts_sections(uint32_t kind) { return kind != sort_none && kind != sort_explicit_none; }

const char *file_sort_name(zelk_input_file *f) {
  const char *n = archive_name_of(f) ? archive_name_of(f) : f->file_name;
  return n ? n : "";
}

// Inserts one section before the first placed one it sorts before.
void place_one(zelk_wild *w, const sort_item &i, zelk_out_section *os) {
  vexa_section *s = i.section;
  zelk_input_file *f = i.file;
  uint32_t kind = i.kind;
  if (!w->filenames_sorted && !sorts_sections(kind)) {
    zelk_add_input_section(&w->children, s, i.flags, os);
    return;
  }
  zelk_statement **link = &w->children.head;
  for (; *link; link = &(*link)->next) {
    if ((*link)->kind != stmt_input_section) continue;
    vexa_section *old = reinterpret_cast<zelk_stmt_input_section *>(*link)->section;
    zelk_input_file *of = statement_of(old->owner);
    if (w->filenames_sorted && of) {
      int c = ostrum_path_compare(file_sort_name(f), file_sort_name(of));
      if (c > 0) continue;
      if (c < 0) break;
      if (is_archive_member(f) || is_archive_member(of)) {
        c = ostrum_path_compare(f->file_name ? f->file_name : "", of->file_name ? of->file_name : "");
        if (c > 0) continue;
        if (c < 0) break;
      }
    }
    if (sorts_sections(kind) && zelk_compare_section(kind, s, old) < 0) break;
  }
  zelk_stmt_list tmp;
  zelk_list_init(&tmp);
  zelk_add_input_section(&tmp, s, i.flags, os);
  if (tmp.head) {
    zelk_statement *added = tmp.head;
    added->next = *link;
    if (!*link) w->children.tail = &added->next;
    *link = added;
  }
}

// The key one stable sort orders by; the file names are compared first when they are sorted.
struct sort_key {
  const char *file;    // archive name, or the file's own name
  const char *member;  // the file's own name (a member's name inside an archive)
  const char *name;
  int priority;
  uint32_t align_log2;
  uint32_t index;      // into the gathered items
};

// Whether one stable sort gives the insertion order: every section sorts by the same kind,
// the init priorities are all known or all unknown, and with sorted file names every
// placed section's owner is the file it was found in.
bool one_order(zelk_wild *w, const std::vector<sort_item> &items, uint32_t *kind, bool *with_priority) {
  *kind = items.empty() ? static_cast<uint32_t>(sort_none) : items[0].kind;
  if (!sorts_sections(*kind)) *kind = sort_none;
  bool known = false, unknown = false;
  for (const sort_item &i : items) {
    uint32_t k = sorts_sections(i.kind) ? i.kind : static_cast<uint32_t>(sort_none);
    if (k != *kind) return false;
    if (w->filenames_sorted && (!i.file || statement_of(i.section->owner) != i.file)) return false;
    if (k == sort_by_init_priority) {
      bool has = zelk_init_priority(i.section->name) != -1;
      known = known || has;
      unknown = unknown || !has;
    }
  }
  *with_priority = known;
  return !(known && unknown);
}

void place_all_sorted(zelk_wild *w, std::vector<sort_item> &items, zelk_out_section *os) {
  uint32_t kind;
  bool with_priority;
  if (!one_order(w, items, &kind, &with_priority)) {
    for (const sort_item &i : items) place_one(w, i, os);
    return;
  }
  bool by_file = w->filenames_sorted;
  if (!by_file && kind == sort_none) {
    for (const sort_item &i : items) zelk_add_input_section(&w->children, i.section, i.flags, os);
    return;
  }
  // The sections are placed in walk order, as one by one insertion places them: the first
  // placed decides the output section's kind and flags. Only their links follow the sort.
  std::vector<zelk_statement *> placed(items.size(), nullptr);
  std::vector<sort_key> keys;
  keys.reserve(items.size());
  for (size_t n = 0; n < items.size(); ++n) {
    const sort_item &i = items[n];
    zelk_stmt_list tmp;
    zelk_list_init(&tmp);
    zelk_add_input_section(&tmp, i.section, i.flags, os);
    if (!tmp.head) continue;
    placed[n] = tmp.head;
    sort_key &k = keys.emplace_back();
    k.file = by_file ? file_sort_name(i.file) : "";
    k.member = by_file && i.file->file_name ? i.file->file_name : "";
    k.name = i.section->name;
    k.priority = with_priority ? zelk_init_priority(i.section->name) : 0;
    k.align_log2 = i.section->align_log2;
    k.index = static_cast<uint32_t>(n);
  }
  auto names = [](const sort_key &a, const sort_key &b) { return std::strcmp(a.name, b.name); };
  auto aligns = [](const sort_key &a, const sort_key &b) {
    return static_cast<int>(b.align_log2) - static_cast<int>(a.align_log2);
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const sort_key &a, const sort_key &b) {
    int c = 0;
    if (by_file) {
      // Two plain files with one name tie on the member too, as their member is that name.
      c = ostrum_path_compare(a.file, b.file);
      if (!c) c = ostrum_path_compare(a.member, b.member);
      if (c) return c < 0;
    }
    switch (kind) {
      case sort_by_name: c = names(a, b); break;
      case sort_by_alignment: c = aligns(a, b); break;
      case sort_by_name_alignment:
        c = names(a, b);
        if (!c) c = aligns(a, b);
        break;
      case sort_by_alignment_name:
        c = aligns(a, b);
        if (!c) c = names(a, b);
        break;
      case sort_by_init_priority:
        c = a.priority != b.priority ? (a.priority < b.priority ? -1 : 1) : names(a, b);
        break;
      default: break;
    }
    return c < 0;
  });
  for (const sort_key &k : keys) {
    zelk_statement *added = placed[k.index];
    added->next = nullptr;
    *w->children.tail = added;
    w->children.tail = &added->next;
  }
}

void make_named_sections(zelk_expr_node *tree);

void attach_wild(zelk_wild *w, zelk_out_section *os) {
  zelk_section_pattern *first = w->handler_data[0] ? w->handler_data[0] : w->section_list;
  sort_data sd{{}, os};
  zelk_walk_wild(w, collect_sorted, &sd);
  if (first && first->sorted == sort_by_name && !w->filenames_sorted) {
    // A statement whose first pattern sorts by name orders all its sections by name alone
    // and places them in that order.
    std::stable_sort(sd.items.begin(), sd.items.end(), [](const sort_item &a, const sort_item &b) {
      return compare_names(a.section, b.section) < 0;
    });
    for (const sort_item &i : sd.items) zelk_add_input_section(&w->children, i.section, i.flags, os);
  } else {
    place_all_sorted(w, sd.items, os);
  }
  if (!zelk_default_common_section)
    for (zelk_section_pattern *p = w->section_list; p; p = p->next)
      if (p->name && std::strcmp(p->name, "COMMON") == 0) {
        zelk_default_common_section = os;
        break;
      }
}

void make_named_sections(zelk_expr_node *tree) {
  // Walks the tree without recursion: every tree is bounded in depth, but keep the stack
  // use flat anyway.
  zelk_expr_node *todo[ZELK_EXPR_MAX_DEPTH * 3 + 8];
  size_t n = 0;
  if (tree) todo[n++] = tree;
  while (n) {
    zelk_expr_node *t = todo[--n];
    if (n + 3 > sizeof todo / sizeof todo[0]) break;
    switch (t->node_class) {
      case NODE_BINARY:
        if (t->u.binary.lhs) todo[n++] = t->u.binary.lhs;
        if (t->u.binary.rhs) todo[n++] = t->u.binary.rhs;
        break;
      case NODE_TERNARY:
        if (t->u.ternary.cond) todo[n++] = t->u.ternary.cond;
        if (t->u.ternary.lhs) todo[n++] = t->u.ternary.lhs;
        if (t->u.ternary.rhs) todo[n++] = t->u.ternary.rhs;
        break;
      case NODE_UNARY:
        if (t->u.unary.child) todo[n++] = t->u.unary.child;
        break;
      case NODE_ASSIGN: case NODE_PROVIDE: case NODE_PROVIDED:
        if (t->u.assign.src) todo[n++] = t->u.assign.src;
        break;
      case NODE_ASSERT:
        if (t->u.assert_s.child) todo[n++] = t->u.assert_s.child;
        break;
      case NODE_NAME:
        if (t->code == zelk_tok::ADDR || t->code == zelk_tok::LOADADDR || t->code == zelk_tok::SIZEOF) {
          zelk_out_section *os = zelk_out_section_lookup(t->u.name.name, 0, false);
          if (os && !os->made_section) zelk_make_output_section(os, 0);
        }
        break;
      default: break;
    }
  }
}

void sort_section_visit(zelk_statement *s) {
  if (s->kind != stmt_wild) return;
  for (zelk_section_pattern *p = reinterpret_cast<zelk_wild *>(s)->section_list; p; p = p->next) {
    if (!p->name || std::strcmp(p->name, ".init") == 0 || std::strcmp(p->name, ".fini") == 0) continue;
    if (p->sorted == sort_none)
      p->sorted = static_cast<uint32_t>(zelk_conf.sort_section);
    else if (p->sorted == sort_by_name && zelk_conf.sort_section == sort_by_alignment)
      p->sorted = sort_by_name_alignment;
    else if (p->sorted == sort_by_alignment && zelk_conf.sort_section == sort_by_name)
      p->sorted = sort_by_alignment_name;
  }
}

void keep_visit(zelk_wild *, zelk_section_pattern *, vexa_section *s, zelk_flag_condition *, zelk_input_file *,
                void *) {
  s->flags |= GC_KEEP;
}

void mark_keep_visit(zelk_statement *s) {
  if (s->kind != stmt_wild) return;
  auto *w = reinterpret_cast<zelk_wild *>(s);
  if (w->keep_sections) zelk_walk_wild(w, keep_visit, nullptr);
}

}  // namespace

void (*zelk_make_output_section)(zelk_out_section *os, uint32_t flags) = default_make_output_section;

// Output sections named by ADDR, LOADADDR or SIZEOF exist before sizes are computed.
void zelk_make_named_sections(zelk_expr_node *tree) { make_named_sections(tree); }

void zelk_wild_reset() {
  drop_index();
  wild_scope_depth = 0;
  unique_list = nullptr;
  zelk_default_common_section = nullptr;
  zelk_tls_output_sections = false;
  delete input_by_name;
  input_by_name = nullptr;
  input_index_end = nullptr;
}

void zelk_add_wild(zelk_file_spec *filespec, zelk_section_pattern *sections, int keep) {
  // The grammar builds the pattern chain backwards.
  zelk_section_pattern *rev = nullptr;
  while (sections) {
    zelk_section_pattern *next = sections->next;
    sections->next = rev;
    rev = sections;
    sections = next;
  }
  auto *w = reinterpret_cast<zelk_wild *>(zelk_stmt_new(stmt_wild, sizeof(zelk_wild)));
  if (filespec) {
    w->filename = filespec->name && std::strcmp(filespec->name, "*") == 0 ? nullptr : filespec->name;
    w->filenames_sorted = filespec->sorted == sort_by_name;
    w->exclude_name_list = filespec->exclude_files;
    w->section_flag_list = filespec->flags;
    if (filespec->name && !wildcardp(filespec->name)) zelk_state.input_file_named = 1;
  }
  w->section_list = rev;
  w->keep_sections = static_cast<uint32_t>(keep);
  zelk_list_init(&w->children);
  analyze_walk(w);
}

void zelk_wild_scope_begin() { ++wild_scope_depth; }

void zelk_wild_scope_end() {
  if (wild_scope_depth > 0 && --wild_scope_depth == 0) drop_index();
}

void zelk_walk_wild(zelk_wild *w, zelk_wild_visit visit, void *data) {
  const char *pattern = w->filename;
  int sep = pattern ? separator_index(pattern) : -1;
  if (w->section_list) {
    if (!pattern) {
      if (wild_index *ix = current_index()) return indexed_walk(ix, w, file_rule::all, -1, nullptr, visit, data);
    } else if (sep >= 0) {
      if (wild_index *ix = current_index()) return indexed_walk(ix, w, file_rule::member, sep, nullptr, visit, data);
    } else if (wildcardp(pattern)) {
      if (wild_index *ix = current_index()) return indexed_walk(ix, w, file_rule::wildcard, -1, nullptr, visit, data);
    } else {
      // The lookup may load the file, so it comes before the index is consulted.
      zelk_input_file *f = zelk_lookup_input(pattern);
      if (!f) return;
      wild_index *ix = current_index();
      if (ix && f->handle && ix->unit_of.count(f)) return indexed_walk(ix, w, file_rule::one, -1, f, visit, data);
      return walk_file(w, f, visit, data);
    }
  }
  if (!pattern) {
    for (zelk_statement *s = zelk_file_chain.head; s;
         s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_loaded))
      walk_file(w, reinterpret_cast<zelk_input_file *>(s), visit, data);
    return;
  }
  if (sep >= 0) {
    for (zelk_statement *s = zelk_file_chain.head; s;
         s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_loaded)) {
      auto *f = reinterpret_cast<zelk_input_file *>(s);
      if (archive_member_matches(pattern, sep, f)) walk_file(w, f, visit, data);
    }
  } else if (!wildcardp(pattern)) {
    if (zelk_input_file *f = zelk_lookup_input(pattern)) walk_file(w, f, visit, data);
  } else {
    for (zelk_statement *s = zelk_file_chain.head; s;
         s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_loaded)) {
      auto *f = reinterpret_cast<zelk_input_file *>(s);
      if (f->file_name && ostrum_wildcard_match(pattern, f->file_name, 0) == 0) walk_file(w, f, visit, data);
    }
  }
}

int zelk_init_priority(const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot || dot[1] < '0' || dot[1] > '9') return -1;
  uint64_t v = 0;
  const char *p = dot + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 0x7fffffff) return -1;
  }
  if (*p) return -1;
  int64_t prio = static_cast<int64_t>(v);
  if (dot - name == 6 && (std::strncmp(name, ".ctors", 6) == 0 || std::strncmp(name, ".dtors", 6) == 0))
    prio = 65535 - prio;
  return prio < 0 ? -1 : static_cast<int>(prio);
}

int zelk_compare_section(uint32_t sort, vexa_section *a, vexa_section *b) {
  int r;
  switch (sort) {
    case sort_by_name: return compare_names(a, b);
    case sort_by_alignment: return compare_alignment(a, b);
    case sort_by_name_alignment:
      r = compare_names(a, b);
      return r ? r : compare_alignment(a, b);
    case sort_by_alignment_name:
      r = compare_alignment(a, b);
      return r ? r : compare_names(a, b);
    case sort_by_init_priority: {
      int pa = zelk_init_priority(a->name), pb = zelk_init_priority(b->name);
      if (pa == -1 || pb == -1 || pa == pb) return compare_names(a, b);
      return pa < pb ? -1 : 1;
    }
    default: internal_abort("zelk/zelklang", __LINE__, "compare_section");
  }
}

bool zelk_section_discarded(vexa_section *section) {
  if (section->flags & EXCLUDE) return true;
  if ((section->flags & GROUP) && zelk_link_info.resolve_groups) return true;
  // -S, and -s (which a relocatable link narrows to -S), drop the debugging sections too.
  if ((section->flags & DEBUGGING) && (zelk_link_info.strip_mode == 1 || zelk_link_info.strip_mode == 3))
    return true;
  return false;
}

bool zelk_section_unique(vexa_section *section, zelk_out_section *os) {
  if (!zelk_link_info.resolve_groups && section->owner && section->owner->target &&
      section->owner->target->is_group_member && section->owner->target->is_group_member(section->owner, section))
    return !(os && std::strcmp(os->name, "/DISCARD/") == 0);
  for (unique_pattern *u = unique_list; u; u = u->next)
    if (name_match(u->name, section->name)) return true;
  return false;
}

void zelk_add_unique(const char *pattern) {
  for (unique_pattern *u = unique_list; u; u = u->next)
    if (std::strcmp(u->name, pattern) == 0) return;
  auto *u = static_cast<unique_pattern *>(zelk_stmt_alloc(sizeof(unique_pattern)));
  u->name = zelk_pool_strdup(pattern);
  u->next = unique_list;
  unique_list = u;
}

void zelk_add_input_section(zelk_stmt_list *children, vexa_section *section, zelk_flag_condition *flags,
                            zelk_out_section *os) {
  bool discard = std::strcmp(os->name, "/DISCARD/") == 0;
  if (zelk_section_discarded(section) || discard) {
    if (!section->out_section) {
      section->out_section = vexa_abs_section;
    } else if (zelk_conf.non_contiguous_regions_warnings && discard) {
      diag_print("%P:%pS: warning: --enable-non-contiguous-regions makes section `%pA' from '%pB' match /DISCARD/ "
                 "clause.\n",
                 static_cast<void *>(nullptr), section, section->owner);
    }
    return;
  }
  if (flags && section->owner && section->owner->target && section->owner->target->match_section_flags &&
      !section->owner->target->match_section_flags(&zelk_link_info,
                                                   reinterpret_cast<vexa_section_flag_info *>(flags), section))
    return;
  if (section->out_section) {
    if (!zelk_conf.non_contiguous_regions) return;
    if (vexa_is_abs_section(section->out_section) || section->out_section == os->made_section) return;
    if (zelk_conf.non_contiguous_regions_warnings && os->made_section)
      diag_print("%P:%pS: warning: --enable-non-contiguous-regions may change behaviour for section `%pA' from "
                 "'%pB' (assigned to %pA, but additional match: %pA)\n",
                 static_cast<void *>(nullptr), section, section->owner, section->out_section, os->made_section);
  }
  uint32_t f = section->flags;
  if ((f & LINK_ONCE) && (f & GROUP)) {
    f &= ~(RELOC | NEVER_LOAD | LINK_ONCE_MASK);
    if (zelk_link_info.resolve_groups) f &= ~LINK_ONCE;
  } else if (zelk_opts.relocatable) {
    f &= ~NEVER_LOAD;
  } else {
    f &= ~(RELOC | NEVER_LOAD | LINK_ONCE | LINK_ONCE_MASK);
  }
  if (os->sectype == sectype_noload) {
    // The output is always ELF here.
    f &= ~(LOAD | CONTENTS);
    f |= NEVER_LOAD;
  } else if (os->sectype == sectype_noalloc) {
    f &= ~ALLOC;
  }
  if (!os->made_section) zelk_make_output_section(os, f);
  vexa_section *out = os->made_section;
  out->flags &= f | ~READONLY;
  if (out->has_link_input) {
    f &= ~READONLY;
    if (((f ^ out->flags) & (MERGEABLE | STRING_PIECES)) != 0 ||
        ((f & MERGEABLE) && section->entry_size != out->entry_size)) {
      out->flags &= ~(MERGEABLE | STRING_PIECES);
      f &= ~(MERGEABLE | STRING_PIECES);
    }
  }
  out->flags |= f;
  if (f & THREAD_LOCAL) zelk_tls_output_sections = true;
  if (!out->has_link_input) {
    out->has_link_input = 1;
    if (zelk_output_handle && zelk_output_handle->target && zelk_output_handle->target->init_section_private &&
        section->owner)
      zelk_output_handle->target->init_section_private(section->owner, section, zelk_output_handle, out,
                                                        &zelk_link_info);
    if (section->flags & MERGEABLE) out->entry_size = section->entry_size;
  }
  if (section->align_log2 > out->align_log2) out->align_log2 = section->align_log2;
  section->out_section = out;
  // Inputs are chained on the output section through order_first/order_last until the
  // link orders replace them.
  auto *s = reinterpret_cast<zelk_stmt_input_section *>(zelk_stmt_alloc(sizeof(zelk_stmt_input_section)));
  s->header.next = nullptr;
  s->header.kind = stmt_input_section;
  s->section = section;
  zelk_list_append(children, &s->header, &s->header.next);
}

void zelk_attach_inputs(zelk_statement *first, zelk_out_section *os) {
  // Placing makes output sections only; the inputs' sections stay as they are.
  wild_scope scope;
  for (zelk_statement *s = first; s; s = s->next) {
    switch (s->kind) {
      case stmt_wild: attach_wild(reinterpret_cast<zelk_wild *>(s), os); break;
      case stmt_constructors: zelk_attach_inputs(zelk_constructor_list.head, os); break;
      case stmt_group: zelk_attach_inputs(reinterpret_cast<zelk_stmt_group *>(s)->children.head, os); break;
      case stmt_output_section: {
        auto *o = reinterpret_cast<zelk_out_section *>(s);
        if (o->constraint == 0) {
          zelk_attach_inputs(o->children.head, o);
        } else if (o->constraint == zelk_tok::ONLY_IF_RO || o->constraint == zelk_tok::ONLY_IF_RW) {
          o->all_input_readonly = 1;
          struct ro_data {
            zelk_out_section *os;
          } rd{o};
          for (zelk_statement *c = o->children.head; c && o->all_input_readonly; c = c->next) {
            if (c->kind != stmt_wild) continue;
            zelk_walk_wild(
                reinterpret_cast<zelk_wild *>(c),
                [](zelk_wild *, zelk_section_pattern *, vexa_section *sec, zelk_flag_condition *, zelk_input_file *,
                   void *d) {
                  auto *r = static_cast<ro_data *>(d);
                  if (!sec->out_section && !zelk_section_unique(sec, r->os) && !(sec->flags & READONLY))
                    r->os->all_input_readonly = 0;
                },
                &rd);
          }
          if ((o->all_input_readonly && o->constraint == zelk_tok::ONLY_IF_RW) ||
              (!o->all_input_readonly && o->constraint == zelk_tok::ONLY_IF_RO))
            o->constraint = -1;
          else
            zelk_attach_inputs(o->children.head, o);
        }
        break;
      }
      case stmt_address: {
        auto *a = reinterpret_cast<zelk_stmt_address *>(s);
        if (!a->segment || !a->segment->used) {
          zelk_out_section *o = zelk_out_section_lookup(a->section_name, 0, true);
          o->addr_tree = a->address;
          if (!o->made_section) zelk_make_output_section(o, 0);
        }
        break;
      }
      case stmt_assignment:
        if (os && !os->made_section) zelk_make_output_section(os, 0);
        make_named_sections(reinterpret_cast<zelk_stmt_assignment *>(s)->exp);
        break;
      case stmt_data: {
        make_named_sections(reinterpret_cast<zelk_stmt_data *>(s)->exp);
        if (!os) break;
        uint32_t flags = ALLOC | LOAD | CONTENTS;
        if (os->sectype == sectype_noload)
          flags = ALLOC | NEVER_LOAD;
        else if (os->sectype == sectype_noalloc)
          flags = CONTENTS;
        if (!os->made_section)
          zelk_make_output_section(os, flags);
        else
          os->made_section->flags |= flags;
        break;
      }
      case stmt_input_section:
      case stmt_insert:
      case stmt_output_file:
      case stmt_target: break;
      default:
        if (os && !os->made_section) zelk_make_output_section(os, 0);
        break;
    }
  }
}

void zelk_apply_sort_section(zelk_statement *first) {
  if (zelk_conf.sort_section == 0) return;
  if (zelk_conf.sort_section != 1 && zelk_conf.sort_section != 2)
    internal_abort("zelk/zelklang", __LINE__, "zelk_apply_sort_section");
  zelk_walk_statements(sort_section_visit, first);
}

void zelk_mark_keep(zelk_statement *first) {
  // The placing of the inputs that follows walks the same sections by the same names.
  wild_scope scope(true);
  zelk_walk_statements(mark_keep_visit, first);
}

namespace {
zelk_input_file *new_search_file_after_last(const char *name);
}

zelk_input_file *zelk_lookup_input(const char *name) {
  if (!input_by_name) input_by_name = new std::unordered_map<std::string, zelk_input_file *>();
  // Bring the index up to date with statements made since the last lookup.
  zelk_statement *s = input_index_end
                          ? reinterpret_cast<zelk_statement *>(
                                reinterpret_cast<zelk_input_file *>(input_index_end)->next_real_file)
                          : zelk_input_file_chain.head;
  for (; s; s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_real_file)) {
    auto *f = reinterpret_cast<zelk_input_file *>(s);
    if (f->local_name) input_by_name->emplace(f->local_name, f);
    input_index_end = s;
  }
  zelk_input_file *f = nullptr;
  auto it = input_by_name->find(name);
  if (it != input_by_name->end()) {
    f = it->second;
  } else {
    f = new_search_file_after_last(name);
  }
  if (!(f->flags & INPUT_REAL) || (f->flags & INPUT_LOADED)) return f;
  open_input_file(f);
  if (f->flags & INPUT_MISSING) return f;
  return load_symbols(f, nullptr) ? f : nullptr;
}

namespace {
zelk_input_file *new_search_file_after_last(const char *name) {
  // Not named yet: a search-file statement right after the newest input statement.
  zelk_statement *last = input_index_end;
  zelk_stmt_list *saved = zelk_stat_ptr;
  zelk_stmt_list side;
  zelk_list_init(&side);
  zelk_stat_ptr = &side;
  zelk_input_file *f = zelk_new_input_file(zelk_pool_strdup(name), input_search_file, nullptr, nullptr);
  zelk_stat_ptr = saved;
  if (last) {
    f->header.next = last->next;
    last->next = &f->header;
    if (!f->header.next) {
      // The insertion point was the end of some list; move that list's tail when it is
      // the current one.
      if (zelk_stat_ptr->tail == &last->next) zelk_stat_ptr->tail = &f->header.next;
    }
  } else {
    zelk_list_append(zelk_stat_ptr, &f->header, &f->header.next);
  }
  input_by_name->emplace(f->local_name, f);
  input_index_end = &f->header;
  return f;
}
}  // namespace
