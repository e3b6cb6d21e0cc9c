// Names of ELF enumerations: machines, OS/ABIs, file types, symbol types,
// dynamic tags, section and segment types, section flags, symbol section
// indexes and version flags. Each answer is a constant or lives in a static
// buffer of its function, valid until that function's next call.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include <elfhelp/elf_bytes.h>

#include "yorrick.h"

namespace {

// Turns numeric ELF fields into the text shown to the user. Fixed names come from value-to-name
// tables scanned by lookup, from switches, or from arrays indexed by the value; a number without a
// name is formatted into a static buffer. Machines and operating systems reuse the same number
// ranges, so functions that name such values read e_machine or the OS/ABI byte e_ident[7] from the
// file's header, which must be filled in first. machine_flags_text passes a bounded flag_text to a
// decoder for the machine, which appends items to it. The last two functions turn time counts into
// UTC text.
struct named_value {
  uint64_t value;
  const char *name;
};

// Scans the rows in order and returns the first match, or nullptr so that the caller can pick its
// own fallback. The array length is deduced from the argument, so only a real array can be passed,
// not a pointer. Rows need no sorting, but a second row with the same value would never be
// reached.
template <size_t N>
const char *lookup(const named_value (&table)[N], uint64_t value) {
  for (const named_value &row : table)
    if (row.value == value) return row.name;
  return nullptr;
}

// Keyed by e_machine in decimal, while the enum further down writes its large values in hex. Some
// machines have a second, unofficial number with the same name: 87 and 36992 (0x9080) both give
// "Renesas V850".
constexpr named_value kMachines[] = {
    {0, "None"},
    {1, "WE32100"},
    {2, "Sparc"},
    {3, "Intel 80386"},
    {4, "MC68000"},
    {5, "MC88000"},
    {6, "Intel MCU"},
    {7, "Intel 80860"},
    {8, "MIPS R3000"},
    {9, "IBM System/370"},
    {10, "MIPS R4000 big-endian"},
    {11, "Sparc v9 (old)"},
    {15, "HPPA"},
    {17, "Fujitsu VPP500"},
    {18, "Sparc v8+"},
    {19, "Intel 80960"},
    {20, "PowerPC"},
    {21, "PowerPC64"},
    {22, "IBM S/390"},
    {23, "SPU"},
    {36, "Renesas V850 (using RH850 ABI)"},
    {37, "Fujitsu FR20"},
    {38, "TRW RH32"},
    {39, "MCORE"},
    {40, "ARM"},
    {41, "Digital Alpha (old)"},
    {42, "Renesas / SuperH SH"},
    {43, "Sparc v9"},
    {44, "Siemens Tricore"},
    {45, "ARC"},
    {46, "Renesas H8/300"},
    {47, "Renesas H8/300H"},
    {48, "Renesas H8S"},
    {49, "Renesas H8/500"},
    {50, "Intel IA-64"},
    {51, "Stanford MIPS-X"},
    {52, "Motorola Coldfire"},
    {53, "Motorola MC68HC12 Microcontroller"},
    {54, "Fujitsu Multimedia Accelerator"},
    {55, "Siemens PCP"},
    {56, "Sony nCPU embedded RISC processor"},
    {57, "Denso NDR1 microprocesspr"},
    {58, "Motorola Star*Core processor"},
    {59, "Toyota ME16 processor"},
    {60, "STMicroelectronics ST100 processor"},
    {61, "Advanced Logic Corp. TinyJ embedded processor"},
    {62, "Advanced Micro Devices X86-64"},
    {63, "Sony DSP processor"},
    {64, "Digital Equipment Corp. PDP-10"},
    {65, "Digital Equipment Corp. PDP-11"},
    {66, "Siemens FX66 microcontroller"},
    {67, "STMicroelectronics ST9+ 8/16 bit microcontroller"},
    {68, "STMicroelectronics ST7 8-bit microcontroller"},
    {69, "Motorola MC68HC16 Microcontroller"},
    {70, "Motorola MC68HC11 Microcontroller"},
    {71, "Motorola MC68HC08 Microcontroller"},
    {72, "Motorola MC68HC05 Microcontroller"},
    {73, "Silicon Graphics SVx"},
    {74, "STMicroelectronics ST19 8-bit microcontroller"},
    {75, "Digital VAX"},
    {76, "Axis Communications 32-bit embedded processor"},
    {77, "Infineon Technologies 32-bit embedded cpu"},
    {78, "Element 14 64-bit DSP processor"},
    {79, "LSI Logic's 16-bit DSP processor"},
    {80, "Pellam's educational 64-bit processor"},
    {81, "Harvard Universitys's machine-independent object format"},
    {82, "Vitesse Prism"},
    {83, "Atmel AVR 8-bit microcontroller"},
    {84, "Fujitsu FR30"},
    {85, "d10v"},
    {86, "d30v"},
    {87, "Renesas V850"},
    {88, "Renesas M32R (formerly Mitsubishi M32r)"},
    {89, "mn10300"},
    {90, "mn10200"},
    {91, "picoJava"},
    {92, "OpenRISC 1000"},
    {93, "ARCompact"},
    {94, "Tensilica Xtensa Processor"},
    {95, "Alphamosaic VideoCore processor"},
    {96, "Thompson Multimedia General Purpose Processor"},
    {97, "National Semiconductor 32000 series"},
    {98, "Tenor Network TPC processor"},
    {99, "Trebia SNP 1000 processor"},
    {100, "STMicroelectronics ST200 microcontroller"},
    {101, "Ubicom IP2xxx 8-bit microcontrollers"},
    {102, "MAX Processor"},
    {103, "National Semiconductor CompactRISC"},
    {104, "Fujitsu F2MC16"},
    {105, "Texas Instruments msp430 microcontroller"},
    {106, "Analog Devices Blackfin"},
    {107, "S1C33 Family of Seiko Epson processors"},
    {108, "Sharp embedded microprocessor"},
    {109, "Arca RISC microprocessor"},
    {110, "Unicore"},
    {111, "eXcess 16/32/64-bit configurable embedded CPU"},
    {112, "Icera Semiconductor Inc. Deep Execution Processor"},
    {113, "Altera Nios II"},
    {114, "National Semiconductor CRX microprocessor"},
    {115, "Motorola XGATE embedded processor"},
    {116, "Infineon Technologies xc16x"},
    {117, "Renesas M16C series microprocessors"},
    {118, "Microchip Technology dsPIC30F Digital Signal Controller"},
    {119, "Freescale Communication Engine RISC core"},
    {120, "Renesas M32c"},
    {131, "Altium TSK3000 core"},
    {132, "Freescale RS08 embedded processor"},
    {134, "Cyan Technology eCOG2 microprocessor"},
    {135, "SUNPLUS S+Core"},
    {136, "New Japan Radio (NJR) 24-bit DSP Processor"},
    {137, "Broadcom VideoCore III processor"},
    {138, "Lattice Mico32"},
    {139, "Seiko Epson C17 family"},
    {140, "Texas Instruments TMS320C6000 DSP family"},
    {141, "Texas Instruments TMS320C2000 DSP family"},
    {142, "Texas Instruments TMS320C55x DSP family"},
    {144, "TI PRU I/O processor"},
    {160, "STMicroelectronics 64bit VLIW Data Signal Processor"},
    {161, "Cypress M8C microprocessor"},
    {162, "Renesas R32C series microprocessors"},
    {163, "NXP Semiconductors TriMedia architecture family"},
    {164, "QUALCOMM DSP6 Processor"},
    {165, "Intel 8051 and variants"},
    {166, "STMicroelectronics STxP7x family"},
    {167, "Andes Technology compact code size embedded RISC processor family"},
    {168, "Cyan Technology eCOG1X family"},
    {169, "Dallas Semiconductor MAXQ30 Core microcontrollers"},
    {170, "New Japan Radio (NJR) 16-bit DSP Processor"},
    {171, "M2000 Reconfigurable RISC Microprocessor"},
    {172, "Cray Inc. NV2 vector architecture"},
    {173, "Renesas RX"},
    {174, "Imagination Technologies Meta processor architecture"},
    {175, "MCST Elbrus general purpose hardware architecture"},
    {176, "Cyan Technology eCOG16 family"},
    {177, "Xilinx MicroBlaze"},
    {178, "Freescale Extended Time Processing Unit"},
    {179, "Infineon Technologies SLE9X core"},
    {180, "Intel L1OM"},
    {181, "Intel K1OM"},
    {182, "Intel (reserved)"},
    {183, "AArch64"},
    {184, "ARM (reserved)"},
    {185, "Atmel Corporation 32-bit microprocessor"},
    {186, "STMicroeletronics STM8 8-bit microcontroller"},
    {187, "Tilera TILE64 multicore architecture family"},
    {188, "Tilera TILEPro multicore architecture family"},
    {189, "Xilinx MicroBlaze"},
    {190, "NVIDIA CUDA architecture"},
    {191, "Tilera TILE-Gx multicore architecture family"},
    {192, "CloudShield architecture family"},
    {193, "KIPO-KAIST Core-A 1st generation processor family"},
    {194, "KIPO-KAIST Core-A 2nd generation processor family"},
    {195, "ARCv2"},
    {196, "Open8 8-bit RISC soft processor core"},
    {197, "Renesas RL78"},
    {198, "Broadcom VideoCore V processor"},
    {199, "Renesas 78K0R"},
    {200, "Freescale 56800EX Digital Signal Controller (DSC)"},
    {201, "Beyond BA1 CPU architecture"},
    {202, "Beyond BA2 CPU architecture"},
    {203, "XMOS xCORE processor family"},
    {204, "Microchip 8-bit PIC(r) family"},
    {210, "KM211 KM32 32-bit processor"},
    {211, "KM211 KMX32 32-bit processor"},
    {212, "KM211 KMX16 16-bit processor"},
    {213, "KM211 KMX8 8-bit processor"},
    {214, "KM211 KVARC processor"},
    {215, "Paneve CDP architecture family"},
    {216, "Cognitive Smart Memory Processor"},
    {217, "Bluechip Systems CoolEngine"},
    {218, "Nanoradio Optimized RISC"},
    {219, "CSR Kalimba architecture family"},
    {220, "Zilog Z80"},
    {221, "CDS VISIUMcore processor"},
    {222, "FTDI Chip FT32"},
    {223, "Moxie"},
    {224, "AMD GPU"},
    {243, "RISC-V"},
    {244, "Lanai 32-bit processor"},
    {247, "Linux BPF"},
    {250, "Netronome Flow Processor"},
    {252, "C-SKY"},
    {4183, "Atmel AVR 8-bit microcontroller"},
    {4643, "Adapteva EPIPHANY"},
    {9520, "Morpho Techologies MT processor"},
    {13104, "Fujitsu FR30"},
    {16727, "Web Assembly"},
    {18056, "Infineon Technologies xc16x"},
    {19951, "Freescale S12Z"},
    {21569, "Fujitsu FR-V"},
    {23205, "OpenDLX"},
    {30288, "d10v"},
    {30326, "d30v"},
    {33303, "Ubicom IP2xxx 8-bit microcontrollers"},
    {36902, "Alpha"},
    {36929, "Renesas M32R (formerly Mitsubishi M32r)"},
    {36992, "Renesas V850"},
    {41872, "IBM S/390"},
    {43975, "Tensilica Xtensa Processor"},
    {44357, "Sanyo XStormy16 CPU core"},
    {47787, "Xilinx MicroBlaze"},
    {48879, "mn10300"},
    {57005, "mn10200"},
    {61453, "Toshiba MeP Media Engine"},
    {65200, "Altera Nios"},
    {65210, "Vitesse IQ2000"},
    {65211, "Altera Nios"},
};

// Tags that mean the same on every machine. dynamic_tag_name searches this table before any other,
// so a value listed here wins over a machine or system table that also holds it.
constexpr named_value kDynamicTags[] = {
    {0, "NULL"},
    {1, "NEEDED"},
    {2, "PLTRELSZ"},
    {3, "PLTGOT"},
    {4, "HASH"},
    {5, "STRTAB"},
    {6, "SYMTAB"},
    {7, "RELA"},
    {8, "RELASZ"},
    {9, "RELAENT"},
    {10, "STRSZ"},
    {11, "SYMENT"},
    {12, "INIT"},
    {13, "FINI"},
    {14, "SONAME"},
    {15, "RPATH"},
    {16, "SYMBOLIC"},
    {17, "REL"},
    {18, "RELSZ"},
    {19, "RELENT"},
    {20, "PLTREL"},
    {21, "DEBUG"},
    {22, "TEXTREL"},
    {23, "JMPREL"},
    {24, "BIND_NOW"},
    {25, "INIT_ARRAY"},
    {26, "FINI_ARRAY"},
    {27, "INIT_ARRAYSZ"},
    {28, "FINI_ARRAYSZ"},
    {29, "RUNPATH"},
    {30, "FLAGS"},
    {32, "PREINIT_ARRAY"},
    {33, "PREINIT_ARRAYSZ"},
    {34, "SYMTAB_SHNDX"},
    {0x6ffffdf5, "GNU_PRELINKED"},
    {0x6ffffdf6, "GNU_CONFLICTSZ"},
    {0x6ffffdf7, "GNU_LIBLISTSZ"},
    {0x6ffffdf8, "CHECKSUM"},
    {0x6ffffdf9, "PLTPADSZ"},
    {0x6ffffdfa, "MOVEENT"},
    {0x6ffffdfb, "MOVESZ"},
    {0x6ffffdfc, "FEATURE"},
    {0x6ffffdfd, "POSFLAG_1"},
    {0x6ffffdfe, "SYMINSZ"},
    {0x6ffffdff, "SYMINENT"},
    {0x6ffffe00, "ADDRRNGLO"},
    {0x6ffffef5, "GNU_HASH"},
    {0x6ffffef6, "TLSDESC_PLT"},
    {0x6ffffef7, "TLSDESC_GOT"},
    {0x6ffffef8, "GNU_CONFLICT"},
    {0x6ffffef9, "GNU_LIBLIST"},
    {0x6ffffefa, "CONFIG"},
    {0x6ffffefb, "DEPAUDIT"},
    {0x6ffffefc, "AUDIT"},
    {0x6ffffefd, "PLTPAD"},
    {0x6ffffefe, "MOVETAB"},
    {0x6ffffeff, "SYMINFO"},
    {0x6ffffff0, "VERSYM"},
    {0x6ffffff9, "RELACOUNT"},
    {0x6ffffffa, "RELCOUNT"},
    {0x6ffffffb, "FLAGS_1"},
    {0x6ffffffc, "VERDEF"},
    {0x6ffffffd, "VERDEFNUM"},
    {0x6ffffffe, "VERNEED"},
    {0x6fffffff, "VERNEEDNUM"},
    {0x7ffffffd, "AUXILIARY"},
    {0x7ffffffe, "USED"},
    {0x7fffffff, "FILTER"},
};

// Searched only for the two MIPS machine numbers. The gaps in the numbering, such as 0x70000015,
// have no row and end up as "Processor Specific: 70000015".
constexpr named_value kMipsDynamicTags[] = {
    {0x70000001, "MIPS_RLD_VERSION"},
    {0x70000002, "MIPS_TIME_STAMP"},
    {0x70000003, "MIPS_ICHECKSUM"},
    {0x70000004, "MIPS_IVERSION"},
    {0x70000005, "MIPS_FLAGS"},
    {0x70000006, "MIPS_BASE_ADDRESS"},
    {0x70000007, "MIPS_MSYM"},
    {0x70000008, "MIPS_CONFLICT"},
    {0x70000009, "MIPS_LIBLIST"},
    {0x7000000a, "MIPS_LOCAL_GOTNO"},
    {0x7000000b, "MIPS_CONFLICTNO"},
    {0x70000010, "MIPS_LIBLISTNO"},
    {0x70000011, "MIPS_SYMTABNO"},
    {0x70000012, "MIPS_UNREFEXTNO"},
    {0x70000013, "MIPS_GOTSYM"},
    {0x70000014, "MIPS_HIPAGENO"},
    {0x70000016, "MIPS_RLD_MAP"},
    {0x70000017, "MIPS_DELTA_CLASS"},
    {0x70000018, "MIPS_DELTA_CLASS_NO"},
    {0x70000019, "MIPS_DELTA_INSTANCE"},
    {0x7000001a, "MIPS_DELTA_INSTANCE_NO"},
    {0x7000001b, "MIPS_DELTA_RELOC"},
    {0x7000001c, "MIPS_DELTA_RELOC_NO"},
    {0x7000001d, "MIPS_DELTA_SYM"},
    {0x7000001e, "MIPS_DELTA_SYM_NO"},
    {0x70000020, "MIPS_DELTA_CLASSSYM"},
    {0x70000021, "MIPS_DELTA_CLASSSYM_NO"},
    {0x70000022, "MIPS_CXX_FLAGS"},
    {0x70000023, "MIPS_PIXIE_INIT"},
    {0x70000024, "MIPS_SYMBOL_LIB"},
    {0x70000025, "MIPS_LOCALPAGE_GOTIDX"},
    {0x70000026, "MIPS_LOCAL_GOTIDX"},
    {0x70000027, "MIPS_HIDDEN_GOTIDX"},
    {0x70000028, "MIPS_PROTECTED_GOTIDX"},
    {0x70000029, "MIPS_OPTIONS"},
    {0x7000002a, "MIPS_INTERFACE"},
    {0x7000002b, "MIPS_DYNSTR_ALIGN"},
    {0x7000002c, "MIPS_INTERFACE_SIZE"},
    {0x7000002d, "MIPS_RLD_TEXT_RESOLVE_ADDR"},
    {0x7000002e, "MIPS_PERF_SUFFIX"},
    {0x7000002f, "MIPS_COMPACT_SIZE"},
    {0x70000030, "MIPS_GP_VALUE"},
    {0x70000031, "MIPS_AUX_DYNAMIC"},
    {0x70000032, "MIPS_PLTGOT"},
    {0x70000034, "MIPS_RWPLT"},
    {0x70000035, "MIPS_RLD_MAP_REL"},
    {0x70000036, "MIPS_XHASH"},
};

// Searched for IA-64 files when a tag lies in the operating system range. The same numbers mean
// other things elsewhere: 0x6000000d is VMS_SUBTYPE here, SUNW_AUXILIARY in the Solaris table and
// HP_GST_EPLTREL in the HP one.
constexpr named_value kOpenVmsDynamicTags[] = {
    {0x6000000d, "VMS_SUBTYPE"},
    {0x6000000f, "VMS_IMGIOCNT"},
    {0x60000015, "VMS_LNKFLAGS"},
    {0x60000017, "VMS_VIR_MEM_BLK_SIZ"},
    {0x60000019, "VMS_IDENT"},
    {0x6000001d, "VMS_NEEDED_IDENT"},
    {0x6000001f, "VMS_IMG_RELA_CNT"},
    {0x60000021, "VMS_SEG_RELA_CNT"},
    {0x60000023, "VMS_FIXUP_RELA_CNT"},
    {0x60000025, "VMS_FIXUP_NEEDED"},
    {0x60000027, "VMS_SYMVEC_CNT"},
    {0x6000002b, "VMS_XLATED"},
    {0x6000002d, "VMS_STACKSIZE"},
    {0x6000002f, "VMS_UNWINDSZ"},
    {0x60000031, "VMS_UNWIND_CODSEG"},
    {0x60000033, "VMS_UNWIND_INFOSEG"},
    {0x60000035, "VMS_LINKTIME"},
    {0x60000037, "VMS_SEG_NO"},
    {0x60000039, "VMS_SYMVEC_OFFSET"},
    {0x6000003b, "VMS_SYMVEC_SEG"},
    {0x6000003d, "VMS_UNWIND_OFFSET"},
    {0x6000003f, "VMS_UNWIND_SEG"},
    {0x60000041, "VMS_STRTAB_OFFSET"},
    {0x60000043, "VMS_SYSVER_OFFSET"},
    {0x60000045, "VMS_IMG_RELA_OFF"},
    {0x60000047, "VMS_SEG_RELA_OFF"},
    {0x60000049, "VMS_FIXUP_RELA_OFF"},
    {0x6000004b, "VMS_PLTGOT_OFFSET"},
    {0x6000004d, "VMS_PLTGOT_SEG"},
    {0x6000004f, "VMS_FPMODE"},
    {0x70000000, "IA_64_PLT_RESERVE"},
};

// Reached when the OS/ABI byte is 6, from two places in dynamic_tag_name: the operating system
// range, and the processor range for machines without a table of their own.
constexpr named_value kSolarisDynamicTags[] = {
    {0x6000000d, "SUNW_AUXILIARY"},
    {0x6000000e, "SUNW_RTLDINF"},
    {0x6000000f, "SUNW_FILTER"},
    {0x60000010, "SUNW_CAP"},
    {0x60000011, "SUNW_SYMTAB"},
    {0x60000012, "SUNW_SYMSZ"},
    {0x60000013, "SUNW_SORTENT"},
    {0x60000014, "SUNW_SYMSORT"},
    {0x60000015, "SUNW_SYMSORTSZ"},
    {0x60000016, "SUNW_TLSSORT"},
    {0x60000017, "SUNW_TLSSORTSZ"},
    {0x60000018, "SUNW_CAPINFO"},
    {0x60000019, "SUNW_STRPAD"},
    {0x6000001a, "SUNW_CAPCHAIN"},
    {0x6000001b, "SUNW_LDMACH"},
    {0x6000001d, "SUNW_CAPCHAINENT"},
    {0x6000001f, "SUNW_CAPCHAINSZ"},
    {0x60000021, "SUNW_PARENT"},
    {0x60000023, "SUNW_ASLR"},
    {0x60000025, "SUNW_RELAX"},
    {0x60000029, "SUNW_NXHEAP"},
    {0x6000002b, "SUNW_NXSTACK"},
    {0x70000001, "SPARC_REGISTER"},
    {0x7ffffffd, "AUXILIARY"},
    {0x7ffffffe, "USED"},
    {0x7fffffff, "FILTER"},
};

// Used for PA-RISC files whatever their OS/ABI byte says. It starts at 0x60000000, below the
// 0x6000000d where the range for other machines begins, which is why dynamic_tag_name tests
// PA-RISC first.
constexpr named_value kHpDynamicTags[] = {
    {0x60000000, "HP_LOAD_MAP"},
    {0x60000001, "HP_DLD_FLAGS"},
    {0x60000002, "HP_DLD_HOOK"},
    {0x60000003, "HP_UX10_INIT"},
    {0x60000004, "HP_UX10_INITSZ"},
    {0x60000005, "HP_PREINIT"},
    {0x60000006, "HP_PREINITSZ"},
    {0x60000007, "HP_NEEDED"},
    {0x60000008, "HP_TIME_STAMP"},
    {0x60000009, "HP_CHECKSUM"},
    {0x6000000a, "HP_GST_SIZE"},
    {0x6000000b, "HP_GST_VERSION"},
    {0x6000000c, "HP_GST_HASHVAL"},
    {0x6000000d, "HP_GST_EPLTREL"},
    {0x6000000e, "HP_GST_EPLTRELSZ"},
    {0x6000000f, "HP_FILTERED"},
    {0x60000010, "HP_FILTER_TLS"},
    {0x60000011, "HP_COMPAT_FILTERED"},
    {0x60000012, "HP_LAZYLOAD"},
    {0x60000013, "HP_BIND_NOW_COUNT"},
    {0x60000014, "PLT"},
    {0x60000015, "PLT_SIZE"},
    {0x60000016, "DLT"},
    {0x60000017, "DLT_SIZE"},
};

// The processor tables from here on overlap on purpose: 0x70000001 is PPC_OPT, PPC64_OPD,
// SPARC_REGISTER or SCORE_BASE_ADDRESS depending on the machine. They must stay separate and be
// chosen by e_machine.
constexpr named_value kPpcDynamicTags[] = {{0x70000000, "PPC_GOT"}, {0x70000001, "PPC_OPT"}};
constexpr named_value kPpc64DynamicTags[] = {
    {0x70000000, "PPC64_GLINK"}, {0x70000001, "PPC64_OPD"}, {0x70000002, "PPC64_OPDSZ"}, {0x70000003, "PPC64_OPT"}};
constexpr named_value kSparcDynamicTags[] = {{0x70000001, "SPARC_REGISTER"}};
constexpr named_value kIa64DynamicTags[] = {{0x70000000, "IA_64_PLT_RESERVE"}};
constexpr named_value kNios2DynamicTags[] = {{0x70000002, "NIOS2_GP"}};
constexpr named_value kScoreDynamicTags[] = {
    {0x70000001, "SCORE_BASE_ADDRESS"}, {0x70000002, "SCORE_LOCAL_GOTNO"}, {0x70000003, "SCORE_SYMTABNO"},
    {0x70000004, "SCORE_GOTSYM"},       {0x70000005, "SCORE_UNREFEXTNO"},  {0x70000006, "SCORE_HIPAGENO"}};
constexpr named_value kC6000DynamicTags[] = {
    {0x70000000, "C6000_DSBT_BASE"}, {0x70000001, "C6000_DSBT_SIZE"}, {0x70000002, "C6000_PREEMPTMAP"},
    {0x70000003, "C6000_DSBT_INDEX"}};
constexpr named_value kAarch64DynamicTags[] = {
    {0x70000001, "AARCH64_BTI_PLT"}, {0x70000003, "AARCH64_PAC_PLT"}, {0x70000005, "AARCH64_VARIANT_PCS"}};
constexpr named_value kAlphaDynamicTags[] = {{0x70000000, "ALPHA_PLTRO"}};

// e_machine values the displays branch on.
enum : unsigned {
  // Several architectures own more than one number, for example EM_V850 and EM_CYGNUS_V850 or
  // EM_MIPS and EM_MIPS_RS3_LE. A switch covers both only if it lists both labels, so check for a
  // sibling value when adding a case.
  EM_SPARC = 2, EM_386 = 3, EM_68K = 4, EM_IAMCU = 6, EM_MIPS = 8, EM_MIPS_RS3_LE = 10, EM_OLD_SPARCV9 = 11,
  EM_PARISC = 15, EM_SPARC32PLUS = 18, EM_PPC = 20, EM_PPC64 = 21, EM_S390 = 22, EM_V800 = 36, EM_ARM = 40,
  EM_SH = 42, EM_SPARCV9 = 43, EM_ARC = 45, EM_IA_64 = 50, EM_X86_64 = 62, EM_VAX = 75, EM_AVR = 83,
  EM_V850 = 87, EM_M32R = 88, EM_PJ = 91, EM_OR1K = 92, EM_ARC_COMPACT = 93, EM_PJ_OLD = 99, EM_MSP430 = 105,
  EM_BLACKFIN = 106, EM_ALTERA_NIOS2 = 113, EM_SCORE = 135, EM_TI_C6000 = 140, EM_NDS32 = 167, EM_RX = 173,
  EM_L1OM = 180, EM_K1OM = 181, EM_AARCH64 = 183, EM_ARC_COMPACT2 = 195, EM_RL78 = 197, EM_Z80 = 220,
  EM_VISIUM = 221, EM_RISCV = 243, EM_NFP = 250, EM_CYGNUS_FRV = 0x5441, EM_ALPHA = 0x9026,
  EM_CYGNUS_M32R = 0x9041, EM_CYGNUS_V850 = 0x9080, EM_S390_OLD = 0xa390, EM_CYGNUS_MEP = 0xf00d,
  EM_MSP430_OLD = 0x1059,
};

// These three machine numbers share the x86-64 section flags and the large common section index,
// so the tests for those features go through this one function.
bool is_x86_64_family(unsigned m) { return m == EM_X86_64 || m == EM_L1OM || m == EM_K1OM; }

// Appends ", word"-style items to a bounded text.
struct flag_text {
  // Memory owned by the caller, who must also store the first terminating zero: if nothing is ever
  // added, this type writes nothing to it.
  char *buffer;
  size_t size;
  // Length of the text without its terminating zero. It stays at or below size - 1, which needs a
  // size of at least 1.
  size_t used = 0;
  // Text that does not fit is cut, not rejected, and the result is terminated after every call.
  // With size 8 and used 5, a four-letter item is cut to 8 - 1 - 5 = 2 letters, used becomes 7 and
  // the zero goes to buffer[7]. Further items then add nothing.
  void add(const char *text) {
    size_t n = std::strlen(text);
    if (used + n >= size) n = size - 1 - used;
    std::memcpy(buffer + used, text, n);
    used += n;
    buffer[used] = 0;
  }
  // The format must take exactly one unsigned long, such as %lu or %#lx; callers' 32-bit values
  // are widened by the parameter. The item is limited to 63 characters before it reaches add.
  void addf(const char *format, unsigned long value) {
    char item[64];
    std::snprintf(item, sizeof item, format, value);
    add(item);
  }
};

// Three exact patterns of the architecture bits name classic cores, and any other pattern is taken
// as ColdFire, whose low bits hold further fields. Flags 0x65 give ", cf, isa B, float, emac": 5
// selects isa B, 0x40 the float item and 0x20 the emac item.
void decode_m68k(flag_text &t, uint32_t e_flags) {
  // The mask keeps only the bits that tell the cores apart. The comparisons below are for
  // equality, so a mix of two core patterns matches neither and falls through to the ColdFire
  // branch.
  const uint32_t arch = e_flags & 0x3818000;
  if (arch == 0x1000000) {
    t.add(", m68000");
  } else if (arch == 0x810000) {
    t.add(", cpu32");
  } else if (arch == 0x2000000) {
    t.add(", fido_a");
  } else {
    t.add(", cf, isa ");
    const char *isa = "unknown";
    const char *extra = nullptr;
    // Values 8 to 15 of the low four bits have no name, so with bit 0x8 set the isa stays
    // "unknown" and no extra item is added.
    if ((e_flags & 0x8) == 0) {
      switch (e_flags & 0xf) {
        case 1: isa = "A"; extra = ", nodiv"; break;
        case 2: isa = "A"; break;
        case 3: isa = "A+"; break;
        case 4: isa = "B"; extra = ", nousp"; break;
        case 5: isa = "B"; break;
        case 6: isa = "C"; break;
        case 7: isa = "C"; extra = ", nodiv"; break;
        default: break;
      }
    }
    t.add(isa);
    if (extra) t.add(extra);
    if (e_flags & 0x40) t.add(", float");
    // Two bits form one field here, so 0x30 is a third unit of its own and not the sum of the mac
    // and emac items.
    switch (e_flags & 0x30) {
      case 0x10: t.add(", mac"); break;
      case 0x20: t.add(", emac"); break;
      case 0x30: t.add(", emac_b"); break;
      default: break;
    }
  }
}

// The word mixes single bits with three packed fields: the CPU in bits 16 to 23, the ABI in bits
// 12 to 15 and the ISA level in the top four bits. Flags 0x70001007 give ", noreorder, pic, cpic,
// o32, mips32r2".
void decode_mips(flag_text &t, uint32_t e_flags) {
  static constexpr named_value bits[] = {{0x1, ", noreorder"}, {0x2, ", pic"},         {0x4, ", cpic"},
                                         {0x10, ", ugen_reserved"}, {0x20, ", abi2"}, {0x80, ", odk first"},
                                         {0x100, ", 32bitmode"}, {0x400, ", nan2008"}, {0x200, ", fp64"}};
  // Items appear in table order, not in bit order, so 0x400 is printed before 0x200. Moving rows
  // changes the output.
  for (const named_value &b : bits)
    if (e_flags & b.value) t.add(b.name);
  static constexpr named_value cpus[] = {
      {0x810000, ", 3900"}, {0x820000, ", 4010"}, {0x830000, ", 4100"}, {0x850000, ", 4650"},
      {0x870000, ", 4120"}, {0x880000, ", 4111"}, {0x8a0000, ", sb1"}, {0x8b0000, ", octeon"},
      {0x8c0000, ", xlr"}, {0x8d0000, ", octeon2"}, {0x8e0000, ", octeon3"}, {0x910000, ", 5400"},
      {0x920000, ", 5900"}, {0x930000, ", interaptiv-mr2"}, {0x980000, ", 5500"}, {0x990000, ", 9000"},
      {0xa00000, ", loongson-2e"}, {0xa10000, ", loongson-2f"}, {0xa20000, ", gs464"}, {0xa30000, ", gs464e"},
      {0xa40000, ", gs264e"}};
  // A CPU field of 0 means that no specific CPU was recorded, so nothing is printed for it. Only a
  // value other than 0 without a row is called unknown.
  const uint32_t cpu = e_flags & 0xff0000;
  if (cpu != 0) {
    const char *name = lookup(cpus, cpu);
    t.add(name ? name : ", unknown CPU");
  }
  switch (e_flags & 0xf000) {
    case 0: break;
    case 0x1000: t.add(", o32"); break;
    case 0x2000: t.add(", o64"); break;
    case 0x3000: t.add(", eabi32"); break;
    case 0x4000: t.add(", eabi64"); break;
    default: t.add(", unknown ABI"); break;
  }
  if (e_flags & 0x8000000) t.add(", mdmx");
  if (e_flags & 0x4000000) t.add(", mips16");
  if (e_flags & 0x2000000) t.add(", micromips");
  static const char *const isas[] = {", mips1", ", mips2", ", mips3", ", mips4", ", mips5", ", mips32",
                                     ", mips64", ", mips32r2", ", mips64r2", ", mips32r6", ", mips64r6"};
  // The shift leaves a number from 0 to 15, while the array has 11 names. Values 11 to 15 must be
  // caught by the test before they index it. ISA 0 is a real level, mips1, so this item is added
  // on every call.
  const uint32_t isa = e_flags >> 28;
  t.add(isa < 11 ? isas[isa] : ", unknown ISA");
}

// Works in two rounds. The first reports the two-bit fields that are 0, such as ", r4 not used";
// the second names the single bits that are set. All unused items therefore come before all used
// ones, whatever register they concern.
void decode_v800(flag_text &t, uint32_t e_flags) {
  if ((e_flags & 0xf0000000) == 0xf0000000) t.add(", RH850 ABI");
  if (e_flags & 0x100000) t.add(", V3 architecture");
  if ((e_flags & 0x3) == 0) t.add(", FPU not used");
  if ((e_flags & 0x60) == 0) t.add(", regmode: COMMON");
  if ((e_flags & 0x300) == 0) t.add(", r4 not used");
  if ((e_flags & 0xc00) == 0) t.add(", r30 not used");
  if ((e_flags & 0x3000) == 0) t.add(", r5 not used");
  if ((e_flags & 0xc000) == 0) t.add(", r2 not used");
  static constexpr named_value bits[] = {
      {0x1, ", double precision FPU"}, {0x2, ", single precision FPU"}, {0x20, ", regmode:22"},
      {0x40, ", regmode:23"}, {0x100, ", r4 fixed"}, {0x200, ", r4 free"}, {0x400, ", r30 fixed"},
      {0x800, ", r30 free"}, {0x1000, ", r5 fixed"}, {0x2000, ", r5 free"}, {0x4000, ", r2 fixed"},
      {0x8000, ", r2 free"}};
  // Walks the low 16 bits upwards. A set bit without a row, such as 0x4, is passed over in
  // silence, unlike in the ARM decoder, which reports it.
  for (uint32_t bit = 1; bit <= 0x8000; bit <<= 1) {
    if ((e_flags & bit) == 0) continue;
    if (const char *name = lookup(bits, bit)) t.add(name);
  }
}

// The top byte selects the EABI version, and the version decides what the lower bits mean: 0x400
// is ", VFP" when the byte is 0 but ", hard-float ABI" in version 5. Flags 0x5000400 give ",
// Version5 EABI, hard-float ABI".
void decode_arm(flag_text &t, uint32_t e_flags) {
  if (e_flags & 0x1) t.add(", relocatable executable");
  if (e_flags & 0x20) t.add(", position independent");
  // Bits 0x1 and 0x20 have the same meaning in every version and were printed above. They are
  // removed here, or the per-version tables, which lack them, would count them as unknown.
  uint32_t rest = e_flags & 0xffffff & ~uint32_t{0x21};
  const uint32_t eabi = e_flags & 0xff000000;
  bool unknown = false;
  // Visits the set bits of rest from low to high and prints the name each has in the given table.
  // Bits without a name only raise the unknown flag, so one ", <unknown>" item follows at the end
  // however many there are.
  auto decode = [&](const named_value *names, size_t count) {
    for (uint32_t bit = 1; bit != 0 && bit <= 0x800000; bit <<= 1) {
      if ((rest & bit) == 0) continue;
      const char *name = nullptr;
      for (size_t i = 0; i < count; ++i)
        if (names[i].value == bit) name = names[i].name;
      if (name)
        t.add(name);
      else
        unknown = true;
    }
  };
  switch (eabi) {
    case 0: {
      t.add(", Tolmer EABI");
      static constexpr named_value n[] = {{0x4, ", interworking enabled"}, {0x8, ", uses APCS/26"},
                                          {0x10, ", uses APCS/float"}, {0x40, ", 8 bit structure alignment"},
                                          {0x80, ", uses new ABI"}, {0x100, ", uses old ABI"},
                                          {0x200, ", software FP"}, {0x400, ", VFP"}, {0x800, ", Maverick FP"}};
      decode(n, std::size(n));
      break;
    }
    case 0x1000000: {
      t.add(", Version1 EABI");
      static constexpr named_value n[] = {{0x4, ", sorted symbol tables"}};
      decode(n, std::size(n));
      break;
    }
    case 0x2000000: {
      t.add(", Version2 EABI");
      static constexpr named_value n[] = {{0x4, ", sorted symbol tables"},
                                          {0x8, ", dynamic symbols use segment index"},
                                          {0x10, ", mapping symbols precede others"}};
      decode(n, std::size(n));
      break;
    }
    case 0x3000000:
      t.add(", Version3 EABI");
      // Version 3 has no named bits. With a count of 0 the null table is never read, and any bit
      // left in rest raises the unknown flag.
      decode(nullptr, 0);
      break;
    case 0x4000000: {
      t.add(", Version4 EABI");
      static constexpr named_value n[] = {{0x400000, ", LE8"}, {0x800000, ", BE8"}};
      decode(n, std::size(n));
      break;
    }
    case 0x5000000: {
      t.add(", Version5 EABI");
      static constexpr named_value n[] = {
          {0x200, ", soft-float ABI"}, {0x400, ", hard-float ABI"}, {0x400000, ", LE8"}, {0x800000, ", BE8"}};
      decode(n, std::size(n));
      break;
    }
    default:
      t.add(", <unrecognized EABI>");
      // With an unrecognized version the lower bits cannot be interpreted. They are not decoded,
      // so the ", <unknown>" item does not appear as well.
      rest = 0;
      break;
  }
  if (unknown) t.add(", <unknown>");
}

// Prints the ABI, the ELF version and the architecture in that order, then the options, whose
// names depend on the last two. Flags 0x30000020 begin with ", ABI v2, Andes ELF V1.3 or older,
// Andes Star v3.0".
void decode_nds32(flag_text &t, uint32_t e_flags) {
  const uint32_t abi = e_flags & 0xf0;
  const uint32_t version = e_flags & 0xf;
  const uint32_t arch = e_flags & 0xf0000000;
  static const char *const abis[] = {"ABI v0", "ABI v1", "ABI v2", "ABI v2fp", "AABI", "ABI2 FP+"};
  char item[80];
  // The ABI number sits in bits 4 to 7, so 0x50 is number 5, the last of the six names. Comparing
  // before the shift keeps the index within the array.
  if (abi <= 0x50) {
    std::snprintf(item, sizeof item, ", %s", abis[abi >> 4]);
    t.add(item);
  } else {
    t.add(", <unrecognized ABI>");
  }
  static const char *const versions[] = {"Andes ELF V1.3 or older", "Andes ELF V1.3.1", "Andes ELF V1.4"};
  if (version <= 2) {
    std::snprintf(item, sizeof item, ", %s", versions[version]);
    t.add(item);
  } else {
    t.add(", <unrecognized ELF version number>");
  }
  // Files with ABI number 0 get one fixed description. Their option bits are not decoded except
  // for the 16b item, and that depends on the architecture field alone.
  if (abi == 0) {
    t.add(", Andes Star v1.0, N1213HC, MAC, PERF1");
    if (arch == 0x10000000) t.add(", 16b");
    return;
  }
  static const char *const arches[] = {"Andes Star v1.0", "Andes Star v2.0", "Andes Star v3.0", "Andes Star v3.0m"};
  // The architecture number starts at 1 in the top four bits while the array starts at 0, hence
  // the subtraction: 0x30000000 gives 3 - 1 = 2, "Andes Star v3.0". Number 0 would give index -1,
  // so the lower bound matters as much as the upper.
  if (arch >= 0x10000000 && arch <= 0x40000000) {
    std::snprintf(item, sizeof item, ", %s", arches[(arch >> 28) - 1]);
    t.add(item);
  } else {
    t.add(", <unrecognized architecture>");
    return;
  }
  // ELF versions 0 and 1 gave some option bits another meaning than version 2: 0x100 is [B8] or
  // EX9, 0x4000 is 16b or IFC, and 0x20000 is VIDEO or SATURATION.
  const bool old_version = version <= 1;
  if (arch == 0x10000000) {
    if (e_flags & 0x100) t.add(", MFUSR_PC");
    // The sense of this bit is reversed for the first architecture: clear means that MAC is
    // present. In the later ones below, the same bit must be set for MAC_DX.
    if ((e_flags & 0x100000) == 0) t.add(", MAC");
    if (e_flags & 0x2000) t.add(", DIV");
    if (e_flags & 0x4000) t.add(", 16b");
  } else {
    if (e_flags & 0x100) t.add(old_version ? ", [B8]" : ", EX9");
    if (e_flags & 0x100000) t.add(", MAC_DX");
    if (e_flags & 0x2000) t.add(", DIV_DX");
    if (e_flags & 0x4000) t.add(old_version ? ", 16b" : ", IFC");
  }
  if (e_flags & 0x200) t.add(", PERF1");
  if (e_flags & 0x400) t.add(", PERF2");
  if (e_flags & 0x800) t.add(", FPU_SP");
  if (e_flags & 0x80000) t.add(", FPU_DP");
  if (e_flags & 0x1000000) t.add(", FPU_MAC");
  // The register field has no value for "none", as 0 already means 8/4. It is printed only when at
  // least one of the three floating point options is set.
  if (e_flags & (0x800 | 0x80000 | 0x1000000)) {
    static const char *const regs[] = {", FPU_REG:8/4", ", FPU_REG:16/8", ", FPU_REG:32/16", ", FPU_REG:32/32"};
    // Bits 22 and 23 form the index, and the mask keeps it from 0 to 3, the size of the array.
    // Flags with 0x800000 set and 0x400000 clear give 2, ", FPU_REG:32/16".
    t.add(regs[(e_flags >> 22) & 3]);
  }
  if (e_flags & 0x1000) t.add(", AUDIO");
  if (e_flags & 0x8000) t.add(", STR");
  if (e_flags & 0x10000) t.add(", 16REG");
  if (e_flags & 0x20000) t.add(old_version ? ", VIDEO" : ", SATURATION");
  if (e_flags & 0x40000) t.add(", ENCRP");
  if (e_flags & 0x200000) t.add(", L2C");
}

// Prints the names of the set bits in the order the caller lists them, which need not be numeric.
// Bits not listed are ignored, so a caller that wants unknown bits reported has to test for them
// itself.
void add_bits(flag_text &t, uint32_t e_flags, std::initializer_list<named_value> bits) {
  for (const named_value &b : bits)
    if (e_flags & b.value) t.add(b.name);
}

}  // namespace

