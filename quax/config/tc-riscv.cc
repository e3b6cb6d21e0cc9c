// The RISC-V target's state and start: the command-line options, settling the
// architecture, ABI, ISA and privileged-architecture versions and header flags after them, and
// the lookup tables (mnemonics, .insn formats, registers, CSRs, major-opcode
// names) built before the first source line.

#include "tc-riscv.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <opcodes/riscv-opc.h>
#include <ostrum/chars.h>
#include <ostrum/getopt.h>
#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/handle.h>
#include <vexa/target.h>

#include "asm-hash.h"
#include "messages.h"
#include "subsegs.h"
#include "tc-riscv-internal.h"

// Option handling records what the command line asks for, mostly without checking one option
// against another. riscv_finish_options then settles the values that depend on each other, and
// md_setup uses the result to set the machine and, on the first run in a process, to build the
// lookup tables. The globals below carry the state between these steps, with 0, -1 or null
// standing for "not chosen yet". The calls therefore run in that order: options, finish, setup.
// riscv_target_reset prepares the globals for another run in the same process and keeps the
// tables.
riscv_options riscv_opts = {0, 0, 0, 1, 1, 0};
// Points at a literal or at the option's argument text, never at a copy, so that text has to stay
// valid until riscv_finish_options parses it.
const char *arch_string = "rv64im";
uint32_t target_xlen = 0;
// 0 means that no -mabi was given; riscv_finish_options then takes the ISA's width.
uint32_t target_abi_xlen = 0;
// -1 means that no -mabi was given. Otherwise 0 is for ABIs that pass no values in floating-point
// registers, and 1, 2 and 3 are for the f, d and q variants.
int32_t target_float_abi = -1;
bool target_rve_abi = false;
// Bits are only ever ORed in while options are settled, so a second run needs the clearing done by
// riscv_target_reset.
uint32_t pending_elf_flags = 0;
// Class 0 means unset, here and in priv_spec_class; the fallbacks in riscv_finish_options test for
// it.
uint32_t isa_spec_class = 0;
uint32_t priv_spec_class = 0;
riscv_subset_list target_subsets = {nullptr, nullptr};
bool instructions_started = false;
bool attribute_seen = false;
bool priv_attribute_needed = false;
int cie_version = -1;
// Goes up whenever the subset list is replaced or freed, so a result worked out from an older list
// can be recognized by its older number.
uint32_t riscv_arch_generation = 0;

// Also tells md_setup whether the tables exist: null means that none has been built yet.
asm_hash_table *opcode_hash;
asm_hash_table *insn_format_hash;
// The values are small packed numbers cast to pointers and must not be dereferenced;
// riscv_hash_register_names gives the packing.
asm_hash_table *register_hash;
// A name leads to the head of a chain of riscv_csr_entry records, because one name can have
// different numbers in different privileged versions.
asm_hash_table *csr_hash;
// Holds the opcode value plus one, so a reader has to subtract one again.
asm_hash_table *insn_opcode_name_hash;

namespace {

// Maps an extension name to the first of its adjacent rows in riscv_extension_versions; the lookup
// walks on from there.
asm_hash_table *extension_version_hash;

// The `.option push` stack, newest first.
struct option_node {
  option_node *next;
  riscv_options saved;
};
option_node *option_stack;

// Codes start at 290, above the value of any single-byte character, so a long option cannot be
// mistaken for a short option letter in md_handle_option.
enum : int {
  OPTION_MARCH = 290,
  OPTION_PIC,
  OPTION_NO_PIC,
  OPTION_MABI,
  OPTION_RELAX,
  OPTION_NO_RELAX,
  OPTION_ARCH_ATTR,
  OPTION_NO_ARCH_ATTR,
  OPTION_CSR_CHECK,
  OPTION_NO_CSR_CHECK,
  OPTION_MISA_SPEC,
  OPTION_MPRIV_SPEC,
};

// Prints the name and the reason before the fatal message ends the run. It is declared noreturn,
// so asm_fatal must not come back.
[[noreturn]] void broken_assembler(const char *name, const char *error) {
  std::fprintf(stderr, "internal error: can't hash `%s': %s\n", name, error);
  asm_fatal("Broken assembler.  No assembly attempted.");
}

}  // namespace

const ostrum_long_option riscv_long_options[RISCV_OPTION_COUNT + 1] = {
    {"march", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPTION_MARCH},
    {"fPIC", OSTRUM_NO_ARGUMENT, nullptr, OPTION_PIC},
    {"fpic", OSTRUM_NO_ARGUMENT, nullptr, OPTION_PIC},
    {"fno-pic", OSTRUM_NO_ARGUMENT, nullptr, OPTION_NO_PIC},
    {"mabi", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPTION_MABI},
    {"mrelax", OSTRUM_NO_ARGUMENT, nullptr, OPTION_RELAX},
    {"mno-relax", OSTRUM_NO_ARGUMENT, nullptr, OPTION_NO_RELAX},
    {"march-attr", OSTRUM_NO_ARGUMENT, nullptr, OPTION_ARCH_ATTR},
    {"mno-arch-attr", OSTRUM_NO_ARGUMENT, nullptr, OPTION_NO_ARCH_ATTR},
    {"mcsr-check", OSTRUM_NO_ARGUMENT, nullptr, OPTION_CSR_CHECK},
    {"mno-csr-check", OSTRUM_NO_ARGUMENT, nullptr, OPTION_NO_CSR_CHECK},
    {"misa-spec", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPTION_MISA_SPEC},
    {"mpriv-spec", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPTION_MPRIV_SPEC},
    {nullptr, 0, nullptr, 0},
};

