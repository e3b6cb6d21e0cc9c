// Call frames: .debug_frame and .eh_frame, listed entry by entry with every
// instruction (the raw form) or run as a table with a row per location and
// a column per register (the interpreted form).
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dwarf_internal.h"

namespace {

// How the value a register had in the caller is found. The rule values equal the DW_CFA opcodes
// that set them (kOffset is DW_CFA_offset, 0x80); kUnreferenced, which no opcode can be, marks a
// column that the table leaves out.
enum : int16_t {
  kUnreferenced = -1,
  kUndefined = 7,
  kSameValue = 8,
  kRegister = 9,
  kExpression = 16,
  kValOffset = 20,
  kValExpression = 22,
  kOffset = 0x80,
};

// Saved states beyond this many are not kept: a frame program of remember
// instructions alone must not grow memory without bound.
constexpr size_t kMaxRememberedStates = 1024;
// Without register names, no target has more columns than this.
constexpr unsigned kMaxUnnamedColumns = 1024;

// The state of one CIE or FDE while its instructions run. An FDE starts as a copy of its CIE's
// rules and factors, so a CIE must be run to its end before an FDE is built from it. col_type and
// col_offset hold ncols entries each; code that changes one of the three must change all.
struct frame_chunk {
  uint64_t chunk_start = 0;
  unsigned ncols = 0;
  std::vector<int16_t> col_type;
  // Read by the column's type: a distance from the CFA for kOffset and kValOffset, a register
  // number for kRegister, unused for the others.
  std::vector<int32_t> col_offset;
  std::string augmentation;
  uint32_t code_factor = 0;
  int32_t data_factor = 0;
  // In an FDE this starts as the first address covered and then moves with each advance, so it is
  // the location of the row being built.
  uint64_t pc_begin = 0;
  uint64_t pc_range = 0;
  uint32_t cfa_reg = 0;
  uint64_t cfa_offset = 0;
  uint32_t ra = 0;
  uint8_t fde_encoding = 0;
  uint8_t cfa_exp = 0;
  uint8_t ptr_size = 0;
  uint8_t segment_size = 0;
};

// What DW_CFA_remember_state keeps: the rules and the CFA, but not pc_begin, because restoring a
// state changes the rules at the current location and does not move it.
struct saved_state {
  uint64_t cfa_offset;
  uint32_t cfa_reg;
  uint32_t ra;
  uint8_t cfa_exp;
  unsigned ncols;
  std::vector<int16_t> col_type;
  std::vector<int32_t> col_offset;
};

// Column count of the row printed last, 0 before the first row of a section. New chunks are grown
// to at least this width. Rows exist in the interpreted form only, so it stays 0 in the raw one.
unsigned max_regs;

// An operand times its alignment factor, kept only when it fits the 32-bit
// offsets the rules hold and the displays show: a damaged entry's huge
// operand must neither overflow the product nor show a wrapped value.
struct scaled_offset {
  bool valid;
  int32_t value;
};

// The builtin works out the product exactly, so an unsigned operand with a negative factor comes
// out right: operand 2 with factor -8 gives -16. The range test runs only on a product that did
// not overflow.
template <typename T>
scaled_offset scaled(T operand, int64_t factor) {
  int64_t product;
  if (__builtin_mul_overflow(operand, factor, &product) || product < INT32_MIN || product > INT32_MAX)
    return {false, 0};
  return {true, static_cast<int32_t>(product)};
}

// An advance times the code alignment factor; all-ones when it does not
// fit 64 bits.
uint64_t scaled_unsigned(uint64_t count, uint64_t factor) {
  uint64_t product;
  return __builtin_mul_overflow(count, factor, &product) ? UINT64_MAX : product;
}

// 0: the column exists; 1: grown; -1: refused.
int grow_frame_columns(frame_chunk &fc, unsigned reg) {
  if (reg < fc.ncols) return 0;
  // With register names selected, too high a number is refused quietly and the chunk keeps its
  // columns; an instruction that names the register is then listed with "bad register".
  if (regnames_count != 0 && reg > regnames_count) return -1;
  // For 0xffffffff reg + 1 wraps to 0, and the resize below would empty the columns instead of
  // growing them.
  if (reg + 1 == 0) return -1;
  // Register 1023 is the last one admitted here. A refusal also drops the columns gathered so far,
  // so callers must test the result or ncols again before they index.
  if (regnames_count == 0 && reg + 1 > kMaxUnnamedColumns) {
    elf_error("Unfeasibly large register number: %u\n", reg);
    fc.ncols = 0;
    fc.col_type.clear();
    fc.col_offset.clear();
    return -1;
  }
  fc.col_type.resize(reg + 1, kUnreferenced);
  fc.col_offset.resize(reg + 1, 0);
  fc.ncols = reg + 1;
  return 1;
}

// The low three bits of a DW_EH_PE encoding give the size whatever the base or sign: 0x1b
// (relative, signed, 4 bytes) & 7 is 3, so 4. The rest, absolute pointers among them, take the
// current eh_pointer_size, which the entry's CIE may have changed.
unsigned encoded_size(unsigned encoding) {
  switch (encoding & 7) {
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return eh_pointer_size;
  }
}

// A CIE body after its id: the chunk, or null after a warning.
std::unique_ptr<frame_chunk> read_frame_cie(const uint8_t *&p, const uint8_t *end, unsigned *version,
                                            uint64_t *aug_len, const uint8_t **aug_data) {
  auto fc = std::make_unique<frame_chunk>();
  *version = static_cast<unsigned>(read_bounded_advance(p, 1, end));
  // The search is bounded by the entry, so a name without its NUL is found out here instead of
  // being read past end.
  const void *nul = std::memchr(p, 0, bytes_left(p, end));
  if (nul == nullptr) {
    elf_warn("No terminator for augmentation name\n");
    return nullptr;
  }
  fc->augmentation.assign(reinterpret_cast<const char *>(p), static_cast<const uint8_t *>(nul) - p);
  p = static_cast<const uint8_t *>(nul) + 1;
  // This old augmentation puts one pointer-sized field between the name and the alignment factors;
  // it must be stepped over or the factors would be read from it.
  if (fc->augmentation == "eh") p = bytes_left(p, end) >= eh_pointer_size ? p + eh_pointer_size : end;
  if (*version >= 4) {
    const unsigned ptr = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    if (ptr < 1 || ptr > 8) {
      elf_warn("Invalid pointer size (%d) in CIE data\n", static_cast<int>(ptr));
      return nullptr;
    }
    const unsigned seg = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    if (seg > 8 || seg + ptr > 8) {
      elf_warn("Invalid segment size (%d) in CIE data\n", static_cast<int>(seg));
      return nullptr;
    }
    fc->ptr_size = static_cast<uint8_t>(ptr);
    fc->segment_size = static_cast<uint8_t>(seg);
    // The size goes into the global because encoded_size and the column widths read it from there;
    // display_frame_section sets it back before the next entry.
    eh_pointer_size = ptr;
  } else {
    fc->ptr_size = static_cast<uint8_t>(eh_pointer_size);
    fc->segment_size = 0;
  }
  READ_ULEB(fc->code_factor, p, end);
  READ_SLEB(fc->data_factor, p, end);
  if (*version == 1)
    fc->ra = static_cast<uint32_t>(read_bounded_advance(p, 1, end));
  else
    READ_ULEB(fc->ra, p, end);
  *aug_len = 0;
  *aug_data = nullptr;
  // Only a leading z gives the length of the augmentation data. Without it the data, if any,
  // cannot be told from the instructions, and aug_len stays 0.
  if (!fc->augmentation.empty() && fc->augmentation[0] == 'z') {
    READ_ULEB(*aug_len, p, end);
    if (*aug_len > bytes_left(p, end)) {
      elf_warn("Augmentation data too long: 0x%s, expected at most %#lx\n", value_text('x', *aug_len, 0),
               static_cast<unsigned long>(bytes_left(p, end)));
      return nullptr;
    }
    *aug_data = p;
    p += *aug_len;
    const uint8_t *q = *aug_data;
    const uint8_t *qend = p;
    // The letters after z say in order what the data holds. For "zPLR" with 9b, four pointer
    // bytes, 1b, 1b: P takes the encoding 9b and four bytes, L skips 1b, and R stores the last 1b
    // as fde_encoding.
    for (size_t i = 1; i < fc->augmentation.size() && q < qend; ++i) {
      const char letter = fc->augmentation[i];
      if (letter == 'L') {
        ++q;
      } else if (letter == 'P') {
        const unsigned enc = *q++;
        const unsigned n = encoded_size(enc);
        q = bytes_left(q, qend) >= n ? q + n : qend;
      } else if (letter == 'R') {
        fc->fde_encoding = *q++;
      } else if (letter != 'S' && letter != 'B') {
        // S and B carry no data. An unknown letter may, of a size not known here, so the data
        // behind it cannot be assigned to later letters.
        break;
      }
    }
  }
  return fc;
}

// The interpreted table: the column heads once per chunk, then one row.
class frame_table {
 public:
  void start_chunk() { need_header_ = true; }

