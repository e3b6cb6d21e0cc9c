// Line programs and the DIE scan of one unit: the program named by the unit's
// DW_AT_stmt_list becomes sorted, trimmed address sequences of rows, and the
// DIE tree becomes function, inlined-call and variable records. Both happen
// once per unit, when a query first needs it.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/services.h>

#include "dwarf-internal.h"

namespace dwarf_internal {

namespace {

// Numbers come out in the byte order of the unit's handle. One that does not fit comes back as 0,
// so callers for whom 0 would mislead check the room left first.
uint64_t take_n(const dwarf_unit *unit, const uint8_t *&p, const uint8_t *end, unsigned size) {
  return dwarf_internal::take_n(unit->handle, p, end, size);
}

// A NUL-terminated string before `end`; none for an empty one. Without a NUL
// the cursor goes to the end and `ended` is set.
const char *take_string(const uint8_t *&p, const uint8_t *end, bool *ended) {
  *ended = false;
  // No result has two causes, told apart by `ended`: the data ran out, or the string was empty. In
  // the second case the cursor has moved past the NUL and `ended` stays false, which is how the
  // lists before version 5 mark their end.
  if (p >= end) {
    *ended = true;
    return nullptr;
  }
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  if (nul == nullptr) {
    p = end;
    *ended = true;
    return nullptr;
  }
  const char *s = reinterpret_cast<const char *>(p);
  p = nul + 1;
  return *s ? s : nullptr;
}

// Besides a leading slash or backslash, a colon in second place counts as a drive prefix, as in
// "C:\src". The second character is read only once the first is known not to be the NUL.
bool is_absolute_name(const char *name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

bool sorts_after(uint64_t a_addr, uint8_t a_op, uint64_t b_addr, uint8_t b_op) {
  return a_addr > b_addr || (a_addr == b_addr && a_op > b_op);
}

// Places a new row the way the newest-first row lists of each sequence would
// hold it: equal neighbours replace, a sequence end starts the next
// sequence, rows arriving out of order go below the top row and are sorted
// into place when a search first enters the sequence.
void add_line_row(line_table *table, uint32_t *order, const line_row &row) {
  // Only the top row is compared, not the row pushed last. The replacement keeps the old arrival
  // number, so its place among rows of equal address does not change. The test comes before the
  // one for a finished sequence, so a repeated end row at the same position overwrites the earlier
  // end instead of opening a sequence of its own.
  line_sequence *s = table->sequences.empty() ? nullptr : &table->sequences.back();
  if (s != nullptr) {
    line_row &top = s->rows[s->top];
    if (top.address == row.address && top.op_index == row.op_index && top.end_sequence == row.end_sequence) {
      uint32_t kept = top.order;
      top = row;
      top.order = kept;
      return;
    }
  }
  line_row r = row;
  r.order = (*order)++;
  if (s == nullptr || s->rows[s->top].end_sequence) {
    line_sequence seq;
    seq.low = r.address;
    seq.rows.push_back(r);
    seq.top = 0;
    seq.position = 0;
    seq.sorted = false;
    table->sequences.push_back(std::move(seq));
    return;
  }
  // The top position is copied out before the push, because growing the vector may move the rows
  // and leave a reference dangling.
  const uint64_t top_address = s->rows[s->top].address;
  const uint8_t top_op = s->rows[s->top].op_index;
  s->rows.push_back(r);
  // An end row becomes the top whatever its address, which is what closes the sequence for the
  // next call. With rows at 0x10, 0x20 and 0x18, the third leaves the top at 0x20 and `low` at
  // 0x10; a fourth at 0x8 would lower `low` to 0x8.
  if (r.end_sequence || sorts_after(r.address, r.op_index, top_address, top_op)) {
    s->top = s->rows.size() - 1;
  } else if (r.address < s->low) {
    s->low = r.address;
  }
}

// Orders the sequences by start address and cuts away overlaps. Positions count down from the
// newest, so among sequences with the same start and end the one decoded last sorts first. For
// equal starts the longer one comes first, which lets the pass below drop the shorter ones as
// nested.
void finish_table(dwarf_unit *unit, line_table *table) {
  auto &seqs = table->sequences;
  const size_t n = seqs.size();
  for (size_t i = 0; i < n; ++i) seqs[i].position = static_cast<uint32_t>(n - 1 - i);
  std::sort(seqs.begin(), seqs.end(), [](const line_sequence &a, const line_sequence &b) {
    if (a.low != b.low) return a.low < b.low;
    if (a.last().address != b.last().address) return a.last().address > b.last().address;
    if (a.last().op_index != b.last().op_index) return a.last().op_index > b.last().op_index;
    return a.position < b.position;
  });
  if (!seqs.empty()) {
    uint64_t last_high = seqs[0].last().address;
    size_t out = 1;
    // With sequences 0x100-0x200, 0x180-0x280 and 0x190-0x1f0, the second has its start raised to
    // 0x200 and the third is dropped, since it ends before 0x280. Only `low` is changed by the
    // cut: the rows below it stay in the sequence.
    for (size_t i = 1; i < n; ++i) {
      if (seqs[i].low < last_high) {
        if (seqs[i].last().address <= last_high) continue;  // nested in an earlier one
        seqs[i].low = last_high;
      }
      last_high = seqs[i].last().address;
      // Survivors are packed towards the front in place. The index test avoids moving an element
      // onto itself, which could lose its rows.
      if (out != i) seqs[out] = std::move(seqs[i]);
      ++out;
    }
    seqs.resize(out);
  }
  (void)unit;
}

// The formatted directory and file lists of a version 5 program.
bool read_formatted_entries(dwarf_unit *unit, const uint8_t *&p, const uint8_t *end, line_table *table,
                            bool files) {
  // One call reads one list: first the format, pairs of content type and form, then the entries
  // laid out by it. The caller runs it for directories and then for files, and the cursor must end
  // exactly behind the list because the next item starts there.
  vexa *handle = unit->handle;
  uint64_t format_count = p < end ? *p : 0;
  if (p < end) ++p;
  // With no format there is nothing to say how an entry is laid out, so the list is accepted only
  // when it is empty as well.
  if (format_count == 0) {
    uint64_t data_count = take_leb(handle, p, end, false);
    if (data_count != 0) {
      bad_value("DWARF error: zero format count");
      return false;
    }
    return true;
  }
  std::vector<std::pair<uint64_t, uint64_t>> format;
  for (uint64_t i = 0; i < format_count; ++i) {
    uint64_t type = take_leb(handle, p, end, false);
    uint64_t form = take_leb(handle, p, end, false);
    format.push_back({type, form});
  }
  uint64_t data_count = take_leb(handle, p, end, false);
  // Bounds the vectors before anything is stored: with 5 bytes left, a count of 6 is refused here.
  if (data_count > static_cast<uint64_t>(end - p)) {
    bad_value("DWARF error: data count (%" PRIx64 ") larger than buffer size", data_count);
    return false;
  }
  for (uint64_t i = 0; i < data_count; ++i) {
    line_file_entry entry{nullptr, 0, 0, 0};
    const uint8_t *entry_start = p;
    for (const auto &f : format) {
      dwarf_attr_value value{};
      const char **name_target = nullptr;
      uint64_t *number_target = nullptr;
      // The content type chooses where the value goes. Whatever the format leaves out keeps its
      // null or zero from the initializer, and a null name later shows as "<unknown>".
      switch (f.first) {
        case 1: name_target = &entry.name; break;
        case 2: number_target = &entry.dir; break;
        case 3: number_target = &entry.time; break;
        case 4: number_target = &entry.size; break;
        case 5: break;  // MD5, read and dropped
        default:
          bad_value("DWARF error: unknown format content type %" PRIu64, f.first);
          return false;
      }
      const uint8_t *next = read_attribute_value(&value, f.second, 0, unit, p, end);
      if (next == nullptr) return false;
      p = next;
      // A value is read, and the cursor moved, whatever its form, but it is stored only if the
      // form suits the target. A number in a block form therefore leaves 0, and a string from the
      // alternate file leaves the name null.
      if (name_target && value.form != DW_FORM_GNU_strp_alt && is_string_form(value.form)) *name_target = value.text;
      if (number_target && (value.form == DW_FORM_data1 || value.form == DW_FORM_data2 ||
                            value.form == DW_FORM_data4 || value.form == DW_FORM_data8 ||
                            value.form == DW_FORM_udata))
        *number_target = value.value;
    }
    // An entry of no bytes at all would let the count run far beyond the
    // data; the count was only checked against one byte an entry.
    if (p == entry_start) {
      bad_value("DWARF error: data count (%" PRIx64 ") larger than buffer size", data_count);
      return false;
    }
    if (files)
      table->files.push_back(entry);
    else
      table->dirs.push_back(entry.name);
  }
  return true;
}

}  // namespace

// Turns a file number into a full name. The pointer returned belongs to the table, the section
// data or a static string, so callers may keep it in rows and records without copying. Failures
// give "<unknown>", not null, and the complaint about a bad number is made once per unit.
const char *file_name(dwarf_unit *unit, line_table *table, uint64_t number) {
  static const char unknown[] = "<unknown>";
  if (table == nullptr) {
    if (!unit->bad_file_reported) {
      unit->bad_file_reported = true;
      _vexa_report_error("DWARF error: mangled line number section (bad file number)");
    }
    return unknown;
  }
  auto cached = table->names.find(number);
  if (cached != table->names.end()) return cached->second;
  const bool v5 = table->version >= 5;
  // Version 5 numbers files from 0, earlier versions from 1. For an old table, number 0 wraps
  // round to a huge index here, which the next line catches before it is used.
  uint64_t index = v5 ? number : number - 1;
  if ((!v5 && number == 0)) return unknown;
  // This result is not cached: a define_file opcode may still add the entry, and the same number
  // then resolves.
  if (index >= table->files.size()) {
    if (!unit->bad_file_reported) {
      unit->bad_file_reported = true;
      _vexa_report_error("DWARF error: mangled line number section (bad file number)");
    }
    return unknown;
  }
  const line_file_entry &entry = table->files[index];
  const char *result;
  if (entry.name == nullptr) {
    result = unknown;
  } else if (is_absolute_name(entry.name)) {
    result = entry.name;
  } else {
    const char *subdir = nullptr;
    // In old tables directory 1 is `dirs[0]` and 0 means the compilation directory, so `subdir`
    // stays null. Version 5 indexes the list directly.
    uint64_t d = entry.dir;
    if (!v5 && d >= 1 && d <= table->dirs.size())
      subdir = table->dirs[d - 1];
    else if (v5 && d < table->dirs.size())
      subdir = table->dirs[d];
    // With compilation directory "/src", directory "lib" and name "a.c" the result is
    // "/src/lib/a.c". An absolute directory such as "/usr/include" replaces the compilation
    // directory, giving "/usr/include/a.c". Without a compilation directory the relative one
    // stands alone, giving "lib/a.c".
    const char *dir_part = table->comp_dir;
    if (subdir != nullptr && is_absolute_name(subdir)) {
      dir_part = subdir;
      subdir = nullptr;
    } else if (dir_part == nullptr) {
      dir_part = subdir;
      subdir = nullptr;
    }
    // Joined names go into the table's deque, whose elements do not move as it grows, so the
    // cached character pointers stay valid.
    if (dir_part == nullptr)
      result = entry.name;
    else if (subdir != nullptr)
      result = table->keep(std::string(dir_part) + "/" + subdir + "/" + entry.name);
    else
      result = table->keep(std::string(dir_part) + "/" + entry.name);
  }
  table->names.emplace(number, result);
  return result;
}

// Puts the rows in address order and does so once per sequence. The top row is taken out first and
// put back last, so an end row stays at the back even if another row has the same address. Since
// the top is the same row as before, `last()` and the order set up by finish_table still hold.
void sort_sequence_rows(line_sequence *seq) {
  if (seq->sorted) return;
  seq->sorted = true;
  line_row top = seq->rows[seq->top];
  seq->rows.erase(seq->rows.begin() + static_cast<std::ptrdiff_t>(seq->top));
  std::sort(seq->rows.begin(), seq->rows.end(), [](const line_row &a, const line_row &b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.op_index != b.op_index) return a.op_index < b.op_index;
    // Among equal positions the row that arrived later comes first.
    return a.order > b.order;
  });
  seq->rows.push_back(top);
  seq->top = seq->rows.size() - 1;
}

// Decodes the unit's line program into a table, at most once. The flag is set before any work, so
// a failed unit is not tried again and later calls answer from `lines`, which stays null on
// failure. A failure also sets `error`, which makes unit_load_lines refuse the unit.
bool unit_decode_line_table(dwarf_unit *unit) {
  if (unit->lines_tried) return unit->lines != nullptr;
  unit->lines_tried = true;
  auto fail = [&]() {
    unit->error = true;
    return false;
  };
  if (!unit->has_stmt_list) return fail();
  dwarf_debug_file *file = unit->file;
  // Units whose program starts at offset 0 share one table, decoded by the first of them. Programs
  // at other offsets are decoded for each unit and kept in `tables`.
  if (unit->stmt_list == 0 && file->table0) {
    unit->lines = file->table0.get();
    return true;
  }
  if (!read_section(file, unit->state->names, DWS_LINE, unit->stmt_list, &file->line)) return fail();
  vexa *handle = unit->handle;
  if (file->line.size < 16) {
    bad_value("DWARF error: line info section is too small (%" PRId64 ")", static_cast<int64_t>(file->line.size));
    return fail();
  }
  const uint8_t *p = file->line.data.get() + unit->stmt_list;
  const uint8_t *section_end = file->line.data.get() + file->line.size;
  // The first word also tells the offset size. 0xffffffff announces an 8-byte length and 8-byte
  // offsets. A zero word in a unit with 8-byte addresses is taken as the upper half of a plain
  // 8-byte length, so the next word holds the length.
  uint64_t length = take_n(unit, p, section_end, 4);
  unsigned offset_size = 4;
  if (length == 0xffffffff) {
    length = take_n(unit, p, section_end, 8);
    offset_size = 8;
  } else if (length == 0 && unit->addr_size == 8) {
    length = take_n(unit, p, section_end, 4);
    offset_size = 8;
  }
  uint64_t left = static_cast<uint64_t>(section_end - p);
  if (length > left) {
    bad_value("DWARF error: line info data is bigger (%#" PRIx64 ") than the space remaining in the section (%#lx)",
              length, static_cast<unsigned long>(left));
    return fail();
  }
  // From here on reads are bounded by this program's own end, not the section's, so a damaged
  // program cannot run into the next one.
  const uint8_t *end = p + length;
  uint64_t version = take_n(unit, p, end, 2);
  if (version < 2 || version > 5) {
    bad_value("DWARF error: unhandled .debug_line version %d", static_cast<int>(version));
    return fail();
  }
  // The bytes of the fixed fields that follow: with 4-byte offsets 12 for version 5, 10 for
  // version 4 and 9 for versions 2 and 3. At least one more byte must be there, so the fixed reads
  // below cannot fall short.
  uint64_t need = version >= 5 ? offset_size + 8 : offset_size + 5 + (version == 4 ? 1 : 0);
  if (static_cast<uint64_t>(end - p) <= need) {
    bad_value("DWARF error: ran out of room reading prologue");
    return fail();
  }
  if (version >= 5) {
    take_n(unit, p, end, 1);  // address size
    uint64_t selector = take_n(unit, p, end, 1);
    if (selector != 0) {
      bad_value("DWARF error: line info unsupported segment selector size %u", static_cast<unsigned>(selector));
      return fail();
    }
  }
  // The header length is read past and not used. The program is taken to begin where the tables
  // end, so everything read from here to the opcode loop must leave the cursor at the right byte.
  take_n(unit, p, end, offset_size);  // header length
  const uint64_t min_insn = take_n(unit, p, end, 1);
  // Versions before 4 have no such field and behave as if it were 1. Zero is refused because
  // `advance` divides by this number.
  uint64_t max_ops = 1;
  if (version >= 4) {
    bool have = p < end;
    max_ops = take_n(unit, p, end, 1);
    if (!have || max_ops == 0) {
      bad_value("DWARF error: invalid maximum operations per instruction");
      return fail();
    }
  }
  take_n(unit, p, end, 1);  // default is_stmt
  // The line base is a signed byte: 0xfb means -5.
  const int64_t line_base = static_cast<int8_t>(take_n(unit, p, end, 1));
  const uint64_t line_range = take_n(unit, p, end, 1);
  const uint64_t opcode_base = take_n(unit, p, end, 1);
  // The header gives one operand count for each standard opcode, `opcode_base` - 1 in all: a base
  // of 13 needs 12 bytes and at least one after them. This check is what allows the loop below to
  // read without testing the end.
  if (opcode_base > 0 && static_cast<uint64_t>(end - p) <= opcode_base - 1) {
    bad_value("DWARF error: ran out of room reading opcodes");
    return fail();
  }
  // The extra size for a base of 0 keeps slot 0 present. The opcode loop looks up only opcodes
  // below the base, so its index stays inside the vector.
  std::vector<uint8_t> opcode_lengths(opcode_base ? opcode_base : 1, 0);
  opcode_lengths[0] = 1;
  for (uint64_t i = 1; i < opcode_base; ++i) opcode_lengths[i] = *p++;

  // Until decoding succeeds the table belongs to this local pointer, so each early return frees it
  // and the unit never sees a half-built table.
  auto owned = std::make_unique<line_table>();
  line_table *table = owned.get();
  table->handle = handle;
  table->comp_dir = unit->comp_dir;
  table->version = static_cast<uint16_t>(version);

  if (version >= 5) {
    // String offsets in the file table take the program's offset size.
    const uint8_t saved_offset_size = unit->offset_size;
    unit->offset_size = static_cast<uint8_t>(offset_size);
    bool ok = read_formatted_entries(unit, p, end, table, false) && read_formatted_entries(unit, p, end, table, true);
    // The size is put back before the result is tested, so a failed read also leaves the unit with
    // its own offset size for its DIEs.
    unit->offset_size = saved_offset_size;
    if (!ok) return fail();
  } else {
    // Both old lists end with an empty string: the bytes "inc", NUL, NUL give one directory.
    // `ended` is cleared between the lists because it describes only the last string read.
    bool ended = false;
    while (!ended) {
      const char *dir = take_string(p, end, &ended);
      if (dir == nullptr) break;
      table->dirs.push_back(dir);
    }
    ended = false;
    while (!ended && p < end) {
      const char *name = take_string(p, end, &ended);
      if (name == nullptr) break;
      line_file_entry entry{name, 0, 0, 0};
      entry.dir = take_leb(handle, p, end, false);
      entry.time = take_leb(handle, p, end, false);
      entry.size = take_leb(handle, p, end, false);
      table->files.push_back(entry);
    }
  }

  // The program.
  uint32_t order = 0;
  // Moves the address by operations rather than bytes. With 4 operations per instruction, a
  // minimum length of 16 and op_index 3, an advance of 2 gives 5: the address grows by 16 and
  // op_index becomes 1. With a single operation per instruction op_index is left alone.
  auto advance = [&](uint64_t operation_advance, uint64_t &address, uint64_t &op_index) {
    if (max_ops == 1) {
      address += operation_advance * min_insn;
    } else {
      address += ((op_index + operation_advance) / max_ops) * min_insn;
      op_index = (op_index + operation_advance) % max_ops;
    }
  };
  // Each round decodes one sequence with fresh registers. `low` starts at the largest value so
  // that the first row sets it. Data that stops without an end opcode leaves its rows in the table
  // but adds no unit range.
  while (p < end) {
    uint64_t address = 0, op_index = 0;
    // The file register starts at 1, which a DWARF 5 table holding only
    // entry 0 lacks; compilers then set the file before the first row, so
    // the name is looked up when a row needs it, not here.
    const char *filename = nullptr;
    bool initial_file = !table->files.empty();
    uint32_t line = 1, column = 0, discriminator = 0;
    uint64_t low = ~uint64_t{0}, high = 0;
    bool end_sequence = false;
    auto row = [&](bool ends) {
      if (initial_file) {
        initial_file = false;
        filename = file_name(unit, table, 1);
      }
      // An absent or empty name is stored as null. The arrival number given here is a placeholder
      // that add_line_row fills in. The discriminator applies to one row only, so it is cleared
      // afterwards.
      line_row r{address, filename && *filename ? filename : nullptr, line, column, discriminator, 0,
                 static_cast<uint8_t>(op_index), static_cast<uint8_t>(ends)};
      add_line_row(table, &order, r);
      discriminator = 0;
      low = std::min(low, address);
      high = std::max(high, address);
    };
    while (!end_sequence && p < end) {
      uint8_t opcode = *p++;
      // A special opcode moves the address and the line and emits a row in one byte. With opcode
      // base 13, line base -5 and line range 14, opcode 75 gives 62: an advance of 62 / 14 = 4 and
      // a line step of -5 + 62 % 14 = 1. Negative steps work through unsigned wraparound.
      if (opcode >= opcode_base) {
        if (line_range == 0) return fail();
        uint64_t adjusted = opcode - opcode_base;
        advance(adjusted / line_range, address, op_index);
        line += static_cast<uint32_t>(line_base + static_cast<int64_t>(adjusted % line_range));
        row(false);
        continue;
      }
      switch (opcode) {
        case 0: {
          // The length serves only to skip sub-opcode 0x80. The other cases move the cursor by
          // what their own operands take up.
          uint64_t ext_length = take_leb(handle, p, end, false);
          if (p >= end) {
            bad_value("DWARF error: mangled line number section");
            return fail();
          }
          uint8_t sub = *p++;
          switch (sub) {
            case 1:  // end_sequence
              row(true);
              // The end row has already been counted, so the range runs up to the end address. It
              // is recorded for the unit in addition to what its DIEs say.
              add_unit_range(unit, std::min(low, address), std::max(high, address));
              end_sequence = true;
              break;
            case 2: {  // set_address
              address = read_address(unit, p, end, nullptr);
              // read_address gets the cursor by value and does not move it, so the step is made
              // here, stopping at the end when the address is cut short.
              p = static_cast<uint64_t>(end - p) >= unit->addr_size ? p + unit->addr_size : end;
              op_index = 0;
              break;
            }
            case 3: {  // define_file
              bool ended;
              const char *name = take_string(p, end, &ended);
              line_file_entry entry{name, 0, 0, 0};
              entry.dir = take_leb(handle, p, end, false);
              entry.time = take_leb(handle, p, end, false);
              entry.size = take_leb(handle, p, end, false);
              table->files.push_back(entry);
              break;
            }
            case 4:  // set_discriminator
              discriminator = static_cast<uint32_t>(take_leb(handle, p, end, false));
              break;
            case 0x80:  // HP source-file correlation: skipped whole
              // The length includes the sub-opcode byte just read, so a length of 5 leaves 4 bytes
              // to skip. Zero is tested first, since subtracting 1 from it would wrap.
              if (ext_length == 0 || ext_length - 1 > static_cast<uint64_t>(end - p)) {
                bad_value("DWARF error: mangled line number section");
                return fail();
              }
              p += ext_length - 1;
              break;
            default:
              bad_value("DWARF error: mangled line number section");
              return fail();
          }
          break;
        }
        case 1:  // copy
          row(false);
          break;
        case 2: {  // advance_pc
          uint64_t operand = take_leb(handle, p, end, false);
          advance(operand, address, op_index);
          break;
        }
        case 3:  // advance_line
          line += static_cast<uint32_t>(take_leb(handle, p, end, true));
          break;
        case 4:  // set_file
          filename = file_name(unit, table, take_leb(handle, p, end, false));
          // A file chosen before the first row stops `row` from overwriting it with file 1.
          initial_file = false;
          break;
        case 5:  // set_column
          column = static_cast<uint32_t>(take_leb(handle, p, end, false));
          break;
        // These opcodes have no operands and change only state that the rows do not hold.
        case 6:
        case 7:
          break;
        // Advances as special opcode 255 would, but leaves the line alone and emits no row: with
        // base 13 and range 14 the advance is 242 / 14 = 17.
        case 8: {  // const_add_pc
          if (line_range == 0) return fail();
          advance((255 - opcode_base) / line_range, address, op_index);
          break;
        }
        // The operand is a plain 2-byte number added as it is, without scaling by the minimum
        // instruction length.
        case 9:  // fixed_advance_pc
          address += take_n(unit, p, end, 2);
          op_index = 0;
          break;
        default:
          // An opcode with no case of its own is stepped over by the operand count the header gave
          // for it, each operand being one LEB number.
          for (uint8_t i = 0; i < opcode_lengths[opcode]; ++i) take_leb(handle, p, end, false);
          break;
      }
    }
  }

  // The sequences are sorted and trimmed before the table is published. Moving the owning pointer
  // does not move the table, so the raw pointer stored in the unit stays good.
  finish_table(unit, table);
  if (unit->stmt_list == 0) {
    file->table0 = std::move(owned);
  } else {
    file->tables.push_back(std::move(owned));
  }
  unit->lines = table;
  return true;
}

// True means that a plain DW_AT_name can be taken as the linkage name, and callers set
// `is_linkage` from it. A language not listed gives false.
bool language_is_unmangled(int32_t language) {
  switch (language) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 0x0c: case 0x0d: case 0x0f: case 0x12:
    case 0x1d:
      return true;
    default:
      return false;
  }
}

