// The dynamic-section pass: reads the dynamic entries for every object whose
// program headers were read, fills what the symbol, version and histogram
// displays need when the section headers did not provide it, and prints the
// entries with -d; and the syminfo display.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>

#include "yorrick.h"
#include "yorrick_text.h"

namespace {

// Turns the raw dynamic table of an object into decoded entries, then uses them to find the tables
// that the section headers did not supply. display_dynamic_section runs in stages: decode up to
// DT_NULL, collect the hash and symbol tags, size and read the symbols, load the strings and
// syminfo, and finally walk the entries once more. That last walk records values in the file
// record even when nothing is printed, and prints each value by tag or by machine. The stages
// communicate through the file record, so strings must be loaded before names are printed, and
// display_syminfo needs the whole pass to have run before it.
enum : uint64_t {
  DT_NULL = 0, DT_NEEDED = 1, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_STRSZ = 10, DT_SYMENT = 11,
  DT_SONAME = 14, DT_RPATH = 15, DT_PLTREL = 20, DT_BIND_NOW = 24, DT_RUNPATH = 29, DT_FLAGS = 30,
  DT_GNU_PRELINKED = 0x6ffffdf5, DT_CHECKSUM = 0x6ffffdf8, DT_FEATURE_1 = 0x6ffffdfc, DT_POSFLAG_1 = 0x6ffffdfd,
  DT_SYMINSZ = 0x6ffffdfe, DT_SYMINENT = 0x6ffffdff, DT_GNU_HASH = 0x6ffffef5, DT_CONFIG = 0x6ffffefa,
  DT_DEPAUDIT = 0x6ffffefb, DT_AUDIT = 0x6ffffefc, DT_SYMINFO = 0x6ffffeff, DT_RELACOUNT = 0x6ffffff9,
  DT_RELCOUNT = 0x6ffffffa, DT_FLAGS_1 = 0x6ffffffb, DT_VERDEFNUM = 0x6ffffffd, DT_VERNEEDNUM = 0x6fffffff,
  DT_AUXILIARY = 0x7ffffffd, DT_USED = 0x7ffffffe, DT_FILTER = 0x7fffffff, DT_MIPS_XHASH = 0x70000036,
};

bool is_mips(const elf_file_view *file) { return file->header.e_machine == 8 || file->header.e_machine == 10; }

void print_hex(uint64_t value) { std::printf("0x%" PRIx64 "\n", value); }

// A value that is not a usable string offset is printed as bare hex, without the label.
void print_name_or_hex(const elf_file_view *file, const char *label, uint64_t value) {
  if (const char *name = dynamic_string(file, value))
    std::printf("%s: [%s]\n", label, printable_text(name).c_str());
  else
    print_hex(value);
}

// The caller has already printed the label, so the text starts with the colon and ends the line in
// both branches.
void print_library(const elf_file_view *file, uint64_t value) {
  if (const char *name = dynamic_string(file, value)) {
    std::printf(": [%s]\n", printable_text(name).c_str());
  } else {
    std::printf(": ");
    print_hex(value);
  }
}

void print_time(uint64_t value) {
  char text[32];
  if (format_utc_time(value, text))
    std::printf("%s\n", text);
  else
    std::printf("<corrupt time val: %" PRIx64 "\n", value);
}

// The names bring their own leading space. Bits are cleared as they are named, and what remains is
// printed in hex: 0x80000003 with the DT_FLAGS_1 names gives "Flags: NOW GLOBAL 80000000".
void print_flag_names(uint64_t value, std::initializer_list<std::pair<uint64_t, const char *>> names) {
  std::printf("Flags:");
  if (value == 0) {
    std::printf(" None\n");
    return;
  }
  for (const auto &[bit, name] : names) {
    if (value & bit) {
      std::printf("%s", name);
      value &= ~bit;
    }
  }
  if (value != 0) std::printf(" %" PRIx64, value);
  std::printf("\n");
}

void print_mips_value(elf_file_view *file, const elf_dynamic_entry &entry) {
  switch (entry.d_tag) {
    // These tags are shown as signed decimal numbers; a tag without a case of its own falls
    // through to hex.
    case 0x70000001: case 0x7000000a: case 0x7000000b: case 0x70000010: case 0x70000011: case 0x70000012:
    case 0x70000014: case 0x70000018: case 0x7000001a: case 0x7000001c: case 0x7000001e: case 0x70000021:
    case 0x7000002f:
      std::printf("%" PRId64 "\n", static_cast<int64_t>(entry.d_val));
      return;
    case 0x70000002: {
      char text[32];
      std::printf("Time Stamp: %s\n", format_utc_time(entry.d_val, text) ? text : "<corrupt>");
      return;
    }
    case 0x70000004:
      if (const char *name = dynamic_string(file, entry.d_val))
        std::printf("Interface Version: %s\n", printable_text(name).c_str());
      else
        std::printf("Interface Version: <corrupt: %016" PRIx64 ">\n", entry.d_val);
      return;
    case 0x70000005: {
      static const char *const names[] = {"QUICKSTART", "NOTPOT", "NO_LIBRARY_REPLACEMENT", "NO_MOVE", "SGI_ONLY",
                                          "GUARANTEE_INIT", "DELTA_C_PLUS_PLUS", "GUARANTEE_START_INIT", "PIXIE",
                                          "DEFAULT_DELAY_LOAD", "REQUICKSTART", "REQUICKSTARTED", "CORD",
                                          "NO_UNRES_UNDEF", "RLD_ORDER_SAFE"};
      if (entry.d_val == 0) {
        std::printf("NONE\n");
        return;
      }
      bool first = true;
      // The bound equals the length of names. A value of 0x5 has bits 0 and 2 set and prints
      // "QUICKSTART NO_LIBRARY_REPLACEMENT".
      for (unsigned bit = 0; bit < 15; ++bit) {
        if (entry.d_val & (uint64_t{1} << bit)) {
          std::printf("%s%s", first ? "" : " ", names[bit]);
          first = false;
        }
      }
      std::printf("\n");
      return;
    }
    case DT_MIPS_XHASH:
      print_hex(entry.d_val);
      return;
    default:
      print_hex(entry.d_val);
      return;
  }
}

// Only tag 0x60000001 is decoded as flags; other tags are printed as hex.
void print_hppa_value(const elf_dynamic_entry &entry) {
  if (entry.d_tag != 0x60000001) {
    print_hex(entry.d_val);
    return;
  }
  static const struct {
    uint64_t bit;
    const char *name;
  } flags[] = {{0x1, "HP_DEBUG_PRIVATE"}, {0x2, "HP_DEBUG_CALLBACK"}, {0x4, "HP_DEBUG_CALLBACK_BOR"},
               {0x8, "HP_NO_ENVVAR"}, {0x10, "HP_BIND_NOW"}, {0x20, "HP_BIND_NONFATAL"}, {0x40, "HP_BIND_VERBOSE"},
               {0x80, "HP_BIND_RESTRICTED"}, {0x100, "HP_BIND_SYMBOLIC"}, {0x200, "HP_RPATH_FIRST"},
               {0x400, "HP_BIND_DEPTH_FIRST"}, {0x800, "HP_GST"}, {0x1000, "HP_SHLIB_FIXED"},
               {0x2000, "HP_MERGE_SHLIB_SEG"}, {0x4000, "HP_NODELETE"}, {0x8000, "HP_GROUP"},
               {0x10000, "HP_PROTECT_LINKAGE_TABLE"}};
  uint64_t value = entry.d_val;
  bool first = true;
  for (const auto &f : flags) {
    if (value & f.bit) {
      std::printf("%s%s", first ? "" : " ", f.name);
      first = false;
      value &= ~f.bit;
    }
  }
  // Prints the bits without a name, or a lone 0 when the value was zero and first is still true.
  // For example, 0x20001 gives "HP_DEBUG_PRIVATE 20000".
  if (value != 0 || first) std::printf("%s%" PRIx64, first ? "" : " ", value);
  std::printf("\n");
}

void print_ia64_value(const elf_dynamic_entry &entry) {
  switch (entry.d_tag) {
    case 0x60000035:
      show_openvms_time(entry.d_val);
      std::printf("\n");
      return;
    case 0x70000000:
      std::printf("0x%" PRIx64 " -- ", entry.d_val);
      // Shows the value together with the address 24 bytes further on: 0x1000 prints as "0x1000 --
      // 0x1018".
      print_hex(entry.d_val + 24);
      return;
    case 0x60000015: {
      // The full value comes first because the table leaves gaps, such as 0x100; a bit without a
      // name can be seen only in this number.
      std::printf("0x%" PRIx64, entry.d_val);
      static const struct {
        uint64_t bit;
        const char *name;
      } flags[] = {{0x1, " CALL_DEBUG"}, {0x2, " NOP0BUFS"}, {0x4, " P0IMAGE"}, {0x8, " MKTHREADS"},
                   {0x10, " UPCALLS"}, {0x20, " IMGSTA"}, {0x40, " INITIALIZE"}, {0x80, " MAIN"},
                   {0x200, " EXE_INIT"}, {0x400, " TBK_IN_IMG"}, {0x800, " DBG_IN_IMG"}, {0x1000, " TBK_IN_DSF"},
                   {0x2000, " DBG_IN_DSF"}, {0x4000, " SIGNATURES"}, {0x8000, " REL_SEG_OFF"}};
      for (const auto &f : flags)
        if (entry.d_val & f.bit) std::printf("%s", f.name);
      std::printf("\n");
      return;
    }
    default:
      print_hex(entry.d_val);
      return;
  }
}

// Processor-specific tags reuse the same numbers on different machines, so e_machine has to choose
// the decoder before the tag is interpreted.
void print_machine_value(elf_file_view *file, const elf_dynamic_entry &entry) {
  switch (file->header.e_machine) {
    case 8:
    case 10: print_mips_value(file, entry); break;
    case 15: print_hppa_value(entry); break;
    case 50: print_ia64_value(entry); break;
    case 183:
      // For these two AArch64 tags the presence of the entry is the information, so the line is
      // ended without a value.
      if (entry.d_tag == 0x70000001 || entry.d_tag == 0x70000003)
        std::printf("\n");
      else
        print_hex(entry.d_val);
      break;
    default: print_hex(entry.d_val); break;
  }
}

// Side effects of one entry (done with and without -d), then its value text.
void handle_entry(elf_file_view *file, const elf_dynamic_entry &entry, bool show) {
  const uint64_t tag = entry.d_tag, value = entry.d_val;
  // Tags 24 to 28, 30 and 31 are shown but not kept.
  if (tag < 24 || tag == DT_RUNPATH) file->dynamic_tag_values[tag] = value;
  if (tag == DT_GNU_HASH) file->ghash_address = value;
  // The MIPS table starts with the same header as a GNU hash table, so its address also goes into
  // ghash_address and read_gnu_hash handles both. A nonzero mips_xhash_address tells that reader
  // to expect the additional array of symbol indexes.
  if (is_mips(file) && tag == DT_MIPS_XHASH) {
    file->mips_xhash_address = value;
    file->ghash_address = value;
  }
  const bool version_tag = tag >= 0x6ffffff0 && tag <= 0x6fffffff && tag != DT_RELACOUNT && tag != DT_RELCOUNT &&
                           tag != DT_FLAGS_1 && tag != DT_VERDEFNUM && tag != DT_VERNEEDNUM;
  // Slots count down from 0x6fffffff: 0x6ffffffe goes to slot 1, 0x6ffffffc to slot 3 and
  // 0x6ffffff0 to slot 15. The tags left out above are counts and flags, which are printed but not
  // stored here.
  if (version_tag) file->version_tags[0x6fffffff - tag] = value;
  // Everything above has to happen without -d too, because other displays read the stored values.
  // From here on the code only prints.
  if (!show) return;

  switch (tag) {
    case DT_NEEDED:
      if (const char *name = dynamic_string(file, value)) {
        std::printf("Shared library: [%s]", printable_text(name).c_str());
        if (std::strcmp(name, file->interpreter) == 0) std::printf(" program interpreter");
        std::printf("\n");
      } else {
        print_hex(value);
      }
      return;
    case DT_SONAME: print_name_or_hex(file, "Library soname", value); return;
    case DT_RPATH: print_name_or_hex(file, "Library rpath", value); return;
    case DT_RUNPATH: print_name_or_hex(file, "Library runpath", value); return;
    case 0: case 3: case 4: case 5: case 6: case 7: case 12: case 13: case 16: case 17: case 21: case 22: case 23:
    case 25: case 26:
    case DT_SYMINSZ: case DT_SYMINENT: case DT_SYMINFO: case DT_GNU_HASH:
      print_hex(value);
      return;
    // Tags whose value is a size are printed in decimal with a unit, unlike the addresses above.
    case 2: case 8: case 9: case 10: case 11: case 18: case 19: case 27: case 28:
    case 0x6ffffdf6: case 0x6ffffdf7: case 0x6ffffdf9: case 0x6ffffdfa: case 0x6ffffdfb:
      std::printf("%" PRIu64 " (bytes)\n", value);
      return;
    // The value of this entry is itself a dynamic tag, 7 for RELA or 17 for REL, so it is shown by
    // its tag name.
    case DT_PLTREL: std::printf("%s\n", dynamic_tag_name(file, value)); return;
    case DT_BIND_NOW: std::printf("\n"); return;
    case DT_FLAGS: {
      static const char *const names[] = {"ORIGIN", "SYMBOLIC", "TEXTREL", "BIND_NOW", "STATIC_TLS"};
      bool first = true;
      // Goes through all 64 bits but has names for the lowest five; each further set bit prints
      // "unknown". A value of 0x21 therefore gives "ORIGIN unknown".
      for (unsigned bit = 0; bit < 64; ++bit) {
        if ((value & (uint64_t{1} << bit)) == 0) continue;
        std::printf("%s%s", first ? "" : " ", bit < 5 ? names[bit] : "unknown");
        first = false;
      }
      std::printf("\n");
      return;
    }
    case DT_GNU_PRELINKED: print_time(value); return;
    case DT_CHECKSUM: print_machine_value(file, entry); return;
    case DT_FEATURE_1: print_flag_names(value, {{1, " PARINIT"}, {2, " CONFEXP"}}); return;
    case DT_POSFLAG_1: print_flag_names(value, {{1, " LAZYLOAD"}, {2, " GROUPPERM"}}); return;
    case DT_CONFIG: std::printf("Configuration file"); print_library(file, value); return;
    case DT_DEPAUDIT: std::printf("Dependency audit library"); print_library(file, value); return;
    case DT_AUDIT: std::printf("Audit library"); print_library(file, value); return;
    case DT_RELACOUNT: case DT_RELCOUNT: case DT_VERDEFNUM: case DT_VERNEEDNUM:
      std::printf("%" PRIu64 "\n", value);
      return;
    case DT_FLAGS_1:
      print_flag_names(value, {{0x1, " NOW"}, {0x2, " GLOBAL"}, {0x4, " GROUP"}, {0x8, " NODELETE"},
                               {0x10, " LOADFLTR"}, {0x20, " INITFIRST"}, {0x40, " NOOPEN"}, {0x80, " ORIGIN"},
                               {0x100, " DIRECT"}, {0x200, " TRANS"}, {0x400, " INTERPOSE"}, {0x800, " NODEFLIB"},
                               {0x1000, " NODUMP"}, {0x2000, " CONFALT"}, {0x4000, " ENDFILTEE"},
                               {0x8000, " DISPRELDNE"}, {0x10000, " DISPRELPND"}, {0x20000, " NODIRECT"},
                               {0x40000, " IGNMULDEF"}, {0x80000, " NOKSYMS"}, {0x100000, " NOHDR"},
                               {0x200000, " EDITED"}, {0x400000, " NORELOC"}, {0x800000, " SYMINTPOSE"},
                               {0x1000000, " GLOBAUDIT"}, {0x2000000, " SINGLETON"}, {0x4000000, " STUB"},
                               {0x8000000, " PIE"}, {0x10000000, " KMOD"}, {0x20000000, " WEAKFILTER"},
                               {0x40000000, " NOCOMMON"}});
      return;
    case DT_AUXILIARY: std::printf("Auxiliary library"); print_library(file, value); return;
    case DT_FILTER: std::printf("Filter library"); print_library(file, value); return;
    case DT_USED: {
      const char *name = dynamic_string(file, value);
      // An empty string would print as empty brackets, so it is shown as a number just like an
      // offset outside the table.
      if (name != nullptr && *name != 0)
        std::printf("Not needed object: [%s]\n", printable_text(name).c_str());
      else
        print_hex(value);
      return;
    }
    default:
      print_machine_value(file, entry);
      return;
  }
}

// Reads one hash word at the stream's position.
bool read_word(elf_file_view *file, unsigned size, uint64_t *value) {
  // The buffer limits size to 8; the callers pass 4 or 8. A successful read moves the stream on,
  // so consecutive calls return consecutive words, which the hash readers depend on.
  uint8_t bytes[8];
  if (std::fread(bytes, size, 1, file->stream) != 1) return false;
  *value = fetch_value(bytes, size);
  return true;
}

// The mapping gives an offset within the object, and member_offset shifts it to the place in the
// stream where the object begins.
bool seek_virtual(elf_file_view *file, uint64_t address, uint64_t size) {
  return seek_file(file, file->member_offset + virtual_to_file_offset(file, address, size));
}

// Clears pointers and counts together so that no count describes a freed array. It can run after a
// failure at any stage, since arrays not yet read are null.
void drop_gnu_hash(elf_file_view *file) {
  std::free(file->ghash_buckets);
  std::free(file->ghash_chains);
  std::free(file->mips_xhash_values);
  file->ghash_buckets = file->ghash_chains = file->mips_xhash_values = nullptr;
  file->ghash_bucket_count = file->ghash_chain_count = 0;
}

// The .hash words; answers its chain count (the symbol count) or 0.
uint64_t read_sysv_hash(elf_file_view *file) {
  const uint64_t address = file->dynamic_tag_values[DT_HASH];
  const unsigned m = file->header.e_machine;
  // Hash words are 4 bytes even in most 64-bit objects. The exceptions are 64-bit Alpha and s390
  // objects, which use 8-byte words.
  const unsigned size = ((m == 0x9026 || m == 22 || m == 0xa390) && file->header.e_ident[4] == 2) ? 8 : 4;
  uint64_t buckets = 0, chains = 0;
  if (!seek_virtual(file, address, 16)) {
    elf_error("Unable to seek to start of dynamic information\n");
  } else if (!read_word(file, size, &buckets)) {
    elf_error("Failed to read in number of buckets\n");
  } else if (!read_word(file, size, &chains)) {
    elf_error("Failed to read in number of chains\n");
  } else if (buckets != 0 && chains != 0) {
    // The buckets follow the two counts directly and the chains follow the buckets. Both arrays
    // are read from the current stream position without another seek, so this order cannot be
    // changed.
    file->sysv_buckets = read_dynamic_words(file, buckets, size);
    if (file->sysv_buckets != nullptr) file->sysv_chains = read_dynamic_words(file, chains, size);
  }
  if (file->sysv_buckets != nullptr && file->sysv_chains != nullptr) {
    file->sysv_bucket_count = buckets;
    file->sysv_chain_count = chains;
    return chains;
  }
  // The two arrays are kept as a pair. If one could not be read, the other is released and 0 tells
  // the caller that this table gives no symbol count.
  std::free(file->sysv_buckets);
  std::free(file->sysv_chains);
  file->sysv_buckets = file->sysv_chains = nullptr;
  file->sysv_bucket_count = 0;
  return 0;
}

// The .gnu.hash (or MIPS xhash) words; answers the symbol count they imply.
uint64_t read_gnu_hash(elf_file_view *file, uint64_t n) {
  // n is the count already obtained from the .hash table, or 0. It is returned unchanged when this
  // table cannot be read, so a damaged GNU table does not discard a usable count.
  const uint64_t address = file->ghash_address;
  if (!seek_virtual(file, address, 16)) {
    elf_error("Unable to seek to start of dynamic information\n");
    return n;
  }
  uint8_t head[16];
  if (std::fread(head, 1, 16, file->stream) != 16) {
    elf_error("Failed to read in number of buckets\n");
    return n;
  }
  const uint64_t bucket_count = fetch_value(head, 4);
  const uint64_t base = fetch_value(head + 4, 4);
  const uint64_t mask_words = fetch_value(head + 8, 4);
  // Past the 16-byte header lies the filter, whose words are 4 or 8 bytes depending on the class,
  // and then the buckets. With the table at 0x300 and two filter words in a 64-bit object, the
  // buckets start at 0x300 + 16 + 16 = 0x320.
  const uint64_t buckets_address = address + 16 + mask_words * (class_is_32bit ? 4 : 8);
  bool ok = seek_virtual(file, buckets_address, 4);
  if (ok) file->ghash_buckets = read_dynamic_words(file, bucket_count, 4);
  ok = file->ghash_buckets != nullptr;
  uint64_t highest = 0;
  for (uint64_t i = 0; ok && i < bucket_count; ++i) {
    const uint64_t b = file->ghash_buckets[i];
    // Zero marks an empty bucket. A nonzero bucket holds the first symbol of a chain and cannot
    // lie below the symbol base, because the subtraction from it further down would wrap.
    if (b != 0 && b < base) ok = false;
    if (b > highest) highest = b;
  }
  // With no bucket in use there is no chain from which to derive a count.
  if (highest == 0) ok = false;
  const uint64_t chains_address = buckets_address + 4 * bucket_count;
  uint64_t chain_count = 0;
  const bool xhash = file->mips_xhash_address != 0;
  // Chain entry i stands for symbol base + i: with the dynamic symbol table's
  // size known from its section, no chain runs past its last symbol, and a
  // chain left unterminated ends there instead of running into whatever
  // follows the table.
  const uint64_t symbol_limit = file->dynamic_symbol_section != nullptr ? file->dynamic_symbol_count : UINT64_MAX;
  // Without a known dynamic symbol section the limit is UINT64_MAX, which no 32-bit bucket value
  // reaches, so this test applies only when the count is known.
  if (ok && highest >= symbol_limit) {
    elf_warn("hash bucket names symbol %" PRIu64 ", beyond the %" PRIu64 " dynamic symbols\n", highest, symbol_limit);
    ok = false;
  }
  if (ok) {
    // The last chain ends at the first word with bit 0 set.
    uint64_t index = highest - base;
    // The chain array has no stored length, so it is measured by walking the chain that starts at
    // the highest bucket. With base 5 and highest 9 the walk starts at index 4; if word 5 is the
    // first with bit 0 set, chain_count becomes 6 and the last symbol is 10.
    ok = seek_virtual(file, chains_address + 4 * index, 4);
    for (;;) {
      uint64_t word = 0;
      // Tested before the read, so no word past the last known symbol is consumed. ok stays true:
      // the chain is cut at the limit and the table is still used, after a warning.
      if (ok && base + index >= symbol_limit) {
        elf_warn("hash chain from symbol %" PRIu64 " is not ended by the last of the %" PRIu64
                 " dynamic symbols\n", highest, symbol_limit);
        break;
      }
      if (!ok || !read_word(file, 4, &word)) {
        elf_error("Failed to determine last chain length\n");
        ok = false;
        break;
      }
      ++index;
      if (word & 1) break;
    }
    chain_count = index;
  }
  if (ok) {
    // The walk above left the stream at the end of the chain, so the full array needs a seek back
    // to its start.
    ok = seek_virtual(file, chains_address, 4);
    if (ok) file->ghash_chains = read_dynamic_words(file, chain_count, 4);
    ok = file->ghash_chains != nullptr;
    if (ok && xhash) {
      // The index array comes right after the chains, where the previous read has left the stream,
      // and has one word per chain entry.
      file->mips_xhash_values = read_dynamic_words(file, chain_count, 4);
      ok = file->mips_xhash_values != nullptr;
    }
  }
  if (ok) {
    // The counts and the base are stored only after the needed arrays have been read, so they do
    // not describe a partial table.
    file->ghash_bucket_count = bucket_count;
    file->ghash_chain_count = chain_count;
    file->ghash_symbol_base = base;
    // Each chain runs to the first word with bit 0 set. Walking every bucket's
    // chain would be quadratic when buckets share a long chain, so the highest
    // value reached from each entry is found once, from the end backwards.
    std::vector<uint64_t> reach(chain_count);
    // Going backwards means reach[e + 1] is ready when entry e needs it. With base 1 and low bits
    // 0, 1, 0, 1, the own values are 2, 3, 4, 5 and reach becomes 3, 3, 5, 5.
    for (uint64_t i = chain_count; i > 0; --i) {
      const uint64_t e = i - 1;
      // The symbol index plus one, that is, the table size needed to hold the symbol. In a GNU
      // table it follows from the position; in a MIPS table it is looked up and need not rise
      // along the chain, hence the maximum.
      const uint64_t own = xhash ? file->mips_xhash_values[e] + 1 : e + base + 1;
      // The final entry counts as last even without its end bit, which is how a chain cut at the
      // symbol limit looks. Otherwise reach[e + 1] would be read past the end of the vector.
      const bool last = (file->ghash_chains[e] & 1) != 0 || e + 1 == chain_count;
      reach[e] = last ? own : std::max(own, reach[e + 1]);
    }
    for (uint64_t i = 0; i < bucket_count; ++i) {
      const uint64_t b = file->ghash_buckets[i];
      if (b == 0 || b - base >= chain_count) continue;
      // Starts from the count passed in, so the result is the larger of what the two hash tables
      // imply.
      n = std::max(n, reach[b - base]);
    }
  }
  // A failure discards the arrays but not n, which may still carry the count from the .hash table.
  if (!ok || n == 0) drop_gnu_hash(file);
  return n;
}

// Reads n symbols at DT_SYMTAB by turning the address into a file offset through the loadable
// segment that contains it. The caller has made sure that n, the address and the entry size are
// not zero; the entry size is used as a divisor below.
bool read_dynamic_symbols(elf_file_view *file, uint64_t n) {
  const uint64_t symtab = file->dynamic_tag_values[DT_SYMTAB];
  const uint64_t syment = file->dynamic_tag_values[DT_SYMENT];
  if (file->segments == nullptr && !read_segment_headers(file)) {
    elf_error("Cannot interpret virtual addresses without program headers.\n");
    return false;
  }
  for (uint32_t i = 0; i < file->header.e_phnum; ++i) {
    const elf_segment_header &p = file->segments[i];
    if (p.p_type != 1) continue;
    // Subtracting from file_size avoids the overflow that p_offset + p_filesz could produce with
    // very large values.
    if (p.p_offset > file->file_size || p.p_filesz > file->file_size - p.p_offset) {
      elf_error("Invalid PT_LOAD entry\n");
      return false;
    }
    // The segment start is rounded down to its alignment, as the loader maps whole pages. The end
    // is taken from p_filesz because memory beyond it has no bytes in the file.
    if (!(symtab >= (p.p_vaddr & ~(p.p_align - 1)) && symtab < p.p_vaddr + p.p_filesz)) continue;
    // read_symbols works from a section header, so one is built from the dynamic tags. For
    // DT_SYMTAB 0x4002c8 in a segment at 0x400000 with file offset 0, sh_offset becomes 0x2c8.
    elf_section_header table{};
    table.sh_offset = symtab + p.p_offset - p.p_vaddr;
    table.sh_entsize = syment;
    table.sh_size = n * syment;
    // The size of the name table is the first offset beyond it, so this header does not take on
    // the name of a real section.
    table.sh_name = static_cast<uint32_t>(file->section_names_size);
    const elf_section_header *section = file->dynamic_symbol_section;
    if (dwarf_lint && section != nullptr &&
        (section->sh_offset != table.sh_offset || section->sh_size != table.sh_size ||
         section->sh_entsize != table.sh_entsize))
      elf_warn("the .dynsym section doesn't match the DT_SYMTAB and DT_SYMENT tags\n");
    uint64_t count = 0;
    elf_symbol *symbols = nullptr;
    // The product stored in sh_size may have wrapped. The division detects that, and symbols then
    // stays null and is reported as corrupt.
    if (n <= UINT64_MAX / syment) symbols = read_symbols(file, &table, &count);
    if (symbols == nullptr || count != n) {
      std::free(symbols);
      elf_error("Corrupt DT_SYMTAB dynamic entry\n");
      return false;
    }
    // The array now belongs to the file record.
    file->dynamic_symbols = symbols;
    file->dynamic_symbol_count = count;
    return true;
  }
  // A table address outside the loadable segments is not treated as a failure; dynamic_symbols
  // simply stays null.
  return true;
}

}  // namespace

