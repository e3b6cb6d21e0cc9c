// End-to-end links of real programs: the C and C++ sources beside this file are compiled
// to assembly by clang, assembled by quax, linked by zelk against the riscv64 C library
// that Debian's cross packages install, and run under qemu-riscv64. Each program's
// standard output and exit status are compared with what its own logic gives, which the
// expected_* functions below work out step by step as the source does.
//
// A link variant is one line of a table: the program, static or dynamic, and how it is
// linked (plainly, with --gc-sections, through a relocatable link first, or from objects
// assembled without relaxation, from an archive, or keeping relocations). The same objects
// linked by an independent linker must print the same, as a cross-check of the run only.
//
// What the suite writes, the suite reads: every program zelk links here, every object quax
// assembles and every relocatable link goes through each reader and copier, which must take
// it without a message, and each stripped or copied program must run as the original.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "real_support.h"
#include "segment_rows.h"

namespace real_tests {
namespace {

enum class Lang { kC, kCxx };
enum class Linking { kStatic, kDynamic };
enum class Mode { kPlain, kGcSections, kRelocatableFirst, kNoRelax, kArchive, kEmitRelocs };
enum class Linker { kZelk, kYardstick };
// Objects from the compiler's assembly through quax, or straight from the compiler.
enum class Objects { kAssembled, kCompiled };

struct Program {
  std::string name;    // the stem of its objects and of its test names
  std::string source;  // a file in tests/real
  Lang lang;
  std::vector<std::string> flags;  // compiler options besides the common ones
  std::string (*expected_output)();
  int expected_status;
  std::vector<std::string> link_flags = {};  // linker options besides each variant's own
  std::vector<std::string> qemu_flags = {};  // what the emulator needs to run it
};

struct Variant {
  std::string name;
  std::string program;
  Linking linking;
  Mode mode;
  Linker linker = Linker::kZelk;
  Objects objects = Objects::kAssembled;
};

// ---- What each program prints, worked out as its source does. ----

std::string expected_hello() { return "hello, linked world " + std::to_string(6 * 7) + "\n"; }

std::string expected_features() {
  std::string out = "constructor 17\n";
  out += "errno ENOENT\n";
  const double parsed = 2.5e3;  // strtod("2.5e3xyz") stops before "xyz"
  char text[64];
  std::snprintf(text, sizeof text, "%.3f|%g|%s", parsed * 1.5, parsed / 7, "xyz");
  out += std::string("strtod ") + text + "\n";
  std::vector<int> values = {5, 3, 9, 1, 7, 2, 8, 4};
  std::sort(values.begin(), values.end());
  out += "sorted";
  for (int v : values) out += " " + std::to_string(v);
  out += "\nlongjmp 5\n";
  char roots[64];
  std::snprintf(roots, sizeof roots, "sqrt %.6f pow %.1f\n", std::sqrt(2.0), std::pow(2.0, 10));
  out += roots;
  auto sum_below = [](int n) {
    int counter = 0;
    for (int i = 0; i < n; i++) counter += i;
    return counter;
  };
  // Each thread's counter is its own; main's stays 0.
  out += "threads " + std::to_string(sum_below(10)) + " " + std::to_string(sum_below(100)) + " main 0\n";
  out += "atexit ran\n";
  return out;
}

std::string expected_classes() {
  std::string out = "static ctor\n";
  std::vector<std::string> words = {"pear", "apple", "fig", "banana", "cherry"};
  std::sort(words.begin(), words.end());
  out += "sorted:";
  for (const std::string &w : words) out += " " + w;
  out += "\nlengths:";
  std::map<std::string, int> lengths;
  for (const std::string &w : words) lengths[w] = static_cast<int>(w.size());
  for (const auto &[word, length] : lengths) out += " " + word + "=" + std::to_string(length);
  out += "\n";
  // outer(d) is inner(d + 1) * 2, and inner throws above depth 2.
  out += "outer " + std::to_string(1 * 2) + "\n";
  out += "caught too deep at " + std::to_string(5 + 1) + "\n";
  out += "static dtor\n";
  return out;
}

// setenv puts its entry into the program's copy of environ; getopt takes "-x 7" and leaves
// optind past both words.
std::string expected_copies() { return "environ sees setenv\ngetopt x 7 optind 3\n"; }

std::string expected_floats() {
  const double scale = 2.0 * 3.25 + 1.5;
  const double halve = 3.0 * 0.5 + 0.25;
  const double widen = 4.0 * 1.25 + 0.5;
  const double table[4] = {1.5, 2.5, 3.5, 4.5};
  const double pair[2] = {1.5, 2.75};
  char text[96];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f %.2f %.2f\n", scale, halve, widen, table[2], pair[3 & 1] + pair[0]);
  return text;
}

// Both calls of puts go through the wrapper, which counts them.
std::string expected_wrapped() { return "wrapped 1: first\nwrapped 2: second\n"; }

// The program whose data points into the shared C++ library prints the same with and
// without position-independent code.
std::string expected_derived() {
  // The derived facet's separator is L'\'', asked of the object and of the locale.
  const std::string sep = std::to_string(static_cast<int>(L'\''));
  // A typeinfo's name is its type's mangled name without "_Z": a nested name (N...E) in std
  // (St), in the inline namespace __cxx11, of the template numpunct with the argument wchar_t
  // (IwE).
  const std::string name = std::string("N") + "St" + "7__cxx11" + "8numpunct" + "IwE" + "E";
  std::string out = sep + "\nfacet " + sep + "\n";
  out += "dynamic_cast finds\n";
  out += name + "\n";
  out += "derived from base yes\n";
  out += "writable puts\nfixed puts\n";
  out += "right same same\nright value same\n";
  out += "typeinfo same " + name + "\n";
  out += "puts same\n";
  return out;
}

// 0..99 added to twice itself: three times their sum.
std::string expected_vector() { return "vector sum " + std::to_string(3 * (99 * 100 / 2)) + "\n"; }

const std::vector<std::string> kCommonFlags = {"--target=riscv64-unknown-linux-gnu", "-march=rv64gc", "-mabi=lp64d",
                                               "-fno-addrsig", "--sysroot=" + kSysroot};

// Small-data constants are turned off for the float programs so that their constants
// land in the mergeable constant sections (.rodata.cst4, .cst8, .cst16).
const std::vector<Program> &programs() {
  static const std::vector<Program> list = {
      {"hello", "hello.c", Lang::kC, {"-O2"}, expected_hello, 3},
      {"features", "features.c", Lang::kC, {"-O2"}, expected_features, 0},
      {"classes", "classes.cc", Lang::kCxx, {"-O2", "-std=c++17"}, expected_classes, 4},
      {"copies", "copies.c", Lang::kC, {"-O2", "-fno-pic"}, expected_copies, 2},
      {"derived", "derived.cc", Lang::kCxx, {"-O2", "-std=c++17"}, expected_derived, 5},
      {"derived_nopic", "derived.cc", Lang::kCxx, {"-O2", "-std=c++17", "-fno-pic"}, expected_derived, 5},
      {"floats_O0", "floats.c", Lang::kC, {"-O0", "-msmall-data-limit=0"}, expected_floats, 8},
      {"floats_O2", "floats.c", Lang::kC, {"-O2", "-msmall-data-limit=0"}, expected_floats, 8},
      // The compiler would turn a printf of a plain line into puts; -O0 keeps the calls as written.
      {"wrapped", "wrapped.c", Lang::kC, {"-O0"}, expected_wrapped, 2, {"--wrap=puts"}},
      // The vector extension: the compiler's objects only, which the assembler has no vector
      // instructions for; run on an emulated processor that has it.
      {"vector", "vector.c", Lang::kC, {"-O2", "-march=rv64gcv"}, expected_vector, 0, {},
       {"-cpu", "rv64,v=true,vext_spec=v1.0"}},
  };
  return list;
}

const Program &program_named(const std::string &name) {
  for (const Program &p : programs())
    if (p.name == name) return p;
  static const Program none{};
  ADD_FAILURE() << "no program " << name;
  return none;
}

// ---- The workspace: every object made once per test process. ----

class RealLink : public ::testing::TestWithParam<Variant> {
 protected:
  static void SetUpTestSuite() { dir_ = new ScratchDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    made_.clear();
  }

