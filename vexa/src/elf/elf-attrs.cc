// Object attributes: the processor vendor's and the generic vendor's
// build attributes of an ELF handle, read from the attributes section,
// sized and written for an output, copied and merged.

#include <cinttypes>
#include <cstring>
#include <memory>

#include <vexa/link.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// ULEB128 within [p, end); *length gets the bytes used (at least 1 unless
// p == end). Bits beyond 64 are dropped.
uint64_t read_uleb(const unsigned char *p, const unsigned char *end, unsigned *length) {
  uint64_t value = 0;
  unsigned shift = 0, n = 0;
  // The bytes 0x81 0x01 give 1 + (1 << 7) = 129 with a length of 2. If the range ends in the
  // middle of a number, the bits read so far are returned.
  while (p + n < end) {
    unsigned char byte = p[n++];
    // Shifting a 64-bit value by 64 or more is undefined in C++, hence the test; the remaining
    // bytes are still consumed so that the length stays right.
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if (!(byte & 0x80)) break;
  }
  *length = n;
  return value;
}

// Must agree with write_uleb, since the section is sized with this and filled with that: 127 takes
// one byte, 128 two.
unsigned uleb_size(uint64_t v) {
  unsigned n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}

// Low seven bits first, with the top bit set on all but the last byte: 300 becomes 0xac 0x02. The
// do loop makes 0 come out as one byte.
unsigned char *write_uleb(unsigned char *p, uint64_t v) {
  do {
    unsigned char byte = v & 0x7f;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    *p++ = byte;
  } while (v != 0);
  return p;
}

// Null for a back end without a vendor name; vendor_size then reports 0, which keeps the writer
// from using the name.
const char *vendor_name(vexa *h, int vendor) {
  return vendor == OBJ_ATTR_PROC ? backend(h)->attr_vendor : "gnu";
}

// Default attributes are neither counted nor written. ATTR_TYPE_FLAG_DEFAULT settles it whatever
// the value; otherwise a nonzero number or a nonempty text must be written, and
// ATTR_TYPE_FLAG_NO_DEFAULT forces out even zero and empty ones. A slot never set has type 0 and
// counts as default.
bool is_default(const obj_attribute *a) {
  if (a->type & ATTR_TYPE_FLAG_DEFAULT) return true;
  if ((a->type & ATTR_TYPE_FLAG_INT_VAL) && a->i != 0) return false;
  if ((a->type & ATTR_TYPE_FLAG_STR_VAL) && a->s != nullptr && a->s[0] != '\0') return false;
  if (a->type & ATTR_TYPE_FLAG_NO_DEFAULT) return false;
  return true;
}

// Counts exactly what write_attr emits, so change both together. Tag 32 with number 1 and text
// "gnu" takes 1 + 1 + 4 = 6 bytes, the NUL included.
uint64_t attr_size(unsigned tag, const obj_attribute *a) {
  if (is_default(a)) return 0;
  uint64_t size = uleb_size(tag);
  if (a->type & ATTR_TYPE_FLAG_INT_VAL) size += uleb_size(a->i);
  if (a->type & ATTR_TYPE_FLAG_STR_VAL) size += (a->s != nullptr ? std::strlen(a->s) : 0) + 1;
  return size;
}

unsigned char *write_attr(unsigned char *p, unsigned tag, const obj_attribute *a) {
  if (is_default(a)) return p;
  p = write_uleb(p, tag);
  if (a->type & ATTR_TYPE_FLAG_INT_VAL) p = write_uleb(p, a->i);
  if (a->type & ATTR_TYPE_FLAG_STR_VAL) {
    // A null text is written as an empty one, just its NUL, matching the size computed for it.
    size_t len = a->s != nullptr ? std::strlen(a->s) : 0;
    if (len != 0) std::memcpy(p, a->s, len);
    p += len;
    *p++ = '\0';
  }
  return p;
}

