// The library's string-keyed chained hash table and the string tables built on it.
#pragma once

#include <vexa/types.h>

// Head of every entry of a vexa_hash_table; users embed it first in their own
// entry records.
struct vexa_hash_entry {
  vexa_hash_entry *chain; /* next entry in the bucket */
  const char *key;
  uint32_t hash_value;
};

// Entry constructor: given an existing block (or null), the table and the key,
// answers an initialised entry or null.
typedef vexa_hash_entry *(*vexa_hash_new_entry_fn)(vexa_hash_entry *block,
                                                   vexa_hash_table *table,
                                                   const char *key);

struct vexa_hash_table {
  vexa_hash_entry **buckets;
  vexa_hash_new_entry_fn new_entry;
  ostrum_arena *arena; /* entries, copied keys and bucket arrays */
  uint32_t bucket_count;
  uint32_t entry_count;
  uint32_t entry_size; /* bytes of the user's entry record */
  unsigned int no_grow : 1;
  /* Keys are hashed by _vexa_hash_words, not vexa_hash_string: for a table
     whose bucket order nothing written follows (a handle's sections, the
     already-linked names), where only lookups see the hash. */
  unsigned int word_hash : 1;
};

uint32_t vexa_hash_string(const char *key);
// A hash of KEY taken eight bytes at a time, for tables marked word_hash.
uint32_t _vexa_hash_words(const char *key, size_t *length);
// The hash TABLE gives KEY (vexa_hash_string or _vexa_hash_words).
uint32_t _vexa_hash_key_of(const vexa_hash_table *table, const char *key);

// Grows TABLE's buckets at once to what ENTRIES entries would grow them to, sparing
// the rebuilds on the way there (one per growth step, each touching every entry). Lookups
// answer as before; a table that may not grow is left as it is.
void vexa_hash_table_reserve(vexa_hash_table *table, uint64_t entries);
bool vexa_hash_table_init_with_size(vexa_hash_table *table,
                                    vexa_hash_new_entry_fn new_entry,
                                    uint32_t entry_size, uint32_t bucket_count);
bool vexa_hash_table_init(vexa_hash_table *table, vexa_hash_new_entry_fn new_entry,
                          uint32_t entry_size);
void vexa_hash_table_release(vexa_hash_table *table);
vexa_hash_entry *vexa_hash_lookup(vexa_hash_table *table, const char *key,
                                  bool create, bool copy);
vexa_hash_entry *_vexa_hash_add_entry(vexa_hash_table *table, const char *key,
                                      uint32_t hash);
// The entry of key, whose vexa_hash_string value the caller already has, or
// null: vexa_hash_lookup without creating, for a key looked up many times.
vexa_hash_entry *_vexa_hash_find_hashed(const vexa_hash_table *table, const char *key,
                                        uint32_t hash);
// vexa_hash_lookup (without copying the key) for a table whose entries of one
// key stand in a run behind the first of them: RUN_LAST gives the last entry
// of the run that an entry begins (the entry itself when it begins none), and
// the lookup steps over each run of another key at once, so that a key with
// thousands of entries does not slow the lookups of its bucket's other keys.
vexa_hash_entry *_vexa_hash_lookup_runs(vexa_hash_table *table, const char *key, bool create,
                                       vexa_hash_entry *(*run_last)(vexa_hash_entry *entry));
void vexa_hash_rename(vexa_hash_table *table, const char *key, vexa_hash_entry *entry);
void vexa_hash_replace(vexa_hash_table *table, vexa_hash_entry *old_entry,
                       vexa_hash_entry *new_entry);
void *vexa_hash_allocate(vexa_hash_table *table, uint32_t size);
vexa_hash_entry *vexa_hash_default_entry(vexa_hash_entry *block,
                                         vexa_hash_table *table, const char *key);
void vexa_hash_walk(vexa_hash_table *table,
                    bool (*fn)(vexa_hash_entry *entry, void *data), void *data);
uint32_t vexa_hash_choose_default_size(uint64_t wanted);
// The walk of vexa_hash_walk, for a table walked many times between changes
// (the link table): the entries, in the walk's order, are kept from one walk
// to the next while the table stays as it was.
void _vexa_hash_walk_kept(vexa_hash_table *table,
                          bool (*fn)(vexa_hash_entry *entry, void *data), void *data);
// The same, for a function that follows pointers from each entry into records
// lying all over memory: while the kept order is walked, AHEAD is given the
// entries some steps before FN meets them, three times each with STAGE 0, 1
// and 2 (16, 8 and 3 steps ahead), so that it can ask for the records of each
// stage that the stage before fetched. AHEAD must change nothing, and is not
// called in a walk that notes a new order.
void _vexa_hash_walk_kept_ahead(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *entry, void *data),
                                void (*ahead)(const vexa_hash_entry *entry, unsigned stage, void *data),
                                void *data);
// A walk of TABLE that calls FN only on the entries listed in ONLY (COUNT of
// them, sorted by address, none twice; one not in the table is never met), in
// the order the walk meets them, for a caller that knows FN does nothing to any
// other entry. It reads the kept order, not the entries: answers false, having
// called nothing, when the table has none (or a journal is open on it), and
// the caller walks the table instead. Should FN change the table, the walk goes
// on from that entry over every entry after it, as the plain walk would.
bool _vexa_hash_walk_kept_only(vexa_hash_table *table, const vexa_hash_entry *const *only, size_t count,
                               bool (*fn)(vexa_hash_entry *entry, void *data), void *data);
