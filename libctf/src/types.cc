// Type queries: kinds, references, sizes, members, functions, symbols,
// variables and labels, for read-only and writable dicts alike.
#include <cerrno>
#include <cstdlib>

#include "ctf-impl.h"

namespace {

// These are the kinds ctf_resolve_type steps over. For them tr_size holds the id of the type
// referred to, not a size.
bool is_qualifier_or_typedef(uint32_t kind) {
  return kind == CTF_KIND_TYPEDEF || kind == CTF_KIND_VOLATILE || kind == CTF_KIND_CONST ||
         kind == CTF_KIND_RESTRICT;
}

// Bound on the length of any legitimate chain of references from fp.
uint64_t chain_limit(const ctf_file *fp) {
  // No chain that visits a type once can be longer than the types in fp and its ancestors put
  // together, so more steps than this mean a loop. A child with 10 types over a parent with 5
  // gives 17.
  uint64_t n = 2;
  for (const ctf_file *f = fp; f; f = f->parent) n += f->max_index;
  return n;
}

// Common form of a member, so that callers need not know whether it came from a dynamic list or
// from one of the two packed layouts.
struct member_view {
  const char *name;
  ctf_id_t type;
  uint64_t offset;
};

// Calls f for every member of the struct or union tp held by fp; f returns
// non-zero to stop, which is passed back.
template <typename F>
int each_member(ctf_file *fp, ctf_id_t type, const ctf_type_record *tp, F f) {
  // Dynamic types keep their members in a list. This test has to come first, because the code
  // below reads packed entries that follow the record in a read-only buffer.
  if (ctf_dyn_type *dtd = ctf_dyn_type_of(fp, type)) {
    for (auto *m = static_cast<ctf_dyn_member *>(ctf_list_first(&dtd->members)); m;
         m = static_cast<ctf_dyn_member *>(ctf_list_next(m)))
      if (int rc = f(member_view{m->name ? m->name : "", m->type, m->offset})) return rc;
    return 0;
  }
  size_t incr;
  uint64_t size = ctf_record_size(tp, &incr);
  uint32_t vlen = ctf_info_vlen(tp->tr_info);
  auto *t = reinterpret_cast<const unsigned char *>(tp) + incr;
  for (uint32_t i = 0; i < vlen; ++i) {
    member_view v;
    // The size of the whole type selects the entry layout. Small types use 12 bytes: name, offset,
    // type. Larger ones use 16 bytes, with the high half of the offset at +4 and the low half at
    // +12, so words 1 and 8 there give 0x100000008.
    if (size < CTF_LSTRUCT_THRESH) {
      const unsigned char *m = t + 12 * static_cast<size_t>(i);
      v = {ctf_str_text(fp, ctf_get32(m)), ctf_get32(m + 8), ctf_get32(m + 4)};
    } else {
      const unsigned char *m = t + 16 * static_cast<size_t>(i);
      v = {ctf_str_text(fp, ctf_get32(m)), ctf_get32(m + 8),
           static_cast<uint64_t>(ctf_get32(m + 4)) << 32 | ctf_get32(m + 12)};
    }
    if (int rc = f(v)) return rc;
  }
  return 0;
}

// Works like each_member, but there is a single packed layout of 8 bytes: a name, then a value
// read as signed, so 0xffffffff arrives as -1.
template <typename F>
int each_enumerator(ctf_file *fp, ctf_id_t type, const ctf_type_record *tp, F f) {
  if (ctf_dyn_type *dtd = ctf_dyn_type_of(fp, type)) {
    for (auto *m = static_cast<ctf_dyn_member *>(ctf_list_first(&dtd->members)); m;
         m = static_cast<ctf_dyn_member *>(ctf_list_next(m)))
      if (int rc = f(m->name ? m->name : "", m->value)) return rc;
    return 0;
  }
  size_t incr;
  ctf_record_size(tp, &incr);
  uint32_t vlen = ctf_info_vlen(tp->tr_info);
  auto *t = reinterpret_cast<const unsigned char *>(tp) + incr;
  for (uint32_t i = 0; i < vlen; ++i) {
    const unsigned char *e = t + 8 * static_cast<size_t>(i);
    if (int rc = f(ctf_str_text(fp, ctf_get32(e)), static_cast<int32_t>(ctf_get32(e + 4)))) return rc;
  }
  return 0;
}

// The struct, union or enum behind type (resolved), with the dict holding it.
const ctf_type_record *resolved_record(ctf_file *fp, ctf_id_t *type, ctf_file **holder) {
  // Typedefs and qualifiers are stripped but slices are not, so a slice comes back as a slice. On
  // failure neither *type nor *holder is written. On success the holder may be the parent of fp,
  // and the raw data must be read through it.
  ctf_id_t t = ctf_resolve_type(fp, *type);
  if (t == CTF_ERR) return nullptr;
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, t);
  if (!tp) return nullptr;
  *type = t;
  *holder = ofp;
  return tp;
}

int64_t size_of(ctf_file *fp, ctf_id_t type, int depth);
int64_t align_of(ctf_file *fp, ctf_id_t type, int depth);

}  // namespace

// A sentinel in tr_size marks the long record form: a 20-byte header with the size split into two
// 32-bit halves, so hi 1 and lo 0 mean 4294967296. Otherwise the header is 12 bytes and tr_size is
// the size itself. incr may be null when the header length is not wanted.
uint64_t ctf_record_size(const ctf_type_record *tp, size_t *incr) {
  if (tp->tr_size == CTF_LSIZE_SENT) {
    if (incr) *incr = 20;
    return static_cast<uint64_t>(tp->tr_size_hi) << 32 | tp->tr_size_lo;
  }
  if (incr) *incr = 12;
  return tp->tr_size;
}

