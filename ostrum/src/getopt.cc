// The option scanner shared by every program of the suite.
#include <ostrum/getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <ostrum/text.h>

// Walks argv one option per call and returns its character, a long record's value, or -1 when the
// options are done. ostrum_getopt_core does the scanning; the three entry points at the end differ
// in the long records, index and long_only flag they pass. The place reached is kept between calls
// in ostrum_optind and one scanner_state, so only one scan can be under way at a time; setting
// ostrum_optind to 0 starts a new one. When operands are permuted, skipped ones are moved behind
// later options, so that at -1 ostrum_optind indexes the first operand.
int ostrum_optind = 1;
char *ostrum_optarg = nullptr;
int ostrum_opterr = 1;
int ostrum_optopt = '?';

namespace {

struct scanner_state {
  // Null or at a terminating NUL means that the element is used up and the next call starts on
  // argv[ostrum_optind].
  char *scan_point = nullptr;  // inside the current cluster of short options
  int first_operand = 1;       // bounds of the skipped operands not yet moved
  int last_operand = 1;
  ostrum_ordering ordering = OSTRUM_PERMUTE;
  bool posixly_correct = false;
  bool initialized = false;
};

scanner_state state;

// A complaint about an option: the words are the scanner's, the option and the program's
// name come from the command line, so the whole line but its end shows each control
// character as ^X and none of them reaches the terminal as a command.
// The line is made at its full length: an option's name has none but the command line's.
__attribute__((format(printf, 1, 2))) void complain(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *line = nullptr;
  int n = vasprintf(&line, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n);
  // The closing newline is a control character too, so it is taken off before the line is made
  // showable and written raw afterwards.
  bool ends = length > 0 && line[length - 1] == '\n';
  if (ends) line[length - 1] = '\0';
  char *shown = ostrum_shown_name(line);
  std::free(line);
  std::fputs(shown, stderr);
  if (ends) std::fputc('\n', stderr);
  std::free(shown);
}

bool is_operand(const char *arg) { return arg[0] != '-' || arg[1] == '\0'; }

// Swaps the block of skipped operands [first, last) with the options that
// followed it [last, optind), keeping the order inside each block.
void exchange(char **argv) {
  // With argv[1..3] = a b -x, first_operand 1, last_operand 3 and ostrum_optind 4, the first pass
  // swaps slots 1 and 3 (-x b a), the second slots 2 and 3 (-x a b), and the operands end up in
  // [2, 4).
  int bottom = state.first_operand;
  int middle = state.last_operand;
  int top = ostrum_optind;
  while (top > middle && middle > bottom) {
    // The shorter block is swapped to its final end of the range, which then shrinks by that
    // length and leaves the same problem on fewer elements.
    if (top - middle > middle - bottom) {
      int len = middle - bottom;
      for (int i = 0; i < len; ++i) std::swap(argv[bottom + i], argv[top - len + i]);
      top -= len;
    } else {
      int len = top - middle;
      for (int i = 0; i < len; ++i) std::swap(argv[bottom + i], argv[middle + i]);
      bottom += len;
    }
  }
  state.first_operand += ostrum_optind - state.last_operand;
  state.last_operand = ostrum_optind;
}

struct long_match {
  const ostrum_long_option *found = nullptr;
  int index = -1;
  bool ambiguous = false;
};

// Exact name first; else the one record the name abbreviates; a second
// abbreviated record makes it ambiguous.
long_match find_long(const ostrum_long_option *longopts, const char *name, size_t len) {
  long_match m;
  for (int i = 0; longopts[i].name; ++i) {
    const ostrum_long_option &o = longopts[i];
    if (std::strncmp(o.name, name, len) != 0) continue;
    // An exact name wins even after two abbreviations were seen, which is why the mark is cleared
    // here and the loop runs on after an ambiguity.
    if (std::strlen(o.name) == len) {
      m.found = &o;
      m.index = i;
      m.ambiguous = false;
      return m;
    }
    if (!m.found) {
      m.found = &o;
      m.index = i;
    } else {
      m.ambiguous = true;
    }
  }
  return m;
}

// A leading colon in optstring lets the caller tell a missing argument from an unknown option. The
// core has already stepped over a mode character, so "+:a" works too.
int missing_argument_code(const char *optstring) { return optstring[0] == ':' ? ':' : '?'; }

void skip_rest_of_element() { state.scan_point += std::strlen(state.scan_point); }

// A matched long option: its argument, the index and the return value.
int take_long(int argc, char **argv, const char *optstring, const long_match &m, const char *name_end,
              int *longindex, bool via_w, const char *w_argument) {
  // The core has already moved ostrum_optind past the element, so argv[ostrum_optind - 1] is the
  // option as typed and argv[ostrum_optind] the word after it.
  const ostrum_long_option *o = m.found;
  if (*name_end == '=') {
    if (o->argument_rule != OSTRUM_NO_ARGUMENT) {
      ostrum_optarg = const_cast<char *>(name_end + 1);
    } else {
      if (ostrum_opterr) {
        if (via_w)
          complain("%s: option `-W %s' doesn't allow an argument\n", argv[0], o->name);
        else if (argv[ostrum_optind - 1][1] == '-')
          complain("%s: option `--%s' doesn't allow an argument\n", argv[0], o->name);
        else
          complain("%s: option `%c%s' doesn't allow an argument\n", argv[0], argv[ostrum_optind - 1][0],
                       o->name);
      }
      skip_rest_of_element();
      ostrum_optopt = o->value;
      return '?';
    }
  } else if (o->argument_rule == OSTRUM_REQUIRED_ARGUMENT) {
    if (ostrum_optind < argc) {
      // The next word is taken even when it begins with a dash. A record with an optional argument
      // does not get here: it takes one only after "=".
      ostrum_optarg = argv[ostrum_optind++];
    } else {
      if (ostrum_opterr)
        complain("%s: option `%s' requires an argument\n", argv[0],
                     via_w ? w_argument : argv[ostrum_optind - 1]);
      skip_rest_of_element();
      ostrum_optopt = o->value;
      return missing_argument_code(optstring);
    }
  }
  skip_rest_of_element();
  if (longindex) *longindex = m.index;
  if (o->flag_target) {
    *o->flag_target = o->value;
    return 0;
  }
  return o->value;
}

}  // namespace

