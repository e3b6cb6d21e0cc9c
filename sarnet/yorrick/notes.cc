// The notes display (-n): note sections, or note segments when there are
// none, one line per note and the descriptors of the owners we know decoded.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <ostrum/chars.h>

#include "relocs.h"
#include "yorrick.h"
#include "yorrick_text.h"

namespace {

// Prints the notes of one ELF object. show_note_sections walks note sections, or falls back to
// segments, and hands each area to show_note_area, which loads the bytes, checks the sizes and
// cuts out one note_entry at a time. print_note then picks a type name and a descriptor decoder by
// owner prefix, and a false result from any note is carried up to the caller without stopping the
// walk. V850 note sections take a separate path with their own layout. Build-attribute notes share
// build_notes, which keeps ranges and cached symbols between notes and is cleared before and after
// each object.
enum : uint32_t { SHT_SYMTAB = 2, SHT_NOTE = 7, PT_NOTE = 4 };

// One parsed note. The sizes and type are 64 bits wide so that both the 12-byte header and the
// 24-byte VMS header fit. The pointers are borrowed: desc points into the buffer of show_note_area
// and name into a string local to one loop pass, so an entry must not be kept after print_note
// returns.
struct note_entry {
  uint64_t namesz, descsz, type;
  const char *name;  // NUL-terminated copy
  const uint8_t *desc;
  uint64_t desc_offset;
};

// Per object: the last OPEN and FUNC ranges of the build-attribute notes
// and the symbols they are looked up in.
struct build_note_state {
  // Ranges carried from one note to the next, because a build-attribute note with an empty
  // descriptor applies to the range given before it. OPEN and FUNC notes have separate pairs, so
  // one kind does not disturb the other.
  uint64_t open_start, open_end, func_start, func_end;
  // The object whose symbols are cached below. It is set even if no symbol table could be read, so
  // null symbols together with a matching file mean the search was already done and found nothing.
  elf_file_view *cache_file;
  elf_symbol *symbols;
  uint64_t symbol_count;
  char *strings;
  uint64_t strings_size;
};
build_note_state build_notes{};

// Frees the cached tables and resets every field. Resetting cache_file matters as much as the
// memory: the cache is keyed by pointer, so a later object placed at the same address would
// otherwise be matched with old symbols and old ranges.
void forget_build_notes() {
  std::free(build_notes.symbols);
  std::free(build_notes.strings);
  build_notes = build_note_state{};
}

// Text from a descriptor up to its first NUL or its end, control characters
// shown the way symbol names show them.
void print_descriptor_text(const uint8_t *text, uint64_t length) {
  const void *nul = std::memchr(text, 0, length);
  // Only the length shrinks; the text itself is not copied or terminated. Eight bytes holding
  // "abc" and five NULs give length 3, while a descriptor without a NUL is shown in full.
  if (nul != nullptr) length = static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - text);
  std::string shown;
  append_shown_text(shown, reinterpret_cast<const char *>(text), length);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

// Compares only as many characters as the prefix has, so "GNU" also accepts longer owners that
// begin with it. That makes the order of tests in print_note significant where one prefix begins
// another.
bool starts_with(const char *name, const char *prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// The text lives in one static buffer that the next call overwrites, so the caller has to print it
// before asking for another. Type 0x2a becomes "Unknown note type: (0x0000002a)".
const char *unknown_type(uint64_t type) {
  static char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Unknown note type: (0x%08" PRIx64 ")", type);
  return buffer;
}

const char *generic_note_type_text(const elf_file_view *file, uint64_t type) {
  // e_type 4 is a core file, where the same small numbers have other meanings: type 1 is
  // NT_PRSTATUS here but NT_VERSION in any other object. An unlisted core type therefore ends in
  // unknown_type and does not go on to the second table.
  if (file->header.e_type == 4) {
    struct entry {
      uint32_t type;
      const char *text;
    };
    static const entry kCore[] = {
        {1, "NT_PRSTATUS (prstatus structure)"}, {2, "NT_FPREGSET (floating point registers)"},
        {3, "NT_PRPSINFO (prpsinfo structure)"}, {4, "NT_TASKSTRUCT (task structure)"},
        {6, "NT_AUXV (auxiliary vector)"}, {10, "NT_PSTATUS (pstatus structure)"},
        {12, "NT_FPREGS (floating point registers)"}, {13, "NT_PSINFO (psinfo structure)"},
        {16, "NT_LWPSTATUS (lwpstatus_t structure)"}, {17, "NT_LWPSINFO (lwpsinfo_t structure)"},
        {18, "NT_WIN32PSTATUS (win32_pstatus structure)"}, {0x100, "NT_PPC_VMX (ppc Altivec registers)"},
        {0x102, "NT_PPC_VSX (ppc VSX registers)"}, {0x103, "NT_PPC_TAR (ppc TAR register)"},
        {0x104, "NT_PPC_PPR (ppc PPR register)"}, {0x105, "NT_PPC_DSCR (ppc DSCR register)"},
        {0x106, "NT_PPC_EBB (ppc EBB registers)"}, {0x107, "NT_PPC_PMU (ppc PMU registers)"},
        {0x108, "NT_PPC_TM_CGPR (ppc checkpointed GPR registers)"},
        {0x109, "NT_PPC_TM_CFPR (ppc checkpointed floating point registers)"},
        {0x10a, "NT_PPC_TM_CVMX (ppc checkpointed Altivec registers)"},
        {0x10b, "NT_PPC_TM_CVSX (ppc checkpointed VSX registers)"},
        {0x10c, "NT_PPC_TM_SPR (ppc TM special purpose registers)"},
        {0x10d, "NT_PPC_TM_CTAR (ppc checkpointed TAR register)"},
        {0x10e, "NT_PPC_TM_CPPR (ppc checkpointed PPR register)"},
        {0x10f, "NT_PPC_TM_CDSCR (ppc checkpointed DSCR register)"},
        {0x200, "NT_386_TLS (x86 TLS information)"}, {0x201, "NT_386_IOPERM (x86 I/O permissions)"},
        {0x202, "NT_X86_XSTATE (x86 XSAVE extended state)"},
        {0x300, "NT_S390_HIGH_GPRS (s390 upper register halves)"},
        {0x301, "NT_S390_TIMER (s390 timer register)"}, {0x302, "NT_S390_TODCMP (s390 TOD comparator register)"},
        {0x303, "NT_S390_TODPREG (s390 TOD programmable register)"},
        {0x304, "NT_S390_CTRS (s390 control registers)"}, {0x305, "NT_S390_PREFIX (s390 prefix register)"},
        {0x306, "NT_S390_LAST_BREAK (s390 last breaking event address)"},
        {0x307, "NT_S390_SYSTEM_CALL (s390 system call restart data)"},
        {0x308, "NT_S390_TDB (s390 transaction diagnostic block)"},
        {0x309, "NT_S390_VXRS_LOW (s390 vector registers 0-15 upper half)"},
        {0x30a, "NT_S390_VXRS_HIGH (s390 vector registers 16-31)"},
        {0x30b, "NT_S390_GS_CB (s390 guarded-storage registers)"},
        {0x30c, "NT_S390_GS_BC (s390 guarded-storage broadcast control)"},
        {0x400, "NT_ARM_VFP (arm VFP registers)"}, {0x401, "NT_ARM_TLS (AArch TLS registers)"},
        {0x402, "NT_ARM_HW_BREAK (AArch hardware breakpoint registers)"},
        {0x403, "NT_ARM_HW_WATCH (AArch hardware watchpoint registers)"},
        {0x600, "NT_ARC_V2 (ARC HS accumulator/extra registers)"}, {0x46494c45, "NT_FILE (mapped files)"},
        {0x46e62b7f, "NT_PRXFPREG (user_xfpregs structure)"}, {0x53494749, "NT_SIGINFO (siginfo_t data)"}};
    for (const entry &e : kCore)
      if (e.type == type) return e.text;
    return unknown_type(type);
  }
  switch (type) {
    case 1: return "NT_VERSION (version)";
    case 2: return "NT_ARCH (architecture)";
    // These two are build-attribute notes whose owner is not "GNU", such as one starting with
    // "GA$"; gnu_type_text has the long names for the same numbers.
    case 256: return "OPEN";
    case 257: return "func";
    default: return unknown_type(type);
  }
}

const char *gnu_type_text(uint64_t type) {
  switch (type) {
    case 1: return "NT_GNU_ABI_TAG (ABI version tag)";
    case 2: return "NT_GNU_HWCAP (DSO-supplied software HWCAP info)";
    case 3: return "NT_GNU_BUILD_ID (unique build ID bitstring)";
    case 4: return "NT_GNU_GOLD_VERSION (quellon version)";
    case 5: return "NT_GNU_PROPERTY_TYPE_0";
    case 256: return "NT_GNU_BUILD_ATTRIBUTE_OPEN";
    case 257: return "NT_GNU_BUILD_ATTRIBUTE_FUNC";
    default: return unknown_type(type);
  }
}

const char *freebsd_type_text(const elf_file_view *file, uint64_t type) {
  static const char *const kTexts[] = {
      "NT_THRMISC (thrmisc structure)",      "NT_PROCSTAT_PROC (proc data)",
      "NT_PROCSTAT_FILES (files data)",      "NT_PROCSTAT_VMMAP (vmmap data)",
      "NT_PROCSTAT_GROUPS (groups data)",    "NT_PROCSTAT_UMASK (umask data)",
      "NT_PROCSTAT_RLIMIT (rlimit data)",    "NT_PROCSTAT_OSREL (osreldate data)",
      "NT_PROCSTAT_PSSTRINGS (ps_strings data)", "NT_PROCSTAT_AUXV (auxv data)",
      "NT_PTLWPINFO (ptrace_lwpinfo structure)"};
  // The table starts at type 7, so type 8 picks kTexts[1], the proc data text. Its eleven entries
  // match the range 7 to 17 exactly; adding a text means moving the upper bound too. Other types
  // use the generic names.
  if (type >= 7 && type <= 17) return kTexts[type - 7];
  return generic_note_type_text(file, type);
}

const char *netbsd_core_type_text(const elf_file_view *file, uint64_t type) {
  static char buffer[64];
  if (type == 1) return "NetBSD procinfo structure";
  if (type == 2) return "NetBSD ELF auxiliary vector data";
  if (type == 24) return "PT_LWPSTATUS (ptrace_lwpstatus structure)";
  // Numbers from 32 up are machine-dependent ptrace requests, so they need e_machine to be named;
  // anything lower that was not matched above has no name here.
  if (type < 32) return unknown_type(type);
  switch (file->header.e_machine) {
    case 2: case 18: case 41: case 43: case 36902:
      if (type == 32) return "PT_GETREGS (reg structure)";
      if (type == 34) return "PT_GETFPREGS (fpreg structure)";
      break;
    case 42:
      if (type == 33) return "PT___GETREGS40 (old reg structure)";
      if (type == 35) return "PT_GETREGS (reg structure)";
      if (type == 37) return "PT_GETFPREGS (fpreg structure)";
      break;
    default:
      if (type == 33) return "PT_GETREGS (reg structure)";
      if (type == 35) return "PT_GETFPREGS (fpreg structure)";
  }
  // A request that the machine's case does not name is shown relative to 32, so type 40 prints as
  // PT_FIRSTMACH+8. The cases that break out of the switch and the default case all end here.
  std::snprintf(buffer, sizeof buffer, "PT_FIRSTMACH+%d", static_cast<int>(type - 32));
  return buffer;
}

const char *vms_type_text(uint64_t type) {
  switch (type) {
    case 1: return "NT_VMS_MHD (module header)";
    case 2: return "NT_VMS_LNM (language name)";
    case 3: return "NT_VMS_SRC (source files)";
    case 4: return "NT_VMS_TITLE";
    case 5: return "NT_VMS_EIDC (consistency check)";
    case 6: return "NT_VMS_FPMODE (FP mode)";
    case 101: return "NT_VMS_LINKTIME";
    case 102: return "NT_VMS_IMGNAM (image name)";
    case 103: return "NT_VMS_IMGID (image id)";
    case 104: return "NT_VMS_LINKID (link id)";
    case 105: return "NT_VMS_IMGBID (build id)";
    case 106: return "NT_VMS_GSTNAM (sym table name)";
    case 107: return "NT_VMS_ORIG_DYN";
    case 108: return "NT_VMS_PATCHTIME";
    default: return unknown_type(type);
  }
}

// Prints the complete line for a note, owner and size included, which is why print_note returns
// its result directly and does not print the usual columns first. A type 1 note with fewer than
// four bytes drops through to the unknown line and returns false.
bool show_netbsd_note(const note_entry &n) {
  if (n.type == 1 && n.descsz >= 4) {
    const uint32_t v = static_cast<uint32_t>(fetch_value(n.desc, 4));
    // The version is packed in decimal digits. 799000500 gives major 7, minor 99 and r 0, so the
    // patch number (v / 100) % 100 = 5 is used and the line shows 7.99.5.
    const unsigned major = v / 100000000, minor = (v / 1000000) % 100, r = (v / 10000) % 100;
    if (r == 0) {
      std::printf("  NetBSD\t\t0x%08" PRIx64 "\tIDENT %u (%u.%u.%u)\n", n.descsz, v, major, minor, (v / 100) % 100);
    } else {
      // A non-zero r stands for a letter instead of a patch number: 200040000 has r = 4 and shows
      // 2.0D. Past 26 the letters start again behind a "Z", so r = 27 shows as ZA.
      const char letter = static_cast<char>('A' + (r - 1) % 26);
      std::printf("  NetBSD\t\t0x%08" PRIx64 "\tIDENT %u (%u.%u%s%c)\n", n.descsz, v, major, minor, r > 26 ? "Z" : "",
                  letter);
    }
    return true;
  }
  if (n.type == 5) {
    std::printf("  NetBSD\t\t0x%08" PRIx64 "\tMARCH <", n.descsz);
    print_descriptor_text(n.desc, n.descsz);
    std::fputs(">\n", stdout);
    return true;
  }
  std::printf("  NetBSD\t0x%08" PRIx64 "\tUnknown note type: (0x%08" PRIx64 ")\n", n.descsz, n.type);
  return false;
}

// Lists the set bits from lowest to highest, separated by commas. A bit past the end of the table,
// or with a null entry, is shown by its value: mask 0x5 with the two names of kX86Feature1 prints
// "IBT, <unknown: 4>".
void print_bits(uint32_t mask, const char *const *names, unsigned count) {
  bool first = true;
  for (unsigned bit = 0; bit < 32; ++bit) {
    const uint32_t value = 1u << bit;
    if (!(mask & value)) continue;
    if (!first) std::fputs(", ", stdout);
    first = false;
    if (bit < count && names[bit] != nullptr)
      std::fputs(names[bit], stdout);
    else
      std::printf("<unknown: %x>", value);
  }
}

// In these tables the position is the bit number, so entries must not be reordered or removed; a
// bit that loses its name needs a null entry to hold its place.
const char *const kX86Isa[] = {"CMOV", "SSE", "SSE2", "SSE3", "SSSE3", "SSE4_1", "SSE4_2", "AVX", "AVX2", "FMA",
                               "AVX512F", "AVX512CD", "AVX512ER", "AVX512PF", "AVX512VL", "AVX512DQ",
                               "AVX512BW", "AVX512_4FMAPS", "AVX512_4VNNIW", "AVX512_BITALG", "AVX512_IFMA",
                               "AVX512_VBMI", "AVX512_VBMI2", "AVX512_VNNI", "AVX512_BF16"};
// Numbering used by the property types 0xc0000000 and 0xc0000001. It differs from kX86Isa: bit 3
// is SSE here and SSE3 there, so a mask must be read with the table that belongs to its property
// type.
const char *const kX86CompatIsa[] = {"i486", "586", "686", "SSE", "SSE2", "SSE3", "SSSE3", "SSE4_1", "SSE4_2",
                                     "AVX", "AVX2", "AVX512F", "AVX512CD", "AVX512ER", "AVX512PF", "AVX512VL",
                                     "AVX512DQ", "AVX512BW"};
const char *const kX86Feature2[] = {"x86", "x87", "MMX", "XMM", "YMM", "ZMM", "FXSR", "XSAVE", "XSAVEOPT", "XSAVEC"};
const char *const kX86Feature1[] = {"IBT", "SHSTK"};
const char *const kAarch64Feature[] = {"BTI", "PAC"};

// The array length is deduced from the argument, so the bound given to print_bits follows the
// table when it grows. With none_text false a zero mask leaves just the label on the line.
template <size_t N>
void print_bit_list(uint32_t mask, const char *const (&names)[N], bool none_text) {
  if (mask == 0 && none_text) {
    std::fputs("<None>", stdout);
    return;
  }
  print_bits(mask, names, N);
}

// True when the property was one of the processor's own.
bool show_processor_property(const elf_file_view *file, uint32_t type, uint32_t datasz, const uint8_t *data) {
  const unsigned machine = file->header.e_machine;
  // The machine is tested before the type because processor property numbers are reused:
  // 0xc0000000 is an ISA mask on x86 but the feature mask on AArch64 (183).
  if (machine == 3 || machine == 6 || machine == 62) {
    const char *label = nullptr;
    switch (type) {
      case 0xc0000000: case 0xc0010000: label = "x86 ISA used: "; break;
      case 0xc0000001: case 0xc0008000: label = "x86 ISA needed: "; break;
      case 0xc0000002: label = "x86 feature: "; break;
      case 0xc0008001: label = "x86 feature needed: "; break;
      case 0xc0010001: label = "x86 feature used: "; break;
      // Leaves before anything is printed, so show_gnu_properties can give the property its hex
      // dump with no stray label in front.
      default: return false;
    }
    std::fputs(label, stdout);
    // A wrong length still counts as handled. The caller has already checked that datasz bytes
    // exist and steps over them, so the properties that follow can still be read.
    if (datasz != 4) {
      std::printf("<corrupt length: %#x> ", datasz);
      return true;
    }
    const uint32_t m = static_cast<uint32_t>(fetch_value(data, 4));
    switch (type) {
      case 0xc0000000: case 0xc0000001: print_bit_list(m, kX86CompatIsa, false); break;
      case 0xc0000002: print_bit_list(m, kX86Feature1, true); break;
      case 0xc0008000: case 0xc0010000: print_bit_list(m, kX86Isa, true); break;
      // The types left for this case are 0xc0008001 and 0xc0010001, feature needed and feature
      // used, which share one bit numbering.
      default: print_bit_list(m, kX86Feature2, true); break;
    }
    return true;
  }
  if (machine == 183 && type == 0xc0000000) {
    std::fputs("AArch64 feature: ", stdout);
    if (datasz == 4)
      print_bit_list(static_cast<uint32_t>(fetch_value(data, 4)), kAarch64Feature, false);
    else
      std::printf("<corrupt length: %#x> ", datasz);
    return true;
  }
  return false;
}

// Walks the property records of one descriptor. Each has a 4-byte type, a 4-byte data size and the
// data, padded to the word size of the ELF class: 4 bytes for 32-bit objects, 8 for 64-bit ones.
void show_gnu_properties(const elf_file_view *file, const note_entry &n) {
  const uint64_t w = class_is_32bit ? 4 : 8;
  std::fputs("      Properties: ", stdout);
  if (n.descsz < 8 || n.descsz % w != 0) {
    std::printf("<corrupt GNU_PROPERTY_TYPE, size = %#" PRIx64 ">\n", n.descsz);
    return;
  }
  const uint8_t *p = n.desc;
  const uint8_t *end = n.desc + n.descsz;
  while (p < end) {
    // Possible even though the total size is a multiple of w: a 12-byte descriptor in a 32-bit
    // object whose first record has no data leaves 4 bytes, too few for a second record header.
    if (end - p < 8) {
      std::printf("<corrupt descsz: %#" PRIx64 ">\n", n.descsz);
      break;
    }
    const uint32_t type = static_cast<uint32_t>(fetch_value(p, 4));
    const uint32_t datasz = static_cast<uint32_t>(fetch_value(p + 4, 4));
    p += 8;
    // Every later read of the data, including the hex dump, relies on this bound. Comparing with
    // the bytes left, rather than adding datasz to p, keeps the pointer from being moved past the
    // buffer.
    if (datasz > static_cast<uint64_t>(end - p)) {
      std::printf("<corrupt type (%#x) datasz: %#x>\n", type, datasz);
      break;
    }
    bool shown = false;
    if (type >= 0xc0000000 && type <= 0xdfffffff) {
      shown = show_processor_property(file, type, datasz, p);
    } else if (type == 1) {
      std::fputs("stack size: ", stdout);
      if (datasz == w)
        std::printf("%#" PRIx64, fetch_value(p, static_cast<unsigned>(w)));
      else
        std::printf("<corrupt length: %#x> ", datasz);
      shown = true;
    } else if (type == 2) {
      std::fputs("no copy on protected ", stdout);
      if (datasz != 0) std::printf("<corrupt length: %#x> ", datasz);
      shown = true;
    }
    if (!shown) {
      if (type < 0xc0000000)
        std::printf("<unknown type %#x data: ", type);
      else if (type <= 0xdfffffff)
        std::printf("<procesor-specific type %#x data: ", type);
      else
        std::printf("<application-specific type %#x data: ", type);
      for (uint32_t i = 0; i < datasz; ++i) std::printf("%02x ", p[i]);
      std::putchar('>');
    }
    // Rounds the data size up to the record padding: datasz 4 advances 8 bytes in a 64-bit object
    // and 4 in a 32-bit one. As w is 64 bits wide, a datasz near the 32-bit limit does not wrap.
    const uint64_t advance = (datasz + (w - 1)) & ~(w - 1);
    // The last record ends the loop here, before the separator is printed, so the list has no
    // trailing comma or empty continuation line.
    if (advance >= static_cast<uint64_t>(end - p)) break;
    p += advance;
    std::fputs(dwarf_wide ? ", " : "\n\t", stdout);
  }
  std::putchar('\n');
}

bool show_gnu_note(const elf_file_view *file, const note_entry &n) {
  switch (n.type) {
    case 1: {
      if (n.descsz < 16) {
        std::fputs("    <corrupt GNU_ABI_TAG>\n", stdout);
        return true;
      }
      static const char *const kOs[] = {"Linux", "Hurd", "Solaris", "FreeBSD", "NetBSD", "Syllable", "NaCl"};
      const uint64_t os = fetch_value(n.desc, 4);
      // The descriptor is four 4-byte words, the system number and a three-part version. Numbers
      // past the end of kOs must be caught before indexing, so 7 and above show as Unknown.
      std::printf("    OS: %s, ABI: %" PRId64 ".%" PRId64 ".%" PRId64 "\n", os < 7 ? kOs[os] : "Unknown",
                  static_cast<int64_t>(fetch_value(n.desc + 4, 4)), static_cast<int64_t>(fetch_value(n.desc + 8, 4)),
                  static_cast<int64_t>(fetch_value(n.desc + 12, 4)));
      return true;
    }
    case 2:
      std::fputs("      Hardware Capabilities: ", stdout);
      if (n.descsz < 8) {
        // The label may still sit in the stdout buffer; flushing lets it come out ahead of
        // whatever elf_error writes. The same pairing is used before the other errors that
        // interrupt a line.
        std::fflush(stdout);
        elf_error("<corrupt GNU_HWCAP>\n");
        return false;
      }
      std::printf("num entries: %" PRId64 ", enabled mask: %" PRIx64 "\n", static_cast<int64_t>(fetch_value(n.desc, 4)),
                  fetch_value(n.desc + 4, 4));
      return true;
    case 3:
      std::fputs("    Build ID: ", stdout);
      for (uint64_t i = 0; i < n.descsz; ++i) std::printf("%02x", n.desc[i]);
      std::putchar('\n');
      return true;
    case 4:
      std::fputs("    Version: ", stdout);
      print_descriptor_text(n.desc, n.descsz);
      std::putchar('\n');
      return true;
    case 5:
      show_gnu_properties(file, n);
      return true;
    default:
      std::fputs("    Description data: ", stdout);
      for (uint64_t i = 0; i < n.descsz; ++i) std::printf("%02x ", n.desc[i]);
      std::putchar('\n');
      return true;
  }
}

// Common exit for VMS descriptors that are too short. It returns false so that callers can report
// and fail in one statement.
bool vms_too_small() {
  std::fputs("  <corrupt - data size is too small>\n", stdout);
  std::fflush(stdout);
  elf_error("corrupt IA64 note: data size is too small\n");
  return false;
}

bool show_vms_note(const note_entry &n) {
  const uint8_t *d = n.desc;
  const uint64_t size = n.descsz;
  if (size < 2) return vms_too_small();
  auto text = [&](const char *label, const uint8_t *from, uint64_t length) {
    std::fputs(label, stdout);
    print_descriptor_text(from, length);
    std::putchar('\n');
  };
  switch (n.type) {
    case 1: {
      // Two 17-byte dates take up offsets 0 to 33 and the module name starts at 34, so a size
      // above 36 leaves at least three bytes for the name and version.
      if (size <= 36) return vms_too_small();
      text("    Creation date  : ", d, 17);
      text("    Last patch date: ", d + 17, 17);
      const uint8_t *name = d + 34;
      const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(name, 0, size - 34));
      if (nul != nullptr && nul < d + size - 0) {
        text("    Module name    : ", name, static_cast<uint64_t>(nul - name));
        // The version follows the NUL of the name. With "FOO" at offset 34 the NUL is at 37 and
        // the version starts at 38; if the NUL is the last byte of the descriptor, no version is
        // present.
        if (nul + 1 < d + size)
          text("    Module version : ", nul + 1, static_cast<uint64_t>(d + size - (nul + 1)));
        else
          std::fputs("    Module version : <missing>\n", stdout);
      } else {
        std::fputs("    Module name    : <missing>\n    Module version : <missing>\n", stdout);
      }
      return true;
    }
    case 2: text("   Language: ", d, size); return true;
    case 6:
      std::fputs("   Floating Point mode: ", stdout);
      // The general check at the top only ensures two bytes, so each case that reads a fixed
      // 8-byte value tests the size again before fetching it.
      if (size < 8) return vms_too_small();
      std::printf("0x%016" PRIx64 "\n", fetch_value(d, 8));
      return true;
    case 101:
    case 108:
      std::fputs(n.type == 101 ? "   Link time: " : "   Patch time: ", stdout);
      if (size < 8) return vms_too_small();
      show_openvms_time(fetch_value(d, 8));
      std::putchar('\n');
      return true;
    case 102: text("    Image name: ", d, size); return true;
    case 103: text("    Image id: ", d, size); return true;
    case 104: text("    Linker id: ", d, size); return true;
    case 106: text("    Global symbol table name: ", d, size); return true;
    case 107:
      // The fixed part is 32 bytes: two 4-byte ids, an 8-byte time at 8, link flags at 16 and
      // header flags at 24. The image id text fills the rest, and the test asks for at least two
      // bytes of it.
      if (size < 34) return vms_too_small();
      std::printf("   Major id: %u,  minor id: %u\n", static_cast<unsigned>(fetch_value(d, 4)),
                  static_cast<unsigned>(fetch_value(d + 4, 4)));
      std::fputs("   Last modified  : ", stdout);
      show_openvms_time(fetch_value(d + 8, 8));
      std::printf("\n   Link flags  : 0x%016" PRIx64 "\n", fetch_value(d + 16, 8));
      std::printf("   Header flags: 0x%08x\n", static_cast<unsigned>(fetch_value(d + 24, 4)));
      text("   Image id    : ", d + 32, size - 32);
      return true;
    default:
      return false;
  }
}

// The descriptor holds three addresses followed by three NUL-terminated strings: provider, name
// and arguments. All three strings are located before anything is printed, so a damaged note
// yields just the error and no half-filled record.
bool show_stapsdt_note(const note_entry &n) {
  const uint64_t a = class_is_32bit ? 4 : 8;
  const uint8_t *d = n.desc;
  const uint64_t size = n.descsz;
  const uint8_t *strings[3] = {};
  uint64_t at = 3 * a;
  bool ok = size >= 3 * a;
  for (int i = 0; ok && i < 3; ++i) {
    // After a string that ends the descriptor, at equals size, so the test avoids searching an
    // empty tail. In a 64-bit object the strings start at 24; a provider "libc" ends with its NUL
    // at 28 and the name is looked for from 29.
    const uint8_t *nul = at < size ? static_cast<const uint8_t *>(std::memchr(d + at, 0, size - at)) : nullptr;
    if (nul == nullptr) {
      ok = false;
      break;
    }
    strings[i] = d + at;
    at = static_cast<uint64_t>(nul - d) + 1;
  }
  if (!ok) {
    std::fputs("  <corrupt - note is too small>\n", stdout);
    std::fflush(stdout);
    elf_error("corrupt stapdt note - the data size is too small\n");
    return false;
  }
  auto text = [&](const char *label, const uint8_t *s) {
    std::fputs(label, stdout);
    print_descriptor_text(s, size - static_cast<uint64_t>(s - d));
    std::putchar('\n');
  };
  text("    Provider: ", strings[0]);
  text("    Name: ", strings[1]);
  std::fputs("    Location: ", stdout);
  print_address_value(fetch_value(d, static_cast<unsigned>(a)), VALUE_FULL_HEX);
  std::fputs(", Base: ", stdout);
  print_address_value(fetch_value(d + a, static_cast<unsigned>(a)), VALUE_FULL_HEX);
  std::fputs(", Semaphore: ", stdout);
  print_address_value(fetch_value(d + 2 * a, static_cast<unsigned>(a)), VALUE_FULL_HEX);
  std::putchar('\n');
  text("    Arguments: ", strings[2]);
  // Bytes left over after the third string make the result false although the probe has been
  // printed.
  return at == size;
}

bool show_core_note(const note_entry &n) {
  // Only the mapped-files note is decoded. For other types the header line is all there is, and in
  // wide mode that line was ended with a tab, so the newline has to be added here.
  if (n.type != 0x46494c45) {
    if (dwarf_wide) std::putchar('\n');
    return true;
  }
  const uint64_t a = class_is_32bit ? 4 : 8;
  const uint8_t *d = n.desc;
  const uint64_t size = n.descsz;
  if (size < 2 * a) {
    elf_error("    Malformed note - too short for header\n");
    return false;
  }
  // With a NUL as the final byte, each file name that starts inside the descriptor is sure to end
  // inside it as well.
  if (d[size - 1] != 0) {
    elf_error("    Malformed note - does not end with \\0\n");
    return false;
  }
  const uint64_t count = fetch_value(d, static_cast<unsigned>(a));
  const uint64_t page = fetch_value(d + a, static_cast<unsigned>(a));
  // The division comes first so that 3 * a * count cannot overflow in the second test. In a 64-bit
  // object two files need 16 + 48 = 64 bytes for the header and the address table.
  if (count > (UINT64_MAX - 2 * a) / (3 * a) || size < 2 * a + 3 * a * count) {
    elf_error("    Malformed note - too short for supplied file count\n");
    return false;
  }
  std::printf("    Page size: %" PRId64 "\n", static_cast<int64_t>(page));
  // An address has two hex digits per byte, hence 2 * a. The headings add 2 for the "0x" and, from
  // the second column on, 2 more for the gap between columns: 18, 20 and 20 in a 64-bit object.
  const int w = static_cast<int>(2 * a);
  std::printf("    %*s%*s%*s\n", w + 2, "Start", w + 4, "End", w + 4, "Page Offset");
  const uint8_t *entry = d + 2 * a;
  // The names come after the whole table, in the same order as its rows, so entry and name advance
  // together through the loop.
  const uint8_t *name = entry + 3 * a * count;
  const uint8_t *end = d + size;
  for (uint64_t i = 0; i < count; ++i, entry += 3 * a) {
    // The count can exceed the number of names. Rows already printed stay, and the walk stops
    // before a row without a name.
    if (name >= end) {
      std::fflush(stdout);
      elf_error("    Malformed note - filenames end too early\n");
      return false;
    }
    std::fputs("    ", stdout);
    print_address_value(fetch_value(entry, static_cast<unsigned>(a)), VALUE_FULL_HEX);
    std::fputs("  ", stdout);
    print_address_value(fetch_value(entry + a, static_cast<unsigned>(a)), VALUE_FULL_HEX);
    std::fputs("  ", stdout);
    print_address_value(fetch_value(entry + 2 * a, static_cast<unsigned>(a)), VALUE_FULL_HEX);
    std::fputs("\n        ", stdout);
    const uint64_t left = static_cast<uint64_t>(end - name);
    print_descriptor_text(name, left);
    std::putchar('\n');
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(name, 0, left));
    name = nul != nullptr ? nul + 1 : end;
  }
  return true;
}

