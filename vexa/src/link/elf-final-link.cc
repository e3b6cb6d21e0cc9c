// The ELF final link: after symbol resolution, collection, placement, relaxation and
// layout planning, one call writes everything of the output that depends on the inputs.
// This file is its driver: the order of the steps, the scratch buffers shared by all
// inputs, linker-script relocations, section symbols, linked-order sections, the final
// values of the .dynamic entries, and the attributes section.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/io.h>
#include <vexa/link/eh-frame.h>
#include <vexa/link/generic-link.h>
#include <vexa/link/merge.h>
#include <vexa/link/stabs.h>
#include <vexa/reloc.h>

#include "elf-final-internal.h"

using namespace elf_final;
using namespace elf_link;

namespace {

constexpr uint32_t kMaxShortSections = 0xff00;
constexpr uint64_t DT_RELACOUNT = 0x6ffffff9;
constexpr uint64_t DT_RELCOUNT = 0x6ffffffa;

// Asks for what the walks over an output section's link orders read of the input sections
// some orders ahead: on a large link the sections' records, their ELF data and their
// relocation headers lie far apart. The records are asked for first; with `deep`, the data
// a few orders later and the relocation headers of an ELF input's sections later still,
// each once the step before has had time to arrive. It only reads what the walk would.
class order_lookahead {
 public:
  order_lookahead(vexa_link_order *first, bool deep)
      : far_(advance(first, 8)), mid_(deep ? advance(first, 4) : nullptr), near_(deep ? advance(first, 2) : nullptr) {}

  void step() {
    if (far_ != nullptr) {
      if (const char *r = reinterpret_cast<const char *>(input_of(far_))) {
        __builtin_prefetch(r);
        __builtin_prefetch(r + 64);
        __builtin_prefetch(r + 128);
        __builtin_prefetch(r + 192);
        __builtin_prefetch(r + 255);
      }
      far_ = far_->next;
    }
    if (mid_ != nullptr) {
      if (vexa_section *s = input_of(mid_); s != nullptr && s->format_section_data != nullptr) {
        __builtin_prefetch(s->format_section_data);
        __builtin_prefetch(static_cast<const char *>(s->format_section_data) + 127);
      }
      mid_ = mid_->next;
    }
    if (near_ != nullptr) {
      vexa_section *s = input_of(near_);
      if (s != nullptr && (s->flags & RELOC) != 0 && s->format_section_data != nullptr && s->owner != nullptr &&
          vexa_is_elf(s->owner)) {
        const elf_section_data *d = elf_section_data_of(s);
        if (d->rel.hdr != nullptr) __builtin_prefetch(d->rel.hdr);
        if (d->rela.hdr != nullptr) __builtin_prefetch(d->rela.hdr);
      }
      near_ = near_->next;
    }
  }

 private:
  static vexa_link_order *advance(vexa_link_order *p, int n) {
    while (p != nullptr && n-- > 0) p = p->next;
    return p;
  }
  static vexa_section *input_of(const vexa_link_order *p) {
    return p->order_kind == LINK_ORDER_INDIRECT ? p->u.indirect.section : nullptr;
  }

