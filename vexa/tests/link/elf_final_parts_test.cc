// Pieces of the ELF final link on records made by the test: symbol staging and its flush,
// the symbol-index rewrite and offset sort of kept relocations, the sort of the combined
// dynamic relocation section, linked-order sections and the reserved-range check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <vexa/elf/elf-final-link.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/riscv/riscv-relocs.h>

#include "link/support/link_harness.h"

namespace {

using link_harness::Bytes;
using link_harness::Link;

// ---------------------------------------------------------------------------------------
// Symbol staging
// ---------------------------------------------------------------------------------------

// A link whose output has a symbol-table index and the staging array of a final link.
class ContextTest : public ::testing::Test {
 protected:
  // Must run before a test touches ctx_ or link_, since both are filled here. It is not in SetUp
  // because the global-symbol tests choose the link kind one by one.
  void start(unsigned kind) {
    link_ = std::make_unique<Link>(kind, 64);
    elf_tdata(link_->output)->symtab_index = 1;
    ctx_.info = &link_->info;
    ctx_.output = link_->output;
    ctx_.symbol_strings = _vexa_elf_strtab_create();
    link_->table->output_string_capacity = 20;
    // Twenty zeroed slots from calloc: few enough that a test can reach the growth path with its
    // twenty-first symbol, and a heap block because TearDown gives the array back with std::free.
    link_->table->output_strings = static_cast<staged_symbol *>(std::calloc(20, sizeof(staged_symbol)));
  }
  void TearDown() override {
    // A test that never called start() has no link, and the lines below would go through a null
    // pointer.
    if (link_ == nullptr) return;
    _vexa_elf_strtab_destroy(ctx_.symbol_strings);
    std::free(link_->table->output_strings);
    // The pointer is cleared before the link goes, so nothing run by link_.reset() can meet the
    // freed block. After a flush or a release it is null already, and freeing null does nothing.
    link_->table->output_strings = nullptr;
    // The pending value is a marker and not a heap block, so it must not reach free. Null or a
    // real block may.
    if (ctx_.extension_output != elf_extension_index_pending) std::free(ctx_.extension_output);
    link_.reset();
  }
  std::unique_ptr<Link> link_;
  elf_link_output_context ctx_{};
};

class Staging : public ContextTest {
 protected:
  void SetUp() override { start(LINK_OUTPUT_RELOCATABLE); }
  // Gives the symbol the output's symbol count as its value before staging it. The count rises by
  // one with each staged symbol, so st_value records the place a symbol should have, and a test
  // can tell whether growth mixed up the entries. A result of 1 means success.
  int stage(const char *name, vexa_section *section = vexa_abs_section) {
    elf_sym_entry symbol{};
    symbol.st_info = elf_st_info(STB_GLOBAL, STT_OBJECT);
    symbol.st_shndx = ELF_INDEX_ABS;
    symbol.st_value = link_->output->num_symbols;
    return elf_link_stage_symbol(&ctx_, name, &symbol, section, nullptr);
  }
};

TEST_F(Staging, TheTwentyFirstSymbolDoublesTheArray) {
  // These twenty fill the array exactly, so the capacity is still 20 afterwards. The next symbol
  // finds no room and takes it to 40.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(stage(("s" + std::to_string(i)).c_str()), 1);
  EXPECT_EQ(link_->table->output_string_capacity, 20u);
  ASSERT_EQ(stage("s20"), 1);
  EXPECT_EQ(link_->table->output_string_capacity, 40u);
  EXPECT_EQ(link_->table->output_string_count, 21u);
  EXPECT_EQ(link_->output->num_symbols, 21u);
  // Positions run on from 0 to 20 across the growth, so the move to a larger array neither lost
  // nor renumbered an entry.
  for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(link_->table->output_strings[i].output_position, i);
}

// The array a final link reserves lies in a mapping of its own (its untouched part costs
// no memory): it takes the place of the heap block it finds, grows past its room keeping
// every staged symbol in its place, and goes whole.
TEST_F(Staging, AReservedArrayGrowsInItsMappingAndGoes) {
  // Puts one symbol in the heap block from start(), so that the reservation has a used block to
  // replace. The count of 0 below shows that this symbol isn't carried over.
  ASSERT_EQ(stage("first"), 1);
  ASSERT_TRUE(_vexa_elf_reserve_staged_symbols(link_->table, 3000));
  EXPECT_EQ(link_->table->output_string_count, 0u);
  EXPECT_EQ(link_->table->output_string_capacity, 3000u);
  EXPECT_EQ(link_->table->output_strings_mapped, 3000u * sizeof(staged_symbol));
  // The symbol staged before the reservation had raised the count to 1. Without this reset,
  // positions and values would begin at 1 and the comparisons with i below would fail.
  link_->output->num_symbols = 0;
  // 7000 symbols overrun the reserved 3000 twice: room doubles to 6000, then to 12000, which is
  // the capacity expected below. The mapped size has to follow in bytes.
  for (int i = 0; i < 7000; ++i) ASSERT_EQ(stage(("s" + std::to_string(i)).c_str()), 1) << i;
  EXPECT_EQ(link_->table->output_string_capacity, 12000u);
  EXPECT_EQ(link_->table->output_strings_mapped, 12000u * sizeof(staged_symbol));
  EXPECT_EQ(link_->table->output_string_count, 7000u);
  for (uint32_t i = 0; i < 7000; ++i) {
    EXPECT_EQ(link_->table->output_strings[i].output_position, i);
    EXPECT_EQ(link_->table->output_strings[i].symbol.st_value, i);
  }
  // Release leaves a null pointer with zero sizes. TearDown depends on that null, because it calls
  // std::free on the field and a mapping can't be freed that way.
  _vexa_elf_release_staged_symbols(link_->table);
  EXPECT_EQ(link_->table->output_strings, nullptr);
  EXPECT_EQ(link_->table->output_strings_mapped, 0u);
  EXPECT_EQ(link_->table->output_string_count, 0u);
  EXPECT_EQ(link_->table->output_string_capacity, 0u);
}

TEST_F(Staging, EmptyNamesAndExcludedSectionsGetNoName) {
  // The section carries the EXCLUDE flag, so a symbol staged against it loses its name even though
  // the name itself is not empty.
  vexa_section *excluded = link_->output_section(".gone", EXCLUDE, 0);
  ASSERT_EQ(stage(""), 1);
  ASSERT_EQ(stage(nullptr), 1);
  ASSERT_EQ(stage("kept"), 1);
  ASSERT_EQ(stage("dropped", excluded), 1);
  // ~0u in st_name marks a symbol without a name. Zero couldn't serve as the mark, as it is a
  // valid string table offset. The four symbols still take four entries, in the order they were
  // staged.
  EXPECT_EQ(link_->table->output_strings[0].symbol.st_name, ~0u);
  EXPECT_EQ(link_->table->output_strings[1].symbol.st_name, ~0u);
  EXPECT_NE(link_->table->output_strings[2].symbol.st_name, ~0u);
  EXPECT_EQ(link_->table->output_strings[3].symbol.st_name, ~0u);
}

TEST_F(Staging, ExtensionSlotsFollowTheOutputCountWhilePending) {
  ctx_.extension_output = elf_extension_index_pending;
  // Starting at 5 while the staging array is empty keeps the two counts apart: the extension slots
  // come out as 5 and 6, where array indexes would have given 0 and 1.
  link_->output->num_symbols = 5;
  ASSERT_EQ(stage("a"), 1);
  ASSERT_EQ(stage("b"), 1);
  EXPECT_EQ(link_->table->output_strings[0].extension_position, 5u);
  EXPECT_EQ(link_->table->output_strings[1].extension_position, 6u);
  // With no extension table pending, the slot stays 0 although the output count is 7 by now. Null
  // is also a value TearDown may pass to free.
  ctx_.extension_output = nullptr;
  ASSERT_EQ(stage("c"), 1);
  EXPECT_EQ(link_->table->output_strings[2].extension_position, 0u);
}

// The flush writes all staged symbols in one block at the end of .symtab, names as offsets.
TEST_F(Staging, FlushWritesOneBlockAfterTheTable) {
  ASSERT_EQ(stage("alpha"), 1);
  ASSERT_EQ(stage(""), 1);
  ASSERT_EQ(stage("beta"), 1);
  elf_file_data *td = elf_tdata(link_->output);
  // The flush appends at sh_offset plus sh_size, so a size of zero puts the block at 0x40, the
  // start of the table.
  td->symtab_hdr.sh_offset = 0x40;
  td->symtab_hdr.sh_size = 0;
  // String offsets are fixed by the layout, so it has to come before the flush, which turns the
  // staged names into those offsets.
  _vexa_elf_strtab_layout(ctx_.symbol_strings);
  ASSERT_TRUE(_vexa_elf_flush_staged_symbols(&ctx_));
  // Three records of 24 bytes, the size of a 64-bit ELF symbol, make 72. The symbol with the empty
  // name takes up a record like the others.
  EXPECT_EQ(td->symtab_hdr.sh_size, 3u * 24);
  EXPECT_EQ(link_->table->output_strings, nullptr);
  EXPECT_EQ(link_->table->output_string_count, 0u);
}

// ---------------------------------------------------------------------------------------
// Global symbols
// ---------------------------------------------------------------------------------------

class GlobalSymbols : public ContextTest {
 protected:
  // Returns the table's entry for a name, made on the spot if no input brought it in, so that a
  // test can set the state and flags by hand. The cast relies on the generic entry being the first
  // member of the ELF one.
  elf_link_entry *entry(const char *name) {
    return reinterpret_cast<elf_link_entry *>(vexa_link_find_symbol(link_->info.link_table, name, true, true, false));
  }
  // One pass over one entry; the staged symbol, or null when nothing was staged.
  const elf_sym_entry *output(elf_link_entry *e, bool local_pass, bool *failed = nullptr) {
    // Every call gets a fresh state, so a failure in one pass doesn't carry over to the next.
    extsym_pass_state state{0, local_pass ? 1 : 0, 0, &ctx_};
    // The count before the call is also the index where a new symbol would land, so comparing
    // counts tells whether one was staged. The returned pointer leads into the staging array and
    // is good only until that array grows or is released.
    const uint64_t before = link_->table->output_string_count;
    elf_link_output_extsym(&e->base, &state);
    if (failed != nullptr) *failed = state.failed != 0;
    return link_->table->output_string_count > before ? &link_->table->output_strings[before].symbol : nullptr;
  }
};

TEST_F(GlobalSymbols, CommonInARelocatableLinkAsObject) {
  start(LINK_OUTPUT_RELOCATABLE);
  link_->info.common_type = 2;
  // A common symbol of 16 bytes with alignment 8 that no other input defines, so it is still
  // common when the output pass reaches it.
  ASSERT_TRUE(link_->assemble("c.o", "  .comm c, 16, 8\n"));
  ASSERT_TRUE(link_->add("c.o"));
  elf_link_entry *c = link_->find("c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->base.state, LINK_COMMON);
  const elf_sym_entry *sym = output(c, false);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(elf_st_type(sym->st_info), STT_OBJECT);
  EXPECT_EQ(elf_st_bind(sym->st_info), STB_GLOBAL);
  EXPECT_EQ(sym->st_shndx, ELF_INDEX_COMMON);
  // For a common symbol in a relocatable file, ELF keeps the required alignment in st_value. So 8
  // is expected here, and not an address or the size of 16.
  EXPECT_EQ(sym->st_value, 8u);
  // This is the first symbol staged in this link, so its output index is 0.
  EXPECT_EQ(c->output_index, 0);
}

TEST_F(GlobalSymbols, WeakOnlyReferencesStayWeakAndSharedSizesGo) {
  start(LINK_OUTPUT_RELOCATABLE);
  elf_link_entry *u = entry("u");
  u->base.state = LINK_UNDEFINED;
  u->referenced_by_regular = 1;
  // The regular reference is there but not a strong one, and that is what turns the output binding
  // into STB_WEAK.
  u->strong_regular_reference = 0;
  u->referenced_by_shared = 1;
  u->defined_by_shared = 1;
  // The size of 24 goes with the definition in a shared library. The output symbol is undefined,
  // so it must come out with section 0 and size 0.
  u->symbol_size = 24;
  u->elf_type = STT_FUNC;
  u->dynamic_index = -1;
  const elf_sym_entry *sym = output(u, false);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(elf_st_bind(sym->st_info), STB_WEAK);
  EXPECT_EQ(sym->st_shndx, 0u);
  EXPECT_EQ(sym->st_size, 0u);
  // Forced locals wait for the local pass.
  elf_link_entry *l = entry("l");
  l->base.state = LINK_UNDEFINED;
  l->referenced_by_regular = 1;
  l->made_local = 1;
  l->dynamic_index = -1;
  // made_local together with the global pass stages nothing, and output() reports that as null.
  EXPECT_EQ(output(l, false), nullptr);
}

TEST_F(GlobalSymbols, UndefinedHiddenSymbolFails) {
  start(LINK_OUTPUT_PDE);
  for (unsigned visibility : {STV_HIDDEN, STV_PROTECTED, STV_INTERNAL}) {
    // The names carry the ELF visibility numbers: internal is 1, hidden 2 and protected 3. That
    // makes v1, v2 and v3 in the messages below, and a separate entry for each round.
    const std::string name = "v" + std::to_string(visibility);
    elf_link_entry *h = entry(name.c_str());
    h->base.state = LINK_UNDEFINED;
    h->referenced_by_regular = 1;
    // A strong reference is needed for the error, since a weak one may stay undefined without
    // failing the link.
    h->strong_regular_reference = 1;
    h->elf_other = static_cast<uint8_t>(visibility);
    h->dynamic_index = -1;
    bool failed = false;
    output(h, false, &failed);
    EXPECT_TRUE(failed);
  }
  EXPECT_TRUE(link_->saw_message("out: hidden symbol `v2' isn't defined"));
  EXPECT_TRUE(link_->saw_message("out: protected symbol `v3' isn't defined"));
  EXPECT_TRUE(link_->saw_message("out: internal symbol `v1' isn't defined"));
}

TEST_F(GlobalSymbols, HiddenSymbolReferencedBySharedLibraryFails) {
  start(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link_->assemble("a.o", "  .data\n  .globl h\n  .hidden h\nh:\n  .word 1\n"));
  ASSERT_TRUE(link_->add("a.o"));
  elf_link_entry *h = link_->find("h");
  ASSERT_NE(h, nullptr);
  // Forced local, so the entry is handled in the local pass, which is why output() is called with
  // true below.
  h->made_local = 1;
  h->referenced_by_shared = 1;
  // The definition exists, so the failure comes from the shared library's strong reference to a
  // symbol it can't see at run time. Nothing is staged in that case.
  h->strong_shared_reference = 1;
  bool failed = false;
  EXPECT_EQ(output(h, true, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(link_->saw_message("out: hidden symbol `h' in a.o is referenced by DSO"));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
}

// ---------------------------------------------------------------------------------------
// Kept relocations: symbol indexes and the sort by offset
// ---------------------------------------------------------------------------------------

class AdjustRelocs : public ::testing::Test {
 protected:
  AdjustRelocs() : link_(LINK_OUTPUT_RELOCATABLE, 64) {
    section_ = link_.output_section(".text", ALLOC | CODE | CONTENTS, 0);
  }
  // A RELA set of records (offset, symbol, type, addend).
  void make(const std::vector<elf_reloc_entry> &records) {
    // The header points straight into contents_, so the buffer must not be resized between here
    // and the call under test. The adjusted records are read back from the same buffer.
    contents_.assign(records.size() * 24, 0);
    hdr_ = {};
    hdr_.sh_type = SHT_RELA;
    hdr_.sh_entsize = 24;
    hdr_.sh_size = contents_.size();
    hdr_.contents = contents_.data();
    set_ = {};
    set_.hdr = &hdr_;
    set_.count = static_cast<uint32_t>(records.size());
    // One slot per record, with null meaning that the record names no global and keeps its symbol.
    // The extra slot avoids a zero-sized allocation for an empty list. An earlier array is
    // overwritten without being freed, so a caller that loops has to free it first.
    set_.hashes = static_cast<elf_link_entry **>(std::calloc(records.size() + 1, sizeof(elf_link_entry *)));
    for (size_t i = 0; i < records.size(); ++i)
      elf_backend_of(link_.output)->s->rela_to_external(link_.output, &records[i], contents_.data() + i * 24);
  }
  // The link's one global, g, defined in a data section of an input: the symbol the
  // records below name through their hash slots.
  elf_link_entry *global_g() {
    // Null on failure, because a value-returning helper can't use ASSERT. The callers check the
    // result.
    if (!link_.assemble("g.o", "  .globl g\n  .data\ng:\n  .word 0\n") || !link_.add("g.o")) return nullptr;
    return link_.find("g");
  }
  std::vector<elf_reloc_entry> read() {
    std::vector<elf_reloc_entry> out(set_.count);
    for (size_t i = 0; i < out.size(); ++i)
      elf_backend_of(link_.output)->s->rela_from_external(link_.output, contents_.data() + i * 24, &out[i]);
    return out;
  }
  // Frees what the last make() left. The sort may have cleared the pointer already, which is
  // harmless here.
  ~AdjustRelocs() override { std::free(set_.hashes); }

  Link link_;
  vexa_section *section_;
  Bytes contents_;
  elf_section_header hdr_{};
  elf_reloc_set set_{};
};

TEST_F(AdjustRelocs, EqualOffsetsKeepTheirOrder) {
  // Offsets 8, 0, 4, 0, 8 with addends as their original positions.
  const uint64_t offsets[] = {8, 0, 4, 0, 8, 4, 0};
  std::vector<elf_reloc_entry> records;
  for (size_t i = 0; i < std::size(offsets); ++i)
    records.push_back({offsets[i], R_RISCV_32, static_cast<int64_t>(i)});
  make(records);
  ASSERT_TRUE(elf_link_adjust_relocs(link_.output, section_, &set_, true, &link_.info));
  const std::vector<elf_reloc_entry> out = read();
  std::vector<std::pair<uint64_t, int64_t>> got;
  for (const auto &r : out) got.push_back({r.r_offset, r.r_addend});
  // Offset 0 stood at positions 1, 3 and 6, offset 4 at 2 and 5, and offset 8 at 0 and 4. The
  // addends must rise within each group, which an unstable sort wouldn't ensure.
  const std::vector<std::pair<uint64_t, int64_t>> want = {{0, 1}, {0, 3}, {0, 6}, {4, 2}, {4, 5}, {8, 0}, {8, 4}};
  EXPECT_EQ(got, want);
  // Sorting moves the records but not the slots, so a slot would no longer belong to the record
  // with its index. The array is therefore dropped and the pointer cleared.
  EXPECT_EQ(set_.hashes, nullptr);
}

// Large disorders of every shape come out as a stable sort by offset, and a table in order
// (but for its last entry, or wholly) as well.
TEST_F(AdjustRelocs, AnyDisorderBecomesAStableSort) {
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int shape = 0; shape < 6; ++shape) {
    const size_t n = shape == 3 ? 30000 : 5000;
    std::vector<elf_reloc_entry> records;
    for (size_t i = 0; i < n; ++i) {
      uint64_t offset;
      switch (shape) {
      case 0:
        // 5000 records over 997 possible offsets leave about five to an offset, which puts the
        // weight on stability.
        offset = random() % 997;  // random with many ties
        break;
      case 1:
        offset = (i % 100) * 4 + (i / 100) * 1000;  // sorted runs
        break;
      case 2:
        // With n at 5000, record 0 gets offset 20000 and record 2500 gets 10000, so the whole
        // second half has to move ahead of the first.
        offset = (i < n / 2 ? i + n : i) * 4;  // two sorted halves swapped
        break;
      case 3:
        // Offsets fall from 120000 to 4 without a tie, so every pair of records is in the wrong
        // order.
        offset = (n - i) * 4;  // descending
        break;
      case 4:
        offset = (i / 3) * 4;  // in order already, with ties
        break;
      default:
        // The other offsets start at 8, so the final record with offset 4 has to travel the full
        // length of the table to the front.
        offset = i + 1 < n ? (i / 3) * 4 + 8 : 4;  // in order but for the last
        break;
      }
      records.push_back({offset, R_RISCV_32, static_cast<int64_t>(i)});
    }
    make(records);
    ASSERT_TRUE(elf_link_adjust_relocs(link_.output, section_, &set_, true, &link_.info));
    std::vector<elf_reloc_entry> want = records;
    // The standard library's stable sort serves as the model. The addend is the original position,
    // so comparing it below catches a swap among equal offsets that the offsets alone would hide.
    std::stable_sort(want.begin(), want.end(),
                     [](const elf_reloc_entry &a, const elf_reloc_entry &b) { return a.r_offset < b.r_offset; });
    const std::vector<elf_reloc_entry> out = read();
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].r_offset, want[i].r_offset) << "shape " << shape << " at " << i;
      ASSERT_EQ(out[i].r_addend, want[i].r_addend) << "shape " << shape << " at " << i;
    }
    // make() replaces the pointer without freeing it, so an array still held after this round has
    // to go now.
    std::free(set_.hashes);
    set_.hashes = nullptr;
  }
}

