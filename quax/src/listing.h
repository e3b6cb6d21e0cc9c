// The assembler listing: one record per statement while the source is read,
// printed after the object is written with the bytes each statement produced.
#pragma once

#include <string>

// Bits of the listing-options word set by -a and its letters.
enum : unsigned {
  LIST_OPT_ASSEMBLY = 1,
  LIST_OPT_SYMBOLS = 2,
  LIST_OPT_NO_FORMS = 4,
  LIST_OPT_HLL = 8,
  LIST_OPT_NO_DEBUG = 16,
  LIST_OPT_NO_FALSE_COND = 32,
  LIST_OPT_MACROS = 64,
  LIST_OPT_GENERAL = 128,
};

// Line commands of a record.
enum : unsigned {
  LINE_CMD_NONE = 0,
  LINE_CMD_SUBTITLE = 1,
  LINE_CMD_TITLE = 2,
  LINE_CMD_NOLIST = 3,
  LINE_CMD_LIST = 4,
  LINE_CMD_NOLIST_NEXT = 5,
  LINE_CMD_EJECT = 6,
};

// Settings of the run; 0 options means no listing at all.
extern unsigned listing_flags;
extern std::string listing_path;  // empty: standard output
extern int listing_lhs_width;
extern int listing_lhs_width2;
extern int listing_rhs_width;
extern int listing_cont_lines;

void listing_start_line(const char *text);
void listing_note_warning(const char *text);
void listing_note_error(const char *text);
void listing_set_input_name(const char *name);
// The high-level source position of the current statement (from .loc, stabs
// and the DWARF-1 line sections), shown with -ah.
void listing_note_hll_line(unsigned line);
void listing_note_hll_file(const char *name);
// The record fragments started now belong to (null without a listing).
void *listing_current_record();

// Directive handlers.
void listing_list(int on);
void listing_page_break(int);
void listing_page_size(int width_only);
void listing_no_paging(int);
void listing_set_title(int depth);

struct ostrum_output_file;
// Writes the listing to standard output, or with a name into a temporary
// beside that file, left in *file for the driver to put in place with the
// run's other outputs. The general information shows the options of argv and
// the object's name as the option parser settled it (output_name).
void listing_listing(const char *name, char **argv, const char *output_name, ostrum_output_file *file);

// Back to the start-of-run state (tests).
void listing_reset();
