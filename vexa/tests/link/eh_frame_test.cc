// Exception frames in links: .eh_frame sections made by the built assembler (from .cfi_
// directives, or written out byte by byte) are parsed, pruned, written and indexed.

#include "generic_link_support.h"

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/link/eh-frame.h>
#include <vexa/reloc.h>

#include <map>

#include <ostrum/hash.h>

namespace {

using generic_link::capturing_vector;

// Shorthand for the store of emitted bytes, keyed by output section name. It is shared and
// outlives a test, which is why SetUp clears it before the first emit.
std::map<std::string, std::vector<uint8_t>> &stored() { return generic_link::stored_bytes(); }

// One input with its .eh_frame, the cursor over that section's relocations and its contents.
struct Input {
  vexa *handle = nullptr;
  vexa_section *text = nullptr;
  vexa_section *eh = nullptr;
  // The cursor holds raw pointers into this vector and into locals, so neither may grow once
  // open() has filled the cursor in.
  std::vector<elf_reloc_entry> relocs;
  std::vector<elf_sym_entry> locals;
  reloc_walk_cursor cursor{};
  // Null until a test fetches the section's contents; TearDown releases it with free, so a test
  // may also realloc it.
  uint8_t *contents = nullptr;
};

// The callback that pruning asks about the relocation under the cursor: does it refer to a local
// symbol whose section was thrown out? The symbol index is the part of r_info above symbol_shift,
// so with a shift of 32 the value 5 << 32 | 2 means symbol 5.
bool discarded(uint64_t, reloc_walk_cursor *c) {
  const uint64_t index = c->current->r_info >> c->symbol_shift;
  // Local symbols come first in an ELF symbol table, so an index at or past local_count is a
  // global one, which has no entry in local_symbols and is reported as kept.
  if (index >= c->local_count)
    return false;
  elf_file_data *td = static_cast<elf_file_data *>(c->owner->format_data);
  const uint32_t shndx = c->local_symbols[index].st_shndx;
  // The bound keeps reserved section indexes, such as those of absolute and common symbols, from
  // being used to index the header table.
  vexa_section *s = shndx < td->section_count ? td->section_headers[shndx]->section : nullptr;
  // A section mapped to the absolute section is how the link marks an input section as discarded.
  return s != nullptr && s->out_section == vexa_abs_section;
}

// Fixture that plays the linker by hand. SetUp makes an output with three sections at fixed
// addresses; a test then opens inputs, parses them, prunes them in link order, sets their output
// offsets, stores the relocated addresses, registers the header section, sizes it, emits the
// frames and last emits the header. The header's rows come from what the emitted frames recorded,
// so that order matters.
class EhFrame : public generic_link::ScratchLink {
 protected:
  void SetUp() override {
    ScratchLink::SetUp();
    link_ = std::make_unique<generic_link::GLink>(LINK_OUTPUT_PDE);
    // With this target the bytes written to the output's sections can be read back through
    // stored().
    link_->output->target = capturing_vector();
    stored().clear();
    table_.base.table_kind = LINK_TABLE_ELF;
    link_->info.link_table = &table_.base;
    // Kind 1 asks for the header with a search table; the tests of the compact form switch to 2.
    link_->info.eh_frame_hdr_kind = 1;
    out_text_ = vexa_add_new_section_flags(link_->output, ".text", CONTENTS | ALLOC | CODE);
    out_eh_ = vexa_add_new_section_flags(link_->output, ".eh_frame", CONTENTS | ALLOC);
    out_hdr_ = vexa_add_new_section_flags(link_->output, ".eh_frame_hdr", CONTENTS | ALLOC);
    // Round addresses 0x10000 apart keep the expected pc-relative and header-relative differences
    // easy to compute by hand.
    out_text_->address = 0x10000;
    out_eh_->address = 0x20000;
    out_hdr_->address = 0x30000;
    // No layout pass runs here, so the sizes are given by hand, well above the 60 bytes of frames
    // that the largest emitting test writes.
    out_eh_->size = out_hdr_->size = 0x1000;
  }
  void TearDown() override {
    for (Input &in : inputs_)
      std::free(in.contents);
    // The test of the compact form frees its own array and clears u before this runs, so these two
    // steps then find null pointers.
    std::free(table_.eh_frame_hdr_state.u.dwarf.lookup_rows);
    if (table_.eh_frame_hdr_state.u.dwarf.cie_table != nullptr)
      ostrum_hash_destroy(table_.eh_frame_hdr_state.u.dwarf.cie_table);
    // The table is a member of the fixture and not an allocation of the link, so it is detached
    // before the link is destroyed.
    link_->info.link_table = nullptr;
    link_.reset();
    ScratchLink::TearDown();
  }

