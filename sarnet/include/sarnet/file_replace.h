// Finishing a replacement: the tools never write a destination in place; they
// write a temporary file beside it (create_temp_file of tool_helpers.h on the
// path replace_target_path answers) and move it over the destination here.
#pragma once

struct stat;

// New text (caller frees): the file a replacement of target must land on, so
// the temporary file is made in the same directory (ostrum_output_plan). A
// symbolic link is followed to the file it names, existing or not, so the link
// stays and its file is replaced; anything else is the target itself.
char *replace_target_path(const char *target);

// Sets path's access and modification times from record. On failure the
// non-fatal "<path>: cannot set time: <reason>" and false; the caller decides
// whether that fails its run.
bool apply_file_times(const char *path, const struct stat *record);

// Moves source over target (followed through a symbolic link as above) with a
// single rename, so the target is either the old file or the new one, never
// missing. The permission bits (and, where permitted, the owner) of the old target
// go onto source first; a new target gets 0666 plus the execute bits source
// already has, less the umask. Answers 0; on failure prints "unable to rename
// '<target>'; reason: <reason>", deletes source, leaves the target as it was
// and answers non-zero; a target that is no longer absent or an ordinary file
// is never renamed over. keep_dates is accepted for callers' symmetry: times
// are applied by the caller before the rename.
int rename_over_target(const char *source, const char *target, bool keep_dates);
