// Object writing: whole objects written through the library and read back,
// with their sections, symbols, relocations and contents.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <vexa/elf/elf-data.h>

#include "labels.h"
#include "object_fixture.h"

namespace {

using object_fixture::ObjectTest;

// Builds sections, symbols, fixups and relocation requests through the assembler's own calls, has
// the object written, and checks the result. Most tests look at the object as the library reads it
// back; others look at what the writer leaves in its sections and global flags, or at the messages
// it prints to stderr. All of them share the assembler's global state, so a test that needs a
// second object calls TearDown and SetUp itself before building it.
class WriteTest : public ObjectTest {
 protected:
  // Reserves `size` zeroed bytes at the end of the current frag and ties a fixup for symbol +
  // number to them. The frag is read only after the reservation, so the offset is counted from the
  // start of the frag that holds the bytes. The fixup is not pc-relative.
  asm_fixup *data_fixup(unsigned size, asm_symbol *symbol, int64_t number, uint32_t code) {
    asm_expr e{};
    e.op = EXPR_SYMBOL;
    e.add_symbol = symbol;
    e.add_number = number;
    char *p = frag_reserve_fixed(size);
    std::memset(p, 0, size);
    return fix_from_expr(current_frag, static_cast<uint64_t>(p - current_frag->literal), size, &e,
                         false, code);
  }
  // A request put at the head of the list, as the .reloc directive does.
  reloc_request *new_request() {
    // The vector owns the request while the global list links it by raw pointer. Each request has
    // its own allocation, so its address holds when the vector grows.
    requests_.push_back(std::make_unique<reloc_request>());
    reloc_request *request = requests_.back().get();
    request->next = reloc_requests;
    reloc_requests = request;
    return request;
  }
  // Destroyed with the test object, which gtest does after TearDown, so linked requests outlive
  // the writing.
  std::vector<std::unique_ptr<reloc_request>> requests_;

