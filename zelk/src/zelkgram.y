%{
// The script grammar. Its actions build the statement tree and expression trees as each
// construct is recognised, and switch the scanner's start condition as the parser enters
// and leaves file lists, expressions, output-section bodies and version blocks; the
// accepted language depends on when those switches happen relative to the lookahead.
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>

#include "zelk/zelklang.h"
#include "zelk/zelkstub.h"

#define yyerror script_syntax_error

int yylex(void);
void enter_address_expression();

int script_keep_flag;
uint32_t script_section_type;
zelk_memory_region *script_current_region;
const char *script_version_language;
void *script_dynamic_list_target;

namespace {
constexpr int ERROR_CONTEXT_MAX = 20;
const char *error_context[ERROR_CONTEXT_MAX];
int error_context_depth;

zelk_name_list *new_name(const char *name, zelk_name_list *next) {
  auto *n = static_cast<zelk_name_list *>(zelk_stmt_alloc(sizeof(zelk_name_list)));
  n->name = name;
  n->next = next;
  return n;
}

zelk_section_pattern *new_pattern(const zelk_file_spec &spec, zelk_section_pattern *next) {
  auto *p = static_cast<zelk_section_pattern *>(zelk_stmt_alloc(sizeof(zelk_section_pattern)));
  p->next = next;
  p->name = spec.name;
  p->exclude_files = spec.exclude_files;
  p->sorted = spec.sorted;
  p->flags = spec.flags;
  return p;
}

zelk_file_spec plain_spec(const char *name, zelk_name_list *exclude) {
  zelk_file_spec s;
  s.name = name;
  s.exclude_files = exclude;
  s.sorted = sort_none;
  s.flags = nullptr;
  return s;
}

zelk_file_spec sorted_spec(zelk_file_spec s, uint32_t sorted) {
  s.sorted = sorted;
  return s;
}

zelk_expr_node *phdr_type_of(zelk_expr_node *exp) {
  static const struct {
    const char *name;
    uint64_t value;
  } types[] = {{"PT_NULL", 0}, {"PT_LOAD", 1}, {"PT_DYNAMIC", 2}, {"PT_INTERP", 3}, {"PT_NOTE", 4},
               {"PT_SHLIB", 5}, {"PT_PHDR", 6}, {"PT_TLS", 7}, {"PT_GNU_EH_FRAME", 0x6474e550},
               {"PT_GNU_STACK", 0x6474e551}};
  if (exp->node_class != NODE_NAME || exp->code != zelk_tok::NAME) return exp;
  for (const auto &t : types)
    if (std::strcmp(exp->u.name.name, t.name) == 0) return zelk_expr_int(t.value);
  diag_print("%X%P:%pS: unknown phdr type `%s' (try integer literal)\n", static_cast<void *>(nullptr),
             exp->u.name.name);
  return zelk_expr_int(0);
}

void add_input(const char *name, int kind) { zelk_add_input_file(name, kind, nullptr); }

uint32_t as_needed_save() {
  uint32_t saved = zelk_current_input_flags.flags & INPUT_AS_NEEDED;
  zelk_current_input_flags.flags |= INPUT_AS_NEEDED;
  return saved;
}

void as_needed_restore(uint32_t saved) {
  zelk_current_input_flags.flags = (zelk_current_input_flags.flags & ~INPUT_AS_NEEDED) | saved;
}

zelk_flag_term *new_flag_term(const char *name, zelk_flag_term *next) {
  auto *t = static_cast<zelk_flag_term *>(zelk_stmt_alloc(sizeof(zelk_flag_term)));
  t->next = next;
  t->negate = name[0] == '!';
  t->name = t->negate ? name + 1 : name;
  t->valid = 0;
  return t;
}
}  // namespace

void script_push_error_context(const char *name) {
  if (error_context_depth < ERROR_CONTEXT_MAX) error_context[error_context_depth] = name;
  ++error_context_depth;
}

void script_pop_error_context() {
  if (error_context_depth > 0) --error_context_depth;
}

void script_syntax_error(const char *message) {
  // An error met at the end of the input is placed on the line the input ended on.
  if (lexer_line_number == 0 && lexer_include_depth() == 0) lexer_line_number = lexer_end_line;
  if (lexer_assumed_script)
    diag_print("%P:%s: file format not recognized; treating as linker script\n", lexer_current_file_name());
  if (error_context_depth > 0 && error_context_depth < ERROR_CONTEXT_MAX)
    diag_print("%F%P:%pS: %s in %s\n", static_cast<void *>(nullptr), message,
               error_context[error_context_depth - 1]);
  else
    diag_print("%F%P:%pS: %s\n", static_cast<void *>(nullptr), message);
  ostrum_exit(1);
}

%}

%union {
  uint64_t integer;
  struct {
    uint64_t integer;
    const char *str;
  } bigint;
  zelk_fill_pattern *fill;
  char *name;
  const char *cname;
  zelk_file_spec wildcard;
  zelk_name_list *name_list;
  zelk_section_pattern *wildcard_list;
  zelk_flag_condition *flag_info;
  zelk_flag_term *flag_info_list;
  zelk_expr_node *etree;
  struct {
    int filehdr;
    int phdrs;
    zelk_expr_node *at;
    zelk_expr_node *flags;
  } phdr;
  zelk_phdr_ref *section_phdr;
  void *vers;
  int token;
}

