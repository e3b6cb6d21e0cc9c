// Benchmarks of the object-file library on generated inputs of growing size.
//
// Every case reports "per_item": the time of one iteration divided by the
// number of elements the size stands for (sections, symbols, relocations,
// members). It should stay flat as the size grows; a rise with the size is
// a super-linear walk somewhere.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <vexa/archive/archive.h>
#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "bench_files.h"

namespace {

void set_per_item(benchmark::State &state, uint64_t items) {
  state.SetComplexityN(static_cast<int64_t>(items));
  state.SetItemsProcessed(static_cast<int64_t>(items * state.iterations()));
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs one untimed iteration and reports what it read: "file_reads", the
// bytes read through system calls over the file's size (1 is a file read
// once), and "read_calls", the read system calls per item.
template <typename Once>
bool first_iteration(benchmark::State &state, const std::string &path, uint64_t items, Once once) {
  bench::ReadCount before = bench::read_count();
  bool ok = once();
  bench::ReadCount after = bench::read_count();
  uint64_t size = bench::file_size(path);
  if (ok && size != 0 && items != 0) {
    state.counters["file_reads"] = static_cast<double>(after.bytes - before.bytes) / static_cast<double>(size);
    state.counters["read_calls"] = static_cast<double>(after.calls - before.calls) / static_cast<double>(items);
  }
  return ok;
}

vexa *open_object(benchmark::State &state, const std::string &path) {
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  if (h == nullptr) {
    state.SkipWithError("cannot open the generated object");
    return nullptr;
  }
  if (!vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
    state.SkipWithError(vexa_error_text(vexa_last_error()));
    vexa_close_handle(h);
    return nullptr;
  }
  return h;
}

// Canonical symbol table of an open object, in a heap array; null (with the
// state marked) on failure.
vexa_symbol **read_symbols(benchmark::State &state, vexa *h, int32_t *count) {
  int32_t bytes = h->target->symbol_table_bytes(h);
  if (bytes <= 0) {
    state.SkipWithError("no symbol table");
    return nullptr;
  }
  auto **symbols = static_cast<vexa_symbol **>(std::malloc(static_cast<size_t>(bytes)));
  *count = h->target->read_symbol_table(h, symbols);
  if (*count < 0) {
    state.SkipWithError(vexa_error_text(vexa_last_error()));
    std::free(symbols);
    return nullptr;
  }
  return symbols;
}

// ---- open, recognise and walk the sections ----

void open_and_walk(benchmark::State &state, const objgen::ObjectSpec &spec) {
  objgen::Written info;
  const std::string &path = bench::object_file(spec, &info);
  auto once = [&] {
    vexa *h = open_object(state, path);
    if (h == nullptr) return false;
    uint64_t total = 0;
    uint32_t walked = 0;
    for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
      total += s->size;
      ++walked;
    }
    benchmark::DoNotOptimize(total);
    vexa_close_handle(h);
    if (walked + 1 < spec.extra_sections) {
      state.SkipWithError("sections missing");
      return false;
    }
    return true;
  };
  if (first_iteration(state, path, info.section_count, once)) {
    for (auto _ : state)
      if (!once()) break;
  }
  set_per_item(state, info.section_count);
}

void BM_OpenWalkSections(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = static_cast<uint32_t>(state.range(0));
  open_and_walk(state, spec);
}
BENCHMARK(BM_OpenWalkSections)->Arg(1000)->Arg(10000)->Arg(70000)->Arg(250000)
    ->Unit(benchmark::kMillisecond)->Complexity();

// The shape of objects built with one section per function in COMDAT
// groups: a group and a relocation table per code section.
void BM_OpenWalkGroupedSections(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = static_cast<uint32_t>(state.range(0));
  spec.groups = true;
  spec.section_relocs = true;
  spec.symbols = spec.extra_sections;
  open_and_walk(state, spec);
}
BENCHMARK(BM_OpenWalkGroupedSections)->Arg(1000)->Arg(10000)->Arg(70000)
    ->Unit(benchmark::kMillisecond)->Complexity();

// The same with every code section named ".text", as assemblers name the
// code sections of COMDAT groups: one name shared by tens of thousands of
// sections in the name table.
void BM_OpenWalkSameNamedSections(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = static_cast<uint32_t>(state.range(0));
  spec.groups = true;
  spec.section_relocs = true;
  spec.same_names = true;
  spec.symbols = spec.extra_sections;
  open_and_walk(state, spec);
}
BENCHMARK(BM_OpenWalkSameNamedSections)->Arg(1000)->Arg(10000)->Arg(70000)
    ->Unit(benchmark::kMillisecond)->Complexity();

// ---- section lookup by name ----

void BM_FindSectionByName(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = static_cast<uint32_t>(state.range(0));
  const std::string &path = bench::object_file(spec);
  vexa *h = open_object(state, path);
  if (h == nullptr) return;
  // 4096 names spread over the whole table, and some that are absent.
  std::vector<std::string> names;
  uint64_t step = 0x9e3779b1u;
  for (uint32_t k = 0; k < 4096; ++k) {
    if (k % 8 == 7) names.push_back(".text.absent" + std::to_string(k));
    else names.push_back(".text.f" + std::to_string((k * step) % spec.extra_sections));
  }
  for (auto _ : state) {
    uint32_t found = 0;
    for (const std::string &n : names) found += vexa_find_section_named(h, n.c_str()) != nullptr;
    if (found != 4096 - 4096 / 8) state.SkipWithError("lookup missed a section");
    benchmark::DoNotOptimize(found);
  }
  // How long the bucket chains are: the mean number of entries a successful
  // lookup passes (1 is ideal) and the longest chain.
  const vexa_hash_table &table = h->section_index;
  uint64_t passed = 0, longest = 0;
  for (uint32_t b = 0; b < table.bucket_count; ++b) {
    uint64_t length = 0;
    for (vexa_hash_entry *e = table.buckets[b]; e != nullptr; e = e->chain) passed += ++length;
    longest = std::max(longest, length);
  }
  state.counters["mean_probe"] = table.entry_count ? static_cast<double>(passed) / table.entry_count : 0;
  state.counters["longest_chain"] = static_cast<double>(longest);
  vexa_close_handle(h);
  // Per lookup, against the table size as N.
  state.SetComplexityN(state.range(0));
  state.counters["per_lookup"] = benchmark::Counter(
      static_cast<double>(names.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindSectionByName)->Arg(1000)->Arg(10000)->Arg(70000)->Arg(250000)
    ->Unit(benchmark::kMicrosecond)->Complexity();

// ---- the canonical symbol table ----

// Times the canonical symbol table alone (manual timing): the handle is
// opened and recognised outside the timed part, since a file of many
// sections costs more to open than its symbols cost to read.
void read_symbol_table_case(benchmark::State &state, const objgen::ObjectSpec &spec) {
  objgen::Written info;
  const std::string &path = bench::object_file(spec, &info);
  auto once = [&](double *seconds) {
    vexa *h = open_object(state, path);
    if (h == nullptr) return false;
    auto start = std::chrono::steady_clock::now();
    int32_t count = 0;
    vexa_symbol **symbols = read_symbols(state, h, &count);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool ok = symbols != nullptr && static_cast<uint64_t>(count) + 1 == info.symbol_count;
    if (symbols != nullptr && !ok) state.SkipWithError("symbol count differs");
    std::free(symbols);
    vexa_close_handle(h);
    return ok;
  };
  double seconds = 0;
  if (first_iteration(state, path, info.symbol_count, [&] { return once(&seconds); })) {
    for (auto _ : state) {
      if (!once(&seconds)) break;
      state.SetIterationTime(seconds);
    }
  }
  set_per_item(state, info.symbol_count);
}

void BM_ReadSymbols(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.symbols = static_cast<uint64_t>(state.range(0));
  read_symbol_table_case(state, spec);
}
BENCHMARK(BM_ReadSymbols)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Complexity();

// Symbols spread over 70000 sections, so that most need the section-index
// extension table.
void BM_ReadSymbolsExtendedIndexes(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = 70000;
  spec.symbols = static_cast<uint64_t>(state.range(0));
  read_symbol_table_case(state, spec);
}
BENCHMARK(BM_ReadSymbolsExtendedIndexes)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- relocations ----

// The relocation cases time only the relocation reads (manual timing): a
// fresh handle with its symbols read is made outside the timed part of each
// iteration, since a section keeps its relocations once read.
template <typename Read>
void time_reloc_reads(benchmark::State &state, const std::string &path, uint64_t items, Read read) {
  auto once = [&](double *seconds) {
    vexa *h = open_object(state, path);
    if (h == nullptr) return false;
    int32_t count = 0;
    vexa_symbol **symbols = read_symbols(state, h, &count);
    bool ok = false;
    if (symbols != nullptr) {
      auto start = std::chrono::steady_clock::now();
      ok = read(h, symbols);
      *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::free(symbols);
    vexa_close_handle(h);
    if (!ok && !state.error_occurred()) state.SkipWithError("relocation count differs");
    return ok;
  };
  double seconds = 0;
  if (!first_iteration(state, path, items, [&] { return once(&seconds); })) return;
  for (auto _ : state) {
    if (!once(&seconds)) break;
    state.SetIterationTime(seconds);
  }
}

void BM_ReadRelocs(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.relocs = static_cast<uint64_t>(state.range(0));
  spec.symbols = 4096;
  const std::string &path = bench::object_file(spec);
  std::vector<vexa_reloc *> relocs;
  time_reloc_reads(state, path, spec.relocs, [&](vexa *h, vexa_symbol **symbols) {
    vexa_section *text = vexa_find_section_named(h, ".text");
    if (text == nullptr) return false;
    int32_t bytes = vexa_reloc_array_size(h, text);
    if (bytes <= 0) return false;
    relocs.resize(static_cast<size_t>(bytes) / sizeof(vexa_reloc *));
    int32_t n = vexa_read_relocs(h, text, relocs.data(), symbols);
    return n >= 0 && static_cast<uint64_t>(n) == spec.relocs;
  });
  set_per_item(state, spec.relocs);
}
BENCHMARK(BM_ReadRelocs)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Complexity();

// One relocation table per section: the per-section costs of reading them.
void BM_ReadRelocsEverySection(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.extra_sections = static_cast<uint32_t>(state.range(0));
  spec.section_relocs = true;
  spec.symbols = 4096;
  const std::string &path = bench::object_file(spec);
  std::vector<vexa_reloc *> relocs;
  time_reloc_reads(state, path, spec.extra_sections, [&](vexa *h, vexa_symbol **symbols) {
    uint64_t total = 0;
    for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
      if (s->num_relocs == 0) continue;
      int32_t bytes = vexa_reloc_array_size(h, s);
      if (bytes <= 0) return false;
      relocs.resize(static_cast<size_t>(bytes) / sizeof(vexa_reloc *));
      int32_t n = vexa_read_relocs(h, s, relocs.data(), symbols);
      if (n < 0) return false;
      total += static_cast<uint64_t>(n);
    }
    return total == spec.extra_sections;
  });
  set_per_item(state, spec.extra_sections);
}
BENCHMARK(BM_ReadRelocsEverySection)->Arg(1000)->Arg(10000)->Arg(70000)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Complexity();

// ---- archives ----

vexa *open_archive(benchmark::State &state, const std::string &path) {
  vexa *a = vexa_open_for_read(path.c_str(), nullptr);
  if (a == nullptr) {
    state.SkipWithError("cannot open the generated archive");
    return nullptr;
  }
  if (!vexa_recognize_format(a, VEXA_FORMAT_ARCHIVE)) {
    state.SkipWithError(vexa_error_text(vexa_last_error()));
    vexa_close_handle(a);
    return nullptr;
  }
  return a;
}

// Open the archive (reading its index and long names), then look up every
// index entry's member by its map position and recognise each member once.
void BM_ArchiveIndexLookup(benchmark::State &state) {
  objgen::ArchiveSpec spec;
  spec.members = static_cast<uint32_t>(state.range(0));
  objgen::Written info;
  const std::string &path = bench::archive_file(spec, &info);
  auto once = [&] {
    vexa *a = open_archive(state, path);
    if (a == nullptr) return false;
    uint64_t entries = 0, recognised = 0;
    const vexa_map_entry *entry = nullptr;
    for (uint32_t i = vexa_archive_next_map_entry(a, UINT32_MAX, &entry); i != UINT32_MAX;
         i = vexa_archive_next_map_entry(a, i, &entry)) {
      ++entries;
      vexa *member = a->target->member_at_index(a, i);
      if (member == nullptr) {
        state.SkipWithError("index entry without a member");
        break;
      }
      if (member->format == VEXA_FORMAT_UNKNOWN) {
        if (!vexa_recognize_format(member, VEXA_FORMAT_OBJECT)) {
          state.SkipWithError("member not recognised");
          break;
        }
        ++recognised;
      }
    }
    if (entries != info.symbol_count || recognised != spec.members)
      if (!state.error_occurred()) state.SkipWithError("index or members differ");
    vexa_close_handle(a);
    return !state.error_occurred();
  };
  if (first_iteration(state, path, spec.members, once)) {
    for (auto _ : state)
      if (!once()) break;
  }
  set_per_item(state, spec.members);
}
BENCHMARK(BM_ArchiveIndexLookup)->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000)
    ->Unit(benchmark::kMillisecond)->Complexity();

// The walk a dumper makes: every member in turn, each closed once the next
// one is open.
void BM_ArchiveWalkMembers(benchmark::State &state) {
  objgen::ArchiveSpec spec;
  spec.members = static_cast<uint32_t>(state.range(0));
  const std::string &path = bench::archive_file(spec);
  auto once = [&] {
    vexa *a = open_archive(state, path);
    if (a == nullptr) return false;
    uint32_t seen = 0;
    vexa *previous = nullptr;
    for (;;) {
      vexa *member = vexa_next_archive_member(a, previous);
      if (member == nullptr) break;
      if (!vexa_recognize_format(member, VEXA_FORMAT_OBJECT)) {
        state.SkipWithError("member not recognised");
        break;
      }
      ++seen;
      if (previous != nullptr) vexa_close_handle(previous);
      previous = member;
    }
    if (previous != nullptr) vexa_close_handle(previous);
    if (seen != spec.members && !state.error_occurred()) state.SkipWithError("members missing");
    vexa_close_handle(a);
    return !state.error_occurred();
  };
  if (first_iteration(state, path, spec.members, once)) {
    for (auto _ : state)
      if (!once()) break;
  }
  set_per_item(state, spec.members);
}
BENCHMARK(BM_ArchiveWalkMembers)->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000)
    ->Unit(benchmark::kMillisecond)->Complexity();

// What the symbol lister does with a static library: every member in turn,
// recognised and its canonical symbol table read. Besides the time per
// member it reports "host_calls", the calls the library's I/O layer made to
// the host per member (opens and closes of the cache included).
void BM_ArchiveListSymbols(benchmark::State &state) {
  objgen::ArchiveSpec spec;
  spec.members = static_cast<uint32_t>(state.range(0));
  objgen::Written info;
  const std::string &path = bench::archive_file(spec, &info);
  auto once = [&] {
    vexa *a = open_archive(state, path);
    if (a == nullptr) return false;
    uint64_t seen = 0, listed = 0;
    vexa *previous = nullptr;
    for (;;) {
      vexa *member = vexa_next_archive_member(a, previous);
      if (member == nullptr || member == previous) break;
      if (!vexa_recognize_format(member, VEXA_FORMAT_OBJECT)) {
        state.SkipWithError("member not recognised");
        break;
      }
      ++seen;
      int32_t count = 0;
      vexa_symbol **symbols = read_symbols(state, member, &count);
      if (symbols == nullptr) break;
      listed += static_cast<uint64_t>(count);
      std::free(symbols);
      previous = member;
    }
    if (seen != spec.members && !state.error_occurred()) state.SkipWithError("members missing");
    if (listed == 0 && !state.error_occurred()) state.SkipWithError("no symbols listed");
    vexa_close_handle(a);
    return !state.error_occurred();
  };
  uint64_t calls_before = vexa_io_host_calls();
  if (first_iteration(state, path, spec.members, once)) {
    state.counters["host_calls"] =
        static_cast<double>(vexa_io_host_calls() - calls_before) / static_cast<double>(spec.members);
    for (auto _ : state)
      if (!once()) break;
  }
  set_per_item(state, spec.members);
}
BENCHMARK(BM_ArchiveListSymbols)->Arg(200)->Arg(2000)->Arg(20000)
    ->Unit(benchmark::kMillisecond)->Complexity();

// ---- Entering symbols into an ELF link: each iteration starts from a fresh link table;
// "per_item" is the time per symbol or per member pulled in.

uint64_t members_pulled = 0;

bool want_member(vexa_link_info *, vexa *, const char *, vexa **) {
  ++members_pulled;
  return true;
}

// An ELF link of a position-dependent executable with a fresh table on a scratch output.
struct Link {
  vexa_link_callbacks callbacks{};
  vexa_link_info info{};
  vexa *output = nullptr;
  std::string path;