// The result is meant to follow the hex value of e_flags directly, so each item brings its own
// leading separator. A machine without a case gives an empty string, which leaves just the number
// on the line.
const char *machine_flags_text(const elf_file_view *file, uint32_t e_flags, unsigned e_machine) {
  static char buffer[1024];
  buffer[0] = 0;
  flag_text t{buffer, sizeof buffer};
  // Zero flags give no text for any machine, even where a zero field has a name. A RISC-V file
  // with flags 0 shows nothing, while one with flags 0x1 shows ", RVC, soft-float ABI".
  if (e_flags == 0) return buffer;
  switch (e_machine) {
    case EM_RISCV:
      if (e_flags & 0x1) t.add(", RVC");
      if (e_flags & 0x8) t.add(", RVE");
      // The two bits are one number for the floating point ABI, and the four cases cover every
      // value the mask lets through, so no default is needed.
      switch (e_flags & 0x6) {
        case 0: t.add(", soft-float ABI"); break;
        case 2: t.add(", single-float ABI"); break;
        case 4: t.add(", double-float ABI"); break;
        case 6: t.add(", quad-float ABI"); break;
      }
      break;
    case EM_68K: decode_m68k(t, e_flags); break;
    case EM_MIPS:
    case EM_MIPS_RS3_LE: decode_mips(t, e_flags); break;
    case EM_PARISC:
      // The low 16 bits are compared as a whole as the architecture version, and an unlisted
      // version is left out without a word. The bits above them are independent options.
      switch (e_flags & 0xffff) {
        case 0x20b: t.add(", PA-RISC 1.0"); break;
        case 0x210: t.add(", PA-RISC 1.1"); break;
        case 0x214: t.add(", PA-RISC 2.0"); break;
        default: break;
      }
      add_bits(t, e_flags, {{0x10000, ", trapnil"}, {0x20000, ", ext"}, {0x40000, ", lsb"}, {0x80000, ", wide"},
                            {0x100000, ", no kabp"}, {0x400000, ", lazyswap"}});
      break;
    case EM_PPC: add_bits(t, e_flags, {{0x80000000, ", emb"}, {0x10000, ", relocatable"}, {0x8000, ", relocatable-lib"}}); break;
    case EM_PPC64:
      // Value 0 means that the file does not state its ABI version, so nothing is printed. Values
      // 1 to 3 are printed as they are, for example ", abiv2".
      if (e_flags & 0x3) t.addf(", abiv%lu", e_flags & 0x3);
      break;
    case EM_S390: add_bits(t, e_flags, {{0x1, ", highgprs"}}); break;
    case EM_V800: decode_v800(t, e_flags); break;
    case EM_ARM: decode_arm(t, e_flags); break;
    case EM_SH: {
      // Indexed by the low five bits, so the position of each entry is its number. The null
      // entries hold places for numbers without a name and must not be removed, or all later names
      // would shift.
      static const char *const isas[25] = {nullptr, ", sh1", ", sh2", ", sh3", ", sh-dsp", ", sh3-dsp", ", sh4al-dsp",
                                           nullptr, ", sh3e", ", sh4", ", sh5", ", sh2e", ", sh4a", ", sh2a",
                                           nullptr, nullptr, ", sh4-nofpu", ", sh4a-nofpu", ", sh4-nommu-nofpu",
                                           ", sh2a-nofpu", ", sh3-nommu", ", sh2a-nofpu-or-sh4-nommu-nofpu",
                                           ", sh2a-nofpu-or-sh3-nommu", ", sh2a-or-sh4", ", sh2a-or-sh3e"};
      const uint32_t isa = e_flags & 0x1f;
      // The mask lets through values up to 31, so the bound is tested before the array is read,
      // and null entries count as unknown too. Flags 0x8009 give ", sh4, fdpic"; flags 0x100 give
      // ", unknown ISA, pic".
      t.add(isa < 25 && isas[isa] ? isas[isa] : ", unknown ISA");
      add_bits(t, e_flags, {{0x100, ", pic"}, {0x8000, ", fdpic"}});
      break;
    }
    case EM_SPARCV9:
      add_bits(t, e_flags, {{0x100, ", v8+"}, {0x200, ", ultrasparcI"}, {0x800, ", ultrasparcIII"},
                            {0x400, ", halr1"}, {0x800000, ", ledata"}});
      // The low two bits select the memory model. Model 0 is a real choice, so any file with other
      // flags set also gets ", tso"; value 3 has no name and adds nothing.
      switch (e_flags & 0x3) {
        case 0: t.add(", tso"); break;
        case 1: t.add(", pso"); break;
        case 2: t.add(", rmo"); break;
        default: break;
      }
      break;
    case EM_IA_64:
      t.add((e_flags & 0x10) ? ", 64-bit" : ", 32-bit");
      if (e_flags & 0x20) t.add(", reduced fp model");
      // Bit 0x80 implies the constant gp of bit 0x40, so it is tested first and its longer text
      // replaces the other one.
      if (e_flags & 0x80)
        t.add(", no function descriptors, constant gp");
      else if (e_flags & 0x40)
        t.add(", constant gp");
      if (e_flags & 0x100) t.add(", absolute");
      // The low three bits are read this way only when the OS/ABI byte is 13, OpenVMS in
      // osabi_name. Files for other systems do not get these items.
      if (file->header.e_ident[7] == 13) {
        if (e_flags & 0x4) t.add(", vms_linkages");
        switch (e_flags & 0x3) {
          case 1: t.add(", warning"); break;
          case 2: t.add(", error"); break;
          case 3: t.add(", abort"); break;
          default: break;
        }
      }
      break;
    case EM_VAX: add_bits(t, e_flags, {{0x1, ", non-PIC"}, {0x100, ", D-Float"}, {0x200, ", G-Float"}}); break;
    case EM_AVR: {
      const uint32_t arch = e_flags & 0x7f;
      // The low seven bits are the architecture number and bit 0x80 is separate, so flags 0x85
      // give ", avr:5, link-relax". Only listed numbers are printed; others, such as 7, become
      // <unknown>.
      if ((arch >= 1 && arch <= 6) || arch == 25 || arch == 31 || arch == 35 || arch == 51 ||
          (arch >= 100 && arch <= 107))
        t.addf(", avr:%lu", arch);
      else
        t.add(", avr:<unknown>");
      if (e_flags & 0x80) t.add(", link-relax");
      break;
    }
    case EM_V850:
    case EM_CYGNUS_V850:
      switch (e_flags & 0xf0000000) {
        case 0: t.add(", v850"); break;
        case 0x10000000: t.add(", v850e"); break;
        case 0x20000000: t.add(", v850e1"); break;
        case 0x30000000: t.add(", v850e2"); break;
        case 0x40000000: t.add(", v850e2v3"); break;
        case 0x60000000: t.add(", v850e3v5"); break;
        default: t.add(", unknown v850 architecture variant"); break;
      }
      break;
    case EM_M32R:
    case EM_CYGNUS_M32R:
      if ((e_flags & 0x30000000) == 0) t.add(", m32r");
      break;
    case EM_PJ:
    case EM_PJ_OLD: add_bits(t, e_flags, {{0x10, ", new calling convention"}, {0x20, ", tolmer calling convention"}}); break;
    case EM_OR1K: add_bits(t, e_flags, {{0x1, ", no delay"}}); break;
    case EM_ARC_COMPACT:
    case EM_ARC_COMPACT2:
      // The low byte holds the CPU and the next four bits the ABI, each with its own fallback
      // text. Flags 0x406 give ", ARC HS, v4 ABI".
      switch (e_flags & 0xff) {
        case 2: t.add(", ARC600"); break;
        case 3: t.add(", ARC700"); break;
        case 4: t.add(", ARC601"); break;
        case 5: t.add(", ARC EM"); break;
        case 6: t.add(", ARC HS"); break;
        default: t.add(e_machine == EM_ARC_COMPACT ? ", Unknown ARCompact" : ", Unknown ARC"); break;
      }
      switch (e_flags & 0xf00) {
        case 0: t.add(", (ABI:legacy)"); break;
        case 0x200: t.add(", (ABI:v2)"); break;
        case 0x300: t.add(", v3 no-legacy-syscalls ABI"); break;
        case 0x400: t.add(", v4 ABI"); break;
        default: t.add(", unrecognised ARC OSABI flag"); break;
      }
      break;
    case EM_MSP430: {
      // This text starts with a colon instead of a comma, and the variant is appended straight
      // after it: a low byte of 43 gives ": architecture variant: MSP430x43".
      t.add(": architecture variant: ");
      const uint32_t v = e_flags & 0xff;
      if ((v >= 11 && v <= 16) || (v >= 31 && v <= 33) || (v >= 41 && v <= 44))
        t.addf("MSP430x%lu", v);
      else if (v == 45)
        t.add("MSP430X");
      else if (v == 110)
        t.add("MSP430x11x1 ");
      else
        t.add(": unknown");
      // The variant takes up only the low byte, so anything above it is reported as a whole
      // instead of being dropped.
      if (e_flags & ~uint32_t{0xff}) t.add(": unknown extra flag bits also present");
      break;
    }
    case EM_BLACKFIN: add_bits(t, e_flags, {{0x1, ", PIC"}, {0x2, ", FDPIC"}, {0x10, ", code in L1"}, {0x20, ", data in L1"}}); break;
    case EM_TI_C6000: add_bits(t, e_flags, {{0x1, ", relocatable module"}}); break;
    case EM_NDS32: decode_nds32(t, e_flags); break;
    case EM_RX:
      add_bits(t, e_flags, {{0x1, ", 64-bit doubles"}, {0x2, ", dsp"}, {0x4, ", pid"}, {0x8, ", RX ABI"}});
      // Bit 0x40 says that the file makes a statement about string instructions, and bit 0x80 says
      // which one. Without 0x40 the other bit is not looked at.
      if (e_flags & 0x40) t.add((e_flags & 0x80) ? ", uses String instructions" : ", bans String instructions");
      add_bits(t, e_flags, {{0x100, ", V2"}, {0x200, ", V3"}});
      break;
    case EM_RL78:
      switch (e_flags & 0xc) {
        case 0x4: t.add(", G10"); break;
        case 0x8: t.add(", G13"); break;
        case 0xc: t.add(", G14"); break;
        default: break;
      }
      add_bits(t, e_flags, {{0x1, ", 64-bit doubles"}});
      break;
    case EM_Z80:
      switch (e_flags & 0xff) {
        case 1: t.add(", Z80"); break;
        case 2: t.add(", Z180"); break;
        case 3: t.add(", R800"); break;
        case 4: t.add(", EZ80"); break;
        case 5: t.add(", GBZ80"); break;
        case 6: t.add(", Z80N"); break;
        case 132: t.add(", EZ80, ADL"); break;
        default: t.add(", unknown"); break;
      }
      break;
    case EM_VISIUM:
      // Bit 0x1 has priority: with both bits set only ", mcm" is shown.
      if (e_flags & 0x1)
        t.add(", mcm");
      else if (e_flags & 0x2)
        t.add(", mcm24");
      if (e_flags & 0x4) t.add(", gr6");
      break;
    case EM_NFP:
      // The chip family is a 16-bit number that starts at bit 8. Flags 0x320000 shift down to
      // 0x3200, ", NFP-32xx"; the low byte plays no part.
      switch ((e_flags >> 8) & 0xffff) {
        case 0x3200: t.add(", NFP-32xx"); break;
        case 0x6000: t.add(", NFP-6xxx"); break;
        default: break;
      }
      break;
    case EM_CYGNUS_FRV: {
      static constexpr named_value cpus[] = {{0x1000000, ", fr500"}, {0x2000000, ", fr300"}, {0x3000000, ", simple"},
                                             {0x4000000, ", tomcat"}, {0x5000000, ", fr400"}, {0x6000000, ", fr550"},
                                             {0x7000000, ", fr405"}, {0x8000000, ", fr450"}};
      const uint32_t cpu = e_flags & 0xff000000;
      if (cpu != 0) {
        const char *name = lookup(cpus, cpu);
        t.add(name ? name : ", fr???");
      }
      break;
    }
    case EM_CYGNUS_MEP: {
      static constexpr named_value cpus[] = {{0, ", generic MeP"}, {0x1000000, ", MeP C2"}, {0x2000000, ", MeP C3"},
                                             {0x4000000, ", MeP C4"}, {0x8000000, ", MeP C5"}, {0x10000000, ", MeP H1"}};
      // Here the zero value has a row of its own, so a CPU item is always printed, unlike the
      // coprocessor item below, where 0 means none. Flags 0x2020003 give ", MeP C3, AVC2
      // coprocessor, Configuration Index: 0x3".
      const char *cpu = lookup(cpus, e_flags & 0xff000000);
      t.add(cpu ? cpu : ", <unknown MeP cpu type>");
      static constexpr named_value copros[] = {{0x10000, ", AVC coprocessor"}, {0x20000, ", AVC2 coprocessor"},
                                               {0x30000, ", FMAX coprocessor"}, {0x60000, ", IVC2 coprocessor"}};
      const uint32_t copro = e_flags & 0xff0000;
      if (copro != 0) {
        const char *name = lookup(copros, copro);
        t.add(name ? name : ", <unknown MeP copro type>");
      }
      if (e_flags & 0x100) t.add(", Built for Library");
      if (e_flags & 0xff) t.addf(", Configuration Index: %#lx", e_flags & 0xff);
      // The mask covers the bits between the library bit 0x100 and the coprocessor field. With the
      // masks above, the whole 32-bit word is accounted for.
      if (e_flags & 0xfe00) t.addf(", unknown flags bits: %#lx", e_flags & 0xfe00);
      break;
    }
    default:
      break;
  }
  return buffer;
}