  static const std::string &dir() { return dir_->path(); }

  // Runs a tool in the workspace; a failure fails the test with its messages.
  static bool tool(const std::string &program, const std::vector<std::string> &args, const std::string &what,
                   const std::vector<std::string> &extra_env = {}) {
    RunResult r = run_bounded(dir(), program, args, 300, extra_env);
    if (r.status != 0) {
      ADD_FAILURE() << what << " failed (" << r.status << "): " << program << " " << joined(args) << "\n"
                    << r.err << r.out;
      return false;
    }
    return true;
  }

  // A start-up file or library of the system, as the links take it.
  static std::string system_file(const std::string &path) { return path; }

  // The program's object, compiled and assembled once per relaxation setting and origin.
  static std::string object(const Program &p, bool relax, Objects from) {
    const bool cxx = p.lang == Lang::kCxx;
    const bool compiled = from == Objects::kCompiled;
    const std::string key = p.name + (relax ? "" : "-norelax") + (compiled ? "-cc" : "");
    std::string &done = made_["object:" + key];
    if (!done.empty()) return done;
    std::vector<std::string> args = kCommonFlags;
    args.insert(args.end(), p.flags.begin(), p.flags.end());
    const std::string source = std::string(REAL_SOURCE_DIR) + "/" + p.source;
    const std::string compiler = cxx ? "clang++" : "clang";
    std::string made = key + ".o";
    if (compiled) {
      if (!relax) args.push_back("-mno-relax");
      args.insert(args.end(), {"-c", source, "-o", made});
      if (!tool(compiler, args, "compiling " + p.source)) return "";
    } else {
      std::string &assembly = made_["assembly:" + p.name];
      if (assembly.empty()) {
        args.insert(args.end(), {"-S", source, "-o", p.name + ".s"});
        if (!tool(compiler, args, "compiling " + p.source)) return "";
        assembly = p.name + ".s";
      }
      std::vector<std::string> quax = {"-march=rv64gc", "-mabi=lp64d"};
      if (!relax) quax.push_back("-mno-relax");
      quax.insert(quax.end(), {"-o", made, assembly});
      if (!tool(sibling("quax"), quax, "assembling " + assembly)) return "";
    }
    done = made;
    return done;
  }