%token <bigint> INT 258
%token <name> NAME 259 LNAME 260
%token OREQ 261 ANDEQ 262 RSHIFTEQ 263 LSHIFTEQ 264 DIVEQ 265 MULTEQ 266 MINUSEQ 267 PLUSEQ 268
%token OROR 269 ANDAND 270 NE 271 EQ 272 GE 273 LE 274 RSHIFT 275 LSHIFT 276
%token UNARY 277 END 278
%token ALIGN_K 279 BLOCK 280 BIND 281 QUAD 282 SQUAD 283 LONG 284 SHORT 285 BYTE 286 SECTIONS 287
%token PHDRS 288 INSERT_K 289 AFTER 290 BEFORE 291 DATA_SEGMENT_ALIGN 292 DATA_SEGMENT_RELRO_END 293
%token DATA_SEGMENT_END 294 SORT_BY_NAME 295 SORT_BY_ALIGNMENT 296 SORT_NONE 297 SORT_BY_INIT_PRIORITY 298
%token SIZEOF_HEADERS 299 OUTPUT_FORMAT 300 FORCE_COMMON_ALLOCATION 301 OUTPUT_ARCH 302
%token INHIBIT_COMMON_ALLOCATION 303 FORCE_GROUP_ALLOCATION 304 SEGMENT_START 305 INCLUDE 306 MEMORY 307
%token REGION_ALIAS 308 ZELK_FEATURE 309 NOLOAD 310 DSECT 311 COPY 312 INFO 313 OVERLAY 314 DEFINED 315
%token TARGET_K 316 SEARCH_DIR 317 MAP 318 ENTRY 319 NEXT 320 SIZEOF 321 ALIGNOF 322 ADDR 323
%token LOADADDR 324 MAX_K 325 MIN_K 326 STARTUP 327 HLL 328 SYSLIB 329 FLOAT 330 NOFLOAT 331
%token NOCROSSREFS 332 NOCROSSREFS_TO 333 ORIGIN 334 FILL 335 LENGTH 336 CREATE_OBJECT_SYMBOLS 337
%token INPUT 338 GROUP 339 OUTPUT 340 CONSTRUCTORS 341 ALIGNMOD 342 AT 343 SUBALIGN 344 HIDDEN 345
%token PROVIDE 346 PROVIDE_HIDDEN 347 AS_NEEDED 348 CHIP 349 LIST 350 SECT 351 ABSOLUTE 352 LOAD 353
%token NEWLINE 354 ENDWORD 355 ORDER 356 NAMEWORD 357 ASSERT_K 358 LOG2CEIL 359 FORMAT 360 PUBLIC 361
%token DEFSYMEND 362 BASE 363 ALIAS 364 TRUNCATE 365 REL 366 INPUT_SCRIPT 367 INPUT_MRI_SCRIPT 368
%token INPUT_DEFSYM 369 CASE 370 EXTERN 371 START 372
%token <name> VERS_TAG 373 VERS_IDENTIFIER 374
%token GLOBAL 375 LOCAL 376 VERSIONK 377 INPUT_VERSION_SCRIPT 378 KEEP 379 ONLY_IF_RO 380 ONLY_IF_RW 381
%token SPECIAL 382 INPUT_SECTION_FLAGS 383 ALIGN_WITH_INPUT 384 EXCLUDE_FILE 385 CONSTANT 386
%token INPUT_DYNAMIC_LIST 387

%right PLUSEQ MINUSEQ MULTEQ DIVEQ '=' LSHIFTEQ RSHIFTEQ ANDEQ OREQ
%right '?' ':'
%left OROR
%left ANDAND
%left '|'
%left '^'
%left '&'
%left EQ NE
%left '<' '>' LE GE
%left LSHIFT RSHIFT
%left '+' '-'
%left '*' '/' '%'
%right UNARY

%type <etree> exp opt_exp_with_type mustbe_exp opt_at phdr_type phdr_val opt_exp_without_type opt_subalign
%type <etree> opt_align
%type <fill> fill_opt fill_exp
%type <name_list> exclude_name_list nocrossref_list
%type <token> length opt_align_with_input sect_constraint opt_nocrossrefs
%type <cname> memspec_opt memspec_at_opt wildcard_name
%type <name> filename
%type <wildcard> section_name_spec filename_spec wildcard_maybe_exclude
%type <wildcard_list> section_name_list
%type <flag_info_list> sect_flag_list
%type <flag_info> sect_flags
%type <phdr> phdr_qualifiers
%type <section_phdr> phdr_opt
%type <integer> assign_op
%type <vers> vers_defns vers_tag verdep

%%

file:
    INPUT_SCRIPT script_file
  | INPUT_MRI_SCRIPT mri_script_file
  | INPUT_VERSION_SCRIPT version_script_file
  | INPUT_DYNAMIC_LIST dynamic_list_file
  | INPUT_DEFSYM defsym_expr
  ;

filename: NAME { $$ = $1; } ;

defsym_expr:
    { lexer_push_defsym(); }
    NAME '=' exp
    { lexer_pop_state(); zelk_add_assignment(zelk_expr_defsym($2, $4)); }
  ;

