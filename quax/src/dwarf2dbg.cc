// DWARF line rows, the file and directory tables, and the line sections
// written from them at the end of assembly.
//
// Every address step between two rows is written in a fixed-size form whose
// operand is a difference of two labels: the linker may still shrink RISC-V
// code, so a special opcode with a folded address advance could turn wrong.
// These steps live in line-advance fragments that relaxation sizes.

#include "dwarf2dbg.h"
#include "listing.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>

#include "control.h"
#include "data.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "input-file.h"
#include "messages.h"
#include "obj-elf.h"
#include "read.h"
#include "strbuf.h"
#include "subsegs.h"
#include "symbols.h"
#include "write.h"

int dwarf_level = 0;
// While false, a .file operand that needs the DWARF 5 table may raise the level to 5; once true,
// the level is left alone.
bool dwarf_level_explicit = false;
// Selects where location_now takes a row's position from. A numbered .file or a .loc clears it, so
// if it is still true in dwarf2_finish, no such directive took over.
bool dwarf_rows_from_source = false;
bool flag_dwarf_sections = false;

// The call-frame code's CIE version setting (-1 while unset).
extern int cie_version;

namespace {

constexpr const char *kSource = "quax/src/dwarf2dbg";

// Line program constants.
constexpr int kLineBase = -5;
// With the base of -5, a special opcode can carry line steps from -5 to 8.
constexpr int kLineRange = 14;
// The first special opcode. Standard opcodes are 1 to 12, so the length table below needs exactly
// one entry fewer than this value.
constexpr int kOpcodeBase = 13;
// Operand counts of opcodes 1 to 12, which let a reader skip an opcode it does not know. They are
// written into the header as they stand.
constexpr uint8_t kStandardLengths[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
// Passed in place of a line step to ask for the end of a sequence. It travels in a fragment's
// var_offset, so sizing and conversion both test for it.
constexpr int64_t kEndSequence = 2147483647;
// The largest address step written with DW_LNS_fixed_advance_pc. It stays below 65535, the most
// its two-byte operand can hold; larger steps set the full address instead.
constexpr uint64_t kShortAdvanceLimit = 50000;

// The DW_LNS and DW_LNE values overlap, so 1 is either copy or end_sequence. An extended opcode is
// told apart by the zero byte and the length written before it.
enum : uint8_t {
  DW_LNS_copy = 1,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_fixed_advance_pc = 9,
  DW_LNS_set_prologue_end = 10,
  DW_LNS_set_epilogue_begin = 11,
  DW_LNS_set_isa = 12,
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_set_discriminator = 4,
};

// One row of the line table, with its address held as a label because the final address is not
// known yet. The list owns it until process_entries or out_debug_line deletes it, or loc_init
// clears everything.
struct loc_entry {
  loc_entry *next;
  asm_symbol *label;
  line_loc loc;
};

// Rows of one subsection in the order they were made. The tail points at the link the next row
// goes into, which is the list's own head while it is empty.
struct loc_subsection_list {
  loc_subsection_list *next;
  int32_t subsection;
  loc_entry *head;
  loc_entry **tail;
};

// Rows of one section, also reachable through the section's line_state. The two text symbols stay
// null until out_minimal_unit creates them.
struct loc_section_list {
  loc_section_list *next;
  asm_section *section;
  loc_subsection_list *subsections;
  asm_symbol *text_start;
  asm_symbol *text_end;
};

// The file table by number: only the numbers a source names take room, so a
// `.file 100000000` costs one entry, not a table of that length.
struct file_table : std::map<uint32_t, line_file_entry> {
  ~file_table() {
    for (auto &[number, entry] : *this) std::free(entry.name);
  }
};
// The entries own their names, but copying an entry copies only the pointer, so code that moves
// one has to see that the name is freed once.
file_table files;
// One above the highest number assigned (0: none), as the table written out
// counts its entries.
uint64_t files_in_use = 0;
// An owned array of owned strings. Slot 0 stands for the compilation directory and may be null
// although higher slots are filled.
char **dirs = nullptr;
uint32_t dirs_allocated = 0;
// One above the highest slot used, not a count: a first ordinary directory goes into slot 1 and
// makes this 2.
uint32_t dirs_in_use = 0;

loc_section_list *all_sections = nullptr;
// Always points at the link the next section record goes into, so it has to be reset together with
// all_sections.
loc_section_list **all_sections_tail = &all_sections;

// The state .loc builds up. File, line, column, isa and the statement flag last until changed; the
// remaining flags, the discriminator and the view belong to one row and are dropped by
// clear_row_flags.
line_loc current_loc;
// Set by a .loc that has no row yet, and cleared when the next instruction or the next .loc makes
// one.
bool loc_pending = false;
bool mark_labels = false;
// Starts at a value that matches no ordinary line, so the first row made from the source is not
// taken for a repeat.
uint32_t last_generated_line = ~0u;
uint32_t last_generated_file = ~0u;
// The last file looked up by path, for consecutive rows of one file.
uint32_t cached_file = 0;
// Length of the cached path's directory without its final slash; 0 means the whole path is the
// entry's name.
size_t cached_dir_length = 0;
bool cached_valid = false;
// The one symbol behind every "view -0". Code recognizes a forced reset by comparing pointers with
// it, so it must not be used for a plain "view 0".
asm_symbol *forced_reset_view = nullptr;
// Sums whose value must come out 0 once addresses are final: views asserted
// to be 0 whose numbering was not known while reading.
std::vector<asm_symbol *> deferred_view_checks;


// The text need not end in a zero byte, which lets callers copy a directory straight out of a
// longer path. The result is released with free.
char *copy_text(const char *text, size_t length) {
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) asm_fatal("virtual memory exhausted");
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// File names and directories compare byte for byte: two names that differ
// in letter case are two files on this host.
uint32_t dir_table_find_or_add(const char *text, size_t length, bool may_use_zero) {
  // One trailing slash is dropped, so "src/" and "src" share a slot.
  if (length > 0 && text[length - 1] == '/') --length;
  // An empty directory means the compilation directory, which is slot 0 in the tables.
  if (length == 0) return 0;
  for (uint32_t i = 0; i < dirs_in_use; ++i) {
    if (dirs[i] != nullptr && std::strlen(dirs[i]) == length &&
        std::memcmp(dirs[i], text, length) == 0)
      return i;
  }
  // Slot 0 is kept free unless the caller may use it. In an empty table an ordinary directory goes
  // to slot 1, while one from ".file 0" takes slot 0, even later on, as long as that slot is still
  // null.
  uint32_t slot = dirs_in_use;
  if (!may_use_zero && slot == 0) slot = 1;
  if (may_use_zero && (dirs_in_use == 0 || dirs[0] == nullptr)) slot = 0;
  if (slot >= dirs_allocated) {
    uint32_t size = slot + 32;
    dirs = static_cast<char **>(std::realloc(dirs, size * sizeof(char *)));
    if (dirs == nullptr) asm_fatal("virtual memory exhausted");
    // New slots have to be null, since the search above and the users of the table take null for
    // unused, and loc_init frees every allocated slot.
    for (uint32_t i = dirs_allocated; i < size; ++i) dirs[i] = nullptr;
    dirs_allocated = size;
  }
  dirs[slot] = copy_text(text, length);
  if (slot >= dirs_in_use) dirs_in_use = slot + 1;
  return slot;
}

// The directory part of a path and where its base name starts; a directory
// part of three characters or fewer (a root slash, a drive and its slash)
// counts as none.
size_t directory_length(const char *path) {
  // The length includes the slash: "src/a.c" gives 4, so the base name starts at path + 4. For
  // "ab/x.c" the part is 3 characters long, so 0 is returned and the name stays "ab/x.c".
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) return 0;
  size_t length = static_cast<size_t>(slash - path) + 1;
  return length <= 3 ? 0 : length;
}

// The occupied slot of a number, or null.
line_file_entry *file_slot(uint64_t number) {
  auto it = files.find(static_cast<uint32_t>(number));
  // The range test guards the cast above: 4294967297 would be cut to 1 and find the wrong file. An
  // entry without a name counts as free.
  if (number > 0xffffffffu || it == files.end() || it->second.name == nullptr) return nullptr;
  return &it->second;
}

// The lowest number from 1 up that no file holds.
uint64_t first_free_number() {
  // Relies on the map being sorted: with files 1, 2 and 4 the walk stops at key 4 while expecting
  // 3, and 3 is returned.
  uint64_t number = 1;
  for (auto it = files.lower_bound(1); it != files.end() && it->first == number; ++it) {
    if (it->second.name == nullptr) break;
    ++number;
  }
  return number;
}

// Replaces whatever the slot held and clears its checksum, so a caller that has an MD5 must store
// it afterwards. Returns false, with an error given, only for a number beyond 32 bits.
bool file_table_assign(uint64_t number, const char *name, uint32_t dir, bool auto_assigned) {
  if (number > 0xffffffffu) {
    asm_error("file number %lu is too big", static_cast<unsigned long>(number));
    return false;
  }
  line_file_entry &entry = files[static_cast<uint32_t>(number)];
  // The old name is released before the new one is copied, so the name passed in must not be the
  // one this slot owns.
  std::free(entry.name);
  entry.name = copy_text(name, std::strlen(name));
  entry.dir = dir;
  entry.auto_assigned = auto_assigned;
  std::memset(entry.md5, 0, sizeof entry.md5);
  if (number >= files_in_use) files_in_use = number + 1;
  return true;
}

// Finds or creates the number for a path read from the source. The cached file is tried first,
// since consecutive rows mostly name the same file; otherwise the path is split and the table
// searched by directory and base name.
uint32_t file_number_for_path(const char *path) {
  if (cached_valid && file_slot(cached_file) != nullptr) {
    const line_file_entry &entry = *file_slot(cached_file);
    // The entry stores directory and base apart, so a cached "src/a.c" is compared in three
    // pieces: "src" over 3 characters, the slash, then "a.c".
    if (cached_dir_length == 0) {
      if (std::strcmp(path, entry.name) == 0) return cached_file;
    } else if (entry.dir < dirs_in_use && dirs[entry.dir] != nullptr &&
               std::strncmp(path, dirs[entry.dir], cached_dir_length) == 0 &&
               path[cached_dir_length] == '/' &&
               std::strcmp(path + cached_dir_length + 1, entry.name) == 0) {
      return cached_file;
    }
  }
  size_t dir_length = directory_length(path);
  const char *base = path + dir_length;
  uint32_t dir = dir_length != 0 ? dir_table_find_or_add(path, dir_length, false) : 0;
  uint64_t number = 0;
  // The search starts at 1, so file 0 is never returned for a path, even if it names the same
  // file.
  for (auto it = files.lower_bound(1); it != files.end(); ++it)
    if (it->second.name != nullptr && it->second.dir == dir && std::strcmp(it->second.name, base) == 0) {
      number = it->first;
      break;
    }
  if (number == 0) {
    // New files go above the highest number rather than into a gap. With an empty table that would
    // be 0, so 1 is used instead.
    number = files_in_use == 0 ? 1 : files_in_use;
    if (!file_table_assign(number, base, dir, true)) return ~0u;
  }
  cached_valid = true;
  cached_file = static_cast<uint32_t>(number);
  cached_dir_length = dir_length == 0 ? 0 : dir_length - 1;
  return static_cast<uint32_t>(number);
}

// Returns the row list of a section and subsection. With create false it returns null instead of
// making a missing one.
loc_subsection_list *get_line_subseg(asm_section *section, int32_t subsection, bool create) {
  asm_segment_info *info = segment_info_ensure(section);
  auto *record = static_cast<loc_section_list *>(info->line_state);
  if (record == nullptr) {
    if (!create) return nullptr;
    // Records are appended when a section gets its first row, and that order is later the order of
    // the sequences in the line program.
    record = new loc_section_list{nullptr, section, nullptr, nullptr, nullptr};
    *all_sections_tail = record;
    all_sections_tail = &record->next;
    info->line_state = record;
  }
  if (record->section != section) asm_internal_error(kSource, __LINE__, "get_line_subseg");
  // The lists are kept in ascending subsection order, whatever order the rows arrive in, so that
  // join_rows can string them together in the order of the section's contents.
  loc_subsection_list **link = &record->subsections;
  while (*link != nullptr && (*link)->subsection < subsection) link = &(*link)->next;
  if (*link != nullptr && (*link)->subsection == subsection) return *link;
  if (!create) return nullptr;
  auto *list = new loc_subsection_list{*link, subsection, nullptr, nullptr};
  list->tail = &list->head;
  *link = list;
  return list;
}

// The location of a row made now: the .loc location, or the source position
// when rows come from the source itself.
bool location_now(line_loc *loc) {
  if (!dwarf_rows_from_source) {
    *loc = current_loc;
    return true;
  }
  // The reader's position gives only file and line. The column stays 0, while isa and
  // discriminator still come from current_loc. Without a position the result is false and the
  // caller makes no row.
  unsigned line = 0;
  const char *name = source_position(&line);
  if (name == nullptr) return false;
  *loc = line_loc{};
  loc->file = file_number_for_path(name);
  loc->line = line;
  loc->isa = current_loc.isa;
  loc->flags = LOC_IS_STMT;
  loc->discriminator = current_loc.discriminator;
  return true;
}

// Called after a row has been made, so that one-time marks such as prologue_end do not reach the
// next row.
void clear_row_flags() {
  current_loc.flags &= ~(LOC_BASIC_BLOCK | LOC_PROLOGUE_END | LOC_EPILOGUE_BEGIN);
  current_loc.discriminator = 0;
  current_loc.view = nullptr;
}

// Once the source has its own .file or .loc, the assembler stops making rows
// from its own position.
void stop_rows_from_source() { dwarf_rows_from_source = false; }

void skip_space() {
  if (*read_cursor == ' ') ++read_cursor;
}

// The directory text a file slot names, or null.
const char *dir_text(const line_file_entry &entry) {
  if (entry.dir >= dirs_in_use) return nullptr;
  return dirs[entry.dir];
}

// Whether an occupied slot holds the file the directive names; completes the
// slot's directory when the directive says more than the slot did.
bool same_file(line_file_entry &entry, const char *dir, const char *name, const uint8_t *md5) {
  // The checksums have to agree first, so a directive with an MD5 does not match a slot that was
  // given none.
  if (std::memcmp(entry.md5, md5, 16) != 0) return false;
  const char *old_dir = dir_text(entry);
  if (dir != nullptr) {
    if (std::strcmp(entry.name, name) != 0) return false;
    if (old_dir == nullptr) {
      entry.dir = dir_table_find_or_add(dir, std::strlen(dir), false);
      return true;
    }
    return std::strcmp(old_dir, dir) == 0;
  }
  // The slot knows its directory but the directive gave a single path, so the path must be spelled
  // directory, slash, name: "src/a.c" matches a slot holding "src" and "a.c".
  if (old_dir != nullptr && entry.dir != 0) {
    size_t length = std::strlen(old_dir);
    return std::strncmp(name, old_dir, length) == 0 && name[length] == '/' &&
           std::strcmp(name + length + 1, entry.name) == 0;
  }
  // The slot has no directory of its own, so only the base names are compared, and a directory
  // found in the path is then added to the slot.
  size_t dir_length = directory_length(name);
  if (std::strcmp(name + dir_length, entry.name) != 0) return false;
  if (dir_length != 0) entry.dir = dir_table_find_or_add(name, dir_length, false);
  return true;
}

// A .loc operand a row keeps in 32 bits; out of range, the error and the
// rest of the statement is skipped.
bool fits_row_field(int64_t value, const char *what) {
  if (value >= 0 && value <= int64_t{0xffffffff}) return true;
  asm_error("%s %" PRId64 " is out of range", what, value);
  skip_rest_of_statement();
  return false;
}

// A level the user chose stays as it is; only an unset one is raised.
void raise_level_for_dwarf5_form() {
  if (!dwarf_level_explicit && dwarf_level < 5) dwarf_level = 5;
}

// The md5 operand: a 128-bit constant whose bytes are the checksum in the
// order the number is written, most significant first (a checksum is a byte
// string, not a number of the target).

bool read_md5(uint8_t *md5) {
  asm_expr e{};
  parse_expression(0, &e, EXPR_MODE_NORMAL);
  // Only a number too wide for an ordinary constant arrives as EXPR_BIG, with add_number counting
  // its 16-bit digits.
  if (e.op != EXPR_BIG || e.add_number <= 0) {
    asm_error("md5 value too small or not a constant");
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    // Digits come least significant first and fill the array from its end: digit 0 holding 0x1234
    // gives md5[14] = 0x12 and md5[15] = 0x34, digit 7 gives bytes 0 and 1. Missing high digits
    // count as zero.
    uint16_t digit = i < e.add_number && i < BIG_DIGIT_COUNT ? big_digits[i] : 0;
    md5[15 - 2 * i] = static_cast<uint8_t>(digit & 0xff);
    md5[14 - 2 * i] = static_cast<uint8_t>(digit >> 8);
  }
  return true;
}

}  // namespace

