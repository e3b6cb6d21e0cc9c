// The umbrella header compiles on its own and brings in every part.
#include <ostrum/ostrum.h>

#include <gtest/gtest.h>

TEST(Interface, CharacterMasksCombine) {
  EXPECT_EQ(OSTRUM_CHAR_ALPHA, OSTRUM_CHAR_LOWER | OSTRUM_CHAR_UPPER);
  EXPECT_EQ(OSTRUM_CHAR_IDCHAR, OSTRUM_CHAR_IDSTART | OSTRUM_CHAR_DIGIT);
}
