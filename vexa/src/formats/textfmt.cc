// Handle-bound helpers of the text formats; see textfmt.h.
#include "textfmt.h"

#include <cstdio>

#include <ostrum/chars.h>
#include <vexa/archive/archive.h>
#include <vexa/vexa.h>

void _vexa_chunk_insert(_vexa_chunk_list *list, _vexa_data_chunk *chunk)
{
  chunk->next = nullptr;
  if (list->tail == nullptr) {
    list->head = list->tail = chunk;
    return;
  }
  if (chunk->address >= list->tail->address) {
    list->tail->next = chunk;
    list->tail = chunk;
    return;
  }
  _vexa_data_chunk **link = &list->head;
  while (*link != nullptr && (*link)->address < chunk->address)
    link = &(*link)->next;
  chunk->next = *link;
  *link = chunk;
}

bool _vexa_text_write(vexa *handle, const void *data, size_t count)
{
  return vexa_file_write(data, static_cast<int64_t>(count), handle) == static_cast<int64_t>(count);
}

_vexa_text_reader::_vexa_text_reader(vexa *handle, uint64_t start) : handle_(handle), base_(start)
{
  if (vexa_file_seek(handle, static_cast<int64_t>(start), SEEK_SET) != 0) {
    ended_ = true;
    clean_ = false;
  }
}

bool _vexa_text_reader::refill()
{
  if (ended_)
    return false;
  base_ += fill_;
  pos_ = fill_ = 0;
  // The read layer leaves its reason in the error code; start from a known
  // value so that a short read without a reason (the end of an archive
  // member) is told apart from a failing read.
  vexa_set_error(VEXA_E_NONE);
  int64_t got = vexa_file_read(buf_, sizeof buf_, handle_);
  if (got > 0)
    fill_ = static_cast<size_t>(got);
  if (got < static_cast<int64_t>(sizeof buf_)) {
    ended_ = true;
    vexa_error_code why = vexa_last_error();
    clean_ = why == VEXA_E_NONE || why == VEXA_E_TRUNCATED ||
             (why == VEXA_E_INVALID_OPERATION && handle_->member_info != nullptr && got <= 0);
    if (clean_)
      vexa_set_error(VEXA_E_TRUNCATED);
  }
  return fill_ > 0;
}

int _vexa_text_reader::get()
{
  if (pos_ == fill_ && !refill())
    return -1;
  return buf_[pos_++];
}

bool _vexa_text_reader::read(char *out, size_t count)
{
  for (size_t i = 0; i < count; i++) {
    int c = get();
    if (c < 0)
      return false;
    out[i] = static_cast<char>(c);
  }
  return true;
}

void _vexa_text_show_char(char *out, int c)
{
  if (ostrum_char_is(c, OSTRUM_CHAR_PRINT)) {
    out[0] = static_cast<char>(c);
    out[1] = '\0';
  } else {
    std::snprintf(out, 5, "\\%03o", static_cast<unsigned>(c) & 0xff);
  }
}