// Emission helpers shared with the call-frame code.

void dbg_out_byte(int b) { frag_put_byte(b); }

// The size is computed first because the exact room is reserved before writing; leb128_size and
// write_leb128 have to be given the same signedness.
void dbg_out_leb(uint64_t value, bool is_signed) {
  char *p = frag_reserve_fixed(leb128_size(value, is_signed));
  write_leb128(p, value, is_signed);
}

void dbg_out_number(uint64_t value, int size) {
  number_to_chars_littleendian(frag_reserve_fixed(static_cast<uint64_t>(size)), value, size);
}

// The terminating zero is written too. Text that must run on into the next piece has to be copied
// without this helper, as out_debug_str does with the directory.
void dbg_out_text(const char *text) {
  size_t n = std::strlen(text) + 1;
  std::memcpy(frag_reserve_fixed(n), text, n);
}

void dbg_out_symbol(asm_symbol *symbol, unsigned size) {
  asm_expr e{};
  e.op = EXPR_SYMBOL;
  e.add_symbol = symbol;
  emit_value(&e, size);
}

// Emits end - start + addend. The labels may still be undefined here, which is how a length can be
// written before the end of its unit is placed.
void dbg_out_difference(asm_symbol *end, asm_symbol *start, int64_t addend, unsigned size) {
  asm_expr e{};
  e.op = EXPR_SUBTRACT;
  e.add_symbol = end;
  e.op_symbol = start;
  e.add_number = addend;
  emit_value(&e, size);
}