  // What a file of the suite is, for reading it back.
  enum class Artefact { kObject, kStaticProgram, kDynamicProgram };

  // Runs a program of the suite that must succeed without a word on standard error.
  static bool quiet_tool(const std::vector<std::string> &command) {
    RunResult r = run_bounded(dir(), sibling(command[0]), std::vector<std::string>(command.begin() + 1, command.end()));
    if (r.status != 0 || !r.err.empty()) {
      ADD_FAILURE() << joined(command) << " exits " << r.status << ":\n" << r.err;
      return false;
    }
    return true;
  }

  // Runs a program under the emulator as the test runs `p`.
  static RunResult run_linked(const Program &p, bool dynamic, const std::string &file) {
    std::vector<std::string> qemu_args = p.qemu_flags;
    if (dynamic) qemu_args.insert(qemu_args.end(), {"-L", kSysroot});
    qemu_args.push_back("./" + file);
    return run_bounded(dir(), find_on_path("qemu-riscv64"), qemu_args);
  }

  // Every reader and copier of the suite on `file`, once per file: the symbol lister (also
  // the dynamic symbols of a dynamic program), the disassembly with relocations and symbol
  // tables, every display of the ELF viewer, strip at each level, a plain copy, and the
  // debugging information split off into a file that the stripped program links to. Each
  // copy of a program runs as the program does. Files of one `key` have the same bytes
  // (the relocatable links of one object), so only the first of them is read.
  static void read_back(const std::string &file, Artefact kind, const Program &p, const std::string &key = "") {
    std::string &done = made_["read:" + (key.empty() ? file : key)];
    if (!done.empty()) return;
    done = file;
    const bool dynamic = kind == Artefact::kDynamicProgram;
    std::vector<std::vector<std::string>> commands = {{"sylvo", file}};
    if (dynamic) commands.push_back({"sylvo", "-D", file});
    // The dynamic symbols exist in a dynamic program only (elsewhere -T is refused).
    if (dynamic)
      commands.push_back({"quirnel", "-d", "-r", "-t", "-T", "-W", file});
    else
      commands.push_back({"quirnel", "-d", "-r", "-t", "-W", file});
    commands.push_back({"yorrick", "-a", "-W", file});
    const std::vector<std::string> copies = {file + ".strip",     file + ".strip-g", file + ".strip-unneeded",
                                             file + ".strip-all", file + ".copy",    file + ".linked"};
    commands.push_back({"strip", file, "-o", copies[0]});
    commands.push_back({"strip", "-g", file, "-o", copies[1]});
    commands.push_back({"strip", "--strip-unneeded", file, "-o", copies[2]});
    commands.push_back({"strip", "-s", file, "-o", copies[3]});
    commands.push_back({"wendrix", file, copies[4]});
    commands.push_back({"wendrix", "--only-keep-debug", file, file + ".debug"});
    commands.push_back({"wendrix", "--add-gnu-debuglink=" + file + ".debug", copies[1], copies[5]});
    commands.push_back({"yorrick", "-a", "-W", file + ".debug"});
    bool all = true;
    for (const std::vector<std::string> &command : commands) all = quiet_tool(command) && all;
    if (!all) return;
    // strip removes every symbol when asked for nothing else, as -s does.
    EXPECT_TRUE(file_bytes(dir() + "/" + copies[0]) == file_bytes(dir() + "/" + copies[3])) << copies[0];
    if (kind == Artefact::kObject) return;
    for (const std::string &copy : copies) {
      if (copy == copies[3]) continue;
      RunResult run = run_linked(p, dynamic, copy);
      EXPECT_EQ(run.out, p.expected_output()) << copy;
      EXPECT_EQ(run.status, p.expected_status) << copy << "\n" << run.err;
    }
  }

