// The raw binary, Intel Hex, S-record, Tektronix hex and Verilog formats,
// through handles and files: documented record layouts, round trips and the
// refusals of malformed input.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

#include "support/formats_fixture.h"

namespace {

using ByteMap = std::map<uint64_t, unsigned char>;

struct Piece {
  const char *name;
  uint64_t address;
  std::string bytes;
  vexa_section_flags flags = ALLOC | LOAD | CONTENTS;
};

// Writes the pieces as sections of an output of vector TARGET.
bool write_image(const std::string &path, const char *target, const std::vector<Piece> &pieces, uint64_t start = 0,
                 vexa_symbol **symbols = nullptr, uint32_t symbol_count = 0, vexa **keep = nullptr)
{
  vexa *h = vexa_open_for_write(path.c_str(), target);
  if (h == nullptr || !vexa_assign_format(h, VEXA_FORMAT_OBJECT))
    return false;
  std::vector<vexa_section *> sections;
  for (const Piece &p : pieces) {
    vexa_section *s = vexa_add_new_section_flags(h, p.name, p.flags);
    if (s == nullptr || !vexa_section_resize(s, p.bytes.size()))
      return false;
    s->address = s->load_address = p.address;
    sections.push_back(s);
  }
  h->entry_address = start;
  if (symbols != nullptr && keep != nullptr) {
    *keep = h;
    return true;
  }
  (void)symbol_count;
  for (size_t i = 0; i < pieces.size(); i++)
    if (!pieces[i].bytes.empty() &&
        !vexa_section_store_contents(h, sections[i], pieces[i].bytes.data(), 0, pieces[i].bytes.size()))
      return false;
  return vexa_close_handle(h);
}

// Opens PATH (vector chosen by recognition unless TARGET is given) and
// gathers every byte of its sections by address.
ByteMap read_image(const std::string &path, const char *target, std::string *format_name = nullptr,
                   uint64_t *start = nullptr, std::vector<std::string> *section_names = nullptr)
{
  ByteMap bytes;
  vexa *h = vexa_open_for_read(path.c_str(), target);
  if (h == nullptr)
    return bytes;
  if (vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
    if (format_name)
      *format_name = h->target->target_name;
    if (start)
      *start = h->entry_address;
    for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
      if (section_names)
        section_names->push_back(s->name);
      std::string b = section_bytes(h, s);
      for (size_t i = 0; i < b.size(); i++)
        bytes[s->address + i] = static_cast<unsigned char>(b[i]);
    }
  }
  vexa_close_handle(h);
  return bytes;
}

// The sections of PATH as pieces to write elsewhere.
std::vector<Piece> read_pieces(const std::string &path, uint64_t *start)
{
  std::vector<Piece> pieces;
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  if (h == nullptr)
    return pieces;
  if (vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
    *start = h->entry_address;
    for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
      static std::deque<std::string> names;  // stable: the pieces outlive the handle
      names.push_back(s->name);
      pieces.push_back({names.back().c_str(), s->address, section_bytes(h, s)});
    }
  }
  vexa_close_handle(h);
  return pieces;
}

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size() - 1;
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

std::string pattern(size_t n)
{
  std::string s;
  for (size_t i = 0; i < n; i++)
    s.push_back(static_cast<char>(i % 7 == 3 ? 0 : (i * 37 + 5) & 0xff));
  return s;
}

ByteMap as_map(uint64_t address, const std::string &bytes)
{
  ByteMap m;
  for (size_t i = 0; i < bytes.size(); i++)
    m[address + i] = static_cast<unsigned char>(bytes[i]);
  return m;
}

class TextFormats : public ::testing::Test {
protected:
  void SetUp() override
  {
    vexa_srec_record_length = 16;
    vexa_srec_force_s3 = false;
    vexa_verilog_data_width = 1;
    // Recognition needs a default vector; the library's is the RISC-V ELF
    // one, which a build without the ELF vectors lacks.
    if (vexa_default_vector() == nullptr)
      vexa_select_default_target("srec");
  }
  ScratchDir dir;
};