// Meant for records in a read-only buffer, where the data specific to the kind follows the header.
// Callers test ctf_dyn_type_of first, since a dynamic type keeps that data in its own fields.
const unsigned char *ctf_record_trailing(const ctf_type_record *tp) {
  size_t incr;
  ctf_record_size(tp, &incr);
  return reinterpret_cast<const unsigned char *>(tp) + incr;
}

// A null result also tells callers that the packed layout applies. The lookup covers fp alone and
// does not go on to the parent, so pass the dict that holds the type, as found by
// ctf_type_record_of.
ctf_dyn_type *ctf_dyn_type_of(ctf_file *fp, ctf_id_t type) {
  if (!(fp->flags & LCTF_RDWR) || !fp->dyn_types) return nullptr;
  return static_cast<ctf_dyn_type *>(
      ctf_dyn_table_lookup(fp->dyn_types, reinterpret_cast<void *>(static_cast<uintptr_t>(type))));
}

// On entry *fpp is the dict being asked; on success it becomes the dict that holds the type, and
// on failure it is left alone. Errors are stored on the dict that was asked, even when the search
// moved to the parent, so the caller finds them where it looks.
const ctf_type_record *ctf_type_record_of(ctf_file **fpp, ctf_id_t type) {
  ctf_file *asked = *fpp, *fp = asked;
  // In a child, ids up to the boundary belong to the parent. With a boundary of 0x7fff, id 5 is
  // looked up in the parent and id 0x8001 in the child itself.
  if ((fp->flags & LCTF_CHILD_DICT) && type <= fp->boundary) {
    if (!fp->parent) {
      ctf_set_error(asked, CTF_ERR_NO_PARENT);
      return nullptr;
    }
    fp = fp->parent;
  }
  if (fp->flags & LCTF_RDWR) {
    ctf_dyn_type *dtd = ctf_dyn_type_of(fp, type);
    if (!dtd) {
      ctf_set_error(asked, CTF_ERR_BAD_ID);
      return nullptr;
    }
    *fpp = fp;
    return &dtd->data;
  }
  // Masking turns an id into an index in its own dict: 0x8001 with a boundary of 0x7fff becomes 1.
  // Index 0 stands for no type and is refused.
  uint32_t index = type & fp->boundary;
  if (index == 0 || index > fp->max_index || !fp->type_offsets) {
    ctf_set_error(asked, CTF_ERR_BAD_ID);
    return nullptr;
  }
  *fpp = fp;
  return reinterpret_cast<const ctf_type_record *>(fp->ctf_buf + fp->type_offsets[index]);
}

// These two compare the id with the boundary and nothing else: they check neither that the type
// exists nor that fp is a child.
int ctf_is_parent_type(const ctf_file *fp, ctf_id_t type) { return type <= fp->boundary; }
int ctf_is_child_type(const ctf_file *fp, ctf_id_t type) { return type > fp->boundary; }

// Reports a slice as a slice, where ctf_kind_of looks through it. On failure the result is -1 and
// the error was set by the record lookup.
int ctf_raw_kind_of(ctf_file *fp, ctf_id_t type) {
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, type);
  if (!tp) return -1;
  return static_cast<int>(ctf_info_kind(tp->tr_info));
}

// Follows slices until another kind turns up, but does not strip typedefs: a slice of a typedef is
// reported as a typedef. The depth bound ends a loop of slices that refer to each other.
int ctf_kind_of(ctf_file *fp, ctf_id_t type) {
  for (int depth = 0; depth < CTF_MAX_DEPTH; ++depth) {
    int kind = ctf_raw_kind_of(fp, type);
    if (kind != CTF_KIND_SLICE) return kind;
    type = ctf_reference_of(fp, type);
    if (type == CTF_ERR) return -1;
  }
  return ctf_set_error(fp, CTF_ERR_CORRUPT);
}

ctf_id_t ctf_reference_of(ctf_file *fp, ctf_id_t type) {
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, type);
  if (!tp) return CTF_ERR;
  switch (ctf_info_kind(tp->tr_info)) {
    case CTF_KIND_POINTER: case CTF_KIND_TYPEDEF: case CTF_KIND_VOLATILE: case CTF_KIND_CONST:
    case CTF_KIND_RESTRICT:
      // Reference kinds reuse tr_size for the id of their target.
      return tp->tr_size;
    case CTF_KIND_SLICE:
      // The lookup goes through ofp because the slice may live in the parent, and a dynamic slice
      // has no packed data to read.
      if (ctf_dyn_type *dtd = ctf_dyn_type_of(ofp, type)) return dtd->slice_type;
      return ctf_get32(ctf_record_trailing(tp));
    default:
      ctf_set_error(fp, CTF_ERR_NOT_REF);
      return CTF_ERR;
  }
}

// Strips typedefs and qualifiers until another kind is reached: const, then typedef, then int
// yields the int. Pointers and slices end the walk. Id 0, given at the start or met on the way, is
// an error, as no record stands for it.
ctf_id_t ctf_resolve_type(ctf_file *fp, ctf_id_t type) {
  if (type == 0) {
    ctf_set_error(fp, CTF_ERR_NONREPRESENTABLE);
    return CTF_ERR;
  }
  ctf_id_t start = type;
  uint64_t limit = chain_limit(fp);
  for (uint64_t steps = 0;; ++steps) {
    ctf_file *ofp = fp;
    const ctf_type_record *tp = ctf_type_record_of(&ofp, type);
    if (!tp) return CTF_ERR;
    if (!is_qualifier_or_typedef(ctf_info_kind(tp->tr_info))) return type;
    // A type that refers to itself is caught at once. Longer loops, such as 3 to 4 and back to 3,
    // run until the step count passes the limit.
    if (tp->tr_size == type || steps > limit) {
      ctf_debug_print("type %" PRId32 " cycle detected\n", static_cast<int32_t>(start));
      ctf_set_error(fp, CTF_ERR_CORRUPT);
      return CTF_ERR;
    }
    type = tp->tr_size;
    if (type == 0) {
      ctf_set_error(fp, CTF_ERR_NONREPRESENTABLE);
      return CTF_ERR;
    }
  }
}