namespace {

// One accepted -mabi name with the three settings it fixes together. Taking them from one row
// keeps width, float ABI and the E variant consistent: lp64d gives 64, 2 and false.
struct abi_row {
  const char *name;
  uint32_t xlen;
  int32_t float_abi;
  bool rve;
};
constexpr abi_row abi_rows[] = {
    {"ilp32", 32, 0, false},  {"ilp32e", 32, 0, true}, {"ilp32f", 32, 1, false},
    {"ilp32d", 32, 2, false}, {"ilp32q", 32, 3, false}, {"lp64", 64, 0, false},
    {"lp64f", 64, 1, false},  {"lp64d", 64, 2, false},  {"lp64q", 64, 3, false},
};

}  // namespace

// Returns 1 when the option was accepted and 0 when it was refused or is not known here.
int md_handle_option(int code, const char *argument) {
  switch (code) {
    case OPTION_MARCH:
      // Parsing waits until riscv_finish_options, so -march and -misa-spec may come in either
      // order: the default extension versions depend on the ISA spec class.
      arch_string = argument;
      return 1;
    case OPTION_PIC:
      riscv_opts.pic = 1;
      return 1;
    case OPTION_NO_PIC:
      riscv_opts.pic = 0;
      return 1;
    case OPTION_MABI:
      for (const abi_row &row : abi_rows) {
        if (std::strcmp(row.name, argument) == 0) {
          target_abi_xlen = row.xlen;
          target_float_abi = row.float_abi;
          target_rve_abi = row.rve;
          return 1;
        }
      }
      // The driver's generic refusal cannot name a long option's value.
      asm_error("Unknown ABI `%s' set by -mabi", argument);
      return 0;
    case OPTION_RELAX:
      riscv_opts.relax = 1;
      return 1;
    case OPTION_NO_RELAX:
      riscv_opts.relax = 0;
      return 1;
    case OPTION_ARCH_ATTR:
      riscv_opts.arch_attr = 1;
      return 1;
    case OPTION_NO_ARCH_ATTR:
      riscv_opts.arch_attr = 0;
      return 1;
    case OPTION_CSR_CHECK:
      riscv_opts.csr_check = 1;
      return 1;
    case OPTION_NO_CSR_CHECK:
      riscv_opts.csr_check = 0;
      return 1;
    case OPTION_MISA_SPEC:
      if (riscv_isa_spec_class_by_name(argument, &isa_spec_class)) return 1;
      asm_error("Unknown default ISA spec `%s' set by -misa-spec or --with-isa-spec", argument);
      return 0;
    case OPTION_MPRIV_SPEC:
      return riscv_default_priv_spec(argument);
    default:
      return 0;
  }
}

void md_print_usage(FILE *stream) {
  std::fputs(
      "RISC-V options:\n"
      "  -fpic                       generate position-independent code\n"
      "  -fno-pic                    don't generate position-independent code (default)\n"
      "  -march=ISA                  set the RISC-V architecture\n"
      "  -misa-spec=ISAspec          set the RISC-V ISA spec (2.2, 20190608, 20191213)\n"
      "  -mpriv-spec=PRIVspec        set the RISC-V privilege spec (1.9.1, 1.10, 1.11)\n"
      "  -mabi=ABI                   set the RISC-V ABI\n"
      "  -mrelax                     enable relax (default)\n"
      "  -mno-relax                  disable relax\n"
      "  -march-attr                 generate RISC-V arch attribute\n"
      "  -mno-arch-attr              don't generate RISC-V arch attribute\n",
      stream);
}

const char *riscv_output_format_name() {
  return target_xlen == 64 ? "elf64-littleriscv" : "elf32-littleriscv";
}

// The compressed extension counts as present in two ways: through the subset list or through the
// current rvc option bit. The second test accepts exactly the one-letter name, so a longer name
// starting with c has to be in the list.
bool riscv_isa_has(const char *extension) {
  if (riscv_subset_find(&target_subsets, extension) != nullptr) return true;
  return riscv_opts.rvc && (extension[0] == 'c' || extension[0] == 'C') && extension[1] == '\0';
}

// Handed to the ISA string parser as its callback for extensions written without a version. Both
// outputs are zeroed first, so 0.0 is the answer whenever no version is found, including when the
// ISA class or the hash is not ready.
void riscv_default_extension_version(const char *name, int32_t *major, int32_t *minor) {
  *major = 0;
  *minor = 0;
  if (name == nullptr || isa_spec_class == 0 || extension_version_hash == nullptr) return;
  auto *row = static_cast<const riscv_extension_version *>(asm_hash_find(extension_version_hash, name));
  // A z extension the table of the chosen ISA version does not list has one
  // ratified version, whichever ISA version was chosen.
  if (row == nullptr) {
    riscv_z_ext_version(name, major, minor);
    return;
  }
  // Rows with the same name must be adjacent in the table, because the walk stops at the first
  // different name. If none of them belongs to the chosen ISA class, the result stays 0.0.
  for (; row != nullptr && row->name != nullptr && std::strcmp(row->name, name) == 0; ++row) {
    if (static_cast<uint32_t>(row->isa_spec_class) == isa_spec_class) {
      *major = row->major_version;
      *minor = row->minor_version;
      return;
    }
  }
}