  void row(const frame_chunk &fc) {
    max_regs = fc.ncols;
    if (need_header_) {
      std::printf("%-*s CFA      ", static_cast<int>(2 * eh_pointer_size), "   LOC");
      for (unsigned r = 0; r < fc.ncols; ++r) {
        // The same test as for the cells below: heads and cells stay aligned as long as no column
        // turns from unreferenced to used after the first row, which is why the registers are
        // noted before run().
        if (fc.col_type[r] == kUnreferenced) continue;
        if (r == fc.ra)
          std::printf("ra    ");
        else
          std::printf("%-5s ", regname(r, true));
      }
      std::printf("\n");
      need_header_ = false;
    }
    print_vma_column(fc.pc_begin, eh_pointer_size);
    char text[128];
    if (fc.cfa_exp)
      std::snprintf(text, sizeof text, "exp");
    else
      std::snprintf(text, sizeof text, "%s%+d", regname(fc.cfa_reg, true), static_cast<int32_t>(fc.cfa_offset));
    std::printf("%-8s ", text);
    for (unsigned r = 0; r < fc.ncols; ++r) {
      if (fc.col_type[r] == kUnreferenced) continue;
      switch (fc.col_type[r]) {
        case kUndefined: std::snprintf(text, sizeof text, "u"); break;
        case kSameValue: std::snprintf(text, sizeof text, "s"); break;
        case kOffset: std::snprintf(text, sizeof text, "c%+d", fc.col_offset[r]); break;
        case kValOffset: std::snprintf(text, sizeof text, "v%+d", fc.col_offset[r]); break;
        case kRegister:
          std::snprintf(text, sizeof text, "%s", regname(static_cast<unsigned>(fc.col_offset[r]), false));
          break;
        case kExpression: std::snprintf(text, sizeof text, "exp"); break;
        case kValExpression: std::snprintf(text, sizeof text, "vexp"); break;
        default: std::snprintf(text, sizeof text, "n/a"); break;
      }
      std::printf("%-5s ", text);
    }
    std::printf("\n");
  }

