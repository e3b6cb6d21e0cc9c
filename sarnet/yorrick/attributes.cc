// The attribute sections of -A: the vendor sub-section walk, the RISC-V
// display, the generic tag display and the "gnu" vendor's processor tags.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <ostrum/chars.h>

#include "attributes.h"
#include "relocs.h"
#include "yorrick.h"

namespace {

using public_display = const uint8_t *(*)(const uint8_t *p, const uint8_t *end);
using processor_display = const uint8_t *(*)(const uint8_t *p, unsigned tag, const uint8_t *end);

// A ULEB128 number that never reads past end; a number cut off by end, or
// too large for 64 bits, is reported with the line that read it.
}  // namespace

uint64_t read_attribute_uleb(const uint8_t *&p, const uint8_t *end, unsigned line) {
  uint64_t value = 0;
  unsigned shift = 0;
  bool complete = false, overflow = false;
  while (p < end) {
    const uint8_t byte = *p++;
    if (shift < 64) {
      const uint64_t bits = static_cast<uint64_t>(byte & 0x7f);
      if (shift > 0 && (bits >> (64 - shift)) != 0) overflow = true;
      value |= bits << shift;
    } else if ((byte & 0x7f) != 0) {
      overflow = true;
    }
    shift += 7;
    if ((byte & 0x80) == 0) {
      complete = true;
      break;
    }
  }
  if (!complete)
    elf_error("attributes:%u: end of data encountered whilst reading LEB\n", line);
  else if (overflow)
    elf_error("attributes:%u: read LEB value is too large to store in destination variable\n", line);
  return value;
}
#define READ_ULEB(p, end) read_attribute_uleb((p), (end), __LINE__)

// A NUL-terminated string inside [p, end): printed up to its NUL or the
// end, and p moved past it.
const uint8_t *print_attribute_text(const uint8_t *p, const uint8_t *end) {
  const uint64_t left = static_cast<uint64_t>(end - p);
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, left));
  const size_t length = nul != nullptr ? static_cast<size_t>(nul - p) : static_cast<size_t>(left - 1);
  char *text = static_cast<char *>(std::malloc(length + 1));
  if (text != nullptr) {
    std::memcpy(text, p, length);
    text[length] = 0;
    print_symbol_name(INT_MAX, text);
    std::free(text);
  }
  return nul != nullptr ? nul + 1 : end;
}

const uint8_t *show_tag_value(int tag, const uint8_t *p, const uint8_t *end) {
  if (tag > 0) std::printf("  Tag_unknown_%d: ", tag);
  if (p >= end) {
    elf_warn("<corrupt tag>\n");
    return end;
  }
  if (tag & 1) {
    std::putchar('"');
    if (end - p >= 2) {
      p = print_attribute_text(p, end);
    } else {
      std::fputs("<corrupt string tag>", stdout);
      p = end;
    }
    std::fputs("\"\n", stdout);
    return p;
  }
  const uint64_t value = READ_ULEB(p, end);
  std::printf("%" PRId64 " (0x%" PRIx64 ")\n", static_cast<int64_t>(value), value);
  return p;
}

namespace {

const uint8_t *show_generic_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  if (tag == 0) return end;
  return show_tag_value(static_cast<int>(tag), p, end);
}

// Rows of 16 bytes with their offsets from start, as the hex dump shows them.
void show_raw_attribute_bytes(const uint8_t *start, const uint8_t *end) {
  print_hex_rows(start, static_cast<uint64_t>(end - start), 0);
}

const uint8_t *show_unknown_toolchain_attribute(const uint8_t *p, const uint8_t *end) {
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  const size_t length = nul != nullptr ? static_cast<size_t>(nul - p) : static_cast<size_t>(end - p);
  std::printf("  Unknown Tolmer attribute: %.*s\n", static_cast<int>(length), reinterpret_cast<const char *>(p));
  p = nul != nullptr ? nul + 1 : end;
  show_raw_attribute_bytes(p, end);
  return end;
}

