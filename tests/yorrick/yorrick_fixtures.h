// The files the yorrick tests look at, described once so that every test and
// the texts it expects agree.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "elf_fixture.h"

namespace yorrick_fixtures {

using namespace elf_fixture;

enum : std::uint32_t {
  SHT_HASH = 5,
  SHT_GNU_verneed = 0x6ffffffe,
  SHT_GNU_versym = 0x6fffffff,
  SHT_GNU_verdef = 0x6ffffffd,
  PT_DYNAMIC = 2,
  PT_INTERP = 3,
  PT_TLS = 7,
  PT_PHDR = 6,
  DT_NULL = 0, DT_NEEDED = 1, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_STRSZ = 10, DT_SYMENT = 11,
  DT_FLAGS = 30, DT_GNU_HASH = 0x6ffffef5, DT_FLAGS_1 = 0x6ffffffb, DT_VERSYM = 0x6ffffff0, DT_VERNEED = 0x6ffffffe, DT_VERNEEDNUM = 0x6fffffff,
};

// Little- or big-endian words of a given width, appended to a byte vector.
inline void put_word(Bytes& b, std::uint64_t value, int width, bool big = false) {
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (big ? width - 1 - i : i);
    b.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// A relocatable RISC-V object:
//   .text (8 bytes, AX, align 4), .data (20 bytes, WA, align 4), .bss (16 bytes, WA),
//   and a non-allocated section whose name has 20 characters;
//   symbols loc (local, .text+4), f (global function, size 8), d (global object of
//   size 100000 in .data), ext (undefined); one relocation against .text.
inline Bytes small_object(int bits, std::uint32_t e_flags = 5) {
  ElfBuilder b(bits);
  b.e_flags = e_flags;
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00100513, 0x00008067}), 0, 4);
  unsigned data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, text_bytes("0123456789abcdefghij"), 0, 4);
  b.add_section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, {}, 0, 4, 16);
  b.add_section(".a_twenty_char_name_", SHT_PROGBITS, 0, text_bytes("x"), 0, 1);
  b.add_symbol({"loc", 4, 0, STB_LOCAL, STT_NOTYPE, static_cast<std::uint16_t>(text)});
  b.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"d", 0, 100000, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(data)});
  b.add_symbol({"ext", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_relocs(text, {{0, 4, R_RISCV_CALL, 0}});
  return b.build();
}

// A small dynamically linked 64-bit executable, laid out by
// address from 0x10200 (file offset 0x200):
//   0x10200 .interp  "/lib/ld.so"            0x10210 .hash (1 bucket, 3 chains)
//   0x10230 .dynsym  (null, puts, main)      0x10278 .dynstr
//   0x102a0 .gnu.version (0, 2, 1)           0x102a8 .gnu.version_r (libc.so: GLIBC_2.0 as 2)
//   0x102d0 .text (8 bytes)                  0x102d8 .dynamic          .tbss (TLS, 8 bytes)
// Segments: PT_INTERP, PT_LOAD (.interp to .text), PT_LOAD (.dynamic, .tbss),
// PT_DYNAMIC, PT_TLS.
struct DynamicImage {
  std::vector<std::uint32_t> hash_chains = {0, 0, 1};  // chain[i] for symbol i
  std::uint64_t flags = 0x21;
  std::uint64_t flags_1 = 0x80000000;
  bool with_interp = true;
  // A .gnu.hash at 0x103a0 (in the second PT_LOAD) replaces DT_HASH: one bucket
  // holding gnu_bucket, symbols from index 2, one chain word that ends the chain.
  bool gnu_hash = false;
  std::uint32_t gnu_bucket = 2;
  std::uint32_t gnu_chain = 0x7c9a7f6b | 1;  // bit 0 set: the last of its chain
  // A syminfo table at 0x103c0 (in the second PT_LOAD) in place of DT_FLAGS and
  // DT_FLAGS_1: symbol 0 bound to its parent (COPY), puts to itself (DIRECT,
  // LAZYLOAD), main to dynamic entry 4 (PASSTHRU).
  bool syminfo = false;
};

inline Bytes dynamic_executable(const DynamicImage& image = {}) {
  ElfBuilder b(64, ET_EXEC);
  b.image_base = 0x10000;
  b.entry = 0x102d0;

  // .dynstr: 0 "", 1 "libc.so", 9 "puts", 14 "main", 19 "GLIBC_2.0"
  const std::string dynstr = std::string("\0libc.so\0puts\0main\0GLIBC_2.0\0", 29);
  Bytes hash;
  put_word(hash, 1, 4);  // nbucket
  put_word(hash, 3, 4);  // nchain
  put_word(hash, 2, 4);  // bucket[0] -> symbol 2
  for (std::uint32_t c : image.hash_chains) put_word(hash, c, 4);
  Bytes dynsym;
  auto sym = [&](std::uint32_t name, std::uint8_t info, std::uint16_t shndx, std::uint64_t value, std::uint64_t size) {
    put_word(dynsym, name, 4);
    dynsym.push_back(info);
    dynsym.push_back(0);
    put_word(dynsym, shndx, 2);
    put_word(dynsym, value, 8);
    put_word(dynsym, size, 8);
  };
  sym(0, 0, 0, 0, 0);
  sym(9, (STB_GLOBAL << 4) | STT_FUNC, SHN_UNDEF, 0, 0);
  sym(14, (STB_GLOBAL << 4) | STT_FUNC, 7, 0x102d0, 8);
  Bytes versym;
  for (std::uint16_t v : {0, 2, 1}) put_word(versym, v, 2);
  Bytes verneed;
  put_word(verneed, 1, 2);   // vn_version
  put_word(verneed, 1, 2);   // vn_cnt
  put_word(verneed, 1, 4);   // vn_file "libc.so"
  put_word(verneed, 16, 4);  // vn_aux
  put_word(verneed, 0, 4);   // vn_next
  put_word(verneed, 0x0d696910, 4);  // vna_hash
  put_word(verneed, 0, 2);   // vna_flags
  put_word(verneed, 2, 2);   // vna_other
  put_word(verneed, 19, 4);  // vna_name "GLIBC_2.0"
  put_word(verneed, 0, 4);   // vna_next
  Bytes dynamic;
  auto dyn = [&](std::uint64_t tag, std::uint64_t value) {
    put_word(dynamic, tag, 8);
    put_word(dynamic, value, 8);
  };
  dyn(DT_NEEDED, 1);
  if (image.gnu_hash)
    dyn(DT_GNU_HASH, 0x103a0);
  else
    dyn(DT_HASH, 0x10210);
  dyn(DT_STRTAB, 0x10278);
  dyn(DT_SYMTAB, 0x10230);
  dyn(DT_STRSZ, dynstr.size());
  dyn(DT_SYMENT, 24);
  if (image.syminfo) {
    dyn(0x6ffffdfe, 12);       // DT_SYMINSZ
    dyn(0x6ffffeff, 0x103c0);  // DT_SYMINFO
  } else {
    dyn(DT_FLAGS, image.flags);
    dyn(DT_FLAGS_1, image.flags_1);
  }
  dyn(DT_VERSYM, 0x102a0);
  dyn(DT_VERNEED, 0x102a8);
  dyn(DT_VERNEEDNUM, 1);
  dyn(DT_NULL, 0);

  const std::string interp_path = image.with_interp ? "/lib/ld.so" : "libc.so";
  Bytes interp_bytes = text_bytes(interp_path);
  interp_bytes.resize(16, 0);
  unsigned interp = b.add_section(".interp", SHT_PROGBITS, SHF_ALLOC, interp_bytes, 0x10200, 1);
  unsigned hash_sec = b.add_section(".hash", SHT_HASH, SHF_ALLOC, hash, 0x10210, 8);
  unsigned dynsym_sec = b.add_section(".dynsym", SHT_DYNSYM, SHF_ALLOC, dynsym, 0x10230, 8);
  unsigned dynstr_sec = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, Bytes(dynstr.begin(), dynstr.end()), 0x10278, 1);
  unsigned versym_sec = b.add_section(".gnu.version", SHT_GNU_versym, SHF_ALLOC, versym, 0x102a0, 2);
  unsigned verneed_sec = b.add_section(".gnu.version_r", SHT_GNU_verneed, SHF_ALLOC, verneed, 0x102a8, 8);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00000513, 0x00008067}), 0x102d0, 4);
  unsigned dynamic_sec = b.add_section(".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, dynamic, 0x102d8, 8);
  unsigned tbss = b.add_section(".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, {}, 0x10398, 8, 8);
  unsigned gnu_hash_sec = 0;
  if (image.gnu_hash) {
    Bytes gnu;
    put_word(gnu, 1, 4);                   // nbuckets
    put_word(gnu, 2, 4);                   // symoffset
    put_word(gnu, 1, 4);                   // bloom words
    put_word(gnu, 0, 4);                   // bloom shift
    put_word(gnu, ~0ULL, 8);               // bloom word
    put_word(gnu, image.gnu_bucket, 4);    // bucket 0
    put_word(gnu, image.gnu_chain, 4);     // chain 0
    gnu_hash_sec = b.add_section(".gnu.hash", 0x6ffffff6, SHF_ALLOC, gnu, 0x103a0, 8);
    b.set_link(gnu_hash_sec, dynsym_sec, 0, 0);
  }
  unsigned syminfo_sec = 0;
  if (image.syminfo) {
    Bytes table;
    for (auto [bound, flags] : {std::pair{0xfffe, 4}, std::pair{0xffff, 1 | 8}, std::pair{4, 2}}) {
      put_word(table, bound, 2);
      put_word(table, flags, 2);
    }
    syminfo_sec = b.add_section(".syminfo", SHT_PROGBITS, SHF_ALLOC, table, 0x103c0, 4);
  }
  b.set_link(hash_sec, dynsym_sec, 0, 4);
  b.set_link(dynsym_sec, dynstr_sec, 1, 24);
  b.set_link(versym_sec, dynsym_sec, 0, 2);
  b.set_link(verneed_sec, dynstr_sec, 1, 0);
  b.set_link(dynamic_sec, dynstr_sec, 0, 16);
  b.add_segment(PT_INTERP, PF_R, {interp});
  b.add_segment(PT_LOAD, PF_R | PF_X, {interp, hash_sec, dynsym_sec, dynstr_sec, versym_sec, verneed_sec, text});
  if (image.gnu_hash)
    b.add_segment(PT_LOAD, PF_R | PF_W, {dynamic_sec, tbss, gnu_hash_sec});
  else if (image.syminfo)
    b.add_segment(PT_LOAD, PF_R | PF_W, {dynamic_sec, tbss, syminfo_sec});
  else
    b.add_segment(PT_LOAD, PF_R | PF_W, {dynamic_sec, tbss});
  b.add_segment(PT_DYNAMIC, PF_R | PF_W, {dynamic_sec});
  b.add_segment(PT_TLS, PF_R, {tbss});
  return b.build();
}

// A relocatable object with one COMDAT group [.group] holding .text.f, whose
// signature is the symbol f.
inline Bytes group_object() {
  ElfBuilder b(32);
  Bytes group;
  put_word(group, 1, 4);  // GRP_COMDAT
  put_word(group, 2, 4);  // member: section 2
  unsigned g = b.add_section(".group", SHT_GROUP, 0, group, 0, 4);
  unsigned text = b.add_section(".text.f", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | 0x200, words({0x00008067}), 0, 4);
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  // .symtab is section 3 (after the two above); f is its entry 1.
  b.set_link(g, 3, 1, 4);
  return b.build();
}

// A relocatable object with a version definition section that promises two
// definitions but holds one, whose vd_next points past its end.
inline Bytes verdef_object() {
  ElfBuilder b(32);
  const std::string strings = std::string("\0lib.so\0", 8);
  unsigned dynstr = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, Bytes(strings.begin(), strings.end()), 0, 1);
  Bytes verdef;
  put_word(verdef, 1, 2);   // vd_version
  put_word(verdef, 1, 2);   // vd_flags: BASE
  put_word(verdef, 1, 2);   // vd_ndx
  put_word(verdef, 1, 2);   // vd_cnt
  put_word(verdef, 0, 4);   // vd_hash
  put_word(verdef, 20, 4);  // vd_aux
  put_word(verdef, 28, 4);  // vd_next: a second definition that is not there
  put_word(verdef, 1, 4);   // vda_name "lib.so"
  put_word(verdef, 0, 4);   // vda_next
  unsigned def = b.add_section(".gnu.version_d", SHT_GNU_verdef, SHF_ALLOC, verdef, 0, 4);
  b.set_link(def, dynstr, 2, 0);
  return b.build();
}

}  // namespace yorrick_fixtures
