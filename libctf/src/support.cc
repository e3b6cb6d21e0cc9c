// Error texts, debug output, hash tables, lists and small utilities.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "ctf-impl.h"

namespace {

// Turns error codes into texts, gates debug output, measures type records by format version, and
// provides hash tables, linked lists, string building, file I/O, ELF symbol access and a stable
// sort. Both kinds of hash table wrap an ostrum table. An item of the dynamic kind points back to
// its owner, through which shared callbacks reach that table's own hash and comparison; the fixed
// kind maps names to type ids. The debug switches and the current version are process-wide and
// changed without locking.
const char *const error_texts[] = {
    "File is not in CTF or ELF format",
    "VEXA error",
    "File uses more recent CTF version than libctf",
    "Ambiguous VEXA target",
    "Symbol table uses invalid entry size",
    "Symbol table data buffer is not valid",
    "String table data buffer is not valid",
    "File data structure corruption detected",
    "File does not contain CTF data",
    "Buffer does not contain CTF data",
    "Symbol table information is not available",
    "Type information is in parent and unavailable",
    "Cannot import types with different data model",
    "File added to link too late",
    "Failed to allocate (de)compression buffer",
    "Failed to decompress CTF data",
    "External string table is not available",
    "String name offset is corrupt",
    "Invalid type identifier",
    "Type is not a struct or union",
    "Type is not an enum",
    "Type is not a struct, union, or enum",
    "Type is not an integer, float, or enum",
    "Type is not an array",
    "Type does not reference another type",
    "Input buffer is too small for type name",
    "No type information available for that name",
    "Syntax error in type name",
    "Symbol table entry or type is not a function",
    "No function information available for symbol",
    "Symbol table entry is not a data object",
    "No type information available for symbol",
    "No label information available for that name",
    "File does not contain any labels",
    "Feature not supported",
    "Invalid enum element name",
    "Invalid member name",
    "CTF container is read-only",
    "Limit on number of dynamic type members reached",
    "Limit on number of dynamic types reached",
    "Duplicate member or variable name",
    "Conflicting type is already defined",
    "Attempt to roll back past a ctf_update",
    "Failed to compress CTF data",
    "Failed to create CTF archive",
    "Name not found in CTF archive",
    "Overflow of type bitness or offset in slice",
    "Unknown section number in dump",
    "Section changed in middle of dump",
    "Feature not yet implemented",
    "Internal error in link",
    "Type not representable in CTF",
};
// A text's index is its error code minus 1000, so the order must follow the codes. The assert
// catches a missing or extra text, but not two that are swapped.
static_assert(sizeof error_texts / sizeof error_texts[0] == 52);

int debug_on = 0;
// Set once the debug choice is made, by the environment or by ctf_set_debug, so that
// ctf_debug_init does not override it.
bool debug_read = false;
int current_version = CTF_VERSION_3;

// Version 1 records: 16-bit info (kind 11-15, root 10, vlen 0-9) and a 16-bit size.
uint32_t v1_kind(uint32_t info) { return (info >> 11) & 0x1f; }
uint32_t v1_root(uint32_t info) { return (info >> 10) & 1; }
uint32_t v1_vlen(uint32_t info) { return info & 0x3ff; }
// Reads the fixed part of a version 1 record: info at byte 4, size or type at byte 6. Returns
// false when fewer than the needed bytes are available; incr is the length of the fixed part,
// after which the trailing data starts.
bool v1_size_incr(const unsigned char *p, size_t avail, uint64_t *size, size_t *incr, uint32_t *info,
                  uint32_t *type_or_size) {
  if (avail < 8) return false;
  *info = ctf_get16(p + 4);
  uint16_t s = ctf_get16(p + 6);
  *type_or_size = s;
  // 0xffff means that the real size follows in two 32-bit halves, high half first, which lengthens
  // the fixed part from 8 to 16 bytes.
  if (s == 0xffff) {
    if (avail < 16) return false;
    *size = static_cast<uint64_t>(ctf_get32(p + 8)) << 32 | ctf_get32(p + 12);
    *incr = 16;
  } else {
    *size = s;
    *incr = 8;
  }
  return true;
}
// Gives the bytes that follow the fixed part, or -1 for an unknown kind, which callers must check
// before adding the result to a position.
int64_t v1_trailing(uint32_t kind, uint64_t size, uint32_t vlen) {
  switch (kind) {
    case 0: case 3: case 9: case 10: case 11: case 12: case 13: return 0;
    case 1: case 2: return 4;
    case 4: case 14: return 8;
    // Two bytes per entry, padded to an even count to keep 4-byte alignment: vlen 3 takes 2 * (3 +
    // 1) = 8 bytes.
    case 5: return 2 * static_cast<int64_t>(vlen + (vlen & 1));
    // From a size of 8192 up, the entries use the 16-byte form, so the size must be decoded before
    // the trailing length can be known.
    case 6: case 7: return (size < 8192 ? 8 : 16) * static_cast<int64_t>(vlen);
    case 8: return 8 * static_cast<int64_t>(vlen);
    default:
      ctf_debug_print("detected invalid CTF kind -- %x\n", kind);
      return -1;
  }
}
// Same scheme as v1_size_incr with 32-bit info and size fields: 12 bytes, or 20 when the size
// field holds CTF_LSIZE_SENT and the two halves follow. Used for versions 2 to 4.
bool v2_size_incr(const unsigned char *p, size_t avail, uint64_t *size, size_t *incr, uint32_t *info,
                  uint32_t *type_or_size) {
  if (avail < 12) return false;
  *info = ctf_get32(p + 4);
  uint32_t s = ctf_get32(p + 8);
  *type_or_size = s;
  if (s == CTF_LSIZE_SENT) {
    if (avail < 20) return false;
    *size = static_cast<uint64_t>(ctf_get32(p + 12)) << 32 | ctf_get32(p + 16);
    *incr = 20;
  } else {
    *size = s;
    *incr = 12;
  }
  return true;
}
int64_t v2_trailing(uint32_t kind, uint64_t size, uint32_t vlen) {
  switch (kind) {
    case 0: case 3: case 9: case 10: case 11: case 12: case 13: return 0;
    case 1: case 2: return 4;
    case 4: return 12;
    // Four bytes per entry, again padded to an even count: vlen 3 takes 16 bytes, and so does vlen
    // 4.
    case 5: return 4 * static_cast<int64_t>(vlen + (vlen & 1));
    case 6: case 7: return (size < CTF_LSTRUCT_THRESH ? 12 : 16) * static_cast<int64_t>(vlen);
    case 8: return 8 * static_cast<int64_t>(vlen);
    case 14: return 8;
    default:
      ctf_debug_print("detected invalid CTF kind -- %x\n", kind);
      return -1;
  }
}

// The dynamic table's items: key, value and the destructors they were stored with.
struct dyn_item {
  void *key;
  void *value;
  ctf_free_fn key_free;
  ctf_free_fn value_free;
  // Needed because the hash and equality callbacks receive items and no table. Probes built for a
  // lookup must fill it in too.
  ctf_dyn_table *owner;
};

uint32_t item_hash(const void *element) {
  auto *item = static_cast<const dyn_item *>(element);
  return item->owner->hash(item->key);
}
int item_equal(const void *stored, const void *key) {
  auto *a = static_cast<const dyn_item *>(stored);
  auto *b = static_cast<const dyn_item *>(key);
  return a->owner->equal(a->key, b->key);
}
// Uses the destructors copied into the item at insertion, so keys or values without one stay the
// caller's to free.
void item_release(void *element) {
  auto *item = static_cast<dyn_item *>(element);
  if (item->key_free) item->key_free(item->key);
  if (item->value_free) item->value_free(item->value);
  std::free(item);
}

// The name is borrowed from wherever ctf_str_raw found it and must outlive the table;
// fixed_release frees just the item.
struct fixed_item {
  const char *name;
  ctf_id_t type;
};
uint32_t fixed_hash(const void *element) { return ostrum_hash_string(static_cast<const fixed_item *>(element)->name); }
int fixed_equal(const void *a, const void *b) {
  return std::strcmp(static_cast<const fixed_item *>(a)->name, static_cast<const fixed_item *>(b)->name) == 0;
}
void fixed_release(void *element) { std::free(element); }

}  // namespace

