// Unix archives ("!<arch>\n") and thin archives ("!<thin>\n"): the records the
// archive reader keeps, the walk over members and the symbol map, and the
// writer that the archiver and the index builder close their outputs with.
#pragma once

#include <cstdint>

#include <vexa/types.h>

struct ostrum_hash_table;

// The 60-byte member header exactly as it lies in the file: space-filled text
// fields, no terminating NULs.
struct vexa_member_header {
  char name[16];
  char date[12];
  char uid[6];
  char gid[6];
  char mode[8];
  char size[10];
  char terminator[2];  // 0x60 0x0A
};
static_assert(sizeof(vexa_member_header) == 60, "member headers are 60 bytes");

// Attached to every member handle as its member_info: a heap block that also
// holds the copy of the raw header and, for plain and inline names, the name.
struct vexa_member_data {
  vexa_member_header *raw_header;  // copy of the header (inside this block)
  uint64_t data_size;              // member data bytes, an inline name excluded
  uint64_t inline_name_size;       // L of a "#1/L" name, else 0
  const char *name;                // member name (this block or the long-name table)
  int64_t nested_origin;           // thin archives: header offset in the nested archive
  ostrum_hash_table *owning_cache; // the cache this member is entered in, or null
  int64_t cache_key;               // its header position in that cache
};

// One entry of an archive's symbol map: the symbol and the file offset of the
// header of the member that defines it.
struct vexa_map_entry {
  const char *name;
  uint64_t member_position;
};

// The private record (format_data) of an archive handle.
struct vexa_archive_data {
  uint64_t first_member_position;   // header offset of the first ordinary member
  ostrum_hash_table *member_cache;  // member handles by header position, or null
  vexa_map_entry *symbol_map;       // null when the archive has no map
  uint32_t symbol_map_count;
  char *long_names;                 // normalised table, NUL-terminated, or null
  uint64_t long_names_size;
  int32_t index_date;               // BSD index date (write side)
  uint64_t index_date_position;     // file offset of that date field
  // The header offset of the last member that could not be read, and its
  // name when the header still gave one (pool text), so that a program can
  // say which member of a damaged archive it stopped at.
  uint64_t unreadable_member_position;
  const char *unreadable_member_name;
  // The path of the last member of a thin archive refused because it is no
  // ordinary file (pool text), or null.
  const char *refused_member_path;
};

// One symbol gathered for the index of an archive being written: the cell
// that holds its name, the member that defines it and the name's offset in
// the index's string table.
struct vexa_archive_index_entry {
  const char **name;
  vexa *member;
  uint32_t string_offset;
};

// ---- Reading (slot fillers) ----
vexa_probe_cleanup _vexa_archive_probe(vexa *handle);
bool _vexa_archive_prepare(vexa *handle);
bool _vexa_archive_read_index(vexa *archive);
bool _vexa_archive_read_index64(vexa *archive);
bool _vexa_archive_read_bsd_index(vexa *archive);
bool _vexa_archive_read_long_names(vexa *archive);
vexa_member_data *_vexa_archive_read_member_header(vexa *archive);
vexa *_vexa_archive_next_member(vexa *archive, vexa *previous);
vexa *_vexa_archive_member_at_index(vexa *archive, uint32_t index);
int _vexa_archive_member_stat(vexa *member, struct stat *record);
bool _vexa_archive_teardown(vexa *handle);

// Refusals of the vectors that cannot hold archives.
vexa *_vexa_unsupported_next_member(vexa *archive, vexa *previous);
vexa *_vexa_unsupported_member_at_index(vexa *archive, uint32_t index);

// ---- Reading (services) ----
// Next member after PREVIOUS (none: the first); null with VEXA_E_NO_MORE_MEMBERS
// at the end, or "invalid operation" when HANDLE is no readable archive.
vexa *vexa_next_archive_member(vexa *archive, vexa *previous);
vexa *_vexa_archive_member_at_filepos(vexa *archive, uint64_t position);
// After a member walk or lookup failed with anything but "no more archived
// files": true with the header offset of the member that could not be read
// and its name (null when the header gave none); false when no member failed.
bool vexa_archive_unreadable_member(vexa *archive, uint64_t *position, const char **name);
// The path of the member of a thin archive (or of an archive nested in it)
// that the last failed member lookup refused because it is a directory, FIFO
// or device rather than an ordinary file, or null. A FIFO would hold the run
// until another process wrote to it, so such a member is never opened.
const char *vexa_archive_refused_member(vexa *archive);

// Whether every member the archive's symbol index names starts before the
// end of the file. An archive cut short keeps the index of
// the whole, naming members it no longer holds, while its member walk ends
// quietly at the cut; false then, with "malformed archive". True for an
// archive without an index, and when the file's size is not known.
bool vexa_archive_index_within_file(vexa *archive);
// Map iteration: pass all-ones to start; answers the next index (and its entry
// through ENTRY) or all-ones past the end.
uint32_t vexa_archive_next_map_entry(vexa *archive, uint32_t previous, const vexa_map_entry **entry);
vexa *_vexa_archive_cached_member(vexa *archive, uint64_t position);
bool _vexa_archive_cache_member(vexa *archive, uint64_t position, vexa *member);
void _vexa_archive_unlink_from_parent(vexa *member);
// ALT_TERMINATOR: two bytes accepted instead of 0x60 0x0A, or null.
vexa_member_data *_vexa_archive_parse_member_header(vexa *archive, const char *alt_terminator);
// NAME joined to the directory part of the archive's file name (a heap text
// the caller frees), or null on exhaustion.
char *_vexa_archive_member_path(vexa *archive, const char *name);

// ---- Writing ----
bool _vexa_archive_write(vexa *archive);
bool vexa_assign_archive_members(vexa *archive, vexa *first_member);
vexa *vexa_empty_member_handle(vexa *archive);
bool _vexa_archive_build_long_names(vexa *archive, char **table, uint64_t *size, const char **member_name);
bool _vexa_empty_build_long_names(vexa *archive, char **table, uint64_t *size, const char **member_name);
void vexa_dont_truncate_arname(vexa *archive, const char *path, vexa_member_header *header);
void _vexa_empty_fit_member_name(vexa *archive, const char *path, vexa_member_header *header);
bool _vexa_archive_write_index(vexa *archive, uint64_t long_names_size, vexa_archive_index_entry *symbols,
                               uint32_t count, uint64_t string_total);
bool _vexa_archive_write_index64(vexa *archive, uint64_t long_names_size, vexa_archive_index_entry *symbols,
                                 uint32_t count, uint64_t string_total);
bool _vexa_empty_write_archive_index(vexa *archive, uint64_t long_names_size, vexa_archive_index_entry *symbols,
                                     uint32_t count, uint64_t string_total);
bool _vexa_archive_write_member_header(vexa *archive, vexa *member);
bool _vexa_unsupported_write_member_header(vexa *archive, vexa *member);
bool _vexa_archive_compute_index(vexa *archive, uint64_t long_names_size);
bool _vexa_archive_build_name_table(vexa *archive, bool trailing_slash, char **table, uint64_t *size);