  // Opens an assembled file, appends it to the link's inputs and builds the relocation cursor that
  // parse() and prune() take. The returned reference stays valid while more inputs are opened,
  // because growing a deque at its end does not move its elements.
  Input &open(const char *name, const char *frames = ".eh_frame") {
    inputs_.emplace_back();
    Input &in = inputs_.back();
    vexa *h = vexa_open_for_read(name, "elf64-littleriscv");
    EXPECT_TRUE(h != nullptr && vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
    in.handle = h;
    link_->inputs.push_back(h);
    // Append to a singly linked list through its tail pointer: the new input ends the list, the
    // old tail is made to point to it, and the tail moves on to its link field.
    h->link_slot.next_input = nullptr;
    *link_->info.input_tail = h;
    link_->info.input_tail = &h->link_slot.next_input;
    in.text = vexa_find_section_named(h, ".text");
    in.eh = vexa_find_section_named(h, frames);
    EXPECT_NE(in.eh, nullptr);
    // The cursor: local symbols by ELF index and the relocations of .eh_frame.
    const int32_t bytes = h->target->symbol_table_bytes(h);
    // The array comes from the input's own pool, so nothing frees it here; the relocations read
    // below point back into it.
    auto **symbols = static_cast<vexa_symbol **>(vexa_pool_zalloc(h, static_cast<uint64_t>(bytes) + 8));
    const int32_t count = h->target->read_symbol_table(h, symbols);
    elf_file_data *td = static_cast<elf_file_data *>(h->format_data);
    const uint64_t local_count = td->symtab_hdr.sh_info;
    // Indexed by ELF symbol number. Entry 0, the null symbol, stays zeroed; the symbol array
    // leaves it out, so ELF symbol i is symbols[i - 1].
    in.locals.resize(local_count);
    for (uint64_t i = 1; i < local_count && i - 1 < static_cast<uint64_t>(count); ++i)
      in.locals[i] = reinterpret_cast<vexa_elf_symbol *>(symbols[i - 1])->internal;
    const int32_t rbytes = h->target->reloc_table_bytes(h, in.eh);
    // One element more than the byte count asks for, so the buffer is not empty even for a section
    // without relocations.
    std::vector<vexa_reloc *> relocs(static_cast<size_t>(rbytes) / sizeof(vexa_reloc *) + 1);
    const int32_t rcount = h->target->read_relocs(h, in.eh, relocs.data(), symbols);
    for (int32_t i = 0; i < rcount; ++i) {
      const vexa_reloc *r = relocs[i];
      // The position in the symbol array plus one gives back the ELF index: a reference to
      // symbols[2] is symbol 3. A relocation without a symbol, or against the absolute section,
      // gets index 0.
      const uint64_t index = r->symbol_ref != nullptr && r->symbol_ref != vexa_abs_section->symbol_slot
                                 ? static_cast<uint64_t>(r->symbol_ref - symbols) + 1
                                 : 0;
      // Packs r_info in the 64-bit ELF layout, symbol above and type in the low 32 bits, which is
      // what the cursor's symbol_shift of 32 undoes.
      in.relocs.push_back({r->site, index << 32 | r->howto_ref->type_number, r->addend_value});
    }
    // The pointers are taken after the loop, since push_back may have moved the vector's storage
    // while it ran.
    in.cursor.first = in.cursor.current = in.relocs.data();
    in.cursor.end = in.relocs.data() + in.relocs.size();
    in.cursor.local_symbols = in.locals.data();
    in.cursor.owner = h;
    in.cursor.local_count = local_count;
    in.cursor.external_offset = local_count;
    in.cursor.symbol_shift = 32;
    if (in.text != nullptr)
      in.text->out_section = out_text_;
    // The usual destination; the test of the compact form moves its section to the header's output
    // section afterwards.
    in.eh->out_section = out_eh_;
    return in;
  }
  void parse(Input &in) { _vexa_elf_read_eh_frame_section(in.handle, &link_->info, in.eh, &in.cursor); }
  // Needs a parsed section. In the tests that check it, the result is true when the section's size
  // changed and false when it stayed as it was.
  bool prune(Input &in) { return _vexa_elf_prune_eh_frame_section(in.handle, &link_->info, in.eh, discarded, &in.cursor); }
  // Reads the contents and, as relocation would, stores the pc-relative address of `code` and
  // the range `range` into the FDE at `fde_offset`.
  void relocate_fde(Input &in, uint64_t fde_offset, uint64_t code, uint32_t range) {
    // ASSERT in a helper leaves the helper alone: the calling test goes on after a failed fetch.
    ASSERT_TRUE(vexa_fetch_full_contents_alloc(in.handle, in.eh, &in.contents));
    // An FDE starts with a 4-byte length and a 4-byte CIE pointer, so its address field is at 8
    // and the range at 12. The place is counted from the FDE's offset in the input even where
    // pruning moves it: for b in the first test it is 0x20000 + 40 + 20 + 8 = 0x20044, and g's row
    // still comes out at 0x10000.
    const uint64_t place = out_eh_->address + in.eh->offset_in_output + fde_offset + 8;
    in.handle->target->data_put_32(code - place, in.contents + fde_offset + 8);
    in.handle->target->data_put_32(range, in.contents + fde_offset + 12);
  }
  eh_frame_hdr_state &hdr() { return table_.eh_frame_hdr_state; }
  // The linker's .eh_frame_hdr input section, placed in the output's header section.
  vexa_section *header() {
    // A separate input owns the header section, and recording it in the link table is what lets
    // the sizing and emitting calls find it. Call this before either.
    vexa *linker = link_->input("linker");
    vexa_section *s = link_->section(linker, ".eh_frame_hdr");
    s->out_section = out_hdr_;
    hdr().hdr_section = s;
    return s;
  }

  std::unique_ptr<generic_link::GLink> link_;
  // The link's info points to the base of this table, so it has to live as long as the link uses
  // it.
  elf_link_table table_{};
  // A deque and not a vector, because the tests hold references to earlier inputs while they open
  // later ones.
  std::deque<Input> inputs_;
  vexa_section *out_text_ = nullptr, *out_eh_ = nullptr, *out_hdr_ = nullptr;
};

// Takes the name twice. The assembler turns the .cfi_ directives into 40 bytes of .eh_frame: a
// 20-byte CIE followed by a 20-byte FDE at offset 20.
const char *const kFunction =
    ".text\n.globl %s\n%s:\n.cfi_startproc\naddi sp,sp,-16\n.cfi_def_cfa_offset 16\nret\n.cfi_endproc\n";

// snprintf cuts the text at 255 characters, of which the template takes about 90, so the name has
// to be short.
std::string function(const char *name) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, kFunction, name, name);
  return buffer;
}