const uint8_t *show_riscv_attribute(const uint8_t *p, const uint8_t *end) {
  const uint64_t tag = READ_ULEB(p, end);
  const char *name = nullptr;
  switch (tag) {
    case 5: name = "Tag_RISCV_arch"; break;
    case 8: name = "Tag_RISCV_priv_spec"; break;
    case 10: name = "Tag_RISCV_priv_spec_minor"; break;
    case 12: name = "Tag_RISCV_priv_spec_revision"; break;
    case 6: name = "Tag_RISCV_unaligned_access"; break;
    case 4: name = "Tag_RISCV_stack_align"; break;
    default: return show_tag_value(static_cast<int>(tag), p, end);
  }
  std::printf("  %s: ", name);
  switch (tag) {
    case 5:
      return show_tag_value(-1, p, end);
    case 6: {
      const uint64_t value = READ_ULEB(p, end);
      if (value == 0) std::fputs("No unaligned access\n", stdout);
      else if (value == 1) std::fputs("Unaligned access\n", stdout);
      return p;
    }
    case 4:
      std::printf("%u-bytes\n", static_cast<unsigned>(READ_ULEB(p, end)));
      return p;
    default:
      std::printf("%u\n", static_cast<unsigned>(READ_ULEB(p, end)));
      return p;
  }
}

const uint8_t *show_s390_toolchain_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  if (tag != 8) return show_tag_value(static_cast<int>(tag & 1), p, end);
  const uint64_t value = READ_ULEB(p, end);
  std::fputs("  Tag_GNU_S390_ABI_Vector: ", stdout);
  static const char *const kTexts[] = {"any\n", "software\n", "hardware\n"};
  if (value < 3)
    std::fputs(kTexts[value], stdout);
  else
    std::printf("??? (%d)\n", static_cast<int>(value));
  return p;
}

const uint8_t *show_m68k_toolchain_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  if (tag != 4) return show_tag_value(static_cast<int>(tag & 1), p, end);
  std::fputs("  Tag_GNU_M68K_ABI_FP: ", stdout);
  if (p >= end) {
    std::fputs("<corrupt>\n", stdout);
    return p;
  }
  const uint64_t value = READ_ULEB(p, end);
  if (value > 3) std::printf("(%#" PRIx64 "), ", value);
  static const char *const kTexts[] = {"unspecified hard/soft float\n", "hard float\n", "soft float\n", ""};
  std::fputs(kTexts[value & 3], stdout);
  return p;
}

const uint8_t *show_msp430_toolchain_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  if (tag != 4) return show_tag_value(static_cast<int>(tag & 1), p, end);
  const uint64_t value = READ_ULEB(p, end);
  std::fputs("  Tag_GNU_MSP430_Data_Region: ", stdout);
  if (value == 1)
    std::fputs("Lower Region Only\n", stdout);
  else if (value == 2)
    std::fputs("Any Region\n", stdout);
  else
    std::printf("??? (%u)\n", static_cast<unsigned>(value));
  return p;
}

void show_mips_fp_abi(uint64_t value) {
  static const char *const kTexts[] = {"Hard or soft float\n",
                                       "Hard float (double precision)\n",
                                       "Hard float (single precision)\n",
                                       "Soft float\n",
                                       "Hard float (MIPS32r2 64-bit FPU 12 callee-saved)\n",
                                       "Hard float (32-bit CPU, Any FPU)\n",
                                       "Hard float (32-bit CPU, 64-bit FPU)\n",
                                       "Hard float compat (32-bit CPU, 64-bit FPU)\n",
                                       "NaN 2008 compatibility\n"};
  if (value < 9)
    std::fputs(kTexts[value], stdout);
  else
    std::printf("??? (%d)\n", static_cast<int>(value));
}

