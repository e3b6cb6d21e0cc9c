// sylvo: ordering one object's symbols (by name, by address, by size), value
// formatting, the bsd, sysv and posix output formats, and line numbers.
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <elfhelp/shown_text.h>
#include <ostrum/chars.h>
#include <sarnet/tool_helpers.h>
#include <vexa/demangle.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "sylvo.h"

namespace {

// Orders the symbols handed over for one object and writes a line for each in the chosen format.
// sort_and_print_symbols sorts, working out sizes first when they are the key, and calls
// print_symbol_line, which goes through the output_style table for the file prefix and the fields.
// choose_value_format must run for each object before any heading or value, since column widths
// depend on it. Line numbers come from symbols and relocations cached per object, which
// reset_line_caches must drop before another handle can take the same address.
int print_width = 0;  // 32 or 64, set per object

// ---- Comparators ----

int compare_names(const vexa_symbol *a, const vexa_symbol *b) {
  // Null names sort first, then empty ones, and the rest by the locale's collation, so neither a
  // null nor an empty string reaches strcoll. For null, "" and "a" the order is exactly that.
  const char *x = a->name;
  const char *y = b->name;
  if (!x) return y ? -1 : 0;
  if (!y) return 1;
  if (!*x) return *y ? -1 : 0;
  if (!*y) return 1;
  return strcoll(x, y);
}

// Symbol values are offsets within their section: value 0x10 in a section at 0x1000 gives 0x1010.
// Without a section the value stands as it is.
uint64_t address_of(const vexa_symbol *s) { return s->value + (s->section ? s->section->address : 0); }

// Undefined symbols come before all defined ones and are ordered among themselves by name, as they
// have no useful address. Equal addresses also fall back to the name.
int compare_values(const vexa_symbol *a, const vexa_symbol *b) {
  bool a_undefined = vexa_is_und_section(a->section);
  bool b_undefined = vexa_is_und_section(b->section);
  if (a_undefined != b_undefined) return a_undefined ? -1 : 1;
  if (!a_undefined) {
    uint64_t x = address_of(a);
    uint64_t y = address_of(b);
    // Compared rather than subtracted: the difference of two 64-bit addresses need not fit in the
    // int returned, and its sign could come out wrong.
    if (x != y) return x < y ? -1 : 1;
  }
  return compare_names(a, b);
}

}  // namespace

int compare_by_name(const vexa_symbol *a, const vexa_symbol *b) { return compare_names(a, b); }
int compare_by_name_reverse(const vexa_symbol *a, const vexa_symbol *b) { return -compare_names(a, b); }
int compare_by_value(const vexa_symbol *a, const vexa_symbol *b) { return compare_values(a, b); }
int compare_by_value_reverse(const vexa_symbol *a, const vexa_symbol *b) { return -compare_values(a, b); }

namespace {

// Indexed by numeric x 2 + reverse.
int (*const kComparators[4])(const vexa_symbol *, const vexa_symbol *) = {
    compare_by_name, compare_by_name_reverse, compare_by_value, compare_by_value_reverse};

bool contains(const char *name, const char *part) { return name && strstr(name, part) != nullptr; }

// Recognizes a file symbol by its flag or by a name ending in .o or .a with something before the
// dot: "x.o" counts, ".o" alone doesn't.
bool is_file_name_symbol(const vexa_symbol *s) {
  if (s->flags & SYM_FILE_NAME) return true;
  if (!s->name) return false;
  size_t length = strlen(s->name);
  return length > 2 && s->name[length - 2] == '.' && (s->name[length - 1] == 'o' || s->name[length - 1] == 'a');
}

}  // namespace