TEST_F(EhFrame, EqualCiesMergeAndTheHeaderIndexesFunctionsByAddress) {
  ASSERT_TRUE(assemble("a.o", function("f")));
  ASSERT_TRUE(assemble("b.o", function("g")));
  Input &a = open("a.o");
  Input &b = open("b.o");
  parse(a);
  parse(b);
  ASSERT_EQ(a.eh->info_kind, SECTION_INFO_EH_FRAME);
  ASSERT_EQ(b.eh->info_kind, SECTION_INFO_EH_FRAME);
  // Set by hand after parsing and before pruning; without it no search table is asked for.
  hdr().u.dwarf.table_wanted = 1;
  // The order decides which CIE survives: a is pruned first and stays whole, and b's equal CIE is
  // then merged into it.
  EXPECT_FALSE(prune(a));
  EXPECT_TRUE(prune(b));
  // b's CIE equals a's: only b's FDE stays, moved to the start of its section.
  EXPECT_EQ(a.eh->size, 40u);
  // What remains is the FDE, a length word and 16 bytes of body; raw_size keeps the size of the
  // input.
  EXPECT_EQ(b.eh->size, 20u);
  EXPECT_EQ(b.eh->raw_size, 40u);
  EXPECT_EQ(hdr().u.dwarf.fdes_kept, 2u);
  // Offset 0 lies in the dropped CIE, and an all-ones result says that the byte has no place in
  // the output. Offset 28 is the address field of the FDE, 20 + 8, which moves to 0 + 8.
  EXPECT_EQ(_vexa_elf_eh_frame_output_offset(nullptr, &link_->info, b.eh, 0), ~uint64_t{0});
  EXPECT_EQ(_vexa_elf_eh_frame_output_offset(nullptr, &link_->info, b.eh, 28), 8u);

  // g is placed before f.
  b.text->offset_in_output = 0;
  a.text->offset_in_output = 0x10;
  a.eh->offset_in_output = 0;
  // Right after a's 40 bytes, so b's FDE starts at byte 40 of the output section.
  b.eh->offset_in_output = 40;
  relocate_fde(a, 20, out_text_->address + 0x10, 4);
  relocate_fde(b, 20, out_text_->address, 4);
  vexa_section *hdr_section = header();
  ASSERT_TRUE(_vexa_elf_size_eh_frame_hdr(link_->output, &link_->info));
  // Four bytes of version and encodings, the 4-byte frame pointer and the 4-byte row count, then
  // two rows of 8 bytes.
  EXPECT_EQ(hdr_section->size, 12u + 16u);
  ASSERT_TRUE(_vexa_elf_emit_eh_frame(link_->output, &link_->info, a.eh, a.contents));
  ASSERT_TRUE(_vexa_elf_emit_eh_frame(link_->output, &link_->info, b.eh, b.contents));
  // b's FDE now points back 44 bytes, to a's CIE.
  const std::vector<uint8_t> &eh = stored()[".eh_frame"];
  ASSERT_GE(eh.size(), 60u);
  EXPECT_EQ(eh[44], 44u);
  // The length word does not count itself: 20 - 4 = 16.
  EXPECT_EQ(eh[40], 16u);
  ASSERT_TRUE(_vexa_elf_emit_eh_frame_hdr(link_->output, &link_->info));
  const std::vector<uint8_t> &h = stored()[".eh_frame_hdr"];
  ASSERT_EQ(h.size(), 28u);
  auto u32 = [&](size_t at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24; };
  EXPECT_EQ((std::vector<uint8_t>{h[0], h[1], h[2], h[3]}), (std::vector<uint8_t>{0x01, 0x1b, 0x03, 0x3b}));
  // This pointer is relative to its own address, 4 bytes into the header, while the rows below are
  // relative to the header's start.
  EXPECT_EQ(u32(4), static_cast<uint32_t>(0x20000 - (0x30000 + 4)));
  EXPECT_EQ(u32(8), 2u);
  // Rows sorted by location: g (b's FDE at 0x20028), then f (a's FDE at 0x20014).
  EXPECT_EQ(u32(12), static_cast<uint32_t>(0x10000 - 0x30000));
  EXPECT_EQ(u32(16), static_cast<uint32_t>(0x20028 - 0x30000));
  EXPECT_EQ(u32(20), static_cast<uint32_t>(0x10010 - 0x30000));
  EXPECT_EQ(u32(24), static_cast<uint32_t>(0x20014 - 0x30000));
  EXPECT_TRUE(link_->messages.empty());
}

