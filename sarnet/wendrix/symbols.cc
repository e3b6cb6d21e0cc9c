// Which input symbols reach the output, under which names and bindings: the
// name sets and the files that fill them, the rename pairs, the added
// symbols, and the selection pass itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <sarnet/tool_helpers.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "wendrix.h"

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t'; }
// A NUL counts as a line end, so a name in a rename file stops there as well.
bool is_line_end(int c) { return c == '\n' || c == '\r' || c == '\0'; }

struct symbol_flag_keyword {
  const char *word;
  uint32_t flags;
};

// Two words may stand for the same flag, as global and export do, and one word may set two flags.
// A word added here also belongs in the list of words passed to parse_flag_list.
constexpr symbol_flag_keyword kSymbolFlagKeywords[] = {
    {"local", SYM_LOCAL},
    {"global", SYM_GLOBAL},
    {"export", SYM_GLOBAL},
    {"debug", SYM_DEBUG_INFO},
    {"function", SYM_FUNCTION},
    {"weak", SYM_WEAK},
    {"section", SYM_SECTION},
    {"constructor", SYM_CONSTRUCTOR},
    {"warning", SYM_WARNING},
    {"indirect", SYM_INDIRECT},
    {"file", SYM_FILE_NAME},
    {"object", SYM_DATA_OBJECT},
    {"synthetic", SYM_SYNTHETIC},
    {"indirect-function", SYM_INDIRECT_FUNCTION | SYM_FUNCTION},
    {"unique-object", SYM_UNIQUE | SYM_DATA_OBJECT},
};

// The flags of the words add up. The name given with "before=" goes to the caller as an allocated
// copy; without one, *before stays as it was.
uint32_t parse_symbol_flags(const char *text, const char **before) {
  uint32_t flags = 0;
  parse_flag_list(text, "symbol",
                  "local, global, export, debug, function, weak, section, constructor, warning, "
                  "indirect, file, object, synthetic, indirect-function, unique-object, "
                  "before=<othersym>",
                  [&](const char *piece, size_t length) {
                    // Keywords match over their exact length.
                    for (const symbol_flag_keyword &k : kSymbolFlagKeywords) {
                      // Comparing the lengths first keeps "func" from matching "function": the
                      // second test looks at no more than the given length.
                      if (length == strlen(k.word) && ostrum_equal_nocase_n(piece, k.word, length)) {
                        flags |= k.flags;
                        return true;
                      }
                    }
                    // At least one character must follow the equals sign. "before=main" has length
                    // 11, so the 4 characters from offset 7 are copied.
                    if (length >= 8 && ostrum_equal_nocase_n(piece, "before=", 7)) {
                      // The last "before=" of the list holds.
                      if (*before) free(const_cast<char *>(*before));
                      *before = ostrum_strndup(piece + 7, length - 7);
                      return true;
                    }
                    return false;
                  });
  return flags;
}

// Symbols hidden from other modules by their ELF visibility.
bool is_hidden_elf_symbol(const vexa_symbol *symbol) {
  const vexa *owner = symbol->owner;
  // The symbol may be viewed as an ELF symbol only if its owner is an ELF file with its data
  // loaded; otherwise the cast below would read foreign memory.
  if (!owner || !vexa_is_elf(owner) || !owner->format_data) return false;
  // The low two bits of st_other hold the visibility. Values 1 (internal) and 2 (hidden) count; 0
  // (default) and 3 (protected) can be seen from other modules.
  unsigned visibility = reinterpret_cast<const vexa_elf_symbol *>(symbol)->internal.st_other & 3;
  return visibility == 1 || visibility == 2;
}

// Changed symbol names live in the output's pool; select_output_symbols hands them to symbols and
// does not free them.
char *pool_text(vexa *output, size_t length) {
  auto *text = static_cast<char *>(vexa_pool_alloc(output, length));
  if (!text) ostrum_alloc_failed(length);
  return text;
}

}  // namespace

// A name given twice is kept once, at its first place. The list stores the pointer itself, so the
// text must outlive the set.
void name_set_add(name_set &set, const char *name) {
  if (set.names.insert(name).second) set.in_order.push_back(name);
}

