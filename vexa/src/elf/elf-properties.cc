// Program properties: the sorted property list of each ELF handle, read from
// NT_GNU_PROPERTY_TYPE_0 notes, merged over the inputs of a link into the
// output's note, written, and re-encoded when a note is copied between ELF
// classes.

#include <cstdlib>
#include <cstring>

#include <vexa/link.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

const char *const property_note_name = ".note.gnu.property";

unsigned word_size(const vexa *h) { return backend(h)->s->address_bits == 64 ? 8 : 4; }

bool is_processor_type(uint32_t type) {
  return type >= GNU_PROPERTY_LOPROC && type <= GNU_PROPERTY_HIPROC;
}

void empty_list(vexa *h) { tdata(h)->properties = nullptr; }

void warn_unsupported(vexa *h, const elf_note_entry *note, uint32_t type) {
  _vexa_report_error("warning: %pB: unsupported GNU_PROPERTY_TYPE (%ld) type: 0x%x", h,
                     static_cast<long>(note->type), type);
}

// Property note size for word size W: head 16 plus every property kept,
// each raised to a multiple of W.
uint64_t note_size(const elf_property_list *list, unsigned w) {
  uint64_t size = 16;
  for (const elf_property_list *p = list; p != nullptr; p = p->next) {
    if (p->property.pr_kind == property_remove) continue;
    uint32_t datasz = p->property.pr_type == GNU_PROPERTY_STACK_SIZE ? w : p->property.pr_datasz;
    size += (8 + uint64_t{datasz} + w - 1) / w * w;
  }
  return size;
}

void write_properties(vexa *h, unsigned char *buffer, const elf_property_list *list,
                      uint64_t size, unsigned align) {
  std::memset(buffer, 0, size);
  hput32(h, 4, buffer);
  hput32(h, size - 16, buffer + 4);
  hput32(h, NT_GNU_PROPERTY_TYPE_0, buffer + 8);
  std::memcpy(buffer + 12, "GNU", 4);
  uint64_t at = 16;
  for (const elf_property_list *p = list; p != nullptr; p = p->next) {
    const elf_property &prop = p->property;
    if (prop.pr_kind == property_remove) continue;
    if (prop.pr_kind != property_number)
      _vexa_fatal_abort(__FILE__, __LINE__, "elf_write_gnu_properties");
    uint32_t datasz = prop.pr_type == GNU_PROPERTY_STACK_SIZE ? align : prop.pr_datasz;
    if (at + 8 + datasz > size) _vexa_fatal_abort(__FILE__, __LINE__, "elf_write_gnu_properties");
    hput32(h, prop.pr_type, buffer + at);
    hput32(h, datasz, buffer + at + 4);
    switch (datasz) {
      case 0: break;
      case 4: hput32(h, prop.value, buffer + at + 8); break;
      case 8: hput64(h, prop.value, buffer + at + 8); break;
      default: _vexa_fatal_abort(__FILE__, __LINE__, "elf_write_gnu_properties");
    }
    at += (8 + uint64_t{datasz} + align - 1) / align * align;
  }
}

}  // namespace

elf_property *_vexa_elf_get_property(vexa *h, uint32_t type, uint32_t datasz) {
  if (!vexa_is_elf(h) || tdata(h) == nullptr)
    _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_elf_get_property");
  elf_property_list **link = &tdata(h)->properties;
  for (; *link != nullptr; link = &(*link)->next) {
    elf_property &prop = (*link)->property;
    if (prop.pr_type == type) {
      if (datasz > prop.pr_datasz) prop.pr_datasz = datasz;
      return &prop;
    }
    if (prop.pr_type > type) break;
  }
  auto node = static_cast<elf_property_list *>(vexa_pool_zalloc(h, sizeof(elf_property_list)));
  if (node == nullptr) {
    _vexa_report_error("%pB: out of memory in _vexa_elf_get_property", h);
    std::exit(1);
  }
  node->property.pr_type = type;
  node->property.pr_datasz = datasz;
  node->property.pr_kind = property_unknown;
  node->next = *link;
  *link = node;
  return &node->property;
}

