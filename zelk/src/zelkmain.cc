// The linker's driver: start-up (system root, default target, emulation, defaults), the
// command line, the choice of script, the link, and the end: output file, dependency file,
// statistics and the exit status. The output is written to a temporary beside the -o name
// and renamed over it only when the link succeeds, so a failed link never leaves a partial
// file and never disturbs an older one.
#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/argv.h>
#include <ostrum/host.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/target.h>

#include "zelk/zelkdest.h"
#include "zelk/zelkdrv.h"
#include "zelk/zelkemul.h"
#include "zelk/zelkmap.h"
#include "zelk/zelkphase.h"
#include "zelk/zelkplugin.h"

#ifndef ZELK_BIN_DIR
#define ZELK_BIN_DIR "/opt/tarvo-1.0.11-corvan/bin"
#endif
#ifndef ZELK_TOOL_BIN_DIR
#define ZELK_TOOL_BIN_DIR "/opt/tarvo-1.0.11-corvan/riscv-morvane-elf/bin"
#endif
#ifndef ZELK_SYSROOT
#define ZELK_SYSROOT "/opt/tarvo-1.0.11-corvan/riscv-morvane-elf"
#endif

const char *const zelk_version_text = "(tarvo-v1.0.11) 2.35";

// The memory-usage report comes with the linker's CTF linking, which this build lacks.
void zelk_print_memory_usage() __attribute__((weak));

// The emulation name as the command line chose it (for --verbose).
const char *zelk_mode_name;

namespace {

struct dependency {
  dependency *next;
  char *name;
};
dependency *dependencies;
dependency **dependency_tail = &dependencies;

// The output, the import library (put in place with the output), the map and the
// dependency file: each written through a temporary until the link has succeeded.
zelk_dest output_dest;
zelk_dest implib_dest;
zelk_dest map_dest;
zelk_dest dependency_dest;

int32_t start_time;

bool is_directory(const char *path) {
  ostrum_file_status st;
  return ostrum_host_file_status(path, &st) && st.kind == OSTRUM_FILE_DIRECTORY;
}

// The compiled-in root moved to where this program lies, when that names a directory.
char *sysroot_beside_program(const char *bin_dir) {
  char *program = ostrum_host_program_path();
  if (!program) return nullptr;
  char *root = ostrum_relocate_prefix(program, bin_dir, ZELK_SYSROOT);
  std::free(program);
  if (root && is_directory(root)) return root;
  std::free(root);
  return nullptr;
}

void set_sysroot(int argc, char **argv) {
  const char *candidate = nullptr;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--sysroot=", 10) == 0) candidate = argv[i] + 10;
  if (!candidate) {
    candidate = sysroot_beside_program(ZELK_BIN_DIR);
    if (!candidate) candidate = sysroot_beside_program(ZELK_TOOL_BIN_DIR);
    if (!candidate) candidate = ZELK_SYSROOT;
  }
  // Only "/" means no system root; a backslash is an ordinary (relative) name here.
  if (std::strcmp(candidate, "/") == 0) {
    zelk_state.sysroot = "";
  } else {
    zelk_state.sysroot = candidate;
    if (*candidate) zelk_state.canonical_sysroot = ostrum_real_path(candidate);
  }
  if (zelk_state.canonical_sysroot) {
    size_t n = std::strlen(zelk_state.canonical_sysroot);
    if (n > 1 && zelk_state.canonical_sysroot[n - 1] == '/') {
      const_cast<char *>(zelk_state.canonical_sysroot)[n - 1] = 0;
      --n;
    }
    zelk_state.canonical_sysroot_len = static_cast<long>(n);
  } else {
    zelk_state.canonical_sysroot_len = -1;
  }
}

void choose_emulation_from_args(int argc, char **argv) {
  static const char *const ignored[] = {"-mips1",   "-mips2",    "-mips3",    "-mips4",    "-mips5",  "-mips32",
                                        "-mips32r2", "-mips32r6", "-mips64",  "-mips64r2", "-mips64r6", "-m486"};
  const char *name = std::getenv("ZELKEMULATION");
  if (!name) name = "elf32lriscv";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-m", 2) != 0) continue;
    if (argv[i][2] == 0) {
      if (i + 1 >= argc) diag_print("%F%P: missing argument to -m\n");
      name = argv[++i];
      continue;
    }
    bool skip = false;
    for (const char *ig : ignored)
      if (std::strcmp(argv[i], ig) == 0) skip = true;
    if (!skip) name = argv[i] + 2;
  }
  zelk_mode_name = name;
  choose_emulation(name);
}

