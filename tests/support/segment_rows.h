// The program header table that `yorrick -lW` prints, read back into rows:
// the tests that check what a copy or a link did to the segments compare these.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace segment_rows {

// One program header with its columns as printed, and the sections the
// section-to-segment mapping gives it (names joined by single blanks).
struct Row {
  std::string type, offset, vaddr, paddr, filesz, memsz, flags, align;
  std::string sections;

  // The eight header columns in printed order.
  std::vector<std::string> columns() const { return {type, offset, vaddr, paddr, filesz, memsz, flags, align}; }
};

// The rows of `yorrick -lW` output; the mapping lines fill the rows' sections
// in order.
inline std::vector<Row> parse(const std::string &listing) {
  std::vector<Row> rows;
  std::istringstream in(listing);
  std::string line;
  bool table = false, mapping = false;
  size_t mapped = 0;
  while (std::getline(in, line)) {
    if (line.rfind("  Type ", 0) == 0) {
      table = true;
    } else if (line.find("Section to Segment mapping") != std::string::npos) {
      table = false;
      mapping = true;
    } else if (table && line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ') {
      std::istringstream words(line);
      std::vector<std::string> w;
      std::string word;
      while (words >> word) w.push_back(word);
      if (w.size() < 8) continue;
      // The flags column holds up to three letters with blanks between them.
      std::string flags;
      for (size_t k = 6; k + 1 < w.size(); ++k) flags += w[k];
      rows.push_back({w[0], w[1], w[2], w[3], w[4], w[5], flags, w.back(), ""});
    } else if (mapping && line.rfind("   ", 0) == 0 && line.size() > 6 && mapped < rows.size()) {
      std::string held = line.size() > 10 ? line.substr(10) : "";
      while (!held.empty() && held.back() == ' ') held.pop_back();
      rows[mapped++].sections = held;
    }
  }
  return rows;
}

}  // namespace segment_rows
