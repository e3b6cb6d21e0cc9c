// sylvo: start-up, the command line, the per-file driver (objects, archives
// and their index), reading and filtering one object's symbols, and the exit
// status (the number of files that could not be listed).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/demangle.h>
#include <ostrum/getopt.h>
#include <sarnet/tool_helpers.h>
#include <sarnet/tool_startup.h>
#include <vexa/archive/archive.h>
#include <vexa/demangle.h>
#include <vexa/error.h>
#include <vexa/formats/plugin.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "sylvo.h"

// Turns the command line into the shared settings and then lists each named file, or a.out when
// none is named. sylvo_main passes a name to list_file_symbols, which tries the file as an archive
// first and as a single object second; both paths end in list_object_symbols. That function reads
// the compact symbol table, expands and filters it, and hands the survivors to
// sort_and_print_symbols. The settings must be complete before the first file is opened, since
// filtering, sorting and printing all read them. Failures come back as false or through
// unlisted_members, and both are added into the exit status.
lister_settings settings;

namespace {

const char *program_name = "sylvo";
constexpr char kBugReportAddress[] = "<bugs@tolmer.invalid>";
// Shared by all files of the run. It is cleared by the first warning about link-time-optimization
// objects, after which the marker-symbol check in list_object_symbols stays quiet.
bool lto_warn_once = true;

// The codes start at 200, above any ASCII letter, so a long option without a short form can't
// collide with a letter in the switch of sylvo_main.
enum long_only_code : int {
  OPT_DEFINED_ONLY = 200,
  OPT_NO_DEMANGLE,
  OPT_RECURSE_LIMIT,
  OPT_NO_RECURSE_LIMIT,
  OPT_SIZE_SORT,
  OPT_SPECIAL_SYMS,
  OPT_SYNTHETIC,
  OPT_WITH_VERSIONS,
  OPT_PLUGIN,
  OPT_TARGET,
};

// With a null flag pointer, getopt returns the last column, so a long option lands in the same
// switch case as its letter: --numeric-sort yields 'n'. Several spellings may share one code, as
// --no-cplus and --no-demangle do. The all-null row ends the table and must stay last.
const ostrum_long_option long_options[] = {
    {"debug-syms", OSTRUM_NO_ARGUMENT, nullptr, 'a'},
    {"demangle", OSTRUM_OPTIONAL_ARGUMENT, nullptr, 'C'},
    {"dynamic", OSTRUM_NO_ARGUMENT, nullptr, 'D'},
    {"extern-only", OSTRUM_NO_ARGUMENT, nullptr, 'g'},
    {"format", OSTRUM_REQUIRED_ARGUMENT, nullptr, 'f'},
    {"help", OSTRUM_NO_ARGUMENT, nullptr, 'h'},
    {"line-numbers", OSTRUM_NO_ARGUMENT, nullptr, 'l'},
    {"no-cplus", OSTRUM_NO_ARGUMENT, nullptr, OPT_NO_DEMANGLE},
    {"no-demangle", OSTRUM_NO_ARGUMENT, nullptr, OPT_NO_DEMANGLE},
    {"no-recurse-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_NO_RECURSE_LIMIT},
    {"no-recursion-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_NO_RECURSE_LIMIT},
    {"no-sort", OSTRUM_NO_ARGUMENT, nullptr, 'p'},
    {"numeric-sort", OSTRUM_NO_ARGUMENT, nullptr, 'n'},
    {"plugin", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_PLUGIN},
    {"portability", OSTRUM_NO_ARGUMENT, nullptr, 'P'},
    {"print-armap", OSTRUM_NO_ARGUMENT, nullptr, 's'},
    {"print-file-name", OSTRUM_NO_ARGUMENT, nullptr, 'A'},
    {"print-size", OSTRUM_NO_ARGUMENT, nullptr, 'S'},
    {"radix", OSTRUM_REQUIRED_ARGUMENT, nullptr, 't'},
    {"recurse-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_RECURSE_LIMIT},
    {"recursion-limit", OSTRUM_NO_ARGUMENT, nullptr, OPT_RECURSE_LIMIT},
    {"reverse-sort", OSTRUM_NO_ARGUMENT, nullptr, 'r'},
    {"size-sort", OSTRUM_NO_ARGUMENT, nullptr, OPT_SIZE_SORT},
    {"special-syms", OSTRUM_NO_ARGUMENT, nullptr, OPT_SPECIAL_SYMS},
    {"synthetic", OSTRUM_NO_ARGUMENT, nullptr, OPT_SYNTHETIC},
    {"target", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_TARGET},
    {"defined-only", OSTRUM_NO_ARGUMENT, nullptr, OPT_DEFINED_ONLY},
    {"undefined-only", OSTRUM_NO_ARGUMENT, nullptr, 'u'},
    {"version", OSTRUM_NO_ARGUMENT, nullptr, 'V'},
    {"with-symbol-versions", OSTRUM_NO_ARGUMENT, nullptr, OPT_WITH_VERSIONS},
    {nullptr, 0, nullptr, 0},
};

// Never returns, which the option switch depends on: the cases that call it have no break after
// them. Status 0 is the requested help and adds the address for reports; a bad option passes 1 and
// stderr.
[[noreturn]] void lister_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  fprintf(stream, " List symbols in [file(s)] (a.out by default).\n");
  fprintf(stream,
          " The options are:\n"
          "  -a, --debug-syms       Display debugger-only symbols\n"
          "  -A, --print-file-name  Print name of the input file before every symbol\n"
          "  -B                     Same as --format=bsd\n"
          "  -C, --demangle[=STYLE] Decode low-level symbol names into user-level names\n"
          "                          The STYLE, if specified, can be `auto' (the default),\n"
          "                          `gnu-v3', `java', `gnat', `dlang', `rust'\n"
          "                          or `none'\n"
          "      --no-demangle      Do not demangle low-level symbol names\n"
          "      --recurse-limit    Enable a demangling recursion limit.  This is the default.\n"
          "      --no-recurse-limit Disable a demangling recursion limit.\n"
          "  -D, --dynamic          Display dynamic symbols instead of normal symbols\n"
          "      --defined-only     Display only defined symbols\n"
          "  -e                     (ignored)\n"
          "  -f, --format=FORMAT    Use the output format FORMAT.  FORMAT can be `bsd',\n"
          "                           `sysv' or `posix'.  The default is `bsd'\n"
          "  -g, --extern-only      Display only external symbols\n"
          "  -l, --line-numbers     Use debugging information to find a filename and\n"
          "                           line number for each symbol\n"
          "  -n, --numeric-sort     Sort symbols numerically by address\n"
          "  -o                     Same as -A\n"
          "  -p, --no-sort          Do not sort the symbols\n"
          "  -P, --portability      Same as --format=posix\n"
          "  -r, --reverse-sort     Reverse the sense of the sort\n");
  fprintf(stream, "      --plugin NAME      Load the specified plugin\n");
  fprintf(stream,
          "  -S, --print-size       Print size of defined symbols\n"
          "  -s, --print-armap      Include index for symbols from archive members\n"
          "      --size-sort        Sort symbols by size\n"
          "      --special-syms     Include special symbols in the output\n"
          "      --synthetic        Display synthetic symbols as well\n"
          "  -t, --radix=RADIX      Use RADIX for printing symbol values\n"
          "      --target=VEXANAME   Specify the target object format as VEXANAME\n"
          "  -u, --undefined-only   Display only undefined symbols\n"
          "      --with-symbol-versions  Display version strings after symbol names\n"
          "  -X 32_64               (ignored)\n"
          "  @FILE                  Read options from FILE\n"
          "  -h, --help             Display this information\n"
          "  -V, --version          Display this program's version number\n"
          "\n");
  print_supported_targets(program_name, stream);
  if (status == 0) fprintf(stream, "Report bugs to %s.\n", kBugReportAddress);
  ostrum_exit(status);
}

// Archive members with a symbol the library could not name; each counts in
// the exit status as a file that could not be listed, so a listing with
// holes never passes for a complete one. A member that is no object (a text
// file in a library) is reported and counts for nothing: the archive itself
// was listed.
int unlisted_members = 0;

// The error code is read again after the message, to see whether several formats fitted the file;
// in that case the candidates are printed too. A null list just skips that part. The caller keeps
// ownership of the list and frees it.
void report_open_failure(const char *name, const char **matching) {
  report_library_error(name);
  if (vexa_last_error() == VEXA_E_AMBIGUOUS && matching) print_matching_formats(const_cast<char **>(matching));
}

// Two spellings are accepted, since some targets put an extra underscore before symbol names. A
// null name is no marker.
bool is_lto_slim_marker(const char *name) {
  return name && (strcmp(name, "__gnu_lto_slim") == 0 || strcmp(name, "___gnu_lto_slim") == 0);
}

// Each test can only reject, so a symbol must pass all the active filters. The target's own test
// for special symbols comes last and is skipped when the target supplies none.
bool keep_symbol(vexa *object, vexa_symbol *s) {
  bool undefined = vexa_is_und_section(s->section);
  if (settings.undefined_only && !undefined) return false;
  // External is taken broadly here: global, weak and unique symbols pass, and so do undefined ones
  // and those in a common section, even without any of the three flags.
  if (settings.extern_only && !(s->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) && !undefined &&
      !(s->section && (s->section->flags & COMMON_SYMBOLS)))
    return false;
  if ((s->flags & SYM_DEBUG_INFO) && !settings.debug_syms) return false;
  // Undefined and absolute symbols have no extent within a section from which a size could be
  // worked out, so sorting by size leaves them out.
  if (settings.sort == SORT_SIZE && (undefined || vexa_is_abs_section(s->section))) return false;
  if (settings.defined_only && undefined) return false;
  if (!settings.special_syms && object->target->special_symbol_test &&
      object->target->special_symbol_test(object, s))
    return false;
  return true;
}

// False when a symbol could not be named: the library has said why, the
// listing shows it under kUnnamedSymbolText, and the run fails.
bool list_object_symbols(vexa *object, vexa *archive) {
  // This flag tells of the normal table, so it isn't consulted for --dynamic, where the reader
  // itself reports a missing table. An object without symbols counts as listed and returns true,
  // so it doesn't raise the exit status.
  if (!settings.dynamic && !(object->file_flags & HAS_SYMS)) {
    tool_nonfatal("%s: no symbols", shown_text(archive_qualified_name(object)).c_str());
    return true;
  }
  void *entries = nullptr;
  uint32_t entry_size = 0;
  // Gives back one block of count entries, each entry_size bytes long, in the target's own compact
  // form. The block is freed here, but not before printing, because expanded symbols may refer to
  // it.
  int32_t count = object->target->read_compact_symbols(object, settings.dynamic, &entries, &entry_size);
  if (count < 0) {
    if (settings.dynamic && vexa_last_error() == VEXA_E_NO_SYMBOLS) {
      tool_nonfatal("%s: no symbols", shown_text(archive_qualified_name(object)).c_str());
      return true;
    }
    // A negative count must not get past this point: converted to size_t for reserve below, it
    // would become an enormous size.
    fatal_library_error(archive_qualified_name(object));
  }
  if (count == 0) {
    tool_nonfatal("%s: no symbols", shown_text(archive_qualified_name(object)).c_str());
    free(entries);
    return true;
  }
  std::vector<vexa_symbol *> symbols;
  symbols.reserve(static_cast<size_t>(count));
  const char *bytes = static_cast<const char *>(entries);
  for (int32_t i = 0; i < count; ++i) {
    vexa_symbol *scratch = object->target->new_symbol(object);
    if (!scratch) fatal_library_error(archive_qualified_name(object));
    // Entries are found by byte offset, so with an entry size of 8, entry 3 starts at byte 24. The
    // pointer returned is the one to keep; the scratch symbol is offered as room for the result
    // and need not be what comes back.
    vexa_symbol *s = object->target->expand_compact_symbol(object, settings.dynamic,
                                                           bytes + static_cast<size_t>(i) * entry_size, scratch);
    if (!s) fatal_library_error(archive_qualified_name(object));
    symbols.push_back(s);
  }
  // Checked before filtering and before synthetic symbols are added. A symbol of the table that
  // couldn't be named therefore fails the object even if the filters drop it from the listing.
  const bool all_named = !tool_has_unnamed_symbol(symbols.data(), static_cast<int64_t>(symbols.size()));
  // Synthetic symbols come from the static and dynamic tables together.
  std::vector<vexa_symbol *> dynamic_symbols;
  vexa_symbol *synthetic = nullptr;
  // The synthetic maker takes arrays of symbol pointers, so this runs only when a compact entry
  // has the size of a pointer. A target without a maker is passed over silently.
  if (settings.synthetic && entry_size == sizeof(vexa_symbol *) && object->target->make_synthetic_symbols) {
    int32_t dynamic_count = 0;
    if (!settings.dynamic && object->target->dynamic_symtab_bytes) {
      int32_t dynamic_bytes = object->target->dynamic_symtab_bytes(object);
      if (dynamic_bytes > 0) {
        // The size is given in bytes and one extra slot is added for a closing null: 80 bytes with
        // 8-byte pointers make 11 slots. A failed read counts as zero dynamic symbols and doesn't
        // stop the listing.
        dynamic_symbols.assign(static_cast<size_t>(dynamic_bytes) / sizeof(vexa_symbol *) + 1, nullptr);
        dynamic_count = object->target->read_dynamic_symbols(object, dynamic_symbols.data());
        if (dynamic_count < 0) dynamic_count = 0;
      }
    }
    std::vector<vexa_symbol *> statics(symbols);
    statics.push_back(nullptr);
    // With --dynamic the symbols already read are the dynamic ones, so they go into the dynamic
    // position and the static count is 0. Otherwise they are the static table and the list read
    // just above is the dynamic one.
    int32_t made = settings.dynamic
                       ? object->target->make_synthetic_symbols(object, 0, nullptr, count, statics.data(), &synthetic)
                       : object->target->make_synthetic_symbols(object, count, statics.data(), dynamic_count,
                                                                dynamic_symbols.data(), &synthetic);
    // These pointers lead into the single block at synthetic, so it has to live until printing is
    // over. A result of zero or less adds nothing.
    for (int32_t i = 0; i < made; ++i) symbols.push_back(&synthetic[i]);
  }
  // This warning is given for each such object. It also clears the flag, so the marker symbol in
  // the same object doesn't produce a second message in the loop below.
  if (object->slim_lto) {
    tool_nonfatal("%s: plugin needed to handle lto object", shown_text(archive_qualified_name(object)).c_str());
    lto_warn_once = false;
  }
  std::vector<vexa_symbol *> kept;
  kept.reserve(symbols.size());
  for (vexa_symbol *s : symbols) {
    // The marker is looked for before filtering, so the warning appears even when the marker
    // symbol itself is not kept.
    if (is_lto_slim_marker(s->name) && lto_warn_once) {
      tool_nonfatal("%s: plugin needed to handle lto object", shown_text(archive_qualified_name(object)).c_str());
      lto_warn_once = false;
    }
    if (keep_symbol(object, s)) kept.push_back(s);
  }
  sort_and_print_symbols(object, kept.data(), kept.size(), archive);
  // Both blocks are released only now, as the symbols just printed may point into them. Freeing
  // synthetic is harmless when none were made, since it is still null.
  free(entries);
  free(synthetic);
  return all_named;
}

// Returns true once an archive has been walked, even if some members failed; those are counted in
// unlisted_members instead. For a single object the result is that of list_object_symbols. Caches
// of line data are dropped before returning, because they are keyed by handle address and a later
// handle could get the same one.
bool list_file_symbols(const char *name) {
  ostrum_set_work_subject(name);
  // Opened once: the file checked is the file read.
  bool reported = false;
  vexa *file = tool_open_input_with_contents(name, settings.target ? settings.target : "plugin", &reported);
  if (!file) {
    if (!reported) report_library_error(name);
    return false;
  }
  // Set on the handle before its format is recognized, so that the flag is in place when the
  // sections are set up.
  if (settings.line_numbers) file->file_flags |= FILE_DECOMPRESS_DEBUG;
  bool listed = false;
  const char **matching = nullptr;
  vexa_set_error(VEXA_E_NONE);
  if (vexa_recognize_format(file, VEXA_FORMAT_ARCHIVE)) {
    output_style->archive_name(name);
    check_archive_index(name, file, true);
    if (settings.print_armap) {
      const vexa_map_entry *entry = nullptr;
      // UINT32_MAX serves both as the start value that asks for the first entry and as the result
      // that says there are no more. The heading is therefore printed only if the index has at
      // least one entry.
      uint32_t index = vexa_archive_next_map_entry(file, UINT32_MAX, &entry);
      if (index != UINT32_MAX) printf("\nArchive index:\n");
      for (; index != UINT32_MAX; index = vexa_archive_next_map_entry(file, index, &entry)) {
        vexa *member = file->target->member_at_index(file, index);
        if (!member)
          fatal_archive_member_error(name, file);
        if (entry->name) {
          // A null result means the name could not be demangled or demangling is off, and the raw
          // name is shown. The demangled string is owned here and freed after printing.
          char *demangled = settings.demangle ? vexa_demangle_symbol(file, entry->name, settings.demangle_flags) : nullptr;
          printf("%s", shown_text(demangled ? demangled : entry->name).c_str());
          free(demangled);
          printf(" in %s\n", shown_text(member->file_name).c_str());
        }
      }
    }
    vexa *previous = nullptr;
    bool member_unread = false;
    for (;;) {
      vexa *member = vexa_next_archive_member(file, previous);
      // A walk that hands back the same member again would never end, so it is treated as the end.
      // In that case previous is still open and is closed once, after the loop.
      if (!member || member == previous) break;
      const char **member_matching = nullptr;
      if (vexa_recognize_format_matching(member, VEXA_FORMAT_OBJECT, &member_matching)) {
        // The width has to be known before the heading, because the sysv heading picks its column
        // layout from it.
        choose_value_format(member);
        output_style->member_heading(name, member->file_name);
        if (!list_object_symbols(member, file)) ++unlisted_members;
      } else if (vexa_error_is_read_failure(vexa_last_error())) {
        // A member that could not be read leaves the listing short: it
        // counts as a file not listed, named with its archive. An archive
        // cut while it is read holds nothing more: the walk stops there.
        report_unreadable_member(name, member);
        ++unlisted_members;
        member_unread = vexa_file_shrank(file);
      } else {
        report_open_failure(archive_qualified_name(member), member_matching);
      }
      free(member_matching);
      reset_line_caches();
      // A member is done with once the next one is found from it: closing it
      // gives its memory back, so a large library is listed in the room of
      // about one member instead of all of them.
      if (previous) vexa_close_handle(previous);
      previous = member;
      if (member_unread) break;
    }
    // Saved before the last member is closed, since closing may change the library's error code,
    // and that code is what tells a normal end of the archive from a broken one.
    vexa_error_code walk_end = vexa_last_error();
    if (previous) vexa_close_handle(previous);
    // The shrunken archive has already been reported and counted at the member, so the early stop
    // is recorded as a normal end. Otherwise the test below would turn it into a fatal error.
    if (member_unread) walk_end = VEXA_E_NO_MORE_MEMBERS;
    if (walk_end != VEXA_E_NO_MORE_MEMBERS) {
      vexa_set_error(walk_end);
      fatal_archive_member_error(name, file);
    }
    listed = true;
  } else if (vexa_error_is_unreadable(vexa_last_error())) {
    // Not read for want of memory or on a failed read: said as such, not as
    // a file of no known format.
    report_library_error(name);
  } else if (vexa_recognize_format_matching(file, VEXA_FORMAT_OBJECT, &matching)) {
    choose_value_format(file);
    output_style->object_file_name(name);
    listed = list_object_symbols(file, nullptr);
  } else {
    report_open_failure(name, matching);
  }
  free(matching);
  if (!vexa_close_handle(file)) fatal_library_error(name);
  reset_line_caches();
  return listed;
}

}  // namespace

// Options take effect in the order given, so the last of two conflicting ones wins, as with -n
// followed by -p. Files are listed only after all options have been read.
int sylvo_main(int argc, char **argv) {
  // Names are ordered by the collation of the user's locale.
  setlocale(LC_COLLATE, "");
  // Takes argc and argv by address and may replace them, so it has to run before option parsing
  // looks at either.
  program_name = start_object_tool(&argc, &argv, "sylvo");
  tool_watch_library_errors();

  bool version = false;
  int c;
  while ((c = ostrum_getopt_long(argc, argv, "aABCDef:gHhlnopPrSst:uvVvX:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'a': settings.debug_syms = true; break;
      case 'A':
      case 'o': settings.file_prefix = true; break;
      case 'B': select_output_style("bsd"); break;
      case 'C':
        settings.demangle = true;
        // The short form -C takes no argument in the option string, so a style can come only from
        // --demangle=STYLE. Without one the current style is left alone.
        if (ostrum_optarg) {
          int32_t style = ostrum_demangle_style_by_name(ostrum_optarg);
          if (style == OSTRUM_DEMANGLE_NO_STYLE) tool_fatal("unknown demangling style `%s'", ostrum_optarg);
          ostrum_set_demangle_style(style);
        }
        break;
      case OPT_NO_DEMANGLE: settings.demangle = false; break;
      case OPT_RECURSE_LIMIT: settings.demangle_flags &= ~0x40000u; break;
      case OPT_NO_RECURSE_LIMIT: settings.demangle_flags |= 0x40000u; break;
      case 'D': settings.dynamic = true; break;
      case OPT_DEFINED_ONLY: settings.defined_only = true; break;
      case 'e': break;
      case 'f': select_output_style(ostrum_optarg); break;
      case 'g': settings.extern_only = true; break;
      case 'h':
      case 'H': lister_usage(stdout, 0);
      case 'l': settings.line_numbers = true; break;
      case 'n':
      case 'v': settings.sort = SORT_NUMERIC; break;
      case 'p': settings.sort = SORT_NONE; break;
      case 'P': select_output_style("posix"); break;
      case 'r': settings.reverse = true; break;
      case 'S': settings.print_size = true; break;
      case 's': settings.print_armap = true; break;
      case OPT_SIZE_SORT: settings.sort = SORT_SIZE; break;
      case OPT_SPECIAL_SYMS: settings.special_syms = true; break;
      case OPT_SYNTHETIC: settings.synthetic = true; break;
      case 't':
        // Only the first letter of the argument is examined. That letter is also stored, because
        // output.cc builds a printf conversion from it for short fields.
        switch (ostrum_optarg[0]) {
          case 'd': settings.radix = 10; break;
          case 'o': settings.radix = 8; break;
          case 'x': settings.radix = 16; break;
          default: tool_fatal("%s: invalid radix", ostrum_optarg);
        }
        settings.radix_letter = ostrum_optarg[0];
        break;
      case 'u': settings.undefined_only = true; break;
      // Merely noted here, so the remaining options are still parsed and a bad one still ends in
      // the usage text.
      case 'V': version = true; break;
      case OPT_WITH_VERSIONS: settings.with_versions = true; break;
      case 'X':
        if (strcmp(ostrum_optarg, "32_64") != 0) tool_fatal("Only -X 32_64 is supported");
        break;
      case OPT_PLUGIN: vexa_plugin_use_file(ostrum_optarg); break;
      case OPT_TARGET: settings.target = ostrum_optarg; break;
      default: lister_usage(stderr, 1);
    }
  }
  if (version) print_tool_version("sylvo");
  // Tested after parsing so the order of the two options doesn't matter. Size sorting drops
  // undefined symbols and the other option drops all the rest, so the run ends with status 0
  // without opening a file.
  if (settings.sort == SORT_SIZE && settings.undefined_only) {
    tool_nonfatal("Using the --size-sort and --undefined-only options together");
    tool_nonfatal("will produce no output, since undefined symbols have no size.");
    ostrum_exit(0);
  }
  int status = 0;
  if (ostrum_optind == argc) {
    status = list_file_symbols("a.out") ? 0 : 1;
  } else {
    // Decides whether the bsd and posix formats print a heading for each file. With a.out as the
    // default it isn't set here.
    settings.several_files = argc - ostrum_optind > 1;
    tool_prepare_heap_for_inputs(argv + ostrum_optind, argc - ostrum_optind);
    for (int i = ostrum_optind; i < argc; ++i)
      if (!list_file_symbols(argv[i])) ++status;
  }
  // Two files that failed and one unlisted member in a third give 3.
  status += unlisted_members;
  // An error the library reported while the listing went on fails the run.
  if (tool_library_error_seen() && status == 0) status = 1;
  // Output that could not be written makes an otherwise good run fail; a status that is already
  // nonzero is kept, so the count isn't lost.
  if (!finish_standard_output() && status == 0) status = 1;
  // An exit status carries eight bits on POSIX systems. Without the cap, 256 failures would wrap
  // to 0 and look like success.
  ostrum_exit(status > 255 ? 255 : status);
}