uint64_t vendor_size(vexa *h, int vendor) {
  const char *name = vendor_name(h, vendor);
  if (name == nullptr) return 0;
  elf_file_data *fd = tdata(h);
  uint64_t size = 0;
  // Slots 0 and 1 are left out here, in the writer and in the copy, so values stored there do not
  // reach an output.
  for (unsigned tag = 2; tag < NUM_KNOWN_OBJ_ATTRIBUTES; tag++)
    size += attr_size(tag, &fd->known_attrs[vendor][tag]);
  for (obj_attribute_node *n = fd->other_attrs[vendor]; n != nullptr; n = n->next)
    size += attr_size(n->tag, &n->attr);
  if (size == 0) return 0;
  // The 10 are the vendor length (4), the NUL after the name (1), the Tag_File byte (1) and the
  // sub-section length (4). One 2-byte attribute for "gnu" gives 2 + 3 + 10 = 15.
  return size + std::strlen(name) + 10;
}

// The attribute record for a tag: the fixed slot of a known tag, or a new
// list node inserted after the nodes of equal or lower tag.
obj_attribute *new_attr(vexa *h, int vendor, unsigned tag) {
  elf_file_data *fd = tdata(h);
  // A known tag reuses its slot, so setting it again overwrites it. A higher tag gets a new node
  // each time, even if the list already holds that tag.
  if (tag < NUM_KNOWN_OBJ_ATTRIBUTES) return &fd->known_attrs[vendor][tag];
  auto node = static_cast<obj_attribute_node *>(vexa_pool_zalloc(h, sizeof(obj_attribute_node)));
  if (node == nullptr) return nullptr;
  node->tag = tag;
  // link points at the pointer to change, so inserting at the head needs no special case. The
  // ascending order matters: lookups stop early by it, and _vexa_elf_merge_unknown_tag_list walks
  // two lists in step.
  obj_attribute_node **link = &fd->other_attrs[vendor];
  while (*link != nullptr && (*link)->tag <= tag) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return &node->attr;
}

// Copies into the handle's pool, so an attribute does not depend on the buffer or the other handle
// its text came from.
char *copy_text(vexa *h, const char *text) {
  return text != nullptr ? pool_strdup(h, text, std::strlen(text)) : nullptr;
}

}  // namespace

// Tells which values follow a tag in the section. The parser relies on it to find the next
// attribute, so a wrong answer for one tag derails the rest of the sub-section.
int _vexa_elf_obj_attrs_arg_type(vexa *h, int vendor, unsigned tag) {
  if (vendor == OBJ_ATTR_PROC) {
    const elf_backend_data *bed = backend(h);
    if (bed->attr_arg_type != nullptr) return bed->attr_arg_type(tag);
    // A back end without its own rule: the usual convention of attribute
    // sections, odd tags carry text and even tags numbers.
    return (tag & 1) ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
  }
  if (vendor == OBJ_ATTR_GENERIC) {
    if (tag == Tag_compatibility) return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
    return (tag & 1) ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
  }
  _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_elf_obj_attrs_arg_type");
}

// The type comes from the tag, not from which setter was called. Text already stored in a known
// slot is left in place.
obj_attribute *vexa_elf_set_attr_int(vexa *h, int vendor, unsigned tag, uint32_t value) {
  obj_attribute *a = new_attr(h, vendor, tag);
  if (a == nullptr) return nullptr;
  a->type = static_cast<uint32_t>(_vexa_elf_obj_attrs_arg_type(h, vendor, tag));
  a->i = value;
  return a;
}

obj_attribute *vexa_elf_set_attr_string(vexa *h, int vendor, unsigned tag, const char *text) {
  obj_attribute *a = new_attr(h, vendor, tag);
  if (a == nullptr) return nullptr;
  a->type = static_cast<uint32_t>(_vexa_elf_obj_attrs_arg_type(h, vendor, tag));
  a->s = copy_text(h, text);
  return a;
}

obj_attribute *vexa_elf_set_attr_int_and_string(vexa *h, int vendor, unsigned tag,
                                                uint32_t value, const char *text) {
  obj_attribute *a = new_attr(h, vendor, tag);
  if (a == nullptr) return nullptr;
  a->type = static_cast<uint32_t>(_vexa_elf_obj_attrs_arg_type(h, vendor, tag));
  a->i = value;
  a->s = copy_text(h, text);
  return a;
}

// Returns 0 for an absent tag as well as for a stored zero, so the two cannot be told apart. Of
// several nodes with the same tag, the one added first is found.
uint32_t vexa_elf_get_attr_int(vexa *h, int vendor, unsigned tag) {
  elf_file_data *fd = tdata(h);
  if (tag < NUM_KNOWN_OBJ_ATTRIBUTES) return fd->known_attrs[vendor][tag].i;
  for (obj_attribute_node *n = fd->other_attrs[vendor]; n != nullptr && n->tag <= tag;
       n = n->next)
    if (n->tag == tag) return n->attr.i;
  return 0;
}