// The result points into the file's string table and must not be freed. Null covers both a missing
// table and an offset at or past its end, so callers use it to choose their numeric form.
const char *dynamic_string(const elf_file_view *file, uint64_t offset) {
  if (file->dynamic_strings == nullptr || offset >= file->dynamic_strings_size) return nullptr;
  return file->dynamic_strings + offset;
}

// An object without a dynamic section succeeds. Failure to read the entries, the symbols or the
// syminfo data ends the pass with false, whereas an unreadable string table is only reported: the
// walk continues and names appear as numbers.
bool display_dynamic_section(elf_file_view *file) {
  if (file->dynamic_size == 0) {
    if (want_dynamic) std::printf("\nThere is no dynamic section in this file.\n");
    return true;
  }
  auto *raw = static_cast<uint8_t *>(
      read_file_data(nullptr, file, file->dynamic_offset, 1, file->dynamic_size, "dynamic section"));
  if (raw == nullptr) return false;
  const unsigned word = class_is_32bit ? 4 : 8;
  // An entry is a tag word and a value word, 8 or 16 bytes together. A partial entry at the end is
  // ignored: 490 bytes in a 64-bit object make 30 entries, with 10 bytes left over.
  const uint64_t whole = file->dynamic_size / (2 * word);
  uint64_t count = 0;
  while (count < whole) {
    const uint64_t tag = fetch_value(raw + count * 2 * word, word);
    // Counted before the test, so the DT_NULL entry is part of the table and of the number
    // printed. A table without a terminator ends at the last whole entry.
    ++count;
    if (tag == DT_NULL) break;
  }
  // Requests at least one element, so that a null result means lack of memory even when there are
  // no entries.
  auto *entries = static_cast<elf_dynamic_entry *>(alloc_array_or_null(count != 0 ? count : 1, sizeof(elf_dynamic_entry)));
  if (entries == nullptr) {
    elf_error("Out of memory allocating space for %" PRIu64 " dynamic entries\n", count);
    std::free(raw);
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    entries[i].d_tag = fetch_value(raw + i * 2 * word, word);
    entries[i].d_val = fetch_value(raw + i * 2 * word + word, word);
  }
  std::free(raw);
  // Replaces the entries of an earlier pass over the same file record.
  std::free(file->dynamic_entries);
  file->dynamic_entries = entries;
  file->dynamic_count = count;

  // These tags are collected ahead of the final walk because the hash and symbol readers need them
  // together, and they may appear in the table in any order.
  if (file->dynamic_symbols == nullptr || want_histogram) {
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t tag = entries[i].d_tag;
      if (tag == DT_SYMTAB || tag == DT_SYMENT || tag == DT_HASH) file->dynamic_tag_values[tag] = entries[i].d_val;
      if (tag == DT_GNU_HASH) file->ghash_address = entries[i].d_val;
      if (is_mips(file) && tag == DT_MIPS_XHASH) {
        file->mips_xhash_address = entries[i].d_val;
        file->ghash_address = entries[i].d_val;
      }
    }
    if (want_histogram || (use_dynamic_info && !want_dyn_syms)) {
      uint64_t n = 0;
      if (file->dynamic_tag_values[DT_HASH] != 0) n = read_sysv_hash(file);
      // The .hash count goes in and the larger count comes out, so the order of these two calls
      // matters. With both tables present, the symbols are read with the count that covers both.
      if (file->ghash_address != 0) n = read_gnu_hash(file, n);
      if (n != 0 && file->dynamic_symbols == nullptr && file->dynamic_tag_values[DT_SYMTAB] != 0 &&
          file->dynamic_tag_values[DT_SYMENT] != 0 && !read_dynamic_symbols(file, n))
        return false;
    }
  }

  if (file->dynamic_strings == nullptr) {
    uint64_t strtab = 0, strsz = 0;
    // Stops once both the address and the size are known. Either one alone is not enough to read
    // the table.
    for (uint64_t i = 0; i < count && (strtab == 0 || strsz == 0); ++i) {
      if (entries[i].d_tag == DT_STRTAB) strtab = file->dynamic_tag_values[DT_STRTAB] = entries[i].d_val;
      if (entries[i].d_tag == DT_STRSZ) strsz = file->dynamic_tag_values[DT_STRSZ] = entries[i].d_val;
    }
    if (strtab != 0 && strsz != 0) {
      const uint64_t offset = virtual_to_file_offset(file, strtab, strsz);
      const elf_section_header *section = file->dynamic_string_section;
      // A mismatch with the section header is only worth a warning; the values from the dynamic
      // tags are used in either case.
      if (dwarf_lint && section != nullptr && (section->sh_offset != offset || section->sh_size != strsz))
        elf_warn("the .dynstr section doesn't match the DT_STRTAB and DT_STRSZ tags\n");
      file->dynamic_strings = static_cast<char *>(read_file_data(nullptr, file, offset, 1, strsz, "dynamic string table"));
      if (file->dynamic_strings != nullptr)
        file->dynamic_strings_size = strsz;
      else
        elf_error("Corrupt DT_STRTAB dynamic entry\n");
    }
  }

  if (file->syminfo_entries == nullptr) {
    uint64_t size = 0, offset = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const elf_dynamic_entry &e = entries[i];
      if (e.d_tag == DT_SYMINENT && e.d_val != 4)
        elf_error("Bad value (%d) for SYMINENT entry\n", static_cast<int>(e.d_val));
      else if (e.d_tag == DT_SYMINSZ)
        size = e.d_val;
      else if (e.d_tag == DT_SYMINFO)
        offset = file->syminfo_offset = virtual_to_file_offset(file, e.d_val, size);
    }
    if (offset != 0 && size != 0) {
      auto *table = static_cast<uint8_t *>(read_file_data(nullptr, file, offset, 1, size, "symbol information"));
      if (table == nullptr) return false;
      if (file->syminfo_entries != nullptr) {
        elf_error("Multiple dynamic symbol information sections found\n");
        std::free(file->syminfo_entries);
      }
      // Each record is 4 bytes, so a size of 10 gives two records and the last two bytes are
      // ignored. The allocation below takes at least one record, which keeps a null result
      // unambiguous.
      const uint64_t n = size / 4;
      file->syminfo_entries = static_cast<syminfo_entry *>(std::malloc((n != 0 ? n : 1) * sizeof(syminfo_entry)));
      if (file->syminfo_entries == nullptr) {
        elf_error("Out of memory allocating %" PRIu64 " bytes for dynamic symbol info\n", size);
        std::free(table);
        return false;
      }
      file->syminfo_count = n;
      for (uint64_t i = 0; i < n; ++i) {
        // A record holds two 16-bit halves in the object's byte order, first the binding and then
        // the flags.
        file->syminfo_entries[i].bound_to = static_cast<uint16_t>(fetch_value(table + 4 * i, 2));
        file->syminfo_entries[i].flags = static_cast<uint16_t>(fetch_value(table + 4 * i + 2, 2));
      }
      std::free(table);
    }
  }

  if (want_dynamic) {
    if (file->dynamic_offset != 0)
      std::printf(count == 1 ? "\nDynamic section at offset 0x%" PRIx64 " contains %" PRIu64 " entry:\n"
                             : "\nDynamic section at offset 0x%" PRIx64 " contains %" PRIu64 " entries:\n",
                  file->dynamic_offset, count);
    std::printf("  Tag        Type                         Name/Value\n");
  }
  // The padding after the tag name fills this width, so values line up: in a 64-bit object
  // "NEEDED" takes 6 columns and is followed by 13. The 32-bit width is 8 larger because the tag
  // before it is printed with 8 fewer hex digits.
  const int column = class_is_32bit ? 27 : 19;
  for (uint64_t i = 0; i < count; ++i) {
    if (want_dynamic) {
      std::printf(" ");
      print_address_value(entries[i].d_tag, VALUE_FULL_HEX);
      const char *name = dynamic_tag_name(file, entries[i].d_tag);
      std::printf(" (%s)%*s", name, column - static_cast<int>(std::strlen(name)), " ");
    }
    // Called with and without -d, since the values it stores are needed by other displays.
    handle_entry(file, entries[i], want_dynamic != 0);
  }
  return true;
}

