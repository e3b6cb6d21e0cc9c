// The disassembler record, the dispatch to the instruction printer, the
// cleaning of -M text and the default callbacks a caller may keep.

#include <opcodes/disasm.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <opcodes/riscv-dis.h>
#include <ostrum/chars.h>
#include <vexa/error.h>

namespace {

bool is_blank(char c) { return ostrum_char_is(c, OSTRUM_CHAR_SPACE); }

} // namespace

// Zeroing comes first, so each field not assigned below starts as null or 0: stop_address 0 puts
// no stop on reads, and a null printer_private makes the printer allocate its block on first use.
// Calling this on a record that still holds such a block loses the pointer to it.
void disasm_info_init(disasm_info *info, void *sink, disasm_print_fn print_fn) {
  std::memset(static_cast<void *>(info), 0, sizeof *info);
  info->print_fn = print_fn;
  info->print_sink = sink;
  info->data_order = DISASM_ORDER_UNKNOWN;
  info->code_order = DISASM_ORDER_UNKNOWN;
  info->display_order = DISASM_ORDER_UNKNOWN;
  info->unit_octets = 1;
  info->read_bytes = disasm_buffer_read;
  info->report_read_error = disasm_report_memory_error;
  info->print_address = disasm_print_address_plain;
  info->symbol_at_address = disasm_symbol_at_address_any;
  info->symbol_acceptable = disasm_symbol_always_valid;
}

// Only the architecture code decides; for any code but RISC-V the answer is null, so callers must
// test it before calling.
disasm_printer_fn disasm_for_architecture(uint32_t arch_code, bool, uint32_t, vexa *) {
  return arch_code == DISASM_ARCH_RISCV ? riscv_print_insn : nullptr;
}

// Must run after disasm_info_init, which would put the accept-all filter back.
void disasm_prepare_target(disasm_info *info) {
  if (info != nullptr && info->arch_code == DISASM_ARCH_RISCV)
    info->symbol_acceptable = riscv_dis_symbol_filter;
}

void disasm_release_target(disasm_info *info) {
  if (info != nullptr && info->arch_code == DISASM_ARCH_RISCV) {
    std::free(info->printer_private);
    // Cleared so that a record used again starts a fresh block instead of
    // writing through a freed one.
    info->printer_private = nullptr;
  }
}

void disasm_print_option_help(FILE *stream) { riscv_dis_print_options(stream); }

// Rewrites the text in place, which works because `out` never passes `in`. For example " numeric,
// no-aliases ," becomes "numeric,no-aliases". Answers null when only blanks and commas were given.
char *disasm_normalize_options(char *text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  while (length > 0 && (is_blank(text[length - 1]) || text[length - 1] == ',')) --length;
  text[length] = '\0';
  if (length == 0) return nullptr;
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    char c = is_blank(text[in]) ? ',' : text[in];
    // Drops a separator at the start or after another one; a single trailing one would survive
    // this test, hence the trimming above.
    if (c == ',' && (out == 0 || text[out - 1] == ',')) continue;
    text[out++] = c;
  }
  text[out] = '\0';
  return out == 0 ? nullptr : text;
}

// A comma ends a word just as the terminator does, so "numeric,no-aliases" compares equal to
// "numeric".
int disasm_option_compare(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned ca = *a == ',' ? 0u : static_cast<unsigned char>(*a);
    unsigned cb = *b == ',' ? 0u : static_cast<unsigned char>(*b);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == 0) return 0;
  }
}

void disasm_assert_fail(const char *file, int line) {
  _vexa_report_error("assertion fail %s:%d", file, line);
  _vexa_report_error("Please report this bug");
  std::abort();
}

// Addresses count units while `length` counts octets. With two-octet units and a 10-octet buffer,
// reading 4 octets at offset 3 gives limit 5 and units 2, and copies from octet 6.
int disasm_buffer_read(uint64_t address, uint8_t *destination, uint32_t length, disasm_info *info) {
  const uint64_t unit = info->unit_octets > 1 ? info->unit_octets : 1;
  // Called for every parcel of every instruction: the common one-octet unit
  // needs no division.
  const uint64_t limit = unit == 1 ? info->bytes_length : info->bytes_length / unit;
  const uint64_t units = unit == 1 ? length : length / unit;
  if (address < info->bytes_address) return DISASM_READ_OUT_OF_BOUNDS;
  const uint64_t offset = address - info->bytes_address;
  // The first test guards the subtraction in the second from wrapping below zero.
  if (offset > limit || units > limit - offset) return DISASM_READ_OUT_OF_BOUNDS;
  // A read that straddles the stop address is refused whole; riscv_print_insn then retries with a
  // single octet.
  if (info->stop_address != 0 &&
      (address >= info->stop_address || units > info->stop_address - address))
    return DISASM_READ_OUT_OF_BOUNDS;
  // A length that is not a whole number of units must still end inside the
  // buffer.
  if (length > info->bytes_length - offset * unit) return DISASM_READ_OUT_OF_BOUNDS;
  if (length != 0) std::memcpy(destination, info->bytes + offset * unit, length);
  return 0;
}

void disasm_report_memory_error(int status, uint64_t address, disasm_info *info) {
  if (status == DISASM_READ_OUT_OF_BOUNDS) {
    // Sixteen hex digits and the terminator.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, address);
    info->print_fn(info->print_sink, "Address 0x%s is out of bounds.\n", digits);
  } else {
    info->print_fn(info->print_sink, "Unknown error %d\n", status);
  }
}

void disasm_print_address_plain(uint64_t address, disasm_info *info) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016" PRIx64, address);
  info->print_fn(info->print_sink, "0x%s", digits);
}

int disasm_symbol_at_address_any(uint64_t, disasm_info *) { return 1; }

bool disasm_symbol_always_valid(vexa_symbol *, disasm_info *) { return true; }
