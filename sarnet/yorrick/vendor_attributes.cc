// The public attribute displays of the processor vendors: "aeabi" (Arm),
// "ARC", "c6xabi" (TI C6000) and "mspabi" (MSP430). Each reads one attribute
// and answers the position after it, never beyond the end.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <elfhelp/elf_bytes.h>

#include "attributes.h"
#include "yorrick.h"

namespace {

// A string value: printed up to its NUL (or the end), or the marker when
// fewer than two bytes are left.
const uint8_t *print_string_value(const uint8_t *p, const uint8_t *end, const char *marker) {
  if (end - p >= 2) return print_attribute_text(p, end);
  std::fputs(marker, stdout);
  return end;
}

// Reads a number and then a string, in that order. The uleb read moves p past the flag, so the
// vendor text starts wherever the number stopped. Shared by the Arm and C6000 displays, which
// print their own label first. The line break is added here because neither the text nor the
// marker brings one.
const uint8_t *print_compatibility(const uint8_t *p, const uint8_t *end) {
  const uint64_t flag = read_attribute_uleb(p, end, __LINE__);
  std::printf("flag = %d, vendor = ", static_cast<int>(flag));
  p = print_string_value(p, end, "<corrupt>");
  std::putchar('\n');
  return p;
}

// Indexed directly by the attribute's value, so order matters: 10 gives "v7" and 17 gives
// "v8-M.mainline". Entries 18 to 20 only hold places, which keeps "v8.1-M.mainline" at 21. The
// table sits outside arm_row_for because the also_compatible_with case in show_arm_attribute uses
// it too, with its size written there as 22; a new entry needs that bound raised as well.
const char *const kCpuArch[] = {"Pre-v4", "v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6T2", "v6K", "v7",
                                "v6-M", "v6S-M", "v7E-M", "v8", "v8-R", "v8-M.baseline", "v8-M.mainline", "", "", "",
                                "v8.1-M.mainline"};

struct arm_row {
  unsigned tag;
  const char *name;
  char form;  // 's' string, 'x' special, 'l' list
  // Set only for form 'l'; the other forms carry nullptr and a count of 0, so these two fields may
  // be used only after the form has been checked.
  const char *const *values;
  unsigned count;
};

// Finds the row by a linear scan, so the rows may stand in any order as long as no tag appears
// twice. The result points into a static table and stays valid for the whole run; nullptr means
// the tag has no row. In the text arrays below, the position of an entry is the attribute value it
// describes, so entries can be appended but not reordered.
const arm_row *arm_row_for(unsigned tag) {
  static const char *const kNoYes[] = {"No", "Yes"};
  static const char *const kThumb[] = {"No", "Thumb-1", "Thumb-2", "Yes"};
  static const char *const kFp[] = {"No", "VFPv1", "VFPv2", "VFPv3", "VFPv3-D16", "VFPv4", "VFPv4-D16",
                                    "FP for ARMv8", "FPv5/FP-D16 for ARMv8"};
  static const char *const kWmmx[] = {"No", "WMMXv1", "WMMXv2"};
  static const char *const kSimd[] = {"No", "NEONv1", "NEONv1 with Fused-MAC", "NEON for ARMv8", "NEON for ARMv8.1"};
  static const char *const kPcs[] = {"None", "Bare platform", "Linux application", "Linux DSO", "PalmOS 2004",
                                     "PalmOS (reserved)", "SymbianOS 2004", "SymbianOS (reserved)"};
  static const char *const kR9[] = {"V6", "SB", "TLS", "Unused"};
  static const char *const kRw[] = {"Absolute", "PC-relative", "SB-relative", "None"};
  static const char *const kRo[] = {"Absolute", "PC-relative", "None"};
  static const char *const kGot[] = {"None", "direct", "GOT-indirect"};
  static const char *const kWchar[] = {"None", "??? 1", "2", "??? 3", "4"};
  static const char *const kUnusedNeeded[] = {"Unused", "Needed"};
  static const char *const kDenormal[] = {"Unused", "Needed", "Sign only"};
  static const char *const kNumber[] = {"Unused", "Finite", "RTABI", "IEEE 754"};
  static const char *const kEnum[] = {"Unused", "small", "int", "forced to int"};
  static const char *const kHardFp[] = {"As Tag_FP_arch", "SP only", "Reserved", "Deprecated"};
  static const char *const kVfpArgs[] = {"AAPCS", "VFP registers", "custom", "compatible"};
  static const char *const kWmmxArgs[] = {"AAPCS", "WMMX registers", "custom"};
  static const char *const kOpt[] = {"None", "Prefer Speed", "Aggressive Speed", "Prefer Size", "Aggressive Size",
                                     "Prefer Debug", "Aggressive Debug"};
  static const char *const kFpOpt[] = {"None", "Prefer Speed", "Aggressive Speed", "Prefer Size", "Aggressive Size",
                                       "Prefer Accuracy", "Aggressive Accuracy"};
  static const char *const kUnaligned[] = {"None", "v6"};
  static const char *const kAllowed[] = {"Not Allowed", "Allowed"};
  static const char *const kFp16[] = {"None", "IEEE 754", "Alternative Format"};
  static const char *const kDiv[] = {"Allowed in Thumb-ISA, v7-R or v7-M", "Not allowed",
                                     "Allowed in v7-A with integer division extension"};
  static const char *const kDsp[] = {"Follow architecture", "Allowed"};
  static const char *const kMve[] = {"No MVE", "MVE Integer only", "MVE Integer and FP"};
  static const char *const kVirt[] = {"Not Allowed", "TrustZone", "Virtualization Extensions",
                                      "TrustZone and Virtualization Extensions"};
// Expands to two initialisers, the array and its length, so the count follows the array when texts
// are added. It works only on true arrays; with a pointer, sizeof would give the wrong length.
#define L(a) a, static_cast<unsigned>(sizeof a / sizeof a[0])
  static const arm_row kRows[] = {
      {4, "CPU_raw_name", 's', nullptr, 0},          {5, "CPU_name", 's', nullptr, 0},
      {6, "CPU_arch", 'l', L(kCpuArch)},             {7, "CPU_arch_profile", 'x', nullptr, 0},
      {8, "ARM_ISA_use", 'l', L(kNoYes)},            {9, "THUMB_ISA_use", 'l', L(kThumb)},
      {10, "FP_arch", 'l', L(kFp)},                  {11, "WMMX_arch", 'l', L(kWmmx)},
      {12, "Advanced_SIMD_arch", 'l', L(kSimd)},     {13, "PCS_config", 'l', L(kPcs)},
      {14, "ABI_PCS_R9_use", 'l', L(kR9)},           {15, "ABI_PCS_RW_data", 'l', L(kRw)},
      {16, "ABI_PCS_RO_data", 'l', L(kRo)},          {17, "ABI_PCS_GOT_use", 'l', L(kGot)},
      {18, "ABI_PCS_wchar_t", 'l', L(kWchar)},       {19, "ABI_FP_rounding", 'l', L(kUnusedNeeded)},
      {20, "ABI_FP_denormal", 'l', L(kDenormal)},    {21, "ABI_FP_exceptions", 'l', L(kUnusedNeeded)},
      {22, "ABI_FP_user_exceptions", 'l', L(kUnusedNeeded)}, {23, "ABI_FP_number_model", 'l', L(kNumber)},
      {24, "ABI_align_needed", 'x', nullptr, 0},     {25, "ABI_align_preserved", 'x', nullptr, 0},
      {26, "ABI_enum_size", 'l', L(kEnum)},          {27, "ABI_HardFP_use", 'l', L(kHardFp)},
      {28, "ABI_VFP_args", 'l', L(kVfpArgs)},        {29, "ABI_WMMX_args", 'l', L(kWmmxArgs)},
      {30, "ABI_optimization_goals", 'l', L(kOpt)},  {31, "ABI_FP_optimization_goals", 'l', L(kFpOpt)},
      {32, "compatibility", 'x', nullptr, 0},        {34, "CPU_unaligned_access", 'l', L(kUnaligned)},
      {36, "FP_HP_extension", 'l', L(kAllowed)},     {38, "ABI_FP_16bit_format", 'l', L(kFp16)},
      {42, "MPextension_use", 'l', L(kAllowed)},     {44, "DIV_use", 'l', L(kDiv)},
      {46, "DSP_extension", 'l', L(kDsp)},           {48, "MVE_arch", 'l', L(kMve)},
      {64, "nodefaults", 'x', nullptr, 0},           {65, "also_compatible_with", 'x', nullptr, 0},
      {66, "T2EE_use", 'l', L(kAllowed)},            {67, "conformance", 's', nullptr, 0},
      {68, "Virtualization_use", 'l', L(kVirt)},     {70, "MPextension_use_legacy", 'l', L(kAllowed)}};
#undef L
  for (const arm_row &r : kRows)
    if (r.tag == tag) return &r;
  return nullptr;
}

// The value is an exponent: 4 prints 1 << 4 = 16 and 12 prints 4096. The caller deals with 0 to 3
// itself, so only 4 and up arrive here. The upper bound also keeps the shift well within an int;
// larger values are printed as plain numbers.
void print_alignment(uint64_t value) {
  if (value <= 12)
    std::printf("8-byte and up to %d-byte extended\n", 1 << value);
  else
    std::printf("??? (%d)\n", static_cast<int>(value));
}

}  // namespace