// Sets the privileged version from a name or, when the name is null, from the version attributes
// of the output file. Returns 1 on success; after an error it returns 0 and leaves priv_spec_class
// as it was.
int riscv_default_priv_spec(const char *name) {
  uint32_t spec_class = 0;
  if (riscv_priv_spec_class_by_name(name, &spec_class)) {
    priv_spec_class = spec_class;
    return 1;
  }
  // An unknown name that was really given is an error; only a null name goes on to the attributes.
  if (name != nullptr) {
    asm_error("Unknown default privilege spec `%s' set by -mpriv-spec or --with-priv-spec", name);
    return 0;
  }
  // Stays 0.0.0 when there is no output file yet, and that triple is looked up like any other.
  uint32_t major = 0, minor = 0, revision = 0;
  if (output_handle != nullptr) {
    major = vexa_elf_get_attr_int(output_handle, OBJ_ATTR_PROC, 8);
    minor = vexa_elf_get_attr_int(output_handle, OBJ_ATTR_PROC, 10);
    revision = vexa_elf_get_attr_int(output_handle, OBJ_ATTR_PROC, 12);
  }
  if (!riscv_priv_spec_class_by_version(major, minor, revision, &spec_class)) {
    asm_error("Unknown default privilege spec `%d.%d.%d' set by  privilege attributes",
              static_cast<int>(major), static_cast<int>(minor), static_cast<int>(revision));
    return 0;
  }
  // A lookup can succeed with class 0, meaning no particular version; the earlier choice is then
  // kept.
  if (spec_class != 0) priv_spec_class = spec_class;
  return 1;
}

// Replaces the whole subset list rather than adding to it. The list has to be freed first because
// the parser fills the same object, and an error in the string is fatal, so no caller goes on with
// a half-built list.
void riscv_set_arch(const char *text) {
  ++riscv_arch_generation;
  riscv_subset_list_free(&target_subsets);
  riscv_parse_context context{};
  context.subsets = &target_subsets;
  context.report = asm_fatal;
  // The parser can write the register width straight into target_xlen, so changing the
  // architecture can change the width as well.
  context.xlen_out = &target_xlen;
  context.default_version = riscv_default_extension_version;
  riscv_parse_isa_string(&context, text);
}

// The order matters: the version hash and the ISA class must be ready before the architecture is
// parsed, and the ABI checks and header flags need the width and subset list which that parse
// produces.
void riscv_finish_options() {
  if (target_xlen == 0) target_xlen = 32;

  // Built once per process and kept by riscv_target_reset, since it depends on a constant table
  // and not on the options.
  if (extension_version_hash == nullptr) {
    extension_version_hash = asm_hash_new_sized(61);
    const char *previous = nullptr;
    for (const riscv_extension_version *row = riscv_extension_versions; row->name != nullptr; ++row) {
      // Just the first row of a run of equal names goes in; riscv_default_extension_version
      // reaches the others by stepping forward.
      if (previous != nullptr && std::strcmp(previous, row->name) == 0) continue;
      previous = row->name;
      if (const char *error = asm_hash_insert(extension_version_hash, row->name,
                                              const_cast<riscv_extension_version *>(row)))
        broken_assembler(row->name, error);
    }
  }

  // The lookup writes the class itself, so the default applies only when no option set one, and
  // the message appears only if "2.2" is unknown.
  if (isa_spec_class == 0 && !riscv_isa_spec_class_by_name("2.2", &isa_spec_class))
    asm_error("Unknown default ISA spec `%s' set by -misa-spec or --with-isa-spec", "2.2");

  // Has to follow the two steps above: with an empty hash pointer or class 0 the version callback
  // would answer 0.0 for every extension.
  riscv_set_arch(arch_string);

  riscv_opts.rvc = 0;
  if (riscv_subset_find(&target_subsets, "c") != nullptr) {
    pending_elf_flags |= EF_RISCV_RVC;
    riscv_opts.rvc = 1;
  }
  // Follows the e extension of the architecture, while the RVE header flag set below follows the
  // chosen ABI.
  riscv_opts.rve = riscv_subset_find(&target_subsets, "e") != nullptr ? 1 : 0;

  if (priv_spec_class == 0 && !riscv_priv_spec_class_by_name("1.11", &priv_spec_class))
    asm_error("Unknown default privilege spec `%s' set by -mpriv-spec or --with-priv-spec", "1.11");

  // Without -mabi the two widths are equal and both checks pass. lp64 on a 32-bit ISA gives the
  // first error, ilp32 on a 64-bit ISA the second.
  if (target_abi_xlen == 0) target_abi_xlen = target_xlen;
  if (target_abi_xlen > target_xlen)
    asm_error("can't have %d-bit ABI on %d-bit ISA", static_cast<int>(target_abi_xlen),
              static_cast<int>(target_xlen));
  else if (target_abi_xlen < target_xlen)
    asm_error("%d-bit ABI not yet supported on %d-bit ISA", static_cast<int>(target_abi_xlen),
              static_cast<int>(target_xlen));

  // Derives the float ABI from the architecture when -mabi gave none. Just d and q raise it, so f
  // alone leaves 0; with both present, the one later in the list decides.
  if (target_float_abi == -1) {
    target_float_abi = 0;
    for (riscv_subset *s = target_subsets.first; s != nullptr; s = s->next_in_list) {
      if ((s->ext_name[0] == 'd' || s->ext_name[0] == 'D') && s->ext_name[1] == '\0')
        target_float_abi = 2;
      else if ((s->ext_name[0] == 'q' || s->ext_name[0] == 'Q') && s->ext_name[1] == '\0')
        target_float_abi = 3;
    }
  }
  // The float ABI field of the ELF header flags starts at bit 1, hence the factor 2: double, value
  // 2, gives 4, and quad, value 3, gives 6.
  pending_elf_flags |= static_cast<uint32_t>(target_float_abi) * 2;
  if (target_rve_abi) pending_elf_flags |= EF_RISCV_RVE;

  if (cie_version == -1) cie_version = 3;
}

