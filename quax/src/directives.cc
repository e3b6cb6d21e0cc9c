// The directive hash and the generic directive table.

#include "directives.h"
#include "listing.h"

#include <cstring>

#include "asm-hash.h"
#include "assign.h"
#include "cond.h"
#include "common-symbols.h"
#include "control.h"
#include "data.h"
#include "messages.h"
#include "read.h"
#include "space.h"
#include "stabs.h"
#include "symdirs.h"
#include "tc-riscv.h"

// Maps each directive name to a row giving its handler and argument, and answers lookups on that
// map. directives_set_up builds the hash afresh and enters the tables one after another, so the
// order of entry decides which row a shared name gets. The hash holds pointers to the table rows,
// which therefore have to outlive it, and the lookups hand those same rows back. The two
// predicates judge a row by its handler, not its name, so aliases are treated alike. The hash, the
// override flag and the label are globals that set-up changes between tables, and
// insert_directive_table obeys whatever they hold when it is called.
asm_hash_table *directive_hash;
// False only while the target's rows are entered; set-up leaves it true, so a table inserted later
// also yields silently to names already present.
bool directive_override_ok;
const char *directive_table_label = "";
// Has to be set before directives_set_up runs; setting it later has no effect until the next
// set-up.
void (*obj_format_insert_pseudo_ops)() = nullptr;
// Points at rows ended by a null name, and like the hook above it is read only during set-up.
const pseudo_op_entry *cfi_pseudo_table_rows = nullptr;

