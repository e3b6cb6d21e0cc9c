// Symbol demangling: the named styles and the one front door that picks a
// demangler (Itanium C++ and Java, legacy Rust, D, Ada), the individual
// demanglers, and the node tree of the C++ demangler for callers that want a
// name's structure rather than its text.
//
// Every text returned here is a new block the caller frees with free().
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Option bits, passed to every demangler. The style bits double as style codes.
enum : uint32_t {
  OSTRUM_DEMANGLE_PARAMS = 0x1,         // parameter lists; whole input consumed; clone suffixes
  OSTRUM_DEMANGLE_QUALIFIERS = 0x2,     // accepted, not read by the C++ and Ada demanglers
  OSTRUM_DEMANGLE_JAVA = 0x4,           // Java names, "." separators, no "*"
  OSTRUM_DEMANGLE_VERBOSE = 0x8,        // standard substitutions in full; Rust hashes shown
  OSTRUM_DEMANGLE_TYPES = 0x10,         // a text that is no mangled name is read as a type
  OSTRUM_DEMANGLE_RETURN_AFTER = 0x20,  // return types after the parameter list
  OSTRUM_DEMANGLE_RETURN_DROP = 0x40,   // no return types
  OSTRUM_DEMANGLE_AUTO = 0x100,
  OSTRUM_DEMANGLE_ITANIUM = 0x4000,
  OSTRUM_DEMANGLE_GNAT = 0x8000,
  OSTRUM_DEMANGLE_DLANG = 0x10000,
  OSTRUM_DEMANGLE_RUST = 0x20000,
  OSTRUM_DEMANGLE_NO_LIMIT = 0x40000,   // lift the C++ demangler's size and nesting limits
  OSTRUM_DEMANGLE_STYLE_MASK = 0x3c104,
};

// Style codes that are no option bits.
constexpr int32_t OSTRUM_DEMANGLE_NONE = -1;     // demangling off
constexpr int32_t OSTRUM_DEMANGLE_NO_STYLE = 0;  // no such style

// Output callback of the callback forms: text is terminated after length
// characters and must be copied before the callback returns.
typedef void (*ostrum_demangle_callback)(const char *text, size_t length, void *arg);

// ---------------------------------------------------------------------------
// Styles and dispatch.

struct ostrum_demangle_style {
  const char *name;
  int32_t code;
  const char *description;
};

// The seven styles ("none", "auto", "gnu-v3", "java", "gnat", "dlang",
// "rust"), then a row of nulls and code 0.
extern const ostrum_demangle_style ostrum_demangle_styles[8];

// The process-wide style; starts as "auto". Written while a tool parses its
// command line.
extern int32_t ostrum_current_demangle_style;

// Makes code the current style when it is one of the table's codes and
// returns it; otherwise changes nothing and returns 0.
int32_t ostrum_set_demangle_style(int32_t code);
// The code of the style whose name is exactly name, or 0.
int32_t ostrum_demangle_style_by_name(const char *name);

// Demangles with the demangler the option bits (or, when they name no style,
// the current style) select. Null when the name was not demangled; with the
// current style "none" a plain copy.
char *ostrum_demangle(const char *mangled, uint32_t options);

// Ada (GNAT encoding) names in dotted notation. Never null: a refused name
// comes back between "<" and ">". The options are not read.
char *ostrum_demangle_ada(const char *mangled, uint32_t options);

// Ada operator and attribute encodings, searched in table order.
struct ostrum_ada_pair {
  const char *encoded;
  const char *text;
};
extern const ostrum_ada_pair ostrum_ada_operators[19];
extern const ostrum_ada_pair ostrum_ada_attributes[5];

// ---------------------------------------------------------------------------
// D and legacy Rust.

// D symbols ("_D..."); null when the text is not one. The options are not read.
char *ostrum_demangle_d(const char *mangled, uint32_t options);

// Legacy Rust symbols ("_ZN...17h<16 hex>E"); null when the text is not one
// or the output could not be allocated.
char *ostrum_demangle_rust(const char *mangled, uint32_t options);
// 1 when the symbol was recognised and written through callback, else 0
// (nothing written).
int ostrum_demangle_rust_callback(const char *mangled, uint32_t options, ostrum_demangle_callback callback,
                                  void *arg);

// ---------------------------------------------------------------------------
// Itanium C++ ABI (and Java) names.

