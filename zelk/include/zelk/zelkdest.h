// The files a link writes (the -o output, the import library, the map and the dependency
// file) and how they reach their names. An ordinary file, or a name not yet taken, is
// replaced by a temporary beside it renamed over it once the link has succeeded; so is a
// symbolic link at the name, itself, and the file it names stays as it was (ostrum_output_plan;
// a device reached through trusted links is written into). A device, FIFO or socket is never replaced:
// a side output is written straight to it, and the -o output (whose writer reads back what
// it wrote) is built in a temporary under $TMPDIR and copied into it at the end. The
// temporaries are ostrum's (ostrum/outputs.h): each is recorded as it is made, so the exit
// hook and the handlers of the termination signals remove it.
#pragma once

#include <cstdio>

struct vexa;

struct zelk_dest {
  const char *name;       // the name the command line gave (for messages)
  char *target;           // the file the bytes end in: name, or the device trusted links lead to
  char *temp;             // the temporary carrying the bytes, or null when written straight
  bool copy_at_end;       // the temporary's bytes are copied into a special file at the end
};

// Prepares `d` for writing `name` and answers the descriptor the bytes go to (a temporary,
// O_EXCL and 0600, or the special file itself), or -1 with errno set (a directory gives
// EISDIR). `read_back`: the writer reads what it wrote, so a special file gets a temporary
// under $TMPDIR copied into it by zelk_dest_commit.
int zelk_dest_open(zelk_dest *d, const char *name, bool read_back);
// The same through stdio, for the text outputs; null with errno set.
FILE *zelk_dest_fopen(zelk_dest *d, const char *name);
// Flushes and closes a stream of zelk_dest_fopen. A failed write or close prints
// "error writing <name>: <reason>", marks the link failed and answers false.
bool zelk_dest_fclose(zelk_dest *d, FILE *stream);
// Puts the written bytes in place: renames the temporary over the target with `mode`, or
// copies it into the special file. False after printing "cannot write <name>: <reason>";
// the temporary is gone either way.
bool zelk_dest_commit(zelk_dest *d, unsigned mode);
// Removes the temporary of an output that is not kept (safe to call twice).
void zelk_dest_discard(zelk_dest *d);
// Whether the file the bytes end in is written through a temporary renamed over it (an
// ordinary file or a new name), as opposed to a special file.
bool zelk_dest_replaces(const zelk_dest *d);

// Records the identity (device and inode) of a file the link reads, so that no output may
// replace it. `fd` >= 0 is asked instead of the name.
void zelk_note_input_identity(const char *path, int fd = -1);
// Whether replacing `path` (an output's target, as ostrum_output_plan gives it) would
// replace a file the link read: `path` itself is that file, not a symbolic link to it,
// which is replaced and leaves the input as it was. (Whether two outputs are one file is
// ostrum_output_same_file.)
bool zelk_dest_is_input(const char *path);
