// Disassembly of one object: the symbol list that names addresses, the
// printer record with quirnel's callbacks, the dynamic relocations, the
// ordering of symbols, the nearest-symbol search, and addresses printed as a
// value followed by <symbol+offset>.
#include "disassemble.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <opcodes/disasm.h>
#include <ostrum/alloc.h>
#include <sarnet/tool_helpers.h>
#include <vexa/arch.h>
#include <vexa/elf-data.h>
#include <vexa/elf.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "quirnel.h"

namespace {

// The disassembly symbol list of the object being disassembled.
std::vector<vexa_symbol *> disasm_symbols;
const vexa_section *sorting_section = nullptr;

// Target vectors copied for -EB/-EL. A handle keeps pointing at its copy until
// it is closed, so the copies stay until the run ends.
std::vector<std::unique_ptr<vexa_target>> endian_override_vectors;

const char *file_name_of(const vexa *handle) { return handle->file_name ? handle->file_name : ""; }

const char *section_name_of(const vexa_section *section) {
  return section && section->name ? section->name : "";
}

bool begins_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool is_file_symbol(const vexa_symbol *symbol) {
  if (symbol->flags & SYM_FILE_NAME) return true;
  const char *name = symbol->name ? symbol->name : "";
  size_t length = strlen(name);
  return length > 2 && name[length - 2] == '.' && (name[length - 1] == 'o' || name[length - 1] == 'a');
}

bool is_compiler_marker(const char *name) {
  return name && (strstr(name, "gnu_compiled") || strstr(name, "gcc2_compiled"));
}

bool owned_by_elf(const vexa_symbol *symbol) { return symbol->owner && vexa_is_elf(symbol->owner); }

// A symbol labels code only when it names a place: not empty, not a debugging
// or section symbol (the PLT and GOT section symbols excepted), and neither
// undefined nor common.
bool keeps_for_disassembly(const vexa_symbol *symbol) {
  if (!symbol || !symbol->name || symbol->name[0] == '\0' || !symbol->section) return false;
  if ((symbol->flags & (SYM_DEBUG_INFO | SYM_SECTION)) && !begins_with(symbol->name, ".plt") &&
      strcmp(symbol->name, ".got") != 0)
    return false;
  if (vexa_is_und_section(symbol->section)) return false;
  if (symbol->section->flags & COMMON_SYMBOLS) return false;
  return true;
}

void build_symbol_list() {
  object_state &obj = current_object;
  vexa_symbol **source = obj.symbol_count > 0 ? obj.symbols : obj.dynamic_symbols;
  int32_t count = obj.symbol_count > 0 ? obj.symbol_count : obj.dynamic_symbol_count;
  disasm_symbols.clear();
  disasm_symbols.reserve(static_cast<size_t>(std::max(count, 0)) + static_cast<size_t>(std::max(obj.synthetic_count, 0)));
  for (int32_t i = 0; i < count && source; ++i)
    if (keeps_for_disassembly(source[i])) disasm_symbols.push_back(source[i]);
  for (int32_t i = 0; i < obj.synthetic_count && obj.synthetic_symbols; ++i)
    disasm_symbols.push_back(&obj.synthetic_symbols[i]);
}

// Symbol acceptance of the nearest-symbol search: with `want_section` the
// symbol must sit in a section of the listed section's name and not in another
// section of the same file; the printer's filter always has its say.
bool acceptable(vexa_symbol *symbol, disasm_info *info, bool want_section) {
  if (!symbol) return false;
  if (want_section) {
    const vexa_section *listed = info->current_section;
    const vexa_section *own = symbol->section;
    if (listed && own && own != listed && own->owner == listed->owner) return false;
    if (strcmp(section_name_of(own), section_name_of(listed)) != 0) return false;
  }
  return info->symbol_acceptable(symbol, info);
}

// Step 7 of the search: in an executable, an address that a dynamic relocation
// patches is better named by the relocation's symbol.
vexa_symbol *dynamic_reloc_symbol(const dumper_disasm_context *context, uint64_t address) {
  vexa_reloc **relocs = context->dynamic_relocs;
  int32_t count = context->dynamic_reloc_count;
  if (!relocs || count <= 0) return nullptr;
  if (relocs[0]->site > address || relocs[count - 1]->site < address) return nullptr;
  int32_t low = 0, high = count;
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    uint64_t site = relocs[middle]->site;
    if (site < address) {
      low = middle + 1;
    } else if (site > address) {
      high = middle;
    } else {
      while (middle > 0 && relocs[middle - 1]->site == address) --middle;
      for (; middle < count && relocs[middle]->site == address; ++middle) {
        vexa_symbol **slot = relocs[middle]->symbol_ref;
        if (slot && *slot && !((*slot)->section && vexa_is_abs_section((*slot)->section))) return *slot;
      }
      return nullptr;
    }
  }
  return nullptr;
}