int ostrum_getopt_core(int argc, char **argv, const char *optstring, const ostrum_long_option *longopts,
                       int *longindex, int long_only) {
  ostrum_optarg = nullptr;
  if (ostrum_optind == 0 || !state.initialized) {
    if (ostrum_optind == 0) ostrum_optind = 1;
    state.first_operand = state.last_operand = ostrum_optind;
    state.scan_point = nullptr;
    state.posixly_correct = std::getenv("POSIXLY_CORRECT") != nullptr;
    // A leading dash outranks POSIXLY_CORRECT. The order is fixed when a scan starts, so a
    // different mode character in a later call has no effect.
    if (optstring[0] == '-')
      state.ordering = OSTRUM_RETURN_IN_ORDER;
    else if (optstring[0] == '+' || state.posixly_correct)
      state.ordering = OSTRUM_REQUIRE_ORDER;
    else
      state.ordering = OSTRUM_PERMUTE;
    state.initialized = true;
  }
  // The mode character is never an option character itself.
  if (optstring[0] == '-' || optstring[0] == '+') ++optstring;

  if (state.scan_point == nullptr || *state.scan_point == '\0') {
    // The caller may have moved ostrum_optind back between calls; the operand bounds must not lie
    // beyond it.
    if (state.last_operand > ostrum_optind) state.last_operand = ostrum_optind;
    if (state.first_operand > ostrum_optind) state.first_operand = ostrum_optind;

    if (state.ordering == OSTRUM_PERMUTE) {
      // For prog a -x b, the first call skips a and returns x; the second moves a behind -x, skips
      // b and ends with ostrum_optind at 2, where a and b now start.
      if (state.first_operand != state.last_operand && state.last_operand != ostrum_optind)
        exchange(argv);
      else if (state.last_operand != ostrum_optind)
        state.first_operand = ostrum_optind;
      while (ostrum_optind < argc && is_operand(argv[ostrum_optind])) ++ostrum_optind;
      state.last_operand = ostrum_optind;
    }

    // The "--" is moved in front of the skipped operands like an option, and everything after it
    // joins them without being looked at.
    if (ostrum_optind != argc && std::strcmp(argv[ostrum_optind], "--") == 0) {
      ++ostrum_optind;
      if (state.first_operand != state.last_operand && state.last_operand != ostrum_optind)
        exchange(argv);
      else if (state.first_operand == state.last_operand)
        state.first_operand = ostrum_optind;
      state.last_operand = argc;
      ostrum_optind = argc;
    }

    if (ostrum_optind == argc) {
      if (state.first_operand != state.last_operand) ostrum_optind = state.first_operand;
      return -1;
    }

    // Permuting has skipped the operands already, so only the other two orders get here: one ends
    // the scan, the other returns the operand as the argument of code 1.
    if (is_operand(argv[ostrum_optind])) {
      if (state.ordering == OSTRUM_REQUIRE_ORDER) return -1;
      ostrum_optarg = argv[ostrum_optind++];
      return 1;
    }

    // Both dashes are skipped only when there are long records; without them the second dash is
    // read as a short option character.
    state.scan_point = argv[ostrum_optind] + 1 + (longopts && argv[ostrum_optind][1] == '-' ? 1 : 0);
  }

  char *element = argv[ostrum_optind];
  // With long_only a single dash may also start a long name, except before a lone character that
  // optstring lists: -v stays short if v is listed.
  if (longopts && (element[1] == '-' ||
                   (long_only && (element[2] != '\0' || !std::strchr(optstring, element[1]))))) {
    char *name_end = state.scan_point;
    while (*name_end && *name_end != '=') ++name_end;
    long_match m = find_long(longopts, state.scan_point, static_cast<size_t>(name_end - state.scan_point));
    if (m.ambiguous) {
      if (ostrum_opterr) complain("%s: option `%s' is ambiguous\n", argv[0], element);
      skip_rest_of_element();
      ++ostrum_optind;
      ostrum_optopt = 0;
      return '?';
    }
    if (m.found) {
      ++ostrum_optind;
      return take_long(argc, argv, optstring, m, name_end, longindex, false, nullptr);
    }
    // Only a single-dash element whose next character is in optstring falls through to be read as
    // short options.
    if (!long_only || element[1] == '-' || !std::strchr(optstring, *state.scan_point)) {
      if (ostrum_opterr) {
        if (element[1] == '-')
          complain("%s: unrecognized option `--%s'\n", argv[0], state.scan_point);
        else
          complain("%s: unrecognized option `%c%s'\n", argv[0], element[0], state.scan_point);
      }
      state.scan_point = const_cast<char *>("");
      ++ostrum_optind;
      ostrum_optopt = 0;
      return '?';
    }
  }

  // A short option.
  // As unsigned, so no byte of an option can come back as -1.
  int c = static_cast<unsigned char>(*state.scan_point++);
  const char *spec = std::strchr(optstring, c);
  // The element ends with this character, so ostrum_optind moves on now. When text remains it
  // stays put, and the branches below that take the text as an argument advance it themselves.
  if (*state.scan_point == '\0') ++ostrum_optind;
  if (spec == nullptr || c == ':') {
    if (ostrum_opterr) {
      if (state.posixly_correct)
        complain("%s: illegal option -- %c\n", argv[0], c);
      else
        complain("%s: invalid option -- %c\n", argv[0], c);
    }
    ostrum_optopt = c;
    return '?';
  }

  if (spec[0] == 'W' && spec[1] == ';' && longopts) {
    // -W name is --name.
    if (*state.scan_point != '\0') {
      ostrum_optarg = state.scan_point;
      ++ostrum_optind;
    } else if (ostrum_optind == argc) {
      if (ostrum_opterr) complain("%s: option requires an argument -- %c\n", argv[0], c);
      ostrum_optopt = c;
      return missing_argument_code(optstring);
    } else {
      ostrum_optarg = argv[ostrum_optind++];
    }
    // The name is the option now; optarg is its argument, if any, or the
    // name itself when no record matches and the caller handles 'W'.
    char *w_argument = ostrum_optarg;
    ostrum_optarg = nullptr;
    char *name_end = w_argument;
    while (*name_end && *name_end != '=') ++name_end;
    state.scan_point = w_argument;
    long_match m = find_long(longopts, w_argument, static_cast<size_t>(name_end - w_argument));
    if (m.ambiguous) {
      if (ostrum_opterr) complain("%s: option `-W %s' is ambiguous\n", argv[0], w_argument);
      skip_rest_of_element();
      ostrum_optopt = 0;
      return '?';
    }
    if (m.found) return take_long(argc, argv, optstring, m, name_end, longindex, true, w_argument);
    ostrum_optarg = w_argument;
    state.scan_point = nullptr;
    return 'W';
  }

  if (spec[1] == ':') {
    if (spec[2] == ':') {
      // An optional argument must be attached: -ofile gives "file", while -o file leaves
      // ostrum_optarg null and file to be scanned next.
      if (*state.scan_point != '\0') {
        ostrum_optarg = state.scan_point;
        ++ostrum_optind;
      }
    } else if (*state.scan_point != '\0') {
      ostrum_optarg = state.scan_point;
      ++ostrum_optind;
    } else if (ostrum_optind == argc) {
      if (ostrum_opterr) complain("%s: option requires an argument -- %c\n", argv[0], c);
      ostrum_optopt = c;
      c = missing_argument_code(optstring);
    } else {
      ostrum_optarg = argv[ostrum_optind++];
    }
    // Whatever followed the letter was its argument, so it must not be read as further options.
    state.scan_point = nullptr;
  }
  return c;
}

int ostrum_getopt(int argc, char **argv, const char *optstring) {
  return ostrum_getopt_core(argc, argv, optstring, nullptr, nullptr, 0);
}

int ostrum_getopt_long(int argc, char **argv, const char *optstring, const ostrum_long_option *longopts,
                       int *longindex) {
  return ostrum_getopt_core(argc, argv, optstring, longopts, longindex, 0);
}

int ostrum_getopt_long_only(int argc, char **argv, const char *optstring, const ostrum_long_option *longopts,
                            int *longindex) {
  return ostrum_getopt_core(argc, argv, optstring, longopts, longindex, 1);
}
