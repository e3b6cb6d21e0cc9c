// The signal tables: a short fixed list of the signals the suite reports,
// spread into arrays indexed by number on first use.
#include <ostrum/signals.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct signal_row {
  int number;
  const char *name;
  const char *description;
};

// Linux numbers; only the signals the tools report by name.
constexpr signal_row kSignals[] = {
    {2, "SIGINT", "Interrupt"},
    {4, "SIGILL", "Illegal instruction"},
    {6, "SIGABRT", "Aborted"},
    {8, "SIGFPE", "Arithmetic exception"},
    {11, "SIGSEGV", "Segmentation fault"},
    {15, "SIGTERM", "Terminated"},
    {0, nullptr, nullptr},
};

const char **name_array = nullptr;
const char **description_array = nullptr;
int name_count = 0;
int description_count = 0;
char name_buffer[32];
char description_buffer[32];

void ensure_tables() {
  if (!name_array) ostrum_signal_tables_init();
}

}  // namespace

void ostrum_signal_tables_init() {
  int highest = 0;
  for (const signal_row *row = kSignals; row->name; ++row)
    if (row->number > highest) highest = row->number;
  name_count = description_count = highest + 1;
  // A failed allocation leaves that array absent; the lookups then answer null.
  if (!name_array) {
    name_array = static_cast<const char **>(calloc(static_cast<size_t>(name_count), sizeof *name_array));
    if (name_array)
      for (const signal_row *row = kSignals; row->name; ++row) name_array[row->number] = row->name;
  }
  if (!description_array) {
    description_array =
        static_cast<const char **>(calloc(static_cast<size_t>(description_count), sizeof *description_array));
    if (description_array)
      for (const signal_row *row = kSignals; row->name; ++row) description_array[row->number] = row->description;
  }
}

int ostrum_signal_max() {
  ensure_tables();
  return (name_count > description_count ? name_count : description_count) - 1;
}

namespace {

// The entry of array for signo, "Signal <n>" in buffer when it has none,
// null out of range.
const char *lookup(const char **array, int count, char *buffer, size_t size, int signo) {
  if (signo < 0 || signo >= count || !array) return nullptr;
  if (array[signo]) return array[signo];
  snprintf(buffer, size, "Signal %d", signo);
  return buffer;
}

}  // namespace

const char *ostrum_signal_text(int signo) {
  ensure_tables();
  return lookup(description_array, description_count, description_buffer, sizeof description_buffer, signo);
}

const char *ostrum_signal_name(int signo) {
  ensure_tables();
  return lookup(name_array, name_count, name_buffer, sizeof name_buffer, signo);
}

int ostrum_signal_number(const char *name) {
  ensure_tables();
  if (!name || !name_array) return 0;
  for (int i = 0; i < name_count; ++i)
    if (name_array[i] && strcmp(name_array[i], name) == 0) return i;
  return 0;
}

void ostrum_print_signal(int signo, const char *message) {
  ensure_tables();
  // A number in range without a description of its own counts as unknown too,
  // so the line never claims a description the table does not have.
  if (signo > 0 && signo < description_count && description_array && description_array[signo])
    fprintf(stderr, "%s: %s\n", message, description_array[signo]);
  else
    fprintf(stderr, "%s: unknown signal\n", message);
}