// Prepares the order from which sizes are derived as distances to the next symbol. At one address,
// compiler markers come first and file names next, so that an ordinary symbol is last and receives
// the distance. With a file name and a function both at 0x100 and the next symbol at 0x140, the
// file name gets 0 and the function 0x40.
int compare_by_address_for_size(const vexa_symbol *a, const vexa_symbol *b) {
  uint64_t x = address_of(a);
  uint64_t y = address_of(b);
  if (x != y) return x < y ? -1 : 1;
  // The same address can belong to two sections, for instance at the end of one and the start of
  // the next. Ordering by section address keeps symbols of one section adjacent where those
  // addresses differ.
  uint64_t sx = a->section ? a->section->address : 0;
  uint64_t sy = b->section ? b->section->address : 0;
  if (sx != sy) return sx < sy ? -1 : 1;
  bool a_compiled = contains(a->name, "gnu_compiled") || contains(a->name, "gcc2_compiled");
  bool b_compiled = contains(b->name, "gnu_compiled") || contains(b->name, "gcc2_compiled");
  if (a_compiled != b_compiled) return a_compiled ? -1 : 1;
  bool a_file = is_file_name_symbol(a);
  bool b_file = is_file_name_symbol(b);
  if (a_file != b_file) return a_file ? -1 : 1;
  return compare_names(a, b);
}

namespace {

// Returns null unless the symbol is the leading part of a vexa_elf_symbol, which is what makes the
// cast valid. Synthetic symbols sit in an array of plain vexa_symbol, so reading ELF fields
// through them would run past the symbol. Callers must fall back on the generic size when they get
// null.
const vexa_elf_symbol *elf_symbol_of(const vexa_symbol *s) {
  if (!s->owner || !vexa_is_elf(s->owner) || !elf_tdata(s->owner)) return nullptr;
  if (s->flags & (SYM_SYNTHETIC | SYM_SECTION)) return nullptr;
  return reinterpret_cast<const vexa_elf_symbol *>(s);
}

using sized_symbol = std::pair<vexa_symbol *, uint64_t>;

}  // namespace

// Smaller sizes come first and equal sizes are ordered by name.
int compare_sized_symbols(const sized_symbol &a, const sized_symbol &b) {
  if (a.second != b.second) return a.second < b.second ? -1 : 1;
  return compare_names(a.first, b.first);
}

// Works on a copy of the pointer list, so the caller's array keeps its order. The symbols
// themselves are neither copied nor owned here.
void sort_and_print_symbols(vexa *object, vexa_symbol **symbols, size_t count, vexa *archive) {
  std::vector<vexa_symbol *> list(symbols, symbols + count);
  if (settings.sort == SORT_SIZE) {
    std::stable_sort(list.begin(), list.end(),
                     [](vexa_symbol *a, vexa_symbol *b) { return compare_by_address_for_size(a, b) < 0; });
    bool elf = vexa_is_elf(object);
    std::vector<sized_symbol> sized;
    sized.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      vexa_symbol *s = list[i];
      uint64_t size = 0;
      const vexa_elf_symbol *es = elf ? elf_symbol_of(s) : nullptr;
      // ELF records a size for each symbol, so it is used directly, even when it is 0. The
      // neighbouring symbols matter only where no such record exists.
      if (es) {
        size = es->internal.st_size;
      } else if (!elf && s->section && (s->section->flags & COMMON_SYMBOLS)) {
        // A common symbol has no place yet; its value holds the number of bytes it asks for.
        size = s->value;
      } else if (i + 1 < list.size() && list[i + 1]->section == s->section) {
        // The distance runs to the next symbol that passed the filters, and only within the same
        // section, where the two values are offsets from the same base.
        size = list[i + 1]->value - s->value;
      } else if (s->section) {
        // The last symbol of a section extends to the section's end: with a section at 0x1000 of
        // size 0x200 and a symbol at offset 0x1c0, that is 0x1200 - 0x11c0 = 0x40.
        size = s->section->address + s->section->size - address_of(s);
      }
      // Symbols of size zero are left out of a listing sorted by size, including ELF symbols whose
      // recorded size is zero.
      if (size != 0) sized.emplace_back(s, size);
    }
    bool reverse = settings.reverse;
    // The reverse order tests for greater instead of negating the result of less. Equal elements
    // still compare false both ways, as the sort requires.
    std::stable_sort(sized.begin(), sized.end(), [reverse](const sized_symbol &a, const sized_symbol &b) {
      int order = compare_sized_symbols(a, b);
      return reverse ? order > 0 : order < 0;
    });
    for (const sized_symbol &s : sized) print_symbol_line(object, s.first, s.second, archive);
    return;
  }
  if (settings.sort != SORT_NONE) {
    // Numeric and reverse together give 2 + 1 = 3, the last entry of the table. Size sorting has
    // returned already, so anything that isn't numeric here is sorted by name.
    auto compare = kComparators[(settings.sort == SORT_NUMERIC ? 2 : 0) + (settings.reverse ? 1 : 0)];
    std::stable_sort(list.begin(), list.end(),
                     [compare](vexa_symbol *a, vexa_symbol *b) { return compare(a, b) < 0; });
  }
  // Size 0 tells the formats that no size was worked out; for ELF symbols they take the recorded
  // one instead.
  for (vexa_symbol *s : list) print_symbol_line(object, s, 0, archive);
}

