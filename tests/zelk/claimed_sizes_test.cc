// Sizes and counts that a damaged file claims, read by every program of the
// suite: a section header claiming 2 GiB in a file of a few hundred bytes, and
// symbol and version tables whose counts and chains claim more than the file
// holds or point back. Each run ends soon with status 0 or 1, never with a
// crash, a sanitizer report or an allocation of the claimed size; a run that
// printed an error fails; nothing from outside the file is printed, and a
// program that failed left no output.
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "elf_fixture.h"
#include "mutate_fixtures.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
namespace ef = elf_fixture;
namespace mf = mutate_fixtures;

// One run of a program over the damaged file "in"; "out" names its output.
struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
  bool writes_out;
};

// Largest resident size of any child waited for so far, in KiB.
long children_peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

bool says_error(const std::string &err) {
  return err.find("error") != std::string::npos || err.find("Error") != std::string::npos;
}

// `small_output`: the file is small, so a long listing would have come from
// beyond its end.
void run_bounded(const ScratchDir &dir, const ProgramRun &run, const std::string &what, bool small_output) {
  std::remove((dir.path() + "/out").c_str());
  std::vector<std::string> args;
  for (const std::string &a : run.args) args.push_back(a == "$in" ? "in" : a);
  const double start = program_tests::monotonic_seconds();
  RunResult r = program_tests::run_program(zelk_tests::sibling(run.program), args, dir.path(), run.program);
  const double seconds = program_tests::monotonic_seconds() - start;
  std::string line = run.program;
  for (const std::string &a : args) line += " " + a;
  SCOPED_TRACE(what + ": " + line + "\n" + r.err.substr(0, 2000));
  ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
  EXPECT_LT(seconds, 2.0);
  // The claimed sizes are far beyond this: nothing was allocated for them.
  EXPECT_LT(children_peak_kib(), 200 * 1024);
  if (small_output) EXPECT_LT(r.out.size(), 64u * 1024);
  if (says_error(r.err)) EXPECT_EQ(r.status, 1);
  if (run.writes_out && r.status != 0) EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
}

// The 64-bit little-endian section header named `name` in image: its field at
// `field` (offset within the header, `width` bytes) set to value.
void set_section_field(std::string &image, const std::string &name, unsigned field, unsigned width,
                       std::uint64_t value) {
  auto get = [&](std::uint64_t at, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(image[at + i])} << (8 * i);
    return v;
  };
  const std::uint64_t shoff = get(0x28, 8), shentsize = get(0x3a, 2), shnum = get(0x3c, 2),
                      shstrndx = get(0x3e, 2);
  const std::uint64_t names = get(shoff + shstrndx * shentsize + 0x18, 8);
  for (std::uint64_t i = 1; i < shnum; ++i) {
    const std::uint64_t header = shoff + i * shentsize;
    if (std::strcmp(image.c_str() + names + get(header, 4), name.c_str()) != 0) continue;
    for (unsigned k = 0; k < width; ++k) image[header + field + k] = static_cast<char>(value >> (8 * k));
    return;
  }
  ADD_FAILURE() << "no section " << name;
}

constexpr unsigned kShInfo = 0x2c, kShOffset = 0x18, kShSize = 0x20, kShEntsize = 0x38;

std::string as_text(const ef::Bytes &b) { return std::string(b.begin(), b.end()); }

// An object with code, data, attributes and a symbol table.
std::string small_object() {
  ef::ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR,
                                ef::words({0x00000513, 0x00008067}), 0, 4);
  unsigned data = b.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, ef::words({7, 8}), 0, 8);
  const char attributes[] = "A\x0f\0\0\0riscv\0\x01\x05\0\0\0";
  b.add_section(".riscv.attributes", 0x70000003, 0, ef::Bytes(attributes, attributes + 16), 0, 1);
  b.add_symbol({"_start", 0, 8, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"value", 0, 8, ef::STB_GLOBAL, ef::STT_OBJECT, static_cast<std::uint16_t>(data)});
  return as_text(b.build());
}

// Every reader over an object one of whose sections claims 2 GiB.
TEST(ClaimedSizes, ASectionClaimingMoreThanTheFile) {
  ScratchDir dir;
  const std::string object = small_object();
  const std::vector<std::string> sections = {".text", ".riscv.attributes", ".symtab"};
  for (const std::string &section : sections) {
    const std::vector<ProgramRun> runs = {
        {"quirnel", {"-s", "$in"}, false},
        {"quirnel", {"-d", "$in"}, false},
        {"quirnel", {"-t", "$in"}, false},
        {"yorrick", {"-x", section, "$in"}, false},
        {"yorrick", {"-p", section, "$in"}, false},
        {"yorrick", {"-a", "$in"}, false},
        {"sylvo", {"$in"}, false},
        {"wendrix", {"$in", "out"}, true},
        {"strip", {"-o", "out", "$in"}, true},
        {"zelk", {"-m", "elf64lriscv", "-o", "out", "$in"}, true},
        // Linked for the other class, the object is copied section by section.
        {"zelk", {"-m", "elf32lriscv", "-o", "out", "$in"}, true},
    };
    std::string damaged = object;
    set_section_field(damaged, section, kShSize, 8, 0x80000000);
    dir.write("in", damaged);
    for (const ProgramRun &run : runs) run_bounded(dir, run, section, true);
  }
}

