// Writing output files so that a failed or interrupted run never leaves a
// damaged file behind: the one decision of how an output name is written, the
// temporary file beside it that is renamed over it at the end, and the list of
// temporaries that the exit hooks and the termination signals remove.
#pragma once

#include <cstddef>
#include <cstdio>

struct stat;
struct timespec;

// How an output name is written.
enum ostrum_output_way {
  // Absent or an ordinary file: written to a temporary beside it, renamed over it.
  OSTRUM_OUTPUT_REPLACE,
  // A device, FIFO, socket or a descriptor the process holds: written into
  // through its name (ostrum_output_open_direct), never renamed over nor
  // removed (an output of /dev/null must not replace /dev/null).
  OSTRUM_OUTPUT_DIRECT,
  // A directory, a loop of links, or a name that cannot be looked up; errno
  // holds the reason.
  OSTRUM_OUTPUT_REFUSED,
  // A symbolic link the run may not follow (errno EPERM): *landing names that
  // link, and nothing may be written through it. Met on the way of the
  // folder part of a name in a shared sticky folder, or at the name of a
  // file edited in place.
  OSTRUM_OUTPUT_FOREIGN_LINK,
};

// What a refusal of a link says after the link's name, in every program:
// "'<link>': " then this text.
#define OSTRUM_FOREIGN_LINK_TEXT \
  "not following a symbolic link that belongs to neither you, root nor the owner of the file it leads to"

// Decides how the output name of a new output is written. *landing (new
// text, caller frees) is the file the output lands on. A symbolic link at the
// name is replaced itself, whoever's it is, and the file it names stays as it
// was; only a chain of links that are each the running user's or root's and
// that ends in a character device, FIFO or socket, or in a descriptor of the
// process (/dev/stdout through /proc/self/fd/1 to a pipe or a file), is
// written into (OSTRUM_OUTPUT_DIRECT, *landing the name itself). Every link on
// the way of the folder part is followed only as ostrum_open_folder_checked
// says: a refused one gives OSTRUM_OUTPUT_FOREIGN_LINK. So does a file that
// would be written into when any link on the way of the name's folders (or
// of the folders a link's text leads through) is neither the user's nor
// root's: *landing is then that link. After the folder part, every look goes
// through the descriptor of the folder reached, and a link's owner and text
// are read from the one link held open.
ostrum_output_way ostrum_output_plan(const char *name, char **landing);
// The same for a program that edits the file a link names in place (the
// copier with one operand, the archiver on its archive, the header editor): a
// symbolic link is followed to the file at the end of its chain (a relative
// link read from the link's own folder) when every link of the chain is the
// running user's, root's or the owner's of that file; another user's link
// gives OSTRUM_OUTPUT_FOREIGN_LINK. A chain that ends in nothing is a new
// output: the link at the name is replaced, as ostrum_output_plan says.
ostrum_output_way ostrum_output_plan_through_links(const char *name, char **landing);
// The status of the file the last plan ended at, as the plan found it (the
// file at the end of a followed chain of links, or the file at the name):
// false when it ended in nothing. An open of the landing is the planned file
// only when its descriptor is this file by device and inode.
bool ostrum_output_planned_file(struct stat *st);
// The file an edit in place works on, as one check of its name found it
// (ostrum_edit_place_check): the plan ostrum_output_plan_through_links makes,
// with the folder the file's last name part lies in held open as the check
// reached it. Every step after the check goes through that folder, never
// through the name again: the open of the file (ostrum_edit_place_open, in
// ostrum/files.h), its temporary (ostrum_edit_place_temp) and the rename of
// the temporary over it (ostrum_temp_commit_in_place with landing, through
// the temporary's folder, which is this one). A folder link on the way
// swapped after the check then changes nothing of what is read or written.
struct ostrum_edit_place {
  ostrum_output_way way;  // as the plan answered
  int error;              // the errno it left (the reason of a refusal)
  char *landing;          // as the plan gives it (the link refused, for FOREIGN_LINK)
  bool found;             // a file was there: file holds its status (not following a link there)
  struct stat *file;
  int folder;             // the folder it lies in (an O_PATH descriptor), or -1 when nothing was found
  char *base;             // its last name part in that folder
  char *name;             // the name checked, for a check made anew (ostrum_edit_place_open)
};
// Checks name for an edit in place and fills place; the plan's way.
ostrum_output_way ostrum_edit_place_check(const char *name, ostrum_edit_place *place);
// Makes a temporary (ostrum_temp_create_at) in the folder of place, shown
// beside landing: null with errno when place holds no folder or the
// temporary cannot be made. fd as ostrum_temp_create_beside gives it.
char *ostrum_edit_place_temp(const ostrum_edit_place *place, int *fd);
// Frees what place holds (the folder descriptor closed); place is then empty.
void ostrum_edit_place_release(ostrum_edit_place *place);