// ---- Values ----

void choose_value_format(vexa *object) {
  int bits = vexa_word_size_of(object);
  if (bits != 32 && bits != 64) {
    const char *name = object->target ? object->target->target_name : "";
    bits = (strstr(name, "64") || strcmp(name, "mmo") == 0) ? 64 : 32;
  }
  print_width = bits;
}

// Stops the run if no width has been chosen, since both the padding and the mask depend on it. The
// posix format gets no padding: 0x1f on a 32-bit object prints as 1f there and as 0000001f in the
// others.
void print_symbol_value(uint64_t value) {
  if (print_width != 32 && print_width != 64) tool_fatal("Print width has not been initialized (%d)", print_width);
  int digits = settings.format == 2 ? 0 : (print_width == 32 ? 8 : 16);
  // Drops the upper half, so an address held sign-extended, such as 0xffffffff80001000, prints as
  // 80001000.
  if (print_width == 32) value &= 0xffffffffu;
  // The digit count is a minimum width and cuts nothing off: 4294967295 in decimal takes ten
  // places in an eight-place column.
  switch (settings.radix) {
    case 10: printf("%0*" PRIu64, digits, value); break;
    case 8: printf("%0*" PRIo64, digits, value); break;
    default: printf("%0*" PRIx64, digits, value); break;
  }
}

namespace {

// Fills the place of a value or size that is absent, with the width print_symbol_value would pad
// to in the bsd and sysv formats, so the following columns stay aligned.
void print_blank_value() { printf("%s", settings.format == 2 || print_width == 32 ? "        " : "                "); }

// A numeric field of the debugging symbols ("%02x", "%04x") in the chosen radix.
void print_short_number(int width, unsigned value) {
  char format[8];
  // Width 2 with the letter x builds "%02x". That needs five bytes with the terminator, well
  // within the buffer for the one-digit widths used here.
  snprintf(format, sizeof format, "%%0%d%c", width, settings.radix_letter);
  printf(format, value);
}

// Set when the name printer has shown the symbol's version, so that
// --with-symbol-versions does not show it a second time.
bool name_carried_version = false;

}  // namespace

// Names come from the file: they are written in the shown form of file text
// (elfhelp/shown_text.h), so that no name can drive the terminal.
std::string shown_text(const char *text) { return shown_file_text(text); }

