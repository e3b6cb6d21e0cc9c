// hoddle and pemmick: start-up, the two command lines, the usage texts and
// the exit statuses. One library with two entries, hoddle_main (archiver
// mode) and pemmick_main (index-builder mode); each program's main() is one
// line in program/.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/files.h>
#include <ostrum/getopt.h>
#include <ostrum/host.h>
#include <ostrum/outputs.h>
#include <ostrum/text.h>
#include <sarnet/file_replace.h>
#include <sarnet/tool_helpers.h>
#include <sarnet/tool_startup.h>
#include <vexa/error.h>
#include <vexa/formats/plugin.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/target.h>

#include "hoddle.h"

archiver_settings archive_settings;

namespace {

constexpr char kBugReportAddress[] = "<bugs@tolmer.invalid>";
const char *program_name = "hoddle";
bool index_time_update = false;  // pemmick -t
// The memory a file named on the command line takes while the run holds it
// (its handle, section table and stream; its object's sections while its
// symbols are read), with room to spare.
constexpr uint64_t kHeapPerNamedFile = 16 << 10;

enum long_only_code : int { OPT_PLUGIN = 200, OPT_TARGET, OPT_OUTPUT };

[[noreturn]] void archiver_usage(bool help) {
  FILE *s = help ? stdout : stderr;
  fprintf(s,
          "Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoOPsSTuvV] [--plugin <name>] [member-name] "
          "[count] archive-file file...\n",
          program_name);
  fprintf(s, "       %s -M [<mri-script]\n", program_name);
  static const char *const lines[] = {
      " commands:\n",
      "  d            - delete file(s) from the archive\n",
      "  m[ab]        - move file(s) in the archive\n",
      "  p            - print file(s) found in the archive\n",
      "  q[f]         - quick append file(s) to the archive\n",
      "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n",
      "  s            - act as pemmick\n",
      "  t[O][v]      - display contents of the archive\n",
      "  x[o]         - extract file(s) from the archive\n",
      " command specific modifiers:\n",
      "  [a]          - put file(s) after [member-name]\n",
      "  [b]          - put file(s) before [member-name] (same as [i])\n",
      "  [D]          - use zero for timestamps and uids/gids\n",
      "  [U]          - use actual timestamps and uids/gids (default)\n",
      "  [N]          - use instance [count] of name\n",
      "  [f]          - truncate inserted file names\n",
      "  [P]          - use full path names when matching\n",
      "  [o]          - preserve original dates\n",
      "  [O]          - display offsets of files in the archive\n",
      "  [u]          - only replace files that are newer than current archive contents\n",
      " generic modifiers:\n",
      "  [c]          - do not warn if the library had to be created\n",
      "  [s]          - create an archive index (cf. pemmick)\n",
      "  [S]          - do not build a symbol table\n",
      "  [T]          - make a thin archive\n",
      "  [v]          - be verbose\n",
      "  [V]          - display the version number\n",
      "  @<file>      - read options from <file>\n",
      "  --target=VEXANAME - specify the target object format as VEXANAME\n",
      "  --output=DIRNAME - specify the output directory for extraction operations\n",
      " optional:\n",
      "  --plugin <p> - load the specified plugin\n",
  };
  for (const char *line : lines) fputs(line, s);
  archiver_emul_usage(s);
  print_supported_targets(program_name, s);
  if (help) fprintf(s, "Report bugs to %s\n", kBugReportAddress);
  ostrum_exit(help ? 0 : 1);
}

[[noreturn]] void index_builder_usage(bool help) {
  FILE *s = help ? stdout : stderr;
  fprintf(s, "Usage: %s [options] archive\n", program_name);
  fprintf(s, " Generate an index to speed access to archives\n");
  fprintf(s, " The options are:\n  @<file>                      Read options from <file>\n");
  fprintf(s, "  --plugin <name>              Load the specified plugin\n");
  fprintf(s,
          "  -D                           Use zero for symbol map timestamp\n"
          "  -U                           Use actual symbol map timestamp (default)\n");
  fprintf(s,
          "  -t                           Update the archive's symbol map timestamp\n"
          "  -h --help                    Print this help message\n"
          "  -v --version                 Print version information\n");
  print_supported_targets(program_name, s);
  if (help) fprintf(s, "Report bugs to %s\n", kBugReportAddress);
  ostrum_exit(help ? 0 : 1);
}

const ostrum_long_option archiver_long_options[] = {
    {"help", OSTRUM_NO_ARGUMENT, nullptr, 'h'},
    {"version", OSTRUM_NO_ARGUMENT, nullptr, 'V'},
    {"plugin", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_PLUGIN},
    {"target", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_TARGET},
    {"output", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_OUTPUT},
    {nullptr, 0, nullptr, 0},
};

// Argument vectors rebuilt here live for the whole run (options point into
// them), so they are never freed.
std::vector<std::vector<char *>> &kept_vectors = *new std::vector<std::vector<char *>>;

// Rebuilds argv so a dash-less first bundle "rcs" reads as "-r -c -s".
void expand_dashless_bundle(int *argc, char ***argv) {
  char **v = *argv;
  if (*argc < 2 || v[1][0] == '-') return;
  std::vector<char *> out;
  out.push_back(v[0]);
  for (const char *p = v[1]; *p; ++p) {
    char *option = static_cast<char *>(ostrum_alloc(3));
    option[0] = '-';
    option[1] = *p;
    option[2] = '\0';
    out.push_back(option);
  }
  for (int i = 2; i < *argc; ++i) out.push_back(v[i]);
  out.push_back(nullptr);
  kept_vectors.push_back(std::move(out));
  *argc = static_cast<int>(kept_vectors.back().size()) - 1;
  *argv = kept_vectors.back().data();
}

void set_operation(archive_operation operation) {
  if (archive_settings.operation != OP_NONE) tool_fatal("two different operation options specified");
  archive_settings.operation = operation;
  if (operation == OP_DELETE || operation == OP_MOVE || operation == OP_QUICK || operation == OP_REPLACE)
    archive_settings.write_mode = true;
}

void parse_archiver_options(int argc, char **argv) {
  int c;
  while ((c = ostrum_getopt_long(argc, argv, "hdmpqrtxlcoOVsSuvabiMNfPTDU", archiver_long_options, nullptr)) != -1) {
    switch (c) {
      case 'd': set_operation(OP_DELETE); break;
      case 'm': set_operation(OP_MOVE); break;
      case 'p': set_operation(OP_PRINT); break;
      case 'q': set_operation(OP_QUICK); break;
      case 'r': set_operation(OP_REPLACE); break;
      case 't': set_operation(OP_TABLE); break;
      case 'x': set_operation(OP_EXTRACT); break;
      case 'a': archive_settings.position = POS_AFTER; break;
      case 'b':
      case 'i': archive_settings.position = POS_BEFORE; break;
      case 'c': archive_settings.quiet_create = true; break;
      case 'D': archive_settings.deterministic = 1; break;
      case 'U': archive_settings.deterministic = 0; break;
      case 'f': archive_settings.truncate_names = true; break;
      case 'l': break;
      case 'M': archive_settings.script_mode = true; break;
      case 'N': archive_settings.counted = true; break;
      case 'o': archive_settings.preserve_dates = true; break;
      case 'O': archive_settings.show_offsets = true; break;
      case 'P': archive_settings.full_paths = true; break;
      case 's': archive_settings.index_mode = 1; break;
      case 'S': archive_settings.index_mode = -1; break;
      case 'T': archive_settings.make_thin = true; break;
      case 'u': archive_settings.newer_only = true; break;
      case 'v': archive_settings.verbose = true; break;
      case 'V': archive_settings.version = true; break;
      case 'h': archive_settings.help = true; break;
      case OPT_PLUGIN: vexa_plugin_use_file(ostrum_optarg); break;
      case OPT_TARGET: archive_settings.target = ostrum_optarg; break;
      case OPT_OUTPUT: archive_settings.output_dir = ostrum_optarg; break;
      default: archiver_usage(false);
    }
  }
}

// The archive an index is built for, opened once: the look at its name and its
// checks (missing, a folder, no ordinary file, empty, each with its message)
// are made again on the descriptor that is then read, so a file put at the
// name since is judged as what it is. Null after such a message.
vexa *open_checked_archive(const char *name) {
  if (!archive_settings.target) archive_settings.target = "plugin";
  for (int attempt = 0;; ++attempt) {
    bool reported = false;
    vexa *archive = tool_open_input_with_contents(name, archive_settings.target, &reported, edited_archive_place(name));
    // Another file than the one checked stands at the name by now: the name is checked anew
    // (a link that may not be followed is refused), and what it holds then is judged.
    if (!archive && !reported && errno == ESTALE && attempt < 2 && edited_archive_place(name)) {
      if (check_edited_archive(name)) ostrum_exit(1);
      continue;
    }
    if (!archive && !reported) fatal_library_error(name);
    return archive;
  }
}

[[noreturn]] void index_only(const char *archive_name) {
  if (check_edited_archive(archive_name)) ostrum_exit(1);
  vexa *opened = open_checked_archive(archive_name);
  if (!opened) ostrum_exit(1);
  archive_settings.index_mode = 1;
  if (archive_settings.deterministic < 0) archive_settings.deterministic = 0;
  vexa *archive = open_archive_for_update(archive_name, opened);
  if (!archive) ostrum_exit(1);
  write_archive_file(archive);
  ostrum_exit(0);
}

[[noreturn]] void run_index_builder(int argc, char **argv) {
  static const ostrum_long_option long_options[] = {
      {"help", OSTRUM_NO_ARGUMENT, nullptr, 'h'},
      {"plugin", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_PLUGIN},
      {"target", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_TARGET},
      {"version", OSTRUM_NO_ARGUMENT, nullptr, 'V'},
      {"output", OSTRUM_REQUIRED_ARGUMENT, nullptr, OPT_OUTPUT},
      {nullptr, 0, nullptr, 0},
  };
  if (argc < 2) index_builder_usage(false);
  int c;
  while ((c = ostrum_getopt_long(argc, argv, "DhHUvVt", long_options, nullptr)) != -1) {
    switch (c) {
      case 'D': archive_settings.deterministic = 1; break;
      case 'U': archive_settings.deterministic = 0; break;
      case 'h':
      case 'H': archive_settings.help = true; break;
      case 'v':
      case 'V': archive_settings.version = true; break;
      case 't': index_time_update = true; break;
      case OPT_PLUGIN: vexa_plugin_use_file(ostrum_optarg); break;
      default: break;  // --target, --output and unknown options change nothing
    }
  }
  if (archive_settings.help) index_builder_usage(true);
  if (archive_settings.version) print_tool_version("pemmick");
  if (archive_settings.deterministic < 0) archive_settings.deterministic = 0;
  int status = 0;
  for (int i = ostrum_optind; i < argc; ++i) {
    const char *name = argv[i];
    if (index_time_update ? refuse_foreign_output_link(name) : check_edited_archive(name)) {
      status = 1;
      continue;
    }
    if (!index_time_update) {
      vexa *opened = open_checked_archive(name);
      if (!opened) {
        status = 1;
        continue;
      }
      archive_settings.index_mode = 1;
      vexa *archive = open_archive_for_update(name, opened);
      if (!archive) ostrum_exit(1);
      write_archive_file(archive);
      continue;
    }
    if (!input_file_has_contents(name)) {
      status = 1;
      continue;
    }
    // Opened for writing only as the ordinary file it was found to be: whatever was
    // put at the name since (a device, a FIFO) is refused, never written into.
    ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
    int fd = ostrum_open_ordinary_update(name, &fault);
    if (fd < 0) {
      // A link put at the name since the check above is refused the same way.
      if (errno == EPERM && ostrum_refused_link()) {
        report_foreign_link(ostrum_refused_link());
        status = 1;
        continue;
      }
      if (fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL)
        tool_fatal("'%s' %s", name, ostrum_file_fault_text(fault, 0));
      vexa_set_error(VEXA_E_SYSCALL);
      fatal_library_error(name);
    }
    // Its size is judged again on the descriptor opened: emptied since the look, it is
    // reported as an empty file is, and nothing is written.
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      vexa_set_error(VEXA_E_SYSCALL);
      fatal_library_error(name);
    }
    if (st.st_size == 0) {
      close(fd);
      tool_report_empty_input(name);
      status = 1;
      continue;
    }
    vexa *archive = vexa_open_fd_for_read(name, archive_settings.target, fd);
    if (!archive) fatal_library_error(name);
    const char **matching = nullptr;
    if (!vexa_recognize_format_matching(archive, VEXA_FORMAT_ARCHIVE, &matching)) {
      report_library_error(name);
      if (vexa_last_error() == VEXA_E_AMBIGUOUS && matching) print_matching_formats(const_cast<char **>(matching));
      ostrum_exit(1);
    }
    if (!archive->has_index) tool_fatal("%s: no archive map to update", name);
    if (archive_settings.deterministic == 1) archive->file_flags |= FILE_DETERMINISTIC;
    if (!archive->target->touch_archive_index(archive)) fatal_library_error(name);
    if (!vexa_close_handle(archive)) fatal_library_error(name);
  }
  if (tool_library_error_seen()) status = 1;
  ostrum_exit(status);
}

