// Each command-line option as its effect shows in what zelk writes: the symbols, sections,
// segments and header of the output (read back with sylvo and yorrick), the map on standard
// output and the messages on standard error.
#include <string>
#include <vector>

#include "run_checks.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::tool;
using zelk_tests::zelk;

// One symbol per basic section, so address options can be checked one at a time: _start for
// -Ttext, d for -Tdata and --section-start, b for -Tbss. The nop assembles to 2 bytes and the data
// word takes 4, which gives the file size 0x00006 that the -N row expects. The memory size beside
// it, 0x0000c, is larger because .bss takes up memory but no file bytes.
const char *const kStart =
    "\t.text\n\t.globl _start\n_start:\n\tnop\n\t.data\nd:\t.word 1\n\t.bss\nb:\t.word 0\n";

// The inputs every case draws on, made once.
bool make_inputs(const ScratchDir &dir) {
  struct source {
    // Relative to the scratch directory. The same name turns up inside expected messages, such as
    // "c2.o and c1.o: warning", so renaming an object means changing those rows too.
    const char *object;
    const char *text;
    // Empty for q64.o alone, which leaves the target to the assembler's defaults. The
    // incompatible-library rows need that object to be one the 32-bit link refuses.
    std::vector<std::string> options;
  };
  // The "c" in the architecture string allows compressed instructions, so each nop takes 2 bytes
  // instead of 4. Expected addresses count on it: dup is first defined at .text+0x2 after one nop,
  // and .orph lands at 0x10076, 2 bytes past a _start at 0x10074.
  const std::vector<std::string> rv32 = {"-march=rv32imac", "-mabi=ilp32"};
  // Objects are shared between rows, so a change to one text can move addresses expected
  // elsewhere. For example, the 2 bytes of start.o put sb at 2 and sa at 4 when srt.o follows it.
  // Some objects only work as pairs: c1.o and c2.o declare the same common, dup1.o and dup2.o
  // define the same symbol, and or1.o and or2.o carry the same section, which no default output
  // section claims.
  const source sources[] = {
      {"start.o", kStart, rv32},
      {"order.o", "\t.text\n\t.globl _start\n_start:\tnop\n\t.globl zz\nzz:\tnop\n\t.globl aa\naa:\tnop\n"
                  "\t.globl mm\nmm:\tnop\n", rv32},
      {"n.o", "\t.text\n\t.globl _start\n_start:\tnop\n\t.section .extra,\"a\"\nhere:\t.word 1, 2\n", rv32},
      {"useq.o", "\t.text\n\t.globl _start\n_start:\n\tcall qf\n", rv32},
      {"q.o", "\t.text\n\t.globl qf\nqf:\tret\n", rv32},
      {"q64.o", "\t.text\n\t.globl qf\nqf:\tret\n", {}},
      {"r3.o", "\t.text\n\t.globl _start\n_start:\n\tcall f1\n\tcall f2\n\tcall f3\n", rv32},
      {"r2.o", "\t.text\n\t.globl f1\nf1:\tcall f2\n\tcall f3\n", rv32},
      {"undef.o", "\t.text\n\t.globl _start\n_start:\n\tcall missing\n", rv32},
      {"cxx.o", "\t.text\n\t.globl _start\n_start:\n\tcall _Z3foov\n", rv32},
      {"c1.o", "\t.comm c,4,4\n", rv32},
      {"c2.o", "\t.comm c,4,4\n", rv32},
      {"dup1.o", "\t.text\n\t.globl _start\n_start:\tnop\n\t.globl dup\ndup:\tnop\n", rv32},
      {"dup2.o", "\t.text\n\t.globl dup\ndup:\tnop\n", rv32},
      {"grp.o", "\t.section .text.g,\"axG\",@progbits,g,comdat\n\t.globl g\ng:\tnop\n", rv32},
      {"gc.o", "\t.text\n\t.globl _start\n_start:\tnop\n\t.section .text.unused,\"ax\"\n\t.globl unused\n"
               "unused:\tnop\n", rv32},
      {"gone.o", "\t.text\n\t.globl _start\n_start:\tnop\n\t.section .gone,\"a\"\n\t.globl g\ng:\t.word 1\n", rv32},
      {"al.o", "\t.text\n\t.globl _start\n_start:\tnop\n\t.data\n\t.p2align 4\nd:\t.word 1\n", rv32},
      {"eh.o", "\t.text\n\t.globl _start\n_start:\n\t.cfi_startproc\n\tnop\n\t.cfi_endproc\n", rv32},
      {"cm.o", "\t.comm ca,1,1\n\t.comm cb,8,8\n\t.comm cc,4,4\n", rv32},
      {"srt.o", "\t.section .text.b,\"ax\"\nsb:\tnop\n\t.section .text.a,\"ax\"\nsa:\tnop\n", rv32},
      {"or1.o", "\t.section .orph,\"a\"\n\t.word 1\n", rv32},
      {"or2.o", "\t.section .orph,\"a\"\n\t.word 2\n", rv32},
      {"m1.o", "\t.globl m1\nm1:\tnop\n", rv32},
      {"m2.o", "\t.globl m2\nm2:\tnop\n", rv32},
  };
  // Assembly comes before everything else because the archives below are built from these objects
  // and unk.o is a patched copy of m1.o. The first failure ends the setup, and the test then stops
  // at its assertion.
  for (const source &s : sources)
    if (!zelk_tests::assemble(dir, s.object, s.text, s.options)) return false;
  // Local labels reach the object only with -L.
  if (!zelk_tests::assemble(dir, "loc.o", "\t.text\n\t.globl _start\n_start:\tnop\nloc:\tnop\n.Lx:\tnop\n",
                            {"-march=rv32imac", "-mabi=ilp32", "-L"}))
    return false;
  // Each directory gives the library search a different result: lib has a shared and a static
  // candidate, lib64 only an incompatible archive, and arch only a name with a suffix. ylib and
  // sub hold plain usable copies, reached through -Y or -L and through SEARCH_DIR. They have to
  // exist before the archives are written into them.
  for (const char *sub : {"lib", "lib64", "ylib", "sub", "arch"}) mkdir((dir.path() + "/" + sub).c_str(), 0755);
  // Every libq.a has the same member name and symbol, so a row can tell which directory was
  // searched only by whether qf resolves or by the path in a message. Nothing refers to m1 or m2,
  // so w1.a and w2.a add their members only under --whole-archive, which is what the
  // --no-whole-archive and --pop-state rows depend on.
  if (!zelk_tests::archive(dir, "lib/libq.a", {"q.o"}) || !zelk_tests::archive(dir, "ylib/libq.a", {"q.o"}) ||
      !zelk_tests::archive(dir, "sub/libq.a", {"q.o"}) || !zelk_tests::archive(dir, "lib64/libq.a", {"q64.o"}) ||
      !zelk_tests::archive(dir, "w1.a", {"m1.o"}) || !zelk_tests::archive(dir, "w2.a", {"m2.o"}) ||
      !zelk_tests::archive(dir, "arch/libqfoo.a", {"q.o"}))
    return false;
  // An object whose machine (e_machine, at offset 18) is none: its architecture is unknown.
  std::string unknown = zelk_tests::read_file(dir.path() + "/m1.o");
  // Bytes 18 and 19 are both overwritten next, so the string must hold at least 20 bytes. A
  // shorter one counts as a failed setup instead of being indexed past its end.
  if (unknown.size() < 20) return false;
  // Both bytes of the 16-bit field are cleared, which makes it zero in either byte order. The rest
  // of the object stays as assembled, so the machine is the only thing the link can object to.
  unknown[18] = unknown[19] = 0;
  dir.write("unk.o", unknown);
  // Found before the archive when shared libraries are searched for; not a library at all.
  dir.write("lib/libq.so", std::string("not a library\n"));
  // Passed as an ordinary input rather than with -T, so it adds a search directory while the
  // default layout stays in force. It stands before -lq on the command line, and the -nostdlib row
  // shows the same directory being ignored.
  dir.write("dirs.ld", std::string("SEARCH_DIR(sub)\n"));
  // The .extra section of n.o holds two words, 8 bytes, against a region of 4, hence the expected
  // overflow by 4 bytes. The rom region has ample space, so .extra is the only section that can
  // fail to fit.
  dir.write("n.ld", std::string("MEMORY { rom : ORIGIN = 0x10000, LENGTH = 0x100\n"
                                "         tiny : ORIGIN = 0x20000, LENGTH = 4 }\n"
                                "SECTIONS { .text : { *(.text) } > rom  .extra : { *(.extra) } > tiny }\n"));
  // The second argument is the value used when the command line doesn't set the segment, so mark
  // is 0x123 by default and 0x5000 with -Trodata-segment 0x5000. No address is given for .text,
  // which puts _start at 0; the row that combines --default-script with -T uses that to show that
  // -T wins.
  dir.write("seg.ld", std::string("mark = SEGMENT_START(\"rodata-segment\", 0x123);\n"
                                  "SECTIONS { .text : { *(.text) } }\n"));
  // The wildcard .text.* matches both sections of srt.o, which lists .text.b before .text.a.
  // Without sorting, sb comes first at 2 and sa follows at 4; sorting by name swaps the two
  // addresses.
  dir.write("srt.ld", std::string("SECTIONS { .text : { *(.text) *(.text.*) } }\n"));
  // The address is unlike any default one, so _start at 0x30000 proves that this script was used.
  dir.write("def.ld", std::string("SECTIONS { .text 0x30000 : { *(.text) } }\n"));
  // The section is thrown away by the script itself, without --gc-sections, so the map has a
  // discarded input section to list or to leave out.
  dir.write("disc.ld", std::string("SECTIONS { .text : { *(.text) } /DISCARD/ : { *(.text.unused) } }\n"));
  // Unlike the script above, this one drops a section that defines a global, g. The
  // --strip-discarded rows turn on whether that symbol still reaches the output.
  dir.write("gone.ld", std::string("SECTIONS { .text : { *(.text) } /DISCARD/ : { *(.gone) } }\n"));
  // The location counter is set to an odd address on purpose. The .data of al.o is aligned to 16
  // bytes, so its start moves from 0x20001 to 0x20010, the change of 15 that the warning reports.
  dir.write("al.ld", std::string("SECTIONS { .text 0x10000 : { *(.text) } . = 0x20001; .data : { *(.data) } }\n"));
  // Both sections start at the same address and neither is empty in al.o, so they are certain to
  // overlap.
  dir.write("ov.ld", std::string("SECTIONS { .text 0x10000 : { *(.text) } .data 0x10000 : { *(.data) } }\n"));
  // The three names are the default, big-endian and little-endian formats. Only the big-endian one
  // is unknown, so -EB fails while -EL links, which shows which name each option picked.
  dir.write("fmt.ld", std::string("OUTPUT_FORMAT(\"elf32-littleriscv\", \"elf32-nonesuch\", \"elf32-littleriscv\")\n"
                                  "SECTIONS { .text : { *(.text) } }\n"));
  // Reached only when every object and archive was made and the patched object was long enough.
  return true;
}