// The format must contain exactly one %s and no other conversion. A given name takes precedence
// over the symbol's own, and info may be null. At most one of the demangled form and the versioned
// form is printed.
void lister_print_name(const char *format, const lister_symbol_info *info, const char *name, vexa *object) {
  const char *text = name ? name : tool_shown_symbol_name(info ? info->description->name : nullptr);
  if (settings.demangle && *text) {
    // A demangled name is printed without its version and name_carried_version stays false, so
    // print_symbol_line can still add the version at the end of the line when the option asks for
    // it.
    if (char *demangled = vexa_demangle_symbol(object, text, settings.demangle_flags)) {
      printf(format, shown_text(demangled).c_str());
      free(demangled);
      return;
    }
  }
  const char *version = nullptr;
  bool hidden = false;
  // With --with-symbol-versions the name carries the version in that
  // option's form (the base version named too), and the line adds no second
  // copy after the fields.
  if (info && info->elf_symbol)
    version = tool_symbol_version(object, const_cast<vexa_symbol *>(&info->elf_symbol->symbol),
                                  settings.with_versions, &hidden);
  if (!version || !*version) {
    printf(format, shown_text(text).c_str());
    return;
  }
  name_carried_version = true;
  // The version belongs to the name: the format's padding and the fields
  // after it (the posix class letter, the sysv value) follow the whole of it.
  std::string versioned(text);
  // One @ marks a hidden version and two mark one that isn't: "read" with version "V2" becomes
  // read@V2 or read@@V2.
  versioned += hidden ? "@" : "@@";
  versioned += version;
  printf(format, shown_text(versioned.c_str()).c_str());
}

// ---- The three formats ----

