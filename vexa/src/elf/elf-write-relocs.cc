// Writing one output section's relocations into the contents of its REL or
// RELA section, in the output's class and byte order.
#include <vexa/elf/elf-syms.h>

#include "elf-internal.h"

using namespace elf_internal;

// The output symbol numbering and the fitting of relocations against symbols
// of another format belong to the output side of the ELF code. A program
// built without that side never writes ELF relocations; the references stay
// weak so that reading programs link without it.
int vexa_elf_output_symbol_index(vexa *handle, vexa_symbol **symbol) __attribute__((weak));
bool vexa_elf_fit_foreign_reloc(vexa *handle, vexa_reloc *reloc) __attribute__((weak));

namespace {

void write_relocs(vexa *h, vexa_section *section, void *failed_flag, const char *who) {
  bool *failed = static_cast<bool *>(failed_flag);
  if (*failed) return;
  if ((section->flags & RELOC) == 0 || section->num_relocs == 0 || section->out_relocs == nullptr) {
    // A second relocation section of this one is written all the same: its
    // records were read with the file's own symbol numbers, and left as they
    // were they would name other symbols of the output.
    const elf_backend_data *bed = backend(h);
    if (bed->secondary_reloc_write != nullptr && !bed->secondary_reloc_write(h, section))
      *failed = true;
    return;
  }
  if (vexa_elf_output_symbol_index == nullptr || vexa_elf_fit_foreign_reloc == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    *failed = true;
    return;
  }
  const elf_backend_data *bed = backend(h);
  elf_section_data *esd = secdata(section);
  elf_section_header *hdr = esd->rela.hdr != nullptr ? esd->rela.hdr : esd->rel.hdr;
  if (hdr == nullptr) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    *failed = true;
    return;
  }
  const bool elf32 = bed->s->address_bits == 32;
  uint64_t entsize;
  bool rela;
  if (hdr->sh_type == SHT_RELA) {
    entsize = bed->s->sizeof_rela_entry;
    rela = true;
  } else if (hdr->sh_type == SHT_REL) {
    entsize = bed->s->sizeof_rel_entry;
    rela = false;
  } else {
    _vexa_fatal_abort(__FILE__, __LINE__, who);
  }

  const uint64_t count = section->num_relocs;
  uint64_t size;
  if (!mul_ok(count, entsize, &size)) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    *failed = true;
    return;
  }
  hdr->sh_size = size;
  hdr->contents = static_cast<unsigned char *>(vexa_pool_alloc(h, size));
  if (hdr->contents == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    *failed = true;
    return;
  }

  const uint64_t bias = (h->file_flags & (EXEC_P | DYNAMIC)) != 0 ? section->address : 0;
  vexa_symbol *last_symbol = nullptr;
  uint64_t last_index = 0;
  for (uint64_t i = 0; i < count; ++i) {
    vexa_reloc *r = section->out_relocs[i];
    if (r == nullptr || r->symbol_ref == nullptr || *r->symbol_ref == nullptr) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      *failed = true;
      return;
    }
    vexa_symbol *symbol = *r->symbol_ref;
    uint64_t index;
    if (symbol == last_symbol && i != 0) {
      index = last_index;
    } else if (symbol->section != nullptr && vexa_is_abs_section(symbol->section) &&
               symbol->value == 0) {
      index = 0;
    } else {
      if (symbol->owner != nullptr && symbol->owner->target != h->target &&
          !vexa_elf_fit_foreign_reloc(h, r)) {
        *failed = true;
        return;
      }
      int n = vexa_elf_output_symbol_index(h, r->symbol_ref);
      if (n < 0) {
        *failed = true;
        return;
      }
      index = static_cast<uint64_t>(n);
    }
    if (r->howto_ref == nullptr) {
      *failed = true;
      return;
    }
    elf_reloc_entry entry;
    entry.r_offset = r->site + bias;
    entry.r_info = elf32 ? vexa_elf32_r_info(index, r->howto_ref->type_number)
                         : vexa_elf64_r_info(index, r->howto_ref->type_number);
    entry.r_addend = r->addend_value;
    unsigned char *ext = hdr->contents + i * entsize;
    if (rela)
      bed->s->rela_to_external(h, &entry, ext);
    else
      bed->s->rel_to_external(h, &entry, ext);
    last_symbol = symbol;
    last_index = index;
  }
  if (bed->secondary_reloc_write != nullptr && !bed->secondary_reloc_write(h, section))
    *failed = true;
}

} // namespace

void vexa_elf32_write_relocs(vexa *h, vexa_section *section, void *failed) {
  write_relocs(h, section, failed, "vexa_elf32_write_relocs");
}

void vexa_elf64_write_relocs(vexa *h, vexa_section *section, void *failed) {
  write_relocs(h, section, failed, "vexa_elf64_write_relocs");
}
