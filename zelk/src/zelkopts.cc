// The linker's command line: the option table (in the order --help lists it), the parser
// that turns arguments into settings and statements in command-line order, and the help
// text. Scripts named by options are read when their option is read.
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/demangle.h>
#include <ostrum/getopt.h>
#include <ostrum/host.h>
#include <vexa/error.h>
#include <vexa/hash.h>
#include <vexa/link.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include "zelk/zelkdrv.h"
#include "zelk/zelkemul.h"
#include "zelk/zelkmap.h"
#include "zelk/zelkmri.h"
#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"
#include "zelk/zelkplugin.h"
#include "zelk/zelkvers.h"

// The memory-usage report comes with the linker's CTF linking, which this build lacks.
void zelk_print_memory_usage() __attribute__((weak));
// Where the grammar puts the patterns of a dynamic list it reads.
extern void *script_dynamic_list_target;
// The memory-usage report comes with the CTF linking code, which this build lacks.
void zelk_print_memory_usage() __attribute__((weak));

namespace {

// Codes of the options without a short letter; they stay below the codes an emulation adds.
enum : int {
  // Starting at 256 keeps these codes clear of the other results the parser handles: option
  // letters, 1 for a plain file name, and '?'. A row with a short letter uses that letter as its
  // code, so the two kinds share one switch in apply_option.
  OPT_DEPENDENCY_FILE = 256, OPT_FORCE_GROUP_ALLOCATION, OPT_NO_EXPORT_DYNAMIC, OPT_NON_CONTIGUOUS_REGIONS,
  OPT_NON_CONTIGUOUS_REGIONS_WARNINGS, OPT_EB, OPT_EL, OPT_NO_DYNAMIC_LINKER, OPT_SYSROOT, OPT_NO_OMAGIC,
  OPT_OUT_IMPLIB, OPT_PLUGIN, OPT_PLUGIN_OPT, OPT_IGNORE, OPT_STRIP_DISCARDED, OPT_NO_STRIP_DISCARDED,
  OPT_DEFAULT_SCRIPT, OPT_REQUIRE_DEFINED, OPT_UNIQUE, OPT_UR, OPT_DISCARD_NONE, OPT_ACCEPT_UNKNOWN_ARCH,
  OPT_NO_ACCEPT_UNKNOWN_ARCH, OPT_COPY_DT_NEEDED, OPT_NO_COPY_DT_NEEDED, OPT_AS_NEEDED, OPT_NO_AS_NEEDED,
  OPT_ASSERT, OPT_BDYNAMIC, OPT_BSTATIC, OPT_BSYMBOLIC, OPT_BSYMBOLIC_FUNCTIONS, OPT_CHECK_SECTIONS,
  OPT_NO_CHECK_SECTIONS, OPT_CREF, OPT_DEFSYM, OPT_DEMANGLE, OPT_DISABLE_MULTIPLE_ABS, OPT_EMBEDDED_RELOCS,
  OPT_FATAL_WARNINGS, OPT_NO_FATAL_WARNINGS, OPT_FINI, OPT_FORCE_EXE_SUFFIX, OPT_GC_SECTIONS,
  OPT_NO_GC_SECTIONS, OPT_PRINT_GC_SECTIONS, OPT_NO_PRINT_GC_SECTIONS, OPT_GC_KEEP_EXPORTED, OPT_HASH_SIZE,
  OPT_HELP, OPT_INIT, OPT_MAP, OPT_NO_DEFINE_COMMON, OPT_NO_DEMANGLE, OPT_NO_KEEP_MEMORY, OPT_NO_UNDEFINED,
  OPT_ALLOW_SHLIB_UNDEFINED, OPT_NO_ALLOW_SHLIB_UNDEFINED, OPT_ALLOW_MULTIPLE_DEFINITION,
  OPT_NO_UNDEFINED_VERSION, OPT_DEFAULT_SYMVER, OPT_DEFAULT_IMPORTED_SYMVER, OPT_NO_WARN_MISMATCH,
  OPT_NO_WARN_SEARCH_MISMATCH, OPT_NO_WHOLE_ARCHIVE, OPT_NOINHIBIT_EXEC, OPT_NOSTDLIB, OPT_OFORMAT,
  OPT_PRINT_OUTPUT_FORMAT, OPT_PRINT_SYSROOT, OPT_REDUCE_MEMORY, OPT_RELAX, OPT_NO_RELAX,
  OPT_RETAIN_SYMBOLS_FILE, OPT_RPATH, OPT_RPATH_LINK, OPT_SHARED, OPT_PIE, OPT_SORT_COMMON, OPT_SORT_SECTION,
  OPT_SPARE_DYNAMIC_TAGS, OPT_SPLIT_BY_FILE, OPT_SPLIT_BY_RELOC, OPT_STATS, OPT_TARGET_HELP, OPT_TASK_LINK,
  OPT_TRADITIONAL_FORMAT, OPT_SECTION_START, OPT_TBSS, OPT_TDATA, OPT_TTEXT, OPT_TTEXT_SEGMENT,
  OPT_TRODATA_SEGMENT, OPT_TLDATA_SEGMENT, OPT_UNRESOLVED_SYMBOLS, OPT_VERBOSE, OPT_VERSION_SCRIPT,
  OPT_VERSION_EXPORTS_SECTION, OPT_DYNAMIC_LIST_DATA, OPT_DYNAMIC_LIST_CPP_NEW, OPT_DYNAMIC_LIST_CPP_TYPEINFO,
  OPT_DYNAMIC_LIST, OPT_EXPORT_DYNAMIC_SYMBOL, OPT_EXPORT_DYNAMIC_SYMBOL_LIST, OPT_WARN_COMMON,
  OPT_WARN_CONSTRUCTORS, OPT_WARN_MULTIPLE_GP, OPT_WARN_ONCE, OPT_WARN_SECTION_ALIGN, OPT_WARN_TEXTREL,
  OPT_WARN_ALTERNATE_EM, OPT_WARN_UNRESOLVED_SYMBOLS, OPT_ERROR_UNRESOLVED_SYMBOLS, OPT_WHOLE_ARCHIVE,
  OPT_WRAP, OPT_IGNORE_UNRESOLVED_SYMBOL, OPT_PUSH_STATE, OPT_POP_STATE, OPT_PRINT_MEMORY_USAGE,
  OPT_ORPHAN_HANDLING, OPT_PRINT_MAP_DISCARDED, OPT_NO_PRINT_MAP_DISCARDED,
  OPT_LAST = OPT_NO_PRINT_MAP_DISCARDED,
};
// parse_linker_args relies on this order: a code above OPT_LAST that the emulation does not take
// ends in the usage hint. A new code goes before OPT_LAST, or OPT_LAST must be moved to it, or the
// parser would refuse the new option.
static_assert(OPT_LAST < ZELK_OPTION_BUILD_ID, "the emulation's option codes follow the table's");

// Dash controls.
enum : int { ONE_DASH = 1, TWO_DASHES = 2, EXACTLY_TWO_DASHES = 3, NO_HELP = 4 };

// One spelling of an option. Rows with the same code are aliases and reach the same case in
// apply_option. The order of rows matters to print_help, which puts a row without help text on the
// line of the nearest row above that has one.
struct option_row {
  // Null for an option that exists only as a letter; build_tables then makes no long-option entry
  // for the row.
  const char *long_name;
  // 0 takes no argument, 1 requires one and 2 makes it optional. With 2, ostrum_optarg can be
  // null, so the case in apply_option has to test it before use.
  int argument;  // ostrum_argument_rule
  int code;
  // Zero when there is no letter. When set, it matches the code of its row, so the short and the
  // long spelling cannot be told apart by code alone.
  char short_letter;
  const char *argument_name;
  // Null marks an alias of the row above, shown on that row's help line unless its control is
  // NO_HELP.
  const char *help;
  // ONE_DASH and TWO_DASHES differ only in how --help prints the name; the parser takes either
  // number of dashes for both. EXACTLY_TWO_DASHES changes the parsing as well, since build_tables
  // puts such a row into a separate list. NO_HELP rows are parsed but not shown.
  int control;
};

// Breaks a help text onto a second, indented line. It is a macro so that adjacent string literals
// join at compile time, and it is undefined again right after the table.
#define NL "\n                                "
constexpr option_row kOptions[] = {
    {nullptr, 1, 'a', 'a', "KEYWORD", "Shared library control for HP/UX compatibility", ONE_DASH},
    {"architecture", 1, 'A', 'A', "ARCH", "Set architecture", TWO_DASHES},
    {"format", 1, 'b', 'b', "TARGET", "Specify target for following input files", TWO_DASHES},
    {"mri-script", 1, 'c', 'c', "FILE", "Read MRI format linker script", TWO_DASHES},
    {"dc", 0, 'd', 'd', nullptr, "Force common symbols to be defined", ONE_DASH},
    {"dp", 0, 'd', 0, nullptr, nullptr, ONE_DASH},
    {"dependency-file", 1, OPT_DEPENDENCY_FILE, 0, "FILE", "Write dependency file", TWO_DASHES},
    {"force-group-allocation", 0, OPT_FORCE_GROUP_ALLOCATION, 0, nullptr, "Force group members out of groups",
     TWO_DASHES},
    {"entry", 1, 'e', 'e', "ADDRESS", "Set start address", TWO_DASHES},
    {"export-dynamic", 0, 'E', 'E', nullptr, "Export all dynamic symbols", TWO_DASHES},
    {"no-export-dynamic", 0, OPT_NO_EXPORT_DYNAMIC, 0, nullptr, "Undo the effect of --export-dynamic", TWO_DASHES},
    {"enable-non-contiguous-regions", 0, OPT_NON_CONTIGUOUS_REGIONS, 0, nullptr,
     "Enable support of non-contiguous memory regions", TWO_DASHES},
    {"enable-non-contiguous-regions-warnings", 0, OPT_NON_CONTIGUOUS_REGIONS_WARNINGS, 0, nullptr,
     "Enable warnings when --enable-non-contiguous-regions may cause unexpected behaviour", TWO_DASHES},
    {"EB", 0, OPT_EB, 0, nullptr, "Link big-endian objects", ONE_DASH},
    {"EL", 0, OPT_EL, 0, nullptr, "Link little-endian objects", ONE_DASH},
    {"auxiliary", 1, 'f', 'f', "SHLIB", "Auxiliary filter for shared object symbol table", TWO_DASHES},
    {"filter", 1, 'F', 'F', "SHLIB", "Filter for shared object symbol table", TWO_DASHES},
    {nullptr, 0, 'g', 'g', nullptr, "Ignored", ONE_DASH},
    {"gpsize", 1, 'G', 'G', "SIZE", "Set the small data size", TWO_DASHES},
    {"soname", 1, 'h', 'h', "FILENAME", "Set internal name of shared library", ONE_DASH},
    {"dynamic-linker", 1, 'I', 'I', "PROGRAM", "Set PROGRAM as the dynamic linker to use", TWO_DASHES},
    {"no-dynamic-linker", 0, OPT_NO_DYNAMIC_LINKER, 0, nullptr,
     "Produce an executable with no program interpreter header", TWO_DASHES},
    {"library", 1, 'l', 'l', "LIBNAME", "Search for library LIBNAME", TWO_DASHES},
    {"library-path", 1, 'L', 'L', "DIRECTORY", "Add DIRECTORY to library search path", TWO_DASHES},
    {"sysroot=<DIRECTORY>", 1, OPT_SYSROOT, 0, nullptr, "Override the default sysroot location", TWO_DASHES},
    {nullptr, 1, 'm', 'm', "EMULATION", "Set emulation", ONE_DASH},
    {"print-map", 0, 'M', 'M', nullptr, "Print map file on standard output", TWO_DASHES},
    {"nmagic", 0, 'n', 'n', nullptr, "Do not page align data", TWO_DASHES},
    {"omagic", 0, 'N', 'N', nullptr, "Do not page align data, do not make text readonly", EXACTLY_TWO_DASHES},
    {"no-omagic", 0, OPT_NO_OMAGIC, 0, nullptr, "Page align data, make text readonly", EXACTLY_TWO_DASHES},
    {"output", 1, 'o', 'o', "FILE", "Set output file name", EXACTLY_TWO_DASHES},
    {nullptr, 1, 'O', 'O', nullptr, "Optimize output file", ONE_DASH},
    {"out-implib", 1, OPT_OUT_IMPLIB, 0, "FILE", "Generate import library", TWO_DASHES},
    {"plugin", 1, OPT_PLUGIN, 0, "PLUGIN", "Load named plugin", ONE_DASH},
    {"plugin-opt", 1, OPT_PLUGIN_OPT, 0, "ARG", "Send arg to last-loaded plugin", ONE_DASH},
    {"flto", 2, OPT_IGNORE, 0, nullptr, "Ignored for CORVAN LTO option compatibility", ONE_DASH},
    {"flto-partition=", 1, OPT_IGNORE, 0, nullptr, "Ignored for CORVAN LTO option compatibility", ONE_DASH},
    {"fuse-zelk=", 1, OPT_IGNORE, 0, nullptr, "Ignored for CORVAN linker option compatibility", ONE_DASH},
    {"map-whole-files", 2, OPT_IGNORE, 0, nullptr, "Ignored for quellon option compatibility", TWO_DASHES},
    {"no-map-whole-files", 2, OPT_IGNORE, 0, nullptr, "Ignored for quellon option compatibility", TWO_DASHES},
    {"Qy", 0, OPT_IGNORE, 0, nullptr, "Ignored for SVR4 compatibility", ONE_DASH},
    {"emit-relocs", 0, 'q', 'q', nullptr, "Generate relocations in final output", TWO_DASHES},
    {"relocatable", 0, 'r', 'r', nullptr, "Generate relocatable output", TWO_DASHES},
    {nullptr, 0, 'i', 'i', nullptr, nullptr, ONE_DASH},
    {"just-symbols", 1, 'R', 'R', "FILE", "Just link symbols (if directory, same as --rpath)", TWO_DASHES},
    {"strip-all", 0, 's', 's', nullptr, "Strip all symbols", TWO_DASHES},
    {"strip-debug", 0, 'S', 'S', nullptr, "Strip debugging symbols", TWO_DASHES},
    {"strip-discarded", 0, OPT_STRIP_DISCARDED, 0, nullptr, "Strip symbols in discarded sections", TWO_DASHES},
    {"no-strip-discarded", 0, OPT_NO_STRIP_DISCARDED, 0, nullptr, "Do not strip symbols in discarded sections",
     TWO_DASHES},
    {"trace", 0, 't', 't', nullptr, "Trace file opens", TWO_DASHES},
    {"script", 1, 'T', 'T', "FILE", "Read linker script", TWO_DASHES},
    {"default-script", 1, OPT_DEFAULT_SCRIPT, 0, "FILE", "Read default linker script", TWO_DASHES},
    {"dT", 1, OPT_DEFAULT_SCRIPT, 0, nullptr, nullptr, ONE_DASH},
    {"undefined", 1, 'u', 'u', "SYMBOL", "Start with undefined reference to SYMBOL", TWO_DASHES},
    {"require-defined", 1, OPT_REQUIRE_DEFINED, 0, "SYMBOL", "Require SYMBOL be defined in the final output",
     TWO_DASHES},
    {"unique", 2, OPT_UNIQUE, 0, "[=SECTION]", "Don't merge input [SECTION | orphan] sections", TWO_DASHES},
    {"Ur", 0, OPT_UR, 0, nullptr, "Build global constructor/destructor tables", ONE_DASH},
    {"version", 0, 'v', 'v', nullptr, "Print version information", TWO_DASHES},
    {nullptr, 0, 'V', 'V', nullptr, "Print version and emulation information", ONE_DASH},
    {"discard-all", 0, 'x', 'x', nullptr, "Discard all local symbols", TWO_DASHES},
    {"discard-locals", 0, 'X', 'X', nullptr, "Discard temporary local symbols (default)", TWO_DASHES},
    {"discard-none", 0, OPT_DISCARD_NONE, 0, nullptr, "Don't discard any local symbols", TWO_DASHES},
    {"trace-symbol", 1, 'y', 'y', "SYMBOL", "Trace mentions of SYMBOL", TWO_DASHES},
    {nullptr, 1, 'Y', 'Y', "PATH", "Default search path for Solaris compatibility", ONE_DASH},
    {"start-group", 0, '(', '(', nullptr, "Start a group", TWO_DASHES},
    {"end-group", 0, ')', ')', nullptr, "End a group", TWO_DASHES},
    {"accept-unknown-input-arch", 0, OPT_ACCEPT_UNKNOWN_ARCH, 0, nullptr,
     "Accept input files whose architecture cannot be determined", TWO_DASHES},
    {"no-accept-unknown-input-arch", 0, OPT_NO_ACCEPT_UNKNOWN_ARCH, 0, nullptr,
     "Reject input files whose architecture is unknown", TWO_DASHES},
    {"add-needed", 0, OPT_COPY_DT_NEEDED, 0, nullptr, nullptr, NO_HELP},
    {"no-add-needed", 0, OPT_NO_COPY_DT_NEEDED, 0, nullptr, nullptr, NO_HELP},
    {"as-needed", 0, OPT_AS_NEEDED, 0, nullptr, "Only set DT_NEEDED for following dynamic libs if used", TWO_DASHES},
    {"no-as-needed", 0, OPT_NO_AS_NEEDED, 0, nullptr,
     "Always set DT_NEEDED for dynamic libraries mentioned on" NL "the command line", TWO_DASHES},
    {"assert", 1, OPT_ASSERT, 0, "KEYWORD", "Ignored for SunOS compatibility", ONE_DASH},
    {"Bdynamic", 0, OPT_BDYNAMIC, 0, nullptr, "Link against shared libraries", ONE_DASH},
    {"dy", 0, OPT_BDYNAMIC, 0, nullptr, nullptr, ONE_DASH},
    {"call_shared", 0, OPT_BDYNAMIC, 0, nullptr, nullptr, ONE_DASH},
    {"Bstatic", 0, OPT_BSTATIC, 0, nullptr, "Do not link against shared libraries", ONE_DASH},
    {"dn", 0, OPT_BSTATIC, 0, nullptr, nullptr, ONE_DASH},
    {"non_shared", 0, OPT_BSTATIC, 0, nullptr, nullptr, ONE_DASH},
    {"static", 0, OPT_BSTATIC, 0, nullptr, nullptr, ONE_DASH},
    {"Bsymbolic", 0, OPT_BSYMBOLIC, 0, nullptr, "Bind global references locally", ONE_DASH},
    {"Bsymbolic-functions", 0, OPT_BSYMBOLIC_FUNCTIONS, 0, nullptr, "Bind global function references locally",
     ONE_DASH},
    {"check-sections", 0, OPT_CHECK_SECTIONS, 0, nullptr, "Check section addresses for overlaps (default)",
     TWO_DASHES},
    {"no-check-sections", 0, OPT_NO_CHECK_SECTIONS, 0, nullptr, "Do not check section addresses for overlaps",
     TWO_DASHES},
    {"copy-dt-needed-entries", 0, OPT_COPY_DT_NEEDED, 0, nullptr,
     "Copy DT_NEEDED links mentioned inside DSOs that follow", TWO_DASHES},
    {"no-copy-dt-needed-entries", 0, OPT_NO_COPY_DT_NEEDED, 0, nullptr,
     "Do not copy DT_NEEDED links mentioned inside DSOs that follow", TWO_DASHES},
    {"cref", 0, OPT_CREF, 0, nullptr, "Output cross reference table", TWO_DASHES},
    {"defsym", 1, OPT_DEFSYM, 0, "SYMBOL=EXPRESSION", "Define a symbol", TWO_DASHES},
    {"demangle", 2, OPT_DEMANGLE, 0, "[=STYLE]", "Demangle symbol names [using STYLE]", TWO_DASHES},
    {"disable-multiple-abs-defs", 0, OPT_DISABLE_MULTIPLE_ABS, 0, nullptr,
     "Do not allow multiple definitions with symbols included\n           in filename invoked by -R or "
     "--just-symbols",
     TWO_DASHES},
    {"embedded-relocs", 0, OPT_EMBEDDED_RELOCS, 0, nullptr, "Generate embedded relocs", TWO_DASHES},
    {"fatal-warnings", 0, OPT_FATAL_WARNINGS, 0, nullptr, "Treat warnings as errors", TWO_DASHES},
    {"no-fatal-warnings", 0, OPT_NO_FATAL_WARNINGS, 0, nullptr, "Do not treat warnings as errors (default)",
     TWO_DASHES},
    {"fini", 1, OPT_FINI, 0, "SYMBOL", "Call SYMBOL at unload-time", ONE_DASH},
    {"force-exe-suffix", 0, OPT_FORCE_EXE_SUFFIX, 0, nullptr, "Force generation of file with .exe suffix",
     TWO_DASHES},
    {"gc-sections", 0, OPT_GC_SECTIONS, 0, nullptr, "Remove unused sections (on some targets)", TWO_DASHES},
    {"no-gc-sections", 0, OPT_NO_GC_SECTIONS, 0, nullptr, "Don't remove unused sections (default)", TWO_DASHES},
    {"print-gc-sections", 0, OPT_PRINT_GC_SECTIONS, 0, nullptr, "List removed unused sections on standard output",
     TWO_DASHES},
    {"no-print-gc-sections", 0, OPT_NO_PRINT_GC_SECTIONS, 0, nullptr, "Do not list removed unused sections",
     TWO_DASHES},
    {"gc-keep-exported", 0, OPT_GC_KEEP_EXPORTED, 0, nullptr, "Keep exported symbols when removing unused sections",
     TWO_DASHES},
    {"hash-size=<NUMBER>", 1, OPT_HASH_SIZE, 0, nullptr, "Set default hash table size close to <NUMBER>",
     TWO_DASHES},
    {"help", 0, OPT_HELP, 0, nullptr, "Print option help", TWO_DASHES},
    {"init", 1, OPT_INIT, 0, "SYMBOL", "Call SYMBOL at load-time", ONE_DASH},
    {"Map", 1, OPT_MAP, 0, "FILE/DIR", "Write a linker map to FILE or DIR/<outputname>.map", ONE_DASH},
    {"no-define-common", 0, OPT_NO_DEFINE_COMMON, 0, nullptr, "Do not define Common storage", TWO_DASHES},
    {"no-demangle", 0, OPT_NO_DEMANGLE, 0, nullptr, "Do not demangle symbol names", TWO_DASHES},
    {"no-keep-memory", 0, OPT_NO_KEEP_MEMORY, 0, nullptr, "Use less memory and more disk I/O", TWO_DASHES},
    {"no-undefined", 0, OPT_NO_UNDEFINED, 0, nullptr, "Do not allow unresolved references in object files",
     TWO_DASHES},
    {"allow-shlib-undefined", 0, OPT_ALLOW_SHLIB_UNDEFINED, 0, nullptr,
     "Allow unresolved references in shared libraries", TWO_DASHES},
    {"no-allow-shlib-undefined", 0, OPT_NO_ALLOW_SHLIB_UNDEFINED, 0, nullptr,
     "Do not allow unresolved references in shared libs", TWO_DASHES},
    {"allow-multiple-definition", 0, OPT_ALLOW_MULTIPLE_DEFINITION, 0, nullptr, "Allow multiple definitions",
     TWO_DASHES},
    {"no-undefined-version", 0, OPT_NO_UNDEFINED_VERSION, 0, nullptr, "Disallow undefined version", TWO_DASHES},
    {"default-symver", 0, OPT_DEFAULT_SYMVER, 0, nullptr, "Create default symbol version", TWO_DASHES},
    {"default-imported-symver", 0, OPT_DEFAULT_IMPORTED_SYMVER, 0, nullptr,
     "Create default symbol version for imported symbols", TWO_DASHES},
    {"no-warn-mismatch", 0, OPT_NO_WARN_MISMATCH, 0, nullptr, "Don't warn about mismatched input files",
     TWO_DASHES},
    {"no-warn-search-mismatch", 0, OPT_NO_WARN_SEARCH_MISMATCH, 0, nullptr,
     "Don't warn on finding an incompatible library", TWO_DASHES},
    {"no-whole-archive", 0, OPT_NO_WHOLE_ARCHIVE, 0, nullptr, "Turn off --whole-archive", TWO_DASHES},
    {"noinhibit-exec", 0, OPT_NOINHIBIT_EXEC, 0, nullptr, "Create an output file even if errors occur",
     TWO_DASHES},
    {"noinhibit_exec", 0, OPT_NOINHIBIT_EXEC, 0, nullptr, nullptr, NO_HELP},
    {"nostdlib", 0, OPT_NOSTDLIB, 0, nullptr, "Only use library directories specified on" NL "the command line",
     ONE_DASH},
    {"oformat", 1, OPT_OFORMAT, 0, "TARGET", "Specify target of output file", EXACTLY_TWO_DASHES},
    {"print-output-format", 0, OPT_PRINT_OUTPUT_FORMAT, 0, nullptr, "Print default output format", TWO_DASHES},
    {"print-sysroot", 0, OPT_PRINT_SYSROOT, 0, nullptr, "Print current sysroot", TWO_DASHES},
    {"qmagic", 0, OPT_IGNORE, 0, nullptr, "Ignored for Linux compatibility", ONE_DASH},
    {"reduce-memory-overheads", 0, OPT_REDUCE_MEMORY, 0, nullptr,
     "Reduce memory overheads, possibly taking much longer", TWO_DASHES},
    {"relax", 0, OPT_RELAX, 0, nullptr, "Reduce code size by using target specific optimizations", TWO_DASHES},
    {"no-relax", 0, OPT_NO_RELAX, 0, nullptr, "Do not use relaxation techniques to reduce code size", TWO_DASHES},
    {"retain-symbols-file", 1, OPT_RETAIN_SYMBOLS_FILE, 0, "FILE", "Keep only symbols listed in FILE", TWO_DASHES},
    {"rpath", 1, OPT_RPATH, 0, "PATH", "Set runtime shared library search path", ONE_DASH},
    {"rpath-link", 1, OPT_RPATH_LINK, 0, "PATH", "Set link time shared library search path", ONE_DASH},
    {"shared", 0, OPT_SHARED, 0, nullptr, "Create a shared library (refused: not supported for this target)", ONE_DASH},
    {"Bshareable", 0, OPT_SHARED, 0, nullptr, nullptr, ONE_DASH},
    {"pie", 0, OPT_PIE, 0, nullptr,
     "Create a position independent executable (refused: not supported for this target)", ONE_DASH},
    {"pic-executable", 0, OPT_PIE, 0, nullptr, nullptr, TWO_DASHES},
    {"sort-common", 2, OPT_SORT_COMMON, 0, "[=ascending|descending]",
     "Sort common symbols by alignment [in specified order]", TWO_DASHES},
    {"sort_common", 0, OPT_SORT_COMMON, 0, nullptr, nullptr, NO_HELP},
    {"sort-section", 1, OPT_SORT_SECTION, 0, "name|alignment", "Sort sections by name or maximum alignment",
     TWO_DASHES},
    {"spare-dynamic-tags", 1, OPT_SPARE_DYNAMIC_TAGS, 0, "COUNT", "How many tags to reserve in .dynamic section",
     TWO_DASHES},
    {"split-by-file", 2, OPT_SPLIT_BY_FILE, 0, "[=SIZE]", "Split output sections every SIZE octets", TWO_DASHES},
    {"split-by-reloc", 2, OPT_SPLIT_BY_RELOC, 0, "[=COUNT]", "Split output sections every COUNT relocs",
     TWO_DASHES},
    {"stats", 0, OPT_STATS, 0, nullptr, "Print memory usage statistics", TWO_DASHES},
    {"target-help", 0, OPT_TARGET_HELP, 0, nullptr, "Display target specific options", TWO_DASHES},
    {"task-link", 1, OPT_TASK_LINK, 0, "SYMBOL", "Do task level linking", TWO_DASHES},
    {"traditional-format", 0, OPT_TRADITIONAL_FORMAT, 0, nullptr, "Use same format as native linker", TWO_DASHES},
    {"section-start", 1, OPT_SECTION_START, 0, "SECTION=ADDRESS", "Set address of named section", TWO_DASHES},
    {"Tbss", 1, OPT_TBSS, 0, "ADDRESS", "Set address of .bss section", ONE_DASH},
    {"Tdata", 1, OPT_TDATA, 0, "ADDRESS", "Set address of .data section", ONE_DASH},
    {"Ttext", 1, OPT_TTEXT, 0, "ADDRESS", "Set address of .text section", ONE_DASH},
    {"Ttext-segment", 1, OPT_TTEXT_SEGMENT, 0, "ADDRESS", "Set address of text segment", ONE_DASH},
    {"Trodata-segment", 1, OPT_TRODATA_SEGMENT, 0, "ADDRESS", "Set address of rodata segment", ONE_DASH},
    {"Tldata-segment", 1, OPT_TLDATA_SEGMENT, 0, "ADDRESS", "Set address of ldata segment", ONE_DASH},
    {"unresolved-symbols=<method>", 1, OPT_UNRESOLVED_SYMBOLS, 0, nullptr,
     "How to handle unresolved symbols.  <method> is:" NL "ignore-all, report-all, ignore-in-object-files," NL
     "ignore-in-shared-libs",
     TWO_DASHES},
    {"verbose", 2, OPT_VERBOSE, 0, "[=NUMBER]", "Output lots of information during link", TWO_DASHES},
    {"dll-verbose", 0, OPT_VERBOSE, 0, nullptr, nullptr, NO_HELP},
    {"version-script", 1, OPT_VERSION_SCRIPT, 0, "FILE", "Read version information script", TWO_DASHES},
    {"version-exports-section", 1, OPT_VERSION_EXPORTS_SECTION, 0, "SYMBOL",
     "Take export symbols list from .exports, using" NL "SYMBOL as the version.", TWO_DASHES},
    {"dynamic-list-data", 0, OPT_DYNAMIC_LIST_DATA, 0, nullptr, "Add data symbols to dynamic list", TWO_DASHES},
    {"dynamic-list-cpp-new", 0, OPT_DYNAMIC_LIST_CPP_NEW, 0, nullptr, "Use C++ operator new/delete dynamic list",
     TWO_DASHES},
    {"dynamic-list-cpp-typeinfo", 0, OPT_DYNAMIC_LIST_CPP_TYPEINFO, 0, nullptr, "Use C++ typeinfo dynamic list",
     TWO_DASHES},
    {"dynamic-list", 1, OPT_DYNAMIC_LIST, 0, "FILE", "Read dynamic list", TWO_DASHES},
    {"export-dynamic-symbol", 1, OPT_EXPORT_DYNAMIC_SYMBOL, 0, "SYMBOL", "Export the specified symbol",
     EXACTLY_TWO_DASHES},
    {"export-dynamic-symbol-list", 1, OPT_EXPORT_DYNAMIC_SYMBOL_LIST, 0, "FILE", "Read export dynamic symbol list",
     EXACTLY_TWO_DASHES},
    {"warn-common", 0, OPT_WARN_COMMON, 0, nullptr, "Warn about duplicate common symbols", TWO_DASHES},
    {"warn-constructors", 0, OPT_WARN_CONSTRUCTORS, 0, nullptr, "Warn if global constructors/destructors are seen",
     TWO_DASHES},
    {"warn-multiple-gp", 0, OPT_WARN_MULTIPLE_GP, 0, nullptr, "Warn if the multiple GP values are used",
     TWO_DASHES},
    {"warn-once", 0, OPT_WARN_ONCE, 0, nullptr, "Warn only once per undefined symbol", TWO_DASHES},
    {"warn-section-align", 0, OPT_WARN_SECTION_ALIGN, 0, nullptr,
     "Warn if start of section changes due to alignment", TWO_DASHES},
    {"warn-textrel", 0, OPT_WARN_TEXTREL, 0, nullptr, "Warn if outpout has DT_TEXTREL", TWO_DASHES},
    {"warn-shared-textrel", 0, OPT_WARN_TEXTREL, 0, nullptr, nullptr, NO_HELP},
    {"warn-alternate-em", 0, OPT_WARN_ALTERNATE_EM, 0, nullptr, "Warn if an object has alternate ELF machine code",
     TWO_DASHES},
    {"warn-unresolved-symbols", 0, OPT_WARN_UNRESOLVED_SYMBOLS, 0, nullptr, "Report unresolved symbols as warnings",
     TWO_DASHES},
    {"error-unresolved-symbols", 0, OPT_ERROR_UNRESOLVED_SYMBOLS, 0, nullptr, "Report unresolved symbols as errors",
     TWO_DASHES},
    {"whole-archive", 0, OPT_WHOLE_ARCHIVE, 0, nullptr, "Include all objects from following archives", TWO_DASHES},
    {"wrap", 1, OPT_WRAP, 0, "SYMBOL", "Use wrapper functions for SYMBOL", TWO_DASHES},
    {"ignore-unresolved-symbol", 1, OPT_IGNORE_UNRESOLVED_SYMBOL, 0, "SYMBOL",
     "Unresolved SYMBOL will not cause an error or warning", TWO_DASHES},
    {"push-state", 0, OPT_PUSH_STATE, 0, nullptr, "Push state of flags governing input file handling", TWO_DASHES},
    {"pop-state", 0, OPT_POP_STATE, 0, nullptr, "Pop state of flags governing input file handling", TWO_DASHES},
    {"print-memory-usage", 0, OPT_PRINT_MEMORY_USAGE, 0, nullptr, "Report target memory usage", TWO_DASHES},
    {"orphan-handling", 1, OPT_ORPHAN_HANDLING, 0, "=MODE", "Control how orphan sections are handled.", TWO_DASHES},
    {"print-map-discarded", 0, OPT_PRINT_MAP_DISCARDED, 0, nullptr,
     "Show discarded sections in map file output (default)", TWO_DASHES},
    {"no-print-map-discarded", 0, OPT_NO_PRINT_MAP_DISCARDED, 0, nullptr,
     "Do not show discarded sections in map file output", TWO_DASHES},
};
#undef NL
// Sizes the parser tables in build_tables and bounds the loops in print_help and
// report_bad_option.
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
// Adding or removing a row means changing this number too, which turns an accidental loss of a row
// into a compile error.
static_assert(kOptionCount == 181);

const char kBugReportAddress[] = "<https://tarvo.example/bugs/>";

// ---- Parser state kept only while parsing ----
struct parse_state {
  // Groups begun and not yet ended. An end-group option is fatal while this is zero, and
  // finish_linker_args closes whatever is still open.
  int open_groups = 0;
  // Points into argv, past a leading "P," if there was one. A later -Y replaces it, and the
  // directories are added only in finish_linker_args, so they follow every -L directory in the
  // search order.
  const char *y_path = nullptr;
  // The later of the two options wins. finish_linker_args looks at it because its effect depends
  // on the output kind and on the dynamic-list options, which may come later on the command line.
  int symbolic_mode = 0;  // 1 -Bsymbolic, 2 -Bsymbolic-functions
  // 0 means no such option was seen. Mode 1 is sticky: it replaces 2, but a later list option does
  // not turn it back into 2.
  int dynamic_list_mode = 0;  // 1 data, 2 list
  // Held apart from zelk_link_info.dynamic_list until the end, because the final output kind and
  // modes decide whether it is merged or dropped.
  vexa_dynamic_list *export_list = nullptr;  // from --export-dynamic-symbol(-list)
  int defsym_count = 0;
  int last_index = 0;
};
// Shared by the parse loop, apply_option and finish_linker_args, and set back to its defaults at
// the start of parse_linker_args.
parse_state ps;

// Depends on %F ending the program inside diag_print: control reaching __builtin_unreachable would
// be undefined behaviour. The same holds for usage_hint.
[[noreturn]] void unavailable(const char *option) {
  diag_print("%F%P: %s is not available in this build\n", option);
  __builtin_unreachable();
}

[[noreturn]] void usage_hint() {
  diag_print("%F%P: use the --help option for usage information\n");
  __builtin_unreachable();
}

// Answers for the options read so far, not for the whole command line. That is why -r checks for
// an earlier -shared or -pie, while those two check for an earlier -r.
bool is_relocatable() { return zelk_link_info.output_kind == LINK_OUTPUT_RELOCATABLE; }

// A whole-text number in the given base, or a fatal "invalid number".
uint64_t number_or_fatal(const char *text, int base) {
  // The parser sets this to the first character it did not use. Anything left over is fatal, so
  // "12k" is refused at the "k" and not read as 12.
  const char *end = nullptr;
  uint64_t v = vexa_parse_address(text, &end, base);
  if (!end || *end != 0) diag_print("%F%P: invalid number `%s'\n", text);
  return v;
}

// Like number_or_fatal but fixed to base 16, for addresses: "400000" means 0x400000 without any
// prefix.
uint64_t hex_or_fatal(const char *text) {
  const char *end = nullptr;
  uint64_t v = vexa_parse_address(text, &end, 16);
  if (!end || *end != 0) diag_print("%F%P: invalid hex number `%s'\n", text);
  return v;
}

// Makes a new string and leaves both inputs alone, so a caller that replaces its old list does not
// invalidate pointers to it. The two extra bytes are the separator and the terminator: "a" and
// "bc" need 1 + 2 + 2 = 5.
char *join(const char *a, char separator, const char *b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  char *s = static_cast<char *>(ostrum_alloc(la + lb + 2));
  std::memcpy(s, a, la);
  s[la] = separator;
  // Copying lb + 1 bytes brings the terminator of the second string along.
  std::memcpy(s + la + 1, b, lb + 1);
  return s;
}

// Whether `element` occurs as a whole element of the separator-split `list`.
bool has_element(const char *list, const char *element, char separator) {
  // The length is compared before the text so that a mere prefix does not count. In
  // "/lib:/usr/lib" split at ':', "/lib" is found, but "/usr" is not, as 4 differs from the 8 of
  // "/usr/lib".
  size_t n = std::strlen(element);
  for (const char *p = list; p;) {
    const char *end = std::strchr(p, separator);
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, element, n) == 0) return true;
    // After the last element p becomes null and ends the loop. A list that ends in a separator
    // still yields one empty element. A null list never enters the loop and gives false.
    p = end ? end + 1 : nullptr;
  }
  return false;
}

