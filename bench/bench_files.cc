// The generated inputs of the benchmarks (see bench_files.h).
#include "bench_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

// info describes objects and archives, source assembly files; the one that does not apply stays at
// its defaults.
struct Made {
  std::string path;
  objgen::Written info;
  asmgen::Written source;
};

std::string folder;
std::map<std::string, Made> made;  // by a key spelled from the counts
std::vector<std::string> others;    // paths handed out by work_path

// std::exit runs a registered remove_files again; by then the state is cleared and it does
// nothing.
[[noreturn]] void give_up(const std::string &what) {
  std::fprintf(stderr, "objtools_bench: %s\n", what.c_str());
  remove_files();
  std::exit(1);
}

const std::string &work_folder() {
  if (!folder.empty()) return folder;
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::vector<char> name(base.begin(), base.end());
  const char tail[] = "/objtools-bench-XXXXXX";
  // sizeof tail counts the terminator, which mkdtemp needs. mkdtemp then replaces the X's in
  // place, so the name sits in a writable vector.
  name.insert(name.end(), tail, tail + sizeof tail);
  if (mkdtemp(name.data()) == nullptr) give_up(base + ": " + std::strerror(errno));
  folder = name.data();
  std::atexit(remove_files);
  return folder;
}

}  // namespace

std::string work_path(const std::string &name) {
  std::string path = work_folder() + "/" + name;
  // Recorded before the file exists: if the caller never creates it, the unlink in remove_files
  // just fails and is ignored.
  others.push_back(path);
  return path;
}

const std::string &object_file(const objgen::ObjectSpec &spec, objgen::Written *info) {
  // The key is also the file name, so each field that changes the object must be in it, or two
  // specs would share a file. With 1000 sections, groups, section relocations, 1000 symbols and no
  // relocations it ends in -s1000gr-y1000-r0.
  std::string key = "obj-t" + std::to_string(spec.text_bytes) + "-s" +
                    std::to_string(spec.extra_sections) + (spec.groups ? "g" : "") +
                    (spec.section_relocs ? "r" : "") + (spec.same_names ? "n" : "") + "-y" + std::to_string(spec.symbols) +
                    "-r" + std::to_string(spec.relocs);
  auto found = made.find(key);
  if (found == made.end()) {
    Made m;
    m.path = work_folder() + "/" + key + ".o";
    std::string error;
    if (!objgen::write_object(m.path, spec, &m.info, &error)) give_up(error);
    found = made.emplace(key, m).first;
  }
  if (info != nullptr) *info = found->second.info;
  return found->second.path;
}

const std::string &source_file(const asmgen::SourceSpec &spec, asmgen::Written *info) {
  // Objects, sources and archives share one map, so the prefixes obj, src and lib keep their keys
  // apart.
  std::string key = "src-b" + std::to_string(spec.bytes) + (spec.rv64 ? "-64" : "-32") +
                    (spec.debug_directives ? "-g" : "");
  auto found = made.find(key);
  if (found == made.end()) {
    Made m;
    m.path = work_folder() + "/" + key + ".s";
    std::string error;
    if (!asmgen::write_source(m.path, spec, &m.source, &error)) give_up(error);
    found = made.emplace(key, m).first;
  }
  if (info != nullptr) *info = found->second.source;
  return found->second.path;
}

const std::string &archive_file(const objgen::ArchiveSpec &spec, objgen::Written *info) {
  std::string key = "lib-m" + std::to_string(spec.members) + "-y" +
                    std::to_string(spec.symbols_per_member) + "-w" +
                    std::to_string(spec.words_per_member);
  auto found = made.find(key);
  if (found == made.end()) {
    Made m;
    m.path = work_folder() + "/" + key + ".a";
    std::string error;
    if (!objgen::write_archive(m.path, spec, &m.info, &error)) give_up(error);
    found = made.emplace(key, m).first;
  }
  // A file already made answers from its record, so callers get the same counts either way.
  if (info != nullptr) *info = found->second.info;
  return found->second.path;
}

ReadCount read_count(int pid) {
  ReadCount r;
  std::string path = pid == 0 ? std::string("/proc/self/io") : "/proc/" + std::to_string(pid) + "/io";
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return r;
  char line[128];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long v = 0;
    // sscanf gives 1 only when the literal name matched too, so other lines of the file are passed
    // over.
    if (std::sscanf(line, "rchar: %llu", &v) == 1) r.bytes = v;
    else if (std::sscanf(line, "syscr: %llu", &v) == 1) r.calls = v;
  }
  std::fclose(f);
  return r;
}

uint64_t file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Files go first because rmdir takes only an empty folder. Clearing the state lets this run twice,
// but it also ends the life of every reference that object_file, source_file and archive_file
// returned.
void remove_files() {
  for (auto &entry : made) unlink(entry.second.path.c_str());
  made.clear();
  for (const std::string &path : others) unlink(path.c_str());
  others.clear();
  if (!folder.empty()) rmdir(folder.c_str());
  folder.clear();
}

int spawn_quiet(const char *program, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program));
  // The pointers borrow from args, which outlives the posix_spawn call; the null after them ends
  // the list.
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a path; it returns an error number
  // instead of setting errno.
  int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<int>(pid) : -1;
}

}  // namespace bench