// Indexed by format version. Entry 0 has no functions, so a version must be checked before calling
// through its row.
const ctf_version_ops ctf_version_table[5] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {v1_kind, v1_root, v1_vlen, v1_size_incr, v1_trailing},
    {ctf_info_kind, ctf_info_root, ctf_info_vlen, v2_size_incr, v2_trailing},
    {ctf_info_kind, ctf_info_root, ctf_info_vlen, v2_size_incr, v2_trailing},
    {ctf_info_kind, ctf_info_root, ctf_info_vlen, v2_size_incr, v2_trailing},
};

// The rows differ in the first and last sizes: 4 bytes for ILP32 and 8 for LP64, as pointers and
// longs do in those models.
const ctf_data_model ctf_data_models[2] = {
    {"ILP32", CTF_MODEL_ILP32, 4, 1, 2, 4, 4},
    {"LP64", CTF_MODEL_LP64, 8, 1, 2, 4, 8},
};

// Codes outside the library's own range are treated as errno values and passed to strerror.
const char *ctf_error_text(int code) {
  if (code >= CTF_ERR_NOT_CTF_OR_ELF && code <= CTF_ERR_NONREPRESENTABLE) return error_texts[code - 1000];
  const char *text = std::strerror(code);
  return text ? text : "Unknown error";
}