  vexa_link_order *far_, *mid_, *near_;
};

bool is_ctf_name(const char *name) { return std::strcmp(name, ".ctf") == 0 || std::strncmp(name, ".ctf.", 5) == 0; }

uint64_t header_entries(const elf_section_header *hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

// The number of local symbols of an ELF input, bounded by its symbol table.
uint64_t local_symbol_count(vexa *input) {
  elf_file_data *td = elf_tdata(input);
  const uint64_t symbol_size = elf_backend_of(input)->s->sizeof_sym;
  const uint64_t all = symbol_size != 0 ? td->symtab_hdr.sh_size / symbol_size : 0;
  if (td->symtab_unsorted) return all;
  return std::min<uint64_t>(td->symtab_hdr.sh_info, all);
}

bool is_elf_object(vexa *h) {
  return h != nullptr && vexa_is_elf(h) && h->format_data != nullptr && h->format == VEXA_FORMAT_OBJECT;
}

// Room for the symbols the output stages for .symtab: at most each object input's symbols
// (its locals, and its globals, of which the link's entries are made) and a symbol for
// each output section, and never less than AT_LEAST. Asked for once at that size, the
// array is not doubled from the largest input's locals and copied at each doubling (a
// relocatable link of many objects stages hundreds of thousands); a linker-made symbol
// beyond it still doubles it, and the part never staged is never touched. Only a table
// its file's known size holds is counted, in records of the format's symbol size: the room
// is never more than the inputs' bytes allow. A size is only what a file claims (a
// compressed member's is its header's), so the first room is also capped: a link beyond
// that many symbols grows the array as it stages them.
uint64_t staged_symbol_room(vexa *output, vexa_link_info *info, uint64_t at_least) {
  constexpr uint64_t kLargestFirstRoom = uint64_t{1} << 22;
  uint64_t room = uint64_t{output->num_sections} + 1;
  for (vexa *sub = info->first_input; sub != nullptr; sub = sub->link_slot.next_input) {
    if (!is_elf_object(sub) || (sub->file_flags & DYNAMIC) != 0) continue;
    const uint64_t symbol_size = elf_backend_of(sub)->s->sizeof_sym;
    const uint64_t file_size = vexa_readable_size(sub);
    const uint64_t table_size = elf_tdata(sub)->symtab_hdr.sh_size;
    if (symbol_size == 0 || file_size == 0 || table_size > file_size) continue;
    room += table_size / symbol_size;
  }
  return std::max(std::min(room, kLargestFirstRoom), at_least);
}

// About how many names the output's symbols bring: the entries of the link's table of
// globals, and the inputs' locals less their section symbols, which have none (a section
// symbol names a section, at most one each). The lookup is only sized by this.
uint64_t named_symbol_estimate(vexa_link_info *info, const elf_link_table *table) {
  constexpr uint64_t kLargest = uint64_t{1} << 22;
  uint64_t named = table->base.table.entry_count;
  for (vexa *sub = info->first_input; sub != nullptr && named < kLargest; sub = sub->link_slot.next_input) {
    if (!is_elf_object(sub) || (sub->file_flags & DYNAMIC) != 0) continue;
    const elf_file_data *td = elf_tdata(sub);
    const uint64_t symbol_size = elf_backend_of(sub)->s->sizeof_sym;
    const uint64_t file_size = vexa_readable_size(sub);
    const uint64_t table_size = td->symtab_hdr.sh_size;
    if (symbol_size == 0 || file_size == 0 || table_size > file_size) continue;
    const uint64_t locals = std::min<uint64_t>(td->symtab_hdr.sh_info, table_size / symbol_size);
    named += locals - std::min<uint64_t>(locals, td->section_count);
  }
  return std::min(named, kLargest);
}

// Step 5: the attributes section takes its merged size; an empty group goes. True when
// the section went (it is left out of the output's list).
bool settle_attributes_or_group(vexa *output, vexa_section *o, const elf_backend_data *bed,
                                vexa_section **attributes) {
  bool remove = false;
  if ((bed->attr_section_name != nullptr && std::strcmp(o->name, bed->attr_section_name) == 0) ||
      std::strcmp(o->name, ".gnu.attributes") == 0) {
    for (vexa_link_order *p = o->order_first.order; p != nullptr; p = p->next)
      if (p->order_kind == LINK_ORDER_INDIRECT) p->u.indirect.section->flags &= ~CONTENTS;
    o->size = vexa_elf_attr_section_size(output);
    o->order_first.order = nullptr;
    o->order_last.order = nullptr;
    if (o->size != 0)
      *attributes = o;
    else
      remove = true;
  } else if ((o->flags & GROUP) != 0 && o->size == 0) {
    remove = true;
  }
  if (remove) {
    o->flags |= EXCLUDE;
    unlink_output_section(output, o);
  }
  return remove;
}

struct buffer_sizes {
  uint64_t contents = 0;
  uint64_t external_relocs = 0;
  uint64_t internal_relocs = 0;
  uint64_t extension_indexes = 0;
  uint64_t capacity = 20;
  // Locals that are read during the output, those of inputs whose symbols no
  // earlier step kept.
  uint64_t symbol_reads = 20;
  bool merged = false;
};

// Steps 5 and 6 in one walk of the output sections: each is settled (step 5), then, if it
// stays, its relocations are counted and the scratch buffers sized for its inputs. False,
// after a message, when an input's relocation tables claim more bytes than its file holds:
// the output's tables are sized from those claims. The symbols of the sections that went
// move to their neighbours after the walk, seeing the addresses the sections had before
// it: the walk's clearing of an unallocated section's address waits until then.
bool settle_and_count_relocations(vexa *output, vexa_link_info *info, bool emit, vexa_section **attributes,
                                  buffer_sizes *sizes) {
  const elf_backend_data *bed = elf_backend_of(output);
  bool removed = false;
  std::vector<vexa_section *> address_cleared;
  vexa_section *next;
  for (vexa_section *o = output->first_section; o != nullptr; o = next) {
    next = o->next_section;
    if (settle_attributes_or_group(output, o, bed, attributes)) {
      removed = true;
      continue;
    }
    elf_section_data *esdo = elf_section_data_of(o);
    o->num_relocs = 0;
    esdo->rel.count = 0;
    esdo->rela.count = 0;
    order_lookahead ahead(o->order_first.order, true);
    for (vexa_link_order *p = o->order_first.order; p != nullptr; p = p->next) {
      ahead.step();
      uint64_t count = 0;
      vexa_section *s = nullptr;
      if (p->order_kind == LINK_ORDER_SECTION_RELOC || p->order_kind == LINK_ORDER_SYMBOL_RELOC) {
        count = 1;
      } else if (p->order_kind == LINK_ORDER_INDIRECT) {
        s = p->u.indirect.section;
        s->link_mark = 1;
        if ((s->flags & MERGEABLE) != 0) sizes->merged = true;
        vexa *owner = s->owner;
        // Only bytes that are read need room: a large .bss costs nothing. A size its file
        // cannot hold is left to the read of that section, which reports it.
        const uint64_t file_size =
            owner != nullptr && (s->flags & LINKER_MADE) == 0 && s->compression_state == 0 ? vexa_readable_size(owner) : 0;
        auto fits = [&](uint64_t bytes) { return file_size == 0 || bytes <= file_size; };
        const uint64_t room = std::max(s->size, s->raw_size);
        const bool elf_input = is_elf_object(owner) && (owner->file_flags & DYNAMIC) == 0;
        // Contents a relaxation step kept are linked where they are, and need the
        // scratch buffer only to go back to their size before it. Only a section larger
        // than the buffer so far can change its size: the ELF data of the others, a record
        // of its own for each, is not read for it.
        if ((s->flags & CONTENTS) != 0 && room > sizes->contents && fits(room)) {
          const elf_section_data *own = elf_input ? elf_section_data_of(s) : nullptr;
          const bool kept = own != nullptr && own->this_hdr.sh_type != SHT_GROUP && own->this_hdr.contents != nullptr;
          const bool restored = (bed->feature_bits & ELF_FEATURE_KEEP_PRE_RELAX_SIZE) != 0 && s->raw_size != 0 &&
                                s->raw_size < s->size;
          if (!kept || restored) sizes->contents = room;
        }
        if (elf_input && fits(elf_tdata(owner)->symtab_hdr.sh_size)) {
          const uint64_t locals = local_symbol_count(owner);
          sizes->capacity = std::max(sizes->capacity, locals);
          if (elf_tdata(owner)->symtab_hdr.contents == nullptr) {
            sizes->symbol_reads = std::max(sizes->symbol_reads, locals);
            if (elf_tdata(owner)->symtab_shndx_list != nullptr)
              sizes->extension_indexes = std::max(sizes->extension_indexes, locals);
          }
        }
        if (esdo->this_hdr.sh_type == SHT_REL || esdo->this_hdr.sh_type == SHT_RELA)
          count = 0;
        else if (emit)
          count = s->num_relocs + (bed->output_extra_reloc_count != nullptr ? bed->output_extra_reloc_count(s) : 0);
        else if (bed->output_reloc_count != nullptr)
          count = bed->output_reloc_count(s);
        if ((s->flags & RELOC) != 0 && elf_input && s->format_section_data != nullptr) {
          elf_section_data *esdi = elf_section_data_of(s);
          const uint64_t external = (esdi->rel.hdr != nullptr ? esdi->rel.hdr->sh_size : 0) +
                                    (esdi->rela.hdr != nullptr ? esdi->rela.hdr->sh_size : 0);
          const uint64_t input_size = vexa_readable_size(owner);
          if (input_size == 0 || (external <= input_size && s->num_relocs <= input_size)) {
            // Relocations an earlier step kept are not read again.
            if (esdi->relocs == nullptr) {
              sizes->external_relocs = std::max(sizes->external_relocs, external);
              sizes->internal_relocs = std::max<uint64_t>(sizes->internal_relocs, s->num_relocs);
            }
          } else {
            _vexa_report_error("%pB: error: the relocations of section `%pA' claim %#llx bytes, more than the file's %#llx",
                               owner, s, static_cast<unsigned long long>(external),
                               static_cast<unsigned long long>(input_size));
            vexa_set_error(VEXA_E_BAD_VALUE);
            return false;
          }
        }
      }
      if (count == 0) continue;
      o->num_relocs += static_cast<uint32_t>(count);
      if (p->order_kind == LINK_ORDER_INDIRECT && emit && s->format_section_data != nullptr && vexa_is_elf(s->owner)) {
        elf_section_data *esdi = elf_section_data_of(s);
        const uint64_t extra = bed->output_extra_reloc_count != nullptr ? bed->output_extra_reloc_count(s) : 0;
        esdo->rel.count += static_cast<uint32_t>(header_entries(esdi->rel.hdr));
        esdo->rela.count += static_cast<uint32_t>(header_entries(esdi->rela.hdr));
        if (o->uses_rela)
          esdo->rela.count += static_cast<uint32_t>(extra);
        else
          esdo->rel.count += static_cast<uint32_t>(extra);
      } else if (o->uses_rela) {
        esdo->rela.count += static_cast<uint32_t>(count);
      } else {
        esdo->rel.count += static_cast<uint32_t>(count);
      }
    }
    if (o->num_relocs != 0)
      o->flags |= RELOC;
    else
      o->flags &= ~RELOC;
    if ((o->flags & ALLOC) == 0 && !o->user_set_address && o->address != 0) address_cleared.push_back(o);
  }
  if (removed && !_vexa_move_symbols_off_excluded_sections(output, info)) return false;
  for (vexa_section *o : address_cleared) o->address = 0;
  return true;
}

bool allocate_scratch(elf_link_output_context *ctx, const buffer_sizes &sizes) {
  const elf_backend_data *bed = elf_backend_of(ctx->output);
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  const uint64_t capacity = sizes.capacity;
  ctx->capacity = capacity;
  if (sizes.contents != 0) {
    ctx->contents = static_cast<uint8_t *>(vexa_heap_alloc(sizes.contents));
    if (ctx->contents == nullptr) return false;
    ctx->contents_size = sizes.contents;
  }
  if (sizes.external_relocs != 0) {
    ctx->external_relocs = static_cast<uint8_t *>(vexa_heap_alloc(sizes.external_relocs));
    if (ctx->external_relocs == nullptr) return false;
    ctx->external_relocs_size = sizes.external_relocs;
  }
  if (sizes.internal_relocs != 0) {
    ctx->internal_relocs = static_cast<elf_reloc_entry *>(
        vexa_heap_alloc(sizes.internal_relocs * per_external * sizeof(elf_reloc_entry)));
    if (ctx->internal_relocs == nullptr) return false;
    ctx->internal_relocs_count = sizes.internal_relocs * per_external;
  }
  const uint64_t reads = std::min(sizes.symbol_reads, capacity);
  ctx->symbol_buffer_capacity = reads;
  ctx->external_symbols = static_cast<uint8_t *>(vexa_heap_alloc(reads * bed->s->sizeof_sym));
  ctx->internal_symbols = static_cast<elf_sym_entry *>(vexa_heap_alloc(reads * sizeof(elf_sym_entry)));
  ctx->indices = static_cast<int32_t *>(vexa_heap_alloc(capacity * sizeof(int32_t)));
  ctx->sections = static_cast<vexa_section **>(vexa_heap_alloc(capacity * sizeof(vexa_section *)));
  ctx->name_hints = static_cast<uint32_t *>(vexa_heap_zalloc(capacity * sizeof(uint32_t) + sizeof(uint32_t)));
  if (ctx->external_symbols == nullptr || ctx->internal_symbols == nullptr || ctx->indices == nullptr ||
      ctx->sections == nullptr || ctx->name_hints == nullptr)
    return false;
  if (sizes.extension_indexes != 0) {
    ctx->extension_indexes = static_cast<uint8_t *>(vexa_heap_alloc(reads * 4));
    if (ctx->extension_indexes == nullptr) return false;
    ctx->extension_index_size = reads * 4;
  }
  return true;
}

// Step 13: the size of the TLS segment.
void size_tls_segment(vexa *output, elf_link_table *table) {
  vexa_section *tls = table->tls_section;
  if (tls == nullptr) return;
  const elf_backend_data *bed = elf_backend_of(output);
  uint64_t end = tls->address;
  for (vexa_section *o = tls; o != nullptr && (o->flags & THREAD_LOCAL) != 0; o = o->next_section) {
    const uint64_t opb = octets_per_byte(output, o);
    uint64_t size = o->size;
    if (size == 0 && (o->flags & CONTENTS) == 0 && o->order_last.order != nullptr) {
      vexa_link_order *last = o->order_last.order;
      size = last->offset * opb + last->size;
    }
    end = o->address + size / opb;
  }
  if (bed->static_tls_align == 1 && tls->align_log2 < 64) {
    const uint64_t align = uint64_t{1} << tls->align_log2;
    end = (end + align - 1) & ~(align - 1);
  }
  table->tls_segment_size = end - tls->address;
}

// Step 11: the null symbol and one symbol per output section.
bool stage_section_symbols(elf_link_output_context *ctx) {
  vexa *output = ctx->output;
  elf_file_data *td = elf_tdata(output);
  elf_sym_entry null_symbol{};
  if (elf_link_stage_symbol(ctx, nullptr, &null_symbol, vexa_und_section, nullptr) != 1) return false;
  for (uint32_t i = 1; i < td->section_count; ++i) {
    vexa_section *s = vexa_elf_section_by_index(output, i);
    if (s == nullptr) continue;
    s->out_index = static_cast<int32_t>(output->num_symbols);
    elf_sym_entry symbol{};
    symbol.st_info = elf_st_info(STB_LOCAL, STT_SECTION);
    symbol.st_shndx = i;
    symbol.st_value = is_relocatable(ctx->info) ? 0 : s->address;
    if (elf_link_stage_symbol(ctx, nullptr, &symbol, s, nullptr) != 1) return false;
  }
  return true;
}

const char *elf_class_name(unsigned c) {
  switch (c) {
  case 0:
    return "ELFCLASSNONE";
  case 1:
    return "ELFCLASS32";
  case 2:
    return "ELFCLASS64";
  default:
    VEXA_FATAL();
  }
}

// An ELF input of the other class is named once, as the input the link failed on.
void report_other_class(vexa *sub, unsigned output_class) {
  if (sub->output_begun) return;
  sub->output_begun = 1;
  _vexa_report_error("%pB: file class %s incompatible with %s", sub,
                     elf_class_name(elf_backend_of(sub)->s->ident_class), elf_class_name(output_class));
  vexa_set_input_error(sub, VEXA_E_WRONG_FORMAT);
}

// Step 16: every input's contents, relocations and local symbols. Failures are reported as
// they come and the pass goes on; the answer is false when any step failed.
bool link_all_inputs(elf_link_output_context *ctx) {
  vexa *output = ctx->output;
  vexa_link_info *info = ctx->info;
  const unsigned output_class = elf_backend_of(output)->s->ident_class;
  for (vexa *sub = info->first_input; sub != nullptr; sub = sub->link_slot.next_input) sub->output_begun = 0;
  bool ok = true;
  for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section) {
    order_lookahead ahead(o->order_first.order, false);
    for (vexa_link_order *p = o->order_first.order; p != nullptr; p = p->next) {
      ahead.step();
      vexa_section *in = p->order_kind == LINK_ORDER_INDIRECT ? p->u.indirect.section : nullptr;
      vexa *sub = in != nullptr ? in->owner : nullptr;
      const bool elf_input = sub != nullptr && is_elf_object(sub);
      if (elf_input && elf_backend_of(sub)->s->ident_class == output_class) {
        if (!sub->output_begun) {
          if (!elf_link_input_vexa(ctx, sub)) ok = false;
          sub->output_begun = 1;
          // Its part of the output is written: what it was read through goes.
          _vexa_io_drop_read_windows(sub);
        }
      } else if (p->order_kind == LINK_ORDER_SECTION_RELOC || p->order_kind == LINK_ORDER_SYMBOL_RELOC) {
        if (!gather_lent_tables_of(ctx, o) || !elf_reloc_link_order(output, info, o, p)) ok = false;
      } else if (elf_input && (in->flags & RELOC) != 0) {
        // The generic copy would read these relocations without the input's symbols and
        // apply them by the output's rules: refused before anything of them is read.
        report_other_class(sub, output_class);
        ok = false;
      } else if (!_vexa_default_link_order(output, info, o, p)) {
        if (elf_input) report_other_class(sub, output_class);
        ok = false;
      }
    }
  }
  return ok;
}

bool write_dynamic_symbol_at(vexa *output, vexa_section *dynsym, int64_t index, const elf_sym_entry *symbol) {
  const elf_backend_data *bed = elf_backend_of(output);
  const uint64_t size = bed->s->sizeof_sym;
  if (index < 0 || dynsym->contents == nullptr || static_cast<uint64_t>(index) >= dynsym->size / size) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  bed->s->symbol_to_external(output, symbol, dynsym->contents + static_cast<uint64_t>(index) * size, nullptr);
  return true;
}

// Step 21: .dynsym's section symbols and local symbols.
bool write_local_dynamic_symbols(vexa *output, vexa_link_info *info, elf_link_table *table) {
  vexa_section *dynsym = table->dynsym_section;
  if (dynsym == nullptr || dynsym->out_section == nullptr || vexa_is_abs_section(dynsym->out_section)) return true;
  elf_section_data_of(dynsym->out_section)->this_hdr.sh_info =
      static_cast<uint32_t>(table->local_dynamic_symbol_count + 1);
  if (is_pic(info) || table->relocatable_executable) {
    for (vexa_section *s = output->first_section; s != nullptr; s = s->next_section) {
      elf_section_data *esd = elf_section_data_of(s);
      if (esd->dynindx <= 0) continue;
      elf_sym_entry symbol{};
      symbol.st_info = elf_st_info(STB_LOCAL, STT_SECTION);
      symbol.st_shndx = static_cast<uint32_t>(esd->this_index);
      symbol.st_value = s->address;
      VEXA_ASSERT(esd->this_index > 0);
      if (!_vexa_elf_check_dynsym_index(output, symbol.st_shndx) ||
          !write_dynamic_symbol_at(output, dynsym, esd->dynindx, &symbol))
        return false;
    }
  }
  for (local_dynamic_entry *e = table->local_dynamic_list; e != nullptr; e = e->next) {
    elf_sym_entry symbol = e->symbol;
    symbol.st_other &= ~3u;
    if (symbol.st_shndx != 0 && symbol.st_shndx < ELF_INDEX_LORESERVE) {
      vexa_section *s = vexa_elf_section_by_index(e->input, symbol.st_shndx);
      if (s != nullptr && s->out_section != nullptr) {
        const uint32_t index = vexa_elf_index_of_section(output, s->out_section);
        if (index == ELF_INDEX_BAD) return false;
        symbol.st_shndx = index;
        symbol.st_value += s->out_section->address + s->offset_in_output;
      }
    }
    if (!_vexa_elf_check_dynsym_index(output, symbol.st_shndx) ||
        !write_dynamic_symbol_at(output, dynsym, e->dynamic_index, &symbol))
      return false;
  }
  return true;
}

// Step 26: the extension indexes and .strtab after .symtab.
bool write_symbol_string_table(elf_link_output_context *ctx) {
  vexa *output = ctx->output;
  elf_file_data *td = elf_tdata(output);
  const elf_backend_data *bed = elf_backend_of(output);
  uint64_t offset = td->symtab_hdr.sh_offset + td->symtab_hdr.sh_size;
  elf_symtab_shndx_entry *shndx = td->symtab_shndx_list;
  if (shndx != nullptr && shndx->hdr.sh_name != 0) {
    elf_section_header *hdr = &shndx->hdr;
    hdr->sh_type = SHT_SYMTAB_SHNDX;
    hdr->sh_entsize = 4;
    hdr->sh_addralign = 4;
    hdr->sh_size = uint64_t{output->num_symbols} * 4;
    offset = vexa_elf_place_section_in_file(hdr, offset, true);
    if (ctx->extension_output != nullptr && ctx->extension_output != elf_extension_index_pending) {
      if (!write_output_at(output, hdr->sh_offset, ctx->extension_output, hdr->sh_size)) return false;
    } else {
      std::vector<uint8_t> zeros(hdr->sh_size, 0);
      if (!write_output_at(output, hdr->sh_offset, zeros.data(), zeros.size())) return false;
    }
  }
  elf_section_header *strtab = &td->strtab_hdr;
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = bed->strtab_section_flags;
  strtab->sh_addr = 0;
  strtab->sh_size = _vexa_elf_strtab_total_size(ctx->symbol_strings);
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  offset = vexa_elf_place_section_in_file(strtab, offset, true);
  td->output->next_file_pos = static_cast<int64_t>(offset);
  return vexa_file_seek(output, static_cast<int64_t>(strtab->sh_offset), SEEK_SET) == 0 &&
         _vexa_elf_strtab_write(output, ctx->symbol_strings);
}

// With `groups_failed`, the same walk builds the group sections of a relocatable link
// (steps 33-34), which read nothing this step writes and write nothing it reads: a walk of
// every output section is saved. The builder reports nothing; what it found is left in
// `groups_failed` for the caller, which looks at it once the relocations are done.
// A lent table whose records are all the walk's, in order and filling it, is written from
// its parts; any other is gathered into a buffer first.
bool settle_lent_table(elf_link_output_context *ctx, vexa *output, elf_reloc_set *set, bool sort) {
  relocatable_set_state *state = lent_state_of(ctx, set);
  if (state == nullptr) return true;
  const elf_backend_data *bed = elf_backend_of(output);
  if (state->records == set->count && (state->ordered || !sort) && bed->renumber_relocs == nullptr &&
      set->hdr->sh_entsize == sizeof(elf_reloc_entry) && set->count * sizeof(elf_reloc_entry) == set->hdr->sh_size)
    return true;
  return gather_lent_table(output, set, state);
}

// The parts of a lent table handed to the output, which writes them with the contents.
bool lend_parts_to_output(elf_link_output_context *ctx, vexa *output, elf_reloc_set *set) {
  relocatable_set_state *state = lent_state_of(ctx, set);
  if (state == nullptr) return true;
  elf_output_data *od = elf_tdata(output)->output;
  uint64_t offset = 0;
  for (const relocatable_set_state::lent_part &part : state->parts) {
    auto *node = static_cast<elf_lent_relocs *>(vexa_pool_alloc(output, sizeof(elf_lent_relocs)));
    if (node == nullptr) return false;
    node->hdr = set->hdr;
    node->bytes = reinterpret_cast<const unsigned char *>(part.records);
    node->offset = offset;
    node->size = part.count * sizeof(elf_reloc_entry);
    node->next = od->lent_relocs;
    od->lent_relocs = node;
    offset += node->size;
  }
  return true;
}

// The table of `set` sized as _vexa_elf_size_output_reloc_section sizes it, lent (without a
// buffer) where it is large and of 64-bit records.
bool size_lent_table(elf_link_output_context *ctx, vexa *output, elf_reloc_set *set) {
  elf_section_header *hdr = set->hdr;
  if (hdr->sh_entsize != sizeof(elf_reloc_entry) || hdr->sh_type != SHT_RELA)
    return _vexa_elf_size_output_reloc_section(output, set);
  hdr->sh_size = uint64_t{set->count} * hdr->sh_entsize;
  relocatable_set_state *state = relocatable_set_tracked(set) ? relocatable_state_of(ctx, set) : nullptr;
  if (state == nullptr) return _vexa_elf_size_output_reloc_section(output, set);
  // Neither records nor slots: the walk's records name their globals until the adjustment.
  hdr->contents = nullptr;
  std::free(set->hashes);
  set->hashes = nullptr;
  state->lent = true;
  return true;
}

bool relocation_sections(vexa *output, vexa_link_info *info, elf_link_output_context *ctx, bool *groups_failed) {
  const elf_backend_data *bed = elf_backend_of(output);
  bool ok = true;
  uint32_t walked = 0;
  for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section, ++walked) {
    if (groups_failed != nullptr) _vexa_elf_build_group_section(output, o, groups_failed);
    if ((o->flags & RELOC) == 0) continue;
    const bool sort = bed->sort_relocs_wanted != nullptr ? bed->sort_relocs_wanted(o) : true;
    elf_section_data *esdo = elf_section_data_of(o);
    for (elf_reloc_set *set : {&esdo->rel, &esdo->rela}) {
      if (set->hdr == nullptr) continue;
      if (!settle_lent_table(ctx, output, set, sort) ||
          !adjust_relocs_known(output, o, set, sort, info, relocatable_state_found(ctx, set)) ||
          !lend_parts_to_output(ctx, output, set))
        ok = false;
    }
    o->num_relocs = 0;
    // The symbols' slots were the last thing the tables needed; only sections with
    // relocations have them. Freed here, they need no walk of every section at the end.
    std::free(esdo->rel.hashes);
    std::free(esdo->rela.hashes);
    esdo->rel.hashes = nullptr;
    esdo->rela.hashes = nullptr;
  }
  // The check the walk over every section for the groups made: the list and its count agree.
  if (groups_failed != nullptr && walked != output->num_sections)
    _vexa_fatal_abort(__FILE__, __LINE__, "relocation_sections");
  return ok;
}

