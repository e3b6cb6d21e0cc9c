// Hostile input: valid files of every format the library reads are damaged
// in many deterministic ways (header, table and record fields set to
// boundary and huge values, random bytes overwritten, the file cut short at
// every structural boundary), and each result goes through the whole read
// path: recognition, sections and their full (decompressed) contents,
// symbols and dynamic symbols with their printed forms and versions, the
// relocations of every section, relocated contents, notes, attributes,
// groups, program headers, core queries, archive members and the archive
// index. Nothing may crash, trip a sanitizer, end the process or allocate
// far more than the file could describe.
//
// Regression cases at the end name the damage that once crashed a reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vexa/archive/archive.h>
#include <vexa/elf/compress.h>
#include <vexa/debuglink.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/formats/formats.h>
#include <vexa/reloc-contents.h>
#include <vexa/services.h>
#include <vexa/vexa.h>

#include "fuzz_rounds.h"
#include "support/formats_fixture.h"
#include "support/mutate_fixtures.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MUTATE_WITH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MUTATE_WITH_ASAN 1
#endif

#ifdef MUTATE_WITH_ASAN
// The sanitizer runtime's allocation hook (its header is not always
// installed beside the compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#endif

namespace {

using namespace mutate_fixtures;

// ------------------------------------------------------------ observation

// The largest single allocation since the last reset: a reader must never
// allocate what a field claims before checking it against the file.
size_t largest_allocation = 0;
size_t trace_above = 0;
#ifdef MUTATE_WITH_ASAN
// MUTATE_TRACE=<bytes> in the environment prints where each larger
// allocation comes from, to find the reader behind a failure.
extern "C" void __sanitizer_print_stack_trace();
void note_allocation(const volatile void *, size_t size) {
  if (size > largest_allocation) largest_allocation = size;
  if (trace_above != 0 && size > trace_above) __sanitizer_print_stack_trace();
}
void note_free(const volatile void *) {}
#endif

// Diagnostics are checked the way the library's own formatter would use
// their arguments: every %s must be a readable string (or null), %pA and
// %pB must not be null; the text itself is thrown away.
int bad_diagnostics = 0;
std::string last_bad_diagnostic;
void check_diagnostic(const char *format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    if (*p == '*') {
      (void)va_arg(ap, int);
      ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        (void)va_arg(ap, int);
        ++p;
      }
      while (*p >= '0' && *p <= '9') ++p;
    }
    int longs = 0;
    while (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') {
      if (*p == 'l' || *p == 'z' || *p == 'j' || *p == 't') longs++;
      ++p;
    }
    switch (*p) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        if (longs > 0) (void)va_arg(ap, long long);
        else (void)va_arg(ap, int);
        break;
      case 'e': case 'E': case 'f': case 'g': case 'G':
        (void)va_arg(ap, double);
        break;
      case 's': {
        const char *s = va_arg(ap, const char *);
        if (s != nullptr) (void)std::strlen(s);
        break;
      }
      case 'p': {
        void *ptr = va_arg(ap, void *);
        if (p[1] == 'A' || p[1] == 'B') {
          if (ptr == nullptr) {
            bad_diagnostics++;
            last_bad_diagnostic = format;
          } else if (p[1] == 'A') {
            const char *name = static_cast<vexa_section *>(ptr)->name;
            if (name != nullptr) (void)std::strlen(name);
          } else {
            const char *name = static_cast<vexa *>(ptr)->file_name;
            if (name != nullptr) (void)std::strlen(name);
          }
          ++p;
        }
        break;
      }
      default:
        break;
    }
    if (*p == '\0') break;
  }
  va_end(ap);
}

int assertions = 0;
std::string last_assertion;
void count_assertion(const char *, const char *, const char *file, int line) {
  assertions++;
  last_assertion = std::string(file) + ":" + std::to_string(line);
}

FILE *sink() {
  static FILE *f = std::fopen("/dev/null", "w");
  return f;
}

// ------------------------------------------------------------ the read path

// What a walk reached, so that the tests can check that the unmodified
// fixtures exercise every reader.
struct walk_counts {
  int sections = 0, contents = 0, symbols = 0, dynamic_symbols = 0, relocs = 0, dynamic_relocs = 0,
      relocated = 0, members = 0, index_entries = 0, versions = 0, groups = 0, decompressed = 0, lines = 0;
};
walk_counts counts;

// Bounds that keep a hostile walk finite; a reader that loops is caught by
// the step counter instead of hanging the test.
constexpr uint32_t kMaxSections = 4096;
constexpr uint64_t kMaxContents = 1u << 24;
constexpr int kMaxMembers = 32;

void touch_symbol(vexa *h, vexa_symbol *s) {
  if (s == nullptr) return;
  if (s->name != nullptr) (void)std::strlen(s->name);
  if (s->section != nullptr && s->section->name != nullptr) (void)std::strlen(s->section->name);
  (void)vexa_symbol_class_letter(s);
  vexa_symbol_info info{};
  h->target->describe_symbol(h, s, &info);
  for (int how : {VEXA_SHOW_NAME, VEXA_SHOW_MORE, VEXA_SHOW_ALL}) h->target->show_symbol(h, sink(), s, how);
  bool hidden = false;
  const char *v = h->target->symbol_version_text(h, s, false, &hidden);
  if (v != nullptr) (void)std::strlen(v);
  (void)vexa_symbol_is_local_label(h, s);
}

