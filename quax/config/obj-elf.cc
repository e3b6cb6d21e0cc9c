// The ELF object format's hooks: start-up, the per-symbol record, and the
// work done while the object is written: pending .size expressions, .symver
// version names, visibility after versioning, section groups and the stabs
// section headers.
#include "obj-elf.h"

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>

#include "common-symbols.h"
#include "directives.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "input-file.h"
#include "messages.h"
#include "stabs.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"
#include "write.h"

bool flag_size_check_warning;
bool flag_sectname_subst;

namespace {

// The match keys of the sections .section made, by section.
std::unordered_map<asm_section *, asm_elf_section_extra> section_extras;

// Group state: the head (member seen last) of each group in order of first
// appearance, the name index, and the .group sections made for them.
struct group_record {
  asm_section *head;
  asm_section *group_section;
};
std::vector<group_record> groups;

// The first entry of each stabs section, for its header fields.
std::unordered_map<asm_section *, char *> stab_first_entries;

// The ELF symbol behind a full symbol, or null when it is none (the fixed
// sections' symbols belong to no ELF file).
vexa_elf_symbol *elf_symbol_of(asm_symbol *symbol) {
  vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
  if (vs == nullptr || vs->owner == nullptr || !vexa_is_elf(vs->owner) ||
      vs->owner->format_data == nullptr)
    return nullptr;
  return reinterpret_cast<vexa_elf_symbol *>(vs);
}
}  // namespace

void obj_elf_begin_use() {
  // Everything here belongs to one output; a new output (a new run in the
  // same process) starts from nothing.
  static vexa *owner = nullptr;
  if (owner == output_handle) return;
  owner = output_handle;
  obj_elf_reset();
}

asm_elf_section_extra *obj_elf_section_extra(asm_section *section, bool create) {
  obj_elf_begin_use();
  auto found = section_extras.find(section);
  if (found != section_extras.end()) return &found->second;
  if (!create) return nullptr;
  return &section_extras.emplace(section, asm_elf_section_extra{}).first->second;
}

void obj_elf_note_gnu_feature(unsigned bit) {
  if (output_handle == nullptr || !vexa_is_elf(output_handle)) return;
  elf_file_data *data = elf_tdata(output_handle);
  if (data == nullptr) return;
  // The writer turns these into ELFOSABI_GNU in the file header.
  if ((bit & 4) != 0) data->mbind_seen = 1;
  if ((bit & 8) != 0) data->ifunc_seen = 1;
  if ((bit & 16) != 0) data->unique_seen = 1;
}

void obj_elf_reset() {
  section_extras.clear();
  groups.clear();
  stab_first_entries.clear();
  obj_elf_sections_reset();
  obj_elf_attributes_reset();
}

// ---------------------------------------------------------------------------
// Symbol accessors

uint64_t obj_elf_symbol_size_get(asm_symbol *symbol) {
  vexa_elf_symbol *e = elf_symbol_of(symbol);
  return e != nullptr ? e->internal.st_size : 0;
}
void obj_elf_symbol_size_set(asm_symbol *symbol, uint64_t size) {
  if (vexa_elf_symbol *e = elf_symbol_of(symbol)) e->internal.st_size = size;
}
uint64_t obj_elf_symbol_align_get(asm_symbol *symbol) {
  vexa_elf_symbol *e = elf_symbol_of(symbol);
  return e != nullptr ? e->internal.st_value : 0;
}
void obj_elf_symbol_align_set(asm_symbol *symbol, uint64_t align) {
  if (vexa_elf_symbol *e = elf_symbol_of(symbol)) e->internal.st_value = align;
}
unsigned obj_elf_symbol_other_get(asm_symbol *symbol) {
  vexa_elf_symbol *e = elf_symbol_of(symbol);
  return e != nullptr ? e->internal.st_other : 0;
}
void obj_elf_symbol_other_set(asm_symbol *symbol, unsigned other) {
  if (vexa_elf_symbol *e = elf_symbol_of(symbol)) e->internal.st_other = static_cast<unsigned char>(other);
}