const uint8_t *show_mips_toolchain_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  if (tag == 4) {
    const uint64_t value = READ_ULEB(p, end);
    std::fputs("  Tag_GNU_MIPS_ABI_FP: ", stdout);
    show_mips_fp_abi(value);
    return p;
  }
  if (tag == 8) {
    const uint64_t value = READ_ULEB(p, end);
    std::fputs("  Tag_GNU_MIPS_ABI_MSA: ", stdout);
    if (value == 0)
      std::fputs("Any MSA or not\n", stdout);
    else if (value == 1)
      std::fputs("128-bit MSA\n", stdout);
    else
      std::printf("??? (%d)\n", static_cast<int>(value));
    return p;
  }
  return show_tag_value(static_cast<int>(tag & 1), p, end);
}

const uint8_t *show_power_toolchain_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  const char *label;
  switch (tag) {
    case 4: label = "  Tag_GNU_Power_ABI_FP: "; break;
    case 8: label = "  Tag_GNU_Power_ABI_Vector: "; break;
    case 12: label = "  Tag_GNU_Power_ABI_Struct_Return: "; break;
    default: return show_tag_value(static_cast<int>(tag & 1), p, end);
  }
  std::fputs(label, stdout);
  if (p >= end) {
    std::fputs("<corrupt>\n", stdout);
    return p;
  }
  const uint64_t value = READ_ULEB(p, end);
  if (tag == 4) {
    if (value > 15) std::printf("(%#" PRIx64 "), ", value);
    static const char *const kFloat[] = {"unspecified hard/soft float, ", "hard float, ", "soft float, ",
                                         "single-precision hard float, "};
    static const char *const kDouble[] = {"unspecified long double\n", "128-bit IBM long double\n",
                                          "64-bit long double\n", "128-bit IEEE long double\n"};
    std::fputs(kFloat[value & 3], stdout);
    std::fputs(kDouble[(value & 12) >> 2], stdout);
  } else if (tag == 8) {
    if (value > 3) std::printf("(%#" PRIx64 "), ", value);
    static const char *const kTexts[] = {"unspecified\n", "generic\n", "AltiVec\n", "SPE\n"};
    std::fputs(kTexts[value & 3], stdout);
  } else {
    if (value > 2) std::printf("(%#" PRIx64 "), ", value);
    static const char *const kTexts[] = {"unspecified\n", "r3/r4\n", "memory\n", "???\n"};
    std::fputs(kTexts[value & 3], stdout);
  }
  return p;
}

struct bit_name {
  uint32_t bit;
  const char *name;
};

template <size_t N>
void print_sparc_bits(uint64_t value, const bit_name (&names)[N]) {
  if (value == 0) {
    std::fputs("0\n", stdout);
    return;
  }
  bool first = true;
  for (const bit_name &b : names) {
    if (!(value & b.bit)) continue;
    if (!first) std::putchar('|');
    std::fputs(b.name, stdout);
    first = false;
  }
  std::putchar('\n');
}

const uint8_t *show_sparc_toolchain_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  static const bit_name kHwcaps[] = {{0x1, "mul32"},   {0x2, "div32"},      {0x4, "fsmuld"}, {0x8, "v8plus"},
                                     {0x10, "popc"},   {0x20, "vis"},       {0x40, "vis2"},  {0x80, "ASIBlkInit"},
                                     {0x100, "fmaf"},  {0x400, "vis3"},     {0x800, "hpc"},  {0x1000, "random"},
                                     {0x2000, "trans"}, {0x4000, "fjfmau"}, {0x8000, "ima"}, {0x10000, "cspare"}};
  static const bit_name kHwcaps2[] = {{0x1, "fjathplus"}, {0x2, "vis3b"},     {0x4, "adp"},     {0x8, "sparc5"},
                                      {0x10, "mwait"},    {0x20, "xmpmul"},   {0x40, "xmont2"}, {0x80, "nsec"},
                                      {0x1000, "fjathhpc"}, {0x2000, "fjdes"}, {0x10000, "fjaes"}};
  if (tag == 4) {
    const uint64_t value = READ_ULEB(p, end);
    std::fputs("  Tag_GNU_Sparc_HWCAPS: ", stdout);
    print_sparc_bits(value, kHwcaps);
    return p;
  }
  if (tag == 8) {
    const uint64_t value = READ_ULEB(p, end);
    std::fputs("  Tag_GNU_Sparc_HWCAPS2: ", stdout);
    print_sparc_bits(value, kHwcaps2);
    return p;
  }
  return show_tag_value(static_cast<int>(tag), p, end);
}