std::vector<vexa_symbol *> read_symbols(vexa *h, bool dynamic) {
  std::vector<vexa_symbol *> table;
  int32_t size = dynamic ? h->target->dynamic_symtab_bytes(h) : h->target->symbol_table_bytes(h);
  if (size <= 0) return table;
  // The tools refuse a symbol table that claims more than the file holds
  // before they allocate for it; so do these tests.
  uint64_t file_size = vexa_readable_size(h);
  if (file_size > 0 && file_size < static_cast<uint64_t>(size)) return table;
  table.assign(static_cast<size_t>(size) / sizeof(vexa_symbol *) + 1, nullptr);
  int32_t n = dynamic ? h->target->read_dynamic_symbols(h, table.data())
                      : h->target->read_symbol_table(h, table.data());
  if (n < 0) return {};
  EXPECT_LT(static_cast<size_t>(n), table.size());
  table.resize(static_cast<size_t>(n));
  (dynamic ? counts.dynamic_symbols : counts.symbols) += n;
  for (vexa_symbol *s : table) {
    touch_symbol(h, s);
    bool hidden = false;
    const char *v = s != nullptr ? h->target->symbol_version_text(h, s, false, &hidden) : nullptr;
    if (v != nullptr && *v != '\0') counts.versions++;
  }
  return table;
}

void touch_relocs(vexa_reloc **relocs, int32_t count, size_t capacity) {
  ASSERT_LE(static_cast<size_t>(count), capacity);
  for (int32_t i = 0; i < count; i++) {
    vexa_reloc *r = relocs[i];
    if (r == nullptr) continue;
    if (r->symbol_ref != nullptr && *r->symbol_ref != nullptr) {
      vexa_symbol *s = *r->symbol_ref;
      if (s->name != nullptr) (void)std::strlen(s->name);
      if (s->section != nullptr && s->section->name != nullptr) (void)std::strlen(s->section->name);
    }
    if (r->howto_ref != nullptr && r->howto_ref->reloc_name != nullptr)
      (void)std::strlen(r->howto_ref->reloc_name);
  }
}