uint32_t file_offset_at(const vexa_section *section, uint64_t address) {
  // Printed as a 32-bit value, as this column always has been.
  return static_cast<uint32_t>(static_cast<uint64_t>(section->file_position) + (address - section->address));
}

}  // namespace

dumper_disasm_context *disasm_context_of(disasm_info *info) {
  return static_cast<dumper_disasm_context *>(info->caller_data);
}

void set_sorting_section(const vexa_section *section) { sorting_section = section; }

uint64_t disasm_elf_symbol_size(const vexa_symbol *symbol) {
  if (!owned_by_elf(symbol) || (symbol->flags & (SYM_SECTION | SYM_SYNTHETIC))) return 0;
  return reinterpret_cast<const vexa_elf_symbol *>(symbol)->internal.st_size;
}

uint64_t disasm_symbol_address(const vexa_symbol *symbol) {
  return (symbol->section ? symbol->section->address : 0) + symbol->value;
}

void growing_text_buffer_init(growing_text_buffer *text, uint64_t size) {
  text->buffer = static_cast<char *>(ostrum_alloc(size));
  text->size = size;
  text->used = 0;
  text->buffer[0] = '\0';
}

void growing_text_buffer_reset(growing_text_buffer *text) {
  text->used = 0;
  text->buffer[0] = '\0';
}

void growing_text_buffer_free(growing_text_buffer *text) {
  free(text->buffer);
  *text = growing_text_buffer{};
}

int print_to_stream(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

int print_to_text_buffer(void *buffer, const char *format, ...) {
  auto *text = static_cast<growing_text_buffer *>(buffer);
  for (;;) {
    uint64_t space = text->size - text->used;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text->buffer + text->used, space, format, args);
    va_end(args);
    if (n < 0) return n;
    if (static_cast<uint64_t>(n) < space) {
      text->used += static_cast<uint64_t>(n);
      return n;
    }
    text->size = 2 * (text->size + static_cast<uint64_t>(n));
    text->buffer = static_cast<char *>(ostrum_realloc(text->buffer, text->size));
  }
}

int order_disasm_symbols(const void *a, const void *b) {
  const vexa_symbol *x = *static_cast<vexa_symbol *const *>(a);
  const vexa_symbol *y = *static_cast<vexa_symbol *const *>(b);

  uint64_t ax = disasm_symbol_address(x), ay = disasm_symbol_address(y);
  if (ax != ay) return ax < ay ? -1 : 1;

  if (sorting_section) {
    const char *preferred = section_name_of(sorting_section);
    bool xs = strcmp(section_name_of(x->section), preferred) == 0;
    bool ys = strcmp(section_name_of(y->section), preferred) == 0;
    if (xs != ys) return xs ? -1 : 1;
  }

  const char *xn = x->name ? x->name : "";
  const char *yn = y->name ? y->name : "";
  bool xm = is_compiler_marker(xn), ym = is_compiler_marker(yn);
  if (xm != ym) return xm ? 1 : -1;

  bool xf = is_file_symbol(x), yf = is_file_symbol(y);
  if (xf != yf) return xf ? 1 : -1;

  // Flags whose holders go after the others, then flags whose holders go first.
  static constexpr vexa_symbol_flags later[] = {SYM_DEBUG_INFO, SYM_SECTION};
  for (vexa_symbol_flags flag : later) {
    bool xh = x->flags & flag, yh = y->flags & flag;
    if (xh != yh) return xh ? 1 : -1;
  }
  static constexpr vexa_symbol_flags earlier[] = {SYM_FUNCTION, SYM_DATA_OBJECT};
  for (vexa_symbol_flags flag : earlier) {
    bool xh = x->flags & flag, yh = y->flags & flag;
    if (xh != yh) return xh ? -1 : 1;
  }
  {
    bool xh = x->flags & SYM_LOCAL, yh = y->flags & SYM_LOCAL;
    if (xh != yh) return xh ? 1 : -1;
    xh = x->flags & SYM_GLOBAL;
    yh = y->flags & SYM_GLOBAL;
    if (xh != yh) return xh ? -1 : 1;
  }

  if (owned_by_elf(x) && owned_by_elf(y)) {
    uint64_t xsize = disasm_elf_symbol_size(x), ysize = disasm_elf_symbol_size(y);
    if (xsize != ysize) return xsize > ysize ? -1 : 1;
  }

  bool xdot = xn[0] == '.', ydot = yn[0] == '.';
  if (xdot != ydot) return xdot ? 1 : -1;

  return strcmp(xn, yn);
}

