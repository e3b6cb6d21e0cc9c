// Symbol versions as the listings show them after a name: one rule for the
// dumper's relocation and disassembly names and the symbol lister's lines;
// and the symbols whose names could not be read.
#include <sarnet/tool_helpers.h>

#include <vexa/elf/elf-syms.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

const char *tool_symbol_version(vexa *handle, vexa_symbol *symbol, bool base_version, bool *hidden) {
  *hidden = false;
  if (symbol == nullptr || (symbol->flags & (SYM_SECTION | SYM_SYNTHETIC)) != 0 || handle->target == nullptr ||
      handle->target->symbol_version_text == nullptr)
    return nullptr;
  const char *version = handle->target->symbol_version_text(handle, symbol, base_version, hidden);
  if (symbol->section != nullptr && vexa_is_und_section(symbol->section)) *hidden = true;
  return version;
}

namespace {

bool unnamed(const char *name) { return name == nullptr || name == vexa_elf_unreadable_name; }

}  // namespace

const char *tool_shown_symbol_name(const char *name) { return unnamed(name) ? "<corrupt>" : name; }

bool tool_has_unnamed_symbol(vexa_symbol *const *symbols, int64_t count) {
  if (symbols == nullptr) return false;
  for (int64_t i = 0; i < count && symbols[i] != nullptr; ++i)
    if (unnamed(symbols[i]->name)) return true;
  return false;
}