// The link the last plan or checked folder open refused (the text it was
// reached by), or null.
const char *ostrum_refused_link();
// The first link that the last ostrum_open_folder_checked followed and that is neither the
// running user's nor root's (the text it was reached by), or null: a device, FIFO or socket
// found through that folder is no output (ostrum_output_plan refuses such a name the same way).
const char *ostrum_untrusted_link();
// The reason an output could not be opened, for a message: after a refused
// link (EPERM), "'<link>': " and OSTRUM_FOREIGN_LINK_TEXT, the link's control
// characters shown as ^X; otherwise the system's text for error.
const char *ostrum_output_error(int error);
// Opens the folder named (empty or null: the current one) for reading,
// following links one part at a time; a link that lies in a folder anyone
// may write and that is sticky (as /tmp is) is followed only when it is the
// running user's, root's or the owner's of the folder it leads to, whatever
// the machine's own setting of that rule. -1 with errno: EPERM for a refused
// link (ostrum_refused_link names it).
int ostrum_open_folder_checked(const char *folder);
// Opens an output ostrum_output_plan gave OSTRUM_OUTPUT_DIRECT for writing,
// never creating nor truncating a file: name is planned again, and what that
// plan found is opened through the folder it reached (no link followed at
// the last part but the kernel's own descriptor links), taken only when it
// is that very file: a device, FIFO or socket, or an ordinary file that is
// one the process holds open already (standard output sent to a file),
// written after what it holds. -1 with errno for anything else found there
// (EPERM when the plan now refuses a link, ostrum_refused_link naming it).
// read_too: open for reading as well (a writer that reads back what it
// wrote).
int ostrum_output_open_direct(const char *name, bool read_too);
// Copies the whole of the temporary temp (a file this run made, read through
// the descriptor the list holds) into the output name opens as
// ostrum_output_open_direct does: an output that is written by seeking about
// in it (an object) is built in a temporary and copied into a FIFO or pipe.
// False with errno.
bool ostrum_output_copy_into(const char *temp, const char *name);

// Whether two output names end in one file, each written as ostrum_output_plan
// says: a symbolic link at a name is replaced itself, so it is the link that
// counts, not the file it names. Names that exist are asked of the file
// system: the same ordinary file (or link) by device and inode; a device is
// written into, never replaced, so it collides with nothing. Two names not yet
// taken are the same when their landings are one name in one folder, the
// folder resolved (so "x.o", "./x.o" and "sub/../x.o" agree). A name that
// exists and one that does not are never the same.
bool ostrum_output_same_file(const char *a, const char *b);
// Whether writing output (as ostrum_output_plan says) would replace the file
// that file names, read or written through its links (an input, or the
// output of a program that follows links, ostrum_output_plan_through_links):
// a link at output's name is replaced itself and leaves the file it names as
// it was; otherwise as ostrum_output_same_file.
bool ostrum_output_replaces(const char *output, const char *file);

