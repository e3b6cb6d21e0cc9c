// The relocation display (-r): every SHT_REL and SHT_RELA section with its
// symbol table, or with -D the three tables the dynamic section describes.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>

#include "relocs.h"
#include "yorrick.h"

namespace {

// Values of sh_type as the ELF format fixes them; they are compared with file data and cannot be
// renumbered.
enum : uint32_t { SHT_SYMTAB = 2, SHT_RELA = 4, SHT_REL = 9, SHT_DYNSYM = 11 };
enum : unsigned { EM_SPARCV9 = 43, EM_MIPS = 8, EM_ALPHA = 0x9026 };

// The parts of one r_info value. split_r_info starts from all zeros, so a field that does not
// apply to the file's class or machine reads as 0.
struct split_info {
  // The symbol is an index into the symbol table, and 0 stands for no symbol.
  uint64_t type, symbol;
  int64_t type_data;  // SPARC V9 only
  uint32_t type2, type3;  // ELF64 MIPS only
};

// Splits r_info by class first and by machine second. In a 32-bit file the low byte is the type
// and the other 24 bits the symbol: 0x502 is type 2 against symbol 5.
split_info split_r_info(const elf_file_view *file, uint64_t info) {
  split_info s{};
  if (class_is_32bit) {
    s.type = info & 0xff;
    s.symbol = info >> 8;
    return s;
  }
  // In a 64-bit file the upper half is the symbol index for every machine; what differs is the use
  // of the lower half.
  s.symbol = info >> 32;
  switch (file->header.e_machine) {
    // Three types are packed in the low three bytes: a lower half of 0x00120703 gives type 3,
    // type2 7 and type3 18.
    case EM_MIPS:
      s.type = info & 0xff;
      s.type2 = static_cast<uint32_t>((info >> 8) & 0xff);
      s.type3 = static_cast<uint32_t>((info >> 16) & 0xff);
      break;
    case EM_SPARCV9: {
      s.type = info & 0xff;
      // Bits 8-31 hold a signed 24-bit number. When its top bit is set, subtracting 2^24 extends
      // the sign: 0xffffff becomes -1, while 0x7fffff stays 8388607.
      int64_t data = static_cast<int64_t>((info >> 8) & 0xffffff);
      if (data & 0x800000) data -= 0x1000000;
      s.type_data = data;
      break;
    }
    default:
      s.type = info & 0xffffffff;
  }
  return s;
}

// In the narrow layout a name is cut as well as padded to 17 characters so that the next column
// stays in line: R_RISCV_TLS_DTPMOD32 prints as R_RISCV_TLS_DTPMO. The wide layout pads to 22 and
// cuts nothing. Null, meaning that no name was found, prints the number in hex.
void print_type_name(const char *name, uint64_t type, bool wide) {
  if (name == nullptr)
    std::printf("unrecognized: %-7" PRIx64, type);
  else if (wide)
    std::printf("%-22s", name);
  else
    std::printf("%-17.17s", name);
}

// The name of a section symbol by its section index.
const char *section_symbol_name(const elf_file_view *file, uint32_t index) {
  // Shared by all calls: a returned pointer into it holds its text until the next unnamed index is
  // formatted, so the caller has to print it first. The longest text, "<section 0xffffffff>",
  // takes 21 bytes with its terminator.
  static char buffer[40];
  const unsigned machine = file->header.e_machine;
  const unsigned osabi = file->header.e_ident[7];
  // Indexes below the section count are real sections. This test comes first so that the switch
  // below sees what is left, the reserved values.
  if (index < file->header.e_shnum) {
    if (file->sections == nullptr) return "<none>";
    return section_name(file, &file->sections[index]);
  }
  // The reserved indexes are expected widened to 32 bits: ELF's 16-bit 0xfff1 for absolute symbols
  // is matched as 0xfffffff1.
  switch (index) {
    case 0xfffffff1: return "ABS";
    case 0xfffffff2: return "COMMON";
    case 0xffffff03: if (machine == EM_MIPS) return "SCOMMON"; break;
    case 0xffffff04: if (machine == EM_MIPS) return "SUNDEF"; break;
    // Processor-specific values mean different things on different machines, and sometimes per
    // OS/ABI. A value that matches no condition leaves the switch and prints as a number.
    case 0xffffff00:
      if (machine == 140) return "SCOMMON";
      if (machine == 50 && osabi == 1) return "ANSI_COM";
      break;
    case 0xffffff02: if (machine == 62 || machine == 180 || machine == 181) return "LARGE_COMMON"; break;
    case 0xffffff20: if (machine == 50 && osabi == 13) return "VMS_SYMVEC"; break;
    default: break;
  }
  std::snprintf(buffer, sizeof buffer, "<section 0x%x>", index);
  return buffer;
}

// Two at signs mark a VERSION_PUBLIC version, one any other kind. A null version prints nothing,
// so callers need not test for it.
void print_version(const char *version, version_kind kind) {
  if (version == nullptr) return;
  std::printf(kind == VERSION_PUBLIC ? "@@%s" : "@%s", version);
}

// Prints the rest of a row whose symbol index is not 0: the value column, the symbol's name with
// its version, then the addend for RELA. The caller ends the line.
void print_symbol_columns(elf_file_view *file, const elf_reloc &rel, uint64_t index, const elf_symbol *symbols,
                          uint64_t symbol_count, const char *strings, uint64_t strings_size, bool is_rela,
                          bool is_dynamic) {
  // The index comes straight from the file, so it is checked before it is used; a table without
  // symbols takes the same path. The flush brings out the part of the row already buffered ahead
  // of the message.
  if (symbols == nullptr || index >= symbol_count) {
    std::fflush(stdout);
    elf_error(" bad symbol index: %08" PRIx64 " in reloc\n", index);
    return;
  }
  const elf_symbol &sym = symbols[index];
  version_kind kind = VERSION_HIDDEN;
  unsigned vna_other = 0;
  // Looked up before anything is printed, because both the resolver column and the name column may
  // show it. The kind starts as hidden for the case that the call leaves it unset.
  const char *version =
      symbol_version_suffix(file, is_dynamic, strings, strings_size, index, &sym, &kind, &vna_other);
  std::putchar(' ');
  const unsigned symbol_type = sym.st_info & 0xf;
  if (symbol_type == 10) {  // STT_GNU_IFUNC: the column names the resolver
    const char *name = (strings == nullptr || sym.st_name == 0 || sym.st_name >= strings_size)
                           ? "??"
                           : strings + sym.st_name;
    // The width leaves room for the "()" and at least one space, so this column is as wide as the
    // plain value it replaces: 11 characters in a 32-bit file, 17 in a 64-bit one.
    const int width = class_is_32bit ? 8 : 14;
    unsigned count = print_symbol_name(width, name);
    if (version != nullptr) {
      print_version(version, kind);
    }
    // A 5-character name in a 32-bit file gets 4 spaces: 5 + 2 + 4 = 11. A count above the width
    // would make the subtraction 0 or less, so one space is the minimum. The version is not part
    // of the count and pushes the columns to the right.
    const int pad = count > static_cast<unsigned>(width) ? 1 : width + 1 - static_cast<int>(count);
    std::printf("()%-*s", pad, " ");
  } else if (class_is_32bit) {
    std::printf("%8.8" PRIx64 "   ", sym.st_value);
  } else {
    std::printf("%016" PRIx64 " ", sym.st_value);
  }

  // Section symbols (type 3) usually have no name of their own, so the name of the section they
  // stand for is shown instead.
  if (sym.st_name == 0) {
    const char *name = symbol_type == 3 ? section_symbol_name(file, sym.st_shndx) : "<null>";
    print_symbol_name(22, name);
  } else if (strings == nullptr) {
    std::printf("<string table index: %3" PRId64 ">", static_cast<int64_t>(sym.st_name));
  } else if (sym.st_name >= strings_size) {
    // Unlike a bad symbol index, a bad name offset does not end the row here: the addend still
    // follows.
    std::fflush(stdout);
    elf_error("<corrupt string table index: %3" PRId64 ">\n", static_cast<int64_t>(sym.st_name));
  } else {
    print_symbol_name(22, strings + sym.st_name);
    print_version(version, kind);
  }
  // The sign is printed apart from the magnitude, so -8 shows as " - 8". Negating in unsigned
  // arithmetic keeps the most negative value well defined, which a signed negation would overflow
  // on.
  if (is_rela) {
    if (rel.r_addend < 0)
      std::printf(" - %" PRIx64, 0 - static_cast<uint64_t>(rel.r_addend));
    else
      std::printf(" + %" PRIx64, static_cast<uint64_t>(rel.r_addend));
  }
}

// The OpenVMS image relocations and fixups of an IA-64 OpenVMS image, found
// through its dynamic entries. False when a block could not be read.
bool display_vms_image_relocs(elf_file_view *file) {
  // One pass over the dynamic entries fills these and uses them on the way. An entry that reads a
  // block sees just the values met before it, so the count 0x6000001f has to precede the block
  // 0x60000045, and the string offset 0x60000041 has to precede entry 10.
  uint64_t strtab_offset = 0, strtab_size = 0, needed = 0, ident = 0, fixup_lib = 0, fixup_count = 0, rela_count = 0;
  char *strtab = nullptr;
  bool ok = true;
  for (uint64_t i = 0; i < file->dynamic_count; ++i) {
    const uint64_t tag = file->dynamic_entries[i].d_tag, value = file->dynamic_entries[i].d_val;
    switch (tag) {
      case 1: needed = value; break;
      case 10:
        strtab_size = value;
        // A string table already read is not read over, which would lose the earlier allocation.
        if (strtab == nullptr) {
          // The entry's value is relative to the start of the dynamic section, and the sum is kept
          // to 32 bits.
          strtab = static_cast<char *>(read_file_data(nullptr, file, (file->dynamic_offset + strtab_offset) & 0xffffffff,
                                                      1, strtab_size, "dynamic string section"));
          // With the size at 0 the later bounds test on the library name fails, so the missing
          // table is not touched.
          if (strtab == nullptr) strtab_size = 0;
        }
        break;
      case 0x6000001d: ident = value; break;
      case 0x6000001f: rela_count = value; break;
      case 0x60000023: fixup_count = value; break;
      case 0x60000025: fixup_lib = value; break;
      case 0x60000041: strtab_offset = value; break;
      // Each record is 40 bytes: offset at 0, type at 8, segment at 12, addend at 16, symbol
      // offset at 24 and symbol segment at 32. They are printed in a different order, to match the
      // heading.
      case 0x60000045: {
        auto *records = static_cast<uint8_t *>(read_file_data(nullptr, file, (file->dynamic_offset + value) & 0xffffffff,
                                                              40, rela_count, "dynamic section image relocations"));
        // The break leaves the switch and not the loop, so the remaining entries are still shown
        // and the failure is reported by the return value.
        if (records == nullptr) {
          ok = false;
          break;
        }
        std::fputs("\nImage relocs\n", stdout);
        std::fputs("Seg Offset   Type                            Addend            Seg Sym Off\n", stdout);
        for (uint64_t k = 0; k < rela_count; ++k) {
          const uint8_t *r = records + 40 * k;
          const uint32_t type = static_cast<uint32_t>(fetch_value(r + 8, 4));
          const char *name = reloc_name_ia64(type);
          std::printf("%3u ", static_cast<unsigned>(fetch_value(r + 12, 4)));
          std::printf("%08" PRIx64 " ", fetch_value(r, 8));
          if (name != nullptr)
            std::printf("%-31s ", name);
          else
            std::printf("0x%08x                      ", type);
          print_address_value(fetch_value(r + 16, 8), VALUE_FULL_HEX);
          std::printf("%3u ", static_cast<unsigned>(fetch_value(r + 32, 4)));
          std::printf("%08" PRIx64 "\n", fetch_value(r + 24, 8));
        }
        std::free(records);
        break;
      }
      // Fixup records are 32 bytes: offset at 0, type at 8, segment at 12, symbol vector index at
      // 24 and data type at 28. Bytes 16-23 are not shown.
      case 0x60000049: {
        auto *records = static_cast<uint8_t *>(read_file_data(nullptr, file, (file->dynamic_offset + value) & 0xffffffff,
                                                              32, fixup_count, "dynamic section image fixups"));
        if (records == nullptr) {
          ok = false;
          break;
        }
        // The library name is an offset into the dynamic strings. One at or past their end gets a
        // warning and the place holder, and the fixups are listed all the same.
        const char *lib = "???";
        if (needed < strtab_size && strtab != nullptr)
          lib = strtab + needed;
        else
          elf_warn("corrupt library name index of 0x%" PRIx64 " found in dynamic entry\n", needed);
        std::printf("\nImage fixups for needed library #%d: %s - ident: %" PRIx64 "\n", static_cast<int>(fixup_lib), lib,
                    ident);
        std::fputs("Seg Offset           Type                             SymVec DataType\n", stdout);
        for (uint64_t k = 0; k < fixup_count; ++k) {
          const uint8_t *r = records + 32 * k;
          const uint32_t type = static_cast<uint32_t>(fetch_value(r + 8, 4));
          const char *name = reloc_name_ia64(type);
          std::printf("%3u ", static_cast<unsigned>(fetch_value(r + 12, 4)));
          std::printf("%016" PRIx64, fetch_value(r, 8));
          if (name != nullptr)
            std::printf(" %-32s ", name);
          else
            std::printf(" 0x%08x                       ", type);
          std::printf("%6u ", static_cast<unsigned>(fetch_value(r + 24, 4)));
          std::printf("0x%08x\n", static_cast<unsigned>(fetch_value(r + 28, 4)));
        }
        std::free(records);
        break;
      }
      default: break;
    }
  }
  std::free(strtab);
  return ok;
}

// The symbol table and its strings last read for the relocation display,
// by the section index of the symbol table (UINT64_MAX: none kept).
struct kept_symbol_tables {
  // UINT64_MAX cannot equal a section link, which is checked against the section count before it
  // is compared with this.
  uint64_t link = UINT64_MAX;
  elf_symbol *symbols = nullptr;
  char *strings = nullptr;
  uint64_t symbol_count = 0, strings_size = 0;

