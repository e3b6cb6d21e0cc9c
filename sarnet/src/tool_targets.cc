// The default target, the lists of targets and architectures and the -i
// matrix.
#include <sarnet/tool_helpers.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <ostrum/outputs.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/target.h>

// Selects the default target, prints the lists of names, and works out which architectures each
// target accepts. The matrix takes two passes over one shared matrix_state: probe_one_target,
// called back through vexa_for_each_target, prints a target's architectures and appends its row,
// then print_target_arch_matrix lays the rows out in groups that fit the line width. A probe error
// leaves the table out and makes the result 1.
const char tool_default_triplet[] = "riscv-morvane-elf";

namespace {

// Both ends are included, so there are 87 - 2 + 1 = 86 entries; architecture 2 is at index 0 and
// 87 at index 85.
constexpr uint32_t kFirstArch = 2;
constexpr uint32_t kLastArch = 87;
constexpr int kArchCount = kLastArch - kFirstArch + 1;

struct target_arch_row {
  std::string name;
  bool accepts[kArchCount] = {};
};

struct matrix_state {
  const char *temp_name;
  int temp_fd;  // the temporary's descriptor: each probe writes through a copy of it
  std::vector<target_arch_row> rows;
  // Once a probe sets this to 1 it stays set, and later probes return it too.
  int error = 0;
};

const char *endian_name(uint32_t endian) {
  switch (endian) {
    case 0: return "big endian";
    case 1: return "little endian";
    default: return "endianness unknown";
  }
}

int probe_one_target(const vexa_target *target, void *data) {
  auto *state = static_cast<matrix_state *>(data);
  // The row is added before anything can fail, so a target that accepts nothing still has one. The
  // reference below holds because this call adds no other row.
  state->rows.emplace_back();
  target_arch_row &row = state->rows.back();
  row.name = target->target_name;
  printf("%s\n (header %s, data %s)\n", target->target_name, endian_name(target->header_endian),
         endian_name(target->data_endian));
  // The temporary lies in the shared temporary folder: it is reached through its
  // descriptor, never opened again by its name.
  int fd = fcntl(state->temp_fd, F_DUPFD_CLOEXEC, 3);
  // A failed descriptor copy skips the open and is handled as a failed open.
  vexa *handle = fd >= 0 ? vexa_open_fd_for_write(state->temp_name, target->target_name, fd) : nullptr;
  if (!handle) {
    report_library_error(state->temp_name);
    state->error = 1;
    return state->error;
  }
  if (!vexa_assign_format(handle, VEXA_FORMAT_OBJECT)) {
    // A target refusing with VEXA_E_INVALID_OPERATION does not fail the run: its row stays false
    // and prints as dashes.
    if (vexa_last_error() != VEXA_E_INVALID_OPERATION) {
      report_library_error(target->target_name);
      state->error = 1;
    }
  } else {
    for (uint32_t arch = kFirstArch; arch <= kLastArch; ++arch) {
      // The hook is optional; without it the target accepts no architecture here.
      if (handle->target->set_machine && handle->target->set_machine(handle, arch, 0)) {
        printf("  %s\n", vexa_arch_mach_display_name(arch, 0));
        row.accepts[arch - kFirstArch] = true;
      }
    }
  }
  vexa_close_without_writing(handle);
  return state->error;
}

void print_name_list(const char *program_name, FILE *stream, const char *what, const char **names) {
  if (program_name)
    fprintf(stream, "%s: supported %s:", program_name, what);
  else
    fprintf(stream, "Supported %s:", what);
  for (const char **p = names; p && *p; ++p) fprintf(stream, " %s", *p);
  fputc('\n', stream);
}

}  // namespace

void select_default_target() {
  if (!vexa_select_default_target(tool_default_triplet))
    tool_fatal("can't set VEXA default target to `%s': %s", tool_default_triplet,
               vexa_error_text(vexa_last_error()));
}

void print_supported_targets(const char *program_name, FILE *stream) {
  const char **names = vexa_list_target_names();
  print_name_list(program_name, stream, "targets", names);
  // Only the array is freed, not the strings it points to.
  free(names);
}

void print_supported_architectures(const char *program_name, FILE *stream) {
  const char **names = vexa_arch_display_name_list();
  print_name_list(program_name, stream, "architectures", names);
  free(names);
}

int print_target_arch_matrix() {
  printf("VEXA header file version %s\n", tool_version_label);
  matrix_state state;
  std::string beside = std::string(ostrum_temp_dir()) + "matrix";
  int fd = -1;
  char *temp_name = ostrum_temp_create_beside(beside.c_str(), false, &fd);
  if (!temp_name) {
    // The folder comes from the environment: its control bytes are shown.
    const int error = errno;
    // errno was saved first, since building the shown text may change it.
    fprintf(stderr, "Cannot create temporary file in %s: %s\n", shown_file_text(ostrum_temp_dir()).c_str(),
            ostrum_strerror(error));
    return 1;
  }
  state.temp_name = temp_name;
  state.temp_fd = fd;
  vexa_for_each_target(probe_one_target, &state);
  close(fd);
  ostrum_temp_remove(temp_name);
  free(temp_name);
  // Tested after the temporary is closed and removed, so both outcomes release it.
  if (state.error) return 1;

  int name_width = 0;
  // Names skipped in the table below, such as "UNKNOWN!", still count towards this width.
  for (uint32_t arch = kFirstArch; arch <= kLastArch; ++arch)
    name_width = std::max(name_width, static_cast<int>(strlen(vexa_arch_mach_display_name(arch, 0))));
  int columns = 80;
  if (const char *env = getenv("COLUMNS")) {
    // Text that is not a number gives 0 and keeps the width of 80.
    int value = atoi(env);
    if (value != 0) columns = value;
  }
  size_t first = 0;
  while (first < state.rows.size()) {
    // A group takes rows while they fit the line; it always takes at least one,
    // so a very narrow COLUMNS still makes progress.
    int room = columns - name_width - 1;
    size_t last = first;
    while (last < state.rows.size()) {
      // Each name costs its length plus one space. With 80 columns and a name width of 10, room
      // starts at 69; names of 20 characters leave 48, 27 and 6, and the fourth opens the next
      // group.
      room -= static_cast<int>(state.rows[last].name.size()) + 1;
      if (room < 0 && last > first) break;
      ++last;
      // Reached with negative room only when the group's first row is too wide by itself; it is
      // then printed alone.
      if (room < 0) break;
    }
    printf("\n%*s", name_width + 1, " ");
    for (size_t i = first; i < last; ++i) printf("%s ", state.rows[i].name.c_str());
    putchar('\n');
    for (uint32_t arch = kFirstArch; arch <= kLastArch; ++arch) {
      const char *display = vexa_arch_mach_display_name(arch, 0);
      if (strcmp(display, "UNKNOWN!") == 0) continue;
      printf("%*s ", name_width, display);
      for (size_t i = first; i < last; ++i) {
        const target_arch_row &row = state.rows[i];
        // A refusal prints as many dashes as the name has characters, which keeps the columns
        // aligned.
        if (row.accepts[arch - kFirstArch])
          fputs(row.name.c_str(), stdout);
        else
          for (size_t k = 0; k < row.name.size(); ++k) putchar('-');
        if (i + 1 != last) putchar(' ');
      }
      putchar('\n');
    }
    first = last;
  }
  return 0;
}