void walk_object(vexa *h) {
  const bool elf = vexa_is_elf(h);
  // Sections and their contents.
  uint32_t steps = 0;
  for (vexa_section *s = h->first_section; s != nullptr && steps < kMaxSections; s = s->next_section, steps++) {
    if (s->name != nullptr) (void)std::strlen(s->name);
    counts.sections++;
    (void)vexa_section_is_compressed(h, s);
    if (s->compression_state == DECOMPRESS_SECTION_SIZED) counts.decompressed++;
    if (elf) {
      (void)vexa_elf_is_group_member(h, s);
      const char *sig = vexa_elf_group_signature(h, s);
      if (sig != nullptr) {
        (void)std::strlen(sig);
        counts.groups++;
      }
    }
    if (h->target->is_group_member(h, s)) {
      const char *sig = h->target->group_signature(h, s);
      if (sig != nullptr) (void)std::strlen(sig);
    }
    if (!(s->flags & CONTENTS)) continue;
    uint8_t *full = nullptr;
    if (vexa_get_full_section_contents(h, s, &full)) {
      counts.contents++;
      if (full != nullptr && s->size != 0) {
        volatile uint8_t x = full[0];
        x = full[s->size - 1];
        (void)x;
      }
    }
    std::free(full);
    // Windows into the stored bytes, as a careful caller reads them: never
    // more than the file holds; a decompressed section is read whole only.
    if (s->size != 0 && s->size <= vexa_readable_size(h) && s->compression_state == COMPRESS_SECTION_NONE) {
      std::vector<uint8_t> buffer(s->size);
      (void)vexa_section_fetch_contents(h, s, buffer.data(), 0, s->size);
    }
  }
  EXPECT_LT(steps, kMaxSections);

  // Symbols, dynamic symbols and the synthetic ones made from both.
  std::vector<vexa_symbol *> symbols;
  if (h->file_flags & HAS_SYMS) symbols = read_symbols(h, false);
  std::vector<vexa_symbol *> dynamic = read_symbols(h, true);
  std::vector<vexa_symbol *> symbols_z = symbols, dynamic_z = dynamic;
  symbols_z.push_back(nullptr);
  dynamic_z.push_back(nullptr);
  vexa_symbol *synthetic = nullptr;
  int32_t n = h->target->make_synthetic_symbols(h, static_cast<int32_t>(symbols.size()), symbols_z.data(),
                                                static_cast<int32_t>(dynamic.size()), dynamic_z.data(),
                                                &synthetic);
  for (int32_t i = 0; synthetic != nullptr && i < n; i++) touch_symbol(h, &synthetic[i]);
  std::free(synthetic);

  // Relocations of every section, then the section relocated.
  steps = 0;
  for (vexa_section *s = h->first_section; s != nullptr && steps < kMaxSections; s = s->next_section, steps++) {
    int32_t size = vexa_reloc_array_size(h, s);
    if (size > 0) {
      std::vector<vexa_reloc *> relocs(static_cast<size_t>(size) / sizeof(vexa_reloc *) + 1, nullptr);
      int32_t count = vexa_read_relocs(h, s, relocs.data(), symbols_z.data());
      if (count > 0) {
        counts.relocs += count;
        touch_relocs(relocs.data(), count, relocs.size());
      }
    }
    if ((s->flags & CONTENTS) && (s->flags & RELOC) && s->size <= kMaxContents) {
      uint8_t *relocated = vexa_relocated_contents_standalone(h, s, nullptr, symbols_z.data());
      if (relocated != nullptr) counts.relocated++;
      std::free(relocated);
    }
  }
  // Source lines through .stab records, at a few places of each code section.
  void *stab_cache = nullptr;
  steps = 0;
  for (vexa_section *s = h->first_section; s != nullptr && steps < kMaxSections; s = s->next_section, steps++) {
    if (!(s->flags & CODE)) continue;
    for (uint64_t offset : {uint64_t{0}, uint64_t{4}, uint64_t{8}, uint64_t{12}, s->size - 1}) {
      bool found = false;
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0;
      if (!_vexa_stab_find_line(h, symbols_z.data(), s, offset, &found, &file, &function, &line, &stab_cache))
        break;
      if (file != nullptr) (void)std::strlen(file);
      if (function != nullptr) (void)std::strlen(function);
      if (found && line != 0) counts.lines++;
    }
  }

  int32_t dsize = h->target->dynamic_reloc_bytes(h);
  if (dsize > 0) {
    std::vector<vexa_reloc *> relocs(static_cast<size_t>(dsize) / sizeof(vexa_reloc *) + 1, nullptr);
    int32_t count = h->target->read_dynamic_relocs(h, relocs.data(), dynamic_z.data());
    if (count > 0) {
      counts.dynamic_relocs += count;
      touch_relocs(relocs.data(), count, relocs.size());
    }
  }

  // File-level records.
  (void)h->target->print_file_private(h, sink());
  const char *command = h->target->core_command(h);
  if (command != nullptr) (void)std::strlen(command);
  (void)h->target->core_signal(h);
  (void)h->target->core_process_id(h);
  if (elf) {
    int64_t bytes = vexa_elf_program_header_bytes(h);
    if (bytes > 0 && static_cast<uint64_t>(bytes) <= kMaxContents) {
      std::vector<uint8_t> phdrs(static_cast<size_t>(bytes));
      (void)vexa_elf_copy_program_headers(h, reinterpret_cast<elf_segment_header *>(phdrs.data()));
    }
    (void)_vexa_elf_load_version_tables(h, false);
    const char *soname = vexa_elf_soname_of(h);
    if (soname != nullptr) (void)std::strlen(soname);
    (void)vexa_elf_get_attr_int(h, OBJ_ATTR_PROC, Tag_RISCV_stack_align);
    uint64_t attr_size = vexa_elf_attr_section_size(h);
    if (attr_size > 0 && attr_size <= kMaxContents) {
      std::vector<uint8_t> attrs(attr_size);
      vexa_elf_set_obj_attr_contents(h, attrs.data(), attr_size);
    }
  }
  if (h->build_id_record != nullptr && h->build_id_record->length > 0) {
    volatile uint8_t x = h->build_id_record->data[h->build_id_record->length - 1];
    (void)x;
  }
}

void walk(vexa *h, int depth);

void walk_archive(vexa *h, int depth) {
  // A member's relocations, once read, point into the symbol array of that
  // walk; a member the index leads back to is not walked a second time.
  std::vector<vexa *> walked;
  vexa *previous = nullptr;
  for (int i = 0; i < kMaxMembers; i++) {
    vexa *member = vexa_next_archive_member(h, previous);
    if (member == nullptr || member == previous) break;
    if (member->file_name != nullptr) (void)std::strlen(member->file_name);
    char probe[64];
    (void)vexa_file_seek(member, 0, SEEK_SET);
    (void)vexa_file_read(probe, sizeof probe, member);
    struct stat st;
    (void)h->target->member_stat(member, &st);
    counts.members++;
    walked.push_back(member);
    if (depth < 3) walk(member, depth + 1);
    previous = member;
  }
  // The index: every entry, and the member it leads to.
  const vexa_map_entry *entry = nullptr;
  uint32_t i = vexa_archive_next_map_entry(h, UINT32_MAX, &entry);
  for (int k = 0; i != UINT32_MAX && k < 256; k++) {
    if (entry != nullptr && entry->name != nullptr) (void)std::strlen(entry->name);
    counts.index_entries++;
    vexa *m = h->target->member_at_index(h, i);
    if (m != nullptr && depth < 3 && std::find(walked.begin(), walked.end(), m) == walked.end()) {
      walked.push_back(m);
      walk(m, depth + 1);
    }
    i = vexa_archive_next_map_entry(h, i, &entry);
  }
}

void walk(vexa *h, int depth) {
  if (vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE)) {
    walk_archive(h, depth);
    return;
  }
  const char **matching = nullptr;
  if (vexa_recognize_format_matching(h, VEXA_FORMAT_OBJECT, &matching)) {
    walk_object(h);
    return;
  }
  std::free(matching);
  if (vexa_recognize_format(h, VEXA_FORMAT_CORE)) walk_object(h);
}

