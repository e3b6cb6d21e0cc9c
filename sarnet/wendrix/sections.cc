// Which input sections reach the output, under which names, flags, addresses
// and contents: the section rules of the command line, the strip levels'
// debugging and DWO rules, ELF groups, and the set-up, relocation and contents
// passes over the input sections.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <sarnet/tool_helpers.h>
#include <vexa/elf/compress.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "wendrix.h"

namespace {

constexpr uint32_t kKeepFlags = 0xffffffffu;

bool pattern_matches(const char *pattern, const char *name) {
  return ostrum_wildcard_match(pattern, name, 0) == 0;
}

bool ends_with_dwo(const char *name) {
  size_t length = strlen(name);
  return length >= 4 && strcmp(name + length - 4, ".dwo") == 0;
}

bool is_coff_output(const vexa *output) {
  return output->target->file_flavour == VEXA_FLAVOUR_COFF;
}

const added_section *updated_section_named(const char *name) {
  for (const added_section *u = settings.updated_sections; u; u = u->next)
    if (strcmp(u->name, name) == 0) return u;
  return nullptr;
}

struct flag_keyword {
  const char *word;
  uint32_t flag;
};

// The order decides which keyword an abbreviation stands for ("c" is code).
constexpr flag_keyword kFlagKeywords[] = {
    {"alloc", ALLOC},       {"load", LOAD},       {"noload", NEVER_LOAD},
    {"readonly", READONLY}, {"debug", DEBUGGING}, {"code", CODE},
    {"data", DATA},         {"rom", ROM},         {"exclude", EXCLUDE},
    {"share", 0x8000000},   {"contents", CONTENTS}, {"merge", MERGEABLE},
    {"strings", STRING_PIECES},
};
constexpr uint32_t kShareFlag = 0x8000000;
constexpr char kSectionFlagNames[] =
    "alloc, load, noload, readonly, debug, code, data, rom, exclude, share, contents, merge, strings";

// Takes the two copies: a rename given twice keeps the first rule's.
void set_rename(char *old_name, char *new_name, uint32_t flags) {
  for (section_rename_rule *r = settings.section_renames; r; r = r->next) {
    if (strcmp(r->old_name, old_name) != 0) continue;
    if (strcmp(r->new_name, new_name) == 0 && r->flags == flags) {
      free(old_name);
      free(new_name);
      return;
    }
    tool_fatal("Multiple renames of section %s", old_name);
  }
  auto *rule = new section_rename_rule{settings.section_renames, old_name, new_name, flags};
  settings.section_renames = rule;
}

}  // namespace

section_rule *section_rule_lookup(const char *name, bool add, uint32_t context) {
  if (add) {
    for (section_rule *p = settings.section_rules; p; p = p->next) {
      if (strcmp(p->pattern, name) != 0) continue;
      if (((p->context & RULE_REMOVE) && (context & RULE_COPY)) ||
          ((context & RULE_REMOVE) && (p->context & RULE_COPY)))
        tool_fatal("error: %s both copied and removed", name);
      if (((p->context & RULE_SET_VMA) && (context & RULE_ALTER_VMA)) ||
          ((context & RULE_SET_VMA) && (context & RULE_ALTER_VMA)) ||
          ((context & RULE_SET_VMA) && (p->context & RULE_ALTER_VMA)))
        tool_fatal("error: %s both sets and alters VMA", name);
      if (((p->context & RULE_SET_LMA) && (context & RULE_ALTER_LMA)) ||
          ((context & RULE_SET_LMA) && (context & RULE_ALTER_LMA)) ||
          ((context & RULE_SET_LMA) && (p->context & RULE_ALTER_LMA)))
        tool_fatal("error: %s both sets and alters LMA", name);
      p->context |= context;
      return p;
    }
    auto *rule = new section_rule{};
    rule->next = settings.section_rules;
    rule->pattern = name;
    rule->context = context;
    settings.section_rules = rule;
    return rule;
  }
  // A matching negative pattern wins over every positive one; among the
  // positive ones the newest option wins.
  section_rule *found = nullptr;
  for (section_rule *p = settings.section_rules; p; p = p->next) {
    if ((p->context & context) == 0) continue;
    if (p->pattern[0] == '!') {
      if (pattern_matches(p->pattern + 1, name)) {
        p->used = true;
        return nullptr;
      }
    } else if (!found && pattern_matches(p->pattern, name)) {
      found = p;
    }
  }
  if (found) found->used = true;
  return found;
}