namespace {

// The two layouts differ in the value and size columns, which are 8 or 16 places wide, so
// print_width must already be set for the object.
void sysv_header() {
  if (print_width == 32)
    printf("Name                  Value   Class        Type         Size     Line  Section\n\n");
  else
    printf("Name                  Value           Class        Type         Size             Line  Section\n\n");
}

void bsd_object_file_name(const char *file_name) {
  if (settings.several_files && !settings.file_prefix) printf("\n%s:\n", shown_text(file_name).c_str());
}
void bsd_archive_name(const char *archive_name) {
  if (settings.several_files) printf("\n%s:\n", shown_text(archive_name).c_str());
}
void bsd_member_heading(const char *, const char *member_name) {
  if (!settings.file_prefix) printf("\n%s:\n", shown_text(member_name).c_str());
}
// Writes archive and member as "lib.a:part.o:" with no space after it. The sysv format uses this
// function too.
void bsd_file_name_prefix(vexa *archive, vexa *object) {
  if (!settings.file_prefix) return;
  if (archive) printf("%s:", shown_text(archive->file_name).c_str());
  printf("%s:", shown_text(object->file_name).c_str());
}

void bsd_symbol_fields(const lister_symbol_info *info, vexa *object) {
  const vexa_symbol_info *d = info->description;
  if (vexa_is_undefined_class_letter(d->class_letter)) {
    print_blank_value();
  } else {
    // The size recorded in ELF wins over the one passed in, which is used for symbols without an
    // ELF record.
    uint64_t size = info->elf_symbol ? info->elf_symbol->internal.st_size : info->size;
    // When sorting by size without -S, the size takes the place of the value; with -S both appear,
    // the value first.
    if (settings.sort == SORT_SIZE && !settings.print_size)
      print_symbol_value(size);
    else
      print_symbol_value(d->value);
    if (settings.print_size && size != 0) {
      printf(" ");
      print_symbol_value(size);
    }
  }
  printf(" %c", d->class_letter);
  // Fixed zeros and a blank five-place field stand in for the debugging details, so the name
  // starts at the same offset on all such lines.
  if (d->class_letter == '-') {
    // The library describes no debugging-symbol fields for these formats.
    printf(" ");
    print_short_number(2, 0);
    printf(" ");
    print_short_number(4, 0);
    printf(" %5s", "");
  }
  lister_print_name(" %s", info, nullptr, object);
}

void sysv_object_file_name(const char *file_name) {
  if (settings.undefined_only)
    printf("\n\nUndefined symbols from %s:\n\n", shown_text(file_name).c_str());
  else
    printf("\n\nSymbols from %s:\n\n", shown_text(file_name).c_str());
  sysv_header();
}
void sysv_archive_name(const char *) {}
void sysv_member_heading(const char *archive_name, const char *member_name) {
  if (settings.undefined_only)
    printf("\n\nUndefined symbols from %s[%s]:\n\n", shown_text(archive_name).c_str(),
           shown_text(member_name).c_str());
  else
    printf("\n\nSymbols from %s[%s]:\n\n", shown_text(archive_name).c_str(), shown_text(member_name).c_str());
  sysv_header();
}

// For types without a name the result lies in a static buffer that the next such call overwrites,
// so it must be printed or copied at once. The longest text for a four-bit type, such as 15, has
// 24 characters and fits.
const char *elf_type_text(unsigned type) {
  static char buffer[32];
  switch (type) {
    case 0: return "NOTYPE";
    case 1: return "OBJECT";
    case 2: return "FUNC";
    case 3: return "SECTION";
    case 4: return "FILE";
    case 5: return "COMMON";
    case 6: return "TLS";
    default: break;
  }
  // The higher range is tested first because its values also satisfy the second test: 13 and up
  // are processor specific, 10 to 12 belong to the operating system, and 7 to 9 are unknown.
  if (type >= 13)
    snprintf(buffer, sizeof buffer, "<processor specific>: %u", type);
  else if (type >= 10)
    snprintf(buffer, sizeof buffer, "<OS specific>: %u", type);
  else
    snprintf(buffer, sizeof buffer, "<unknown>: %u", type);
  return buffer;
}

void sysv_symbol_fields(const lister_symbol_info *info, vexa *object) {
  const vexa_symbol_info *d = info->description;
  lister_print_name("%-20s|", info, nullptr, object);
  if (vexa_is_undefined_class_letter(d->class_letter))
    print_blank_value();
  else
    print_symbol_value(d->value);
  printf("|   %c  |", d->class_letter);
  // Debugging symbols get their own filling for the type and size columns and return early, so no
  // section name follows.
  if (d->class_letter == '-') {
    printf("%18s|  ", "");
    print_short_number(4, 0);
    printf("|     |");
    return;
  }
  if (info->elf_symbol)
    printf("%18s|", elf_type_text(info->elf_symbol->internal.st_info & 0xf));
  else
    printf("                  |");
  uint64_t size = info->elf_symbol ? info->elf_symbol->internal.st_size : info->size;
  if (size != 0)
    print_symbol_value(size);
  else
    print_blank_value();
  const vexa_section *section = info->elf_symbol ? info->elf_symbol->symbol.section : nullptr;
  if (info->elf_symbol)
    printf("|     |%s", shown_text(section && section->name ? section->name : "").c_str());
  else
    printf("|     |");
}

void posix_object_file_name(const char *file_name) {
  if (settings.several_files && !settings.file_prefix) printf("%s:\n", shown_text(file_name).c_str());
}
void posix_archive_name(const char *) {}
void posix_member_heading(const char *archive_name, const char *member_name) {
  if (!settings.file_prefix)
    printf("%s[%s]:\n", shown_text(archive_name).c_str(), shown_text(member_name).c_str());
}
void posix_file_name_prefix(vexa *archive, vexa *object) {
  if (!settings.file_prefix) return;
  if (archive)
    printf("%s[%s]: ", shown_text(archive->file_name).c_str(), shown_text(object->file_name).c_str());
  else
    printf("%s: ", shown_text(object->file_name).c_str());
}

// The fields are name, class, value and size, separated by spaces. An undefined symbol ends with
// eight blanks whatever the word size, and a zero size leaves its field empty.
void posix_symbol_fields(const lister_symbol_info *info, vexa *object) {
  const vexa_symbol_info *d = info->description;
  lister_print_name("%s ", info, nullptr, object);
  printf("%c ", d->class_letter);
  if (vexa_is_undefined_class_letter(d->class_letter)) {
    printf("        ");
    return;
  }
  print_symbol_value(d->value);
  printf(" ");
  uint64_t size = info->elf_symbol ? info->elf_symbol->internal.st_size : info->size;
  if (size != 0) print_symbol_value(size);
}

// The row number is the value of settings.format: 0 is bsd, 1 is sysv and 2 is posix. Code that
// tests for format 2 relies on this order, so rows can't be moved without changing those tests.
constexpr output_style_table kStyles[3] = {
    {bsd_object_file_name, bsd_archive_name, bsd_member_heading, bsd_file_name_prefix, bsd_symbol_fields},
    {sysv_object_file_name, sysv_archive_name, sysv_member_heading, bsd_file_name_prefix, sysv_symbol_fields},
    {posix_object_file_name, posix_archive_name, posix_member_heading, posix_file_name_prefix,
     posix_symbol_fields},
};

}  // namespace