TEST_F(AdjustRelocs, GlobalSymbolsGetTheirIndexes) {
  elf_link_entry *g = global_g();
  ASSERT_NE(g, nullptr);
  g->output_index = 9;
  make({{0, vexa_elf64_r_info(0, R_RISCV_64), 0}, {8, vexa_elf64_r_info(3, R_RISCV_32), 0}});
  // Slot 0 holds g, so its record takes output index 9 in place of symbol 0. Slot 1 stays null,
  // and that record keeps symbol 3. The types must survive in both.
  set_.hashes[0] = g;
  ASSERT_TRUE(elf_link_adjust_relocs(link_.output, section_, &set_, false, &link_.info));
  const std::vector<elf_reloc_entry> out = read();
  EXPECT_EQ(out[0].r_info, vexa_elf64_r_info(9, R_RISCV_64));
  EXPECT_EQ(out[1].r_info, vexa_elf64_r_info(3, R_RISCV_32));
  EXPECT_NE(set_.hashes, nullptr);  // not sorted: the slots still match
}

// A global's output index goes into the four upper bytes of its record's r_info and
// nowhere else: offset, type and addend keep every byte (high bytes and a negative addend
// too), in both forms of a 64-bit little-endian table, and a record of no global is left
// as it was.
TEST_F(AdjustRelocs, TheIndexChangesOnlyTheSymbolBytesOfEachForm) {
  elf_link_entry *g = global_g();
  ASSERT_NE(g, nullptr);
  // Four different bytes, so that a swapped, shifted or cut-off index shows up in the comparison.
  g->output_index = 0x01020304;
  // Builds the table byte by byte, least significant first, without the backend's own writers, so
  // an error shared by writer and rewriter can't cancel out.
  auto le = [](Bytes &out, uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<unsigned char>(value >> (8 * byte)));
  };
  // 24 bytes is the RELA form and 16 the REL form, which has no addend. The set is filled by hand
  // because make() writes RELA alone.
  for (const uint64_t entry : {uint64_t{24}, uint64_t{16}}) {
    SCOPED_TRACE(entry);
    const uint64_t offsets[] = {0x8877665544332211, 0x10};
    // The first record starts with symbol 0xa0b0c0d0, which must vanish completely, and a type
    // with all four bytes in use, which must stay. The second has symbol 7 and no global.
    const uint64_t infos[] = {uint64_t{0xa0b0c0d0} << 32 | 0x11223344, uint64_t{7} << 32 | R_RISCV_64};
    const uint64_t addends[] = {static_cast<uint64_t>(-0x123456789ll), 0x0102030405060708};
    Bytes table;
    for (int i = 0; i < 2; ++i) {
      le(table, offsets[i]);
      le(table, infos[i]);
      if (entry == 24) le(table, addends[i]);
    }
    // What the table holds after the index is set: the first record's upper info bytes
    // are the index, least significant first; nothing else changes.
    Bytes want = table;
    // r_info takes bytes 8 to 15 of a record in both forms, and its upper half, the symbol, is
    // bytes 12 to 15 in little-endian order. Index 0x01020304 thus begins with 0x04 at byte 12.
    want[12] = 0x04;
    want[13] = 0x03;
    want[14] = 0x02;
    want[15] = 0x01;
    contents_ = table;
    hdr_ = {};
    hdr_.sh_type = entry == 24 ? SHT_RELA : SHT_REL;
    hdr_.sh_entsize = entry;
    hdr_.sh_size = contents_.size();
    hdr_.contents = contents_.data();
    set_ = {};
    set_.hdr = &hdr_;
    set_.count = 2;
    set_.hashes = static_cast<elf_link_entry **>(std::calloc(3, sizeof(elf_link_entry *)));
    // Slot 1 remains null from calloc, so the second record is expected back unchanged.
    set_.hashes[0] = g;
    ASSERT_TRUE(elf_link_adjust_relocs(link_.output, section_, &set_, false, &link_.info));
    EXPECT_EQ(contents_, want);
    std::free(set_.hashes);
    set_.hashes = nullptr;
  }
}

