// Printable forms of file strings.
#include <elfhelp/shown_text.h>

#include "yorrick_text.h"

std::string printable_text(const char *text) { return shown_file_text(text); }
