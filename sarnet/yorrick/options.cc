// yorrick's command line: the options, the dump requests, the usage text, and
// the walk over the named files that decides the exit status.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/version.h>
#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/getopt.h>
#include <ostrum/files.h>
#include <ostrum/host.h>
#include <ostrum/outputs.h>
#include <ostrum/text.h>

#include "yorrick.h"

// Turns the command line into global display flags and dump requests, then shows each named file
// and folds the results into an exit status. yorrick_main drives it: response files are expanded,
// read_options fills the globals, any_display decides between usage text, a checks-only run and a
// normal one, and display_file handles the operands in turn. Numeric dump requests go to a table
// indexed by section number, others to a linked list. Options must be read before the first file
// is opened, and the requests are released after the last one, since they apply to the whole run.
int want_header, want_sections, want_section_details, want_groups, want_segments;
int want_dynamic, want_symbols, want_dyn_syms, want_relocs, want_unwind, want_versions;
int want_histogram, want_arch, want_notes, want_archive_index, want_dumps, want_all_debug;
int use_dynamic_info, no_truncation_marker, decompress_for_dump, checks_only, print_file_names;
// Null until the matching option is read, then heap copies owned here. yorrick_main frees them
// after the last file.
char *ctf_parent_name, *ctf_symtab_name, *ctf_strtab_name;
dump_request_table command_line_dumps;
// Head of a list in reverse command-line order, because new requests are pushed at the front.
// Nodes and their names are heap blocks released by free_command_line_dumps.
named_dump_request *named_dumps;