TEST_F(TextFormats, RoundTripBinaryIhexSrecTekhex)
{
  const uint64_t base = 0x1fff8;
  const std::string original = pattern(40);
  write_file(dir.file("image.bin"), original);

  // Raw binary: one .data section at 0 holding the whole file.
  std::string name;
  ByteMap from_binary = read_image(dir.file("image.bin"), "binary", &name);
  EXPECT_EQ(name, "binary");
  ASSERT_EQ(from_binary, as_map(0, original));

  // Intel Hex from the binary's section, placed at an address that makes the
  // data cross a 64 KiB boundary.
  ASSERT_TRUE(write_image(dir.file("image.hex"), "ihex", {{".data", base, original}}, 0x10000));
  std::string hex = read_file(dir.file("image.hex"));
  std::vector<std::string> lines = lines_of(hex);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], ":020000021000EC\r\n");  // segment 0x1000
  EXPECT_EQ(lines[1].substr(0, 9), ":08FFF800");  // 8 bytes up to the boundary
  EXPECT_EQ(lines[2], ":020000022000DC\r\n");  // segment 0x2000
  EXPECT_EQ(lines[3].substr(0, 9), ":10000000");
  EXPECT_EQ(lines[4].substr(0, 9), ":10001000");
  EXPECT_EQ(lines[5], ":0400000310000000E9\r\n");  // start 0x10000 as CS:IP
  EXPECT_EQ(lines[6], ":00000001FF\r\n");
  for (const std::string &l : lines) {
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
    EXPECT_EQ(l.find_first_of("abcdef"), std::string::npos) << l;
  }

  uint64_t start = 0;
  std::vector<std::string> sections;
  ByteMap from_hex = read_image(dir.file("image.hex"), nullptr, &name, &start, &sections);
  EXPECT_EQ(name, "ihex");
  EXPECT_EQ(start, 0x10000u);
  EXPECT_EQ(from_hex, as_map(base, original));
  // Segment records end a section: the bytes before and after the boundary
  // come back as two sections.
  EXPECT_EQ(sections, (std::vector<std::string>{".sec1", ".sec2"}));

  // S-record from the Intel Hex sections: the last address 0x2001F needs
  // three address bytes.
  uint64_t hex_start = 0;
  std::vector<Piece> hex_pieces = read_pieces(dir.file("image.hex"), &hex_start);
  ASSERT_EQ(hex_pieces.size(), 2u);
  ASSERT_TRUE(write_image(dir.file("image.srec"), "srec", hex_pieces, hex_start));
  lines = lines_of(read_file(dir.file("image.srec")));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 2), "S0");
  for (size_t i = 1; i + 1 < lines.size(); i++)
    EXPECT_EQ(lines[i].substr(0, 2), "S2") << lines[i];
  EXPECT_EQ(lines.back(), "S804010000FA\r\n");
  // The Intel Hex file came back as two sections, so the first record stops
  // with the first section: 3 address bytes + 8 data bytes + checksum.
  EXPECT_EQ(lines[1].substr(0, 10), "S20C01FFF8");

  sections.clear();
  ByteMap from_srec = read_image(dir.file("image.srec"), nullptr, &name, &start, &sections);
  EXPECT_EQ(name, "srec");
  EXPECT_EQ(start, 0x10000u);
  EXPECT_EQ(from_srec, as_map(base, original));
  EXPECT_EQ(sections, std::vector<std::string>{".sec1"});

  // Tektronix hex from the S-record section.
  uint64_t srec_start = 0;
  std::vector<Piece> srec_pieces = read_pieces(dir.file("image.srec"), &srec_start);
  ASSERT_EQ(srec_pieces.size(), 1u);
  ASSERT_TRUE(write_image(dir.file("image.tek"), "tekhex", srec_pieces, srec_start));
  std::string tek = read_file(dir.file("image.tek"));
  lines = lines_of(tek);
  ASSERT_FALSE(lines.empty());
  // The end record carries the start address 0x10000.
  EXPECT_EQ(lines.back(), "%0B819510000\n");
  // Pages are written newest first: 0x20000 before 0x1E000's span at 0x1FFE0.
  EXPECT_EQ(lines[0].substr(0, 4), "%4B6");
  EXPECT_EQ(lines[0].substr(6, 6), "520000");
  EXPECT_EQ(lines[1].substr(6, 6), "51FFE0");
  ByteMap from_tek = read_image(dir.file("image.tek"), nullptr, &name);
  EXPECT_EQ(name, "tekhex");
  EXPECT_EQ(from_tek, as_map(base, original));
}