// Removes at most one slice after resolving. What the slice refers to is returned as it stands,
// without being resolved again.
ctf_id_t ctf_resolve_to_base(ctf_file *fp, ctf_id_t type) {
  type = ctf_resolve_type(fp, type);
  if (type == CTF_ERR) return CTF_ERR;
  if (ctf_raw_kind_of(fp, type) == CTF_KIND_SLICE) return ctf_reference_of(fp, type);
  return type;
}

// Looks for a pointer to the type as given, then for a pointer to what it resolves to, so a
// typedef of int can be answered with a pointer to int. The table consulted is that of the dict
// holding the target.
ctf_id_t ctf_pointer_to(ctf_file *fp, ctf_id_t type) {
  for (int pass = 0; pass < 2; ++pass) {
    ctf_file *ofp = fp;
    if (!ctf_type_record_of(&ofp, type)) return CTF_ERR;
    uint32_t index = type & ofp->boundary;
    if (ofp->pointer_table && index < ofp->pointer_capacity && ofp->pointer_table[index])
      return ctf_index_to_type(ofp, ofp->pointer_table[index]);
    if (pass == 0) {
      type = ctf_resolve_type(fp, type);
      // Leaving the loop here means the caller sees CTF_ERR_NO_TYPE_NAME in place of the error
      // from resolving.
      if (type == CTF_ERR) break;
    }
  }
  ctf_set_error(fp, CTF_ERR_NO_TYPE_NAME);
  return CTF_ERR;
}

namespace {

// Pointer and enum sizes come from the data model of the dict that holds the type, not from the
// record. The depth counts nested arrays, so an array that contains itself ends in an error and
// not in endless recursion.
int64_t size_of(ctf_file *fp, ctf_id_t type, int depth) {
  if (depth > CTF_MAX_DEPTH) return ctf_set_error(fp, CTF_ERR_CORRUPT);
  ctf_id_t t = type;
  ctf_file *ofp;
  const ctf_type_record *tp = resolved_record(fp, &t, &ofp);
  if (!tp) return -1;
  switch (ctf_info_kind(tp->tr_info)) {
    case CTF_KIND_POINTER: return ofp->model->dm_pointer;
    case CTF_KIND_FUNCTION: return 0;
    case CTF_KIND_ENUM: return ofp->model->dm_int;
    case CTF_KIND_ARRAY: {
      uint64_t size = ctf_record_size(tp, nullptr);
      // A size stored in the record wins. When it is 0 the size is worked out from the element: 10
      // elements of 4 bytes give 40.
      if (size > 0) return static_cast<int64_t>(size);
      ctf_array_desc ar;
      if (ctf_array_info_of(fp, t, &ar) < 0) return -1;
      int64_t elem = size_of(fp, ar.ad_contents, depth + 1);
      if (elem < 0) return -1;
      int64_t total;
      // Element size and count both come from the data, so their product can exceed 64 bits; that
      // is reported as corruption.
      if (__builtin_mul_overflow(elem, static_cast<int64_t>(ar.ad_count), &total))
        return ctf_set_error(fp, CTF_ERR_CORRUPT);
      return total;
    }
    default: {
      uint64_t size = ctf_record_size(tp, nullptr);
      // A larger value would turn negative in the cast and look like a failure to callers that
      // test for less than 0.
      if (size > INT64_MAX) return ctf_set_error(fp, CTF_ERR_CORRUPT);
      return static_cast<int64_t>(size);
    }
  }
}

int64_t align_of(ctf_file *fp, ctf_id_t type, int depth) {
  if (depth > CTF_MAX_DEPTH) return ctf_set_error(fp, CTF_ERR_CORRUPT);
  ctf_id_t t = type;
  ctf_file *ofp;
  const ctf_type_record *tp = resolved_record(fp, &t, &ofp);
  if (!tp) return -1;
  switch (ctf_info_kind(tp->tr_info)) {
    case CTF_KIND_POINTER: case CTF_KIND_FUNCTION: return ofp->model->dm_pointer;
    case CTF_KIND_ENUM: return ofp->model->dm_int;
    case CTF_KIND_ARRAY: {
      ctf_array_desc ar;
      if (ctf_array_info_of(fp, t, &ar) < 0) return -1;
      // An array is aligned like its element, whatever its count.
      return align_of(fp, ar.ad_contents, depth + 1);
    }
    case CTF_KIND_STRUCT: case CTF_KIND_UNION: {
      // Both take the largest alignment of their members: a struct is
      // aligned for the most demanding member wherever that member sits.
      int64_t best = 0;
      // The callback can stop the walk but has no way to hand back an error, so the flag keeps a
      // failed member apart from a finished walk. A struct without members gives 0.
      bool failed = false;
      each_member(ofp, t, tp, [&](const member_view &m) {
        // Member types are looked up through fp, not the holder, so that errors land on the dict
        // the caller asked.
        int64_t a = align_of(fp, m.type, depth + 1);
        if (a < 0) {
          failed = true;
          return 1;
        }
        if (a > best) best = a;
        return 0;
      });
      return failed ? -1 : best;
    }
    default: {
      // For the remaining kinds, integers and floats among them, the alignment is taken to be the
      // size.
      uint64_t size = ctf_record_size(tp, nullptr);
      if (size > INT64_MAX) return ctf_set_error(fp, CTF_ERR_CORRUPT);
      return static_cast<int64_t>(size);
    }
  }
}

}  // namespace