uint32_t word(const uint8_t *p) { return static_cast<uint32_t>(fetch_value(p, 4)); }

bool show_attribute_section(elf_file_view *file, const elf_section_header *section, const char *public_name,
                            public_display show_public, processor_display show_processor) {
  auto *contents = static_cast<uint8_t *>(
      read_file_data(nullptr, file, section->sh_offset, 1, section->sh_size, "attributes"));
  if (contents == nullptr) return false;
  bool result = true;
  const uint8_t *const section_end = contents + section->sh_size;
  const uint8_t *p = contents;
  if (*p != 'A') {
    std::printf("Unknown attributes version '%c'(%d) - expecting 'A'\n", *p, *p);
    std::free(contents);
    return false;
  }
  ++p;
  uint64_t remaining = section->sh_size - 1;
  if (remaining >= 1 && remaining <= 4) {
    elf_error("Tag section ends prematurely\n");
    std::free(contents);
    return false;
  }
  while (remaining > 0) {
    uint64_t length = word(p);
    if (length > remaining) {
      elf_error("Bad attribute length (%u > %u)\n", static_cast<unsigned>(length), static_cast<unsigned>(remaining));
      result = false;
      length = remaining;
      remaining = 0;
    } else if (length < 5) {
      elf_error("Attribute length of %u is too small\n", static_cast<unsigned>(length));
      result = false;
      break;
    } else {
      remaining -= length;
    }
    const uint8_t *vendor_end = p + length;
    const char *vendor = reinterpret_cast<const char *>(p + 4);
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(vendor, 0, length - 4));
    const uint64_t n = nul != nullptr ? static_cast<uint64_t>(nul - p - 4) + 1 : length - 4;
    if (n >= length - 4) {
      elf_error("Corrupt attribute section name\n");
      result = false;
      break;
    }
    std::fputs("Attribute Section: ", stdout);
    print_symbol_name(INT_MAX, vendor);
    std::putchar('\n');
    bool is_public = public_name != nullptr && std::strcmp(vendor, public_name) == 0;
    const bool is_gnu = std::strcmp(vendor, "gnu") == 0;
    p += 4 + n;
    bool section_over = false;
    while (p < vendor_end && p < section_end) {
      const uint64_t left = static_cast<uint64_t>(vendor_end - p);
      if (left < 6) {
        elf_error("Unused bytes at end of section\n");
        result = false;
        section_over = true;
        break;
      }
      const uint8_t tag = *p;
      uint64_t size = word(p + 1);
      if (size > left) {
        elf_error("Bad subsection length (%u > %u)\n", static_cast<unsigned>(size), static_cast<unsigned>(left));
        result = false;
        size = left;
      } else if (size < 6) {
        elf_error("Bad subsection length (%u < 6)\n", static_cast<unsigned>(size));
        result = false;
        section_over = true;
        break;
      }
      const uint8_t *sub_end = p + size;
      if (sub_end > section_end) sub_end = section_end;
      p += 5;
      switch (tag) {
        case 1:
          std::fputs("File Attributes\n", stdout);
          break;
        case 2:
        case 3:
          std::fputs(tag == 2 ? "Section Attributes:" : "Symbol Attributes:", stdout);
          while (p < sub_end) {
            const uint64_t number = READ_ULEB(p, sub_end);
            if (number == 0) break;
            std::printf(" %d", static_cast<int>(number));
          }
          std::putchar('\n');
          break;
        default:
          std::printf("Unknown tag: %d\n", tag);
          is_public = false;
      }
      if (is_public && show_public != nullptr) {
        while (p < sub_end) p = show_public(p, sub_end);
      } else if (is_gnu) {
        while (p < sub_end) {
          const uint64_t attribute = READ_ULEB(p, sub_end);
          if (attribute == 32) {
            const uint64_t flag = READ_ULEB(p, sub_end);
            std::printf("flag = %d, vendor = ", static_cast<int>(flag));
            if (p >= sub_end) {
              std::fputs("<corrupt>\n", stdout);
              elf_warn("corrupt vendor attribute\n");
              continue;
            }
            if (sub_end - p >= 2) {
              p = print_attribute_text(p, sub_end);
            } else {
              std::fputs("<corrupt>", stdout);
              p = sub_end;
            }
            std::putchar('\n');
          } else if (attribute & 2) {
            p = show_tag_value(static_cast<int>(attribute), p, sub_end);
          } else {
            p = show_processor(p, static_cast<unsigned>(attribute), sub_end);
          }
        }
      } else if (p < sub_end) {
        std::fputs("  Unknown attribute:\n", stdout);
        show_raw_attribute_bytes(p, sub_end);
        p = sub_end;
      } else {
        break;
      }
      p = sub_end;
    }
    if (section_over) break;
    p = vendor_end;
    if (remaining >= 1 && remaining <= 4) {
      elf_error("Tag section ends prematurely\n");
      result = false;
      break;
    }
  }
  std::free(contents);
  return result;
}

