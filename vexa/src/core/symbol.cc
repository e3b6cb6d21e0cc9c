// Symbol services: class letters, descriptions, the value-and-flags print,
// local labels, symbol tables of outputs and the compact symbol interface.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ostrum/chars.h>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

namespace {

// Does the name begin with the prefix, followed by its end, '.', '$' or a digit?
bool has_section_prefix(const char *name, const char *prefix) {
  // The length returned by strlen locates the character after the prefix; strncmp has matched that
  // many characters by then, so reading it stays inside the name. ".idata$2" passes for ".idata"
  // because '$' follows, while ".idatax" does not.
  size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0) return false;
  char next = name[length];
  return next == '\0' || next == '.' || next == '$' || (next >= '0' && next <= '9');
}

// Returns the lowercase letter for a defined symbol's section; the caller raises it for globals.
// The name tests run before the flag tests, so a read-only data section named ".pdata" gives 'p'
// rather than 'r'.
char section_letter(const vexa_section *section) {
  if (section == vexa_abs_section) return 'a';
  if (section->name != nullptr) {
    if (has_section_prefix(section->name, ".drectve")) return 'i';
    if (has_section_prefix(section->name, ".edata")) return 'e';
    if (has_section_prefix(section->name, ".idata")) return 'i';
    if (has_section_prefix(section->name, ".pdata")) return 'p';
  }
  vexa_section_flags flags = section->flags;
  // The flag tests run from most to least specific: code wins over data, and within data,
  // read-only wins over small.
  if ((flags & CODE) != 0) return 't';
  if ((flags & DATA) != 0) {
    if ((flags & READONLY) != 0) return 'r';
    if ((flags & SMALL_DATA) != 0) return 'g';
    return 'd';
  }
  // Past this point the section is neither code nor data. Without contents it occupies no file
  // bytes, hence the letters for zero-filled storage; the remaining letters apply to sections that
  // do have contents.
  if ((flags & CONTENTS) == 0) return (flags & SMALL_DATA) != 0 ? 's' : 'b';
  if ((flags & DEBUGGING) != 0) return 'N';
  if ((flags & READONLY) != 0) return 'n';
  return '?';
}

}  // namespace

// The order of the tests decides the letter. Special sections come first, then symbol kinds that
// override the section, and the section's own letter last. Only that last step uses case to show
// global against local; for weak symbols, case separates defined from undefined.
char vexa_symbol_class_letter(const vexa_symbol *symbol) {
  const vexa_section *section = symbol->section;
  vexa_symbol_flags flags = symbol->flags;
  // This is the first test, so a weak common symbol still reports as common. The shared common
  // section gives 'C' and any other section with the common flag gives 'c'.
  if (section != nullptr && (section->flags & COMMON_SYMBOLS) != 0)
    return section == vexa_com_section ? 'C' : 'c';
  if (section == vexa_und_section) {
    if ((flags & SYM_WEAK) == 0) return 'U';
    return (flags & SYM_DATA_OBJECT) != 0 ? 'v' : 'w';
  }
  if (section == vexa_ind_section) return 'I';
  if ((flags & SYM_INDIRECT_FUNCTION) != 0) return 'i';
  // A weak symbol may also carry the global flag, so it must be caught before the scope tests or
  // it would get a plain section letter.
  if ((flags & SYM_WEAK) != 0) return (flags & SYM_DATA_OBJECT) != 0 ? 'V' : 'W';
  if ((flags & SYM_UNIQUE) != 0) return 'u';
  // With neither scope flag the case of the letter would have no meaning, so no section letter is
  // given.
  if ((flags & (SYM_LOCAL | SYM_GLOBAL)) == 0) return '?';
  if (section == nullptr) return '?';
  char letter = section_letter(section);
  // The cast keeps a char with its high bit set from becoming a negative table index.
  if ((flags & SYM_GLOBAL) != 0) letter = static_cast<char>(ostrum_to_upper[static_cast<unsigned char>(letter)]);
  return letter;
}

// Must list the same letters that vexa_symbol_class_letter returns for the undefined section,
// since vexa_describe_symbol relies on it to drop the value.
bool vexa_is_undefined_class_letter(char letter) {
  return letter == 'U' || letter == 'w' || letter == 'v';
}

