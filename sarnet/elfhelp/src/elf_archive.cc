// The archive reader of the programs that read ELF files without the
// object-file library.
//
// Every count, size and offset comes from the file and is checked against what
// the file holds before it is used: an index count is compared with the bytes
// left before it is multiplied, tables are never allocated larger than the
// file, and offsets stay 64-bit so that a large archive cannot wrap them.

#include <elfhelp/elf_archive.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/chars.h>
#include <ostrum/files.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>

namespace {

// The decimal number at the start of a fixed-width header field, read the way
// the C library reads a long: leading blanks, an optional sign, then digits.
int64_t decimal_field(const char *field, size_t width) {
  size_t i = 0;
  while (i < width && ostrum_char_is(field[i], OSTRUM_CHAR_SPACE)) ++i;
  bool negative = false;
  if (i < width && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  int64_t value = 0;
  // Ten digits at most fit any field of the header, so this cannot overflow.
  for (; i < width && ostrum_char_is(field[i], OSTRUM_CHAR_DIGIT); ++i) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
}

bool name_is(const archive_member_header &header, const char *text) {
  return std::memcmp(header.name, text, sizeof header.name) == 0;
}

// Reads a whole member header; answers the octets read (0 to 60).
size_t read_header(archive_reader *reader) {
  size_t got = std::fread(&reader->header, 1, sizeof reader->header, reader->stream);
  if (got != sizeof reader->header) std::memset(&reader->header, 0, sizeof reader->header);
  return got;
}

// Octets of the file from `offset` to its end (0 past the end).
uint64_t bytes_left(const archive_reader *reader, uint64_t offset) {
  return offset < reader->file_size ? reader->file_size - offset : 0;
}

bool seek_to(FILE *stream, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

char *copy_text(const char *text, size_t length) {
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Unsigned decimal digits of `text` from `*at` (stopping before `end`).
uint64_t digits_at(const char *text, size_t *at, size_t end) {
  uint64_t value = 0;
  while (*at < end && ostrum_char_is(text[*at], OSTRUM_CHAR_DIGIT)) {
    if (value <= (UINT64_MAX - 9) / 10) value = value * 10 + static_cast<uint64_t>(text[*at] - '0');
    ++*at;
  }
  return value;
}

// Whether an index entry of the index whose entries (COUNT of WIDTH bytes)
// start at the stream's position names a header at or past the end of the
// file; read in pieces, so a large index needs no room of its size. False when
// the entries cannot be read: the index is then the index reader's to judge.
bool entries_past_end(archive_reader *reader, uint64_t count, unsigned width) {
  uint8_t piece[4096];
  const uint64_t per_piece = sizeof piece / width;
  while (count > 0) {
    const uint64_t now = count < per_piece ? count : per_piece;
    if (std::fread(piece, 1, now * width, reader->stream) != now * width) return false;
    for (uint64_t i = 0; i < now; ++i)
      if (reader->file_size != 0 && fetch_be_value(piece + i * width, width) >= reader->file_size) return true;
    count -= now;
  }
  return false;
}

} // namespace

int64_t archive_header_size(const archive_member_header *header) {
  return decimal_field(header->size, sizeof header->size);
}

int open_archive_reader(archive_reader *reader, const char *file_name, FILE *stream,
                        uint64_t file_size, bool is_thin, bool read_symbols) {
  std::memset(reader, 0, sizeof *reader);
  reader->file_name = copy_text(file_name, std::strlen(file_name));
  if (reader->file_name == nullptr) {
    elf_error("Out of memory\n");
    return 1;
  }
  reader->stream = stream;
  reader->file_size = file_size;
  reader->is_thin = is_thin;
  reader->next_header_offset = ARCHIVE_MAGIC_SIZE;

  if (!seek_to(stream, ARCHIVE_MAGIC_SIZE)) {
    elf_error("%s: failed to seek to first archive header\n", file_name);
    return 1;
  }
  size_t got = read_header(reader);
  if (got == 0) return 0;
  if (got != sizeof reader->header) {
    elf_error("%s: failed to read archive header\n", file_name);
    return 1;
  }

  if (name_is(reader->header, "/               ")) {
    if (!read_archive_symbol_index(reader, 4, read_symbols)) return 1;
  } else if (name_is(reader->header, "/SYM64/         ")) {
    reader->uses_64bit_index = true;
    if (!read_archive_symbol_index(reader, 8, read_symbols)) return 1;
  } else if (read_symbols) {
    std::printf("%s has no archive index\n", shown_file_text(file_name).c_str());
  }

  if (name_is(reader->header, "//              ")) {
    const int64_t size = decimal_field(reader->header.size, sizeof reader->header.size);
    // No size is too small: a thin archive lists every member in the table,
    // and a full-path name holding a slash goes there whatever its length, so
    // a table of one short name ("a.o/" and a newline, padded to 6) is what
    // the archiver writes. Only a table larger than the file is refused; a
    // negative size is one of those, seen unsigned.
    if (size < 0 || static_cast<uint64_t>(size) > file_size) {
      elf_error("%s: long name table is too big, (size = 0x%" PRIx64 ")\n", file_name,
                static_cast<uint64_t>(size));
      return 1;
    }
    reader->long_names_size = static_cast<uint64_t>(size);
    // The member's data is padded to an even length; the next header follows
    // the padding.
    reader->next_header_offset += ARCHIVE_HEADER_SIZE + reader->long_names_size + (reader->long_names_size & 1);
    reader->long_names = static_cast<char *>(std::malloc(reader->long_names_size + 1));
    if (reader->long_names == nullptr) {
      elf_error("Out of memory reading long symbol names in archive\n");
      return 1;
    }
    if (std::fread(reader->long_names, 1, reader->long_names_size, stream) != reader->long_names_size) {
      std::free(reader->long_names);
      reader->long_names = nullptr;
      reader->long_names_size = 0;
      elf_error("%s: failed to read long symbol name string table\n", file_name);
      return 1;
    }
    if ((reader->long_names_size & 1) != 0) std::getc(stream);
    reader->long_names[reader->long_names_size] = '\0';
  }
  return 0;
}

bool read_archive_symbol_index(archive_reader *reader, unsigned entry_width, bool read_symbols) {
  const char *name = reader->file_name;
  const int64_t signed_size = decimal_field(reader->header.size, sizeof reader->header.size);
  if (signed_size < 0) {
    elf_error("%s: invalid archive header size: %" PRId64 "\n", name, signed_size);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(signed_size);
  const uint64_t index_start = reader->next_header_offset + ARCHIVE_HEADER_SIZE;
  reader->next_header_offset = index_start + size + (size & 1);

  if (!read_symbols) {
    uint8_t count_bytes[8];
    if (size >= entry_width && size <= bytes_left(reader, index_start) &&
        std::fread(count_bytes, 1, entry_width, reader->stream) == entry_width) {
      const uint64_t count = fetch_be_value(count_bytes, entry_width);
      if (count <= (size - entry_width) / entry_width)
        reader->index_past_end = entries_past_end(reader, count, entry_width);
    }
    if (!seek_to(reader->stream, reader->next_header_offset)) {
      elf_error("%s: failed to skip archive symbol table\n", name);
      return false;
    }
  } else {
    if (size < entry_width) {
      elf_error("%s: the archive index is empty\n", name);
      return false;
    }
    // Nothing larger than what the file still holds is read or allocated.
    if (size > bytes_left(reader, index_start)) {
      elf_error("%s: failed to read archive index\n", name);
      return false;
    }
    uint8_t count_bytes[8];
    if (std::fread(count_bytes, 1, entry_width, reader->stream) != entry_width) {
      elf_error("%s: failed to read archive index\n", name);
      return false;
    }
    const uint64_t count = fetch_be_value(count_bytes, entry_width);
    uint64_t rest = size - entry_width;
    // The count is compared with the bytes there are before it is multiplied.
    if (count > rest / entry_width || count > rest) {
      elf_error("%s: the archive index is supposed to have 0x%" PRIx64 " entries of %d bytes, but the size is only 0x%" PRIx64 "\n",
                name, count, static_cast<int>(entry_width), rest);
      return false;
    }
    const uint64_t entry_bytes = count * entry_width;
    uint8_t *entries = static_cast<uint8_t *>(std::malloc(entry_bytes != 0 ? entry_bytes : 1));
    if (entries == nullptr) {
      elf_error("Out of memory whilst trying to read archive symbol index\n");
      return false;
    }
    if (std::fread(entries, 1, entry_bytes, reader->stream) != entry_bytes) {
      std::free(entries);
      elf_error("%s: failed to read archive index\n", name);
      return false;
    }
    reader->index_array = static_cast<uint64_t *>(std::malloc(count != 0 ? count * sizeof(uint64_t) : 1));
    if (reader->index_array == nullptr) {
      std::free(entries);
      elf_error("Out of memory whilst trying to convert the archive symbol index\n");
      return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
      reader->index_array[i] = fetch_be_value(entries + i * entry_width, entry_width);
      if (reader->file_size != 0 && reader->index_array[i] >= reader->file_size) reader->index_past_end = true;
    }
    reader->index_count = count;
    std::free(entries);

    rest -= entry_bytes;
    if (rest == 0) {
      elf_error("%s: the archive has an index but no symbols\n", name);
      return false;
    }
    reader->symbol_table = static_cast<char *>(std::malloc(rest + 1));
    if (reader->symbol_table == nullptr) {
      elf_error("Out of memory whilst trying to read archive index symbol table\n");
      return false;
    }
    if (std::fread(reader->symbol_table, 1, rest, reader->stream) != rest) {
      elf_error("%s: failed to read archive index symbol table\n", name);
      return false;
    }
    // A last name without its zero still ends inside the table.
    reader->symbol_table[rest] = '\0';
    reader->symbol_table_size = rest;
    if (!seek_to(reader->stream, reader->next_header_offset)) {
      elf_error("%s: failed to read archive header following archive index\n", name);
      return false;
    }
  }

  size_t got = read_header(reader);
  if (got != 0 && got != sizeof reader->header) {
    elf_error("%s: failed to read archive header following archive index\n", name);
    return false;
  }
  return true;
}

FILE *open_ordinary_stream(const char *path, bool update, bool *not_ordinary) {
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  FILE *stream = update ? ostrum_fopen_ordinary_update(path, &fault) : ostrum_fopen_ordinary(path, &fault);
  *not_ordinary = fault == OSTRUM_FILE_FAULT_DIRECTORY || fault == OSTRUM_FILE_FAULT_SPECIAL;
  return stream;
}

int open_nested_archive(archive_reader *nested, const char *path, bool update) {
  if (nested->file_name != nullptr && std::strcmp(nested->file_name, path) == 0) return 0;
  if (nested->stream != nullptr) std::fclose(nested->stream);
  nested->stream = nullptr;
  free_archive_reader(nested);
  bool not_ordinary = false;
  FILE *stream = open_ordinary_stream(path, update, &not_ordinary);
  int update_error = 0;
  if (stream == nullptr && update && !not_ordinary) {
    // An archive that cannot be written is still read, so that its members
    // keep their names in messages; the writer is told why it cannot write.
    update_error = errno;
    stream = open_ordinary_stream(path, false, &not_ordinary);
  }
  if (stream == nullptr) {
    if (not_ordinary) elf_error("'%s' is not an ordinary file\n", path);
    return 1;
  }
  struct stat status;
  if (fstat(fileno(stream), &status) != 0 || status.st_size < 0) {
    std::fclose(stream);
    return 1;
  }
  if (open_archive_reader(nested, path, stream, static_cast<uint64_t>(status.st_size), false, false) != 0) {
    // Keep the stream with the record so that its owner closes it; the
    // name is forgotten so the broken archive is not taken as open.
    std::free(nested->file_name);
    nested->file_name = nullptr;
    return 1;
  }
  nested->update_error = update_error;
  return 0;
}

namespace {

// Reads the member header at AT into `header`: 1 a header with its terminator,
// 0 nothing there (the end of the file), -1 after a message naming the offset
// (SEEK_FAILURE when the stream cannot go there). Nothing where the file's
// size says more follows is a file truncated: the archive was cut while it
// was read.
int header_at(archive_reader *reader, uint64_t at, const char *seek_failure) {
  if (!seek_to(reader->stream, at)) {
    elf_error("%s: %s\n", reader->file_name, seek_failure);
    return -1;
  }
  const size_t got = read_header(reader);
  if (got == 0 && at < reader->file_size) {
    elf_error("%s: failed to read archive header at offset 0x%" PRIx64 ": file truncated\n", reader->file_name, at);
    return -1;
  }
  if (got == 0) return 0;
  if (got != sizeof reader->header) {
    elf_error("%s: failed to read archive header at offset 0x%" PRIx64 "\n", reader->file_name, at);
    return -1;
  }
  if (reader->header.fmag[0] != '`' || reader->header.fmag[1] != '\n') {
    elf_error("%s: did not find a valid archive header at offset 0x%" PRIx64 "\n", reader->file_name, at);
    return -1;
  }
  return 1;
}

}  // namespace

int read_next_member_header(archive_reader *reader) {
  const uint64_t at = reader->next_header_offset;
  const int step = header_at(reader, at, "failed to seek to next archive header");
  if (step > 0) reader->next_header_offset = at + ARCHIVE_HEADER_SIZE;
  return step;
}

void free_archive_reader(archive_reader *reader) {
  std::free(reader->file_name);
  reader->file_name = nullptr;
  std::free(reader->index_array);
  reader->index_array = nullptr;
  reader->index_count = 0;
  std::free(reader->symbol_table);
  reader->symbol_table = nullptr;
  reader->symbol_table_size = 0;
  std::free(reader->long_names);
  reader->long_names = nullptr;
  reader->long_names_size = 0;
}

char *read_member_name_at(archive_reader *reader, uint64_t offset, archive_reader *nested) {
  // The offset names the member the index points at when its header does
  // not; the end of the file is no header there.
  const int step = header_at(reader, offset, "failed to seek to next file name");
  if (step == 0)
    elf_error("%s: failed to read archive header at offset 0x%" PRIx64 "\n", reader->file_name, offset);
  if (step <= 0) return nullptr;
  return archive_member_name(reader, nested);
}

char *archive_member_name(archive_reader *reader, archive_reader *nested) {
  const archive_member_header &header = reader->header;
  if (header.name[0] != '/') {
    // A short name ends at its first '/' after the first character; without
    // one the whole field is the name.
    const void *slash = std::memchr(header.name + 1, '/', sizeof header.name - 1);
    size_t length = slash != nullptr ? static_cast<size_t>(static_cast<const char *>(slash) - header.name)
                                     : sizeof header.name;
    return copy_text(header.name, length);
  }

  if (reader->long_names == nullptr || reader->long_names_size == 0) {
    elf_error("Archive member uses long names, but no longname table found\n");
    return nullptr;
  }
  // The digits after '/' run at most up to the terminator field.
  const char *text = header.name;
  const size_t end = offsetof(archive_member_header, fmag);
  size_t at = 1;
  const uint64_t start = digits_at(text, &at, end);
  reader->nested_origin = 0;
  if (reader->is_thin && at < end && text[at] == ':') {
    ++at;
    reader->nested_origin = digits_at(text, &at, end);
  }
  if (start > reader->long_names_size) {
    elf_error("Found long name index (%" PRId64 ") beyond end of long name table\n", static_cast<int64_t>(start));
    return nullptr;
  }
  const char *table = reader->long_names;
  uint64_t stop = start;
  while (stop < reader->long_names_size && table[stop] != '\n' && table[stop] != '\0') ++stop;
  if (stop > start && table[stop - 1] == '/') --stop;
  const char *member = table + start;
  const size_t length = static_cast<size_t>(stop - start);

  if (!reader->is_thin || reader->nested_origin == 0) return copy_text(member, length);

  if (length == 0) {
    elf_error("Invalid Thin archive member name\n");
    return nullptr;
  }
  // The name is the path of a nested archive; the member is the one at the
  // origin inside it.
  if (nested != nullptr) {
    std::string nested_name(member, length);
    char *path = thin_member_path(reader->file_name, nested_name.c_str(), length);
    if (path != nullptr) {
      char *found = nullptr;
      if (open_nested_archive(nested, path, reader->nested_for_update) == 0)
        found = read_member_name_at(nested, reader->nested_origin, nullptr);
      std::free(path);
      if (found != nullptr) return found;
    }
  }
  return copy_text(member, length);
}

char *thin_member_path(const char *archive_name, const char *member_name, uint64_t name_length) {
  const size_t member_length = static_cast<size_t>(name_length);
  const char *slash = std::strrchr(archive_name, '/');
  if (member_name[0] == '/' || slash == nullptr) {
    char *copy = copy_text(member_name, member_length);
    if (copy == nullptr) elf_error("Out of memory\n");
    return copy;
  }
  const size_t directory_length = static_cast<size_t>(slash - archive_name) + 1;
  if (member_length > SIZE_MAX - 1 - directory_length) {
    elf_error("Abnormal length of thin archive member name: %" PRIx64 "\n", name_length);
    return nullptr;
  }
  char *path = static_cast<char *>(std::malloc(directory_length + member_length + 1));
  if (path == nullptr) {
    elf_error("Out of memory\n");
    return nullptr;
  }
  std::memcpy(path, archive_name, directory_length);
  std::memcpy(path + directory_length, member_name, member_length);
  path[directory_length + member_length] = '\0';
  return path;
}

char *qualified_member_name(const archive_reader *reader, const archive_reader *nested,
                            const char *member_name) {
  std::string text(reader->file_name != nullptr ? reader->file_name : "");
  if (reader->is_thin && reader->nested_origin != 0) {
    const char *nested_name = nested != nullptr && nested->file_name != nullptr ? nested->file_name : "<corrupt>";
    text += '[';
    text += nested_name;
    text += '(';
    text += member_name;
    text += ")]";
  } else if (reader->is_thin) {
    text += '[';
    text += member_name;
    text += ']';
  } else {
    text += '(';
    text += member_name;
    text += ')';
  }
  char *copy = copy_text(text.data(), text.size());
  if (copy == nullptr) elf_error("Out of memory\n");
  return copy;
}
