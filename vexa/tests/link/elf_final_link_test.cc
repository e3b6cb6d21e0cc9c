// The ELF final link through the link harness: inputs assembled by the built quax, output
// sections placed by hand the way the linker places them, one call of the final link, the
// output written at close and read back with the library's own reader: section symbols,
// the order of .symtab, kept relocations of relocatable and emit-relocations links, the
// extension-index table, relocation errors, the import library, symbol staging,
// relocation sorting and linked-order sections.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vexa/elf/elf-final-link.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/services.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/support/link_harness.h"

namespace {

using link_harness::Bytes;
using link_harness::Link;

struct Symbol {
  std::string name;
  uint64_t value = 0;
  unsigned bind = 0;
  unsigned type = 0;
  uint32_t shndx = 0;
};

// An ELF file read back with the library.
class Reader {
 public:
  Reader(const std::string &path, int bits) {
    h_ = vexa_open_for_read(path.c_str(), bits == 64 ? "elf64-littleriscv" : "elf32-littleriscv");
    if (h_ != nullptr && !vexa_recognize_format(h_, VEXA_FORMAT_OBJECT)) {
      vexa_close_without_writing(h_);
      h_ = nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~Reader() {
    if (h_ != nullptr) vexa_close_without_writing(h_);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  bool ok() const { return h_ != nullptr; }
  vexa *handle() const { return h_; }
  elf_file_data *td() const { return elf_tdata(h_); }

  std::string section_name(uint32_t index) const {
    if (index == 0 || index >= td()->section_count) return "";
    const char *n = vexa_elf_string_at(h_, td()->header.e_shstrndx, td()->section_headers[index]->sh_name);
    return n != nullptr ? n : "";
  }
  // Index of the first section header of that name, 0 when none.
  uint32_t index_of(const std::string &name) const {
    for (uint32_t i = 1; i < td()->section_count; ++i)
      if (section_name(i) == name) return i;
    return 0;
  }
  const elf_section_header *header(const std::string &name) const {
    const uint32_t i = index_of(name);
    return i != 0 ? td()->section_headers[i] : nullptr;
  }

  std::vector<Symbol> symbols() const {
    std::vector<Symbol> out;
    elf_section_header *symtab = &td()->symtab_hdr;
    if (symtab->sh_entsize == 0) return out;
    const uint64_t count = symtab->sh_size / symtab->sh_entsize;
    elf_sym_entry *raw = vexa_elf_get_elf_syms(h_, symtab, count, 0, nullptr, nullptr, nullptr);
    if (raw == nullptr) return out;
    for (uint64_t i = 0; i < count; ++i) {
      Symbol s;
      const char *n = vexa_elf_string_at(h_, symtab->sh_link, raw[i].st_name);
      s.name = n != nullptr ? n : "";
      s.value = raw[i].st_value;
      s.bind = elf_st_bind(raw[i].st_info);
      s.type = elf_st_type(raw[i].st_info);
      s.shndx = raw[i].st_shndx;
      out.push_back(s);
    }
    std::free(raw);
    return out;
  }

  std::vector<elf_reloc_entry> relocs(const std::string &name) const {
    std::vector<elf_reloc_entry> out;
    const elf_section_header *hdr = header(name);
    if (hdr == nullptr || hdr->sh_entsize == 0) return out;
    const elf_backend_data *bed = elf_backend_of(h_);
    for (uint64_t at = 0; at + hdr->sh_entsize <= hdr->sh_size; at += hdr->sh_entsize) {
      elf_reloc_entry e{};
      if (hdr->sh_offset + at + hdr->sh_entsize > bytes_.size()) break;
      bed->s->rela_from_external(h_, bytes_.data() + hdr->sh_offset + at, &e);
      out.push_back(e);
    }
    return out;
  }

  Bytes contents(const std::string &name) const {
    const elf_section_header *hdr = header(name);
    if (hdr == nullptr || hdr->sh_offset + hdr->sh_size > bytes_.size()) return {};
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(hdr->sh_offset),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(hdr->sh_offset + hdr->sh_size));
  }

 private:
  vexa *h_ = nullptr;
  Bytes bytes_;
};

void cb_overflow(vexa_link_info *, vexa_link_hash_entry *, const char *name, const char *reloc_name, int64_t,
                 vexa *input, vexa_section *section, uint64_t offset) {
  char text[256];
  std::snprintf(text, sizeof text, "overflow %s %s %s %s+0x%llx", reloc_name, name,
                input != nullptr ? input->file_name : "(none)", section != nullptr ? section->name : "(none)",
                static_cast<unsigned long long>(offset));
  link_harness::current_link()->events.push_back(text);
}

// The output name of an input section: relocatable links keep the names, final links
// gather the usual families.
std::string family(const char *name, bool relocatable) {
  if (relocatable) return name;
  for (const char *prefix : {".text", ".rodata", ".data", ".bss"}) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) == 0 && (name[n] == '\0' || name[n] == '.')) return prefix;
  }
  return name;
}

