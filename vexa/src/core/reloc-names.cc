// The name table of the library's relocation codes. The codes whose names are
// spelled out come from the one list in <vexa/reloc.h>; every other code gets
// the systematic name VEXA_RELOC_CODE_<number>. The table is built at compile
// time so that it is plain constant data.
#include <vexa/reloc.h>

#include <array>

namespace {

constexpr std::size_t NAME_WIDTH = 40;

struct named_code {
  uint32_t code;
  const char *tail; // the name after "VEXA_RELOC_"
};

constexpr named_code NAMED[] = {
#define VEXA_RELOC_NAME_ROW(number, name) {number, #name},
    VEXA_RELOC_NAMED_CODES(VEXA_RELOC_NAME_ROW)
#undef VEXA_RELOC_NAME_ROW
};

struct name_store {
  char text[VEXA_RELOC_CODE_COUNT][NAME_WIDTH];
};

constexpr void put(char *out, std::size_t &at, const char *s) {
  while (*s != '\0') out[at++] = *s++;
}

constexpr void put_number(char *out, std::size_t &at, uint32_t n) {
  char digits[12] = {};
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) out[at++] = digits[--count];
}

consteval name_store build_store() {
  name_store store{};
  std::array<const char *, VEXA_RELOC_CODE_COUNT> tails{};
  uint32_t previous = 0;
  for (const named_code &row : NAMED) {
    // The list must be in increasing code order inside 1..2366; a slip here
    // stops the compilation.
    if (row.code <= previous || row.code >= VEXA_RELOC_UNUSED) throw "bad relocation-code list";
    previous = row.code;
    tails[row.code] = row.tail;
  }
  for (std::size_t code = 0; code < VEXA_RELOC_CODE_COUNT; ++code) {
    std::size_t at = 0;
    char *out = store.text[code];
    if (code == 0) {
      put(out, at, "@@uninitialized@@");
    } else if (code == VEXA_RELOC_UNUSED) {
      put(out, at, "@@overflow: VEXA_RELOC_UNUSED@@");
    } else {
      put(out, at, "VEXA_RELOC_");
      if (tails[code] != nullptr) {
        put(out, at, tails[code]);
      } else {
        put(out, at, "CODE_");
        put_number(out, at, static_cast<uint32_t>(code));
      }
    }
    if (at >= NAME_WIDTH) throw "relocation-code name too long";
  }
  return store;
}

constexpr name_store STORE = build_store();

} // namespace

// One pointer per code into the compile-time text block: 2368 = 2048 + 256 + 64.
#define VEXA_NAME_1(i) STORE.text[i],
#define VEXA_NAME_2(i) VEXA_NAME_1(i) VEXA_NAME_1((i) + 1)
#define VEXA_NAME_4(i) VEXA_NAME_2(i) VEXA_NAME_2((i) + 2)
#define VEXA_NAME_8(i) VEXA_NAME_4(i) VEXA_NAME_4((i) + 4)
#define VEXA_NAME_16(i) VEXA_NAME_8(i) VEXA_NAME_8((i) + 8)
#define VEXA_NAME_32(i) VEXA_NAME_16(i) VEXA_NAME_16((i) + 16)
#define VEXA_NAME_64(i) VEXA_NAME_32(i) VEXA_NAME_32((i) + 32)
#define VEXA_NAME_128(i) VEXA_NAME_64(i) VEXA_NAME_64((i) + 64)
#define VEXA_NAME_256(i) VEXA_NAME_128(i) VEXA_NAME_128((i) + 128)
#define VEXA_NAME_512(i) VEXA_NAME_256(i) VEXA_NAME_256((i) + 256)
#define VEXA_NAME_1024(i) VEXA_NAME_512(i) VEXA_NAME_512((i) + 512)
#define VEXA_NAME_2048(i) VEXA_NAME_1024(i) VEXA_NAME_1024((i) + 1024)

constexpr const char *const reloc_code_names[VEXA_RELOC_CODE_COUNT] = {
    VEXA_NAME_2048(0) VEXA_NAME_256(2048) VEXA_NAME_64(2304)};

const char *vexa_name_of_reloc_code(uint32_t code) {
  if (code >= VEXA_RELOC_CODE_COUNT) return nullptr;
  return reloc_code_names[code];
}
