// The line hook both CTF displays hand the CTF library: each dump line gets
// an indentation in front.
#pragma once

// New text of prefix (a char text) followed by line, or line itself when
// that cannot be allocated.
char *prefix_ctf_dump_line(int part, char *line, void *prefix);