// The linker's work before the final link, done by hand: every section of the inputs goes
// to an output section by name (output sections in order of first appearance), aligned
// within it; a final link gives the allocated sections consecutive addresses from `base`.
class Placement {
 public:
  Placement(Link &link, const std::vector<vexa *> &inputs, bool relocatable, uint64_t base = 0x10000,
            const std::function<std::string(vexa_section *)> &rename = nullptr) {
    for (vexa *in : inputs) {
      for (vexa_section *s = in->first_section; s != nullptr; s = s->next_section) {
        const std::string name = rename ? rename(s) : family(s->name, relocatable);
        if (name.empty()) continue;
        vexa_section *&out = outputs_[name];
        if (out == nullptr) {
          const vexa_section_flags keep =
              ALLOC | LOAD | READONLY | CODE | DATA | CONTENTS | THREAD_LOCAL | DEBUGGING | GROUP | LINK_ONCE;
          out = link.output_section(name, s->flags & keep, 0);
          if (out == nullptr) {
            ADD_FAILURE() << "cannot make " << name;
            continue;
          }
          out->uses_rela = 1;
          order_.push_back(out);
          link.output->target->init_section_private(in, s, link.output, out, &link.info);
        }
        const uint64_t align = uint64_t{1} << s->align_log2;
        const uint64_t offset = (out->size + align - 1) & ~(align - 1);
        vexa_link_order *o = vexa_append_link_order(link.output, out);
        o->order_kind = LINK_ORDER_INDIRECT;
        o->u.indirect.section = s;
        o->offset = offset;
        o->size = s->size;
        Link::place(s, out, offset);
        out->size = offset + s->size;
        if (s->align_log2 > out->align_log2) out->align_log2 = s->align_log2;
      }
    }
    if (!relocatable) {
      uint64_t next = base;
      for (vexa_section *out : order_) {
        if ((out->flags & ALLOC) == 0) continue;
        const uint64_t align = uint64_t{1} << out->align_log2;
        next = (next + align - 1) & ~(align - 1);
        out->address = out->load_address = next;
        next += out->size;
      }
      link.output->file_flags |= EXEC_P | D_PAGED;
    }
  }
  vexa_section *out(const std::string &name) { return outputs_.count(name) != 0 ? outputs_[name] : nullptr; }

 private:
  std::map<std::string, vexa_section *> outputs_;
  std::vector<vexa_section *> order_;
};

// Runs the final link through the output's vector, and writes the file when it worked.
// The output sections whose relocation slots (the symbol of each output relocation)
// outlived a link that succeeded: the link frees them with the relocation tables,
// and walks the sections for them only when it fails.
std::vector<std::string> sections_with_relocation_slots(vexa *out) {
  std::vector<std::string> names;
  for (vexa_section *o = out->first_section; o != nullptr; o = o->next_section) {
    const elf_section_data *esdo = elf_section_data_of(o);
    if (esdo != nullptr && (esdo->rel.hashes != nullptr || esdo->rela.hashes != nullptr)) names.push_back(o->name);
  }
  return names;
}

bool final_link(Link &link) {
  if (link.info.output_kind != LINK_OUTPUT_RELOCATABLE && !vexa_elf_plan_segments(link.output, &link.info))
    return false;
  const bool ok = link.output->target->write_link_output(link.output, &link.info);
  vexa *out = link.output;
  if (ok) EXPECT_EQ(sections_with_relocation_slots(out), std::vector<std::string>{});
  if (out->link_slot.table != nullptr && out->link_slot.table->release_table != nullptr)
    out->link_slot.table->release_table(out);
  out->link_output = 0;
  out->link_slot.table = nullptr;
  link.output = nullptr;
  link.table = nullptr;
  if (!ok) {
    vexa_close_without_writing(out);
    return false;
  }
  return vexa_close_handle(out);
}

const char *kA =
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  call print\n"
    "  li a0, 42\n"
    "  li a7, 93\n"
    "  ecall\n"
    "local_a:\n"
    "  nop\n"
    "  .section .rodata.str1.1,\"aMS\",@progbits,1\n"
    "m1:\n"
    "  .string \"world\\n\"\n";

const char *kB =
    "  .text\n"
    "  .globl print\n"
    "print:\n"
    "  lui a1, %hi(msg)\n"
    "  addi a1, a1, %lo(msg)\n"
    "  li a0, 1\n"
    "  li a2, 13\n"
    "  li a7, 64\n"
    "  ecall\n"
    "  call helper\n"
    "  ret\n"
    "helper:\n"
    "  ret\n"
    "  .section .rodata.str1.1,\"aMS\",@progbits,1\n"
    "msg:\n"
    "  .string \"hello, world\\n\"\n";

// a.o and b.o assembled, opened and entered into the link.
bool two_inputs(Link &link, vexa **a, vexa **b) {
  if (!link.assemble("a.o", kA) || !link.assemble("b.o", kB)) return false;
  *a = link.open("a.o");
  *b = link.open("b.o");
  return link.add(*a) && link.add(*b);
}

class FinalLink : public ::testing::TestWithParam<int> {};

