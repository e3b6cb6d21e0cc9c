// The two RISC-V ELF emulations, elf32lriscv (the default) and elf64lriscv: one template
// instantiated for each word size, their -z keywords and extra options, and the built-in
// linker scripts (-r, -Ur, -N, -n and the combined-relocation script of ordinary links).
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/getopt.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include <vexa/elf/elf-gc.h>
#include <vexa/riscv/riscv-link.h>

#include "zelk/zelkemul.h"
#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"

namespace {

// ---------------------------------------------------------------------------------------
// Built-in scripts
// ---------------------------------------------------------------------------------------

// One statement or output section of the SECTIONS command, as the script tables give them.
struct script_row {
  // build_script picks rows by this number, not by their position: 12 to 28, 47, 62, 80 and 81 to
  // 110 are written into its tests. Renumbering a row or inserting one in those ranges means
  // changing the tests as well.
  int number;
  // Takes precedence over the fields after it: build_script prints a statement row as one line and
  // never looks at its name or contents.
  const char *statement;  // a statement row; null for an output section
  const char *name;
  // Goes between the name and the colon; null prints nothing there, which leaves the placing to
  // the location counter. The "0" of the debugging rows starts those sections at address zero, as
  // they take no room in the memory image.
  const char *address;
  // Goes right after the colon. ONLY_IF_RO and ONLY_IF_RW come in pairs under one section name,
  // such as rows 43 and 48 for .eh_frame: one copy sits before the data segment and one in it, and
  // the input sections' writability decides which is used.
  const char *condition;
  // Filled from the front, with the first null ending the list. The longest rows, .text and
  // .sdata, use seven of the eight slots; content_count also accepts a full array, which has no
  // null at the end.
  const char *contents[8];
};

// The -n script; "WORD" stands for the word size in bits.
constexpr script_row kRows[] = {
    {1, "PROVIDE (__executable_start = SEGMENT_START(\"text-segment\", 0x10000));", nullptr, nullptr, nullptr, {}},
    {2, ". = SEGMENT_START(\"text-segment\", 0x10000) + SIZEOF_HEADERS;", nullptr, nullptr, nullptr, {}},
    {3, nullptr, ".interp", nullptr, nullptr, {"*(.interp)"}},
    {4, nullptr, ".note.gnu.build-id", nullptr, nullptr, {"*(.note.gnu.build-id)"}},
    {5, nullptr, ".hash", nullptr, nullptr, {"*(.hash)"}},
    {6, nullptr, ".gnu.hash", nullptr, nullptr, {"*(.gnu.hash)"}},
    {7, nullptr, ".dynsym", nullptr, nullptr, {"*(.dynsym)"}},
    {8, nullptr, ".dynstr", nullptr, nullptr, {"*(.dynstr)"}},
    {9, nullptr, ".gnu.version", nullptr, nullptr, {"*(.gnu.version)"}},
    {10, nullptr, ".gnu.version_d", nullptr, nullptr, {"*(.gnu.version_d)"}},
    {11, nullptr, ".gnu.version_r", nullptr, nullptr, {"*(.gnu.version_r)"}},
    {12, nullptr, ".rela.init", nullptr, nullptr, {"*(.rela.init)"}},
    {13, nullptr, ".rela.text", nullptr, nullptr, {"*(.rela.text .rela.text.* .rela.gnu.linkonce.t.*)"}},
    {14, nullptr, ".rela.fini", nullptr, nullptr, {"*(.rela.fini)"}},
    {15, nullptr, ".rela.rodata", nullptr, nullptr, {"*(.rela.rodata .rela.rodata.* .rela.gnu.linkonce.r.*)"}},
    {16, nullptr, ".rela.data.rel.ro", nullptr, nullptr,
     {"*(.rela.data.rel.ro .rela.data.rel.ro.* .rela.gnu.linkonce.d.rel.ro.*)"}},
    {17, nullptr, ".rela.data", nullptr, nullptr, {"*(.rela.data .rela.data.* .rela.gnu.linkonce.d.*)"}},
    {18, nullptr, ".rela.tdata", nullptr, nullptr, {"*(.rela.tdata .rela.tdata.* .rela.gnu.linkonce.td.*)"}},
    {19, nullptr, ".rela.tbss", nullptr, nullptr, {"*(.rela.tbss .rela.tbss.* .rela.gnu.linkonce.tb.*)"}},
    {20, nullptr, ".rela.ctors", nullptr, nullptr, {"*(.rela.ctors)"}},
    {21, nullptr, ".rela.dtors", nullptr, nullptr, {"*(.rela.dtors)"}},
    {22, nullptr, ".rela.got", nullptr, nullptr, {"*(.rela.got)"}},
    {23, nullptr, ".rela.sdata", nullptr, nullptr, {"*(.rela.sdata .rela.sdata.* .rela.gnu.linkonce.s.*)"}},
    {24, nullptr, ".rela.sbss", nullptr, nullptr, {"*(.rela.sbss .rela.sbss.* .rela.gnu.linkonce.sb.*)"}},
    {25, nullptr, ".rela.sdata2", nullptr, nullptr, {"*(.rela.sdata2 .rela.sdata2.* .rela.gnu.linkonce.s2.*)"}},
    {26, nullptr, ".rela.sbss2", nullptr, nullptr, {"*(.rela.sbss2 .rela.sbss2.* .rela.gnu.linkonce.sb2.*)"}},
    {27, nullptr, ".rela.bss", nullptr, nullptr, {"*(.rela.bss .rela.bss.* .rela.gnu.linkonce.b.*)"}},
    {28, nullptr, ".rela.iplt", nullptr, nullptr,
     {"PROVIDE_HIDDEN (__rela_iplt_start = .);", "*(.rela.iplt)", "PROVIDE_HIDDEN (__rela_iplt_end = .);"}},
    {29, nullptr, ".rela.plt", nullptr, nullptr, {"*(.rela.plt)"}},
    {30, nullptr, ".init", nullptr, nullptr, {"KEEP (*(SORT_NONE(.init)))"}},
    {31, nullptr, ".plt", nullptr, nullptr, {"*(.plt)"}},
    {32, nullptr, ".iplt", nullptr, nullptr, {"*(.iplt)"}},
    {33, nullptr, ".text", nullptr, nullptr,
     {"*(.text.unlikely .text.*_unlikely .text.unlikely.*)", "*(.text.exit .text.exit.*)",
      "*(.text.startup .text.startup.*)", "*(.text.hot .text.hot.*)", "*(SORT(.text.sorted.*))",
      "*(.text .stub .text.* .gnu.linkonce.t.*)", "*(.gnu.warning)"}},
    {34, nullptr, ".fini", nullptr, nullptr, {"KEEP (*(SORT_NONE(.fini)))"}},
    {35, "PROVIDE (__etext = .);", nullptr, nullptr, nullptr, {}},
    {36, "PROVIDE (_etext = .);", nullptr, nullptr, nullptr, {}},
    {37, "PROVIDE (etext = .);", nullptr, nullptr, nullptr, {}},
    {38, nullptr, ".rodata", nullptr, nullptr, {"*(.rodata .rodata.* .gnu.linkonce.r.*)"}},
    {39, nullptr, ".rodata1", nullptr, nullptr, {"*(.rodata1)"}},
    {40, nullptr, ".sdata2", nullptr, nullptr, {"*(.sdata2 .sdata2.* .gnu.linkonce.s2.*)"}},
    {41, nullptr, ".sbss2", nullptr, nullptr, {"*(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)"}},
    {42, nullptr, ".eh_frame_hdr", nullptr, nullptr, {"*(.eh_frame_hdr)", "*(.eh_frame_entry .eh_frame_entry.*)"}},
    {43, nullptr, ".eh_frame", nullptr, "ONLY_IF_RO", {"KEEP (*(.eh_frame))", "*(.eh_frame.*)"}},
    {44, nullptr, ".gcc_except_table", nullptr, "ONLY_IF_RO", {"*(.gcc_except_table .gcc_except_table.*)"}},
    {45, nullptr, ".gnu_extab", nullptr, "ONLY_IF_RO", {"*(.gnu_extab*)"}},
    {46, nullptr, ".exception_ranges", nullptr, "ONLY_IF_RO", {"*(.exception_ranges*)"}},
    {47, ". = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));", nullptr, nullptr, nullptr, {}},
    {48, nullptr, ".eh_frame", nullptr, "ONLY_IF_RW", {"KEEP (*(.eh_frame))", "*(.eh_frame.*)"}},
    {49, nullptr, ".gnu_extab", nullptr, "ONLY_IF_RW", {"*(.gnu_extab)"}},
    {50, nullptr, ".gcc_except_table", nullptr, "ONLY_IF_RW", {"*(.gcc_except_table .gcc_except_table.*)"}},
    {51, nullptr, ".exception_ranges", nullptr, "ONLY_IF_RW", {"*(.exception_ranges*)"}},
    {52, nullptr, ".tdata", nullptr, nullptr,
     {"PROVIDE_HIDDEN (__tdata_start = .);", "*(.tdata .tdata.* .gnu.linkonce.td.*)"}},
    {53, nullptr, ".tbss", nullptr, nullptr, {"*(.tbss .tbss.* .gnu.linkonce.tb.*)", "*(.tcommon)"}},
    {54, nullptr, ".preinit_array", nullptr, nullptr,
     {"PROVIDE_HIDDEN (__preinit_array_start = .);", "KEEP (*(.preinit_array))",
      "PROVIDE_HIDDEN (__preinit_array_end = .);"}},
    {55, nullptr, ".init_array", nullptr, nullptr,
     {"PROVIDE_HIDDEN (__init_array_start = .);",
      "KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))",
      "KEEP (*(.init_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .ctors))",
      "PROVIDE_HIDDEN (__init_array_end = .);"}},
    {56, nullptr, ".fini_array", nullptr, nullptr,
     {"PROVIDE_HIDDEN (__fini_array_start = .);",
      "KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))",
      "KEEP (*(.fini_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .dtors))",
      "PROVIDE_HIDDEN (__fini_array_end = .);"}},
    {57, nullptr, ".ctors", nullptr, nullptr,
     {"KEEP (*crtbegin.o(.ctors))", "KEEP (*crtbegin?.o(.ctors))",
      "KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) .ctors))", "KEEP (*(SORT(.ctors.*)))", "KEEP (*(.ctors))"}},
    {58, nullptr, ".dtors", nullptr, nullptr,
     {"KEEP (*crtbegin.o(.dtors))", "KEEP (*crtbegin?.o(.dtors))",
      "KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) .dtors))", "KEEP (*(SORT(.dtors.*)))", "KEEP (*(.dtors))"}},
    {59, nullptr, ".jcr", nullptr, nullptr, {"KEEP (*(.jcr))"}},
    {60, nullptr, ".data.rel.ro", nullptr, nullptr,
     {"*(.data.rel.ro.local* .gnu.linkonce.d.rel.ro.local.*)",
      "*(.data.rel.ro .data.rel.ro.* .gnu.linkonce.d.rel.ro.*)"}},
    {61, nullptr, ".dynamic", nullptr, nullptr, {"*(.dynamic)"}},
    {62, ". = DATA_SEGMENT_RELRO_END (0, .);", nullptr, nullptr, nullptr, {}},
    {63, nullptr, ".data", nullptr, nullptr,
     {"__DATA_BEGIN__ = .;", "*(.data .data.* .gnu.linkonce.d.*)", "SORT(CONSTRUCTORS)"}},
    {64, nullptr, ".data1", nullptr, nullptr, {"*(.data1)"}},
    {65, nullptr, ".got", nullptr, nullptr, {"*(.got.plt)", "*(.igot.plt)", "*(.got)", "*(.igot)"}},
    {66, nullptr, ".sdata", nullptr, nullptr,
     {"__SDATA_BEGIN__ = .;", "*(.srodata.cst16)", "*(.srodata.cst8)", "*(.srodata.cst4)", "*(.srodata.cst2)",
      "*(.srodata .srodata.*)", "*(.sdata .sdata.* .gnu.linkonce.s.*)"}},
    {67, "_edata = .;", nullptr, nullptr, nullptr, {}},
    {68, "PROVIDE (edata = .);", nullptr, nullptr, nullptr, {}},
    {69, ". = .;", nullptr, nullptr, nullptr, {}},
    {70, "__bss_start = .;", nullptr, nullptr, nullptr, {}},
    {71, nullptr, ".sbss", nullptr, nullptr, {"*(.dynsbss)", "*(.sbss .sbss.* .gnu.linkonce.sb.*)", "*(.scommon)"}},
    {72, nullptr, ".bss", nullptr, nullptr,
     {"*(.dynbss)", "*(.bss .bss.* .gnu.linkonce.b.*)", "*(COMMON)", ". = ALIGN(. != 0 ? WORD / 8 : 1);"}},
    {73, ". = ALIGN(WORD / 8);", nullptr, nullptr, nullptr, {}},
    {74, ". = SEGMENT_START(\"ldata-segment\", .);", nullptr, nullptr, nullptr, {}},
    {75, ". = ALIGN(WORD / 8);", nullptr, nullptr, nullptr, {}},
    {76, "__BSS_END__ = .;", nullptr, nullptr, nullptr, {}},
    {77,
     "__global_pointer$ = MIN(__SDATA_BEGIN__ + 0x800,\n"
     "\t\t            MAX(__DATA_BEGIN__ + 0x800, __BSS_END__ - 0x800));",
     nullptr, nullptr, nullptr, {}},
    {78, "_end = .;", nullptr, nullptr, nullptr, {}},
    {79, "PROVIDE (end = .);", nullptr, nullptr, nullptr, {}},
    {80, ". = DATA_SEGMENT_END (.);", nullptr, nullptr, nullptr, {}},
    {81, nullptr, ".stab", "0", nullptr, {"*(.stab)"}},
    {82, nullptr, ".stabstr", "0", nullptr, {"*(.stabstr)"}},
    {83, nullptr, ".stab.excl", "0", nullptr, {"*(.stab.excl)"}},
    {84, nullptr, ".stab.exclstr", "0", nullptr, {"*(.stab.exclstr)"}},
    {85, nullptr, ".stab.index", "0", nullptr, {"*(.stab.index)"}},
    {86, nullptr, ".stab.indexstr", "0", nullptr, {"*(.stab.indexstr)"}},
    {87, nullptr, ".comment", "0", nullptr, {"*(.comment)"}},
    {88, nullptr, ".gnu.build.attributes", nullptr, nullptr, {"*(.gnu.build.attributes .gnu.build.attributes.*)"}},
    {89, nullptr, ".debug", "0", nullptr, {"*(.debug)"}},
    {90, nullptr, ".line", "0", nullptr, {"*(.line)"}},
    {91, nullptr, ".debug_srcinfo", "0", nullptr, {"*(.debug_srcinfo)"}},
    {92, nullptr, ".debug_sfnames", "0", nullptr, {"*(.debug_sfnames)"}},
    {93, nullptr, ".debug_aranges", "0", nullptr, {"*(.debug_aranges)"}},
    {94, nullptr, ".debug_pubnames", "0", nullptr, {"*(.debug_pubnames)"}},
    {95, nullptr, ".debug_info", "0", nullptr, {"*(.debug_info .gnu.linkonce.wi.*)"}},
    {96, nullptr, ".debug_abbrev", "0", nullptr, {"*(.debug_abbrev)"}},
    {97, nullptr, ".debug_line", "0", nullptr, {"*(.debug_line .debug_line.* .debug_line_end)"}},
    {98, nullptr, ".debug_frame", "0", nullptr, {"*(.debug_frame)"}},
    {99, nullptr, ".debug_str", "0", nullptr, {"*(.debug_str)"}},
    {100, nullptr, ".debug_loc", "0", nullptr, {"*(.debug_loc)"}},
    {101, nullptr, ".debug_macinfo", "0", nullptr, {"*(.debug_macinfo)"}},
    {102, nullptr, ".debug_weaknames", "0", nullptr, {"*(.debug_weaknames)"}},
    {103, nullptr, ".debug_funcnames", "0", nullptr, {"*(.debug_funcnames)"}},
    {104, nullptr, ".debug_typenames", "0", nullptr, {"*(.debug_typenames)"}},
    {105, nullptr, ".debug_varnames", "0", nullptr, {"*(.debug_varnames)"}},
    {106, nullptr, ".debug_pubtypes", "0", nullptr, {"*(.debug_pubtypes)"}},
    {107, nullptr, ".debug_ranges", "0", nullptr, {"*(.debug_ranges)"}},
    {108, nullptr, ".debug_macro", "0", nullptr, {"*(.debug_macro)"}},
    {109, nullptr, ".debug_addr", "0", nullptr, {"*(.debug_addr)"}},
    {110, nullptr, ".gnu.attributes", "0", nullptr, {"KEEP (*(.gnu.attributes))"}},
    {111, nullptr, "/DISCARD/", nullptr, nullptr, {"*(.note.GNU-stack)", "*(.gnu_debuglink)", "*(.gnu.lto_*)"}},
};

// The sections of the -r script before the rows 81 to 110 it shares with the others; each
// takes the input sections of its own name unless contents are given.
struct relocatable_row {
  // Doubles as the input pattern when contents is empty: ".hash" becomes "*(.hash)". There is no
  // address field because build_script gives each of these sections address 0.
  const char *name;
  const char *condition;
  // Both slots may be in use, as in the .text row, so there need not be a closing null;
  // content_count gets the limit of 2 for this reason.
  const char *contents[2];
};
// Most patterns here name one exact section, without the ".text.*" kind of wildcard found in
// kRows. An input section .text.foo is therefore not folded into .text by this table, and the
// later final link can still place it on its own.
constexpr relocatable_row kRelocatableRows[] = {
    {".interp", nullptr, {}}, {".note.gnu.build-id", nullptr, {}}, {".hash", nullptr, {}},
    {".gnu.hash", nullptr, {}}, {".dynsym", nullptr, {}}, {".dynstr", nullptr, {}},
    {".gnu.version", nullptr, {}}, {".gnu.version_d", nullptr, {}}, {".gnu.version_r", nullptr, {}},
    {".rela.init", nullptr, {}}, {".rela.text", nullptr, {}}, {".rela.fini", nullptr, {}},
    {".rela.rodata", nullptr, {}}, {".rela.data.rel.ro", nullptr, {}}, {".rela.data", nullptr, {}},
    {".rela.tdata", nullptr, {}}, {".rela.tbss", nullptr, {}}, {".rela.ctors", nullptr, {}},
    {".rela.dtors", nullptr, {}}, {".rela.got", nullptr, {}}, {".rela.sdata", nullptr, {}},
    {".rela.sbss", nullptr, {}}, {".rela.sdata2", nullptr, {}}, {".rela.sbss2", nullptr, {}},
    {".rela.bss", nullptr, {}}, {".rela.iplt", nullptr, {}}, {".rela.plt", nullptr, {}},
    {".init", nullptr, {"KEEP (*(SORT_NONE(.init)))"}}, {".plt", nullptr, {}}, {".iplt", nullptr, {}},
    {".text", nullptr, {"*(.text .stub)", "*(.gnu.warning)"}}, {".fini", nullptr, {"KEEP (*(SORT_NONE(.fini)))"}},
    {".rodata", nullptr, {}}, {".rodata1", nullptr, {}}, {".sdata2", nullptr, {}}, {".sbss2", nullptr, {}},
    {".eh_frame_hdr", nullptr, {}}, {".eh_frame", "ONLY_IF_RO", {"KEEP (*(.eh_frame))"}},
    {".gcc_except_table", "ONLY_IF_RO", {}}, {".gnu_extab", "ONLY_IF_RO", {"*(.gnu_extab*)"}},
    {".exception_ranges", "ONLY_IF_RO", {}}, {".eh_frame", "ONLY_IF_RW", {"KEEP (*(.eh_frame))"}},
    {".gnu_extab", "ONLY_IF_RW", {}}, {".gcc_except_table", "ONLY_IF_RW", {}},
    {".exception_ranges", "ONLY_IF_RW", {}}, {".tdata", nullptr, {}}, {".tbss", nullptr, {}},
    {".jcr", nullptr, {"KEEP (*(.jcr))"}}, {".dynamic", nullptr, {}}, {".data", nullptr, {}},
    {".data1", nullptr, {}}, {".got", nullptr, {}}, {".sdata", nullptr, {}}, {".sbss", nullptr, {}},
    {".bss", nullptr, {}},
};

// The values index kScriptComment and the cache in script_text, so a new kind goes before
// script_kinds, which serves as the count, and needs its comment at the same position.
enum script_kind { script_r = 0, script_ur, script_big_n, script_n, script_combreloc, script_kinds };

// Indexed by script_kind, so the order must follow the enum. The text is the first thing in each
// built script, which also means that a built script is never an empty string.
const char *const kScriptComment[script_kinds] = {
    "/* Script for -r: link without relocation */",
    "/* Script for -Ur: link without relocation, build constructor tables */",
    "/* Script for -N: mix text and data on same page; don't align data */",
    "/* Script for -n: mix text and data on same page */",
    "/* Script for -z combreloc: combine and sort reloc sections */",
};

// Puts the word size in place of each "WORD" in a script line. For 64, ". = ALIGN(WORD / 8);"
// becomes ". = ALIGN(64 / 8);", and the division is left to the script's own evaluation. Any
// upper-case WORD in a table string is replaced, so a pattern must not contain it for another
// purpose.
std::string replace_word(const char *text, int word_size) {
  std::string s(text);
  const std::string word = std::to_string(word_size);
  // The search resumes after the digits just put in, not after the old four letters: the
  // replacement is shorter than "WORD", and skipping four characters could step over the start of
  // the next one.
  for (size_t at = s.find("WORD"); at != std::string::npos; at = s.find("WORD", at + word.size()))
    s.replace(at, 4, word);
  return s;
}

// Adds one output section description to out, in the order name, address, colon, condition,
// contents, which is the order the script grammar asks for. It copies the strings at once, so
// callers may pass pointers to temporaries that live only until the call returns.
void append_section(std::string &out, const char *name, const char *address, const char *condition,
                    const char *const *contents, size_t count, int word_size) {
  std::string head = "  ";
  head += name;
  // Pads to column 18 so that the colons line up: "  .interp" has 9 characters and gets 9 spaces.
  // A name that reaches the column, such as .gcc_except_table at 19 with its indent, still gets
  // one space, without which a following address would run into the name.
  if (head.size() < 18) head.append(18 - head.size(), ' ');
  else head += ' ';
  if (address) {
    head += address;
    head += ' ';
  }
  head += ':';
  if (condition) {
    head += ' ';
    head += condition;
  }
  // A single entry fits on one line, as in "  .interp         : { *(.interp) }". Other counts use
  // the block form below, one entry to a line.
  if (count == 1) {
    out += head + " { " + replace_word(contents[0], word_size) + " }\n";
    return;
  }
  out += head + "\n  {\n";
  for (size_t i = 0; i < count; ++i) out += "    " + replace_word(contents[i], word_size) + "\n";
  out += "  }\n";
}

// Counts the entries before the first null. The limit is tested before the element is read, so an
// array with every slot filled is not read past its end.
size_t content_count(const char *const *contents, size_t max) {
  size_t n = 0;
  while (n < max && contents[n]) ++n;
  return n;
}

// Builds the whole text of one script: a common heading, then either the short relocatable list
// plus the shared debugging rows, or kRows with the changes that the kind calls for. For script_n
// kRows goes out as it stands. script_text calls this once for each word size and kind and keeps
// the result.
std::string build_script(script_kind kind, int word_size) {
  const std::string format = word_size == 64 ? "elf64-littleriscv" : "elf32-littleriscv";
  std::string out = kScriptComment[kind];
  out += "\n/* Built into the linker; copy it freely as the start of your own script.  */\n";
  // The three names are the default, the big-endian and the little-endian format. They are all the
  // same here, so an endianness option picks no other format.
  out += "OUTPUT_FORMAT(\"" + format + "\", \"" + format + "\",\n\t      \"" + format + "\")\n";
  out += "OUTPUT_ARCH(riscv)\n";
  bool relocatable = kind == script_r || kind == script_ur;
  // The result of -r or -Ur is an input to another link, so it gets neither an entry point nor
  // library search directories.
  if (!relocatable) {
    out += "ENTRY(_start)\n";
    out += "SEARCH_DIR(\"=/opt/tarvo-1.0.11-corvan/riscv-morvane-elf/lib\"); SEARCH_DIR(\"=/usr/local/lib\"); "
           "SEARCH_DIR(\"=/lib\"); SEARCH_DIR(\"=/usr/lib\");\n";
  }
  out += "SECTIONS\n{\n";
  // The array length is taken from the struct, so widening contents needs no change here. sizeof
  // does not evaluate its operand, so no script_row object is needed.
  constexpr size_t kMax = sizeof(script_row::contents) / sizeof(script_row::contents[0]);
  if (relocatable) {
    for (const relocatable_row &r : kRelocatableRows) {
      size_t n = content_count(r.contents, 2);
      // own must outlive the append_section calls of this turn, because own_contents points into
      // its buffer. It is made afresh for each row.
      std::string own = std::string("*(") + r.name + ")";
      const char *own_contents[3] = {own.c_str(), nullptr, nullptr};
      const char *const *contents = n ? r.contents : own_contents;
      // The one difference between -Ur and -r apart from the heading comment: .data also collects
      // the constructor tables, giving "*(.data)" followed by "SORT(CONSTRUCTORS)". It relies on
      // the .data row having no contents of its own, since own_contents replaces them.
      if (kind == script_ur && std::strcmp(r.name, ".data") == 0) {
        own_contents[1] = "SORT(CONSTRUCTORS)";
        append_section(out, r.name, "0", r.condition, own_contents, 2, word_size);
        continue;
      }
      // An empty row has n equal to 0 but still prints one entry, its own name, hence the count of
      // 1.
      append_section(out, r.name, "0", r.condition, contents, n ? n : 1, word_size);
    }
    for (const script_row &r : kRows) {
      // Row 111, /DISCARD/, stays out on purpose of the range: with no discard rule, sections such
      // as .note.GNU-stack reach the relocatable output, where the final link can still see them.
      // The rows print their own address, so .gnu.build.attributes, which has none, gets none here
      // either.
      if (r.number < 81 || r.number > 110) continue;
      append_section(out, r.name, r.address, r.condition, r.contents, content_count(r.contents, kMax), word_size);
    }
    out += "}\n";
    return out;
  }
  for (const script_row &r : kRows) {
    // Rows 62 and 80 hold DATA_SEGMENT_RELRO_END and DATA_SEGMENT_END, which only make sense after
    // a DATA_SEGMENT_ALIGN. The -N script replaces that one, row 47, with a plain statement
    // further down, so the three must change together.
    if (kind == script_big_n && (r.number == 62 || r.number == 80)) continue;
    if (kind == script_combreloc && r.number >= 12 && r.number <= 28) {
      // Row 12 stands for the whole group: .rela.dyn is written when it is reached, and rows 13 to
      // 28 then print nothing. Row 29, .rela.plt, lies outside the range and stays a section of
      // its own right after it.
      if (r.number != 12) continue;
      // One .rela.dyn takes every dynamic relocation section but .rela.data.rel.ro's.
      const char *merged[32];
      // Rows 12 to 28 without 16 are 16 rows. Fifteen give one entry and .rela.iplt gives three,
      // so n ends at 18 of the 32 slots; there is no bounds check, so count again when adding
      // entries.
      size_t n = 0;
      for (const script_row &q : kRows) {
        if (q.number < 12 || q.number > 28 || q.number == 16) continue;
        // Entries keep their table order, so the __rela_iplt_start and __rela_iplt_end definitions
        // still enclose just the *(.rela.iplt) pattern inside the merged section.
        for (size_t i = 0; i < content_count(q.contents, kMax); ++i) merged[n++] = q.contents[i];
      }
      append_section(out, ".rela.dyn", nullptr, nullptr, merged, n, word_size);
      continue;
    }
    if (r.statement) {
      // With -N the data follows the text directly: ". = .;" leaves the location counter where it
      // is instead of moving it to a page boundary.
      const char *text = kind == script_big_n && r.number == 47 ? ". = .;" : r.statement;
      out += "  " + replace_word(text, word_size) + "\n";
      continue;
    }
    append_section(out, r.name, r.address, r.condition, r.contents, content_count(r.contents, kMax), word_size);
  }
  out += "}\n";
  return out;
}

// Returns the script from a cache with one slot for each word size and kind, building it on first
// use. An empty slot means not built yet. The strings are static and are not changed once filled,
// so the pointer stays valid until the program ends and the caller must not free it.
const char *script_text(int word_size, script_kind kind) {
  static std::string texts[2][script_kinds];
  // The comparison gives the row: 0 for 32 and 1 for 64. Any size other than 64 would share row 0.
  std::string &s = texts[word_size == 64][kind];
  if (s.empty()) s = build_script(kind, word_size);
  return s.c_str();
}

// The order of the tests is the precedence. A relocatable link gets its own script whatever the
// paging options say, and writable text wins over the lack of demand paging. The answer depends on
// the settings at the time of the call, so the options must have been read before it.
script_kind choose_script() {
  if (zelk_link_info.output_kind == LINK_OUTPUT_RELOCATABLE)
    return zelk_conf.build_ctor_tables ? script_ur : script_r;
  if (!zelk_conf.text_read_only) return script_big_n;
  if (!zelk_conf.demand_paged) return script_n;
  return script_combreloc;
}

// ---------------------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------------------

void riscv_pre_parse_setup() {
  set_output_arch("riscv", 65);
  // Only this bit is added; other input flags already set stay as they are.
  zelk_current_input_flags.flags |= INPUT_DYNAMIC;
  zelk_conf.shared_supported = 0;
  zelk_conf.separate_code = 0;
  zelk_link_info.relro = 0;
  zelk_link_info.code_separate = 0;
  zelk_link_info.check_relocs_after_open = 1;
  // The back end sizes its dynamic sections (.got, .plt, the .rela companions) when they
  // are made and in the dynamic sizing, before the trips; its relaxation changes only
  // the section it is called on.
  zelk_relax_settled = {riscv_elf_relax_input_section, riscv_elf_relax_settled, true};
}

// Passes the word size on to the common ELF code. Besides this hook, only the one for the built-in
// script needs to know it.
void riscv_inputs_opened(int word_size) {
  zelk_elf_inputs_opened(word_size);
}

// Settles the discard and relaxation settings before sizes are worked out. The relax_state step is
// not repeatable: a 2 becomes 1 on the first call, and a second call would turn that 1 into 0, so
// this must run once per link.
void riscv_allocation_pending() {
  zelk_elf_allocation_pending(nullptr, nullptr, nullptr);
  // Replaces only the value 0; any other setting is kept.
  if (zelk_link_info.local_discard == 0) zelk_link_info.local_discard = 2;
  // A final link leaves here with relax_state 1 if it was 2 and 0 in every other case. A
  // relocatable link keeps its value, and relax_passes below decides how many trips it makes.
  if (zelk_link_info.output_kind != LINK_OUTPUT_RELOCATABLE)
    zelk_link_info.relax_state = zelk_link_info.relax_state == 2 ? 1 : 0;
  // A relocatable link relaxes nothing: under the built-in script its
  // relaxation trips would only walk every statement to size the sections
  // again as they were, once per pass, and the layout pass after them still
  // runs. A script of its own may refer forward (a size from a later
  // section's address), and each trip takes such a layout one step on: it
  // keeps the trips.
  zelk_link_info.relax_passes =
      zelk_link_info.output_kind == LINK_OUTPUT_RELOCATABLE && !zelk_script_file_read ? 0 : 3;
}

// Runs the last layout steps in a fixed order: edit the debug and unwind sections, map the
// segments, then release the relaxation data. The edit comes first because it can change section
// sizes, which the mapping depends on.
void riscv_allocation_done() {
  // A relocatable link skips both the edit and the release of relaxation data; it maps with false
  // because nothing was edited.
  if (zelk_link_info.output_kind == LINK_OUTPUT_RELOCATABLE) {
    zelk_elf_map_segments(false);
    return;
  }
  vexa *out = zelk_link_info.output_handle ? zelk_link_info.output_handle : zelk_output_handle;
  // The result has three cases: negative is a failure, which is reported and ends the hook before
  // any mapping; zero means nothing changed; positive means sections were edited, which is passed
  // to the segment mapping as true.
  int edited = vexa_elf_drop_unneeded_debug_info(out, &zelk_link_info);
  if (edited < 0) {
    diag_print("%X%P: .eh_frame/.stab edit: %E\n");
    return;
  }
  zelk_elf_map_segments(edited > 0);
  // The sizes are final: what relaxation kept goes before the output's buffers are made.
  riscv_elf_relax_done(&zelk_link_info);
}

// Checks the output format and adds no statement itself.
void riscv_add_output_statements() {
  // Both emulations write RISC-V ELF only; another format is wendrix's job.
  vexa *out = zelk_link_info.output_handle ? zelk_link_info.output_handle : zelk_output_handle;
  // Looks for the format name in order of certainty: the target of the output file if it is
  // already open, then the name requested for the output, then the linker's default.
  const char *target = out && out->target ? out->target->target_name
                       : zelk_output_target                ? zelk_output_target
                                                           : zelk_state.default_target;
  // Any name containing "riscv" passes, so each emulation accepts both elf32-littleriscv and
  // elf64-littleriscv. Having no name at all is treated like a foreign format.
  if (!target || !std::strstr(target, "riscv"))
    diag_print("%F%P: error: cannot change output format whilst linking %s binaries\n", "RISC-V");
}

const char *riscv_builtin_script(int word_size, int *is_file) {
  *is_file = 0;
  // With is_file at 0 the returned string is the script itself and not a file name. It belongs to
  // the cache in script_text.
  return script_text(word_size, choose_script());
}

// Appends this emulation's options to the caller's short and long option tables. Both may move
// when they grow, so the new addresses are written back through the pointers. The counts leave out
// the end markers, and the last two parameters are unnamed because that table is left alone.
void riscv_extend_options(int short_count, char **short_options, int long_count, ostrum_long_option **long_options,
                          int, ostrum_long_option **) {
  *short_options = static_cast<char *>(ostrum_realloc(*short_options, static_cast<size_t>(short_count) + 3));
  // Overwrites the old terminating zero. The string needs three more bytes than short_count: 'z',
  // the colon that says it takes an argument, and a new zero.
  std::strcpy(*short_options + short_count, "z:");
  // Five more places: four options and the closing entry. Adding an option means raising this
  // number and moving the closing entry along.
  auto *table = static_cast<ostrum_long_option *>(
      ostrum_realloc(*long_options, sizeof(ostrum_long_option) * (static_cast<size_t>(long_count) + 5)));
  // The argument is optional, so --build-id alone arrives in riscv_handle_emul_option with a null
  // ostrum_optarg, which is handled there.
  table[long_count] = {"build-id", OSTRUM_OPTIONAL_ARGUMENT, nullptr, ZELK_OPTION_BUILD_ID};
  table[long_count + 1] = {"compress-debug-sections", OSTRUM_REQUIRED_ARGUMENT, nullptr, ZELK_OPTION_COMPRESS_DEBUG};
  // The frame lookup table (.eh_frame_hdr and its PT_GNU_EH_FRAME segment) is how the
  // unwinder of a dynamically linked program finds its frames: compiler drivers ask for it.
  table[long_count + 2] = {"eh-frame-hdr", OSTRUM_NO_ARGUMENT, nullptr, ZELK_OPTION_EH_FRAME_HDR};
  table[long_count + 3] = {"no-eh-frame-hdr", OSTRUM_NO_ARGUMENT, nullptr, ZELK_OPTION_NO_EH_FRAME_HDR};
  // The all-zero entry ends the table for the option parser, which has no count to go by. It takes
  // the place after the last option, since the old one was overwritten at long_count.
  table[long_count + 4] = {nullptr, 0, nullptr, 0};
  *long_options = table;
}

// Reads an unsigned number with C base rules; false on trailing characters or no digits.
bool read_number(const char *text, uint64_t *value) {
  const char *end = nullptr;
  *value = vexa_parse_address(text, &end, 0);
  // An empty string leaves end at text and fails, and "4096k" leaves end at the 'k' and fails,
  // while "4096" and "0x1000" both give 4096. value is written even when the result is false.
  return end && end != text && *end == 0;
}

// Handles the word after -z. Plain keywords must match in full; those with a value are matched by
// their prefix up to and including the '=', and the same length, such as 14 for "max-page-size=",
// then gives the start of the value. Prefix, length and offset must be changed together.
void handle_z_keyword(const char *keyword) {
  uint64_t value = 0;
  if (std::strcmp(keyword, "defs") == 0) {
    zelk_link_info.unresolved_in_objects = 2;
  } else if (std::strcmp(keyword, "undefs") == 0) {
    zelk_link_info.unresolved_in_objects = 1;
  } else if (std::strcmp(keyword, "muldefs") == 0) {
    zelk_link_info.allow_multiple_definition = 1;
  } else if (std::strncmp(keyword, "max-page-size=", 14) == 0) {
    const char *rest = keyword + 14;
    // A power of two has a single bit set, so clearing the lowest one leaves zero: 0x1000 & 0xfff
    // is 0, but 0x3000 & 0x2fff is 0x2000 and is refused. Zero also passes this test.
    if (!read_number(rest, &value) || (value & (value - 1)) != 0)
      diag_print("%F%P: invalid maximum page size `%s'\n", rest);
    zelk_conf.max_page_size = value;
  } else if (std::strncmp(keyword, "common-page-size=", 17) == 0) {
    const char *rest = keyword + 17;
    if (!read_number(rest, &value) || (value & (value - 1)) != 0)
      diag_print("%F%P: invalid common page size `%s'\n", rest);
    zelk_conf.common_page_size = value;
  } else if (std::strncmp(keyword, "stack-size=", 11) == 0) {
    const char *rest = keyword + 11;
    if (!read_number(rest, &value)) diag_print("%F%P: invalid stack size `%s'\n", rest);
    // An explicit size of 0 is stored as -1, so that it can be told from a field holding 0. Other
    // sizes are stored as given: stack-size=0x20000 gives 131072.
    zelk_link_info.stack_size_request = value == 0 ? -1 : static_cast<int64_t>(value);
  } else if (std::strcmp(keyword, "execstack") == 0) {
    // execstack and noexecstack each set one flag and clear the other, so the two are not both set
    // here and the later keyword on the command line wins.
    zelk_link_info.exec_stack = 1;
    zelk_link_info.noexec_stack = 0;
  } else if (std::strcmp(keyword, "noexecstack") == 0) {
    zelk_link_info.noexec_stack = 1;
    zelk_link_info.exec_stack = 0;
  } else if (std::strcmp(keyword, "globalaudit") == 0) {
    zelk_link_info.dt_flags_1 |= 0x1000000;  // DF_1_GLOBAUDIT
  } else if (std::strncmp(keyword, "start-stop-visibility=", 22) == 0) {
    // The position in this list is the value stored, and it follows the ELF visibility numbers:
    // default 0, internal 1, hidden 2, protected 3. The order must therefore not change.
    static const char *const kinds[] = {"default", "internal", "hidden", "protected"};
    int found = -1;
    for (int i = 0; i < 4; ++i)
      if (std::strcmp(keyword + 22, kinds[i]) == 0) found = i;
    if (found < 0)
      diag_print("%F%P: invalid visibility in `-z %s'; must be default, internal, hidden, or protected", keyword);
    zelk_link_info.start_stop_visibility = static_cast<unsigned>(found);
  } else {
    // An unknown keyword gives a warning and the link goes on, so options meant for other linkers
    // or targets do not stop it.
    diag_print("%P: warning: -z %s ignored\n", keyword);
  }
}

// Acts on one parsed option and returns true if it belongs to this emulation; false tells the
// caller that the code was not handled here. The codes match those that riscv_extend_options put
// in the tables, and the argument comes from the parser's global ostrum_optarg.
bool riscv_handle_emul_option(int code) {
  switch (code) {
    case ZELK_OPTION_BUILD_ID:
      // Drops the style of an earlier --build-id, so the last one counts. The string must be null
      // or come from malloc, and the pointer is cleared so that the "none" return below leaves no
      // stale value behind.
      std::free(build_id_style);
      build_id_style = nullptr;
      if (ostrum_optarg && std::strcmp(ostrum_optarg, "none") == 0) return true;
      // Makes a private copy even of the default "sha1", because the next --build-id will pass
      // this pointer to free, which a string literal would not allow.
      build_id_style = strdup(ostrum_optarg ? ostrum_optarg : "sha1");
      return true;
    case ZELK_OPTION_COMPRESS_DEBUG: {
      const char *type = ostrum_optarg ? ostrum_optarg : "";
      // Case does not matter, so "ZLIB" equals "zlib". The names zlib and zlib-gabi mean the same
      // setting, and an empty or unknown type ends in the error.
      if (ostrum_equal_nocase(type, "none"))
        zelk_link_info.debug_compression = 0;
      else if (ostrum_equal_nocase(type, "zlib") || ostrum_equal_nocase(type, "zlib-gabi"))
        zelk_link_info.debug_compression = 5;
      else if (ostrum_equal_nocase(type, "zlib-gnu"))
        zelk_link_info.debug_compression = 3;
      else
        diag_print("%F%P: invalid --compress-debug-sections option: `%s'\n", type);
      return true;
    }
    case ZELK_OPTION_EH_FRAME_HDR:
      zelk_link_info.eh_frame_hdr_kind = 1;
      return true;
    case ZELK_OPTION_NO_EH_FRAME_HDR:
      zelk_link_info.eh_frame_hdr_kind = 0;
      return true;
    case 'z':
      // A missing argument becomes an empty string, since handle_z_keyword compares it with
      // strcmp; it matches no keyword and ends in the warning.
      handle_z_keyword(ostrum_optarg ? ostrum_optarg : "");
      return true;
    default:
      return false;
  }
}

}  // namespace