int64_t ctf_size_of(ctf_file *fp, ctf_id_t type) { return size_of(fp, type, 0); }
int64_t ctf_align_of(ctf_file *fp, ctf_id_t type) { return align_of(fp, type, 0); }

// The type passed in is not resolved first, so a typedef of an integer fails with
// CTF_ERR_NOT_INT_FP; callers resolve it beforehand. What a slice refers to is resolved in the
// loop.
int ctf_encoding_of(ctf_file *fp, ctf_id_t type, ctf_encoding_info *out) {
  // A slice takes the format of what it slices (through further slices) and
  // keeps its own offset and width.
  bool sliced = false;
  uint32_t offset = 0, bits = 0;
  for (int depth = 0; depth < CTF_MAX_DEPTH; ++depth) {
    ctf_file *ofp = fp;
    const ctf_type_record *tp = ctf_type_record_of(&ofp, type);
    if (!tp) return -1;
    ctf_dyn_type *dtd = ctf_dyn_type_of(ofp, type);
    uint32_t kind = ctf_info_kind(tp->tr_info);
    if (kind == CTF_KIND_INTEGER || kind == CTF_KIND_FLOAT) {
      ctf_encoding_info e;
      if (dtd) {
        e = dtd->enc;
      } else {
        // One word packs the encoding: format in the top 8 bits, offset in the next 8, width in
        // the low 16. 0x01000020 is format 1, offset 0 and 32 bits.
        uint32_t w = ctf_get32(ctf_record_trailing(tp));
        e = {w >> 24, (w >> 16) & 0xff, w & 0xffff};
      }
      *out = sliced ? ctf_encoding_info{e.enc_format, offset, bits} : e;
      return 0;
    }
    // An enum has no encoding of its own, so it is accepted when reached through a slice, with
    // format 0. A bare enum falls through to the error below.
    if (sliced && kind == CTF_KIND_ENUM) {
      *out = {0, offset, bits};
      return 0;
    }
    if (kind == CTF_KIND_SLICE) {
      ctf_id_t base;
      uint32_t o, b;
      if (dtd) {
        base = dtd->slice_type;
        o = dtd->slice_offset;
        b = dtd->slice_bits;
      } else {
        const unsigned char *sl = ctf_record_trailing(tp);
        base = ctf_get32(sl);
        o = ctf_get16(sl + 4);
        b = ctf_get16(sl + 6);
      }
      // The outermost slice decides. For a 3-bit slice of an 8-bit slice of an int the result is 3
      // bits with the format of the int.
      if (!sliced) {
        offset = o;
        bits = b;
        sliced = true;
      }
      type = ctf_resolve_type(fp, base);
      if (type == CTF_ERR) return -1;
      continue;
    }
    return ctf_set_error(fp, CTF_ERR_NOT_INT_FP);
  }
  // Reached after CTF_MAX_DEPTH slices in a row, which covers slices that form a loop.
  return ctf_set_error(fp, CTF_ERR_CORRUPT);
}

// Does not resolve the type: a typedef of an array gives CTF_ERR_NOT_ARRAY, so callers here pass
// ids that are already resolved.
int ctf_array_info_of(ctf_file *fp, ctf_id_t type, ctf_array_desc *out) {
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, type);
  if (!tp) return -1;
  if (ctf_info_kind(tp->tr_info) != CTF_KIND_ARRAY) return ctf_set_error(fp, CTF_ERR_NOT_ARRAY);
  if (ctf_dyn_type *dtd = ctf_dyn_type_of(ofp, type)) {
    *out = dtd->arr;
    return 0;
  }
  const unsigned char *a = ctf_record_trailing(tp);
  *out = {ctf_get32(a), ctf_get32(a + 4), ctf_get32(a + 8)};
  return 0;
}

// Returns 0 after the last member, the callback's own value if it stopped the walk, or a negative
// value on failure. A callback that returns -1 therefore cannot be told from a failure by the
// result alone.
int ctf_for_each_member(ctf_file *fp, ctf_id_t type, ctf_member_fn fn, void *arg) {
  ctf_file *ofp;
  const ctf_type_record *tp = resolved_record(fp, &type, &ofp);
  if (!tp) return -1;
  uint32_t kind = ctf_info_kind(tp->tr_info);
  if (kind != CTF_KIND_STRUCT && kind != CTF_KIND_UNION) return ctf_set_error(fp, CTF_ERR_NOT_SOU);
  return each_member(ofp, type, tp, [&](const member_view &m) {
    return fn(m.name, m.type, static_cast<uint32_t>(m.offset), arg);
  });
}

int ctf_member_info_of(ctf_file *fp, ctf_id_t type, const char *name, ctf_member_desc *out) {
  ctf_file *ofp;
  const ctf_type_record *tp = resolved_record(fp, &type, &ofp);
  if (!tp) return -1;
  uint32_t kind = ctf_info_kind(tp->tr_info);
  if (kind != CTF_KIND_STRUCT && kind != CTF_KIND_UNION) return ctf_set_error(fp, CTF_ERR_NOT_SOU);
  int found = each_member(ofp, type, tp, [&](const member_view &m) {
    // Unnamed members are skipped, so an empty name finds nothing. The first match wins, and the
    // search stays at this level without entering nested structs.
    if (m.name[0] == '\0' || std::strcmp(m.name, name) != 0) return 0;
    *out = {m.type, static_cast<uint32_t>(m.offset)};
    return 1;
  });
  return found ? 0 : ctf_set_error(fp, CTF_ERR_BAD_MEMBER);
}