  // The inputs of a link around the program's objects, in the order a compiler driver
  // hands them over.
  static std::vector<std::string> link_inputs(const Program &p, Linking linking, const std::vector<std::string> &objects) {
    const bool cxx = p.lang == Lang::kCxx;
    std::vector<std::string> in;
    if (linking == Linking::kStatic) {
      in = {system_file(kLibDir + "/crt1.o"), system_file(kLibDir + "/crti.o"), system_file(kGccDir + "/crtbeginT.o")};
      in.insert(in.end(), objects.begin(), objects.end());
      if (cxx) in.insert(in.end(), {system_file(kGccDir + "/libstdc++.a"), system_file(kLibDir + "/libm.a")});
      in.insert(in.end(), {"--start-group", system_file(kLibDir + "/libc.a"), system_file(kGccDir + "/libgcc.a"),
                           system_file(kGccDir + "/libgcc_eh.a")});
      if (!cxx) in.push_back(system_file(kLibDir + "/libm.a"));
      in.push_back("--end-group");
    } else {
      in = {"-dynamic-linker", kDynamicLinker, system_file(kLibDir + "/crt1.o"), system_file(kLibDir + "/crti.o"),
            system_file(kGccDir + "/crtbegin.o")};
      in.insert(in.end(), objects.begin(), objects.end());
      in.insert(in.end(), {"-L" + kLibDir, "-L" + kGccDir});
      // The C++ run-time library unwinds through the shared libgcc_s.
      if (cxx)
        in.insert(in.end(), {"-lstdc++", "-lm", "-lgcc_s", "-lgcc", "-lc", "-lgcc_s", "-lgcc"});
      else
        in.insert(in.end(), {"-lm", "-lgcc", "-lc", "-lgcc"});
    }
    in.insert(in.end(), {system_file(kGccDir + "/crtend.o"), system_file(kLibDir + "/crtn.o")});
    return in;
  }

  static ScratchDir *dir_;
  static std::map<std::string, std::string> made_;
};

ScratchDir *RealLink::dir_ = nullptr;
std::map<std::string, std::string> RealLink::made_;

std::string variant_name(const ::testing::TestParamInfo<Variant> &info) { return info.param.name; }

// Failure messages show a variant by its program and name.
void PrintTo(const Variant &v, std::ostream *os) { *os << v.program << " " << v.name; }

TEST_P(RealLink, RunsAsItsSourceSays) {
  const Variant &v = GetParam();
  const Program &p = program_named(v.program);
  ASSERT_FALSE(p.name.empty());
  std::string missing = missing_packages(c_requirements());
  if (p.lang == Lang::kCxx) missing += missing_packages(cxx_requirements());
  if (v.linker == Linker::kYardstick) missing += missing_packages(yardstick_requirements());
  if (v.linking == Linking::kDynamic) {
    missing += missing_packages(dynamic_requirements());
    if (p.lang == Lang::kCxx) missing += missing_packages(cxx_dynamic_requirements());
  }
  ASSERT_TRUE(missing.empty()) << missing;

  std::string object_file = object(p, v.mode != Mode::kNoRelax, v.objects);
  ASSERT_FALSE(object_file.empty());
  const bool ours = v.linker == Linker::kZelk;
  // Only what the suite wrote is read back: quax's objects, not the compiler's.
  if (ours && v.objects == Objects::kAssembled) read_back(object_file, Artefact::kObject, p);
  std::vector<std::string> objects = {object_file};
  const std::string linker = ours ? std::string(ZELK_PATH) : find_on_path("mold");
  const std::string out = p.name + "-" + v.name;
  if (v.mode == Mode::kRelocatableFirst) {
    ASSERT_TRUE(tool(linker, {"-m", "elf64lriscv", "-r", "-o", out + ".r.o", object_file}, "the relocatable link"));
    objects = {out + ".r.o"};
    if (ours) read_back(out + ".r.o", Artefact::kObject, p, "relocatable:" + object_file);
  }
  if (v.mode == Mode::kArchive) {
    ASSERT_TRUE(tool(sibling("hoddle"), {"rcs", "lib" + out + ".a", object_file}, "archiving"));
    objects = {"lib" + out + ".a"};
    // The archive's index and its member's symbols.
    EXPECT_TRUE(quiet_tool({"sylvo", "-s", objects[0]}));
  }
  std::vector<std::string> args = {"-m", "elf64lriscv"};
  if (v.linking == Linking::kStatic) args.push_back("-static");
  // As a compiler driver asks: the unwinder of a dynamic program finds frames through it.
  if (v.linking == Linking::kDynamic) args.push_back("--eh-frame-hdr");
  if (v.mode == Mode::kGcSections) args.push_back("--gc-sections");
  if (v.mode == Mode::kEmitRelocs) args.push_back("--emit-relocs");
  args.insert(args.end(), p.link_flags.begin(), p.link_flags.end());
  args.insert(args.end(), {"-o", out});
  std::vector<std::string> inputs = link_inputs(p, v.linking, objects);
  args.insert(args.end(), inputs.begin(), inputs.end());
  ASSERT_TRUE(tool(linker, args, "the link"));
  // The kept relocations name symbols of every input (start-up files too), and both
  // readers list them without a complaint.
  if (v.mode == Mode::kEmitRelocs) {
    for (const char *reader : {"quirnel", "yorrick"}) {
      RunResult listed = run_bounded(dir(), sibling(reader), {"-r", out});
      EXPECT_EQ(listed.status, 0) << reader << ": " << listed.err;
      EXPECT_EQ(listed.err, "") << reader;
      EXPECT_NE(listed.out.find(" R_RISCV_PCREL_HI2"), std::string::npos) << reader;
    }
  }

  const bool dynamic = v.linking == Linking::kDynamic;
  RunResult run = run_linked(p, dynamic, out);
  EXPECT_EQ(run.out, p.expected_output());
  EXPECT_EQ(run.status, p.expected_status) << run.err;
  if (ours) read_back(out, dynamic ? Artefact::kDynamicProgram : Artefact::kStaticProgram, p);
}

// The linker's output depends on its inputs and options alone: the same link gives the
// same bytes on every run, and with one thread (ZELK_THREADS=1) as with the threads the
// machine offers. Large links take the heap reserve, small ones do not.
class RepeatedLink : public RealLink {};

TEST_F(RepeatedLink, SameBytesOnEveryRunAndWithOneThread) {
  std::string missing = missing_packages(c_requirements()) + missing_packages(cxx_requirements()) +
                        missing_packages(dynamic_requirements());
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string classes = object(program_named("classes"), true, Objects::kAssembled);
  const std::string hello = object(program_named("hello"), true, Objects::kAssembled);
  ASSERT_FALSE(classes.empty());
  ASSERT_FALSE(hello.empty());
  struct Link {
    std::string name;
    std::vector<std::string> args;
  };
  std::vector<Link> links;
  std::vector<std::string> args = {"-m", "elf64lriscv", "-static"};
  for (const std::string &in : link_inputs(program_named("classes"), Linking::kStatic, {classes})) args.push_back(in);
  links.push_back({"classes-static", args});
  args = {"-m", "elf64lriscv", "--eh-frame-hdr"};
  for (const std::string &in : link_inputs(program_named("hello"), Linking::kDynamic, {hello})) args.push_back(in);
  links.push_back({"hello-dynamic", args});
  links.push_back({"libm-r", {"-m", "elf64lriscv", "-r", "--whole-archive", kLibDir + "/libm.a"}});
  for (const Link &link : links) {
    std::vector<std::string> outputs;
    const std::vector<std::vector<std::string>> envs = {{}, {"ZELK_THREADS=1"}, {}};
    for (size_t i = 0; i < envs.size(); i++) {
      std::vector<std::string> run = link.args;
      const std::string out = "repeat-" + link.name + "-" + std::to_string(i);
      run.insert(run.end(), {"-o", out});
      ASSERT_TRUE(tool(ZELK_PATH, run, "the link " + link.name, envs[i]));
      outputs.push_back(file_bytes(dir() + "/" + out));
    }
    ASSERT_FALSE(outputs[0].empty()) << link.name;
    EXPECT_TRUE(outputs[1] == outputs[0]) << link.name << ": ZELK_THREADS=1 gives other bytes";
    EXPECT_TRUE(outputs[2] == outputs[0]) << link.name << ": a second run gives other bytes";
  }
}

// Removing a section from a dynamic program or a shared library keeps every program
// header: only a segment whose one section went away shrinks to size zero, keeping its
// type, addresses, flags and alignment. A C++ program that throws still runs with the
// library stripped that way, the unwinder finding its frames through PT_GNU_EH_FRAME.
class StrippedSegments : public RealLink {
 protected:
  using Row = segment_rows::Row;

