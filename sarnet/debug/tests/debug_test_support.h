// What the debugging-model tests share: printing a model to a string, feeding
// stabs to the interpreter, and catching standard error.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <debug/model.h>
#include <debug/printer.h>
#include <debug/reader.h>

namespace debug_tests {

// The printer's output for the model (C-like or tag form), and its result.
inline std::string print(debug_model *model, bool tags = false, bool *ok = nullptr) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  bool result = print_debug_model(stream, model, nullptr, nullptr, nullptr, tags);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  if (ok) *ok = result;
  return text;
}

struct stab {
  uint32_t type;
  uint32_t desc;
  uint64_t value;
  const char *text;
};

// Feeds the stabs (as from sections) and finishes the reader; false as soon
// as one is refused or the finish fails.
inline bool read_stabs(debug_model *model, const std::vector<stab> &stabs) {
  stabs_reader *reader = stabs_reader_new(model, nullptr, true, nullptr, 0);
  bool ok = true;
  for (const stab &s : stabs) {
    if (!stabs_interpret(model, reader, s.type, s.desc, s.value, s.text)) {
      ok = false;
      break;
    }
  }
  if (ok) ok = stabs_reader_finish(model, reader);
  stabs_reader_free(reader);
  return ok;
}

// A model read from the stabs, owned by the caller.
struct read_result {
  debug_model *model;
  bool ok;
  std::string err;
  ~read_result() { debug_model_free(model); }
};

inline void read_into(read_result *r, const std::vector<stab> &stabs) {
  r->model = debug_model_create();
  testing::internal::CaptureStderr();
  r->ok = read_stabs(r->model, stabs);
  r->err = testing::internal::GetCapturedStderr();
}

constexpr uint32_t kSO = 0x64, kLSYM = 0x80, kGSYM = 0x20, kFUN = 0x24, kSLINE = 0x44, kLBRAC = 0xc0,
                   kRBRAC = 0xe0, kBINCL = 0x82, kEINCL = 0xa2, kSOL = 0x84, kPSYM = 0xa0;

}  // namespace debug_tests
