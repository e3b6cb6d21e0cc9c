// The RISC-V link table and its entries, the GOT sections, and the scan that
// counts GOT, PLT and dynamic-relocation needs of each input section while
// symbols are added.
#include <vexa/riscv/riscv-link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-dynreloc.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/section.h>

#include "riscv/riscv-link-internal.h"

vexa_hash_entry *riscv_link_entry_new(vexa_hash_entry *memory, vexa_hash_table *table, const char *name) {
  if (memory == nullptr) {
    memory = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(riscv_link_entry)));
    if (memory == nullptr) return nullptr;
  }
  memory = _vexa_elf_link_hash_entry_new(memory, table, name);
  if (memory == nullptr) return nullptr;
  reinterpret_cast<riscv_link_entry *>(memory)->got_kind = 0;
  return memory;
}

namespace {

void release_riscv_link_table(vexa *output) {
  if (output != nullptr && output->link_output && output->link_slot.table != nullptr) {
    auto *table = reinterpret_cast<riscv_link_table *>(output->link_slot.table);
    vexa_elf_release_symbol_cache(&table->local_symbol_cache);
    riscv_release_relax_memo(table);
    riscv_release_pcrel_scratch(table);
    _vexa_elf_release_dynreloc_places(&table->dynreloc_places);
  }
  _vexa_elf_link_table_free(output);
}

} // namespace

vexa_link_hash_table *riscv_elf_new_link_table(vexa *output) {
  auto *table = static_cast<riscv_link_table *>(std::calloc(1, sizeof(riscv_link_table)));
  if (table == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  if (!_vexa_elf_link_table_setup(&table->elf, output, riscv_link_entry_new, sizeof(riscv_link_entry),
                                  RISCV_LINK_OWNER_ID)) {
    std::free(table);
    return nullptr;
  }
  table->elf.base.release_table = release_riscv_link_table;
  std::memset(table->local_symbol_cache.indexes, 0xff, sizeof table->local_symbol_cache.indexes);
  table->max_alignment = ~uint64_t{0};
  return &table->elf.base;
}

void riscv_elf_merge_indirect(vexa_link_info *info, elf_link_entry *direct, elf_link_entry *indirect) {
  auto *to = reinterpret_cast<riscv_link_entry *>(direct);
  auto *from = reinterpret_cast<riscv_link_entry *>(indirect);
  if (indirect->base.state == LINK_INDIRECT && direct->got_info.refcount <= 0) {
    to->got_kind = from->got_kind;
    from->got_kind = 0;
  }
  _vexa_elf_merge_indirect_entry(info, direct, indirect);
}

namespace {

vexa_section *make_linker_section(vexa *owner, const char *name, vexa_section_flags flags, uint32_t align_log2) {
  vexa_section *s = vexa_add_duplicate_section_flags(owner, name, flags);
  if (s != nullptr) s->align_log2 = align_log2;
  return s;
}

} // namespace

bool riscv_make_got_sections(vexa *owner, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->got_section != nullptr) return true;
  const elf_backend_data *bed = elf_backend_of(owner);
  if (bed == nullptr) bed = elf_link_output_backend(info);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const vexa_section_flags flags = bed->dynamic_section_flags;
  const uint32_t align = bed->s->address_bits == 64 ? 3 : 2;
  const uint64_t word = bed->s->address_bits / 8;
  const bool rela = (bed->feature_bits & ELF_FEATURE_PLT_RELA) != 0;
  table->got_reloc_section = make_linker_section(owner, rela ? ".rela.got" : ".rel.got", flags | READONLY, align);
  if (table->got_reloc_section == nullptr) return false;
  table->got_section = make_linker_section(owner, ".got", flags, align);
  if (table->got_section == nullptr) return false;
  table->got_section->size = bed->got_reserved_bytes;
  if ((bed->feature_bits & ELF_FEATURE_WANT_GOT_PLT) != 0) {
    table->gotplt_section = make_linker_section(owner, ".got.plt", flags, align);
    if (table->gotplt_section == nullptr) return false;
    table->gotplt_section->size = 2 * word;
  }
  if ((bed->feature_bits & ELF_FEATURE_WANT_GOT_SYM) != 0) {
    table->got_symbol = _vexa_elf_define_linker_symbol(owner, info, table->got_section, "_GLOBAL_OFFSET_TABLE_");
    if (table->got_symbol == nullptr) return false;
  }
  return true;
}

bool riscv_note_got_use(vexa *input, vexa_link_info *info, elf_link_entry *entry, uint64_t local_index) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->got_section == nullptr) {
    vexa *owner = table->dynamic_owner != nullptr ? table->dynamic_owner : input;
    if (!riscv_make_got_sections(owner, info)) return false;
  }
  if (entry != nullptr) {
    entry->got_info.refcount += 1;
    return true;
  }
  elf_file_data *fd = elf_tdata(input);
  const uint64_t local_count = fd->symtab_hdr.sh_info;
  if (local_index >= local_count) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (fd->local_got == nullptr) {
    // Counters first, then one GOT kind byte per local symbol.
    if (local_count > (UINT64_MAX / 9)) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    void *block = vexa_pool_zalloc(input, local_count * (sizeof(int64_t) + 1));
    if (block == nullptr) return false;
    fd->local_got = block;
    reinterpret_cast<riscv_elf_file_data *>(fd)->local_got_kind = static_cast<int64_t *>(block) + local_count;
  }
  static_cast<int64_t *>(fd->local_got)[local_index] += 1;
  return true;
}