  // Indexes the symbols without owning them; of two symbols with one name the later in the table
  // wins.
  static std::map<std::string, vexa_symbol *> by_name(const std::vector<vexa_symbol *> &table) {
    std::map<std::string, vexa_symbol *> out;
    for (vexa_symbol *s : table) out[s->name] = s;
    return out;
  }
};

// Relocations keep the symbol they were made against: a local label that a
// relocation names is written to the symbol table; one nothing needs is not.
TEST_F(WriteTest, SectionsSymbolsAndRelocationsReadBack) {
  asm_symbol *main_sym = define_label("main");
  S_SET_EXTERNAL(main_sym);
  emit({0x13, 0, 0, 0});
  define_label(".L1");
  emit({0x13, 0, 0, 0});

  subseg_switch(data_section, 0);
  // No fixup names .L2, so it is the label that must be missing from the table read back.
  define_label(".L2");
  data_fixup(4, symbol_lookup_or_new(".L1"), 2, VEXA_RELOC_32);
  data_fixup(8, symbol_lookup_or_new("ext"), -8, VEXA_RELOC_64);
  // A byte after the two fixups: 4 + 8 puts it at offset 12 and makes .data 13 bytes long.
  emit({0x7f});

  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(asm_error_count(), 0u);

  vexa_section *text = vexa_find_section_named(in, ".text");
  vexa_section *data = vexa_find_section_named(in, ".data");
  vexa_section *bss = vexa_find_section_named(in, ".bss");
  ASSERT_TRUE(text && data && bss);
  EXPECT_EQ(text->size, 8u);
  EXPECT_EQ(data->size, 13u);
  EXPECT_EQ(bss->size, 0u);
  // The assembler's internal sections must not reach the file.
  EXPECT_EQ(vexa_find_section_named(in, "*QUAX `reg' section*"), nullptr);
  EXPECT_EQ(vexa_find_section_named(in, "*QUAX `expr' section*"), nullptr);
  EXPECT_EQ(contents_of(in, ".text"), (std::vector<uint8_t>{0x13, 0, 0, 0, 0x13, 0, 0, 0}));
  std::vector<uint8_t> data_bytes = contents_of(in, ".data");
  ASSERT_EQ(data_bytes.size(), 13u);
  EXPECT_EQ(data_bytes[12], 0x7f);

  std::vector<vexa_symbol *> table = symbols_of(in);
  auto named = by_name(table);
  ASSERT_TRUE(named.count("main"));
  EXPECT_NE(named["main"]->flags & SYM_GLOBAL, 0u);
  EXPECT_EQ(named["main"]->value, 0u);
  EXPECT_STREQ(named["main"]->section->name, ".text");
  ASSERT_TRUE(named.count(".L1"));
  EXPECT_NE(named[".L1"]->flags & SYM_LOCAL, 0u);
  EXPECT_EQ(named[".L1"]->value, 4u);
  EXPECT_STREQ(named[".L1"]->section->name, ".text");
  ASSERT_TRUE(named.count("ext"));
  EXPECT_TRUE(vexa_is_und_section(named["ext"]->section));
  EXPECT_EQ(named.count(".L2"), 0u);

  std::vector<vexa_reloc *> relocs = relocs_of(in, ".data", table);
  ASSERT_EQ(relocs.size(), 2u);
  EXPECT_EQ(relocs[0]->site, 0u);
  EXPECT_STREQ((*relocs[0]->symbol_ref)->name, ".L1");
  // The addend is the bare 2, not 4 + 2 = 6, because the relocation names .L1 itself and the
  // label's offset in .text stays in the symbol's value.
  EXPECT_EQ(relocs[0]->addend_value, 2);
  EXPECT_STREQ(relocs[0]->howto_ref->reloc_name, "R_RISCV_32");
  EXPECT_EQ(relocs[1]->site, 4u);
  EXPECT_STREQ((*relocs[1]->symbol_ref)->name, "ext");
  EXPECT_EQ(relocs[1]->addend_value, -8);
  EXPECT_STREQ(relocs[1]->howto_ref->reloc_name, "R_RISCV_64");
  EXPECT_TRUE(relocs_of(in, ".text", table).empty());
}

// A pc-relative value without a symbol is relocated against the absolute
// section's symbol.
TEST_F(WriteTest, PcRelativeConstantIsRelocatedAgainstTheAbsoluteSection) {
  subseg_switch(data_section, 0);
  // Moves the fixup to offset 4, so that the place's own address shows in the addend.
  emit({0, 0, 0, 0});
  asm_expr e{};
  e.op = EXPR_CONSTANT;
  e.add_number = 0x40;
  char *p = frag_reserve_fixed(4);
  std::memset(p, 0, 4);
  // Made by hand because data_fixup takes a symbol and passes false for the pc-relative argument.
  fix_from_expr(current_frag, static_cast<uint64_t>(p - current_frag->literal), 4, &e, true,
                VEXA_RELOC_RISCV_32_PCREL);
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(asm_error_count(), 0u);
  std::vector<vexa_symbol *> table = symbols_of(in);
  std::vector<vexa_reloc *> relocs = relocs_of(in, ".data", table);
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_EQ(relocs[0]->site, 4u);
  // The place is subtracted from the constant: 0x40 - 4 = 0x3c.
  EXPECT_EQ(relocs[0]->addend_value, 0x40 - 4);
  EXPECT_TRUE(vexa_is_abs_section((*relocs[0]->symbol_ref)->section));
  EXPECT_STREQ(relocs[0]->howto_ref->reloc_name, "R_RISCV_32_PCREL");
}

TEST_F(WriteTest, EmptySourceStillHasTheStandardSections) {
  emit_object_file();
  for (asm_section *s : {text_section, data_section, bss_section}) {
    EXPECT_EQ(s->size, 0u) << s->name;
    // An empty section loses its contents flag but not its place in the file, as the lookups by
    // name below show.
    EXPECT_EQ(s->flags & CONTENTS, 0u) << s->name;
  }
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  for (const char *name : {".text", ".data", ".bss"}) {
    vexa_section *s = vexa_find_section_named(in, name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->size, 0u);
  }
}

TEST_F(WriteTest, ErrorsStopBeforeTheLibraryUnlessForced) {
  for (bool forced : {false, true}) {
    // gtest runs SetUp once per test, so each round has to end the state before it and start anew.
    TearDown();
    SetUp();
    flag_always_generate_output = forced;
    subseg_switch(data_section, 0);
    data_fixup(4, symbol_lookup_or_new("ext"), 0, VEXA_RELOC_32);
    // The capture only keeps the deliberate error out of the test's output; its text is dropped.
    testing::internal::CaptureStderr();
    asm_error("something was wrong");
    emit_object_file();
    testing::internal::GetCapturedStderr();
    if (!forced) {
      // Unforced, the error stops the writer before symbols or relocations are handed over and
      // before the symbol table is frozen.
      EXPECT_EQ(output_handle->num_symbols, 0u);
      EXPECT_EQ(data_section->num_relocs, 0u);
      EXPECT_FALSE(symbol_table_frozen);
    } else {
      EXPECT_TRUE(symbol_table_frozen);
      EXPECT_EQ(data_section->num_relocs, 1u);
      EXPECT_NE(data_section->flags & RELOC, 0u);
    }
  }
}

TEST_F(WriteTest, UndefinedLocalLabelIsReportedReadably) {
  subseg_switch(data_section, 0);
  // One step brings label 1 to its first instance; asking for the name one further on gives
  // instance 2, which nothing defines.
  numeric_label_next_instance(1);
  std::string name = numeric_label_name(1, 1);
  data_fixup(4, symbol_lookup_or_new(name.c_str()), 0, VEXA_RELOC_32);
  testing::internal::CaptureStderr();
  emit_object_file();
  std::string err = testing::internal::GetCapturedStderr();
  // The message must spell the label as number and instance, not as the internal name that the
  // fixup was made with.
  EXPECT_NE(err.find("Error: local label `\"1\" (instance number 2 of a fb label)' is not defined"),
            std::string::npos)
      << err;
}

TEST_F(WriteTest, FillPatternsAreRepeated) {
  subseg_switch(data_section, 0);
  emit({1});
  // The call returns where the pattern goes; the three bytes are stored once and the writer
  // repeats them 100 times.
  std::memcpy(frag_close_variable(FRAG_FILL, 3, 3, 0, nullptr, 100, nullptr), "abc", 3);
  emit({2});
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> bytes = contents_of(in, ".data");
  // 1 + 100 * 3 + 1 bytes, the outer two being the markers 1 and 2.
  ASSERT_EQ(bytes.size(), 302u);
  EXPECT_EQ(bytes.front(), 1);
  EXPECT_EQ(bytes.back(), 2);
  std::string middle(bytes.begin() + 1, bytes.end() - 1);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "abc";
  EXPECT_EQ(middle, expected);
}

// The writer lays out only the copies of a pattern one store takes: short and
// long fills of one byte and of wider patterns, at the buffer's edges.
TEST_F(WriteTest, FillRunsOfEveryLengthKeepTheirBytes) {
  // The totals lie on both sides of 256 bytes: 255, 256 and 257 for one-byte patterns, 85 * 3 =
  // 255 and 86 * 3 = 258 for "abc". The last two patterns are themselves 256 and 300 bytes wide.
  const struct {
    int64_t count;
    std::string pattern;
  } cases[] = {{1, "z"},   {4, "\0"},   {255, "y"},  {256, "x"},    {257, "w"}, {1000, "v"},
               {1, "abc"}, {85, "abc"}, {86, "abc"}, {200, "abc"}, {2, std::string(256, 'p')},
               {3, std::string(300, 'q')}};
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    subseg_switch(data_section, 0);
    emit({1});
    int64_t size = static_cast<int64_t>(c.pattern.size());
    std::memcpy(frag_close_variable(FRAG_FILL, size, size, 0, nullptr, c.count, nullptr), c.pattern.data(),
                c.pattern.size());
    // The markers on either side show a fill that runs short or spills over.
    emit({2});
    vexa *in = write_and_read_back();
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> bytes = contents_of(in, ".data");
    std::string expected = "\1";
    for (int64_t i = 0; i < c.count; ++i) expected += c.pattern;
    expected += "\2";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << c.count << " x " << c.pattern.size();
  }
}

