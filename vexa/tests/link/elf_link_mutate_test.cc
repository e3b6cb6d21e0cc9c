// Damaged inputs entered into an ELF link: objects and shared libraries with bytes changed
// at many places must be refused with an error or entered, never read out of bounds, hang
// or trip a sanitizer.

#include <vexa/elf/elf-link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/support/link_harness.h"

namespace {

using link_harness::Bytes;
using link_harness::DynSymbol;
using link_harness::Link;
using link_harness::SharedLibrary;

// A small deterministic generator, so that a failure names its seed.
struct Rng {
  // Must not be zero: shifts and exclusive-ors of zero give zero again, so the generator would
  // return nothing else.
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

Bytes damaged(const Bytes &image, uint64_t seed) {
  Bytes out = image;
  // The added 1 gives seed 0 the state 1 rather than zero. The odd multiplier spreads neighbouring
  // seeds far apart.
  Rng rng{seed * 0x9e3779b97f4a7c15ull + 1};
  // Between one and four changes, each a flipped bit, a byte set to 0xff or a random byte. A
  // change may hit the same place twice or write the value already there, so some images can come
  // out undamaged.
  const unsigned changes = 1 + static_cast<unsigned>(rng.next() % 4);
  for (unsigned i = 0; i < changes && !out.empty(); ++i) {
    const size_t at = rng.next() % out.size();
    switch (rng.next() % 3) {
      case 0: out[at] ^= static_cast<uint8_t>(1u << (rng.next() % 8)); break;
      case 1: out[at] = 0xff; break;
      default: out[at] = static_cast<uint8_t>(rng.next()); break;
    }
  }
  return out;
}

SharedLibrary sample_library() {
  SharedLibrary lib;
  lib.soname = "libm.so";
  lib.needed = {"libc.so"};
  lib.runpath = {"/r"};
  lib.with_versym = true;
  lib.version_definitions = {"V2"};
  // The required version C1 has index 3, which the symbol u uses below. Index 2 with the bit
  // 0x8000 makes f a version that is not the default, so both kinds of versioned name are covered.
  lib.requirements = {{"libc.so", {{"C1", 3}}}};
  lib.symbols = {DynSymbol{.name = "d", .section = ".bss", .size = 8, .version = 2},
                 DynSymbol{.name = "w", .bind = STB_WEAK, .section = ".data", .size = 8},
                 DynSymbol{.name = "s", .section = ".data", .size = 8},
                 DynSymbol{.name = "f", .type = STT_FUNC, .section = ".text", .size = 4, .version = 0x8002},
                 DynSymbol{.name = "u", .type = STT_FUNC, .section = "", .version = 3}};
  return lib;
}

TEST(ElfLinkMutate, DamagedSharedLibraries) {
  const Bytes image = link_harness::build_shared_library(sample_library());
  for (uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    Link link(seed % 2 == 0 ? LINK_OUTPUT_PDE : LINK_OUTPUT_SHARED);
    link.write("libm.so", damaged(image, seed));
    vexa *h = link.open("libm.so");
    // Refusal when the file is opened is a valid result. The remainders by 2 and 3 pair both
    // output kinds with both library classes over every six seeds.
    if (h == nullptr) continue;
    if (seed % 3 == 0) elf_tdata(h)->dyn_lib_class = LIB_IF_USED;
    if (!link.add(h)) {
      // A failed add must leave an error behind. A successful one is not examined further.
      EXPECT_NE(vexa_last_error(), VEXA_E_NONE);
    }
  }
}

TEST(ElfLinkMutate, DamagedObjectsAndArchives) {
  Bytes object, archive;
  {
  Link setup(LINK_OUTPUT_PDE);
  ASSERT_TRUE(setup.assemble("a.o",
                             " .globl f\n .weak w\n .comm c,8,8\n .text\nf: call w\n call g\n"
                             " .section .gnu.warning.g\n .string \"g!\"\n .section .tbss,\"awT\",@nobits\n"
                             " .globl t\nt: .zero 4\n"));
  ASSERT_TRUE(setup.assemble("b.o", " .globl g\n .text\ng: ret\n"));
  ASSERT_TRUE(setup.hoddle({"rcs", "lib.a", "b.o", "a.o"}));
  auto read = [&](const char *name) {
    std::FILE *f = std::fopen(name, "rb");
    Bytes b;
    // An int, because EOF has to differ from the byte 0xff.
    int c;
    while (f != nullptr && (c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    if (f != nullptr) std::fclose(f);
    return b;
  };
  object = read("a.o");
  archive = read("lib.a");
  }
  ASSERT_FALSE(object.empty());
  ASSERT_FALSE(archive.empty());
  for (uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    const bool use_archive = seed % 2 == 1;
    Link link(seed % 3 == 0 ? LINK_OUTPUT_SHARED : LINK_OUTPUT_PDE);
    link.write("main.o", object);
    link.write("in", damaged(use_archive ? archive : object, seed));
    vexa *h = link.open("in", use_archive ? VEXA_FORMAT_ARCHIVE : VEXA_FORMAT_OBJECT);
    if (h == nullptr) continue;
    if (use_archive) {
      // The intact main.o calls g and does not define it. Adding it first gives the archive an
      // undefined name to satisfy, so that its members are actually read.
      vexa *main = link.open("main.o");
      if (main != nullptr) (void)link.add(main);
    }
    if (!link.add(h)) {
      EXPECT_NE(vexa_last_error(), VEXA_E_NONE) << (link.messages.empty() ? "" : link.messages.back());
    }
  }
}

}  // namespace