/* MRI scripts */

mri_script_file:
    { lexer_push_mri(); script_push_error_context("MRI style script"); }
    mri_script_lines
    { lexer_pop_state(); mri_emit_sections(); script_pop_error_context(); }
  ;

mri_script_lines:
    mri_script_lines mri_script_command NEWLINE
  | %empty
  ;

mri_script_command:
    CHIP exp
  | CHIP exp ',' exp
  | NAME { diag_print("%F%P: unrecognised keyword in MRI style script '%s'\n", $1); }
  | LIST { mri_cmd_list(); }
  | ORDER ordernamelist
  | ENDWORD
  | PUBLIC NAME '=' exp { mri_cmd_public($2, $4); }
  | PUBLIC NAME ',' exp { mri_cmd_public($2, $4); }
  | PUBLIC NAME exp { mri_cmd_public($2, $3); }
  | FORMAT NAME { mri_cmd_format($2); }
  | SECT NAME ',' exp { mri_cmd_sect($2, $4); }
  | SECT NAME exp { mri_cmd_sect($2, $3); }
  | SECT NAME '=' exp { mri_cmd_sect($2, $4); }
  | ALIGN_K NAME '=' exp { mri_cmd_align($2, $4); }
  | ALIGN_K NAME ',' exp { mri_cmd_align($2, $4); }
  | ALIGNMOD NAME '=' exp { mri_cmd_alignmod($2, $4); }
  | ALIGNMOD NAME ',' exp { mri_cmd_alignmod($2, $4); }
  | ABSOLUTE mri_abs_name_list
  | LOAD mri_load_name_list
  | NAMEWORD NAME { mri_cmd_name($2); }
  | ALIAS NAME ',' NAME { mri_cmd_alias($2, $4, 0); }
  | ALIAS NAME ',' INT { mri_cmd_alias($2, nullptr, static_cast<int>($4.integer)); }
  | BASE exp { mri_cmd_base($2); }
  | TRUNCATE INT { mri_cmd_truncate(static_cast<unsigned>($2.integer)); }
  | CASE casesymlist
  | EXTERN extern_name_list
  | START NAME { zelk_add_entry($2, false); }
  | %empty
  ;

ordernamelist:
    ordernamelist ',' NAME { mri_cmd_order($3); }
  | ordernamelist NAME { mri_cmd_order($2); }
  | %empty
  ;

mri_load_name_list:
    NAME { mri_cmd_load($1); }
  | mri_load_name_list ',' NAME { mri_cmd_load($3); }
  ;

mri_abs_name_list:
    NAME { mri_cmd_absolute($1); }
  | mri_abs_name_list ',' NAME { mri_cmd_absolute($3); }
  ;

casesymlist:
    %empty
  | NAME
  | casesymlist ',' NAME
  ;

/* Linker scripts */

script_file:
    { lexer_push_mixed(); }
    ifile_list
    { lexer_pop_state(); }
  ;

ifile_list:
    ifile_list ifile_p1
  | %empty
  ;

ifile_p1:
    memory
  | sections
  | phdrs
  | startup
  | high_level_library
  | low_level_library
  | floating_point_support
  | statement_anywhere
  | version
  | ';'
  | TARGET_K '(' NAME ')' { zelk_add_target($3); }
  | SEARCH_DIR '(' filename ')' { add_search_dir($3, 0); }
  | OUTPUT '(' filename ')' { zelk_set_output_name($3, true); }
  | OUTPUT_FORMAT '(' NAME ')' { zelk_set_output_format($3, nullptr, nullptr, true); }
  | OUTPUT_FORMAT '(' NAME ',' NAME ',' NAME ')' { zelk_set_output_format($3, $5, $7, true); }
  | OUTPUT_ARCH '(' NAME ')' { set_output_arch($3, 0); }
  | FORCE_COMMON_ALLOCATION { zelk_opts.force_common = 1; }
  | FORCE_GROUP_ALLOCATION { zelk_opts.force_group_allocation = 1; }
  | INHIBIT_COMMON_ALLOCATION { zelk_opts.no_define_common = 1; }
  | INPUT '(' input_list ')'
  | GROUP { zelk_begin_group(); } '(' input_list ')' { zelk_end_group(); }
  | MAP '(' filename ')' { zelk_map_command($3); }
  | INCLUDE filename { lexer_push_script(); open_command_file($2); } ifile_list END { lexer_pop_state(); }
  | NOCROSSREFS '(' nocrossref_list ')' { zelk_add_nocrossrefs($3); }
  | NOCROSSREFS_TO '(' nocrossref_list ')' { zelk_add_nocrossrefs_to($3); }
  | EXTERN '(' extern_name_list ')'
  | INSERT_K AFTER NAME { zelk_add_insert($3, 0); }
  | INSERT_K BEFORE NAME { zelk_add_insert($3, 1); }
  | REGION_ALIAS '(' NAME ',' NAME ')' { zelk_region_alias($3, $5); }
  | ZELK_FEATURE '(' NAME ')' { zelk_script_feature($3); }
  ;

input_list:
    { lexer_push_input_list(); }
    input_list1
    { lexer_pop_state(); }
  ;

