// Helpers shared by the object tools that link the object-file library:
// program-prefixed messages, reports of the library's last error, the default
// target, the target and architecture listings, the version banner, the input
// file check, address arguments, archive member lines, symbol versions and
// temporary files.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <elfhelp/version.h>
#include <ostrum/files.h>

struct vexa;
struct vexa_section;
struct vexa_symbol;

// The program name printed in front of every message; set by the tool's main.
// The text is kept, not copied.
void tool_set_program_name(const char *name);
const char *tool_program_name();

// Flushes standard output, then prints "<program>: <message>\n" on standard error.
void tool_report(const char *format, va_list args);
// tool_report; the caller decides the exit status.
void tool_nonfatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// tool_report, then ends the process through ostrum_exit(1).
[[noreturn]] void tool_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// From now on notes every message of the library that calls itself an error
// (vexa_message_is_error), passing it on to the handler installed before. A
// reader that lists what it can of a file after such a message still ends
// with a failing status.
void tool_watch_library_errors();
// True once a watched library message was an error.
bool tool_library_error_seen();

// "<program>: <text>: <library error text>" (or without text), after flushing
// standard output; "cause of error unknown" when the library holds no error.
void report_library_error(const char *text);
// report_library_error, then ends the process with status 1.
[[noreturn]] void fatal_library_error(const char *text);
// "<program>: <file>[<section>]: <message>: <library error text>"; with a handle
// and no file name the file is named archive(member) where that applies.
void report_object_error(const char *file_name, vexa *handle, vexa_section *section,
                         const char *format, ...) __attribute__((format(printf, 4, 5)));
// After a member walk of ARCHIVE stopped with an error other than the end of
// the members: "<program>: <archive>(<member>): <library error text>", or
// "<program>: <archive>: member at 0x<offset>: <library error text>" when the
// damaged header gives no name.
void report_archive_member_error(const char *archive_name, vexa *archive);
// "<program>: <archive>(<member>): <library error text>" for a member that
// could not be read, a thin archive's member too (whose own name is the file
// it names), so the message names both the archive and the member.
void report_unreadable_member(const char *archive_name, vexa *member);
// report_archive_member_error, then ends the process with status 1.
[[noreturn]] void fatal_archive_member_error(const char *archive_name, vexa *archive);
// Whether the archive's symbol index names only members its file holds
// (vexa_archive_index_within_file). When it does not, the archive was cut
// short and says so: "<program>: warning: <name>: the archive index names a
// member past the end of the file" for a program that only reads it and goes
// on with the members there are, the same without "warning: " for one that
// would write or link what is left as if it were the whole (which then fails).
bool check_archive_index(const char *archive_name, vexa *archive, bool only_reading);

// The triplet whose default object format the tools use.
extern const char tool_default_triplet[];

// Makes the configured triplet's target the library's default; fatal when refused.
void select_default_target();
// "<program>: Matching formats: a b ...\n" on standard error.
void print_matching_formats(char **names);
// "<program>: supported targets: ..." (or "Supported targets: ...") on stream.
void print_supported_targets(const char *program_name, FILE *stream);
void print_supported_architectures(const char *program_name, FILE *stream);
// The target-by-architecture listing of -i; answers the exit status (0 or 1).
int print_target_arch_matrix();

// Size of the file at path (0 or more), or -1 after a warning (none for a
// missing path argument).
int64_t check_input_file_size(const char *path);
// The whole of the ordinary file an option names, in a new C-library block
// with a NUL after its *size bytes. A folder, a FIFO or a device ends the run
// with "Error: 'NAME' is a directory" or "... is not an ordinary file"; a
// name that cannot be opened or read answers null with errno set, for the
// caller's own message.
char *tool_read_named_file(const char *path, size_t *size);