bool _vexa_elf_parse_properties(vexa *h, elf_note_entry *note) {
  const unsigned a = word_size(h);
  uint64_t size = note->descsz;
  if (size < 8 || size % a != 0) {
    _vexa_report_error("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", h,
                       static_cast<long>(note->type), static_cast<unsigned long>(size));
    return false;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(note->descdata);
  const unsigned char *end = p + size;
  const elf_backend_data *bed = backend(h);
  while (true) {
    uint32_t type = static_cast<uint32_t>(hget32(h, p));
    uint32_t datasz = static_cast<uint32_t>(hget32(h, p + 4));
    p += 8;
    if (datasz > static_cast<uint64_t>(end - p)) {
      _vexa_report_error("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) type (0x%x) datasz: 0x%x",
                         h, static_cast<long>(note->type), type, datasz);
      empty_list(h);
      return false;
    }
    if (type < GNU_PROPERTY_LOPROC) {
      if (type == GNU_PROPERTY_STACK_SIZE) {
        if (datasz != a) {
          _vexa_report_error("warning: %pB: corrupt stack size: 0x%x", h, datasz);
          empty_list(h);
          return false;
        }
        elf_property *prop = _vexa_elf_get_property(h, type, a);
        prop->value = a == 8 ? hget64(h, p) : hget32(h, p);
        prop->pr_kind = property_number;
      } else if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) {
        if (datasz != 0) {
          _vexa_report_error("warning: %pB: corrupt no copy on protected size: 0x%x", h, datasz);
          empty_list(h);
          return false;
        }
        elf_property *prop = _vexa_elf_get_property(h, type, 0);
        prop->pr_kind = property_number;
        tdata(h)->no_copy_on_protected = 1;
      } else {
        warn_unsupported(h, note, type);
      }
    } else if (bed->e_machine_value != 0) {
      if (is_processor_type(type) && bed->property_parse != nullptr) {
        elf_property_kind kind = bed->property_parse(h, type, p, datasz);
        if (kind == property_corrupt) {
          empty_list(h);
          return false;
        }
        if (kind == property_ignored) warn_unsupported(h, note, type);
      } else {
        warn_unsupported(h, note, type);
      }
    }
    uint64_t skip = (uint64_t{datasz} + a - 1) / a * a;
    if (skip >= static_cast<uint64_t>(end - p)) {
      if (skip == static_cast<uint64_t>(end - p)) return true;
      // The padding of the last property runs past the note.
      _vexa_report_error("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", h,
                         static_cast<long>(note->type), static_cast<unsigned long>(size));
      return false;
    }
    p += skip;
    if (end - p < 8) {
      _vexa_report_error("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", h,
                         static_cast<long>(note->type), static_cast<unsigned long>(size));
      return false;
    }
  }
}

bool elf_merge_gnu_properties(vexa_link_info *info, vexa *first, vexa *other,
                              elf_property *a, elf_property *b) {
  uint32_t type = a != nullptr ? a->pr_type : b->pr_type;
  const elf_backend_data *bed = backend(first);
  if (is_processor_type(type) && bed->property_merge != nullptr)
    return bed->property_merge(info, first, other, a, b);
  if (type == GNU_PROPERTY_STACK_SIZE) {
    if (a != nullptr && b != nullptr) {
      if (b->value > a->value) {
        a->value = b->value;
        return true;
      }
      return false;
    }
    return a == nullptr;
  }
  if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) return a == nullptr;
  _vexa_fatal_abort(__FILE__, __LINE__, "elf_merge_gnu_properties");
}

void elf_write_gnu_properties(vexa *h, unsigned char *buffer, elf_property_list *list,
                              uint64_t size, unsigned align) {
  write_properties(h, buffer, list, size, align);
}

