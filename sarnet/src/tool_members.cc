// Archive members as the tools show them: the -a line (also the archiver's
// verbose listing) and the archive(member) name used in messages.
#include <sarnet/tool_helpers.h>

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <vexa/handle.h>
#include <vexa/target.h>

namespace {

char *qualified_buffer = nullptr;
size_t qualified_size = 0;

}  // namespace

void print_archive_member_line(FILE *stream, vexa *member, bool verbose, bool offsets) {
  if (verbose) {
    // The status comes from the archive that holds the member, whose target
    // knows how its member headers are laid out.
    const vexa_target *target = member->container ? member->container->target : member->target;
    struct stat st;
    if (target && target->member_stat && target->member_stat(member, &st) == 0) {
      char time_text[20];
      time_t when = st.st_mtime;
      const char *ct = ctime(&when);
      if (ct && strlen(ct) >= 24)
        snprintf(time_text, sizeof time_text, "%.12s %.4s", ct + 4, ct + 20);
      else
        snprintf(time_text, sizeof time_text, "<time data corrupt>");
      char mode[10];
      format_mode_string(static_cast<uint32_t>(st.st_mode), mode);
      fprintf(stream, "%.9s %ld/%ld %6" PRIu64 " %s ", mode + 1, static_cast<long>(st.st_uid),
              static_cast<long>(st.st_gid), static_cast<uint64_t>(st.st_size), time_text);
    }
  }
  // The name comes from the archive: shown so that no byte of it drives the terminal.
  fputs(shown_file_text(member->file_name).c_str(), stream);
  if (offsets) {
    uint64_t origin =
        member->container && member->container->thin_archive ? member->member_position : member->base_offset;
    if (origin != 0) fprintf(stream, " 0x%" PRIx64, origin);
  }
  fputc('\n', stream);
}

const char *archive_qualified_name(vexa *handle) {
  const char *own = handle->file_name ? handle->file_name : "";
  vexa *archive = handle->container;
  if (!archive || archive->thin_archive) return own;
  const char *archive_name = archive->file_name ? archive->file_name : "";
  size_t needed = strlen(archive_name) + strlen(own) + 3;
  if (needed > qualified_size) {
    free(qualified_buffer);
    qualified_size = needed + needed / 2;
    qualified_buffer = static_cast<char *>(ostrum_alloc(qualified_size));
  }
  snprintf(qualified_buffer, qualified_size, "%s(%s)", archive_name, own);
  return qualified_buffer;
}
