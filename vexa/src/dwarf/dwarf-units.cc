// The lowest layer of the DWARF 2 to 5 line lookup: the DWARF sections of a
// file read once into buffers, .debug_info cut into units, abbreviation
// tables, attribute values of every form the lookup accepts, and range lists.
// Every read is bounded by the end of its section or unit; a malformed item
// gives one "DWARF error: " message and disables only what it concerns.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <vexa/debuglink.h>
#include <vexa/elf/compress.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/reloc-contents.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include "dwarf-internal.h"

// Rows are chosen by DWS_ index, as in names[DWS_INFO], so the position of a row has to agree with
// its constant; a row put in the middle shifts every later lookup. read_section tries the first
// name and turns to the second when no section has it. A name can fill two rows because
// DWS_STR_ALT asks for the same section name in the alternate file.
const dwarf_debug_section dwarf_debug_sections[] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_str", ".zdebug_str"},
    {".debug_line_str", ".zdebug_line_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {".debug_rnglists", ".zdebug_rnglists"},
    {".debug_str_offsets", ".zdebug_str_offsets"},
    {".debug_addr", ".zdebug_addr"},
    {nullptr, nullptr},
};

namespace dwarf_internal {

// ---- Range lists and interval searches ----

void dwarf_range_list::add(uint64_t low, uint64_t high) {
  // Ranges are half-open, so equal ends cover nothing. A range with its ends swapped is not
  // refused here; the callers in this file compare low with high first.
  if (low == high) return;
  // This comes before the early returns below, since each of them changes ranges_ and would
  // otherwise leave contains() searching an old merged copy.
  merged_valid_ = false;
  if (ranges_.empty()) {
    ranges_.push_back({low, high});
    return;
  }
  // A range ending where this one starts grows up to its end; else one
  // starting where this one ends grows down. Short lists are walked, long
  // ones looked up, so a unit of many sequences stays linear.
  auto extend = [&](size_t i, bool up) {
    auto &r = ranges_[i];
    // The two maps exist only once the list has passed eight ranges. The old boundary is taken out
    // before the new one goes in, or a later lookup would join a range to an end it no longer has.
    if (ranges_.size() > 8) {
      if (up) {
        by_high_.erase(r.second);
        by_high_.emplace(high, i);
      } else {
        by_low_.erase(r.first);
        by_low_.emplace(low, i);
      }
    }
    if (up)
      r.second = high;
    else
      r.first = low;
  };
  if (ranges_.size() <= 8) {
    for (size_t i = 0; i < ranges_.size(); ++i) {
      // With 0x10-0x20 stored, adding 0x20-0x30 gives 0x10-0x30. At most one neighbour is
      // extended: a range that fills the gap between two others leaves two touching ranges, which
      // contains() copes with.
      if (ranges_[i].second == low) return extend(i, true);
      if (ranges_[i].first == high) return extend(i, false);
    }
  } else {
    auto up = by_high_.find(low);
    if (up != by_high_.end()) return extend(up->second, true);
    auto down = by_low_.find(high);
    if (down != by_low_.end()) return extend(down->second, false);
  }
  ranges_.push_back({low, high});
  // The ninth range switches the list from walking to lookup, so both maps are filled from the
  // whole list once. Later ranges add just their own two boundaries, in the branch below.
  if (ranges_.size() == 9) {
    for (size_t i = 0; i < ranges_.size(); ++i) {
      by_high_.emplace(ranges_[i].second, i);
      by_low_.emplace(ranges_[i].first, i);
    }
  } else if (ranges_.size() > 9) {
    by_high_.emplace(high, ranges_.size() - 1);
    by_low_.emplace(low, ranges_.size() - 1);
  }
}

// Up to four ranges are tested one by one in any order. Longer lists go through a sorted copy
// without overlaps, which a binary search needs and ranges_ does not offer.
bool dwarf_range_list::contains(uint64_t address) const {
  if (ranges_.size() <= 4) {
    for (const auto &r : ranges_)
      if (r.first <= address && address < r.second) return true;
    return false;
  }
  // The copy is rebuilt on the first query after an add, so a run of adds costs no sorting. This
  // const method therefore writes to members, and simultaneous calls on one list need outside
  // locking.
  if (!merged_valid_) {
    merged_ = ranges_;
    std::sort(merged_.begin(), merged_.end());
    size_t out = 0;
    for (size_t i = 0; i < merged_.size(); ++i) {
      // Sorted by start, a range can only touch or overlap the last one kept. For 1-5, 3-9 and
      // 9-12 the result is the single range 1-12; the <= is what joins the touching pair.
      if (out > 0 && merged_[i].first <= merged_[out - 1].second)
        merged_[out - 1].second = std::max(merged_[out - 1].second, merged_[i].second);
      else
        merged_[out++] = merged_[i];
    }
    merged_.resize(out);
    merged_valid_ = true;
  }
  // The search finds the first range that starts after the address. The one before it is the sole
  // candidate, because the merged ranges are disjoint, and only its end is left to check.
  auto it = std::upper_bound(merged_.begin(), merged_.end(), address,
                             [](uint64_t a, const std::pair<uint64_t, uint64_t> &r) { return a < r.first; });
  if (it == merged_.begin()) return false;
  --it;
  return address < it->second;
}

// The sorted array doubles as a balanced tree: the middle item of a span is its root and the two
// halves are its subtrees, so no child links are stored. Ties on the start are ordered by id,
// which makes the layout independent of the order of input with distinct ids.
void static_interval_tree::build(std::vector<stab_interval> intervals) {
  items_ = std::move(intervals);
  std::sort(items_.begin(), items_.end(), [](const stab_interval &a, const stab_interval &b) {
    return a.low != b.low ? a.low < b.low : a.id < b.id;
  });
  max_high_.assign(items_.size(), 0);
  fill_max(0, items_.size());
}

void static_interval_tree::fill_max(size_t lo, size_t hi) {
  // The same bisection the search uses; depth is the logarithm of the size.
  if (lo >= hi) return;
  // Both halves are filled before the middle, whose maximum is computed from theirs. Each slot
  // ends up with the highest end in its whole span, so a search can skip a span that ends at or
  // before the address.
  size_t mid = lo + (hi - lo) / 2;
  fill_max(lo, mid);
  fill_max(mid + 1, hi);
  uint64_t m = items_[mid].high;
  // The index repeats the midpoint formula for the left half, and the next line does so for the
  // right. For seven items the root is 3 and its children are 0 + 3 / 2 = 1 and 4 + 3 / 2 = 5.
  // Changing the bisection in one place breaks the other.
  if (lo < mid) m = std::max(m, max_high_[lo + (mid - lo) / 2]);
  if (mid + 1 < hi) m = std::max(m, max_high_[mid + 1 + (hi - mid - 1) / 2]);
  max_high_[mid] = m;
}

// Adds one interval without rebuilding the entire index. After three inserts the levels hold 2 and
// 1 entries; the fourth absorbs the 1, then the 2, and leaves one level of 4. An entry moves to a
// level at least twice as large each time, so it is rebuilt about log2(n) times.
void growing_interval_index::insert(stab_interval interval) {
  std::vector<stab_interval> pending{interval};
  // Levels hold 1, 2, 4, ... entries from the newest; equal sizes merge.
  while (!levels_.empty() && levels_.back().size() <= pending.size()) {
    const auto &items = levels_.back().items();
    pending.insert(pending.end(), items.begin(), items.end());
    levels_.pop_back();
  }
  static_interval_tree tree;
  tree.build(std::move(pending));
  levels_.push_back(std::move(tree));
}

// ---- Numbers ----

uint64_t get_u(const dwarf_unit *unit, const uint8_t *p, unsigned size) { return get_n(unit->handle, p, size); }

// Reads in the byte order of the target, without a bounds check, so callers make sure that size
// bytes are there. Sizes other than 1, 2, 4 and 8 yield 0; three-byte indexes are read by other
// means in read_attribute_value.
uint64_t get_n(const vexa *handle, const uint8_t *p, unsigned size) {
  const vexa_target *t = handle->target;
  switch (size) {
    case 1: return p[0];
    case 2: return t->data_get_u16(p);
    case 4: return t->data_get_u32(p);
    case 8: return t->data_get_u64(p);
    default: return 0;
  }
}

// Expects p at or before end. When fewer than size bytes remain, the result is 0 and p moves to
// end, so a run of header fields can be read without a test after each one; the caller's later
// checks on the values catch the shortage.
uint64_t take_n(const vexa *handle, const uint8_t *&p, const uint8_t *end, unsigned size) {
  uint64_t v = 0;
  if (p <= end && static_cast<uint64_t>(end - p) >= size) v = get_n(handle, p, size);
  p = static_cast<uint64_t>(end - p) >= size ? p + size : end;
  return v;
}

// Advances p by the number of bytes the bounded reader consumed and clamps it to end, so that the
// loops comparing p with end terminate. A signed value comes back as its 64-bit pattern and is
// cast by the caller.
uint64_t take_leb(vexa *handle, const uint8_t *&p, const uint8_t *end, bool sign) {
  uint32_t count = 0;
  uint64_t v = _vexa_read_leb128_bounded(handle, p, &count, sign, end);
  p += count;
  if (p > end) p = end;
  return v;
}

// The text is built first and handed on through "%s", so a percent sign in an inserted string is
// not taken for a format. Text beyond 511 characters is cut. The error code is set last, after the
// report.
void bad_value(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char text[512];
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  _vexa_report_error("%s", text);
  vexa_set_error(VEXA_E_BAD_VALUE);
}

namespace {

// A block points into the section buffer and copies nothing, so it lives as long as that buffer. A
// length that could not be read or runs past end gives an empty block and moves the reader to end,
// since the start of the next attribute is then unknown.
const uint8_t *take_block(dwarf_attr_value *out, const uint8_t *p, const uint8_t *end, uint64_t length,
                          bool length_fits) {
  if (!length_fits || length > static_cast<uint64_t>(end - p)) {
    out->block = {0, nullptr};
    return end;
  }
  out->block = {length, p};
  return p + length;
}

// The offset must be below buf.size. The string needs no length check because read_section puts a
// zero byte after the contents. An empty string is returned as null, so callers have one case for
// "no text".
const char *string_at(const section_buffer &buf, uint64_t offset) {
  const char *s = reinterpret_cast<const char *>(buf.data.get() + offset);
  return *s ? s : nullptr;
}

}  // namespace

namespace {

// The range test relies on the four fixed-size forms having consecutive codes; is_addrx_form does
// the same.
bool is_strx_form(uint64_t form) {
  return form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4) || form == DW_FORM_GNU_str_index;
}

bool is_addrx_form(uint64_t form) {
  return form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4) ||
         form == DW_FORM_GNU_addr_index;
}

