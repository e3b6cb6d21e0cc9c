// Build-attribute note merging: duplicate and contained notes are dropped,
// neighbouring ranges of the same attribute joined, and the shorter result
// replaces a note section's contents.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/alloc.h>
#include <sarnet/tool_helpers.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include "wendrix.h"

namespace {

constexpr uint32_t kOpenNote = 256;
constexpr uint32_t kFunctionNote = 257;
// Marks a dropped note in its type field. It cannot clash with input, because parsing rejects a
// type other than kOpenNote or kFunctionNote.
constexpr uint32_t kDeletedNote = 0;
constexpr uint64_t kBuildNoteFlag = 0x100000;
constexpr char kBuildNotePrefix[] = ".gnu.build.attributes";

// One parsed note. name and desc point into the section contents rather than owning a copy, so
// that buffer must stay alive and unmodified until the merged result has been built. start and end
// hold the effective range, with inherited values already filled in.
struct build_note {
  uint32_t name_size;
  uint32_t desc_size;
  uint32_t type;
  const uint8_t *name;
  const uint8_t *desc;
  uint64_t padded_name_size;
  uint64_t start;
  uint64_t end;
};

// Rounds up to a multiple of 16, so 0x1f1 becomes 0x200 and 0x200 stays. Values within 15 of the
// top saturate at UINT64_MAX instead of wrapping to zero, which matters because open-ended notes
// use UINT64_MAX as their end.
uint64_t align16(uint64_t value) {
  return value > UINT64_MAX - 15 ? UINT64_MAX : (value + 15) & ~uint64_t{15};
}

// Brings notes with the same name together in ascending range order, so that merge_build_notes
// need only look back over near neighbours to find a note to merge into.
int order_build_notes_for_merge(const build_note &a, const build_note &b) {
  // Names shorter than four bytes have nothing after the version prefix to
  // compare.
  if (a.name_size > 3 && b.name_size > 3) {
    uint32_t shorter = a.name_size < b.name_size ? a.name_size : b.name_size;
    // Only the common length is compared. When one name is a prefix of the other, the ranges below
    // decide, so neighbours may still differ in name and the merge loop checks size and bytes
    // itself.
    int cmp = memcmp(a.name + 3, b.name + 3, shorter - 3);
    if (cmp != 0) return cmp;
  }
  if (a.end < b.start) return -1;
  if (a.start > b.end) return 1;
  if (a.start != b.start) return a.start < b.start ? -1 : 1;
  if (a.end != b.end) return a.end < b.end ? -1 : 1;
  // For equal names and ranges the open note goes first, so the backward scan reaches the function
  // note second and drops that one.
  if (a.type == kOpenNote && b.type == kFunctionNote) return -1;
  if (a.type == kFunctionNote && b.type == kOpenNote) return 1;
  return 0;
}

// Output order: open notes, then function notes, then deleted ones, by ascending start within a
// type. Notes with equal ranges end up side by side, which lets the writer leave out repeated
// descriptions.
int order_build_notes_for_output(const build_note &a, const build_note &b) {
  if (a.type != b.type) {
    if (a.type == kDeletedNote) return 1;
    if (b.type == kDeletedNote) return -1;
    return a.type == kOpenNote ? -1 : 1;
  }
  if (a.start != b.start) return a.start < b.start ? -1 : 1;
  // For the same start the wider range comes first.
  if (a.end != b.end) return a.end > b.end ? -1 : 1;
  if (a.name_size > 4 && b.name_size > 4)
    return static_cast<signed char>(a.name[3]) - static_cast<signed char>(b.name[3]);
  return 0;
}

// A merge sort that stays within its arrays whatever the comparison answers:
// the note orders are not strict weak orders on hostile input.
void sort_notes(std::vector<build_note> &notes, int (*order)(const build_note &, const build_note &)) {
  std::vector<build_note> scratch(notes.size());
  // Bottom-up passes over runs of 1, 2, 4 and so on; five notes take three passes. Each pass fills
  // the whole of scratch, so the swap leaves a complete array. On a tie the left note is taken,
  // which keeps the sort stable.
  for (size_t width = 1; width < notes.size(); width *= 2) {
    for (size_t left = 0; left < notes.size(); left += 2 * width) {
      size_t mid = std::min(left + width, notes.size());
      size_t right = std::min(left + 2 * width, notes.size());
      size_t i = left, j = mid, k = left;
      while (i < mid && j < right) scratch[k++] = order(notes[j], notes[i]) < 0 ? notes[j++] : notes[i++];
      while (i < mid) scratch[k++] = notes[i++];
      while (j < right) scratch[k++] = notes[j++];
    }
    notes.swap(scratch);
  }
}

// Two notes of one name and type are joined when their ranges overlap or
// adjoin once each end is rounded up to 16 bytes.
bool ranges_joinable(const build_note &earlier, const build_note &later) {
  return later.start <= align16(earlier.end) && earlier.start <= align16(later.end);
}

}  // namespace

