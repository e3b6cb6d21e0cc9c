// Complex relocations: symbols of type STT_RELC and STT_SRELC whose name is an expression in
// prefix notation over numbers, the relocated place, symbols and sections, evaluated when the
// final link meets a relocation against them; and the store of a value into a field that a
// relocation's addend describes entirely.

#include "elf-link-internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/text.h>
#include <vexa/arch.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/elf/elf.h>

using namespace elf_link;

namespace {

// Every operator uses up at least one character before its operand is evaluated, so this limit on
// the text also bounds how deep elf_eval_complex_symbol can recurse.
constexpr size_t COMPLEX_TEXT_MAX = 4096;

// Takes the first section in list order whose whole name matches. A null output gives null, which
// is what the evaluator passes when it has no link info.
vexa_section *output_section_named(vexa *output, const char *name) {
  if (output == nullptr) return nullptr;
  for (vexa_section *s = output->first_section; s != nullptr; s = s->next_section)
    if (s->name != nullptr && std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

// Address of a section's place in the output, or false when it has none.
bool placed_address(vexa_section *section, uint64_t value, uint64_t *out) {
  // The incoming value is relative to the input section. For example, 0x10 in a section at offset
  // 0x200 of an output section at 0x400000 becomes 0x400210. On false, *out is untouched.
  if (section == nullptr || section->out_section == nullptr) return false;
  *out = value + section->offset_in_output + section->out_section->address;
  return true;
}

// negate and sub are separate kinds because they take different operand counts, although both are
// written with a minus sign.
enum class op_kind { negate, shl, shr, eq, ne, le, ge, land, lor, lt, gt, lnot, bnot, mul, add, sub, div, mod, bxor, bor, band };

// The binary flag tells the evaluator whether to read a second operand; for unary operators
// apply_op receives zero as b.
struct op_token {
  const char *text;
  op_kind kind;
  bool binary;
};

// Two-character tokens first, so that "<=" is not read as "<".
constexpr op_token op_tokens[] = {
    {"0-", op_kind::negate, false}, {"<<", op_kind::shl, true},  {">>", op_kind::shr, true},
    {"==", op_kind::eq, true},      {"!=", op_kind::ne, true},   {"<=", op_kind::le, true},
    {">=", op_kind::ge, true},      {"&&", op_kind::land, true}, {"||", op_kind::lor, true},
    {"<", op_kind::lt, true},       {">", op_kind::gt, true},    {"!", op_kind::lnot, false},
    {"~", op_kind::bnot, false},    {"*", op_kind::mul, true},   {"+", op_kind::add, true},
    {"-", op_kind::sub, true},      {"/", op_kind::div, true},   {"%", op_kind::mod, true},
    {"^", op_kind::bxor, true},     {"|", op_kind::bor, true},   {"&", op_kind::band, true},
};

// The -1 for any other character, the terminating zero included, is what ends the digit loop of a
// '#' number.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Signedness matters just to right shift, ordering, division and remainder; the other operators
// give the same bits either way. Arithmetic is done on unsigned values so that overflow wraps
// instead of being undefined. *out is written only when the result is true.
bool apply_op(op_kind kind, uint64_t a, uint64_t b, bool is_signed, uint64_t *out) {
  const auto sa = static_cast<int64_t>(a);
  const auto sb = static_cast<int64_t>(b);
  // Only the low six bits of a shift count take effect.
  const unsigned count = static_cast<unsigned>(b & 63);
  switch (kind) {
  case op_kind::negate: *out = 0 - a; return true;
  case op_kind::shl: *out = a << count; return true;
  // With a = -16 and a count of 2, the signed form gives -4 and the unsigned one
  // 0x3ffffffffffffffc.
  case op_kind::shr:
    *out = is_signed ? static_cast<uint64_t>(sa >> count) : a >> count;
    return true;
  case op_kind::eq: *out = a == b; return true;
  case op_kind::ne: *out = a != b; return true;
  case op_kind::le: *out = is_signed ? sa <= sb : a <= b; return true;
  case op_kind::ge: *out = is_signed ? sa >= sb : a >= b; return true;
  case op_kind::lt: *out = is_signed ? sa < sb : a < b; return true;
  case op_kind::gt: *out = is_signed ? sa > sb : a > b; return true;
  // There is no short circuit: both operands were evaluated before this call, so an undefined name
  // on the right fails the expression even when the left side is zero.
  case op_kind::land: *out = a != 0 && b != 0; return true;
  case op_kind::lor: *out = a != 0 || b != 0; return true;
  case op_kind::lnot: *out = a == 0; return true;
  case op_kind::bnot: *out = ~a; return true;
  case op_kind::mul: *out = a * b; return true;
  case op_kind::add: *out = a + b; return true;
  case op_kind::sub: *out = a - b; return true;
  case op_kind::div:
  case op_kind::mod:
    if (b == 0) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    if (is_signed) {
      // INT64_MIN / -1 wraps to INT64_MIN with remainder 0 instead of trapping.
      if (sa == INT64_MIN && sb == -1) {
        *out = kind == op_kind::div ? a : 0;
        return true;
      }
      *out = static_cast<uint64_t>(kind == op_kind::div ? sa / sb : sa % sb);
    } else {
      *out = kind == op_kind::div ? a / b : a % b;
    }
    return true;
  case op_kind::bxor: *out = a ^ b; return true;
  case op_kind::bor: *out = a | b; return true;
  case op_kind::band: *out = a & b; return true;
  }
  return false;
}

}  // namespace

// Local symbols of the input are tried before the link table, so a local hides a global of the
// same name. Failure is reported by the return value alone; the evaluator prints the message once
// its other lookups have failed too.
bool elf_complex_symbol_value(const char *name, vexa *input, vexa_link_info *info, uint64_t *value,
                              elf_sym_entry *local_symbols, uint64_t local_count) {
  elf_file_data *fd = vexa_is_elf(input) ? elf_tdata(input) : nullptr;
  if (fd != nullptr && local_symbols != nullptr) {
    for (uint64_t i = 0; i < local_count; ++i) {
      elf_sym_entry *sym = &local_symbols[i];
      // Entries with another binding are left to the link table lookup below.
      if (elf_st_bind(sym->st_info) != STB_LOCAL) continue;
      const char *text = vexa_elf_string_or_empty(input, fd->symtab_hdr.sh_link, sym->st_name);
      if (text == nullptr || std::strcmp(text, name) != 0) continue;
      // An absolute symbol belongs to no section, so its value is final and must not go through
      // placed_address.
      if (sym->st_shndx == ELF_INDEX_ABS) {
        *value = sym->st_value;
        return true;
      }
      vexa_section *section = vexa_elf_section_by_index(input, sym->st_shndx);
      // The first local with this name decides: if its section has no place in the output, the
      // lookup fails without trying the link table.
      if (section == nullptr || section->out_section == nullptr) return false;
      // The section is passed by address, so placed_address has to use the variable as it stands
      // after this call.
      const uint64_t offset = vexa_elf_local_symbol_merged_offset(input, sym, &section, 0);
      return placed_address(section, offset, value);
    }
  }
  if (info == nullptr || info->link_table == nullptr) return false;
  vexa_link_hash_entry *h = vexa_link_find_symbol(info->link_table, name, false, false, true);
  if (h == nullptr || !is_defined_state(h)) return false;
  return placed_address(h->u.def.section, h->u.def.value, value);
}

// Resolves a name made of a section name and ".end" to the address just past that section. With
// .text at 0x1000 and size 0x20, ".text.end" gives 0x1020 at one octet per byte and 0x1010 at two.
bool elf_complex_section_end(const char *name, vexa *output, uint64_t *value, vexa *) {
  if (output == nullptr) return false;
  const size_t length = std::strlen(name);
  for (vexa_section *s = output->first_section; s != nullptr; s = s->next_section) {
    if (s->name == nullptr) continue;
    const size_t prefix = std::strlen(s->name);
    if (prefix > length || std::strncmp(s->name, name, prefix) != 0) continue;
    // A section whose name is merely a prefix is passed over: for ".text.hot.end", .text fails
    // here and the walk goes on to .text.hot. The length test above keeps name + prefix inside the
    // string.
    if (std::strncmp(name + prefix, ".end", 4) != 0) continue;
    const uint32_t opb = vexa_section_octets_per_byte(output, s);
    *value = s->address + s->size / (opb != 0 ? opb : 1);
    return true;
  }
  return false;
}

// Evaluates one expression by recursive descent and leaves *cursor just past it, so a caller can
// continue with the next operand. For "+:#10:S5:.text" with .text at 0x1000, '+' is matched, "#10"
// gives 0x10, "S5:.text" gives 0x1000, and the result is 0x1010.
bool elf_eval_complex_symbol(uint64_t *value, const char **cursor, vexa *input, vexa_link_info *info, uint64_t dot,
                             elf_sym_entry *local_symbols, uint64_t local_count, bool is_signed) {
  const char *text = *cursor;
  // Counting stops one past the limit, which is enough to recognise overlong text without scanning
  // it to its end.
  const size_t length = strnlen(text, COMPLEX_TEXT_MAX + 1);
  if (length == 0 || length > COMPLEX_TEXT_MAX) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  vexa *output = info != nullptr ? info->output_handle : nullptr;
  // Digits are hexadecimal. No digits at all give zero, and beyond sixteen of them the high ones
  // are shifted out.
  if (text[0] == '#') {
    uint64_t v = 0;
    const char *p = text + 1;
    for (int d; (d = hex_digit(*p)) >= 0; ++p) v = (v << 4) | static_cast<uint64_t>(d);
    *value = v;
    *cursor = p;
    return true;
  }
  if (text[0] == '.') {
    *value = dot;
    *cursor = text + 1;
    return true;
  }
  if (text[0] == 'S' || text[0] == 's') {
    // The two letters differ in lookup order. 'S' tries a section, then a section end, then a
    // symbol; 's' tries the symbol first, then the section, then the section end.
    const bool section_form = text[0] == 'S';
    const char *p = text + 1;
    // The digit loop stops once the count exceeds the limit, so n stays at or below 40969 and
    // cannot overflow.
    uint64_t n = 0;
    while (*p >= '0' && *p <= '9' && n <= COMPLEX_TEXT_MAX) n = n * 10 + static_cast<uint64_t>(*p++ - '0');
    // One separator, then the name, all inside the text.
    if (n + 1 > COMPLEX_TEXT_MAX || *p == '\0' || n > length - static_cast<size_t>(p + 1 - text)) {
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      return false;
    }
    ++p;
    // The name is cut by its count and not by a delimiter, so it may itself contain colons, dots
    // or operator characters.
    const std::string name(p, static_cast<size_t>(n));
    *cursor = p + n;
    vexa_section *os = output_section_named(output, name.c_str());
    bool found;
    if (section_form)
      found = os != nullptr ? (*value = os->address, true)
                            : elf_complex_section_end(name.c_str(), output, value, input) ||
                                  elf_complex_symbol_value(name.c_str(), input, info, value, local_symbols, local_count);
    else
      found = elf_complex_symbol_value(name.c_str(), input, info, value, local_symbols, local_count) ||
              (os != nullptr ? (*value = os->address, true) : elf_complex_section_end(name.c_str(), output, value, input));
    if (!found) {
      char *shown = ostrum_shown_name(name.c_str());
      _vexa_report_error("undefined %s reference in complex symbol: %s", section_form ? "section" : "symbol",
                         shown != nullptr ? shown : "");
      std::free(shown);
      return false;
    }
    return true;
  }
  // The first match in table order wins: "0-:#5" is a negation giving -5, while "-:#5:#3" is a
  // subtraction giving 2.
  const op_token *op = nullptr;
  for (const op_token &t : op_tokens)
    if (std::strncmp(text, t.text, std::strlen(t.text)) == 0) {
      op = &t;
      break;
    }
  if (op == nullptr) {
    const char first[2] = {text[0], '\0'};
    char *shown = ostrum_shown_name(first);
    _vexa_report_error("unknown operator '%s' in complex symbol", shown != nullptr ? shown : "");
    std::free(shown);
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  const char *p = text + std::strlen(op->text);
  // The colon after an operator is optional, whereas one character between two operands is
  // required and may be anything.
  if (*p == ':') ++p;
  uint64_t a = 0, b = 0;
  if (!elf_eval_complex_symbol(&a, &p, input, info, dot, local_symbols, local_count, is_signed)) return false;
  if (op->binary) {
    // The separator between the operands.
    if (*p == '\0') {
      // The text ended after the first operand; stepping over a separator here would move past the
      // terminating zero.
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      return false;
    }
    ++p;
    if (!elf_eval_complex_symbol(&b, &p, input, info, dot, local_symbols, local_count, is_signed)) return false;
  }
  *cursor = p;
  return apply_op(op->kind, a, b, is_signed, value);
}

// ---------------------------------------------------------------------------------------
// The self-describing field
// ---------------------------------------------------------------------------------------

namespace {

bool valid_chunk(unsigned chunk) { return chunk == 1 || chunk == 2 || chunk == 4 || chunk == 8; }

// Reads one chunk in the target's byte order. The default branch stands for 8, since callers check
// the size with valid_chunk first.
uint64_t read_chunk(vexa *input, const uint8_t *place, unsigned chunk) {
  switch (chunk) {
  case 1: return place[0];
  case 2: return input->target->data_get_u16(place);
  case 4: return input->target->data_get_u32(place);
  default: return input->target->data_get_u64(place);
  }
}

void write_chunk(vexa *input, uint8_t *place, unsigned chunk, uint64_t value) {
  switch (chunk) {
  case 1: place[0] = static_cast<uint8_t>(value); break;
  case 2: input->target->data_put_16(value, place); break;
  case 4: input->target->data_put_32(value, place); break;
  default: input->target->data_put_64(value, place); break;
  }
}

}  // namespace

// Inserts value into a bit field whose position, width, word size, chunk size and overflow rule
// are all packed into the addend.
vexa_reloc_status vexa_elf_apply_complex_reloc(vexa *input, vexa_section *section, uint8_t *contents,
                                               const elf_reloc_entry *record, uint64_t value) {
  // For example 0x8900207 decodes to start 7, length 8, a 4-byte word read in 2-byte chunks, and
  // lsb0 set.
  const auto addend = static_cast<uint64_t>(record->r_addend);
  const unsigned start = addend & 63;
  const unsigned length = (addend >> 6) & 63;
  const unsigned word_size = (addend >> 18) & 15;
  const unsigned chunk = (addend >> 22) & 15;
  const bool lsb0 = ((addend >> 27) & 1) != 0;
  const bool signed_rule = ((addend >> 28) & 1) != 0;
  const bool truncate = ((addend >> 29) & 1) != 0;

  // A chunk size the word cannot be read in is refused without touching the contents.
  if (input == nullptr || contents == nullptr || section == nullptr || !valid_chunk(chunk) || word_size < chunk ||
      word_size % chunk != 0) {
    _vexa_assertion_failed(__FILE__, __LINE__);
    return RELOC_NOT_SUPPORTED;
  }
  // So is a field whose bits fall outside its word.
  const int64_t shift = lsb0 ? static_cast<int64_t>(start) + 1 - length
                             : 8 * static_cast<int64_t>(word_size) - (static_cast<int64_t>(start) + length);
  // shift is the distance of the field's lowest bit from bit 0. With lsb0, start 7 and length 8
  // give 0; without it, start 8 and length 8 in a 4-byte word give 32 - 16 = 16. With lsb0, start
  // 3 and length 8 give -4 and are refused.
  if (shift < 0 || shift >= 64 || shift + length > 64) return RELOC_OUT_OF_RANGE;
  const uint64_t mask = length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;

  const uint32_t opb = vexa_section_octets_per_byte(input, section);
  // The product may wrap; the test below rejects that case before the offset is used. It also
  // compares at with the size first, so that size - at cannot go below zero.
  const uint64_t at = record->r_offset * (opb != 0 ? opb : 1);
  if ((opb > 1 && record->r_offset > UINT64_MAX / opb) || at > section->size || word_size > section->size - at)
    return RELOC_OUT_OF_RANGE;
  uint8_t *location = contents + at;

  // The first chunk ends up most significant: 2-byte chunks 0x1234 and 0x5678 form 0x12345678. An
  // 8-byte chunk is the whole word, and shifting by 64 would be undefined, so that shift is
  // skipped.
  uint64_t x = 0;
  for (unsigned i = 0; i < word_size; i += chunk)
    x = (chunk == 8 ? x : x << (8 * chunk)) | read_chunk(input, location + i, chunk);

  // Overflow is judged on the full value, before masking cuts it down. The field is written even
  // when the check fails, and the status is returned afterwards.
  const vexa_reloc_status status =
      truncate ? RELOC_OK
               : vexa_check_overflow(signed_rule ? OVERFLOW_SIGNED : OVERFLOW_UNSIGNED, length, 0, 8 * word_size, value);

  x = (x & ~(mask << shift)) | ((value & mask) << shift);

  // Goes from the last chunk back to the first, taking low bits first, which mirrors the read
  // loop. Since word_size is a multiple of chunk, i reaches exactly zero and the unsigned counter
  // does not wrap.
  for (unsigned i = word_size; i >= chunk; i -= chunk) {
    write_chunk(input, location + i - chunk, chunk, x);
    x = chunk == 8 ? 0 : x >> (8 * chunk);
  }
  return status;
}
