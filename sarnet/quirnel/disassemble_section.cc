// The listing of one section: split at symbols into blocks, each with its label
// line, then one instruction (or one run of data octets) a line with address,
// raw octets and text, the relocations that fall in it, and runs of zero
// octets folded into "...".
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <opcodes/disasm.h>
#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <sarnet/tool_helpers.h>
#include <vexa/demangle.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "disassemble.h"
#include "output.h"
#include "quirnel.h"

namespace {

uint64_t sign_extend(uint64_t value, unsigned width) {
  if (width == 0 || width >= 64) return value;
  uint64_t m = uint64_t{1} << (width - 1);
  return ((value & (2 * m - 1)) ^ m) - m;
}

// Whether a symbol is the one --disassemble names: with -C the name is the
// demangled one where the symbol has one, as the listing shows it.
bool is_requested_symbol(vexa *handle, const vexa_symbol *sym, const char *requested) {
  if (sym->name == nullptr) return false;
  if (settings.demangle && *sym->name) {
    if (char *demangled = vexa_demangle_symbol(handle, sym->name, settings.demangle_flags)) {
      const bool same = strcmp(demangled, requested) == 0;
      free(demangled);
      return same;
    }
  }
  return strcmp(sym->name, requested) == 0;
}

bool is_compiler_marker_name(const char *name) {
  return name && (strstr(name, "gnu_compiled") || strstr(name, "gcc2_compiled"));
}

// The address column: the formatted address without the digits every address
// of the section shares as leading zeros, the zeros that still lead shown as
// spaces (a zero address keeps its last digit).
void print_address_column(output_line &line, int digits, uint64_t address, int skip) {
  char *const text = line.room(VEXA_ADDRESS_TEXT_SIZE + 2);
  char *end = put_address(text, address, digits);
  int length = static_cast<int>(end - text);
  if (skip > length) skip = length;
  char *s = text + skip;
  char *p = s;
  while (p < end && *p == '0') *p++ = ' ';
  if (p == end && p > s) p[-1] = '0';
  // The skipped digits go: the column moves down over them.
  if (skip > 0) memmove(text, s, static_cast<size_t>(end - s));
  end -= skip;
  *end++ = ':';
  *end++ = '\t';
  line.commit(end);
}

// How many characters of the formatted addresses every line of the section
// can drop: the leading zeros of its end address, less one, in steps of four.
int address_skip_count(vexa *handle, const vexa_section *section, uint32_t opb) {
  if (settings.no_addresses || settings.prefix_addresses) return 0;
  char text[VEXA_ADDRESS_TEXT_SIZE];
  vexa_format_address(handle, text, section->address + section->size / opb);
  int zeros = 0;
  while (text[zeros] == '0') ++zeros;
  if (text[zeros] == '\0' && section->address != 0) return 0;
  return zeros == 0 ? 0 : (zeros - 1) & ~3;
}

// Prints the raw octets [from, to) of `data` in chunks of `chunk`, each chunk
// followed by a space; a chunk that would reach past the block's `limit` is
// left blank.
void print_raw_chunks(output_line &line, const uint8_t *data, uint64_t from, uint64_t to, uint64_t limit,
                      uint32_t chunk, bool reversed) {
  for (uint64_t j = from; j < to; j += chunk) {
    if (j + chunk <= limit) {
      for (uint32_t k = 0; k < chunk; ++k) {
        uint32_t index = reversed ? chunk - 1 - k : k;
        line.commit(put_octet(line.room(2), data[j + index]));
      }
    }
    line.put(' ');
  }
}

struct block_inputs {
  vexa *handle;
  int address_digits;
  vexa_section *section;
  disasm_info *info;
  disasm_printer_fn printer;
  bool code;
  const uint8_t *data;
  uint64_t start;
  uint64_t stop;
  uint64_t reloc_base;
  vexa_reloc ***cursor;
  vexa_reloc **end;
  int jump_level;  // highest lane of the block's jumps, -1 for none
};

void print_block_reloc(const block_inputs &in, const vexa_reloc *reloc) {
  disasm_info *info = in.info;
  out_text(settings.wide ? "\t" : "\t\t\t");
  if (!settings.no_addresses) {
    print_hex_value(in.section->address - in.reloc_base + reloc->site, info, true);
    out_text(": ", 2);
  }
  const reloc_howto *howto = reloc->howto_ref;
  if (!howto) {
    out_text("*unknown*\t");
  } else if (howto->reloc_name) {
    out_text(howto->reloc_name);
    out_char('\t');
  } else {
    char number[24];
    char *end = put_decimal(number, static_cast<int>(howto->type_number));
    *end++ = '\t';
    out_span(number, end);
  }

  vexa_symbol *symbol = reloc->symbol_ref ? *reloc->symbol_ref : nullptr;
  if (!symbol) {
    out_text("*unknown*");
  } else if (symbol->name && symbol->name[0] != '\0') {
    print_symbol_name(in.handle, info, symbol);
  } else {
    const char *name = symbol->section && symbol->section->name ? symbol->section->name : "";
    out_text(name[0] != '\0' ? printable_text(name) : "*unknown*");
  }

  if (reloc->addend_value != 0) {
    uint64_t addend = static_cast<uint64_t>(reloc->addend_value);
    if (reloc->addend_value < 0) {
      out_text("-0x", 3);
      addend = -addend;
    } else {
      out_text("+0x", 3);
    }
    print_hex_value(addend, info, true);
  }
  out_char('\n');
}

// The lines of one block. Answers false when the printer could not read an
// instruction at all, which ends the section.
bool disassemble_block(const block_inputs &in) {
  disasm_info *info = in.info;
  vexa_section *section = in.section;
  const uint32_t opb = info->unit_octets;
  const uint64_t vma = section->address;
  dumper_disasm_context *context = disasm_context_of(info);
  bool section_goes_on = true;

  growing_text_buffer text;
  growing_text_buffer_init(&text, 120);
  uint64_t octets_per_line = settings.insn_width > 0 ? static_cast<uint64_t>(settings.insn_width) : in.code ? 4 : 16;
  const int skip = address_skip_count(in.handle, section, opb);

  info->insn_facts_valid = 0;
  char *jump_line = nullptr;
  uint8_t *jump_colours = nullptr;
  if (in.jump_level >= 0) {
    size_t width = static_cast<size_t>(in.jump_level + 1) * 3;
    jump_line = static_cast<char *>(ostrum_alloc(width + 1));
    jump_colours = static_cast<uint8_t *>(ostrum_alloc(width + 1));
    memset(jump_line, ' ', width);
    jump_line[width] = '\0';
    memset(jump_colours, 0, width + 1);
  }

  const bool show_raw = settings.prefix_addresses ? settings.show_raw_insn > 0 : settings.show_raw_insn >= 0;
  const uint64_t stop_octet = in.stop * opb;

  // Each listing line is gathered here and written at its end; whatever
  // prints another way in between flushes it first.
  output_line line;
  uint64_t offset = in.start;
  while (offset < in.stop) {
    bool owed_newline = false;
    uint64_t octets = 0;
    bool folded = false;

    if (in.data == nullptr) {
      // A section without contents has no bytes in the file to decode: its
      // zeros are one fold per block, with -z too, so that a size claimed in
      // a header never turns into as many lines.
      octets = (in.stop - offset) * opb;
      folded = true;
      out_text("\t...\n");
    } else if (!settings.zero_blocks) {
      uint64_t z = offset * opb;
      while (z < stop_octet && in.data[z] == 0) ++z;
      uint64_t run = z - offset * opb;
      if ((info->insn_facts_valid == 0 || info->delay_slots == 0) &&
          (run >= info->zero_run_threshold || (z == stop_octet && run < info->zero_run_tail))) {
        // With more octets to come, whole words only, so that an instruction
        // that happens to begin with zero octets is not swallowed.
        if (z != stop_octet) run &= ~uint64_t{3};
        octets = run;
        folded = true;
        if (settings.file_offsets && in.stop > offset + octets / opb)
          printf("\t... (skipping %lu zeroes, resuming at file offset: 0x%" PRIx32 ")\n",
                 static_cast<unsigned long>(octets / opb),
                 static_cast<uint32_t>(static_cast<uint64_t>(section->file_position) + offset + octets / opb));
        else
          out_text("\t...\n");
      }
    }

    if (!folded) {
      if (settings.line_numbers || settings.source) show_source_line(in.handle, section, offset);
      if (settings.no_addresses) {
        line.put('\t');
      } else if (!settings.prefix_addresses) {
        print_address_column(line, in.address_digits, vma + offset, skip);
      } else {
        context->require_section = 1;
        print_disasm_address(vma + offset, info, false);
        context->require_section = 0;
        line.put(' ');
      }

      if (jump_line) {
        line.flush();
        print_jump_column(vma + offset, in.jump_level, jump_line, jump_colours);
      }

      uint32_t chunk = 1;
      growing_text_buffer_reset(&text);
      if (in.code) {
        // The printer may report a diagnostic (a -M word it does not know,
        // a damaged symbol version), which flushes standard output first: the
        // line so far must be there by then.
        line.flush();
        info->print_fn = print_to_text_buffer;
        info->print_sink = &text;
        info->row_octets = 0;
        info->group_octets = 0;
        info->print_flags = disasm_print_flags();
        info->stop_address = printer_stop_address(section, in.stop);
        info->stop_octet = in.stop;
        int32_t result = in.printer(vma + offset, info);
        info->stop_address = 0;
        info->print_fn = print_to_stream;
        info->print_sink = stdout;
        if (settings.insn_width <= 0 && info->row_octets > 0) octets_per_line = static_cast<uint64_t>(info->row_octets);
        if (result < static_cast<int32_t>(opb)) {
          if (text.used) {
            line.text(text.buffer);
            line.put('\n');
          }
          line.flush();
          // A negative result is a read failure the printer has reported
          // itself; nothing later in the section can be read either.
          if (result >= 0)
            tool_nonfatal("disassemble_fn returned length %d", result);
          else
            section_goes_on = false;
          settings.exit_status = 1;
          break;
        }
        octets = static_cast<uint64_t>(result);
        if (info->group_octets > 0) chunk = static_cast<uint32_t>(info->group_octets);
      } else {
        octets = octets_per_line;
        if (offset + octets / opb > in.stop) octets = (in.stop - offset) * opb;
        for (uint64_t j = 0; j < octets; ++j) {
          uint8_t c = in.data[offset * opb + j];
          char shown_char = c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
          if (output_general_formatter)
            print_to_text_buffer(&text, "%c", shown_char);
          else
            growing_text_buffer_append(&text, &shown_char, 1);
        }
      }

      uint64_t shown = octets;
      if (show_raw) {
        if (!settings.prefix_addresses && !settings.wide && shown > octets_per_line) shown = octets_per_line;
        bool reversed = in.code && info->display_order == DISASM_ORDER_LITTLE;
        print_raw_chunks(line, in.data, offset * opb, offset * opb + shown, stop_octet, chunk, reversed);
        for (uint64_t pad = shown; pad < octets_per_line; pad += chunk) {
          for (uint32_t k = 0; k < chunk; ++k) line.text("  ", 2);
          line.put(' ');
        }
        line.text(in.code ? "\t" : "    ");
      }

      if (text.used) line.text(text.buffer);

      if (show_raw && shown < octets) {
        bool reversed = in.code && info->display_order == DISASM_ORDER_LITTLE;
        uint64_t done = shown;
        while (done < octets) {
          line.put('\n');
          uint64_t j = offset * opb + done;
          if (settings.no_addresses)
            line.put('\t');
          else
            print_address_column(line, in.address_digits, vma + j / opb, skip);
          if (jump_line) {
            line.flush();
            print_jump_column(vma + j / opb, in.jump_level, jump_line, jump_colours);
          }
          done = std::min(done + octets_per_line, octets);
          print_raw_chunks(line, in.data, j, offset * opb + done, stop_octet, chunk, reversed);
        }
      }

      if (!settings.wide)
        line.put('\n');
      else
        owed_newline = true;
      line.flush();
    }

    while (*in.cursor < in.end && (**in.cursor)->site < in.reloc_base + offset + octets / opb) {
      if (settings.relocations || settings.dynamic_relocs) {
        print_block_reloc(in, **in.cursor);
        owed_newline = false;
      }
      ++*in.cursor;
    }

    if (owed_newline) out_char('\n');
    // A printer that answered fewer octets than a unit has already ended the
    // block above; every other line moves on by at least one unit.
    offset += std::max<uint64_t>(octets / opb, 1);
  }

  growing_text_buffer_free(&text);
  free(jump_line);
  free(jump_colours);
  release_block_jumps();
  return section_goes_on;
}

}  // namespace

