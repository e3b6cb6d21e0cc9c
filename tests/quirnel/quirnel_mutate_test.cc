// quirnel on damaged files: the structured fixtures of the library's
// mutation tests (objects of both word sizes and byte orders with groups,
// notes, attributes, compressed sections and both relocation forms; a shared
// object with version records; an executable; archives with an index, thin
// and nested ones; Intel Hex and S-record texts) are damaged field by field,
// pairwise, byte by byte and cut short, and a deterministic sample of the
// results goes through every display, disassembly included. Each run must
// end with status 0 or 1, without a signal, a sanitizer report, an internal
// error or a hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dwarf_object.h"
#include "mutate_fixtures.h"
#include "entry_runner.h"
#include "program_runner.h"
#include "quirnel.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
namespace mf = mutate_fixtures;

struct mutant {
  std::vector<uint8_t> bytes;
  std::string what;
};

// The displays, in turn: the whole list of header, table and contents
// displays (an unreadable table, or -R on a file without dynamic
// relocations, ends the run after what it printed), disassembly with
// relocations, the displays that do not end a run (several files a run, as
// the start-up of a sanitized program costs more than a small file), and
// disassembly of every section.
struct option_set {
  std::vector<std::string> options;
  size_t files_per_run;
};

const std::vector<option_set> kOptionSets = {
    {{"-a", "-f", "-h", "-p", "-t", "-T", "-r", "-R", "-s"}, 1},
    {{"-d", "-r"}, 1},
    {{"-a", "-f", "-h", "-p", "-s", "-w"}, 6},
    {{"-D", "-z", "-h"}, 1},
};

// Picks `budget` mutants spread evenly over all that `make` produces.
std::vector<mutant> sample_of(const std::function<void(const mf::mutant_fn &)> &make, size_t budget) {
  size_t total = 0;
  make([&](const std::vector<uint8_t> &, const std::string &) { total++; });
  std::vector<mutant> picked;
  if (total == 0) return picked;
  size_t index = 0;
  make([&](const std::vector<uint8_t> &m, const std::string &what) {
    // The k-th pick is the mutant at floor(k * total / budget).
    if (picked.size() < budget && index == picked.size() * total / budget) picked.push_back({m, what});
    index++;
  });
  return picked;
}

class QuirnelMutate : public ::testing::Test {
 protected:
  // A clean run ends with 0 or 1 and says nothing of sanitizers, internal
  // errors or failed assertions; a hang ends at the time limit with 124.
  static std::string fault_of(const RunResult &r) {
    if (r.status != 0 && r.status != 1) return "status " + std::to_string(r.status);
    for (const char *bad : {"Sanitizer", "runtime error", "internal error", "assertion fail"})
      if (r.err.find(bad) != std::string::npos) return std::string("stderr has \"") + bad + "\"";
    return "";
  }

  // quirnel's entry in a forked copy of the test: the start-up of the
  // sanitized program would cost more than the dump of a small file.
  RunResult quirnel(const std::vector<std::string> &options, const std::vector<std::string> &files) {
    std::vector<std::string> args = options;
    args.insert(args.end(), files.begin(), files.end());
    program_tests::EntryOptions run;
    run.dir = dir_.path();
    run.argv0 = "quirnel";
    run.timeout_seconds = 30;
    return program_tests::run_entry(quirnel_main, args, run);
  }