// A relocation against a symbol whose section was collected: both messages for each such
// relocation, then failure.
TEST_F(AdjustRelocs, CollectedSymbolsAreReportedForEachRelocation) {
  elf_link_entry *g = global_g();
  ASSERT_NE(g, nullptr);
  // Stands where a real output index would be. With section collection switched on, the call takes
  // g for a symbol that was removed and reports it.
  g->output_index = ELF_OUTPUT_INDEX_NEEDED;
  link_.info.gc_sections = 1;
  // Two records name the same symbol, so counts of two below show that the messages are repeated
  // per record and that the first error doesn't end the walk.
  make({{0, vexa_elf64_r_info(0, R_RISCV_64), 0}, {8, vexa_elf64_r_info(0, R_RISCV_64), 0}});
  set_.hashes[0] = g;
  set_.hashes[1] = g;
  EXPECT_FALSE(elf_link_adjust_relocs(link_.output, section_, &set_, true, &link_.info));
  size_t removed = 0, advice = 0;
  for (const std::string &m : link_.messages) {
    if (m == "out:.text: error: relocation references symbol g which was removed by garbage collection") ++removed;
    if (m == "out:.text: error: try relinking with --gc-keep-exported enabled") ++advice;
  }
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(advice, 2u);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
}

// The index picks width and byte order: 0 and 1 read four bytes, 2 and 3 read eight, and the odd
// ones are big-endian. Bytes 1, 2, 3, 4 give 0x04030201 through reader 0 and 0x01020304 through
// reader 1.
TEST(OffsetReaders, FourForms) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(_vexa_elf_offset_readers[0](bytes), 0x04030201u);
  EXPECT_EQ(_vexa_elf_offset_readers[1](bytes), 0x01020304u);
  EXPECT_EQ(_vexa_elf_offset_readers[2](bytes), 0x0807060504030201u);
  EXPECT_EQ(_vexa_elf_offset_readers[3](bytes), 0x0102030405060708u);
}

