// Archives with one damaged member header, symbol index or long-name table, and how each
// program must name the place it stopped at. Shared by the tests of the programs that edit
// archives in place (strip, wendrix, hoddle) and of those that read them (sylvo, quirnel,
// yorrick): every case must end with a message naming the archive and the member (or the
// member's header offset where the header gives no name) and a status that is not 0, never
// with a shorter archive or an incomplete listing that passes for the whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "elf_fixture.h"

namespace damaged_archives {

using elf_fixture::Bytes;

// A relocatable object that defines the global function `name` in .text.
inline Bytes defining_object(const std::string &name) {
  elf_fixture::ElfBuilder b(64);
  unsigned text = b.add_section(".text", elf_fixture::SHT_PROGBITS,
                                elf_fixture::SHF_ALLOC | elf_fixture::SHF_EXECINSTR,
                                Bytes{0x13, 0, 0, 0, 0x67, 0x80, 0, 0}, 0, 4);
  b.add_symbol({name, 0, 8, elf_fixture::STB_GLOBAL, elf_fixture::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_section(".debug_info", elf_fixture::SHT_PROGBITS, 0, elf_fixture::text_bytes("debugging bytes."), 0, 1);
  return b.build();
}

constexpr const char *kLongName = "member_with_a_long_name.o";

// The undamaged archive: a symbol index, the long-name table, then a.o, the member with the
// long name and c.o.
inline Bytes whole_archive() {
  return elf_fixture::build_archive(
      {{"a.o", defining_object("fa")}, {kLongName, defining_object("fb")}, {"c.o", defining_object("fc")}},
      {{"fa", 0}, {"fb", 1}, {"fc", 2}});
}

// The header offsets of the archive's members in file order: the index, the long-name table,
// then the three members.
inline std::size_t member_size(const Bytes &archive, std::size_t header) {
  return std::stoul(std::string(archive.begin() + static_cast<long>(header) + 48,
                                archive.begin() + static_cast<long>(header) + 58));
}

inline std::vector<std::size_t> header_offsets(const Bytes &archive) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = 8; at + 60 <= archive.size();) {
    offsets.push_back(at);
    std::size_t size = member_size(archive, at);
    at += 60 + size + (size & 1);
  }
  return offsets;
}

inline std::string hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zx", value);
  return text;
}

struct Case {
  std::string what;
  Bytes image;
  // How the programs on the object-file library name the place: "d.a(member)" or
  // "d.a: member at 0x<offset>", then ": " and the reason.
  std::string message;
  // yorrick's standard error, from its own archive reader; empty where yorrick's display
  // does not use what is damaged and shows every member.
  std::string yorrick_err;
};

// Every case, for an archive named `file`.
inline std::vector<Case> cases(const std::string &file) {
  const Bytes whole = whole_archive();
  const std::vector<std::size_t> at = header_offsets(whole);
  const std::size_t index = at[0], names = at[1], second = at[3], third = at[4];
  auto with = [&](std::size_t offset, const std::string &text) {
    Bytes b = whole;
    for (std::size_t i = 0; i < text.size(); ++i) b[offset + i] = static_cast<std::uint8_t>(text[i]);
    return b;
  };
  auto cut = [&](std::size_t size) { return Bytes(whole.begin(), whole.begin() + static_cast<long>(size)); };
  const std::string long_member = file + "(" + kLongName + ")";
  const std::string error = "yorrick: Error: ";
  return {
      {"member size past the end", with(second + 48, "9999999999"), long_member + ": file truncated",
       error + long_member + ": member size 9999999999 runs past the end of the archive\n"},
      {"wrong header terminator", with(second + 58, "xx"), long_member + ": malformed archive",
       error + file + ": did not find a valid archive header at offset " + hex(second) + "\n"},
      {"last member's data cut short", cut(third + 60 + 10), file + "(c.o): file truncated",
       error + file + "(c.o): member size " + std::to_string(member_size(whole, third)) +
           " runs past the end of the archive\n"},
      {"last header cut short", cut(third + 30), file + ": member at " + hex(third) + ": file truncated",
       error + file + ": failed to read archive header at offset " + hex(third) + "\n"},
      {"long name past the table", with(second, "/999            "),
       file + ": member at " + hex(second) + ": malformed archive",
       error + "Found long name index (999) beyond end of long name table\n" + error + file +
           ": bad archive file name at offset " + hex(second) + "\n"},
      // A damaged index or long-name table leaves no archive to walk at all.
      {"long-name table past the end", with(names + 48, "999999    "), file + ": file format not recognized",
       error + file + ": long name table is too big, (size = 0xf423f)\n"},
      {"index count past the index", with(index + 60, std::string("\x7f\xff\xff\xff", 4)),
       file + ": file format not recognized", ""},
  };
}

}  // namespace damaged_archives