// With wildcards on, a matching '!' pattern rejects the name wherever it stands in the list:
// "foo*" with "!foobar" accepts foobaz but not foobar. A set of '!' patterns alone accepts
// nothing. Without wildcards the name must match exactly.
bool name_set_contains(const name_set &set, const char *name) {
  if (set.names.empty() || !name) return false;
  if (!settings.wildcard) return set.names.count(name) != 0;
  bool found = false;
  for (const char *pattern : set.in_order) {
    if (pattern[0] == '!') {
      if (ostrum_wildcard_match(pattern + 1, name, 0) == 0) return false;
    } else if (ostrum_wildcard_match(pattern, name, 0) == 0) {
      found = true;
    }
  }
  return found;
}

void read_symbol_name_file(const char *file_name, name_set &set) {
  // Read whole from an ordinary file, checked on the descriptor that is read.
  size_t got = 0;
  char *text = tool_read_named_file(file_name, &got);
  if (!text) {
    if (errno == ENOENT) tool_fatal("'%s': No such file", file_name);
    tool_fatal("cannot open '%s': %s", file_name, ostrum_strerror(errno));
  }
  // An empty file is reported and sets the exit status, but the run goes on with the set
  // unchanged.
  if (got == 0) {
    std::free(text);
    tool_nonfatal("error: the input file '%s' is empty", file_name);
    settings.status = 1;
    return;
  }
  // The names stay in this buffer for the whole run; the settings own it.
  auto *buffer = static_cast<char *>(ostrum_alloc(got + 2));
  settings.name_file_buffers.emplace_back(buffer);
  std::memcpy(buffer, text, got);
  std::free(text);
  // The two extra bytes let the scan look at the character after the last line end, and give a
  // final name that reaches the end of the file a place for its NUL.
  buffer[got] = '\n';
  buffer[got + 1] = '\0';

  // Lines end at '\n' or '\r' ("\r\n" and "\n\r" count once); a '#' ends the
  // useful text of its line.
  int line_number = 1;
  size_t at = 0;
  while (at < got) {
    size_t eol = at;
    while (eol < got && buffer[eol] != '\n' && buffer[eol] != '\r') ++eol;
    size_t next = eol + 1;
    // Two different line-end characters in a row are one line end; two equal ones are two, so an
    // empty line still counts in the line number.
    if (eol < got && ((buffer[eol] == '\n' && buffer[next] == '\r') ||
                      (buffer[eol] == '\r' && buffer[next] == '\n')))
      ++next;
    size_t useful_end = at;
    while (useful_end < eol && buffer[useful_end] != '#') ++useful_end;
    size_t name = at;
    while (name < useful_end && is_blank(buffer[name])) ++name;
    size_t name_end = name;
    while (name_end < useful_end && !is_blank(buffer[name_end]) && buffer[name_end] != '\0')
      ++name_end;
    size_t extra = name_end;
    while (extra < useful_end && is_blank(buffer[extra])) ++extra;
    // This has to be looked at before the name gets its NUL, which overwrites the blank that the
    // scan for extra text starts from.
    if (extra < useful_end && buffer[extra] != '\0')
      tool_nonfatal("%s:%d: Ignoring rubbish found on this line", file_name, line_number);
    // The name is ended in place. The start of the next line is already known, so overwriting a
    // line end does no harm to the scan.
    buffer[name_end] = '\0';
    if (name_end > name) name_set_add(set, buffer + name);
    at = next;
    ++line_number;
  }
}

// Old names and new names must each be unique; a repeat of either ends the run. The source is the
// option or file named in the message.
void add_symbol_rename(const char *source, const char *old_name, const char *new_name) {
  if (settings.renames.count(old_name))
    tool_fatal("%s: Multiple redefinition of symbol \"%s\"", source, old_name);
  if (settings.rename_targets.names.count(new_name))
    tool_fatal("%s: Symbol \"%s\" is target of more than one redefinition", source, new_name);
  // The pair has its own allocation, so it does not move when rename_storage grows, and the
  // pointers kept in renames and rename_targets stay good.
  auto *pair = settings.rename_storage.emplace_back(new symbol_rename_pair{old_name, new_name}).get();
  settings.renames.emplace(pair->old_name, pair);
  name_set_add(settings.rename_targets, pair->new_name.c_str());
}

