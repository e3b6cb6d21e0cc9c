// The version banner every program of the suite prints for -v/--version.
#pragma once

// The package label with its version, printed by the banner and by listings.
extern const char tool_version_label[];

// Prints "Tolmer <program> <label>" and the notice lines on standard output
// and ends the process with status 0.
[[noreturn]] void print_tool_version(const char *program_word);