// Creates an empty file (mode 0600) or a directory (mode 0700) named "st"
// plus six random characters in the directory of path, exclusively and never
// through a link, relative to a descriptor of that folder which the list
// keeps, and records it as a temporary of this run. The termination signals
// are held off from before the name exists until it is recorded, so no
// signal falls between. Answers the new name (caller frees) and, for a file,
// a descriptor of it open for reading and writing in *fd (null fd: none
// given); null with errno on failure. The list keeps the descriptor the
// creation returned until the temporary is committed or removed: its mode,
// owner and times are set through it, it is renamed and removed through the
// folder's descriptor, and its name is never opened again.
char *ostrum_temp_create_beside(const char *path, bool directory, int *fd);
// The same in the folder open as folder (the list keeps its own descriptor
// of it, or one more use of a descriptor it holds already, such as that of
// a directory temporary), shown as folder_text (may be empty) and named name
// (null: "st" plus six random characters; a name given is taken exclusively
// or the call fails with EEXIST).
// folder may be AT_FDCWD, the current folder.
char *ostrum_temp_create_at(int folder, const char *folder_text, const char *name, bool directory, int *fd);
// Lists name in the folder open as folder (held as ostrum_temp_create_at
// holds it) as a temporary of this run that the caller makes itself, before
// or after the call, and so holds no descriptor of: removed through the
// folder's descriptor while it is an ordinary file (a directory: an empty
// one). Answers the text it is listed by (folder_text, then name; caller
// frees), or null with errno.
char *ostrum_temp_record_at(int folder, const char *folder_text, const char *name, bool directory);
// The descriptor the list holds of a temporary made by this run (for a
// directory, the directory itself, to make and reach what is in it through
// it), or -1. It stays the list's: valid until the temporary is committed,
// forgotten or removed.
int ostrum_temp_descriptor(const char *temp);
// The descriptor of the folder the temporary lies in, held as the last one; -1 for none.
int ostrum_temp_folder(const char *temp);
// Sets the access and modification times of a temporary through its
// descriptor (futimens). False with errno.
bool ostrum_temp_set_times(const char *temp, const struct timespec times[2]);

// ostrum_temp_file and ostrum_make_unique_file (ostrum/path.h) whose new file
// is recorded as a temporary of this run in the same step: the termination
// signals are held off from before the file exists until it is recorded.
char *ostrum_temp_file_recorded(const char *suffix);
int ostrum_make_unique_file_recorded(char *tmpl, int suffix_length);

// Records a name this run is about to create (or has created) that must not
// outlive a failed or interrupted run; its folder is opened now, and it is
// removed through that descriptor. The first record registers the exit
// hook and the handlers of the termination signals: every signal whose
// default action ends the process (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
// SIGPWR, SIGSTKFLT and the real-time signals) but for the program's own
// faults and SIGXFSZ. A signal not at its default action then (ignored since
// the run started, or by the program, or handled by it) is left as it is.
// Each handler removes every recorded name, newest first (only while it is
// still the file or directory this run made, a directory only when it is
// empty), then ends the process by the same signal, so the caller sees the
// status it would have.
void ostrum_temp_record(const char *path, bool directory);
// Removes every recorded name now, as the signal handlers do; safe in a
// signal handler (a crash handler calls it before _exit).
void ostrum_temp_remove_all_now();
// Takes the newest record of path off the list, leaving the file alone.
void ostrum_temp_forget(const char *path);
// Removes path now (an ordinary file, or an empty directory) through its
// folder's descriptor and takes it off the list; a name not listed is left
// alone (it is removed already, or it was never this run's).
void ostrum_temp_remove(const char *path);
// Removes the ordinary file whose last part is that of name from the folder
// the temporary temp lies in (the old output a failed run takes away), through
// that folder's descriptor. 0, or -1 with errno.
int ostrum_temp_remove_beside(const char *temp, const char *name);