void read_symbol_rename_file(const char *file_name) {
  // Read whole from an ordinary file, then scanned from memory.
  size_t size = 0;
  char *text = tool_read_named_file(file_name, &size);
  // Handled apart from the failure below: an empty file simply holds no renames, and fmemopen may
  // refuse a size of 0.
  if (text && size == 0) {
    std::free(text);  // no renames
    return;
  }
  FILE *file = text ? fmemopen(text, size, "r") : nullptr;
  if (!file)
    tool_fatal("couldn't open symbol redefinition file %s (error: %s)", file_name,
               ostrum_strerror(errno));
  // The line so far: the old name and the new name, each ended by a NUL.
  std::string buffer;
  // Start of the new name in the buffer, or 0 while there is none. For the line "old new" the
  // buffer holds "old", a NUL, "new" and a NUL, and this is 4.
  size_t new_at = 0;
  int line_number = 1;
  int c = getc(file);
  // Collects a name up to a blank, a line end or the end of the file; false
  // when a '#' starts a comment first.
  auto collect_name = [&]() {
    while (!is_blank(c) && !is_line_end(c) && c != EOF) {
      // The name is left without its NUL here. For "old new#note" that does no harm, as c_str ends
      // the new name.
      if (c == '#') return false;
      buffer.push_back(static_cast<char>(c));
      c = getc(file);
    }
    buffer.push_back('\0');
    return true;
  };
  auto finish_line = [&]() {
    // add_symbol_rename builds a pair of its own from the two names, so the buffer can be cleared
    // right after.
    if (!buffer.empty() && buffer[0] != '\0')
      add_symbol_rename(file_name, buffer.c_str(), buffer.c_str() + new_at);
    ++line_number;
    buffer.clear();
    new_at = 0;
  };
  // A comment (or a line end where the new name should begin) ends the
  // line; only a line with both names or with none may end there.
  auto comment = [&]() {
    if (!buffer.empty() && (new_at == 0 || new_at == buffer.size()))
      tool_fatal("%s:%d: missing new symbol name", file_name, line_number);
    while (c != '\n' && c != EOF) c = getc(file);
    finish_line();
  };
  while (c != EOF) {
    // Set when the file ends directly after a name. The loop then stops with the buffer still
    // filled, which the check after it reports.
    bool ended = false;
    if (!collect_name()) {
      comment();
    } else if (c != EOF) {
      while (is_blank(c)) c = getc(file);
      if (c == '#' || is_line_end(c)) {
        comment();
      } else if (c != EOF) {
        new_at = buffer.size();
        if (!collect_name()) {
          comment();
        } else if (c != EOF) {
          while (is_blank(c)) c = getc(file);
          if (c == '#') {
            // Reading on inside the condition takes "\r\n" as one line end. A '\r' followed by
            // anything but '\n' or the end of the file counts as garbage.
            comment();
          } else if ((c == '\r' && (c = getc(file)) == '\n') || c == '\n' || c == EOF) {
            finish_line();
          } else {
            tool_fatal("%s:%d: garbage found at end of line", file_name, line_number);
          }
        } else {
          ended = true;
        }
      } else {
        ended = true;
      }
    } else {
      ended = true;
    }
    // The file ended inside the line.
    if (ended || c == EOF) break;
    c = getc(file);
  }
  fclose(file);
  std::free(text);
  // finish_line empties the buffer, so text left here belongs to a line that was cut off, such as
  // "a b" with no line end.
  if (!buffer.empty()) tool_fatal("%s:%d: premature end of file", file_name, line_number);
}

