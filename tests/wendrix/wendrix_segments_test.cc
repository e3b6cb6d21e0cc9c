// Copies of a small dynamic-looking executable whose kept sections move or
// change size: the program headers are rebuilt around the sections where they
// now lie, and the stack, RELRO, note, unwind-table and attributes segments
// stay, with bounds that follow their sections. yorrick -lW shows the result.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "segment_rows.h"
#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

std::string sibling(const char *program) {
  std::string self = WENDRIX_PATH;
  return self.substr(0, self.rfind('/') + 1) + program;
}

constexpr std::uint32_t kNote = 7, kAttributesSection = 0x70000003;
constexpr std::uint32_t PT_INTERP = 3, PT_DYNAMIC = 2, PT_NOTE = 4, PT_EH_FRAME = 0x6474e550,
                        PT_STACK = 0x6474e551, PT_RELRO = 0x6474e552, PT_ATTRIBUTES = 0x70000003;

// Little-endian 64-bit program header field at `field` of header `index`.
void put64(Bytes &b, std::uint64_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The executable: a read-only code segment from .interp to .eh_frame, a
// writable one from .data.rel.ro to .bss, and the interpreter, dynamic, note,
// unwind-table, stack, RELRO and attributes segments. The stack segment is
// made over .text by the builder and then emptied, as a linker writes it.
// `load_align` replaces the writable segment's alignment when not 0.
Bytes program(std::uint64_t load_align = 0) {
  ElfBuilder b(64, ef::ET_EXEC);
  b.image_base = 0x10000;
  b.entry = 0x10500;
  const std::uint32_t A = ef::SHF_ALLOC, W = ef::SHF_WRITE, X = ef::SHF_EXECINSTR;
  Bytes interp = text_bytes("/lib/ld.so");
  interp.push_back(0);
  unsigned i = b.add_section(".interp", ef::SHT_PROGBITS, A, interp, 0x10400, 1);
  unsigned n = b.add_section(".note.tag", kNote, A,
                             {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'G', 'N', 'U', 0, 1, 2, 3, 4},
                             0x10410, 4);
  unsigned t = b.add_section(".text", ef::SHT_PROGBITS, A | X, Bytes(0x20, 0x13), 0x10500, 4);
  unsigned h = b.add_section(".eh_frame_hdr", ef::SHT_PROGBITS, A, Bytes(0x10, 1), 0x10520, 4);
  unsigned e = b.add_section(".eh_frame", ef::SHT_PROGBITS, A, Bytes(0x20, 2), 0x10530, 8);
  unsigned r = b.add_section(".data.rel.ro", ef::SHT_PROGBITS, A | W, Bytes(0x100, 3), 0x11e00, 8);
  unsigned d = b.add_section(".dynamic", ef::SHT_PROGBITS, A | W, Bytes(0x100, 0), 0x11f00, 8);
  unsigned g = b.add_section(".got", ef::SHT_PROGBITS, A | W, Bytes(0x10, 4), 0x12000, 8);
  unsigned da = b.add_section(".data", ef::SHT_PROGBITS, A | W, Bytes(0x10, 5), 0x12010, 8);
  unsigned bs = b.add_section(".bss", ef::SHT_NOBITS, A | W, {}, 0x12020, 8, 0x20);
  unsigned at = b.add_section(".riscv.attributes", kAttributesSection, 0,
                              Bytes{'A', 0x0f, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0, 1, 5, 0, 0, 0}, 0, 1);
  b.add_segment(PT_INTERP, ef::PF_R, {i});
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {i, n, t, h, e});
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_W, {r, d, g, da, bs});
  b.add_segment(PT_DYNAMIC, ef::PF_R | ef::PF_W, {d});
  b.add_segment(PT_NOTE, ef::PF_R, {n});
  b.add_segment(PT_EH_FRAME, ef::PF_R, {h});
  b.add_segment(PT_STACK, ef::PF_R | ef::PF_W, {t});
  b.add_segment(PT_RELRO, ef::PF_R, {r, d, g});
  b.add_segment(PT_ATTRIBUTES, ef::PF_R, {at});
  Bytes image = b.build();
  const std::uint64_t phoff = 64, phentsize = 56;
  const std::uint64_t stack = phoff + 6 * phentsize;
  for (std::uint64_t field = 8; field <= 40; field += 8) put64(image, stack + field, 0);
  put64(image, stack + 48, 0x10);
  if (load_align != 0) put64(image, phoff + 2 * phentsize + 48, load_align);
  return image;
}