// A relocatable link: null symbol, one section symbol per section, each input's FILE symbol
// and locals, then the globals; sh_info the first global; .rela.text ascending with the
// second input's offsets moved by the first input's .text.
TEST_P(FinalLink, RelocatableSymbolTableAndRelocations) {
  const int bits = GetParam();
  Link link(LINK_OUTPUT_RELOCATABLE, bits);
  link.info.local_discard = 2;  // the linker's default: no compiler-made local labels
  vexa *a = nullptr, *b = nullptr;
  ASSERT_TRUE(two_inputs(link, &a, &b));
  Placement place(link, {a, b}, true);
  const uint64_t a_text = vexa_find_section_named(a, ".text")->size;
  // Neither the output's sections nor the inputs' carry a symbol record: the section symbols
  // below are written from the output sections themselves, and the inputs' relocations name
  // their files' own symbols.
  for (vexa *h : {link.output, a, b})
    for (vexa_section *o = h->first_section; o != nullptr; o = o->next_section)
      EXPECT_EQ(o->own_symbol, nullptr) << o->name;
  ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);

  Reader r("out", bits);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.td()->header.e_type, ET_REL);
  const std::vector<Symbol> syms = r.symbols();
  ASSERT_FALSE(syms.empty());
  // The null symbol.
  EXPECT_EQ(syms[0].name, "");
  EXPECT_EQ(syms[0].bind, STB_LOCAL);
  EXPECT_EQ(syms[0].shndx, 0u);
  // Section symbols: every section in index order, value 0.
  size_t i = 1;
  while (i < syms.size() && syms[i].type == STT_SECTION) {
    EXPECT_EQ(syms[i].value, 0u);
    EXPECT_EQ(syms[i].bind, STB_LOCAL);
    if (i > 1) EXPECT_LT(syms[i - 1].shndx, syms[i].shndx);
    EXPECT_NE(syms[i].shndx, 0u);
    ++i;
  }
  EXPECT_GE(i, 3u);
  // Per input: its FILE symbol, then its locals.
  std::vector<std::string> rest;
  for (; i < syms.size(); ++i) rest.push_back((syms[i].type == STT_FILE ? "FILE " : "") + syms[i].name);
  const uint32_t first_global = r.td()->symtab_hdr.sh_info;
  ASSERT_LT(first_global, syms.size());
  for (size_t k = 0; k < syms.size(); ++k) {
    if (k < first_global) {
      EXPECT_EQ(syms[k].bind, STB_LOCAL) << syms[k].name;
    } else {
      EXPECT_NE(syms[k].bind, STB_LOCAL) << syms[k].name;
    }
    EXPECT_NE(syms[k].name.rfind(".L", 0), 0u) << "a .L label reached the output: " << syms[k].name;
  }
  auto position = [&](const std::string &n) {
    for (size_t k = 0; k < rest.size(); ++k)
      if (rest[k] == n) return static_cast<int>(k);
    return -1;
  };
  EXPECT_GE(position("FILE a.o"), 0);
  EXPECT_LT(position("FILE a.o"), position("local_a"));
  EXPECT_LT(position("local_a"), position("FILE b.o"));
  EXPECT_LT(position("FILE b.o"), position("helper"));
  EXPECT_LT(position("helper"), position("_start"));
  EXPECT_LT(position("helper"), position("print"));

  // .rela.text: ascending, the second input's relocations after the first's and shifted.
  const std::vector<elf_reloc_entry> rela = r.relocs(".rela.text");
  ASSERT_FALSE(rela.empty());
  const unsigned shift = bits == 64 ? 32 : 8;
  const uint64_t mask = bits == 64 ? 0xffffffffu : 0xffu;
  bool call_then_relax = false;
  bool saw_b = false;
  for (size_t k = 0; k < rela.size(); ++k) {
    if (k > 0) {
      EXPECT_LE(rela[k - 1].r_offset, rela[k].r_offset);
    }
    const uint64_t type = rela[k].r_info & mask;
    if (k + 1 < rela.size() && rela[k].r_offset == 0 && (type == R_RISCV_CALL || type == R_RISCV_CALL_PLT))
      call_then_relax = rela[k + 1].r_offset == 0 && (rela[k + 1].r_info & mask) == R_RISCV_RELAX;
    if (rela[k].r_offset >= a_text) saw_b = true;
    const uint64_t symbol = rela[k].r_info >> shift;
    EXPECT_LT(symbol, syms.size());
  }
  EXPECT_TRUE(call_then_relax);
  EXPECT_TRUE(saw_b);
  // The call in a.o names the global print.
  const uint64_t print_index = rela[0].r_info >> shift;
  ASSERT_LT(print_index, syms.size());
  EXPECT_EQ(syms[print_index].name, "print");
  // The .rela.text header links .symtab and applies to .text.
  const elf_section_header *hdr = r.header(".rela.text");
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(r.section_name(hdr->sh_info), ".text");
  EXPECT_EQ(hdr->sh_link, r.td()->symtab_index);
}

// An executable with the emit-relocations setting keeps its relocations at run-time
// addresses.
TEST_P(FinalLink, EmitRelocationsKeepsRunTimeOffsets) {
  const int bits = GetParam();
  Link link(LINK_OUTPUT_PDE, bits);
  link.info.emit_relocs = 1;
  link.info.resolve_groups = 1;
  vexa *a = nullptr, *b = nullptr;
  ASSERT_TRUE(two_inputs(link, &a, &b));
  Placement place(link, {a, b}, false, 0x10100);
  const uint64_t text = place.out(".text")->address;
  ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);
  Reader r("out", bits);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.td()->header.e_type, ET_EXEC);
  const std::vector<elf_reloc_entry> rela = r.relocs(".rela.text");
  ASSERT_FALSE(rela.empty());
  EXPECT_EQ(rela[0].r_offset, text);
  for (size_t k = 1; k < rela.size(); ++k) EXPECT_LE(rela[k - 1].r_offset, rela[k].r_offset);
  // Symbols carry their addresses.
  for (const Symbol &s : r.symbols()) {
    if (s.name == "_start") {
      EXPECT_EQ(s.value, text);
    }
  }
}

// Without emit-relocations an executable keeps no relocation section, and strip-all leaves
// out .symtab and .strtab.
TEST_P(FinalLink, ExecutableWithoutRelocationsAndStripped) {
  const int bits = GetParam();
  for (unsigned strip : {0u, 3u}) {
    Link link(LINK_OUTPUT_PDE, bits);
    link.info.resolve_groups = 1;
    link.info.strip_mode = strip;
    vexa *a = nullptr, *b = nullptr;
    ASSERT_TRUE(two_inputs(link, &a, &b));
    Placement place(link, {a, b}, false, 0x10100);
    const uint64_t text = place.out(".text")->address;
    ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);
    Reader r("out", bits);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.index_of(".rela.text"), 0u);
    EXPECT_EQ(r.index_of(".symtab") != 0, strip == 0) << strip;
    EXPECT_EQ(r.index_of(".strtab") != 0, strip == 0) << strip;
    // The call to print is resolved: auipc ra,0 / jalr ra,offset(ra) reaching print.
    const Bytes code = r.contents(".text");
    ASSERT_GE(code.size(), 8u);
    const uint32_t auipc = code[0] | code[1] << 8 | code[2] << 16 | static_cast<uint32_t>(code[3]) << 24;
    const uint32_t jalr = code[4] | code[5] << 8 | code[6] << 16 | static_cast<uint32_t>(code[7]) << 24;
    const int64_t target = static_cast<int64_t>(text) + static_cast<int32_t>(auipc & 0xfffff000u) +
                           (static_cast<int32_t>(jalr) >> 20);
    const uint64_t print = text + vexa_find_section_named(a, ".text")->size;
    EXPECT_EQ(static_cast<uint64_t>(target), (print + 1) & ~uint64_t{1});
  }
}

