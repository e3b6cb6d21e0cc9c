// Opening dicts: header checks, inflation, byte swapping, the version 1
// upgrade, the type and name tables, the symbol map; closing and parents.
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <zlib.h>

#include "ctf-impl.h"

namespace {

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }

// Swaps whole words in place; a remainder of fewer than four bytes stays as it was.
void swap_words(unsigned char *p, size_t bytes) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) ctf_put32(p + i, swap32(ctf_get32(p + i)));
}

// A null name becomes an empty string, so a null result can only mean that memory ran out, which
// ctf_bufopen checks for.
char *dup_name(const char *name) { return strdup(name ? name : ""); }

// Byte-swaps the data area of an opposite-order dict in place.
int flip_data(const ctf_header_t *h, unsigned char *buf) {
  // These sections are swapped in bulk as words. The type section needs a walk because slices hold
  // halfwords, and the string section is bytes and stays untouched.
  swap_words(buf + h->cth_label_off, h->cth_object_off - h->cth_label_off);
  swap_words(buf + h->cth_object_off, h->cth_func_off - h->cth_object_off);
  swap_words(buf + h->cth_func_off, h->cth_object_index_off - h->cth_func_off);
  swap_words(buf + h->cth_object_index_off, h->cth_func_index_off - h->cth_object_index_off);
  swap_words(buf + h->cth_func_index_off, h->cth_var_off - h->cth_func_index_off);
  swap_words(buf + h->cth_var_off, h->cth_typeoff - h->cth_var_off);
  size_t pos = h->cth_typeoff, end = h->cth_stroff;
  while (pos < end) {
    if (end - pos < 12) return CTF_ERR_CORRUPT;
    unsigned char *p = buf + pos;
    // The fixed part is swapped before it is read, because kind, vlen and size decide how much
    // data follows and how it is laid out.
    swap_words(p, 12);
    uint32_t info = ctf_get32(p + 4);
    uint64_t size = ctf_get32(p + 8);
    size_t incr = 12;
    // The sentinel says that the real size follows as a high and a low word, making the fixed part
    // 20 bytes instead of 12.
    if (size == CTF_LSIZE_SENT) {
      if (end - pos < 20) return CTF_ERR_CORRUPT;
      swap_words(p + 12, 8);
      size = static_cast<uint64_t>(ctf_get32(p + 12)) << 32 | ctf_get32(p + 16);
      incr = 20;
    }
    uint32_t kind = ctf_info_kind(info), vlen = ctf_info_vlen(info);
    if (kind > CTF_KIND_MAX) {
      ctf_debug_print("unhandled CTF kind in endianness conversion -- %x\n", kind);
      return CTF_ERR_CORRUPT;
    }
    int64_t trailing = ctf_version_table[4].ctfo_get_trailing(kind, size, vlen);
    // A negative length, or one running past the type section, is rejected before the trailing
    // data is touched.
    if (trailing < 0 || static_cast<uint64_t>(trailing) > end - pos - incr) return CTF_ERR_CORRUPT;
    unsigned char *t = p + incr;
    // A slice holds a word and two halfwords. Swapping its last four bytes as one word would also
    // exchange the halfwords: 00 01 00 08 must become 01 00 08 00, not 08 00 01 00.
    if (kind == CTF_KIND_SLICE) {
      ctf_put32(t, swap32(ctf_get32(t)));
      uint16_t a = swap16(ctf_get16(t + 4)), b = swap16(ctf_get16(t + 6));
      std::memcpy(t + 4, &a, 2);
      std::memcpy(t + 6, &b, 2);
    } else {
      swap_words(t, static_cast<size_t>(trailing));
    }
    pos += incr + static_cast<size_t>(trailing);
  }
  return 0;
}

