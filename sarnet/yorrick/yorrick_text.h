// Text from the file printed inside a display line, shown the way symbol
// names are (elfhelp/shown_text.h), so a hostile name cannot move the cursor,
// end the line or hide what follows.
#pragma once

#include <string>

std::string printable_text(const char *text);