  // The program header rows of a file, each with the sections it holds.
  static bool headers(const std::string &file, std::vector<Row> *rows) {
    RunResult r = run_bounded(dir(), sibling("yorrick"), {"-lW", file});
    if (r.status != 0) {
      ADD_FAILURE() << "yorrick -lW " << file << ": " << r.err;
      return false;
    }
    *rows = segment_rows::parse(r.out);
    return true;
  }

  // Removes `section` from `input` with `command` (strip or wendrix) and checks that the
  // headers are those of the input, but for `emptied` (a row index), which keeps all but
  // its file position and sizes, and those are zero.
  static void remove_and_compare(const std::vector<std::string> &command, const std::string &input,
                                 const std::string &output, size_t emptied, const std::string &section) {
    std::vector<Row> before, after;
    ASSERT_TRUE(headers(input, &before));
    ASSERT_LT(emptied, before.size());
    ASSERT_EQ(before[emptied].sections, section) << "the segment that loses its one section";
    ASSERT_TRUE(tool(sibling(command[0]), std::vector<std::string>(command.begin() + 1, command.end()),
                     "removing " + section));
    ASSERT_TRUE(headers(output, &after));
    ASSERT_EQ(after.size(), before.size()) << output;
    for (size_t i = 0; i < before.size(); ++i) {
      const std::vector<std::string> a = after[i].columns(), b = before[i].columns();
      if (i != emptied) {
        EXPECT_EQ(a, b) << output << " row " << i;
        // A loadable segment that held the section as well keeps the rest.
        std::string rest = " " + before[i].sections + " ";
        const size_t at = rest.find(" " + section + " ");
        if (at != std::string::npos) rest.erase(at, section.size() + 1);
        rest = rest.size() > 2 ? rest.substr(1, rest.size() - 2) : "";
        EXPECT_EQ(after[i].sections, rest) << output << " row " << i;
        continue;
      }
      for (size_t c : {0, 2, 3, 6, 7}) EXPECT_EQ(a[c], b[c]) << output << " emptied row, column " << c;
      EXPECT_EQ(a[4], "0x000000") << output;
      EXPECT_EQ(a[5], "0x000000") << output;
      EXPECT_EQ(after[i].sections, "") << output;
    }
  }
};

TEST_F(StrippedSegments, RemovingASectionKeepsTheOtherProgramHeaders) {
  std::string missing = missing_packages(c_requirements()) + missing_packages(cxx_requirements()) +
                        missing_packages(dynamic_requirements()) + missing_packages(cxx_dynamic_requirements());
  ASSERT_TRUE(missing.empty()) << missing;
  const Program &p = program_named("classes");
  const std::string object_file = object(p, true, Objects::kAssembled);
  ASSERT_FALSE(object_file.empty());
  std::vector<std::string> args = {"-m", "elf64lriscv", "--eh-frame-hdr", "-o", "thrower"};
  for (const std::string &in : link_inputs(p, Linking::kDynamic, {object_file})) args.push_back(in);
  ASSERT_TRUE(tool(ZELK_PATH, args, "the link"));

  // The program's note segment holds .note.ABI-tag alone; its other headers stay.
  std::vector<Row> rows;
  ASSERT_TRUE(headers("thrower", &rows));
  size_t note = rows.size();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].type == "NOTE") note = i;
  remove_and_compare({"wendrix", "--remove-section=.note.ABI-tag", "thrower", "thrower-stripped"}, "thrower",
                     "thrower-stripped", note, ".note.ABI-tag");