namespace {

// The abbreviation number of the last "could not find" report of the scan.
uint64_t last_missing_abbrev = 0xffffffff;

// Whether a variable's reference to its declaration names an entry the reference
// forms can reach: inside the unit for the unit-relative forms, inside .debug_info
// for DW_FORM_ref_addr. Anything else is reported and skipped.
bool declaration_reference_in_range(const dwarf_unit *unit, const dwarf_attr_value &attr) {
  // Unit-relative values count from the unit's first byte, where its header stands, so 0 cannot
  // name an entry. Testing here matters because find_abstract_instance fails on a reference out of
  // range, and that would end the scan of the whole unit.
  switch (attr.form) {
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
      return attr.value != 0 && attr.value < static_cast<uint64_t>(unit->end - unit->start);
    case DW_FORM_ref_addr:
      return attr.value < unit->file->info_size;
    default:
      return false;
  }
}

// Walks the entries below the unit's root in file order and appends function and variable records.
// It relies on `unit->lines` being set, since file numbers are turned into names on the way.
// Success means that the null entry closing the top level was reached; running out of bytes first
// is a failure.
bool scan_unit_for_symbols(dwarf_unit *unit) {
  vexa *handle = unit->handle;
  const uint8_t *p = unit->first_child;
  const uint8_t *end = unit->end;
  int64_t level = 0;
  // Holds for each nesting level the function open there, or null if the entry at that level is
  // something else.
  std::vector<dwarf_function *> stack(32, nullptr);
  for (;;) {
    if (p >= end) return false;
    // Measured from the unit's start, as the unit-relative reference forms are, so a reference
    // value can be looked up directly in `variable_by_offset`.
    uint64_t die_offset = static_cast<uint64_t>(p - unit->start);
    uint64_t number = take_leb(handle, p, end, false);
    if (number == 0) {
      if (--level < 0) return true;
      continue;
    }
    const dwarf_abbrev *abbrev = unit->abbrevs->find(number);
    if (abbrev == nullptr) {
      // Remembered across units, so the same missing number is not reported twice in a row; the
      // error code is still set each time.
      if (number != last_missing_abbrev) {
        last_missing_abbrev = number;
        _vexa_report_error("DWARF error: could not find abbrev number %" PRIu64, number);
      }
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    dwarf_function *func = nullptr;
    dwarf_variable *var = nullptr;
    const size_t lv = static_cast<size_t>(level);
    if (abbrev->tag == DW_TAG_subprogram || abbrev->tag == DW_TAG_entry_point ||
        abbrev->tag == DW_TAG_inlined_subroutine) {
      // Records live in a deque because the stack and the `caller` links hold pointers to them,
      // which must survive later additions.
      unit->functions.push_back(dwarf_function{});
      func = &unit->functions.back();
      func->tag = static_cast<uint32_t>(abbrev->tag);
      func->index = static_cast<uint32_t>(unit->functions.size() - 1);
      if (abbrev->tag == DW_TAG_inlined_subroutine) {
        // The caller is the nearest enclosing function, whatever lies between. An inlined call at
        // level 2, inside a lexical block at level 1, inside a subprogram at level 0, finds null
        // in slot 1 and takes slot 0.
        for (size_t i = lv; i-- > 0;)
          if (stack[i] != nullptr) {
            func->caller = stack[i];
            break;
          }
      }
      stack[lv] = func;
    } else if (abbrev->tag == DW_TAG_variable) {
      unit->variables.push_back(dwarf_variable{});
      var = &unit->variables.back();
      var->tag = DW_TAG_variable;
      // A variable counts as a stack variable until an external flag or a static address shows
      // otherwise.
      var->stack = true;
      var->die_offset = die_offset;
      unit->variable_by_offset.emplace(die_offset, unit->variables.size() - 1);
      stack[lv] = nullptr;
    } else {
      // Clearing the slot keeps an earlier sibling function from being taken for the parent of
      // what is nested here.
      stack[lv] = nullptr;
    }

    uint64_t low = 0, high = 0;
    bool high_is_offset = false;
    bool linked = false;  // one DW_AT_specification or DW_AT_abstract_origin link per DIE
    for (const dwarf_attr_spec &spec : abbrev->attrs) {
      dwarf_attr_value attr{};
      attr.name = spec.name;
      // Each attribute has to be read even if it is not wanted, because the next one, and the next
      // entry, start where it ends.
      p = read_attribute_value(&attr, spec.form, spec.implicit_const, unit, p, end);
      if (p == nullptr) return false;
      if (func != nullptr) {
        switch (attr.name) {
          case DW_AT_call_file:
            func->caller_file = file_name(unit, unit->lines, attr.value);
            break;
          case DW_AT_call_line:
            func->caller_line = static_cast<int32_t>(attr.value);
            break;
          case DW_AT_abstract_origin:
          case DW_AT_specification:
            if (!linked) {
              linked = true;
              if (!find_abstract_instance(unit, &attr, 0, &func->name, &func->is_linkage, &func->file, &func->line))
                return false;
            }
            break;
          case DW_AT_name:
            // A plain name fills only a gap, while a linkage name replaces what is there, so the
            // linkage name wins in either order.
            if (is_string_form(attr.form) && func->name == nullptr) {
              func->name = attr.text;
              func->is_linkage = language_is_unmangled(unit->language);
            }
            break;
          case DW_AT_linkage_name:
          case DW_AT_MIPS_linkage_name:
            if (is_string_form(attr.form) && attr.text) {
              func->name = attr.text;
              func->is_linkage = true;
            }
            break;
          case DW_AT_low_pc:
            low = attr.value;
            break;
          case DW_AT_high_pc:
            high = attr.value;
            high_is_offset = !is_address_form(attr.form);
            break;
          case DW_AT_ranges:
            if (!read_range_list(unit, &func->ranges, attr.value, attr.form)) return false;
            break;
          case DW_AT_decl_file:
            func->file = file_name(unit, unit->lines, attr.value);
            break;
          case DW_AT_decl_line:
            func->line = static_cast<int32_t>(attr.value);
            break;
          default:
            break;
        }
      } else if (var != nullptr) {
        switch (attr.name) {
          case DW_AT_name:
            if (is_string_form(attr.form)) var->name = attr.text;
            break;
          case DW_AT_decl_file:
            var->file = file_name(unit, unit->lines, attr.value);
            break;
          case DW_AT_decl_line:
            var->line = static_cast<int32_t>(attr.value);
            break;
          case DW_AT_external:
            if (attr.value != 0) var->stack = false;
            break;
          case DW_AT_location:
            if ((attr.form == DW_FORM_block1 || attr.form == DW_FORM_block2 || attr.form == DW_FORM_block4 ||
                 attr.form == DW_FORM_block || attr.form == DW_FORM_exprloc) &&
                attr.block.size > 0 && attr.block.data[0] == 0x03 /* DW_OP_addr */) {
              // The address is taken only if the block is exactly the opcode and one address, 9
              // bytes when addresses have 8. A longer expression still marks the variable as
              // static but leaves its address at 0.
              var->stack = false;
              if (attr.block.size == uint64_t{unit->addr_size} + 1)
                var->address = get_u(unit, attr.block.data + 1, unit->addr_size);
            } else if ((attr.form == DW_FORM_exprloc || attr.form == DW_FORM_block1 || attr.form == DW_FORM_block) &&
                       attr.block.size > 1 && attr.block.data[0] == 0xa1 /* DW_OP_addrx */) {
              // The DWARF 5 form of a static address: an index into the
              // unit's .debug_addr contribution.
              const uint8_t *q = attr.block.data + 1;
              const uint8_t *block_end = attr.block.data + attr.block.size;
              dwarf_attr_value slot{};
              slot.form = DW_FORM_addrx;
              slot.value = take_leb(handle, q, block_end, false);
              // The index must use up the block. If more operations follow, this is not a plain
              // address and the variable is left as it was.
              if (q == block_end) {
                var->stack = false;
                resolve_indexed_value(unit, &slot);
                var->address = slot.value;
              }
            }
            break;
          case DW_AT_specification:
            if (attr.value != 0) {
              auto it = unit->variable_by_offset.find(attr.value);
              if (it == unit->variable_by_offset.end()) {
                // Not a variable read so far: a static data member's definition names
                // the member's declaration inside its class, which may come later in
                // the unit or be no variable entry at all. Follow the reference to the
                // entry itself for what this one lacks.
                const char *spec_name = nullptr, *spec_file = nullptr;
                int32_t spec_line = 0;
                bool spec_linkage = false;
                if (declaration_reference_in_range(unit, attr)) {
                  if (!find_abstract_instance(unit, &attr, 0, &spec_name, &spec_linkage, &spec_file, &spec_line))
                    return false;
                  if (var->name == nullptr) var->name = spec_name;
                  if (var->file == nullptr && spec_file != nullptr) var->file = spec_file;
                  if (var->line == 0) var->line = spec_line;
                } else {
                  _vexa_report_notice("DWARF error: could not find variable specification at offset %lx",
                                      static_cast<unsigned long>(attr.value));
                }
              } else {
                // The declaration was read earlier in this unit, so its record supplies what is
                // still unset here; values this entry gave before the link are kept.
                const dwarf_variable &spec_var = unit->variables[it->second];
                if (var->name == nullptr) var->name = spec_var.name;
                if (var->file == nullptr && spec_var.file != nullptr) var->file = spec_var.file;
                if (var->line == 0) var->line = spec_var.line;
                if (var->section == nullptr) var->section = spec_var.section;
              }
            }
            break;
          default:
            break;
        }
      }
    }
    // Done after all attributes, since DW_AT_low_pc may follow DW_AT_high_pc. A low of 0x1000 with
    // an offset of 0x40 gives the range 0x1000-0x1040. Empty or reversed pairs add nothing, which
    // also covers entries that have only DW_AT_ranges or no code.
    if (func != nullptr) {
      if (high_is_offset) high += low;
      if (high != 0 && low < high) func->ranges.add(low, high);
    }
    if (abbrev->has_children) {
      ++level;
      // The level rises by one at a time, so a single doubling is enough: reaching level 32 grows
      // the 32 slots to 64.
      if (static_cast<size_t>(level) >= stack.size()) stack.resize(stack.size() * 2, nullptr);
      stack[static_cast<size_t>(level)] = nullptr;
    }
  }
}

}  // namespace

// The line table comes first because the scan names files through it, and a unit without a usable
// one is not scanned. A failure is remembered in `error`, which is tested before `scanned`, so a
// scan that broke off is not later taken for a finished one.
bool unit_load_lines(dwarf_unit *unit) {
  if (unit->error) return false;
  if (unit->scanned) return true;
  if (!unit_decode_line_table(unit)) return false;
  unit->scanned = true;
  if (unit->first_child < unit->end && !scan_unit_for_symbols(unit)) {
    unit->error = true;
    return false;
  }
  return true;
}

// ---- Abstract instances ----

bool find_abstract_instance(dwarf_unit *unit, const dwarf_attr_value *attr, int depth, const char **name,
                            bool *is_linkage, const char **file, int32_t *line) {
  // References may form a cycle, so the chain of specifications is cut off at 100 steps.
  if (depth >= 100) {
    bad_value("DWARF error: abstract instance recursion detected");
    return false;
  }
  dwarf_lookup_state *state = unit->state;
  dwarf_unit *target = unit;
  const uint8_t *die;
  // The form decides what the value is measured from: this file's whole info section, the
  // alternate file's info section, or the start of this unit. In the first two cases the entry may
  // lie in another unit, and `target` then supplies the abbreviations, handle and line table for
  // reading it.
  if (attr->form == DW_FORM_ref_addr) {
    dwarf_debug_file *df = unit->file;
    // A zero reference is no error: the caller's outputs are left untouched.
    if (attr->value == 0) return true;
    if (attr->value >= df->info_size) {
      bad_value("DWARF error: invalid abstract instance DIE ref");
      return false;
    }
    target = unit_at_info_offset(df, attr->value);
    if (target == nullptr) {
      bad_value("DWARF error: unable to locate abstract instance DIE ref %" PRIu64, attr->value);
      return false;
    }
    die = df->info.get() + attr->value;
  } else if (attr->form == DW_FORM_GNU_ref_alt) {
    dwarf_debug_file *alt = open_alt_file(state, unit);
    bool ok = alt != nullptr;
    // The alternate info section is read on first need and handed over to the alternate file, so
    // entries and strings pointing into it outlive the local buffer. When it is already loaded,
    // the offset is checked against its size here.
    if (ok && alt->info == nullptr) {
      section_buffer buf;
      ok = read_section(alt, state->names, DWS_INFO_ALT, attr->value, &buf);
      if (ok) {
        alt->info = std::move(buf.data);
        alt->info_size = buf.size;
        alt->info_ptr = alt->info.get();
      }
    } else if (ok && attr->value >= alt->info_size) {
      ok = false;
    }
    if (!ok) {
      bad_value("DWARF error: unable to read alt ref %" PRIu64, attr->value);
      return false;
    }
    target = unit_at_info_offset(alt, attr->value);
    if (target == nullptr) {
      bad_value("DWARF error: unable to locate abstract instance DIE ref %" PRIu64, attr->value);
      return false;
    }
    die = alt->info.get() + attr->value;
  } else {
    uint64_t unit_size = static_cast<uint64_t>(unit->end - unit->start);
    if (attr->value == 0 || attr->value >= unit_size) {
      bad_value("DWARF error: invalid abstract instance DIE ref");
      return false;
    }
    die = unit->start + attr->value;
  }
  const uint8_t *p = die;
  const uint8_t *end = target->end;
  uint64_t number = take_leb(target->handle, p, end, false);
  const char *found = nullptr;
  if (number != 0) {
    const dwarf_abbrev *abbrev = target->abbrevs->find(number);
    if (abbrev == nullptr) {
      bad_value("DWARF error: could not find abbrev number %" PRIu64, number);
      return false;
    }
    bool linked = false;
    for (const dwarf_attr_spec &spec : abbrev->attrs) {
      // An entry that is cut short or holds an unreadable value ends the loop without failing, and
      // what was found so far is returned. The unit scan, in contrast, gives up on an unreadable
      // value.
      if (p >= end) break;
      dwarf_attr_value value{};
      value.name = spec.name;
      const uint8_t *next = read_attribute_value(&value, spec.form, spec.implicit_const, target, p, end);
      if (next == nullptr) break;
      p = next;
      switch (value.name) {
        case DW_AT_name:
          // The first plain name found is kept, while a linkage name further on replaces it.
          if (is_string_form(value.form) && found == nullptr && value.text) {
            found = value.text;
            *is_linkage = language_is_unmangled(target->language);
          }
          break;
        case DW_AT_specification:
          if (!linked) {
            linked = true;
            // The nested call writes its name into `found`, so a name from the declaration counts
            // as this entry's own and a later plain name does not replace it.
            if (!find_abstract_instance(target, &value, depth + 1, &found, is_linkage, file, line)) return false;
          }
          break;
        case DW_AT_linkage_name:
        case DW_AT_MIPS_linkage_name:
          if (is_string_form(value.form) && value.text) {
            found = value.text;
            *is_linkage = true;
          }
          break;
        // The number refers to the table of the unit holding the entry, which may not be the one
        // that made the reference, so that table must be decoded first. If it cannot be, the whole
        // lookup fails.
        case DW_AT_decl_file:
          // Only the line program of the other unit: no scan of its DIEs.
          if (!unit_decode_line_table(target)) return false;
          *file = file_name(target, target->lines, value.value);
          break;
        case DW_AT_decl_line:
          *line = static_cast<int32_t>(value.value);
          break;
        default:
          break;
      }
    }
  }
  *name = found;
  // A null entry or one without a name also ends here: the call succeeds and the caller's name is
  // set to null.
  return true;
}

}  // namespace dwarf_internal
