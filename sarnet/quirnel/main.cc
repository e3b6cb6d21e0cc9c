// quirnel: start-up, the command line, the usage text and the exit status.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <dwarf/dwarf.h>
#include <opcodes/disasm.h>
#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/demangle.h>
#include <ostrum/getopt.h>
#include <ostrum/outputs.h>
#include <ostrum/text.h>
#include <sarnet/tool_helpers.h>
#include <vexa/error.h>
#include <vexa/handle.h>

#include "output.h"
#include "quirnel.h"

// Turns the command line into the global settings record, hands each input file to the dumper and
// boils the outcome down to one exit status. quirnel_main names the program and expands response
// files before read_options runs, because the parsed settings keep pointers into the expanded
// argument vector. Options are either actions, which say what to show, or modifiers; a run without
// an action ends in the short usage text. The -j names live in a linked list with a hash index
// beside it, and find_section_selection gives the dumping code access to the entries. Only after
// the last input are those names checked and the settings' heap memory released.
dumper_settings settings;

namespace {

// Shown in the usage text. quirnel_main points it at argv[0], so it is borrowed and not freed.
const char *program_name = "quirnel";

constexpr char kBugReportAddress[] = "<bugs@tolmer.invalid>";

// Codes for options that have no single-letter form. They run from 150 to 167, above the ASCII
// letters, so they cannot collide with the character codes that share the switch in read_options.
// A new entry needs a row in long_options and a case in that switch.
enum long_only_code : int {
  OPT_ENDIAN = 150,
  OPT_START_ADDRESS,
  OPT_STOP_ADDRESS,
  OPT_DWARF,
  OPT_PREFIX,
  OPT_PREFIX_STRIP,
  OPT_INSN_WIDTH,
  OPT_ADJUST_VMA,
  OPT_DWARF_DEPTH,
  OPT_DWARF_CHECK,
  OPT_DWARF_START,
  OPT_RECURSE_LIMIT,
  OPT_NO_RECURSE_LIMIT,
  OPT_INLINES,
  OPT_SOURCE_COMMENT,
  OPT_CTF,
  OPT_CTF_PARENT,
  OPT_VISUALIZE_JUMPS,
};

// A row with a null third field makes the parser return its fourth field, so several spellings can
// share one case: headers and section-headers both give 'h'. A row with a pointer stores the
// fourth field straight into settings and the parser returns 0, which is how show-raw-insn stores
// 1 and no-show-raw-insn stores -1, the later one winning. The row of nulls ends the table and
// must stay last.
const ostrum_long_option long_options[] = {
    {"adjust-vma", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_ADJUST_VMA},
    {"all-headers", OSTRUM_NO_ARGUMENT, nullptr, 'x'},
    {"private-headers", OSTRUM_NO_ARGUMENT, nullptr, 'p'},
    {"private", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'P'},
    {"architecture", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'm'},
    {"archive-headers", OSTRUM_NO_ARGUMENT, nullptr, 'a'},
    {"debugging", OSTRUM_NO_ARGUMENT, nullptr, 'g'},
    {"debugging-tags", OSTRUM_NO_ARGUMENT, nullptr, 'e'},
    {"demangle", OSTRUM_OPTIONAL_ARGUMENT, nullptr, 'C'},
    {"disassemble", OSTRUM_OPTIONAL_ARGUMENT, nullptr, 'd'},
    {"disassemble-all", OSTRUM_NO_ARGUMENT, nullptr, 'D'},
    {"disassembler-options", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'M'},
    {"disassemble-zeroes", OSTRUM_NO_ARGUMENT, nullptr, 'z'},
    {"dynamic-reloc", OSTRUM_NO_ARGUMENT, nullptr, 'R'},
    {"dynamic-syms", OSTRUM_NO_ARGUMENT, nullptr, 'T'},
    {"endian", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_ENDIAN},
    {"file-headers", OSTRUM_NO_ARGUMENT, nullptr, 'f'},
    {"file-offsets", OSTRUM_NO_ARGUMENT, nullptr, 'F'},
    {"file-start-context", OSTRUM_NO_ARGUMENT, &settings.file_start_context, 1},
    {"full-contents", OSTRUM_NO_ARGUMENT, nullptr, 's'},
    {"headers", OSTRUM_NO_ARGUMENT, nullptr, 'h'},
    {"help", OSTRUM_NO_ARGUMENT, nullptr, 'H'},
    {"info", OSTRUM_NO_ARGUMENT, nullptr, 'i'},
    {"line-numbers", OSTRUM_NO_ARGUMENT, nullptr, 'l'},
    {"no-show-raw-insn", OSTRUM_NO_ARGUMENT, &settings.show_raw_insn, -1},
    {"no-addresses", OSTRUM_NO_ARGUMENT, &settings.no_addresses, 1},
    {"prefix-addresses", OSTRUM_NO_ARGUMENT, &settings.prefix_addresses, 1},
    {"recurse-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_RECURSE_LIMIT},
    {"recursion-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_RECURSE_LIMIT},
    {"no-recurse-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_NO_RECURSE_LIMIT},
    {"no-recursion-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_NO_RECURSE_LIMIT},
    {"reloc", OSTRUM_NO_ARGUMENT, nullptr, 'r'},
    {"section", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'j'},
    {"section-headers", OSTRUM_NO_ARGUMENT, nullptr, 'h'},
    {"show-raw-insn", OSTRUM_NO_ARGUMENT, &settings.show_raw_insn, 1},
    {"source", OSTRUM_NO_ARGUMENT, nullptr, 'S'},
    {"source-comment", OSTRUM_OPTIONAL_ARGUMENT, nullptr, OPT_SOURCE_COMMENT},
    {"special-syms", OSTRUM_NO_ARGUMENT, &settings.special_syms, 1},
    {"include", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'I'},
    {"dwarf", OSTRUM_OPTIONAL_ARGUMENT, nullptr, OPT_DWARF},
    {"ctf", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_CTF},
    {"ctf-parent", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_CTF_PARENT},
    {"stabs", OSTRUM_NO_ARGUMENT, nullptr, 'G'},
    {"start-address", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_START_ADDRESS},
    {"stop-address", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_STOP_ADDRESS},
    {"syms", OSTRUM_NO_ARGUMENT, nullptr, 't'},
    {"target", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'b'},
    {"version", OSTRUM_NO_ARGUMENT, nullptr, 'V'},
    {"wide", OSTRUM_NO_ARGUMENT, nullptr, 'w'},
    {"prefix", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_PREFIX},
    {"prefix-strip", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_PREFIX_STRIP},
    {"insn-width", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_INSN_WIDTH},
    {"dwarf-depth", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_DWARF_DEPTH},
    {"dwarf-start", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_DWARF_START},
    {"dwarf-check", OSTRUM_NO_ARGUMENT, nullptr, OPT_DWARF_CHECK},
    {"inlines", OSTRUM_NO_ARGUMENT, nullptr, OPT_INLINES},
    {"visualize-jumps", OSTRUM_OPTIONAL_ARGUMENT, nullptr, OPT_VISUALIZE_JUMPS},
    {nullptr, 0, nullptr, 0},
};

// One usage line: the option forms, then the description from column `column`,
// or after a single space when the forms reach that far.
void usage_line(FILE *stream, int column, const char *forms, const char *description) {
  int length = static_cast<int>(strlen(forms));
  // Strictly less, so a padded line keeps at least one blank before the description. With column
  // 27, "  -P, --private=OPT,OPT..." is 26 characters long and gets one blank, while "
  // --source-comment[=<txt>]" is 30 long and takes the other branch, its description starting
  // late.
  if (length < column)
    fprintf(stream, "%-*s%s\n", column, forms, description);
  else
    fprintf(stream, "%s %s\n", forms, description);
}

// Prints the help and ends the process, so callers need no code after it. The status also picks
// the amount of text: 2, for a command line without an action, stops after the action list; 1, for
// a bad option, adds the modifiers and the supported targets; 0, for requested help, adds the
// address for bug reports as well.
[[noreturn]] void dumper_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s <option(s)> <file(s)>\n", program_name);
  fprintf(stream, " Display information from object <file(s)>.\n");
  fprintf(stream, " At least one of the following switches must be given:\n");
  struct row {
    const char *forms, *description;
  };
  static constexpr row first_actions[] = {
      {"  -a, --archive-headers", "Display archive header information"},
      {"  -f, --file-headers", "Display the contents of the overall file header"},
      {"  -p, --private-headers", "Display object format specific file header contents"},
      {"  -P, --private=OPT,OPT...", "Display object format specific contents"},
      {"  -h, --[section-]headers", "Display the contents of the section headers"},
      {"  -x, --all-headers", "Display the contents of all headers"},
      {"  -d, --disassemble", "Display assembler contents of executable sections"},
      {"  -D, --disassemble-all", "Display assembler contents of all sections"},
      {"      --disassemble=<sym>", "Display assembler contents from <sym>"},
      {"  -S, --source", "Intermix source code with disassembly"},
      {"      --source-comment[=<txt>]", "Prefix lines of source code with <txt>"},
      {"  -s, --full-contents", "Display the full contents of all sections requested"},
      {"  -g, --debugging", "Display debug information in object file"},
      {"  -e, --debugging-tags", "Display debug information using ctags style"},
      {"  -G, --stabs", "Display (in raw form) any STABS info in the file"},
  };
  for (const row &r : first_actions) usage_line(stream, 27, r.forms, r.description);
  fprintf(stream, "  -W[lLiaprmfFsoORtUuTgAckK] or\n");
  fprintf(stream, "  --dwarf[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n");
  fprintf(stream, "          =frames-interp,=str,=str-offsets,=loc,=Ranges,=pubtypes,\n");
  fprintf(stream, "          =gdb_index,=trace_info,=trace_abbrev,=trace_aranges,\n");
  fprintf(stream, "          =addr,=cu_index,=links,=follow-links]\n");
  // An empty string padded to 27 columns yields just the indentation, which lines this text up
  // with the descriptions that usage_line prints at column 27.
  fprintf(stream, "%27sDisplay DWARF info in the file\n", "");
  fprintf(stream, "  --ctf=SECTION            Display CTF info from SECTION\n");
  static constexpr row second_actions[] = {
      {"  -t, --syms", "Display the contents of the symbol table(s)"},
      {"  -T, --dynamic-syms", "Display the contents of the dynamic symbol table"},
      {"  -r, --reloc", "Display the relocation entries in the file"},
      {"  -R, --dynamic-reloc", "Display the dynamic relocation entries in the file"},
      {"  @<file>", "Read options from <file>"},
      {"  -v, --version", "Display this program's version number"},
      {"  -i, --info", "List object formats and architectures supported"},
      {"  -H, --help", "Display this information"},
  };
  for (const row &r : second_actions) usage_line(stream, 27, r.forms, r.description);
  // Everything from the modifiers to the target and architecture lists is left out for status 2,
  // which keeps the reply to a bare command short.
  if (status != 2) {
    fprintf(stream, "\n The following switches are optional:\n");
    static constexpr row modifiers[] = {
        {"  -b, --target=VEXANAME", "Specify the target object format as VEXANAME"},
        {"  -m, --architecture=MACHINE", "Specify the target architecture as MACHINE"},
        {"  -j, --section=NAME", "Only display information for section NAME"},
        {"  -M, --disassembler-options=OPT", "Pass text OPT on to the disassembler"},
        {"  -EB --endian=big", "Assume big endian format when disassembling"},
        {"  -EL --endian=little", "Assume little endian format when disassembling"},
        {"      --file-start-context", "Include context from start of file (with -S)"},
        {"  -I, --include=DIR", "Add DIR to search list for source files"},
        {"  -l, --line-numbers", "Include line numbers and filenames in output"},
        {"  -F, --file-offsets", "Include file offsets when displaying information"},
        {"  -C, --demangle[=STYLE]", "Decode mangled/processed symbol names"},
    };
    for (const row &r : modifiers) usage_line(stream, 33, r.forms, r.description);
    // Padding to 34, one more than the column used for the rows above, sets these lines slightly
    // inward as a continuation of the --demangle description.
    fprintf(stream, "%34sThe STYLE, if specified, can be `auto', `gnu-v3',\n", "");
    fprintf(stream, "%34s`java', `gnat', `dlang' or `rust'; `none' turns\n", "");
    fprintf(stream, "%34sdemangling off\n", "");
    static constexpr row more_modifiers[] = {
        {"      --recurse-limit", "Enable a limit on recursion whilst demangling.  [Default]"},
        {"      --no-recurse-limit", "Disable a limit on recursion whilst demangling"},
        {"  -w, --wide", "Format output for more than 80 columns"},
        {"  -z, --disassemble-zeroes", "Do not skip blocks of zeroes when disassembling"},
        {"      --start-address=ADDR", "Only process data whose address is >= ADDR"},
        {"      --stop-address=ADDR", "Only process data whose address is < ADDR"},
        {"      --no-addresses", "Do not print address alongside disassembly"},
        {"      --prefix-addresses", "Print complete address alongside disassembly"},
        {"      --[no-]show-raw-insn", "Display hex alongside symbolic disassembly"},
        {"      --insn-width=WIDTH", "Display WIDTH bytes on a single line for -d"},
        {"      --adjust-vma=OFFSET", "Add OFFSET to all displayed section addresses"},
        {"      --special-syms", "Include special symbols in symbol dumps"},
        {"      --inlines", "Print all inlines for source line (with -l)"},
        {"      --prefix=PREFIX", "Add PREFIX to absolute paths for -S"},
        {"      --prefix-strip=LEVEL", "Strip initial directory names for -S"},
    };
    for (const row &r : more_modifiers) usage_line(stream, 33, r.forms, r.description);
    usage_line(stream, 29, "      --dwarf-depth=N", "Do not display DIEs at depth N or greater");
    usage_line(stream, 29, "      --dwarf-start=N", "Display DIEs starting with N, at the same depth");
    fprintf(stream, "%29sor deeper\n", "");
    usage_line(stream, 29, "      --dwarf-check", "Make additional dwarf internal consistency checks.");
    fprintf(stream, "      --ctf-parent=SECTION     Use SECTION as the CTF parent\n");
    usage_line(stream, 33, "      --visualize-jumps", "Visualize jumps by drawing ASCII art lines");
    usage_line(stream, 33, "      --visualize-jumps=color", "Use colors in the ASCII art");
    // Column 41 because these forms are 38 characters long; at the 33 of the neighbouring rows
    // they would fall into the single-blank branch of usage_line.
    usage_line(stream, 41, "      --visualize-jumps=extended-color", "Use extended 8-bit color codes");
    usage_line(stream, 33, "      --visualize-jumps=off", "Disable jump visualization");
    fprintf(stream, "\n");
    print_supported_targets(program_name, stream);
    print_supported_architectures(program_name, stream);
    disasm_print_option_help(stream);
    if (status == 0) fprintf(stream, "Report bugs to %s.\n", kBugReportAddress);
  }
  // Flushed ahead of ostrum_exit, so that writing the text does not depend on what the exit path
  // does with open streams.
  fflush(stream);
  ostrum_exit(status);
}

// A number whose base follows its prefix (0x hex, 0 octal, else decimal), as
// the C library reads it.
long numeric_argument(const char *text) { return strtol(text, nullptr, 0); }

// True when `word` is a prefix of `full` (the empty word included).
bool is_prefix_of(const char *word, const char *full) { return strncmp(word, full, strlen(word)) == 0; }

// The -j entries by name: each name asked for is checked against every
// section of every input, and a walk of the list for each made a listing of
// many sections by name grow with the square of them.
std::unordered_map<std::string_view, section_select_entry *> section_selection_index;

// Records one -j name in both the list and the index, which must hold the same entries. A repeated
// name is dropped, so it cannot be reported twice later. The name is not copied: the entry and the
// string_view key both point at the caller's characters, which have to outlive the index; here
// they come from the argument vector. New entries go to the front, so the list runs in reverse
// order of the command line.
void add_section_selection(const char *name) {
  if (section_selection_index.count(name) != 0) return;
  auto *e = static_cast<section_select_entry *>(ostrum_alloc(sizeof(section_select_entry)));
  e->next = settings.sections;
  e->name = name;
  e->seen = 0;
  settings.sections = e;
  section_selection_index.emplace(name, e);
}

// Appends a directory to the search list, keeping command-line order. The array grows by one slot
// per call and is released at the end of quirnel_main, but the strings in it are borrowed from the
// argument vector and must not be freed.
void add_include_path(const char *dir) {
  // An empty directory would name the current one by accident; it is ignored.
  if (*dir == '\0') return;
  settings.include_paths = static_cast<char **>(
      ostrum_realloc(settings.include_paths, sizeof(char *) * (settings.include_path_count + 1)));
  // The cast only fits the element type of the array; the text is not written to here.
  settings.include_paths[settings.include_path_count++] = const_cast<char *>(dir);
}

// Walks the options and fills settings. Values such as the machine, target, prefix and private
// options are kept as pointers into argv, while the disassembler options, source comment and CTF
// section names are heap copies that quirnel_main frees. A new string setting has to follow one of
// these two patterns consistently. On return action_seen tells whether some option asked for
// output; modifiers leave it alone, so --wide by itself does not count.
void read_options(int argc, char **argv, bool *action_seen) {
  int c;
  bool seen = false;
  // In the short-option string one colon marks a required value and two an optional one. Thus -W
  // may carry letters, as in -Wi, whereas -d takes no value and a symbol can be given only through
  // --disassemble=.
  while ((c = ostrum_getopt_long(argc, argv, "pP:ib:m:M:VvCdDlfFaHhrRtTxsSI:j:wE:zgeGW::",
                                 long_options, nullptr)) != -1) {
    switch (c) {
      case 0:
        break;  // a flag stored through its table row
      case 'm':
        settings.machine = ostrum_optarg;
        break;
      case 'M': {
        // Repeated -M options add up: -M a followed by -M b gives "a,b". The old string is an
        // input to the concatenation, so it can be freed only after the joined one has been built.
        char *joined = settings.disassembler_options
                           ? ostrum_concat(settings.disassembler_options, ",", ostrum_optarg, nullptr)
                           : ostrum_strdup(ostrum_optarg);
        free(settings.disassembler_options);
        // Normalising may leave nothing (only blanks and commas were given).
        settings.disassembler_options = disasm_normalize_options(joined);
        // A null result leaves nothing in settings that refers to the joined buffer, so it is
        // freed here. Otherwise the setting takes over and is freed by the next -M or at the end
        // of the run.
        if (!settings.disassembler_options) free(joined);
        break;
      }
      case 'j':
        add_section_selection(ostrum_optarg);
        break;
      case 'F':
        settings.file_offsets = true;
        break;
      case OPT_INLINES:
        settings.inlines = 1;
        break;
      case 'C':
        settings.demangle = true;
        // Without a style the current one stays in force and only demangling is switched on. An
        // unknown style is fatal, so it is never passed to the setter.
        if (ostrum_optarg) {
          int32_t style = ostrum_demangle_style_by_name(ostrum_optarg);
          if (style == OSTRUM_DEMANGLE_NO_STYLE) tool_fatal("unknown demangling style `%s'", ostrum_optarg);
          ostrum_set_demangle_style(style);
        }
        break;
      case OPT_RECURSE_LIMIT:
        // Clears the bit that the opposite option sets, so the later of the two on the command
        // line decides.
        settings.demangle_flags &= ~0x40000u;
        break;
      case OPT_NO_RECURSE_LIMIT:
        settings.demangle_flags |= 0x40000u;
        break;
      case 'w':
        settings.wide = true;
        // The DWARF printer reads its own global and not settings, so the wide flag has to be set
        // in both places.
        dwarf_wide = 1;
        break;
      case OPT_ADJUST_VMA:
        settings.adjust_vma = static_cast<int64_t>(parse_address_arg(ostrum_optarg, "--adjust-vma"));
        break;
      case OPT_START_ADDRESS:
        settings.start_address = parse_address_arg(ostrum_optarg, "--start-address");
        // The order of the two address options is free, so each case checks against the other only
        // if that one was already given, with kNoAddress standing for not given. The one that
        // comes second therefore does the check. Equal values are refused too, since the stop
        // address is exclusive and 0x1000 to 0x1000 would cover nothing.
        if (settings.stop_address != kNoAddress && settings.stop_address <= settings.start_address)
          tool_fatal("error: the start address should be before the end address");
        break;
      case OPT_STOP_ADDRESS:
        settings.stop_address = parse_address_arg(ostrum_optarg, "--stop-address");
        if (settings.start_address != kNoAddress && settings.stop_address <= settings.start_address)
          tool_fatal("error: the stop address should be after the start address");
        break;
      case OPT_PREFIX: {
        settings.prefix = ostrum_optarg;
        int length = static_cast<int>(strlen(ostrum_optarg));
        // Trailing separators are left out of the length but stay in the string, so readers of the
        // prefix must go by prefix_length and not by the terminating null. For "/usr/src//" the
        // length is 8, and for "/" it is 0.
        while (length > 0 && (ostrum_optarg[length - 1] == '/' || ostrum_optarg[length - 1] == '\\'))
          --length;
        settings.prefix_length = length;
        break;
      }
      case OPT_PREFIX_STRIP:
        settings.prefix_strip = atoi(ostrum_optarg);
        // atoi yields 0 for text that is not a number, so such text means that nothing is
        // stripped; only negative values are refused.
        if (settings.prefix_strip < 0) tool_fatal("error: prefix strip must be non-negative");
        break;
      case OPT_INSN_WIDTH: {
        // Base prefixes count here: "16", "0x10" and "020" all give 16. Text without a leading
        // number reads as 0 and is refused with the zero and negative widths.
        long width = numeric_argument(ostrum_optarg);
        if (width <= 0) tool_fatal("error: instruction width must be positive");
        // Clamped before the narrowing, since a long may hold more than an int and a plain cast
        // could turn a huge width into a negative one.
        settings.insn_width = width > 0x7fffffff ? 0x7fffffff : static_cast<int>(width);
        break;
      }
      case OPT_ENDIAN:
        // Abbreviations work because the argument is compared over its own length only: "b" and
        // "bi" select big, "l" selects little, and "bigger" matches neither. The setting holds 0
        // for big and 1 for little, the same values that -EB and -EL store.
        if (is_prefix_of(ostrum_optarg, "big")) {
          settings.endian = 0;
        } else if (is_prefix_of(ostrum_optarg, "little")) {
          settings.endian = 1;
        } else {
          tool_nonfatal("unrecognized --endian type `%s'", ostrum_optarg);
          settings.exit_status = 1;
          dumper_usage(stderr, 1);
        }
        break;
      case 'f':
        settings.file_header = true;
        seen = true;
        break;
      case 'i':
        settings.format_matrix = true;
        seen = true;
        break;
      case 'I':
        add_include_path(ostrum_optarg);
        break;
      case 'p':
        settings.private_headers = true;
        seen = true;
        break;
      case 'P':
        settings.private_options = ostrum_optarg;
        seen = true;
        break;
      case 'x':
        // Equivalent to -p, -t, -r, -f, -a and -h together. The dynamic symbols and dynamic
        // relocations are not part of it and need -T and -R.
        settings.private_headers = true;
        settings.symbol_table = true;
        settings.relocations = true;
        settings.file_header = true;
        settings.archive_headers = true;
        settings.section_headers = true;
        seen = true;
        break;
      case 'a':
        settings.archive_headers = true;
        seen = true;
        break;
      case 'd':
        settings.disassemble = true;
        seen = true;
        // Written on each occurrence, so the last -d or --disassemble decides about the symbol.
        // The -D, -S and --source-comment cases also turn on disassembly but leave a symbol chosen
        // earlier in place.
        settings.disassemble_symbol = ostrum_optarg;
        break;
      case 'z':
        settings.zero_blocks = true;
        break;
      case 'D':
        settings.disassemble = settings.disassemble_all = true;
        seen = true;
        break;
      case 'h':
        settings.section_headers = true;
        seen = true;
        break;
      case 'T':
        settings.dynamic_symbols = true;
        seen = true;
        break;
      case 't':
        settings.symbol_table = true;
        seen = true;
        break;
      case 'r':
        settings.relocations = true;
        seen = true;
        break;
      case 'R':
        settings.dynamic_relocs = true;
        seen = true;
        break;
      case 's':
        settings.section_contents = true;
        seen = true;
        break;
      case 'S':
        settings.disassemble = settings.source = true;
        seen = true;
        break;
      case OPT_SOURCE_COMMENT:
        settings.disassemble = settings.source = true;
        seen = true;
        // Released first because the option may be repeated. The default "# " is duplicated as
        // well, so that the setting can be freed the same way whichever text it holds.
        free(settings.source_comment);
        settings.source_comment = ostrum_strdup(ostrum_optarg ? printable_text(ostrum_optarg) : "# ");
        break;
      case 'l':
        settings.line_numbers = true;
        break;
      case 'g':
        settings.debugging = true;
        seen = true;
        break;
      case 'e':
        settings.debugging = settings.debugging_tags = true;
        settings.demangle = true;
        seen = true;
        break;
      case 'G':
        settings.stabs = true;
        seen = true;
        break;
      case 'W':
        settings.dwarf = true;
        seen = true;
        // The short form takes a run of single letters and the --dwarf form below takes names,
        // hence the two different parsers. Both fall back to every display when no value is given.
        if (ostrum_optarg != nullptr)
          enable_dwarf_displays_by_letters(ostrum_optarg);
        else
          enable_all_dwarf_displays();
        break;
      case OPT_DWARF:
        settings.dwarf = true;
        seen = true;
        if (ostrum_optarg != nullptr)
          enable_dwarf_displays_by_names(ostrum_optarg);
        else
          enable_all_dwarf_displays();
        break;
      case OPT_DWARF_DEPTH:
        // A modifier only: it does not mark an action as seen, so without --dwarf, -W or another
        // action the run still ends in the usage text.
        dwarf_depth_limit = static_cast<int>(numeric_argument(ostrum_optarg));
        break;
      case OPT_DWARF_START:
        dwarf_start_offset = static_cast<uint32_t>(numeric_argument(ostrum_optarg));
        // Starting at a chosen DIE also sets the flag for leaving out the file format.
        settings.suppress_file_format = true;
        break;
      case OPT_DWARF_CHECK:
        dwarf_extra_checks = 1;
        break;
      case OPT_CTF:
        settings.ctf = true;
        seen = true;
        free(settings.ctf_section);
        settings.ctf_section = ostrum_strdup(ostrum_optarg);
        break;
      case OPT_CTF_PARENT:
        free(settings.ctf_parent);
        settings.ctf_parent = ostrum_strdup(ostrum_optarg);
        break;
      case OPT_VISUALIZE_JUMPS:
        settings.visualize_jumps = true;
        // Reset first, so that each occurrence replaces the one before it: --visualize-jumps=color
        // followed by plain --visualize-jumps draws without colour.
        settings.jump_color = settings.jump_extended_color = false;
        if (ostrum_optarg) {
          if (strcmp(ostrum_optarg, "color") == 0) {
            settings.jump_color = true;
          } else if (strcmp(ostrum_optarg, "extended-color") == 0) {
            // Both flags are needed, because print_jump_column looks at the extended flag only
            // once jump_color is set.
            settings.jump_color = settings.jump_extended_color = true;
          } else if (strcmp(ostrum_optarg, "off") == 0) {
            settings.visualize_jumps = false;
          } else {
            // Not fatal, unlike a bad -E or --endian: the dump goes on with uncoloured jumps, and
            // the exit status keeps the failure.
            report_library_error("unrecognized argument to --visualize-option");
            settings.exit_status = 1;
          }
        }
        break;
      case 'E':
        if (strcmp(ostrum_optarg, "B") == 0) {
          settings.endian = 0;
        } else if (strcmp(ostrum_optarg, "L") == 0) {
          settings.endian = 1;
        } else {
          report_library_error("unrecognized -E option");
          settings.exit_status = 1;
          dumper_usage(stderr, 1);
        }
        break;
      case 'b':
        settings.target = ostrum_optarg;
        break;
      case 'V':
      case 'v':
        settings.version = true;
        seen = true;
        break;
      case 'H':
        // No break is needed, since dumper_usage does not return and control cannot reach the
        // default case.
        dumper_usage(stdout, 0);
      default:
        dumper_usage(stderr, 1);
    }
  }
  *action_seen = seen;
}

// The -j names: reported only when none of them named a section of any input.
void check_section_selections() {
  // With no -j there is nothing to report or release, and the exit status stays untouched.
  if (!settings.sections) return;
  bool any_seen = false;
  for (section_select_entry *e = settings.sections; e; e = e->next) any_seen = any_seen || e->seen;
  // One match is enough to silence the report. For -j .text -j .nope with .text marked as seen
  // nothing is printed; if neither was seen, both names are listed and the exit status becomes 1.
  if (!any_seen) {
    for (section_select_entry *e = settings.sections; e; e = e->next)
      tool_nonfatal("section '%s' mentioned in a -j option, but not found in any input file", e->name);
    settings.exit_status = 1;
  }
  // The index holds pointers to the entries freed below, so it has to be emptied with them; a
  // later find_section_selection then returns null and not a dangling pointer.
  section_selection_index.clear();
  while (settings.sections) {
    // Read before the free, because the link is stored inside the entry being released.
    section_select_entry *next = settings.sections->next;
    free(settings.sections);
    settings.sections = next;
  }
}

}  // namespace

// Looks a section name up through the hash index and returns null if it was not asked for, which
// is also the answer when no -j was given. The result is the list entry itself and not a copy, so
// a mark made in its seen field is what check_section_selections reads at the end. The pointer is
// valid only until that check frees the list.
section_select_entry *find_section_selection(const char *name) {
  auto found = section_selection_index.find(name);
  return found != section_selection_index.end() ? found->second : nullptr;
}

// Runs the whole program and returns its exit status. Names and error reporting are set up first,
// then the arguments are expanded and parsed, then the inputs are dumped in command-line order,
// and cleanup comes last. Usage requests and fatal errors leave from inside the called functions
// and so skip the cleanup.
int quirnel_main(int argc, char **argv) {
  setlocale(LC_CTYPE, "");
  output_prepare();
  // argv[0] can be null when a program is started with an empty argument list, so a fixed name
  // stands in for it.
  program_name = argv[0] ? argv[0] : "quirnel";
  tool_set_program_name(program_name);
  ostrum_set_program_name(program_name);
  ostrum_check_standard_output_at_exit();
  vexa_assign_program_name(program_name);
  // Replaces the local argc and argv, with the contents of each @file put in its place. It has to
  // come before read_options, which would otherwise take @file for an input, and before the uses
  // of ostrum_optind, which index the expanded vector.
  ostrum_expand_response_files(&argc, &argv);
  // Checked before the other library calls that parsing and dumping depend on, so a library that
  // does not match stops the run at once.
  if (vexa_library_init() != 296) tool_fatal("fatal error: libvexa ABI mismatch");
  select_default_target();
  // Watching starts before the options are read, and the record is consulted once at the end
  // through tool_library_error_seen, so an error during a dump need not stop the remaining inputs.
  tool_watch_library_errors();

  bool action_seen = false;
  read_options(argc, argv, &action_seen);

  if (settings.version) print_tool_version("quirnel");
  // Modifiers or file names alone end here with status 2. Version requests get past this test
  // because -V and -v count as actions.
  if (!action_seen) dumper_usage(stderr, 2);

  // Listing the formats concerns the library and not an object file, so input names on the command
  // line are not opened in this branch.
  if (settings.format_matrix) {
    settings.exit_status = print_target_arch_matrix();
  } else if (ostrum_optind == argc) {
    // Without a file name the traditional linker output name is used, and as the sole input it is
    // also flagged as the last.
    dump_input_file("a.out", settings.target, true);
  } else {
    // Gets the whole list of inputs ahead of the loop. ostrum_optind is the index of the first
    // argument that is not an option, so with argc 5 and index 3 two files are dumped, and the
    // second carries the last-input flag.
    tool_prepare_heap_for_inputs(argv + ostrum_optind, argc - ostrum_optind);
    for (int i = ostrum_optind; i < argc; ++i) dump_input_file(argv[i], settings.target, i == argc - 1);
  }

  // Must follow all the dumps, since a name may match a section in the final input only. It can
  // still raise the exit status, so it also has to precede the status test below.
  check_section_selections();
  free(settings.ctf_section);
  free(settings.ctf_parent);
  free(settings.source_comment);
  free(settings.disassembler_options);
  // Frees the array alone; the directory strings belong to the argument vector.
  free(settings.include_paths);
  // A library check that fired on bad input is a failure too, and so is an
  // error the library reported while the dump went on.
  if (settings.exit_status == 0 && (ostrum_failure_recorded() || tool_library_error_seen())) return 1;
  // A status that is already nonzero is passed on unchanged; the test above only turns a 0 into 1.
  return settings.exit_status;
}