// The table is searched first, and the static buffer is touched only for a number it lacks: 0xffff
// gives "<unknown>: 0xffff". Two calls with known numbers can therefore share one printf, but two
// with unknown numbers cannot.
const char *machine_name(unsigned e_machine) {
  static char buffer[64];
  if (const char *name = lookup(kMachines, e_machine)) return name;
  std::snprintf(buffer, sizeof buffer, "<unknown>: 0x%x", e_machine);
  return buffer;
}

// Values below 64 mean the same for every machine and come from the array. From 64 up each
// architecture defines its own, so 65 is "ARM FDPIC" for one machine and "Linux C6000" for
// another. Anything unnamed is shown in hex without a prefix, as in "<unknown: 40>" for 64.
const char *osabi_name(const elf_file_view *file, unsigned value) {
  static char buffer[32];
  // The position is the OS/ABI number, from 0 to 18. The null entries at 4 and 5 keep the later
  // names in place and lead to the <unknown> text. Other code in the displays tests the same
  // numbers directly: 1, 3, 6, 9 and 13.
  static const char *const names[] = {
      "UNIX - System V", "UNIX - HP-UX", "UNIX - NetBSD", "UNIX - Tolmer", nullptr, nullptr, "UNIX - Solaris",
      "UNIX - AIX", "UNIX - IRIX", "UNIX - FreeBSD", "UNIX - TRU64", "Novell - Modesto", "UNIX - OpenBSD",
      "VMS - OpenVMS", "HP - Non-Stop Kernel", "AROS", "FenixOS", "Nuxi CloudABI", "Stratus Technologies OpenVOS"};
  if (value < std::size(names) && names[value] != nullptr) return names[value];
  if (value >= 64) {
    // Read only for values that depend on the machine, so the common names do not need e_machine
    // at all.
    const unsigned m = file->header.e_machine;
    if (m == EM_ARM) {
      if (value == 65) return "ARM FDPIC";
      if (value == 97) return "ARM";
    } else if (m == EM_MSP430 || m == EM_VISIUM || m == EM_MSP430_OLD) {
      if (value == 255) return "Standalone App";
    } else if (m == EM_TI_C6000) {
      if (value == 64) return "Bare-metal C6000";
      if (value == 65) return "Linux C6000";
    }
  }
  std::snprintf(buffer, sizeof buffer, "<unknown: %x>", value);
  return buffer;
}

