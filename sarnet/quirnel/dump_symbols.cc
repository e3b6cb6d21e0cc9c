// The -t and -T symbol listings, the -r and -R relocation listings, the name
// printer shared with the disassembly and the address order of relocations.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <opcodes/disasm.h>
#include <ostrum/alloc.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <sarnet/tool_helpers.h>
#include <vexa/demangle.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "output.h"
#include "quirnel.h"

namespace {

// Width of the padding after "OFFSET" in relocation headings: fixed by the
// first file that lists relocations, so every listing of a run lines up.
int reloc_column_width = -1;

}  // namespace

// Lists one of the two tables that dump_object has loaded into current_object, so it has to run
// before that object state is freed and reset. A slot that cannot be shown gets a message carrying
// its index and the loop goes on; filtered symbols are skipped silently.
void dump_symbol_table(bool dynamic) {
  object_state &obj = current_object;
  vexa_symbol **symbols = dynamic ? obj.dynamic_symbols : obj.symbols;
  int32_t count = dynamic ? obj.dynamic_symbol_count : obj.symbol_count;
  printf(dynamic ? "DYNAMIC SYMBOL TABLE:\n" : "SYMBOL TABLE:\n");
  if (count == 0) printf("no symbols\n");
  for (int32_t n = 0; n < count; ++n) {
    vexa_symbol *symbol = symbols[n];
    if (!symbol) {
      printf("no information for symbol number %ld\n", static_cast<long>(n));
      continue;
    }
    // The owner supplies the target slots used below, so a symbol without one can be neither
    // tested nor printed.
    if (!symbol->owner) {
      printf("could not determine the type of symbol number %ld\n", static_cast<long>(n));
      continue;
    }
    vexa *owner = symbol->owner;
    // Selection goes by the section's name and also marks the matching -j entry as seen. With -j
    // in force, a symbol with no section is dropped.
    if (!section_is_selected(symbol->section)) continue;
    // The symbol's own owner is asked, not the dumped handle: with follow-links the table also
    // holds symbols of separate debug files.
    if (!settings.special_syms && owner->target->special_symbol_test(owner, symbol)) continue;
    // The target's line shows the symbol's own name; with -C it shows the
    // demangled one for the length of the call. The target writes names as
    // they are: the name and the section's name go in in their shown form,
    // as every other name the dumper prints.
    char *demangled = nullptr;
    // Kept so that the symbol gets its own pointer back after the call; relocation listings read
    // the same symbol objects later.
    const char *mangled = symbol->name;
    if (settings.demangle && mangled && *mangled)
      demangled = vexa_demangle_symbol(owner, mangled, settings.demangle_flags);
    const char *name = demangled ? demangled : tool_shown_symbol_name(mangled);
    // printable_text returns its argument when nothing needs escaping, so a different pointer
    // means an escaped form. That form sits in one shared buffer, which the section name's
    // escaping below may overwrite, hence the copy.
    char *shown = name && printable_text(name) != name ? ostrum_strdup(printable_text(name)) : nullptr;
    symbol->name = shown ? shown : name;
    vexa_section *section = symbol->section;
    const char *section_name = section ? section->name : nullptr;
    char *shown_section =
        section_name && printable_text(section_name) != section_name ? ostrum_strdup(printable_text(section_name)) : nullptr;
    // Many symbols share one section, so the swap must last only for this call. A name left in
    // place would dangle after the free and would break the name match of -j for the next symbol.
    if (shown_section) section->name = shown_section;
    owner->target->show_symbol(owner, stdout, symbol, VEXA_SHOW_ALL);
    if (shown_section) section->name = section_name;
    // Both names are put back before the strings they pointed to are freed.
    symbol->name = mangled;
    free(shown_section);
    free(shown);
    free(demangled);
    printf("\n");
  }
  printf("\n\n");
}

// Writes through the disassembler's print callback when output is given, and through the out_
// functions when it is null, as the relocation rows call it.
void print_symbol_name(vexa *handle, disasm_info *output, vexa_symbol *symbol) {
  const char *name = tool_shown_symbol_name(symbol->name);
  char *demangled = settings.demangle && *name ? vexa_demangle_symbol(handle, name, settings.demangle_flags) : nullptr;
  if (demangled) name = demangled;
  bool hidden = false;
  const char *version = tool_symbol_version(handle, symbol, true, &hidden);
  // The result may point into demangled or into the shared escape buffer, so it has to be printed
  // before another name is escaped and before demangled is freed.
  const char *text = printable_text(name);
  if (output) {
    output->print_fn(output->print_sink, "%s", text);
    // A hidden version is joined with one @ and any other with two, as in foo@V1 and foo@@V1.
    if (version && *version) output->print_fn(output->print_sink, hidden ? "@%s" : "@@%s", version);
  } else {
    out_text(text);
    if (version && *version) {
      out_text(hidden ? "@" : "@@");
      out_text(version);
    }
  }
  free(demangled);
}