input_list1:
    NAME { add_input($1, input_search_file); }
  | input_list1 ',' NAME { add_input($3, input_search_file); }
  | input_list1 NAME { add_input($2, input_search_file); }
  | LNAME { add_input($1, input_lib); }
  | input_list1 ',' LNAME { add_input($3, input_lib); }
  | input_list1 LNAME { add_input($2, input_lib); }
  | AS_NEEDED '(' { $<integer>$ = as_needed_save(); } input_list1 ')' { as_needed_restore($<integer>3); }
  | input_list1 ',' AS_NEEDED '(' { $<integer>$ = as_needed_save(); } input_list1 ')'
      { as_needed_restore($<integer>5); }
  | input_list1 AS_NEEDED '(' { $<integer>$ = as_needed_save(); } input_list1 ')'
      { as_needed_restore($<integer>4); }
  ;

sections:
    SECTIONS '{' sec_or_group_p1 '}'
  ;

sec_or_group_p1:
    sec_or_group_p1 section
  | sec_or_group_p1 statement_anywhere
  | %empty
  ;

statement_anywhere:
    ENTRY '(' NAME ')' { zelk_add_entry($3, false); }
  | assignment end
  | ASSERT_K { lexer_push_expression(); } '(' exp ',' NAME ')'
      { lexer_pop_state(); zelk_add_assignment(zelk_expr_assert($4, $6)); }
  ;

wildcard_name:
    NAME { $$ = $1; }
  | '*' { $$ = "*"; }
  | '?' { $$ = "?"; }
  ;

wildcard_maybe_exclude:
    wildcard_name { $$ = plain_spec($1, nullptr); }
  | EXCLUDE_FILE '(' exclude_name_list ')' wildcard_name { $$ = plain_spec($5, $3); }
  ;

filename_spec:
    wildcard_maybe_exclude
  | SORT_BY_NAME '(' wildcard_maybe_exclude ')' { $$ = sorted_spec($3, sort_by_name); }
  | SORT_NONE '(' wildcard_maybe_exclude ')' { $$ = sorted_spec($3, sort_explicit_none); }
  ;

section_name_spec:
    wildcard_maybe_exclude
  | SORT_BY_NAME '(' wildcard_maybe_exclude ')' { $$ = sorted_spec($3, sort_by_name); }
  | SORT_BY_ALIGNMENT '(' wildcard_maybe_exclude ')' { $$ = sorted_spec($3, sort_by_alignment); }
  | SORT_NONE '(' wildcard_maybe_exclude ')' { $$ = sorted_spec($3, sort_explicit_none); }
  | SORT_BY_NAME '(' SORT_BY_ALIGNMENT '(' wildcard_maybe_exclude ')' ')'
      { $$ = sorted_spec($5, sort_by_name_alignment); }
  | SORT_BY_NAME '(' SORT_BY_NAME '(' wildcard_maybe_exclude ')' ')' { $$ = sorted_spec($5, sort_by_name); }
  | SORT_BY_ALIGNMENT '(' SORT_BY_NAME '(' wildcard_maybe_exclude ')' ')'
      { $$ = sorted_spec($5, sort_by_alignment_name); }
  | SORT_BY_ALIGNMENT '(' SORT_BY_ALIGNMENT '(' wildcard_maybe_exclude ')' ')'
      { $$ = sorted_spec($5, sort_by_alignment); }
  | SORT_BY_INIT_PRIORITY '(' wildcard_maybe_exclude ')' { $$ = sorted_spec($3, sort_by_init_priority); }
  ;

sect_flag_list:
    NAME { $$ = new_flag_term($1, nullptr); }
  | sect_flag_list '&' NAME { $$ = new_flag_term($3, $1); }
  ;

sect_flags:
    INPUT_SECTION_FLAGS '(' sect_flag_list ')'
      {
        auto *c = static_cast<zelk_flag_condition *>(zelk_stmt_alloc(sizeof(zelk_flag_condition)));
        c->only_with_flags = 0;
        c->not_with_flags = 0;
        c->terms = $3;
        c->resolved = 0;
        $$ = c;
      }
  ;

exclude_name_list:
    exclude_name_list wildcard_name { $$ = new_name($2, $1); }
  | wildcard_name { $$ = new_name($1, nullptr); }
  ;

section_name_list:
    section_name_list opt_comma section_name_spec { $$ = new_pattern($3, $1); }
  | section_name_spec { $$ = new_pattern($1, nullptr); }
  ;

input_section_spec_no_keep:
    NAME
      {
        zelk_file_spec spec = plain_spec($1, nullptr);
        zelk_add_wild(&spec, nullptr, script_keep_flag);
      }
  | sect_flags NAME
      {
        zelk_file_spec spec = plain_spec($2, nullptr);
        spec.flags = $1;
        zelk_add_wild(&spec, nullptr, script_keep_flag);
      }
  | '[' section_name_list ']' { zelk_add_wild(nullptr, $2, script_keep_flag); }
  | sect_flags '[' section_name_list ']'
      {
        zelk_file_spec spec = plain_spec(nullptr, nullptr);
        spec.flags = $1;
        zelk_add_wild(&spec, $3, script_keep_flag);
      }
  | filename_spec '(' section_name_list ')' { zelk_add_wild(&$1, $3, script_keep_flag); }
  | sect_flags filename_spec '(' section_name_list ')'
      {
        $2.flags = $1;
        zelk_add_wild(&$2, $4, script_keep_flag);
      }
  ;