// f is given the range 0x10000 to 0x10008 and g the range 0x10004 to 0x1000c, so the two share
// four bytes and a search by address would have no single answer.
TEST_F(EhFrame, OverlappingFdesAreReported) {
  ASSERT_TRUE(assemble("a.o", function("f")));
  ASSERT_TRUE(assemble("b.o", function("g")));
  Input &a = open("a.o");
  Input &b = open("b.o");
  parse(a);
  parse(b);
  hdr().u.dwarf.table_wanted = 1;
  prune(a);
  prune(b);
  b.eh->offset_in_output = 40;
  relocate_fde(a, 20, out_text_->address, 8);
  relocate_fde(b, 20, out_text_->address + 4, 8);
  header();
  ASSERT_TRUE(_vexa_elf_size_eh_frame_hdr(link_->output, &link_->info));
  ASSERT_TRUE(_vexa_elf_emit_eh_frame(link_->output, &link_->info, a.eh, a.contents));
  ASSERT_TRUE(_vexa_elf_emit_eh_frame(link_->output, &link_->info, b.eh, b.contents));
  // Cleared first, so that the error checked below must come from the header call.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_elf_emit_eh_frame_hdr(link_->output, &link_->info));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_EQ(link_->messages, std::vector<std::string>{".eh_frame_hdr refers to overlapping FDEs"});
  // The header is stored at its full size, 12 + 2 * 8, although the call reports failure.
  EXPECT_EQ(stored()[".eh_frame_hdr"].size(), 28u);
}