// A compiler-made label that the discard setting leaves out is still written when a kept
// relocation needs it, after the input's other locals.
TEST_P(FinalLink, DiscardedLabelNeededByAKeptRelocation) {
  const int bits = GetParam();
  Link link(LINK_OUTPUT_RELOCATABLE, bits);
  link.info.local_discard = 2;
  ASSERT_TRUE(link.assemble("c.o", "  .text\nfirst:\n  lla a0, data\n  ret\n  .data\ndata:\n  .word 1\n"));
  vexa *c = link.open("c.o");
  ASSERT_TRUE(link.add(c));
  Placement place(link, {c}, true);
  ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);
  Reader r("out", bits);
  ASSERT_TRUE(r.ok());
  const std::vector<Symbol> syms = r.symbols();
  const unsigned shift = bits == 64 ? 32 : 8;
  const uint64_t mask = bits == 64 ? 0xffffffffu : 0xffu;
  bool checked = false;
  for (const elf_reloc_entry &e : r.relocs(".rela.text")) {
    if ((e.r_info & mask) != R_RISCV_PCREL_LO12_I) continue;
    const uint64_t index = e.r_info >> shift;
    ASSERT_LT(index, syms.size());
    EXPECT_EQ(syms[index].name.rfind(".L", 0), 0u) << syms[index].name;
    EXPECT_EQ(syms[index].bind, STB_LOCAL);
    EXPECT_LT(index, r.td()->symtab_hdr.sh_info);
    size_t first = 0;
    for (size_t k = 0; k < syms.size(); ++k)
      if (syms[k].name == "first") first = k;
    EXPECT_GT(index, first);
    checked = true;
  }
  EXPECT_TRUE(checked);
}

// .symtab is converted and written a window of symbols at a time: a table of three windows
// and a part holds every symbol once, each with its own name and value, the locals in
// their input's order and sh_info at the first global.
TEST_P(FinalLink, ATableOfManyWindowsKeepsEverySymbolInPlace) {
  const int bits = GetParam();
  constexpr unsigned kSymbols = 20000;
  std::string source = "  .data\n";
  for (unsigned i = 0; i < kSymbols; ++i) {
    char line[64];
    // Every third symbol is global; the others stay local, in their order.
    if (i % 3 == 0)
      std::snprintf(line, sizeof line, "  .globl g_%05u\ng_%05u:\n  .byte 0\n", i, i);
    else
      std::snprintf(line, sizeof line, "l_%05u:\n  .byte 0\n", i);
    source += line;
  }
  Link link(LINK_OUTPUT_RELOCATABLE, bits);
  ASSERT_TRUE(link.assemble("many.o", source));
  vexa *m = link.open("many.o");
  ASSERT_TRUE(link.add(m));
  Placement place(link, {m}, true);
  ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);
  Reader r("out", bits);
  ASSERT_TRUE(r.ok());
  const std::vector<Symbol> syms = r.symbols();
  const uint32_t first_global = r.td()->symtab_hdr.sh_info;
  std::vector<bool> seen(kSymbols, false);
  unsigned last_local = 0;
  bool any_local = false;
  for (size_t k = 0; k < syms.size(); ++k) {
    const Symbol &sym = syms[k];
    if (sym.name.size() != 7 || (sym.name[0] != 'g' && sym.name[0] != 'l') || sym.name[1] != '_') continue;
    const unsigned i = static_cast<unsigned>(std::stoul(sym.name.substr(2)));
    ASSERT_LT(i, kSymbols);
    EXPECT_FALSE(seen[i]) << sym.name;
    seen[i] = true;
    EXPECT_EQ(sym.value, i) << sym.name;
    EXPECT_EQ(sym.name[0] == 'g', i % 3 == 0) << sym.name;
    if (i % 3 == 0) {
      EXPECT_EQ(sym.bind, STB_GLOBAL) << sym.name;
      EXPECT_GE(k, first_global) << sym.name;
    } else {
      EXPECT_EQ(sym.bind, STB_LOCAL) << sym.name;
      EXPECT_LT(k, first_global) << sym.name;
      if (any_local) EXPECT_GT(i, last_local) << sym.name;
      last_local = i;
      any_local = true;
    }
  }
  for (unsigned i = 0; i < kSymbols; ++i) EXPECT_TRUE(seen[i]) << i;
}