// Collects the directories of --rpath and of -R in command-line order. A path already present as
// an element is not added again, so its first position counts; the argument is compared as one
// whole element.
void add_rpath(const char *path) {
  char sep = zelk_conf.rpath_separator;
  if (!zelk_conf.rpath)
    zelk_conf.rpath = zelk_pool_strdup(path);
  else if (!has_element(zelk_conf.rpath, path, sep))
    zelk_conf.rpath = join(zelk_conf.rpath, sep, path);
}

// Shared by -r, -i, -Ur and --task-link, which differ in whether constructor tables are built.
// Clearing INPUT_DYNAMIC affects the inputs that follow, and a later -Bdynamic sets it again.
void set_relocatable(bool ctor_tables) {
  zelk_link_info.output_kind = LINK_OUTPUT_RELOCATABLE;
  zelk_opts.relocatable = 1;
  zelk_conf.demand_paged = 0;
  zelk_conf.build_ctor_tables = ctor_tables ? 1 : 0;
  zelk_conf.text_read_only = 0;
  zelk_current_input_flags.flags &= ~INPUT_DYNAMIC;
}

// Parses text from the command line as if it were a script; name and line identify it to the
// lexer. The kind has to be set before script_parse, which takes no argument of its own.
void parse_script_text(const char *text, const char *name, int line, int kind) {
  lexer_push_string(text, name, line);
  script_parser_input = kind;
  script_parse();
}

