// The macro processor: macros defined with .macro, the collection of macro
// and repetition bodies up to their matching end directive, argument
// scanning, and the substitution engine that expands macro calls and
// .irp/.irpc blocks.
#pragma once

#include <cstdint>
#include <string>

struct asm_strbuf;

// Appends the next source line to a buffer and returns its end-of-line
// character, or 0 at the end of the input.
using macro_line_source = int (*)(asm_strbuf *);

// Counters of the run: the value of "\@" and the number of LOCAL names.
extern uint64_t macro_expansion_count;
extern uint64_t macro_local_count;

// True once any macro exists; the statement reader asks for macro calls only
// then.
extern bool macros_defined;

void macro_setup(bool alternate, bool mri);
void macro_set_alternate_syntax(bool on);
void macro_set_mri_syntax(bool on);
// Forgets every macro and both counters (tests run many assemblies).
void macro_reset();

// Defines a macro from the head text of its .macro statement; the body is
// read through the line source. Returns null, or a message whose one %s is
// the name given back in *name.
const char *macro_define(const std::string &head, const char *label, macro_line_source source,
                         const char *file, unsigned line, std::string *name);
// Collects lines up to the end word that matches (start words nest); false
// at the end of the input. A null start word means every repetition word.
bool collect_nested_block(const char *start, const char *end, std::string *body,
                          macro_line_source source);
// .purgem of one name.
void macro_purge(const std::string &name);
// Whether line begins with a macro's name; then *expansion holds the text
// and *error a message for the caller or null.
bool macro_try_expand(const char *line, std::string *expansion, const char **error);
// .irp (per_character false) and .irpc: text holds the model parameter and
// the list; the body is read through the line source; *copies counts the
// copies of the body made. Null or a message.
const char *macro_expand_irp(bool per_character, const std::string &text, std::string *out,
                             macro_line_source source, uint64_t *copies);
// The scanners, exposed for tests.
size_t macro_read_name(size_t position, const std::string &text, std::string *out);
size_t macro_read_argument(size_t position, const std::string &text, std::string *out);
