// Symbol values: resolution of value expressions (provisional while sections
// are relaxed, final once object writing sets finalize_symbols), the snapshot
// that the expression folder takes of a symbol, operand-section errors, and
// the refresh of expressions whose symbols were redefined since.
//
// Resolution and the refresh walk symbol trees that hostile input can make
// arbitrarily deep (a chain of equates defined in reverse order), so both
// keep their own stack instead of recursing.

#include <cstring>
#include <vector>

#include <vexa/section.h>

#include "expr.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"

bool finalize_symbols;

namespace {

constexpr const char *kSource = "quax/symbols";

// The expression folder asks for snapshots of the symbols of an expression,
// and each snapshot folds that symbol's own expression. Past this depth a
// snapshot answers "not now"; resolution later does the work without
// recursion.
constexpr int kSnapshotDepthLimit = 256;
int snapshot_depth;

// A temporary's own name is not the source's: messages name what it refers to.
const char *name_of(asm_symbol *s) { return symbol_shown_name(s); }

uint64_t frag_address_of(asm_symbol *s) {
  asm_frag *frag = symbol_get_frag(s);
  return frag ? frag->frag_address : 0;
}

bool is_common_section(const asm_section *section) {
  return section && (section->flags & COMMON_SYMBOLS) != 0;
}

// Resolved unless a small symbol says otherwise; an absent operand counts as
// resolved.
bool operand_resolved(asm_symbol *s) { return !s || symbol_resolved_p(s); }

asm_section *operand_section(asm_symbol *s) { return s ? S_GET_SEGMENT(s) : absolute_section; }

// The value of a resolved symbol: equates are walked to their end.
uint64_t resolved_value(asm_symbol *s) {
  uint64_t sum = 0;
  // Resolution never leaves a loop of equates behind; the bound only keeps a
  // damaged chain from hanging the run.
  for (uint64_t steps = 0; s->value.op == EXPR_SYMBOL; ++steps) {
    if (steps > (uint64_t{1} << 24)) return 0;
    sum += static_cast<uint64_t>(s->value.add_number);
    asm_symbol *target = s->value.add_symbol;
    if (!target) return 0;
    if (symbol_is_small(target) && !small_converted(small_form(target)))
      return sum + small_form(target)->value;
    target = full_or_null(target);
    if (!(target->flags & SYMBOL_RESOLVED)) return 0;
    s = target;
  }
  if (s->value.op == EXPR_CONSTANT) return sum + static_cast<uint64_t>(s->value.add_number);
  return 0;
}

// One symbol under resolution.
struct resolve_frame {
  asm_symbol *s;
  int stage;
  uint8_t op;
  uint64_t F;
  asm_section *seg;
  asm_symbol *a;
  asm_symbol *b;
  uint64_t lv;
  uint64_t rv;
  asm_section *ls;
  asm_section *rs;
};

enum : int {
  STAGE_START = 0,
  STAGE_HAVE_LEFT = 1,
  STAGE_HAVE_RIGHT = 2,
};

// Steps 1 to 3: a value known at once (true), or a frame to work on.
bool resolve_start(asm_symbol *symbol, uint64_t *out, resolve_frame *f) {
  if (symbol_is_small(symbol)) {
    asm_local_symbol *l = small_form(symbol);
    if (!small_converted(l)) {
      if (l->flags & SYMBOL_RESOLVED) {
        *out = l->value;
        return true;
      }
      uint64_t result = l->value + (l->frag ? l->frag->frag_address : 0);
      if (finalize_symbols) {
        l->value = result;
        l->flags |= SYMBOL_RESOLVED;
      }
      *out = result;
      return true;
    }
    symbol = l->full;
  }
  if (symbol->flags & SYMBOL_RESOLVED) {
    *out = resolved_value(symbol);
    return true;
  }
  if (symbol->flags & SYMBOL_RESOLVING) {
    if (finalize_symbols) {
      asm_error("symbol definition loop encountered at `%s'", name_of(symbol));
      S_SET_VALUE(symbol, 0);
      symbol->flags |= SYMBOL_RESOLVED;
    }
    *out = 0;
    return true;
  }
  symbol->flags |= SYMBOL_RESOLVING;
  *f = resolve_frame{};
  f->s = symbol;
  f->stage = STAGE_START;
  f->op = symbol->value.op;
  f->F = static_cast<uint64_t>(symbol->value.add_number);
  f->seg = S_GET_SEGMENT(symbol);
  f->a = symbol->value.add_symbol;
  f->b = symbol->value.op_symbol;
  return false;
}

// Step 7.
uint64_t finish_without_store(resolve_frame &f, uint64_t result, bool resolved) {
  asm_symbol *s = f.s;
  S_SET_SEGMENT(s, f.seg);
  if (!finalize_symbols) return result;
  if (resolved) {
    s->flags |= SYMBOL_RESOLVED;
  } else if (S_GET_SEGMENT(s) != expr_section) {
    asm_error("can't resolve value for symbol `%s'", name_of(s));
    s->flags |= SYMBOL_RESOLVED;
  }
  return result;
}

// Step 6, then step 7.
uint64_t finish_with_store(resolve_frame &f, uint64_t result, bool resolved) {
  f.s->flags &= ~SYMBOL_RESOLVING;
  if (finalize_symbols) S_SET_VALUE(f.s, result);
  return finish_without_store(f, result, resolved);
}

// The source position the expression parser recorded for the symbol, if any.
bool origin_of(asm_symbol *s, const char **file, unsigned *line) {
  return expr_symbol_origin(s, file, line) != 0;
}

// The equate rules: S becomes (or stays) the target plus F.
uint64_t equate(resolve_frame &f, asm_symbol *target, uint64_t lv, asm_section *ls) {
  asm_symbol *s = f.s;

  if (s->flags & SYMBOL_WEAKREFR) {
    if (f.F != 0) asm_internal_error(kSource, __LINE__, "resolve_symbol_value");
    asm_symbol *alias = target ? full_or_null(target) : nullptr;
    if (alias && (alias->flags & SYMBOL_WEAKREFR)) {
      if (alias->value.op != EXPR_SYMBOL || alias->value.add_number != 0 ||
          !alias->value.add_symbol)
        asm_internal_error(kSource, __LINE__, "resolve_symbol_value");
      target = alias->value.add_symbol;
      s->value.add_symbol = target;
      asm_symbol *next = full_or_null(target);
      if (next && (next->flags & SYMBOL_WEAKREFR))
        asm_internal_error(kSource, __LINE__, "resolve_symbol_value");
    }
  }

  // Inside an MRI common block the value stays the offset in the block:
  // stored as a constant, it keeps the block symbol beside it, and a
  // relocation against the label goes against the block plus that offset.
  if (s->flags & SYMBOL_MRI_COMMON) return finish_with_store(f, f.F, operand_resolved(target));

  if (finalize_symbols && target) {
    asm_symbol *full = full_or_null(target);
    if (full && (full->flags & SYMBOL_RESOLVING)) {
      // A loop through the target, already reported there: S becomes the
      // plain constant F so that no loop is left behind.
      return finish_with_store(f, f.F, symbol_resolved_p(full));
    }
    if (f.F == 0) {
      if (symbol_is_small(target)) target = local_symbol_convert(target);
      symbol_copy_attributes(s, target);
    }
  }

  if (ls == undefined_section || is_common_section(ls) ||
      (finalize_symbols &&
       ((f.seg == expr_section && ls != expr_section && ls != absolute_section) ||
        symbol_shadow_p(s)))) {
    if (finalize_symbols) {
      s->value.op = EXPR_SYMBOL;
      s->value.add_symbol = target;
      s->value.add_number = static_cast<int64_t>(f.F);
      // Marks the equate as kept, for symbol_equated_to_reloc_p.
      s->value.op_symbol = target;
    }
    uint64_t result = f.F + frag_address_of(s) + lv;
    f.seg = ls;
    s->flags &= ~SYMBOL_RESOLVING;
    return finish_without_store(f, result, operand_resolved(target));
  }

  uint64_t result = f.F + frag_address_of(s) + lv;
  if (f.seg == expr_section || f.seg == undefined_section) f.seg = ls;
  bool resolved = operand_resolved(target);
  if (s->flags & SYMBOL_WEAKREFR) {
    s->flags &= ~SYMBOL_RESOLVING;
    return finish_without_store(f, result, resolved);
  }
  return finish_with_store(f, result, resolved);
}

uint64_t truth(bool b) { return b ? ~uint64_t{0} : 0; }

// The two-operand operators, once both operands are known.
uint64_t binary(resolve_frame &f) {
  asm_symbol *s = f.s;
  const int op = f.op;
  uint64_t lv = f.lv;
  uint64_t rv = f.rv;
  asm_section *ls = f.ls;
  asm_section *rs = f.rs;

  if (op == EXPR_ADD && rs == absolute_section) {
    f.F += rv;
    return equate(f, f.a, lv, ls);
  }
  if (op == EXPR_ADD && ls == absolute_section) {
    f.F += lv;
    return equate(f, f.b, rv, rs);
  }
  if (op == EXPR_SUBTRACT && rs == absolute_section) {
    f.F -= rv;
    return equate(f, f.a, lv, ls);
  }

  bool same_symbol = symbol_same_p(f.a, f.b);
  bool acceptable =
      (ls == absolute_section && rs == absolute_section) || op == EXPR_EQUAL ||
      op == EXPR_NOT_EQUAL ||
      ((op == EXPR_SUBTRACT || op == EXPR_LESS || op == EXPR_LESS_EQUAL ||
        op == EXPR_GREATER_EQUAL || op == EXPR_GREATER) &&
       ls == rs && (ls != undefined_section || same_symbol));
  bool change_section = true;
  if (!acceptable) {
    if (finalize_symbols)
      report_op_error(s, f.a, op, f.b);
    else
      change_section = false;
  }
  if (change_section && (f.seg == expr_section || f.seg == undefined_section))
    f.seg = absolute_section;

  if ((op == EXPR_DIVIDE || op == EXPR_MODULUS) && rv == 0) {
    if (finalize_symbols && rs == absolute_section) {
      const char *file;
      unsigned line;
      if (origin_of(s, &file, &line))
        asm_error_at(file, line, "division by zero");
      else
        asm_error("division by zero when setting `%s'", name_of(s));
    }
    rv = 1;
  }

  // All arithmetic wraps, so it is done on unsigned values; signed where the
  // operator is signed.
  const auto sl = static_cast<int64_t>(lv);
  const auto sr = static_cast<int64_t>(rv);
  uint64_t result = 0;
  bool invalid = false;
  switch (s->value.op) {
    case EXPR_MULTIPLY: result = lv * rv; break;
    case EXPR_DIVIDE:
      // The most negative value divided by -1 stays itself.
      result = sr == -1 ? 0 - lv : static_cast<uint64_t>(sl / sr);
      break;
    case EXPR_MODULUS: result = sr == -1 ? 0 : static_cast<uint64_t>(sl % sr); break;
    // A count known only now takes its low six bits, as the machine's own
    // shifts do; the out-of-range warning belongs to the fold of two
    // constants where the statement is read.
    case EXPR_SHIFT_LEFT: result = lv << (rv & 63); break;
    case EXPR_SHIFT_RIGHT: result = static_cast<uint64_t>(sl >> (rv & 63)); break;
    case EXPR_BIT_OR: result = lv | rv; break;
    case EXPR_BIT_OR_NOT: result = lv | ~rv; break;
    case EXPR_BIT_XOR: result = lv ^ rv; break;
    case EXPR_BIT_AND: result = lv & rv; break;
    case EXPR_ADD: result = lv + rv; break;
    case EXPR_SUBTRACT: result = lv - rv; break;
    case EXPR_EQUAL:
    case EXPR_NOT_EQUAL: {
      bool equal = lv == rv && ls == rs && (ls != undefined_section || same_symbol);
      result = truth(equal);
      if (s->value.op == EXPR_NOT_EQUAL) result = ~result;
      break;
    }
    case EXPR_LESS: result = truth(sl < sr); break;
    case EXPR_LESS_EQUAL: result = truth(sl <= sr); break;
    case EXPR_GREATER_EQUAL: result = truth(sl >= sr); break;
    case EXPR_GREATER: result = truth(sl > sr); break;
    case EXPR_LOGICAL_AND: result = (lv && rv) ? 1 : 0; break;
    case EXPR_LOGICAL_OR: result = (lv || rv) ? 1 : 0; break;
    case EXPR_ILLEGAL:
    case EXPR_ABSENT:
    case EXPR_CONSTANT:
      // The symbol was given a value while its operands were resolved (a
      // definition loop through itself).
      asm_error("Invalid operation on symbol");
      invalid = true;
      break;
    default: asm_internal_error(kSource, __LINE__, "resolve_symbol_value");
  }

  if (invalid) {
    f.seg = S_GET_SEGMENT(s);
  } else {
    f.F += result + frag_address_of(s);
    if (f.seg == expr_section || f.seg == undefined_section) {
      if (ls == undefined_section || rs == undefined_section)
        f.seg = undefined_section;
      else if (ls == absolute_section)
        f.seg = rs;
      else
        f.seg = ls;
    }
  }
  return finish_with_store(f, f.F, operand_resolved(f.a) && operand_resolved(f.b));
}

// One step of a frame: true with the result when the symbol is done, false
// with the operand to resolve next.
bool resolve_step(resolve_frame &f, uint64_t child, uint64_t *result, asm_symbol **need) {
  asm_symbol *s = f.s;
  switch (f.stage) {
    case STAGE_START:
      switch (f.op) {
        case EXPR_ABSENT:
          f.F = 0;
          [[fallthrough]];
        case EXPR_CONSTANT:
          f.F += frag_address_of(s);
          if (f.seg == expr_section) f.seg = absolute_section;
          *result = finish_with_store(f, f.F, true);
          return true;
        case EXPR_REGISTER:
          *result = finish_with_store(f, f.F, true);
          return true;
        case EXPR_ILLEGAL:
        case EXPR_BIG:
          *result = finish_with_store(f, f.F, false);
          return true;
        default:
          if (f.op > EXPR_LOGICAL_OR)
            asm_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                      static_cast<long>(f.op), __LINE__, kSource);
          f.stage = STAGE_HAVE_LEFT;
          *need = f.a;
          return false;
      }
    case STAGE_HAVE_LEFT:
      f.lv = child;
      f.ls = operand_section(f.a);
      if (f.op == EXPR_SYMBOL || f.op == EXPR_SYMBOL_RVA) {
        if (finalize_symbols) s->value.op_symbol = nullptr;
        *result = equate(f, f.a, f.lv, f.ls);
        return true;
      }
      if (f.op == EXPR_NEGATE || f.op == EXPR_BIT_NOT || f.op == EXPR_LOGICAL_NOT) {
        if (finalize_symbols && f.ls != absolute_section && f.op != EXPR_LOGICAL_NOT)
          report_op_error(s, nullptr, f.op, f.a);
        if (f.seg == expr_section || f.seg == undefined_section) f.seg = absolute_section;
        uint64_t lv = f.lv;
        if (f.op == EXPR_NEGATE)
          lv = 0 - lv;
        else if (f.op == EXPR_BIT_NOT)
          lv = ~lv;
        else
          lv = lv == 0 ? 1 : 0;
        f.F += lv + frag_address_of(s);
        *result = finish_with_store(f, f.F, operand_resolved(f.a));
        return true;
      }
      f.stage = STAGE_HAVE_RIGHT;
      *need = f.b;
      return false;
    case STAGE_HAVE_RIGHT:
      f.rv = child;
      f.rs = operand_section(f.b);
      *result = binary(f);
      return true;
    default: asm_internal_error(kSource, __LINE__, "resolve_symbol_value");
  }
}