int ctf_last_error(ctf_file *fp) { return fp->error; }

// The constant -1 lets a caller record the error and fail in one return statement.
int ctf_set_error(ctf_file *fp, int code) {
  fp->error = code;
  return -1;
}

// Counterpart for opening, when there is no dict yet to hold the error. A null errp is allowed and
// drops the code.
ctf_file *ctf_set_open_error(int *errp, int code) {
  if (errp) *errp = code;
  return nullptr;
}

void ctf_debug_init() {
  if (debug_read) return;
  debug_read = true;
  // The variable's presence is what counts; even an empty value turns debugging on.
  if (std::getenv("LIBCTF_DEBUG") != nullptr) debug_on = 1;
}

void ctf_debug_vprint(const char *format, va_list ap) {
  if (!debug_on) return;
  // Flushes pending normal output first, so that the two streams appear in order when they share a
  // terminal.
  std::fflush(stdout);
  std::fputs("libctf DEBUG: ", stderr);
  std::vfprintf(stderr, format, ap);
}

void ctf_debug_print(const char *format, ...) {
  if (!debug_on) return;
  va_list ap;
  va_start(ap, format);
  ctf_debug_vprint(format, ap);
  va_end(ap);
}

// Marks the setting as read, so an explicit choice outlives a later ctf_debug_init. The message
// shows up just when debugging was turned on.
void ctf_set_debug(int value) {
  debug_on = value != 0;
  debug_read = true;
  ctf_debug_print("CTF debugging set to %i\n", value);
}

int ctf_debug_enabled() { return debug_on; }

// Zero queries the current version without changing it. Negative values fail with EINVAL, and
// positive ones other than CTF_VERSION_3 with ENOTSUP.
int ctf_version(int requested) {
  if (requested < 0) {
    errno = EINVAL;
    return -1;
  }
  if (requested > 0) {
    if (requested != CTF_VERSION_3) {
      errno = ENOTSUP;
      return -1;
    }
    ctf_debug_print("ctf_version: client using version %d\n", requested);
    current_version = requested;
  }
  return current_version;
}

// ---- hash tables ----

