// String tables: reading names by offset, and the interned strings of
// writable dicts with the fields to patch once the final table is laid out.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "ctf-impl.h"

namespace {

// Resolves name offsets to text, and interns a dict's names so that the final string table can be
// written and the fields holding offsets patched. A text gets one atom in fp->atoms and usually a
// provisional offset, at which it reads back until ctf_str_write_table lays out the real table.
// Offsets with bit 31 set address external names; the others address the given table first and the
// provisional one beyond it. References record raw field addresses, and writing the table stores
// final offsets through them, so a field must stay where it is until its reference is dropped.
const char *string_in(const char *table, size_t length, uint32_t offset) {
  if (!table || offset >= length) return nullptr;
  // The name must end inside its table; a name running off the end is none.
  if (!std::memchr(table + offset, '\0', length - offset)) return nullptr;
  return table + offset;
}

void free_refs(ctf_str_atom *atom) {
  auto *ref = static_cast<ctf_str_ref *>(ctf_list_first(&atom->refs));
  while (ref) {
    auto *next = static_cast<ctf_str_ref *>(ctf_list_next(ref));
    std::free(ref);
    ref = next;
  }
  // The atom may live on, as in ctf_str_drop_all_refs, so its list must not keep pointing at freed
  // nodes.
  atom->refs = ctf_list{nullptr, nullptr};
}

// Value destructor of fp->atoms. That table's key is atom->text itself, which is why it has no key
// destructor: the text is freed here, once.
void atom_free(void *value) {
  auto *atom = static_cast<ctf_str_atom *>(value);
  free_refs(atom);
  std::free(atom->text);
  std::free(atom);
}

// Packs the offset into the pointer value, so the integer-keyed tables need no allocated keys.
void *offset_key(uint32_t offset) { return reinterpret_cast<void *>(static_cast<uintptr_t>(offset)); }

// Interns text; provisional atoms get the next provisional offset. field, when
// given, is recorded as a reference to patch.
ctf_str_atom *str_intern(ctf_file *fp, const char *text, bool provisional, uint32_t *field) {
  // ctf_str_atoms_create calls back into this function for the empty string; it sets fp->atoms
  // first, which keeps the nested call out of this branch.
  if (!fp->atoms && ctf_str_atoms_create(fp) < 0) return nullptr;
  ctf_str_ref *ref = nullptr;
  // Allocated before an atom is looked up or made, so a failure here leaves no half-recorded name.
  if (field) {
    ref = static_cast<ctf_str_ref *>(std::calloc(1, sizeof(ctf_str_ref)));
    if (!ref) return nullptr;
    ref->field = field;
  }
  auto *atom = static_cast<ctf_str_atom *>(ctf_dyn_table_lookup(fp->atoms, text));
  if (atom) {
    // An atom left out of the last written table needs a fresh provisional offset.
    if (provisional && atom->offset == UINT32_MAX && !atom->external_offset) {
      atom->offset = fp->next_provisional;
      if (ctf_dyn_table_insert(fp->provisional_strings, offset_key(atom->offset), atom->text) != 0) {
        // Back to the marker, so that a later call tries again; next_provisional has not moved
        // yet.
        atom->offset = UINT32_MAX;
        std::free(ref);
        return nullptr;
      }
      // Advances by the text and its NUL, as in a real table: with next_provisional at 8, "int"
      // gets 8 and the next new name gets 12.
      fp->next_provisional += static_cast<uint32_t>(std::strlen(atom->text) + 1);
    }
    if (ref) {
      ctf_list_add_last(&atom->refs, ref);
      fp->ref_count_made++;
    }
    return atom;
  }
  atom = static_cast<ctf_str_atom *>(std::calloc(1, sizeof(ctf_str_atom)));
  char *copy = strdup(text);
  if (!atom || !copy) {
    std::free(atom);
    std::free(copy);
    std::free(ref);
    return nullptr;
  }
  atom->text = copy;
  // Compared by atom_after_snapshot to find the atoms made after a snapshot.
  atom->snapshot = fp->snapshot_counter;
  if (ctf_dyn_table_insert(fp->atoms, copy, atom) != 0) {
    // The table did not take the atom, so its parts are freed by hand.
    std::free(atom);
    std::free(copy);
    std::free(ref);
    return nullptr;
  }
  if (provisional) {
    size_t len = std::strlen(text);
    atom->offset = fp->next_provisional;
    if (ctf_dyn_table_insert(fp->provisional_strings, offset_key(atom->offset), copy) != 0) {
      // The table owns the atom by now, so removing the entry is what frees the atom and copy. The
      // reference is not linked yet and needs its own free.
      ctf_dyn_table_remove(fp->atoms, copy);
      std::free(ref);
      return nullptr;
    }
    fp->next_provisional += static_cast<uint32_t>(len + 1);
  }
  if (ref) {
    ctf_list_add_last(&atom->refs, ref);
    fp->ref_count_made++;
  }
  return atom;
}

// An external offset wins. Zero can mean "none" because ctf_str_add_external_name sets bit 31,
// even for offset 0.
uint32_t atom_offset(const ctf_str_atom *atom) { return atom->external_offset ? atom->external_offset : atom->offset; }

}  // namespace