// Requests of .reloc are written in address order among the fixups' and may
// sit at the very end of the last fixed part.
TEST_F(WriteTest, RelocRequestsJoinTheFixups) {
  subseg_switch(data_section, 0);
  data_fixup(4, symbol_lookup_or_new("a"), 0, VEXA_RELOC_32);
  asm_symbol *at2 = label("at2");
  (void)at2;
  // Covers bytes 4 to 7, so at2 stands at 4, where this fixup starts, and end at 8, the size of
  // the section.
  data_fixup(4, symbol_lookup_or_new("b"), 0, VEXA_RELOC_32);
  asm_symbol *end = label("end");
  const reloc_howto *r32 = vexa_howto_for_code(output_handle, VEXA_RELOC_32);
  ASSERT_NE(r32, nullptr);
  asm_symbol *offsets[] = {symbol_lookup("at2"), end};
  // new_request links at the head, so the list holds end before at2; the ascending order expected
  // below cannot come from the list's own order.
  for (asm_symbol *offset : offsets) {
    reloc_request *request = new_request();
    request->offset_symbol = offset;
    request->howto = r32;
    request->symbol = symbol_lookup_or_new("c");
    request->addend = 5;
    request->file = "x.s";
    request->line = 3;
  }
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(asm_error_count(), 0u);
  std::vector<vexa_symbol *> table = symbols_of(in);
  std::vector<vexa_reloc *> relocs = relocs_of(in, ".data", table);
  ASSERT_EQ(relocs.size(), 4u);
  std::vector<std::pair<uint64_t, std::string>> seen;
  for (vexa_reloc *r : relocs) seen.emplace_back(r->site, (*r->symbol_ref)->name);
  // At the shared address 4 the fixup's relocation comes before the request's.
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, std::string>>{
                      {0, "a"}, {4, "b"}, {4, "c"}, {8, "c"}}));
  EXPECT_EQ(relocs[2]->addend_value, 5);
  EXPECT_EQ(relocs[3]->addend_value, 5);
}