// The address of a linker-made section of the dynamic object for a .dynamic entry.
bool linker_section_address(vexa *output, vexa *dynobj, const char *name, uint64_t *value) {
  vexa_section *o = vexa_find_linker_created_section(dynobj, name);
  if (o == nullptr || o->out_section == nullptr || vexa_is_abs_section(o->out_section)) {
    _vexa_report_error("could not find section %s", name);
    return false;
  }
  if (o->out_section->format_section_data != nullptr &&
      elf_section_data_of(o->out_section)->this_hdr.sh_type == SHT_NOTE) {
    _vexa_report_error("warning: section '%s' is being made into a note", name);
    vexa_set_error(VEXA_E_NONREPRESENTABLE);
    return false;
  }
  (void)output;
  *value = o->out_section->address + o->offset_in_output;
  return true;
}

// Step 30: the values of the .dynamic entries.
bool fix_dynamic_entries(vexa *output, vexa_link_info *info, elf_link_table *table, vexa_section *sorted,
                         uint64_t relative) {
  vexa *dynobj = table->dynamic_owner;
  vexa_section *dynamic = vexa_find_linker_created_section(dynobj, ".dynamic");
  VEXA_ASSERT(dynamic != nullptr);
  if (dynamic == nullptr) return false;
  const elf_backend_data *bed = elf_backend_of(output);
  const uint64_t entry_size = bed->s->sizeof_dyn_entry;
  if (dynamic->contents == nullptr) return dynamic->size == 0;
  elf_file_data *td = elf_tdata(output);
  uint8_t *const end = dynamic->contents + dynamic->size;
  for (uint8_t *p = dynamic->contents; entry_size != 0 && p + entry_size <= end; p += entry_size) {
    elf_dyn_entry d;
    bed->s->dyn_from_external(dynobj, p, &d);
    const char *name = nullptr;
    switch (d.d_tag) {
    case DT_NULL:
      if (relative == 0 || p + entry_size >= end) continue;
      if (sorted != nullptr && elf_section_data_of(sorted)->this_hdr.sh_type == SHT_RELA)
        d.d_tag = DT_RELACOUNT;
      else if (sorted != nullptr && elf_section_data_of(sorted)->this_hdr.sh_type == SHT_REL)
        d.d_tag = DT_RELCOUNT;
      d.d_val = relative;
      relative = 0;
      break;
    case DT_INIT:
    case DT_FINI: {
      name = d.d_tag == DT_INIT ? info->init_function : info->fini_function;
      if (name == nullptr) continue;
      vexa_link_hash_entry *h = vexa_link_find_symbol_wrapped(output, info, name, false, false, true);
      if (h == nullptr || !is_defined_state(h)) continue;
      vexa_section *s = h->u.def.section;
      d.d_val = s != nullptr && s->out_section != nullptr
                    ? h->u.def.value + s->offset_in_output + s->out_section->address
                    : 0;
      break;
    }
    case DT_PREINIT_ARRAYSZ:
    case DT_INIT_ARRAYSZ:
    case DT_FINI_ARRAYSZ:
    case DT_PREINIT_ARRAY:
    case DT_INIT_ARRAY:
    case DT_FINI_ARRAY: {
      const bool size_tag =
          d.d_tag == DT_PREINIT_ARRAYSZ || d.d_tag == DT_INIT_ARRAYSZ || d.d_tag == DT_FINI_ARRAYSZ;
      if (d.d_tag == DT_PREINIT_ARRAYSZ || d.d_tag == DT_PREINIT_ARRAY)
        name = ".preinit_array";
      else if (d.d_tag == DT_INIT_ARRAYSZ || d.d_tag == DT_INIT_ARRAY)
        name = ".init_array";
      else
        name = ".fini_array";
      vexa_section *o = vexa_find_section_named(output, name);
      if (o == nullptr) {
        _vexa_report_error("could not find section %s", name);
        return false;
      }
      if (size_tag) {
        if (o->size == 0) _vexa_report_error("warning: %s section has zero size", name);
        d.d_val = o->size;
      } else {
        d.d_val = o->address;
      }
      break;
    }
    case DT_HASH:
    case DT_GNU_HASH:
    case DT_STRTAB:
    case DT_SYMTAB:
    case DT_VERSYM:
    case DT_VERDEF:
    case DT_VERNEED:
      name = d.d_tag == DT_HASH       ? ".hash"
             : d.d_tag == DT_GNU_HASH ? ".gnu.hash"
             : d.d_tag == DT_STRTAB   ? ".dynstr"
             : d.d_tag == DT_SYMTAB   ? ".dynsym"
             : d.d_tag == DT_VERSYM   ? ".gnu.version"
             : d.d_tag == DT_VERDEF   ? ".gnu.version_d"
                                      : ".gnu.version_r";
      if (!linker_section_address(output, dynobj, name, &d.d_val)) return false;
      break;
    case DT_REL:
    case DT_RELSZ:
    case DT_RELA:
    case DT_RELASZ: {
      const uint32_t type = d.d_tag == DT_REL || d.d_tag == DT_RELSZ ? SHT_REL : SHT_RELA;
      uint64_t size = 0, address = 0;
      for (uint32_t i = 1; i < td->section_count; ++i) {
        const elf_section_header *hdr = td->section_headers[i];
        if (hdr == nullptr || hdr->sh_type != type || (hdr->sh_flags & SHF_ALLOC) == 0) continue;
        size += hdr->sh_size;
        if (address == 0 || address > hdr->sh_addr) address = hdr->sh_addr;
      }
      vexa_section *plt_relocs = table->plt_reloc_section;
      if ((bed->feature_bits & ELF_FEATURE_DTREL_EXCLUDES_PLT) != 0 && plt_relocs != nullptr &&
          plt_relocs->out_section != nullptr) {
        if (size == plt_relocs->size)
          address = 0;
        else if (address == plt_relocs->out_section->address + plt_relocs->offset_in_output)
          address += plt_relocs->size;
        size -= std::min(size, plt_relocs->size);
      }
      d.d_val = d.d_tag == DT_RELSZ || d.d_tag == DT_RELASZ ? size : address;
      break;
    }
    default:
      continue;
    }
    bed->s->dyn_to_external(dynobj, &d, p);
  }
  return true;
}