// Frames of the outermost resolution; a nested one (which nothing does
// today) gets its own.
std::vector<resolve_frame> shared_frames;
bool shared_frames_busy;

uint64_t resolve_with(std::vector<resolve_frame> &stack, const resolve_frame &first) {
  stack.clear();
  stack.push_back(first);
  uint64_t child = 0;
  for (;;) {
    uint64_t result = 0;
    asm_symbol *need = nullptr;
    if (resolve_step(stack.back(), child, &result, &need)) {
      stack.pop_back();
      if (stack.empty()) return result;
      child = result;
      continue;
    }
    if (!need) {
      child = 0;
      continue;
    }
    resolve_frame next;
    if (resolve_start(need, &child, &next)) continue;
    stack.push_back(next);
  }
}

}  // namespace

uint64_t resolve_symbol_value(asm_symbol *symbol) {
  uint64_t value = 0;
  resolve_frame first;
  if (resolve_start(symbol, &value, &first)) return value;
  if (shared_frames_busy) {
    std::vector<resolve_frame> own;
    return resolve_with(own, first);
  }
  shared_frames_busy = true;
  value = resolve_with(shared_frames, first);
  shared_frames_busy = false;
  return value;
}

void resolve_small_symbols() {
  symbols_for_each_small([](asm_symbol *symbol) { resolve_symbol_value(symbol); });
}