// Types 0 to 4 have fixed names, and the top of the 16-bit range is split in two: 0xfe00 to 0xfeff
// belongs to the operating system, and 0xff00 upwards to the processor. Type 0xfe05 gives "OS
// Specific: (fe05)", and type 5 gives "<unknown>: 5".
const char *file_type_name(unsigned e_type) {
  static char buffer[64];
  switch (e_type) {
    case 0: return "NONE (None)";
    case 1: return "REL (Relocatable file)";
    case 2: return "EXEC (Executable file)";
    case 3: return "DYN (Shared object file)";
    case 4: return "CORE (Core file)";
    default: break;
  }
  if (e_type >= 0xfe00 && e_type <= 0xfeff)
    std::snprintf(buffer, sizeof buffer, "OS Specific: (%x)", e_type);
  else if (e_type >= 0xff00)
    std::snprintf(buffer, sizeof buffer, "Processor Specific: (%x)", e_type);
  else
    std::snprintf(buffer, sizeof buffer, "<unknown>: %x", e_type);
  return buffer;
}

// Tries the common names, then the types reserved for the operating system (10 to 12) and for the
// processor (13 to 15). The symbol type is a four-bit field in ELF, so larger numbers do not come
// from a normal symbol; they get the <unknown> text.
const char *symbol_type_name(const elf_file_view *file, unsigned type) {
  static char buffer[64];
  static const char *const names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS", nullptr, "RELC", "SRELC"};
  // The null entry makes type 7 fall through both ranges below to "<unknown>: 7". The length is
  // tested first because types 10 and up would lie past the end of the array.
  if (type < std::size(names) && names[type] != nullptr) return names[type];
  const unsigned m = file->header.e_machine;
  const unsigned osabi = file->header.e_ident[7];
  if (type >= 10 && type <= 12) {
    // The two PA-RISC names depend on the machine alone, not on the OS/ABI byte, so they are
    // tested before the system names.
    if (m == EM_PARISC && type == 11) return "HP_OPAQUE";
    if (m == EM_PARISC && type == 12) return "HP_STUB";
    // IFUNC is accepted only with OS/ABI byte 3 or 9. With byte 0 the same type is shown as "<OS
    // specific>: 10".
    if (type == 10 && (osabi == 3 || osabi == 9)) return "IFUNC";
    std::snprintf(buffer, sizeof buffer, "<OS specific>: %d", type);
    return buffer;
  }
  if (type >= 13 && type <= 15) {
    // One number, three meanings: type 13 is a Thumb function on ARM, a register symbol on SPARC
    // v9 and a millicode routine on PA-RISC. Types 14 and 15 have no names here.
    if (type == 13 && m == EM_ARM) return "THUMB_FUNC";
    if (type == 13 && m == EM_SPARCV9) return "REGISTER";
    if (type == 13 && m == EM_PARISC) return "PARISC_MILLI";
    std::snprintf(buffer, sizeof buffer, "<processor specific>: %d", type);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "<unknown>: %d", type);
  return buffer;
}

