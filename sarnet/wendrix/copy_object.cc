// Copying one object: every transformation of the command line applied in a
// fixed order to one input object and its output.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <debug/reader.h>
#include <ostrum/alloc.h>
#include <ostrum/outputs.h>
#include <ostrum/text.h>
#include <elfhelp/shown_text.h>
#include <sarnet/file_replace.h>
#include <sarnet/tool_helpers.h>
#include <vexa/arch.h>
#include <vexa/debuglink.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "stabs_writer.h"
#include "wendrix.h"

vexa_symbol **current_input_symbols = nullptr;
uint32_t current_input_symbol_count = 0;

namespace {

vexa_symbol **current_output_symbols = nullptr;

void free_symbol_tables() {
  if (current_output_symbols != current_input_symbols) free(current_output_symbols);
  free(current_input_symbols);
  current_input_symbols = nullptr;
  current_output_symbols = nullptr;
  current_input_symbol_count = 0;
}

bool is_coff(const vexa *handle) { return handle->target->file_flavour == VEXA_FLAVOUR_COFF; }

constexpr uint32_t kShareFlag = 0x8000000;

// Sections lacking loaded or contents first, then by load address, size and id.
bool order_by_load_address(const vexa_section *a, const vexa_section *b) {
  bool a_loaded = (a->flags & LOAD) && (a->flags & CONTENTS);
  bool b_loaded = (b->flags & LOAD) && (b->flags & CONTENTS);
  if (a_loaded != b_loaded) return !a_loaded;
  if (a->load_address != b->load_address) return a->load_address < b->load_address;
  if (a->size != b->size) return a->size < b->size;
  return a->seq_id < b->seq_id;
}

// An added section takes a rule's value as its address, also an alter
// rule's; a value that takes away would be a wrapped address, and one past the
// output's address space cannot be written.
bool added_address_fits(vexa *output, const added_section *a, const char *what, uint64_t value,
                        bool subtracts) {
  uint64_t limit = output_address_limit(output);
  if (!subtracts && value <= limit && (a->size == 0 || a->size - 1 <= limit - value)) return true;
  settings.status = 1;
  tool_nonfatal("error: %s[%s]: %s 0x%" PRIx64 " leaves the address space of %s", output_name(output),
                a->name, what, value, output->target->target_name);
  return false;
}

bool add_new_sections(vexa *output) {
  for (added_section *a = settings.added_sections; a; a = a->next) {
    uint32_t flags = CONTENTS | READONLY | DATA;
    if (section_rule *rule = section_rule_lookup(a->name, false, RULE_SET_FLAGS)) {
      flags = rule->flags | CONTENTS;
      if ((flags & kShareFlag) && !is_coff(output)) {
        tool_nonfatal("%s[%s]: Note - dropping 'share' flag as output format is not COFF",
                      output_name(output), a->name);
        flags &= ~kShareFlag;
      }
    }
    if (vexa_find_section_named(output, a->name)) {
      report_object_error(output_name(output), output, nullptr, "can't add section '%s'", a->name);
      return false;
    }
    a->section = vexa_add_new_section_flags(output, a->name, flags | LINKER_MADE);
    if (!a->section) {
      report_object_error(output_name(output), output, nullptr, "can't create section `%s'", a->name);
      return false;
    }
    if (!vexa_section_resize(a->section, a->size)) {
      report_object_error(output_name(output), output, a->section, nullptr);
      return false;
    }
    if (section_rule *rule = section_rule_lookup(a->name, false, RULE_SET_VMA | RULE_ALTER_VMA)) {
      if (!added_address_fits(output, a, "VMA", rule->vma_value, rule->vma_subtracts)) return false;
      a->section->address = rule->vma_value;
      a->section->load_address = rule->vma_value;
      a->section->user_set_address = 1;
    }
    if (section_rule *rule = section_rule_lookup(a->name, false, RULE_SET_LMA | RULE_ALTER_LMA)) {
      if (!added_address_fits(output, a, "LMA", rule->lma_value, rule->lma_subtracts)) return false;
      a->section->load_address = rule->lma_value;
    }
  }
  return true;
}

bool resize_updated_sections(vexa *input, vexa *output) {
  for (added_section *u = settings.updated_sections; u; u = u->next) {
    u->section = vexa_find_section_named(input, u->name);
    if (!u->section) {
      tool_nonfatal("error: %s not found, can't be updated", u->name);
      return false;
    }
    vexa_section *out = u->section->out_section;
    // A section the rules leave out has nothing to receive the new contents.
    if (!out) tool_fatal("error: section %s is not copied, can't be updated", u->name);
    if (!vexa_section_resize(out, u->size)) {
      report_object_error(output_name(output), output, out, nullptr);
      return false;
    }
  }
  return true;
}

// Drops what an earlier object of the same run dumped under this entry: the
// member copied last is the one whose section the file keeps.
void discard_pending_dump(added_section *d) {
  if (!d->pending) return;
  ostrum_output_close(d->pending, false);
  delete d->pending;
  d->pending = nullptr;
}

bool dump_sections(vexa *input) {
  for (added_section *d = settings.dumped_sections; d; d = d->next) {
    vexa_section *section = vexa_find_section_named(input, d->name);
    if (!section) {
      report_object_error(nullptr, input, nullptr, "can't dump section '%s' - it does not exist",
                          d->name);
      settings.status = 1;
      continue;
    }
    if (!(section->flags & CONTENTS)) {
      report_object_error(nullptr, input, section, "can't dump section - it has no contents");
      settings.status = 1;
      continue;
    }
    discard_pending_dump(d);
    auto *file = new ostrum_output_file{};
    if (!ostrum_output_open(file, d->file_name)) {
      delete file;
      // A link on the way the rule refuses is named, as every output names it.
      if (errno == EPERM && ostrum_refused_link())
        report_foreign_link(ostrum_refused_link());
      else {
        vexa_set_error(VEXA_E_SYSCALL);
        report_object_error(d->file_name, nullptr, nullptr, "could not open section dump file");
      }
      settings.status = 1;
      continue;
    }
    d->pending = file;
    uint8_t *contents = nullptr;
    if (!vexa_fetch_full_contents_alloc(input, section, &contents)) {
      report_object_error(nullptr, input, section, "could not retrieve section contents");
      settings.status = 1;
      free(contents);
      continue;
    }
    uint64_t size = section->size;
    // The bytes go out now, so that a full disk is found before the output
    // is put in place; the file itself is put in place with the output.
    bool written = size == 0 || fwrite(contents, 1, size, file->stream) == size;
    if (written && fflush(file->stream) != 0) written = false;
    int error = errno;
    free(contents);
    if (!written) {
      tool_nonfatal("error writing section contents to %s (error: %s)", d->file_name,
                    ostrum_strerror(error));
      return false;
    }
  }
  return true;
}

struct gap_record {
  vexa_section *section;
  uint64_t gap;
};

struct model_release {
  void operator()(debug_model *model) const { debug_model_free(model); }
};
using model_holder = std::unique_ptr<debug_model, model_release>;

// The input's debugging information as a model; every error the reading
// reports fails the copy, so that no output goes out without what was asked.
// An input without any (every object a compiler writes with DWARF only) is
// copied without a model, after the reader's warning that it found none.
bool read_debugging_model(vexa *input, model_holder *model) {
  unsigned errors_before = debug_error_count;
  model->reset(load_object_debug_info(input, current_input_symbols, current_input_symbol_count, true));
  if (*model && debug_error_count == errors_before) return true;
  if (!*model && debug_error_count == errors_before) {
    // Nothing the reader knows: asked again aloud, it says so and finds
    // nothing again; the warning fails nothing.
    model->reset(load_object_debug_info(input, current_input_symbols, current_input_symbol_count, false));
    debug_error_count = errors_before;
    if (!*model) return true;
  }
  model->reset();
  settings.status = 1;
  return false;
}

bool write_debugging_sections(vexa *output, debug_model *model) {
  uint32_t flavour = output->target->file_flavour;
  if (flavour != VEXA_FLAVOUR_COFF && flavour != VEXA_FLAVOUR_ELF) {
    tool_nonfatal("don't know how to write debugging information for %s", output->target->target_name);
    settings.status = 1;
    return false;
  }
  unsigned errors_before = debug_error_count;
  std::vector<uint8_t> entries, strings;
  if (!stabw_write_all(output, output_name(output), model, &entries, &strings) ||
      debug_error_count != errors_before) {
    tool_nonfatal("%s: cannot write debugging information as stabs", output_name(output));
    settings.status = 1;
    return false;
  }
  constexpr uint32_t flags = CONTENTS | READONLY | DEBUGGING;
  vexa_section *stab = vexa_add_new_section_flags(output, ".stab", flags);
  vexa_section *stabstr = stab ? vexa_add_new_section_flags(output, ".stabstr", flags) : nullptr;
  if (!stab || !stabstr || !vexa_section_resize(stab, entries.size()) ||
      !vexa_section_resize(stabstr, strings.size())) {
    report_object_error(output_name(output), output, nullptr, "can't create debugging section");
    settings.status = 1;
    return false;
  }
  stab->align_log2 = 2;
  stabstr->align_log2 = 0;
  if (!vexa_section_store_contents(output, stab, entries.data(), 0, entries.size()) ||
      !vexa_section_store_contents(output, stabstr, strings.data(), 0, strings.size())) {
    report_object_error(output_name(output), output, nullptr, "can't set debugging section contents");
    settings.status = 1;
    return false;
  }
  return true;
}


// The largest section alignment a copy honours: 1 GiB, the largest page size of the hosts the
// suite targets, as the linker's bound. A larger one (2^37, or 0xffffffff rounded up to 2^32)
// comes from a damaged field, and padding to it would write gigabytes for a small object, so
// the copy is refused before any output section is made.
constexpr unsigned kLargestAlignmentPower = 30;

// The largest section contents a gap fill or padding makes: 4 GiB, as the
// assembler's bound on a section. Filling to an address far away (a section
// moved to the top of the address space) would otherwise write without end.
constexpr uint64_t kLargestFill = uint64_t{1} << 32;

bool alignments_can_be_honoured(vexa *input) {
  for (vexa_section *s = input->first_section; s; s = s->next_section) {
    // A section the reader compressed (--compress-debug-sections) already
    // carries the compressed stream's alignment: its header still tells the
    // alignment the section was given, which decides as for a plain copy.
    const elf_section_data *d = vexa_is_elf(input) ? elf_section_data_of(s) : nullptr;
    unsigned power = s->align_log2;
    if (d != nullptr) power = std::max(power, vexa_ceil_log2(d->this_hdr.sh_addralign));
    if (power <= kLargestAlignmentPower) continue;
    uint64_t align = power < 64 ? uint64_t{1} << power : ~uint64_t{0};
    if (d != nullptr) align = d->this_hdr.sh_addralign;
    settings.status = 1;
    vexa_set_error(VEXA_E_BAD_VALUE);
    report_object_error(nullptr, input, s, "alignment %#llx is too large",
                        static_cast<unsigned long long>(align));
    return false;
  }
  return true;
}
// Whether -R names one of the tables the writer builds itself (the symbol
// table, its names, the section names): they are no input section, so the
// section walk never meets them. Only the exact name counts; a wildcard
// such as "*" means the sections the input shows.
bool removal_names_table(const char *name) {
  for (section_rule *rule = settings.section_rules; rule; rule = rule->next) {
    if ((rule->context & RULE_REMOVE) && strcmp(rule->pattern, name) == 0) {
      rule->used = true;
      return true;
    }
  }
  return false;
}

// -R .symtab leaves the output without symbols; -R .strtab only with it,
// since the table's names live there; the section names can never go.
// Answers whether the symbol table goes, or false in *refused after saying
// why the removal cannot be made.
bool symbol_table_removed(vexa *output, bool *refused) {
  *refused = false;
  if (!settings.removals_asked) return false;
  if (removal_names_table(".shstrtab")) {
    tool_nonfatal("error: %s: .shstrtab holds the section names and cannot be removed",
                  output_name(output));
    *refused = true;
  }
  bool symtab = removal_names_table(".symtab");
  if (removal_names_table(".strtab") && !symtab) {
    tool_nonfatal("error: %s: .strtab holds the names of the symbol table and goes only with .symtab",
                  output_name(output));
    *refused = true;
  }
  if (*refused) settings.status = 1;
  return symtab;
}

// Relocations name their symbols through the symbol table, so a table that
// was asked away must not be rebuilt for them.
bool relocations_need_no_symbol_table(vexa *output) {
  for (vexa_section *s = output->first_section; s; s = s->next_section) {
    if (!(s->flags & RELOC)) continue;
    tool_nonfatal("error: %s: .symtab cannot be removed: the relocations of %s need it",
                  output_name(output), s->name);
    settings.status = 1;
    return false;
  }
  return true;
}

}  // namespace