void add_remove_rule(const char *pattern) {
  section_rule_lookup(pattern, true, RULE_REMOVE);
  // Removing ".rela.text" also means the relocations of .text must go, since
  // the library keeps them with their section rather than as a section.
  if (strncmp(pattern, ".rel", 4) == 0) {
    const char *rest = pattern + 4;
    if (*rest == 'a') ++rest;
    if (*rest != '\0') section_rule_lookup(rest, true, RULE_REMOVE_RELOCS);
  }
  settings.removals_asked = true;
}

void parse_flag_list(const char *text, const char *kind, const char *supported,
                     const std::function<bool(const char *, size_t)> &take) {
  const char *piece = text;
  for (;;) {
    const char *comma = strchr(piece, ',');
    size_t length = comma ? static_cast<size_t>(comma - piece) : strlen(piece);
    if (!take(piece, length)) {
      char *copy = ostrum_strndup(piece, length);
      tool_nonfatal("unrecognized %s flag `%s'", kind, copy);
      free(copy);
      tool_fatal("supported flags: %s", supported);
    }
    if (!comma) break;
    piece = comma + 1;
  }
}

uint32_t parse_section_flag_list(const char *text) {
  uint32_t flags = 0;
  // A piece stands for the first keyword it begins (so "c" is code).
  parse_flag_list(text, "section", kSectionFlagNames, [&](const char *piece, size_t length) {
    for (const flag_keyword &k : kFlagKeywords) {
      if (length <= strlen(k.word) && ostrum_equal_nocase_n(piece, k.word, length)) {
        flags |= k.flag;
        return true;
      }
    }
    return false;
  });
  return flags;
}

void parse_section_file_arg(const char *argument, added_section **list, const char *option) {
  const char *eq = strchr(argument, '=');
  if (!eq) tool_fatal("bad format for %s", option);
  auto *entry = new added_section{};
  entry->name = ostrum_strndup(argument, static_cast<size_t>(eq - argument));
  entry->file_name = eq + 1;
  entry->next = *list;
  *list = entry;
}

void load_section_file(added_section *entry) {
  // Read whole from an ordinary file only: a device would be read until memory is gone.
  size_t size = 0;
  char *contents = tool_read_named_file(entry->file_name, &size);
  if (!contents) tool_fatal("cannot open: %s: %s", entry->file_name, ostrum_strerror(errno));
  entry->contents = reinterpret_cast<uint8_t *>(contents);
  entry->size = size;
}

void parse_change_section_option(const char *argument, const char *option, bool vma, bool lma) {
  const char *at = strchr(argument, '=');
  if (!at) at = strchr(argument, '+');
  if (!at) at = strchr(argument, '-');
  // A rule without a pattern names no section, so it could only be reported
  // as never used after a copy made without it.
  if (!at || at == argument) tool_fatal("bad format for %s", option);
  char *pattern = ostrum_strndup(argument, static_cast<size_t>(at - argument));
  uint32_t context = 0;
  if (*at == '=') {
    if (vma) context |= RULE_SET_VMA;
    if (lma) context |= RULE_SET_LMA;
  } else {
    if (vma) context |= RULE_ALTER_VMA;
    if (lma) context |= RULE_ALTER_LMA;
  }
  section_rule *rule = section_rule_lookup(pattern, true, context);
  // A second option for the same section joins the rule the first made,
  // which keeps the first copy of the name.
  if (rule->pattern != pattern) free(pattern);
  bool subtracts = false;
  uint64_t value = parse_address_change(at + 1, option, &subtracts);
  if (*at == '-') {
    value = 0 - value;
    subtracts = !subtracts;
  }
  if (vma) {
    rule->vma_value = value;
    rule->vma_subtracts = subtracts;
  }
  if (lma) {
    rule->lma_value = value;
    rule->lma_subtracts = subtracts;
  }
}