const uint8_t *show_arm_attribute(const uint8_t *p, const uint8_t *end) {
  const uint64_t tag = read_attribute_uleb(p, end, __LINE__);
  // The range check comes before the narrowing cast. Without it, a tag of 2^32 + 6 would be cut
  // down to 6 and shown as CPU_arch.
  const arm_row *row = tag <= UINT_MAX ? arm_row_for(static_cast<unsigned>(tag)) : nullptr;
  if (row == nullptr) return show_tag_value(static_cast<int>(tag), p, end);
  std::printf("  Tag_%s: ", row->name);
  // The label is already out, so -1 is passed in place of the tag number, unlike the call for
  // unknown tags above.
  if (row->form == 's') return show_tag_value(-1, p, end);
  if (row->form == 'l') {
    const uint64_t value = read_attribute_uleb(p, end, __LINE__);
    if (value < row->count)
      std::printf("%s\n", row->values[value]);
    else
      std::printf("??? (%d)\n", static_cast<int>(value));
    return p;
  }
  // Only rows of form 'x' get this far: 7, 24, 25, 32, 64 and 65. A new 'x' row needs its own case
  // here, or it would be handled as 65 by the default branch.
  switch (tag) {
    case 7: {
      const uint64_t value = read_attribute_uleb(p, end, __LINE__);
      switch (value) {
        case 0: std::fputs("None\n", stdout); break;
        // Apart from 0, the profile is stored as a character code, so the number 65 means 'A' and
        // prints "Application".
        case 'A': std::fputs("Application\n", stdout); break;
        case 'M': std::fputs("Microcontroller\n", stdout); break;
        case 'R': std::fputs("Realtime\n", stdout); break;
        case 'S': std::fputs("Application or Realtime\n", stdout); break;
        default: std::printf("??? (%d)\n", static_cast<int>(value));
      }
      return p;
    }
    // The two alignment tags share their layout but not the meaning of 1 and 2: a value of 2 is
    // "4-byte" for tag 24 and "8-byte" for tag 25. From 4 upwards the value is an exponent, so 5
    // is shown as up to 32-byte extended.
    case 24:
    case 25: {
      const uint64_t value = read_attribute_uleb(p, end, __LINE__);
      if (value == 0)
        std::fputs("None\n", stdout);
      else if (value == 1)
        std::fputs(tag == 24 ? "8-byte\n" : "8-byte, except leaf SP\n", stdout);
      else if (value == 2)
        std::fputs(tag == 24 ? "4-byte\n" : "8-byte\n", stdout);
      else if (value == 3)
        std::fputs("??? 3\n", stdout);
      else
        print_alignment(value);
      return p;
    }
    case 32:
      return print_compatibility(p, end);
    // The presence of the tag is what counts: "True" is printed without looking at the value. One
    // byte is stepped over, and p stays put when nothing is left.
    case 64:
      std::fputs("True\n", stdout);
      return p < end ? p + 1 : p;
    // The value is itself an attribute, a tag followed by its own value. Only a nested tag 6,
    // CPU_arch, is decoded: the bytes 6, 10, 0 print "v7".
    default: {  // 65, also_compatible_with
      const uint64_t first = read_attribute_uleb(p, end, __LINE__);
      if (first == 6) {
        const uint64_t arch = read_attribute_uleb(p, end, __LINE__);
        if (arch < 22)
          std::printf("%s\n", kCpuArch[arch]);
        else
          std::printf("??? (%d)\n", static_cast<int>(arch));
      } else {
        std::fputs("???\n", stdout);
      }
      // Skips whatever remains of the nested attribute up to and including its NUL, so that the
      // next attribute starts at the right place even when the nested tag was not understood.
      // Without a NUL the rest is given up and end is returned.
      const uint8_t *nul = p < end ? static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p))) : nullptr;
      return nul != nullptr ? nul + 1 : end;
    }
  }
}