// A CIE and one FDE written out byte by byte: version 1, the augmentation given, code
// factor 1, data factor -4, return column 1, and an absolute 8-byte address.
std::string handmade(const std::string &augmentation, uint32_t range) {
  std::string aug = augmentation;
  const size_t cie_body = 4 + 1 + aug.size() + 1 + 3 + 3;  // id, version, string, factors, insns
  // The body is rounded up to a multiple of 4. With no augmentation it is 12 already, so the CIE
  // takes 16 bytes with its length word; with twenty letters it is 32.
  const size_t padded = (cie_body + 3) / 4 * 4;
  std::string s = ".text\n.globl f\nf:\n ret\n.section .eh_frame,\"a\",@progbits\n";
  s += ".4byte " + std::to_string(padded) + "\n.4byte 0\n.byte 1\n.asciz \"" + aug + "\"\n.byte 1,0x7c,1\n";
  s += ".byte 0x0c,2,0\n";  // def_cfa r2 0
  // The filler is zero bytes, which read as no-operation instructions.
  for (size_t i = cie_body; i < padded; ++i)
    s += ".byte 0\n";
  // The FDE body is 4 + 8 + 8 = 20 bytes. Its CIE pointer counts back from its own field: for a
  // 12-byte CIE body the field is at 16 + 4 = 20, which is padded + 8.
  s += ".4byte 20\n.4byte " + std::to_string(padded + 8) + "\n.8byte f\n.8byte " + std::to_string(range) + "\n";
  return s;
}

TEST_F(EhFrame, AbsoluteEncodingsGrowInPositionIndependentOutput) {
  ASSERT_TRUE(assemble("a.o", handmade("", 4)));
  // Set before parsing and pruning, which decide from the output kind whether absolute addresses
  // must become pc-relative.
  link_->info.output_kind = LINK_OUTPUT_PIE;
  Input &a = open("a.o");
  parse(a);
  ASSERT_EQ(a.eh->info_kind, SECTION_INFO_EH_FRAME);
  hdr().u.dwarf.table_wanted = 1;
  EXPECT_TRUE(prune(a));
  // The CIE (16 bytes) gains 'z', 'R', the length byte and the encoding; the FDE, aligned to 8
  // for its 8-byte addresses, its length byte.
  EXPECT_EQ(a.eh->raw_size, 40u);
  // The CIE's 16 + 4 = 20 bytes are padded to 24, and the FDE's 24 + 1 = 25 bytes to 28, which
  // together make 52.
  EXPECT_EQ(a.eh->size, 52u);
  // A second marker, different from the one for a dropped byte: the address field stays in the
  // output but is turned into a pc-relative value.
  EXPECT_EQ(_vexa_elf_eh_frame_output_offset(nullptr, &link_->info, a.eh, 16 + 8), ~uint64_t{0} - 1);
  EXPECT_EQ(_vexa_elf_eh_frame_output_offset(nullptr, &link_->info, a.eh, 16 + 16), 24u + 16 + 1);
  EXPECT_EQ(_vexa_elf_eh_frame_output_offset(nullptr, &link_->info, a.eh, 12), 12u + 4);
  ASSERT_TRUE(vexa_fetch_full_contents_alloc(a.handle, a.eh, &a.contents));
  // The emitted section takes 52 bytes against 40 in the input, so the buffer gets room for the
  // growth before it is handed over.
  a.contents = static_cast<uint8_t *>(std::realloc(a.contents, 64));
  // Stores the absolute address as relocation would; the emitter makes it relative to the field's
  // new place, byte 32 of the output.
  a.handle->target->data_put_64(out_text_->address, a.contents + 16 + 8);
  ASSERT_TRUE(_vexa_elf_emit_eh_frame(link_->output, &link_->info, a.eh, a.contents));
  const std::vector<uint8_t> &eh = stored()[".eh_frame"];
  ASSERT_GE(eh.size(), 52u);
  // CIE: length 20, id 0, version 1, "zR", factors, aug length 1, encoding pc-relative sdata8.
  EXPECT_EQ((std::vector<uint8_t>(eh.begin(), eh.begin() + 15)),
            (std::vector<uint8_t>{20, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x7c, 1}));
  EXPECT_EQ(eh[15], 1u);
  EXPECT_EQ(eh[16], 0x1cu);
  // FDE at 24: length 24, CIE pointer 28, pc-relative address, range, then the new length byte.
  EXPECT_EQ(eh[24], 24u);
  // The CIE pointer field is itself at byte 28, so 28 bytes back is the CIE at 0.
  EXPECT_EQ(eh[28], 28u);
  int64_t address = 0;
  std::memcpy(&address, &eh[32], 8);
  EXPECT_EQ(address, static_cast<int64_t>(0x10000) - static_cast<int64_t>(0x20000 + 32));
  EXPECT_EQ(eh[40], 4u);
  EXPECT_EQ(eh[48], 0u);
}

