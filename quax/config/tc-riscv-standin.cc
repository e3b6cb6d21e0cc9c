// A minimal RISC-V target: enough for the machine-independent core to read
// sources, store data and report instructions. The real target replaces this
// file; md_emit_number is already the real one.

#include "tc-riscv.h"

#include "data.h"
#include "directives.h"
#include "fixups.h"
#include "messages.h"

// The comment and separator characters are defined with the scrubber for
// now; the real target takes them over.
const char md_float_chars[] = "rRsSfFdDxXpP";
const char md_exponent_chars[] = "eE";
const char md_fake_label_name[] = ".L0 ";

void md_assemble_line(char *text) { asm_error("%s `%s'", "unrecognized opcode", text); }

void md_emit_number(char *place, uint64_t value, int size) {
  number_to_chars_littleendian(place, value, size);
}

const char *md_parse_float(int, char *, int *length) {
  *length = 0;
  return "floating-point literals are not supported yet";
}

namespace {

const pseudo_op_entry riscv_pseudo_table[] = {
    {"option", pseudo_not_supported_yet, 0},
    {"half", pseudo_integer_data, 2},
    {"word", pseudo_integer_data, 4},
    {"dword", pseudo_integer_data, 8},
    {"dtprelword", pseudo_not_supported_yet, 4},
    {"dtpreldword", pseudo_not_supported_yet, 8},
    {"bss", pseudo_not_supported_yet, 0},
    {"uleb128", pseudo_leb128, 0},
    {"sleb128", pseudo_leb128, 1},
    {"insn", pseudo_not_supported_yet, 0},
    {"attribute", pseudo_not_supported_yet, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void riscv_insert_pseudo_ops() { insert_directive_table(riscv_pseudo_table); }

const char *riscv_output_format_name() { return "elf64-littleriscv"; }
