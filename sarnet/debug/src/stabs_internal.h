// The stabs reader's state, shared by the interpreter, the type parser and
// the stub-method rebuilding.
#pragma once

#include <debug/model.h>
#include <debug/reader.h>

#include <string>
#include <unordered_map>
#include <vector>

struct vexa;
struct vexa_symbol;

// Type indexes at or above this are refused: a directly indexed table of
// this many slots per file is the most a reader ever builds.
constexpr int64_t kStabsTypeIndexLimit = int64_t{1} << 24;

// The slots of one type-number file: blocks of 16, directly indexed. The
// blocks belong to the model, since forward types point into them.
struct stabs_type_table {
  std::vector<debug_model_type **> blocks;
};

struct stabs_include_file {
  std::string name;
  uint64_t value;
  size_t file_index;
  stabs_type_table table;
};

struct stabs_pending_variable {
  const char *name;
  debug_model_type *type;
  uint32_t kind;
  uint64_t value;
};

struct stabs_pending_tag {
  const char *name;
  uint32_t kind;
  debug_model_type *slot;
  debug_model_type *type;
  bool done;
};

struct stabs_reader {
  vexa *handle;
  bool sections;
  vexa_symbol **symbols;
  int64_t symbol_count;
  bool symbol_index_built;
  std::unordered_map<std::string, vexa_symbol *> symbol_index;
  bool so_pending;
  std::string so_string;
  uint64_t so_value;
  uint64_t file_start_offset;
  uint64_t function_start_offset;
  int gcc_compiled;
  bool n_opt_found;
  const char *main_filename;
  bool within_function;
  uint64_t function_end;
  int block_depth;
  std::vector<stabs_pending_variable> pending;  // oldest first
  std::vector<stabs_type_table> files;
  std::vector<stabs_include_file *> includes;   // every include, newest last
  std::vector<stabs_include_file *> include_stack;
  debug_model_type *xcoff_types[34];
  std::vector<stabs_pending_tag *> tags;        // oldest first
  std::unordered_map<std::string, stabs_pending_tag *> tag_by_name;
  bool self_crossref;
  int depth;
  const char *stab_text;  // the whole string of the stab being read, for messages
};

struct stabs_type_number {
  int file;
  int index;
};

void stabs_report_bad(const char *text);
uint64_t stabs_read_number(const char **pp, bool *overflow, const char *end);
bool stabs_read_type_number(const char **pp, stabs_type_number *out, const char *end);
debug_model_type **stabs_type_slot(debug_model *model, stabs_reader *reader, stabs_type_number n);
debug_model_type *stabs_lookup_type(debug_model *model, stabs_reader *reader, stabs_type_number n);
debug_model_type *stabs_tagged_type(debug_model *model, stabs_reader *reader, const char *name, size_t length,
                                    uint32_t kind);
debug_model_type *stabs_parse_type(debug_model *model, stabs_reader *reader, const char *name, const char **pp,
                                   debug_model_type ***slot, const char *end);
debug_model_type *stabs_stub_method_type(debug_model *model, stabs_reader *reader, const char *name_defined,
                                         stabs_type_number defined, const char *method_name,
                                         const char *physname, bool is_const, bool is_volatile,
                                         debug_model_type *method_type);
// A count of the old mangling scheme: one digit, or several when an
// underscore closes them.
bool stabs_demangle_count(const char **pp, unsigned *out);