// ---------------------------------------------------------------------------
// Start-up and per-symbol hooks

void obj_elf_start() {
  // The standard sections can be named in expressions from the first line.
  for (asm_section *section : {text_section, data_section, bss_section})
    if (section != nullptr) symbol_table_enter(section_symbol(section));
}

void obj_elf_new_symbol_hook(asm_symbol *symbol) {
  symbol->format_data = nullptr;
}

void obj_elf_copy_symbol_attrs(asm_symbol *dest, asm_symbol *src) {
  asm_symbol *full_dest = symbol_full_form(dest);
  asm_symbol *full_src = symbol_full_form(src);
  if (full_dest == nullptr || full_src == nullptr) return;
  elf_pending_size *from = full_src->format_data != nullptr ? full_src->format_data->pending_size : nullptr;
  if (from == nullptr) {
    if (full_dest->format_data != nullptr) full_dest->format_data->pending_size = nullptr;
  } else {
    asm_symbol_format_data *to = symbol_get_format_data(full_dest);
    if (to->pending_size == nullptr)
      to->pending_size = static_cast<elf_pending_size *>(
          ostrum_object_stack_alloc(&asm_long_lived_stack, sizeof(elf_pending_size)));
    *to->pending_size = *from;
  }
  obj_elf_symbol_size_set(dest, obj_elf_symbol_size_get(src));
  unsigned own_visibility = obj_elf_symbol_other_get(dest) & 3;
  obj_elf_symbol_other_set(dest, (obj_elf_symbol_other_get(src) & ~3u) | own_visibility);
}

void obj_elf_source_file_symbol(const char *name, bool appfile) {
  if (appfile && symbol_chain_first != nullptr &&
      (symbol_get_vexa_symbol(symbol_chain_first)->flags & SYM_FILE_NAME) != 0)
    return;
  asm_symbol *symbol = symbol_new(name, absolute_section, 0, &zero_address_frag);
  symbol_get_vexa_symbol(symbol)->flags |= SYM_FILE_NAME;
  asm_symbol *first = symbol_chain_first;
  if (first != symbol && (symbol_get_vexa_symbol(first)->flags & SYM_FILE_NAME) == 0) {
    symbol_remove(symbol, &symbol_chain_first, &symbol_chain_last);
    symbol_insert(symbol, first, &symbol_chain_first, &symbol_chain_last);
  }
}

bool obj_elf_section_symbol_reloc_ok(const asm_section *section) {
  return section->owner != nullptr && section->own_symbol != nullptr;
}

// ---------------------------------------------------------------------------
// Object writing

namespace {

unsigned after_versioning(const asm_symbol *symbol) {
  return (symbol->format_flags >> ELF_SYMBOL_VISIBILITY_SHIFT) & 3;
}

// The position of the first "@" in a version name.
char *version_at(char *name) { return std::strchr(name, '@'); }

}  // namespace

