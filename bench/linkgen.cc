// Linkable objects and static libraries for the linker cases (see objgen.h).
// Unlike the general writer these name every symbol from a prefix, so a set
// of them links with no clashes and no stray undefined symbols. They are
// made in memory: the largest (a million calls) is about 32 MB.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "objgen.h"

namespace objgen {

namespace {

constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4;
constexpr uint64_t SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_INFO_LINK = 0x40;
// Section indexes from 0xff00 up do not fit the 16-bit fields. Such a field holds 0xffff instead,
// and the real index is stored elsewhere.
constexpr uint32_t SHT_SYMTAB_SHNDX = 18, SHN_LORESERVE = 0xff00, SHN_XINDEX = 0xffff;
constexpr uint32_t R_RISCV_CALL_PLT = 19;
// The call pair has zero immediates; one R_RISCV_CALL_PLT relocation on the auipc covers both
// instructions, and the linker fills them in.
constexpr uint32_t AUIPC_RA = 0x00000097, JALR_RA = 0x000080e7, RET = 0x00008067;

// Appends the low bytes of v, lowest first, whatever the host's byte order: le(b, 0x1234, 2) adds
// 34 12. Higher bytes are dropped silently, and bytes must not exceed 8.
void le(std::string &b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct Section {
  std::string name, data;
  uint32_t type = 0, link = 0, info = 0;
  uint64_t flags = 0, align = 1, entsize = 0;
};

// Builds the complete ELF64 image in memory. Sections are appended in their final order, so an
// index taken from sections.size() stays right only while nothing is inserted earlier. If defined
// is given, it receives the names of the symbols that have a section, in symbol order, for the
// archive index.
std::string make_object(const LinkObjectSpec &spec, Written *written, std::vector<std::string> *defined) {
  std::vector<Section> sections(1);
  std::string strtab(1, '\0');
  std::string symtab(24, '\0');  // the null symbol
  std::string shndx_table(4, '\0');  // the extension words, needed past 0xff00 sections
  bool need_shndx = false;
  std::unordered_map<std::string, uint32_t> index;
  uint32_t symbols = 1;
  // Appends one 24-byte symbol entry (name 4, info 1, other 1, section 2, value 8, size 8) with
  // value 0 and returns its index. The extension table gets a word for every symbol, needed or
  // not, because its entries must run parallel to the symbol table.
  auto add_symbol = [&](const std::string &name, uint8_t info, uint32_t shndx, uint64_t size) {
    le(symtab, strtab.size(), 4);
    strtab += name;
    strtab.push_back('\0');
    symtab.push_back(static_cast<char>(info));
    symtab.push_back('\0');
    le(symtab, shndx >= SHN_LORESERVE ? SHN_XINDEX : shndx, 2);
    le(shndx_table, shndx >= SHN_LORESERVE ? shndx : 0, 4);
    need_shndx = need_shndx || shndx >= SHN_LORESERVE;
    le(symtab, 0, 8);
    le(symtab, size, 8);
    index.emplace(name, symbols);
    if (shndx != 0 && defined != nullptr) defined->push_back(name);
    return symbols++;
  };
  // Binding in the high four bits, type in the low four: 0x12 is global (1) and function (2).
  constexpr uint8_t GLOBAL_FUNC = 0x12, GLOBAL_OBJECT = 0x11, GLOBAL_NOTYPE = 0x10;

  Section text;
  text.name = ".text";
  text.type = SHT_PROGBITS;
  text.flags = SHF_ALLOC | SHF_EXECINSTR;
  text.align = 4;
  // Each call takes 8 bytes, so call i starts at offset i * 8; the relocation loop below relies on
  // this.
  for (uint64_t i = 0; i < spec.calls; ++i) {
    le(text.data, AUIPC_RA, 4);
    le(text.data, JALR_RA, 4);
  }
  le(text.data, RET, 4);
  // Pushed as a copy, because the size of text.data is still needed for _start.
  sections.push_back(text);
  const uint32_t text_index = 1;
  if (spec.start) add_symbol("_start", GLOBAL_FUNC, text_index, text.data.size());
  // Every function gets a section of its own, so --gc-sections can drop them one by one.
  for (uint64_t i = 0; i < spec.functions; ++i) {
    Section f;
    f.name = ".text." + spec.prefix + "f" + std::to_string(i);
    f.type = SHT_PROGBITS;
    f.flags = SHF_ALLOC | SHF_EXECINSTR;
    f.align = 4;
    le(f.data, RET, 4);
    sections.push_back(std::move(f));
    add_symbol(spec.prefix + "f" + std::to_string(i), GLOBAL_FUNC, static_cast<uint32_t>(sections.size() - 1), 4);
  }
  if (spec.globals != 0) {
    Section d;
    d.name = ".data";
    d.type = SHT_PROGBITS;
    d.flags = SHF_ALLOC | SHF_WRITE;
    d.align = 8;
    d.data.assign(spec.globals * 8, '\0');
    sections.push_back(std::move(d));
    const uint32_t data_index = static_cast<uint32_t>(sections.size() - 1);
    for (uint64_t i = 0; i < spec.globals; ++i) {
      // The value field is patched below: symbols are written as they come.
      const size_t at = symtab.size();
      add_symbol(spec.prefix + "g" + std::to_string(i), GLOBAL_OBJECT, data_index, 8);
      // The value field lies 8 bytes into the entry. Global 40 has offset 320 = 0x140, so its
      // first two bytes become 40 01.
      for (int b = 0; b < 8; ++b) symtab[at + 8 + b] = static_cast<char>(((i * 8) >> (8 * b)) & 0xff);
    }
  }
  // Targets this object does not define become undefined symbols.
  std::vector<uint32_t> targets;
  // Must follow all definitions, so that a target defined here is found in the index. A missing
  // one is added to the index too, so a name listed twice still yields a single undefined symbol.
  for (const std::string &name : spec.call_targets) {
    auto found = index.find(name);
    targets.push_back(found != index.end() ? found->second : add_symbol(name, GLOBAL_NOTYPE, 0, 0));
  }
  // Indexes are fixed before the sections are pushed, since .rela.text and .symtab refer to each
  // other's neighbours. With 20000 functions the null section and .text are 0 and 1, the functions
  // 2 to 20001, .rela.text 20002 and .symtab 20003. 0 means no relocations.
  const uint32_t rela_index = spec.calls != 0 && !targets.empty() ? static_cast<uint32_t>(sections.size()) : 0;
  const uint32_t symtab_index = static_cast<uint32_t>(sections.size()) + (rela_index != 0 ? 1 : 0);
  if (rela_index != 0) {
    Section r;
    r.name = ".rela.text";
    r.type = SHT_RELA;
    r.flags = SHF_INFO_LINK;
    r.link = symtab_index;
    r.info = text_index;
    r.align = 8;
    r.entsize = 24;
    r.data.reserve(spec.calls * 24);
    for (uint64_t i = 0; i < spec.calls; ++i) {
      le(r.data, i * 8, 8);
      // Targets are used in turn: with 8 calls and 5 targets, calls 5 to 7 go to targets 0 to 2
      // again. The symbol index fills the upper 32 bits and the type the lower.
      le(r.data, (uint64_t{targets[i % targets.size()]} << 32) | R_RISCV_CALL_PLT, 8);
      le(r.data, 0, 8);
    }
    sections.push_back(std::move(r));
  }
  Section st;
  st.name = ".symtab";
  st.type = SHT_SYMTAB;
  st.link = symtab_index + 1;
  st.info = 1;  // no local symbols past the null one
  st.align = 8;
  st.entsize = 24;
  // The symbol table is moved out here, so add_symbol must not be called from this point on.
  st.data = std::move(symtab);
  sections.push_back(std::move(st));
  if (need_shndx) {
    Section x;
    x.name = ".symtab_shndx";
    x.type = SHT_SYMTAB_SHNDX;
    x.link = symtab_index;
    x.align = 4;
    x.entsize = 4;
    x.data = std::move(shndx_table);
    sections.push_back(std::move(x));
    // .symtab_shndx has taken the slot right after .symtab, which pushes .strtab one further; the
    // link set above has to follow.
    sections[symtab_index].link = symtab_index + 2;
  }
  Section ss;
  ss.name = ".strtab";
  ss.type = SHT_STRTAB;
  ss.data = std::move(strtab);
  sections.push_back(std::move(ss));
  Section sh;
  sh.name = ".shstrtab";
  sh.type = SHT_STRTAB;
  sections.push_back(std::move(sh));
  std::vector<uint32_t> name_at(sections.size(), 0);
  // .shstrtab also holds its own name, so it is filled only once every section is in the list. The
  // reference would dangle if another section were pushed afterwards.
  std::string &shstr = sections.back().data;
  shstr.push_back('\0');
  for (size_t i = 1; i < sections.size(); ++i) {
    name_at[i] = static_cast<uint32_t>(shstr.size());
    shstr += sections[i].name;
    shstr.push_back('\0');
  }

  std::string file;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape.
  file += std::string("\x7f" "ELF\x02\x01\x01", 7);
  file.append(9, '\0');
  le(file, 1, 2);    // ET_REL
  le(file, 243, 2);  // EM_RISCV
  le(file, 1, 4);
  le(file, 0, 8);
  le(file, 0, 8);
  // The section header offset is unknown until all contents are laid out, so zeros are written
  // here and patched later.
  const size_t shoff_at = file.size();
  le(file, 0, 8);
  le(file, 0x5, 4);  // RVC, double-float ABI
  le(file, 64, 2);
  le(file, 0, 2);
  le(file, 0, 2);
  le(file, 64, 2);
  // Past 0xff00 sections the count and the name table's index move to the
  // null section header.
  const bool extended = sections.size() >= SHN_LORESERVE;
  // This differs from need_shndx, which looks only at the sections symbols use. With 65274
  // functions and some calls there are 65280 sections, so the count moves, yet the last function's
  // index is 65275 and needs no extension word.
  le(file, extended ? 0 : sections.size(), 2);
  le(file, extended ? SHN_XINDEX : sections.size() - 1, 2);
  std::vector<uint64_t> offsets(sections.size(), 0);
  for (size_t i = 1; i < sections.size(); ++i) {
    while (file.size() % sections[i].align != 0) file.push_back('\0');
    // Alignment is relative to the start of the file. It must never be 0, which would divide by
    // zero above; Section defaults it to 1.
    offsets[i] = file.size();
    file += sections[i].data;
  }
  while (file.size() % 8 != 0) file.push_back('\0');
  const uint64_t shoff = file.size();
  for (int b = 0; b < 8; ++b) file[shoff_at + b] = static_cast<char>((shoff >> (8 * b)) & 0xff);
  // The null header: 32 zero bytes up to the size field, then the size and link that carry the
  // extended count and name table index, then 20 zero bytes to complete 64.
  file.append(32, '\0');
  le(file, extended ? sections.size() : 0, 8);
  le(file, extended ? sections.size() - 1 : 0, 4);
  file.append(20, '\0');
  for (size_t i = 1; i < sections.size(); ++i) {
    const Section &s = sections[i];
    le(file, name_at[i], 4);
    le(file, s.type, 4);
    le(file, s.flags, 8);
    le(file, 0, 8);
    le(file, offsets[i], 8);
    le(file, s.data.size(), 8);
    le(file, s.link, 4);
    le(file, s.info, 4);
    le(file, s.align, 8);
    le(file, s.entsize, 8);
  }
  if (written != nullptr) {
    written->file_bytes = file.size();
    // Both this count and the symbol count include the null entry.
    written->section_count = sections.size();
    written->symbol_count = symbols;
    written->reloc_count = rela_index != 0 ? spec.calls : 0;
  }
  return file;
}

bool write_all(const std::string &path, const std::string &bytes, std::string *error) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data may fail to reach the disk only at the close, so its result counts as well. The
  // file is closed even after a short write.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) *error = path + ": cannot write the file";
  return ok;
}

}  // namespace

bool write_link_object(const std::string &path, const LinkObjectSpec &spec, Written *out, std::string *error) {
  return write_all(path, make_object(spec, out, nullptr), error);
}

// Writes a System V style archive: magic, symbol index "/", long name table "//", then the
// members. The index comes first but holds member offsets, so all members are built and every
// position is computed before any output.
bool write_link_archive(const std::string &path, const std::vector<LinkObjectSpec> &specs, Written *out,
                        std::string *error) {
  std::vector<std::string> members, names;
  std::vector<std::vector<std::string>> defined(specs.size());
  uint64_t symbol_total = 0, string_total = 0;
  for (size_t k = 0; k < specs.size(); ++k) {
    members.push_back(make_object(specs[k], nullptr, &defined[k]));
    names.push_back(specs[k].prefix + "o.o");
    symbol_total += defined[k].size();
    for (const std::string &name : defined[k]) string_total += name.size() + 1;
  }
  // A member header is always 60 bytes: 16 + 12 + 6 + 6 + 8 + 10 + 2. Fields are padded with
  // blanks, and a longer text would be cut. Date and owner are constant, so equal specs give equal
  // archives.
  auto header = [](std::string name, uint64_t size) {
    auto field = [](std::string text, size_t width) {
      text.resize(width, ' ');
      return text;
    };
    return field(std::move(name), 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8) +
           field(std::to_string(size), 10) + "`\n";
  };
  std::string long_names;
  std::vector<uint64_t> name_at;
  for (const std::string &name : names) {
    // Members are named by their offset into this table: "m0_o.o/" and its newline take 8 bytes,
    // so the second name is at 8.
    name_at.push_back(long_names.size());
    long_names += name + "/\n";
  }
  const uint64_t index_size = 4 + 4 * symbol_total + string_total;
  // Each part starts at an even offset, but the sizes in the headers leave out the padding byte.
  // Two members defining m0_f0 and m1_f0 give an index of 4 + 8 + 12 = 24 bytes and 16 bytes of
  // names, so the first member is at 8 + 60 + 24 + 60 + 16 = 168.
  uint64_t position = 8 + 60 + index_size + (index_size & 1);
  position += 60 + long_names.size() + (long_names.size() & 1);
  std::vector<uint64_t> member_at;
  for (const std::string &m : members) {
    member_at.push_back(position);
    position += 60 + m.size() + (m.size() & 1);
  }
  // position is now the end of the file. The test comes before anything is written, so on failure
  // neither the file nor out is touched.
  if (position > 0xffffffffu) {
    *error = "archive too large for a 32-bit index";
    return false;
  }
  std::string file = "!<arch>\n" + header("/", index_size);
  auto be32 = [&](uint64_t v) {
    for (int i = 3; i >= 0; --i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  be32(symbol_total);
  // Offsets and names are written in the same member and symbol order, because a reader pairs them
  // by position. Each offset points at the member's header.
  for (size_t k = 0; k < members.size(); ++k)
    for (size_t j = 0; j < defined[k].size(); ++j) be32(member_at[k]);
  for (const auto &list : defined)
    for (const std::string &name : list) file += name + '\0';
  if (index_size & 1) file.push_back('\n');
  file += header("//", long_names.size()) + long_names;
  if (long_names.size() & 1) file.push_back('\n');
  for (size_t k = 0; k < members.size(); ++k) {
    file += header("/" + std::to_string(name_at[k]), members[k].size()) + members[k];
    if (members[k].size() & 1) file.push_back('\n');
  }
  if (out != nullptr) {
    out->file_bytes = file.size();
    // For an archive this field holds the number of members.
    out->section_count = members.size();
    out->symbol_count = symbol_total;
    out->reloc_count = 0;
  }
  return write_all(path, file, error);
}

LinkObjectSpec objects_set_member(uint64_t k, uint64_t n) {
  LinkObjectSpec spec;
  spec.prefix = "o" + std::to_string(k) + "_";
  spec.start = k == 0;
  spec.functions = 4;
  spec.calls = 8;
  for (int f = 0; f < 4; ++f) spec.call_targets.push_back(spec.prefix + "f" + std::to_string(f));
  // Being fifth in the list, the next object's function gets one of the 8 calls. The last object
  // has no successor and calls each of its own functions twice. Only object 0 defines _start.
  if (k + 1 < n) spec.call_targets.push_back("o" + std::to_string(k + 1) + "_f0");
  return spec;
}

LinkObjectSpec sections_set_object(uint64_t n) {
  LinkObjectSpec spec;
  spec.start = true;
  spec.functions = n;
  // For even n the calls and the targets match one to one, so each even-numbered function is
  // called once and the odd ones stay unreferenced. n = 20000 gives 10000 calls, to s_f0 up to
  // s_f19998.
  spec.calls = n / 2;
  spec.prefix = "s_";
  for (uint64_t f = 0; f < n; f += 2) spec.call_targets.push_back("s_f" + std::to_string(f));
  return spec;
}

LinkObjectSpec globals_set_member(int k, uint64_t n) {
  LinkObjectSpec spec;
  spec.start = k == 0;
  // n should be a multiple of 4, as the division drops the remainder: 100000 gives 25000 in each
  // of the four objects.
  spec.globals = n / 4;
  spec.prefix = "g" + std::to_string(k) + "_";
  return spec;
}

// The target name must match the first member of chain_set_members; it stays undefined here, which
// makes the linker look for it in the archive.
LinkObjectSpec chain_set_main() {
  LinkObjectSpec main;
  main.start = true;
  main.calls = 1;
  main.call_targets = {"m0_f0"};
  return main;
}

std::vector<LinkObjectSpec> chain_set_members(uint64_t n) {
  std::vector<LinkObjectSpec> members(n);
  for (uint64_t k = 0; k < n; ++k) {
    members[k].prefix = "m" + std::to_string(k) + "_";
    members[k].functions = 1;
    // The last member makes no call and so ends the chain. For n = 3 the linker goes from main to
    // m0, m1 and m2, learning of each member only from the one before.
    if (k + 1 < n) {
      members[k].calls = 1;
      members[k].call_targets = {"m" + std::to_string(k + 1) + "_f0"};
    }
  }
  return members;
}

}  // namespace objgen
