// The link model built from scripts: statements, expression trees, memory regions,
// input-section selection, input files, and the scanner and parser that fill them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zelk/zelk.h"

struct vexa;
struct vexa_section;
struct reloc_howto;
struct ostrum_object_stack;

// ---------------------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------------------
enum zelk_stmt_kind : uint32_t {
  stmt_address = 0,
  stmt_assignment = 1,
  stmt_data = 2,
  stmt_fill = 3,
  stmt_group = 4,
  stmt_input_section = 5,
  stmt_input_file = 6,
  stmt_insert = 7,
  stmt_output_section = 8,
  stmt_output_file = 9,
  stmt_padding = 10,
  stmt_reloc = 11,
  stmt_target = 12,
  stmt_wild = 13,
  stmt_constructors = 14,
  stmt_object_symbols = 15,
};

struct zelk_statement {
  zelk_statement *next;
  uint32_t kind;
};

struct zelk_stmt_list {
  zelk_statement *head;
  zelk_statement **tail;
};

struct zelk_fill_pattern {
  uint64_t size;
  uint8_t data[1];  // size bytes
};

struct zelk_expr_node;
struct zelk_memory_region;

struct zelk_segment {
  zelk_segment *next;
  const char *name;
  uint64_t value;
  int used;
};

struct zelk_stmt_address {
  zelk_statement header;
  const char *section_name;
  zelk_expr_node *address;
  zelk_segment *segment;
};
struct zelk_stmt_assignment {
  zelk_statement header;
  zelk_expr_node *exp;
};
struct zelk_stmt_data {
  zelk_statement header;
  int type;
  zelk_expr_node *exp;
  uint64_t value;
  vexa_section *output_section;
  uint64_t output_offset;
};
struct zelk_stmt_fill {
  zelk_statement header;
  zelk_fill_pattern *fill;
  vexa_section *output_section;
};
struct zelk_stmt_group {
  zelk_statement header;
  zelk_stmt_list children;
};
struct zelk_stmt_input_section {
  zelk_statement header;
  vexa_section *section;
};
struct zelk_stmt_insert {
  zelk_statement header;
  const char *where;
  int is_before;
};
struct zelk_stmt_output_file {
  zelk_statement header;
  const char *name;
};
struct zelk_stmt_padding {
  zelk_statement header;
  uint64_t output_offset;
  uint64_t size;
  vexa_section *output_section;
  zelk_fill_pattern *fill;
};
struct zelk_stmt_reloc {
  zelk_statement header;
  uint32_t reloc;
  const reloc_howto *howto;
  vexa_section *section;
  const char *name;
  zelk_expr_node *addend_exp;
  uint64_t addend_value;
  vexa_section *output_section;
  uint64_t output_offset;
};
struct zelk_stmt_target {
  zelk_statement header;
  const char *target;
};

struct zelk_phdr_ref {
  zelk_phdr_ref *next;
  const char *name;
  int used;
};

// Output-section statement: the payload of an output-section table entry.
struct zelk_out_section {
  zelk_statement header;
  zelk_stmt_list children;
  zelk_out_section *next;
  zelk_out_section *prev;
  const char *name;
  vexa_section *made_section;  // the output file's section for this statement; null until made
  zelk_memory_region *region;
  zelk_memory_region *lma_region;
  zelk_fill_pattern *fill;
  zelk_expr_node *addr_tree;
  zelk_expr_node *load_base;
  zelk_expr_node *section_alignment;
  zelk_expr_node *subsection_alignment;
  zelk_expr_node *update_dot_tree;
  zelk_phdr_ref *phdrs;
  uint32_t block_value;
  uint32_t flags;
  // Narrow, so that these and the bits below share eight bytes before the last pointer: a
  // relocatable link makes a statement for each input section (a token or its negative
  // stand here, and one of the five section types).
  int16_t constraint;
  uint8_t sectype;
  unsigned int processed_vma : 1;
  unsigned int processed_lma : 1;
  unsigned int all_input_readonly : 1;
  unsigned int ignored : 1;
  unsigned int update_dot : 1;
  unsigned int after_end : 1;
  unsigned int align_lma_with_input : 1;
  // Messages of the sizing passes already given for this section: sizing runs
  // until the layout settles, and each says its message once.
  unsigned int warned_dot_backwards : 1;
  unsigned int warned_outside_region : 1;
  // LOADADDR of this section is being evaluated (its AT expression): a second look is a loop.
  unsigned int evaluating_load_base : 1;
  // Next statement of the same name, in lookup order.
  zelk_out_section *same_name;
};

