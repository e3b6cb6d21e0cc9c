// RISC-V ISA strings: the subset list, the parser with its diagnostics, and
// the writer of the canonical text.
//
// The parser walks the text once and never copies more than one extension
// name at a time, so a hostile -march of any length costs linear time and
// constant stack.

#include <vexa/riscv/riscv-isa.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>

namespace {

constexpr const char kStdExtOrder[] = "mafdqlcbjtpvn";

bool is_digit(char c) { return ostrum_char_is(c, OSTRUM_CHAR_DIGIT); }

struct z_extension {
  const char *name;
  int32_t major, minor;
};

// The ratified standard z extensions with their ratified versions, sorted by
// name for the binary search. Compilers record these in the arch attribute
// of every object (the C library's start files carry zicsr, zifencei and
// zmmul), so a link must accept them. Knowing a name adds no instructions.
// Names with digits inside (za64rs, zve32x, zvl128b) are found by the
// parser as a whole before the version at the end of their text; the vector
// extension v implies the zve and zvl names, which compilers write with it.
constexpr z_extension kZExtensions[] = {
    {"za128rs", 1, 0},   {"za64rs", 1, 0},    {"zaamo", 1, 0},     {"zabha", 1, 0},
    {"zacas", 1, 0},     {"zalrsc", 1, 0},    {"zawrs", 1, 0},     {"zba", 1, 0},
    {"zbb", 1, 0},       {"zbc", 1, 0},       {"zbkb", 1, 0},      {"zbkc", 1, 0},
    {"zbkx", 1, 0},      {"zbs", 1, 0},       {"zca", 1, 0},       {"zcb", 1, 0},
    {"zcd", 1, 0},       {"zce", 1, 0},       {"zcf", 1, 0},       {"zcmop", 1, 0},
    {"zcmp", 1, 0},      {"zcmt", 1, 0},      {"zdinx", 1, 0},     {"zfa", 1, 0},
    {"zfbfmin", 1, 0},   {"zfh", 1, 0},       {"zfhmin", 1, 0},    {"zfinx", 1, 0},
    {"zhinx", 1, 0},     {"zhinxmin", 1, 0},  {"zicbom", 1, 0},    {"zicbop", 1, 0},
    {"zicboz", 1, 0},    {"ziccamoa", 1, 0},  {"ziccif", 1, 0},    {"zicclsm", 1, 0},
    {"ziccrse", 1, 0},   {"zicntr", 2, 0},    {"zicond", 1, 0},    {"zicsr", 2, 0},
    {"zifencei", 2, 0},  {"zihintntl", 1, 0}, {"zihintpause", 2, 0}, {"zihpm", 2, 0},
    {"zimop", 1, 0},     {"zk", 1, 0},        {"zkn", 1, 0},       {"zknd", 1, 0},
    {"zkne", 1, 0},      {"zknh", 1, 0},      {"zkr", 1, 0},       {"zks", 1, 0},
    {"zksed", 1, 0},     {"zksh", 1, 0},      {"zkt", 1, 0},       {"zmmul", 1, 0},
    {"ztso", 1, 0},      {"zvbb", 1, 0},      {"zvbc", 1, 0},      {"zve32f", 1, 0},
    {"zve32x", 1, 0},    {"zve64d", 1, 0},    {"zve64f", 1, 0},    {"zve64x", 1, 0},
    {"zvfbfmin", 1, 0},  {"zvfbfwma", 1, 0},  {"zvfh", 1, 0},      {"zvfhmin", 1, 0},
    {"zvkb", 1, 0},      {"zvkg", 1, 0},      {"zvkn", 1, 0},      {"zvknc", 1, 0},
    {"zvkned", 1, 0},    {"zvkng", 1, 0},     {"zvknha", 1, 0},    {"zvknhb", 1, 0},
    {"zvks", 1, 0},      {"zvksc", 1, 0},     {"zvksed", 1, 0},    {"zvksg", 1, 0},
    {"zvksh", 1, 0},     {"zvkt", 1, 0},      {"zvl1024b", 1, 0},  {"zvl128b", 1, 0},
    {"zvl16384b", 1, 0}, {"zvl2048b", 1, 0},  {"zvl256b", 1, 0},   {"zvl32768b", 1, 0},
    {"zvl32b", 1, 0},    {"zvl4096b", 1, 0},  {"zvl512b", 1, 0},   {"zvl64b", 1, 0},
    {"zvl65536b", 1, 0}, {"zvl8192b", 1, 0},
};

constexpr bool sorted_by_name() {
  for (size_t i = 1; i < std::size(kZExtensions); ++i)
    if (std::string_view(kZExtensions[i - 1].name) >= std::string_view(kZExtensions[i].name))
      return false;
  return true;
}
static_assert(sorted_by_name(), "the z extension table must stay sorted for its search");

const z_extension *find_z_extension(const char *name) {
  const z_extension *end = std::end(kZExtensions);
  const z_extension *found =
      std::lower_bound(std::begin(kZExtensions), end, name, [](const z_extension &e, const char *n) {
        return std::strcmp(e.name, n) < 0;
      });
  return found != end && std::strcmp(found->name, name) == 0 ? found : nullptr;
}

// Rank of the category letter of a z name: i first, then the single-letter
// order, then every other letter in alphabetical order after those.
int z_category_rank(char letter) {
  unsigned char c = ostrum_to_lower[static_cast<unsigned char>(letter)];
  if (c == 'i') return -1;
  if (const char *at = std::strchr(kStdExtOrder, c); at != nullptr && c != '\0')
    return static_cast<int>(at - kStdExtOrder);
  return static_cast<int>(sizeof kStdExtOrder) + c;
}

char *copy_name(const char *name, size_t length) {
  char *copy = static_cast<char *>(ostrum_alloc(length + 1));
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

// Where a version parse leaves the cursor; null after a reported error.
// *use_default is set when no version was written (both numbers 0).
const char *riscv_parse_version(const riscv_parse_context *context, const char *text,
                                const char *p, int32_t *major, int32_t *minor, bool standard,
                                bool *use_default) {
  // Wrapping 32-bit accumulation, as the numbers have always been read;
  // values past INT32_MAX end up negative and the writer refuses them.
  uint32_t running = 0;
  bool major_part = true;
  *major = 0;
  *minor = 0;
  *use_default = false;
  for (; *p != '\0'; ++p) {
    if (*p == 'p') {
      if (!is_digit(p[1])) {
        if (standard) {
          // The "p" is the P extension, not a version separator.
          *major = static_cast<int32_t>(running);
          *minor = 0;
          return p;
        }
        context->report("-march=%s: Expect number after `%dp'.", text,
                        static_cast<int>(running));
        return nullptr;
      }
      *major = static_cast<int32_t>(running);
      major_part = false;
      running = 0;
    } else if (is_digit(*p)) {
      running = running * 10u + static_cast<uint32_t>(*p - '0');
    } else {
      break;
    }
  }
  if (major_part)
    *major = static_cast<int32_t>(running);
  else
    *minor = static_cast<int32_t>(running);
  if (*major == 0 && *minor == 0) *use_default = true;
  return p;
}

// The end of a z name whose first digit is at `digit`: a known name with
// digits inside (zvl128b) runs up to the version that ends its text, which
// is digits, or digits "p" digits; any other name ends at that first digit.
const char *known_name_end(const char *name, const char *digit) {
  const char *end = digit;
  while (*end != '\0' && *end != '_') ++end;
  const char *version = end;
  while (version > digit && is_digit(version[-1])) --version;
  if (version < end && version - digit >= 2 && version[-1] == 'p' && is_digit(version[-2])) {
    const char *major = version - 1;
    while (major > digit && is_digit(major[-1])) --major;
    version = major;
  }
  std::string whole(name, version);
  return find_z_extension(whole.c_str()) != nullptr ? version : digit;
}

// Reads the version after an extension name and settles it: the written one,
// or the default supplier's when none was written.
const char *version_of(const riscv_parse_context *context, const char *text, const char *p,
                       const char *name, bool standard, int32_t *major, int32_t *minor) {
  bool use_default = false;
  p = riscv_parse_version(context, text, p, major, minor, standard, &use_default);
  if (p != nullptr && use_default && context->default_version != nullptr)
    context->default_version(name, major, minor);
  return p;
}

void add_default(const riscv_parse_context *context, const char *name, int32_t major,
                 int32_t minor) {
  if (context->default_version != nullptr) {
    major = 0;
    minor = 0;
    context->default_version(name, &major, &minor);
  }
  riscv_subset_append(context->subsets, name, major, minor);
}

// The base: "e", "i" or "g" after rv32/rv64. Returns the cursor after it
// and, in *order, where the canonical order of the single letters resumes.
const char *parse_base(const riscv_parse_context *context, const char *text, const char *p,
                       const char **order) {
  int32_t major = 0, minor = 0;
  unsigned xlen = *context->xlen_out;
  switch (*p) {
    case 'e':
      p = version_of(context, text, p + 1, "e", true, &major, &minor);
      if (p == nullptr) return nullptr;
      riscv_subset_append(context->subsets, "e", major, minor);
      add_default(context, "i", major, minor);
      if (xlen > 32) {
        context->report("-march=%s: rv%de is not a valid base ISA", text, static_cast<int>(xlen));
        return nullptr;
      }
      *order = kStdExtOrder;
      return p;
    case 'i':
      p = version_of(context, text, p + 1, "i", true, &major, &minor);
      if (p == nullptr) return nullptr;
      riscv_subset_append(context->subsets, "i", major, minor);
      *order = kStdExtOrder;
      return p;
    case 'g': {
      bool use_default = false;
      p = riscv_parse_version(context, text, p + 1, &major, &minor, true, &use_default);
      if (p == nullptr) return nullptr;
      for (const char *name : {"i", "m", "a", "f", "d"}) add_default(context, name, major, minor);
      *order = std::strchr(kStdExtOrder, 'q');
      return p;
    }
    default:
      context->report("-march=%s: first ISA subset must be `e', `i' or `g'", text);
      return nullptr;
  }
}

// The single-letter extensions, each at most once and in canonical order.
const char *parse_std_exts(const riscv_parse_context *context, const char *text, const char *p,
                           const char *order) {
  while (*p != '\0') {
    if (*p == 's' || *p == 'x' || *p == 'z') break;
    if (*p == '_') {
      ++p;
      continue;
    }
    char letter = *p;
    while (*order != '\0' && *order != letter) ++order;
    if (*order != letter) {
      if (std::strchr(kStdExtOrder, letter) != nullptr)
        context->report("-march=%s: ISA string is not in canonical order. `%c'", text, letter);
      else
        context->report("-march=%s: unsupported ISA subset `%c'", text, letter);
      return nullptr;
    }
    ++order;
    const char name[2] = {letter, '\0'};
    int32_t major = 0, minor = 0;
    p = version_of(context, text, p + 1, name, true, &major, &minor);
    if (p == nullptr) return nullptr;
    riscv_subset_append(context->subsets, name, major, minor);
  }
  return p;
}

// The multi-letter extensions of one class; stops at a name of another class.
const char *parse_prefixed_exts(const riscv_parse_context *context, const char *text,
                                const char *p, const riscv_prefix_class &cls) {
  while (*p != '\0') {
    if (*p == '_') {
      ++p;
      continue;
    }
    if (riscv_ext_prefix_class(p) != cls.class_number) break;
    const char *name_end = p + 1;
    while (*name_end != '\0' && *name_end != '_' && !is_digit(*name_end)) ++name_end;
    if (is_digit(*name_end) && cls.class_number == 1) name_end = known_name_end(p, name_end);
    std::string name(p, name_end);
    int32_t major = 0, minor = 0;
    const char *after = version_of(context, text, name_end, name.c_str(), false, &major, &minor);
    if (after == nullptr) return nullptr;
    if (!cls.valid(name.c_str())) {
      context->report("-march=%s: Invalid or unknown %s ISA extension: '%s'", text, cls.prefix,
                      name.c_str());
      return nullptr;
    }
    const riscv_subset *last = context->subsets->last;
    if (last != nullptr) {
      if (ostrum_equal_nocase(last->ext_name, name.c_str())) {
        context->report("-march=%s: Duplicate %s ISA extension: '%s'", text, cls.prefix,
                        name.c_str());
        return nullptr;
      }
      if (ostrum_to_lower[static_cast<unsigned char>(last->ext_name[0])] ==
              static_cast<unsigned char>(cls.prefix[0]) &&
          riscv_compare_prefixed_names(last->ext_name, name.c_str()) > 0) {
        context->report(
            "-march=%s: %s ISA extension not in canonical order: '%s' must come before '%s'.",
            text, cls.prefix, name.c_str(), last->ext_name);
        return nullptr;
      }
    }
    riscv_subset_append(context->subsets, name.c_str(), major, minor);
    p = after;
    if (*p != '\0' && *p != '_') {
      context->report("-march=%s: %s must separate with _", text, cls.prefix);
      return nullptr;
    }
  }
  return p;
}

}  // namespace

const riscv_prefix_class riscv_prefix_classes[3] = {
    {0, "s", riscv_valid_s_ext},
    {1, "z", riscv_valid_z_ext},
    {2, "x", riscv_valid_x_ext},
};

const char *riscv_std_ext_order() { return kStdExtOrder; }

int riscv_ext_prefix_class(const char *name) {
  switch (name[0]) {
    case 's':
      return 0;
    case 'z':
      return 1;
    case 'x':
      return 2;
    default:
      return 3;
  }
}

bool riscv_valid_s_ext(const char *) { return false; }

bool riscv_valid_z_ext(const char *name) { return find_z_extension(name) != nullptr; }

bool riscv_z_ext_version(const char *name, int32_t *major, int32_t *minor) {
  const z_extension *e = find_z_extension(name);
  if (e == nullptr) return false;
  *major = e->major;
  *minor = e->minor;
  return true;
}

int riscv_compare_prefixed_names(const char *a, const char *b) {
  if (riscv_ext_prefix_class(a) == 1 && riscv_ext_prefix_class(b) == 1 && a[1] != '\0' &&
      b[1] != '\0') {
    int ra = z_category_rank(a[1]);
    int rb = z_category_rank(b[1]);
    if (ra != rb) return ra < rb ? -1 : 1;
  }
  return ostrum_compare_nocase(a, b);
}

bool riscv_valid_x_ext(const char *name) { return !ostrum_equal_nocase(name, "x"); }

void riscv_subset_append(riscv_subset_list *list, const char *name, int32_t major, int32_t minor) {
  auto node = static_cast<riscv_subset *>(ostrum_alloc(sizeof(riscv_subset)));
  node->ext_name = copy_name(name, std::strlen(name));
  node->version_major = major;
  node->version_minor = minor;
  node->next_in_list = nullptr;
  if (list->last != nullptr)
    list->last->next_in_list = node;
  else
    list->first = node;
  list->last = node;
}

riscv_subset *riscv_subset_find(const riscv_subset_list *list, const char *name) {
  for (riscv_subset *s = list->first; s != nullptr; s = s->next_in_list)
    if (ostrum_equal_nocase(s->ext_name, name)) return s;
  return nullptr;
}

riscv_subset *riscv_subset_find_version(const riscv_subset_list *list, const char *name,
                                        int32_t major, int32_t minor) {
  riscv_subset *s = riscv_subset_find(list, name);
  if (s == nullptr) return nullptr;
  if ((major == -1 || major == s->version_major) && (minor == -1 || minor == s->version_minor))
    return s;
  return nullptr;
}

void riscv_subset_list_free(riscv_subset_list *list) {
  riscv_subset *s = list->first;
  while (s != nullptr) {
    riscv_subset *next = s->next_in_list;
    std::free(s->ext_name);
    std::free(s);
    s = next;
  }
  list->first = nullptr;
  list->last = nullptr;
}

bool riscv_parse_isa_string(const riscv_parse_context *context, const char *text) {
  const char *p = text;
  if (std::strncmp(p, "rv32", 4) == 0) {
    *context->xlen_out = 32;
  } else if (std::strncmp(p, "rv64", 4) == 0) {
    *context->xlen_out = 64;
  } else {
    context->report("-march=%s: ISA string must begin with rv32 or rv64", text);
    return false;
  }
  p += 4;

  const char *order = kStdExtOrder;
  p = parse_base(context, text, p, &order);
  if (p == nullptr) return false;
  p = parse_std_exts(context, text, p, order);
  if (p == nullptr) return false;
  for (const riscv_prefix_class &cls : riscv_prefix_classes) {
    p = parse_prefixed_exts(context, text, p, cls);
    if (p == nullptr) return false;
  }
  if (*p != '\0') {
    context->report("-march=%s: unexpected ISA string at end: %s", text, p);
    return false;
  }

  const riscv_subset_list *list = context->subsets;
  if (riscv_subset_find(list, "e") != nullptr && riscv_subset_find(list, "f") != nullptr) {
    context->report("-march=%s: rv32e does not support the `f' extension", text);
    return false;
  }
  if (riscv_subset_find(list, "d") != nullptr && riscv_subset_find(list, "f") == nullptr) {
    context->report("-march=%s: `d' extension requires `f' extension", text);
    return false;
  }
  bool has_q = riscv_subset_find(list, "q") != nullptr;
  if (has_q && riscv_subset_find(list, "d") == nullptr) {
    context->report("-march=%s: `q' extension requires `d' extension", text);
    return false;
  }
  if (has_q && *context->xlen_out < 64) {
    context->report("-march=%s: rv32 does not support the `q' extension", text);
    return false;
  }
  return true;
}

unsigned riscv_decimal_width(int64_t n) {
  unsigned width = n < 0 ? 2 : 1;
  // Dividing the signed value keeps INT64_MIN in range.
  while ((n /= 10) != 0) ++width;
  return width;
}

size_t riscv_arch_string_size(const riscv_subset_list *list) {
  size_t size = 6;
  for (const riscv_subset *s = list->first; s != nullptr; s = s->next_in_list)
    size += std::strlen(s->ext_name) + riscv_decimal_width(s->version_major) +
            riscv_decimal_width(s->version_minor) + 2;
  return size;
}

char *riscv_subset_list_to_string(unsigned xlen, const riscv_subset_list *list) {
  std::string text = "rv" + std::to_string(xlen);
  text.reserve(riscv_arch_string_size(list));
  const riscv_subset *previous = nullptr;
  for (const riscv_subset *s = list->first; s != nullptr; previous = s, s = s->next_in_list) {
    const char *name = s->ext_name;
    // The i that a preceding e implies is not written.
    if (std::strcmp(name, "i") == 0 && previous != nullptr &&
        std::strcmp(previous->ext_name, "e") == 0)
      continue;
    if (s->version_major < 0 || s->version_minor < 0) return nullptr;
    if (std::strcmp(name, "i") != 0 && std::strcmp(name, "e") != 0) text += '_';
    text += name;
    text += std::to_string(s->version_major);
    text += 'p';
    text += std::to_string(s->version_minor);
  }
  return copy_name(text.data(), text.size());
}
