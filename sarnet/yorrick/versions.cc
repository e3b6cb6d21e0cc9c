// Symbol versions: the suffix after a dynamic symbol's name, and the -V
// display of the version definition, needs and symbol sections.
//
// Every walk over version records moves forward through the file by the
// records' own next fields and stops at a zero step or at the end of the
// data, so a damaged chain ends instead of looping.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <elfhelp/elf_bytes.h>

#include "yorrick.h"
#include "yorrick_text.h"

namespace {

constexpr uint32_t SHT_GNU_verdef = 0x6ffffffd, SHT_GNU_verneed = 0x6ffffffe, SHT_GNU_versym = 0x6fffffff;
constexpr unsigned kVersym = 0x6fffffff - 0x6ffffff0;  // version_tags index of DT_VERSYM
constexpr unsigned kVerdef = 0x6fffffff - 0x6ffffffc;
constexpr unsigned kVerneed = 0x6fffffff - 0x6ffffffe;

struct verdef {
  uint64_t vd_version, vd_flags, vd_ndx, vd_cnt, vd_hash, vd_aux, vd_next;
};
struct verdaux {
  uint64_t vda_name, vda_next;
};
struct verneed {
  uint64_t vn_version, vn_cnt, vn_file, vn_aux, vn_next;
};
struct vernaux {
  uint64_t vna_hash, vna_flags, vna_other, vna_name, vna_next;
};

verdef decode_verdef(const uint8_t *b) {
  return {fetch_value(b, 2),     fetch_value(b + 2, 2),  fetch_value(b + 4, 2), fetch_value(b + 6, 2),
          fetch_value(b + 8, 4), fetch_value(b + 12, 4), fetch_value(b + 16, 4)};
}
verdaux decode_verdaux(const uint8_t *b) { return {fetch_value(b, 4), fetch_value(b + 4, 4)}; }
verneed decode_verneed(const uint8_t *b) {
  return {fetch_value(b, 2), fetch_value(b + 2, 2), fetch_value(b + 4, 4), fetch_value(b + 8, 4), fetch_value(b + 12, 4)};
}
vernaux decode_vernaux(const uint8_t *b) {
  return {fetch_value(b, 4), fetch_value(b + 4, 2), fetch_value(b + 6, 2), fetch_value(b + 8, 4), fetch_value(b + 12, 4)};
}

// One record read at a file offset; false (with the reader's message) when
// it could not be read.
bool read_record(elf_file_view *file, uint64_t offset, uint8_t *buffer, unsigned size, const char *reason) {
  return read_file_data(buffer, file, offset, size, 1, reason) != nullptr;
}

// The outcome of looking a version index up in the needs, which the suffix
// lookup and the versym display share.
struct need_match {
  bool found = false;
  uint64_t vna_name = 0, vna_other = 0;
  bool clean = true;  // every record the walk needed was read
};

// The outcome of walking the version definitions for one version index.
struct def_walk {
  uint64_t highest = 0;  // the highest definition index met
  bool matched = false;
  bool base = false;  // the match is the base definition
  uint64_t vda_name = 0;
  bool clean = true;
};

// Walks that read every record they needed give the same answer for every
// symbol of the same version index, so each is made once per object; a walk
// that met an unreadable record is made again for each symbol, so that its
// messages stand beside every symbol they concern.
//
// Each chain is also walked once, quietly, into an index of the first record
// of every version index it holds, and lookups are answered from it: a walk
// per version index over a long chain (a damaged file's chain of small steps
// runs the length of the file) made the lookups of a file's symbols take its
// size times the number of versions. What a lookup's own walk would have
// printed on an unreadable record is printed by reading that record again.
struct def_first {
  uint64_t highest;  // the highest definition index met up to this record
  uint64_t flags, offset, vd_aux;
};
struct def_chain {
  bool built = false;
  std::unordered_map<uint64_t, def_first> first;  // by vd_ndx
  uint64_t highest = 0;                           // over the whole chain
  bool failed = false;                            // the chain ends at a record that cannot be read
  uint64_t failed_offset = 0;
};
struct need_chain {
  bool built = false;
  std::unordered_map<uint64_t, uint64_t> first;  // vna_name by vna_other
  bool failed = false;                           // the chain ends at a need that cannot be read
  uint64_t failed_offset = 0;
  bool aux_failed = false;  // a name record could not be read: lookups walk as they did
};

struct lookup_cache {
  const elf_file_view *file = nullptr;
  std::unordered_map<uint64_t, def_walk> defs;
  std::unordered_map<uint64_t, need_match> needs;
  def_chain def_index;
  need_chain need_index;
  // The version symbol words of the dynamic symbols, read in one piece when
  // one loadable segment holds them all (the usual case); empty otherwise.
  bool versym_tried = false;
  std::vector<uint8_t> versym;
};
lookup_cache cache;

void reset_cache(const elf_file_view *file) {
  cache.defs.clear();
  cache.needs.clear();
  cache.versym.clear();
  cache.versym_tried = false;
  cache.def_index = def_chain{};
  cache.need_index = need_chain{};
  cache.file = file;
}

const def_chain &definition_chain(elf_file_view *file) {
  if (cache.file != file) reset_cache(file);
  def_chain &chain = cache.def_index;
  if (chain.built) return chain;
  chain.built = true;
  uint64_t offset = virtual_to_file_offset(file, file->version_tags[kVerdef], 20);
  for (;;) {
    uint8_t raw[20] = {};
    if (read_file_data(raw, file, offset, 20, 1, nullptr) == nullptr) {
      // Read as zeros, as the walks do: index 0, and the chain ends.
      chain.failed = true;
      chain.failed_offset = offset;
      chain.first.emplace(0, def_first{chain.highest, 0, offset, 0});
      return chain;
    }
    const verdef def = decode_verdef(raw);
    if ((def.vd_ndx & 0x7fff) > chain.highest) chain.highest = def.vd_ndx & 0x7fff;
    chain.first.emplace(def.vd_ndx, def_first{chain.highest, def.vd_flags, offset, def.vd_aux});
    if (def.vd_next == 0) return chain;
    offset += def.vd_next;
  }
}

const need_chain &needed_chain(elf_file_view *file) {
  if (cache.file != file) reset_cache(file);
  need_chain &chain = cache.need_index;
  if (chain.built) return chain;
  chain.built = true;
  uint64_t offset = virtual_to_file_offset(file, file->version_tags[kVerneed], 16);
  // Name records already walked: the rest of a chain from one of them is in the index already,
  // so needs whose name chains run into each other (a damaged file's) cost one walk in all, not
  // one each.
  std::unordered_set<uint64_t> walked;
  for (;;) {
    uint8_t raw[16];
    if (read_file_data(raw, file, offset, 16, 1, nullptr) == nullptr) {
      chain.failed = true;
      chain.failed_offset = offset;
      return chain;
    }
    const verneed need = decode_verneed(raw);
    uint64_t aux_offset = offset + need.vn_aux;
    for (;;) {
      if (!walked.insert(aux_offset).second) break;
      uint8_t aux_raw[16];
      if (read_file_data(aux_raw, file, aux_offset, 16, 1, nullptr) == nullptr) {
        chain.aux_failed = true;
        return chain;
      }
      const vernaux aux = decode_vernaux(aux_raw);
      chain.first.emplace(aux.vna_other, aux.vna_name);
      if (aux.vna_next == 0) break;
      aux_offset += aux.vna_next;
    }
    if (need.vn_next == 0) return chain;
    offset += need.vn_next;
  }
}

// Reads the version symbol words for every dynamic symbol at once. Symbol i's
// word lies at the file offset of DT_VERSYM for a range of 2 + 2i bytes, plus
// 2i; when the smallest and the largest range map to the same place, every
// range between does too, so one read serves them all.
void load_versym_table(elf_file_view *file) {
  const uint64_t count = file->dynamic_symbol_count;
  const uint64_t address = file->version_tags[kVersym];
  uint64_t first = 0, last = 0;
  if (count == 0 || !find_load_offset(file, address, 2, &first) ||
      !find_load_offset(file, address, 2 * count, &last) || first != last)
    return;
  std::vector<uint8_t> words(2 * count);
  if (read_file_data(words.data(), file, first, 2, count, nullptr) != nullptr) cache.versym = std::move(words);
}

need_match walk_needs(elf_file_view *file, uint64_t v, const char *need_reason, const char *aux_reason) {
  need_match match;
  uint64_t offset = virtual_to_file_offset(file, file->version_tags[kVerneed], 16);
  for (;;) {
    uint8_t raw[16];
    if (!read_record(file, offset, raw, 16, need_reason)) {
      match.clean = false;
      break;
    }
    const verneed need = decode_verneed(raw);
    uint64_t aux_offset = offset + need.vn_aux;
    for (;;) {
      uint8_t aux_raw[16] = {};
      if (!read_record(file, aux_offset, aux_raw, 16, aux_reason)) {
        std::memset(aux_raw, 0, sizeof aux_raw);
        match.clean = false;
      }
      const vernaux aux = decode_vernaux(aux_raw);
      if (aux.vna_other == v) {
        match.found = true;
        match.vna_name = aux.vna_name;
        match.vna_other = aux.vna_other;
        return match;
      }
      if (aux.vna_next == 0) break;
      aux_offset += aux.vna_next;
    }
    if (need.vn_next == 0) break;
    offset += need.vn_next;
  }
  return match;
}

need_match find_needed_version(elf_file_view *file, uint64_t v, const char *need_reason, const char *aux_reason) {
  const need_chain &chain = needed_chain(file);
  if (chain.aux_failed) return walk_needs(file, v, need_reason, aux_reason);
  need_match match;
  auto found = chain.first.find(v);
  if (found != chain.first.end()) {
    match.found = true;
    match.vna_name = found->second;
    match.vna_other = v;
  } else if (chain.failed) {
    uint8_t raw[16];
    read_record(file, chain.failed_offset, raw, 16, need_reason);
    match.clean = false;
  }
  return match;
}

def_walk walk_definitions(elf_file_view *file, uint64_t v) {
  const def_chain &chain = definition_chain(file);
  def_walk walk;
  auto found = chain.first.find(v & 0x7fff);
  const bool reaches_failure = found == chain.first.end() || (chain.failed && found->second.offset == chain.failed_offset);
  if (chain.failed && reaches_failure) {
    uint8_t raw[20];
    read_record(file, chain.failed_offset, raw, 20, "version def");
    walk.clean = false;
  }
  if (found == chain.first.end()) {
    walk.highest = chain.highest;
    return walk;
  }
  const def_first &def = found->second;
  walk.highest = def.highest;
  walk.matched = true;
  walk.base = (v & 0x7fff) == 1 && def.flags == 1;
  if (!walk.base) {
    uint8_t aux_raw[8] = {};
    if (!read_record(file, def.offset + def.vd_aux, aux_raw, 8, "version def aux")) {
      std::memset(aux_raw, 0, sizeof aux_raw);
      walk.clean = false;
    }
    walk.vda_name = decode_verdaux(aux_raw).vda_name;
  }
  return walk;
}

// The version name at `offset` of the dynamic strings; one past their end is
// shown as <corrupt> and fails the run.
const char *version_name_at(const elf_file_view *file, const char *strings, uint64_t strings_size, uint64_t offset) {
  if (strings != nullptr && offset < strings_size) return strings + offset;
  if (strings != nullptr) report_bad_string_offset(file, offset, strings_size, file->dynamic_string_section);
  return "<corrupt>";
}

}  // namespace

