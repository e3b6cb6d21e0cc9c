// The start shared by the object tools that read files through the library
// and may load its plugin (hoddle, pemmick, sylvo).
#pragma once

// Sets the character-class locale, records the program name (argv[0], else
// default_name) for our messages, the utility library, the object-file
// library and its plugin loader, expands @file arguments, stops with "fatal
// error: libvexa ABI mismatch" when the library differs, and selects the
// default target. Answers the program name.
const char *start_object_tool(int *argc, char ***argv, const char *default_name);

// Flushes standard output at the end of a run. False after the non-fatal
// "stdout: <reason>" when anything written there was lost (a full disk, a
// closed pipe), so the run can end with a failing status instead of 0.
bool finish_standard_output();