// An entry of a table of offsets or addresses belonging to the unit: the
// entry INDEX of SIZE bytes after BASE in the section. False, with the
// section's offset message, when it lies outside the section.
bool table_entry_offset(dwarf_unit *unit, int section_index, section_buffer *buffer, uint64_t base, uint64_t index,
                        unsigned size, uint64_t *at) {
  // A missing table is reported once, not for every attribute indexing it.
  if (buffer->failed) return false;
  // Offset 0 asks just for loading, so a failure here concerns the section itself and is
  // remembered in the flag. An entry outside the section is a fault of one attribute and leaves
  // the flag alone.
  if (!read_section(unit->file, unit->state->names, section_index, 0, buffer)) {
    buffer->failed = true;
    return false;
  }
  // Checked without overflow: an index near 2^64 must not wrap into range.
  const uint64_t limit = buffer->size;
  // Division and subtraction take the place of base + index * size, which could wrap. With base 8,
  // limit 24 and size 8 there are 16 bytes of entries: index 1 leaves 8 and is accepted at 16,
  // index 2 leaves 0 and is refused by the last test. That test also refuses a partial entry at
  // the end.
  if (base <= limit && index <= (limit - base) / size && (limit - base) - index * size >= size) {
    *at = base + index * size;
    return true;
  }
  // This offset is for the message alone; where the true one would overflow, the largest value is
  // printed instead of a small, wrapped one.
  uint64_t offset = index > (UINT64_MAX - base) / size ? UINT64_MAX : base + index * size;
  bad_value("DWARF error: offset (%" PRIu64 ") greater than or equal to %s size (%" PRIu64 ")", offset,
            unit->state->names[section_index].plain_name, limit);
  return false;
}