vexa_symbol *nearest_symbol_for_address(uint64_t address, disasm_info *info, int64_t *place) {
  vexa_symbol **sorted = info->sorted_symbols;
  int64_t count = info->sorted_count;
  if (!sorted || count <= 0) return nullptr;
  dumper_disasm_context *context = disasm_context_of(info);
  vexa *handle = context->handle;
  const vexa_section *section = info->current_section;

  // The search keeps the interval (low, high].
  int64_t low = 0, high = count;
  while (low + 1 < high) {
    int64_t middle = (low + high) / 2;
    uint64_t at = disasm_symbol_address(sorted[middle]);
    if (at > address) {
      high = middle;
    } else if (at < address) {
      low = middle;
    } else {
      low = middle;
      break;
    }
  }

  int64_t found = low;
  uint64_t found_address = disasm_symbol_address(sorted[found]);
  while (found > 0 && disasm_symbol_address(sorted[found - 1]) == found_address) --found;

  int64_t last_examined = found;
  for (int64_t i = found; i < high && disasm_symbol_address(sorted[i]) == found_address; ++i) {
    last_examined = i;
    if (acceptable(sorted[i], info, true)) {
      if (place) *place = i;
      return sorted[i];
    }
  }

  bool want_section = context->require_section != 0;
  if (!want_section && (handle->file_flags & HAS_RELOC) && section) {
    uint32_t opb = info->unit_octets ? info->unit_octets : 1;
    want_section = address >= section->address && address - section->address < section->size / opb;
  }

  if (!acceptable(sorted[found], info, want_section)) {
    int64_t chosen = -1;
    for (int64_t i = last_examined; i >= 0; --i) {
      if (!acceptable(sorted[i], info, want_section)) continue;
      if (chosen < 0) {
        chosen = i;
      } else if (disasm_symbol_address(sorted[i]) == disasm_symbol_address(sorted[chosen])) {
        chosen = i;
      } else {
        break;
      }
    }
    if (chosen < 0) {
      for (int64_t i = found + 1; i < count; ++i) {
        if (acceptable(sorted[i], info, want_section)) {
          chosen = i;
          break;
        }
      }
    }
    if (chosen < 0) return nullptr;
    found = chosen;
  }

  vexa_symbol *symbol = sorted[found];
  if (!want_section && symbol->value != address && !(symbol->flags & SYM_SYNTHETIC)) {
    if (vexa_symbol *patched = dynamic_reloc_symbol(context, address)) {
      if (place) *place = found;
      return patched;
    }
  }
  if (place) *place = found;
  return symbol;
}

int dumper_symbol_at_address(uint64_t address, disasm_info *info) {
  vexa_symbol *symbol = nearest_symbol_for_address(address, info, nullptr);
  return symbol && disasm_symbol_address(symbol) == address ? 1 : 0;
}

void dumper_print_address_callback(uint64_t address, disasm_info *info) {
  print_disasm_address(address, info, !settings.prefix_addresses);
}

void print_hex_value(uint64_t value, disasm_info *info, bool skip_zeros) {
  char text[VEXA_ADDRESS_TEXT_SIZE];
  vexa_format_address(disasm_context_of(info)->handle, text, value);
  const char *shown = text;
  if (skip_zeros) {
    while (shown[0] == '0' && shown[1] != '\0') ++shown;
  }
  info->print_fn(info->print_sink, "%s", shown);
}

void print_address_with_symbol(vexa *handle, vexa_section *section, vexa_symbol *symbol, uint64_t address,
                               disasm_info *info, bool skip_zeros) {
  if (!settings.no_addresses) {
    print_hex_value(address, info, skip_zeros);
    info->print_fn(info->print_sink, " ");
  }
  if (!symbol) {
    info->print_fn(info->print_sink, "<%s", printable_text(section_name_of(section)));
    uint64_t base = section ? section->address : 0;
    if (address < base) {
      info->print_fn(info->print_sink, "-0x");
      print_hex_value(base - address, info, true);
    } else if (address > base) {
      info->print_fn(info->print_sink, "+0x");
      print_hex_value(address - base, info, true);
    }
    info->print_fn(info->print_sink, ">");
  } else {
    info->print_fn(info->print_sink, "<");
    print_symbol_name(handle, info, symbol);
    uint64_t at = disasm_symbol_address(symbol);
    bool undefined = symbol->section && vexa_is_und_section(symbol->section);
    if (at == address) {
      // exactly at the symbol
    } else if (undefined && (handle->file_flags & (EXEC_P | DYNAMIC))) {
      // An undefined symbol of a linked file has no value to count from.
    } else if (at > address) {
      info->print_fn(info->print_sink, "-0x");
      print_hex_value(at - address, info, true);
    } else {
      info->print_fn(info->print_sink, "+0x");
      print_hex_value(address - at, info, true);
    }
    info->print_fn(info->print_sink, ">");
  }
  if (settings.file_offsets && section)
    info->print_fn(info->print_sink, " (File Offset: 0x%" PRIx32 ")", file_offset_at(section, address));
}

