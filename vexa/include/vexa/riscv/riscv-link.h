// The RISC-V link back end: its link table and entries with their GOT kinds,
// the relocation scan and dynamic sizing, and the application of relocations
// to section contents during the final link.
#pragma once

#include <cstdint>
#include <vector>

#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/reloc.h>

struct ostrum_hash_table;

// GOT kind bits of a symbol (global entry or local kind byte).
inline constexpr uint8_t RISCV_GOT_NORMAL = 1;
inline constexpr uint8_t RISCV_GOT_TLS_GD = 2;
inline constexpr uint8_t RISCV_GOT_TLS_IE = 4;
inline constexpr uint8_t RISCV_GOT_TLS_LE = 8;

// The owner id of the RISC-V link table and of RISC-V inputs' file data.
inline constexpr uint32_t RISCV_LINK_OWNER_ID = ELF_ID_RISCV;

struct riscv_link_entry {
  elf_link_entry elf;
  uint8_t got_kind;
};

struct riscv_link_table {
  elf_link_table elf;
  // Copy target of thread-local data of shared objects.
  vexa_section *tdata_dyn_section;
  elf_symbol_cache local_symbol_cache;
  // Largest output section alignment, all ones until computed.
  uint64_t max_alignment;
  // What the relaxation passes keep between their calls on one section; owned by the
  // table, freed with it.
  struct riscv_relax_memo *relax_memo;
  // Tallies of dynamic relocations against local symbols made by the scan so far: with
  // none, sizing the dynamic sections has no input section to look at for them.
  uint64_t local_dynrel_tallies;
  // The relocation pass's tables of pc-relative parts, kept from one section to the
  // next so that their memory is used again; owned by the table, freed with it.
  struct riscv_pcrel_scratch *pcrel_scratch;
  // The input whose local symbols (those of local_symbol_cache, while it keeps them) the
  // scan has looked through for an indirect function defined in it, and whether it found
  // none: its references to local symbols then need not look each one up.
  const vexa *ifunc_scan_owner;
  bool ifunc_scan_none;
  // The places of the dynamic relocation sections the scan did not make; owned by the
  // table, freed with it or when the dynamic contents are sized.
  struct elf_dynreloc_places *dynreloc_places;
};

// Frees the relaxation passes' memo of a table (a no-op for none).
void riscv_release_relax_memo(riscv_link_table *table);
// Frees what the relaxation passes kept for the link (their memo and the lists of the
// inputs' symbols by section) once no relaxation call follows: before the output is
// written, whose buffers may then use that memory again. A later call makes them anew.
void riscv_elf_relax_done(vexa_link_info *info);
// Frees the relocation pass's tables of a table (a no-op for none).
void riscv_release_pcrel_scratch(riscv_link_table *table);

// The RISC-V table of a link, or null when the link's table is not one.
riscv_link_table *riscv_link_table_of(const vexa_link_info *info);

vexa_link_hash_table *riscv_elf_new_link_table(vexa *output);
vexa_hash_entry *riscv_link_entry_new(vexa_hash_entry *memory, vexa_hash_table *table, const char *name);
void riscv_elf_merge_indirect(vexa_link_info *info, elf_link_entry *direct, elf_link_entry *indirect);
bool riscv_make_got_sections(vexa *owner, vexa_link_info *info);
bool riscv_note_got_use(vexa *input, vexa_link_info *info, elf_link_entry *entry, uint64_t local_index);
bool riscv_elf_create_dynamic_sections(vexa *owner, vexa_link_info *info);
bool riscv_elf_scan_relocs(vexa *input, vexa_link_info *info, vexa_section *section, const elf_reloc_entry *relocs);
bool riscv_elf_place_dynamic_symbol(vexa_link_info *info, elf_link_entry *entry);
bool riscv_size_symbol_dynamic_space(elf_link_entry *entry, void *data);
bool riscv_elf_size_dynamic_contents(vexa *output, vexa_link_info *info);

// ---------------------------------------------------------------------------------------
// Relocation application
// ---------------------------------------------------------------------------------------

// The address of an instruction carrying a pc-relative high part and the value
// whose low 12 bits its partner needs.
struct riscv_pcrel_hi_entry {
  uint64_t address;
  uint64_t value;
};