// Accepts two spellings: "GA" followed by a type character, or the type character alone. This only
// looks at the name; print_note also requires type 256 or 257 before treating the note as a build
// attribute.
bool is_build_attribute_name(const note_entry &n) {
  auto type_char = [](char c) { return c == '*' || c == '$' || c == '!' || c == '+'; };
  if (n.namesz >= 3 && n.name[0] == 'G' && n.name[1] == 'A' && type_char(n.name[2])) return true;
  return n.namesz >= 1 && type_char(n.name[0]);
}

// The symbol at an address for a build note, from the object's first
// symbol table.
const elf_symbol *find_build_note_symbol(elf_file_view *file, uint64_t address, bool open_kind, const char **name) {
  // The table is loaded on the first lookup for an object and reused for its other notes. The old
  // arrays are freed and nulled first, so a load that fails cannot leave pointers to released
  // memory behind.
  if (build_notes.cache_file != file) {
    std::free(build_notes.symbols);
    std::free(build_notes.strings);
    build_notes.symbols = nullptr;
    build_notes.strings = nullptr;
    build_notes.symbol_count = build_notes.strings_size = 0;
    for (unsigned i = 0; file->sections != nullptr && i < file->header.e_shnum; ++i) {
      if (file->sections[i].sh_type != SHT_SYMTAB) continue;
      // A table that cannot be read does not end the search; the next symbol table section is
      // tried until one loads.
      if (read_symbols_and_strings(file, &file->sections[i], &build_notes.symbols, &build_notes.symbol_count,
                                   &build_notes.strings, &build_notes.strings_size))
        break;
    }
    build_notes.cache_file = file;
  }
  if (build_notes.symbols == nullptr || build_notes.strings == nullptr) return nullptr;
  const elf_symbol *pick = nullptr;
  for (uint64_t i = 0; i < build_notes.symbol_count; ++i) {
    const elf_symbol &s = build_notes.symbols[i];
    if (s.st_value != address || s.st_name >= build_notes.strings_size) continue;
    const char *text = build_notes.strings + s.st_name;
    // Skips unnamed symbols and two-character names starting with '$', such as the ARM mapping
    // symbols $d and $x, which mark code and data and would hide the useful name at the same
    // address.
    if (text[0] == 0 || (text[0] == '$' && text[1] != 0 && text[2] == 0)) continue;
    const unsigned type = s.st_info & 0xf, bind = s.st_info >> 4;
    // A FUNC note wants the first function symbol exactly at the address and accepts no
    // substitute.
    if (!open_kind) {
      if (type == 2) {
        pick = &s;
        break;
      }
      continue;
    }
    // For OPEN notes an object or file symbol with a size settles the search. One without a size
    // replaces the present pick but the scan goes on, in case a sized one follows.
    if (type == 1 || type == 4) {
      pick = &s;
      if (s.st_size != 0) break;
    } else if (type == 2) {
      continue;
    } else if (bind == 1) {
      // A global symbol of another type beats a local or file symbol but not an object, while a
      // local one is taken only if nothing was found so far. The result therefore depends on rank
      // first and table order second.
      if (pick == nullptr || (pick->st_info & 0xf) != 1) pick = &s;
    } else if (bind == 0 && pick == nullptr) {
      pick = &s;
    }
  }
  // The name is written only on success and points into the cached string table, so it is valid
  // until the cache is replaced or forgotten.
  if (pick != nullptr) *name = build_notes.strings + pick->st_name;
  return pick;
}