bool show_attribute_sections(elf_file_view *file, const char *public_name, uint32_t processor_type,
                             public_display show_public, processor_display show_processor) {
  bool result = true;
  for (unsigned i = 0; file->sections != nullptr && i < file->header.e_shnum; ++i) {
    const elf_section_header *s = &file->sections[i];
    if (s->sh_type != 0x6ffffff5 && s->sh_type != processor_type) continue;
    if (s->sh_size == 0) continue;
    if (!show_attribute_section(file, s, public_name, show_public, show_processor)) result = false;
  }
  return result;
}

int register_size(unsigned code) {
  switch (code) {
    case 0: return 0;
    case 1: return 32;
    case 2: return 64;
    case 3: return 128;
    default: return -1;
  }
}

void print_isa_extension(uint32_t value) {
  static const char *const kTexts[] = {"None", "RMI XLR", "Cavium Networks Octeon2", "Cavium Networks OcteonP",
                                       nullptr, "Cavium Networks Octeon", "Toshiba R5900", "MIPS R4650",
                                       "LSI R4010", "NEC VR4100", "Toshiba R3900", "MIPS R10000", "Broadcom SB-1",
                                       "NEC VR4111/VR4181", "NEC VR4120", "NEC VR5400", "NEC VR5500",
                                       "ST Microelectronics Loongson 2E", "ST Microelectronics Loongson 2F",
                                       "Cavium Networks Octeon3", "Imagination interAptiv MR2"};
  if (value <= 20 && kTexts[value] != nullptr)
    std::fputs(kTexts[value], stdout);
  else
    std::printf("%s (%d)", "Unknown", static_cast<int>(value));
}

