// Location expressions: a DW_OP program printed on one line, operation by
// operation, for attributes, location lists and call-frame instructions.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "dwarf_internal.h"

namespace {

// Names of the operations that take no operand.
const char *plain_op_name(unsigned op) {
  // A null result sends the caller on to the opcode ranges and the operand cases, so an operation
  // belongs here only if no operand bytes follow its opcode; otherwise those bytes would be
  // printed as further operations.
  switch (op) {
    case 0x06: return "DW_OP_deref";
    case 0x12: return "DW_OP_dup";
    case 0x13: return "DW_OP_drop";
    case 0x14: return "DW_OP_over";
    case 0x16: return "DW_OP_swap";
    case 0x17: return "DW_OP_rot";
    case 0x18: return "DW_OP_xderef";
    case 0x19: return "DW_OP_abs";
    case 0x1a: return "DW_OP_and";
    case 0x1b: return "DW_OP_div";
    case 0x1c: return "DW_OP_minus";
    case 0x1d: return "DW_OP_mod";
    case 0x1e: return "DW_OP_mul";
    case 0x1f: return "DW_OP_neg";
    case 0x20: return "DW_OP_not";
    case 0x21: return "DW_OP_or";
    case 0x22: return "DW_OP_plus";
    case 0x24: return "DW_OP_shl";
    case 0x25: return "DW_OP_shr";
    case 0x26: return "DW_OP_shra";
    case 0x27: return "DW_OP_xor";
    case 0x29: return "DW_OP_eq";
    case 0x2a: return "DW_OP_ge";
    case 0x2b: return "DW_OP_gt";
    case 0x2c: return "DW_OP_le";
    case 0x2d: return "DW_OP_lt";
    case 0x2e: return "DW_OP_ne";
    case 0x96: return "DW_OP_nop";
    case 0x97: return "DW_OP_push_object_address";
    case 0x9b: return "DW_OP_form_tls_address";
    case 0x9c: return "DW_OP_call_frame_cfa";
    case 0x9f: return "DW_OP_stack_value";
    case 0xe0: return "DW_OP_GNU_push_tls_address or DW_OP_HP_unknown";
    case 0xe1: return "DW_OP_HP_is_value";
    case 0xe2: return "DW_OP_HP_fltconst4";
    case 0xe3: return "DW_OP_HP_fltconst8";
    case 0xe4: return "DW_OP_HP_mod_range";
    case 0xe5: return "DW_OP_HP_unmod_range";
    case 0xe6: return "DW_OP_HP_tls";
    case 0xf0: return "DW_OP_GNU_uninit";
    case 0xf8: return "DW_OP_PGI_omp_thread_num";
    default: return nullptr;
  }
}

// "%ld" and "%lu" show the low 32 bits of what they print.
long low_signed(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Cuts before widening, so the result is the same whether long has 32 or 64 bits: 0x100000005
// shows as 5, and low_signed turns 0xffffffff into -1.
unsigned long low_unsigned(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

// Walks the bytes once in file order, without evaluating anything: data is the read position and
// end the end of the innermost open expression. Each pass of the loop either closes a finished
// expression or handles one operation with its operands. regname's text is overwritten by its next
// call, so no printf here uses two of them.
int show_location_expression(const uint8_t *data, unsigned pointer_size, unsigned offset_size, int version,
                             uint64_t length, uint64_t unit_offset, dwarf_section_image *section) {
  // Once set it stays set, also when the DW_OP_fbreg sat in a nested expression or a later
  // operation ends the walk early.
  int need_frame_base = 0;
  // Callers bound the length by their section.
  const uint8_t *end = data + length;
  // Entry values nest expressions inside expressions; the outer ends wait on
  // this stack, so no file can make the walk recurse.
  std::vector<const uint8_t *> outer;
  const char *name;
  for (;;) {
    // When nested blocks end at the same byte, the loop passes here once for each of them, popping
    // one end and printing one closing parenthesis at a time; only with the stack empty is the
    // whole expression done.
    if (data >= end) {
      if (outer.empty()) break;
      // The nested expression is done: the outer one goes on after its block.
      data = end;
      end = outer.back();
      outer.pop_back();
      std::printf(")");
      // The entry value case left through continue and so printed no separator after its block; it
      // is supplied here, and only if the outer expression has more.
      if (data < end) std::printf("; ");
      continue;
    }
    // The test above leaves at least one byte, so the opcode itself needs no bounded read;
    // operands do, since an expression may be cut short right after it.
    const unsigned op = *data++;
    bool stop = false;
    uint64_t u, u2;
    int64_t s;
    if ((name = plain_op_name(op)) != nullptr) {
      std::printf("%s", name);
    } else if (op >= 0x30 && op <= 0x4f) {
      std::printf("DW_OP_lit%d", op - 0x30);
    } else if (op >= 0x50 && op <= 0x6f) {
      std::printf("DW_OP_reg%d (%s)", op - 0x50, regname(op - 0x50, true));
    } else if (op >= 0x70 && op <= 0x8f) {
      // The register is part of the opcode and only the offset follows: bytes 0x77 0x78 give
      // register 7 and, as signed LEB128, offset -8.
      READ_SLEB(s, data, end);
      std::printf("DW_OP_breg%d (%s): %s", op - 0x70, regname(op - 0x70, true), value_text('d', s, 0));
    } else {
      switch (op) {
        case 0x03:
          u = read_bounded_advance(data, pointer_size, end);
          std::printf("DW_OP_addr: %s", value_text('x', u, 0));
          break;
        case 0x08: std::printf("DW_OP_const1u: %lu", low_unsigned(read_bounded_advance(data, 1, end))); break;
        case 0x09: {
          const int64_t v = read_bounded_signed(data, 1, end);
          // read_bounded_signed takes p by value, so the step past the operand is made here,
          // clamped to end: the pointer must not pass it even when the operand is cut short. The
          // other signed operands of fixed size follow the same pattern.
          data = bytes_left(data, end) >= 1 ? data + 1 : end;
          std::printf("DW_OP_const1s: %ld", low_signed(v));
          break;
        }
        case 0x0a: std::printf("DW_OP_const2u: %lu", low_unsigned(read_bounded_advance(data, 2, end))); break;
        case 0x0b: {
          const int64_t v = read_bounded_signed(data, 2, end);
          data = bytes_left(data, end) >= 2 ? data + 2 : end;
          std::printf("DW_OP_const2s: %ld", low_signed(v));
          break;
        }
        case 0x0c: std::printf("DW_OP_const4u: %lu", low_unsigned(read_bounded_advance(data, 4, end))); break;
        case 0x0d: {
          const int64_t v = read_bounded_signed(data, 4, end);
          data = bytes_left(data, end) >= 4 ? data + 4 : end;
          std::printf("DW_OP_const4s: %ld", low_signed(v));
          break;
        }
        case 0x0e:
          // Shown as two 32-bit halves in file order, not as one number: in a little-endian file
          // the value 0x200000001 prints as "1 2".
          u = read_bounded_advance(data, 4, end);
          std::printf("DW_OP_const8u: %lu ", low_unsigned(u));
          std::printf("%lu", low_unsigned(read_bounded_advance(data, 4, end)));
          break;
        case 0x0f: {
          int64_t v = read_bounded_signed(data, 4, end);
          data = bytes_left(data, end) >= 4 ? data + 4 : end;
          std::printf("DW_OP_const8s: %ld ", low_signed(v));
          v = read_bounded_signed(data, 4, end);
          data = bytes_left(data, end) >= 4 ? data + 4 : end;
          std::printf("%ld", low_signed(v));
          break;
        }
        case 0x10: READ_ULEB(u, data, end); std::printf("DW_OP_constu: %s", value_text('u', u, 0)); break;
        case 0x11: READ_SLEB(s, data, end); std::printf("DW_OP_consts: %s", value_text('d', s, 0)); break;
        case 0x15: std::printf("DW_OP_pick: %ld", low_signed(read_bounded_advance(data, 1, end))); break;
        case 0x23: READ_ULEB(u, data, end); std::printf("DW_OP_plus_uconst: %s", value_text('u', u, 0)); break;
        case 0x28: case 0x2f: {
          const int64_t v = read_bounded_signed(data, 2, end);
          data = bytes_left(data, end) >= 2 ? data + 2 : end;
          std::printf("%s: %ld", op == 0x28 ? "DW_OP_bra" : "DW_OP_skip", low_signed(v));
          break;
        }
        case 0x90:
          READ_ULEB(u, data, end);
          std::printf("DW_OP_regx: %s (%s)", value_text('u', u, 0), regname(static_cast<unsigned>(u), true));
          break;
        case 0x91:
          need_frame_base = 1;
          READ_SLEB(s, data, end);
          std::printf("DW_OP_fbreg: %s", value_text('d', s, 0));
          break;
        case 0x92:
          READ_ULEB(u, data, end);
          READ_SLEB(s, data, end);
          std::printf("DW_OP_bregx: %s (%s) %s", value_text('u', u, 0), regname(static_cast<unsigned>(u), true),
                      value_text('d', s, 0));
          break;
        case 0x93: READ_ULEB(u, data, end); std::printf("DW_OP_piece: %s", value_text('u', u, 0)); break;
        case 0x94: std::printf("DW_OP_deref_size: %ld", low_signed(read_bounded_advance(data, 1, end))); break;
        case 0x95: std::printf("DW_OP_xderef_size: %ld", low_signed(read_bounded_advance(data, 1, end))); break;
        case 0x98:
          // The operand counts from the start of the unit, so unit_offset is added to show a
          // section offset: 0x2d in a unit at 0x100 prints as <0x12d>.
          u = read_bounded_advance(data, 2, end);
          std::printf("DW_OP_call2: <0x%s>", value_text('x', unit_offset + u, 0));
          break;
        case 0x99:
          u = read_bounded_advance(data, 4, end);
          std::printf("DW_OP_call4: <0x%s>", value_text('x', unit_offset + u, 0));
          break;
        case 0x9a:
          // Frame information belongs to no unit, so neither the version nor the offset size that
          // set the operand's width is known; without the width the next operation cannot be
          // found, and the expression has to end here.
          if (version == -1) {
            std::printf("(DW_OP_call_ref in frame info)");
            stop = true;
            break;
          }
          // DWARF 2 gave such references the size of an address, later versions the size of an
          // offset. The operand is already a section offset, so unit_offset is not added.
          u = read_bounded_advance(data, version == 2 ? pointer_size : offset_size, end);
          std::printf("DW_OP_call_ref: <0x%s>", value_text('x', u, 0));
          break;
        case 0x9d:
          READ_ULEB(u, data, end);
          READ_ULEB(u2, data, end);
          std::printf("DW_OP_bit_piece: ");
          std::printf("size: %s ", value_text('u', u, 0));
          std::printf("offset: %s ", value_text('u', u2, 0));
          break;
        case 0x9e:
          READ_ULEB(u, data, end);
          std::printf("DW_OP_implicit_value");
          data = print_byte_block(data, u, end, ' ');
          break;
        case 0xa0: case 0xf2:
          name = op == 0xa0 ? "DW_OP_implicit_pointer" : "DW_OP_GNU_implicit_pointer";
          if (version == -1) {
            std::printf("(%s in frame info)", name);
            stop = true;
            break;
          }
          u = read_bounded_advance(data, version == 2 ? pointer_size : offset_size, end);
          READ_SLEB(s, data, end);
          std::printf("%s: <0x%s> %s", name, value_text('x', u, 0), value_text('d', s, 0));
          break;
        case 0xa3: case 0xf3:
          READ_ULEB(u, data, end);
          // Without this clamp a damaged length would put the nested end behind the outer one, and
          // the nested operations would be read from bytes outside the expression.
          if (u > bytes_left(data, end)) u = bytes_left(data, end);
          std::printf("%s: (", op == 0xa3 ? "DW_OP_entry_value" : "DW_OP_GNU_entry_value");
          // From here the loop reads the block as the current expression. Bytes a3 01 55 9f print
          // DW_OP_entry_value, an opening parenthesis and DW_OP_reg5 with its name; then the old
          // end is restored, and the closing parenthesis, "; " and DW_OP_stack_value follow.
          outer.push_back(end);
          end = data + u;
          continue;
        case 0xa4: case 0xf4:
          READ_ULEB(u, data, end);
          std::printf("%s: <0x%s> ", op == 0xa4 ? "DW_OP_const_type" : "DW_OP_GNU_const_type",
                      value_text('x', unit_offset + u, 0));
          u2 = read_bounded_advance(data, 1, end);
          data = print_byte_block(data, u2, end, ' ');
          break;
        case 0xa5: case 0xf5:
          READ_ULEB(u, data, end);
          READ_ULEB(u2, data, end);
          std::printf("%s: %s (%s)", op == 0xa5 ? "DW_OP_regval_type" : "DW_OP_GNU_regval_type",
                      value_text('u', u, 0), regname(static_cast<unsigned>(u), true));
          std::printf(" <0x%s>", value_text('x', unit_offset + u2, 0));
          break;
        case 0xa6: case 0xf6:
          u = read_bounded_advance(data, 1, end);
          READ_ULEB(u2, data, end);
          std::printf("%s: %ld", op == 0xa6 ? "DW_OP_deref_type" : "DW_OP_GNU_deref_type", low_signed(u));
          std::printf(" <0x%s>", value_text('x', unit_offset + u2, 0));
          break;
        case 0xa8: case 0xf7: case 0xa9: case 0xf9:
          READ_ULEB(u, data, end);
          name = op == 0xa8 ? "DW_OP_convert" : op == 0xf7 ? "DW_OP_GNU_convert"
                 : op == 0xa9 ? "DW_OP_reinterpret" : "DW_OP_GNU_reinterpret";
          // Operand 0 stands for the untyped generic type and not for a DIE, so it stays 0 instead
          // of becoming the unit's own offset.
          std::printf("%s <0x%s>", name, value_text('x', u != 0 ? unit_offset + u : 0, 0));
          break;
        case 0xf1: {
          // The encoding byte may be missing when the opcode is the last byte; 0 is used then, and
          // the pointer is read at end.
          const unsigned encoding = data < end ? *data++ : 0;
          u = read_encoded_pointer(data, encoding, section, end);
          std::printf("DW_OP_GNU_encoded_addr: fmt:%02x addr:", encoding);
          print_vma_column(u, pointer_size);
          break;
        }
        case 0xfa:
          u = read_bounded_advance(data, 4, end);
          std::printf("DW_OP_GNU_parameter_ref: <0x%s>", value_text('x', unit_offset + u, 0));
          break;
        // The index forms, standard and extension alike, show the index into
        // .debug_addr: the expression printer knows no unit's address base.
        case 0xa1: case 0xfb:
          READ_ULEB(u, data, end);
          std::printf("%s <0x%s>", op == 0xa1 ? "DW_OP_addrx" : "DW_OP_GNU_addr_index", value_text('x', u, 0));
          break;
        case 0xa2: case 0xfc:
          READ_ULEB(u, data, end);
          std::printf("%s <0x%s>", op == 0xa2 ? "DW_OP_constx" : "DW_OP_GNU_const_index", value_text('x', u, 0));
          break;
        case 0xfd:
          if (version == -1) {
            std::printf("(DW_OP_GNU_variable_value in frame info)");
            stop = true;
            break;
          }
          u = read_bounded_advance(data, version == 2 ? pointer_size : offset_size, end);
          std::printf("DW_OP_GNU_variable_value: <0x%s>", value_text('x', u, 0));
          break;
        default:
          // 0xe0 opens the range DWARF leaves to vendors; the codes known from it are handled
          // above.
          if (op >= 0xe0)
            std::printf("(User defined location op 0x%x)", op);
          else
            std::printf("(Unknown location op 0x%x)", op);
          // An operation without a known operand length gives no start for the next one, so the
          // rest of this expression is left unprinted.
          stop = true;
          break;
      }
    }
    if (stop) {
      // An unknown operation (or one that cannot be resolved in frame
      // information) ends its own expression; an enclosing one goes on after
      // the block that held it.
      if (outer.empty()) return need_frame_base;
      data = end;
      continue;
    }
    // With data at end nothing is printed here: a nested expression gets its parenthesis next, and
    // the outermost line ends without a separator.
    if (data < end) std::printf("; ");
  }
  return need_frame_base;
}