// Live orders for TABLE: from now on each whole walk of the kept order notes,
// after its function had each entry, the entries INERT answers 0 or 2 for (the
// live order) and those it answers 0 for (the settled order), in the walk's
// order. INERT reads the entry alone and changes nothing: 1 marks an entry that
// no live walk's function acts on, 2 one that only the settled walks' functions
// leave alone. The settled order is noted only by a walk whose function changes
// no entry but the one it is given (_vexa_hash_walk_kept_local, and the live
// walk _vexa_hash_walk_live_local) and kept only through walks of that order. An inert entry handed out by a lookup (or to the function of a walk of
// listed entries), a plain walk, or any change of the table drops the orders
// until the next whole walk notes them again. One table at a time keeps them;
// a null INERT ends them.
void _vexa_hash_keep_live(const vexa_hash_table *table, unsigned (*inert)(const vexa_hash_entry *entry));
// The kept walk of a function that changes no entry but the one it is given: it
// may note the settled order.
void _vexa_hash_walk_kept_local(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *entry, void *data),
                                void *data);
// The kept walk (with AHEAD as _vexa_hash_walk_kept_ahead gives it) of the live
// order, for a caller whose FN does nothing to an entry of level 1 (nor through
// another entry to one). Without a live order it walks the whole table, which
// notes one; should FN change the table, the walk goes on from that entry over
// every entry after it, as the plain walk would.
void _vexa_hash_walk_live_ahead(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *entry, void *data),
                                void (*ahead)(const vexa_hash_entry *entry, unsigned stage, void *data), void *data);
void _vexa_hash_walk_live(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *entry, void *data), void *data);
// The live walk of a function that changes no entry but the one it is given:
// it notes the settled order again (the whole walk of one, without a live order).
void _vexa_hash_walk_live_local(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *entry, void *data), void *data);
// The same over the settled order, for a FN that does nothing to an entry of
// level 1 or 2 (nor through another entry to one); the live walk without one.
void _vexa_hash_walk_settled_ahead(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *entry, void *data),
                                   void (*ahead)(const vexa_hash_entry *entry, unsigned stage, void *data),
                                   void *data);
void _vexa_hash_walk_settled(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *entry, void *data), void *data);
// To be called by code that changes a table's buckets or chains by hand:
// the kept order of the table is dropped.
void _vexa_hash_note_change(const vexa_hash_table *table);
// While a journal is open on a table, every entry already in it that the
// table hands out (found by a lookup, or met by a walk), and every entry
// before the buckets are rebuilt, is first given to NOTE. The one who opened
// the journal can so keep what each was before it could change. One journal
// at a time; closing takes the table it was opened on.
void _vexa_hash_open_journal(const vexa_hash_table *table,
                             void (*note)(vexa_hash_entry *entry, void *data), void *data);
void _vexa_hash_close_journal(const vexa_hash_table *table);
// The hash of a key given in pieces, for a caller that fetches buckets ahead
// of its lookups: the state starts at 0, takes each piece in turn (LENGTH
// counts the bytes taken), and the finish answers what vexa_hash_string gives
// for the whole key.
uint32_t _vexa_hash_take(uint32_t state, const char *piece, size_t *length);
uint32_t _vexa_hash_finish(uint32_t state, size_t length);
// A key's hash worked out ahead by a caller about to look it up (often more
// than once): the key is the text of the pieces one after the other (a null
// piece is empty). While offered, a lookup of a key of that text uses the
// hash instead of working it out again; the key is compared with the pieces,
// so a hint (whose hash is that of its pieces) never gives its hash to another
// key. Hints belong to the thread that offers them and stay until withdrawn
// (an offer of none); the pieces must stay readable as long.
struct vexa_hash_hint {
  const char *piece[3];
  size_t length[3];
  uint32_t hash;
};
void _vexa_hash_offer_hints(const vexa_hash_hint *hints, unsigned count);
// Asks for the bucket of HASH to be fetched into the cache (STAGE 0), or for
// the first entry of that bucket (STAGE 1, best once the bucket is there).
void _vexa_hash_prefetch(const vexa_hash_table *table, uint32_t hash, int stage);

// String tables: unique strings in insertion order, emitted as a string section.
struct vexa_string_table_entry {
  vexa_hash_entry head;
  uint64_t offset; /* all-ones until the string has been placed */
  vexa_string_table_entry *next;
};

struct vexa_string_table {
  vexa_hash_table table;
  uint64_t total_size;
  vexa_string_table_entry *first_entry;
  vexa_string_table_entry *last_entry;
  bool length_prefixed;
};

// Entry constructor of string tables.
vexa_hash_entry *_vexa_string_table_entry_new(vexa_hash_entry *block, vexa_hash_table *table,
                                              const char *key);
vexa_string_table *vexa_string_table_new(void);
vexa_string_table *vexa_string_table_new_prefixed(void);
void vexa_string_table_free(vexa_string_table *table);
// Offset of the text in the table, or -1 on exhaustion.
int64_t vexa_string_table_add(vexa_string_table *table, const char *text, bool share,
                              bool copy);
uint64_t vexa_string_table_size(const vexa_string_table *table);
bool vexa_string_table_write(vexa *handle, const vexa_string_table *table);
