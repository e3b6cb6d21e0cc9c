// MRI archive scripts (hoddle -M): a scanner, a line-at-a-time parser with
// error recovery, and one handler per command. The script builds one output
// archive in a temporary file beside its target and SAVE moves it into place.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <sarnet/file_replace.h>
#include <sarnet/temp_files.h>
#include <sarnet/tool_helpers.h>
#include <sarnet/tool_startup.h>
#include <vexa/archive/archive.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/target.h>

#include "hoddle.h"

namespace {

enum token_code {
  TOK_END_OF_INPUT,
  TOK_NAME,
  TOK_EOL,
  TOK_LPAREN,
  TOK_RPAREN,
  TOK_COMMA,
  TOK_ADDLIB,
  TOK_ADDMOD,
  TOK_CLEAR,
  TOK_CREATE,
  TOK_DELETE,
  TOK_DIRECTORY,
  TOK_END,
  TOK_EXTRACT,
  TOK_FULLDIR,
  TOK_HELP,
  TOK_LIST,
  TOK_OPEN,
  TOK_REPLACE,
  TOK_SAVE,
  TOK_VERBOSE,
};

struct keyword {
  const char *upper;
  const char *lower;
  token_code code;
};

constexpr keyword kKeywords[] = {
    {"ADDLIB", "addlib", TOK_ADDLIB},       {"ADDMOD", "addmod", TOK_ADDMOD},   {"CLEAR", "clear", TOK_CLEAR},
    {"CREATE", "create", TOK_CREATE},       {"DELETE", "delete", TOK_DELETE},
    {"DIRECTORY", "directory", TOK_DIRECTORY}, {"END", "end", TOK_END},         {"EXTRACT", "extract", TOK_EXTRACT},
    {"FULLDIR", "fulldir", TOK_FULLDIR},    {"HELP", "help", TOK_HELP},         {"LIST", "list", TOK_LIST},
    {"OPEN", "open", TOK_OPEN},             {"REPLACE", "replace", TOK_REPLACE}, {"SAVE", "save", TOK_SAVE},
    {"VERBOSE", "verbose", TOK_VERBOSE},
};

// ---- Scanner ----

int line_counter = 0;
std::string token_text;
int pushed_back = EOF - 1;  // one character of look-ahead; EOF - 1 when empty
ostrum_nul_run nul_run;

int next_char() {
  if (pushed_back != EOF - 1) {
    int c = pushed_back;
    pushed_back = EOF - 1;
    return c;
  }
  int c = getchar();
  // A script that cannot be read (standard input closed, a folder) is no
  // empty script: the run fails, saying why.
  if (c == EOF && ferror(stdin)) {
    const int error = errno;
    tool_fatal("stdin: %s", std::strerror(error));
  }
  // Nor is a stream of NUL bytes (a device that yields them without end): it
  // is refused as every reader of text refuses one.
  const char byte = static_cast<char>(c);
  if (c != EOF && ostrum_nul_run_follow(&nul_run, &byte, 1))
    tool_fatal("stdin is not text: %" PRIu64 " NUL bytes in a row", OSTRUM_TEXT_NUL_RUN_LIMIT);
  return c;
}

void unread_char(int c) { pushed_back = c; }

bool is_name_char(int c) {
  if (c == EOF) return false;
  if (ostrum_char_is(c, OSTRUM_CHAR_ALNUM)) return true;
  return c == '$' || c == '-' || c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
}

token_code script_next_token() {
  for (;;) {
    int c = next_char();
    if (c == EOF) return TOK_END_OF_INPUT;
    if (c == '\n') {
      ++line_counter;
      return TOK_EOL;
    }
    if (c == '+') {
      int d = next_char();
      if (d == '\n') {
        ++line_counter;
        continue;
      }
      unread_char(d);
      putchar(c);
      continue;
    }
    if (c == '*' || c == ';') {
      while ((c = next_char()) != EOF && c != '\n') {
      }
      if (c == '\n') unread_char(c);
      continue;
    }
    if (c == ' ') continue;
    if (c == '(') return TOK_LPAREN;
    if (c == ')') return TOK_RPAREN;
    if (c == ',') return TOK_COMMA;
    if (is_name_char(c)) {
      token_text.assign(1, static_cast<char>(c));
      while (is_name_char(c = next_char())) token_text += static_cast<char>(c);
      unread_char(c);
      for (const keyword &k : kKeywords)
        if (token_text == k.upper || token_text == k.lower) return k.code;
      return TOK_NAME;
    }
    // Anything else (tabs, carriage returns among them) is echoed and skipped; a NUL byte
    // is no character to echo. A tab is echoed as it is, and any other control byte (or
    // byte past ASCII, seen alone here) in its shown form, so a script cannot drive the
    // terminal.
    if (c == '\t') {
      putchar(c);
    } else if (c != '\0') {
      const char byte = static_cast<char>(c);
      const shown_char shown = show_file_char(&byte, 1);
      fwrite(shown.text, 1, shown.text_size, stdout);
    }
  }
}

// ---- The output archive ----

vexa *output = nullptr;           // the archive being built, open for writing
char *output_temp = nullptr;      // its temporary file
char *output_target = nullptr;    // the archive SAVE replaces
bool output_edits = false;        // OPEN: SAVE edits that archive in place, keeping its owner
vexa *input_archive = nullptr;    // the archive OPEN read its members from

void drop_output() {
  if (output) vexa_close_without_writing(output);
  output = nullptr;
  if (output_temp) temp_files_remove(output_temp);
  free(output_temp);
  output_temp = nullptr;
  free(output_target);
  output_target = nullptr;
  forget_edited_archive();
}

// Runs from the exit routine: a script that ends early leaves no temporary file.
void script_cleanup_on_exit() {
  if (output) vexa_cache_close_file(output);
  if (output_temp) ostrum_temp_remove(output_temp);
}

void script_quit_if_batch() {
  if (!archive_settings.interactive) ostrum_exit(9);
}

// Program-prefixed message on standard error.
void script_message(const char *format, const char *argument) {
  fflush(stdout);
  fprintf(stderr, "%s: ", tool_program_name());
  fprintf(stderr, format, shown_file_text(argument).c_str());
}

vexa **chain_end(vexa **link) {
  while (*link) link = &(*link)->next_member;
  return link;
}

bool member_is_named(vexa *member, const char *name) {
  return member->file_name && ostrum_path_compare(member->file_name, name) == 0;
}

void script_prompt() {
  if (archive_settings.interactive) {
    printf("HODDLE >");
    fflush(stdout);
  }
}

void script_open_output(const char *name, bool create) {
  drop_output();
  // A link is never written through: CREATE makes a new archive, which
  // replaces a link at its name; OPEN edits the archive a link names only as
  // the rule for links allows.
  if (create ? refuse_foreign_new_output_link(name) : check_edited_archive(name)) {
    script_quit_if_batch();
    return;
  }
  // The temporary file is made beside the file SAVE will replace: for OPEN,
  // in the folder the archive's check reached, which the archive is read
  // from too.
  const ostrum_edit_place *place = create ? nullptr : edited_archive_file(name);
  char *where = place ? nullptr : create ? new_output_path(name) : replace_target_path(name);
  // Written through the descriptor it was made with: a new, empty file of
  // this run's own needs no second open, nor the truncation that would have
  // the file system write it out as it is closed.
  int fd = -1;
  char *temp = place ? ostrum_edit_place_temp(place, &fd) : ostrum_temp_create_beside(where, false, &fd);
  free(where);
  if (!temp) {
    // Only a name that could not be made is a memory failure; a folder that
    // refuses the new file is the open of the output failing, with its reason
    // (no temporary exists to name, so the archive's name stands for it).
    int error = errno;
    fflush(stdout);
    if (error == ENOMEM)
      fprintf(stderr, "%s: Can't allocate memory for temp name (%s)\n", tool_program_name(), strerror(error));
    else
      fprintf(stderr, "%s: Can't open output archive %s (%s)\n", tool_program_name(), shown_file_text(name).c_str(),
              strerror(error));
    script_quit_if_batch();
    return;
  }
  output_temp = temp;
  output_target = ostrum_strdup(name);
  output_edits = !create;
  // Named after the archive SAVE replaces, so no message shows the temporary.
  output = vexa_open_fd_for_write(output_target, nullptr, fd);
  if (!output) {
    script_message("Can't open output archive %s\n", output_temp);
    drop_output();
    script_quit_if_batch();
    return;
  }
  if (!create) {
    const char *refusal = nullptr;
    vexa *in = open_ordinary_file(name, nullptr, &refusal);
    if (!in) {
      if (refusal)
        tool_nonfatal("'%s' %s", name, refusal);
      else
        script_message("Can't open input archive %s\n", name);
      drop_output();
      script_quit_if_batch();
      return;
    }
    if (!vexa_recognize_format(in, VEXA_FORMAT_ARCHIVE)) {
      script_message("file %s is not an archive\n", name);
      vexa_close_handle(in);
      drop_output();
      script_quit_if_batch();
      return;
    }
    vexa **link = &output->first_member;
    vexa *member = nullptr;
    while ((member = vexa_next_archive_member(in, member)) != nullptr) {
      member->next_member = nullptr;
      *link = member;
      link = &member->next_member;
    }
    // A damaged archive is not opened: SAVE would put what is left of it
    // in place of the whole.
    in->first_member = output->first_member;
    bool walk_failed = vexa_last_error() != VEXA_E_NO_MORE_MEMBERS;
    bool incomplete = !walk_failed && !archive_is_complete(in);
    // Cut at a member boundary, the walk looks whole; the index still names
    // what was cut off (check_archive_index says so).
    if (walk_failed || incomplete || !check_archive_index(name, in, false)) {
      if (walk_failed)
        report_archive_member_error(name, in);
      else if (incomplete)
        report_library_error(name);
      in->first_member = nullptr;
      output->first_member = nullptr;
      vexa_close_handle(in);
      drop_output();
      script_quit_if_batch();
      return;
    }
    in->first_member = nullptr;
    input_archive = in;
  }
  vexa_assign_format(output, VEXA_FORMAT_ARCHIVE);
  output->has_index = 1;
  output->thin_archive = 0;
}

void script_addlib(const char *library, const std::vector<std::string> &modules, bool with_list) {
  if (!output) {
    script_message("no output archive specified yet\n", nullptr);
    script_quit_if_batch();
    return;
  }
  vexa *archive = open_archive_for_update(library);
  if (!archive) return;
  if (!with_list) {
    vexa *member = archive->first_member;
    while (member) {
      vexa *next = member->next_member;
      member->next_member = output->first_member;
      output->first_member = member;
      member = next;
    }
    archive->first_member = nullptr;
    return;
  }
  for (const std::string &name : modules) {
    bool found = false;
    for (vexa **link = &archive->first_member; *link;) {
      vexa *member = *link;
      if (!member_is_named(member, name.c_str())) {
        link = &member->next_member;
        continue;
      }
      *link = member->next_member;
      member->next_member = output->first_member;
      output->first_member = member;
      found = true;
    }
    if (!found) {
      fflush(stdout);
      fprintf(stderr, "No entry %s in archive.\n", shown_file_text(name.c_str()).c_str());
      script_quit_if_batch();
    }
  }
}

// A module file of ADDMOD or REPLACE, only when it is an ordinary file; null
// after the message saying why not.
vexa *open_module(const char *name, const char *target) {
  const char *refusal = nullptr;
  vexa *file = open_ordinary_file(name, target, &refusal);
  // Held until SAVE, as open_member_input_or_exit holds a file.
  if (file) {
    hold_member_input(file);
    return file;
  }
  if (refusal)
    tool_nonfatal("'%s' %s", name, refusal);
  else
    script_message("can't open file %s\n", name);
  return nullptr;
}

bool require_output(const char *message) {
  if (output) return true;
  script_message(message, nullptr);
  script_quit_if_batch();
  return false;
}

void script_addmod(const std::vector<std::string> &modules) {
  if (!require_output("no open output archive\n")) return;
  for (const std::string &name : modules) {
    vexa *file = open_module(name.c_str(), "plugin");
    if (!file) {
      script_quit_if_batch();
      continue;
    }
    file->next_member = output->first_member;
    output->first_member = file;
  }
}

void script_clear() {
  if (output) output->first_member = nullptr;
}

void script_delete(const std::vector<std::string> &modules) {
  if (!require_output("no open output archive\n")) return;
  for (const std::string &name : modules) {
    bool found = false;
    for (vexa **link = &output->first_member; *link;) {
      if (member_is_named(*link, name.c_str())) {
        *link = (*link)->next_member;
        found = true;
      } else {
        link = &(*link)->next_member;
      }
    }
    if (!found) {
      script_message("can't find module file %s\n", name.c_str());
      script_quit_if_batch();
    }
  }
}

void script_replace(const std::vector<std::string> &modules) {
  if (!require_output("no open output archive\n")) return;
  for (const std::string &name : modules) {
    bool found = false;
    for (vexa **link = &output->first_member; *link; link = &(*link)->next_member) {
      if (!member_is_named(*link, name.c_str())) continue;
      found = true;
      vexa *file = open_module(name.c_str(), nullptr);
      if (!file) {
        script_quit_if_batch();
        break;
      }
      file->next_member = (*link)->next_member;
      *link = file;
    }
    if (!found) {
      script_message("can't find module file %s\n", name.c_str());
      vexa *file = open_module(name.c_str(), nullptr);
      if (!file) {
        script_quit_if_batch();
        continue;
      }
      file->next_member = nullptr;
      *chain_end(&output->first_member) = file;
    }
  }
}

void script_extract(const std::vector<std::string> &modules) {
  if (!require_output("no open archive\n")) return;
  for (const std::string &name : modules) {
    vexa *member = output->first_member;
    while (member && !member_is_named(member, name.c_str())) member = member->next_member;
    if (!member) {
      script_message("can't find module file %s\n", name.c_str());
      script_quit_if_batch();
      continue;
    }
    extract_member(member);
  }
}

void script_directory(const char *library, const std::vector<std::string> &modules, bool with_list,
                      const char *file) {
  vexa *archive = open_archive_for_update(library);
  if (!archive) return;
  FILE *stream = stdout;
  // A listing file is written as every output is: through a temporary beside it that
  // replaces it (a link at the name is replaced itself, never written through).
  ostrum_output_file listing{};
  if (file) {
    if (ostrum_output_open(&listing, file)) {
      stream = listing.stream;
    } else if (errno == EPERM && ostrum_refused_link()) {
      // A link on the way the rule refuses is named, and the listing goes nowhere else.
      report_foreign_link(ostrum_refused_link());
      vexa_close_handle(archive);
      script_quit_if_batch();
      return;
    } else {
      fflush(stdout);
      fprintf(stderr, "Can't open file %s\n", shown_file_text(file).c_str());
    }
  }
  if (!with_list) {
    for (vexa *m = archive->first_member; m; m = m->next_member)
      print_archive_member_line(stream, m, archive_settings.verbose, false);
  } else {
    for (const std::string &name : modules) {
      bool found = false;
      for (vexa *m = archive->first_member; m; m = m->next_member) {
        if (!member_is_named(m, name.c_str())) continue;
        print_archive_member_line(stream, m, archive_settings.verbose, false);
        found = true;
      }
      if (!found) {
        fflush(stdout);
        fprintf(stderr, "No entry %s in archive.\n", shown_file_text(name.c_str()).c_str());
        script_quit_if_batch();
      }
    }
  }
  vexa_close_handle(archive);
  // A listing that could not be put in place fails the script as a failed SAVE does.
  if (stream != stdout && !ostrum_output_close(&listing, true)) {
    tool_nonfatal("%s: %s", file, ostrum_strerror(errno));
    script_quit_if_batch();
  }
}

void script_list() {
  if (!require_output("no open output archive\n")) return;
  archive_settings.verbose = true;
  printf("Current open archive is %s\n", shown_file_text(output_target).c_str());
  for (vexa *m = output->first_member; m; m = m->next_member) print_archive_member_line(stdout, m, true, false);
}

void script_save() {
  if (!require_output("no open output archive\n")) return;
  if (archive_settings.deterministic == 1) output->file_flags |= FILE_DETERMINISTIC;
  if (const char *bad = member_name_with_newline(output->first_member, false, false)) {
    tool_nonfatal("%s: a member name cannot hold a newline: '%s'", output_target, bad);
    drop_output();
    script_quit_if_batch();
    return;
  }
  if (member_name_is_empty(output->first_member, false, false)) {
    tool_nonfatal("%s: a member with an empty name cannot be written", output_target);
    drop_output();
    script_quit_if_batch();
    return;
  }
  vexa *written = output;
  output = nullptr;
  const bool error_before = tool_library_error_seen();
  if (!vexa_close_handle(written)) {
    report_library_error(output_target);
    drop_output();
    script_quit_if_batch();
    return;
  }
  // An error the library printed while writing (a member's symbols it could
  // not read), or lost standard output, leaves the archive as it was. An
  // error of an earlier command typed at a terminal does not stop a SAVE.
  if ((tool_library_error_seen() && !error_before) || !finish_standard_output()) {
    drop_output();
    script_quit_if_batch();
    return;
  }
  // The rename removes the temporary file itself when it fails.
  const ostrum_edit_place *place = output_edits ? edited_archive_file(output_target) : nullptr;
  int failed = place          ? rename_over_checked_target(output_temp, output_target, place->landing)
               : output_edits ? rename_over_edited_target(output_temp, output_target, false)
                              : rename_over_target(output_temp, output_target, false);
  free(output_temp);
  output_temp = nullptr;
  drop_output();
  // The script goes on after a SAVE: a termination signal stops it again.
  ostrum_release_held_signals();
  if (failed) script_quit_if_batch();
}

void script_end() { drop_output(); }

// ---- Parser ----

struct parser_state {
  token_code look = TOK_EOL;
  bool recovering = false;
};

void syntax_error(parser_state &p) {
  if (!p.recovering) {
    printf("Syntax error in archive script, line %d\n", line_counter + 1);
    fflush(stdout);
  }
  p.recovering = true;
  // A script read from a file stops at its first syntax error with status 9,
  // like a failing command; at a terminal the line is dropped and reading goes on.
  script_quit_if_batch();
}

// A list: names, each optionally preceded by one comma. The names come back
// last first, the order every handler walks them in.
bool read_list(parser_state &p, std::vector<std::string> &names) {
  for (;;) {
    if (p.look == TOK_COMMA) {
      p.look = script_next_token();
      if (p.look != TOK_NAME) return false;
    }
    if (p.look != TOK_NAME) break;
    names.push_back(token_text);
    p.look = script_next_token();
  }
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  names.swap(reversed);
  return true;
}

// The end of a command: a newline, or the end of the input after a last line
// without one.
bool at_line_end(const parser_state &p) { return p.look == TOK_EOL || p.look == TOK_END_OF_INPUT; }

// Parses and runs one line whose first token is in p.look. Answers false
// when the line was a syntax error; sets *stop after END.
bool parse_line(parser_state &p, bool *stop) {
  token_code command = p.look;
  std::vector<std::string> names;
  switch (command) {
    case TOK_EOL: return true;
    case TOK_OPEN:
    case TOK_CREATE: {
      p.look = script_next_token();
      if (p.look != TOK_NAME) return false;
      std::string name = token_text;
      p.look = script_next_token();
      if (!at_line_end(p)) return false;
      script_open_output(name.c_str(), command == TOK_CREATE);
      return true;
    }
    case TOK_ADDLIB:
    case TOK_DIRECTORY: {
      p.look = script_next_token();
      if (p.look != TOK_NAME) return false;
      std::string library = token_text;
      p.look = script_next_token();
      bool with_list = false;
      if (p.look == TOK_LPAREN) {
        with_list = true;
        p.look = script_next_token();
        if (!read_list(p, names) || p.look != TOK_RPAREN) return false;
        p.look = script_next_token();
      }
      std::string file;
      bool has_file = false;
      if (command == TOK_DIRECTORY && p.look == TOK_NAME) {
        file = token_text;
        has_file = true;
        p.look = script_next_token();
      }
      if (!at_line_end(p)) return false;
      if (command == TOK_ADDLIB)
        script_addlib(library.c_str(), names, with_list);
      else
        script_directory(library.c_str(), names, with_list, has_file ? file.c_str() : nullptr);
      return true;
    }
    case TOK_ADDMOD:
    case TOK_DELETE:
    case TOK_REPLACE:
    case TOK_EXTRACT: {
      p.look = script_next_token();
      if (!read_list(p, names) || !at_line_end(p)) return false;
      if (command == TOK_ADDMOD) script_addmod(names);
      if (command == TOK_DELETE) script_delete(names);
      if (command == TOK_REPLACE) script_replace(names);
      if (command == TOK_EXTRACT) script_extract(names);
      return true;
    }
    case TOK_LIST:
    case TOK_SAVE:
    case TOK_CLEAR:
    case TOK_END:
    case TOK_VERBOSE: {
      if (command == TOK_END) {
        // END ends the script at once: nothing after it is read.
        script_end();
        *stop = true;
        return true;
      }
      p.look = script_next_token();
      if (!at_line_end(p)) return false;
      if (command == TOK_LIST) script_list();
      if (command == TOK_SAVE) script_save();
      if (command == TOK_CLEAR) script_clear();
      if (command == TOK_VERBOSE) archive_settings.verbose = !archive_settings.verbose;
      return true;
    }
    default:
      // A name, FULLDIR, HELP or punctuation cannot start a command.
      return false;
  }
}

}  // namespace

int archive_script_parse() {
  ostrum_on_exit(script_cleanup_on_exit);
  parser_state p;
  int result = 0;
  script_prompt();
  for (;;) {
    p.look = script_next_token();
    if (p.look == TOK_END_OF_INPUT) break;
    bool stop = false;
    bool good = parse_line(p, &stop);
    if (stop) break;
    if (!good) {
      syntax_error(p);
      // Recovery drops the rest of the line.
      while (p.look != TOK_EOL && p.look != TOK_END_OF_INPUT) p.look = script_next_token();
      if (p.look == TOK_END_OF_INPUT) {
        result = 1;
        break;
      }
      p.recovering = false;
    }
    if (p.look == TOK_END_OF_INPUT) break;
    script_prompt();
  }
  // A script that ends without SAVE or END saves nothing and leaves no temporary file.
  drop_output();
  return result;
}
