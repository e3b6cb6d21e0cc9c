// Conditional assembly: a stack of frames, one per open .if, that decides
// whether the statement reader skips the current line. A frame remembers the
// input nesting depth it was opened at, so leaving a macro expansion or a
// repetition can report or close the frames opened inside it.
#pragma once

// The directive handlers (their argument selects the test).
void s_if(int op);
void s_elseif(int op);
void pseudo_ifdef(int negate);
void pseudo_ifb(int test_blank);
void pseudo_ifc(int negate);
void pseudo_ifeqs(int negate);
void pseudo_else(int);
void pseudo_endif(int);

// Whether the statement at the reader's cursor is to be skipped.
bool cond_ignoring_input();
// Reports the frames opened at depth or deeper that are still open: depth -1
// at the end of all input, the expansion depth when an expansion ends.
void cond_check_unterminated(int depth);
// Drops the frames opened at depth or deeper (.exitm, leaving a repetition).
void cond_pop_to_depth(int depth);
// Installs the reader's and the input layer's hooks.
void cond_set_up();
// Drops every frame (tests run many assemblies in one process).
void cond_reset();