bool show_build_attribute_regions(elf_file_view *file, const note_entry &n) {
  const bool open_kind = n.type == 256;
  // References, so the updates at the end of the function are stored in the range pair of this
  // note's kind.
  uint64_t &last_start = open_kind ? build_notes.open_start : build_notes.func_start;
  uint64_t &last_end = open_kind ? build_notes.open_end : build_notes.func_end;
  uint64_t start = 0, end = 0;
  bool has_end = false;
  switch (n.descsz) {
    case 0:
      // The remembered end may be older than the remembered start, because a note without an end
      // updates only the start. An end not above the start is therefore taken as unknown and left
      // out.
      if (last_end > last_start)
        std::printf("    Applies to region from %#" PRIx64 " to %#" PRIx64 "\n", last_start, last_end);
      else
        std::printf("    Applies to region from %#" PRIx64 "\n", last_start);
      return true;
    case 4:
      start = fetch_value(n.desc, 4);
      break;
    case 8:
      // Eight bytes are ambiguous: a pair of 4-byte addresses in a 32-bit object, a single 8-byte
      // start in a 64-bit one.
      if (class_is_32bit) {
        start = fetch_value(n.desc, 4);
        end = fetch_value(n.desc + 4, 4);
        has_end = true;
      } else {
        start = fetch_value(n.desc, 8);
      }
      break;
    case 16:
      start = fetch_value(n.desc, 8);
      end = fetch_value(n.desc + 8, 8);
      has_end = true;
      break;
    default:
      std::fflush(stdout);
      elf_error("    <invalid description size: %" PRIx64 ">\n", n.descsz);
      std::fputs("    <invalid descsz>", stdout);
      return false;
  }
  const char *name = nullptr;
  const elf_symbol *sym = find_build_note_symbol(file, start, open_kind, &name);
  // An OPEN note gets a second lookup two bytes further on. Only the symbol's name and size are
  // used from it; the printed start stays as recorded.
  if (sym == nullptr && open_kind) sym = find_build_note_symbol(file, start + 2, open_kind, &name);
  // Without a recorded end the symbol's size supplies one: start 0x1000 and size 0x40 give 0x1040.
  // An end stored in the note takes precedence.
  if (!has_end && sym != nullptr && sym->st_size != 0) {
    end = start + sym->st_size;
    has_end = true;
  }
  // The previous end is rounded up to 16 so that ordinary alignment padding is not reported. After
  // an end of 0x1009 a start of 0x1010 is accepted and 0x1020 counts as a gap. An end of 0 means
  // that no range has been seen yet.
  if (open_kind && last_end != 0 && start > ((last_end + 15) & ~static_cast<uint64_t>(15))) {
    auto first_holding = [&](uint64_t address) -> int64_t {
      for (unsigned i = 0; file->sections != nullptr && i < file->header.e_shnum; ++i) {
        const elf_section_header &s = file->sections[i];
        // Subtracting after the first comparison avoids forming sh_addr + sh_size, which could
        // wrap for a section at the top of the address space.
        if (address >= s.sh_addr && address - s.sh_addr < s.sh_size) return i;
      }
      return -1;
    };
    const int64_t a = first_holding(start);
    // Both addresses must lie in the same section, since space between two sections is not a gap
    // in the notes.
    if (a >= 0 && a == first_holding(last_end))
      elf_warn("Gap in build notes detected from %#" PRIx64 " to %#" PRIx64 "\n", last_end + 1, start - 1);
  }
  std::printf("    Applies to region from %#" PRIx64, start);
  // The shared range changes only after the gap test above, which still needs the previous end.
  last_start = start;
  if (has_end) {
    std::printf(" to %#" PRIx64, end);
    last_end = end;
  }
  if (sym != nullptr) std::printf(" (%s)", printable_text(name).c_str());
  std::putchar('\n');
  return true;
}

