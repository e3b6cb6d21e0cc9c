// A reusable generator of ELF test files of either class and byte order.
// Tests describe sections, program headers and notes in readable form; the
// builder lays out the bytes: file header, program headers, contents, the
// section-name table and the section-header table, switching to the
// extended forms (section count in the first header's sh_size, name-table
// index in its sh_link, program-header count in its sh_info) when needed.
// After build(), patch helpers rewrite single fields to make hostile files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace elf_builder {

// Byte writer in one byte order.
struct bytes {
  // Set this before the first multi-byte write, since bytes already written are not reordered.
  bool big = false;
  std::vector<uint8_t> v;

  void u8(uint64_t x) { v.push_back(static_cast<uint8_t>(x)); }
  // Writes the low n bytes of x, n being at most 8. For x = 0x1234 and n = 2 the shifts are 0 then
  // 8 in little-endian order, giving 34 12, and 8 then 0 in big-endian order, giving 12 34.
  void un(uint64_t x, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
      unsigned shift = big ? 8 * (n - 1 - i) : 8 * i;
      v.push_back(static_cast<uint8_t>(x >> shift));
    }
  }
  void u16(uint64_t x) { un(x, 2); }
  void u32(uint64_t x) { un(x, 4); }
  void u64(uint64_t x) { un(x, 8); }
  void text(const std::string &s, bool nul = true) {
    v.insert(v.end(), s.begin(), s.end());
    if (nul) v.push_back(0);
  }
  void raw(const std::vector<uint8_t> &b) { v.insert(v.end(), b.begin(), b.end()); }
  // Alignment counts from the start of this buffer, not from where its bytes may later land in a
  // file. An align of 0 or 1 adds nothing.
  void pad_to(size_t align) {
    while (align > 1 && v.size() % align != 0) v.push_back(0);
  }
};

// Overwrites n bytes in place in the same order as bytes::un and does not grow the vector; at()
// throws if the field reaches past the end.
inline void put(std::vector<uint8_t> &v, size_t at, uint64_t x, unsigned n, bool big) {
  for (unsigned i = 0; i < n; i++) {
    unsigned shift = big ? 8 * (n - 1 - i) : 8 * i;
    v.at(at + i) = static_cast<uint8_t>(x >> shift);
  }
}

// One note record (head, owner with its NUL, descriptor), padded to align.
inline std::vector<uint8_t> note(bool big, const std::string &owner, uint32_t type,
                                 const std::vector<uint8_t> &desc, unsigned align = 4) {
  bytes b;
  b.big = big;
  // The sizes in the head count the owner's NUL but not the padding. Owner "CORE" is stored as
  // size 5: the 12-byte head and the name end at 17, and the descriptor starts at 20.
  b.u32(owner.size() + 1);
  b.u32(desc.size());
  b.u32(type);
  b.text(owner);
  b.pad_to(align);
  b.raw(desc);
  b.pad_to(align);
  return b.v;
}

struct section {
  std::string name = {};
  uint32_t type = 1;  // SHT_PROGBITS
  uint64_t flags = 0;
  uint64_t addr = 0;
  std::vector<uint8_t> data = {};
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t align = 1;
  uint64_t entsize = 0;
  uint64_t size = 0;          // used instead of data.size() when data is empty (NOBITS)
  bool place_data = true;     // false: sh_offset = `offset` as given
  uint64_t offset = 0;
};

struct segment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t flags = 4; // PF_R
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  std::vector<uint8_t> data = {};  // file part
  uint64_t memsz = 0;         // 0: the data size
  uint64_t align = 1;
  // Instead of own data: cover the contents of a section (by index).
  int section_index = -1;
};

// Where build() put things, for tests that patch the result.
struct layout {
  size_t shoff = 0;
  size_t phoff = 0;
  // Indexed by section number: entry 0 is the null section, and .shstrtab comes last when it is
  // made.
  std::vector<uint64_t> section_offsets;
  unsigned shentsize = 0;
  unsigned phentsize = 0;
};

// Sections, segments and header settings are gathered first and laid out by build(). where() and
// patch_shdr() use the layout of the latest build(), so call them after it and with that build's
// image.
class builder {
 public:
  builder(bool is64, bool big_endian, uint16_t machine, uint16_t type = 1)
      : is64_(is64), big_(big_endian), machine_(machine), type_(type) {
    // Takes slot 0 for the null section ELF requires, so the positions add() returns are real
    // section header indexes.
    sections_.push_back(section{});
  }