// Output-section types.
enum : uint32_t { sectype_normal = 0, sectype_overlay_first = 1, sectype_overlay = 2, sectype_noload = 3,
                  sectype_noalloc = 4 };

// ---------------------------------------------------------------------------------------
// Input files
// ---------------------------------------------------------------------------------------
enum zelk_input_kind { input_lib = 0, input_just_syms = 1, input_marker = 2, input_fake = 3,
                       input_search_file = 4, input_file = 5 };

// Flag bits of an input statement and of the current input flags, in their documented order.
enum : uint32_t {
  INPUT_MAYBE_ARCHIVE = 1u << 0,
  INPUT_FULL_NAME = 1u << 1,
  INPUT_SEARCH_DIRS = 1u << 2,
  INPUT_SYSROOT = 1u << 3,
  INPUT_JUST_SYMS = 1u << 4,
  INPUT_DYNAMIC = 1u << 5,
  INPUT_ADD_DT_NEEDED = 1u << 6,
  INPUT_AS_NEEDED = 1u << 7,
  INPUT_WHOLE_ARCHIVE = 1u << 8,
  INPUT_LOADED = 1u << 9,
  INPUT_REAL = 1u << 10,
  INPUT_MISSING = 1u << 11,
  INPUT_RELOAD = 1u << 12,
  INPUT_CLAIMED = 1u << 13,
  INPUT_CLAIM_ARCHIVE = 1u << 14,
  INPUT_LTO_OUTPUT = 1u << 15,
};
// The bits a new statement takes from the current flags.
inline constexpr uint32_t INPUT_INHERITED = 0x1e8;

struct zelk_flag_condition;
struct zelk_input_file {
  zelk_statement header;
  const char *file_name;
  const char *local_name;
  const char *extra_search_path;
  vexa *handle;
  void *ctf;
  zelk_flag_condition *section_flag_list;
  zelk_input_file *next_loaded;
  zelk_input_file *next_real_file;
  const char *target;
  uint32_t flags;
  void *pushed;
};

struct zelk_input_flags {
  uint32_t flags;
  void *pushed;
};
extern zelk_input_flags zelk_current_input_flags;

// ---------------------------------------------------------------------------------------
// Input-section selection
// ---------------------------------------------------------------------------------------
struct zelk_name_list {
  zelk_name_list *next;
  const char *name;
};

// One INPUT_SECTION_FLAGS term: required (or, with negate, forbidden) flag by name.
struct zelk_flag_term {
  zelk_flag_term *next;
  int negate;
  const char *name;
  int valid;
};
struct zelk_flag_condition {
  uint32_t only_with_flags;
  uint32_t not_with_flags;
  zelk_flag_term *terms;
  int resolved;
};

enum zelk_sort_kind : uint32_t { sort_none = 0, sort_by_name = 1, sort_by_alignment = 2,
                                 sort_by_name_alignment = 3, sort_by_alignment_name = 4,
                                 sort_explicit_none = 5, sort_by_init_priority = 6 };

struct zelk_section_pattern {
  zelk_section_pattern *next;
  const char *name;
  zelk_name_list *exclude_files;
  uint32_t sorted;
  zelk_flag_condition *flags;
};

// A file spec as the grammar builds it.
struct zelk_file_spec {
  const char *name;
  zelk_name_list *exclude_files;
  uint32_t sorted;
  zelk_flag_condition *flags;
};

enum zelk_walk_strategy : uint32_t { walk_general = 0, walk_one_literal, walk_one_wildcard,
                                     walk_literal_wildcard, walk_literal_two_wildcards,
                                     walk_two_literals_two_wildcards };