bool riscv_elf_create_dynamic_sections(vexa *owner, vexa_link_info *info) {
  riscv_link_table *table = riscv_link_table_of(info);
  VEXA_ASSERT(table != nullptr);
  if (table == nullptr) return false;
  if (!riscv_make_got_sections(owner, info)) return false;
  if (!_vexa_elf_make_plt_and_copy_sections(owner, info)) return false;
  const bool pic = info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED;
  if (!pic) {
    table->tdata_dyn_section = vexa_add_duplicate_section_flags(
        owner, ".tdata.dyn", ALLOC | LOAD | DATA | CONTENTS | THREAD_LOCAL | LINKER_MADE);
  }
  if (table->elf.plt_section == nullptr || table->elf.plt_reloc_section == nullptr ||
      table->elf.copy_bss_section == nullptr ||
      (!pic && (table->elf.copy_bss_reloc_section == nullptr || table->tdata_dyn_section == nullptr)))
    _vexa_fatal_abort(__FILE__, __LINE__, "riscv_elf_create_dynamic_sections");
  return true;
}

namespace {

bool output_pic(const vexa_link_info *info) {
  return info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED;
}

uint8_t *local_kind_byte(vexa *input, uint64_t index) {
  auto *fd = reinterpret_cast<riscv_elf_file_data *>(elf_tdata(input));
  return fd->local_got_kind != nullptr ? static_cast<uint8_t *>(fd->local_got_kind) + index : nullptr;
}

bool report_mixed_got_kind(vexa *input, const elf_link_entry *entry) {
  std::string storage;
  const char *name = riscv_link_internal::reference_name(entry, storage);
  _vexa_report_error("%pB: `%s' accessed both as normal and thread local symbol", input,
                     name != nullptr ? name : "<local>");
  return false;
}

// Relocations that only mark a place or take a difference of two addresses: a difference
// of a function's own addresses is what it should be, whatever the function's type.
constexpr bool takes_no_symbol_address(uint64_t type) {
  switch (type) {
  case R_RISCV_NONE: case R_RISCV_RELAX: case R_RISCV_ALIGN:
  case R_RISCV_GNU_VTINHERIT: case R_RISCV_GNU_VTENTRY:
  case R_RISCV_ADD8: case R_RISCV_ADD16: case R_RISCV_ADD32: case R_RISCV_ADD64:
  case R_RISCV_SUB8: case R_RISCV_SUB16: case R_RISCV_SUB32: case R_RISCV_SUB64: case R_RISCV_SUB6:
  case R_RISCV_SET6: case R_RISCV_SET8: case R_RISCV_SET16: case R_RISCV_SET32:
  case R_RISCV_SET_ULEB128: case R_RISCV_SUB_ULEB128:
    return true;
  default:
    return false;
  }
}

// What the scan does for a record of a type, beyond the checks every record gets.
enum scan_step : uint8_t {
  kScanNothing,
  kScanGot,             // a GOT slot of a kind
  kScanPlt,             // a PLT entry if the symbol turns out to need one
  kScanStaticUnlessPic, // a direct reference outside position-independent output
  kScanTprelHi,
  kScanHi,
  kScanStatic,          // a direct reference
  kScanVtInherit,
  kScanVtEntry,
  kScanRelax,           // the relaxation passes' mark
  kScanAlign,           // an alignment the relaxation keeps
};
constexpr uint8_t kScanStepMask = 0x7f;
// The steps a reference to a local symbol may take outside position-independent output.
constexpr uint32_t kLocalSteps = 1u << kScanGot | 1u << kScanVtInherit | 1u << kScanVtEntry;
// The record's symbol address is taken: the site must not bind to an indirect function's
// resolver.
constexpr uint8_t kScanTakesAddress = 0x80;

// One byte for each type a record's low byte can name, made once when this file is
// compiled: the scan looks the byte up rather than testing the type against each case in
// turn (the link of a C++ test program scans some 1.7 million records).
struct scan_rows {
  uint8_t row[256];
};

constexpr scan_rows make_scan_rows() {
  scan_rows rows{};
  for (uint32_t type = 0; type < 256; ++type) {
    scan_step step = kScanNothing;
    switch (type) {
    case R_RISCV_TLS_GD_HI20: case R_RISCV_TLS_GOT_HI20: case R_RISCV_GOT_HI20:
      step = kScanGot;
      break;
    case R_RISCV_CALL_PLT: case R_RISCV_PLT32:
      step = kScanPlt;
      break;
    case R_RISCV_CALL: case R_RISCV_JAL: case R_RISCV_BRANCH: case R_RISCV_RVC_BRANCH: case R_RISCV_RVC_JUMP:
    case R_RISCV_PCREL_HI20:
      step = kScanStaticUnlessPic;
      break;
    case R_RISCV_TPREL_HI20:
      step = kScanTprelHi;
      break;
    case R_RISCV_HI20:
      step = kScanHi;
      break;
    case R_RISCV_COPY: case R_RISCV_JUMP_SLOT: case R_RISCV_RELATIVE: case R_RISCV_64: case R_RISCV_32:
      step = kScanStatic;
      break;
    case R_RISCV_GNU_VTINHERIT:
      step = kScanVtInherit;
      break;
    case R_RISCV_GNU_VTENTRY:
      step = kScanVtEntry;
      break;
    case R_RISCV_RELAX:
      step = kScanRelax;
      break;
    case R_RISCV_ALIGN:
      step = kScanAlign;
      break;
    default:
      break;
    }
    rows.row[type] = static_cast<uint8_t>(step | (takes_no_symbol_address(type) ? 0 : kScanTakesAddress));
  }
  return rows;
}

constexpr scan_rows kScanRows = make_scan_rows();
static_assert(R_RISCV_DELETE >= 256, "the linker's marker lies past the rows");

// Local symbol `index` of the input as the scan reads it (its type and section, which
// nothing changes while the scan runs): straight from the local table once the cache has
// read it for this input, which nearly every record of a section finds; otherwise
// through the cache, which reads the table (or the one symbol of a table it could not
// read whole) and reports what it cannot read.
const elf_sym_entry *scanned_local(riscv_link_table *table, vexa *input, uint64_t index) {
  const elf_symbol_cache &cache = table->local_symbol_cache;
  if (cache.owner == input && index < cache.local_count) return &cache.locals[index];
  return vexa_elf_cached_local_symbol(&table->local_symbol_cache, input, static_cast<uint32_t>(index));
}

// The name of the indirect function (STT_GNU_IFUNC) defined in a regular object that the
// relocation's symbol is, or null. Such a symbol's value is its resolver; a reference
// must reach the function the resolver picks at start-up, through an indirect PLT entry
// or GOT slot that R_RISCV_IRELATIVE fills, and this back end makes neither.
const char *own_indirect_function(vexa *input, riscv_link_table *table, const elf_link_entry *entry,
                                  uint64_t index) {
  if (entry != nullptr) {
    const bool defined = entry->base.state == LINK_DEFINED || entry->base.state == LINK_DEFINED_WEAK;
    return entry->elf_type == STT_GNU_IFUNC && defined && entry->defined_by_regular ? entry->base.root.key
                                                                                     : nullptr;
  }
  if (index == 0) return nullptr;
  const uint64_t local_count = elf_tdata(input)->symtab_hdr.sh_info;
  // The look through holds while the cache keeps this input's symbols.
  if (table->local_symbol_cache.owner != input) table->ifunc_scan_owner = nullptr;
  if (table->ifunc_scan_owner == input && table->ifunc_scan_none && index < local_count) return nullptr;
  const elf_sym_entry *sym = scanned_local(table, input, index);
  // The first reference of an input to a local symbol reads its local symbols whole (when
  // they can be): one look through them answers every later reference to one of them.
  const elf_symbol_cache &cache = table->local_symbol_cache;
  if (table->ifunc_scan_owner != input && cache.owner == input && cache.locals != nullptr &&
      cache.local_count == local_count) {
    table->ifunc_scan_owner = input;
    table->ifunc_scan_none = true;
    for (uint64_t i = 1; i < local_count; ++i)
      if (elf_st_type(cache.locals[i].st_info) == STT_GNU_IFUNC && cache.locals[i].st_shndx != SHN_UNDEF) {
        table->ifunc_scan_none = false;
        break;
      }
  }
  if (sym == nullptr || elf_st_type(sym->st_info) != STT_GNU_IFUNC || sym->st_shndx == SHN_UNDEF) return nullptr;
  const char *name = vexa_elf_symbol_name_text(input, &elf_tdata(input)->symtab_hdr, sym, nullptr);
  return name != nullptr ? name : "<local>";
}

// The dynamic relocation section of the section being scanned, once made or passed over.
struct scanned_reloc_section {
  vexa_section *made = nullptr;
  bool passed = false;
};

// Whether the site of a static relocation may need a dynamic one, before the section's
// flags are looked at.
inline bool dynamic_reloc_needed(const vexa_link_info *info, const elf_link_entry *entry, bool pcrel) {
  if (output_pic(info))
    return !pcrel || (entry != nullptr && (!info->symbolic || entry->base.state == LINK_DEFINED_WEAK ||
                                           !entry->defined_by_regular));
  return entry != nullptr && (entry->base.state == LINK_DEFINED_WEAK || !entry->defined_by_regular);
}

// Counts one dynamic relocation the site of a static relocation may need: one in an
// allocated section for which dynamic_reloc_needed holds, as the scan tests before the call.
bool count_dynamic_reloc(vexa *input, vexa_link_info *info, riscv_link_table *table, vexa_section *section,
                         elf_link_entry *entry, uint64_t symbol_index, bool pcrel, scanned_reloc_section *reloc_section) {
  const bool pic = output_pic(info);
  if (reloc_section->made == nullptr) {
    vexa *owner = table->elf.dynamic_owner != nullptr ? table->elf.dynamic_owner : input;
    // Outside position-independent output the sizing keeps a global's tallies only once its
    // mark of a reference outside the GOT (set below for every counted site) is taken back,
    // which the placing of dynamic symbols does only for a symbol no regular object
    // defines; the scan runs once every input is in, and a definition by a regular object
    // is never taken back from a symbol a kept section refers to. A weak definition of such
    // an object (every inline function of a C++ unit) counts here all the same, but its
    // sites get no record: the section for them is not made unless something must list
    // every section made.
    const bool may_keep = pic || entry == nullptr || info->keep_unused_dynamic_reloc_sections ||
                          !entry->defined_by_regular ||
                          (entry->base.state != LINK_DEFINED && entry->base.state != LINK_DEFINED_WEAK);
    if (may_keep) {
      reloc_section->made = _vexa_elf_dynamic_reloc_section_for(
          section, owner, elf_link_output_backend(info)->s->address_bits == 64 ? 3 : 2, input, true,
          table->dynreloc_places);
      if (reloc_section->made == nullptr) return false;
    } else if (!reloc_section->passed) {
      if (!_vexa_elf_pass_dynamic_reloc_section(&table->dynreloc_places, section, owner, input, true)) return false;
      reloc_section->passed = true;
    }
  }
  dyn_reloc_tally **head;
  if (entry != nullptr) {
    head = &entry->dyn_reloc_tallies;
  } else {
    const elf_sym_entry *sym = scanned_local(table, input, symbol_index);
    if (sym == nullptr) return false;
    vexa_section *target = section;
    elf_file_data *fd = elf_tdata(input);
    if (sym->st_shndx != 0 && sym->st_shndx < fd->section_count && fd->section_headers[sym->st_shndx] != nullptr &&
        fd->section_headers[sym->st_shndx]->section != nullptr)
      target = fd->section_headers[sym->st_shndx]->section;
    elf_section_data *data = elf_section_data_of(target);
    if (data == nullptr) return false;
    head = reinterpret_cast<dyn_reloc_tally **>(&data->local_dynrel);
  }
  dyn_reloc_tally *tally = *head;
  if (tally == nullptr || tally->section != section) {
    vexa *owner = table->elf.dynamic_owner != nullptr ? table->elf.dynamic_owner : input;
    tally = static_cast<dyn_reloc_tally *>(vexa_pool_zalloc(owner, sizeof(dyn_reloc_tally)));
    if (tally == nullptr) return false;
    tally->next = *head;
    tally->section = section;
    *head = tally;
    if (entry == nullptr) ++table->local_dynrel_tallies;
  }
  tally->count += 1;
  if (pcrel) tally->pc_count += 1;
  return true;
}

} // namespace