// The address at entry INDEX of the unit's .debug_addr contribution.
bool address_by_index(dwarf_unit *unit, uint64_t index, uint64_t *address) {
  // Entries are addr_size bytes wide and go through read_address, so an indexed address gets the
  // same sign extension as one stored inline.
  dwarf_debug_file *file = unit->file;
  uint64_t at = 0;
  if (!table_entry_offset(unit, DWS_ADDR, &file->addr, unit->addr_base, index, unit->addr_size, &at)) return false;
  *address = read_address(unit, file->addr.data.get() + at, file->addr.data.get() + file->addr.size, nullptr);
  return true;
}

}  // namespace

bool is_string_form(uint64_t form) {
  return form == DW_FORM_string || form == DW_FORM_strp || form == DW_FORM_line_strp ||
         form == DW_FORM_GNU_strp_alt || is_strx_form(form);
}

bool is_address_form(uint64_t form) { return form == DW_FORM_addr || is_addrx_form(form); }

// Turns the index in the value into what it names; other forms pass through untouched. It must run
// once per attribute: the address replaces the index while the form stays, so a second call would
// take the address for an index. A failed lookup gives address 0 or null text.
void resolve_indexed_value(dwarf_unit *unit, dwarf_attr_value *attr) {
  if (is_addrx_form(attr->form)) {
    uint64_t address = 0;
    attr->value = address_by_index(unit, attr->value, &address) ? address : 0;
    return;
  }
  if (!is_strx_form(attr->form)) return;
  dwarf_debug_file *file = unit->file;
  const unsigned size = unit->offset_size;
  uint64_t at = 0;
  attr->text = nullptr;
  if (!table_entry_offset(unit, DWS_STR_OFFSETS, &file->str_offsets, unit->str_offsets_base, attr->value, size, &at))
    return;
  // Strings take two steps: the entry in .debug_str_offsets is itself an offset into .debug_str.
  // An entry of 0 passes read_section even for an empty section, hence the size test before
  // string_at.
  uint64_t offset = get_n(unit->handle, file->str_offsets.data.get() + at, size);
  if (!read_section(file, unit->state->names, DWS_STR, offset, &file->str)) return;
  if (offset < file->str.size) attr->text = string_at(file->str, offset);
}

uint64_t read_address(dwarf_unit *unit, const uint8_t *p, const uint8_t *end, bool *ok) {
  unsigned size = unit->addr_size;
  if (size != 2 && size != 4 && size != 8) {
    // The unit header refuses such sizes; this stays a refusal, not an abort.
    if (ok) *ok = false;
    return 0;
  }
  if (ok) *ok = true;
  // A cut-off address reads as 0 while ok stays true; ok tells only whether the address size is
  // supported.
  if (p > end || static_cast<uint64_t>(end - p) < size) return 0;
  uint64_t v = get_u(unit, p, size);
  const elf_backend_data *bed = vexa_is_elf(unit->handle) ? elf_backend_of(unit->handle) : nullptr;
  if (bed && (bed->feature_bits & ELF_FEATURE_SIGN_EXTEND_VMA) && size < 8) {
    // Flipping the top bit and subtracting it copies that bit upward. For four bytes, 0x80000000
    // becomes 0 and then 0xffffffff80000000, while 0x7fffffff becomes 0xffffffff and then
    // 0x7fffffff again. Eight-byte values need no extension.
    uint64_t m = uint64_t{1} << (size * 8 - 1);
    v = (v ^ m) - m;
  }
  return v;
}

// ---- Sections ----

bool read_section(dwarf_debug_file *file, const dwarf_debug_section *names, int index, uint64_t offset,
                  section_buffer *buffer) {
  const dwarf_debug_section &name = names[index];
  const char *found_name = name.plain_name;
  // A section is read at the first request and kept, so pointers into the buffer stay valid across
  // later calls. On failure the buffer remains unloaded, and another call would try again and
  // report again; table_entry_offset keeps its own flag for that reason.
  if (!buffer->loaded) {
    vexa *handle = file->handle;
    vexa_section *section = vexa_find_section_named(handle, name.plain_name);
    if (section == nullptr) {
      section = vexa_find_section_named(handle, name.compressed_name);
      found_name = name.compressed_name;
    }
    if (section == nullptr) {
      bad_value("DWARF error: can't find %s section.", name.plain_name);
      return false;
    }
    uint64_t size = section->raw_size ? section->raw_size : section->size;
    // The buffer takes the larger of the two sizes, while size, the bound for readers, prefers
    // raw_size. The contents calls below are given no buffer length, so the allocation has to
    // cover either size.
    uint64_t room = std::max(section->raw_size, section->size);
    // One byte is added for the closing zero; with the largest 64-bit size that sum would wrap to
    // an allocation of 0 bytes.
    if (room + 1 == 0) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    // Stored bytes are never more than the file holds.
    uint64_t file_size = vexa_readable_size(handle);
    // The comparison is limited to uncompressed sections that have contents, because a compressed
    // one may rightly expand beyond the size of the file. A file size of 0 turns the check off.
    if (section->compression_state == COMPRESS_SECTION_NONE && file_size != 0 && room > file_size &&
        (section->flags & CONTENTS)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return false;
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[room + 1]);
    if (!data) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    std::memset(data.get(), 0, room + 1);
    bool ok;
    {
      placement_guard guard(file->state);
      // With a symbol table at hand the contents are fetched with relocations applied, which an
      // unlinked object needs for its cross-section offsets to mean anything. Otherwise the bytes
      // are taken as stored, and an empty section is a success without a read.
      if (file->symbols != nullptr) {
        ok = vexa_relocated_contents_standalone(handle, section, data.get(), file->symbols) != nullptr;
      } else {
        uint8_t *p = data.get();
        ok = size == 0 || vexa_get_full_section_contents(handle, section, &p);
      }
    }
    if (!ok) return false;
    // string_at depends on this zero: a last string without its terminator ends here instead of
    // running out of the buffer.
    data[size] = 0;
    buffer->data = std::move(data);
    buffer->size = size;
    buffer->loaded = true;
  }
  // Checked on every call, also when the section was loaded long ago. Offset 0 is accepted even
  // for an empty section, so a caller passing 0 still has to compare with the size before reading.
  if (offset != 0 && offset >= buffer->size) {
    bad_value("DWARF error: offset (%" PRIu64 ") greater than or equal to %s size (%" PRIu64 ")", offset,
              found_name, buffer->size);
    return false;
  }
  return true;
}

