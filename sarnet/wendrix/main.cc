// wendrix and strip: start-up, the choice of mode, the two command lines, the
// checks after parsing, and the loop that copies each input through a
// temporary file and moves the result into place.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/chars.h>
#include <ostrum/files.h>
#include <ostrum/getopt.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <sarnet/file_replace.h>
#include <sarnet/temp_files.h>
#include <sarnet/tool_helpers.h>
#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/formats/formats.h>
#include <vexa/handle.h>

#include "wendrix.h"
#include "wendrix_driver.h"

// Both commands fill one global settings record and then act on it, so an option is parsed long
// before its effect shows. copier_main prepares the process, picks strip or copy, and calls the
// matching main function, which parses, fills in defaults, checks combinations and hands file
// names to copy_to_destination. That function builds the result under a temporary name and puts it
// in place only while settings.status is still 0. The status field is thus the shared verdict:
// helpers raise it, the strip loop resets it per file, and the final value becomes the exit code.
// Defaults must come after parsing, because they depend on what the user left unset.
copier_settings settings;

namespace {

// Codes for options that have no single-letter form. They start at 150, above the ASCII range, so
// one switch can hold them beside letters such as 'R' without a clash. A new code can go anywhere
// in the list, since the values are used just by name in the tables and the switches.
enum option_code : int {
  OPT_ADD_GNU_DEBUGLINK = 150,
  OPT_ADD_SECTION,
  OPT_ADD_SYMBOL,
  OPT_CHANGE_SECTION_VMA_ALIAS,
  OPT_CHANGE_START,
  OPT_CHANGE_ADDRESSES,
  OPT_CHANGE_WARNINGS,
  OPT_ALT_MACHINE_CODE,
  OPT_CHANGE_LEADING_CHAR,
  OPT_CHANGE_SECTION_ADDRESS,
  OPT_CHANGE_SECTION_LMA,
  OPT_CHANGE_SECTION_VMA,
  OPT_COMPRESS_DEBUG_SECTIONS,
  OPT_DEBUGGING,
  OPT_DECOMPRESS_DEBUG_SECTIONS,
  OPT_DUMP_SECTION,
  OPT_ELF_STT_COMMON,
  OPT_EXTRACT_DWO,
  OPT_EXTRACT_SYMBOL,
  OPT_FILE_ALIGNMENT,
  OPT_GAP_FILL,
  OPT_GLOBALIZE_SYMBOL,
  OPT_GLOBALIZE_SYMBOLS,
  OPT_HEAP,
  OPT_IMAGE_BASE,
  OPT_IMPURE,
  OPT_INFO,
  OPT_INTERLEAVE_WIDTH,
  OPT_KEEP_FILE_SYMBOLS,
  OPT_KEEP_GLOBAL_SYMBOLS,
  OPT_KEEP_SECTION,
  OPT_KEEP_SYMBOLS,
  OPT_LOCALIZE_HIDDEN,
  OPT_LOCALIZE_SYMBOLS,
  OPT_LONG_SECTION_NAMES,
  OPT_NO_MERGE_NOTES,
  OPT_NO_CHANGE_WARNINGS,
  OPT_ONLY_KEEP_DEBUG,
  OPT_PAD_TO,
  OPT_PREFIX_ALLOC_SECTIONS,
  OPT_PREFIX_SECTIONS,
  OPT_PREFIX_SYMBOLS,
  OPT_PURE,
  OPT_READONLY_TEXT,
  OPT_REDEFINE_SYM,
  OPT_REDEFINE_SYMS,
  OPT_REMOVE_LEADING_CHAR,
  OPT_REMOVE_RELOCATIONS,
  OPT_RENAME_SECTION,
  OPT_REVERSE_BYTES,
  OPT_SECTION_ALIGNMENT,
  OPT_SET_SECTION_FLAGS,
  OPT_SET_SECTION_ALIGNMENT,
  OPT_SET_START,
  OPT_SREC_FORCES3,
  OPT_SREC_LEN,
  OPT_STACK,
  OPT_STRIP_DWO,
  OPT_STRIP_SYMBOLS,
  OPT_STRIP_UNNEEDED,
  OPT_STRIP_UNNEEDED_SYMBOL,
  OPT_STRIP_UNNEEDED_SYMBOLS,
  OPT_SUBSYSTEM,
  OPT_UPDATE_SECTION,
  OPT_VERILOG_DATA_WIDTH,
  OPT_WEAKEN,
  OPT_WEAKEN_SYMBOLS,
  OPT_WRITABLE_TEXT,
};

// Short names for the argument kinds, so that a table row fits on one line: required, none and
// optional. An option marked O can arrive with a null argument, and its case must test for that.
constexpr int R = OSTRUM_REQUIRED_ARGUMENT;
constexpr int N = OSTRUM_NO_ARGUMENT;
constexpr int O = OSTRUM_OPTIONAL_ARGUMENT;

// The third column is null throughout, so the parser returns the fourth column, and a long name
// mapped to a letter shares that letter's case. The letters belong to this command alone:
// --strip-all is 's' and --strip-debug is 'S' here, while the copy table uses 'S' and 'g' for
// them. The null row ends the table and must stay last.
const ostrum_long_option strip_options[] = {
    {"disable-deterministic-archives", N, nullptr, 'U'},
    {"discard-all", N, nullptr, 'x'},
    {"discard-locals", N, nullptr, 'X'},
    {"enable-deterministic-archives", N, nullptr, 'D'},
    {"format", R, nullptr, 'F'},
    {"help", N, nullptr, 'h'},
    {"info", N, nullptr, OPT_INFO},
    {"input-format", R, nullptr, 'I'},
    {"input-target", R, nullptr, 'I'},
    {"keep-file-symbols", N, nullptr, OPT_KEEP_FILE_SYMBOLS},
    {"keep-section", R, nullptr, OPT_KEEP_SECTION},
    {"keep-symbol", R, nullptr, 'K'},
    {"merge-notes", N, nullptr, 'M'},
    {"no-merge-notes", N, nullptr, OPT_NO_MERGE_NOTES},
    {"only-keep-debug", N, nullptr, OPT_ONLY_KEEP_DEBUG},
    {"output-file", R, nullptr, 'o'},
    {"output-format", R, nullptr, 'O'},
    {"output-target", R, nullptr, 'O'},
    {"preserve-dates", N, nullptr, 'p'},
    {"remove-section", R, nullptr, 'R'},
    {"remove-relocations", R, nullptr, OPT_REMOVE_RELOCATIONS},
    {"strip-all", N, nullptr, 's'},
    {"strip-debug", N, nullptr, 'S'},
    {"strip-dwo", N, nullptr, OPT_STRIP_DWO},
    {"strip-symbol", R, nullptr, 'N'},
    {"strip-unneeded", N, nullptr, OPT_STRIP_UNNEEDED},
    {"target", R, nullptr, 'F'},
    {"verbose", N, nullptr, 'v'},
    {"version", N, nullptr, 'V'},
    {"wildcard", N, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

// Several spellings share one code, so the adjust- names behave exactly as their change-
// counterparts. Note that --adjust-section-vma maps to OPT_CHANGE_SECTION_ADDRESS, which moves
// both addresses of a section, and not to the code that moves the VMA alone. A code added here
// also needs a case in parse_copy_options, or it ends in the usage text.
const ostrum_long_option copy_options[] = {
    {"add-gnu-debuglink", R, nullptr, OPT_ADD_GNU_DEBUGLINK},
    {"add-section", R, nullptr, OPT_ADD_SECTION},
    {"add-symbol", R, nullptr, OPT_ADD_SYMBOL},
    {"adjust-section-vma", R, nullptr, OPT_CHANGE_SECTION_ADDRESS},
    {"adjust-start", R, nullptr, OPT_CHANGE_START},
    {"adjust-vma", R, nullptr, OPT_CHANGE_ADDRESSES},
    {"adjust-warnings", N, nullptr, OPT_CHANGE_WARNINGS},
    {"alt-machine-code", R, nullptr, OPT_ALT_MACHINE_CODE},
    {"binary-architecture", R, nullptr, 'B'},
    {"byte", R, nullptr, 'b'},
    {"change-addresses", R, nullptr, OPT_CHANGE_ADDRESSES},
    {"change-leading-char", N, nullptr, OPT_CHANGE_LEADING_CHAR},
    {"change-section-address", R, nullptr, OPT_CHANGE_SECTION_ADDRESS},
    {"change-section-lma", R, nullptr, OPT_CHANGE_SECTION_LMA},
    {"change-section-vma", R, nullptr, OPT_CHANGE_SECTION_VMA},
    {"change-start", R, nullptr, OPT_CHANGE_START},
    {"change-warnings", N, nullptr, OPT_CHANGE_WARNINGS},
    {"compress-debug-sections", O, nullptr, OPT_COMPRESS_DEBUG_SECTIONS},
    {"debugging", N, nullptr, OPT_DEBUGGING},
    {"decompress-debug-sections", N, nullptr, OPT_DECOMPRESS_DEBUG_SECTIONS},
    {"disable-deterministic-archives", N, nullptr, 'U'},
    {"discard-all", N, nullptr, 'x'},
    {"discard-locals", N, nullptr, 'X'},
    {"dump-section", R, nullptr, OPT_DUMP_SECTION},
    {"elf-stt-common", R, nullptr, OPT_ELF_STT_COMMON},
    {"enable-deterministic-archives", N, nullptr, 'D'},
    {"extract-dwo", N, nullptr, OPT_EXTRACT_DWO},
    {"extract-symbol", N, nullptr, OPT_EXTRACT_SYMBOL},
    {"file-alignment", R, nullptr, OPT_FILE_ALIGNMENT},
    {"format", R, nullptr, 'F'},
    {"gap-fill", R, nullptr, OPT_GAP_FILL},
    {"globalize-symbol", R, nullptr, OPT_GLOBALIZE_SYMBOL},
    {"globalize-symbols", R, nullptr, OPT_GLOBALIZE_SYMBOLS},
    {"heap", R, nullptr, OPT_HEAP},
    {"help", N, nullptr, 'h'},
    {"image-base", R, nullptr, OPT_IMAGE_BASE},
    {"impure", N, nullptr, OPT_IMPURE},
    {"info", N, nullptr, OPT_INFO},
    {"input-format", R, nullptr, 'I'},
    {"input-target", R, nullptr, 'I'},
    {"interleave", O, nullptr, 'i'},
    {"interleave-width", R, nullptr, OPT_INTERLEAVE_WIDTH},
    {"keep-file-symbols", N, nullptr, OPT_KEEP_FILE_SYMBOLS},
    {"keep-global-symbol", R, nullptr, 'G'},
    {"keep-global-symbols", R, nullptr, OPT_KEEP_GLOBAL_SYMBOLS},
    {"keep-section", R, nullptr, OPT_KEEP_SECTION},
    {"keep-symbol", R, nullptr, 'K'},
    {"keep-symbols", R, nullptr, OPT_KEEP_SYMBOLS},
    {"localize-hidden", N, nullptr, OPT_LOCALIZE_HIDDEN},
    {"localize-symbol", R, nullptr, 'L'},
    {"localize-symbols", R, nullptr, OPT_LOCALIZE_SYMBOLS},
    {"long-section-names", R, nullptr, OPT_LONG_SECTION_NAMES},
    {"merge-notes", N, nullptr, 'M'},
    {"no-merge-notes", N, nullptr, OPT_NO_MERGE_NOTES},
    {"no-adjust-warnings", N, nullptr, OPT_NO_CHANGE_WARNINGS},
    {"no-change-warnings", N, nullptr, OPT_NO_CHANGE_WARNINGS},
    {"only-keep-debug", N, nullptr, OPT_ONLY_KEEP_DEBUG},
    {"only-section", R, nullptr, 'j'},
    {"output-format", R, nullptr, 'O'},
    {"output-target", R, nullptr, 'O'},
    {"pad-to", R, nullptr, OPT_PAD_TO},
    {"prefix-alloc-sections", R, nullptr, OPT_PREFIX_ALLOC_SECTIONS},
    {"prefix-sections", R, nullptr, OPT_PREFIX_SECTIONS},
    {"prefix-symbols", R, nullptr, OPT_PREFIX_SYMBOLS},
    {"preserve-dates", N, nullptr, 'p'},
    {"pure", N, nullptr, OPT_PURE},
    {"readonly-text", N, nullptr, OPT_READONLY_TEXT},
    {"redefine-sym", R, nullptr, OPT_REDEFINE_SYM},
    {"redefine-syms", R, nullptr, OPT_REDEFINE_SYMS},
    {"remove-leading-char", N, nullptr, OPT_REMOVE_LEADING_CHAR},
    {"remove-section", R, nullptr, 'R'},
    {"remove-relocations", R, nullptr, OPT_REMOVE_RELOCATIONS},
    {"rename-section", R, nullptr, OPT_RENAME_SECTION},
    {"reverse-bytes", R, nullptr, OPT_REVERSE_BYTES},
    {"section-alignment", R, nullptr, OPT_SECTION_ALIGNMENT},
    {"set-section-flags", R, nullptr, OPT_SET_SECTION_FLAGS},
    {"set-section-alignment", R, nullptr, OPT_SET_SECTION_ALIGNMENT},
    {"set-start", R, nullptr, OPT_SET_START},
    {"srec-forceS3", N, nullptr, OPT_SREC_FORCES3},
    {"srec-len", R, nullptr, OPT_SREC_LEN},
    {"stack", R, nullptr, OPT_STACK},
    {"strip-all", N, nullptr, 'S'},
    {"strip-debug", N, nullptr, 'g'},
    {"strip-dwo", N, nullptr, OPT_STRIP_DWO},
    {"strip-symbol", R, nullptr, 'N'},
    {"strip-symbols", R, nullptr, OPT_STRIP_SYMBOLS},
    {"strip-unneeded", N, nullptr, OPT_STRIP_UNNEEDED},
    {"strip-unneeded-symbol", R, nullptr, OPT_STRIP_UNNEEDED_SYMBOL},
    {"strip-unneeded-symbols", R, nullptr, OPT_STRIP_UNNEEDED_SYMBOLS},
    {"subsystem", R, nullptr, OPT_SUBSYSTEM},
    {"target", R, nullptr, 'F'},
    {"update-section", R, nullptr, OPT_UPDATE_SECTION},
    {"verbose", N, nullptr, 'v'},
    {"verilog-data-width", R, nullptr, OPT_VERILOG_DATA_WIDTH},
    {"version", N, nullptr, 'V'},
    {"weaken", N, nullptr, OPT_WEAKEN},
    {"weaken-symbol", R, nullptr, 'W'},
    {"weaken-symbols", R, nullptr, OPT_WEAKEN_SYMBOLS},
    {"wildcard", N, nullptr, 'w'},
    {"writable-text", N, nullptr, OPT_WRITABLE_TEXT},
    {nullptr, 0, nullptr, 0},
};

// These flags are set during parsing and acted on after it, so --version and --info take effect
// before the operands are counted and need no file name.
bool show_version = false;
bool show_info = false;
// This and the next flag record that an option was given, not that it supplied names: a name file
// with no entries still counts for the conflict test in copy_main.
bool keep_global_option_seen = false;
bool globalize_option_seen = false;

// The length test comes first, because the subtraction would otherwise yield a pointer before the
// start of text. Equal strings match: "strip" ends with "strip".
bool ends_with(const char *text, const char *tail) {
  size_t length = strlen(text), tail_length = strlen(tail);
  return length >= tail_length && strcmp(text + length - tail_length, tail) == 0;
}

// Setting one of a pair of file flags clears it from the flags to clear, and
// the reverse: the later option wins.
void set_file_flag(uint32_t flag, bool on) {
  // Example: --pure followed by --impure first puts D_PAGED in flags_to_set, then moves it to
  // flags_to_clear, so no flag stands in both masks.
  if (on) {
    settings.flags_to_set |= flag;
    settings.flags_to_clear &= ~flag;
  } else {
    settings.flags_to_clear |= flag;
    settings.flags_to_set &= ~flag;
  }
}

// Whole-text decimal reading for the counting options (a stray character
// reads as the number before it, as the C library's conversion does).
long long decimal(const char *text) { return strtoll(text, nullptr, 10); }

// Reads "reserve" or "reserve.commit". Base 0 lets each half be decimal, octal or hexadecimal on
// its own: "0x100000.4096" gives a reserve of 1048576 and a commit of 4096. Without a dot the
// commit value is left as it was.
void parse_reserve_commit(const char *argument, const char *option, uint64_t *reserve,
                          uint64_t *commit) {
  char *end = nullptr;
  *reserve = strtoull(argument, &end, 0);
  // end == argument means that no digit was read. After the number only a dot or the end of the
  // text may follow, so "4096k" is reported.
  if (end == argument || (*end != '.' && *end != '\0')) {
    tool_nonfatal("%s: invalid reserve value for %s", argument, option);
    return;
  }
  if (*end == '.') {
    // The start of the second number is kept because end is reused for its conversion; comparing
    // the two tells "4096." with nothing behind the dot from a real commit value.
    const char *commit_text = end + 1;
    *commit = strtoull(commit_text, &end, 0);
    if (end == commit_text || *end != '\0')
      tool_nonfatal("%s: invalid commit value for %s", argument, option);
  }
}

// One accepted subsystem: the name for the command line, the number stored in
// settings.pe_subsystem, and whether choosing it also supplies default alignments, as the four
// EFI-type rows 10 to 13 do.
struct pe_subsystem_row {
  const char *name;
  int number;
  bool sets_alignments;
};
constexpr pe_subsystem_row kSubsystems[] = {
    {"native", 1, false},   {"windows", 2, false}, {"console", 3, false}, {"posix", 7, false},
    {"wince", 9, false},    {"efi-app", 10, true}, {"efi-bsd", 11, true}, {"efi-rtd", 12, true},
    {"sal-rtd", 13, true},  {"xbox", 14, false},
};

// Accepts "name", "name:major" or "name:major.minor", where the name may also be a number from the
// table. "efi-app:1.10" stores major 1, minor 10 and subsystem 10, and then fills in alignments
// that are still zero.
void set_pe_subsystem(const char *argument) {
  const char *colon = strchr(argument, ':');
  // The name is copied because it has to end at the colon, and the argument itself is not to be
  // altered. The copy is freed only after the fatal message that may print it.
  char *name = ostrum_strndup(argument, colon ? static_cast<size_t>(colon - argument) : strlen(argument));
  if (colon) {
    char *end = nullptr;
    // end moves along with each conversion, so the last test sees whatever is left after major
    // and, if there was a dot, minor. "3.1x" stops at 'x' and is reported.
    settings.pe_major = static_cast<int>(strtoul(colon + 1, &end, 0));
    if (*end == '.') settings.pe_minor = static_cast<int>(strtoul(end + 1, &end, 0));
    if (*end != '\0') tool_nonfatal("%s: bad version in PE subsystem", argument);
  }
  const pe_subsystem_row *found = nullptr;
  for (const pe_subsystem_row &row : kSubsystems)
    if (strcmp(row.name, name) == 0) found = &row;
  // Names are tried first, then numbers in any base that strtoul accepts: "10" and "0xa" both find
  // the efi-app row. A number without a row, such as 4, is refused like an unknown name.
  if (!found) {
    char *end = nullptr;
    unsigned long number = strtoul(name, &end, 0);
    // An empty name has to be tested separately, because strtoul leaves end on its terminator and
    // it would pass as a complete number 0.
    if (*name != '\0' && *end == '\0')
      for (const pe_subsystem_row &row : kSubsystems)
        if (static_cast<unsigned long>(row.number) == number) found = &row;
  }
  if (!found) tool_fatal("unknown PE subsystem: %s", name);
  free(name);
  settings.pe_subsystem = found->number;
  if (found->sets_alignments) {
    // Zero stands for an alignment that was not given. An earlier --file-alignment or
    // --section-alignment therefore survives, and a later one overwrites the default, so the
    // user's value wins in either order.
    if (settings.pe_file_alignment == 0) settings.pe_file_alignment = 512;
    if (settings.pe_section_alignment == 0) settings.pe_section_alignment = 4096;
  }
}

// "efi-app-...", "efi-bsdrv-..." and "efi-rtdrv-..." name the PE formats of
// the same machine.
char *efi_to_pe_target_name(const char *efi_name) {
  // The argument is the tail cut by convert_efi_target: three letters, a dash and the machine. The
  // result is a new heap string owned by the caller.
  char *name = ostrum_strdup(efi_name);
  // The three leading letters, "app" or "drv", are overwritten with "pei". "app-x86_64" becomes
  // "pei-x86_64" here and "pei-x86-64" two steps later.
  memcpy(name, "pei", 3);
  // Both replacements have the length of what they replace, so the edit stays inside the copy. The
  // search starts at offset 4, behind "pei-", which is why the tail must be at least four
  // characters long.
  if (char *p = strstr(name + 4, "ia32")) memcpy(p, "i386", 4);
  if (char *p = strstr(name + 4, "x86_64")) memcpy(p, "x86-64", 6);
  return name;
}

// The caller must have checked the "efi-" prefix, since four characters are skipped unseen. The
// kind of EFI image in the name selects both the PE target name and, for an output, the subsystem
// number.
const char *convert_efi_target(const char *target, bool output) {
  const char *rest = target + 4;
  const char *pe;
  int subsystem = -1;
  if (strncmp(rest, "bsdrv-", 6) == 0) {
    // Skipping two letters turns "bsdrv-ia32" into "drv-ia32", leaving exactly three letters
    // before the dash for efi_to_pe_target_name to overwrite; the result is "pei-i386".
    pe = rest + 2;
    subsystem = 11;
  } else if (strncmp(rest, "rtdrv-", 6) == 0) {
    pe = rest + 2;
    subsystem = 12;
  } else if (strncmp(rest, "app-", 4) == 0) {
    pe = rest;
    subsystem = 10;
  } else {
    tool_fatal(output ? "unknown output EFI target: %s" : "unknown input EFI target: %s", target);
  }
  // Only the output has a subsystem to write, and -1 means that --subsystem was not given. An
  // explicit choice is kept, and its alignments were then already settled by set_pe_subsystem.
  if (output && settings.pe_subsystem == -1) {
    settings.pe_subsystem = subsystem;
    if (settings.pe_file_alignment == 0) settings.pe_file_alignment = 512;
    if (settings.pe_section_alignment == 0) settings.pe_section_alignment = 4096;
  }
  return efi_to_pe_target_name(pe);
}

// Strip options store their choice and do no work on the inputs. Where options exclude each other,
// as the level ones do, the last one on the line wins. The output name goes back through a pointer
// because -o exists for this command alone, and ostrum_optind is left for strip_main to find the
// operands.
void parse_strip_options(int argc, char **argv, const char **output_file) {
  int c;
  while ((c = ostrum_getopt_long(argc, argv, "I:O:F:K:MN:R:o:sSpdgxXHhVvwDU", strip_options,
                                 nullptr)) != -1) {
    switch (c) {
      // The settings keep the argument pointer itself, so the argument vector has to live as long
      // as the run.
      case 'I': settings.input_target = ostrum_optarg; break;
      case 'O': settings.output_target = ostrum_optarg; break;
      case 'F': settings.input_target = settings.output_target = ostrum_optarg; break;
      case 'R': add_remove_rule(ostrum_optarg); break;
      case OPT_REMOVE_RELOCATIONS:
        section_rule_lookup(ostrum_optarg, true, RULE_REMOVE_RELOCS);
        break;
      case OPT_KEEP_SECTION: section_rule_lookup(ostrum_optarg, true, RULE_KEEP); break;
      case 's': settings.level = STRIP_ALL; break;
      case 'S':
      case 'g':
      case 'd': settings.level = STRIP_DEBUG; break;
      case OPT_STRIP_DWO: settings.level = STRIP_DWO; break;
      case OPT_STRIP_UNNEEDED: settings.level = STRIP_UNNEEDED; break;
      case OPT_ONLY_KEEP_DEBUG: settings.level = STRIP_ONLY_KEEP_DEBUG; break;
      case 'N': name_set_add(settings.strip_symbols, ostrum_optarg); break;
      case 'K': name_set_add(settings.keep_symbols, ostrum_optarg); break;
      case OPT_KEEP_FILE_SYMBOLS: settings.keep_file_symbols = true; break;
      case 'M':
        settings.merge_notes = true;
        // Records that the user decided, in either direction. Without it strip_main could not tell
        // --no-merge-notes from silence and would put its own default over it.
        settings.merge_notes_chosen = true;
        break;
      case OPT_NO_MERGE_NOTES:
        settings.merge_notes = false;
        settings.merge_notes_chosen = true;
        break;
      case 'x': settings.discard = LOCALS_ALL; break;
      case 'X': settings.discard = LOCALS_COMPILER_GENERATED; break;
      case 'w': settings.wildcard = true; break;
      case 'o': *output_file = ostrum_optarg; break;
      case 'p': settings.preserve_dates = true; break;
      // 1 and 0 are explicit choices; a negative value means neither was given, and the main
      // functions turn that into 0.
      case 'D': settings.deterministic = 1; break;
      case 'U': settings.deterministic = 0; break;
      case 'v': settings.verbose = true; break;
      case 'V': show_version = true; break;
      case OPT_INFO: show_info = true; break;
      case 'h':
      case 'H': strip_usage(stdout, 0);
      default: strip_usage(stderr, 1);
    }
  }
}

// Letters differ from the strip command: -s and -d name the input and output targets here, while
// -S means strip all. Malformed values mostly end the run during parsing, before a temporary file
// exists. Checks that involve two options are left to copy_main, as either may come first on the
// line.
void parse_copy_options(int argc, char **argv) {
  int c;
  while ((c = ostrum_getopt_long(argc, argv, "b:B:i:I:j:K:MN:s:O:d:F:L:G:R:SpgxXHhVvW:wDU",
                                 copy_options, nullptr)) != -1) {
    // Null for options without an argument, and for --interleave and --compress-debug-sections
    // when they are given bare.
    const char *arg = ostrum_optarg;
    switch (c) {
      case 'b': {
        long long byte = decimal(arg);
        // A negative number has to be refused, because copy_main reads a negative selected_byte as
        // "no --byte given".
        if (byte < 0) tool_fatal("byte number must be non-negative");
        settings.selected_byte = byte;
        break;
      }
      case 'B':
        settings.binary_arch = vexa_arch_lookup_by_name(arg);
        if (!settings.binary_arch) tool_fatal("architecture %s unknown", arg);
        break;
      case 'i':
        // Only the long form can come without a value, which then means 4; the short string has
        // "i:", so -i requires one.
        if (arg) {
          long long interleave = decimal(arg);
          // Text that does not start with a number reads as 0, so this test refuses it too.
          if (interleave < 1) tool_fatal("interleave must be positive");
          settings.interleave = static_cast<uint32_t>(interleave);
        } else {
          settings.interleave = 4;
        }
        break;
      case OPT_INTERLEAVE_WIDTH: {
        long long width = decimal(arg);
        if (width < 1) tool_fatal("interleave width must be positive");
        settings.interleave_width = static_cast<uint32_t>(width);
        break;
      }
      case 'I':
      case 's': settings.input_target = arg; break;
      case 'O':
      case 'd': settings.output_target = arg; break;
      case 'F': settings.input_target = settings.output_target = arg; break;
      case 'j':
        section_rule_lookup(arg, true, RULE_COPY);
        // Noted apart from the rule itself, so that later code can tell whether any --only-section
        // was given without searching the rules.
        settings.copy_set = true;
        break;
      case 'R': add_remove_rule(arg); break;
      case OPT_REMOVE_RELOCATIONS: section_rule_lookup(arg, true, RULE_REMOVE_RELOCS); break;
      case OPT_KEEP_SECTION: section_rule_lookup(arg, true, RULE_KEEP); break;
      case 'S': settings.level = STRIP_ALL; break;
      case 'g': settings.level = STRIP_DEBUG; break;
      case OPT_STRIP_DWO: settings.level = STRIP_DWO; break;
      case OPT_STRIP_UNNEEDED: settings.level = STRIP_UNNEEDED; break;
      case OPT_ONLY_KEEP_DEBUG: settings.level = STRIP_ONLY_KEEP_DEBUG; break;
      case OPT_EXTRACT_DWO: settings.level = STRIP_EXTRACT_DWO; break;
      case OPT_EXTRACT_SYMBOL: settings.extract_symbol = true; break;
      case 'K': name_set_add(settings.keep_symbols, arg); break;
      case 'N': name_set_add(settings.strip_symbols, arg); break;
      case OPT_STRIP_UNNEEDED_SYMBOL: name_set_add(settings.strip_unneeded_symbols, arg); break;
      case 'L': name_set_add(settings.localize_symbols, arg); break;
      case OPT_GLOBALIZE_SYMBOL:
        name_set_add(settings.globalize_symbols, arg);
        globalize_option_seen = true;
        break;
      case 'G':
        name_set_add(settings.keep_global_symbols, arg);
        keep_global_option_seen = true;
        break;
      case 'W': name_set_add(settings.weaken_symbols, arg); break;
      case OPT_KEEP_SYMBOLS: read_symbol_name_file(arg, settings.keep_symbols); break;
      case OPT_STRIP_SYMBOLS: read_symbol_name_file(arg, settings.strip_symbols); break;
      case OPT_STRIP_UNNEEDED_SYMBOLS:
        read_symbol_name_file(arg, settings.strip_unneeded_symbols);
        break;
      case OPT_LOCALIZE_SYMBOLS: read_symbol_name_file(arg, settings.localize_symbols); break;
      case OPT_GLOBALIZE_SYMBOLS:
        read_symbol_name_file(arg, settings.globalize_symbols);
        globalize_option_seen = true;
        break;
      case OPT_KEEP_GLOBAL_SYMBOLS:
        read_symbol_name_file(arg, settings.keep_global_symbols);
        keep_global_option_seen = true;
        break;
      case OPT_WEAKEN_SYMBOLS: read_symbol_name_file(arg, settings.weaken_symbols); break;
      case OPT_KEEP_FILE_SYMBOLS: settings.keep_file_symbols = true; break;
      case OPT_LOCALIZE_HIDDEN: settings.localize_hidden = true; break;
      case OPT_WEAKEN: settings.weaken = true; break;
      case 'M':
        settings.merge_notes = true;
        settings.merge_notes_chosen = true;
        break;
      case OPT_NO_MERGE_NOTES:
        settings.merge_notes = false;
        settings.merge_notes_chosen = true;
        break;
      case 'x': settings.discard = LOCALS_ALL; break;
      case 'X': settings.discard = LOCALS_COMPILER_GENERATED; break;
      case 'w': settings.wildcard = true; break;
      case 'p': settings.preserve_dates = true; break;
      case 'D': settings.deterministic = 1; break;
      case 'U': settings.deterministic = 0; break;
      case 'v': settings.verbose = true; break;
      case 'V': show_version = true; break;
      case OPT_INFO: show_info = true; break;
      case OPT_ADD_SECTION:
        parse_section_file_arg(arg, &settings.added_sections, "--add-section");
        // Files to add or update are loaded while parsing, before any output is begun.
        // --dump-section has no such step, because its file is written by the run.
        load_section_file(settings.added_sections);
        break;
      case OPT_UPDATE_SECTION:
        parse_section_file_arg(arg, &settings.updated_sections, "--update-section");
        load_section_file(settings.updated_sections);
        break;
      case OPT_DUMP_SECTION:
        parse_section_file_arg(arg, &settings.dumped_sections, "--dump-section");
        break;
      case OPT_ADD_GNU_DEBUGLINK: {
        // The link's check sum reads the whole file: a folder, a FIFO or a device is
        // refused here, before anything is read or written.
        ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
        // The descriptor serves only this check and is closed at once. A system fault, such as a
        // missing file, passes here without a message; the other faults are fatal.
        int fd = ostrum_open_ordinary(arg, &fault);
        if (fd >= 0)
          close(fd);
        else if (fault != OSTRUM_FILE_FAULT_SYSTEM)
          tool_fatal("Error: '%s' %s", arg, ostrum_file_fault_text(fault, 0));
        settings.debuglink_file = arg;
        // The same value as --long-section-names=enable. As options apply in order, a later
        // --long-section-names still overrides it.
        settings.long_section_names = 1;
        break;
      }
      case OPT_ADD_SYMBOL: parse_add_symbol(arg); break;
      case OPT_ALT_MACHINE_CODE:
        settings.alt_machine_code = strtoul(arg, nullptr, 0);
        // strtoul returns 0 both for text without digits and for a real 0, so neither is accepted.
        // Base 0 allows hexadecimal: "0x3e" gives 62.
        if (settings.alt_machine_code == 0) tool_fatal("unable to parse alternative machine code");
        break;
      case OPT_CHANGE_ADDRESSES:
        settings.change_section_address = parse_address_change(
            arg, "--change-addresses", &settings.change_section_address_subtracts);
        // The start address follows the sections, with its direction flag. Order counts: a
        // --change-start after this option replaces the start adjustment alone, while one before
        // it is overwritten.
        settings.change_start = settings.change_section_address;
        settings.change_start_subtracts = settings.change_section_address_subtracts;
        break;
      case OPT_CHANGE_START:
        settings.change_start =
            parse_address_change(arg, "--change-start", &settings.change_start_subtracts);
        break;
      case OPT_SET_START:
        settings.set_start = parse_address_arg(arg, "--set-start");
        // A separate flag is needed because 0 is a valid start address and could not mark "not
        // given".
        settings.set_start_set = true;
        break;
      case OPT_CHANGE_SECTION_ADDRESS:
        // The three section options share one helper; its two booleans select the VMA and the LMA,
        // so this one moves both, and the next two move one each.
        parse_change_section_option(arg, "--change-section-address", true, true);
        break;
      case OPT_CHANGE_SECTION_VMA:
        parse_change_section_option(arg, "--change-section-vma", true, false);
        break;
      case OPT_CHANGE_SECTION_LMA:
        parse_change_section_option(arg, "--change-section-lma", false, true);
        break;
      case OPT_CHANGE_WARNINGS: settings.change_warnings = true; break;
      case OPT_NO_CHANGE_WARNINGS: settings.change_warnings = false; break;
      case OPT_SET_SECTION_FLAGS: parse_set_section_flags(arg); break;
      case OPT_SET_SECTION_ALIGNMENT: parse_set_section_alignment(arg); break;
      case OPT_RENAME_SECTION: parse_rename_section(arg); break;
      case OPT_PREFIX_SYMBOLS: settings.prefix_symbols = arg; break;
      case OPT_PREFIX_SECTIONS: settings.prefix_sections = arg; break;
      case OPT_PREFIX_ALLOC_SECTIONS: settings.prefix_alloc_sections = arg; break;
      case OPT_REDEFINE_SYM: {
        // The split is at the first '=', so "a=b=c" renames "a" to "b=c".
        const char *eq = strchr(arg, '=');
        if (!eq) tool_fatal("bad format for %s", "--redefine-sym");
        char *old_name = ostrum_strndup(arg, static_cast<size_t>(eq - arg));
        add_symbol_rename("--redefine-sym", old_name, eq + 1);
        // The old name is a scratch copy freed right after the call, so add_symbol_rename must not
        // hold on to that pointer. The new name points into the argument.
        free(old_name);
        break;
      }
      case OPT_REDEFINE_SYMS: read_symbol_rename_file(arg); break;
      case OPT_CHANGE_LEADING_CHAR: settings.change_leading_char = true; break;
      case OPT_REMOVE_LEADING_CHAR: settings.remove_leading_char = true; break;
      case OPT_GAP_FILL: {
        uint64_t value = parse_address_arg(arg, "--gap-fill");
        // Just the low byte is kept: 0x1234 fills with 0x34, and the warning shows both values.
        // The flag beside it lets an explicit fill of 0 count as given.
        settings.gap_fill = static_cast<uint8_t>(value);
        settings.gap_fill_set = true;
        if (value > 0xff)
          tool_nonfatal("Warning: truncating gap-fill from 0x%016" PRIx64 " to 0x%x", value,
                        static_cast<unsigned>(settings.gap_fill));
        break;
      }
      case OPT_PAD_TO:
        settings.pad_to = parse_address_arg(arg, "--pad-to");
        settings.pad_to_set = true;
        break;
      case OPT_REVERSE_BYTES: {
        long long width = decimal(arg);
        // Bytes are swapped within groups of this size, so 2 and 4 pass while 0, 3 and negative
        // numbers are refused. Zero is also the mark for "no reversal asked for" in the next test.
        if (width < 1 || (width & 1) != 0)
          tool_fatal("number of bytes to reverse must be positive and even");
        // Repeating the same width is silent; a different one warns and then replaces the earlier
        // value.
        if (settings.reverse_bytes != 0 && settings.reverse_bytes != width)
          tool_nonfatal("Warning: ignoring previous --reverse-bytes value of %d",
                        settings.reverse_bytes);
        settings.reverse_bytes = static_cast<int32_t>(width);
        break;
      }
      case OPT_COMPRESS_DEBUG_SECTIONS:
        // The bare option selects the default form of compression. "none" stores the same value as
        // --decompress-debug-sections, and whichever option comes last decides.
        if (!arg)
          settings.compression = copier_settings::COMPRESS_GABI_DEFAULT;
        else if (ostrum_equal_nocase(arg, "none"))
          settings.compression = copier_settings::DECOMPRESS;
        else if (ostrum_equal_nocase(arg, "zlib"))
          settings.compression = copier_settings::COMPRESS_ZLIB;
        else if (ostrum_equal_nocase(arg, "zlib-gnu"))
          settings.compression = copier_settings::COMPRESS_ZLIB_GNU;
        else if (ostrum_equal_nocase(arg, "zlib-gabi"))
          settings.compression = copier_settings::COMPRESS_ZLIB_GABI;
        else
          tool_fatal("unrecognized --compress-debug-sections type `%s'", arg);
        break;
      case OPT_DECOMPRESS_DEBUG_SECTIONS: settings.compression = copier_settings::DECOMPRESS; break;
      case OPT_ELF_STT_COMMON:
        // The answer is stored as 1 for yes and 2 for no, not as a boolean, so no must not be
        // shortened to 0.
        if (ostrum_equal_nocase(arg, "yes"))
          settings.common_conversion = 1;
        else if (ostrum_equal_nocase(arg, "no"))
          settings.common_conversion = 2;
        else
          tool_fatal("unrecognized --elf-stt-common= option `%s'", arg);
        break;
      case OPT_DEBUGGING: settings.debugging = true; break;
      case OPT_PURE: set_file_flag(D_PAGED, true); break;
      case OPT_IMPURE: set_file_flag(D_PAGED, false); break;
      case OPT_READONLY_TEXT: set_file_flag(WP_TEXT, true); break;
      case OPT_WRITABLE_TEXT: set_file_flag(WP_TEXT, false); break;
      case OPT_SREC_LEN:
        // The S-record and Verilog options write to variables of the library rather than to
        // settings, so they hold for the whole process.
        vexa_srec_record_length = static_cast<uint32_t>(parse_address_arg(arg, "--srec-len"));
        break;
      case OPT_SREC_FORCES3: vexa_srec_force_s3 = true; break;
      case OPT_VERILOG_DATA_WIDTH: {
        uint64_t width = parse_address_arg(arg, "--verilog-data-width");
        if (width == 0) tool_fatal("verilog data width must be at least 1 byte");
        vexa_verilog_data_width = static_cast<uint32_t>(width);
        break;
      }
      case OPT_LONG_SECTION_NAMES:
        // Stored as 0 for keep, 1 for enable and 2 for disable. Unlike the compression types,
        // these words must match in case.
        if (strcmp(arg, "enable") == 0)
          settings.long_section_names = 1;
        else if (strcmp(arg, "disable") == 0)
          settings.long_section_names = 2;
        else if (strcmp(arg, "keep") == 0)
          settings.long_section_names = 0;
        else
          tool_fatal("unknown long section names option '%s'", arg);
        break;
      case OPT_FILE_ALIGNMENT:
        settings.pe_file_alignment = parse_address_arg(arg, "--file-alignment");
        break;
      case OPT_IMAGE_BASE: settings.pe_image_base = parse_address_arg(arg, "--image-base"); break;
      case OPT_SECTION_ALIGNMENT:
        settings.pe_section_alignment = parse_address_arg(arg, "--section-alignment");
        break;
      case OPT_HEAP:
        parse_reserve_commit(arg, "--heap", &settings.pe_heap_reserve, &settings.pe_heap_commit);
        break;
      case OPT_STACK:
        parse_reserve_commit(arg, "--stack", &settings.pe_stack_reserve, &settings.pe_stack_commit);
        break;
      case OPT_SUBSYSTEM: set_pe_subsystem(arg); break;
      case 'h':
      case 'H': copy_usage(stdout, 0);
      default: copy_usage(stderr, 1);
    }
  }
}

// Copies input into destination through a temporary file beside the
// destination (beside the file a symbolic link names), which is renamed over
// it only when the copy succeeded. A destination that is a device or FIFO is
// written directly: renaming over it would replace the device node; a
// directory is refused. Answers false with errno when no temporary file could
// be made; otherwise true, and the status says whether the copy failed. times
// (for -p, else null) is set to the times of the input as the descriptor the
// copy reads found them, and given to the copy.
bool copy_to_destination(const char *input, const char *destination, const char *input_target,
                         const char *output_target, const vexa_arch_info *arch,
                         struct stat *times) {
  // An error the library printed while reading or writing this file fails its copy, as
  // one the copier found itself does.
  tool_watch_library_errors();
  // A copy onto its own input edits that file in place and follows a link
  // at its name as the rule for links allows; any other output is new, and
  // a link at its name is replaced.
  const bool in_place = ostrum_path_compare(input, destination) == 0;
  // An edit in place is checked once: the file is read through the folder
  // that check reached, and its copy is made and renamed there, so a folder
  // link on the way swapped meanwhile leads neither the read nor the write
  // anywhere else.
  // Kept where the run's exit still finds it: a copy may end from deep inside
  // its work, and what it holds then is not lost memory.
  static ostrum_edit_place place{};
  // Static like place, and for the same reason. Each return below frees it and sets it to null, so
  // the free that follows normally gets a null pointer, which is harmless, and strip can call this
  // function once per file.
  static char *landing = nullptr;
  free(landing);
  landing = nullptr;
  ostrum_output_way way = in_place ? ostrum_edit_place_check(destination, &place)
                                   : ostrum_output_plan(destination, &landing);
  // Saved at once, because the string copy below may change errno before the refusal message
  // prints it.
  const int planned_error = errno;
  // The in-place plan keeps its landing inside place, which is released separately. Copying it
  // gives landing one owner in both cases, so the exits can free it alike.
  if (in_place) landing = ostrum_strdup(place.landing);
  // Ends a refused copy after its message was printed. It answers true, since false is reserved
  // for a missing temporary file and would make the caller print a second, wrong reason. The
  // message must come first, as landing is freed here.
  auto refuse = [&]() {
    free(landing);
    landing = nullptr;
    if (in_place) ostrum_edit_place_release(&place);
    settings.status = 1;
    return true;
  };
  if (way == OSTRUM_OUTPUT_FOREIGN_LINK) {
    report_foreign_link(landing);
    return refuse();
  }
  if (way == OSTRUM_OUTPUT_REFUSED) {
    tool_nonfatal("%s: %s", destination, ostrum_strerror(planned_error));
    return refuse();
  }
  // A device, FIFO or standard output is written into: the copy, which its
  // writer seeks about in, is built in a scratch file of the temporary
  // folder and copied in once it succeeded.
  bool direct = way == OSTRUM_OUTPUT_DIRECT;
  // The file edited is read as what its check found: nothing there, or no
  // ordinary file, is refused by the read with its message.
  const bool through_place = in_place && !direct;
  // The temporary folder and the base name are joined directly, so the folder text has to end in a
  // separator: "/tmp/" and "/dev/null" give "/tmp/null". In the other case landing must not be
  // null, as a string is built from it.
  std::string beside = direct ? std::string(ostrum_temp_dir()) + ostrum_basename(destination) : landing;
  // Three cases: an edit of a found file gets its temporary from the checked folder, an edit of a
  // missing one gets none, and everything else gets one beside the chosen path. The middle null is
  // no creation failure, so it must be handled before the test for a null work.
  char *work = through_place && place.found ? ostrum_edit_place_temp(&place, nullptr)
               : through_place              ? nullptr
                                            : create_temp_file(beside.c_str());
  if (through_place && !place.found) {
    // Nothing to edit where the check looked: said as the read of a missing input says it.
    int64_t size = -1;
    // The open is done for its error message. Should the file have appeared since the check, the
    // handle is closed and the edit is refused all the same.
    if (vexa *none = tool_open_input_file(input, input_target, &size, nullptr, &place)) vexa_close_handle(none);
    return refuse();
  }
  if (!work) {
    // The callers print errno as the reason, and the clean-up calls could overwrite it, so it is
    // put back last.
    int error = errno;
    free(landing);
    landing = nullptr;
    if (in_place) ostrum_edit_place_release(&place);
    errno = error;
    return false;
  }
  // The pair of names is registered just for the duration of the copy and cleared after it,
  // because work is freed before this function returns.
  set_output_names(work, destination);
  copy_input_file(input, work, input_target, output_target, arch, times, through_place ? &place : nullptr);
  set_output_names(nullptr, nullptr);
  // Each step from here on runs only while the status is 0, so the first failure sticks. The times
  // go on the temporary, before the rename, so the destination never shows up with the wrong ones.
  if (settings.status == 0 && times && !apply_file_times(work, times)) settings.status = 1;
  if (settings.status == 0 && tool_library_error_seen()) settings.status = 1;
  // What -v printed is part of the run: when it was lost, the run failed and
  // nothing it wrote is put in place.
  if (settings.status == 0 && !ostrum_standard_output_sound()) settings.status = 1;
  // Called on success and failure alike, with the verdict as its argument, so section dumps are
  // settled together with the copy they came from.
  finish_dumped_sections(settings.status == 0);
  if (settings.status == 0 && direct) {
    if (!ostrum_output_copy_into(work, destination)) {
      tool_nonfatal("%s: %s", shown_file_text(destination).c_str(), ostrum_strerror(errno));
      settings.status = 1;
    }
    // No rename uses up the temporary on this path, so it is removed whether or not the write into
    // the destination worked.
    temp_files_remove(work);
  } else if (settings.status == 0) {
    // The rename deletes the temporary file itself when it fails. A copy
    // onto its own input edits that file: it keeps its owner, and the copy
    // goes over the file its check found, in the folder it was read from;
    // any other is a new file of the user running.
    int renamed = through_place ? rename_over_checked_target(work, destination, landing)
                                : rename_over_target(work, destination, settings.preserve_dates);
    if (renamed != 0) settings.status = 1;
  } else {
    temp_files_remove(work);
  }
  // This frees the name only. The file behind it has been renamed or removed by now.
  free(work);
  free(landing);
  landing = nullptr;
  if (in_place) ostrum_edit_place_release(&place);
  return true;
}

// Handles any number of files, each on its own: a failure marks the run with status 1, and the
// loop goes on with the next name. Option defaults are settled once, before the loop.
int strip_main(int argc, char **argv) {
  const char *output_file = nullptr;
  parse_strip_options(argc, argv, &output_file);
  // Without an explicit choice, notes are merged for a full strip, for unneeded symbols, for
  // debug-only output and when no level was given, but not for --strip-debug or --strip-dwo.
  if (!settings.merge_notes_chosen)
    settings.merge_notes = settings.level == STRIP_UNSET || settings.level == STRIP_UNNEEDED ||
                           settings.level == STRIP_ONLY_KEEP_DEBUG ||
                           settings.level == STRIP_EXTRACT_DWO || settings.level == STRIP_ALL;
  if (show_info) ostrum_exit(print_target_arch_matrix());
  if (show_version) print_tool_version("strip");
  if (settings.deterministic < 0) settings.deterministic = 0;
  // A bare "strip file" removes everything. With -x, -X or -N the level stays unset and just that
  // request is carried out; -K does not count, so "strip -K main file" strips all but what is
  // kept.
  if (settings.level == STRIP_UNSET && settings.discard == LOCALS_UNSET &&
      settings.strip_symbols.names.empty())
    settings.level = STRIP_ALL;
  int operands = argc - ostrum_optind;
  // With -o each further input would replace the result of the one before it, so one output name
  // allows one operand.
  if (operands == 0 || (output_file && operands > 1)) strip_usage(stderr, 1);

  const char *output_target = settings.output_target ? settings.output_target : settings.input_target;
  for (int i = ostrum_optind; i < argc; ++i) {
    const char *file = argv[i];
    // The status doubles as the verdict on a single copy, so the total so far is set aside and
    // merged again at the end of the round. If the first file fails and the second succeeds, saved
    // is 1, the copy leaves 0, and the total stays 1.
    int saved = settings.status;
    int64_t size = check_input_file_size(file);
    // An empty file gets its message here; a negative size only fails the file. Both leave the
    // loop round before a temporary is made.
    if (size < 1) {
      if (size == 0) tool_nonfatal("error: the input file '%s' is empty", file);
      settings.status = 1;
      continue;
    }
    // The look only tells a name gone since; the times kept are those of the
    // file read, taken from its descriptor by the copy.
    struct stat times;
    bool have_times = settings.preserve_dates && stat(file, &times) == 0;
    if (settings.preserve_dates && !have_times) {
      tool_nonfatal("error: could not locate '%s'.  System error message: %s", file,
                    ostrum_strerror(errno));
      settings.status = 1;
      continue;
    }
    const char *destination = output_file ? output_file : file;
    settings.status = 0;
    // The architecture is null, because strip has no option to choose one.
    if (!copy_to_destination(file, destination, settings.input_target, output_target, nullptr,
                             have_times ? &times : nullptr)) {
      // The system's reason, not whatever the library last recorded.
      vexa_set_error(VEXA_E_SYSCALL);
      report_object_error(file, nullptr, nullptr,
                          "could not create temporary file to hold stripped copy");
      settings.status = 1;
      continue;
    }
    settings.status = settings.status != 0 ? 1 : saved;
  }
  return settings.status;
}

// Takes one input and at most one output. The checks that involve several options run first and
// end the run, so that a bad combination costs no file. The status is not reset before the copy,
// so an earlier nonzero value also keeps the result from being put in place.
int copy_main(int argc, char **argv) {
  parse_copy_options(argc, argv);
  if (keep_global_option_seen && globalize_option_seen)
    tool_fatal("--globalize-symbol(s) is incompatible with -G/--keep-global-symbol(s)");
  if (show_info) ostrum_exit(print_target_arch_matrix());
  if (show_version) print_tool_version("wendrix");
  // An interleave of 0 means none was asked for, and a negative byte means no --byte.
  if (settings.interleave != 0 && settings.selected_byte < 0)
    tool_fatal("interleave start byte must be set with --byte");
  // Also catches --byte without --interleave: byte 0 is not less than an interleave of 0. With an
  // interleave of 4 the bytes 0 to 3 pass.
  if (settings.selected_byte >= static_cast<int64_t>(settings.interleave))
    tool_fatal("byte number must be less than interleave");
  // The copied range must end inside one group. With interleave 4 and byte 2 there are 4 - 2 = 2
  // bytes left, so a width of 2 passes and 3 is refused. The signed casts keep the subtraction and
  // comparison from mixing signs.
  if (settings.selected_byte >= 0 &&
      static_cast<int64_t>(settings.interleave) - settings.selected_byte <
          static_cast<int64_t>(settings.interleave_width))
    tool_fatal("interleave width must be less than or equal to interleave - byte`");
  int operands = argc - ostrum_optind;
  if (operands < 1 || operands > 2) copy_usage(stderr, 1);
  const char *input = argv[ostrum_optind];
  const char *output = operands == 2 ? argv[ostrum_optind + 1] : nullptr;

  if (settings.deterministic < 0) settings.deterministic = 0;
  // Unlike strip, a copy without level or discard options removes nothing by default.
  if (settings.level == STRIP_UNSET && settings.discard == LOCALS_UNSET)
    settings.level = STRIP_NONE;

  const char *input_target = settings.input_target;
  // Taken before the input name is converted. When only an EFI input target is given, the output
  // still sees the "efi-" text, so its own conversion can set the subsystem and alignments; a name
  // already turned into "pei-" would skip that.
  const char *output_target = settings.output_target ? settings.output_target : input_target;
  if (input_target && strncmp(input_target, "efi-", 4) == 0)
    input_target = convert_efi_target(input_target, false);
  if (output_target && strncmp(output_target, "efi-", 4) == 0)
    output_target = convert_efi_target(output_target, true);

  // These exits fail the run, so they say "error:": a "warning:" would tell
  // the reader that the copy went on.
  // The look only tells a missing input first; the times kept are those of
  // the file read, taken from its descriptor by the copy.
  struct stat times;
  // Nothing has been created yet at this point, so ending the run leaves no file behind.
  if (settings.preserve_dates && stat(input, &times) != 0)
    tool_fatal("error: could not locate '%s'.  System error message: %s", input,
               ostrum_strerror(errno));

  // The copy lands on the name the user gave, also when that name is a second
  // link of the input: the temporary replaces that name, and the input's own
  // name keeps its file untouched.
  const char *destination = output ? output : input;
  // Runs once the destination is known and before the copy, since a dump sharing a name with the
  // input or the result would have to be found before anything is written.
  check_dump_files_distinct(input, destination);
  if (!copy_to_destination(input, destination, input_target, output_target, settings.binary_arch,
                           settings.preserve_dates ? &times : nullptr))
    tool_fatal("error: could not create temporary file whilst copying '%s', (error: %s)", input,
               ostrum_strerror(errno));

  // Done after the copy, because only then is it known which section rules matched something.
  if (settings.change_warnings) report_unused_section_rules();
  return settings.status;
}

}  // namespace

namespace {

// mode_word -1: the program name decides (a name ending in "strip" strips); 1: strip.
[[noreturn]] void copier_main(int argc, char **argv, int mode_word) {
  // Only character handling follows the user's locale; numbers and the other categories stay in
  // the "C" locale.
  setlocale(LC_CTYPE, "");
  // A reader that went away (-v into a closed pipe) is a failed write like a
  // full disk: the run reports it, fails and removes its temporaries, where
  // the signal would end it with the temporary file left behind.
  signal(SIGPIPE, SIG_IGN);
  // A process can be started with an empty argument vector, so a fixed name stands in. It is a
  // literal behind a cast and must not be written to.
  char *program = argv[0] ? argv[0] : const_cast<char *>("wendrix");
  ostrum_set_program_name(program);
  ostrum_check_standard_output_at_exit();
  // Past a file-size limit a write fails with EFBIG like any other, so the
  // temporaries are removed and the run fails rather than being killed.
  ostrum_ignore_file_size_signal();
  // May replace both argc and argv, so it runs before any option is read, and later code must use
  // the updated pair.
  ostrum_expand_response_files(&argc, &argv);
  tool_set_program_name(program);
  // Compares the constant this program was built with to the one the library returns. It precedes
  // the first real use of the library, because a mismatch would make shared structures unreliable.
  if (vexa_library_init() != VEXA_INTERFACE_CHECK) tool_fatal("fatal error: libvexa ABI mismatch");
  select_default_target();

  bool strip = mode_word == 1;
  if (mode_word == -1) {
    size_t length = strlen(program);
    // The extension is cut before the name is tested, so "arm-strip.exe" is judged as "arm-strip".
    // A name that is just ".exe" is left alone, as nothing would remain of it.
    if (length > 4 && ends_with(program, ".exe")) {
      program = ostrum_strndup(program, length - 4);
      tool_set_program_name(program);
      length -= 4;
    }
    // A suffix test lets prefixed tool names and full paths work: "/usr/bin/arm-none-eabi-strip"
    // strips. The plain "strip" has exactly the 5 letters required.
    strip = length >= 5 && ends_with(program, "strip");
  }
  // Set before either main function runs, so shared copy code can read which command is active.
  settings.strip_mode = strip;
  vexa_assign_program_name(argv[0]);
  // The status returned by the chosen command goes straight to ostrum_exit, so copier_main does
  // not return to its callers.
  ostrum_exit(strip ? strip_main(argc, argv) : copy_main(argc, argv));
}

}  // namespace

// Entry that lets the name of the program choose between copying and stripping.
int wendrix_main(int argc, char **argv) { copier_main(argc, argv, -1); }
// Entry that strips whatever the program is called; the name is then used for messages only.
int strip_program_main(int argc, char **argv) { copier_main(argc, argv, 1); }
