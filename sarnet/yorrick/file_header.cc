// The file header pass: the magic check, the -h display, and the extended
// numbering that section header 0 may hold, which every later pass relies on.
#include <cinttypes>
#include <cstdlib>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>

#include "yorrick.h"

namespace {

// Checks the four magic bytes, prints the ELF header when want_header is set, and settles the
// three header fields that can overflow into section header 0. A sentinel in the header sends the
// reader there: 0xffff in e_phnum to sh_info, 0 in e_shnum to sh_size, and 0xffff in e_shstrndx to
// sh_link. The real values are written back into file->header, so later code sees the final
// counts. On return file->sections is null again if it held header 0.
constexpr uint32_t kPnXnum = 0xffff;
constexpr uint32_t kShnXindex = 0xffff;

const char *class_text(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "none";
    case 1: return "ELF32";
    case 2: return "ELF64";
    default: std::snprintf(buffer, sizeof buffer, "<unknown: %x>", value); return buffer;
  }
}

const char *data_text(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "none";
    case 1: return "2's complement, little endian";
    case 2: return "2's complement, big endian";
    default: std::snprintf(buffer, sizeof buffer, "<unknown: %x>", value); return buffer;
  }
}

}  // namespace

bool display_file_header(elf_file_view *file) {
  elf_file_header &h = file->header;
  if (h.e_ident[0] != 0x7f || h.e_ident[1] != 'E' || h.e_ident[2] != 'L' || h.e_ident[3] != 'F') {
    elf_error("Not an ELF file - it has the wrong magic bytes at the start\n");
    return false;
  }
  // Stays ahead of the want_header test because the choice of register names has to happen even
  // when the header itself is not printed.
  select_register_names_by_elf_machine(h.e_machine);
  const elf_section_header *zero = file->sections;

  if (want_header) {
    std::printf("ELF Header:\n");
    std::printf("  Magic:   ");
    for (int i = 0; i < 16; ++i) std::printf("%2.2x ", h.e_ident[i]);
    std::printf("\n");
    std::printf("  Class:                             %s\n", class_text(h.e_ident[4]));
    std::printf("  Data:                              %s\n", data_text(h.e_ident[5]));
    const unsigned version = h.e_ident[6];
    std::printf("  Version:                           %d%s\n", version,
                version == 1 ? " (current)" : version != 0 ? " <unknown>" : "");
    std::printf("  OS/ABI:                            %s\n", osabi_name(file, h.e_ident[7]));
    std::printf("  ABI Version:                       %d\n", h.e_ident[8]);
    std::printf("  Type:                              %s\n", file_type_name(h.e_type));
    std::printf("  Machine:                           %s\n", machine_name(h.e_machine));
    std::printf("  Version:                           0x%x\n", h.e_version);
    std::printf("  Entry point address:               ");
    print_address_value(h.e_entry, VALUE_PREFIX_HEX);
    std::printf("\n  Start of program headers:          ");
    print_address_value(h.e_phoff, VALUE_DEC);
    std::printf(" (bytes into file)\n  Start of section headers:          ");
    print_address_value(h.e_shoff, VALUE_DEC);
    std::printf(" (bytes into file)\n");
    std::printf("  Flags:                             0x%x%s\n", h.e_flags,
                machine_flags_text(file, h.e_flags, h.e_machine));
    std::printf("  Size of this header:               %u (bytes)\n", h.e_ehsize);
    std::printf("  Size of program headers:           %u (bytes)\n", h.e_phentsize);
    std::printf("  Number of program headers:         %u", h.e_phnum);
    // The raw field is printed first and the real count after it in parentheses. With 70000
    // program headers the line reads "65535 (70000)".
    if (zero != nullptr && h.e_phnum == kPnXnum && zero->sh_info != 0) {
      h.e_phnum = zero->sh_info;
      std::printf(" (%u)", h.e_phnum);
    }
    std::printf("\n");
    std::printf("  Size of section headers:           %u (bytes)\n", h.e_shentsize);
    std::printf("  Number of section headers:         %u", h.e_shnum);
    if (zero != nullptr && h.e_shnum == 0) {
      h.e_shnum = static_cast<uint32_t>(zero->sh_size);
      std::printf(" (%u)", h.e_shnum);
    }
    std::printf("\n");
    std::printf("  Section header string table index: %u", h.e_shstrndx);
    if (zero != nullptr && h.e_shstrndx == kShnXindex) {
      h.e_shstrndx = zero->sh_link;
      std::printf(" (%u)", h.e_shstrndx);
    }
    // Valid indexes run from 0 to e_shnum - 1, so index 30 with 30 sections is corrupt and becomes
    // 0. Index 0 is left out of the test because it stands for no string table.
    if (h.e_shstrndx != 0 && h.e_shstrndx >= h.e_shnum) {
      h.e_shstrndx = 0;
      std::printf(" <corrupt: out of range>");
    }
    std::printf("\n");
  }

  if (zero != nullptr) {
    // These repeat the replacements made while printing, for runs without want_header. After a
    // printed header they change nothing, since each sentinel is already replaced or yields the
    // same value again. The index check must come last, as it compares against the final e_shnum.
    if (h.e_phnum == kPnXnum && zero->sh_info != 0) h.e_phnum = zero->sh_info;
    if (h.e_shnum == 0) h.e_shnum = static_cast<uint32_t>(zero->sh_size);
    if (h.e_shstrndx == kShnXindex) h.e_shstrndx = zero->sh_link;
    if (h.e_shstrndx >= h.e_shnum) h.e_shstrndx = 0;
    // Only header 0 was read; the section-header pass reads them all with
    // the final count.
    forget_relocation_index(file);
    // Freed only after forget_relocation_index has run, and the pointer is cleared at once so that
    // file->sections does not dangle.
    std::free(file->sections);
    file->sections = nullptr;
  }
  return true;
}