asm_symbol *dbg_difference_symbol(asm_symbol *end, asm_symbol *start) {
  asm_expr e{};
  e.op = EXPR_SUBTRACT;
  e.add_symbol = end;
  e.op_symbol = start;
  return expr_to_symbol(&e);
}

const line_file_entry *line_file_at(uint32_t number) { return file_slot(number); }

// The array may be null when the count is 0, slot 0 may be null otherwise, and adding a directory
// can move the array, so the result should not be kept.
char *const *line_dir_table(uint32_t *count) {
  *count = dirs_in_use;
  return dirs;
}

// Returns every table, list and flag to its starting state, freeing the rows and names still owned
// here.
void loc_init() {
  for (auto &[number, entry] : files) std::free(entry.name);
  files.clear();
  files_in_use = 0;
  for (uint32_t i = 0; i < dirs_allocated; ++i) std::free(dirs[i]);
  std::free(dirs);
  dirs = nullptr;
  dirs_allocated = dirs_in_use = 0;
  for (loc_section_list *s = all_sections; s != nullptr;) {
    for (loc_subsection_list *l = s->subsections; l != nullptr;) {
      for (loc_entry *e = l->head; e != nullptr;) {
        loc_entry *next = e->next;
        delete e;
        e = next;
      }
      loc_subsection_list *next = l->next;
      delete l;
      l = next;
    }
    loc_section_list *next = s->next;
    delete s;
    s = next;
  }
  all_sections = nullptr;
  all_sections_tail = &all_sections;
  current_loc = line_loc{};
  // A row begins a statement unless .loc says otherwise, which agrees with the default the line
  // program header declares.
  current_loc.flags = LOC_IS_STMT;
  loc_pending = false;
  mark_labels = false;
  last_generated_line = last_generated_file = ~0u;
  // The cached number refers to a table that has just been emptied.
  cached_valid = false;
  forced_reset_view = nullptr;
  deferred_view_checks.clear();
  if (cie_version == -1) cie_version = 1;
}

namespace {

// True only for a view that already has a constant value, as the numeric forms of .loc do. A view
// named by a symbol is still undefined at this point and is numbered instead of checked.
bool view_asserted(asm_symbol *view, int64_t *value) {
  if (view == nullptr || !S_IS_DEFINED(view) || !symbol_constant_p(view)) return false;
  *value = symbol_get_value_expression(view)->add_number;
  return true;
}

// Declared ahead because this function and number_earlier_views call each other.
void set_or_check_view(loc_entry *row, loc_entry *previous, loc_entry *head);

// Numbers the rows before `previous` back to the nearest one whose view is
// known; the head row waits for the end of assembly.
void number_earlier_views(loc_entry *previous, loc_entry *head) {
  // The list links only forwards, so the rows are first collected into an array that can be walked
  // backwards.
  std::vector<loc_entry *> rows;
  for (loc_entry *r = head; r != nullptr; r = r->next) {
    rows.push_back(r);
    if (r == previous) break;
  }
  if (rows.empty() || rows.back() != previous) asm_internal_error(kSource, __LINE__, "set_or_check_view");
  // Steps back until the row before start has a known view. With rows 0 to 4 and a view defined on
  // row 2, start goes from 4 to 3 and rows 3 and 4 are numbered. It stops at 1 because row 0 is
  // left to join_rows.
  size_t start = rows.size() - 1;
  while (start > 1 && (rows[start - 1]->loc.view == nullptr || !S_IS_DEFINED(rows[start - 1]->loc.view)))
    --start;
  for (size_t i = start == 0 ? 1 : start; i < rows.size(); ++i) {
    if (rows[i]->loc.view == nullptr) rows[i]->loc.view = symbol_temp_undefined();
    // Goes forward so that each row finds its predecessor already numbered; the null head keeps
    // the call from walking back again.
    set_or_check_view(rows[i], rows[i - 1], nullptr);
  }
}

// View numbers: 0 for a row at a new address, the previous row's view plus 1
// at the same address, kept as symbol expressions until addresses are known.
void set_or_check_view(loc_entry *row, loc_entry *previous, loc_entry *head) {
  asm_expr value{};
  value.op = EXPR_CONSTANT;
  // Without a predecessor, or with a forced reset, the value stays the constant 0.
  if (previous != nullptr && row->loc.view != forced_reset_view) {
    asm_expr greater{};
    greater.op = EXPR_GREATER;
    greater.add_symbol = row->label;
    greater.op_symbol = previous->label;
    fold_expression(&greater);
    if (greater.op == EXPR_CONSTANT) {
      // From here until the view is built, value only answers whether the address is unchanged: 1
      // for the same address, 0 for a later one.
      value.add_number = greater.add_number == 0 ? 1 : 0;
    } else {
      // The two labels cannot be compared yet, so the answer stays an expression, not(row >
      // previous), to be worked out when addresses are final.
      value.op = EXPR_LOGICAL_NOT;
      value.add_symbol = expr_to_symbol(&greater);
    }
  }
  int64_t asserted = 0;
  if (view_asserted(row->loc.view, &asserted)) {
    if (value.op == EXPR_CONSTANT) {
      // Only zero against nonzero is compared: asserting 0 at an unchanged address, where the
      // value is 1, is the mismatch.
      if ((asserted == 0) != (value.add_number == 0)) asm_error("view number mismatch");
    } else if (asserted == 0) {
      asm_expr copy = value;
      // The assertion holds if the address did move, which makes this expression 0;
      // dwarf2dbg_final_check looks at it then.
      deferred_view_checks.push_back(expr_to_symbol(&copy));
    }
  }
  // A value other than the constant 0 arises only with a previous row present, so previous can be
  // used inside without a test.
  if (!(value.op == EXPR_CONSTANT && value.add_number == 0)) {
    // The previous row's view is only named here, whatever it is already:
    // in a chain of rows whose addresses wait for relaxation it is itself an
    // expression of the row before it, defined when that row was numbered.
    if (previous->loc.view == nullptr) previous->loc.view = symbol_temp_undefined();
    asm_expr plus_one{};
    plus_one.op = EXPR_SYMBOL;
    plus_one.add_symbol = previous->loc.view;
    plus_one.add_number = 1;
    if (value.op == EXPR_CONSTANT) {
      value = plus_one;
    } else {
      // Builds unchanged * (previous view + 1). After a view of 2 this gives 1 * 3 = 3 at the same
      // address and 0 * 3 = 0 once the address has moved.
      asm_expr product{};
      product.op = EXPR_MULTIPLY;
      product.add_symbol = expr_to_symbol(&value);
      product.op_symbol = expr_to_symbol(&plus_one);
      value = product;
    }
  }
  asm_symbol *view = row->loc.view;
  // A view that was asserted is already defined and keeps its own value; only an open symbol
  // receives the computed one.
  if (view != nullptr && !S_IS_DEFINED(view)) {
    S_SET_SEGMENT(view, value.op == EXPR_CONSTANT ? absolute_section : expr_section);
    symbol_set_value_expression(view, &value);
    symbol_set_frag(view, &zero_address_frag);
  }
  // Naming the previous row's view may have left it undefined, so the chain before it is numbered
  // now. The head row is left out, since its predecessor lies in another subsection and is known
  // only in join_rows.
  if (head != nullptr && previous != nullptr && previous != head && previous->loc.view != nullptr &&
      !S_IS_DEFINED(previous->loc.view))
    number_earlier_views(previous, head);
}

}  // namespace

// Adds a row to the current section and subsection. The location is copied, so the caller may
// change its own afterwards.
void loc_add_row(asm_symbol *label, const line_loc *loc) {
  loc_subsection_list *list = get_line_subseg(current_section, current_subsection, true);
  auto *entry = new loc_entry{nullptr, label, *loc};
  // The first row of a list gets no view number here; join_rows gives it one when the last row of
  // the subsection before it is known.
  if (loc->view != nullptr && list->head != nullptr) {
    loc_entry *last = list->head;
    while (last->next != nullptr) last = last->next;
    // Done before the new row is linked in, so the list still ends at the previous row.
    set_or_check_view(entry, last, list->head);
  }
  *list->tail = entry;
  list->tail = &entry->next;
}

