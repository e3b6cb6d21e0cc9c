// C declaration text of a type, and C type names back to types.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctf-impl.h"
#include "ostrum/chars.h"

namespace {

// Turns a type id into C declaration text, and a C type name back into an id. For text, the chain
// of references is walked down to its innermost type, nodes are filed by precedence level on the
// way back, and a second pass prints the levels with parentheses where they are needed. For names,
// a string is read piece by piece against the dict's name tables, its pointer table supplies the
// step for a star, and parent dicts are tried next. ctf_decl_begin must run before nodes or text
// are added.
enum { PREC_BASE = 0, PREC_POINTER = 1, PREC_ARRAY = 2, PREC_FUNCTION = 3, PREC_MAX = 4 };

struct decl_node {
  ctf_id_t type;
  uint32_t kind;
  // Number of elements for an array; other kinds keep 1.
  uint32_t count;
};

}  // namespace

// The declaration stack: nodes by precedence level, in the order they print.
struct ctf_decl {
  std::vector<decl_node> nodes[PREC_MAX];
  // Rank at which a level received its first node, counted outwards from the innermost type, or -1
  // while the level is empty.
  int order[PREC_MAX];
  // Level that a const, volatile or restrict joins: PREC_BASE until a pointer has been filed,
  // PREC_POINTER from then on.
  int qualifier_level;
  int next_order;
  char *text;
  int error;
  bool out_of_memory;
};

// Overwrites text without freeing it, so a stack that is used again loses the earlier text unless
// the caller has kept the pointer.
void ctf_decl_begin(ctf_decl *cd) {
  for (auto &n : cd->nodes) n.clear();
  for (int &o : cd->order) o = -1;
  cd->qualifier_level = PREC_BASE;
  cd->next_order = 0;
  cd->text = nullptr;
  cd->error = 0;
  cd->out_of_memory = false;
}

// Leaves text alone, because ctf_type_text hands it on to its own caller.
void ctf_decl_end(ctf_decl *cd) {
  for (auto &n : cd->nodes) n.clear();
}

char *ctf_decl_text(ctf_decl *cd) { return cd->text; }

namespace {

// Recurses into the referenced type before filing the current one, so ranks grow from the inside
// out. The first error sticks and makes later calls return at once.
void decl_add(ctf_decl *cd, ctf_file *fp, ctf_id_t type, int depth) {
  if (cd->error) return;
  // Ends the recursion when a chain of types loops back on itself.
  if (depth > CTF_MAX_DEPTH) {
    cd->error = CTF_ERR_CORRUPT;
    return;
  }
  // The lookup may move ofp to the parent that holds the record. Name offsets are read through
  // ofp, while ids are still resolved from fp.
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, type);
  if (!tp) {
    cd->error = fp->error;
    return;
  }
  uint32_t kind = ctf_info_kind(tp->tr_info);
  int prec = PREC_BASE;
  bool qualifier = false;
  uint32_t count = 1;
  switch (kind) {
    case CTF_KIND_ARRAY: {
      ctf_array_desc ar;
      if (ctf_array_info_of(fp, type, &ar) < 0) {
        cd->error = fp->error;
        return;
      }
      decl_add(cd, fp, ar.ad_contents, depth + 1);
      prec = PREC_ARRAY;
      count = ar.ad_count;
      break;
    }
    case CTF_KIND_TYPEDEF: {
      const char *name = ctf_str_raw(ofp, tp->tr_name);
      // A typedef with an empty name has nothing to print, so the type behind it takes its place.
      // A named typedef ends the walk and prints as its name.
      if (name && name[0] == '\0') {
        decl_add(cd, fp, tp->tr_size, depth + 1);
        return;
      }
      break;
    }
    case CTF_KIND_FUNCTION:
      decl_add(cd, fp, tp->tr_size, depth + 1);
      prec = PREC_FUNCTION;
      break;
    case CTF_KIND_POINTER:
      decl_add(cd, fp, tp->tr_size, depth + 1);
      prec = PREC_POINTER;
      break;
    case CTF_KIND_SLICE: {
      ctf_id_t ref = ctf_reference_of(fp, type);
      if (ref == CTF_ERR) {
        cd->error = fp->error;
        return;
      }
      decl_add(cd, fp, ref, depth + 1);
      break;
    }
    case CTF_KIND_VOLATILE: case CTF_KIND_CONST: case CTF_KIND_RESTRICT:
      decl_add(cd, fp, tp->tr_size, depth + 1);
      // The qualifier follows the type it qualifies: for const int it lands in the base level,
      // while for a const pointer to int it lands in the pointer level and prints as int *const.
      prec = cd->qualifier_level;
      qualifier = true;
      break;
    default:
      break;
  }
  if (cd->error) return;
  // The rank advances once per level, not per node: for a pointer to an array of int, base gets 0,
  // array 1 and pointer 2.
  if (cd->nodes[prec].empty()) cd->order[prec] = cd->next_order++;
  if (prec > cd->qualifier_level && prec < PREC_ARRAY) cd->qualifier_level = prec;
  decl_node node{type, kind, count};
  auto &list = cd->nodes[prec];
  // The inner dimension is filed first, so outer ones go in front: for 2 arrays of 3 ints, [3] is
  // filed and [2] is then placed before it. Base qualifiers also go in front, which puts const
  // before int.
  if (kind == CTF_KIND_ARRAY || (qualifier && prec == PREC_BASE))
    list.insert(list.begin(), node);
  else
    list.push_back(node);
}

}  // namespace

