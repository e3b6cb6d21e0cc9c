// The C++ demangler's printer and entry points: writes a node tree as C++ (or
// Java) text through a small buffer handed, full, to the caller's callback.
//
// Types print inside out: qualifiers, pointers, references, function and
// array types wait on a stack of pending modifiers until the type they
// decorate has printed, then print at the place the declarator syntax asks
// for them ("int (*)[10]", "void (A::*)() const").
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <ostrum/chars.h>

#include "cp-demangle.h"

namespace {

using node = ostrum_demangle_node;

// Nesting of the printer and of its counting pass.
constexpr int kMaxPrintDepth = 1024;
// Substitutions let a short name describe a tree whose text doubles with
// every level; past these budgets the name is refused instead of printed for
// ever.
constexpr uint64_t kMaxVisits = uint64_t{1} << 22;
// Checked against the characters offered to append_char, 16777216 of them, and not against what
// reaches the callback: a ", " that print_list takes back stays counted.
constexpr uint64_t kMaxOutput = uint64_t{1} << 24;

// A linked stack of the templates whose arguments are in force, innermost first. Entries pushed by
// print_typed_name and print_conversion are locals of those functions, so a pointer to one dies
// with the frame; save_scope copies the entries it must keep.
struct print_template {
  print_template *next;
  node *tmpl;
};

// A pending declarator piece, innermost on top, living in the frame of the function that pushed
// it. Whoever prints the piece sets printed, which is how the pusher learns on return that nothing
// is left to do. The templates field keeps the template stack of the moment of the push, because
// the piece may print much later, under another one.
struct modifier_entry {
  modifier_entry *next;
  node *mod;
  int printed;
  print_template *templates;
};

// One link for each ostrum_dm_print_node call in progress, innermost first, so that
// print_reference can tell which nodes it is being printed beneath.
struct component_entry {
  node *n;
  component_entry *parent;
};

struct saved_scope {
  node *container;
  print_template *templates;
};

// All state of one print run. Functions that change modifiers, templates, current_template or
// lambda_depth put the old value back before a normal return, while failed stays set once set and
// makes the output and node functions do nothing from then on.
struct ostrum_dm_printer {
  char buffer[256];
  size_t length;
  // Kept apart from the buffer because spacing decisions, such as the blank in "> >", still need
  // the last character after a flush has emptied the buffer.
  char last_char;
  ostrum_demangle_callback callback;
  void *arg;
  print_template *templates;
  modifier_entry *modifiers;
  int failed;
  int recursion;
  int lambda_depth;
  // Element of an argument pack that a template parameter stands for at the moment; a negative
  // value means the whole pack.
  int pack_index;
  unsigned long flush_count;
  component_entry *components;
  saved_scope *scopes;
  int scopes_used;
  int scopes_capacity;
  // Pool from which save_scope takes its stack entries one after the other; nothing is given back
  // before the print run ends.
  print_template *copies;
  int copies_used;
  int copies_capacity;
  node *current_template;
  uint64_t visits;
  uint64_t output;
  // Counting pass results.
  int64_t count_templates;
  // Sizes the scopes array: each counted reference to a template parameter may save one scope.
  // Multiplied by count_templates it sizes the pool of copies.
  int64_t count_references;
};

// Returning -1 for null lets callers test a child's kind without a null check of their own.
int kind_of(const node *n) { return n ? n->kind : -1; }

// Covers the qualifiers of types only. The _FN kinds qualify a member function, print after its
// parameter list and are handled through ostrum_dm_is_function_qualifier.
bool is_cv(int kind) {
  return kind == OSTRUM_DN_RESTRICT || kind == OSTRUM_DN_VOLATILE || kind == OSTRUM_DN_CONST;
}

// ---------------------------------------------------------------------------
// Output.

void flush(ostrum_dm_printer *pr) {
  // append_char lets length reach 255 at most, so the terminator has room in the 256 bytes. The
  // callback is also called with a length of 0 if nothing was pending.
  pr->buffer[pr->length] = '\0';
  pr->callback(pr->buffer, pr->length, pr->arg);
  pr->length = 0;
  ++pr->flush_count;
}

// Every character of the output passes through here, which makes this the one place that enforces
// the output budget and tracks last_char.
void append_char(ostrum_dm_printer *pr, char c) {
  if (pr->failed) return;
  if (++pr->output > kMaxOutput) {
    pr->failed = 1;
    return;
  }
  // The flush happens when a character arrives at a full buffer, not when the buffer becomes full.
  // After 255 characters all of them are still there, which print_list relies on to take back a
  // separator.
  if (pr->length == sizeof pr->buffer - 1) flush(pr);
  pr->buffer[pr->length++] = c;
  pr->last_char = c;
}

void append_text(ostrum_dm_printer *pr, const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) append_char(pr, text[i]);
}

void append_str(ostrum_dm_printer *pr, const char *text) { append_text(pr, text, std::strlen(text)); }

void append_number(ostrum_dm_printer *pr, int64_t value) {
  // The longest 64-bit value, with its sign, has 20 characters, so 32 bytes hold it and the
  // terminator.
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%" PRId64, value);
  if (n > 0) append_text(pr, digits, static_cast<size_t>(n));
}

void fail(ostrum_dm_printer *pr) { pr->failed = 1; }

// ---------------------------------------------------------------------------
// Templates.

// Node of the argument list args at index i (each list node must be an
// argument-list node), or null.
node *index_pack(node *args, int i) {
  node *a = args;
  // The kind is checked before the index, so the node finally picked has been checked too. For i =
  // 2 the loop moves right twice and stops at the third node; a list that is too short runs out
  // and gives null, and a negative i picks the first item.
  for (; a; a = a->u.children.right) {
    if (a->kind != OSTRUM_DN_TEMPLATE_ARGS) return nullptr;
    if (i <= 0) break;
    --i;
  }
  return a ? a->u.children.left : nullptr;
}

// Looks only at the innermost template. Having no template at all fails the print, while an index
// past the last argument gives null and leaves the decision to the caller: the printing functions
// fail, the search for a pack simply finds nothing.
node *ostrum_dm_resolve_template_param(ostrum_dm_printer *pr, const node *param) {
  if (!pr->templates) {
    fail(pr);
    return nullptr;
  }
  node *tmpl = pr->templates->tmpl;
  if (!tmpl || tmpl->kind != OSTRUM_DN_TEMPLATE) return nullptr;
  return index_pack(tmpl->u.children.right, param->u.number.value);
}

int pack_length(const node *pack) {
  int count = 0;
  // A list node without an item ends the count, so an empty pack made of one such node has length
  // 0, as does a null pack.
  for (const node *a = pack; a && a->kind == OSTRUM_DN_TEMPLATE_ARGS && a->u.children.left;
       a = a->u.children.right)
    ++count;
  return count;
}

// The argument pack that the first template parameter of dc standing for a
// pack refers to, or null.
node *ostrum_dm_find_pack(ostrum_dm_printer *pr, node *dc, int depth) {
  // Left children are searched by recursion and the chain of right children by this loop. Both
  // raise depth, so a long chain meets the same limit as a deep one.
  for (; dc; dc = dc->u.children.right) {
    if (depth > kMaxPrintDepth) {
      fail(pr);
      return nullptr;
    }
    switch (dc->kind) {
      case OSTRUM_DN_TEMPLATE_PARAM: {
        node *a = ostrum_dm_resolve_template_param(pr, dc);
        // A parameter bound to a single argument ends this call with null, and the caller then
        // goes on with its own right child.
        return a && a->kind == OSTRUM_DN_TEMPLATE_ARGS ? a : nullptr;
      }
      // Kinds such as NAME, OPERATOR and NUMBER keep other data in the union where left and right
      // would be, so following those would read that data as pointers. A nested PACK_EXPANSION
      // ends the search as well, since it looks up its own pack when it prints.
      case OSTRUM_DN_PACK_EXPANSION:
      case OSTRUM_DN_LAMBDA:
      case OSTRUM_DN_NAME:
      case OSTRUM_DN_ABI_TAG:
      case OSTRUM_DN_OPERATOR:
      case OSTRUM_DN_BUILTIN:
      case OSTRUM_DN_FIXED_POINT:
      case OSTRUM_DN_DEFAULT_ARG:
      case OSTRUM_DN_UNNAMED_TYPE:
      case OSTRUM_DN_FUNCTION_PARAM:
      case OSTRUM_DN_STD_SUBST:
      case OSTRUM_DN_CHARACTER:
      case OSTRUM_DN_NUMBER:
        return nullptr;
      case OSTRUM_DN_VENDOR_OPERATOR:
        return ostrum_dm_find_pack(pr, dc->u.vendor_operator.name, depth + 1);
      case OSTRUM_DN_CTOR:
      case OSTRUM_DN_DTOR:
        return ostrum_dm_find_pack(pr, dc->u.ctor_dtor.name, depth + 1);
      default:
        break;
    }
    if (node *a = ostrum_dm_find_pack(pr, dc->u.children.left, depth + 1)) return a;
    ++depth;
  }
  return nullptr;
}

// Scopes are found by the address of the node, not by its content, so two equal parameters held in
// different nodes have separate scopes.
saved_scope *find_saved_scope(ostrum_dm_printer *pr, const node *container) {
  for (int i = 0; i < pr->scopes_used; ++i)
    if (pr->scopes[i].container == container) return &pr->scopes[i];
  return nullptr;
}