uint64_t parse_address_change(const char *text, const char *option, bool *subtracts) {
  uint64_t value = parse_address_arg(text, option);
  // The number reader takes a minus sign as the two's complement; the sign
  // is kept so that a change past zero is told from a large addition.
  *subtracts = text[0] == '-';
  return value;
}

bool change_address(uint64_t address, uint64_t value, bool subtracts, uint64_t limit,
                    uint64_t *moved) {
  if (address > limit) return false;
  if (subtracts) {
    uint64_t amount = 0 - value;
    if (amount > address) return false;
    *moved = address - amount;
    return true;
  }
  if (value > limit - address) return false;
  *moved = address + value;
  return true;
}

uint64_t output_address_limit(const vexa *output) {
  if (vexa_is_elf(output))
    if (const elf_backend_data *back_end = elf_backend_of(output))
      if (back_end->s && back_end->s->address_bits == 32) return 0xffffffffu;
  return ~uint64_t{0};
}

void parse_set_section_flags(const char *argument) {
  const char *eq = strchr(argument, '=');
  if (!eq) tool_fatal("bad format for %s", "--set-section-flags");
  char *pattern = ostrum_strndup(argument, static_cast<size_t>(eq - argument));
  section_rule *rule = section_rule_lookup(pattern, true, RULE_SET_FLAGS);
  if (rule->pattern != pattern) free(pattern);
  rule->flags = parse_section_flag_list(eq + 1);
}

void parse_set_section_alignment(const char *argument) {
  const char *eq = strchr(argument, '=');
  if (!eq) tool_fatal("bad format for --set-section-alignment: argument needed");
  long long alignment = strtoll(eq + 1, nullptr, 10);
  if (alignment < 1) tool_fatal("bad format for --set-section-alignment: numeric argument needed");
  if ((alignment & (alignment - 1)) != 0)
    tool_fatal("bad format for --set-section-alignment: alignment is not a power of two");
  char *pattern = ostrum_strndup(argument, static_cast<size_t>(eq - argument));
  section_rule *rule = section_rule_lookup(pattern, true, RULE_SET_ALIGNMENT);
  if (rule->pattern != pattern) free(pattern);
  rule->alignment_power = static_cast<uint32_t>(__builtin_ctzll(static_cast<unsigned long long>(alignment)));
}

void parse_rename_section(const char *argument) {
  const char *eq = strchr(argument, '=');
  if (!eq || eq == argument) tool_fatal("bad format for %s", "--rename-section");
  const char *new_start = eq + 1;
  const char *comma = strchr(new_start, ',');
  uint32_t flags = kKeepFlags;
  size_t new_length = comma ? static_cast<size_t>(comma - new_start) : strlen(new_start);
  if (comma) flags = parse_section_flag_list(comma + 1);
  if (new_length == 0) tool_fatal("bad format for %s", "--rename-section");
  set_rename(ostrum_strndup(argument, static_cast<size_t>(eq - argument)),
             ostrum_strndup(new_start, new_length), flags);
}

const section_rename_rule *find_section_rename(const char *name) {
  for (const section_rename_rule *r = settings.section_renames; r; r = r->next)
    if (strcmp(r->old_name, name) == 0) return r;
  return nullptr;
}