 private:
  bool need_header_ = true;
};

bool is_cie_id(uint64_t id, bool eh, unsigned offset_size) {
  // .eh_frame marks a CIE with 0, which no FDE's distance back to its CIE would be; .debug_frame
  // uses offsets, where 0 is a valid CIE, and so takes all-ones of the field's width.
  if (eh) return id == 0;
  return offset_size == 4 ? id == 0xffffffff : id == ~uint64_t{0};
}

// Skips the operands of one instruction and grows the columns of every
// register it names; false ends the pass.
bool note_registers_used(frame_chunk &fc, const uint8_t *&p, const uint8_t *end) {
  // Goes before run() over the same bytes, so the table's columns are known before its first row.
  // The caller guarantees p < end. Operand sizes must match those run() reads, or the two passes
  // would see different instructions.
  const unsigned byte = *p++;
  // An opcode with either top bit set keeps its operand in the low six bits: 0x86 is op 0x80,
  // DW_CFA_offset, for register 6. Otherwise the whole byte is the opcode.
  unsigned op = byte & 0xc0 ? byte & 0xc0 : byte;
  const unsigned low = byte & 0x3f;
  uint64_t reg = ~uint64_t{0}, skip;
  int64_t signed_skip;
  switch (op) {
    case 0x40: break;
    case 0x80: READ_ULEB(skip, p, end); reg = low; break;
    case 0xc0: reg = low; break;
    case 0x01: p = bytes_left(p, end) >= encoded_size(fc.fde_encoding) ? p + encoded_size(fc.fde_encoding) : end; break;
    case 0x02: p = bytes_left(p, end) >= 1 ? p + 1 : end; break;
    case 0x03: p = bytes_left(p, end) >= 2 ? p + 2 : end; break;
    case 0x04: p = bytes_left(p, end) >= 4 ? p + 4 : end; break;
    case 0x1d: p = bytes_left(p, end) >= 8 ? p + 8 : end; break;
    case 0x05: case 0x14:
      READ_ULEB(reg, p, end);
      READ_ULEB(skip, p, end);
      break;
    // Signed operands are skipped as signed numbers: a negative one of ten
    // bytes is no overlong unsigned one.
    case 0x11: case 0x15: case 0x2f:
      READ_ULEB(reg, p, end);
      READ_SLEB(signed_skip, p, end);
      break;
    case 0x06: case 0x07: case 0x08: READ_ULEB(reg, p, end); break;
    // Only the register whose value moved gets a column; the one that now holds it is skipped.
    case 0x09:
      READ_ULEB(reg, p, end);
      READ_ULEB(skip, p, end);
      break;
    case 0x0c:
      READ_ULEB(skip, p, end);
      READ_ULEB(skip, p, end);
      break;
    case 0x12:
      READ_ULEB(skip, p, end);
      READ_SLEB(signed_skip, p, end);
      break;
    case 0x0d: case 0x0e: case 0x2e: READ_ULEB(skip, p, end); break;
    case 0x13: READ_SLEB(signed_skip, p, end); break;
    case 0x0f: {
      uint64_t length;
      READ_ULEB(length, p, end);
      if (length > bytes_left(p, end)) {
        elf_warn("Corrupt CFA_def expression value: %lu\n", static_cast<unsigned long>(length));
        return false;
      }
      p += length;
      break;
    }
    case 0x10: case 0x16: {
      READ_ULEB(reg, p, end);
      uint64_t length;
      READ_ULEB(length, p, end);
      if (length > bytes_left(p, end)) {
        elf_warn("Corrupt CFA expression value: %lu\n", static_cast<unsigned long>(length));
        return false;
      }
      p += length;
      break;
    }
    default: break;
  }
  // The size test comes before the cast and the growth before the index, since a refused register
  // has no col_type entry. A column now marked kUndefined shows as u until a rule is set.
  if (reg != ~uint64_t{0} && reg <= UINT32_MAX && grow_frame_columns(fc, static_cast<unsigned>(reg)) >= 0 &&
      fc.col_type[reg] == kUnreferenced)
    fc.col_type[reg] = kUndefined;
  return true;
}

// Takes one chunk after another through run(), which keeps the rules up to date in both forms;
// interp mainly decides whether instructions or rows are printed.
struct frame_walk {
  dwarf_section_image *section;
  bool interp;
  frame_table table;
  std::vector<saved_state> remembered;
  // A silent walk only changes the frame state: it brings a CIE that comes
  // after its FDE to the state its initial instructions give, before the
  // CIE itself is listed in its place.
  bool silent = false;

  void say(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (silent) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
  }

  void row(const frame_chunk &fc) {
    if (!silent) table.row(fc);
  }

  void show_expression(const uint8_t *data, unsigned pointer_size, unsigned offset_size, int dwarf_version,
                       uint64_t length, uint64_t cu_offset, dwarf_section_image *where) {
    if (!silent) show_location_expression(data, pointer_size, offset_size, dwarf_version, length, cu_offset, where);
  }

