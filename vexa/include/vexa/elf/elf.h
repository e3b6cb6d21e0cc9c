// External ELF definitions: identification, header and record constants of
// both classes, note and property types, compression and version records,
// and the RISC-V values the ELF code reads. Layouts of the external records
// are given as byte offsets (the elf_ext_* structs below are plain byte
// arrays), because every field is converted through the handle's byte-order
// routines and never read through a host-typed pointer.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- e_ident
inline constexpr unsigned EI_MAG0 = 0;
inline constexpr unsigned EI_MAG1 = 1;
inline constexpr unsigned EI_MAG2 = 2;
inline constexpr unsigned EI_MAG3 = 3;
// This byte must be read before any field past the identification, because it picks the size of
// the header and of the records that follow it: 52 or 64 bytes for the file header alone.
inline constexpr unsigned EI_CLASS = 4;
// Multi-byte fields cannot be converted until this byte is known. The identification itself is
// single bytes, so it reads the same in either byte order.
inline constexpr unsigned EI_DATA = 5;
inline constexpr unsigned EI_VERSION = 6;
inline constexpr unsigned EI_OSABI = 7;
inline constexpr unsigned EI_ABIVERSION = 8;
// A length and not an index: the identification takes bytes 0 to 15, and the first header field
// after it starts at offset 16.
inline constexpr unsigned EI_NIDENT = 16;

inline constexpr unsigned char ELFMAG0 = 0x7f;
inline constexpr unsigned char ELFMAG1 = 'E';
inline constexpr unsigned char ELFMAG2 = 'L';
inline constexpr unsigned char ELFMAG3 = 'F';

inline constexpr unsigned char ELFCLASSNONE = 0;
inline constexpr unsigned char ELFCLASS32 = 1;
inline constexpr unsigned char ELFCLASS64 = 2;

inline constexpr unsigned char ELFDATANONE = 0;
inline constexpr unsigned char ELFDATA2LSB = 1;
inline constexpr unsigned char ELFDATA2MSB = 2;

inline constexpr unsigned char EV_NONE = 0;
inline constexpr unsigned char EV_CURRENT = 1;

inline constexpr unsigned char ELFOSABI_NONE = 0;
inline constexpr unsigned char ELFOSABI_LINUX = 3;
inline constexpr unsigned char ELFOSABI_FREEBSD = 9;

// ---------------------------------------------------------------- e_type
inline constexpr uint16_t ET_NONE = 0;
inline constexpr uint16_t ET_REL = 1;
inline constexpr uint16_t ET_EXEC = 2;
inline constexpr uint16_t ET_DYN = 3;
inline constexpr uint16_t ET_CORE = 4;

// ---------------------------------------------------------------- e_machine
inline constexpr uint16_t EM_NONE = 0;
inline constexpr uint16_t EM_386 = 3;
inline constexpr uint16_t EM_PPC = 20;
inline constexpr uint16_t EM_PPC64 = 21;
inline constexpr uint16_t EM_S390 = 22;
inline constexpr uint16_t EM_ARM = 40;
inline constexpr uint16_t EM_X86_64 = 62;
inline constexpr uint16_t EM_AARCH64 = 183;
inline constexpr uint16_t EM_RISCV = 243;

// ---------------------------------------------------------------- section indexes
inline constexpr uint32_t SHN_UNDEF = 0;
// Values from here to SHN_HIRESERVE are not section numbers in a 16-bit index field. A real
// section numbered 0xff00 or higher has to go through SHN_XINDEX, which is why these constants are
// 32 bits wide: a true index can exceed what the field holds.
inline constexpr uint32_t SHN_LORESERVE = 0xff00;
inline constexpr uint32_t SHN_ABS = 0xfff1;
inline constexpr uint32_t SHN_COMMON = 0xfff2;
// An escape: the symbol's real section index stands in the SHT_SYMTAB_SHNDX table, at the same
// position as the symbol. It equals SHN_HIRESERVE, so a range test for reserved indexes catches it
// too and must come after the test for the escape.
inline constexpr uint32_t SHN_XINDEX = 0xffff;
inline constexpr uint32_t SHN_HIRESERVE = 0xffff;

// e_phnum value meaning "the count is in the first section header's sh_info".
inline constexpr uint32_t PN_XNUM = 0xffff;