// ---------------------------------------------------------------------------------------
// The combined dynamic relocation section
// ---------------------------------------------------------------------------------------

class DynamicSort : public ::testing::Test {
 protected:
  DynamicSort() : link_(LINK_OUTPUT_PIE, 64) {
    dynobj_ = vexa_open_for_write("dyn.o", "elf64-littleriscv");
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and gtest doesn't
    // allow that in a constructor.
    EXPECT_TRUE(dynobj_ != nullptr && vexa_assign_format(dynobj_, VEXA_FORMAT_OBJECT));
  }
  ~DynamicSort() override {
    // Runs before the members are destroyed, so the section contents that point into contents_ are
    // still there when the object is closed.
    if (dynobj_ != nullptr) vexa_close_without_writing(dynobj_);
  }
  // An input section of `entry` bytes per record, placed at the end of `out`.
  vexa_section *input(vexa_section *out, const char *name, const std::vector<elf_reloc_entry> &records,
                      unsigned entry = 24) {
    vexa_section *s = vexa_add_duplicate_section_flags(dynobj_, name, ALLOC | LOAD | CONTENTS | LINKER_MADE);
    EXPECT_NE(s, nullptr);
    contents_.emplace_back(records.size() * entry, 0);
    Bytes &bytes = contents_.back();
    for (size_t i = 0; i < records.size(); ++i) {
      if (entry == 24)
        elf_backend_of(link_.output)->s->rela_to_external(link_.output, &records[i], bytes.data() + i * 24);
      else
        elf_backend_of(link_.output)->s->rel_to_external(link_.output, &records[i], bytes.data() + i * entry);
    }
    s->contents = bytes.data();
    s->size = bytes.size();
    // The sort finds its input through the output section's link orders, so a section without one
    // would not take part.
    vexa_link_order *o = vexa_append_link_order(link_.output, out);
    o->order_kind = LINK_ORDER_INDIRECT;
    o->u.indirect.section = s;
    o->offset = out->size;
    o->size = s->size;
    // Placement uses the output size before this section is added to it. After a first input of 48
    // bytes, the next one is placed at 48. Growing the size first would leave a gap.
    Link::place(s, out, out->size);
    out->size += s->size;
    return s;
  }
  // Decodes RELA records of 24 bytes, so it doesn't suit an input made with entry 16.
  std::vector<elf_reloc_entry> read(vexa_section *s) {
    std::vector<elf_reloc_entry> out(s->size / 24);
    for (size_t i = 0; i < out.size(); ++i)
      elf_backend_of(link_.output)->s->rela_from_external(link_.output, s->contents + i * 24, &out[i]);
    return out;
  }