// Prints the rows for both section and dynamic relocations. The caller must have set
// reloc_column_width first. A null section turns source lines off, and the list ends at count or
// at the first null entry.
void dump_reloc_rows(vexa *handle, vexa_section *section, vexa_reloc **relocs, int64_t count) {
  printf("OFFSET %*s TYPE %*s VALUE \n", reloc_column_width, "", 12, "");
  const char *last_file = nullptr;
  const char *last_function = nullptr;
  char *remembered_file = nullptr;
  char *remembered_function = nullptr;
  uint32_t last_line = 0;
  uint32_t last_discriminator = 0;
  const int digits = address_digits(handle);

  for (int64_t i = 0; i < count && relocs[i]; ++i) {
    vexa_reloc *r = relocs[i];
    // A relocation exactly at the stop address is still listed: it patches the
    // bytes that start there, which the user asked to see the end of.
    if (settings.start_address != kNoAddress && r->site < settings.start_address) continue;
    if (settings.stop_address != kNoAddress && r->site > settings.stop_address) continue;

    if (settings.line_numbers && section && handle->target->locate_source_line) {
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0, discriminator = 0;
      if (locate_source_line_watched(handle, section, r->site, &file, &function, &line, &discriminator)) {
        // The function heading appears only when the name changes. Copies are remembered, so the
        // comparison does not depend on how long the locator's strings live.
        if (function && *function && (!last_function || strcmp(function, last_function) != 0)) {
          printf("%s():\n", printable_text(function));
          free(remembered_function);
          remembered_function = ostrum_strdup(function);
          last_function = remembered_function;
        }
        // The first file seen does not count as a change, since last_file is still null. Its
        // position is printed only for a nonzero line or discriminator.
        bool file_changed = file && last_file && ostrum_path_compare(file, last_file) != 0;
        if ((line != 0 && line != last_line) || file_changed || discriminator != last_discriminator) {
          const char *shown = file ? printable_text(file) : "???";
          if (discriminator != 0)
            printf("%s:%u (discriminator %u)\n", shown, line, discriminator);
          else
            printf("%s:%u\n", shown, line);
          last_line = line;
          last_discriminator = discriminator;
          free(remembered_file);
          remembered_file = file ? ostrum_strdup(file) : nullptr;
          last_file = remembered_file;
        }
      }
    }

    {
      // The address and the type, padded to 16 columns, formatted directly.
      char head[VEXA_ADDRESS_TEXT_SIZE + 32];
      char *p = put_address(head, r->site, digits);
      const reloc_howto *howto = r->howto_ref;
      const char *type_name = howto ? howto->reloc_name : "*unknown*";
      char number[24];
      // A null name here implies a howto, because a missing howto already gave "*unknown*". The
      // type number is shown instead, from a buffer that outlives this block.
      if (!type_name) {
        *put_decimal(number, static_cast<int>(howto->type_number)) = '\0';
        type_name = number;
      }
      *p++ = ' ';
      out_span(head, p);
      // The name goes out directly, so its length is not bound by head. R_X86_64_PC32 has 13
      // characters and gets 3 + 2 spaces; a name of 16 or more gets just the two.
      const size_t length = strlen(type_name);
      out_text(type_name, length);
      p = head;
      for (size_t i = length; i < 16; ++i) *p++ = ' ';
      *p++ = ' ';
      *p++ = ' ';
      out_span(head, p);
    }

    vexa_symbol *symbol = r->symbol_ref ? *r->symbol_ref : nullptr;
    if (symbol && symbol->name) {
      print_symbol_name(handle, nullptr, symbol);
    } else {
      // An unnamed symbol is shown by its section, for example [.text].
      const vexa_section *target_section = symbol ? symbol->section : nullptr;
      out_char('[');
      out_text(target_section && target_section->name ? printable_text(target_section->name) : "*unknown*");
      out_char(']');
    }

    if (r->addend_value != 0) {
      char addend[VEXA_ADDRESS_TEXT_SIZE + 4];
      char *p = put_text(addend, r->addend_value < 0 ? "-0x" : "+0x", 3);
      // Negating after the cast to unsigned also works for the most negative value, where signed
      // negation would overflow. An addend of -8 gives magnitude 8, printed after "-0x".
      const uint64_t magnitude = r->addend_value < 0 ? -static_cast<uint64_t>(r->addend_value)
                                                     : static_cast<uint64_t>(r->addend_value);
      p = put_address(p, magnitude, digits);
      out_span(addend, p);
    }
    out_char('\n');
  }
  free(remembered_file);
  free(remembered_function);
}

