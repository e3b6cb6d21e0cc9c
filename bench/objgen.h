// Writers of large RISC-V ELF objects and archives for the benchmarks.
//
// Every file is described by a handful of counts, so one case can be made at
// several sizes and the growth of a library call or a program measured over
// them. Objects are little-endian ELF64 relocatable files for machine 243;
// everything is streamed to disk, so a file of hundreds of megabytes costs
// little memory to make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace objgen {

struct ObjectSpec {
  // Bytes of instruction words in .text (rounded up to 4); raised to four
  // bytes per relocation so that every relocation has its own word.
  uint64_t text_bytes = 64;
  // Extra code sections ".text.f<i>", one instruction each. With the fixed
  // sections this may pass 0xff00 sections, which forces the extended
  // section numbering and the symbol section-index extension table.
  uint32_t extra_sections = 0;
  // Each extra section in a COMDAT group of its own (a ".group" section and
  // a signature symbol "f<i>" per extra section).
  bool groups = false;
  // Each extra section with one relocation in its own ".rela.text.f<i>".
  bool section_relocs = false;
  // The extra sections all named ".text" (and their tables ".rela.text"),
  // as assemblers name the code sections of COMDAT groups.
  bool same_names = false;
  // Global symbols "sym_<i>"; every sixteenth is undefined, the others are
  // defined in the extra sections (round robin) or else in .text.
  uint64_t symbols = 0;
  // RELA relocations in .rela.text, one per instruction word, against the
  // "sym_<i>" symbols in turn.
  uint64_t relocs = 0;
};

struct ArchiveSpec {
  uint32_t members = 0;             // member objects "module_number_<i>.o"
  uint32_t symbols_per_member = 4;  // global functions defined per member
  uint32_t words_per_member = 16;   // instruction words in each member's .text
};

// A shared library (ET_DYN) defining the functions "sym_<i>" in .text, with
// .dynsym, .dynstr, .dynamic (DT_SONAME) and, when asked, one version "V1"
// (.gnu.version_d and .gnu.version, every symbol its default version).
struct SharedLibrarySpec {
  uint64_t symbols = 0;
  bool versions = false;
  std::string soname = "libbench.so";
};

// A linkable object for the linker cases: every name is given, so a set of
// objects links without clashes or stray undefined symbols.
struct LinkObjectSpec {
  // Defines the global "_start" at the start of .text.
  bool start = false;
  // Code sections ".text.<prefix>f<i>", each one `ret` and the global
  // function "<prefix>f<i>".
  uint64_t functions = 0;
  // Call pairs (auipc, jalr) in .text, each with an R_RISCV_CALL_PLT against
  // call_targets[i % size]; a target this object does not define is an
  // undefined symbol here.
  uint64_t calls = 0;
  std::vector<std::string> call_targets;
  // Global data symbols "<prefix>g<i>", eight bytes each in .data.
  uint64_t globals = 0;
  std::string prefix;
};

// What a written file holds, for the caller's counters.
struct Written {
  uint64_t file_bytes = 0;
  uint64_t section_count = 0;  // ELF section headers, the null one included
  uint64_t symbol_count = 0;   // symbol table entries, the null one included
  uint64_t reloc_count = 0;
};

// Writes the object or archive to `path` (replaced if present). False with a
// message in *error when the file cannot be written.
bool write_object(const std::string &path, const ObjectSpec &spec, Written *out,
                  std::string *error);
bool write_archive(const std::string &path, const ArchiveSpec &spec, Written *out,
                   std::string *error);
bool write_shared_library(const std::string &path, const SharedLibrarySpec &spec, Written *out,
                          std::string *error);

// A linkable object, and a static library of them (members "<prefix>o.o",
// indexed by their defined globals).
bool write_link_object(const std::string &path, const LinkObjectSpec &spec, Written *out, std::string *error);
bool write_link_archive(const std::string &path, const std::vector<LinkObjectSpec> &members, Written *out,
                        std::string *error);

// The linker cases' input sets, shared by the benchmark and `linkgen`:
// object `k` of N objects with four code sections and eight calls each (to its
// own functions and to the next object's first one); one object of N code
// sections, every other one called from _start; object `k` of the four that
// hold N global data symbols; and the chain: _start calling the first of N
// library members, each calling the next.
LinkObjectSpec objects_set_member(uint64_t k, uint64_t n);
LinkObjectSpec sections_set_object(uint64_t n);
LinkObjectSpec globals_set_member(int k, uint64_t n);
LinkObjectSpec chain_set_main();
std::vector<LinkObjectSpec> chain_set_members(uint64_t n);

}  // namespace objgen
