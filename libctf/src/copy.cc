// Copying a type and everything it refers to from one dict into a writable
// one, reusing identical types and refusing conflicting ones.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctf-impl.h"

namespace {

// Copies a type graph between dicts by depth-first recursion: ctf_copy_type starts copy_inner,
// which settles one type and goes through copy_ref for the types it refers to. Two records steer
// the walk. The mapping table on the destination outlives a call and links a source dict and index
// to a destination index, while copy_set on the source holds the identifiers met during one
// top-level call. A usable mapping ends the work at once; otherwise a destination type of the same
// name may be reused or refused as a conflict, and failing that a new type is defined. Errors end
// up on the destination dict.
void *int_key(uint32_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// The dict a type is recorded under: a child's parent for parent types.
ctf_file *holder_of(ctf_file *fp, ctf_id_t type) {
  // Identifiers up to the boundary belong to the parent. With a boundary of 0x7fff, a child sends
  // type 0x12 to its parent and keeps 0x8003 for itself, so a parent type reached through two
  // children is filed under one source key.
  if ((fp->flags & LCTF_CHILD_DICT) && fp->parent && type <= fp->boundary) return fp->parent;
  return fp;
}

bool same_encoding(const ctf_encoding_info &a, const ctf_encoding_info &b) {
  return a.enc_format == b.enc_format && a.enc_offset == b.enc_offset && a.enc_bits == b.enc_bits;
}

// Lets a caller store the code and leave in one statement. Codes raised by the source are handed
// over as src->error, because the caller of a copy looks for the reason on the destination.
ctf_id_t fail(ctf_file *fp, int code) {
  ctf_set_error(fp, code);
  return CTF_ERR;
}

struct member_info {
  std::string name;
  ctf_id_t type;
  uint32_t offset;
};

// Gathers the members before any of them is copied, so the recursion in copy_inner does not run
// inside the iterator's callback. When iteration fails, ok is false and the list must not be used.
std::vector<member_info> members_of(ctf_file *fp, ctf_id_t type, bool *ok) {
  std::vector<member_info> out;
  *ok = ctf_for_each_member(fp, type, [](const char *name, ctf_id_t t, uint32_t off, void *arg) {
    static_cast<std::vector<member_info> *>(arg)->push_back({name, t, off});
    return 0;
  }, &out) == 0;
  return out;
}

std::vector<std::pair<std::string, int32_t>> enumerators_of(ctf_file *fp, ctf_id_t type) {
  std::vector<std::pair<std::string, int32_t>> out;
  ctf_for_each_enumerator(fp, type, [](const char *name, int32_t v, void *arg) {
    static_cast<std::vector<std::pair<std::string, int32_t>> *>(arg)->push_back({name, v});
    return 0;
  }, &out);
  return out;
}

// Declared ahead because copy_ref and copy_inner call each other.
ctf_id_t copy_inner(ctf_file *dst, ctf_file *src, ctf_id_t s, int depth);

// Copies a referenced type; void (0) stays void.
ctf_id_t copy_ref(ctf_file *dst, ctf_file *src, ctf_id_t s, int depth) {
  // Void has no record to look up, so it has to stop here. Other types go one level deeper, which
  // is what the depth limit in copy_inner counts.
  if (s == 0) return 0;
  return copy_inner(dst, src, s, depth + 1);
}

// Decides in a fixed order: an earlier mapping, then a candidate with the same name, then a new
// definition. Each step may return early, so the switch further down sees just the cases that
// still need their references compared or copied. Returns the identifier in dst, or CTF_ERR with
// the reason stored on dst.
ctf_id_t copy_inner(ctf_file *dst, ctf_file *src, ctf_id_t s, int depth) {
  if (!(dst->flags & LCTF_RDWR)) return fail(dst, CTF_ERR_READ_ONLY);
  // Bounds the recursion, so that a reference chain deeper than the limit is reported as corrupt
  // input instead of exhausting the stack.
  if (depth > CTF_MAX_DEPTH) return fail(dst, CTF_ERR_CORRUPT);
  // The lookup takes the address of sfp so that it can switch to the dict that holds the record.
  // The name offset in the record is then read through sfp, not src.
  ctf_file *sfp = src;
  const ctf_type_record *tp = ctf_type_record_of(&sfp, s);
  if (!tp) return fail(dst, src->error);
  if (ctf_resolve_type(src, s) == CTF_ERR && src->error == CTF_ERR_NONREPRESENTABLE)
    return fail(dst, CTF_ERR_NONREPRESENTABLE);
  const char *name_raw = ctf_str_raw(sfp, tp->tr_name);
  std::string name = name_raw ? name_raw : "";
  uint32_t kind = ctf_info_kind(tp->tr_info), root = ctf_info_root(tp->tr_info), vlen = ctf_info_vlen(tp->tr_info);
  // The size field doubles as a reference: for pointers, qualifiers and typedefs it holds the
  // target type, and for a forward the kind it stands for.
  uint32_t s_ref = tp->tr_size;

  ctf_file *mapped_in = dst;
  ctf_id_t d = ctf_type_mapping_of(src, s, &mapped_in);
  if (d) {
    // An identifier already in copy_set was met during this top-level call, so its mapping is
    // current and is returned unchecked. This is what ends a cycle such as a struct with a pointer
    // to itself: its mapping exists before its members are copied.
    if (src->copy_set && ctf_dyn_table_has(src->copy_set, int_key(s))) return d;
    int dkind = ctf_raw_kind_of(dst, d);
    // A mapping left by an earlier call is trusted when the kind still matches and, for structs,
    // unions and enums, the member count too. A struct mapped with 3 members that now has 4 in the
    // source drops through and is compared or copied again.
    if (dkind == static_cast<int>(kind)) {
      if (kind != CTF_KIND_STRUCT && kind != CTF_KIND_UNION && kind != CTF_KIND_ENUM) return d;
      ctf_file *dh = dst;
      const ctf_type_record *dtp = ctf_type_record_of(&dh, d);
      if (dtp && ctf_info_vlen(dtp->tr_info) == vlen) return d;
    }
  }
  // A forward to a struct must be looked up among the struct tags, so the search uses the kind it
  // stands for and not the forward kind itself.
  uint32_t fwd_kind = kind == CTF_KIND_FORWARD ? s_ref : kind;
  ctf_id_t cand = 0;
  int ckind = -1;
  // Hidden and unnamed types get no candidate, so they cannot conflict by name and cand stays 0.
  if (root && !name.empty()) {
    cand = ctf_find_raw_name(dst, fwd_kind, name.c_str());
    if (cand) ckind = ctf_raw_kind_of(dst, cand);
  }
  bool s_sue = kind == CTF_KIND_STRUCT || kind == CTF_KIND_UNION || kind == CTF_KIND_ENUM;
  if (cand && ckind != static_cast<int>(kind)) {
    // A forward in the source is satisfied by the complete type of that name in the destination,
    // so nothing is added and the mapping points at the complete type.
    if (kind == CTF_KIND_FORWARD && (ckind == CTF_KIND_STRUCT || ckind == CTF_KIND_UNION || ckind == CTF_KIND_ENUM)) {
      ctf_type_mapping_add(src, s, dst, cand);
      return cand;
    }
    // The one other mismatch let through is a forward in the destination meeting a struct, union
    // or enum definition. An integer against a typedef of the same name, for instance, is refused
    // here.
    if (!(ckind == CTF_KIND_FORWARD && s_sue)) {
      ctf_debug_print("Conflict for type %s: kinds differ, new: %i; old (ID %" PRIx32 "): %i\n", name.c_str(),
                      kind, cand, ckind);
      return fail(dst, CTF_ERR_CONFLICT);
    }
  }
  if (kind == CTF_KIND_INTEGER || kind == CTF_KIND_FLOAT || kind == CTF_KIND_SLICE) {
    ctf_encoding_info se;
    if (ctf_encoding_of(src, s, &se) < 0) return fail(dst, src->error);
    if (cand) {
      ctf_encoding_info ce;
      if (ctf_encoding_of(dst, cand, &ce) < 0) return CTF_ERR;
      ctf_file *ch = dst;
      const ctf_type_record *ctp = ctf_type_record_of(&ch, cand);
      bool croot = ctp && ctf_info_root(ctp->tr_info);
      // Equal encodings make the two base types the same, so the candidate is reused. With
      // different encodings a root candidate is a conflict, while a hidden one is passed over and
      // a new type is defined below.
      if (same_encoding(se, ce)) {
        if (kind != CTF_KIND_SLICE) {
          ctf_type_mapping_add(src, s, dst, cand);
          return cand;
        }
      } else if (croot) {
        ctf_debug_print("Conflict for type %s: encodings differ\n", name.c_str());
        return fail(dst, CTF_ERR_CONFLICT);
      }
    }
  }
  if (!src->copy_set) {
    src->copy_set = ctf_dyn_table_create(ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
    if (!src->copy_set) return fail(dst, ENOMEM);
  }
  // Marked before any reference is followed, so that a reference leading back here is recognised
  // by the copy_set test above. The stored 1 is just a value that is not null.
  if (ctf_dyn_table_insert(src->copy_set, int_key(s), int_key(1)) != 0) return fail(dst, ENOMEM);

  ctf_id_t result = CTF_ERR;
  switch (kind) {
    case CTF_KIND_INTEGER: case CTF_KIND_FLOAT: {
      ctf_encoding_info se;
      // The same query succeeded before the switch, so its result is not tested again.
      ctf_encoding_of(src, s, &se);
      result = kind == CTF_KIND_INTEGER ? ctf_define_integer(dst, root, name.c_str(), &se)
                                        : ctf_define_float(dst, root, name.c_str(), &se);
      break;
    }
    case CTF_KIND_SLICE: {
      ctf_encoding_info se;
      ctf_encoding_of(src, s, &se);
      ctf_id_t base = ctf_reference_of(src, s);
      if (base == CTF_ERR) return fail(dst, src->error);
      ctf_id_t nb = copy_ref(dst, src, base, depth);
      if (nb == CTF_ERR) return CTF_ERR;
      result = ctf_define_slice(dst, root, nb, &se);
      break;
    }
    case CTF_KIND_POINTER: case CTF_KIND_VOLATILE: case CTF_KIND_CONST: case CTF_KIND_RESTRICT: {
      ctf_id_t nr = copy_ref(dst, src, s_ref, depth);
      if (nr == CTF_ERR) return CTF_ERR;
      if (kind == CTF_KIND_POINTER) result = ctf_define_pointer(dst, root, nr);
      if (kind == CTF_KIND_VOLATILE) result = ctf_define_volatile(dst, root, nr);
      if (kind == CTF_KIND_CONST) result = ctf_define_const(dst, root, nr);
      if (kind == CTF_KIND_RESTRICT) result = ctf_define_restrict(dst, root, nr);
      break;
    }
    case CTF_KIND_ARRAY: {
      ctf_array_desc ad;
      if (ctf_array_info_of(src, s, &ad) < 0) return fail(dst, src->error);
      // Element and index types are copied before the comparison, since the candidate's
      // identifiers belong to dst and can be compared only with identifiers from dst.
      ctf_id_t ne = copy_ref(dst, src, ad.ad_contents, depth);
      if (ne == CTF_ERR) return CTF_ERR;
      ctf_id_t ni = copy_ref(dst, src, ad.ad_index, depth);
      if (ni == CTF_ERR) return CTF_ERR;
      ctf_array_desc nd{ne, ni, ad.ad_count};
      if (cand) {
        ctf_array_desc cd;
        if (ctf_array_info_of(dst, cand, &cd) < 0) return CTF_ERR;
        if (cd.ad_contents != nd.ad_contents || cd.ad_index != nd.ad_index || cd.ad_count != nd.ad_count) {
          ctf_debug_print("Conflict for type %s against ID %" PRIx32 ": array info differs, old %" PRIx32 "/%" PRIx32
                          "/%x; new: %" PRIx32 "/%" PRIx32 "/%x\n",
                          name.c_str(), cand, ad.ad_contents, ad.ad_index, ad.ad_count, cd.ad_contents, cd.ad_index,
                          cd.ad_count);
          return fail(dst, CTF_ERR_CONFLICT);
        }
        result = cand;
      } else {
        result = ctf_define_array(dst, root, &nd);
      }
      break;
    }
    case CTF_KIND_FUNCTION: {
      // The arguments and the variable-argument flag travel with the type.
      ctf_function_desc fd;
      if (ctf_function_type_info_of(src, s, &fd) < 0) return fail(dst, src->error);
      std::vector<ctf_id_t> args(fd.fd_argc);
      if (fd.fd_argc && ctf_function_type_args_of(src, s, fd.fd_argc, args.data()) < 0) return fail(dst, src->error);
      ctf_id_t nr = copy_ref(dst, src, fd.fd_return, depth);
      if (nr == CTF_ERR) return CTF_ERR;
      // Rewrites the list in place from source identifiers to destination ones. A 0 entry passes
      // through copy_ref unchanged.
      for (auto &a : args) {
        a = copy_ref(dst, src, a, depth);
        if (a == CTF_ERR) return CTF_ERR;
      }
      ctf_function_desc nd{nr, fd.fd_argc, fd.fd_flags};
      result = ctf_define_function(dst, root, &nd, args.data());
      break;
    }
    case CTF_KIND_STRUCT: case CTF_KIND_UNION: {
      int64_t ssize = ctf_size_of(src, s);
      if (ssize < 0) return fail(dst, src->error);
      bool ok;
      std::vector<member_info> members = members_of(src, s, &ok);
      if (!ok) return fail(dst, src->error);
      // A complete candidate is compared and never altered: sizes must be equal, and each source
      // member must be found by name at the same bit offset. Differences are gathered over the
      // whole list before the conflict is returned, so the debug output names them together.
      if (cand && ckind != CTF_KIND_FORWARD) {
        int64_t csize = ctf_size_of(dst, cand);
        if (csize != ssize) {
          ctf_debug_print("Conflict for type %s against ID %" PRIx32 ": union size differs, old %" PRId32
                          ", new %" PRId32 "\n",
                          name.c_str(), cand, static_cast<int32_t>(ssize), static_cast<int32_t>(csize));
          return fail(dst, CTF_ERR_CONFLICT);
        }
        bool differ = false;
        for (const auto &m : members) {
          ctf_member_desc cm;
          if (ctf_member_info_of(dst, cand, m.name.c_str(), &cm) < 0) {
            ctf_debug_print("Conflict due to member %s iteration error: %s.\n", m.name.c_str(),
                            ctf_error_text(ctf_last_error(dst)));
            differ = true;
          } else if (cm.md_offset != m.offset) {
            ctf_debug_print("Conflict due to member %s offset change: %" PRIx32 " versus %" PRIx32 "\n",
                            m.name.c_str(), cm.md_offset, m.offset);
            differ = true;
          }
        }
        if (differ) {
          ctf_debug_print("Conflict for type %s against ID %" PRIx32 ": members differ, see above\n", name.c_str(),
                          cand);
          return fail(dst, CTF_ERR_CONFLICT);
        }
        result = cand;
        break;
      }
      ctf_id_t nt = ctf_define_sou_new(dst, root, name.c_str(), kind, static_cast<uint64_t>(ssize));
      if (nt == CTF_ERR) return CTF_ERR;
      // Recorded before the members, so that members pointing back at the
      // struct find it.
      ctf_type_mapping_add(src, s, dst, nt);
      // Definitions are allocated one by one, so this pointer stays valid while copying the
      // members adds further types to dst.
      ctf_dyn_type *dtd = ctf_dyn_type_of(dst, nt);
      bool failed = false;
      int first_error = 0;
      for (const auto &m : members) {
        ctf_id_t mt = copy_ref(dst, src, m.type, depth);
        if (mt == CTF_ERR) {
          // A member type that cannot be represented does not fail the struct: the member is kept
          // with CTF_ERR as its type. For other errors the first code is saved, as later members
          // may overwrite dst->error, and the loop still runs to the end.
          if (dst->error != CTF_ERR_NONREPRESENTABLE && !failed) {
            failed = true;
            first_error = dst->error;
          }
        }
        auto *dm = static_cast<ctf_dyn_member *>(std::calloc(1, sizeof(ctf_dyn_member)));
        char *copy = m.name.empty() ? nullptr : strdup(m.name.c_str());
        if (!dm || (!m.name.empty() && !copy)) {
          std::free(dm);
          std::free(copy);
          return fail(dst, EAGAIN);
        }
        dm->name = copy;
        dm->type = mt;
        dm->offset = m.offset;
        dm->value = -1;
        // Members are appended directly and not through ctf_define_member_at, which keeps the
        // source offsets exactly as they are but leaves the member count for this code to set.
        ctf_list_add_last(&dtd->members, dm);
      }
      // The count was 0 while the members were being added. Types that point back here are not
      // misled by that, because the copy_set test returns the mapping before counts are compared.
      dtd->data.tr_info = ctf_make_info(kind, root, vlen);
      dst->flags |= LCTF_UNSAVED;
      if (failed) return fail(dst, first_error);
      result = nt;
      break;
    }
    case CTF_KIND_ENUM: {
      auto se = enumerators_of(src, s);
      if (cand && ckind != CTF_KIND_FORWARD) {
        auto ce = enumerators_of(dst, cand);
        bool differ = false;
        auto check = [&](const decltype(se) &a, const decltype(se) &b) {
          for (const auto &[n, v] : a) {
            bool found = false;
            for (const auto &[n2, v2] : b)
              if (n == n2) {
                found = true;
                if (v != v2) {
                  ctf_debug_print("Conflict due to value change: %i versus %i\n", v, v2);
                  differ = true;
                }
              }
            if (!found) {
              ctf_debug_print("Conflict due to member %s iteration error: %s.\n", n.c_str(),
                              ctf_error_text(CTF_ERR_BAD_ENUMERATOR));
              differ = true;
            }
          }
        };
        // Compared in both directions because one pass finds just what the second list lacks. With
        // source {A=0} and candidate {A=0, B=1} the first pass is satisfied and the second reports
        // B.
        check(se, ce);
        check(ce, se);
        if (differ) {
          ctf_debug_print("Conflict for enum %s against ID %" PRIx32 ": members differ, see above\n", name.c_str(),
                          cand);
          return fail(dst, CTF_ERR_CONFLICT);
        }
        result = cand;
        break;
      }
      // If the candidate is a forward, ctf_define_enum turns it into the enum and keeps its
      // identifier, so types that already refer to the forward now see the enum.
      result = ctf_define_enum(dst, root, name.c_str());
      if (result == CTF_ERR) return CTF_ERR;
      for (const auto &[n, v] : se)
        if (ctf_define_enumerator(dst, result, n.c_str(), v) < 0) return CTF_ERR;
      break;
    }
    case CTF_KIND_FORWARD:
      // A candidate that reaches this point is itself a forward, since other kinds were settled
      // above.
      result = cand ? cand : ctf_define_forward(dst, root, name.c_str(), fwd_kind);
      break;
    case CTF_KIND_TYPEDEF: {
      ctf_id_t nr = copy_ref(dst, src, s_ref, depth);
      if (nr == CTF_ERR) return CTF_ERR;
      if (cand) {
        // A typedef of the same name aliasing something else is a different type.
        ctf_id_t ctarget = ctf_reference_of(dst, cand);
        if (ctarget != nr) {
          ctf_debug_print("Conflict for type %s against ID %" PRIx32 ": typedef targets differ\n", name.c_str(), cand);
          return fail(dst, CTF_ERR_CONFLICT);
        }
        result = cand;
      } else {
        result = ctf_define_typedef(dst, root, name.c_str(), nr);
      }
      break;
    }
    default:
      return fail(dst, CTF_ERR_CORRUPT);
  }
  // New structs and unions were mapped before their members, so for them this repeats the same
  // entry; for the other kinds it is the first record.
  if (result != CTF_ERR) ctf_type_mapping_add(src, s, dst, result);
  return result;
}

}  // namespace

ctf_id_t ctf_copy_type(ctf_file *dst, ctf_file *src, ctf_id_t type) {
  if (!src->copy_set) {
    src->copy_set = ctf_dyn_table_create(ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
    if (!src->copy_set) return fail(dst, ENOMEM);
  }
  ctf_id_t result = copy_inner(dst, src, type, 0);
  // Emptied on success and on failure alike, so that the next call tests older mappings again
  // before relying on them. The table itself is kept for reuse.
  ctf_dyn_table_empty(src->copy_set);
  return result;
}

// Files the pair under the dicts that hold the types, as bare indexes without the child bit. It
// returns nothing: if memory runs out the pair is left unrecorded, and a later lookup answers 0 as
// for a type that was not copied.
void ctf_type_mapping_add(ctf_file *src, ctf_id_t src_type, ctf_file *dst, ctf_id_t dst_type) {
  src = holder_of(src, src_type);
  dst = holder_of(dst, dst_type);
  if (!dst->link_type_mapping) {
    dst->link_type_mapping = ctf_dyn_table_create(ctf_hash_type_key, ctf_hash_eq_type_key, std::free, nullptr);
    if (!dst->link_type_mapping) return;
  }
  auto *key = static_cast<ctf_link_type_key *>(std::malloc(sizeof(ctf_link_type_key)));
  if (!key) return;
  *key = {src, src_type & src->boundary};
  if (ctf_dyn_table_insert(dst->link_type_mapping, key, int_key(dst_type & dst->boundary)) != 0) std::free(key);
}

// Looks in the given destination first and then up its parents, leaving *dst at the dict where the
// search ended. Returns 0 when there is no mapping, which is unambiguous because a missing entry
// reads as index 0.
ctf_id_t ctf_type_mapping_of(ctf_file *src, ctf_id_t src_type, ctf_file **dst) {
  src = holder_of(src, src_type);
  ctf_link_type_key key{src, src_type & src->boundary};
  for (ctf_file *d = *dst; d; d = d->parent) {
    *dst = d;
    if (!d->link_type_mapping) continue;
    auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctf_dyn_table_lookup(d->link_type_mapping, &key)));
    // Turns the stored index back into an identifier. In a child with a boundary of 0x7fff, index
    // 5 becomes 0x8005; in a dict without a parent it stays 5.
    if (index) return d->parent ? (index | (d->boundary + 1)) : index;
  }
  return 0;
}
