// Benchmarks of the DWARF line lookup on generated objects: many units, many
// functions under one covering function, rows that arrive in descending
// order, a relocatable object with one code section per function, and
// symbol-line queries. Each iteration opens the file and asks every item
// once; "per_item" should stay flat as the size grows.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "bench_dwarf.h"
#include "dwarf_object.h"

namespace {

using namespace dwarf_encoder;

elf_fixture::Bytes nops(uint64_t words) {
  elf_fixture::Bytes b;
  b.reserve(words * 4);
  for (uint64_t i = 0; i < words; ++i)
    for (uint8_t x : {0x13, 0x00, 0x00, 0x00}) b.push_back(x);
  return b;
}

// line is the offset add_line_program returned, so a unit's line program has to be added before
// its root is built. DW_AT_high_pc in a data form is a length from low_pc, not an address, which
// is why size is passed as it is.
Die unit_root(uint64_t line, uint64_t low, uint64_t size, const std::string &section = ".text") {
  return {DW_TAG_compile_unit,
          {text(DW_AT_name, "u.c"), text(DW_AT_comp_dir, "/w"), num(DW_AT_language, DW_FORM_data1, DW_LANG_C99),
           num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, low, section),
           num(DW_AT_high_pc, DW_FORM_data4, size)}};
}

Die function(const std::string &name, uint64_t low, uint64_t size, const std::string &section = ".text") {
  return {DW_TAG_subprogram,
          {text(DW_AT_name, name), addr(DW_AT_low_pc, low, section), num(DW_AT_high_pc, DW_FORM_data4, size),
           num(DW_AT_decl_file, DW_FORM_data1, 1), num(DW_AT_decl_line, DW_FORM_udata, 1 + low / 4)}};
}