// ---------------------------------------------------------------- sh_type
inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
// Entries carry their addend in the record; those of SHT_REL leave it in the bytes being
// relocated, so the two need different record sizes and a different way to find the addend.
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_HASH = 5;
inline constexpr uint32_t SHT_DYNAMIC = 6;
inline constexpr uint32_t SHT_NOTE = 7;
// Occupies no file space: sh_size is then the size in memory, and reading that many bytes at
// sh_offset would pick up unrelated data.
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHT_SHLIB = 10;
inline constexpr uint32_t SHT_DYNSYM = 11;
inline constexpr uint32_t SHT_INIT_ARRAY = 14;
inline constexpr uint32_t SHT_FINI_ARRAY = 15;
inline constexpr uint32_t SHT_PREINIT_ARRAY = 16;
inline constexpr uint32_t SHT_GROUP = 17;
// Parallel to a symbol table, one 32-bit word per symbol, and needed when some symbol's section
// index does not fit its 16-bit field.
inline constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
inline constexpr uint32_t SHT_LOOS = 0x60000000;
inline constexpr uint32_t SHT_SECONDARY_RELOC = 0x60000004;
// The address-significance table a compiler writes into an object: the ULEB128 indexes of
// the symbols of the symbol table its sh_link names whose addresses the program compares.
inline constexpr uint32_t SHT_ADDRESS_SIGNIFICANCE = 0x6fff4c03;
inline constexpr uint32_t SHT_GNU_ATTRIBUTES = 0x6ffffff5;
inline constexpr uint32_t SHT_GNU_HASH = 0x6ffffff6;
inline constexpr uint32_t SHT_GNU_LIBLIST = 0x6ffffff7;
inline constexpr uint32_t SHT_GNU_verdef = 0x6ffffffd;
inline constexpr uint32_t SHT_GNU_verneed = 0x6ffffffe;
inline constexpr uint32_t SHT_GNU_versym = 0x6fffffff;
// The upper bound of the range that starts at SHT_LOOS has the same value as SHT_GNU_versym, so a
// test for this range must include its end.
inline constexpr uint32_t SHT_HIOS = 0x6fffffff;
// From here to SHT_HIPROC a type has a meaning only together with e_machine: the same number may
// name another kind of section on another processor.
inline constexpr uint32_t SHT_LOPROC = 0x70000000;
inline constexpr uint32_t SHT_HIPROC = 0x7fffffff;
inline constexpr uint32_t SHT_LOUSER = 0x80000000;
inline constexpr uint32_t SHT_HIUSER = 0xffffffff;

// ---------------------------------------------------------------- sh_flags
inline constexpr uint64_t SHF_WRITE = 0x1;
inline constexpr uint64_t SHF_ALLOC = 0x2;
inline constexpr uint64_t SHF_EXECINSTR = 0x4;
// The section is made of units of sh_entsize bytes that may be merged when equal. With SHF_STRINGS
// as well, the units are the characters of null-terminated strings, and whole strings are merged.
inline constexpr uint64_t SHF_MERGE = 0x10;
inline constexpr uint64_t SHF_STRINGS = 0x20;
inline constexpr uint64_t SHF_INFO_LINK = 0x40;
inline constexpr uint64_t SHF_LINK_ORDER = 0x80;
inline constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
inline constexpr uint64_t SHF_GROUP = 0x200;
inline constexpr uint64_t SHF_TLS = 0x400;
// The section's bytes begin with a compression header (12 or 24 bytes by class), so sh_size counts
// the stored form and the uncompressed size has to be taken from that header.
inline constexpr uint64_t SHF_COMPRESSED = 0x800;
inline constexpr uint64_t SHF_MASKOS = 0x0ff00000;
// Lies inside SHF_MASKOS, so its meaning depends on the OS ABI of the file.
inline constexpr uint64_t SHF_GNU_MBIND = 0x01000000;
inline constexpr uint64_t SHF_MASKPROC = 0xf0000000;
// Lies inside SHF_MASKPROC: code that strips or tests the processor bits as a group touches this
// flag too.
inline constexpr uint64_t SHF_EXCLUDE = 0x80000000;

// Group flag word.
inline constexpr uint32_t GRP_COMDAT = 0x1;

// ---------------------------------------------------------------- compression
inline constexpr uint32_t ELFCOMPRESS_ZLIB = 1;

