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
#include <elfhelp/shown_text.h>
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

// Each byte gives seven bits, lowest group first, and a clear top bit ends the number: 0xe5 0x8e
// 0x26 gives 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. The caller's p is advanced by at least
// one byte whenever p < end, which the attribute loops count on to finish. On an empty range p
// stays where it is, the error is reported and 0 is returned.
uint64_t read_attribute_uleb(const uint8_t *&p, const uint8_t *end, unsigned line) {
  uint64_t value = 0;
  unsigned shift = 0;
  bool complete = false, overflow = false;
  while (p < end) {
    const uint8_t byte = *p++;
    if (shift < 64) {
      const uint64_t bits = static_cast<uint64_t>(byte & 0x7f);
      // Finds payload bits that would be shifted out at the top. At shift 63, the tenth byte, only
      // a payload of 0 or 1 fits. The shift > 0 test keeps the first byte from shifting by 64,
      // which is undefined in C++.
      if (shift > 0 && (bits >> (64 - shift)) != 0) overflow = true;
      value |= bits << shift;
    } else if ((byte & 0x7f) != 0) {
      // Past 64 bits a byte with a zero payload is plain padding and accepted; only set bits count
      // as overflow.
      overflow = true;
    }
    shift += 7;
    if ((byte & 0x80) == 0) {
      complete = true;
      break;
    }
  }
  // A number cut off by end is reported as such even if it has also overflowed, so one read gives
  // at most one message. Either way the bits gathered so far are returned and the caller carries
  // on with them.
  if (!complete)
    elf_error("attributes:%u: end of data encountered whilst reading LEB\n", line);
  else if (overflow)
    elf_error("attributes:%u: read LEB value is too large to store in destination variable\n", line);
  return value;
}
// A macro, so that __LINE__ is the line of the call and not one inside the reader. Moving a call
// to another line therefore changes the number in its error message.
#define READ_ULEB(p, end) read_attribute_uleb((p), (end), __LINE__)

// A NUL-terminated string inside [p, end): printed up to its NUL or the
// end, and p moved past it.
const uint8_t *print_attribute_text(const uint8_t *p, const uint8_t *end) {
  // The range must hold at least one byte, since the unterminated case below subtracts 1 from
  // left. The callers in this file come here only with two bytes or more.
  const uint64_t left = static_cast<uint64_t>(end - p);
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, left));
  const size_t length = nul != nullptr ? static_cast<size_t>(nul - p) : static_cast<size_t>(left - 1);
  // The bytes are copied so that print_symbol_name gets a terminated string even when no NUL lies
  // before end. If the allocation fails nothing is printed, but the returned pointer still passes
  // the text, so the walk goes on.
  char *text = static_cast<char *>(std::malloc(length + 1));
  if (text != nullptr) {
    std::memcpy(text, p, length);
    text[length] = 0;
    print_symbol_name(INT_MAX, text);
    std::free(text);
  }
  return nul != nullptr ? nul + 1 : end;
}

