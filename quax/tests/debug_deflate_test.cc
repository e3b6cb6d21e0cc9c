// The three-call compression interface: whatever the output room, the pieces
// fed in come back whole from inflate.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug-deflate.h"

namespace {

// Compresses a text through debug_deflate_begin, debug_deflate_feed and debug_deflate_end, then
// unpacks it with zlib to check that nothing is lost. The caller owns the output room: after each
// call it saves the bytes written and offers the same room again. Unpacking is a single pass into
// 64 KiB, enough for the roughly 16 KiB of text used here, and gives a marker string if the stream
// does not end.
std::string inflate_all(const std::vector<uint8_t> &packed) {
  z_stream s{};
  inflateInit(&s);
  std::string out(1 << 16, '\0');
  s.next_in = const_cast<Bytef *>(packed.data());
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef *>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return status == Z_STREAM_END ? out : "<incomplete>";
}

TEST(DebugDeflate, PiecesSurviveAnyOutputRoom) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "piece " + std::to_string(i) + " of a debugging section\n";
  for (size_t room_step : {size_t{7}, size_t{64}, size_t{1} << 15}) {
    SCOPED_TRACE(room_step);
    std::vector<uint8_t> packed;
    std::vector<uint8_t> room(room_step);
    z_stream *stream = debug_deflate_begin();
    // Two pieces, as a fragment's fixed part and its repeated part would be.
    for (size_t half : {size_t{0}, text.size() / 2}) {
      const uint8_t *in = reinterpret_cast<const uint8_t *>(text.data()) + half;
      size_t left = half == 0 ? text.size() / 2 : text.size() - half;
      // One call may fill the room before the input is used up, as with seven bytes, so it repeats
      // until the call has brought left down to zero.
      while (left > 0) {
        uint8_t *out = room.data();
        size_t free = room.size();
        ASSERT_GE(debug_deflate_feed(stream, &in, &left, &out, &free), 0);
        packed.insert(packed.end(), room.data(), out);
      }
    }
    int result = 1;
    // A result of 1 means more output is waiting and 0 that the stream is finished; an error also
    // leaves the loop and fails the check after it.
    while (result == 1) {
      uint8_t *out = room.data();
      size_t free = room.size();
      int produced = -1;
      result = debug_deflate_end(stream, &out, &free, &produced);
      EXPECT_EQ(static_cast<size_t>(produced), room.size() - free);
      packed.insert(packed.end(), room.data(), out);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(inflate_all(packed), text);
  }
}

}  // namespace