  explicit Link(benchmark::State &state) {
    callbacks.archive_member_wanted = want_member;
    // The output is never written; its name only has to be one that nothing else uses.
    const char *tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/objtools-bench-link-" +
           std::to_string(static_cast<long>(getpid())) + ".out";
    output = vexa_open_for_write(path.c_str(), "elf64-littleriscv");
    if (output == nullptr || !vexa_assign_format(output, VEXA_FORMAT_OBJECT)) {
      state.SkipWithError("cannot make the output");
      return;
    }
    // The vector's own table: the RISC-V hooks the dynamic cases reach expect its entries.
    vexa_link_hash_table *table = output->target->new_link_table(output);
    if (table == nullptr) {
      state.SkipWithError("cannot make the link table");
      return;
    }
    info.output_kind = LINK_OUTPUT_PDE;
    info.callback_table = &callbacks;
    info.link_table = table;
    info.output_handle = output;
    info.input_tail = &info.first_input;
  }
  ~Link() {
    if (output == nullptr) return;
    if (output->link_output && output->link_slot.table != nullptr) output->link_slot.table->release_table(output);
    vexa_close_without_writing(output);
    unlink(path.c_str());
  }
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;
};

// The global symbols of one object, every sixteenth of them undefined.
void BM_LinkEnterObjectSymbols(benchmark::State &state) {
  objgen::ObjectSpec spec;
  spec.symbols = static_cast<uint64_t>(state.range(0));
  spec.extra_sections = 16;
  const std::string &path = bench::object_file(spec);
  for (auto _ : state) {
    Link link(state);
    vexa *input = open_object(state, path);
    if (input == nullptr) break;
    if (!elf_link_add_object_symbols(input, &link.info)) {
      state.SkipWithError(vexa_error_text(vexa_last_error()));
      vexa_close_handle(input);
      break;
    }
    vexa_close_handle(input);
  }
  set_per_item(state, spec.symbols);
}
BENCHMARK(BM_LinkEnterObjectSymbols)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();

// Every member of a static library pulled in: the link refers to the first symbol of each.
void BM_LinkPullArchiveMembers(benchmark::State &state) {
  objgen::ArchiveSpec spec;
  spec.members = static_cast<uint32_t>(state.range(0));
  const std::string &path = bench::archive_file(spec);
  for (auto _ : state) {
    Link link(state);
    for (uint32_t k = 0; k < spec.members; ++k) {
      const std::string name = "m" + std::to_string(k) + "_0";
      vexa_link_hash_entry *e = vexa_link_find_symbol(link.info.link_table, name.c_str(), true, true, false);
      if (e == nullptr) break;
      e->state = LINK_UNDEFINED;
      vexa_link_append_undefined(link.info.link_table, e);
    }
    vexa *archive = open_archive(state, path);
    if (archive == nullptr) break;
    members_pulled = 0;
    const bool ok = elf_link_add_object_symbols(archive, &link.info);
    vexa_close_handle(archive);
    if (!ok || members_pulled != spec.members) {
      state.SkipWithError(ok ? "members missing" : vexa_error_text(vexa_last_error()));
      break;
    }
  }
  set_per_item(state, spec.members);
}
BENCHMARK(BM_LinkPullArchiveMembers)->Arg(1000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Complexity();

// An executable against a shared library of N versioned functions: one object defines
// most of them and calls the rest; entering both, the DT_NEEDED entry, preparing the
// dynamic sections (versions, tags, placing every dynamic symbol) and sizing .dynsym,
// .hash and .dynstr. "per_item" is the time per library symbol.
void BM_LinkAgainstSharedLibrary(benchmark::State &state) {
  objgen::SharedLibrarySpec lib;
  lib.symbols = static_cast<uint64_t>(state.range(0));
  lib.versions = true;
  const char *tmp = std::getenv("TMPDIR");
  const std::string lib_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/objtools-bench-lib-" +
                               std::to_string(static_cast<long>(getpid())) + ".so";
  std::string error;
  if (!objgen::write_shared_library(lib_path, lib, nullptr, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  objgen::ObjectSpec spec;
  spec.symbols = lib.symbols;
  spec.extra_sections = 16;
  const std::string &object_path = bench::object_file(spec);
  for (auto _ : state) {
    vexa *object = open_object(state, object_path);
    vexa *library = object != nullptr ? open_object(state, lib_path) : nullptr;
    if (library == nullptr) {
      if (object != nullptr) vexa_close_handle(object);
      break;
    }
    bool ok;
    {
      // The link ends before its inputs are closed.
      Link link(state);
      link.info.emit_hash = 1;
      *link.info.input_tail = object;
      link.info.input_tail = &object->link_slot.next_input;
      *link.info.input_tail = library;
      link.info.input_tail = &library->link_slot.next_input;
      vexa_section *interp = nullptr;
      ok = elf_link_add_object_symbols(object, &link.info) && elf_link_add_object_symbols(library, &link.info) &&
           vexa_elf_add_needed_entry(library, &link.info) >= 0 &&
           vexa_elf_prepare_dynamic_sections(link.output, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             &link.info, &interp) &&
           vexa_elf_size_dynsym_hash_dynstr(link.output, &link.info);
      if (!ok) state.SkipWithError(vexa_error_text(vexa_last_error()));
    }
    vexa_close_handle(library);
    vexa_close_handle(object);
    if (!ok) break;
  }
  unlink(lib_path.c_str());
  set_per_item(state, lib.symbols);
}
BENCHMARK(BM_LinkAgainstSharedLibrary)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();

// The layout of a symbol string table (tails shared) holding N copies of one
// set of 4,000 C++-like names, each copy under a prefix of its own, as a
// relocatable link of prefixed copies of one object makes: the names share
// long endings by the copy. Timed: the layout alone; per_item is per name.
void BM_StrtabLayoutPrefixedCopies(benchmark::State &state) {
  const auto copies = static_cast<int>(state.range(0));
  std::vector<std::string> base;
  uint32_t seed = 1;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int i = 0; i < 4000; ++i) {
    std::string name = "_ZN7project";
    const unsigned parts = 1 + next() % 6;
    for (unsigned p = 0; p < parts; ++p) name += "9Container" + std::to_string(next() % 11) + "IiEE";
    base.push_back(name + std::to_string(i) + "Ev");
  }
  std::vector<std::string> names;
  for (int c = 0; c < copies; ++c)
    for (const std::string &b : base) names.push_back("copy" + std::to_string(c) + "_" + b);
  for (auto _ : state) {
    state.PauseTiming();
    elf_strtab *table = _vexa_elf_strtab_create();
    for (const std::string &n : names) _vexa_elf_strtab_intern(table, n.c_str(), false);
    state.ResumeTiming();
    _vexa_elf_strtab_layout(table);
    benchmark::DoNotOptimize(_vexa_elf_strtab_total_size(table));
    state.PauseTiming();
    _vexa_elf_strtab_destroy(table);
    state.ResumeTiming();
  }
  set_per_item(state, names.size());
}
BENCHMARK(BM_StrtabLayoutPrefixedCopies)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