// Rewrites a version 1 type section in the version 2 forms.
int upgrade_types(ctf_file *fp) {
  // The first pass checks the records and adds up the growth; the second writes them into a buffer
  // of exactly the resulting size. The second repeats no checks, so a change to a record's length
  // in one pass must be made in the other. Type numbers widen from 16 to 32 bits, which accounts
  // for part of the growth.
  ctf_header_t *h = fp->header;
  const ctf_version_ops *v1 = &ctf_version_table[1];
  const unsigned char *old = fp->ctf_buf;
  size_t pos = h->cth_typeoff, end = h->cth_stroff;
  int64_t growth = 0;
  while (pos < end) {
    uint64_t size;
    size_t incr;
    uint32_t info, tsize;
    if (!v1->ctfo_get_size_incr(old + pos, end - pos, &size, &incr, &info, &tsize)) return CTF_ERR_CORRUPT;
    uint32_t kind = v1->ctfo_get_kind(info), vlen = v1->ctfo_get_vlen(info);
    // Version 1 has no slices, so a kind number this high means bad data.
    if (kind >= CTF_KIND_SLICE) return CTF_ERR_CORRUPT;
    int64_t old_trailing = v1->ctfo_get_trailing(kind, size, vlen);
    int64_t new_trailing = ctf_version_table[2].ctfo_get_trailing(kind, size, vlen);
    if (old_trailing < 0 || new_trailing < 0) return CTF_ERR_CORRUPT;
    if (static_cast<uint64_t>(old_trailing) > end - pos - incr) return CTF_ERR_CORRUPT;
    // Sizes above CTF_MAX_SIZE need the 20-byte fixed part, and the second pass makes the same
    // choice. Growth is the new record length less the old one.
    int64_t new_fixed = size > CTF_MAX_SIZE ? 20 : 12;
    growth += new_fixed + new_trailing - static_cast<int64_t>(incr) - old_trailing;
    pos += incr + static_cast<size_t>(old_trailing);
  }
  if (pos != end) return CTF_ERR_CORRUPT;
  uint64_t new_size = fp->data_size + static_cast<uint64_t>(growth);
  // Header offsets are 32 bits wide, so the grown dict must still fit them.
  if (new_size > 0xffffffffu) return CTF_ERR_CORRUPT;
  auto *nb = static_cast<unsigned char *>(std::calloc(1, new_size ? new_size : 1));
  if (!nb) return CTF_ERR_ZALLOC;
  std::memcpy(nb, old, h->cth_typeoff);
  // Bytes ahead of the types keep their place while the strings move up: with types ending at 1000
  // and a growth of 200, the strings start at 1200.
  std::memcpy(nb + end + growth, old + end, fp->data_size - end);
  // Second pass, writing the new records.
  unsigned char *out = nb + h->cth_typeoff;
  pos = h->cth_typeoff;
  while (pos < end) {
    uint64_t size;
    size_t incr;
    uint32_t info, tsize;
    v1->ctfo_get_size_incr(old + pos, end - pos, &size, &incr, &info, &tsize);
    uint32_t kind = v1->ctfo_get_kind(info), vlen = v1->ctfo_get_vlen(info), root = v1->ctfo_get_root(info);
    const unsigned char *t = old + pos + incr;
    ctf_put32(out, ctf_get32(old + pos));
    ctf_put32(out + 4, ctf_make_info(kind, root, vlen));
    switch (kind) {
      // In these kinds the word after info is a type number or, for a forward, a kind, so tsize is
      // carried over and no size is written.
      case CTF_KIND_POINTER: case CTF_KIND_FUNCTION: case CTF_KIND_FORWARD: case CTF_KIND_TYPEDEF:
      case CTF_KIND_VOLATILE: case CTF_KIND_CONST: case CTF_KIND_RESTRICT:
        ctf_put32(out + 8, tsize);
        out += 12;
        break;
      default:
        if (size > CTF_MAX_SIZE) {
          ctf_put32(out + 8, CTF_LSIZE_SENT);
          ctf_put32(out + 12, static_cast<uint32_t>(size >> 32));
          ctf_put32(out + 16, static_cast<uint32_t>(size));
          out += 20;
        } else {
          ctf_put32(out + 8, static_cast<uint32_t>(size));
          out += 12;
        }
    }
    switch (kind) {
      case CTF_KIND_INTEGER: case CTF_KIND_FLOAT:
        std::memcpy(out, t, 4);
        out += 4;
        break;
      case CTF_KIND_ARRAY:
        // The two type numbers widen to words while the element count already was one, so 8 bytes
        // become 12.
        ctf_put32(out, ctf_get16(t));
        ctf_put32(out + 4, ctf_get16(t + 2));
        ctf_put32(out + 8, ctf_get32(t + 4));
        out += 12;
        break;
      case CTF_KIND_FUNCTION:
        for (uint32_t i = 0; i < vlen; ++i) ctf_put32(out + 4 * i, ctf_get16(t + 2 * i));
        // Arguments are padded to an even count: three of them take 4 * (3 + 1) = 16 bytes. The
        // pad word is zero because the buffer came from calloc.
        out += 4 * (vlen + (vlen & 1));
        break;
      case CTF_KIND_STRUCT: case CTF_KIND_UNION:
        for (uint32_t i = 0; i < vlen; ++i) {
          uint32_t name, type;
          uint64_t offset;
          // The old layout switches to 16-byte members at 8192 bytes and the new one at
          // CTF_LSTRUCT_THRESH, so the input and output forms are chosen separately. With a struct
          // size of 10000 that is still below the threshold, a member is read as 16 bytes and
          // written as 12.
          if (size < 8192) {
            const unsigned char *m = t + 8 * i;
            name = ctf_get32(m);
            type = ctf_get16(m + 4);
            offset = ctf_get16(m + 6);
          } else {
            const unsigned char *m = t + 16 * i;
            name = ctf_get32(m);
            type = ctf_get16(m + 4);
            offset = static_cast<uint64_t>(ctf_get32(m + 8)) << 32 | ctf_get32(m + 12);
          }
          if (size < CTF_LSTRUCT_THRESH) {
            ctf_put32(out, name);
            ctf_put32(out + 4, static_cast<uint32_t>(offset));
            ctf_put32(out + 8, type);
            out += 12;
          } else {
            ctf_put32(out, name);
            ctf_put32(out + 4, static_cast<uint32_t>(offset >> 32));
            ctf_put32(out + 8, type);
            ctf_put32(out + 12, static_cast<uint32_t>(offset));
            out += 16;
          }
        }
        break;
      case CTF_KIND_ENUM:
        std::memcpy(out, t, 8 * static_cast<size_t>(vlen));
        out += 8 * static_cast<size_t>(vlen);
        break;
      default:
        break;
    }
    pos += incr + static_cast<size_t>(v1->ctfo_get_trailing(kind, size, vlen));
  }
  // Only the string section moves, so this is the one offset to change.
  h->cth_stroff += static_cast<uint32_t>(growth);
  fp->data_size = new_size;
  // If the old bytes belong to the caller, owned_copy is null and nothing is freed. ctf_set_base
  // must follow, since the string table and name pointers still refer to the old buffer.
  std::free(fp->owned_copy);
  fp->owned_copy = nb;
  fp->ctf_buf = nb;
  ctf_set_base(fp, h, nb);
  // Version, header and ops change together so that later readers parse the new records. The
  // separate version number still tells build_type_tables to use the narrow id boundary.
  fp->version = CTF_VERSION_1_UPGRADED_3;
  h->cth_version = CTF_VERSION_1_UPGRADED_3;
  fp->ops = &ctf_version_table[2];
  return 0;
}

// Name table of the kind a record files its name under.
int table_for_kind(uint32_t kind) {
  switch (kind) {
    case CTF_KIND_STRUCT: return CTF_NAMES_STRUCT;
    case CTF_KIND_UNION: return CTF_NAMES_UNION;
    case CTF_KIND_ENUM: return CTF_NAMES_ENUM;
    default: return CTF_NAMES_OTHER;
  }
}

