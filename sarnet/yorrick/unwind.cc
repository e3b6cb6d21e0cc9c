// The unwind displays of -u: the ARM and TI C6000 exception-handling index
// tables and the PA-RISC unwind table, with the nearest function symbol
// naming each entry.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>

#include "relocs.h"
#include "yorrick.h"

namespace {

// Section types from 0x70000000 up are processor-specific, so 0x70000001 has a meaning only
// together with e_machine. The IA-64 display further down tests the same number for its own
// tables.
enum : uint32_t { SHT_SYMTAB = 2, SHT_RELA = 4, SHT_REL = 9, SHT_ARM_EXIDX = 0x70000001 };
enum : unsigned { EM_ARM = 40, EM_TI_C6000 = 140 };

// A place given either as section plus offset or, when section is 0, as a plain address. Relocated
// words carry the symbol's section, because in a relocatable object several sections may start at
// address 0 and the offset alone would be ambiguous.
struct section_address {
  uint32_t section;
  uint64_t offset;
};

// Symbol data shared by one display run. The struct owns its three arrays and must start zeroed,
// since the loaders test and free the old pointers before they store new ones.
struct unwind_aux {
  elf_symbol *symbols;
  uint64_t symbol_count;
  char *strings;
  uint64_t strings_size;
  // Entries are copies of those in symbols, so their st_name still indexes strings; the two must
  // be replaced together.
  elf_symbol *functions;  // STT_FUNC symbols with a value, sorted by value
  uint64_t function_count;
};

// Clearing the struct after the frees turns a second call into a no-op, because free() accepts
// null.
void free_aux(unwind_aux *aux) {
  std::free(aux->symbols);
  std::free(aux->strings);
  std::free(aux->functions);
  *aux = unwind_aux{};
}

// Loads the symbol table (the last one when there are several); false when
// one cannot be read.
bool load_unwind_symbols(elf_file_view *file, unwind_aux *aux) {
  for (unsigned i = 0; i < file->header.e_shnum; ++i) {
    elf_section_header *s = &file->sections[i];
    if (s->sh_type != SHT_SYMTAB) continue;
    // A further symbol table replaces the one already held. The old arrays are released and nulled
    // first, so a failed read that stores nothing cannot leave dangling pointers for free_aux.
    if (aux->symbols != nullptr) {
      elf_error("Multiple symbol tables encountered\n");
      std::free(aux->symbols);
      std::free(aux->strings);
      aux->symbols = nullptr;
      aux->strings = nullptr;
    }
    // On failure the partly filled aux is left to the caller; start_unwind_display releases it.
    if (!read_symbols_and_strings(file, s, &aux->symbols, &aux->symbol_count, &aux->strings, &aux->strings_size))
      return false;
  }
  // Having no symbol table at all also counts as success. The symbols stay null and the count 0,
  // so addresses print without names and relocated words keep their stored value.
  return true;
}

// Rebuilds the sorted table that find_nearest_symbol searches. The displays call it once per
// section, hence the free of the previous table first.
void build_function_table(unwind_aux *aux) {
  std::free(aux->functions);
  // Asking for at least one element makes a null result mean out of memory and not merely an empty
  // symbol table.
  aux->functions = static_cast<elf_symbol *>(std::calloc(aux->symbol_count != 0 ? aux->symbol_count : 1,
                                                         sizeof(elf_symbol)));
  // Zeroed before the null check, so that after a failed allocation the search sees an empty table
  // and does not follow the null pointer.
  aux->function_count = 0;
  if (aux->functions == nullptr) return;
  // The low four bits of st_info hold the symbol type, and 2 is STT_FUNC. Functions whose value is
  // 0 are left out and can't name an entry.
  for (uint64_t i = 0; i < aux->symbol_count; ++i)
    if (aux->symbols[i].st_value != 0 && (aux->symbols[i].st_info & 0xf) == 2)
      aux->functions[aux->function_count++] = aux->symbols[i];
  // The comparison yields -1, 0 or 1 in place of a difference, since a 64-bit difference would be
  // cut when returned as int.
  std::qsort(aux->functions, aux->function_count, sizeof(elf_symbol), [](const void *a, const void *b) {
    const uint64_t x = static_cast<const elf_symbol *>(a)->st_value;
    const uint64_t y = static_cast<const elf_symbol *>(b)->st_value;
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

// The function symbol at most 1 MiB below the address, or null with the
// address as offset.
const char *find_nearest_symbol(unsigned machine, const unwind_aux *aux, section_address address,
                                uint64_t *offset) {
  uint64_t target = address.offset;
  // Bit 0 of an ARM code address marks Thumb code and is no part of the location. It is masked
  // here and in the symbol value, so address 0x8000 matches a symbol stored as 0x8001 with
  // distance 0.
  if (machine == EM_ARM) target &= ~uint64_t{1};
  // The distance must be strictly smaller than this, so a symbol exactly 0x100000 below is not
  // taken.
  uint64_t best_distance = 0x100000;
  const elf_symbol *best = nullptr;
  // Binary search that remembers the best symbol probed on the way. With functions at 0x1000,
  // 0x2000 and 0x3000 and target 0x2010, the first probe is 0x2000 at distance 0x10; the next,
  // 0x3000, lies above the target and ends the search, so 0x2000 wins.
  uint64_t low = 0, high = aux->function_count;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    const elf_symbol &sym = aux->functions[middle];
    uint64_t value = sym.st_value;
    if (machine == EM_ARM) value &= ~uint64_t{1};
    // A symbol without a name or from another section still steers the search by its value but
    // can't become the result. Testing target >= value first keeps the unsigned subtraction from
    // wrapping.
    if (sym.st_name != 0 && (address.section == 0 || address.section == sym.st_shndx) && target >= value &&
        target - value < best_distance) {
      best = &sym;
      best_distance = target - value;
      // Nothing can be nearer than an exact hit.
      if (best_distance == 0) break;
    }
    if (target < value)
      high = middle;
    else
      low = middle + 1;
  }
  if (best == nullptr) {
    *offset = address.offset;
    // Callers take null as "print the bare address".
    return nullptr;
  }
  *offset = best_distance;
  // The name offset comes from the file, so it is checked against the string table size before
  // use.
  return best->st_name < aux->strings_size ? aux->strings + best->st_name : "<corrupt>";
}

// ---- ARM and TI C6000 ----

struct unwind_section_cache {
  // The key of the cache: fetch_arm_unwind_word reloads everything when asked for a different
  // header pointer. It borrows from file->sections, while contents and relocs are owned.
  const elf_section_header *section;
  uint8_t *contents;
  elf_reloc *relocs;
  uint64_t reloc_count;
  // Tells where the addend lives: in r_addend for RELA, in the table word itself for REL.
  bool rela;
  // Index at which the last relocation search stopped. Words are mostly fetched in rising order,
  // so resuming here avoids a full scan for each word.
  uint64_t next_reloc;
};

// Besides releasing the arrays this clears the section key, so the next fetch loads again.
void free_cache(unwind_section_cache *cache) {
  std::free(cache->contents);
  std::free(cache->relocs);
  *cache = unwind_section_cache{};
}

// Resolves a 31-bit place-relative offset; bit 31 is not part of it and is dropped. For 0x7ffffff0
// bit 30 is set, so the offset becomes 0x7ffffff0 - 0x80000000 = -16, and from place 0x8010 the
// result is 0x8000.
int64_t prel31(uint32_t word, uint64_t place, unsigned machine) {
  int64_t offset = static_cast<int64_t>(word & 0x7fffffff);
  if (offset & 0x40000000) offset -= 0x80000000;
  // C6000 offsets are stored halved. The relocation code in fetch_arm_unwind_word shifts right by
  // one to match, so the two must change together.
  if (machine == EM_TI_C6000) offset *= 2;
  return static_cast<int64_t>(place) + offset;
}

bool fetch_arm_unwind_word(elf_file_view *file, const unwind_aux *aux, unwind_section_cache *cache,
                           const elf_section_header *section, uint64_t offset, uint32_t *word,
                           section_address *address, uint32_t *symbol_name) {
  // Delivers the 32-bit word at offset with its PREL31 relocation applied. address receives the
  // relocation's target as section and offset, and stays zero when none applied; symbol_name, if
  // wanted, stays 0xffffffff in that case.
  const unsigned machine = file->header.e_machine;
  *address = section_address{};
  if (symbol_name != nullptr) *symbol_name = 0xffffffff;
  // First use of this section: drop the old contents, read the new ones, and look for the
  // relocation section that applies to them.
  if (cache->section != section) {
    free_cache(cache);
    cache->section = section;
    cache->contents =
        static_cast<uint8_t *>(read_file_data(nullptr, file, section->sh_offset, 1, section->sh_size, "unwind data"));
    const uint64_t index = static_cast<uint64_t>(section - file->sections);
    for (unsigned i = 0; i < file->header.e_shnum; ++i) {
      const elf_section_header &r = file->sections[i];
      // sh_info of a relocation section is the index of the section it patches. The first match is
      // used and the loop then ends.
      if ((r.sh_type != SHT_REL && r.sh_type != SHT_RELA) || r.sh_info >= file->header.e_shnum || r.sh_info != index)
        continue;
      cache->rela = r.sh_type == SHT_RELA;
      if (!(cache->rela ? read_rela_entries(file, r.sh_offset, r.sh_size, &cache->relocs, &cache->reloc_count)
                        : read_rel_entries(file, r.sh_offset, r.sh_size, &cache->relocs, &cache->reloc_count))) {
        // The section key stays set while contents becomes null, so later fetches from this
        // section fail at the check below without reading the file again.
        std::free(cache->contents);
        cache->contents = nullptr;
        return false;
      }
      break;
    }
  }
  // The size is tested against 4 before the subtraction, which would otherwise wrap for a tiny
  // section and let a large offset through.
  if (cache->contents == nullptr || section->sh_size < 4 || offset > section->sh_size - 4) return false;
  *word = static_cast<uint32_t>(fetch_value(cache->contents + offset, 4));
  // Without relocations, as in a linked file, the stored word is already final.
  if (cache->relocs == nullptr) return true;
  bool restarted = false;
  uint64_t i = cache->next_reloc;
  for (;; ++i) {
    // The scan relies on relocations sorted by offset: one beyond the wanted offset means there is
    // no later match. If the search began in the middle, it is repeated once from the start, which
    // covers a caller that went back to a lower offset.
    if (i >= cache->reloc_count || cache->relocs[i].r_offset > offset) {
      if (restarted || cache->next_reloc == 0) break;
      restarted = true;
      // The loop's ++i turns this into index 0.
      i = static_cast<uint64_t>(-1);
      cache->next_reloc = 0;
      continue;
    }
    const elf_reloc &rel = cache->relocs[i];
    // Table data consists of four-byte words, so a relocation that is not word-aligned can't
    // belong to one.
    if (rel.r_offset % 4 != 0) {
      elf_warn("Skipping unexpected relocation at offset 0x%" PRIx64 "\n", rel.r_offset);
      continue;
    }
    // Larger offsets have ended the scan and smaller ones are passed over here, so the code below
    // sees relocations for exactly this word.
    if (rel.r_offset < offset || aux->symbols == nullptr) continue;
    int64_t addend;
    if (!cache->rela) {
      // A REL addend is the word's own low 31 bits, sign-extended from bit 30 as in prel31.
      addend = static_cast<int64_t>(*word & 0x7fffffff);
      if (addend & 0x40000000) addend -= 0x80000000;
    } else {
      addend = rel.r_addend;
    }
    // Layout of r_info in 32-bit ELF: symbol index above the low eight bits, type within them. A
    // value of 0x52a gives symbol 5 and type 0x2a.
    const uint64_t sym_index = rel.r_info >> 8;
    if (sym_index >= aux->symbol_count) {
      elf_error("Bad symbol index in unwind relocation (%lu > %lu)\n", static_cast<unsigned long>(sym_index),
                static_cast<unsigned long>(aux->symbol_count - 1));
      // The word then keeps its stored value and the fetch still succeeds.
      break;
    }
    const elf_symbol &sym = aux->symbols[sym_index];
    const uint64_t type = rel.r_info & 0xff;
    if (machine == EM_ARM || machine == EM_TI_C6000) {
      const bool arm = machine == EM_ARM;
      const char *name = arm ? reloc_name_arm(type) : reloc_name_tic6x(type);
      if (name == nullptr) {
        elf_warn(arm ? "Skipping unknown ARM relocation type: %d\n" : "Skipping unknown C6000 relocation type: %d\n",
                 static_cast<int>(type));
        continue;
      }
      // The NONE type changes no bits; in these tables it records a dependency on a personality
      // routine. The search goes on because the PREL31 relocation may follow at the same offset.
      if (std::strcmp(name, arm ? "R_ARM_NONE" : "R_C6000_NONE") == 0) continue;
      if (std::strcmp(name, arm ? "R_ARM_PREL31" : "R_C6000_PREL31") != 0) {
        elf_warn(arm ? "Skipping unexpected ARM relocation type %s\n" : "Skipping unexpected C6000 relocation type %s\n",
                 name);
        continue;
      }
      // Symbol plus addend minus place. A symbol value of 0x100 with addend 0, patched at offset 8
      // of a section at address 0, gives 0xf8. Bit 31 of the old word is kept when this is merged,
      // since it tells the callers which form the entry has.
      uint64_t value = static_cast<uint64_t>(addend) + sym.st_value - (section->sh_addr + rel.r_offset);
      if (!arm) value >>= 1;
      *word = (*word & 0x80000000u) | static_cast<uint32_t>(value & 0x7fffffff);
      *address = section_address{sym.st_shndx, static_cast<uint64_t>(addend) + sym.st_value};
      // Lets the caller name a symbol that is undefined here, for which section and offset are
      // both 0.
      if (symbol_name != nullptr) *symbol_name = sym.st_name;
    } else {
      elf_warn("Only TI and ARM unwinders are currently supported\n");
    }
    break;
  }
  // Left on the matching entry, not after it, so fetching the same word again finds it at once.
  cache->next_reloc = i;
  return true;
}

// Prints text such as "0x8010 <main+0x10>" and returns the name found, or null.
// decode_arm_unwind_entry uses the returned name to recognise personality routines.
const char *print_address_with_symbol(elf_file_view *file, const unwind_aux *aux, uint64_t address,
                                      section_address where) {
  // No relocation supplied a section, so the resolved address itself is looked up, without a
  // section restriction.
  if (where.section == 0) where.offset = address;
  uint64_t offset = 0;
  const char *name = find_nearest_symbol(file->header.e_machine, aux, where, &offset);
  std::printf("0x%" PRIx64, address);
  if (name != nullptr) {
    std::printf(" <%s", name);
    if (offset != 0) std::printf("+0x%" PRIx64, offset);
    std::putchar('>');
  }
  return name;
}

// Indexed by a four-bit register number. The three placeholders at the end let a nibble from the
// file index the array without a range check.
const char *const kC6000Regs[] = {"A15", "B15", "B14", "B13", "B12", "B11", "B10", "B3",
                                  "A14", "A13", "A12", "A11", "A10", "[invalid reg 13]", "[invalid reg 14]",
                                  "[invalid reg 15]"};

// Bits run opposite to the table: bit 0 is entry 12 (A10) and bit 12 is entry 0 (A15). A mask of 3
// therefore prints "A10, A11".
void list_c6000_unwind_regs(uint32_t mask) {
  bool first = true;
  for (int bit = 0; bit < 13; ++bit) {
    if (!(mask & (1u << bit))) continue;
    if (!first) std::fputs(", ", stdout);
    std::fputs(kC6000Regs[12 - bit], stdout);
    first = false;
  }
}

// The instruction bytes of one entry: the rest of the current word, then
// further words from the table section.
struct byte_stream {
  elf_file_view *file;
  const unwind_aux *aux;
  unwind_section_cache *cache;
  // Null for an entry held inline in the index table, which has no further words to read.
  const elf_section_header *section;
  // Offset of the word currently held, not of the next one; next() adds 4 before it fetches.
  uint64_t offset;
  // Kept left-aligned: the next byte to hand out is the top one.
  uint32_t word;
  unsigned remaining;
  // Words still to be fetched after the current one, as announced by the entry's own count.
  unsigned more_words;
  // Separates a failed fetch from the normal end of the opcodes, since next() returns false for
  // both.
  bool failed;

  // Hands out bytes from the most significant end, whatever the file's byte order, because
  // fetch_arm_unwind_word has already assembled the word as a number.
  bool next(uint8_t *out) {
    if (remaining == 0) {
      if (more_words == 0 || section == nullptr) return false;
      section_address where{};
      offset += 4;
      if (!fetch_arm_unwind_word(file, aux, cache, section, offset, &word, &where, nullptr)) {
        failed = true;
        return false;
      }
      --more_words;
      remaining = 4;
    }
    *out = static_cast<uint8_t>(word >> 24);
    word <<= 8;
    --remaining;
    return true;
  }
  bool empty() const { return remaining == 0 && (more_words == 0 || section == nullptr); }
};

// Reads the ULEB128 operand of a vsp/sp adjustment: false when all nine
// bytes had their top bit set.
bool read_adjust_operand(byte_stream *s, uint64_t *value, bool *truncated) {
  *value = 0;
  // Nine groups of seven bits make 63 bits, so the largest shift is 56 and the value can't
  // overflow. The bytes 0x81 0x01 give 1 + 128 = 129.
  for (unsigned i = 0; i < 9; ++i) {
    uint8_t b;
    if (!s->next(&b)) {
      *truncated = true;
      // Running out of bytes returns true with truncated set, so callers must look at the flag
      // before using the value.
      return true;
    }
    std::printf("0x%02x ", b);
    *value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// The pops of 0xb1 and 0xc7: registers 0-3 of a bank by the low four bits;
// a zero mask or any high bit is a spare encoding.
void print_low_register_pop(uint8_t mask, const char *bank) {
  // With bank "r", mask 0x05 has bits 0 and 2 set and prints "pop {r0, r2}".
  if (mask == 0 || (mask & 0xf0) != 0) {
    std::fputs("[Spare]", stdout);
    return;
  }
  std::fputs("pop {", stdout);
  bool first = true;
  for (unsigned i = 0; i < 4; ++i)
    if (mask & (1u << i)) {
      std::printf(first ? "%s%u" : ", %s%u", bank, i);
      first = false;
    }
  std::putchar('}');
}

// Prints one line per opcode, with its raw bytes first, until the stream ends. An opcode it can't
// decode marks the result false but costs one byte and decoding goes on; an opcode cut off in the
// middle ends it at once.
bool decode_arm_bytecode(byte_stream *s) {
  bool result = true;
  uint8_t op;
  while (s->next(&op)) {
    std::printf("  0x%02x ", op);
    // Fetches and echoes an operand byte. The callers return false straight away when it fails,
    // since the line has already been closed.
    auto second = [&](uint8_t *op2) {
      if (!s->next(op2)) {
        std::fputs("[Truncated opcode]\n", stdout);
        return false;
      }
      std::printf("0x%02x ", *op2);
      return true;
    };
    uint8_t op2 = 0;
    if (op < 0x40) {
      // Steps of 4 starting at 4: opcode 0x01 adds 8 and 0x3f adds 256.
      std::printf("     vsp = vsp + %d", (op & 0x3f) * 4 + 4);
    } else if (op < 0x80) {
      std::printf("     vsp = vsp - %d", (op & 0x3f) * 4 + 4);
    } else if (op < 0x90) {
      if (!second(&op2)) return false;
      // An empty register mask is not an empty pop but the encoding for a frame that must not be
      // unwound.
      if (op == 0x80 && op2 == 0) {
        std::fputs("Refuse to unwind", stdout);
      } else {
        // Twelve mask bits stand for r4 to r15, lowest bit first. The bytes 0x84 0x08 make 0x408,
        // bits 3 and 10, printed as "pop {r7, r14}".
        const unsigned mask = ((op & 0xfu) << 8) | op2;
        std::fputs("pop {", stdout);
        bool first = true;
        for (unsigned i = 0; i < 12; ++i)
          if (mask & (1u << i)) {
            std::printf(first ? "r%u" : ", r%u", 4 + i);
            first = false;
          }
        std::putchar('}');
      }
    } else if (op < 0xa0) {
      const unsigned reg = op & 0xf;
      // r13 is the stack pointer itself and r15 the program counter, so neither can be the source
      // here.
      if (reg == 13 || reg == 15)
        std::fputs("     [Reserved]", stdout);
      else
        std::printf("     vsp = r%u", reg);
    } else if (op < 0xb0) {
      std::fputs("     pop {", stdout);
      // The low three bits count the registers after r4 and bit 3 adds r14. Opcode 0xab prints
      // "pop {r4, r5, r6, r7, r14}".
      for (unsigned i = 0; i <= (op & 7u); ++i) std::printf(i == 0 ? "r%u" : ", r%u", 4 + i);
      if (op & 8) std::fputs(", r14", stdout);
      std::putchar('}');
    } else if (op == 0xb0) {
      // The loop does not stop at finish, so finish bytes that pad out the last word are printed
      // as well.
      std::fputs("     finish", stdout);
    } else if (op == 0xb1) {
      if (!second(&op2)) return false;
      print_low_register_pop(op2, "r");
    } else if (op == 0xb2) {
      uint64_t value = 0;
      bool truncated = false;
      if (!read_adjust_operand(s, &value, &truncated)) {
        elf_error("corrupt change to vsp\n");
        result = false;
      } else if (truncated) {
        std::fputs("[Truncated opcode]\n", stdout);
        return false;
      } else {
        // Takes over where the short form ends: two one-byte adds reach 512, and operand 0 here
        // gives 0x204 = 516.
        std::printf("vsp = vsp + %ld", static_cast<long>(0x204 + (value << 2)));
      }
    } else if (op == 0xb3 || op == 0xc9 || op == 0xc8) {
      if (!second(&op2)) return false;
      // The high nibble is the first register and the low nibble how many more follow. Opcode 0xc9
      // with 0x83 prints D8-D11, while 0xc8 counts from D16, so 0x03 prints D16-D19.
      const unsigned first = (op2 >> 4) + (op == 0xc8 ? 16 : 0);
      std::printf("pop {D%u", first);
      if (op2 & 0xf) std::printf("-D%u", first + (op2 & 0xf));
      std::putchar('}');
    } else if ((op >= 0xb8 && op <= 0xbf) || (op >= 0xd0 && op <= 0xd7)) {
      std::fputs("pop {D8", stdout);
      // The low three bits are the number of registers beyond D8: 0xbb gives D8-D11, and 0xb8
      // gives D8 alone.
      if (op & 7) std::printf("-D%u", 8 + (op & 7u));
      std::putchar('}');
    } else if (op >= 0xc0 && op <= 0xc5) {
      std::fputs("     pop {wR10", stdout);
      if (op & 7) std::printf("-wR%u", 10 + (op & 7u));
      std::putchar('}');
    } else if (op == 0xc6) {
      if (!second(&op2)) return false;
      std::printf("pop {wR%u", op2 >> 4);
      if (op2 & 0xf) std::printf("-wR%u", (op2 >> 4) + (op2 & 0xf));
      std::putchar('}');
    } else if (op == 0xc7) {
      if (!second(&op2)) return false;
      print_low_register_pop(op2, "wCGR");
    } else {
      std::fputs("     [unsupported opcode]", stdout);
      result = false;
    }
    std::putchar('\n');
  }
  // The loop ends in the same way for exhausted input and for a failed fetch; the flag tells them
  // apart.
  return result && !s->failed;
}

// The C6000 counterpart of decode_arm_bytecode, with the same line layout and the same treatment
// of cut-off operands, but stack steps of 8 bytes.
bool decode_c6000_bytecode(byte_stream *s) {
  bool result = true;
  uint8_t op;
  while (s->next(&op)) {
    std::printf("  0x%02x ", op);
    uint8_t op2 = 0;
    auto second = [&](uint8_t *out) {
      if (!s->next(out)) {
        std::fputs("[Truncated opcode]\n", stdout);
        return false;
      }
      std::printf("0x%02x ", *out);
      return true;
    };
    if (op < 0x40) {
      std::printf("     sp = sp + %d", (op & 0x3f) * 8 + 8);
    } else if (op >= 0x80 && op < 0xc0) {
      if (!second(&op2)) return false;
      // Tests the full byte 0x80, so a compact pop with an empty mask (0xa0 0x00) is not taken for
      // a refusal.
      if (op == 0x80 && op2 == 0) {
        std::fputs("Refuse to unwind", stdout);
      } else {
        std::fputs(op & 0x20 ? "pop compact {" : "pop {", stdout);
        // Five bits of the opcode and eight of the operand form the 13-bit mask that
        // list_c6000_unwind_regs expects.
        list_c6000_unwind_regs(((op & 0x1fu) << 8) | op2);
        std::putchar('}');
      }
    } else if (op >= 0xc0 && op < 0xd0) {
      // The low nibble says how many registers to expect. Operand bytes are read as pairs of
      // nibbles until that many are found; nibble 15 is a padding slot that takes a place but is
      // not counted.
      const unsigned wanted = op & 0xf;
      unsigned slots[32];
      unsigned slot_count = 0, found = 0;
      while (found < wanted) {
        if (!second(&op2)) return false;
        for (unsigned nib : {static_cast<unsigned>(op2 >> 4), static_cast<unsigned>(op2 & 0xf)}) {
          // At most 32 slots are kept. Input made of padding could run longer, and what lies
          // beyond is read and left out of the listing.
          if (slot_count < 32) slots[slot_count++] = nib;
          if (nib != 15) ++found;
        }
      }
      std::fputs("pop frame {", stdout);
      if (wanted == 0) {
        std::fputs("*corrupt* - no registers specified", stdout);
      } else {
        // Slots are printed last to first. The bytes 0xc1 0xf7 ask for one register and hold a pad
        // and register 7, which prints "pop frame {B3, [pad]}".
        for (unsigned i = slot_count; i-- > 0;) {
          std::fputs(slots[i] == 15 ? "[pad]" : kC6000Regs[slots[i]], stdout);
          if (i != 0) std::fputs(", ", stdout);
        }
      }
      std::putchar('}');
    } else if (op == 0xd0) {
      std::fputs("     MOV FP, SP", stdout);
    } else if (op == 0xd1) {
      std::fputs("     __c6xabi_pop_rts", stdout);
    } else if (op == 0xd2) {
      uint64_t value = 0;
      bool truncated = false;
      if (!read_adjust_operand(s, &value, &truncated)) {
        elf_warn("Corrupt stack pointer adjustment detected\n");
        return false;
      }
      if (truncated) {
        std::fputs("[Truncated opcode]\n", stdout);
        return false;
      }
      // Continues after the short form: two one-byte adds reach 1024, and operand 0 here gives
      // 0x408 = 1032.
      std::printf("sp = sp + %ld", static_cast<long>(0x408 + (value << 3)));
    } else if (op >= 0xe0 && op <= 0xef) {
      // Register 7 is B3 itself; moving B3 to B3 is a plain return, so it gets its own text.
      if ((op & 0xf) == 7)
        std::fputs("     RETURN", stdout);
      else
        std::printf("     MV %s, B3", kC6000Regs[op & 0xf]);
    } else {
      std::fputs("     [unsupported opcode]", stdout);
    }
    std::putchar('\n');
  }
  return result && !s->failed;
}

// Decodes one entry in either of two call forms. For an inline entry, word holds the data,
// remaining is 4 and table is null; for a table entry, remaining is 0 and the first word is
// fetched from table at offset.
bool decode_arm_unwind_entry(elf_file_view *file, const unwind_aux *aux, uint32_t word, unsigned remaining,
                             uint64_t offset, const elf_section_header *table, unwind_section_cache *cache) {
  const unsigned machine = file->header.e_machine;
  byte_stream s{file, aux, cache, table, offset, word, remaining, 0, false};
  if (remaining == 0) {
    section_address where{};
    uint32_t name = 0xffffffff;
    if (!fetch_arm_unwind_word(file, aux, cache, table, offset, &s.word, &where, &name)) return false;
    s.remaining = 4;
    // Bit 31 clear means the word is an offset to a personality routine; bit 31 set means the
    // compact form, handled below.
    if ((s.word & 0x80000000u) == 0) {
      const uint64_t routine = static_cast<uint64_t>(prel31(s.word, table->sh_addr + offset, machine));
      std::fputs("  Personality routine: ", stdout);
      const char *routine_name = nullptr;
      // In a relocatable object an undefined routine resolves to address 0 in section 0, which no
      // function symbol would match. The name then comes from the relocation's symbol, provided
      // one was applied and its offset lies inside the string table.
      if (routine == 0 && where.section == 0 && where.offset == 0 && name != 0xffffffff && name < aux->strings_size) {
        routine_name = aux->strings + name;
        std::printf("0x0 <%s>", routine_name);
      } else {
        routine_name = print_address_with_symbol(file, aux, routine, where);
      }
      std::putchar('\n');
      static const char *const kKnown[] = {"__gcc_personality_v0", "__gxx_personality_v0", "__gcj_personality_v0",
                                           "__gnu_objc_personality_v0"};
      bool known = false;
      // A prefix match, so a name that carries a suffix after the known part is accepted too.
      for (const char *k : kKnown)
        if (routine_name != nullptr && std::strncmp(routine_name, k, std::strlen(k)) == 0) known = true;
      // Other routines are free to lay out their data as they like, so there is nothing further to
      // decode, and that is no failure.
      if (!known) return true;
      s.offset += 4;
      if (!fetch_arm_unwind_word(file, aux, cache, table, s.offset, &s.word, &where, nullptr)) return false;
      // The top byte counts the words that follow, and the other three are opcodes. A word
      // starting with 0x01 thus yields 3 + 4 = 7 opcode bytes.
      s.more_words = s.word >> 24;
      s.word <<= 8;
      s.remaining = 3;
      return machine == EM_ARM ? decode_arm_bytecode(&s) : decode_c6000_bytecode(&s);
    }
  }
  bool result = true;
  const uint32_t w = s.word;
  // On ARM, bits 28 to 30 of a compact word must be zero. The entry is still decoded, but the
  // result stays false.
  if (machine == EM_ARM && (w & 0x70000000u) != 0) {
    elf_warn("Corrupt ARM compact model table entry: %x \n", w);
    result = false;
  }
  const unsigned index = (w >> 24) & 0x7f;
  std::printf("  Compact model index: %d\n", index);
  // Index 0 packs three opcode bytes into the word itself and has no further words.
  if (index == 0) {
    s.word = w << 8;
    s.remaining = 3;
  } else if (index <= 2) {
    // Indexes 1 and 2 use the second byte as the count of further words, which leaves two opcode
    // bytes here. A count of 1 gives 2 + 4 = 6 bytes in total.
    s.more_words = (w >> 16) & 0xff;
    s.word = w << 16;
    s.remaining = 2;
  } else if (machine == EM_ARM) {
    elf_warn("Unknown ARM compact model index encountered\n");
    std::fputs("  [reserved]\n", stdout);
    return false;
  } else if (index <= 4) {
    if (((w >> 17) & 0x7f) == 0x7f)
      std::fputs("  Restore stack from frame pointer\n", stdout);
    else
      std::printf("  Stack increment %d\n", static_cast<int>(((w >> 16) & 0x7f) << 2));
    std::fputs("  Registers restored: ", stdout);
    if (index == 4) std::fputs(" (compact) ", stdout);
    // Thirteen mask bits sit above the low four, which number the return register. These two forms
    // hold no opcodes, so the function ends without starting a byte stream.
    list_c6000_unwind_regs((w >> 4) & 0x1fff);
    std::printf("\n  Return register: %s\n", kC6000Regs[w & 0xf]);
    return result;
  } else {
    std::printf("  [reserved (%d)]\n", index);
    return result;
  }
  const bool decoded = machine == EM_ARM ? decode_arm_bytecode(&s) : decode_c6000_bytecode(&s);
  return result && decoded;
}

// Loads the symbols for an unwind display and tells whether the object has
// a section the display reads, saying so when it has none. False when the
// symbols cannot be read.
template <typename Match>
bool start_unwind_display(elf_file_view *file, unwind_aux *aux, Match is_unwind_section, bool *any) {
  *any = false;
  // On failure the symbols are already released here, so callers just return. After success they
  // must call free_aux themselves, even when *any is false.
  if (!load_unwind_symbols(file, aux)) {
    free_aux(aux);
    return false;
  }
  for (unsigned i = 0; i < file->header.e_shnum; ++i)
    if (is_unwind_section(file->sections[i])) *any = true;
  if (!*any) std::fputs("\nThere are no unwind sections in this file.\n", stdout);
  return true;
}

// Walks the index sections and prints, for each entry, the function it covers and its unwind data.
// A corrupt entry makes the result false while the walk goes on; an unreadable index word ends the
// display.
bool show_exidx_unwind(elf_file_view *file) {
  const unsigned machine = file->header.e_machine;
  if (machine != EM_ARM && machine != EM_TI_C6000) {
    elf_error("Unsupported architecture type %d encountered when processing unwind table\n", machine);
    return false;
  }
  if (file->section_names == nullptr || file->sections == nullptr) return false;
  unwind_aux aux{};
  bool any = false;
  if (!start_unwind_display(file, &aux, [](const elf_section_header &h) { return h.sh_type == SHT_ARM_EXIDX; }, &any))
    return false;
  if (!any) {
    free_aux(&aux);
    return true;
  }
  bool result = true;
  for (unsigned i = 0; i < file->header.e_shnum; ++i) {
    const elf_section_header *sec = &file->sections[i];
    if (sec->sh_type != SHT_ARM_EXIDX) continue;
    const uint64_t count = sec->sh_size / (2 * (eh_pointer_size != 0 ? eh_pointer_size : 4));
    std::printf(count == 1 ? "\nUnwind section '%s' at offset 0x%" PRIx64 " contains %" PRIu64 " entry:\n"
                           : "\nUnwind section '%s' at offset 0x%" PRIx64 " contains %" PRIu64 " entries:\n",
                section_display_name(file, sec), sec->sh_offset, count);
    build_function_table(&aux);
    // Reads alternate between the index section and the sections its entries point into. With a
    // single cache, switching between them would reload contents and relocations for each entry.
    unwind_section_cache index_cache{}, table_cache{};
    bool stop = false;
    // An entry is two four-byte words: the function's place-relative offset, then the unwind data
    // or an offset to it. Each word is resolved from its own address, hence the + 4 for the
    // second.
    for (uint64_t e = 0; e < sec->sh_size / 8; ++e) {
      std::putchar('\n');
      uint32_t w0 = 0, w1 = 0;
      section_address a0{}, a1{};
      if (!fetch_arm_unwind_word(file, &aux, &index_cache, sec, 8 * e, &w0, &a0, nullptr) ||
          !fetch_arm_unwind_word(file, &aux, &index_cache, sec, 8 * e + 4, &w1, &a1, nullptr)) {
        result = false;
        stop = true;
        break;
      }
      // Bit 31 has to be clear in the first word. prel31 ignores it, so the function can still be
      // printed after the warning.
      if (w0 & 0x80000000u) {
        elf_warn("corrupt index table entry: %x\n", w0);
        result = false;
      }
      const uint64_t function = static_cast<uint64_t>(prel31(w0, sec->sh_addr + 8 * e, machine));
      print_address_with_symbol(file, &aux, function, a0);
      std::fputs(": ", stdout);
      // Checked before the other forms, because the value 1 would otherwise be read as a table
      // offset of 1 byte.
      if (w1 == 1) {
        std::fputs("0x1 [cantunwind]\n", stdout);
      } else if (w1 & 0x80000000u) {
        std::printf("0x%x\n", w1);
        // The word itself is the entry. With a null table, the stream ends after this word even if
        // it announces more.
        if (!decode_arm_unwind_entry(file, &aux, w1, 4, 0, nullptr, &table_cache)) result = false;
      } else {
        const uint64_t table_address = static_cast<uint64_t>(prel31(w1, sec->sh_addr + 8 * e + 4, machine));
        std::printf("@0x%" PRIx64 "\n", table_address);
        const elf_section_header *table = nullptr;
        uint64_t table_offset = 0;
        // A relocated second word names its target section directly. This matters in a relocatable
        // object, where section addresses can't tell the candidates apart.
        if (a1.section != 0 && a1.section < file->header.e_shnum) {
          table = &file->sections[a1.section];
          table_offset = a1.offset;
          // An offset equal to the size passes here and is turned down by the bounds check in
          // fetch_arm_unwind_word.
          if (table_offset > table->sh_size) {
            elf_warn("Unwind entry contains corrupt offset (0x%" PRIx64 ") into section %s\n", table_offset,
                     section_display_name(file, table));
            result = false;
            continue;
          }
        } else {
          for (unsigned j = 0; j < file->header.e_shnum; ++j) {
            const elf_section_header &c = file->sections[j];
            // Finds the section by address, comparing a difference with the size so that an end
            // address near the top of the range can't overflow. Address 0x10010 in a section at
            // 0x10000 of size 0x20 gives offset 0x10.
            if (c.sh_addr <= table_address && table_address - c.sh_addr < c.sh_size) {
              table = &c;
              table_offset = table_address - c.sh_addr;
              break;
            }
          }
          if (table == nullptr) {
            elf_warn("Could not locate .ARM.extab section containing 0x%" PRIx64 ".\n", table_address);
            result = false;
            continue;
          }
        }
        if (!decode_arm_unwind_entry(file, &aux, 0, 0, table_offset, table, &table_cache)) result = false;
      }
    }
    if (!stop) std::putchar('\n');
    free_cache(&index_cache);
    free_cache(&table_cache);
    // The stop flag carries the inner break outward once both caches have been released.
    if (stop) break;
  }
  free_aux(&aux);
  return result;
}

// ---- PA-RISC ----

// The segment base of an unwind section: the first PT_LOAD holding it.
bool segment_base(elf_file_view *file, const elf_section_header *section, uint64_t *base) {
  *base = 0;
  // Without program headers, as in a relocatable object, offsets count from 0.
  if (file->header.e_phnum == 0) return true;
  // The headers are read on first use and stay in file for later calls.
  if (file->segments == nullptr && !read_segment_headers(file)) return false;
  if (file->segments == nullptr) return false;
  for (uint32_t i = 0; i < file->header.e_phnum; ++i) {
    const elf_segment_header &seg = file->segments[i];
    // p_type 1 is PT_LOAD. The section must fit entirely, and the sums are written as differences
    // to avoid overflow: for a segment at 0x1000 of size 0x2000, a section at 0x2800 of size 0x800
    // has 0x800 left and just fits. With no match the base stays 0 and the call still succeeds.
    if (seg.p_type == 1 && seg.p_vaddr <= section->sh_addr && section->sh_addr - seg.p_vaddr <= seg.p_memsz &&
        section->sh_size <= seg.p_memsz - (section->sh_addr - seg.p_vaddr)) {
      *base = seg.p_vaddr;
      break;
    }
  }
  return true;
}

// Applies the segment-relative relocations of an unwind table: each names an
// entry (r_offset / entry_size) and a word in it ((r_offset mod entry_size) /
// word_size), which set() receives with the symbol's section and value plus
// the addend. False when a relocation section cannot be read.
template <typename Setter>
bool apply_segrel_relocations(elf_file_view *file, const unwind_aux *aux, const elf_section_header *sec,
                              const char *(*name_of)(uint64_t), const char *prefix, uint64_t entry_size,
                              uint64_t word_size, uint64_t count, Setter set) {
  const uint64_t index = static_cast<uint64_t>(sec - file->sections);
  const unsigned machine = file->header.e_machine;
  for (unsigned i = 0; i < file->header.e_shnum; ++i) {
    const elf_section_header &r = file->sections[i];
    if (r.sh_type != SHT_RELA || r.sh_info != index) continue;
    elf_reloc *rels = nullptr;
    uint64_t rel_count = 0;
    if (!read_rela_entries(file, r.sh_offset, r.sh_size, &rels, &rel_count)) return false;
    for (uint64_t k = 0; k < rel_count; ++k) {
      const elf_reloc &rel = rels[k];
      // A 64-bit file keeps the type in the low 32 bits of r_info and the symbol in the high 32,
      // except that for machines 8 and 43 just the low byte is taken as the type.
      const uint64_t type = class_is_32bit ? rel.r_info & 0xff
                                           : (machine == 8 || machine == 43) ? rel.r_info & 0xff
                                                                             : rel.r_info & 0xffffffff;
      const char *name = name_of(type);
      if (name == nullptr) {
        elf_warn("Skipping unknown relocation type: %u\n", static_cast<unsigned>(type));
        continue;
      }
      // Comparing the prefix accepts the variants of the relocation that differ in width or byte
      // order.
      if (std::strncmp(name, prefix, std::strlen(prefix)) != 0) {
        elf_warn("Skipping unexpected relocation type: %s\n", name);
        continue;
      }
      // With 24-byte entries of 8-byte words, r_offset 56 is entry 2 and word (56 mod 24) / 8 = 1.
      // With 16-byte entries of 4-byte words, r_offset 20 is entry 1, word 1.
      const uint64_t entry = rel.r_offset / entry_size;
      // set() indexes the caller's array without a check of its own, so this test is what keeps it
      // in bounds.
      if (entry >= count) {
        elf_warn("Skipping reloc with overlarge offset: %" PRIx64 "\n", rel.r_offset);
        continue;
      }
      const uint64_t sym_index = class_is_32bit ? rel.r_info >> 8 : rel.r_info >> 32;
      if (sym_index >= aux->symbol_count) {
        elf_warn("Skipping reloc with invalid symbol index: %u\n", static_cast<unsigned>(sym_index));
        continue;
      }
      // The result replaces what was read from the table and is not added to it. The symbol's
      // section goes along so that the name lookup can be limited to it.
      const elf_symbol &sym = aux->symbols[sym_index];
      set(entry, (rel.r_offset % entry_size) / word_size,
          section_address{sym.st_shndx, sym.st_value + static_cast<uint64_t>(rel.r_addend)});
    }
    std::free(rels);
  }
  return true;
}

// One 16-byte table entry: start, end and two words of packed flags. Until a relocation replaces
// them, start and end have section 0 and hold full addresses.
struct hppa_entry {
  section_address start, end;
  uint32_t word1, word2;
};

// Leaves the bracket open on purpose; the caller prints the address range and closes it.
void print_entry_name(elf_file_view *file, const unwind_aux *aux, section_address start) {
  uint64_t offset = 0;
  const char *name = find_nearest_symbol(file->header.e_machine, aux, start, &offset);
  std::fputs("\n<", stdout);
  if (name != nullptr) {
    std::fputs(name, stdout);
    if (offset != 0) std::printf("+%" PRIx64, offset);
  }
  std::fputs(">: [", stdout);
}

// Bits are numbered from the least significant end. The flags are split into two tables so that
// the Entry_FR and Entry_GR numbers print between them.
void print_hppa_flags(const hppa_entry &e) {
  auto bit = [](uint32_t word, int n) { return (word >> n) & 1; };
  struct flag {
    int word, bit;
    const char *name;
  };
  static const flag kFirst[] = {{1, 31, "Cannot_unwind"}, {1, 30, "Millicode"}, {1, 29, "Millicode_save_sr0"},
                                {1, 25, "Entry_SR"}};
  static const flag kSecond[] = {{1, 15, "Args_stored"},          {1, 14, "Variable_Frame"},
                                 {1, 13, "Separate_Package_Body"}, {1, 12, "Frame_Extension_Millicode"},
                                 {1, 11, "Stack_Overflow_Check"},  {1, 10, "Two_Instruction_SP_Increment"},
                                 {1, 9, "Ada_Region"},             {1, 8, "cxx_info"},
                                 {1, 7, "cxx_try_catch"},          {1, 6, "sched_entry_seq"},
                                 {1, 4, "Save_SP"},                {1, 3, "Save_RP"},
                                 {1, 2, "Save_MRP_in_frame"},      {1, 1, "extn_ptr_defined"},
                                 {1, 0, "Cleanup_defined"},        {2, 31, "MPE_XL_interrupt_marker"},
                                 {2, 30, "HP_UX_interrupt_marker"}, {2, 29, "Large_frame"},
                                 {2, 28, "Pseudo_SP_Set"}};
  for (const flag &f : kFirst)
    if (bit(f.word == 1 ? e.word1 : e.word2, f.bit)) std::printf("%s ", f.name);
  // Four bits from bit 21 and five from bit 16. A word1 of 0x00430000 gives Entry_FR=2 and
  // Entry_GR=3.
  const unsigned entry_fr = (e.word1 >> 21) & 0xf, entry_gr = (e.word1 >> 16) & 0x1f;
  if (entry_fr != 0) std::printf("Entry_FR=%u ", entry_fr);
  if (entry_gr != 0) std::printf("Entry_GR=%u ", entry_gr);
  for (const flag &f : kSecond)
    if (bit(f.word == 1 ? e.word1 : e.word2, f.bit)) std::printf("%s ", f.name);
  // The low 27 bits, printed as the stored number without scaling.
  const unsigned frame = e.word2 & 0x7ffffff;
  if (frame != 0) std::printf("Total_frame_size=%u ", frame);
}

bool show_hppa_section(elf_file_view *file, unwind_aux *aux, const elf_section_header *sec, uint64_t count) {
  uint64_t base = 0;
  if (!segment_base(file, sec, &base)) return false;
  auto *raw = static_cast<uint8_t *>(read_file_data(nullptr, file, sec->sh_offset, 1, sec->sh_size, "unwind table"));
  if (raw == nullptr) return false;
  // Rounded up to one element, so that null means a failed allocation also for an empty table.
  auto *entries = static_cast<hppa_entry *>(std::calloc(count != 0 ? count : 1, sizeof(hppa_entry)));
  if (entries == nullptr) {
    std::free(raw);
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *p = raw + 16 * i;
    // The table stores 32-bit offsets from the segment base. Adding the base gives addresses that
    // can be compared with the symbol values.
    entries[i].start = {0, fetch_value(p, 4) + base};
    entries[i].end = {0, fetch_value(p + 4, 4) + base};
    entries[i].word1 = static_cast<uint32_t>(fetch_value(p + 8, 4));
    entries[i].word2 = static_cast<uint32_t>(fetch_value(p + 12, 4));
  }
  std::free(raw);
  const bool relocated = apply_segrel_relocations(file, aux, sec, reloc_name_hppa, "R_PARISC_SEGREL", 16, 4, count,
                                                  [&](uint64_t entry, uint64_t word, section_address value) {
                                                    // Words 2 and 3 hold flags, so a relocation aimed at
                                                    // them is ignored.
                                                    if (word == 0) entries[entry].start = value;
                                                    if (word == 1) entries[entry].end = value;
                                                  });
  if (!relocated) {
    std::free(entries);
    return false;
  }
  if (count != 0) {
    build_function_table(aux);
    for (uint64_t i = 0; i < count; ++i) {
      print_entry_name(file, aux, entries[i].start);
      print_address_value(entries[i].start.offset, VALUE_PREFIX_HEX);
      std::putchar('-');
      print_address_value(entries[i].end.offset, VALUE_PREFIX_HEX);
      std::fputs("]\n\t", stdout);
      print_hppa_flags(entries[i]);
    }
    std::putchar('\n');
  }
  std::free(entries);
  return true;
}

// ---- IA-64 ----

// The length of the current region, for the spill mask of P4; per object.
uint64_t ia64_region_length = 0;

// A ULEB128 number of the descriptor records; one cut off by the end or too
// large for 64 bits says so and keeps the bits gathered.
uint64_t ia64_read_uleb128(const uint8_t *&p, const uint8_t *end) {
  // p is taken by reference and ends up after the number, which lets callers read several in a
  // row. The bytes 0x88 0x01 give 8 + 128 = 136.
  uint64_t value = 0;
  unsigned shift = 0;
  bool complete = false, overflow = false;
  while (p < end) {
    const uint8_t b = *p++;
    const uint64_t bits = b & 0x7fu;
    if (shift < 64) {
      // From shift 58 on, part of the seven bits falls off the top of the value. At shift 63 just
      // the lowest bit still fits, so a larger group is an overflow.
      if (shift > 57 && (bits >> (64 - shift)) != 0) overflow = true;
      value |= bits << shift;
    } else if (bits != 0) {
      // Shifting by 64 or more is undefined in C++, so such groups are not added. Zero groups are
      // accepted as padding.
      overflow = true;
    }
    shift += 7;
    if ((b & 0x80) == 0) {
      complete = true;
      break;
    }
  }
  if (!complete || overflow) std::fputs("Bad uleb128\n", stdout);
  return value;
}

// Lists the names for the set bits, lowest first, separated by commas. Bits at or above count are
// ignored.
std::string mask_names(uint32_t mask, const char *const *names, unsigned count) {
  std::string out;
  for (unsigned i = 0; i < count; ++i) {
    if (!(mask & (1u << i))) continue;
    if (!out.empty()) out += ',';
    out += names[i];
  }
  return out;
}

std::string branch_mask(uint32_t mask) {
  static const char *const kNames[] = {"b1", "b2", "b3", "b4", "b5"};
  return mask_names(mask, kNames, 5);
}
std::string general_mask(uint32_t mask) {
  static const char *const kNames[] = {"r4", "r5", "r6", "r7"};
  return mask_names(mask, kNames, 4);
}
std::string float_mask(uint32_t mask) {
  std::string out;
  for (unsigned i = 0; i < 20; ++i) {
    if (!(mask & (1u << i))) continue;
    if (!out.empty()) out += ',';
    // The bits skip a gap in the register numbers: 0 to 3 are f2 to f5, and 4 to 19 are f16 to
    // f31. A mask of 0x11 gives "f2,f16".
    out += "f" + std::to_string(i < 4 ? i + 2 : i + 12);
  }
  return out;
}

std::string application_register(uint8_t byte) {
  static const char *const kSpecial[] = {"pr", "psp", "@priunat", "rp", "ar.bsp", "ar.bspstore", "ar.rnat",
                                         "ar.unat", "ar.fpsr", "ar.pfs", "ar.lc", "Unknown11", "Unknown12",
                                         "Unknown13", "Unknown14", "Unknown15"};
  // The top bit is a flag that callers test themselves. Of the rest, bits 5 and 6 choose the class
  // and the low bits the number: 0x41 is b1, and 0x63 is entry 3 of the special names, rp.
  const unsigned reg = byte & 0x7f;
  switch (reg >> 5) {
    case 0: return "r" + std::to_string(reg & 0x1f);
    case 1: return "f" + std::to_string(reg & 0x1f);
    case 2: return "b" + std::to_string(reg & 0x1f);
    default: return kSpecial[reg & 0xf];
  }
}

// x set selects a branch register. With x clear, the top bit of y decides between general and
// floating-point: 0x05 is r5 and 0x85 is f5.
std::string target_register(unsigned x, uint8_t y) {
  if (x == 0) return (y < 0x80 ? "r" : "f") + std::to_string(y & 0x1f);
  return "b" + std::to_string(y & 0x1f);
}

// Returning end makes the descriptor loop in show_ia64_section stop, so one record that is cut off
// gives up the rest of the entry.
const uint8_t *corrupt(const char *record, const uint8_t *end) {
  std::printf("\t<corrupt %s>\n", record);
  return end;
}

// Decodes the records shared by prologue and body regions. Like the other decoders, it receives p
// after the record's first byte and returns the position after the record.
const uint8_t *decode_x(uint8_t c, unsigned which, const uint8_t *p, const uint8_t *end) {
  const uint64_t left = static_cast<uint64_t>(end - p);
  switch (which) {
    case 1: {
      // One register byte and two numbers of at least one byte each. Longer numbers are bounded by
      // ia64_read_uleb128 itself.
      if (left < 3) return corrupt("X1", end);
      const uint8_t b = *p++;
      // Declarators in one declaration are initialised from left to right, so t is read before
      // off, as the record stores them. Merging the calls into the printf arguments would lose
      // that order.
      const uint64_t t = ia64_read_uleb128(p, end), off = ia64_read_uleb128(p, end);
      const std::string reg = application_register(b);
      // The top bit selects sp or psp as the base register. Offsets are stored in units of four
      // bytes: 3 prints as 0xc.
      if (b & 0x80)
        std::printf("\t%s:spill_sprel(reg=%s,t=%" PRIu64 ",spoff=0x%" PRIx64 ")\n", "X1", reg.c_str(), t, 4 * off);
      else
        std::printf("\t%s:spill_psprel(reg=%s,t=%" PRIu64 ",pspoff=0x10-0x%" PRIx64 ")\n", "X1", reg.c_str(), t,
                    4 * off);
      return p;
    }
    case 2: {
      if (left < 3) return corrupt("X2", end);
      const uint8_t b1 = *p++, b2 = *p++;
      const uint64_t t = ia64_read_uleb128(p, end);
      const std::string reg = application_register(b1);
      // A target of zero with the flag bit clear means that the register is restored, not copied
      // to another one.
      if ((b1 & 0x80) == 0 && b2 == 0)
        std::printf("\t%s:restore(t=%" PRIu64 ",reg=%s)\n", "X2", t, reg.c_str());
      else
        std::printf("\t%s:spill_reg(t=%" PRIu64 ",reg=%s,treg=%s)\n", "X2", t, reg.c_str(),
                    target_register(b1 >> 7, b2).c_str());
      return p;
    }
    case 3: {
      if (left < 4) return corrupt("X3", end);
      const uint8_t b1 = *p++, b2 = *p++;
      const uint64_t t = ia64_read_uleb128(p, end), off = ia64_read_uleb128(p, end);
      const std::string reg = application_register(b2);
      // In the first byte the top bit selects the base and the low six bits number the qualifying
      // predicate.
      if (b1 & 0x80)
        std::printf("\t%s:spill_sprel_p(qp=p%u,t=%" PRIu64 ",reg=%s,spoff=0x%" PRIx64 ")\n", "X3", b1 & 0x3fu, t,
                    reg.c_str(), 4 * off);
      else
        std::printf("\t%s:spill_psprel_p(qp=p%u,t=%" PRIu64 ",reg=%s,pspoff=0x10-0x%" PRIx64 ")\n", "X3",
                    b1 & 0x3fu, t, reg.c_str(), 4 * off);
      return p;
    }
    case 4: {
      if (left < 4) return corrupt("X4", end);
      const uint8_t b1 = *p++, b2 = *p++, b3 = *p++;
      const uint64_t t = ia64_read_uleb128(p, end);
      const std::string reg = application_register(b2);
      if ((b2 & 0x80) == 0 && b3 == 0)
        std::printf("\t%s:restore_p(qp=p%u,t=%" PRIu64 ",reg=%s)\n", "X4", b1 & 0x3fu, t, reg.c_str());
      else
        std::printf("\t%s:spill_reg_p(qp=p%u,t=%" PRIu64 ",reg=%s,treg=%s)\n", "X4", b1 & 0x3fu, t, reg.c_str(),
                    target_register(b2 >> 7, b3).c_str());
      return p;
    }
    default:
      std::printf("Unknown code 0x%02x\n", c);
      return p;
  }
}

// Decodes the header that opens a region. Its length goes to ia64_region_length, which P4 needs,
// and its kind to *in_body, which decides how the following records are read.
const uint8_t *decode_region(uint8_t c, const uint8_t *p, const uint8_t *end, int *in_body) {
  const unsigned kind = c >> 5;
  if (kind <= 1) {
    // The short form keeps the length in the byte itself: 0x2a has bit 5 set and low bits 10, so
    // it is a body with rlen 10.
    const uint64_t rlen = c & 0x1f;
    const bool body = (c & 0x20) != 0;
    std::printf("    %s:%s(rlen=%" PRIu64 ")\n", "R1", body ? "body" : "prologue", rlen);
    ia64_region_length = rlen;
    *in_body = body;
    return p;
  }
  if (kind == 2) {
    if (end - p < 2) return corrupt("R2", end);
    const uint8_t b = *p++;
    const uint64_t rlen = ia64_read_uleb128(p, end);
    static const char *const kNames[] = {"pr", "psp", "ar.pfs", "rp"};
    // The four-bit mask spans two bytes: three bits here and the top bit of the next. For 0x42
    // 0xa3 it is 5, which prints "ar.pfs,pr", and the remaining seven bits give grsave=r35.
    const uint32_t mask = ((c & 7u) << 1) | (b >> 7);
    std::string names;
    for (int bit = 3; bit >= 0; --bit) {
      if (!(mask & (1u << bit))) continue;
      if (!names.empty()) names += ',';
      names += kNames[bit];
    }
    std::printf("    %s:prologue_gr(mask=[%s],grsave=r%u,rlen=%" PRIu64 ")\n", "R2", names.c_str(), b & 0x7fu, rlen);
    ia64_region_length = rlen;
    *in_body = 0;
    return p;
  }
  // The long form stores the length as a separate number, for regions that do not fit in five
  // bits.
  const uint64_t rlen = ia64_read_uleb128(p, end);
  const bool body = (c & 3) == 1;
  std::printf("    %s:%s(rlen=%" PRIu64 ")\n", "R3", body ? "body" : "prologue", rlen);
  ia64_region_length = rlen;
  *in_body = body;
  return p;
}

// The top three bits choose the record family. Values up to 3 are region headers and have been
// handled by ia64_decode_descriptor, so 4 to 7 arrive here.
const uint8_t *decode_prologue(uint8_t c, const uint8_t *p, const uint8_t *end) {
  const unsigned kind = c >> 5;
  if (kind == 4) {
    std::printf("\t%s:br_mem(brmask=[%s])\n", "P1", branch_mask(c & 0x1f).c_str());
    return p;
  }
  if (kind == 5) {
    if ((c & 0x10) == 0) {
      if (p >= end) return corrupt("P2", end);
      const uint8_t b = *p++;
      // The mask's lowest bit is borrowed from the top of the next byte. For 0xa1 0x83 the mask is
      // 3, printed as "b1,b2", with gr=r3.
      std::printf("\t%s:br_gr(brmask=[%s],gr=r%u)\n", "P2", branch_mask(((c & 0xfu) << 1) | (b >> 7)).c_str(),
                  b & 0x7fu);
      return p;
    }
    if ((c & 0x18) == 0x10) {
      if (p >= end) return corrupt("P3", end);
      const uint8_t b = *p++;
      const unsigned r = ((c & 7u) << 1) | (b >> 7);
      static const char *const kNames[] = {"psp", "rp", "pfs", "pr", "unat", "lc", nullptr,
                                           "rnat", "bsp", "bspstore", "fpsr"};
      // Entry 6 is null in the table because that code names a branch register and has its own
      // line below. Codes 12 to 15 are reported as unknown.
      if (r <= 10 && r != 6)
        std::printf("\t%s:%s_gr(reg=r%u)\n", "P3", kNames[r], b & 0x7fu);
      else if (r == 6)
        std::printf("\t%s:rp_br(reg=b%u)\n", "P3", b & 0x7fu);
      else if (r == 11)
        std::printf("\t%s:priunat_gr(reg=r%u)\n", "P3", b & 0x7fu);
      else
        std::printf("Unknown code 0x%02x\n", r);
      return p;
    }
    if ((c & 0x1f) == 0x18) {
      // Two bits for each instruction slot, rounded up to whole bytes: a region of 6 slots takes 6
      // / 4 + 1 = 2 bytes. The length comes from the region header decoded before this record.
      const uint64_t bytes = ia64_region_length / 4 + (ia64_region_length % 4 != 0);
      const uint64_t left = static_cast<uint64_t>(end - p);
      // The mask has no length of its own, so the region length must be checked against the bytes
      // left before they are indexed.
      if (bytes > left) {
        std::printf("\nERROR: unwind length too long (0x%" PRIx64 " > 0x%" PRIx64 ")\n\n", bytes, left);
        return p;
      }
      std::printf("\t%s:spill_mask(imask=[", "P4");
      for (uint64_t slot = 0; slot < ia64_region_length; ++slot) {
        // A comma after each three slots marks the instruction bundles.
        if (slot != 0 && slot % 3 == 0) std::putchar(',');
        // Slot 0 sits in the top two bits of its byte. A first byte of 0x40 shows slot 0 as "f"
        // and slots 1 to 3 as "-".
        const unsigned bits = (p[slot / 4] >> (2 * (3 - slot % 4))) & 3;
        std::putchar("-frb"[bits]);
      }
      std::fputs("])\n", stdout);
      return p + bytes;
    }
    if ((c & 0x1f) == 0x19) {
      if (end - p < 3) return corrupt("P5", end);
      const uint8_t b1 = p[0], b2 = p[1], b3 = p[2];
      // The upper four bits of the first byte are the general mask; its lower four and the next
      // two bytes form the 20-bit floating-point mask. The bytes 0x10 0x00 0x01 print r4 and f2.
      std::printf("\t%s:frgr_mem(grmask=[%s],frmask=[%s])\n", "P5", general_mask(b1 >> 4).c_str(),
                  float_mask(((b1 & 0xfu) << 16) | (static_cast<uint32_t>(b2) << 8) | b3).c_str());
      return p + 3;
    }
    std::printf("Unknown code 0x%02x\n", c);
    return p;
  }
  if (kind == 6) {
    if (c & 0x10)
      std::printf("\t%s:gr_mem(grmask=[%s])\n", "P6", general_mask(c & 0xf).c_str());
    else
      std::printf("\t%s:fr_mem(frmask=[%s])\n", "P6", float_mask(c & 0xf).c_str());
    return p;
  }
  // kind 7
  static const char *const kP7[] = {"rp", "pfs", "pr", "lc", "unat", "fpsr"};
  if ((c & 0x10) == 0) {
    const unsigned r = c & 0xf;
    const uint64_t t = ia64_read_uleb128(p, end);
    if (r == 0) {
      // Just this form has a second number, the frame size in units of 16 bytes.
      const uint64_t size = ia64_read_uleb128(p, end);
      std::printf("\t%s:mem_stack_f(t=%" PRIu64 ",size=%" PRIu64 ")\n", "P7", t, 16 * size);
    } else if (r == 1) {
      std::printf("\t%s:mem_stack_v(t=%" PRIu64 ")\n", "P7", t);
    } else if (r == 2) {
      std::printf("\t%s:spill_base(pspoff=0x10-0x%" PRIx64 ")\n", "P7", 4 * t);
    } else if (r == 3) {
      std::printf("\t%s:%s_sprel(spoff=0x%" PRIx64 ")\n", "P7", "psp", 4 * t);
    } else if (r % 2 == 0) {
      std::printf("\t%s:%s_when(t=%" PRIu64 ")\n", "P7", kP7[(r - 4) / 2], t);
    } else {
      std::printf("\t%s:%s_psprel(pspoff=0x10-0x%" PRIx64 ")\n", "P7", kP7[(r - 5) / 2], 4 * t);
    }
    return p;
  }
  switch (c) {
    case 0xf0: {
      if (end - p < 2) return corrupt("P8", end);
      const uint8_t r = *p++;
      const uint64_t t = ia64_read_uleb128(p, end);
      static const char *const kBsp[] = {"bsp", "bspstore", "rnat"};
      // Codes 1 to 6 reuse the register order of kP7. Codes 7 to 15 form three groups of three,
      // each with when, psprel and sprel: code 11 is 4 past the first, so group 1 and form 1,
      // bspstore_psprel.
      if (r >= 1 && r <= 6)
        std::printf("\t%s:%s_sprel(spoff=0x%" PRIx64 ")\n", "P8", kP7[r - 1], 4 * t);
      else if (r >= 7 && r <= 15 && (r - 7) % 3 == 0)
        std::printf("\t%s:%s_when(t=%" PRIu64 ")\n", "P8", kBsp[(r - 7) / 3], t);
      else if (r >= 7 && r <= 15 && (r - 7) % 3 == 1)
        std::printf("\t%s:%s_psprel(pspoff=0x10-0x%" PRIx64 ")\n", "P8", kBsp[(r - 7) / 3], 4 * t);
      else if (r >= 7 && r <= 15)
        std::printf("\t%s:%s_sprel(spoff=0x%" PRIx64 ")\n", "P8", kBsp[(r - 7) / 3], 4 * t);
      else if (r == 16)
        std::printf("\t%s:priunat_when_gr(t=%" PRIu64 ")\n", "P8", t);
      else if (r == 17)
        std::printf("\t%s:priunat_psprel(pspoff=0x10-0x%" PRIx64 ")\n", "P8", 4 * t);
      else if (r == 18)
        std::printf("\t%s:priunat_sprel(spoff=0x%" PRIx64 ")\n", "P8", 4 * t);
      else if (r == 19)
        std::printf("\t%s:priunat_when_mem(t=%" PRIu64 ")\n", "P8", t);
      else
        std::printf("Unknown code 0x%02x\n", r);
      return p;
    }
    case 0xf1: {
      if (end - p < 2) return corrupt("P9", end);
      std::printf("\t%s:gr_gr(grmask=[%s],r%u)\n", "P9", general_mask(p[0] & 0xf).c_str(), p[1] & 0x7fu);
      return p + 2;
    }
    case 0xff: {
      if (end - p < 2) return corrupt("P10", end);
      const uint8_t abi = p[0], context = p[1];
      static const char *const kAbi[] = {"@svr4", "@hpux", "@nt"};
      char text[16];
      // Known numbers index the name table; others are printed in hex, which takes at most four
      // characters here.
      if (abi < 3)
        std::snprintf(text, sizeof text, "%s", kAbi[abi]);
      else
        std::snprintf(text, sizeof text, "0x%x", abi);
      std::printf("\t%s:unwabi(abi=%s,context=0x%02x)\n", "P10", text, context);
      return p + 2;
    }
    case 0xf9: return decode_x(c, 1, p, end);
    case 0xfa: return decode_x(c, 2, p, end);
    case 0xfb: return decode_x(c, 3, p, end);
    case 0xfc: return decode_x(c, 4, p, end);
    default:
      std::printf("Unknown code 0x%02x\n", c);
      return p;
  }
}

// Reads the same byte values as decode_prologue with another meaning, so it must be reached only
// while *in_body is set.
const uint8_t *decode_body(uint8_t c, const uint8_t *p, const uint8_t *end) {
  const unsigned kind = c >> 5;
  if (kind == 4 || kind == 5) {
    // Bit 5 tells the two apart: 0x83 is label_state(label=3) and 0xa3 is copy_state(label=3).
    std::printf(c & 0x20 ? "\t%s:copy_state(label=%u)\n" : "\t%s:label_state(label=%u)\n", "B1", c & 0x1fu);
    return p;
  }
  if (kind == 6) {
    const uint64_t t = ia64_read_uleb128(p, end);
    std::printf("\t%s:epilogue(t=%" PRIu64 ",ecount=%u)\n", "B2", t, c & 0x1fu);
    return p;
  }
  // The long form of the epilogue record, with the count as a number of its own and not in five
  // bits.
  if ((c & 0x10) == 0) {
    const uint64_t t = ia64_read_uleb128(p, end), ecount = ia64_read_uleb128(p, end);
    std::printf("\t%s:epilogue(t=%" PRIu64 ",ecount=%" PRIu64 ")\n", "B3", t, ecount);
    return p;
  }
  // The mask leaves out bit 3, which separates label (0xf0) from copy (0xf8).
  if ((c & 0x17) == 0x10) {
    const uint64_t label = ia64_read_uleb128(p, end);
    std::printf(c & 0x08 ? "\t%s:copy_state(label=%" PRIu64 ")\n" : "\t%s:label_state(label=%" PRIu64 ")\n", "B4",
                label);
    return p;
  }
  // The low three bits are the number of the X record.
  if (c >= 0xf0 && (c & 7) >= 1 && (c & 7) <= 4) return decode_x(c, c & 7, p, end);
  std::printf("Unknown code 0x%02x\n", c);
  return p;
}

// Decodes one record and returns the position after it. At least one byte is consumed, which is
// what lets the caller's loop end.
const uint8_t *ia64_decode_descriptor(const uint8_t *p, int *in_body, const uint8_t *end) {
  if (p >= end) {
    std::fputs("\t<corrupt IA64 descriptor>\n", stdout);
    return end;
  }
  const uint8_t c = *p++;
  if ((c >> 5) <= 3) return decode_region(c, p, end, in_body);
  // The region decides the meaning: 0x81 is br_mem for b1 in a prologue, and label_state 1 in a
  // body.
  return *in_body ? decode_body(c, p, end) : decode_prologue(c, p, end);
}


// The information section of an unwind section: by its group, by the
// linkonce naming, or by the suffix after ".IA_64.unwind".
const elf_section_header *ia64_info_section(const elf_file_view *file, const elf_section_header *unwind) {
  const unsigned shnum = file->header.e_shnum;
  const std::string name = section_name(file, unwind);
  // Returns the first section with exactly this name, or null.
  auto named = [&](const std::string &wanted) -> const elf_section_header * {
    for (unsigned i = 0; i < shnum; ++i)
      if (wanted == section_name(file, &file->sections[i])) return &file->sections[i];
    return nullptr;
  };
  // Flag 0x200 is SHF_GROUP. Grouped sections may share one name across the file, so the partner
  // is looked for among the members of the same group and not by a search over all sections.
  if (unwind->sh_flags & 0x200) {
    const uint64_t index = static_cast<uint64_t>(unwind - file->sections);
    if (file->section_group_of == nullptr || file->section_group_of[index] == nullptr) return nullptr;
    for (const section_group_member *m = file->section_group_of[index]->members; m != nullptr; m = m->next)
      if (m->section_index < shnum &&
          std::strcmp(section_name(file, &file->sections[m->section_index]), ".IA_64.unwind_info") == 0)
        return &file->sections[m->section_index];
    return nullptr;
  }
  const std::string linkonce = ".gnu.linkonce.ia64unw.";
  // ".gnu.linkonce.ia64unw.foo" leads to ".gnu.linkonce.ia64unwi.foo".
  if (name.compare(0, linkonce.size(), linkonce) == 0)
    return named(".gnu.linkonce.ia64unwi." + name.substr(linkonce.size()));
  const std::string prefix = ".IA_64.unwind";
  // ".IA_64.unwind.text" has the suffix ".text" and leads to ".IA_64.unwind_info.text". A name
  // without the prefix falls back to the plain information section.
  const std::string suffix = name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : "";
  return named(".IA_64.unwind_info" + suffix);
}

void print_unwind_section_name(const elf_file_view *file, const elf_section_header *s) {
  // Without a name table, the raw name offset is printed instead.
  if (file->section_names != nullptr)
    std::printf("'%s'", section_display_name(file, s));
  else
    std::printf("%d", static_cast<int>(s->sh_name));
}

struct ia64_entry {
  section_address start, end, info;
};

void show_ia64_section(elf_file_view *file, unwind_aux *aux, const elf_section_header *sec,
                       const elf_section_header *info_sec) {
  const uint64_t a = eh_pointer_size != 0 ? eh_pointer_size : 8;
  uint64_t info_size = info_sec->sh_size;
  auto *info = static_cast<uint8_t *>(read_file_data(nullptr, file, info_sec->sh_offset, 1, info_sec->sh_size, "unwind info"));
  // A missing information section does not stop the listing; the address ranges are still printed,
  // without descriptors.
  if (info == nullptr) info_size = 0;
  std::fputs("\nUnwind section ", stdout);
  print_unwind_section_name(file, sec);
  const uint64_t count = sec->sh_size / (3 * a);
  std::printf(" at offset 0x%" PRIx64 " contains %" PRIu64 " entries:\n", sec->sh_offset, count);
  uint64_t base = 0;
  if (!segment_base(file, sec, &base)) {
    std::free(info);
    return;
  }
  auto *raw = static_cast<uint8_t *>(read_file_data(nullptr, file, sec->sh_offset, 1, sec->sh_size, "unwind table"));
  if (raw == nullptr) {
    std::free(info);
    return;
  }
  auto *entries = static_cast<ia64_entry *>(std::calloc(count != 0 ? count : 1, sizeof(ia64_entry)));
  if (entries == nullptr) {
    std::free(raw);
    std::free(info);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // An entry is three words of a bytes: start, end and the place of its information block,
    // stored relative to the segment base.
    const uint8_t *p = raw + 3 * a * i;
    entries[i].start = {0, fetch_value(p, static_cast<unsigned>(a)) + base};
    entries[i].end = {0, fetch_value(p + a, static_cast<unsigned>(a)) + base};
    entries[i].info = {0, fetch_value(p + 2 * a, static_cast<unsigned>(a)) + base};
  }
  std::free(raw);
  const bool usable = apply_segrel_relocations(file, aux, sec, reloc_name_ia64, "R_IA64_SEGREL", 3 * a, a, count,
                                               [&](uint64_t entry, uint64_t word, section_address value) {
                                                 switch (word % 3) {
                                                   case 0: entries[entry].start = value; break;
                                                   case 1: entries[entry].end = value; break;
                                                   default: entries[entry].info = value;
                                                 }
                                               });
  // If relocations could not be read, the addresses would be misleading, so just the heading
  // remains.
  if (usable && count != 0) {
    build_function_table(aux);
    for (uint64_t i = 0; i < count; ++i) {
      const ia64_entry &e = entries[i];
      print_entry_name(file, aux, e.start);
      print_address_value(e.start.offset, VALUE_PREFIX_HEX);
      std::putchar('-');
      print_address_value(e.end.offset, VALUE_PREFIX_HEX);
      std::printf("], info at +0x%" PRIx64 "\n", e.info.offset - base);
      if (info == nullptr) continue;
      uint64_t offset = e.info.offset;
      // A relocated place is relative to the section it names, so that section's address is added.
      // In the other case the value is already an address.
      if (e.info.section != 0) {
        if (e.info.section >= file->header.e_shnum) {
          elf_warn("Invalid section %u in table entry %" PRId64 "\n", e.info.section, static_cast<int64_t>(i));
          continue;
        }
        offset += file->sections[e.info.section].sh_addr;
      }
      // An address below the section wraps to a huge number here, which the next test rejects
      // together with those past the end.
      offset -= info_sec->sh_addr;
      // Eight bytes are needed for the block's header. The first half of the test keeps the
      // subtraction from wrapping.
      if (offset >= info_size || info_size - offset < 8) {
        elf_warn("Invalid offset %" PRIx64 " in table entry %" PRId64 "\n", e.info.offset, static_cast<int64_t>(i));
        continue;
      }
      const uint8_t *head = info + offset;
      // Version in the top 16 bits, flags in the next 16, length in the low 32, counted in words
      // of a bytes. With 8-byte words, 0x0001000000000003 is version 1, no flags, 24 bytes.
      const uint64_t word = fetch_value(head, 8);
      const uint64_t length = word & 0xffffffff;
      std::printf("  v%u, flags=0x%" PRIx64 " (%s%s), len=%" PRIu64 " bytes\n", static_cast<unsigned>(word >> 48),
                  (word >> 32) & 0xffff, (word >> 32) & 1 ? " ehandler" : "", (word >> 33) & 1 ? " uhandler" : "",
                  a * length);
      // The descriptor layout is known for version 1, so the bytes of another version are not
      // decoded.
      if ((word >> 48) != 1) {
        std::fputs("\tUnknown version.\n", stdout);
        continue;
      }
      const uint8_t *p = head + 8;
      const uint64_t left = info_size - offset - 8;
      // A length that runs past the section is cut at the section's end, so the decoders stay
      // within the bytes read.
      const uint8_t *stop = a * length < left && length <= left ? p + a * length : info + info_size;
      // Decoding starts as prologue for each entry, until the first region header says otherwise.
      int in_body = 0;
      while (p < stop) p = ia64_decode_descriptor(p, &in_body, stop);
    }
  }
  std::free(entries);
  std::free(info);
}

}  // namespace

bool show_ia64_unwind(elf_file_view *file) {
  // The length is global and would otherwise carry over from the object shown before.
  ia64_region_length = 0;
  if (file->sections == nullptr) return true;
  unwind_aux aux{};
  bool any = false;
  if (!start_unwind_display(file, &aux, [](const elf_section_header &h) { return h.sh_type == 0x70000001; }, &any))
    return false;
  for (unsigned i = 0; any && i < file->header.e_shnum; ++i) {
    const elf_section_header *sec = &file->sections[i];
    if (sec->sh_type != 0x70000001) continue;
    const elf_section_header *info_sec = ia64_info_section(file, sec);
    // One section without its partner is reported and skipped; the remaining ones are still shown.
    if (info_sec == nullptr) {
      std::fputs("\nCould not find unwind info section for ", stdout);
      print_unwind_section_name(file, sec);
      continue;
    }
    show_ia64_section(file, &aux, sec, info_sec);
  }
  free_aux(&aux);
  return true;
}

// Serves C6000 objects too, since show_exidx_unwind accepts both machines and turns away others
// with an error.
bool show_arm_unwind(elf_file_view *file) { return show_exidx_unwind(file); }

bool show_hppa_unwind(elf_file_view *file) {
  // Here the unwind sections are recognised by name and not by type, so the name table is
  // required.
  if (file->section_names == nullptr || file->sections == nullptr) return false;
  unwind_aux aux{};
  bool any = false;
  if (!start_unwind_display(
          file, &aux,
          [file](const elf_section_header &h) { return std::strcmp(section_name(file, &h), ".PARISC.unwind") == 0; },
          &any))
    return false;
  bool result = true;
  for (unsigned i = 0; i < file->header.e_shnum; ++i) {
    const elf_section_header *sec = &file->sections[i];
    if (std::strcmp(section_name(file, sec), ".PARISC.unwind") != 0) continue;
    const uint64_t count = sec->sh_size / 16;
    std::printf(count == 1 ? "\nUnwind section '%s' at offset 0x%" PRIx64 " contains %" PRIu64 " entry:\n"
                           : "\nUnwind section '%s' at offset 0x%" PRIx64 " contains %" PRIu64 " entries:\n",
                section_display_name(file, sec), sec->sh_offset, count);
    // Once the display has failed, later sections are headed but not dumped.
    if (result && !show_hppa_section(file, &aux, sec, count)) result = false;
  }
  free_aux(&aux);
  return result;
}
