// The stabs writer of --debugging.
#pragma once

#include <cstdint>
#include <vector>

#include <debug/model.h>

struct vexa;

// The writer's instance of the 44 slots.
extern const debug_writer_ops stabw_ops;

// Walks the model into the bytes of a ".stab" section (entries in the
// output's byte order) and its ".stabstr" strings. The initial N_SO and the
// field-size warning name the file as output_name.
bool stabw_write_all(vexa *output, const char *output_name, debug_model *model, std::vector<uint8_t> *entries,
                     std::vector<uint8_t> *strings);