// Saves a copy of riscv_opts and nothing else; the subset list and the register width are not part
// of the saved state.
void riscv_option_push() {
  auto *node = new option_node{option_stack, riscv_opts};
  option_stack = node;
}

// Returns false and leaves the options alone when there is no matching push, so the caller can
// report it.
bool riscv_option_pop() {
  if (option_stack == nullptr) return false;
  option_node *node = option_stack;
  riscv_opts = node->saved;
  option_stack = node->next;
  delete node;
  return true;
}

// ---------------------------------------------------------------------------
// Lookup tables

namespace {

// Texts of the CSR names made from a stem and a number; hash keys are not
// copied, so they live as long as the run.
std::deque<std::string> generated_names;

// The returned pointer stays valid because push_back on a deque does not move the elements already
// there. A vector could move its strings on growth, and the hash keys would dangle.
const char *generated_name(const char *stem, unsigned number, const char *suffix) {
  generated_names.push_back(std::string(stem) + std::to_string(number) + suffix);
  return generated_names.back().c_str();
}

// CSR_RV32 marks registers that exist on 32-bit targets only, such as the high halves of 64-bit
// counters.
enum : uint32_t { CSR_BASE = 1, CSR_RV32 = 2, CSR_FLOAT = 3, CSR_DEBUG = 4 };

struct csr_row {
  const char *name;
  uint32_t number;
  uint32_t csr_class;
  // The first privileged version class that has the register. The classes used here run from 1 to
  // 4, and registers not tied to a privileged version carry 0 in both fields.
  uint32_t defined;
  // The first class without the register, so the range excludes it: ubadaddr (1 to 2) hands number
  // 0x043 over to utval (from 2) with no overlap.
  uint32_t abolished;
};

// One run of numbered CSRs: stem + first..last, numbers base + n.
struct csr_run {
  const char *stem;
  const char *suffix;
  unsigned first;
  unsigned last;
  // The number that n = 0 would have, even when the run starts later: hpmcounter has base 0xC00
  // and first 3, so hpmcounter3 is 0xC03.
  uint32_t base;
  uint32_t csr_class;
};

void register_runs(std::initializer_list<csr_row> rows) {
  for (const csr_row &row : rows)
    riscv_register_csr(row.name, row.number, row.csr_class, row.defined, row.abolished);
}

// Both ends are included, so 3 to 31 makes 29 registers. The suffix follows the number, as in
// hpmcounter3h.
void register_run(const csr_run &run, uint32_t defined, uint32_t abolished) {
  for (unsigned n = run.first; n <= run.last; ++n)
    riscv_register_csr(generated_name(run.stem, n, run.suffix), run.base + n, run.csr_class,
                       defined, abolished);
}

// The CSRs of the privileged versions ratified after 1.11 (1.12 and
// the ratified extensions: hypervisor, Sstc, Smstateen, Sscofpmf, Smepmp),
// recorded as of a privileged version later than 1.11 (class 4, never
// abolished), with their ratified numbers. A name the older privileged versions
// gave another number (hstatus was 0x200 in 1.9.1) has both records; the
// selected privileged version picks one. The debug extension's contexts and
// the CSRs of unprivileged extensions (vector, entropy source) do not depend
// on the privileged architecture.
void register_ratified_csrs() {
  constexpr uint32_t B = CSR_BASE, R = CSR_RV32, D = CSR_DEBUG;
  constexpr uint32_t later = 4, never = 5;
  register_runs({{"senvcfg", 0x10A, B, later, never}, {"stimecmp", 0x14D, B, later, never},
                 {"stimecmph", 0x15D, R, later, never}, {"scountovf", 0xDA0, B, later, never},
                 {"hstatus", 0x600, B, later, never}, {"hedeleg", 0x602, B, later, never},
                 {"hideleg", 0x603, B, later, never}, {"hie", 0x604, B, later, never},
                 {"htimedelta", 0x605, B, later, never}, {"hcounteren", 0x606, B, later, never},
                 {"hgeie", 0x607, B, later, never}, {"henvcfg", 0x60A, B, later, never},
                 {"htimedeltah", 0x615, R, later, never}, {"henvcfgh", 0x61A, R, later, never},
                 {"htval", 0x643, B, later, never}, {"hip", 0x644, B, later, never},
                 {"hvip", 0x645, B, later, never}, {"htinst", 0x64A, B, later, never},
                 {"hgatp", 0x680, B, later, never}, {"hgeip", 0xE12, B, later, never},
                 {"vsstatus", 0x200, B, later, never}, {"vsie", 0x204, B, later, never},
                 {"vstvec", 0x205, B, later, never}, {"vsscratch", 0x240, B, later, never},
                 {"vsepc", 0x241, B, later, never}, {"vscause", 0x242, B, later, never},
                 {"vstval", 0x243, B, later, never}, {"vsip", 0x244, B, later, never},
                 {"vstimecmp", 0x24D, B, later, never}, {"vstimecmph", 0x25D, R, later, never},
                 {"vsatp", 0x280, B, later, never},
                 {"mconfigptr", 0xF15, B, later, never}, {"menvcfg", 0x30A, B, later, never},
                 {"mstatush", 0x310, R, later, never}, {"menvcfgh", 0x31A, R, later, never},
                 {"mseccfg", 0x747, B, later, never}, {"mseccfgh", 0x757, R, later, never},
                 {"mtinst", 0x34A, B, later, never}, {"mtval2", 0x34B, B, later, never}});
  // Four registers at 0x10C to 0x10F; the other stateen runs have the same shape.
  register_run({"sstateen", "", 0, 3, 0x10C, B}, later, never);
  register_run({"hstateen", "", 0, 3, 0x60C, B}, later, never);
  register_run({"hstateen", "h", 0, 3, 0x61C, R}, later, never);
  register_run({"mstateen", "", 0, 3, 0x30C, B}, later, never);
  register_run({"mstateen", "h", 0, 3, 0x31C, R}, later, never);
  // PMP: 64 entries; the odd configuration registers exist on RV32 only.
  for (unsigned n = 4; n <= 15; ++n)
    riscv_register_csr(generated_name("pmpcfg", n, ""), 0x3A0 + n, n % 2 == 0 ? B : R, later, never);
  // Continues the run of 0 to 15 in register_all_csrs with the same base, so pmpaddr16 is 0x3C0
  // and pmpaddr63 is 0x3EF.
  register_run({"pmpaddr", "", 16, 63, 0x3B0, B}, later, never);
  register_run({"mhpmevent", "h", 3, 31, 0x720, R}, later, never);
  register_runs({{"hcontext", 0x6A8, D, 0, 0}, {"mscontext", 0x7AA, D, 0, 0},
                 {"vstart", 0x008, D, 0, 0}, {"vxsat", 0x009, D, 0, 0}, {"vxrm", 0x00A, D, 0, 0},
                 {"vcsr", 0x00F, D, 0, 0}, {"seed", 0x015, D, 0, 0}, {"vl", 0xC20, D, 0, 0},
                 {"vtype", 0xC21, D, 0, 0}, {"vlenb", 0xC22, D, 0, 0}});
}

// Fills csr_hash, which must already exist. Different names may share a number, as mcountinhibit
// and mucounteren do at 0x320, because the hash is keyed by name.
void register_all_csrs() {
  constexpr uint32_t B = CSR_BASE, R = CSR_RV32, F = CSR_FLOAT, D = CSR_DEBUG;
  register_runs({{"ustatus", 0x000, B, 1, 4}, {"uie", 0x004, B, 1, 4}, {"utvec", 0x005, B, 1, 4},
                 {"uscratch", 0x040, B, 1, 4}, {"uepc", 0x041, B, 1, 4}, {"ucause", 0x042, B, 1, 4},
                 {"utval", 0x043, B, 2, 4}, {"uip", 0x044, B, 1, 4},
                 {"cycle", 0xC00, B, 1, 4}, {"time", 0xC01, B, 1, 4}, {"instret", 0xC02, B, 1, 4}});
  // Starts at 3 because cycle, time and instret hold the first three numbers of this block.
  register_run({"hpmcounter", "", 3, 31, 0xC00, B}, 1, 4);
  register_runs({{"cycleh", 0xC80, R, 1, 4}, {"timeh", 0xC81, R, 1, 4}, {"instreth", 0xC82, R, 1, 4}});
  register_run({"hpmcounter", "h", 3, 31, 0xC80, R}, 1, 4);
  register_runs({{"sstatus", 0x100, B, 1, 4}, {"sedeleg", 0x102, B, 1, 4}, {"sideleg", 0x103, B, 1, 4},
                 {"sie", 0x104, B, 1, 4}, {"stvec", 0x105, B, 1, 4}, {"scounteren", 0x106, B, 2, 4},
                 {"sscratch", 0x140, B, 1, 4}, {"sepc", 0x141, B, 1, 4}, {"scause", 0x142, B, 1, 4},
                 {"stval", 0x143, B, 2, 4}, {"sip", 0x144, B, 1, 4}, {"satp", 0x180, B, 2, 4},
                 {"mvendorid", 0xF11, B, 1, 4}, {"marchid", 0xF12, B, 1, 4}, {"mimpid", 0xF13, B, 1, 4},
                 {"mhartid", 0xF14, B, 1, 4}, {"mstatus", 0x300, B, 1, 4}, {"misa", 0x301, B, 1, 4},
                 {"medeleg", 0x302, B, 1, 4}, {"mideleg", 0x303, B, 1, 4}, {"mie", 0x304, B, 1, 4},
                 {"mtvec", 0x305, B, 1, 4}, {"mcounteren", 0x306, B, 2, 4},
                 {"mscratch", 0x340, B, 1, 4}, {"mepc", 0x341, B, 1, 4}, {"mcause", 0x342, B, 1, 4},
                 {"mtval", 0x343, B, 2, 4}, {"mip", 0x344, B, 1, 4},
                 {"pmpcfg0", 0x3A0, B, 2, 4}, {"pmpcfg2", 0x3A2, B, 2, 4},
                 {"pmpcfg1", 0x3A1, R, 2, 4}, {"pmpcfg3", 0x3A3, R, 2, 4}});
  register_run({"pmpaddr", "", 0, 15, 0x3B0, B}, 2, 4);
  register_runs({{"mcycle", 0xB00, B, 1, 4}, {"minstret", 0xB02, B, 1, 4}});
  register_run({"mhpmcounter", "", 3, 31, 0xB00, B}, 1, 4);
  register_runs({{"mcycleh", 0xB80, R, 1, 4}, {"minstreth", 0xB82, R, 1, 4}});
  register_run({"mhpmcounter", "h", 3, 31, 0xB80, R}, 1, 4);
  register_runs({{"mcountinhibit", 0x320, B, 3, 4}});
  register_run({"mhpmevent", "", 3, 31, 0x320, B}, 1, 4);
  register_runs({{"hstatus", 0x200, B, 1, 2}, {"hedeleg", 0x202, B, 1, 2}, {"hideleg", 0x203, B, 1, 2},
                 {"hie", 0x204, B, 1, 2}, {"htvec", 0x205, B, 1, 2},
                 {"hscratch", 0x240, B, 1, 2}, {"hepc", 0x241, B, 1, 2}, {"hcause", 0x242, B, 1, 2},
                 {"hbadaddr", 0x243, B, 1, 2}, {"hip", 0x244, B, 1, 2},
                 {"mbase", 0x380, B, 1, 2}, {"mbound", 0x381, B, 1, 2}, {"mibase", 0x382, B, 1, 2},
                 {"mibound", 0x383, B, 1, 2}, {"mdbase", 0x384, B, 1, 2}, {"mdbound", 0x385, B, 1, 2},
                 {"mscounteren", 0x321, B, 1, 2}, {"mhcounteren", 0x322, B, 1, 2},
                 {"fflags", 0x001, F, 0, 0}, {"frm", 0x002, F, 0, 0}, {"fcsr", 0x003, F, 0, 0},
                 {"dcsr", 0x7B0, D, 0, 0}, {"dpc", 0x7B1, D, 0, 0}, {"dscratch0", 0x7B2, D, 0, 0},
                 {"dscratch1", 0x7B3, D, 0, 0},
                 {"tselect", 0x7A0, D, 0, 0}, {"tdata1", 0x7A1, D, 0, 0}, {"tdata2", 0x7A2, D, 0, 0},
                 {"tdata3", 0x7A3, D, 0, 0}, {"tinfo", 0x7A4, D, 0, 0}, {"tcontrol", 0x7A5, D, 0, 0},
                 {"mcontext", 0x7A8, D, 0, 0}, {"scontext", 0x5A8, D, 0, 0},
                 {"ubadaddr", 0x043, B, 1, 2}, {"sbadaddr", 0x143, B, 1, 2}, {"sptbr", 0x180, B, 1, 2},
                 {"mbadaddr", 0x343, B, 1, 2}, {"mucounteren", 0x320, B, 1, 2},
                 {"dscratch", 0x7B2, D, 0, 0},
                 {"mcontrol", 0x7A1, D, 0, 0}, {"icount", 0x7A1, D, 0, 0}, {"itrigger", 0x7A1, D, 0, 0},
                 {"etrigger", 0x7A1, D, 0, 0},
                 {"textra32", 0x7A3, D, 0, 0}, {"textra64", 0x7A3, D, 0, 0}});
  // Comes last, so for a name with two records the older one heads the chain: hie is 0x204 for
  // class 1, followed by 0x604 from class 4.
  register_ratified_csrs();
}

// Values are the major opcode bits of an instruction word, so OP is 51, or 0x33. C0 to C2 are the
// two-bit quadrants of compressed instructions.
constexpr struct {
  const char *name;
  uintptr_t value;
} insn_opcode_names[] = {
    {"C0", 0},         {"C1", 1},         {"C2", 2},          {"LOAD", 3},      {"LOAD_FP", 7},
    {"CUSTOM_0", 11},  {"MISC_MEM", 15},  {"OP_IMM", 19},     {"AUIPC", 23},    {"OP_IMM_32", 27},
    {"STORE", 35},     {"STORE_FP", 39},  {"CUSTOM_1", 43},   {"AMO", 47},      {"OP", 51},
    {"LUI", 55},       {"OP_32", 59},     {"MADD", 67},       {"MSUB", 71},     {"NMADD", 79},
    {"NMSUB", 75},     {"OP_FP", 83},     {"CUSTOM_2", 91},   {"BRANCH", 99},   {"JALR", 103},
    {"JAL", 111},      {"SYSTEM", 115},   {"CUSTOM_3", 123},
};

// The field bits of the operand-letter group at letters (advanced past it);
// false for a letter the parser does not know.
bool letter_group_bits(const char **letters, uint64_t *bits) {
  const char *p = *letters;
  // strchr also finds the terminating null of the set, so without the first test the end of the
  // operand string would pass as a known letter.
  auto known = [](char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; };
  bool ok;
  if (*p == 'C') {
    if (p[1] == 'F') {
      ok = known(p[2], "2346");
    } else {
      ok = known(p[1], "stSDwUczVTojuv>klmnMNKLap8");
    }
  } else if (*p == 'F') {
    ok = known(p[1], "732");
  } else if (*p == 'O') {
    ok = known(p[1], "42");
  } else {
    ok = known(*p, ",()[]dsrtDSRTUEZ<>joq01uapcmPQIABz");
  }
  riscv_letter_fields f = riscv_operand_letter_fields(p);
  *bits |= f.bits;
  // Stops at the end of the string, so a group cut short cannot move the pointer past the
  // terminator.
  for (unsigned i = 0; i < f.length && *p != '\0'; ++i) ++p;
  *letters = p;
  return ok;
}

// The table check of one row; false after its error was reported.
bool validate_row(const riscv_opcode_entry *row, bool insn_format) {
  // An .insn format row need not hold a complete opcode to measure, so its length comes from its
  // name: 2 bytes if it starts with c, otherwise 4.
  unsigned width = insn_format ? (row->mnemonic[0] == 'c' ? 2 : 4) : riscv_insn_length(row->match_bits);
  // One bit for each bit of the instruction: 2 bytes give 0xffff. Width 8 is handled apart because
  // shifting a 64-bit value by 64 is undefined.
  uint64_t required = width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  // Fails when match has a bit set that the mask does not fix: match 0x80 with mask 0x7f leaves
  // 0x80, so such a row could never match.
  if ((row->match_bits & (row->mask_bits ^ required)) != 0) {
    asm_error("internal: bad RISC-V opcode (mask error): %s %s", row->mnemonic, row->operand_letters);
    return false;
  }
  uint64_t used = row->mask_bits;
  // The loop has no step of its own; letter_group_bits moves p past one group and adds that
  // group's field bits to used.
  for (const char *p = row->operand_letters; *p != '\0';) {
    const char *group = p;
    if (!letter_group_bits(&p, &used)) {
      if (group[0] == 'C' && group[1] == 'F')
        asm_error("internal: bad RISC-V opcode (unknown operand type `CF%c'): %s %s", group[2],
                  row->mnemonic, row->operand_letters);
      else if (group[0] == 'C')
        asm_error("internal: bad RISC-V opcode (unknown operand type `C%c'): %s %s", group[1],
                  row->mnemonic, row->operand_letters);
      else if (group[0] == 'F' || group[0] == 'O')
        asm_error("internal: bad RISC-V opcode (unknown operand type `F%c'): %s %s", group[1],
                  row->mnemonic, row->operand_letters);
      else
        asm_error("internal: bad RISC-V opcode (unknown operand type `%c'): %s %s", group[0],
                  row->mnemonic, row->operand_letters);
      return false;
    }
  }
  // Fails on a bit that nothing covers as well as on a field that reaches beyond the instruction's
  // width.
  if ((used & required) != required || (used & ~required) != 0) {
    asm_error("internal: bad RISC-V opcode (bits 0x%lx undefined): %s %s",
              static_cast<unsigned long>(~used & required), row->mnemonic, row->operand_letters);
    return false;
  }
  return true;
}

}  // namespace