  bool is64() const { return is64_; }
  bool big() const { return big_; }
  // Use this for section contents that must match the file's byte order.
  bytes writer() const {
    bytes b;
    b.big = big_;
    return b;
  }

  // Appends one symbol record of this class (value and size zero) to a symbol table's bytes.
  void symbol(bytes &sym, uint32_t name, unsigned char info, uint16_t shndx) const {
    // The classes order the fields differently: the 64-bit record (24 bytes) puts info, other and
    // shndx before the value, the 32-bit one (16 bytes) puts them last.
    if (is64_) {
      sym.u32(name);
      sym.u8(info);
      sym.u8(0);
      sym.u16(shndx);
      sym.u64(0);
      sym.u64(0);
    } else {
      sym.u32(name);
      sym.u32(0);
      sym.u32(0);
      sym.u8(info);
      sym.u8(0);
      sym.u16(shndx);
    }
  }

  // The index stays valid in the built file, because build() adds its own section after the
  // caller's. It can be used for link, info or a segment's section_index.
  unsigned add(section s) {
    sections_.push_back(std::move(s));
    return static_cast<unsigned>(sections_.size() - 1);
  }
  void add_segment(segment p) { segments_.push_back(std::move(p)); }

  // Header settings.
  uint32_t e_flags = 0;
  uint64_t e_entry = 0;
  unsigned char osabi = 0;
  bool with_shstrtab = true;
  // When false, the contents are still laid out but the table is left out, and e_shoff and e_shnum
  // are 0.
  bool with_section_headers = true;