struct zelk_wild {
  zelk_statement header;
  const char *filename;
  uint32_t filenames_sorted;
  zelk_section_pattern *section_list;
  uint32_t keep_sections;
  zelk_stmt_list children;
  zelk_name_list *exclude_name_list;
  uint32_t walk_strategy;
  zelk_section_pattern *handler_data[4];
  void *tree;
  zelk_flag_condition *section_flag_list;
};

// ---------------------------------------------------------------------------------------
// Memory regions
// ---------------------------------------------------------------------------------------
struct zelk_region_name {
  const char *name;
  zelk_region_name *next;
};
struct zelk_memory_region {
  zelk_region_name name_list;
  zelk_memory_region *next;
  zelk_expr_node *origin_exp;
  uint64_t origin;
  uint64_t length;
  zelk_expr_node *length_exp;
  uint64_t current;
  zelk_out_section *last_os;
  uint32_t flags;
  uint32_t not_flags;
  uint32_t had_full_message;
};

zelk_memory_region *zelk_region_lookup(const char *name, bool create);
void zelk_region_alias(const char *alias, const char *region_name);
void zelk_region_set_flags(zelk_memory_region *region, const char *flags, int inverted);
void zelk_section_regions(zelk_memory_region **region, zelk_memory_region **lma_region, const char *region_name,
                          const char *lma_region_name, bool have_lma, bool have_vma);
zelk_memory_region *zelk_default_region_for(vexa_section *section);
void zelk_eval_regions();
void zelk_reset_regions();
void zelk_propagate_load_regions();
void zelk_region_check(zelk_out_section *os, zelk_memory_region *region, zelk_expr_node *tree, uint64_t base);
zelk_memory_region *zelk_region_list();

// ---------------------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------------------
enum zelk_node_class : int { NODE_BINARY = 0, NODE_TERNARY, NODE_UNARY, NODE_NAME, NODE_ASSIGN, NODE_PROVIDE,
                             NODE_PROVIDED, NODE_VALUE, NODE_ASSERT, NODE_REL };

struct zelk_expr_node {
  int code;
  int line;
  const char *source;
  int node_class;
  // Levels below this node, counting itself; bounded so every walk stays shallow.
  int depth;
  union {
    struct {
      zelk_expr_node *lhs, *rhs;
    } binary;
    struct {
      zelk_expr_node *cond, *lhs, *rhs;
    } ternary;
    struct {
      zelk_expr_node *child;
    } unary;
    struct {
      const char *name;
    } name;
    struct {
      const char *dst;
      zelk_expr_node *src;
      int hidden;
    } assign;
    struct {
      uint64_t value;
      const char *str;
    } value;
    struct {
      zelk_expr_node *child;
      const char *message;
    } assert_s;
    struct {
      vexa_section *section;
      uint64_t value;
    } rel;
  } u;
};

// Trees deeper than this are refused where they are built.
inline constexpr int ZELK_EXPR_MAX_DEPTH = 1000;

struct zelk_expr_result {
  uint64_t value;
  const char *str;
  vexa_section *section;
  bool valid_p;
};

enum zelk_phase : int { phase_first = 0, phase_mark = 1, phase_allocating = 2, phase_assigning = 3,
                        phase_final = 4, phase_fixed = 5 };
enum zelk_dataseg_phase : int { dataseg_none = 0, dataseg_align_seen, dataseg_relro_seen, dataseg_end_seen,
                                dataseg_relro_adjust, dataseg_adjust, dataseg_done };

struct zelk_dataseg {
  int phase;
  uint64_t base;
  int relro;
  uint64_t relro_offset;
  uint64_t relro_end;
  uint64_t end;
  uint64_t pagesize;
  uint64_t maxpagesize;
  uint64_t min_base;
};

struct zelk_expr_state {
  int phase;
  bool rel_from_abs;
  bool assigning_to_dot;
  const char *assign_name;
  void *assign_src;
  zelk_expr_result result;
  uint64_t dot;
  uint64_t *dotp;
  vexa_section *section;
  zelk_dataseg dataseg;
};
extern zelk_expr_state expld;
// Current statement-walk counter (Part of the link phases); its low 8 bits tell which
// pass defined a script symbol.
extern uint32_t zelk_statement_iteration;
extern zelk_segment *zelk_segment_list;