const uint8_t *show_arc_attribute(const uint8_t *p, const uint8_t *end) {
  const uint64_t tag = read_attribute_uleb(p, end, __LINE__);
  // Captures p by reference, so each call also moves the position that the cases return. It must
  // therefore be called exactly once per attribute, and before p is returned.
  auto value = [&]() { return read_attribute_uleb(p, end, __LINE__); };
  switch (tag) {
    case 4: {
      static const char *const kTexts[] = {"Absent/Non standard\n", "Bare metal/mwdt\n", "Bare metal/newlib\n",
                                           "Linux/uclibc\n", "Linux/glibc\n"};
      const uint64_t v = value();
      std::fputs("  Tag_ARC_PCS_config: ", stdout);
      std::fputs(v < 5 ? kTexts[v] : "Unknown\n", stdout);
      return p;
    }
    case 5: {
      static const char *const kTexts[] = {"Absent\n", "ARC6xx\n", "ARC7xx\n", "ARCEM\n", "ARCHS\n"};
      const uint64_t v = value();
      std::fputs("  Tag_ARC_CPU_base: ", stdout);
      std::fputs(v < 5 ? kTexts[v] : "Absent\n", stdout);
      return p;
    }
    // Values 1 to 15 are core numbers, so 3 prints "Core3"; 16 and above print "Unknown".
    case 6: {
      const uint64_t v = value();
      std::fputs("  Tag_ARC_CPU_variation: ", stdout);
      if (v == 0)
        std::fputs("Absent\n", stdout);
      else if (v <= 15)
        std::printf("Core%d\n", static_cast<int>(v));
      else
        std::fputs("Unknown\n", stdout);
      return p;
    }
    case 7: std::fputs("  Tag_ARC_CPU_name: ", stdout); return show_tag_value(-1, p, end);
    case 8: std::printf("  Tag_ARC_ABI_rf16: %s\n", value() != 0 ? "yes" : "no"); return p;
    case 9: std::printf("  Tag_ARC_ABI_osver: v%d\n", static_cast<int>(value())); return p;
    case 10:
    case 11: {
      static const char *const kTexts[] = {"Absent\n", "MWDT\n", "Tolmer\n"};
      const uint64_t v = value();
      std::fputs(tag == 10 ? "  Tag_ARC_ABI_sda: " : "  Tag_ARC_ABI_pic: ", stdout);
      std::fputs(v < 3 ? kTexts[v] : "Unknown\n", stdout);
      return p;
    }
    case 12: std::printf("  Tag_ARC_ABI_tls: %s\n", value() != 0 ? "r25" : "none"); return p;
    case 13: std::printf("  Tag_ARC_ABI_enumsize: %s\n", value() != 0 ? "default" : "smallest"); return p;
    case 14: std::printf("  Tag_ARC_ABI_exceptions: %s\n", value() != 0 ? "OPTFP" : "default"); return p;
    case 15: std::printf("  Tag_ARC_ABI_double_size: %d\n", static_cast<int>(value())); return p;
    case 16: std::fputs("  Tag_ARC_ISA_config: ", stdout); return show_tag_value(-1, p, end);
    case 17: std::fputs("  Tag_ARC_ISA_apex: ", stdout); return show_tag_value(-1, p, end);
    case 18: std::printf("  Tag_ARC_ISA_mpy_option: %d\n", static_cast<int>(value())); return p;
    case 20: std::printf("  Tag_ARC_ATR_version: %d\n", static_cast<int>(value())); return p;
    // Only the lowest bit of the tag is handed on, so tag 19 arrives as 1 and tag 22 as 0; the
    // number itself is not passed.
    default: return show_tag_value(static_cast<int>(tag & 1), p, end);
  }
}