uint32_t disasm_print_flags() {
  uint32_t flags = 0;
  if (settings.disassemble_all) flags |= 1u << 30;
  if (settings.machine) flags |= 1u << 29;
  if (settings.wide) flags |= 1u << 28;
  return flags;
}

bool is_code_with_contents(const vexa_section *section) {
  return (section->flags & (CODE | CONTENTS)) == (CODE | CONTENTS);
}

uint64_t printer_stop_address(const vexa_section *section, uint64_t block_stop) {
  const uint64_t vma = section->address;
  if (!settings.disassemble_all && is_code_with_contents(section)) return vma + block_stop;
  // Blocks may be read across here, but never the window the user asked
  // for: an instruction it cuts is shown cut, not with octets beyond it.
  if (settings.stop_address != kNoAddress && settings.stop_address > vma &&
      settings.stop_address - vma < section->size)
    return settings.stop_address;
  return 0;
}

void disassemble_section(vexa *handle, vexa_section *section, void *data) {
  auto *info = static_cast<disasm_info *>(data);
  dumper_disasm_context *context = disasm_context_of(info);

  if (settings.sections) {
    if (!section_is_selected(section)) return;
  } else if (!settings.disassemble_all && !is_code_with_contents(section)) {
    return;
  }
  if (section->size == 0) return;

  const uint32_t opb = info->unit_octets ? info->unit_octets : 1;
  const uint64_t vma = section->address;
  const uint64_t units = section->size / opb;
  uint64_t start_offset = 0;
  if (settings.start_address != kNoAddress && settings.start_address >= vma) start_offset = settings.start_address - vma;
  uint64_t stop_offset = units;
  if (settings.stop_address != kNoAddress) {
    if (settings.stop_address < vma) return;
    stop_offset = std::min(settings.stop_address - vma, units);
  }
  if (start_offset >= stop_offset) return;

  vexa_reloc **own_relocs = nullptr;
  vexa_reloc **relocs = nullptr;
  int64_t reloc_count = 0;
  uint64_t reloc_base = 0;
  if (context->dynamic_relocs && settings.dynamic_relocs) {
    relocs = context->dynamic_relocs;
    reloc_count = context->dynamic_reloc_count;
    reloc_base = vma;
  } else if ((section->flags & RELOC) && settings.relocations) {
    int32_t size = vexa_reloc_array_size(handle, section);
    if (size < 0) fatal_library_error(message_name_of(handle));
    if (size > 0) {
      own_relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(size)));
      int32_t count = vexa_read_relocs(handle, section, own_relocs, current_object.symbols);
      if (count < 0) {
        free(own_relocs);
        fatal_library_error(message_name_of(handle));
      }
      if (count > 0) qsort(own_relocs, static_cast<size_t>(count), sizeof(vexa_reloc *), compare_relocs_by_address);
      relocs = own_relocs;
      reloc_count = count;
    }
  }
  vexa_reloc **cursor = relocs;
  vexa_reloc **reloc_end = relocs ? relocs + reloc_count : nullptr;

  // Only bytes the file holds are read: a section without contents is shown
  // by its labels and folds (disassemble_block), never read as zeros.
  const bool has_bytes = (section->flags & CONTENTS) != 0;
  uint8_t *contents = nullptr;
  if (has_bytes && !vexa_fetch_full_contents_alloc(handle, section, &contents)) {
    // Named with its file (and archive), so that the one of many inputs that
    // failed is found.
    const std::string file = printable_text(message_name_of(handle));
    tool_nonfatal("%s: Reading section %s failed because: %s", file.c_str(), printable_text(section->name),
                  vexa_error_text(vexa_last_error()));
    // A section left out of the listing is a failure the exit status must show.
    settings.exit_status = 1;
    free(contents);
    free(own_relocs);
    return;
  }

  info->bytes = contents;
  info->bytes_address = vma;
  info->bytes_length = has_bytes ? section->size : 0;
  info->current_section = section;

  // The list was sorted once for the object; this section's symbols come
  // first among equal addresses without sorting it again.
  set_sorting_section(section);
  const disasm_name_run named = sorting_section_symbols();

  // Dynamic relocations are shared by all sections: find this section's first
  // one instead of stepping over those of the sections before it.
  if (cursor)
    cursor = std::partition_point(cursor, reloc_end,
                                  [&](const vexa_reloc *r) { return r->site < reloc_base + start_offset; });

  printf("\nDisassembly of section %s:\n", printable_text(section->name));

  int64_t place = 0;
  context->require_section = 1;
  vexa_symbol *sym = nearest_symbol_for_address(vma + start_offset, info, &place);
  context->require_section = 0;
  // Where sym stands among the symbols of this section's name: the symbols
  // the blocks are labelled with, walked forward from block to block. A symbol
  // found with the section required always bears this section's name.
  int64_t named_at = named.count;
  if (sym)
    named_at = std::lower_bound(named.sorted_index, named.sorted_index + named.count, place) - named.sorted_index;
  vexa_symbol **const named_end = named.symbols + named.count;

  const char *requested = context->requested_symbol;
  bool printing = requested == nullptr;
  enum { kStopAtEnd, kStopAtFunction, kStopAtNonLocal } stop_rule = kStopAtEnd;

  const bool extend_signs = vexa_is_elf(handle) && vexa_sign_extends_addresses(handle) == 1;
  const unsigned address_bits = elf_address_bits(handle);

  uint64_t offset = start_offset;
  while (offset < stop_offset) {
    uint64_t addr = vma + offset;
    if (extend_signs) addr = sign_extend(addr, address_bits);

    const bool sym_starts_here = sym && disasm_symbol_address(sym) <= addr;
    if (sym_starts_here && named_at < named.count) {
      // The symbols of this section's name from sym up to this address.
      vexa_symbol **last = gallop_partition_point(named.symbols + named_at, named_end,
                                                [addr](const vexa_symbol *s) { return disasm_symbol_address(s) <= addr; });
      info->near_symbols = named.symbols + named_at;
      info->near_symbol_count = static_cast<int32_t>(last - info->near_symbols);
      info->sorted_position = static_cast<int32_t>(place);
    } else {
      info->near_symbols = nullptr;
      info->near_symbol_count = 0;
      info->sorted_position = -1;
    }

    if (requested && sym) {
      if (printing) {
        if (stop_rule == kStopAtFunction && (sym->flags & SYM_FUNCTION))
          printing = false;
        else if (stop_rule == kStopAtNonLocal && !vexa_symbol_is_local_label(handle, sym))
          printing = false;
      } else if (sym_starts_here && is_requested_symbol(handle, sym, requested)) {
        // Only a symbol that starts this block can start the listing: one that
        // lies further on starts a block of its own later.
        printing = true;
        uint64_t size = (sym->flags & SYM_FUNCTION) ? disasm_elf_symbol_size(sym) : 0;
        if (size != 0) {
          if (size < stop_offset - offset) stop_offset = offset + size;
          stop_rule = kStopAtEnd;
        } else if (sym->flags & SYM_FUNCTION) {
          stop_rule = kStopAtFunction;
        } else {
          stop_rule = kStopAtNonLocal;
        }
      }
    }

    if (printing && !settings.prefix_addresses) {
      info->print_fn(info->print_sink, "\n");
      print_address_with_symbol(handle, section, sym, addr, info, false);
      info->print_fn(info->print_sink, ":\n");
    }

    vexa_symbol *nextsym = nullptr;
    if (sym && disasm_symbol_address(sym) > addr) {
      nextsym = sym;
    } else if (sym) {
      // The next symbol of this section's name above sym that the printer's
      // filter accepts.
      const uint64_t sym_address = disasm_symbol_address(sym);
      vexa_symbol **next = gallop_partition_point(
          named.symbols + named_at, named_end,
          [sym_address](const vexa_symbol *s) { return disasm_symbol_address(s) <= sym_address; });
      while (next < named_end && !info->symbol_acceptable(*next, info)) ++next;
      named_at = next - named.symbols;
      nextsym = next < named_end ? *next : nullptr;
      if (nextsym) place = named.sorted_index[named_at];
    }

    uint64_t nextstop;
    if (sym && disasm_symbol_address(sym) > addr)
      nextstop = disasm_symbol_address(sym) - vma;
    else if (!nextsym)
      nextstop = stop_offset;
    else
      nextstop = disasm_symbol_address(nextsym) - vma;
    if (nextstop > stop_offset || nextstop <= offset) nextstop = stop_offset;

    bool code = true;
    if (!settings.disassemble_all && sym && sym->section == section && disasm_symbol_address(sym) <= addr &&
        !(sym->flags & SYM_FUNCTION) && ((sym->flags & SYM_DATA_OBJECT) || is_compiler_marker_name(sym->name)))
      code = false;

    if (printing) {
      int jump_level = -1;
      if (settings.visualize_jumps && sym && has_bytes) jump_level = collect_block_jumps(info, context->printer, offset, nextstop);
      block_inputs in{handle, context->address_digits, section, info, context->printer, code, contents, offset, nextstop,
                      reloc_base, &cursor, reloc_end, jump_level};
      if (!disassemble_block(in)) break;
    } else {
      // Relocations of a block that is not listed belong to no listed line.
      while (cursor < reloc_end && (*cursor)->site < reloc_base + nextstop) ++cursor;
    }

    offset = nextstop;
    sym = nextsym;
  }

  info->near_symbols = nullptr;
  info->near_symbol_count = 0;
  info->bytes = nullptr;
  info->bytes_length = 0;
  free(contents);
  free(own_relocs);
}