void dump_section_relocs(vexa *handle, vexa_section *section, void *) {
  if (vexa_is_abs_section(section) || vexa_is_und_section(section) || (section->flags & COMMON_SYMBOLS))
    return;
  // Tested before the RELOC flag, so a -j name counts as seen even when its section has no
  // relocations.
  if (!section_is_selected(section)) return;
  if (!(section->flags & RELOC)) return;

  if (reloc_column_width < 0) {
    char text[VEXA_ADDRESS_TEXT_SIZE];
    vexa_format_address(handle, text, kNoAddress);
    // "OFFSET " takes 7 characters, so a 16-character address leaves 9 of padding and puts TYPE
    // above the type names.
    reloc_column_width = static_cast<int>(strlen(text)) - 7;
  }

  printf("RELOCATION RECORDS FOR [%s]:", printable_text(section->name));
  int32_t size = vexa_reloc_array_size(handle, section);
  if (size == 0) {
    printf(" (none)\n\n");
    return;
  }
  vexa_reloc **relocs = nullptr;
  // Stays -1 when the size is negative, so both kinds of failure reach the same exit below.
  int32_t count = -1;
  if (size > 0) {
    relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(size)));
    count = vexa_read_relocs(handle, section, relocs, current_object.symbols);
  }
  if (count < 0) {
    free(relocs);
    printf("\n");
    tool_nonfatal("failed to read relocs in: %s", printable_text(message_name_of(handle)));
    // This must not return: relocs is already freed and would be freed again below.
    fatal_library_error("error message was");
  }
  if (count == 0) {
    printf(" (none)\n\n");
  } else {
    printf("\n");
    dump_reloc_rows(handle, section, relocs, count);
    printf("\n\n");
  }
  free(relocs);
}

// Covers the whole file rather than one section, and needs current_object.dynamic_symbols loaded
// beforehand.
void dump_dynamic_relocs(vexa *handle) {
  int32_t size = handle->target->dynamic_reloc_bytes(handle);
  if (size < 0) fatal_library_error(message_name_of(handle));
  if (reloc_column_width < 0) {
    char text[VEXA_ADDRESS_TEXT_SIZE];
    vexa_format_address(handle, text, kNoAddress);
    reloc_column_width = static_cast<int>(strlen(text)) - 7;
  }
  printf("DYNAMIC RELOCATION RECORDS");
  if (size == 0) {
    printf(" (none)\n\n");
    return;
  }
  auto **relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(size)));
  int32_t count = handle->target->read_dynamic_relocs(handle, relocs, current_object.dynamic_symbols);
  if (count < 0) {
    free(relocs);
    fatal_library_error(message_name_of(handle));
  }
  if (count == 0) {
    printf(" (none)\n\n");
  } else {
    printf("\n");
    dump_reloc_rows(handle, nullptr, relocs, count);
    printf("\n\n");
  }
  free(relocs);
}

// Three-way comparison in the style of qsort. The elements are pointers to relocations, so each
// argument is a pointer to such a pointer.
int compare_relocs_by_address(const void *a, const void *b) {
  const vexa_reloc *ra = *static_cast<vexa_reloc *const *>(a);
  const vexa_reloc *rb = *static_cast<vexa_reloc *const *>(b);
  // The addresses are compared rather than subtracted, since a difference cut down to int could
  // lose its sign.
  if (ra->site != rb->site) return ra->site < rb->site ? -1 : 1;
  // Relocations at one address keep the order of their records in storage, so
  // pairs that belong together stay in file order.
  std::less<const vexa_reloc *> before;
  // std::less orders any two pointers, which plain < does not promise across separate arrays. Zero
  // is returned only for the same record, so even an unstable sort gives one fixed order.
  if (before(ra, rb)) return -1;
  return before(rb, ra) ? 1 : 0;
}