void print_ase_mask(uint32_t mask) {
  static const struct {
    uint32_t bit;
    const char *text;
  } kAses[] = {{0x1, "\n\tDSP ASE"},        {0x2, "\n\tDSP R2 ASE"},         {0x2000, "\n\tDSP R3 ASE"},
               {0x4, "\n\tEnhanced VA Scheme"}, {0x8, "\n\tMCU (MicroController) ASE"}, {0x10, "\n\tMDMX ASE"},
               {0x20, "\n\tMIPS-3D ASE"},     {0x40, "\n\tMT ASE"},            {0x80, "\n\tSmartMIPS ASE"},
               {0x100, "\n\tVZ ASE"},         {0x200, "\n\tMSA ASE"},          {0x400, "\n\tMIPS16 ASE"},
               {0x800, "\n\tMICROMIPS ASE"},  {0x1000, "\n\tXPA ASE"},         {0x4000, "\n\tMIPS16e2 ASE"},
               {0x8000, "\n\tCRC ASE"},       {0x20000, "\n\tGINV ASE"},       {0x40000, "\n\tLoongson MMI ASE"},
               {0x80000, "\n\tLoongson CAM ASE"}, {0x100000, "\n\tLoongson EXT ASE"},
               {0x200000, "\n\tLoongson EXT2 ASE"}};
  for (const auto &a : kAses)
    if (mask & a.bit) std::fputs(a.text, stdout);
  if (mask == 0) std::printf("\n\t%s", "None");
  if (mask & 0xffc10000u) std::printf("\n\t%s (%x)", "Unknown", mask & 0xffc10000u);
}

// The MIPS display: the "gnu" attributes and the ABI flags. The dynamic
// parts (library list, options, conflicts and global offset tables) are not
// shown by this build.
bool show_mips_specific(elf_file_view *file) {
  bool result = show_attribute_sections(file, nullptr, 0x6ffffff5, nullptr, show_mips_toolchain_attribute);
  elf_section_header *flags = find_section_by_name(file, ".MIPS.abiflags");
  if (flags == nullptr) return result;
  if (flags->sh_size != 24) {
    elf_error("Corrupt MIPS ABI Flags section.\n");
    return false;
  }
  auto *d = static_cast<uint8_t *>(read_file_data(nullptr, file, flags->sh_offset, 1, 24, "MIPS ABI Flags section"));
  if (d == nullptr) return false;
  std::printf("\nMIPS ABI Flags Version: %d\n", static_cast<int>(fetch_value(d, 2)));
  std::printf("\nISA: MIPS%d", d[2]);
  if (d[3] > 1) std::printf("r%d", d[3]);
  std::printf("\nGPR size: %d", register_size(d[4]));
  std::printf("\nCPR1 size: %d", register_size(d[5]));
  std::printf("\nCPR2 size: %d", register_size(d[6]));
  std::fputs("\nFP ABI: ", stdout);
  show_mips_fp_abi(d[7]);
  std::fputs("ISA Extension: ", stdout);
  print_isa_extension(static_cast<uint32_t>(fetch_value(d + 8, 4)));
  std::fputs("\nASEs:", stdout);
  print_ase_mask(static_cast<uint32_t>(fetch_value(d + 12, 4)));
  std::printf("\nFLAGS 1: %8.8" PRIx64, fetch_value(d + 16, 4));
  std::printf("\nFLAGS 2: %8.8" PRIx64, fetch_value(d + 20, 4));
  std::putchar('\n');
  std::free(d);
  return result;
}

bool show_nds32_flags(elf_file_view *file) {
  elf_section_header *s = find_section_by_name(file, ".nds32_e_flags");
  if (s == nullptr || s->sh_size < 4) return true;
  std::fputs("\nNDS32 elf flags section:\n", stdout);
  uint8_t word[4];
  if (read_file_data(word, file, s->sh_offset, 1, 4, "NDS32 elf flags section") == nullptr) return false;
  static const char *const kTexts[] = {"(VEC_SIZE):\tNo entry.\n", "(VEC_SIZE):\t4 bytes\n",
                                       "(VEC_SIZE):\t16 bytes\n", "(VEC_SIZE):\treserved\n"};
  std::fputs(kTexts[fetch_value(word, 4) & 3], stdout);
  return true;
}

}  // namespace