uint32_t ctf_hash_integer(const void *key) { return ostrum_hash_pointer(key); }
int ctf_hash_eq_integer(const void *a, const void *b) { return ostrum_eq_pointer(a, b); }
uint32_t ctf_hash_string(const void *key) { return ostrum_hash_string(key); }
int ctf_hash_eq_string(const void *a, const void *b) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}
// Weighting the index hash by 59 keeps the sum from being symmetric in the two parts. Keys equal
// under ctf_hash_eq_type_key hash alike, as both use the same two fields.
uint32_t ctf_hash_type_key(const void *key) {
  auto *k = static_cast<const ctf_link_type_key *>(key);
  return ostrum_hash_pointer(k->tk_dict) +
         59 * ostrum_hash_pointer(reinterpret_cast<const void *>(static_cast<uintptr_t>(k->tk_index)));
}
int ctf_hash_eq_type_key(const void *a, const void *b) {
  auto *x = static_cast<const ctf_link_type_key *>(a);
  auto *y = static_cast<const ctf_link_type_key *>(b);
  return x->tk_dict == y->tk_dict && x->tk_index == y->tk_index;
}

ctf_dyn_table *ctf_dyn_table_create(ctf_hash_fn hash, ctf_eq_fn equal, ctf_free_fn key_free,
                                    ctf_free_fn value_free) {
  auto *t = static_cast<ctf_dyn_table *>(std::calloc(1, sizeof(ctf_dyn_table)));
  if (!t) return nullptr;
  t->htab = ostrum_hash_create_or_null(7, item_hash, item_equal, item_release);
  if (!t->htab) {
    std::free(t);
    return nullptr;
  }
  t->key_free = key_free;
  t->value_free = value_free;
  t->hash = hash;
  t->equal = equal;
  return t;
}

// On success the table takes over the key and value as far as it has destructors for them. On
// failure, shown by a nonzero result, they remain the caller's.
int ctf_dyn_table_insert(ctf_dyn_table *t, void *key, void *value) {
  dyn_item probe{key, nullptr, nullptr, nullptr, t};
  if (auto *item = static_cast<dyn_item *>(ostrum_hash_find(t->htab, &probe))) {
    // An equal key is replaced in place. The pointer comparison avoids freeing a key or value that
    // is being stored again.
    if (item->key_free && item->key != key) item->key_free(item->key);
    if (item->value_free && item->value != value) item->value_free(item->value);
    item->key = key;
    item->value = value;
    return 0;
  }
  auto *item = static_cast<dyn_item *>(std::malloc(sizeof(dyn_item)));
  if (!item) return ENOMEM;
  *item = dyn_item{key, value, t->key_free, t->value_free, t};
  // The item must be filled in before this call, since hashing it goes through its owner and key.
  void **slot = ostrum_hash_slot(t->htab, item, OSTRUM_INSERT);
  if (!slot) {
    std::free(item);
    return -ENOMEM;
  }
  *slot = item;
  return 0;
}

// Unlike the lookups, this needs a non-null table. A key that is the stored pointer itself must
// not be used afterwards if removal frees it.
void ctf_dyn_table_remove(ctf_dyn_table *t, const void *key) {
  dyn_item probe{const_cast<void *>(key), nullptr, nullptr, nullptr, t};
  ostrum_hash_remove(t->htab, &probe);
}

// Null can mean a null table, an absent key or a stored null value; ctf_dyn_table_has tells the
// last two apart.
void *ctf_dyn_table_lookup(ctf_dyn_table *t, const void *key) {
  if (!t) return nullptr;
  dyn_item probe{const_cast<void *>(key), nullptr, nullptr, nullptr, t};
  auto *item = static_cast<dyn_item *>(ostrum_hash_find(t->htab, &probe));
  return item ? item->value : nullptr;
}

bool ctf_dyn_table_has(ctf_dyn_table *t, const void *key) {
  if (!t) return false;
  dyn_item probe{const_cast<void *>(key), nullptr, nullptr, nullptr, t};
  return ostrum_hash_find(t->htab, &probe) != nullptr;
}

// Drops the items but keeps the table itself usable for new insertions.
void ctf_dyn_table_empty(ctf_dyn_table *t) {
  if (t) ostrum_hash_clear(t->htab);
}