TEST_F(TextFormats, IntelHexRecordRules)
{
  // A 64-bit address that is not a sign-extended 32-bit one does not fit.
  CaptureDiagnostics capture;
  EXPECT_FALSE(write_image(dir.file("far.hex"), "ihex", {{".data", 0x100000000ull, "ab"}}));
  ASSERT_FALSE(capture.messages().empty());
  EXPECT_NE(capture.messages().back().find("out of range for Intel Hex file"), std::string::npos);

  // A section at 0x100000 needs the linear base record first.
  ASSERT_TRUE(write_image(dir.file("high.hex"), "ihex", {{".data", 0x100000, "xy"}}));
  EXPECT_EQ(lines_of(read_file(dir.file("high.hex")))[0], ":020000040010EA\r\n");

  // A sign-extended RV32 address is written modulo 2^32.
  ASSERT_TRUE(write_image(dir.file("neg.hex"), "ihex", {{".data", 0xffffffff80000000ull, "z"}}));
  EXPECT_EQ(lines_of(read_file(dir.file("neg.hex")))[0], ":020000048000" + std::string("7A") + "\r\n");
}

TEST_F(TextFormats, IntelHexReading)
{
  struct Case {
    const char *text;
    bool recognised;
    std::vector<std::string> sections;
    const char *message;
  } cases[] = {
      // Two contiguous records form one section; a gap starts another.
      {":10000000000102030405060708090A0B0C0D0E0F78\r\n:10001000101112131415161718191A1B1C1D1E1F68\r\n"
       ":01010000AA54\r\n:00000001FF\r\n",
       true,
       {".sec1", ".sec2"},
       nullptr},
      // A data record with no bytes makes no section; records after the end
      // record are never read.
      {":00002000E0\r\n:00000001FF\r\ngarbage", true, {}, nullptr},
      {":0000000600\r\n", false, {}, nullptr},
      {":0100000001FF\r\n", false, {}, "bad checksum in Intel Hex file (expected 254, found 255)"},
      {":00000001FF\r\n", true, {}, nullptr},
      {":0100000001FE\r\nx", false, {}, "unexpected character `x' in Intel Hex file"},
      {":03000002000000FB\r\n", false, {}, "bad extended address record length in Intel Hex file"},
  };
  for (const Case &c : cases) {
    write_file(dir.file("in.hex"), c.text);
    CaptureDiagnostics capture;
    std::vector<std::string> sections;
    std::string name;
    read_image(dir.file("in.hex"), nullptr, &name, nullptr, &sections);
    EXPECT_EQ(name == "ihex", c.recognised) << c.text;
    if (c.recognised) {
      EXPECT_EQ(sections, c.sections) << c.text;
    }
    if (c.message) {
      bool found = false;
      for (const std::string &m : capture.messages())
        found = found || m.find(c.message) != std::string::npos;
      EXPECT_TRUE(found) << c.text;
    }
  }
  // The bytes of the two-section file read back.
  write_file(dir.file("in.hex"), cases[0].text);
  ByteMap m = read_image(dir.file("in.hex"), nullptr);
  EXPECT_EQ(m.size(), 33u);
  EXPECT_EQ(m[0x1f], 0x1f);
  EXPECT_EQ(m[0x100], 0xaa);
}