// Narrows down in steps: common tags, the processor range, the PA-RISC system range, the system
// range of other machines, and the <unknown> text. The order matters because the ranges contain
// common tags and the two system ranges overlap. Each range has its own fallback with the tag in
// hex.
const char *dynamic_tag_name(const elf_file_view *file, uint64_t tag) {
  static char buffer[64];
  // Must come before the range tests: GNU_HASH (0x6ffffef5) lies in the PA-RISC system range and
  // FILTER (0x7fffffff) in the processor range, and both would otherwise be shown as mere numbers.
  if (const char *name = lookup(kDynamicTags, tag)) return name;
  const unsigned m = file->header.e_machine;
  const bool solaris = file->header.e_ident[7] == 6;
  if (tag >= 0x70000000 && tag <= 0x7fffffff) {
    const char *name = nullptr;
    switch (m) {
      case EM_MIPS:
      case EM_MIPS_RS3_LE: name = lookup(kMipsDynamicTags, tag); break;
      case EM_PPC: name = lookup(kPpcDynamicTags, tag); break;
      case EM_PPC64: name = lookup(kPpc64DynamicTags, tag); break;
      case EM_SPARCV9: name = lookup(kSparcDynamicTags, tag); break;
      case EM_IA_64: name = lookup(kIa64DynamicTags, tag); break;
      case EM_ALTERA_NIOS2: name = lookup(kNios2DynamicTags, tag); break;
      case EM_SCORE: name = lookup(kScoreDynamicTags, tag); break;
      case EM_TI_C6000: name = lookup(kC6000DynamicTags, tag); break;
      case EM_AARCH64: name = lookup(kAarch64DynamicTags, tag); break;
      case EM_ALPHA: name = lookup(kAlphaDynamicTags, tag); break;
      // Only machines without a case above get here, so Solaris names do not apply to, for
      // example, a SPARC v9 file: its own table is used whatever the OS/ABI byte says.
      default:
        if (solaris) name = lookup(kSolarisDynamicTags, tag);
        break;
    }
    if (name) return name;
    std::snprintf(buffer, sizeof buffer, "Processor Specific: %" PRIx64, tag);
    return buffer;
  }
  // PA-RISC takes the whole range from 0x60000000 and always returns from this block, so the next
  // test is for other machines only.
  if (m == EM_PARISC && tag >= 0x60000000 && tag <= 0x6fffffff) {
    if (const char *name = lookup(kHpDynamicTags, tag)) return name;
    std::snprintf(buffer, sizeof buffer, "Operating System specific: %" PRIx64, tag);
    return buffer;
  }
  // The lower bound is 0x6000000d, not 0x60000000, so on an x86-64 file tag 0x60000000 is
  // "<unknown>: 60000000" while 0x6000000d is "Operating System specific: 6000000d" unless Solaris
  // names apply. Unnamed tags above 0x6ffff000 also end as <unknown>.
  if (tag >= 0x6000000d && tag <= 0x6ffff000) {
    const char *name = nullptr;
    // The machine is tested before the system, so an IA-64 file gets the OpenVMS names whatever
    // its OS/ABI byte.
    if (m == EM_IA_64)
      name = lookup(kOpenVmsDynamicTags, tag);
    else if (solaris)
      name = lookup(kSolarisDynamicTags, tag);
    if (name) return name;
    std::snprintf(buffer, sizeof buffer, "Operating System specific: %" PRIx64, tag);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "<unknown>: %" PRIx64, tag);
  return buffer;
}