namespace {

// Merges the property list of input I into that of the first handle F.
void merge_property_lists(vexa_link_info *info, vexa *f, vexa *i) {
  const vexa_link_callbacks *cb = info->callback_table;
  auto message = [&](auto... args) {
    if (cb != nullptr && cb->map_message != nullptr) cb->map_message(args...);
  };
  elf_property_list **fl = &tdata(f)->properties;
  while (*fl != nullptr) {
    elf_property *p = &(*fl)->property;
    if (p->pr_kind == property_remove) {
      fl = &(*fl)->next;
      continue;
    }
    // Take the same type out of I's list.
    elf_property *q = nullptr;
    for (elf_property_list **il = &tdata(i)->properties; *il != nullptr; il = &(*il)->next)
      if ((*il)->property.pr_type == p->pr_type) {
        q = &(*il)->property;
        *il = (*il)->next;
        break;
      }
    bool was_number = p->pr_kind == property_number;
    uint64_t old_value = p->value;
    elf_merge_gnu_properties(info, f, i, p, q);
    if (p->pr_kind == property_remove) {
      if (info->map_file_wanted) {
        if (was_number && q != nullptr)
          message("Removed property %W to merge %pB (0x%v) and %pB (0x%v)\n", p->pr_type, f,
                  old_value, i, q->value);
        else if (was_number)
          message("Removed property %W to merge %pB (0x%v) and %pB (not found)\n", p->pr_type,
                  f, old_value, i);
        else if (q != nullptr)
          message("Removed property %W to merge %pB and %pB\n", p->pr_type, f, i);
        else
          message("Removed property %W to merge %pB and %pB (not found)\n", p->pr_type, f, i);
      }
      *fl = (*fl)->next;
      continue;
    }
    if (was_number && info->map_file_wanted) {
      if (q != nullptr) {
        if (!(old_value == p->value && p->value == q->value))
          message("Updated property %W (0x%v) to merge %pB (0x%v) and %pB (0x%v)\n",
                  p->pr_type, p->value, f, old_value, i, q->value);
      } else if (old_value != p->value) {
        message("Updated property %W (%v) to merge %pB (0x%v) and %pB (not found)\n",
                p->pr_type, p->value, f, old_value, i);
      }
    }
    fl = &(*fl)->next;
  }
  for (elf_property_list *r = tdata(i)->properties; r != nullptr; r = r->next) {
    elf_property *rp = &r->property;
    if (elf_merge_gnu_properties(info, f, i, nullptr, rp)) {
      elf_property *added = _vexa_elf_get_property(f, rp->pr_type, rp->pr_datasz);
      if (added->pr_kind != property_unknown)
        _vexa_fatal_abort(__FILE__, __LINE__, "elf_merge_gnu_property_list");
      added->pr_datasz = rp->pr_datasz;
      added->value = rp->value;
      added->pr_kind = rp->pr_kind;
      if (rp->pr_type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) tdata(f)->no_copy_on_protected = 1;
    } else {
      bool f_has = false;
      for (elf_property_list *x = tdata(f)->properties; x != nullptr; x = x->next)
        if (x->property.pr_type == rp->pr_type) {
          f_has = true;
          if (x->property.pr_kind != property_remove)
            _vexa_fatal_abort(__FILE__, __LINE__, "elf_merge_gnu_property_list");
        }
      if (!f_has && info->map_file_wanted) {
        if (rp->pr_kind == property_number)
          message("Removed property %W to merge %pB (not found) and %pB (0x%v)\n", rp->pr_type,
                  f, i, rp->value);
        else
          message("Removed property %W to merge %pB and %pB\n", rp->pr_type, f, i);
      }
    }
  }
}

}  // namespace

