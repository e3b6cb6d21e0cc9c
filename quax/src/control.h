// Directives that steer assembly rather than store data: stopping and
// reporting, macro definition and repetition, source inclusion, generic
// section switching, .func and the line-file directives; and the include
// directory list shared with .incbin.
#pragma once

#include <cstdint>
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

// Handlers (their argument selects among the directives each serves).
void pseudo_abort(int);
void pseudo_end(int);
void pseudo_err(int);
void pseudo_error_warning(int is_error);
void pseudo_fail(int);
void pseudo_print(int);
void pseudo_mri(int);
void pseudo_macro(int);
void pseudo_stray_end(int is_endr);
void pseudo_mexit(int);
void pseudo_purgem(int);
void pseudo_rept(int);
void pseudo_irp(int per_character);
void pseudo_altmacro(int on);
void pseudo_include(int);
void pseudo_linkonce(int);
void pseudo_func(int is_end);
void pseudo_appfile(int appfile);
void pseudo_linefile(int appline);
void pseudo_ignore(int);

// Collects a body up to its end word and reads it count times.
void repeat_body(int64_t count, const char *start, const char *end);
// repeat_body in which each copy's first occurrence of the expander becomes
// the copy's index, counting down from count-1 to 0 (a service for targets).
void do_repeat_with_expander(int64_t count, const char *start, const char *end,
                             const char *expander);
// Leaves the conditional state of the current expansion and takes the next
// input buffer extra+1 times (a service for targets).
void leave_repetition(int extra);
// Records the source file name for the dependency output and the file symbol.
void note_source_file(const char *name, bool appfile);
// Installs the macro processor's hook into the reader.
void control_set_up();