// Builds a mnemonic hash over a table that ends with a null mnemonic and checks its rows on the
// way. The table must outlive the hash, which points into it.
asm_hash_table *init_opcode_hash(const riscv_opcode_entry *table, bool insn_format) {
  asm_hash_table *hash = asm_hash_new_sized(insn_format ? 61 : 2039);
  bool broken = false;
  const char *previous = nullptr;
  for (const riscv_opcode_entry *row = table; row->mnemonic != nullptr; ++row) {
    // Just the first row of a run of equal mnemonics is entered, so rows for one mnemonic must
    // stand together for the later ones to be found by stepping on.
    if (previous == nullptr || std::strcmp(previous, row->mnemonic) != 0) {
      previous = row->mnemonic;
      if (const char *error = asm_hash_insert(hash, row->mnemonic, const_cast<riscv_opcode_entry *>(row)))
        broken_assembler(row->mnemonic, error);
    }
    // Macro rows skip the bit check; in the .insn format table such a row is an internal error.
    if (row->info_bits == RV_INFO_MACRO) {
      if (insn_format) asm_internal_error("quax/config/tc-riscv", __LINE__, "init_opcode_hash");
      continue;
    }
    // Goes on after a bad row, so one run reports every row that fails before the fatal error
    // below.
    if (!validate_row(row, insn_format)) broken = true;
  }
  if (broken) asm_fatal("Broken assembler.  No assembly attempted.");
  return hash;
}