// The shared library's symbol and version tables with forged counts, sizes
// and chains, read by the listers, the display tool and the linker.
TEST(ClaimedSizes, ForgedSymbolAndVersionTables) {
  ScratchDir dir;
  const mf::sample library = mf::shared_object(true, false);
  const std::string image(library.image.begin(), library.image.end());
  auto field = [&](const std::string &name) -> const mf::field * {
    for (const mf::field &f : library.fields)
      if (f.what.substr(0, f.what.find('@')) == name) return &f;
    ADD_FAILURE() << "no field " << name;
    return nullptr;
  };
  struct forged_field {
    std::string name;
    std::uint64_t value;
  };
  const std::vector<forged_field> fields = {
      {"verdef1.vd_cnt", 0xffff}, {"verdef2.vd_next", 0xffffffe4}, {"verdef1.vda_next", 0xfffffff8},
      {"vn_cnt", 0xffff},         {"vn_next", 0xfffffff0},         {"vna_next", 0xfffffff0},
      {"versym1", 0x7fff},
  };
  std::vector<std::pair<std::string, std::string>> images;
  for (const forged_field &f : fields) {
    const mf::field *at = field(f.name);
    if (at == nullptr) continue;
    std::string damaged = image;
    for (unsigned k = 0; k < at->width; ++k) damaged[at->at + k] = static_cast<char>(f.value >> (8 * k));
    images.push_back({f.name + "=" + std::to_string(f.value), damaged});
  }
  struct forged_header {
    std::string section;
    unsigned field, width;
    std::uint64_t value;
  };
  const std::vector<forged_header> headers = {
      {".dynsym", kShSize, 8, 0x7ffffff8},        {".dynsym", kShEntsize, 8, 1},
      {".symtab", kShSize, 8, 0x7ffffff8},        {".gnu.version", kShSize, 8, 0x80000000},
      {".gnu.version_d", kShInfo, 4, 0xffffffff}, {".gnu.version_r", kShInfo, 4, 0xffffffff},
      {".gnu.version_r", kShSize, 8, 0x80000000},
  };
  for (const forged_header &h : headers) {
    std::string damaged = image;
    set_section_field(damaged, h.section, h.field, h.width, h.value);
    images.push_back({h.section + " field " + std::to_string(h.field) + "=" + std::to_string(h.value), damaged});
  }

  // A definition section of 1 MiB at the end of the file: one record of 28
  // bytes after another (a definition and its one name, whose chain ends),
  // each claiming 65535 names, which the rest of the section could hold for
  // every one of the first records though all of them together cannot.
  {
    const std::uint64_t size = 1 << 20, count = size / 28;
    std::string records(size, '\0');
    for (std::uint64_t i = 0; i < count; ++i) {
      char *r = &records[i * 28];
      const std::uint16_t fields16[] = {1, 0, static_cast<std::uint16_t>(1 + i % 0x7ffe), 0xffff};
      std::memcpy(r, fields16, sizeof fields16);
      const std::uint32_t fields32[] = {0, 20, i + 1 < count ? 28u : 0u, 0, 0};
      std::memcpy(r + 8, fields32, sizeof fields32);
    }
    std::string damaged = image;
    const std::uint64_t at = (damaged.size() + 7) & ~std::uint64_t{7};
    damaged.resize(at, '\0');
    damaged += records;
    set_section_field(damaged, ".gnu.version_d", kShOffset, 8, at);
    set_section_field(damaged, ".gnu.version_d", kShSize, 8, size);
    set_section_field(damaged, ".gnu.version_d", kShInfo, 4, count);
    images.push_back({"1 MiB of definitions", damaged});
  }

  const std::vector<ProgramRun> runs = {
      {"sylvo", {"-D", "$in"}, false},
      {"yorrick", {"--dyn-syms", "$in"}, false},
      {"yorrick", {"-V", "$in"}, false},
      {"quirnel", {"-T", "$in"}, false},
      {"zelk", {"-m", "elf64lriscv", "-o", "out", "$in"}, true},
  };
  for (const auto &[what, damaged] : images) {
    dir.write("in", damaged);
    for (const ProgramRun &run : runs) run_bounded(dir, run, what, false);
  }
}