TEST_F(TextFormats, SRecordTypesAndSettings)
{
  struct Case {
    uint64_t address;
    size_t size;
    uint64_t start;
    const char *data_type;
    const char *termination;
  } cases[] = {
      {0xfff0, 16, 0, "S1", "S9030000FC\r\n"},              // ends at 0xFFFF
      {0xfff0, 17, 0, "S2", "S804000000FB\r\n"},            // ends at 0x10000
      {0xfffff0, 17, 0, "S3", "S70500000000FA\r\n"},        // ends at 0x1000000
      // A start address wider than the data addresses widens the terminator
      // alone: the data records keep their type.
      {0x10, 16, 0xf0000000, "S1", "S705F00000000A\r\n"},
      {0x10, 16, 0x12345, "S1", "S80401234592\r\n"},
      {0xfff0, 17, 0x1000000, "S2", "S70501000000F9\r\n"},
      {0xfffff0, 17, 0x10, "S3", "S70500000010EA\r\n"},
      // A sign-extended 32-bit start is written as its low 32 bits.
      {0x10, 16, 0xffffffff80000000ull, "S1", "S705800000007A\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.termination);
    ASSERT_TRUE(
        write_image(dir.file("t.srec"), "srec", {{".data", c.address, std::string(c.size, 'q')}}, c.start));
    std::vector<std::string> lines = lines_of(read_file(dir.file("t.srec")));
    EXPECT_EQ(lines[1].substr(0, 2), c.data_type);
    EXPECT_EQ(lines.back(), c.termination);
  }

  // Record length 0 is corrected to 1; 300 to 253 - type (S1: 252 bytes).
  vexa_srec_record_length = 0;
  ASSERT_TRUE(write_image(dir.file("one.srec"), "srec", {{".data", 0, "abc"}}));
  EXPECT_EQ(lines_of(read_file(dir.file("one.srec"))).size(), 5u);
  EXPECT_EQ(vexa_srec_record_length, 1u);
  vexa_srec_record_length = 300;
  ASSERT_TRUE(write_image(dir.file("big.srec"), "srec", {{".data", 0, std::string(300, 'x')}}));
  std::vector<std::string> lines = lines_of(read_file(dir.file("big.srec")));
  EXPECT_EQ(lines[1].substr(0, 4), "S1FF");
  EXPECT_EQ(vexa_srec_record_length, 252u);

  // Forced S3 records.
  vexa_srec_record_length = 16;
  vexa_srec_force_s3 = true;
  ASSERT_TRUE(write_image(dir.file("s3.srec"), "srec", {{".data", 0x10, "ab"}}));
  EXPECT_EQ(lines_of(read_file(dir.file("s3.srec")))[1], "S30700000010616225\r\n");
  vexa_srec_force_s3 = false;

  // The header record carries at most 40 characters of the file name.
  std::string long_name = std::string(50, 'n') + ".srec";
  ASSERT_TRUE(write_image(dir.file(long_name), "srec", {{".data", 0, "a"}}));
  lines = lines_of(read_file(dir.file(long_name)));
  EXPECT_EQ(lines[0].substr(0, 4), "S02B");  // 2 address + 40 data + 1 checksum = 43

  // Addresses beyond 32 bits do not fit any record.
  CaptureDiagnostics capture;
  EXPECT_FALSE(write_image(dir.file("far.srec"), "srec", {{".data", 0x123456789ull, "a"}}));
  ASSERT_FALSE(capture.messages().empty());
  EXPECT_NE(capture.messages().back().find("out of range for S-record file"), std::string::npos);
  // Nor does a start address: no terminator carries more than 32 bits.
  EXPECT_FALSE(write_image(dir.file("far.srec"), "srec", {{".data", 0x10, "a"}}, 0x123456789ull));
  EXPECT_NE(capture.messages().back().find("64-bit address 0x123456789 out of range for S-record file"),
            std::string::npos);
}

TEST_F(TextFormats, SRecordReading)
{
  CaptureDiagnostics capture;
  write_file(dir.file("small.srec"), "S1020000FD\r\n");
  std::string name;
  read_image(dir.file("small.srec"), nullptr, &name);
  EXPECT_NE(name, "srec");
  ASSERT_FALSE(capture.messages().empty());
  EXPECT_NE(capture.messages().back().find("byte count 2 too small"), std::string::npos);

  // A record of type 5 between two contiguous runs splits them.
  std::string a = "S11310000102030405060708090A0B0C0D0E0F1054\r\n";
  std::string b = "S11310101112131415161718191A1B1C1D1E1F2044\r\n";
  std::vector<std::string> sections;
  write_file(dir.file("two.srec"), a + b + "S9030000FC\r\n");
  read_image(dir.file("two.srec"), nullptr, &name, nullptr, &sections);
  EXPECT_EQ(name, "srec");
  EXPECT_EQ(sections.size(), 1u);
  sections.clear();
  write_file(dir.file("split.srec"), a + "S5030002FA\r\n" + b + "S9030000FC\r\n");
  ByteMap m = read_image(dir.file("split.srec"), nullptr, &name, nullptr, &sections);
  EXPECT_EQ(sections.size(), 2u);
  EXPECT_EQ(m.size(), 32u);
  EXPECT_EQ(m[0x1010], 0x11);

  // A bad checksum is refused with its message.
  write_file(dir.file("bad.srec"), "S1051000010200\r\n");
  capture.messages();
  read_image(dir.file("bad.srec"), nullptr, &name);
  EXPECT_NE(capture.messages().back().find("bad checksum in S-record file"), std::string::npos);
}

TEST_F(TextFormats, SymbolSRecords)
{
  vexa *h = nullptr;
  vexa_symbol *dummy[1] = {nullptr};
  ASSERT_TRUE(write_image(dir.file("sym.srec"), "symbolsrec", {{".text", 0x100, "abcd"}}, 0x100, dummy, 0, &h));
  vexa_section *text = h->first_section;
  vexa_symbol *syms[3];
  const char *names[3] = {"start", "zero", ".Llocal"};
  uint64_t values[3] = {0x10, 0, 4};
  for (int i = 0; i < 3; i++) {
    syms[i] = h->target->new_symbol(h);
    syms[i]->name = names[i];
    syms[i]->value = values[i];
    syms[i]->flags = i == 2 ? SYM_LOCAL : SYM_GLOBAL;
    syms[i]->section = i == 1 ? vexa_abs_section : text;
  }
  ASSERT_TRUE(vexa_install_symbol_table(h, syms, 3));
  ASSERT_TRUE(vexa_section_store_contents(h, text, "abcd", 0, 4));
  ASSERT_TRUE(vexa_close_handle(h));

  std::string out = read_file(dir.file("sym.srec"));
  std::vector<std::string> lines = lines_of(out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "$$ " + dir.file("sym.srec") + "\r\n");
  // The value is the symbol's section-relative value plus the section's
  // load address; 0 is written as a single digit; local labels are left out.
  EXPECT_EQ(lines[1], "  start $110\r\n");
  EXPECT_EQ(lines[2], "  zero $0\r\n");
  EXPECT_EQ(lines[3], "$$ \r\n");

  // Both vectors accept the symbol block on input; the symbols come back as
  // absolute globals.
  vexa *in = vexa_open_for_read(dir.file("sym.srec").c_str(), "symbolsrec");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_OBJECT));
  EXPECT_TRUE(in->file_flags & HAS_SYMS);
  std::vector<vexa_symbol *> table(in->target->symbol_table_bytes(in) / sizeof(vexa_symbol *));
  ASSERT_EQ(in->target->read_symbol_table(in, table.data()), 2);
  EXPECT_STREQ(table[0]->name, "start");
  EXPECT_EQ(table[0]->value, 0x110u);
  EXPECT_EQ(table[0]->section, vexa_abs_section);
  EXPECT_EQ(table[2], nullptr);
  vexa_close_handle(in);
}