// Adds one record for a CSR name. The name is used as the hash key without being copied, so it
// must be a literal or come from generated_name.
void riscv_register_csr(const char *name, uint32_t number, uint32_t csr_class, uint32_t defined,
                        uint32_t abolished) {
  auto *entry = static_cast<riscv_csr_entry *>(asm_hash_find(csr_hash, name));
  if (entry == nullptr) {
    auto *fresh = new riscv_csr_entry{csr_class, number, defined, abolished, nullptr};
    if (const char *error = asm_hash_insert(csr_hash, name, fresh)) broken_assembler(name, error);
    return;
  }
  for (;; entry = entry->next) {
    // An identical record is dropped, so registering the same row twice does not lengthen the
    // chain.
    if (entry->csr_class == csr_class && entry->number == number && entry->defined == defined &&
        entry->abolished == abolished)
      return;
    if (entry->next == nullptr) break;
  }
  // The loop ended on the last record, so the new one goes to the end and the hash keeps pointing
  // at the same head.
  entry->next = new riscv_csr_entry{csr_class, number, defined, abolished, nullptr};
}

void riscv_hash_register_names(int reg_class, const char *const names[32]) {
  for (uintptr_t i = 0; i < 32; ++i) {
    // Packs number and class into one nonzero value: x0 is 1, f0 is 2, x8 is 17 and f31 is 64. The
    // added one keeps x0 from being stored as null, which would look like a missing name;
    // reg_class must be 0 or 1 for the packing to stay unique.
    void *value = reinterpret_cast<void *>(2 * i + static_cast<uintptr_t>(reg_class) + 1);
    if (const char *error = asm_hash_insert(register_hash, names[i], value))
      asm_fatal("internal error: can't hash `%s': %s", names[i], error);
  }
}