void ctf_decl_add(ctf_decl *cd, ctf_file *fp, ctf_id_t type) { decl_add(cd, fp, type, 0); }

void ctf_decl_append(ctf_decl *cd, const char *format, ...) {
  if (cd->out_of_memory) return;
  va_list ap;
  va_start(ap, format);
  char *piece = nullptr;
  int n = vasprintf(&piece, format, ap);
  va_end(ap);
  // The flag stays set, so later pieces are ignored and the caller gets null rather than text with
  // a gap.
  if (n < 0) {
    cd->out_of_memory = true;
    std::free(cd->text);
    cd->text = nullptr;
    return;
  }
  // An empty first piece (a base type with an empty name) still starts the
  // text, so that such a type prints as empty text rather than failing.
  if (piece[0] != '\0' || !cd->text) {
    // The first piece needs a heap string to grow from, which a single zeroed byte provides.
    char *grown = ctf_text_append(cd->text ? cd->text : static_cast<char *>(std::calloc(1, 1)), piece);
    if (grown) cd->text = grown;
  }
  std::free(piece);
  if (!cd->text) cd->out_of_memory = true;
}

// Returns heap text that the caller frees, or null. Errors are set on fp even when the type
// belongs to its parent.
char *ctf_type_text(ctf_file *fp, ctf_id_t type) {
  if (!fp) return nullptr;
  ctf_decl cd;
  ctf_decl_begin(&cd);
  ctf_decl_add(&cd, fp, type);
  if (cd.error) {
    ctf_set_error(fp, cd.error);
    ctf_decl_end(&cd);
    return nullptr;
  }
  // A level whose rank exceeds its number was filed after one that binds tighter, so it needs
  // parentheses. In a pointer to an array the pointer has rank 2, which gives int (*)[3]; in an
  // array of pointers it has rank 1, which gives int *[3].
  bool ptr = cd.order[PREC_POINTER] > PREC_POINTER;
  bool arr = cd.order[PREC_ARRAY] > PREC_ARRAY;
  // With both flags set, one pair spans the two levels: an array of 3 pointers to functions
  // returning int has pointer rank 2 and array rank 3, and prints as int (*[3])().
  int rp = arr ? PREC_ARRAY : ptr ? PREC_POINTER : -1;
  int lp = ptr ? PREC_POINTER : arr ? PREC_ARRAY : -1;
  // Starting as if a pointer came before suppresses a leading blank.
  uint32_t prev = CTF_KIND_POINTER;
  for (int prec = PREC_BASE; prec < PREC_MAX; ++prec) {
    for (const auto &node : cd.nodes[prec]) {
      ctf_file *ofp = fp;
      const ctf_type_record *tp = ctf_type_record_of(&ofp, node.type);
      const char *name = tp ? ctf_str_text(ofp, tp->tr_name) : "(?)";
      if (prev != CTF_KIND_POINTER && prev != CTF_KIND_ARRAY) ctf_decl_append(&cd, " ");
      if (lp == prec) {
        ctf_decl_append(&cd, "(");
        // Cleared so that further nodes of this level do not open another parenthesis.
        lp = -1;
      }
      switch (node.kind) {
        case CTF_KIND_INTEGER: case CTF_KIND_FLOAT: case CTF_KIND_TYPEDEF: ctf_decl_append(&cd, "%s", name); break;
        case CTF_KIND_POINTER: ctf_decl_append(&cd, "*"); break;
        case CTF_KIND_ARRAY: ctf_decl_append(&cd, "[%u]", node.count); break;
        case CTF_KIND_FUNCTION: ctf_decl_append(&cd, "()"); break;
        case CTF_KIND_STRUCT: case CTF_KIND_FORWARD: ctf_decl_append(&cd, "struct %s", name); break;
        case CTF_KIND_UNION: ctf_decl_append(&cd, "union %s", name); break;
        case CTF_KIND_ENUM: ctf_decl_append(&cd, "enum %s", name); break;
        case CTF_KIND_VOLATILE: ctf_decl_append(&cd, "volatile"); break;
        case CTF_KIND_CONST: ctf_decl_append(&cd, "const"); break;
        case CTF_KIND_RESTRICT: ctf_decl_append(&cd, "restrict"); break;
        default: break;
      }
      prev = node.kind;
    }
    if (rp == prec) ctf_decl_append(&cd, ")");
  }
  if (cd.out_of_memory) ctf_set_error(fp, ENOMEM);
  char *text = cd.text;
  ctf_decl_end(&cd);
  return text;
}

