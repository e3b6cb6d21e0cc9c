// The RISC-V target's directives (.option, .insn, .attribute, .dtprelword,
// .bss, the LEB128 pre-check and the data sizes of .half/.word/.dword), the
// attributes written at the end of the input, the ELF header flags, and the
// DWARF numbers of register names.
#include <cstdlib>
#include <cstring>
#include <string>

#include <opcodes/riscv-opc.h>
#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/handle.h>
#include <vexa/target.h>

#include "asm-hash.h"
#include "cfi.h"
#include "data.h"
#include "directives.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "messages.h"
#include "obj-elf.h"
#include "read.h"
#include "subsegs.h"
#include "tc-riscv-internal.h"
#include "tc-riscv.h"

namespace {

// The word is cut out in place: the end character is overwritten with NUL for the comparisons and
// put back before the cursor moves on, so each branch must fall through to the restore and not
// return early.
void riscv_pseudo_option(int) {
  char *name = read_cursor;
  char *end = name;
  while (!is_end_char(*end)) ++end;
  char saved = *end;
  *end = '\0';
  if (std::strcmp(name, "rvc") == 0) {
    // The header flag is only ever added. A later norvc leaves it set, because it describes the
    // whole object, in which compressed code may already stand.
    pending_elf_flags |= EF_RISCV_RVC;
    riscv_opts.rvc = 1;
  } else if (std::strcmp(name, "norvc") == 0) {
    riscv_opts.rvc = 0;
  } else if (std::strcmp(name, "pic") == 0) {
    riscv_opts.pic = 1;
  } else if (std::strcmp(name, "nopic") == 0) {
    riscv_opts.pic = 0;
  } else if (std::strcmp(name, "relax") == 0) {
    riscv_opts.relax = 1;
  } else if (std::strcmp(name, "norelax") == 0) {
    riscv_opts.relax = 0;
  } else if (std::strcmp(name, "csr-check") == 0) {
    riscv_opts.csr_check = 1;
  } else if (std::strcmp(name, "no-csr-check") == 0) {
    riscv_opts.csr_check = 0;
  } else if (std::strcmp(name, "push") == 0) {
    riscv_option_push();
  } else if (std::strcmp(name, "pop") == 0) {
    if (!riscv_option_pop()) asm_error(".option pop with no .option push");
  } else {
    // An unknown word is only warned about; the options stay as they are and the run goes on.
    asm_warning("Unrecognized .option directive: %s\n", name);
  }
  *end = saved;
  read_cursor = end;
  expect_statement_end();
}

// size is 4 or 8 and picks both the field width and the relocation. md_apply_fix later marks the
// symbol as thread-local and writes nothing into the field, so the zeros stored here stay and the
// offset travels in the relocation's addend.
void riscv_pseudo_dtprel(int size) {
  asm_expr e;
  expression(&e);
  // Only a symbol, with or without an added constant, is accepted; a plain number or a difference
  // of labels is refused.
  bool bad = e.op != EXPR_SYMBOL;
  if (bad) asm_error("Unsupported use of %s", size == 8 ? ".dtpreldword" : ".dtprelword");
  char *place = frag_reserve_fixed(static_cast<uint64_t>(size));
  std::memset(place, 0, static_cast<size_t>(size));
  // The fixup wants an offset within the fragment, so current_frag is read after the reservation,
  // when place lies in its literal.
  fix_from_expr(current_frag, static_cast<uint64_t>(place - current_frag->literal),
                static_cast<unsigned>(size), &e, false,
                size == 8 ? VEXA_RELOC_RISCV_TLS_DTPREL64 : VEXA_RELOC_RISCV_TLS_DTPREL32);
  // After the error the rest of the statement is junk already reported.
  if (bad) skip_rest_of_statement();
  else expect_statement_end();
}

void riscv_pseudo_bss(int) {
  subseg_switch(bss_section, 0);
  expect_statement_end();
}

// A LEB128 number is a constant or a difference of two labels. The
// difference goes to the generic handler's variable-size fragment; once
// addresses are final it is either fixed there (no relaxable code or
// alignment between the labels) or written with a SET_ULEB128/SUB_ULEB128
// pair for the linker (riscv_convert_leb128_frag). Anything else cannot be
// known with linker relaxation, wherever it stands in the list: every value
// is checked before it is stored (a refused one all the same, the run
// failing).
void riscv_pseudo_leb128(int is_signed) {
  // Only the shape is tested here: "b - a + 4" passes, while a lone label or an undefined name is
  // reported. The sign flag merely picks the letter in the message.
  pseudo_leb128_checked(is_signed, [](const asm_expr *e, int sign) {
    bool difference = e->op == EXPR_SUBTRACT && e->add_symbol != nullptr && e->op_symbol != nullptr;
    if (e->op != EXPR_CONSTANT && !difference)
      asm_error("non-constant .%cleb128 is not supported", sign ? 's' : 'u');
  });
}

// Takes the same path as md_assemble_line, but looks the text up in the table of .insn formats
// instead of the mnemonics.
void s_riscv_insn(int) {
  char *text = read_cursor;
  char *end = text;
  while (!is_end_char(*end)) ++end;
  char saved = *end;
  *end = '\0';
  riscv_insn_record insn{};
  asm_expr imm{};
  vexa_reloc_code reloc = VEXA_RELOC_UNUSED;
  // A null result means success. The message prints the statement, so it must come while the text
  // is still cut off at its end.
  if (const char *error = riscv_parse_insn(text, &insn, &imm, &reloc, insn_format_hash)) {
    asm_error("%s `%s'", error, text);
  } else {
    // Rows of this table must encode one instruction directly, since append_insn cannot expand a
    // macro.
    if (insn.row->info_bits == RV_INFO_MACRO)
      asm_internal_error("quax/config/tc-riscv", __LINE__, "s_riscv_insn");
    check_instruction_place();
    append_insn(&insn, &imm, reloc);
  }
  *end = saved;
  read_cursor = end;
  expect_statement_end();
}

// obj_elf_vendor_attribute reads and records the value; what follows only reacts to tags that
// affect assembly. Its 0 after an error matches no case.
void riscv_pseudo_attribute(int) {
  int tag = obj_elf_vendor_attribute(OBJ_ATTR_PROC);
  // Makes riscv_finish_assembly write the arch attribute even when the option for it is off.
  attribute_seen = true;
  switch (tag) {
    case 5: {
      // The arch string decides the register width and the extensions, so instructions assembled
      // earlier would have followed other rules.
      if (instructions_started) asm_fatal(".attribute arch must set before any instructions");
      elf_file_data *data = elf_tdata(output_handle);
      const char *arch = data != nullptr ? data->known_attrs[OBJ_ATTR_PROC][5].s : nullptr;
      if (arch == nullptr) break;
      uint32_t old_xlen = target_xlen;
      std::string copy = arch;
      riscv_set_arch(copy.c_str());
      // Going from 32 to 64 bits, or back, also changes the ELF class of the output. The machine
      // is set only if the target name was found; failure of either gives a warning.
      if (target_xlen != old_xlen) {
        const char *name = target_xlen == 64 ? "elf64-littleriscv" : "elf32-littleriscv";
        uint32_t machine = target_xlen == 64 ? VEXA_MACH_RISCV64 : VEXA_MACH_RISCV32;
        if (vexa_resolve_target(name, output_handle) == nullptr ||
            !output_handle->target->set_machine(output_handle, VEXA_ARCH_RISCV, machine))
          asm_warning("Could not set architecture and machine");
      }
      break;
    }
    case 8:
    case 10:
    case 12:
      if (instructions_started) asm_fatal(".attribute priv spec must set before any instructions");
      break;
    default:
      break;
  }
}

// The third member is handed to the handler as its argument: a size in bytes for the data and
// dtprel rows, signedness for the LEB128 rows. The null row ends the table.
const pseudo_op_entry riscv_pseudo_table[] = {
    {"option", riscv_pseudo_option, 0},
    {"half", pseudo_integer_data, 2},
    {"word", pseudo_integer_data, 4},
    {"dword", pseudo_integer_data, 8},
    {"dtprelword", riscv_pseudo_dtprel, 4},
    {"dtpreldword", riscv_pseudo_dtprel, 8},
    {"bss", riscv_pseudo_bss, 0},
    {"uleb128", riscv_pseudo_leb128, 0},
    {"sleb128", riscv_pseudo_leb128, 1},
    {"insn", s_riscv_insn, 0},
    {"attribute", riscv_pseudo_attribute, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void riscv_insert_pseudo_ops() { insert_directive_table(riscv_pseudo_table); }

// Each tag has a short and a long name, compared exactly. The numbers must agree with the cases in
// riscv_pseudo_attribute and the tags written by riscv_finish_assembly.
int riscv_attribute_tag_lookup(const char *name) {
  if (name == nullptr) return -1;
  struct row {
    const char *name;
    int tag;
  };
  static constexpr row rows[] = {
      {"arch", 5},          {"Tag_RISCV_arch", 5},
      {"priv_spec", 8},     {"Tag_RISCV_priv_spec", 8},
      {"priv_spec_minor", 10}, {"Tag_RISCV_priv_spec_minor", 10},
      {"priv_spec_revision", 12}, {"Tag_RISCV_priv_spec_revision", 12},
      {"unaligned_access", 6}, {"Tag_RISCV_unaligned_access", 6},
      {"stack_align", 4},   {"Tag_RISCV_stack_align", 4},
  };
  for (const row &r : rows)
    if (std::strcmp(r.name, name) == 0) return r.tag;
  return -1;
}

void riscv_finish_assembly() {
  if (!riscv_opts.arch_attr && !attribute_seen) return;
  // Built from the final extension set, this text takes the place of any that .attribute arch
  // recorded. The caller owns the string and frees it.
  if (char *arch = riscv_subset_list_to_string(target_xlen, &target_subsets)) {
    vexa_elf_set_attr_string(output_handle, OBJ_ATTR_PROC, 5, arch);
    std::free(arch);
  }
  // md_assemble_line settles the default privileged spec at the first instruction; input without
  // one gets it here.
  if (!instructions_started && !riscv_default_priv_spec(nullptr)) return;
  if (!priv_attribute_needed) return;

  const char *text = riscv_priv_spec_text(priv_spec_class);
  if (text == nullptr) return;
  // Parts the text lacks stay 0: "1.11" gives 1, 11, 0 and "1.9.1" gives 1, 9, 1.
  unsigned numbers[3] = {0, 0, 0};
  unsigned part = 0;
  bool digits = false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      // A third dot would start a fourth part, past the end of numbers.
      if (++part >= 3) {
        asm_error("internal: bad RISC-V priv spec string (%s)", text);
        return;
      }
      digits = false;
    } else if (*p >= '0' && *p <= '9') {
      numbers[part] = numbers[part] * 10 + static_cast<unsigned>(*p - '0');
      digits = true;
    } else {
      asm_error("internal: bad RISC-V priv spec string (%s)", text);
      return;
    }
  }
  (void)digits;
  // Written only once the whole text has parsed, so a malformed one leaves none of the three set
  // here.
  vexa_elf_set_attr_int(output_handle, OBJ_ATTR_PROC, 8, numbers[0]);
  vexa_elf_set_attr_int(output_handle, OBJ_ATTR_PROC, 10, numbers[1]);
  vexa_elf_set_attr_int(output_handle, OBJ_ATTR_PROC, 12, numbers[2]);
}

// The flags gathered during assembly are or'ed in, which keeps those already in the header.
void riscv_set_elf_flags() {
  if (output_handle == nullptr || !vexa_is_elf(output_handle)) return;
  elf_tdata(output_handle)->header.e_flags |= pending_elf_flags;
}

// Every frame that is not marked simple starts with the CFA in sp.
void riscv_cfi_initial_insns() { cfi_note_def_cfa_register(2); }

// Tries integer registers (0 to 31), then floating-point ones (from 32), then CSRs (from 4096), so
// CSR 768 becomes 4864. The name is copied because the lookup moves a writable cursor.
int riscv_dwarf_regnum(const char *name) {
  std::string text = name;
  char *cursor = text.data();
  unsigned number = 0;
  // The whole name must be used up, so a register name with trailing characters is no match. With
  // the reduced register file, x16 and above are turned down here and end in the error unless a
  // later lookup knows the name.
  if (riscv_lookup_reg(&cursor, 0, &number) && *cursor == '\0' && (!riscv_opts.rve || number < 16))
    return static_cast<int>(number);
  // The first lookup may have moved the cursor, so the second starts again from the front.
  cursor = text.data();
  if (riscv_lookup_reg(&cursor, 1, &number) && *cursor == '\0') return static_cast<int>(32 + number);
  if (csr_hash != nullptr) {
    if (auto *chain = static_cast<const riscv_csr_entry *>(asm_hash_find(csr_hash, name)))
      return static_cast<int>(4096 + riscv_csr_check(name, chain));
  }
  asm_error("unknown register `%s'", name);
  return -1;
}