// The locals are looked at some symbols ahead of where they are written: in a long run of
// compiler-made labels and named locals, in no regular order, each discard setting keeps
// exactly the locals it should, each with its own value, in their order.
TEST_P(FinalLink, EachDiscardSettingKeepsItsLocalsAmongManyLabels) {
  const int bits = GetParam();
  constexpr unsigned kSymbols = 700;
  // Runs of labels and of named locals of lengths 1 to 40, so that the look-ahead meets
  // every mix.
  std::vector<bool> is_label(kSymbols);
  for (unsigned i = 0, run = 0, left = 1; i < kSymbols; ++i) {
    if (--left == 0) {
      ++run;
      left = 1 + (run * 7) % 40;
    }
    is_label[i] = run % 2 == 0;
  }
  std::string source = "  .data\n";
  for (unsigned i = 0; i < kSymbols; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, is_label[i] ? ".L%05u:\n  .byte 0\n" : "n_%05u:\n  .byte 0\n", i);
    source += line;
  }
  struct setting {
    int local_discard;
    bool keeps_labels;
    bool keeps_names;
  };
  for (const setting &s : {setting{2, false, true}, setting{1, true, true}, setting{3, false, false}}) {
    SCOPED_TRACE(s.local_discard);
    Link link(LINK_OUTPUT_RELOCATABLE, bits);
    link.info.local_discard = s.local_discard;
    // -L: the assembler keeps the labels, as a relaxing target's compilers do.
    std::ofstream("labels.s") << source;
    std::string log;
    ASSERT_EQ(link_harness::run({link_harness::tool("quax"), bits == 64 ? "-march=rv64gc" : "-march=rv32gc", bits == 64 ? "-mabi=lp64d" : "-mabi=ilp32d",
                   "-L", "-o", "labels.o", "labels.s"},
                  &log),
              0)
        << log;
    vexa *m = link.open("labels.o");
    ASSERT_TRUE(link.add(m));
    Placement place(link, {m}, true);
    ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);
    Reader r("out", bits);
    ASSERT_TRUE(r.ok());
    std::vector<unsigned> kept;
    for (const Symbol &sym : r.symbols()) {
      if (sym.name.size() != 7 || !(sym.name.rfind(".L", 0) == 0 || sym.name.rfind("n_", 0) == 0)) continue;
      const unsigned i = static_cast<unsigned>(std::stoul(sym.name.substr(2)));
      ASSERT_LT(i, kSymbols);
      EXPECT_EQ(sym.name[0] == '.', is_label[i]) << sym.name;
      EXPECT_EQ(sym.value, i) << sym.name;
      kept.push_back(i);
    }
    std::vector<unsigned> expected;
    for (unsigned i = 0; i < kSymbols; ++i)
      if (is_label[i] ? s.keeps_labels : s.keeps_names) expected.push_back(i);
    EXPECT_EQ(kept, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, FinalLink, ::testing::Values(64, 32));

TEST(FinalLinkSlot, RiscvVectorsWriteThroughTheElfFinalLink) {
  const vexa_target *rv64 = vexa_find_target("elf64-littleriscv");
  const vexa_target *rv32 = vexa_find_target("elf32-littleriscv");
  const vexa_target *generic = vexa_find_target("elf64-little");
  ASSERT_TRUE(rv64 != nullptr && rv32 != nullptr && generic != nullptr);
  EXPECT_EQ(rv64->write_link_output, vexa_elf_final_link);
  EXPECT_EQ(rv32->write_link_output, vexa_elf_final_link);
  EXPECT_NE(generic->write_link_output, vexa_elf_final_link);
  for (const elf_backend_data *bed : {&riscv_elf32_backend_data, &riscv_elf64_backend_data}) {
    EXPECT_EQ(bed->output_section_relocs, _vexa_elf_write_output_relocs);
    EXPECT_EQ(bed->discarded_section_action, _vexa_elf_default_discarded_action);
  }
}

// .ctors placed into .init_array goes in reverse 8-byte pieces; a size that does not match
// its relocations is refused.
TEST(FinalLinkConstructors, CtorsAreReversedIntoInitArray) {
  for (bool matching : {true, false}) {
    Link link(LINK_OUTPUT_PDE, 64);
    link.info.resolve_groups = 1;
    const std::string body = matching ? "  .dc.a f1, f2, f3\n" : "  .dc.a f1 - f2\n  .dc.a f3\n";
    ASSERT_TRUE(link.assemble("c.o", "  .text\n  .globl _start\n_start:\nf1:\n  nop\nf2:\n  nop\nf3:\n  nop\n"
                                     "  .section .ctors,\"aw\"\n" + body));
    vexa *c = link.open("c.o");
    ASSERT_TRUE(link.add(c));
    Placement place(link, {c}, false, 0x10000,
                    [](vexa_section *s) { return std::string(std::strcmp(s->name, ".ctors") == 0 ? ".init_array" : s->name); });
    const uint64_t text = place.out(".text")->address;
    const bool ok = final_link(link);
    if (!matching) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(link.saw_message("error: c.o: size of section .ctors is not multiple of address size"))
          << (link.messages.empty() ? "" : link.messages[0]);
      continue;
    }
    ASSERT_TRUE(ok) << (link.messages.empty() ? "" : link.messages[0]);
    Reader r("out", 64);
    ASSERT_TRUE(r.ok());
    const Bytes init = r.contents(".init_array");
    ASSERT_EQ(init.size(), 24u);
    auto word = [&](size_t i) {
      uint64_t v = 0;
      for (int b = 7; b >= 0; --b) v = v << 8 | init[i * 8 + b];
      return v;
    };
    // f1, f2, f3 at text + 0, 2, 4 (compressed nops), stored last first.
    EXPECT_EQ(word(0), text + 4);
    EXPECT_EQ(word(1), text + 2);
    EXPECT_EQ(word(2), text + 0);
  }
}

