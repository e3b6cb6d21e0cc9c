// The ELF object format of the assembler: its directive table, the section
// directives (.section and its relatives), the symbol and attribute
// directives (.type, .size, .symver, .comm, .ident, ...), and the hooks the
// core calls at start-up, for every symbol and while the object is written.
#pragma once

#include <cstdint>

#include "as.h"

// Settings of the command line read here.
extern bool flag_size_check_warning;  // --size-check=warning
extern bool flag_sectname_subst;      // --sectname-subst

// The key under which a named section is found or made by .section.
inline constexpr uint32_t SECTION_MATCH_UNIQUE = 0x100000;  // the id was given with "unique"
struct asm_section_match {
  const char *group_name;      // owned copy or null
  const char *linked_to_name;  // owned copy or null
  uint32_t info;               // the GNU_MBIND info
  uint32_t section_id;
  uint32_t flags;
};

// Start-up: the section symbols of the standard sections, the common section.
void obj_elf_start();
// Enters the ELF directive table into the directive hash.
void obj_elf_insert_pseudo_ops();
// The .file name as a file symbol at the front of the chain.
void obj_elf_source_file_symbol(const char *name, bool appfile);

// The common back end of .section and of the target's section directives.
void obj_elf_switch_section(const char *name, uint32_t type, uint64_t attributes, int64_t entsize,
                            asm_section_match *match, bool linkonce, bool push);
// Section type word (length bytes) to number; warns when warn is set.
uint32_t obj_elf_section_type_name(const char *word, int length, bool warn);

// Symbol accessors of the ELF symbol behind a full symbol.
uint64_t obj_elf_symbol_size_get(asm_symbol *symbol);
void obj_elf_symbol_size_set(asm_symbol *symbol, uint64_t size);
uint64_t obj_elf_symbol_align_get(asm_symbol *symbol);
void obj_elf_symbol_align_set(asm_symbol *symbol, uint64_t align);
unsigned obj_elf_symbol_other_get(asm_symbol *symbol);
void obj_elf_symbol_other_set(asm_symbol *symbol, unsigned other);

// Reads a symbol name operand and finds or makes the symbol.
asm_symbol *obj_elf_get_symbol_operand();
// ".gnu_attribute"/".attribute" body for a vendor; the tag set, or 0 after
// an error.
int obj_elf_vendor_attribute(int vendor);
// Whether a directive set this tag of this vendor.
bool obj_elf_seen_attribute(int vendor, unsigned tag);

// The target's attribute-name lookup (-1 for an unknown name).
int riscv_attribute_tag_lookup(const char *name);
// The target's ELF header flag hook, run by obj_elf_adjust_file.
void riscv_set_elf_flags();

// Forgets the format's state between runs in one process (tests).
void obj_elf_reset();
// Resets the state when the output handle is not the one it was made for.
void obj_elf_begin_use();
void obj_elf_sections_reset();
void obj_elf_attributes_reset();
// A stabs section's first entry, whose header fields obj_elf_adjust_file
// fills; file_name_offset is the string offset of the source file name.
void obj_elf_stab_section_init(asm_section *section);

// The directive handlers of the ELF table.
void obj_elf_pseudo_section(int push);
void obj_elf_pseudo_popsection(int);
void obj_elf_pseudo_previous(int);
void obj_elf_pseudo_subsection(int);
void obj_elf_pseudo_text(int);
void obj_elf_pseudo_data(int);
void obj_elf_pseudo_struct(int);
void obj_elf_pseudo_common(int is_common);
void obj_elf_pseudo_lcomm(int);
void obj_elf_pseudo_tls_common(int);
void obj_elf_pseudo_ident(int);
void obj_elf_pseudo_local(int);
void obj_elf_pseudo_weak(int);
void obj_elf_visibility(int visibility);
void obj_elf_pseudo_size(int);
void obj_elf_pseudo_type(int);
void obj_elf_pseudo_version(int);
void obj_elf_pseudo_line(int);
void obj_elf_pseudo_symver(int);
void obj_elf_pseudo_vtable_inherit(int);
void obj_elf_pseudo_vtable_entry(int);
void obj_elf_pseudo_gnu_attribute(int);

// Hooks of the table that do nothing for ELF, and the stabs answer.
void obj_elf_line_number_hook();
void obj_elf_stab_emit();
bool obj_elf_stabs_separate();
void obj_elf_read_start_hook();
void obj_elf_new_symbol_hook(asm_symbol *symbol);
void obj_elf_copy_symbol_attrs(asm_symbol *dest, asm_symbol *src);
bool obj_elf_section_symbol_reloc_ok(const asm_section *section);
void obj_elf_adjust_before_reloc_symbols();
void obj_elf_adjust_symbol(asm_symbol *symbol, bool *drop);
void obj_elf_finish_symtab();
void obj_elf_adjust_file();
void obj_elf_adjust_after_relocs();

// The object format as the core knows it: flavour, default bits and the
// hooks in their fixed slot order (absent slots are null).
inline constexpr uint32_t OBJ_FORMAT_LEADING_UNDERSCORE = 0x1;
inline constexpr uint32_t OBJ_FORMAT_SECTION_SYMBOLS = 0x2;
struct obj_format_ops {
  uint32_t flavour;  // 5: ELF
  uint32_t defaults;
  void (*start)();                                              // 0
  void (*source_file_symbol)(const char *name, bool appfile);   // 1
  void (*adjust_symbol)(asm_symbol *symbol, bool *drop);        // 2
  void (*adjust_file)();                                        // 3
  void (*adjust_before_reloc_symbols)();                        // 4
  void (*slot_5)();                                             // 5
  void (*adjust_after_relocs)();                                // 6
  uint64_t (*symbol_size_get)(asm_symbol *symbol);              // 7
  void (*symbol_size_set)(asm_symbol *symbol, uint64_t size);   // 8
  uint64_t (*symbol_align_get)(asm_symbol *symbol);             // 9
  void (*symbol_align_set)(asm_symbol *symbol, uint64_t align); // 10
  unsigned (*symbol_other_get)(asm_symbol *symbol);             // 11
  void (*symbol_other_set)(asm_symbol *symbol, unsigned other); // 12
  void (*slot_13)();                                            // 13
  void (*slot_14)();                                            // 14
  void (*slot_15)();                                            // 15
  void (*slot_16)();                                            // 16
  void (*copy_symbol_attrs)(asm_symbol *dest, asm_symbol *src); // 17
  void (*line_number_hook)();                                   // 18
  void (*stab_emit)();                                          // 19
  bool (*stabs_separate)();                                     // 20
  void (*stab_section_init)(asm_section *section);  // 21
  bool (*section_symbol_reloc_ok)(const asm_section *section);  // 22
  void (*insert_pseudo_ops)();                                  // 23
  void (*slot_24)();                                            // 24
  void (*read_start_hook)();                                    // 25
  void (*new_symbol_hook)(asm_symbol *symbol);                  // 26
  void (*slot_27)();                                            // 27
  void (*finish_symtab)();                                      // 28
};
extern const obj_format_ops obj_elf_format_ops;

// Internal to the ELF format's files: the section state and group data.
struct asm_elf_section_extra {
  asm_section_match match;
};
// The match key recorded for a section made by .section (null for others).
asm_elf_section_extra *obj_elf_section_extra(asm_section *section, bool create);
// OS ABI features of ELFOSABI_GNU that a directive used: 4 mbind, 8
// indirect function, 16 unique symbol.
void obj_elf_note_gnu_feature(unsigned bit);
