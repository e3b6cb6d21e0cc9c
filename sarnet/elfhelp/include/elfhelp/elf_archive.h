// A small reader of "!<arch>\n" archives and thin archives for the programs
// that do not use the object-file library (the ELF display tool and the header
// editor). It reads the first member header, the symbol index and the
// long-name table, names the current member, and builds display names; the
// caller walks the members itself from `next_header_offset`.
#pragma once

#include <cstdint>
#include <cstdio>

// A member header as stored in the file: ASCII, space-padded.
struct archive_member_header {
  char name[16];
  char date[12];
  char uid[6];
  char gid[6];
  char mode[8];
  char size[10];  // decimal
  char fmag[2];   // "`\n"
};
static_assert(sizeof(archive_member_header) == 60);

inline constexpr uint64_t ARCHIVE_MAGIC_SIZE = 8;
inline constexpr uint64_t ARCHIVE_HEADER_SIZE = 60;

// One open archive; the caller owns it (a second one serves the nested
// archive of a thin archive). File offsets and sizes are kept in 64 bits.
struct archive_reader {
  char *file_name;            // owned copy
  FILE *stream;               // not owned: never closed by free_archive_reader
  uint64_t file_size;
  uint64_t index_count;
  uint64_t *index_array;      // member header offsets, one per index entry
  char *symbol_table;         // the index's names, each ended by a zero
  uint64_t symbol_table_size;
  char *long_names;           // with one extra zero after the table
  uint64_t long_names_size;
  uint64_t nested_origin;     // header offset of the current member in a nested archive; 0 none
  uint64_t next_header_offset;
  bool is_thin;
  bool uses_64bit_index;
  // The symbol index names a member whose header lies at or past the end of
  // the file (read whether or not the index's symbols were asked for): the
  // archive was cut short, and its member walk ends quietly at the cut.
  bool index_past_end;
  // Set by a caller that writes members in place (after open_archive_reader,
  // which clears it): the nested archive a thin member lives in is then
  // opened for reading and writing, so that member can be written too.
  bool nested_for_update;
  // In a nested archive asked for with update: the error that kept it from
  // being opened for writing (it was opened for reading), else 0.
  int update_error;
  archive_member_header header; // the current member header
};

// The member size in a header's decimal size field (leading blanks, an
// optional sign, digits), as the C library reads a long.
int64_t archive_header_size(const archive_member_header *header);

// 0 on success (also for an archive with no members), 1 after a message.
int open_archive_reader(archive_reader *reader, const char *file_name, FILE *stream,
                        uint64_t file_size, bool is_thin, bool read_symbols);
// Reads (or, without read_symbols, skips) the index member whose header is
// current, then reads the header that follows it.
bool read_archive_symbol_index(archive_reader *reader, unsigned entry_width, bool read_symbols);
// One step of a caller's member walk: reads the member header at
// next_header_offset into `header` and moves next_header_offset past it.
// 1 a header with its "`\n" terminator, 0 the end of the archive, -1 after a
// message naming the offset. The end of the file where the archive's size
// says more follows is a file truncated (the archive was cut while it was
// read), never the end.
int read_next_member_header(archive_reader *reader);
// Opens path for reading ("rb"), or with update for reading and writing
// ("r+b"), only when it is an ordinary file (a symbolic link to one
// included), through ostrum_fopen_ordinary(_update): looked at before it is opened, so no device is opened at all,
// opened without waiting for a FIFO put in its place since, and looked at
// again. Null with errno on failure; *not_ordinary is set when the refusal
// was for what the file is.
FILE *open_ordinary_stream(const char *path, bool update, bool *not_ordinary);
// 0 when `nested` holds the archive at path (opening it when needed; with
// update for reading and writing, or for reading only when it cannot be
// written, with the reason in `update_error`), else 1.
int open_nested_archive(archive_reader *nested, const char *path, bool update = false);
// Frees what the reader owns and clears the pointers; the stream stays open.
void free_archive_reader(archive_reader *reader);
// Reads the member header at the file offset and names that member (malloc'd),
// or null after a message (a file truncated, as for the walk, where the
// archive was cut while it was read).
char *read_member_name_at(archive_reader *reader, uint64_t offset, archive_reader *nested);
// The name of the current member (malloc'd), following a thin archive's
// reference into a nested archive; null after a message.
char *archive_member_name(archive_reader *reader, archive_reader *nested);
// The path of a thin archive's member file (malloc'd), relative to the
// archive's directory unless absolute; null after a message.
char *thin_member_path(const char *archive_name, const char *member_name, uint64_t name_length);
// "archive(member)", "archive[member]" or "archive[nested(member)]"
// (malloc'd); null after a message.
char *qualified_member_name(const archive_reader *reader, const archive_reader *nested,
                            const char *member_name);