// Returns false for every section when settings.merge_notes is off, which turns off both
// collecting and writing. The format data is tested before the ELF header is read through it. A
// note section qualifies by its flag or by a name that merely begins with the prefix.
bool is_build_note_section(vexa *handle, vexa_section *section) {
  if (!settings.merge_notes || !vexa_is_elf(handle) || !section->format_section_data) return false;
  const elf_section_header &header = elf_section_data_of(section)->this_hdr;
  if (header.sh_type != SHT_NOTE) return false;
  return (header.sh_flags & kBuildNoteFlag) != 0 ||
         strncmp(section->name, kBuildNotePrefix, sizeof kBuildNotePrefix - 1) == 0;
}

// Parses, sorts, merges and rewrites the notes in place, returning the new size. A return equal to
// size means contents is untouched, as happens for malformed input, for notes without version 3
// and for a result that is no shorter.
uint64_t merge_build_notes(vexa *handle, vexa_section *section, uint64_t size, uint8_t *contents) {
  const vexa_target *target = handle->target;
  const bool is_64 = handle->format_data && elf_tdata(handle)->header.e_ident[EI_CLASS] == ELFCLASS64;
  const char *error = nullptr;
  std::vector<build_note> notes;
  notes.reserve(size / 12);
  // The last range is remembered separately for open and function notes, because a note without a
  // description inherits from the previous note of its own type.
  uint64_t previous_open_start = 0, previous_open_end = 0;
  uint64_t previous_function_start = 0, previous_function_end = 0;
  unsigned version_1 = 0, version_2 = 0, version_3 = 0;
  uint64_t remain = size;
  const uint8_t *p = contents;

  while (remain >= 12) {
    build_note note{};
    note.name_size = static_cast<uint32_t>(target->data_get_u32(p));
    note.desc_size = static_cast<uint32_t>(target->data_get_u32(p + 4));
    note.type = static_cast<uint32_t>(target->data_get_u32(p + 8));
    // Names are padded to four bytes, so a size of 5 occupies 8. Widening first keeps a size near
    // the 32-bit limit from wrapping to a small number and passing the length check below.
    note.padded_name_size = (uint64_t{note.name_size} + 3) & ~uint64_t{3};
    if (note.desc_size % 4 != 0) {
      error = "corrupt Tolmer build attribute note: description size not a factor of 4";
      break;
    }
    if (note.type != kOpenNote && note.type != kFunctionNote) {
      error = "corrupt Tolmer build attribute note: wrong note type";
      break;
    }
    // This check must come before name or desc is read, since both sizes come straight from the
    // input.
    uint64_t total = 12 + note.padded_name_size + note.desc_size;
    if (total > remain) {
      error = "corrupt Tolmer build attribute note: note too big";
      break;
    }
    if (note.name_size < 2) {
      error = "corrupt Tolmer build attribute note: name too small";
      break;
    }
    note.name = p + 12;
    note.desc = note.name + note.padded_name_size;

    if (note.name_size > 2 && note.name[0] == '$' && note.name[1] == 1 && note.name[2] == '1') {
      ++version_1;
    } else if (note.name_size > 4 && note.name[0] == 'G' && note.name[1] == 'A' &&
               note.name[2] == '$' && note.name[3] == 1) {
      if (note.name[4] == '2') {
        ++version_2;
      } else if (note.name[4] == '3') {
        ++version_3;
      } else {
        error = "corrupt Tolmer build attribute note: unsupported version";
        break;
      }
    }

    uint64_t &previous_start = note.type == kOpenNote ? previous_open_start : previous_function_start;
    uint64_t &previous_end = note.type == kOpenNote ? previous_open_end : previous_function_end;
    switch (note.desc_size) {
      case 0:
        note.start = previous_start;
        note.end = previous_end;
        break;
      case 4:
        note.start = target->data_get_u32(note.desc);
        note.end = UINT64_MAX;
        break;
      case 8:
        // Eight bytes hold a single 64-bit start address in a 64-bit file but a 32-bit start and
        // end pair otherwise. A lone start leaves the range open up to UINT64_MAX.
        if (is_64) {
          note.start = target->data_get_u64(note.desc);
          note.end = UINT64_MAX;
        } else {
          note.start = target->data_get_u32(note.desc);
          note.end = target->data_get_u32(note.desc + 4);
        }
        break;
      case 16:
        note.start = target->data_get_u64(note.desc);
        note.end = target->data_get_u64(note.desc + 8);
        break;
      default:
        error = "corrupt Tolmer build attribute note: bad description size";
        break;
    }
    if (error) break;
    if (note.desc_size != 0) {
      // A zero address in a description means unspecified and takes the previous value for that
      // type. The completed range then becomes the one later notes inherit.
      if (note.start == 0) note.start = previous_start;
      if (note.end == 0) note.end = previous_end;
      previous_start = note.start;
      previous_end = note.end;
    }
    if (note.name[note.name_size - 1] != 0) {
      error = "corrupt Tolmer build attribute note: name not NUL terminated";
      break;
    }
    notes.push_back(note);
    p += total;
    remain -= total;
  }
  // Fewer than 12 bytes left over cannot hold a note header.
  if (!error && remain != 0) error = "corrupt Tolmer build attribute notes: excess data at end";

  if (!error) {
    if (version_1 == 0 && version_2 == 0 && version_3 == 0) {
      tool_nonfatal("%s[%s]: Warning: version note missing - assuming version 3",
                    handle->file_name, section->name);
      version_3 = 1;
    }
    if ((version_1 && (version_2 || version_3)) || (version_2 && version_3))
      error = "bad Tolmer build attribute notes: multiple different versions";
  }
  if (error) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    report_object_error(nullptr, handle, section, "%s", error);
    settings.status = 1;
    return size;
  }
  // Only version 3 notes are merged; well-formed sections of version 1 or 2 are returned as they
  // came.
  if (version_3 == 0) return size;

  sort_notes(notes, order_build_notes_for_merge);
  for (size_t i = 0; i < notes.size(); ++i) {
    build_note &note = notes[i];
    if (note.type == kDeletedNote) continue;
    // An empty range covers nothing. This also drops a note that had no description and no earlier
    // range to inherit, as it is still 0 to 0.
    if (note.start == note.end) {
      note.type = kDeletedNote;
      continue;
    }
    unsigned compared = 0;
    // Looks back over surviving notes with an identical name, stopping at the first different one.
    for (size_t back_index = i; back_index-- > 0;) {
      build_note &back = notes[back_index];
      if (back.type == kDeletedNote) continue;
      if (back.name_size != note.name_size || memcmp(back.name, note.name, note.name_size) != 0)
        break;
      if (back.start == note.start && back.end == note.end) {
        note.type = kDeletedNote;
        break;
      }
      // The type is not compared here, so a function note lying inside an open note of the same
      // name is dropped too.
      if (back.start <= note.start && back.end >= note.end) {
        note.type = kDeletedNote;
        break;
      }
      // With back at 0x100-0x1f8 and note at 0x200-0x300, the end 0x1f8 rounds up to 0x200, so
      // back grows to 0x100-0x300 and note is deleted.
      if (back.type == note.type && ranges_joinable(back, note)) {
        if (note.start < back.start) back.start = note.start;
        if (note.end > back.end) back.end = note.end;
        note.type = kDeletedNote;
        break;
      }
      // Limits the work per note when many share a name. After 18 survivors without a match the
      // note is kept.
      if (++compared >= 18) break;
    }
  }

  sort_notes(notes, order_build_notes_for_output);
  // The result is built apart from contents because the note names still point into it.
  std::vector<uint8_t> out;
  // Output can outgrow the input when an inherited range is written out in full. The smallest
  // 64-bit note, 16 bytes with its padded name, can become 32, so twice the size is enough.
  out.reserve(size * 2);
  // The initial 0 to 0 cannot match the first note by accident, since empty ranges were deleted
  // above.
  uint64_t last_start = 0, last_end = 0;
  auto put32 = [&](uint64_t value) {
    uint8_t word[4];
    target->data_put_32(value, word);
    out.insert(out.end(), word, word + 4);
  };
  auto put64 = [&](uint64_t value) {
    uint8_t word[8];
    target->data_put_64(value, word);
    out.insert(out.end(), word, word + 8);
  };
  for (const build_note &note : notes) {
    if (note.type == kDeletedNote) continue;
    bool same_range = note.start == last_start && note.end == last_end;
    put32(note.name_size);
    put32(same_range ? 0 : (is_64 ? 16 : 8));
    put32(note.type);
    out.insert(out.end(), note.name, note.name + note.name_size);
    out.resize(out.size() + (note.padded_name_size - note.name_size), 0);
    if (!same_range) {
      if (is_64) {
        put64(note.start);
        put64(note.end);
      } else {
        put32(note.start);
        put32(note.end);
      }
      last_start = note.start;
      last_end = note.end;
    }
  }
  // Copying only a strictly shorter result also ensures that the copy fits in contents.
  if (out.size() < size) {
    memcpy(contents, out.data(), out.size());
    return out.size();
  }
  return size;
}

