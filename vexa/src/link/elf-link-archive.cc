// Pulling archive members into an ELF link: the archive's symbol map is walked in passes and
// exactly the members that resolve something the link still needs are entered, through
// each member's own vector. A weak reference never pulls a member; a common symbol pulls
// one only when the member really defines it as data.

#include "elf-link-internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <vexa/archive/archive.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/formats/plugin.h>

using namespace elf_link;

bool _vexa_elf_add_archive_members(vexa *archive, vexa_link_info *info);

namespace {

struct heap_free {
  void operator()(void *p) const { std::free(p); }
};

// Whether the member at `position` defines `name` as global data (for a common entry).
bool member_defines_data(vexa *archive, uint64_t position, const char *name) {
  vexa *member = _vexa_archive_member_at_filepos(archive, position);
  if (member == nullptr || !vexa_recognize_format(member, VEXA_FORMAT_OBJECT)) return false;
  vexa *symbols_of = member;
  elf_file_data *fd = nullptr;
  elf_section_header *hdr = nullptr;
  if (member->plugin_state == 1 || (member->plugin_state == 0 && vexa_plugin_linker_probe(member))) {
    // A member claimed by the plugin answers from its stand-in's symbols.
    symbols_of = member->plugin_stub;
    if (symbols_of == nullptr || !vexa_is_elf(symbols_of)) return false;
    fd = elf_tdata(symbols_of);
    if (fd == nullptr) return false;
    hdr = &fd->symtab_hdr;
  } else {
    if (!vexa_is_elf(member)) return false;
    fd = elf_tdata(member);
    if (fd == nullptr) return false;
    hdr = is_shared_input(member) && fd->dynsymtab_index != 0 ? &fd->dynsymtab_hdr : &fd->symtab_hdr;
  }
  const elf_backend_data *bed = elf_backend_of(symbols_of);
  if (bed == nullptr || bed->s == nullptr || bed->s->sizeof_sym == 0) return false;
  const uint64_t count = hdr->sh_size / bed->s->sizeof_sym;
  uint64_t first = fd->symtab_unsorted ? 0 : hdr->sh_info;
  if (first >= count) return false;
  const uint64_t external = count - first;
  std::unique_ptr<elf_sym_entry, heap_free> symbols(
      vexa_elf_get_elf_syms(symbols_of, hdr, external, first, nullptr, nullptr, nullptr));
  if (symbols == nullptr) return false;
  for (uint64_t i = 0; i < external; ++i) {
    const elf_sym_entry &sym = symbols.get()[i];
    const char *symbol_name = vexa_elf_string_at(symbols_of, hdr->sh_link, sym.st_name);
    if (symbol_name == nullptr) return false;
    if (std::strcmp(symbol_name, name) != 0) continue;
    const unsigned bind = elf_st_bind(sym.st_info);
    const bool common = bed->is_common_definition != nullptr ? bed->is_common_definition(&sym)
                                                            : sym.st_shndx == ELF_INDEX_COMMON;
    return (bind == STB_GLOBAL || bind >= 10) && !is_function_type(bed, elf_st_type(sym.st_info)) &&
           sym.st_shndx != SHN_UNDEF && !common &&
           !(sym.st_shndx >= ELF_INDEX_LORESERVE && sym.st_shndx < ELF_INDEX_ABS);
  }
  return false;
}

// The lookup below once the name itself is not in the table.
vexa_link_hash_entry *default_version_lookup(vexa *archive, vexa_link_info *info, const char *name) {
  vexa_link_hash_entry *found = nullptr;
  const char *at = std::strchr(name, '@');
  if (at == nullptr || at[1] != '@') return nullptr;
  // A map entry for a default-version name also answers references to the single-'@'
  // name and to the bare name.
  const size_t length = std::strlen(name);
  auto *copy = static_cast<char *>(vexa_pool_alloc(archive, length));
  if (copy == nullptr) return ELF_ARCHIVE_LOOKUP_FAILED;
  const size_t before = static_cast<size_t>(at - name);
  std::memcpy(copy, name, before);
  std::memcpy(copy + before, at + 1, length - before);  // "@VER" and the terminator
  found = vexa_link_find_symbol(info->link_table, copy, false, false, true);
  if (found == nullptr) {
    copy[before] = '\0';
    found = vexa_link_find_symbol(info->link_table, copy, false, false, true);
  }
  vexa_pool_release(archive, copy);
  return found;
}

}  // namespace