void textrel_check(vexa_link_info *info, elf_link_table *table) {
  if (info->textrel_check == 0) return;
  vexa_section *dynamic = vexa_find_linker_created_section(table->dynamic_owner, ".dynamic");
  if (dynamic == nullptr || dynamic->contents == nullptr) return;
  const elf_backend_data *bed = elf_backend_of(info->output_handle != nullptr ? info->output_handle : table->dynamic_owner);
  const uint64_t entry_size = bed->s->sizeof_dyn_entry;
  for (uint64_t at = 0; entry_size != 0 && at + entry_size <= dynamic->size; at += entry_size) {
    elf_dyn_entry d;
    bed->s->dyn_from_external(table->dynamic_owner, dynamic->contents + at, &d);
    if (d.d_tag != DT_TEXTREL) continue;
    const vexa_link_callbacks *cb = info->callback_table;
    if (cb != nullptr && cb->error_message != nullptr) {
      if (info->textrel_check == 2)
        cb->error_message("%P%X: read-only segment has dynamic relocations\n");
      else if (is_shared(info))
        cb->error_message("%P: warning: creating DT_TEXTREL in a shared object\n");
      else
        cb->error_message("%P: warning: creating DT_TEXTREL in a PIE\n");
    }
    break;
  }
}

// Step 32: the linker-made sections of the dynamic object.
bool write_dynamic_object_sections(vexa *output, elf_link_table *table) {
  for (vexa_section *s = table->dynamic_owner->first_section; s != nullptr; s = s->next_section) {
    if ((s->flags & CONTENTS) == 0 || s->size == 0 || s->out_section == nullptr || vexa_is_abs_section(s->out_section) ||
        (s->flags & LINKER_MADE) == 0 || s == table->stabs_merge.merged_stabstr_section ||
        s == table->eh_frame_hdr_state.hdr_section)
      continue;
    if (std::strcmp(s->name, ".dynstr") == 0) {
      if (table->dynamic_strings == nullptr) continue;
      const uint64_t offset = elf_section_data_of(s->out_section)->this_hdr.sh_offset;
      if (vexa_file_seek(output, static_cast<int64_t>(offset), SEEK_SET) != 0 ||
          !_vexa_elf_strtab_write(output, table->dynamic_strings))
        return false;
    } else {
      if (s->contents == nullptr) continue;
      if (!vexa_section_store_contents(output, s->out_section, s->contents,
                                       s->offset_in_output * octets_per_byte(output, s->out_section), s->size))
        return false;
    }
  }
  return true;
}