void set_defaults() {
  zelk_link_info.output_kind = LINK_OUTPUT_PDE;
  zelk_link_info.strip_discarded = 1;
  zelk_link_info.keep_memory = 1;
  zelk_link_info.emit_hash = 1;
  zelk_link_info.combine_relocs = 1;
  zelk_link_info.allow_undefined_version = 1;
  zelk_link_info.textrel_check = 0;
  zelk_link_info.emit_gnu_hash = 0;
  zelk_link_info.new_dtags = 0;
  zelk_link_info.prohibit_multiple_abs = 0;
  zelk_link_info.path_separator = ':';
  zelk_link_info.relax_state = -1;
  zelk_link_info.callback_table = &zelk_link_callbacks;
  zelk_link_info.input_tail = &zelk_link_info.first_input;
  zelk_link_info.init_function = "_init";
  zelk_link_info.fini_function = "_fini";
  zelk_link_info.relax_passes = 1;
  zelk_link_info.protected_data_external = static_cast<uint32_t>(-1);
  zelk_link_info.dynamic_undefined_weak = -1;
  zelk_link_info.auto_import = -1;
  zelk_link_info.spare_dynamic_tags = 5;
  zelk_link_info.start_stop_visibility = 3;
  zelk_state.demangle = std::getenv("FENNICK_NO_DEMANGLE") ? 0 : 1;
}

// Reads the built-in or default script (no -T script was given), and shows it under
// --verbose.
void choose_script() {
  // A script of INSERT commands only adds to the default one, which is still read.
  if (!zelk_user_script_given) zelk_state.script_handle = nullptr;
  if (!zelk_state.script_handle && zelk_conf.default_script) {
    open_script_option(zelk_conf.default_script);
    zelk_script_file_read = 1;
    script_parser_input = 1;
    script_parse();
  }
  bool external = zelk_state.script_handle != nullptr;
  if (!external) {
    int is_file = 0;
    const char *text = emul_builtin_script(&is_file);
    if (is_file) {
      open_default_script(text);
    } else {
      lexer_push_string(text, "built in linker script", 1);
    }
    script_parser_input = 1;
    script_parse();
  }
  if (!zelk_conf.verbose) return;
  info_print(external ? "using external linker script:" : "using internal linker script:");
  info_print("\n==================================================\n");
  FILE *f = external ? zelk_state.script_handle : nullptr;
  if (f) {
    std::rewind(f);
    // The user's script as it is, but for its layout (a line end and a tab stay), shown
    // as every text the link did not write. A character cut at the end of a piece waits
    // there for its rest, so it is shown whole.
    constexpr size_t kPiece = 8192, kLongest = sizeof(ostrum_shown_char{}.text);
    char piece[kPiece + kLongest];
    size_t kept = 0;
    for (;;) {
      const size_t n = std::fread(piece + kept, 1, kPiece, f);
      const size_t have = kept + n;
      const size_t upto = n == 0 ? have : have > kLongest ? have - kLongest : 0;
      size_t i = 0;
      while (i < upto) {
        if (piece[i] == '\n' || piece[i] == '\t') {
          std::putchar(piece[i++]);
          continue;
        }
        const ostrum_shown_char shown = ostrum_show_char(piece + i, have - i);
        std::fwrite(shown.text, 1, shown.text_size, stdout);
        i += shown.length;
      }
      kept = have - i;
      std::memmove(piece, piece + i, kept);
      if (n == 0) break;
    }
    std::rewind(f);
  } else {
    int is_file = 0;
    std::fputs(emul_builtin_script(&is_file), stdout);
  }
  info_print("\n==================================================\n");
}

