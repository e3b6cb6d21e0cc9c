// objgen: writes one large RISC-V object or archive from counts given on the
// command line, for looking at a case by hand (the benchmarks make their own
// files).
//
//   objgen [--text-bytes N] [--sections N] [--groups] [--section-relocs]
//          [--same-names] [--symbols N] [--relocs N] OUTPUT
//   objgen --archive --members N [--symbols-per-member N] [--words-per-member N] OUTPUT
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objgen.h"

namespace {

// Returns 2 so that main can end with `return usage()`; a failed write exits with 1 instead, which
// lets a script tell the two apart.
int usage() {
  std::fprintf(stderr,
               "usage: objgen [--text-bytes N] [--sections N] [--groups] [--section-relocs]\n"
               "              [--same-names] [--symbols N] [--relocs N] OUTPUT\n"
               "       objgen --archive --members N [--symbols-per-member N]\n"
               "              [--words-per-member N] OUTPUT\n");
  return 2;
}

// Parses the whole of `text` or fails, and sets *value only on success. Base 0 lets the prefix
// choose the radix: "16" and "0x10" both give 16, while "010" gives 8. Trailing characters as in
// "12k" are refused.
bool number(const char *text, uint64_t *value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  objgen::ObjectSpec object;
  objgen::ArchiveSpec archive;
  bool is_archive = false;
  const char *output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    uint64_t v = 0;
    // Reads the argument after the current option into v and accepts values up to and including
    // `limit`. Stepping i past it keeps the loop from taking the number for OUTPUT.
    auto value = [&](uint64_t limit) {
      if (i + 1 >= argc || !number(argv[i + 1], &v) || v > limit) return false;
      ++i;
      return true;
    };
    if (std::strcmp(a, "--archive") == 0) {
      is_archive = true;
    } else if (std::strcmp(a, "--groups") == 0) {
      object.groups = true;
    } else if (std::strcmp(a, "--section-relocs") == 0) {
      object.section_relocs = true;
    } else if (std::strcmp(a, "--same-names") == 0) {
      object.same_names = true;
    } else if (std::strcmp(a, "--text-bytes") == 0) {
      if (!value(UINT64_C(1) << 40)) return usage();
      object.text_bytes = v;
    } else if (std::strcmp(a, "--sections") == 0) {
      // This limit, like those of the other 32-bit counts, fits in uint32_t, so the cast below
      // loses nothing.
      if (!value(UINT32_C(50000000))) return usage();
      object.extra_sections = static_cast<uint32_t>(v);
    } else if (std::strcmp(a, "--symbols") == 0) {
      if (!value(UINT64_C(200000000))) return usage();
      object.symbols = v;
    } else if (std::strcmp(a, "--relocs") == 0) {
      if (!value(UINT64_C(200000000))) return usage();
      object.relocs = v;
    } else if (std::strcmp(a, "--members") == 0) {
      if (!value(UINT32_C(10000000))) return usage();
      archive.members = static_cast<uint32_t>(v);
    } else if (std::strcmp(a, "--symbols-per-member") == 0) {
      if (!value(UINT32_C(1000000))) return usage();
      archive.symbols_per_member = static_cast<uint32_t>(v);
    } else if (std::strcmp(a, "--words-per-member") == 0) {
      if (!value(UINT32_C(100000000))) return usage();
      archive.words_per_member = static_cast<uint32_t>(v);
    } else if (a[0] == '-' || output != nullptr) {
      // Reached by an unknown option or a second file name. An output name that starts with '-'
      // has to be written as "./-name".
      return usage();
    } else {
      output = a;
    }
  }
  if (output == nullptr) return usage();

  objgen::Written w;
  std::string error;
  // Chosen after the whole command line is read, so --archive may stand anywhere. Counts that
  // belong to the other kind of file are accepted and have no effect.
  bool ok = is_archive ? objgen::write_archive(output, archive, &w, &error)
                       : objgen::write_object(output, object, &w, &error);
  if (!ok) {
    std::fprintf(stderr, "objgen: %s\n", error.c_str());
    return 1;
  }
  // For an archive the counters are printed under other labels: section_count as members and
  // symbol_count as index symbols.
  if (is_archive)
    std::printf("%s: %" PRIu64 " bytes, %" PRIu64 " members, %" PRIu64 " index symbols\n", output,
                w.file_bytes, w.section_count, w.symbol_count);
  else
    std::printf("%s: %" PRIu64 " bytes, %" PRIu64 " sections, %" PRIu64 " symbols, %" PRIu64
                " relocations\n",
                output, w.file_bytes, w.section_count, w.symbol_count, w.reloc_count);
  return 0;
}