input_section_spec:
    input_section_spec_no_keep
  | KEEP '(' { script_keep_flag = 1; } input_section_spec_no_keep ')' { script_keep_flag = 0; }
  ;

statement:
    assignment end
  | CREATE_OBJECT_SYMBOLS { zelk_add_marker(stmt_object_symbols); }
  | ';'
  | CONSTRUCTORS { zelk_add_marker(stmt_constructors); }
  | SORT_BY_NAME '(' CONSTRUCTORS ')' { zelk_opts.constructors_sorted = 1; zelk_add_marker(stmt_constructors); }
  | input_section_spec
  | length '(' mustbe_exp ')' { zelk_add_data($1, $3); }
  | FILL '(' fill_exp ')' { zelk_add_fill($3); }
  | ASSERT_K { lexer_push_expression(); } '(' exp ',' NAME ')' end
      { lexer_pop_state(); zelk_add_assignment(zelk_expr_assert($4, $6)); }
  | INCLUDE filename { lexer_push_script(); open_command_file($2); } statement_list_opt END { lexer_pop_state(); }
  ;

statement_list:
    statement_list statement
  | statement
  ;

statement_list_opt:
    statement_list
  | %empty
  ;

length:
    QUAD { $$ = QUAD; }
  | SQUAD { $$ = SQUAD; }
  | LONG { $$ = LONG; }
  | SHORT { $$ = SHORT; }
  | BYTE { $$ = BYTE; }
  ;

fill_exp:
    mustbe_exp { $$ = zelk_expr_get_fill($1, nullptr, "fill value"); }
  ;

fill_opt:
    '=' fill_exp { $$ = $2; }
  | %empty { $$ = nullptr; }
  ;

assign_op:
    PLUSEQ { $$ = '+'; }
  | MINUSEQ { $$ = '-'; }
  | MULTEQ { $$ = '*'; }
  | DIVEQ { $$ = '/'; }
  | LSHIFTEQ { $$ = LSHIFT; }
  | RSHIFTEQ { $$ = RSHIFT; }
  | ANDEQ { $$ = '&'; }
  | OREQ { $$ = '|'; }
  ;

end: ';' | ',' ;

assignment:
    NAME '=' mustbe_exp { zelk_add_assignment(zelk_expr_assign($1, $3, 0)); }
  | NAME assign_op mustbe_exp
      {
        zelk_add_assignment(zelk_expr_assign($1, zelk_expr_binary(static_cast<int>($2), zelk_expr_name(NAME, $1), $3), 0));
      }
  | HIDDEN '(' NAME '=' mustbe_exp ')' { zelk_add_assignment(zelk_expr_assign($3, $5, 1)); }
  | PROVIDE '(' NAME '=' mustbe_exp ')' { zelk_add_assignment(zelk_expr_provide($3, $5, 0)); }
  | PROVIDE_HIDDEN '(' NAME '=' mustbe_exp ')' { zelk_add_assignment(zelk_expr_provide($3, $5, 1)); }
  ;

opt_comma: ',' | %empty ;

memory:
    MEMORY '{' memory_spec_list_opt '}'
  ;

memory_spec_list_opt: memory_spec_list | %empty ;

memory_spec_list:
    memory_spec_list opt_comma memory_spec
  | memory_spec
  ;

memory_spec:
    NAME { script_current_region = zelk_region_lookup($1, true); } attributes_opt ':' origin_spec opt_comma length_spec
  | INCLUDE filename { lexer_push_script(); open_command_file($2); } memory_spec_list_opt END { lexer_pop_state(); }
  ;

origin_spec:
    ORIGIN '=' mustbe_exp { script_current_region->origin_exp = $3; }
  ;

length_spec:
    LENGTH '=' mustbe_exp { script_current_region->length_exp = $3; }
  ;

attributes_opt:
    '(' attributes_list ')'
  | %empty
  ;

attributes_list:
    attributes_string
  | attributes_list attributes_string
  ;

attributes_string:
    NAME { zelk_region_set_flags(script_current_region, $1, 0); }
  | '!' NAME { zelk_region_set_flags(script_current_region, $2, 1); }
  ;

startup:
    STARTUP '(' filename ')' { zelk_startup_file($3); }
  ;

high_level_library:
    HLL '(' high_level_library_NAME_list ')' { emul_hll_command(nullptr); }
  | HLL '(' ')' { emul_hll_command(nullptr); }
  ;

high_level_library_NAME_list:
    high_level_library_NAME_list opt_comma filename { emul_hll_command($3); }
  | filename { emul_hll_command($1); }
  ;

low_level_library:
    SYSLIB '(' low_level_library_NAME_list ')'
  ;

low_level_library_NAME_list:
    low_level_library_NAME_list opt_comma filename { emul_syslib_command($3); }
  | %empty
  ;

floating_point_support:
    FLOAT { zelk_set_float(1); }
  | NOFLOAT { zelk_set_float(0); }
  ;