// The low 31 bits are the offset on the external side: 0x80000005 means offset 5 there. Once
// fp->external_strings exists it replaces the ELF table, with no fallback for an offset it lacks.
// Null means there is no such name.
const char *ctf_str_raw_in(ctf_file *fp, uint32_t offset, const char *table, size_t length) {
  if (offset & 0x80000000u) {
    if (fp->external_strings)
      return static_cast<const char *>(ctf_dyn_table_lookup(fp->external_strings, offset_key(offset & 0x7fffffffu)));
    return string_in(fp->elf_strings, fp->elf_strings_length, offset & 0x7fffffffu);
  }
  // Offsets inside the table resolve there; just those past its end and below next_provisional can
  // be provisional.
  if (offset >= length && offset < fp->next_provisional && fp->provisional_strings)
    return static_cast<const char *>(ctf_dyn_table_lookup(fp->provisional_strings, offset_key(offset)));
  return string_in(table, length, offset);
}

const char *ctf_str_raw(ctf_file *fp, uint32_t offset) {
  return ctf_str_raw_in(fp, offset, fp->own_strings, fp->own_strings_length);
}

const char *ctf_str_text(ctf_file *fp, uint32_t offset) {
  const char *s = ctf_str_raw(fp, offset);
  return s ? s : "(?)";
}

// The offset may be provisional, and with no reference recorded nothing updates the caller's copy
// later. Null text and a failed intern both give 0.
uint32_t ctf_str_add_plain(ctf_file *fp, const char *text) {
  if (!text) return 0;
  ctf_str_atom *atom = str_intern(fp, text, true, nullptr);
  return atom ? atom_offset(atom) : 0;
}

// Does not write the field itself: the caller gets the current offset, and ctf_str_write_table
// later stores the final one through the pointer.
uint32_t ctf_str_add_with_ref(ctf_file *fp, const char *text, uint32_t *field) {
  if (!text) return 0;
  ctf_str_atom *atom = str_intern(fp, text, true, field);
  return atom ? atom_offset(atom) : 0;
}

// Returns 1 on success and 0 on failure. No provisional offset is requested, since the external
// one takes precedence.
int ctf_str_add_external_name(ctf_file *fp, const char *text, uint32_t offset) {
  ctf_str_atom *atom = str_intern(fp, text, false, nullptr);
  if (!atom) return 0;
  atom->external_offset = offset | 0x80000000u;
  // Registered at once, so that names already pointing here read back.
  if (!fp->external_strings)
    fp->external_strings = ctf_dyn_table_create(ctf_hash_integer, ctf_hash_eq_integer, nullptr, std::free);
  if (!fp->external_strings) return 0;
  char *copy = strdup(text);
  if (!copy || ctf_dyn_table_insert(fp->external_strings, offset_key(offset & 0x7fffffffu), copy) != 0) {
    std::free(copy);
    return 0;
  }
  return 1;
}