// The extra byte is the format version 'A' at the start. A result of 0 means that no attribute is
// worth writing.
uint64_t vexa_elf_attr_section_size(vexa *h) {
  uint64_t proc = vendor_size(h, OBJ_ATTR_PROC);
  uint64_t gnu = vendor_size(h, OBJ_ATTR_GENERIC);
  if (proc == 0 && gnu == 0) return 0;
  return 1 + proc + gnu;
}

// size must be the current result of vexa_elf_attr_section_size. Attributes changed between sizing
// and writing would move the data past the buffer or leave a gap, so a mismatch aborts.
void vexa_elf_set_obj_attr_contents(vexa *h, unsigned char *buffer, uint64_t size) {
  if (size != vexa_elf_attr_section_size(h))
    _vexa_fatal_abort(__FILE__, __LINE__, "vexa_elf_set_obj_attr_contents");
  const elf_backend_data *bed = backend(h);
  elf_file_data *fd = tdata(h);
  unsigned char *p = buffer;
  *p++ = 'A';
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; vendor++) {
    uint64_t vsize = vendor_size(h, vendor);
    if (vsize == 0) continue;
    const char *name = vendor_name(h, vendor);
    size_t name_len = std::strlen(name);
    dput32(h, vsize, p);
    p += 4;
    std::memcpy(p, name, name_len + 1);
    p += name_len + 1;
    *p++ = Tag_File;
    // The inner length counts the Tag_File byte and its own four bytes but not the vendor header.
    // For the 15-byte "gnu" block it is 15 - 4 - 4 = 7.
    dput32(h, vsize - 4 - (name_len + 1), p);
    p += 4;
    for (unsigned i = 2; i < NUM_KNOWN_OBJ_ATTRIBUTES; i++) {
      // The back end may reorder the known tags. Its hook must yield each tag from 2 up exactly
      // once, as the size was computed with every slot counted once.
      unsigned tag = bed->attr_write_order != nullptr ? bed->attr_write_order(i) : i;
      p = write_attr(p, tag, &fd->known_attrs[vendor][tag]);
    }
    for (obj_attribute_node *n = fd->other_attrs[vendor]; n != nullptr; n = n->next)
      p = write_attr(p, n->tag, &n->attr);
  }
}