uint64_t S_GET_VALUE(asm_symbol *symbol) {
  if (symbol_is_small(symbol) && !small_converted(small_form(symbol)))
    return resolve_symbol_value(symbol);
  asm_symbol *s = full_or_null(symbol);
  if (!(s->flags & SYMBOL_RESOLVED)) {
    uint64_t value = resolve_symbol_value(s);
    if (!finalize_symbols) return value;
  }
  if (s->flags & SYMBOL_WEAKREFR) {
    asm_symbol *target = weakref_final_target(s);
    if (!S_IS_WEAKREFR(target)) return S_GET_VALUE(target);
  }
  if (s->value.op != EXPR_CONSTANT) {
    bool equate_to_external = (s->flags & SYMBOL_RESOLVED) && s->value.op == EXPR_SYMBOL &&
                              (!S_IS_DEFINED(s) || S_IS_COMMON(s));
    if (!equate_to_external)
      asm_error("attempt to get value of unresolved symbol `%s'", name_of(s));
  }
  return static_cast<uint64_t>(s->value.add_number);
}

bool symbol_snapshot(asm_symbol **symbol, int64_t *value, asm_section **section,
                     asm_frag **frag) {
  asm_symbol *s = *symbol;
  if (symbol_is_small(s) && !small_converted(small_form(s))) {
    asm_local_symbol *l = small_form(s);
    *value = static_cast<int64_t>(l->value);
    *section = l->section;
    *frag = l->frag;
    return true;
  }
  s = full_or_null(s);

  asm_expr folded{};
  bool did_fold = false;
  if (!(s->flags & SYMBOL_RESOLVED) && s->value.op != EXPR_ILLEGAL) {
    if (s->flags & SYMBOL_RESOLVING) return false;
    if (snapshot_depth >= kSnapshotDepthLimit || expr_stack_low()) return false;
    s->flags |= SYMBOL_RESOLVING;
    ++snapshot_depth;
    folded = s->value;
    int ok = fold_expression(&folded);
    --snapshot_depth;
    s->flags &= ~SYMBOL_RESOLVING;
    if (!ok) return false;
    switch (folded.op) {
      case EXPR_CONSTANT:
      case EXPR_REGISTER:
        // An equate follows to the symbol it ends at; anything else keeps
        // the symbol and reports the folded number.
        if (symbol_equated_p(s) && folded.add_symbol) s = folded.add_symbol;
        break;
      case EXPR_SYMBOL:
      case EXPR_SYMBOL_RVA:
        if (!folded.add_symbol) return false;
        s = folded.add_symbol;
        break;
      default: return false;
    }
    did_fold = true;
    *symbol = s;
  }

  if (symbol_is_small(s) && !small_converted(small_form(s))) {
    asm_local_symbol *l = small_form(s);
    *value = did_fold ? folded.add_number : static_cast<int64_t>(l->value);
    *section = l->section;
    *frag = l->frag;
    return true;
  }
  s = full_or_null(s);
  // The folded number is the value relative to the symbol reached; the
  // symbol's own constant part is that only for a plain label.
  *value = did_fold ? folded.add_number : s->value.add_number;
  *section = S_GET_SEGMENT(s);
  *frag = s->frag;
  if (*section == expr_section && did_fold) {
    if (folded.op == EXPR_CONSTANT)
      *section = absolute_section;
    else if (folded.op == EXPR_REGISTER)
      *section = reg_section;
  }
  return true;
}