bool section_dropped_by_options(vexa *input, vexa_section *section) {
  const char *name = section->name;
  const bool secondary = vexa_is_elf(input) && section->format_section_data &&
                         elf_section_data_of(section)->this_hdr.sh_type == SHT_SECONDARY_RELOC;
  if (settings.removals_asked || settings.copy_set) {
    section_rule *remove = section_rule_lookup(name, false, RULE_REMOVE);
    section_rule *copy = section_rule_lookup(name, false, RULE_COPY);
    if (remove && copy)
      tool_fatal("error: section %s matches both remove and copy options", name);
    if (remove && updated_section_named(name))
      tool_fatal("error: section %s matches both update and remove options", name);
    if (remove) return true;
    // A second relocation section is selected with the section it applies
    // to, below, whatever its own name.
    if (settings.copy_set && !copy && !secondary) return true;
  }
  // A second relocation section of a section goes with what its records
  // need: the section they apply to, and the symbols they name, which strip
  // level all removes. Kept without them it could only be written wrong.
  // Its records are that section's relocations, so it also goes when they
  // are removed, as the first section's records do.
  if (secondary) {
    if (settings.level == STRIP_ALL) return true;
    vexa_section *target = vexa_elf_section_by_index(input, elf_section_data_of(section)->this_hdr.sh_info);
    if (!target || target == section || section_is_dropped(input, target)) return true;
    if (section_rule_lookup(target->name, false, RULE_REMOVE_RELOCS)) return true;
    return false;
  }
  if (section->flags & DEBUGGING) {
    if (settings.level == STRIP_DEBUG || settings.level == STRIP_UNNEEDED ||
        settings.level == STRIP_ALL || settings.discard == LOCALS_ALL || settings.debugging) {
      // A PE base-relocation table carries the debugging flag but is needed.
      if (strcmp(name, ".reloc") != 0) return true;
    }
    if (settings.level == STRIP_DWO) return ends_with_dwo(name);
    if (settings.level == STRIP_ONLY_KEEP_DEBUG) return false;
  }
  if (settings.level == STRIP_EXTRACT_DWO) return !ends_with_dwo(name);
  return false;
}

vexa_symbol *group_signature_symbol(vexa *input, vexa_section *group) {
  if (!current_input_symbols || !vexa_is_elf(input) || !input->format_data) return nullptr;
  const elf_section_data *data = elf_section_data_of(group);
  const elf_backend_data *back_end = elf_backend_of(input);
  if (!data || !back_end || !back_end->s || back_end->s->sizeof_sym == 0) return nullptr;
  const elf_file_data *file = elf_tdata(input);
  if (data->this_hdr.sh_link != file->symtab_index) return nullptr;
  uint64_t entries = file->symtab_hdr.sh_size / back_end->s->sizeof_sym;
  uint64_t n = data->this_hdr.sh_info;
  if (n == 0 || n >= entries || n - 1 >= current_input_symbol_count) return nullptr;
  return current_input_symbols[n - 1];
}

bool section_is_dropped(vexa *input, vexa_section *section) {
  if (!section_rule_lookup(section->name, false, RULE_KEEP) &&
      section_dropped_by_options(input, section))
    return true;
  if (!(section->flags & GROUP)) return false;
  vexa_symbol *signature = group_signature_symbol(input, section);
  if (!signature) return true;
  const char *group_name = signature->name;
  if (settings.level == STRIP_ALL && !name_set_contains(settings.keep_symbols, group_name))
    return true;
  if (name_set_contains(settings.strip_symbols, group_name)) return true;
  const elf_section_data *data = elf_section_data_of(section);
  vexa_section *first = data ? data->next_in_group : nullptr;
  // The ring comes from the file; a ring that never closes is walked at most
  // once per section.
  uint32_t budget = input->num_sections + 1;
  for (vexa_section *member = first; member && budget-- > 0;) {
    if (section_rule_lookup(member->name, false, RULE_KEEP) ||
        !section_dropped_by_options(input, member))
      return false;
    const elf_section_data *member_data = elf_section_data_of(member);
    member = member_data ? member_data->next_in_group : nullptr;
    if (member == first) break;
  }
  return true;
}