// The image being walked, read through the caller-stream interface so that a
// run costs no file-system work; thin archives name real files and go
// through the file path instead.
struct memory_image {
  const std::vector<uint8_t> *bytes;
};

int64_t memory_read_at(vexa *, void *stream, void *buffer, int64_t count, int64_t position) {
  const std::vector<uint8_t> &v = *static_cast<memory_image *>(stream)->bytes;
  if (position < 0 || count < 0 || static_cast<uint64_t>(position) >= v.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), v.size() - static_cast<uint64_t>(position));
  std::memcpy(buffer, v.data() + position, n);
  return static_cast<int64_t>(n);
}

int memory_stat(vexa *, void *stream, struct stat *record) {
  std::memset(record, 0, sizeof *record);
  record->st_size = static_cast<off_t>(static_cast<memory_image *>(stream)->bytes->size());
  record->st_mode = S_IFREG | 0644;
  return 0;
}

void *memory_open(vexa *, void *arg) { return arg; }

// Opens the image (from memory, or from `path` when it is null) and walks
// it, with compressed debug sections read decompressed or as stored.
void walk_image(const std::vector<uint8_t> *image, const std::string &path, const char *target,
                bool decompress) {
  memory_image stream{image};
  vexa *h = image != nullptr ? vexa_open_with_io_callbacks("mutant", target, memory_open, &stream,
                                                          memory_read_at, nullptr, memory_stat)
                             : vexa_open_for_read(path.c_str(), target);
  if (h == nullptr) return;
  if (decompress) h->file_flags |= FILE_DECOMPRESS_DEBUG;
  walk(h, 0);
  vexa_close_without_writing(h);
}

// ------------------------------------------------------------ mutation

// A walk that does not end within seconds is a reader caught in a loop: the
// alarm names the mutation and ends the test program.
std::string current_mutation;
void walk_took_too_long(int) {
  const char text[] = "\nmutation test: the walk did not end: ";
  ssize_t ignored = ::write(2, text, sizeof text - 1);
  ignored = ::write(2, current_mutation.data(), current_mutation.size());
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  std::abort();
}

class Mutate : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_handler_ = vexa_install_error_handler(check_diagnostic);
    previous_assert_ = vexa_install_assert_handler(count_assertion);
    if (const char *t = getenv("MUTATE_TRACE")) trace_above = std::strtoull(t, nullptr, 0);
#ifdef MUTATE_WITH_ASAN
    static bool hooked = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free) != 0;
    (void)hooked;
#endif
    path_ = dir_.file("m");
  }
  void TearDown() override {
    vexa_install_error_handler(previous_handler_);
    vexa_install_assert_handler(previous_assert_);
  }

  // Writes the bytes, walks them and checks what the walk left behind.
  void run(const std::vector<uint8_t> &image, const std::string &what) {
    if (on_disk_) write_file(path_, std::string(image.begin(), image.end()));
    bad_diagnostics = 0;
    assertions = 0;
    largest_allocation = 0;
    current_mutation = what;
    std::signal(SIGALRM, walk_took_too_long);
    ::alarm(10);
    walk_image(on_disk_ ? nullptr : &image, path_, target_, runs_ % 2 == 1);
    ::alarm(0);
    runs_++;
    // A claim is worth at most what zlib could inflate the whole file to,
    // plus a fixed allowance for tables the library sizes itself (the
    // version definitions by their 15-bit index, for one).
    const size_t limit = (image.size() + 64) * 1100 + (size_t{2} << 20);
    if (largest_allocation > limit && failures_ < 20) {
      failures_++;
      ADD_FAILURE() << what << ": allocation of " << largest_allocation << " bytes for a file of "
                    << image.size();
    }
    if (bad_diagnostics != 0 && failures_ < 20) {
      failures_++;
      ADD_FAILURE() << what << ": diagnostic without its section or file: " << last_bad_diagnostic;
    }
    if (assertions != 0 && failures_ < 20) {
      failures_++;
      ADD_FAILURE() << what << ": internal check failed at " << last_assertion;
    }
  }

  // The mutants of the shared generator, each walked in turn.
  void fields(const sample &s) { field_mutants(s, visit()); }
  // A deep run (OBJTOOLS_FUZZ_ROUNDS) multiplies the random rounds.
  void field_pairs(const sample &s, uint64_t seed, int rounds) {
    field_pair_mutants(s, seed, rounds * program_tests::fuzz_rounds(), visit());
  }
  void random_bytes(const sample &s, uint64_t seed, int rounds) {
    random_byte_mutants(s, seed, rounds * program_tests::fuzz_rounds(), visit());
  }
  void truncations(const sample &s) { truncation_mutants(s, visit()); }
  mutant_fn visit() {
    return [this](const std::vector<uint8_t> &m, const std::string &what) { run(m, what); };
  }

  // The unmodified file must read cleanly first, or the mutations prove
  // nothing.
  void baseline(const sample &s) {
    CaptureDiagnostics capture;
    write_file(path_, std::string(s.image.begin(), s.image.end()));
    vexa *h = vexa_open_for_read(path_.c_str(), target_);
    ASSERT_NE(h, nullptr) << s.name;
    h->file_flags |= FILE_DECOMPRESS_DEBUG;
    bool ok = vexa_recognize_format(h, VEXA_FORMAT_OBJECT) || vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE) ||
              vexa_recognize_format(h, VEXA_FORMAT_CORE);
    EXPECT_TRUE(ok) << s.name << ": " << vexa_error_text(vexa_last_error());
    vexa_close_without_writing(h);
    EXPECT_TRUE(capture.messages().empty()) << s.name << ": " << capture.messages().front();
    counts = walk_counts{};
    walk_image(on_disk_ ? nullptr : &s.image, path_, target_, true);
    EXPECT_TRUE(capture.messages().empty()) << s.name << ": " << capture.messages().front();
    reached = counts;
    vexa_install_error_handler(check_diagnostic);
  }

  // Damage one field at a time.
  void each_field(const sample &s) {
    baseline(s);
    fields(s);
    link_cycle_mutants(s, visit());
  }
  // Damage pairs of fields, random bytes, and cut the file short.
  void noise(const sample &s, uint64_t seed) {
    baseline(s);
    field_pairs(s, seed, 2000);
    random_bytes(s, seed + 1000, 3000);
    truncations(s);
  }

  ScratchDir dir_;
  std::string path_;
  const char *target_ = nullptr;
  bool on_disk_ = false;
  walk_counts reached;
  int runs_ = 0;
  int failures_ = 0;
  vexa_error_handler_fn previous_handler_ = nullptr;
  vexa_assert_handler_fn previous_assert_ = nullptr;
};