// Takes in what it can: lengths that reach too far are cut to the enclosing range, and on a
// malformed piece it stops and keeps the attributes already stored. Some of these exits report
// nothing.
void _vexa_elf_parse_attributes(vexa *h, elf_section_header *hdr) {
  uint64_t size = hdr->sh_size;
  if (size == 0) return;
  uint64_t file_size = vexa_readable_size(h);
  if (file_size != 0 && file_size < size) {
    if (hdr->section != nullptr)
      _vexa_report_error("%pB: error: attribute section '%pA' too big: %#llx", h, hdr->section,
                         static_cast<unsigned long long>(size));
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return;
  }
  // One byte more than the section, set to NUL below, keeps the strlen further down inside the
  // buffer.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size + 1]);
  if (!buffer) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return;
  }
  if (!read_at(h, hdr->sh_offset, buffer.get(), size)) return;
  buffer[size] = 0;
  const unsigned char *p = buffer.get();
  const unsigned char *end = p + size;
  if (*p++ != 'A') return;
  const elf_backend_data *bed = backend(h);
  uint64_t len = size - 1;
  while (len > 0 && end - p >= 5) {
    uint64_t section_len = dget32(h, p);
    if (section_len == 0) return;
    if (section_len > len) section_len = len;
    if (section_len < 5) {
      _vexa_report_error("%pB: error: attribute section length too small: %" PRId64, h,
                         static_cast<int64_t>(section_len));
      return;
    }
    len -= section_len;
    const unsigned char *section_end = p + section_len;
    p += 4;
    section_len -= 4;
    // Counts the NUL. If no NUL lies within the block, or nothing follows it, name_len reaches
    // section_len and parsing ends before the name is compared.
    size_t name_len = strnlen(reinterpret_cast<const char *>(p), section_len) + 1;
    if (name_len >= section_len) return;
    const char *name = reinterpret_cast<const char *>(p);
    int vendor;
    if (bed->attr_vendor != nullptr && std::strcmp(name, bed->attr_vendor) == 0)
      vendor = OBJ_ATTR_PROC;
    else if (std::strcmp(name, "gnu") == 0)
      vendor = OBJ_ATTR_GENERIC;
    else {
      p = section_end;
      continue;
    }
    p += name_len;
    section_len -= name_len;
    while (section_len > 0 && p < end) {
      unsigned n;
      const unsigned char *sub_start = p;
      uint64_t tag = read_uleb(p, end, &n);
      p += n;
      if (end - p < 4) return;
      uint64_t sub_len = dget32(h, p);
      if (sub_len == 0) return;
      p += 4;
      // The sub-section length includes its tag and the length field, so the part already read
      // (head) is taken off to get the body.
      if (sub_len > section_len) sub_len = section_len;
      section_len -= sub_len;
      uint64_t head = static_cast<uint64_t>(p - sub_start);
      if (sub_len < head) return;
      uint64_t body = sub_len - head;
      const unsigned char *sub_end =
          body > static_cast<uint64_t>(end - p) ? end : p + body;
      // Only attributes for the whole file are kept; sub-sections of other scopes are skipped by
      // their length.
      if (tag != Tag_File) {
        p = sub_end;
        continue;
      }
      while (p < sub_end) {
        unsigned tn;
        // p is below sub_end here, so at least one byte is consumed and the loop always moves on.
        unsigned atag = static_cast<unsigned>(read_uleb(p, sub_end, &tn));
        p += tn;
        int kind = _vexa_elf_obj_attrs_arg_type(h, vendor, atag);
        uint32_t value = 0;
        if (kind & ATTR_TYPE_FLAG_INT_VAL) {
          value = static_cast<uint32_t>(read_uleb(p, sub_end, &tn));
          p += tn;
        }
        if (kind & ATTR_TYPE_FLAG_STR_VAL) {
          // The buffer ends with a NUL, so the text is terminated even when
          // the sub-section is cut short.
          const char *text = reinterpret_cast<const char *>(p);
          size_t text_len = std::strlen(text);
          if (kind & ATTR_TYPE_FLAG_INT_VAL)
            vexa_elf_set_attr_int_and_string(h, vendor, atag, value, text);
          else
            vexa_elf_set_attr_string(h, vendor, atag, text);
          uint64_t skip = text_len + 1;
          // The NUL found may lie beyond a sub-section that was cut short, so the step is limited
          // to sub_end.
          p = skip > static_cast<uint64_t>(sub_end - p) ? sub_end : p + skip;
        } else if (kind & ATTR_TYPE_FLAG_INT_VAL) {
          vexa_elf_set_attr_int(h, vendor, atag, value);
        } else {
          _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_elf_parse_attributes");
        }
      }
      p = sub_end;
    }
    p = section_end;
  }
}

void _vexa_elf_copy_obj_attributes(vexa *in, vexa *out) {
  if (!vexa_is_elf(in) || !vexa_is_elf(out) || tdata(in) == nullptr || tdata(out) == nullptr)
    return;
  elf_file_data *fi = tdata(in);
  elf_file_data *fo = tdata(out);
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; vendor++) {
    for (unsigned tag = 2; tag < NUM_KNOWN_OBJ_ATTRIBUTES; tag++) {
      const obj_attribute &src = fi->known_attrs[vendor][tag];
      obj_attribute &dst = fo->known_attrs[vendor][tag];
      // The slots are copied directly, so the type keeps flags such as ATTR_TYPE_FLAG_NO_DEFAULT
      // that the tag alone might not give. An empty source text leaves the text of the output slot
      // as it is.
      dst.type = src.type;
      dst.i = src.i;
      if (src.s != nullptr && src.s[0] != '\0') dst.s = copy_text(out, src.s);
    }
    for (obj_attribute_node *n = fi->other_attrs[vendor]; n != nullptr; n = n->next) {
      // List nodes go through the setters, which add new nodes and work out the type by the
      // output's own rule. Other flags are masked off just to choose the setter.
      uint32_t bits = n->attr.type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL);
      if (bits == ATTR_TYPE_FLAG_INT_VAL)
        vexa_elf_set_attr_int(out, vendor, n->tag, n->attr.i);
      else if (bits == ATTR_TYPE_FLAG_STR_VAL)
        vexa_elf_set_attr_string(out, vendor, n->tag, n->attr.s);
      else if (bits != 0)
        vexa_elf_set_attr_int_and_string(out, vendor, n->tag, n->attr.i, n->attr.s);
      else
        _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_elf_copy_obj_attributes");
    }
  }
}

