// Zeroed records of the linker's own kinds, taken from the statement pool: they live until
// the program ends, as the statements do.
#pragma once

#include <cstring>

#include "zelk/zelklang.h"

template <typename T>
T *zelk_pool_new() {
  void *block = zelk_stmt_alloc(sizeof(T));
  std::memset(block, 0, sizeof(T));
  return static_cast<T *>(block);
}
