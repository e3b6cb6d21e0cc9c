// Architecture records: the unknown record, lookups over the chain and the default hooks.

#include <vexa/arch.h>
#include <vexa/handle.h>

#include <ostrum/chars.h>

#include <cstring>

namespace {

// Case folding goes through the utility library's table, never the locale.
char fold(char c) { return static_cast<char>(ostrum_to_lower[static_cast<unsigned char>(c)]); }

bool equal_nocase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (fold(*a) != fold(*b))
      return false;
  return *a == *b;
}

// Length of `prefix` when `text` begins with it ignoring case, else -1.
long prefix_nocase(const char *text, const char *prefix) {
  long n = 0;
  for (; prefix[n] != '\0'; ++n)
    if (text[n] == '\0' || fold(text[n]) != fold(prefix[n]))
      return -1;
  return n;
}

}  // namespace

const vexa_arch_info vexa_unknown_arch = {
    32, 32, 8, VEXA_ARCH_UNKNOWN, 0, "unknown", "unknown", 2, true,
    _vexa_arch_default_compatible, _vexa_arch_default_matches_name, _vexa_arch_default_fill,
    nullptr, 0,
};

const vexa_arch_info *_vexa_arch_default_compatible(const vexa_arch_info *a, const vexa_arch_info *b) {
  if (a->arch_code != b->arch_code || a->word_bits != b->word_bits)
    return nullptr;
  return b->machine > a->machine ? b : a;
}

bool _vexa_arch_default_matches_name(const vexa_arch_info *record, const char *text) {
  if (text == nullptr)
    return false;
  if (record->is_default && equal_nocase(text, record->arch_name))
    return true;
  if (equal_nocase(text, record->display_name))
    return true;

  const char *colon = std::strchr(record->display_name, ':');
  if (colon == nullptr) {
    // "<arch>" or "<arch>:" followed by the display name.
    long n = prefix_nocase(text, record->arch_name);
    if (n >= 0) {
      const char *rest = text + n;
      if (*rest == ':')
        ++rest;
      if (equal_nocase(rest, record->display_name))
        return true;
    }
  } else {
    // The display name written without its colon: "riscvrv64" for "riscv:rv64".
    const size_t before = static_cast<size_t>(colon - record->display_name);
    size_t i = 0;
    for (; i < before; ++i)
      if (text[i] == '\0' || fold(text[i]) != fold(record->display_name[i]))
        break;
    if (i == before && equal_nocase(text + before, colon + 1))
      return true;
  }

  // Any prefix of the architecture name (exact case), optionally followed by one ':', names
  // the default record. What would follow is a processor number of another architecture's
  // numbering; none of this system's records has one, so anything left over fails.
  const char *t = text;
  const char *a = record->arch_name;
  while (*t != '\0' && *a != '\0' && *t == *a) {
    ++t;
    ++a;
  }
  if (*t == ':')
    ++t;
  if (*t == '\0')
    return record->is_default;
  return false;
}

void *_vexa_arch_default_fill(uint64_t count, bool /*big_endian*/, bool /*code*/) {
  return vexa_heap_zalloc(count);
}

const vexa_arch_info *vexa_arch_lookup_by_name(const char *text) {
  if (text == nullptr)
    return nullptr;
  for (const vexa_arch_info *r = vexa_arch_chain_head; r != nullptr; r = r->next_record)
    if (r->name_test_hook(r, text))
      return r;
  return nullptr;
}

const vexa_arch_info *vexa_arch_lookup(uint32_t arch, uint32_t machine) {
  for (const vexa_arch_info *r = vexa_arch_chain_head; r != nullptr; r = r->next_record)
    if (r->arch_code == arch && (r->machine == machine || (machine == 0 && r->is_default)))
      return r;
  return nullptr;
}

const char **vexa_arch_display_name_list() {
  size_t count = 0;
  for (const vexa_arch_info *r = vexa_arch_chain_head; r != nullptr; r = r->next_record)
    ++count;
  auto **list = static_cast<const char **>(vexa_heap_alloc((count + 1) * sizeof(const char *)));
  if (list == nullptr)
    return nullptr;
  size_t i = 0;
  for (const vexa_arch_info *r = vexa_arch_chain_head; r != nullptr; r = r->next_record)
    list[i++] = r->display_name;
  list[i] = nullptr;
  return list;
}

const char *vexa_arch_mach_display_name(uint32_t arch, uint32_t machine) {
  const vexa_arch_info *r = vexa_arch_lookup(arch, machine);
  return r != nullptr ? r->display_name : "UNKNOWN!";
}

uint32_t vexa_octets_per_byte_of_arch(uint32_t arch, uint32_t machine) {
  const vexa_arch_info *r = vexa_arch_lookup(arch, machine);
  if (r == nullptr || r->byte_bits < 8)
    return 1;
  return static_cast<uint32_t>(r->byte_bits / 8);
}