  // The display pass over [p, end) of one chunk.
  void run(frame_chunk &fc, const frame_chunk *cie, const uint8_t *p, const uint8_t *end) {
    // Padding is made of DW_CFA_nop, and an entry with nothing else has no state worth a row; the
    // last row is then left out.
    bool all_nops = true;
    bool warned_depth = false;
    while (p < end) {
      const unsigned byte = *p++;
      const unsigned op = byte & 0xc0 ? byte & 0xc0 : byte;
      const unsigned low = byte & 0x3f;
      if (op != 0) all_nops = false;
      uint64_t reg = 0, value = 0;
      int64_t signed_value = 0;
      switch (op) {
        case 0x40: advance(fc, low, "DW_CFA_advance_loc"); break;
        case 0x80:
          READ_ULEB(value, p, end);
          // Offsets are stored divided by the data factor: bytes 86 02 with factor -8 give
          // register 6 at cfa-16.
          set_offset(fc, low, scaled(value, fc.data_factor), kOffset, "DW_CFA_offset", "at");
          break;
        case 0xc0:
          // The raw form lists the instruction in any case, the interpreted one only when the
          // register has no column; other cases below do the same.
          if (!interp) say("  DW_CFA_restore: %s%s\n", bad(fc, low), regname(low, false));
          else if (low >= fc.ncols) say("  DW_CFA_restore: %s%s\n", bad(fc, low), regname(low, false));
          restore(fc, cie, low);
          break;
        case 0x00: if (!interp) say("  DW_CFA_nop\n"); break;
        case 0x01: {
          const uint64_t vma = read_encoded_pointer(p, fc.fde_encoding, section, end);
          if (!interp) say("  DW_CFA_set_loc: %s\n", value_text('x', vma, fc.ptr_size));
          // The row is printed before the location moves, because the rules gathered so far hold
          // up to the new address.
          if (interp) row(fc);
          fc.pc_begin = vma;
          break;
        }
        case 0x02: case 0x03: case 0x04: {
          const unsigned n = op == 0x02 ? 1 : op == 0x03 ? 2 : 4;
          value = read_bounded_advance(p, n, end);
          const char *name = op == 0x02 ? "DW_CFA_advance_loc1" : op == 0x03 ? "DW_CFA_advance_loc2" : "DW_CFA_advance_loc4";
          advance(fc, value, name);
          break;
        }
        case 0x1d:
          value = read_bounded_advance(p, 8, end);
          advance(fc, value, "DW_CFA_MIPS_advance_loc8");
          break;
        case 0x05:
          READ_ULEB(reg, p, end);
          READ_ULEB(value, p, end);
          set_offset(fc, reg, scaled(value, fc.data_factor), kOffset, "DW_CFA_offset_extended", "at");
          break;
        case 0x14:
          READ_ULEB(reg, p, end);
          READ_ULEB(value, p, end);
          set_offset(fc, reg, scaled(value, fc.data_factor), kValOffset, "DW_CFA_val_offset", "is");
          break;
        case 0x11:
          READ_ULEB(reg, p, end);
          READ_SLEB(signed_value, p, end);
          set_offset(fc, reg, scaled(signed_value, fc.data_factor), kOffset, "DW_CFA_offset_extended_sf", "at");
          break;
        case 0x15:
          READ_ULEB(reg, p, end);
          READ_SLEB(signed_value, p, end);
          set_offset(fc, reg, scaled(signed_value, fc.data_factor), kValOffset, "DW_CFA_val_offset_sf", "is");
          break;
        case 0x2f:
          READ_ULEB(reg, p, end);
          READ_SLEB(signed_value, p, end);
          if (reg <= UINT32_MAX) grow_frame_columns(fc, static_cast<unsigned>(reg));
          // This operation counts the other way, so the factor is negated; it is widened to 64
          // bits first because negating INT32_MIN in 32 bits would overflow.
          set_offset(fc, reg, scaled(signed_value, -int64_t{fc.data_factor}), kOffset, "DW_CFA_GNU_negative_offset_extended", "at");
          break;
        case 0x06:
          READ_ULEB(reg, p, end);
          if (!interp || reg >= fc.ncols)
            say("  DW_CFA_restore_extended: %s%s\n", bad(fc, reg), regname(static_cast<unsigned>(reg), false));
          restore(fc, cie, reg);
          break;
        case 0x07: case 0x08: {
          READ_ULEB(reg, p, end);
          const char *name = op == 0x07 ? "DW_CFA_undefined" : "DW_CFA_same_value";
          if (!interp || reg >= fc.ncols)
            say("  %s: %s%s\n", name, bad(fc, reg), regname(static_cast<unsigned>(reg), false));
          if (reg < fc.ncols) {
            fc.col_type[reg] = op == 0x07 ? kUndefined : kSameValue;
            fc.col_offset[reg] = 0;
          }
          break;
        }
        case 0x09: {
          uint64_t reg2;
          READ_ULEB(reg, p, end);
          READ_ULEB(reg2, p, end);
          if (!interp || reg >= fc.ncols) {
            say("  DW_CFA_register: %s%s in ", bad(fc, reg), regname(static_cast<unsigned>(reg), false));
            say("%s\n", regname(static_cast<unsigned>(reg2), false));
          }
          if (reg < fc.ncols) {
            fc.col_type[reg] = kRegister;
            // The slot holds the other register's number here, not an offset; row() casts it back
            // to look up the name.
            fc.col_offset[reg] = static_cast<int32_t>(reg2);
          }
          break;
        }
        case 0x0a:
          if (!interp) say("  DW_CFA_remember_state\n");
          if (remembered.size() >= kMaxRememberedStates) {
            if (!warned_depth && !silent) elf_warn("Too many DW_CFA_remember_state entries\n");
            warned_depth = true;
            break;
          }
          remembered.push_back({fc.cfa_offset, fc.cfa_reg, fc.ra, fc.cfa_exp, fc.ncols, fc.col_type, fc.col_offset});
          break;
        case 0x0b:
          if (!interp) say("  DW_CFA_restore_state\n");
          if (remembered.empty()) {
            if (interp) say("Mismatched DW_CFA_restore_state\n");
            break;
          }
          {
            saved_state rs = std::move(remembered.back());
            remembered.pop_back();
            fc.cfa_offset = rs.cfa_offset;
            fc.cfa_reg = rs.cfa_reg;
            fc.ra = rs.ra;
            fc.cfa_exp = rs.cfa_exp;
            // The chunk may have fewer columns now than when the state was saved, since a refused
            // register can clear them; the copies below need room for rs.ncols entries.
            if (rs.ncols > 0 && grow_frame_columns(fc, rs.ncols - 1) < 0) {
              if (!silent) elf_warn("Invalid column number in saved frame state\n");
              fc.ncols = 0;
              fc.col_type.clear();
              fc.col_offset.clear();
              break;
            }
            std::copy(rs.col_type.begin(), rs.col_type.begin() + rs.ncols, fc.col_type.begin());
            std::copy(rs.col_offset.begin(), rs.col_offset.begin() + rs.ncols, fc.col_offset.begin());
          }
          break;
        case 0x0c:
          READ_ULEB(reg, p, end);
          READ_ULEB(value, p, end);
          // This offset is not scaled by the data factor; factor 1 only applies the 32-bit range
          // test. The _sf forms below do scale: operand -2 with factor -8 gives 16.
          set_cfa(fc, &reg, scaled(value, 1), "DW_CFA_def_cfa");
          break;
        case 0x0d:
          READ_ULEB(reg, p, end);
          fc.cfa_reg = static_cast<uint32_t>(reg);
          fc.cfa_exp = 0;
          if (!interp) say("  DW_CFA_def_cfa_register: %s\n", regname(static_cast<unsigned>(reg), false));
          break;
        case 0x0e:
          READ_ULEB(value, p, end);
          set_cfa(fc, nullptr, scaled(value, 1), "DW_CFA_def_cfa_offset");
          break;
        case 0x12:
          READ_ULEB(reg, p, end);
          READ_SLEB(signed_value, p, end);
          set_cfa(fc, &reg, scaled(signed_value, fc.data_factor), "DW_CFA_def_cfa_sf");
          break;
        case 0x13:
          READ_SLEB(signed_value, p, end);
          set_cfa(fc, nullptr, scaled(signed_value, fc.data_factor), "DW_CFA_def_cfa_offset_sf");
          break;
        case 0x0f: {
          READ_ULEB(value, p, end);
          if (p >= end || value > bytes_left(p, end)) {
            say("  DW_CFA_def_cfa_expression: <corrupt len %lu>\n", static_cast<unsigned long>(value));
            break;
          }
          if (!interp) {
            say("  DW_CFA_def_cfa_expression (");
            show_expression(p, eh_pointer_size, 0, -1, value, 0, section);
            say(")\n");
          }
          fc.cfa_exp = 1;
          p += value;
          break;
        }
        case 0x10: case 0x16: {
          READ_ULEB(reg, p, end);
          READ_ULEB(value, p, end);
          const char *name = op == 0x10 ? "DW_CFA_expression" : "DW_CFA_val_expression";
          if (p >= end || value > bytes_left(p, end)) {
            say("  %s: <corrupt len %lu>\n", name, static_cast<unsigned long>(value));
            break;
          }
          if (!interp || reg >= fc.ncols) {
            say("  %s: %s%s (", name, bad(fc, reg), regname(static_cast<unsigned>(reg), false));
            show_expression(p, eh_pointer_size, 0, -1, value, 0, section);
            say(")\n");
          }
          if (reg < fc.ncols) fc.col_type[reg] = op == 0x10 ? kExpression : kValExpression;
          p += value;
          break;
        }
        case 0x2d: if (!interp) say("  DW_CFA_GNU_window_save\n"); break;
        case 0x2e:
          READ_ULEB(value, p, end);
          if (!interp) say("  DW_CFA_GNU_args_size: %ld\n", static_cast<long>(static_cast<uint32_t>(value)));
          break;
        default:
          if (op >= 0x1c && op <= 0x3f)
            say("  DW_CFA_??? (User defined call frame op: %#x)\n", op);
          else if (!silent)
            elf_warn("Unsupported or unknown Dwarf Call Frame Instruction number: %#x\n", op);
          // The operand size of an unknown instruction is not known, so the rest cannot be
          // decoded; the rules reached so far still give the last row.
          p = end;
          break;
      }
    }
    // Rows are printed when the location moves on, so the rules after the last advance still need
    // theirs.
    if (interp && !all_nops) row(fc);
  }

