// The link map: the text printed for memory regions, output and input sections, symbols,
// data, assignments, discarded sections and the common and as-needed blocks, from a
// statement tree whose sections are placed by hand.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>

#include "output_support.h"
#include "support.h"
#include "zelk/zelkmap.h"

namespace {

// Prints link maps into a temporary file and compares the text, column by column, with what the
// linker should write. A test parses a script or creates inputs, makes output and input sections
// with chosen addresses and sizes, hangs the input sections in the statement tree where needed,
// and then calls the printer. No layout pass runs here, so each address, size and offset a test
// expects has to be set by hand first. The link state and zelk_map_file are global; SetUp renews
// them for each test.
class MapFile : public testing::Test {
 protected:
  void SetUp() override {
    fresh_link();
    zelk_map_reset();
    ASSERT_TRUE(scratch_.open());
    output_ = scratch_.handle();
    input_ = vexa_create_blank("m.o", output_);
    ASSERT_NE(input_, nullptr);
    map_ = std::tmpfile();
    zelk_map_file = map_;
  }
  void TearDown() override {
    if (map_ != nullptr)
      std::fclose(map_);
    // The stream is closed by now, so the global must not go on pointing at it.
    zelk_map_file = nullptr;
  }
  std::string map_text() {
    // The printer writes through the same stream, so buffered text is flushed before rereading
    // from the start. The whole file is returned each time; a test that wants only later output
    // has to switch to a new file first.
    std::fflush(map_);
    std::rewind(map_);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, map_)) > 0)
      out.append(buffer, n);
    return out;
  }
  vexa_section *out_section(const char *name, uint64_t address, uint64_t size) {
    vexa_section *s = vexa_add_new_section(output_, name);
    // Run-time and load address are kept equal.
    s->address = s->load_address = address;
    s->size = size;
    // Looks up the script's statement without creating one. It may be null, as in tests that parse
    // no script, and then only the section itself exists.
    zelk_out_section *os = zelk_out_section_lookup(name, 0, false);
    if (os != nullptr)
      os->made_section = s;
    return s;
  }
  vexa_section *in_section(const char *name, vexa_section *out, uint64_t offset, uint64_t size) {
    vexa_section *s = vexa_add_new_section(input_, name);
    // A null out is allowed and stands for an input section that reached no output section, which
    // the map lists as discarded.
    s->out_section = out;
    s->offset_in_output = offset;
    s->size = size;
    return s;
  }
  // Hangs an input section under the first wild statement of an output section.
  void place(const char *os_name, vexa_section *section) {
    zelk_out_section *os = zelk_out_section_lookup(os_name, 0, false);
    ASSERT_NE(os, nullptr);
    for (zelk_statement *s = os->children.head; s != nullptr; s = s->next)
      if (s->kind == stmt_wild) {
        auto *w = reinterpret_cast<zelk_wild *>(s);
        // The node comes from the linker's statement allocator, like the nodes of the parser, so
        // the test does not free it.
        auto *i = reinterpret_cast<zelk_stmt_input_section *>(
            zelk_stmt_alloc(sizeof(zelk_stmt_input_section)));
        i->header.next = nullptr;
        i->header.kind = stmt_input_section;
        i->section = section;
        // The list keeps a pointer to the last next field, so the address of the new node's own
        // next is passed as the new tail.
        zelk_list_append(&w->children, &i->header, &i->header.next);
        return;
      }
    // Reached when the output section has no wild statement, so a wrong script in a test fails
    // loudly instead of leaving the map short.
    FAIL() << "no wild statement in " << os_name;
  }
  zelk_stmt_data *first_data(const char *os_name) {
    zelk_out_section *os = zelk_out_section_lookup(os_name, 0, false);
    for (zelk_statement *s = os->children.head; s != nullptr; s = s->next)
      if (s->kind == stmt_data)
        return reinterpret_cast<zelk_stmt_data *>(s);
    return nullptr;
  }

  scratch_output scratch_;
  vexa *output_ = nullptr;
  vexa *input_ = nullptr;
  FILE *map_ = nullptr;
};

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