namespace {

// The output address of a section: set by the rule, or moved by the rule or
// the general change. An address, or a section end, that would pass either
// end of the output's address space is refused for an allocated section:
// wrapping around would put it somewhere nobody asked for.
bool placed_address(vexa *output, vexa_section *section, uint64_t address, const char *what,
                    const section_rule *rule, bool vma, uint64_t *placed) {
  uint64_t value = settings.change_section_address;
  bool subtracts = settings.change_section_address_subtracts;
  bool set = false;
  if (rule) {
    set = (rule->context & (vma ? RULE_SET_VMA : RULE_SET_LMA)) != 0;
    value = vma ? rule->vma_value : rule->lma_value;
    subtracts = vma ? rule->vma_subtracts : rule->lma_subtracts;
  }
  uint64_t limit = output_address_limit(output);
  if (!(section->flags & ALLOC)) {
    // A section that is not allocated has no place in memory and no image
    // holds it: its address only moves with the others, modulo the space.
    // The value of a subtraction is held as its two's complement, so the
    // sum is the difference.
    *placed = (set ? value : address + value) & limit;
    return true;
  }
  bool fits = set ? (*placed = value) <= limit
                  : change_address(address, value, subtracts, limit, placed);
  uint64_t size = section->size;
  if (fits && size != 0 && size - 1 > limit - *placed) fits = false;
  if (fits) return true;
  settings.status = 1;
  if (set)
    tool_nonfatal("error: %s[%s]: %s 0x%" PRIx64 " leaves the address space of %s", output_name(output),
                  section->name, what, value, output->target->target_name);
  else
    tool_nonfatal("error: %s[%s]: %s 0x%" PRIx64 " %c 0x%" PRIx64 " leaves the address space of %s",
                  output_name(output), section->name, what, address, subtracts ? '-' : '+',
                  subtracts ? 0 - value : value, output->target->target_name);
  return false;
}

}  // namespace

void prepare_output_section(vexa *input, vexa_section *section, void *data) {
  auto *output = static_cast<vexa *>(data);
  if (section_is_dropped(input, section)) return;

  uint32_t flags = section->flags;
  if (input->target->file_flavour != output->target->file_flavour)
    flags &= input->target->allowed_section_flags & output->target->allowed_section_flags;

  const char *name = section->name;
  if (const section_rename_rule *rename = find_section_rename(name)) {
    name = rename->new_name;
    // The flags of a rename act as a flag change does: whether the section
    // holds bytes and relocations is the input's, so a rename never loses the
    // contents nor turns the section into one that occupies no file space.
    if (rename->flags != kKeepFlags) flags = (flags & (CONTENTS | RELOC)) | rename->flags;
    if ((flags & kShareFlag) && !is_coff_output(output)) {
      tool_nonfatal("%s[%s]: Note - dropping 'share' flag as output format is not COFF",
                    output_name(output), name);
      flags &= ~kShareFlag;
    }
  }

  const char *prefix = nullptr;
  if (settings.prefix_alloc_sections && (section->flags & ALLOC))
    prefix = settings.prefix_alloc_sections;
  else if (settings.prefix_sections)
    prefix = settings.prefix_sections;
  if (prefix) {
    // The output pool keeps the name as long as the section lives.
    size_t prefix_length = strlen(prefix), name_length = strlen(name);
    auto *joined = static_cast<char *>(vexa_pool_alloc(output, prefix_length + name_length + 1));
    if (!joined) {
      settings.status = 1;
      report_object_error(output_name(output), output, nullptr, "failed to create output section");
      return;
    }
    memcpy(joined, prefix, prefix_length);
    memcpy(joined + prefix_length, name, name_length + 1);
    name = joined;
  }

  bool make_nobits = false;
  if (section_rule *rule = section_rule_lookup(section->name, false, RULE_SET_FLAGS)) {
    flags = (flags & (CONTENTS | RELOC)) | rule->flags;
    if ((flags & kShareFlag) && !is_coff_output(output)) {
      tool_nonfatal("%s[%s]: Note - dropping 'share' flag as output format is not COFF",
                    input->file_name, section->name);
      flags &= ~kShareFlag;
    }
  } else if (settings.level == STRIP_ONLY_KEEP_DEBUG && (flags & ALLOC) && !(flags & GROUP)) {
    // A group section keeps its table: its members keep their group flag in
    // the debugging file, and every reader refuses a member whose group
    // section lists nothing.
    const elf_section_data *in_data =
        vexa_is_elf(input) ? elf_section_data_of(section) : nullptr;
    bool elf_note = in_data && in_data->this_hdr.sh_type == SHT_NOTE;
    bool coff_build_id = input->target->file_flavour == VEXA_FLAVOUR_COFF &&
                         strcmp(section->name, ".buildid") == 0;
    if (!elf_note && !coff_build_id) {
      flags &= ~(CONTENTS | LOAD | GROUP);
      if (vexa_is_elf(output)) {
        section->flags &= ~(CONTENTS | LOAD | GROUP);
        make_nobits = true;
      }
    }
  }

  vexa_section *out = vexa_add_duplicate_section_flags(output, name, flags);
  if (!out) {
    settings.status = 1;
    report_object_error(output_name(output), output, section, "failed to create output section");
    return;
  }
  if (make_nobits && out->format_section_data)
    elf_section_data_of(out)->this_hdr.sh_type = SHT_NOBITS;

  uint64_t size = vexa_class_converted_size(input, section, output, section->size);
  if (settings.selected_byte >= 0)
    size = (size + settings.interleave - 1) / settings.interleave * settings.interleave_width;
  else if (settings.extract_symbol && !(section->flags & GROUP))
    // A group's table is written from its members, which stay; emptied, it
    // would name none of them.
    size = 0;
  if (!vexa_section_resize(out, size)) {
    settings.status = 1;
    report_object_error(output_name(output), output, out, "failed to set size");
    return;
  }

  uint64_t vma = 0, lma = 0;
  if (!placed_address(output, section, section->address, "VMA",
                      section_rule_lookup(section->name, false, RULE_SET_VMA | RULE_ALTER_VMA), true,
                      &vma))
    return;
  out->address = vma;
  out->load_address = vma;
  out->user_set_address = 1;

  if (!placed_address(output, section, section->load_address, "LMA",
                      section_rule_lookup(section->name, false, RULE_SET_LMA | RULE_ALTER_LMA), false,
                      &lma))
    return;
  out->load_address = lma;

  if (section_rule *rule = section_rule_lookup(section->name, false, RULE_SET_ALIGNMENT))
    out->align_log2 = rule->alignment_power;
  else
    out->align_log2 = section->align_log2;

  out->entry_size = section->entry_size;
  out->compression_state = section->compression_state;
  section->out_section = out;
  section->offset_in_output = 0;

  if (section->flags & GROUP) {
    if (vexa_symbol *signature = group_signature_symbol(input, section)) {
      signature->flags |= SYM_KEEP;
      if (vexa_is_elf(input) && out->format_section_data)
        elf_section_data_of(out)->group.id = signature;
    }
  }

  if (!output->target->copy_section_private(input, section, output, out)) {
    settings.status = 1;
    report_object_error(output_name(output), output, out, "failed to copy private data");
  }
  // Copying the private data takes the input's section type back when the
  // two sections' flags agree, which they do once both lost their contents;
  // a section kept only for its address must still occupy no file space.
  if (make_nobits && out->format_section_data)
    elf_section_data_of(out)->this_hdr.sh_type = SHT_NOBITS;
}