// The owner column of a build-attribute note.
void print_build_attribute_name(const note_entry &n) {
  const char *p = n.name;
  const char *const end = n.name + n.namesz;
  auto corrupt = [&]() {
    std::fflush(stdout);
    elf_error("corrupt name field in Tolmer build attribute note: size = %" PRId64 "\n",
              static_cast<int64_t>(n.namesz));
    print_symbol_name(-20, "  <corrupt name>");
  };
  if (n.namesz < 2) return corrupt();
  // Counts the columns left in the owner field, 20 normally and 28 in wide mode. Each part printed
  // is taken off, and the remainder decides clipping and padding.
  int64_t budget = dwarf_wide ? 28 : 20;
  if (p[0] == 'G' && p[1] == 'A') {
    if (n.namesz < 4) return corrupt();
    std::fputs("GA", stdout);
    budget -= 2;
    p += 2;
  }
  const char type = *p;
  if (type != '*' && type != '$' && type != '+' && type != '!') {
    std::fflush(stdout);
    elf_error("unrecognised attribute type in name field: %d\n", type);
    print_symbol_name(-20, "<unknown name type>");
    return;
  }
  std::printf("%c", type);
  --budget;
  ++p;
  static const char *const kTexts[] = {nullptr, "<version>", "<stack prot>", "<relro>", "<stack size>",
                                       "<tool>", "<ABI>", "<PIC>", "<short enum>"};
  // Type characters permitted for the attribute at the same index in kTexts, so the two tables
  // must stay in step. A stack size, for instance, has to be numeric ('*'). A mismatch leads to a
  // warning but the value is still shown.
  static const char *const kExpected[] = {nullptr, "$", "!+*", "+!", "*", "$", "$*", "*", "+!"};
  const uint8_t attribute = p < end ? static_cast<uint8_t>(*p) : 0;
  const char *expected = "*$!+";
  if (attribute >= 1 && attribute <= 8) {
    std::fputs(kTexts[attribute], stdout);
    budget -= static_cast<int64_t>(std::strlen(kTexts[attribute]));
    expected = kExpected[attribute];
    ++p;
  } else if (attribute >= 0x20 && attribute <= 0x7e) {
    const char *nul = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    // The extra one covers the NUL in the name and the colon in the output: "FOO" gives 4, which
    // moves p to the value after the NUL. If there is no NUL, p ends one past the end and the
    // check further down reports it.
    int64_t length = (nul != nullptr ? nul - p : end - p) + 1;
    if (!dwarf_wide && length > budget) length = budget > 0 ? budget : 0;
    std::printf("%.*s:", static_cast<int>(length), p);
    p += length;
    budget -= length;
  } else {
    std::fflush(stdout);
    elf_error("unrecognised byte in name field: %d\n", attribute);
    char text[128];
    const int written = std::snprintf(text, sizeof text, "<unknown:_%d>", attribute);
    std::fputs(text, stdout);
    budget -= written;
    ++p;
  }
  if (std::strchr(expected, type) == nullptr) elf_warn("attribute does not have an expected type (%c)\n", type);
  // p may equal end, because the name copy has a terminating NUL at that position; a text value
  // there simply reads as empty.
  if (p > end) {
    std::fflush(stdout);
    elf_error("corrupt name field: namesz: %" PRIu64 " but parsing gets to %" PRId64 "\n", n.namesz,
              static_cast<int64_t>(p - n.name));
    return;
  }
  if (budget <= 0 && !dwarf_wide) return;
  const int width = static_cast<int>(budget > 0 ? -budget : 0);
  switch (type) {
    case '$':
      budget -= print_symbol_name(width, p);
      break;
    case '+':
    case '!':
      budget -= print_symbol_name(width, type == '+' ? "true" : "false");
      break;
    default: {
      uint64_t left = static_cast<uint64_t>(end - p);
      // The last byte of the name is its terminator and is not part of the number. The rest is a
      // little-endian value whatever the byte order of the object: 0x34 0x12 gives 0x1234. More
      // than 8 bytes would shift beyond the 64-bit result, so the count is cut to 8.
      uint64_t bytes = left > 0 ? left - 1 : 0;
      if (bytes > 8) {
        std::fflush(stdout);
        elf_error("corrupt numeric name field: too many bytes in the value: %x\n", static_cast<unsigned>(bytes));
        bytes = 8;
      }
      uint64_t value = 0;
      for (uint64_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
      static const char *const kPic[] = {"static", "pic", "PIC", "pie", "PIE"};
      static const char *const kProt[] = {"off", "on", "all", "strong", "explicit"};
      if (attribute == 7 && value < 5) {
        print_symbol_name(width, kPic[value]);
        // print_symbol_name was given the whole remaining width, so clearing the budget prevents
        // the final padding from being added a second time.
        budget = 0;
      } else if (attribute == 2 && value < 5) {
        print_symbol_name(width, kProt[value]);
        budget = 0;
      } else if (value == 0) {
        std::fputs("0x0", stdout);
        budget -= 3;
      } else {
        const int written = dwarf_wide ? std::printf("0x%llx", static_cast<unsigned long long>(value))
                                       : std::printf("0x%-.*llx", static_cast<int>(budget > 0 ? budget : 0),
                                                     static_cast<unsigned long long>(value));
        budget -= written;
      }
    }
  }
  if (dwarf_wide && budget > 0) std::printf("%-*s", static_cast<int>(budget), " ");
}

// Prints one note in two steps: first the owner, size and type name, then the descriptor by a
// decoder chosen from the same prefixes. Owners without a decoder get a hex dump. False means the
// descriptor could not be fully accepted.
bool print_note(elf_file_view *file, const note_entry &n) {
  const char *owner = n.name;
  const char *type_text;
  if (n.namesz == 0) {
    owner = "(NONE)";
    type_text = generic_note_type_text(file, n.type);
  } else if (starts_with(n.name, "GNU")) {
    type_text = gnu_type_text(n.type);
  } else if (starts_with(n.name, "FreeBSD")) {
    type_text = freebsd_type_text(file, n.type);
  } else if (starts_with(n.name, "NetBSD-CORE")) {
    type_text = netbsd_core_type_text(file, n.type);
  } else if (starts_with(n.name, "NetBSD") || starts_with(n.name, "PaX")) {
    return show_netbsd_note(n);
  } else if (starts_with(n.name, "SPU/")) {
    owner = "SPU";
    // For these notes the owner string itself carries the description, so the part after "SPU/"
    // fills the type column and n.type is not shown.
    type_text = n.name + 4;
  } else if (starts_with(n.name, "IPF/VMS")) {
    type_text = vms_type_text(n.type);
  } else if (starts_with(n.name, "stapsdt")) {
    type_text = n.type == 3 ? "NT_STAPSDT (SystemTap probe descriptors)" : unknown_type(n.type);
  } else {
    type_text = generic_note_type_text(file, n.type);
  }
  std::fputs("  ", stdout);
  const bool build_attribute = n.namesz != 0 && is_build_attribute_name(n) && (n.type == 256 || n.type == 257);
  if (build_attribute)
    print_build_attribute_name(n);
  else
    print_symbol_name(-20, owner);
  // Wide mode ends the header with a tab so that the descriptor continues on the same line;
  // otherwise it starts on the next. Each path below has to supply the newline that fits.
  std::printf(dwarf_wide ? " 0x%08" PRIx64 "\t%s\t" : " 0x%08" PRIx64 "\t%s\n", n.descsz, type_text);
  if (n.namesz != 0) {
    if (starts_with(n.name, "IPF/VMS")) return show_vms_note(n);
    if (starts_with(n.name, "GNU")) return show_gnu_note(file, n);
    if (starts_with(n.name, "stapsdt")) return show_stapsdt_note(n);
    if (starts_with(n.name, "CORE")) return show_core_note(n);
    if (build_attribute) return show_build_attribute_regions(file, n);
  }
  if (n.descsz != 0) {
    std::fputs("   description data: ", stdout);
    for (uint64_t i = 0; i < n.descsz; ++i) std::printf("%02x ", n.desc[i]);
    std::putchar('\n');
  } else if (dwarf_wide) {
    std::putchar('\n');
  }
  return true;
}

// The alignment must be a power of two for the mask to work: align_up(5, 4) is 8. A value close to
// the 64-bit limit wraps to a small result, which callers detect by comparing it with the input.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Reads one section or segment into memory and prints its notes in order. A null section means a
// segment. The buffer belongs to this function, so every exit after the read must free it, and no
// note_entry may outlive it.
bool show_note_area(elf_file_view *file, elf_section_header *section, uint64_t offset, uint64_t length,
                    uint64_t alignment) {
  uint8_t *buffer;
  if (section != nullptr) {
    buffer = static_cast<uint8_t *>(read_file_data(nullptr, file, offset, 1, length, "section contents"));
    if (buffer == nullptr) return false;
    // Done before parsing so that addresses held in descriptors, such as build-attribute ranges in
    // a relocatable object, are read with their relocations applied.
    if (!apply_section_relocations(file, section, buffer, length, nullptr, nullptr)) {
      std::free(buffer);
      return false;
    }
    std::printf("\nDisplaying notes found in: %s\n", section_display_name(file, section));
  } else {
    buffer = static_cast<uint8_t *>(read_file_data(nullptr, file, offset, 1, length, "notes"));
    if (buffer == nullptr) return false;
    std::printf("\nDisplaying notes found at file offset 0x%08" PRIx64 " with length 0x%08" PRIx64 ":\n", offset,
                length);
  }
  // Alignments of 0 to 3 are treated as 4. After the next test only 4 and 8 remain, both powers of
  // two as align_up requires.
  if (alignment < 4) alignment = 4;
  if (alignment != 4 && alignment != 8) {
    elf_warn("Corrupt note: alignment %" PRId64 ", expecting 4 or 8\n", static_cast<int64_t>(alignment));
    std::free(buffer);
    return false;
  }
  std::printf("  %-20s %-10s\tDescription\n", "Owner", "Data size");
  // Machine 50 is IA-64 and OS ABI 13 is OpenVMS; such files have three 8-byte header fields
  // instead of three 4-byte ones.
  const bool vms = file->header.e_machine == 50 && file->header.e_ident[7] == 13;
  const uint64_t header_size = vms ? 24 : 12;
  bool result = true;
  uint64_t at = 0;
  while (at < length) {
    const uint64_t remaining = length - at;
    if (remaining < header_size) {
      if (remaining == 1)
        elf_warn("Corrupt note: only %" PRId64 " byte remains, not enough for a full note\n",
                 static_cast<int64_t>(remaining));
      else
        elf_warn("Corrupt note: only %" PRId64 " bytes remain, not enough for a full note\n",
                 static_cast<int64_t>(remaining));
      break;
    }
    const uint8_t *note = buffer + at;
    note_entry n{};
    uint64_t name_span, desc_span;
    const uint64_t after_header = remaining - header_size;
    if (vms) {
      n.namesz = fetch_value(note, 8);
      n.descsz = fetch_value(note + 8, 8);
      n.type = fetch_value(note + 16, 8);
      name_span = align_up(n.namesz, 8);
      desc_span = align_up(n.descsz, 8);
      // With 8-byte sizes the rounding can wrap to a small number. The maximum is put in its place
      // so that the range check below rejects the note.
      if (name_span < n.namesz) name_span = UINT64_MAX;
      if (desc_span < n.descsz) desc_span = UINT64_MAX;
    } else {
      n.namesz = fetch_value(note, 4);
      n.descsz = fetch_value(note + 4, 4);
      n.type = fetch_value(note + 8, 4);
      // The padding is measured from the start of the note, not of the name. With alignment 8 and
      // namesz 5, 12 + 5 rounds up to 24, so the name takes 12 bytes and the descriptor starts at
      // 24; with alignment 4 it takes 8 and starts at 20.
      name_span = align_up(12 + n.namesz, alignment) - 12;
      desc_span = align_up(n.descsz, alignment);
    }
    // Checks the name first and then the descriptor against what the name leaves over. Adding the
    // two spans instead could overflow and let an oversized note through.
    if (name_span < n.namesz || name_span > after_header || desc_span < n.descsz ||
        desc_span > after_header - name_span) {
      elf_warn("note with invalid namesz and/or descsz found at offset 0x%" PRIx64 "\n", at);
      elf_warn(" type: 0x%" PRIx64 ", namesize: 0x%08" PRIx64 ", descsize: 0x%08" PRIx64 ", alignment: %u\n", n.type,
               n.namesz, n.descsz, static_cast<unsigned>(alignment));
      break;
    }
    const char *raw_name = reinterpret_cast<const char *>(note + header_size);
    // Copies exactly namesz bytes and adds a terminator, so an owner stored without a NUL can
    // still be used as a C string. The copy lasts for this pass of the loop, long enough for
    // print_note.
    std::string name(raw_name, static_cast<size_t>(n.namesz));
    n.name = name.c_str();
    n.desc = note + header_size + name_span;
    n.desc_offset = offset + at + header_size + name_span;
    if (!print_note(file, n)) result = false;
    // The step includes at least the header, so the loop moves forward even for a note with no
    // name and no descriptor.
    at += header_size + name_span + desc_span;
  }
  std::free(buffer);
  return result;
}

const char *v850_type_text(uint64_t type) {
  switch (type) {
    case 1: return "Alignment of 8-byte objects";
    case 2: return "Sizeof double and long double";
    case 3: return "Type of FPU support needed";
    case 4: return "Use of SIMD instructions";
    case 5: return "Use of cache";
    case 6: return "Use of MMU";
    default: return unknown_type(type);
  }
}

// Prints V850 notes, where the type selects a property and a 4-byte descriptor holds its setting.
// The header has the usual order of name size, descriptor size and type, and name and data are
// padded to 4 bytes.
bool show_v850_note_section(elf_file_view *file, uint64_t offset, uint64_t length) {
  auto *buffer = static_cast<uint8_t *>(read_file_data(nullptr, file, offset, 1, length, "v850 notes"));
  if (buffer == nullptr) return false;
  std::printf("\nDisplaying contents of Renesas V850 notes section at offset 0x%" PRIx64 " with length 0x%" PRIx64
              ":\n",
              offset, length);
  bool result = true;
  uint64_t at = 0;
  // The length test comes first because length - 13 would wrap to a huge value for a shorter
  // section and let the loop read past the buffer.
  while (length >= 13 && at < length - 13) {
    const uint8_t *note = buffer + at;
    const uint64_t type = fetch_value(note + 8, 4);
    uint64_t namesz = fetch_value(note, 4);
    const uint64_t descsz = fetch_value(note + 4, 4);
    uint64_t desc_at = at + 12 + align_up(namesz, 4);
    // An oversized name is treated as absent: the descriptor is then taken to start directly
    // behind the 12-byte header, and the walk goes on from there.
    if (desc_at >= length || desc_at < at) {
      elf_warn("Corrupt note: name size is too big: %" PRIx64 "\n", namesz);
      namesz = 0;
      desc_at = at + 12;
    }
    const uint64_t next = desc_at + align_up(descsz, 4);
    if (next > length || next < desc_at || align_up(descsz, 4) < descsz) {
      elf_warn("corrupt descsz found in note at offset 0x%" PRIx64 "\n", at);
      elf_warn(" type: 0x%" PRIx64 ", namesize: 0x%" PRIx64 ", descsize: 0x%" PRIx64 "\n", type, namesz, descsz);
      break;
    }
    if (at + 12 + namesz > length) {
      elf_warn("corrupt namesz found in note at offset 0x%" PRIx64 "\n", at);
      elf_warn(" type: 0x%" PRIx64 ", namesize: 0x%" PRIx64 ", descsize: 0x%" PRIx64 "\n", type, namesz, descsz);
      break;
    }
    std::printf("  %s: ", v850_type_text(type));
    const char *text = nullptr;
    bool known = false;
    if (descsz == 4) {
      const uint64_t value = fetch_value(buffer + desc_at, 4);
      known = true;
      // Zero means the same for every type and is tested first, so the type-specific branches
      // below only deal with values from 1 up.
      if (value == 0) text = "not set\n";
      else if (type == 1 && value <= 2) text = value == 1 ? "4-byte\n" : "8-byte\n";
      else if (type == 2 && value <= 2) text = value == 1 ? "4-bytes\n" : "8-bytes\n";
      else if (type == 3 && value <= 2) text = value == 1 ? "FPU-2.0\n" : "FPU-3.0\n";
      else if ((type == 4 || type == 5 || type == 6) && value == 1) text = "yes\n";
      else {
        std::printf("unknown value: %x\n", static_cast<unsigned>(value));
        known = false;
      }
      if (text != nullptr) std::fputs(text, stdout);
    }
    if (!known) {
      std::printf("<corrupt sizes: namesz: %" PRIx64 ", descsz: %" PRIx64 ">\n", namesz, descsz);
      result = false;
    }
    at = next;
  }
  std::free(buffer);
  return result;
}

bool show_note_segments(elf_file_view *file) {
  if (file->segments == nullptr && !read_segment_headers(file)) return true;
  if (file->header.e_phnum == 0 || file->segments == nullptr) return true;
  bool result = true;
  for (uint32_t i = 0; i < file->header.e_phnum; ++i) {
    const elf_segment_header &s = file->segments[i];
    // Only note segments that have bytes in the file are shown. The segment's own p_align decides
    // the padding of its notes, and a failing segment lowers the result without stopping the
    // others.
    if (s.p_type != PT_NOTE || s.p_filesz == 0) continue;
    if (!show_note_area(file, nullptr, s.p_offset, s.p_filesz, s.p_align)) result = false;
  }
  return result;
}

}  // namespace