void report_op_error(asm_symbol *symbol, asm_symbol *left, int op, asm_symbol *right) {
  const char *text;
  switch (op) {
    case EXPR_NEGATE:
    case EXPR_SUBTRACT: text = "-"; break;
    case EXPR_BIT_NOT: text = "~"; break;
    case EXPR_LOGICAL_NOT: text = "!"; break;
    case EXPR_MULTIPLY: text = "*"; break;
    case EXPR_DIVIDE: text = "/"; break;
    case EXPR_MODULUS: text = "%"; break;
    case EXPR_SHIFT_LEFT: text = "<<"; break;
    case EXPR_SHIFT_RIGHT: text = ">>"; break;
    case EXPR_BIT_OR: text = "|"; break;
    case EXPR_BIT_OR_NOT: text = "|~"; break;
    case EXPR_BIT_XOR: text = "^"; break;
    case EXPR_BIT_AND: text = "&"; break;
    case EXPR_ADD: text = "+"; break;
    case EXPR_EQUAL: text = "=="; break;
    case EXPR_NOT_EQUAL: text = "!="; break;
    case EXPR_LESS: text = "<"; break;
    case EXPR_LESS_EQUAL: text = "<="; break;
    case EXPR_GREATER_EQUAL: text = ">="; break;
    case EXPR_GREATER: text = ">"; break;
    case EXPR_LOGICAL_AND: text = "&&"; break;
    case EXPR_LOGICAL_OR: text = "||"; break;
    default: asm_internal_error(kSource, __LINE__, "report_op_error");
  }
  auto section_name = [](asm_symbol *s) {
    asm_section *section = operand_section(s);
    return section && section->name ? section->name : "";
  };
  const char *right_name = section_name(right);
  const char *file;
  unsigned line;
  if (origin_of(symbol, &file, &line)) {
    if (left)
      asm_error_at(file, line, "invalid operands (%s and %s sections) for `%s'",
                   section_name(left), right_name, text);
    else
      asm_error_at(file, line, "invalid operand (%s section) for `%s'", right_name, text);
  } else {
    const char *name = name_of(symbol);
    if (left)
      asm_error("invalid operands (%s and %s sections) for `%s' when setting `%s'",
                section_name(left), right_name, text, name);
    else
      asm_error("invalid operand (%s section) for `%s' when setting `%s'", right_name, text,
                name);
  }
}

