// The section table, the display flags and how the hosts set them, the
// module's loader and the release of everything a file left behind.
#include <cstdio>
#include <cstring>

#include "dwarf_internal.h"

// Holds the switches that choose which debug sections are shown, and the table that ties each
// section to its display function and to its switch. Hosts turn switches on by letters, by names
// or all at once, and the table stores pointers to these same ints, so a change is seen through
// the rows without copying. Several rows may share one switch, as the plain and .dwo forms of a
// section do. The heading printer and the fallback display serve the display functions, and the
// release at the end drops what one file left behind before another is read.
int show_info, show_abbrevs, show_lines, show_pubnames, show_pubtypes, show_aranges, show_ranges;
int show_frames, show_frames_interp, show_macinfo, show_str, show_str_offsets, show_loc, show_addr;
int show_cu_index, show_links, follow_links, show_name_indexes, show_trace_info, show_trace_abbrevs;
int show_trace_aranges;

namespace {

// The abbreviation table defaults to .debug_abbrev. Rows whose units are described elsewhere,
// .trace_info and the .dwo info and types sections, pass their own index.
constexpr dwarf_section_image image(const char *name, const char *zname,
                                    dwarf_display_index abbrevs = DISP_DEBUG_ABBREV) {
  // The name goes in twice, and the start pointer and size begin empty: code such as the string
  // fetchers takes a null start to mean that the file has no such section.
  return dwarf_section_image{name, zname, name, nullptr, nullptr, 0, 0, abbrevs, nullptr, 0, nullptr};
}

}  // namespace

// A section is relocated when its fields point into other sections that a
// relocatable object leaves to its relocations: the name indexes' unit and
// string offsets among them.
dwarf_display_entry dwarf_display_table[DISP_COUNT] = {
    {image(".debug_abbrev", ".zdebug_abbrev"), display_abbrev_section, &show_abbrevs, 0},
    {image(".debug_aranges", ".zdebug_aranges"), display_aranges_section, &show_aranges, 1},
    {image(".debug_frame", ".zdebug_frame"), display_frame_section, &show_frames, 1},
    {image(".debug_info", ".zdebug_info"), display_info_section, &show_info, 1},
    {image(".debug_line", ".zdebug_line"), display_line_section, &show_lines, 1},
    {image(".debug_pubnames", ".zdebug_pubnames"), display_pubnames_section, &show_pubnames, 1},
    {image(".debug_gnu_pubnames", ".zdebug_gnu_pubnames"), display_pubnames_ext_section, &show_pubnames, 1},
    {image(".eh_frame", ""), display_frame_section, &show_frames, 1},
    {image(".debug_macinfo", ".zdebug_macinfo"), display_macinfo_section, &show_macinfo, 0},
    {image(".debug_macro", ".zdebug_macro"), display_macro_section, &show_macinfo, 1},
    {image(".debug_str", ".zdebug_str"), display_string_section, &show_str, 0},
    {image(".debug_line_str", ".zdebug_line_str"), display_string_section, &show_str, 0},
    {image(".debug_loc", ".zdebug_loc"), display_loc_section, &show_loc, 1},
    {image(".debug_loclists", ".zdebug_loclists"), display_loc_section, &show_loc, 1},
    {image(".debug_pubtypes", ".zdebug_pubtypes"), display_pubnames_section, &show_pubtypes, 1},
    {image(".debug_gnu_pubtypes", ".zdebug_gnu_pubtypes"), display_pubnames_ext_section, &show_pubtypes, 1},
    {image(".debug_ranges", ".zdebug_ranges"), display_ranges_section, &show_ranges, 1},
    {image(".debug_rnglists", ".zdebug_rnglists"), display_ranges_section, &show_ranges, 1},
    {image(".debug_static_func", ".zdebug_static_func"), display_unsupported_section, nullptr, 0},
    {image(".debug_static_vars", ".zdebug_static_vars"), display_unsupported_section, nullptr, 0},
    {image(".debug_types", ".zdebug_types"), display_types_section, &show_info, 1},
    {image(".debug_weaknames", ".zdebug_weaknames"), display_unsupported_section, nullptr, 0},
    {image(".gdb_index", ""), display_debugger_index_section, &show_name_indexes, 0},
    {image(".debug_names", ""), display_names_index_section, &show_name_indexes, 1},
    {image(".trace_info", "", DISP_TRACE_ABBREV), display_trace_info_section, &show_trace_info, 1},
    {image(".trace_abbrev", ""), display_abbrev_section, &show_trace_abbrevs, 0},
    {image(".trace_aranges", ""), display_aranges_section, &show_trace_aranges, 0},
    {image(".debug_info.dwo", ".zdebug_info.dwo", DISP_DEBUG_ABBREV_DWO), display_info_section, &show_info, 1},
    {image(".debug_abbrev.dwo", ".zdebug_abbrev.dwo"), display_abbrev_section, &show_abbrevs, 0},
    {image(".debug_types.dwo", ".zdebug_types.dwo", DISP_DEBUG_ABBREV_DWO), display_types_section, &show_info, 1},
    {image(".debug_line.dwo", ".zdebug_line.dwo"), display_line_section, &show_lines, 1},
    {image(".debug_loc.dwo", ".zdebug_loc.dwo"), display_loc_section, &show_loc, 1},
    {image(".debug_macro.dwo", ".zdebug_macro.dwo"), display_macro_section, &show_macinfo, 1},
    {image(".debug_macinfo.dwo", ".zdebug_macinfo.dwo"), display_macinfo_section, &show_macinfo, 0},
    {image(".debug_str.dwo", ".zdebug_str.dwo"), display_string_section, &show_str, 1},
    {image(".debug_str_offsets", ".zdebug_str_offsets"), display_str_offsets_section, &show_str_offsets, 1},
    {image(".debug_str_offsets.dwo", ".zdebug_str_offsets.dwo"), display_str_offsets_section, &show_str_offsets, 1},
    {image(".debug_addr", ".zdebug_addr"), display_addr_section, &show_addr, 1},
    {image(".debug_cu_index", ""), display_package_index_section, &show_cu_index, 0},
    {image(".debug_tu_index", ""), display_package_index_section, &show_cu_index, 0},
    {image(".gnu_debuglink", ""), display_debug_links, &show_links, 0},
    {image(".gnu_debugaltlink", ""), display_debug_links, &show_links, 0},
    {image(".debug_str", ".zdebug_str"), display_string_section, &show_str, 0},
};

