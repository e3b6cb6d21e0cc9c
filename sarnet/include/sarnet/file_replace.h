// Finishing a replacement: the tools never write a destination in place; they
// write a temporary file beside it (create_temp_file of tool_helpers.h on the
// path replace_target_path answers) and move it over the destination here.
#pragma once

struct stat;

// New text (caller frees): the file a replacement of target must land on, so
// the temporary file is made in the same directory
// (ostrum_output_plan_through_links), for a file edited in place. A symbolic
// link the rule for links lets the edit follow is followed to the file it
// names, so the link stays and its file is replaced; a link that leads to
// nothing, and anything else, is the target itself.
char *replace_target_path(const char *target);
// The same for a new output (ostrum_output_plan): a link at the name is
// replaced itself, and the text is the name.
char *new_output_path(const char *target);

// True after "'<link>': not following a symbolic link that belongs to
// neither you, root nor the owner of the file it leads to" (non-fatal) when a
// link at target, for a file edited in place, or on the way of its folder in
// a shared sticky folder may not be followed
// (ostrum_output_plan_through_links): the caller then writes nothing and
// fails its run.
bool refuse_foreign_output_link(const char *target);
// The same for a new output, whose link at the name is replaced and never
// followed (ostrum_output_plan): only a link on the way is refused.
bool refuse_foreign_new_output_link(const char *target);
// Prints that refusal for link (non-fatal), its control characters shown as ^X.
void report_foreign_link(const char *link);

// Sets path's access and modification times from record: through the
// descriptor of a temporary of this run, by name only for a file written as
// it is. On failure the non-fatal "<path>: cannot set time: <reason>" and
// false; the caller decides whether that fails its run.
bool apply_file_times(const char *path, const struct stat *record);

// Moves source, a temporary of this run made beside target (a new output: a
// link at target is replaced itself, as new_output_path says), over target
// with a single rename through the folder it was made in, so the target is
// either the old file or the new one, never missing. The new file is the
// running user's with the mode a new file gets (0666 plus the execute bits
// source has, less the umask): an output made from other inputs. A target
// that is the user's or root's link to a device or FIFO is written into: the
// temporary's bytes are copied in and the temporary removed. Answers 0; on
// failure prints "unable to rename '<target>'; reason: <reason>", deletes
// source, leaves the target as it was and answers non-zero; a target that is
// no longer absent or an ordinary file is never renamed over. keep_dates is
// accepted for callers' symmetry: times are applied by the caller before the
// rename.
int rename_over_target(const char *source, const char *target, bool keep_dates);
// The same for a run that edits target in place (strip FILE, the archiver on
// the archive it names; a link followed as replace_target_path says): the new
// file keeps the old one's owner and group where permitted and its permission
// bits, less the write bits of group and others when the old file is another
// user's.
int rename_over_edited_target(const char *source, const char *target, bool keep_dates);
// The same for a file checked once for its edit (ostrum_edit_place_check), whose temporary
// source was made in the folder that check reached: renamed over the check's landing in that
// folder, never by looking the name up again. The message names target.
int rename_over_checked_target(const char *source, const char *target, const char *landing);