using segment_rows::Row;

std::uint64_t hex(const std::string &s) { return std::stoull(s, nullptr, 16); }

class CopiedSegments : public ::testing::Test {
 protected:
  std::vector<Row> rows(const std::string &file) {
    RunResult r = program_tests::run_program(sibling("yorrick"), {"-lW", file}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return segment_rows::parse(r.out);
  }

  // Copies `image` from "in" to "out" with one of the runs below: the program,
  // then its options. wendrix names its output after the input; strip takes -o.
  RunResult copy(const std::vector<std::string> &run, const Bytes &image) {
    dir_.write("in", image);
    std::vector<std::string> args(run.begin() + 1, run.end());
    args.insert(args.end(), {"in", "-o", "out"});
    if (run.front() == WENDRIX_PATH) args.erase(args.end() - 2);
    return program_tests::run_program(run.front(), args, dir_.path());
  }

  ScratchDir dir_;
};

struct Expected {
  std::string type, flags, sections;
};

struct Case {
  const char *what;
  std::vector<std::string> options;
  std::uint64_t load_align;
  std::vector<Expected> headers;
  std::string warning;  // text standard error must hold, or empty for none
};

const std::vector<Expected> kUnmoved = {
    {"INTERP", "R", ".interp"},
    {"LOAD", "RE", ".interp .note.tag .text .eh_frame_hdr .eh_frame"},
    {"LOAD", "RW", ".data.rel.ro .dynamic .got .data .bss"},
    {"DYNAMIC", "RW", ".dynamic"},
    {"NOTE", "R", ".note.tag"},
    {"GNU_EH_FRAME", "R", ".eh_frame_hdr"},
    {"GNU_STACK", "RW", ""},
    {"GNU_RELRO", "R", ".data.rel.ro .dynamic .got"},
    {"LOPROC+0x3", "R", ".riscv.attributes"}  // PT_RISCV_ATTRIBUTES,
};

TEST_F(CopiedSegments, MovedSectionsKeepEverySegment) {
  std::vector<Expected> data_moved = kUnmoved;
  data_moved[2].sections = ".data.rel.ro .dynamic .got .bss";
  data_moved.insert(data_moved.begin() + 3, Expected{"LOAD", "RW", ".data"});
  std::vector<Expected> hdr_moved = kUnmoved;
  hdr_moved[1].sections = ".interp .note.tag .text .eh_frame";
  hdr_moved.insert(hdr_moved.begin() + 2, Expected{"LOAD", "RE", ".eh_frame_hdr"});
  std::vector<Expected> vma_moved = kUnmoved;
  vma_moved[2].sections = ".data.rel.ro .dynamic .got .bss";
  std::vector<Expected> code_gone = data_moved;
  code_gone[1].sections = "";
  code_gone[0].sections = "";
  code_gone[4 + 1].sections = "";
  code_gone[5 + 1].sections = "";
  const std::vector<Case> cases = {
      {"data moved", {"--change-section-address", ".data+0x1000"}, 0, data_moved, ""},
      {"unwind table moved", {"--change-section-address", ".eh_frame_hdr+0x3000"}, 0, hdr_moved, ""},
      // The segment keeps .data by its load address; yorrick places it by its
      // new address, outside, and the layout says so with the segment's map.
      {"vma changed",
       {"--change-section-vma", ".data+0x1000"},
       0,
       vma_moved,
       ": section `.data' can't be allocated in segment 1\nLOAD: .data.rel.ro .dynamic .got .data .bss\n"},
      {"alignment too large",
       {"--change-section-address", ".data+0x1000"},
       0x8000000000000000ull,
       data_moved,
       "in: warning: segment alignment of 0x8000000000000000 is too large\n"},
      {"code segment emptied",
       {"-R", ".interp", "-R", ".note.tag", "-R", ".text", "-R", ".eh_frame_hdr", "-R", ".eh_frame",
        "--change-section-address", ".data+0x1000"},
       0,
       code_gone,
       "in: warning: empty loadable segment detected at vaddr=0x10400, is this intentional?\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("in", program(c.load_align));
    std::vector<std::string> args = c.options;
    args.push_back("in");
    args.push_back("out");
    RunResult r = program_tests::run_program(WENDRIX_PATH, args, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;

    std::vector<Row> got = rows("out");
    EXPECT_EQ(got.size(), c.headers.size()) << "out";
    if (got.size() != c.headers.size()) continue;
    ObjectInfo info = read_object(dir_.path() + "/out");
    ASSERT_TRUE(info.ok);
    auto section = [&](const std::string &name) -> const SectionInfo * {
      for (const SectionInfo &s : info.sections)
        if (s.name == name) return &s;
      return nullptr;
    };
    for (size_t k = 0; k < got.size(); ++k) {
      const Row &row = got[k];
      const Expected &want = c.headers[k];
      SCOPED_TRACE("header " + std::to_string(k) + " " + want.type);
      EXPECT_EQ(row.type, want.type);
      EXPECT_EQ(row.flags, want.flags);
      EXPECT_EQ(row.sections, want.sections);
      if (want.type == "GNU_STACK") {
        EXPECT_EQ(hex(row.vaddr), 0u);
        EXPECT_EQ(hex(row.memsz), 0u);
        continue;
      }
      if (want.sections.empty()) continue;
      std::istringstream names(want.sections);
      std::string first_name, last_name, name;
      names >> first_name;
      last_name = first_name;
      while (names >> name) last_name = name;
      const SectionInfo *first = section(first_name), *last = section(last_name);
      ASSERT_NE(first, nullptr);
      ASSERT_NE(last, nullptr);
      if (want.type == "LOPROC+0x3") {
        EXPECT_NE(hex(row.offset), 0u);
        EXPECT_EQ(hex(row.filesz), first->size);
        continue;
      }
      // Every other segment now starts at its first section and ends with its last.
      EXPECT_EQ(hex(row.vaddr), first->vma);
      EXPECT_EQ(hex(row.paddr), first->lma);
      EXPECT_EQ(hex(row.memsz), last->vma + last->size - first->vma);
      EXPECT_EQ(hex(row.offset) % 0x1000, first->vma % 0x1000);
    }
  }
}

// Little-endian field of `size` bytes at `at`.
std::uint64_t get(const Bytes &b, std::uint64_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size; i-- > 0;) v = (v << 8) | b.at(at + i);
  return v;
}

// The raw program header table of an ELF64 file.
Bytes program_headers(const Bytes &file) {
  const std::uint64_t phoff = get(file, 32, 8), phentsize = get(file, 54, 2),
                      phnum = get(file, 56, 2);
  if (phoff + phnum * phentsize > file.size()) return {};
  return Bytes(file.begin() + phoff, file.begin() + phoff + phnum * phentsize);
}

// A program whose RELRO segment starts with thread-local data that takes no
// room (.tbss), the first loaded byte after it sitting 8 bytes on, plus a
// comment and debugging information that no segment covers.
Bytes tls_relro_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.image_base = 0x10000;
  b.entry = 0x10200;
  const std::uint32_t A = ef::SHF_ALLOC, W = ef::SHF_WRITE, X = ef::SHF_EXECINSTR;
  unsigned t = b.add_section(".text", ef::SHT_PROGBITS, A | X, Bytes(0x20, 0x13), 0x10200, 4);
  unsigned tb = b.add_section(".tbss", ef::SHT_NOBITS, A | W | ef::SHF_TLS, {}, 0x11e00, 4, 4);
  unsigned r = b.add_section(".data.rel.ro", ef::SHT_PROGBITS, A | W, Bytes(0xf8, 3), 0x11e08, 8);
  unsigned d = b.add_section(".data", ef::SHT_PROGBITS, A | W, Bytes(0x10, 5), 0x11f00, 8);
  b.add_section(".comment", ef::SHT_PROGBITS, 0, text_bytes("made by hand"), 0, 1);
  b.add_section(".debug_info", ef::SHT_PROGBITS, 0, text_bytes("debugging bytes."), 0, 1);
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {t});
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_W, {r, d});
  b.add_segment(7 /* PT_TLS */, ef::PF_R, {tb});
  b.add_segment(PT_RELRO, ef::PF_R, {tb, r});
  return b.build();
}