  // The system's unwinder library: its processor-specific segment holds .riscv.attributes
  // alone (row 0), its note segment .note.gnu.build-id alone (row 4).
  ASSERT_EQ(mkdir((dir() + "/attributes").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir() + "/build-id").c_str(), 0700), 0);
  const std::string libgcc = kLibDir + "/libgcc_s.so.1";
  remove_and_compare({"strip", "-R", ".riscv.attributes", "-o", "attributes/libgcc_s.so.1", libgcc}, libgcc,
                     "attributes/libgcc_s.so.1", 0, ".riscv.attributes");
  remove_and_compare({"wendrix", "--remove-section=.note.gnu.build-id", libgcc, "build-id/libgcc_s.so.1"}, libgcc,
                     "build-id/libgcc_s.so.1", 4, ".note.gnu.build-id");

  // Found first through the library path, each stripped library still unwinds the
  // program's exceptions.
  for (const char *lib : {"attributes", "build-id"}) {
    RunResult run = run_bounded(dir(), find_on_path("qemu-riscv64"),
                                {"-L", kSysroot, "-E", "LD_LIBRARY_PATH=" + dir() + "/" + lib, "./thrower-stripped"});
    EXPECT_EQ(run.out, p.expected_output()) << lib << "\n" << run.err;
    EXPECT_EQ(run.status, p.expected_status) << lib << "\n" << run.err;
  }
}

// Moving every section's load address by one amount keeps a linked program whole: each
// header with an address keeps its virtual address, file bytes and alignment, its physical
// address moves by that amount, and the program still runs.
class MovedLoadAddresses : public StrippedSegments {};

TEST_F(MovedLoadAddresses, ProgramsStillRun) {
  std::string missing = missing_packages(c_requirements()) + missing_packages(dynamic_requirements());
  ASSERT_TRUE(missing.empty()) << missing;
  const Program &p = program_named("hello");
  const std::string object_file = object(p, true, Objects::kAssembled);
  ASSERT_FALSE(object_file.empty());
  for (Linking linking : {Linking::kStatic, Linking::kDynamic}) {
    const std::string name = linking == Linking::kStatic ? "moved-static" : "moved-dynamic";
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", name};
    args.push_back(linking == Linking::kStatic ? "-static" : "--eh-frame-hdr");
    for (const std::string &in : link_inputs(p, linking, {object_file})) args.push_back(in);
    ASSERT_TRUE(tool(ZELK_PATH, args, "the link"));
    ASSERT_TRUE(tool(sibling("wendrix"), {"--change-section-lma", "*+0x1000", name, name + "-moved"},
                     "moving the load addresses"));
    std::vector<Row> before, after;
    ASSERT_TRUE(headers(name, &before));
    ASSERT_TRUE(headers(name + "-moved", &after));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      std::vector<std::string> a = after[i].columns(), b = before[i].columns();
      const uint64_t vaddr = std::stoull(b[2], nullptr, 16), paddr = std::stoull(b[3], nullptr, 16);
      EXPECT_EQ(std::stoull(a[3], nullptr, 16), vaddr != 0 || paddr != 0 ? paddr + 0x1000 : paddr)
          << name << " row " << i;
      a[3] = b[3];
      EXPECT_EQ(a, b) << name << " row " << i;
      EXPECT_EQ(after[i].sections, before[i].sections) << name << " row " << i;
    }
    std::vector<std::string> qemu_args;
    if (linking == Linking::kDynamic) qemu_args = {"-L", kSysroot};
    qemu_args.push_back("./" + name + "-moved");
    RunResult run = run_bounded(dir(), find_on_path("qemu-riscv64"), qemu_args);
    EXPECT_EQ(run.out, p.expected_output());
    EXPECT_EQ(run.status, p.expected_status) << run.err;
  }
}