  // Runs the mutants, each under the option sets in turn; a batch of
  // several files that fails is run again file by file to name the mutant.
  void run_all(const std::vector<mutant> &mutants, const std::string &suffix) {
    const std::vector<option_set> &sets = *option_sets_;
    std::vector<std::vector<size_t>> per_set(sets.size());
    for (size_t i = 0; i < mutants.size(); i++) per_set[(i + next_set_) % sets.size()].push_back(i);
    next_set_ += mutants.size();
    for (size_t k = 0; k < sets.size(); k++) {
      const option_set &set = sets[k];
      for (size_t first = 0; first < per_set[k].size(); first += set.files_per_run) {
        std::vector<std::string> files;
        std::vector<size_t> which;
        for (size_t j = first; j < per_set[k].size() && j < first + set.files_per_run; j++) {
          std::string name = "m" + std::to_string(j - first) + suffix;
          dir_.write(name, mutants[per_set[k][j]].bytes);
          files.push_back(name);
          which.push_back(per_set[k][j]);
        }
        runs_++;
        RunResult r = quirnel(set.options, files);
        for (size_t at = r.out.find("file format"); at != std::string::npos; at = r.out.find("file format", at + 1))
          formats_++;
        files_ += files.size();
        disassembled_ += r.out.find("Disassembly of section") != std::string::npos;
        if (fault_of(r).empty()) continue;
        for (size_t i = 0; i < files.size(); i++) {
          RunResult one = files.size() == 1 ? r : quirnel(set.options, {files[i]});
          std::string fault = fault_of(one);
          if (!fault.empty())
            ADD_FAILURE() << mutants[which[i]].what << " with " << join(set.options) << ": " << fault << "\n"
                          << one.err.substr(0, 3000);
        }
      }
    }
  }

  static std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += (s.empty() ? "" : " ") + x;
    return s;
  }

  // The sample of one fixture: field damage, pairs, random bytes and cuts.
  // A deep run (OBJTOOLS_FUZZ_ROUNDS) multiplies the budget and the random damage.
  void damage(const mf::sample &s, uint64_t seed, size_t budget, const std::string &suffix = "") {
    const int rounds = program_tests::fuzz_rounds();
    budget *= static_cast<size_t>(rounds);
    // The unmodified file must dump cleanly first.
    dir_.write("clean" + suffix, std::vector<std::uint8_t>(s.image.begin(), s.image.end()));
    RunResult clean = quirnel({"-f", "-h", "-t", "-s"}, {"clean" + suffix});
    ASSERT_EQ(clean.status, 0) << s.name << "\n" << clean.err;
    run_all(sample_of([&](const mf::mutant_fn &f) { mf::field_mutants(s, f); }, budget / 2), suffix);
    run_all(sample_of([&](const mf::mutant_fn &f) { mf::field_pair_mutants(s, seed, 400 * rounds, f); }, budget / 6),
            suffix);
    run_all(sample_of([&](const mf::mutant_fn &f) { mf::random_byte_mutants(s, seed + 1, 600 * rounds, f); },
                      budget / 6),
            suffix);
    run_all(sample_of([&](const mf::mutant_fn &f) { mf::truncation_mutants(s, f); }, budget / 6), suffix);
    // Most damaged objects are still dumped (a header line each), so the
    // runs reach the displays rather than stopping at recognition.
    if (!s.text) {
      EXPECT_GE(formats_ * 2, files_) << s.name;
    }
  }

  ScratchDir dir_;
  int runs_ = 0, files_ = 0, formats_ = 0, disassembled_ = 0;
  size_t next_set_ = 0;
  const std::vector<option_set> *option_sets_ = &kOptionSets;
};

TEST_F(QuirnelMutate, Relocatable64Little) { damage(mf::relocatable(true, false), 101, 240); }
TEST_F(QuirnelMutate, Relocatable32Little) { damage(mf::relocatable(false, false), 102, 240); }
TEST_F(QuirnelMutate, Relocatable64Big) { damage(mf::relocatable(true, true), 103, 180); }
TEST_F(QuirnelMutate, Relocatable32Big) { damage(mf::relocatable(false, true), 104, 180); }
TEST_F(QuirnelMutate, SharedObject) { damage(mf::shared_object(true, false), 105, 240); }
TEST_F(QuirnelMutate, Executable) { damage(mf::executable(false, true), 106, 180); }

TEST_F(QuirnelMutate, ArchiveWithIndex) {
  mf::sample inner = mf::archive("inner", {{"i.o", mf::relocatable(false, false).image, {"sig"}}},
                                 mf::index_kind::sysv, false);
  mf::sample s = mf::archive("ar",
                             {{"a.o", mf::relocatable(false, false).image, {"sig", "func"}},
                              {"member_with_a_long_name.o", mf::relocatable(true, false).image, {"wk"}},
                              {"nested.a", inner.image, {}}},
                             mf::index_kind::sysv, false);
  damage(s, 107, 180, ".a");
}