bool section_copy_skipped(vexa *input, vexa_section *section, bool contents_pass) {
  if (settings.status != 0 || settings.extract_symbol) return true;
  if (section_is_dropped(input, section)) return true;
  if (updated_section_named(section->name)) return true;
  if (contents_pass && is_build_note_section(input, section)) return true;
  if (section->flags & GROUP) return true;
  return section->size == 0 || section->out_section == nullptr;
}

void copy_section_relocs(vexa *input, vexa_section *section, void *data) {
  auto *output = static_cast<vexa *>(data);
  if (section_copy_skipped(input, section, false)) {
    // A section kept without its bytes (--extract-symbol, or none to begin
    // with) gets no relocations: its output must not claim any, or the
    // writer makes an empty relocation section that a group would list
    // although its table was planned without it.
    vexa_section *out = section->out_section;
    if (settings.status == 0 && out != nullptr && !(section->flags & GROUP) &&
        (settings.extract_symbol || section->size == 0))
      out->flags &= ~RELOC;
    return;
  }
  vexa_section *out = section->out_section;

  int32_t bytes = 0;
  if (output->format != VEXA_FORMAT_CORE && settings.level != STRIP_EXTRACT_DWO &&
      !section_rule_lookup(section->name, false, RULE_REMOVE_RELOCS)) {
    bytes = vexa_reloc_array_size(input, section);
    if (bytes < 0) {
      if (bytes == -1 && vexa_last_error() == VEXA_E_INVALID_OPERATION) {
        bytes = 0;
      } else {
        settings.status = 1;
        report_object_error(nullptr, input, section, nullptr);
        return;
      }
    }
  }
  if (bytes == 0) {
    output->target->attach_relocs(output, out, nullptr, 0);
    out->flags &= ~RELOC;
    return;
  }

  vexa_reloc **relocs;
  int64_t count;
  if (section->out_relocs && section->num_relocs != 0) {
    relocs = section->out_relocs;
    count = section->num_relocs;
  } else {
    // The output keeps the array until it is written, so it lives in the
    // output's pool.
    relocs = static_cast<vexa_reloc **>(vexa_pool_alloc(output, static_cast<uint64_t>(bytes)));
    if (!relocs) {
      settings.status = 1;
      report_object_error(nullptr, input, section, nullptr);
      return;
    }
    count = vexa_read_relocs(input, section, relocs, current_input_symbols);
    if (count < 0) {
      settings.status = 1;
      report_object_error(nullptr, input, section, "relocation count is negative");
      return;
    }
  }

  if (settings.level == STRIP_ALL) {
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
      vexa_reloc *reloc = relocs[i];
      vexa_symbol *symbol = reloc->symbol_ref ? *reloc->symbol_ref : nullptr;
      if (symbol && symbol->name && name_set_contains(settings.keep_symbols, symbol->name))
        relocs[kept++] = reloc;
    }
    if (kept < count) relocs[kept] = nullptr;
    count = kept;
  }
  if (count == 0) {
    output->target->attach_relocs(output, out, nullptr, 0);
    out->flags &= ~RELOC;
  } else {
    output->target->attach_relocs(output, out, relocs, static_cast<uint32_t>(count));
  }
}

