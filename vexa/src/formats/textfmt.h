// Handle-bound helpers shared by the text object formats: a buffered reader
// that tells the normal end of a file from a read failure, and the
// address-sorted list of output chunks that the writers collect.
#ifndef VEXA_SRC_TEXTFMT_H
#define VEXA_SRC_TEXTFMT_H

#include <cstddef>
#include <cstdint>

#include <vexa/types.h>

// One piece of section contents collected for output, at its load address.
struct _vexa_data_chunk {
  _vexa_data_chunk *next;
  unsigned char *data;
  uint64_t address;
  uint64_t size;
};

struct _vexa_chunk_list {
  _vexa_data_chunk *head;
  _vexa_data_chunk *tail;
};

// Keeps the list sorted by address: a chunk at or above the tail is appended,
// any other goes before the first chunk whose address is not below it.
void _vexa_chunk_insert(_vexa_chunk_list *list, _vexa_data_chunk *chunk);

// Writes COUNT bytes; true only when all of them were written.
bool _vexa_text_write(vexa *handle, const void *data, size_t count);

// Reads a handle's bytes through a block buffer. The end of the file is
// "clean" when the read layer saw the file (or the archive member) end, and
// not clean when the read itself failed; the text readers succeed only on a
// clean end. On a clean end the error code is "file truncated", which is what
// the read layer reports for reading past the end of a file.
class _vexa_text_reader {
public:
  // Starts reading at file offset START; seek failures show as an unclean end.
  _vexa_text_reader(vexa *handle, uint64_t start);
  _vexa_text_reader(const _vexa_text_reader &) = delete;
  _vexa_text_reader &operator=(const _vexa_text_reader &) = delete;

  // Next byte, or -1 at the end of the input.
  int get();
  // Exactly COUNT bytes into OUT; false (with what could be read consumed)
  // when the input ends first.
  bool read(char *out, size_t count);
  // File offset of the next byte.
  uint64_t offset() const { return base_ + pos_; }
  bool at_end() const { return ended_ && pos_ == fill_; }
  bool clean_end() const { return clean_; }

private:
  bool refill();

  vexa *handle_;
  uint64_t base_;  // file offset of buf_[0]
  size_t pos_ = 0;
  size_t fill_ = 0;
  bool ended_ = false;
  bool clean_ = false;
  unsigned char buf_[8192];
};

// Shows an unexpected character as itself when printable, else as a
// backslash and three octal digits. OUT must hold 5 bytes.
void _vexa_text_show_char(char *out, int c);

#endif
