// The ELF section directives: .section (and .section.s, .sect, .sect.s,
// .pushsection) with its flags, type, entity size, linked-to symbol, group
// and unique id; .popsection, .previous, .subsection, and the ELF forms of
// .text, .data and .struct/.offset, which remember the section they leave.
#include <cstdlib>
#include <cstring>
#include <string>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf.h>
#include <vexa/handle.h>
#include <vexa/section.h>

#include "common-symbols.h"
#include "expr.h"
#include "messages.h"
#include "obj-elf.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"

namespace {

// The place .previous goes back to, kept as a pair with previous_subsection. Directives that
// change section store the current place here before they switch; null means no section has been
// left yet, and .previous then just warns.
asm_section *previous_section;
int32_t previous_subsection;

// One .pushsection level. It holds the place to return to and also the .previous pair as it stood
// before the push, so that .popsection can restore both. Entries come from new and are freed by
// .popsection or obj_elf_sections_reset.
struct section_stack_entry {
  section_stack_entry *next;
  asm_section *section;
  asm_section *previous;
  int32_t subsection;
  int32_t previous_subsection;
};
section_stack_entry *section_stack;

// Copies the text with its terminator to the long-lived object stack, because names and match
// fields keep plain pointers that must outlast the std::string they were built in.
char *save_text(const std::string &text) {
  auto *copy = static_cast<char *>(
      ostrum_object_stack_alloc(&asm_long_lived_stack, text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Steps over one space at most; a tab or a second space stays at the cursor.
void skip_blank() {
  if (*read_cursor == ' ') ++read_cursor;
}

// A null text equals only another null, so "no group" differs from a group with an empty name.
bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Decides whether two sections of one name are the same section. Of the flags only the unique bit
// counts: it keeps "unique,0" apart from a directive without an id, since section_id is 0 in both.
bool same_match(const asm_section_match &a, const asm_section_match &b) {
  return a.info == b.info && (a.flags & SECTION_MATCH_UNIQUE) == (b.flags & SECTION_MATCH_UNIQUE) &&
         a.section_id == b.section_id && same_text(a.group_name, b.group_name) &&
         same_text(a.linked_to_name, b.linked_to_name);
}

const asm_section_match kEmptyMatch{};

// A section with no extra ELF data compares as an empty match, so a plain .section directive with
// its name can still find it.
const asm_section_match &match_of(asm_section *section) {
  asm_elf_section_extra *extra = obj_elf_section_extra(section, false);
  return extra != nullptr ? extra->match : kEmptyMatch;
}

// A number in C notation at the cursor (decimal, 0x hex, 0 octal).
uint64_t read_c_number() {
  char *end = read_cursor;
  // With no number at the cursor the value is 0 and the cursor stays put. A number too large for
  // 64 bits comes back as all ones, which the callers' range checks then refuse.
  uint64_t value = std::strtoull(read_cursor, &end, 0);
  read_cursor = end;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A section or group name, or null after an error (the rest of the
// statement is then skipped).
char *obj_elf_section_name() {
  skip_blank();
  std::string name;
  if (*read_cursor == '"') {
    int length = 0;
    char *text = read_string_operand(&length);
    if (text == nullptr) {
      skip_rest_of_statement();
      return nullptr;
    }
    name.assign(text, static_cast<size_t>(length));
  } else {
    char *end = read_cursor;
    while (!is_end_char(*end) && *end != '\n' && *end != '\t' && *end != ',' && *end != ';' &&
           *end != ' ')
      ++end;
    if (end == read_cursor) {
      asm_error("missing name");
      skip_rest_of_statement();
      return nullptr;
    }
    name.assign(read_cursor, static_cast<size_t>(end - read_cursor));
    read_cursor = end;
    // Only unquoted names are substituted. In section .text, ".foo%S" has its "%" at 4 and becomes
    // ".foo.text"; the search goes on at 4 + 5 = 9, behind the inserted text, so a "%" inside the
    // current section's name is not expanded again.
    if (flag_sectname_subst) {
      // Every "%S" up to the first "%" that is not one becomes the current
      // section's name.
      for (size_t at = name.find('%'); at != std::string::npos && at + 1 < name.size() &&
                                       name[at + 1] == 'S';
           at = name.find('%', at)) {
        const char *current = current_section != nullptr ? current_section->name : "";
        name.replace(at, 2, current);
        at += std::strlen(current);
      }
    }
  }
  skip_blank();
  return save_text(name);
}

// The word at the cursor for a section type: letters, digits and '_'.
std::string read_type_word() {
  char *start = read_cursor;
  while (is_name_part(*read_cursor) || is_digit(*read_cursor)) ++read_cursor;
  return std::string(start, static_cast<size_t>(read_cursor - start));
}

void mbind_request_os_abi(const char *name) {
  // This target's back end carries OS ABI 0, which the GNU features turn
  // into ELFOSABI_GNU in the file header.
  (void)name;
  obj_elf_note_gnu_feature(4);
}

}  // namespace

// Must run before the directive switches, while current_section and current_subsection still name
// the place being left.
void obj_elf_section_change_hook() {
  obj_elf_begin_use();
  previous_section = current_section;
  previous_subsection = current_subsection;
}

// Turns a type word into its sh_type. The word need not be terminated, so names must agree in
// length as well as in text. A word starting with a digit is read in C notation: "0x7" gives 7,
// and "7x" gives 7 with a warning if warn is set. An unknown word gives 0, which the callers treat
// as no type given.
uint32_t obj_elf_section_type_name(const char *word, int length, bool warn) {
  struct row {
    const char *name;
    uint32_t type;
  };
  static constexpr row rows[] = {{"progbits", SHT_PROGBITS},     {"nobits", SHT_NOBITS},
                                 {"note", SHT_NOTE},             {"init_array", SHT_INIT_ARRAY},
                                 {"fini_array", SHT_FINI_ARRAY}, {"preinit_array", SHT_PREINIT_ARRAY}};
  for (const row &r : rows)
    if (static_cast<int>(std::strlen(r.name)) == length && std::strncmp(r.name, word, static_cast<size_t>(length)) == 0)
      return r.type;
  if (length > 0 && is_digit(word[0])) {
    std::string text(word, static_cast<size_t>(length));
    char *end = nullptr;
    uint64_t value = std::strtoull(text.c_str(), &end, 0);
    if (warn && *end != '\0') asm_warning("extraneous characters at end of numeric section type");
    return static_cast<uint32_t>(value);
  }
  if (warn) asm_warning("unrecognized section type");
  return 0;
}

// The common end of the section directives: remembers the place being left, finds or makes the
// section, reconciles type and attributes with the table of special sections, then either fills in
// the header of a new section or checks the request against an existing one. A type or attr of 0
// means the directive gave none.
void obj_elf_switch_section(const char *name, uint32_t type, uint64_t attr, int64_t entsize,
                            asm_section_match *match, bool linkonce, bool push) {
  obj_elf_begin_use();
  // The entry has to be made before the two assignments below, since it saves the old .previous
  // pair that they overwrite.
  if (push) {
    auto *entry = new section_stack_entry{section_stack, current_section, previous_section,
                                          current_subsection, previous_subsection};
    section_stack = entry;
  }
  previous_section = current_section;
  previous_subsection = current_subsection;

  // The first section, in the order they were made, of this name and match.
  // Only the sections of this name are visited (through the library's name
  // index), so that a source of many sections is not walked once for each.
  // Sections join the list in the order they are made and none leaves it
  // before the object is written, so the smallest list position is the
  // first in the list.
  asm_section *existing = nullptr;
  for (asm_section *s = vexa_find_section_named(output_handle, name); s != nullptr;
       s = vexa_find_next_section_named(output_handle, s)) {
    // Only sections owned by output_handle are candidates, so the walk ends at the first one with
    // another owner.
    if (s->owner != output_handle) break;
    if (s->name != nullptr && std::strcmp(s->name, name) == 0 && same_match(match_of(s), *match) &&
        (existing == nullptr || s->list_index < existing->list_index))
      existing = s;
  }
  asm_section *section = existing;
  if (section != nullptr) {
    subseg_switch(section, 0);
  } else {
    // No section matched, so if the name is found here it belongs to sections with a different
    // group, id, info or linked-to symbol. The second argument is then true.
    section = subseg_find_section(name, vexa_find_section_named(output_handle, name) != nullptr);
    subseg_set_rest(section, 0);
  }

  const elf_special_section *special = vexa_elf_special_section_lookup(output_handle, section);
  // Sections with well-known names have an expected type and attributes. A missing type is taken
  // from the table; a conflicting one is overridden for an existing section and for the three
  // array types, so a new SHT_INIT_ARRAY section requested as progbits keeps SHT_INIT_ARRAY with a
  // warning.
  if (special != nullptr) {
    if (type == 0) {
      type = special->type;
    } else if (type != special->type) {
      if (existing != nullptr || special->type == SHT_INIT_ARRAY ||
          special->type == SHT_FINI_ARRAY || special->type == SHT_PREINIT_ARRAY) {
        asm_warning("ignoring incorrect section type for %s", name);
        type = special->type;
      } else if (special->type != SHT_NOTE && type < 0x70000000u) {
        // Here the type from the directive stands in spite of the warning. Note sections, and
        // types from 0x70000000 up, where ELF's processor-specific range starts, pass silently.
        asm_warning("setting incorrect section type for %s", name);
      }
    }
    if (existing == nullptr) {
      const uint64_t os_processor = 0x0ff00000u | 0xf0000000u;
      // OS and processor bits (0xfff00000 together) are left out of the comparison, so they cause
      // no warning; they stay in attr.
      uint64_t given = attr & ~os_processor;
      // If nothing beyond the table's attributes was asked for, the missing ones are added: for an
      // entry with SHF_ALLOC and SHF_WRITE, a directive giving just SHF_ALLOC ends up with both.
      if ((given & ~special->attr) == 0) {
        attr |= special->attr;
      } else if (special->type == SHT_NOTE && (attr == SHF_ALLOC || attr == SHF_EXECINSTR)) {
        attr |= special->attr;
      } else if (special->suffix_length == -2 && name[special->prefix_length] == '.' &&
                 (given & ~special->attr & ~uint64_t{SHF_MERGE | SHF_STRINGS}) == 0) {
        // Reached for names that go on with a dot after the table's prefix. These may add
        // SHF_MERGE and SHF_STRINGS: with the 7-character prefix ".rodata", the name ".rodata.str"
        // has its dot at index 7.
        attr |= special->attr;
      } else if ((attr == SHF_ALLOC && (std::strcmp(name, ".interp") == 0 ||
                                        std::strcmp(name, ".strtab") == 0 ||
                                        std::strcmp(name, ".symtab") == 0)) ||
                 (attr == SHF_EXECINSTR && std::strcmp(name, ".note.GNU-stack") == 0)) {
        // Accepted as given.
      } else if (match->group_name == nullptr) {
        // The given attributes are kept all the same, and members of a group get no warning.
        asm_warning("setting incorrect section attributes for %s", name);
      }
    }
  }

  // Library flags derived from the ELF attributes. READONLY is the absence of SHF_WRITE, and LOAD
  // needs SHF_ALLOC and a type other than SHT_NOBITS. "ax" gives RELOC, READONLY, ALLOC, LOAD and
  // CODE; "aw" with nobits gives RELOC and ALLOC.
  vexa_section_flags flags = RELOC;
  if ((attr & SHF_WRITE) == 0) flags |= READONLY;
  if ((attr & SHF_ALLOC) != 0) {
    flags |= ALLOC;
    if (type != SHT_NOBITS) flags |= LOAD;
  }
  if ((attr & SHF_EXECINSTR) != 0) flags |= CODE;
  if ((attr & SHF_MERGE) != 0) flags |= MERGEABLE;
  if ((attr & SHF_STRINGS) != 0) flags |= STRING_PIECES;
  if ((attr & SHF_EXCLUDE) != 0) flags |= EXCLUDE;
  if ((attr & SHF_TLS) != 0) flags |= THREAD_LOCAL;
  if (linkonce) flags |= LINK_ONCE | LINK_ONCE_DISCARD;

  elf_section_data *data = elf_section_data_of(section);
  if (existing == nullptr) {
    // Neither the directive nor the table named a type, so it follows from the flags, which
    // therefore have to be complete by now.
    if (type == 0) type = vexa_elf_section_type_for_flags(flags);
    data->this_hdr.sh_type = type;
    data->this_hdr.sh_flags = attr;
    data->this_hdr.sh_info = match->info;
    if (type == SHT_NOBITS) segment_info(section)->bss = 1;
    asm_elf_section_extra *extra = obj_elf_section_extra(section, true);
    // Later lookups compare against this copy through match_of; without it, a second directive
    // with the same group or id would not find this section.
    extra->match = *match;
    vexa_section_assign_flags(section, flags);
    if ((flags & MERGEABLE) != 0) section->entry_size = static_cast<uint32_t>(entsize);
    // A later directive with the "?" flag reads the group name from here.
    data->group.name = match->group_name;
    asm_symbol *symbol = symbol_lookup_noref(name, true);
    if (symbol != nullptr) {
      vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
      // A symbol that already has this name, such as one referenced earlier, is tied to the
      // section. One that is already a section symbol is left alone, as happens when several
      // sections share a name.
      if (vs == nullptr || (vs->flags & SYM_SECTION) == 0) symbol_set_vexa_symbol(symbol, section->own_symbol);
    } else {
      symbol_table_enter(section_symbol(section));
    }
  } else {
    // The header keeps its first type whatever the directive says. A mismatch is a warning for
    // sections in the special table and an error for others.
    if (type != 0 && type != data->this_hdr.sh_type) {
      if (special != nullptr) asm_warning("ignoring changed section type for %s", name);
      else asm_error("changed section type for %s", name);
    }
    // Returning to a section by name alone gives attr 0 and skips these checks.
    if (attr != 0) {
      const vexa_section_flags compared = ALLOC | LOAD | READONLY | CODE | THREAD_LOCAL | EXCLUDE |
                                          SORT_ENTRIES | LINK_ONCE | MERGEABLE | STRING_PIECES;
      // The exclusive or leaves the bits that differ. A section made with "aw" and reopened with
      // "a" differs in READONLY, so it is reported and the old attributes stay.
      if (((section->flags ^ flags) & compared) != 0) {
        if (special != nullptr) asm_warning("ignoring changed section attributes for %s", name);
        else asm_error("changed section attributes for %s", name);
      } else {
        // The compared flags agree, but attr may still differ in bits with no such flag, for
        // example SHF_LINK_ORDER, so the header takes the new value.
        data->this_hdr.sh_flags = attr;
      }
      if ((flags & MERGEABLE) != 0 && static_cast<int64_t>(section->entry_size) != entsize)
        asm_error("changed section entity size for %s", name);
    }
  }
}

// Parses the operands in a fixed order: name, subsection (.pushsection only), attributes, type,
// entity size, linked-to symbol, group, mbind info, unique id. An absent operand generally leaves
// its comma at the cursor for the next test. The section changes only in finish, so an early
// return on an error leaves the current section as it was.
void obj_elf_pseudo_section(int push) {
  if (mri_mode) {
    obj_elf_section_change_hook();
    asm_error("MRI mode not supported for this target");
    skip_rest_of_statement();
    return;
  }
  char *name = obj_elf_section_name();
  if (name == nullptr) return;

  if (asm_symbol *symbol = symbol_lookup_noref(name, true)) {
    vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
    bool section_symbol_p = vs != nullptr && (vs->flags & SYM_SECTION) != 0;
    // An ordinary symbol that is defined, and neither volatile nor redefinable, blocks the name;
    // section symbols and mere references do not.
    if (!section_symbol_p && S_IS_DEFINED(symbol) && !S_IS_VOLATILE(symbol) &&
        !S_IS_REDEFINABLE(symbol)) {
      asm_error("section name '%s' already defined as another symbol", name);
      skip_rest_of_statement();
      return;
    }
  }

  uint32_t type = 0;
  uint64_t attr = 0;
  int64_t entsize = 0;
  bool linkonce = false;
  asm_section_match match{};
  bool mbind = false;
  bool reuse_group = false;
  bool new_subsection = false;
  int32_t subsection = 0;

  // Runs once the operands are read. It captures by reference, so it sees their final values.
  auto finish = [&]() {
    expect_statement_end();
    obj_elf_switch_section(name, type, attr, entsize, &match, linkonce, push != 0);
    if (mbind) {
      if ((attr & SHF_ALLOC) == 0) asm_error("SHF_ALLOC isn't set for GNU_MBIND section: %s", name);
      mbind_request_os_abi(name);
      // Set after the switch, because obj_elf_switch_section writes sh_flags from attr and would
      // drop the bit. current_section is the new section by now.
      elf_section_data_of(current_section)->this_hdr.sh_flags |= SHF_GNU_MBIND;
    }
    // The switch above enters subsection 0, so a requested subsection needs this second step.
    if (push && new_subsection) subseg_switch(current_section, subsection);
  };

  if (*read_cursor != ',') {
    finish();
    return;
  }
  ++read_cursor;
  skip_blank();

  // A digit straight after the name is a subsection number, as in .pushsection .foo, 2, "aw";
  // attributes may follow after another comma.
  if (push && is_digit(*read_cursor)) {
    subsection = static_cast<int32_t>(read_absolute_value());
    new_subsection = true;
    skip_blank();
    if (*read_cursor != ',') {
      finish();
      return;
    }
    ++read_cursor;
    skip_blank();
  }

  if (*read_cursor != '"') {
    // Attributes as words: #alloc, #write, ...
    for (;;) {
      skip_blank();
      if (*read_cursor != '#') {
        asm_error("character following name is not '#'");
        skip_rest_of_statement();
        return;
      }
      ++read_cursor;
      std::string word = read_type_word();
      if (word == "write") attr |= SHF_WRITE;
      else if (word == "alloc") attr |= SHF_ALLOC;
      else if (word == "execinstr") attr |= SHF_EXECINSTR;
      else if (word == "exclude") attr |= SHF_EXCLUDE;
      else if (word == "tls") attr |= SHF_TLS;
      else {
        // A word that is no attribute is tried as a type, as in #alloc, #nobits. The lookup stays
        // quiet so that one warning covers both cases.
        type = obj_elf_section_type_name(word.c_str(), static_cast<int>(word.size()), false);
        if (type == 0) asm_warning("unrecognized section attribute");
      }
      skip_blank();
      if (*read_cursor != ',') break;
      ++read_cursor;
    }
    finish();
    return;
  }

  // Attributes as letters.
  ++read_cursor;
  while (*read_cursor != '"' && !is_end_char(*read_cursor)) {
    char c = *read_cursor++;
    switch (c) {
      case 'a':
        attr |= SHF_ALLOC;
        // Lower-case m and s count only directly after a: "ams" means SHF_ALLOC, SHF_MERGE and
        // SHF_STRINGS. Elsewhere they fall to the default case.
        if (*read_cursor == 'm') {
          attr |= SHF_MERGE;
          ++read_cursor;
          if (*read_cursor == 's') {
            attr |= SHF_STRINGS;
            ++read_cursor;
          }
        }
        break;
      case 'e': attr |= SHF_EXCLUDE; break;
      case 'o': attr |= SHF_LINK_ORDER; break;
      case 'w': attr |= SHF_WRITE; break;
      case 'x': attr |= SHF_EXECINSTR; break;
      case 'M': attr |= SHF_MERGE; break;
      case 'S': attr |= SHF_STRINGS; break;
      case 'G': attr |= SHF_GROUP; break;
      case 'T': attr |= SHF_TLS; break;
      case '?': reuse_group = true; break;
      case 'd': mbind = true; break;
      default:
        if (is_digit(c)) {
          // Steps back so that the number is read from its first digit. It takes as many digits as
          // fit its base: "8a" is 8 followed by the letter a, but "0x10a" is one hex number.
          --read_cursor;
          attr |= read_c_number();
          break;
        }
        asm_fatal("unrecognized .section attribute: want a,e,o,w,x,M,S,G,T or number");
    }
  }
  if (*read_cursor == '"') ++read_cursor;

  // Type.
  if (*read_cursor == ',') {
    char *comma = read_cursor++;
    skip_blank();
    if (*read_cursor == '"') {
      ++read_cursor;
      char *start = read_cursor;
      while (*read_cursor != '"' && !is_end_char(*read_cursor)) ++read_cursor;
      type = obj_elf_section_type_name(start, static_cast<int>(read_cursor - start), true);
      if (*read_cursor == '"') ++read_cursor;
    } else if (*read_cursor == '@' || *read_cursor == '%') {
      ++read_cursor;
      std::string word = read_type_word();
      type = obj_elf_section_type_name(word.c_str(), static_cast<int>(word.size()), true);
    } else {
      // What follows is not a type, so the comma is given back to introduce the next operand, for
      // example an entity size or a group name.
      read_cursor = comma;
    }
  }

  // Entity size.
  if ((attr & SHF_MERGE) != 0) {
    // Merging needs an entity size. If it is missing or negative, SHF_MERGE is cleared and the
    // section is made without MERGEABLE; SHF_STRINGS stays if it was given.
    skip_blank();
    if (*read_cursor == ',') {
      ++read_cursor;
      entsize = read_absolute_value();
      skip_blank();
      if (entsize < 0) {
        asm_warning("invalid merge entity size");
        attr &= ~uint64_t{SHF_MERGE};
        entsize = 0;
      }
    } else {
      asm_warning("entity size for SHF_MERGE not specified");
      attr &= ~uint64_t{SHF_MERGE};
    }
  }

  // Linked-to symbol.
  if ((attr & SHF_LINK_ORDER) != 0 && *read_cursor == ',') {
    ++read_cursor;
    skip_blank();
    char *start = nullptr;
    char delimiter = scan_name(&start);
    // The name is copied while scan_name still has it terminated, so this has to come before
    // restore_delimiter.
    std::string linked(start);
    restore_delimiter(delimiter);
    skip_blank();
    if (!linked.empty()) match.linked_to_name = save_text(linked);
  }

  // Group.
  if ((attr & SHF_GROUP) != 0) {
    if (reuse_group) asm_warning("? section flag ignored with G present");
    if (*read_cursor == ',') {
      ++read_cursor;
      match.group_name = obj_elf_section_name();
      if (match.group_name == nullptr) {
        attr &= ~uint64_t{SHF_GROUP};
        // The name reader has already skipped the rest of the statement, and no switch takes
        // place.
        return;
      }
      if (*read_cursor == ',' && std::strncmp(read_cursor + 1, "comdat", 6) == 0) {
        // Seven characters: the comma and "comdat". Without that word, a section name starting
        // with ".gnu.linkonce" has the same effect.
        read_cursor += 7;
        linkonce = true;
      } else if (std::strncmp(name, ".gnu.linkonce", 13) == 0) {
        linkonce = true;
      }
    } else {
      asm_warning("group name for SHF_GROUP not specified");
      attr &= ~uint64_t{SHF_GROUP};
    }
  } else if (reuse_group && current_section != nullptr) {
    // "?" joins the group of the current section, if it has one and is not itself a group section,
    // and takes over its link-once state. This must read current_section before finish switches
    // away.
    elf_section_data *current = elf_section_data_of(current_section);
    if (current != nullptr && (current_section->flags & GROUP) == 0 && current->group.name != nullptr) {
      match.group_name = current->group.name;
      linkonce = (current_section->flags & LINK_ONCE) != 0;
    }
  }

  // GNU_MBIND info.
  if (mbind && *read_cursor == ',' && is_digit(read_cursor[1])) {
    ++read_cursor;
    char *start = read_cursor;
    uint64_t info = read_c_number();
    // The info must fit 32 bits: 0xffffffff is accepted, 0x100000000 is replaced by 0 with a
    // warning. It is part of the match, so equal names with different info are separate sections.
    if (info == ~uint64_t{0} || info > 0xffffffffu) {
      asm_warning("unsupported mbind section info: %.*s", static_cast<int>(read_cursor - start), start);
      info = 0;
    }
    match.info = static_cast<uint32_t>(info);
  }

  // Unique id.
  if (*read_cursor == ',' && std::strncmp(read_cursor + 1, "unique", 6) == 0) {
    read_cursor += 7;
    skip_blank();
    if (*read_cursor == ',') {
      ++read_cursor;
      skip_blank();
      char *start = read_cursor;
      uint64_t id = read_c_number();
      if (id > 0xffffffffu) {
        char *end = start;
        while (!is_end_char(*end)) ++end;
        asm_error("unsupported section id: %.*s", static_cast<int>(end - start), start);
      } else {
        // A repeated directive with the same name and id, and otherwise the same match, returns to
        // the same section; another id makes a new one. After an id beyond 32 bits the match stays
        // without one.
        match.section_id = static_cast<uint32_t>(id);
        match.flags |= SECTION_MATCH_UNIQUE;
      }
    }
  }

  finish();
}

// Returns to the place saved by the matching push and puts back the .previous pair of that time,
// so the section being left is not remembered. With an empty stack it warns and changes nothing.
void obj_elf_pseudo_popsection(int) {
  obj_elf_begin_use();
  section_stack_entry *top = section_stack;
  if (top == nullptr) {
    asm_warning(".popsection without corresponding .pushsection; ignored");
    return;
  }
  section_stack = top->next;
  previous_section = top->previous;
  previous_subsection = top->previous_subsection;
  subseg_switch(top->section, top->subsection);
  delete top;
}

void obj_elf_pseudo_previous(int) {
  obj_elf_begin_use();
  if (previous_section == nullptr) {
    asm_warning(".previous without corresponding .section; ignored");
    return;
  }
  asm_section *section = previous_section;
  int32_t subsection = previous_subsection;
  previous_section = current_section;
  previous_subsection = current_subsection;
  subseg_switch(section, subsection);
}

// The section stays the same, but the old subsection is remembered: after .subsection 2 in
// subsection 0, .previous goes back to 0.
void obj_elf_pseudo_subsection(int) {
  obj_elf_section_change_hook();
  int32_t subsection = static_cast<int32_t>(read_absolute_value());
  subseg_switch(current_section, subsection);
  expect_statement_end();
}

// This and the next two wrappers record the place being left first, since the generic handler they
// call then changes it.
void obj_elf_pseudo_text(int argument) {
  obj_elf_section_change_hook();
  pseudo_text(argument);
}

void obj_elf_pseudo_data(int argument) {
  obj_elf_section_change_hook();
  pseudo_data(argument);
}

void obj_elf_pseudo_struct(int argument) {
  obj_elf_section_change_hook();
  pseudo_struct(argument);
}

// Forgets the remembered place and frees the entries of any .pushsection that was not popped,
// without a message, so that no pointer to an old section is kept.
void obj_elf_sections_reset() {
  previous_section = nullptr;
  previous_subsection = 0;
  while (section_stack != nullptr) {
    section_stack_entry *next = section_stack->next;
    delete section_stack;
    section_stack = next;
  }
}