nocrossref_list:
    %empty { $$ = nullptr; }
  | NAME nocrossref_list { $$ = new_name($1, $2); }
  | NAME ',' nocrossref_list { $$ = new_name($1, $3); }
  ;

extern_name_list:
    { lexer_push_expression(); }
    extern_name_list_body
    { lexer_pop_state(); }
  ;

extern_name_list_body:
    NAME { zelk_add_undefined($1, false); }
  | extern_name_list_body NAME { zelk_add_undefined($2, false); }
  | extern_name_list_body ',' NAME { zelk_add_undefined($3, false); }
  ;

mustbe_exp:
    { lexer_push_expression(); }
    exp
    { lexer_pop_state(); $$ = $2; }
  ;

exp:
    '-' exp %prec UNARY { $$ = zelk_expr_unary('-', $2); }
  | '(' exp ')' { $$ = $2; }
  | NEXT '(' exp ')' %prec UNARY { $$ = zelk_expr_unary(NEXT, $3); }
  | '!' exp %prec UNARY { $$ = zelk_expr_unary('!', $2); }
  | '+' exp %prec UNARY { $$ = $2; }
  | '~' exp %prec UNARY { $$ = zelk_expr_unary('~', $2); }
  | exp '*' exp { $$ = zelk_expr_binary('*', $1, $3); }
  | exp '/' exp { $$ = zelk_expr_binary('/', $1, $3); }
  | exp '%' exp { $$ = zelk_expr_binary('%', $1, $3); }
  | exp '+' exp { $$ = zelk_expr_binary('+', $1, $3); }
  | exp '-' exp { $$ = zelk_expr_binary('-', $1, $3); }
  | exp LSHIFT exp { $$ = zelk_expr_binary(LSHIFT, $1, $3); }
  | exp RSHIFT exp { $$ = zelk_expr_binary(RSHIFT, $1, $3); }
  | exp EQ exp { $$ = zelk_expr_binary(EQ, $1, $3); }
  | exp NE exp { $$ = zelk_expr_binary(NE, $1, $3); }
  | exp LE exp { $$ = zelk_expr_binary(LE, $1, $3); }
  | exp GE exp { $$ = zelk_expr_binary(GE, $1, $3); }
  | exp '<' exp { $$ = zelk_expr_binary('<', $1, $3); }
  | exp '>' exp { $$ = zelk_expr_binary('>', $1, $3); }
  | exp '&' exp { $$ = zelk_expr_binary('&', $1, $3); }
  | exp '^' exp { $$ = zelk_expr_binary('^', $1, $3); }
  | exp '|' exp { $$ = zelk_expr_binary('|', $1, $3); }
  | exp '?' exp ':' exp { $$ = zelk_expr_ternary('?', $1, $3, $5); }
  | exp ANDAND exp { $$ = zelk_expr_binary(ANDAND, $1, $3); }
  | exp OROR exp { $$ = zelk_expr_binary(OROR, $1, $3); }
  | DEFINED '(' NAME ')' { $$ = zelk_expr_name(DEFINED, $3); }
  | INT { $$ = zelk_expr_big_int($1.integer, $1.str); }
  | SIZEOF_HEADERS { $$ = zelk_expr_name(SIZEOF_HEADERS, nullptr); }
  | ALIGNOF '(' NAME ')' { $$ = zelk_expr_name(ALIGNOF, $3); }
  | SIZEOF '(' NAME ')' { $$ = zelk_expr_name(SIZEOF, $3); }
  | ADDR '(' NAME ')' { $$ = zelk_expr_name(ADDR, $3); }
  | LOADADDR '(' NAME ')' { $$ = zelk_expr_name(LOADADDR, $3); }
  | CONSTANT '(' NAME ')' { $$ = zelk_expr_name(CONSTANT, $3); }
  | ABSOLUTE '(' exp ')' { $$ = zelk_expr_unary(ABSOLUTE, $3); }
  | ALIGN_K '(' exp ')' { $$ = zelk_expr_unary(ALIGN_K, $3); }
  | ALIGN_K '(' exp ',' exp ')' { $$ = zelk_expr_binary(ALIGN_K, $3, $5); }
  | DATA_SEGMENT_ALIGN '(' exp ',' exp ')' { $$ = zelk_expr_binary(DATA_SEGMENT_ALIGN, $3, $5); }
  | DATA_SEGMENT_RELRO_END '(' exp ',' exp ')' { $$ = zelk_expr_binary(DATA_SEGMENT_RELRO_END, $5, $3); }
  | DATA_SEGMENT_END '(' exp ')' { $$ = zelk_expr_unary(DATA_SEGMENT_END, $3); }
  | SEGMENT_START '(' NAME ',' exp ')' { $$ = zelk_expr_binary(SEGMENT_START, $5, zelk_expr_name(NAME, $3)); }
  | BLOCK '(' exp ')' { $$ = zelk_expr_unary(ALIGN_K, $3); }
  | NAME { $$ = zelk_expr_name(NAME, $1); }
  | MAX_K '(' exp ',' exp ')' { $$ = zelk_expr_binary(MAX_K, $3, $5); }
  | MIN_K '(' exp ',' exp ')' { $$ = zelk_expr_binary(MIN_K, $3, $5); }
  | ASSERT_K '(' exp ',' NAME ')' { $$ = zelk_expr_assert($3, $5); }
  | ORIGIN '(' NAME ')' { $$ = zelk_expr_name(ORIGIN, $3); }
  | LENGTH '(' NAME ')' { $$ = zelk_expr_name(LENGTH, $3); }
  | LOG2CEIL '(' exp ')' { $$ = zelk_expr_unary(LOG2CEIL, $3); }
  ;