namespace {

constexpr char kProgramName[] = "yorrick";
constexpr char kBugReportAddress[] = "<bugs@tolmer.invalid>";

// Codes for long options that have no letter. They start above the ASCII range, so in the switch
// of read_options none can equal a letter such as 'z' (122).
enum long_only_code : int {
  OPT_DEBUG_DUMP = 150,
  OPT_DYN_SYMS,
  OPT_DWARF_DEPTH,
  OPT_DWARF_START,
  OPT_DWARF_CHECK,
  OPT_CTF_DUMP,
  OPT_CTF_SYMBOLS,
  OPT_CTF_STRINGS,
  OPT_CTF_PARENT,
};

// The last field is the code that read_options switches on. Aliases simply share one, so
// --segments and --program-headers both arrive as 'l'. A new entry needs a matching case there, or
// it lands in the default branch and ends the run with the usage text. The all-null entry ends the
// table and must stay last.
const ostrum_long_option kLongOptions[] = {
    {"all", OSTRUM_NO_ARGUMENT, nullptr, 'a'},
    {"file-header", OSTRUM_NO_ARGUMENT, nullptr, 'h'},
    {"program-headers", OSTRUM_NO_ARGUMENT, nullptr, 'l'},
    {"headers", OSTRUM_NO_ARGUMENT, nullptr, 'e'},
    {"histogram", OSTRUM_NO_ARGUMENT, nullptr, 'I'},
    {"segments", OSTRUM_NO_ARGUMENT, nullptr, 'l'},
    {"sections", OSTRUM_NO_ARGUMENT, nullptr, 'S'},
    {"section-headers", OSTRUM_NO_ARGUMENT, nullptr, 'S'},
    {"section-groups", OSTRUM_NO_ARGUMENT, nullptr, 'g'},
    {"section-details", OSTRUM_NO_ARGUMENT, nullptr, 't'},
    {"full-section-name", OSTRUM_NO_ARGUMENT, nullptr, 'N'},
    {"symbols", OSTRUM_NO_ARGUMENT, nullptr, 's'},
    {"syms", OSTRUM_NO_ARGUMENT, nullptr, 's'},
    {"dyn-syms", OSTRUM_NO_ARGUMENT, nullptr, OPT_DYN_SYMS},
    {"relocs", OSTRUM_NO_ARGUMENT, nullptr, 'r'},
    {"notes", OSTRUM_NO_ARGUMENT, nullptr, 'n'},
    {"dynamic", OSTRUM_NO_ARGUMENT, nullptr, 'd'},
    {"lint", OSTRUM_NO_ARGUMENT, nullptr, 'L'},
    {"enable-checks", OSTRUM_NO_ARGUMENT, nullptr, 'L'},
    {"arch-specific", OSTRUM_NO_ARGUMENT, nullptr, 'A'},
    {"version-info", OSTRUM_NO_ARGUMENT, nullptr, 'V'},
    {"use-dynamic", OSTRUM_NO_ARGUMENT, nullptr, 'D'},
    {"unwind", OSTRUM_NO_ARGUMENT, nullptr, 'u'},
    {"archive-index", OSTRUM_NO_ARGUMENT, nullptr, 'c'},
    {"hex-dump", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'x'},
    {"relocated-dump", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'R'},
    {"string-dump", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'p'},
    {"decompress", OSTRUM_NO_ARGUMENT, nullptr, 'z'},
    {"debug-dump", OSTRUM_OPTIONAL_ARGUMENT, nullptr, OPT_DEBUG_DUMP},
    {"dwarf-depth", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_DWARF_DEPTH},
    {"dwarf-start", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_DWARF_START},
    {"dwarf-check", OSTRUM_NO_ARGUMENT, nullptr, OPT_DWARF_CHECK},
    {"ctf", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_CTF_DUMP},
    {"ctf-symbols", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_CTF_SYMBOLS},
    {"ctf-strings", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_CTF_STRINGS},
    {"ctf-parent", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_CTF_PARENT},
    {"version", OSTRUM_NO_ARGUMENT, nullptr, 'v'},
    {"wide", OSTRUM_NO_ARGUMENT, nullptr, 'W'},
    {"silent-truncation", OSTRUM_NO_ARGUMENT, nullptr, 'T'},
    {"help", OSTRUM_NO_ARGUMENT, nullptr, 'H'},
    {nullptr, 0, nullptr, 0},
};

// Printed verbatim and in this order, so each string carries its own newline. The lines for -a and
// -e restate what read_options sets for those letters; change both together.
const char *const kUsage[] = {
    "Usage: yorrick <option(s)> elf-file(s)\n",
    " Display information about the contents of ELF format files\n",
    " Options are:\n",
    "  -a --all               Equivalent to: -h -l -S -g -s -r -u -d -n -V -A -I\n",
    "  -h --file-header       Display the ELF file header\n",
    "  -l --program-headers   Display the program headers\n",
    "     --segments          An alias for --program-headers\n",
    "  -S --section-headers   Display the sections' header\n",
    "     --sections          An alias for --section-headers\n",
    "  -g --section-groups    Display the section groups\n",
    "  -t --section-details   Display the section details\n",
    "  -e --headers           Equivalent to: -h -l -S\n",
    "  -s --syms              Display the symbol table\n",
    "     --symbols           An alias for --syms\n",
    "     --dyn-syms          Display the dynamic symbol table\n",
    "  -n --notes             Display the notes (if present)\n",
    "  -r --relocs            Display the relocations (if present)\n",
    "  -u --unwind            Display the unwind info (if present)\n",
    "  -d --dynamic           Display the dynamic section (if present)\n",
    "  -V --version-info      Display the version sections (if present)\n",
    "  -A --arch-specific     Display architecture specific information (if any)\n",
    "  -c --archive-index     Display the symbol/file index in an archive\n",
    "  -D --use-dynamic       Use the dynamic section info when displaying symbols\n",
    "  -L --lint|--enable-checks  Display warning messages for possible problems\n",
    "  -x --hex-dump=<number|name>\n",
    "                         Dump the contents of section <number|name> as bytes\n",
    "  -p --string-dump=<number|name>\n",
    "                         Dump the contents of section <number|name> as strings\n",
    "  -R --relocated-dump=<number|name>\n",
    "                         Dump the contents of section <number|name> as relocated bytes\n",
    "  -z --decompress        Decompress section before dumping it\n",
    "  -w[lLiaprmfFsoORtUuTgAckK] or\n",
    "  --debug-dump[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n",
    "               =frames-interp,=str,=str-offsets,=loc,=Ranges,=pubtypes,\n",
    "               =gdb_index,=trace_info,=trace_abbrev,=trace_aranges,\n",
    "               =addr,=cu_index,=links,=follow-links]\n",
    "                         Display the contents of DWARF debug sections\n",
    "  --dwarf-depth=N        Do not display DIEs at depth N or greater\n",
    "  --dwarf-start=N        Display DIEs starting with N, at the same depth\n",
    "                         or deeper\n",
    "  --ctf=<number|name>    Display CTF info from section <number|name>\n",
    "  --ctf-parent=<number|name>\n",
    "                         Use section <number|name> as the CTF parent\n",
    "\n",
    "  --ctf-symbols=<number|name>\n",
    "                         Use section <number|name> as the CTF external symtab\n",
    "\n",
    "  --ctf-strings=<number|name>\n",
    "                         Use section <number|name> as the CTF external strtab\n",
    "\n",
    "  -I --histogram         Display histogram of bucket list lengths\n",
    "  -W --wide              Allow output width to exceed 80 characters\n",
    "  -T --silent-truncation If a symbol name is truncated, do not add a suffix [...]\n",
    "  @<file>                Read options from <file>\n",
    "  -H --help              Display this information\n",
    "  -v --version           Display the version number of yorrick\n",
};

// Doubles as the exit path: asked-for help goes to stdout and ends with status 0, while misuse
// goes to stderr and ends with status 1. The stream alone decides the status. Callers rely on it
// not returning, and several have no break or return after the call.
[[noreturn]] void display_usage(FILE *stream) {
  for (const char *line : kUsage) std::fputs(line, stream);
  if (stream == stdout) std::fprintf(stream, "Report bugs to %s\n", kBugReportAddress);
  std::fflush(stream);
  ostrum_exit(stream == stdout ? 0 : 1);
}

// A number in base 0 as the C library reads it; text after the digits is
// ignored by the caller that does not check `end`.
unsigned long long base0_number(const char *text, const char **end) {
  // Base 0 takes the radix from the prefix: "16" is 16, "0x10" is also 16, and "010" is 8. A minus
  // sign is accepted and wraps, so "-1" comes back as the largest unsigned long long;
  // parse_dump_request has to range-check for that reason.
  char *stop = nullptr;
  const unsigned long long value = std::strtoull(text, &stop, 0);
  if (end != nullptr) *end = stop;
  return value;
}

// Only records choices in globals; no file is touched here. Flags are set and not cleared, so
// repeating an option is harmless, with want_all_debug as the exception. On return ostrum_optind
// is the index where yorrick_main starts taking file names.
void read_options(int argc, char **argv) {
  int c;
  while ((c = ostrum_getopt_long(argc, argv, "ADHILNR:STVWacdeghi:lnp:rstuvw::x:z", kLongOptions, nullptr)) != -1) {
    switch (c) {
      // Leaves out dynamic symbols, section details, the archive index and section dumps, which
      // have to be requested by their own options.
      case 'a':
        want_symbols = want_relocs = want_unwind = want_dynamic = want_header = want_sections = want_groups = 1;
        want_segments = want_versions = want_histogram = want_arch = want_notes = 1;
        break;
      case 'h': want_header = 1; break;
      case 'l': want_segments = 1; break;
      case 'e': want_header = want_sections = want_segments = 1; break;
      case 'I': want_histogram = 1; break;
      case 'S': want_sections = 1; break;
      case 'g': want_groups = 1; break;
      // Details imply the section list itself, which is also why any_display need not test
      // want_section_details.
      case 't':
      case 'N': want_sections = want_section_details = 1; break;
      case 's': want_symbols = 1; break;
      case OPT_DYN_SYMS: want_dyn_syms = 1; break;
      case 'r': want_relocs = 1; break;
      case 'n': want_notes = 1; break;
      case 'd': want_dynamic = 1; break;
      case 'L': dwarf_lint = 1; break;
      case 'A': want_arch = 1; break;
      case 'V': want_versions = 1; break;
      case 'D': use_dynamic_info = 1; break;
      case 'u': want_unwind = 1; break;
      case 'c': want_archive_index = 1; break;
      case 'x': parse_dump_request(ostrum_optarg, DUMP_HEX); break;
      case 'R': parse_dump_request(ostrum_optarg, DUMP_RELOCATED); break;
      case 'p': parse_dump_request(ostrum_optarg, DUMP_STRING); break;
      case 'z': decompress_for_dump = 1; break;
      // The last form given decides want_all_debug: "-w -wi" leaves it 0 and "-wi -w" leaves it 1.
      // want_dumps stays set in both cases.
      case 'w':
        want_dumps = 1;
        if (ostrum_optarg == nullptr) {
          want_all_debug = 1;
          enable_all_dwarf_displays();
        } else {
          want_all_debug = 0;
          enable_dwarf_displays_by_letters(ostrum_optarg);
        }
        break;
      case OPT_DEBUG_DUMP:
        // Without a list every DWARF section is dumped, but the display's
        // own selection stays as it was.
        want_dumps = 1;
        want_all_debug = ostrum_optarg == nullptr ? 1 : 0;
        if (ostrum_optarg != nullptr) enable_dwarf_displays_by_names(ostrum_optarg);
        break;
      case OPT_DWARF_DEPTH: dwarf_depth_limit = static_cast<int>(base0_number(ostrum_optarg, nullptr)); break;
      case OPT_DWARF_START: dwarf_start_offset = static_cast<uint32_t>(base0_number(ostrum_optarg, nullptr)); break;
      case OPT_DWARF_CHECK: dwarf_extra_checks = 1; break;
      case OPT_CTF_DUMP: parse_dump_request(ostrum_optarg, DUMP_CTF); break;
      case OPT_CTF_SYMBOLS:
        // The option may be repeated and the last value wins, so the earlier copy is released
        // first. On first use the pointer is null, which free ignores.
        std::free(ctf_symtab_name);
        ctf_symtab_name = ostrum_strdup(ostrum_optarg);
        break;
      case OPT_CTF_STRINGS:
        std::free(ctf_strtab_name);
        ctf_strtab_name = ostrum_strdup(ostrum_optarg);
        break;
      case OPT_CTF_PARENT:
        std::free(ctf_parent_name);
        ctf_parent_name = ostrum_strdup(ostrum_optarg);
        break;
      case 'v': print_tool_version(kProgramName);
      case 'W': dwarf_wide = 1; break;
      case 'T': no_truncation_marker = 1; break;
      case 'H': display_usage(stdout);
      // The option string lists this letter with an argument, yet it is refused here by name
      // before the usage text ends the run with status 1.
      case 'i':
        elf_error("Invalid option '-%c'\n", c);
        display_usage(stderr);
      default:
        display_usage(stderr);
    }
  }
}

// True when something to show was requested. Modifiers such as -D, -z, -W and -T do not count:
// "yorrick -W file" gives false and ends in the usage text.
bool any_display() {
  return want_dynamic || want_symbols || want_relocs || want_unwind || want_sections || want_segments ||
         want_header || want_dumps || want_versions || want_histogram || want_all_debug || want_arch ||
         want_notes || want_groups || want_archive_index || want_dyn_syms;
}

// One file operand; false when anything about it failed.
bool display_file(const char *name) {
  ostrum_file_status status;
  if (!ostrum_host_file_status(name, &status)) {
    // errno still holds the status call's failure here, so nothing that might change it may be
    // placed between that call and this test.
    if (errno == ENOENT)
      elf_error("'%s': No such file\n", name);
    else
      elf_error("Could not locate '%s'.  System error message: %s\n", name, ostrum_strerror(errno));
    return false;
  }
  if (status.kind != OSTRUM_FILE_REGULAR) {
    elf_error("'%s' is not an ordinary file\n", name);
    return false;
  }
  // Zeroed, so fields not assigned below start out as 0 or null.
  auto *file = static_cast<elf_file_view *>(std::calloc(1, sizeof(elf_file_view)));
  if (file == nullptr) {
    elf_error("Out of memory allocating file data structure\n");
    return false;
  }
  // Borrowed, not copied: the view must not outlive the argv string it points to.
  file->display_name = name;
  // Checked again on the descriptor read: the name may have changed since.
  file->stream = ostrum_fopen_ordinary(name, nullptr);
  if (file->stream == nullptr) {
    elf_error("Input file '%s' is not readable.\n", name);
    // Nothing has been attached to the view yet, so freeing the structure alone is enough.
    std::free(file);
    return false;
  }
  bool ok = true;
  char magic[8];
  // A regular file shorter than 8 bytes fails here, before either display function is called.
  if (std::fread(magic, 1, 8, file->stream) != 8) {
    elf_error("%s: Failed to read file's magic number\n", name);
    ok = false;
  } else {
    file->file_size = status.size;
    // Both archive magics are exactly 8 bytes. display_archive receives the stream positioned just
    // past them, with the flag telling which of the two matched.
    if (std::memcmp(magic, "!<arch>\n", 8) == 0) {
      ok = display_archive(file, false);
    } else if (std::memcmp(magic, "!<thin>\n", 8) == 0) {
      ok = display_archive(file, true);
    } else {
      // An index request on a plain object counts as a failure, but the object is still displayed.
      // In a checks-only run yorrick_main switched the index on itself, so its absence is not an
      // error.
      if (want_archive_index && !checks_only) {
        elf_error("File %s is not an archive so its index cannot be displayed.\n", name);
        ok = false;
      }
      // The magic probe consumed 8 bytes; display_object gets the stream back at the start, with
      // member offset and size zero because the file is not inside an archive.
      std::rewind(file->stream);
      file->member_offset = 0;
      file->member_size = 0;
      if (!display_object(file)) ok = false;
    }
  }
  // The stream is closed before the view is released, so free_file_view must not read through it.
  std::fclose(file->stream);
  free_file_view(file);
  std::free(file);
  return ok;
}

}  // namespace