const output_style_table *output_style = &kStyles[0];

// Only the first letter of the name counts, in either case. The number and the table pointer are
// set together, because value padding reads one and the line printing reads the other.
int select_output_style(const char *name) {
  int style;
  switch (name[0]) {
    case 'b':
    case 'B': style = 0; break;
    case 's':
    case 'S': style = 1; break;
    case 'p':
    case 'P': style = 2; break;
    default: tool_fatal("%s: invalid output format", name);
  }
  settings.format = style;
  output_style = &kStyles[style];
  return style;
}

// ---- Line numbers ----

namespace {

// Kept across the symbols of one object; reset_line_caches forgets them.
vexa *cached_object = nullptr;
std::vector<vexa_symbol *> cached_symbols;
bool relocs_read = false;
std::vector<std::vector<vexa_reloc *>> cached_relocs;
// The relocations by the name of their symbol, in section then relocation
// order, so each undefined symbol finds its first reference without a walk.
std::unordered_map<std::string, std::vector<std::pair<vexa_section *, vexa_reloc *>>> relocs_by_name;

// Fills the symbol cache unless it already belongs to this object. The test compares handle
// addresses, so the cache must be reset before a closed handle's address can be used again.
void load_symbols(vexa *object) {
  if (cached_object == object) return;
  reset_line_caches();
  cached_object = object;
  int32_t bytes = object->target->symbol_table_bytes(object);
  if (bytes < 0) fatal_library_error(object->file_name);
  cached_symbols.assign(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1, nullptr);
  int32_t count = object->target->read_symbol_table(object, cached_symbols.data());
  if (count < 0) fatal_library_error(object->file_name);
  // The byte size was only an upper bound for the table; the list is now cut to the symbols
  // actually read, plus the closing null.
  cached_symbols.resize(static_cast<size_t>(count) + 1);
  cached_symbols[static_cast<size_t>(count)] = nullptr;
}

// Must follow load_symbols, which supplies the symbol list the relocations are read against and
// clears relocs_read when the object changes. The relocations are loaded on the first undefined
// symbol, so objects without one avoid the cost.
void load_relocs(vexa *object) {
  if (relocs_read) return;
  relocs_read = true;
  for (vexa_section *s = object->first_section; s; s = s->next_section) {
    if (!(s->flags & 0x4)) continue;  // no relocations
    int32_t bytes = object->target->reloc_table_bytes(object, s);
    if (bytes < 0) fatal_library_error(object->file_name);
    std::vector<vexa_reloc *> relocs(static_cast<size_t>(bytes) / sizeof(vexa_reloc *) + 1, nullptr);
    int32_t count = object->target->read_relocs(object, s, relocs.data(), cached_symbols.data());
    if (count < 0) fatal_library_error(object->file_name);
    relocs.resize(static_cast<size_t>(count));
    // Relocations without a named symbol are left out of the index, as the lookup in print_line_of
    // goes by name.
    for (vexa_reloc *r : relocs)
      if (r && r->symbol_ref && *r->symbol_ref && (*r->symbol_ref)->name)
        relocs_by_name[(*r->symbol_ref)->name].emplace_back(s, r);
    cached_relocs.push_back(std::move(relocs));
  }
}

// Adds a tab, the file and the line, or nothing at all when no position is found. An undefined
// symbol has no place of its own, so the position of a reference to it is shown instead.
void print_line_of(vexa *object, vexa_symbol *symbol) {
  const vexa_target *target = object->target;
  if (!target->locate_source_line || !target->locate_symbol_line) return;
  load_symbols(object);
  const char *file = nullptr;
  const char *function = nullptr;
  uint32_t line = 0;
  uint32_t discriminator = 0;
  if (vexa_is_und_section(symbol->section)) {
    load_relocs(object);
    if (!symbol->name) return;
    auto candidates = relocs_by_name.find(symbol->name);
    if (candidates == relocs_by_name.end()) return;
    for (auto &[section, r] : candidates->second) {
      vexa_symbol *target = *r->symbol_ref;
      // Names need not be unique, so the section and value must match as well. Pointers can't be
      // compared here, because the printed symbol and the cached ones come from separate reads of
      // the table.
      if (target->section != symbol->section || target->value != symbol->value) continue;
      // A reference whose source file can't be found is passed over and the next one is tried, so
      // the line shown is that of the first reference with a known file.
      if (object->target->locate_source_line(object, cached_symbols.data(), section, r->site, &file, &function,
                                             &line, &discriminator) &&
          file) {
        printf("\t%s:%u", shown_text(file).c_str(), line);
        return;
      }
    }
    return;
  }
  // Symbols in no section, or in one that doesn't belong to this object, have no position to look
  // up in it.
  if (!symbol->section || symbol->section->owner != object) return;
  if (!object->target->locate_symbol_line(object, cached_symbols.data(), symbol, &file, &line))
    object->target->locate_source_line(object, cached_symbols.data(), symbol->section, symbol->value, &file,
                                       &function, &line, &discriminator);
  if (file && line != 0) printf("\t%s:%u", shown_text(file).c_str(), line);
}

}  // namespace