// Returns nullptr for an unnamed type, unlike the other functions here that take the file, so that
// section_type_name can format the fallback for the range it is working on. It is called from
// there for both the processor and the system range.
const char *ia64_section_type_name(const elf_file_view *file, uint32_t sh_type) {
  // In this range bits 16 to 23 carry an OS/ABI number, so type 0x780d0000 gives 13, "VMS -
  // OpenVMS". An unnamed number comes back in the static buffer of osabi_name and is valid only
  // until the next call of that function.
  if (sh_type >= 0x78000000 && sh_type <= 0x78ffffff) return osabi_name(file, (sh_type >> 16) & 0xff);
  switch (sh_type) {
    case 0x70000000: return "IA_64_EXT";
    case 0x70000001: return "IA_64_UNWIND";
    case 0x79000000: return "IA_64_PRIORITY_INIT";
    case 0x60000000: return "VMS_TRACE";
    case 0x60000001: return "VMS_TIE_SIGNATURES";
    case 0x60000002: return "VMS_DEBUG";
    case 0x60000003: return "VMS_DEBUG_STR";
    case 0x60000004: return "VMS_LINKAGES";
    case 0x60000005: return "VMS_SYMBOL_VECTOR";
    case 0x60000006: return "VMS_FIXUP";
    default: return nullptr;
  }
}