// ---------------------------------------------------------------------------
// Refreshing forward references

namespace {

struct refresh_frame {
  asm_symbol *s;
  bool forward;
  bool marked;
  int stage;
  asm_symbol *a0;
  asm_symbol *b0;
  asm_symbol *a;
  asm_symbol *b;
};

// The current holder of a volatile symbol's name: a reassignment clones the
// symbol, and old expressions want the current instance.
asm_symbol *current_instance(asm_symbol *s) {
  if (!s || !S_IS_VOLATILE(s)) return s;
  const char *name = S_GET_NAME(s);
  if (!name) return s;
  asm_symbol *current = symbol_lookup_exact(name);
  return current ? current : s;
}

// Steps 1 and 2; false when the symbol is returned as it is.
bool refresh_start(asm_symbol *symbol, bool forward, refresh_frame *f) {
  if (!symbol) return false;
  asm_symbol *s = full_or_null(symbol);
  if (!s) return false;
  *f = refresh_frame{};
  f->s = s;
  f->forward = forward || (s->flags & SYMBOL_FORWARD_REF) != 0;
  f->a0 = s->value.add_symbol;
  f->b0 = s->value.op_symbol;
  f->a = f->a0;
  f->b = f->b0;
  if (f->forward) {
    f->a = current_instance(f->a);
    f->b = current_instance(f->b);
  }
  return true;
}

// Steps 4 and 5.
asm_symbol *refresh_finish(refresh_frame &f) {
  asm_symbol *s = f.s;
  if ((s->flags & SYMBOL_FORWARD_REF) || f.a != f.a0 || f.b != f.b0) {
    if (s == location_symbol) {
      s = symbol_temp_here();
    } else {
      s = symbol_clone(s, false);
      s->flags &= ~SYMBOL_RESOLVING;
    }
  }
  s->value.add_symbol = f.a;
  s->value.op_symbol = f.b;
  return s;
}

}  // namespace

