// The relocation pass of one input section in the final RISC-V link: symbols
// resolved, GOT entries and dynamic relocations made on first use, pc-relative
// low parts paired with their high parts after the last record, and every
// failure reported once while the other fields are still written.
#include <vexa/riscv/riscv-link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <vexa/elf/elf-dynreloc.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "riscv/riscv-link-internal.h"

using namespace riscv_link_internal;

namespace {

// A low part waiting for its high part until the section's last record.
struct pcrel_lo_part {
  const reloc_howto *howto;
  const elf_reloc_entry *reloc;
  uint64_t address;  // of the high part's instruction
  unsigned width;    // of the field, field_bytes of the row
};

// The pc-relative high parts of one section's relocation pass, by the address
// of their instruction, and its low parts. A big section meets tens of
// thousands of each: the entries lie in arrays, the high parts found through an
// open-addressed index of them, where an allocation per entry and a table of
// pointers to them cost more than the relocations themselves. The arrays serve
// one section after another (`clear` keeps their memory).
class pcrel_parts {
public:
  const riscv_pcrel_hi_entry *find_hi(uint64_t address) const {
    if (hi_.empty()) return nullptr;
    for (size_t i = slot_of(address);; i = (i + 1) & (slots_.size() - 1)) {
      const uint32_t at = slots_[i];
      if (at == 0) return nullptr;
      if (hi_[at - 1].address == address) return &hi_[at - 1];
    }
  }

  // Records a high part (the first at an address stays); false when no memory is left.
  bool record_hi(uint64_t address, uint64_t value, bool absolute) {
    if (find_hi(address) != nullptr) return true;
    try {
      if ((hi_.size() + 1) * 2 > slots_.size()) grow();
      hi_.push_back({address, riscv_pcrel_hi_stored_value(address, value, absolute)});
    } catch (const std::bad_alloc &) {
      return false;
    }
    place(static_cast<uint32_t>(hi_.size()));
    return true;
  }

  bool add_lo(const pcrel_lo_part &lo) {
    try {
      lo_.push_back(lo);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }
  // Newest first.
  template <typename Visit> void visit_lo(Visit visit) const {
    for (size_t i = lo_.size(); i > 0; i--) visit(lo_[i - 1]);
  }

  // Empty again: only the slots of the entries are cleared, so that a small section
  // after a big one pays for its own entries alone. Newest first: the slots an
  // entry's probe passed were taken by older entries, which are still in place.
  void clear() {
    for (size_t at = hi_.size(); at > 0; at--) {
      size_t i = slot_of(hi_[at - 1].address);
      while (slots_[i] != at) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = 0;
    }
    hi_.clear();
    lo_.clear();
  }

private:
  size_t slot_of(uint64_t address) const {
    return static_cast<size_t>((address * 0x9e3779b97f4a7c15ull) >> 32) & (slots_.size() - 1);
  }
  void place(uint32_t at) {
    size_t i = slot_of(hi_[at - 1].address);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = at;
  }
  void grow() {
    std::vector<uint32_t> bigger(slots_.empty() ? 64 : slots_.size() * 2, 0);
    slots_.swap(bigger);
    for (uint32_t at = 1; at <= hi_.size(); at++) place(at);
  }

  std::vector<riscv_pcrel_hi_entry> hi_;
  std::vector<uint32_t> slots_;  // 1 + the index of an entry; 0 for none
  std::vector<pcrel_lo_part> lo_;
};

} // namespace

struct riscv_pcrel_scratch {
  pcrel_parts parts;
};

void riscv_release_pcrel_scratch(riscv_link_table *table) {
  if (table == nullptr) return;
  delete table->pcrel_scratch;
  table->pcrel_scratch = nullptr;
}

namespace {

// The tables of the relocation pass: those kept with the link's table, emptied, or
// `local` without one.
pcrel_parts &pcrel_parts_for(riscv_link_table *table, pcrel_parts &local) {
  if (table == nullptr) return local;
  if (table->pcrel_scratch == nullptr) {
    table->pcrel_scratch = new (std::nothrow) riscv_pcrel_scratch;
    if (table->pcrel_scratch == nullptr) return local;
  }
  table->pcrel_scratch->parts.clear();
  return table->pcrel_scratch->parts;
}

// A relocation that cannot be applied, which only a damaged input has: named by its file,
// section, offset and type, and failing the link.
void report_placed(const vexa_link_callbacks *cb, vexa *input, vexa_section *section, uint64_t offset,
                   const reloc_howto *howto, const char *problem) {
  if (cb == nullptr || cb->error_message == nullptr) return;
  const char *type = howto != nullptr && howto->reloc_name != nullptr ? howto->reloc_name : "of an unknown type";
  cb->error_message("%X%H: error: relocation %s %s\n", input, section, offset, type, problem);
}

// The markers that touch no bytes of their section, one bit each: every one of them
// has a type number below 64.
constexpr uint64_t marker_bit(uint64_t type) { return uint64_t{1} << type; }
constexpr uint64_t kMarkerTypes = marker_bit(R_RISCV_NONE) | marker_bit(R_RISCV_RELAX) |
                                  marker_bit(R_RISCV_TPREL_ADD) | marker_bit(R_RISCV_COPY) |
                                  marker_bit(R_RISCV_JUMP_SLOT) | marker_bit(R_RISCV_RELATIVE) |
                                  marker_bit(R_RISCV_ALIGN);
static_assert(R_RISCV_NONE < 64 && R_RISCV_RELAX < 64 && R_RISCV_TPREL_ADD < 64 && R_RISCV_COPY < 64 &&
              R_RISCV_JUMP_SLOT < 64 && R_RISCV_RELATIVE < 64 && R_RISCV_ALIGN < 64);

// Whether a high part is recorded for the instruction at this address already: a second
// one there cannot be paired, and is reported with its place.
bool hi_part_recorded(const pcrel_parts &tables, uint64_t address) { return tables.find_hi(address) != nullptr; }
constexpr char kSecondHighPart[] = "names an instruction that has a high part already";

// What the relocation pass needs of a record's type before its symbol, in one entry by
// type: the row, how far its field reaches and how wide the field is, where each record
// would otherwise read them out of the row's bit fields and masks again.
enum class type_pass : uint8_t {
  apply,   // a row to carry out
  skip,    // passed over: the vtable types, empty rows
  no_row,  // no row: reported by number
  marker,  // touches nothing and does nothing in the final link (the symbol is still resolved)
};
// How the short walk of the final link carries out a record of the type, once its symbol
// is found to be a plain definition: `none` leaves every record of the type to the full walk.
enum class quick_kind : uint8_t {
  none,
  marker,  // nothing to do
  plain,   // the value as it is
  add,     // the field's value plus the symbol's
  sub,     // the field's value less the symbol's
  call,    // through the PLT entry in a shared object or a position-independent program
  plt32,   // through the PLT entry where the function has one
  word,    // a word that may need a dynamic record
  // A pc-relative high or low part: its symbol is found by the short walk, the rest is
  // left to pcrel_record.
  pcrel_hi,
  pcrel_lo,
};
struct type_facts {
  const reloc_howto *howto;
  type_pass pass;
  quick_kind quick;
  uint8_t reach;  // bytes that must lie in the section; 0 for a marker that lies anywhere
  uint8_t width;  // field_bytes of the row
};
// Types from 63 up share the last entry: none of them has a row.
constexpr uint32_t kTypeFactsCount = 64;
static_assert(RISCV_HOWTO_COUNT < kTypeFactsCount);

struct type_facts_table {
  type_facts facts[kTypeFactsCount];
  type_facts_table() {
    for (uint32_t type = 0; type < kTypeFactsCount; type++) {
      type_facts &f = facts[type];
      f.howto = riscv_howto_row(type);
      f.quick = quick_kind::none;
      f.reach = 1;
      f.width = 0;
      if (type == R_RISCV_GNU_VTINHERIT || type == R_RISCV_GNU_VTENTRY) {
        f.pass = type_pass::skip;
      } else if (f.howto == nullptr) {
        f.pass = type_pass::no_row;
      } else if (f.howto->reloc_name == nullptr) {
        f.pass = type_pass::skip;
      } else {
        const bool quiet = type == R_RISCV_NONE || type == R_RISCV_RELAX || type == R_RISCV_TPREL_ADD ||
                           type == R_RISCV_COPY || type == R_RISCV_JUMP_SLOT || type == R_RISCV_RELATIVE;
        f.pass = quiet ? type_pass::marker : type_pass::apply;
        f.quick = quiet ? quick_kind::marker : quick_of(type);
        f.width = static_cast<uint8_t>(field_bytes(f.howto));
        f.reach = ((kMarkerTypes >> type) & 1) != 0 ? 0 : f.width == 0 ? 1 : f.width;
      }
    }
  }