// More sections than a 16-bit index names: a relocatable link writes .symtab_shndx right
// after .symtab, and section symbols past the reserved range get their index there.
TEST(FinalLinkManySections, ExtensionIndexesFollowTheSymbolTable) {
  constexpr unsigned kSections = 65300;
  Link link(LINK_OUTPUT_RELOCATABLE, 64);
  elf_builder::builder b(true, false, 243, 1);
  elf_builder::bytes syms = b.writer();
  for (int i = 0; i < 24; ++i) syms.u8(0);  // the null symbol
  syms.u32(1);                               // _start: global, in the first data section
  syms.u8(STB_GLOBAL << 4 | STT_NOTYPE);
  syms.u8(0);
  syms.u16(3);
  syms.u64(0);
  syms.u64(0);
  const std::string strtab = std::string("\0_start\0", 8);
  b.add({.name = ".symtab", .type = SHT_SYMTAB, .data = syms.v, .link = 2, .info = 1, .align = 8, .entsize = 24});
  b.add({.name = ".strtab", .type = SHT_STRTAB, .data = Bytes(strtab.begin(), strtab.end())});
  for (unsigned i = 0; i < kSections; ++i)
    b.add({.name = ".s" + std::to_string(i), .type = SHT_PROGBITS, .flags = SHF_ALLOC, .data = Bytes(1, static_cast<uint8_t>(i))});
  link.write("big.o", b.build());
  vexa *big = link.open("big.o");
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(link.add(big));
  Placement place(link, {big}, true);
  ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);

  Reader r("out", 64);
  ASSERT_TRUE(r.ok());
  const uint32_t symtab = r.td()->symtab_index;
  ASSERT_NE(symtab, 0u);
  const elf_section_header *shndx = r.header(".symtab_shndx");
  ASSERT_NE(shndx, nullptr);
  EXPECT_EQ(shndx->sh_type, SHT_SYMTAB_SHNDX);
  EXPECT_EQ(shndx->sh_link, symtab);
  const elf_section_header *sym = r.td()->section_headers[symtab];
  EXPECT_EQ(shndx->sh_offset, sym->sh_offset + sym->sh_size);
  EXPECT_EQ(shndx->sh_size, sym->sh_size / 24 * 4);
  const elf_section_header *str = r.header(".strtab");
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->sh_offset, shndx->sh_offset + shndx->sh_size);
  // Every section symbol names its own section, the high ones through the extension.
  const std::vector<Symbol> syms_out = r.symbols();
  uint32_t high = 0;
  for (size_t k = 1; k < syms_out.size() && syms_out[k].type == STT_SECTION; ++k) {
    EXPECT_EQ(syms_out[k].shndx, k) << k;
    if (syms_out[k].shndx >= 0xff00) ++high;
  }
  EXPECT_GT(high, 0u);
}

// A 1 GiB .bss costs no buffer: the scratch contents are sized from sections with contents.
// The link runs in a child so that its peak memory is its own.
TEST(FinalLinkMemory, LargeBssNeedsNoBuffer) {
  Link link(LINK_OUTPUT_PDE, 64);
  link.info.resolve_groups = 1;
  ASSERT_TRUE(link.assemble("z.o", "  .text\n  .globl _start\n_start:\n  la a0, big\n  ret\n"
                                   "  .bss\n  .globl big\nbig:\n  .space 0x40000000\n"));
  vexa *z = link.open("z.o");
  ASSERT_TRUE(link.add(z));
  Placement place(link, {z}, false, 0x10000);
  ASSERT_EQ(place.out(".bss")->size, 0x40000000u);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const bool ok = final_link(link);
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    const long report[2] = {ok ? 1 : 0, grown_kib};
    if (write(pipe_fds[1], report, sizeof report) != sizeof report) _exit(2);
    _exit(0);
  }
  close(pipe_fds[1]);
  long report[2] = {0, -1};
  const ssize_t got = read(pipe_fds[0], report, sizeof report);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  EXPECT_EQ(report[0], 1);
  EXPECT_LT(report[1], 64 * 1024) << "peak grew by " << report[1] << " KiB";
  Reader r("out", 64);
  ASSERT_TRUE(r.ok());
  const elf_section_header *bss = r.header(".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(bss->sh_type, SHT_NOBITS);
  EXPECT_EQ(bss->sh_size, 0x40000000u);
}