// Entry point for one object. Core files (e_type 4) are read through their segments; other objects
// use their note sections, with the segments as fallback. Returns false if an area or a note in it
// could not be shown properly.
bool show_note_sections(elf_file_view *file) {
  forget_build_notes();
  bool result = true;
  if (file->header.e_type != 4) {
    // Set for empty note sections too, so the fallback to segments happens only when the object
    // has no note section at all, and not merely because nothing was printed.
    bool counted = false;
    const unsigned machine = file->header.e_machine;
    for (unsigned i = 0; file->sections != nullptr && i < file->header.e_shnum; ++i) {
      elf_section_header *s = &file->sections[i];
      if (s->sh_type == SHT_NOTE) {
        counted = true;
        // An empty note section holds no notes; nothing is wrong with it.
        if (s->sh_size != 0 && !show_note_area(file, s, s->sh_offset, s->sh_size, s->sh_addralign)) result = false;
      } else if (s->sh_type == 0xa0000000 && (machine == 36 || machine == 87 || machine == 36992)) {
        counted = true;
        if (s->sh_size != 0 && !show_v850_note_section(file, s->sh_offset, s->sh_size)) result = false;
      }
    }
    if (!counted) result = show_note_segments(file);
  } else if (file->header.e_phnum != 0) {
    result = show_note_segments(file);
  } else {
    std::fputs("No note segments present in the core file.\n", stdout);
  }
  // Releases the symbols once the object is done, so no pointer to this file stays in the static
  // state after the caller disposes of it.
  forget_build_notes();
  return result;
}