// Indexes the type section in two passes: the first validates record lengths and counts kinds so
// that tables can be sized, the second fills type_offsets, the name tables and pointer_table.
// Returns 0 or an error code; on error the partial tables stay in the dict, and open_failed has
// ctf_file_free release them.
int build_type_tables(ctf_file *fp) {
  ctf_header_t *h = fp->header;
  if (fp->version == CTF_VERSION_1) {
    int err = upgrade_types(fp);
    if (err) return err;
  }
  // The boundary splits a type id: the bits inside it are the index, and a larger value belongs to
  // a child dict. With 0x7fff, id 0x8005 is index 5 in a child.
  if (fp->version <= CTF_VERSION_1_UPGRADED_3) fp->boundary = 0x7fff;
  const unsigned char *buf = fp->ctf_buf;
  size_t pos = h->cth_typeoff, end = h->cth_stroff;
  uint32_t counts[CTF_KIND_MAX + 1] = {};
  uint64_t total = 0;
  while (pos < end) {
    uint64_t size;
    size_t incr;
    uint32_t info, tsize;
    if (!fp->ops->ctfo_get_size_incr(buf + pos, end - pos, &size, &incr, &info, &tsize)) return CTF_ERR_CORRUPT;
    uint32_t kind = fp->ops->ctfo_get_kind(info), vlen = fp->ops->ctfo_get_vlen(info);
    if (kind == CTF_KIND_UNKNOWN) return CTF_ERR_CORRUPT;
    int64_t trailing = fp->ops->ctfo_get_trailing(kind, size, vlen);
    if (trailing < 0 || static_cast<uint64_t>(trailing) > end - pos - incr) return CTF_ERR_CORRUPT;
    uint32_t counted = kind;
    // A forward is counted under the kind it declares, as it may take a slot in that kind's table.
    if (kind == CTF_KIND_FORWARD && tsize <= CTF_KIND_MAX) counted = tsize;
    counts[counted]++;
    total++;
    pos += incr + static_cast<size_t>(trailing);
  }
  // Indexes above the boundary would collide with the child bit.
  if (total > fp->boundary - 1) return CTF_ERR_CORRUPT;
  fp->max_index = static_cast<uint32_t>(total);
  // The flag has to be set before the second pass, which makes ids from indexes and compares
  // pointer targets against it.
  if (h->cth_parent_name != 0) {
    fp->flags |= LCTF_CHILD_DICT;
    ctf_debug_print("CTF container %p is a child\n", static_cast<void *>(fp));
  } else {
    ctf_debug_print("CTF container %p is a parent\n", static_cast<void *>(fp));
  }
  fp->names[CTF_NAMES_STRUCT].fixed = ctf_fixed_table_create(counts[CTF_KIND_STRUCT], ctf_hash_string, ctf_hash_eq_string);
  fp->names[CTF_NAMES_UNION].fixed = ctf_fixed_table_create(counts[CTF_KIND_UNION], ctf_hash_string, ctf_hash_eq_string);
  fp->names[CTF_NAMES_ENUM].fixed = ctf_fixed_table_create(counts[CTF_KIND_ENUM], ctf_hash_string, ctf_hash_eq_string);
  // The total is an upper bound here, since structs, unions and enums are filed elsewhere.
  fp->names[CTF_NAMES_OTHER].fixed = ctf_fixed_table_create(total, ctf_hash_string, ctf_hash_eq_string);
  // Indexes start at 1, hence the extra slot. A zero in pointer_table means that no pointer to
  // that type is known.
  fp->type_offsets = static_cast<uint32_t *>(std::calloc(total + 1, sizeof(uint32_t)));
  fp->pointer_table = static_cast<uint32_t *>(std::calloc(total + 1, sizeof(uint32_t)));
  fp->pointer_capacity = static_cast<uint32_t>(total + 1);
  for (auto &n : fp->names)
    if (!n.fixed) return ENOMEM;
  if (!fp->type_offsets || !fp->pointer_table) return ENOMEM;
  uint32_t long_structs = 0, long_unions = 0;
  bool child = fp->flags & LCTF_CHILD_DICT;
  pos = h->cth_typeoff;
  for (uint32_t i = 1; pos < end; ++i) {
    uint64_t size;
    size_t incr;
    uint32_t info, tsize;
    fp->ops->ctfo_get_size_incr(buf + pos, end - pos, &size, &incr, &info, &tsize);
    uint32_t kind = fp->ops->ctfo_get_kind(info), vlen = fp->ops->ctfo_get_vlen(info);
    uint32_t root = fp->ops->ctfo_get_root(info);
    uint32_t name = ctf_get32(buf + pos);
    fp->type_offsets[i] = static_cast<uint32_t>(pos);
    ctf_id_t id = ctf_index_to_type(fp, i);
    int err = 0;
    auto not_there = [&](int table) {
      const char *text = ctf_str_raw(fp, name);
      return !text || ctf_fixed_table_lookup(fp->names[table].fixed, fp, text) == 0;
    };
    switch (kind) {
      case CTF_KIND_INTEGER: case CTF_KIND_FLOAT:
        // A non-root base type is still filed if its name is free, so it can be found without
        // displacing an earlier entry.
        if (root || not_there(CTF_NAMES_OTHER)) err = ctf_fixed_table_insert(fp->names[CTF_NAMES_OTHER].fixed, fp, id, name);
        break;
      case CTF_KIND_POINTER: {
        // Only targets on this dict's own side of the boundary are recorded, so a child's pointer
        // to a parent type is left out. If type 7 points to type 3, pointer_table[3] becomes 7,
        // and a later pointer to 3 replaces it.
        bool target_child = tsize > fp->boundary;
        uint32_t target = tsize & fp->boundary;
        if (target_child == child && target <= total) fp->pointer_table[target] = i;
        if (root) err = ctf_fixed_table_insert(fp->names[CTF_NAMES_OTHER].fixed, fp, id, name);
        break;
      }
      case CTF_KIND_FUNCTION: case CTF_KIND_TYPEDEF: case CTF_KIND_VOLATILE: case CTF_KIND_CONST:
      case CTF_KIND_RESTRICT:
        if (root) err = ctf_fixed_table_insert(fp->names[CTF_NAMES_OTHER].fixed, fp, id, name);
        break;
      case CTF_KIND_ARRAY: case CTF_KIND_SLICE:
        break;
      case CTF_KIND_STRUCT: case CTF_KIND_UNION:
        if (size >= CTF_LSTRUCT_THRESH) (kind == CTF_KIND_STRUCT ? long_structs : long_unions)++;
        if (root) err = ctf_fixed_table_insert(fp->names[table_for_kind(kind)].fixed, fp, id, name);
        break;
      case CTF_KIND_ENUM:
        if (root) err = ctf_fixed_table_insert(fp->names[CTF_NAMES_ENUM].fixed, fp, id, name);
        break;
      case CTF_KIND_FORWARD: {
        // For a forward, tsize is the kind it stands for, so the name goes into that kind's table,
        // and only while it is free: a definition read earlier is not displaced.
        int table = table_for_kind(tsize);
        if (root && not_there(table)) err = ctf_fixed_table_insert(fp->names[table].fixed, fp, id, name);
        break;
      }
      default:
        ctf_debug_print("unhandled CTF kind in endianness conversion -- %x\n", kind);
        return CTF_ERR_CORRUPT;
    }
    if (err) return err;
    pos += incr + static_cast<size_t>(fp->ops->ctfo_get_trailing(kind, size, vlen));
  }
  ctf_debug_print("%" PRIu32 " total types processed\n", static_cast<uint32_t>(total));
  ctf_debug_print("%u enum names hashed\n", static_cast<unsigned>(ctf_fixed_table_count(fp->names[CTF_NAMES_ENUM].fixed)));
  ctf_debug_print("%u struct names hashed (%d long)\n",
                  static_cast<unsigned>(ctf_fixed_table_count(fp->names[CTF_NAMES_STRUCT].fixed)), long_structs);
  ctf_debug_print("%u union names hashed (%d long)\n",
                  static_cast<unsigned>(ctf_fixed_table_count(fp->names[CTF_NAMES_UNION].fixed)), long_unions);
  ctf_debug_print("%u base type names hashed\n",
                  static_cast<unsigned>(ctf_fixed_table_count(fp->names[CTF_NAMES_OTHER].fixed)));
  // A pointer to an anonymous typedef also serves the typedef's target.
  for (uint32_t i = 1; i <= total; ++i) {
    if (!fp->pointer_table[i]) continue;
    const unsigned char *p = buf + fp->type_offsets[i];
    uint32_t info = ctf_get32(p + 4), tsize = ctf_get32(p + 8);
    if (ctf_info_kind(info) != CTF_KIND_TYPEDEF) continue;
    const char *n = ctf_str_raw(fp, ctf_get32(p));
    if (!n || n[0] != '\0') continue;
    bool target_child = tsize > fp->boundary;
    uint32_t target = tsize & fp->boundary;
    if (target_child == child && target <= total) fp->pointer_table[target] = fp->pointer_table[i];
  }
  return 0;
}