TEST_F(WriteTest, InvalidRelocOffsetIsReported) {
  reloc_request *request = new_request();
  // The symbol is created but never defined, so the offset has no section to fall in.
  request->offset_symbol = symbol_lookup_or_new("nowhere");
  request->howto = vexa_howto_for_code(output_handle, VEXA_RELOC_32);
  request->file = "y.s";
  request->line = 9;
  testing::internal::CaptureStderr();
  emit_object_file();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("y.s:9: Error: invalid offset expression"), std::string::npos) << err;
  // A refused request is attached to no section.
  EXPECT_EQ(request->target_section, nullptr);
}

TEST_F(WriteTest, RelocationAgainstADroppedSymbol) {
  subseg_switch(data_section, 0);
  emit({0, 0, 0, 0});
  flag_always_generate_output = true;
  // Writes the object first, so that the symbol made below comes after the table is frozen and is
  // not in it.
  emit_object_file();
  ASSERT_TRUE(symbol_table_frozen);
  reloc_request *request = new_request();
  // Fills in by hand the fields of a request already resolved to .data, since the section's
  // relocations are written directly below.
  request->target_section = data_section;
  request->vexa_sym = symbol_get_vexa_symbol(symbol_new_unchained("gone", data_section, 0, current_frag));
  // The relocation points at the request's own vexa_sym field, so the request must stay where it
  // is.
  request->reloc = {&request->vexa_sym, 0, 0, vexa_howto_for_code(output_handle, VEXA_RELOC_32)};
  request->file = "z.s";
  request->line = 4;
  testing::internal::CaptureStderr();
  asm_write_section_relocs(output_handle, data_section, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("z.s:4: Error: redefined symbol cannot be used on reloc"), std::string::npos)
      << err;
}