const uint8_t *show_c6000_attribute(const uint8_t *p, const uint8_t *end) {
  const uint64_t tag = read_attribute_uleb(p, end, __LINE__);
  // One row per tag whose value is a single number looked up in a text table. Labels and texts are
  // complete strings, the texts with their own line breaks, so the loop below can write them
  // unchanged.
  struct row {
    unsigned tag;
    const char *label;
    const char *const *texts;
    unsigned count;
  };
  // The nullptr entries mark values 2 and 5, which have no name but must keep their places so that
  // 6 still finds "C64x".
  static const char *const kIsa[] = {"None\n", "C62x\n", nullptr, "C67x\n", "C67x+\n", nullptr, "C64x\n", "C64x+\n",
                                     "C674x\n"};
  static const char *const kWchar[] = {"Not used\n", "2 bytes\n", "4 bytes\n"};
  static const char *const kStack[] = {"8-byte\n", "16-byte\n"};
  static const char *const kDsbt[] = {"DSBT addressing not used\n", "DSBT addressing used\n"};
  static const char *const kPid[] = {"Data addressing position-dependent\n",
                                     "Data addressing position-independent, GOT near DP\n",
                                     "Data addressing position-independent, GOT far from DP\n"};
  static const char *const kPic[] = {"Code addressing position-dependent\n", "Code addressing position-independent\n"};
  // The value is an index, not a size: 0 is 8-byte, 1 is 4-byte and 2 is 16-byte.
  static const char *const kArray[] = {"8-byte\n", "4-byte\n", "16-byte\n"};
#define R(t, l, a) {t, l, a, static_cast<unsigned>(sizeof a / sizeof a[0])}
  static const row kRows[] = {R(4, "  Tag_ISA: ", kIsa),
                              R(6, "  Tag_ABI_wchar_t: ", kWchar),
                              R(8, "  Tag_ABI_stack_align_needed: ", kStack),
                              R(10, "  Tag_ABI_stack_align_preserved: ", kStack),
                              R(12, "  Tag_ABI_DSBT: ", kDsbt),
                              R(14, "  Tag_ABI_PID: ", kPid),
                              R(16, "  Tag_ABI_PIC: ", kPic),
                              R(18, "  Tag_ABI_array_object_alignment: ", kArray),
                              R(20, "  Tag_ABI_array_object_align_expected: ", kArray)};
#undef R
  for (const row &r : kRows) {
    // The row's tag is widened to 64 bits for this comparison, so an oversized tag cannot match by
    // truncation and no range check is needed.
    if (r.tag != tag) continue;
    const uint64_t value = read_attribute_uleb(p, end, __LINE__);
    std::fputs(r.label, stdout);
    if (value < r.count && r.texts[value] != nullptr)
      std::fputs(r.texts[value], stdout);
    else
      std::printf("??? (%d)\n", static_cast<int>(value));
    return p;
  }
  // Tags 32 and 67 stay out of the table because their data includes a string, which the single
  // number read in the loop could not consume.
  if (tag == 32) {
    std::fputs("  Tag_ABI_compatibility: ", stdout);
    return print_compatibility(p, end);
  }
  if (tag == 67) {
    std::fputs("  Tag_ABI_conformance: \"", stdout);
    p = print_string_value(p, end, "<corrupt>");
    std::fputs("\"\n", stdout);
    return p;
  }
  return show_tag_value(static_cast<int>(tag), p, end);
}