void print_disasm_address(uint64_t address, disasm_info *info, bool skip_zeros) {
  dumper_disasm_context *context = disasm_context_of(info);
  if (info->sorted_count <= 0) {
    if (settings.no_addresses) return;
    info->print_fn(info->print_sink, "0x");
    print_hex_value(address, info, skip_zeros);
    if (settings.file_offsets && info->current_section)
      info->print_fn(info->print_sink, " (File Offset: 0x%" PRIx32 ")", file_offset_at(info->current_section, address));
    return;
  }
  print_address_with_symbol(context->handle, info->current_section,
                            nearest_symbol_for_address(address, info, nullptr), address, info, skip_zeros);
}

void disassemble_object(vexa *handle) {
  // Source lines and line numbers beside the instructions come with later
  // work; the listing itself goes on without them.
  if (settings.source || settings.line_numbers) {
    static bool reported = false;
    if (!reported) tool_nonfatal("source and line interleave (-S, -l, --source-comment) is not available in this build");
    reported = true;
    settings.exit_status = 1;
  }

  build_symbol_list();

  dumper_disasm_context context{};
  context.handle = handle;
  context.requested_symbol = settings.disassemble_symbol;

  disasm_info info;
  disasm_info_init(&info, stdout, print_to_stream);
  info.caller_data = &context;
  info.print_address = dumper_print_address_callback;
  info.symbol_at_address = dumper_symbol_at_address;

  if (settings.machine) {
    const vexa_arch_info *record = vexa_arch_lookup_by_name(settings.machine);
    if (!record) tool_fatal("can't use supplied machine %s", settings.machine);
    vexa_assign_arch_info(handle, record);
  }

  if (settings.endian != VEXA_ENDIAN_NONE) {
    auto copy = std::make_unique<vexa_target>(*handle->target);
    copy->data_endian = static_cast<uint32_t>(settings.endian);
    handle->target = copy.get();
    endian_override_vectors.push_back(std::move(copy));
  }

  uint32_t data_endian = handle->target->data_endian;
  context.printer = disasm_for_architecture(vexa_arch_of(handle), data_endian == VEXA_ENDIAN_BIG,
                                            vexa_mach_of(handle), handle);
  if (!context.printer) {
    tool_nonfatal("can't disassemble for architecture %s\n", vexa_arch_mach_display_name(vexa_arch_of(handle), 0));
    settings.exit_status = 1;
    disasm_symbols.clear();
    return;
  }

  info.object_flavour = handle->target->file_flavour;
  info.arch_code = vexa_arch_of(handle);
  info.machine = vexa_mach_of(handle);
  info.option_text = settings.disassembler_options;
  info.unit_octets = vexa_section_octets_per_byte(handle, nullptr);
  if (info.unit_octets == 0) info.unit_octets = 1;
  info.zero_run_threshold = 8;
  info.zero_run_tail = 3;
  info.wants_relocations = 0;
  if (data_endian == VEXA_ENDIAN_BIG || data_endian == VEXA_ENDIAN_LITTLE) {
    uint32_t order = data_endian == VEXA_ENDIAN_BIG ? DISASM_ORDER_BIG : DISASM_ORDER_LITTLE;
    info.data_order = info.code_order = info.display_order = order;
  } else {
    info.data_order = info.code_order = DISASM_ORDER_UNKNOWN;
  }
  if (info.object_flavour == DISASM_FLAVOUR_ELF) {
    if (const elf_file_data *elf = elf_tdata(handle)) info.owner_elf_class = elf->header.e_ident[EI_CLASS];
  }

  disasm_prepare_target(&info);

  vexa_reloc **dynamic_relocs = nullptr;
  int32_t size = handle->target->dynamic_reloc_bytes(handle);
  if (size < 0) {
    if (settings.dynamic_relocs) fatal_library_error(file_name_of(handle));
  } else if (size > 0) {
    dynamic_relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(size)));
    int32_t count = handle->target->read_dynamic_relocs(handle, dynamic_relocs, current_object.dynamic_symbols);
    if (count < 0) {
      free(dynamic_relocs);
      fatal_library_error(file_name_of(handle));
    }
    if (count > 0) qsort(dynamic_relocs, static_cast<size_t>(count), sizeof(vexa_reloc *), compare_relocs_by_address);
    context.dynamic_relocs = dynamic_relocs;
    context.dynamic_reloc_count = count;
  }

  info.sorted_symbols = disasm_symbols.data();
  info.sorted_count = static_cast<int32_t>(disasm_symbols.size());

  vexa_map_over_sections(handle, disassemble_section, &info);

  free(dynamic_relocs);
  disasm_symbols.clear();
  disasm_symbols.shrink_to_fit();
  sorting_section = nullptr;
  disasm_release_target(&info);
}
