// Register names for call frames and location expressions: one selection per
// file, made by the host from the file's machine, and the number-to-text
// lookups of the six name tables and the RISC-V control registers.
#include <cstdio>

#include "dwarf_internal.h"

namespace {

using lookup_fn = const char *(*)(unsigned);

// The selection in force, shared by the lookups below. It is null before a table is selected and
// also for RISC-V, whose names come through regnames_lookup alone.
const char *const *regnames_table;
// The function regname asks for a name. Null means that no machine is selected, so numbers print
// plain; a null result from the function means only that this one number has no name.
lookup_fn regnames_lookup;

// Indexed by register number: 0-31 are the integer registers and 32-63 the floating-point ones, so
// 10 gives "a0" and 42 gives "fa0".
const char *const kRiscv[64] = {
    "zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1", "a0", "a1", "a2", "a3", "a4", "a5",
    "a6", "a7", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6",
    "ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "fs0", "fs1", "fa0", "fa1", "fa2", "fa3", "fa4", "fa5",
    "fa6", "fa7", "fs2", "fs3", "fs4", "fs5", "fs6", "fs7", "fs8", "fs9", "fs10", "fs11", "ft8", "ft9", "ft10", "ft11"};

// The position is the register number, so a number without a name needs its nullptr to keep the
// later ones in place: "st0" must stay at 11, "xmm0" at 21, "es" at 40 and "k0" at 93.
const char *const kI386[101] = {
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags", nullptr,
    "st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7", nullptr, nullptr,
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7",
    "fcw", "fsw", "mxcsr", "es", "cs", "ss", "ds", "fs", "gs", nullptr, nullptr, "tr", "ldtr",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 50-59
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 60-69
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 70-79
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 80-89
    nullptr, nullptr, nullptr, "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};

// Numbered as kI386 is, with "es" at 40 and "ldtr" at 49, but without the floating-point, vector
// and mask names. Entries 50 to 100 have no initializer and are therefore null.
const char *const kIamcu[101] = {
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 11-20
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 21-30
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,           // 31-39
    "es", "cs", "ss", "ds", "fs", "gs", nullptr, nullptr, "tr", "ldtr"};

// The order is not that of kI386: number 1 is "rdx" here and "ecx" there, so neither table can be
// derived from the other by renaming. "xmm0" sits at 17, "rflags" at 49, "xmm16" at 67 and "k0" at
// 118.
const char *const kX86_64[126] = {
    "rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp",
    "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "rip",
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
    "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
    "st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7",
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7",
    "rflags", "es", "cs", "ss", "ds", "fs", "gs", nullptr, nullptr, "fs.base", "gs.base", nullptr, nullptr,
    "tr", "ldtr", "mxcsr", "fcw", "fsw",
    "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
    "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 83-92
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 93-102
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 103-112
    nullptr, nullptr, nullptr, nullptr, nullptr,                                               // 113-117
    "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};

// Three banks follow the general registers: "p0" starts at 48, "v0" at 64 and "z0" at 96, so v5 is
// number 69 and z5 is number 101.
const char *const kAarch64[128] = {
    "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15",
    "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30", "sp",
    nullptr, "elr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "vg", "ffr",
    "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11", "p12", "p13", "p14", "p15",
    "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15",
    "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31",
    "z0", "z1", "z2", "z3", "z4", "z5", "z6", "z7", "z8", "z9", "z10", "z11", "z12", "z13", "z14", "z15",
    "z16", "z17", "z18", "z19", "z20", "z21", "z22", "z23", "z24", "z25", "z26", "z27", "z28", "z29", "z30", "z31"};

// General registers 0-15 have no entry, so that they print as "r%d" alone.
const char *const kS390[84] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "f0", "f2", "f4", "f6", "f1", "f3", "f5", "f7", "f8", "f10", "f12", "f14", "f9", "f11", "f13", "f15",
    "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "cr8", "cr9", "cr10", "cr11", "cr12", "cr13", "cr14", "cr15",
    "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12", "a13", "a14", "a15",
    "pswm", "pswa", nullptr, nullptr,
    "v16", "v18", "v20", "v22", "v17", "v19", "v21", "v23", "v24", "v26", "v28", "v30", "v25", "v27", "v29", "v31"};

// The named control and status registers, by CSR number. A row with a count
// above 1 names a run of registers whose trailing number counts up from first.
struct csr_run {
  // The CSR number itself, which is the register number less 4096.
  unsigned csr;
  const char *name;
  // A count of 1 returns the name bare, with first and suffix unused.
  unsigned count = 1;
  // The row {0x323, "mhpmevent", 29, 3} thus covers 0x323, mhpmevent3, up to 0x33f, mhpmevent31.
  unsigned first = 0;
  // Written after the number, as in "mhpmcounter3h" for 0xb83.
  const char *suffix = "";
};

// The lookup takes the first row whose range holds the number. The ranges do not overlap, so the
// order is for the reader only; a new run must keep clear of its neighbours or one of the two
// hides the other.
const csr_run kCsrs[] = {
    {0x0, "ustatus"}, {0x1, "fflags"}, {0x2, "frm"}, {0x3, "fcsr"}, {0x4, "uie"}, {0x5, "utvec"},
    {0x40, "uscratch"}, {0x41, "uepc"}, {0x42, "ucause"}, {0x43, "utval"}, {0x44, "uip"},
    {0x100, "sstatus"}, {0x102, "sedeleg"}, {0x103, "sideleg"}, {0x104, "sie"}, {0x105, "stvec"},
    {0x106, "scounteren"}, {0x140, "sscratch"}, {0x141, "sepc"}, {0x142, "scause"}, {0x143, "stval"},
    {0x144, "sip"}, {0x180, "satp"}, {0x200, "hstatus"}, {0x202, "hedeleg"}, {0x203, "hideleg"},
    {0x204, "hie"}, {0x205, "htvec"}, {0x240, "hscratch"}, {0x241, "hepc"}, {0x242, "hcause"},
    {0x243, "hbadaddr"}, {0x244, "hip"}, {0x300, "mstatus"}, {0x301, "misa"}, {0x302, "medeleg"},
    {0x303, "mideleg"}, {0x304, "mie"}, {0x305, "mtvec"}, {0x306, "mcounteren"}, {0x320, "mcountinhibit"},
    {0x321, "mscounteren"}, {0x322, "mhcounteren"}, {0x323, "mhpmevent", 29, 3}, {0x340, "mscratch"},
    {0x341, "mepc"}, {0x342, "mcause"}, {0x343, "mtval"}, {0x344, "mip"}, {0x380, "mbase"}, {0x381, "mbound"},
    {0x382, "mibase"}, {0x383, "mibound"}, {0x384, "mdbase"}, {0x385, "mdbound"}, {0x3a0, "pmpcfg", 4, 0},
    {0x3b0, "pmpaddr", 16, 0}, {0x7a0, "tselect"}, {0x7a1, "tdata", 3, 1}, {0x7a4, "tinfo"}, {0x7a5, "tcontrol"},
    {0x7a8, "mcontext"}, {0x7aa, "scontext"}, {0x7b0, "dcsr"}, {0x7b1, "dpc"}, {0x7b2, "dscratch", 2, 0},
    {0xb00, "mcycle"}, {0xb02, "minstret"}, {0xb03, "mhpmcounter", 29, 3}, {0xb80, "mcycleh"},
    {0xb82, "minstreth"}, {0xb83, "mhpmcounter", 29, 3, "h"}, {0xc00, "cycle"}, {0xc01, "time"},
    {0xc02, "instret"}, {0xc03, "hpmcounter", 29, 3}, {0xc80, "cycleh"}, {0xc81, "timeh"}, {0xc82, "instreth"},
    {0xc83, "hpmcounter", 29, 3, "h"}, {0xf11, "mvendorid"}, {0xf12, "marchid"}, {0xf13, "mimpid"},
    {0xf14, "mhartid"}};

// A number past the table and a null entry inside it give the same null, so regname needs no
// bounds of its own. For i386 the last valid number is 100.
const char *regname_from_table(unsigned regno) {
  if (regnames_table == nullptr || regno >= regnames_count) return nullptr;
  return regnames_table[regno];
}

// Numbers 0-63 come from kRiscv, 64-4095 have no name, and 4096-8191 are CSRs, which get a name in
// every case.
const char *regname_riscv(unsigned regno) {
  // Overwritten by the next CSR lookup that formats a name. It is separate from the buffer in
  // regname, which formats this text into its own and must not have source and target overlap.
  static char buffer[24];
  if (regno < 64) return kRiscv[regno];
  if (regno < 4096 || regno > 8191) return nullptr;
  const unsigned csr = regno - 4096;
  for (const csr_run &r : kCsrs) {
    if (csr < r.csr || csr >= r.csr + r.count) continue;
    if (r.count == 1) return r.name;
    // Register 4901 is CSR 805, or 0x325; the run starts at 0x323 with first 3, so the text is
    // "mhpmevent5".
    std::snprintf(buffer, sizeof buffer, "%s%u%s", r.name, r.first + (csr - r.csr), r.suffix);
    return buffer;
  }
  // A CSR in no row is shown by its decimal number: register 6144 gives "csr2048".
  std::snprintf(buffer, sizeof buffer, "csr%u", csr);
  return buffer;
}

// N is deduced from the array type, so the count cannot drift from the table when entries are
// added. A plain pointer would not match this parameter.
template <size_t N>
void select_table(const char *const (&table)[N]) {
  regnames_table = table;
  regnames_count = N;
  regnames_lookup = regname_from_table;
}

// The count is one past the last CSR number, 8191, in keeping with the range regname_riscv
// accepts.
void select_riscv() {
  regnames_table = nullptr;
  regnames_count = 8192;
  regnames_lookup = regname_riscv;
}

}  // namespace

// The bound regname_from_table checks against; it must change together with regnames_table, or the
// lookup could index past the end of a smaller table.
unsigned regnames_count;

// The lookup is dropped first, so a machine without a case prints plain numbers and not the names
// of the file before it.
void select_register_names_by_elf_machine(unsigned e_machine) {
  regnames_lookup = nullptr;
  switch (e_machine) {
    case 3: select_table(kI386); break;
    case 6: select_table(kIamcu); break;
    case 22: select_table(kS390); break;
    case 62: case 180: case 181: select_table(kX86_64); break;
    case 183: select_table(kAarch64); break;
    case 243: select_riscv(); break;
    default: break;
  }
}

// The same choice for a host that knows the file by architecture and machine number instead of the
// ELF machine.
void select_register_names_by_arch(unsigned arch, unsigned long mach) {
  regnames_lookup = nullptr;
  switch (arch) {
    case 8:
      // Within this architecture the machine number decides the width. The two tables disagree
      // from number 1 on, so a wrong choice would show wrong registers and not merely narrower
      // names.
      if (mach == 8 || mach == 9 || mach == 16 || mach == 17)
        select_table(kX86_64);
      else
        select_table(kI386);
      break;
    case 11: select_table(kIamcu); break;
    case 65: select_riscv(); break;
    case 68: select_table(kS390); break;
    case 81: select_table(kAarch64); break;
    default: break;
  }
}

void clear_register_names() {
  regnames_table = nullptr;
  regnames_count = 0;
  regnames_lookup = nullptr;
}

// Under i386, number 4 gives "r4 (esp)", or "esp" in short form. Number 10 has no name and gives
// "r10" in both forms, so the result is never null.
const char *regname(unsigned regno, bool short_form) {
  // The text lasts until the next call that formats one, so a caller that needs two names at once
  // must copy or print the first.
  static char buffer[64];
  const char *name = regnames_lookup != nullptr ? regnames_lookup(regno) : nullptr;
  if (name != nullptr && short_form) return name;
  if (name != nullptr)
    std::snprintf(buffer, sizeof buffer, "r%d (%s)", static_cast<int>(regno), name);
  else
    std::snprintf(buffer, sizeof buffer, "r%d", static_cast<int>(regno));
  return buffer;
}
