// corvan-hoddle, corvan-pemmick and corvan-sylvo: find the compiler's
// link-time-optimisation plugin and the tool, run the tool with "--plugin"
// and the plugin's path before our own arguments, and end with its status.
// One source built three times with a different tool word. --help and
// --version as the first argument are answered here, before any search, so
// that they work where no plugin is installed.
#include <errno.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/path.h>
#include <ostrum/signals.h>
#include <ostrum/text.h>
#include <elfhelp/version.h>
#include <pex.h>
#include <search_prefix.h>

#ifndef CORVAN_TOOL_WORD
#define CORVAN_TOOL_WORD "hoddle"
#endif
#ifndef CORVAN_DASH_FIRST_ARGUMENT
#define CORVAN_DASH_FIRST_ARGUMENT 0
#endif
#ifndef CORVAN_BIN_DIR
#define CORVAN_BIN_DIR "/usr/local/bin/"
#endif
#ifndef CORVAN_LIB_DIR
#define CORVAN_LIB_DIR "/usr/local/lib/cc/"
#endif
#ifndef CORVAN_LIBEXEC_DIR
#define CORVAN_LIBEXEC_DIR "/usr/local/libexec/cc/"
#endif
#ifndef CORVAN_COMPILER_VERSION
#define CORVAN_COMPILER_VERSION "1"
#endif

namespace {

constexpr char kTriplet[] = "riscv-morvane-elf";
constexpr char kToolWord[] = CORVAN_TOOL_WORD;
constexpr char kProgramWord[] = "corvan-" CORVAN_TOOL_WORD;
constexpr char kPluginName[] = "liblto_plugin.so";

std::string relocated_or_configured(const char *reference, const char *configured) {
  if (char *relocated = ostrum_relocate_prefix(reference, CORVAN_BIN_DIR, configured)) {
    std::string copy = relocated;
    free(relocated);
    return copy;
  }
  return configured;
}

search_prefix_list target_list{};
search_prefix_list path_list{};
char *plugin = nullptr;
char *tool = nullptr;

void show_list(const search_prefix_list &list) {
  for (const search_prefix_entry *e = list.first; e; e = e->next) {
    char *shown = ostrum_shown_name(e->text);
    printf("  %s\n", shown);
    std::free(shown);
  }
}

void print_help() {
  printf("Usage: %s [-B prefix] %s arguments ...\n", kProgramWord, kToolWord);
  printf("Runs %s with \"--plugin\" and the compiler's link-time-optimisation plugin\n"
         "(%s) in front of the arguments, and ends with its exit status.\n",
         kToolWord, kPluginName);
  if (CORVAN_DASH_FIRST_ARGUMENT) printf("A first argument without a leading '-' gets one.\n");
  printf(" -B DIR      look in DIR first for the plugin and for %s; not passed on\n"
         " --help      show this text (as the first argument)\n"
         " --version   show the version (as the first argument)\n",
         kToolWord);
  printf("The plugin and %s are looked for in:\n", kToolWord);
  show_list(target_list);
  printf("then %s alone as %s-%s in the -B folder and the folders of PATH.\n", kToolWord, kTriplet, kToolWord);
}

// Every exit goes through here, so nothing the run allocated is left behind.
[[noreturn]] void leave(int status) {
  search_free_prefixes(&target_list);
  search_free_prefixes(&path_list);
  free(plugin);
  free(tool);
  ostrum_exit(status);
}

}  // namespace

