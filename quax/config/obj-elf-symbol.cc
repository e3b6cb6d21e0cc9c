// The ELF symbol and attribute directives: .type, .size, .symver, .weak,
// .local, visibility, the common-symbol family, .ident, .version, .line,
// the vtable directives and .gnu_attribute with the vendor-attribute reader
// that the target's .attribute shares. Also the ELF directive table.
#include <cstdlib>
#include <cstring>
#include <string>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "common-symbols.h"
#include "data.h"
#include "directives.h"
#include "dwarf2dbg.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "input-file.h"
#include "messages.h"
#include "obj-elf.h"
#include "read.h"
#include "space.h"
#include "subsegs.h"
#include "symdirs.h"
#include "symbols.h"
#include "tc-riscv.h"

namespace {

// Steps over one space at most and leaves tabs alone; a caller that allows a blank in several
// places calls it at each one.
void skip_blank() {
  if (*read_cursor == ' ') ++read_cursor;
}

// The copy includes the ending null and lives on asm_long_lived_stack, so a version name still
// points at valid text when the object is written, long after the local std::string is gone.
char *save_text(const std::string &text) {
  auto *copy = static_cast<char *>(
      ostrum_object_stack_alloc(&asm_long_lived_stack, text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Which tags a directive set, per vendor and word of 32 tags.
struct seen_attribute {
  seen_attribute *next;
  int vendor;
  unsigned word;
  uint32_t mask;
};
// Head of an unordered list with one node per vendor and word pair. record_attribute fills it,
// obj_elf_seen_attribute reads it and obj_elf_attributes_reset frees it.
seen_attribute *seen_attributes;

// Tag 37 falls in word 1, bit 5 (37 / 32 and 37 % 32). A second tag in the same word only adds a
// bit to the node already there. obj_elf_seen_attribute must split the tag in the same way.
void record_attribute(int vendor, unsigned tag) {
  unsigned word = tag / 32;
  for (seen_attribute *s = seen_attributes; s != nullptr; s = s->next) {
    if (s->vendor == vendor && s->word == word) {
      s->mask |= uint32_t{1} << (tag % 32);
      return;
    }
  }
  seen_attributes = new seen_attribute{seen_attributes, vendor, word, uint32_t{1} << (tag % 32)};
}

// The symbol an ELF directive names; the rest of the name handling
// (quotes, one blank) is done here.
asm_symbol *symbol_operand(bool *missing) {
  // The name is copied before restore_delimiter puts back the character that ended it, because the
  // scanned text is part of the input line itself.
  char *start = nullptr;
  char delimiter = scan_name(&start);
  std::string name(start);
  restore_delimiter(delimiter);
  *missing = name.empty();
  // The error does not stop the lookup, so the caller still gets a symbol to go on with and can
  // parse the rest of the statement.
  if (name.empty()) asm_error("Missing symbol name in directive");
  asm_symbol *symbol = symbol_lookup_or_new(name.c_str());
  skip_blank();
  return symbol;
}

// The full record of a symbol the ELF directives give format data to.
asm_symbol *full(asm_symbol *symbol) {
  // A symbol without a full form is converted, since format_flags, format_data and the vexa symbol
  // are reached through the full record. Callers must go on with the returned pointer, not the one
  // they passed in.
  asm_symbol *f = symbol_full_form(symbol);
  return f != nullptr ? f : local_symbol_convert(symbol);
}

}  // namespace

// On return the cursor is past the name and one optional blank, so callers can test for the comma
// directly.
asm_symbol *obj_elf_get_symbol_operand() {
  bool missing = false;
  return symbol_operand(&missing);
}

// Answers false both for a tag whose word has no node and for one whose bit is clear. Only tags
// that obj_elf_vendor_attribute parsed without an error are ever recorded.
bool obj_elf_seen_attribute(int vendor, unsigned tag) {
  unsigned word = tag / 32;
  for (seen_attribute *s = seen_attributes; s != nullptr; s = s->next)
    if (s->vendor == vendor && s->word == word) return (s->mask & (uint32_t{1} << (tag % 32))) != 0;
  return false;
}

// ---------------------------------------------------------------------------
// .type

void obj_elf_pseudo_type(int) {
  // The directive runs in three steps: read the type word, turn it into flags to set and clear,
  // then apply them to the symbol. The comma is optional, and so is one lead character before the
  // type, which allows forms such as @function, %function and "function".
  asm_symbol *symbol = full(obj_elf_get_symbol_operand());
  if (*read_cursor == ',') ++read_cursor;
  skip_blank();
  if (*read_cursor == '"' || *read_cursor == '#' || *read_cursor == '%' || *read_cursor == '@')
    ++read_cursor;

  char *word = read_cursor;
  char saved;
  // A numeric type is cut off by hand with a null; the character under it is kept in saved, as
  // scan_name does for a word.
  if (*read_cursor >= '0' && *read_cursor <= '9') {
    while (*read_cursor >= '0' && *read_cursor <= '9') ++read_cursor;
    saved = *read_cursor;
    *read_cursor = '\0';
  } else {
    char *start = nullptr;
    saved = scan_name(&start);
    word = start;
  }

  constexpr vexa_symbol_flags F = SYM_FUNCTION, O = SYM_DATA_OBJECT, T = SYM_THREAD_LOCAL,
                              I = SYM_INDIRECT_FUNCTION, U = SYM_UNIQUE;
  // Only flags in clear are removed, so what a case leaves out of it survives. "function" leaves
  // out I, so an indirect function stays one, and "object" leaves out T and U, so a thread-local
  // or unique object keeps that mark.
  vexa_symbol_flags set = 0, clear = F | O | T | I | U;
  // Stays true for the types that a common symbol can't take; only "object" and "common" lift it.
  bool refuse_common = true;
  bool warn_changed = true;
  bool make_common = false;
  // The values 8 and 16 are bits that obj_elf_note_gnu_feature records as ifunc_seen and
  // unique_seen on the output file; 0 means that the type needs no such mark.
  unsigned gnu_feature = 0;
  std::string text = word;
  if (text == "function" || text == "2" || text == "STT_FUNC") {
    set = F;
    clear = F | O | T | U;
  } else if (text == "object" || text == "1" || text == "STT_OBJECT") {
    set = O;
    clear = F | O | I;
    refuse_common = false;
  } else if (text == "tls_object" || text == "6" || text == "STT_TLS") {
    set = O | T;
  } else if (text == "notype" || text == "0" || text == "STT_NOTYPE") {
    warn_changed = false;
  } else if (text == "common" || text == "5" || text == "STT_COMMON") {
    set = O;
    clear = F | O | I;
    refuse_common = false;
    make_common = true;
  } else if (text == "gnu_indirect_function" || text == "10" || text == "STT_GNU_IFUNC") {
    set = F | I;
    gnu_feature = 8;
  } else if (text == "gnu_unique_object") {
    set = O | U;
    gnu_feature = 16;
  } else {
    asm_error("unrecognized symbol type \"%s\"", word);
    warn_changed = false;
  }

  if (make_common && !S_IS_COMMON(symbol)) {
    // A volatile symbol is not changed in place: a clone becomes the common symbol, and the rest
    // of the directive works on that clone.
    if (S_IS_VOLATILE(symbol)) {
      symbol = symbol_clone(symbol, true);
      S_SET_SEGMENT(symbol, vexa_com_section);
      S_SET_VALUE(symbol, 0);
      S_SET_EXTERNAL(symbol);
      symbol_set_frag(symbol, &zero_address_frag);
      S_CLEAR_VOLATILE(symbol);
    } else if (S_IS_DEFINED(symbol) || symbol_equated_p(symbol)) {
      asm_error("symbol '%s' is already defined", S_GET_NAME(symbol));
    } else {
      S_SET_SEGMENT(symbol, vexa_com_section);
      // The value of a common symbol is its size, which this directive does not give, so it starts
      // at 0.
      S_SET_VALUE(symbol, 0);
      S_SET_EXTERNAL(symbol);
    }
  }
  if (gnu_feature != 0) obj_elf_note_gnu_feature(gnu_feature);

  *read_cursor = saved;
  // The null must stay in place until here because the "unrecognized" message prints word from the
  // line buffer. For a quoted type the restored character is the closing quote, which is stepped
  // over so that the statement end comes next.
  if (saved == '"') ++read_cursor;

  vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
  if (refuse_common && S_IS_COMMON(symbol)) {
    asm_error("cannot change type of common symbol '%s'", S_GET_NAME(symbol));
  } else {
    // The two sides of the test below differ only when clear removed a flag that set does not put
    // back. An object (O) given "function" becomes F, while flags | set is F | O, so it warns;
    // giving "function" twice yields F on both sides and stays quiet.
    vexa_symbol_flags updated = (vs->flags & ~clear) | set;
    if (warn_changed && updated != (vs->flags | set))
      asm_warning("symbol '%s' already has its type set", S_GET_NAME(symbol));
    vs->flags = updated;
  }
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// .size

void obj_elf_pseudo_size(int) {
  // The symbol is looked up only after the expression has been read, so a statement without its
  // comma creates no symbol.
  char *start = nullptr;
  char delimiter = scan_name(&start);
  std::string name(start);
  restore_delimiter(delimiter);
  skip_blank();
  if (*read_cursor != ',') {
    asm_error("expected comma after name `%s' in .size directive", name.c_str());
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  asm_expr e;
  expression(&e);
  if (e.op == EXPR_ABSENT) {
    asm_error("missing expression in .size directive");
    // A missing expression is reported and then treated as size 0, so the statement can still be
    // finished.
    e.op = EXPR_CONSTANT;
    e.add_number = 0;
  }
  asm_symbol *symbol = full(symbol_lookup_or_new(name.c_str()));
  if (e.op == EXPR_CONSTANT) {
    obj_elf_symbol_size_set(symbol, static_cast<uint64_t>(e.add_number));
    // A constant cancels any earlier expression. If that were left pending, obj_elf_adjust_symbol
    // would fold it at write time and overwrite this newer size.
    if (symbol->format_data != nullptr) symbol->format_data->pending_size = nullptr;
  } else {
    // The expression may depend on addresses not known yet, so it is kept until
    // obj_elf_adjust_symbol folds it. The file and line go with it so that a message given then
    // points at this statement.
    auto *copy = static_cast<elf_pending_size *>(
        ostrum_object_stack_alloc(&asm_long_lived_stack, sizeof(elf_pending_size)));
    copy->value = e;
    copy->file = source_position(&copy->line);
    symbol_get_format_data(symbol)->pending_size = copy;
  }
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// .symver

void obj_elf_pseudo_symver(int) {
  // Nothing is renamed here. The directive collects version names and flags on the symbol, and
  // obj_elf_adjust_before_reloc_symbols and obj_elf_adjust_symbol act on them at write time, when
  // it is known whether the symbol is defined.
  asm_symbol *symbol = full(obj_elf_get_symbol_operand());
  if (*read_cursor != ',') {
    asm_error("expected comma after name in .symver");
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  skip_blank();

  // '@' is a name character while the version name is read.
  unsigned char saved_class = name_char_class[static_cast<unsigned char>('@')];
  name_char_class[static_cast<unsigned char>('@')] |= NAME_PART;
  char *start = nullptr;
  char delimiter = scan_name(&start);
  std::string version(start);
  restore_delimiter(delimiter);
  // Restored straight after the scan and ahead of the error returns below; otherwise '@' would
  // remain a name character for all later statements.
  name_char_class[static_cast<unsigned char>('@')] = saved_class;

  const char *symbol_name = S_GET_NAME(symbol);
  if (S_IS_COMMON(symbol)) {
    asm_error("`%s' can't be versioned to common symbol '%s'", version.c_str(), symbol_name);
    skip_rest_of_statement();
    return;
  }
  size_t at = version.find('@');
  if (at == std::string::npos) {
    asm_error("missing version name in `%s' for symbol `%s'", version.c_str(), symbol_name);
    skip_rest_of_statement();
    return;
  }
  // Counts the run that starts at the first '@': foo@V1 gives 1, foo@@V1 gives 2 and foo@@@V1
  // gives 3. One and two are stored as written.
  size_t count = 0;
  while (at + count < version.size() && version[at + count] == '@') ++count;
  asm_symbol_format_data &data = *symbol_get_format_data(symbol);
  uint8_t &flags = symbol->format_flags;
  // Three signs ask for the symbol itself to be renamed instead of getting an alias. When the
  // object is written, foo@@@V1 becomes foo@@V1 if the symbol is defined and foo@V1 if it is not.
  // Repeating the same name is accepted.
  if (count == 3) {
    if ((flags & ELF_SYMBOL_RENAME) == 0) {
      flags |= ELF_SYMBOL_RENAME;
    } else if (data.versions == nullptr || version != data.versions->name) {
      asm_error("only one version name with `@@@' is allowed for symbol `%s'", symbol_name);
      // This mark makes obj_elf_adjust_symbol drop a symbol that has versions instead of writing
      // it under a doubtful name.
      flags |= ELF_SYMBOL_BAD_VERSION;
      skip_rest_of_statement();
      return;
    }
  } else if (count > 3) {
    asm_error("invalid version name '%s' for symbol `%s'", version.c_str(), symbol_name);
    flags |= ELF_SYMBOL_BAD_VERSION;
    skip_rest_of_statement();
    return;
  }
  // The whole list is searched, so a repeated .symver adds nothing. New names go in front, which
  // makes data.versions the latest one; the rename at write time uses that entry.
  bool known = false;
  for (elf_version_name *v = data.versions; v != nullptr; v = v->next)
    if (version == v->name) known = true;
  if (!known) {
    auto *entry = static_cast<elf_version_name *>(
        ostrum_object_stack_alloc(&asm_long_lived_stack, sizeof(elf_version_name)));
    entry->name = save_text(version);
    entry->next = data.versions;
    data.versions = entry;
  }

  skip_blank();
  if (*read_cursor == ',') {
    // The comma's position is kept so that an unknown word can be handed back whole, comma
    // included, to expect_statement_end.
    char *comma = read_cursor++;
    skip_blank();
    // The settings are read back by after_versioning: 1 makes the original symbol non-external, 2
    // gives it hidden visibility and 3 drops it, in each case after its aliases have been made.
    unsigned setting = 0;
    if (std::strncmp(read_cursor, "local", 5) == 0) {
      setting = 1;
      read_cursor += 5;
    } else if (std::strncmp(read_cursor, "hidden", 6) == 0) {
      setting = 2;
      read_cursor += 6;
    } else if (std::strncmp(read_cursor, "remove", 6) == 0) {
      setting = 3;
      read_cursor += 6;
    } else {
      read_cursor = comma;
    }
    if (setting != 0) {
      // The old two-bit setting is cleared first. Without that, "local" (1) followed by "hidden"
      // (2) would combine to 3, which means "remove". A .symver without a third operand leaves an
      // earlier setting alone.
      flags = static_cast<uint8_t>((flags & ~(3u << ELF_SYMBOL_VISIBILITY_SHIFT)) |
                                   (setting << ELF_SYMBOL_VISIBILITY_SHIFT));
    }
  }
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// Name lists: .weak, .local, visibility

namespace {

// Runs the action on each symbol as soon as its name is read, so names ahead of a faulty one have
// already been changed. A comma at the end of the statement is accepted: "a, b," handles a and b
// and stops.
template <typename Action>
void for_each_name(Action action) {
  for (;;) {
    bool missing = false;
    asm_symbol *symbol = symbol_operand(&missing);
    action(symbol);
    if (*read_cursor != ',') break;
    ++read_cursor;
    skip_blank();
    if (is_end_char(*read_cursor)) break;
  }
  expect_statement_end();
}

}  // namespace

void obj_elf_pseudo_weak(int) {
  for_each_name([](asm_symbol *symbol) { S_SET_WEAK(symbol); });
}

void obj_elf_pseudo_local(int) {
  for_each_name([](asm_symbol *symbol) {
    asm_symbol *f = full(symbol);
    S_CLEAR_EXTERNAL(f);
    // obj_elf_common_parse looks at this mark, so ".local x" has to come before ".comm x,4" for x
    // to get space in bss instead of becoming a global common symbol.
    f->format_flags |= ELF_SYMBOL_LOCAL;
  });
}

void obj_elf_visibility(int visibility) {
  for_each_name([visibility](asm_symbol *symbol) {
    asm_symbol *f = full(symbol);
    vexa_symbol *vs = symbol_get_vexa_symbol(f);
    // obj_elf_symbol_other_set does nothing, and says nothing, for a symbol that no ELF file owns.
    // The check turns that lost visibility into an internal error.
    if (vs == nullptr || vs->owner == nullptr || !vexa_is_elf(vs->owner))
      asm_internal_error("quax/config/obj-elf", __LINE__, "obj_elf_visibility");
    // In ELF the low two bits of st_other hold the visibility; the upper bits are kept. The
    // argument is the ELF value from the directive table: 1 internal, 2 hidden, 3 protected.
    obj_elf_symbol_other_set(f, (obj_elf_symbol_other_get(f) & ~3u) | static_cast<unsigned>(visibility));
  });
}

// ---------------------------------------------------------------------------
// Common symbols

namespace {

// Callback for define_common_symbol, which supplies the symbol and its size; the optional third
// operand is parsed here. Null means that the operand was bad, and the callers then set no flags.
asm_symbol *obj_elf_common_parse(int, asm_symbol *symbol, uint64_t size) {
  asm_symbol *f = full(symbol);
  bool is_local = (f->format_flags & ELF_SYMBOL_LOCAL) != 0;
  int64_t align = 0;
  if (*read_cursor == ',') {
    // Only after looks ahead. The cursor stays on the comma until the operand is known to be a
    // quoted segment name, and read_alignment_operand starts from there otherwise.
    char *after = read_cursor + 1;
    if (*after == ' ') ++after;
    if (*after == '"') {
      char *quote = after;
      char *p = quote + 1;
      if (*p == '.') ++p;
      // The closing quote is part of the comparison, so "bss" and ".bss" match but "bss2" does
      // not.
      if (std::strncmp(p, "bss\"", 4) == 0) {
        read_cursor = p + 4;
      } else if (std::strncmp(p, "data\"", 5) == 0) {
        read_cursor = p + 5;
      } else {
        char *end = quote + 1;
        while (*end != '"' && !is_end_char(*end)) ++end;
        if (*end == '"') ++end;
        asm_error("bad .common segment %.*s", static_cast<int>(end - quote), quote);
        skip_rest_of_statement();
        return nullptr;
      }
      // A quoted segment yields a global common symbol even after .local, with no alignment
      // recorded.
      is_local = false;
    } else {
      align = read_alignment_operand(is_local ? 1 : 0);
      if (align == -1) return nullptr;
      // A global common's alignment stays in bytes for the linker, which
      // honours no more than the largest either.
      if (!is_local && !alignment_in_range(align, true)) align = 0;
    }
  }

  // A local symbol gets its bss space now. A global one is left for the linker to allocate: its
  // value holds the size, and its alignment goes into st_value, where ELF keeps it for common
  // symbols.
  if (is_local) {
    allocate_in_bss(f, size, static_cast<int>(align));
    S_CLEAR_EXTERNAL(f);
  } else {
    S_SET_VALUE(f, size);
    obj_elf_symbol_align_set(f, static_cast<uint64_t>(align));
    S_SET_EXTERNAL(f);
    S_SET_SEGMENT(f, vexa_com_section);
  }
  symbol_get_vexa_symbol(f)->flags |= SYM_DATA_OBJECT;
  return f;
}

}  // namespace

void obj_elf_pseudo_common(int is_common) {
  // The table passes 1 for .common and 0 for .comm, so only .common changes its meaning in MRI
  // mode.
  if (mri_mode && is_common) {
    pseudo_mri_common(0);
    return;
  }
  define_common_symbol(0, obj_elf_common_parse);
}

void obj_elf_pseudo_tls_common(int) {
  asm_symbol *symbol = define_common_symbol(0, obj_elf_common_parse);
  // The flag is added to SYM_DATA_OBJECT, which obj_elf_common_parse has set by then.
  if (symbol != nullptr) symbol_get_vexa_symbol(symbol)->flags |= SYM_THREAD_LOCAL;
}

void obj_elf_pseudo_lcomm(int) {
  asm_symbol *symbol = define_common_symbol(0, allocate_local_common);
  if (symbol != nullptr) symbol_get_vexa_symbol(symbol)->flags |= SYM_DATA_OBJECT;
}

// ---------------------------------------------------------------------------
// .ident, .version, .line

void obj_elf_pseudo_ident(int) {
  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  // This must be asked before subseg_enter, after which the section exists and the first use could
  // not be told from later ones.
  bool first = vexa_find_section_named(output_handle, ".comment") == nullptr;
  asm_section *comment = subseg_enter(".comment", 0);
  if (first) {
    vexa_section_assign_flags(comment, READONLY | CONTENTS | MERGEABLE | STRING_PIECES);
    comment->entry_size = 1;
    // The section is marked as mergeable strings, and the zero byte makes an empty string its
    // first entry. It is written once, ahead of the first .ident text.
    frag_put_byte(0);
  }
  pseudo_string(9);
  // The strings went to .comment, so the section and subsection in use before must come back or
  // the code that follows would land there too.
  subseg_switch(saved_section, saved_subsection);
}

void obj_elf_pseudo_version(int) {
  skip_blank();
  if (*read_cursor != '"') {
    asm_error("expected quoted string");
    skip_rest_of_statement();
    return;
  }
  char *start = ++read_cursor;
  while (*read_cursor != '"' && !is_end_char(*read_cursor)) ++read_cursor;
  std::string name(start, static_cast<size_t>(read_cursor - start));
  if (*read_cursor == '"') ++read_cursor;

  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  asm_section *note = subseg_enter(".note", 0);
  vexa_section_assign_flags(note, CONTENTS | READONLY);
  section_raise_alignment(note, 2);
  uint64_t name_size = name.size() + 1;
  // Rounds up to a multiple of 4. The name "01.01" has 5 characters, so name_size is 6 with its
  // null, padded is 8 and the note takes 12 + 8 = 20 bytes.
  uint64_t padded = (name_size + 3) & ~uint64_t{3};
  char *bytes = frag_reserve_fixed(12 + padded);
  std::memset(bytes, 0, 12 + padded);
  // The header holds three 4-byte numbers: the name size without padding, a description size of 0
  // and the type. The memset has already supplied the name's null and its padding, so only the
  // characters are copied after it.
  md_emit_number(bytes, name_size, 4);
  md_emit_number(bytes + 4, 0, 4);
  md_emit_number(bytes + 8, 1, 4);  // NT_VERSION
  std::memcpy(bytes + 12, name.c_str(), name.size());
  subseg_switch(saved_section, saved_subsection);
  expect_statement_end();
}

void obj_elf_pseudo_line(int) {
  set_logical_line(nullptr, static_cast<int>(read_absolute_value()));
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// .vtable_inherit, .vtable_entry

void obj_elf_pseudo_vtable_inherit(int) {
  if (*read_cursor == '#') ++read_cursor;
  char *start = nullptr;
  char delimiter = scan_name(&start);
  std::string child_name(start);
  restore_delimiter(delimiter);
  asm_symbol *child = symbol_lookup(child_name.c_str());
  // A symbol that exists but has no fragment counts as not set, because the fixup further down
  // needs the child's fragment.
  if (child != nullptr && symbol_get_frag(child) == nullptr) child = nullptr;
  // Parsing goes on after this error so that the rest of the statement is still checked; only the
  // fixup is left out.
  if (child == nullptr)
    asm_error("expected `%s' to have already been set for .vtable_inherit", child_name.c_str());
  skip_blank();
  if (*read_cursor != ',') {
    asm_error("expected comma after name in .vtable_inherit");
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  skip_blank();
  if (*read_cursor == '#') ++read_cursor;
  asm_symbol *parent;
  // A lone 0 in place of a name means that there is no parent, and the absolute section's symbol
  // stands for it. The 0 must be followed by a blank, a tab or the statement end; otherwise it is
  // scanned as a name.
  if (read_cursor[0] == '0' && (is_end_char(read_cursor[1]) || read_cursor[1] == ' ' || read_cursor[1] == '\t')) {
    parent = section_symbol(absolute_section);
    ++read_cursor;
  } else {
    char *pstart = nullptr;
    char pdelimiter = scan_name(&pstart);
    std::string parent_name(pstart);
    restore_delimiter(pdelimiter);
    parent = symbol_lookup_or_new(parent_name.c_str());
  }
  if (child != nullptr) {
    if (!symbol_constant_p(child))
      asm_internal_error("quax/config/obj-elf", __LINE__, "obj_elf_get_vtable_inherit");
    // The fixup sits at the child's own position, its fragment plus its value, not where the
    // directive is written. That is why the value must be a plain constant. Its size is 0, so it
    // covers no bytes.
    fix_new_symbol(symbol_get_frag(child), static_cast<uint64_t>(*symbol_value_number_ref(child)),
                   0, parent, 0, false, VEXA_RELOC_VTABLE_INHERIT);
  }
  expect_statement_end();
}

void obj_elf_pseudo_vtable_entry(int) {
  if (*read_cursor == '#') ++read_cursor;
  asm_symbol *symbol = obj_elf_get_symbol_operand();
  if (*read_cursor != ',') {
    asm_error("expected comma after name in .vtable_entry");
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  if (*read_cursor == '#') ++read_cursor;
  int64_t offset = read_absolute_value();
  // Unlike .vtable_inherit, this marks the current place in the output, with the table as the
  // symbol and the entry's offset as the addend. It covers no bytes either.
  fix_new_symbol(current_frag, static_cast<uint64_t>(frag_current_offset()), 0, symbol, offset,
                 false, VEXA_RELOC_VTABLE_ENTRY);
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// Object attributes

int obj_elf_vendor_attribute(int vendor) {
  // Returns the tag, or 0 after an error, when the rest of the statement has been skipped. The
  // attribute is recorded and stored only once all its operands have been read, so a faulty
  // statement changes neither the seen list nor the output.
  skip_blank();
  unsigned tag;
  char c = *read_cursor;
  if (c >= '0' && c <= '9') {
    asm_expr e;
    expression_and_evaluate(&e);
    if (e.op != EXPR_CONSTANT) {
      asm_error("expected <tag> , <value>");
      skip_rest_of_statement();
      return 0;
    }
    tag = static_cast<unsigned>(e.add_number);
  } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
    char *start = read_cursor;
    while ((*read_cursor >= 'a' && *read_cursor <= 'z') || (*read_cursor >= 'A' && *read_cursor <= 'Z') ||
           (*read_cursor >= '0' && *read_cursor <= '9') || *read_cursor == '_')
      ++read_cursor;
    std::string name(start, static_cast<size_t>(read_cursor - start));
    int number = riscv_attribute_tag_lookup(name.c_str());
    if (number == -1) {
      asm_error("Attribute name not recognised: %s", name.c_str());
      skip_rest_of_statement();
      return 0;
    }
    tag = static_cast<unsigned>(number);
  } else {
    asm_error("expected <tag> , <value>");
    skip_rest_of_statement();
    return 0;
  }

  // The tag decides the form of the value: bit 1 asks for a number, bit 2 for a quoted string, and
  // both together for a number, a comma and then the string.
  int kind = _vexa_elf_obj_attrs_arg_type(output_handle, vendor, tag);
  skip_blank();
  if (*read_cursor != ',') {
    asm_error("expected <tag> , <value>");
    skip_rest_of_statement();
    return 0;
  }
  ++read_cursor;

  uint32_t number = 0;
  const char *text = nullptr;
  if ((kind & 1) != 0) {
    asm_expr e;
    expression_and_evaluate(&e);
    if (e.op != EXPR_CONSTANT) {
      asm_error("expected numeric constant");
      skip_rest_of_statement();
      return 0;
    }
    // Only the low 32 bits are kept, so -1 is stored as 4294967295.
    number = static_cast<uint32_t>(e.add_number);
    if (kind == 3) {
      skip_blank();
      if (*read_cursor != ',') {
        asm_error("expected comma");
        skip_rest_of_statement();
        return 0;
      }
      ++read_cursor;
    }
  }
  if ((kind & 2) != 0) {
    skip_blank();
    if (*read_cursor != '"') {
      asm_error("bad string constant");
      skip_rest_of_statement();
      return 0;
    }
    int length = 0;
    text = read_string_operand(&length);
    if (text == nullptr) {
      skip_rest_of_statement();
      return 0;
    }
  }

  // Recording the tag lets obj_elf_seen_attribute tell a value given in the source from one that
  // no directive set.
  record_attribute(vendor, tag);
  switch (kind & 3) {
    case 1: vexa_elf_set_attr_int(output_handle, vendor, tag, number); break;
    case 2: vexa_elf_set_attr_string(output_handle, vendor, tag, text); break;
    case 3: vexa_elf_set_attr_int_and_string(output_handle, vendor, tag, number, text); break;
    default: asm_internal_error("quax/config/obj-elf", __LINE__, "obj_elf_vendor_attribute");
  }
  expect_statement_end();
  return static_cast<int>(tag);
}

void obj_elf_pseudo_gnu_attribute(int) { obj_elf_vendor_attribute(OBJ_ATTR_GENERIC); }

// obj_elf_reset calls this when a new output begins, so tags seen in an earlier run of the same
// process do not count for the next. The next pointer is read before its node is deleted.
void obj_elf_attributes_reset() {
  while (seen_attributes != nullptr) {
    seen_attribute *next = seen_attributes->next;
    delete seen_attributes;
    seen_attributes = next;
  }
}

// ---------------------------------------------------------------------------
// The directive table

namespace {

const pseudo_op_entry elf_pseudo_table[] = {
    {"comm", obj_elf_pseudo_common, 0},
    {"common", obj_elf_pseudo_common, 1},
    {"ident", obj_elf_pseudo_ident, 0},
    {"lcomm", obj_elf_pseudo_lcomm, 0},
    {"local", obj_elf_pseudo_local, 0},
    {"previous", obj_elf_pseudo_previous, 0},
    {"section", obj_elf_pseudo_section, 0},
    {"section.s", obj_elf_pseudo_section, 0},
    {"sect", obj_elf_pseudo_section, 0},
    {"sect.s", obj_elf_pseudo_section, 0},
    {"pushsection", obj_elf_pseudo_section, 1},
    {"popsection", obj_elf_pseudo_popsection, 0},
    {"size", obj_elf_pseudo_size, 0},
    {"type", obj_elf_pseudo_type, 0},
    {"version", obj_elf_pseudo_version, 0},
    {"weak", obj_elf_pseudo_weak, 0},
    {"internal", obj_elf_visibility, 1},
    {"hidden", obj_elf_visibility, 2},
    {"protected", obj_elf_visibility, 3},
    {"line", obj_elf_pseudo_line, 0},
    {"symver", obj_elf_pseudo_symver, 0},
    {"subsection", obj_elf_pseudo_subsection, 0},
    {"vtable_inherit", obj_elf_pseudo_vtable_inherit, 0},
    {"vtable_entry", obj_elf_pseudo_vtable_entry, 0},
    {"gnu_attribute", obj_elf_pseudo_gnu_attribute, 0},
    {"2byte", pseudo_integer_data, 2},
    {"4byte", pseudo_integer_data, 4},
    {"8byte", pseudo_integer_data, 8},
    {"file", loc_directive_file, 0},
    {"loc", loc_directive_loc, 0},
    {"loc_mark_labels", loc_directive_mark_labels, 0},
    {"data", obj_elf_pseudo_data, 0},
    {"offset", obj_elf_pseudo_struct, 0},
    {"struct", obj_elf_pseudo_struct, 0},
    {"text", obj_elf_pseudo_text, 0},
    {"tls_common", obj_elf_pseudo_tls_common, 0},
    {nullptr, nullptr, 0},
};

// The ELF table enters the directive hash through the core's hook, set
// before any run reads its first line.
const bool elf_table_registered = (obj_format_insert_pseudo_ops = obj_elf_insert_pseudo_ops, true);

}  // namespace

// Reached through the hook set above, and also listed in obj_elf_format_ops.
void obj_elf_insert_pseudo_ops() {
  (void)elf_table_registered;
  insert_directive_table(elf_pseudo_table);
}