[[noreturn]] void run_archiver(int argc, char **argv) {
  if (argc < 2) archiver_usage(false);
  expand_dashless_bundle(&argc, &argv);
  parse_archiver_options(argc, argv);
  // Operation letters after options (--plugin p rc lib.a x.o): parse again
  // from the first remaining argument, with the one before it as argv[0].
  if (archive_settings.operation == OP_NONE && archive_settings.index_mode != 1 && !archive_settings.script_mode && ostrum_optind < argc) {
    int start = ostrum_optind - 1;
    int sub_argc = argc - start;
    // The argument before is consumed; the program's own name stands first instead, which the
    // second parse's messages are headed with (else "hoddle u lib.a" says "-u: invalid option").
    std::vector<char *> rest(argv + start, argv + argc + 1);
    rest[0] = argv[0];
    kept_vectors.push_back(std::move(rest));
    char **sub_argv = kept_vectors.back().data();
    expand_dashless_bundle(&sub_argc, &sub_argv);
    ostrum_optind = 0;
    parse_archiver_options(sub_argc, sub_argv);
    argc = sub_argc;
    argv = sub_argv;
  }
  if (archive_settings.help) archiver_usage(true);
  if (archive_settings.version) print_tool_version("hoddle");
  if (archive_settings.script_mode) {
    if (archive_settings.deterministic < 0) archive_settings.deterministic = 0;
    archive_settings.interactive = isatty(0);
    archive_script_parse();
    ostrum_exit(finish_standard_output() && !tool_library_error_seen() ? 0 : 1);
  }
  int next = ostrum_optind;
  if (next >= argc) archiver_usage(false);
  if ((archive_settings.operation == OP_NONE || archive_settings.operation == OP_TABLE) && archive_settings.index_mode == 1)
    index_only(argv[next]);
  if (archive_settings.operation == OP_NONE) tool_fatal("no operation specified");
  if (archive_settings.operation == OP_QUICK && archive_settings.index_mode != 0) archive_settings.operation = OP_REPLACE;
  if (archive_settings.newer_only) {
    if (archive_settings.operation != OP_REPLACE) tool_fatal("`u' is only meaningful with the `r' option.");
    if (archive_settings.deterministic == 1) tool_fatal("`u' is not meaningful with the `D' option.");
  }
  if (archive_settings.deterministic < 0) archive_settings.deterministic = 0;
  if (archive_settings.position != POS_DEFAULT) {
    archive_settings.position_name = argv[next++];
  }
  if (archive_settings.counted) {
    if (archive_settings.operation != OP_DELETE && archive_settings.operation != OP_EXTRACT)
      tool_fatal("`N' is only meaningful with the `x' and `d' options.");
    if (next >= argc) tool_fatal("`N' missing value.");
    archive_settings.count = atoi(argv[next++]);
    if (archive_settings.count < 1) tool_fatal("Value for `N' must be positive.");
  }
  if (next >= argc) archiver_usage(false);
  const char *archive_name = argv[next++];
  char **files = argv + next;
  int file_count = argc - next;

  // Every member of the archive and every file named is a handle held to
  // the end, each taking some kilobytes of fresh memory: the heap is made
  // ready for them at once.
  struct stat archive_st;
  uint64_t expected = stat(archive_name, &archive_st) == 0 && S_ISREG(archive_st.st_mode)
                          ? static_cast<uint64_t>(archive_st.st_size)
                          : 0;
  ostrum_host_heap_prepare(expected + static_cast<uint64_t>(file_count) * kHeapPerNamedFile);
  ostrum_set_work_subject(archive_name);
  // Another user's link at an archive this run rewrites is refused before
  // anything is read through it, so the file it names is never looked into.
  const archive_operation op = archive_settings.operation;
  if ((op == OP_DELETE || op == OP_MOVE || op == OP_REPLACE || op == OP_QUICK) && check_edited_archive(archive_name))
    ostrum_exit(1);
  // x on a thin archive is refused before anything is opened for writing.
  vexa *archive = open_archive_for_update(archive_name);
  if (!archive) ostrum_exit(1);
  switch (archive_settings.operation) {
    case OP_TABLE: for_each_named_member(archive, print_member_line, files, file_count); break;
    case OP_PRINT: for_each_named_member(archive, print_member_contents, files, file_count); break;
    case OP_EXTRACT:
      if (archive->thin_archive) tool_fatal("`x' cannot be used on thin archives.");
      for_each_named_member(archive, extract_member, files, file_count);
      break;
    case OP_DELETE:
      if (file_count > 0)
        delete_members(archive, files, file_count);
      else
        finish_unchanged_archive(archive);
      break;
    case OP_MOVE:
      if (archive_settings.quiet_create)
        replace_members(archive, files, file_count, false);
      else
        move_members(archive, files, file_count);
      break;
    case OP_REPLACE:
    case OP_QUICK:
      if (file_count > 0)
        replace_members(archive, files, file_count, archive_settings.operation == OP_QUICK);
      else
        finish_unchanged_archive(archive);
      break;
    case OP_NONE: break;
  }
  if (!run_still_sound()) ostrum_exit(1);
  ostrum_exit(archiver_exit_status);
}

}  // namespace