// Reports a type before its members and then descends into each of them. Offsets add up on the
// way: an inner member at 32 within a member at 64 is reported at 96. The depth bound stops a
// struct that contains itself.
int ctf_visit_members_at(ctf_file *fp, ctf_id_t type, ctf_visit_fn fn, void *arg, const char *name,
                         uint64_t offset, int depth) {
  if (depth > CTF_MAX_DEPTH) return ctf_set_error(fp, CTF_ERR_CORRUPT);
  ctf_id_t t = ctf_resolve_type(fp, type);
  if (t == CTF_ERR) return -1;
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, t);
  if (!tp) return -1;
  // The callback gets the type as declared, typedefs included, while the resolved one decides
  // whether to descend. A non-zero result unwinds the whole walk.
  if (int rc = fn(name, type, static_cast<uint32_t>(offset), depth, arg)) return rc;
  uint32_t kind = ctf_info_kind(tp->tr_info);
  if (kind != CTF_KIND_STRUCT && kind != CTF_KIND_UNION) return 0;
  return each_member(ofp, t, tp, [&](const member_view &m) {
    return ctf_visit_members_at(fp, m.type, fn, arg, m.name, offset + m.offset, depth + 1);
  });
}

// The outermost type is reported too, with an empty name, offset 0 and depth 0.
int ctf_visit_members(ctf_file *fp, ctf_id_t type, ctf_visit_fn fn, void *arg) {
  return ctf_visit_members_at(fp, type, fn, arg, "", 0, 0);
}

int ctf_for_each_enumerator(ctf_file *fp, ctf_id_t type, ctf_enumerator_fn fn, void *arg) {
  // Going to the base lets an enum used as a bit-field, which is a slice, list its enumerators as
  // well.
  ctf_id_t t = ctf_resolve_to_base(fp, type);
  if (t == CTF_ERR) return -1;
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, t);
  if (!tp) return -1;
  if (ctf_info_kind(tp->tr_info) != CTF_KIND_ENUM) return ctf_set_error(fp, CTF_ERR_NOT_ENUM);
  return each_enumerator(ofp, t, tp, [&](const char *name, int32_t value) { return fn(name, value, arg); });
}

// When several enumerators share the value, the first in stored order is returned.
const char *ctf_enumerator_name_of(ctf_file *fp, ctf_id_t type, int32_t value) {
  ctf_id_t t = ctf_resolve_to_base(fp, type);
  if (t == CTF_ERR) return nullptr;
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, t);
  if (!tp) return nullptr;
  if (ctf_info_kind(tp->tr_info) != CTF_KIND_ENUM) {
    ctf_set_error(fp, CTF_ERR_NOT_ENUM);
    return nullptr;
  }
  const char *found = nullptr;
  each_enumerator(ofp, t, tp, [&](const char *name, int32_t v) {
    if (v != value) return 0;
    found = name;
    return 1;
  });
  if (!found) ctf_set_error(fp, CTF_ERR_BAD_ENUMERATOR);
  return found;
}

int ctf_enumerator_value_of(ctf_file *fp, ctf_id_t type, const char *name, int32_t *out) {
  ctf_id_t t = ctf_resolve_to_base(fp, type);
  if (t == CTF_ERR) return -1;
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, t);
  if (!tp) return -1;
  if (ctf_info_kind(tp->tr_info) != CTF_KIND_ENUM) return ctf_set_error(fp, CTF_ERR_NOT_ENUM);
  int found = each_enumerator(ofp, t, tp, [&](const char *n, int32_t v) {
    if (std::strcmp(n, name) != 0) return 0;
    // out may be null when the caller just wants to know whether the name exists.
    if (out) *out = v;
    return 1;
  });
  return found ? 0 : ctf_set_error(fp, CTF_ERR_BAD_ENUMERATOR);
}

namespace {
// Argument list of function type t held by ofp: count and a reader.
struct arg_list {
  // Count of stored argument words, including a final 0 that marks a variable argument list.
  uint32_t vlen;
  // Set for a dynamic function type; otherwise null, and the packed words at raw are read.
  const ctf_id_t *dyn;
  const unsigned char *raw;
  // Needs i below vlen, which is not checked here. With no arguments there may be nothing behind
  // either pointer.
  ctf_id_t at(uint32_t i) const { return dyn ? dyn[i] : ctf_get32(raw + 4 * static_cast<size_t>(i)); }
};
}  // namespace

// Fills in the argument reader and the return type, which a function record keeps in tr_size.
// Nothing is copied, so the reader stays usable only while the type's data does.
static int function_args(ctf_file *fp, ctf_id_t type, arg_list *out, ctf_id_t *ret) {
  ctf_id_t t = ctf_resolve_type(fp, type);
  if (t == CTF_ERR) return -1;
  ctf_file *ofp = fp;
  const ctf_type_record *tp = ctf_type_record_of(&ofp, t);
  if (!tp) return -1;
  if (ctf_info_kind(tp->tr_info) != CTF_KIND_FUNCTION) {
    // Stored on the holder as well as on the dict asked; the two differ when a child asks about a
    // type of its parent.
    ctf_set_error(ofp, CTF_ERR_NOT_FUNC);
    return ctf_set_error(fp, CTF_ERR_NOT_FUNC);
  }
  ctf_dyn_type *dtd = ctf_dyn_type_of(ofp, t);
  *out = {ctf_info_vlen(tp->tr_info), dtd ? dtd->args : nullptr, dtd ? nullptr : ctf_record_trailing(tp)};
  *ret = tp->tr_size;
  return 0;
}

