// Objects with DWARF line information for the benchmarks, made once per run
// from the tests' DWARF encoder and removed at exit.
#pragma once

#include <cstdint>
#include <string>

namespace bench_dwarf {

enum class kind {
  units,              // n units of one 16-byte function each
  covered_functions,  // one unit: n 4-byte functions inside one covering all
  descending_rows,    // one sequence of n rows given from the highest address down
  code_sections,      // a relocatable object with n code sections at address 0
  symbol_lines,       // as covered_functions, for symbol-line queries
  frames,             // n FDEs in .debug_frame, each after a CIE of its own
  list_units,         // n units, each with a location list, a pubnames set and an aranges set
};

const std::string &object_file(kind k, uint64_t n);

}  // namespace bench_dwarf