// Called with a null after for the first section, then with the previous result for the next,
// until null. The first call prefers the plain name, then the compressed one, then a linkonce
// section; later calls take whichever of the three comes next in section order.
vexa_section *find_info_section(vexa *handle, const dwarf_debug_section *names, vexa_section *after) {
  const char *plain = names[DWS_INFO].plain_name;
  const char *compressed = names[DWS_INFO].compressed_name;
  auto linkonce = [](const vexa_section *s) { return s->name && std::strncmp(s->name, ".gnu.linkonce.wi.", 17) == 0; };
  if (after == nullptr) {
    if (vexa_section *s = vexa_find_section_named(handle, plain)) return s;
    if (vexa_section *s = vexa_find_section_named(handle, compressed)) return s;
    for (vexa_section *s = handle->first_section; s; s = s->next_section)
      if (linkonce(s)) return s;
    return nullptr;
  }
  for (vexa_section *s = after->next_section; s; s = s->next_section)
    if (s->name && (std::strcmp(s->name, plain) == 0 || std::strcmp(s->name, compressed) == 0 || linkonce(s)))
      return s;
  return nullptr;
}

// ---- The alternate file ----

dwarf_debug_file *open_alt_file(dwarf_lookup_state *state, dwarf_unit *unit) {
  // The alternate file is shared by all units of the lookup state and owned by it; callers get a
  // borrowed pointer.
  if (state->alt) return state->alt.get();
  if (state->alt_tried) return nullptr;
  // Set before the attempt, so every failure below is final and a file with thousands of alternate
  // strings searches the disk once.
  state->alt_tried = true;
  char *dir = vexa_debug_file_directory();
  vexa_debug_file_identity checked{};
  char *name = _vexa_find_debugaltlink_file_checked(unit->handle, dir, &checked);
  free(dir);
  if (name == nullptr) return nullptr;
  // Only an ordinary file, the one the search found (see the separate file's open).
  vexa *alt = _vexa_open_checked_debug_file(name, &checked);
  free(name);
  if (alt == nullptr) return nullptr;
  if (!vexa_recognize_format(alt, VEXA_FORMAT_OBJECT)) {
    // Until the handle is stored in state->alt nobody else holds it, so this exit has to close it.
    vexa_close_handle(alt);
    return nullptr;
  }
  state->alt = std::make_unique<dwarf_debug_file>();
  state->alt->state = state;
  state->alt->handle = alt;
  return state->alt.get();
}

// ---- Attribute values ----