const uint8_t *show_msp430_attribute(const uint8_t *p, const uint8_t *end) {
  const uint64_t tag = read_attribute_uleb(p, end, __LINE__);
  static const char *const kIsa[] = {"None\n", "MSP430\n", "MSP430X\n"};
  static const char *const kCode[] = {"None\n", "Small\n", "Large\n"};
  static const char *const kData[] = {"None\n", "Small\n", "Large\n", "Restricted Large\n"};
  const char *const *texts = nullptr;
  unsigned count = 0;
  // A known tag only selects a table here, and its value is read after the switch. The counts are
  // written by hand and must match the lengths of the arrays above.
  switch (tag) {
    case 4: std::fputs("  Tag_ISA: ", stdout); texts = kIsa; count = 3; break;
    case 6: std::fputs("  Tag_Code_Model: ", stdout); texts = kCode; count = 3; break;
    case 8: std::fputs("  Tag_Data_Model: ", stdout); texts = kData; count = 4; break;
    default:
      std::printf("  <unknown tag %d>: ", static_cast<int>(tag));
      // For an unknown tag the parity decides how its data is read: odd means a string, even a
      // number. Tag 5 would print quoted text, while tag 10 with value 26 prints "26 (0x1a)".
      // Choosing the wrong kind would leave p in the middle of the data and upset the attributes
      // that follow.
      if (tag & 1) {
        std::putchar('"');
        p = print_string_value(p, end, "<corrupt>");
        std::fputs("\"\n", stdout);
      } else {
        const uint64_t value = read_attribute_uleb(p, end, __LINE__);
        std::printf("%d (0x%x)\n", static_cast<int>(value), static_cast<unsigned>(value));
      }
      return p;
  }
  // Reached only from the three known tags, as the default branch returns by itself, so texts is
  // never null here.
  const uint64_t value = read_attribute_uleb(p, end, __LINE__);
  if (value < count)
    std::fputs(texts[value], stdout);
  else
    std::printf("??? (%d)\n", static_cast<int>(value));
  return p;
}
