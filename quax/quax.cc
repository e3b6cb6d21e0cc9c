// The assembler's program: reads the command line, sets up the modules,
// assembles each input in order and writes the object. Only the options that
// choose the files, the word size and warning suppression are known here.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include <sys/stat.h>

#include <ostrum/alloc.h>
#include <ostrum/getopt.h>
#include <ostrum/text.h>
#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/vexa.h>

#include "as.h"
#include "expr.h"
#include "frags.h"
#include "input-file.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"
#include "write.h"

namespace {

const char *output_path = "a.out";
// Set once the output file has been created by this run; only then may the
// exit hook remove it.
bool output_created = false;
// Whether the object file stays on disk at exit.
bool keep_output = false;
// Set when the reading pass and object building ran to their end. Any other
// way out (a fatal error, memory exhaustion in a library) leaves a half-built
// object that must not be written.
bool run_completed = false;
void output_object_create(const char *name) {
  if (std::strcmp(name, "-") == 0) asm_fatal("can't open a vexa on stdout %s", name);
  const char *output_target = riscv_output_format_name();
  output_handle = vexa_open_for_write(name, output_target);
  if (output_handle == nullptr) {
    vexa_error_code code = vexa_last_error();
    if (code == VEXA_E_BAD_TARGET) asm_fatal("selected target format '%s' unknown", output_target);
    asm_fatal("can't create %s: %s", name, vexa_error_text(code));
  }
  output_created = true;
  messages_set_output_file(name);
  vexa_assign_format(output_handle, VEXA_FORMAT_OBJECT);
  output_handle->target->set_machine(output_handle, VEXA_ARCH_RISCV, 0);
}

// Writes the object unless the run has errors or failed part way (a fatal
// or internal error, a crash): a half-built object is never written.
void output_object_close(const char *name) {
  if (output_handle == nullptr) return;
  vexa *handle = output_handle;
  output_handle = nullptr;
  bool write = run_completed && asm_error_count() == 0 && !asm_run_failed();
  bool closed = write ? vexa_close_handle(handle) : vexa_close_without_writing(handle);
  if (!closed && write) asm_fatal("can't close %s: %s", name, vexa_error_text(vexa_last_error()));
}

void close_output_at_exit() {
  output_object_close(output_path);
  if (output_created && (!keep_output || !run_completed || asm_run_failed()))
    ostrum_unlink_regular(output_path);
}

// An input that is the output file itself would be destroyed by opening the
// output; refuse before anything is created.
void check_inputs_are_not_the_output(const std::vector<const char *> &inputs) {
  struct stat out;
  if (inputs.empty() || stat(output_path, &out) != 0) return;
  for (const char *input : inputs) {
    struct stat in;
    if (stat(input, &in) == 0 && in.st_dev == out.st_dev && in.st_ino != 0 &&
        in.st_ino == out.st_ino && S_ISREG(in.st_mode))
      asm_fatal("The input '%s' and output '%s' files are the same", input, output_path);
  }
}

enum : int { OPTION_NO_WARN = 256, OPTION_WARN };

const ostrum_long_option driver_options[] = {
    {"no-warn", OSTRUM_NO_ARGUMENT, nullptr, OPTION_NO_WARN},
    {"warn", OSTRUM_NO_ARGUMENT, nullptr, OPTION_WARN},
};

// The driver's options, then the target's with their terminator.
std::vector<ostrum_long_option> all_long_options() {
  std::vector<ostrum_long_option> table(std::begin(driver_options), std::end(driver_options));
  table.insert(table.end(), riscv_long_options, riscv_long_options + RISCV_OPTION_COUNT + 1);
  return table;
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_CTYPE, "");
  ostrum_set_program_name(argv[0]);
  vexa_assign_program_name(argv[0]);
  if (vexa_library_init() != VEXA_INTERFACE_CHECK) asm_fatal("libvexa ABI mismatch");

  std::vector<const char *> inputs;
  std::vector<ostrum_long_option> long_options = all_long_options();
  ostrum_optind = 0;
  for (;;) {
    int c = ostrum_getopt_long_only(argc, argv, "o:I:W", long_options.data(), nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        output_path = ostrum_strdup(ostrum_optarg);
        break;
      case 'I':
        // The include search list belongs to .include, which comes later.
        break;
      case 'W':
      case OPTION_NO_WARN:
        asm_warnings_suppressed = true;
        break;
      case OPTION_WARN:
        asm_warnings_suppressed = false;
        break;
      case '?':
        // The scanner has already said what was wrong.
        return 1;
      default:
        // A refused target option has named itself and its value; the run
        // ends before anything is created.
        if (!md_handle_option(c, ostrum_optarg)) ostrum_exit(1);
        break;
    }
  }
  for (int i = ostrum_optind; i < argc; ++i) inputs.push_back(argv[i]);
  riscv_finish_options();
  check_inputs_are_not_the_output(inputs);

  install_crash_handlers();
  symbol_begin();
  frags_begin();
  subsegs_setup();
  read_set_up();
  input_stack_begin();
  expr_set_up();
  ostrum_on_exit(close_output_at_exit);
  output_object_create(output_path);
  dot_symbol_init();
  subsegs_create_standard_sections();
  md_setup();

  if (inputs.empty()) {
    assemble_source_file("");
  } else {
    for (const char *input : inputs) assemble_source_file(input);
  }

  if (input_seen_any_file()) {
    emit_object_file();
    keep_output = asm_error_count() == 0;
  }
  run_completed = true;
  std::fflush(stderr);
  input_stack_end();
  ostrum_exit(asm_error_count() != 0 ? 1 : 0);
}