// A program whose loadable segments stand at addresses other than their
// sections' (.text at 0x1000 loaded at 0x80000000, .text2 and .text3 at
// 0x1010 loaded at 0x80001010), and a third one that only reserves 0x2000
// bytes at 0x90000000 with no section in it.
Bytes skewed_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.entry = 0x80000000;
  const std::uint32_t AX = ef::SHF_ALLOC | ef::SHF_EXECINSTR;
  unsigned t1 = b.add_section(".text", ef::SHT_PROGBITS, AX, Bytes(0x10, 0x11), 0x1000, 4);
  unsigned t2 = b.add_section(".text2", ef::SHT_PROGBITS, AX, Bytes(0x10, 0x22), 0x1010, 4);
  unsigned t3 = b.add_section(".text3", ef::SHT_PROGBITS, AX, Bytes(0x10, 0x33), 0x1020, 4);
  b.add_section(".debug_info", ef::SHT_PROGBITS, 0, text_bytes("debugging bytes."), 0, 1);
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {t1});
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {t2, t3});
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_W, {t1});
  Bytes image = b.build();
  const std::uint64_t ph = 64;
  put64(image, ph + 16, 0x80000000);  // p_vaddr, p_paddr
  put64(image, ph + 24, 0x80000000);
  put64(image, ph + 56 + 16, 0x80001010);
  put64(image, ph + 56 + 24, 0x80001010);
  const std::uint64_t reserve = ph + 2 * 56;
  put64(image, reserve + 8, 0);  // p_offset
  put64(image, reserve + 16, 0x90000000);
  put64(image, reserve + 24, 0x90000000);
  put64(image, reserve + 32, 0);  // p_filesz
  put64(image, reserve + 40, 0x2000);
  return image;
}