const uint8_t *read_attribute_value(dwarf_attr_value *out, uint64_t form, int64_t implicit_const, dwarf_unit *unit,
                                    const uint8_t *p, const uint8_t *end) {
  // Returns the position after the value, or null for a form it can't handle, whose length is
  // unknown and after which nothing in the unit can be located. A missing section or a bad offset
  // is milder: the text stays null and reading goes on.
  vexa *handle = unit->handle;
  *out = dwarf_attr_value{out->name, form, 0, nullptr, {0, nullptr}};
  if (p >= end && form != DW_FORM_flag_present) {
    bad_value("DWARF error: info pointer extends beyond end of attributes");
    return p;
  }
  if (form == DW_FORM_indirect) {
    form = take_leb(handle, p, end, false);
    // Behind an indirect form the constant can't come from the abbreviation table, so it is read
    // from the data right after the form code.
    if (form == DW_FORM_implicit_const) implicit_const = static_cast<int64_t>(take_leb(handle, p, end, true));
    // An indirect form naming itself would nest without end.
    if (form == DW_FORM_indirect) {
      bad_value("DWARF error: invalid or unhandled FORM value: %#x", static_cast<unsigned>(form));
      return nullptr;
    }
    // Callers classify the value by its form, for example as address or constant, so they must see
    // the real form and not the indirect one.
    out->form = form;
    if (p >= end && form != DW_FORM_flag_present && form != DW_FORM_implicit_const) {
      bad_value("DWARF error: info pointer extends beyond end of attributes");
      return p;
    }
  }
  const unsigned offset_size = unit->offset_size;
  switch (form) {
    case DW_FORM_addr: {
      bool ok;
      out->value = read_address(unit, p, end, &ok);
      p = static_cast<uint64_t>(end - p) >= unit->addr_size ? p + unit->addr_size : end;
      return p;
    }
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block1: {
      unsigned n = form == DW_FORM_block1 ? 1 : form == DW_FORM_block2 ? 2 : 4;
      bool fits = static_cast<uint64_t>(end - p) >= n;
      uint64_t length = fits ? get_n(handle, p, n) : 0;
      if (fits) p += n;
      return take_block(out, p, end, length, fits);
    }
    case DW_FORM_block:
    case DW_FORM_exprloc: {
      uint32_t count = 0;
      uint64_t length = _vexa_read_leb128_bounded(handle, p, &count, false, end);
      // A count of 0 means that no length was read at all. It is treated like an overlong block:
      // empty, with the reader at end.
      bool fits = count > 0 && p + count <= end;
      p = fits ? p + count : end;
      return take_block(out, p, end, length, fits);
    }
    case DW_FORM_data16:
      return take_block(out, p, end, 16, true);
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
      out->value = take_n(handle, p, end, 1);
      return p;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      out->value = take_n(handle, p, end, 2);
      return p;
    case DW_FORM_data4:
    case DW_FORM_ref4:
      out->value = take_n(handle, p, end, 4);
      return p;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      out->value = take_n(handle, p, end, 8);
      return p;
    case DW_FORM_sdata:
      out->value = take_leb(handle, p, end, true);
      return p;
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
      out->value = take_leb(handle, p, end, false);
      return p;
    case DW_FORM_string: {
      const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
      // Without a terminator inside the unit the text is left null, since using it would read into
      // the next unit.
      if (nul == nullptr) return end;
      if (nul != p) out->text = reinterpret_cast<const char *>(p);
      return nul + 1;
    }
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_GNU_strp_alt: {
      if (static_cast<uint64_t>(end - p) < offset_size) return p;
      uint64_t offset = get_n(handle, p, offset_size);
      p += offset_size;
      // The offset is kept as the value even if the string can't be fetched below; the reader has
      // already passed it, so the next attribute is still found.
      out->value = offset;
      dwarf_debug_file *file = unit->file;
      int index = DWS_STR;
      section_buffer *buf = &file->str;
      if (form == DW_FORM_line_strp) {
        index = DWS_LINE_STR;
        buf = &file->line_str;
      } else if (form == DW_FORM_GNU_strp_alt) {
        // The offset counts in .debug_str of the alternate file, not of the unit's own file. With
        // no such file the attribute simply has no text.
        file = open_alt_file(unit->state, unit);
        if (file == nullptr) return p;
        index = DWS_STR_ALT;
        buf = &file->str;
      }
      if (!read_section(file, unit->state->names, index, offset, buf)) return p;
      if (offset < buf->size) out->text = string_at(*buf, offset);
      return p;
    }
    case DW_FORM_ref_addr: {
      // DWARF 2 gave this reference the size of an address; from version 3 on it has the size of a
      // section offset.
      unsigned n = unit->version <= 2 ? unit->addr_size : offset_size;
      out->value = take_n(handle, p, end, n);
      return p;
    }
    case DW_FORM_sec_offset:
    case DW_FORM_GNU_ref_alt:
      out->value = take_n(handle, p, end, offset_size);
      return p;
    case DW_FORM_strx:
    case DW_FORM_addrx:
    case DW_FORM_GNU_str_index:
    case DW_FORM_GNU_addr_index:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4: {
      // An index into the unit's table; the value is the index until the
      // unit's bases are known, then the string or address it names.
      if (form == DW_FORM_strx || form == DW_FORM_addrx || form == DW_FORM_GNU_str_index ||
          form == DW_FORM_GNU_addr_index) {
        out->value = take_leb(handle, p, end, false);
      } else {
        // The addrx codes follow the strx codes, so one comparison separates the groups and the
        // distance from the first code gives the width: strx3 is 2 above strx1 and takes 3 bytes.
        unsigned n = form >= DW_FORM_addrx1 ? static_cast<unsigned>(form - DW_FORM_addrx1 + 1)
                                            : static_cast<unsigned>(form - DW_FORM_strx1 + 1);
        if (static_cast<uint64_t>(end - p) < n) return end;
        // Three-byte indexes have no accessor of their own.
        out->value = n == 3 ? vexa_get_bits(p, 24, handle->target->data_endian == VEXA_ENDIAN_BIG) : get_n(handle, p, n);
        p += n;
      }
      // While the root DIE is read the bases may still be unknown, and read_next_unit resolves its
      // attributes afterwards. For later DIEs the lookup happens here, so each index is resolved
      // once.
      if (unit->bases_known) resolve_indexed_value(unit, out);
      return p;
    }
    case DW_FORM_rnglistx:
    case DW_FORM_loclistx:
      // The list's index; range lists resolve it through the unit's
      // DW_AT_rnglists_base when they are read.
      out->value = take_leb(handle, p, end, false);
      return p;
    case DW_FORM_flag_present:
      out->value = 1;
      return p;
    case DW_FORM_implicit_const:
      // The value is in the abbreviation and takes no bytes of the unit. Renaming the form lets
      // callers treat it as an ordinary signed constant.
      out->form = DW_FORM_sdata;
      out->value = static_cast<uint64_t>(implicit_const);
      return p;
    default:
      bad_value("DWARF error: invalid or unhandled FORM value: %#x", static_cast<unsigned>(form));
      return nullptr;
  }
}

// ---- Abbreviations ----

namespace {

const dwarf_abbrev_table *read_abbrevs(dwarf_debug_file *file, uint64_t offset) {
  // Units often share a table, so tables are cached by offset. The cache holds them by unique
  // pointer, which keeps the returned pointer valid when later entries are added.
  auto cached = file->abbrev_cache.find(offset);
  if (cached != file->abbrev_cache.end()) return cached->second.get();
  if (!read_section(file, file->state->names, DWS_ABBREV, offset, &file->abbrev)) return nullptr;
  vexa *handle = file->handle;
  // Units of one file normally use tables that do not overlap, so all tables
  // together span the section once. Offsets that keep pointing into each
  // other's tables would parse the same bytes again and again: past a few
  // times the section, no further table is read.
  if (file->abbrev_bytes_parsed > 4 * file->abbrev.size + 65536) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return nullptr;
  }
  const uint8_t *p = file->abbrev.data.get() + offset;
  const uint8_t *const table_start = p;
  const uint8_t *end = file->abbrev.data.get() + file->abbrev.size;
  auto table = std::make_unique<dwarf_abbrev_table>();
  uint64_t number = take_leb(handle, p, end, false);
  while (number != 0) {
    dwarf_abbrev abbrev{number, take_leb(handle, p, end, false), false, {}};
    abbrev.has_children = p < end ? *p != 0 : false;
    if (p < end) ++p;
    while (p < end) {
      uint64_t name = take_leb(handle, p, end, false);
      uint64_t form = take_leb(handle, p, end, false);
      int64_t implicit = -1;
      if (form == DW_FORM_implicit_const) implicit = static_cast<int64_t>(take_leb(handle, p, end, true));
      // The list ends with a pair whose name is 0. Its form is read before this test, so p already
      // stands behind the whole pair, at the next abbreviation number.
      if (name == 0) break;
      abbrev.attrs.push_back({name, form, implicit});
    }
    table->by_number.insert_or_assign(number, std::move(abbrev));
    // A table cut off by the end of the section is kept with what was read; a unit that uses a
    // missing number is refused later, in read_next_unit.
    if (p >= end) break;
    number = take_leb(handle, p, end, false);
    // A table without its final 0 runs into the next one.
    if (table->by_number.count(number)) break;
  }
  file->abbrev_bytes_parsed += static_cast<uint64_t>(p - table_start);
  const dwarf_abbrev_table *result = table.get();
  file->abbrev_cache.emplace(offset, std::move(table));
  return result;
}

}  // namespace