TEST_F(MapFile, SectionsSymbolsAndData) {
  ASSERT_EQ(parse_script("SECTIONS { .text 0x10000 : { *(.text) } .data : { *(.data) LONG(258) } }"), 0);
  vexa_section *text = out_section(".text", 0x10000, 4);
  // .data begins where the 4 bytes of .text end. Its 8 bytes are 4 from the input section and 4
  // from LONG.
  vexa_section *data = out_section(".data", 0x10004, 8);
  vexa_section *in_text = in_section(".text", text, 0, 4);
  vexa_section *in_data = in_section(".data", data, 0, 4);
  place(".text", in_text);
  place(".data", in_data);
  zelk_stmt_data *d = first_data(".data");
  ASSERT_NE(d, nullptr);
  // The fields that layout would fill in are set by hand. The map address is section address plus
  // offset, 0x10004 + 4 = 0x10008, and the value 258 is printed as 0x102.
  d->output_section = data;
  d->output_offset = 4;
  d->value = 258;
  // No object defines _start, so it is entered into the link's symbol table by hand at offset 0 of
  // the input .text, which gives 0x10000 in the map.
  vexa_link_hash_entry *start = vexa_link_find_symbol(zelk_link_info.link_table, "_start", true, false, false);
  start->state = LINK_DEFINED;
  start->u.def.section = in_text;
  start->u.def.value = 0;

  zelk_print_map();
  std::string t = map_text();
  // Without a MEMORY command only the default region is listed, from 0 and with the largest 64-bit
  // length.
  EXPECT_NE(t.find("\nMemory Configuration\n\n"
                   "Name             Origin             Length             Attributes\n"
                   "*default*        0x0000000000000000 0xffffffffffffffff\n"
                   "\nLinker script and memory map\n\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\n.text           0x0000000000010000        0x4\n"
                   " *(.text)\n"
                   " .text          0x0000000000010000        0x4 m.o\n" +
                   blanks(16) + "0x0000000000010000" + blanks(16) + "_start\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\n.data           0x0000000000010004        0x8\n"
                   " *(.data)\n"
                   " .data          0x0000000000010004        0x4 m.o\n" +
                   blanks(16) + "0x0000000000010008        0x4 LONG 0x102\n"),
            std::string::npos)
      << t;
  // Every input section ends up in the output: nothing is listed as discarded.
  EXPECT_EQ(t.find("Discarded input sections"), std::string::npos);
}

