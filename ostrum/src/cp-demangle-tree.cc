// The C++ demangler's node interface: parse a name into a tree the caller
// keeps, print any tree into a new text, and fill caller-owned nodes.
#include <cstdlib>
#include <cstring>

#include "cp-demangle.h"

namespace {

using node = ostrum_demangle_node;

// The whole node is zeroed first, so a reused node keeps nothing from its earlier kind and fields
// that the new kind leaves unset read as zero or null.
void reset(node *n, int32_t kind) {
  std::memset(n, 0, sizeof *n);
  n->kind = kind;
}

}  // namespace

// The caller gets two pointers: the returned root to walk, and the node block in storage, which
// must stay allocated as long as the tree is used.
ostrum_demangle_node *ostrum_demangle_to_tree(const char *mangled, uint32_t options, void **storage) {
  // Cleared before the other checks, so a failed call leaves null here and not a stale pointer.
  if (storage) *storage = nullptr;
  if (!mangled || !storage) return nullptr;
  size_t length = std::strlen(mangled);
  bool is_name = length >= 2 && mangled[0] == '_' && mangled[1] == 'Z';
  if (!is_name && !(options & OSTRUM_DEMANGLE_TYPES)) return nullptr;
  // With OSTRUM_DEMANGLE_TYPES an empty text gets past the check above, so it is refused here. The
  // upper bound matters because the parser's capacities are int32_t.
  if (length == 0 || length > static_cast<size_t>(INT32_MAX / 2)) return nullptr;

  ostrum_dm_parser p;
  ostrum_dm_init_parser(mangled, options, length, &p);
  // Both capacities come from ostrum_dm_init_parser, so it has to run before these allocations.
  node *nodes = static_cast<node *>(std::malloc(static_cast<size_t>(p.node_capacity) * sizeof(node)));
  node **subs = static_cast<node **>(std::malloc(static_cast<size_t>(p.sub_capacity) * sizeof(node *)));
  if (!nodes || !subs) {
    std::free(nodes);
    std::free(subs);
    return nullptr;
  }
  p.nodes = nodes;
  p.subs = subs;
  node *root = is_name ? ostrum_dm_mangled_name(&p, 1) : ostrum_dm_type(&p);
  // The substitution table is needed only while parsing; the node block stays because it goes to
  // the caller.
  std::free(subs);
  // Text left over after the name is an error only when OSTRUM_DEMANGLE_PARAMS is set; otherwise
  // the tree for the part that was read is returned.
  if (!root || ((options & OSTRUM_DEMANGLE_PARAMS) && p.cursor != p.end)) {
    std::free(nodes);
    return nullptr;
  }
  *storage = nodes;
  return root;
}

char *ostrum_demangle_print_tree(uint32_t options, ostrum_demangle_node *root, size_t estimate,
                                 size_t *allocated) {
  ostrum_dm_growing_buffer buffer{nullptr, 0, 0, 0};
  if (estimate != 0) {
    // The estimate is rounded up to a power of two, so 100 gives 128. The second loop condition
    // stops the doubling before it could wrap.
    size_t size = 2;
    while (size < estimate && size <= SIZE_MAX / 2) size *= 2;
    buffer.text = static_cast<char *>(std::malloc(size));
    if (buffer.text) {
      buffer.size = size;
      buffer.text[0] = '\0';
    } else {
      // Printing still goes ahead, so a tree that cannot be printed is reported as such and not as
      // a lack of memory.
      buffer.failed = 1;
    }
  }
  int ok = ostrum_demangle_print_cb(options, root, ostrum_dm_growing_append, &buffer);
  if (!ok) {
    std::free(buffer.text);
    if (allocated) *allocated = 0;
    return nullptr;
  }
  // With a null result, allocated tells the cause: 0 when the printer refused the tree, 1 when
  // memory ran out.
  if (allocated) *allocated = buffer.failed ? 1 : buffer.size;
  return buffer.failed ? nullptr : buffer.text;
}