// Node kinds; the numbering is an interface that callers walking trees rely on.
enum ostrum_demangle_kind : int32_t {
  OSTRUM_DN_NAME = 0,
  OSTRUM_DN_SCOPED = 1,
  OSTRUM_DN_LOCAL = 2,
  OSTRUM_DN_TYPED = 3,
  OSTRUM_DN_TEMPLATE = 4,
  OSTRUM_DN_TEMPLATE_PARAM = 5,
  OSTRUM_DN_FUNCTION_PARAM = 6,
  OSTRUM_DN_CTOR = 7,
  OSTRUM_DN_DTOR = 8,
  OSTRUM_DN_VTABLE = 9,
  OSTRUM_DN_VTT = 10,
  OSTRUM_DN_CONSTRUCTION_VTABLE = 11,
  OSTRUM_DN_TYPEINFO = 12,
  OSTRUM_DN_TYPEINFO_NAME = 13,
  OSTRUM_DN_TYPEINFO_FN = 14,
  OSTRUM_DN_THUNK = 15,
  OSTRUM_DN_VIRTUAL_THUNK = 16,
  OSTRUM_DN_COVARIANT_THUNK = 17,
  OSTRUM_DN_JAVA_CLASS = 18,
  OSTRUM_DN_GUARD = 19,
  OSTRUM_DN_TLS_INIT = 20,
  OSTRUM_DN_TLS_WRAPPER = 21,
  OSTRUM_DN_REFTEMP = 22,
  OSTRUM_DN_HIDDEN_ALIAS = 23,
  OSTRUM_DN_STD_SUBST = 24,
  OSTRUM_DN_RESTRICT = 25,
  OSTRUM_DN_VOLATILE = 26,
  OSTRUM_DN_CONST = 27,
  OSTRUM_DN_RESTRICT_FN = 28,
  OSTRUM_DN_VOLATILE_FN = 29,
  OSTRUM_DN_CONST_FN = 30,
  OSTRUM_DN_LVALUE_FN = 31,
  OSTRUM_DN_RVALUE_FN = 32,
  OSTRUM_DN_VENDOR_QUAL = 33,
  OSTRUM_DN_POINTER = 34,
  OSTRUM_DN_LVALUE_REF = 35,
  OSTRUM_DN_RVALUE_REF = 36,
  OSTRUM_DN_COMPLEX = 37,
  OSTRUM_DN_IMAGINARY = 38,
  OSTRUM_DN_BUILTIN = 39,
  OSTRUM_DN_VENDOR_TYPE = 40,
  OSTRUM_DN_FUNCTION_TYPE = 41,
  OSTRUM_DN_ARRAY_TYPE = 42,
  OSTRUM_DN_MEMBER_POINTER = 43,
  OSTRUM_DN_FIXED_POINT = 44,
  OSTRUM_DN_VECTOR_TYPE = 45,
  OSTRUM_DN_ARG_LIST = 46,
  OSTRUM_DN_TEMPLATE_ARGS = 47,
  OSTRUM_DN_TEMPLATE_PARAM_OBJECT = 48,
  OSTRUM_DN_INIT_LIST = 49,
  OSTRUM_DN_OPERATOR = 50,
  OSTRUM_DN_VENDOR_OPERATOR = 51,
  OSTRUM_DN_CAST = 52,
  OSTRUM_DN_CONVERSION = 53,
  OSTRUM_DN_EXPR_NULLARY = 54,
  OSTRUM_DN_EXPR_UNARY = 55,
  OSTRUM_DN_EXPR_INFIX = 56,
  OSTRUM_DN_EXPR_OPERANDS = 57,
  OSTRUM_DN_EXPR_TERNARY = 58,
  OSTRUM_DN_EXPR_TERNARY_FIRST = 59,
  OSTRUM_DN_EXPR_TERNARY_REST = 60,
  OSTRUM_DN_LITERAL = 61,
  OSTRUM_DN_LITERAL_NEG = 62,
  OSTRUM_DN_JAVA_RESOURCE = 63,
  OSTRUM_DN_COMPOUND = 64,
  OSTRUM_DN_CHARACTER = 65,
  OSTRUM_DN_NUMBER = 66,
  OSTRUM_DN_DECLTYPE = 67,
  OSTRUM_DN_GLOBAL_CTORS = 68,
  OSTRUM_DN_GLOBAL_DTORS = 69,
  OSTRUM_DN_LAMBDA = 70,
  OSTRUM_DN_DEFAULT_ARG = 71,
  OSTRUM_DN_UNNAMED_TYPE = 72,
  OSTRUM_DN_TRANSACTION_CLONE = 73,
  OSTRUM_DN_NONTRANSACTION_CLONE = 74,
  OSTRUM_DN_PACK_EXPANSION = 75,
  OSTRUM_DN_ABI_TAG = 76,
  OSTRUM_DN_TRANSACTION_SAFE = 77,
  OSTRUM_DN_CLONE = 78,
  OSTRUM_DN_NOEXCEPT = 79,
  OSTRUM_DN_THROW_SPEC = 80,
};

// One row of the built-in type table; print_kind steers how literals of
// the type print (0 none, 1 int, 2 "u", 3 "l", 4 "ul", 5 "ll", 6 "ull",
// 7 truth value, 8 floating, 9 void).
struct ostrum_dm_builtin {
  const char *name;  // null: the letter is no built-in type
  int32_t length;
  const char *java_name;
  int32_t java_length;
  int32_t print_kind;
};
// Rows 0-25 for the letters "a" to "z", rows 26-33 for "Df", "Dd", "De",
// "Dh", "Du", "Ds", "Di", "Dn".
extern const ostrum_dm_builtin ostrum_dm_builtin_types[34];

struct ostrum_dm_operator {
  const char *code;  // two letters
  const char *text;
  int32_t length;
  int32_t operands;
};
// Sorted by code in byte order; lookups halve over it.
extern const ostrum_dm_operator ostrum_dm_operators[69];

