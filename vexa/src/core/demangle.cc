// Symbol-name demangling for the tools: strip what the object format adds
// around a mangled name, demangle the rest, and put the frame back.
#include <vexa/demangle.h>

#include <cstdlib>
#include <cstring>

#include <ostrum/demangle.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/target.h>

namespace {

char *copy_of(const char *text, size_t length) {
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (!copy) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

char *vexa_demangle_symbol(const vexa *handle, const char *name, uint32_t options) {
  if (!name) return nullptr;
  const char *p = name;
  bool skipped_leading = false;
  if (handle && handle->target && *p != '\0' && *p == handle->target->symbol_prefix_char) {
    skipped_leading = true;
    ++p;
  }
  // Local labels and compiler-made names carry '.' and '$' in front of a
  // mangled name; they are shown as they are, around the demangled text.
  const char *prefix = p;
  while (*p == '.' || *p == '$') ++p;
  size_t prefix_length = static_cast<size_t>(p - prefix);

  const char *suffix = std::strchr(p, '@');
  char *demangled;
  if (suffix) {
    char *base = copy_of(p, static_cast<size_t>(suffix - p));
    if (!base) return nullptr;
    demangled = ostrum_demangle(base, options);
    std::free(base);
  } else {
    demangled = ostrum_demangle(p, options);
  }

  if (!demangled) return skipped_leading ? copy_of(name, std::strlen(name)) : nullptr;
  if (prefix_length == 0 && !suffix) return demangled;

  size_t demangled_length = std::strlen(demangled);
  size_t suffix_length = suffix ? std::strlen(suffix) : 0;
  char *joined = static_cast<char *>(std::malloc(prefix_length + demangled_length + suffix_length + 1));
  if (!joined) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    std::free(demangled);
    return nullptr;
  }
  std::memcpy(joined, prefix, prefix_length);
  std::memcpy(joined + prefix_length, demangled, demangled_length);
  if (suffix_length) std::memcpy(joined + prefix_length + demangled_length, suffix, suffix_length);
  joined[prefix_length + demangled_length + suffix_length] = '\0';
  std::free(demangled);
  return joined;
}