// The text must be the one the reference was recorded under, as it selects the atom. Duplicate
// references to the same field are dropped together.
void ctf_str_drop_ref(ctf_file *fp, const char *text, uint32_t *field) {
  if (!fp->atoms || !text) return;
  auto *atom = static_cast<ctf_str_atom *>(ctf_dyn_table_lookup(fp->atoms, text));
  if (!atom) return;
  auto *ref = static_cast<ctf_str_ref *>(ctf_list_first(&atom->refs));
  while (ref) {
    auto *next = static_cast<ctf_str_ref *>(ctf_list_next(ref));
    if (ref->field == field) {
      ctf_list_unlink(&atom->refs, ref);
      std::free(ref);
      if (fp->ref_count_made) fp->ref_count_made--;
    }
    ref = next;
  }
}

namespace {
void drop_refs_of(void *, void *value, void *) { free_refs(static_cast<ctf_str_atom *>(value)); }

struct rollback_ctx {
  ctf_file *fp;
  uint32_t count;
};
int atom_after_snapshot(void *, void *value, void *arg) {
  auto *ctx = static_cast<rollback_ctx *>(arg);
  auto *atom = static_cast<ctf_str_atom *>(value);
  // The empty string stays whatever its snapshot, because ctf_str_write_table cannot work without
  // it.
  if (atom->snapshot <= ctx->count || atom->text[0] == '\0') return 0;
  // The provisional entry borrows atom->text, which is freed with the atom, so it has to go as
  // well.
  if (!atom->external_offset && ctx->fp->provisional_strings)
    ctf_dyn_table_remove(ctx->fp->provisional_strings, offset_key(atom->offset));
  return 1;
}

// Names without references are left out of the written table; the empty string is handled apart,
// at offset 0.
void collect_atom(void *, void *value, void *arg) {
  auto *atom = static_cast<ctf_str_atom *>(value);
  if (!ctf_list_is_empty(&atom->refs) && atom->text[0] != '\0')
    static_cast<std::vector<ctf_str_atom *> *>(arg)->push_back(atom);
}
void unset_offset(void *, void *value, void *) { static_cast<ctf_str_atom *>(value)->offset = UINT32_MAX; }
void any_external(void *, void *value, void *arg) {
  if (static_cast<ctf_str_atom *>(value)->external_offset) *static_cast<bool *>(arg) = true;
}
}  // namespace

void ctf_str_drop_all_refs(ctf_file *fp) {
  if (fp->ref_count_made && fp->atoms) ctf_dyn_table_visit(fp->atoms, drop_refs_of, nullptr);
  fp->ref_count_made = 0;
}

// The upper half of the id is the snapshot count: 0x0000000300000007 gives 3, so atoms stamped 4
// or more are removed and those stamped 3 stay.
void ctf_str_roll_back(ctf_file *fp, ctf_snapshot_id id) {
  if (!fp->atoms) return;
  rollback_ctx ctx{fp, static_cast<uint32_t>(id >> 32)};
  ctf_dyn_table_visit_remove(fp->atoms, atom_after_snapshot, &ctx);
}