struct ostrum_dm_std_substitution {
  char code;
  const char *short_text;
  int32_t short_length;
  const char *full_text;
  int32_t full_length;
  const char *class_name;  // null for "St"
  int32_t class_length;
};
extern const ostrum_dm_std_substitution ostrum_dm_std_substitutions[7];

// One tree node; all nodes have the same size. printing and counting belong
// to the printer and are 0 in a node that is not being printed.
struct ostrum_demangle_node {
  int32_t kind;  // ostrum_demangle_kind
  int32_t printing;
  int32_t counting;
  union {
    struct {  // OSTRUM_DN_NAME, OSTRUM_DN_STD_SUBST
      const char *text;
      int32_t length;
    } name;
    struct {  // every kind with two links
      ostrum_demangle_node *left;
      ostrum_demangle_node *right;
    } children;
    struct {  // template and function parameters, characters, numbers, unnamed types
      int32_t value;
    } number;
    struct {
      const ostrum_dm_builtin *type;
    } builtin;
    struct {
      const ostrum_dm_operator *op;
    } oper;
    struct {
      int32_t operands;
      ostrum_demangle_node *name;
    } vendor_operator;
    struct {  // constructors and destructors: variant 1 to 5
      int32_t variant;
      ostrum_demangle_node *name;
    } ctor_dtor;
    struct {
      ostrum_demangle_node *length_type;
      int16_t accumulator;
      int16_t saturating;
    } fixed;
    struct {  // lambdas and default arguments
      ostrum_demangle_node *child;
      int32_t number;
    } numbered;
  } u;
};

// Demangles a C++ (or, with OSTRUM_DEMANGLE_JAVA, Java) name: "_Z" names,
// "_GLOBAL_" constructor and destructor list names, and with
// OSTRUM_DEMANGLE_TYPES bare types. 1 when written through callback, else 0.
// Without OSTRUM_DEMANGLE_NO_LIMIT, inputs longer than 1024 are refused.
int ostrum_demangle_itanium_cb(const char *mangled, uint32_t options, ostrum_demangle_callback callback,
                               void *arg);
char *ostrum_demangle_itanium(const char *mangled, uint32_t options);
// Java names: the options are fixed (parameters, Java, return type after).
int ostrum_demangle_java_cb(const char *mangled, ostrum_demangle_callback callback, void *arg);
char *ostrum_demangle_java(const char *mangled);

// Prints any tree of the parser or of the filling operations below. 1 on
// success, 0 when the tree cannot be printed.
int ostrum_demangle_print_cb(uint32_t options, ostrum_demangle_node *tree, ostrum_demangle_callback callback,
                             void *arg);

// Constructor and destructor queries on a mangled name: the variant (1 to 5)
// when the name is one, else 0.
int ostrum_demangle_ctor_kind(const char *mangled);
int ostrum_demangle_dtor_kind(const char *mangled);
int ostrum_dm_ctor_dtor_query(const char *mangled, int *ctor_variant, int *dtor_variant);

// The output callback of the allocating forms: a doubling text buffer.
struct ostrum_dm_growing_buffer {
  char *text;
  size_t used;
  size_t size;
  int failed;
};
void ostrum_dm_growing_append(const char *text, size_t length, void *buffer);

// ---------------------------------------------------------------------------
// The node interface.

// Parses a "_Z" name (or, with OSTRUM_DEMANGLE_TYPES, a type) into a tree.
// The tree's nodes live in one block stored in *storage, which the caller
// frees with free() when done; the root is never freed by itself. Name nodes
// point into the mangled text, which must outlive the tree. Null on failure
// (nothing to free).
ostrum_demangle_node *ostrum_demangle_to_tree(const char *mangled, uint32_t options, void **storage);

// Prints a tree into a new text. *allocated receives the buffer size on
// success, 0 when the tree could not be printed and 1 when memory ran out.
char *ostrum_demangle_print_tree(uint32_t options, ostrum_demangle_node *root, size_t estimate,
                                 size_t *allocated);

// Fill caller-owned nodes. Each answers 1, or 0 when it refuses its
// arguments; a filled node has printing and counting 0.
int ostrum_demangle_fill_node(ostrum_demangle_node *node, int32_t kind, ostrum_demangle_node *left,
                              ostrum_demangle_node *right);
int ostrum_demangle_fill_name(ostrum_demangle_node *node, const char *text, int32_t length);
int ostrum_demangle_fill_builtin(ostrum_demangle_node *node, const char *type_name);
int ostrum_demangle_fill_operator(ostrum_demangle_node *node, const char *text, int32_t operands);
int ostrum_demangle_fill_vendor_operator(ostrum_demangle_node *node, int32_t operands,
                                         ostrum_demangle_node *name);
int ostrum_demangle_fill_ctor(ostrum_demangle_node *node, int32_t variant, ostrum_demangle_node *name);
int ostrum_demangle_fill_dtor(ostrum_demangle_node *node, int32_t variant, ostrum_demangle_node *name);