// Must be called when an object is finished with, as the cached pointers refer to that object's
// data. Clearing cached_object makes the next lookup load afresh even if a new handle has the same
// address.
void reset_line_caches() {
  cached_object = nullptr;
  cached_symbols.clear();
  relocs_read = false;
  cached_relocs.clear();
  relocs_by_name.clear();
}

// Builds the line from left to right, so the order of the calls is the order of the columns: file
// prefix, fields, version, source position, newline.
void print_symbol_line(vexa *object, vexa_symbol *symbol, uint64_t size, vexa *archive) {
  output_style->file_name_prefix(archive, object);
  vexa_symbol_info description{};
  object->target->describe_symbol(object, symbol, &description);
  lister_symbol_info info{&description, size, nullptr};
  if (symbol->owner && vexa_is_elf(symbol->owner) && elf_tdata(symbol->owner)) info.elf_symbol = elf_symbol_of(symbol);
  // Cleared for each symbol before the fields are printed; a value left from the previous symbol
  // would suppress this one's version.
  name_carried_version = false;
  output_style->symbol_fields(&info, object);
  // Reached with a version still to show when the name was demangled or the symbol has no ELF
  // record. The version then follows all the fields instead of the name.
  if (settings.with_versions && !name_carried_version) {
    bool hidden = false;
    const char *version = tool_symbol_version(object, symbol, true, &hidden);
    if (version && *version) printf(hidden ? "@%s" : "@@%s", shown_text(version).c_str());
  }
  if (settings.line_numbers) print_line_of(object, symbol);
  putchar('\n');
}
