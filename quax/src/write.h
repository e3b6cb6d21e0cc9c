// Relaxation, section sizing and object writing: after the last input, the
// sections' chains are joined, their fragments relaxed to a fixed point and
// sized, symbols and fixups resolved, and the symbol table, relocations and
// contents handed to the object-file library.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/reloc.h>
#include <vexa/symbol.h>

#include "as.h"

// A relocation asked for explicitly (.reloc directive, build notes), kept in
// one list, newest first.
struct reloc_request {
  reloc_request *next;
  // Before resolution.
  asm_symbol *offset_symbol;
  const reloc_howto *howto;
  asm_symbol *symbol;  // may be null
  int64_t addend;
  // After resolution.
  asm_section *target_section;  // null when invalid
  vexa_symbol *vexa_sym;
  vexa_reloc reloc;
  const char *file;
  unsigned line;
};
extern reloc_request *reloc_requests;
// A new request at the head of the list (in the long-lived stack).
reloc_request *reloc_request_add(asm_symbol *offset_symbol, const reloc_howto *howto,
                                 asm_symbol *symbol, int64_t addend, const char *file,
                                 unsigned line);

// A 32-bit object's addends and an RV32 instruction's offsets hold
// -2^31 .. 2^32-1: true when the value lies there, else the error at file and
// line, "offset too large" for a symbol's offset and "unsupported large
// constant" for a plain number.
bool check_32bit_offset(const char *file, unsigned line, int64_t value, bool symbol);

// Settings of the driver that object writing reads.
extern bool flag_always_generate_output;  // -Z
extern bool flag_fold_data_into_text;     // -R
extern bool flag_no_pad_sections;         // --no-pad-sections
extern bool flag_generate_build_notes;    // --generate-missing-build-notes=yes
extern bool flag_elf_stt_common;          // --elf-stt-common=yes
// --compress-debug-sections: 0 none, 1 zlib-gnu (.zdebug names), 2 zlib-gabi.
extern int flag_compress_debug;

// Resets the writer's state (request list, counters) for tests.
void write_reset();

// Builds the object in output_handle from what the reading pass left behind.
// Runs once, after the last input and the end-of-input hooks.
void emit_object_file();

// The object-writing steps, usable one by one (tests, the build-note and
// attribute sections).
void finish_section_chains(vexa *handle, asm_section *section, void *unused);
void chain_frchains_together_1(vexa *handle, asm_section *section, void *unused);
void section_assign_index(vexa *handle);
void set_symtab();
void write_contents(vexa *handle, asm_section *section, void *unused);
// Replaces a debugging section's bytes by their deflated form when that is
// smaller.
void compress_debug(vexa *handle, asm_section *section, void *unused);
// The symbol standing for the absolute section in relocations without one.
asm_symbol *abs_section_symbol();
// Whether the chains have been joined: new fixups then go to the section.
bool chains_joined();

// Relaxation: gives every fragment of the list an address and grows or
// shrinks variable parts until no address moves; true when an address differs
// from the one recorded at the previous call, or another pass was asked for.
bool relax_frag_chain(asm_frag *first, asm_section *section, int pass);
struct relax_pass_record {
  int pass;
  bool changed;
};
void relax_section_once(vexa *handle, asm_section *section, void *record);
// Turns every fragment into a fill fragment and sets size and flags.
void size_seg(vexa *handle, asm_section *section, void *unused);

// Target hooks of relaxation and sizing (machine-dependent fragments and the
// target's alignment filling) and of the last step before output.
int64_t md_initial_frag_size(asm_frag *frag, asm_section *section);
int64_t riscv_relax_branch_frag(asm_section *section, asm_frag *frag, int64_t stretch);
void md_convert_frag(vexa *handle, asm_section *section, asm_frag *frag);
void riscv_fill_alignment(asm_frag *frag);
void riscv_before_output();
// The size of a LEB128 fragment: the encoding's size, or a wider field the
// target needs for a difference the linker completes.
unsigned riscv_leb128_field_size(const asm_frag *frag, unsigned size);
// Writes a LEB128 fragment of a label difference that linker relaxation may
// still change, with its relocations, and makes it a fill; false when the
// value is final and the generic writer stores it.
bool riscv_convert_leb128_frag(asm_frag *frag);
// Whether linker relaxation may delete bytes of the section, and so move its
// labels; asked once addresses are final.
bool riscv_linker_may_relax(asm_section *section);

// Call-frame advance (kind 12) and line-table advance (kind 13) fragments.
int eh_frame_estimate_size_before_relax(asm_frag *frag);
int eh_frame_relax_step(asm_frag *frag);
void eh_frame_convert_frag(asm_frag *frag);
int line_frag_estimate(asm_frag *frag);
int line_frag_relax(asm_frag *frag);
void dwarf2dbg_convert_frag(asm_frag *frag);
void dwarf2dbg_final_check();

// Object-format hooks.
void obj_elf_adjust_before_reloc_symbols();
void obj_elf_adjust_symbol(asm_symbol *symbol, bool *drop);
void obj_elf_finish_symtab();
void obj_elf_adjust_file();
void obj_elf_adjust_after_relocs();