// The hooks of each emulation: twins that differ only in the word size they pass on.
#define ZELK_RISCV_HOOKS(prefix, word)                                                                       \
  void prefix##_pre_parse_setup() { riscv_pre_parse_setup(); }                                              \
  void prefix##_inputs_opened() { riscv_inputs_opened(word); }                                              \
  void prefix##_allocation_pending() { riscv_allocation_pending(); }                                        \
  void prefix##_allocation_done() { riscv_allocation_done(); }                                              \
  void prefix##_add_output_statements() { riscv_add_output_statements(); }                                  \
  const char *prefix##_builtin_script(int *is_file) { return riscv_builtin_script(word, is_file); }          \
  void prefix##_extend_options(int sc, char **so, int lc, ostrum_long_option **lo, int tc,                   \
                               ostrum_long_option **to) {                                                   \
    riscv_extend_options(sc, so, lc, lo, tc, to);                                                           \
  }                                                                                                         \
  bool prefix##_handle_emul_option(int code) { return riscv_handle_emul_option(code); }

// The macro joins the prefix to each hook name, and the emulation tables below build the same
// names to take their addresses. These definitions must therefore come before the tables, and a
// hook added to one macro needs its counterpart in the other.
ZELK_RISCV_HOOKS(elf32lriscv, 32)
ZELK_RISCV_HOOKS(elf64lriscv, 64)
#undef ZELK_RISCV_HOOKS

