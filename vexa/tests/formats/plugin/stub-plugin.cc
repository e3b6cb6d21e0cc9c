// A stub compiler plugin for the tests of the plugin format and of the linker's plugin
// host. Its onload takes the callbacks from the transfer vector and registers a claim-file
// hook; the hook claims files that begin with "STUBIR1\n" and reports the symbols listed
// there, one per line: kind, symbol type, name and, for variables, an optional "b" for
// uninitialised data.
//
// Under a linker host (which passes its own options with tag 4) it understands:
//   log=PATH      append one line per event to PATH (tags seen, version, output kind,
//                 options, claims with offset and size, views, resolutions, clean-up)
//   claim=NAME    only claim files whose base name is NAME
//   add=PATH      add PATH as an input file once all symbols are read
//   fail-claim    the claim handler reports an error
//   fail-onload   onload answers 1
//   wait=PATH     once all symbols are read, open PATH (a FIFO the test holds) and read
//                 it to its end: the link waits there, its output's temporary made
// Under any host, with STUB_PLUGIN_FD_LIST=PATH in the environment, each claim and the
// all-symbols-read call start a child (ls -l /proc/self/fd) whose listing of the
// descriptors it inherited is appended to PATH.
// The exported stub_call_late() makes a callback from outside any call into the plugin.
// Built a second time with STUB_UNDERSCORE_ONLOAD its entry point is exported as "_onload".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

extern char **environ;

#include <vexa/formats/plugin.h>