  const char *bad(const frame_chunk &fc, uint64_t reg) const { return reg >= fc.ncols ? "bad register: " : ""; }

  // Moves the location by count code units. An advance that the shown
  // 32-bit delta cannot hold, or that carries the location past the
  // entry's address size, comes from a damaged entry: it is reported in
  // both forms and the location stays.
  void advance(frame_chunk &fc, uint64_t count, const char *name) {
    const uint64_t delta = scaled_unsigned(count, fc.code_factor);
    const unsigned size = fc.ptr_size >= 1 && fc.ptr_size < 8 ? fc.ptr_size : 8;
    // Shifting by 64 would be undefined, hence the separate case. With 4-byte addresses the limit
    // is 0xffffffff; at location 0xfffffff0 only 15 bytes are left, and a delta of 16 is refused.
    const uint64_t limit = size == 8 ? UINT64_MAX : (uint64_t{1} << (8 * size)) - 1;
    if (delta > INT32_MAX || delta > limit - (fc.pc_begin & limit)) {
      say("  %s: <corrupt advance>\n", name);
      return;
    }
    if (interp)
      row(fc);
    else
      say("  %s: %d to %s\n", name, static_cast<int>(delta), value_text('x', fc.pc_begin + delta, fc.ptr_size));
    fc.pc_begin += delta;
  }

