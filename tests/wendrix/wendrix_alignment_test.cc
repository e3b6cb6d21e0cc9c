// A section alignment no output can honour (2^37, or 0xffffffff, which rounds up to 2^32) is
// a damaged field: strip and wendrix refuse the object, naming the file and the section,
// instead of writing gigabytes of padding, and leave the file as it was. Inside an archive
// the whole archive is refused, naming the member.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "program_runner.h"
#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

std::uint64_t get64(const Bytes &b, size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// An object whose code section is aligned to `align`. The builder would pad the file to the
// alignment it is given, so the field is set after the file is made.
Bytes aligned_object(std::uint64_t align) {
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {0x13, 0, 0, 0}, 0, 4);
  Bytes image = b.build();
  const std::uint64_t shoff = get64(image, 0x28);
  const unsigned shnum = image.at(0x3c) | image.at(0x3d) << 8;
  bool patched = false;
  for (unsigned i = 1; i < shnum; ++i) {
    const size_t header = shoff + i * 64;
    if (get64(image, header + 8) != (ef::SHF_ALLOC | ef::SHF_EXECINSTR)) continue;
    for (int k = 0; k < 8; ++k) image.at(header + 0x30 + k) = static_cast<std::uint8_t>(align >> (8 * k));
    patched = true;
  }
  EXPECT_TRUE(patched);
  return image;
}

// An object with a compressible .debug_info aligned to `align`, set as above.
Bytes aligned_debug_object(std::uint64_t align) {
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {0x13, 0, 0, 0}, 0, 4);
  b.add_section(".debug_info", ef::SHT_PROGBITS, 0, Bytes(512, 7), 0, 1);
  Bytes image = b.build();
  const std::uint64_t shoff = get64(image, 0x28);
  // .debug_info is the second section after the null header.
  const size_t header = shoff + 2 * 64;
  EXPECT_EQ(get64(image, header + 0x20), 512u);
  for (int k = 0; k < 8; ++k) image.at(header + 0x30 + k) = static_cast<std::uint8_t>(align >> (8 * k));
  return image;
}

TEST(AbsurdAlignment, IsRefusedNamingTheSection) {
  ScratchDir dir;
  struct row {
    std::uint64_t align;
    std::string text;
  };
  for (const row &r : {row{std::uint64_t{1} << 37, "0x2000000000"}, row{0xffffffffu, "0xffffffff"}}) {
    SCOPED_TRACE(r.text);
    const Bytes object = aligned_object(r.align);
    const Bytes archive = build_archive({{"a.o", aligned_object(4)}, {"big.o", object}});
    const std::string message = "[.text]: alignment " + r.text + " is too large";
    struct run {
      std::string program, path, file;
      Bytes image;
      std::vector<std::string> args;
    };
    for (const run &c : {run{"strip", STRIP_PATH, "d.o", object, {"d.o"}},
                         run{"wendrix", WENDRIX_PATH, "d.o", object, {"d.o", "out.o"}},
                         run{"strip", STRIP_PATH, "d.a", archive, {"d.a"}},
                         run{"wendrix", WENDRIX_PATH, "d.a", archive, {"d.a", "out.o"}}}) {
      SCOPED_TRACE(c.program + " " + c.file);
      dir.write(c.file, c.image);
      const auto start = std::chrono::steady_clock::now();
      RunResult res = program_tests::run_program(c.path, c.args, dir.path(), c.program);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string named = c.file == "d.a" ? "d.a(big.o)" : c.file;
      EXPECT_NE(res.err.find(c.program + ": " + named + message), std::string::npos) << res.err;
      EXPECT_EQ(res.status, 1);
      EXPECT_EQ(read_file(dir.path() + "/" + c.file), c.image);
      EXPECT_FALSE(file_exists(dir.path() + "/out.o"));
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
      EXPECT_LT(seconds, 10.0);
    }
  }
}

// Compressing debugging sections reads the alignment on its own path: the
// same alignments are refused with the same words, and the compression
// header never records an alignment the field cannot hold.
TEST(AbsurdAlignment, IsRefusedAlsoWhenCompressing) {
  ScratchDir dir;
  struct row {
    std::uint64_t align;
    std::string text;
  };
  for (const row &r : {row{0xf000000000000001u, "0xf000000000000001"},
                       row{std::uint64_t{1} << 40, "0x10000000000"}}) {
    SCOPED_TRACE(r.text);
    const Bytes object = aligned_debug_object(r.align);
    dir.write("d.o", object);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, std::vector<std::string>{"--compress-debug-sections=zlib"},
          std::vector<std::string>{"--compress-debug-sections=zlib-gnu"}}) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"d.o", "out.o"});
      RunResult res = program_tests::run_program(WENDRIX_PATH, args, dir.path());
      EXPECT_EQ(res.err, "wendrix: d.o[.debug_info]: alignment " + r.text + " is too large: bad value\n")
          << options.size();
      EXPECT_EQ(res.status, 1);
      EXPECT_FALSE(file_exists(dir.path() + "/out.o"));
      EXPECT_EQ(read_file(dir.path() + "/d.o"), object);
    }
  }
}

}  // namespace