#define ZELK_RISCV_EMULATION(prefix, target)                                                                 \
  const zelk_emulation prefix##_emulation = {                                                               \
      prefix##_pre_parse_setup,  emul_default_syslib,           emul_default_hll,                           \
      zelk_elf_post_parse_setup, prefix##_inputs_opened,        emul_default_noop,                          \
      zelk_elf_orphans_pending,  prefix##_allocation_done,      emul_default_choose_output_arch,            \
      emul_default_pick_target,  prefix##_allocation_pending,   prefix##_builtin_script,                    \
      #prefix,                   target,                        emul_default_link_finished,                 \
      prefix##_add_output_statements, zelk_elf_open_shared_library, zelk_elf_place_orphan_section,               \
      nullptr,                   nullptr,                       prefix##_extend_options,                    \
      prefix##_handle_emul_option, nullptr,                     nullptr,                                    \
      zelk_elf_known_input_file, nullptr,                       nullptr,                                    \
      nullptr,                   zelk_elf_ctf_before_layout,    zelk_elf_ctf_strtab_hook,                      \
      nullptr,                                                                                              \
  };

ZELK_RISCV_EMULATION(elf32lriscv, "elf32-littleriscv")
ZELK_RISCV_EMULATION(elf64lriscv, "elf64-littleriscv")
#undef ZELK_RISCV_EMULATION