void obj_elf_adjust_before_reloc_symbols() {
  for (asm_symbol *symbol = symbol_chain_first; symbol != nullptr;) {
    asm_symbol *next = symbol_next(symbol);
    static const asm_symbol_format_data kNone{};
    const asm_symbol_format_data &data = symbol->format_data != nullptr ? *symbol->format_data : kNone;
    uint8_t &flags = symbol->format_flags;
    if (data.versions != nullptr) {
      char *at = version_at(data.versions->name);
      if ((flags & ELF_SYMBOL_RENAME) != 0 && at != nullptr && at[1] == '@' && at[2] == '@') {
        // "@@@" becomes "@" for a reference and "@@" for a definition.
        size_t drop = S_IS_DEFINED(symbol) ? 1 : 2;
        std::memmove(at + 1, at + 1 + drop, std::strlen(at + 1 + drop) + 1);
      }
      if (!S_IS_DEFINED(symbol)) {
        if ((flags & ELF_SYMBOL_RENAME) == 0) {
          if (at != nullptr && at[1] == '@') {
            asm_error("invalid attempt to declare external version name as default in symbol `%s'",
                      data.versions->name);
            return;
          }
          if (data.versions->next != nullptr) {
            asm_error("multiple versions [`%s'|`%s'] for symbol `%s'", data.versions->name,
                      data.versions->next->name, S_GET_NAME(symbol));
            return;
          }
          flags |= ELF_SYMBOL_RENAME;
        }
      }
    }
    if (!S_IS_DEFINED(symbol) && (data.versions != nullptr || S_IS_WEAK(symbol)) &&
        !symbol_used_p(symbol) && !symbol_used_in_reloc_p(symbol))
      symbol_remove(symbol, &symbol_chain_first, &symbol_chain_last);
    symbol = next;
  }
}

void obj_elf_adjust_symbol(asm_symbol *symbol, bool *drop) {
  static asm_symbol_format_data none{};
  asm_symbol_format_data &data = symbol->format_data != nullptr ? *symbol->format_data : none;
  const uint8_t flags = symbol->format_flags;
  if (data.pending_size != nullptr) {
    const elf_pending_size pending = *data.pending_size;
    data.pending_size = nullptr;
    asm_expr size = pending.value;
    fold_expression(&size);
    // Said at the .size statement, not at the end of the input.
    if (size.op == EXPR_CONSTANT) {
      obj_elf_symbol_size_set(symbol, static_cast<uint64_t>(size.add_number));
    } else if (flag_size_check_warning) {
      asm_warning_at(pending.file, pending.line, ".size expression for %s does not evaluate to a constant",
                     S_GET_NAME(symbol));
    } else {
      asm_error_at(pending.file, pending.line, ".size expression for %s does not evaluate to a constant",
                   S_GET_NAME(symbol));
    }
  }

  if (data.versions != nullptr) {
    if ((flags & ELF_SYMBOL_BAD_VERSION) != 0) {
      *drop = true;
    } else if ((flags & ELF_SYMBOL_RENAME) != 0) {
      S_SET_NAME(symbol, data.versions->name);
    } else if (S_IS_COMMON(symbol)) {
      asm_error("`%s' can't be versioned to common symbol '%s'", data.versions->name,
                S_GET_NAME(symbol));
      *drop = true;
    } else {
      for (elf_version_name *version = data.versions; version != nullptr; version = version->next) {
        asm_symbol *alias = symbol_lookup_or_new(version->name);
        // A name defined already elsewhere (a quoted label, another
        // symbol's version) keeps that definition: moving it silently would
        // lose one of the two.
        if (S_IS_DEFINED(alias) && (S_GET_SEGMENT(alias) != S_GET_SEGMENT(symbol) ||
                                    S_GET_VALUE(alias) != S_GET_VALUE(symbol))) {
          asm_error("symbol `%s' is already defined", version->name);
          continue;
        }
        S_SET_SEGMENT(alias, S_GET_SEGMENT(symbol));
        // The symbol's value is final here (its fragment's address is in
        // it), so the alias takes it as it is and is marked resolved: a
        // name met earlier (a quoted reference to the versioned name) was
        // resolved already and would not add the fragment's address again.
        S_SET_VALUE(alias, S_GET_VALUE(symbol));
        symbol_set_frag(alias, symbol_get_frag(symbol));
        symbol_copy_attributes(alias, symbol);
        obj_elf_symbol_other_set(alias, obj_elf_symbol_other_get(symbol));
        vexa_symbol *alias_vs = symbol_get_vexa_symbol(alias);
        alias_vs->flags |= symbol_get_vexa_symbol(symbol)->flags &
                           (SYM_FUNCTION | SYM_DATA_OBJECT | SYM_THREAD_LOCAL | SYM_INDIRECT_FUNCTION);
        if (S_IS_WEAK(symbol)) S_SET_WEAK(alias);
        if (S_IS_EXTERNAL(symbol)) S_SET_EXTERNAL(alias);
        symbol_mark_resolved(alias);
        // An alias the final symbol pass has gone by already gets its output
        // value here; one made just now is met by that pass later.
        symbol_get_vexa_symbol(alias)->value = S_GET_VALUE(alias);
      }
      switch (after_versioning(symbol)) {
        case 2:
          obj_elf_symbol_other_set(symbol, (obj_elf_symbol_other_get(symbol) & ~3u) | 2);
          break;
        case 3:
          *drop = true;
          S_CLEAR_EXTERNAL(symbol);
          break;
        case 1:
          S_CLEAR_EXTERNAL(symbol);
          break;
        default:
          break;
      }
    }
  }

  if (S_IS_WEAK(symbol) && S_IS_COMMON(symbol))
    asm_error("symbol `%s' can not be both weak and common", S_GET_NAME(symbol));
}

