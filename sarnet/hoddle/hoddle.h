// hoddle / pemmick: the archiver's settings, shared by the command line, the
// archive operations and the MRI script mode.
#pragma once

#include <ostrum/outputs.h>
#include <cstdio>

struct vexa;

enum archive_operation { OP_NONE, OP_DELETE, OP_REPLACE, OP_TABLE, OP_PRINT, OP_EXTRACT, OP_MOVE, OP_QUICK };
enum insert_position { POS_DEFAULT, POS_BEFORE, POS_AFTER, POS_END };

struct archiver_settings {
  archive_operation operation = OP_NONE;
  bool write_mode = false;  // d, m, q, r: a missing archive may be created
  insert_position position = POS_DEFAULT;
  const char *position_name = nullptr;
  int index_mode = 0;          // -1 no index, 0 default, 1 build one
  int deterministic = -1;      // -1 unset, 0 real dates and ids, 1 zeros
  bool newer_only = false;     // u
  bool preserve_dates = false; // o
  bool show_offsets = false;   // O
  bool verbose = false;        // v
  bool quiet_create = false;   // c
  bool truncate_names = false; // f
  bool full_paths = false;     // P
  bool make_thin = false;      // T
  bool counted = false;        // N
  int count = 0;
  bool script_mode = false;    // M
  bool help = false;
  bool version = false;
  const char *target = nullptr;
  const char *output_dir = nullptr;
  bool interactive = false;    // script mode on a terminal
};

extern archiver_settings archive_settings;
// Raised to 1 by failures that let the run go on (a name not found, an
// unusable member name); the status the run ends with.
extern int archiver_exit_status;

// ---- Archive operations ----
// The archive to work on, read through opened when given (a handle of the
// file opened and checked already), else found and opened by its name.
vexa *open_archive_for_update(const char *archive_name, vexa *opened = nullptr);
// The archive this run edits in place, checked once as the rule for links says: true after
// the refusal of a link that may not be followed ("'LINK': not following ..."), with nothing
// read. Otherwise the check is kept, and the archive is read (open_ordinary_file, the look of
// open_archive_for_update) through the folder it reached and written back there
// (write_archive_file), never looked up by its name again.
bool check_edited_archive(const char *name);
// The check kept for name, or null.
ostrum_edit_place *edited_archive_place(const char *name);
// The same when that check found a file there, else null.
const ostrum_edit_place *edited_archive_file(const char *name);
// Lets the kept check go (a script's archive is saved or dropped).
void forget_edited_archive();
// Closes the folder the kept check holds once the archive's temporary is made there (its
// rename goes through the temporary's own folder): a descriptor less for the members.
void release_edited_archive_folder();
void write_archive_file(vexa *archive);
void extract_member(vexa *member);
void for_each_named_member(vexa *archive, void (*function)(vexa *), char **names, int count);
void print_member_line(vexa *member);
void print_member_contents(vexa *member);
const char *normalise_member_name(const char *name, vexa *archive);
vexa **find_insert_position(vexa **head, insert_position default_position, const char *default_name);
void remove_output_on_exit();
// The operations of the command line, on the archive and the named files.
void delete_members(vexa *archive, char **names, int count);
void move_members(vexa *archive, char **names, int count);
void replace_members(vexa *archive, char **names, int count, bool quick);
// Whether the archive's members, chained in first_member, reach the end of
// the file it was opened on (its size as the descriptor gave it, never asked
// by name again); false with the library error "file truncated" when not.
bool archive_is_complete(vexa *archive);
// Forgets the file the exit hook would remove: it was made good or replaced.
void forget_output_file();
// The end of d, m, q and r that changed nothing: an archive this run found
// missing is written now (empty), an existing one is left as it is.
void finish_unchanged_archive(vexa *archive);
// Opens name for reading as an archive or a member, only when it is an
// ordinary file (a symbolic link to one included): a FIFO would hold the run,
// and a device or FIFO would be stored as whatever it gave. Null with
// *refusal the reason ("is a directory", "is not an ordinary file"), or with
// *refusal null and the library error set.
vexa *open_ordinary_file(const char *name, const char *target, const char **refusal);
// open_ordinary_file, ending the run with status 1 and a message naming the file on failure.
vexa *open_ordinary_file_or_exit(const char *name, const char *target);
// open_ordinary_file_or_exit for a file to be stored as a member. Every file
// named is held until the archive is written: the open-file cache may close
// it meanwhile and reopens it (the same file, or none) for its bytes, so any
// number of them fit a descriptor limit with room for a few files. The
// archive read is never let go: reopened by name it could be another's.
vexa *open_member_input_or_exit(const char *name, const char *target);
// What open_member_input_or_exit does to a file it opened.
void hold_member_input(vexa *file);
// False once the run has failed in a way that must leave every file as it
// was: an error the library printed, or standard output that lost text
// (reported once, here or before).
bool run_still_sound();
// The first member of the chain whose name as the archive would store it
// holds a newline, which no reader can tell from the end of a long name.
const char *member_name_with_newline(vexa *first, bool full_paths, bool thin);
// Whether a member would be stored under an empty name: its header would
// read as the symbol index's, and the member would be lost to every reader.
bool member_name_is_empty(vexa *first, bool full_paths, bool thin);

// The built-in emulation.
struct archiver_emulation {
  void (*usage)(FILE *stream);
  bool (*append)(vexa **link, const char *file_name, const char *target, bool verbose, bool flatten);
  bool (*replace)(vexa **link, const char *file_name, const char *target, bool verbose);
  bool (*claim_argument)(const char *argument);
};
extern const archiver_emulation *archiver_emulation_in_use;
void archiver_emul_usage(FILE *stream);
bool archiver_emul_append(vexa **link, const char *file_name, const char *target, bool verbose, bool flatten);
bool archiver_emul_replace(vexa **link, const char *file_name, const char *target, bool verbose);
bool archiver_emul_claim_argument(const char *argument);

// ---- MRI scripts ----
// Reads the script on standard input to its end; 0 accepted, 1 abandoned
// during error recovery, 2 the parser's stack could not grow.
int archive_script_parse();

// ---- the programs' entries ----
// main() of hoddle (the archiver) and of pemmick (the index builder); tests call them in a
// forked process as well.
int hoddle_main(int argc, char **argv);
int pemmick_main(int argc, char **argv);