asm_symbol *symbol_refresh_forward_refs(asm_symbol *symbol, bool forward) {
  refresh_frame first;
  if (!refresh_start(symbol, forward, &first)) return symbol;

  std::vector<refresh_frame> stack;
  stack.push_back(first);
  asm_symbol *child = nullptr;
  for (;;) {
    refresh_frame &f = stack.back();
    asm_symbol *need = nullptr;
    bool descend = false;
    switch (f.stage) {
      case 0: {
        asm_symbol *s = f.s;
        if ((S_GET_SEGMENT(s) == expr_section || (s->flags & SYMBOL_FORWARD_REF)) &&
            !(s->flags & SYMBOL_RESOLVING)) {
          s->flags |= SYMBOL_RESOLVING;
          f.marked = true;
          f.stage = 1;
          need = f.a;
          descend = true;
        } else {
          f.stage = 3;
        }
        break;
      }
      case 1:
        f.a = child;
        f.stage = 2;
        need = f.b;
        descend = true;
        break;
      case 2:
        f.b = child;
        f.stage = 3;
        break;
      default: break;
    }
    if (descend) {
      refresh_frame next;
      if (refresh_start(need, stack.back().forward, &next)) {
        stack.push_back(next);
      } else {
        child = need;
      }
      continue;
    }
    if (stack.back().stage != 3) continue;
    refresh_frame done = stack.back();
    stack.pop_back();
    if (done.marked) done.s->flags &= ~SYMBOL_RESOLVING;
    asm_symbol *result = refresh_finish(done);
    if (stack.empty()) return result;
    child = result;
  }
}