// The map callback is a plain function without a data argument, so what it records goes to a
// static list that a test has to clear first.
std::vector<std::string> &map_lines() {
  static std::vector<std::string> lines;
  return lines;
}
// Keeps the format and drops the arguments, which is why the expected line still contains %pB and
// %pA.
void record_map(const char *format, ...) { map_lines().push_back(format); }

TEST_F(EhFrame, ProblemsLeaveTheSectionUnparsed) {
  ASSERT_TRUE(assemble("long.o", handmade("zzzzzzzzzzzzzzzzzzzz", 4)));
  ASSERT_TRUE(assemble("zero.o", handmade("", 0)));
  // The 64-bit DWARF length, and a version 2 CIE, are refused too.
  ASSERT_TRUE(assemble("wide.o", ".section .eh_frame,\"a\",@progbits\n.4byte 0xffffffff\n.8byte 8\n.8byte 0\n"));
  std::string v2 = handmade("", 4);
  // The search text includes the .asciz line to hit the version byte and not the factors, which
  // also start with .byte 1; the seven characters of the directive are then replaced.
  v2.replace(v2.find(".byte 1\n.asciz"), 7, ".byte 2");
  ASSERT_TRUE(assemble("v2.o", v2));
  for (const char *name : {"long.o", "wide.o", "v2.o"}) {
    link_->messages.clear();
    Input &l = open(name);
    // Set again for each file, because a refused section switches the table off for the link.
    hdr().u.dwarf.table_wanted = 1;
    parse(l);
    EXPECT_EQ(l.eh->info_kind, SECTION_INFO_NONE);
    EXPECT_EQ(hdr().u.dwarf.table_wanted, 0u);
    EXPECT_EQ(link_->messages, std::vector<std::string>{std::string("error in ") + name +
                                                        "(.eh_frame); no .eh_frame_hdr table will be created"});
  }
  std::vector<std::string> &seen = map_lines();
  seen.clear();
  link_->callbacks.map_message = record_map;
  Input &z = open("zero.o");
  parse(z);
  EXPECT_EQ(z.eh->info_kind, SECTION_INFO_EH_FRAME);
  EXPECT_EQ(seen, std::vector<std::string>{"discarding zero address range FDE in %pB(%pA).\n"});
  prune(z);
  // The FDE was discarded while parsing, and a CIE that no FDE uses goes as well, so nothing is
  // left.
  EXPECT_EQ(z.eh->size, 0u);
}

TEST_F(EhFrame, CodeTooFarFromTheHeaderOverflowsItsRows) {
  // An absolute 8-byte FDE address 2 GiB and more above the header.
  ASSERT_TRUE(assemble("a.o", handmade("", 4)));
  Input &a = open("a.o");
  parse(a);
  hdr().u.dwarf.table_wanted = 1;
  prune(a);
  ASSERT_TRUE(vexa_fetch_full_contents_alloc(a.handle, a.eh, &a.contents));
  // The row would hold 0x90030000 - 0x30000 = 0x90000000, which is above 0x7fffffff and does not
  // fit a signed 32-bit offset.
  a.handle->target->data_put_64(0x30000 + 0x90000000ull, a.contents + 16 + 8);
  header();
  ASSERT_TRUE(_vexa_elf_size_eh_frame_hdr(link_->output, &link_->info));
  ASSERT_TRUE(_vexa_elf_emit_eh_frame(link_->output, &link_->info, a.eh, a.contents));
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_elf_emit_eh_frame_hdr(link_->output, &link_->info));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_EQ(link_->messages, std::vector<std::string>{".eh_frame_hdr entry overflow"});
  // The header is written all the same.
  EXPECT_EQ(stored()[".eh_frame_hdr"].size(), 20u);
}

