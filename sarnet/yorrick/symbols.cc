// The symbol-table pass (-s, --dyn-syms, -D) and the bucket-length
// histograms of the hash sections (-I).
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>

#include "yorrick.h"
#include "yorrick_text.h"

namespace {

constexpr uint32_t SHT_SYMTAB = 2, SHT_DYNSYM = 11;

// Unnamed bindings are formatted into one static buffer, so the returned text must be used before
// the next call. Bindings 0 to 2 and UNIQUE return literals.
const char *binding_text(const elf_file_view *file, unsigned binding) {
  static char buffer[64];
  switch (binding) {
    case 0: return "LOCAL";
    case 1: return "GLOBAL";
    case 2: return "WEAK";
    default: break;
  }
  // This has to come before the range test, which would otherwise show 10 as OS specific; under
  // other e_ident[7] values it does show it so.
  if (binding == 10 && file->header.e_ident[7] == 3) return "UNIQUE";
  if (binding >= 10 && binding <= 12)
    std::snprintf(buffer, sizeof buffer, "<OS specific>: %d", binding);
  else if (binding >= 13)
    std::snprintf(buffer, sizeof buffer, "<processor specific>: %d", binding);
  else
    std::snprintf(buffer, sizeof buffer, "<unknown>: %d", binding);
  return buffer;
}

// The visibility column and, when other bits of st_other are set, their
// machine's names for them.
void print_visibility(const elf_file_view *file, const elf_symbol &symbol) {
  const unsigned other = symbol.st_other;
  const unsigned m = file->header.e_machine;
  const unsigned osabi = file->header.e_ident[7];
  // Here the whole byte is the visibility, not just its low two bits, so it indexes a table of
  // seven names and nothing is left over for a bracketed note.
  if (osabi == 6) {
    static const char *const names[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED", "EXPORTED", "SINGLETON", "ELIMINATE"};
    const char *name = "<unknown>";
    if (other < std::size(names))
      name = names[other];
    else
      elf_error("Unrecognized visibility value: %u\n", other);
    std::printf(" %-7s", name);
    return;
  }
  static const char *const visibility[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
  std::printf(" %-7s", visibility[other & 3]);
  // The low two bits gave the visibility; the rest goes to the machine's rules. For machine 8,
  // st_other 0x22 prints HIDDEN and then [MIPS PIC], since 0x22 without its low bits is 0x20.
  const unsigned rest = other & ~3u;
  if (rest == 0) return;
  // Declared outside the switch because shown may point into it until the final print.
  char text[64];
  const char *shown = nullptr;
  switch (m) {
    case 8:
      switch (rest) {
        case 4: shown = "OPTIONAL"; break;
        case 8: shown = "MIPS PLT"; break;
        case 0x20: shown = "MIPS PIC"; break;
        case 0x80: shown = "MICROMIPS"; break;
        case 0xa0: shown = "MICROMIPS, MIPS PIC"; break;
        case 0xf0: shown = "MIPS16"; break;
        default: break;
      }
      break;
    case 21:
      // The top three bits hold the value, and this applies only when bits 2 to 4 are clear and
      // the field is below 7. A field of 1 shows as 1; larger ones become a power of two, so 0x60
      // gives 3 and then 1 << 3, shown as 8.
      if ((rest & 0x1f) == 0 && other < 224) {
        const unsigned v = other >> 5;
        std::snprintf(text, sizeof text, "<localentry>: %d", v <= 1 ? v : (1u << v) & ~3u);
        shown = text;
      }
      break;
    case 50:
      if (osabi == 13) {
        std::string words;
        // Bits 4 and 5 are named only for these two file types, while the linkage in the top two
        // bits is always added. Each word begins with a space and the first is skipped when
        // copying, so 0x90 in such a file becomes "VEC STD".
        if (file->header.e_type == 2 || file->header.e_type == 3) {
          static const char *const kinds[] = {" CA", " VEC", " FD", " RSV"};
          words += kinds[(rest >> 4) & 3];
        }
        static const char *const linkages[] = {" IGN", " RSV", " STD", " LNK"};
        words += linkages[other >> 6];
        std::snprintf(text, sizeof text, "%s", words.c_str() + 1);
        shown = text;
      }
      break;
    case 183:
      if (rest & 0x80) {
        if (rest == 0x80)
          shown = "VARIANT_PCS";
        else {
          // The named bit is taken out and the remainder shown in hex: 0x84 gives "VARIANT_PCS |
          // 4". Without bit 0x80, shown stays null and the general form below is used.
          std::snprintf(text, sizeof text, "VARIANT_PCS | %x", rest & ~0x80u);
          shown = text;
        }
      }
      break;
    case 0x9026:
      if (rest == 0x80)
        shown = "NOPV";
      else if (rest == 0x88)
        shown = "STD GPLOAD";
      else {
        elf_error("Unrecognized alpha specific other value: %u\n", rest);
        shown = "<unknown>";
      }
      break;
    default: break;
  }
  // Reached when the machine has no name for these bits, so they are still shown: a rest of 4
  // prints as "<other>: 4".
  if (shown == nullptr) {
    std::snprintf(text, sizeof text, "<other>: %x", rest);
    shown = text;
  }
  std::printf(" [%s] ", shown);
}

// The Value column is eight characters wider for 64-bit files; the other columns are the same.
void print_table_heading() {
  if (class_is_32bit)
    std::printf("   Num:    Value  Size Type    Bind   Vis      Ndx Name\n");
  else
    std::printf("   Num:    Value          Size Type    Bind   Vis      Ndx Name\n");
}

// The counts of buckets per length and the coverage lines of a histogram.
void print_histogram(const std::vector<uint64_t> &lengths, uint64_t max_length, uint64_t symbols) {
  // Each length is used as an index, so max_length must be at least the largest of them. For
  // lengths 0, 2, 1, 2 with 5 symbols the counts are 1, 1, 2; coverage is 1 of 5 (20%) after
  // length 1 and 5 of 5 (100%) after length 2.
  std::vector<uint64_t> counts(max_length + 1);
  for (uint64_t length : lengths) ++counts[length];
  const uint64_t buckets = lengths.size();
  // Empty buckets hold no symbols, so this row has no coverage figure. When all are empty,
  // max_length is 0 and the loop that divides by symbols does not run.
  std::printf("      0  %-10" PRIu64 " (%5.1f%%)\n", counts[0], counts[0] * 100.0 / static_cast<double>(buckets));
  uint64_t covered = 0;
  for (uint64_t length = 1; length <= max_length; ++length) {
    covered += counts[length] * length;
    std::printf("%7" PRIu64 "  %-10" PRIu64 " (%5.1f%%)    %5.1f%%\n", length, counts[length],
                counts[length] * 100.0 / static_cast<double>(buckets),
                covered * 100.0 / static_cast<double>(symbols));
  }
}

// Walks every bucket's chain, where each entry gives the next symbol index and 0 ends the chain.
// The visited marks are shared by all buckets, so a symbol counts once at most and the total work
// is bounded by the chain count, even when chains loop.
void sysv_histogram(elf_file_view *file) {
  const uint64_t buckets = file->sysv_bucket_count;
  std::printf(buckets == 1 ? "\nHistogram for bucket list length (total of %" PRIu64 " bucket):\n"
                           : "\nHistogram for bucket list length (total of %" PRIu64 " buckets):\n",
              buckets);
  // The arrays are sized from counts the file gave and already read, so
  // they cannot be larger than the file.
  auto *raw_lengths = static_cast<uint32_t *>(alloc_array_or_die(buckets, sizeof(uint32_t)));
  auto *visited = static_cast<uint8_t *>(alloc_array_or_die(file->sysv_chain_count != 0 ? file->sysv_chain_count : 1, 1));
  std::memset(raw_lengths, 0, buckets * sizeof(uint32_t));
  std::memset(visited, 0, file->sysv_chain_count != 0 ? file->sysv_chain_count : 1);
  std::printf(" Length  Number     %% of total  Coverage\n");
  uint64_t max_length = 0, symbols = 0;
  for (uint64_t b = 0; b < buckets; ++b) {
    // The step reads sysv_chains[index] only after the body has checked that index against the
    // chain count, so the check must stay ahead of any way to continue the loop.
    for (uint64_t index = file->sysv_buckets[b]; index != 0; index = file->sysv_chains[index]) {
      // A symbol seen before means a loop or two buckets running into one chain. The walk of this
      // bucket stops there, and the symbols counted so far stay in the histogram.
      if (index >= file->sysv_chain_count || visited[index]) {
        elf_error("histogram chain is corrupt\n");
        break;
      }
      visited[index] = 1;
      ++symbols;
      if (++raw_lengths[b] > max_length) max_length = raw_lengths[b];
    }
  }
  // Widens the lengths to the 64-bit form print_histogram takes, after which the raw arrays can be
  // freed.
  std::vector<uint64_t> lengths(raw_lengths, raw_lengths + buckets);
  std::free(raw_lengths);
  std::free(visited);
  print_histogram(lengths, max_length, symbols);
}

// A bucket holds the symbol index where its run starts, and bit 0 of a chain entry marks the last
// one of a run. Nothing is marked as visited, so entries shared by two buckets count for both.
void gnu_histogram(elf_file_view *file) {
  const uint64_t buckets = file->ghash_bucket_count;
  const char *name = file->mips_xhash_address != 0 ? ".MIPS.xhash" : ".gnu.hash";
  std::printf(buckets == 1 ? "\nHistogram for `%s' bucket list length (total of %" PRIu64 " bucket):\n"
                           : "\nHistogram for `%s' bucket list length (total of %" PRIu64 " buckets):\n",
              name, buckets);
  // Asks for at least one element, so that a table without buckets does not request an empty
  // array.
  auto *raw_lengths = static_cast<uint32_t *>(alloc_array_or_die(buckets != 0 ? buckets : 1, sizeof(uint32_t)));
  std::printf(" Length  Number     %% of total  Coverage\n");
  // Where each chain entry's run ends, found once from the back, so that
  // buckets sharing a long chain cost nothing extra.
  const uint64_t count = file->ghash_chain_count;
  // With bit 0 set in entries 2 and 4 of five, run_end is 2, 2, 2, 4, 4. For symbol base 5, bucket
  // value 6 gives start 1 and length 2 - 1 + 1 = 2.
  std::vector<uint64_t> run_end(count);
  // Counting from count down to 1 and using i - 1 avoids an unsigned index going below zero. The i
  // == count test ends the last run at the last entry and keeps run_end[i] inside the vector.
  for (uint64_t i = count; i > 0; --i)
    run_end[i - 1] = (file->ghash_chains[i - 1] & 1) != 0 || i == count ? i - 1 : run_end[i];
  uint64_t max_length = 0, symbols = 0;
  for (uint64_t b = 0; b < buckets; ++b) {
    const uint64_t bucket = file->ghash_buckets[b];
    uint64_t length = 0;
    if (bucket != 0) {
      // The chains begin at the symbol base, not at symbol 0. A bucket value below the base wraps
      // to a huge start, fails the comparison with count and is counted as length 1.
      const uint64_t start = bucket - file->ghash_symbol_base;
      // The entries up to the first one with bit 0 set, or up to the end of
      // the chains when a damaged chain has no such entry: a chain is never
      // longer than the symbols it holds.
      length = start < count ? run_end[start] - start + 1 : 1;
    }
    raw_lengths[b] = static_cast<uint32_t>(length);
    symbols += length;
    if (length > max_length) max_length = length;
  }
  std::vector<uint64_t> lengths(raw_lengths, raw_lengths + buckets);
  std::free(raw_lengths);
  print_histogram(lengths, max_length, symbols);
}


}  // namespace

// Releases what the histograms read. The null pointers make a second call harmless and tell
// display_symbol_tables that no table is loaded; mips_xhash_address and ghash_symbol_base keep
// their values.
void free_hash_arrays(elf_file_view *file) {
  std::free(file->sysv_buckets);
  std::free(file->sysv_chains);
  std::free(file->ghash_buckets);
  std::free(file->ghash_chains);
  std::free(file->mips_xhash_values);
  file->sysv_buckets = file->sysv_chains = nullptr;
  file->ghash_buckets = file->ghash_chains = file->mips_xhash_values = nullptr;
  file->sysv_bucket_count = file->sysv_chain_count = 0;
  file->ghash_bucket_count = file->ghash_chain_count = 0;
}

void report_bad_string_offset(const elf_file_view *file, uint64_t offset, uint64_t size,
                              const elf_section_header *table) {
  // Pushes out the buffered rows first, so that the message comes after the row it belongs to.
  std::fflush(stdout);
  elf_error("invalid string offset %" PRIu64 " >= %" PRIu64 " for section `%s'\n", offset, size,
            table != nullptr ? printable_text(section_name(file, table)).c_str() : "");
}

// A null section means the table comes from the dynamic image: versions are then looked up as for
// SHT_DYNSYM, and the sh_info check is left out. The messages come after the finished row so that
// they do not split it.
void display_symbol_row(elf_file_view *file, uint64_t index, const elf_symbol *symbols, elf_section_header *section,
                        const char *strings, uint64_t strings_size) {
  const elf_symbol &symbol = symbols[index];
  std::printf("%6" PRIu64 ": ", index);
  print_address_value(symbol.st_value, VALUE_LONG_HEX);
  std::printf(" ");
  print_address_value(symbol.st_size, VALUE_DEC_5);
  std::printf(" %-7s", symbol_type_name(file, symbol.st_info & 0xf));
  std::printf(" %-6s", binding_text(file, symbol.st_info >> 4));
  print_visibility(file, symbol);
  std::printf(" %4s ", symbol_section_index_text(file, symbol.st_shndx));

  // Only the start of the name is checked against the table size. The name is passed on without a
  // length, so the table must end in a zero byte.
  const char *name = strings != nullptr && symbol.st_name < strings_size ? strings + symbol.st_name : "<corrupt>";
  const char *version = nullptr;
  version_kind kind = VERSION_PUBLIC;
  unsigned vna_other = 0;
  if (section == nullptr || section->sh_type == SHT_DYNSYM)
    version = symbol_version_suffix(file, true, strings, strings_size, index, &symbol, &kind, &vna_other);
  if (version == nullptr) {
    print_symbol_name(21, name);
  } else {
    const std::string shown = printable_text(version);
    char suffix[64];
    if (kind == VERSION_NEEDED)
      std::snprintf(suffix, sizeof suffix, " (%d)", static_cast<int>(vna_other));
    else
      suffix[0] = 0;
    const int length = static_cast<int>(shown.size());
    int width = 21;
    // Outside wide mode the name gives up room so that name, separator, version and suffix share
    // 21 columns. An 11-character version leaves 8 for the name after "@@" (8 + 2 + 11), or 5 when
    // a needed version adds " (2)" (5 + 1 + 11 + 4). In wide mode the name keeps all 21.
    if (!dwarf_wide) {
      if (kind == VERSION_HIDDEN)
        width = 21 - (1 + length);
      else if (kind == VERSION_PUBLIC)
        width = 20 - (1 + length);
      else
        width = 21 - (1 + length) - static_cast<int>(std::strlen(suffix));
    }
    print_symbol_name(width, name);
    std::printf("%s%s%s", kind == VERSION_PUBLIC ? "@@" : "@", shown.c_str(), suffix);
  }
  std::printf("\n");
  // With no string table every row already shows <corrupt>, so only an offset past the end of an
  // existing table is reported.
  if (strings != nullptr && symbol.st_name >= strings_size) {
    // The table the names came from: the section table's linked one, or the
    // dynamic strings' section for the table of the image.
    const elf_section_header *table = file->dynamic_string_section;
    if (section != nullptr)
      table = section->sh_link < file->header.e_shnum ? &file->sections[section->sh_link] : nullptr;
    report_bad_string_offset(file, symbol.st_name, strings_size, table);
  }

  // In ELF, local symbols come first and sh_info is the index of the first one that is not local.
  // With sh_info 5, a local symbol at index 5 draws the warning and one at 4 does not.
  if (section != nullptr && (symbol.st_info >> 4) == 0 && index >= section->sh_info &&
      file->header.e_machine != 8 && file->header.e_ident[7] != 6)
    elf_warn("local symbol %" PRIu64 " found at index >= %s's sh_info value of %u\n", index,
             section_display_name(file, section), section->sh_info);
}

// Prints the image's dynamic table when it was asked for and is loaded, otherwise the tables found
// through the section headers, never both. The histograms follow, and the hash arrays are freed
// last on every path, so anything that needs them has to run before this returns.
bool display_symbol_tables(elf_file_view *file) {
  const elf_file_header &h = file->header;
  if ((file->dynamic_tag_values[4] != 0 || file->ghash_address != 0) && want_symbols && use_dynamic_info &&
      file->dynamic_strings != nullptr && file->dynamic_symbols != nullptr) {
    std::printf(file->dynamic_symbol_count == 1 ? "\nSymbol table for image contains %" PRIu64 " entry:\n"
                                                : "\nSymbol table for image contains %" PRIu64 " entries:\n",
                file->dynamic_symbol_count);
    print_table_heading();
    for (uint64_t i = 0; i < file->dynamic_symbol_count; ++i)
      display_symbol_row(file, i, file->dynamic_symbols, nullptr, file->dynamic_strings, file->dynamic_strings_size);
  } else if ((want_dyn_syms || (want_symbols && !use_dynamic_info)) && file->sections != nullptr) {
    for (uint32_t i = 0; i < h.e_shnum; ++i) {
      elf_section_header *section = &file->sections[i];
      // A SHT_DYNSYM section is shown under either option, while SHT_SYMTAB needs want_symbols;
      // asking for dynamic symbols alone skips the full table.
      if (section->sh_type != SHT_DYNSYM && !(section->sh_type == SHT_SYMTAB && want_symbols)) continue;
      // Must come before the division below, which would otherwise divide by zero.
      if (section->sh_entsize == 0) {
        std::printf("\nSymbol table '%s' has a sh_entsize of zero!\n", section_display_name(file, section));
        continue;
      }
      const uint64_t entries = section->sh_size / section->sh_entsize;
      std::printf(entries == 1 ? "\nSymbol table '%s' contains %" PRIu64 " entry:\n"
                               : "\nSymbol table '%s' contains %" PRIu64 " entries:\n",
                  section_display_name(file, section), entries);
      print_table_heading();
      // The heading states the number worked out from the section's sizes, but the rows follow the
      // count read_symbols reports.
      uint64_t count = 0;
      elf_symbol *symbols = read_symbols(file, section, &count);
      if (symbols == nullptr) continue;
      char *strings = nullptr;
      uint64_t strings_size = 0;
      bool own_strings = false;
      // When the symbol names live in the section name table, the copy held by file is borrowed.
      // own_strings records which case applies, because freeing the borrowed one would leave
      // section_names dangling for later tables.
      if (section->sh_link == h.e_shstrndx) {
        strings = file->section_names;
        strings_size = file->section_names_size;
      } else if (section->sh_link < h.e_shnum) {
        strings = read_string_section(file, section->sh_link, "string table", &strings_size);
        own_strings = true;
      } else {
        // No table to read the names from: every one shows as <corrupt>.
        elf_error("Bad sh_link in symbol table section\n");
      }
      for (uint64_t j = 0; j < count; ++j) display_symbol_row(file, j, symbols, section, strings, strings_size);
      std::free(symbols);
      if (own_strings) std::free(strings);
    }
  } else if (want_symbols) {
    // Reached when symbols were wanted but neither source could serve, for instance with
    // use_dynamic_info set and no dynamic strings loaded, or without section headers.
    std::printf("\nDynamic symbol information is not available for displaying symbols.\n");
  }

  if (want_histogram) {
    if (file->sysv_buckets != nullptr) sysv_histogram(file);
    if (file->ghash_buckets != nullptr) gnu_histogram(file);
  }
  free_hash_arrays(file);
  return true;
}