// Runs the parser on what an open function has just put before the lexer. The callers pass 1 for a
// linker script, 2 for an MRI script, 3 for a version script and 4 for a dynamic list; --defsym
// text uses 5 through parse_script_text.
void parse_opened_script(int kind) {
  script_parser_input = kind;
  script_parse();
}

// The placeholder as --help shows it: an optional argument, and one whose placeholder starts
// with "=", must be written attached to the option (--orphan-handling=MODE), so the help shows
// them attached; a line the user pastes must work.
int print_argument_name(const option_row &r) {
  // Zero characters printed, so the column count in print_help stays right.
  if (!r.argument_name) return 0;
  bool attached = r.argument == 2 || r.argument_name[0] == '=';
  // Returns the printed length, which print_help adds to its column. The placeholder is attached
  // in "--unique[=SECTION]" and follows a space in "--entry ADDRESS".
  return std::printf(attached ? "%s" : " %s", r.argument_name);
}

// --help, in table order.
void print_help() {
  std::printf("Usage: %s [options] file...\n", ostrum_program_name());
  std::printf("Options:\n");
  // Each pass prints one help entry: the row at i, which has help text, and the rows from i + 1 to
  // end - 1, which have none. For example -r, -i and --relocatable come from two rows and share
  // one line.
  for (size_t i = 0; i < kOptionCount; ++i) {
    // i moves by one row, so rows already shown as aliases come round again and are skipped here.
    if (!kOptions[i].help) continue;
    size_t end = i + 1;
    while (end < kOptionCount && !kOptions[end].help) ++end;
    // Counts the characters printed so far on this line, starting with the two blanks of the
    // indent.
    int width = std::printf("  ");
    bool any = false;
    // Letters go first for the whole group, then the long names in a second loop. The flag any is
    // shared by both loops, so a comma stands before every spelling but the first.
    for (size_t j = i; j < end; ++j) {
      const option_row &r = kOptions[j];
      // A NO_HELP row such as --add-needed has no help text and so falls into the group of the row
      // above it; this test keeps it off that row's line.
      if (!r.short_letter || r.control == NO_HELP) continue;
      width += std::printf("%s-%c", any ? ", " : "", r.short_letter);
      any = true;
      width += print_argument_name(r);
    }
    for (size_t j = i; j < end; ++j) {
      const option_row &r = kOptions[j];
      if (!r.long_name || r.control == NO_HELP) continue;
      width += std::printf("%s%s%s", any ? ", " : "", r.control == ONE_DASH ? "-" : "--", r.long_name);
      any = true;
      width += print_argument_name(r);
    }
    // The help text starts at column 30. "-r, -i, --relocatable" with its indent takes 23
    // characters and is padded by 7; "--enable-non-contiguous-regions" takes 33, so its help goes
    // on the next line. A width of exactly 30 also breaks, since no blank would be left between
    // name and text.
    if (width >= 30) {
      std::printf("\n");
      width = 0;
    }
    for (; width < 30; ++width) std::putchar(' ');
    std::printf("%s\n", kOptions[i].help);
  }
  std::printf("  @FILE");
  // The "  @FILE" just printed is 7 characters wide, so padding goes on from there to the same
  // column 30.
  for (int width = 7; width < 30; ++width) std::putchar(' ');
  std::printf("Read options from FILE\n");
  std::printf("%s: supported targets:", ostrum_program_name());
  const char **names = vexa_list_target_names();
  for (const char **n = names; n && *n; ++n) std::printf(" %s", *n);
  // Frees the array of names, not the names in it. The loop above accepts a null array, and free
  // does too.
  std::free(names);
  std::printf("\n");
  std::printf("%s: supported emulations: ", ostrum_program_name());
  list_emulations(stdout);
  std::printf("\n");
  std::printf("%s: emulation specific options:\n", ostrum_program_name());
  std::fputs("ELF emulations:\n"
             "  --build-id[=STYLE]          Generate build ID note\n"
             "  --compress-debug-sections=[none|zlib|zlib-gnu|zlib-gabi]\n"
             "                              Compress DWARF debug sections using zlib\n"
             "                                Default: none\n"
             "  -z common-page-size=SIZE    Set common page size to SIZE\n"
             "  -z max-page-size=SIZE       Set maximum page size to SIZE\n"
             "  -z defs                     Report unresolved symbols in object files\n"
             "  -z muldefs                  Allow multiple definitions\n"
             "  -z execstack                Mark executable as requiring executable stack\n"
             "  -z noexecstack              Mark executable as not requiring executable stack\n"
             "  -z globalaudit              Mark executable requiring global auditing\n",
             stdout);
  list_emulation_options(stdout);
  std::printf("\n");
  std::printf("Report bugs to %s\n", kBugReportAddress);
}