// What the unmodified fixture must reach, so that its mutants exercise the
// readers: symbols, relocations, dynamic symbols, dynamic relocations,
// symbols with a version, group members, decompressed sections, relocated
// sections.
struct reach {
  int symbols, relocs, dynamic_symbols, dynamic_relocs, versions, groups, decompressed, relocated, lines;
};

struct fixture_case {
  const char *name;
  sample (*make)();
  reach want;
};

// The object's lines: .text offsets 0 and 4 are line 10, 8 and 12 line 20,
// and its last byte line 20 again; .text.sig, at the same address 0, finds
// the same five.
constexpr reach kRelocatable{15, 15, 0, 0, 0, 1, 2, 5, 10};
constexpr reach kShared{3, 0, 4, 3, 3, 0, 0, 0, 0};
constexpr reach kExecutable{5, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr reach kCore{0, 0, 0, 0, 0, 0, 0, 0, 0};

const fixture_case kElfCases[] = {
    {"Relocatable64Little", [] { return relocatable(true, false); }, kRelocatable},
    {"Relocatable32Little", [] { return relocatable(false, false); }, kRelocatable},
    {"Relocatable64Big", [] { return relocatable(true, true); }, kRelocatable},
    {"Relocatable32Big", [] { return relocatable(false, true); }, kRelocatable},
    {"SharedObject64Little", [] { return shared_object(true, false); }, kShared},
    {"SharedObject32Big", [] { return shared_object(false, true); }, kShared},
    {"Executable64Little", [] { return executable(true, false); }, kExecutable},
    {"Executable32Big", [] { return executable(false, true); }, kExecutable},
    {"Core64", [] { return core(true); }, kCore},
    {"Core32", [] { return core(false); }, kCore},
    {"ExtendedNumbering64Little", [] { return extended_numbering(relocatable(true, false), true); }, kRelocatable},
    {"ExtendedNumbering32Big", [] { return extended_numbering(relocatable(false, true), false); }, kRelocatable},
};

class MutateElf : public Mutate, public ::testing::WithParamInterface<fixture_case> {};

TEST_P(MutateElf, UnmodifiedFixtureReachesEveryReader) {
  baseline(GetParam().make());
  const reach &w = GetParam().want;
  EXPECT_EQ(reached.symbols, w.symbols);
  EXPECT_EQ(reached.relocs, w.relocs);
  EXPECT_EQ(reached.dynamic_symbols, w.dynamic_symbols);
  EXPECT_EQ(reached.dynamic_relocs, w.dynamic_relocs);
  EXPECT_EQ(reached.versions, w.versions);
  EXPECT_EQ(reached.groups, w.groups);
  EXPECT_EQ(reached.decompressed, w.decompressed);
  EXPECT_EQ(reached.relocated, w.relocated);
  EXPECT_EQ(reached.lines, w.lines);
  EXPECT_GT(reached.contents, 3);
}
TEST_P(MutateElf, EachField) { each_field(GetParam().make()); }
TEST_P(MutateElf, Noise) {
  sample s = GetParam().make();
  noise(s, std::hash<std::string>{}(s.name) & 0xffff);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MutateElf, ::testing::ValuesIn(kElfCases),
                         [](const ::testing::TestParamInfo<fixture_case> &info) { return info.param.name; });

}  // namespace

// ------------------------------------------------------------ archives

// Finds the field of `s` named `what`.
const field &named(const sample &s, const std::string &what) {
  for (const field &f : s.fields)
    if (f.what == what) return f;
  ADD_FAILURE() << "no field " << what;
  return s.fields.front();
}