namespace {
// The description of a function with return type ret: a last argument 0 marks
// a variable argument list and is not counted.
void describe_function(ctf_id_t ret, const arg_list &args, ctf_function_desc *out) {
  out->fd_return = ret;
  out->fd_argc = args.vlen;
  out->fd_flags = 0;
  // Two stored words, a type and a 0, describe one argument plus a variable list, so fd_argc drops
  // from 2 to 1. The check on vlen keeps the subtraction from wrapping for a function without
  // arguments.
  if (args.vlen > 0 && args.at(args.vlen - 1) == 0) {
    out->fd_argc--;
    out->fd_flags = CTF_FUNCTION_VARARGS;
  }
}

void copy_args(const arg_list &args, uint32_t maximum, ctf_id_t *out) {
  // Used for the adjusted count alone, so that the 0 marking a variable list is not handed out as
  // an argument; the return type passed is a dummy.
  ctf_function_desc fd;
  describe_function(0, args, &fd);
  for (uint32_t i = 0; i < fd.fd_argc && i < maximum; ++i) out[i] = args.at(i);
}
}  // namespace

int ctf_function_type_info_of(ctf_file *fp, ctf_id_t type, ctf_function_desc *out) {
  arg_list args;
  ctf_id_t ret;
  if (function_args(fp, type, &args, &ret) < 0) return -1;
  describe_function(ret, args, out);
  return 0;
}

// Succeeds even when maximum cuts the list short or exceeds it. The number written is not
// reported, so ask ctf_function_type_info_of for the count.
int ctf_function_type_args_of(ctf_file *fp, ctf_id_t type, uint32_t maximum, ctf_id_t *out) {
  arg_list args;
  ctf_id_t ret;
  if (function_args(fp, type, &args, &ret) < 0) return -1;
  copy_args(args, maximum, out);
  return 0;
}

// Covers the dict's own types and not those of its parent. The callback also receives the root
// flag, which ctf_for_each_root_type filters on.
int ctf_for_each_type(ctf_file *fp, ctf_type_fn fn, void *arg) {
  if (fp->flags & LCTF_RDWR) {
    for (auto *d = static_cast<ctf_dyn_type *>(ctf_list_first(&fp->dyn_type_list)); d;
         d = static_cast<ctf_dyn_type *>(ctf_list_next(d)))
      if (int rc = fn(d->type, static_cast<int>(ctf_info_root(d->data.tr_info)), arg)) return rc;
    return 0;
  }
  // Indices start at 1 because 0 stands for no type. The callback is given an id, not the index.
  for (uint32_t i = 1; i <= fp->max_index; ++i) {
    auto *tp = reinterpret_cast<const ctf_type_record *>(fp->ctf_buf + fp->type_offsets[i]);
    if (int rc = fn(ctf_index_to_type(fp, i), static_cast<int>(ctf_info_root(tp->tr_info)), arg)) return rc;
  }
  return 0;
}

int ctf_for_each_root_type(ctf_file *fp, ctf_root_type_fn fn, void *arg) {
  // A lambda without captures is needed to convert to a plain function pointer, so fn and arg
  // travel in this struct. It lives on the stack, which is enough because the walk ends before the
  // function returns.
  struct ctx_t {
    ctf_root_type_fn fn;
    void *arg;
  } ctx{fn, arg};
  return ctf_for_each_type(
      fp,
      [](ctf_id_t type, int root, void *a) -> int {
        auto *c = static_cast<ctx_t *>(a);
        return root ? c->fn(type, c->arg) : 0;
      },
      &ctx);
}

int ctf_for_each_variable(ctf_file *fp, ctf_variable_fn fn, void *arg) {
  if ((fp->flags & LCTF_CHILD_DICT) && !fp->parent) return CTF_ERR_NO_PARENT;
  if (fp->flags & LCTF_RDWR) {
    for (auto *v = static_cast<ctf_dyn_var *>(ctf_list_first(&fp->dyn_var_list)); v;
         v = static_cast<ctf_dyn_var *>(ctf_list_next(v)))
      if (int rc = fn(v->name, v->type, arg)) return rc;
    return 0;
  }
  const unsigned char *vars = fp->ctf_buf + fp->var_offset_in_buf;
  // Packed variables take 8 bytes: a name reference, then the type id.
  for (uint32_t i = 0; i < fp->var_count; ++i) {
    const unsigned char *v = vars + 8 * static_cast<size_t>(i);
    if (int rc = fn(ctf_str_text(fp, ctf_get32(v)), ctf_get32(v + 4), arg)) return rc;
  }
  return 0;
}

