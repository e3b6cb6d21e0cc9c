// Dynamic relocation sections of input sections and the records written into
// them.
#include <vexa/elf/elf-dynreloc.h>

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>

namespace {

// ".rela" or ".rel" followed by the section's name. A compiler stores the name of a
// section with relocations as the tail of its relocation section's name in the file's
// section-name table: when the bytes before the name there are the prefix, that text is
// the name already, and a C++ link of thousands of such sections makes no copy of each
// (hundreds of bytes apiece). Otherwise it is built in the handle's pool.
const char *dynamic_reloc_name(vexa *handle, const vexa_section *section, bool rela) {
  const char *prefix = rela ? ".rela" : ".rel";
  const size_t p = rela ? 5 : 4;
  const elf_file_data *fd = section->owner == handle && vexa_is_elf(handle) ? elf_tdata(handle) : nullptr;
  if (fd != nullptr && section->name != nullptr && fd->section_headers != nullptr &&
      fd->header.e_shstrndx < fd->section_count) {
    const elf_section_header *names = fd->section_headers[fd->header.e_shstrndx];
    if (names != nullptr && names->contents != nullptr && names->sh_size != 0 &&
        names->contents[names->sh_size - 1] == '\0') {
      const auto first = reinterpret_cast<uintptr_t>(names->contents);
      const auto at = reinterpret_cast<uintptr_t>(section->name);
      if (at >= first + p && at - first < names->sh_size && std::memcmp(section->name - p, prefix, p) == 0)
        return section->name - p;
    }
  }
  return _vexa_elf_reloc_section_name(handle, section->name, rela);
}

} // namespace

vexa_section *_vexa_elf_find_dynamic_reloc_section(vexa *handle, vexa_section *section, bool rela) {
  elf_section_data *data = elf_section_data_of(section);
  if (data == nullptr) return nullptr;
  if (data->dynamic_reloc_section != nullptr) return data->dynamic_reloc_section;
  const char *name = dynamic_reloc_name(handle, section, rela);
  if (name == nullptr) return nullptr;
  vexa_section *found = vexa_find_linker_created_section(handle, name);
  if (found != nullptr) data->dynamic_reloc_section = found;
  return found;
}

// The names the scan passed over, each with the place its section would have been made at.
// During the scan sections are only appended to the owner's list, none taken out: the
// owner's last section when a name is passed over stays where it is, and a section made
// later for that name goes right behind it, behind any made there before for a name
// passed over earlier.
struct elf_dynreloc_places {
  struct place {
    vexa_section *after;  // the owner's last section then (none: the list was empty)
    uint64_t order;       // names passed over count up
  };
  std::unordered_map<std::string_view, place> passed;
  // The sections made at a place, by the order of their names, with the place's section.
  // Names passed over while the owner's last section stayed the same have consecutive
  // orders, so the one before a place in this map is the nearest made at the same spot
  // when it has the same section.
  std::map<uint64_t, std::pair<vexa_section *, vexa_section *>> made;
  uint64_t next_order = 0;
};

namespace {

// Moves SECTION, just made and so the owner's last, to the place noted for its name.
bool move_to_place(vexa *owner, vexa_section *section, elf_dynreloc_places *places,
                   const elf_dynreloc_places::place &at) {
  vexa_section *after = at.after;
  auto before = places->made.lower_bound(at.order);
  if (before != places->made.begin()) {
    --before;
    if (before->second.second == at.after) after = before->second.first;
  }
  try {
    places->made.emplace(at.order, std::make_pair(section, at.after));
  } catch (const std::bad_alloc &) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  VEXA_ASSERT(owner->last_section == section);
  if (section->prev_section == after) return true;
  // Out of the tail...
  owner->last_section = section->prev_section;
  if (section->prev_section != nullptr) section->prev_section->next_section = nullptr;
  else owner->first_section = nullptr;
  // ...and in behind AFTER.
  vexa_section *next = after != nullptr ? after->next_section : owner->first_section;
  section->prev_section = after;
  section->next_section = next;
  if (after != nullptr) after->next_section = section;
  else owner->first_section = section;
  if (next != nullptr) next->prev_section = section;
  else owner->last_section = section;
  return true;
}

} // namespace

