// The assembler's program: reads the command line, sets up the modules,
// opens the output before any input, assembles each input in order, runs the
// end-of-input work, builds the object and decides whether it is kept.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/chars.h>
#include <ostrum/getopt.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/vexa.h>

#include "as.h"
#include "asm-hash.h"
#include "control.h"
#include "cfi.h"
#include "dep.h"
#include "cond.h"
#include "dwarf2dbg.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "ostrum/host.h"
#include "stabs.h"
#include "input-file.h"
#include "listing.h"
#include "macro.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"
#include "write.h"
#include "directives.h"
#include "obj-elf.h"
#include "strbuf.h"
#include "tc-riscv-directives.h"

namespace {

const char *output_path = "a.out";
// --MD FILE (empty: none).
std::string dependency_file;
// The object is written to a temporary file beside the file the output lands
// on (output_landing: the -o name, or the file its symbolic link names) and
// renamed over it only when the run succeeds, so a failed or interrupted run
// never leaves a partial object. A device, FIFO or standard output is
// written into (output_temp null): the object is built in a scratch file of
// the temporary folder (output_copy), since its writer seeks about in it, and
// copied in at the end of a successful run.
char *output_temp = nullptr;
char *output_copy = nullptr;
char *output_landing = nullptr;
// Set once the object has been written and moved into place, or given up.
bool output_finished = false;
// Set once the output file has been created by this run; only then may the
// exit hook remove it.
bool output_created = false;
// Whether the object file stays on disk at exit.
bool keep_output = false;
// Set when the reading pass and object building ran to their end. Any other
// way out (a fatal error, memory exhaustion in a library) leaves a half-built
// object that must not be written.
bool run_completed = false;
// The side outputs of --MD and -a=FILE, written into temporaries and put in
// place with the object at the end of the run (finish_output).
ostrum_output_file dependency_output{};
ostrum_output_file listing_output{};
// --traditional-format: the output handle is marked for it.
bool flag_traditional_format = false;
void output_object_create(const char *name) {
  if (std::strcmp(name, "-") == 0) asm_fatal("can't open a vexa on stdout %s", asm_shown(name).text);
  const char *output_target = riscv_output_format_name();
  ostrum_output_way way = ostrum_output_plan(name, &output_landing);
  if (way == OSTRUM_OUTPUT_REFUSED) asm_fatal("can't create %s: %s", asm_shown(name).text, std::strerror(errno));
  if (way == OSTRUM_OUTPUT_FOREIGN_LINK)
    asm_fatal("can't create %s: '%s': %s", asm_shown(name).text, asm_shown(output_landing).text,
              OSTRUM_FOREIGN_LINK_TEXT);
  if (way == OSTRUM_OUTPUT_REPLACE) {
    int fd = -1;
    output_temp = ostrum_temp_create_beside(output_landing, false, &fd);
    if (output_temp == nullptr) asm_fatal("can't create %s: %s", asm_shown(name).text, ostrum_output_error(errno));
    // Named after the output, so no message shows the temporary's name.
    output_handle = vexa_open_fd_for_write(name, output_target, fd);
  } else {
    // A device, a FIFO or standard output, written into through its name at the end.
    std::string scratch = std::string(ostrum_temp_dir()) + ostrum_basename(output_landing);
    int fd = -1;
    output_copy = ostrum_temp_create_beside(scratch.c_str(), false, &fd);
    // The output itself is sound: what failed is the scratch file, and the
    // folder named by the environment is where.
    if (output_copy == nullptr)
      asm_fatal("Cannot create temporary file in %s: %s", asm_shown(ostrum_temp_dir()).text, ostrum_output_error(errno));
    output_handle = vexa_open_fd_for_write(name, output_target, fd);
  }
  if (output_handle == nullptr) {
    vexa_error_code code = vexa_last_error();
    if (code == VEXA_E_BAD_TARGET) asm_fatal("selected target format '%s' unknown", output_target);
    asm_fatal("can't create %s: %s", asm_shown(name).text, vexa_error_text(code));
  }
  output_created = true;
  // What a fatal error or a crash removes: the file the output lands on.
  messages_set_output_file(output_landing, output_temp);
  vexa_assign_format(output_handle, VEXA_FORMAT_OBJECT);
  if (flag_traditional_format) output_handle->file_flags |= FILE_TRADITIONAL_FORMAT;
  output_handle->target->set_machine(output_handle, VEXA_ARCH_RISCV, 0);
}

// Writes the object unless the run has errors or failed part way (a fatal
// or internal error, a crash): a half-built object is never written.
void output_object_close(const char *name) {
  if (output_handle == nullptr) return;
  vexa *handle = output_handle;
  output_handle = nullptr;
  bool write = run_completed && !asm_run_failed() &&
               (asm_error_count() == 0 || flag_always_generate_output);
  bool closed = write ? vexa_close_handle(handle) : vexa_close_without_writing(handle);
  if (!closed && write) asm_fatal("can't close %s: %s", asm_shown(name).text, vexa_error_text(vexa_last_error()));
}

// Writes the object and puts it in place with the side outputs when the run
// succeeded: the dependency file, the listing file and the object last, all
// written whole before any replaces its file. Otherwise every temporary goes,
// the old dependency and listing files stay, and, as a failed run always
// has, the old object is removed.
void finish_output() {
  if (output_finished) return;
  // A write that fails ends in a fatal error, whose exit comes back here
  // with the run marked failed.
  output_object_close(output_path);
  output_finished = true;
  bool keep = output_created && keep_output && run_completed && !asm_run_failed();
  // A failed run takes the old object away, as it always has, through the
  // folder the object's temporary was made in (never by its name, which may
  // lead elsewhere by now): that folder is held until the end here.
  int folder = output_temp != nullptr ? fcntl(ostrum_temp_folder(output_temp), F_DUPFD_CLOEXEC, 3) : -1;
  messages_set_output_file(nullptr);
  auto remove_old_object = [&] {
    struct stat st;
    const char *base = ostrum_basename(output_landing);
    if (folder >= 0 && fstatat(folder, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(folder, base, 0);
    if (folder >= 0) close(folder);
    folder = -1;
  };
  ostrum_output_file outputs[] = {
      dependency_output, listing_output,
      {nullptr, output_temp, output_temp != nullptr ? ostrum_strdup(output_landing) : nullptr}};
  dependency_output = listing_output = ostrum_output_file{};
  output_temp = nullptr;
  long failed = ostrum_output_close_all(outputs, std::size(outputs), keep);
  if (output_created && (!keep || failed >= 0)) remove_old_object();
  if (folder >= 0) close(folder);
  if (output_copy != nullptr) {
    bool copied = keep && failed < 0 && ostrum_output_copy_into(output_copy, output_landing);
    int error = errno;
    ostrum_temp_remove(output_copy);
    std::free(output_copy);
    output_copy = nullptr;
    if (keep && failed < 0 && !copied) asm_fatal("can't create %s: %s", asm_shown(output_path).text, std::strerror(error));
  }
  if (keep && failed == 0) asm_fatal("can't write `%s': %s", asm_shown(dependency_file.c_str()).text, std::strerror(errno));
  if (keep && failed == 1) asm_fatal("can't write %s: %s", asm_shown(listing_path.c_str()).text, std::strerror(errno));
  if (keep && failed == 2) asm_fatal("can't create %s: %s", asm_shown(output_path).text, std::strerror(errno));
}

void close_output_at_exit() { finish_output(); }

// Bytes of the named regular files among the inputs (standard input counts
// as nothing: its size is not known ahead).
uint64_t source_bytes(const std::vector<const char *> &inputs) {
  uint64_t total = 0;
  for (const char *input : inputs) {
    struct stat in;
    if (*input != '\0' && stat(input, &in) == 0 && S_ISREG(in.st_mode))
      total += static_cast<uint64_t>(in.st_size);
  }
  return total;
}

// Settings of the run that no module owns yet: the debugging format is read
// by its modules once they exist.
enum class debug_kind { none, stabs, dwarf } debug_format = debug_kind::none;
bool stabs_extensions = false;
int dwarf_version = 0;
enum class compression { none, zlib_gnu, zlib_gabi } compress_debug_mode = compression::none;
bool flag_mri = false;
bool flag_fatal_warnings = false;
bool flag_debug_messages = false;
bool flag_signed_overflow_ok = false;
bool flag_alternate_macros = false;
bool flag_execstack = false;
bool flag_noexecstack = false;
bool flag_gdwarf_sections = false;
bool flag_statistics = false;
bool flag_verbose = false;
unsigned long hash_size_request = 0;

// --defsym requests, newest first.
struct defsym_request {
  defsym_request *next;
  char *name;
  uint64_t value;
};
defsym_request *defsym_list;

enum : int {
  OPTION_ALTERNATE = 150,
  OPTION_AL,
  OPTION_COMPRESS_DEBUG,
  OPTION_NOCOMPRESS_DEBUG,
  OPTION_DEBUG_PREFIX_MAP,
  OPTION_DEFSYM,
  OPTION_DUMPCONFIG,
  OPTION_EMULATION,
  OPTION_EXECSTACK,
  OPTION_NOEXECSTACK,
  OPTION_SIZE_CHECK,
  OPTION_ELF_STT_COMMON,
  OPTION_SECTNAME_SUBST,
  OPTION_ELF_BUILD_NOTES,
  OPTION_WARN_FATAL,
  OPTION_GDWARF_2,
  OPTION_GDWARF_3,
  OPTION_GDWARF_4,
  OPTION_GDWARF_5,
  OPTION_GDWARF_SECTIONS,
  OPTION_GDWARF_CIE_VERSION,
  OPTION_GSTABS,
  OPTION_GSTABS_PLUS,
  OPTION_HASH_TABLE_SIZE,
  OPTION_HELP,
  OPTION_LISTING_LHS_WIDTH,
  OPTION_LISTING_LHS_WIDTH2,
  OPTION_LISTING_RHS_WIDTH,
  OPTION_LISTING_CONT_LINES,
  OPTION_DEPFILE,
  OPTION_NOCPP,
  OPTION_NO_PAD_SECTIONS,
  OPTION_REDUCE_MEMORY_OVERHEADS,
  OPTION_STATISTICS,
  OPTION_STRIP_LOCAL_ABSOLUTE,
  OPTION_VERSION,
  OPTION_TARGET_HELP,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_WARN,
};

constexpr int NONE = OSTRUM_NO_ARGUMENT;
constexpr int REQUIRED = OSTRUM_REQUIRED_ARGUMENT;
constexpr int OPTIONAL = OSTRUM_OPTIONAL_ARGUMENT;

const ostrum_long_option standard_options[] = {
    {"alternate", NONE, nullptr, OPTION_ALTERNATE},
    {"a", OPTIONAL, nullptr, 'a'},
    {"al", OPTIONAL, nullptr, OPTION_AL},
    {"compress-debug-sections", OPTIONAL, nullptr, OPTION_COMPRESS_DEBUG},
    {"nocompress-debug-sections", NONE, nullptr, OPTION_NOCOMPRESS_DEBUG},
    {"debug-prefix-map", REQUIRED, nullptr, OPTION_DEBUG_PREFIX_MAP},
    {"defsym", REQUIRED, nullptr, OPTION_DEFSYM},
    {"dump-config", NONE, nullptr, OPTION_DUMPCONFIG},
    {"emulation", REQUIRED, nullptr, OPTION_EMULATION},
    {"execstack", NONE, nullptr, OPTION_EXECSTACK},
    {"noexecstack", NONE, nullptr, OPTION_NOEXECSTACK},
    {"size-check", REQUIRED, nullptr, OPTION_SIZE_CHECK},
    {"elf-stt-common", REQUIRED, nullptr, OPTION_ELF_STT_COMMON},
    {"sectname-subst", NONE, nullptr, OPTION_SECTNAME_SUBST},
    {"generate-missing-build-notes", REQUIRED, nullptr, OPTION_ELF_BUILD_NOTES},
    {"fatal-warnings", NONE, nullptr, OPTION_WARN_FATAL},
    {"gdwarf-2", NONE, nullptr, OPTION_GDWARF_2},
    {"gdwarf-3", NONE, nullptr, OPTION_GDWARF_3},
    {"gdwarf-4", NONE, nullptr, OPTION_GDWARF_4},
    {"gdwarf-5", NONE, nullptr, OPTION_GDWARF_5},
    {"gdwarf2", NONE, nullptr, OPTION_GDWARF_2},
    {"gdwarf-sections", NONE, nullptr, OPTION_GDWARF_SECTIONS},
    {"gdwarf-cie-version", REQUIRED, nullptr, OPTION_GDWARF_CIE_VERSION},
    {"gen-debug", NONE, nullptr, 'g'},
    {"gstabs", NONE, nullptr, OPTION_GSTABS},
    {"gstabs+", NONE, nullptr, OPTION_GSTABS_PLUS},
    {"hash-size", REQUIRED, nullptr, OPTION_HASH_TABLE_SIZE},
    {"help", NONE, nullptr, OPTION_HELP},
    {"keep-locals", NONE, nullptr, 'L'},
    {"keep-locals", NONE, nullptr, 'L'},
    {"listing-lhs-width", REQUIRED, nullptr, OPTION_LISTING_LHS_WIDTH},
    {"listing-lhs-width2", REQUIRED, nullptr, OPTION_LISTING_LHS_WIDTH2},
    {"listing-rhs-width", REQUIRED, nullptr, OPTION_LISTING_RHS_WIDTH},
    {"listing-cont-lines", REQUIRED, nullptr, OPTION_LISTING_CONT_LINES},
    {"MD", REQUIRED, nullptr, OPTION_DEPFILE},
    {"mri", NONE, nullptr, 'M'},
    {"nocpp", NONE, nullptr, OPTION_NOCPP},
    {"no-pad-sections", NONE, nullptr, OPTION_NO_PAD_SECTIONS},
    {"no-warn", NONE, nullptr, 'W'},
    {"reduce-memory-overheads", NONE, nullptr, OPTION_REDUCE_MEMORY_OVERHEADS},
    {"statistics", NONE, nullptr, OPTION_STATISTICS},
    {"strip-local-absolute", NONE, nullptr, OPTION_STRIP_LOCAL_ABSOLUTE},
    {"version", NONE, nullptr, OPTION_VERSION},
    {"verbose", NONE, nullptr, 'v'},
    {"target-help", NONE, nullptr, OPTION_TARGET_HELP},
    {"traditional-format", NONE, nullptr, OPTION_TRADITIONAL_FORMAT},
    {"warn", NONE, nullptr, OPTION_WARN},
};

// The standard options, then the target's with their terminator.
std::vector<ostrum_long_option> all_long_options() {
  std::vector<ostrum_long_option> table;
  table.reserve(std::size(standard_options) + RISCV_OPTION_COUNT + 2);
  for (const ostrum_long_option &o : standard_options) table.push_back(o);
  for (int i = 0; i <= RISCV_OPTION_COUNT; ++i) table.push_back(riscv_long_options[i]);
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

bool is_target_option_code(int code) {
  for (int i = 0; i < RISCV_OPTION_COUNT; ++i)
    if (riscv_long_options[i].value == code) return true;
  return false;
}

const char *const kVersion = "(tarvo-v1.0.11) 2.35";
const char *const kTarget = "riscv-morvane-elf";

void print_version_banner() {
  static bool printed = false;
  if (printed) return;
  printed = true;
  std::fprintf(stderr, "Tolmer assembler version %s (%s) using VEXA version %s\n", "2.35", kTarget,
               kVersion);
}

// One help line: the option text in a 24-column field, or alone on its line
// when it is wider, then the description; further description lines are
// indented to the same column.
void help(FILE *out, const char *option, std::initializer_list<const char *> text) {
  bool first = true;
  if (std::strlen(option) < 24) {
    std::fprintf(out, "  %-24s", option);
  } else {
    std::fprintf(out, "  %s\n", option);
    first = false;
  }
  for (const char *line : text) {
    if (!first) std::fprintf(out, "%26s", "");
    std::fprintf(out, "%s\n", line);
    first = false;
  }
}

[[noreturn]] void show_usage_and_exit(const char *program) {
  FILE *out = stdout;
  std::fprintf(out, "Usage: %s [option...] [asmfile...]\n", program);
  std::fputs("Options:\n", out);
  help(out, "-a[sub-option...]", {"turn on listings"});
  const char *const sub_options[] = {
      "Sub-options [default hls]:",       "c      omit false conditionals",
      "d      omit debugging directives", "g      include general info",
      "h      include high-level source", "l      include assembly",
      "m      include macro expansions",  "n      omit forms processing",
      "s      include symbols",           "=FILE  list to FILE (must be last sub-option)",
  };
  for (const char *line : sub_options) std::fprintf(out, "%22s\t  %s\n", "", line);
  help(out, "--alternate", {"initially turn on alternate macro syntax"});
  help(out, "--compress-debug-sections[={none|zlib|zlib-gnu|zlib-gabi}]",
       {"compress DWARF debug sections using zlib"});
  help(out, "--nocompress-debug-sections", {"don't compress DWARF debug sections [default]"});
  help(out, "-D", {"produce assembler debugging messages"});
  help(out, "--debug-prefix-map OLD=NEW", {"map OLD to NEW in debug information"});
  help(out, "--defsym SYM=VAL", {"define symbol SYM to given value"});
  help(out, "--execstack", {"require executable stack for this object"});
  help(out, "--noexecstack", {"don't require executable stack for this object"});
  std::fputs("  --size-check=[error|warning]\n"
             "\t\t\t  ELF .size directive check (default --size-check=error)\n",
             out);
  help(out, "--elf-stt-common=[no|yes] (default: no)",
       {"generate ELF common symbols with STT_COMMON type"});
  help(out, "--sectname-subst", {"enable section name substitution sequences"});
  help(out, "--generate-missing-build-notes=[no|yes] (default: no)",
       {"generate Tolmer Build notes if none are present in the input"});
  help(out, "-f", {"skip whitespace and comment preprocessing"});
  help(out, "-g --gen-debug", {"generate debugging information"});
  help(out, "--gstabs", {"generate STABS debugging information"});
  help(out, "--gstabs+", {"generate STABS debug info with Tolmer extensions"});
  help(out, "--gdwarf-<N>", {"generate DWARF<N> debugging information. 2 <= <N> <= 5"});
  help(out, "--gdwarf-sections", {"generate per-function section names for DWARF line information"});
  help(out, "--hash-size=<value>", {"set the hash table size close to <value>"});
  help(out, "--help", {"show this message and exit"});
  help(out, "--target-help", {"show target specific options"});
  help(out, "-I DIR", {"add DIR to search list for .include directives"});
  help(out, "-J", {"don't warn about signed overflow"});
  help(out, "-L,--keep-locals", {"keep local symbols (e.g. starting with `L')"});
  help(out, "-M,--mri", {"assemble in MRI compatibility mode"});
  help(out, "--MD FILE", {"write dependency information in FILE (default none)"});
  help(out, "-nocpp", {"ignored"});
  help(out, "-no-pad-sections", {"do not pad the end of sections to alignment boundaries"});
  help(out, "-o OBJFILE", {"name the object-file output OBJFILE (default a.out)"});
  help(out, "-R", {"fold data section into text section"});
  help(out, "--reduce-memory-overheads",
       {"prefer smaller memory use at the cost of longer", "assembly times"});
  help(out, "--statistics", {"print various measured statistics from execution"});
  help(out, "--strip-local-absolute", {"strip local absolute symbols"});
  help(out, "--traditional-format", {"Use same format as native assembler when possible"});
  help(out, "--version", {"print assembler version number and exit"});
  help(out, "-W  --no-warn", {"suppress warnings"});
  help(out, "--warn", {"don't suppress warnings"});
  help(out, "--fatal-warnings", {"treat warnings as errors"});
  help(out, "-w", {"ignored"});
  help(out, "-X", {"ignored"});
  help(out, "-Z", {"generate object file even after errors"});
  help(out, "--listing-lhs-width=NUM", {"set the width in words of the output data column of", "the listing"});
  help(out, "--listing-lhs-width2=NUM",
       {"set the width in words of the continuation lines", "of the output data column; ignored if smaller than",
        "the width of the first line"});
  help(out, "--listing-rhs-width=NUM", {"set the max width in characters of the lines from", "the source file"});
  help(out, "--listing-cont-lines=NUM",
       {"set the maximum number of continuation lines used", "for the output data column of the listing"});
  help(out, "@FILE", {"read options from FILE"});
  md_print_usage(out);
  std::fputs("\n", out);
  std::fprintf(out, "Report bugs to %s\n", "<https://tolmer.example/bugs/>");
  ostrum_exit(0);
}

// The listing sub-options of -a.
void listing_sub_options(const char *text) {
  for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case 'c': listing_flags |= 32; break;
      case 'd': listing_flags |= 16; break;
      case 'g': listing_flags |= 128; break;
      case 'h': listing_flags |= 8; break;
      case 'l': listing_flags |= 1; break;
      case 'm': listing_flags |= 64; break;
      case 'n': listing_flags |= 4; break;
      case 's': listing_flags |= 2; break;
      case '=':
        listing_path = p + 1;
        p = "x";  // the rest of the text was the file name
        break;
      default:
        asm_fatal("invalid listing option `%c'", *p);
    }
  }
  if (listing_flags == 0) listing_flags = 11;
}

bool yes_or_no(const char *text, bool *value) {
  if (ostrum_equal_nocase(text, "yes")) *value = true;
  else if (ostrum_equal_nocase(text, "no")) *value = false;
  else return false;
  return true;
}

int decimal(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// Runs once: at the end of a completed run before the output is closed (the
// section statistics read the open output), or from the exit hooks, newest
// first, after a fatal error.
void print_statistics_at_exit() {
  static bool printed = false;
  if (printed) return;
  printed = true;
  int32_t micro = ostrum_run_time();
  std::fprintf(stderr, "%s: total time in assembly: %ld.%06ld\n", ostrum_program_name(),
               static_cast<long>(micro / 1000000), static_cast<long>(micro % 1000000));
  subsegs_statistics(stderr);
  fixups_statistics(stderr);
  symbol_print_statistics(stderr);
  print_directive_statistics(stderr);
}

// Parses the command line into the settings above; the non-option
// arguments are returned in order ("-" becomes "", standard input).
std::vector<const char *> parse_arguments(int argc, char **argv) {
  std::vector<const char *> inputs;
  std::vector<ostrum_long_option> long_options = all_long_options();
  std::string short_options = "-JLMRWZa::Dfg::I:o:vwX";
  short_options += "O::g::G:";
  bool dump_config = false;
  ostrum_optind = 0;
  for (;;) {
    int c = ostrum_getopt_long_only(argc, argv, short_options.c_str(), long_options.data(), nullptr);
    if (c == -1) break;
    const char *arg = ostrum_optarg;
    switch (c) {
      case 1:
        inputs.push_back(std::strcmp(arg, "-") == 0 ? "" : arg);
        break;
      case '?':
        ostrum_exit(1);
      case 'J': flag_signed_overflow_ok = true; break;
      case 'L': flag_keep_locals = true; break;
      case 'M': flag_mri = true; break;
      case 'R': flag_fold_data_into_text = true; break;
      case 'W': asm_warnings_suppressed = true; break;
      case 'Z': flag_always_generate_output = true; break;
      case 'D': flag_debug_messages = true; break;
      // The input layer then reads every source raw, not through the scrubber.
      case 'f': input_no_scrub = true; break;
      case 'X':
      case 'w':
        break;
      case 'I': add_include_directory(arg); break;
      case 'o': {
        // The last -o holds; the copy of an earlier one goes (the default
        // name is no copy).
        static char *output_path_copy = nullptr;
        std::free(output_path_copy);
        output_path = output_path_copy = ostrum_strdup(arg);
        break;
      }
      case 'v':
        print_version_banner();
        flag_verbose = true;
        break;
      case 'a': {
        const char *text = arg;
        if (text != nullptr) {
          if (text != argv[ostrum_optind - 1] && text[-1] == '=') --text;
          if (md_handle_option('a', text)) break;
        }
        listing_sub_options(text);
        break;
      }
      case OPTION_AL:
        listing_flags |= 1;
        if (arg != nullptr) listing_path = arg;
        break;
      case OPTION_ALTERNATE: {
        const char *text = argv[ostrum_optind - 1];
        while (*text == '-') ++text;
        if (std::strcmp(text, "alternate") == 0) flag_alternate_macros = true;
        else listing_sub_options(text + 1);
        break;
      }
      case 'g': {
        const char *text = argv[ostrum_optind - 1];
        if (text[0] == '-' && text[1] == 'g' && md_handle_option('g', arg)) break;
        debug_format = debug_kind::dwarf;
        dwarf_version = 2;
        break;
      }
      case OPTION_COMPRESS_DEBUG:
        if (arg == nullptr || ostrum_equal_nocase(arg, "zlib") || ostrum_equal_nocase(arg, "zlib-gabi"))
          compress_debug_mode = compression::zlib_gabi;
        else if (ostrum_equal_nocase(arg, "zlib-gnu"))
          compress_debug_mode = compression::zlib_gnu;
        else if (ostrum_equal_nocase(arg, "none"))
          compress_debug_mode = compression::none;
        else
          asm_fatal("Invalid --compress-debug-sections option: `%s'", arg);
        break;
      case OPTION_NOCOMPRESS_DEBUG: compress_debug_mode = compression::none; break;
      case OPTION_DEBUG_PREFIX_MAP: debug_prefix_map_add(arg); break;
      case OPTION_DEFSYM: {
        const char *equals = std::strchr(arg, '=');
        if (equals == nullptr) asm_fatal("bad defsym; format is --defsym name=value");
        auto *request = new defsym_request;
        request->name = ostrum_strndup(arg, static_cast<size_t>(equals - arg));
        request->value = vexa_parse_address(equals + 1, nullptr, 0);
        request->next = defsym_list;
        defsym_list = request;
        break;
      }
      case OPTION_DUMPCONFIG: dump_config = true; break;
      case OPTION_EMULATION: asm_fatal("emulations not handled in this configuration");
      case OPTION_EXECSTACK:
        flag_execstack = true;
        flag_noexecstack = false;
        break;
      case OPTION_NOEXECSTACK:
        flag_noexecstack = true;
        flag_execstack = false;
        break;
      case OPTION_SIZE_CHECK:
        if (ostrum_equal_nocase(arg, "error")) flag_size_check_warning = false;
        else if (ostrum_equal_nocase(arg, "warning")) flag_size_check_warning = true;
        else asm_fatal("Invalid --size-check= option: `%s'", arg);
        break;
      case OPTION_ELF_STT_COMMON:
        if (!yes_or_no(arg, &flag_elf_stt_common)) asm_fatal("Invalid --elf-stt-common= option: `%s'", arg);
        break;
      case OPTION_SECTNAME_SUBST: flag_sectname_subst = true; break;
      case OPTION_ELF_BUILD_NOTES:
        if (!yes_or_no(arg, &flag_generate_build_notes))
          asm_fatal("Invalid --generate-missing-build-notes option: `%s'", arg);
        break;
      case OPTION_WARN_FATAL:
        flag_fatal_warnings = true;
        asm_warnings_suppressed = false;
        break;
      case OPTION_GDWARF_2:
      case OPTION_GDWARF_3:
      case OPTION_GDWARF_4:
      case OPTION_GDWARF_5:
        debug_format = debug_kind::dwarf;
        dwarf_version = 2 + (c - OPTION_GDWARF_2);
        dwarf_level_explicit = true;
        break;
      case OPTION_GDWARF_SECTIONS: flag_gdwarf_sections = true; break;
      case OPTION_GDWARF_CIE_VERSION: {
        int version = decimal(arg);
        if (version < 1 || version > 4 || version == 2) asm_fatal("Invalid --gdwarf-cie-version `%s'", arg);
        cie_version = version;
        int raised = version == 1 ? 2 : version;
        if (dwarf_version < raised) dwarf_version = raised;
        break;
      }
      case OPTION_GSTABS: debug_format = debug_kind::stabs; break;
      case OPTION_GSTABS_PLUS:
        debug_format = debug_kind::stabs;
        stabs_extensions = true;
        break;
      case OPTION_HASH_TABLE_SIZE: {
        char *end = nullptr;
        unsigned long value = std::strtoul(arg, &end, 0);
        if (value == 0 || end == arg) asm_fatal("--hash-size needs a numeric argument");
        hash_size_request = value;
        break;
      }
      case OPTION_HELP: show_usage_and_exit(argv[0]);
      case OPTION_LISTING_LHS_WIDTH:
        listing_lhs_width = decimal(arg);
        if (listing_lhs_width2 < listing_lhs_width) listing_lhs_width2 = listing_lhs_width;
        break;
      case OPTION_LISTING_LHS_WIDTH2: {
        int width = decimal(arg);
        if (width > listing_lhs_width) listing_lhs_width2 = width;
        break;
      }
      case OPTION_LISTING_RHS_WIDTH: listing_rhs_width = decimal(arg); break;
      case OPTION_LISTING_CONT_LINES: listing_cont_lines = decimal(arg); break;
      case OPTION_DEPFILE: dependency_file = arg; break;
      case OPTION_NOCPP: break;
      case OPTION_NO_PAD_SECTIONS: flag_no_pad_sections = true; break;
      case OPTION_REDUCE_MEMORY_OVERHEADS: hash_size_request = 4051; break;
      case OPTION_STATISTICS: flag_statistics = true; break;
      case OPTION_STRIP_LOCAL_ABSOLUTE: flag_strip_local_absolute = true; break;
      case OPTION_VERSION:
        std::printf("Tolmer assembler %s\n", kVersion);
        std::printf("Copyright (C) the Tolmer developers.\n"
                    "This program is free software; you may redistribute it under the terms of\n"
                    "its licence.  This program has absolutely no warranty.\n"
                    "\n");
        std::printf("This assembler was configured for a target of `%s'.\n", kTarget);
        ostrum_exit(0);
      case OPTION_TARGET_HELP:
        md_print_usage(stdout);
        ostrum_exit(0);
      case OPTION_TRADITIONAL_FORMAT: flag_traditional_format = true; break;
      case OPTION_WARN:
        asm_warnings_suppressed = false;
        flag_fatal_warnings = false;
        break;
      default:
        if (md_handle_option(c, arg)) break;
        // A refused value of a target option has been reported with the
        // option and its value; anything else is an unknown option.
        if (!is_target_option_code(c)) asm_error("unrecognized option -%c%s", c, arg != nullptr ? arg : "");
        ostrum_exit(1);
    }
  }
  if (dump_config) {
    // The word size, and so the output format, follows the architecture.
    target_xlen = (arch_string[0] == 'r' || arch_string[0] == 'R') &&
                          (arch_string[1] == 'v' || arch_string[1] == 'V') &&
                          std::strncmp(arch_string + 2, "64", 2) == 0
                      ? 64
                      : 32;
    std::fprintf(stderr, "alias = %s\n", kTarget);
    std::fprintf(stderr, "canonical = %s\n", kTarget);
    std::fprintf(stderr, "cpu-type = %s\n", "riscv");
    std::fprintf(stderr, "vexa-target = %s\n", riscv_output_format_name());
    ostrum_exit(0);
  }
  return inputs;
}

// An output (the object, the listing file, the dependency file) that is an
// input or another output would destroy it; refuse before anything is
// created. Two outputs collide also when neither exists yet but both names
// will be one file.
void check_outputs_are_distinct(const std::vector<const char *> &inputs) {
  struct named_output {
    const char *what;
    const char *path;
  };
  std::vector<named_output> outputs = {{"output", output_path}};
  if (!listing_path.empty()) outputs.push_back({"listing", listing_path.c_str()});
  if (!dependency_file.empty()) outputs.push_back({"dependency", dependency_file.c_str()});
  for (const named_output &output : outputs)
    for (const char *input : inputs)
      if (ostrum_output_replaces(output.path, input))
        asm_fatal("The input '%s' and %s '%s' files are the same", asm_shown(input).text, output.what,
                  asm_shown(output.path).text);
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (ostrum_output_same_file(outputs[i].path, outputs[j].path))
        asm_fatal("The %s '%s' and %s '%s' files are the same", outputs[i].what, asm_shown(outputs[i].path).text,
                  outputs[j].what, asm_shown(outputs[j].path).text);
}

// The predefined symbols: the version symbol and the --defsym requests.
void define_predefined_symbols() {
  // A compact local symbol: sources may test it, the object never shows it.
  local_symbol_new(".quaxversion.", absolute_section, 23500, &predefined_address_frag);
  for (defsym_request *request = defsym_list; request != nullptr;) {
    asm_symbol *symbol = symbol_new(request->name, absolute_section, request->value, &zero_address_frag);
    S_SET_VOLATILE(symbol);
    symbol_table_enter(symbol);
    defsym_request *next = request->next;
    std::free(request->name);
    delete request;
    request = next;
  }
  defsym_list = nullptr;
}
}  // namespace

int main(int argc, char **argv) {
  install_crash_handlers();
  std::setlocale(LC_CTYPE, "");
  ostrum_set_program_name(argv[0]);
  ostrum_check_standard_output_at_exit();
  // Past a file-size limit a write fails with EFBIG like any other, so the
  // temporaries are removed and the run fails rather than being killed.
  ostrum_ignore_file_size_signal();
  ostrum_expand_response_files(&argc, &argv);
  if (vexa_library_init() != VEXA_INTERFACE_CHECK) asm_fatal("libvexa ABI mismatch");
  vexa_assign_program_name(argv[0]);

  std::vector<const char *> inputs = parse_arguments(argc, argv);
  riscv_finish_options();
  // The line code reads the debugging settings; the target has settled the
  // CIE version before it.
  dwarf_level = dwarf_version;
  dwarf_rows_from_source = debug_format == debug_kind::dwarf;
  stabs_debug_output = debug_format == debug_kind::stabs;
  stabs_extensions_output = stabs_extensions;
  flag_dwarf_sections = flag_gdwarf_sections;
  loc_init();
  cfi_set_up();
  cfi_traditional_format = flag_traditional_format;
  if (!dependency_file.empty()) dep_start(dependency_file.c_str());
  check_outputs_are_distinct(inputs);
  // The heap a byte of compiler output needs, with room to spare (measured:
  // 6 to 7 bytes); a source of many small sections needs ten times that.
  ostrum_host_heap_prepare(source_bytes(inputs) * 8);
  flag_compress_debug = compress_debug_mode == compression::zlib_gnu    ? 1
                        : compress_debug_mode == compression::zlib_gabi ? 2
                                                                        : 0;

  obj_format_insert_pseudo_ops = obj_elf_insert_pseudo_ops;
  mri_mode = flag_mri;
  // Before the first table is made: the bucket count is fixed for a
  // table's life.
  if (hash_size_request != 0) asm_hash_set_default_size(hash_size_request);
  symbol_begin();
  frags_begin();
  subsegs_setup();
  read_set_up();
  macro_setup(flag_alternate_macros, flag_mri);
  input_stack_begin();
  expr_set_up();
  ostrum_on_exit(close_output_at_exit);
  if (flag_statistics) ostrum_on_exit(print_statistics_at_exit);
  output_object_create(output_path);
  dot_symbol_init();
  define_predefined_symbols();

  subsegs_create_standard_sections();
  md_setup();
  obj_elf_start();

  // The listing shows the lines as they were read: each source is read once.
  input_keep_source_copies = listing_flags != 0;
  listing_set_input_name(inputs.empty() ? "" : inputs.front());
  if (inputs.empty()) {
    assemble_source_file("");
  } else {
    for (const char *input : inputs) assemble_source_file(input);
  }

  // Conditionals still open after the last input are reported before the
  // object is finished.
  cond_check_unterminated(-1);
  riscv_finish_assembly();
  dwarf2_finish();
  cfi_write_sections();
  if (flag_execstack || flag_noexecstack) {
    asm_section *saved_section = current_section;
    int32_t saved_subsection = current_subsection;
    asm_section *stack_note = subseg_enter(".note.GNU-stack", 0);
    vexa_section_assign_flags(stack_note, flag_execstack ? READONLY | CODE : READONLY);
    subseg_switch(saved_section, saved_subsection);
  }

  // The dependency file is written before the object.
  dep_write_file(output_path, &dependency_output);
  if (input_seen_any_file()) {
    ostrum_host_heap_follow();
    emit_object_file();
    unsigned warnings = asm_warning_count();
    unsigned errors = asm_error_count();
    char warning_text[32];
    char error_text[32];
    std::snprintf(warning_text, sizeof warning_text, warnings == 1 ? "%u warning" : "%u warnings", warnings);
    std::snprintf(error_text, sizeof error_text, errors == 1 ? "%u error" : "%u errors", errors);
    if (flag_fatal_warnings && warnings > 0) {
      if (errors == 0) asm_error("%s, treating warnings as errors", warning_text);
      errors += warnings;
    }
    if (errors == 0) {
      keep_output = true;
    } else if (flag_always_generate_output) {
      keep_output = true;
      std::fprintf(stderr, "%s, %s, generating bad object file\n", error_text, warning_text);
    }
  }
  listing_listing(listing_path.empty() ? nullptr : listing_path.c_str(), argv, output_path, &listing_output);
  // A listing that could not be written fails the run like any other error,
  // and so does one lost on its way out of standard output: the object of a
  // failed run is not put in place.
  if (asm_error_count() != 0 && !flag_always_generate_output) keep_output = false;
  if (!ostrum_standard_output_sound()) keep_output = false;
  run_completed = true;
  if (flag_statistics) print_statistics_at_exit();
  finish_output();
  std::fflush(stderr);
  input_stack_end();
  ostrum_exit(asm_error_count() != 0 ? 1 : 0);
}