// Copies what fits and returns the full length even when the text was cut. For int * (5
// characters) and size 4, the buffer holds int, the result is 5 and CTF_ERR_NAME_TOO_LONG is set.
// Size 0 writes nothing.
int64_t ctf_type_text_into(ctf_file *fp, ctf_id_t type, char *buffer, size_t size) {
  char *text = ctf_type_text(fp, type);
  if (!text) return -1;
  size_t len = std::strlen(text);
  if (size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  if (len >= size) ctf_set_error(fp, CTF_ERR_NAME_TOO_LONG);
  std::free(text);
  return static_cast<int64_t>(len);
}

// Null also stands for a text that was cut; unless size is 0, the buffer then still holds the
// shortened copy.
char *ctf_type_text_buf(ctf_file *fp, ctf_id_t type, char *buffer, size_t size) {
  int64_t n = ctf_type_text_into(fp, type, buffer, size);
  return n >= 0 && static_cast<uint64_t>(n) < size ? buffer : nullptr;
}

// Gives the name as the record stores it, without a struct keyword, stars or qualifiers. The
// caller frees the copy.
char *ctf_type_raw_name(ctf_file *fp, ctf_id_t type) {
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, type);
  if (!tp) return nullptr;
  const char *name = ctf_str_raw(ofp, tp->tr_name);
  return name ? strdup(name) : nullptr;
}

// Tags are kept apart from other names because C allows struct foo and a typedef foo side by side.
ctf_name_table *ctf_name_table_of_kind(ctf_file *fp, uint32_t kind) {
  switch (kind) {
    case CTF_KIND_STRUCT: return &fp->names[CTF_NAMES_STRUCT];
    case CTF_KIND_UNION: return &fp->names[CTF_NAMES_UNION];
    case CTF_KIND_ENUM: return &fp->names[CTF_NAMES_ENUM];
    default: return &fp->names[CTF_NAMES_OTHER];
  }
}

// A writable dict stores ids in its dynamic table as pointer values, so the result is cast back
// and must not be followed. An absent name comes out as 0.
ctf_id_t ctf_find_in_name_table(ctf_file *fp, ctf_name_table *table, const char *name) {
  if (fp->flags & LCTF_RDWR)
    return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(ctf_dyn_table_lookup(table->dynamic, name)));
  return ctf_fixed_table_lookup(table->fixed, fp, name);
}

// Takes the name exactly as given, with no handling of prefixes, stars or blanks, and does not go
// on to the parent.
ctf_id_t ctf_find_raw_name(ctf_file *fp, uint32_t kind, const char *name) {
  return ctf_find_in_name_table(fp, ctf_name_table_of_kind(fp, kind), name);
}