// Grows the table to exactly n + 1 bytes when n lies beyond it. With an empty table, n = 5 gives
// length 6, where entries 0 to 4 are zero, meaning no request. If growth fails, the error is
// reported and the old table stays intact.
void set_dump_request(dump_request_table *table, uint32_t n, uint8_t bits) {
  if (n >= table->length) {
    // For this n the new length n + 1 would wrap to 0 in 32 bits.
    if (n == UINT32_MAX) {
      elf_error("Out of memory allocating dump request table.\n");
      return;
    }
    auto *entries = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(n) + 1, 1));
    if (entries == nullptr) {
      elf_error("Out of memory allocating dump request table.\n");
      return;
    }
    if (table->entries != nullptr) std::memcpy(entries, table->entries, table->length);
    std::free(table->entries);
    table->entries = entries;
    table->length = n + 1;
  }
  // Bits are merged, so "-x 5 -p 5" leaves both kinds of dump requested for section 5.
  table->entries[n] |= bits;
}

// Files a request under a section number if the whole argument is a number, otherwise under a
// name. ".text" and "12abc" leave unread characters and become names.
void parse_dump_request(const char *value, uint8_t bits) {
  ++want_dumps;
  const char *end = nullptr;
  const unsigned long long number = base0_number(value, &end);
  // Admits 0 to 2147483647. The cast looks at the low 32 bits only, so 4294967296 passes it as 0
  // and is stopped by the UINT32_MAX test, while 2147483648 turns negative and fails the cast.
  // Both are then kept as names.
  if (*end == 0 && static_cast<int32_t>(static_cast<uint32_t>(number)) >= 0 && number <= UINT32_MAX) {
    set_dump_request(&command_line_dumps, static_cast<uint32_t>(number), bits);
    return;
  }
  auto *request = static_cast<named_dump_request *>(std::malloc(sizeof(named_dump_request)));
  char *name = request != nullptr ? static_cast<char *>(std::malloc(std::strlen(value) + 1)) : nullptr;
  if (request == nullptr || name == nullptr) {
    // Covers either allocation failing: the name is not allocated when the request is null, so the
    // request is the only block that may need freeing.
    std::free(request);
    elf_error("Out of memory allocating dump request table.\n");
    return;
  }
  std::strcpy(name, value);
  request->name = name;
  request->bits = bits;
  // Repeated names are not merged as table entries are; each gets its own node.
  request->next = named_dumps;
  named_dumps = request;
}