bool show_library_lists(elf_file_view *file) {
  bool result = true;
  for (unsigned i = 0; file->sections != nullptr && i < file->header.e_shnum; ++i) {
    const elf_section_header *s = &file->sections[i];
    if (s->sh_type != 0x6ffffff7 || s->sh_link >= file->header.e_shnum) continue;
    auto *data = static_cast<uint8_t *>(read_file_data(nullptr, file, s->sh_offset, 1, s->sh_size, "liblist section data"));
    if (data == nullptr) {
      result = false;
      continue;
    }
    const elf_section_header &link = file->sections[s->sh_link];
    auto *strings = static_cast<char *>(read_file_data(nullptr, file, link.sh_offset, 1, link.sh_size, "liblist string table"));
    if (strings == nullptr || s->sh_entsize != 20) {
      std::free(data);
      std::free(strings);
      result = false;
      continue;
    }
    const uint64_t count = s->sh_size / 20;
    std::printf("\nLibrary list section '%s' contains %" PRIu64 " entries:\n", section_display_name(file, s), count);
    std::fputs("     Library              Time Stamp          Checksum   Version Flags\n", stdout);
    for (uint64_t k = 0; k < count; ++k) {
      const uint8_t *e = data + 20 * k;
      const uint64_t name = fetch_value(e, 4);
      char when[32];
      if (!format_utc_time(fetch_value(e + 4, 4), when)) std::snprintf(when, sizeof when, "<corrupt>");
      std::printf("%3" PRIu64 ": ", k);
      // Control characters are shown the way symbol names show them.
      std::string text;
      if (name < link.sh_size) {
        for (const char *c = strings + name; *c != 0; ++c) {
          if (ostrum_char_is(static_cast<unsigned char>(*c), OSTRUM_CHAR_CONTROL)) {
            text += '^';
            text += static_cast<char>(*c + 0x40);
          } else {
            text += *c;
          }
        }
      } else {
        text = "<corrupt>";
      }
      std::printf(dwarf_wide ? "%-20s" : "%-20.20s", text.c_str());
      std::printf(" %s %#010" PRIx64 " %-7" PRId64 " %-7" PRId64 "\n", when, fetch_value(e + 8, 4),
                  static_cast<int64_t>(fetch_value(e + 12, 4)), static_cast<int64_t>(fetch_value(e + 16, 4)));
    }
    std::free(data);
    std::free(strings);
  }
  return result;
}

bool show_arch_attributes(elf_file_view *file) {
  switch (file->header.e_machine) {
    case 2: case 18: case 43:
      return show_attribute_sections(file, nullptr, 0x6ffffff5, nullptr, show_sparc_toolchain_attribute);
    case 4:
      return show_attribute_sections(file, nullptr, 0x6ffffff5, nullptr, show_m68k_toolchain_attribute);
    case 8: case 10:
      return show_mips_specific(file);
    case 20: case 21:
      return show_attribute_sections(file, nullptr, 0x6ffffff5, nullptr, show_power_toolchain_attribute);
    case 22: case 41872:
      return show_attribute_sections(file, nullptr, 0x6ffffff5, nullptr, show_s390_toolchain_attribute);
    case 40:
      return show_attribute_sections(file, "aeabi", 0x70000003, show_arm_attribute, show_generic_attribute);
    case 45: case 93: case 195:
      return show_attribute_sections(file, "ARC", 0x70000001, show_arc_attribute, show_generic_attribute);
    case 105:
      return show_attribute_sections(file, "mspabi", 0x70000003, show_msp430_attribute,
                                     show_msp430_toolchain_attribute);
    case 140:
      return show_attribute_sections(file, "c6xabi", 0x70000003, show_c6000_attribute, show_generic_attribute);
    case 167:
      return show_nds32_flags(file);
    case 243:
      return show_attribute_sections(file, "riscv", 0x70000003, show_riscv_attribute, show_generic_attribute);
    default:
      return show_attribute_sections(file, "gnu", 0x6ffffff5, show_unknown_toolchain_attribute,
                                     show_generic_attribute);
  }
}