const char *symbol_version_suffix(elf_file_view *file, bool is_dynamic, const char *strings, uint64_t strings_size,
                                  uint64_t index, const elf_symbol *symbol, version_kind *kind, unsigned *vna_other) {
  if (!is_dynamic || file->version_tags[kVersym] == 0) return nullptr;
  if (cache.file != file) reset_cache(file);
  if (!cache.versym_tried) {
    cache.versym_tried = true;
    load_versym_table(file);
  }
  uint64_t v = 0;
  if (index < cache.versym.size() / 2) {
    v = fetch_value(&cache.versym[2 * index], 2);
  } else {
    uint8_t raw[2];
    const uint64_t base = virtual_to_file_offset(file, file->version_tags[kVersym], 2 + 2 * index);
    if (!read_record(file, base + 2 * index, raw, 2, "version data")) return nullptr;
    v = fetch_value(raw, 2);
  }
  if (v == 0) return nullptr;
  *kind = (v & 0x8000) ? VERSION_HIDDEN : VERSION_PUBLIC;
  uint64_t highest = 0;
  if (symbol->st_shndx != 0 && v != 0x8001 && file->version_tags[kVerdef] != 0) {
    auto known = cache.defs.find(v);
    const def_walk def = known != cache.defs.end() ? known->second : walk_definitions(file, v);
    if (def.clean) cache.defs.emplace(v, def);
    highest = def.highest;
    if (def.matched) {
      if (def.base) return nullptr;
      if (def.vda_name != symbol->st_name) return version_name_at(file, strings, strings_size, def.vda_name);
    }
  }

  if (file->version_tags[kVerneed] != 0) {
    auto known = cache.needs.find(v);
    const need_match need =
        known != cache.needs.end() ? known->second : find_needed_version(file, v, "version need", "version need aux (3)");
    if (need.clean) cache.needs.emplace(v, need);
    if (need.found) {
      *kind = VERSION_NEEDED;
      *vna_other = static_cast<unsigned>(need.vna_other);
      return version_name_at(file, strings, strings_size, need.vna_name);
    }
    if ((highest != 0 || (v & 0x7fff) != 1) && (v & 0x7fff) > highest) return "<corrupt>";
  }
  return nullptr;
}