namespace {

typedef int (*register_handler_fn)(int (*)());
typedef int (*get_view_fn)(const void *handle, const void **view);
typedef int (*get_symbols_fn)(const void *handle, int count, vexa_plugin_symbol *symbols);
typedef int (*add_input_file_fn)(const char *path);

vexa_plugin_register_claim_fn register_claim = nullptr;
vexa_plugin_add_symbols_fn add_symbols = nullptr;
vexa_plugin_add_symbols_fn add_symbols_v1 = nullptr;
register_handler_fn register_all_symbols_read = nullptr;
register_handler_fn register_cleanup = nullptr;
get_view_fn get_view = nullptr;
get_symbols_fn get_symbols = nullptr;
add_input_file_fn add_input_file = nullptr;

std::string log_path, claim_only, add_path, wait_path;
bool fail_claim = false;

// Names and records live in the plugin library, which the caller unloads
// after the claim: it must keep its own copies.
std::vector<std::string> names;
std::vector<vexa_plugin_symbol> records;

// The files claimed under a linker host, with their symbols, for the resolution query.
struct claimed_file {
  void *handle;
  std::vector<std::string> names;
  std::vector<vexa_plugin_symbol> records;
};
std::vector<claimed_file> claimed_files;

void log_line(const std::string &line)
{
  if (log_path.empty())
    return;
  FILE *f = std::fopen(log_path.c_str(), "a");
  if (f == nullptr)
    return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

// A child of the host lists the descriptors it was started with: a file the host opened
// without close-on-exec shows there.
void list_child_descriptors()
{
  const char *list = std::getenv("STUB_PLUGIN_FD_LIST");
  if (list == nullptr || *list == '\0')
    return;
  int out = open(list, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  char sh[] = "/bin/sh", dash_c[] = "-c", command[] = "exec ls -l /proc/self/fd";
  char *argv[] = {sh, dash_c, command, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, sh, &actions, nullptr, argv, environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out);
}

std::string base_name(const char *path)
{
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Reads the object's bytes: through the host's view when it offers one (asked twice, to
// see that the second answer is the same buffer), else from the descriptor.
std::string object_text(const vexa_plugin_input *file)
{
  if (get_view != nullptr) {
    const void *first = nullptr, *second = nullptr;
    if (get_view(file->handle, &first) != 0 || get_view(file->handle, &second) != 0 || first == nullptr)
      return std::string();
    log_line(first == second ? "view same" : "view differs");
    return std::string(static_cast<const char *>(first), static_cast<size_t>(file->filesize));
  }
  std::string text(4096, '\0');
  ssize_t got = pread(file->fd, text.data(), text.size(), static_cast<off_t>(file->offset));
  if (got < 0)
    return std::string();
  size_t length = static_cast<size_t>(got);
  if (length > file->filesize)
    length = static_cast<size_t>(file->filesize);
  text.resize(length);
  return text;
}

int claim(const vexa_plugin_input *file, int *claimed)
{
  list_child_descriptors();
  if (!claim_only.empty() && base_name(file->name) != claim_only)
    return 0;
  if (fail_claim)
    return 1;
  std::string text = object_text(file);
  if (text.compare(0, 8, "STUBIR1\n") != 0)
    return 0;
  names.clear();
  records.clear();
  size_t at = 8;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 5)
      continue;
    vexa_plugin_symbol sym{};
    sym.kind = static_cast<unsigned char>(line[0] - '0');
    sym.symbol_type = static_cast<unsigned char>(line[2] - '0');
    std::string name = line.substr(4);
    size_t space = name.find(' ');
    if (space != std::string::npos) {
      sym.section_kind = name.substr(space + 1) == "b" ? VEXA_PLUGIN_SECTION_BSS : 0;
      name.resize(space);
    }
    names.push_back(name);
    records.push_back(sym);
  }
  for (size_t i = 0; i < records.size(); i++)
    records[i].name = names[i].c_str();
  log_line("claim " + base_name(file->name) + " offset " + std::to_string(file->offset) + " size " +
           std::to_string(file->filesize));
  add_symbols(file->handle, static_cast<int>(records.size()), records.data());
  if (get_symbols != nullptr)
    claimed_files.push_back(claimed_file{file->handle, names, records});
  *claimed = 1;
  return 0;
}

const char *const resolution_names[] = {"UNKNOWN",       "UNDEF",         "PREVAILING_DEF",
                                        "PREVAILING_DEF_IRONLY", "PREEMPTED_REG", "PREEMPTED_IR",
                                        "RESOLVED_IR",   "RESOLVED_EXEC", "RESOLVED_DYN",
                                        "PREVAILING_DEF_IRONLY_EXP"};

int all_symbols_read()
{
  list_child_descriptors();
  if (!wait_path.empty()) {
    int fd = open(wait_path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[64];
    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
    }
    if (fd >= 0)
      close(fd);
  }
  for (claimed_file &f : claimed_files) {
    for (size_t i = 0; i < f.records.size(); i++)
      f.records[i].name = f.names[i].c_str();
    if (get_symbols(f.handle, static_cast<int>(f.records.size()), f.records.data()) != 0)
      return 1;
    for (const vexa_plugin_symbol &s : f.records) {
      int r = s.resolution;
      log_line("resolution " + std::string(s.name) + " " +
               (r >= 0 && r <= 9 ? resolution_names[r] : std::to_string(r)));
    }
  }
  if (!add_path.empty() && add_input_file != nullptr && add_input_file(add_path.c_str()) != 0)
    return 1;
  return 0;
}

int cleanup()
{
  log_line("cleanup");
  return 0;
}

}  // namespace

#ifdef STUB_UNDERSCORE_ONLOAD
extern "C" int _onload(vexa_plugin_tv_entry *tv)
#else
extern "C" int onload(vexa_plugin_tv_entry *tv)
#endif
{
  register_claim = nullptr;
  add_symbols = add_symbols_v1 = nullptr;
  register_all_symbols_read = register_cleanup = nullptr;
  get_view = nullptr;
  get_symbols = nullptr;
  add_input_file = nullptr;
  log_path.clear();
  claim_only.clear();
  add_path.clear();
  wait_path.clear();
  fail_claim = false;
  claimed_files.clear();
  bool fail_onload = false;
  std::string tags = "tags", facts;
  for (; tv->tag != VEXA_PLUGIN_TAG_END; tv++) {
    tags += " " + std::to_string(tv->tag);
    switch (tv->tag) {
    case VEXA_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK:
      register_claim = reinterpret_cast<vexa_plugin_register_claim_fn>(tv->value.pointer);
      break;
    case VEXA_PLUGIN_TAG_ADD_SYMBOLS:
      add_symbols_v1 = reinterpret_cast<vexa_plugin_add_symbols_fn>(tv->value.pointer);
      break;
    case VEXA_PLUGIN_TAG_ADD_SYMBOLS_V2:
      add_symbols = reinterpret_cast<vexa_plugin_add_symbols_fn>(tv->value.pointer);
      break;
    case 1:
      facts += "api " + std::to_string(tv->value.integer & 0xffffffffu) + "\n";
      break;
    case 3:
      facts += "kind " + std::to_string(tv->value.integer & 0xffffffffu) + "\n";
      break;
    case 4: {
      std::string option = static_cast<const char *>(tv->value.pointer);
      facts += "option " + option + "\n";
      if (option.compare(0, 4, "log=") == 0)
        log_path = option.substr(4);
      else if (option.compare(0, 6, "claim=") == 0)
        claim_only = option.substr(6);
      else if (option.compare(0, 4, "add=") == 0)
        add_path = option.substr(4);
      else if (option.compare(0, 5, "wait=") == 0)
        wait_path = option.substr(5);
      else if (option == "fail-claim")
        fail_claim = true;
      else if (option == "fail-onload")
        fail_onload = true;
      break;
    }
    case 6:
      register_all_symbols_read = reinterpret_cast<register_handler_fn>(tv->value.pointer);
      break;
    case 7:
      register_cleanup = reinterpret_cast<register_handler_fn>(tv->value.pointer);
      break;
    case 9:
      get_symbols = reinterpret_cast<get_symbols_fn>(tv->value.pointer);
      break;
    case 10:
      add_input_file = reinterpret_cast<add_input_file_fn>(tv->value.pointer);
      break;
    case 15:
      facts += std::string("output ") + static_cast<const char *>(tv->value.pointer) + "\n";
      break;
    case 17:
      facts += "version " + std::to_string(tv->value.integer & 0xffffffffu) + "\n";
      break;
    case 18:
      get_view = reinterpret_cast<get_view_fn>(tv->value.pointer);
      break;
    default:
      break;
    }
  }
  if (add_symbols == nullptr)
    add_symbols = add_symbols_v1;
  log_line(tags + " 0");
  if (!facts.empty()) {
    facts.pop_back();
    log_line(facts);
  }
  if (fail_onload || register_claim == nullptr || add_symbols == nullptr)
    return 1;
  if (register_all_symbols_read != nullptr && register_all_symbols_read(all_symbols_read) != 0)
    return 1;
  if (register_cleanup != nullptr && register_cleanup(cleanup) != 0)
    return 1;
  return register_claim(claim);
}

// For the tests of misuse: a callback made when the host has not called the plugin.
extern "C" int stub_call_late()
{
  return add_input_file != nullptr ? add_input_file("late.o") : -1;
}
