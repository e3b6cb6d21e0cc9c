// wendrix and strip run end to end on generated objects and archives: the
// strip levels, section and symbol rules, output formats, archives, note
// merging, the command lines and what a failed copy leaves behind. Results
// are read back through the object-file library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

// Fixture for the whole file. gtest builds a new Copier for each TEST_F, so a test starts with its
// own scratch directory and shares no files with another. A test writes its inputs by bare name,
// runs strip or wendrix with that directory passed to the run, and reads the results back through
// path(). The programs are separate processes, so what a test can see of them is the exit status,
// the two output streams and the files left in the directory.
class Copier : public ::testing::Test {
 protected:
  // Runs the program at STRIP_PATH with the scratch directory as its working place, so the
  // arguments can use bare names such as m.o. Its messages start with "strip:" where those of
  // wendrix() start with "wendrix:", and the tests compare that prefix too.
  RunResult strip(const std::vector<std::string> &args) {
    return program_tests::run_program(STRIP_PATH, args, dir_.path());
  }
  RunResult wendrix(const std::vector<std::string> &args) {
    return program_tests::run_program(WENDRIX_PATH, args, dir_.path());
  }
  // Gives the full name of a file in the scratch directory for calls made by the test process
  // itself, which does not run in that directory. Arguments for the programs mostly stay bare
  // names, because the expected messages quote them as they were typed.
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  // The result of write() is usable directly as a file name, as the reference object in the strip
  // level test shows.
  std::string write(const std::string &name, const Bytes &data) { return dir_.write(name, data); }
  std::string write(const std::string &name, const std::string &text) { return dir_.write(name, text); }

  // Symbol names of a result, without the section symbols the writer adds.
  std::vector<std::string> names_of(const std::string &name) {
    // EXPECT is used rather than ASSERT because the function returns a value, and gtest's ASSERT
    // macros need a void function. An unreadable file is therefore reported here and the names
    // gathered so far are still returned, so the caller's own comparison also runs. The names keep
    // the order of the symbol table, and callers compare them in that order.
    ObjectInfo info = read_object(path(name));
    EXPECT_TRUE(info.ok) << name;
    std::vector<std::string> names;
    for (const SymbolInfo &s : info.symbols)
      if (!(s.flags & SYM_SECTION)) names.push_back(s.name);
    return names;
  }

  ScratchDir dir_;
};

using Names = std::vector<std::string>;

// ---- Strip levels ----

TEST_F(Copier, StripLevelsKeepWhatEachLevelPromises) {
  // One row of the table: the options, the symbols that must remain in file order, and whether
  // .debug_info stays.
  struct level_case {
    std::vector<std::string> options;
    Names symbols;
    bool debug_info_kept;
  };
  // The input's named symbols are m.c, helper, .L1, main and d, which can be read off the rows: -X
  // takes away just .L1, and -N main takes away just main. With no options nothing is left. The
  // symbols column must list the names in table order, because it is compared as a sequence.
  const std::vector<level_case> cases = {
      {{}, {}, false},
      {{"-K", "main"}, {"main"}, false},
      {{"-N", "main"}, {"m.c", "helper", ".L1", "d"}, true},
      {{"--strip-unneeded"}, {"main", "d"}, false},
      // A file symbol is a debugging symbol: -x discards ordinary locals only.
      {{"-x"}, {"m.c", "main", "d"}, false},
      {{"-X"}, {"m.c", "helper", "main", "d"}, true},
  };
  // Both ELF classes go through the same table, since their symbol and section records have
  // different layouts.
  for (int bits : {32, 64}) {
    for (const level_case &c : cases) {
      std::string label = std::to_string(bits) + " bits, options:";
      for (const std::string &o : c.options) label += " " + o;
      // strip rewrites its input in place here, so a fresh object is needed before each row;
      // otherwise a row would start from what the row before it had left.
      write("m.o", m_object(bits));
      std::vector<std::string> args = c.options;
      args.push_back("m.o");
      RunResult r = strip(args);
      EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(names_of("m.o"), c.symbols) << label;
      ObjectInfo info = read_object(path("m.o"));
      // The left side turns the pointer into a bool, so one line checks presence for the rows that
      // keep the section and absence for the others.
      EXPECT_EQ(info.section(".debug_info") != nullptr, c.debug_info_kept) << label;
      ASSERT_NE(info.section(".text"), nullptr) << label;
      // The code bytes must equal those of an untouched object of the same class. The ObjectInfo
      // made by the inner read_object is a temporary; its section is used within the same full
      // expression, so it is still alive during the comparison. Moving the pointer into a variable
      // of its own would break that.
      EXPECT_EQ(info.section(".text")->contents, read_object(write("ref.o", m_object(bits))).section(".text")->contents)
          << label;
    }
  }
}