namespace {
void build_lookup_tables();
}  // namespace

// Runs after riscv_finish_options, since it reads the settled width and rvc bit; a width still at
// 0 would select the 32-bit machine.
void md_setup() {
  uint32_t machine = target_xlen == 64 ? VEXA_MACH_RISCV64 : VEXA_MACH_RISCV32;
  if (output_handle == nullptr ||
      !output_handle->target->set_machine(output_handle, VEXA_ARCH_RISCV, machine))
    asm_warning("Could not set architecture and machine");

  // The tables depend on nothing the options settle: a second run in one
  // process (the tests) keeps them.
  if (opcode_hash == nullptr) build_lookup_tables();

  // The alignment is a power of two: 1 gives the 2 bytes that compressed instructions need, 2
  // gives 4 bytes.
  if (text_section != nullptr) section_raise_alignment(text_section, riscv_opts.rvc ? 1 : 2);
}

namespace {

void build_lookup_tables() {
  opcode_hash = init_opcode_hash(riscv_opcode_table, false);
  insn_format_hash = init_opcode_hash(riscv_insn_format_table, true);

  register_hash = asm_hash_new_sized(251);
  // The numeric and ABI names go into one hash with the same values, so x10 and a0 both give 21.
  riscv_hash_register_names(0, riscv_int_reg_numeric_names);
  riscv_hash_register_names(0, riscv_int_reg_abi_names);
  riscv_hash_register_names(1, riscv_fp_reg_numeric_names);
  riscv_hash_register_names(1, riscv_fp_reg_abi_names);
  // A second ABI name for x8, entered by hand because each name table has one name per register: 2
  // * 8 + 0 + 1 = 17, the same value as s0.
  if (const char *error = asm_hash_insert(register_hash, "fp", reinterpret_cast<void *>(uintptr_t{17})))
    asm_fatal("internal error: can't hash `%s': %s", "fp", error);

  // Must exist before register_all_csrs, which searches it for every name it adds.
  csr_hash = asm_hash_new_sized(509);
  register_all_csrs();

  insn_opcode_name_hash = asm_hash_new_sized(61);
  // The added one keeps C0, whose value is 0, from being stored as a null pointer.
  for (const auto &row : insn_opcode_names)
    if (const char *error = asm_hash_insert(insn_opcode_name_hash, row.name,
                                            reinterpret_cast<void *>(row.value + 1)))
      asm_fatal("internal error: can't hash `%s': %s", row.name, error);
}

}  // namespace

// The values repeat the initializers at the top, so a changed default has to be changed in both
// places. The lookup tables, the version hash and the generated CSR names stay, as later runs
// reuse them.
void riscv_target_reset() {
  riscv_opts = {0, 0, 0, 1, 1, 0};
  arch_string = "rv64im";
  target_xlen = 0;
  target_abi_xlen = 0;
  target_float_abi = -1;
  target_rve_abi = false;
  pending_elf_flags = 0;
  isa_spec_class = 0;
  priv_spec_class = 0;
  riscv_subset_list_free(&target_subsets);
  // Counts on instead of returning to 0, so a number remembered from the previous run cannot match
  // the new one.
  ++riscv_arch_generation;
  instructions_started = false;
  attribute_seen = false;
  priv_attribute_needed = false;
  cie_version = -1;
  while (riscv_option_pop()) {
  }
}
