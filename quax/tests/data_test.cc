// Data directives: integer sizes and truncation, bignums, strings and
// escapes, LEB128, hexadecimal floating values, fixups for symbolic values
// and .reloc.

#include <cstdint>
#include <string>
#include <vector>

#include "reader_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

class DataTest : public ReaderFixture {};

TEST_F(DataTest, ByteValuesAndTruncation) {
  EXPECT_EQ(body(assemble(".byte 255\n.byte -1\n")), "");
  EXPECT_EQ(bytes(), (Bytes{0xff, 0xff}));
}

}  // namespace