vexa_section *_vexa_elf_dynamic_reloc_section_for(vexa_section *section, vexa *dynamic_owner, uint32_t align_log2,
                                                  vexa *handle, bool rela, elf_dynreloc_places *places) {
  elf_section_data *data = elf_section_data_of(section);
  if (data == nullptr) return nullptr;
  if (data->dynamic_reloc_section != nullptr) return data->dynamic_reloc_section;
  const char *name = dynamic_reloc_name(handle, section, rela);
  if (name == nullptr) return nullptr;
  vexa_section_flags flags = CONTENTS | READONLY | MEMORY_CONTENTS | LINKER_MADE;
  if ((section->flags & ALLOC) != 0) flags |= ALLOC | LOAD;
  bool made = false;
  vexa_section *result = vexa_find_or_add_linker_created_section(dynamic_owner, name, flags, &made);
  if (result == nullptr) return nullptr;
  if (made) {
    result->align_log2 = align_log2;
    if (elf_section_data *new_data = elf_section_data_of(result)) new_data->this_hdr.sh_type = rela ? SHT_RELA : SHT_REL;
    if (places != nullptr && !places->passed.empty()) {
      auto noted = places->passed.find(std::string_view(name));
      if (noted != places->passed.end()) {
        const elf_dynreloc_places::place at = noted->second;
        places->passed.erase(noted);
        if (!move_to_place(dynamic_owner, result, places, at)) return nullptr;
      }
    }
  }
  data->dynamic_reloc_section = result;
  return result;
}

bool _vexa_elf_pass_dynamic_reloc_section(elf_dynreloc_places **places, vexa_section *section,
                                          vexa *dynamic_owner, vexa *handle, bool rela) {
  elf_section_data *data = elf_section_data_of(section);
  if (data == nullptr || data->dynamic_reloc_section != nullptr) return true;
  const char *name = dynamic_reloc_name(handle, section, rela);
  if (name == nullptr) return false;
  // A section of the name made before keeps its place; the section is told of it as the
  // making would have.
  if (vexa_section *found = vexa_find_linker_created_section(dynamic_owner, name)) {
    data->dynamic_reloc_section = found;
    return true;
  }
  try {
    if (*places == nullptr) *places = new elf_dynreloc_places;
    elf_dynreloc_places *p = *places;
    if (p->passed.emplace(std::string_view(name), elf_dynreloc_places::place{dynamic_owner->last_section, p->next_order})
            .second)
      ++p->next_order;
  } catch (const std::bad_alloc &) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  return true;
}

void _vexa_elf_release_dynreloc_places(elf_dynreloc_places **places) {
  delete *places;
  *places = nullptr;
}

vexa_section *_vexa_elf_dynreloc_in_readonly_section(elf_link_entry *entry) {
  for (dyn_reloc_tally *t = entry->dyn_reloc_tallies; t != nullptr; t = t->next) {
    vexa_section *out = t->section != nullptr ? t->section->out_section : nullptr;
    if (out != nullptr && (out->flags & READONLY) != 0) return t->section;
  }
  return nullptr;
}

namespace {

bool append_record(vexa *output, vexa_section *reloc_section, const elf_reloc_entry *record, bool rela) {
  const elf_backend_data *bed = elf_backend_of(output);
  if (bed == nullptr || reloc_section == nullptr || reloc_section->contents == nullptr) {
    VEXA_ASSERT(false);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  const uint64_t bytes = rela ? bed->s->sizeof_rela_entry : bed->s->sizeof_rel_entry;
  const uint64_t at = uint64_t{reloc_section->num_relocs} * bytes;
  // A record past the size the section was given would land in whatever follows the
  // contents: it is not written, and the link must not go on as if it were.
  if (at > reloc_section->size || bytes > reloc_section->size - at) {
    VEXA_ASSERT(false);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  reloc_section->num_relocs++;
  if (rela)
    bed->s->rela_to_external(output, record, reloc_section->contents + at);
  else
    bed->s->rel_to_external(output, record, reloc_section->contents + at);
  return true;
}

} // namespace

bool _vexa_elf_append_rela(vexa *output, vexa_section *reloc_section, const elf_reloc_entry *record) {
  return append_record(output, reloc_section, record, true);
}

bool _vexa_elf_append_rel(vexa *output, vexa_section *reloc_section, const elf_reloc_entry *record) {
  return append_record(output, reloc_section, record, false);
}