vexa *_vexa_elf_link_merge_properties(vexa_link_info *info) {
  vexa *out = info->output_handle;
  const elf_backend_data *obed = out != nullptr ? elf_backend_of(out) : nullptr;
  if (obed == nullptr) return nullptr;
  auto has_properties = [](vexa *in) {
    return vexa_is_elf(in) && !(in->file_flags & DYNAMIC) && tdata(in) != nullptr &&
           tdata(in)->properties != nullptr;
  };
  vexa *first = nullptr;
  bool any = false;
  for (vexa *in = info->first_input; in != nullptr; in = in->link_slot.next_input) {
    if (!has_properties(in)) continue;
    any = true;
    const elf_backend_data *ibed = elf_backend_of(in);
    if (first == nullptr && ibed->e_machine_value == obed->e_machine_value &&
        ibed->s->address_bits == obed->s->address_bits &&
        vexa_find_section_named(in, property_note_name) != nullptr)
      first = in;
  }
  if (!any) return nullptr;
  const vexa_link_callbacks *cb = info->callback_table;
  if (cb != nullptr && cb->map_message != nullptr) {
    cb->map_message("\n");
    cb->map_message("Merging program properties\n");
    cb->map_message("\n");
  }
  for (vexa *in = info->first_input; in != nullptr; in = in->link_slot.next_input) {
    if (in == first || (in->file_flags & (DYNAMIC | FILE_PLUGIN_MADE | FILE_LINKER_MADE)))
      continue;
    bool counts = has_properties(in) &&
                  elf_backend_of(in)->e_machine_value == obed->e_machine_value;
    if (!counts) continue;
    if (first != nullptr) merge_property_lists(info, first, in);
    vexa_section *note = vexa_find_section_named(in, property_note_name);
    if (note != nullptr) note->out_section = vexa_abs_section;
  }
  if (first == nullptr) return nullptr;
  unsigned w = word_size(first);
  vexa_section *note = vexa_find_section_named(first, property_note_name);
  if (info->stack_size_request > 0) {
    elf_property *p = _vexa_elf_get_property(first, GNU_PROPERTY_STACK_SIZE, w);
    uint64_t want = static_cast<uint64_t>(info->stack_size_request);
    if (p->pr_kind == property_unknown || p->value < want) {
      p->value = want;
      p->pr_kind = property_number;
    }
  } else if (tdata(first)->properties == nullptr) {
    if (note != nullptr) note->out_section = vexa_abs_section;
    return nullptr;
  }
  if (obed->property_fixup != nullptr) {
    obed->property_fixup(info, &tdata(first)->properties);
    if (tdata(first)->properties == nullptr) {
      if (note != nullptr) note->out_section = vexa_abs_section;
      return nullptr;
    }
  }
  uint64_t size = note_size(tdata(first)->properties, w);
  auto contents = static_cast<unsigned char *>(vexa_pool_zalloc(first, size));
  if (contents == nullptr || note == nullptr) return nullptr;
  note->size = size;
  write_properties(first, contents, tdata(first)->properties, size, w);
  secdata(note)->this_hdr.contents = contents;
  if (tdata(first)->no_copy_on_protected) info->protected_data_external = 0;
  return first;
}

uint64_t _vexa_elf_property_note_converted_size(vexa *input, vexa *output) {
  return note_size(tdata(input)->properties, word_size(output));
}

bool _vexa_elf_property_note_convert_contents(vexa *input, vexa_section *section,
                                              vexa *output, unsigned char **contents,
                                              uint64_t *size) {
  vexa_section *out_sec = section->out_section;
  unsigned w = word_size(output);
  uint64_t want = out_sec != nullptr ? out_sec->size
                                     : _vexa_elf_property_note_converted_size(input, output);
  if (out_sec != nullptr) out_sec->align_log2 = w == 8 ? 3 : 2;
  if (section->size < want || *contents == nullptr) {
    auto fresh = static_cast<unsigned char *>(std::malloc(want ? want : 1));
    if (fresh == nullptr) return false;
    std::free(*contents);
    *contents = fresh;
  }
  *size = want;
  write_properties(output, *contents, tdata(input)->properties, want, w);
  return true;
}
