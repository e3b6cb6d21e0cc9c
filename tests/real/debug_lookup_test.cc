// The source-line lookup on real compiler output at -O0 -g: a C++ static data member defined
// outside its class names its declaration through a reference to an entry that comes
// later in the unit. The lookup follows it, so the link warning that names the place of a
// call into the C library and the dumper's source listings come out whole, and neither run
// fails over the reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "real_support.h"

namespace real_tests {
namespace {

const char kSource[] =
    "#include <netdb.h>\n"
    "struct S { static int x; };\n"
    "int S::x = 1;\n"
    "int main() { struct addrinfo *r; return getaddrinfo(\"a\", 0, 0, &r) + S::x; }\n";

class DebugLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = missing_packages(c_requirements()) + missing_packages(cxx_requirements());
    ASSERT_TRUE(missing.empty()) << missing;
    scratch_.write("g.cc", std::string(kSource));
    RunResult cc = run_bounded(scratch_.path(), "clang++",
                               {"--target=riscv64-unknown-linux-gnu", "-march=rv64gc", "-mabi=lp64d", "-fno-addrsig",
                                "--sysroot=" + kSysroot, "-O0", "-g", "-S", "g.cc", "-o", "g.s"});
    ASSERT_EQ(cc.status, 0) << cc.err;
    RunResult as = run_bounded(scratch_.path(), sibling("quax"), {"-march=rv64gc", "-mabi=lp64d", "-o", "g.o", "g.s"});
    ASSERT_EQ(as.status, 0) << as.err;
  }
  ScratchDir scratch_;
};

TEST_F(DebugLookup, StaticMemberDefinitionKeepsTheLinkWarningAWarning) {
  RunResult link = run_bounded(
      scratch_.path(), ZELK_PATH,
      {"-m", "elf64lriscv", "-static", kLibDir + "/crt1.o", kLibDir + "/crti.o", kGccDir + "/crtbeginT.o", "g.o",
       kGccDir + "/libstdc++.a", kLibDir + "/libm.a", "--start-group", kLibDir + "/libc.a", kGccDir + "/libgcc.a",
       kGccDir + "/libgcc_eh.a", "--end-group", kGccDir + "/crtend.o", kLibDir + "/crtn.o", "-o", "g"});
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_TRUE(file_exists(scratch_.path() + "/g"));
  // The warning names the call's place from the object's line table.
  EXPECT_NE(link.err.find("g.o: in function `main':\n"), std::string::npos) << link.err;
  EXPECT_NE(link.err.find("g.cc:4: warning: Using 'getaddrinfo' in statically linked applications"),
            std::string::npos)
      << link.err;
  EXPECT_EQ(link.err.find("DWARF error"), std::string::npos) << link.err;
}

TEST_F(DebugLookup, StaticMemberDefinitionInTheDumpersSourceListings) {
  const std::vector<std::vector<std::string>> runs = {{"-l", "-d", "g.o"}, {"-S", "g.o"}, {"--inlines", "-l", "-d", "g.o"}};
  for (const std::vector<std::string> &args : runs) {
    RunResult r = run_bounded(scratch_.path(), sibling("quirnel"), args);
    EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << joined(args);
    const std::string shown = args[0] == "-S" ? "getaddrinfo(\"a\", 0, 0, &r) + S::x;" : "g.cc:4";
    EXPECT_NE(r.out.find(shown), std::string::npos) << joined(args) << "\n" << r.out;
  }
}

}  // namespace
}  // namespace real_tests