// yorrick names each dynamic symbol's version by looking its index up in the
// definition and need chains that the dynamic section points at. The C
// library with its code overwritten by such a chain (tens of thousands of
// records) that the dynamic section now points at, and a distinct version for
// each of its symbols: a walk of the definition chain for each version took
// minutes; and needs whose name chains all run into one long chain of names
// were walked each to its end, the chain's length squared.
TEST(ClaimedSizes, LongVersionChainsAreWalkedOnce) {
  const std::string libc = "/usr/riscv64-linux-gnu/lib/libc.so.6";
  const std::string original = zelk_tests::read_file(libc);
  if (original.empty()) GTEST_SKIP() << libc << " is not installed";
  for (const bool needs : {false, true}) {
    SCOPED_TRACE(needs ? "needs" : "definitions");
    std::string image = original;
    auto get = [&](std::uint64_t at, unsigned n) {
      std::uint64_t v = 0;
      for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(image[at + i])} << (8 * i);
      return v;
    };
    auto put = [&](std::uint64_t at, unsigned n, std::uint64_t v) {
      for (unsigned i = 0; i < n; ++i) image[at + i] = static_cast<char>(v >> (8 * i));
    };
    struct placed {
      std::uint64_t addr = 0, offset = 0, size = 0;
    };
    auto section = [&](const std::string &name) {
      const std::uint64_t shoff = get(0x28, 8), shentsize = get(0x3a, 2), shnum = get(0x3c, 2);
      const std::uint64_t names = get(shoff + get(0x3e, 2) * shentsize + 0x18, 8);
      for (std::uint64_t i = 1; i < shnum; ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        if (std::strcmp(image.c_str() + names + get(h, 4), name.c_str()) == 0)
          return placed{get(h + 0x10, 8), get(h + kShOffset, 8), get(h + kShSize, 8)};
      }
      ADD_FAILURE() << "no section " << name;
      return placed{};
    };
    const placed text = section(".text"), versym = section(".gnu.version"), dynamic = section(".dynamic");
    ASSERT_GT(text.size, 1u << 19);
    const std::uint64_t span = std::min<std::uint64_t>(text.size, 1 << 20);
    std::uint64_t tag = 0;
    if (!needs) {
      tag = 0x6ffffffc;  // DT_VERDEF
      const std::uint64_t count = span / 28;
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t r = text.offset + i * 28;
        // vd_version, vd_flags, vd_ndx (none that a symbol names), vd_cnt, vd_hash,
        // vd_aux, vd_next, and the name record.
        put(r, 2, 1), put(r + 2, 2, 0), put(r + 4, 2, 0x7000 + i % 0x7ff), put(r + 6, 2, 1), put(r + 8, 4, 0);
        put(r + 12, 4, 20), put(r + 16, 4, i + 1 < count ? 28 : 0), put(r + 20, 4, 0), put(r + 24, 4, 0);
      }
    } else {
      tag = 0x6ffffffe;  // DT_VERNEED
      // The first half holds the needs, the second one chain of name records that
      // every need's vn_aux points at.
      const std::uint64_t count = span / 2 / 16;
      const std::uint64_t names_at = text.offset + count * 16;
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t r = text.offset + i * 16;
        // vn_version, vn_cnt, vn_file, vn_aux, vn_next.
        put(r, 2, 1), put(r + 2, 2, 1), put(r + 4, 4, 0), put(r + 8, 4, names_at - r);
        put(r + 12, 4, i + 1 < count ? 16 : 0);
        // vna_hash, vna_flags, vna_other (none that a symbol names), vna_name, vna_next.
        const std::uint64_t a = names_at + i * 16;
        put(a, 4, 0), put(a + 4, 2, 0), put(a + 6, 2, 0x7000 + i % 0x7ff), put(a + 8, 4, 0);
        put(a + 12, 4, i + 1 < count ? 16 : 0);
      }
    }
    for (std::uint64_t i = 0; i < versym.size / 2; ++i) put(versym.offset + 2 * i, 2, 2 + i % 0x6ff0);
    bool pointed = false;
    for (std::uint64_t at = dynamic.offset; at + 16 <= dynamic.offset + dynamic.size; at += 16)
      if (get(at, 8) == tag) put(at + 8, 8, text.addr), pointed = true;
    ASSERT_TRUE(pointed);

    ScratchDir dir;
    dir.write("in", image);
    // A run that walks too long is stopped at the damaged-input runs' time limit.
    program_tests::DamagedInputRuns damaged_runs;
    for (const char *option : {"-V", "--dyn-syms"}) {
      const double start = program_tests::monotonic_seconds();
      RunResult r = program_tests::run_program(zelk_tests::sibling("yorrick"), {option, "in"}, dir.path(), "yorrick");
      EXPECT_LT(program_tests::monotonic_seconds() - start, 10.0) << option;
      EXPECT_TRUE(r.status == 0 || r.status == 1) << option << " status " << r.status;
    }
  }
}

}  // namespace