  std::vector<uint8_t> build() {
    const unsigned ehsize = is64_ ? 64 : 52;
    const unsigned shentsize = is64_ ? 64 : 40;
    const unsigned phentsize = is64_ ? 56 : 32;
    lay_ = layout{};
    lay_.shentsize = shentsize;
    lay_.phentsize = phentsize;

    // Section names.
    std::vector<section> secs = sections_;
    // Stays 0 (SHN_UNDEF) without a name table, which is how ELF says that sections have no names.
    unsigned shstrndx = 0;
    bytes names = writer();
    names.u8(0);
    if (with_shstrtab) {
      section s;
      s.name = ".shstrtab";
      s.type = 3;
      secs.push_back(s);
      shstrndx = static_cast<unsigned>(secs.size() - 1);
    }
    std::vector<uint32_t> name_off(secs.size(), 0);
    // The table also holds its own name, so its data can be set only after this loop. With .text
    // and .data the offsets are 1, 7 and 13 (.shstrtab), and the table is 23 bytes long.
    for (size_t i = 1; i < secs.size(); i++) {
      name_off[i] = static_cast<uint32_t>(names.v.size());
      names.text(secs[i].name);
    }
    if (with_shstrtab) secs[shstrndx].data = names.v;

    bytes out = writer();
    out.v.resize(ehsize, 0);
    // Program headers right after the file header.
    lay_.phoff = segments_.empty() ? 0 : ehsize;
    // Reserves zeroed room for the program headers. They are filled in near the end, once the
    // offsets of the contents are known.
    out.v.resize(ehsize + segments_.size() * phentsize, 0);

    // Section contents.
    lay_.section_offsets.assign(secs.size(), 0);
    for (size_t i = 1; i < secs.size(); i++) {
      section &s = secs[i];
      // The header will carry the given offset and the size, but no bytes are written for this
      // section. This lets a test point a section anywhere, even past the end of the file.
      if (!s.place_data) {
        lay_.section_offsets[i] = s.offset;
        continue;
      }
      // Padding in the file stops at 8 while sh_addralign keeps the full value, so a section
      // aligned to 4096 does not swell the image.
      out.pad_to(s.align > 8 ? 8 : (s.align ? s.align : 1));
      lay_.section_offsets[i] = out.v.size();
      // Type 8 is SHT_NOBITS: it gets an offset but takes no room in the file.
      if (s.type != 8) out.raw(s.data);
    }
    // Segment data.
    std::vector<uint64_t> seg_offsets(segments_.size(), 0);
    for (size_t i = 0; i < segments_.size(); i++) {
      // Shares the bytes already placed for that section, which is why sections are laid out
      // before segments.
      if (segments_[i].section_index >= 0) {
        seg_offsets[i] = lay_.section_offsets.at(segments_[i].section_index);
        continue;
      }
      out.pad_to(4);
      seg_offsets[i] = out.v.size();
      out.raw(segments_[i].data);
    }
    // Section header table.
    out.pad_to(8);
    size_t count = secs.size();
    // 0xff00 is SHN_LORESERVE, the first count e_shnum cannot hold. The count includes the null
    // section and .shstrtab.
    bool extended = count >= 0xff00;
    lay_.shoff = with_section_headers ? out.v.size() : 0;
    if (with_section_headers) {
      for (size_t i = 0; i < count; i++) {
        const section &s = secs[i];
        uint64_t size = s.data.empty() ? s.size : s.data.size();
        uint32_t link = s.link, info = s.info;
        // The null header carries the values too big for the file header. With exactly 0xff00
        // sections its sh_size is 0xff00 and e_shnum is 0, while the name table at 0xfeff still
        // fits e_shstrndx, so sh_link stays 0.
        if (i == 0) {
          size = extended ? count : 0;
          link = shstrndx >= 0xff00 ? shstrndx : 0;
          info = segments_.size() >= 0xffff ? static_cast<uint32_t>(segments_.size()) : 0;
        }
        out.u32(name_off[i]);
        out.u32(s.type);
        // Both classes use the same field order here; just the widths differ, and a 32-bit file
        // keeps the low 32 bits of each value.
        if (is64_) {
          out.u64(s.flags);
          out.u64(s.addr);
          out.u64(lay_.section_offsets[i]);
          out.u64(size);
          out.u32(link);
          out.u32(info);
          out.u64(s.align);
          out.u64(s.entsize);
        } else {
          out.u32(s.flags);
          out.u32(s.addr);
          out.u32(lay_.section_offsets[i]);
          out.u32(size);
          out.u32(link);
          out.u32(info);
          out.u32(s.align);
          out.u32(s.entsize);
        }
      }
    }
    // Program headers.
    for (size_t i = 0; i < segments_.size(); i++) {
      const segment &p = segments_[i];
      // A covered section counts with its data bytes alone. One that has just a size, such as
      // NOBITS, gives a file size of 0, so the segment needs an explicit memsz to occupy memory.
      uint64_t filesz = p.section_index >= 0 ? secs.at(p.section_index).data.size() : p.data.size();
      uint64_t memsz = p.memsz ? p.memsz : filesz;
      size_t at = lay_.phoff + i * phentsize;
      // p_flags is the second field in the 64-bit header but the seventh in the 32-bit one, so the
      // two cannot share a list of offsets.
      if (is64_) {
        put(out.v, at + 0, p.type, 4, big_);
        put(out.v, at + 4, p.flags, 4, big_);
        put(out.v, at + 8, seg_offsets[i], 8, big_);
        put(out.v, at + 16, p.vaddr, 8, big_);
        put(out.v, at + 24, p.paddr, 8, big_);
        put(out.v, at + 32, filesz, 8, big_);
        put(out.v, at + 40, memsz, 8, big_);
        put(out.v, at + 48, p.align, 8, big_);
      } else {
        put(out.v, at + 0, p.type, 4, big_);
        put(out.v, at + 4, seg_offsets[i], 4, big_);
        put(out.v, at + 8, p.vaddr, 4, big_);
        put(out.v, at + 12, p.paddr, 4, big_);
        put(out.v, at + 16, filesz, 4, big_);
        put(out.v, at + 20, memsz, 4, big_);
        put(out.v, at + 24, p.flags, 4, big_);
        put(out.v, at + 28, p.align, 4, big_);
      }
    }
    // File header.
    std::vector<uint8_t> &v = out.v;
    v[0] = 0x7f;
    v[1] = 'E';
    v[2] = 'L';
    v[3] = 'F';
    // Class, byte order, identification version and OS ABI. The remaining identification bytes
    // keep the zeros from the first resize.
    v[4] = is64_ ? 2 : 1;
    v[5] = big_ ? 2 : 1;
    v[6] = 1;
    v[7] = osabi;
    size_t phnum = segments_.size();
    uint64_t shnum = with_section_headers ? (extended ? 0 : count) : 0;
    // 0xffff is SHN_XINDEX, which sends a reader to sh_link of section 0. e_phnum below uses
    // 0xffff (PN_XNUM) in the same way, with the real count in sh_info.
    uint64_t e_shstrndx = shstrndx >= 0xff00 ? 0xffff : shstrndx;
    put(v, 16, type_, 2, big_);
    put(v, 18, machine_, 2, big_);
    put(v, 20, 1, 4, big_);
    if (is64_) {
      put(v, 24, e_entry, 8, big_);
      put(v, 32, lay_.phoff, 8, big_);
      put(v, 40, lay_.shoff, 8, big_);
      put(v, 48, e_flags, 4, big_);
      put(v, 52, ehsize, 2, big_);
      put(v, 54, phentsize, 2, big_);
      put(v, 56, phnum >= 0xffff ? 0xffff : phnum, 2, big_);
      put(v, 58, shentsize, 2, big_);
      put(v, 60, shnum, 2, big_);
      put(v, 62, e_shstrndx, 2, big_);
    } else {
      put(v, 24, e_entry, 4, big_);
      put(v, 28, lay_.phoff, 4, big_);
      put(v, 32, lay_.shoff, 4, big_);
      put(v, 36, e_flags, 4, big_);
      put(v, 40, ehsize, 2, big_);
      put(v, 42, phentsize, 2, big_);
      put(v, 44, phnum >= 0xffff ? 0xffff : phnum, 2, big_);
      put(v, 46, shentsize, 2, big_);
      put(v, 48, shnum, 2, big_);
      put(v, 50, e_shstrndx, 2, big_);
    }
    return v;
  }