namespace {

// The scan of one section's records; kIs64 for a 64-bit output, whose records keep the type
// in the low word of r_info and the symbol in the high one.
template <bool kIs64>
bool scan_records(vexa *input, vexa_link_info *info, riscv_link_table *table, vexa_section *section,
                  const elf_reloc_entry *relocs) {
  const bool pic = output_pic(info);
  elf_file_data *fd = elf_tdata(input);
  const elf_section_header &symtab = fd->symtab_hdr;
  const uint64_t symbol_count = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  // A file without a symbol table may still name symbol 0.
  const uint64_t index_limit = symbol_count != 0 ? symbol_count : 1;
  const uint64_t local_count = symtab.sh_info;
  elf_link_entry **const sym_hashes = fd->sym_hashes;
  // Past this index a record fails: past the table, or a global of an input whose globals
  // have no entries.
  const uint64_t entry_limit = sym_hashes != nullptr ? index_limit : std::min(index_limit, local_count);
  // A dynamic relocation is counted only for a site of an allocated section.
  const bool allocated = (section->flags & ALLOC) != 0;
  const uint64_t record_count = section->num_relocs;
  scanned_reloc_section reloc_section;
  riscv_scanned_marks marks;
  marks.aligns_listed = record_count <= UINT32_MAX;
  // Set once a look at the input's local symbols found no indirect function among them:
  // while the scan of this section runs, the cache keeps this input's symbols, and a
  // reference to a local one needs no further look.
  bool locals_plain = false;

  const elf_reloc_entry *const end = relocs + record_count;
  for (const elf_reloc_entry *at = relocs; at != end; ++at) {
    const elf_reloc_entry &rel = *at;
    const uint64_t r_info = rel.r_info;
    const uint64_t type = kIs64 ? (r_info & 0xffffffff) : (r_info & 0xff);
    uint8_t row;
    if (type < 256) [[likely]] {
      row = kScanRows.row[type];
    } else {
      // No file may carry the number of the linker's own deletion marker: relaxation would
      // take the record for one of its deletions.
      if (type == R_RISCV_DELETE) {
        const vexa_link_callbacks *cb = info->callback_table;
        if (cb != nullptr && cb->error_message != nullptr)
          cb->error_message("%X%P: %pB: unsupported relocation type 0x100\n", input);
        static_assert(R_RISCV_DELETE == 0x100, "the message names the marker's number");
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      // A type of no row takes its symbol's address, as far as the scan can tell.
      row = kScanTakesAddress;
    }
    const uint64_t index = kIs64 ? (r_info >> 32) : (r_info >> 8);
    if (index >= entry_limit) [[unlikely]] {
      if (index >= index_limit) _vexa_report_error("%pB: bad symbol index: %d", input, static_cast<int>(index));
      // Otherwise a global of an input whose globals have no entries.
      return false;
    }
    // The rows of many records: a type that neither takes an address nor asks for anything
    // (the differences and sets of .eh_frame and the exception tables), or a relaxation
    // mark. What the relaxation passes look for is seen here once rather than by each of
    // them (a section whose scan fails keeps none of it).
    if (row == kScanNothing) continue;
    if (row == kScanRelax) {
      marks.marked = true;
      continue;
    }
    if (row == kScanAlign) {
      if (marks.aligns_listed) {
        try {
          marks.aligns.push_back(static_cast<uint32_t>(at - relocs));
        } catch (const std::bad_alloc &) {
          marks.aligns_listed = false;
        }
      }
      continue;
    }
    const uint8_t step = row & kScanStepMask;
    elf_link_entry *entry = nullptr;
    if (index >= local_count) {
      entry = sym_hashes[index - local_count];
      entry = elf_link_real_entry_of(entry);
    }

    // Bound to the resolver, the program would call or read the resolver where it meant
    // the function: refuse the link rather than write it silently wrong.
    if ((row & kScanTakesAddress) != 0 && !(entry == nullptr && (index == 0 || (locals_plain && index < local_count)))) {
      const char *function = own_indirect_function(input, table, entry, index);
      if (function != nullptr) [[unlikely]] {
        const reloc_howto *howto = type < RISCV_HOWTO_COUNT ? &riscv_howto_table[type] : nullptr;
        const char *row_name =
            howto != nullptr && howto->reloc_name != nullptr ? howto->reloc_name : "of an unknown type";
        const vexa_link_callbacks *cb = info->callback_table;
        if (cb != nullptr && cb->error_message != nullptr)
          cb->error_message("%F%H: error: relocation %s against indirect function `%s' is not supported: it would "
                            "reach the function's resolver\n",
                            input, section, rel.r_offset, row_name, function);
        else
          _vexa_report_error("%pB: error: relocation %s against indirect function `%s' is not supported", input,
                             row_name, function);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      if (entry == nullptr) locals_plain = table->ifunc_scan_owner == input && table->ifunc_scan_none;
    }
    // Outside position-independent output a reference without an entry (to a local symbol)
    // needs no dynamic record and no PLT entry: only a GOT slot or a virtual-table note is
    // left to take.
    if (entry == nullptr && !pic && ((kLocalSteps >> step) & 1) == 0) continue;

    bool is_static = false;
    switch (step) {
    case kScanGot: {
      // Initial-exec TLS in position-independent code needs the static TLS block.
      if (type == R_RISCV_TLS_GOT_HI20 && pic) info->dt_flags |= DF_STATIC_TLS;
      if (!riscv_note_got_use(input, info, entry, index)) return false;
      const uint8_t bit =
          type == R_RISCV_TLS_GD_HI20 ? RISCV_GOT_TLS_GD : type == R_RISCV_TLS_GOT_HI20 ? RISCV_GOT_TLS_IE
                                                                                         : RISCV_GOT_NORMAL;
      uint8_t *kind = entry != nullptr ? &reinterpret_cast<riscv_link_entry *>(entry)->got_kind
                                       : local_kind_byte(input, index);
      if (kind == nullptr) return false;
      *kind |= bit;
      if ((*kind & RISCV_GOT_NORMAL) != 0 && (*kind & ~RISCV_GOT_NORMAL) != 0)
        return report_mixed_got_kind(input, entry);
      break;
    }
    case kScanPlt:
      if (entry != nullptr) {
        entry->wants_plt = 1;
        entry->plt_info.refcount += 1;
      }
      break;
    case kScanStaticUnlessPic:
      is_static = !pic;
      break;
    case kScanTprelHi:
      if (info->output_kind == LINK_OUTPUT_SHARED) {
        const reloc_howto *howto = &riscv_howto_table[type];
        const char *name = entry != nullptr ? entry->base.root.key : nullptr;
        _vexa_report_error(
            "%pB: relocation %s against `%s' can not be used when making a shared object; recompile with -fPIC",
            input, howto->reloc_name != nullptr ? howto->reloc_name : "<unknown>",
            name != nullptr ? name : "a local symbol");
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      if (entry != nullptr) {
        auto *r = reinterpret_cast<riscv_link_entry *>(entry);
        r->got_kind |= RISCV_GOT_TLS_LE;
        // The one GOT word cannot hold both an address and a thread-pointer offset, whichever
        // access came first.
        if ((r->got_kind & RISCV_GOT_NORMAL) != 0) return report_mixed_got_kind(input, entry);
      }
      is_static = true;
      break;
    case kScanHi:
      if (pic) {
        const reloc_howto *howto = &riscv_howto_table[type];
        const char *name = entry != nullptr ? entry->base.root.key : nullptr;
        _vexa_report_error(
            "%pB: relocation %s against `%s' can not be used when making a shared object; recompile with -fPIC",
            input, howto->reloc_name != nullptr ? howto->reloc_name : "<unknown>",
            name != nullptr ? name : "a local symbol");
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      is_static = true;
      break;
    case kScanStatic:
      is_static = true;
      break;
    case kScanVtInherit:
      if (!vexa_elf_note_vtable_parent(input, section, entry, rel.r_offset)) return false;
      break;
    case kScanVtEntry:
      if (!vexa_elf_note_vtable_slot_use(input, section, entry, static_cast<uint64_t>(rel.r_addend))) return false;
      break;
    default:
      break;
    }

    if (!is_static) continue;
    if (entry != nullptr) {
      entry->non_got_reference = 1;
      if (!pic) entry->plt_info.refcount += 1;
    }
    // Every row with a static step has a howto.
    const bool pcrel = riscv_howto_table[type].pcrel;
    if (allocated && dynamic_reloc_needed(info, entry, pcrel) &&
        !count_dynamic_reloc(input, info, table, section, entry, index, pcrel, &reloc_section))
      return false;
  }
  riscv_relax_note_scanned_relocs(input, info, section, std::move(marks));
  return true;
}

} // namespace

bool riscv_elf_scan_relocs(vexa *input, vexa_link_info *info, vexa_section *section, const elf_reloc_entry *relocs) {
  if (info->output_kind == LINK_OUTPUT_RELOCATABLE) return true;
  riscv_link_table *table = riscv_link_table_of(info);
  VEXA_ASSERT(table != nullptr);
  if (table == nullptr) return false;
  if (table->elf.dynamic_owner == nullptr) table->elf.dynamic_owner = input;
  const elf_backend_data *bed = elf_link_output_backend(info);
  const bool is64 = bed != nullptr && bed->s->address_bits == 64;
  return is64 ? scan_records<true>(input, info, table, section, relocs)
              : scan_records<false>(input, info, table, section, relocs);
}

namespace {

elf_link_entry *strong_definition(elf_link_entry *entry) {
  // The ring of weak aliases ends at the strong definition; a damaged ring is
  // cut off after as many steps as a table can hold.
  uint64_t steps = 0;
  while (entry->weak_alias && entry->alias_or_hash.alias != nullptr && steps++ < (uint64_t{1} << 32))
    entry = entry->alias_or_hash.alias;
  return entry;
}

bool is_defined(const elf_link_entry *entry) {
  return entry->base.state == LINK_DEFINED || entry->base.state == LINK_DEFINED_WEAK;
}

} // namespace

bool riscv_elf_place_dynamic_symbol(vexa_link_info *info, elf_link_entry *entry) {
  riscv_link_table *table = riscv_link_table_of(info);
  VEXA_ASSERT(table != nullptr);
  if (table == nullptr) return false;
  VEXA_ASSERT(table->elf.dynamic_owner != nullptr &&
              (entry->wants_plt || entry->elf_type == STT_GNU_IFUNC || entry->weak_alias ||
               (entry->defined_by_shared && entry->referenced_by_regular && !entry->defined_by_regular)));
  if (entry->elf_type == STT_FUNC || entry->elf_type == STT_GNU_IFUNC || entry->wants_plt) {
    if (entry->plt_info.refcount <= 0 || vexa_elf_symbol_binds_locally(entry, info, true) ||
        (entry->base.state == LINK_UNDEFINED_WEAK && elf_entry_visibility(entry) != 0)) {
      entry->plt_info.offset = ~uint64_t{0};
      entry->wants_plt = 0;
    }
    return true;
  }
  entry->plt_info.offset = ~uint64_t{0};
  if (entry->weak_alias) {
    elf_link_entry *definition = strong_definition(entry);
    VEXA_ASSERT(is_defined(definition));
    if (is_defined(definition)) {
      entry->base.u.def.section = definition->base.u.def.section;
      vexa_section_note_definition(entry->base.u.def.section);
      entry->base.u.def.value = definition->base.u.def.value;
      // The strong definition was placed first and its relocation tallies include the
      // alias's: the alias follows its choice. Where the strong one is copied, words
      // naming the alias point at the copy; where it is not, they need dynamic
      // relocations, which a kept non-GOT mark would refuse.
      entry->non_got_reference = definition->non_got_reference;
    }
    return true;
  }
  if (output_pic(info) || !entry->non_got_reference) return true;
  if (info->no_copy_relocs) {
    entry->non_got_reference = 0;
    return true;
  }
  if (_vexa_elf_dynreloc_in_readonly_section(entry) == nullptr) {
    entry->non_got_reference = 0;
    return true;
  }
  vexa_section *target;
  vexa_section *reloc_section;
  vexa_section *own = entry->base.u.def.section;
  if ((reinterpret_cast<riscv_link_entry *>(entry)->got_kind & ~RISCV_GOT_NORMAL) != 0) {
    target = table->tdata_dyn_section;
    reloc_section = table->elf.copy_bss_reloc_section;
  } else if (own != nullptr && (own->flags & READONLY) != 0) {
    target = table->elf.copy_relro_section;
    reloc_section = table->elf.copy_relro_reloc_section;
  } else {
    target = table->elf.copy_bss_section;
    reloc_section = table->elf.copy_bss_reloc_section;
  }
  if (target == nullptr || reloc_section == nullptr) {
    VEXA_ASSERT(false);
    return false;
  }
  const elf_backend_data *bed = elf_link_output_backend(info);
  if (own != nullptr && (own->flags & ALLOC) != 0 && entry->symbol_size != 0) {
    reloc_section->size += bed->s->sizeof_rela_entry;
    entry->wants_copy_reloc = 1;
  }
  return _vexa_elf_place_copied_symbol(info, entry, target);
}

namespace {

struct sizing {
  vexa_link_info *info;
  riscv_link_table *table;
  uint64_t word;
  uint64_t rela;
  bool failed;
  // Whether an entry kept a dynamic relocation tally against read-only output.
  bool readonly_dynrelocs = false;
};

bool will_complete(bool dynamic, bool pic, const elf_link_entry *entry) {
  return dynamic && (pic || !entry->made_local) && (entry->dynamic_index != -1 || entry->made_local);
}

bool make_dynamic_if_needed(vexa_link_info *info, elf_link_entry *entry) {
  if (entry->dynamic_index == -1 && !entry->made_local) return vexa_elf_add_dynamic_symbol(info, entry);
  return true;
}

} // namespace

bool riscv_size_symbol_dynamic_space(elf_link_entry *entry, void *data) {
  auto *s = static_cast<sizing *>(data);
  if (entry->base.state == LINK_INDIRECT) return true;
  vexa_link_info *info = s->info;
  elf_link_table &t = s->table->elf;
  const bool dynamic = t.dynamic_sections_made != 0;
  const bool pic = output_pic(info);

  // 1. PLT entries.
  if (dynamic && entry->plt_info.refcount > 0) {
    if (!make_dynamic_if_needed(info, entry)) {
      s->failed = true;
      return false;
    }
    if (will_complete(dynamic, pic, entry) && t.plt_section != nullptr) {
      vexa_section *plt = t.plt_section;
      if (plt->size == 0) plt->size = 32;
      entry->plt_info.offset = plt->size;
      if (!pic && !entry->defined_by_regular) {
        entry->base.u.def.section = plt;
        vexa_section_note_definition(plt);
        entry->base.u.def.value = entry->plt_info.offset;
      }
      plt->size += 16;
      if (t.gotplt_section != nullptr) t.gotplt_section->size += s->word;
      if (t.plt_reloc_section != nullptr) t.plt_reloc_section->size += s->rela;
    } else {
      entry->plt_info.offset = ~uint64_t{0};
      entry->wants_plt = 0;
    }
  } else {
    entry->plt_info.offset = ~uint64_t{0};
    entry->wants_plt = 0;
  }

  // 2. GOT entries.
  if (entry->got_info.refcount > 0 && t.got_section != nullptr) {
    if (!make_dynamic_if_needed(info, entry)) {
      s->failed = true;
      return false;
    }
    vexa_section *got = t.got_section;
    vexa_section *rela_got = t.got_reloc_section;
    entry->got_info.offset = got->size;
    const uint8_t kind = reinterpret_cast<riscv_link_entry *>(entry)->got_kind;
    if ((kind & (RISCV_GOT_TLS_GD | RISCV_GOT_TLS_IE)) != 0) {
      if ((kind & RISCV_GOT_TLS_GD) != 0) {
        got->size += 2 * s->word;
        if (rela_got != nullptr) rela_got->size += 2 * s->rela;
      }
      if ((kind & RISCV_GOT_TLS_IE) != 0) {
        got->size += s->word;
        if (rela_got != nullptr) rela_got->size += s->rela;
      }
    } else {
      got->size += s->word;
      const bool to_zero = entry->base.state == LINK_UNDEFINED_WEAK &&
                           (elf_entry_visibility(entry) != 0 || info->dynamic_undefined_weak == 0);
      if (dynamic && will_complete(dynamic, pic, entry) && !to_zero && rela_got != nullptr)
        rela_got->size += s->rela;
    }
  } else {
    entry->got_info.offset = ~uint64_t{0};
  }

  // 3. Dynamic relocations of the symbol's sites.
  if (entry->dyn_reloc_tallies == nullptr) return true;
  if (pic) {
    if (vexa_elf_symbol_binds_locally(entry, info, true)) {
      dyn_reloc_tally **link = &entry->dyn_reloc_tallies;
      while (*link != nullptr) {
        (*link)->count -= (*link)->pc_count;
        (*link)->pc_count = 0;
        if ((*link)->count == 0)
          *link = (*link)->next;
        else
          link = &(*link)->next;
      }
    }
    if (entry->dyn_reloc_tallies != nullptr && entry->base.state == LINK_UNDEFINED_WEAK) {
      if (elf_entry_visibility(entry) != 0 || info->dynamic_undefined_weak == 0)
        entry->dyn_reloc_tallies = nullptr;
      else if (!make_dynamic_if_needed(info, entry)) {
        s->failed = true;
        return false;
      }
    }
  } else {
    // A symbol with a reference that does not go through the GOT either gets a copy
    // relocation or resolves in the executable itself: the relocation step writes no dynamic
    // record for its sites, so none is counted (a counted record left unwritten would be an
    // empty record, and one in read-only code would mark the output as having text relocations).
    const bool keep =
        !entry->non_got_reference &&
        ((entry->defined_by_shared && !entry->defined_by_regular) ||
         (dynamic && (entry->base.state == LINK_UNDEFINED || entry->base.state == LINK_UNDEFINED_WEAK)));
    if (keep) {
      if (!make_dynamic_if_needed(info, entry)) {
        s->failed = true;
        return false;
      }
      if (entry->dynamic_index == -1) entry->dyn_reloc_tallies = nullptr;
    } else {
      entry->dyn_reloc_tallies = nullptr;
    }
  }
  for (dyn_reloc_tally *tally = entry->dyn_reloc_tallies; tally != nullptr; tally = tally->next) {
    vexa_section *reloc_section = elf_section_data_of(tally->section)->dynamic_reloc_section;
    if (reloc_section != nullptr) reloc_section->size += tally->count * s->rela;
  }
  return true;
}

namespace {

bool size_symbol_step(vexa_link_hash_entry *entry, void *data) {
  auto *elf = reinterpret_cast<elf_link_entry *>(entry);
  const bool go_on = riscv_size_symbol_dynamic_space(elf, data);
  // The entry as the check for text relocations sees it, after its tallies were pruned.
  auto *s = static_cast<sizing *>(data);
  if (!s->readonly_dynrelocs && elf->base.state != LINK_INDIRECT && elf->dyn_reloc_tallies != nullptr &&
      _vexa_elf_dynreloc_in_readonly_section(elf) != nullptr)
    s->readonly_dynrelocs = true;
  return go_on;
}

bool section_discarded(const vexa_section *section) {
  return section->out_section != nullptr && vexa_is_abs_section(section->out_section) &&
         !vexa_is_abs_section(section);
}

} // namespace

bool riscv_elf_size_dynamic_contents(vexa *output, vexa_link_info *info) {
  riscv_link_table *table = riscv_link_table_of(info);
  VEXA_ASSERT(table != nullptr && table->elf.dynamic_owner != nullptr);
  if (table == nullptr || table->elf.dynamic_owner == nullptr) return false;
  // No scan follows: what it noted for sections it did not make is of no further use.
  _vexa_elf_release_dynreloc_places(&table->dynreloc_places);
  elf_link_table &t = table->elf;
  vexa *owner = t.dynamic_owner;
  const elf_backend_data *bed = elf_link_output_backend(info);
  const bool is64 = bed->s->address_bits == 64;
  const uint64_t word = is64 ? 8 : 4;
  const uint64_t rela = bed->s->sizeof_rela_entry;
  const bool pic = output_pic(info);
  const bool dynamic = t.dynamic_sections_made != 0;

  // 1. The interpreter of an executable.
  if (dynamic && info->output_kind != LINK_OUTPUT_SHARED && info->output_kind != LINK_OUTPUT_RELOCATABLE &&
      !info->no_interpreter) {
    vexa_section *interp = vexa_find_linker_created_section(owner, ".interp");
    VEXA_ASSERT(interp != nullptr);
    if (interp != nullptr) {
      const char *text = is64 ? "/lib/ld.so.1" : "/lib32/ld.so.1";
      interp->size = std::strlen(text) + 1;
      interp->contents = static_cast<uint8_t *>(vexa_pool_zalloc(owner, interp->size));
      if (interp->contents == nullptr) return false;
      std::memcpy(interp->contents, text, interp->size);
    }
  }

  // 2. Dynamic relocations and GOT entries of local symbols.
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    const elf_backend_data *ibed = elf_backend_of(input);
    if (ibed == nullptr || ibed->private_data_id != RISCV_LINK_OWNER_ID) continue;
    elf_file_data *fd = elf_tdata(input);
    if (fd == nullptr || fd->private_data_id != RISCV_LINK_OWNER_ID) continue;
    for (vexa_section *s = table->local_dynrel_tallies != 0 ? input->first_section : nullptr; s != nullptr;
         s = s->next_section) {
      elf_section_data *data = elf_section_data_of(s);
      if (data == nullptr) continue;
      for (auto *tally = static_cast<dyn_reloc_tally *>(data->local_dynrel); tally != nullptr; tally = tally->next) {
        if (tally->count == 0 || tally->section == nullptr || section_discarded(tally->section)) continue;
        vexa_section *reloc_section = elf_section_data_of(tally->section)->dynamic_reloc_section;
        if (reloc_section != nullptr) reloc_section->size += tally->count * rela;
        // Dynamic relocations against read-only output text make the loader write it.
        if (tally->section->out_section != nullptr && (tally->section->out_section->flags & READONLY) != 0)
          info->dt_flags |= DF_TEXTREL;
      }
    }
    auto *counters = static_cast<int64_t *>(fd->local_got);
    if (counters == nullptr) continue;
    const uint64_t locals = fd->symtab_hdr.sh_info;
    const uint8_t *kinds = reinterpret_cast<const uint8_t *>(counters + locals);
    for (uint64_t i = 0; i < locals; i++) {
      if (counters[i] <= 0 || t.got_section == nullptr) {
        counters[i] = -1;
        continue;
      }
      counters[i] = static_cast<int64_t>(t.got_section->size);
      // As for a global: a general-dynamic pair, then the initial-exec word, so that a
      // symbol used both ways has three words and its initial-exec access the third. Each
      // TLS kind may need its own record (the module of the pair, the offset word).
      const bool gd = (kinds[i] & RISCV_GOT_TLS_GD) != 0;
      const bool ie = (kinds[i] & RISCV_GOT_TLS_IE) != 0;
      if (gd || ie) {
        t.got_section->size += (gd ? 2 * word : 0) + (ie ? word : 0);
        if (t.got_reloc_section != nullptr) t.got_reloc_section->size += ((gd ? 1 : 0) + (ie ? 1 : 0)) * rela;
      } else {
        t.got_section->size += word;
        if (pic && t.got_reloc_section != nullptr) t.got_reloc_section->size += rela;
      }
    }
  }

  // 3. Every global.
  sizing state{info, table, word, rela, false};
  // The step does nothing to an indirect entry, and changes no entry but the
  // one it is given (and the sections' sizes).
  vexa_link_walk_live_symbols_local(info->link_table, size_symbol_step, &state);
  if (state.failed) return false;
  // Nothing below changes a tally or an output section's flags before the check.
  t.no_readonly_dynrelocs = state.readonly_dynrelocs ? 0 : 1;

  // 4. A .got.plt that nothing needs.
  if (t.gotplt_section != nullptr) {
    elf_link_entry *got_symbol = reinterpret_cast<elf_link_entry *>(
        vexa_link_find_symbol(info->link_table, "_GLOBAL_OFFSET_TABLE_", false, false, false));
    const bool named = got_symbol != nullptr && got_symbol->strong_regular_reference;
    if (!named && t.gotplt_section->size == 2 * word && (t.plt_section == nullptr || t.plt_section->size == 0) &&
        (t.got_section == nullptr || t.got_section->size == bed->got_reserved_bytes))
      t.gotplt_section->size = 0;
  }

  // 5. Contents of the linker-made sections.
  // Whether a relocation section other than the PLT's keeps records: only then is there a
  // table for DT_RELA, DT_RELASZ and DT_RELAENT to describe (a loader refuses DT_RELA 0).
  bool dynamic_relocs = false;
  for (vexa_section *s = owner->first_section; s != nullptr; s = s->next_section) {
    if ((s->flags & LINKER_MADE) == 0) continue;
    const bool rela_section = s->name != nullptr && std::strncmp(s->name, ".rela", 5) == 0;
    if (rela_section && s != t.plt_reloc_section && s->size != 0) dynamic_relocs = true;
    if (s == t.plt_section || s == t.got_section || s == t.gotplt_section || s == t.copy_bss_section ||
        s == t.copy_relro_section || s == table->tdata_dyn_section || rela_section) {
      if (rela_section && s->size != 0) s->num_relocs = 0;
      if (s->size == 0) {
        s->flags |= EXCLUDE;
        continue;
      }
      if ((s->flags & CONTENTS) == 0) continue;
      s->contents = static_cast<uint8_t *>(vexa_pool_zalloc(owner, s->size));
      if (s->contents == nullptr) return false;
    }
  }

  // 6. The dynamic tags every dynamic output shares.
  return _vexa_elf_emit_common_dynamic_tags(output, info, dynamic_relocs);
}