// Damaged inputs end with a failed link or a written one, never a crash: every byte of the
// file a.o is flipped in turn (every fifth, for time).
TEST(FinalLinkHostile, MutatedInputsFailOrLink) {
  Bytes original;
  {
    Link link(LINK_OUTPUT_PDE, 64);
    ASSERT_TRUE(link.assemble("a.o", kA));
    std::ifstream in("a.o", std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(original.size(), 64u);
  const size_t limit = original.size();
  size_t linked = 0, failed = 0;
  for (size_t at = 0; at < limit; at += 5) {
    for (uint8_t flip : {uint8_t{0xff}, uint8_t{0x80}}) {
      Bytes mutated = original;
      mutated[at] ^= flip;
      Link link(LINK_OUTPUT_RELOCATABLE, 64);
      link.write("a.o", mutated);
      vexa *a = link.open("a.o");
      if (a == nullptr || !link.add(a)) {
        ++failed;
        continue;
      }
      Placement place(link, {a}, true);
      if (final_link(link))
        ++linked;
      else
        ++failed;
    }
  }
  EXPECT_GT(linked, 0u);
  EXPECT_GT(failed, 0u);
}

// A position-independent output with dynamic sections (the linker refuses -pie; the library
// serves it): the .dynamic entries get their values, the combined .rela.dyn is sorted and the
// first DT_NULL that another follows becomes DT_RELACOUNT; DT_FINI naming no symbol keeps its
// value, and an empty .fini_array only warns.
TEST(FinalLinkDynamic, DynamicEntriesGetTheirValues) {
  Link link(LINK_OUTPUT_PIE, 64);
  link.info.resolve_groups = 1;
  link.info.combine_relocs = 1;
  link.info.init_function = "init_here";
  link.info.fini_function = "no_such_symbol";
  ASSERT_TRUE(link.assemble("a.o", "  .text\n  .globl _start\n_start:\n  nop\n  .globl init_here\ninit_here:\n  ret\n"
                                   "  .section .init_array,\"aw\"\n  .word 0, 0\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));

  vexa *dynobj = vexa_open_for_write("dyn.o", "elf64-littleriscv");
  ASSERT_TRUE(dynobj != nullptr && vexa_assign_format(dynobj, VEXA_FORMAT_OBJECT));
  const vexa_section_flags made = ALLOC | LOAD | CONTENTS | LINKER_MADE;
  vexa_section *dynamic = vexa_add_new_section_flags(dynobj, ".dynamic", made);
  vexa_section *rela = vexa_add_new_section_flags(dynobj, ".rela.dyn", made | READONLY);
  ASSERT_TRUE(dynamic != nullptr && rela != nullptr);
  const elf_backend_data *bed = elf_backend_of(link.output);
  const std::vector<std::pair<uint64_t, uint64_t>> tags = {
      {DT_INIT, 0}, {DT_FINI, 77}, {DT_INIT_ARRAY, 0}, {DT_INIT_ARRAYSZ, 0}, {DT_FINI_ARRAYSZ, 5},
      {DT_RELA, 0}, {DT_RELASZ, 0}, {DT_NULL, 0}, {DT_NULL, 0}};
  Bytes dynamic_bytes(tags.size() * 16, 0);
  for (size_t i = 0; i < tags.size(); ++i) {
    const elf_dyn_entry d{tags[i].first, tags[i].second};
    bed->s->dyn_to_external(link.output, &d, dynamic_bytes.data() + i * 16);
  }
  dynamic->contents = dynamic_bytes.data();
  dynamic->size = dynamic_bytes.size();
  dynamic->align_log2 = 3;
  const std::vector<elf_reloc_entry> records = {{0x30, vexa_elf64_r_info(0, R_RISCV_RELATIVE), 1},
                                                {0x20, vexa_elf64_r_info(5, R_RISCV_64), 2},
                                                {0x10, vexa_elf64_r_info(0, R_RISCV_RELATIVE), 3},
                                                {0x08, vexa_elf64_r_info(0, R_RISCV_RELATIVE), 4}};
  Bytes rela_bytes(records.size() * 24, 0);
  for (size_t i = 0; i < records.size(); ++i)
    bed->s->rela_to_external(link.output, &records[i], rela_bytes.data() + i * 24);
  rela->contents = rela_bytes.data();
  rela->size = rela_bytes.size();
  rela->align_log2 = 3;
  link.table->dynamic_sections_made = 1;
  link.table->dynamic_owner = dynobj;

  // The sections the input's symbols made for the dynamic link stay out: the test's own
  // dynamic object stands for them.
  Placement place(link, {a, dynobj}, false, 0x1000, [&](vexa_section *s) {
    return s->owner == a && (s->flags & LINKER_MADE) != 0 ? std::string() : family(s->name, false);
  });
  vexa_section *fini = link.output_section(".fini_array", ALLOC | LOAD | DATA, 0x9000);
  ASSERT_NE(fini, nullptr);
  const uint64_t init_here = place.out(".text")->address + 2;
  const uint64_t init_array = place.out(".init_array")->address;
  const uint64_t rela_address = place.out(".rela.dyn")->address;
  const bool ok = final_link(link);
  vexa_close_without_writing(dynobj);
  ASSERT_TRUE(ok) << (link.messages.empty() ? "" : link.messages[0]);
  EXPECT_TRUE(link.saw_message("warning: .fini_array section has zero size"));

  Reader r("out", 64);
  ASSERT_TRUE(r.ok());
  const Bytes d = r.contents(".dynamic");
  ASSERT_EQ(d.size(), tags.size() * 16);
  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (size_t i = 0; i < tags.size(); ++i) {
    elf_dyn_entry e{};
    bed->s->dyn_from_external(r.handle(), d.data() + i * 16, &e);
    got.push_back({e.d_tag, e.d_val});
  }
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {DT_INIT, init_here},       {DT_FINI, 77}, {DT_INIT_ARRAY, init_array}, {DT_INIT_ARRAYSZ, 8},
      {DT_FINI_ARRAYSZ, 0},       {DT_RELA, rela_address}, {DT_RELASZ, 96}, {0x6ffffff9, 3},
      {DT_NULL, 0}};
  EXPECT_EQ(got, want);
  const std::vector<elf_reloc_entry> sorted = r.relocs(".rela.dyn");
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].r_addend, 4);
  EXPECT_EQ(sorted[1].r_addend, 3);
  EXPECT_EQ(sorted[2].r_addend, 1);
  EXPECT_EQ(sorted[3].r_addend, 2);
}

// Twelve out-of-range jumps: every one is reported.
TEST(FinalLinkErrors, EveryOverflowIsReported) {
  Link link(LINK_OUTPUT_PDE, 64);
  link.info.resolve_groups = 1;
  link.callbacks.reloc_overflow = cb_overflow;
  std::string source = "  .text\n  .globl _start\n_start:\n  .option norelax\n";
  for (int i = 0; i < 12; ++i) source += "  jal far\n";
  ASSERT_TRUE(link.assemble("p.o", source));
  ASSERT_TRUE(link.assemble("f.o", "  .globl far\n  .set far, 0x40000000\n"));
  vexa *p = link.open("p.o");
  vexa *f = link.open("f.o");
  ASSERT_TRUE(link.add(p));
  ASSERT_TRUE(link.add(f));
  Placement place(link, {p, f}, false, 0x10000);
  // The back end reports each overflow through the callback and goes on; the linker's
  // callback is what fails the link.
  EXPECT_TRUE(final_link(link));
  std::vector<std::string> overflows;
  for (const std::string &e : link.events)
    if (e.rfind("overflow", 0) == 0) overflows.push_back(e);
  ASSERT_EQ(overflows.size(), 12u);
  EXPECT_EQ(overflows[0], "overflow R_RISCV_JAL far p.o .text+0x0");
  EXPECT_EQ(overflows[11], "overflow R_RISCV_JAL far p.o .text+0x2c");
}

// A relocation naming a symbol past the symbol table: the message of the reader, and the
// link fails.
TEST(FinalLinkErrors, BadSymbolIndex) {
  Link link(LINK_OUTPUT_PDE, 64);
  link.info.resolve_groups = 1;
  ASSERT_TRUE(link.assemble("x.o", "  .text\n  .option norvc\n  .globl _start\n_start:\n  nop\n  .word sym\n"));
  // Damage the relocation's symbol index: the .rela.text entry's r_info high word.
  std::ifstream in("x.o", std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  {
    Reader r("x.o", 64);
    ASSERT_TRUE(r.ok());
    const elf_section_header *hdr = r.header(".rela.text");
    ASSERT_NE(hdr, nullptr);
    ASSERT_GE(hdr->sh_size, 24u);
    const uint64_t at = hdr->sh_offset + 8 + 4;  // high half of r_info
    data[at] = 0x7f;
    data[at + 1] = data[at + 2] = data[at + 3] = 0;
  }
  link.write("x.o", data);
  vexa *x = link.open("x.o");
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(link.add(x));
  Placement place(link, {x}, false, 0x10000);
  EXPECT_FALSE(final_link(link));
  bool seen = false;
  for (const std::string &m : link.messages)
    if (m.find("x.o: bad reloc symbol index (0x7f >= ") == 0 && m.find("for offset 0x4 in section `.text'") != std::string::npos)
      seen = true;
  EXPECT_TRUE(seen) << (link.messages.empty() ? "(no message)" : link.messages[0]);
}

// A relocation error in one input does not hide those of the next: both are reported and
// the link fails once.
TEST(FinalLinkErrors, EveryInputIsCheckedAfterAnError) {
  Link link(LINK_OUTPUT_RELOCATABLE, 64);
  for (const char *name : {"x.o", "y.o"}) {
    const std::string stem = std::string(name).substr(0, 1);
    ASSERT_TRUE(link.assemble(name, "  .text\n  .option norvc\n  .globl " + stem + "\n" + stem + ":\n  nop\n  .word sym\n"));
    std::ifstream in(name, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    Reader r(name, 64);
    ASSERT_TRUE(r.ok());
    const elf_section_header *hdr = r.header(".rela.text");
    ASSERT_NE(hdr, nullptr);
    const uint64_t at = hdr->sh_offset + 12;  // high half of the first r_info
    data[at] = 0x7f;
    link.write(name, data);
  }
  vexa *x = link.open("x.o");
  vexa *y = link.open("y.o");
  ASSERT_TRUE(link.add(x) && link.add(y));
  Placement place(link, {x, y}, true);
  EXPECT_FALSE(final_link(link));
  size_t reports = 0;
  for (const std::string &m : link.messages)
    if (m.find(": bad reloc symbol index (0x7f >= ") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 2u);
  bool x_seen = false, y_seen = false;
  for (const std::string &m : link.messages) {
    if (m.rfind("x.o: bad reloc symbol index", 0) == 0) x_seen = true;
    if (m.rfind("y.o: bad reloc symbol index", 0) == 0) y_seen = true;
  }
  EXPECT_TRUE(x_seen && y_seen);
}

// An attributes section whose merged size is 0 and an empty group leave the output.
TEST(FinalLinkSections, EmptyAttributesAndGroupsGo) {
  Link link(LINK_OUTPUT_RELOCATABLE, 64);
  vexa *a = nullptr, *b = nullptr;
  ASSERT_TRUE(two_inputs(link, &a, &b));
  Placement place(link, {a, b}, true);
  ASSERT_NE(link.output_section(".gnu.attributes", 0, 0), nullptr);
  ASSERT_NE(link.output_section(".empty.group", GROUP, 0), nullptr);
  ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);
  Reader r("out", 64);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.index_of(".gnu.attributes"), 0u);
  EXPECT_EQ(r.index_of(".empty.group"), 0u);
  EXPECT_NE(r.index_of(".text"), 0u);
}

// The import library: the output's defined globals as absolute symbols at their addresses;
// without any global it is not written and the link fails with both messages.
TEST(FinalLinkImportLibrary, GlobalsBecomeAbsoluteSymbols) {
  Link link(LINK_OUTPUT_PDE, 64);
  link.info.resolve_groups = 1;
  vexa *a = nullptr, *b = nullptr;
  ASSERT_TRUE(two_inputs(link, &a, &b));
  Placement place(link, {a, b}, false, 0x10100);
  const uint64_t text = place.out(".text")->address;
  const uint64_t print = text + vexa_find_section_named(a, ".text")->size;
  link.info.implib_handle = vexa_open_for_write("imp.o", "elf64-littleriscv");
  ASSERT_NE(link.info.implib_handle, nullptr);
  ASSERT_TRUE(final_link(link)) << (link.messages.empty() ? "" : link.messages[0]);
  EXPECT_EQ(link.info.implib_handle, nullptr);
  Reader r("imp.o", 64);
  ASSERT_TRUE(r.ok());
  std::map<std::string, Symbol> found;
  for (const Symbol &s : r.symbols())
    if (!s.name.empty()) found[s.name] = s;
  ASSERT_EQ(found.count("_start"), 1u);
  ASSERT_EQ(found.count("print"), 1u);
  EXPECT_EQ(found["_start"].shndx, ELF_INDEX_ABS);
  EXPECT_EQ(found["_start"].value, text);
  EXPECT_EQ(found["print"].value, print);
  EXPECT_EQ(found["print"].bind, STB_GLOBAL);
  EXPECT_EQ(found.count("helper"), 0u);
}

TEST(FinalLinkImportLibrary, NoGlobalsNoLibrary) {
  Link link(LINK_OUTPUT_PDE, 64);
  link.info.resolve_groups = 1;
  ASSERT_TRUE(link.assemble("a.o", "  .text\nstart:\n  nop\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  Placement place(link, {a}, false, 0x10100);
  link.info.implib_handle = vexa_open_for_write("imp.o", "elf64-littleriscv");
  ASSERT_NE(link.info.implib_handle, nullptr);
  EXPECT_FALSE(final_link(link));
  EXPECT_TRUE(link.saw_message("imp.o: no symbol found for import library"));
  EXPECT_TRUE(link.saw_message("imp.o: failed to generate import library"));
  ASSERT_NE(link.info.implib_handle, nullptr);
  vexa_close_without_writing(link.info.implib_handle);
  link.info.implib_handle = nullptr;
}

}  // namespace