// The symbol passes see each entry as the table holds it: a warning entry itself, not the
// entry it wraps, so that a warning about a symbol that nothing defined or referenced (a
// shared library's .gnu.warning.SYMBOL section for a symbol of its own past) is passed over
// instead of reaching the output as a symbol of no state.
struct stored_walk {
  extsym_pass_state *state;
};

bool output_stored_entry(vexa_hash_entry *entry, void *data) {
  return elf_link_output_extsym(reinterpret_cast<vexa_link_hash_entry *>(entry),
                                static_cast<stored_walk *>(data)->state);
}

// The output of a defined symbol reads its section, that section's output
// section and the output section's ELF data: three records in three places, met
// in the table's order, not in theirs. Each is asked for some steps ahead.
void fetch_ahead_of_output(const vexa_hash_entry *entry, unsigned stage, void *) {
  const auto *h = reinterpret_cast<const vexa_link_hash_entry *>(entry);
  if (h->state != LINK_DEFINED && h->state != LINK_DEFINED_WEAK) return;
  const vexa_section *input_section = h->u.def.section;
  if (input_section == nullptr) return;
  if (stage == 0) {
    __builtin_prefetch(&input_section->out_section);
    return;
  }
  const vexa_section *out = input_section->out_section;
  if (out == nullptr) return;
  if (stage == 1) {
    __builtin_prefetch(&out->format_section_data);
    __builtin_prefetch(&out->owner);
    return;
  }
  if (out->format_section_data != nullptr) __builtin_prefetch(&elf_section_data_of(out)->this_index);
}