namespace {
struct visit_ctx {
  ctf_dyn_visit_fn fn;
  ctf_dyn_predicate_fn pred;
  void *arg;
  ostrum_hash_table *htab;
};
// Returns 1 whatever the callback did, so a callback has no means of ending the walk.
int visit_one(void **slot, void *arg) {
  auto *ctx = static_cast<visit_ctx *>(arg);
  auto *item = static_cast<dyn_item *>(*slot);
  ctx->fn(item->key, item->value, ctx->arg);
  return 1;
}
int visit_remove_one(void **slot, void *arg) {
  auto *ctx = static_cast<visit_ctx *>(arg);
  auto *item = static_cast<dyn_item *>(*slot);
  // Clears the slot in place, which spares a second lookup for an item the walk has already
  // reached.
  if (ctx->pred(item->key, item->value, ctx->arg)) ostrum_hash_clear_slot(ctx->htab, slot);
  return 1;
}
}  // namespace

// Uses the walk without resizing, and the callback must not insert into or remove from the same
// table. Use ctf_dyn_table_visit_remove for deletions.
void ctf_dyn_table_visit(ctf_dyn_table *t, ctf_dyn_visit_fn fn, void *arg) {
  if (!t) return;
  visit_ctx ctx{fn, nullptr, arg, t->htab};
  ostrum_hash_visit_noresize(t->htab, visit_one, &ctx);
}

void ctf_dyn_table_visit_remove(ctf_dyn_table *t, ctf_dyn_predicate_fn fn, void *arg) {
  if (!t) return;
  visit_ctx ctx{nullptr, fn, arg, t->htab};
  ostrum_hash_visit_noresize(t->htab, visit_remove_one, &ctx);
}

void ctf_dyn_table_destroy(ctf_dyn_table *t) {
  if (!t) return;
  ostrum_hash_destroy(t->htab);
  std::free(t);
}

size_t ctf_dyn_table_count(ctf_dyn_table *t) { return t ? ostrum_hash_count(t->htab) : 0; }

struct ctf_fixed_table {
  ostrum_hash_table *htab;
};

// Leaves room for half as many names again plus 7, so 100 expected names ask for 157 slots. The
// two function arguments are ignored: keys are compared as strings.
ctf_fixed_table *ctf_fixed_table_create(size_t expected, ctf_hash_fn, ctf_eq_fn) {
  auto *t = static_cast<ctf_fixed_table *>(std::calloc(1, sizeof(ctf_fixed_table)));
  if (!t) return nullptr;
  t->htab = ostrum_hash_create_or_null(expected + expected / 2 + 7, fixed_hash, fixed_equal, fixed_release);
  if (!t->htab) {
    std::free(t);
    return nullptr;
  }
  return t;
}

int ctf_fixed_table_insert(ctf_fixed_table *t, ctf_file *fp, ctf_id_t type, uint32_t name_offset) {
  // Type 0 is refused because ctf_fixed_table_lookup returns 0 for "not found".
  if (type == 0) return EINVAL;
  const char *name = ctf_str_raw(fp, name_offset);
  if (!name) {
    // Separates an external name with no table to read it from, from an offset that is bad in an
    // available table.
    if ((name_offset & 0x80000000u) && !fp->external_strings && !fp->elf_strings) return CTF_ERR_NO_EXT_STRTAB;
    return CTF_ERR_BAD_NAME_OFFSET;
  }
  // An unnamed type cannot be looked up by name, so skipping it counts as success.
  if (name[0] == '\0') return 0;
  fixed_item probe{name, 0};
  if (auto *item = static_cast<fixed_item *>(ostrum_hash_find(t->htab, &probe))) {
    // For a repeated name the latest type wins.
    item->type = type;
    return 0;
  }
  auto *item = static_cast<fixed_item *>(std::malloc(sizeof(fixed_item)));
  if (!item) return ENOMEM;
  *item = fixed_item{name, type};
  void **slot = ostrum_hash_slot(t->htab, item, OSTRUM_INSERT);
  if (!slot) {
    std::free(item);
    return ENOMEM;
  }
  *slot = item;
  return 0;
}

int ctf_fixed_table_define(ctf_fixed_table *t, ctf_file *fp, ctf_id_t type, uint32_t name_offset) {
  return ctf_fixed_table_insert(t, fp, type, name_offset);
}