void loc_add_row_here(int64_t offset, const line_loc *loc) {
  // A compiler marks code of no source line with line 0: its row says so.
  // Rows of the source itself only come from lines that exist.
  if (loc->line == 0 && dwarf_rows_from_source) return;
  // File number 0 exists only in the DWARF 5 table, so at lower levels such a row is dropped.
  if (loc->file == 0 && dwarf_level < 5) return;
  // Several instructions from one source line share a row. Rows asked for by .loc are not merged,
  // since each one may carry its own flags or view.
  if (dwarf_rows_from_source && loc->line == last_generated_line &&
      loc->file == last_generated_file)
    return;
  last_generated_line = loc->line;
  last_generated_file = loc->file;
  asm_symbol *label = symbol_temp_at(current_section, static_cast<uint64_t>(offset), current_frag);
  loc_add_row(label, loc);
}

// Called after the instruction's bytes are in the fragment, hence the size: at offset 12 after a
// 4-byte instruction the row is put at 8. A size of 0 makes the row at the current position.
void loc_emit_for_insn(int size) {
  // When rows come from the source, every instruction is a candidate once a file has been seen;
  // otherwise only the first one after a .loc is.
  if (dwarf_rows_from_source ? !input_seen_any_file() : !loc_pending) return;
  line_loc loc;
  if (!location_now(&loc)) return;
  loc_add_row_here(frag_current_offset() - size, &loc);
  clear_row_flags();
  loc_pending = false;
}

// Makes a row at a label when .loc_mark_labels asked for it. The label itself serves as the row's
// address, so no temporary symbol is created.
void loc_emit_for_label(asm_symbol *label) {
  if (!mark_labels || S_GET_SEGMENT(label) != current_section ||
      !section_is_code(current_section))
    return;
  if (files_in_use == 0 && !dwarf_rows_from_source) return;
  line_loc loc;
  if (!location_now(&loc)) return;
  loc.flags |= LOC_BASIC_BLOCK;
  loc_add_row(label, &loc);
  // loc_pending is left as it is, so an instruction after the label still gets the row its .loc
  // asked for.
  clear_row_flags();
}

// Reads all operands before touching the table, so a statement with a bad operand leaves the files
// unchanged.
void loc_directive_file(int) {
  skip_space();
  if (*read_cursor == '"') {
    // The plain form names the source file: it becomes the logical file.
    pseudo_appfile(0);
    return;
  }
  int64_t number = read_absolute_value();
  // Has to come before the range test below: ".file 0" with no level chosen raises the level to 5,
  // and 0 then becomes an allowed number.
  if (number == 0) raise_level_for_dwarf5_form();
  if (number < (dwarf_level >= 5 ? 0 : 1)) {
    asm_error("file number less than one");
    skip_rest_of_statement();
    return;
  }
  skip_space();
  int length = 0;
  char *first = read_cstring_operand(&length);
  if (first == nullptr) return;
  std::string dir_given, name = first;
  bool have_dir = false;
  uint8_t md5[16] = {};
  // The directory and MD5 operands are read at every level: a compiler
  // writing DWARF 4 still names the directory apart from the file. Only an
  // MD5 needs the DWARF 5 table, so it alone raises an unset level.
  skip_space();
  if (*read_cursor == '"') {
    // Two strings mean directory, then name, so the string read first changes its role here.
    char *second = read_cstring_operand(&length);
    if (second == nullptr) return;
    dir_given = name;
    name = second;
    have_dir = true;
  }
  skip_space();
  if (std::strncmp(read_cursor, "md5", 3) == 0) {
    read_cursor += 3;
    skip_space();
    if (!read_md5(md5)) {
      skip_rest_of_statement();
      return;
    }
    raise_level_for_dwarf5_form();
  }
  expect_statement_end();
  stop_rows_from_source();
  if (number < 0 || number > 0xffffffffLL) {
    asm_error("file number %lu is too big", static_cast<unsigned long>(number));
    return;
  }
  uint32_t slot = static_cast<uint32_t>(number);
  const char *dir_arg = have_dir ? dir_given.c_str() : nullptr;
  // An occupied slot allows three outcomes: the same file is accepted again, a number the
  // assembler gave out itself is vacated, and a different file set by a directive is an error.
  if (file_slot(slot) != nullptr) {
    line_file_entry &entry = *file_slot(slot);
    if (same_file(entry, dir_arg, name.c_str(), md5)) return;
    if (entry.auto_assigned) {
      uint64_t free_slot = first_free_number();
      line_file_entry moved = entry;
      // Takes the name away from the slot. It now belongs to moved and is freed below, so leaving
      // it here would make the later assignment to this slot free it twice.
      entry = line_file_entry{};
      if (!file_table_assign(free_slot, moved.name, moved.dir, true)) return;
      std::free(moved.name);
      // The cached number may be the one just vacated, which is about to name another file.
      cached_valid = false;
    } else {
      const char *old_dir = dir_text(entry);
      asm_error("file table slot %u is already occupied by a different file (%s%s%s vs %s%s%s)",
                slot, asm_shown(old_dir).text, old_dir != nullptr ? "/" : "", asm_shown(entry.name).text,
                asm_shown(have_dir ? dir_arg : "").text, have_dir ? "/" : "", asm_shown(name.c_str()).text);
      return;
    }
  }
  uint32_t dir = 0;
  const char *base = name.c_str();
  if (have_dir) {
    // Only file 0 may claim directory slot 0, so that the primary source's directory becomes entry
    // 0 of the DWARF 5 table.
    if (!dir_given.empty()) dir = dir_table_find_or_add(dir_given.data(), dir_given.size(), slot == 0);
  } else {
    size_t dir_length = directory_length(base);
    if (dir_length != 0) dir = dir_table_find_or_add(base, dir_length, slot == 0);
    base += dir_length;
  }
  if (!file_table_assign(slot, base, dir, false)) return;
  // Stored last because file_table_assign clears the checksum.
  std::memcpy(files[slot].md5, md5, 16);
}

void loc_directive_loc(int) {
  // A .loc followed by another .loc with no code between still gets its row, placed at the current
  // address.
  if (loc_pending) loc_emit_for_insn(0);
  int64_t file = read_absolute_value();
  skip_space();
  int64_t line = read_absolute_value();
  if (file < (dwarf_level >= 5 ? 0 : 1)) {
    asm_error("file number less than one");
    skip_rest_of_statement();
    return;
  }
  // The number must already have been given by .file, since its entry is used below and by the
  // tables written at the end.
  if (file_slot(static_cast<uint64_t>(file)) == nullptr) {
    asm_error("unassigned file number %ld", static_cast<long>(file));
    skip_rest_of_statement();
    return;
  }
  // A row holds 32-bit numbers: a larger (or negative) one is refused rather
  // than cut to another line.
  if (!fits_row_field(line, "line number")) return;
  current_loc.file = static_cast<uint32_t>(file);
  current_loc.line = static_cast<uint32_t>(line);
  // Belongs to a single .loc and is not inherited from the one before, unlike the column and the
  // isa.
  current_loc.discriminator = 0;
  if (listing_flags != 0) {
    // The listing shows the high-level line beside the code it produced.
    const line_file_entry &entry = *file_slot(static_cast<uint64_t>(file));
    const char *dir = entry.dir < dirs_in_use ? dirs[entry.dir] : nullptr;
    std::string path = entry.name;
    if (dir != nullptr && *dir != '\0')
      path = std::string(dir) + (dir[0] != '\0' && dir[1] == ':' ? "\\" : "/") + entry.name;
    listing_note_hll_file(path.c_str());
    listing_note_hll_line(static_cast<unsigned>(line));
  }
  skip_space();
  // The column is optional; without one, the column of the previous .loc stays in force.
  if (*read_cursor >= '0' && *read_cursor <= '9') {
    int64_t column = read_absolute_value();
    if (!fits_row_field(column, "column number")) return;
    current_loc.column = static_cast<uint32_t>(column);
  }
  bool view_given = false;
  for (;;) {
    skip_space();
    char c = *read_cursor;
    // Sub-directives are read in any order and number until something other than a letter follows;
    // expect_statement_end then judges what is left.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
    char *word = nullptr;
    char delimiter = scan_name(&word);
    std::string text = word;
    restore_delimiter(delimiter);
    if (text == "basic_block") {
      current_loc.flags |= LOC_BASIC_BLOCK;
    } else if (text == "prologue_end") {
      current_loc.flags |= LOC_PROLOGUE_END;
    } else if (text == "epilogue_begin") {
      current_loc.flags |= LOC_EPILOGUE_BEGIN;
    } else if (text == "is_stmt") {
      int64_t value = read_absolute_value();
      if (value == 0) current_loc.flags &= ~LOC_IS_STMT;
      else if (value == 1) current_loc.flags |= LOC_IS_STMT;
      else {
        asm_error("is_stmt value not 0 or 1");
        skip_rest_of_statement();
        return;
      }
    } else if (text == "isa") {
      int64_t value = read_absolute_value();
      if (value < 0) {
        asm_error("isa number less than zero");
        skip_rest_of_statement();
        return;
      }
      if (!fits_row_field(value, "isa number")) return;
      current_loc.isa = static_cast<uint32_t>(value);
    } else if (text == "discriminator") {
      int64_t value = read_absolute_value();
      if (value < 0) {
        asm_error("discriminator less than zero");
        skip_rest_of_statement();
        return;
      }
      if (!fits_row_field(value, "discriminator")) return;
      current_loc.discriminator = static_cast<uint32_t>(value);
    } else if (text == "view") {
      skip_space();
      asm_symbol *view = nullptr;
      if ((*read_cursor >= '0' && *read_cursor <= '9') || *read_cursor == '-') {
        // The sign is noted before the number is read, because -0 and 0 give the same value but
        // mean different things: -0 forces the view back to 0, a plain 0 only asserts that it is.
        bool minus = *read_cursor == '-';
        int64_t value = read_absolute_value();
        if (value != 0) {
          asm_error("numeric view can only be asserted to zero");
          skip_rest_of_statement();
          return;
        }
        if (minus) {
          if (forced_reset_view == nullptr)
            forced_reset_view = symbol_temp_at(absolute_section, 0, &zero_address_frag);
          view = forced_reset_view;
        } else {
          // A fresh symbol each time, so the pointer comparison with forced_reset_view does not
          // take an assertion for a reset.
          view = symbol_temp_at(absolute_section, 0, &zero_address_frag);
        }
      } else {
        char *name = read_name_copy();
        if (name == nullptr) {
          skip_rest_of_statement();
          return;
        }
        view = symbol_lookup_or_new(name);
        // A view name is defined by its row, so an existing definition is refused unless the
        // symbol may be redefined; a volatile one is replaced by a clone.
        if (S_IS_DEFINED(view) || symbol_equated_p(view)) {
          if (S_IS_VOLATILE(view)) {
            view = symbol_clone(view, true);
          } else if (!S_IS_REDEFINABLE(view)) {
            asm_error("symbol `%s' is already defined", name);
            std::free(name);
            skip_rest_of_statement();
            return;
          }
        }
        std::free(name);
        // Left undefined on purpose: set_or_check_view fills in only views that have no definition
        // yet.
        S_SET_SEGMENT(view, undefined_section);
        S_SET_VALUE(view, 0);
        symbol_set_frag(view, &zero_address_frag);
      }
      current_loc.view = view;
      view_given = true;
    } else {
      asm_error("unknown .loc sub-directive `%s'", text.c_str());
      skip_rest_of_statement();
      return;
    }
    if (read_cursor[-1] == '"' && *read_cursor == ' ') ++read_cursor;
  }
  expect_statement_end();
  loc_pending = true;
  // Must come before the row below is made, or location_now would use the reader's position
  // instead of current_loc.
  stop_rows_from_source();
  // A view describes this very position, so its row is made at once instead of waiting for the
  // next instruction.
  if (view_given) loc_emit_for_insn(0);
}