int main(int argc, char **argv) {
  // The names the messages quote are shown in the locale's characters, as every
  // program shows them.
  setlocale(LC_CTYPE, "");
  const char *program_name = argv[0] ? argv[0] : kProgramWord;
  ostrum_set_program_name(program_name);
  ostrum_expand_response_files(&argc, &argv);

  std::string reference = program_name;
  if (const char *exec_prefix = getenv("CORVAN_EXEC_PREFIX")) reference = std::string(exec_prefix) + kProgramWord;
  std::string lib_dir = relocated_or_configured(reference.c_str(), CORVAN_LIB_DIR);
  std::string libexec_dir = relocated_or_configured(reference.c_str(), CORVAN_LIBEXEC_DIR);

  std::string tools_dir = lib_dir + kTriplet + "/" + CORVAN_COMPILER_VERSION + "/../../../../" + kTriplet + "/bin";
  search_prefixes_from_string(tools_dir.c_str(), &target_list);
  std::string compiler_dir = libexec_dir + kTriplet + "/" + CORVAN_COMPILER_VERSION + "/";
  search_prefixes_from_string(compiler_dir.c_str(), &target_list);
  search_prefixes_from_env("PATH", &path_list);

  std::vector<char *> args(argv, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (strncmp(args[i], "-B", 2) != 0) continue;
    std::string dir;
    if (args[i][2] != '\0') {
      dir = args[i] + 2;
      args.erase(args.begin() + static_cast<long>(i));
    } else {
      if (i + 1 >= args.size()) {
        fprintf(stderr, "Usage: corvan-hoddle [-B prefix] hoddle arguments ...\n");
        leave(1);
      }
      dir = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    // Every directory ends in '/', so "-B ." searches "./" and never "." glued to a name.
    if (dir.empty() || dir.back() != '/') dir += '/';
    search_prepend_prefix(&path_list, dir.c_str());
    search_prepend_prefix(&target_list, dir.c_str());
    break;
  }

  // Answered before the search, they need no plugin; the tool's own texts
  // are the tool's to give ("hoddle --help").
  if (args.size() > 1 && strcmp(args[1], "--version") == 0) {
    // It ends the run itself, without passing through leave().
    search_free_prefixes(&target_list);
    search_free_prefixes(&path_list);
    print_tool_version(kProgramWord);
  }
  if (args.size() > 1 && strcmp(args[1], "--help") == 0) {
    print_help();
    if (fflush(stdout) != 0 || ferror(stdout)) {
      fprintf(stderr, "%s: error writing standard output: %s\n", program_name, ostrum_strerror(errno));
      leave(1);
    }
    leave(0);
  }

  plugin = search_find_file(&target_list, kPluginName, R_OK);
  if (!plugin) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", program_name, kPluginName);
    leave(1);
  }
  std::string prefixed_tool = std::string(kTriplet) + "-" + kToolWord;
  tool = search_find_file(&target_list, kToolWord, X_OK);
  if (!tool) tool = search_find_file(&path_list, prefixed_tool.c_str(), X_OK);
  if (!tool) {
    fprintf(stderr, "%s: Cannot find binary '%s'\n", program_name, prefixed_tool.c_str());
    leave(1);
  }

  std::vector<char *> child_args;
  child_args.push_back(tool);
  child_args.push_back(const_cast<char *>("--plugin"));
  child_args.push_back(plugin);
  std::string dashed;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i == 1 && CORVAN_DASH_FIRST_ARGUMENT && args[i][0] != '-') {
      dashed = std::string("-") + args[i];
      child_args.push_back(dashed.data());
    } else {
      child_args.push_back(args[i]);
    }
  }
  child_args.push_back(nullptr);

  std::string child_name = std::string("corvan-") + tool;
  int status = 0;
  int err = 0;
  const char *errmsg = pex_run_once(PEX_STAGE_LAST | PEX_STAGE_SEARCH, tool, child_args.data(), child_name.c_str(),
                                    nullptr, nullptr, &status, &err);
  if (errmsg) {
    // The system's reason says more than the name of the call that failed.
    // The tool's path comes from -B or the search path: shown as names are.
    char *shown = ostrum_shown_name(tool);
    fprintf(stderr, "Error running %s: %s\n", shown, err ? ostrum_strerror(err) : errmsg);
    std::free(shown);
    leave(1);
  }
  if (status == 0) leave(0);
  if ((status & 0xff) == 0) leave((status >> 8) & 0xff);
  if ((status & 0xff) == 0x7f) leave(1);
  int signo = status & 0x7f;
  const char *text = ostrum_signal_text(signo);
  char fallback[32];
  if (!text) {
    snprintf(fallback, sizeof fallback, "Signal %d", signo);
    text = fallback;
  }
  char *shown = ostrum_shown_name(tool);
  fprintf(stderr, "%s terminated with signal %d [%s]%s\n", shown, signo, text, (status & 0x80) ? ", core dumped" : "");
  std::free(shown);
  leave(1);
}