TEST_F(TextFormats, TekhexRecords)
{
  // Classless symbols: a read-only data symbol is written as data; a weak
  // undefined one cannot be written and is skipped with a warning.
  vexa *h = nullptr;
  vexa_symbol *dummy[1] = {nullptr};
  ASSERT_TRUE(write_image(dir.file("s.tek"), "tekhex",
                          {{".rodata", 0x2000, "\x01\x02", ALLOC | LOAD | CONTENTS | READONLY | DATA}}, 0, dummy, 0,
                          &h));
  vexa_section *ro = h->first_section;
  vexa_symbol *syms[3];
  syms[0] = h->target->new_symbol(h);
  syms[0]->name = "a_very_long_symbol_name";
  syms[0]->value = 1;
  syms[0]->flags = SYM_GLOBAL;
  syms[0]->section = ro;
  syms[1] = h->target->new_symbol(h);
  syms[1]->name = "maybe";
  syms[1]->flags = SYM_WEAK;
  syms[1]->section = vexa_und_section;
  syms[2] = h->target->new_symbol(h);
  syms[2]->name = "local_ro";
  syms[2]->value = 0;
  syms[2]->flags = SYM_LOCAL;
  syms[2]->section = ro;
  ASSERT_TRUE(vexa_install_symbol_table(h, syms, 3));
  // A write at an offset lands at the section address plus that offset.
  ASSERT_TRUE(vexa_section_store_contents(h, ro, "\x07", 1, 1));
  CaptureDiagnostics capture;
  ASSERT_TRUE(vexa_close_handle(h));
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_NE(capture.messages()[0].find("symbol `maybe'"), std::string::npos);

  std::string text = read_file(dir.file("s.tek"));
  // The 23-character name is written as its first 16 characters.
  EXPECT_NE(text.find("0a_very_long_symb"), std::string::npos);

  vexa *in = vexa_open_for_read(dir.file("s.tek").c_str(), nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_OBJECT));
  EXPECT_STREQ(in->target->target_name, "tekhex");
  vexa_section *s = vexa_find_section_named(in, ".rodata");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->address, 0x2000u);
  EXPECT_EQ(section_bytes(in, s), std::string("\x00\x07", 2));
  std::vector<vexa_symbol *> table(in->target->symbol_table_bytes(in) / sizeof(vexa_symbol *));
  ASSERT_EQ(in->target->read_symbol_table(in, table.data()), 2);
  EXPECT_STREQ(table[0]->name, "a_very_long_symb");
  EXPECT_EQ(table[0]->value + table[0]->section->address, 0x2001u);
  EXPECT_EQ(vexa_symbol_class_letter(table[0]), 'D');
  EXPECT_EQ(vexa_symbol_class_letter(table[1]), 'd');
  vexa_close_handle(in);

  // Common symbols cannot be written at all.
  ASSERT_TRUE(write_image(dir.file("c.tek"), "tekhex", {{".data", 0, "x"}}, 0, dummy, 0, &h));
  vexa_symbol *common = h->target->new_symbol(h);
  common->name = "shared";
  common->value = 8;
  common->flags = SYM_GLOBAL;
  common->section = vexa_com_section;
  ASSERT_TRUE(vexa_install_symbol_table(h, &common, 1));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_close_handle(h));
  EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);
  vexa_close_without_writing(h);

  // Out-of-range addresses are refused.
  EXPECT_FALSE(write_image(dir.file("far.tek"), "tekhex", {{".data", 0x100000000ull, "x"}}));
}