// Builds one record per loaded note section that has an output section, and shrinks that output
// section when merging helped. The caller owns the list until write_merged_notes consumes it.
// Relocations are read with current_input_symbols, which must therefore already belong to input.
merged_notes *collect_merged_notes(vexa *input, vexa *output) {
  merged_notes *records = nullptr;
  for (vexa_section *section = input->first_section; section; section = section->next_section) {
    if (!is_build_note_section(input, section) || !section->out_section) continue;
    uint64_t size = section->size;
    if (size == 0) {
      report_object_error(nullptr, input, section, "warning: note section is empty");
      continue;
    }
    uint8_t *contents = nullptr;
    if (!vexa_fetch_full_contents_alloc(input, section, &contents)) {
      free(contents);
      report_object_error(nullptr, input, section, "warning: could not load note section");
      continue;
    }
    auto *record = new merged_notes{section, contents, size, nullptr};
    bool has_relocs = false;
    int32_t bytes = vexa_reloc_array_size(input, section);
    if (bytes > 0) {
      auto **relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(bytes)));
      has_relocs = vexa_read_relocs(input, section, relocs, current_input_symbols) > 0;
      // Having no relocation table to read is not a failure here, so the pending error is cleared.
      free(relocs);
    } else if (bytes == -1 && vexa_last_error() == VEXA_E_INVALID_OPERATION) {
      vexa_set_error(VEXA_E_NONE);
    }
    // Relocations refer to offsets within the section, which merging would shift. The contents are
    // recorded unmerged so that they can still be written.
    if (has_relocs) {
      if (!settings.strip_mode)
        tool_nonfatal("%s[%s]: Cannot merge - there are relocations against this section",
                      input->file_name, section->name);
    } else {
      uint64_t new_size = merge_build_notes(input, section, size, contents);
      if (new_size < size) {
        if (!vexa_section_resize(section->out_section, new_size)) {
          report_object_error(output_name(output), output, section->out_section,
                              "warning: failed to set merged notes size");
          free(contents);
          delete record;
          continue;
        }
        record->size = new_size;
      }
    }
    record->next = records;
    records = record;
  }
  return records;
}