// ---------------------------------------------------------------- program headers
inline constexpr uint32_t PT_NULL = 0;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_INTERP = 3;
inline constexpr uint32_t PT_NOTE = 4;
inline constexpr uint32_t PT_SHLIB = 5;
inline constexpr uint32_t PT_PHDR = 6;
inline constexpr uint32_t PT_TLS = 7;
inline constexpr uint32_t PT_LOOS = 0x60000000;
inline constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
inline constexpr uint32_t PT_GNU_STACK = 0x6474e551;
inline constexpr uint32_t PT_GNU_RELRO = 0x6474e552;
inline constexpr uint32_t PT_GNU_PROPERTY = 0x6474e553;
inline constexpr uint32_t PT_LOPROC = 0x70000000;
inline constexpr uint32_t PT_HIPROC = 0x7fffffff;

// The order differs from the section flags: bit 0x1 is execute here but write in SHF_WRITE, so
// section flags must be translated one by one and not copied into p_flags.
inline constexpr uint32_t PF_X = 0x1;
inline constexpr uint32_t PF_W = 0x2;
inline constexpr uint32_t PF_R = 0x4;

// ---------------------------------------------------------------- symbols
inline constexpr unsigned STB_LOCAL = 0;
inline constexpr unsigned STB_GLOBAL = 1;
inline constexpr unsigned STB_WEAK = 2;
// Has the same number as STT_GNU_IFUNC. The two do not clash because binding and type sit in
// separate halves of st_info, but a value must be extracted with the matching function before it
// is compared.
inline constexpr unsigned STB_GNU_UNIQUE = 10;

inline constexpr unsigned STT_NOTYPE = 0;
inline constexpr unsigned STT_OBJECT = 1;
inline constexpr unsigned STT_FUNC = 2;
inline constexpr unsigned STT_SECTION = 3;
inline constexpr unsigned STT_FILE = 4;
inline constexpr unsigned STT_COMMON = 5;
inline constexpr unsigned STT_TLS = 6;
inline constexpr unsigned STT_RELC = 8;
inline constexpr unsigned STT_SRELC = 9;
// The symbol's value is the address of a resolver that returns the function's address at run time,
// not the address of the function itself.
inline constexpr unsigned STT_GNU_IFUNC = 10;

// The numbers do not grow with strictness: 0 is the least strict and 1 the most. Combining two
// visibilities therefore takes the smaller nonzero one; hidden (2) with protected (3) gives
// hidden.
inline constexpr unsigned STV_DEFAULT = 0;
inline constexpr unsigned STV_INTERNAL = 1;
inline constexpr unsigned STV_HIDDEN = 2;
inline constexpr unsigned STV_PROTECTED = 3;

// The binding is the high half of the byte: 0x12 gives 1, STB_GLOBAL. The parameter is unsigned,
// so a byte such as 0xa2 gives 10 and no sign bits are shifted in.
constexpr unsigned elf_st_bind(unsigned char info) { return info >> 4; }
// The type is the low half of the byte: 0x12 gives 2, STT_FUNC.
constexpr unsigned elf_st_type(unsigned char info) { return info & 0xf; }
// Inverse of the two functions above for values 0 to 15: binding 1 and type 2 give 0x12. An
// oversized type is masked so that it cannot spill into the binding, while the cast drops the high
// bits of an oversized binding: 16 becomes 0.
constexpr unsigned char elf_st_info(unsigned bind, unsigned type) {
  return static_cast<unsigned char>((bind << 4) | (type & 0xf));
}

