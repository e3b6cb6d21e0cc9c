// Jump lanes for --visualize-jumps: the branches of a symbol block are found by
// running the printer over the block once, jumps to one target share a lane,
// jumps that do not overlap share a lane, and each output line draws the
// lanes that pass by it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <vector>

#include <opcodes/disasm.h>
#include <ostrum/hash.h>
#include <vexa/section.h>

#include "disassemble.h"
#include "quirnel.h"

namespace {

struct jump_record {
  std::vector<uint64_t> starts;
  uint64_t end = 0;
  int level = -1;
  uint64_t lowest = 0;   // over the starts and the end
  uint64_t highest = 0;

  void add_start(uint64_t address) {
    starts.push_back(address);
    lowest = std::min(lowest, address);
    highest = std::max(highest, address);
  }
  bool starts_at(uint64_t address) const {
    return std::find(starts.begin(), starts.end(), address) != starts.end();
  }
};

// The jumps of the block being printed, smallest first once lanes are set.
std::list<jump_record> block_jumps;

// Whether the printer named the target of the instruction being collected.
// A register jump such as ret leaves the target at 0 without naming it; only
// an address the printer printed as the target is a place the jump lands on.
bool target_named = false;

void note_printed_address(uint64_t address, disasm_info *info) {
  if (address == info->branch_target) target_named = true;
  dumper_print_address_callback(address, info);
}

bool is_jump_kind(uint32_t kind) {
  return kind == DISASM_BRANCH || kind == DISASM_COND_BRANCH || kind == DISASM_CALL || kind == DISASM_COND_CALL;
}

void merge_same_targets() {
  std::map<uint64_t, std::list<jump_record>::iterator> first_to;
  for (auto it = block_jumps.begin(); it != block_jumps.end();) {
    auto [known, added] = first_to.emplace(it->end, it);
    if (added) {
      ++it;
      continue;
    }
    for (uint64_t start : it->starts) known->second->add_start(start);
    it = block_jumps.erase(it);
  }
}

// True when [low, high] meets one of the disjoint intervals of a lane (keyed by
// their low end).
bool meets_lane(const std::map<uint64_t, uint64_t> &lane, uint64_t low, uint64_t high) {
  auto after = lane.upper_bound(high);
  if (after == lane.begin()) return false;
  return std::prev(after)->second >= low;
}

int assign_levels() {
  int level = 0;
  auto base = block_jumps.begin();
  while (base != block_jumps.end()) {
    base->level = level;
    std::map<uint64_t, uint64_t> lane{{base->lowest, base->highest}};
    auto last = base;
    for (auto it = std::next(last); it != block_jumps.end();) {
      auto following = std::next(it);
      if (!meets_lane(lane, it->lowest, it->highest)) {
        it->level = level;
        lane.emplace(it->lowest, it->highest);
        if (it != std::next(last)) block_jumps.splice(std::next(last), block_jumps, it);
        last = it;
      }
      it = following;
    }
    base = std::next(last);
    ++level;
  }
  return level - 1;
}

}  // namespace

int collect_block_jumps(disasm_info *info, disasm_printer_fn printer, uint64_t start_offset, uint64_t stop_offset) {
  block_jumps.clear();
  const vexa_section *section = info->current_section;
  const uint64_t vma = section->address;
  const uint32_t opb = info->unit_octets ? info->unit_octets : 1;

  growing_text_buffer scratch;
  growing_text_buffer_init(&scratch, 120);
  info->print_fn = print_to_text_buffer;
  info->print_sink = &scratch;
  disasm_print_address_fn print_address = info->print_address;
  info->print_address = note_printed_address;

  for (uint64_t offset = start_offset; offset < stop_offset;) {
    growing_text_buffer_reset(&scratch);
    info->row_octets = 0;
    info->group_octets = 0;
    info->print_flags = disasm_print_flags();
    info->stop_address = printer_stop_address(section, stop_offset);
    info->stop_octet = stop_offset;
    info->insn_facts_valid = 0;
    target_named = false;
    int32_t result = printer(vma + offset, info);
    if (info->insn_facts_valid && target_named && is_jump_kind(info->insn_kind) &&
        info->branch_target >= vma + start_offset &&
        info->branch_target < vma + stop_offset) {
      jump_record jump;
      jump.end = jump.lowest = jump.highest = info->branch_target;
      jump.add_start(vma + offset);
      block_jumps.push_front(std::move(jump));
    }
    info->stop_address = 0;
    if (result < static_cast<int32_t>(opb)) break;
    offset += static_cast<uint64_t>(result) / opb;
  }

  info->print_fn = print_to_stream;
  info->print_sink = stdout;
  info->print_address = print_address;
  growing_text_buffer_free(&scratch);

  if (block_jumps.empty()) return -1;
  merge_same_targets();
  // Smallest jumps first; equal sizes by their lowest address. The sort is
  // stable, so equal jumps keep their order.
  block_jumps.sort([](const jump_record &a, const jump_record &b) {
    uint64_t size_a = a.highest - a.lowest, size_b = b.highest - b.lowest;
    if (size_a != size_b) return size_a < size_b;
    return a.lowest < b.lowest;
  });
  return assign_levels();
}

void print_jump_column(uint64_t address, int highest_level, char *line, uint8_t *colours) {
  const size_t width = static_cast<size_t>(highest_level + 1) * 3;
  memset(line, ' ', width);
  memset(colours, 0, width);

  for (auto it = block_jumps.begin(); it != block_jumps.end();) {
    jump_record &jump = *it;
    if (jump.highest < address) {
      it = block_jumps.erase(it);
      continue;
    }
    if (jump.lowest <= address) {
      uint64_t target = jump.end;
      auto colour = static_cast<uint8_t>(ostrum_hash_bytes(&target, sizeof target, 0) & 0xff);
      const size_t position = static_cast<size_t>(highest_level - jump.level) * 3;
      const bool is_start = jump.starts_at(address);
      if (is_start || address == jump.end) {
        size_t i = position + 1;
        for (; i < width - 1; ++i) {
          if (line[i] == ' ') {
            line[i] = '-';
            colours[i] = colour;
          }
        }
        // The last column shows an arrow head, or X where a jump leaves and
        // another arrives on one line.
        if (is_start) {
          if (line[i] == ' ' || line[i] == '>') {
            line[i] = line[i] == ' ' ? '-' : 'X';
            colours[i] = colour;
          }
        } else if (line[i] == ' ' || line[i] == '-') {
          line[i] = line[i] == ' ' ? '>' : 'X';
          colours[i] = colour;
        }
        if (line[position] == ' ') {
          if (is_start) {
            if (jump.end >= address)
              line[position] = jump.lowest == address ? '/' : '+';
            else
              line[position] = jump.highest == address ? '\\' : '+';
          } else if (jump.lowest < address) {
            line[position] = jump.highest > address ? '>' : '\\';
          } else {
            line[position] = '/';
          }
          colours[position] = colour;
        }
      } else if (line[position] == ' ') {
        line[position] = '|';
        colours[position] = colour;
      }
    }
    ++it;
  }

  uint8_t current = 0;
  for (size_t i = 0; i <= width; ++i) {
    if (settings.jump_color) {
      uint8_t colour = i < width ? colours[i] : 0;
      if (colour != current) {
        if (colour == 0)
          printf("\033[0m");
        else if (settings.jump_extended_color)
          printf("\033[38;5;%dm", 124 + colour % 108);
        else
          printf("\033[%dm", 31 + colour % 7);
        current = colour;
      }
    }
    putchar(i < width ? line[i] : ' ');
  }
}

void release_block_jumps() { block_jumps.clear(); }