// Tells whether a symbol can take an entry in the object or function data. build_symbol_table
// pairs symbols with entries by position, so a wrong answer for one symbol shifts the types of
// those after it.
bool symbol_counted(ctf_file *fp, const ctf_elf64_sym &s) {
  if (s.st_name == 0 || s.st_shndx == 0) return false;
  const char *name = nullptr;
  // The name is used only if it starts inside the string table and a zero byte ends it there.
  // Otherwise it stays null, and the symbol is counted without the check against the two marker
  // names.
  if (fp->elf_strings && s.st_name < fp->elf_strings_length &&
      std::memchr(fp->elf_strings + s.st_name, '\0', fp->elf_strings_length - s.st_name))
    name = fp->elf_strings + s.st_name;
  if (name && (std::strcmp(name, "_START_") == 0 || std::strcmp(name, "_END_") == 0)) return false;
  return true;
}

// Walks the symbols with one cursor for objects and one for functions, storing the offset of a
// symbol's type data, or 0xffffffff for none. ctf_bufopen has already limited the entry size to 16
// or 24, so the division cannot be by zero.
int build_symbol_table(ctf_file *fp) {
  size_t es = fp->sym_section.sr_entsize;
  uint64_t count = fp->sym_section.sr_size / es;
  if (count > 0xffffffffu) return CTF_ERR_CORRUPT;
  fp->symbol_offsets = static_cast<uint32_t *>(std::malloc((count ? count : 1) * sizeof(uint32_t)));
  if (!fp->symbol_offsets) return ENOMEM;
  fp->symbol_count = static_cast<uint32_t>(count);
  const ctf_header_t *h = fp->header;
  uint32_t objcur = h->cth_object_off, funccur = h->cth_func_off;
  for (uint64_t i = 0; i < count; ++i) {
    ctf_elf64_sym s;
    ctf_read_symbol(fp, i, &s);
    fp->symbol_offsets[i] = 0xffffffffu;
    if (!symbol_counted(fp, s)) continue;
    uint32_t type = s.st_info & 0xf;
    // In ELF, symbol type 1 is a data object and 2 is a function. An object uses one word.
    if (type == 1) {
      // An absolute symbol with value zero has no entry, so the cursor stays where it is.
      if (s.st_value == 0 && s.st_shndx == 0xfff1) continue;
      if (static_cast<uint64_t>(objcur) + 4 <= h->cth_func_off) {
        fp->symbol_offsets[i] = objcur;
        objcur += 4;
      }
    } else if (type == 2) {
      if (static_cast<uint64_t>(funccur) + 4 <= h->cth_object_index_off) {
        fp->symbol_offsets[i] = funccur;
        uint32_t word = ctf_get32(fp->ctf_buf + funccur);
        uint32_t kind = ctf_info_kind(word), vlen = ctf_info_vlen(word);
        // An entry with a nonzero kind or vlen has two words plus one per argument, so vlen 2
        // takes 8 + 4 * 2 = 16 bytes; otherwise it is a single word. The sum is done in 64 bits so
        // that a large vlen cannot wrap, and the cursor then stops at the section's end.
        uint64_t next = funccur + ((kind || vlen) ? 8 + 4 * static_cast<uint64_t>(vlen) : 4);
        funccur = next > h->cth_object_index_off ? h->cth_object_index_off : static_cast<uint32_t>(next);
      }
    }
  }
  ctf_debug_print("loaded %" PRIu32 " symtab entries\n", static_cast<uint32_t>(count));
  return 0;
}