// A thin archive names files beside it (one of them a normal archive it
// reaches into); only the thin archive is damaged.
TEST_F(QuirnelMutate, ThinArchive) {
  std::vector<uint8_t> one = mf::relocatable(false, false).image, two = mf::relocatable(true, false).image;
  mf::sample inner = mf::archive("inner", {{"x.o", one, {"sig"}}, {"y_with_long_name.o", two, {"func"}}},
                                 mf::index_kind::sysv, false);
  dir_.write("one.o", std::vector<std::uint8_t>(one.begin(), one.end()));
  dir_.write("inner.a", std::vector<std::uint8_t>(inner.image.begin(), inner.image.end()));
  uint64_t second_at = 0;
  for (const mf::field &f : inner.fields)
    if (f.what == "member1.name") second_at = f.at;
  ASSERT_NE(second_at, 0u);
  mf::sample s = mf::archive("thin",
                             {{"one.o", one, {"sig"}},
                              {"inner.a", two, {"func"}, static_cast<int64_t>(second_at)}},
                             mf::index_kind::sysv, true);
  damage(s, 108, 120, ".a");
}

// Intel Hex and S-record texts written here with their checksums.
std::string ihex_record(unsigned type, unsigned address, const std::vector<uint8_t> &data) {
  char buf[16];
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xff) + type;
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100 - (sum & 0xff)) & 0xff);
  return line + buf;
}