// ---------------------------------------------------------------- dynamic tags
inline constexpr uint64_t DT_NULL = 0;
inline constexpr uint64_t DT_NEEDED = 1;
inline constexpr uint64_t DT_PLTRELSZ = 2;
inline constexpr uint64_t DT_PLTGOT = 3;
inline constexpr uint64_t DT_HASH = 4;
inline constexpr uint64_t DT_STRTAB = 5;
inline constexpr uint64_t DT_SYMTAB = 6;
inline constexpr uint64_t DT_RELA = 7;
inline constexpr uint64_t DT_RELASZ = 8;
inline constexpr uint64_t DT_RELAENT = 9;
inline constexpr uint64_t DT_STRSZ = 10;
inline constexpr uint64_t DT_SYMENT = 11;
inline constexpr uint64_t DT_INIT = 12;
inline constexpr uint64_t DT_FINI = 13;
inline constexpr uint64_t DT_SONAME = 14;
inline constexpr uint64_t DT_RPATH = 15;
inline constexpr uint64_t DT_SYMBOLIC = 16;
inline constexpr uint64_t DT_REL = 17;
inline constexpr uint64_t DT_RELSZ = 18;
inline constexpr uint64_t DT_RELENT = 19;
// Its value is itself a tag, DT_RELA (7) or DT_REL (17), and tells which record form the table at
// DT_JMPREL uses; DT_PLTRELSZ gives that table's size in bytes, not in entries.
inline constexpr uint64_t DT_PLTREL = 20;
inline constexpr uint64_t DT_DEBUG = 21;
inline constexpr uint64_t DT_TEXTREL = 22;
inline constexpr uint64_t DT_JMPREL = 23;
inline constexpr uint64_t DT_BIND_NOW = 24;
inline constexpr uint64_t DT_INIT_ARRAY = 25;
inline constexpr uint64_t DT_FINI_ARRAY = 26;
inline constexpr uint64_t DT_INIT_ARRAYSZ = 27;
inline constexpr uint64_t DT_FINI_ARRAYSZ = 28;
// When both are present the dynamic loader ignores DT_RPATH in favour of this one.
inline constexpr uint64_t DT_RUNPATH = 29;
inline constexpr uint64_t DT_FLAGS = 30;

// ---------------------------------------------------------------- notes
// Core-file note types (owner "CORE" or "LINUX").
inline constexpr uint32_t NT_PRSTATUS = 1;
inline constexpr uint32_t NT_FPREGSET = 2;
// A note type means nothing without its owner name: 3 is also NT_GNU_BUILD_ID and NT_STAPSDT, so
// the owner has to be compared first.
inline constexpr uint32_t NT_PRPSINFO = 3;
inline constexpr uint32_t NT_TASKSTRUCT = 4;
inline constexpr uint32_t NT_AUXV = 6;
inline constexpr uint32_t NT_PSINFO = 13;
inline constexpr uint32_t NT_WIN32PSTATUS = 18;
inline constexpr uint32_t NT_FILE = 0x46494c45;
inline constexpr uint32_t NT_SIGINFO = 0x53494749;
// Object notes of owner "GNU".
inline constexpr uint32_t NT_GNU_BUILD_ID = 3;
inline constexpr uint32_t NT_GNU_PROPERTY_TYPE_0 = 5;
// Static probe notes of owner "stapsdt".
inline constexpr uint32_t NT_STAPSDT = 3;

// Program-property types.
inline constexpr uint32_t GNU_PROPERTY_STACK_SIZE = 1;
inline constexpr uint32_t GNU_PROPERTY_NO_COPY_ON_PROTECTED = 2;
inline constexpr uint32_t GNU_PROPERTY_LOPROC = 0xc0000000;
inline constexpr uint32_t GNU_PROPERTY_HIPROC = 0xdfffffff;
inline constexpr uint32_t GNU_PROPERTY_LOUSER = 0xe0000000;

// ---------------------------------------------------------------- versions
inline constexpr uint16_t VER_DEF_CURRENT = 1;
inline constexpr uint16_t VER_NEED_CURRENT = 1;
inline constexpr uint16_t VER_FLG_BASE = 0x1;
inline constexpr uint16_t VER_FLG_WEAK = 0x2;
// Splits a 16-bit version entry together with VERSYM_VERSION: 0x8003 is version index 3 with the
// hidden bit set. The index must be masked out before it is looked up.
inline constexpr uint16_t VERSYM_HIDDEN = 0x8000;
inline constexpr uint16_t VERSYM_VERSION = 0x7fff;

// ---------------------------------------------------------------- object attributes
inline constexpr unsigned Tag_File = 1;
inline constexpr unsigned Tag_Section = 2;
inline constexpr unsigned Tag_Symbol = 3;
inline constexpr unsigned Tag_compatibility = 32;

// ---------------------------------------------------------------- RISC-V
inline constexpr uint32_t SHT_RISCV_ATTRIBUTES = 0x70000003;
// Equal to SHT_RISCV_ATTRIBUTES, but one is a segment type and the other a section type; both fall
// in the processor range of their own numbering.
inline constexpr uint32_t PT_RISCV_ATTRIBUTES = 0x70000003;