std::vector<archive_member> archive_members() {
  // One member that is itself an archive, so that nesting is walked too.
  sample inner = archive("inner", {{"i.o", relocatable(false, false).image, {"sig"}}}, index_kind::sysv, false);
  return {
      {"a.o", relocatable(false, false).image, {"sig", "func", "obj"}},
      {"member_with_a_long_name.o", relocatable(true, false).image, {"func", "wk", "bss_obj"}},
      {"another_long_member_name", executable(true, true).image, {"_start"}},
      {"nested.a", inner.image, {}},
  };
}

TEST_F(Mutate, ArchiveWithIndex) {
  sample s = archive("ar", archive_members(), index_kind::sysv, false);
  baseline(s);
  EXPECT_EQ(reached.members, 5);  // four, and the nested archive's one
  EXPECT_EQ(reached.index_entries, 8);
  EXPECT_EQ(reached.symbols, 15 + 15 + 5 + 15);
  fields(s);
  field_pairs(s, 41, 400);
  random_bytes(s, 42, 1500);
  truncations(s);
}

// A BSD symbol table ("__.SYMDEF") and names written before the data.
TEST_F(Mutate, ArchiveWithBsdIndex) {
  sample s = archive("bsd", archive_members(), index_kind::bsd, false);
  baseline(s);
  EXPECT_EQ(reached.members, 5);
  EXPECT_EQ(reached.index_entries, 8);
  EXPECT_EQ(reached.symbols, 15 + 15 + 5 + 15);
  fields(s);
  random_bytes(s, 45, 800);
  truncations(s);
}

TEST_F(Mutate, ArchiveWith64BitIndex) {
  sample s = archive("ar64", archive_members(), index_kind::sym64, false);
  baseline(s);
  EXPECT_EQ(reached.index_entries, 8);
  fields(s);
  random_bytes(s, 43, 800);
}

// Thin archives name files: the members (and a normal archive reached
// through a nested entry) are written beside the archive, which is damaged
// on disk.
TEST_F(Mutate, ThinArchive) {
  std::vector<uint8_t> one = relocatable(false, false).image, two = relocatable(true, true).image;
  sample inner = archive("inner", {{"x.o", one, {"sig"}}, {"y_with_long_name.o", two, {"func"}}},
                         index_kind::sysv, false);
  write_file(dir_.file("one.o"), std::string(one.begin(), one.end()));
  write_file(dir_.file("second_member_long_name.o"), std::string(two.begin(), two.end()));
  write_file(dir_.file("inner.a"), std::string(inner.image.begin(), inner.image.end()));
  // Header positions of the inner archive's two members.
  std::vector<uint64_t> inner_at;
  for (const field &f : inner.fields)
    if (f.what == "member0.name" || f.what == "member1.name") inner_at.push_back(f.at);
  ASSERT_EQ(inner_at.size(), 2u);
  std::vector<archive_member> members = {
      {"one.o", one, {"sig", "func"}},
      {"second_member_long_name.o", two, {"obj"}},
      {"inner.a", two, {"wk"}, static_cast<int64_t>(inner_at[1])},
  };
  sample s = archive("thin", members, index_kind::sysv, true);
  on_disk_ = true;
  path_ = dir_.file("thin.a");
  baseline(s);
  EXPECT_EQ(reached.members, 3);
  EXPECT_EQ(reached.symbols, 45);
  fields(s);
  random_bytes(s, 44, 600);
  truncations(s);
}