// A symbol's value is relative to its section, so the section address is added: value 0x10 in a
// section at 0x1000 is described as 0x1010. The name is borrowed from the symbol, not copied.
void vexa_describe_symbol(const vexa_symbol *symbol, vexa_symbol_info *info) {
  info->class_letter = vexa_symbol_class_letter(symbol);
  if (vexa_is_undefined_class_letter(info->class_letter))
    info->value = 0;
  else
    info->value = symbol->value + (symbol->section != nullptr ? symbol->section->address : 0);
  info->name = symbol->name;
}

// Prints the absolute address, then exactly eight flag columns. Where kinds share a column, the
// first test wins. A global function gives a blank, 'g', five blanks and 'F'.
void vexa_print_symbol_value_flags(vexa *handle, FILE *stream, const vexa_symbol *symbol) {
  uint64_t value = symbol->value;
  if (symbol->section != nullptr) value += symbol->section->address;
  vexa_print_address(handle, stream, value);
  vexa_symbol_flags f = symbol->flags;
  char scope = ' ';
  // Local and global together contradict each other, so the pair gets its own mark instead of one
  // hiding the other.
  if ((f & SYM_LOCAL) != 0 && (f & SYM_GLOBAL) != 0) scope = '!';
  else if ((f & SYM_LOCAL) != 0) scope = 'l';
  else if ((f & SYM_GLOBAL) != 0) scope = 'g';
  else if ((f & SYM_UNIQUE) != 0) scope = 'u';
  const char letters[8] = {' ',
                           scope,
                           (f & SYM_WEAK) != 0 ? 'w' : ' ',
                           (f & SYM_CONSTRUCTOR) != 0 ? 'C' : ' ',
                           (f & SYM_WARNING) != 0 ? 'W' : ' ',
                           (f & SYM_INDIRECT) != 0            ? 'I'
                           : (f & SYM_INDIRECT_FUNCTION) != 0 ? 'i'
                                                              : ' ',
                           (f & SYM_DEBUG_INFO) != 0 ? 'd'
                           : (f & SYM_DYNAMIC) != 0  ? 'D'
                                                     : ' ',
                           (f & SYM_FUNCTION) != 0      ? 'F'
                           : (f & SYM_FILE_NAME) != 0   ? 'f'
                           : (f & SYM_DATA_OBJECT) != 0 ? 'O'
                                                        : ' '};
  // The array has no terminating null, so it is written by size and not as a string.
  std::fwrite(letters, 1, sizeof letters, stream);
}

// Global, weak, file-name and section symbols are ruled out whatever their name. Only then does
// the target judge the name, which must not be null because the default test reads its first
// character.
bool vexa_symbol_is_local_label(vexa *handle, const vexa_symbol *symbol) {
  if ((symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_FILE_NAME | SYM_SECTION)) != 0) return false;
  if (symbol->name == nullptr) return false;
  return handle->target->local_label_test(handle, symbol->name);
}

bool vexa_install_symbol_table(vexa *handle, vexa_symbol **symbols, uint32_t count) {
  // A core file being written takes the symbols its copy keeps, as an
  // object does: refusing them would refuse every copy of a core file.
  bool writable_kind = handle->format == VEXA_FORMAT_OBJECT || handle->format == VEXA_FORMAT_CORE;
  // Only a handle that is not readable may take a table here, and only once its format is set to
  // object or core.
  if (!writable_kind || vexa_is_readable(handle)) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  // The array is kept by pointer, so it must stay alive and unchanged for as long as the handle
  // uses it.
  handle->out_symbols = symbols;
  handle->num_symbols = count;
  return true;
}

// The symbol starts zeroed, with no name, section or flags, and its memory comes from the handle's
// pool, so it must not be freed on its own. Null means the allocation failed.
vexa_symbol *_vexa_default_new_symbol(vexa *handle) {
  auto *symbol = static_cast<vexa_symbol *>(vexa_pool_zalloc(handle, sizeof(vexa_symbol)));
  if (symbol != nullptr) symbol->owner = handle;
  return symbol;
}

// Where C names get a leading '_', a plain 'L' cannot begin one, so it marks local labels; other
// targets use '.'. An empty name fails both tests.
bool _vexa_default_local_label_test(vexa *handle, const char *name) {
  if (handle->target->symbol_prefix_char == '_') return name[0] == 'L';
  return name[0] == '.';
}