void obj_elf_finish_symtab() {
  groups.clear();
  std::map<std::string, size_t> index;
  for (asm_section *section = output_handle->first_section; section != nullptr;
       section = section->next_section) {
    asm_elf_section_extra *extra = obj_elf_section_extra(section, false);
    elf_section_data *data = elf_section_data_of(section);
    if (data == nullptr) continue;
    if (extra != nullptr && extra->match.linked_to_name != nullptr) {
      asm_symbol *linked = symbol_lookup(extra->match.linked_to_name);
      if (linked != nullptr && S_IS_DEFINED(linked))
        data->linked_to = S_GET_SEGMENT(linked);
      else
        asm_error("undefined linked-to symbol `%s' on section `%s'", extra->match.linked_to_name,
                  section->name);
    }
    if ((section->flags & GROUP) != 0 || data->group.name == nullptr) continue;
    auto found = index.find(data->group.name);
    if (found == index.end()) {
      index.emplace(data->group.name, groups.size());
      groups.push_back({section, nullptr});
    } else {
      data->next_in_group = groups[found->second].head;
      groups[found->second].head = section;
    }
  }

  for (group_record &group : groups) {
    const char *name = elf_section_data_of(group.head)->group.name;
    vexa_section_flags flags = READONLY | CONTENTS | MEMORY_CONTENTS | GROUP;
    for (asm_section *member = group.head; member != nullptr;
         member = elf_section_data_of(member)->next_in_group) {
      if ((member->flags & LINK_ONCE) != (flags & LINK_ONCE)) {
        flags |= LINK_ONCE | LINK_ONCE_DISCARD;
        if (member != group.head) {
          asm_warning("assuming all members of group `%s' are COMDAT", name);
          break;
        }
      }
    }
    asm_section *section = subseg_find_section(".group", true);
    if (!vexa_section_assign_flags(section, flags))
      asm_fatal("can't create group: %s", vexa_error_text(vexa_last_error()));
    section->align_log2 = 2;
    elf_section_data *data = elf_section_data_of(section);
    data->this_hdr.sh_type = SHT_GROUP;
    data->next_in_group = group.head;
    elf_section_data_of(group.head)->group_section = section;
    group.group_section = section;

    asm_symbol *signature = symbol_lookup(name);
    if (signature == nullptr ||
        !symbol_chain_contains(signature, symbol_chain_first, symbol_chain_last)) {
      // A name the source never defined is made a local symbol at the start
      // of the group section itself: the section that is wherever the
      // assembly ended (the attributes section, usually) has nothing to do
      // with the group, and a reader or copier that follows the symbol's
      // section must land on the group it names.
      signature = symbol_new(name, section, 0, &zero_address_frag);
      signature->format_flags |= ELF_SYMBOL_LOCAL;
      symbol_table_enter(signature);
    }
    data->group.id = symbol_get_vexa_symbol(signature);
  }
}