// Remembers the template stack under which container was first printed, so
// a later appearance through a substitution resolves the same way.
bool save_scope(ostrum_dm_printer *pr, node *container) {
  // Running out of either array returns false, and print_reference turns that into a failed print.
  // A scope whose copies ran out halfway is already counted as used, so printing must not go on
  // after a false.
  if (pr->scopes_used >= pr->scopes_capacity) return false;
  saved_scope *scope = &pr->scopes[pr->scopes_used++];
  scope->container = container;
  scope->templates = nullptr;
  // The link points at the field that the next copy has to fill, which keeps the order: a stack of
  // inner, outer is copied as inner, outer. Sharing the entries instead would leave pointers into
  // frames that have returned by the time the scope is used.
  print_template **link = &scope->templates;
  for (print_template *t = pr->templates; t; t = t->next) {
    if (pr->copies_used >= pr->copies_capacity) return false;
    print_template *copy = &pr->copies[pr->copies_used++];
    copy->tmpl = t->tmpl;
    copy->next = nullptr;
    *link = copy;
    link = &copy->next;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Counting pass.

void ostrum_dm_count_scopes(ostrum_dm_printer *pr, node *dc, int depth);

// The cases follow the layout of the union: each kind descends only through the fields it really
// holds. uncount_children must list the same kinds with the same fields.
void count_children(ostrum_dm_printer *pr, node *dc, int depth) {
  switch (dc->kind) {
    case OSTRUM_DN_NAME:
    case OSTRUM_DN_TEMPLATE_PARAM:
    case OSTRUM_DN_FUNCTION_PARAM:
    case OSTRUM_DN_STD_SUBST:
    case OSTRUM_DN_BUILTIN:
    case OSTRUM_DN_OPERATOR:
    case OSTRUM_DN_CHARACTER:
    case OSTRUM_DN_NUMBER:
    case OSTRUM_DN_UNNAMED_TYPE:
      return;
    case OSTRUM_DN_CTOR:
    case OSTRUM_DN_DTOR:
      ostrum_dm_count_scopes(pr, dc->u.ctor_dtor.name, depth + 1);
      return;
    case OSTRUM_DN_VENDOR_OPERATOR:
      ostrum_dm_count_scopes(pr, dc->u.vendor_operator.name, depth + 1);
      return;
    case OSTRUM_DN_FIXED_POINT:
      ostrum_dm_count_scopes(pr, dc->u.fixed.length_type, depth + 1);
      return;
    case OSTRUM_DN_LAMBDA:
    case OSTRUM_DN_DEFAULT_ARG:
      ostrum_dm_count_scopes(pr, dc->u.numbered.child, depth + 1);
      return;
    default:
      ostrum_dm_count_scopes(pr, dc->u.children.left, depth + 1);
      ostrum_dm_count_scopes(pr, dc->u.children.right, depth + 1);
      return;
  }
}

void ostrum_dm_count_scopes(ostrum_dm_printer *pr, node *dc, int depth) {
  // A node is entered at most twice however many parents share it, which keeps the pass short on
  // trees full of substitutions. With five parents, the first two arrivals raise counting to 2 and
  // descend, and the other three turn back here.
  if (!dc || dc->counting > 1 || depth > kMaxPrintDepth) return;
  ++dc->counting;
  if (dc->kind == OSTRUM_DN_TEMPLATE) ++pr->count_templates;
  // These are the references for which print_reference may call save_scope; others need no saved
  // scope and are left out of the capacity.
  if ((dc->kind == OSTRUM_DN_LVALUE_REF || dc->kind == OSTRUM_DN_RVALUE_REF) &&
      kind_of(dc->u.children.left) == OSTRUM_DN_TEMPLATE_PARAM)
    ++pr->count_references;
  count_children(pr, dc, depth);
}

// Walks exactly the visits of the counting pass again and takes each back,
// so the tree can be printed any number of times with the same capacities.
void uncount_node(node *dc, int depth);

// Any difference from count_children would leave some counters above zero, and the next count over
// the same tree would then turn back early and reserve too little.
void uncount_children(node *dc, int depth) {
  switch (dc->kind) {
    case OSTRUM_DN_NAME:
    case OSTRUM_DN_TEMPLATE_PARAM:
    case OSTRUM_DN_FUNCTION_PARAM:
    case OSTRUM_DN_STD_SUBST:
    case OSTRUM_DN_BUILTIN:
    case OSTRUM_DN_OPERATOR:
    case OSTRUM_DN_CHARACTER:
    case OSTRUM_DN_NUMBER:
    case OSTRUM_DN_UNNAMED_TYPE:
      return;
    case OSTRUM_DN_CTOR:
    case OSTRUM_DN_DTOR:
      uncount_node(dc->u.ctor_dtor.name, depth + 1);
      return;
    case OSTRUM_DN_VENDOR_OPERATOR:
      uncount_node(dc->u.vendor_operator.name, depth + 1);
      return;
    case OSTRUM_DN_FIXED_POINT:
      uncount_node(dc->u.fixed.length_type, depth + 1);
      return;
    case OSTRUM_DN_LAMBDA:
    case OSTRUM_DN_DEFAULT_ARG:
      uncount_node(dc->u.numbered.child, depth + 1);
      return;
    default:
      uncount_node(dc->u.children.left, depth + 1);
      uncount_node(dc->u.children.right, depth + 1);
      return;
  }
}

void uncount_node(node *dc, int depth) {
  // A node reached three times was counted twice, so counting is 2. The first two arrivals take it
  // to 0 and descend, and the third turns back here, just where the counting pass turned back.
  if (!dc || dc->counting <= 0 || depth > kMaxPrintDepth) return;
  --dc->counting;
  uncount_children(dc, depth);
}

// ---------------------------------------------------------------------------
// Printing.

void ostrum_dm_print_node(ostrum_dm_printer *pr, uint32_t options, node *dc);
void ostrum_dm_print_modifier(ostrum_dm_printer *pr, uint32_t options, node *mod);
void ostrum_dm_print_modifier_list(ostrum_dm_printer *pr, uint32_t options, modifier_entry *mods, bool suffix);
void print_function_params(ostrum_dm_printer *pr, uint32_t options, node *dc, modifier_entry *mods);
void print_array_part(ostrum_dm_printer *pr, uint32_t options, node *dc, modifier_entry *mods);

// Prints an operand with parentheses unless its kind reads as one unit. A name x comes out as x,
// while the literal 3 comes out as (3). A null operand fails inside ostrum_dm_print_node.
void ostrum_dm_print_subexpr(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  int kind = kind_of(dc);
  bool simple = kind == OSTRUM_DN_NAME || kind == OSTRUM_DN_SCOPED || kind == OSTRUM_DN_FUNCTION_PARAM ||
                kind == OSTRUM_DN_INIT_LIST;
  if (!simple) append_char(pr, '(');
  ostrum_dm_print_node(pr, options, dc);
  if (!simple) append_char(pr, ')');
}

// An operator inside an expression: its bare text.
void ostrum_dm_print_operator(ostrum_dm_printer *pr, uint32_t options, node *op) {
  // Going through ostrum_dm_print_node would put the word "operator" before the text, which is
  // right for a function name but not inside an expression.
  if (kind_of(op) == OSTRUM_DN_OPERATOR)
    append_text(pr, op->u.oper.op->text, static_cast<size_t>(op->u.oper.op->length));
  else
    ostrum_dm_print_node(pr, options, op);
}

// Compares the two-letter operator code of the mangling. Null and nodes that are no plain operator
// give false, so callers can chain these tests freely.
bool operator_is(const node *op, const char *code) {
  return kind_of(op) == OSTRUM_DN_OPERATOR && op->u.oper.op->code[0] == code[0] &&
         op->u.oper.op->code[1] == code[1];
}

void print_java_name(ostrum_dm_printer *pr, const char *text, int32_t length) {
  int32_t i = 0;
  while (i < length) {
    // "__U" hex digits "_" stands for one character below 256.
    if (length - i >= 4 && text[i] == '_' && text[i + 1] == '_' && text[i + 2] == 'U') {
      int32_t j = i + 3;
      uint32_t code = 0;
      while (j < length && ostrum_hex_value[static_cast<unsigned char>(text[j])] < 16) {
        // The value stops growing at 0x1000, so it stays below 0x10000 however many digits follow.
        // It cannot wrap round to something under 256, and the test after the loop still rejects
        // it.
        if (code < 0x1000) code = code * 16 + ostrum_hex_value[static_cast<unsigned char>(text[j])];
        ++j;
      }
      // In "__U2e_" the digits give 46, a "." is written and i moves on by six characters. If the
      // closing underscore is absent or the value is too large, the text is copied as it stands,
      // one character at a time.
      if (j < length && text[j] == '_' && code < 256) {
        append_char(pr, static_cast<char>(code));
        i = j + 1;
        continue;
      }
    }
    append_char(pr, text[i]);
    ++i;
  }
}

// A list node: the item, then ", " and the rest, with the separator taken
// back when the rest printed nothing (an empty pack).
void print_list(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  if (dc->u.children.left) ostrum_dm_print_node(pr, options, dc->u.children.left);
  if (!dc->u.children.right) return;
  // Taking the separator back works only while it is still in the buffer. Up to 253 pending
  // characters leave room for both of its characters without a flush (253 + 2 = 255); with more,
  // the buffer is emptied first.
  if (pr->length > sizeof pr->buffer - 3) flush(pr);
  char last_before = pr->last_char;
  append_str(pr, ", ");
  size_t length = pr->length;
  unsigned long flushes = pr->flush_count;
  // The rest of the list prints as a nested node, so each further item uses up one level of
  // kMaxPrintDepth.
  ostrum_dm_print_node(pr, options, dc->u.children.right);
  // Same length and no flush since the separator means that the rest wrote nothing. For "B<int>"
  // followed by an empty pack, the text goes back from "B<int>, " to "B<int>", and last_char is
  // ">" again, so print_template_node still sees that it needs a blank before its own ">".
  if (pr->flush_count == flushes && pr->length == length && length >= 2) {
    pr->length -= 2;
    pr->last_char = last_before;
  }
}

void print_template_node(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  modifier_entry *hold_modifiers = pr->modifiers;
  node *hold_current = pr->current_template;
  // Modifiers pending outside decorate the whole template type. If they stayed visible, a function
  // or array type among the arguments would print them in its own declarator.
  pr->modifiers = nullptr;
  // print_conversion reads this to resolve parameters in the type of a conversion operator that is
  // the name of this template.
  pr->current_template = dc;
  node *name = dc->u.children.left;
  // In Java output the array class prints as its element type followed by "[]" instead of as a
  // template.
  if ((options & OSTRUM_DEMANGLE_JAVA) && kind_of(name) == OSTRUM_DN_NAME && name->u.name.length == 6 &&
      std::memcmp(name->u.name.text, "JArray", 6) == 0) {
    ostrum_dm_print_node(pr, options, dc->u.children.right);
    append_str(pr, "[]");
  } else {
    ostrum_dm_print_node(pr, options, name);
    // Keeps two angle brackets from joining: a name ending in "<", as "operator<" does, is
    // followed by " <". The test before the closing bracket does the same for ">".
    if (pr->last_char == '<') append_char(pr, ' ');
    append_char(pr, '<');
    ostrum_dm_print_node(pr, options, dc->u.children.right);
    if (pr->last_char == '>') append_char(pr, ' ');
    append_char(pr, '>');
  }
  pr->current_template = hold_current;
  pr->modifiers = hold_modifiers;
}

void print_template_param(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  // Inside the signature of a lambda, parameters belong to the lambda and have no argument to look
  // up. They print counted from one, so index 0 gives "auto:1".
  if (pr->lambda_depth > 0) {
    append_str(pr, "auto:");
    append_number(pr, int64_t{dc->u.number.value} + 1);
    return;
  }
  node *a = ostrum_dm_resolve_template_param(pr, dc);
  // During a pack expansion the parameter stands for one element. With a negative pack_index, as
  // set by ostrum_dm_print_fold, the list itself stays and prints with commas.
  if (a && a->kind == OSTRUM_DN_TEMPLATE_ARGS && pr->pack_index >= 0) a = index_pack(a, pr->pack_index);
  if (!a) {
    fail(pr);
    return;
  }
  // The argument belongs to the enclosing template's context.
  print_template *hold = pr->templates;
  // If the current template stayed on top, a parameter inside the argument would be looked up in
  // the very list that contains it. A successful lookup means that the stack is not empty, so hold
  // is not null here.
  pr->templates = hold->next;
  ostrum_dm_print_node(pr, options, a);
  pr->templates = hold;
}

// Pushes dc as a pending modifier, prints what it decorates and then, unless
// something printed it meanwhile, the modifier itself.
void print_generic_modifier(ostrum_dm_printer *pr, uint32_t options, node *dc, node *inner) {
  // For a pointer to int, "int" prints first and "*" is added afterwards. For a pointer to a
  // function, the function type finds this entry, prints "(*)" in the middle of its declarator and
  // sets printed, so nothing is added here.
  modifier_entry entry{pr->modifiers, dc, 0, pr->templates};
  pr->modifiers = &entry;
  ostrum_dm_print_node(pr, options, inner);
  if (!entry.printed) ostrum_dm_print_modifier(pr, options, dc);
  pr->modifiers = entry.next;
}

// Prints a reference, looking through a template parameter first because the argument may itself
// be a reference. The scope saved at the first appearance makes a later one, reached through a
// substitution, resolve against the same templates.
void print_reference(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  node *sub = dc->u.children.left;
  node *target = sub;
  print_template *saved_templates = nullptr;
  bool restore_templates = false;
  if (kind_of(sub) == OSTRUM_DN_TEMPLATE_PARAM && pr->lambda_depth == 0) {
    if (saved_scope *scope = find_saved_scope(pr, sub)) {
      bool beneath = false;
      for (component_entry *c = pr->components; c; c = c->parent) {
        // Beneath the parameter itself, or beneath an outer print of this same reference, the
        // current template stack is already the right one and must stay. The top component is this
        // very call, so finding dc there proves nothing and is excluded.
        if (c->n == sub || (c->n == dc && c != pr->components)) {
          beneath = true;
          break;
        }
      }
      if (!beneath) {
        saved_templates = pr->templates;
        pr->templates = scope->templates;
        restore_templates = true;
      }
    } else if (!save_scope(pr, sub)) {
      fail(pr);
      return;
    }
    node *a = ostrum_dm_resolve_template_param(pr, sub);
    if (a && a->kind == OSTRUM_DN_TEMPLATE_ARGS && pr->pack_index >= 0) a = index_pack(a, pr->pack_index);
    if (!a) {
      // The saved scope must not stay installed after an early return, even a failing one.
      if (restore_templates) pr->templates = saved_templates;
      fail(pr);
      return;
    }
    target = a;
  }
  // Reference collapsing: a reference to a reference is one "&" unless both
  // are "&&".
  node *mod = dc;
  node *inner = sub;
  int target_kind = kind_of(target);
  // If the argument is "&", or both are the same kind, the argument's own reference is printed and
  // dc is dropped: "&&" on an argument "int&" gives "int&". In the other branch dc is "&" and the
  // argument "&&", so dc prints and the argument's "&&" is skipped.
  if (target_kind == OSTRUM_DN_LVALUE_REF || target_kind == dc->kind) {
    mod = target;
    inner = target->u.children.left;
  } else if (target_kind == OSTRUM_DN_RVALUE_REF && dc->kind == OSTRUM_DN_LVALUE_REF) {
    inner = target->u.children.left;
  }
  print_generic_modifier(pr, options, mod, inner);
  if (restore_templates) pr->templates = saved_templates;
}

// Prints a function or variable name together with its type. The name and its qualifiers are
// pushed as modifiers, and then the type prints and places them. For a const member function, the
// entries are const with the name on top; print_function_params writes the name, the parameters
// and then " const".
void print_typed_name(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  modifier_entry *hold_modifiers = pr->modifiers;
  modifier_entry entries[4];
  int used = 0;
  node *typed = dc->u.children.left;
  for (;;) {
    // Four entries hold the name and at most three qualifiers; a longer chain, or one that ends in
    // null, fails the print.
    if (!typed || used >= 4) {
      fail(pr);
      pr->modifiers = hold_modifiers;
      return;
    }
    entries[used] = modifier_entry{pr->modifiers, typed, 0, pr->templates};
    pr->modifiers = &entries[used];
    ++used;
    if (!ostrum_dm_is_function_qualifier(typed->kind)) break;
    typed = typed->u.children.left;
  }
  if (typed->kind == OSTRUM_DN_LOCAL) {
    // The qualifiers of a local member function go below the local name's
    // entry, which stays on top.
    modifier_entry *top = pr->modifiers;
    node *entity = typed->u.children.right;
    if (kind_of(entity) == OSTRUM_DN_DEFAULT_ARG) entity = entity->u.numbered.child;
    while (entity && ostrum_dm_is_function_qualifier(entity->kind)) {
      if (used >= 4) {
        fail(pr);
        pr->modifiers = hold_modifiers;
        return;
      }
      // Each qualifier goes in directly under the name. ostrum_dm_print_modifier_list strips the
      // same qualifiers from the entity when it prints the local name, so they appear once, after
      // the parameter list.
      entries[used] = modifier_entry{top->next, entity, 0, pr->templates};
      top->next = &entries[used];
      ++used;
      entity = entity->u.children.left;
    }
    if (!entity) {
      fail(pr);
      pr->modifiers = hold_modifiers;
      return;
    }
    typed = entity;
  }
  print_template tmpl_entry{nullptr, nullptr};
  bool pushed = false;
  // Parameters in the function's type refer to the arguments of the function's own template, so
  // that template is on the stack while the type prints.
  if (typed->kind == OSTRUM_DN_TEMPLATE) {
    tmpl_entry = print_template{pr->templates, typed};
    pr->templates = &tmpl_entry;
    pushed = true;
  }
  ostrum_dm_print_node(pr, options, dc->u.children.right);
  if (pushed) pr->templates = tmpl_entry.next;
  // Whatever the type did not place (qualifiers of the function itself)
  // follows it.
  modifier_entry *m = pr->modifiers;
  // The bound of used entries keeps this loop off the modifiers of the callers further down. If
  // the type was no function type, the name itself is still unprinted and follows here, as in
  // "int" and then " x".
  for (int i = 0; i < used && m; ++i, m = m->next) {
    if (!m->printed) {
      append_char(pr, ' ');
      ostrum_dm_print_modifier(pr, options, m->mod);
    }
  }
  pr->modifiers = hold_modifiers;
}

void ostrum_dm_print_function_type(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  // Both return options concern the outermost function type alone. They are cleared for everything
  // inside, so a pointer to function among the parameters still shows its return type in the usual
  // place.
  uint32_t inner_options = options & ~uint32_t{OSTRUM_DEMANGLE_RETURN_AFTER | OSTRUM_DEMANGLE_RETURN_DROP};
  if (options & OSTRUM_DEMANGLE_RETURN_AFTER) {
    print_function_params(pr, inner_options, dc, pr->modifiers);
    if (dc->u.children.left) ostrum_dm_print_node(pr, inner_options, dc->u.children.left);
    return;
  }
  if (dc->u.children.left && !(options & OSTRUM_DEMANGLE_RETURN_DROP)) {
    // The function waits as a modifier while its return type prints. For f(char) returning a
    // pointer to a function of long returning int, the inner function type writes "int (*",
    // reaches this entry, has it print "f(char)" and then closes with ")(long)".
    modifier_entry entry{pr->modifiers, dc, 0, pr->templates};
    pr->modifiers = &entry;
    ostrum_dm_print_node(pr, inner_options, dc->u.children.left);
    pr->modifiers = entry.next;
    // A return type that holds the declarator (a pointer to function
    // returning one) has printed the parameters already.
    if (entry.printed) return;
    append_char(pr, ' ');
  }
  print_function_params(pr, inner_options, dc, pr->modifiers);
}

// Writes the declarator part of a function type: an optional parenthesis with the pending prefix
// modifiers, the parameter list, then the trailing qualifiers. The list in mods need not be
// pr->modifiers, since a function type met inside a modifier list passes just the entries below
// itself.
void print_function_params(ostrum_dm_printer *pr, uint32_t options, node *dc, modifier_entry *mods) {
  bool need_paren = false;
  bool need_space = false;
  // Parentheses are needed if a pointer, reference or similar piece binds to the function, since
  // "int *(long)" would read differently from "int (*)(long)". Names and function qualifiers are
  // passed over, and a printed entry ends the search.
  for (modifier_entry *m = mods; m && !m->printed; m = m->next) {
    int kind = m->mod->kind;
    if (kind == OSTRUM_DN_POINTER || kind == OSTRUM_DN_LVALUE_REF || kind == OSTRUM_DN_RVALUE_REF) {
      need_paren = true;
      break;
    }
    if (is_cv(kind) || kind == OSTRUM_DN_VENDOR_QUAL || kind == OSTRUM_DN_COMPLEX || kind == OSTRUM_DN_IMAGINARY ||
        kind == OSTRUM_DN_MEMBER_POINTER) {
      need_space = true;
      need_paren = true;
      break;
    }
  }
  if (need_paren) {
    if (!need_space && pr->last_char != '(' && pr->last_char != '*') need_space = true;
    // The return type has usually left a blank already, and a second one is not added.
    if (need_space && pr->last_char != ' ') append_char(pr, ' ');
    append_char(pr, '(');
  }
  modifier_entry *hold = pr->modifiers;
  // The parameters are types of their own, and must not pick up the modifiers waiting for this
  // function.
  pr->modifiers = nullptr;
  ostrum_dm_print_modifier_list(pr, options, mods, false);
  if (need_paren) append_char(pr, ')');
  append_char(pr, '(');
  if (dc->u.children.right) ostrum_dm_print_node(pr, options, dc->u.children.right);
  append_char(pr, ')');
  // The first pass skipped the function qualifiers, and this one prints them after the closing
  // parenthesis.
  ostrum_dm_print_modifier_list(pr, options, mods, true);
  pr->modifiers = hold;
}

void ostrum_dm_print_array_type(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  modifier_entry *hold = pr->modifiers;
  modifier_entry entries[4];
  entries[0] = modifier_entry{hold, dc, 0, pr->templates};
  pr->modifiers = &entries[0];
  int used = 1;
  // Qualifiers of an array are qualifiers of its elements: they print right
  // after the element type.
  for (modifier_entry *m = hold; m && is_cv(m->mod->kind); m = m->next) {
    if (m->printed) continue;
    if (used >= 4) {
      fail(pr);
      pr->modifiers = hold;
      return;
    }
    // The qualifier is copied on top of the array's entry, so it is nearer to the element type,
    // and the original is marked as printed so that its pusher does not print it a second time.
    entries[used] = *m;
    entries[used].next = pr->modifiers;
    pr->modifiers = &entries[used];
    m->printed = 1;
    ++used;
  }
  ostrum_dm_print_node(pr, options, dc->u.children.right);
  pr->modifiers = hold;
  // An element type with a declarator of its own, such as an inner array, has already placed this
  // array and the qualifiers with it.
  if (entries[0].printed) return;
  while (used > 1) {
    // Index 0 is the array itself, so the loop stops at 1. An array of 10 const int thus gives
    // "int const" before " [10]" is added.
    --used;
    ostrum_dm_print_modifier(pr, options, entries[used].mod);
  }
  print_array_part(pr, options, dc, pr->modifiers);
}

// Writes the modifiers that bind to the array and then its bounds; a null left child gives "[]".
// One pending pointer on an array of 10 int gives "int (*) [10]".
void print_array_part(ostrum_dm_printer *pr, uint32_t options, node *dc, modifier_entry *mods) {
  bool need_space = true;
  if (mods) {
    bool need_paren = false;
    for (modifier_entry *m = mods; m; m = m->next) {
      if (m->printed) continue;
      // A pending array is an outer dimension and must come first without parentheses. For two
      // arrays of three int, the inner array lets the outer one write " [2]" and adds "[3]"
      // directly, giving "int [2][3]".
      if (m->mod->kind == OSTRUM_DN_ARRAY_TYPE) {
        need_space = false;
      } else {
        need_paren = true;
        need_space = true;
      }
      break;
    }
    if (need_paren) append_str(pr, " (");
    ostrum_dm_print_modifier_list(pr, options, mods, false);
    if (need_paren) append_char(pr, ')');
  }
  if (need_space) append_char(pr, ' ');
  append_char(pr, '[');
  if (dc->u.children.left) ostrum_dm_print_node(pr, options, dc->u.children.left);
  append_char(pr, ']');
}

// Prints pending modifiers from the innermost outwards. With suffix false, function qualifiers are
// left unprinted for a second call with suffix true.
void ostrum_dm_print_modifier_list(ostrum_dm_printer *pr, uint32_t options, modifier_entry *mods, bool suffix) {
  for (; mods && !pr->failed; mods = mods->next) {
    if (mods->printed || (!suffix && ostrum_dm_is_function_qualifier(mods->mod->kind))) continue;
    // Set before the printing itself, so nested printing that meets this entry again does not
    // repeat it.
    mods->printed = 1;
    print_template *hold_templates = pr->templates;
    // The modifier may name template parameters, and these must resolve as they did where the
    // modifier was pushed, not where it is printed.
    pr->templates = mods->templates;
    node *mod = mods->mod;
    if (mod->kind == OSTRUM_DN_FUNCTION_TYPE) {
      // The function type takes over the remaining entries, since they sit inside its declarator;
      // going on with the loop would be a second walk over them. Arrays work the same way.
      print_function_params(pr, options, mod, mods->next);
      pr->templates = hold_templates;
      return;
    }
    if (mod->kind == OSTRUM_DN_ARRAY_TYPE) {
      print_array_part(pr, options, mod, mods->next);
      pr->templates = hold_templates;
      return;
    }
    // Handled here and not in ostrum_dm_print_modifier because the qualifiers of the inner entity
    // have to be skipped: print_typed_name gave them entries of their own.
    if (mod->kind == OSTRUM_DN_LOCAL) {
      modifier_entry *hold_modifiers = pr->modifiers;
      pr->modifiers = nullptr;
      ostrum_dm_print_node(pr, options, mod->u.children.left);
      pr->modifiers = hold_modifiers;
      append_str(pr, (options & OSTRUM_DEMANGLE_JAVA) ? "." : "::");
      node *entity = mod->u.children.right;
      if (kind_of(entity) == OSTRUM_DN_DEFAULT_ARG) {
        append_str(pr, "{default arg#");
        append_number(pr, int64_t{entity->u.numbered.number} + 1);
        append_str(pr, "}::");
        entity = entity->u.numbered.child;
      }
      while (entity && ostrum_dm_is_function_qualifier(entity->kind)) entity = entity->u.children.left;
      ostrum_dm_print_node(pr, options, entity);
      pr->templates = hold_templates;
      continue;
    }
    ostrum_dm_print_modifier(pr, options, mod);
    pr->templates = hold_templates;
  }
}

// Prints one modifier without its operand. Word qualifiers bring their own leading blank, so they
// can follow any text directly; "*" and the plain reference signs attach without one.
void ostrum_dm_print_modifier(ostrum_dm_printer *pr, uint32_t options, node *mod) {
  switch (mod->kind) {
    case OSTRUM_DN_RESTRICT:
    case OSTRUM_DN_RESTRICT_FN:
      append_str(pr, " restrict");
      return;
    case OSTRUM_DN_VOLATILE:
    case OSTRUM_DN_VOLATILE_FN:
      append_str(pr, " volatile");
      return;
    case OSTRUM_DN_CONST:
    case OSTRUM_DN_CONST_FN:
      append_str(pr, " const");
      return;
    case OSTRUM_DN_TRANSACTION_SAFE:
      append_str(pr, " transaction_safe");
      return;
    case OSTRUM_DN_NOEXCEPT:
      append_str(pr, " noexcept");
      if (mod->u.children.right) {
        append_char(pr, '(');
        ostrum_dm_print_node(pr, options, mod->u.children.right);
        append_char(pr, ')');
      }
      return;
    case OSTRUM_DN_THROW_SPEC:
      append_str(pr, " throw");
      if (mod->u.children.right) {
        append_char(pr, '(');
        ostrum_dm_print_node(pr, options, mod->u.children.right);
        append_char(pr, ')');
      }
      return;
    case OSTRUM_DN_VENDOR_QUAL:
      append_char(pr, ' ');
      ostrum_dm_print_node(pr, options, mod->u.children.right);
      return;
    case OSTRUM_DN_POINTER:
      // Java text has no pointer sign, so in that mode the modifier prints nothing.
      if (!(options & OSTRUM_DEMANGLE_JAVA)) append_char(pr, '*');
      return;
    case OSTRUM_DN_LVALUE_FN:
      append_char(pr, ' ');
      append_char(pr, '&');
      return;
    case OSTRUM_DN_LVALUE_REF:
      append_char(pr, '&');
      return;
    case OSTRUM_DN_RVALUE_FN:
      append_char(pr, ' ');
      append_str(pr, "&&");
      return;
    case OSTRUM_DN_RVALUE_REF:
      append_str(pr, "&&");
      return;
    case OSTRUM_DN_COMPLEX:
      append_str(pr, " _Complex");
      return;
    case OSTRUM_DN_IMAGINARY:
      append_str(pr, " _Imaginary");
      return;
    case OSTRUM_DN_MEMBER_POINTER:
      // Gives "(A::*" after an opening parenthesis and "int A::*" after a type.
      if (pr->last_char != '(') append_char(pr, ' ');
      ostrum_dm_print_node(pr, options, mod->u.children.left);
      append_str(pr, "::*");
      return;
    case OSTRUM_DN_TYPED:
      ostrum_dm_print_node(pr, options, mod->u.children.left);
      return;
    case OSTRUM_DN_VECTOR_TYPE:
      append_str(pr, " __vector(");
      ostrum_dm_print_node(pr, options, mod->u.children.left);
      append_char(pr, ')');
      return;
    default:
      // Names pushed by print_typed_name arrive here and print as ordinary nodes.
      ostrum_dm_print_node(pr, options, mod);
      return;
  }
}

void ostrum_dm_print_conversion(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  node *type = dc->u.children.left;
  print_template entry{nullptr, nullptr};
  bool pushed = false;
  // The conversion's type may name parameters of the template being printed.
  if (pr->current_template) {
    entry = print_template{pr->templates, pr->current_template};
    pr->templates = &entry;
    pushed = true;
  }
  // For a conversion to a template type, only the template's name is resolved with the extra
  // entry. Its arguments print after the entry has been popped, in the surrounding context.
  bool is_template = kind_of(type) == OSTRUM_DN_TEMPLATE;
  ostrum_dm_print_node(pr, options, is_template ? type->u.children.left : type);
  if (pushed) pr->templates = entry.next;
  if (is_template) {
    if (pr->last_char == '<') append_char(pr, ' ');
    append_char(pr, '<');
    ostrum_dm_print_node(pr, options, type->u.children.right);
    if (pr->last_char == '>') append_char(pr, ' ');
    append_char(pr, '>');
  }
}

void ostrum_dm_print_fold(ostrum_dm_printer *pr, uint32_t options, node *op, node *first, node *second, node *third) {
  int hold_index = pr->pack_index;
  // A fold shows its pack unexpanded, so parameters must not be narrowed to a single element while
  // it prints. The old index comes back at the end.
  pr->pack_index = -1;
  char which = op->u.oper.op->code[1];
  switch (which) {
    // With the operator "+" and the function parameter 1, this form gives "(...+{parm#1})".
    // print_infix passes null as third, which this form and the next never read.
    case 'l':  // (... op pack)
      append_str(pr, "(...");
      ostrum_dm_print_operator(pr, options, first);
      ostrum_dm_print_subexpr(pr, options, second);
      append_char(pr, ')');
      break;
    case 'r':  // (pack op ...)
      append_char(pr, '(');
      ostrum_dm_print_subexpr(pr, options, second);
      ostrum_dm_print_operator(pr, options, first);
      append_str(pr, "...)");
      break;
    default:  // (init op ... op pack) or (pack op ... op init)
      append_char(pr, '(');
      ostrum_dm_print_subexpr(pr, options, second);
      ostrum_dm_print_operator(pr, options, first);
      append_str(pr, "...");
      ostrum_dm_print_operator(pr, options, first);
      ostrum_dm_print_subexpr(pr, options, third);
      append_char(pr, ')');
      break;
  }
  pr->pack_index = hold_index;
}

void print_unary(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  node *op = dc->u.children.left;
  node *operand = dc->u.children.right;
  if (kind_of(op) == OSTRUM_DN_OPERATOR) {
    // The address of a scoped function prints as the bare name, without the parameter list that
    // the typed node would add.
    if (operator_is(op, "ad") && kind_of(operand) == OSTRUM_DN_TYPED &&
        kind_of(operand->u.children.left) == OSTRUM_DN_SCOPED &&
        kind_of(operand->u.children.right) == OSTRUM_DN_FUNCTION_TYPE)
      operand = operand->u.children.left;
    // An operand wrapped in EXPR_OPERANDS marks the postfix form, so the operator follows it; any
    // other operand takes the path below, with the operator in front.
    if ((operator_is(op, "pp") || operator_is(op, "mm")) && kind_of(operand) == OSTRUM_DN_EXPR_OPERANDS) {
      ostrum_dm_print_subexpr(pr, options, operand->u.children.left);
      ostrum_dm_print_operator(pr, options, op);
      return;
    }
    // The length of a pack prints as a number, not as an expression, and an operand in which no
    // pack is found gives 0.
    if (operator_is(op, "sZ")) {
      node *pack = ostrum_dm_find_pack(pr, operand, 0);
      append_number(pr, pack_length(pack));
      return;
    }
    if (operator_is(op, "sP")) {
      // Single arguments count one each and expansions count the length of their pack: two plain
      // arguments and an expansion over three elements print 5.
      int64_t count = 0;
      for (node *a = operand; a && a->kind == OSTRUM_DN_TEMPLATE_ARGS; a = a->u.children.right) {
        node *item = a->u.children.left;
        if (!item) continue;
        if (item->kind == OSTRUM_DN_PACK_EXPANSION)
          count += pack_length(ostrum_dm_find_pack(pr, item->u.children.left, 0));
        else
          ++count;
      }
      append_number(pr, count);
      return;
    }
    ostrum_dm_print_operator(pr, options, op);
    if (operator_is(op, "gs")) {
      ostrum_dm_print_node(pr, options, operand);
    } else if (operator_is(op, "st")) {
      append_char(pr, '(');
      ostrum_dm_print_node(pr, options, operand);
      append_char(pr, ')');
    } else {
      ostrum_dm_print_subexpr(pr, options, operand);
    }
    return;
  }
  if (kind_of(op) == OSTRUM_DN_CAST) {
    append_char(pr, '(');
    ostrum_dm_print_node(pr, options, op->u.children.left);
    append_char(pr, ')');
    ostrum_dm_print_subexpr(pr, options, operand);
    return;
  }
  ostrum_dm_print_node(pr, options, op);
  ostrum_dm_print_subexpr(pr, options, operand);
}

void print_infix(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  node *op = dc->u.children.left;
  node *operands = dc->u.children.right;
  if (kind_of(operands) != OSTRUM_DN_EXPR_OPERANDS || !op) {
    fail(pr);
    return;
  }
  node *first = operands->u.children.left;
  node *second = operands->u.children.right;
  // The named casts take a type and an expression, printed as the operator, "<type>" and
  // "(expression)".
  if (operator_is(op, "dc") || operator_is(op, "sc") || operator_is(op, "cc") || operator_is(op, "rc")) {
    ostrum_dm_print_operator(pr, options, op);
    append_char(pr, '<');
    ostrum_dm_print_node(pr, options, first);
    append_str(pr, ">(");
    ostrum_dm_print_node(pr, options, second);
    append_char(pr, ')');
    return;
  }
  // Fold codes begin with "f". The operands are then the folded operator and the pack, not two
  // expressions.
  if (kind_of(op) == OSTRUM_DN_OPERATOR && op->u.oper.op->code[0] == 'f') {
    ostrum_dm_print_fold(pr, options, op, first, second, nullptr);
    return;
  }
  bool greater = operator_is(op, "gt");
  // A ">" inside template arguments would end them.
  if (greater) append_char(pr, '(');
  bool call = operator_is(op, "cl");
  // The called function prints as its name alone; with its type it would show a parameter list
  // before the actual arguments.
  if (call && kind_of(first) == OSTRUM_DN_TYPED) {
    if (kind_of(first->u.children.right) != OSTRUM_DN_FUNCTION_TYPE) {
      fail(pr);
      return;
    }
    first = first->u.children.left;
  }
  if (operator_is(op, "ix")) {
    ostrum_dm_print_subexpr(pr, options, first);
    append_char(pr, '[');
    ostrum_dm_print_node(pr, options, second);
    append_char(pr, ']');
  } else {
    ostrum_dm_print_subexpr(pr, options, first);
    // A call has no operator text between its parts: the argument list gets its parentheses from
    // ostrum_dm_print_subexpr.
    if (!call) ostrum_dm_print_operator(pr, options, op);
    ostrum_dm_print_subexpr(pr, options, second);
  }
  if (greater) append_char(pr, ')');
}

void print_ternary(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  node *op = dc->u.children.left;
  node *operands = dc->u.children.right;
  // Three operands are spread over two nodes, the first beside a node that holds the second and
  // third. The shape is checked before any of them is read.
  if (!op || kind_of(operands) != OSTRUM_DN_EXPR_TERNARY_FIRST ||
      kind_of(operands->u.children.right) != OSTRUM_DN_EXPR_TERNARY_REST) {
    fail(pr);
    return;
  }
  node *first = operands->u.children.left;
  node *second = operands->u.children.right->u.children.left;
  node *third = operands->u.children.right->u.children.right;
  if (kind_of(op) == OSTRUM_DN_OPERATOR && op->u.oper.op->code[0] == 'f') {
    ostrum_dm_print_fold(pr, options, op, first, second, third);
    return;
  }
  if (operator_is(op, "qu")) {
    ostrum_dm_print_subexpr(pr, options, first);
    ostrum_dm_print_operator(pr, options, op);
    ostrum_dm_print_subexpr(pr, options, second);
    append_str(pr, " : ");
    ostrum_dm_print_subexpr(pr, options, third);
    return;
  }
  // Whatever is neither a fold nor "?:" prints as a new expression: placement arguments if the
  // list has a first item, then the type, then an optional initializer.
  append_str(pr, "new ");
  if (first && first->u.children.left) {
    ostrum_dm_print_subexpr(pr, options, first);
    append_char(pr, ' ');
  }
  ostrum_dm_print_node(pr, options, second);
  if (third) ostrum_dm_print_subexpr(pr, options, third);
}

void print_literal(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  bool negative = dc->kind == OSTRUM_DN_LITERAL_NEG;
  node *type = dc->u.children.left;
  node *value = dc->u.children.right;
  int print_kind = 0;
  if (kind_of(type) == OSTRUM_DN_BUILTIN) {
    print_kind = type->u.builtin.type->print_kind;
    if (print_kind >= 1 && print_kind <= 6 && kind_of(value) == OSTRUM_DN_NAME) {
      // Indexed by print_kind from 1 to 6, with index 0 as filler. Kind 4 turns the value 5 into
      // "5ul", and kind 3 turns a negative 5 into "-5l".
      static const char *const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
      if (negative) append_char(pr, '-');
      ostrum_dm_print_node(pr, options, value);
      append_str(pr, suffixes[print_kind]);
      return;
    }
    // Only the one-character values 0 and 1 become words. Any other value falls through to the
    // general form with the type in parentheses, as "(type)value".
    if (print_kind == 7 && !negative && kind_of(value) == OSTRUM_DN_NAME && value->u.name.length == 1) {
      if (value->u.name.text[0] == '0') {
        append_str(pr, "false");
        return;
      }
      if (value->u.name.text[0] == '1') {
        append_str(pr, "true");
        return;
      }
    }
  }
  append_char(pr, '(');
  ostrum_dm_print_node(pr, options, type);
  append_char(pr, ')');
  if (negative) append_char(pr, '-');
  if (print_kind == 8) append_char(pr, '[');
  ostrum_dm_print_node(pr, options, value);
  if (print_kind == 8) append_char(pr, ']');
}

void print_pack_expansion(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  node *pattern = dc->u.children.left;
  node *pack = ostrum_dm_find_pack(pr, pattern, 0);
  // Without known arguments the pattern cannot be expanded, so it prints once, followed by "...".
  if (!pack) {
    ostrum_dm_print_subexpr(pr, options, pattern);
    append_str(pr, "...");
    return;
  }
  int count = pack_length(pack);
  // Prints the pattern once per element, with pack_index telling print_template_param which one to
  // take. An empty pack prints nothing, which lets print_list remove the comma before it.
  for (int i = 0; i < count && !pr->failed; ++i) {
    pr->pack_index = i;
    ostrum_dm_print_node(pr, options, pattern);
    if (i < count - 1) append_str(pr, ", ");
  }
}

// Covers the kinds whose whole text is a fixed phrase followed by the left child; null sends
// print_kind on to its switch.
const char *special_prefix(int kind) {
  switch (kind) {
    case OSTRUM_DN_VTABLE: return "vtable for ";
    case OSTRUM_DN_VTT: return "VTT for ";
    case OSTRUM_DN_TYPEINFO: return "typeinfo for ";
    case OSTRUM_DN_TYPEINFO_NAME: return "typeinfo name for ";
    case OSTRUM_DN_TYPEINFO_FN: return "typeinfo fn for ";
    case OSTRUM_DN_THUNK: return "non-virtual thunk to ";
    case OSTRUM_DN_VIRTUAL_THUNK: return "virtual thunk to ";
    case OSTRUM_DN_COVARIANT_THUNK: return "covariant return thunk to ";
    case OSTRUM_DN_JAVA_CLASS: return "java Class for ";
    case OSTRUM_DN_GUARD: return "guard variable for ";
    case OSTRUM_DN_TLS_INIT: return "TLS init function for ";
    case OSTRUM_DN_TLS_WRAPPER: return "TLS wrapper function for ";
    case OSTRUM_DN_HIDDEN_ALIAS: return "hidden alias for ";
    case OSTRUM_DN_TEMPLATE_PARAM_OBJECT: return "template parameter object for ";
    case OSTRUM_DN_JAVA_RESOURCE: return "java resource ";
    case OSTRUM_DN_GLOBAL_CTORS: return "global constructors keyed to ";
    case OSTRUM_DN_GLOBAL_DTORS: return "global destructors keyed to ";
    case OSTRUM_DN_TRANSACTION_CLONE: return "transaction clone for ";
    case OSTRUM_DN_NONTRANSACTION_CLONE: return "non-transaction clone for ";
    default: return nullptr;
  }
}

// Dispatches on the kind of a node that ostrum_dm_print_node has already checked and recorded.
// Code elsewhere should go through that function, since the guards against cycles and runaway
// output sit there.
void print_kind(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  bool java = (options & OSTRUM_DEMANGLE_JAVA) != 0;
  if (const char *prefix = special_prefix(dc->kind)) {
    append_str(pr, prefix);
    ostrum_dm_print_node(pr, options, dc->u.children.left);
    return;
  }
  switch (dc->kind) {
    case OSTRUM_DN_NAME:
      if (java)
        print_java_name(pr, dc->u.name.text, dc->u.name.length);
      else
        append_text(pr, dc->u.name.text, static_cast<size_t>(dc->u.name.length));
      return;
    case OSTRUM_DN_SCOPED:
    case OSTRUM_DN_LOCAL: {
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      append_str(pr, java ? "." : "::");
      node *right = dc->u.children.right;
      if (kind_of(right) == OSTRUM_DN_DEFAULT_ARG) {
        append_str(pr, "{default arg#");
        // Stored numbers start at 0 and printed ones at 1, so number 0 reads "{default arg#1}".
        // Lambdas and unnamed types are shifted the same way.
        append_number(pr, int64_t{right->u.numbered.number} + 1);
        append_str(pr, "}::");
        right = right->u.numbered.child;
      }
      ostrum_dm_print_node(pr, options, right);
      return;
    }
    case OSTRUM_DN_TYPED:
      print_typed_name(pr, options, dc);
      return;
    case OSTRUM_DN_TEMPLATE:
      print_template_node(pr, options, dc);
      return;
    case OSTRUM_DN_TEMPLATE_PARAM:
      print_template_param(pr, options, dc);
      return;
    case OSTRUM_DN_FUNCTION_PARAM:
      // Parameter 0 is the object itself. The others print the stored number unchanged, so 1 gives
      // "{parm#1}".
      if (dc->u.number.value == 0) {
        append_str(pr, "this");
      } else {
        append_str(pr, "{parm#");
        append_number(pr, dc->u.number.value);
        append_char(pr, '}');
      }
      return;
    case OSTRUM_DN_CTOR:
      ostrum_dm_print_node(pr, options, dc->u.ctor_dtor.name);
      return;
    case OSTRUM_DN_DTOR:
      append_char(pr, '~');
      ostrum_dm_print_node(pr, options, dc->u.ctor_dtor.name);
      return;
    case OSTRUM_DN_CONSTRUCTION_VTABLE:
      append_str(pr, "construction vtable for ");
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      append_str(pr, "-in-");
      ostrum_dm_print_node(pr, options, dc->u.children.right);
      return;
    case OSTRUM_DN_REFTEMP:
      append_str(pr, "reference temporary #");
      ostrum_dm_print_node(pr, options, dc->u.children.right);
      append_str(pr, " for ");
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      return;
    case OSTRUM_DN_STD_SUBST:
      append_text(pr, dc->u.name.text, static_cast<size_t>(dc->u.name.length));
      return;
    case OSTRUM_DN_RESTRICT:
    case OSTRUM_DN_VOLATILE:
    case OSTRUM_DN_CONST:
      // A qualifier already pending on the same type is not repeated.
      for (modifier_entry *m = pr->modifiers; m; m = m->next) {
        if (m->printed) continue;
        // Qualifiers beyond the first other modifier belong to a different type, so the search
        // ends there: in a const pointer to const int, the pointer's entry separates the two and
        // both are printed.
        if (!is_cv(m->mod->kind)) break;
        if (m->mod->kind == dc->kind) {
          ostrum_dm_print_node(pr, options, dc->u.children.left);
          return;
        }
      }
      print_generic_modifier(pr, options, dc, dc->u.children.left);
      return;
    case OSTRUM_DN_RESTRICT_FN:
    case OSTRUM_DN_VOLATILE_FN:
    case OSTRUM_DN_CONST_FN:
    case OSTRUM_DN_LVALUE_FN:
    case OSTRUM_DN_RVALUE_FN:
    case OSTRUM_DN_VENDOR_QUAL:
    case OSTRUM_DN_POINTER:
    case OSTRUM_DN_COMPLEX:
    case OSTRUM_DN_IMAGINARY:
    case OSTRUM_DN_TRANSACTION_SAFE:
    case OSTRUM_DN_NOEXCEPT:
    case OSTRUM_DN_THROW_SPEC:
      print_generic_modifier(pr, options, dc, dc->u.children.left);
      return;
    case OSTRUM_DN_MEMBER_POINTER:
    case OSTRUM_DN_VECTOR_TYPE:
      // In these two kinds the decorated type is the right child; the left one, the class or the
      // vector size, is printed by ostrum_dm_print_modifier.
      print_generic_modifier(pr, options, dc, dc->u.children.right);
      return;
    case OSTRUM_DN_LVALUE_REF:
    case OSTRUM_DN_RVALUE_REF:
      print_reference(pr, options, dc);
      return;
    case OSTRUM_DN_BUILTIN: {
      const ostrum_dm_builtin *b = dc->u.builtin.type;
      if (!b || !b->name) {
        fail(pr);
        return;
      }
      if (java)
        append_text(pr, b->java_name, static_cast<size_t>(b->java_length));
      else
        append_text(pr, b->name, static_cast<size_t>(b->length));
      return;
    }
    case OSTRUM_DN_VENDOR_TYPE:
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      return;
    case OSTRUM_DN_FUNCTION_TYPE:
      ostrum_dm_print_function_type(pr, options, dc);
      return;
    case OSTRUM_DN_ARRAY_TYPE:
      ostrum_dm_print_array_type(pr, options, dc);
      return;
    case OSTRUM_DN_FIXED_POINT: {
      if (dc->u.fixed.saturating) append_str(pr, "_Sat ");
      node *length = dc->u.fixed.length_type;
      // One builtin is left out of the text as the default length. It is recognised by its address
      // in the table, so the order of that table matters here.
      if (!(kind_of(length) == OSTRUM_DN_BUILTIN && length->u.builtin.type == &ostrum_dm_builtin_types[8])) {
        ostrum_dm_print_node(pr, options, length);
        append_char(pr, ' ');
      }
      append_str(pr, dc->u.fixed.accumulator ? "_Accum" : "_Fract");
      return;
    }
    case OSTRUM_DN_ARG_LIST:
    case OSTRUM_DN_TEMPLATE_ARGS:
      print_list(pr, options, dc);
      return;
    case OSTRUM_DN_INIT_LIST:
      if (dc->u.children.left) ostrum_dm_print_node(pr, options, dc->u.children.left);
      append_char(pr, '{');
      ostrum_dm_print_node(pr, options, dc->u.children.right);
      append_char(pr, '}');
      return;
    case OSTRUM_DN_OPERATOR: {
      const ostrum_dm_operator *op = dc->u.oper.op;
      size_t length = static_cast<size_t>(op->length);
      append_str(pr, "operator");
      // A word needs a blank, as in "operator new", while a symbol follows directly, as in
      // "operator+".
      if (ostrum_char_is(op->text[0], OSTRUM_CHAR_LOWER)) append_char(pr, ' ');
      // A blank at the end of the table's text is useful before an operand but not at the end of a
      // function name.
      if (length > 0 && op->text[length - 1] == ' ') --length;
      append_text(pr, op->text, length);
      return;
    }
    case OSTRUM_DN_VENDOR_OPERATOR:
      append_str(pr, "operator ");
      ostrum_dm_print_node(pr, options, dc->u.vendor_operator.name);
      return;
    case OSTRUM_DN_CONVERSION:
      append_str(pr, "operator ");
      ostrum_dm_print_conversion(pr, options, dc);
      return;
    case OSTRUM_DN_EXPR_NULLARY:
      ostrum_dm_print_operator(pr, options, dc->u.children.left);
      return;
    case OSTRUM_DN_EXPR_UNARY:
      print_unary(pr, options, dc);
      return;
    case OSTRUM_DN_EXPR_INFIX:
      print_infix(pr, options, dc);
      return;
    case OSTRUM_DN_EXPR_TERNARY:
      print_ternary(pr, options, dc);
      return;
    case OSTRUM_DN_LITERAL:
    case OSTRUM_DN_LITERAL_NEG:
      print_literal(pr, options, dc);
      return;
    case OSTRUM_DN_COMPOUND:
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      ostrum_dm_print_node(pr, options, dc->u.children.right);
      return;
    case OSTRUM_DN_CHARACTER:
      append_char(pr, static_cast<char>(dc->u.number.value));
      return;
    case OSTRUM_DN_NUMBER:
      append_number(pr, dc->u.number.value);
      return;
    case OSTRUM_DN_DECLTYPE:
      append_str(pr, "decltype (");
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      append_char(pr, ')');
      return;
    case OSTRUM_DN_LAMBDA:
      append_str(pr, "{lambda(");
      // A depth and not a flag, because a lambda's signature can contain another lambda; the outer
      // one must still count as open after the inner one ends.
      ++pr->lambda_depth;
      ostrum_dm_print_node(pr, options, dc->u.numbered.child);
      --pr->lambda_depth;
      append_str(pr, ")#");
      append_number(pr, int64_t{dc->u.numbered.number} + 1);
      append_char(pr, '}');
      return;
    case OSTRUM_DN_UNNAMED_TYPE:
      append_str(pr, "{unnamed type#");
      append_number(pr, int64_t{dc->u.number.value} + 1);
      append_char(pr, '}');
      return;
    case OSTRUM_DN_PACK_EXPANSION:
      print_pack_expansion(pr, options, dc);
      return;
    case OSTRUM_DN_ABI_TAG:
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      append_str(pr, "[abi:");
      ostrum_dm_print_node(pr, options, dc->u.children.right);
      append_char(pr, ']');
      return;
    case OSTRUM_DN_CLONE:
      ostrum_dm_print_node(pr, options, dc->u.children.left);
      append_str(pr, " [clone ");
      ostrum_dm_print_node(pr, options, dc->u.children.right);
      append_char(pr, ']');
      return;
    default:
      // Casts, operand holders and default arguments print only as parts
      // of their parents.
      fail(pr);
      return;
  }
}

void ostrum_dm_print_node(ostrum_dm_printer *pr, uint32_t options, node *dc) {
  // A missing child that the grammar requires ends up here and fails the whole print, so callers
  // test for null only where a child is optional.
  if (!dc) {
    fail(pr);
    return;
  }
  if (pr->failed) return;
  // A node may be open twice on the current path, and a third time counts as a cycle. The visit
  // budget covers the other danger, a tree without cycles whose shared parts multiply: 22 levels
  // that each print the next one twice already exceed it.
  if (dc->printing > 1 || pr->recursion >= kMaxPrintDepth || ++pr->visits > kMaxVisits) {
    fail(pr);
    return;
  }
  component_entry self{dc, pr->components};
  ++dc->printing;
  ++pr->recursion;
  pr->components = &self;
  print_kind(pr, options, dc);
  // These restores also run after a failure further down, so the printing counters are back at
  // their old values and the tree can be printed again.
  pr->components = self.parent;
  --pr->recursion;
  --dc->printing;
}

// ---------------------------------------------------------------------------
// Parsing for the entry points: node and substitution arrays sized from the
// input, on the stack for names within the usual limit.

constexpr size_t kStackNodes = 2 * static_cast<size_t>(OSTRUM_DM_MAX_INPUT);

// Owns the memory in which the parser builds its tree. The entry points create it with new, so the
// arrays called stack are members of one heap block, and the separate arrays are used only for
// input too long for them. The tree must not be used after this object is gone.
struct parse_storage {
  node stack_nodes[kStackNodes];
  node *stack_subs[OSTRUM_DM_MAX_INPUT];
  node *heap_nodes = nullptr;
  node **heap_subs = nullptr;
  ~parse_storage() {
    std::free(heap_nodes);
    std::free(heap_subs);
  }
  // Attaches arrays of the parser's capacities; false when memory runs out.
  bool attach(ostrum_dm_parser *p) {
    size_t nodes = static_cast<size_t>(p->node_capacity);
    size_t subs = static_cast<size_t>(p->sub_capacity);
    // Both arrays have to fit; if one is too small, both come from malloc.
    if (nodes <= kStackNodes && subs <= static_cast<size_t>(OSTRUM_DM_MAX_INPUT)) {
      p->nodes = stack_nodes;
      p->subs = stack_subs;
      return true;
    }
    // A capacity of zero still asks for one element, because malloc(0) may return null and would
    // be mistaken for a lack of memory.
    heap_nodes = static_cast<node *>(std::malloc((nodes ? nodes : 1) * sizeof(node)));
    heap_subs = static_cast<node **>(std::malloc((subs ? subs : 1) * sizeof(node *)));
    // If just one of the two allocations succeeded, the destructor frees it.
    if (!heap_nodes || !heap_subs) return false;
    p->nodes = heap_nodes;
    p->subs = heap_subs;
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

int ostrum_demangle_print_cb(uint32_t options, ostrum_demangle_node *tree, ostrum_demangle_callback callback,
                             void *arg) {
  if (!callback) return 0;
  ostrum_dm_printer pr{};
  pr.callback = callback;
  pr.arg = arg;
  // Outside an expansion, a parameter that stands for a pack therefore prints the first element.
  pr.pack_index = 0;

  // Measures the tree before printing so that the scope arrays have their final size; they cannot
  // grow during the print. The counters in the nodes are taken back at once.
  ostrum_dm_count_scopes(&pr, tree, 0);
  uncount_node(tree, 0);
  int64_t scopes = pr.count_references > 0 ? pr.count_references : 1;
  // Each saved scope may copy a stack with as many entries as templates were counted. Three
  // references and five templates reserve 15 entries, which still fit the local array of 64.
  int64_t copies = pr.count_references * pr.count_templates;
  if (copies < 1) copies = 1;
  // Trees are bounded by the node arrays, so these stay far below the
  // limits; a caller-built tree that claims more cannot be printed.
  if (scopes > INT32_MAX / 2 || copies > (int64_t{1} << 24)) return 0;

  saved_scope stack_scopes[16];
  print_template stack_copies[64];
  saved_scope *heap_scopes = nullptr;
  print_template *heap_copies = nullptr;
  if (scopes <= 16) {
    pr.scopes = stack_scopes;
  } else {
    heap_scopes = static_cast<saved_scope *>(std::malloc(static_cast<size_t>(scopes) * sizeof(saved_scope)));
    pr.scopes = heap_scopes;
  }
  if (copies <= 64) {
    pr.copies = stack_copies;
  } else {
    heap_copies = static_cast<print_template *>(std::malloc(static_cast<size_t>(copies) * sizeof(print_template)));
    pr.copies = heap_copies;
  }
  // One of the two may have been allocated while the other was not, so both are freed; free
  // ignores the null one.
  if (!pr.scopes || !pr.copies) {
    std::free(heap_scopes);
    std::free(heap_copies);
    return 0;
  }
  pr.scopes_capacity = static_cast<int>(scopes);
  pr.copies_capacity = static_cast<int>(copies);

  ostrum_dm_print_node(&pr, options, tree);
  // This last flush also runs after a failure, and earlier ones may have delivered text before it.
  // The callback can thus have received part of a name, and only the return value tells whether
  // the text is complete.
  flush(&pr);
  std::free(heap_scopes);
  std::free(heap_copies);
  return pr.failed ? 0 : 1;
}

int ostrum_demangle_itanium_cb(const char *mangled, uint32_t options, ostrum_demangle_callback callback,
                               void *arg) {
  // Decides from the first characters how to parse, builds the tree in storage of its own and
  // prints it before that storage is released. Returns 0 for text of no accepted form, a failed
  // parse, a failed print or a lack of memory.
  if (!mangled || !callback) return 0;
  size_t length = std::strlen(mangled);
  enum { MANGLED, GLOBAL_LIST, TYPE } form;
  if (length >= 2 && mangled[0] == '_' && mangled[1] == 'Z')
    form = MANGLED;
  else if (ostrum_dm_global_prefix(mangled, length))
    form = GLOBAL_LIST;
  else if (options & OSTRUM_DEMANGLE_TYPES)
    form = TYPE;
  else
    return 0;
  if (!(options & OSTRUM_DEMANGLE_NO_LIMIT) && length > static_cast<size_t>(OSTRUM_DM_MAX_INPUT)) return 0;
  // Capacities are 32-bit counts.
  if (length > static_cast<size_t>(INT32_MAX / 2)) return 0;

  ostrum_dm_parser p;
  ostrum_dm_init_parser(mangled, options, length, &p);
  auto storage = new (std::nothrow) parse_storage;
  if (!storage) return 0;
  int result = 0;
  if (storage->attach(&p)) {
    ostrum_demangle_node *tree = form == MANGLED       ? ostrum_dm_mangled_name(&p, 1)
                                 : form == GLOBAL_LIST ? ostrum_dm_global_list_name(&p)
                                                       : ostrum_dm_type(&p);
    // With the parameters option the parser must have used up the whole input, so trailing
    // characters refuse the name; without it they are tolerated.
    if (tree && (!(options & OSTRUM_DEMANGLE_PARAMS) || p.cursor == p.end))
      result = ostrum_demangle_print_cb(options, tree, callback, arg);
  }
  delete storage;
  return result;
}

// Callback that collects the pieces in one growing string, terminated after each piece. After a
// failure the text is gone and further pieces are ignored.
void ostrum_dm_growing_append(const char *text, size_t length, void *buffer) {
  auto *b = static_cast<ostrum_dm_growing_buffer *>(buffer);
  if (b->failed) return;
  size_t need = b->used + length + 1;
  if (need > b->size) {
    // The size starts at 2 and doubles: a first piece of 6 characters needs 7 bytes and gets 8. If
    // doubling would overflow, the size becomes 0 and the code below treats that like a failed
    // realloc.
    size_t size = b->size ? b->size : 2;
    while (size < need) {
      if (size > SIZE_MAX / 2) {
        size = 0;
        break;
      }
      size *= 2;
    }
    char *grown = size ? static_cast<char *>(std::realloc(b->text, size)) : nullptr;
    if (!grown) {
      // A failed realloc leaves the old block allocated, so it has to be freed here.
      std::free(b->text);
      b->text = nullptr;
      b->used = 0;
      b->size = 0;
      b->failed = 1;
      return;
    }
    b->text = grown;
    b->size = size;
  }
  std::memcpy(b->text + b->used, text, length);
  b->used += length;
  b->text[b->used] = '\0';
}

// The returned string comes from realloc and belongs to the caller, who releases it with free. If
// only the buffer ran out of memory, the print still reports success, but the text is null by
// then, so the result is null in that case too.
char *ostrum_demangle_itanium(const char *mangled, uint32_t options) {
  ostrum_dm_growing_buffer buffer{nullptr, 0, 0, 0};
  if (!ostrum_demangle_itanium_cb(mangled, options, ostrum_dm_growing_append, &buffer)) {
    std::free(buffer.text);
    return nullptr;
  }
  return buffer.text;
}

// Java signatures put the return type after the parameters. The parameters option also makes
// trailing characters an error, and as the types option is absent, a bare type without a prefix is
// refused.
constexpr uint32_t kJavaOptions = OSTRUM_DEMANGLE_PARAMS | OSTRUM_DEMANGLE_JAVA | OSTRUM_DEMANGLE_RETURN_AFTER;

int ostrum_demangle_java_cb(const char *mangled, ostrum_demangle_callback callback, void *arg) {
  return ostrum_demangle_itanium_cb(mangled, kJavaOptions, callback, arg);
}

char *ostrum_demangle_java(const char *mangled) { return ostrum_demangle_itanium(mangled, kJavaOptions); }

// Parses the name without printing it and follows the tree to the entity it finally names: the
// right side of scopes, the left side of typed names and templates. For A::A(int) the path is the
// typed name, the scope and then the constructor node. Any other kind ends the walk with result 0.
int ostrum_dm_ctor_dtor_query(const char *mangled, int *ctor_variant, int *dtor_variant) {
  int ctor = 0;
  int dtor = 0;
  int result = 0;
  size_t length = mangled ? std::strlen(mangled) : 0;
  // The usual input limit is not applied here; a longer name simply makes attach use malloc.
  if (length > 0 && length <= static_cast<size_t>(INT32_MAX / 2)) {
    ostrum_dm_parser p;
    ostrum_dm_init_parser(mangled, OSTRUM_DEMANGLE_ITANIUM, length, &p);
    auto storage = new (std::nothrow) parse_storage;
    if (storage && storage->attach(&p)) {
      ostrum_demangle_node *n = ostrum_dm_mangled_name(&p, 1);
      while (n) {
        if (n->kind == OSTRUM_DN_SCOPED || n->kind == OSTRUM_DN_LOCAL) {
          n = n->u.children.right;
        } else if (n->kind == OSTRUM_DN_TYPED || n->kind == OSTRUM_DN_TEMPLATE) {
          n = n->u.children.left;
        } else if (n->kind == OSTRUM_DN_CTOR) {
          ctor = n->u.ctor_dtor.variant;
          result = 1;
          break;
        } else if (n->kind == OSTRUM_DN_DTOR) {
          dtor = n->u.ctor_dtor.variant;
          result = 1;
          break;
        } else {
          break;
        }
      }
    }
    delete storage;
  }
  // Both outputs are written on every path, with 0 for whichever does not apply, and either
  // pointer may be null.
  if (ctor_variant) *ctor_variant = ctor;
  if (dtor_variant) *dtor_variant = dtor;
  return result;
}

int ostrum_demangle_ctor_kind(const char *mangled) {
  int ctor = 0;
  int dtor = 0;
  // The query also succeeds for a destructor but leaves ctor at 0 then, so 0 covers both "no
  // constructor" and "not parsed".
  return ostrum_dm_ctor_dtor_query(mangled, &ctor, &dtor) ? ctor : 0;
}

int ostrum_demangle_dtor_kind(const char *mangled) {
  int ctor = 0;
  int dtor = 0;
  return ostrum_dm_ctor_dtor_query(mangled, &ctor, &dtor) ? dtor : 0;
}