void output_global_symbols(elf_link_table *table, extsym_pass_state *state) {
  stored_walk walk{state};
  // An indirect entry not made local is never output (an alias made local may
  // be reported as one a library needs), nor is a library's definition that
  // nothing of the link's own refers to and that is not dynamic (stripped at
  // once): the settled order leaves those out.
  _vexa_hash_walk_settled_ahead(&table->base.table, output_stored_entry, fetch_ahead_of_output, &walk);
}

// The pass of forced locals outputs only entries whose made_local is set, seen as
// stored or through a warning entry that took an entry's place. Every entry ever made
// local is noted in the table, so without warnings only the noted ones are visited, in
// the order a walk meets them (the kept order tells it without reading the other
// entries); without such an order, or with a note lost, the whole table is walked.
// Nothing is asked ahead: the pass outputs a handful of the entries.
void output_forced_locals(elf_link_table *table, extsym_pass_state *state) {
  stored_walk walk{state};
  if (!table->forced_locals_lost && !table->base.warnings_made) {
    std::vector<const vexa_hash_entry *> only;
    for (const forced_local_note *n = table->forced_locals; n != nullptr; n = n->next)
      only.push_back(&n->entry->base.root);
    const std::less<const vexa_hash_entry *> before;
    std::sort(only.begin(), only.end(), before);
    only.erase(std::unique(only.begin(), only.end()), only.end());
    if (_vexa_hash_walk_kept_only(&table->base.table, only.data(), only.size(), output_stored_entry, &walk)) return;
  }
  _vexa_hash_walk_settled(&table->base.table, output_stored_entry, &walk);  // made local only
}

}  // namespace

bool _vexa_elf_size_output_reloc_section(vexa *output, elf_reloc_set *set) {
  elf_section_header *hdr = set->hdr;
  hdr->sh_size = uint64_t{set->count} * hdr->sh_entsize;
  hdr->contents = static_cast<unsigned char *>(vexa_pool_zalloc(output, hdr->sh_size));
  if (hdr->contents == nullptr && hdr->sh_size != 0) return false;
  if (set->hashes == nullptr && set->count != 0) {
    set->hashes = static_cast<elf_link_entry **>(vexa_heap_zalloc(uint64_t{set->count} * sizeof(elf_link_entry *)));
    if (set->hashes == nullptr) return false;
  }
  return true;
}

namespace {

// What a link holds besides the relocation slots of its output sections.
void release_link_buffers(elf_link_output_context *ctx) {
  if (ctx->symbol_strings != nullptr) _vexa_elf_strtab_destroy(ctx->symbol_strings);
  ctx->symbol_strings = nullptr;
  std::free(ctx->contents);
  std::free(ctx->external_relocs);
  std::free(ctx->internal_relocs);
  std::free(ctx->external_symbols);
  std::free(ctx->extension_indexes);
  std::free(ctx->internal_symbols);
  std::free(ctx->indices);
  std::free(ctx->relocatable_marks);
  ctx->relocatable_marks = nullptr;
  release_relocatable_sets(ctx);
  std::free(ctx->sections);
  std::free(ctx->name_hints);
  ctx->name_hints = nullptr;
  ctx->name_hint = nullptr;
  ctx->contents = ctx->external_relocs = ctx->external_symbols = ctx->extension_indexes = nullptr;
  ctx->internal_relocs = nullptr;
  ctx->internal_symbols = nullptr;
  ctx->indices = nullptr;
  ctx->sections = nullptr;
  if (ctx->extension_output != elf_extension_index_pending) std::free(ctx->extension_output);
  ctx->extension_output = nullptr;
  elf_link_table *table = elf_link_table_of(ctx->info);
  if (table != nullptr) _vexa_elf_release_staged_symbols(table);
}

}  // namespace

void elf_final_link_release(vexa *output, elf_link_output_context *ctx) {
  release_link_buffers(ctx);
  for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section) {
    if (o->format_section_data == nullptr) continue;
    elf_section_data *esdo = elf_section_data_of(o);
    std::free(esdo->rel.hashes);
    std::free(esdo->rela.hashes);
    esdo->rel.hashes = nullptr;
    esdo->rela.hashes = nullptr;
  }
}

bool _vexa_elf_merged_symbol_values(vexa_link_hash_entry *entry, void *data) {
  auto *output = static_cast<vexa *>(data);
  if (entry->state != LINK_DEFINED && entry->state != LINK_DEFINED_WEAK) return true;
  vexa_section *s = entry->u.def.section;
  if (s == nullptr || (s->flags & MERGEABLE) == 0 || s->info_kind != SECTION_INFO_MERGE ||
      s->format_section_data == nullptr)
    return true;
  entry->u.def.value =
      _vexa_merged_section_offset(output, &entry->u.def.section, elf_section_data_of(s)->sec_info, entry->u.def.value);
  return true;
}

bool elf_reloc_link_order(vexa *output, vexa_link_info *info, vexa_section *o, vexa_link_order *order) {
  const elf_backend_data *bed = elf_backend_of(output);
  vexa_reloc_order_data *data = order->u.reloc.p;
  const reloc_howto *howto = vexa_howto_for_code(output, data->code);
  if (howto == nullptr) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  int64_t addend = data->addend;
  elf_section_data *esdo = elf_section_data_of(o);
  elf_reloc_set *set = esdo->rel.hdr != nullptr ? &esdo->rel : esdo->rela.hdr != nullptr ? &esdo->rela : nullptr;
  VEXA_ASSERT(set != nullptr);
  if (set == nullptr) return false;
  const uint64_t entry_size = set->hdr->sh_entsize;
  if (set->hdr->contents == nullptr || entry_size == 0 || set->count >= set->hdr->sh_size / entry_size) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  elf_link_entry **slot = set->hashes != nullptr ? set->hashes + set->count : nullptr;
  if (slot != nullptr) *slot = nullptr;

  uint64_t index = 0;
  const char *name;
  if (order->order_kind == LINK_ORDER_SECTION_RELOC) {
    vexa_section *target = data->target.section;
    name = target->name;
    index = static_cast<uint32_t>(target->out_index);
    VEXA_ASSERT(index != 0);
  } else {
    name = data->target.name;
    vexa_link_hash_entry *h = vexa_link_find_symbol_wrapped(output, info, name, false, false, true);
    if (h != nullptr && is_defined_state(h)) {
      vexa_section *s = h->u.def.section;
      vexa_section *out = s->out_section != nullptr ? s->out_section : s;
      index = static_cast<uint32_t>(out->out_index);
      addend += static_cast<int64_t>(out->address + s->offset_in_output);
    } else if (h != nullptr) {
      as_elf(h)->output_index = ELF_OUTPUT_INDEX_NEEDED;
      if (slot != nullptr) *slot = as_elf(h);
    } else if (info->callback_table != nullptr && info->callback_table->reloc_to_discarded_symbol != nullptr) {
      info->callback_table->reloc_to_discarded_symbol(info, name, nullptr, nullptr, 0);
    }
  }

  const uint64_t opb = octets_per_byte(output, o);
  if (howto->addend_in_place && addend != 0) {
    const unsigned size = vexa_get_reloc_size(howto);
    std::vector<uint8_t> buffer(size != 0 ? size : 1, 0);
    const vexa_reloc_status status =
        _vexa_relocate_contents(howto, output, static_cast<uint64_t>(addend), buffer.data());
    if (status == RELOC_OVERFLOW) {
      if (info->callback_table != nullptr && info->callback_table->reloc_overflow != nullptr)
        info->callback_table->reloc_overflow(info, nullptr, name, howto->reloc_name, addend, nullptr, nullptr, 0);
    } else if (status != RELOC_OK) {
      VEXA_FATAL();
    }
    if (!vexa_section_store_contents(output, o, buffer.data(), order->offset * opb, size)) return false;
  }

  const uint64_t offset = order->offset + (is_relocatable(info) ? 0 : o->address);
  elf_reloc_entry records[3] = {};
  const unsigned per_external = std::min<unsigned>(bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1, 3);
  for (unsigned i = 0; i < per_external; ++i) records[i].r_offset = offset;
  const uint64_t type = howto->type_number;
  records[0].r_info = bed->s->address_bits == 32 ? (index << 8) | (type & 0xff) : (index << 32) | type;
  uint8_t *place = set->hdr->contents + uint64_t{set->count} * entry_size;
  if (set->hdr->sh_type == SHT_REL) {
    bed->s->rel_to_external(output, records, place);
  } else {
    records[0].r_addend = addend;
    bed->s->rela_to_external(output, records, place);
  }
  ++set->count;
  return true;
}