TEST_F(MapFile, RegionsAssignmentsAndLongNames) {
  ASSERT_EQ(parse_script("MEMORY { RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 0x20000\n"
                         "ROM (!w) : ORIGIN = 0, LENGTH = 16 }\n"
                         "x = 5; PROVIDE (etext = .);\n"
                         "SECTIONS { .a_rather_long_name : { *(SORT_BY_NAME(.ctors.*) EXCLUDE_FILE(b.o c.o) .x) } }"),
            0);
  // Origins and lengths are expressions until this call, so it has to come before the printer,
  // which shows the resulting numbers.
  zelk_eval_regions();
  out_section(".a_rather_long_name", 0x20, 0);
  zelk_print_map();
  std::string t = map_text();
  // Attributes are printed in a fixed order, so the script's rwx comes out as xrw; excluded ones
  // follow an exclamation mark.
  EXPECT_NE(t.find("RAM              0x0000000080000000 0x0000000000020000 xrw\n"
                   "ROM              0x0000000000000000 0x0000000000000010 !w\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(blanks(16) + "0x0000000000000005" + blanks(16) + "x = 0x5\n"), std::string::npos) << t;
  // Nothing refers to etext, so the PROVIDE takes no effect and a marker replaces the value. Its
  // 10 characters plus 24 blanks are as wide as an 18-character address plus 16 blanks, which
  // keeps the assignments aligned.
  EXPECT_NE(t.find(blanks(16) + "[!provide]" + blanks(24) + "PROVIDE (etext = .)\n"), std::string::npos) << t;
  // The 19-character name does not fit the 16-column name field, so the address moves to a new
  // line after 16 blanks. The excluded files come out in the reverse of script order.
  EXPECT_NE(t.find("\n.a_rather_long_name\n" + blanks(16) + "0x0000000000000020        0x0\n"
                   " *(SORT_BY_NAME(.ctors.*) EXCLUDE_FILE(c.o b.o) .x)\n"),
            std::string::npos)
      << t;
}

TEST_F(MapFile, DiscardedAndRelaxedSections) {
  zelk_input_file *f = zelk_new_input_file("m.o", input_file, nullptr, nullptr);
  // The blank handle stands in for an opened file. Adding the input to the link lets the printer
  // find its sections when it looks for discarded ones.
  f->handle = input_;
  zelk_add_loaded_file(f);
  vexa_section *text = out_section(".text", 0x100, 4);
  vexa_section *relaxed = in_section(".text", text, 0, 4);
  // A raw size of 8 against a size of 4 marks the section as shrunk by relaxation.
  relaxed->raw_size = 8;
  in_section(".junk", nullptr, 0, 8);
  in_section(".a_rather_long_input", nullptr, 0, 2);
  vexa_section *kept = in_section(".kept", nullptr, 0, 2);
  // This section has no output section either, but the keep flag leaves it out of the discarded
  // list.
  kept->flags |= GC_KEEP;

  zelk_print_map();
  std::string t = map_text();
  EXPECT_NE(t.find("\nDiscarded input sections\n\n"
                   " .junk          0x0000000000000000        0x8 m.o\n"
                   " .a_rather_long_input\n" +
                   blanks(16) + "0x0000000000000000        0x2 m.o\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find(".kept"), std::string::npos) << t;

  // Start with an empty file so that the exact comparison below sees only the one section. The
  // global has to follow the member.
  std::fclose(map_);
  map_ = std::tmpfile();
  zelk_map_file = map_;
  zelk_print_input_section(relaxed, false);
  // The old size ends in the same column as the new one: 35 blanks plus 10 characters make 45, the
  // same as 16 + 18 + 11 on the line above.
  EXPECT_EQ(map_text(), " .text          0x0000000000000100        0x4 m.o\n" + blanks(35) +
                                      "       0x8 (size before relaxing)\n");

  zelk_conf.print_map_discarded = 0;
  std::fclose(map_);
  map_ = std::tmpfile();
  zelk_map_file = map_;
  zelk_print_map();
  EXPECT_EQ(map_text().find("Discarded"), std::string::npos);
}

TEST_F(MapFile, CommonAndAsNeededBlocks) {
  vexa *c = vexa_create_blank("c.o", output_);
  vexa_section *common = vexa_add_new_section(c, "COMMON");
  // The file name in the last column comes from the handle that owns the section, here c.o.
  zelk_print_common("buf", 16, common);
  zelk_print_common("a_name_of_nineteen_", 0x123456789ull, common);
  // This conversion queues the entry instead of printing it at once; the text appears when
  // zelk_print_as_needed runs, which also empties the queue.
  map_print("%!", "libshort.so.1", input_, "puts");
  map_print("%!", "libwith_a_rather_long_name.so.1", static_cast<vexa *>(nullptr), "f");
  zelk_print_as_needed();
  EXPECT_EQ(zelk_as_needed_queue, nullptr);
  // Common names fill 20 columns, and the 19-character one already moves to its own line. The
  // small size is padded to 16 characters, while the large one takes 18 and so touches the file
  // name. Library names fill 30 columns; the 31-character one breaks the line, and a null handle
  // prints no file name.
  EXPECT_EQ(map_text(), "\nAllocating common symbols\n"
                    "Common symbol       size              file\n\n"
                    "buf" + blanks(17) + "0x10" + blanks(12) + "c.o\n"
                    "a_name_of_nineteen_\n" + blanks(20) + "0x0000000123456789c.o\n"
                    "\nAs-needed library included to satisfy reference by file (symbol)\n\n"
                    "libshort.so.1" + blanks(17) + "m.o (puts)\n"
                    "libwith_a_rather_long_name.so.1\n" + blanks(30) + "(f)\n");
}

TEST_F(MapFile, OtherStatementKinds) {
  // The script is only parsed, and a.o is never opened, so the map shows these statements as
  // written.
  ASSERT_EQ(parse_script("TARGET(binary) INPUT(a.o)\n"
                         "SECTIONS { .text : { FILL(0x1234) CREATE_OBJECT_SYMBOLS CONSTRUCTORS } } INSERT AFTER .data"),
            0);
  zelk_print_map();
  std::string t = map_text();
  EXPECT_NE(t.find("TARGET(binary)\n"), std::string::npos) << t;
  EXPECT_NE(t.find("LOAD a.o\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" FILL mask 0x1234\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" CREATE_OBJECT_SYMBOLS\n"), std::string::npos) << t;
  EXPECT_NE(t.find("INSERT AFTER .data\n"), std::string::npos) << t;
  // The output section has no section in the output: its name alone.
  EXPECT_NE(t.find("\n.text\n"), std::string::npos) << t;
}

}  // namespace
