// RISC-V ISA strings (rv64imafdc, rv32i2p0_m2p0_xfoo): the list of
// extensions with their versions, the parser behind -march, .option arch and
// the arch attribute, and the writer that turns a list back into the
// canonical text. The assembler and the linker's attribute merge share it.
#pragma once

#include <cstddef>
#include <cstdint>

// One extension. The name is owned by the node (allocated with the utility
// library, released by riscv_subset_list_free).
struct riscv_subset {
  char *ext_name;
  int32_t version_major;
  int32_t version_minor;
  riscv_subset *next_in_list;
};

// Extensions in the order they were added; first and last are both null
// for an empty list.
struct riscv_subset_list {
  riscv_subset *first;
  riscv_subset *last;
};

// What the parser reports through and where it puts its results.
struct riscv_parse_context {
  riscv_subset_list *subsets;
  // printf-style; the first argument after the format is always the ISA
  // text. The caller decides whether the message ends the program.
  void (*report)(const char *format, ...);
  // Receives 32 or 64.
  unsigned *xlen_out;
  // Supplies the version of an extension written without one; null leaves
  // such extensions at 0.0.
  void (*default_version)(const char *ext_name, int32_t *major, int32_t *minor);
};

// One class of multi-letter extensions: its prefix letter and the test that
// decides which names of the class are known.
struct riscv_prefix_class {
  int class_number;
  const char *prefix;
  bool (*valid)(const char *name);
};
// s (0), z (1), x (2), in the order the parser takes them.
extern const riscv_prefix_class riscv_prefix_classes[3];

// Fills context->subsets and *context->xlen_out from text; false after one
// reported error. Nodes added before the error stay in the list.
bool riscv_parse_isa_string(const riscv_parse_context *context, const char *text);

// Adds a node with a copy of name at the end of the list.
void riscv_subset_append(riscv_subset_list *list, const char *name, int32_t major, int32_t minor);
// First node whose name equals name, ignoring case; null when none.
riscv_subset *riscv_subset_find(const riscv_subset_list *list, const char *name);
// The first node named name (ignoring case), when major and minor match it
// (-1 matches any); null otherwise, even if a later node would match.
riscv_subset *riscv_subset_find_version(const riscv_subset_list *list, const char *name,
                                        int32_t major, int32_t minor);
// Frees every node and its name; the list becomes empty.
void riscv_subset_list_free(riscv_subset_list *list);

// The canonical text "rv<xlen>" followed by every node as name, major, "p",
// minor ("_" before every name but i and e; the i implied by a preceding e is
// left out). A new block the caller releases with free(); null when a
// version written would be negative (a number that overflowed the parser's
// 32-bit accumulation), which no ISA string can express.
char *riscv_subset_list_to_string(unsigned xlen, const riscv_subset_list *list);

// "mafdqlcbjtpvn": the order single-letter extensions must be written in.
const char *riscv_std_ext_order();
// Class of a name from its first character: 's' 0, 'z' 1, 'x' 2, else 3.
int riscv_ext_prefix_class(const char *name);

bool riscv_valid_s_ext(const char *name);  // no s extension is known
// The ratified standard z extensions, known by their exact lower-case name.
bool riscv_valid_z_ext(const char *name);
bool riscv_valid_x_ext(const char *name);  // every name but "x" itself

// The ratified version of a known z extension; false for any other name.
bool riscv_z_ext_version(const char *name, int32_t *major, int32_t *minor);
// Canonical order of two multi-letter names of one class, ignoring case:
// z names by their category letter (the second one: i first, then the
// single-letter order, then any other letter alphabetically) and then by
// name; s and x names, and names of no class, by name. Negative, 0 or
// positive as for strcmp.
int riscv_compare_prefixed_names(const char *a, const char *b);

// Decimal digits of n (1 for 0; a negative n counts its minus sign too).
unsigned riscv_decimal_width(int64_t n);
// 6 plus, per node, its name length, the widths of both versions and 2:
// the length riscv_subset_list_to_string needs, its terminator included.
size_t riscv_arch_string_size(const riscv_subset_list *list);