  // As the cases of the full walk treat the type for a defined symbol.
  static quick_kind quick_of(uint32_t type) {
    switch (type) {
    case R_RISCV_HI20:
    case R_RISCV_BRANCH:
    case R_RISCV_RVC_BRANCH:
    case R_RISCV_RVC_LUI:
    case R_RISCV_LO12_I:
    case R_RISCV_LO12_S:
    case R_RISCV_SET6:
    case R_RISCV_SET8:
    case R_RISCV_SET16:
    case R_RISCV_SET32:
    case R_RISCV_32_PCREL:
      return quick_kind::plain;
    case R_RISCV_ADD8:
    case R_RISCV_ADD16:
    case R_RISCV_ADD32:
    case R_RISCV_ADD64:
      return quick_kind::add;
    case R_RISCV_SUB6:
    case R_RISCV_SUB8:
    case R_RISCV_SUB16:
    case R_RISCV_SUB32:
    case R_RISCV_SUB64:
      return quick_kind::sub;
    case R_RISCV_CALL:
    case R_RISCV_CALL_PLT:
    case R_RISCV_JAL:
    case R_RISCV_RVC_JUMP:
      return quick_kind::call;
    case R_RISCV_PLT32:
      return quick_kind::plt32;
    case R_RISCV_32:
    case R_RISCV_64:
      return quick_kind::word;
    case R_RISCV_PCREL_HI20:
      return quick_kind::pcrel_hi;
    case R_RISCV_PCREL_LO12_I:
    case R_RISCV_PCREL_LO12_S:
      return quick_kind::pcrel_lo;
    default:
      return quick_kind::none;
    }
  }
};

const type_facts *type_facts_by_type() {
  static const type_facts_table table;
  return table.facts;
}

// Whether the field of a record lies wholly in its section, its reach taken from the
// table and the section's limit (std::max of its size and raw size) from the caller.
inline bool reach_in_section(uint64_t limit, uint64_t offset, uint64_t reach) {
  return reach == 0 || (offset <= limit && reach <= limit - offset);
}

// Whether resolving symbol 0 of an input changes nothing and reports nothing: the null
// symbol that nearly every marker names. A damaged file may give it a section, and then
// the record goes the full way.
bool null_symbol_quiet(const elf_sym_entry *local_syms, vexa_section **local_sections, uint64_t local_count,
                       bool relocatable) {
  if (local_count == 0 || local_syms == nullptr) return true;
  const vexa_section *sec = local_sections != nullptr ? local_sections[0] : nullptr;
  if (sec == nullptr) return true;
  if (sec->out_section == nullptr) return vexa_is_abs_section(sec);
  if (!vexa_is_abs_section(sec) && vexa_is_abs_section(sec->out_section)) return false;
  // The value of a section symbol of merged strings moves the record.
  return relocatable || (sec->flags & MERGEABLE) == 0 || elf_st_type(local_syms[0].st_info) != STT_SECTION ||
         sec->info_kind != SECTION_INFO_MERGE;
}


} // namespace

namespace {

// What step 9 reports for a record: a constant format with up to two texts.
struct pending_message {
  const char *format = nullptr;
  const char *first = nullptr;
  const char *second = nullptr;
};

struct relocate_context {
  vexa *output;
  vexa_link_info *info;
  vexa *input;
  vexa_section *section;
  unsigned char *contents;
  riscv_link_table *table;
  bool is64;
  bool pic;
  // A dynamic relocation or a GOT entry did not fit its section (reported; the link fails).
  bool record_lost = false;
};

uint64_t make_r_info(const relocate_context &c, uint64_t sym, uint64_t type) {
  return c.is64 ? (sym << 32 | type) : (sym << 8 | (type & 0xff));
}

uint64_t tls_start(const relocate_context &c) {
  vexa_section *tls = c.table != nullptr ? c.table->elf.tls_section : nullptr;
  return tls != nullptr ? tls->address : 0;
}
uint64_t tpoff(const relocate_context &c, uint64_t address) {
  if (c.table == nullptr || c.table->elf.tls_section == nullptr) return 0;
  return address - tls_start(c);
}
uint64_t dtpoff(const relocate_context &c, uint64_t address) {
  if (c.table == nullptr || c.table->elf.tls_section == nullptr) return 0;
  return address - tls_start(c) - 0x800;
}

uint64_t section_address(const vexa_section *section) { return section != nullptr ? output_address(section) : 0; }

// The one relocation header of a section: RELA when it has one, else REL.
elf_section_header *single_reloc_header(vexa_section *section) {
  elf_section_data *data = elf_section_data_of(section);
  if (data == nullptr) return nullptr;
  return data->rela.hdr != nullptr ? data->rela.hdr : data->rel.hdr;
}

void emit_rela(relocate_context &c, vexa_section *reloc_section, elf_reloc_entry record) {
  if (!_vexa_elf_append_rela(c.output, reloc_section, &record)) c.record_lost = true;
}

void put_got_word(relocate_context &c, uint64_t offset, uint64_t value) {
  vexa_section *got = c.table->elf.got_section;
  const unsigned word = c.is64 ? 8 : 4;
  if (got == nullptr || got->contents == nullptr || offset > got->size || word > got->size - offset) {
    // A script can place the GOT where its contents are not kept (inside .eh_frame, say):
    // the entry has nowhere to go, and the link fails naming the section that needs it.
    if (!c.record_lost)
      _vexa_report_error("%pB(%pA): no room for a GOT entry at offset %#llx of %s", c.input, c.section,
                         static_cast<unsigned long long>(offset), got != nullptr ? got->name : ".got");
    c.record_lost = true;
    return;
  }
  if (c.is64)
    c.output->target->data_put_64(value, got->contents + offset);
  else
    c.output->target->data_put_32(value, got->contents + offset);
}

bool will_complete_dynamic(bool dynamic_made, bool pic, const elf_link_entry *entry) {
  return dynamic_made && (pic || !entry->made_local) && (entry->dynamic_index != -1 || entry->made_local);
}

} // namespace

namespace {

// What the check of a relocatable link does with a record, by its type: the bytes its
// field reaches (at least one), 0 for a marker that touches no bytes (it lies anywhere),
// kSkipped for a type that is passed over, kFullPass for one the full pass reports. The
// final link reads the same table to check the records itself as it carries them.
constexpr uint8_t kSkipped = ELF_RELOCATABLE_TYPE_SKIPPED;
constexpr uint8_t kFullPass = ELF_RELOCATABLE_TYPE_FULL;
struct relocatable_widths {
  uint8_t bytes[64];
  relocatable_widths() {
    for (uint32_t type = 0; type < 64; type++) {
      // As in the full pass: the two vtable types are passed over before their row is looked up.
      const reloc_howto *howto = riscv_howto_row(type);
      if (type == R_RISCV_GNU_VTINHERIT || type == R_RISCV_GNU_VTENTRY) {
        bytes[type] = kSkipped;
      } else if (howto == nullptr) {
        bytes[type] = kFullPass;
      } else if (howto->reloc_name == nullptr) {
        bytes[type] = kSkipped;
      } else if (((kMarkerTypes >> type) & 1) != 0) {
        bytes[type] = 0;
      } else {
        const unsigned width = field_bytes(howto);
        bytes[type] = static_cast<uint8_t>(width == 0 ? 1 : width);
      }
    }
  }
};

// The records of a relocatable link are copied, not applied: each is only checked, its
// type known, its symbol index in range, its field within the section. This walk does
// that for the records whose symbol stays with the output, which are nearly all, and
// stops at the first that needs more (a dropped section's symbol, a damaged record),
// giving its index: the full walk goes on from there, in the state it starts with,
// since checking a record changes nothing that walk keeps.
uint64_t check_relocatable_records(vexa *input, vexa_section *section, const elf_reloc_entry *relocs, uint64_t count,
                                   bool is64, uint64_t local_count, uint64_t symbol_count, bool have_local_syms,
                                   vexa_section **local_sections, elf_link_entry **hashes,
                                   const vexa_link_callbacks *cb) {
  const uint8_t *widths = riscv_relocatable_record_widths();
  const uint64_t limit = std::max(section->size, section->raw_size);
  for (uint64_t i = 0; i < count; i++) {
    const elf_reloc_entry *rel = &relocs[i];
    const uint64_t r_type = riscv_record_type(is64, rel->r_info);
    const uint64_t r_symndx = riscv_record_symbol(is64, rel->r_info);
    if (r_type >= 64) return i;
    const unsigned bytes = widths[r_type];
    if (bytes == kSkipped) continue;
    if (bytes == kFullPass) return i;
    if (r_symndx != 0 && (r_symndx >= symbol_count || (r_symndx < local_count && !have_local_syms))) return i;
    if (r_symndx == 0 && (local_count == 0 || !have_local_syms)) {
      // No symbol.
    } else if (r_symndx < local_count) {
      const vexa_section *sec = local_sections != nullptr ? local_sections[r_symndx] : nullptr;
      if (sec != nullptr && !vexa_is_abs_section(sec) &&
          (sec->out_section == nullptr || vexa_is_abs_section(sec->out_section)))
        return i;
    } else {
      if (hashes == nullptr) return i;
      elf_link_entry *entry = hashes[r_symndx - local_count];
      if (entry != nullptr) entry = elf_link_real_entry(entry);
      if (entry == nullptr) return i;
      const vexa_link_symbol_state state = entry->base.state;
      if (state == LINK_DEFINED || state == LINK_DEFINED_WEAK) {
        const vexa_section *sec = entry->base.u.def.section;
        if (sec != nullptr && sec->out_section != nullptr && !vexa_is_abs_section(sec) &&
            vexa_is_abs_section(sec->out_section))
          return i;
      }
    }
    if (bytes != 0 && !(rel->r_offset <= limit && bytes <= limit - rel->r_offset))
      report_placed(cb, input, section, rel->r_offset, riscv_howto_row(static_cast<uint32_t>(r_type)),
                    "lies outside its section");
  }
  return count;
}

} // namespace

const uint8_t *riscv_relocatable_record_widths() {
  static const relocatable_widths widths;
  return widths.bytes;
}

namespace {

// The value a SET_ULEB128 left for the SUB_ULEB128 that follows it at the
// same place; discarded when the SET's symbol went with a dropped section
// (its field is then zero already, and the SUB leaves it so unless its own
// symbol lies in that same dropped section: `value` and `section` then hold
// the SET's place inside that section).
struct uleb_set_state {
  bool valid = false;
  bool discarded = false;
  uint64_t offset = 0;
  uint64_t value = 0;
  const vexa_section *section = nullptr;
};

// One section's relocation pass: what is the same for all of its records, and what a
// record leaves for those after it.
struct section_pass {
  relocate_context &c;
  vexa *output;
  vexa_link_info *info;
  vexa *input;
  vexa_section *input_section;
  unsigned char *contents;
  elf_reloc_entry *relocs;
  uint64_t count;
  elf_sym_entry *local_syms;
  vexa_section **local_sections;
  elf_file_data *fd;
  elf_section_header *symtab;
  uint64_t local_count;
  elf_link_entry **hashes;
  const vexa_link_callbacks *cb;
  pcrel_parts &pcrel;
  const type_facts *facts_by_type;
  uint64_t own_address;
  // Good symbol indexes are 0 and those from `first_good` up to the symbol count: the
  // locals only when they are at hand.
  uint64_t first_good;
  uint64_t good_span;
  // std::max of the section's size and raw size: no record changes them.
  uint64_t limit;
  bool relocatable;
  bool input_is_64;
  bool is64;
  bool pic;
  // A marker naming symbol 0 is done once its type is known, when that symbol resolves
  // quietly.
  bool markers_quiet;
  bool bad_index_seen = false;
  uleb_set_state uleb_set;
  std::vector<char> removed;
  uint64_t removed_count = 0;
};

// What the walk of a record leaves the pass to do: go on, or give up on the section.
enum class record_step { next, abort };

// The messages of a record whose relocation failed, or that has one to give.
[[gnu::noinline]] void report_record(const section_pass &p, const elf_reloc_entry *rel, const reloc_howto *howto,
                                     elf_link_entry *entry, elf_sym_entry *sym, vexa_section *sec,
                                     vexa_reloc_status status, pending_message message) {
  vexa_link_info *info = p.info;
  vexa *input = p.input;
  vexa_section *input_section = p.input_section;
  elf_section_header *symtab = p.symtab;
  const vexa_link_callbacks *cb = p.cb;
  // A local symbol's name is read only for a message about it.
  const char *name = entry != nullptr ? entry->base.root.key : nullptr;
  auto shown_name = [&]() -> const char * {
    if (name != nullptr) return name;
    const char *text = vexa_elf_symbol_name_text(input, symtab, sym, sec);
    return text == nullptr || *text == '\0' ? (sec != nullptr ? sec->name : "") : text;
  };

  // Messages name a library's symbol as the reference does.
  std::string name_storage;
  if (status != RELOC_OK && entry != nullptr) {
    const char *shown = reference_name(entry, name_storage);
    if (message.second == name) message.second = shown;
    name = shown;
  }

  switch (status) {
  case RELOC_OK:
    break;
  case RELOC_OVERFLOW:
    if (cb != nullptr && cb->reloc_overflow != nullptr)
      cb->reloc_overflow(info, entry != nullptr ? &entry->base : nullptr, shown_name(), howto->reloc_name, 0, input,
                         input_section, rel->r_offset);
    break;
  case RELOC_UNDEFINED:
    if (cb != nullptr && cb->undefined_reference != nullptr)
      cb->undefined_reference(info, shown_name(), input, input_section, rel->r_offset, true);
    break;
  case RELOC_DANGEROUS:
    if (cb != nullptr && cb->dangerous_reloc != nullptr)
      cb->dangerous_reloc(info, message.format != nullptr ? message.format : "dangerous relocation error", input,
                          input_section, rel->r_offset);
    message.format = nullptr;
    break;
  case RELOC_OUT_OF_RANGE:
    // A damaged input: name the file, the section, the place and the type.
    if (message.format == nullptr) report_placed(cb, input, input_section, rel->r_offset, howto, "lies outside its section");
    break;
  case RELOC_NOT_SUPPORTED:
    if (message.format == nullptr) report_placed(cb, input, input_section, rel->r_offset, howto, "cannot be applied");
    break;
  default:
    message.format = "%X%P: internal error: unknown error\n";
    break;
  }
  if (message.format != nullptr && cb != nullptr && cb->error_message != nullptr)
    cb->error_message(message.format, message.first, message.second);
}

// A pc-relative high part (a PCREL_HI20, or a GOT_HI20 once its value is the GOT entry's
// address) recorded for its low parts, which want `hi_value`. In a 64-bit program an
// absolute target makes the pair absolute, and the record another type: `r_type`, `howto`
// and `width` follow it.
[[gnu::always_inline]] inline vexa_reloc_status note_pcrel_hi(section_pass &p, elf_reloc_entry *rel, uint64_t pc, uint64_t hi_value,
                                uint64_t *r_type, const reloc_howto **howto, unsigned *width) {
  bool absolute = false;
  if (p.is64 && !p.pic) {
    if (!site_in_section(p.input_section, rel->r_offset, 4)) return RELOC_OUT_OF_RANGE;
    absolute = riscv_zero_pcrel_hi_reloc(rel, p.info, pc, hi_value, p.contents, *howto, p.input);
  }
  *r_type = riscv_record_type(p.is64, rel->r_info);
  *howto = *r_type < RISCV_HOWTO_COUNT ? &riscv_howto_table[*r_type] : nullptr;
  if (*howto == nullptr || (*howto)->reloc_name == nullptr) return RELOC_NOT_SUPPORTED;
  // The record may have become another type, which is applied with its own width.
  *width = field_bytes(*howto);
  return p.pcrel.record_hi(pc, hi_value, absolute) ? RELOC_OK : RELOC_OVERFLOW;
}

// A pc-relative low part kept until the end of the section's pass, where it meets its
// high part; its field is written then.
[[gnu::always_inline]] inline vexa_reloc_status note_pcrel_lo(section_pass &p, const elf_reloc_entry *rel, const reloc_howto *howto,
                                uint64_t relocation, unsigned width, const elf_link_entry *entry,
                                const elf_sym_entry *sym, pending_message *message) {
  const bool is_section_symbol =
      entry != nullptr ? entry->elf_type == STT_SECTION : sym != nullptr && elf_st_type(sym->st_info) == STT_SECTION;
  if (is_section_symbol && rel->r_addend != 0) {
    message->format = "%pcrel_lo section symbol with an addend";
    return RELOC_DANGEROUS;
  }
  return p.pcrel.add_lo({howto, rel, relocation, width}) ? RELOC_OK : RELOC_OVERFLOW;
}

// The full walk of record i, for every record the short walk of the loop does not
// finish.
[[gnu::noinline]] record_step relocate_record(section_pass &p, uint64_t i) {
  relocate_context &c = p.c;
  vexa *output = p.output;
  vexa_link_info *info = p.info;
  vexa *input = p.input;
  vexa_section *input_section = p.input_section;
  unsigned char *contents = p.contents;
  elf_reloc_entry *relocs = p.relocs;
  const uint64_t count = p.count;
  elf_sym_entry *local_syms = p.local_syms;
  vexa_section **local_sections = p.local_sections;
  elf_file_data *fd = p.fd;
  const uint64_t local_count = p.local_count;
  elf_link_entry **hashes = p.hashes;
  const vexa_link_callbacks *cb = p.cb;
  pcrel_parts &pcrel = p.pcrel;
  const type_facts *facts_by_type = p.facts_by_type;
  const uint64_t own_address = p.own_address;
  const uint64_t first_good = p.first_good;
  const uint64_t good_span = p.good_span;
  const uint64_t limit = p.limit;
  const bool relocatable = p.relocatable;
  const bool input_is_64 = p.input_is_64;
  const bool is64 = p.is64;
  const bool pic = p.pic;
  const bool markers_quiet = p.markers_quiet;
  bool &bad_index_seen = p.bad_index_seen;
  uleb_set_state &uleb_set = p.uleb_set;
  std::vector<char> &removed = p.removed;
  uint64_t &removed_count = p.removed_count;

  elf_reloc_entry *rel = &relocs[i];
  const uint64_t info_word = rel->r_info;
  uint64_t r_type = riscv_record_type(is64, info_word);
  const uint64_t r_symndx = riscv_record_symbol(is64, info_word);
  const type_facts &facts = facts_by_type[r_type < kTypeFactsCount ? r_type : kTypeFactsCount - 1];
  const reloc_howto *howto = facts.howto;
  if (facts.pass != type_pass::apply) {
    if (facts.pass == type_pass::skip) return record_step::next;
    if (facts.pass == type_pass::no_row) {
      // An unsupported type is reported by the lookup. Relaxation has carried out all its
      // deletions before sections are relocated, so a deletion marker met here came from a
      // file and is reported too. The type is reported by number; the record is left out,
      // so the output would be wrong.
      riscv_howto_for_type(input, static_cast<uint32_t>(r_type));
      report_placed(cb, input, input_section, rel->r_offset, nullptr, "cannot be applied");
      return record_step::next;
    }
    if (r_symndx == 0 && markers_quiet) return record_step::next;
  }
  unsigned width = facts.width;

  if (r_symndx != 0 && r_symndx - first_good >= good_span) {
    _vexa_report_error("%pB: bad symbol index: %d", input, static_cast<int>(r_symndx));
    bad_index_seen = true;
    return record_step::next;
  }

  elf_link_entry *entry = nullptr;
  elf_sym_entry *sym = nullptr;
  vexa_section *sec = nullptr;
  uint64_t relocation = 0;
  bool unresolved = false;
  bool discarded = false;
  bool undefined_weak = false;

  if (r_symndx == 0 && (local_count == 0 || local_syms == nullptr)) {
    // No symbol: the value is the addend alone.
  } else if (r_symndx < local_count) {
    sym = &local_syms[r_symndx];
    sec = local_sections != nullptr ? local_sections[r_symndx] : nullptr;
    if (sec != nullptr && sec->out_section != nullptr && !relocatable)
      relocation = vexa_elf_local_symbol_reloc_value(output, sym, &sec, rel);
    else if (sec == nullptr)
      relocation = sym->st_value;
    if (sec != nullptr && !vexa_is_abs_section(sec) &&
        (sec->out_section == nullptr || vexa_is_abs_section(sec->out_section)))
      discarded = true;
  } else {
    if (hashes == nullptr) return record_step::abort;
    entry = hashes[r_symndx - local_count];
    if (entry != nullptr && (input_section->flags & DEBUGGING) != 0 && info->wrapped_names != nullptr)
      entry = reinterpret_cast<elf_link_entry *>(vexa_link_find_unwrapped(info, input, &entry->base));
    if (entry != nullptr) entry = elf_link_real_entry(entry);
    if (entry == nullptr) {
      _vexa_report_error("%pB: bad symbol index: %d", input, static_cast<int>(r_symndx));
      bad_index_seen = true;
      return record_step::next;
    }
    const vexa_link_symbol_state state = entry->base.state;
    if (state == LINK_DEFINED || state == LINK_DEFINED_WEAK) {
      sec = entry->base.u.def.section;
      if (sec == nullptr || sec->out_section == nullptr) {
        unresolved = true;
      } else {
        relocation = entry->base.u.def.value + sec->offset_in_output + sec->out_section->address;
        if (!vexa_is_abs_section(sec) && vexa_is_abs_section(sec->out_section)) discarded = true;
      }
    } else if (state == LINK_UNDEFINED_WEAK) {
      undefined_weak = true;
    } else if (!relocatable) {
      // A link that ignores unresolved symbols in objects reports none of default
      // visibility; one that is not default is never resolved elsewhere, so it always
      // fails the link. The others fail it unless they are only to be warned about.
      const bool default_visibility = elf_entry_visibility(entry) == STV_DEFAULT;
      const bool error = info->warn_unresolved == 0 || !default_visibility;
      if (!(info->unresolved_in_objects == 1 && default_visibility) && cb != nullptr &&
          cb->undefined_reference != nullptr)
        cb->undefined_reference(info, entry->base.root.key, input, input_section, rel->r_offset, error);
    }
  }

  if (discarded) {
    if (r_type == R_RISCV_SET_ULEB128 || r_type == R_RISCV_SUB_ULEB128) {
      // A ULEB128 field keeps its width: zero in all of its bytes, so that
      // the numbers after it are still read where they are. A pair whose two
      // symbols lie in the same dropped section takes their distance inside
      // that section instead: the field keeps the length the dropped copy
      // had, as the constant fields beside it do, so a range in debugging
      // data whose start is a constant does not end before it starts.
      const uint64_t inside = (entry != nullptr ? entry->base.u.def.value : sym != nullptr ? sym->st_value : 0) +
                              static_cast<uint64_t>(rel->r_addend);
      uint64_t field = 0;
      if (r_type == R_RISCV_SUB_ULEB128 && uleb_set.valid && uleb_set.discarded &&
          uleb_set.offset == rel->r_offset && uleb_set.section == sec)
        field = uleb_set.value - inside;
      if (!relocatable && rel->r_offset < input_section->size) {
        unsigned char *place = contents + rel->r_offset;
        const unsigned width = uleb128_width(place, input_section->size - rel->r_offset);
        if (!write_padded_uleb128(place, width, field)) write_padded_uleb128(place, width, 0);
      }
      uleb_set.valid = r_type == R_RISCV_SET_ULEB128;
      uleb_set.discarded = true;
      uleb_set.offset = rel->r_offset;
      uleb_set.value = inside;
      uleb_set.section = sec;
    } else {
      _vexa_zero_reloc_field(howto, input, input_section, contents, rel->r_offset);
    }
    elf_section_header *out_hdr =
        input_section->out_section != nullptr ? single_reloc_header(input_section->out_section) : nullptr;
    if (relocatable && (input_section->flags & DEBUGGING) != 0 && out_hdr != nullptr &&
        out_hdr->sh_size > out_hdr->sh_entsize) {
      // The record leaves the output; later records close up once the
      // walk is over, so that removals cost one pass in all.
      out_hdr->sh_size -= out_hdr->sh_entsize;
      if (elf_section_header *in_hdr = single_reloc_header(input_section))
        if (in_hdr->sh_size >= in_hdr->sh_entsize) in_hdr->sh_size -= in_hdr->sh_entsize;
      if (removed.empty()) removed.assign(count, 0);
      removed[i] = 1;
      removed_count++;
      return record_step::next;
    }
    rel->r_info = 0;
    rel->r_addend = 0;
    return record_step::next;
  }
  if (relocatable) {
    // The record is copied, not applied; one whose field lies past its section would
    // pass a damaged file on as if it were sound.
    if (!reach_in_section(limit, rel->r_offset, facts.reach))
      report_placed(cb, input, input_section, rel->r_offset, howto, "lies outside its section");
    return record_step::next;
  }

  const uint64_t pc = own_address + rel->r_offset;

  vexa_reloc_status status = RELOC_OK;
  pending_message message;
  bool field_done = false;

  // Every field must lie in the section before anything is read or written
  // there, including the JALR of a CALL pair.
  if (!reach_in_section(limit, rel->r_offset, facts.reach)) status = RELOC_OUT_OF_RANGE;

  if (status == RELOC_OK) switch (r_type) {
  case R_RISCV_NONE:
  case R_RISCV_RELAX:
  case R_RISCV_TPREL_ADD:
  case R_RISCV_COPY:
  case R_RISCV_JUMP_SLOT:
  case R_RISCV_RELATIVE:
    return record_step::next;
  case R_RISCV_HI20:
  case R_RISCV_BRANCH:
  case R_RISCV_RVC_BRANCH:
  case R_RISCV_RVC_LUI:
  case R_RISCV_LO12_I:
  case R_RISCV_LO12_S:
  case R_RISCV_SET6:
  case R_RISCV_SET8:
  case R_RISCV_SET16:
  case R_RISCV_SET32:
  case R_RISCV_32_PCREL:
    break;
  case R_RISCV_PLT32:
    // Through the PLT entry where the function has one (a function of a shared library);
    // otherwise straight to the function.
    if (entry != nullptr && entry->plt_info.offset != ~uint64_t{0} && c.table != nullptr &&
        c.table->elf.plt_section != nullptr) {
      relocation = section_address(c.table->elf.plt_section) + entry->plt_info.offset;
      unresolved = false;
    }
    break;
  case R_RISCV_ADD8:
  case R_RISCV_ADD16:
  case R_RISCV_ADD32:
  case R_RISCV_ADD64:
    relocation = read_field(input, contents + rel->r_offset, width) + relocation;
    break;
  case R_RISCV_SUB6:
  case R_RISCV_SUB8:
  case R_RISCV_SUB16:
  case R_RISCV_SUB32:
  case R_RISCV_SUB64:
    relocation = read_field(input, contents + rel->r_offset, width) - relocation;
    break;
  case R_RISCV_SET_ULEB128: {
    // The pair is applied together, once relaxation has settled both
    // symbols: the SET only keeps its value for the SUB right after it.
    field_done = true;
    const elf_reloc_entry *next = i + 1 < count ? &relocs[i + 1] : nullptr;
    if (next == nullptr || riscv_record_type(is64, next->r_info) != R_RISCV_SUB_ULEB128 ||
        next->r_offset != rel->r_offset) {
      status = RELOC_DANGEROUS;
      message.format = "R_RISCV_SET_ULEB128 without R_RISCV_SUB_ULEB128 at the same place";
      uleb_set.valid = false;
      break;
    }
    uleb_set.valid = true;
    uleb_set.discarded = false;
    uleb_set.offset = rel->r_offset;
    uleb_set.value = relocation + static_cast<uint64_t>(rel->r_addend);
    break;
  }
  case R_RISCV_SUB_ULEB128: {
    // The difference goes into the field at the width the assembler gave
    // it; a value that needs more bytes is an overflow.
    field_done = true;
    if (!uleb_set.valid || uleb_set.offset != rel->r_offset) {
      status = RELOC_DANGEROUS;
      message.format = "R_RISCV_SUB_ULEB128 without R_RISCV_SET_ULEB128 at the same place";
      break;
    }
    uleb_set.valid = false;
    if (uleb_set.discarded) break;
    unsigned char *place = contents + rel->r_offset;
    const unsigned width = uleb128_width(place, input_section->size - rel->r_offset);
    const uint64_t difference = uleb_set.value - relocation - static_cast<uint64_t>(rel->r_addend);
    if (width == 0)
      status = RELOC_OUT_OF_RANGE;
    else if (!write_padded_uleb128(place, width, difference))
      status = RELOC_OVERFLOW;
    break;
  }
  case R_RISCV_CALL:
  case R_RISCV_CALL_PLT:
  case R_RISCV_JAL:
  case R_RISCV_RVC_JUMP:
    if ((r_type == R_RISCV_CALL || r_type == R_RISCV_CALL_PLT) && undefined_weak && entry != nullptr &&
        (!pic || entry->plt_info.offset == ~uint64_t{0})) {
      // A call to an undefined weak function goes to 0 plus the addend: the
      // JALR takes x0 as its base and the pair's offset is the addend.
      if (!site_in_section(input_section, rel->r_offset + 4, 4)) {
        status = RELOC_OUT_OF_RANGE;
        break;
      }
      unsigned char *jalr = contents + rel->r_offset + 4;
      input->target->data_put_32(input->target->data_get_u32(jalr) & ~uint64_t{0x1f << 15}, jalr);
      relocation = pc;
    }
    if (pic && entry != nullptr && entry->plt_info.offset != ~uint64_t{0} && c.table != nullptr &&
        c.table->elf.plt_section != nullptr) {
      relocation = section_address(c.table->elf.plt_section) + entry->plt_info.offset;
      unresolved = false;
    }
    break;
  case R_RISCV_TPREL_HI20:
  case R_RISCV_TPREL_LO12_I:
  case R_RISCV_TPREL_LO12_S:
    relocation = tpoff(c, relocation);
    break;
  case R_RISCV_TLS_DTPREL32:
  case R_RISCV_TLS_DTPREL64:
    relocation = dtpoff(c, relocation);
    break;
  case R_RISCV_TPREL_I:
  case R_RISCV_TPREL_S: {
    relocation = tpoff(c, relocation);
    if (fits_signed12(relocation + static_cast<uint64_t>(rel->r_addend))) {
      unsigned char *place = contents + rel->r_offset;
      const uint64_t insn = input->target->data_get_u32(place);
      input->target->data_put_32((insn & ~uint64_t{0x1f << 15}) | (uint64_t{4} << 15), place);
    } else {
      status = RELOC_OVERFLOW;
    }
    break;
  }
  case R_RISCV_GPREL_I:
  case R_RISCV_GPREL_S: {
    const uint64_t gp = riscv_link_gp_address(info);
    unsigned char *place = contents + rel->r_offset;
    const uint64_t insn = input->target->data_get_u32(place) & ~uint64_t{0x1f << 15};
    const uint64_t x = relocation + static_cast<uint64_t>(rel->r_addend);
    if (fits_signed12(x)) {
      input->target->data_put_32(insn, place);
    } else if (fits_signed12(x - gp)) {
      rel->r_addend -= static_cast<int64_t>(gp);
      input->target->data_put_32(insn | (uint64_t{3} << 15), place);
    } else {
      status = RELOC_OVERFLOW;
    }
    break;
  }
  case R_RISCV_GOT_HI20:
  case R_RISCV_PCREL_HI20: {
    if (hi_part_recorded(pcrel, pc)) {
      report_placed(cb, input, input_section, rel->r_offset, howto, kSecondHighPart);
      return record_step::next;
    }
    if (r_type == R_RISCV_GOT_HI20) {
      vexa_section *got = c.table != nullptr ? c.table->elf.got_section : nullptr;
      uint64_t off = ~uint64_t{0};
      // The relocation scan gives GOT entries for the relocations of allocated sections
      // only: one in any other section (a debugging one) has none, and is reported below
      // with its place and type.
      if (got == nullptr) {
        status = RELOC_NOT_SUPPORTED;
        break;
      }
      if (entry != nullptr) {
        off = entry->got_info.offset;
        if (off == ~uint64_t{0}) {
          status = RELOC_NOT_SUPPORTED;
          break;
        }
        const bool dyn = c.table->elf.dynamic_sections_made != 0;
        if (!dyn || !will_complete_dynamic(dyn, pic, entry) ||
            (pic && vexa_elf_symbol_binds_locally(entry, info, false))) {
          if ((off & 1) == 0) {
            put_got_word(c, off, relocation);
            entry->got_info.offset |= 1;
          }
        } else {
          unresolved = false;
        }
      } else {
        auto *local_got = static_cast<uint64_t *>(fd->local_got);
        // No GOT slots for the input's locals (a damaged symbol index): reported below with the
        // place and the type.
        if (local_got == nullptr) {
          status = RELOC_NOT_SUPPORTED;
          break;
        }
        off = local_got[r_symndx];
        if (off == ~uint64_t{0}) {
          status = RELOC_NOT_SUPPORTED;
          break;
        }
        if ((off & 1) == 0) {
          if (pic) {
            VEXA_ASSERT(c.table->elf.got_reloc_section != nullptr);
            elf_reloc_entry record{section_address(got) + off, make_r_info(c, 0, R_RISCV_RELATIVE),
                                   static_cast<int64_t>(relocation)};
            emit_rela(c, c.table->elf.got_reloc_section, record);
            put_got_word(c, off, 0);
          } else {
            put_got_word(c, off, relocation);
          }
          local_got[r_symndx] |= 1;
        }
      }
      relocation = section_address(got) + (off & ~uint64_t{1});
    }
    // The value the low part needs: the GOT entry, or the target with its addend.
    const uint64_t hi_value =
        r_type == R_RISCV_PCREL_HI20 ? relocation + static_cast<uint64_t>(rel->r_addend) : relocation;
    status = note_pcrel_hi(p, rel, pc, hi_value, &r_type, &howto, &width);
    break;
  }
  case R_RISCV_PCREL_LO12_I:
  case R_RISCV_PCREL_LO12_S:
    status = note_pcrel_lo(p, rel, howto, relocation, width, entry, sym, &message);
    field_done = true;
    break;
  case R_RISCV_TLS_GOT_HI20:
  case R_RISCV_TLS_GD_HI20: {
    if (hi_part_recorded(pcrel, pc)) {
      report_placed(cb, input, input_section, rel->r_offset, howto, kSecondHighPart);
      return record_step::next;
    }
    vexa_section *got = c.table != nullptr ? c.table->elf.got_section : nullptr;
    // As for GOT_HI20: without an entry from the scan the record is reported below.
    if (got == nullptr) {
      status = RELOC_NOT_SUPPORTED;
      break;
    }
    const uint64_t word = is64 ? 8 : 4;
    uint64_t *stored = nullptr;
    uint8_t kind = 0;
    if (entry != nullptr) {
      stored = &entry->got_info.offset;
      kind = reinterpret_cast<riscv_link_entry *>(entry)->got_kind;
    } else {
      auto *local_got = static_cast<uint64_t *>(fd->local_got);
      if (local_got == nullptr) {
        status = RELOC_NOT_SUPPORTED;
        break;
      }
      stored = &local_got[r_symndx];
      kind = reinterpret_cast<const uint8_t *>(local_got + local_count)[r_symndx];
    }
    const uint64_t first = *stored;
    const uint64_t off = first & ~uint64_t{1};
    if ((kind & (RISCV_GOT_TLS_GD | RISCV_GOT_TLS_IE)) == 0 || off >= static_cast<uint64_t>(-2)) {
      status = RELOC_NOT_SUPPORTED;
      break;
    }
    *stored |= 1;
    const uint64_t ie_off =
        (kind & RISCV_GOT_TLS_GD) != 0 && (kind & RISCV_GOT_TLS_IE) != 0 ? 2 * word : 0;
    if ((first & 1) == 0) {
      if (c.table->elf.got_reloc_section == nullptr) VEXA_FATAL();
      const bool dyn = c.table->elf.dynamic_sections_made != 0;
      uint64_t index = 0;
      if (entry != nullptr && will_complete_dynamic(dyn, pic, entry) &&
          (!pic || !vexa_elf_symbol_binds_locally(entry, info, false)))
        index = static_cast<uint64_t>(static_cast<int64_t>(entry->dynamic_index));
      const bool need_relocs = (pic || index != 0) &&
                               (entry == nullptr || elf_entry_visibility(entry) == 0 ||
                                entry->base.state != LINK_UNDEFINED_WEAK);
      const uint64_t got_address = section_address(got);
      if ((kind & RISCV_GOT_TLS_GD) != 0) {
        if (need_relocs) {
          put_got_word(c, off, 0);
          emit_rela(c, c.table->elf.got_reloc_section,
                      {got_address + off,
                       make_r_info(c, index, is64 ? R_RISCV_TLS_DTPMOD64 : R_RISCV_TLS_DTPMOD32), 0});
          if (index == 0) {
            VEXA_ASSERT(!unresolved);
            put_got_word(c, off + word, dtpoff(c, relocation));
          } else {
            put_got_word(c, off + word, 0);
            emit_rela(c, c.table->elf.got_reloc_section,
                        {got_address + off + word,
                         make_r_info(c, index, is64 ? R_RISCV_TLS_DTPREL64 : R_RISCV_TLS_DTPREL32), 0});
          }
        } else {
          // Module 1 is the executable itself.
          put_got_word(c, off, 1);
          put_got_word(c, off + word, dtpoff(c, relocation));
        }
      }
      if ((kind & RISCV_GOT_TLS_IE) != 0) {
        if (need_relocs) {
          put_got_word(c, off + ie_off, 0);
          emit_rela(c, c.table->elf.got_reloc_section,
                      {got_address + off + ie_off,
                       make_r_info(c, index, is64 ? R_RISCV_TLS_TPREL64 : R_RISCV_TLS_TPREL32),
                       index == 0 ? static_cast<int64_t>(tpoff(c, relocation)) : 0});
        } else {
          put_got_word(c, off + ie_off, tpoff(c, relocation));
        }
      }
    }
    relocation = section_address(got) + off + (r_type == R_RISCV_TLS_GOT_HI20 ? ie_off : 0);
    if (!pcrel.record_hi(pc, relocation, false)) status = RELOC_OVERFLOW;
    unresolved = false;
    break;
  }
  case R_RISCV_32:
  case R_RISCV_64: {
    if ((input_section->flags & ALLOC) == 0) break;
    bool make = false;
    if (pic) {
      const bool resolves_to_zero =
          undefined_weak && entry != nullptr &&
          (elf_entry_visibility(entry) != 0 || info->dynamic_undefined_weak == 0);
      make = entry == nullptr || (elf_entry_visibility(entry) == 0 && !resolves_to_zero) ||
             entry->base.state != LINK_UNDEFINED_WEAK;
    } else {
      make = entry != nullptr && entry->dynamic_index != -1 && !entry->non_got_reference &&
             ((entry->defined_by_shared && !entry->defined_by_regular) ||
              entry->base.state == LINK_UNDEFINED_WEAK || entry->base.state == LINK_UNDEFINED);
    }
    if (!make) break;
    const uint64_t mapped = vexa_elf_map_section_offset(output, info, input_section, rel->r_offset);
    elf_reloc_entry record{0, 0, 0};
    if (mapped != ~uint64_t{0} && mapped != ~uint64_t{1}) {
      record.r_offset = mapped + output_address(input_section);
      if (entry != nullptr && entry->dynamic_index != -1 &&
          !(pic && _vexa_elf_symbolic_binding(entry, info) && entry->defined_by_regular)) {
        record.r_info = make_r_info(c, static_cast<uint64_t>(entry->dynamic_index), r_type);
        record.r_addend = rel->r_addend;
      } else {
        record.r_info = make_r_info(c, 0, R_RISCV_RELATIVE);
        record.r_addend = static_cast<int64_t>(relocation + static_cast<uint64_t>(rel->r_addend));
      }
    }
    emit_rela(c, elf_section_data_of(input_section)->dynamic_reloc_section, record);
    // The dynamic record resolves the site at run time, so a symbol of a shared library
    // is no unresolvable reference here.
    if (mapped != ~uint64_t{1}) {
      field_done = true;
      unresolved = false;
    }
    break;
  }
  default:
    status = RELOC_NOT_SUPPORTED;
    break;
  }

  if (status == RELOC_OK && unresolved && (input_section->flags & DEBUGGING) == 0 && entry != nullptr &&
      entry->defined_by_shared &&
      vexa_elf_map_section_offset(output, info, input_section, rel->r_offset) != ~uint64_t{0}) {
    if (r_type == R_RISCV_JAL || r_type == R_RISCV_CALL || r_type == R_RISCV_RVC_JUMP)
      message.format =
          "%X%P: relocation %s against `%s' can not be used when making a shared object; recompile with -fPIC\n";
    else
      message.format = "%X%P: unresolvable %s relocation against symbol `%s'\n";
    message.first = howto->reloc_name;
    message.second = entry->base.root.key;
    status = RELOC_NOT_SUPPORTED;
  }

  // The field was checked above, before the record's case ran.
  if (status == RELOC_OK && !field_done)
    status = apply_relocation_of_width(howto, width, rel, relocation, own_address, input_is_64, input, contents);
  if (status == RELOC_OK && message.format == nullptr) return record_step::next;

  report_record(p, rel, howto, entry, sym, sec, status, message);
  return record_step::next;
}

// What the short walk of a section reads, copied out of the pass: the walk writes into
// the contents, which could reach any field of the pass but none of its own copies.
struct quick_walk_state {
  const elf_reloc_entry *relocs;
  uint64_t count;
  const type_facts *facts_by_type;
  elf_sym_entry *local_syms;
  vexa_section *const *local_sections;
  uint64_t local_count;
  elf_link_entry *const *hashes;  // null: the globals go the full way
  uint64_t first_good;
  uint64_t good_span;
  uint64_t limit;
  uint64_t own_address;
  uint64_t plt_address;
  unsigned char *contents;
  bool markers_quiet;
  bool input_is_64;
  bool pic;
  bool allocated;
  bool have_plt;
};

// The short walk of the final link, from record i: it carries out the records whose
// symbol is a plain definition (none, a local in a section that is kept and whose value
// is its own, a global defined in such a section), of the types that need nothing but
// the value, whose field lies in the section and whose value fits, and passes over the
// records that need nothing. It gives the index of the first record it leaves alone, or
// the count: it has read that record and written nothing for it, and the full walk
// takes it as if it were the first, unless it is a pc-relative part of such a symbol,
// which `stop` then describes. The input's accessors are the little-endian ones.
// The symbol of the pc-relative part the short walk stopped at, found as the full walk
// would find it.
struct quick_stop {
  bool resolved = false;
  uint64_t relocation = 0;
  elf_link_entry *entry = nullptr;
  elf_sym_entry *sym = nullptr;
  vexa_section *sec = nullptr;
};

template <bool Is64>
inline uint64_t quick_walk(const quick_walk_state &q, uint64_t i, quick_stop *stop) {
  const elf_reloc_entry *const relocs = q.relocs;
  const uint64_t count = q.count;
  const type_facts *const facts_by_type = q.facts_by_type;
  elf_sym_entry *const local_syms = q.local_syms;
  vexa_section *const *const local_sections = q.local_sections;
  const uint64_t local_count = q.local_count;
  elf_link_entry *const *const hashes = q.hashes;
  const uint64_t first_good = q.first_good;
  const uint64_t good_span = q.good_span;
  const uint64_t limit = q.limit;
  const uint64_t own_address = q.own_address;
  const uint64_t plt_address = q.plt_address;
  unsigned char *const contents = q.contents;
  const bool markers_quiet = q.markers_quiet;
  const bool input_is_64 = q.input_is_64;
  const bool pic = q.pic;
  const bool allocated = q.allocated;
  const bool have_plt = q.have_plt;
  const le_field_access access;
  for (; i < count; i++) {
    const elf_reloc_entry *rel = &relocs[i];
    const uint64_t info_word = rel->r_info;
    const uint64_t r_type = riscv_record_type(Is64, info_word);
    const uint64_t r_symndx = riscv_record_symbol(Is64, info_word);
    const type_facts &facts = facts_by_type[r_type < kTypeFactsCount ? r_type : kTypeFactsCount - 1];
    if (facts.pass == type_pass::skip) continue;
    if (facts.pass == type_pass::marker && r_symndx == 0 && markers_quiet) continue;
    if (facts.quick == quick_kind::none) return i;

    uint64_t relocation = 0;
    elf_link_entry *entry = nullptr;
    elf_sym_entry *sym = nullptr;
    vexa_section *sec = nullptr;
    if (r_symndx != 0 && r_symndx - first_good >= good_span) {
      // A bad index: the full walk reports it.
      return i;
    } else if (r_symndx == 0 && (local_count == 0 || local_syms == nullptr)) {
      // No symbol: the value is the addend alone.
    } else if (r_symndx < local_count) {
      sym = &local_syms[r_symndx];
      sec = local_sections != nullptr ? local_sections[r_symndx] : nullptr;
      if (sec == nullptr) {
        relocation = sym->st_value;
      } else {
        const vexa_section *out = sec->out_section;
        // Not a dropped section, nor merged contents whose symbol moves the record.
        if (out == nullptr || (sec->flags & MERGEABLE) != 0 || (!vexa_is_abs_section(sec) && vexa_is_abs_section(out)))
          return i;
        relocation = out->address + sec->offset_in_output + sym->st_value;
      }
    } else {
      if (hashes == nullptr) return i;
      entry = hashes[r_symndx - local_count];
      if (entry == nullptr) return i;
      entry = elf_link_real_entry_of(entry);
      if (entry->base.state != LINK_DEFINED && entry->base.state != LINK_DEFINED_WEAK) return i;
      sec = entry->base.u.def.section;
      const vexa_section *out = sec != nullptr ? sec->out_section : nullptr;
      if (out == nullptr || (!vexa_is_abs_section(sec) && vexa_is_abs_section(out))) return i;
      relocation = entry->base.u.def.value + sec->offset_in_output + out->address;
    }
    if (!reach_in_section(limit, rel->r_offset, facts.reach)) return i;

    const unsigned width = facts.width;
    switch (facts.quick) {
    case quick_kind::none:
    case quick_kind::plain:
      break;
    case quick_kind::marker:
      continue;
    case quick_kind::add:
      relocation = access.read(contents + rel->r_offset, width) + relocation;
      break;
    case quick_kind::sub:
      relocation = access.read(contents + rel->r_offset, width) - relocation;
      break;
    case quick_kind::call:
      if (pic && entry != nullptr && entry->plt_info.offset != ~uint64_t{0} && have_plt)
        relocation = plt_address + entry->plt_info.offset;
      break;
    case quick_kind::plt32:
      if (entry != nullptr && entry->plt_info.offset != ~uint64_t{0} && have_plt)
        relocation = plt_address + entry->plt_info.offset;
      break;
    case quick_kind::word:
      // A word of an allocated section gets a dynamic record in a position-independent
      // output, and for a symbol of a shared library: the full walk makes it.
      if (allocated && (pic || (entry != nullptr && entry->dynamic_index != -1 && !entry->non_got_reference &&
                                entry->defined_by_shared && !entry->defined_by_regular)))
        return i;
      break;
    case quick_kind::pcrel_hi:
    case quick_kind::pcrel_lo:
      stop->resolved = true;
      stop->relocation = relocation;
      stop->entry = entry;
      stop->sym = sym;
      stop->sec = sec;
      return i;
    }
    if (apply_relocation_by(access, facts.howto, width, rel, relocation, own_address, input_is_64, contents) !=
        RELOC_OK)
      return i;
  }
  return count;
}

// A pc-relative high or low part whose symbol the short walk found, carried out as the
// full walk's cases do it; its field lies in the section.
[[gnu::noinline]] void pcrel_record(section_pass &p, uint64_t i, const quick_stop &stop) {
  elf_reloc_entry *rel = &p.relocs[i];
  uint64_t r_type = riscv_record_type(p.is64, rel->r_info);
  const reloc_howto *howto = p.facts_by_type[r_type].howto;
  unsigned width = p.facts_by_type[r_type].width;
  const uint64_t relocation = stop.relocation;
  vexa_reloc_status status;
  pending_message message;
  if (r_type == R_RISCV_PCREL_HI20) {
    const uint64_t pc = p.own_address + rel->r_offset;
    if (hi_part_recorded(p.pcrel, pc)) {
      report_placed(p.cb, p.input, p.input_section, rel->r_offset, howto, kSecondHighPart);
      return;
    }
    // The value the low part needs: the target with its addend.
    status = note_pcrel_hi(p, rel, pc, relocation + static_cast<uint64_t>(rel->r_addend), &r_type, &howto, &width);
    if (status == RELOC_OK)
      status = apply_relocation_of_width(howto, width, rel, relocation, p.own_address, p.input_is_64, p.input,
                                         p.contents);
  } else {
    status = note_pcrel_lo(p, rel, howto, relocation, width, stop.entry, stop.sym, &message);
  }
  if (status != RELOC_OK || message.format != nullptr)
    report_record(p, rel, howto, stop.entry, stop.sym, stop.sec, status, message);
}

} // namespace

int riscv_elf_relocate_section(vexa *output, vexa_link_info *info, vexa *input, vexa_section *input_section,
                               unsigned char *contents, elf_reloc_entry *relocs, elf_sym_entry *local_syms,
                               vexa_section **local_sections) {
  relocate_context c{output,
                     info,
                     input,
                     input_section,
                     contents,
                     riscv_link_table_of(info),
                     output_is_64(output),
                     info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED};
  const bool relocatable = info->output_kind == LINK_OUTPUT_RELOCATABLE;
  elf_file_data *fd = elf_tdata(input);
  elf_section_header *symtab = &fd->symtab_hdr;
  const uint64_t local_count = symtab->sh_info;
  const uint64_t symbol_count = symtab->sh_entsize != 0 ? symtab->sh_size / symtab->sh_entsize : 0;
  elf_link_entry **hashes = fd->sym_hashes;
  const vexa_link_callbacks *cb = info->callback_table;
  // The records handed in are the section's relocations.
  const uint64_t count = input_section->num_relocs;

  // Made on first use: most sections have no pc-relative pair.
  pcrel_parts local_pcrel;
  pcrel_parts &pcrel = pcrel_parts_for(c.table, local_pcrel);

  const uint64_t first_good = local_syms == nullptr ? local_count : 0;
  section_pass p{c,
                 output,
                 info,
                 input,
                 input_section,
                 contents,
                 relocs,
                 count,
                 local_syms,
                 local_sections,
                 fd,
                 symtab,
                 local_count,
                 hashes,
                 cb,
                 pcrel,
                 type_facts_by_type(),
                 output_address(input_section),
                 first_good,
                 symbol_count > first_good ? symbol_count - first_good : 0,
                 std::max(input_section->size, input_section->raw_size),
                 relocatable,
                 output_is_64(input),
                 c.is64,
                 c.pic,
                 null_symbol_quiet(local_syms, local_sections, local_count, relocatable),
                 false,
                 {},
                 {},
                 0};
  vexa_section *const plt = c.table != nullptr ? c.table->elf.plt_section : nullptr;
  // A debugging section with wrapped names looks its symbols up another way: the full walk
  // does it.
  const bool wrapped_lookup = (input_section->flags & DEBUGGING) != 0 && info->wrapped_names != nullptr;
  const uint64_t first =
      relocatable && !wrapped_lookup
          ? check_relocatable_records(input, input_section, relocs, count, c.is64, local_count, symbol_count,
                                      local_syms != nullptr, local_sections, hashes, cb)
          : 0;
  if (relocatable || !le_accessors(input)) {
    for (uint64_t i = first; i < count; i++)
      if (relocate_record(p, i) == record_step::abort) return 0;
  } else {
    const quick_walk_state q{relocs,
                             count,
                             p.facts_by_type,
                             local_syms,
                             local_sections,
                             local_count,
                             wrapped_lookup ? nullptr : hashes,
                             p.first_good,
                             p.good_span,
                             p.limit,
                             p.own_address,
                             plt != nullptr ? section_address(plt) : 0,
                             contents,
                             p.markers_quiet,
                             p.input_is_64,
                             c.pic,
                             (input_section->flags & ALLOC) != 0,
                             plt != nullptr};
    for (uint64_t i = first; i < count; i++) {
      quick_stop stop;
      i = c.is64 ? quick_walk<true>(q, i, &stop) : quick_walk<false>(q, i, &stop);
      if (i == count) break;
      if (stop.resolved)
        pcrel_record(p, i, stop);
      else if (relocate_record(p, i) == record_step::abort)
        return 0;
    }
  }

  // Low parts, newest first, each finding its high part by the address its
  // symbol names.
  pcrel.visit_lo([&](const pcrel_lo_part &part) {
    const pcrel_lo_part *lo = &part;
    const riscv_pcrel_hi_entry *hi = pcrel.find_hi(lo->address);
    const char *problem = nullptr;
    if (hi == nullptr) {
      problem = "%pcrel_lo missing matching %pcrel_hi";
    } else if ((hi->value & 0x800) == 0 &&
               ((hi->value + static_cast<uint64_t>(lo->reloc->r_addend)) & 0x800) != 0) {
      problem = "%pcrel_lo overflow with an addend";
    }
    vexa_reloc_status status = RELOC_OK;
    if (problem == nullptr) {
      // Its field was checked when the record was met, as every record's is.
      status = apply_relocation_of_width(lo->howto, lo->width, lo->reloc, hi->value, p.own_address, p.input_is_64, input,
                                         contents);
    }
    if (problem != nullptr) {
      if (cb != nullptr && cb->dangerous_reloc != nullptr)
        cb->dangerous_reloc(info, problem, input, input_section, lo->reloc->r_offset);
    } else if (status == RELOC_OUT_OF_RANGE) {
      report_placed(cb, input, input_section, lo->reloc->r_offset, lo->howto, "lies outside its section");
    } else if (status != RELOC_OK) {
      report_placed(cb, input, input_section, lo->reloc->r_offset, lo->howto, "cannot be applied");
    }
  });

  if (p.removed_count != 0) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; i++)
      if (p.removed[i] == 0) relocs[kept++] = relocs[i];
    input_section->num_relocs -= static_cast<uint32_t>(p.removed_count);
  }

  if (p.bad_index_seen || c.record_lost) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return 0;
  }
  return 1;
}