  Link link_;
  vexa *dynobj_ = nullptr;
  // Owns the bytes behind each section's contents pointer. Adding to the end of a deque leaves its
  // earlier elements in place, so those pointers stay good.
  std::deque<Bytes> contents_;
};

TEST_F(DynamicSort, RelativeFirstThenGroupedBySymbol) {
  vexa_section *rela_dyn = link_.output_section(".rela.dyn", ALLOC | LOAD | CONTENTS, 0x1000);
  auto r = [](uint64_t offset, uint64_t symbol, uint32_t type, int64_t addend) {
    return elf_reloc_entry{offset, vexa_elf64_r_info(symbol, type), addend};
  };
  vexa_section *s = input(rela_dyn, ".rela.dyn",
                          {r(0x40, 7, R_RISCV_64, 1), r(0x10, 0, R_RISCV_RELATIVE, 2), r(0x30, 3, R_RISCV_64, 3),
                           r(0x20, 0, R_RISCV_RELATIVE, 4), r(0x18, 7, R_RISCV_64, 5), r(0x08, 0, R_RISCV_RELATIVE, 6),
                           r(0x18, 7, R_RISCV_64, 7)});
  vexa_section *sorted = nullptr;
  // The result is the number of relative relocations, here the three with addends 2, 4 and 6, and
  // not the number of records sorted.
  EXPECT_EQ(_vexa_elf_sort_dynamic_relocs(link_.output, &link_.info, &sorted), 3u);
  EXPECT_EQ(sorted, rela_dyn);
  std::vector<int64_t> order;
  for (const elf_reloc_entry &e : read(s)) order.push_back(e.r_addend);
  // Relative ones by offset; then symbol 7 (first offset 0x18) before symbol 3 (0x30), the
  // two records of symbol 7 at 0x18 in their original order.
  const std::vector<int64_t> want = {6, 2, 4, 5, 7, 1, 3};
  // Addend 1 at offset 0x40 comes before addend 3 at 0x30, because it stays with the other records
  // of symbol 7. Grouping by symbol goes ahead of the plain offset order.
  EXPECT_EQ(order, want);
}