int _vexa_elf_link_order_compare(const void *a_arg, const void *b_arg) {
  const vexa_link_order *a = *static_cast<vexa_link_order *const *>(a_arg);
  const vexa_link_order *b = *static_cast<vexa_link_order *const *>(b_arg);
  const vexa_section *asec = elf_section_data_of(a->u.indirect.section)->linked_to;
  const vexa_section *bsec = elf_section_data_of(b->u.indirect.section)->linked_to;
  auto lma = [](const vexa_section *s) {
    return (s->out_section != nullptr ? s->out_section->load_address : 0) + s->offset_in_output;
  };
  auto vma = [](const vexa_section *s) {
    return (s->out_section != nullptr ? s->out_section->address : 0) + s->offset_in_output;
  };
  if (lma(asec) != lma(bsec)) return lma(asec) < lma(bsec) ? -1 : 1;
  if (asec->size != bsec->size) return asec->size < bsec->size ? -1 : 1;
  if (vma(asec) != vma(bsec)) return vma(asec) < vma(bsec) ? -1 : 1;
  return asec->seq_id < bsec->seq_id ? -1 : asec->seq_id > bsec->seq_id ? 1 : 0;
}

bool _vexa_elf_order_linked_sections(vexa *output, vexa_section *o) {
  uint64_t ordered = 0, unordered = 0;
  vexa_section *ordered_section = nullptr, *other_section = nullptr;
  // Each order reads its section's record and then the section's ELF data, far apart in a
  // large link: a cursor eight orders ahead asks for the record, one four ahead for the data.
  vexa_link_order *far = o->order_first.order, *near = far;
  for (int i = 0; i < 8 && far != nullptr; ++i) {
    far = far->next;
    if (i == 3) near = far;
  }
  for (vexa_link_order *p = o->order_first.order; p != nullptr; p = p->next) {
    if (far != nullptr) {
      if (far->order_kind == LINK_ORDER_INDIRECT && far->u.indirect.section != nullptr) {
        const char *r = reinterpret_cast<const char *>(far->u.indirect.section);
        __builtin_prefetch(r + offsetof(vexa_section, flags));
        __builtin_prefetch(r + offsetof(vexa_section, format_section_data));
        __builtin_prefetch(r + offsetof(vexa_section, owner));
      }
      far = far->next;
    }
    if (near != nullptr) {
      if (near->order_kind == LINK_ORDER_INDIRECT && near->u.indirect.section != nullptr &&
          near->u.indirect.section->format_section_data != nullptr)
        __builtin_prefetch(static_cast<const char *>(near->u.indirect.section->format_section_data) +
                           offsetof(elf_section_data, linked_to));
      near = near->next;
    }
    vexa_section *s = p->order_kind == LINK_ORDER_INDIRECT ? p->u.indirect.section : nullptr;
    if (s != nullptr && (s->flags & LINKER_MADE) == 0 && s->owner != nullptr && vexa_is_elf(s->owner) &&
        s->format_section_data != nullptr && elf_section_data_of(s)->linked_to != nullptr) {
      ++ordered;
      ordered_section = s;
    } else {
      ++unordered;
      if (s != nullptr) other_section = s;
    }
    if (ordered != 0 && unordered != 0) {
      if (ordered_section != nullptr && other_section != nullptr)
        _vexa_report_error("%pA has both ordered [`%pA' in %pB] and unordered [`%pA' in %pB] sections", o,
                           ordered_section, ordered_section->owner, other_section, other_section->owner);
      else
        _vexa_report_error("%pA has both ordered and unordered sections", o);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
  }
  if (ordered == 0) return true;
  std::vector<vexa_link_order *> orders;
  for (vexa_link_order *p = o->order_first.order; p != nullptr; p = p->next) orders.push_back(p);
  std::sort(orders.begin(), orders.end(),
            [](vexa_link_order *a, vexa_link_order *b) { return _vexa_elf_link_order_compare(&a, &b) < 0; });
  const uint64_t opb = octets_per_byte(output, o);
  uint64_t offset = 0;
  for (vexa_link_order *p : orders) {
    vexa_section *s = p->u.indirect.section;
    const unsigned shift = static_cast<unsigned>(s->align_log2 * opb);
    const uint64_t mask = shift < 64 ? ~uint64_t{0} << shift : 0;
    offset = (offset + ~mask) & mask;
    p->offset = offset / opb;
    s->offset_in_output = p->offset;
    offset += p->size;
  }
  return true;
}

bool _vexa_elf_check_dynsym_index(vexa *output, uint32_t index) {
  if (index >= kMaxShortSections && index < ELF_INDEX_LORESERVE) {
    _vexa_report_error("%pB: too many sections: %d (>= %d)", output, static_cast<int>(elf_tdata(output)->section_count),
                       static_cast<int>(kMaxShortSections));
    vexa_set_error(VEXA_E_NONREPRESENTABLE);
    return false;
  }
  return true;
}

bool vexa_elf_final_link(vexa *output, vexa_link_info *info) {
  // 1-3.
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr || !vexa_is_elf(output)) return false;
  const elf_backend_data *bed = elf_backend_of(output);
  if (is_pic(info)) output->file_flags |= DYNAMIC;
  const bool dynamic = table->dynamic_sections_made != 0;
  vexa *dynobj = table->dynamic_owner;
  const bool emit = is_relocatable(info) || info->emit_relocs;

  // 4.
  elf_link_output_context ctx{};
  ctx.info = info;
  ctx.output = output;
  ctx.symbol_strings = _vexa_elf_strtab_create();
  if (ctx.symbol_strings == nullptr) return false;
  if (dynamic && dynobj != nullptr) {
    ctx.hash_section = vexa_find_linker_created_section(dynobj, ".hash");
    ctx.version_section = vexa_find_linker_created_section(dynobj, ".gnu.version");
  }
  auto fail = [&]() {
    elf_final_link_release(output, &ctx);
    return false;
  };

  // The inputs are read again only where their parts are written (a few contents their
  // last phase read too): each file keeps the windows it used last, the rest give their
  // memory back before the output's tables are built.
  _vexa_io_trim_read_windows(2);
  // 5-7.
  vexa_section *attributes = nullptr;
  buffer_sizes sizes;
  if (!settle_and_count_relocations(output, info, emit, &attributes, &sizes)) return fail();
  // The function sees defined entries in merged sections only, none of a library.
  if (!is_relocatable(info) && sizes.merged)
    vexa_link_walk_settled_symbols(&table->base, _vexa_elf_merged_symbol_values, output);

  // 8. Room for a symbol table, then the layout.
  output->num_symbols = info->strip_mode == 3 && !emit ? 0 : 1;
  VEXA_ASSERT(!output->output_begun);
  if (!vexa_elf_lay_out_file(output, info)) return fail();

  // 9. A relocatable link's large tables of 64-bit records, which the one walk fills from
  // the records the scan kept, are lent those records rather than given a buffer: the
  // records go out from where they were read.
  const bool lend_tables = is_relocatable(info) && info->keep_memory && bed->relocatable_record_widths != nullptr &&
                           records_stored_as_internal(output, bed, sizeof(elf_reloc_entry));
  for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section) {
    elf_section_data *esdo = elf_section_data_of(o);
    if ((o->flags & RELOC) != 0) {
      if (esdo->rel.hdr != nullptr && !_vexa_elf_size_output_reloc_section(output, &esdo->rel)) return fail();
      if (esdo->rela.hdr != nullptr && !(lend_tables ? size_lent_table(&ctx, output, &esdo->rela)
                                                      : _vexa_elf_size_output_reloc_section(output, &esdo->rela)))
        return fail();
    }
    o->out_index = 0;
    esdo->rel.count = 0;
    esdo->rela.count = 0;
    if (esdo->this_hdr.sh_offset == ~uint64_t{0} && !is_ctf_name(o->name)) {
      if ((o->flags & ELF_COMPRESS_ON_WRITE) == 0 || o->contents != nullptr) {
        // Only a section compressed as it is written waits for its place; any other
        // without one was left out of the layout (a script can place a section so), and
        // its contents would have nowhere to go.
        _vexa_report_error("%pB: section %pA has no place in the output file", output, o);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return fail();
      }
      o->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, esdo->this_hdr.sh_size));
      if (o->contents == nullptr && esdo->this_hdr.sh_size != 0) return fail();
      esdo->this_hdr.contents = o->contents;
    }
  }

  // 10.
  elf_file_data *td = elf_tdata(output);
  output->num_symbols = 0;
  td->symtab_hdr.sh_type = SHT_SYMTAB;
  td->symtab_hdr.sh_entsize = bed->s->sizeof_sym;
  td->symtab_hdr.sh_addralign = uint64_t{1} << bed->s->log2_file_align;
  td->symtab_hdr.sh_size = 0;
  if (!_vexa_elf_reserve_staged_symbols(table, staged_symbol_room(output, info, sizes.capacity))) return fail();
  // A string table of many names (objects full of local labels) has its lookup sized for
  // them now rather than rebuilt at every size up to there, each rebuild walking every
  // entry and leaving its bucket array behind in the table's arena. A smaller one grows
  // as it fills: its rebuilds cost little, and the estimate's excess (globals the link
  // never writes) would be memory of its own.
  constexpr uint64_t kReserveFrom = uint64_t{1} << 18;
  const uint64_t names_expected = named_symbol_estimate(info, table);
  if (names_expected >= kReserveFrom) _vexa_elf_strtab_reserve(ctx.symbol_strings, names_expected);
  if (td->section_count > kMaxShortSections) ctx.extension_output = elf_extension_index_pending;

  // 11.
  const bool symbols_wanted = !(info->strip_mode == 3 && !emit);
  if (symbols_wanted) {
    td->symtab_hdr.sh_offset = 0;
    const uint64_t next = vexa_elf_place_section_in_file(&td->symtab_hdr, static_cast<uint64_t>(td->output->next_file_pos), true);
    td->output->next_file_pos = static_cast<int64_t>(next);
    if (!stage_section_symbols(&ctx)) return fail();
  }

  // 12-15.
  if (!allocate_scratch(&ctx, sizes)) return fail();
  size_tls_segment(output, table);
  // Only the reader sets linked_to, and it marks the file whose headers named a
  // link-order target: without such an input no output section has an ordered member,
  // and the walk of every link order would find none.
  bool link_order_input = false;
  for (vexa *sub = info->first_input; sub != nullptr && !link_order_input; sub = sub->link_slot.next_input)
    link_order_input = vexa_is_elf(sub) && elf_tdata(sub) != nullptr && elf_tdata(sub)->link_order_seen;
  if (link_order_input)
    for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section)
      if (!_vexa_elf_order_linked_sections(output, o)) return fail();
  if (!_vexa_elf_fixup_eh_frame_hdr(info)) return fail();

  // 16. Every relocation of every input is applied and every error reported before the
  // link fails.
  if (!link_all_inputs(&ctx)) return fail();
  // The inputs' parts are written: the windows they were read through (a library's too,
  // which no step above lets go) give their memory back before the globals are staged.
  _vexa_io_drop_read_windows(nullptr);

  // 17.
  if (!info->reduce_memory_overheads)
    for (vexa *sub = info->first_input; sub != nullptr; sub = sub->link_slot.next_input)
      if (is_elf_object(sub)) _vexa_elf_release_symbol_index(sub);

  // 18-20. Forced locals, the back end's locals, then the index of the first global.
  extsym_pass_state local_pass{0, 1, 0, &ctx};
  output_forced_locals(table, &local_pass);
  if (local_pass.failed) return fail();
  if (bed->write_own_local_symbols != nullptr && (info->strip_mode != 3 || emit) &&
      !bed->write_own_local_symbols(output, info, &ctx, elf_link_stage_symbol))
    return fail();
  td->symtab_hdr.sh_info = output->num_symbols;

  // 21-23.
  if (dynamic && !write_local_dynamic_symbols(output, info, table)) return fail();
  extsym_pass_state global_pass{0, 0, 0, &ctx};
  output_global_symbols(table, &global_pass);
  if (global_pass.failed) return fail();
  if (bed->write_own_symbols != nullptr && (info->strip_mode != 3 || emit) &&
      !bed->write_own_symbols(output, info, &ctx, elf_link_stage_symbol))
    return fail();

  // 24-26.
  _vexa_elf_strtab_layout(ctx.symbol_strings);
  if (!_vexa_elf_flush_staged_symbols(&ctx)) return fail();
  if (output->num_symbols > 0 && !write_symbol_string_table(&ctx)) return fail();

  // 27.
  if (info->implib_handle != nullptr) {
    const std::string implib_name =
        info->implib_handle->file_name != nullptr ? info->implib_handle->file_name : "";
    if (!_vexa_elf_write_import_library(output, info)) {
      if (info->implib_handle != nullptr)
        _vexa_report_error("%pB: failed to generate import library", info->implib_handle);
      else
        _vexa_report_error("%s: failed to generate import library", implib_name.c_str());
      return fail();
    }
  }

  // 28-29, and 33-34 in the same walk where no step between them is taken: those of a
  // dynamic object (a relocatable link makes none).
  const bool groups_with_relocations = !info->resolve_groups && dynobj == nullptr;
  bool groups_failed = false;
  if (!relocation_sections(output, info, &ctx, groups_with_relocations ? &groups_failed : nullptr)) return fail();
  if (groups_with_relocations) VEXA_ASSERT(is_relocatable(info));
  if (groups_failed) return fail();
  uint64_t relative = 0;
  vexa_section *sorted = nullptr;
  if (dynamic && info->combine_relocs && dynobj != nullptr)
    relative = _vexa_elf_sort_dynamic_relocs(output, info, &sorted);

  // 30-32.
  if (dynamic && dynobj != nullptr && !fix_dynamic_entries(output, info, table, sorted, relative)) return fail();
  if (dynobj != nullptr) {
    if (bed->complete_dynamic_sections != nullptr && !bed->complete_dynamic_sections(output, info)) return fail();
    textrel_check(info, table);
    if (!write_dynamic_object_sections(output, table)) return fail();
  }

  // 33-34.
  if (!info->resolve_groups && !groups_with_relocations) {
    VEXA_ASSERT(is_relocatable(info));
    bool failed = false;
    vexa_map_over_sections(output, _vexa_elf_build_group_section, &failed);
    if (failed) return fail();
  }
  if (table->stabs_merge.merged_stabstr_section != nullptr && !_vexa_emit_stab_strings(output, &table->stabs_merge))
    return fail();
  if (!_vexa_elf_emit_eh_frame_hdr(output, info)) return fail();

  // 35-36.
  if (info->callback_table != nullptr && info->callback_table->ctf_write_late != nullptr)
    info->callback_table->ctf_write_late();
  // The relocation slots went with the relocation sections (step 28).
  release_link_buffers(&ctx);
  if (attributes != nullptr) {
    auto *buffer = static_cast<uint8_t *>(vexa_heap_alloc(attributes->size));
    if (buffer == nullptr) return false;
    vexa_elf_set_obj_attr_contents(output, buffer, attributes->size);
    const bool ok = vexa_section_store_contents(output, attributes, buffer, 0, attributes->size);
    std::free(buffer);
    if (!ok) return false;
  }
  return true;
}