namespace {

// The index is the last character plus the length minus 105: const gives 116 + 5 - 105 = 16. A new
// word must fall into a free slot under this formula.
const char *const qualifier_words[21] = {"static", nullptr, nullptr, nullptr, "volatile", nullptr, nullptr,
                                         nullptr,  nullptr, nullptr, "auto",  "extern",   nullptr, nullptr,
                                         nullptr,  nullptr, "const", "register", nullptr, "restrict", "_Restrict"};

bool is_qualifier(const char *word, size_t length) {
  if (length == 0) return false;
  int h = static_cast<unsigned char>(word[length - 1]) + static_cast<int>(length) - 105;
  // Other words can share a slot (short also gives 16), so the whole spelling is compared.
  if (h < 0 || h > 20 || !qualifier_words[h]) return false;
  return std::strlen(qualifier_words[h]) == length && std::strncmp(word, qualifier_words[h], length) == 0;
}

bool is_delimiter(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '*';
}

// Reads the name from left to right within one dict, with type holding the result so far. Returns
// 0 on failure, which ctf_find_by_name takes as the cue to try the parent.
ctf_id_t lookup_once(ctf_file *fp, const char *name) {
  ctf_id_t type = 0;
  const char *p = name;
  for (;;) {
    while (*p && ostrum_char_is(*p, OSTRUM_CHAR_SPACE)) ++p;
    if (!*p) break;
    if (*p == '*') {
      if (type == 0) return 0;
      ctf_file *ofp = fp;
      if (!ctf_type_record_of(&ofp, type)) return 0;
      uint32_t index = type & ofp->boundary;
      // The pointer table maps a type's index to the index of a pointer to it, with 0 for none.
      uint32_t entry = index < ofp->pointer_capacity && ofp->pointer_table ? ofp->pointer_table[index] : 0;
      // Without a pointer to this exact type, a pointer to its base type is accepted instead. The
      // base may sit in another dict, so ofp is worked out afresh.
      if (!entry) {
        ctf_id_t base = ctf_resolve_to_base(fp, type);
        if (base == CTF_ERR) return 0;
        ofp = fp;
        if (!ctf_type_record_of(&ofp, base)) return 0;
        index = base & ofp->boundary;
        entry = index < ofp->pointer_capacity && ofp->pointer_table ? ofp->pointer_table[index] : 0;
        if (!entry) return 0;
      }
      type = ctf_index_to_type(ofp, entry);
      ++p;
      continue;
    }
    const char *q = p + 1;
    while (*q && !is_delimiter(*q)) ++q;
    size_t toklen = static_cast<size_t>(q - p);
    // Skipped qualifiers leave no trace in the result: const int finds int.
    if (is_qualifier(p, toklen)) {
      p = q;
      continue;
    }
    const ctf_name_lookup *entry = nullptr;
    // The first match wins, and an entry with an empty prefix matches whatever comes, so it has to
    // stand after the specific ones.
    for (const ctf_name_lookup *l = fp->lookups; l->nl_prefix; ++l)
      if (l->nl_length == 0 || (toklen >= l->nl_length && std::strncmp(p, l->nl_prefix, l->nl_length) == 0)) {
        entry = l;
        break;
      }
    if (!entry) return 0;
    p += entry->nl_length;
    while (*p && ostrum_char_is(*p, OSTRUM_CHAR_SPACE)) ++p;
    // The name runs to the next star or the end, which keeps names of several words such as
    // unsigned int whole.
    const char *end = std::strchr(p, '*');
    if (!end) end = p + std::strlen(p);
    const char *trim = end;
    while (trim > p && ostrum_char_is(trim[-1], OSTRUM_CHAR_SPACE)) --trim;
    if (trim == p) return 0;
    // Runs of blanks inside a name count as one, so spacing never decides a lookup.
    std::string word;
    for (const char *c = p; c < trim; ++c) {
      if (ostrum_char_is(*c, OSTRUM_CHAR_SPACE)) {
        if (!word.empty() && word.back() != ' ') word.push_back(' ');
      } else {
        word.push_back(*c);
      }
    }
    // The buffer belongs to the dict and is kept between lookups. A failed realloc leaves the old
    // one in place.
    if (fp->lookup_scratch_size < word.size() + 1) {
      auto *grown = static_cast<char *>(std::realloc(fp->lookup_scratch, word.size() + 1));
      if (!grown) return 0;
      fp->lookup_scratch = grown;
      fp->lookup_scratch_size = word.size() + 1;
    }
    std::memcpy(fp->lookup_scratch, word.c_str(), word.size() + 1);
    ctf_id_t found = ctf_find_in_name_table(fp, &fp->names[entry->nl_table], fp->lookup_scratch);
    if (!found) return 0;
    type = found;
    p = end;
  }
  return type;
}

}  // namespace

// Searches fp, then its parents. A dict that fails gets CTF_ERR_NO_TYPE_NAME, so fp can carry that
// error even when a parent supplies the type; check the result before the error.
ctf_id_t ctf_find_by_name(ctf_file *fp, const char *name) {
  if (!name) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  if (name[0] == '\0') {
    ctf_set_error(fp, CTF_ERR_SYNTAX);
    return CTF_ERR;
  }
  for (ctf_file *f = fp; f; f = f->parent) {
    // A name of blanks alone has no type at all.
    const char *c = name;
    while (*c && ostrum_char_is(*c, OSTRUM_CHAR_SPACE)) ++c;
    if (!*c) {
      ctf_set_error(fp, CTF_ERR_SYNTAX);
      return CTF_ERR;
    }
    ctf_id_t t = lookup_once(f, name);
    if (t) return t;
    ctf_set_error(f, CTF_ERR_NO_TYPE_NAME);
  }
  return CTF_ERR;
}