zelk_expr_node *zelk_expr_int(uint64_t value);
zelk_expr_node *zelk_expr_big_int(uint64_t value, const char *str);
zelk_expr_node *zelk_expr_rel(vexa_section *section, uint64_t value);
zelk_expr_node *zelk_expr_binary(int code, zelk_expr_node *lhs, zelk_expr_node *rhs);
zelk_expr_node *zelk_expr_ternary(int code, zelk_expr_node *cond, zelk_expr_node *lhs, zelk_expr_node *rhs);
zelk_expr_node *zelk_expr_unary(int code, zelk_expr_node *child);
zelk_expr_node *zelk_expr_name(int code, const char *name);
zelk_expr_node *zelk_expr_assign(const char *dst, zelk_expr_node *src, int hidden);
zelk_expr_node *zelk_expr_defsym(const char *dst, zelk_expr_node *src);
zelk_expr_node *zelk_expr_provide(const char *dst, zelk_expr_node *src, int hidden);
zelk_expr_node *zelk_expr_assert(zelk_expr_node *exp, const char *message);
void zelk_expr_eval_in_section(zelk_expr_node *tree, vexa_section *section, uint64_t *dotp);
void zelk_expr_eval_no_dot(zelk_expr_node *tree);
uint64_t zelk_expr_get_value(zelk_expr_node *tree, uint64_t def, const char *what);
int zelk_expr_get_power(zelk_expr_node *tree, const char *what);
struct vexa_layout_hold;
// What an assignment to dot with `tree` as its value, or an output section's address
// `tree`, holds in place while the dot before it moves down (see `vexa_layout_hold`):
// one fixed place unless the value is dot moved by a known alignment.
vexa_layout_hold zelk_expr_hold(const zelk_expr_node *tree);
uint64_t zelk_expr_get_abs(zelk_expr_node *tree, uint64_t def, const char *what);
zelk_fill_pattern *zelk_expr_get_fill(zelk_expr_node *tree, zelk_fill_pattern *def, const char *what);
void zelk_expr_print(zelk_expr_node *tree);
void zelk_expr_print_token(int code, int infix);
void zelk_definedness_init();
void zelk_definedness_finalize();
void zelk_definedness_free();

// ---------------------------------------------------------------------------------------
// The statement model
// ---------------------------------------------------------------------------------------
extern zelk_stmt_list zelk_statement_list;
extern zelk_stmt_list *zelk_stat_ptr;
extern zelk_stmt_list zelk_os_list;  // through zelk_out_section::next
extern zelk_stmt_list zelk_input_file_chain;  // through zelk_input_file::next_real_file
extern zelk_stmt_list zelk_file_chain;  // loaded files, through zelk_input_file::next_loaded
extern zelk_stmt_list zelk_constructor_list;
extern zelk_out_section *zelk_abs_output_section;
extern zelk_input_file *zelk_first_file;
extern zelk_out_section *zelk_current_out_section;
extern const char *zelk_output_filename;
extern int zelk_user_script_given;  // a user script was read (the built-in one may be skipped)
extern int zelk_script_file_read;   // a script other than the built-in one was read (-T, -c, --default-script, an input)

void zelk_lang_init();
void zelk_regions_reset();
void zelk_wild_reset();
void zelk_file_reset();
void *zelk_stmt_alloc(size_t size);
// A copy of text in the statement pool.
char *zelk_pool_strdup(const char *text);
zelk_statement *zelk_stmt_new(uint32_t kind, size_t size);
void zelk_list_init(zelk_stmt_list *list);
void zelk_list_append(zelk_stmt_list *list, zelk_statement *s, zelk_statement **field);
void push_stat_ptr(zelk_stmt_list *list);
void pop_stat_ptr();
void zelk_walk_statements(void (*visit)(zelk_statement *), zelk_statement *first);
void zelk_walk_all(void (*visit)(zelk_statement *));
// The assignment, data and relocation statements made so far (each evaluates an expression
// in every pass over the statements).
extern uint32_t zelk_expression_statements;
// Output-section statements given a section of their own making (the *ABS* statement's
// is not counted): the sizing compares it with the statements it sized.
extern uint32_t zelk_os_sections_made;
void zelk_add_assignment(zelk_expr_node *exp);
void zelk_add_data(int type, zelk_expr_node *exp);
void zelk_add_fill(zelk_fill_pattern *fill);
void zelk_add_reloc(uint32_t reloc, const reloc_howto *howto, vexa_section *section, const char *name,
                    zelk_expr_node *addend);
