// The line hook both CTF displays hand the CTF library: each dump line gets
// an indentation in front.
#pragma once

// New text of prefix (a char text) followed by line, or line itself when
// that cannot be allocated.
char *prefix_ctf_dump_line(int part, char *line, void *prefix);

// Prints a line of the dump and a line end: its layout (line ends, tabs) is the
// dumper's, the names in it come from the dict, so any other control byte is
// shown as ^X and a byte that forms no character as <XX>.
void print_ctf_dump_line(const char *line);