// The parser tables: the short-option string and the two long-option lists.
struct parser_tables {
  // Option string in getopt form. It is heap memory that the emulation may swap for a larger
  // block, so it must be read through this struct after build_tables and not through an earlier
  // copy of the pointer.
  char *short_options;
  // Names matched by the parser that accepts one dash or two.
  ostrum_long_option *long_options;
  // Names valid only with two dashes. If "output" were in the other list, -output would match it
  // instead of meaning -o with the file name "utput".
  ostrum_long_option *two_dash_options;
};

// Turns kOptions into the three tables getopt reads and lets the emulation add its own entries at
// the end.
parser_tables build_tables() {
  parser_tables t{};
  // Worst case per row is a letter and two colons; the 2 is for the leading '-' and the
  // terminator. With 181 rows that makes 545 bytes.
  size_t short_room = 3 * kOptionCount + 2;
  t.short_options = static_cast<char *>(ostrum_calloc(short_room, 1));
  size_t n = 0;
  // A leading '-' tells getopt to hand back plain arguments in place, with code 1, instead of
  // moving them to the end. Flags such as --whole-archive or -Bstatic need this, because they
  // apply to the inputs that come after them.
  t.short_options[n++] = '-';
  // The extra zeroed entry marks the end of the list for getopt; the two-dash list below is built
  // the same way.
  t.long_options = static_cast<ostrum_long_option *>(ostrum_calloc(kOptionCount + 1, sizeof(ostrum_long_option)));
  t.two_dash_options = static_cast<ostrum_long_option *>(ostrum_calloc(kOptionCount + 1, sizeof(ostrum_long_option)));
  int long_count = 0, two_dash_count = 0;
  for (const option_row &r : kOptions) {
    if (r.short_letter) {
      t.short_options[n++] = r.short_letter;
      // One colon stands for a required argument, two for an optional one.
      if (r.argument != 0) t.short_options[n++] = ':';
      if (r.argument == 2) t.short_options[n++] = ':';
    }
    if (!r.long_name) continue;
    // With a null flag pointer getopt returns the row's code itself, which is what the loop in
    // parse_linker_args expects.
    ostrum_long_option o{r.long_name, r.argument, nullptr, r.code};
    if (r.control == EXACTLY_TWO_DASHES)
      t.two_dash_options[two_dash_count++] = o;
    else
      t.long_options[long_count++] = o;
  }
  t.short_options[n] = 0;
  // Runs last, when the counts are final; they leave out the terminators. The tables are passed by
  // address so that the emulation can reallocate them.
  emul_extend_options(static_cast<int>(n), &t.short_options, long_count, &t.long_options, two_dash_count,
                      &t.two_dash_options);
  return t;
}