// Has two forms, chosen by want_section_details: one letter per flag, or the hex value followed by
// words. Flags 0x6 give "AX" in the first and "[0000000000000006]: ALLOC, EXEC" in the second for
// a 64-bit file.
const char *section_flags_text(const elf_file_view *file, uint64_t flags) {
  static char buffer[1024];
  const unsigned m = file->header.e_machine;
  buffer[0] = 0;
  if (!want_section_details) {
    char *p = buffer;
    uint64_t rest = flags;
    while (rest != 0) {
      // Adding 1 to the complement gives the two's complement negative, and the AND leaves just
      // the lowest set bit; the next line clears that bit. For 0x6 the loop takes 0x2, then 0x4.
      // It ends after at most 64 turns, far less than the buffer holds.
      const uint64_t bit = rest & (~rest + 1);
      rest &= rest - 1;
      char letter = 0;
      switch (bit) {
        case 0x1: letter = 'W'; break;
        case 0x2: letter = 'A'; break;
        case 0x4: letter = 'X'; break;
        case 0x10: letter = 'M'; break;
        case 0x20: letter = 'S'; break;
        case 0x40: letter = 'I'; break;
        case 0x80: letter = 'L'; break;
        case 0x100: letter = 'O'; break;
        case 0x200: letter = 'G'; break;
        case 0x400: letter = 'T'; break;
        case 0x800: letter = 'C'; break;
        case 0x1000000: letter = 'D'; break;
        case 0x80000000: letter = 'E'; break;
        default:
          // These bits belong to the processor range, so each letter is tied to its machine:
          // 0x10000000 is "l" on x86-64 and "v" on PowerPC. On other machines the letter stays 0
          // and the bit is grouped below.
          if (bit == 0x10000000 && is_x86_64_family(m)) letter = 'l';
          else if (bit == 0x20000000 && m == EM_ARM) letter = 'y';
          else if (bit == 0x10000000 && m == EM_PPC) letter = 'v';
          break;
      }
      if (letter == 0) {
        // One letter stands for the whole mask: the mask's later bits, lettered ones too,
        // are not shown.
        if (bit & 0x0ff00000) {
          rest &= ~uint64_t{0x0ff00000};
          letter = 'o';
        } else if (bit & 0xf0000000) {
          rest &= ~uint64_t{0xf0000000};
          letter = 'p';
        } else {
          // Nothing is cleared from rest here, so every unknown bit outside the two masks gets a
          // letter of its own: flags 0x1008 give "xx".
          letter = 'x';
        }
      }
      *p++ = letter;
    }
    *p = 0;
    return buffer;
  }

  // The switch below refers to these words by position, and the order is not that of the bits. New
  // words belong at the end, or the numbers in the switch must change with them.
  static const char *const words[] = {"WRITE", "ALLOC", "EXEC", "MERGE", "STRINGS", "INFO LINK", "LINK ORDER",
                                      "OS NONCONF", "GROUP", "TLS", "SHORT", "NORECOV", "VMS_GLOBAL",
                                      "VMS_OVERLAID", "VMS_SHARED", "VMS_VECTOR", "VMS_ALLOC_64BIT",
                                      "VMS_PROTECTED", "EXCLUDE", "ORDERED", "COMPRESSED", "ENTRYSECT",
                                      "ARM_PURECODE", "COMDEF", "GNU_MBIND", "VLE"};
  // One hex digit per four bits of the class's address size. The value serves as both width and
  // precision in the formats, so the number is padded with zeros.
  const int digits = class_is_32bit ? 8 : 16;
  int used = std::snprintf(buffer, sizeof buffer, "[%*.*" PRIx64 "]: ", digits, digits, flags);
  const size_t size = sizeof buffer;
  uint64_t os_bits = 0, proc_bits = 0, unknown_bits = 0;
  bool first = true;
  for (uint64_t rest = flags; rest != 0; rest &= rest - 1) {
    const uint64_t bit = rest & (~rest + 1);
    // Stays -1 for a bit without a word, which sends the bit to one of the three collecting masks
    // after the switch.
    int word = -1;
    switch (bit) {
      case 0x1: word = 0; break;
      case 0x2: word = 1; break;
      case 0x4: word = 2; break;
      case 0x10: word = 3; break;
      case 0x20: word = 4; break;
      case 0x40: word = 5; break;
      case 0x80: word = 6; break;
      case 0x100: word = 7; break;
      case 0x200: word = 8; break;
      case 0x400: word = 9; break;
      case 0x80000000: word = 18; break;
      case 0x800: word = 20; break;
      case 0x1000000: word = 24; break;
      default:
        // High bits are named per machine, as one bit has several meanings: 0x10000000 is SHORT on
        // IA-64, ENTRYSECT on ARM and VLE on PowerPC. If the machine gives it no word, it is
        // collected as a processor bit.
        if (m == EM_IA_64) {
          if (bit == 0x10000000) word = 10;
          else if (bit == 0x20000000) word = 11;
          else if (file->header.e_ident[7] == 13) {
            // Bits above the low 32 have words only on IA-64 with OS/ABI 13. In any other file
            // they match neither range mask and are collected as unknown.
            switch (bit) {
              case 0x100000000: word = 12; break;
              case 0x200000000: word = 13; break;
              case 0x400000000: word = 14; break;
              case 0x800000000: word = 15; break;
              case 0x1000000000: word = 16; break;
              case 0x2000000000: word = 17; break;
              default: break;
            }
          }
        } else if (m == EM_SPARC || m == EM_386 || m == EM_IAMCU || m == EM_OLD_SPARCV9 || m == EM_SPARC32PLUS ||
                   m == EM_SPARCV9 || is_x86_64_family(m)) {
          if (bit == 0x40000000) word = 19;
        } else if (m == EM_ARM) {
          if (bit == 0x10000000) word = 21;
          else if (bit == 0x20000000) word = 22;
        } else if (m == EM_PPC) {
          if (bit == 0x10000000) word = 25;
        }
        break;
    }
    if (word < 0) {
      // Unnamed bits are gathered instead of printed at once, so each group appears a single time
      // after all the words. Bits 20 to 27 are the system's and bits 28 to 31 the processor's.
      if (bit & 0x0ff00000) os_bits |= bit;
      else if (bit & 0xf0000000) proc_bits |= bit;
      else unknown_bits |= bit;
      continue;
    }
    // The check comes before the write because snprintf returns the length it wanted, not what it
    // wrote. Were an item cut short, used could pass size, and size - used would wrap round to a
    // huge number.
    if (size - static_cast<size_t>(used) < 12 + std::strlen(words[word])) {
      elf_warn("Internal error: not enough buffer room for section flag info");
      return "<unknown>";
    }
    used += std::snprintf(buffer + used, size - used, "%s%s", first ? "" : ", ", words[word]);
    first = false;
  }
  const struct {
    uint64_t bits;
    const char *label;
  } tails[] = {{os_bits, "OS"}, {proc_bits, "PROC"}, {unknown_bits, "UNKNOWN"}};
  // Flags 0x200006 in a 64-bit file end up as "[0000000000200006]: ALLOC, EXEC, OS
  // (0000000000200000)". A group with no bits is skipped, and first is still true here if no word
  // was printed, which keeps a stray comma out.
  for (const auto &tail : tails) {
    if (tail.bits == 0) continue;
    // The sum counts the separator, the label, the brackets with their space, the digits and the
    // terminating zero, with a little to spare.
    if (size - static_cast<size_t>(used) < 3 + 2 + std::strlen(tail.label) + 3 + digits) {
      elf_warn("Internal error: not enough buffer room for section flag info");
      return "<unknown>";
    }
    used += std::snprintf(buffer + used, size - used, "%s%s (%*.*" PRIx64 ")", first ? "" : ", ", tail.label,
                          digits, digits, tail.bits);
    first = false;
  }
  return buffer;
}

// Expects the 16-bit reserved indexes already moved to the top of the 32-bit range, so 0xfff1
// arrives as 0xfffffff1. This keeps them apart from real sections numbered 0xff00 and up in files
// with very many sections. The text shows only the low 16 bits of a reserved index again.
const char *symbol_section_index_text(const elf_file_view *file, uint32_t index) {
  static char buffer[64];
  const unsigned m = file->header.e_machine;
  switch (index) {
    case 0: return "UND";
    case 0xfffffff1: return "ABS";
    case 0xfffffff2: return "COM";
    // In the cases for the processor range a break means that this machine has no name for the
    // index. It then gets the general form below: 0xffffff02 on ARM gives "PRC[0xff02]".
    case 0xffffff00:
      if (m == EM_IA_64 && file->header.e_ident[7] == 1) return "ANSI_COM";
      if (m == EM_TI_C6000) return "SCOM";
      break;
    case 0xffffff02:
      if (is_x86_64_family(m)) return "LARGE_COM";
      break;
    case 0xffffff03:
      if (m == EM_MIPS) return "SCOM";
      break;
    case 0xffffff04:
      if (m == EM_MIPS) return "SUND";
      break;
    default: break;
  }
  // The reserved ranges are tested before the section count, since such an index would otherwise
  // always look too large. With 30 sections, index 29 is printed as a plain number and index 30 as
  // "bad section index[ 30]". A count of 0 turns that check off.
  if (index >= 0xffffff00 && index <= 0xffffff1f)
    std::snprintf(buffer, sizeof buffer, "PRC[0x%04x]", index & 0xffff);
  else if (index >= 0xffffff20 && index <= 0xffffff3f)
    std::snprintf(buffer, sizeof buffer, "OS [0x%04x]", index & 0xffff);
  else if (index >= 0xffffff40)
    std::snprintf(buffer, sizeof buffer, "RSV[0x%04x]", index & 0xffff);
  else if (file->header.e_shnum != 0 && index >= file->header.e_shnum)
    std::snprintf(buffer, sizeof buffer, "bad section index[%3d]", static_cast<int>(index));
  else
    std::snprintf(buffer, sizeof buffer, "%3d", static_cast<int>(index));
  return buffer;
}

// Flags 0x3 give "BASE | WEAK" and 0x9 gives "BASE | <unknown>". Zero returns a constant, so the
// loop can assume at least one set bit.
const char *version_flags_text(unsigned flags) {
  static char buffer[128];
  if (flags == 0) return "none";
  buffer[0] = 0;
  flag_text t{buffer, sizeof buffer};
  // Starts empty and turns into " | " after the first name, so the separator stands only between
  // items, whichever bit comes first.
  const char *separator = "";
  for (const named_value &b : {named_value{0x1, "BASE"}, named_value{0x2, "WEAK"}, named_value{0x4, "INFO"}}) {
    if (flags & b.value) {
      t.add(separator);
      t.add(b.name);
      separator = " | ";
    }
  }
  // The mask is the complement of the three named bits. However many others are set, they add a
  // single item.
  if (flags & ~7u) {
    t.add(separator);
    t.add("<unknown>");
  }
  return buffer;
}

// Goes from the general to the particular: low standard types, fixed GNU and Sun types, then the
// processor, system and user ranges, where the machine or OS/ABI byte decides. An unnamed type in
// a range is shown as an offset from its start, so 0x70000005 on x86-64 gives "LOPROC+0x5".
const char *section_type_name(const elf_file_view *file, uint32_t sh_type) {
  static char buffer[32];
  static const char *const low[] = {"NULL", "PROGBITS", "SYMTAB", "STRTAB", "RELA", "HASH", "DYNAMIC", "NOTE",
                                    "NOBITS", "REL", "SHLIB", "DYNSYM", nullptr, nullptr, "INIT_ARRAY",
                                    "FINI_ARRAY", "PREINIT_ARRAY", "GROUP", "SYMTAB SECTION INDICES"};
  // The null entries at 12 and 13 keep INIT_ARRAY at 14. Those two types match no range either and
  // reach the last fallback, type 12 as "0000000c: <unknown>".
  if (sh_type < std::size(low) && low[sh_type] != nullptr) return low[sh_type];
  // These values lie inside the system and processor ranges handled below, so they must be matched
  // first to have the same name on every machine. VERSYM and VERDEF each answer to two numbers.
  switch (sh_type) {
    case 0x6ffffff0:
    case 0x6fffffff: return "VERSYM";
    case 0x6ffffffc:
    case 0x6ffffffd: return "VERDEF";
    case 0x6ffffffe: return "VERNEED";
    case 0x6ffffff6: return "GNU_HASH";
    case 0x6ffffff7: return "GNU_LIBLIST";
    case 0x7ffffffd: return "AUXILIARY";
    case 0x7fffffff: return "FILTER";
    default: break;
  }
  const unsigned m = file->header.e_machine;
  if (sh_type >= 0x70000000 && sh_type <= 0x7fffffff) {
    // The offset from the start of the range serves as the index into the small arrays below and
    // as the number in the fallback text.
    const uint32_t n = sh_type - 0x70000000;
    const char *name = nullptr;
    switch (m) {
      case EM_MIPS:
      case EM_MIPS_RS3_LE: {
        // The position is the offset from 0x70000000, so type 0x7000002a is entry 42,
        // MIPS_ABIFLAGS. The null entries hold unused numbers open and lead to the LOPROC text.
        static const char *const mips[] = {
            "MIPS_LIBLIST", "MIPS_MSYM", "MIPS_CONFLICT", "MIPS_GPTAB", "MIPS_UCODE", "MIPS_DEBUG",
            "MIPS_REGINFO", "MIPS_PACKAGE", "MIPS_PACKSYM", "MIPS_RELD", nullptr, "MIPS_IFACE", "MIPS_CONTENT",
            "MIPS_OPTIONS", nullptr, nullptr, "MIPS_SHDR", "MIPS_FDESC", "MIPS_EXTSYM", "MIPS_DENSE",
            "MIPS_PDESC", "MIPS_LOCSYM", "MIPS_AUXSYM", "MIPS_OPTSYM", "MIPS_LOCSTR", "MIPS_LINE",
            "MIPS_RFDESC", "MIPS_DELTASYM", "MIPS_DELTAINST", "MIPS_DELTACLASS", "MIPS_DWARF",
            "MIPS_DELTADECL", "MIPS_SYMBOL_LIB", "MIPS_EVENTS", "MIPS_TRANSLATE", "MIPS_PIXIE", "MIPS_XLATE",
            "MIPS_XLATE_DEBUG", "MIPS_WHIRL", "MIPS_EH_REGION", "MIPS_XLATE_OLD", "MIPS_PDR_EXCEPTION",
            "MIPS_ABIFLAGS", "MIPS_XHASH"};
        if (n < std::size(mips)) name = mips[n];
        break;
      }
      case EM_PARISC: {
        static const char *const hp[] = {"PARISC_EXT", "PARISC_UNWIND", "PARISC_DOC", "PARISC_ANNOT", "PARISC_DLKM",
                                         nullptr, nullptr, nullptr, "PARISC_SYMEXTN", "PARISC_STUBS"};
        if (n < std::size(hp)) name = hp[n];
        break;
      }
      case EM_V800:
      case EM_V850:
      case EM_CYGNUS_V850: {
        static const char *const v850[] = {"V850 Small Common", "V850 Tiny Common", "V850 Zero Common"};
        if (n < std::size(v850)) name = v850[n];
        break;
      }
      case EM_ARM: {
        static const char *const arm[] = {nullptr, "ARM_EXIDX", "ARM_PREEMPTMAP", "ARM_ATTRIBUTES",
                                          "ARM_DEBUGOVERLAY", "ARM_OVERLAYSECTION"};
        if (n < std::size(arm)) name = arm[n];
        break;
      }
      case EM_ARC:
      case EM_ARC_COMPACT:
      case EM_ARC_COMPACT2:
        if (n == 1) name = "ARC_ATTRIBUTES";
        break;
      case EM_IA_64: name = ia64_section_type_name(file, sh_type); break;
      case EM_X86_64:
      case EM_L1OM:
      case EM_K1OM:
        if (n == 1) name = "X86_64_UNWIND";
        break;
      case EM_MSP430:
        // Offsets near 0 are types of the processor ABI, while the 0x7f000005 and 0x7f000006 tests
        // compare the full value, not the offset.
        if (n == 3) name = "MSP430_ATTRIBUTES";
        else if (sh_type == 0x7f000005) name = "MSP430_SEC_FLAGS";
        else if (sh_type == 0x7f000006) name = "MSP430_SYM_ALIASES";
        break;
      case EM_TI_C6000: {
        static const char *const c6x[] = {nullptr, "C6000_UNWIND", "C6000_PREEMPTMAP", "C6000_ATTRIBUTES"};
        // These types start at 0x7f000000, far beyond the first array, so they need a separate
        // array with its own base. The bounds in the test below match its five entries.
        static const char *const ti[] = {"TI_ICODE", "TI_XREF", "TI_HANDLER", "TI_INITINFO", "TI_PHATTRS"};
        if (n < std::size(c6x)) name = c6x[n];
        else if (sh_type >= 0x7f000000 && sh_type <= 0x7f000004) name = ti[sh_type - 0x7f000000];
        break;
      }
      case EM_AARCH64:
        if (n == 3) name = "AARCH64_ATTRIBUTES";
        break;
      case EM_RISCV:
        if (n == 3) name = "RISCV_ATTRIBUTES";
        break;
      case EM_NFP:
        if (n == 1) name = "NFP_MECONFIG";
        else if (n == 2) name = "NFP_INITREG";
        break;
      default: break;
    }
    if (name) return name;
    std::snprintf(buffer, sizeof buffer, "LOPROC+%#x", n);
    return buffer;
  }
  if (sh_type >= 0x60000000 && sh_type <= 0x6fffffff) {
    const uint32_t n = sh_type - 0x60000000;
    const char *name = nullptr;
    // IA-64 is decided before the OS/ABI byte is looked at, so its system types get the OpenVMS
    // names in every file.
    if (m == EM_IA_64) {
      name = ia64_section_type_name(file, sh_type);
    } else if (file->header.e_ident[7] == 6) {
      // Used only with OS/ABI byte 6, and it shuts out the GNU names after it: 0x6ffffff5 is
      // SUNW_cap in a Solaris file and GNU_ATTRIBUTES in others.
      static constexpr named_value sun[] = {
          {0x6fffffee, "SUNW_ancillary"}, {0x6fffffef, "SUNW_capchain"}, {0x6ffffff1, "SUNW_symsort"},
          {0x6ffffff2, "SUNW_tlssort"}, {0x6ffffff3, "SUNW_LDYNSYM"}, {0x6ffffff4, "SUNW_dof"},
          {0x6ffffff5, "SUNW_cap"}, {0x6ffffff8, "SUNW_DEBUGSTR"}, {0x6ffffff9, "SUNW_DEBUG"},
          {0x6ffffffa, "SUNW_move"}, {0x6ffffffb, "SUNW_COMDAT"}};
      name = lookup(sun, sh_type);
    } else if (sh_type == 0x6fff4700) {
      name = "GNU_INCREMENTAL_INPUTS";
    } else if (sh_type == 0x6ffffff5) {
      name = "GNU_ATTRIBUTES";
    }
    if (name) return name;
    std::snprintf(buffer, sizeof buffer, "LOOS+%#x", n);
    return buffer;
  }
  if (sh_type >= 0x80000000) {
    // The user range has names only for the V850 family, whose three machine numbers are all
    // tested. On other machines 0xa0000000 gives "LOUSER+0x20000000".
    if (m == EM_V800 || m == EM_V850 || m == EM_CYGNUS_V850) {
      if (sh_type == 0x80000000) return "RENESAS IOP";
      if (sh_type == 0xa0000000) return "RENESAS INFO";
    }
    std::snprintf(buffer, sizeof buffer, "LOUSER+%#x", sh_type - 0x80000000);
    return buffer;
  }
  // Reached by types from 19 up to 0x5fffffff and by the two null entries of the first array. The
  // number is padded to eight digits.
  std::snprintf(buffer, sizeof buffer, "%08x: <unknown>", sh_type);
  return buffer;
}