TEST_F(DynamicSort, PltRelocationsGoLastWithTheirSection) {
  vexa_section *rela_dyn = link_.output_section(".rela.dyn", ALLOC | LOAD | CONTENTS, 0x1000);
  auto r = [](uint64_t offset, uint64_t symbol, uint32_t type) {
    return elf_reloc_entry{offset, vexa_elf64_r_info(symbol, type), 0};
  };
  // The PLT section is added first and so starts at offset 0. The test passes only if the sort
  // really moves it behind the other one.
  vexa_section *plt = input(rela_dyn, ".rela.plt", {r(0x100, 2, R_RISCV_JUMP_SLOT), r(0x108, 4, R_RISCV_JUMP_SLOT)});
  vexa_section *other = input(rela_dyn, ".rela.dyn", {r(0x10, 0, R_RISCV_RELATIVE), r(0x20, 5, R_RISCV_64)});
  // The link table's pointer singles out the PLT relocations.
  link_.table->plt_reloc_section = plt;
  vexa_section *sorted = nullptr;
  EXPECT_EQ(_vexa_elf_sort_dynamic_relocs(link_.output, &link_.info, &sorted), 1u);
  EXPECT_EQ(rela_dyn->order_last.order->u.indirect.section, plt);
  EXPECT_EQ(rela_dyn->order_first.order->u.indirect.section, other);
  EXPECT_EQ(other->offset_in_output, 0u);
  // The two records of the other section take 2 * 24 = 48 bytes, and the PLT section begins right
  // after them.
  EXPECT_EQ(plt->offset_in_output, 48u);
  const std::vector<elf_reloc_entry> tail = read(plt);
  // A PLT slot's lazy binding refers to its relocation by index, so these records have to keep the
  // order they came in.
  EXPECT_EQ(tail[0].r_offset, 0x100u);
  EXPECT_EQ(tail[1].r_offset, 0x108u);
}