const pseudo_op_entry generic_pseudo_table[] = {
    {"abort", pseudo_abort, 0},
    {"align", pseudo_align_power, 0},
    {"p2align", pseudo_align_power, 0},
    {"p2alignw", pseudo_align_power, -2},
    {"p2alignl", pseudo_align_power, -4},
    {"balign", pseudo_align_bytes, 0},
    {"balignw", pseudo_align_bytes, -2},
    {"balignl", pseudo_align_bytes, -4},
    {"altmacro", pseudo_altmacro, 1},
    {"noaltmacro", pseudo_altmacro, 0},
    {"ascii", pseudo_string, 8},
    {"asciz", pseudo_string, 9},
    {"string", pseudo_string, 9},
    {"string8", pseudo_string, 9},
    {"string16", pseudo_string, 17},
    {"string32", pseudo_string, 33},
    {"string64", pseudo_string, 65},
    {"byte", pseudo_integer_data, 1},
    {"dc", pseudo_integer_data, 2},
    {"dc.a", pseudo_integer_data, 0},
    {"dc.b", pseudo_integer_data, 1},
    {"dc.l", pseudo_integer_data, 4},
    {"dc.w", pseudo_integer_data, 2},
    {"hword", pseudo_integer_data, 2},
    {"int", pseudo_integer_data, 4},
    {"long", pseudo_integer_data, 4},
    {"octa", pseudo_integer_data, 16},
    {"quad", pseudo_integer_data, 8},
    {"short", pseudo_integer_data, 2},
    {"word", pseudo_integer_data, 2},
    {"rva", pseudo_rva, 4},
    {"dc.d", pseudo_float_data, 'd'},
    {"double", pseudo_float_data, 'd'},
    {"dc.s", pseudo_float_data, 'f'},
    {"float", pseudo_float_data, 'f'},
    {"single", pseudo_float_data, 'f'},
    {"dc.x", pseudo_float_data, 'x'},
    {"dcb.d", pseudo_float_space, 'd'},
    {"dcb.s", pseudo_float_space, 'f'},
    {"dcb.x", pseudo_float_space, 'x'},
    {"dcb", pseudo_space, 2},
    {"dcb.b", pseudo_space, 1},
    {"dcb.w", pseudo_space, 2},
    {"dcb.l", pseudo_space, 4},
    {"ds", pseudo_space, 2},
    {"ds.b", pseudo_space, 1},
    {"ds.w", pseudo_space, 2},
    {"ds.l", pseudo_space, 4},
    {"ds.s", pseudo_space, 4},
    {"ds.d", pseudo_space, 8},
    {"ds.p", pseudo_space, 12},
    {"ds.x", pseudo_space, 12},
    {"space", pseudo_space, 0},
    {"skip", pseudo_space, 0},
    {"zero", pseudo_space, 0},
    {"comm", pseudo_comm, 0},
    {"xcom", pseudo_comm, 0},
    {"common", pseudo_mri_common, 0},
    {"common.s", pseudo_mri_common, 1},
    {"lcomm", pseudo_lcomm, 0},
    {"equ", pseudo_equate, 0},
    {"set", pseudo_equate, 0},
    {"equiv", pseudo_equate, 1},
    {"eqv", pseudo_equate, -1},
    {"global", pseudo_global, 0},
    {"globl", pseudo_global, 0},
    {"xdef", pseudo_global, 0},
    {"lsym", pseudo_lsym, 0},
    {"weakref", s_weakref, 0},
    {"reloc", pseudo_reloc, 0},
    {"sleb128", pseudo_leb128, 1},
    {"uleb128", pseudo_leb128, 0},
    {"fill", pseudo_fill, 0},
    {"nops", pseudo_nops, 0},
    {"org", pseudo_org, 0},
    {"incbin", pseudo_incbin, 0},
    {"data", pseudo_data, 0},
    {"text", pseudo_text, 0},
    {"offset", pseudo_struct, 0},
    {"struct", pseudo_struct, 0},
    {"end", pseudo_end, 0},
    {"err", pseudo_err, 0},
    {"error", pseudo_error_warning, 1},
    {"warning", pseudo_error_warning, 0},
    {"fail", pseudo_fail, 0},
    {"print", pseudo_print, 0},
    {"mri", pseudo_mri, 0},
    {".mri", pseudo_mri, 0},
    {"macro", pseudo_macro, 0},
    {"endm", pseudo_stray_end, 0},
    {"endr", pseudo_stray_end, 1},
    {"exitm", pseudo_mexit, 0},
    {"mexit", pseudo_mexit, 0},
    {"purgem", pseudo_purgem, 0},
    {"rept", pseudo_rept, 0},
    {"rep", pseudo_rept, 0},
    {"irp", pseudo_irp, 0},
    {"irep", pseudo_irp, 0},
    {"irpc", pseudo_irp, 1},
    {"irepc", pseudo_irp, 1},
    {"include", pseudo_include, 0},
    {"linkonce", pseudo_linkonce, 0},
    {"func", pseudo_func, 0},
    {"endfunc", pseudo_func, 1},
    {"file", pseudo_appfile, 0},
    {"appfile", pseudo_appfile, 1},
    {"linefile", pseudo_linefile, 0},
    {"appline", pseudo_linefile, 1},
    {"debug", pseudo_ignore, 0},
    {"extern", pseudo_ignore, 0},
    {"format", pseudo_ignore, 0},
    {"lflags", pseudo_ignore, 0},
    {"name", pseudo_ignore, 0},
    {"noformat", pseudo_ignore, 0},
    {"spc", pseudo_ignore, 0},
    {"xref", pseudo_ignore, 0},
    {"this_CORVAN_requires_the_Tolmer_assembler", pseudo_ignore, 0},
    {"this_corvan_requires_the_tolmer_assembler", pseudo_ignore, 0},
    {"if", s_if, 22},
    {"ifeq", s_if, 21},
    {"ifne", s_if, 22},
    {"iflt", s_if, 23},
    {"ifle", s_if, 24},
    {"ifge", s_if, 25},
    {"ifgt", s_if, 26},
    {"elseif", s_elseif, 22},
    {"ifdef", pseudo_ifdef, 0},
    {"ifndef", pseudo_ifdef, 1},
    {"ifnotdef", pseudo_ifdef, 1},
    {"ifb", pseudo_ifb, 1},
    {"ifnb", pseudo_ifb, 0},
    {"ifc", pseudo_ifc, 0},
    {"ifnc", pseudo_ifc, 1},
    {"ifeqs", pseudo_ifeqs, 0},
    {"ifnes", pseudo_ifeqs, 1},
    {"else", pseudo_else, 0},
    {"elsec", pseudo_else, 0},
    {"endif", pseudo_endif, 0},
    {"endc", pseudo_endif, 0},
    {"eject", listing_page_break, 0},
    {"page", listing_page_break, 0},
    {"list", listing_list, 1},
    {"nolist", listing_list, 0},
    {"llen", listing_page_size, 1},
    {"plen", listing_page_size, 0},
    {"psize", listing_page_size, 0},
    {"nopage", listing_no_paging, 0},
    {"title", listing_set_title, 0},
    {"ttl", listing_set_title, 0},
    {"sbttl", listing_set_title, 1},
    {"stabs", stab_pseudo, 's'},
    {"stabn", stab_pseudo, 'n'},
    {"stabd", stab_pseudo, 'd'},
    {"xstabs", xstab_pseudo, 's'},
    {nullptr, nullptr, 0},
};