// Builds the bytes of one object of the given kind and size. Most kinds fill the encoder and leave
// through the common build at the end; frames and list_units write their sections by hand and
// return from inside the switch.
elf_fixture::Bytes make(bench_dwarf::kind k, uint64_t n) {
  Encoder e;
  dwarf_object::DwarfObject o(64);
  switch (k) {
    case bench_dwarf::kind::units:
      // n units of one function and four rows each.
      for (uint64_t i = 0; i < n; ++i) {
        LineProgram p;
        p.addr_size = 8;
        p.files = {{"u.c", 0}};
        // Four rows 4 bytes apart and an end 4 bytes past the last: for i = 2 they stand at 32,
        // 36, 40 and 44, and the sequence ends at 48, where the next unit begins.
        p.set_address(16 * i, ".text").copy().special(1, 4).special(1, 4).special(1, 4).advance_pc(4).end_sequence();
        Unit u;
        u.addr_size = 8;
        u.root = unit_root(e.add_line_program(p), 16 * i, 16);
        u.root.children = {function("f" + std::to_string(i), 16 * i, 16)};
        e.add_unit(u);
        o.add_symbol({"f" + std::to_string(i), ".text", 16 * i, 16});
      }
      o.add_code(".text", nops(4 * n));
      break;
    case bench_dwarf::kind::covered_functions:
    case bench_dwarf::kind::symbol_lines: {
      // One unit: a function covering all, and n functions of 4 bytes.
      LineProgram p;
      p.addr_size = 8;
      p.files = {{"u.c", 0}};
      // The copy makes the first row and the loop the other n - 1, one per small function: n = 3
      // gives rows at 0, 4 and 8 and an end at 12.
      p.set_address(0, ".text").copy();
      for (uint64_t i = 1; i < n; ++i) p.special(1, 4);
      p.advance_pc(4).end_sequence();
      Unit u;
      u.addr_size = 8;
      u.root = unit_root(e.add_line_program(p), 0, 4 * n);
      Die all = function("all", 0, 4 * n);
      for (uint64_t i = 0; i < n; ++i) all.children.push_back(function("f" + std::to_string(i), 4 * i, 4));
      u.root.children = {all};
      e.add_unit(u);
      // The covering function gets no symbol, so the object has n function symbols, the number
      // BM_DwarfSymbolLines expects.
      for (uint64_t i = 0; i < n; ++i) o.add_symbol({"f" + std::to_string(i), ".text", 4 * i, 4});
      o.add_code(".text", nops(n));
      break;
    }
    case bench_dwarf::kind::descending_rows: {
      // One sequence whose rows arrive from the highest address down.
      LineProgram p;
      p.addr_size = 8;
      p.files = {{"u.c", 0}};
      // The test comes before the decrement, so the body sees n - 1 down to 0 and the unsigned i
      // does not wrap inside it. Each row sets its address anew because the advancing opcodes only
      // move upwards.
      for (uint64_t i = n; i-- > 0;) {
        p.set_address(4 * i, ".text");
        p.advance_line(1).copy();
      }
      // The end lies above every row, at 12 for n = 3, so the row at the top address has an extent
      // too.
      p.set_address(4 * n, ".text").end_sequence();
      Unit u;
      u.addr_size = 8;
      u.root = unit_root(e.add_line_program(p), 0, 4 * n);
      e.add_unit(u);
      o.add_code(".text", nops(n));
      break;
    }
    case bench_dwarf::kind::frames: {
      // Each CIE puts the CFA at sp; its FDE moves it after 4 bytes.
      Writer w;
      for (uint64_t i = 0; i < n; ++i) {
        // The FDE names its CIE by offset in the section, so the offset is taken before the CIE is
        // written. A pair takes 16 + 28 = 44 bytes, which puts the second CIE at 44.
        const uint64_t cie = w.v.size();
        w.u32(12);
        w.u32(0xffffffff);
        w.raw({1, 0, 1, 0x7c, 1, 0x0c, 2, 0});
        w.u32(4 + 8 + 8 + 4);
        w.u32(cie);
        w.un(16 * i, 8);
        w.un(16, 8);
        w.raw({0x44, 0x0e, 0x10, 0});
      }
      e.sec(".debug_frame").raw(w.v);
      o.add_code(".text", nops(4 * n));
      return o.build(e, false);
    }
    case bench_dwarf::kind::list_units: {
      // Version 4 units of one DIE naming its location list, with a set of
      // pubnames and of address ranges each.
      Writer info, loc, pubnames, aranges;
      for (uint64_t i = 0; i < n; ++i) {
        // Offsets grow by fixed steps: a unit takes 16 bytes and its location list 35, so unit 2
        // is at 32 and its list at 70.
        const uint64_t unit = info.v.size();
        info.u32(2 + 4 + 1 + 1 + 4);
        info.u16(4);
        info.u32(0);
        info.u8(8);
        info.u8(1);
        info.u32(loc.v.size());
        loc.un(16 * i, 8);
        loc.un(16 * i + 16, 8);
        loc.u16(1);
        loc.u8(0x50);
        loc.un(0, 8);
        loc.un(0, 8);
        // The name must be two characters and a terminator to fit the 3 counted here, hence the i
        // % 10 below. The 16 is the whole unit with its length field, and 11 is the size of the
        // header before its DIE.
        pubnames.u32(2 + 4 + 4 + 4 + 3 + 4);
        pubnames.u16(2);
        pubnames.u32(unit);
        pubnames.u32(16);
        pubnames.u32(11);
        pubnames.str("f" + std::to_string(i % 10));
        pubnames.u32(0);
        aranges.u32(2 + 4 + 1 + 1 + 4 + 32);
        aranges.u16(2);
        aranges.u32(unit);
        aranges.u8(8);
        aranges.u8(0);
        // Four bytes of padding after the 12-byte header bring the address pairs to a multiple of
        // 16, twice the address size.
        aranges.u32(0);
        aranges.un(16 * i, 8);
        aranges.un(16, 8);
        aranges.un(0, 8);
        aranges.un(0, 8);
      }
      // One abbreviation serves all units: their headers give abbreviation offset 0 and their DIEs
      // code 1.
      e.sec(".debug_abbrev").raw({1, 0x11, 0, 0x02, 0x17, 0, 0, 0});
      e.sec(".debug_info").raw(info.v);
      e.sec(".debug_loc").raw(loc.v);
      e.sec(".debug_pubnames").raw(pubnames.v);
      e.sec(".debug_aranges").raw(aranges.v);
      o.add_code(".text", nops(4 * n));
      return o.build(e, false);
    }
    case bench_dwarf::kind::code_sections: {
      // A relocatable object with n code sections, all at address 0, one
      // sequence each in a single unit.
      LineProgram p;
      p.addr_size = 8;
      p.files = {{"u.c", 0}};
      Unit u;
      u.addr_size = 8;
      for (uint64_t i = 0; i < n; ++i) {
        std::string section = ".text.f" + std::to_string(i);
        // Each section adds a sequence of its own to the one program, with rows at 0 and 4 and an
        // end at 8, the size of nops(2).
        p.set_address(0, section).advance_line(1).copy().special(1, 4).advance_pc(4).end_sequence();
        o.add_code(section, nops(2));
        o.add_symbol({"f" + std::to_string(i), section, 0, 8});
      }
      // The program is complete only now, after the loop. The root carries no address range, since
      // the sections all start at 0 and no single range tells them apart.
      u.root = {DW_TAG_compile_unit,
                {text(DW_AT_name, "u.c"), text(DW_AT_comp_dir, "/w"),
                 num(DW_AT_stmt_list, DW_FORM_sec_offset, e.add_line_program(p))}};
      e.add_unit(u);
      break;
    }
  }
  return o.build(e);
}