void loc_directive_mark_labels(int) {
  int64_t value = read_absolute_value();
  if (value != 0 && value != 1) {
    asm_error("expected 0 or 1");
    skip_rest_of_statement();
    return;
  }
  mark_labels = value != 0;
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// Output

namespace {

// Set from the target in dwarf2_finish before anything is written; fragment sizes depend on it, so
// it must not change between then and conversion.
unsigned sizeof_address = 4;

// The 4-byte unit length at the current position; the end symbol is
// returned for the caller to place at the unit's end.
asm_symbol *unit_length_start(asm_section *section, const char *start_name, const char *end_name) {
  subseg_switch(section, 0);
  asm_symbol *start = nullptr;
  asm_symbol *end = nullptr;
  if (start_name != nullptr) {
    // The names let line sections kept apart refer to the same start and end; without names,
    // temporary symbols do.
    start = symbol_lookup_or_new(start_name);
    symbol_set_value_now(start);
    end = symbol_lookup_or_new(end_name);
  } else {
    start = symbol_temp_here();
    end = symbol_temp_undefined();
  }
  // A unit length does not count its own 4 bytes, hence the -4: a unit of 60 bytes in all stores
  // 56.
  dbg_out_difference(end, start, -4, 4);
  return end;
}

asm_section *debug_section(const char *name) {
  asm_section *section = subseg_enter(name, 0);
  vexa_section_assign_flags(section, READONLY | DEBUGGING | OCTETS);
  return section;
}

bool section_nonempty(const char *name) {
  asm_section *section = vexa_find_section_named(output_handle, name);
  return section != nullptr && section_has_contents(section);
}

// Bytes of a fragment's fixed part; a chain's last fragment is still open
// and its bytes end where its stack's growing object ends.
int64_t get_frag_fix(asm_frag *frag, asm_section *section, bool must_be_last) {
  asm_segment_info *info = segment_info(section);
  for (asm_frag_chain *chain = info != nullptr ? info->first_chain : nullptr; chain != nullptr;
       chain = chain->next) {
    if (chain->last_frag == frag) return chain->frag_stack.next_free - frag->literal;
  }
  // With must_be_last the caller needs the true end of the section, so a fragment that ends no
  // chain is an internal error. Otherwise a closed fragment's fixed size is the answer.
  if (must_be_last) asm_internal_error(kSource, __LINE__, "get_frag_fix");
  return frag->fixed_size;
}

// The end of the last chain is the end of the section. The section must have at least one chain,
// so this is used only for sections that hold code rows.
asm_frag *last_frag_of(asm_section *section) {
  asm_segment_info *info = segment_info(section);
  asm_frag_chain *chain = info->first_chain;
  while (chain->next != nullptr) chain = chain->next;
  return chain->last_frag;
}

// Must count exactly the bytes dwarf2dbg_convert_frag writes. Line step 1 over 4 bytes takes 2 for
// the line, 3 for the short advance and 1 for the copy, 6 in all. With 4-byte addresses the long
// advance takes 7 instead of 3, making 10.
unsigned fixed_advance_size(int64_t line_delta, uint64_t address_delta) {
  unsigned size = 0;
  if (line_delta != kEndSequence) size += 1 + leb128_size(static_cast<uint64_t>(line_delta), 1);
  if (address_delta <= kShortAdvanceLimit)
    size += 3;
  else
    size += 1 + leb128_size(sizeof_address + 1, 0) + 1 + sizeof_address;
  size += line_delta == kEndSequence ? 3 : 1;
  return size;
}

void line_advance_frag(int64_t line_delta, asm_symbol *to, asm_symbol *from) {
  // An address step of all ones selects the long form, so the room reserved suffices whatever
  // relaxation decides.
  unsigned max = fixed_advance_size(line_delta, ~uint64_t{0});
  asm_symbol *symbol = dbg_difference_symbol(to, from);
  frag_close_variable(FRAG_DWARF_LINE, max, max, max, symbol, line_delta, nullptr);
}

// A row at a known address: the line step and a copy.
void emit_inc_line_addr(int64_t line_delta) {
  // A small step fits one special opcode: step 3 is written as 3 + 5 + 13 = 21. A step of 0 goes
  // to the plain copy below.
  if (line_delta != 0 && line_delta >= kLineBase && line_delta < kLineBase + kLineRange) {
    dbg_out_byte(static_cast<int>(line_delta - kLineBase + kOpcodeBase));
    return;
  }
  if (line_delta != 0) {
    dbg_out_byte(DW_LNS_advance_line);
    dbg_out_leb(static_cast<uint64_t>(line_delta), true);
  }
  dbg_out_byte(DW_LNS_copy);
}

void out_set_address(asm_symbol *label) {
  dbg_out_byte(0);
  // The length counts the opcode byte and the address, but not the zero byte or itself.
  dbg_out_leb(sizeof_address + 1, false);
  dbg_out_byte(DW_LNE_set_address);
  dbg_out_symbol(label, sizeof_address);
}

// Joins the subsection lists of a section into one list.
loc_entry *join_rows(loc_section_list *s) {
  loc_entry *head = nullptr;
  loc_entry **tail = &head;
  loc_entry *last = nullptr;
  for (loc_subsection_list *l = s->subsections; l != nullptr; l = l->next) {
    if (l->head == nullptr) continue;
    // The last row of the subsection before is now known, so the view left open in loc_add_row can
    // be numbered. In the first list there is none, and the view becomes 0.
    if (l->head->loc.view != nullptr) set_or_check_view(l->head, last, nullptr);
    for (loc_entry *r = l->head; r != nullptr; r = r->next) last = r;
    *tail = l->head;
    tail = l->tail;
    // The list is emptied because its rows now belong to the caller, which deletes them.
    l->head = nullptr;
    l->tail = &l->head;
  }
  return head;
}

// Writes one sequence and deletes the rows as it goes. At least one row is required, since the
// closing step starts from the last row's label.
void process_entries(asm_section *section, loc_entry *rows) {
  // These are the values a DWARF reader starts each sequence with; only differences from them are
  // written, so they have to agree with the header.
  uint32_t file = 1, column = 0, isa = 0, line = 1;
  bool is_stmt = true;
  asm_symbol *previous_label = nullptr;
  asm_frag *previous_frag = nullptr;
  int64_t previous_offset = 0;
  for (loc_entry *row = rows; row != nullptr;) {
    const line_loc &loc = row->loc;
    if (loc.file != file) {
      file = loc.file;
      dbg_out_byte(DW_LNS_set_file);
      dbg_out_leb(file, false);
    }
    if (loc.column != column) {
      column = loc.column;
      dbg_out_byte(DW_LNS_set_column);
      dbg_out_leb(column, false);
    }
    // The reader forgets the discriminator after every row, so a nonzero one is written each time
    // rather than only when it changes.
    if (loc.discriminator != 0) {
      dbg_out_byte(0);
      dbg_out_leb(1 + leb128_size(loc.discriminator, 0), false);
      dbg_out_byte(DW_LNE_set_discriminator);
      dbg_out_leb(loc.discriminator, false);
    }
    if (loc.isa != isa) {
      isa = loc.isa;
      dbg_out_byte(DW_LNS_set_isa);
      dbg_out_leb(isa, false);
    }
    // The opcode toggles the reader's state, so it is written only when the row differs from the
    // current one.
    if (((loc.flags & LOC_IS_STMT) != 0) != is_stmt) {
      is_stmt = !is_stmt;
      dbg_out_byte(DW_LNS_negate_stmt);
    }
    if ((loc.flags & LOC_BASIC_BLOCK) != 0) dbg_out_byte(DW_LNS_set_basic_block);
    if ((loc.flags & LOC_PROLOGUE_END) != 0) dbg_out_byte(DW_LNS_set_prologue_end);
    if ((loc.flags & LOC_EPILOGUE_BEGIN) != 0) dbg_out_byte(DW_LNS_set_epilogue_begin);
    int64_t line_delta = static_cast<int64_t>(loc.line) - static_cast<int64_t>(line);
    line = loc.line;
    asm_frag *frag = symbol_get_frag(row->label);
    int64_t offset = static_cast<int64_t>(*symbol_value_number_ref(row->label));
    // The address is set outright in three cases: for the first row, for a forced view reset at an
    // unchanged position, and for a row that starts a fragment when the previous row lay at the
    // end of another. Otherwise a fragment carries the step.
    bool at_known_address =
        previous_label == nullptr ||
        (loc.view != nullptr && loc.view == forced_reset_view && frag == previous_frag &&
         offset == previous_offset) ||
        (offset == 0 && frag != previous_frag &&
         previous_offset >= get_frag_fix(previous_frag, section, false));
    if (at_known_address) {
      out_set_address(row->label);
      emit_inc_line_addr(line_delta);
    } else {
      line_advance_frag(line_delta, row->label, previous_label);
    }
    previous_label = row->label;
    previous_frag = frag;
    previous_offset = offset;
    loc_entry *next = row->next;
    delete row;
    row = next;
  }
  asm_frag *last = last_frag_of(section);
  // Marks the end of the section's contents, so the sequence covers the code after the last row as
  // well.
  asm_symbol *end = symbol_temp_at(section, static_cast<uint64_t>(get_frag_fix(last, section, true)), last);
  line_advance_frag(kEndSequence, end, previous_label);
}

const char *mapped_dir(uint32_t slot, std::string *holder) {
  // An empty slot is written as an empty string, which keeps the later directories at their own
  // numbers.
  const char *text = slot < dirs_in_use && dirs[slot] != nullptr ? dirs[slot] : "";
  char *mapped = debug_prefix_map_apply(text);
  *holder = mapped;
  std::free(mapped);
  // The text lives in the holder and lasts only until the holder is used again.
  return holder->c_str();
}

// The table written out lists every number from `first` to the highest: the
// first number no file holds is an error, said once (the table is not written
// then, as the run fails), however many numbers below the highest are free.
bool report_unassigned_number(uint64_t first) {
  // With files 1, 2 and 4, files_in_use is 5; the walk stops expecting 3, and as 3 is below 5 it
  // is reported. With 1 to 3 it ends at 4, equal to files_in_use, and all is well.
  uint64_t expected = first;
  for (auto it = files.lower_bound(static_cast<uint32_t>(first)); it != files.end(); ++it) {
    if (it->first != expected || it->second.name == nullptr) break;
    ++expected;
  }
  if (expected >= files_in_use) return true;
  asm_error("unassigned file number %ld", static_cast<long>(expected));
  return false;
}

void out_file_tables() {
  std::string holder;
  if (dwarf_level < 5) {
    // Before DWARF 5, directory 0 is implied and not listed, so the table starts at 1 and a single
    // zero byte ends it.
    for (uint32_t i = 1; i < dirs_in_use; ++i) dbg_out_text(mapped_dir(i, &holder));
    dbg_out_byte(0);
    if (!report_unassigned_number(1)) return;
    for (uint64_t i = 1; i < files_in_use; ++i) {
      const line_file_entry &entry = files[static_cast<uint32_t>(i)];
      dbg_out_text(entry.name);
      dbg_out_leb(entry.dir, false);
      // This field and the next are the file's modification time and length; 0 says they are not
      // known.
      dbg_out_leb(0, false);
      dbg_out_leb(0, false);
    }
    dbg_out_byte(0);
    return;
  }
  dbg_out_byte(1);
  dbg_out_leb(1, false);   // DW_LNCT_path
  dbg_out_leb(8, false);   // DW_FORM_string
  dbg_out_leb(dirs_in_use, false);
  if (dirs_in_use != 0) {
    const char *zero = mapped_dir(0, &holder);
    // Entry 0 has to name the compilation directory even when no directive supplied one, so "."
    // takes its place.
    dbg_out_text(*zero != '\0' ? zero : ".");
    for (uint32_t i = 1; i < dirs_in_use; ++i) dbg_out_text(mapped_dir(i, &holder));
  }
  bool with_md5 = false;
  // A checksum may start with a zero byte: any byte set means one was given.
  static constexpr uint8_t no_md5[16] = {};
  // Checking starts at 1: a missing file 0 is tolerated and written below as an entry with an
  // empty name.
  if (!report_unassigned_number(1)) return;
  for (const auto &[number, entry] : files)
    if (entry.name != nullptr && std::memcmp(entry.md5, no_md5, 16) != 0) with_md5 = true;
  // The format applies to the whole table: once one file has a checksum, every entry carries the
  // field, and files without one get 16 zero bytes.
  dbg_out_byte(with_md5 ? 3 : 2);
  dbg_out_leb(1, false);   // DW_LNCT_path
  dbg_out_leb(8, false);   // DW_FORM_string
  dbg_out_leb(2, false);   // DW_LNCT_directory_index
  dbg_out_leb(15, false);  // DW_FORM_udata
  if (with_md5) {
    dbg_out_leb(5, false);   // DW_LNCT_MD5
    dbg_out_leb(30, false);  // DW_FORM_data16
  }
  dbg_out_leb(files_in_use, false);
  for (uint64_t i = 0; i < files_in_use; ++i) {
    const line_file_entry *entry = file_slot(i);
    dbg_out_text(entry != nullptr ? entry->name : "");
    dbg_out_leb(entry != nullptr ? entry->dir : 0, false);
    if (with_md5) std::memcpy(frag_reserve_fixed(16), entry != nullptr ? entry->md5 : no_md5, 16);
  }
}

// Whether rows of this section describe code. Rows made in the absolute
// section (after .struct) and the other pseudo-sections are dropped with a
// warning when the line program is written, and the unit's ranges leave
// those sections out: they have no fragments to start or end at.
bool holds_code(const asm_section *section) {
  return section != absolute_section && section != undefined_section && section != reg_section &&
         section != expr_section;
}

std::vector<loc_section_list *> code_sections() {
  std::vector<loc_section_list *> list;
  for (loc_section_list *s = all_sections; s != nullptr; s = s->next)
    if (holds_code(s->section)) list.push_back(s);
  return list;
}

// Writes the header and the tables, then one sequence for each section with rows, and places the
// end symbol last so that the unit length covers them.
void out_debug_line(asm_section *line_section) {
  asm_symbol *line_end = unit_length_start(line_section, flag_dwarf_sections ? ".Ldebug_line_start" : nullptr,
                                           ".Ldebug_line_end");
  // The line table has a version of at least 3, even where the assembly level is lower or unset.
  dbg_out_number(static_cast<uint64_t>(dwarf_level >= 3 ? dwarf_level : 3), 2);
  if (dwarf_level >= 5) {
    dbg_out_byte(static_cast<int>(sizeof_address));
    dbg_out_byte(0);
  }
  // Taken before the length field is emitted, so the difference includes its 4 bytes and the -4
  // removes them again.
  asm_symbol *header_start = symbol_temp_here();
  asm_symbol *header_end = symbol_temp_undefined();
  dbg_out_difference(header_end, header_start, -4, 4);
  dbg_out_byte(1);
  // The maximum number of operations per instruction, a header field that exists from version 4
  // on.
  if (dwarf_level >= 4) dbg_out_byte(1);
  // Rows are statements by default; process_entries starts with is_stmt true for this reason, and
  // the two must change together.
  dbg_out_byte(1);
  // Stored as one signed byte: -5 becomes 0xfb.
  dbg_out_byte(kLineBase & 0xff);
  dbg_out_byte(kLineRange);
  dbg_out_byte(kOpcodeBase);
  for (uint8_t length : kStandardLengths) dbg_out_byte(length);
  out_file_tables();
  symbol_set_value_now(header_end);
  for (loc_section_list *s = all_sections; s != nullptr; s = s->next) {
    asm_section *section = s->section;
    // Joined before the section is judged, so that rows about to be ignored are detached from
    // their lists and freed as well.
    loc_entry *rows = join_rows(s);
    if (rows == nullptr) continue;
    if (!holds_code(section)) {
      asm_warning("dwarf line number information for %s ignored", section->name);
      for (loc_entry *row = rows; row != nullptr;) {
        loc_entry *next = row->next;
        delete row;
        row = next;
      }
      continue;
    }
    if (flag_dwarf_sections) {
      std::string name = std::strcmp(section->name, ".text") == 0
                             ? std::string(".debug_line")
                             : std::string(".debug_line") + section->name;
      asm_section *sequence_section = subseg_enter(name.c_str(), 0);
      vexa_section_assign_flags(sequence_section, READONLY | DEBUGGING | OCTETS);
    } else {
      subseg_switch(line_section, 0);
    }
    process_entries(section, rows);
  }
  // The sequences now lie in sections of their own, so the end symbol for the unit length gets its
  // own section instead of closing .debug_line.
  if (flag_dwarf_sections) {
    asm_section *end_section = subseg_enter(".debug_line_end", 0);
    vexa_section_assign_flags(end_section, READONLY | DEBUGGING | OCTETS);
  } else {
    subseg_switch(line_section, 0);
  }
  symbol_set_value_now(line_end);
}

// The version written into .debug_info: a line table made from .loc rows
// without -g has no level, but readers need at least version 2.
int info_version() { return dwarf_level >= 2 ? dwarf_level : 2; }

void out_debug_str(asm_section *str_section, asm_symbol **name_sym, asm_symbol **dir_sym,
                   asm_symbol **producer_sym) {
  subseg_switch(str_section, 0);
  // The primary source is file 0 in a DWARF 5 table and file 1 in the older ones.
  uint32_t first = dwarf_level >= 5 ? 0 : 1;
  if (files_in_use == 0) asm_internal_error(kSource, __LINE__, "out_debug_str");
  *name_sym = symbol_temp_here();
  const line_file_entry *entry = file_slot(first);
  std::string holder;
  if (entry != nullptr && entry->dir != 0) {
    const char *dir = mapped_dir(entry->dir, &holder);
    size_t n = std::strlen(dir);
    // Copied without a terminating zero, so that directory, separator and name form a single
    // string.
    std::memcpy(frag_reserve_fixed(n), dir, n);
    // A directory that starts with a drive letter, such as "C:", is joined with a backslash.
    dbg_out_byte(n > 1 && dir[1] == ':' ? '\\' : '/');
  }
  dbg_out_text(entry != nullptr && entry->name != nullptr ? entry->name : "");
  *dir_sym = symbol_temp_here();
  // Given a null buffer, getcwd allocates the result itself, so it is freed here; on failure an
  // empty directory is written.
  char *cwd = getcwd(nullptr, 0);
  char *mapped = debug_prefix_map_apply(cwd != nullptr ? cwd : "");
  std::free(cwd);
  dbg_out_text(mapped);
  std::free(mapped);
  *producer_sym = symbol_temp_here();
  dbg_out_text("Tolmer QUAX 2.35");
}

// Writes one compile unit that covers all code sections. The order matters: the aranges part
// creates the text symbols that .debug_info uses for a single section, and the strings must be
// placed before .debug_info refers to them.
void out_minimal_unit(asm_section *line_section) {
  asm_section *info = debug_section(".debug_info");
  asm_section *abbrev = debug_section(".debug_abbrev");
  asm_section *aranges = debug_section(".debug_aranges");
  asm_section *str = subseg_enter(".debug_str", 0);
  vexa_section_assign_flags(str, READONLY | DEBUGGING | OCTETS | MERGEABLE | STRING_PIECES);
  str->entry_size = 1;
  // Aligns to one address pair: 2 to the 4th is 16 bytes for 8-byte addresses, 2 to the 3rd is 8
  // for 4-byte ones.
  unsigned align_power = sizeof_address == 8 ? 4 : 3;
  section_raise_alignment(aranges, align_power);

  const std::vector<loc_section_list *> sections = code_sections();
  const size_t section_count = sections.size();
  asm_section *ranges = nullptr;
  asm_symbol *range_list = nullptr;
  if (section_count > 1 && info_version() >= 5) {
    // DWARF 5 reads DW_AT_ranges in .debug_rnglists: a unit header, then one
    // start-end entry per section and the end of the list.
    ranges = debug_section(".debug_rnglists");
    asm_symbol *ranges_end = unit_length_start(ranges, nullptr, nullptr);
    dbg_out_number(5, 2);
    dbg_out_byte(static_cast<int>(sizeof_address));
    dbg_out_byte(0);       // segment selector size
    dbg_out_number(0, 4);  // offset entry count
    range_list = symbol_temp_here();
    for (loc_section_list *s : sections) {
      asm_frag *first = segment_info(s->section)->first_chain->first_frag;
      asm_frag *last = last_frag_of(s->section);
      s->text_start = symbol_temp_at(s->section, 0, first);
      s->text_end = symbol_temp_at(s->section, static_cast<uint64_t>(get_frag_fix(last, s->section, true)), last);
      dbg_out_byte(6);  // DW_RLE_start_end
      dbg_out_symbol(s->text_start, sizeof_address);
      dbg_out_symbol(s->text_end, sizeof_address);
    }
    dbg_out_byte(0);  // DW_RLE_end_of_list
    symbol_set_value_now(ranges_end);
  } else if (section_count > 1) {
    ranges = debug_section(".debug_ranges");
    section_raise_alignment(ranges, align_power);
    // All ones followed by a base of 0 is a base address entry; it makes the pairs after it
    // absolute addresses instead of offsets from the unit's base.
    dbg_out_number(~uint64_t{0}, static_cast<int>(sizeof_address));
    dbg_out_number(0, static_cast<int>(sizeof_address));
    for (loc_section_list *s : sections) {
      asm_frag *first = segment_info(s->section)->first_chain->first_frag;
      asm_frag *last = last_frag_of(s->section);
      s->text_start = symbol_temp_at(s->section, 0, first);
      s->text_end = symbol_temp_at(s->section, static_cast<uint64_t>(get_frag_fix(last, s->section, true)), last);
      dbg_out_symbol(s->text_start, sizeof_address);
      dbg_out_symbol(s->text_end, sizeof_address);
    }
    dbg_out_number(0, static_cast<int>(sizeof_address));
    dbg_out_number(0, static_cast<int>(sizeof_address));
  }

  // .debug_aranges
  asm_symbol *aranges_end = unit_length_start(aranges, nullptr, nullptr);
  dbg_out_number(2, 2);
  dbg_out_symbol(section_symbol(info), 4);
  dbg_out_byte(static_cast<int>(sizeof_address));
  dbg_out_byte(0);
  // The pairs must start at a multiple of their own size. The header takes 12 bytes, so 4 bytes of
  // padding bring it to 16, which suits pairs of 8 and of 16 bytes alike.
  for (unsigned at = 4 + 2 + 4 + 2; at % (2 * sizeof_address) != 0; ++at) dbg_out_byte(0);
  for (loc_section_list *s : sections) {
    asm_frag *first = segment_info(s->section)->first_chain->first_frag;
    asm_frag *last = last_frag_of(s->section);
    s->text_start = symbol_temp_at(s->section, 0, first);
    s->text_end = symbol_temp_at(s->section, static_cast<uint64_t>(get_frag_fix(last, s->section, true)), last);
    dbg_out_symbol(s->text_start, sizeof_address);
    dbg_out_difference(s->text_end, s->text_start, 0, sizeof_address);
  }
  // A pair of zeros ends the list.
  dbg_out_number(0, static_cast<int>(sizeof_address));
  dbg_out_number(0, static_cast<int>(sizeof_address));
  symbol_set_value_now(aranges_end);

  // .debug_abbrev
  subseg_switch(abbrev, 0);
  // Describes the single entry. The attributes listed from here on must match, in order and in
  // form, the values written into .debug_info below.
  dbg_out_leb(1, false);
  dbg_out_leb(17, false);  // DW_TAG_compile_unit
  dbg_out_byte(0);         // no children
  // From version 4 on a section offset has its own form; data4 is then a
  // plain constant.
  const uint64_t offset_form = info_version() >= 4 ? 0x17 : 6;  // DW_FORM_sec_offset, DW_FORM_data4
  dbg_out_leb(16, false);  // DW_AT_stmt_list
  dbg_out_leb(offset_form, false);
  if (section_count == 1) {
    dbg_out_leb(17, false);  // DW_AT_low_pc
    dbg_out_leb(1, false);   // DW_FORM_addr
    dbg_out_leb(18, false);  // DW_AT_high_pc
    // Up to version 3 the high address is an address. From version 4 on it is the length from the
    // low one, as a 4-byte or 8-byte constant.
    dbg_out_leb(info_version() < 4 ? 1 : sizeof_address == 4 ? 6 : 7, false);
  } else {
    dbg_out_leb(0x55, false);  // DW_AT_ranges
    dbg_out_leb(offset_form, false);
  }
  // Name, compilation directory and producer, in the order their string offsets are written below.
  for (int attribute : {3, 0x1b, 0x25}) {
    dbg_out_leb(static_cast<uint64_t>(attribute), false);
    dbg_out_leb(14, false);  // DW_FORM_strp
  }
  dbg_out_leb(0x13, false);  // DW_AT_language
  dbg_out_leb(5, false);     // DW_FORM_data2
  // Two zeros end the attribute list, and the third ends the abbreviation table.
  dbg_out_byte(0);
  dbg_out_byte(0);
  dbg_out_byte(0);

  asm_symbol *name_sym, *dir_sym, *producer_sym;
  out_debug_str(str, &name_sym, &dir_sym, &producer_sym);

  // .debug_info; a version 5 unit carries its unit type before the address
  // size, as DWARF 5 readers expect.
  asm_symbol *info_end = unit_length_start(info, nullptr, nullptr);
  dbg_out_number(static_cast<uint64_t>(info_version()), 2);
  if (info_version() >= 5) {
    dbg_out_byte(1);  // DW_UT_compile
    dbg_out_byte(static_cast<int>(sizeof_address));
    dbg_out_symbol(section_symbol(abbrev), 4);
  } else {
    dbg_out_symbol(section_symbol(abbrev), 4);
    dbg_out_byte(static_cast<int>(sizeof_address));
  }
  // The abbreviation code declared in .debug_abbrev above.
  dbg_out_leb(1, false);
  dbg_out_symbol(section_symbol(line_section), 4);
  if (section_count > 1) {
    // The DWARF 5 list starts after a unit header, so a symbol marks its position; the older list
    // starts at the beginning of its section.
    dbg_out_symbol(range_list != nullptr ? range_list : section_symbol(ranges), 4);
  } else {
    // One section is certain here, because dwarf2_finish writes the unit only if some section
    // holds code.
    loc_section_list *s = sections.front();
    dbg_out_symbol(s->text_start, sizeof_address);
    if (info_version() < 4)
      dbg_out_symbol(s->text_end, sizeof_address);
    else
      dbg_out_difference(s->text_end, s->text_start, 0, sizeof_address);
  }
  dbg_out_symbol(name_sym, 4);
  dbg_out_symbol(dir_sym, 4);
  dbg_out_symbol(producer_sym, 4);
  dbg_out_number(0x8001, 2);
  symbol_set_value_now(info_end);
}

}  // namespace

// Runs once the source has been read. Line data written by the source itself is kept, and a clash
// with collected rows ends the run.
void dwarf2_finish() {
  bool have_rows = all_sections != nullptr;
  if (section_nonempty(".debug_line")) {
    if (have_rows) asm_fatal("duplicate .debug_line sections");
    return;
  }
  bool own_info = section_nonempty(".debug_info");
  // A source with its own .debug_info still gets a line section without any rows, since that unit
  // may refer to the file table.
  if (!have_rows && !own_info) return;
  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  sizeof_address = address_bytes();
  // A DWARF 5 file table starts with the primary source file. Rows made from
  // the source itself number their files from 1: the first is that file.
  if (dwarf_level >= 5 && dwarf_rows_from_source && files_in_use > 1 && file_slot(0) == nullptr &&
      file_slot(1) != nullptr) {
    line_file_entry &zero = files[0];
    zero = line_file_entry{};
    // Copied instead of shared, because each slot frees its own name.
    zero.name = copy_text(files[1].name, std::strlen(files[1].name));
    zero.dir = files[1].dir;
  }
  asm_section *line_section = debug_section(".debug_line");
  out_debug_line(line_section);
  if (!own_info) {
    if (!have_rows) asm_internal_error(kSource, __LINE__, "dwarf2_finish");
    // Rows only outside code (in the absolute section) give a unit nothing
    // to cover.
    if (!code_sections().empty()) out_minimal_unit(line_section);
  }
  // Writing the debug sections moved the output position, so the caller's section and subsection
  // are put back.
  subseg_switch(saved_section, saved_subsection);
}

// ---------------------------------------------------------------------------
// Line-advance fragments

int line_frag_estimate(asm_frag *frag) {
  // Sizes the fragment for the address step as currently resolved and stores the result in
  // subtype, where relaxation and conversion find it.
  uint64_t delta = resolve_symbol_value(frag->var_symbol);
  frag->subtype = fixed_advance_size(frag->var_offset, delta);
  frag->var_size = frag->subtype;
  return static_cast<int>(frag->subtype);
}

// Returns how much the fragment grew, negative if it shrank, as when a step falls to 50000 or
// below and the short form suffices again.
int line_frag_relax(asm_frag *frag) {
  int old_size = static_cast<int>(frag->subtype);
  return line_frag_estimate(frag) - old_size;
}

// Writes the bytes relaxation made room for and turns the fragment into a plain one.
void dwarf2dbg_convert_frag(asm_frag *frag) {
  bool saved = finalize_symbols;
  // Resolving with finalization off leaves the symbol's value as a difference of two labels, which
  // the fixups below still need.
  finalize_symbols = false;
  uint64_t delta = resolve_symbol_value(frag->var_symbol);
  finalize_symbols = saved;
  unsigned size = fixed_advance_size(frag->var_offset, delta);
  if (size > fixed_advance_size(frag->var_offset, ~uint64_t{0}))
    asm_internal_error(kSource, __LINE__, "dwarf2dbg_convert_frag");
  // A negative step would mean rows running backwards, and a size other than the one relaxation
  // settled on would shift everything after this fragment.
  if (static_cast<int64_t>(delta) < 0 || size != frag->subtype)
    asm_internal_error(kSource, __LINE__, "emit_fixed_inc_line_addr");
  char *start = frag->literal + frag->fixed_size;
  char *p = start;
  int64_t line_delta = frag->var_offset;
  if (line_delta != kEndSequence) {
    *p++ = DW_LNS_advance_line;
    p += write_leb128(p, static_cast<uint64_t>(line_delta), 1);
  }
  asm_expr *difference = symbol_get_value_expression(frag->var_symbol);
  if (delta > kShortAdvanceLimit) {
    // The long form sets an absolute address, so the target label has to be taken out of the
    // difference.
    if (difference->op != EXPR_SUBTRACT) asm_internal_error(kSource, __LINE__, "emit_fixed_inc_line_addr");
    *p++ = 0;
    p += write_leb128(p, sizeof_address + 1, 0);
    *p++ = DW_LNE_set_address;
    asm_expr to{};
    to.op = EXPR_SYMBOL;
    to.add_symbol = difference->add_symbol;
    emit_value_fixup(&to, sizeof_address, frag, p, VEXA_RELOC_NONE);
    p += sizeof_address;
  } else {
    *p++ = DW_LNS_fixed_advance_pc;
    asm_expr copy = *difference;
    // The operand goes out as a fixup on the two labels instead of the number known now, so it can
    // still follow code that the linker shrinks.
    emit_value_fixup(&copy, 2, frag, p, VEXA_RELOC_NONE);
    p += 2;
  }
  if (line_delta == kEndSequence) {
    *p++ = 0;
    *p++ = 1;
    *p++ = DW_LNE_end_sequence;
  } else {
    *p++ = DW_LNS_copy;
  }
  if (p - start != static_cast<int64_t>(size)) asm_internal_error(kSource, __LINE__, "emit_fixed_inc_line_addr");
  // The variable bytes become part of the fixed ones, so the fragment has nothing left to relax.
  frag->fixed_size += size;
  frag_make_plain(frag);
  frag->var_symbol = nullptr;
}

// Must run after addresses are final, since the sums queued by set_or_check_view cannot be judged
// before.
void dwarf2dbg_final_check() {
  for (asm_symbol *check : deferred_view_checks) {
    uint64_t value = resolve_symbol_value(check);
    // A sum that is not a plain number, or not 0, means a view asserted as zero sits at the same
    // address as the row before it. One error is given, however many fail.
    if (S_GET_SEGMENT(check) != absolute_section || value != 0) {
      asm_error("view number mismatch");
      break;
    }
  }
  deferred_view_checks.clear();
}