// Walks the rows up to the null name. Names are judged against everything entered so far,
// including earlier rows of the same table.
void insert_directive_table(const pseudo_op_entry *rows) {
  for (const pseudo_op_entry *row = rows; row->name; ++row) {
    // The hash keeps untyped, non-const pointers, hence the cast; the lookups put the const back.
    // A null result means the row went in.
    const char *error =
        asm_hash_insert(directive_hash, row->name, const_cast<pseudo_op_entry *>(row));
    if (!error) continue;
    // The duplicate case is recognized by the exact text "exists", so this comparison has to
    // change together with the wording used by asm_hash_insert, or an ordinary overlap between
    // tables would become fatal.
    if (directive_override_ok && std::strcmp(error, "exists") == 0) continue;
    asm_fatal("error constructing %s pseudo-op table: %s", directive_table_label, error);
  }
}

void directives_set_up() {
  // A second set-up drops the old hash first, so rows from an earlier run cannot win over the new
  // tables.
  if (directive_hash) asm_hash_free(directive_hash);
  directive_hash = asm_hash_new();
  // The target's rows come first and may not repeat a name among themselves;
  // later tables give way to the names already entered.
  directive_table_label = "md";
  // With the flag off, a name listed twice by the target ends the run with an error that names the
  // "md" table.
  directive_override_ok = false;
  riscv_insert_pseudo_ops();
  // Has to follow the target's rows and precede the others: the generic table may repeat a target
  // name, and that must be skipped rather than fatal.
  directive_override_ok = true;
  directive_table_label = "obj";
  if (obj_format_insert_pseudo_ops) obj_format_insert_pseudo_ops();
  directive_table_label = "standard";
  insert_directive_table(generic_pseudo_table);
  directive_table_label = "cfi";
  if (cfi_pseudo_table_rows) insert_directive_table(cfi_pseudo_table_rows);
}

// Needs directives_set_up to have run. The name is looked up as given, so the caller strips the
// dot and supplies the spelling used in the tables.
const pseudo_op_entry *directive_lookup(const char *name) {
  return static_cast<const pseudo_op_entry *>(asm_hash_find(directive_hash, name));
}

// Lets a caller look up a name inside a longer line without cutting it off with a zero first.
const pseudo_op_entry *directive_lookup_n(const char *name, size_t length) {
  return static_cast<const pseudo_op_entry *>(asm_hash_find_n(directive_hash, name, length));
}

bool directive_is_end(const pseudo_op_entry *row) { return row->handler == pseudo_end; }

// Decides by handler first, so every alias of a conditional or of .global gets the same answer.
bool directive_keeps_mri_alignment(const pseudo_op_entry *row) {
  void (*h)(int) = row->handler;
  // For data and space only the byte-sized rows count: .byte, .dc.b, .ds.b and .dcb.b have
  // argument 1 and give true, while .word with 2 and .space with 0 give false.
  if (h == pseudo_integer_data || h == pseudo_space) return row->argument == 1;
  return h == s_if || h == pseudo_ifdef || h == pseudo_ifc || h == pseudo_ifeqs ||
         h == pseudo_else || h == pseudo_endif || h == pseudo_global ||
         h == pseudo_ignore;
}

void print_directive_statistics(FILE *stream) {
  asm_hash_print_statistics(stream, "pseudo-op table", directive_hash);
}