// An ELF64 program with every p_paddr 0: the loader places the bytes by
// p_vaddr alone.
Bytes without_physical_addresses(Bytes image) {
  const std::uint64_t phoff = get(image, 32, 8), phnum = get(image, 56, 2);
  for (std::uint64_t k = 0; k < phnum; ++k) put64(image, phoff + k * 56 + 24, 0);
  return image;
}

// The skewed program without physical addresses: each segment still holds
// its sections by file position.
Bytes skewed_program_without_physical_addresses() {
  return without_physical_addresses(skewed_program());
}

TEST_F(CopiedSegments, CopiesThatLeaveTheLoadedImageKeepEveryHeader) {
  struct Fixture {
    const char *what;
    Bytes image;
  } fixtures[] = {{"RELRO from .tbss", tls_relro_program()}, {"skewed", skewed_program()},
                     {"RELRO from .tbss, no p_paddr", without_physical_addresses(tls_relro_program())},
                     {"skewed, no p_paddr", skewed_program_without_physical_addresses()}};
  const std::vector<std::vector<std::string>> runs = {
      {WENDRIX_PATH}, {WENDRIX_PATH, "-R", ".debug_info"}, {sibling("strip"), "--strip-debug"},
      {sibling("strip")}};
  for (const Fixture &f : fixtures) {
    const Bytes headers = program_headers(f.image);
    ASSERT_FALSE(headers.empty());
    for (const std::vector<std::string> &run : runs) {
      SCOPED_TRACE(std::string(f.what) + ": " + run.back());
      RunResult r = copy(run, f.image);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(program_headers(read_file(dir_.path() + "/out")), headers);
    }
    // Keeping only the debugging information leaves nothing to load from the
    // file, but every segment keeps its type, flags, addresses, the memory it
    // takes and its alignment.
    SCOPED_TRACE(std::string(f.what) + ": --only-keep-debug");
    RunResult r = copy({sibling("strip"), "--only-keep-debug"}, f.image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes out = program_headers(read_file(dir_.path() + "/out"));
    ASSERT_EQ(out.size(), headers.size());
    for (std::uint64_t at = 0; at < out.size(); at += 56) {
      SCOPED_TRACE(at / 56);
      for (std::uint64_t field : {0, 16, 24, 40, 48}) EXPECT_EQ(get(out, at + field, 8), get(headers, at + field, 8));
      EXPECT_EQ(get(out, at + 32, 8), 0u);
    }
  }
}

// Without physical addresses the images put each section's bytes where the
// loader maps them: at p_vaddr plus their place in the segment's file bytes.
TEST_F(CopiedSegments, ImagesOfSkewedSegmentsWithoutPhysicalAddressesFollowTheLoader) {
  dir_.write("in", skewed_program_without_physical_addresses());
  RunResult r = program_tests::run_program(WENDRIX_PATH, {"-O", "binary", "in", "out"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Bytes want(0x1030, 0);
  std::fill(want.begin(), want.begin() + 0x10, 0x11);
  std::fill(want.begin() + 0x1010, want.begin() + 0x1020, 0x22);
  std::fill(want.begin() + 0x1020, want.end(), 0x33);
  EXPECT_EQ(read_file(dir_.path() + "/out"), want);
}

// A kept section that changes (here its alignment) has the headers planned
// again from the input's: the skewed segments still take their sections by
// file position, so the loader gets the same bytes, and headers that named no
// physical address name none after it either.
TEST_F(CopiedSegments, RebuiltSkewedSegmentsKeepTheirBytes) {
  for (const Bytes &input : {skewed_program(), skewed_program_without_physical_addresses()}) {
    SCOPED_TRACE(get(program_headers(input), 24, 8));
    dir_.write("in", input);
    RunResult r = program_tests::run_program(
        WENDRIX_PATH, {"--set-section-alignment", ".text3=8", "in", "out"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(program_headers(read_file(dir_.path() + "/out")), program_headers(input));
  }
}

TEST_F(CopiedSegments, SegmentsAwayFromTheirSectionsHoldThemByFilePosition) {
  Bytes input;
  auto header = [](const Bytes &table, unsigned k, unsigned field) {
    return get(table, k * 56 + field, 8);
  };
  auto run = [&](const std::string &program, std::vector<std::string> args) {
    dir_.write("in", input);
    RunResult r = program_tests::run_program(program, args, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_file(dir_.path() + "/out");
  };

  struct Fixture {
    const char *what;
    Bytes image;
    std::uint64_t paddr;  // the second segment's p_paddr, in and out
  } fixtures[] = {{"skewed", skewed_program(), 0x80001010},
                  {"skewed, no p_paddr", skewed_program_without_physical_addresses(), 0}};
  for (const Fixture &f : fixtures) {
    SCOPED_TRACE(std::string(f.what) + ": -R .text2");
    input = f.image;
    const Bytes headers = program_headers(input);
    const Bytes out = program_headers(run(WENDRIX_PATH, {"-R", ".text2", "in", "out"}));
    ASSERT_EQ(out.size(), headers.size());
    // The segment keeps its place and size; .text3 stays at its place in it.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 56), Bytes(headers.begin(), headers.begin() + 56));
    EXPECT_EQ(header(out, 1, 16), 0x80001010u);
    EXPECT_EQ(header(out, 1, 24), f.paddr);
    EXPECT_EQ(header(out, 1, 32), 0x20u);
    EXPECT_EQ(header(out, 1, 40), 0x20u);
    EXPECT_EQ(header(out, 1, 8) % 0x1000, 0x010u);
    EXPECT_EQ(Bytes(out.begin() + 112, out.end()), Bytes(headers.begin() + 112, headers.end()));
    ObjectInfo info = read_object(dir_.path() + "/out");
    ASSERT_TRUE(info.ok);
    bool seen = false;
    for (const SectionInfo &s : info.sections)
      if (s.name == ".text3") {
        seen = true;
        EXPECT_EQ(s.vma, 0x1020u);
        // Where the loader puts its place in the segment's file bytes.
        EXPECT_EQ(s.lma, 0x80001020u);
      }
    EXPECT_TRUE(seen);
  }
  input = skewed_program();
  // The images put the bytes at their load addresses.
  Bytes image = run(WENDRIX_PATH, {"-O", "binary", "in", "out"});
  Bytes want(0x1030, 0);
  std::fill(want.begin(), want.begin() + 0x10, 0x11);
  std::fill(want.begin() + 0x1010, want.begin() + 0x1020, 0x22);
  std::fill(want.begin() + 0x1020, want.end(), 0x33);
  EXPECT_EQ(image, want);
  auto text = [](const Bytes &b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text(run(WENDRIX_PATH, {"-O", "ihex", "in", "out"})),
            ":0200000480007A\r\n"
            ":1000000011111111111111111111111111111111E0\r\n"
            ":1010100022222222222222222222222222222222B0\r\n"
            ":101020003333333333333333333333333333333390\r\n"
            ":040000058000000077\r\n"
            ":00000001FF\r\n");
  EXPECT_EQ(text(run(WENDRIX_PATH, {"-O", "srec", "in", "out"})),
            "S00600006F7574A1\r\n"
            "S31580000000111111111111111111111111111111115A\r\n"
            "S31580001010222222222222222222222222222222222A\r\n"
            "S31580001020333333333333333333333333333333330A\r\n"
            "S705800000007A\r\n");
}

// Programs whose loadable segments hold more than their sections: bytes no
// section describes, sections no loader reads by address, room past the
// last section's end, a segment that does not stand at its section's
// address.
using Header = ElfBuilder::SegmentHeader;

Bytes repeated(std::initializer_list<std::uint8_t> pattern, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), pattern);
  return out;
}

// .text at 0x1000, then 16 bytes no section describes, loaded by a second
// segment at 0x2004.
Bytes uncovered_segment_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.entry = 0x1000;
  unsigned t = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0x13}), 0x1000, 4);
  b.add_fill(repeated({0xaa, 0xbb, 0xcc, 0xdd}, 4), 0x1004);
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {t});
  b.add_segment_header({ef::PT_LOAD, ef::PF_R, 0x1004, 0x2004, 0x2004, 16, 16, 0x1000});
  return b.build();
}