void obj_elf_adjust_after_relocs() {
  for (const group_record &group : groups) {
    uint64_t size = 4;
    for (asm_section *member = group.head; member != nullptr;
         member = elf_section_data_of(member)->next_in_group)
      size += (member->flags & RELOC) != 0 ? 8 : 4;
    asm_section *section = group.group_section;
    subseg_switch(section, 0);
    if (!vexa_section_resize(section, size))
      asm_internal_error("quax/config/obj-elf", __LINE__, "obj_elf_adjust_after_relocs");
    // The library fills the member list in these bytes when it lays the
    // file out.
    char *bytes = frag_reserve_fixed(size);
    std::memset(bytes, 0, size);
    section->contents = reinterpret_cast<uint8_t *>(bytes);
    frag_new(0);
    frag_make_plain(current_frag);
  }
  groups.clear();
}

void obj_elf_adjust_file() {
  for (asm_section *section = output_handle->first_section; section != nullptr;
       section = section->next_section) {
    const char *name = section->name;
    if (name == nullptr || std::strncmp(name, ".stab", 5) != 0) continue;
    size_t length = std::strlen(name);
    if (length >= 3 && std::strcmp(name + length - 3, "str") == 0) continue;
    std::string strings = std::string(name) + "str";
    asm_section *string_section = vexa_find_section_named(output_handle, strings.c_str());
    uint64_t string_size = string_section != nullptr ? string_section->size : 0;
    // A section of this name written with data directives has no header
    // entry of ours to patch: its bytes stay as the source gave them.
    auto found = stab_first_entries.find(section);
    if (found == stab_first_entries.end()) continue;
    uint64_t count = section->size / 12 - 1;
    md_emit_number(found->second + 6, count, 2);
    md_emit_number(found->second + 8, string_size, 4);
  }
  riscv_set_elf_flags();
}

// A stabs section's first entry: its header, naming the source file, with
// the entry count and string size patched in at the end.
void obj_elf_stab_section_init(asm_section *section) {
  obj_elf_begin_use();
  section_raise_alignment(section, 2);
  std::string strings = std::string(section->name) + "str";
  unsigned line = 0;
  const char *file = source_position(&line);
  uint64_t file_name_offset = stab_string_offset(file != nullptr ? file : "", strings.c_str());
  char *entry = frag_reserve_fixed(12);
  std::memset(entry, 0, 12);
  md_emit_number(entry, file_name_offset, 4);
  stab_first_entries[section] = entry;
}

// ---------------------------------------------------------------------------
// The table

void obj_elf_line_number_hook() {}
void obj_elf_stab_emit() {}
// Stabs go to sections of their own.
bool obj_elf_stabs_separate() { return true; }
void obj_elf_read_start_hook() {}

const obj_format_ops obj_elf_format_ops = {
    5,
    OBJ_FORMAT_SECTION_SYMBOLS,
    obj_elf_start,
    obj_elf_source_file_symbol,
    obj_elf_adjust_symbol,
    obj_elf_adjust_file,
    obj_elf_adjust_before_reloc_symbols,
    nullptr,
    obj_elf_adjust_after_relocs,
    obj_elf_symbol_size_get,
    obj_elf_symbol_size_set,
    obj_elf_symbol_align_get,
    obj_elf_symbol_align_set,
    obj_elf_symbol_other_get,
    obj_elf_symbol_other_set,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    obj_elf_copy_symbol_attrs,
    obj_elf_line_number_hook,
    obj_elf_stab_emit,
    obj_elf_stabs_separate,
    obj_elf_stab_section_init,
    obj_elf_section_symbol_reloc_ok,
    obj_elf_insert_pseudo_ops,
    nullptr,
    obj_elf_read_start_hook,
    obj_elf_new_symbol_hook,
    nullptr,
    obj_elf_finish_symtab,
};
