// The version banner, shared by the programs that link the object-file
// library and by those that read ELF files themselves.
#include <elfhelp/version.h>

#include <cstdio>

#include <ostrum/alloc.h>

const char tool_version_label[] = "(tarvo-v1.0.11) 2.35";

void print_tool_version(const char *program_word) {
  std::printf("Tolmer %s %s\n", program_word, tool_version_label);
  std::printf("Copyright (C) the Tolmer developers.\n");
  std::printf("This program is free software; you may redistribute it under the terms of\n"
              "its licence.  This program has absolutely no warranty.\n");
  std::fflush(stdout);
  ostrum_exit(0);
}
