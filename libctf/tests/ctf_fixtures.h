// Dicts built byte by byte for the tests, in either byte order.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ctf-impl.h"

namespace ctf_fixture {


struct dict_deleter {
  void operator()(ctf_file *fp) const { ctf_file_close(fp); }
};
using dict_ptr = std::unique_ptr<ctf_file, dict_deleter>;

// Words of a dict's data area with their widths, written in either order.
struct raw_dict {
  bool big = false;
  std::vector<unsigned char> bytes;
  void put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      int shift = big ? 8 * (width - 1 - i) : 8 * i;
      bytes.push_back(static_cast<unsigned char>(v >> shift));
    }
  }
  void w32(uint32_t v) { put(v, 4); }
  void w16(uint16_t v) { put(v, 2); }
};

inline uint32_t info(uint32_t kind, uint32_t root, uint32_t vlen) { return kind << 26 | root << 25 | vlen; }

// A version 4 dict: objects, functions, variables, types and strings, in either byte order.
inline std::vector<unsigned char> v4_dict(bool big, uint8_t version = 4) {
  const std::string strings("\0int\0s\0m\0e\0E1\0var\0", 19);
  raw_dict d;
  d.big = big;
  // data objects (3 words) and function info (4 words)
  d.w32(1); d.w32(0); d.w32(1);
  d.w32(info(CTF_KIND_FUNCTION, 0, 2)); d.w32(1); d.w32(1); d.w32(0);
  uint32_t var_off = static_cast<uint32_t>(d.bytes.size());
  d.w32(14); d.w32(1);  // var -> int
  uint32_t type_off = static_cast<uint32_t>(d.bytes.size());
  d.w32(1); d.w32(info(CTF_KIND_INTEGER, 1, 0)); d.w32(4); d.w32(0x01000020);                 // 1 int
  d.w32(5); d.w32(info(CTF_KIND_STRUCT, 1, 1)); d.w32(8); d.w32(7); d.w32(32); d.w32(1);     // 2 struct s {int m@32}
  d.w32(9); d.w32(info(CTF_KIND_ENUM, 1, 1)); d.w32(4); d.w32(11); d.w32(static_cast<uint32_t>(-5));  // 3 enum e
  d.w32(0); d.w32(info(CTF_KIND_SLICE, 0, 0)); d.w32(1); d.w32(1); d.w16(3); d.w16(5);         // 4 slice of int
  d.w32(0); d.w32(info(CTF_KIND_ARRAY, 0, 0)); d.w32(0); d.w32(1); d.w32(1); d.w32(7);          // 5 int[7]
  d.w32(0); d.w32(info(CTF_KIND_POINTER, 0, 0)); d.w32(2);                                      // 6 struct s *
  uint32_t str_off = static_cast<uint32_t>(d.bytes.size());
  d.bytes.insert(d.bytes.end(), strings.begin(), strings.end());
  raw_dict h;
  h.big = big;
  h.w16(CTF_DICT_MAGIC);
  h.bytes.push_back(version);
  h.bytes.push_back(0);
  const uint32_t fields[] = {0, 0, 0, 0, 0, 12, 28, 28, var_off, type_off, str_off, static_cast<uint32_t>(strings.size())};
  for (uint32_t f : fields) h.w32(f);
  h.bytes.insert(h.bytes.end(), d.bytes.begin(), d.bytes.end());
  return h.bytes;
}

// ELF32 symbols: null, a (object), b (object, no type), f (function), u (undefined object), c (object).
inline std::vector<unsigned char> symtab32() {
  raw_dict s;
  auto sym = [&](uint32_t name, uint8_t type, uint16_t shndx) {
    s.w32(name); s.w32(0x100); s.w32(4); s.bytes.push_back(static_cast<unsigned char>(0x10 | type));
    s.bytes.push_back(0); s.w16(shndx);
  };
  sym(0, 0, 0);
  sym(1, 1, 1);
  sym(3, 1, 1);
  sym(5, 2, 1);
  sym(7, 1, 0);
  sym(9, 1, 1);
  return s.bytes;
}
inline const std::string elf_strings("\0a\0b\0f\0u\0c\0", 12);

// A version 1 dict: int, struct s { int m @0; int m @32 }, struct s *, int (struct s *).
inline std::vector<unsigned char> v1_dict() {
  raw_dict d;
  auto info1 = [](uint32_t kind, uint32_t root, uint32_t vlen) { return static_cast<uint16_t>(kind << 11 | root << 10 | vlen); };
  d.w32(1); d.w16(info1(CTF_KIND_INTEGER, 1, 0)); d.w16(4); d.w32(0x01000020);       // 1 int
  d.w32(5); d.w16(info1(CTF_KIND_STRUCT, 1, 2)); d.w16(8);                           // 2 struct s
  d.w32(7); d.w16(1); d.w16(0);                                                      //   m: int @0
  d.w32(7); d.w16(1); d.w16(32);                                                     //   m again @32
  d.w32(0); d.w16(info1(CTF_KIND_POINTER, 0, 0)); d.w16(2);                          // 3 struct s *
  d.w32(0); d.w16(info1(CTF_KIND_FUNCTION, 0, 1)); d.w16(1); d.w16(3); d.w16(0);     // 4 int (struct s *)
  const std::string strings("\0int\0s\0m\0", 9);
  uint32_t str_off = static_cast<uint32_t>(d.bytes.size());
  d.bytes.insert(d.bytes.end(), strings.begin(), strings.end());
  raw_dict h;
  h.w16(CTF_DICT_MAGIC);
  h.bytes.push_back(1);
  h.bytes.push_back(0);
  const uint32_t fields[] = {0, 0, 0, 0, 0, 0, 0, str_off, static_cast<uint32_t>(strings.size())};
  for (uint32_t f : fields) h.w32(f);
  h.bytes.insert(h.bytes.end(), d.bytes.begin(), d.bytes.end());
  return h.bytes;
}

inline std::vector<std::string> dump(ctf_file *fp, ctf_dump_part part) {
  std::vector<std::string> out;
  ctf_dump_state *st = nullptr;
  while (char *item = ctf_dump_next(fp, &st, part, nullptr, nullptr)) {
    out.push_back(item);
    std::free(item);
  }
  return out;
}

}  // namespace ctf_fixture