  kept_symbol_tables() = default;
  // The object owns both buffers, and a copy would free them a second time.
  kept_symbol_tables(const kept_symbol_tables &) = delete;
  kept_symbol_tables &operator=(const kept_symbol_tables &) = delete;
  // Covers every way out of the section loop, including a continue after a failed read.
  ~kept_symbol_tables() { release(); }

  // Leaves the object as if newly made, so calling it twice does no harm, and the reset link
  // forces the next section to read its table.
  void release() {
    std::free(symbols);
    std::free(strings);
    symbols = nullptr;
    strings = nullptr;
    symbol_count = strings_size = 0;
    link = UINT64_MAX;
  }
};

// Indexed by the addend of an R_ALPHA_LITUSE relocation, 0 to 6: addend 3 prints as JSR. The bound
// in print_relocation_table has to follow this array's length.
const char *kAlphaLituse[] = {"ADDR", "BASE", "BYTOFF", "JSR", "TLSGD", "TLSLDM", "JSRDIRECT"};

}  // namespace

// Prints one relocation table read from a file offset: the heading, then a row per entry. Symbols
// and strings stay the caller's and may be null, in which case a row that names a symbol reports a
// bad index. RELOC_UNKNOWN leaves the choice of record form to the machine.
void print_relocation_table(elf_file_view *file, uint64_t offset, uint64_t size, const elf_symbol *symbols,
                            uint64_t symbol_count, const char *strings, uint64_t strings_size, reloc_kind kind,
                            bool is_dynamic) {
  if (kind == RELOC_UNKNOWN) {
    kind = machine_uses_rela(file->header.e_machine);
    if (kind == RELOC_UNKNOWN) {
      elf_warn("Don't know about relocations on this machine architecture\n");
      kind = RELOC_REL;
    }
  }
  const bool is_rela = kind == RELOC_RELA;
  elf_reloc *rels = nullptr;
  uint64_t count = 0;
  // Nothing is freed on this path, so the readers must not leave an array behind when they return
  // false.
  if (!(is_rela ? read_rela_entries(file, offset, size, &rels, &count)
                : read_rel_entries(file, offset, size, &rels, &count)))
    return;

  const bool wide = dwarf_wide != 0;
  // By class, then kind, then width.
  static const char *const kHeadings[2][2][2] = {
      {{" Offset     Info    Type            Sym.Value  Sym. Name\n",
        " Offset     Info    Type                Sym. Value  Symbol's Name\n"},
       {" Offset     Info    Type            Sym.Value  Sym. Name + Addend\n",
        " Offset     Info    Type                Sym. Value  Symbol's Name + Addend\n"}},
      {{"  Offset          Info           Type           Sym. Value    Sym. Name\n",
        "    Offset             Info             Type               Symbol's Value  Symbol's Name\n"},
       {"  Offset          Info           Type           Sym. Value    Sym. Name + Addend\n",
        "    Offset             Info             Type               Symbol's Value  Symbol's Name + Addend\n"}}};
  // The heading is chosen by the same three choices that shape the rows below, so a change to a
  // column's width has to be made in both.
  std::fputs(kHeadings[class_is_32bit ? 0 : 1][is_rela ? 1 : 0][wide ? 1 : 0], stdout);

  const unsigned machine = file->header.e_machine;
  for (uint64_t i = 0; i < count; ++i) {
    const elf_reloc &rel = rels[i];
    // 32-bit values are masked to 8 digits. In the narrow 64-bit layout 12 digits is a minimum and
    // not a limit: a larger value prints in full and shifts the rest of its row.
    if (class_is_32bit)
      std::printf("%8.8" PRIx64 "  %8.8" PRIx64 " ", rel.r_offset & 0xffffffff, rel.r_info & 0xffffffff);
    else if (wide)
      std::printf("%16.16" PRIx64 "  %16.16" PRIx64 " ", rel.r_offset, rel.r_info);
    else
      std::printf("%12.12" PRIx64 "  %12.12" PRIx64 " ", rel.r_offset, rel.r_info);
    const split_info s = split_r_info(file, rel.r_info);
    const char *name = reloc_type_name(file, s.type);
    print_type_name(name, s.type, wide);

    // For this type the addend is a code that tells how a loaded literal is used, not a number to
    // add, so it is shown by name. The test comes before the one for a symbol, and such a row
    // shows no symbol columns.
    if (machine == EM_ALPHA && name != nullptr && std::strcmp(name, "R_ALPHA_LITUSE") == 0 && is_rela) {
      const uint64_t addend = static_cast<uint64_t>(rel.r_addend);
      // The addend was made unsigned first, so a negative one becomes very large and takes the
      // unknown branch instead of indexing before the array.
      if (addend < 7)
        std::printf(" (%s)", kAlphaLituse[addend]);
      else
        std::printf(" <unknown addend: %" PRIx64 ">", addend & 0xffffffff);
    } else if (s.symbol != 0) {
      print_symbol_columns(file, rel, s.symbol, symbols, symbol_count, strings, strings_size, is_rela, is_dynamic);
    } else if (is_rela) {
      // With no symbol, blanks stand in for the value column and the addend follows alone. A REL
      // row without a symbol ends after its type.
      std::printf("%*c", class_is_32bit ? 12 : 20, ' ');
      if (rel.r_addend < 0)
        std::printf("-%" PRIx64, 0 - static_cast<uint64_t>(rel.r_addend));
      else
        std::printf("%" PRIx64, static_cast<uint64_t>(rel.r_addend));
    }
    // This type carries a second addend inside r_info, the 24-bit number that split_r_info
    // extended. It is printed as 32 bits, so -1 shows as ffffffff.
    if (machine == EM_SPARCV9 && name != nullptr && std::strcmp(name, "R_SPARC_OLO10") == 0)
      std::printf(" + %" PRIx32, static_cast<uint32_t>(s.type_data));
    std::putchar('\n');
    // A 64-bit MIPS entry holds up to three types for one place, so the other two get lines of
    // their own, including when they are 0.
    if (!class_is_32bit && machine == EM_MIPS) {
      std::fputs("                    Type2: ", stdout);
      print_type_name(reloc_name_mips(s.type2), s.type2, false);
      std::fputs("\n                    Type3: ", stdout);
      print_type_name(reloc_name_mips(s.type3), s.type3, false);
      std::putchar('\n');
    }
  }
  std::free(rels);
}