// Shared exit for errors after the dict is allocated. It calls ctf_file_free directly, as
// ref_count is not yet set. The external table stays with the caller on failure, whereas after a
// successful open the dict owns and destroys it.
ctf_file *open_failed(ctf_file *fp, int *errp, int code) {
  // The only external table a dict can hold while it opens is the caller's.
  fp->external_strings = nullptr;
  ctf_file_free(fp);
  return ctf_set_open_error(errp, code);
}

}  // namespace

// Derives the section pointers from the header and ctf_buf, so it must run again when ctf_buf is
// replaced, as upgrade_types does. The string table is set before the names that ctf_str_raw
// resolves, and a zero name offset means that there is no name.
void ctf_set_base(ctf_file *fp, const ctf_header_t *h, const unsigned char *base) {
  fp->base = base;
  const unsigned char *b = fp->ctf_buf;
  fp->var_offset_in_buf = h->cth_var_off;
  // A variable record is 8 bytes, so a 40-byte section holds five.
  fp->var_count = (h->cth_typeoff - h->cth_var_off) / 8;
  fp->own_strings = reinterpret_cast<const char *>(b + h->cth_stroff);
  fp->own_strings_length = h->cth_str_len;
  fp->parent_label = h->cth_parent_label ? ctf_str_raw(fp, h->cth_parent_label) : nullptr;
  fp->parent_name = h->cth_parent_name ? ctf_str_raw(fp, h->cth_parent_name) : nullptr;
  fp->cu_name = h->cth_cu_name ? ctf_str_raw(fp, h->cth_cu_name) : nullptr;
  if (fp->cu_name) ctf_debug_print("ctf_set_base: CU name %s\n", fp->cu_name);
  if (fp->parent_name)
    ctf_debug_print("ctf_set_base: parent name %s (label %s)\n", fp->parent_name,
                    fp->parent_label ? fp->parent_label : "<NULL>");
}

// Pairs a C tag keyword and its length with the name table to search. The empty prefix stands for
// untagged names and comes after the keywords, since it would match anything; the null prefix ends
// the list.
int ctf_init_name_lookups(ctf_file *fp) {
  fp->lookups[0] = {"struct", 6, CTF_NAMES_STRUCT};
  fp->lookups[1] = {"union", 5, CTF_NAMES_UNION};
  fp->lookups[2] = {"enum", 4, CTF_NAMES_ENUM};
  fp->lookups[3] = {"", 0, CTF_NAMES_OTHER};
  fp->lookups[4] = {nullptr, 0, 0};
  return 0;
}