// A loadable segment over a section that is not allocated.
Bytes unallocated_segment_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.entry = 0x1000;
  unsigned t = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0x13}), 0x1000, 4);
  unsigned c = b.add_section(".comment", ef::SHT_PROGBITS, 0, text_bytes("made by hand"), 0, 1);
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_X, {t});
  b.add_segment(ef::PT_LOAD, ef::PF_R, {c});
  return b.build();
}

// .a and .b with bytes before, between and after them, all in one segment.
Bytes filled_segment_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.entry = 0x1004;
  b.add_fill({0xde, 0xad, 0xbe, 0xef}, 0x1000);
  b.add_section(".a", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {1, 2, 3, 4}, 0x1004, 4);
  b.add_fill({0xca, 0xfe, 0xba, 0xbe}, 0x1008);
  b.add_section(".b", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {5, 6, 7, 8}, 0x100c, 4);
  b.add_fill({0xfe, 0xed, 0xfa, 0xce}, 0x1010);
  b.add_segment_header({ef::PT_LOAD, ef::PF_R | ef::PF_X, 0x1000, 0x1000, 0x1000, 0x14, 0x14, 0x1000});
  return b.build();
}

// A segment whose p_vaddr (0) is not its section's address (0x1000).
Bytes unplaced_segment_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.entry = 0x1000;
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0x13}), 0x1000, 4);
  b.add_segment_header({ef::PT_LOAD, ef::PF_R | ef::PF_X, 0x1000, 0, 0, 4, 4, 0x1000});
  return b.build();
}