// ---- Units ----

uint64_t dwarf_unit::offset_in_info() const { return static_cast<uint64_t>(start - file->info.get()); }

void add_unit_range(dwarf_unit *unit, uint64_t low, uint64_t high) {
  // Both the unit's list and the index of the file receive the range here, so the unit-level and
  // the file-level search agree. Adding to unit->ranges directly would leave the unit out of the
  // address search.
  if (low >= high) return;  // an empty or inverted range covers nothing
  unit->ranges.add(low, high);
  unit->file->unit_index.insert({low, high, unit->id});
}

namespace {

bool read_debug_ranges(dwarf_unit *unit, dwarf_range_list *list, uint64_t offset) {
  dwarf_debug_file *file = unit->file;
  if (!read_section(file, unit->state->names, DWS_RANGES, 0, &file->ranges)) return false;
  // The section is loaded with offset 0 above, so a bad offset fails here without a message. An
  // offset equal to the size passes and fails at the first pair.
  if (offset > file->ranges.size) return false;
  const uint8_t *p = file->ranges.data.get() + offset;
  const uint8_t *end = file->ranges.data.get() + file->ranges.size;
  const unsigned size = unit->addr_size;
  // The largest address of the unit's size marks a base entry: 0xffffffff for four bytes. Eight
  // bytes are handled apart, because shifting a 64-bit value by 64 is undefined.
  const uint64_t largest = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
  uint64_t base = unit->base_address;
  for (;;) {
    if (static_cast<uint64_t>(end - p) < 2u * size) return false;
    uint64_t begin = get_u(unit, p, size);
    uint64_t stop = get_u(unit, p + size, size);
    // Each pair is read twice. The plain values are compared with 0 and the marker; the
    // sign-extended ones serve as addresses. An extended four-byte marker would be
    // 0xffffffffffffffff and no longer equal the largest value.
    uint64_t begin_signed = read_address(unit, p, end, nullptr);
    uint64_t stop_signed = read_address(unit, p + size, end, nullptr);
    p += 2 * size;
    if (begin == 0 && stop == 0) return true;
    // Such an entry covers no code; its second half replaces the base for the pairs after it. With
    // base 0x1000, the pair 0x10, 0x20 means 0x1010 up to 0x1020.
    if (begin == largest && stop != largest) {
      base = stop_signed;
      continue;
    }
    // The list is recognised by its address: the unit's own ranges must also reach the file's
    // index, while ranges for any other list must not.
    if (list == &unit->ranges)
      add_unit_range(unit, base + begin_signed, base + stop_signed);
    else if (base + begin_signed < base + stop_signed)
      list->add(base + begin_signed, base + stop_signed);
  }
}

bool read_rnglists(dwarf_unit *unit, dwarf_range_list *list, uint64_t offset) {
  dwarf_debug_file *file = unit->file;
  if (!read_section(file, unit->state->names, DWS_RNGLISTS, offset, &file->rnglists)) return false;
  const uint8_t *p = file->rnglists.data.get() + offset;
  const uint8_t *end = file->rnglists.data.get() + file->rnglists.size;
  // Offset pairs count from the unit's base until a base entry in the list replaces it. The change
  // is local to this list.
  uint64_t base = unit->base_address;
  auto add = [&](uint64_t low, uint64_t high) {
    if (list == &unit->ranges)
      add_unit_range(unit, low, high);
    else if (low < high)
      list->add(low, high);
  };
  const unsigned size = unit->addr_size;
  auto indexed = [&](uint64_t *address) {
    // The lambda moves the shared p past the index. In startx_endx the || evaluates the start
    // before the end, which matches their order in the data.
    return address_by_index(unit, take_leb(unit->handle, p, end, false), address);
  };
  for (;;) {
    // A list is complete only at its end entry. Running out of bytes is a failure, though ranges
    // added up to then remain.
    if (p >= end) return false;
    uint8_t kind = *p++;
    switch (kind) {
      case 0:  // end_of_list
        return true;
      case 1:  // base_addressx
        if (!indexed(&base)) return false;
        break;
      case 2: {  // startx_endx
        uint64_t a = 0, b = 0;
        if (!indexed(&a) || !indexed(&b)) return false;
        add(a, b);
        break;
      }
      case 3: {  // startx_length
        uint64_t a = 0;
        if (!indexed(&a)) return false;
        uint64_t length = take_leb(unit->handle, p, end, false);
        add(a, a + length);
        break;
      }
      case 4: {  // offset_pair
        uint64_t a = take_leb(unit->handle, p, end, false);
        uint64_t b = take_leb(unit->handle, p, end, false);
        // With base 0x1000 and the pair 0x10, 0x30 the range is 0x1010 up to 0x1030. The entries
        // with explicit starts above and below do not use the base.
        add(base + a, base + b);
        break;
      }
      case 5:  // base_address
        if (static_cast<uint64_t>(end - p) < size) return false;
        base = read_address(unit, p, end, nullptr);
        p += size;
        break;
      case 6: {  // start_end
        if (static_cast<uint64_t>(end - p) < 2u * size) return false;
        uint64_t a = read_address(unit, p, end, nullptr);
        uint64_t b = read_address(unit, p + size, end, nullptr);
        p += 2 * size;
        add(a, b);
        break;
      }
      case 7: {  // start_length
        if (static_cast<uint64_t>(end - p) < size) return false;
        uint64_t a = read_address(unit, p, end, nullptr);
        p += size;
        uint64_t length = take_leb(unit->handle, p, end, false);
        add(a, a + length);
        break;
      }
      default:
        // The length of an unknown entry can't be told, so the rest of the list is out of reach
        // and the reader stops.
        bad_value("DWARF error: unhandled range list entry kind %u", kind);
        return false;
    }
  }
}

}  // namespace