// Each letter is handled by itself and only turns switches on, so repeated calls add up and the
// order of letters does not matter. The string must not be null; an empty one changes nothing.
void enable_dwarf_displays_by_letters(const char *letters) {
  for (const char *p = letters; *p != '\0'; ++p) {
    switch (*p) {
      case 'A': show_addr = 1; break;
      // Interpreted frames are a mode of the frame display, whose table rows look at show_frames,
      // so both are set.
      case 'F': show_frames_interp = show_frames = 1; break;
      case 'f': show_frames = 1; break;
      case 'K': follow_links = 1; break;
      // The two line styles are separate bits joined with OR, so "lL" asks for both the raw and
      // the decoded form.
      case 'L': show_lines |= LINES_DECODED; break;
      case 'l': show_lines |= LINES_RAW; break;
      case 'O': show_str_offsets = 1; break;
      case 'R': show_ranges = 1; break;
      case 'T': show_trace_aranges = 1; break;
      case 'U': show_trace_info = 1; break;
      case 'a': show_abbrevs = 1; break;
      case 'c': show_cu_index = 1; break;
      case 'g': show_name_indexes = 1; break;
      case 'i': show_info = 1; break;
      case 'k': show_links = 1; break;
      case 'm': show_macinfo = 1; break;
      case 'o': show_loc = 1; break;
      case 'p': show_pubnames = 1; break;
      case 'r': show_aranges = 1; break;
      case 's': show_str = 1; break;
      case 't': show_pubtypes = 1; break;
      case 'u': show_trace_abbrevs = 1; break;
      // An unknown letter is reported with the whole string, and the letters after it still count.
      default: elf_warn("Unrecognized debug option '%s'\n", letters); break;
    }
  }
}