// The listers name a dynamic program's references with the version they need, one '@'
// (the version comes from .gnu.version_r), after the name in every format of sylvo, as
// quirnel's relocations and yorrick's dynamic symbols do; the C library's own default
// versions keep two, its older (hidden) ones one. The C library gives the program
// __libc_start_main at GLIBC_2.34 (crt1.o calls it) and the allocator and printf at the
// riscv64 port's first version, GLIBC_2.27.
class ListedVersions : public RealLink {};

TEST_F(ListedVersions, ReferencesTakeOneAtInEveryFormat) {
  std::string missing = missing_packages(c_requirements()) + missing_packages(dynamic_requirements());
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string hello = object(program_named("hello"), true, Objects::kAssembled);
  ASSERT_FALSE(hello.empty());
  std::vector<std::string> args = {"-m", "elf64lriscv", "--eh-frame-hdr", "-o", "hello-versions"};
  for (const std::string &in : link_inputs(program_named("hello"), Linking::kDynamic, {hello})) args.push_back(in);
  ASSERT_TRUE(tool(ZELK_PATH, args, "the link"));

  auto listing = [&](const std::string &program, const std::vector<std::string> &options) {
    RunResult r = run_bounded(dir(), sibling(program), options);
    EXPECT_EQ(r.status, 0) << program << " " << joined(options) << ": " << r.err;
    return r.out;
  };
  struct Expect {
    std::string program;
    std::vector<std::string> options;
    std::vector<std::string> lines;
  };
  const std::string libc = kLibDir + "/libc.so.6";
  const Expect expects[] = {
      {"sylvo", {"-D", "hello-versions"},
       {"                 U __libc_start_main@GLIBC_2.34", "                 U printf@GLIBC_2.27",
        "                 U malloc@GLIBC_2.27", "                 U free@GLIBC_2.27"}},
      {"sylvo", {"-D", "-P", "hello-versions"},
       {"__libc_start_main@GLIBC_2.34 U         ", "printf@GLIBC_2.27 U         "}},
      {"sylvo", {"-D", "-f", "sysv", "hello-versions"},
       {"__libc_start_main@GLIBC_2.34|                |   U  |              FUNC|                |     |*UND*",
        "printf@GLIBC_2.27   |                |   U  |              FUNC|                |     |*UND*"}},
      {"quirnel", {"-R", "hello-versions"}, {"printf@GLIBC_2.27", "__libc_start_main@GLIBC_2.34"}},
      {"yorrick", {"--dyn-syms", "-W", "hello-versions"}, {"printf@GLIBC_2.27", "__libc_start_main@GLIBC_2.34"}},
  };
  for (const Expect &e : expects) {
    const std::string out = listing(e.program, e.options);
    for (const std::string &line : e.lines) {
      // A whole line for sylvo; the last column of quirnel's relocations; in yorrick's
      // symbol table the name, then the version's index in parentheses.
      const std::string wanted = (e.program == "sylvo" ? "\n" : " ") + line + (e.program == "yorrick" ? " (" : "\n");
      EXPECT_NE(("\n" + out).find(wanted), std::string::npos) << e.program << " " << joined(e.options) << ": "
                                                               << line << "\n" << out;
    }
    EXPECT_EQ(out.find("@@"), std::string::npos) << e.program << " " << joined(e.options) << "\n" << out;
  }

  // The C library itself: its current __libc_start_main is the default version, the
  // one from before GLIBC_2.34 is kept hidden beside it.
  for (const std::string &format : {"bsd", "posix"}) {
    const std::string out = "\n" + listing("sylvo", {"-D", "-f", format, libc});
    const std::string now = format == "bsd" ? " T __libc_start_main@@GLIBC_2.34\n" : "\n__libc_start_main@@GLIBC_2.34 T ";
    const std::string old = format == "bsd" ? " T __libc_start_main@GLIBC_2.27\n" : "\n__libc_start_main@GLIBC_2.27 T ";
    EXPECT_NE(out.find(now), std::string::npos) << format;
    EXPECT_NE(out.find(old), std::string::npos) << format;
  }
}