// Whether the file at path has something to read: check_input_file_size above
// 0. An empty file is reported as such ("Error: the input file '<path>' is
// empty"), since nothing else would say why the run fails.
bool input_file_has_contents(const char *path);
// That report of an empty input file, for a check made on its descriptor.
void tool_report_empty_input(const char *path);
// The input file at path opened once for reading as a handle of target: the
// checks and messages of check_input_file_size, made again on the descriptor
// opened, which is the one read (a FIFO, a device or another file put at the
// name between the look and the open is refused or never read). *size is -1
// after a refusal's message, 0 for an empty file (no message, no handle), the
// file's size otherwise; a null handle then means the open itself failed
// (the library's error says why, for the caller's message). A status, when
// given, receives what that descriptor's fstat found whenever *size is the
// file's size (its times, for a copy that keeps them). With place (a file
// edited in place, checked by ostrum_edit_place_check), the checks are made
// on what that check found and the file is opened through the folder it
// reached, never by the name again.
vexa *tool_open_input_file(const char *path, const char *target, int64_t *size,
                           struct stat *status = nullptr, struct ostrum_edit_place *place = nullptr);
// tool_open_input_file with input_file_has_contents's report of an empty file;
// *reported says a null handle was reported already (the check refused it).
vexa *tool_open_input_with_contents(const char *path, const char *target, bool *reported,
                                    struct ostrum_edit_place *place = nullptr);

// Makes the heap ready for the records of the largest of the named ordinary
// files (about twice its size: the library builds some hundreds of bytes a
// section and a symbol, once for each format it tries), so that a reader of
// a large object does not take a trap per fresh page. Only sizes are asked;
// nothing is opened or reported.
void tool_prepare_heap_for_inputs(char *const *paths, int count);
// The whole text as an unsigned number (0x hex, 0 octal, else decimal); fatal
// "<option>: bad number: <text>" otherwise.
uint64_t parse_address_arg(const char *text, const char *option_name);

// "<mode> <uid>/<gid> <size> <date> " (verbose, when the status is known), the
// member name, " 0x<origin>" (offsets, when not 0), newline.
void print_archive_member_line(FILE *stream, vexa *member, bool verbose, bool offsets);
// Ten characters: file type then the nine permission characters.
void format_mode_string(uint32_t mode, char out[10]);
// "archive(member)" for a member of a normal archive, else the handle's own
// name. The text lives until the next call.
const char *archive_qualified_name(vexa *handle);
// False for absolute names and names with a ".." component.
bool archive_member_path_is_safe(const char *name);
// New text: the directory part of path followed by "stXXXXXX" (caller frees).
char *temp_name_in_dir(const char *path);
// A newly created empty file (mode 0600) next to path, made exclusively and
// never through a link, listed as a temporary (temp_files.h); its name
// (caller frees) or null with errno. The list keeps the descriptor it was
// made with (ostrum_temp_descriptor): the file is written through a copy of
// it and never opened again by its name.
char *create_temp_file(const char *path);
// A newly created directory next to path, listed as a temporary; its name
// (caller frees) or null with errno. The list keeps a descriptor of it
// (ostrum_temp_descriptor) to make and remove what goes in it
// (ostrum_temp_create_at).
char *create_temp_dir(const char *path);

// The version a listing shows after a symbol's name (in its base form when
// base_version is set), and in *hidden whether it follows one '@' rather than
// two. Null for section and synthetic symbols and for files without version
// tables. A symbol of the undefined section is a reference: the version it
// names is one it needs (.gnu.version_r), never a default version it defines,
// so it always takes one '@', whatever its version index says.
const char *tool_symbol_version(vexa *handle, vexa_symbol *symbol, bool base_version, bool *hidden);

// A symbol whose name the library could not read (it has reported why: a
// string table that is no string table, an offset past its end) is listed
// under "<corrupt>", and a run that lists one fails.
// The name to show for a symbol's name as the library gave it.
const char *tool_shown_symbol_name(const char *name);
// Whether any of the first count symbols (the array may end early with a
// null entry) is one the library could not name.
bool tool_has_unnamed_symbol(vexa_symbol *const *symbols, int64_t count);