TEST_F(WriteTest, DataFoldedIntoText) {
  flag_fold_data_into_text = true;
  // Padding would add bytes to the exact contents compared below.
  flag_no_pad_sections = true;
  emit({1, 2});
  subseg_switch(data_section, 0);
  emit({3});
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(contents_of(in, ".text"), (std::vector<uint8_t>{1, 2, 3}));
  // The emptied .data section is still in the file.
  EXPECT_EQ(vexa_find_section_named(in, ".data")->size, 0u);
}

// The last subsection of a code section is padded to the section's
// alignment.
TEST_F(WriteTest, CodeSectionsArePaddedToTheirAlignment) {
  // The alignment is a power of two: 3 means 8 bytes, so three bytes of code grow to 8.
  section_raise_alignment(text_section, 3);
  emit({1, 2, 3});
  emit_object_file();
  EXPECT_EQ(text_section->size, 8u);
  TearDown();
  SetUp();
  section_raise_alignment(text_section, 3);
  // The same code with padding turned off keeps its 3 bytes.
  flag_no_pad_sections = true;
  emit({1, 2, 3});
  emit_object_file();
  EXPECT_EQ(text_section->size, 3u);
}

TEST_F(WriteTest, BuildNotesForCodeSections) {
  flag_generate_build_notes = true;
  emit({1, 2, 3, 4});
  asm_section *other = subseg_enter(".text.b", 0);
  vexa_section_assign_flags(other, ALLOC | LOAD | READONLY | CODE);
  emit({5, 6});
  section_symbol(text_section);
  section_symbol(other);
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(asm_error_count(), 0u);
  vexa_section *notes = vexa_find_section_named(in, ".gnu.build.attributes");
  ASSERT_NE(notes, nullptr);
  // Two code sections give one note each: 12 bytes of header, 8 of name and 16 of description make
  // 36.
  EXPECT_EQ(notes->size, 72u);
  std::vector<uint8_t> bytes = contents_of(in, ".gnu.build.attributes");
  ASSERT_EQ(bytes.size(), 72u);
  // The header's little-endian words are the name size 8, the description size 16 and the type.
  EXPECT_EQ(bytes[0], 8);
  EXPECT_EQ(bytes[4], 16);
  EXPECT_EQ(bytes[9], 1);  // type 0x100
  // The literal is split because a hex escape takes every hex digit after it and would swallow
  // "3a1". The length is given so that the final zero byte counts.
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 20), std::string("GA$\x01" "3a1\0", 8));
  std::vector<vexa_symbol *> table = symbols_of(in);
  std::vector<vexa_reloc *> relocs = relocs_of(in, ".gnu.build.attributes", table);
  ASSERT_EQ(relocs.size(), 4u);
  std::vector<std::pair<uint64_t, int64_t>> places;
  for (vexa_reloc *r : relocs) places.emplace_back(r->site, r->addend_value);
  // Each description holds a start and an end address of 8 bytes, at 20 and 28 within its note;
  // the end's addend is the code size, 4 for .text and 2 for .text.b. The second note starts at
  // 36.
  EXPECT_EQ(places, (std::vector<std::pair<uint64_t, int64_t>>{
                        {20, 0}, {28, 4}, {36 + 20, 0}, {36 + 28, 2}}));
}

}  // namespace