// Stores the recorded contents in the matching output sections, pairing them by name, then frees
// the whole list even on failure, so records must not be used afterwards. It returns false only
// when a store fails; a missing record or missing contents sets settings.status and the loop goes
// on.
bool write_merged_notes(vexa *input, vexa *output, merged_notes *records) {
  bool ok = true;
  merged_notes *last = nullptr;
  for (vexa_section *out = output->first_section; out && ok; out = out->next_section) {
    if (!is_build_note_section(output, out) || out->size == 0) continue;
    merged_notes *found = nullptr;
    // Trying the record after the last match first lets several output sections of one name use
    // different records. A scan from the head would find the same record each time.
    if (last && last->next && strcmp(last->next->section->name, out->name) == 0) found = last->next;
    for (merged_notes *r = records; !found && r; r = r->next)
      if (strcmp(r->section->name, out->name) == 0) found = r;
    if (!found) {
      report_object_error(output_name(output), output, out, "error: failed to locate merged notes");
      settings.status = 1;
      continue;
    }
    last = found;
    if (!found->contents) {
      report_object_error(output_name(output), output, out, "error: failed to merge notes");
      settings.status = 1;
      continue;
    }
    if (!vexa_section_store_contents(output, out, found->contents, 0, found->size)) {
      report_object_error(output_name(output), output, out, "error: failed to copy merged notes into output");
      ok = false;
    }
  }
  if (ok && settings.merge_notes && !records && !settings.strip_mode)
    tool_nonfatal("%s: Could not find any mergeable note sections", input->file_name);
  while (records) {
    merged_notes *next = records->next;
    free(records->contents);
    delete records;
    records = next;
  }
  return ok;
}