void interleave_load_address(vexa *input, vexa_section *section, void *) {
  if (settings.selected_byte < 0 || section_copy_skipped(input, section, true)) return;
  vexa_section *out = section->out_section;
  if ((section->flags & CONTENTS) == 0 || (out->flags & CONTENTS) == 0) return;
  const uint64_t interleave = settings.interleave;
  const uint64_t byte = static_cast<uint64_t>(settings.selected_byte);
  const uint64_t extra = section->load_address % interleave;
  out->load_address /= interleave;
  if (byte < extra) out->load_address++;
}

namespace {

bool is_address_significance(vexa *handle, vexa_section *section) {
  return vexa_is_elf(handle) && section->format_section_data &&
         elf_section_data_of(section)->this_hdr.sh_type == SHT_ADDRESS_SIGNIFICANCE;
}

// An address-significance table names symbols by their indexes in the symbol table, which
// the copy renumbers: each entry is mapped through the input's symbol to the index the
// output gives it, and an entry whose symbol the copy leaves out goes with it. The output
// numbers its symbols when it lays out the file, so the table is made after that, and the
// writer holds it until the file is written. The output leaves the table out when it has
// no symbol table at all.
void copy_address_significance(vexa *input, vexa_section *section, vexa *output, vexa_section *out) {
  // Storing nothing lays the output out, which numbers the symbols.
  if (!vexa_section_store_contents(output, out, nullptr, 0, 0)) {
    settings.status = 1;
    report_object_error(output_name(output), output, out, nullptr);
    return;
  }
  if (!out->format_section_data || elf_section_data_of(out)->this_index == 0) return;
  uint8_t *bytes = nullptr;
  if (!vexa_get_full_section_contents(input, section, &bytes)) {
    free(bytes);
    settings.status = 1;
    report_object_error(nullptr, input, section, nullptr);
    return;
  }
  std::vector<uint8_t> entries;
  const uint8_t *at = bytes, *end = bytes + section->size;
  while (at < end) {
    uint32_t used = 0;
    uint64_t index = _vexa_read_leb128_bounded(input, at, &used, false, end);
    if (used == 0 || (at[used - 1] & 0x80) != 0) break;  // cut short: nothing more to read
    at += used;
    if (index == 0 || index > current_input_symbol_count) continue;
    vexa_symbol *symbol = current_input_symbols[index - 1];
    // A section symbol the copy did not keep as it was (stripping debugging information
    // drops the input's section symbols) is still in the copy: its section's own stands
    // for it, as it does in the relocations.
    uint64_t renumbered = symbol ? vexa_elf_output_symbol_number(output, symbol) : 0;
    if (renumbered == 0) continue;
    do {
      uint8_t byte = renumbered & 0x7f;
      renumbered >>= 7;
      entries.push_back(renumbered != 0 ? byte | 0x80 : byte);
    } while (renumbered != 0);
  }
  free(bytes);
  out->size = entries.size();
  if (!entries.empty() && !vexa_section_store_contents(output, out, entries.data(), 0, entries.size())) {
    settings.status = 1;
    report_object_error(output_name(output), output, out, nullptr);
  }
}

}  // namespace