// The lowest bit of tag selects the form of the value: odd tags hold a string, even tags a ULEB128
// number. The Tag_unknown label appears only for a positive tag, so a caller that has printed its
// own label passes 0 for a number or -1 for a string; -1 is odd, so it takes the string path. The
// result is the first byte after the value, or end when the data is corrupt.
const uint8_t *show_tag_value(int tag, const uint8_t *p, const uint8_t *end) {
  if (tag > 0) std::printf("  Tag_unknown_%d: ", tag);
  if (p >= end) {
    elf_warn("<corrupt tag>\n");
    return end;
  }
  if (tag & 1) {
    std::putchar('"');
    // One remaining byte is called corrupt even if it is a NUL, and p goes to end so that the
    // caller's loop stops.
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
  // The same 64 bits are shown twice, signed in decimal and unsigned in hex: 624485 prints as
  // 624485 (0x98765), and a value of all ones prints as -1 followed by sixteen f digits.
  std::printf("%" PRId64 " (0x%" PRIx64 ")\n", static_cast<int64_t>(value), value);
  return p;
}

namespace {

// Tag 0 gives up the rest of the subsection by answering end. Other tags keep their full number,
// so they are labelled Tag_unknown_N and read by the odd and even rule of show_tag_value.
const uint8_t *show_generic_attribute(const uint8_t *p, unsigned tag, const uint8_t *end) {
  if (tag == 0) return end;
  return show_tag_value(static_cast<int>(tag), p, end);
}

// Rows of 16 bytes with their offsets from start, as the hex dump shows them.
void show_raw_attribute_bytes(const uint8_t *start, const uint8_t *end) {
  print_hex_rows(start, static_cast<uint64_t>(end - start), 0);
}

// Takes the whole range in one call: the leading string is shown as the attribute's name and the
// bytes after its NUL as a hex dump. It answers end, so the caller's loop runs it once for each
// subsection. The precision in %.*s bounds the print when no NUL is found, and then nothing is
// left to dump.
const uint8_t *show_unknown_toolchain_attribute(const uint8_t *p, const uint8_t *end) {
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  const size_t length = nul != nullptr ? static_cast<size_t>(nul - p) : static_cast<size_t>(end - p);
  std::printf("  Unknown Tolmer attribute: %.*s\n", static_cast<int>(length), reinterpret_cast<const char *>(p));
  p = nul != nullptr ? nul + 1 : end;
  show_raw_attribute_bytes(p, end);
  return end;
}

// The first switch names the tag and sends unknown ones to show_tag_value, so the second only
// meets the six known tags. At least the tag's own byte is used up in each call on a non-empty
// range, which keeps the caller's loop moving.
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
      // The label is already out, so -1 asks show_tag_value for a string without a Tag_unknown
      // label.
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
  // The number is read before the label is printed, so an error from the reader is raised ahead of
  // the label.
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
  // The end is tested before reading, so a missing value shows as <corrupt> on the label's own
  // line and the ULEB reader's error is not raised.
  if (p >= end) {
    std::fputs("<corrupt>\n", stdout);
    return p;
  }
  const uint64_t value = READ_ULEB(p, end);
  // Only the low two bits choose the text. A value with higher bits set is first shown whole: 5
  // prints as (0x5), then the text for 1, hard float.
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

// Shared by the "gnu" attribute tag 4 and by the FP ABI byte of the .MIPS.abiflags section, so
// both use the same wording. Both branches end the line themselves; a caller must not add a
// newline.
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
  // The label is chosen first, because the three known tags share the end check and the read
  // below. Tags without a label leave here, so the final else further down can only mean tag 12.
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
    // The value packs two fields of two bits: bits 0-1 for the float kind and bits 2-3 for the
    // long double kind. For 5, 5 & 3 = 1 gives hard float and (5 & 12) >> 2 = 1 gives 128-bit IBM
    // long double. Above 15 there are bits outside both fields, so the raw value is printed first.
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

// One row of a bit table. Rows are printed in table order, so their order fixes the order of the
// names on the line.
struct bit_name {
  uint32_t bit;
  const char *name;
};

// The table's length is deduced from the array, so a new row needs no other change. Names are
// joined by a bar: 0x9 with the first table below gives mul32|v8plus. Set bits that have no row
// add nothing to the output.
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
  // The bits are listed one by one because the run has gaps: 0x200 has no row here, and the second
  // table has none between 0x80 and 0x1000.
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

// Reads four bytes without a bounds check. Both uses below first make sure of them: more than four
// bytes remain at a vendor's length, and at least six at a subsection header.
uint32_t word(const uint8_t *p) { return static_cast<uint32_t>(fetch_value(p, 4)); }

// After the letter A the section is a run of vendor parts: a 4-byte length that counts itself, a
// NUL-terminated vendor name, then subsections of a tag byte, a 4-byte size counting those five
// bytes, and the attributes. In a 16-byte section, 15 bytes follow the A: length 15, name "gnu",
// tag 1, size 7, then bytes 4 and 1. show_public may be null; show_processor may not, as "gnu"
// parts call it untested. The result is false if anything was malformed.
bool show_attribute_section(elf_file_view *file, const elf_section_header *section, const char *public_name,
                            public_display show_public, processor_display show_processor) {
  auto *contents = static_cast<uint8_t *>(
      read_file_data(nullptr, file, section->sh_offset, 1, section->sh_size, "attributes"));
  if (contents == nullptr) return false;
  bool result = true;
  const uint8_t *const section_end = contents + section->sh_size;
  const uint8_t *p = contents;
  // This reads the first byte unconditionally, so the section must not be empty;
  // show_attribute_sections passes over those of size 0.
  if (*p != 'A') {
    std::printf("Unknown attributes version '%c'(%d) - expecting 'A'\n", *p, *p);
    std::free(contents);
    return false;
  }
  ++p;
  uint64_t remaining = section->sh_size - 1;
  // One to four bytes cannot hold the next length word, which word() would otherwise read past the
  // end of contents. Nothing at all after the A is accepted and shows nothing.
  if (remaining >= 1 && remaining <= 4) {
    elf_error("Tag section ends prematurely\n");
    std::free(contents);
    return false;
  }
  while (remaining > 0) {
    uint64_t length = word(p);
    // A length beyond the data is cut to what is left and the part is still shown. Setting
    // remaining to 0 makes it the last one. At least five bytes remain at this point, so the cut
    // length still passes the minimum tested in the next branch.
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
    // n counts the name with its NUL. With no NUL it becomes length - 4, which the next test
    // rejects, as it does a name that fills the part and leaves no subsection. Past that test the
    // name is known to end inside its part, and print_symbol_name and strcmp depend on this.
    const uint64_t n = nul != nullptr ? static_cast<uint64_t>(nul - p - 4) + 1 : length - 4;
    if (n >= length - 4) {
      elf_error("Corrupt attribute section name\n");
      result = false;
      break;
    }
    std::fputs("Attribute Section: ", stdout);
    print_symbol_name(INT_MAX, vendor);
    std::putchar('\n');
    // Not const, because an unknown subsection tag clears it below. It then stays cleared for the
    // later subsections of the same vendor part.
    bool is_public = public_name != nullptr && std::strcmp(vendor, public_name) == 0;
    const bool is_gnu = std::strcmp(vendor, "gnu") == 0;
    p += 4 + n;
    bool section_over = false;
    while (p < vendor_end && p < section_end) {
      const uint64_t left = static_cast<uint64_t>(vendor_end - p);
      // A subsection needs its five header bytes and at least one more. With fewer left the walk
      // stops for the whole section, through section_over, and not just for this vendor.
      if (left < 6) {
        elf_error("Unused bytes at end of section\n");
        result = false;
        section_over = true;
        break;
      }
      const uint8_t tag = *p;
      uint64_t size = word(p + 1);
      // An oversized subsection is cut to the vendor part and still shown. Since left is at least
      // 6 here, the cut size is too.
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
      // Steps over the tag byte and the 4-byte size, to the number list or the attributes.
      p += 5;
      switch (tag) {
        case 1:
          std::fputs("File Attributes\n", stdout);
          break;
        case 2:
        case 3:
          std::fputs(tag == 2 ? "Section Attributes:" : "Symbol Attributes:", stdout);
          // The section or symbol numbers come ahead of the attributes and end with a 0, which is
          // consumed but not printed. Numbers 3, 5, 0 print as " 3 5" and leave p at the first
          // attribute.
          while (p < sub_end) {
            const uint64_t number = READ_ULEB(p, sub_end);
            if (number == 0) break;
            std::printf(" %d", static_cast<int>(number));
          }
          std::putchar('\n');
          break;
        default:
          std::printf("Unknown tag: %d\n", tag);
          // The public display is not trusted with a subsection of unknown kind. What follows is
          // walked as "gnu" attributes if that is the vendor, and is dumped in hex otherwise.
          is_public = false;
      }
      // The public vendor is tested before "gnu", so where public_name is itself "gnu" the public
      // display wins. A display has to return a pointer beyond the one it was given, or this loop
      // would not end.
      if (is_public && show_public != nullptr) {
        while (p < sub_end) p = show_public(p, sub_end);
      } else if (is_gnu) {
        while (p < sub_end) {
          const uint64_t attribute = READ_ULEB(p, sub_end);
          // Tag 32 holds a number followed by a string, which the odd and even rule cannot
          // express. It is tested here because bit 1 is clear in 32 and it would otherwise go to
          // the processor display.
          if (attribute == 32) {
            const uint64_t flag = READ_ULEB(p, sub_end);
            std::printf("flag = %d, vendor = ", static_cast<int>(flag));
            if (p >= sub_end) {
              std::fputs("<corrupt>\n", stdout);
              elf_warn("corrupt vendor attribute\n");
              // Nothing is left at this point, so continue ends the attribute loop through its own
              // condition.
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
      // The next subsection starts where the size says, wherever the display stopped reading.
      p = sub_end;
    }
    if (section_over) break;
    // The next vendor part is found from its length alone, so damage inside one part does not
    // shift the start of the next.
    p = vendor_end;
    // The same check as before the loop, repeated because the next round reads a length word
    // again.
    if (remaining >= 1 && remaining <= 4) {
      elf_error("Tag section ends prematurely\n");
      result = false;
      break;
    }
  }
  std::free(contents);
  return result;
}

// Walks the matching sections in table order. A bad one makes the result false but does not stop
// the others. Callers without a section type of their own pass 0x6ffffff5 again, which makes the
// two type tests the same.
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

// Turns the one-byte size codes of the MIPS ABI flags into bits: code 2 gives 64. An unknown code
// gives -1, which is printed as it stands.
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
  // 20 is the last index of the table, so a new row needs this bound raised as well. Index 4 is a
  // null hole and prints as Unknown (4), like the values past the end.
  if (value <= 20 && kTexts[value] != nullptr)
    std::fputs(kTexts[value], stdout);
  else
    std::printf("%s (%d)", "Unknown", static_cast<int>(value));
}

// Each text carries its own leading newline and tab, so every ASE gets a line and none ends with a
// newline; the caller's next output must begin with one.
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
  // This constant is the set of bits that have no row in kAses, bit 16 and bits 22 to 31, and must
  // change when a row is added. A mask of 0x10001 prints DSP ASE and then Unknown (10000).
  if (mask & 0xffc10000u) std::printf("\n\t%s (%x)", "Unknown", mask & 0xffc10000u);
}

// The end mark of show_mips_got_entry. Loops over a GOT must test for it before passing the result
// back in as an address.
constexpr uint64_t kNoEntry = ~uint64_t{0};

// Address-sized geometry of the MIPS global offset tables.
unsigned mips_address_size() { return class_is_32bit ? 4 : 8; }
// Two hex digits for each byte of an address. It has to agree with the zero-padded widths in
// print_mips_word, or the table headings no longer line up with their columns.
int mips_column_width() { return class_is_32bit ? 8 : 16; }

void print_mips_word(uint64_t value) {
  if (class_is_32bit)
    std::printf("%08" PRIx64, value);
  else
    std::printf("%016" PRIx64, value);
}

// One GOT entry: its address, its offset from the global pointer and the
// word it holds. Answers the next entry's address, or all ones when this
// entry is not inside the contents read.
uint64_t show_mips_got_entry(const uint8_t *contents, uint64_t got, uint64_t entry, uint64_t end) {
  const unsigned a = mips_address_size();
  std::fputs("  ", stdout);
  print_mips_word(entry);
  std::putchar(' ');
  // The global pointer sits at got + 0x7ff0, so the first entry is at -32752(gp). Up to got +
  // 0xffef the offset is at most 32767 and fits a signed 16-bit field; later entries get ten
  // blanks, the width of the offset column.
  if (entry < got + 0xfff0)
    std::printf("%6d(gp)", static_cast<int>(static_cast<int64_t>(entry - got - 0x7ff0)));
  else
    std::printf("%10s", "");
  std::putchar(' ');
  // Without contents the address and offset can still be shown, and the next address is returned
  // as usual. The caller decides whether to go on.
  if (contents == nullptr) {
    std::printf("%*s", mips_column_width(), "<unknown>");
  } else {
    // The whole word has to lie inside [got, end). The last comparison catches an address so high
    // that entry + a wraps round to a small number and would pass the test before it.
    if (entry < got || entry + a > end || entry + a < entry) {
      elf_warn("MIPS GOT entry extends beyond the end of available data\n");
      std::printf("%*s", mips_column_width(), "<corrupt>");
      return kNoEntry;
    }
    print_mips_word(fetch_value(contents + (entry - got), a));
  }
  return entry + a;
}

// Does no range check of its own: the caller must have read enough for every entry it asks for.
// show_mips_plt_got does so by reading two words more than it has relocations.
uint64_t show_mips_pltgot_entry(const uint8_t *contents, uint64_t got, uint64_t entry) {
  const unsigned a = mips_address_size();
  std::fputs("  ", stdout);
  print_mips_word(entry);
  std::putchar(' ');
  if (contents == nullptr)
    std::printf("%*s", mips_column_width(), "<unknown>");
  else
    print_mips_word(fetch_value(contents + (entry - got), a));
  return entry + a;
}

// Bit 0 is INEX and bit 4 INVAL, so 0x12 prints UFLO|INVAL. Callers cut the field to five bits
// first, so a nonzero mask always prints at least one name.
void show_mips_fpe_mask(uint64_t mask) {
  if (mask == 0) {
    std::putchar('0');
    return;
  }
  static const char *const kNames[] = {"INEX", "UFLO", "OFLO", "DIV0", "INVAL"};
  bool first = true;
  for (unsigned bit = 0; bit < 5; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    std::printf("%s%s", first ? "" : "|", kNames[bit]);
    first = false;
  }
}

// A dynamic symbol's name, or the corrupt marker with its name offset.
void print_mips_symbol_name(const elf_file_view *file, const elf_symbol &symbol, int width) {
  const char *name = file->dynamic_strings != nullptr ? dynamic_string(file, symbol.st_name) : nullptr;
  if (name != nullptr)
    print_symbol_name(width, name);
  else
    std::printf("<corrupt: %14" PRId64 ">", static_cast<int64_t>(symbol.st_name));
}

// The symbol columns of a GOT or PLT GOT entry: value, type, section index
// and name.
void print_mips_got_symbol(const elf_file_view *file, const elf_symbol &symbol, int width) {
  print_address_value(symbol.st_value, VALUE_LONG_HEX);
  std::printf(" %-7s %3s ", symbol_type_name(file, symbol.st_info & 0xf),
              symbol_section_index_text(file, symbol.st_shndx));
  print_mips_symbol_name(file, symbol, width);
}

// Every field starts at 0, and the displays below take 0 in the fields they need to mean that the
// table is absent and skip it. The three _offset fields are file offsets, already converted; the
// other positions are still virtual addresses.
struct mips_dynamic_values {
  uint64_t pltrelsz = 0, pltgot = 0, pltrel = 0, jmprel = 0, local_gotno = 0, conflictsno = 0;
  uint64_t liblistno = 0, symtabno = 0, gotsym = 0, mips_pltgot = 0;
  uint64_t liblist_offset = 0, conflicts_offset = 0, options_offset = 0;
};

mips_dynamic_values read_mips_dynamic_values(elf_file_view *file) {
  mips_dynamic_values v;
  // An entry with tag 0 ends the table even if more entries were counted. When a tag occurs twice
  // the later value wins.
  for (uint64_t i = 0; i < file->dynamic_count; ++i) {
    const elf_dynamic_entry &e = file->dynamic_entries[i];
    if (e.d_tag == 0) break;
    switch (e.d_tag) {
      case 2: v.pltrelsz = e.d_val; break;
      case 3: v.pltgot = e.d_val; break;
      case 20: v.pltrel = e.d_val; break;
      case 23: v.jmprel = e.d_val; break;
      case 0x70000008: v.conflicts_offset = virtual_to_file_offset(file, e.d_val, v.conflictsno * 4); break;
      case 0x70000009: v.liblist_offset = virtual_to_file_offset(file, e.d_val, v.liblistno * 20); break;
      case 0x7000000a: v.local_gotno = e.d_val; break;
      case 0x7000000b: v.conflictsno = e.d_val; break;
      case 0x70000010: v.liblistno = e.d_val; break;
      case 0x70000011: v.symtabno = e.d_val; break;
      case 0x70000013: v.gotsym = e.d_val; break;
      case 0x70000029: v.options_offset = virtual_to_file_offset(file, e.d_val, 0); break;
      case 0x70000032: v.mips_pltgot = e.d_val; break;
      default: break;
    }
  }
  return v;
}

bool show_mips_dynamic_liblist(elf_file_view *file, const mips_dynamic_values &v) {
  // An absent list, or a run that did not ask for the dynamic display, counts as success. Only a
  // failed read gives false, and the caller then still shows the remaining MIPS tables.
  if (v.liblist_offset == 0 || v.liblistno == 0 || !want_dynamic) return true;
  auto *list = static_cast<uint8_t *>(
      read_file_data(nullptr, file, v.liblist_offset, 20, v.liblistno, "liblist section data"));
  if (list == nullptr) return false;
  std::printf(v.liblistno == 1 ? "\nSection '.liblist' contains %" PRIu64 " entry:\n"
                               : "\nSection '.liblist' contains %" PRIu64 " entries:\n",
              v.liblistno);
  std::fputs("     Library              Time Stamp          Checksum   Version Flags\n", stdout);
  static const struct {
    uint64_t bit;
    const char *text;
  } kFlags[] = {{0x1, " EXACT_MATCH"}, {0x2, " IGNORE_INT_VER"}, {0x4, " REQUIRE_MINOR"},
                {0x8, " EXPORTS"},     {0x10, " DELAY_LOAD"},    {0x20, " DELTA"}};
  for (uint64_t k = 0; k < v.liblistno; ++k) {
    // A record is five 4-byte fields: name offset, time stamp, checksum, version and flags.
    const uint8_t *e = list + 20 * k;
    const uint64_t name = fetch_value(e, 4);
    char when[32];
    if (!format_utc_time(fetch_value(e + 4, 4), when)) std::snprintf(when, sizeof when, "<corrupt>");
    std::printf("%3" PRIu64 ": ", k);
    const char *text = file->dynamic_strings != nullptr ? dynamic_string(file, name) : nullptr;
    if (text != nullptr)
      print_symbol_name(20, text);
    else
      std::printf("<corrupt: %9" PRId64 ">", static_cast<int64_t>(name));
    std::printf(" %s %#10" PRIx64 " %-7" PRId64, when, fetch_value(e + 8, 4),
                static_cast<int64_t>(fetch_value(e + 12, 4)));
    uint64_t flags = fetch_value(e + 16, 4);
    if (flags == 0) {
      std::fputs(" NONE", stdout);
    } else {
      for (const auto &f : kFlags) {
        if ((flags & f.bit) == 0) continue;
        std::fputs(f.text, stdout);
        // Each named bit is removed, so what is left at the end is exactly the unnamed bits,
        // printed in hex: 0x41 gives EXACT_MATCH 0x40.
        flags &= ~f.bit;
      }
      if (flags != 0) std::printf(" %#" PRIx64, flags);
    }
    std::putchar('\n');
  }
  std::free(list);
  return true;
}

// Prints the names in list order, each bringing its own leading blank. Bits not in the list are
// ignored.
void print_option_bits(uint64_t info, std::initializer_list<std::pair<uint64_t, const char *>> bits) {
  for (const auto &b : bits)
    if (info & b.first) std::fputs(b.second, stdout);
}

// The options records; false ends the MIPS display.
bool show_mips_options(elf_file_view *file, const mips_dynamic_values &v, bool *result) {
  if (v.options_offset == 0) return true;
  // The section header supplies only the size and the name for the heading; the bytes are read
  // from the offset found in the dynamic table. The first section of this type is used.
  const elf_section_header *options = nullptr;
  for (unsigned i = 0; file->sections != nullptr && i < file->header.e_shnum; ++i) {
    if (file->sections[i].sh_type == 0x7000000d) {
      options = &file->sections[i];
      break;
    }
  }
  if (options == nullptr) {
    elf_error("No MIPS_OPTIONS header found\n");
    *result = false;
    return false;
  }
  const uint64_t size = options->sh_size;
  // Also keeps size - 8 in the loop below from wrapping round to a huge bound.
  if (size < 8) {
    elf_error("The MIPS options section is too small.\n");
    *result = false;
    return false;
  }
  auto *data = static_cast<uint8_t *>(read_file_data(nullptr, file, v.options_offset, 1, size, "options"));
  if (data == nullptr) {
    *result = false;
    // Unlike the other failures here, a failed read lets the MIPS display go on; only the overall
    // result becomes false.
    return true;
  }
  uint64_t count = 0;
  // A first pass checks every record and counts them, so that the second can step by record size
  // without checking again. A minimum of 8 also ensures progress. With 48 bytes holding records of
  // 40 and 8, at takes the values 0 and 40 and count becomes 2. A tail shorter than a record
  // header is ignored.
  for (uint64_t at = 0; at <= size - 8;) {
    const unsigned record_size = data[at + 1];
    if (record_size < 8 || record_size > size - at) {
      elf_error("Invalid size (%u) for MIPS option\n", record_size);
      std::free(data);
      *result = false;
      return false;
    }
    ++count;
    at += record_size;
  }
  std::printf(count == 1 ? "\nSection '%s' contains %d entry:\n" : "\nSection '%s' contains %d entries:\n",
              section_display_name(file, options), static_cast<int>(count));
  const bool mips32 = file->header.e_machine == 8;
  for (uint64_t at = 0, n = 0; n < count; ++n) {
    const uint8_t *r = data + at;
    const unsigned kind = r[0];
    const unsigned record_size = r[1];
    const unsigned section = static_cast<unsigned>(fetch_value(r + 2, 2));
    const uint64_t info = fetch_value(r + 4, 4);
    at += record_size;
    switch (kind) {
      case 0: std::printf(" NULL       %d %" PRIx64, section, info); break;
      case 1: {
        std::fputs(" REGINFO    ", stdout);
        // The least size the fetches below need: 8 header bytes plus 24, or plus 32 in the wider
        // form, where the CPR masks start at 8 instead of 4 and the 8-byte GP value comes last.
        const unsigned form = mips32 ? 32 : 40;
        if (record_size < form) {
          std::fputs("<corrupt>\n", stdout);
          elf_error("Truncated MIPS REGINFO option\n");
          // Ends the record loop: continue raises n past count and the loop condition fails. The
          // data is still freed after the loop.
          n = count;
          continue;
        }
        const uint8_t *d = r + 8;
        if (mips32) {
          std::printf("GPR %08" PRIx64 "  GP 0x%" PRIx64 "\n", fetch_value(d, 4), fetch_value(d + 20, 4));
          // GP was read relative to the start of the body, so d may now move. After this step the
          // four CPR masks are at the same offsets from d in both forms.
          d += 4;
        } else {
          std::printf("GPR %08" PRIx64 "  GP 0x%" PRIx64 "\n", fetch_value(d, 4), fetch_value(d + 24, 8));
          d += 8;
        }
        std::printf("            CPR0 %08" PRIx64 "  CPR1 %08" PRIx64 "  CPR2 %08" PRIx64 "  CPR3 %08" PRIx64 "\n",
                    fetch_value(d, 4), fetch_value(d + 4, 4), fetch_value(d + 8, 4), fetch_value(d + 12, 4));
        // REGINFO has printed its whole body and its newline, so it must skip the byte dump below,
        // which would show the same bytes again.
        continue;
      }
      case 2:
        std::fputs(" EXCEPTIONS fpe_min(", stdout);
        // The low five bits are the minimum mask, bits 8 to 12 the maximum and bits 16 to 19 the
        // flags. An info of 0x10204 prints fpe_min(OFLO) fpe_max(UFLO) PAGE0.
        show_mips_fpe_mask(info & 0x1f);
        std::fputs(") fpe_max(", stdout);
        show_mips_fpe_mask((info >> 8) & 0x1f);
        std::putchar(')');
        print_option_bits(info, {{0x10000, " PAGE0"}, {0x20000, " SMM"}, {0x40000, " FPDBUG"}, {0x80000, " DISMISS"}});
        break;
      case 3:
        std::fputs(" PAD       ", stdout);
        print_option_bits(info, {{1, " PREFIX"}, {2, " POSTFIX"}, {4, " SYMBOL"}});
        break;
      case 4:
        std::fputs(" HWPATCH   ", stdout);
        print_option_bits(info, {{1, " R4KEOP"}, {2, " R8KPFETCH"}, {4, " R5KEOP"}, {8, " R5KCVTL"}});
        break;
      case 5: std::fputs(" FILL       ", stdout); break;
      case 6: std::fputs(" TAGS       ", stdout); break;
      case 7:
      case 8:
        std::fputs(kind == 7 ? " HWAND     " : " HWOR      ", stdout);
        print_option_bits(info, {{1, " R4KEOP_CHECKED"}, {2, " R4KEOP_CLEAN"}});
        break;
      case 9:
      case 10:
        std::printf(kind == 9 ? " GP_GROUP  %#06x  self-contained %#06x" : " IDENT     %#06x  self-contained %#06x",
                    static_cast<unsigned>(info & 0xffff), static_cast<unsigned>(info >> 16));
        break;
      default: std::printf(" %3d ???     %d %" PRIx64, kind, section, info); break;
    }
    // Whatever follows the 8-byte header is shown as text, with unprintable bytes as three octal
    // digits: 0x0a becomes \012. A record of exactly 8 bytes shows nothing here.
    for (unsigned i = 8; i < record_size; ++i) {
      const unsigned char c = r[i];
      if (ostrum_char_is(c, OSTRUM_CHAR_PRINT))
        std::printf("%c", c);
      else
        std::printf("\\%03o", c);
    }
    std::putchar('\n');
  }
  std::free(data);
  return true;
}

// The conflict list; false ends the MIPS display.
bool show_mips_conflicts(elf_file_view *file, const mips_dynamic_values &v, bool *result) {
  if (v.conflicts_offset == 0 || v.conflictsno == 0) return true;
  // The entries are only indexes into the dynamic symbols, so without that table there would be
  // nothing to show.
  if (file->dynamic_symbols == nullptr) {
    elf_error("conflict list found without a dynamic symbol table\n");
    *result = false;
    return false;
  }
  // An entry takes at least four bytes in the file, so a count above this cannot be real. It is
  // refused before any memory is asked for.
  if (v.conflictsno > file->file_size / 4) {
    elf_error("Overlarge number of conflicts detected: %" PRIx64 "\n", v.conflictsno);
    *result = false;
    return false;
  }
  const unsigned entry_size = class_is_32bit ? 4 : 8;
  auto *data = static_cast<uint8_t *>(
      read_file_data(nullptr, file, v.conflicts_offset, entry_size, v.conflictsno, "conflict"));
  if (data == nullptr) {
    *result = false;
    return false;
  }
  std::printf(v.conflictsno == 1 ? "\nSection '.conflict' contains %" PRIu64 " entry:\n"
                                 : "\nSection '.conflict' contains %" PRIu64 " entries:\n",
              v.conflictsno);
  std::fputs("  Num:    Index       Value  Name", stdout);
  std::putchar('\n');
  for (uint64_t k = 0; k < v.conflictsno; ++k) {
    // Held as a 32-bit value once read, whatever the entry size.
    const uint32_t index = static_cast<uint32_t>(fetch_value(data + k * entry_size, entry_size));
    std::printf("%5" PRIu64 ": %8" PRIu32 "  ", k, index);
    // An index out of range spoils only its own row; the result stays as it was.
    if (index < file->dynamic_symbol_count) {
      const elf_symbol &symbol = file->dynamic_symbols[index];
      print_address_value(symbol.st_value, VALUE_FULL_HEX);
      std::putchar(' ');
      print_mips_symbol_name(file, symbol, 25);
    } else {
      std::fputs("<corrupt symbol index>", stdout);
    }
    std::putchar('\n');
  }
  std::free(data);
  return true;
}

// The primary GOT of a dynamic object; false ends the MIPS display.
bool show_mips_primary_got(elf_file_view *file, const mips_dynamic_values &v, bool *result) {
  if (v.pltgot == 0 || v.local_gotno == 0) return true;
  // Keeps the subtraction for global_count below from wrapping.
  if (v.gotsym > v.symtabno) {
    elf_error("The GOT symbol offset (%" PRIu64 ") is greater than the symbol table size (%" PRIu64 ")\n",
              v.gotsym, v.symtabno);
    *result = false;
    return false;
  }
  const unsigned a = mips_address_size();
  const int w = mips_column_width();
  const uint64_t global_count = v.symtabno - v.gotsym;
  const uint64_t entries = v.local_gotno + global_count;
  // Checks in turn that the sum did not wrap, that entries * a fits in 64 bits, and that the table
  // does not run past the top of the address space. The plain arithmetic below relies on all
  // three.
  if (entries < v.local_gotno || entries > UINT64_MAX / a || v.pltgot + entries * a < v.pltgot) {
    elf_error("Too many GOT symbols: %" PRIu64 "\n", v.symtabno);
    *result = false;
    return false;
  }
  // The reserved entries are part of local_gotno, so local_end is counted from the start of the
  // table and the global entries fill the rest. With 4-byte addresses, pltgot 0x10000, 3 local
  // entries, gotsym 5 and symtabno 7, local_end is 0x1000c and end is 0x10014.
  const uint64_t local_end = v.pltgot + v.local_gotno * a;
  const uint64_t got_size = entries * a;
  const uint64_t end = v.pltgot + got_size;
  const uint64_t offset = virtual_to_file_offset(file, v.pltgot, got_size);
  // A failed read is not fatal: the headings and the first address are still printed, with
  // <unknown> for the word, and the loop below then stops.
  auto *data = static_cast<uint8_t *>(read_file_data(nullptr, file, offset, 1, got_size, "Global Offset Table data"));
  std::fputs("\nPrimary GOT:\n", stdout);
  std::fputs(" Canonical gp value: ", stdout);
  print_address_value(v.pltgot + 0x7ff0, VALUE_LONG_HEX);
  std::fputs("\n\n", stdout);
  std::fputs(" Reserved entries:\n", stdout);
  std::printf("  %*s %10s %*s Purpose\n", w, "Address", "Access", w, "Initial");
  uint64_t entry = show_mips_got_entry(data, v.pltgot, v.pltgot, end);
  std::fputs(" Lazy resolver\n", stdout);
  // A loop that runs once, so that each break leads to the one free below.
  do {
    if (entry == kNoEntry) break;
    if (data == nullptr) {
      std::putchar('\n');
      break;
    }
    // The second entry is a module pointer only when its top bit is set, bit 31 or bit 63 by
    // address size. Otherwise entry is not advanced and the word is listed as the first local
    // entry.
    if (entry + a <= end && (fetch_value(data + (entry - v.pltgot), a) >> (a * 8 - 1)) != 0) {
      entry = show_mips_got_entry(data, v.pltgot, entry, end);
      std::fputs(" Module pointer (Tolmer extension)\n", stdout);
      if (entry == kNoEntry) break;
    }
    std::putchar('\n');
    if (entry < local_end) {
      std::fputs(" Local entries:\n", stdout);
      std::printf("  %*s %10s %*s\n", w, "Address", "Access", w, "Initial");
      while (entry < local_end) {
        entry = show_mips_got_entry(data, v.pltgot, entry, end);
        std::putchar('\n');
        if (entry == kNoEntry) break;
      }
      // The break inside the while leaves only that loop, so the end mark is tested again here to
      // leave the whole display.
      if (entry == kNoEntry) break;
      std::putchar('\n');
    }
    if (v.gotsym < v.symtabno) {
      std::fputs(" Global entries:\n", stdout);
      std::printf("  %*s %10s %*s %*s %-7s %3s %s\n", w, "Address", "Access", w, "Initial", w, "Sym.Val.", "Type",
                  "Ndx", "Name");
      // Symbol index and entry address advance together: the first global entry belongs to symbol
      // gotsym, the next to gotsym + 1. This holds only if entry has reached local_end by now.
      for (uint64_t i = v.gotsym; i < v.symtabno; ++i) {
        entry = show_mips_got_entry(data, v.pltgot, entry, end);
        std::putchar(' ');
        if (file->dynamic_symbols == nullptr)
          std::fputs("<no dynamic symbols>", stdout);
        else if (i < file->dynamic_symbol_count)
          print_mips_got_symbol(file, file->dynamic_symbols[i], class_is_32bit ? 27 : 83);
        else
          std::printf("<symbol index %" PRIu64 " exceeds number of dynamic symbols>", i);
        std::putchar('\n');
        // Tested after the symbol has been printed, so the row of a corrupt entry is still
        // complete.
        if (entry == kNoEntry) break;
      }
      std::putchar('\n');
    }
  } while (false);
  std::free(data);
  return true;
}

// The GOT of a static object, from its .got section.
void show_mips_static_got(elf_file_view *file) {
  elf_section_header *got = find_section_by_name(file, ".got");
  if (got == nullptr) return;
  const unsigned a = mips_address_size();
  const int w = mips_column_width();
  const uint64_t start = got->sh_addr;
  const uint64_t end = start + got->sh_size;
  auto *data = static_cast<uint8_t *>(
      read_file_data(nullptr, file, got->sh_offset, 1, got->sh_size, "Global Offset Table data"));
  std::fputs("\nStatic GOT:\n", stdout);
  std::fputs(" Canonical gp value: ", stdout);
  print_address_value(start + 0x7ff0, VALUE_LONG_HEX);
  std::fputs("\n\n", stdout);
  uint64_t entry = start;
  do {
    // With no data only the title and the gp value are shown. This function returns nothing, so a
    // failed read does not change the result of the MIPS display.
    if (data == nullptr) break;
    // There are no dynamic counts to go by here, so the contents decide: a zero first word is
    // taken as the reserved entry, and a second word with its top bit set as reserved too. If the
    // first word is not zero, all entries are listed as local.
    if (entry + a <= end && fetch_value(data, a) == 0) {
      std::fputs(" Reserved entries:\n", stdout);
      std::printf("  %*s %10s %*s\n", w, "Address", "Access", w, "Value");
      entry = show_mips_got_entry(data, start, entry, end);
      std::putchar('\n');
      if (entry == kNoEntry) break;
      if (entry + a <= end && (fetch_value(data + (entry - start), a) >> (a * 8 - 1)) != 0) {
        entry = show_mips_got_entry(data, start, entry, end);
        std::putchar('\n');
        if (entry == kNoEntry) break;
      }
      std::putchar('\n');
    }
    if (entry < end) {
      std::fputs(" Local entries:\n", stdout);
      std::printf("  %*s %10s %*s\n", w, "Address", "Access", w, "Value");
      // Runs to the end of the section. A tail shorter than an address makes show_mips_got_entry
      // warn and answer kNoEntry, which ends the list: a size of 10 with 4-byte addresses shows
      // two entries and one corrupt row.
      while (entry < end) {
        entry = show_mips_got_entry(data, start, entry, end);
        std::putchar('\n');
        if (entry == kNoEntry) break;
      }
      if (entry == kNoEntry) break;
      std::putchar('\n');
    }
  } while (false);
  std::free(data);
}

// The PLT GOT and the symbols of its relocations.
bool show_mips_plt_got(elf_file_view *file, const mips_dynamic_values &v) {
  if (v.mips_pltgot == 0 || v.jmprel == 0 || v.pltrel == 0 || v.pltrelsz == 0) return true;
  elf_reloc *relocs = nullptr;
  uint64_t count = 0;
  const uint64_t rel_offset = virtual_to_file_offset(file, v.jmprel, v.pltrelsz);
  // The value 7 selects entries with an addend; any other nonzero value is read as entries without
  // one. The array comes back through relocs and is freed here.
  const bool ok = v.pltrel == 7 ? read_rela_entries(file, rel_offset, v.pltrelsz, &relocs, &count)
                                : read_rel_entries(file, rel_offset, v.pltrelsz, &relocs, &count);
  if (!ok) return false;
  const unsigned a = mips_address_size();
  const int w = mips_column_width();
  // Keeps (count + 2) * a below from overflowing; the 2 stands for the reserved entries ahead of
  // those that belong to relocations.
  if (count > UINT64_MAX / a - 2) {
    std::free(relocs);
    return false;
  }
  const uint64_t size = (count + 2) * a;
  auto *data = static_cast<uint8_t *>(read_file_data(
      nullptr, file, virtual_to_file_offset(file, v.mips_pltgot, size), 1, size, "Procedure Linkage Table data"));
  if (data == nullptr) {
    std::free(relocs);
    return false;
  }
  std::fputs("\nPLT GOT:\n\n", stdout);
  std::fputs(" Reserved entries:\n", stdout);
  std::printf("  %*s %*s Purpose\n", w, "Address", w, "Initial");
  uint64_t entry = show_mips_pltgot_entry(data, v.mips_pltgot, v.mips_pltgot);
  std::fputs(" PLT lazy resolver\n", stdout);
  entry = show_mips_pltgot_entry(data, v.mips_pltgot, entry);
  std::fputs(" Module pointer\n", stdout);
  std::putchar('\n');
  std::fputs(" Entries:\n", stdout);
  std::printf("  %*s %*s %*s %-7s %3s %s\n", w, "Address", w, "Initial", w, "Sym.Val.", "Type", "Ndx", "Name");
  // Relocation i belongs to the entry i places after the two reserved ones, so the two calls above
  // must come first to bring entry to the right address.
  for (uint64_t i = 0; i < count; ++i) {
    entry = show_mips_pltgot_entry(data, v.mips_pltgot, entry);
    std::putchar(' ');
    // The symbol index is the upper part of r_info: above the low 8 bits in 32-bit files, above
    // the low 32 in 64-bit ones. A 32-bit r_info of 0x507 gives symbol 5.
    const uint64_t index = relocs[i].r_info >> (class_is_32bit ? 8 : 32);
    if (index < file->dynamic_symbol_count)
      print_mips_got_symbol(file, file->dynamic_symbols[index], class_is_32bit ? 38 : 94);
    else
      std::printf("<corrupt symbol index: %" PRIu64 ">", index);
    std::putchar('\n');
  }
  std::putchar('\n');
  std::free(data);
  std::free(relocs);
  return true;
}

// The MIPS display: the "gnu" attributes, the ABI flags, and for dynamic
// objects the library list, options, conflicts and global offset tables (the
// static GOT for objects without a dynamic section).
bool show_mips_specific(elf_file_view *file) {
  // With no public vendor name, only "gnu" parts are decoded; parts of other vendors are shown in
  // hex.
  bool result = show_attribute_sections(file, nullptr, 0x6ffffff5, nullptr, show_mips_toolchain_attribute);
  elf_section_header *flags = find_section_by_name(file, ".MIPS.abiflags");
  if (flags != nullptr) {
    // The fixed offsets used below, up to the four bytes at d + 20, take up exactly 24 bytes, so
    // any other size is refused.
    if (flags->sh_size != 24) {
      elf_error("Corrupt MIPS ABI Flags section.\n");
      result = false;
    } else if (auto *d = static_cast<uint8_t *>(
                   read_file_data(nullptr, file, flags->sh_offset, 1, 24, "MIPS ABI Flags section"))) {
      std::printf("\nMIPS ABI Flags Version: %d\n", static_cast<int>(fetch_value(d, 2)));
      std::printf("\nISA: MIPS%d", d[2]);
      // A revision of 0 or 1 is left out: level 32 with revision 1 prints MIPS32, with revision 2
      // MIPS32r2.
      if (d[3] > 1) std::printf("r%d", d[3]);
      std::printf("\nGPR size: %d", register_size(d[4]));
      std::printf("\nCPR1 size: %d", register_size(d[5]));
      std::printf("\nCPR2 size: %d", register_size(d[6]));
      std::fputs("\nFP ABI: ", stdout);
      show_mips_fp_abi(d[7]);
      // No leading newline here, unlike the neighbouring fields, because show_mips_fp_abi has
      // already ended its line.
      std::fputs("ISA Extension: ", stdout);
      print_isa_extension(static_cast<uint32_t>(fetch_value(d + 8, 4)));
      std::fputs("\nASEs:", stdout);
      print_ase_mask(static_cast<uint32_t>(fetch_value(d + 12, 4)));
      std::printf("\nFLAGS 1: %8.8" PRIx64, fetch_value(d + 16, 4));
      std::printf("\nFLAGS 2: %8.8" PRIx64, fetch_value(d + 20, 4));
      std::putchar('\n');
      std::free(d);
    }
  }
  // The displays after this point live on values from the dynamic table. An object without one
  // gets the section-based GOT instead.
  if (file->dynamic_entries == nullptr) {
    show_mips_static_got(file);
    return result;
  }
  const mips_dynamic_values v = read_mips_dynamic_values(file);
  if (!show_mips_dynamic_liblist(file, v)) result = false;
  // A false answer from any of these four ends the display at once, and the tables after it are
  // not shown. The library list above only marks the result and lets the others follow.
  if (!show_mips_options(file, v, &result)) return false;
  if (!show_mips_conflicts(file, v, &result)) return false;
  if (!show_mips_primary_got(file, v, &result)) return false;
  if (!show_mips_plt_got(file, v)) return false;
  return result;
}

bool show_nds32_flags(elf_file_view *file) {
  elf_section_header *s = find_section_by_name(file, ".nds32_e_flags");
  // A missing or short section is no error: there is just nothing to show.
  if (s == nullptr || s->sh_size < 4) return true;
  std::fputs("\nNDS32 elf flags section:\n", stdout);
  uint8_t word[4];
  // Reads into the local array, so nothing has to be freed. Its name hides the function word()
  // within this function.
  if (read_file_data(word, file, s->sh_offset, 1, 4, "NDS32 elf flags section") == nullptr) return false;
  static const char *const kTexts[] = {"(VEC_SIZE):\tNo entry.\n", "(VEC_SIZE):\t4 bytes\n",
                                       "(VEC_SIZE):\t16 bytes\n", "(VEC_SIZE):\treserved\n"};
  // Only the low two bits count, and they cover the four texts: a value of 6 gives index 2, 16
  // bytes.
  std::fputs(kTexts[fetch_value(word, 4) & 3], stdout);
  return true;
}

}  // namespace

bool show_library_lists(elf_file_view *file) {
  bool result = true;
  for (unsigned i = 0; file->sections != nullptr && i < file->header.e_shnum; ++i) {
    const elf_section_header *s = &file->sections[i];
    // A list whose sh_link is no valid section index is passed over silently, because the names
    // could not be looked up. This check also covers the indexing of file->sections below.
    if (s->sh_type != 0x6ffffff7 || s->sh_link >= file->header.e_shnum) continue;
    auto *data = static_cast<uint8_t *>(read_file_data(nullptr, file, s->sh_offset, 1, s->sh_size, "liblist section data"));
    if (data == nullptr) {
      result = false;
      continue;
    }
    const elf_section_header &link = file->sections[s->sh_link];
    auto *strings = static_cast<char *>(read_file_data(nullptr, file, link.sh_offset, 1, link.sh_size, "liblist string table"));
    // The records are walked in steps of 20 bytes, so another entry size is refused. Both buffers
    // are freed before going on; free accepts the null that a failed string read leaves.
    if (strings == nullptr || s->sh_entsize != 20) {
      std::free(data);
      std::free(strings);
      result = false;
      continue;
    }
    // Rounds down, so bytes after the last full record are ignored.
    const uint64_t count = s->sh_size / 20;
    std::printf("\nLibrary list section '%s' contains %" PRIu64 " entries:\n", section_display_name(file, s), count);
    std::fputs("     Library              Time Stamp          Checksum   Version Flags\n", stdout);
    for (uint64_t k = 0; k < count; ++k) {
      const uint8_t *e = data + 20 * k;
      const uint64_t name = fetch_value(e, 4);
      char when[32];
      if (!format_utc_time(fetch_value(e + 4, 4), when)) std::snprintf(when, sizeof when, "<corrupt>");
      std::printf("%3" PRIu64 ": ", k);
      // The name is shown as symbol names are, in 20 columns (or whole with -W); a
      // character that does not fit whole is left out, never cut.
      std::string text;
      unsigned columns = 0;
      // The name is an offset into the linked string table; one outside it prints <corrupt>,
      // padded like any other name.
      if (name < link.sh_size) {
        const char *p = strings + name;
        const char *end = p + std::strlen(p);
        while (p < end) {
          const shown_char shown = show_file_char(p, static_cast<size_t>(end - p));
          // The width is tested before the character is added, so a two-column character at column
          // 19 is left out and the name ends at 19 columns.
          if (!dwarf_wide && columns + shown.columns > 20) break;
          text.append(shown.text, shown.text_size);
          columns += shown.columns;
          // A character has three separate sizes: the bytes it takes in the file, the bytes of its
          // shown text and the columns it fills. p moves by the first, text grows by the second,
          // and only the third counts towards the 20.
          p += shown.length;
        }
      } else {
        text = "<corrupt>";
        columns = static_cast<unsigned>(text.size());
      }
      std::fputs(text.c_str(), stdout);
      // The padding is worked out by hand because a printf width counts bytes, not columns.
      // <corrupt> fills 9 columns and gets 11 blanks.
      if (columns < 20) std::printf("%*s", static_cast<int>(20 - columns), "");
      std::printf(" %s %#010" PRIx64 " %-7" PRId64 " %-7" PRId64 "\n", when, fetch_value(e + 8, 4),
                  static_cast<int64_t>(fetch_value(e + 12, 4)), static_cast<int64_t>(fetch_value(e + 16, 4)));
    }
    std::free(data);
    std::free(strings);
  }
  return result;
}

// The machine decides which vendor name is public, which section type is accepted besides
// 0x6ffffff5, and which two displays are used. Machines that pass a null name have only "gnu"
// attributes decoded. A new machine needs a processor display in any case, since "gnu" parts call
// it without a null test.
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
      // This machine does not go through the attribute walk at all; only its flags section is
      // shown.
      return show_nds32_flags(file);
    case 243:
      return show_attribute_sections(file, "riscv", 0x70000003, show_riscv_attribute, show_generic_attribute);
    default:
      // For other machines "gnu" is itself the public name, so its subsections go to the string
      // and hex display. show_generic_attribute is reached only after an unknown subsection tag
      // has switched the public display off.
      return show_attribute_sections(file, "gnu", 0x6ffffff5, show_unknown_toolchain_attribute,
                                     show_generic_attribute);
  }
}