  // Shared by the offset rules: kind tells whether the value is saved at the CFA plus offset
  // ("at") or is that sum ("is"). A corrupt offset or a register without a column changes no rule.
  void set_offset(frame_chunk &fc, uint64_t reg, scaled_offset offset, int16_t kind, const char *name,
                  const char *verb) {
    if (!offset.valid) {
      say("  %s: %s%s %s <corrupt offset>\n", name, bad(fc, reg), regname(static_cast<unsigned>(reg), false), verb);
      return;
    }
    if (!interp || reg >= fc.ncols)
      say("  %s: %s%s %s cfa%+ld\n", name, bad(fc, reg), regname(static_cast<unsigned>(reg), false), verb,
          static_cast<long>(offset.value));
    if (reg < fc.ncols) {
      fc.col_type[reg] = kind;
      fc.col_offset[reg] = offset.value;
    }
  }

  // DW_CFA_def_cfa and its relatives; reg is null for those that keep the
  // CFA register. An offset the table's 32-bit column cannot hold changes
  // nothing.
  void set_cfa(frame_chunk &fc, const uint64_t *reg, scaled_offset offset, const char *name) {
    if (!offset.valid) {
      if (reg != nullptr)
        say("  %s: %s ofs <corrupt offset>\n", name, regname(static_cast<unsigned>(*reg), false));
      else
        say("  %s: <corrupt offset>\n", name);
      return;
    }
    if (reg != nullptr) {
      fc.cfa_reg = static_cast<uint32_t>(*reg);
      fc.cfa_exp = 0;
      if (!interp) say("  %s: %s ofs %d\n", name, regname(static_cast<unsigned>(*reg), false), offset.value);
    } else if (!interp) {
      say("  %s: %d\n", name, offset.value);
    }
    // Going through int64_t extends the sign, which row() relies on when it casts back. An offset
    // alone does not clear cfa_exp, so after an expression the table goes on showing exp.
    fc.cfa_offset = static_cast<uint64_t>(static_cast<int64_t>(offset.value));
  }

  void restore(frame_chunk &fc, const frame_chunk *cie, uint64_t reg) {
    if (reg >= fc.ncols) return;
    // The rule goes back to what the CIE's own instructions left, or to undefined if the CIE has
    // no such column. The interpreted form also turns unreferenced into undefined: the column
    // already has a head, and an unreferenced cell would be left out and shift the row.
    if (cie == nullptr || reg >= cie->ncols || (interp && cie->col_type[reg] == kUnreferenced)) {
      fc.col_type[reg] = kUndefined;
      fc.col_offset[reg] = 0;
    } else {
      fc.col_type[reg] = cie->col_type[reg];
      fc.col_offset[reg] = cie->col_offset[reg];
    }
  }
};

void print_augmentation_data(const uint8_t *data, uint64_t length) {
  static const char kLabel[] = "  Augmentation data:    ";
  std::printf("%s", kLabel);
  print_hex_bytes(sizeof kLabel - 1, data, length);
  std::printf("\n");
}

}  // namespace