// Searches the table of fp first and then those of its ancestors, so a child's variable hides one
// of the same name in the parent. The binary search relies on each table being sorted by name in
// strcmp order.
ctf_id_t ctf_find_variable(ctf_file *fp, const char *name) {
  ctf_file *last = fp;
  for (ctf_file *f = fp; f; f = f->parent) {
    last = f;
    const unsigned char *vars = f->ctf_buf + f->var_offset_in_buf;
    uint32_t lo = 0, hi = f->var_count;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      const unsigned char *v = vars + 8 * static_cast<size_t>(mid);
      const char *vn = ctf_str_raw(f, ctf_get32(v));
      // A name that cannot be read compares as empty, so strcmp gets a valid string.
      int c = std::strcmp(name, vn ? vn : "");
      if (c == 0) return ctf_get32(v + 4);
      if (c < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
  }
  ctf_set_error(last, CTF_ERR_NO_TYPE_INFO);
  return CTF_ERR;
}

namespace {
// Checks index against the symbol table; on failure stores the code.
bool symbol_at(ctf_file *fp, uint64_t index, ctf_elf64_sym *sym) {
  if (!fp->sym_section.sr_data) {
    ctf_set_error(fp, CTF_ERR_NO_SYMTAB);
    return false;
  }
  // The range is checked before the symbol is read. An index past the end and a failed read both
  // give EINVAL.
  if (index >= fp->symbol_count || !ctf_read_symbol(fp, index, sym)) {
    ctf_set_error(fp, EINVAL);
    return false;
  }
  return true;
}
}  // namespace

// Gives an empty string, not null, when there is no name. After a failed symbol lookup the error
// code is set as well.
const char *ctf_symbol_name_of(ctf_file *fp, uint64_t index) {
  ctf_elf64_sym sym;
  if (!symbol_at(fp, index, &sym)) return "";
  // The name must start inside the string table and have its terminator there too, or the returned
  // string would run past the table. The first test also keeps the length passed to memchr from
  // wrapping.
  if (fp->elf_strings && sym.st_name < fp->elf_strings_length &&
      std::memchr(fp->elf_strings + sym.st_name, '\0', fp->elf_strings_length - sym.st_name))
    return fp->elf_strings + sym.st_name;
  return "";
}

ctf_id_t ctf_symbol_type_of(ctf_file *fp, uint64_t index) {
  ctf_elf64_sym sym;
  if (!symbol_at(fp, index, &sym)) return CTF_ERR;
  // The low four bits of st_info are the ELF symbol type; 1 is a data object.
  if ((sym.st_info & 0xf) != 1) {
    ctf_set_error(fp, CTF_ERR_NOT_DATA);
    return CTF_ERR;
  }
  uint32_t off = fp->symbol_offsets[index];
  // 0xffffffff marks a symbol without an entry. Four bytes are read at off, so they must end
  // before the function section. The sum is done in 64 bits, because 0xfffffffe + 4 would wrap to
  // 2 in 32 bits and pass.
  if (off == 0xffffffffu || static_cast<uint64_t>(off) + 4 > fp->header->cth_func_off) {
    ctf_set_error(fp, CTF_ERR_NO_TYPE_INFO);
    return CTF_ERR;
  }
  ctf_id_t type = ctf_get32(fp->ctf_buf + off);
  if (type == 0) {
    ctf_set_error(fp, CTF_ERR_NO_TYPE_INFO);
    return CTF_ERR;
  }
  return type;
}

namespace {
// The function-info slot of symbol index: info word and argument words.
const unsigned char *function_slot(ctf_file *fp, uint64_t index, uint32_t *vlen) {
  ctf_elf64_sym sym;
  if (!symbol_at(fp, index, &sym)) return nullptr;
  // ELF symbol type 2 is a function.
  if ((sym.st_info & 0xf) != 2) {
    ctf_set_error(fp, CTF_ERR_NOT_FUNC);
    return nullptr;
  }
  uint32_t off = fp->symbol_offsets[index];
  uint64_t end = fp->header->cth_object_index_off;
  // This covers the info word alone; the rest of the slot can be checked once that word has given
  // the argument count.
  if (off == 0xffffffffu || off + 4ull > end) {
    ctf_set_error(fp, CTF_ERR_NO_FUNC_INFO);
    return nullptr;
  }
  const unsigned char *p = fp->ctf_buf + off;
  uint32_t word = ctf_get32(p);
  if (word == 0) {
    ctf_set_error(fp, CTF_ERR_NO_FUNC_INFO);
    return nullptr;
  }
  *vlen = ctf_info_vlen(word);
  // A slot holds the info word, the return type and vlen argument words, so 3 arguments take 20
  // bytes. All of it must end before the section that follows, as callers read it without further
  // checks.
  if (ctf_info_kind(word) != CTF_KIND_FUNCTION || off + 8ull + 4ull * *vlen > end) {
    ctf_set_error(fp, CTF_ERR_CORRUPT);
    return nullptr;
  }
  return p;
}
}  // namespace

int ctf_function_info_of(ctf_file *fp, uint64_t index, ctf_function_desc *out) {
  uint32_t vlen;
  const unsigned char *p = function_slot(fp, index, &vlen);
  if (!p) return -1;
  // The return type sits at +4 and the arguments start at +8. The null selects the packed reader.
  describe_function(ctf_get32(p + 4), arg_list{vlen, nullptr, p + 8}, out);
  return 0;
}

int ctf_function_args_of(ctf_file *fp, uint64_t index, uint32_t maximum, ctf_id_t *out) {
  uint32_t vlen;
  const unsigned char *p = function_slot(fp, index, &vlen);
  if (!p) return -1;
  copy_args(arg_list{vlen, nullptr, p + 8}, maximum, out);
  return 0;
}

int ctf_for_each_label(ctf_file *fp, ctf_label_fn fn, void *arg) {
  const ctf_header_t *h = fp->header;
  // Labels fill the space from the label section to the object section at 8 bytes apiece, so 24
  // bytes hold 3. The header must have these offsets in ascending order, or the unsigned
  // difference would wrap.
  uint32_t count = (h->cth_object_off - h->cth_label_off) / 8;
  if (count == 0) return ctf_set_error(fp, CTF_ERR_NO_LABELS);
  const unsigned char *p = fp->ctf_buf + h->cth_label_off;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name = ctf_get32(p + 8 * static_cast<size_t>(i)), type = ctf_get32(p + 8 * static_cast<size_t>(i) + 4);
    const char *text = ctf_str_raw(fp, name);
    if (!text) {
      ctf_debug_print("failed to decode label %u with type %u\n", name, type);
      return ctf_set_error(fp, CTF_ERR_CORRUPT);
    }
    // The descriptor is a local of this loop, so a callback that wants to keep it must copy it, as
    // ctf_label_info_of does.
    ctf_label_desc desc{type};
    if (int rc = fn(text, &desc, arg)) return rc;
  }
  return 0;
}

// The last label is the last by position in the table; names and types are not compared.
const char *ctf_last_label(ctf_file *fp) {
  const ctf_header_t *h = fp->header;
  uint32_t count = (h->cth_object_off - h->cth_label_off) / 8;
  if (count == 0) {
    ctf_set_error(fp, CTF_ERR_NO_LABELS);
    return nullptr;
  }
  const char *text = ctf_str_raw(fp, ctf_get32(fp->ctf_buf + h->cth_label_off + 8 * static_cast<size_t>(count - 1)));
  if (!text) ctf_set_error(fp, CTF_ERR_CORRUPT);
  return text;
}

