// Separate debug files: the debug link, the alternate debug link and the build id, the
// search that finds the separate file, and the CRC-32 that checks it.
#pragma once

#include <cstdint>

#include <vexa/types.h>

// A build id, allocated in the handle's pool with its bytes directly behind the record.
struct vexa_build_id {
  uint64_t length;
  uint8_t *data;
};

// The reflected CRC-32 (polynomial 0xEDB88320); starting from 0 over a whole file gives the
// standard CRC-32 of the file.
uint32_t vexa_crc32_update(uint32_t crc, const uint8_t *buffer, uint64_t length);

// Heap text with the debug file name (the caller frees it) and the wanted CRC, or null.
char *vexa_read_debuglink(vexa *handle, uint32_t *crc);
// Heap text with the alternate file name, its build id in a new heap block, or null.
char *vexa_read_debugaltlink(vexa *handle, uint64_t *build_id_length, uint8_t **build_id);
const vexa_build_id *vexa_read_build_id(vexa *handle);

// Heap paths of the separate files, or null. A null debug directory means ".".
char *vexa_find_debuglink_file(vexa *handle, const char *debug_dir);
char *vexa_find_debugaltlink_file(vexa *handle, const char *debug_dir);
char *vexa_find_build_id_debug_file(vexa *handle, const char *debug_dir);

// The file a search checked, as its descriptor showed it: a reader opens the path the
// search found only as this same file, unchanged, so nothing put at the name after the
// check is read in its place.
struct vexa_debug_file_identity {
  uint64_t device, inode;
  int64_t size, mtime;
};
char *_vexa_find_debuglink_file_checked(vexa *handle, const char *debug_dir, vexa_debug_file_identity *identity);
char *_vexa_find_debugaltlink_file_checked(vexa *handle, const char *debug_dir,
                                           vexa_debug_file_identity *identity);
char *_vexa_find_build_id_debug_file_checked(vexa *handle, const char *debug_dir,
                                             vexa_debug_file_identity *identity);
// The found path opened for reading as an ordinary file that is the one checked; null (as
// for a file not found) when the name holds another file by now.
vexa *_vexa_open_checked_debug_file(const char *path, const vexa_debug_file_identity *identity);

// The copier's side: a new, empty .gnu_debuglink section sized for the path's base name,
// then its contents (base name and the CRC-32 of the file at path).
vexa_section *vexa_add_debuglink_section(vexa *handle, const char *path);
bool vexa_fill_debuglink_section(vexa *handle, vexa_section *section, const char *path);
