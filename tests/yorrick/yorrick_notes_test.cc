// yorrick's notes display on generated objects: exact standard output,
// standard error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace yorrick_fixtures;

// The ELF section type for notes. NoteSegmentsWhenThereAreNoNoteSections gives its section
// SHT_PROGBITS instead, so that only the program header marks the bytes as notes.
constexpr std::uint32_t SHT_NOTE = 7;

// Runs inside the scratch directory, so arguments name files by their bare names. The C locale is
// fixed because the expected text escapes each byte above 0x7f, which a UTF-8 locale could print
// as part of a character.
RunResult yorrick(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

// One note in the standard form: name and descriptor padded to the alignment.
Bytes note(const std::string& name, std::uint32_t type, const Bytes& desc, unsigned align = 4, bool with_nul = true) {
  // Padding is counted from the start of this note, so it is right only when the note begins at a
  // multiple of align in its section. The result is itself a whole multiple of align, so notes
  // built with one align can be joined end to end.
  Bytes b;
  const std::size_t namesz = name.size() + (with_nul ? 1 : 0);
  // Both sizes are stored without their padding: "GNU" gives 4 with its NUL, and a 2-byte
  // descriptor gives 2 though it fills 4 bytes.
  put_word(b, namesz, 4);
  put_word(b, desc.size(), 4);
  put_word(b, type, 4);
  b.insert(b.end(), name.begin(), name.end());
  if (with_nul) b.push_back(0);
  while ((b.size()) % align) b.push_back(0);
  b.insert(b.end(), desc.begin(), desc.end());
  while (b.size() % align) b.push_back(0);
  return b;
}

const std::string kColumns = "  Owner                Data size \tDescription\n";

// The align here is the section's own alignment field, separate from the padding inside note(), so
// a test can make the two disagree.
Bytes object_with_notes(int bits, const std::string& section, const Bytes& notes, std::uint64_t align = 4) {
  ElfBuilder b(bits);
  b.add_section(section, SHT_NOTE, SHF_ALLOC, notes, 0, align);
  return b.build();
}

TEST(YorrickNotes, BuildIdAbiTagAndVersion) {
  Bytes id;
  // Each byte repeats one hex digit: 00, 11, 22 up to ff, then 00 to 33 again for the last four,
  // so a swapped or dropped byte shows up in the printed ID.
  for (int i = 0; i < 20; ++i) id.push_back(static_cast<std::uint8_t>(0x10 * (i % 16) + i % 16));
  Bytes abi;
  // The first word selects the system, 0 for Linux, and the other three are the version printed as
  // 3.2.0.
  for (std::uint32_t w : {0u, 3u, 2u, 0u}) put_word(abi, w, 4);
  Bytes notes = note("GNU", 3, id);
  const Bytes more = note("GNU", 1, abi);
  notes.insert(notes.end(), more.begin(), more.end());
  // The text ends at the first NUL, so the x after it must not be printed although the data size
  // still counts all 8 bytes. The 0x07 byte comes out as ^G.
  const Bytes version = note("GNU", 4, Bytes{'q', '1', 0x07, '.', '0', 0, 'x', 0});
  notes.insert(notes.end(), version.begin(), version.end());
  ScratchDir dir;
  dir.write("a.o", object_with_notes(32, ".note.gnu.build-id", notes));
  RunResult r = yorrick(dir, {"-n", "a.o"});
  std::string digits;
  for (std::uint8_t byte : id) {
    // Two hex digits and the terminating NUL.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", byte);
    digits += buf;
  }
  EXPECT_EQ(r.out, "\nDisplaying notes found in: .note.gnu.build-id\n" + kColumns +
                       "  GNU                  0x00000014\tNT_GNU_BUILD_ID (unique build ID bitstring)\n"
                       "    Build ID: " + digits + "\n"
                       "  GNU                  0x00000010\tNT_GNU_ABI_TAG (ABI version tag)\n"
                       "    OS: Linux, ABI: 3.2.0\n"
                       "  GNU                  0x00000008\tNT_GNU_GOLD_VERSION (quellon version)\n"
                       "    Version: q1^G.0\n");
  // Twenty bytes at two digits each; this makes sure the expected line above covered the whole ID.
  EXPECT_EQ(digits.size(), 40u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickNotes, DescriptorTextNeverWritesBytesThatAreNoCharacter) {
  ScratchDir dir;
  // Covers each kind of escape: 0xff and the lone lead byte 0xc3 become <FF> and <C3>, 0x07
  // becomes ^G and 0x7f becomes ^?.
  dir.write("a.o", object_with_notes(32, ".note", note("GNU", 4, Bytes{'q', 0xff, 0x07, '.', 0x7f, 0xc3, 0, 0})));
  RunResult r = yorrick(dir, {"-n", "a.o"});
  EXPECT_EQ(r.out, "\nDisplaying notes found in: .note\n" + kColumns +
                       "  GNU                  0x00000008\tNT_GNU_GOLD_VERSION (quellon version)\n"
                       "    Version: q<FF>^G.^?<C3>\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickNotes, AlignmentsAndEmptySections) {
  ScratchDir dir;
  // The note itself is well formed with 4-byte padding; only the section's alignment of 16 is
  // refused. The section heading is printed before the check, the column heading is not.
  dir.write("a16.o", object_with_notes(32, ".note", note("GNU", 3, Bytes{1, 2, 3, 4}), 16));
  // An alignment of 0 is accepted, and the note decodes with no warning expected in the status.
  dir.write("a0.o", object_with_notes(32, ".note", note("GNU", 3, Bytes{1, 2, 3, 4}), 0));
  dir.write("empty.o", object_with_notes(32, ".note", {}, 4));

  RunResult r = yorrick(dir, {"-n", "a16.o"});
  EXPECT_EQ(r.out, "\nDisplaying notes found in: .note\n");
  EXPECT_EQ(r.err, "yorrick: Warning: Corrupt note: alignment 16, expecting 4 or 8\n");
  EXPECT_EQ(r.status, 1);

  r = yorrick(dir, {"-n", "a0.o"});
  EXPECT_EQ(r.out, "\nDisplaying notes found in: .note\n" + kColumns +
                       "  GNU                  0x00000004\tNT_GNU_BUILD_ID (unique build ID bitstring)\n"
                       "    Build ID: 01020304\n");
  EXPECT_EQ(r.status, 0);

  // An empty note section holds no notes and is not an error.
  r = yorrick(dir, {"-n", "empty.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickNotes, PropertiesOfA64BitObject) {
  // Twelve bytes are reported as a corrupt descriptor. With 8-byte padding the note takes 12 + 4 +
  // 12 = 28 bytes, rounded up to 32, and the walk must still find the next note there.
  Bytes bad(12, 0);
  // Each property is a type word, a size word and data padded to 8 bytes. The three below take 16,
  // 8 and 16 bytes, which is the 0x28 in the expected output.
  Bytes good;
  put_word(good, 1, 4);  // stack size
  put_word(good, 8, 4);
  put_word(good, 0x100000, 8);
  put_word(good, 2, 4);  // no copy on protected
  put_word(good, 0, 4);
  put_word(good, 0xe0000001, 4);  // application-specific, 3 bytes
  put_word(good, 3, 4);
  // Three data bytes and five bytes of padding; only the three may be printed.
  good.insert(good.end(), {0xaa, 0xbb, 0xcc, 0, 0, 0, 0, 0});
  Bytes notes = note("GNU", 5, bad, 8);
  const Bytes more = note("GNU", 5, good, 8);
  notes.insert(notes.end(), more.begin(), more.end());
  ScratchDir dir;
  dir.write("a.o", object_with_notes(64, ".note.gnu.property", notes, 8));
  RunResult r = yorrick(dir, {"-n", "a.o"});
  EXPECT_EQ(r.out, "\nDisplaying notes found in: .note.gnu.property\n" + kColumns +
                       "  GNU                  0x0000000c\tNT_GNU_PROPERTY_TYPE_0\n"
                       "      Properties: <corrupt GNU_PROPERTY_TYPE, size = 0xc>\n"
                       "  GNU                  0x00000028\tNT_GNU_PROPERTY_TYPE_0\n"
                       "      Properties: stack size: 0x100000\n"
                       "\tno copy on protected \n"
                       "\t<application-specific type 0xe0000001 data: aa bb cc >\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickNotes, OwnersWithoutDecodersAndNetBsd) {
  // With no name and no NUL the name size is 0, which the display shows as the owner (NONE).
  Bytes notes = note("", 1, Bytes{0xde, 0xad}, 4, false);
  // A name without its NUL, filling its span exactly.
  Bytes raw = note("ABCD", 2, {}, 4, false);
  notes.insert(notes.end(), raw.begin(), raw.end());
  Bytes ident;
  // The decimal digits split as major, two of minor, two of release, two of patch and two more: 9
  // 05 00 00 00.
  put_word(ident, 905000000, 4);  // 9.5 release 0 (9.5.0)
  raw = note("NetBSD", 1, ident);
  notes.insert(notes.end(), raw.begin(), raw.end());
  ident.clear();
  // Splits as 1 99 00 03 00. A release field of 0 makes the patch the third part, hence 1.99.3.
  put_word(ident, 199000300, 4);  // 1.99, release field 0 -> patch 3
  put_word(ident, 0, 0);
  raw = note("NetBSD", 1, ident);
  notes.insert(notes.end(), raw.begin(), raw.end());
  ident.clear();
  // Splits as 1 06 02 00 00. A nonzero release field prints as a letter, 1 for A and 2 for B, with
  // no dot before it.
  put_word(ident, 106020000, 4);  // 1.6, release field 2 -> B
  raw = note("NetBSD", 1, ident);
  notes.insert(notes.end(), raw.begin(), raw.end());
  // This note is listed under the NetBSD owner in the last expected row, not under the name stored
  // in it.
  raw = note("PaX", 3, Bytes{0, 0, 0, 0});
  notes.insert(notes.end(), raw.begin(), raw.end());
  ScratchDir dir;
  dir.write("a.o", object_with_notes(32, ".note", notes));
  RunResult r = yorrick(dir, {"-n", "a.o"});
  EXPECT_EQ(r.out, "\nDisplaying notes found in: .note\n" + kColumns +
                       "  (NONE)               0x00000002\tNT_VERSION (version)\n"
                       "   description data: de ad \n"
                       "  ABCD                 0x00000000\tNT_ARCH (architecture)\n"
                       "  NetBSD\t\t0x00000004\tIDENT 905000000 (9.5.0)\n"
                       "  NetBSD\t\t0x00000004\tIDENT 199000300 (1.99.3)\n"
                       "  NetBSD\t\t0x00000004\tIDENT 106020000 (1.6B)\n"
                       "  NetBSD\t0x00000004\tUnknown note type: (0x00000003)\n");
  EXPECT_EQ(r.err, "");
  // The status is 1 even though nothing goes to standard error.
  EXPECT_EQ(r.status, 1);
}

TEST(YorrickNotes, DamagedNotesEndTheWalkWithAWarning) {
  program_tests::DamagedInputRuns damaged_runs;
  struct Case {
    Bytes bytes;
    std::string err;
  };
  // Claims a name of 0x7fffffff bytes in a section that holds only the 12-byte note header.
  Bytes huge_name;
  put_word(huge_name, 0x7fffffff, 4);
  put_word(huge_name, 0, 4);
  put_word(huge_name, 1, 4);
  Bytes huge_desc;
  put_word(huge_desc, 4, 4);
  // Rounded up to a multiple of 4 in 32 bits, 0xfffffffd wraps to 0, so a bounds check made on the
  // padded size alone would let it pass.
  put_word(huge_desc, 0xfffffffd, 4);
  put_word(huge_desc, 1, 4);
  huge_desc.insert(huge_desc.end(), {'G', 'N', 'U', 0});
  Bytes tail = note("GNU", 3, Bytes{1, 2, 3, 4});
  // A whole 20-byte note comes first, then 5 bytes, fewer than the 12 a note header needs.
  tail.insert(tail.end(), {1, 2, 3, 4, 5});
  const Case cases[] = {
      {huge_name,
       "yorrick: Warning: note with invalid namesz and/or descsz found at offset 0x0\n"
       "yorrick: Warning:  type: 0x1, namesize: 0x7fffffff, descsize: 0x00000000, alignment: 4\n"},
      {huge_desc,
       "yorrick: Warning: note with invalid namesz and/or descsz found at offset 0x0\n"
       "yorrick: Warning:  type: 0x1, namesize: 0x00000004, descsize: 0xfffffffd, alignment: 4\n"},
      {tail, "yorrick: Warning: Corrupt note: only 5 bytes remain, not enough for a full note\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("a.o", object_with_notes(32, ".note", c.bytes));
    RunResult r = yorrick(dir, {"-n", "a.o"});
    // The heading line is 34 characters long. Only this prefix is compared because the last case
    // also prints its good first note.
    EXPECT_EQ(r.out.substr(0, 34 + kColumns.size()), "\nDisplaying notes found in: .note\n" + kColumns);
    EXPECT_EQ(r.err, c.err);
    // These warnings leave the status at 0, unlike the refused alignment of 16, which gives 1.
    EXPECT_EQ(r.status, 0);
  }
}

TEST(YorrickNotes, NoteSegmentsWhenThereAreNoNoteSections) {
  ScratchDir dir;
  ElfBuilder b(64, ET_EXEC);
  b.image_base = 0x10000;
  // Address 0x10200 over the image base 0x10000 puts the note at file offset 0x200, and 12 + 4 + 4
  // bytes make the length 0x14; both appear in the expected heading.
  unsigned n = b.add_section(".n", SHT_PROGBITS, SHF_ALLOC, note("GNU", 3, Bytes{0xab, 0xcd, 0, 0}), 0x10200, 4);
  b.add_segment(PT_LOAD, PF_R, {n});
  b.add_segment(4 /* PT_NOTE */, PF_R, {n});
  Bytes exe = b.build();
  // The builder aligns every segment to a page; a note segment is aligned to 4.
  std::uint64_t phoff = 0;
  // Reads the 8-byte little-endian e_phoff at 0x20 of the ELF64 header, highest byte first.
  for (int i = 7; i >= 0; --i) phoff = (phoff << 8) | exe[0x20 + i];
  // Program headers are 56 bytes each and p_align is at 48 within one, so this sets the second
  // segment's alignment, the PT_NOTE one, to 4.
  for (int i = 0; i < 8; ++i) exe[phoff + 56 + 48 + i] = i == 0 ? 4 : 0;
  dir.write("exe", exe);
  RunResult r = yorrick(dir, {"-n", "exe"});
  EXPECT_EQ(r.out, "\nDisplaying notes found at file offset 0x00000200 with length 0x00000014:\n" + kColumns +
                       "  GNU                  0x00000004\tNT_GNU_BUILD_ID (unique build ID bitstring)\n"
                       "    Build ID: abcd0000\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