int ctf_label_info_of(ctf_file *fp, const char *name, ctf_label_desc *out) {
  struct ctx_t {
    const char *name;
    ctf_label_desc *out;
  } ctx{name, out};
  // The lambda returns 1 on a match, so a positive rc means found, 0 means the table ended without
  // a match, and a negative one is an error already set, such as a dict without labels.
  int rc = ctf_for_each_label(
      fp,
      [](const char *n, const ctf_label_desc *d, void *a) -> int {
        auto *c = static_cast<ctx_t *>(a);
        if (std::strcmp(n, c->name) != 0) return 0;
        if (c->out) *c->out = *d;
        return 1;
      },
      &ctx);
  if (rc < 0) return -1;
  if (rc == 0) return ctf_set_error(fp, CTF_ERR_NO_LABEL);
  return 0;
}

// Gives a total order for ids from different dicts, with 0 meaning the very same type. Ids that
// belong to a parent are moved there first, so id 5 seen from two children of one parent compares
// equal. Unrelated dicts are ordered by address, which holds within one run but not between runs.
int ctf_type_order(ctf_file *fpa, ctf_id_t a, ctf_file *fpb, ctf_id_t b) {
  if (fpa == fpb) return a < b ? -1 : a > b ? 1 : 0;
  if (fpa->parent && a <= fpa->boundary && (fpa->flags & LCTF_CHILD_DICT)) fpa = fpa->parent;
  if (fpb->parent && b <= fpb->boundary && (fpb->flags & LCTF_CHILD_DICT)) fpb = fpb->parent;
  if (fpa != fpb) return fpa < fpb ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

namespace {
// Recurses through pointers and arrays; structs are not entered. Past the depth bound the answer
// is 0, and so it is when a type cannot be resolved.
int compatible(ctf_file *fpa, ctf_id_t a, ctf_file *fpb, ctf_id_t b, int depth) {
  if (ctf_type_order(fpa, a, fpb, b) == 0) return 1;
  if (depth > CTF_MAX_DEPTH) return 0;
  ctf_id_t ra = ctf_resolve_type(fpa, a), rb = ctf_resolve_type(fpb, b);
  if (ra == CTF_ERR || rb == CTF_ERR) return 0;
  // ctf_kind_of looks through slices, so a bit-field of an integer counts as an integer here and
  // is told apart by its encoding below.
  int ka = ctf_kind_of(fpa, ra), kb = ctf_kind_of(fpb, rb);
  ctf_file *ha = fpa, *hb = fpb;
  const ctf_type_record *ta = ctf_type_record_of(&ha, ra), *tb = ctf_type_record_of(&hb, rb);
  bool same_name = false;
  if (ta && tb) {
    // Name references are relative to the strings of the dict that holds the type, hence ha and hb
    // instead of fpa and fpb.
    const char *na = ctf_str_raw(ha, ta->tr_name), *nb = ctf_str_raw(hb, tb->tr_name);
    same_name = na && nb && std::strcmp(na, nb) == 0;
  }
  // An enum and an integer match whatever their widths, so this must come before the test for
  // equal kinds.
  if ((ka == CTF_KIND_ENUM && kb == CTF_KIND_INTEGER) || (ka == CTF_KIND_INTEGER && kb == CTF_KIND_ENUM)) return 1;
  if (ka != kb || ka < 0) return 0;
  switch (ka) {
    case CTF_KIND_INTEGER: case CTF_KIND_FLOAT: {
      ctf_encoding_info ea, eb;
      if (ctf_encoding_of(fpa, ra, &ea) < 0 || ctf_encoding_of(fpb, rb, &eb) < 0) return 0;
      // All three parts must agree, so a 3-bit slice of an int does not match the plain int.
      return ea.enc_format == eb.enc_format && ea.enc_offset == eb.enc_offset && ea.enc_bits == eb.enc_bits;
    }
    case CTF_KIND_POINTER:
      return compatible(fpa, ctf_reference_of(fpa, ra), fpb, ctf_reference_of(fpb, rb), depth + 1);
    case CTF_KIND_ARRAY: {
      ctf_array_desc da, db;
      if (ctf_array_info_of(fpa, ra, &da) < 0 || ctf_array_info_of(fpb, rb, &db) < 0) return 0;
      return da.ad_count == db.ad_count && compatible(fpa, da.ad_contents, fpb, db.ad_contents, depth + 1) &&
             compatible(fpa, da.ad_index, fpb, db.ad_index, depth + 1);
    }
    case CTF_KIND_STRUCT: case CTF_KIND_UNION:
      // Name and size decide; members are not compared.
      return same_name && ctf_size_of(fpa, ra) == ctf_size_of(fpb, rb);
    case CTF_KIND_ENUM: {
      if (!same_name) return 0;
      ctf_encoding_info ea, eb;
      int sa = ctf_encoding_of(fpa, ra, &ea), sb = ctf_encoding_of(fpb, rb, &eb);
      // Plain enums have no encoding, so both calls fail and the shared name is enough. If one or
      // both are slices, both must have an encoding and the two must be equal.
      if (sa < 0 && sb < 0) return 1;
      return sa == 0 && sb == 0 && ea.enc_format == eb.enc_format && ea.enc_offset == eb.enc_offset &&
             ea.enc_bits == eb.enc_bits;
    }
    case CTF_KIND_FORWARD:
      return same_name;
    default:
      return 0;
  }
}
}  // namespace

// The result is 1 or 0 with no separate failure value; a lookup that fails along the way may leave
// an error set on a dict.
int ctf_types_compatible(ctf_file *fpa, ctf_id_t a, ctf_file *fpb, ctf_id_t b) {
  return compatible(fpa, a, fpb, b, 0);
}