int ctf_str_atoms_create(ctf_file *fp) {
  fp->atoms = ctf_dyn_table_create(ctf_hash_string, ctf_hash_eq_string, nullptr, atom_free);
  if (!fp->atoms) return -ENOMEM;
  if (!fp->provisional_strings) {
    // No destructors: the values are texts owned by the atoms.
    fp->provisional_strings = ctf_dyn_table_create(ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
    if (!fp->provisional_strings) {
      ctf_dyn_table_destroy(fp->atoms);
      fp->atoms = nullptr;
      return -ENOMEM;
    }
  }
  if (!str_intern(fp, "", true, nullptr)) {
    ctf_str_atoms_free(fp);
    return -ENOMEM;
  }
  return 0;
}

void ctf_str_atoms_free(ctf_file *fp) {
  ctf_dyn_table_destroy(fp->atoms);
  fp->atoms = nullptr;
  ctf_dyn_table_destroy(fp->provisional_strings);
  fp->provisional_strings = nullptr;
}

// Lays out the referenced, non-external names in strcmp order after a leading NUL. For "int" and
// "a" the size is 1 + 4 + 2 = 7, with "a" at 1 and "int" at 3. The caller owns the returned
// buffer.
char *ctf_str_write_table(ctf_file *fp, size_t *length) {
  auto *null_atom = fp->atoms ? static_cast<ctf_str_atom *>(ctf_dyn_table_lookup(fp->atoms, "")) : nullptr;
  if (!null_atom) {
    ctf_debug_print("Internal error: null string not found in strtab.\n");
    return nullptr;
  }
  std::vector<ctf_str_atom *> atoms;
  ctf_dyn_table_visit(fp->atoms, collect_atom, &atoms);
  size_t size = 1;
  for (auto *a : atoms)
    if (!a->external_offset) size += std::strlen(a->text) + 1;
  ctf_debug_print("%" PRIu32 " bytes of strings in strtab.\n", static_cast<uint32_t>(size));
  ctf_sort_with_arg(
      atoms.data(), atoms.size(), sizeof(ctf_str_atom *),
      [](const void *a, const void *b, void *) {
        return std::strcmp((*static_cast<ctf_str_atom *const *>(a))->text,
                           (*static_cast<ctf_str_atom *const *>(b))->text);
      },
      nullptr);
  // Allocated before the first patch, so a failure here leaves offsets and fields unchanged.
  auto *buf = static_cast<char *>(std::calloc(1, size));
  if (!buf) return nullptr;
  auto patch = [](ctf_str_atom *atom, uint32_t value) {
    for (auto *r = static_cast<ctf_str_ref *>(ctf_list_first(&atom->refs)); r;
         r = static_cast<ctf_str_ref *>(ctf_list_next(r)))
      *r->field = value;
  };
  // Marks every atom as absent from the new table; those written below get real offsets, and
  // str_intern renews the rest on demand.
  ctf_dyn_table_visit(fp->atoms, unset_offset, nullptr);
  null_atom->offset = 0;
  patch(null_atom, 0);
  size_t pos = 1;
  bool external_seen = false;
  for (auto *a : atoms) {
    if (a->external_offset) {
      external_seen = true;
      patch(a, a->external_offset);
      if (!fp->external_strings)
        fp->external_strings = ctf_dyn_table_create(ctf_hash_integer, ctf_hash_eq_integer, nullptr, std::free);
      char *copy = fp->external_strings ? strdup(a->text) : nullptr;
      // Inserting at an offset already registered frees the older copy and keeps this one.
      if (!copy || ctf_dyn_table_insert(fp->external_strings, offset_key(a->external_offset & 0x7fffffffu), copy)) {
        std::free(copy);
        std::free(buf);
        return nullptr;
      }
      continue;
    }
    a->offset = static_cast<uint32_t>(pos);
    patch(a, a->offset);
    size_t len = std::strlen(a->text) + 1;
    std::memcpy(buf + pos, a->text, len);
    pos += len;
  }
  // Unreferenced atoms may still be external, so they are checked before the external table is
  // dropped.
  if (!external_seen) ctf_dyn_table_visit(fp->atoms, any_external, &external_seen);
  if (!external_seen) {
    ctf_dyn_table_destroy(fp->external_strings);
    fp->external_strings = nullptr;
  }
  // The provisional offsets are void now. New ones start past the written table, at 8 for a size
  // of 7, so they cannot be mistaken for offsets inside it.
  ctf_dyn_table_empty(fp->provisional_strings);
  fp->next_provisional = static_cast<uint32_t>(size + 1);
  *length = size;
  return buf;
}

void *ctf_buffer_realloc(ctf_file *fp, void *buffer, size_t size) {
  // A recorded field may lie inside this buffer, and moving the buffer would leave its address
  // dangling. Callers must drop the references first; on refusal the buffer stays valid.
  if (fp->ref_count_made > 0) {
    ctf_debug_print("%p: attempt to realloc() string table with %" PRIu32 " active refs\n", static_cast<void *>(fp),
                    static_cast<uint32_t>(fp->ref_count_made));
    return nullptr;
  }
  return std::realloc(buffer, size);
}