// Debug stripping must leave more than the name of main: its value 0x10 and its global binding
// have to survive as well, because a rewritten symbol table could keep the name and lose either.
TEST_F(Copier, StripDebugDropsDebugInfoAndKeepsMain) {
  write("m.o", m_object(64));
  RunResult r = strip({"-g", "m.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  ObjectInfo info = read_object(path("m.o"));
  EXPECT_EQ(info.section(".debug_info"), nullptr);
  ASSERT_NE(info.symbol("main"), nullptr);
  EXPECT_EQ(info.symbol("main")->value, 0x10u);
  EXPECT_NE(info.symbol("main")->flags & SYM_GLOBAL, 0u);
}

// The same option keeps main and d in a relocatable object, as the strip level table shows. In an
// executable nothing has to be linked against them any more, so the result has no named symbols.
TEST_F(Copier, StripUnneededDropsAnUnusedGlobalOfAnExecutable) {
  write("m", m_object(64, ef::ET_EXEC));
  RunResult r = strip({"--strip-unneeded", "m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_of("m"), Names{});
}

// The relocation in b.o refers to foo by its symbol entry, so dropping foo would leave the
// relocation with nothing to point at. The run has to fail, and since strip works in place the
// test checks the bytes of b.o and looks for leftover temporary files.
TEST_F(Copier, StrippingASymbolNamedInARelocationFailsAndLeavesTheFile) {
  for (int bits : {32, 64}) {
    Bytes original = b_object(bits);
    write("b.o", original);
    RunResult r = strip({"-N", "foo", "b.o"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "strip: not stripping symbol `foo' because it is named in a relocation\n");
    EXPECT_EQ(read_file(path("b.o")), original);
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
}

// ---- Sections ----

TEST_F(Copier, OnlySectionKeepsTheNamedSections) {
  // The input also holds .debug_info, which must be gone. section_names() does not list the symbol
  // table or the string tables, so the expected list has just the two sections named with -j.
  write("m.o", m_object(32));
  RunResult r = wendrix({"-j", ".text", "-j", ".data", "m.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_object(path("out.o")).section_names(), (Names{".text", ".data"}));
}

TEST_F(Copier, RemoveAndCopyOfOneSectionIsFatal) {
  write("m.o", m_object(32));
  RunResult same = wendrix({"-R", ".text", "-j", ".text", "m.o", "out.o"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "wendrix: error: .text both copied and removed\n");
  RunResult matching = wendrix({"-R", ".text", "-j", ".t*", "m.o", "out.o"});
  EXPECT_EQ(matching.status, 1);
  EXPECT_EQ(matching.err, "wendrix: error: section .text matches both remove and copy options\n");
  EXPECT_FALSE(file_exists(path("out.o")));
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});
}

TEST_F(Copier, NegativeRemovePatternWinsInEitherOrder) {
  // The first element spells out its type so that the element type of the braced list can be
  // deduced; the second is converted to it. "*" matches .text as well, so .text survives only
  // because the negated pattern outranks it, whichever of the two comes first.
  for (const std::vector<std::string> &order :
       {std::vector<std::string>{"-R", "*", "-R", "!.text"}, {"-R", "!.text", "-R", "*"}}) {
    write("m.o", m_object(64));
    std::vector<std::string> args = order;
    args.insert(args.end(), {"m.o", "out.o"});
    RunResult r = wendrix(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_object(path("out.o")).section_names(), Names{".text"});
  }
}

// First a plain copy shows that the relocation is there to be lost, then the same input is copied
// without .rela.text. Without the first half an input lacking relocations would pass the second
// half too.
TEST_F(Copier, RemovingARelocationSectionDropsItsRelocations) {
  write("b.o", b_object(64));
  RunResult keep = wendrix({"b.o", "kept.o"});
  ASSERT_EQ(keep.status, 0) << keep.err;
  // The fields are offset, symbol name, type and addend: a call relocation at offset 0 of .text
  // against foo.
  std::vector<RelocInfo> expected = {{0, "foo", ef::R_RISCV_CALL, 0}};
  EXPECT_EQ(read_object(path("kept.o")).relocs[".text"], expected);
  RunResult r = wendrix({"-R", ".rela.text", "b.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  ObjectInfo info = read_object(path("out.o"));
  // The relocations are looked up by the section they apply to, not by the name of the relocation
  // section. Indexing gives an empty list for a section that has none, so .text itself is checked
  // separately on the line after.
  EXPECT_TRUE(info.relocs[".text"].empty());
  EXPECT_NE(info.section(".text"), nullptr);
}

// Both patterns match .text, which starts at address 0. The later rule gives 0x200; had the
// earlier one won the result would be 0x100, and had they added up it would be 0x300. The rule
// that lost is named in a message with its value printed as 16 hex digits, yet the status stays 0.
TEST_F(Copier, NewestAddressRuleWinsAndUnusedRulesAreReported) {
  write("m.o", m_object(64));
  RunResult r = wendrix({"--change-section-vma", ".t*+0x100", "--change-section-vma", ".text+0x200",
                         "m.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "wendrix: --change-section-vma .t*+0x0000000000000100 never used\n");
  ObjectInfo info = read_object(path("out.o"));
  ASSERT_NE(info.section(".text"), nullptr);
  EXPECT_EQ(info.section(".text")->vma, 0x200u);
}

// A "+" or "-" changes the section's present address while "=" replaces it, so the two cannot both
// hold for one kind of address of one section. Both orders must give the same message, whichever
// rule is already recorded when the other arrives.
TEST_F(Copier, SetAndAlterOfOneAddressAreFatalInEitherOrder) {
  write("m.o", m_object(64));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--change-section-vma", ".data+0x100", "--change-section-vma", ".data=0"},
        {"--change-section-vma", ".data=0", "--change-section-vma", ".data+0x100"}}) {
    std::vector<std::string> all = args;
    all.push_back("m.o");
    RunResult r = wendrix(all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wendrix: error: .data both sets and alters VMA\n");
  }
}

// Adding, replacing and dumping sections, in one test because they share the input m.o. The steps
// run in order on one directory: out.o must be absent after the first refusal, and the later
// successful runs then write it.
TEST_F(Copier, AddedUpdatedAndDumpedSections) {
  write("m.o", m_object(64));
  write("f", std::string("abc"));
  write("f4", Bytes{9, 8, 7, 6});

  // .text already exists in m.o, so adding it is refused. Just the middle of the message is
  // compared, without the wording around it.
  RunResult add = wendrix({"--add-section", ".text=f", "m.o", "out.o"});
  EXPECT_EQ(add.status, 1);
  EXPECT_NE(add.err.find("can't add section '.text'"), std::string::npos) << add.err;
  EXPECT_FALSE(file_exists(path("out.o")));

  RunResult fresh = wendrix({"--add-section", ".extra=f", "m.o", "out.o"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  ASSERT_NE(read_object(path("out.o")).section(".extra"), nullptr);
  EXPECT_EQ(read_object(path("out.o")).section(".extra")->contents, text_bytes("abc"));

  // Both the old and the new contents of .data are four bytes long. This writes over the out.o of
  // the step before, so reading 9, 8, 7, 6 proves that the second run replaced the file.
  RunResult update = wendrix({"--update-section", ".data=f4", "m.o", "out.o"});
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(read_object(path("out.o")).section(".data")->contents, (Bytes{9, 8, 7, 6}));

  // The same section is to be removed and given new contents, which contradict each other, so the
  // run stops instead of picking one.
  RunResult removed = wendrix({"-R", ".debug_info", "--update-section", ".debug_info=f4", "m.o", "out2.o"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(removed.err, "wendrix: error: section .debug_info matches both update and remove options\n");

  // Dumping goes along with a normal copy: o gets the raw bytes of .text, while t2.o is the
  // ordinary output argument. The bytes must be in file order, 44 33 22 11.
  write("t.o", t_object(32));
  RunResult dump = wendrix({"--dump-section", ".text=o", "t.o", "t2.o"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(read_file(path("o")), (Bytes{0x44, 0x33, 0x22, 0x11}));

  // The dump is asked for a section that is not there. The run must fail as a whole, so the copy
  // t3.o may not appear either.
  RunResult missing = wendrix({"--dump-section", ".nosuch=o2", "t.o", "t3.o"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("can't dump section '.nosuch' - it does not exist"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(file_exists(path("t3.o")));
}

// -j .text leaves .data out of the copy, so its new contents would have nowhere to go. The run
// must end with an error, where a status of 0 would hide that the update was lost.
TEST_F(Copier, UpdatingASectionTheRulesLeaveOutIsRefused) {
  write("m.o", m_object(64));
  write("f4", Bytes{9, 8, 7, 6});
  RunResult r = wendrix({"-j", ".text", "--update-section", ".data=f4", "m.o", "out.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wendrix: error: section .data is not copied, can't be updated\n");
  EXPECT_FALSE(file_exists(path("out.o")));
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});
}

// Three uses of --set-section-flags: giving file contents to a section that had none, a shortened
// flag name, and a name that is no flag.
TEST_F(Copier, SectionFlags) {
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {1, 2, 3, 4}, 0, 4);
  // The last argument is the size. A NOBITS section has no bytes in the file, so the contents list
  // is empty and the size of 8 has to be given apart from it.
  b.add_section(".bss", ef::SHT_NOBITS, ef::SHF_ALLOC | ef::SHF_WRITE, {}, 0, 4, 8);
  write("x.o", b.build());
  RunResult r = wendrix({"--set-section-flags", ".bss=alloc,contents", "x.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  // section() hands out a pointer, so the ObjectInfo is kept in a variable for as long as the
  // pointer is in use. Calling section() on the temporary would leave the pointer dangling at the
  // end of the statement.
  ObjectInfo bss_info = read_object(path("out.o"));
  const SectionInfo *bss = bss_info.section(".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_NE(bss->flags & CONTENTS, 0u);
  // A section that gains contents is filled with zeros over its whole size, here 8 bytes, which is
  // what the memory would have held at load time.
  EXPECT_EQ(bss->contents, Bytes(8, 0));

  // Flag names can be shortened. The letter c begins both code and contents, and the check asks
  // that .text is still code afterwards.
  RunResult code = wendrix({"--set-section-flags", ".text=c", "x.o", "out2.o"});
  ASSERT_EQ(code.status, 0) << code.err;
  ObjectInfo text_info = read_object(path("out2.o"));
  const SectionInfo *text = text_info.section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->flags & CODE, 0u);

  // Here alloc is good and x is not the beginning of a flag name. One bad entry spoils the list,
  // and the message quotes just that entry before naming the flags that exist.
  RunResult bad = wendrix({"--set-section-flags", ".text=alloc,x", "x.o", "out3.o"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "wendrix: unrecognized section flag `x'\n"
            "wendrix: supported flags: alloc, load, noload, readonly, debug, code, data, rom, exclude, "
            "share, contents, merge, strings\n");
}

// Flags given with a rename act exactly as the same flags given to
// --set-section-flags: the bytes stay and the section keeps its file space.
TEST_F(Copier, RenameWithFlagsKeepsTheContents) {
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {1, 2, 3, 4}, 0, 4);
  b.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, {0xc3, 0xc3, 0xc3, 0xc3}, 0, 4);
  write("x.o", b.build());
  // One row: the flag list as typed, and the flags the library must then read from the output.
  struct flag_case {
    std::string flags;
    std::uint32_t want;  // library flags of the output .rodata, as its ELF header gives them
  };
  // The flags given replace those the section had. The input .data is writable, and it stays
  // writable unless readonly is listed, so the "alloc" row has no READONLY. LOAD and CONTENTS show
  // up in each row although two of the rows do not ask for load: the section keeps its bytes, and
  // an allocated section with bytes in the file reads back as loaded.
  const std::vector<flag_case> cases = {
      {"alloc,load,readonly,data", ALLOC | LOAD | READONLY | DATA | CONTENTS},
      {"alloc", ALLOC | LOAD | DATA | CONTENTS},
      {"alloc,readonly", ALLOC | LOAD | READONLY | DATA | CONTENTS},
  };
  for (const flag_case &c : cases) {
    for (bool rename : {true, false}) {
      SCOPED_TRACE(c.flags + (rename ? " by rename" : " by flag change"));
      // The same flags take two routes, inside the rename option and as a flag change next to a
      // plain rename. Both write to out.o and must pass the same checks below.
      RunResult r = rename ? wendrix({"--rename-section", ".data=.rodata," + c.flags, "x.o", "out.o"})
                           : wendrix({"--set-section-flags", ".data=" + c.flags, "--rename-section",
                                      ".data=.rodata", "x.o", "out.o"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      ObjectInfo info = read_object(path("out.o"));
      const SectionInfo *rodata = info.section(".rodata");
      ASSERT_NE(rodata, nullptr);
      EXPECT_EQ(rodata->elf_type, ef::SHT_PROGBITS);
      // CODE is part of the mask though no row wants it, so a section wrongly turned into code
      // fails the comparison.
      EXPECT_EQ(rodata->flags & (ALLOC | LOAD | READONLY | DATA | CONTENTS | CODE), c.want);
      EXPECT_EQ(rodata->contents, Bytes({0xc3, 0xc3, 0xc3, 0xc3}));
    }
  }
}

// Malformed option values, each of which must end the run with one exact line. x.o is the only
// file argument, so a run that got past the bad option would rewrite x.o in place; that is why its
// bytes are compared after each case.
TEST_F(Copier, SectionOptionSyntaxErrors) {
  write("x.o", t_object(64));
  struct syntax_case {
    std::vector<std::string> options;
    std::string message;
  };
  // The messages are compared in full, so the text must match what the program prints down to the
  // punctuation. Some rows turn on a number: 12 is not a power of two, 3 is not even, and byte 3
  // with a width of 2 needs 3 + 2 = 5 bytes out of an interleave of 4. A row that needs two
  // options, such as the double rename of .a, lists both in its options.
  const std::vector<syntax_case> cases = {
      {{"--set-section-alignment", ".text=12"},
       "bad format for --set-section-alignment: alignment is not a power of two"},
      {{"--set-section-alignment", ".text=x"},
       "bad format for --set-section-alignment: numeric argument needed"},
      {{"--set-section-alignment", ".text"}, "bad format for --set-section-alignment: argument needed"},
      {{"--rename-section", ".a"}, "bad format for --rename-section"},
      {{"--rename-section", ".a=.b", "--rename-section", ".a=.c"}, "Multiple renames of section .a"},
      {{"--change-section-lma", ".a"}, "bad format for --change-section-lma"},
      {{"--change-section-address", "=0x10"}, "bad format for --change-section-address"},
      {{"--change-section-vma", "+4"}, "bad format for --change-section-vma"},
      {{"--change-section-lma", "-4"}, "bad format for --change-section-lma"},
      {{"--add-section", "noequals"}, "bad format for --add-section"},
      {{"--add-section", ".x=missing"}, "cannot open: missing: No such file or directory"},
      {{"--redefine-sym", "a"}, "bad format for --redefine-sym"},
      {{"--add-symbol", "a"}, "bad format for --add-symbol"},
      {{"-b", "-1"}, "byte number must be non-negative"},
      {{"-i", "0"}, "interleave must be positive"},
      {{"--interleave-width", "0"}, "interleave width must be positive"},
      {{"-i", "4", "-b", "3", "--interleave-width", "2"},
       "interleave width must be less than or equal to interleave - byte`"},
      {{"-i", "4"}, "interleave start byte must be set with --byte"},
      {{"--reverse-bytes=3"}, "number of bytes to reverse must be positive and even"},
      {{"--compress-debug-sections=lz"}, "unrecognized --compress-debug-sections type `lz'"},
      {{"--elf-stt-common=maybe"}, "unrecognized --elf-stt-common= option `maybe'"},
      {{"--long-section-names", "sometimes"}, "unknown long section names option 'sometimes'"},
      {{"--verilog-data-width", "0"}, "verilog data width must be at least 1 byte"},
      {{"--alt-machine-code", "0"}, "unable to parse alternative machine code"},
      {{"--subsystem", "dos"}, "unknown PE subsystem: dos"},
      {{"-B", "vax"}, "architecture vax unknown"},
      {{"--pad-to", "12q"}, "--pad-to: bad number: 12q"},
      {{"-O", "efi-foo"}, "unknown output EFI target: efi-foo"},
      {{"-I", "efi-x"}, "unknown input EFI target: efi-x"},
  };
  for (const syntax_case &c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("x.o");
    RunResult r = wendrix(args);
    EXPECT_EQ(r.status, 1) << c.message;
    // Comparing the whole stream also shows that no second message follows the first.
    EXPECT_EQ(r.err, "wendrix: " + c.message + "\n");
    EXPECT_EQ(read_file(path("x.o")), t_object(64));
  }
}

// What cannot be done is refused with the reason and leaves no output: the
// string tables that a symbol table or the section headers need, and
// addresses that would pass either end of the output's address space. What
// can be done is done: -R .symtab leaves the copy without symbols.
TEST_F(Copier, RemovalsAndAddressChangesThatCannotBeMadeFail) {
  write("m.o", m_object(64));
  write("m32.o", m_object(32));
  write("b.o", b_object(64));
  write("four", Bytes{1, 2, 3, 4});
  // One row: the full command line, including the file names, and the complete error text that
  // must come back.
  struct refusal_case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string space64 = " leaves the address space of elf64-littleriscv\n";
  const std::string space32 = " leaves the address space of elf32-littleriscv\n";
  // The numbers rest on the sizes in m.o: .text has 0x34 bytes and .data has 4, both at address 0.
  // Moving .text to 0xffffffffffffffd0 would put its end 4 bytes past the top of the 64-bit space.
  // In the 32-bit object .data at 0xfffffffe would end at 0x100000002. The --pad-to row needs
  // 0x100000040 - 0x34 = 0x10000000c bytes, and the --gap-fill row has 0xffffffffffffffc0 - 4 =
  // 0xffffffffffffffbc bytes between .data and .text.
  const std::vector<refusal_case> cases = {
      {{"-R", ".strtab", "m.o", "out.o"},
       "wendrix: error: out.o: .strtab holds the names of the symbol table and goes only with .symtab\n"},
      {{"-R", ".shstrtab", "m.o", "out.o"},
       "wendrix: error: out.o: .shstrtab holds the section names and cannot be removed\n"},
      {{"-R", ".symtab", "b.o", "out.o"},
       "wendrix: error: out.o: .symtab cannot be removed: the relocations of .text need it\n"},
      {{"--change-section-address", ".text+0xffffffffffffffd0", "m.o", "out.o"},
       "wendrix: error: out.o[.text]: VMA 0x0 + 0xffffffffffffffd0" + space64},
      {{"--change-section-address", "*-0x2000", "m.o", "out.o"},
       // .debug_info is not allocated: its address only moves, wrapping.
       "wendrix: error: out.o[.text]: VMA 0x0 - 0x2000" + space64 +
           "wendrix: error: out.o[.data]: VMA 0x0 - 0x2000" + space64},
      {{"--adjust-section-vma", ".data+-1", "m.o", "out.o"},
       "wendrix: error: out.o[.data]: VMA 0x0 - 0x1" + space64},
      {{"--change-section-lma", ".data+0x100000000", "m32.o", "out.o"},
       "wendrix: error: out.o[.data]: LMA 0x0 + 0x100000000" + space32},
      {{"--change-section-vma", ".data=0xfffffffe", "m32.o", "out.o"},
       "wendrix: error: out.o[.data]: VMA 0xfffffffe" + space32},
      {{"--change-addresses", "0xfffffffd", "m32.o", "out.o"},
       "wendrix: error: out.o[.text]: VMA 0x0 + 0xfffffffd" + space32 +
           "wendrix: error: out.o[.data]: VMA 0x0 + 0xfffffffd" + space32},
      {{"--change-start", "-0x10", "m.o", "out.o"},
       "wendrix: error: out.o: start address 0x0 - 0x10" + space64},
      {{"--adjust-vma", "-1", "m.o", "out.o"}, "wendrix: error: out.o: start address 0x0 - 0x1" + space64},
      {{"--set-start", "0xfffffffffffffff0", "--adjust-start", "0x10", "m.o", "out.o"},
       "wendrix: error: out.o: start address 0xfffffffffffffff0 + 0x10" + space64},
      {{"--set-start", "0xfffffff0", "--change-start", "0x10", "m32.o", "out.o"},
       "wendrix: error: out.o: start address 0xfffffff0 + 0x10" + space32},
      {{"--set-start", "0x100000000", "m32.o", "out.o"}, "wendrix: error: out.o: start address 0x100000000" + space32},
      {{"--change-section-address", ".text+0xffffffffffffffc0", "--gap-fill", "0", "m.o", "out.o"},
       "wendrix: error: out.o[.data]: the gap of 0xffffffffffffffbc bytes after the section is too large to fill\n"},
      {{"--pad-to", "0x100000040", "m.o", "out.o"},
       "wendrix: error: out.o[.text]: the padding of 0x10000000c bytes up to the --pad-to address is too large\n"},
      {{"--add-section", ".new=four", "--change-section-vma", ".new-0x10", "m.o", "out.o"},
       "wendrix: error: out.o[.new]: VMA 0xfffffffffffffff0" + space64},
      {{"--add-section", ".new=four", "--change-section-lma", ".new=0xfffffffe", "m32.o", "out.o"},
       "wendrix: error: out.o[.new]: LMA 0xfffffffe" + space32},
  };
  // The loop relies on out.o not existing at the start and on no row creating it, so the commands
  // that succeed come after it. The trace label reads the first two arguments, so each row needs
  // at least two.
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = wendrix(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(path("out.o")));
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
  // strip works in place here, so the message names m.o as the output where the wendrix rows name
  // out.o, and the input must still hold its original bytes.
  RunResult strip_refused = strip({"-R", ".strtab", "m.o"});
  EXPECT_EQ(strip_refused.status, 1);
  EXPECT_EQ(strip_refused.err,
            "strip: error: m.o: .strtab holds the names of the symbol table and goes only with .symtab\n");
  EXPECT_EQ(read_file(path("m.o")), m_object(64));

  // The removals that can be made, and changes that stay inside the space.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-R", ".symtab", "m.o", "out.o"},
        std::vector<std::string>{"-R", ".strtab", "-R", ".symtab", "m.o", "out.o"}}) {
    // .strtab alone was refused above. It may go together with .symtab, because then no symbol is
    // left whose name it would have to hold. Unlike b.o, m.o can lose .symtab, and the result must
    // still be readable.
    RunResult r = wendrix(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ObjectInfo info = read_object(path("out.o"));
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.symbols.size(), 0u);
    EXPECT_NE(info.section(".data"), nullptr);
  }
  RunResult r = strip({"-g", "-R", ".symtab", "-o", "out.o", "m.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_object(path("out.o")).symbols.size(), 0u);
  // The largest moves that still fit. .text at 0xffffffffffffffcc with 0x34 bytes ends exactly at
  // the top of the 64-bit space, where the refused 0xffffffffffffffd0 was 4 bytes too high. The
  // start address goes from 0x100 down to 0xf0, so a negative change is accepted as long as it
  // does not pass zero.
  r = wendrix({"--change-section-address", ".text+0xffffffffffffffcc", "--change-section-lma", ".data=0xfffffffc",
               "--set-start", "0x100", "--change-start", "-0x10", "m.o", "out.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  ObjectInfo moved = read_object(path("out.o"));
  ASSERT_NE(moved.section(".text"), nullptr);
  EXPECT_EQ(moved.section(".text")->vma, 0xffffffffffffffccu);
  // The 32-bit counterpart: .data has 4 bytes, so 0xfffffffc + 4 reaches exactly 0x100000000,
  // while the refused rows started one or two bytes higher.
  r = wendrix({"--change-section-vma", ".data+0xfffffffc", "m32.o", "out32.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  ObjectInfo moved32 = read_object(path("out32.o"));
  ASSERT_NE(moved32.section(".data"), nullptr);
  EXPECT_EQ(moved32.section(".data")->vma, 0xfffffffcu);
}

// Options for PE images given for an ELF copy. Three of the values are malformed and each draws
// one line, in the order of the command line; the two good ones print nothing. The status stays 0
// and the copy still holds the same code bytes.
TEST_F(Copier, PeOptionsAreCheckedAndChangeNothing) {
  write("x.o", t_object(64));
  RunResult r = wendrix({"--heap", "12x", "--stack", "0x100.zz", "--subsystem", "console:4.x", "--file-alignment",
                         "0x200", "--image-base", "0x400000", "x.o", "y.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "wendrix: 12x: invalid reserve value for --heap\n"
            "wendrix: 0x100.zz: invalid commit value for --stack\n"
            "wendrix: console:4.x: bad version in PE subsystem\n");
  EXPECT_EQ(read_object(path("y.o")).section(".text")->contents, (Bytes{0x44, 0x33, 0x22, 0x11}));
}

// A rename moves the contents to the new name and leaves no section under the old one.
TEST_F(Copier, RenameAndAlignment) {
  write("m.o", m_object(64));
  RunResult r = wendrix({"--rename-section", ".data=.mydata", "--set-section-alignment", ".text=16",
                         "m.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  ObjectInfo info = read_object(path("out.o"));
  EXPECT_EQ(info.section(".data"), nullptr);
  ASSERT_NE(info.section(".mydata"), nullptr);
  EXPECT_EQ(info.section(".mydata")->contents, (Bytes{1, 2, 3, 4}));
  // The option takes the alignment in bytes, while the library reports it as a power of two: 16
  // bytes reads back as 4.
  EXPECT_EQ(info.section(".text")->align, 4u);
}

TEST_F(Copier, DebugOnlyExtractedAndPrefixedCopies) {
  ElfBuilder b(64);
  // add_section returns the index of the section, which the symbols below store to say where they
  // are defined.
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({1, 2}), 0, 4);
  b.add_section(".debug_info", ef::SHT_PROGBITS, 0, text_bytes("info"), 0, 1);
  b.add_section(".debug_info.dwo", ef::SHT_PROGBITS, 0, text_bytes("dwo!"), 0, 1);
  // The last value is the symbol's visibility, 2 being hidden in ELF; the next symbol leaves it
  // out and so has the default. The --localize-hidden run further down tells the two apart by
  // this.
  b.add_symbol({"hidden", 0, 0, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text), 2});
  b.add_symbol({"shown", 4, 0, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  write("x.o", b.build());

  // The debug copy keeps .text as a section of the same size, 8 bytes, but without its bytes, so
  // addresses still match the full file. The contents of .debug_info are carried over.
  RunResult debug = wendrix({"--only-keep-debug", "x.o", "k.o"});
  ASSERT_EQ(debug.status, 0) << debug.err;
  ObjectInfo k = read_object(path("k.o"));
  ASSERT_NE(k.section(".text"), nullptr);
  EXPECT_EQ(k.section(".text")->elf_type, ef::SHT_NOBITS);
  EXPECT_EQ(k.section(".text")->size, 8u);
  EXPECT_EQ(k.section(".debug_info")->contents, text_bytes("info"));

  // Here the sections shrink to nothing while the symbols stay, so that others can link against
  // the addresses.
  RunResult extract = wendrix({"--extract-symbol", "x.o", "e.o"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  ObjectInfo e = read_object(path("e.o"));
  for (const SectionInfo &sec : e.sections) EXPECT_EQ(sec.size, 0u) << sec.name;
  EXPECT_NE(e.symbol("shown"), nullptr);

  // The two options split the file between them: what --strip-dwo leaves out is what --extract-dwo
  // keeps. The pair relies on the .dwo ending of the section name.
  RunResult dwo = wendrix({"--strip-dwo", "x.o", "d.o"});
  ASSERT_EQ(dwo.status, 0) << dwo.err;
  EXPECT_EQ(read_object(path("d.o")).section_names(), (Names{".text", ".debug_info"}));
  RunResult only_dwo = wendrix({"--extract-dwo", "x.o", "w.o"});
  ASSERT_EQ(only_dwo.status, 0) << only_dwo.err;
  EXPECT_EQ(read_object(path("w.o")).section_names(), Names{".debug_info.dwo"});

  // An allocated section takes the prefix for allocated sections in place of the general one:
  // .text becomes .a.text and not .p.a.text. Symbols get their prefix in the same run in which the
  // hidden one is made local, so both are looked up by their new names.
  RunResult prefixed = wendrix({"--prefix-alloc-sections", ".a", "--prefix-sections", ".p", "--prefix-symbols", "p_",
                                "--localize-hidden", "x.o", "p.o"});
  ASSERT_EQ(prefixed.status, 0) << prefixed.err;
  ObjectInfo p = read_object(path("p.o"));
  EXPECT_EQ(p.section_names(), (Names{".a.text", ".p.debug_info", ".p.debug_info.dwo"}));
  ASSERT_NE(p.symbol("p_hidden"), nullptr);
  EXPECT_NE(p.symbol("p_hidden")->flags & SYM_LOCAL, 0u);
  EXPECT_NE(p.symbol("p_shown")->flags & SYM_GLOBAL, 0u);

  // The pattern .debug_* matches both debug sections, but --keep-section outranks the removal, so
  // .debug_info stays and .debug_info.dwo goes.
  RunResult kept = wendrix({"-R", ".debug_*", "--keep-section", ".debug_info", "x.o", "ks.o"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(read_object(path("ks.o")).section_names(), (Names{".text", ".debug_info"}));
}

// Raw bytes carry no architecture, so -B has to supply it when the output is ELF. The bytes end up
// in .data, with symbols marking them.
TEST_F(Copier, BinaryInputTakesTheGivenArchitecture) {
  write("data.bin", std::string("ABCD"));
  RunResult r = wendrix({"-I", "binary", "-O", "elf32-littleriscv", "-B", "riscv", "data.bin", "bin.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  ObjectInfo info = read_object(path("bin.o"));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.target, "elf32-littleriscv");
  ASSERT_NE(info.section(".data"), nullptr);
  EXPECT_EQ(info.section(".data")->contents, text_bytes("ABCD"));
  // The symbol is named after the input file as typed, with the dot turned into an underscore:
  // data.bin gives _binary_data_bin_start.
  EXPECT_NE(info.symbol("_binary_data_bin_start"), nullptr);

  // An ELF input already states its architecture, so here -B draws a message and the copy goes on
  // with status 0.
  write("m.o", m_object(32));
  RunResult warned = wendrix({"-B", "riscv", "m.o", "out.o"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err, "wendrix: Input file `m.o' ignores binary architecture parameter.\n");
}

TEST_F(Copier, CompressedDebugSectionsComeBackWhole) {
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({1, 2}), 0, 4);
  // 4000 mostly equal characters with every seventh one replaced. The repetition makes the section
  // shrink well when it is compressed, which the size comparison below depends on, and the
  // changing letters make a misplaced stretch show up after decompression.
  std::string big(4000, 'a');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  b.add_section(".debug_info", ef::SHT_PROGBITS, 0, text_bytes(big), 0, 1);
  write("x.o", b.build());
  RunResult packed = wendrix({"--compress-debug-sections", "x.o", "c.o"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // The sizes of the whole files are compared, so what compression saves must outweigh the header
  // it adds.
  EXPECT_LT(read_file(path("c.o")).size(), read_file(path("x.o")).size());
  RunResult unpacked = wendrix({"--decompress-debug-sections", "c.o", "d.o"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(read_object(path("d.o")).section(".debug_info")->contents, text_bytes(big));
}

// ---- Output formats ----

TEST_F(Copier, BinaryImagesInterleavedAndReversed) {
  struct image_case {
    std::vector<std::string> options;
    Bytes expected;
  };
  // All rows start from the four bytes 44 33 22 11. With -i 2 -b 1 the bytes at offsets 1 and 3
  // are taken, giving 33 11. A bare --interleave takes one byte in four, giving 44. Reversing in
  // groups of two swaps within each pair, and in groups of four it turns the whole word around.
  const std::vector<image_case> cases = {
      {{}, {0x44, 0x33, 0x22, 0x11}},
      {{"-i", "2", "-b", "0"}, {0x44, 0x22}},
      {{"-i", "2", "-b", "1"}, {0x33, 0x11}},
      {{"--interleave", "-b", "0"}, {0x44}},
      {{"--reverse-bytes=2"}, {0x33, 0x44, 0x11, 0x22}},
      {{"--reverse-bytes=4"}, {0x11, 0x22, 0x33, 0x44}},
  };
  for (int bits : {32, 64}) {
    write("t.o", t_object(bits));
    for (const image_case &c : cases) {
      // The options come before the two file names, and t.bin is written again by each run, so an
      // earlier image is replaced rather than added to.
      std::vector<std::string> args = {"-O", "binary"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"t.o", "t.bin"});
      RunResult r = wendrix(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(path("t.bin")), c.expected) << c.options.size();
    }
  }
}

// Every section's load address is divided before any bytes go out, so a
// binary image (which places its sections when the first bytes are stored)
// puts the second section where the record formats put it.
TEST_F(Copier, InterleavedSectionsLandAtTheirDividedAddresses) {
  // Taking one byte of two halves both sizes and addresses: .text has 16 bytes at 0x1000 and
  // becomes 8 bytes at 0x800, .data has 8 bytes at 0x1010 and becomes 4 bytes at 0x808. The
  // sections touch before and after, so the binary image is 12 bytes with no gap. Were .data left
  // at 0x1010, a long gap would come between them.
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR,
                {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
                0x1000, 4);
  b.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE,
                {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7}, 0x1010, 4);
  write("two.o", b.build());
  RunResult bin = wendrix({"-O", "binary", "-i", "2", "-b", "0", "two.o", "two.bin"});
  ASSERT_EQ(bin.status, 0) << bin.err;
  EXPECT_EQ(read_file(path("two.bin")),
            (Bytes{0x00, 0x22, 0x44, 0x66, 0x88, 0xaa, 0xcc, 0xee, 0xa0, 0xa2, 0xa4, 0xa6}));
  // The records: 8 bytes at 0x800, 4 at 0x808.
  RunResult srec = wendrix({"-O", "srec", "-i", "2", "-b", "0", "two.o", "two.srec"});
  ASSERT_EQ(srec.status, 0) << srec.err;
  Bytes s = read_file(path("two.srec"));
  std::string text(s.begin(), s.end());
  // S1 is a record with a two-byte address. The next two digits count the bytes that follow: 0B is
  // 2 for the address, 8 for the data and 1 for the checksum. For the second section it is 2 + 4 +
  // 1 = 7. The checksum is left out of the searched text.
  EXPECT_NE(text.find("S10B08000022446688AACCEE"), std::string::npos) << text;
  EXPECT_NE(text.find("S1070808A0A2A4A6"), std::string::npos) << text;
}

// A Tektronix hex image holds the allocated sections: the others (comments,
// the processor's attributes) are left out as the other text formats leave
// them, and a symbol's value is written from where its section went.
TEST_F(Copier, TektronixImagesOfLinkedAndMovedSections) {
  // .comment and .riscv.attributes are not allocated and must stay out of the image, while .text
  // and .a go in. The symbol s lies one byte into .a, so its value in the image depends on the
  // address that .a is moved to.
  ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0x13}), 0, 4);
  unsigned a = b.add_section(".a", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, {1, 2}, 0, 1);
  b.add_section(".comment", ef::SHT_PROGBITS, 0, text_bytes("a compiler"), 0, 1);
  b.add_section(".riscv.attributes", 0x70000003, 0,
                Bytes{'A', 0x0f, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0, 1, 5, 0, 0, 0}, 0, 1);
  b.add_symbol({"s", 1, 0, ef::STB_GLOBAL, ef::STT_NOTYPE, static_cast<std::uint16_t>(a)});
  write("tk.o", b.build());
  RunResult r = wendrix({"--change-section-address", ".a=0x1F", "-O", "tekhex", "tk.o", "tk.tek"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Bytes image = read_file(path("tk.tek"));
  std::string text(image.begin(), image.end());
  EXPECT_EQ(text.find("comment"), std::string::npos) << text;
  EXPECT_EQ(text.find("attributes"), std::string::npos) << text;
  // Section .a from 0x1F to 0x21; the global data symbol s at 0x20.
  EXPECT_NE(text.find("2.a121F221"), std::string::npos) << text;
  // In this format a name is preceded by its length and a number by the count of its digits: "2.a"
  // is the section name, "1s" the symbol name, and "220" is the two-digit number 20 in hex, that
  // is 0x1F + 1.
  EXPECT_NE(text.find("2.a41s220"), std::string::npos) << text;
  ObjectInfo info = read_object(path("tk.tek"));
  ASSERT_TRUE(info.ok);
  ASSERT_NE(info.section(".a"), nullptr);
  EXPECT_EQ(info.section(".a")->vma, 0x1Fu);
  EXPECT_EQ(info.section(".a")->contents, (Bytes{1, 2}));
  ASSERT_NE(info.symbol("s"), nullptr);
  EXPECT_EQ(info.symbol("s")->section, ".a");
  // Reading the image back turns the address into an offset again: 0x20 - 0x1F = 1, the value the
  // symbol had in the ELF input.
  EXPECT_EQ(info.symbol("s")->value, 1u);
  EXPECT_EQ(info.section(".comment"), nullptr);
}

// The same four bytes in two record formats, checked down to the checksums, which sum the record's
// bytes in different ways.
TEST_F(Copier, HexImages) {
  write("t.o", t_object(32));
  RunResult ihex = wendrix({"-O", "ihex", "t.o", "t.hex"});
  ASSERT_EQ(ihex.status, 0) << ihex.err;
  Bytes hex = read_file(path("t.hex"));
  // The record has 4 bytes at address 0 with type 0. Its bytes add up to 0x04 + 0x44 + 0x33 + 0x22
  // + 0x11 = 0xAE, and the checksum is what brings the sum to 0x100, which is 0x52. The second
  // line is the end record; the lines end in CR and LF.
  EXPECT_EQ(std::string(hex.begin(), hex.end()), ":040000004433221152\r\n:00000001FF\r\n");

  RunResult srec = wendrix({"-O", "srec", "t.o", "t.srec"});
  ASSERT_EQ(srec.status, 0) << srec.err;
  Bytes s = read_file(path("t.srec"));
  std::string text(s.begin(), s.end());
  // Here the checksum is the inverted low byte of the sum: 0x07 + 0xAA = 0xB1, inverted 0x4E.
  EXPECT_NE(text.find("S1070000443322114E"), std::string::npos) << text;
  // An S can stand only at the start of a record, because the rest is hex digits, so the last S
  // begins the final record. It carries the start address 0, and FC is the inverted count byte 03.
  std::string last = text.substr(text.rfind('S'));
  EXPECT_EQ(last.substr(0, 10), "S9030000FC") << text;
}

// Two odd numbers with different outcomes: a byte number outside the interleave stops the run,
// while a gap filler wider than a byte is cut to its low byte, 0x1ff to 0xff, with a warning and
// status 0.
TEST_F(Copier, InterleaveAndGapFillMessages) {
  write("t.o", t_object(32));
  RunResult byte = wendrix({"-b", "1", "t.o", "t.bin"});
  EXPECT_EQ(byte.status, 1);
  EXPECT_EQ(byte.err, "wendrix: byte number must be less than interleave\n");
  EXPECT_FALSE(file_exists(path("t.bin")));

  RunResult gap = wendrix({"--gap-fill", "0x1ff", "t.o", "t2.o"});
  EXPECT_EQ(gap.status, 0) << gap.err;
  EXPECT_EQ(gap.err, "wendrix: Warning: truncating gap-fill from 0x00000000000001ff to 0xff\n");
}

// .a covers 0 to 0x10 and .b starts at 0x20, so 0x10 bytes between them have to be filled. The
// image is 0x10 + 0x10 + 4 = 0x24 bytes long, and only the middle part holds the filler 0xab.
TEST_F(Copier, GapFillFillsBetweenLoadedSections) {
  ElfBuilder b(32);
  b.add_section(".a", ef::SHT_PROGBITS, ef::SHF_ALLOC, Bytes(0x10, 1), 0x0, 1);
  b.add_section(".b", ef::SHT_PROGBITS, ef::SHF_ALLOC, Bytes(4, 2), 0x20, 1);
  write("g.o", b.build());
  RunResult r = wendrix({"-O", "binary", "--gap-fill", "0xab", "g.o", "g.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes expected(0x10, 1);
  expected.insert(expected.end(), 0x10, 0xab);
  expected.insert(expected.end(), 4, 2);
  EXPECT_EQ(read_file(path("g.bin")), expected);
}

// ---- Symbols ----

TEST_F(Copier, RedefiningSymbols) {
  // The new name must take over the symbol as it is, with its value 0x10, and the old name must be
  // gone.
  write("m.o", m_object(64));
  RunResult r = wendrix({"--redefine-sym", "main=start", "m.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  ObjectInfo info = read_object(path("out.o"));
  EXPECT_EQ(info.symbol("main"), nullptr);
  ASSERT_NE(info.symbol("start"), nullptr);
  EXPECT_EQ(info.symbol("start")->value, 0x10u);

  // Two symbols may not end up under one name, and one symbol may not get two names. The two
  // mistakes have separate messages, the first quoting the new name and the second the old one.
  RunResult twice = wendrix({"--redefine-sym", "main=x", "--redefine-sym", "d=x", "m.o"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "wendrix: --redefine-sym: Symbol \"x\" is target of more than one redefinition\n");

  RunResult again = wendrix({"--redefine-sym", "main=x", "--redefine-sym", "main=y", "m.o"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "wendrix: --redefine-sym: Multiple redefinition of symbol \"main\"\n");
}

// What the command line made is freed as the run ends: the buffers of the
// symbol-name files, the --redefine-sym pairs, the name of a section option
// given twice for one section and a "before=" symbol once placed. A leak
// would show as a sanitizer report and a failed status.
TEST_F(Copier, OptionsLeaveNothingBehind) {
  write("m.o", m_object(64));
  write("names", "helper\n");
  write("pairs", "main start\n");
  // Repeating an option is the point of most rows: the second entry has to replace or join the
  // first, and whatever the first one held must still be released. The names file lists helper and
  // the pairs file maps main to start.
  const std::vector<std::vector<std::string>> cases = {
      {"--strip-symbols=names", "--keep-symbols=names", "--localize-symbols=names"},
      {"--globalize-symbols=names", "--weaken-symbols=names", "--strip-unneeded-symbols=names"},
      {"--keep-global-symbols=names", "--keep-global-symbols=names"},
      {"--redefine-sym", "main=start", "--redefine-sym", "d=e"},
      {"--redefine-syms=pairs"},
      {"--set-section-flags", ".data=alloc,load", "--set-section-flags", ".data=alloc,load,contents"},
      {"--set-section-alignment", ".data=8", "--set-section-alignment", ".data=16"},
      {"--change-section-address", ".data+4", "--change-section-address", ".data+8"},
      {"--change-section-vma", ".data+4", "--change-section-vma", ".data+8"},
      {"--change-section-lma", ".data+4", "--change-section-lma", ".data+8"},
      {"--rename-section", ".data=.d2", "--rename-section", ".data=.d2"},
      {"--add-symbol", "x=.text:4,before=main,before=d"},
  };
  for (const std::vector<std::string> &options : cases) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"m.o", "out.o"});
    RunResult r = wendrix(args);
    // The error stream is not required to be empty, since a repeated rule may be reported as not
    // used; just the status and the sanitizer's mark count. The output is cut to 3000 characters
    // so that a long report does not flood the test log.
    EXPECT_EQ(r.status, 0) << options[0] << "\n" << r.err.substr(0, 3000);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << options[0] << "\n" << r.err.substr(0, 3000);
  }
}

TEST_F(Copier, RedefinitionFiles) {
  write("m.o", m_object(64));
  struct file_case {
    std::string text;
    std::string message;  // empty: accepted
  };
  // The number after "f:" is the line in the file. A last line without a newline is an error even
  // though both names are there. In "main#start" the # begins a comment in the middle of the word,
  // which leaves main without a new name. The accepted file has a comment line, a trailing
  // comment, a CR before the newline and a line that begins with a blank.
  const std::vector<file_case> cases = {
      {"main start", "f:1: premature end of file"},
      {"main start\n\n", "f:2: missing new symbol name"},
      {"main start extra\n", "f:1: garbage found at end of line"},
      {"main#start\n", "f:1: missing new symbol name"},
      {"# comment\nmain start # why\r\n dropped\n", ""},
  };
  for (const file_case &c : cases) {
    write("f", c.text);
    RunResult r = wendrix({"--redefine-syms", "f", "m.o", "out.o"});
    // An empty message marks a file that must be accepted, and then the output must contain the
    // new name start. The other rows stop at the message.
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(read_object(path("out.o")).symbol("start"), nullptr);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "wendrix: " + c.message + "\n");
    }
  }
}

TEST_F(Copier, SymbolNameFiles) {
  write("m.o", m_object(64));
  // Blanks before a name, a comment after it and a CR at the end of the line are all skipped. On
  // the second line the word after d is not a comment, so it draws a message, but d itself still
  // counts, as the kept names show.
  write("keep", std::string("  main   # the entry\r\nd trailing\n"));
  RunResult r = wendrix({"--strip-all", "--keep-symbols", "keep", "m.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "wendrix: keep:2: Ignoring rubbish found on this line\n");
  EXPECT_EQ(names_of("out.o"), (Names{"main", "d"}));

  // An empty list is treated as a mistake and stops the run; with --keep-symbols it would
  // otherwise mean that no name is kept.
  write("empty", std::string());
  RunResult empty = wendrix({"--keep-symbols", "empty", "m.o", "out2.o"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "wendrix: error: the input file 'empty' is empty\n");
  EXPECT_FALSE(file_exists(path("out2.o")));
}

TEST_F(Copier, WildcardSetsWithNegativePatterns) {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0, 0}), 0, 4);
  for (const char *name : {"foo", "fob", "bar"})
    b.add_symbol({name, 0, 0, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  write("w.o", b.build());
  // -w makes the names patterns. fo* matches foo and fob, the negated !foo takes foo out again,
  // and bar matches nothing, so of three global functions one is left.
  RunResult r = wendrix({"-w", "-S", "-K", "fo*", "-K", "!foo", "w.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_of("out.o"), Names{"fob"});
}

// One local, two global functions and one undefined symbol, so that each binding option has a
// symbol it must change and others it must leave alone.
TEST_F(Copier, BindingChanges) {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0, 0}), 0, 4);
  b.add_symbol({"loc", 0, 0, ef::STB_LOCAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"foo", 0, 0, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"bar", 4, 0, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"ext", 0, 0, ef::STB_GLOBAL, ef::STT_NOTYPE, ef::SHN_UNDEF});
  write("g.o", b.build());
  // -G names the one global to keep, so bar becomes local though the command line does not mention
  // it. foo keeps its global binding.
  RunResult r = wendrix({"-G", "foo", "g.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  ObjectInfo info = read_object(path("out.o"));
  EXPECT_NE(info.symbol("foo")->flags & SYM_GLOBAL, 0u);
  EXPECT_NE(info.symbol("bar")->flags & SYM_LOCAL, 0u);
  EXPECT_NE(info.symbol("ext")->section, "");

  RunResult weak = wendrix({"-W", "bar", "--globalize-symbol", "loc", "g.o", "out2.o"});
  ASSERT_EQ(weak.status, 0) << weak.err;
  ObjectInfo w = read_object(path("out2.o"));
  EXPECT_NE(w.symbol("bar")->flags & SYM_WEAK, 0u);
  EXPECT_NE(w.symbol("loc")->flags & SYM_GLOBAL, 0u);

  write("names", std::string("foo\n"));
  // missing.o does not exist, yet the message is about the options: the conflict must be found
  // before the input is opened.
  RunResult both = wendrix({"-G", "foo", "--globalize-symbols", "names", "missing.o"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "wendrix: --globalize-symbol(s) is incompatible with -G/--keep-global-symbol(s)\n");
}

TEST_F(Copier, AddedSymbolsArePlacedBeforeTheirNamedSymbols) {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0, 0}), 0, 4);
  b.add_symbol({"x", 0, 0, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"y", 4, 0, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  write("xy.o", b.build());
  // Global, so the ELF writer keeps them in the order they were placed (it
  // puts locals first).
  RunResult r = wendrix({"--add-symbol", "a=.text:1,global,before=y", "--add-symbol", "b=.text:2,global,before=x",
                         "--add-symbol", "c=0x80000000", "xy.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_of("out.o"), (Names{"b", "x", "a", "y", "c"}));
  ObjectInfo info = read_object(path("out.o"));
  // A value given without a section makes an absolute symbol. 0x80000000 has the top bit of a
  // 32-bit word set, so the check would catch a value that was sign-extended on its way into the
  // 64-bit file.
  EXPECT_EQ(info.symbol("c")->value, 0x80000000u);
  EXPECT_EQ(info.symbol("c")->section, "*ABS*");
  EXPECT_EQ(info.symbol("a")->section, ".text");

  // The name after "before=" can only be looked up once the symbols of the input are known, so
  // this failure comes after the copy has begun. That is why temporaries are checked here as well
  // as the output.
  RunResult missing = wendrix({"--add-symbol", "a=1,before=nosuch", "xy.o", "out2.o"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wendrix: 'before=nosuch' not found\n");
  EXPECT_FALSE(file_exists(path("out2.o")));
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});

  // An unknown flag is reported with the list of known ones, which the test holds in full, so a
  // flag added to the program has to be added here as well.
  RunResult flag = wendrix({"--add-symbol", "a=1,sticky", "xy.o", "out3.o"});
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err,
            "wendrix: unrecognized symbol flag `sticky'\n"
            "wendrix: supported flags: local, global, export, debug, function, weak, section, "
            "constructor, warning, indirect, file, object, synthetic, indirect-function, "
            "unique-object, before=<othersym>\n");
}

// ---- Dates ----

TEST_F(Copier, PreserveDatesKeepsTimesFrom2001) {
  const time_t kWhen = 978307200;  // 2001-01-01 00:00:00 UTC
  // Sets access and modification time to a moment far in the past, so a file that was written
  // during the test cannot carry that time by chance. An ASSERT inside the lambda leaves the
  // lambda, not the test.
  auto set_times = [&](const std::string &name) {
    struct timespec times[2] = {{kWhen, 0}, {kWhen, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  };
  auto mtime = [&](const std::string &name) {
    struct stat st;
    EXPECT_EQ(stat(path(name).c_str(), &st), 0);
    return st.st_mtime;
  };
  write("m.o", m_object(64));
  set_times("m.o");
  RunResult s = strip({"-p", "m.o"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(mtime("m.o"), kWhen);
  // The symbols must be gone, which shows that the file really was rewritten and the date put
  // back, and not simply left alone.
  EXPECT_EQ(names_of("m.o"), Names{});

  write("in.o", m_object(32));
  set_times("in.o");
  RunResult w = wendrix({"-p", "in.o", "out.o"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(mtime("out.o"), kWhen);
}

// ---- Archives ----

TEST_F(Copier, StripsArchiveMembersAndCopiesOthersRaw) {
  const std::string notes = "plain text, not an object\n";
  Bytes second = b_object(32);
  // Two members share the name m.o, so a copy that went through files named after the members
  // would overwrite the first with the second. The text member between them is no object and has
  // to pass through byte for byte.
  write("lib.a", build_archive({{"m.o", m_object(32)}, {"notes.txt", text_bytes(notes)}, {"m.o", second}}));
  RunResult r = strip({"lib.a"});
  // The unrecognised member is mentioned on the error stream, but it does not make the run fail.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("strip: lib.a(notes.txt): Unable to recognise the format of file"), std::string::npos)
      << r.err;
  std::vector<ArchiveMember> members = read_archive(read_file(path("lib.a")));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "m.o");
  EXPECT_EQ(members[1].name, "notes.txt");
  EXPECT_EQ(members[2].name, "m.o");
  EXPECT_EQ(members[1].data, text_bytes(notes));
  // read_object works on files, so the bytes of a member are written out before they are examined.
  write("first.o", members[0].data);
  EXPECT_EQ(names_of("first.o"), Names{});
  ObjectInfo first = read_object(path("first.o"));
  EXPECT_EQ(first.section(".debug_info"), nullptr);
  write("second.o", members[2].data);
  ObjectInfo two = read_object(path("second.o"));
  ASSERT_NE(two.section(".text"), nullptr);
  // These are the two code words of b_object, which tells the second m.o from the first.
  EXPECT_EQ(two.section(".text")->contents, words({0x00000097, 0x000080e7}));
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});
}

// Every member keeps its own mode, object or not, and with -p its date.
TEST_F(Copier, PreservedDatesAndModesOfArchiveMembers) {
  // The three members differ in date and mode, so that values swapped between members would show.
  // The modes are octal and include the regular-file bits; b.o keeps the default mode, which the
  // checks below expect to be 0644.
  ef::Member text{"notes.txt", text_bytes("some words\n")};
  text.date = 978307200;
  text.mode = 0100640;
  ef::Member object{"m.o", m_object(32)};
  object.date = 978307201;
  object.mode = 0100755;
  ef::Member plain{"b.o", b_object(32)};
  plain.date = 978307202;
  // The first word picks the program and is not passed on. The last word must be the archive to
  // examine: lib.a when the copy is in place, out.a otherwise. A new row has to keep to both
  // rules.
  const std::vector<std::vector<std::string>> runs = {
      {"strip", "-p", "lib.a"}, {"wendrix", "-p", "lib.a", "out.a"}, {"strip", "-g", "-p", "lib.a"},
      {"strip", "lib.a"},       {"wendrix", "lib.a", "out.a"},
  };
  for (const std::vector<std::string> &run : runs) {
    SCOPED_TRACE(run[1]);
    write("lib.a", build_archive({object, text, plain}));
    std::vector<std::string> args(run.begin() + 1, run.end());
    RunResult r = run[0] == "strip" ? strip(args) : wendrix(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<ArchiveMember> members = read_archive(read_file(path(args.back())));
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].mode & 0777, 0755u);
    EXPECT_EQ(members[1].mode & 0777, 0640u);
    EXPECT_EQ(members[2].mode & 0777, 0644u);
    // Dates are compared just for the runs with -p; the modes above are checked in each run.
    if (std::find(args.begin(), args.end(), "-p") != args.end()) {
      EXPECT_EQ(members[0].date, 978307201u);
      EXPECT_EQ(members[1].date, 978307200u);
      EXPECT_EQ(members[2].date, 978307202u);
    }
  }
}

TEST_F(Copier, RefusedArchivesStayUnchanged) {
  // A name with a '/' needs the long-name table; a short "../x.o/" would read
  // as "..".
  Bytes unsafe = build_archive({{"../a_long_member_x.o", m_object(64)}});
  // The image starts with the magic of a thin archive, which records its members by name while
  // their contents stay in separate files. The member header is put together by hand and m.o is
  // written beside the archive, so that the file it refers to exists.
  Bytes thin = text_bytes("!<thin>\n");
  {
    Bytes member = m_object(64);
    std::string header = "m.o/            0           0     0     100644  " + std::to_string(member.size());
    // An ar header has 60 bytes: the fields are padded with blanks to column 58, and the two end
    // characters follow.
    header.resize(58, ' ');
    header += "`\n";
    thin.insert(thin.end(), header.begin(), header.end());
    write("m.o", member);
  }
  struct archive_case {
    Bytes image;
    std::string message;
  };
  // The messages are searched for rather than compared whole, because the one for thin archives is
  // given without its prefix. The two path names are refused because writing a member under such a
  // name would leave the folder the members are meant for.
  for (const archive_case &c : {archive_case{unsafe, "strip: illegal pathname found in archive member: ../a_long_member_x.o\n"},
                                archive_case{thin, "sorry: copying thin archives is not currently supported"},
                                archive_case{build_archive({{"..", m_object(64)}}),
                                             "strip: illegal pathname found in archive member: ..\n"}}) {
    write("lib.a", c.image);
    RunResult r = strip({"lib.a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("lib.a")), c.image);
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
    // Looks in the parent of the scratch directory, which is where the member named
    // ../a_long_member_x.o would have landed.
    EXPECT_FALSE(file_exists(dir_.path() + "/../a_long_member_x.o"));
  }
}

// Both failures happen while members are being copied, when temporary files may already exist. The
// first is fatal at once; in the second m.o has no symbol foo and the relocation against it is in
// b.o, the later member. Either way the archive must keep its bytes.
TEST_F(Copier, AFatalErrorInAMemberLeavesNoTemporaries) {
  Bytes image = build_archive({{"m.o", m_object(64)}, {"b.o", b_object(64)}});
  write("lib.a", image);
  RunResult r = wendrix({"--add-symbol", "a=1,before=nosuch", "lib.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wendrix: 'before=nosuch' not found\n");
  EXPECT_EQ(read_file(path("lib.a")), image);
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});

  RunResult failed = strip({"-N", "foo", "lib.a"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "strip: not stripping symbol `foo' because it is named in a relocation\n");
  EXPECT_EQ(read_file(path("lib.a")), image);
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});
}

// ---- Round trip ----

Bytes grouped_object(int bits) {
  // Builds an object with the parts that are easily lost in a copy: a section group, a section
  // without file bytes, a note, a file symbol, a weak symbol, an undefined one and relocations.
  // The positions matter, because sections and symbols refer to each other by index; inserting one
  // shifts the numbers used below.
  ElfBuilder b(bits);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR,
                                words({0x00000097, 0x000080e7, 0x00000013}), 0, 4);
  // The contents are two little-endian words: the flag 1, which marks a COMDAT group, and the
  // index 3 of its one member. .text is section 1, .group 2 and .text.inl 3.
  unsigned group = b.add_section(".group", ef::SHT_GROUP, 0, Bytes{1, 0, 0, 0, 3, 0, 0, 0}, 0, 4);
  // 0x200 is the ELF flag SHF_GROUP, which a member of a group must carry.
  unsigned inline_text = b.add_section(".text.inl", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR | 0x200,
                                       words({0x00008067}), 0, 4);
  b.add_section(".bss", ef::SHT_NOBITS, ef::SHF_ALLOC | ef::SHF_WRITE, {}, 0, 8, 0x40);
  // A note record: name length 4, description length 4, type 1, the name "abc" with its zero byte,
  // and four bytes of description.
  Bytes note = {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 0, 1, 2, 3, 4};
  b.add_section(".note.test", 7, ef::SHF_ALLOC, note, 0, 4);
  b.set_link(group, 0, 0, 4);
  b.add_symbol({"x.c", 0, 0, ef::STB_LOCAL, ef::STT_FILE, ef::SHN_ABS});
  b.add_symbol({"inl", 0, 4, ef::STB_WEAK, ef::STT_FUNC, static_cast<std::uint16_t>(inline_text)});
  b.add_symbol({"f", 0, 12, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"ext", 0, 0, ef::STB_GLOBAL, ef::STT_NOTYPE, ef::SHN_UNDEF});
  // The fields are offset, symbol index, type and addend. Symbols count from 1 in the order added
  // above, so 4 is ext and 2 is inl. Adding 1 to R_RISCV_32 gives R_RISCV_64, the type that fits
  // the word size.
  b.add_relocs(text, {{0, 4, ef::R_RISCV_CALL, 0}, {8, 2, ef::R_RISCV_32 + (bits == 64 ? 1 : 0), 16}});
  Bytes image = b.build();
  // The group's link and info name the symbol table and the signature "inl"
  // (entry 2): .symtab is the section after the last one added above.
  const bool w64 = bits == 64;
  std::uint64_t shoff = 0;
  // Reads the offset of the section header table from the ELF header, starting at its highest byte
  // because the file is little-endian. The field has 8 bytes at 0x28 in ELF64 and 4 bytes at 0x20
  // in ELF32.
  for (int i = w64 ? 7 : 3; i >= 0; --i) shoff = shoff << 8 | image[(w64 ? 0x28 : 0x20) + i];
  const unsigned shentsize = w64 ? 64 : 40;
  const std::uint64_t group_header = shoff + group * shentsize;
  // Five sections were added above, so the symbol table is number 6. Another add_section call in
  // this function would make that number wrong.
  ef::detail::put(image, group_header + (w64 ? 40 : 24), 6, 4);  // sh_link: .symtab
  ef::detail::put(image, group_header + (w64 ? 44 : 28), 2, 4);  // sh_info: inl
  return image;
}

TEST_F(Copier, RoundTripKeepsSectionsSymbolsAndRelocations) {
  for (int bits : {32, 64}) {
    write("x.o", grouped_object(bits));
    RunResult r = wendrix({"x.o", "y.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ObjectInfo x = read_object(path("x.o"));
    ObjectInfo y = read_object(path("y.o"));
    ASSERT_TRUE(x.ok && y.ok);
    // The writer puts a group section ahead of its members; the rest keep
    // their order.
    Names x_names = x.section_names(), y_names = y.section_names();
    std::sort(x_names.begin(), x_names.end());
    std::sort(y_names.begin(), y_names.end());
    // This has to be an ASSERT: the loop below looks up each name of x in y and dereferences the
    // result without a check.
    ASSERT_EQ(x_names, y_names) << bits;
    for (const SectionInfo &a : x.sections) {
      const SectionInfo &b = *y.section(a.name);
      EXPECT_EQ(a.flags, b.flags) << a.name;
      EXPECT_EQ(a.size, b.size) << a.name;
      EXPECT_EQ(a.vma, b.vma) << a.name;
      EXPECT_EQ(a.lma, b.lma) << a.name;
      EXPECT_EQ(a.align, b.align) << a.name;
      EXPECT_EQ(a.elf_type, b.elf_type) << a.name;
      // A group's member indexes follow the writer's section order.
      if (a.elf_type != 17) EXPECT_EQ(a.contents, b.contents) << a.name;
      else EXPECT_EQ(Bytes(a.contents.begin(), a.contents.begin() + 4), Bytes(b.contents.begin(), b.contents.begin() + 4));
    }
    // The writer adds a symbol for each section; every other symbol is kept
    // as it was.
    auto described = [](const ObjectInfo &o) {
      std::vector<std::string> out;
      for (const SymbolInfo &sym : o.symbols)
        if (!(sym.flags & SYM_SECTION))
          out.push_back(sym.name + " " + std::to_string(sym.flags) + " " + sym.section + " " + std::to_string(sym.value));
      return out;
    };
    EXPECT_EQ(described(x), described(y)) << bits;
    EXPECT_EQ(x.relocs, y.relocs) << bits;
    // Guards the comparison before it, which would also hold if both files had lost their
    // relocations.
    EXPECT_FALSE(x.relocs[".text"].empty());
  }
}

// The section header flags and the symbols of a little-endian ELF64 file,
// read from the bytes: the binding and type a copy must keep are those of
// the file, not of the library's view of it.
struct RawSymbol {
  // info holds the binding in its upper four bits and the type in the lower four, as the file
  // stores them. shndx is the index of the defining section, with 0 for an undefined symbol. The
  // value of the symbol is not recorded and so not compared.
  std::string name;
  unsigned info = 0;
  unsigned shndx = 0;
  bool operator==(const RawSymbol &o) const { return name == o.name && info == o.info && shndx == o.shndx; }
  // gtest finds this by name and uses it to print a symbol when a comparison fails; without it the
  // message would show raw bytes.
  friend void PrintTo(const RawSymbol &s, std::ostream *os) {
    *os << s.name << " info " << s.info << " index " << s.shndx;
  }
};
struct RawElf {
  // Both maps go by section name, so the input must not use one name for two sections, or the
  // later would replace the earlier.
  std::map<std::string, std::uint64_t> section_flags;
  std::map<std::string, std::uint32_t> section_types;
  std::vector<RawSymbol> symbols;  // without the null entry and the section symbols the writer adds
  bool locals_first = true;  // every local precedes every global, and sh_info is the first global
};
// Walks the section headers, notes flags and type of each section by name, and reads the symbols
// when it meets the symbol table. The offsets are those of ELF64: a section header has 64 bytes
// and a symbol entry has 24.
RawElf read_raw_elf64(const Bytes &image) {
  // Puts a little-endian number together from its highest byte down. at() throws when the position
  // lies outside the image, so a cut-off file ends the test with an exception instead of stray
  // values.
  auto get = [&](std::uint64_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | image.at(at + static_cast<std::uint64_t>(i));
    return v;
  };
  RawElf out;
  std::uint64_t shoff = get(0x28, 8);
  unsigned shnum = static_cast<unsigned>(get(0x3c, 2)), shstrndx = static_cast<unsigned>(get(0x3e, 2));
  auto header = [&](unsigned i) { return shoff + 64u * i; };
  auto text_at = [&](std::uint64_t at) { return std::string(reinterpret_cast<const char *>(&image.at(at))); };
  // The section that shstrndx points to holds the section names; 24 is where a header keeps the
  // file offset of its contents. A header's first field is then an offset into these names.
  std::uint64_t names = get(header(shstrndx) + 24, 8);
  for (unsigned i = 1; i < shnum; ++i) {
    std::uint64_t h = header(i);
    std::string name = text_at(names + get(h, 4));
    out.section_flags[name] = get(h + 8, 8);
    out.section_types[name] = static_cast<std::uint32_t>(get(h + 4, 4));
    if (get(h + 4, 4) != ef::SHT_SYMTAB) continue;
    std::uint64_t at = get(h + 24, 8), size = get(h + 32, 8);
    // The link field of the symbol table, at 40, gives the index of its string table, and the
    // field at 44 gives the index of the first symbol that is not local.
    std::uint64_t strings = get(header(static_cast<unsigned>(get(h + 40, 4))) + 24, 8);
    std::uint64_t first_global = get(h + 44, 4);
    // Starting at the second entry skips the null symbol at index 0.
    for (std::uint64_t e = at + 24; e + 24 <= at + size; e += 24) {
      unsigned info = static_cast<unsigned>(get(e + 4, 1)), shndx = static_cast<unsigned>(get(e + 6, 2));
      // Being local and standing before the first global must agree. With a first global of 4,
      // entry 3 has to be local and entry 4 must not be; a mismatch in either direction clears the
      // flag. This comes before the filter below, so section symbols are checked too.
      if (((info >> 4) == ef::STB_LOCAL) != ((e - at) / 24 < first_global)) out.locals_first = false;
      // Section symbols with a section are left out, but one that is undefined stays in the list,
      // because a test uses such a symbol as input.
      if ((info & 0xf) == ef::STT_SECTION && shndx != 0) continue;
      out.symbols.push_back({text_at(strings + get(e, 4)), info, shndx});
    }
  }
  return out;
}

// A plain copy keeps what the input says: local undefined symbols stay
// local (a file symbol, a nameless-section symbol with its name), sections
// named like writable ones but not marked writable stay read-only.
TEST_F(Copier, PlainCopyKeepsBindingsAndHeaderFlags) {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR,
                                words({0x13, 0x13, 0x10, 0}), 0, 8);
  // The name suggests a writable section, but the header says allocated only. The same goes for
  // .data.rel.ro and .bss, while .sdata is marked writable, so a copy that chose the flags by name
  // would fail on the first three.
  b.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC, {1, 2, 3, 4}, 0, 4);
  b.add_section(".data.rel.ro", ef::SHT_PROGBITS, ef::SHF_ALLOC, {5, 6, 7, 8}, 0, 8);
  b.add_section(".bss", ef::SHT_NOBITS, ef::SHF_ALLOC, {}, 0, 8, 0x10);
  b.add_section(".tbss", ef::SHT_NOBITS, ef::SHF_ALLOC | ef::SHF_TLS, {}, 0, 8, 0x10);
  b.add_section(".sdata", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, {9, 9, 9, 9}, 0, 4);
  // The symbols count from 1, which makes g number 4. f.c, lost and named are local and undefined
  // at once, of type file, none and section.
  b.add_symbol({"f.c", 0, 0, ef::STB_LOCAL, ef::STT_FILE, ef::SHN_UNDEF});
  b.add_symbol({"lost", 0, 0, ef::STB_LOCAL, ef::STT_NOTYPE, ef::SHN_UNDEF});
  b.add_symbol({"named", 0, 0, ef::STB_LOCAL, ef::STT_SECTION, ef::SHN_UNDEF});
  b.add_symbol({"g", 0, 4, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"ext", 0, 0, ef::STB_GLOBAL, ef::STT_NOTYPE, ef::SHN_UNDEF});
  // .rel.text: R_RISCV_64 at 8 against g, its addend 0x10 in place; the
  // symbol table is the section after the last one added.
  Bytes rel = words({8, 0, ef::R_RISCV_64, 4});
  unsigned rel_text = b.add_section(".rel.text", ef::SHT_REL, 0x40 /* SHF_INFO_LINK */, rel, 0, 8);
  // The link goes to the section after this one, the info field to the section being relocated,
  // and 16 is the size of an entry.
  b.set_link(rel_text, rel_text + 1, text, 16);
  Bytes image = b.build();
  write("x.o", image);
  RawElf in = read_raw_elf64(image);
  // Checks the reader against the known input first: five symbols were added and none of them may
  // be filtered out.
  ASSERT_EQ(in.symbols.size(), 5u);
  ASSERT_EQ(in.section_types[".rel.text"], ef::SHT_REL);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"x.o", "y.o"}, std::vector<std::string>{"--strip-debug", "x.o", "y.o"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = wendrix(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RawElf out = read_raw_elf64(read_file(path("y.o")));
    // The three tables are made anew by the writer and are left out. The others must match in
    // flags and in type, so .rel.text has to stay a REL section as well.
    for (const auto &[name, flags] : in.section_flags)
      if (name != ".symtab" && name != ".strtab" && name != ".shstrtab") {
        EXPECT_EQ(out.section_flags[name], flags) << name;
        EXPECT_EQ(out.section_types[name], in.section_types[name]) << name;
      }
    // Locals and globals are compared as separate lists, each in its own order, so the test does
    // not depend on how the two kinds were mixed in the input; that locals come first is checked
    // through locals_first.
    std::vector<RawSymbol> locals, globals;
    for (const RawSymbol &sym : in.symbols)
      ((sym.info >> 4) == ef::STB_LOCAL ? locals : globals).push_back(sym);
    std::vector<RawSymbol> out_locals, out_globals;
    for (const RawSymbol &sym : out.symbols)
      ((sym.info >> 4) == ef::STB_LOCAL ? out_locals : out_globals).push_back(sym);
    EXPECT_TRUE(out.locals_first);
    ObjectInfo copied = read_object(path("y.o"));
    ASSERT_TRUE(copied.ok);
    // The library reports an addend of 0 because the entry has none of its own. The next line
    // checks that 0x10 is still in the contents, so the addend has been neither lost nor counted
    // twice.
    EXPECT_EQ(copied.relocs[".text"], (std::vector<RelocInfo>{{8, "g", ef::R_RISCV_64, 0}}));
    EXPECT_EQ(copied.section(".text")->contents, words({0x13, 0x13, 0x10, 0}));
    EXPECT_EQ(out_locals, locals);
    EXPECT_EQ(out_globals, globals);
  }
}

// ---- Failure safety ----

TEST_F(Copier, FailedCopiesLeaveTheOriginal) {
  ElfBuilder six(64);
  six.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {1, 2, 3, 4, 5, 6}, 0, 2);
  Bytes damaged = m_object(64);
  // 0x48 bytes are the 64-byte ELF header and 8 more, so the file still looks like ELF, but the
  // section headers it refers to are gone.
  damaged.resize(0x48);
  struct failure_case {
    std::string name;
    Bytes image;
    std::vector<std::string> options;
    std::string message;
  };
  // An empty message means that the wording is left open, and then it is enough that something was
  // printed. In the second row .text has 6 bytes, which do not divide into groups of 4.
  const std::vector<failure_case> cases = {
      {"damaged", damaged, {}, ""},
      {"six", six.build(), {"--reverse-bytes=4"},
       "wendrix: cannot reverse bytes: length of section .text must be evenly divisible by 4\n"},
  };
  for (const failure_case &c : cases) {
    write("x.o", c.image);
    // 0750 is an unusual mode, so a file that had been replaced by a new one would most likely
    // show a different mode in the check below.
    chmod(path("x.o").c_str(), 0750);
    std::vector<std::string> args = c.options;
    args.push_back("x.o");
    RunResult r = wendrix(args);
    EXPECT_EQ(r.status, 1) << c.name;
    if (!c.message.empty()) EXPECT_EQ(r.err, c.message);
    EXPECT_NE(r.err, "") << c.name;
    EXPECT_EQ(read_file(path("x.o")), c.image) << c.name;
    struct stat st;
    ASSERT_EQ(stat(path("x.o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << c.name;
    EXPECT_EQ(temporaries_in(dir_.path()), Names{}) << c.name;
  }
}

TEST_F(Copier, UnwritableDirectoryLeavesTheOriginal) {
  std::string sub = path("ro");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  Bytes original = m_object(64);
  write("ro/m.o", original);
  // The file itself may be read and written by its owner; what stands in the way is the directory,
  // which is made read-only on the next line so that no temporary file can be created in it.
  chmod(path("ro/m.o").c_str(), 0755);
  chmod(sub.c_str(), 0555);
  // Opens the scratch directory to other users, because the program may run under another account
  // and must still reach the file.
  chmod(dir_.path().c_str(), 0755);
  std::string program = STRIP_PATH;
  std::vector<std::string> args = {path("ro/m.o")};
  // Root may write to a read-only directory, so the run has to go through an unprivileged account.
  // The call may change program and args to arrange this, and gives false when it cannot be done;
  // the test is then skipped.
  if (!program_tests::run_unprivileged(program, args)) GTEST_SKIP() << "root writes into any directory";
  RunResult r = program_tests::run_program(program, args, dir_.path());
  // Write permission is put back before the checks, so that the directory can be cleaned up
  // whatever they find.
  chmod(sub.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  // The message names the file and the system's reason.
  EXPECT_NE(r.err.find(path("ro/m.o") + ": could not create temporary file to hold stripped copy: Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(path("ro/m.o")), original);
  EXPECT_EQ(temporaries_in(sub), Names{});
}

// The copier's fatal exits say "error:": the run fails, so a "warning:" label
// would tell the reader it went on.
TEST_F(Copier, FatalExitsAreLabelledErrors) {
  std::string sub = path("ro");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  Bytes original = m_object(64);
  write("ro/m.o", original);
  chmod(path("ro/m.o").c_str(), 0755);
  chmod(dir_.path().c_str(), 0755);
  // One row: the arguments, whether the directory ro is made read-only for the run, and the error
  // text after the program's name.
  struct Case {
    std::vector<std::string> args;
    bool read_only_directory;
    std::string err;
  } cases[] = {
      {{"-p", "missing.o", "out.o"}, false,
       ": error: could not locate 'missing.o'.  System error message: No such file or directory\n"},
      {{"ro/m.o"}, true,
       ": error: could not create temporary file whilst copying 'ro/m.o', (error: Permission denied)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front());
    std::string program = WENDRIX_PATH;
    std::vector<std::string> args = c.args;
    // The mode is set for each row, as the rows share the directory. It is put back after the run,
    // and before the row is passed over, so a read-only directory is not left for the next row.
    chmod(sub.c_str(), c.read_only_directory ? 0555 : 0755);
    if (c.read_only_directory && !program_tests::run_unprivileged(program, args)) {
      chmod(sub.c_str(), 0755);
      continue;  // root writes into any directory
    }
    // Run through the privilege wrapper, the program is named by its path.
    const std::string name = program == WENDRIX_PATH ? "wendrix" : WENDRIX_PATH;
    RunResult r = program_tests::run_program(program, args, dir_.path());
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, name + c.err);
    EXPECT_EQ(read_file(path("ro/m.o")), original);
    EXPECT_EQ(temporaries_in(sub), Names{});
    EXPECT_FALSE(file_exists(path("out.o")));
  }
}

// strip is given the link, not the file. Replacing the link with a new file would turn it into a
// regular file and leave m.o as it was, so the test checks three things: link.o is still a link,
// m.o keeps its mode 0750, and m.o has lost its symbols.
TEST_F(Copier, SuccessfulStripKeepsTheModeAndALinkStaysALink) {
  write("m.o", m_object(64));
  chmod(path("m.o").c_str(), 0750);
  ASSERT_EQ(symlink("m.o", path("link.o").c_str()), 0);
  RunResult r = strip({"link.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(path("link.o").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path("m.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(names_of("m.o"), Names{});
}

TEST_F(Copier, NewAndReplacedFilesGetTheirModesAndOwners) {
  // The programs inherit the mask, so it is fixed at 022 to make the modes predictable: 0777
  // becomes 0755 for the executable and 0666 becomes 0644 for the relocatable object. It is put
  // back before the first ASSERT, which could otherwise leave the test with the mask changed.
  mode_t old_mask = umask(022);
  write("exec", m_object(64, ef::ET_EXEC));
  write("m.o", m_object(64));
  RunResult exec = wendrix({"exec", "exec.out"});
  RunResult rel = wendrix({"m.o", "m.out"});
  umask(old_mask);
  ASSERT_EQ(exec.status, 0) << exec.err;
  ASSERT_EQ(rel.status, 0) << rel.err;
  struct stat st;
  ASSERT_EQ(stat(path("exec.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(path("m.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The checks above run for every user. What follows needs root and checks that a file replaced
  // by strip gets back its owner, its group and its mode of 0640.
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  ASSERT_EQ(chown(path("m.o").c_str(), 1234, 5678), 0);
  chmod(path("m.o").c_str(), 0640);
  RunResult s = strip({"m.o"});
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_EQ(stat(path("m.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Moving a finished temporary file over the output name would replace the device with a regular
// file, which root is able to do. The check afterwards makes sure that /dev/null is still a
// character device.
TEST_F(Copier, OutputToADeviceIsWrittenDirectly) {
  write("m.o", m_object(64));
  RunResult r = strip({"-o", "/dev/null", "m.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// An empty file and a missing one get different messages, and in both cases the name appears as it
// was typed.
TEST_F(Copier, EmptyAndMissingInputs) {
  write("empty.o", std::string());
  RunResult empty = strip({"empty.o"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "strip: error: the input file 'empty.o' is empty\n");
  RunResult missing = wendrix({"nosuch.o"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wendrix: 'nosuch.o': No such file\n");
}

// ---- Note merging ----

Bytes note_record(const std::string &name, std::uint32_t type, const std::vector<std::uint64_t> &desc,
                  int word) {
  // Builds one ELF note: the name length with its zero byte, the description length in bytes, the
  // type, then the name padded to four bytes and the numbers of the description. The three lengths
  // and types take 12 bytes, so padding the whole buffer pads the name. For the name "A" the
  // length field says 2, and two zero bytes follow as padding that it does not count.
  Bytes b;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(name.size() + 1, 4);
  // word is the size of an address, 4 or 8, so a range of two addresses has 8 or 16 bytes. Both
  // are multiples of four, and the description needs no padding.
  put(desc.size() * static_cast<std::size_t>(word), 4);
  put(type, 4);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  while (b.size() % 4) b.push_back(0);
  for (std::uint64_t v : desc) put(v, word);
  return b;
}

Bytes object_with_notes(int bits, const Bytes &notes) {
  // Wraps the notes in a small object. Section type 7 is SHT_NOTE and the section is not
  // allocated.
  ElfBuilder b(bits);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0, 0, 0, 0}), 0, 4);
  b.add_section(".gnu.build.attributes", 7, 0, notes, 0, 4);
  return b.build();
}

TEST_F(Copier, IdenticalFunctionNotesBecomeOne) {
  // The literal is split because a hex escape takes in as many hex digits as follow: "\x01"
  // directly before "3a1" would be read as one longer escape.
  const std::string version = std::string("GA$\x01") + "3a1";
  for (int bits : {32, 64}) {
    const int word = bits == 64 ? 8 : 4;
    Bytes open = note_record(version, 256, {0x10, 0x20}, word);
    Bytes function = note_record(version, 257, {0x100, 0x110}, word);
    // The input is one note of type 256 followed by the same note of type 257 twice. After
    // merging, the first note and one copy of the second must be left, in that order, so a merge
    // that dropped both copies or touched the first note fails.
    Bytes notes = open;
    notes.insert(notes.end(), function.begin(), function.end());
    notes.insert(notes.end(), function.begin(), function.end());
    write("n.o", object_with_notes(bits, notes));
    RunResult r = wendrix({"-M", "n.o", "out.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Bytes expected = open;
    expected.insert(expected.end(), function.begin(), function.end());
    ObjectInfo s_info = read_object(path("out.o"));
  const SectionInfo *s = s_info.section(".gnu.build.attributes");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->contents, expected) << bits;
  }
}

TEST_F(Copier, NotesWithoutVersionNoteAndShortNames) {
  // Names of length 1, 2 and 6, none of which is a version note, so the program must say which
  // version it assumes. With the zero byte they take 2, 3 and 7 bytes and are padded to 4, 4 and
  // 8, which exercises the padding too. The two equal notes must still become one.
  for (const std::string &name : {std::string("A"), std::string("AB"), std::string("ABCDEF")}) {
    Bytes notes = note_record(name, 256, {0x10, 0x20}, 4);
    Bytes again = note_record(name, 256, {0x10, 0x20}, 4);
    notes.insert(notes.end(), again.begin(), again.end());
    write("n.o", object_with_notes(32, notes));
    RunResult r = wendrix({"-M", "n.o", "out.o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "wendrix: n.o[.gnu.build.attributes]: Warning: version note missing - assuming version 3\n");
    ObjectInfo s_info = read_object(path("out.o"));
  const SectionInfo *s = s_info.section(".gnu.build.attributes");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->contents, note_record(name, 256, {0x10, 0x20}, 4)) << name;
  }
}

TEST_F(Copier, CorruptNotesFailTheCopy) {
  program_tests::DamagedInputRuns damaged_runs;
  // The tests above use the types 256 and 257; 300 is neither, so the section counts as corrupt
  // and the copy must fail without leaving an output.
  Bytes notes = note_record("GA$\x01" "3a1", 300, {0x10, 0x20}, 4);
  write("n.o", object_with_notes(32, notes));
  RunResult r = wendrix({"-M", "n.o", "out.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("corrupt Tolmer build attribute note: wrong note type"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(path("out.o")));
}

TEST_F(Copier, DamagedNotesNeverReadOutsideTheSection) {
  program_tests::DamagedInputRuns damaged_runs;
  const std::string version = std::string("GA$\x01") + "3a1";
  Bytes notes = note_record(version, 256, {0x10, 0x20}, 8);
  Bytes function = note_record("GA*f", 257, {0x100, 0x110}, 8);
  // A note with an empty description, so it carries no address range of its own. It comes last,
  // where a read past its end would also be past the end of the section.
  Bytes inherit = note_record("GA*g", 257, {}, 8);
  notes.insert(notes.end(), function.begin(), function.end());
  notes.insert(notes.end(), inherit.begin(), inherit.end());
  const std::uint8_t values[] = {0x00, 0xff, 0x03, 0x80, 0x11};
  // Damages one byte per run. The three notes have 36, 36 and 20 bytes, which makes 92 runs, and
  // the five values take turns by position: byte 0 becomes 0x00, byte 4 becomes 0x11, byte 5 is
  // 0x00 again. Lengths, types, names and descriptions are all hit in this way.
  for (size_t at = 0; at < notes.size(); ++at) {
    Bytes damaged = notes;
    damaged[at] = values[at % sizeof values];
    write("n.o", object_with_notes(64, damaged));
    RunResult r = wendrix({"-M", "n.o", "out.o"});
    // The damage may or may not make the notes invalid, so success and an ordinary failure are
    // both accepted. Another status means that the program did not end by its own decision.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << at << ": " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << at;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << at;
  }
}

// ---- Command lines ----

TEST_F(Copier, StripModeFromTheProgramName) {
  // A link to the wendrix program under a name that ends in strip. The last argument of the run
  // sets the name the program sees itself called by, and the usage text must repeat it unchanged.
  ASSERT_EQ(symlink(WENDRIX_PATH, path("my-strip").c_str()), 0);
  RunResult r = program_tests::run_program(path("my-strip"), {"--help"}, dir_.path(), "./my-strip");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with a start position of 0 can match only at the beginning, so a result of 0 means that
  // the output starts with this text.
  EXPECT_EQ(r.out.rfind("Usage: ./my-strip <option(s)> in-file(s)\n Removes symbols and sections from files\n", 0),
            0u)
      << r.out;
  // Taking the text from the last "Report bugs to" up to the end also shows that nothing is
  // printed after that line.
  EXPECT_EQ(r.out.substr(r.out.rfind("Report bugs to")), "Report bugs to <bugs@tolmer.invalid>\n");

  RunResult copy = wendrix({"--help"});
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(copy.out.rfind("Usage: wendrix [option(s)] in-file [out-file]\n"
                           " Copies a binary file, possibly transforming it in the process\n"
                           " The options are:\n",
                           0),
            0u);
}

// Each usage names an option on one line only: a second line would describe it twice, perhaps
// differently.
TEST_F(Copier, UsageListsEachOptionOnce) {
  ASSERT_EQ(symlink(WENDRIX_PATH, path("strip").c_str()), 0);
  for (bool strip_mode : {false, true}) {
    RunResult r = strip_mode ? program_tests::run_program(path("strip"), {"--help"}, dir_.path(), "./strip")
                             : wendrix({"--help"});
    ASSERT_EQ(r.status, 0);
    std::map<std::string, int> seen;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // An option line: two blanks of indent, then a letter option or four blanks, then "--".
      if (line.size() < 7 || line.compare(0, 2, "  ") != 0) continue;
      // With a letter option, as in "  -K --", the dashes start at column 5; with blanks in its
      // place they start at column 6. Other positions are running text or continued descriptions
      // and are passed over.
      size_t dashes = line.find("--");
      if (dashes != 5 && dashes != 6) continue;
      // The name ends at a blank or at the "=" of an argument. If the name runs to the end of the
      // line the search gives npos, and substr then takes the rest of the line.
      size_t end = line.find_first_of(" =", dashes);
      ++seen[line.substr(dashes, end - dashes)];
    }
    // Makes sure the loop recognised the option lines at all; if the layout changed and nothing
    // matched, the count check below would pass without testing anything.
    EXPECT_GT(seen.size(), 20u) << r.out;
    for (const auto &[name, count] : seen) EXPECT_EQ(count, 1) << (strip_mode ? "strip " : "wendrix ") << name;
  }
}

TEST_F(Copier, UsageErrors) {
  // One output name cannot serve two inputs, so this is a usage error, found without a or b
  // existing. The usage goes to the error stream here, and without the line on reporting bugs that
  // --help prints.
  RunResult two = strip({"-o", "out", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "");
  EXPECT_EQ(two.err.rfind("Usage: strip <option(s)> in-file(s)\n", 0), 0u);
  EXPECT_EQ(two.err.find("Report bugs"), std::string::npos);

  // No file, too many files and an unknown option. The usage text is searched for rather than
  // expected at the start, because the unknown option is reported as well.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"a", "b", "c"}, {"--no-such-option", "a"}}) {
    RunResult r = wendrix(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: wendrix [option(s)] in-file [out-file]\n"), std::string::npos);
    EXPECT_EQ(r.err.find("Report bugs"), std::string::npos);
  }

  RunResult debugging = wendrix({"--debugging", "nosuch.o"});
  EXPECT_EQ(debugging.status, 1);
  const std::string missing = "'nosuch.o': No such file\n";
  // Other text may come before the message about the missing file, so just the end is compared.
  // The size is checked first because the subtraction on the next line is unsigned and would wrap
  // for a shorter text.
  ASSERT_GE(debugging.err.size(), missing.size());
  EXPECT_EQ(debugging.err.substr(debugging.err.size() - missing.size()), missing);
}

TEST_F(Copier, OutputFileOfStrip) {
  Bytes original = m_object(64);
  write("m.o", original);
  // With -o the input must stay byte for byte as it was, and the result goes to the other file.
  RunResult other = strip({"-o", "out.o", "m.o"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(read_file(path("m.o")), original);
  EXPECT_EQ(names_of("out.o"), Names{});
  // "./m.o" and "m.o" are two spellings of one file, so comparing the names would not show that
  // the input is also the output. The file must still be stripped correctly and no temporary file
  // may be left.
  RunResult same = strip({"-o", "./m.o", "m.o"});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(names_of("m.o"), Names{});
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});
}

// Each member's line names the member in the output archive, by the name the
// user gave (the input itself when it is copied in place), for the members
// copied as objects and those copied byte for byte alike: never the input
// archive as the destination, nor the temporary folder the copies go through.
TEST_F(Copier, VerboseNamesTheMembersOfTheOutputArchive) {
  // One row: a label for the trace, the program to run, its arguments and the archive that must
  // appear as the destination, which is also the one read back.
  struct Case {
    const char *what;
    bool strip_mode;
    std::vector<std::string> args;
    const char *output;
  } cases[] = {
      {"copy", false, {"-v", "s.a", "d.a"}, "d.a"},
      {"copy in place", false, {"-v", "s.a"}, "s.a"},
      {"copy onto itself", false, {"-v", "s.a", "s.a"}, "s.a"},
      {"strip in place", true, {"-v", "s.a"}, "s.a"},
      {"strip -o", true, {"-v", "-o", "e.a", "s.a"}, "e.a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Some rows change s.a in place, so it is built again for each row. It has one object and one
    // text member, to cover both ways a member is copied.
    write("s.a", build_archive({{"m.o", m_object(64)}, {"n.txt", text_bytes("notes\n")}}));
    RunResult r = c.strip_mode ? strip(c.args) : wendrix(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string to = c.output;
    // The whole output is compared, so there must be exactly one line per member, in archive
    // order. The text member has no object format and shows as unknown on both sides.
    EXPECT_EQ(r.out, "copy from `s.a(m.o)' [elf64-littleriscv] to `" + to + "(m.o)' [elf64-littleriscv]\n"
                     "copy from `s.a(n.txt)' [unknown] to `" + to + "(n.txt)' [unknown]\n");
    std::vector<ArchiveMember> members = read_archive(read_file(path(c.output)));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "m.o");
    EXPECT_EQ(members[1].name, "n.txt");
  }
}

// Only the beginning of the version text is compared, so that the test does not change with the
// version number. Each program must give its own name there.
TEST_F(Copier, VersionAndInfo) {
  RunResult version = strip({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("Tolmer strip ", 0), 0u) << version.out;
  RunResult copy_version = wendrix({"--version"});
  EXPECT_EQ(copy_version.status, 0);
  EXPECT_EQ(copy_version.out.rfind("Tolmer wendrix ", 0), 0u) << copy_version.out;
  RunResult info = wendrix({"--info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("elf32-littleriscv"), std::string::npos);
}

TEST_F(Copier, VerboseListsEachCopy) {
  write("m.o", m_object(64));
  RunResult r = wendrix({"-v", "m.o", "out.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The temporary file the copy is written to is not what the user named.
  EXPECT_EQ(r.out, "copy from `m.o' [elf64-littleriscv] to `out.o' [elf64-littleriscv]\n");
  // The debug link refers to a separate file, which has to exist; its contents need not be an
  // object. The second run starts from l.o, which already has the link section, so it reports this
  // with status 0.
  write("l.debug", std::string("separate"));
  RunResult linked = wendrix({"--add-gnu-debuglink=l.debug", "m.o", "l.o"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  RunResult again = wendrix({"--add-gnu-debuglink=l.debug", "l.o", "l2.o"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "wendrix: l2.o: debuglink section already exists\n");
}

}  // namespace

namespace {

// An error the library reports while it reads an input (here an attributes section whose
// first subsection claims a length of 1) fails the copy: status 1 and every file as it was.
TEST_F(Copier, LibraryErrorsFailTheCopyAndKeepEveryFile) {
  ElfBuilder b(32);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, Bytes{0x13, 0, 0, 0}, 0, 4);
  // The length of 11 is given because the string contains zero bytes; without it the text would
  // end after "A\x01". It holds the format letter A, the subsection length 1 in four little-endian
  // bytes, and "riscv" with its zero byte. A length of 1 is less than the four bytes of the length
  // field itself.
  const std::string attributes = std::string("A\x01\x00\x00\x00riscv\0", 11);
  b.add_section(".riscv.attributes", 0x70000003, 0, Bytes(attributes.begin(), attributes.end()), 0, 1);
  const Bytes original = b.build();
  write("d.o", original);
  // A file with known contents under the name that two of the rows use as output, so that a failed
  // run which emptied or replaced its output is noticed.
  write("old.o", std::string("kept"));
  const std::string message = "d.o: error: attribute section length too small: 1\n";
  struct row {
    bool use_strip;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {true, {"d.o"}, "strip: " + message},
      {true, {"-g", "d.o"}, "strip: " + message},
      {true, {"-o", "old.o", "d.o"}, "strip: " + message},
      {false, {"d.o", "old.o"}, "wendrix: " + message},
  };
  // The files are not written again between rows, since a failed run must leave them alone. Damage
  // done by one row would therefore show up in the rows after it as well.
  for (const row &r : rows) {
    RunResult result = r.use_strip ? strip(r.args) : wendrix(r.args);
    const std::string what = (r.use_strip ? "strip " : "wendrix ") + r.args[0];
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.err, r.err) << what;
    EXPECT_EQ(read_file(path("d.o")), original) << what;
    EXPECT_EQ(read_file(path("old.o")), Bytes({'k', 'e', 'p', 't'})) << what;
  }
}

}  // namespace