TEST_F(TextFormats, TekhexReading)
{
  // A data record with an odd digit count ignores the last digit; a range
  // whose end is below its start gives an empty section; later nonzero bytes
  // win and zero bytes never overwrite.
  std::string text = "%0C6" "00" "3100AB1\n"
                     "%0D6" "00" "31000002\n"
                     "%143" "00" "5.text131003104\n"
                     "%143" "00" "5.data131103100\n";
  write_file(dir.file("r.tek"), text);
  vexa *in = vexa_open_for_read(dir.file("r.tek").c_str(), nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_OBJECT));
  vexa_section *t = vexa_find_section_named(in, ".text");
  vexa_section *d = vexa_find_section_named(in, ".data");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(t->address, 0x100u);
  EXPECT_EQ(t->size, 4u);
  EXPECT_EQ(d->size, 0u);
  EXPECT_EQ(d->address, 0x110u);
  EXPECT_EQ(section_bytes(in, t), std::string("\xAB\x02\x00\x00", 4));
  vexa_close_handle(in);
}

TEST_F(TextFormats, VerilogWords)
{
  const std::string six("\x00\x01\x02\x03\x04\x05", 6);
  ASSERT_TRUE(write_image(dir.file("w1.v"), "verilog", {{".data", 0x100, six}}));
  EXPECT_EQ(read_file(dir.file("w1.v")), "@00000100\r\n00 01 02 03 04 05\r\n");
  vexa_verilog_data_width = 4;
  ASSERT_TRUE(write_image(dir.file("w4.v"), "verilog", {{".data", 0x100, six}}));
  EXPECT_EQ(read_file(dir.file("w4.v")), "@00000100\r\n00010203 0405\r\n");
  vexa_verilog_data_width = 1;
  ASSERT_TRUE(write_image(dir.file("w20.v"), "verilog", {{".data", 0, std::string(20, '\x11')}}));
  std::vector<std::string> lines = lines_of(read_file(dir.file("w20.v")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "11 11 11 11\r\n");
  // An address that does not fit the 32-bit address line is refused.
  CaptureDiagnostics capture;
  EXPECT_FALSE(write_image(dir.file("far.v"), "verilog", {{".data", 0x100000000ull, "x"}}));
  EXPECT_NE(capture.messages().back().find("out of range for Verilog file"), std::string::npos);
  // The format is output only.
  std::string name;
  read_image(dir.file("w1.v"), nullptr, &name);
  EXPECT_EQ(name, "");
}

TEST_F(TextFormats, RawBinary)
{
  write_file(dir.file("my-data.bin"), "0123456789");
  // Recognition never picks the raw binary format by itself.
  vexa *h = vexa_open_for_read(dir.file("my-data.bin").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  vexa_close_handle(h);

  h = vexa_open_for_read(dir.file("my-data.bin").c_str(), "binary");
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  std::vector<vexa_symbol *> syms(h->target->symbol_table_bytes(h) / sizeof(vexa_symbol *));
  ASSERT_EQ(h->target->read_symbol_table(h, syms.data()), 3);
  std::string mangled;
  for (char c : dir.file("my-data.bin"))
    mangled += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  EXPECT_EQ(std::string(syms[0]->name), "_binary_" + mangled + "_start");
  EXPECT_EQ(std::string(syms[1]->name), "_binary_" + mangled + "_end");
  EXPECT_EQ(syms[1]->value, 10u);
  EXPECT_EQ(syms[2]->section, vexa_abs_section);
  EXPECT_EQ(syms[3], nullptr);
  vexa_close_handle(h);

  // Output: sections at their load addresses relative to the lowest one.
  ASSERT_TRUE(write_image(dir.file("out.bin"), "binary", {{".a", 0x1000, "AA"}, {".b", 0x1800, "BB"}}));
  std::string out = read_file(dir.file("out.bin"));
  ASSERT_EQ(out.size(), 0x802u);
  EXPECT_EQ(out.substr(0, 2), "AA");
  EXPECT_EQ(out.substr(0x800, 2), "BB");
  EXPECT_EQ(out[2], '\0');
}

}  // namespace