// The other open functions here lead to this one. It checks the header, obtains plain data in
// native byte order, sets up strings and names, then builds the type tables and symbol map.
// Uncompressed data that is aligned and in native order may be used in place, so the caller must
// keep it alive as long as the dict.
ctf_file *ctf_bufopen(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect, const ctf_section_ref *strsect,
                      ctf_dyn_table *external_strings, int writable, int *errp) {
  ctf_debug_init();
  if (symsect && symsect->sr_entsize != 16 && symsect->sr_entsize != 24)
    return ctf_set_open_error(errp, CTF_ERR_SYM_ENTSIZE);
  if (symsect && !symsect->sr_data) return ctf_set_open_error(errp, CTF_ERR_SYM_BUFFER);
  if (strsect && !strsect->sr_data) return ctf_set_open_error(errp, CTF_ERR_STR_BUFFER);
  if (!ctfsect->sr_data || ctfsect->sr_size < 4) return ctf_set_open_error(errp, CTF_ERR_NOT_CTF);
  auto *p = static_cast<const unsigned char *>(ctfsect->sr_data);
  size_t n = ctfsect->sr_size;
  uint16_t magic = ctf_get16(p);
  uint8_t version = p[2];
  ctf_debug_print("ctf_bufopen: magic=0x%x version=%u\n", magic, version);
  bool flip = false;
  size_t hdrsz;
  if (magic == CTF_DICT_MAGIC) {
    if (version < CTF_VERSION_1 || version > CTF_VERSION_3) return ctf_set_open_error(errp, CTF_ERR_VERSION);
    if (symsect && version <= CTF_VERSION_1_UPGRADED_3) {
      ctf_debug_print("ctf_bufopen: CTF version %d symsect not supported\n", version);
      return ctf_set_open_error(errp, CTF_ERR_NOT_SUPPORTED);
    }
    // The 52-byte header is four bytes and twelve words. The 40-byte one has nine words, lacking
    // the CU name and the offsets of the two index sections.
    hdrsz = version == CTF_VERSION_3 ? 52 : 40;
  } else if (magic == swap16(CTF_DICT_MAGIC)) {
    // A swapped magic marks data written in the other byte order, which is accepted only for
    // version 3, the layout that flip_data walks.
    if (version != CTF_VERSION_3) return ctf_set_open_error(errp, CTF_ERR_VERSION);
    flip = true;
    hdrsz = 52;
  } else {
    return ctf_set_open_error(errp, CTF_ERR_NOT_CTF);
  }
  if (n < hdrsz) return ctf_set_open_error(errp, CTF_ERR_NOT_CTF);
  // Zeroed so that open_failed can pass the dict to ctf_file_free at whatever stage an error
  // occurs.
  auto *fp = static_cast<ctf_file *>(std::calloc(1, sizeof(ctf_file)));
  if (!fp) return ctf_set_open_error(errp, ENOMEM);
  fp->header = static_cast<ctf_header_t *>(std::calloc(1, sizeof(ctf_header_t)));
  if (!fp->header) return open_failed(fp, errp, ENOMEM);
  if (writable) fp->flags |= LCTF_RDWR;
  ctf_header_t *h = fp->header;
  auto word = [&](size_t off) { uint32_t v = ctf_get32(p + off); return flip ? swap32(v) : v; };
  h->cth_magic = CTF_DICT_MAGIC;
  h->cth_version = version;
  h->cth_flags = p[3];
  h->cth_parent_label = word(4);
  h->cth_parent_name = word(8);
  if (hdrsz == 52) {
    h->cth_cu_name = word(12);
    h->cth_label_off = word(16);
    h->cth_object_off = word(20);
    h->cth_func_off = word(24);
    h->cth_object_index_off = word(28);
    h->cth_func_index_off = word(32);
    h->cth_var_off = word(36);
    h->cth_typeoff = word(40);
    h->cth_stroff = word(44);
    h->cth_str_len = word(48);
  } else {
    h->cth_label_off = word(12);
    h->cth_object_off = word(16);
    h->cth_func_off = word(20);
    h->cth_var_off = word(24);
    // Makes both index sections empty and places them where the variables start, which keeps the
    // offsets ascending for the check below.
    h->cth_object_index_off = h->cth_func_index_off = h->cth_var_off;
    h->cth_typeoff = word(28);
    h->cth_stroff = word(32);
    h->cth_str_len = word(36);
  }
  // Saved before the compression bit is cleared further down, so the flags as read survive.
  fp->open_flags = h->cth_flags;
  // Added in 64 bits, since two 32-bit fields could wrap to a small total that no longer bounds
  // the sections.
  uint64_t data_size = static_cast<uint64_t>(h->cth_stroff) + h->cth_str_len;
  fp->data_size = data_size;
  ctf_debug_print("ctf_bufopen: uncompressed size=%" PRIu32 "\n", static_cast<uint32_t>(data_size));
  const uint32_t starts[] = {h->cth_label_off, h->cth_object_off, h->cth_func_off, h->cth_object_index_off,
                             h->cth_func_index_off, h->cth_var_off, h->cth_typeoff, h->cth_stroff};
  // Sections must lie inside the data and in ascending order. Later code takes lengths as one
  // offset minus the one before, which would wrap if the order were broken.
  for (size_t i = 0; i < 8; ++i) {
    if (starts[i] > data_size) return open_failed(fp, errp, CTF_ERR_CORRUPT);
    if (i && starts[i] < starts[i - 1]) return open_failed(fp, errp, CTF_ERR_CORRUPT);
  }
  if (h->cth_func_off > h->cth_typeoff || (h->cth_label_off & 3) || (h->cth_var_off & 3) || (h->cth_typeoff & 3) ||
      (h->cth_object_off & 2) || (h->cth_func_off & 2) || (h->cth_object_index_off & 2) ||
      (h->cth_func_index_off & 2))
    return open_failed(fp, errp, CTF_ERR_CORRUPT);
  const unsigned char *data = p + hdrsz;
  size_t avail = n - hdrsz;
  // With 100 bytes of compressed input, the claimed size may reach 1032 * 100 + 64 = 103264.
  if (h->cth_flags & CTF_F_COMPRESS) {
    // zlib cannot expand by more than about 1032 to 1; a larger claim is a lie
    // and must not decide how much we allocate.
    if (data_size > 1032 * static_cast<uint64_t>(avail) + 64) return open_failed(fp, errp, CTF_ERR_CORRUPT);
    fp->owned_copy = static_cast<unsigned char *>(std::malloc(data_size ? data_size : 1));
    if (!fp->owned_copy) return open_failed(fp, errp, CTF_ERR_ZALLOC);
    // The dict will hold plain data from here on, and its header must say so.
    h->cth_flags &= ~CTF_F_COMPRESS;
    uLongf got = data_size;
    int rc = uncompress(fp->owned_copy, &got, data, avail);
    if (rc != Z_OK) {
      ctf_debug_print("zlib inflate err: %s\n", zError(rc));
      return open_failed(fp, errp, CTF_ERR_DECOMPRESS);
    }
    // The inflated length must match exactly, since the section offsets were checked against the
    // claimed size.
    if (got != data_size) {
      ctf_debug_print("zlib inflate short -- got %" PRIu32 " of %" PRIu32 " bytes\n", static_cast<uint32_t>(got),
                      static_cast<uint32_t>(data_size));
      return open_failed(fp, errp, CTF_ERR_CORRUPT);
    }
    fp->ctf_buf = fp->owned_copy;
  } else {
    // Extra bytes after the claimed size are tolerated; too few are not.
    if (data_size > avail) return open_failed(fp, errp, CTF_ERR_CORRUPT);
    // A copy when the bytes must change, or when they are not aligned for word reads.
    if (flip || (reinterpret_cast<uintptr_t>(data) & 3)) {
      fp->owned_copy = static_cast<unsigned char *>(std::malloc(data_size ? data_size : 1));
      if (!fp->owned_copy) return open_failed(fp, errp, CTF_ERR_ZALLOC);
      std::memcpy(fp->owned_copy, data, data_size);
      fp->ctf_buf = fp->owned_copy;
    } else {
      fp->ctf_buf = data;
    }
  }
  fp->version = h->cth_version;
  fp->ops = &ctf_version_table[fp->version];
  // Default split between index and child bit; build_type_tables narrows it for the older
  // versions.
  fp->boundary = 0x7fffffff;
  if (ctf_str_atoms_create(fp) < 0) return open_failed(fp, errp, ENOMEM);
  fp->data_section = *ctfsect;
  // ctf_file_free releases the three section names, so the caller's pointers are replaced by
  // copies before the next error exit.
  fp->data_section.sr_name = dup_name(ctfsect->sr_name);
  if (symsect) fp->sym_section = *symsect;
  fp->sym_section.sr_name = dup_name(symsect ? symsect->sr_name : nullptr);
  if (strsect) fp->str_section = *strsect;
  fp->str_section.sr_name = dup_name(strsect ? strsect->sr_name : nullptr);
  if (!fp->data_section.sr_name || !fp->sym_section.sr_name || !fp->str_section.sr_name)
    return open_failed(fp, errp, ENOMEM);
  if (strsect) {
    fp->elf_strings = static_cast<const char *>(strsect->sr_data);
    fp->elf_strings_length = strsect->sr_size;
  }
  fp->external_strings = external_strings;
  if (flip) {
    // owned_copy exists whenever flip is set: inflation makes one, and so does the branch for
    // uncompressed data.
    int err = flip_data(h, fp->owned_copy);
    if (err) return open_failed(fp, errp, err);
  }
  ctf_set_base(fp, h, p);
  fp->model = &ctf_data_models[0];
  ctf_init_name_lookups(fp);
  // A writable dict returns here, without the fixed type tables and the symbol map.
  if (writable) {
    fp->ref_count = 1;
    return fp;
  }
  int err = build_type_tables(fp);
  if (err) return open_failed(fp, errp, err);
  if (symsect) {
    err = build_symbol_table(fp);
    if (err) return open_failed(fp, errp, err);
    // Entries of 24 bytes are 64-bit ELF symbols and select the second data model.
    if (symsect->sr_entsize == 24) fp->model = &ctf_data_models[1];
  }
  fp->ref_count = 1;
  return fp;
}