// -G before something that is not a size means --shared; -lNAME is read as --library=NAME so
// that a library whose name starts like a long option stays a library.
void rewrite_arguments(int argc, char **argv) {
  // Changes argv in place, before any option is parsed, so the later messages quote the rewritten
  // text. Index 0 is the program name and stays.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-G") == 0) {
      // Only a bare "-G" is looked at. "-G 8" keeps its size meaning because the next argument
      // starts with a digit; "-G foo.o", or -G at the very end, becomes --shared.
      if (!(i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')) argv[i] = zelk_pool_strdup("--shared");
    } else if (std::strncmp(argv[i], "-l", 2) == 0 && argv[i][2] != 0) {
      // A bare -l does not get here, so its name is still taken from the next argument. For -lm, n
      // is 1 and the new string "--library=m" needs n + 11 = 12 bytes: 10 for the prefix, 1 for
      // the name and 1 for the terminator.
      size_t n = std::strlen(argv[i] + 2);
      char *s = static_cast<char *>(ostrum_alloc(n + 11));
      std::memcpy(s, "--library=", 10);
      std::memcpy(s + 10, argv[i] + 2, n + 1);
      // The new string is not freed, as argv and later ostrum_optarg point into it.
      argv[i] = s;
    }
  }
}

// Explains a '?' that both parser passes gave, and does not return. getopt uses '?' for an unknown
// name and for a missing argument alike, so the table is searched to tell them apart.
void report_bad_option(char **argv, int index) {
  // Index 0 is used when there is no argument to blame; the message then shows an empty option.
  const char *arg = index > 0 ? argv[index] : "";
  const char *name = arg;
  while (*name == '-') ++name;
  for (size_t i = kOptionCount; i-- > 0;) {
    const option_row &r = kOptions[i];
    // Needs the full long name after its dashes. "--entry" as the last argument is reported as
    // lacking its argument, while an abbreviation or an unknown name falls through to the general
    // message.
    if (r.long_name && r.argument == 1 && std::strcmp(r.long_name, name) == 0) {
      diag_print("%P: %s: missing argument\n", arg);
      usage_hint();
    }
  }
  diag_print("%P: unrecognized option '%s'\n", arg);
  usage_hint();
}

void apply_option(int code, int argc, char **argv, int index_before);
void finish_linker_args();

}  // namespace

namespace {
// Kept for the whole run, as the option parser's results point into the tables.
parser_tables tables;
}  // namespace

// Runs once over the arguments and acts on each as it is read, so what an option does to files
// depends on its place. Each argument goes first to the emulation, then to the main parser, then
// to the two-dash parser. Settings that need the whole command line are worked out in
// finish_linker_args.
void parse_linker_args(int argc, char **argv) {
  ps = parse_state{};
  tables = build_tables();
  parser_tables &t = tables;
  // Must come before the first getopt call, which reads the rewritten argv.
  rewrite_arguments(argc, argv);
  // Silences getopt's own messages: a '?' from the first pass is no error yet, as the second pass
  // may know the name. report_bad_option does the reporting.
  ostrum_opterr = 0;
  // Zero asks getopt to start afresh and read the leading '-' of the option string again.
  ostrum_optind = 0;
  // No argument has index -1, so the first one is sure to be offered to the emulation.
  int last_offered = -1;
  for (;;) {
    // In a cluster such as -xS the index stays the same until the last letter is done. Comparing
    // it keeps the emulation from being offered the same argument once per letter.
    if (ostrum_optind != last_offered) {
      last_offered = ostrum_optind;
      if (emul_parse_argument(argc, argv)) continue;
    }
    // Index of the argument about to be read. Before the first call ostrum_optind is still 0,
    // while the first real argument is at 1. It is needed to step back for the second pass and to
    // find the option's original text.
    int before = ostrum_optind == 0 ? 1 : ostrum_optind;
    ps.last_index = before;
    int longind = 0;
    // The long-only parser tries a single-dash word as a long name before taking it as letters,
    // which is how -Bstatic and -Map work.
    int code = ostrum_getopt_long_only(argc, argv, t.short_options, t.long_options, &longind);
    if (code == '?') {
      // The failed pass may have moved the index on, so the same argument is set up to be read
      // again. The option string "-" has no letters, so this pass can match nothing but the
      // two-dash names: --omagic is found here, while -omagic was already taken as -o by the first
      // pass.
      ostrum_optind = before;
      code = ostrum_getopt_long(argc, argv, "-", t.two_dash_options, &longind);
    }
    // Asked before any other test, so the emulation gets to see its own codes, which lie above
    // OPT_LAST.
    if (emul_handle_emul_option(code)) continue;
    if (code == -1) break;
    // Above the table's range and declined by the emulation, so nothing here can handle it.
    if (code > OPT_LAST) usage_hint();
    // The index is held inside argv in case the parser failed at the very end.
    if (code == '?') report_bad_option(argv, before < argc ? before : argc - 1);
    apply_option(code, argc, argv, before);
  }
  // Reached only when getopt reports the end of the arguments; options such as --help end the
  // program before this.
  finish_linker_args();
}

