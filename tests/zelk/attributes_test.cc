// The RISC-V attributes of a link: the arch strings of the inputs merged into the output's,
// as compilers write them for the vector extension (v with the zve and zvl names it implies).
#include <string>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::tool;
using zelk_tests::zelk;

std::string arch_of(const ScratchDir &dir, const std::string &file) {
  RunResult r = tool("yorrick", dir, {"-A", file});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string key = "Tag_RISCV_arch: \"";
  size_t at = r.out.find(key);
  if (at == std::string::npos) return "(none)";
  at += key.size();
  return r.out.substr(at, r.out.find('"', at) - at);
}

TEST(ZelkAttributes, VectorArchStringsMerge) {
  ScratchDir dir;
  const std::string compiled = "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_v1p0_zvl128b1p0_zvl32b1p0_zvl64b1p0";
  // One object carries the string a compiler wrote, the other has its arch from -march.
  ASSERT_TRUE(assemble(dir, "a.o",
                       "\t.attribute arch, \"" + compiled + "\"\n\t.text\n\t.globl _start\n_start:\n\tcall f\n",
                       {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(assemble(dir, "b.o", "\t.text\n\t.globl f\nf:\n\tret\n",
                       {"-march=rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_v1p0_zve32x_zvl256b", "-mabi=lp64d"}));
  EXPECT_EQ(arch_of(dir, "a.o"), compiled);
  EXPECT_EQ(arch_of(dir, "b.o"), "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_v1p0_zve32x1p0_zvl256b1p0");
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "ab", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(arch_of(dir, "ab"),
            "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_v1p0_zve32x1p0_zvl128b1p0_zvl256b1p0_zvl32b1p0_zvl64b1p0");
  // Both orders give the same string.
  r = zelk(dir, {"-m", "elf64lriscv", "-e", "_start", "-o", "ba", "b.o", "a.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(arch_of(dir, "ba"), arch_of(dir, "ab"));
}

}  // namespace
