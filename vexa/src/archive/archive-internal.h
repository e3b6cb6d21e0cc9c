// Pieces of the archive writer that work on plain values, so that layouts no
// test could afford to write as files (an index with member offsets beyond
// 4 GiB) can still be checked.
#ifndef VEXA_SRC_ARCHIVE_INTERNAL_H
#define VEXA_SRC_ARCHIVE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

// One symbol of an index to render: its name and the position of its member
// in the member chain. Symbols come grouped by member, in chain order.
struct _vexa_index_symbol {
  const char *name;
  size_t member;
};

// Renders the whole index member (header and data) of an archive whose
// members have the data sizes MEMBER_SIZES (thin archives hold no data),
// preceded by a long-name member of LONG_NAMES_MEMBER_SIZE bytes (header
// included, 0 for none). The System V form is used unless a member that
// defines a symbol lies beyond 4 GiB, or FORCE64 is set; then the 64-bit form.
// DATE goes into the header's date field. False with "file too big" when the
// index does not fit the header's size field.
bool _vexa_archive_render_index(std::vector<unsigned char> &out, const uint64_t *member_sizes,
                                size_t member_count, bool thin, uint64_t long_names_member_size,
                                const _vexa_index_symbol *symbols, size_t count, uint64_t string_total,
                                int64_t date, bool force64);

// Header field writers: a number formatted with FORMAT, cut to WIDTH or
// space-filled; and the size field, refused ("file too big") when too long.
void _vexa_archive_fill_field(char *destination, size_t width, const char *format, long number);
bool _vexa_archive_fill_size(char *destination, size_t width, uint64_t size);

// MEMBER_PATH made relative to the directory of ARCHIVE_PATH; the text lives
// in one buffer that stays valid until the next call.
const char *_vexa_archive_relative_member_path(const char *member_path, const char *archive_path);

#endif
