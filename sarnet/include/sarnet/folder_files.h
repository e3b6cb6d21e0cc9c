// Files reached through a folder's descriptor: a folder that another user
// can write may have a part of a path renamed away and a symbolic link put in
// its place at any moment, so what a run makes there (an extracted member,
// the member folder of an archive copy and the files in it) is named only
// relative to the folder's open descriptor. The temporaries among them are
// made and listed for clean-up by ostrum_temp_create_at and
// ostrum_temp_record_at (ostrum/outputs.h), which remove them through that
// descriptor too.
#pragma once

// Opens the folder name below dirfd (AT_FDCWD: the current folder) for
// lookups, never through a symbolic link at name. -1 with errno (ELOOP for a
// link, ENOTDIR for anything but a folder) on failure.
int folder_open_below(int dirfd, const char *name);

// The name that reaches name in the folder of dirfd through the descriptor
// (/proc/self/fd/DIRFD/NAME; folder_path/NAME on a host without /proc;
// folder_path is the path dirfd was opened by, null for the current folder),
// for a file this run opens again by name while dirfd stays open: the
// library reopens a closed member copy by the name it was opened with.
// Caller frees.
char *folder_entry_name(int dirfd, const char *folder_path, const char *name);