// Returns true on every path; unreadable tables are reported by messages and not by the result.
// With use_dynamic_info the tables come from the dynamic tags, otherwise from the section headers.
bool display_relocations(elf_file_view *file) {
  if (!want_relocs) return true;
  bool shown = false;
  if (use_dynamic_info) {
    struct table {
      const char *name;
      unsigned address_tag, size_tag;
      reloc_kind kind;
    };
    // The numbers are dynamic tags, an address and a size for each table. The PLT table can be of
    // either form, which another tag tells.
    const table tables[] = {{"REL", 17, 18, RELOC_REL}, {"RELA", 7, 8, RELOC_RELA}, {"PLT", 23, 2, RELOC_UNKNOWN}};
    for (const table &t : tables) {
      const uint64_t size = file->dynamic_tag_values[t.size_tag];
      const uint64_t address = file->dynamic_tag_values[t.address_tag];
      if (size == 0) continue;
      shown = true;
      reloc_kind kind = t.kind;
      // Tag 20 holds the tag number of the form used, 7 for RELA or 17 for REL. Anything else
      // stays unknown, and print_relocation_table then goes by the machine.
      if (t.size_tag == 2) {
        const uint64_t pltrel = file->dynamic_tag_values[20];
        kind = pltrel == 7 ? RELOC_RELA : pltrel == 17 ? RELOC_REL : RELOC_UNKNOWN;
      }
      std::printf("\n'%s' relocation section at offset 0x%" PRIx64 " contains %" PRId64 " bytes:\n", t.name, address,
                  static_cast<int64_t>(size));
      // The tag gives a virtual address while the table is read by file position, hence the
      // conversion.
      print_relocation_table(file, virtual_to_file_offset(file, address, size), size, file->dynamic_symbols,
                             file->dynamic_symbol_count, file->dynamic_strings, file->dynamic_strings_size, kind,
                             true);
    }
    // The image relocations exist for IA-64 with the OpenVMS OS/ABI (13). A failed read leaves the
    // flag as the three tables set it.
    if (file->header.e_machine == 50 && file->header.e_ident[7] == 13 && display_vms_image_relocs(file)) shown = true;
    if (!shown) std::fputs("\nThere are no dynamic relocations in this file.\n", stdout);
    return true;
  }

  const unsigned shnum = file->header.e_shnum;
  kept_symbol_tables tables;
  for (unsigned i = 0; file->sections != nullptr && i < shnum; ++i) {
    elf_section_header *section = &file->sections[i];
    if ((section->sh_type != SHT_RELA && section->sh_type != SHT_REL) || section->sh_size == 0) continue;
    std::fputs("\nRelocation section ", stdout);
    if (file->section_names != nullptr)
      std::printf("'%s'", section_display_name(file, section));
    else
      std::printf("%d", static_cast<int>(section->sh_name));
    // The ELF record sizes, used when the header gives an entry size of 0, which could not be
    // divided by. They serve the count and the warning; the rows are read from the section's full
    // size.
    const uint64_t standard = section->sh_type == SHT_RELA ? (class_is_32bit ? 12 : 24) : (class_is_32bit ? 8 : 16);
    const uint64_t entsize = section->sh_entsize != 0 ? section->sh_entsize : standard;
    const uint64_t count = section->sh_size / entsize;
    std::printf(count == 1 ? " at offset 0x%" PRIx64 " contains %" PRIu64 " entry:\n"
                           : " at offset 0x%" PRIx64 " contains %" PRIu64 " entries:\n",
                section->sh_offset, count);
    // A section whose heading is printed counts as shown even when its rows
    // cannot be: "There are no relocations" after it would deny the heading.
    // What keeps the rows back is said.
    shown = true;
    // With 100 bytes and 24-byte entries the heading says 4 entries and the warning names the last
    // 4 bytes.
    if (section->sh_size % entsize != 0)
      elf_warn("relocation section %u has a size (0x%" PRIx64 ") that is not a multiple of its entry size (0x%" PRIx64
               "): the last %" PRIu64 " bytes are not shown\n",
               i, section->sh_size, entsize, section->sh_size % entsize);
    const reloc_kind kind = section->sh_type == SHT_RELA ? RELOC_RELA : RELOC_REL;
    // Link 0 means no symbol table, and a link past the last section cannot be followed. Both
    // cases print the table without symbols.
    if (section->sh_link != 0 && section->sh_link < shnum) {
      elf_section_header *linked = &file->sections[section->sh_link];
      if (linked->sh_type != SHT_SYMTAB && linked->sh_type != SHT_DYNSYM) {
        elf_warn("relocation section %u is linked to section %u, which is not a symbol table: its entries are not "
                 "shown\n",
                 i, section->sh_link);
        continue;
      }
      // Every relocation table of an object usually names the one symbol
      // table: it is read once for all of them, not once per table, which
      // made the display grow with the square of the sections. Only a read
      // that reported nothing is kept, so a table whose read says something
      // says it again for each section that links it, as it always has.
      if (tables.link != section->sh_link) {
        // The read below overwrites the pointers, so what they hold must be freed first. This also
        // clears the link, so after a failed read the next section tries again.
        tables.release();
        const unsigned long errors_before = elf_error_count();
        // A failed read has said why.
        if (!read_symbols_and_strings(file, linked, &tables.symbols, &tables.symbol_count, &tables.strings,
                                      &tables.strings_size))
          continue;
        // An unchanged error count means the read was silent, and setting the link is what marks
        // the tables as kept.
        if (elf_error_count() == errors_before) tables.link = section->sh_link;
      }
      // A link to the dynamic symbol table is passed on because the version lookup depends on
      // which of the two tables the symbol comes from.
      print_relocation_table(file, section->sh_offset, section->sh_size, tables.symbols, tables.symbol_count,
                             tables.strings, tables.strings_size, kind, linked->sh_type == SHT_DYNSYM);
      // The link still differs when the read reported something. Those tables serve this one
      // section and are dropped.
      if (tables.link != section->sh_link) tables.release();
    } else {
      print_relocation_table(file, section->sh_offset, section->sh_size, nullptr, 0, nullptr, 0, kind, false);
    }
  }
  if (!shown) {
    // Tags 18, 8 and 2 are the sizes of the three dynamic tables; if one is not 0 there is
    // something to see with the other option, and the message says so.
    if (file->dynamic_tag_values[18] != 0 || file->dynamic_tag_values[8] != 0 || file->dynamic_tag_values[2] != 0) {
      std::fputs("\nThere are no static relocations in this file.", stdout);
      std::fputs("\nTo see the dynamic relocations add --use-dynamic to the command line.\n", stdout);
    } else {
      std::fputs("\nThere are no relocations in this file.\n", stdout);
    }
  }
  return true;
}