// Follows the same plan as section_type_name: low standard types, fixed GNU types, then the
// processor range by machine and the system range by OS/ABI byte and machine. Unnamed types become
// an offset, so 0x60000012 with OS/ABI byte 0 gives "LOOS+0x12".
const char *segment_type_name(const elf_file_view *file, uint32_t p_type) {
  static char buffer[64];
  static const char *const low[] = {"NULL", "LOAD", "DYNAMIC", "INTERP", "NOTE", "SHLIB", "PHDR", "TLS"};
  // This array has no null entries, so the length test is enough. A gap added later would need the
  // null test that section_type_name makes.
  if (p_type < std::size(low)) return low[p_type];
  // These four lie inside the system range, so they are matched before it and keep their names
  // whatever the OS/ABI byte is.
  switch (p_type) {
    case 0x6474e550: return "GNU_EH_FRAME";
    case 0x6474e551: return "GNU_STACK";
    case 0x6474e552: return "GNU_RELRO";
    case 0x6474e553: return "GNU_PROPERTY";
    default: break;
  }
  const unsigned m = file->header.e_machine;
  const unsigned osabi = file->header.e_ident[7];
  if (p_type >= 0x70000000 && p_type <= 0x7fffffff) {
    const uint32_t n = p_type - 0x70000000;
    const char *name = nullptr;
    switch (m) {
      case EM_MIPS:
      case EM_MIPS_RS3_LE: {
        static const char *const mips[] = {"REGINFO", "RTPROC", "OPTIONS", "ABIFLAGS"};
        // The literal 4 is the length of the array above and has to grow with it; the same holds
        // for the 3 in the PA-RISC case.
        if (n < 4) name = mips[n];
        break;
      }
      case EM_PARISC: {
        static const char *const hp[] = {"PARISC_ARCHEXT", "PARISC_UNWIND", "PARISC_WEAKORDER"};
        if (n < 3) name = hp[n];
        break;
      }
      case EM_S390:
      case EM_S390_OLD:
        if (n == 0) name = "S390_PGSTE";
        break;
      case EM_ARM:
        if (n == 1) name = "EXIDX";
        break;
      case EM_IA_64:
        if (n == 0) name = "IA_64_ARCHEXT";
        else if (n == 1) name = "IA_64_UNWIND";
        break;
      case EM_TI_C6000:
        if (n == 0) name = "C6000_PHATTR";
        break;
      case EM_AARCH64:
        if (n == 0) name = "AARCH64_ARCHEXT";
        break;
      default: break;
    }
    if (name) return name;
    std::snprintf(buffer, sizeof buffer, "LOPROC+%#x", n);
    return buffer;
  }
  if (p_type >= 0x60000000 && p_type <= 0x6fffffff) {
    const uint32_t n = p_type - 0x60000000;
    const char *name = nullptr;
    if (osabi == 1 && m == EM_PARISC) {
      // The values jump from 0x60000009 to 0x60000010, so there is no row for 0x6000000a to
      // 0x6000000f. This is why a table is searched here instead of an array being indexed.
      static constexpr named_value hp[] = {
          {0x60000000, "HP_TLS"}, {0x60000001, "HP_CORE_NONE"}, {0x60000002, "HP_CORE_VERSION"},
          {0x60000003, "HP_CORE_KERNEL"}, {0x60000004, "HP_CORE_COMM"}, {0x60000005, "HP_CORE_PROC"},
          {0x60000006, "HP_CORE_LOADABLE"}, {0x60000007, "HP_CORE_STACK"}, {0x60000008, "HP_CORE_SHM"},
          {0x60000009, "HP_CORE_MMF"}, {0x60000010, "HP_PARALLEL"}, {0x60000011, "HP_FASTBIND"},
          {0x60000012, "HP_OPT_ANNOT"}, {0x60000013, "HP_HSL_ANNOT"}, {0x60000014, "HP_STACK"},
          {0x60000015, "HP_CORE_UTSNAME"}};
      name = lookup(hp, p_type);
    } else if (osabi == 1 && m == EM_IA_64) {
      static constexpr named_value hp[] = {
          {0x60000000, "HP_TLS"}, {0x60000012, "HP_OPT_ANNOT"}, {0x60000013, "HP_HSL_ANNOT"}, {0x60000014, "HP_STACK"}};
      name = lookup(hp, p_type);
    } else if ((osabi == 3 || osabi == 9) && p_type >= 0x6474e555 && p_type - 0x6474e555 <= 4095) {
      // The 4096 types from 0x6474e555 on form a numbered family, so the text carries the offset
      // within it: 0x6474e557 gives "GNU_MBIND+0x2". It is formatted at once because name can hold
      // only a finished string.
      std::snprintf(buffer, sizeof buffer, "GNU_MBIND+%#x", p_type - 0x6474e555);
      return buffer;
    } else if (osabi == 6) {
      // One row lies away from the rest: 0x6464e550 differs from GNU_EH_FRAME (0x6474e550) in a
      // single digit and is not a misprint of it, as that value never gets this far.
      static constexpr named_value sun[] = {
          {0x6ffffff7, "PT_LOSUNW"}, {0x6ffffffa, "PT_SUNWBSS"}, {0x6ffffffb, "PT_SUNWSTACK"},
          {0x6ffffffc, "PT_SUNWDTRACE"}, {0x6ffffffd, "PT_SUNWCAP"}, {0x6fffffff, "PT_HISUNW"},
          {0x6464e550, "PT_SUNW_UNWIND"}};
      name = lookup(sun, p_type);
    }
    if (name) return name;
    std::snprintf(buffer, sizeof buffer, "LOOS+%#x", n);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "<unknown>: %x", p_type);
  return buffer;
}

// Fills out with a form like "1970-01-02T00:00:00", here for 86400, and returns true. On false
// nothing has been written to out, so the caller must not print it.
bool format_utc_time(uint64_t seconds, char out[32]) {
  // The last second of the year 3000: the range the calendar conversion is
  // asked to take, wide enough for any real time stamp.
  constexpr uint64_t kLastSecond = 32535215999;
  // Rejecting large values before the cast keeps a huge unsigned number from turning into a
  // negative time_t. It also holds the year to four digits, which the output size relies on.
  if (seconds > kLastSecond) return false;
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts;
  if (gmtime_r(&when, &parts) == nullptr) return false;
  // struct tm counts years from 1900 and months from 0, hence the two additions. The text is
  // always 19 characters plus the terminating zero, well within the 32 bytes.
  std::snprintf(out, 32, "%04u-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned>(parts.tm_year + 1900),
                static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
                static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
                static_cast<unsigned>(parts.tm_sec));
  return true;
}

// Moves the count to the 1970 epoch, divides by 10000000 ticks a second and prints the time in
// UTC, dropping any fraction. It writes straight to standard output without a newline, unlike the
// functions above that return text.
void show_openvms_time(uint64_t ticks) {
  // OpenVMS counts in units of 100 nanoseconds from 17 November 1858, and this is the count at the
  // start of 1970: 40587 days of 86400 seconds. The test below needs its order, as subtracting
  // first would wrap an earlier time round to a huge number.
  constexpr uint64_t kTicksTo1970 = 35067168000000000;
  char text[32];
  // Times before 1970 or past the year 3000 are not real image times.
  if (ticks < kTicksTo1970 || !format_utc_time((ticks - kTicksTo1970) / 10000000, text)) {
    std::fputs("<corrupt>", stdout);
    return;
  }
  std::fputs(text, stdout);
}