  const layout &where() const { return lay_; }

  // Field patches of a built image (offsets of the file header fields).
  void patch_ehdr(std::vector<uint8_t> &v, const char *field, uint64_t value) const {
    struct f {
      const char *name;
      unsigned off32, size32, off64, size64;
    };
    // Each row gives offset and size for 32-bit, then for 64-bit files.
    static const f fields[] = {
        {"e_type", 16, 2, 16, 2},      {"e_machine", 18, 2, 18, 2},
        {"e_entry", 24, 4, 24, 8},     {"e_phoff", 28, 4, 32, 8},
        {"e_shoff", 32, 4, 40, 8},     {"e_flags", 36, 4, 48, 4},
        {"e_phentsize", 42, 2, 54, 2}, {"e_phnum", 44, 2, 56, 2},
        {"e_shentsize", 46, 2, 58, 2}, {"e_shnum", 48, 2, 60, 2},
        {"e_shstrndx", 50, 2, 62, 2},
    };
    for (const f &x : fields)
      if (std::strcmp(x.name, field) == 0) {
        put(v, is64_ ? x.off64 : x.off32, value, is64_ ? x.size64 : x.size32, big_);
        return;
      }
    // An unknown field name aborts, so a misspelt one cannot leave a test running on an unpatched
    // file.
    std::abort();
  }

  // Patches a field of section header `index` in a built image.
  void patch_shdr(std::vector<uint8_t> &v, unsigned index, const char *field,
                  uint64_t value) const {
    struct f {
      const char *name;
      unsigned off32, size32, off64, size64;
    };
    static const f fields[] = {
        {"sh_name", 0, 4, 0, 4},       {"sh_type", 4, 4, 4, 4},
        {"sh_flags", 8, 4, 8, 8},      {"sh_addr", 12, 4, 16, 8},
        {"sh_offset", 16, 4, 24, 8},   {"sh_size", 20, 4, 32, 8},
        {"sh_link", 24, 4, 40, 4},     {"sh_info", 28, 4, 44, 4},
        {"sh_addralign", 32, 4, 48, 8}, {"sh_entsize", 36, 4, 56, 8},
    };
    // Needs a build that wrote section headers. In a 64-bit file with the table at 512, header 3
    // starts at 512 + 3 * 64 = 704 and its sh_size lies at 736.
    size_t base = lay_.shoff + size_t{index} * lay_.shentsize;
    for (const f &x : fields)
      if (std::strcmp(x.name, field) == 0) {
        put(v, base + (is64_ ? x.off64 : x.off32), value, is64_ ? x.size64 : x.size32, big_);
        return;
      }
    std::abort();
  }

 private:
  bool is64_, big_;
  uint16_t machine_, type_;
  std::vector<section> sections_;
  std::vector<segment> segments_;
  layout lay_;
};

// Writes bytes to a new temporary file (created exclusively, mode 0600) and
// removes it when the object dies.
class temp_file {
 public:
  explicit temp_file(const std::vector<uint8_t> &data) {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/elfbXXXXXX";
    // mkstemp replaces the X characters inside path_ itself, so path() and the destructor see the
    // real name.
    int fd = mkstemp(path_.data());
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < data.size()) {
      // write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
      // error aborts rather than leave a test with a truncated file.
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ~temp_file() { ::unlink(path_.c_str()); }
  // A copy would unlink the same file a second time, or while the other object still uses it.
  temp_file(const temp_file &) = delete;
  temp_file &operator=(const temp_file &) = delete;
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace elf_builder
