// Command-line option scanner: short option clusters, long options with
// unambiguous abbreviations, and permutation of operands behind options.
#pragma once

extern int ostrum_optind;     // index of the next element to scan (0 restarts)
extern char *ostrum_optarg;   // argument of the option just returned, or null
extern int ostrum_opterr;     // 0 silences the scanner's messages
extern int ostrum_optopt;     // offending option character/value after an error

enum ostrum_argument_rule { OSTRUM_NO_ARGUMENT = 0, OSTRUM_REQUIRED_ARGUMENT = 1, OSTRUM_OPTIONAL_ARGUMENT = 2 };

// Long option table entry; a record with a null name ends the table.
struct ostrum_long_option {
  const char *name;   // without the leading dashes
  int argument_rule;  // ostrum_argument_rule
  int *flag_target;   // when set, value is stored here and 0 returned
  int value;
};

enum ostrum_ordering { OSTRUM_REQUIRE_ORDER = 0, OSTRUM_PERMUTE = 1, OSTRUM_RETURN_IN_ORDER = 2 };

// Each returns the next option, 1 for an operand in in-order mode, '?' or
// ':' on errors, 'W' for an unknown -W name, -1 at the end. In permute mode
// the vector's pointers are reordered in place.
int ostrum_getopt(int argc, char **argv, const char *optstring);
int ostrum_getopt_long(int argc, char **argv, const char *optstring, const ostrum_long_option *longopts,
                       int *longindex);
int ostrum_getopt_long_only(int argc, char **argv, const char *optstring,
                            const ostrum_long_option *longopts, int *longindex);
int ostrum_getopt_core(int argc, char **argv, const char *optstring, const ostrum_long_option *longopts,
                       int *longindex, int long_only);