// Here the compact form is just the ordinary array of symbol pointers. On a positive result the
// caller owns the heap array and must free it; on zero or -1 the two outputs are left unset and
// nothing is handed over.
int32_t _vexa_default_read_compact_symbols(vexa *handle, bool dynamic, void **out_array,
                                           uint32_t *out_entry_size) {
  const vexa_target *target = handle->target;
  int32_t bytes = dynamic ? target->dynamic_symtab_bytes(handle) : target->symbol_table_bytes(handle);
  if (bytes == 0) return 0;
  vexa_symbol **symbols = nullptr;
  // Starting at -1 lets a negative size, a failed allocation and a failed read all reach the same
  // error exit below.
  int32_t count = -1;
  if (bytes > 0) {
    symbols = static_cast<vexa_symbol **>(vexa_heap_alloc(static_cast<uint64_t>(bytes)));
    if (symbols != nullptr)
      count = dynamic ? target->read_dynamic_symbols(handle, symbols)
                      : target->read_symbol_table(handle, symbols);
  }
  if (count < 0) {
    // This replaces whatever error the failing step had set, so callers see a single code for all
    // three failures.
    vexa_set_error(VEXA_E_NO_SYMBOLS);
    std::free(symbols);
    return -1;
  }
  // The size call can ask for room even when there are no symbols, for instance for a terminator,
  // so the buffer is freed here because a zero result gives the caller nothing to free.
  if (count == 0) {
    std::free(symbols);
    return 0;
  }
  *out_array = symbols;
  *out_entry_size = sizeof(vexa_symbol *);
  return count;
}

// Undoes the form produced by _vexa_default_read_compact_symbols: each entry is a symbol pointer,
// so the original symbol is returned and the caller's scratch symbol is not used.
vexa_symbol *_vexa_default_expand_compact_symbol(vexa *, bool, const void *entry, vexa_symbol *) {
  return *static_cast<vexa_symbol *const *>(entry);
}

// Expects the type byte as an unsigned value: 0x84 gives "SOL", but the same byte sign-extended to
// -124 gives null. Names come without the "N_" prefix, and callers must handle null for codes not
// listed.
const char *vexa_stab_code_name(int code) {
  switch (code) {
    case 0x0A: return "INDR";
    case 0x14: return "SETA";
    case 0x16: return "SETT";
    case 0x18: return "SETD";
    case 0x1A: return "SETB";
    case 0x1C: return "SETV";
    case 0x1E: return "WARNING";
    case 0x20: return "GSYM";
    case 0x22: return "FNAME";
    case 0x24: return "FUN";
    case 0x26: return "STSYM";
    case 0x28: return "LCSYM";
    case 0x2A: return "MAIN";
    case 0x2C: return "ROSYM";
    case 0x2E: return "BNSYM";
    case 0x30: return "PC";
    case 0x32: return "NSYMS";
    case 0x34: return "NOMAP";
    case 0x38: return "OBJ";
    case 0x3C: return "OPT";
    case 0x40: return "RSYM";
    case 0x42: return "M2C";
    case 0x44: return "SLINE";
    case 0x46: return "DSLINE";
    case 0x48: return "BSLINE";
    case 0x4A: return "DEFD";
    case 0x4C: return "FLINE";
    case 0x4E: return "ENSYM";
    case 0x50: return "EHDECL";
    case 0x54: return "CATCH";
    case 0x60: return "SSYM";
    case 0x62: return "ENDM";
    case 0x64: return "SO";
    case 0x66: return "OSO";
    case 0x6C: return "ALIAS";
    case 0x80: return "LSYM";
    case 0x82: return "BINCL";
    case 0x84: return "SOL";
    case 0xA0: return "PSYM";
    case 0xA2: return "EINCL";
    case 0xA4: return "ENTRY";
    case 0xC0: return "LBRAC";
    case 0xC2: return "EXCL";
    case 0xC4: return "SCOPE";
    case 0xD0: return "PATCH";
    case 0xE0: return "RBRAC";
    case 0xE2: return "BCOMM";
    case 0xE4: return "ECOMM";
    case 0xE8: return "ECOML";
    case 0xEA: return "WITH";
    case 0xF0: return "NBTEXT";
    case 0xF2: return "NBDATA";
    case 0xF4: return "NBBSS";
    case 0xF6: return "NBSTS";
    case 0xF8: return "NBLCS";
    case 0xFE: return "LENG";
    default: return nullptr;
  }
}