// Takes a comma-separated list of whole names. Matching is case-sensitive: "Ranges" and "ranges"
// are different rows that set different switches.
void enable_dwarf_displays_by_names(const char *names) {
  static const struct {
    const char *name;
    int *flag;
    // ORed into the switch, so "rawline,decodedline" leaves show_lines at 1 | 2 = 3.
    int value;
  } kNames[] = {
      {"Ranges", &show_ranges, 1},         {"abbrev", &show_abbrevs, 1},
      {"addr", &show_addr, 1},             {"aranges", &show_aranges, 1},
      {"cu_index", &show_cu_index, 1},     {"decodedline", &show_lines, 2},
      {"follow-links", &follow_links, 1},  {"frames", &show_frames, 1},
      {"frames-interp", &show_frames_interp, 1}, {"gdb_index", &show_name_indexes, 1},
      {"info", &show_info, 1},             {"line", &show_lines, 1},
      {"links", &show_links, 1},           {"loc", &show_loc, 1},
      {"macro", &show_macinfo, 1},         {"pubnames", &show_pubnames, 1},
      {"pubtypes", &show_pubtypes, 1},     {"ranges", &show_aranges, 1},
      {"rawline", &show_lines, 1},         {"str", &show_str, 1},
      {"str-offsets", &show_str_offsets, 1}, {"trace_abbrev", &show_trace_abbrevs, 1},
      {"trace_aranges", &show_trace_aranges, 1}, {"trace_info", &show_trace_info, 1},
  };
  const char *p = names;
  while (*p != '\0') {
    bool matched = false;
    for (const auto &row : kNames) {
      const size_t n = std::strlen(row.name);
      // The name must end at a comma or at the end of the string. For "frames-interp" the row
      // "frames" agrees on six characters but finds '-' next, so the search goes on to the longer
      // name. Reading p[n] stays in bounds because the n characters before it matched and none of
      // them is NUL.
      if (std::strncmp(p, row.name, n) == 0 && (p[n] == ',' || p[n] == '\0')) {
        *row.flag |= row.value;
        // Same rule as the letter 'F': asking for interpreted frames turns the frame display on
        // too.
        if (show_frames_interp) show_frames = 1;
        p += n;
        matched = true;
        break;
      }
    }
    if (!matched) {
      // Prints the rest of the list from the bad name on, not that name alone.
      elf_warn("Unrecognized debug option '%s'\n", p);
      // Skips to the next comma so that later names still take effect; without one, the bad name
      // was the last.
      p = std::strchr(p, ',');
      if (p == nullptr) return;
    }
    // This step keeps the loop moving. In "info,,str" the empty item matches no row and is warned
    // about, strchr finds the comma already under p, and stepping over it reaches "str". A
    // trailing comma ends the loop without a warning.
    if (*p == ',') ++p;
  }
}

// Leaves show_frames_interp as it was, so frames appear in raw form unless interpretation was
// asked for separately.
void enable_all_dwarf_displays() {
  show_info = show_abbrevs = show_pubnames = show_pubtypes = show_aranges = show_ranges = show_frames = 1;
  show_macinfo = show_str = show_loc = show_name_indexes = show_trace_info = show_trace_abbrevs = 1;
  show_trace_aranges = show_addr = show_cu_index = follow_links = show_links = show_str_offsets = 1;
  // An assignment, not an OR: a decoded-line request made earlier is dropped, while one made
  // afterwards is added.
  show_lines = LINES_RAW;
}

// The table rows that use this have a null switch pointer, so code that reads a row's switch has
// to allow for null.
int display_unsupported_section(dwarf_section_image *section, void *) {
  std::printf("Displaying the debug contents of section %s is not yet supported.\n", section->name);
  return 1;
}

void print_section_heading(const dwarf_section_image *section) {
  // The file name appears only while links are followed and the section has one recorded. Both
  // dwarf_shown results can be used in one printf because each call takes the next of its eight
  // buffers.
  if (follow_links && section->file_name != nullptr)
    std::printf("Contents of the %s section (loaded from %s):\n\n", dwarf_shown(section->name),
                dwarf_shown(section->file_name));
  else
    std::printf("Contents of the %s section:\n\n", dwarf_shown(section->name));
}

// Leaves the display switches alone itself, since they are the host's choice and not part of a
// file's state.
void release_dwarf_display_state() {
  free_abbreviations();
  // Goes by table index, so a row added to the table is released without a change here.
  for (int i = 0; i < DISP_COUNT; ++i) host_free_debug_section(i);
  release_unit_state();
  release_separate_state();
  release_line_state();
  release_index_state();
  // Each file chooses its own register names; a file of a machine without
  // names after one with them must not inherit them.
  clear_register_names();
}