// Nothing to show counts as success, but syminfo without dynamic symbols or strings is a failure
// because the entries could not be named.
bool display_syminfo(elf_file_view *file) {
  if (!want_dynamic || file->syminfo_entries == nullptr) return true;
  if (file->dynamic_symbols == nullptr || file->dynamic_strings == nullptr) return false;
  if (file->dynamic_offset != 0)
    std::printf(file->syminfo_count == 1 ? "\nDynamic info segment at offset 0x%" PRIx64 " contains %d entry:\n"
                                         : "\nDynamic info segment at offset 0x%" PRIx64 " contains %d entries:\n",
                file->syminfo_offset, static_cast<int>(file->syminfo_count));
  std::printf(" Num: Name                           BoundTo     Flags\n");
  for (uint64_t i = 0; i < file->syminfo_count; ++i) {
    const syminfo_entry &e = file->syminfo_entries[i];
    std::printf("%4d: ", static_cast<int>(i));
    // Record i describes dynamic symbol i. The two tables are sized independently, so there may be
    // more records than symbols.
    if (i >= file->dynamic_symbol_count)
      std::printf("<corrupt index>");
    else if (file->dynamic_symbols[i].st_name < file->dynamic_strings_size)
      print_symbol_name(30, file->dynamic_strings + file->dynamic_symbols[i].st_name);
    else {
      std::printf("<corrupt: %19ld>", static_cast<long>(file->dynamic_symbols[i].st_name));
      report_bad_string_offset(file, file->dynamic_symbols[i].st_name, file->dynamic_strings_size,
                               file->dynamic_string_section);
    }
    std::printf(" ");
    // The two reserved values are tested before the number is used as an index, since they do not
    // refer to a dynamic entry.
    if (e.bound_to == 0xfffe) {
      std::printf("PARENT     ");
    } else if (e.bound_to == 0xffff) {
      std::printf("SELF       ");
    } else if (e.bound_to != 0 && e.bound_to < file->dynamic_count &&
               dynamic_string(file, file->dynamic_entries[e.bound_to].d_val) != nullptr) {
      // bound_to is the index of a dynamic entry whose value is a string offset: for 2, the name
      // is the string at dynamic_entries[2].d_val. Zero, an index past the table or an unusable
      // offset is printed as a plain number instead.
      print_symbol_name(10, dynamic_string(file, file->dynamic_entries[e.bound_to].d_val));
      std::printf(" ");
    } else {
      std::printf("%-10d ", e.bound_to);
    }
    // The flags are independent bits, so one symbol can show several names: 0x9 prints " DIRECT
    // LAZYLOAD".
    if (e.flags & 1) std::printf(" DIRECT");
    if (e.flags & 2) std::printf(" PASSTHRU");
    if (e.flags & 4) std::printf(" COPY");
    if (e.flags & 8) std::printf(" LAZYLOAD");
    std::printf("\n");
  }
  return true;
}