// A low part waiting for its high part until the section's last relocation.
struct riscv_pcrel_lo_entry {
  vexa_section *input_section;
  vexa_link_info *info;
  const reloc_howto *howto;
  const elf_reloc_entry *reloc;
  uint64_t address;
  const char *name;
  unsigned char *contents;
  riscv_pcrel_lo_entry *next;
};

struct riscv_pcrel_relocs {
  ostrum_hash_table *hi_relocs;
  riscv_pcrel_lo_entry *lo_relocs;
};

vexa_reloc_status perform_relocation(const reloc_howto *howto, const elf_reloc_entry *reloc, uint64_t value,
                                     vexa_section *input_section, vexa *input, unsigned char *contents);
bool riscv_pcrel_hi_record(riscv_pcrel_relocs *tables, uint64_t address, uint64_t value, bool absolute);
bool riscv_zero_pcrel_hi_reloc(elf_reloc_entry *reloc, vexa_link_info *info, uint64_t pc, uint64_t address,
                               unsigned char *contents, const reloc_howto *howto, vexa *input);
uint64_t riscv_link_gp_address(vexa_link_info *info);
// The apply_section_relocs slot of both RISC-V back ends: 1 or 0.
int riscv_elf_relocate_section(vexa *output, vexa_link_info *info, vexa *input, vexa_section *input_section,
                               unsigned char *contents, elf_reloc_entry *relocs, elf_sym_entry *local_syms,
                               vexa_section **local_sections);
// The relocatable_record_widths slot of both: the table by type the check of a
// relocatable link reads.
const uint8_t *riscv_relocatable_record_widths();

// ---------------------------------------------------------------------------------------
// Linker relaxation
// ---------------------------------------------------------------------------------------

// The relax_input_section slot of both RISC-V vectors: one pass (info->relax_pass: 0
// shortens sequences, 1 deletes what pass 0 marked, 2 cuts alignment fill) over one input
// section. `again` is cleared, and set when bytes went so that the pass should run again.
// False on a hard error (the library's error is set).
bool riscv_elf_relax_input_section(vexa *input, vexa_section *section, vexa_link_info *info, bool *again);
// Whether a call of riscv_elf_relax_input_section on the section now, and every later
// one (any pass, any trip), returns true at once, without setting `again` and without
// changing the section or anything else: a sizing walk may then leave those calls out.
bool riscv_elf_relax_settled(const vexa_section *section, const vexa_link_info *info);
// What the relocation scan saw of a section's records (all section->num_relocs of
// them; a file holds no deletion of the linker's own, the scan refuses one) for its
// relaxation calls: whether a relaxation mark is among them, and the indexes of its
// alignments in order (`aligns_listed` false when the list could not be made).
struct riscv_scanned_marks {
  bool marked = false;
  bool aligns_listed = true;
  std::vector<uint32_t> aligns;
};
// Keeps what the scan saw: a section with no mark and no alignment is one no pass can
// change, whose calls return on its flag; the alignment and deletion passes of the others
// visit only the records they act on.
void riscv_relax_note_scanned_relocs(vexa *input, vexa_link_info *info, vexa_section *section,
                                     riscv_scanned_marks &&marks);

// ---------------------------------------------------------------------------------------
// PLT, GOT and .dynamic contents
// ---------------------------------------------------------------------------------------

// The eight words of the PLT header and the four of one entry.
void riscv_make_plt_header(vexa *output, uint64_t gotplt_address, uint64_t plt_address, uint32_t *words);
void riscv_make_plt_entry(vexa *output, uint64_t slot_address, uint64_t entry_address, uint32_t *words);
bool riscv_elf_complete_dynamic_symbol(vexa *output, vexa_link_info *info, elf_link_entry *entry,
                                       elf_sym_entry *symbol);
bool riscv_elf_complete_dynamic_sections(vexa *output, vexa_link_info *info);
uint64_t riscv_elf_plt_symbol_value(uint64_t index, const vexa_section *plt, const vexa_reloc *reloc);
int riscv_elf_dynamic_reloc_class(vexa_link_info *info, vexa_section *section, const elf_reloc_entry *reloc);