// A thin archive that names itself, and two that name each other, through
// nested entries: the walk must end.
TEST_F(Mutate, ThinArchiveLoops) {
  on_disk_ = true;
  path_ = dir_.file("self.a");
  std::vector<uint8_t> obj = relocatable(false, false).image;
  // The first member header of a thin archive with one table entry of
  // "self.a/\n" (8 bytes) lies at 8 + 60 + 8.
  sample self = archive("self", {{"self.a", obj, {}, 76}}, index_kind::none, true);
  ASSERT_EQ(named(self, "member0.name").at, 76u);
  run(self.image, "self");
  write_file(dir_.file("b.a"), [&] {
    sample b = archive("b", {{"self.a", obj, {}, 76}}, index_kind::none, true);
    return std::string(b.image.begin(), b.image.end());
  }());
  sample a = archive("a", {{"b.a", obj, {}, 73}}, index_kind::none, true);
  run(a.image, "a names b names self");
  fields(self);

  // A thin archive that names itself as "./loop.a": each turn spells the
  // path differently, so only the depth limit can end the walk.
  const std::string next = "./loop.a";
  const uint64_t table = next.size() + 2;
  sample loop = archive("loop", {{next, obj, {}, static_cast<int64_t>(8 + 60 + table + (table & 1))}},
                        index_kind::none, true);
  ASSERT_EQ(named(loop, "member0.name").at, 8 + 60 + table + (table & 1));
  path_ = dir_.file("loop.a");
  run(loop.image, "a loop of differently spelled names");
  vexa *h = vexa_open_for_read(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_next_archive_member(h, nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_MALFORMED_ARCHIVE);
  vexa_close_without_writing(h);
}

// ------------------------------------------------------------ text formats

struct text_piece {
  const char *name;
  uint64_t address;
  std::string bytes;
};

// Writes the pieces (and absolute symbols, where the format keeps them)
// with the library's writer of `target` and answers the file's text.
std::string written(const ScratchDir &dir, const char *target, const std::vector<text_piece> &pieces,
                    uint64_t start, bool with_symbols) {
  std::string path = dir.file(std::string("w.") + target);
  vexa *h = vexa_open_for_write(path.c_str(), target);
  EXPECT_NE(h, nullptr);
  if (h == nullptr || !vexa_assign_format(h, VEXA_FORMAT_OBJECT)) return "";
  std::vector<vexa_section *> sections;
  for (const text_piece &p : pieces) {
    vexa_section *sec = vexa_add_new_section_flags(h, p.name, ALLOC | LOAD | CONTENTS | DATA);
    EXPECT_NE(sec, nullptr);
    EXPECT_TRUE(vexa_section_resize(sec, p.bytes.size()));
    sec->address = sec->load_address = p.address;
    sections.push_back(sec);
  }
  h->entry_address = start;
  if (with_symbols) {
    static vexa_symbol *syms[3];
    const char *names[3] = {"alpha", "a_rather_long_symbol_name", "zero"};
    for (int i = 0; i < 3; i++) {
      syms[i] = h->target->new_symbol(h);
      syms[i]->name = names[i];
      syms[i]->value = 4 * i;
      syms[i]->flags = SYM_GLOBAL;
      syms[i]->section = i == 2 ? vexa_abs_section : sections[0];
    }
    EXPECT_TRUE(vexa_install_symbol_table(h, syms, 3));
  }
  for (size_t i = 0; i < pieces.size(); i++)
    EXPECT_TRUE(vexa_section_store_contents(h, sections[i], pieces[i].bytes.data(), 0, pieces[i].bytes.size()));
  EXPECT_TRUE(vexa_close_handle(h));
  return read_file(path);
}

struct text_case {
  const char *name;
  const char *target;       // writer
  const char *read_target;  // reader (null: recognition)
  bool symbols;
  char checksums;           // record checksums to restore after damage
};

class MutateText : public Mutate, public ::testing::WithParamInterface<text_case> {};

TEST_P(MutateText, Damage) {
  const text_case &c = GetParam();
  std::string pattern;
  for (int i = 0; i < 40; i++) pattern.push_back(static_cast<char>(i * 37 + 3));
  // Pieces on both sides of 64 KiB and above 16 MiB force every address
  // form the writers have.
  std::vector<text_piece> pieces = {
      {".text", 0xfff8, pattern}, {".data", 0x1000020, pattern.substr(0, 9)}, {".low", 0x10, "\x01\x02\x03"}};
  const bool binary = std::string(c.target) == "binary";
  // A raw image spans the lowest to the highest address: keep it small.
  if (binary) pieces = {{".text", 0x10, pattern}, {".data", 0x80, pattern.substr(0, 9)}};
  std::string text = written(dir_, c.target, pieces, 0xfffa, c.symbols);
  ASSERT_FALSE(text.empty());
  sample s = text_sample(c.name, text, c.checksums);
  // The restorer computes what the writer wrote.
  std::vector<uint8_t> again = s.image;
  restore_checksums(again, c.checksums);
  EXPECT_EQ(std::string(again.begin(), again.end()), text);
  target_ = c.read_target;
  if (std::string(c.target) != "verilog") {
    baseline(s);
    EXPECT_GE(reached.sections, binary ? 1 : 3) << text;
    if (c.symbols) {
      EXPECT_GE(reached.symbols, 2) << text;
    }
  }
  fields(s);
  random_bytes(s, std::hash<std::string>{}(c.name) & 0xffff, 2500);
  truncations(s);
  // Every length, for these small files.
  for (size_t len = 1; len < s.image.size(); len += 1)
    run(std::vector<uint8_t>(s.image.begin(), s.image.begin() + static_cast<std::ptrdiff_t>(len)), "cut");
}

const text_case kTextCases[] = {
    {"IntelHex", "ihex", nullptr, false, 'i'},
    {"SRecord", "srec", nullptr, false, 's'},
    {"SymbolSRecord", "symbolsrec", nullptr, true, 's'},
    {"Tekhex", "tekhex", nullptr, true, 't'},
    {"Verilog", "verilog", nullptr, false, 0},
    // Raw binary is read only when named; its damage is any file at all.
    {"Binary", "binary", "binary", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Formats, MutateText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<text_case> &info) { return info.param.name; });

// ------------------------------------------------------------ regressions
namespace {

// A relocation table whose sh_size claims 2 GiB made the relocation count,
// and so the caller's pointer array, 2 GiB / entry size before anything was
// read: the table sizes are now checked against the file first.
TEST_F(Mutate, RelocationTableLargerThanTheFileIsTruncated) {
  for (bool is64 : {false, true}) {
    sample s = relocatable(is64, false);
    // Section 17 is .rela.text (for .text), section 18 .rel.data.
    for (const char *what : {"sh_size[17]", "sh_size[18]"}) {
      std::vector<uint8_t> m = s.image;
      const field &f = named(s, what);
      put(m, f.at, 0x7fffffff, f.width, false);
      write_file(path_, std::string(m.begin(), m.end()));
      vexa *h = vexa_open_for_read(path_.c_str(), nullptr);
      ASSERT_NE(h, nullptr);
      ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) << what;
      vexa_section *target = vexa_find_section_named(h, what[9] == '7' ? ".text" : ".data");
      ASSERT_NE(target, nullptr);
      vexa_set_error(VEXA_E_NONE);
      EXPECT_EQ(vexa_reloc_array_size(h, target), -1) << what;
      EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED) << what;
      vexa_close_without_writing(h);
    }
  }
}

}  // namespace