// Leaves table and list empty rather than dangling, so a second call does nothing and new requests
// could be added afterwards.
void free_command_line_dumps() {
  std::free(command_line_dumps.entries);
  command_line_dumps.entries = nullptr;
  command_line_dumps.length = 0;
  while (named_dumps != nullptr) {
    // Read before the node is freed, since the link lives inside it.
    named_dump_request *next = named_dumps->next;
    std::free(named_dumps->name);
    std::free(named_dumps);
    named_dumps = next;
  }
}

int yorrick_main(int argc, char **argv) {
  std::setlocale(LC_CTYPE, "");
  ostrum_set_program_name(kProgramName);
  ostrum_check_standard_output_at_exit();
  // May replace argc and argv, so the argument count is tested only after this and options from an
  // @file are seen by read_options.
  ostrum_expand_response_files(&argc, &argv);
  if (argc < 2) display_usage(stderr);

  read_options(argc, argv);
  if (!any_display()) {
    // With -L as the sole request, as in "yorrick -L file", every flag that any_display tests is
    // switched on and checks_only marks the run. Without -L, having nothing to display is a usage
    // error.
    if (!dwarf_lint) display_usage(stderr);
    checks_only = 1;
    want_dynamic = want_symbols = want_relocs = want_unwind = want_sections = want_segments = 1;
    want_header = want_dumps = want_versions = want_histogram = want_all_debug = want_arch = 1;
    want_notes = want_groups = want_archive_index = want_dyn_syms = 1;
  }
  if (argc - ostrum_optind >= 2) print_file_names = 1;
  if (ostrum_optind >= argc) {
    dwarf_lint = 1;
    // The run ends here with status 1: a failure, said as one.
    elf_error("Nothing to do.\n");
    display_usage(stderr);
  }

  bool ok = true;
  // A failing file does not stop the walk; later operands are still shown and the failure is
  // remembered in ok.
  for (int i = ostrum_optind; i < argc; ++i)
    if (!display_file(argv[i])) ok = false;

  free_command_line_dumps();
  std::free(ctf_parent_name);
  std::free(ctf_symtab_name);
  std::free(ctf_strtab_name);
  ctf_parent_name = ctf_symtab_name = ctf_strtab_name = nullptr;
  std::fflush(stdout);
  // Two sources feed the status. A nonzero error count gives 1 even if each display_file returned
  // true, which matters for parse_dump_request and set_dump_request, as they return nothing to
  // their callers.
  return ok && elf_error_count() == 0 ? 0 : 1;
}