TEST_F(DynamicSort, MixedEntrySizesAreNotSorted) {
  vexa_section *rela_dyn = link_.output_section(".rela.dyn", ALLOC | LOAD | CONTENTS, 0x1000);
  vexa_section *rel_dyn = link_.output_section(".rel.dyn", ALLOC | LOAD | CONTENTS, 0x2000);
  const elf_reloc_entry e{0x10, vexa_elf64_r_info(0, R_RISCV_RELATIVE), 0};
  input(rela_dyn, ".rela.dyn", {e});     // 24 bytes: RELA only
  input(rel_dyn, ".rel.dyn", {e}, 16);  // 16 bytes: REL only
  vexa_section *sorted = nullptr;
  // A refused sort returns 0 and leaves the section pointer null, so a caller can't mistake it for
  // a sorted section.
  EXPECT_EQ(_vexa_elf_sort_dynamic_relocs(link_.output, &link_.info, &sorted), 0u);
  EXPECT_EQ(sorted, nullptr);
  EXPECT_TRUE(link_.saw_message("out: unable to sort relocs - they are in more than one size"));
}

TEST_F(DynamicSort, NothingToSort) {
  // No output relocation section exists here. The result is 0 as in the mixed case, but without a
  // message, since having nothing to sort is no error.
  vexa_section *sorted = nullptr;
  EXPECT_EQ(_vexa_elf_sort_dynamic_relocs(link_.output, &link_.info, &sorted), 0u);
  EXPECT_TRUE(link_.messages.empty());
}

// ---------------------------------------------------------------------------------------
// Linked-order sections and the reserved range of .dynsym
// ---------------------------------------------------------------------------------------

TEST(LinkedOrder, OrderedAndUnorderedTogetherFail) {
  Link link(LINK_OUTPUT_PDE, 64);
  ASSERT_TRUE(link.assemble("e.o", "  .text\n  nop\n  .section .foo,\"a\"\n  .word 1\n"));
  ASSERT_TRUE(link.assemble("f.o", "  .section .foo,\"a\"\n  .word 2\n"));
  vexa *e = link.open("e.o");
  vexa *f = link.open("f.o");
  ASSERT_TRUE(e != nullptr && f != nullptr);
  vexa_section *foo_e = vexa_find_section_named(e, ".foo");
  vexa_section *foo_f = vexa_find_section_named(f, ".foo");
  // Just e's .foo gets a linked section. With f's left without one, the output section holds both
  // kinds and no order can satisfy them.
  elf_section_data_of(foo_e)->linked_to = vexa_find_section_named(e, ".text");
  vexa_section *out = link.output_section(".foo", ALLOC | CONTENTS, 0x1000);
  for (vexa_section *s : {foo_e, foo_f}) {
    vexa_link_order *o = vexa_append_link_order(link.output, out);
    o->order_kind = LINK_ORDER_INDIRECT;
    o->u.indirect.section = s;
    o->size = s->size;
  }
  EXPECT_FALSE(_vexa_elf_order_linked_sections(link.output, out));
  EXPECT_TRUE(link.saw_message(".foo has both ordered [`.foo' in e.o] and unordered [`.foo' in f.o] sections"));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
}