namespace {

// An archive member's ELF header with e_shoff = 2^63 - 1: seeking there
// added the member's place in the archive to the offset in signed 64 bits,
// which overflowed. The seek now fails as a read past the end would.
TEST_F(Mutate, MemberSeekBeyondAnyFile) {
  sample s = archive("ar", {{"a.o", relocatable(true, false).image, {"func"}}}, index_kind::sysv, false);
  const field &shoff = named(s, "member.e_shoff");
  put(s.image, shoff.at, 0x7fffffffffffffffull, shoff.width, false);
  write_file(path_, std::string(s.image.begin(), s.image.end()));
  vexa *h = vexa_open_for_read(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_ARCHIVE));
  vexa *m = vexa_next_archive_member(h, nullptr);
  ASSERT_NE(m, nullptr);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_file_seek(m, INT64_MAX, SEEK_SET), -1);
  EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED);
  EXPECT_FALSE(vexa_recognize_format(m, VEXA_FORMAT_OBJECT));
  vexa_close_without_writing(h);
}

}  // namespace

namespace {

// Relocated contents of a section whose sh_size claims 16 MB in a file of
// 2 KB: the buffer for the whole section was allocated before anything was
// read. The claim is now refused as truncated.
TEST_F(Mutate, RelocatedContentsOfASectionLargerThanTheFile) {
  sample s = relocatable(false, false);
  const field &size = named(s, "sh_size[1]");  // .text
  put(s.image, size.at, 0xfe0000, size.width, false);
  write_file(path_, std::string(s.image.begin(), s.image.end()));
  vexa *h = vexa_open_for_read(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  vexa_section *text = vexa_find_section_named(h, ".text");
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(text->flags & RELOC);
  largest_allocation = 0;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_relocated_contents_standalone(h, text, nullptr, nullptr), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED);
#ifdef MUTATE_WITH_ASAN
  EXPECT_LT(largest_allocation, size_t{1} << 20);
#endif
  vexa_close_without_writing(h);
}

// Version records whose counts claim 65535 names: each record allocated
// room for all of them before reading one, so a section of many such
// records cost gigabytes. A count the rest of the section cannot hold now
// makes the table invalid.
TEST_F(Mutate, VersionCountsLargerThanTheirSection) {
  for (const char *what : {"vn_cnt@5", "verdef2.vd_cnt@4"}) {
    sample s = shared_object(true, false);
    const field &count = named(s, what);
    put(s.image, count.at, 0xffff, count.width, false);
    write_file(path_, std::string(s.image.begin(), s.image.end()));
    CaptureDiagnostics capture;
    vexa *h = vexa_open_for_read(path_.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
    largest_allocation = 0;
    EXPECT_FALSE(_vexa_elf_load_version_tables(h, false)) << what;
    EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE) << what;
    ASSERT_FALSE(capture.messages().empty());
    EXPECT_NE(capture.messages().back().find(what[1] == 'n' ? ".gnu.version_r invalid entry"
                                                            : ".gnu.version_d invalid entry"),
              std::string::npos)
        << capture.messages().back();
#ifdef MUTATE_WITH_ASAN
    EXPECT_LT(largest_allocation, size_t{64} << 10) << what;
#endif
    vexa_close_without_writing(h);
  }
}

}  // namespace

namespace {

// A .stab section whose sh_size claims 2 GiB: the line lookup took room
// for the whole claim before reading a byte. The claim is refused first.
TEST_F(Mutate, StabSectionLargerThanTheFile) {
  for (const char *what : {"sh_size[20]", "sh_size[21]"}) {  // .stab, .stabstr
    sample s = relocatable(true, false);
    const field &size = named(s, what);
    put(s.image, size.at, 0x7fffffff, size.width, false);
    write_file(path_, std::string(s.image.begin(), s.image.end()));
    vexa *h = vexa_open_for_read(path_.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
    vexa_section *text = vexa_find_section_named(h, ".text");
    ASSERT_NE(text, nullptr);
    std::vector<vexa_symbol *> symbols = read_symbols(h, false);
    symbols.push_back(nullptr);
    bool found = true;
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0;
    void *cache = nullptr;
    largest_allocation = 0;
    vexa_set_error(VEXA_E_NONE);
    EXPECT_FALSE(_vexa_stab_find_line(h, symbols.data(), text, 0, &found, &file, &function, &line, &cache)) << what;
    EXPECT_EQ(vexa_last_error(), VEXA_E_TRUNCATED) << what;
    EXPECT_FALSE(found);
#ifdef MUTATE_WITH_ASAN
    EXPECT_LT(largest_allocation, size_t{1} << 20) << what;
#endif
    vexa_close_without_writing(h);
  }
}

}  // namespace