// A segment over .tdata (7 bytes), .tbss and .bss whose file part reaches
// 0x20 bytes, past .tdata.
Bytes long_tls_segment_program() {
  ElfBuilder b(64, ef::ET_EXEC);
  b.entry = 0x1000;
  const std::uint32_t AW = ef::SHF_ALLOC | ef::SHF_WRITE;
  unsigned td = b.add_section(".tdata", ef::SHT_PROGBITS, AW | ef::SHF_TLS, {1, 2, 3, 4, 5, 6, 7}, 0x1000, 1);
  unsigned tb = b.add_section(".tbss", ef::SHT_NOBITS, AW | ef::SHF_TLS, {}, 0x1008, 8, 8);
  b.add_section(".bss", ef::SHT_NOBITS, AW, {}, 0x1008, 8, 0x18);
  b.add_segment_header({ef::PT_LOAD, ef::PF_R | ef::PF_W, 0x1000, 0x1000, 0x1000, 0x20, 0x20, 0x1000});
  b.add_segment(7 /* PT_TLS */, ef::PF_R, {td, tb});
  return b.build();
}

// The file bytes of each loadable segment of `headers` in `file`.
std::vector<Bytes> loaded_bytes(const Bytes &file, const Bytes &headers) {
  std::vector<Bytes> out;
  for (std::uint64_t at = 0; at + 56 <= headers.size(); at += 56) {
    if (get(headers, at, 4) != ef::PT_LOAD) continue;
    const std::uint64_t offset = get(headers, at + 8, 8), size = get(headers, at + 32, 8);
    if (offset + size > file.size()) {
      out.push_back({});
      continue;
    }
    out.emplace_back(file.begin() + offset, file.begin() + offset + size);
  }
  return out;
}