// Reads the section entry by entry: length, then the id that tells CIE from FDE. A CIE is parsed,
// listed and run, and its final state is kept for its FDEs; an FDE finds its CIE, copies that
// state and runs on it. Both have their registers noted before the run. The result is 1, also when
// a damaged entry ends the walk early.
int display_frame_section(dwarf_section_image *section, void *) {
  const uint8_t *const start = section->start;
  const uint8_t *const end = start + section->size;
  const bool eh = std::strcmp(section->name, ".eh_frame") == 0;
  const unsigned saved_pointer_size = eh_pointer_size;
  print_section_heading(section);
  max_regs = 0;

  frame_walk walk{section, show_frames_interp != 0, {}, {}};
  // CIEs by their offset: those met in order and those parsed ahead for an
  // FDE that points forward. Each is parsed once.
  std::vector<std::unique_ptr<frame_chunk>> cies;
  // Plain pointers to objects owned by cies; they stay good when that vector grows, as only its
  // unique_ptrs move.
  std::unordered_map<uint64_t, frame_chunk *> seen, ahead;

  const uint8_t *p = start;
  while (p < end) {
    const uint8_t *entry = p;
    const uint64_t entry_offset = static_cast<uint64_t>(entry - start);
    // A version 4 CIE or an FDE may have set its own size, which must not reach the next entry.
    eh_pointer_size = saved_pointer_size;
    uint64_t length = read_bounded_advance(p, 4, end);
    if (length == 0) {
      std::printf("\n%08lx ZERO terminator\n\n", static_cast<unsigned long>(entry_offset));
      while (p < end && *p == 0) ++p;
      continue;
    }
    unsigned offset_size = 4, initial_size = 4;
    // This value announces 64-bit DWARF: the real length follows in 8 bytes and the id is 8 bytes
    // wide, so the length field takes 12 bytes.
    if (length == 0xffffffff) {
      length = read_bounded_advance(p, 8, end);
      offset_size = 8;
      initial_size = 12;
    }
    const uint8_t *block_end;
    // Testing length alone first keeps the sum from wrapping for a huge 64-bit length.
    if (length > section->size || entry_offset + initial_size + length > section->size) {
      elf_warn("Invalid length 0x%s in FDE at %#08lx\n", value_text('x', length, offset_size),
               static_cast<unsigned long>(entry_offset));
      block_end = end;
    } else {
      block_end = entry + initial_size + length;
    }
    const uint8_t *id_at = p;
    const uint64_t cie_id = read_bounded_advance(p, offset_size, block_end);

    if (is_cie_id(cie_id, eh, offset_size)) {
      unsigned version;
      uint64_t aug_len;
      const uint8_t *aug_data;
      std::unique_ptr<frame_chunk> fc = read_frame_cie(p, block_end, &version, &aug_len, &aug_data);
      if (fc == nullptr) break;
      fc->chunk_start = entry_offset;
      const unsigned want = std::max(max_regs > 0 ? max_regs - 1 : 0u, fc->ra);
      if (grow_frame_columns(*fc, want) < 0) break;
      std::printf("\n%08lx ", static_cast<unsigned long>(entry_offset));
      print_vma_column(length, fc->ptr_size);
      print_vma_column(cie_id, offset_size);
      if (walk.interp) {
        std::printf("CIE \"%s\" cf=%d df=%d ra=%d\n", dwarf_shown(fc->augmentation.c_str()), static_cast<int>(fc->code_factor),
                    fc->data_factor, static_cast<int>(fc->ra));
      } else {
        std::printf("CIE\n");
        std::printf("  Version:               %d\n", static_cast<int>(version));
        std::printf("  Augmentation:          \"%s\"\n", dwarf_shown(fc->augmentation.c_str()));
        if (version >= 4) {
          std::printf("  Pointer Size:          %u\n", fc->ptr_size);
          std::printf("  Segment Size:          %u\n", fc->segment_size);
        }
        std::printf("  Code alignment factor: %u\n", fc->code_factor);
        std::printf("  Data alignment factor: %d\n", fc->data_factor);
        std::printf("  Return address column: %d\n", static_cast<int>(fc->ra));
        if (aug_len != 0)
          print_augmentation_data(aug_data, aug_len);
        else
          std::printf("\n");
      }
      frame_chunk &chunk = *fc;
      // The pointer is taken before the move below empties fc; chunk stays valid, as the object
      // itself does not move.
      seen[entry_offset] = fc.get();
      cies.push_back(std::move(fc));
      const uint8_t *q = p;
      bool usable = true;
      while (q < block_end && usable) usable = note_registers_used(chunk, q, block_end);
      walk.table.start_chunk();
      // The chunk serves as its own CIE. The state this run leaves in it is what its FDEs copy and
      // DW_CFA_restore returns to.
      walk.run(chunk, &chunk, p, block_end);
      p = block_end;
      continue;
    }

    // An FDE: find its CIE by offset.
    int64_t cie_offset;
    if (eh) {
      const int64_t field = offset_size == 4 ? static_cast<int32_t>(cie_id) : static_cast<int64_t>(cie_id);
      // The field holds the distance from itself back to the CIE. For a 4-byte field at 0x1c with
      // value 0x1c, p is at 0x20, and 0x20 - 4 - 0x1c gives a CIE at 0. A negative field points
      // forward.
      cie_offset = static_cast<int64_t>(p - start) - 4 - field;
    } else {
      // In .debug_frame the id is the CIE's section offset; too large a value becomes -1 here,
      // which the range test below refuses.
      cie_offset = cie_id > section->size ? -1 : static_cast<int64_t>(cie_id);
    }
    frame_chunk *cie = nullptr;
    bool stop = false;
    if (cie_offset >= 0 && static_cast<uint64_t>(cie_offset) < section->size) {
      const uint64_t at = static_cast<uint64_t>(cie_offset);
      // A CIE at or before this entry is in seen if the walk met one at that offset; otherwise the
      // pointer leads to no CIE and cie stays null.
      if (at <= entry_offset) {
        auto it = seen.find(at);
        if (it != seen.end()) cie = it->second;
      } else if (auto it = ahead.find(at); it != ahead.end()) {
        cie = it->second;
      } else {
        const uint8_t *q = start + at;
        uint64_t cie_length = read_bounded_advance(q, 4, end);
        unsigned cie_offset_size = 4;
        if (cie_length == 0xffffffff) {
          cie_length = read_bounded_advance(q, 8, end);
          cie_offset_size = 8;
        }
        const uint8_t *cie_end = cie_length <= bytes_left(q, end) ? q + cie_length : end;
        const uint64_t id = read_bounded_advance(q, cie_offset_size, cie_end);
        std::unique_ptr<frame_chunk> fc;
        unsigned version;
        uint64_t aug_len;
        const uint8_t *aug_data;
        if (cie_length != 0 && is_cie_id(id, eh, cie_offset_size))
          fc = read_frame_cie(q, cie_end, &version, &aug_len, &aug_data);
        if (fc == nullptr) {
          elf_warn("Failed to read CIE information\n");
          stop = true;
        } else {
          fc->chunk_start = at;
          if (grow_frame_columns(*fc, fc->ra) < 0) {
            elf_warn("Invalid max register\n");
            stop = true;
          } else {
            // Its initial instructions give the state its FDEs start from,
            // as for a CIE met before its FDEs; it is listed in its own
            // place later, so this run prints nothing.
            const uint8_t *r = q;
            bool usable = true;
            while (r < cie_end && usable) usable = note_registers_used(*fc, r, cie_end);
            frame_walk initial{section, walk.interp, {}, {}};
            initial.silent = true;
            initial.run(*fc, fc.get(), q, cie_end);
            cie = fc.get();
            ahead[at] = cie;
            cies.push_back(std::move(fc));
          }
        }
      }
    }
    if (stop) break;

    frame_chunk fde;
    fde.chunk_start = entry_offset;
    if (cie == nullptr) {
      elf_warn("Invalid CIE pointer 0x%s in FDE at %#08lx\n", value_text('x', cie_id, offset_size),
               static_cast<unsigned long>(entry_offset));
      if (max_regs > 0) grow_frame_columns(fde, max_regs - 1);
      fde.ptr_size = static_cast<uint8_t>(eh_pointer_size);
    } else {
      fde.ncols = cie->ncols;
      fde.col_type = cie->col_type;
      fde.col_offset = cie->col_offset;
      fde.augmentation = cie->augmentation;
      fde.ptr_size = cie->ptr_size;
      // Must come before pc_begin and pc_range are read, since encoded_size takes the pointer size
      // from the global.
      eh_pointer_size = cie->ptr_size;
      fde.segment_size = cie->segment_size;
      fde.code_factor = cie->code_factor;
      fde.data_factor = cie->data_factor;
      fde.cfa_reg = cie->cfa_reg;
      fde.cfa_offset = cie->cfa_offset;
      fde.cfa_exp = cie->cfa_exp;
      fde.ra = cie->ra;
      fde.fde_encoding = cie->fde_encoding;
      if (max_regs > 0 && grow_frame_columns(fde, max_regs - 1) < 0) {
        elf_warn("Invalid max register\n");
        break;
      }
    }
    unsigned segment_size = fde.segment_size;
    if (segment_size > 4) {
      elf_warn("Probably corrupt segment size: %d - using 4 instead\n", static_cast<int>(segment_size));
      segment_size = 4;
    }
    const uint64_t segment = segment_size != 0 ? read_bounded_advance(p, segment_size, block_end) : 0;
    fde.pc_begin = read_encoded_pointer(p, fde.fde_encoding, section, block_end);
    // The range is a plain byte count as wide as the encoded address, without its relative base:
    // with encoding 0x1b both fields take 4 bytes.
    fde.pc_range = read_bounded_advance(p, encoded_size(fde.fde_encoding), block_end);
    uint64_t aug_len = 0;
    const uint8_t *aug_data = nullptr;
    if (!fde.augmentation.empty() && fde.augmentation[0] == 'z') {
      READ_ULEB(aug_len, p, end);
      if (aug_len > bytes_left(p, end)) {
        elf_warn("Augmentation data too long: 0x%s, expected at most %#lx\n", value_text('x', aug_len, 0),
                 static_cast<unsigned long>(bytes_left(p, end)));
        aug_len = 0;
        // With p at the section's end neither pass finds an instruction, and the loop ends after
        // this entry is listed.
        p = end;
      } else {
        aug_data = p;
        p += aug_len;
      }
    }
    std::printf("\n%08lx %s %s FDE cie=%08lx pc=", static_cast<unsigned long>(entry_offset),
                value_text('x', length, fde.ptr_size), value_text('x', cie_id, offset_size),
                static_cast<unsigned long>(cie != nullptr ? cie->chunk_start : static_cast<uint64_t>(id_at - start)));
    if (fde.segment_size != 0) std::printf("%04lx:", static_cast<unsigned long>(segment));
    std::printf("%s..%s\n", value_text('x', fde.pc_begin, fde.ptr_size),
                value_text('x', fde.pc_begin + fde.pc_range, fde.ptr_size));
    if (!walk.interp && aug_len != 0) print_augmentation_data(aug_data, aug_len);

    const uint8_t *q = p;
    bool usable = true;
    while (q < block_end && usable) usable = note_registers_used(fde, q, block_end);
    walk.table.start_chunk();
    walk.run(fde, cie, p, block_end);
    // The augmentation data is bounded by the section, not by the entry, so p may already be past
    // block_end; it must not go back.
    p = block_end > p ? block_end : p;
  }
  // Reached after an early break too, so the caller gets back the pointer size it had set.
  eh_pointer_size = saved_pointer_size;
  std::printf("\n");
  return 1;
}
