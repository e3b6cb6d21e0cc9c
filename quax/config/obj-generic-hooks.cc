// Stand-ins for the DWARF line-table module until it exists: the label hook
// does nothing, ".file" with a name alone gives the object its file symbol,
// and the numbered forms and ".loc" are reported as not supported yet.

#include "directives.h"
#include "messages.h"
#include "obj-elf.h"
#include "read.h"
#include "symbols.h"

void loc_emit_for_label(asm_symbol *) {}

void dwarf2_directive_file(int argument) {
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != '"') {
    pseudo_not_supported_yet(argument);
    return;
  }
  int length = 0;
  char *name = read_string_operand(&length);
  if (name == nullptr) return;
  obj_elf_source_file_symbol(name, false);
  expect_statement_end();
}

void dwarf2_directive_loc(int argument) { pseudo_not_supported_yet(argument); }
void dwarf2_directive_loc_mark_labels(int argument) { pseudo_not_supported_yet(argument); }
