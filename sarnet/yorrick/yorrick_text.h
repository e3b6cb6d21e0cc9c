// Text from the file printed inside a display line: control characters are
// shown as ^X, the way symbol names are, so a hostile name cannot move the
// cursor, end the line or hide what follows.
#pragma once

#include <string>

std::string printable_text(const char *text);