namespace {

// Opens a script and parses it at once, so its statements take the option's place in the
// command-line order. With restore_handle the previous script handle is put back, so a version
// script or dynamic list does not pass for the linker script; -c leaves the handle that opening
// set.
void read_script_option(const char *name, void (*open)(const char *), int kind, bool restore_handle) {
  FILE *saved = zelk_state.script_handle;
  open(name);
  // Put back before the parse, so the handle is already the old one while the grammar's actions
  // run.
  if (restore_handle) zelk_state.script_handle = saved;
  parse_opened_script(kind);
}

// Carries out one option. The index_before argument is where the option's text stood in argv; -r,
// -v and --sysroot need it to see how the option was written.
void apply_option(int code, int argc, char **argv, int index_before) {
  // Null for an option without an argument and for an optional one that was left out. Several
  // cases below keep the pointer itself, so the argument text has to last for the whole run.
  const char *arg = ostrum_optarg;
  switch (code) {
    // ---- Inputs and their flags ----
    case 1: zelk_add_input_file(arg, input_file, nullptr); break;
    case 'l': zelk_add_input_file(arg, input_lib, nullptr); break;
    case 'L': add_search_dir(arg, 1); break;
    // An existing path that is not a directory is read for its symbols. Anything else, including a
    // path that does not exist, is taken as a runtime search directory.
    case 'R': {
      ostrum_file_status st;
      if (ostrum_host_file_status(arg, &st) && st.kind != OSTRUM_FILE_DIRECTORY)
        zelk_add_input_file(arg, input_just_syms, nullptr);
      else
        add_rpath(arg);
      break;
    }
    case '(':
      zelk_begin_group();
      ++ps.open_groups;
      break;
    case ')':
      // Checked before zelk_end_group, so that function is not called without an open group and
      // the counter cannot drop below zero.
      if (ps.open_groups == 0) diag_print("%F%P: group ended before it began (--help for usage)\n");
      zelk_end_group();
      --ps.open_groups;
      break;
    // The flags form the current state for inputs. Changing them affects files and libraries named
    // later, not those already added.
    case OPT_BDYNAMIC: zelk_current_input_flags.flags |= INPUT_DYNAMIC; break;
    case OPT_BSTATIC: zelk_current_input_flags.flags &= ~INPUT_DYNAMIC; break;
    case 'a':
      if (std::strcmp(arg, "archive") == 0)
        zelk_current_input_flags.flags &= ~INPUT_DYNAMIC;
      else if (std::strcmp(arg, "shared") == 0 || std::strcmp(arg, "default") == 0)
        zelk_current_input_flags.flags |= INPUT_DYNAMIC;
      else
        diag_print("%F%P: unrecognized -a option `%s'\n", arg);
      break;
    case OPT_WHOLE_ARCHIVE: zelk_current_input_flags.flags |= INPUT_WHOLE_ARCHIVE; break;
    case OPT_NO_WHOLE_ARCHIVE: zelk_current_input_flags.flags &= ~INPUT_WHOLE_ARCHIVE; break;
    case OPT_AS_NEEDED: zelk_current_input_flags.flags |= INPUT_AS_NEEDED; break;
    case OPT_NO_AS_NEEDED: zelk_current_input_flags.flags &= ~INPUT_AS_NEEDED; break;
    case OPT_COPY_DT_NEEDED: zelk_current_input_flags.flags |= INPUT_ADD_DT_NEEDED; break;
    case OPT_NO_COPY_DT_NEEDED: zelk_current_input_flags.flags &= ~INPUT_ADD_DT_NEEDED; break;
    // The copy includes its own pushed pointer, which leads to the copy made before it. Nested
    // --push-state options thus form a linked stack with the newest copy on top.
    case OPT_PUSH_STATE: {
      void *copy = ostrum_memdup_padded(&zelk_current_input_flags, sizeof zelk_current_input_flags,
                                        sizeof zelk_current_input_flags);
      zelk_current_input_flags.pushed = copy;
      break;
    }
    case OPT_POP_STATE: {
      auto *saved = static_cast<zelk_input_flags *>(zelk_current_input_flags.pushed);
      if (!saved) diag_print("%F%P: no state pushed before popping\n");
      // Restoring the whole struct also brings back the older pushed pointer, which takes this
      // level off the stack. The copy can be freed only after the assignment.
      zelk_current_input_flags = *saved;
      std::free(saved);
      break;
    }
    case 'b': zelk_add_target(arg); break;
    case 'A': add_arch_name(arg); break;
    case 'Y': ps.y_path = std::strncmp(arg, "P,", 2) == 0 ? arg + 2 : arg; break;
    case OPT_NOSTDLIB: zelk_conf.only_cmd_line_lib_dirs = 1; break;
    case 'c':
      // Set before the MRI file is parsed, as for -T below.
      zelk_user_script_given = 1;
      zelk_script_file_read = 1;
      read_script_option(arg, open_command_file, 2, false);
      break;
    case 'T':
      // Marked before the parse, so that an INSERT command in the script can take it back
      // (the built-in script is then read as well).
      zelk_user_script_given = 1;
      zelk_script_file_read = 1;
      open_script_option(arg);
      parse_opened_script(1);
      break;
    // Only remembered here, not opened; a later --default-script or -dT replaces it.
    case OPT_DEFAULT_SCRIPT: zelk_conf.default_script = arg; break;
    case OPT_VERSION_SCRIPT:
      read_script_option(arg, open_command_file, 3, true);
      break;
    case OPT_DYNAMIC_LIST:
      // Has to be set before the parse, because the grammar stores the patterns it reads through
      // this pointer. --export-dynamic-symbol-list reads the same kind of file but aims it at
      // ps.export_list.
      script_dynamic_list_target = &zelk_link_info.dynamic_list;
      read_script_option(arg, open_command_file, 4, true);
      // Keeps mode 1 from an earlier --dynamic-list-data, whatever list options follow it.
      if (ps.dynamic_list_mode != 1) ps.dynamic_list_mode = 2;
      break;
    case OPT_DYNAMIC_LIST_DATA:
      ps.dynamic_list_mode = 1;
      break;
    case OPT_DYNAMIC_LIST_CPP_NEW:
      zelk_dynamic_list_cpp_new();
      if (ps.dynamic_list_mode != 1) ps.dynamic_list_mode = 2;
      break;
    case OPT_DYNAMIC_LIST_CPP_TYPEINFO:
      zelk_dynamic_list_cpp_typeinfo();
      if (ps.dynamic_list_mode != 1) ps.dynamic_list_mode = 2;
      break;
    case OPT_EXPORT_DYNAMIC_SYMBOL:
      // Adds a pattern to the private list, not to the link's dynamic list; finish_linker_args
      // decides what becomes of it.
      zelk_append_dynamic_list(&ps.export_list, zelk_new_vers_pattern(nullptr, zelk_pool_strdup(arg), nullptr, false));
      break;
    case OPT_EXPORT_DYNAMIC_SYMBOL_LIST:
      script_dynamic_list_target = &ps.export_list;
      read_script_option(arg, open_command_file, 4, true);
      break;
    case OPT_VERSION_EXPORTS_SECTION:
      // The node is built from the inputs' .exports sections, so it waits until they are loaded.
      zelk_version_exports_section = arg;
      break;
    case OPT_DEFSYM:
      parse_script_text(arg, "--defsym", ++ps.defsym_count, 5);
      break;
    case OPT_PLUGIN:
      // Loaded at once, since a following -plugin-opt refers to the plugin loaded last.
      zelk_plugin_load(arg);
      break;
    case OPT_PLUGIN_OPT:
      if (zelk_plugin_add_option(arg) != 0) diag_print("%F%P: bad -plugin-opt option\n");
      break;

    // ---- Output kind and layout ----
    case 'o': zelk_set_output_name(arg, false); break;
    case OPT_OFORMAT: zelk_set_output_format(arg, nullptr, nullptr, false); break;
    case 'e': zelk_add_entry(arg, true); break;
    case 'r':
    case 'i':
      // getopt moves to the next argument only after the last letter of a word. An index that has
      // not moved means more letters follow the r, as in -rfoo, which is refused as a likely
      // misspelling. In -xr the r comes last, so it is accepted.
      if (ostrum_optind == index_before) diag_print("%F%P: unrecognised option: %s\n", argv[ostrum_optind]);
      // Covers -shared given before -r; the opposite order is caught in the OPT_SHARED case. The
      // -pie check on the next line works in the same way.
      if (zelk_link_info.output_kind == LINK_OUTPUT_SHARED) diag_print("%F%P: -r and %s may not be used together\n", "-shared");
      if (zelk_link_info.output_kind == LINK_OUTPUT_PIE) diag_print("%F%P: -r and %s may not be used together\n", "-pie");
      set_relocatable(false);
      break;
    case OPT_UR: set_relocatable(true); break;
    case OPT_TASK_LINK:
      zelk_link_info.task_link = 1;
      set_relocatable(true);
      break;
    case OPT_SHARED:
      if (!zelk_conf.shared_supported) diag_print("%F%P: -shared not supported\n");
      if (is_relocatable()) diag_print("%F%P: -r and %s may not be used together\n", "-shared");
      zelk_link_info.output_kind = LINK_OUTPUT_SHARED;
      // Zero means no option has decided yet. -shared picks 1, ignore, for those, but keeps an
      // explicit choice: --no-undefined before -shared leaves the 2, and after it the 1 is
      // overwritten by 2.
      if (zelk_link_info.unresolved_in_objects == 0) zelk_link_info.unresolved_in_objects = 1;
      if (zelk_link_info.unresolved_in_shared_libs == 0) zelk_link_info.unresolved_in_shared_libs = 1;
      break;
    case OPT_PIE:
      if (!zelk_conf.shared_supported) diag_print("%F%P: -pie not supported\n");
      if (is_relocatable()) diag_print("%F%P: -r and %s may not be used together\n", "-pie");
      zelk_link_info.output_kind = LINK_OUTPUT_PIE;
      break;
    // Differs from -N in that the text stays read-only. Both make the following library searches
    // static.
    case 'n':
      zelk_conf.demand_paged = 0;
      zelk_conf.text_read_only = 1;
      zelk_current_input_flags.flags &= ~INPUT_DYNAMIC;
      break;
    case 'N':
      zelk_conf.demand_paged = 0;
      zelk_conf.text_read_only = 0;
      zelk_current_input_flags.flags &= ~INPUT_DYNAMIC;
      break;
    // Undoes the two layout settings of -N but not its change to the input flags; a -Bdynamic is
    // needed to go back to shared libraries.
    case OPT_NO_OMAGIC:
      zelk_conf.demand_paged = 1;
      zelk_conf.text_read_only = 1;
      break;
    case 'q': zelk_link_info.emit_relocs = 1; break;
    // 3 strips all symbols and 1 only the debugging ones; the later option wins. For relocatable
    // output finish_linker_args lowers 3 to 1.
    case 's': zelk_link_info.strip_mode = 3; break;
    case 'S': zelk_link_info.strip_mode = 1; break;
    case OPT_RETAIN_SYMBOLS_FILE:
      read_retained_symbols(arg);
      break;
    case OPT_STRIP_DISCARDED: zelk_link_info.strip_discarded = 1; break;
    case OPT_NO_STRIP_DISCARDED: zelk_link_info.strip_discarded = 0; break;
    // 3 discards all locals, 2 the temporary ones and 1 none. 0 stays for "no option given", and
    // finish_linker_args tests for it.
    case 'x': zelk_link_info.local_discard = 3; break;
    case 'X': zelk_link_info.local_discard = 2; break;
    case OPT_DISCARD_NONE: zelk_link_info.local_discard = 1; break;
    case 'M':
      // "-" stands for standard output. It shares the field with -Map, so the later of the two
      // options decides where the map goes.
      zelk_conf.map_name = "-";
      break;
    case OPT_MAP:
      // May name a directory, but that is sorted out in finish_linker_args, since the -o that
      // supplies the file name can come later.
      zelk_conf.map_name = arg;
      break;
    case OPT_DEPENDENCY_FILE: zelk_conf.dependency_file = arg; break;
    case OPT_FORCE_EXE_SUFFIX: zelk_opts.force_exe_suffix = 1; break;
    case OPT_NOINHIBIT_EXEC: zelk_opts.force_output = 1; break;
    case OPT_OUT_IMPLIB: zelk_opts.implib_name = zelk_pool_strdup(arg); break;
    case OPT_EMBEDDED_RELOCS: zelk_opts.embedded_relocs = 1; break;
    case OPT_TRADITIONAL_FORMAT: zelk_link_info.traditional_format = 1; break;
    case 'O': {
      const char *end = nullptr;
      // Only zero or not zero is kept: -O1 and -O2 both give true and -O0 gives false.
      zelk_link_info.optimize = vexa_parse_address(arg, &end, 0) != 0;
      break;
    }
    case OPT_SPLIT_BY_FILE:
      // The argument is optional, so a null one takes the default of 1; --split-by-reloc below
      // does the same with 32768.
      zelk_conf.split_by_file = arg ? vexa_parse_address(arg, nullptr, 0) : 1;
      break;
    case OPT_SPLIT_BY_RELOC:
      zelk_conf.split_by_reloc = arg ? static_cast<uint32_t>(vexa_parse_address(arg, nullptr, 0)) : 32768;
      break;
    case OPT_SECTION_START: {
      // Splits at the first '='. For ".foo=1000", eq is at offset 4, so n is 4, the name becomes
      // ".foo" and the address 0x1000.
      const char *eq = std::strchr(arg, '=');
      if (!eq) diag_print("%F%P: invalid argument to option \"--section-start\"\n");
      // Tested in this order because eq must be known to be non-null before eq[1] is read. Refuses
      // both "=1000" and ".foo=".
      if (eq == arg || eq[1] == 0) diag_print("%F%P: missing argument(s) to option \"--section-start\"\n");
      size_t n = static_cast<size_t>(eq - arg);
      char *name = static_cast<char *>(ostrum_alloc(n + 1));
      std::memcpy(name, arg, n);
      name[n] = 0;
      uint64_t value = hex_or_fatal(eq + 1);
      // No segment is passed, unlike in record_segment_start. The name is a fresh copy that is not
      // freed here.
      zelk_section_start(name, zelk_expr_int(value), nullptr);
      break;
    }
    // This and the next five options differ only in the section name. Each passes a literal with a
    // leading dot, which record_segment_start relies on.
    case OPT_TBSS: record_segment_start(".bss", arg); break;
    case OPT_TDATA: record_segment_start(".data", arg); break;
    case OPT_TTEXT: record_segment_start(".text", arg); break;
    case OPT_TTEXT_SEGMENT: record_segment_start(".text-segment", arg); break;
    case OPT_TRODATA_SEGMENT: record_segment_start(".rodata-segment", arg); break;
    case OPT_TLDATA_SEGMENT: record_segment_start(".ldata-segment", arg); break;
    // With a section name only that section is kept apart; without one the setting covers orphan
    // sections in general.
    case OPT_UNIQUE:
      if (arg)
        zelk_add_unique(arg);
      else
        zelk_conf.unique_orphans = 1;
      break;
    case OPT_SORT_COMMON:
      // A bare --sort-common means descending, so the null test has to come before the
      // comparisons.
      if (!arg || std::strcmp(arg, "descending") == 0)
        zelk_conf.sort_common = 2;
      else if (std::strcmp(arg, "ascending") == 0)
        zelk_conf.sort_common = 1;
      else
        diag_print("%F%P: invalid common section sorting option: %s\n", arg);
      break;
    case OPT_SORT_SECTION:
      if (std::strcmp(arg, "name") == 0)
        zelk_conf.sort_section = 1;
      else if (std::strcmp(arg, "alignment") == 0)
        zelk_conf.sort_section = 2;
      else
        diag_print("%F%P: invalid section sorting option: %s\n", arg);
      break;
    case OPT_ORPHAN_HANDLING: {
      // The position in this list is the value stored in orphan_handling, so "place" is 0 and
      // "warn" is 2. Reordering the words would change the meaning for whoever reads that field.
      static const char *const modes[] = {"place", "discard", "warn", "error"};
      int found = -1;
      for (int i = 0; i < 4; ++i)
        if (ostrum_equal_nocase(arg, modes[i])) found = i;
      if (found < 0) diag_print("%F%P: invalid argument to option \"--orphan-handling\"\n");
      zelk_conf.orphan_handling = found;
      break;
    }
    case OPT_GC_SECTIONS: zelk_link_info.gc_sections = 1; break;
    case OPT_NO_GC_SECTIONS: zelk_link_info.gc_sections = 0; break;
    case OPT_GC_KEEP_EXPORTED: zelk_link_info.gc_keep_exported = 1; break;
    case OPT_PRINT_GC_SECTIONS: zelk_link_info.print_gc_sections = 1; break;
    case OPT_NO_PRINT_GC_SECTIONS: zelk_link_info.print_gc_sections = 0; break;
    // An explicit 1 or 0 survives to the end. Only the undecided value -1 is changed by
    // finish_linker_args, for relocatable output.
    case OPT_CHECK_SECTIONS: zelk_opts.check_section_addresses = 1; break;
    case OPT_NO_CHECK_SECTIONS: zelk_opts.check_section_addresses = 0; break;
    case OPT_PRINT_MAP_DISCARDED: zelk_conf.print_map_discarded = 1; break;
    case OPT_NO_PRINT_MAP_DISCARDED: zelk_conf.print_map_discarded = 0; break;
    case OPT_FORCE_GROUP_ALLOCATION: zelk_opts.force_group_allocation = 1; break;
    // The layout reads the linker's copy, the library's final link its own.
    case OPT_NON_CONTIGUOUS_REGIONS:
      zelk_conf.non_contiguous_regions = 1;
      zelk_link_info.non_contiguous_regions = 1;
      break;
    case OPT_NON_CONTIGUOUS_REGIONS_WARNINGS:
      zelk_conf.non_contiguous_regions_warnings = 1;
      zelk_link_info.non_contiguous_regions_warnings = 1;
      break;

    // ---- Symbols and dynamic linking ----
    case 'u': zelk_add_undefined(arg, true); break;
    case OPT_REQUIRE_DEFINED:
      zelk_add_required(arg);
      break;
    case 'y':
      add_traced_symbol(arg);
      break;
    case OPT_WRAP:
      add_wrapped_symbol(arg);
      break;
    case OPT_IGNORE_UNRESOLVED_SYMBOL:
      add_ignored_symbol(arg, &zelk_link_info);
      break;
    case 'd': zelk_opts.force_common = 1; break;
    case OPT_NO_DEFINE_COMMON:
      // Recorded twice, in the linker's own options and in the link information, so both have to
      // be set together.
      zelk_opts.no_define_common = 1;
      zelk_link_info.no_define_common = 1;
      break;
    case OPT_ALLOW_MULTIPLE_DEFINITION: zelk_link_info.allow_multiple_definition = 1; break;
    case OPT_DISABLE_MULTIPLE_ABS: zelk_link_info.prohibit_multiple_abs = 1; break;
    case OPT_NO_UNDEFINED: zelk_link_info.unresolved_in_objects = 2; break;
    case OPT_ALLOW_SHLIB_UNDEFINED: zelk_link_info.unresolved_in_shared_libs = 1; break;
    case OPT_NO_ALLOW_SHLIB_UNDEFINED: zelk_link_info.unresolved_in_shared_libs = 2; break;
    case OPT_UNRESOLVED_SYMBOLS:
      // In both fields 1 means ignore and 2 means report. Every valid method sets both to a
      // non-zero value, so the defaults in finish_linker_args no longer apply. Single options such
      // as --no-undefined change just one of them, and the last one read wins.
      if (std::strcmp(arg, "ignore-all") == 0) {
        zelk_link_info.unresolved_in_objects = 1;
        zelk_link_info.unresolved_in_shared_libs = 1;
      } else if (std::strcmp(arg, "report-all") == 0) {
        zelk_link_info.unresolved_in_objects = 2;
        zelk_link_info.unresolved_in_shared_libs = 2;
      } else if (std::strcmp(arg, "ignore-in-object-files") == 0) {
        zelk_link_info.unresolved_in_objects = 1;
        zelk_link_info.unresolved_in_shared_libs = 2;
      } else if (std::strcmp(arg, "ignore-in-shared-libs") == 0) {
        zelk_link_info.unresolved_in_objects = 2;
        zelk_link_info.unresolved_in_shared_libs = 1;
      } else {
        diag_print("%F%P: bad --unresolved-symbols option: %s\n", arg);
      }
      break;
    case OPT_WARN_UNRESOLVED_SYMBOLS: zelk_link_info.warn_unresolved = 1; break;
    case OPT_ERROR_UNRESOLVED_SYMBOLS: zelk_link_info.warn_unresolved = 0; break;
    case OPT_NO_UNDEFINED_VERSION: zelk_link_info.allow_undefined_version = 0; break;
    case OPT_DEFAULT_SYMVER: zelk_link_info.create_default_symver = 1; break;
    case OPT_DEFAULT_IMPORTED_SYMVER: zelk_link_info.default_imported_symver = 1; break;
    case 'E': zelk_link_info.export_dynamic = 1; break;
    case OPT_NO_EXPORT_DYNAMIC: zelk_link_info.export_dynamic = 0; break;
    case OPT_BSYMBOLIC: ps.symbolic_mode = 1; break;
    case OPT_BSYMBOLIC_FUNCTIONS: ps.symbolic_mode = 2; break;
    case OPT_INIT: zelk_link_info.init_function = arg; break;
    case OPT_FINI: zelk_link_info.fini_function = arg; break;
    case 'h':
      // An empty name does not replace a good one given earlier. If it comes first it is stored, a
      // later name can still replace it, and finish_linker_args drops it if none does.
      if (!*arg && zelk_conf.soname && *zelk_conf.soname)
        diag_print("%P: SONAME must not be empty string; keeping previous one\n");
      else
        zelk_conf.soname = arg;
      break;
    case 'I':
      zelk_conf.interpreter = arg;
      // Takes back an earlier --no-dynamic-linker, so the later of the two options wins.
      zelk_link_info.no_interpreter = 0;
      break;
    case OPT_NO_DYNAMIC_LINKER: zelk_link_info.no_interpreter = 1; break;
    case 'F': zelk_conf.filter_name = arg; break;
    case 'f': {
      // Counts the names so far; a null list counts as zero, and realloc of null then allocates.
      // For the second -f, n is 1 and room is made for three pointers: the old name, the new one
      // and the terminator.
      size_t n = 0;
      while (zelk_conf.auxiliary_names && zelk_conf.auxiliary_names[n]) ++n;
      // Grown by two pointers' worth of room at a time, always null-terminated.
      auto **names = static_cast<const char **>(ostrum_realloc(zelk_conf.auxiliary_names, (n + 2) * sizeof(char *)));
      names[n] = arg;
      names[n + 1] = nullptr;
      zelk_conf.auxiliary_names = names;
      break;
    }
    case OPT_RPATH: add_rpath(arg); break;
    case OPT_RPATH_LINK:
      // Joined without the check for duplicates that add_rpath makes, so a directory given twice
      // appears twice.
      zelk_conf.rpath_link =
          zelk_conf.rpath_link ? join(zelk_conf.rpath_link, zelk_conf.rpath_separator, arg) : zelk_pool_strdup(arg);
      break;
    case OPT_SPARE_DYNAMIC_TAGS:
      zelk_link_info.spare_dynamic_tags = static_cast<uint32_t>(vexa_parse_address(arg, nullptr, 0));
      break;
    // 1 selects big-endian and 2 little-endian; the later option wins.
    case OPT_EB: zelk_opts.endian = 1; break;
    case OPT_EL: zelk_opts.endian = 2; break;
    case OPT_ACCEPT_UNKNOWN_ARCH: zelk_opts.accept_unknown_arch = 1; break;
    case OPT_NO_ACCEPT_UNKNOWN_ARCH: zelk_opts.accept_unknown_arch = 0; break;
    case 'G': zelk_conf.small_data_size = number_or_fatal(arg, 0); break;

    // ---- Diagnostics, information and tuning ----
    case OPT_WARN_COMMON: zelk_conf.warn_common = 1; break;
    case OPT_WARN_CONSTRUCTORS: zelk_conf.warn_constructors = 1; break;
    case OPT_WARN_MULTIPLE_GP: zelk_conf.warn_multiple_gp = 1; break;
    case OPT_WARN_ONCE: zelk_conf.warn_once = 1; break;
    case OPT_WARN_SECTION_ALIGN: zelk_conf.warn_section_align = 1; break;
    case OPT_WARN_TEXTREL: zelk_link_info.textrel_check = 1; break;
    case OPT_WARN_ALTERNATE_EM: zelk_link_info.warn_alternate_em = 1; break;
    case OPT_FATAL_WARNINGS: zelk_conf.fatal_warnings = 1; break;
    case OPT_NO_FATAL_WARNINGS: zelk_conf.fatal_warnings = 0; break;
    case OPT_NO_WARN_MISMATCH: zelk_opts.warn_mismatch = 0; break;
    case OPT_NO_WARN_SEARCH_MISMATCH: zelk_opts.warn_search_mismatch = 0; break;
    case OPT_DEMANGLE:
      // Without a style the current one is kept and demangling is just switched on. A style name
      // is checked before it is set, as 0 means the name is unknown.
      zelk_state.demangle = 1;
      if (arg) {
        int32_t style = ostrum_demangle_style_by_name(arg);
        if (style == 0) diag_print("%F%P: unknown demangling style `%s'\n", arg);
        ostrum_set_demangle_style(style);
      }
      break;
    case OPT_NO_DEMANGLE: zelk_state.demangle = 0; break;
    case OPT_CREF:
      // The table needs every symbol reported during the link, so the two switches are set
      // together.
      zelk_opts.cref = 1;
      zelk_link_info.report_all_symbols = 1;
      break;
    // A count and not a flag, so giving -t twice can be told from giving it once.
    case 't': ++zelk_conf.trace_files; break;
    case OPT_VERBOSE:
      print_linker_version(ZELK_BANNER_EMULATIONS);
      zelk_opts.version_printed = 1;
      zelk_conf.verbose = 1;
      zelk_overflow_countdown = -2;
      // Plugin symbols are reported from level 2 on; a bare --verbose or --verbose=1 leaves that
      // off. The null test guards the optional argument.
      if (arg && number_or_fatal(arg, 0) > 1) zelk_conf.report_plugin_symbols = 1;
      break;
    case 'v': {
      // The long spelling (--version, -version or an abbreviation) prints the notice too and
      // ends the program; the letter -v prints the banner and lets the link go on.
      const char *text = index_before < argc ? argv[index_before] : "";
      // Strips one or two dashes to get at the word. "--version" and "-vers" leave a beginning of
      // "version" longer than one character and end the program. "-v" leaves one character, and
      // "-vs" is no beginning of "version", so both print the banner and go on.
      const char *name = text;
      if (name[0] == '-') name += name[1] == '-' ? 2 : 1;
      size_t n = std::strlen(name);
      if (text[0] == '-' && n > 1 && std::strncmp(name, "version", n) == 0) {
        print_linker_version(ZELK_BANNER_NOTICE);
        ostrum_exit(0);
      }
      print_linker_version(0);
      zelk_opts.version_printed = 1;
      break;
    }
    case 'V':
      print_linker_version(ZELK_BANNER_EMULATIONS);
      zelk_opts.version_printed = 1;
      break;
    case OPT_HELP:
      print_help();
      // There is no break here or in the next two cases: ostrum_exit does not come back. Options
      // further along the command line are not read, but those before this one have already taken
      // effect.
      ostrum_exit(0);
    case OPT_TARGET_HELP:
      list_emulation_options(stdout);
      ostrum_exit(0);
    case OPT_PRINT_SYSROOT:
      if (*zelk_state.sysroot) std::printf("%s\n", zelk_state.sysroot);
      ostrum_exit(0);
    // Only sets a flag, so parsing goes on and a later option can still influence the format that
    // is printed.
    case OPT_PRINT_OUTPUT_FORMAT: zelk_opts.print_output_format = 1; break;
    case OPT_PRINT_MEMORY_USAGE:
      // The function is declared weak, so its address is null when nothing in the link defines it.
      // Testing it here stops the run with a message instead of leaving a call through a null
      // pointer for later.
      if (!zelk_print_memory_usage) unavailable("--print-memory-usage");
      zelk_opts.print_memory_usage = 1;
      break;
    case OPT_STATS: zelk_conf.print_stats = 1; break;
    case OPT_NO_KEEP_MEMORY: zelk_link_info.keep_memory = 0; break;
    case OPT_REDUCE_MEMORY:
      zelk_link_info.reduce_memory_overheads = 1;
      // Does not override a --hash-size given earlier, and one given later replaces this value.
      if (zelk_conf.hash_size == 0) zelk_conf.hash_size = 1021;
      break;
    case OPT_HASH_SIZE: {
      const char *end = nullptr;
      uint64_t v = vexa_parse_address(arg, &end, 0);
      // Zero is refused as well as text with no number in it, and either leaves the former size in
      // place.
      if (v == 0 || end == arg)
        diag_print("%X%P: --hash-size needs a numeric argument\n");
      else
        zelk_conf.hash_size = v;
      break;
    }
    // --relax stores 0 and --no-relax stores 2, so 0 here means relaxation is wanted, not that it
    // is off.
    case OPT_RELAX: zelk_link_info.relax_state = 0; break;
    case OPT_NO_RELAX: zelk_link_info.relax_state = 2; break;
    case OPT_ASSERT:
      // The known keywords are accepted without any effect; any other is fatal.
      if (std::strcmp(arg, "definitions") != 0 && std::strcmp(arg, "nodefinitions") != 0 &&
          std::strcmp(arg, "nosymbolic") != 0 && std::strcmp(arg, "pure-text") != 0)
        diag_print("%F%P: unrecognized -assert option `%s'\n", arg);
      break;
    case OPT_SYSROOT:
      // The system root was fixed at start-up from --sysroot=DIR; the two-argument spelling
      // is read but changes nothing, which a caller would not expect without being told.
      if (index_before < argc && !std::strchr(argv[index_before], '='))
        diag_print("%P: warning: --sysroot %s is ignored; use --sysroot=%s\n", arg, arg);
      break;
    // Nothing is done for these, but they must stay in the table. The parser then consumes the
    // argument of -m, which would otherwise be taken for an input file.
    case 'g':
    case 'm':
    case OPT_IGNORE:
      break;
    default:
      // Catches a code that has a table row but no case here, so a new option needs both.
      usage_hint();
  }
}

// What is left once every argument was read.
void finish_linker_args() {
  // Waits until now because the output name may be set after -Map. An empty name is dropped with a
  // message, and an existing directory gets a file name built from the output's.
  if (zelk_conf.map_name) {
    if (!*zelk_conf.map_name) {
      diag_print("%P: no file/directory name provided for map output; ignored\n");
      zelk_conf.map_name = nullptr;
    } else {
      ostrum_file_status st;
      if (ostrum_host_file_status(zelk_conf.map_name, &st) && st.kind == OSTRUM_FILE_DIRECTORY) {
        // The 6 covers "/", ".map" and the terminator. "maps" and "a.out" give 4 + 5 + 6 = 15
        // bytes for "maps/a.out.map".
        size_t a = std::strlen(zelk_conf.map_name), b = std::strlen(zelk_output_filename);
        char *name = static_cast<char *>(ostrum_alloc(a + b + 6));
        std::snprintf(name, a + b + 6, "%s/%s.map", zelk_conf.map_name, zelk_output_filename);
        zelk_conf.map_name = name;
      }
    }
  }
  // Still empty here means no later -soname replaced it, so the output is linked without one.
  if (zelk_conf.soname && !*zelk_conf.soname) {
    diag_print("%P: SONAME must not be empty string; ignored\n");
    zelk_conf.soname = nullptr;
  }
  // Runs once for each group left open, so the calls to zelk_begin_group and zelk_end_group
  // balance before the statements are used.
  for (; ps.open_groups > 0; --ps.open_groups) {
    diag_print("%P: missing --end-group; added as last command line option\n");
    zelk_end_group();
  }
  if (ps.y_path) {
    const char *p = ps.y_path;
    while (*p) {
      const char *end = std::strchr(p, ';');
      size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
      // Empty pieces, such as those from a doubled or leading separator, are skipped and not added
      // as nameless directories.
      if (n) {
        // The search list keeps its own copy of the name.
        std::string dir(p, n);
        add_search_dir(dir.c_str(), 1);
      }
      if (!end) break;
      p = end + 1;
    }
  }
  // Anything still undecided is set to 2, report. This has to wait for the last option, because
  // -shared fills only fields that are still zero, and with 1.
  if (zelk_link_info.unresolved_in_objects == 0) zelk_link_info.unresolved_in_objects = 2;
  if (zelk_link_info.unresolved_in_shared_libs == 0) zelk_link_info.unresolved_in_shared_libs = 2;
  bool shared = zelk_link_info.output_kind == LINK_OUTPUT_SHARED;
  if (is_relocatable()) {
    // Overlap checks default to off for relocatable output, but an explicit --check-sections stays
    // in force.
    if (zelk_opts.check_section_addresses == -1) zelk_opts.check_section_addresses = 0;
    // Exporting has no meaning for relocatable output, so the --export-dynamic-symbol patterns are
    // dropped before the merge below.
    ps.export_list = nullptr;
  }
  bool joined = false;
  // The private list is merged for an executable, or for a shared library that also has a symbolic
  // or dynamic-list option. A plain shared library drops it in the branch below, since it needs no
  // list to export its symbols.
  if (ps.export_list && (!shared || ps.symbolic_mode || ps.dynamic_list_mode)) {
    zelk_append_dynamic_list(&zelk_link_info.dynamic_list, ps.export_list->patterns);
    // Skips the whole next block: once the lists are merged, the patterns decide what stays
    // dynamic, and symbolic_mode sets nothing more.
    joined = true;
    if (ps.dynamic_list_mode == 1) zelk_link_info.dynamic_data = 1;
    zelk_link_info.dynamic_list_given = 1;
  } else if (ps.export_list) {
    ps.export_list = nullptr;
  }
  if (!joined) {
    // Dynamic-list options outrank the symbolic ones. With --dynamic-list-data and -Bsymbolic
    // together, only the first takes effect.
    if (ps.dynamic_list_mode == 1) {
      zelk_link_info.dynamic_data = 1;
      zelk_link_info.dynamic_list_given = 1;
    } else if (ps.dynamic_list_mode == 2) {
      zelk_link_info.dynamic_list_given = 1;
    } else if (shared) {
      if (ps.symbolic_mode == 1) {
        // Binds every global reference inside the library, so a list of exceptions must not
        // remain.
        zelk_link_info.symbolic = 1;
        zelk_link_info.dynamic_list = nullptr;
      } else if (ps.symbolic_mode == 2) {
        // Expressed as a dynamic list made up of the data symbols: functions are not on it and so
        // bind locally, while data can still be overridden.
        zelk_link_info.dynamic_data = 1;
        zelk_link_info.dynamic_list_given = 1;
      }
    }
  }
  // Checked at the end so that -shared may stand before or after -F and -f.
  if (!shared) {
    if (zelk_conf.filter_name) diag_print("%F%P: -F may not be used without -shared\n");
    if (zelk_conf.auxiliary_names) diag_print("%F%P: -f may not be used without -shared\n");
  }
  // Relocations in the output still refer to symbols, so stripping everything is reduced to
  // stripping the debugging ones. To stay close to -s, all locals are discarded too, unless a
  // discard option has already made a choice.
  if (is_relocatable() && zelk_link_info.strip_mode == 3) {
    zelk_link_info.strip_mode = 1;
    if (zelk_link_info.local_discard == 0) zelk_link_info.local_discard = 3;
  }
}

}  // namespace