bool finish_dumped_sections(bool keep) {
  bool done = true;
  for (added_section *d = settings.dumped_sections; d; d = d->next) {
    if (!d->pending) continue;
    bool put = ostrum_output_close(d->pending, keep && done);
    int error = errno;
    delete d->pending;
    d->pending = nullptr;
    if (keep && done && !put) {
      tool_nonfatal("error writing section contents to %s (error: %s)", d->file_name,
                    ostrum_strerror(error));
      settings.status = 1;
      done = false;
    }
  }
  return done;
}

void check_dump_files_distinct(const char *input, const char *output) {
  for (added_section *d = settings.dumped_sections; d; d = d->next) {
    auto refuse_if_input = [d](const char *read) {
      if (read && ostrum_output_replaces(d->file_name, read))
        tool_fatal("error: the section dump file '%s' is the input file '%s'", d->file_name, read);
    };
    refuse_if_input(input);
    if (output && ostrum_output_replaces(d->file_name, output))
      tool_fatal("error: the section dump file '%s' is the output file '%s'", d->file_name, output);
    // The files sections are added or updated from, and the debug link's
    // file, are inputs of the run too.
    for (added_section *list : {settings.added_sections, settings.updated_sections})
      for (added_section *a = list; a; a = a->next) refuse_if_input(a->file_name);
    refuse_if_input(settings.debuglink_file);
    for (added_section *e = d->next; e; e = e->next)
      if (ostrum_output_same_file(d->file_name, e->file_name))
        tool_fatal("error: sections '%s' and '%s' are dumped into one file '%s'", e->name, d->name,
                   d->file_name);
  }
}