// Moves the finished temporary over the last part of landing in the folder
// it was made in (landing is the name it was made beside) with one renameat
// through that folder's descriptor, and takes it off the list. A fresh
// output is the running user's with the mode of a new file: 0666 plus the
// execute bits the temporary has, less the umask, whatever the file it
// replaces was. A temporary whose name no longer leads to the file this run
// made is never renamed (ENOENT), and after the rename the name is asked,
// without following a link, whether it is the file this run holds: another
// file there (one put at the temporary's name just before the rename) fails
// the commit with EEXIST, the rename undone where the file system can swap
// two names (the old file, or nothing, at landing again). Runs that commit in
// one folder at once take turns there (an exclusive lock on the folder, given
// up on after about two seconds), and what the swap took from landing is
// removed, whatever it is by then. 0; on failure the temporary is removed,
// landing left as it was, and errno says why (-1). After a successful
// commit the termination signals stay held until the run makes another
// temporary (or calls ostrum_release_held_signals) or ends, so a run whose
// outputs are all in place ends as the success it is and several commits
// in a row are all done or none.
int ostrum_temp_commit(const char *temp, const char *landing);
// The same for a run that edits landing in place (strip FILE, the archiver
// on the archive it names): the new file keeps the old one's owner and group
// where this process may give them, and its permission bits, but for the
// write bits of group and others when the old file is another user's.
// Without an old file, as ostrum_temp_commit.
int ostrum_temp_commit_in_place(const char *temp, const char *landing);
// The same with the permission bits given (the old file's owner is not
// carried over): for an output whose mode follows what it is.
int ostrum_temp_commit_mode(const char *temp, const char *landing, unsigned mode);
// Ends the hold a commit left on the termination signals.
void ostrum_release_held_signals();

// A whole output file written through stdio the safe way: through a temporary
// beside it, or directly for a special file.
struct ostrum_output_file {
  FILE *stream;
  char *temp;     // null when written directly
  char *landing;  // the file replaced
};
// Opens name for writing (ostrum_output_plan decides how). False with errno.
bool ostrum_output_open(ostrum_output_file *file, const char *name);
// Flushes and closes the stream; with keep and no write error the temporary
// replaces the file, otherwise it is removed and the old file stays. False
// with errno when anything written was lost or the replacement failed.
bool ostrum_output_close(ostrum_output_file *file, bool keep);
// Flushes and closes the stream only, leaving the temporary for a close to
// put in place: a run with several outputs finishes writing each before it
// replaces any. False with errno when anything written was lost; the
// temporary is then removed at once and no close puts it in place.
bool ostrum_output_finish(ostrum_output_file *file);
// Closes several outputs of one run together: every stream is finished
// first, and only with keep and all of them written whole are the
// temporaries renamed over their files, in order, with the termination
// signals held off from the first rename to the last; otherwise every
// temporary is removed and every old file stays. A file whose stream is null
// and whose temp is set (one written by other means and closed) is put in
// place like the rest. The index of the first file whose writing or
// replacement failed, with errno (the renames stop there and the remaining
// temporaries are removed), or -1.
long ostrum_output_close_all(ostrum_output_file *files, size_t count, bool keep);

// Makes a write past the file-size limit fail with EFBIG instead of ending the
// process by SIGXFSZ, so a program that writes files reports it as the failed
// write it is ("<file>: File too large"), removes its temporaries and leaves
// the old file as it was. Every program that writes files calls it at start.
void ostrum_ignore_file_size_signal();

// Takes each of descriptors 0, 1 and 2 that the run was started without
// with the null device, opened for the other direction, so that no file this
// run opens (an output, a temporary, an input) is given one of those numbers,
// and the closed stream still fails as a closed one does: writes to standard
// output or error and reads of standard input end in EBADF. Every program
// does this first, through ostrum_set_program_name.
void ostrum_hold_standard_descriptors();

// Makes the exit through ostrum_exit check standard output: when anything
// written there was lost (a full disk, a closed pipe), "<program>: stdout:
// <reason>" goes to standard error and a status of 0 becomes 1.
void ostrum_check_standard_output_at_exit();
// The same check now: true when standard output is sound. A failure is
// reported once; the check at exit then stays quiet but keeps the status.
bool ostrum_standard_output_sound();
// True once a check found standard output unsound.
bool ostrum_standard_output_failed();
