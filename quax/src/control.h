// Directives that steer assembly rather than store data: stopping and
// reporting, macro definition and repetition, source inclusion, generic
// section switching, .func and the line-file directives; and the include
// directory list shared with .incbin.
#pragma once

#include <string>
#include <vector>

// -I: the first call makes the list "." followed by path; later calls append.
void add_include_directory(const char *path);
// The include directories in search order (empty without any -I).
const std::vector<std::string> &include_directory_list();
// Records a file read through .include or .incbin for the dependency output.
void note_dependency(const char *path);
// The files recorded so far, in order.
const std::vector<std::string> &dependency_list();
// Forgets the directories, the dependencies and the open .func (tests).
void control_reset();