// The variants every program is linked in: one line each.
std::vector<Variant> variants_of(const std::string &program, bool with_floats_only_plain = false) {
  std::vector<Variant> v = {
      {"static", program, Linking::kStatic, Mode::kPlain},
      {"static_yardstick", program, Linking::kStatic, Mode::kPlain, Linker::kYardstick},
  };
  if (!with_floats_only_plain) {
    v.push_back({"static_gc_sections", program, Linking::kStatic, Mode::kGcSections});
    v.push_back({"static_relocatable_first", program, Linking::kStatic, Mode::kRelocatableFirst});
    v.push_back({"static_no_relax", program, Linking::kStatic, Mode::kNoRelax});
    v.push_back({"static_archive", program, Linking::kStatic, Mode::kArchive});
    v.push_back({"static_emit_relocs", program, Linking::kStatic, Mode::kEmitRelocs});
    v.push_back({"dynamic", program, Linking::kDynamic, Mode::kPlain});
    v.push_back({"dynamic_yardstick", program, Linking::kDynamic, Mode::kPlain, Linker::kYardstick});
    v.push_back({"dynamic_gc_sections", program, Linking::kDynamic, Mode::kGcSections});
    v.push_back({"dynamic_relocatable_first", program, Linking::kDynamic, Mode::kRelocatableFirst});
    v.push_back({"dynamic_no_relax", program, Linking::kDynamic, Mode::kNoRelax});
    v.push_back({"dynamic_emit_relocs", program, Linking::kDynamic, Mode::kEmitRelocs});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(hello, RealLink, ::testing::ValuesIn(variants_of("hello")), variant_name);
INSTANTIATE_TEST_SUITE_P(features, RealLink, ::testing::ValuesIn(variants_of("features")), variant_name);
INSTANTIATE_TEST_SUITE_P(classes, RealLink, ::testing::ValuesIn(variants_of("classes")), variant_name);
// Copy relocations exist only in dynamic links.
INSTANTIATE_TEST_SUITE_P(copies, RealLink,
                         ::testing::Values(Variant{"dynamic", "copies", Linking::kDynamic, Mode::kPlain},
                                           Variant{"dynamic_yardstick", "copies", Linking::kDynamic, Mode::kPlain,
                                                   Linker::kYardstick}),
                         variant_name);

// A class derived from a library class, and data words pointing at the library, need a
// shared library to point into: dynamic links only. Built with position-independent code
// the words become dynamic relocations; built without, the objects that code reads become
// copies and the words point at those.
std::vector<Variant> derived_variants() {
  std::vector<Variant> v;
  for (const char *program : {"derived", "derived_nopic"}) {
    const std::string prefix = std::string(program) == "derived" ? "" : "nopic_";
    v.push_back({prefix + "dynamic", program, Linking::kDynamic, Mode::kPlain});
    v.push_back({prefix + "dynamic_yardstick", program, Linking::kDynamic, Mode::kPlain, Linker::kYardstick});
    v.push_back({prefix + "dynamic_gc_sections", program, Linking::kDynamic, Mode::kGcSections});
    v.push_back({prefix + "dynamic_relocatable_first", program, Linking::kDynamic, Mode::kRelocatableFirst});
    v.push_back({prefix + "dynamic_no_relax", program, Linking::kDynamic, Mode::kNoRelax});
    v.push_back({prefix + "dynamic_archive", program, Linking::kDynamic, Mode::kArchive});
    v.push_back({prefix + "dynamic_emit_relocs", program, Linking::kDynamic, Mode::kEmitRelocs});
  }
  return v;
}
INSTANTIATE_TEST_SUITE_P(derived, RealLink, ::testing::ValuesIn(derived_variants()), variant_name);

std::vector<Variant> float_variants() {
  std::vector<Variant> v;
  for (const char *level : {"O0", "O2"}) {
    const std::string program = std::string("floats_") + level;
    for (Variant x : variants_of(program, true)) {
      x.name = std::string(level) + "_" + x.name;
      v.push_back(x);
    }
    // The compiler's own objects, as the compiler lays out their constant sections.
    v.push_back({std::string(level) + "_static_compiled", program, Linking::kStatic, Mode::kPlain, Linker::kZelk,
                 Objects::kCompiled});
  }
  return v;
}
INSTANTIATE_TEST_SUITE_P(floats, RealLink, ::testing::ValuesIn(float_variants()), variant_name);

// A wrapper defined after the object that calls the wrapped function has been read: the
// program's own object calls puts before the C library, read later, defines it.
INSTANTIATE_TEST_SUITE_P(wrapped, RealLink, ::testing::ValuesIn(variants_of("wrapped", true)), variant_name);

// Vector objects straight from the compiler, their arch attributes merged with the C
// library's, statically and through a relocatable link.
INSTANTIATE_TEST_SUITE_P(vector, RealLink,
                         ::testing::Values(Variant{"static_compiled", "vector", Linking::kStatic, Mode::kPlain,
                                                   Linker::kZelk, Objects::kCompiled},
                                           Variant{"static_relocatable_first_compiled", "vector", Linking::kStatic,
                                                   Mode::kRelocatableFirst, Linker::kZelk, Objects::kCompiled}),
                         variant_name);

}  // namespace
}  // namespace real_tests
