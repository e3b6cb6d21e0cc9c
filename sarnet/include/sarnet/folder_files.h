// Files made in a folder reached through its descriptor: a folder that
// another user can write may have a part of a path renamed away and a
// symbolic link put in its place at any moment, so what a run makes there
// (an extracted member, the member folder of an archive copy and the files in
// it) is named only relative to the folder's open descriptor, and its
// clean-up goes through that descriptor too.
#pragma once

// Opens the folder name below dirfd (AT_FDCWD: the current folder) for
// lookups, never through a symbolic link at name. -1 with errno (ELOOP for a
// link, ENOTDIR for anything but a folder) on failure.
int folder_open_below(int dirfd, const char *name);

// Makes a new file (mode 0600, exclusively, never through a link) or folder
// (mode 0700) named "st" plus six random characters in the folder of dirfd,
// and lists it as a temporary of this run, to be removed through dirfd by the
// exit hook and the termination-signal handlers (dirfd must stay open until
// the temporary is removed or forgotten; they reach it as
// /proc/self/fd/DIRFD/NAME, and as folder_path/NAME only on a host without
// /proc: folder_path is the path dirfd was opened by, null for the current
// folder). The termination signals are held
// off from before the name exists until it is listed. Answers the new name
// (caller frees) and, for a file, its descriptor in *fd, open for reading and
// writing and close-on-exec; null with errno on failure.
char *folder_temp_create(int dirfd, const char *folder_path, bool directory, int *fd);

// The name that reaches name in the folder of dirfd through the descriptor
// (/proc/self/fd/DIRFD/NAME; folder_path/NAME on a host without /proc), for
// a file this run opens again by name while dirfd stays open. Caller frees.
char *folder_entry_name(int dirfd, const char *folder_path, const char *name);

// Lists name (a file of this run in the folder of dirfd) as a temporary, as
// folder_temp_create does for its own.
void folder_temp_add(int dirfd, const char *folder_path, const char *name, bool directory);

// Takes name in the folder of dirfd off the list, leaving it as it is (it was
// renamed into place).
void folder_temp_forget(int dirfd, const char *folder_path, const char *name);

// Removes name from the folder of dirfd now (an ordinary file, or an empty
// folder) and takes it off the list.
void folder_temp_remove(int dirfd, const char *folder_path, const char *name, bool directory);