namespace {

// mode_word 0: the archiver; 1: the index builder.
[[noreturn]] void archiver_main(int argc, char **argv, int mode_word) {
  program_name = start_object_tool(&argc, &argv, mode_word == 1 ? "pemmick" : "hoddle");
  // Every file stored is read to recognise it, for its symbols and to copy
  // it: held open throughout, none is opened and checked three times.
  vexa_cache_hold_files(1 << 16);
  ostrum_on_exit(remove_output_on_exit);
  // An error the library prints (a member whose symbols cannot be read for
  // the index) fails the run, as the other programs fail on the same file.
  tool_watch_library_errors();
  // Past a file-size limit a write fails with EFBIG like any other, so the
  // temporary is removed and the run fails rather than being killed.
  ostrum_ignore_file_size_signal();
  // The built-in emulation claims no argument; each claimed one would be dropped.
  int first_unclaimed = 1;
  while (first_unclaimed < argc && archiver_emul_claim_argument(argv[first_unclaimed])) ++first_unclaimed;
  if (first_unclaimed > 1) {
    memmove(argv + 1, argv + first_unclaimed, sizeof(char *) * static_cast<size_t>(argc - first_unclaimed + 1));
    argc -= first_unclaimed - 1;
  }
  if (mode_word == 1) run_index_builder(argc, argv);
  run_archiver(argc, argv);
}

}  // namespace

int hoddle_main(int argc, char **argv) { archiver_main(argc, argv, 0); }
int pemmick_main(int argc, char **argv) { archiver_main(argc, argv, 1); }