inline constexpr uint32_t EF_RISCV_RVC = 0x1;
// A two-bit field, not two flags. Mask first, then compare: flags 0x5 give 0x4, double, with
// EF_RISCV_RVC also set. Soft is 0 and quad equals the mask, so testing single bits would mistake
// one ABI for another.
inline constexpr uint32_t EF_RISCV_FLOAT_ABI = 0x6;
inline constexpr uint32_t EF_RISCV_FLOAT_ABI_SOFT = 0x0;
inline constexpr uint32_t EF_RISCV_FLOAT_ABI_SINGLE = 0x2;
inline constexpr uint32_t EF_RISCV_FLOAT_ABI_DOUBLE = 0x4;
inline constexpr uint32_t EF_RISCV_FLOAT_ABI_QUAD = 0x6;
inline constexpr uint32_t EF_RISCV_RVE = 0x8;
inline constexpr uint32_t EF_RISCV_TSO = 0x10;

inline constexpr unsigned Tag_RISCV_stack_align = 4;
// Its value is a null-terminated string, while the stack alignment before it is a ULEB128 number;
// a parser must know which form a tag has to step over it.
inline constexpr unsigned Tag_RISCV_arch = 5;
inline constexpr unsigned Tag_RISCV_unaligned_access = 6;
inline constexpr unsigned Tag_RISCV_priv_spec = 8;
inline constexpr unsigned Tag_RISCV_priv_spec_minor = 10;
inline constexpr unsigned Tag_RISCV_priv_spec_revision = 12;

// ---------------------------------------------------------------- external layouts
// Sizes of the external records of each class.
inline constexpr unsigned ELF32_EHDR_SIZE = 52;
inline constexpr unsigned ELF64_EHDR_SIZE = 64;
inline constexpr unsigned ELF32_SHDR_SIZE = 40;
inline constexpr unsigned ELF64_SHDR_SIZE = 64;
inline constexpr unsigned ELF32_PHDR_SIZE = 32;
inline constexpr unsigned ELF64_PHDR_SIZE = 56;
inline constexpr unsigned ELF32_SYM_SIZE = 16;
// The 64-bit record is not a widened 32-bit one: the info, other and section-index fields come
// before value and size, so offsets must be chosen by class as well as sizes. A table of 240 bytes
// holds 10 of these records.
inline constexpr unsigned ELF64_SYM_SIZE = 24;
inline constexpr unsigned ELF32_REL_SIZE = 8;
inline constexpr unsigned ELF64_REL_SIZE = 16;
inline constexpr unsigned ELF32_RELA_SIZE = 12;
// Larger than the record without addend by one 8-byte word; in the 32-bit class the difference is
// 4 bytes.
inline constexpr unsigned ELF64_RELA_SIZE = 24;
inline constexpr unsigned ELF32_DYN_SIZE = 8;
inline constexpr unsigned ELF64_DYN_SIZE = 16;
inline constexpr unsigned ELF32_CHDR_SIZE = 12;
inline constexpr unsigned ELF64_CHDR_SIZE = 24;
// Three 4-byte words (name size, descriptor size, type), the same in both classes; the name and
// descriptor follow, with padding that these sizes do not count.
inline constexpr unsigned ELF_NOTE_HEAD_SIZE = 12;
inline constexpr unsigned ELF_VERDEF_SIZE = 20;
inline constexpr unsigned ELF_VERDAUX_SIZE = 8;
inline constexpr unsigned ELF_VERNEED_SIZE = 16;
inline constexpr unsigned ELF_VERNAUX_SIZE = 16;

// Byte images of the external records, for sizing buffers and for code that
// wants a named type for "one external record".
struct elf32_ext_file_header { unsigned char bytes[ELF32_EHDR_SIZE]; };
// An array of unsigned char has alignment 1 and no padding, so sizeof equals the record size in
// the file, here 64, and arrays of these structs match consecutive records.
struct elf64_ext_file_header { unsigned char bytes[ELF64_EHDR_SIZE]; };
struct elf32_ext_section_header { unsigned char bytes[ELF32_SHDR_SIZE]; };
struct elf64_ext_section_header { unsigned char bytes[ELF64_SHDR_SIZE]; };
struct elf32_ext_segment_header { unsigned char bytes[ELF32_PHDR_SIZE]; };
struct elf64_ext_segment_header { unsigned char bytes[ELF64_PHDR_SIZE]; };