void zelk_add_target(const char *target);
void zelk_add_insert(const char *where, int is_before);
void zelk_add_marker(uint32_t kind);
void zelk_section_start(const char *name, zelk_expr_node *address, zelk_segment *segment);
void zelk_add_output_statement();
void zelk_set_output_name(const char *name, bool from_script);
void zelk_begin_group();
void zelk_end_group();
void zelk_add_nocrossrefs(zelk_name_list *names);
void zelk_add_nocrossrefs_to(zelk_name_list *names);
void zelk_set_float(int flag);
zelk_out_section *zelk_begin_out_section(const char *name, zelk_expr_node *address, uint32_t sectype,
                                         zelk_expr_node *align, zelk_expr_node *subalign,
                                         zelk_expr_node *ebase, int constraint, int align_with_input);
void zelk_end_out_section(zelk_fill_pattern *fill, const char *region, zelk_phdr_ref *phdrs,
                          const char *lma_region);
void zelk_out_section_table_free();
zelk_out_section *zelk_out_section_lookup(const char *name, int constraint, bool create);
zelk_out_section *zelk_out_section_next_same_name(zelk_out_section *os, int constraint);
zelk_out_section *zelk_out_section_of(vexa_section *section);

struct zelk_nocrossref {
  zelk_nocrossref *next;
  zelk_name_list *list;
  int onlyfirst;
};
extern zelk_nocrossref *zelk_nocrossref_list;

// Input statements (the constructors; opening and loading belong to the input machinery).
zelk_input_file *zelk_new_input_file(const char *name, int kind, const char *target, const char *script_name);
void zelk_add_input_file(const char *name, int kind, const char *target);
void zelk_startup_file(const char *name);
// Loads the STARTUP file at once when it is named by a script read among the inputs (the
// walk has passed the first file by then) and puts it first among the loaded files.
void zelk_load_startup_file_now(zelk_input_file *first);
// Appends an opened input to the loaded-file chain and records the statement in its handle.
void zelk_add_loaded_file(zelk_input_file *f);
extern const char *zelk_current_script_name;  // the script being read, for relative names

// Opening and loading inputs.
bool try_open_input(const char *path, zelk_input_file *f);
bool search_input_in_dirs(const char *arch, zelk_input_file *f, const char *prefix, const char *suffix);
void open_input_file(zelk_input_file *f);
bool load_symbols(zelk_input_file *f, zelk_stmt_list *place);
// Walks the tree opening and loading every input; mode bits: 1 force (inside a group),
// 2 rescan.
void zelk_open_inputs(zelk_statement *first, int mode);
// Once the plugins have read all symbols: the files they add are loaded and put in after the
// file they claimed, and the inputs are opened again (the archives after that place searched
// for the new references).
void zelk_open_plugin_inputs();
// Remembers which script among the inputs named this statement.
void zelk_note_named_by(const zelk_input_file *f);
void zelk_load_reset();
extern const char *zelk_current_target;
// The architecture names used in library names, in order of addition; null-terminated.
const char *const *zelk_arch_names();
void zelk_arch_names_clear();

// Input-section selection.
void zelk_add_wild(zelk_file_spec *filespec, zelk_section_pattern *sections, int keep);
typedef void (*zelk_wild_visit)(zelk_wild *w, zelk_section_pattern *pattern, vexa_section *section,
                                zelk_flag_condition *flags, zelk_input_file *file, void *data);
