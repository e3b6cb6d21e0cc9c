// Signal numbers, their names ("SIGSEGV") and descriptions ("Segmentation
// fault"), for crash reports and for reporting how a child program ended.
// The numbers are this host's (Linux).
#pragma once

// Builds the name and description arrays when they are missing.
void ostrum_signal_tables_init();
// The highest signal number the tables can answer for.
int ostrum_signal_max();
// The description of signo; "Signal <n>" (in a buffer overwritten by the next
// such call) for a number in range without one; null out of range.
const char *ostrum_signal_text(int signo);
// The name of signo, with the same rules and its own buffer.
const char *ostrum_signal_name(int signo);
// The number whose name is exactly name (case matters); 0 for none or null.
int ostrum_signal_number(const char *name);
// "<message>: <description>\n" on standard error for a number with a
// description, else "<message>: unknown signal\n".
void ostrum_print_signal(int signo, const char *message);