TEST_F(EhFrame, UnconvertibleEncodingsWarnTenTimesThenOnce) {
  // A CIE whose FDEs use the aligned encoding, and twelve FDEs for f.
  std::string s = ".text\nf:\n ret\n.section .eh_frame,\"a\",@progbits\n";
  s += ".4byte 16\n.4byte 0\n.byte 1\n.asciz \"zR\"\n.byte 1,0x7c,1,1,0x50\n.byte 0x0c,2,0\n";
  // The CIE takes 20 bytes and an FDE 28, so FDE k has its CIE pointer at 20 + 28 * k + 4; that
  // number is also the distance back to the CIE at 0.
  for (int k = 0; k < 12; ++k)
    s += ".4byte 24\n.4byte " + std::to_string(24 + 28 * k) + "\n.8byte f\n.8byte 4\n.byte 0,0,0,0\n";
  ASSERT_TRUE(assemble("a.o", s));
  link_->info.output_kind = LINK_OUTPUT_SHARED;
  Input &a = open("a.o");
  parse(a);
  ASSERT_EQ(a.eh->info_kind, SECTION_INFO_EH_FRAME);
  hdr().u.dwarf.table_wanted = 1;
  prune(a);
  EXPECT_EQ(hdr().u.dwarf.table_wanted, 0u);
  // Twelve FDEs give ten single warnings and one closing line for the eleventh; the twelfth adds
  // nothing.
  std::vector<std::string> expected(10, "FDE encoding in a.o(.eh_frame) prevents .eh_frame_hdr table being created");
  expected.push_back("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
  EXPECT_EQ(link_->messages, expected);
}

TEST_F(EhFrame, TheHeaderIsDroppedWithoutFramesToIndex) {
  // Only a terminator in .eh_frame: the search-table header goes, and so does a compact one
  // without .eh_frame_entry inputs.
  ASSERT_TRUE(assemble("t.o", ".section .eh_frame,\"a\",@progbits\n.4byte 0,0\n"));
  Input &t = open("t.o");
  ASSERT_NE(t.eh, nullptr);
  vexa *linker = link_->input("linker");
  for (unsigned kind : {1u, 2u}) {
    link_->info.eh_frame_hdr_kind = kind;
    vexa_section *hdr_section = link_->section(linker, kind == 1 ? ".eh_frame_hdr" : ".hdr2");
    hdr_section->out_section = out_hdr_;
    // Cleared so that the check below proves the call itself set the flag.
    hdr_section->flags &= ~EXCLUDE;
    hdr().hdr_section = hdr_section;
    EXPECT_TRUE(_vexa_elf_keep_or_drop_eh_frame_hdr(&link_->info));
    EXPECT_EQ(hdr().hdr_section, nullptr);
    EXPECT_NE(hdr_section->flags & EXCLUDE, 0u);
    // With hdr_section reset to null there is nothing to size, and the call says so by returning
    // false.
    EXPECT_FALSE(_vexa_elf_size_eh_frame_hdr(link_->output, &link_->info));
  }
}

TEST_F(EhFrame, TheCompactFormNeedsABackEndThatHasIt) {
  ASSERT_TRUE(assemble("e.o", ".text\nf:\n ret\n.section .eh_frame_entry,\"a\",@progbits\n.4byte f - .\n.4byte 0\n"));
  link_->info.eh_frame_hdr_kind = 2;
  Input &e = open("e.o", ".eh_frame_entry");
  ASSERT_FALSE(e.relocs.empty());
  // Entries of the compact form are rows of the header, so their section goes to the header's
  // output section.
  e.eh->out_section = out_hdr_;
  ASSERT_TRUE(_vexa_elf_register_eh_frame_entry(&link_->info, e.eh, &e.cursor));
  EXPECT_EQ(e.eh->info_kind, SECTION_INFO_EH_FRAME_ENTRY);
  EXPECT_EQ(hdr().is_compact, 1u);
  EXPECT_EQ(hdr().rows_used, 1u);
  ASSERT_TRUE(_vexa_elf_sort_eh_frame_entries(&link_->info));
  EXPECT_EQ(e.eh->raw_size, 8u);
  // Sorting enlarges the last section, here the only one, by 8 bytes, the size of one more row.
  EXPECT_EQ(e.eh->size, 16u);
  // RISC-V has neither a compact unwind encoding nor a no-unwind opcode.
  ASSERT_TRUE(vexa_fetch_full_contents_alloc(e.handle, e.eh, &e.contents));
  e.eh->offset_in_output = 8;
  e.text->offset_in_output = 0;
  // The row's code offset, as relocation would leave it: f at 0x10000 from the row at 0x30008.
  e.handle->target->data_put_32(0x10000 - 0x30008, e.contents);
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_elf_emit_eh_frame_entry(link_->output, &link_->info, e.eh, e.contents));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  vexa *linker = link_->input("linker");
  vexa_section *hdr_section = link_->section(linker, ".eh_frame_hdr");
  hdr_section->out_section = out_hdr_;
  hdr_section->size = 8;
  hdr().hdr_section = hdr_section;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_elf_emit_eh_frame_hdr(link_->output, &link_->info));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  // The compact form's array is released here, and u is cleared so that TearDown does not take
  // what it holds for the search table's pointers.
  std::free(hdr().u.compact.entry_sections);
  std::memset(&hdr().u, 0, sizeof hdr().u);
}