// Backs the -Ttext and -Tdata family. It keeps one entry per segment name and adds a start for the
// section of that name. For -Ttext 400000 the section is ".text", the segment "text" and the value
// 0x400000.
void record_segment_start(const char *section_name, const char *address) {
  uint64_t value = hex_or_fatal(address);
  // Drops the leading dot, so the section name must have one. The result points into section_name
  // and is stored in the segment, so that string has to live as long as the list.
  const char *segment_name = section_name + 1;
  zelk_segment *seg = nullptr;
  for (zelk_segment *s = zelk_segment_list; s; s = s->next)
    if (std::strcmp(s->name, segment_name) == 0) {
      seg = s;
      break;
    }
  // A repeated option changes the existing entry, so the last address wins and no name is in the
  // list twice.
  if (seg) {
    seg->value = value;
  } else {
    seg = static_cast<zelk_segment *>(zelk_stmt_alloc(sizeof(zelk_segment)));
    seg->name = segment_name;
    seg->value = value;
    seg->used = 0;
    // New entries go to the front of the list, so its order is the reverse of the order in which
    // the names were first given.
    seg->next = zelk_segment_list;
    zelk_segment_list = seg;
  }
  // Done for new and repeated names alike. Passing seg ties the section's start to its segment
  // entry, which --section-start leaves out by passing null.
  zelk_section_start(section_name, zelk_expr_int(value), seg);
}