// Checks only Tag_compatibility and changes nothing in the output. A nonzero number passes only
// with the text "gnu", and the output must then hold the same number and text: 1 with "gnu"
// against an output of 0 is refused.
bool _vexa_elf_merge_common_attributes(vexa *in, vexa_link_info *info) {
  vexa *out = info->output_handle;
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; vendor++) {
    const obj_attribute &a = tdata(in)->known_attrs[vendor][Tag_compatibility];
    const obj_attribute &b = tdata(out)->known_attrs[vendor][Tag_compatibility];
    const char *as = a.s != nullptr ? a.s : "";
    const char *bs = b.s != nullptr ? b.s : "";
    if (a.i != 0 && std::strcmp(as, "gnu") != 0) {
      _vexa_report_error(
          "error: %pB: object has vendor-specific contents that must be processed by the '%s' "
          "toolchain",
          in, as);
      return false;
    }
    if (a.i != b.i || (a.i != 0 && std::strcmp(as, bs) != 0)) {
      _vexa_report_error("error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'",
                         in, static_cast<int>(a.i), as, static_cast<int>(b.i), bs);
      return false;
    }
  }
  return true;
}

namespace {

bool has_value(const obj_attribute &a) {
  return (a.type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) != 0;
}

// The back end's judgement on a tag it does not know; without a hook the
// tag is accepted (its conflicting value is dropped from the output).
bool ask_unknown(vexa *h, unsigned tag) {
  const elf_backend_data *bed = backend(h);
  return bed->attr_unknown_tag == nullptr || bed->attr_unknown_tag(h, tag);
}

bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

// Asks the back end once, about the handle that has a value, the output first. A differing value
// is cleared whatever the answer, and that includes a value found on one side only.
bool _vexa_elf_merge_unknown_low_tag(vexa *in, vexa *out, unsigned tag) {
  obj_attribute &ia = tdata(in)->known_attrs[OBJ_ATTR_PROC][tag];
  obj_attribute &oa = tdata(out)->known_attrs[OBJ_ATTR_PROC][tag];
  bool result;
  if (has_value(oa))
    result = ask_unknown(out, tag);
  else if (has_value(ia))
    result = ask_unknown(in, tag);
  else
    return true;
  if (!(ia.i == oa.i && same_text(ia.s, oa.s))) {
    oa.i = 0;
    oa.s = nullptr;
  }
  return result;
}

// Leaves in the output just those tags that both lists hold with equal values. With 100=1, 102=2
// coming in and 100=1, 101=5, 102=3 in the output, only 100 stays, and the back end is asked about
// 101 and 102.
bool _vexa_elf_merge_unknown_tag_list(vexa *in, vexa *out) {
  obj_attribute_node *i = tdata(in)->other_attrs[OBJ_ATTR_PROC];
  obj_attribute_node **olink = &tdata(out)->other_attrs[OBJ_ATTR_PROC];
  bool result = true;
  // After the first refusal the back end is not asked again, but the walk goes on so that the
  // output list is still fully reduced.
  auto ask = [&](vexa *h, unsigned tag) {
    if (result) result = ask_unknown(h, tag);
  };
  while (i != nullptr || *olink != nullptr) {
    obj_attribute_node *o = *olink;
    // The tag is in the output only. Unlinking goes through olink, which stays where it is because
    // it now points at the following node.
    if (o != nullptr && (i == nullptr || o->tag < i->tag)) {
      *olink = o->next;
      ask(out, o->tag);
    } else if (o == nullptr || i->tag < o->tag) {
      ask(in, i->tag);
      i = i->next;
    } else {
      // Same tag on both sides: a conflict drops the output's node, equal values keep it and move
      // olink past it. The input advances either way.
      if (i->attr.i != o->attr.i || !same_text(i->attr.s, o->attr.s)) {
        *olink = o->next;
        ask(out, o->tag);
      } else {
        olink = &o->next;
      }
      i = i->next;
    }
  }
  return result;
}