// What a case looks at: the map or text on standard output, the messages, or the output
// file "out" through a reader.
enum class shows { out, err, symbols, by_address, symbol_table, sections, segments, header };

// One link and what it must show. Rows are filled in by position, so a new field has to go at the
// end or every row must change.
struct option_case {
  // Names the row in the failure trace and in the message printed when a reader fails.
  const char *what;
  // The whole command line after the program name, in order. The --print-output-format rows leave
  // out "-o out" because they only print a name and have no inputs.
  std::vector<std::string> args;
  // The expected exit status also sets how strict the row is: with 0, and any view but the
  // messages, standard error must be empty.
  int status;
  // Views other than out and err need a link that wrote its output file, so a row expecting
  // failure should look at one of those two.
  shows view;
  std::vector<std::string> shown;  // each found, in this order
  // Text that must not occur in the view. Rows often include the leading space and the newline, as
  // in " g\n", so that a short name can't match inside a longer one.
  std::vector<std::string> absent;
};

// Turns the row's view into one string to search. The two streams come straight from the finished
// link, while every other view runs a reader on the output file, which must exist by then.
std::string view_of(const ScratchDir &dir, const option_case &c, const RunResult &r) {
  // The arguments are taken by value, so adding the file name changes only this call's list.
  auto read = [&](const std::string &program, std::vector<std::string> args) {
    // The file name goes last, after the reader's options, and must match the one given to -o.
    args.push_back("out");
    RunResult v = tool(program, dir, args);
    // A non-fatal check is needed here because the lambda returns a string, and googletest's
    // ASSERT macros work only in functions returning void. After a failure the text read so far is
    // still compared.
    EXPECT_EQ(v.status, 0) << c.what << ": " << v.err;
    return v.out;
  };
  // There is no default case, so compilers that check switches over enums can point out a new view
  // that isn't handled.
  switch (c.view) {
    case shows::out: return r.out;
    case shows::err: return r.err;
    // This listing isn't in address order: the --discard-none row expects .Lx before loc, although
    // loc is defined first. Rows about placement should use by_address instead.
    case shows::symbols: return read("sylvo", {});
    // Listing by address turns the order of the expected strings into a check of layout, as the
    // --sort-common and --sort-section rows need.
    case shows::by_address: return read("sylvo", {"-n"});
    // Shows the entries in the order they are stored. The hash table rows need this, since a
    // sorted listing would look the same for any bucket count.
    case shows::symbol_table: return read("yorrick", {"-s"});
    // The wide form keeps a section on one line, so a row can match name, type, address, offset
    // and size as a single string.
    case shows::sections: return read("yorrick", {"-S", "-W"});
    // The wide form is needed here as well: the -N row matches file size, memory size, flags and
    // alignment as one string, "0x00006 0x0000c RWE 0x2".
    case shows::segments: return read("yorrick", {"-l", "-W"});
    case shows::header: return read("yorrick", {"-h"});
  }
  // Reached only if the view holds a value outside the enumerators; it gives every path a return
  // value.
  return "";
}