// A name make would read as something else (more rules, a recipe to run) fails the link,
// naming it, before the dependency file is made: a file make would read wrong is worse than
// none, and the failed link leaves every output as it was.
bool dependency_names_readable() {
  bool readable = true;
  auto check = [&](const char *name, bool prerequisite) {
    // Every input is a prerequisite of the output and a target of its own rule.
    if (ostrum_make_can_read(name, OSTRUM_MAKE_TARGET) &&
        (!prerequisite || ostrum_make_can_read(name, OSTRUM_MAKE_PREREQUISITE)))
      return;
    char *shown = ostrum_shown_name(name);
    diag_print("%X%P: cannot write dependency file %s: make cannot read the file name `%s'\n",
               zelk_conf.dependency_file, shown);
    std::free(shown);
    readable = false;
  };
  check(zelk_output_filename, false);
  for (dependency *d = dependencies; d; d = d->next) check(d->name, true);
  return readable;
}

bool write_dependency_file() {
  if (!dependency_names_readable()) return false;
  FILE *out = zelk_dest_fopen(&dependency_dest, zelk_conf.dependency_file);
  if (!out) {
    vexa_set_error(VEXA_E_SYSCALL);
    diag_print("%F%P: cannot open dependency file %s: %E\n", zelk_conf.dependency_file);
  }
  // Names as make reads them: a blank, "#" or "$" in a name would otherwise split it,
  // start a comment or name a variable.
  ostrum_quote_for_make(out, zelk_output_filename, OSTRUM_MAKE_TARGET);
  std::fputc(':', out);
  const dependency *last = nullptr;
  for (dependency *d = dependencies; d; d = d->next) {
    std::fputs(" \\\n  ", out);
    ostrum_quote_for_make(out, d->name, OSTRUM_MAKE_PREREQUISITE);
    last = d;
  }
  // A last name that make would read otherwise at the line's end (a blank dropped, a
  // backslash kept doubled) is not the last word of the line.
  if (last && ostrum_make_needs_end_mark(last->name)) std::fputs(OSTRUM_MAKE_END_MARK, out);
  std::fputc('\n', out);
  for (dependency *d = dependencies; d; d = d->next) {
    std::fputc('\n', out);
    ostrum_quote_for_make(out, d->name, OSTRUM_MAKE_TARGET);
    std::fputs(":\n", out);
  }
  return zelk_dest_fclose(&dependency_dest, out);
}

bool ends_with_ignoring_case(const char *name, const char *suffix) {
  size_t n = std::strlen(name), m = std::strlen(suffix);
  return n >= m && ostrum_equal_nocase(name + n - m, suffix);
}

// A new file's mode under the creation mask, with the execute bits when wanted.
mode_t new_file_mode(bool executable) {
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  if (executable) mode |= 0111 & ~mask;
  return mode;
}

// The name of the copy that --force-exe-suffix makes of a program named without the
// suffix (caller frees), or null when no copy is made.
char *exe_copy_name(bool relocatable) {
  const char *source = zelk_output_filename;
  if (!zelk_opts.force_exe_suffix || relocatable || !source) return nullptr;
  size_t n = std::strlen(source);
  if (n > 3 && (ends_with_ignoring_case(source, ".exe") || ends_with_ignoring_case(source, ".dll"))) return nullptr;
  char *dest = static_cast<char *>(ostrum_alloc(n + 5));
  std::memcpy(dest, source, n);
  std::memcpy(dest + n, ".exe", 5);
  return dest;
}