void copy_section_bytes(vexa *input, vexa_section *section, void *data) {
  auto *output = static_cast<vexa *>(data);
  if (section_copy_skipped(input, section, true)) return;
  vexa_section *out = section->out_section;
  uint64_t size = section->size;

  if (is_address_significance(input, section) && is_address_significance(output, out) &&
      (section->flags & CONTENTS) && (out->flags & CONTENTS) && settings.selected_byte < 0 &&
      settings.reverse_bytes <= 0) {
    copy_address_significance(input, section, output, out);
    return;
  }

  if ((section->flags & CONTENTS) && (out->flags & CONTENTS)) {
    uint8_t *bytes = nullptr;
    if (!vexa_get_full_section_contents(input, section, &bytes) ||
        !vexa_class_convert_contents(input, section, output, &bytes, &size)) {
      free(bytes);
      settings.status = 1;
      report_object_error(nullptr, input, section, nullptr);
      return;
    }
    if (settings.reverse_bytes > 0) {
      uint64_t width = static_cast<uint64_t>(settings.reverse_bytes);
      if (size % width != 0)
        tool_fatal("cannot reverse bytes: length of section %s must be evenly divisible by %d",
                   section->name, settings.reverse_bytes);
      for (uint64_t at = 0; at < size; at += width)
        for (uint64_t i = 0, j = width - 1; i < j; ++i, --j) {
          uint8_t t = bytes[at + i];
          bytes[at + i] = bytes[at + j];
          bytes[at + j] = t;
        }
    }
    if (settings.selected_byte >= 0) {
      const uint64_t interleave = settings.interleave;
      const uint64_t width = settings.interleave_width;
      const uint64_t byte = static_cast<uint64_t>(settings.selected_byte);
      const uint64_t extra = section->load_address % interleave;
      uint64_t from = byte < extra ? byte + interleave - extra : byte - extra;
      uint64_t to = 0;
      for (; from < size; from += interleave)
        for (uint64_t i = 0; i < width && from + i < size; ++i) bytes[to++] = bytes[from + i];
      size = (size + interleave - 1 - byte) / interleave * width;
    }
    if (!vexa_section_store_contents(output, out, bytes, 0, size)) {
      settings.status = 1;
      report_object_error(output_name(output), output, out, nullptr);
    }
    free(bytes);
    return;
  }

  section_rule *rule = section_rule_lookup(section->name, false, RULE_SET_FLAGS);
  if (rule && (rule->flags & CONTENTS)) {
    auto *zeros = static_cast<uint8_t *>(ostrum_calloc(1, section->size));
    if (!vexa_section_store_contents(output, out, zeros, 0, section->size)) {
      settings.status = 1;
      report_object_error(output_name(output), output, out, nullptr);
    }
    free(zeros);
  }
}

void report_unused_section_rules() {
  for (const section_rule *p = settings.section_rules; p; p = p->next) {
    if (p->used) continue;
    if (p->context & (RULE_SET_VMA | RULE_ALTER_VMA))
      tool_nonfatal("%s %s%c0x%016" PRIx64 " never used", "--change-section-vma", p->pattern,
                    (p->context & RULE_SET_VMA) ? '=' : '+', p->vma_value);
    if (p->context & (RULE_SET_LMA | RULE_ALTER_LMA))
      tool_nonfatal("%s %s%c0x%016" PRIx64 " never used", "--change-section-lma", p->pattern,
                    (p->context & RULE_SET_LMA) ? '=' : '+', p->lma_value);
  }
}
