// Symbol versions as the listings show them after a name: one rule for the
// dumper's relocation and disassembly names and the symbol lister's lines.
#include <sarnet/tool_helpers.h>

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