ctf_file *ctf_open_sections(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect,
                            const ctf_section_ref *strsect, int *errp) {
  ctf_debug_init();
  if (!ctfsect || (symsect && !strsect)) return ctf_set_open_error(errp, EINVAL);
  return ctf_bufopen(ctfsect, symsect, strsect, nullptr, 0, errp);
}

ctf_file *ctf_open_sections_writable(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect,
                                     const ctf_section_ref *strsect, ctf_dyn_table *external, int writable,
                                     int *errp) {
  ctf_debug_init();
  // Unlike ctf_open_sections, this accepts a symbol section without a string section if an
  // external string table is given.
  if (!ctfsect || (symsect && !strsect && !external)) return ctf_set_open_error(errp, EINVAL);
  return ctf_bufopen(ctfsect, symsect, strsect, external, writable, errp);
}

// Wraps raw buffers in section descriptors on the stack, which may go away on return because
// ctf_bufopen copies them. Null symbol or string data means that the section is absent.
ctf_file *ctf_open_buffers_ext(const void *ctf_data, size_t ctf_size, const void *sym_data, size_t sym_size,
                               size_t sym_entsize, const void *str_data, size_t str_size, ctf_dyn_table *external,
                               int writable, int *errp) {
  ctf_debug_init();
  if (!ctf_data || (sym_data && !str_data && !external)) return ctf_set_open_error(errp, EINVAL);
  ctf_section_ref c{".ctf", ctf_data, ctf_size, 1}, s{".ctf", sym_data, sym_size, sym_entsize},
      t{".ctf", str_data, str_size, 1};
  return ctf_bufopen(&c, sym_data ? &s : nullptr, str_data ? &t : nullptr, external, writable, errp);
}

ctf_file *ctf_open_buffers(const void *ctf_data, size_t ctf_size, const void *sym_data, size_t sym_size,
                           size_t sym_entsize, const void *str_data, size_t str_size, int *errp) {
  if (!ctf_data || (sym_data && !str_data)) return ctf_set_open_error(errp, EINVAL);
  return ctf_open_buffers_ext(ctf_data, ctf_size, sym_data, sym_size, sym_entsize, str_data, str_size, nullptr, 0,
                              errp);
}