// Links children into a caller-owned node without copying them, so they must outlive it. Kinds
// that are not listed are refused, and the node is written only after its kind is accepted.
int ostrum_demangle_fill_node(ostrum_demangle_node *n, int32_t kind, ostrum_demangle_node *left,
                              ostrum_demangle_node *right) {
  if (!n) return 0;
  switch (kind) {
    // Any left and right.
    case OSTRUM_DN_SCOPED: case OSTRUM_DN_LOCAL: case OSTRUM_DN_TYPED: case OSTRUM_DN_TEMPLATE:
    case OSTRUM_DN_CONSTRUCTION_VTABLE: case OSTRUM_DN_VENDOR_QUAL: case OSTRUM_DN_FUNCTION_TYPE:
    case OSTRUM_DN_ARRAY_TYPE: case OSTRUM_DN_MEMBER_POINTER: case OSTRUM_DN_ARG_LIST:
    case OSTRUM_DN_TEMPLATE_ARGS: case OSTRUM_DN_EXPR_UNARY: case OSTRUM_DN_EXPR_INFIX:
    case OSTRUM_DN_EXPR_OPERANDS: case OSTRUM_DN_EXPR_TERNARY: case OSTRUM_DN_EXPR_TERNARY_FIRST:
    case OSTRUM_DN_EXPR_TERNARY_REST: case OSTRUM_DN_LITERAL: case OSTRUM_DN_LITERAL_NEG:
      break;
    // Left only.
    case OSTRUM_DN_VTABLE: case OSTRUM_DN_VTT: case OSTRUM_DN_TYPEINFO: case OSTRUM_DN_TYPEINFO_NAME:
    case OSTRUM_DN_TYPEINFO_FN: case OSTRUM_DN_THUNK: case OSTRUM_DN_VIRTUAL_THUNK:
    case OSTRUM_DN_COVARIANT_THUNK: case OSTRUM_DN_JAVA_CLASS: case OSTRUM_DN_GUARD: case OSTRUM_DN_REFTEMP:
    case OSTRUM_DN_RESTRICT: case OSTRUM_DN_VOLATILE: case OSTRUM_DN_CONST: case OSTRUM_DN_RESTRICT_FN:
    case OSTRUM_DN_VOLATILE_FN: case OSTRUM_DN_CONST_FN: case OSTRUM_DN_POINTER: case OSTRUM_DN_LVALUE_REF:
    case OSTRUM_DN_RVALUE_REF: case OSTRUM_DN_COMPLEX: case OSTRUM_DN_IMAGINARY: case OSTRUM_DN_VENDOR_TYPE:
    case OSTRUM_DN_CAST: case OSTRUM_DN_CONVERSION:
      if (right) return 0;
      break;
    default:
      return 0;
  }
  reset(n, kind);
  n->u.children.left = left;
  n->u.children.right = right;
  return 1;
}

// Only the pointer is stored, so text must outlive the node. The length is kept beside it, so no
// terminator is needed.
int ostrum_demangle_fill_name(ostrum_demangle_node *n, const char *text, int32_t length) {
  if (!n || !text || length <= 0) return 0;
  reset(n, OSTRUM_DN_NAME);
  n->u.name.text = text;
  n->u.name.length = length;
  return 1;
}

int ostrum_demangle_fill_builtin(ostrum_demangle_node *n, const char *type_name) {
  if (!n || !type_name) return 0;
  size_t length = std::strlen(type_name);
  for (const ostrum_dm_builtin &row : ostrum_dm_builtin_types) {
    // Lengths are compared first, so a name that merely begins like a row's name does not match.
    // The node then points at the table row itself.
    if (row.name && static_cast<size_t>(row.length) == length && std::memcmp(row.name, type_name, length) == 0) {
      reset(n, OSTRUM_DN_BUILTIN);
      n->u.builtin.type = &row;
      return 1;
    }
  }
  return 0;
}

int ostrum_demangle_fill_operator(ostrum_demangle_node *n, const char *text, int32_t operands) {
  if (!n || !text) return 0;
  size_t length = std::strlen(text);
  for (const ostrum_dm_operator &row : ostrum_dm_operators) {
    // The operand count must match too, which separates rows that share a text but take different
    // numbers of operands.
    if (static_cast<size_t>(row.length) == length && row.operands == operands &&
        std::memcmp(row.text, text, length) == 0) {
      reset(n, OSTRUM_DN_OPERATOR);
      n->u.oper.op = &row;
      return 1;
    }
  }
  return 0;
}

int ostrum_demangle_fill_vendor_operator(ostrum_demangle_node *n, int32_t operands, ostrum_demangle_node *name) {
  if (!n || !name || operands < 0) return 0;
  reset(n, OSTRUM_DN_VENDOR_OPERATOR);
  n->u.vendor_operator.operands = operands;
  n->u.vendor_operator.name = name;
  return 1;
}

int ostrum_demangle_fill_ctor(ostrum_demangle_node *n, int32_t variant, ostrum_demangle_node *name) {
  if (!n || !name || variant < 1 || variant > 5) return 0;
  reset(n, OSTRUM_DN_CTOR);
  n->u.ctor_dtor.variant = variant;
  n->u.ctor_dtor.name = name;
  return 1;
}

// Uses the same ctor_dtor fields as the constructor form, so only the kind tells the two apart.
int ostrum_demangle_fill_dtor(ostrum_demangle_node *n, int32_t variant, ostrum_demangle_node *name) {
  if (!n || !name || variant < 1 || variant > 5) return 0;
  reset(n, OSTRUM_DN_DTOR);
  n->u.ctor_dtor.variant = variant;
  n->u.ctor_dtor.name = name;
  return 1;
}