TEST(LinkedOrder, OrderedSectionsFollowTheirLinkedSections) {
  Link link(LINK_OUTPUT_PDE, 64);
  ASSERT_TRUE(link.assemble("e.o", "  .text\n  nop\n  .section .foo,\"a\"\n  .byte 1\n"));
  ASSERT_TRUE(link.assemble("f.o", "  .text\n  nop\n  .section .foo,\"a\"\n  .p2align 2\n  .word 2\n"));
  vexa *e = link.open("e.o");
  vexa *f = link.open("f.o");
  ASSERT_TRUE(e != nullptr && f != nullptr);
  vexa_section *text = link.output_section(".text", ALLOC | CODE | CONTENTS, 0x1000);
  // The positions of the code sections decide the order of the .foo sections, so they must be set
  // before the ordering call.
  Link::place(vexa_find_section_named(e, ".text"), text, 0x10);  // e's code after f's
  Link::place(vexa_find_section_named(f, ".text"), text, 0x0);
  vexa_section *foo_e = vexa_find_section_named(e, ".foo");
  vexa_section *foo_f = vexa_find_section_named(f, ".foo");
  elf_section_data_of(foo_e)->linked_to = vexa_find_section_named(e, ".text");
  elf_section_data_of(foo_f)->linked_to = vexa_find_section_named(f, ".text");
  vexa_section *out = link.output_section(".foo", ALLOC | CONTENTS, 0x2000);
  std::vector<vexa_link_order *> orders;
  // Orders are appended with e first, the reverse of the expected result, so orders[0] belongs to
  // e and orders[1] to f throughout the checks.
  for (vexa_section *s : {foo_e, foo_f}) {
    vexa_link_order *o = vexa_append_link_order(link.output, out);
    o->order_kind = LINK_ORDER_INDIRECT;
    o->u.indirect.section = s;
    o->size = s->size;
    orders.push_back(o);
  }
  // f's code lies at 0 and e's at 0x10, so f's four-byte .foo goes to 0 and e's single byte to 4.
  // The offset in the section and the one in its link order must agree.
  ASSERT_TRUE(_vexa_elf_order_linked_sections(link.output, out));
  EXPECT_EQ(foo_f->offset_in_output, 0u);
  EXPECT_EQ(orders[1]->offset, 0u);
  EXPECT_EQ(foo_e->offset_in_output, 4u);  // after f's word
  EXPECT_EQ(orders[0]->offset, 4u);
}

TEST(DynsymIndex, ReservedRangeIsRefused) {
  Link link(LINK_OUTPUT_SHARED, 64);
  // A made-up count that shows up in the error message. The check itself goes by the index passed
  // to it.
  elf_tdata(link.output)->section_count = 70000;
  // ELF reserves section indexes from 0xff00, which is 65280, so 0xfeff is the last ordinary one.
  // ABS and COMMON lie in the reserved range but have a meaning of their own in a symbol and pass.
  EXPECT_TRUE(_vexa_elf_check_dynsym_index(link.output, 0xfeff));
  EXPECT_TRUE(_vexa_elf_check_dynsym_index(link.output, ELF_INDEX_ABS));
  EXPECT_TRUE(_vexa_elf_check_dynsym_index(link.output, ELF_INDEX_COMMON));
  EXPECT_FALSE(_vexa_elf_check_dynsym_index(link.output, 0xff00));
  EXPECT_TRUE(link.saw_message("out: too many sections: 70000 (>= 65280)"));
  EXPECT_EQ(vexa_last_error(), VEXA_E_NONREPRESENTABLE);
  // Put back to zero before the link is destroyed, so that its teardown doesn't meet a count with
  // no sections behind it.
  elf_tdata(link.output)->section_count = 0;
}

TEST(DiscardedAction, Defaults) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa_section *debug = link.output_section(".debug_info", DEBUGGING, 0);
  vexa_section *eh = link.output_section(".eh_frame", ALLOC, 0);
  vexa_section *except = link.output_section(".gcc_except_table", ALLOC, 0);
  vexa_section *text = link.output_section(".text", ALLOC | CODE, 0);
  // The results are bit sets: .text gets both low bits, the debug section only the higher one. The
  // two exception-handling sections get neither, though they are allocated like .text.
  EXPECT_EQ(_vexa_elf_default_discarded_action(debug), 2u);
  EXPECT_EQ(_vexa_elf_default_discarded_action(eh), 0u);
  EXPECT_EQ(_vexa_elf_default_discarded_action(except), 0u);
  EXPECT_EQ(_vexa_elf_default_discarded_action(text), 3u);
}

}  // namespace