// Frees the dict whatever its ref_count; ctf_file_close is the counted way in. It also runs on
// dicts whose opening failed half way, so fields may still be null.
void ctf_file_free(ctf_file *fp) {
  if (!fp) return;
  std::free(fp->cu_name_owned);
  std::free(fp->parent_name_owned);
  if (fp->parent) ctf_file_close(fp->parent);
  // The next link is read before the entry is freed. The entries go before the table that indexes
  // them, as their free function is handed the dict.
  for (auto *d = static_cast<ctf_dyn_type *>(ctf_list_first(&fp->dyn_type_list)); d;) {
    auto *next = static_cast<ctf_dyn_type *>(ctf_list_next(d));
    ctf_dyn_type_free(fp, d);
    d = next;
  }
  ctf_dyn_table_destroy(fp->dyn_types);
  for (auto &n : fp->names) {
    ctf_fixed_table_destroy(n.fixed);
    ctf_dyn_table_destroy(n.dynamic);
  }
  for (auto *v = static_cast<ctf_dyn_var *>(ctf_list_first(&fp->dyn_var_list)); v;) {
    auto *next = static_cast<ctf_dyn_var *>(ctf_list_next(v));
    ctf_dyn_var_free(fp, v);
    v = next;
  }
  ctf_dyn_table_destroy(fp->dyn_vars);
  ctf_str_atoms_free(fp);
  std::free(fp->lookup_scratch);
  std::free(const_cast<char *>(fp->data_section.sr_name));
  std::free(const_cast<char *>(fp->sym_section.sr_name));
  std::free(const_cast<char *>(fp->str_section.sr_name));
  std::free(fp->fd_buffer);
  std::free(fp->owned_copy);
  ctf_dyn_table_destroy(fp->external_strings);
  ctf_dyn_table_destroy(fp->link_inputs);
  // Per-unit dicts point at this one without holding a counted reference, since unit_dict gave it
  // back. Clearing the pointer keeps their own release from closing this dict while it is being
  // freed.
  ctf_dyn_table_visit(fp->link_outputs, [](void *, void *value, void *arg) {
    auto *child = static_cast<ctf_file *>(value);
    if (child->parent == arg) child->parent = nullptr;
  }, fp);
  ctf_dyn_table_destroy(fp->link_outputs);
  ctf_dyn_table_destroy(fp->link_type_mapping);
  ctf_dyn_table_destroy(fp->link_unit_mapping);
  for (auto *list : {&fp->link_input_order, &fp->link_output_order})
    for (auto *e = static_cast<ctf_name_entry *>(ctf_list_first(list)); e;) {
      auto *next = static_cast<ctf_name_entry *>(ctf_list_next(e));
      std::free(e->name);
      std::free(e);
      e = next;
    }
  ctf_dyn_table_destroy(fp->copy_set);
  std::free(fp->symbol_offsets);
  std::free(fp->type_offsets);
  std::free(fp->pointer_table);
  std::free(fp->header);
  std::free(fp);
}

// Drops one reference, and frees the dict with the last. A dict with children attached by
// ctf_attach_parent stays alive until their references are dropped too.
void ctf_file_close(ctf_file *fp) {
  if (!fp) return;
  ctf_debug_print("ctf_file_close(%p) refcnt=%u\n", static_cast<void *>(fp), fp->ref_count);
  if (fp->ref_count > 1) {
    fp->ref_count--;
    return;
  }
  ctf_file_free(fp);
}

// Gives child a counted reference to parent, dropped when the child is freed or given another
// parent; a null parent just detaches. A dict cannot be its own parent, and a parent with a zero
// ref_count or another data model is refused before the old parent is let go.
int ctf_attach_parent(ctf_file *child, ctf_file *parent) {
  if (!child) return -1;
  if (parent == child || (parent && parent->ref_count == 0)) return ctf_set_error(child, EINVAL);
  if (parent && child->model != parent->model) return ctf_set_error(child, CTF_ERR_DATA_MODEL);
  if (child->parent) {
    ctf_file_close(child->parent);
    child->parent = nullptr;
  }
  if (!parent) return 0;
  // PARENT is a placeholder for a child whose parent name was set neither by its header nor by
  // ctf_set_parent_name.
  if (!child->parent_name) {
    child->parent_name_owned = strdup("PARENT");
    if (!child->parent_name_owned) return ctf_set_error(child, ENOMEM);
    child->parent_name = child->parent_name_owned;
  }
  child->flags |= LCTF_CHILD_DICT;
  parent->ref_count++;
  child->parent = parent;
  return 0;
}

// The dict points into the shared model table and owns nothing. ctf_attach_parent compares these
// pointers, so parent and child must be given the same model before they are joined.
int ctf_set_data_model(ctf_file *fp, int code) {
  for (const auto &m : ctf_data_models)
    if (m.dm_code == code) {
      fp->model = &m;
      return 0;
    }
  return ctf_set_error(fp, EINVAL);
}

int ctf_data_model_code(const ctf_file *fp) { return fp->model->dm_code; }
ctf_archive_handle *ctf_archive_of(const ctf_file *fp) { return fp->archive; }
// The copy shares its name and data pointers with the dict, so it must not outlive it.
void ctf_data_section_of(const ctf_file *fp, ctf_section_ref *out) { *out = fp->data_section; }
ctf_file *ctf_parent_of(const ctf_file *fp) { return fp->parent; }
const char *ctf_parent_name_of(const ctf_file *fp) { return fp->parent_name; }
const char *ctf_cu_name_of(const ctf_file *fp) { return fp->cu_name; }

// The copy is made before the old name is freed, so a failure leaves the old name in place, and
// name may even point to the old one.
int ctf_set_parent_name(ctf_file *fp, const char *name) {
  char *copy = strdup(name);
  if (!copy) return ctf_set_error(fp, ENOMEM);
  std::free(fp->parent_name_owned);
  fp->parent_name_owned = copy;
  fp->parent_name = copy;
  return 0;
}

// Copies first, as ctf_set_parent_name does. The owned pointer is kept apart from cu_name because
// cu_name may point into the string table, which must not be freed through it.
int ctf_set_cu_name(ctf_file *fp, const char *name) {
  char *copy = strdup(name);
  if (!copy) return ctf_set_error(fp, ENOMEM);
  std::free(fp->cu_name_owned);
  fp->cu_name_owned = copy;
  fp->cu_name = copy;
  return 0;
}

// The pointer is only stored; ctf_file_free does not release it.
void ctf_set_user_data(ctf_file *fp, void *data) { fp->user_data = data; }
void *ctf_user_data(const ctf_file *fp) { return fp->user_data; }

// Hands a malloc buffer to the dict, freeing the one it held before; ctf_file_free releases it at
// the end. This suits a dict that uses the buffer's bytes in place, as the two then live equally
// long.
void ctf_take_buffer(ctf_file *fp, void *buffer, size_t length) {
  std::free(fp->fd_buffer);
  fp->fd_buffer = buffer;
  fp->fd_buffer_length = length;
}