namespace {

// The output takes the input's kind, object or core; a format that holds no
// core files (a binary or hex image) takes a core file's memory as an
// object's. Asking again once the kind is set answers whether it holds.
bool assign_output_kind(vexa *input, vexa *output) {
  if (input->format == VEXA_FORMAT_CORE && output->format == VEXA_FORMAT_OBJECT &&
      output->target->file_flavour != VEXA_FLAVOUR_ELF)
    return true;
  if (vexa_assign_format(output, static_cast<vexa_format>(input->format))) return true;
  return input->format == VEXA_FORMAT_CORE && output->format == VEXA_FORMAT_UNKNOWN &&
         output->target->file_flavour != VEXA_FLAVOUR_ELF &&
         vexa_last_error() == VEXA_E_INVALID_OPERATION &&
         vexa_assign_format(output, VEXA_FORMAT_OBJECT);
}

}  // namespace

bool copy_object_contents(vexa *input, vexa *output, const vexa_arch_info *arch) {
  const char *input_name = archive_qualified_name(input);
  if (input->target->data_endian != output->target->data_endian &&
      input->target->data_endian != VEXA_ENDIAN_NONE &&
      output->target->data_endian != VEXA_ENDIAN_NONE) {
    tool_nonfatal("Unable to change endianness of input file(s)");
    return false;
  }
  if (!assign_output_kind(input, output)) {
    report_object_error(output_name(output), output, nullptr, nullptr);
    return false;
  }
  if (input->num_sections == 0) {
    tool_nonfatal("error: the input file '%s' has no sections", input_name);
    return false;
  }
  if (!vexa_is_elf(input)) {
    if (settings.compression == copier_settings::COMPRESS_ZLIB ||
        settings.compression == copier_settings::COMPRESS_ZLIB_GNU ||
        settings.compression == copier_settings::COMPRESS_ZLIB_GABI) {
      tool_nonfatal("--compress-debug-sections=[zlib|zlib-gnu|zlib-gabi] is unsupported on `%s'",
                    input_name);
      return false;
    }
    if (settings.common_conversion != 0) {
      tool_nonfatal("--elf-stt-common=[yes|no] is unsupported on `%s'", input_name);
      return false;
    }
  }
  if (settings.verbose) {
    printf("copy from `%s' [%s] to `%s' [%s]\n", shown_file_text(input_name).c_str(), input->target->target_name,
           shown_file_text(output_name(output)).c_str(), output->target->target_name);
  }

  uint64_t start = 0;
  if (!settings.extract_symbol) {
    uint64_t given = settings.set_start_set ? settings.set_start : input->entry_address;
    // A start moved past either end of the address space would wrap to an
    // address nobody asked for.
    if (!change_address(given, settings.change_start, settings.change_start_subtracts,
                        output_address_limit(output), &start)) {
      uint64_t change = settings.change_start;
      if (change == 0)
        tool_nonfatal("error: %s: start address 0x%" PRIx64 " leaves the address space of %s",
                      output_name(output), given, output->target->target_name);
      else
        tool_nonfatal("error: %s: start address 0x%" PRIx64 " %c 0x%" PRIx64
                      " leaves the address space of %s",
                      output_name(output), given, settings.change_start_subtracts ? '-' : '+',
                      settings.change_start_subtracts ? 0 - change : change,
                      output->target->target_name);
      settings.status = 1;
      return false;
    }
  }

  if (output->format != VEXA_FORMAT_CORE) {
    uint32_t flags = (input->file_flags | settings.flags_to_set) & ~settings.flags_to_clear;
    flags &= output->target->allowed_object_flags;
    if (settings.level == STRIP_ALL) flags &= ~HAS_RELOC;
    if (!vexa_assign_start_address(output, start) || !vexa_assign_file_flags(output, flags)) {
      report_object_error(nullptr, input, nullptr, nullptr);
      return false;
    }
  }

  uint32_t arch_code = vexa_arch_of(input);
  uint32_t machine = vexa_mach_of(input);
  if (arch) {
    if (arch_code != VEXA_ARCH_UNKNOWN) {
      tool_nonfatal("Input file `%s' ignores binary architecture parameter.", input_name);
    } else {
      arch_code = arch->arch_code;
      machine = arch->machine;
    }
  }
  if (arch_code == VEXA_ARCH_UNKNOWN && !vexa_is_elf(input) && vexa_is_elf(output)) {
    if (const elf_backend_data *back_end = elf_backend_of(output)) {
      arch_code = back_end->architecture;
      machine = 0;
    }
  }
  if (!output->target->set_machine(output, arch_code, machine) &&
      (input->target_by_default || vexa_arch_of(input) != vexa_arch_of(output))) {
    if (vexa_arch_of(input) == VEXA_ARCH_UNKNOWN)
      tool_nonfatal("Unable to recognise the format of the input file `%s'", input_name);
    else
      tool_nonfatal("Output file cannot represent architecture `%s'",
                    vexa_arch_mach_display_name(vexa_arch_of(input), vexa_mach_of(input)));
    return false;
  }

  if (!assign_output_kind(input, output)) {
    report_object_error(nullptr, input, nullptr, nullptr);
    return false;
  }

  free_symbol_tables();
  int32_t bytes = input->target->symbol_table_bytes(input);
  if (bytes < 0) {
    report_object_error(nullptr, input, nullptr, nullptr);
    return false;
  }
  current_input_symbols = static_cast<vexa_symbol **>(ostrum_alloc(static_cast<size_t>(bytes)));
  int32_t count = input->target->read_symbol_table(input, current_input_symbols);
  if (count < 0) {
    report_object_error(nullptr, input, nullptr, nullptr);
    return false;
  }
  if (count == 0) {
    free(current_input_symbols);
    current_input_symbols = nullptr;
  }
  current_input_symbol_count = static_cast<uint32_t>(count);
  current_output_symbols = current_input_symbols;
  uint32_t output_count = current_input_symbol_count;

  if (!alignments_can_be_honoured(input)) return false;
  vexa_map_over_sections(input, prepare_output_section, output);

  if (!settings.extract_symbol && !output->target->copy_header_private(input, output)) {
    settings.status = 1;
    report_object_error(nullptr, input, nullptr, "error in private header data");
  }

  if (!add_new_sections(output)) return false;
  if (!resize_updated_sections(input, output)) return false;

  merged_notes *notes = settings.merge_notes ? collect_merged_notes(input, output) : nullptr;

  if (!dump_sections(input)) return false;

  vexa_section *debuglink = nullptr;
  if (settings.debuglink_file) {
    if (vexa_find_section_named(output, ".gnu_debuglink")) {
      tool_nonfatal("%s: debuglink section already exists", output_name(output));
      settings.debuglink_file = nullptr;
    } else {
      debuglink = vexa_add_debuglink_section(output, settings.debuglink_file);
      if (!debuglink) {
        report_object_error(output_name(output), output, nullptr, "cannot create debug link section `%s'",
                            settings.debuglink_file);
        return false;
      }
    }
  }

  std::vector<gap_record> gaps;
  uint64_t largest_gap = 0;
  if (output->num_sections != 0 && (settings.gap_fill_set || settings.pad_to_set)) {
    std::vector<vexa_section *> sorted;
    sorted.reserve(output->num_sections);
    for (vexa_section *s = output->first_section; s; s = s->next_section) sorted.push_back(s);
    std::stable_sort(sorted.begin(), sorted.end(), order_by_load_address);
    for (vexa_section *s : sorted) gaps.push_back({s, 0});
    if (settings.gap_fill_set) {
      for (size_t i = 0; i + 1 < gaps.size(); ++i) {
        vexa_section *s = gaps[i].section;
        if (!(s->flags & LOAD) || !(s->flags & CONTENTS)) continue;
        uint64_t gap_start = 0;
        // A section that ends at the top of the address space has no gap after it.
        if (__builtin_add_overflow(s->load_address * vexa_section_octets_per_byte(output, s), s->size,
                                   &gap_start))
          continue;
        vexa_section *next = gaps[i + 1].section;
        uint64_t gap_stop = next->load_address * vexa_section_octets_per_byte(output, next);
        if (gap_start >= gap_stop) continue;
        if (gap_stop - gap_start > kLargestFill - std::min(s->size, kLargestFill)) {
          tool_nonfatal("error: %s[%s]: the gap of 0x%" PRIx64 " bytes after the section is too large to fill",
                        output_name(output), s->name, gap_stop - gap_start);
          settings.status = 1;
          break;
        }
        if (!vexa_section_resize(s, s->size + (gap_stop - gap_start))) {
          report_object_error(output_name(output), output, s, "Can't fill gap after section");
          settings.status = 1;
          break;
        }
        gaps[i].gap = gap_stop - gap_start;
        largest_gap = std::max(largest_gap, gaps[i].gap);
      }
    }
    if (settings.pad_to_set && !gaps.empty()) {
      vexa_section *last = gaps.back().section;
      uint64_t opb = vexa_section_octets_per_byte(output, last);
      uint64_t end = 0;
      bool at_top = __builtin_add_overflow(last->load_address * opb, last->size, &end);
      uint64_t want = settings.pad_to * opb;
      if (!at_top && end < want && want - end > kLargestFill - std::min(last->size, kLargestFill)) {
        tool_nonfatal("error: %s[%s]: the padding of 0x%" PRIx64 " bytes up to the --pad-to address is too large",
                      output_name(output), last->name, want - end);
        settings.status = 1;
      } else if (!at_top && end < want) {
        if (!vexa_section_resize(last, last->size + (want - end))) {
          report_object_error(output_name(output), output, last, "can't add padding");
          settings.status = 1;
        } else {
          gaps.back().gap += want - end;
          largest_gap = std::max(largest_gap, gaps.back().gap);
        }
      }
    }
  }

  model_holder model;
  if (settings.debugging && !read_debugging_model(input, &model)) return false;

  if (symbols_need_filtering()) {
    if (settings.level != STRIP_ALL) {
      vexa_set_error(VEXA_E_NONE);
      vexa_map_over_sections(input, mark_relocation_symbols, current_input_symbols);
      if (vexa_last_error() != VEXA_E_NONE) {
        settings.status = 1;
        return false;
      }
    }
    current_output_symbols = static_cast<vexa_symbol **>(ostrum_calloc(
        uint64_t{current_input_symbol_count} + settings.added_symbol_count + 1, sizeof(vexa_symbol *)));
    output_count = select_output_symbols(input, output, current_input_symbols,
                                         current_input_symbol_count, current_output_symbols);
  }

  if (settings.debugging && model) {
    if (!write_debugging_sections(output, model.get())) return false;
    model.reset();
  }

  bool refused = false;
  bool without_symbols = symbol_table_removed(output, &refused);
  if (refused) return false;
  if (without_symbols) output_count = 0;
  if (!vexa_install_symbol_table(output, current_output_symbols, output_count)) {
    report_object_error(output_name(output), output, nullptr, nullptr);
    return false;
  }

  vexa_map_over_sections(input, copy_section_relocs, output);
  if (without_symbols && !relocations_need_no_symbol_table(output)) return false;
  vexa_map_over_sections(input, interleave_load_address, output);
  vexa_map_over_sections(input, copy_section_bytes, output);

  for (added_section *a = settings.added_sections; a; a = a->next) {
    if (!vexa_section_store_contents(output, a->section, a->contents, 0, a->size)) {
      report_object_error(output_name(output), output, a->section, nullptr);
      return false;
    }
  }
  for (added_section *u = settings.updated_sections; u; u = u->next) {
    vexa_section *out = u->section->out_section;
    if (!vexa_section_store_contents(output, out, u->contents, 0, u->size)) {
      report_object_error(output_name(output), output, out, nullptr);
      return false;
    }
  }

  if (settings.merge_notes && !write_merged_notes(input, output, notes)) return false;

  if (debuglink && !vexa_fill_debuglink_section(output, debuglink, settings.debuglink_file)) {
    report_object_error(output_name(output), output, nullptr, "cannot fill debug link section `%s'",
                        settings.debuglink_file);
    return false;
  }

  if (largest_gap != 0) {
    uint64_t buffer_size = std::min<uint64_t>(largest_gap, 8192);
    std::vector<uint8_t> fill(buffer_size, settings.gap_fill);
    for (const gap_record &g : gaps) {
      if (g.gap == 0) continue;
      uint64_t offset = g.section->size - g.gap;
      uint64_t left = g.gap;
      while (left > 0) {
        uint64_t now = std::min(left, buffer_size);
        if (!vexa_section_store_contents(output, g.section, fill.data(), offset, now)) {
          report_object_error(output_name(output), output, g.section, nullptr);
          return false;
        }
        offset += now;
        left -= now;
      }
    }
  }

  if (!output->target->copy_file_private(input, output)) {
    report_object_error(output_name(output), output, nullptr, "error copying private VEXA data");
    return false;
  }

  if (settings.alt_machine_code != 0 &&
      !vexa_select_alt_machine_code(output, static_cast<int>(settings.alt_machine_code))) {
    tool_nonfatal("this target does not support %lu alternative machine codes",
                  static_cast<unsigned long>(settings.alt_machine_code));
    if (vexa_is_elf(output) && output->format_data) {
      tool_nonfatal("treating that number as an absolute e_machine value instead");
      elf_tdata(output)->header.e_machine = static_cast<uint16_t>(settings.alt_machine_code);
    } else {
      tool_nonfatal("ignoring the alternative value");
    }
  }
  return true;
}
