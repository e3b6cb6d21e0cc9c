// The generated inputs of the benchmarks: made on first use in a private
// temporary folder, shared by every case that asks for the same file, and
// removed when the run ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asmgen.h"
#include "objgen.h"

namespace bench {

// Path of an object made from `spec` (made now if this run has not made it).
// Aborts the run with a message when the file cannot be made.
const std::string &object_file(const objgen::ObjectSpec &spec, objgen::Written *info = nullptr);
const std::string &archive_file(const objgen::ArchiveSpec &spec, objgen::Written *info = nullptr);
// Path of an assembly source made from `spec`, made now when new.
const std::string &source_file(const asmgen::SourceSpec &spec, asmgen::Written *info = nullptr);

// Path of `name` in this run's private folder (made on first use); the file
// is removed with the folder.
std::string work_path(const std::string &name);

// Removes every file made and the folder (also done at normal exit).
void remove_files();

// What a process has read through system calls so far (/proc/PID/io; PID 0
// for this process): bytes and read calls. Zero when the host does not say.
struct ReadCount {
  uint64_t bytes = 0;
  uint64_t calls = 0;
};
ReadCount read_count(int pid = 0);

// Size of a file in bytes (0 when it cannot be found).
uint64_t file_size(const std::string &path);

// Starts a program with its standard output and error thrown away; its process
// id, or -1 when it could not be started. The caller reaps it.
int spawn_quiet(const char *program, const std::vector<std::string> &args);

}  // namespace bench