void forget_version_lookups() { reset_cache(nullptr); }

namespace {

void print_section_heading(elf_file_view *file, const elf_section_header &s, const char *one, const char *many,
                           uint64_t count, const char *link_name) {
  std::printf(count == 1 ? one : many, section_display_name(file, &s), count);
  std::printf(" Addr: 0x%016" PRIx64, s.sh_addr);
  std::printf("  Offset: %#08" PRIx64 "  Link: %u (%s)\n", s.sh_offset, s.sh_link, link_name);
}

std::string linked_name(elf_file_view *file, uint32_t link) {
  if (link >= file->header.e_shnum) return "<corrupt>";
  return section_display_name(file, &file->sections[link]);
}

void show_verdef(elf_file_view *file, const elf_section_header &s) {
  print_section_heading(file, s, "\nVersion definition section '%s' contains %" PRIu64 " entry:\n",
                        "\nVersion definition section '%s' contains %" PRIu64 " entries:\n", s.sh_info,
                        linked_name(file, s.sh_link).c_str());
  auto *data = static_cast<uint8_t *>(read_file_data(nullptr, file, s.sh_offset, 1, s.sh_size, "version definition section"));
  if (data == nullptr) return;
  const uint64_t size = s.sh_size;
  uint64_t offset = 0, done = 0;
  bool warned = false;
  while (done < s.sh_info) {
    if (size - offset < 20) break;
    const verdef def = decode_verdef(data + offset);
    std::printf("  %#06" PRIx64 ": Rev: %d  Flags: %s", offset, static_cast<int>(def.vd_version),
                version_flags_text(static_cast<unsigned>(def.vd_flags)));
    std::printf("  Index: %d  Cnt: %d  ", static_cast<int>(def.vd_ndx), static_cast<int>(def.vd_cnt));
    const uint64_t left = size - offset;
    if (def.vd_aux > left || left - def.vd_aux < 8) break;
    uint64_t aux_offset = offset + def.vd_aux;
    verdaux aux = decode_verdaux(data + aux_offset);
    if (const char *name = dynamic_string(file, aux.vda_name))
      std::printf("Name: %s\n", printable_text(name).c_str());
    else
      std::printf("Name index: %" PRId64 "\n", static_cast<int64_t>(aux.vda_name));
    for (uint64_t j = 1; j < def.vd_cnt; ++j) {
      const bool last = j + 1 == def.vd_cnt;
      if (aux.vda_next < 8 && !(aux.vda_next == 0 && last)) {
        elf_warn("Invalid vda_next field of %" PRIx64 "\n", aux.vda_next);
        break;
      }
      const uint64_t aux_left = size - aux_offset;
      if (aux.vda_next > aux_left || aux_left - aux.vda_next < 8) {
        std::printf("  Version def aux past end of section\n");
        break;
      }
      aux_offset += aux.vda_next;
      aux = decode_verdaux(data + aux_offset);
      if (const char *name = dynamic_string(file, aux.vda_name))
        std::printf("  %#06" PRIx64 ": Parent %d: %s\n", aux_offset, static_cast<int>(j), printable_text(name).c_str());
      else
        std::printf("  %#06" PRIx64 ": Parent %d, name index: %" PRId64 "\n", aux_offset, static_cast<int>(j),
                    static_cast<int64_t>(aux.vda_name));
    }
    const bool last = done + 1 == s.sh_info;
    if (def.vd_next < 20 && !(def.vd_next == 0 && last)) {
      elf_warn("Invalid vd_next field of %" PRIx64 "\n", def.vd_next);
      warned = true;
      break;
    }
    if (def.vd_next > left) break;
    offset += def.vd_next;
    ++done;
  }
  if (!warned && done < s.sh_info) std::printf("  Version definition past end of section\n");
  std::free(data);
}

// The step to the next needs record or aux record: one shorter than a record
// (other than the closing 0) warns with `invalid` and ends the walk quietly;
// one past the data ends it with `missing`. True when the walk goes on.
bool take_need_step(uint64_t next, bool last, uint64_t left, const char *invalid, const char *missing) {
  if (next < 16 && !(next == 0 && last)) {
    elf_warn(invalid, next);
    return false;
  }
  if (next > left) {
    // The text is the program's own: a format of no conversions.
    elf_warn("%s\n", missing);
    return false;
  }
  return true;
}

void show_verneed(elf_file_view *file, const elf_section_header &s) {
  print_section_heading(file, s, "\nVersion needs section '%s' contains %" PRIu64 " entry:\n",
                        "\nVersion needs section '%s' contains %" PRIu64 " entries:\n", s.sh_info,
                        linked_name(file, s.sh_link).c_str());
  auto *data = static_cast<uint8_t *>(read_file_data(nullptr, file, s.sh_offset, 1, s.sh_size, "Version Needs section"));
  if (data == nullptr) return;
  const uint64_t size = s.sh_size;
  uint64_t offset = 0;
  for (uint64_t done = 0; done < s.sh_info; ++done) {
    const uint64_t left = size - offset;
    if (left < 16) {
      elf_warn("Missing Version Needs information\n");
      break;
    }
    const verneed need = decode_verneed(data + offset);
    std::printf("  %#06" PRIx64 ": Version: %d", offset, static_cast<int>(need.vn_version));
    if (const char *name = dynamic_string(file, need.vn_file))
      std::printf("  File: %s", printable_text(name).c_str());
    else
      std::printf("  File: %" PRIx64, need.vn_file);
    std::printf("  Cnt: %d\n", static_cast<int>(need.vn_cnt));
    if (need.vn_aux > left) {
      elf_warn("Missing Version Needs information\n");
      break;
    }
    uint64_t aux_offset = offset + need.vn_aux;
    for (uint64_t j = 0; j < need.vn_cnt; ++j) {
      const uint64_t aux_left = size - aux_offset;
      if (aux_left < 16) {
        elf_warn("Missing Version Needs auxillary information\n");
        break;
      }
      const vernaux aux = decode_vernaux(data + aux_offset);
      if (const char *name = dynamic_string(file, aux.vna_name))
        std::printf("  %#06" PRIx64 ":   Name: %s", aux_offset, printable_text(name).c_str());
      else
        std::printf("  %#06" PRIx64 ":   Name index: %" PRIx64, aux_offset, aux.vna_name);
      std::printf("  Flags: %s  Version: %d\n", version_flags_text(static_cast<unsigned>(aux.vna_flags)),
                  static_cast<int>(aux.vna_other));
      if (!take_need_step(aux.vna_next, j + 1 == need.vn_cnt, aux_left, "Invalid vna_next field of %" PRIx64 "\n",
                          "Missing Version Needs auxillary information"))
        break;
      aux_offset += aux.vna_next;
    }
    if (!take_need_step(need.vn_next, done + 1 == s.sh_info, left, "Invalid vn_next field of %" PRIx64 "\n",
                        "Missing Version Needs information"))
      break;
    offset += need.vn_next;
  }
  std::free(data);
}

void show_versym(elf_file_view *file, const elf_section_header &s, bool *found) {
  const elf_file_header &h = file->header;
  if (s.sh_link >= h.e_shnum || file->sections[s.sh_link].sh_link >= h.e_shnum) return;
  *found = true;
  elf_section_header &symtab = file->sections[s.sh_link];
  uint64_t symbol_count = 0;
  elf_symbol *symbols = read_symbols(file, &symtab, &symbol_count);
  if (symbols == nullptr) return;
  uint64_t strings_size = 0;
  char *strings = read_string_section(file, symtab.sh_link, "version string table", &strings_size);
  if (strings == nullptr) {
    std::free(symbols);
    return;
  }
  const uint64_t total = s.sh_size / 2;
  print_section_heading(file, s, "\nVersion symbols section '%s' contains %" PRIu64 " entry:\n",
                        "\nVersion symbols section '%s' contains %" PRIu64 " entries:\n", total,
                        linked_name(file, s.sh_link).c_str());
  // Without a DT_VERSYM tag there is no address to map: the entries are
  // where the section header says (address 0 of a segment that covers it
  // would be the file's own header).
  const uint64_t offset = file->version_tags[kVersym] != 0
                              ? virtual_to_file_offset(file, file->version_tags[kVersym], 2 * total)
                              : s.sh_offset;
  auto *raw = static_cast<uint8_t *>(read_file_data(nullptr, file, offset, 2, total, "version symbol data"));
  if (raw == nullptr) {
    std::free(symbols);
    std::free(strings);
    return;
  }
  // A definition or need looked up once serves every entry that names it.
  struct lookup {
    bool known = false;
    std::string name;
    bool named = false;
    bool def_aux_failed = false;
  };
  std::vector<lookup> cache(0x10000);
  for (uint64_t row = 0; row < total; row += 4) {
    std::printf("  %03" PRIx64 ":", row);
    for (uint64_t i = row; i < row + 4 && i < total; ++i) {
      const uint64_t v = fetch_value(raw + 2 * i, 2);
      if (v == 0) {
        std::printf("   0 (*local*)    ");
        continue;
      }
      if (v == 1) {
        std::printf("   1 (*global*)   ");
        continue;
      }
      int printed = std::printf("%4" PRIx64 "%c", v & 0x7fff, (v & 0x8000) ? 'h' : ' ');
      if (i >= symbol_count) {
        elf_warn("invalid index into symbol array\n");
        continue;
      }
      lookup &entry = cache[v];
      if (!entry.known) {
        entry.known = true;
        std::string name;
        bool named = false;
        if (file->version_tags[kVerneed] != 0) {
          const need_match need = find_needed_version(file, v, "version need", "version need aux (2)");
          if (need.found) {
            if (need.vna_name < strings_size) {
              name = strings + need.vna_name;
            } else {
              name = "*invalid*";
              report_bad_string_offset(file, need.vna_name, strings_size, &file->sections[symtab.sh_link]);
            }
            named = true;
          }
        }
        if (v != 0x8001 && file->version_tags[kVerdef] != 0) {
          const def_chain &chain = definition_chain(file);
          auto found = chain.first.find(v & 0x7fff);
          if (found != chain.first.end() && chain.failed && found->second.offset == chain.failed_offset)
            found = chain.first.end();
          if (found == chain.first.end() && chain.failed) {
            uint8_t def_raw[20];
            read_record(file, chain.failed_offset, def_raw, 20, "version def");
          }
          if (found != chain.first.end()) {
            const def_first &def = found->second;
            uint8_t aux_raw[8];
            if (!read_record(file, def.offset + def.vd_aux, aux_raw, 8, "version def aux")) {
              entry.def_aux_failed = true;
            } else {
              const verdaux aux = decode_verdaux(aux_raw);
              if (aux.vda_name >= strings_size) {
                name = "*invalid*";
                report_bad_string_offset(file, aux.vda_name, strings_size, &file->sections[symtab.sh_link]);
              } else if (named && name != "*invalid*")
                name = "*both*";
              else
                name = strings + aux.vda_name;
              named = true;
            }
          }
        }
        entry.name = printable_text(name.c_str());
        entry.named = named;
      }
      if (entry.def_aux_failed) continue;
      if (entry.named) {
        const int length = static_cast<int>(entry.name.size());
        printed += std::printf("(%s%-*s", entry.name.c_str(), 12 - length, ")");
      }
      if (printed < 18) std::printf("%*c", 18 - printed, ' ');
    }
    std::printf("\n");
  }
  std::free(raw);
  std::free(symbols);
  std::free(strings);
}

}  // namespace

bool display_version_sections(elf_file_view *file) {
  if (!want_versions) return true;
  bool found = false;
  for (uint32_t i = 0; i < file->header.e_shnum && file->sections != nullptr; ++i) {
    const elf_section_header &s = file->sections[i];
    switch (s.sh_type) {
      case SHT_GNU_verdef:
        found = true;
        show_verdef(file, s);
        break;
      case SHT_GNU_verneed:
        found = true;
        show_verneed(file, s);
        break;
      case SHT_GNU_versym:
        show_versym(file, s, &found);
        break;
      default: break;
    }
  }
  if (!found) std::printf("\nNo version information found in this file.\n");
  return true;
}