ctf_id_t ctf_fixed_table_lookup(ctf_fixed_table *t, ctf_file *, const char *name) {
  if (!t) return 0;
  fixed_item probe{name, 0};
  auto *item = static_cast<fixed_item *>(ostrum_hash_find(t->htab, &probe));
  return item ? item->type : 0;
}

size_t ctf_fixed_table_count(ctf_fixed_table *t) { return t ? ostrum_hash_count(t->htab) : 0; }

void ctf_fixed_table_destroy(ctf_fixed_table *t) {
  if (!t) return;
  ostrum_hash_destroy(t->htab);
  std::free(t);
}

// ---- lists ----

void ctf_list_add_last(ctf_list *list, void *element) {
  auto *e = static_cast<ctf_list *>(element);
  ctf_list *last = list->l_prev;
  e->l_prev = last;
  e->l_next = nullptr;
  list->l_prev = e;
  if (last)
    last->l_next = e;
  else
    list->l_next = e;
}

void ctf_list_add_first(ctf_list *list, void *element) {
  auto *e = static_cast<ctf_list *>(element);
  ctf_list *first = list->l_next;
  e->l_next = first;
  e->l_prev = nullptr;
  list->l_next = e;
  if (first)
    first->l_prev = e;
  else
    list->l_prev = e;
}

// A null neighbour means the element is at that end, so the anchor is updated instead. The element
// must belong to this list, and its memory stays with the caller.
void ctf_list_unlink(ctf_list *list, void *element) {
  auto *e = static_cast<ctf_list *>(element);
  if (e->l_prev)
    e->l_prev->l_next = e->l_next;
  else
    list->l_next = e->l_next;
  if (e->l_next)
    e->l_next->l_prev = e->l_prev;
  else
    list->l_prev = e->l_prev;
  e->l_prev = e->l_next = nullptr;
}

int ctf_list_is_empty(const ctf_list *list) { return list->l_next == nullptr; }

// ---- text ----

char *ctf_text_append(char *text, const char *more) {
  if (!more) return text;
  size_t old = text ? std::strlen(text) : 0;
  size_t add = std::strlen(more);
  auto *grown = static_cast<char *>(std::realloc(text, old + add + 1));
  if (!grown) return nullptr;
  // Copies one byte more than the length, to bring the NUL along.
  std::memcpy(grown + old, more, add + 1);
  return grown;
}

// On failure the old text comes back without the addition, so the caller's pointer stays usable
// but the omission is not reported.
char *ctf_text_append_keep(char *text, const char *more) {
  char *grown = ctf_text_append(text, more);
  return grown ? grown : text;
}

char *ctf_text_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *out = nullptr;
  int n = vasprintf(&out, format, ap);
  va_end(ap);
  // After a failed vasprintf the contents of out are undefined, so the result is chosen by n. The
  // caller frees the text.
  return n < 0 ? nullptr : out;
}