// A file with its ELF header and program header table zeroed.
Bytes without_file_headers(Bytes file) {
  const std::uint64_t end = get(file, 32, 8) + get(file, 54, 2) * get(file, 56, 2);
  std::fill(file.begin(), file.begin() + static_cast<long>(std::min<std::uint64_t>(end, file.size())), 0);
  return file;
}

TEST_F(CopiedSegments, CopiesThatLeaveTheLoadedImageKeepEveryLoadedByte) {
  struct Fixture {
    const char *what;
    Bytes image;
  } fixtures[] = {{"bytes no section describes", uncovered_segment_program()},
                  {"an unallocated section", unallocated_segment_program()},
                  {"bytes around the sections", filled_segment_program()},
                  {"a segment away from its section", unplaced_segment_program()},
                  {"room past the thread-local data", long_tls_segment_program()},
                  {"unallocated attributes in their own segment", program()}};
  const std::vector<std::vector<std::string>> runs = {
      {WENDRIX_PATH}, {sibling("strip")}, {sibling("strip"), "--strip-debug"}};
  for (const Fixture &f : fixtures) {
    const Bytes headers = program_headers(f.image);
    ASSERT_FALSE(headers.empty());
    for (const std::vector<std::string> &run : runs) {
      SCOPED_TRACE(std::string(f.what) + ": " + run.back());
      RunResult r = copy(run, f.image);
      EXPECT_EQ(r.status, 0) << r.err;
      const Bytes out = read_file(dir_.path() + "/out");
      EXPECT_EQ(program_headers(out), headers);
      EXPECT_EQ(loaded_bytes(out, headers), loaded_bytes(f.image, headers));
    }
  }
  // The same inside an archive, whose member ends before the archive does.
  const Bytes member = filled_segment_program();
  dir_.write("lib.a", build_archive({{"p", member}, {"q", uncovered_segment_program()}}));
  RunResult r = program_tests::run_program(sibling("strip"), {"lib.a"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<ArchiveMember> members = read_archive(read_file(dir_.path() + "/lib.a"));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(program_headers(members[0].data), program_headers(member));
  EXPECT_EQ(loaded_bytes(members[0].data, program_headers(member)),
            loaded_bytes(member, program_headers(member)));
}

// A shared library's image: its first segment maps the file from address 0,
// headers included.
Bytes library_at_zero() {
  ElfBuilder b(64, ef::ET_DYN);
  unsigned t = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0x13, 0x13}), 0x100, 4);
  unsigned d = b.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, {1, 2, 3, 4}, 0x1108, 8);
  b.add_segment_header({ef::PT_LOAD, ef::PF_R | ef::PF_X, 0, 0, 0, 0x108, 0x108, 0x1000});
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_W, {d});
  (void)t;
  return b.build();
}