void zelk_walk_wild(zelk_wild *w, zelk_wild_visit visit, void *data);
// While a walk scope is open, wild statements find their candidate sections through an
// index of every loaded file's sections by name, built once for the scope, instead of
// each statement walking every section of every file. Open a scope only around work in
// which no input section is made or renamed (files loaded inside are noticed). Scopes nest.
void zelk_wild_scope_begin();
void zelk_wild_scope_end();
void zelk_attach_inputs(zelk_statement *first, zelk_out_section *output);
void zelk_add_input_section(zelk_stmt_list *children, vexa_section *section, zelk_flag_condition *flags,
                            zelk_out_section *output);
void zelk_apply_sort_section(zelk_statement *first);
void zelk_mark_keep(zelk_statement *first);
void zelk_add_unique(const char *pattern);
bool zelk_section_unique(vexa_section *section, zelk_out_section *os);
bool zelk_section_discarded(vexa_section *section);
zelk_input_file *zelk_lookup_input(const char *name);
int zelk_init_priority(const char *name);
int zelk_compare_section(uint32_t sort, vexa_section *a, vexa_section *b);
// Makes the output section of a statement when it has none (output sections proper are
// created by the placement code; this is the hook they use).
extern void (*zelk_make_output_section)(zelk_out_section *os, uint32_t flags);
void zelk_make_named_sections(zelk_expr_node *tree);
extern zelk_out_section *zelk_default_common_section;
// Whether an output section may be thread-local: set where a section with THREAD_LOCAL
// is placed in one, or an output section made for a statement has the flag. Without one
// the search for the output's TLS segment finds nothing and is not made.
extern bool zelk_tls_output_sections;

// ---------------------------------------------------------------------------------------
// Scanner and parser
// ---------------------------------------------------------------------------------------
extern int lexer_line_number;
extern int lexer_end_line;  // the line the outermost source ended on
extern int lexer_assumed_script;  // the file is only assumed to be a script
extern int script_parser_input;
const char *lexer_current_file_name();
void lexer_push_script();
void lexer_push_input_list();
void lexer_push_expression();
void lexer_push_mixed();
void lexer_push_defsym();
void lexer_push_mri();
void lexer_push_version_file();
void lexer_push_version_script();
void lexer_pop_state();
void lexer_reread_last_token();
void lexer_push_file(FILE *stream, const char *name, int sysroot);
void lexer_push_string(const char *text, const char *name, int line);
// Returns the scanner to its first-call state and releases every buffer.
void lexer_reset();
int lexer_include_depth();
int lexer_start_condition();

// Token value as the scanner hands it out (mirrors the parser's value for tests).
struct zelk_token_value {
  uint64_t integer;
  const char *text;  // NAME, LNAME, VERS_*: the name; INT: the hex digits or null
  int token;
};
// Next token and its value, for callers that scan without parsing.
int lexer_next_token(zelk_token_value *value);

int script_parse();
void script_syntax_error(const char *message);
void script_push_error_context(const char *name);
void script_pop_error_context();

// Script opening and search directories.
struct zelk_search_dir {
  zelk_search_dir *next;
  const char *name;
  int cmdline;
};
extern zelk_search_dir *zelk_search_head;
void add_search_dir(const char *name, int cmdline);
void add_arch_name(const char *name);
void set_output_arch(const char *name, int default_arch);
void open_command_file(const char *name);
// open_command_file for a file already opened (and checked) as an input: fd,
// which it takes over, is read from where it stands; a negative fd (with
// errno) is a file that could not be opened.
void open_command_descriptor(const char *name, int fd);
void open_script_option(const char *name);
void open_default_script(const char *name);
void zelk_set_output_format(const char *def, const char *big, const char *little, bool from_script);
extern const char *zelk_output_target;
extern int zelk_output_arch;
extern unsigned long zelk_output_machine;
extern const char *zelk_output_machine_name;

// Commands the script reaches whose meaning lives elsewhere.
void zelk_add_undefined(const char *name, bool cmdline);
void zelk_add_entry(const char *name, bool cmdline);
void zelk_map_command(const char *name);
void zelk_script_feature(const char *list);
extern const char *zelk_entry_symbol;
// Whether the entry symbol was named on the command line (-e) rather than by ENTRY.
bool zelk_entry_from_cmdline();
struct zelk_undef_name {
  zelk_undef_name *next;
  const char *name;
  int cmdline;
};
extern zelk_undef_name *zelk_undefined_list;