// Takes NAME=[SECTION:]VALUE[,FLAGS]. "foo=.text:0x10,function,before=main" gives the name foo,
// section .text, value 16, the function flag, and a place ahead of main.
void parse_add_symbol(const char *argument) {
  const char *eq = strchr(argument, '=');
  if (!eq) tool_fatal("bad format for %s", "--add-symbol");
  auto *entry = new added_symbol{};
  entry->name = ostrum_strndup(argument, static_cast<size_t>(eq - argument));
  const char *rest = eq + 1;
  const char *colon = strchr(rest, ':');
  const char *comma;
  // Values are full 64-bit numbers: an address such as 0x80000000 must not
  // be clipped to what a 32-bit number holds.
  if (colon) {
    entry->section_name = ostrum_strndup(rest, static_cast<size_t>(colon - rest));
    // Base 0 lets the text choose its own base: 0x for hexadecimal, a leading 0 for octal,
    // otherwise decimal.
    entry->value = static_cast<int64_t>(strtoull(colon + 1, nullptr, 0));
    comma = strchr(colon + 1, ',');
  } else {
    entry->value = static_cast<int64_t>(strtoull(rest, nullptr, 0));
    comma = strchr(rest, ',');
  }
  entry->flags = comma ? parse_symbol_flags(comma + 1, &entry->before) : SYM_GLOBAL;
  ++settings.added_symbol_count;
  // Entries with a "before" name go to the front and the others to the end. Adding A plain, B and
  // C with a name, then D plain gives C, B, A, D, so the plain ones keep their order.
  if (entry->before) {
    entry->next = settings.added_symbols;
    settings.added_symbols = entry;
    if (!settings.added_symbols_tail) settings.added_symbols_tail = entry;
  } else {
    if (settings.added_symbols_tail)
      settings.added_symbols_tail->next = entry;
    else
      settings.added_symbols = entry;
    settings.added_symbols_tail = entry;
  }
}

// Without a section the symbol is absolute. A section is looked up by name in the output, so it
// must exist there by the time this is called.
vexa_symbol *make_added_symbol(added_symbol *entry, vexa *output) {
  vexa_symbol *symbol = output->target->new_symbol(output);
  if (!symbol) fatal_library_error(output_name(output));
  symbol->name = entry->name;
  symbol->value = static_cast<uint64_t>(entry->value);
  symbol->flags = entry->flags;
  if (entry->section_name) {
    vexa_section *section = vexa_find_section_named(output, entry->section_name);
    if (!section) tool_fatal("Section %s not found", entry->section_name);
    symbol->section = section;
  } else {
    symbol->section = vexa_abs_section;
  }
  return symbol;
}

// Flags the symbols that relocations of kept sections refer to. It has to run before
// select_output_symbols, which reads SYM_KEEP; sections without an output section are passed over,
// so their relocations keep nothing alive.
void mark_relocation_symbols(vexa *input, vexa_section *section, void *data) {
  auto **symbols = static_cast<vexa_symbol **>(data);
  if (!section->out_section) return;
  int32_t bytes = vexa_reloc_array_size(input, section);
  if (bytes < 0) {
    if (bytes == -1 && vexa_last_error() == VEXA_E_INVALID_OPERATION) {
      // A format without relocations is no failure; the caller looks at the
      // error code afterwards, so it must not stay set for this.
      vexa_set_error(VEXA_E_NONE);
      return;
    }
    fatal_library_error(input->file_name);
  }
  if (bytes == 0) return;
  auto **relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(bytes)));
  int32_t count = vexa_read_relocs(input, section, relocs, symbols);
  if (count < 0) {
    // The program ends here, past every owner of the array.
    free(relocs);
    fatal_library_error(input->file_name);
  }
  for (int32_t i = 0; i < count; ++i) {
    vexa_symbol *symbol = relocs[i]->symbol_ref ? *relocs[i]->symbol_ref : nullptr;
    if (!symbol) continue;
    // The common, absolute and undefined sections are shared objects of the library, not part of
    // this input, so their symbols are not to be flagged.
    if (symbol == vexa_com_section->own_symbol || symbol == vexa_abs_section->own_symbol ||
        symbol == vexa_und_section->own_symbol)
      continue;
    symbol->flags |= SYM_KEEP;
  }
  free(relocs);
}

// Tells whether the settings call for a selection pass at all. An option that changes symbols by
// itself must be listed here as well, or it would have no effect when given alone.
bool symbols_need_filtering() {
  const copier_settings &s = settings;
  return !((s.level == STRIP_UNSET || s.level == STRIP_NONE) && s.discard == LOCALS_UNSET &&
           !s.localize_hidden && s.strip_symbols.names.empty() &&
           s.strip_unneeded_symbols.names.empty() && s.keep_symbols.names.empty() &&
           s.localize_symbols.names.empty() && s.globalize_symbols.names.empty() &&
           s.keep_global_symbols.names.empty() && s.weaken_symbols.names.empty() &&
           s.renames.empty() && !s.prefix_symbols && !s.section_renames &&
           !s.removals_asked && !s.copy_set && !s.debugging && !s.change_leading_char &&
           !s.remove_leading_char && !s.weaken && s.added_symbol_count == 0);
}