vexa_link_hash_entry *vexa_elf_archive_member_lookup(vexa *archive, vexa_link_info *info, const char *name) {
  vexa_link_hash_entry *found = vexa_link_find_symbol(info->link_table, name, false, false, true);
  if (found != nullptr) return found;
  return default_version_lookup(archive, info, name);
}

bool _vexa_elf_add_archive_members(vexa *archive, vexa_link_info *info) {
  const auto *data = static_cast<const vexa_archive_data *>(archive->format_data);
  // 1.
  if (!archive->has_index || data == nullptr || data->symbol_map == nullptr) {
    // No member at all is an empty archive; a first member that cannot be
    // read is not.
    if (vexa_next_archive_member(archive, nullptr) == nullptr) return vexa_last_error() == VEXA_E_NO_MORE_MEMBERS;
    vexa_set_error(VEXA_E_NO_ARMAP);
    return false;
  }
  // 2.
  const uint32_t count = data->symbol_map_count;
  if (count == 0) return true;
  std::unique_ptr<unsigned char, heap_free> settled(static_cast<unsigned char *>(vexa_heap_zalloc(count)));
  if (settled == nullptr) return false;
  const elf_backend_data *bed = elf_link_output_backend(info);
  vexa_link_hash_entry *(*lookup)(vexa *, vexa_link_info *, const char *) =
      bed != nullptr && bed->archive_member_for_symbol != nullptr ? bed->archive_member_for_symbol
                                                                  : vexa_elf_archive_member_lookup;
  // The map's names are looked up again in every pass; with the default
  // lookup each name is hashed once, in the first pass that needs it.
  const bool default_lookup = lookup == vexa_elf_archive_member_lookup;
  std::vector<uint32_t> hashes;
  std::vector<unsigned char> hashed;
  if (default_lookup) {
    hashes.resize(count);
    hashed.resize(count);
  }
  auto find = [&](uint32_t i, const char *name) -> vexa_link_hash_entry * {
    if (!default_lookup) return lookup(archive, info, name);
    if (!hashed[i]) {
      hashes[i] = vexa_hash_string(name);
      hashed[i] = 1;
    }
    vexa_link_hash_entry *found = _vexa_link_find_symbol_hashed(info->link_table, name, hashes[i], true);
    return found != nullptr ? found : default_version_lookup(archive, info, name);
  };
  // 3. Passes until one adds nothing.
  bool another_pass;
  do {
    another_pass = false;
    uint64_t last_offset = ~uint64_t{0};
    for (uint32_t i = 0; i < count; ++i) {
      const vexa_map_entry &map = data->symbol_map[i];
      if (settled.get()[i]) continue;
      if (map.member_position == last_offset) {
        settled.get()[i] = 1;
        continue;
      }
      if (map.name == nullptr) continue;
      vexa_link_hash_entry *entry = find(i, map.name);
      if (entry == ELF_ARCHIVE_LOOKUP_FAILED) return false;
      if (entry == nullptr) continue;
      if (entry->state == LINK_UNDEFINED) {
        if (elf_link_table_of(info) != nullptr && as_elf(entry)->output_index == ELF_OUTPUT_INDEX_DISCARDED) continue;
      } else if (entry->state == LINK_COMMON) {
        if (!member_defines_data(archive, map.member_position, map.name)) continue;
      } else if (entry->state == LINK_UNDEFINED_WEAK) {
        continue;  // a later pass may still pull for it once it is undefined
      } else {
        settled.get()[i] = 1;
        continue;
      }
      // 4. Pull the member in.
      vexa *member = _vexa_archive_member_at_filepos(archive, map.member_position);
      if (member == nullptr) return false;
      if (!vexa_recognize_format(member, VEXA_FORMAT_OBJECT)) {
        // A member that could not be read is named with its archive.
        vexa_error_code why = vexa_last_error();
        if (vexa_error_is_read_failure(why)) vexa_set_input_error(member, why);
        return false;
      }
      vexa_link_hash_entry *tail = info->link_table->undefined_tail;
      vexa *used = member;
      if (info->callback_table == nullptr || info->callback_table->archive_member_wanted == nullptr ||
          !info->callback_table->archive_member_wanted(info, member, map.name, &used))
        continue;
      if (used == nullptr || used->target == nullptr || used->target->enter_symbols == nullptr ||
          !used->target->enter_symbols(used, info))
        return false;
      if (info->link_table->undefined_tail != tail) another_pass = true;
      // This entry and the entries just before it that name the same member are settled.
      for (uint32_t j = i + 1; j-- > 0;) {
        if (data->symbol_map[j].member_position != map.member_position) break;
        settled.get()[j] = 1;
      }
      last_offset = map.member_position;
    }
  } while (another_pass);
  return true;
}