memspec_at_opt:
    AT '>' NAME { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_at:
    AT '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_align:
    ALIGN_K '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

opt_align_with_input:
    ALIGN_WITH_INPUT { $$ = ALIGN_WITH_INPUT; }
  | %empty { $$ = 0; }
  ;

opt_subalign:
    SUBALIGN '(' exp ')' { $$ = $3; }
  | %empty { $$ = nullptr; }
  ;

sect_constraint:
    ONLY_IF_RO { $$ = ONLY_IF_RO; }
  | ONLY_IF_RW { $$ = ONLY_IF_RW; }
  | SPECIAL { $$ = SPECIAL; }
  | %empty { $$ = 0; }
  ;

section:
    NAME
      { enter_address_expression(); }
    opt_exp_with_type opt_at opt_align opt_align_with_input opt_subalign
      { lexer_pop_state(); lexer_push_script(); }
    sect_constraint
    '{'
      { zelk_begin_out_section($1, $3, script_section_type, $5, $7, $4, $9, $6); }
    statement_list_opt
    '}'
      { lexer_pop_state(); lexer_push_expression(); }
    memspec_opt memspec_at_opt phdr_opt fill_opt
      { lexer_pop_state(); zelk_end_out_section($18, $15, $17, $16); }
    opt_comma
  | OVERLAY
      { enter_address_expression(); }
    opt_exp_without_type opt_nocrossrefs opt_at opt_subalign
      { lexer_pop_state(); lexer_push_script(); }
    '{'
      { zelk_begin_overlay($3, $6); }
    overlay_section
    '}'
      { lexer_pop_state(); lexer_push_expression(); }
    memspec_opt memspec_at_opt phdr_opt fill_opt
      { lexer_pop_state(); zelk_end_overlay($5, $4, $16, $13, $15, $14); }
    opt_comma
  | GROUP
      { enter_address_expression(); }
    opt_exp_with_type
      { lexer_pop_state(); zelk_add_assignment(zelk_expr_assign(".", $3, 0)); }
    '{' sec_or_group_p1 '}'
  | INCLUDE filename { lexer_push_script(); open_command_file($2); } sec_or_group_p1 END { lexer_pop_state(); }
  ;

type:
    NOLOAD { script_section_type = sectype_noload; }
  | DSECT { script_section_type = sectype_noalloc; }
  | COPY { script_section_type = sectype_noalloc; }
  | INFO { script_section_type = sectype_noalloc; }
  | OVERLAY { script_section_type = sectype_noalloc; }
  ;

atype:
    '(' type ')'
  | %empty { script_section_type = sectype_normal; }
  | '(' ')' { script_section_type = sectype_normal; }
  ;

opt_exp_with_type:
    exp atype ':' { $$ = $1; }
  | atype ':' { $$ = nullptr; }
  | BIND '(' exp ')' atype ':' { $$ = $3; }
  | BIND '(' exp ')' BLOCK '(' exp ')' atype ':' { $$ = $3; }
  ;

opt_exp_without_type:
    exp ':' { $$ = $1; }
  | ':' { $$ = nullptr; }
  ;

opt_nocrossrefs:
    %empty { $$ = 0; }
  | NOCROSSREFS { $$ = 1; }
  ;

memspec_opt:
    '>' NAME { $$ = $2; }
  | %empty { $$ = "*default*"; }
  ;

phdr_opt:
    %empty { $$ = nullptr; }
  | phdr_opt ':' NAME
      {
        auto *p = static_cast<zelk_phdr_ref *>(zelk_stmt_alloc(sizeof(zelk_phdr_ref)));
        p->name = $3;
        p->used = 0;
        p->next = $1;
        $$ = p;
      }
  ;

overlay_section:
    %empty
  | overlay_section NAME
      { lexer_push_script(); zelk_begin_overlay_section($2); }
    '{' statement_list_opt '}'
      { lexer_pop_state(); lexer_push_expression(); }
    phdr_opt fill_opt
      { lexer_pop_state(); zelk_end_overlay_section($9, $8); }
    opt_comma
  ;

phdrs:
    PHDRS '{' phdr_list '}'
  ;

phdr_list:
    %empty
  | phdr_list phdr
  ;

phdr:
    NAME { lexer_push_expression(); } phdr_type phdr_qualifiers { lexer_pop_state(); } ';'
      { zelk_new_phdr($1, $3, $4.filehdr, $4.phdrs, $4.at, $4.flags); }
  ;

phdr_type:
    exp { $$ = phdr_type_of($1); }
  ;

phdr_qualifiers:
    %empty
      {
        $$.filehdr = 0;
        $$.phdrs = 0;
        $$.at = nullptr;
        $$.flags = nullptr;
      }
  | NAME phdr_val phdr_qualifiers
      {
        $$ = $3;
        if (std::strcmp($1, "FILEHDR") == 0 && !$2)
          $$.filehdr = 1;
        else if (std::strcmp($1, "PHDRS") == 0 && !$2)
          $$.phdrs = 1;
        else if (std::strcmp($1, "FLAGS") == 0 && $2)
          $$.flags = $2;
        else
          diag_print("%X%P:%pS: PHDRS syntax error at `%s'\n", static_cast<void *>(nullptr), $1);
      }
  | AT '(' exp ')' phdr_qualifiers
      {
        $$ = $5;
        $$.at = $3;
      }
  ;

phdr_val:
    %empty { $$ = nullptr; }
  | '(' exp ')' { $$ = $2; }
  ;

/* Dynamic lists and version scripts */

dynamic_list_file:
    { lexer_push_version_script(); script_push_error_context("dynamic list"); }
    dynamic_list_nodes
    { lexer_pop_state(); script_pop_error_context(); }
  ;

dynamic_list_nodes:
    dynamic_list_node
  | dynamic_list_nodes dynamic_list_node
  ;

dynamic_list_node:
    '{' dynamic_list_tag '}' ';'
  ;

dynamic_list_tag:
    vers_defns ';' { zelk_append_dynamic_list(script_dynamic_list_target, $1); }
  ;

version_script_file:
    { lexer_push_version_script(); script_push_error_context("VERSION script"); }
    vers_nodes
    { lexer_pop_state(); script_pop_error_context(); }
  ;

version:
    { lexer_push_version_file(); } VERSIONK '{' vers_nodes '}' { lexer_pop_state(); }
  ;

vers_nodes:
    vers_node
  | vers_nodes vers_node
  ;

vers_node:
    '{' vers_tag '}' ';' { zelk_register_vers_node(nullptr, $2, nullptr); }
  | VERS_TAG '{' vers_tag '}' ';' { zelk_register_vers_node($1, $3, nullptr); }
  | VERS_TAG '{' vers_tag '}' verdep ';' { zelk_register_vers_node($1, $3, $5); }
  ;

verdep:
    VERS_TAG { $$ = zelk_add_vers_dependency(nullptr, $1); }
  | verdep VERS_TAG { $$ = zelk_add_vers_dependency($1, $2); }
  ;

vers_tag:
    %empty { $$ = zelk_new_vers_node(nullptr, nullptr); }
  | vers_defns ';' { $$ = zelk_new_vers_node($1, nullptr); }
  | GLOBAL ':' vers_defns ';' { $$ = zelk_new_vers_node($3, nullptr); }
  | LOCAL ':' vers_defns ';' { $$ = zelk_new_vers_node(nullptr, $3); }
  | GLOBAL ':' vers_defns ';' LOCAL ':' vers_defns ';' { $$ = zelk_new_vers_node($3, $7); }
  ;

vers_defns:
    VERS_IDENTIFIER { $$ = zelk_new_vers_pattern(nullptr, $1, script_version_language, false); }
  | NAME { $$ = zelk_new_vers_pattern(nullptr, $1, script_version_language, true); }
  | vers_defns ';' VERS_IDENTIFIER { $$ = zelk_new_vers_pattern($1, $3, script_version_language, false); }
  | vers_defns ';' NAME { $$ = zelk_new_vers_pattern($1, $3, script_version_language, true); }
  | vers_defns ';' EXTERN NAME '{'
      {
        $<cname>$ = script_version_language;
        script_version_language = $4;
      }
    vers_defns opt_semicolon '}'
      {
        $$ = zelk_append_vers_patterns($7, $1);
        script_version_language = $<cname>6;
      }
  | EXTERN NAME '{'
      {
        $<cname>$ = script_version_language;
        script_version_language = $2;
      }
    vers_defns opt_semicolon '}'
      {
        $$ = $5;
        script_version_language = $<cname>4;
      }
  | GLOBAL { $$ = zelk_new_vers_pattern(nullptr, "global", script_version_language, false); }
  | vers_defns ';' GLOBAL { $$ = zelk_new_vers_pattern($1, "global", script_version_language, false); }
  | LOCAL { $$ = zelk_new_vers_pattern(nullptr, "local", script_version_language, false); }
  | vers_defns ';' LOCAL { $$ = zelk_new_vers_pattern($1, "local", script_version_language, false); }
  | EXTERN { $$ = zelk_new_vers_pattern(nullptr, "extern", script_version_language, false); }
  | vers_defns ';' EXTERN { $$ = zelk_new_vers_pattern($1, "extern", script_version_language, false); }
  ;

opt_semicolon: %empty | ';' ;

%%

// The parser reads the token after a section's name (or OVERLAY, GROUP) before it knows
// that an address may follow, so that token was scanned in the condition of the statements
// around it, where 'mid_end+4' is one name. An address is an expression: the token is read
// again once the expression condition is entered.
void enter_address_expression() {
  lexer_push_expression();
  if (yychar != YYEMPTY && yychar != YYEOF && yychar != END) {
    lexer_reread_last_token();
    yychar = YYEMPTY;
  }
}

int script_parse() {
  int depth = error_context_depth;
  int result = yyparse();
  error_context_depth = depth;
  return result;
}