// All rows share one directory and one set of inputs. Each row removes the old output, links,
// checks the status and messages, and then searches its view. A failing row doesn't stop the ones
// after it.
TEST(ZelkOptions, EachOptionShowsInTheOutput) {
  ScratchDir dir;
  // Fatal, unlike the checks in the loop: without the inputs nearly every row would fail for a
  // reason that has nothing to do with its option.
  ASSERT_TRUE(make_inputs(dir));
  // The name "out" is repeated in view_of and in the unlink below, and the three must agree.
  const std::vector<std::string> o = {"-o", "out"};
  auto with = [&](std::vector<std::string> args) {
    // Inserting at the front keeps the row's own arguments in order: {"-M", "order.o"} becomes -o
    // out -M order.o. That order matters, because options such as -Bstatic and --whole-archive
    // affect only the inputs after them.
    args.insert(args.begin(), o.begin(), o.end());
    return args;
  };
  // Many rows come in pairs, one with the default and one with the option, so a change in
  // behaviour can be tied to the option. Rows for a negated option first turn the opposite on,
  // because otherwise the default would give the same result. Addresses follow from the layout:
  // with -Ttext-segment 0x400000, _start is at 0x400074, after a 52-byte ELF32 header and two
  // 32-byte program headers, 116 bytes or 0x74.
  const option_case cases[] = {
      // The map lists a section's symbols by value; with --reduce-memory-overheads it walks the
      // link's symbol table (1021 buckets) instead, so the names come in bucket order of the
      // table's string hash: zz 154, _start 415, aa 475, mm 608.
      {"map by value", with({"-M", "order.o"}), 0, shows::out, {" _start\n", " zz\n", " aa\n", " mm\n"}, {}},
      {"--reduce-memory-overheads", with({"-M", "--reduce-memory-overheads", "order.o"}), 0, shows::out,
       {" zz\n", " _start\n", " aa\n", " mm\n"}, {}},
      // The output's global symbols follow the same table: 4051 buckets by default (mm 308,
      // aa 1645, _start 2015, zz 2700), 31 with --hash-size=31 (zz 14, _start 20, mm 21, aa 30).
      {"globals in bucket order", with({"order.o"}), 0, shows::symbol_table, {" mm\n", " aa\n", " _start\n", " zz\n"},
       {}},
      {"--hash-size", with({"--hash-size=31", "order.o"}), 0, shows::symbol_table,
       {" zz\n", " _start\n", " mm\n", " aa\n"}, {}},
      {"--reduce-memory-overheads and the symbol table", with({"--reduce-memory-overheads", "order.o"}), 0,
       shows::symbol_table, {" zz\n", " _start\n", " aa\n", " mm\n"}, {}},
      // A section that fits no region is dropped under --enable-non-contiguous-regions; its local
      // symbols say so with the warnings asked for.
      {"a region overflows", with({"-T", "n.ld", "n.o"}), 1, shows::err, {"region `tiny' overflowed by 4 bytes"}, {}},
      {"--enable-non-contiguous-regions", with({"-T", "n.ld", "--enable-non-contiguous-regions", "n.o"}), 0,
       shows::err, {}, {"discards"}},
      {"--enable-non-contiguous-regions-warnings",
       with({"-T", "n.ld", "--enable-non-contiguous-regions", "--enable-non-contiguous-regions-warnings", "n.o"}), 0,
       shows::err, {"zelk: warning: --enable-non-contiguous-regions discards section `.extra' from 'n.o'\n"}, {}},
      // Input search.
      {"-Y", with({"-Y", "P,nothere;ylib", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"shared library first", with({"-L", "lib", "useq.o", "-lq"}), 1, shows::err,
       {"zelk:lib/libq.so: file format not recognized"}, {}},
      {"-Bstatic", with({"-L", "lib", "-Bstatic", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"-dn", with({"-L", "lib", "-dn", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"-non_shared", with({"-L", "lib", "-non_shared", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"-static", with({"-L", "lib", "-static", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"-Bdynamic", with({"-L", "lib", "-Bstatic", "-Bdynamic", "useq.o", "-lq"}), 1, shows::err,
       {"zelk:lib/libq.so: file format not recognized"}, {}},
      {"-dy", with({"-L", "lib", "-Bstatic", "-dy", "useq.o", "-lq"}), 1, shows::err,
       {"zelk:lib/libq.so: file format not recognized"}, {}},
      {"-call_shared", with({"-L", "lib", "-Bstatic", "-call_shared", "useq.o", "-lq"}), 1, shows::err,
       {"zelk:lib/libq.so: file format not recognized"}, {}},
      {"-a archive", with({"-L", "lib", "-a", "archive", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"-a default", with({"-L", "lib", "-a", "archive", "-a", "default", "useq.o", "-lq"}), 1, shows::err,
       {"zelk:lib/libq.so: file format not recognized"}, {}},
      {"-a shared", with({"-L", "lib", "-a", "archive", "-a", "shared", "useq.o", "-lq"}), 1, shows::err,
       {"zelk:lib/libq.so: file format not recognized"}, {}},
      // An architecture name goes between the library's name and its suffix, lower-cased.
      {"no architecture", with({"-L", "arch", "useq.o", "-lq"}), 1, shows::err, {"zelk: cannot find -lq\n"}, {}},
      {"-A", with({"-A", "FOO", "-L", "arch", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"--architecture", with({"--architecture=foo", "-L", "arch", "useq.o", "-lq"}), 0, shows::symbols, {" T qf\n"},
       {}},
      {"-t", with({"-t", "-L", "lib", "-Bstatic", "useq.o", "-lq"}), 0, shows::out, {"useq.o\nlib/libq.a\n"},
       {"(lib/libq.a)q.o"}},
      {"--trace twice", with({"--trace", "--trace", "-L", "lib", "-Bstatic", "useq.o", "-lq"}), 0, shows::out,
       {"useq.o\nlib/libq.a\n(lib/libq.a)q.o\n"}, {}},
      {"SEARCH_DIR", with({"useq.o", "dirs.ld", "-lq"}), 0, shows::symbols, {" T qf\n"}, {}},
      {"-nostdlib", with({"-nostdlib", "useq.o", "dirs.ld", "-lq"}), 1, shows::err, {"zelk: cannot find -lq\n"}, {}},
      {"incompatible library", with({"-L", "lib64", "-L", "ylib", "useq.o", "-lq"}), 0, shows::err,
       {"zelk: skipping incompatible lib64/libq.a when searching for -lq\n"}, {}},
      {"--no-warn-search-mismatch", with({"--no-warn-search-mismatch", "-L", "lib64", "-L", "ylib", "useq.o", "-lq"}),
       0, shows::err, {}, {"skipping"}},
      // Diagnostics.
      {"--warn-common", with({"--warn-common", "start.o", "c1.o", "c2.o"}), 0, shows::err,
       {"zelk: c2.o and c1.o: warning: multiple common of `c'\n"}, {}},
      {"--fatal-warnings", with({"--warn-common", "--fatal-warnings", "start.o", "c1.o", "c2.o"}), 1, shows::err,
       {"multiple common of `c'"}, {}},
      {"--no-fatal-warnings", with({"--warn-common", "--fatal-warnings", "--no-fatal-warnings", "start.o", "c1.o", "c2.o"}),
       0, shows::err, {"multiple common of `c'"}, {}},
      {"--warn-unresolved-symbols", with({"--warn-unresolved-symbols", "undef.o"}), 0, shows::err,
       {"(.text+0x0): warning: undefined reference to `missing'\n"}, {}},
      {"--error-unresolved-symbols", with({"--warn-unresolved-symbols", "--error-unresolved-symbols", "undef.o"}), 1,
       shows::err, {"(.text+0x0): undefined reference to `missing'\n"}, {}},
      {"--unresolved-symbols=ignore-all", with({"--unresolved-symbols=ignore-all", "undef.o"}), 0, shows::symbols,
       {" T _start\n"}, {}},
      {"--unresolved-symbols=ignore-in-object-files", with({"--unresolved-symbols=ignore-in-object-files", "undef.o"}),
       0, shows::symbols, {" T _start\n"}, {}},
      {"--unresolved-symbols=ignore-in-shared-libs", with({"--unresolved-symbols=ignore-in-shared-libs", "undef.o"}), 1,
       shows::err, {"(.text+0x0): undefined reference to `missing'\n"}, {}},
      {"--unresolved-symbols=report-all", with({"--unresolved-symbols=ignore-all", "--unresolved-symbols=report-all",
                                                 "undef.o"}),
       1, shows::err, {"(.text+0x0): undefined reference to `missing'\n"}, {}},
      {"--no-undefined", with({"--unresolved-symbols=ignore-all", "--no-undefined", "undef.o"}), 1, shows::err,
       {"(.text+0x0): undefined reference to `missing'\n"}, {}},
      {"demangled", with({"cxx.o"}), 1, shows::err, {"undefined reference to `foo()'\n"}, {}},
      {"--no-demangle", with({"--no-demangle", "cxx.o"}), 1, shows::err, {"undefined reference to `_Z3foov'\n"}, {}},
      {"multiple definition", with({"dup1.o", "dup2.o"}), 1, shows::err,
       {"multiple definition of `dup'; dup1.o:(.text+0x2): first defined here\n"}, {}},
      {"--allow-multiple-definition", with({"--allow-multiple-definition", "dup1.o", "dup2.o"}), 0, shows::symbols,
       {" T dup\n"}, {}},
      {"--warn-section-align", with({"--warn-section-align", "-T", "al.ld", "al.o"}), 0, shows::err,
       {"zelk: warning: start of section .data changed by 15\n"}, {}},
      {"no alignment warning", with({"-T", "al.ld", "al.o"}), 0, shows::err, {}, {"changed by"}},
      {"overlapping sections", with({"-T", "ov.ld", "al.o"}), 1, shows::err, {"overlaps section .text"}, {}},
      {"--no-check-sections", with({"--no-check-sections", "-T", "ov.ld", "al.o"}), 0, shows::err, {}, {"overlaps"}},
      {"--check-sections", with({"--no-check-sections", "--check-sections", "-T", "ov.ld", "al.o"}), 1, shows::err,
       {"overlaps section .text"}, {}},
      {"-b", with({"-b", "nonesuch", "start.o"}), 1, shows::err, {"zelk: invalid VEXA target `nonesuch'\n"}, {}},
      {"-b elf32-littleriscv", with({"-b", "elf32-littleriscv", "start.o"}), 0, shows::symbols, {" T _start\n"}, {}},
      {"--just-symbols", with({"--just-symbols=q.o", "useq.o"}), 0, shows::symbols, {"00000000 A qf\n"}, {}},
      {"-R", with({"-R", "q.o", "useq.o"}), 0, shows::symbols, {"00000000 A qf\n"}, {}},
      {"unknown architecture", with({"start.o", "unk.o"}), 1, shows::err,
       {"zelk: unknown architecture of input file `unk.o' is incompatible with riscv output\n"}, {}},
      {"--accept-unknown-input-arch", with({"--accept-unknown-input-arch", "start.o", "unk.o"}), 0, shows::symbols,
       {" T _start\n"}, {}},
      {"--no-accept-unknown-input-arch",
       with({"--accept-unknown-input-arch", "--no-accept-unknown-input-arch", "start.o", "unk.o"}), 1, shows::err,
       {"unknown architecture of input file `unk.o'"}, {}},
      // A definition that -R makes absolute may repeat one of a linked object, unless
      // --disable-multiple-abs-defs.
      {"-R and the object", with({"-R", "q.o", "useq.o", "q.o"}), 0, shows::symbols, {"00000000 A qf\n"}, {}},
      {"--disable-multiple-abs-defs", with({"--disable-multiple-abs-defs", "-R", "q.o", "useq.o", "q.o"}), 1,
       shows::err, {"multiple definition of `qf'; q.o:(.text+0x0): first defined here\n"}, {}},
      {"--whole-archive", with({"start.o", "--whole-archive", "w1.a", "w2.a"}), 0, shows::symbols,
       {" T m1\n", " T m2\n"}, {}},
      {"--no-whole-archive", with({"start.o", "--whole-archive", "w1.a", "--no-whole-archive", "w2.a"}), 0,
       shows::symbols, {" T m1\n"}, {" m2\n"}},
      {"--pop-state", with({"start.o", "--push-state", "--whole-archive", "--pop-state", "w1.a"}), 0, shows::symbols,
       {" T _start\n"}, {" m1\n"}},
      // Commons, by size and alignment: cc (4), cb (8), ca (1) as read; largest alignment first, or
      // smallest first.
      {"commons as read", with({"start.o", "cm.o"}), 0, shows::by_address, {"00011088 B cc\n", "00011090 B cb\n",
       "00011098 B ca\n"}, {}},
      {"--sort-common", with({"--sort-common", "start.o", "cm.o"}), 0, shows::by_address,
       {"00011088 B cb\n", "00011090 B cc\n", "00011094 B ca\n"}, {}},
      {"--sort-common=ascending", with({"--sort-common=ascending", "start.o", "cm.o"}), 0, shows::by_address,
       {"00011088 B ca\n", "0001108c B cc\n", "00011090 B cb\n"}, {}},
      {"-r keeps commons", with({"-r", "c1.o"}), 0, shows::symbols, {"00000004 C c\n"}, {}},
      {"-d", with({"-r", "-d", "c1.o"}), 0, shows::symbols, {"00000000 B c\n"}, {}},
      {"-dc", with({"-r", "-dc", "c1.o"}), 0, shows::symbols, {"00000000 B c\n"}, {}},
      {"-dp", with({"-r", "-dp", "c1.o"}), 0, shows::symbols, {"00000000 B c\n"}, {}},
      // Addresses and scripts.
      {"-Ttext", with({"-Ttext", "0x20000", "start.o"}), 0, shows::symbols, {"00020000 T _start\n"}, {}},
      {"--section-start", with({"--section-start", ".data=0x50000", "start.o"}), 0, shows::symbols,
       {"00050000 d d\n"}, {}},
      {"sections as read", with({"-T", "srt.ld", "start.o", "srt.o"}), 0, shows::by_address,
       {"00000002 t sb\n", "00000004 t sa\n"}, {}},
      {"--sort-section name", with({"--sort-section", "name", "-T", "srt.ld", "start.o", "srt.o"}), 0, shows::by_address,
       {"00000002 t sa\n", "00000004 t sb\n"}, {}},
      {"orphans merged", with({"start.o", "or1.o", "or2.o"}), 0, shows::sections,
       {"] .orph             PROGBITS        00010076 000076 000008 "}, {}},
      {"--unique", with({"--unique", "start.o", "or1.o", "or2.o"}), 0, shows::sections,
       {"] .orph             PROGBITS        00010076 000076 000004 ", "] .orph             PROGBITS        0001007a "},
       {}},
      {"--unique=SECTION", with({"--unique=.orph", "start.o", "or1.o", "or2.o"}), 0, shows::sections,
       {"] .orph             PROGBITS        00010076 000076 000004 ", "] .orph             PROGBITS        0001007a "},
       {}},
      {"-Tdata", with({"-Tdata", "0x30000", "start.o"}), 0, shows::symbols, {"00030000 d d\n"}, {}},
      {"-Tbss", with({"-Tbss", "0x40000", "start.o"}), 0, shows::symbols, {"00040000 b b\n"}, {}},
      {"-Ttext-segment", with({"-Ttext-segment", "0x400000", "start.o"}), 0, shows::symbols,
       {"00400074 T _start\n"}, {}},
      {"-Tldata-segment", with({"-Tldata-segment", "0x900000", "start.o"}), 0, shows::symbols,
       {"00900000 B _end\n"}, {}},
      {"SEGMENT_START default", with({"-T", "seg.ld", "start.o"}), 0, shows::symbols, {"00000123 ", " mark\n"}, {}},
      {"-Trodata-segment", with({"-Trodata-segment", "0x5000", "-T", "seg.ld", "start.o"}), 0, shows::symbols,
       {"00005000 ", " mark\n"}, {}},
      {"-dT", with({"-dT", "def.ld", "start.o"}), 0, shows::symbols, {"00030000 T _start\n"}, {}},
      {"--default-script", with({"--default-script", "def.ld", "start.o"}), 0, shows::symbols,
       {"00030000 T _start\n"}, {}},
      {"--default-script under -T", with({"--default-script=def.ld", "-T", "seg.ld", "start.o"}), 0, shows::symbols,
       {"00000000 T _start\n"}, {}},
      {"-EB", with({"-EB", "-T", "fmt.ld", "start.o"}), 1, shows::err, {"target elf32-nonesuch not found"}, {}},
      {"-EL", with({"-EL", "-T", "fmt.ld", "start.o"}), 0, shows::header, {"ELF32"}, {}},
      // Output kinds and layout.
      {"-i", with({"-i", "start.o"}), 0, shows::header, {"REL (Relocatable file)"}, {}},
      {"-Ur", with({"-Ur", "start.o"}), 0, shows::header, {"REL (Relocatable file)"}, {}},
      {"--task-link", with({"--task-link", "sym", "start.o"}), 0, shows::header, {"REL (Relocatable file)"}, {}},
      {"-N", with({"-N", "start.o"}), 0, shows::segments, {"0x00006 0x0000c RWE 0x2"}, {"R E 0x1000"}},
      {"--no-omagic", with({"-N", "--no-omagic", "start.o"}), 0, shows::segments, {"R E 0x1000", "RW  0x1000"},
       {"RWE"}},
      {"-n", with({"-n", "start.o"}), 0, shows::segments, {"0x01006 0x0100c RWE 0x2"}, {}},
      {"groups kept by -r", with({"-r", "grp.o"}), 0, shows::sections, {"] .group ", " AXG "}, {}},
      {"--force-group-allocation", with({"-r", "--force-group-allocation", "grp.o"}), 0, shows::sections,
       {"] .text.g "}, {"GROUP", "AXG"}},
      {"--split-by-reloc", with({"-r", "--split-by-reloc=2", "r3.o", "r2.o"}), 0, shows::sections,
       {"] .text ", "] .rela.text ", "] .text.0 ", "] .rela.text.0 "}, {}},
      {"--split-by-file", with({"-r", "--split-by-file", "r3.o", "r2.o"}), 0, shows::sections,
       {"] .text ", "] .text.0 ", "] .rela.text.0 "}, {}},
      {"no split", with({"-r", "r3.o", "r2.o"}), 0, shows::sections, {"] .rela.text "}, {".text.0"}},
      {"--eh-frame-hdr", with({"--eh-frame-hdr", "eh.o"}), 0, shows::sections, {"] .eh_frame_hdr "}, {}},
      {"--traditional-format", with({"--eh-frame-hdr", "--traditional-format", "eh.o"}), 0, shows::sections,
       {"] .eh_frame "}, {".eh_frame_hdr"}},
      // Sections and symbols dropped.
      {"--gc-sections", with({"--gc-sections", "gc.o"}), 0, shows::symbols, {" T _start\n"}, {"unused"}},
      {"--no-gc-sections", with({"--gc-sections", "--no-gc-sections", "gc.o"}), 0, shows::symbols, {" T unused\n"}, {}},
      {"--gc-keep-exported", with({"--gc-sections", "--gc-keep-exported", "gc.o"}), 0, shows::symbols,
       {" T unused\n"}, {}},
      {"--print-gc-sections", with({"--gc-sections", "--print-gc-sections", "gc.o"}), 0, shows::out,
       {"zelk: removing unused section '.text.unused' in file 'gc.o'\n"}, {}},
      {"--no-print-gc-sections", with({"--gc-sections", "--print-gc-sections", "--no-print-gc-sections", "gc.o"}), 0,
       shows::out, {}, {"removing"}},
      {"--print-map-discarded", with({"--print-map-discarded", "-M", "-T", "disc.ld", "gc.o"}), 0, shows::out,
       {"Discarded input sections\n\n .text.unused "}, {}},
      {"--no-print-map-discarded", with({"--no-print-map-discarded", "-M", "-T", "disc.ld", "gc.o"}), 0, shows::out,
       {"Linker script and memory map"}, {"Discarded input sections"}},
      {"--strip-discarded", with({"-T", "gone.ld", "gone.o"}), 0, shows::symbols, {" T _start\n"}, {" g\n"}},
      {"--no-strip-discarded", with({"--no-strip-discarded", "-T", "gone.ld", "gone.o"}), 0, shows::symbols,
       {" A g\n"}, {}},
      {"--strip-discarded again", with({"--no-strip-discarded", "--strip-discarded", "-T", "gone.ld", "gone.o"}), 0,
       shows::symbols, {" T _start\n"}, {" g\n"}},
      {"-X", with({"-X", "loc.o"}), 0, shows::symbols, {" t loc\n"}, {".Lx"}},
      {"--discard-none", with({"--discard-none", "loc.o"}), 0, shows::symbols, {" t .Lx\n", " t loc\n"}, {}},
      {"-x", with({"-x", "loc.o"}), 0, shows::symbols, {" T _start\n"}, {" loc\n", ".Lx"}},
      // Information.
      {"--print-output-format", {"--print-output-format"}, 0, shows::out, {"elf32-littleriscv\n"}, {}},
      {"--print-output-format -m", {"--print-output-format", "-m", "elf64lriscv"}, 0, shows::out,
       {"elf64-littleriscv\n"}, {}},
      {"--pic-executable", with({"--pic-executable", "start.o"}), 1, shows::err, {"zelk: -pie not supported\n"}, {}},
  };
  for (const option_case &c : cases) {
    // Adds the row's name to any failure in this pass, including those raised inside the helpers.
    SCOPED_TRACE(c.what);
    // Without this, a link that wrote nothing could pass on the file left by the row before. On
    // the first pass there is no file yet, and the failed unlink does no harm.
    unlink((dir.path() + "/out").c_str());
    RunResult r = zelk(dir, c.args);
    // The messages are printed with a mismatch, since they usually say why the link ended
    // differently.
    EXPECT_EQ(r.status, c.status) << r.err;
    // A link expected to succeed must also be silent, so a stray warning fails the row even if the
    // output is right. Rows that view the messages are exempt, because a warning may be just what
    // they look for.
    if (c.view != shows::err && c.status == 0) EXPECT_EQ(r.err, "");
    // Tests the actual status, not the expected one. After an unexpected failure there may be no
    // output to read, and the status check has already reported it. The two stream views carry on,
    // since their text comes from the run itself.
    if (r.status != 0 && c.view != shows::err && c.view != shows::out) continue;
    std::string text = view_of(dir, c, r);
    // The order of the strings is part of the check: the "map by value" and
    // --reduce-memory-overheads rows list the same four names and differ only in sequence. With no
    // strings to show, a row checks only that the unwanted text is absent.
    program_tests::expect_shown_in_order(text, c.shown, c.absent);
  }
}

}  // namespace