// The output array needs room for the input symbols, the added ones and a closing null. Symbols
// are renamed and rebound in place, so the input's own symbols change too.
uint32_t select_output_symbols(vexa *input, vexa *output, vexa_symbol **input_symbols,
                               uint32_t count, vexa_symbol **output_symbols) {
  const bool relocatable = (input->file_flags & (EXEC_P | DYNAMIC)) == 0;
  const char lead_in = input->target->symbol_prefix_char;
  const char lead_out = output->target->symbol_prefix_char;
  uint32_t unplaced_before = 0;
  for (added_symbol *a = settings.added_symbols; a; a = a->next)
    if (a->before && a->before[0]) ++unplaced_before;

  uint32_t out_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    vexa_symbol *symbol = input_symbols[i];
    if (!symbol) continue;
    const char *name = symbol->name ? symbol->name : "";
    // A copy from before any change. The binding steps further down test this copy, so a symbol
    // made local there is not made global again in the same pass.
    const vexa_symbol_flags flags = symbol->flags;
    vexa_section *section = symbol->section;
    const bool undefined = section == vexa_und_section;
    const bool common = section && (section->flags & COMMON_SYMBOLS);

    // Done before any renaming, so "before=" refers to the name in the input. The added symbol is
    // placed even if its neighbour is dropped later.
    if (unplaced_before) {
      for (added_symbol *a = settings.added_symbols; a; a = a->next) {
        if (!a->before || !a->before[0] || strcmp(a->before, name) != 0) continue;
        output_symbols[out_count++] = make_added_symbol(a, output);
        // The empty string marks the entry as placed. It is tested for before this point, so the
        // literal is not freed.
        free(const_cast<char *>(a->before));
        a->before = "";  // placed
        --unplaced_before;
      }
    }

    if (!settings.renames.empty() || settings.section_renames) {
      const char *new_name = name;
      auto pair = settings.renames.find(name);
      // A rename asked for by name wins; a section symbol without one follows the renaming of its
      // section.
      if (pair != settings.renames.end()) {
        new_name = pair->second->new_name.c_str();
      } else if (flags & SYM_SECTION) {
        if (const section_rename_rule *rule = find_section_rename(name)) new_name = rule->new_name;
      }
      symbol->name = new_name;
      name = new_name;
    }

    bool remove_lead = name[0] != '\0' && name[0] == lead_in &&
                       (settings.change_leading_char ||
                        (settings.remove_leading_char &&
                         ((flags & (SYM_GLOBAL | SYM_WEAK)) || undefined || common)));
    bool add_lead = settings.change_leading_char && lead_out != '\0' &&
                    (lead_in == '\0' || name[0] == lead_in);
    // When one leading character just replaces another, a copy with its first character changed is
    // enough: "_foo" with '.' for the output becomes ".foo". The two flags are cleared so that the
    // steps below leave the name alone.
    if (remove_lead && add_lead && !settings.prefix_symbols) {
      size_t length = strlen(name);
      char *changed = pool_text(output, length + 1);
      memcpy(changed, name, length + 1);
      changed[0] = lead_out;
      name = symbol->name = changed;
      remove_lead = add_lead = false;
    }
    if (remove_lead) name = symbol->name = name + 1;
    // The leading character goes in front of the prefix. "_foo" with prefix "p_", changing '_' to
    // '_', loses its first character and is joined to "_p_foo".
    if (add_lead || settings.prefix_symbols) {
      size_t prefix_length = settings.prefix_symbols ? strlen(settings.prefix_symbols) : 0;
      size_t length = strlen(name);
      char *joined = pool_text(output, length + prefix_length + 2);
      char *at = joined;
      if (add_lead) *at++ = lead_out;
      if (prefix_length) {
        memcpy(at, settings.prefix_symbols, prefix_length);
        at += prefix_length;
      }
      memcpy(at, name, length + 1);
      name = symbol->name = joined;
    }

    bool keep = false, used_in_reloc = false;
    // The first rule that fits decides, and the order matters: stripping everything outranks even
    // use in a relocation, and that use outranks the strip level and the discarding of locals.
    if (settings.level == STRIP_ALL) {
      keep = false;
    } else if ((flags & SYM_KEEP) ||
               ((flags & SYM_SECTION) && section && section->own_symbol &&
                (section->own_symbol->flags & SYM_KEEP))) {
      keep = used_in_reloc = true;
    } else if (relocatable && ((flags & (SYM_GLOBAL | SYM_WEAK)) || common)) {
      // A relocatable file still has to be linked, so its global, weak and common symbols stay
      // even with STRIP_UNNEEDED.
      keep = true;
    } else if (vexa_symbol_class_letter(symbol) == 'I') {
      keep = true;
    } else if ((flags & (SYM_GLOBAL | SYM_WEAK)) || undefined || common) {
      keep = settings.level != STRIP_UNNEEDED;
    } else if (flags & SYM_DEBUG_INFO) {
      keep = !(settings.level == STRIP_DEBUG || settings.level == STRIP_UNNEEDED ||
               settings.debugging);
    } else {
      keep = !(settings.level == STRIP_UNNEEDED || settings.discard == LOCALS_ALL ||
               (settings.discard == LOCALS_COMPILER_GENERATED &&
                vexa_symbol_is_local_label(input, symbol)));
    }

    // The name sets are tested against the final name, after renaming and prefixing. A symbol
    // needed by a relocation stays, but the request then counts as an error.
    if (keep && name_set_contains(settings.strip_symbols, name)) {
      if (used_in_reloc) {
        tool_nonfatal("not stripping symbol `%s' because it is named in a relocation", name);
        settings.status = 1;
      } else {
        keep = false;
      }
    }
    if (keep && !(flags & SYM_KEEP) && name_set_contains(settings.strip_unneeded_symbols, name))
      keep = false;
    // Comes after the strip rules and so overrides them: a symbol named to be kept survives even
    // STRIP_ALL.
    if (!keep && ((settings.keep_file_symbols && (flags & SYM_FILE_NAME)) ||
                  name_set_contains(settings.keep_symbols, name)))
      keep = true;
    // The undefined, absolute and common sections are no section of the file
    // that an option could leave out: -j .text keeps the undefined symbols its
    // relocations name.
    if (keep && section && section->owner == input && section_is_dropped(input, section)) keep = false;
    if (!keep) continue;

    if ((flags & SYM_GLOBAL) &&
        (settings.weaken || name_set_contains(settings.weaken_symbols, name))) {
      symbol->flags &= ~SYM_GLOBAL;
      symbol->flags |= SYM_WEAK;
    }
    // Undefined symbols keep their binding, because a local one could not be resolved by another
    // file. Since the copied flags are tested, a symbol weakened just above can still become
    // local.
    if (!undefined && (flags & (SYM_GLOBAL | SYM_WEAK)) &&
        (name_set_contains(settings.localize_symbols, name) ||
         (!settings.keep_global_symbols.names.empty() &&
          !name_set_contains(settings.keep_global_symbols, name)) ||
         (settings.localize_hidden && is_hidden_elf_symbol(symbol)))) {
      symbol->flags &= ~(SYM_GLOBAL | SYM_WEAK);
      symbol->flags |= SYM_LOCAL;
    }
    if (!undefined && (flags & SYM_LOCAL) && name_set_contains(settings.globalize_symbols, name)) {
      symbol->flags &= ~SYM_LOCAL;
      symbol->flags |= SYM_GLOBAL;
    }
    output_symbols[out_count++] = symbol;
  }

  // Entries already placed hold an empty string and are skipped. A name still left here was not
  // found in the input and ends the run.
  for (added_symbol *a = settings.added_symbols; a; a = a->next) {
    if (!a->before)
      output_symbols[out_count++] = make_added_symbol(a, output);
    else if (a->before[0])
      tool_fatal("'before=%s' not found", a->before);
  }
  // Closes the array without being counted in the result.
  output_symbols[out_count] = nullptr;
  return out_count;
}