bool read_range_list(dwarf_unit *unit, dwarf_range_list *list, uint64_t offset, uint64_t form) {
  if (form == DW_FORM_rnglistx) {
    // The index picks an entry of the offsets array that follows the header
    // of the unit's range-list table; the entry counts from that array.
    dwarf_debug_file *file = unit->file;
    uint64_t at = 0;
    if (!table_entry_offset(unit, DWS_RNGLISTS, &file->rnglists, unit->rnglists_base, offset, unit->offset_size, &at))
      return false;
    uint64_t relative = get_n(unit->handle, file->rnglists.data.get() + at, unit->offset_size);
    // The cap keeps the sum below from wrapping to a small offset inside the section. The sum is
    // then UINT64_MAX, which read_section refuses.
    if (relative > UINT64_MAX - unit->rnglists_base) relative = UINT64_MAX - unit->rnglists_base;
    return read_rnglists(unit, list, unit->rnglists_base + relative);
  }
  // The same form points to different sections by version: .debug_rnglists from version 5 on,
  // .debug_ranges before.
  if (unit->version >= 5 && form == DW_FORM_sec_offset) return read_rnglists(unit, list, offset);
  return read_debug_ranges(unit, list, offset);
}

dwarf_unit *read_next_unit(dwarf_lookup_state *state, dwarf_debug_file *file) {
  // info_ptr is the cursor of the file: a call reads the unit there and moves it on. Null means
  // that no unit was delivered, either at the end or after a failure.
  if (file->info_ptr == nullptr) return nullptr;
  const uint8_t *p = file->info_ptr;
  const uint8_t *end = file->info_end();
  if (p >= end) return nullptr;
  vexa *handle = file->handle;
  auto give_up = [&]() -> dwarf_unit * {
    // Moving the cursor to the end stops all further reading of this file, so repeated calls do
    // not report the same bad header again.
    file->info_ptr = end;
    return nullptr;
  };
  const uint8_t *unit_start = p;
  uint64_t left = static_cast<uint64_t>(end - p);
  if (left < 4) return give_up();
  uint64_t length = get_n(handle, p, 4);
  unsigned offset_size = 4;
  unsigned header = 4;
  // The value 0xffffffff announces 64-bit DWARF: the real length follows in eight bytes, and
  // section offsets in the unit are eight bytes wide.
  if (length == 0xffffffff) {
    if (left < 12) return give_up();
    length = get_n(handle, p + 4, 8);
    offset_size = 8;
    header = 12;
  } else if (length == 0) {
    // A zero first word is taken as the high half of an eight-byte length, with the low half in
    // the next word. The unit then uses eight-byte offsets, and its header is 8 bytes instead of
    // 12. If the second word is 0 too, the check below gives up.
    if (left < 8) return give_up();
    length = get_n(handle, p + 4, 4);
    offset_size = 8;
    header = 8;
  }
  // Each branch made sure that left covers the header, so the subtraction can't wrap. Comparing
  // this way also avoids forming a pointer past the section from a huge length.
  if (length == 0 || length > left - header) return give_up();
  const uint8_t *unit_end = p + header + length;
  p += header;
  uint64_t version = take_n(handle, p, unit_end, 2);
  if (version < 2 || version > 5) {
    // Version 0 ends the reading without a message, as zero bytes are more likely filler than a
    // newer format.
    if (version != 0) {
      bad_value("DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 and 5 information",
                static_cast<unsigned>(version));
    }
    return give_up();
  }
  uint64_t unit_type = 1;
  uint64_t addr_size;
  uint64_t abbrev_offset;
  // Version 5 adds the unit type and puts the address size before the abbreviation offset. Older
  // units have no type and count as type 1, a compile unit.
  if (version == 5) {
    unit_type = take_n(handle, p, unit_end, 1);
    addr_size = take_n(handle, p, unit_end, 1);
    abbrev_offset = take_n(handle, p, unit_end, offset_size);
  } else {
    abbrev_offset = take_n(handle, p, unit_end, offset_size);
    addr_size = take_n(handle, p, unit_end, 1);
  }
  // Type units carry an 8-byte signature and an offset to the type, skeleton and split compile
  // units an 8-byte id. They are not used here but have to be skipped to reach the root DIE.
  if (unit_type == 2 || unit_type == 6) {
    take_n(handle, p, unit_end, 8);
    take_n(handle, p, unit_end, offset_size);
  } else if (unit_type == 4 || unit_type == 5) {
    take_n(handle, p, unit_end, 8);
  }
  if (addr_size > 8) {
    bad_value("DWARF error: found address size '%u', this reader can not handle sizes greater than '%u'",
              static_cast<unsigned>(addr_size), 8u);
    return give_up();
  }
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    bad_value("DWARF error: found address size '%u', this reader can only handle address sizes '2', '4' and '8'",
              static_cast<unsigned>(addr_size));
    return give_up();
  }
  const dwarf_abbrev_table *abbrevs = read_abbrevs(file, abbrev_offset);
  if (abbrevs == nullptr) return give_up();
  uint64_t number = take_leb(handle, p, unit_end, false);
  // Number 0 is a null entry, so the unit has no root DIE to take attributes from.
  if (number == 0) return give_up();
  const dwarf_abbrev *abbrev = abbrevs->find(number);
  if (abbrev == nullptr) {
    bad_value("DWARF error: could not find abbrev number %" PRIu64, number);
    return give_up();
  }

  auto unit = std::make_unique<dwarf_unit>();
  // The id is the position in file->units, taken before the push; the address index and the
  // rangeless list refer to units by it. Units are appended in the order of their start, which
  // unit_at_info_offset needs for its binary search.
  unit->id = static_cast<uint32_t>(file->units.size());
  unit->handle = handle;
  unit->file = file;
  unit->state = state;
  unit->version = static_cast<uint16_t>(version);
  unit->addr_size = static_cast<uint8_t>(addr_size);
  unit->offset_size = static_cast<uint8_t>(offset_size);
  unit->abbrevs = abbrevs;
  unit->start = unit_start;
  unit->end = unit_end;
  // The list owns the unit from the next line on. The plain pointer stays valid when the vector
  // grows, because only the unique pointers move.
  dwarf_unit *u = unit.get();
  file->units.push_back(std::move(unit));
  // A unit that fails below stays in the list, erroneous, so that offsets and
  // identities keep matching their positions.
  auto fail = [&]() -> dwarf_unit * {
    u->error = true;
    return give_up();
  };

  uint64_t low = 0, high = 0;
  bool high_is_offset = false;
  std::vector<std::pair<uint64_t, uint64_t>> range_attrs;
  // The root DIE is read whole first: the bases of the index forms may come
  // after the attributes that use them. Without a base attribute a
  // contribution starts after the header of the section's first table.
  std::vector<dwarf_attr_value> attrs;
  attrs.reserve(abbrev->attrs.size());
  // These defaults are the header sizes. In 32-bit DWARF the string offsets header has 4 + 2 + 2 =
  // 8 bytes and the range list header 4 + 2 + 1 + 1 + 4 = 12; the 64-bit length takes 8 more,
  // giving 16 and 20.
  u->str_offsets_base = offset_size == 8 ? 16 : 8;
  u->addr_base = offset_size == 8 ? 16 : 8;
  u->rnglists_base = offset_size == 8 ? 20 : 12;
  for (const dwarf_attr_spec &spec : abbrev->attrs) {
    dwarf_attr_value attr{};
    attr.name = spec.name;
    p = read_attribute_value(&attr, spec.form, spec.implicit_const, u, p, unit_end);
    if (p == nullptr) return fail();
    attrs.push_back(attr);
    switch (attr.name) {
      case DW_AT_str_offsets_base: u->str_offsets_base = attr.value; break;
      case DW_AT_addr_base:
      case DW_AT_GNU_addr_base: u->addr_base = attr.value; break;
      case DW_AT_rnglists_base: u->rnglists_base = attr.value; break;
      default: break;
    }
  }
  // Set after the whole root DIE is read and before the loop that resolves its indexes. From here
  // on read_attribute_value resolves indexed forms by itself.
  u->bases_known = true;
  for (dwarf_attr_value &attr : attrs) {
    resolve_indexed_value(u, &attr);
    switch (attr.name) {
      case DW_AT_name:
        if (is_string_form(attr.form)) u->name = attr.text;
        break;
      case DW_AT_stmt_list:
        u->has_stmt_list = true;
        u->stmt_list = attr.value;
        break;
      case DW_AT_low_pc:
        low = attr.value;
        if (abbrev->tag == DW_TAG_compile_unit) u->base_address = low;
        break;
      case DW_AT_high_pc:
        high = attr.value;
        // A constant form holds the size of the code, not its end. The sum is made after the loop,
        // since DW_AT_low_pc may come later: low 0x1000 with the constant 0x40 ends at 0x1040.
        high_is_offset = !is_address_form(attr.form);
        break;
      case DW_AT_language:
        u->language = static_cast<int32_t>(attr.value);
        break;
      case DW_AT_comp_dir:
        if (is_string_form(attr.form)) {
          const char *dir = attr.text;
          // A host prefix ending in ".:" before the path is dropped.
          if (dir) {
            const char *colon = std::strchr(dir, ':');
            // For "host.:/usr/src" the directory becomes "/usr/src". The test against dir keeps
            // colon[-1] from reading in front of the string.
            if (colon && colon != dir && colon[-1] == '.' && colon[1] == '/') dir = colon + 1;
          }
          u->comp_dir = dir;
        } else {
          _vexa_report_error("DWARF error: DW_AT_comp_dir attribute encountered with a non-string form");
          u->comp_dir = nullptr;
        }
        break;
      case DW_AT_ranges:
        range_attrs.push_back({attr.value, attr.form});
        break;
      default:
        break;
    }
  }
  // Ranges read after the other attributes, so a DW_AT_low_pc that follows
  // DW_AT_ranges still sets the base.
  for (const auto &r : range_attrs)
    if (!read_range_list(u, &u->ranges, r.first, r.second)) return fail();
  if (high_is_offset) high += low;
  // An end of 0 means the attribute was absent or useless. add_unit_range drops the case where the
  // end is not above the start.
  if (high != 0) add_unit_range(u, low, high);
  // A unit without ranges can't be found through the address index, so it is listed separately by
  // id.
  if (u->ranges.empty()) file->rangeless.push_back(u->id);
  u->first_child = p;
  // The next unit starts where the header says this one ends, not at p, which stands at the first
  // child of the root DIE.
  file->info_ptr = unit_end;
  return u;
}

dwarf_unit *unit_at_info_offset(dwarf_debug_file *file, uint64_t offset) {
  if (file->info == nullptr || offset >= file->info_size) return nullptr;
  const uint8_t *at = file->info.get() + offset;
  auto &units = file->units;
  auto it = std::upper_bound(units.begin(), units.end(), at,
                             [](const uint8_t *a, const std::unique_ptr<dwarf_unit> &u) { return a < u->start; });
  // The search gives the last unit that starts at or before the offset. Its end is compared as
  // well, because the offset may lie beyond it. A unit marked erroneous is returned too, so
  // callers have to look at its error flag.
  if (it != units.begin()) {
    dwarf_unit *u = std::prev(it)->get();
    if (at < u->end) return u;
  }
  // Not read yet: read on until a unit holds it.
  while (file->info_ptr != nullptr && file->info_ptr < file->info_end() && at >= file->info_ptr) {
    dwarf_unit *u = read_next_unit(file->state, file);
    if (u == nullptr) return nullptr;
    if (u->start <= at && at < u->end) return u;
  }
  return nullptr;
}

}  // namespace dwarf_internal