// Paths by kind and size. A map keeps its elements in place, so the references object_file returns
// stay valid while others are added.
std::map<std::pair<int, uint64_t>, std::string> made;

void remove_made() {
  for (const auto &entry : made) unlink(entry.second.c_str());
}

struct opened {
  vexa *handle;
  std::vector<vexa_symbol *> symbols;
  explicit opened(const std::string &path) {
    handle = vexa_open_for_read(path.c_str(), nullptr);
    if (handle == nullptr || !vexa_recognize_format(handle, VEXA_FORMAT_OBJECT)) std::abort();
    int32_t bytes = handle->target->symbol_table_bytes(handle);
    symbols.resize(static_cast<size_t>(bytes) / sizeof(void *) + 1);
    int32_t count = handle->target->read_symbol_table(handle, symbols.data());
    // The last element is a null that ends the list, so loops over symbols must skip it.
    symbols.resize(static_cast<size_t>(count) + 1);
    symbols.back() = nullptr;
  }
  ~opened() { vexa_close_handle(handle); }
};

void set_per_item(benchmark::State &state, uint64_t items) {
  state.SetComplexityN(static_cast<int64_t>(items));
  // The rate over all iterations is inverted into time per item: 1000 items in an iteration of 2
  // ms show as 2 us.
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every address the kind's items start at, asked once per iteration.
void run_addresses(benchmark::State &state, bench_dwarf::kind k, uint64_t stride) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const std::string &path = bench_dwarf::object_file(k, n);
  uint64_t found = 0;
  for (auto _ : state) {
    // Opening inside the loop gives each iteration a handle that has answered no query yet, and
    // puts the open and close in the measured time.
    opened o(path);
    const char *file, *function;
    uint32_t line, discriminator;
    if (k == bench_dwarf::kind::code_sections) {
      // stride is not used here: each code section is asked at offset 4, its second row.
      for (vexa_section *s = o.handle->first_section; s; s = s->next_section)
        if (s->flags & CODE)
          found += o.handle->target->locate_source_line(o.handle, o.symbols.data(), s, 4, &file, &function, &line,
                                                        &discriminator) && line != 0;
    } else {
      vexa_section *text = vexa_find_section_named(o.handle, ".text");
      for (uint64_t i = 0; i < n; ++i)
        found += o.handle->target->locate_source_line(o.handle, o.symbols.data(), text, stride * i, &file, &function,
                                                      &line, &discriminator) && line != 0;
    }
  }
  // Each query that finds a nonzero line adds 1, so 1000 items over 3 iterations must give 3000.
  if (found != n * state.iterations()) state.SkipWithError("a query found no line");
  set_per_item(state, n);
}

void BM_DwarfUnits(benchmark::State &state) { run_addresses(state, bench_dwarf::kind::units, 16); }
BENCHMARK(BM_DwarfUnits)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_DwarfCoveredFunctions(benchmark::State &state) {
  run_addresses(state, bench_dwarf::kind::covered_functions, 4);
}
BENCHMARK(BM_DwarfCoveredFunctions)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_DwarfDescendingRows(benchmark::State &state) { run_addresses(state, bench_dwarf::kind::descending_rows, 4); }
BENCHMARK(BM_DwarfDescendingRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_DwarfCodeSections(benchmark::State &state) { run_addresses(state, bench_dwarf::kind::code_sections, 0); }
BENCHMARK(BM_DwarfCodeSections)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

// The declaration line of every function symbol (past 100 queries, through
// the name indexes).
void BM_DwarfSymbolLines(benchmark::State &state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const std::string &path = bench_dwarf::object_file(bench_dwarf::kind::symbol_lines, n);
  uint64_t found = 0;
  for (auto _ : state) {
    opened o(path);
    for (vexa_symbol *s : o.symbols) {
      if (s == nullptr || !(s->flags & SYM_FUNCTION)) continue;
      const char *file;
      uint32_t line;
      found += o.handle->target->locate_symbol_line(o.handle, o.symbols.data(), s, &file, &line);
    }
  }
  if (found != n * state.iterations()) state.SkipWithError("a symbol had no line");
  set_per_item(state, n);
}
BENCHMARK(BM_DwarfSymbolLines)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

namespace bench_dwarf {

const std::string &object_file(kind k, uint64_t n) {
  auto key = std::make_pair(static_cast<int>(k), n);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  // made never shrinks, so this registers the removal just once.
  if (made.empty()) std::atexit(remove_made);
  const char *dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/objtools-dwarf-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) std::abort();
  elf_fixture::Bytes bytes = make(k, n);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
  return made.emplace(key, path).first->second;
}

}  // namespace bench_dwarf