std::string srec_record(char type, unsigned address_bytes, uint64_t address, const std::vector<uint8_t> &data) {
  char buf[24];
  unsigned count = address_bytes + static_cast<unsigned>(data.size()) + 1;
  unsigned sum = count;
  std::string line = std::string("S") + type;
  std::snprintf(buf, sizeof buf, "%02X", count);
  line += buf;
  for (unsigned i = address_bytes; i-- > 0;) {
    unsigned b = static_cast<unsigned>(address >> (8 * i)) & 0xff;
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X\r\n", ~sum & 0xff);
  return line + buf;
}

TEST_F(QuirnelMutate, HexTexts) {
  std::vector<uint8_t> code = {0x13, 0x05, 0xa0, 0x00, 0x67, 0x80, 0x00, 0x00, 0x97, 0x00, 0x00, 0x00};
  std::string ihex = ihex_record(4, 0, {0x00, 0x01}) + ihex_record(0, 0xfff8, code) +
                     ihex_record(2, 0, {0x10, 0x00}) + ihex_record(0, 0x10, {1, 2, 3}) +
                     ihex_record(5, 0, {0x00, 0x01, 0xff, 0xf8}) + ihex_record(1, 0, {});
  std::string srec = srec_record('0', 2, 0, {'h', 'i'}) + srec_record('1', 2, 0x100, code) +
                     srec_record('2', 3, 0x123456, {9, 8, 7}) + srec_record('3', 4, 0x80000000, code) +
                     srec_record('5', 2, 3, {}) + srec_record('7', 4, 0x80000000, {});
  damage(mf::text_sample("ihex", ihex, 'i'), 109, 120, ".hex");
  damage(mf::text_sample("srec", srec, 's'), 110, 120, ".srec");
}

// Objects with DWARF line information (version 4, version 5 and DWARF 1)
// damaged in their debugging sections, through every line query: -d with -l,
// -S and --inlines, and -r with -l.
namespace dw = dwarf_encoder;

const std::vector<option_set> kLineOptionSets = {
    {{"-d", "-r", "-l", "-S", "--inlines"}, 4},
    {{"-r", "-l"}, 4},
};

// The section headers of a built little-endian ELF file: name -> (offset, size).
std::map<std::string, std::pair<uint64_t, uint64_t>> section_extents(const std::vector<uint8_t> &v, bool is64) {
  auto get = [&](uint64_t at, unsigned n) {
    uint64_t x = 0;
    for (unsigned i = 0; i < n; i++) x |= uint64_t{v.at(at + i)} << (8 * i);
    return x;
  };
  uint64_t shoff = is64 ? get(40, 8) : get(32, 4);
  unsigned entsize = is64 ? 64 : 40;
  unsigned count = static_cast<unsigned>(get(is64 ? 60 : 48, 2));
  unsigned strndx = static_cast<unsigned>(get(is64 ? 62 : 50, 2));
  auto field = [&](unsigned i, unsigned off32, unsigned off64, unsigned n32, unsigned n64) {
    return get(shoff + uint64_t{i} * entsize + (is64 ? off64 : off32), is64 ? n64 : n32);
  };
  uint64_t names = field(strndx, 16, 24, 4, 8);
  std::map<std::string, std::pair<uint64_t, uint64_t>> out;
  for (unsigned i = 1; i < count; i++) {
    std::string name(reinterpret_cast<const char *>(v.data() + names + field(i, 0, 0, 4, 4)));
    out[name] = {field(i, 16, 24, 4, 8), field(i, 20, 32, 4, 8)};
  }
  return out;
}

mf::sample dwarf_sample(int version, bool is64) {
  dw::Encoder e;
  e.has_abbrev_symbol = true;
  const unsigned size = is64 ? 8 : 4;
  if (version == 1) {
    uint64_t lines = e.add_dwarf1_lines(0, {{3, 0}, {4, 4}, {6, 8}, {7, 12}, {0, 16}}, ".text");
    dw::Dwarf1Die cu{0x0011, {{0x0111, 0}, {0x0121, 16}, {0x0106, lines}}, "one.c"};
    cu.children = {{0x0006, {{0x0111, 0}, {0x0121, 8}}, "f"}, {0x0006, {{0x0111, 8}, {0x0121, 16}}, "g"}};
    e.add_dwarf1({cu});
  } else {
    dw::LineProgram lp;
    lp.version = version;
    lp.addr_size = size;
    lp.dirs = {"/w", "inc"};
    lp.files = version >= 5 ? std::vector<std::pair<std::string, uint64_t>>{{"a.c", 0}, {"a.c", 0}, {"h.h", 1}}
                            : std::vector<std::pair<std::string, uint64_t>>{{"a.c", 0}, {"h.h", 1}};
    lp.md5 = version >= 5;
    lp.line_strp = version >= 5;
    lp.set_address(0, ".text").advance_line(3).copy().special(1, 4).set_file(2).set_discriminator(2).special(2, 4);
    lp.fixed_advance_pc(0, "g", 0, "f", 0).advance_line(-1).copy().advance_pc(4).end_sequence();
    uint64_t line = e.add_line_program(lp);
    uint64_t ranges = e.add_ranges(size, {{0, 8}, {8, 16}}, ".text");
    dw::Unit u;
    u.version = version;
    u.addr_size = size;
    u.root = {dw::DW_TAG_compile_unit,
              {dw::text(dw::DW_AT_name, "a.c", version >= 5 ? dw::DW_FORM_line_strp : dw::DW_FORM_strp),
               dw::text(dw::DW_AT_comp_dir, "/w"), dw::num(dw::DW_AT_language, dw::DW_FORM_data1, dw::DW_LANG_C99),
               dw::num(dw::DW_AT_stmt_list, dw::DW_FORM_sec_offset, line),
               dw::addr(dw::DW_AT_low_pc, 0, ".text")},
              {{dw::DW_TAG_subprogram, {dw::text(dw::DW_AT_name, "inl"), dw::num(dw::DW_AT_decl_file, dw::DW_FORM_data1, 1),
                                        dw::num(dw::DW_AT_decl_line, dw::DW_FORM_data1, 2)}, {}, "inl"},
               {dw::DW_TAG_subprogram,
                {dw::text(dw::DW_AT_name, "f"), dw::addr(dw::DW_AT_low_pc, 0, ".text"),
                 dw::num(dw::DW_AT_high_pc, dw::DW_FORM_data4, 8)},
                {{dw::DW_TAG_inlined_subroutine,
                  {dw::ref(dw::DW_AT_abstract_origin, "inl"), dw::addr(dw::DW_AT_low_pc, 4, ".text"),
                   dw::num(dw::DW_AT_high_pc, dw::DW_FORM_data4, 4), dw::num(dw::DW_AT_call_file, dw::DW_FORM_data1, 1),
                   dw::num(dw::DW_AT_call_line, dw::DW_FORM_data1, 5)}}}},
               {dw::DW_TAG_subprogram,
                {dw::ref(dw::DW_AT_specification, "inl", dw::DW_FORM_ref_addr),
                 dw::num(dw::DW_AT_ranges, version >= 5 ? dw::DW_FORM_data4 : dw::DW_FORM_sec_offset, ranges)}},
               {dw::DW_TAG_variable, {dw::text(dw::DW_AT_name, "v"), dw::num(dw::DW_AT_external, dw::DW_FORM_flag, 1)}}}};
    u.root.children.back().attrs.push_back([&] {
      dw::Attr a{dw::DW_AT_location, dw::DW_FORM_exprloc};
      a.block = std::vector<uint8_t>(1 + size, 0);
      a.block[0] = 0x03;
      return a;
    }());
    e.add_unit(u);
  }
  dwarf_object::DwarfObject o(is64 ? 64 : 32);
  o.add_code(".text", elf_fixture::words({0x00a00513, 0x00008067, 0x00150513, 0x00008067}));
  o.add_data(".data", elf_fixture::Bytes(8, 0));
  o.add_symbol({"f", ".text", 0, 8});
  o.add_symbol({"g", ".text", 8, 8});
  o.add_symbol({"v", ".data", 0, 8, elf_fixture::STB_GLOBAL, elf_fixture::STT_OBJECT});
  mf::sample s;
  s.name = "dwarf" + std::to_string(version) + (is64 ? "-64" : "-32");
  s.image = o.build(e);
  // Fields: every byte of the debugging sections (as bytes and, at every
  // fourth offset, as words).
  for (const auto &entry : section_extents(s.image, is64)) {
    const std::string &name = entry.first;
    if (name.rfind(".debug", 0) != 0 && name != ".line" && name.rfind(".rela.debug", 0) != 0) continue;
    for (uint64_t i = 0; i < entry.second.second; i++) {
      s.fields.push_back({entry.second.first + i, 1, name + "+" + std::to_string(i)});
      if (i % 4 == 0 && i + 4 <= entry.second.second)
        s.fields.push_back({entry.second.first + i, 4, name + "+" + std::to_string(i) + "w"});
    }
    s.cuts.push_back(entry.second.first + entry.second.second / 2);
  }
  return s;
}

TEST_F(QuirnelMutate, DwarfLineInformation) {
  option_sets_ = &kLineOptionSets;
  // Undamaged, each gives its lines, functions and inlined caller.
  struct clean_case {
    int version;
    bool is64;
    std::vector<std::string> wanted;
  } clean[] = {
      {4, false, {"f():\n/w/a.c:4\n", "inl():\n/w/a.c:5\ninlined by /w/a.c:5 (f)\n", "/w/h.h:7 (discriminator 2)\n"}},
      {5, true, {"f():\n/w/a.c:4\n", "inl():\n/w/a.c:5\ninlined by /w/a.c:5 (f)\n", "/w/inc/h.h:7 (discriminator 2)\n"}},
      {1, false, {"f():\none.c:3\n", "one.c:4\n", "g():\none.c:6\n", "one.c:7\n"}},
  };
  for (const clean_case &c : clean) {
    dir_.write("clean.o", dwarf_sample(c.version, c.is64).image);
    RunResult r = quirnel({"-d", "-l", "--inlines"}, {"clean.o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string &w : c.wanted) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
  }
  damage(dwarf_sample(4, false), 111, 160);
  damage(dwarf_sample(5, true), 112, 160);
  damage(dwarf_sample(1, false), 113, 100);
}

}  // namespace