// Moving every load address by one amount moves the loaded image as a whole:
// each header with an address keeps it and its file bytes, its physical
// address moved by that amount; the ones without (the stack's, the
// attributes') stay as they were.
TEST_F(CopiedSegments, LoadAddressesMovedTogetherMoveEveryPhysicalAddress) {
  struct Fixture {
    const char *what;
    Bytes image;
  } fixtures[] = {{"dynamic", program()},
                  {"RELRO from .tbss", tls_relro_program()},
                  {"skewed", skewed_program()},
                  {"dynamic, no p_paddr", without_physical_addresses(program())},
                  {"skewed, no p_paddr", skewed_program_without_physical_addresses()},
                  {"a library's image from address 0", library_at_zero()}};
  for (const Fixture &f : fixtures) {
    SCOPED_TRACE(f.what);
    dir_.write("in", f.image);
    RunResult r =
        program_tests::run_program(WENDRIX_PATH, {"--change-section-lma", "*+0x1000", "in", "out"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes in = program_headers(f.image);
    const Bytes file = read_file(dir_.path() + "/out");
    const Bytes out = program_headers(file);
    ASSERT_EQ(out.size(), in.size());
    for (std::uint64_t at = 0; at < in.size(); at += 56) {
      SCOPED_TRACE(at / 56);
      for (std::uint64_t field : {0, 8, 16, 32, 40, 48}) EXPECT_EQ(get(out, at + field, 8), get(in, at + field, 8));
      const std::uint64_t vaddr = get(in, at + 16, 8), paddr = get(in, at + 24, 8);
      std::uint64_t want = paddr;
      if (vaddr != 0 || paddr != 0 || get(in, at, 4) == ef::PT_LOAD)
        want = (paddr != 0 ? paddr : vaddr) + 0x1000;
      EXPECT_EQ(get(out, at + 24, 8), want);
    }
    // The file and program headers a segment maps are the copy's own.
    EXPECT_EQ(loaded_bytes(without_file_headers(file), out), loaded_bytes(without_file_headers(f.image), in));
  }
}

// A core file: a note segment and a loadable one of 16 bytes at 0x1000,
// each with a section header over it.
Bytes core_file() {
  ElfBuilder b(64, 4 /* ET_CORE */);
  unsigned notes = b.add_section("notes", kNote, 0,
                                 {5, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'C', 'O', 'R', 'E', 0, 0, 0, 0,
                                  1, 2, 3, 4},
                                 0, 4);
  Bytes memory;
  for (std::uint8_t i = 0; i < 16; ++i) memory.push_back(i);
  unsigned mem = b.add_section("memory", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, memory, 0x1000, 1);
  b.add_segment(PT_NOTE, ef::PF_R, {notes});
  b.add_segment(ef::PT_LOAD, ef::PF_R | ef::PF_W, {mem});
  Bytes image = b.build();
  // Notes take no memory and are aligned as their records are.
  put64(image, 64 + 40, 0);
  put64(image, 64 + 48, 4);
  return image;
}

// Each program header of an ELF64 file without its file offset, followed by
// the bytes it names in the file: what a reader of the core sees.
std::vector<Bytes> segments_and_bytes(const Bytes &file) {
  std::vector<Bytes> out;
  const Bytes headers = program_headers(file);
  for (std::uint64_t at = 0; at + 56 <= headers.size(); at += 56) {
    Bytes one(headers.begin() + at, headers.begin() + at + 56);
    std::fill(one.begin() + 8, one.begin() + 16, 0);
    const std::uint64_t offset = get(headers, at + 8, 8), size = get(headers, at + 32, 8);
    if (offset + size <= file.size()) one.insert(one.end(), file.begin() + offset, file.begin() + offset + size);
    out.push_back(one);
  }
  return out;
}

// A core file is copied as an object is: every copy keeps its segments and
// the bytes they hold, and an image takes its loaded memory.
TEST_F(CopiedSegments, CoreFilesAreCopied) {
  const Bytes core = core_file();
  ASSERT_EQ(segments_and_bytes(core).size(), 2u);
  struct Row {
    std::vector<std::string> run;  // the program, then its options
  };
  const Row rows[] = {
      {{WENDRIX_PATH}},
      {{STRIP_PATH}},
      {{STRIP_PATH, "-g"}},
      // The sections of a core come from its program headers: no section
      // is named "notes", and the copy is whole.
      {{WENDRIX_PATH, "-R", "notes"}},
  };
  for (const Row &row : rows) {
    std::string label;
    for (const std::string &w : row.run) label += w.substr(w.rfind('/') + 1) + " ";
    SCOPED_TRACE(label);
    RunResult r = copy(row.run, core);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const Bytes out = read_file(dir_.path() + "/out");
    ASSERT_GE(out.size(), 64u);
    EXPECT_EQ(get(out, 16, 2), 4u);  // still ET_CORE
    EXPECT_EQ(segments_and_bytes(out), segments_and_bytes(core));
    RunResult shown = program_tests::run_program(sibling("yorrick"), {"-l", "out"}, dir_.path());
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
  }
  dir_.write("in", core);
  RunResult image = program_tests::run_program(WENDRIX_PATH, {"-O", "binary", "in", "out.bin"}, dir_.path());
  EXPECT_EQ(image.err, "");
  EXPECT_EQ(image.status, 0);
  Bytes memory;
  for (std::uint8_t i = 0; i < 16; ++i) memory.push_back(i);
  EXPECT_EQ(read_file(dir_.path() + "/out.bin"), memory);
}

}  // namespace

