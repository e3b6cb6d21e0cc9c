// Script expressions: trees built by the parser with constant subtrees folded at once,
// evaluated again and again by the link phases with the current dot, output section and
// phase; assignments define symbols, and the definedness table remembers which symbols a
// script assigned in the current pass.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include <ostrum/alloc.h>
#include <vexa/arch.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelklang.h"
#include "zelk/zelkout.h"

using namespace zelk_tok;

// Turns script expressions into numbers, symbol definitions and moves of dot. The zelk_expr_*
// constructors build trees while fold reduces constant operators; later the eval and get entry
// points load dot and a section into expld and run eval, which recurses and leaves its answer in
// expld.result. That state is global, so a result must be copied before the next evaluation.
// Assignments also write the link's symbol table and the definedness table, which needs
// zelk_definedness_init first if assignments are to be tracked by pass. zelk_expr_hold inspects a
// tree without evaluating it.
zelk_expr_state expld;
// The current pass. Its low 8 bits are stamped on a definedness entry at each assignment, so a
// differing stamp means the symbol has not been assigned yet in this pass.
uint32_t zelk_statement_iteration;
zelk_segment *zelk_segment_list;

namespace {

// One entry per name a script assigns. head has to stay first, because the hash table deals in
// vexa_hash_entry pointers that are cast to this type. by_object records that the name already had
// a definition the script did not make, and final_sec is the section to which finalize_one may tie
// the symbol.
struct definedness_entry {
  vexa_hash_entry head;
  vexa_section *final_sec;
  // Being 8 bits wide, this has to be compared with zelk_statement_iteration masked by 0xff; an
  // unmasked comparison would fail from pass 256 on.
  unsigned int iteration : 8;
  unsigned int by_object : 1;
};

vexa_hash_table definedness;
bool definedness_ready;

// Marks an assignment source made of several symbols.
char several_sources;

// ---------------------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------------------

zelk_expr_node *new_node(int code, int node_class, int depth) {
  // eval, zelk_expr_print and shape_of recurse over the tree, so limiting the depth while building
  // also bounds the stack they use.
  if (depth > ZELK_EXPR_MAX_DEPTH) script_syntax_error("memory exhausted");
  auto *n = static_cast<zelk_expr_node *>(zelk_stmt_alloc(sizeof(zelk_expr_node)));
  // Clears the union and the position, so a field that a constructor leaves alone reads as zero or
  // null.
  std::memset(n, 0, sizeof *n);
  n->code = code;
  n->node_class = node_class;
  n->depth = depth;
  return n;
}

int depth_of(const zelk_expr_node *n) { return n ? n->depth : 0; }

void position_from_scanner(zelk_expr_node *n) {
  n->line = lexer_line_number;
  n->source = lexer_current_file_name();
}

// A parent takes the position of its first operand, so a message points at where the expression
// starts and not at where the scanner has got to by now.
void position_from(zelk_expr_node *n, const zelk_expr_node *from) {
  if (from) {
    n->line = from->line;
    n->source = from->source;
  } else {
    position_from_scanner(n);
  }
}

// Turns a node whose constant value was computed into a value node.
void fold(zelk_expr_node *n) {
  // Evaluating here resets the dot, dotp and section held in expld, so trees must not be built in
  // the middle of another evaluation.
  zelk_expr_eval_no_dot(n);
  if (expld.result.valid_p) {
    // Invalid results leave the node as an operator to be evaluated later. For (2 + 3) * 4 the sum
    // becomes INT 5 and then the product INT 20, each with depth 1, so long constant chains do not
    // use up the depth limit.
    uint64_t v = expld.result.value;
    n->code = INT;
    n->node_class = NODE_VALUE;
    n->depth = 1;
    n->u.value.value = v;
    n->u.value.str = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------

void new_number(uint64_t value) {
  // The null section marks a plain number. assign_dot counts such a value from the start of the
  // current section, and assign_symbol binds it to that section.
  expld.result.valid_p = true;
  expld.result.value = value;
  expld.result.str = nullptr;
  expld.result.section = nullptr;
}

void new_rel(uint64_t value, vexa_section *section) {
  expld.result.valid_p = true;
  expld.result.value = value;
  expld.result.str = nullptr;
  expld.result.section = section;
}

void new_rel_from_abs(uint64_t value) {
  // Expresses an address as an offset in the current section: 0x1040 in a section at 0x1000
  // becomes 0x40. rel_from_abs records that this happened, which assign_symbol needs in the final
  // phase. The current section must not be null.
  vexa_section *s = expld.section;
  expld.rel_from_abs = true;
  expld.result.valid_p = true;
  expld.result.value = value - s->address;
  expld.result.str = nullptr;
  expld.result.section = s;
}

void make_abs() {
  // Offset 0x40 in a section at 0x1000 becomes 0x1040. A plain number has no address to add, so it
  // keeps its value and just gains the absolute section.
  if (expld.result.section) expld.result.value += expld.result.section->address;
  expld.result.section = vexa_abs_section;
}

// Rounds up by division, so the alignment need not be a power of two: 10 with 6 gives 12. An
// alignment of 0 or 1 returns the value as it is, which also keeps 0 away from the division.
uint64_t align_n(uint64_t value, uint64_t align) {
  if (align <= 1) return value;
  return (value + align - 1) / align * align;
}

// The smallest n with 2^n >= value: 5 gives 3, and both 0 and 1 give 0. Values above 2^63 are
// answered first, because the loop would otherwise shift by 64, which is undefined.
int log2ceil(uint64_t value) {
  if (value > (uint64_t{1} << 63)) return 64;
  int n = 0;
  while ((uint64_t{1} << n) < value) ++n;
  return n;
}

// Runs after eval_binary has reconciled the operands' sections. If they are still equal, the
// result is a number and loses its section, as the difference of two addresses in one section
// does. If they differ, one side was a plain number and the result keeps the other side's section:
// offset 0x40 plus 8 stays an offset, 0x48.
void arith_result_section(const zelk_expr_result &lhs) {
  if (lhs.section == expld.result.section) {
    if (vexa_is_abs_section(expld.section) && !zelk_conf.plain_numbers)
      expld.result.section = vexa_abs_section;
    else
      expld.result.section = nullptr;
  }
}

// Returns null both for a name that is not in the table and while the table is not set up, so
// callers have to treat null as "not tracked".
definedness_entry *definedness_lookup(const char *name, bool create) {
  if (!definedness_ready) return nullptr;
  auto *e = reinterpret_cast<definedness_entry *>(vexa_hash_lookup(&definedness, name, create, true));
  if (!e && create) diag_print("%F%P: vexa_hash_lookup failed creating symbol %s\n", name);
  return e;
}

vexa_hash_entry *definedness_new(vexa_hash_entry *block, vexa_hash_table *table, const char *name) {
  // A block that is passed in is used as it is; otherwise room is taken for the full
  // definedness_entry, not just its head.
  if (!block) block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(definedness_entry)));
  if (!block) {
    diag_print("%F%P: vexa_hash_allocate failed creating symbol %s\n", name);
    return nullptr;
  }
  // The fields are set one by one here, so a field added to definedness_entry needs its own
  // starting value in this function.
  auto *e = reinterpret_cast<definedness_entry *>(block);
  e->final_sec = nullptr;
  e->iteration = 0;
  e->by_object = 0;
  return block;
}

bool is_defined(const vexa_link_hash_entry *h) {
  return h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK;
}

// Used as a divisor, so an answer of 0 is turned into 1; without an output the ratio is 1 as well.
uint32_t octets_per_byte(vexa_section *section) {
  uint32_t opb = zelk_output_handle ? vexa_section_octets_per_byte(zelk_output_handle, section) : 1;
  return opb ? opb : 1;
}

// Null until both the output handle and the link table exist, so expressions met while the script
// is parsed cannot reach symbols before then.
vexa_link_hash_entry *find_symbol(const char *name, bool create) {
  if (!zelk_output_handle || !zelk_link_info.link_table) return nullptr;
  return vexa_link_find_symbol_wrapped(zelk_output_handle, &zelk_link_info, name, create, true, true);
}

void eval(zelk_expr_node *tree);

// ---------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------

void eval_symbol(zelk_expr_node *tree) {
  const char *name = tree->u.name.name;
  // The lookup creates the name, so merely mentioning a symbol in an evaluated expression brings
  // it into the link table.
  vexa_link_hash_entry *h = find_symbol(name, true);
  if (!h) {
    if (zelk_output_handle && zelk_link_info.link_table && expld.phase != phase_first)
      diag_print("%F%P: vexa_link_hash_lookup failed: %E\n");
    // While the layout is still moving an unknown name just leaves the result invalid, since a
    // later pass may define it. It is an error in the final phase, or at once outside marking when
    // dot depends on it.
    if (expld.phase == phase_final || (expld.phase != phase_mark && expld.assigning_to_dot))
      diag_print("%F%P:%pS: undefined symbol `%s' referenced in expression\n", tree, name);
    return;
  }
  if (is_defined(h)) {
    vexa_section *sec = h->u.def.section;
    vexa_section *out = sec ? sec->out_section : nullptr;
    if (out) {
      // A symbol's value counts from its input section. Adding that section's place in the output
      // makes it count from the output section: 0x10 in a piece placed at 0x200 becomes 0x210.
      uint64_t value = h->u.def.value + sec->offset_in_output;
      // Inside an output section an absolute symbol becomes a plain number, so an assignment there
      // takes it as an offset in that section. In the absolute section it stays absolute unless
      // plain_numbers is set.
      if (vexa_is_abs_section(out) && (!vexa_is_abs_section(expld.section) || zelk_conf.plain_numbers))
        new_number(value);
      else
        new_rel(value, out);
    } else if (vexa_is_abs_section(sec)) {
      // The absolute section is its own output section.
      if (!vexa_is_abs_section(expld.section) || zelk_conf.plain_numbers)
        new_number(h->u.def.value);
      else
        new_rel(h->u.def.value, sec);
    } else if (expld.phase <= phase_mark) {
      // In the first two phases the symbol's section may have no output section yet, so the offset
      // in the input section is used as it stands.
      new_rel(h->u.def.value, sec);
    } else {
      diag_print("%X%P:%pS: unresolvable symbol `%s' referenced in expression\n", tree, name);
    }
  } else {
    if (expld.phase == phase_final || (expld.phase != phase_mark && expld.assigning_to_dot))
      diag_print("%F%P:%pS: undefined symbol `%s' referenced in expression\n", tree, name);
    // A name that the lookup has just made becomes an undefined reference. The tail has no
    // successor although it is on the list, so both tests are needed to keep a symbol from being
    // appended twice.
    if (h->state == LINK_NEW) {
      h->state = LINK_UNDEFINED;
      h->u.undef.first_ref = nullptr;
      if (!h->next_undefined && zelk_link_info.link_table->undefined_tail != h)
        vexa_link_append_undefined(zelk_link_info.link_table, h);
    }
  }
  // Remembers a lone source symbol for assign_symbol. "a = b" leaves b here, while "a = b + c"
  // leaves the marker; naming b twice gives the marker too.
  expld.assign_src = expld.assign_src ? static_cast<void *>(&several_sources) : static_cast<void *>(h);
  // The expression names its own target, as in "x = x + 1". Clearing assign_name makes
  // assign_symbol skip the definition before the final phase, as each pass would otherwise add 1
  // again. It is kept when x is absolute and was already assigned in this pass, because x then
  // starts afresh each time.
  if (expld.assign_name && std::strcmp(expld.assign_name, name) == 0) {
    bool keep = false;
    if (is_defined(h) && vexa_is_abs_section(h->u.def.section)) {
      definedness_entry *d = definedness_lookup(name, false);
      keep = d && d->iteration == (zelk_statement_iteration & 0xff);
    }
    if (!keep) expld.assign_name = nullptr;
  }
}

// The value of CONSTANT(NAME): false for a name that is no constant of the link.
bool constant_value(const char *name, uint64_t *value) {
  if (std::strcmp(name, "MAXPAGESIZE") == 0) {
    *value = zelk_conf.max_page_size;
    return true;
  }
  if (std::strcmp(name, "COMMONPAGESIZE") == 0) {
    *value = zelk_conf.common_page_size;
    return true;
  }
  // *value is left untouched here, so callers have to test the result before using it.
  return false;
}

void eval_name(zelk_expr_node *tree) {
  // Cleared first, so a case with no answer yet can simply break and leave the result invalid.
  expld.result.valid_p = false;
  const char *name = tree->u.name.name;
  switch (tree->code) {
    case NAME:
      if (std::strcmp(name, ".") == 0)
        new_rel_from_abs(expld.dot);
      else
        eval_symbol(tree);
      break;
    case SIZEOF_HEADERS:
      // Set before the phase test, so the use of the headers is known even while their size is
      // not.
      zelk_opts.headers_referenced = 1;
      if (expld.phase == phase_first) break;
      if (expld.phase == phase_mark) {
        new_number(0);
      } else if (zelk_output_handle && zelk_output_handle->target && zelk_output_handle->target->header_size) {
        int size = zelk_output_handle->target->header_size(zelk_output_handle, &zelk_link_info);
        // The target reports octets, and the division turns them into the address units that dot
        // counts in.
        new_number(static_cast<uint64_t>(static_cast<int64_t>(size)) / octets_per_byte(nullptr));
      } else {
        new_number(0);
      }
      break;
    // Asks without creating, so DEFINED(x) does not itself make x a reference. A symbol the script
    // assigns counts from its assignment onwards in each pass, judged by the stamp; otherwise a
    // test placed before the assignment would give 0 in the first pass and 1 in later ones. A
    // definition that an object also supplied counts at once.
    case DEFINED: {
      vexa_link_hash_entry *h = find_symbol(name, false);
      bool def = false;
      if (h && (is_defined(h) || h->state == LINK_COMMON)) {
        definedness_entry *d = h->script_defined ? definedness_lookup(name, false) : nullptr;
        def = !h->script_defined || !d || d->by_object || d->iteration == (zelk_statement_iteration & 0xff);
      }
      new_number(def ? 1 : 0);
      break;
    }
    case SIZEOF:
    case ALIGNOF:
      // In the first phase the result stays invalid. Later a section that is missing or not made
      // gives 0, and the missing one is reported in the final phase alone, when it can no longer
      // turn up.
      if (expld.phase != phase_first) {
        zelk_out_section *os = zelk_out_section_lookup(name, 0, false);
        if (!os) {
          if (expld.phase == phase_final)
            diag_print("%F%P:%pS: undefined section `%s' referenced in expression\n", tree, name);
          new_number(0);
        } else if (os->made_section) {
          vexa_section *s = os->made_section;
          if (tree->code == SIZEOF)
            new_number(s->size / octets_per_byte(s));
          else
            new_number(s->align_log2 >= 64 ? 0 : uint64_t{1} << s->align_log2);
        } else {
          new_number(0);
        }
      }
      break;
    case ADDR:
    case LOADADDR:
      if (expld.phase != phase_first) {
        zelk_out_section *os = zelk_out_section_lookup(name, 0, false);
        if (!os) {
          if (expld.phase == phase_final)
            diag_print("%F%P:%pS: undefined section `%s' referenced in expression\n", tree, name);
        } else if (tree->code == ADDR) {
          // Given as offset 0 in the section and not as a number, so the value moves with the
          // section. Until processed_vma is set the result stays invalid.
          if (os->processed_vma && os->made_section) new_rel(0, os->made_section);
        } else if (os->processed_lma && os->made_section) {
          if (os->load_base) {
            // The load address of a section is its AT expression, which may name the load
            // address of the same section (directly or through others): a loop, refused
            // rather than followed until the stack runs out.
            if (os->evaluating_load_base)
              diag_print("%F%P:%pS: the load address of section `%s' refers to itself\n", tree, name);
            os->evaluating_load_base = 1;
            eval(os->load_base);
            os->evaluating_load_base = 0;
            // The AT expression may give an offset in some section, while a load address is
            // absolute.
            if (expld.result.valid_p) make_abs();
          } else {
            new_rel(os->made_section->load_address, vexa_abs_section);
          }
        }
      }
      break;
    case ORIGIN:
    case LENGTH: {
      // A region may carry several names, so both lists are searched, and the outer loop ends at
      // the first hit. The code after the diagnostic reads r and therefore relies on a %F message
      // not returning.
      zelk_memory_region *r = nullptr;
      for (zelk_memory_region *m = zelk_region_list(); m && !r; m = m->next)
        for (zelk_region_name *n = &m->name_list; n; n = n->next)
          if (std::strcmp(n->name, name) == 0) {
            r = m;
            break;
          }
      if (!r) diag_print("%F%P:%pS: undefined MEMORY region `%s' referenced in expression\n", tree, name);
      if (tree->code == LENGTH)
        new_number(r->length);
      else
        new_rel_from_abs(r->origin);
      break;
    }
    case CONSTANT: {
      uint64_t value = 0;
      if (constant_value(name, &value))
        new_number(value);
      else
        diag_print("%F%P:%pS: unknown constant `%s' referenced in expression\n", tree, name);
      break;
    }
    default: internal_assert_fail("zelk/zelkexp", __LINE__);
  }
}

// ---------------------------------------------------------------------------------------
// Data-segment alignment
// ---------------------------------------------------------------------------------------

bool dataseg_usable() { return expld.phase != phase_first && vexa_is_abs_section(expld.section); }

// Chooses where the data segment starts, depending on how far the layout has got. The first usable
// evaluation records a base and the page sizes; once the phase is an adjusting one, the same tree
// gives the revised address. ds.relro is set even when no value can be given yet.
void eval_dataseg_align(uint64_t maxpage, uint64_t commonpage) {
  zelk_dataseg &ds = expld.dataseg;
  ds.relro = 1;
  if (!dataseg_usable()) {
    expld.result.valid_p = false;
    return;
  }
  uint64_t &r = expld.result.value;
  r = align_n(expld.dot, maxpage);
  if (ds.phase == dataseg_relro_adjust) {
    // The base has been chosen outside this function by now, and recomputing it from dot would
    // undo that choice.
    r = ds.base;
  } else if (ds.phase == dataseg_adjust) {
    // Keeps the offset within the maximum page, rounded up to a common page. With dot 0x12345,
    // maxpage 0x10000 and commonpage 0x1000, 0x20000 plus (0x13344 & 0xf000) gives 0x23000.
    if (commonpage < maxpage) r += (expld.dot + commonpage - 1) & (maxpage - commonpage);
  } else {
    // Goes to the next maximum page but keeps dot's offset in it: 0x12345 becomes 0x20000 + 0x2345
    // = 0x22345, with a maxpage of 0x10000.
    r += expld.dot & (maxpage ? maxpage - 1 : 0);
    if (ds.phase == dataseg_done) {
    } else if (ds.phase == dataseg_none) {
      // Only the first evaluation from dataseg_none opens the segment. A further one before the
      // phase is moved on gives an invalid result, so two segments cannot share this state.
      ds.phase = dataseg_align_seen;
      ds.base = r;
      ds.pagesize = commonpage;
      ds.maxpagesize = maxpage;
      ds.relro_end = 0;
    } else {
      expld.result.valid_p = false;
    }
  }
}

// exp is the left operand, offset the right one.
void eval_dataseg_relro_end(uint64_t exp, uint64_t offset) {
  // Marks the end of the read-only-after-relocation range. Its value is exp, except in the relro
  // adjusting phase, where it may be moved up so that exp + offset falls on a page boundary.
  zelk_dataseg &ds = expld.dataseg;
  ds.relro = 2;
  if (!dataseg_usable()) {
    expld.result.valid_p = false;
    return;
  }
  ds.relro_offset = offset;
  uint64_t &r = expld.result.value;
  if (ds.phase == dataseg_align_seen || ds.phase == dataseg_relro_adjust) {
    ds.relro_end = exp + offset;
    r = exp;
    // With pagesize 0x1000, exp 0x23e20 and offset 0x10, the end 0x23e30 goes up to 0x24000 and
    // the result becomes 0x23ff0. A pagesize of 0 skips this, which also protects the remainder.
    if (ds.phase == dataseg_relro_adjust && ds.pagesize && ds.relro_end % ds.pagesize != 0) {
      ds.relro_end = align_n(ds.relro_end, ds.pagesize);
      r = ds.relro_end - offset;
    }
    // The step is taken from dataseg_align_seen alone, so repeating the evaluation while adjusting
    // does not set the phase back.
    if (ds.phase == dataseg_align_seen) ds.phase = dataseg_relro_seen;
  } else if (ds.phase == dataseg_adjust || ds.phase == dataseg_done) {
    r = exp;
  } else {
    expld.result.valid_p = false;
  }
}

// ---------------------------------------------------------------------------------------
// Operators
// ---------------------------------------------------------------------------------------

void eval_unary(zelk_expr_node *tree) {
  eval(tree->u.unary.child);
  if (!expld.result.valid_p) return;
  // An alias of the stored result: the plain operators change the number in place and leave its
  // section as the operand had it.
  uint64_t &v = expld.result.value;
  switch (tree->code) {
    case '!': v = v == 0; break;
    case '-': v = uint64_t{0} - v; break;
    case '~': v = ~v; break;
    case ALIGN_K:
      if (expld.phase != phase_first)
        new_rel_from_abs(align_n(expld.dot, v));
      else
        expld.result.valid_p = false;
      break;
    case NEXT:
      if (expld.phase != phase_first) {
        // The same rounding as ALIGN, but the result stays absolute instead of becoming an offset.
        make_abs();
        v = align_n(expld.dot, v);
      } else {
        expld.result.valid_p = false;
      }
      break;
    case ABSOLUTE:
      make_abs();
      // Without this, a symbol assigned from ABSOLUTE(.) would still look like one taken from dot,
      // and could be tied to a section when definitions are finalized.
      expld.rel_from_abs = false;
      break;
    case LOG2CEIL: new_number(static_cast<uint64_t>(log2ceil(v))); break;
    case DATA_SEGMENT_END: {
      zelk_dataseg &ds = expld.dataseg;
      // Closes the segment once and records its end. In the adjusting and done phases the operand
      // just passes through, and in the remaining phases the result is invalid.
      if (ds.phase == dataseg_align_seen || ds.phase == dataseg_relro_seen) {
        ds.phase = dataseg_end_seen;
        ds.end = v;
      } else if (ds.phase != dataseg_relro_adjust && ds.phase != dataseg_adjust && ds.phase != dataseg_done) {
        expld.result.valid_p = false;
      }
      break;
    }
    default: internal_assert_fail("zelk/zelkexp", __LINE__);
  }
}

void eval_binary(zelk_expr_node *tree) {
  eval(tree->u.binary.lhs);
  // A copy is needed because evaluating the right operand overwrites expld.result.
  zelk_expr_result lhs = expld.result;
  if (tree->code == SEGMENT_START) {
    // The right operand names the segment.
    const char *segment = tree->u.binary.rhs->u.name.name;
    if (!lhs.valid_p) return;
    for (zelk_segment *seg = zelk_segment_list; seg; seg = seg->next) {
      if (std::strcmp(seg->name, segment) != 0) continue;
      // The used flag limits the warning to the first evaluation, as the same tree is evaluated
      // again in later passes.
      if (!seg->used && zelk_conf.demand_paged && zelk_conf.max_page_size &&
          seg->value % zelk_conf.max_page_size != 0)
        diag_print("%P: warning: address of `%s' isn't multiple of maximum page size\n", segment);
      seg->used = 1;
      lhs.value = seg->value;
      break;
    }
    // Either the operand's default or the address set for the segment ends up here, and both are
    // taken as addresses, so the result is an offset in the current section.
    new_rel_from_abs(lhs.value);
    return;
  }
  if (!lhs.valid_p) {
    // The right side is evaluated although the answer is already lost, so that the symbols it
    // names are still looked up and recorded as references.
    eval(tree->u.binary.rhs);
    expld.result.valid_p = false;
    return;
  }
  eval(tree->u.binary.rhs);
  if (!expld.result.valid_p) return;
  // Brings the operands to a common base. Offset 0x10 at 0x1000 and offset 0x20 at 0x2000 become
  // 0x1010 and 0x2020, both absolute. If one operand is a plain number, no value changes and the
  // result takes the section of the other.
  if (lhs.section != expld.result.section) {
    if (lhs.section && expld.result.section) {
      make_abs();
      lhs.value += lhs.section->address;
      lhs.section = vexa_abs_section;
    } else if (!expld.result.section) {
      expld.result.section = lhs.section;
      lhs.section = nullptr;
    }
  }
  // b is the stored result itself, so assigning to it finishes the operation, while a is a copy
  // that stays intact.
  uint64_t a = lhs.value, &b = expld.result.value;
  switch (tree->code) {
    case '+': b = a + b; arith_result_section(lhs); break;
    case '-': b = a - b; arith_result_section(lhs); break;
    case '*': b = a * b; arith_result_section(lhs); break;
    // Shift counts are cut to 0..63, as C++ leaves a shift by 64 or more undefined; a count of 65
    // therefore shifts by 1.
    case LSHIFT: b = a << (b & 63); arith_result_section(lhs); break;
    case RSHIFT: b = a >> (b & 63); arith_result_section(lhs); break;
    case '&': b = a & b; arith_result_section(lhs); break;
    case '^': b = a ^ b; arith_result_section(lhs); break;
    case '|': b = a | b; arith_result_section(lhs); break;
    case '/':
    case '%':
      if (b != 0) {
        // Division and remainder are signed, so -8 / 2 gives -4. Dividing the smallest 64-bit
        // number by -1 would overflow, hence the separate branch.
        int64_t x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
        // The one quotient that does not fit stays the dividend; its remainder is 0.
        if (y == -1)
          b = tree->code == '/' ? uint64_t{0} - a : 0;
        else
          b = static_cast<uint64_t>(tree->code == '/' ? x / y : x % y);
      } else if (expld.phase != phase_mark) {
        diag_print(tree->code == '/' ? "%F%P:%pS / by zero\n" : "%F%P:%pS %% by zero\n", tree->u.binary.rhs);
      }
      arith_result_section(lhs);
      break;
    // Comparisons are unsigned and give a plain number, 1 or 0: -1 > 0 is true, because -1 is the
    // largest 64-bit value.
    case EQ: new_number(a == b); break;
    case NE: new_number(a != b); break;
    case '<': new_number(a < b); break;
    case '>': new_number(a > b); break;
    case LE: new_number(a <= b); break;
    case GE: new_number(a >= b); break;
    case ANDAND: new_number(a && b); break;
    case OROR: new_number(a || b); break;
    case MAX_K:
      if (a > b) b = a;
      break;
    case MIN_K:
      if (a < b) b = a;
      break;
    case ALIGN_K: b = align_n(a, b); break;
    case DATA_SEGMENT_ALIGN: eval_dataseg_align(a, b); break;
    case DATA_SEGMENT_RELRO_END: eval_dataseg_relro_end(a, b); break;
    default: internal_assert_fail("zelk/zelkexp", __LINE__);
  }
}

// Whether a source tree is the number v, a script symbol assigned v in the absolute
// section in this pass, ". + 0" or ". + such a symbol", or "ALIGN(. != 0 ? x : 1)".
bool is_value(const zelk_expr_node *t, uint64_t v) {
  return t->node_class == NODE_VALUE && t->u.value.value == v;
}

bool is_sym_value(const zelk_expr_node *t, uint64_t v) {
  if (t->node_class != NODE_NAME || t->code != NAME) return false;
  definedness_entry *d = definedness_lookup(t->u.name.name, false);
  // A value left from an earlier pass does not count, since the assignment in this pass may still
  // change it.
  if (!d || d->iteration != (zelk_statement_iteration & 0xff)) return false;
  vexa_link_hash_entry *h = find_symbol(t->u.name.name, false);
  return h && h->state == LINK_DEFINED && vexa_is_abs_section(h->u.def.section) && h->u.def.value == v;
}

bool is_dot(const zelk_expr_node *t) {
  return t->node_class == NODE_NAME && t->code == NAME && std::strcmp(t->u.name.name, ".") == 0;
}

bool is_dot_plus_0(const zelk_expr_node *t) {
  return t->node_class == NODE_BINARY && t->code == '+' && is_dot(t->u.binary.lhs) &&
         (is_value(t->u.binary.rhs, 0) || is_sym_value(t->u.binary.rhs, 0));
}

bool is_align_conditional(const zelk_expr_node *t) {
  if (t->node_class != NODE_UNARY || t->code != ALIGN_K || !t->u.unary.child) return false;
  // The middle operand is not examined: at dot 0 the condition picks the last one, 1, so an empty
  // section stays empty whatever the other alignment is.
  const zelk_expr_node *c = t->u.unary.child;
  if (c->node_class != NODE_TERNARY) return false;
  const zelk_expr_node *cond = c->u.ternary.cond;
  return cond->node_class == NODE_BINARY && cond->code == NE && is_dot(cond->u.binary.lhs) &&
         is_value(cond->u.binary.rhs, 0) && is_value(c->u.ternary.rhs, 1);
}

// Evaluates the right side and moves dot, both in expld and through dotp in the caller's copy. In
// the first phase nothing is laid out yet, so the assignment is passed over.
void assign_dot(zelk_expr_node *tree) {
  if (tree->node_class == NODE_PROVIDE)
    diag_print("%F%P:%pS can not PROVIDE assignment to location counter\n", tree);
  if (expld.phase == phase_first) {
    expld.result.valid_p = false;
    return;
  }
  // Lets eval_symbol refuse an undefined name at once, as a dot without a value would upset what
  // is placed after it.
  expld.assigning_to_dot = true;
  eval(tree->u.assign.src);
  expld.assigning_to_dot = false;
  zelk_expr_node *src = tree->u.assign.src;
  // A section in which the script moves dot is kept by garbage collection, since it asks for space
  // that no input accounts for. Exempt are assignments that leave an empty section empty, such as
  // ". = 0", ". = . + 0" and ". = ALIGN(. != 0 ? 8 : 1)".
  if (expld.phase == phase_mark && !vexa_is_abs_section(expld.section) && !vexa_is_und_section(expld.section)) {
    if (!(expld.result.valid_p && expld.result.value == 0 &&
          (is_value(src, 0) || is_sym_value(src, 0) || is_dot_plus_0(src) || is_align_conditional(src))))
      expld.section->flags |= GC_KEEP;
  }
  if (!expld.result.valid_p || vexa_is_und_section(expld.section)) {
    if (expld.phase != phase_mark) diag_print("%F%P:%pS invalid assignment to location counter\n", tree);
    return;
  }
  // The write through dotp below relies on this fatal message not returning.
  if (!expld.dotp) diag_print("%F%P:%pS assignment to location counter invalid outside of SECTIONS\n", tree);
  // In later phases a section's contents are already laid out, so dot inside it is not moved again
  // by this code.
  if (expld.phase <= phase_allocating || vexa_is_abs_section(expld.section)) {
    // A value without a section counts from the current one: ". = 0x10" in a section at 0x1000
    // moves dot to 0x1010.
    uint64_t next = expld.result.value + (expld.result.section ? expld.result.section->address
                                                                : expld.section->address);
    // Arithmetic on addresses wraps: a dot taken below the section's start (". = . - N" past
    // it) comes out as a move forward by nearly the whole address space. A move of more than
    // half of it is that wrap, and is refused here rather than sized into a section that no
    // segment holds and no file can.
    const bool backwards = next < expld.dot || static_cast<int64_t>(next - expld.dot) < 0;
    // Going back is refused inside an output section alone. In the absolute section, between
    // output sections, the script may set dot to a lower address.
    if (backwards && !vexa_is_abs_section(expld.section))
      diag_print("%F%P:%pS cannot move location counter backwards (from %V to %V)\n", tree, expld.dot, next);
    expld.dot = next;
    *expld.dotp = next;
  }
}

// Evaluates the right side first and then decides whether and how the symbol is defined. The order
// matters: eval_symbol uses assign_name and assign_src to report a self-reference and a lone
// source.
void assign_symbol(zelk_expr_node *tree) {
  const char *name = tree->u.assign.dst;
  vexa_link_hash_entry *h = nullptr;
  if (tree->node_class == NODE_PROVIDE) {
    // PROVIDE defines a name that is already in the table without a definition, or with one the
    // linker made. A name nobody mentioned is not created, and one with any other definition is
    // left alone.
    h = find_symbol(name, false);
    if (!h || !(h->state == LINK_NEW || h->state == LINK_UNDEFINED || h->state == LINK_UNDEFINED_WEAK ||
                h->linker_defined))
      return;
  }
  expld.assign_name = name;
  expld.assign_src = nullptr;
  eval(tree->u.assign.src);
  // eval_symbol cleared the name because the expression refers to its own target. In the final and
  // fixed phases the assignment goes ahead all the same.
  if (expld.phase != phase_final && expld.phase != phase_fixed && !expld.assign_name) {
    expld.assign_name = nullptr;
    return;
  }
  // From the second pass on the symbol is defined by this very assignment, so the PROVIDE test
  // would refuse it. The changed class skips that test and lets later passes update the value.
  if (tree->node_class == NODE_PROVIDE) tree->node_class = NODE_PROVIDED;
  if (!h) {
    if (!zelk_output_handle || !zelk_link_info.link_table) {
      expld.assign_name = nullptr;
      return;
    }
    h = find_symbol(name, true);
    if (!h) diag_print("%F%P:%s: hash creation failed\n", name);
  }
  // A plain number takes the current section, so "x = 4" inside an output section puts x 4 past
  // its start, while outside it stays absolute.
  if (expld.result.valid_p && !expld.result.section) expld.result.section = expld.section;
  if (!expld.result.valid_p) {
    // A symbol that already has some state keeps it when the value is not known yet; a new one
    // gets 0 in the current section until a pass can do better.
    if (h->state != LINK_NEW) {
      if (expld.phase != phase_fixed) expld.assign_name = nullptr;
      return;
    }
    new_rel(0, expld.section);
  }
  definedness_entry *d = definedness_lookup(name, true);
  if (d) {
    // Has to come before script_defined is set further down: a definition the script did not make
    // can be told apart only until then.
    if ((is_defined(h) || h->state == LINK_COMMON) && !h->script_defined) d->by_object = 1;
    d->iteration = zelk_statement_iteration & 0xff;
    d->final_sec = vexa_abs_section;
  }
  // "x = ." outside an output section gives an absolute value taken from dot. The section found
  // for dot is remembered, and zelk_definedness_finalize later makes x relative to it.
  if (expld.phase == phase_final && expld.rel_from_abs && vexa_is_abs_section(expld.result.section) && d)
    d->final_sec = zelk_section_for_dot();
  // Addresses are settled in this phase, so the symbol is not rewritten; its existing value
  // becomes the result instead.
  if (expld.phase == phase_fixed) {
    if (is_defined(h)) {
      expld.result.value = h->u.def.value;
      expld.result.section = h->u.def.section;
    }
    return;
  }
  h->state = LINK_DEFINED;
  h->u.def.section = expld.result.section;
  vexa_section_note_definition(expld.result.section);
  h->u.def.value = expld.result.value;
  // Counted before the flag is set, so a symbol assigned in many passes adds one to the total.
  if (!h->script_defined) ++zelk_link_info.script_definitions;
  h->script_defined = 1;
  if (tree->line == 0) h->linker_defined = 1;
  if (tree->u.assign.hidden && zelk_output_handle->target->localize_symbol)
    zelk_output_handle->target->localize_symbol(zelk_output_handle, &zelk_link_info, h);
  // With one source symbol, "a = b" passes b's kind on to a, and b counts as really referenced.
  // The marker for several sources is no symbol and must not be cast to one.
  if (expld.assign_src && expld.assign_src != &several_sources) {
    auto *src = static_cast<vexa_link_hash_entry *>(expld.assign_src);
    if (zelk_output_handle->target->copy_symbol_kind)
      zelk_output_handle->target->copy_symbol_kind(zelk_output_handle, h, src);
    src->ref_regular_real = 1;
  }
  expld.assign_name = nullptr;
}

// Dispatches on the node class and leaves the answer in expld.result. The result starts invalid,
// so a null tree, or a branch with nothing to say yet, reports "no value" without further work.
void eval(zelk_expr_node *tree) {
  expld.result.valid_p = false;
  if (!tree) return;
  switch (tree->node_class) {
    case NODE_VALUE: {
      // A literal is a plain number, except in the absolute section without plain_numbers, where
      // it counts as an address.
      bool abs = vexa_is_abs_section(expld.section) && !zelk_conf.plain_numbers;
      new_rel(tree->u.value.value, abs ? vexa_abs_section : nullptr);
      expld.result.str = tree->u.value.str;
      break;
    }
    case NODE_REL:
      // The section's place in the output is not known in the first phase, so the result stays
      // invalid there.
      if (expld.phase != phase_first) {
        vexa_section *s = tree->u.rel.section;
        new_rel(tree->u.rel.value + s->offset_in_output, s->out_section);
      }
      break;
    case NODE_ASSERT:
      eval(tree->u.assert_s.child);
      // Earlier values may still change, so a zero counts as a failed assertion in the final phase
      // alone. An invalid result does not trigger the message.
      if (expld.phase == phase_final && expld.result.valid_p && expld.result.value == 0)
        diag_print("%X%P: %s\n", tree->u.assert_s.message);
      break;
    case NODE_UNARY: eval_unary(tree); break;
    case NODE_BINARY: eval_binary(tree); break;
    case NODE_TERNARY: {
      // Symbols in the condition are not sources of the value: "a = DEFINED(x) ? b : 0" should
      // still see b alone. The saved pointer is put back before an arm is evaluated.
      void *saved = expld.assign_src;
      eval(tree->u.ternary.cond);
      expld.assign_src = saved;
      // Only the chosen arm is evaluated, so an undefined symbol in the other one does no harm;
      // with an unknown condition neither arm is.
      if (expld.result.valid_p) eval(expld.result.value ? tree->u.ternary.lhs : tree->u.ternary.rhs);
      break;
    }
    case NODE_NAME: eval_name(tree); break;
    case NODE_ASSIGN:
    case NODE_PROVIDE:
    case NODE_PROVIDED:
      if (std::strcmp(tree->u.assign.dst, ".") == 0)
        assign_dot(tree);
      else
        assign_symbol(tree);
      break;
    default: internal_assert_fail("zelk/zelkexp", __LINE__);
  }
}

// Falls back to stderr and stores that choice in zelk_map_file, so later users of the map stream
// get it too.
FILE *print_stream() {
  if (!zelk_map_file) zelk_map_file = stderr;
  return zelk_map_file;
}

struct token_word {
  int code;
  const char *word;
};
// Codes that spell themselves, such as '+', are absent; zelk_expr_print_token prints those as
// characters.
constexpr token_word token_table[] = {
    {INT, "int"}, {NAME, "NAME"}, {PLUSEQ, "+="}, {MINUSEQ, "-="}, {MULTEQ, "*="}, {DIVEQ, "/="},
    {LSHIFTEQ, "<<="}, {RSHIFTEQ, ">>="}, {ANDEQ, "&="}, {OREQ, "|="}, {OROR, "||"}, {ANDAND, "&&"},
    {EQ, "=="}, {NE, "!="}, {LE, "<="}, {GE, ">="}, {LSHIFT, "<<"}, {RSHIFT, ">>"}, {LOG2CEIL, "LOG2CEIL"},
    {ALIGN_K, "ALIGN"}, {BLOCK, "BLOCK"}, {QUAD, "QUAD"}, {SQUAD, "SQUAD"}, {LONG, "LONG"}, {SHORT, "SHORT"},
    {BYTE, "BYTE"}, {SECTIONS, "SECTIONS"}, {SIZEOF_HEADERS, "SIZEOF_HEADERS"}, {MEMORY, "MEMORY"},
    {DEFINED, "DEFINED"}, {TARGET_K, "TARGET"}, {SEARCH_DIR, "SEARCH_DIR"}, {MAP, "MAP"}, {ENTRY, "ENTRY"},
    {NEXT, "NEXT"}, {ALIGNOF, "ALIGNOF"}, {SIZEOF, "SIZEOF"}, {ADDR, "ADDR"}, {LOADADDR, "LOADADDR"},
    {CONSTANT, "CONSTANT"}, {ABSOLUTE, "ABSOLUTE"}, {MAX_K, "MAX"}, {MIN_K, "MIN"}, {ASSERT_K, "ASSERT"},
    {REL, "relocatable"}, {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
    {DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END"}, {DATA_SEGMENT_END, "DATA_SEGMENT_END"},
    {ORIGIN, "ORIGIN"}, {LENGTH, "LENGTH"}, {SEGMENT_START, "SEGMENT_START"},
};
// Adding or removing a word fails the build until this count is changed as well.
static_assert(sizeof token_table / sizeof token_table[0] == 51);

}  // namespace

// ---------------------------------------------------------------------------------------
// Constructors
// ---------------------------------------------------------------------------------------

zelk_expr_node *zelk_expr_int(uint64_t value) { return zelk_expr_big_int(value, nullptr); }

// str keeps the digits as written, which zelk_expr_get_fill needs to see leading zeros and lengths
// beyond 64 bits. The pointer itself is stored, so the text must outlive the tree.
zelk_expr_node *zelk_expr_big_int(uint64_t value, const char *str) {
  zelk_expr_node *n = new_node(INT, NODE_VALUE, 1);
  position_from_scanner(n);
  n->u.value.value = value;
  n->u.value.str = str;
  return n;
}

zelk_expr_node *zelk_expr_rel(vexa_section *section, uint64_t value) {
  zelk_expr_node *n = new_node(REL, NODE_REL, 1);
  position_from_scanner(n);
  n->u.rel.section = section;
  n->u.rel.value = value;
  return n;
}

// Builds the node and folds it when both operands are numbers. The DATA_SEGMENT operators are left
// alone because they depend on dot and change expld.dataseg, which must not happen at parse time.
zelk_expr_node *zelk_expr_binary(int code, zelk_expr_node *lhs, zelk_expr_node *rhs) {
  int d = depth_of(lhs) > depth_of(rhs) ? depth_of(lhs) : depth_of(rhs);
  zelk_expr_node *n = new_node(code, NODE_BINARY, d + 1);
  position_from(n, lhs);
  n->u.binary.lhs = lhs;
  n->u.binary.rhs = rhs;
  if (lhs && rhs && lhs->node_class == NODE_VALUE && rhs->node_class == NODE_VALUE && code != DATA_SEGMENT_ALIGN &&
      code != DATA_SEGMENT_RELRO_END && code != ALIGN_K)
    fold(n);
  return n;
}

// Folding needs all three operands to be numbers, even though just one arm would be used.
zelk_expr_node *zelk_expr_ternary(int code, zelk_expr_node *cond, zelk_expr_node *lhs, zelk_expr_node *rhs) {
  int d = depth_of(cond);
  if (depth_of(lhs) > d) d = depth_of(lhs);
  if (depth_of(rhs) > d) d = depth_of(rhs);
  zelk_expr_node *n = new_node(code, NODE_TERNARY, d + 1);
  position_from(n, cond);
  n->u.ternary.cond = cond;
  n->u.ternary.lhs = lhs;
  n->u.ternary.rhs = rhs;
  if (cond && lhs && rhs && cond->node_class == NODE_VALUE && lhs->node_class == NODE_VALUE &&
      rhs->node_class == NODE_VALUE)
    fold(n);
  return n;
}

zelk_expr_node *zelk_expr_unary(int code, zelk_expr_node *child) {
  zelk_expr_node *n = new_node(code, NODE_UNARY, depth_of(child) + 1);
  position_from(n, child);
  n->u.unary.child = child;
  // The excluded operators depend on dot, on the segment state or on the section at evaluation
  // time, so a value computed while parsing would be wrong or lose its meaning.
  if (child && child->node_class == NODE_VALUE && code != ALIGN_K && code != NEXT && code != ABSOLUTE &&
      code != DATA_SEGMENT_END)
    fold(n);
  return n;
}

zelk_expr_node *zelk_expr_name(int code, const char *name) {
  zelk_expr_node *n = new_node(code, NODE_NAME, 1);
  position_from_scanner(n);
  n->u.name.name = name;
  return n;
}

namespace {
// Assignments are not folded, since evaluating one has effects. dst is kept as a pointer, so the
// name must live as long as the tree.
zelk_expr_node *assignment_node(int node_class, const char *dst, zelk_expr_node *src, int hidden) {
  zelk_expr_node *n = new_node('=', node_class, depth_of(src) + 1);
  position_from(n, src);
  n->u.assign.dst = dst;
  n->u.assign.src = src;
  n->u.assign.hidden = hidden;
  return n;
}
}  // namespace

zelk_expr_node *zelk_expr_assign(const char *dst, zelk_expr_node *src, int hidden) {
  return assignment_node(NODE_ASSIGN, dst, src, hidden);
}

zelk_expr_node *zelk_expr_defsym(const char *dst, zelk_expr_node *src) {
  return assignment_node(NODE_ASSIGN, dst, src, 0);
}

// The node starts as NODE_PROVIDE, and assign_symbol turns it into NODE_PROVIDED when the
// definition is taken up.
zelk_expr_node *zelk_expr_provide(const char *dst, zelk_expr_node *src, int hidden) {
  return assignment_node(NODE_PROVIDE, dst, src, hidden);
}

zelk_expr_node *zelk_expr_assert(zelk_expr_node *exp, const char *message) {
  zelk_expr_node *n = new_node(ASSERT_K, NODE_ASSERT, depth_of(exp) + 1);
  position_from(n, exp);
  n->u.assert_s.child = exp;
  n->u.assert_s.message = message;
  return n;
}

// ---------------------------------------------------------------------------------------
// Evaluation entry points
// ---------------------------------------------------------------------------------------

void zelk_expr_eval_in_section(zelk_expr_node *tree, vexa_section *section, uint64_t *dotp) {
  // rel_from_abs is cleared for each top-level evaluation, since one left from an earlier tree
  // would mislead assign_symbol. A null dotp reads dot as 0 and makes an assignment to dot an
  // error.
  expld.rel_from_abs = false;
  expld.dot = dotp ? *dotp : 0;
  expld.dotp = dotp;
  expld.section = section;
  eval(tree);
}

// Evaluates as if outside any output section with dot at 0, which suits constants and options but
// not trees that depend on the current position.
void zelk_expr_eval_no_dot(zelk_expr_node *tree) {
  expld.rel_from_abs = false;
  expld.dot = 0;
  expld.dotp = nullptr;
  expld.section = vexa_abs_section;
  eval(tree);
}

// Returns the bare value, which is an offset if the result has a section; zelk_expr_get_abs adds
// the address. A null what silences the complaint, and def is returned both then and for a null
// tree.
uint64_t zelk_expr_get_value(zelk_expr_node *tree, uint64_t def, const char *what) {
  if (!tree) return def;
  zelk_expr_eval_no_dot(tree);
  if (expld.result.valid_p) return expld.result.value;
  if (what && expld.phase != phase_mark) diag_print("%F%P:%pS: nonconstant expression for %s\n", tree, what);
  return def;
}

// Gives an alignment as a power, rounded up: 16 gives 4 and 24 gives 5. -1 stands for "none given"
// or "not known".
int zelk_expr_get_power(zelk_expr_node *tree, const char *what) {
  if (!tree) return -1;
  zelk_expr_eval_no_dot(tree);
  if (!expld.result.valid_p) {
    if (what && expld.phase != phase_mark) diag_print("%F%P:%pS: nonconstant expression for %s\n", tree, what);
    return -1;
  }
  // All ones also means "none". The test has to come first, as the range check below would refuse
  // that value.
  if (expld.result.value == ~uint64_t{0}) return -1;
  // No address of 64 bits has an alignment above 2^63.
  if (expld.result.value > (uint64_t{1} << 63))
    diag_print("%F%P:%pS: %s is too large\n", tree, what != nullptr ? what : "alignment");
  return log2ceil(expld.result.value);
}

uint64_t zelk_expr_get_abs(zelk_expr_node *tree, uint64_t def, const char *what) {
  if (!tree) return def;
  zelk_expr_eval_no_dot(tree);
  if (expld.result.valid_p) {
    uint64_t v = expld.result.value;
    // Offset 0x40 in a section at 0x1000 is returned as 0x1040; a plain number is returned
    // unchanged.
    if (expld.result.section) v += expld.result.section->address;
    return v;
  }
  if (what && expld.phase != phase_mark) diag_print("%F%P:%pS: nonconstant expression for %s\n", tree, what);
  return def;
}

// The pattern's length follows from how it was written: digits with a text give as many bytes as
// they need, and a computed value gives 4. The result is a fresh allocation unless def is
// returned.
zelk_fill_pattern *zelk_expr_get_fill(zelk_expr_node *tree, zelk_fill_pattern *def, const char *what) {
  if (!tree) return def;
  zelk_expr_eval_no_dot(tree);
  if (!expld.result.valid_p) {
    if (what && expld.phase != phase_mark) diag_print("%F%P:%pS: nonconstant expression for %s\n", tree, what);
    return def;
  }
  const char *str = expld.result.str;
  if (str && *str) {
    size_t len = std::strlen(str);
    // Two digits make a byte, rounded up, so 3 digits need 2 bytes.
    size_t bytes = (len + 1) / 2;
    auto *fill = static_cast<zelk_fill_pattern *>(zelk_stmt_alloc(sizeof(zelk_fill_pattern) + bytes));
    fill->size = bytes;
    std::memset(fill->data, 0, bytes);
    // An odd count puts the first digit alone in the first byte.
    size_t nibble = (len & 1) ? 1 : 0;
    // "abc" starts at nibble 1, so a goes into the low half of the first byte, and b and c fill
    // the second: 0a bc. The text must hold hex digits alone, as other characters are not checked
    // for.
    for (size_t i = 0; i < len; ++i, ++nibble) {
      char c = str[i];
      unsigned v = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                                                   : unsigned(c - 'A' + 10);
      fill->data[nibble / 2] = static_cast<uint8_t>(fill->data[nibble / 2] | ((nibble & 1) ? v : v << 4));
    }
    return fill;
  }
  auto *fill = static_cast<zelk_fill_pattern *>(zelk_stmt_alloc(sizeof(zelk_fill_pattern) + 4));
  fill->size = 4;
  // The low 32 bits are stored with the highest byte first whatever the output's byte order: 0x90
  // becomes 00 00 00 90. Higher bits are dropped.
  uint64_t v = expld.result.value;
  fill->data[0] = static_cast<uint8_t>(v >> 24);
  fill->data[1] = static_cast<uint8_t>(v >> 16);
  fill->data[2] = static_cast<uint8_t>(v >> 8);
  fill->data[3] = static_cast<uint8_t>(v);
  return fill;
}

// ---------------------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------------------

void zelk_expr_print_token(int code, int infix) {
  FILE *out = print_stream();
  if (infix) std::fputc(' ', out);
  bool found = false;
  for (const token_word &t : token_table)
    if (t.code == code) {
      std::fputs(t.word, out);
      found = true;
      break;
    }
  if (!found) {
    // Operators such as '+' use their character as code and print as themselves; a larger code
    // missing from the table is shown as a number.
    if (code <= 126)
      std::fputc(code, out);
    else
      std::fprintf(out, "<code %d>", code);
  }
  if (infix) std::fputc(' ', out);
}

// Writes the tree back in script form. Folded parts appear as their value, since their operators
// are gone, and other binary operators get brackets so that the grouping is explicit without
// knowledge of precedence.
void zelk_expr_print(zelk_expr_node *tree) {
  FILE *out = print_stream();
  if (!tree) {
    std::fputs("NULL TREE\n", out);
    return;
  }
  switch (tree->node_class) {
    case NODE_VALUE: file_print(out, "0x%v", tree->u.value.value); break;
    case NODE_REL: {
      vexa_section *s = tree->u.rel.section;
      if (s->owner) file_print(out, "%pB:", s->owner);
      file_print(out, "%s+0x%v", s->name, tree->u.rel.value);
      break;
    }
    case NODE_ASSIGN:
      // Names and texts of the script are shown as the link shows every name it did not write.
      file_print(out, "%s", tree->u.assign.dst);
      zelk_expr_print_token(tree->code, 1);
      zelk_expr_print(tree->u.assign.src);
      break;
    case NODE_PROVIDE:
    case NODE_PROVIDED:
      file_print(out, "PROVIDE (%s = ", tree->u.assign.dst);
      zelk_expr_print(tree->u.assign.src);
      std::fputs(")", out);
      break;
    case NODE_BINARY:
      switch (tree->code) {
        case ALIGN_K: case DATA_SEGMENT_ALIGN: case DATA_SEGMENT_RELRO_END: case MAX_K: case MIN_K:
          zelk_expr_print_token(tree->code, 0);
          std::fputs(" (", out);
          zelk_expr_print(tree->u.binary.lhs);
          std::fputs(", ", out);
          zelk_expr_print(tree->u.binary.rhs);
          std::fputs(")", out);
          break;
        case SEGMENT_START:
          zelk_expr_print_token(tree->code, 0);
          // The tree holds the default on the left and the segment name on the right, the reverse
          // of the script's order, so they are printed swapped.
          file_print(out, " (\"%s\", ", tree->u.binary.rhs->u.name.name);
          zelk_expr_print(tree->u.binary.lhs);
          std::fputs(")", out);
          break;
        default:
          std::fputs("(", out);
          zelk_expr_print(tree->u.binary.lhs);
          zelk_expr_print_token(tree->code, 1);
          zelk_expr_print(tree->u.binary.rhs);
          std::fputs(")", out);
      }
      break;
    case NODE_TERNARY:
      zelk_expr_print(tree->u.ternary.cond);
      std::fputs("?", out);
      zelk_expr_print(tree->u.ternary.lhs);
      std::fputs(":", out);
      zelk_expr_print(tree->u.ternary.rhs);
      break;
    case NODE_UNARY:
      zelk_expr_print_token(tree->code, 0);
      if (tree->u.unary.child) {
        std::fputs(" (", out);
        zelk_expr_print(tree->u.unary.child);
        std::fputs(")", out);
      }
      break;
    case NODE_ASSERT:
      std::fputs("ASSERT (", out);
      zelk_expr_print(tree->u.assert_s.child);
      file_print(out, ", %s)", tree->u.assert_s.message);
      break;
    case NODE_NAME:
      if (tree->code == NAME) {
        file_print(out, "%s", tree->u.name.name);
      } else {
        zelk_expr_print_token(tree->code, 0);
        if (tree->u.name.name) file_print(out, " (%s)", tree->u.name.name);
      }
      break;
    default: internal_assert_fail("zelk/zelkexp", __LINE__);
  }
}

// ---------------------------------------------------------------------------------------
// Definedness
// ---------------------------------------------------------------------------------------

void zelk_definedness_init() {
  // Repeated calls keep the table and the entries already in it.
  if (definedness_ready) return;
  if (!vexa_hash_table_init_with_size(&definedness, definedness_new, sizeof(definedness_entry), 13))
    diag_print("%F%P: can not create hash table: %E\n");
  definedness_ready = true;
}

namespace {
bool finalize_one(vexa_hash_entry *entry, void *) {
  auto *d = reinterpret_cast<definedness_entry *>(entry);
  // assign_symbol stores the absolute section when there is nothing to move, so just the entries
  // given a real section in the final phase go further.
  if (d->final_sec && !vexa_is_abs_section(d->final_sec)) {
    vexa_link_hash_entry *h = find_symbol(entry->key, false);
    if (h && is_defined(h) && vexa_is_abs_section(h->u.def.section)) {
      // Keeps the address but changes its base: 0x11000 with a section at 0x10000 becomes offset
      // 0x1000 in that section. The symbol is then no longer absolute, so a second walk does not
      // subtract again.
      h->u.def.value -= d->final_sec->address;
      h->u.def.section = d->final_sec;
      vexa_section_note_definition(d->final_sec);
    }
  }
  // True keeps the walk going to the next entry.
  return true;
}
}  // namespace

void zelk_definedness_finalize() {
  if (definedness_ready) vexa_hash_walk(&definedness, finalize_one, nullptr);
}

void zelk_definedness_free() {
  if (definedness_ready) vexa_hash_table_release(&definedness);
  // After this, lookups return null instead of touching the released table, and
  // zelk_definedness_init can set it up afresh.
  definedness_ready = false;
}

// ---------------------------------------------------------------------------------------
// Holds: how the address an assignment to dot (or an output section's address) gives moves
// when the dot before it moves down
// ---------------------------------------------------------------------------------------

namespace {

// A value that does not hang on the layout; one that is dot plus padding which grows by
// less than `align` and at most `extra` more as dot moves down; or one of which nothing
// is known (a symbol's value, a section's address or size, dot under other operators).
struct hold_shape {
  enum { constant, follows, unknown } kind;
  // The largest power-of-two alignment met in the tree; 0 if there was none.
  uint64_t align;
  // Padding that an alignment cannot express, added up over the tree.
  uint64_t extra;
};

// Upper limit for both bounds; sums stop here instead of growing until they wrap.
constexpr uint64_t kHoldCap = uint64_t{1} << 40;

// A sum that wraps comes out smaller than a, and the second test turns that into the cap as well.
uint64_t hold_add(uint64_t a, uint64_t b) { return a + b > kHoldCap || a + b < a ? kHoldCap : a + b; }

// The largest value a constant tree can have: a number, a page size, or the larger arm of
// a choice between such ("ALIGN(. != 0 ? 8 : 1)").
bool largest_value(const zelk_expr_node *t, uint64_t *v) {
  if (t == nullptr) return false;
  switch (t->node_class) {
    case NODE_VALUE: *v = t->u.value.value; return true;
    case NODE_NAME:
      return t->code == CONSTANT && t->u.name.name != nullptr && constant_value(t->u.name.name, v);
    case NODE_TERNARY: {
      uint64_t a = 0, b = 0;
      // The condition is not looked at: both arms need a known bound, and the larger one holds
      // whichever is chosen.
      if (!largest_value(t->u.ternary.lhs, &a) || !largest_value(t->u.ternary.rhs, &b)) return false;
      *v = std::max(a, b);
      return true;
    }
    default: return false;
  }
}

hold_shape shape_constant() { return {hold_shape::constant, 0, 0}; }
hold_shape shape_unknown() { return {hold_shape::unknown, 0, 0}; }

// Adds an alignment of `v` to a shape that follows dot.
hold_shape aligned_shape(hold_shape s, uint64_t v) {
  if (v <= 1) return s;
  // Of two powers of two the larger is a multiple of the smaller, so taking the maximum is enough.
  // Other alignments have no such relation and add their full size instead: 16 raises align to 16,
  // while 24 adds 24 to extra.
  if ((v & (v - 1)) == 0)
    s.align = std::max(s.align, std::min(v, kHoldCap));
  else
    s.extra = hold_add(s.extra, v);
  return s;
}

// Classifies a tree by its form without evaluating it, so expld.result is left alone. Whatever is
// not recognised, a null tree included, becomes unknown, which claims nothing.
hold_shape shape_of(const zelk_expr_node *t) {
  if (t == nullptr) return shape_unknown();
  switch (t->node_class) {
    case NODE_VALUE: return shape_constant();
    case NODE_NAME:
      if (t->code == NAME && is_dot(t)) return {hold_shape::follows, 0, 0};
      if (t->code == CONSTANT || t->code == SIZEOF_HEADERS) return shape_constant();
      return shape_unknown();
    case NODE_UNARY: {
      const zelk_expr_node *child = t->u.unary.child;
      switch (t->code) {
        case ALIGN_K:
        case NEXT: {
          uint64_t v = 0;
          // Without a bound on the alignment there is no bound on the padding either.
          if (!largest_value(child, &v)) return shape_unknown();
          return aligned_shape({hold_shape::follows, 0, 0}, v);
        }
        case ABSOLUTE:
        // Neither operator changes the address, so the operand's shape holds.
        case DATA_SEGMENT_END: return shape_of(child);
        default: return shape_of(child).kind == hold_shape::constant ? shape_constant() : shape_unknown();
      }
    }
    case NODE_BINARY: {
      const zelk_expr_node *lhs = t->u.binary.lhs;
      const zelk_expr_node *rhs = t->u.binary.rhs;
      switch (t->code) {
        case SEGMENT_START: {
          // A segment given an address on the command line is placed there.
          const char *segment = rhs != nullptr ? rhs->u.name.name : nullptr;
          for (zelk_segment *seg = zelk_segment_list; seg && segment; seg = seg->next)
            if (std::strcmp(seg->name, segment) == 0) return shape_constant();
          // With no address set for the segment, eval_binary uses the default, so its shape
          // decides.
          return shape_of(lhs);
        }
        case DATA_SEGMENT_ALIGN: {
          // Dot aligned to the maximum page size plus its offset in a page: the padding
          // is 0 at a page boundary and a whole page just below one; the read-only-after-
          // relocation range then moves the segment up by less than a common page.
          uint64_t maxpage = 0, commonpage = 0;
          if (!largest_value(lhs, &maxpage) || !largest_value(rhs, &commonpage)) return shape_unknown();
          // For pages of 0x10000 and 0x1000 this gives align 0x10000, and the next step gives
          // extra 0x11000.
          hold_shape s = aligned_shape({hold_shape::follows, 0, 0}, maxpage);
          s.extra = hold_add(s.extra, hold_add(maxpage, commonpage));
          return s;
        }
        case DATA_SEGMENT_RELRO_END: {
          // The end of the range goes up to a common page boundary where the move of the
          // segment did not put it there.
          hold_shape s = shape_of(lhs);
          // Even a constant operand becomes unknown, because the rounding depends on the state of
          // the segment.
          if (s.kind != hold_shape::follows) return s.kind == hold_shape::constant ? shape_unknown() : s;
          // Charges the larger of the page size recorded by eval_dataseg_align and the configured
          // one, so the bound holds for either.
          s.extra = hold_add(s.extra, std::max(expld.dataseg.pagesize, zelk_conf.common_page_size));
          return s;
        }
        case ALIGN_K: {
          uint64_t v = 0;
          hold_shape s = shape_of(lhs);
          if (!largest_value(rhs, &v)) return s.kind == hold_shape::constant && shape_of(rhs).kind == hold_shape::constant
                                                  ? shape_constant()
                                                  : shape_unknown();
          // An unknown left operand stays unknown, and a constant one with a known alignment stays
          // constant.
          return s.kind == hold_shape::follows ? aligned_shape(s, v) : s;
        }
        case '+':
        case '-': {
          const hold_shape a = shape_of(lhs);
          const hold_shape b = shape_of(rhs);
          if (a.kind == hold_shape::constant && b.kind == hold_shape::constant) return shape_constant();
          // Adding or subtracting a constant shifts the address but leaves its padding alone: ". +
          // 16" moves exactly as dot does.
          if (a.kind == hold_shape::follows && b.kind == hold_shape::constant) return a;
          // Allowed for '+' alone, since a constant minus dot would move up as dot moves down.
          if (t->code == '+' && a.kind == hold_shape::constant && b.kind == hold_shape::follows) return b;
          return shape_unknown();
        }
        default:
          return shape_of(lhs).kind == hold_shape::constant && shape_of(rhs).kind == hold_shape::constant
                     ? shape_constant()
                     : shape_unknown();
      }
    }
    // Even two arms that follow dot are unknown together, because a change of arm could make the
    // address jump.
    case NODE_TERNARY:
      return shape_of(t->u.ternary.cond).kind == hold_shape::constant &&
                     shape_of(t->u.ternary.lhs).kind == hold_shape::constant &&
                     shape_of(t->u.ternary.rhs).kind == hold_shape::constant
                 ? shape_constant()
                 : shape_unknown();
    default: return shape_unknown();
  }
}

}  // namespace

// Passes the bounds on for a tree that follows dot: ". = ALIGN(16) + 4" gives {16, 0, 0}. Constant
// and unknown shapes both come back as {0, 0, 1}, so the caller cannot tell those two apart.
vexa_layout_hold zelk_expr_hold(const zelk_expr_node *tree) {
  const hold_shape s = shape_of(tree);
  if (s.kind != hold_shape::follows) return {0, 0, 1};
  return {s.align, s.extra, 0};
}