TEST(EhFrameReaders, PointerSizesAndInstructions) {
  EXPECT_EQ(_vexa_eh_pointer_size(DW_EH_PE_omit, 8), 0u);
  EXPECT_EQ(_vexa_eh_pointer_size(0x00, 8), 8u);
  // The low three bits choose the size: 3 in 0x1b gives 4, 4 in 0x0c gives 8 even with 4-byte
  // addresses, and 2 in 0x12 gives 2. A zero encoding falls back to the address size, and unusable
  // ones give 0.
  EXPECT_EQ(_vexa_eh_pointer_size(0x1b, 8), 4u);
  EXPECT_EQ(_vexa_eh_pointer_size(0x0c, 4), 8u);
  EXPECT_EQ(_vexa_eh_pointer_size(0x12, 4), 2u);
  EXPECT_EQ(_vexa_eh_pointer_size(0x05, 4), 0u);
  EXPECT_EQ(_vexa_eh_pointer_size(0x60, 4), 0u);
  // Instructions of 3, 1, 5 and 4 bytes, then one that is refused, so the cursor stops at 3, 4, 9
  // and 13. The 5-byte one is an opcode and an address of the width passed as 4; the next carries
  // its own length byte, 2.
  const uint8_t insns[] = {0x0c, 0x02, 0x00, 0x42, 0x01, 1, 2, 3, 4, 0x0f, 0x02, 0xaa, 0xbb, 0x3f};
  const uint8_t *p = insns, *end = insns + sizeof insns;
  EXPECT_TRUE(_vexa_elf_skip_cfa_insn(&p, end, 4));
  EXPECT_EQ(p, insns + 3);
  EXPECT_TRUE(_vexa_elf_skip_cfa_insn(&p, end, 4));
  EXPECT_TRUE(_vexa_elf_skip_cfa_insn(&p, end, 4));
  EXPECT_EQ(p, insns + 9);
  EXPECT_TRUE(_vexa_elf_skip_cfa_insn(&p, end, 4));
  EXPECT_EQ(p, insns + 13);
  EXPECT_FALSE(_vexa_elf_skip_cfa_insn(&p, end, 4));
  const uint8_t cut[] = {0x01, 1, 2};
  p = cut;
  EXPECT_FALSE(_vexa_elf_skip_cfa_insn(&p, cut + 3, 4));
  // An operand cut short fails with the cursor at the end of the buffer and not past it: two of
  // the four address bytes are there.
  EXPECT_EQ(p, cut + 3);
}

}  // namespace