// The copy that --force-exe-suffix makes, written through a temporary beside it (copy)
// before any output is put in place, so that a copy that cannot be made fails the link
// with every file as it was; the caller puts it in place with the other outputs. The
// bytes are read from `in`, a descriptor of the output's temporary: the output's name is
// not opened again (it may lead elsewhere by now, and an output copied into a device could
// not be read back from it).
void write_exe_copy(int in, const char *source, char *dest, zelk_dest *copy) {
  if (in < 0) diag_print("%F%P: unable to open for source of copy `%s'\n", source);
  FILE *out = zelk_dest_fopen(copy, dest);
  if (!out) diag_print("%F%P: unable to open for destination of copy `%s'\n", dest);
  char buffer[4096];
  bool whole = true;
  for (off_t at = 0;;) {
    ssize_t got = pread(in, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) whole = false;
    if (got <= 0) break;
    std::fwrite(buffer, 1, static_cast<size_t>(got), out);
    at += got;
  }
  close(in);
  if (!whole) {
    std::fclose(out);
    zelk_dest_discard(copy);
    diag_print("%F%P: unable to open for source of copy `%s'\n", source);
  }
  if (!zelk_dest_fclose(copy, out)) {
    zelk_dest_discard(copy);
    ostrum_exit(1);
  }
}

// An output that would replace an input, or a side output that would replace another
// output, is refused before anything is put in place, so the link leaves every file as it
// was. Inputs are told by device and inode, so another path or a hard link of an input
// (and an input found by -l search or named by a script) counts as well.
void refuse_colliding_outputs(bool relocatable) {
  if (output_dest.name && zelk_dest_replaces(&output_dest) && zelk_dest_is_input(output_dest.target))
    diag_print("%F%P: error: output file %s is also an input file\n", output_dest.name);
  if (char *copy = exe_copy_name(relocatable)) {
    if (zelk_dest_is_input(copy)) diag_print("%F%P: error: output file %s is also an input file\n", copy);
    std::free(copy);
  }
  struct named {
    const char *what;
    zelk_dest *dest;
  } outputs[] = {{"map file", &map_dest}, {"dependency file", &dependency_dest}, {"import library", &implib_dest}};
  for (const named &o : outputs) {
    if (!o.dest->name || !zelk_dest_replaces(o.dest)) continue;
    if (zelk_dest_is_input(o.dest->target))
      diag_print("%F%P: error: %s %s is also an input file\n", o.what, o.dest->name);
    if (output_dest.target && ostrum_output_same_file(o.dest->target, output_dest.target))
      diag_print("%F%P: error: %s %s is also the output file\n", o.what, o.dest->name);
    for (const named &p : outputs)
      if (&p < &o && p.dest->name && zelk_dest_replaces(p.dest) && ostrum_output_same_file(o.dest->target, p.dest->target))
        diag_print("%F%P: error: %s %s is also the %s\n", o.what, o.dest->name, p.what);
  }
}

}  // namespace

void note_dependency_file(const char *name) {
  auto *d = static_cast<dependency *>(ostrum_alloc(sizeof(dependency)));
  d->next = nullptr;
  d->name = zelk_pool_strdup(name);
  *dependency_tail = d;
  dependency_tail = &d->next;
}

void print_linker_version(int flags) {
  std::printf("Tolmer zelk %s\n", zelk_version_text);
  if (flags & ZELK_BANNER_NOTICE) {
    std::printf("Copyright (C) 2026 the Tarvo developers.\n");
    std::printf("This program is free software; you may redistribute it under the terms of\n");
    std::printf("its licence. This program has absolutely no warranty; see the licence for\n");
    std::printf("the conditions that apply.\n");
  }
  if (flags & ZELK_BANNER_EMULATIONS) {
    std::printf("  Supported emulations:\n");
    for (const zelk_emulation *const *e = zelk_emulation_list; *e; ++e) std::printf("   %s\n", (*e)->emul_name);
  }
}

namespace {
// A handle on the descriptor `fd` of `dest`, which the writer reads back; null (the
// temporary removed) on failure.
vexa *open_written_handle(zelk_dest *dest, int fd, const char *target) {
  // The handle carries the command line's name for every message; the bytes go to fd.
  vexa *h = vexa_open_file_mode(dest->name, target, "w+b", fd);
  // Opened for reading too, so the writer can read back what it wrote; an output handle.
  if (h) h->direction = VEXA_DIR_WRITE;
  else zelk_dest_discard(dest);
  return h;
}
}  // namespace