// Repeats pread until count bytes arrive, as one call may deliver fewer. Returns the bytes read,
// which is less than count at end of file, or -1 on an error, even if some bytes were already
// read. The file position does not move.
int64_t ctf_read_at(int fd, void *buffer, size_t count, uint64_t offset) {
  ssize_t got = 0;
  auto *p = static_cast<unsigned char *>(buffer);
  size_t total = 0;
  while (total < count) {
    got = pread(fd, p + total, count - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(total);
}

// The 32-bit layout has value and size before the info byte, while the 64-bit one has them last,
// so the fields are moved one by one.
ctf_elf64_sym *ctf_elf32_sym_widen(const unsigned char *s, ctf_elf64_sym *out) {
  out->st_name = ctf_get32(s);
  out->st_value = ctf_get32(s + 4);
  out->st_size = ctf_get32(s + 8);
  out->st_info = s[12];
  out->st_other = s[13];
  out->st_shndx = ctf_get16(s + 14);
  return out;
}

bool ctf_read_symbol(const ctf_file *fp, uint64_t index, ctf_elf64_sym *out) {
  size_t es = fp->sym_section.sr_entsize;
  if (!fp->sym_section.sr_data || (es != 16 && es != 24)) return false;
  // Dividing the section size, rather than multiplying the index, cannot overflow and also
  // excludes a partial entry at the end: 50 bytes of 24-byte entries hold indexes 0 and 1.
  if (index >= fp->sym_section.sr_size / es) return false;
  auto *s = static_cast<const unsigned char *>(fp->sym_section.sr_data) + index * es;
  if (es == 16) {
    ctf_elf32_sym_widen(s, out);
  } else {
    out->st_name = ctf_get32(s);
    out->st_info = s[4];
    out->st_other = s[5];
    out->st_shndx = ctf_get16(s + 6);
    // Copied bytewise because the section data need not be aligned for 64-bit loads.
    std::memcpy(&out->st_value, s + 8, 8);
    std::memcpy(&out->st_size, s + 16, 8);
  }
  return true;
}

// A merge sort: stable, no recursion deeper than log2(count), and the
// comparison gets the caller's argument.
void ctf_sort_with_arg(void *base, size_t count, size_t size, ctf_sort_fn compare, void *arg) {
  if (count < 2) return;
  auto *a = static_cast<unsigned char *>(base);
  auto *tmp = static_cast<unsigned char *>(std::malloc(count * size));
  if (!tmp) {
    // Without scratch memory fall back to insertion sort in place.
    auto *t = static_cast<unsigned char *>(std::malloc(size));
    // Without room for even one element the array is left in its old order, and the caller is not
    // told.
    if (!t) return;
    for (size_t i = 1; i < count; ++i) {
      std::memcpy(t, a + i * size, size);
      size_t j = i;
      // Moving past strictly greater elements alone keeps equal ones in order, so this path is
      // stable too.
      while (j > 0 && compare(a + (j - 1) * size, t, arg) > 0) {
        std::memcpy(a + j * size, a + (j - 1) * size, size);
        --j;
      }
      std::memcpy(a + j * size, t, size);
    }
    std::free(t);
    return;
  }
  // Merges runs of doubling width from the bottom up. Five elements take passes of width 1, 2 and
  // 4; in the last, 0 to 3 are merged with element 4.
  for (size_t width = 1; width < count; width *= 2) {
    for (size_t lo = 0; lo < count; lo += 2 * width) {
      // Both bounds are clamped to count, so a last run without a partner is simply copied
      // through.
      size_t mid = lo + width < count ? lo + width : count;
      size_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // The right run goes first just when it is strictly smaller; on a tie the left element is
        // taken, which makes the sort stable.
        if (compare(a + j * size, a + i * size, arg) < 0)
          std::memcpy(tmp + k++ * size, a + j++ * size, size);
        else
          std::memcpy(tmp + k++ * size, a + i++ * size, size);
      }
      while (i < mid) std::memcpy(tmp + k++ * size, a + i++ * size, size);
      while (j < hi) std::memcpy(tmp + k++ * size, a + j++ * size, size);
    }
    std::memcpy(a, tmp, count * size);
  }
  std::free(tmp);
}

// Carries on after partial writes and interrupted calls. Returns 0 or an errno value, and after a
// failure part of the data may already be written.
int ctf_write_all(int fd, const void *data, size_t size) {
  auto *p = static_cast<const unsigned char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Reverses the bytes of the multi-byte fields in place, so a second call restores the original
// data. The info and other bytes are single and stay put. An entry size other than 16 or 24 leaves
// the data untouched, as does an incomplete entry at the end.
void ctf_swap_elf_symbols(void *data, size_t size, size_t entsize) {
  auto rev = [](unsigned char *p, int n) {
    for (int i = 0; i < n / 2; ++i) {
      unsigned char t = p[i];
      p[i] = p[n - 1 - i];
      p[n - 1 - i] = t;
    }
  };
  if (entsize != 16 && entsize != 24) return;
  auto *buf = static_cast<unsigned char *>(data);
  for (size_t off = 0; off + entsize <= size; off += entsize) {
    unsigned char *s = buf + off;
    rev(s, 4);
    if (entsize == 16) {
      rev(s + 4, 4);
      rev(s + 8, 4);
      rev(s + 14, 2);
    } else {
      rev(s + 6, 2);
      rev(s + 8, 8);
      rev(s + 16, 8);
    }
  }
}
