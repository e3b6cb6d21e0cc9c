// Output symbols of an ELF link: every symbol bound for .symtab is staged here with its
// name interned in the output string table, and all of them are converted and written in
// one block once the string table is laid out. Also the import library: a relocatable
// object holding the output's defined globals as absolute symbols.
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include <ostrum/host.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/io.h>
#include <vexa/services.h>
#include <vexa/symbol.h>

#include "elf-final-internal.h"

using namespace elf_final;

unsigned char elf_extension_index_pending[1];

namespace elf_final {

bool write_output_at(vexa *output, uint64_t offset, const void *bytes, uint64_t count) {
  if (count == 0) return true;
  if (offset > static_cast<uint64_t>(INT64_MAX) || count > static_cast<uint64_t>(INT64_MAX)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  return vexa_file_seek(output, static_cast<int64_t>(offset), SEEK_SET) == 0 &&
         vexa_file_write(bytes, static_cast<int64_t>(count), output) == static_cast<int64_t>(count);
}

bool finish_local_symbol(elf_link_output_context *context, elf_sym_entry *symbol, vexa_section *section) {
  vexa_section *out = section->out_section;
  const uint32_t index = vexa_elf_index_of_section(context->output, out);
  if (index == ELF_INDEX_BAD) return false;
  symbol->st_shndx = index;
  symbol->st_value += section->offset_in_output;
  if (!elf_link::is_relocatable(context->info)) {
    symbol->st_value += out->address;
    finish_tls_local(context->info, symbol);
  }
  return true;
}

void finish_tls_local(vexa_link_info *info, elf_sym_entry *symbol) {
  if (elf_st_type(symbol->st_info) != STT_TLS) return;
  elf_link_table *table = elf_link_table_of(info);
  if (table != nullptr && table->tls_section != nullptr)
    symbol->st_value -= table->tls_section->address;
  else
    symbol->st_info = elf_st_info(elf_st_bind(symbol->st_info), STT_NOTYPE);
}

}  // namespace elf_final

int elf_link_stage_symbol(void *data, const char *name, elf_sym_entry *symbol, vexa_section *section,
                          elf_link_entry *entry) {
  auto *context = static_cast<elf_link_output_context *>(data);
  vexa *output = context->output;
  vexa_link_info *info = context->info;
  elf_file_data *td = elf_tdata(output);
  elf_link_table *table = elf_link_table_of(info);
  VEXA_ASSERT(td->symtab_index != 0);
  if (table == nullptr) return 0;

  const elf_backend_data *bed = elf_backend_of(output);
  if (bed->output_symbol_hook != nullptr) {
    const int answer = bed->output_symbol_hook(info, name, symbol, section, entry);
    if (answer != 1) return answer;
  }
  if (elf_st_type(symbol->st_info) == STT_GNU_IFUNC) td->ifunc_seen = 1;
  if (elf_st_bind(symbol->st_info) == STB_GNU_UNIQUE) td->unique_seen = 1;

  if (name != nullptr && name[0] != '\0' && (section == nullptr || (section->flags & EXCLUDE) == 0)) {
    uint64_t entry_number;
    const elf_prehashed_name *hashed = context->name_hash;
    if (hashed != nullptr && hashed->text == name) {
      entry_number = _vexa_elf_strtab_intern_prehashed(context->symbol_strings, name, hashed->hash, hashed->length);
      // The slot learns the entry as the hinted interning would have set it.
      if (context->name_hint != nullptr)
        *context->name_hint =
            entry_number != ELF_STRTAB_FAILED && entry_number <= UINT32_MAX ? static_cast<uint32_t>(entry_number) : 0;
    } else if (context->name_hint != nullptr) {
      entry_number = _vexa_elf_strtab_intern_hinted(context->symbol_strings, name, context->name_hint);
    } else {
      entry_number = _vexa_elf_strtab_intern(context->symbol_strings, name, false);
    }
    if (entry_number == ELF_STRTAB_FAILED || entry_number >= 0xffffffffu) return 0;
    symbol->st_name = static_cast<uint32_t>(entry_number);
  } else {
    symbol->st_name = ~0u;
  }

  if (table->output_string_count >= table->output_string_capacity) {
    const uint64_t capacity = table->output_string_capacity != 0 ? table->output_string_capacity * 2 : 20;
    if (table->output_strings_mapped != 0) {
      const uint64_t bytes = capacity * sizeof(staged_symbol);
      void *grown = mremap(table->output_strings, table->output_strings_mapped, bytes, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) {
        vexa_set_error(VEXA_E_NO_MEMORY);
        return 0;
      }
      table->output_strings = static_cast<staged_symbol *>(grown);
      table->output_strings_mapped = bytes;
    } else {
      auto *grown = static_cast<staged_symbol *>(
          vexa_heap_realloc(table->output_strings, capacity * sizeof(staged_symbol)));
      if (grown == nullptr) return 0;
      table->output_strings = grown;
    }
    table->output_string_capacity = capacity;
  }
  if (table->output_strings_mapped != 0) {
    // The mapping's pages are taken a run at a time, as the staging reaches each run,
    // in one system call rather than a trap for each page.
    constexpr uint64_t kRun = uint64_t{64} << 10;
    const uint64_t at = table->output_string_count * sizeof(staged_symbol);
    if (at % kRun < sizeof(staged_symbol)) {
      const uint64_t from = at - at % kRun;
      const uint64_t length = table->output_strings_mapped - from < kRun ? table->output_strings_mapped - from : kRun;
      madvise(reinterpret_cast<unsigned char *>(table->output_strings) + from, length, MADV_POPULATE_WRITE);
    }
  }
  staged_symbol *slot = &table->output_strings[table->output_string_count];
  slot->symbol = *symbol;
  slot->output_position = static_cast<uint32_t>(table->output_string_count);
  slot->extension_position =
      context->extension_output == elf_extension_index_pending ? output->num_symbols : 0;
  ++output->num_symbols;
  ++table->output_string_count;
  return 1;
}

bool _vexa_elf_flush_staged_symbols(elf_link_output_context *context) {
  vexa *output = context->output;
  elf_link_table *table = elf_link_table_of(context->info);
  if (table == nullptr) return false;
  const uint64_t count = table->output_string_count;
  if (count == 0) return true;
  elf_file_data *td = elf_tdata(output);
  VEXA_ASSERT(td->symtab_index != 0);
  const elf_backend_data *bed = elf_backend_of(output);
  const uint64_t symbol_size = bed->s->sizeof_sym;

  if (context->extension_output == elf_extension_index_pending) {
    auto *extension = static_cast<uint8_t *>(vexa_heap_zalloc(uint64_t{output->num_symbols} * 4 + 4));
    if (extension == nullptr) {
      context->extension_output = nullptr;
      return false;
    }
    context->extension_output = extension;
  }

  vexa_link_info *info = context->info;
  if (info->callback_table != nullptr && info->callback_table->ctf_symbols_final != nullptr)
    info->callback_table->ctf_symbols_final(table->output_strings, count, context->symbol_strings);

  // A symbol's place in .symtab is its place in the staging order (elf_link_stage_symbol),
  // so the table is converted and written a window at a time: the same bytes, without a
  // buffer of the whole table, every byte of which would be fresh memory.
  constexpr uint64_t kWindow = 8192;
  const uint64_t window = count < kWindow ? count : kWindow;
  auto *buffer = static_cast<uint8_t *>(vexa_heap_alloc(window * symbol_size));
  if (buffer == nullptr) return false;
  elf_section_header *symtab = &td->symtab_hdr;
  const uint64_t start = symtab->sh_offset + symtab->sh_size;
  bool ok = true;
  for (uint64_t first = 0; ok && first < count; first += window) {
    const uint64_t end = count - first < window ? count : first + window;
    // Each record is written whole by the conversion (every field of it): the window is
    // not cleared first.
    for (uint64_t i = first; i < end; ++i) {
      staged_symbol *staged = &table->output_strings[i];
      elf_sym_entry symbol = staged->symbol;
      symbol.st_name = symbol.st_name == ~0u
                           ? 0
                           : static_cast<uint32_t>(_vexa_elf_strtab_final_offset(context->symbol_strings,
                                                                                 symbol.st_name));
      void *extension = context->extension_output != nullptr
                            ? context->extension_output + uint64_t{staged->extension_position} * 4
                            : nullptr;
      bed->s->symbol_to_external(output, &symbol, buffer + (i - first) * symbol_size, extension);
    }
    if (ok) ok = write_output_at(output, start + first * symbol_size, buffer, (end - first) * symbol_size);
  }
  std::free(buffer);
  if (!ok) return false;

  symtab->sh_size += count * symbol_size;
  _vexa_elf_release_staged_symbols(table);
  return true;
}

// The staged array is sized once for every symbol the inputs could bring (their symbol
// tables' records), and a link stages only part of that: of a dynamic link's, about half.
// A heap block of that size is taken whole at the top of the heap, and everything the
// link allocates after it lies above it, so on the heap's huge pages its unused part was
// resident with the rest (3.4 MB of a 48 MB link). A mapping of its own holds only the
// pages the staging reaches (see elf_link_stage_symbol), grows in place or moves without
// a copy of its pages, and goes back to the host at once when the symbols are written.
bool _vexa_elf_reserve_staged_symbols(elf_link_table *table, uint64_t capacity) {
  _vexa_elf_release_staged_symbols(table);
  if (capacity == 0) capacity = 1;
  const uint64_t bytes = capacity * sizeof(staged_symbol);
  if (bytes / sizeof(staged_symbol) != capacity || bytes > SIZE_MAX) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  // A large array (a relocatable link of many objects stages millions of symbols) is on
  // huge pages, as the heap is: on small ones their first touches cost a relocatable link
  // of 16 large objects a tenth of its time. Only the huge pages the staging reaches are
  // taken, so at most one of them is partly unused; a smaller array stays on small pages,
  // where its unused part costs nothing. As for the heap, only while the host has huge
  // pages free: else each fault would wait for the host to compact its memory.
  constexpr uint64_t kHugePage = uint64_t{2} << 20;
  if (bytes >= 4 * kHugePage) ostrum_host_advise_huge(at, bytes);
  table->output_strings = static_cast<staged_symbol *>(at);
  table->output_strings_mapped = bytes;
  table->output_string_capacity = capacity;
  return true;
}

void _vexa_elf_release_staged_symbols(elf_link_table *table) {
  if (table->output_strings_mapped != 0)
    munmap(table->output_strings, table->output_strings_mapped);
  else
    std::free(table->output_strings);
  table->output_strings = nullptr;
  table->output_strings_mapped = 0;
  table->output_string_count = 0;
  table->output_string_capacity = 0;
}

bool _vexa_elf_write_import_library(vexa *output, vexa_link_info *info) {
  vexa *implib = info->implib_handle;
  if (implib == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (!vexa_assign_format(implib, VEXA_FORMAT_OBJECT) || !vexa_assign_start_address(implib, 0) ||
      !vexa_assign_file_flags(implib, output->file_flags & ~static_cast<vexa_file_flags>(HAS_RELOC | EXEC_P)))
    return false;
  const uint32_t arch = output->arch != nullptr ? static_cast<uint32_t>(output->arch->arch_code) : 0u;
  const uint32_t machine = output->arch != nullptr ? output->arch->machine : 0;
  if (!implib->target->set_machine(implib, arch, machine)) {
    const uint32_t implib_arch = implib->arch != nullptr ? static_cast<uint32_t>(implib->arch->arch_code) : 0u;
    if (output->target_by_default || implib_arch != arch) return false;
  }

  // The symbols are read back from the output file: what was written must be there.
  if (vexa_file_flush(output) != 0) return false;
  const int32_t bytes = output->target->symbol_table_bytes(output);
  if (bytes < 0) return false;
  auto **symbols = static_cast<vexa_symbol **>(vexa_heap_alloc(static_cast<uint64_t>(bytes) + sizeof(vexa_symbol *)));
  if (symbols == nullptr) return false;
  int32_t count = output->target->read_symbol_table(output, symbols);
  if (count < 0 || !implib->target->copy_header_private(output, implib)) {
    std::free(symbols);
    return false;
  }

  count = vexa_elf_keep_defined_globals(output, info, symbols, count);
  if (count == 0) {
    std::free(symbols);
    vexa_set_error(VEXA_E_NO_SYMBOLS);
    _vexa_report_error("%pB: no symbol found for import library", implib);
    return false;
  }

  auto **copies = static_cast<vexa_symbol **>(
      vexa_pool_alloc(implib, (static_cast<uint64_t>(count) + 1) * sizeof(vexa_symbol *)));
  if (copies == nullptr) {
    std::free(symbols);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto *copy = static_cast<vexa_elf_symbol *>(vexa_pool_alloc(implib, sizeof(vexa_elf_symbol)));
    if (copy == nullptr) {
      std::free(symbols);
      return false;
    }
    std::memcpy(copy, symbols[i], sizeof(vexa_elf_symbol));
    const uint64_t address = symbols[i]->section != nullptr ? symbols[i]->section->address : 0;
    copy->symbol.owner = implib;
    copy->symbol.section = vexa_abs_section;
    copy->symbol.value += address;
    copy->internal.st_shndx = ELF_INDEX_ABS;
    copy->internal.st_value = copy->symbol.value;
    copies[i] = &copy->symbol;
  }
  copies[count] = nullptr;
  std::free(symbols);
  if (!vexa_install_symbol_table(implib, copies, static_cast<uint32_t>(count))) return false;
  if (!output->target->copy_file_private(output, implib)) return false;
  info->implib_handle = nullptr;
  return vexa_close_handle(implib);
}