vexa *zelk_open_output_file(const char *target) {
  int fd = zelk_dest_open(&output_dest, zelk_output_filename, true);
  if (fd < 0) {
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  return open_written_handle(&output_dest, fd, target);
}

vexa *zelk_open_implib_file(const char *name, const char *target) {
  int fd = zelk_dest_open(&implib_dest, name, true);
  if (fd < 0) {
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  return open_written_handle(&implib_dest, fd, target);
}

void remove_output_at_exit() {
  vexa_cache_close_every_file();
  zelk_plugin_cleanup();
  for (zelk_dest *d : {&output_dest, &implib_dest, &map_dest, &dependency_dest}) zelk_dest_discard(d);
}

void zelk_main(int argc, char **argv) {
  start_time = ostrum_run_time();
  setlocale(LC_CTYPE, "");
  ostrum_set_program_name(argv[0]);
  // Past a file-size limit a write fails with EFBIG like any other, so the
  // temporaries are removed and the run fails rather than being killed.
  ostrum_ignore_file_size_signal();
  // --help, --version and the other reports end the run early: their text too must reach
  // standard output, or the run fails.
  ostrum_check_standard_output_at_exit();
  ostrum_expand_response_files(&argc, &argv);
  if (vexa_library_init() != VEXA_INTERFACE_CHECK) diag_print("%F%P: fatal error: libvexa ABI mismatch\n");
  vexa_assign_program_name(argv[0]);
  // The linker's hooks keep the handlers they replace, which print the library's messages.
  zelk_install_library_hooks();
  ostrum_on_exit(remove_output_at_exit);

  set_sysroot(argc, argv);
  if (!vexa_select_default_target("riscv-morvane-elf")) {
    diag_print("%X%P: can't set VEXA default target to `%s': %E\n", "riscv-morvane-elf");
    ostrum_exit(1);
  }
  set_defaults();
  add_arch_name("");
  choose_emulation_from_args(argc, argv);
  zelk_state.default_target = emul_pick_default_target(argc, argv);

  zelk_lang_init();
  zelk_definedness_init();
  emul_pre_parse_setup();
  zelk_state.has_input_file = 0;
  zelk_state.input_file_named = 0;
  parse_linker_args(argc, argv);
  if (zelk_conf.hash_size != 0) vexa_hash_choose_default_size(zelk_conf.hash_size);
  zelk_plugin_load_all();
  emul_define_emul_symbols();

  choose_script();

  zelk_link_info.resolve_groups =
      zelk_opts.force_group_allocation || zelk_link_info.output_kind != LINK_OUTPUT_RELOCATABLE;
  if (zelk_opts.print_output_format) {
    info_print("%s\n", zelk_pick_output_target());
  }
  zelk_add_output_statement();
  if (argc == 2 && zelk_opts.version_printed) ostrum_exit(0);
  if (zelk_opts.no_define_common && zelk_link_info.output_kind != LINK_OUTPUT_SHARED)
    diag_print("%F%P: --no-define-common may not be used without -shared\n");
  if (!zelk_state.input_file_named) {
    if (zelk_opts.version_printed || zelk_opts.print_output_format) ostrum_exit(0);
    diag_print("%F%P: no input files\n");
  }
  if (zelk_conf.verbose) info_print("%P: mode %s\n", zelk_mode_name);
  emul_post_parse_setup();

  if (zelk_conf.map_name) {
    if (std::strcmp(zelk_conf.map_name, "-") == 0) {
      zelk_map_file = stdout;
    } else {
      zelk_map_file = zelk_dest_fopen(&map_dest, zelk_conf.map_name);
      if (!zelk_map_file) {
        vexa_set_error(VEXA_E_SYSCALL);
        diag_print("%F%P: cannot open map file %s: %E\n", zelk_conf.map_name);
      }
    }
    zelk_link_info.map_file_wanted = 1;
  }

  run_link_phases();

  vexa *out = zelk_link_info.output_handle ? zelk_link_info.output_handle : zelk_output_handle;
  bool relocatable = zelk_link_info.output_kind == LINK_OUTPUT_RELOCATABLE;
  if (out) {
    if (relocatable)
      out->file_flags &= ~EXEC_P;
    else
      out->file_flags |= EXEC_P;
    if (zelk_link_info.debug_compression & 1) {
      out->file_flags |= FILE_COMPRESS_DEBUG;
      if (zelk_link_info.debug_compression == 5) out->file_flags |= FILE_COMPRESS_GABI;
    }
  }
  zelk_write_output();

  if (zelk_map_file) zelk_print_map();
  if (zelk_opts.cref) zelk_print_cref(zelk_map_file ? zelk_map_file : stdout);
  if (zelk_nocrossref_list) zelk_check_nocrossrefs();
  if (zelk_opts.print_memory_usage && zelk_print_memory_usage) zelk_print_memory_usage();
  zelk_definedness_free();
  zelk_out_section_table_free();

  // A side output that could not be written fails the link even under --noinhibit-exec.
  bool written = true;
  if (zelk_map_file && zelk_map_file != stdout) {
    written = zelk_dest_fclose(&map_dest, zelk_map_file);
    zelk_map_file = nullptr;
  }
  if (zelk_conf.dependency_file) written &= write_dependency_file();
  // The map, the trace and the reports on standard output count as outputs: lost, they fail
  // the link before any file is put in place.
  if (!ostrum_standard_output_sound()) written = false;

  if (!zelk_conf.output_ok && !zelk_opts.force_output) {
    if (zelk_conf.verbose) diag_print("%P: link errors found, deleting executable `%s'\n", zelk_output_filename);
    ostrum_exit(1);
  }
  if (!written) ostrum_exit(1);

  if (out) {
    // The output is written through the temporary's descriptor, and its execute bits are
    // set through it: no file is touched by name here.
    if (!vexa_close_handle(out)) {
      // The close freed the handle: name the file from the command line.
      diag_print("%F%P: %s: final close failed: %E\n", zelk_output_filename);
    }
    zelk_link_info.output_handle = nullptr;
    zelk_output_handle = nullptr;
  }
  refuse_colliding_outputs(relocatable);
  // The copy --force-exe-suffix makes is read from the output's own bytes, through a
  // descriptor of its temporary that outlasts the commit.
  char *exe_copy = exe_copy_name(relocatable);
  int exe_source = -1;
  if (exe_copy && output_dest.temp && ostrum_temp_descriptor(output_dest.temp) >= 0)
    exe_source = fcntl(ostrum_temp_descriptor(output_dest.temp), F_DUPFD_CLOEXEC, 3);
  zelk_dest exe_dest{};
  if (exe_copy) write_exe_copy(exe_source, zelk_output_filename, exe_copy, &exe_dest);
  // Every output is complete: put them in place, the -o output first.
  bool placed = zelk_dest_commit(&output_dest, new_file_mode(!relocatable));
  // The final link closes the import library once it is written; only then does it
  // replace the file of that name.
  if (zelk_link_info.implib_handle == nullptr) placed &= zelk_dest_commit(&implib_dest, new_file_mode(false));
  // The map and the dependency file are new files of the user running, whatever the files
  // they replace were.
  placed &= zelk_dest_commit(&map_dest, new_file_mode(false));
  placed &= zelk_dest_commit(&dependency_dest, new_file_mode(false));
  if (exe_copy) {
    placed &= zelk_dest_commit(&exe_dest, new_file_mode(true));
    std::free(exe_copy);
  }
  if (!placed) ostrum_exit(1);

  if (zelk_conf.print_stats) {
    std::fflush(stdout);
    // The processor-time counter wraps; the difference survives one wrap.
    int64_t elapsed = static_cast<uint32_t>(static_cast<uint32_t>(ostrum_run_time()) - static_cast<uint32_t>(start_time));
    std::fprintf(stderr, "%s: total time in link: %" PRId64 ".%06" PRId64 "\n", ostrum_program_name(),
                 elapsed / 1000000, elapsed % 1000000);
    std::fflush(stderr);
  }
  ostrum_exit(0);
}
