// The linker's side of the library's link callbacks: what each link event prints, which
// events fail the link, how repeated reports are limited, and the name tables (-y, --wrap,
// --ignore-unresolved-symbol, --retain-symbols-file) the library consults.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/files.h>
#include <ostrum/text.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "zelk/zelkctf.h"
#include "zelk/zelkmap.h"
#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"
#include "zelk/zelkplugin.h"


// Number of overflow reports still to be printed in full. Starting from 10, the reports seen at 10
// down to 1 are complete, the one seen at 0 prints the "omitted" line, and that leaves -1, at
// which reloc_overflow returns at once. A value below -1 is never counted down, so it would leave
// the reports unlimited.
int zelk_overflow_countdown = 10;

namespace {

// Holds its own copy of the name, so the comparison with the next report does not depend on the
// caller's string staying alive.
std::string last_undefined;
bool have_last_undefined;
// Counts consecutive reports of the same name after the first one. A report of another name sets
// it back to 0, so for the order A, A, B, A the last A is again printed in full.
int undefined_repeats;
bool archive_header_written;
// Both saved handlers are null until zelk_install_library_hooks has run. The hooks test for that
// and use the library's default handler instead.
vexa_error_handler_fn saved_error_handler;
vexa_assert_handler_fn saved_assert_handler;


vexa_link_hash_entry *follow(vexa_link_hash_entry *h) {
  // Indirect and warning entries lead to their targets; a cycle cannot be longer than the
  // table, and the library never makes one, but the walk stays bounded all the same.
  for (int n = 0; h && (h->state == LINK_INDIRECT || h->state == LINK_WARNING) && n < 1000000; ++n)
    h = h->state == LINK_INDIRECT ? h->u.indirect.target : h->u.warning.real;
  // The result can be null, when the chain ends in a null target. The caller has to test for that
  // before it reads the state.
  return h;
}

// ---------------------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------------------

bool archive_member_wanted(vexa_link_info *info, vexa *member, const char *name, vexa **substitute) {
  // The entry is made before it is known whether the member will be used, because the plugin claim
  // works on an input file. It joins the loaded files only at zelk_add_loaded_file; on the earlier
  // returns it is left unused in the statement storage.
  auto *input = static_cast<zelk_input_file *>(zelk_stmt_alloc(sizeof(zelk_input_file)));
  std::memset(input, 0, sizeof *input);
  input->header.kind = stmt_input_file;
  input->file_name = member->file_name;
  input->local_name = member->file_name;
  input->handle = member;
  // The claim may change the entry, its handle included. This copy keeps the member as it came
  // from the archive, and the verbose and trace messages print it rather than the replacement.
  zelk_input_file saved = *input;

  if (info->plugin_active) {
    zelk_plugin_maybe_claim(input);
    if (input->flags & INPUT_CLAIMED) {
      // Once claiming is closed, a member that the plugin claims can add nothing. The flag is
      // taken back and false is returned before the member is added to the loaded files or the
      // map.
      if (zelk_plugin_claiming_closed) {
        if (zelk_conf.verbose) info_print("%pI: no new IR symbols to claim\n", &saved);
        input->flags &= ~INPUT_CLAIMED;
        return false;
      }
      // Only a claimed member writes to *substitute; in the other cases the caller's value stays
      // as it was.
      input->flags |= INPUT_CLAIM_ARCHIVE;
      *substitute = input->handle;
    }
  }

  vexa *h = input->handle;
  // Tests whether the handle is already on the chain of inputs. A non-null next link shows that
  // for all but the last input, whose link is null; that one is recognised by the tail pointer
  // pointing at its link. Adding a handle twice would corrupt the chain.
  if (h->link_slot.next_input || info->input_tail == &h->link_slot.next_input) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  zelk_add_loaded_file(input);

  if (zelk_map_file) {
    vexa_link_hash_entry *e =
        info->link_table ? vexa_link_find_symbol(info->link_table, name, false, false, true) : nullptr;
    // With auto-import a reference may be known only under its plain name: if `__imp_foo` is not
    // found, `foo` is looked up by skipping the 6 characters of the prefix.
    if (!e && info->auto_import != 0 && std::strncmp(name, "__imp_", 6) == 0 && info->link_table)
      e = vexa_link_find_symbol(info->link_table, name + 6, false, false, true);
    // The file shown as the reason for loading the member: the first to refer to an undefined
    // symbol, or the owner of the section for a defined or common one. It stays null if none is
    // known, and the map then shows the symbol alone.
    vexa *from = nullptr;
    if (e) {
      switch (e->state) {
        case LINK_UNDEFINED:
        case LINK_UNDEFINED_WEAK: from = e->u.undef.first_ref; break;
        case LINK_DEFINED:
        case LINK_DEFINED_WEAK: from = e->u.def.section ? e->u.def.section->owner : nullptr; break;
        case LINK_COMMON:
          from = e->u.common.info && e->u.common.info->section ? e->u.common.info->section->owner : nullptr;
          break;
        default: break;
      }
    }
    // The heading is written with the first member, so a map without archive members has none.
    // zelk_callbacks_reset makes it due again.
    if (!archive_header_written) {
      archive_header_written = true;
      std::fputs("Archive member included to satisfy reference by file (symbol)\n\n", zelk_map_file);
    }
    // Names from the command line and the archive, shown as every message shows them.
    size_t width;
    char *member_name = ostrum_shown_name(member->file_name ? member->file_name : "");
    if (!member->container || member->container->thin_archive) {
      std::fputs(member_name, zelk_map_file);
      width = std::strlen(member_name);
    } else {
      char *archive = ostrum_shown_name(member->container->file_name ? member->container->file_name : "");
      std::fprintf(zelk_map_file, "%s(%s)", archive, member_name);
      // The 2 stands for the parentheses: `libx.a(a.o)` is 6 + 3 + 2 = 11 wide and gets 19 spaces
      // to reach column 30.
      width = std::strlen(archive) + std::strlen(member_name) + 2;
      std::free(archive);
    }
    std::free(member_name);
    // A name of 29 or more characters would leave less than two spaces before the column, so the
    // reason goes on a line of its own, indented by 30. A width of 28 still fits, with two spaces.
    if (width >= 29) {
      std::fputc('\n', zelk_map_file);
      width = 0;
    }
    for (; width < 30; ++width) std::fputc(' ', zelk_map_file);
    if (from) map_print("%pB ", from);
    if (e)
      map_print("(%pT)\n", e->root.key);
    else
      map_print("(%s)\n", name);
  }

  if (zelk_conf.verbose || zelk_conf.trace_files >= 2 ||
      (zelk_conf.trace_files == 1 && member->container && member->container->thin_archive))
    info_print("%pI\n", &saved);
  return true;
}

// Reports a second strong definition unless it is allowed or harmless. The entry still describes
// the first definition here, which is where the old section, value and owner come from. Only the
// defined and indirect states are accepted; any other aborts.
void multiple_definition(vexa_link_info *info, vexa_link_hash_entry *h, vexa *new_owner, vexa_section *nsec,
                         uint64_t nval) {
  if (info->allow_multiple_definition) return;
  vexa_section *osec;
  uint64_t oval;
  vexa *old_owner;
  switch (h->state) {
    case LINK_DEFINED:
      osec = h->u.def.section;
      oval = h->u.def.value;
      old_owner = osec ? osec->owner : nullptr;
      break;
    case LINK_INDIRECT:
      osec = vexa_ind_section;
      oval = 0;
      old_owner = nullptr;
      break;
    default: internal_abort("zelk/zelkmain", __LINE__, "multiple_definition");
  }
  // Two absolute definitions with the same value cannot conflict, so they pass without a message.
  if (h->state == LINK_DEFINED && vexa_is_abs_section(osec) && vexa_is_abs_section(nsec) && nval == oval) return;
  // A section counts as discarded when it is not absolute itself but its output section is. A
  // definition in such a section does not reach the output, so it is reported only if
  // prohibit_multiple_abs is set.
  auto discarded = [](vexa_section *s) {
    return s && s->out_section && !vexa_is_abs_section(s) && vexa_is_abs_section(s->out_section);
  };
  if (!info->prohibit_multiple_abs && (discarded(osec) || discarded(nsec))) return;
  // Without a new owner the message is placed at the old definition instead. Clearing old_owner
  // then drops the "first defined here" part, which would name the same place twice.
  if (!new_owner) {
    new_owner = old_owner;
    nsec = osec;
    nval = oval;
    old_owner = nullptr;
  }
  diag_print("%X%P: %C: multiple definition of `%pT'", new_owner, nsec, nval, h->root.key);
  if (old_owner) diag_print("; %D: first defined here", old_owner, osec, oval);
  diag_print("\n");
  // Moving the state from 0 to 2 also keeps this message from being repeated for the next multiple
  // definition.
  if (info->relax_state == 0) {
    diag_print("%P: disabling relaxation; it will not work with multiple definitions\n");
    info->relax_state = 2;
  }
}

// Only warns, and only under warn_common; it leaves the entry unchanged. The entry's state is that
// of the earlier symbol, ntype and nsize describe the new one, and at least one of the two must be
// a common, which the assertions check.
void common_symbol_merge(vexa_link_info *, vexa_link_hash_entry *h, vexa *new_owner, vexa_link_symbol_state ntype,
                         uint64_t nsize) {
  if (!zelk_conf.warn_common) return;
  vexa *old_owner = nullptr;
  uint64_t osize = 0;
  vexa_link_symbol_state otype = h->state;
  if (otype == LINK_COMMON) {
    old_owner = h->u.common.info && h->u.common.info->section ? h->u.common.info->section->owner : nullptr;
    osize = h->u.common.size;
  } else if (otype == LINK_DEFINED || otype == LINK_DEFINED_WEAK) {
    old_owner = h->u.def.section ? h->u.def.section->owner : nullptr;
  }
  const char *name = h->root.key;
  // An indirect symbol counts as a definition here. No owner is looked up for an earlier one, so
  // its message goes without the second file name.
  auto defined_like = [](vexa_link_symbol_state t) {
    return t == LINK_DEFINED || t == LINK_DEFINED_WEAK || t == LINK_INDIRECT;
  };
  if (defined_like(ntype)) {
    if (otype != LINK_COMMON) internal_assert_fail("zelk/zelkmain", __LINE__);
    if (old_owner)
      diag_print("%P: %pB: warning: definition of `%pT' overriding common from %pB\n", new_owner, name, old_owner);
    else
      diag_print("%P: %pB: warning: definition of `%pT' overriding common\n", new_owner, name);
  } else if (defined_like(otype)) {
    if (ntype != LINK_COMMON) internal_assert_fail("zelk/zelkmain", __LINE__);
    if (old_owner)
      diag_print("%P: %pB: warning: common of `%pT' overridden by definition from %pB\n", new_owner, name, old_owner);
    else
      diag_print("%P: %pB: warning: common of `%pT' overridden by definition\n", new_owner, name);
  } else {
    if (otype != LINK_COMMON || ntype != LINK_COMMON) internal_assert_fail("zelk/zelkmain", __LINE__);
    // Sizes are compared from the new file's side: with an old common of 8 bytes and a new one of
    // 4, the new file's common is reported as overridden by the larger one. Equal sizes give the
    // "multiple common" message.
    if (osize > nsize) {
      if (old_owner)
        diag_print("%P: %pB: warning: common of `%pT' overridden by larger common from %pB\n", new_owner, name, old_owner);
      else
        diag_print("%P: %pB: warning: common of `%pT' overridden by larger common\n", new_owner, name);
    } else if (nsize > osize) {
      if (old_owner)
        diag_print("%P: %pB: warning: common of `%pT' overriding smaller common from %pB\n", new_owner, name, old_owner);
      else
        diag_print("%P: %pB: warning: common of `%pT' overriding smaller common\n", new_owner, name);
    } else {
      if (old_owner)
        diag_print("%P: %pB and %pB: warning: multiple common of `%pT'\n", new_owner, old_owner, name);
      else
        diag_print("%P: %pB: warning: multiple common of `%pT'\n", new_owner, name);
    }
  }
}

void set_element_added(vexa_link_info *, vexa_link_hash_entry *h, vexa_reloc_code code, vexa *vfile,
                       vexa_section *section, uint64_t value) {
  if (zelk_conf.warn_constructors) diag_print("%P: warning: global constructor %s used\n", h->root.key);
  if (!zelk_conf.build_ctor_tables) return;
  zelk_add_set_element(h, code, nullptr, section, value);
  // Only an entry that nothing has referred to or defined yet is changed; one with a definition
  // keeps it.
  if (h->state == LINK_NEW) {
    // Undefined, but not on the library's list of undefined symbols.
    h->state = LINK_UNDEFINED;
    h->u.undef.first_ref = vfile;
  }
}

// Collects a global constructor or destructor into the set named `__CTOR_LIST__` or
// `__DTOR_LIST__`, creating the set's symbol if needed. Without build_ctor_tables it does no more
// than the optional warning.
void constructor_seen(vexa_link_info *info, bool constructor, const char *name, vexa *vfile, vexa_section *section,
                      uint64_t value) {
  if (zelk_conf.warn_constructors) diag_print("%P: warning: global constructor %s used\n", name);
  if (!zelk_conf.build_ctor_tables) return;
  vexa *out = info->output_handle;
  // The output target must know the constructor relocation. In a final link it is enough if the
  // input's target does, but a relocatable link has to write the relocation out and so cannot rely
  // on that.
  if (!vexa_howto_for_code(out, VEXA_RELOC_CTOR) &&
      (zelk_opts.relocatable || !vexa_howto_for_code(vfile, VEXA_RELOC_CTOR)))
    diag_print("%F%P: VEXA backend error: VEXA_RELOC_CTOR unsupported\n");
  std::string set;
  // The set's name takes the input target's symbol prefix: with `_` the symbol looked up is
  // `___CTOR_LIST__`.
  if (vfile && vfile->target && vfile->target->symbol_prefix_char) set += vfile->target->symbol_prefix_char;
  set += constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  vexa_link_hash_entry *h =
      info->link_table ? vexa_link_find_symbol(info->link_table, set.c_str(), true, true, false) : nullptr;
  if (!h) diag_print("%F%P: vexa_link_hash_lookup failed: %E\n");
  if (h->state == LINK_NEW) {
    h->state = LINK_UNDEFINED;
    h->u.undef.first_ref = vfile;
  }
  zelk_add_set_element(h, VEXA_RELOC_CTOR, name, section, value);
}

// Passed through the section walk to warning_reloc_scan. The text and name stay the same for the
// whole search, symbols is replaced for each file, and found ends the search at the first match.
struct warning_search {
  bool found;
  const char *text;
  const char *name;
  vexa_symbol **symbols;
};

void warning_reloc_scan(vexa *vfile, vexa_section *sec, void *data) {
  auto *w = static_cast<warning_search *>(data);
  // The walk over the sections goes on after a match, so the remaining calls must return here to
  // keep the warning from being printed again.
  if (w->found) return;
  // This is the size in bytes of the pointer array to allocate, not a number of relocations; that
  // comes from vexa_read_relocs. Negative means failure, zero that there is nothing to scan.
  int32_t size = vexa_reloc_array_size(vfile, sec);
  if (size < 0) diag_print("%F%P: %pB: could not read relocs: %E\n", vfile);
  if (size == 0) return;
  auto **relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(size)));
  int32_t count = vexa_read_relocs(vfile, sec, relocs, w->symbols);
  if (count < 0) diag_print("%F%P: %pB: could not read relocs: %E\n", vfile);
  for (int32_t i = 0; i < count; ++i) {
    vexa_reloc *r = relocs[i];
    if (r && r->symbol_ref && *r->symbol_ref && (*r->symbol_ref)->name &&
        std::strcmp((*r->symbol_ref)->name, w->name) == 0) {
      diag_print("%P: %C: %s%s\n", vfile, sec, r->site, "warning: ", w->text);
      w->found = true;
      break;
    }
  }
  std::free(relocs);
}

// The symbols have to be loaded before the sections are walked, since the relocations are read
// against this file's own symbol table.
bool scan_file_for_warning(vexa *vfile, warning_search *w) {
  if (!_vexa_generic_load_symbols(vfile)) diag_print("%F%P: %pB: could not read symbols: %E\n", vfile);
  w->symbols = vfile->out_symbols;
  vexa_map_over_sections(vfile, warning_reloc_scan, w);
  return w->found;
}

// Prints a warning with the best location available: the given section and address, no location
// without a file, the file alone without a symbol name. With a file and a name it looks for a
// relocation against that symbol, to point at a place that uses it.
void warning_seen(vexa_link_info *info, const char *text, const char *name, vexa *vfile, vexa_section *section,
                  uint64_t address) {
  if (!zelk_conf.warn_multiple_gp && std::strcmp(text, "using multiple gp values") == 0) return;
  if (section) {
    diag_print("%P: %C: %s%s\n", vfile, section, address, "warning: ", text);
  } else if (!vfile) {
    diag_print("%P: %s%s\n", "warning: ", text);
  } else if (!name) {
    diag_print("%P: %pB: %s%s\n", vfile, "warning: ", text);
  } else {
    warning_search w{false, text, name, nullptr};
    // The file that carries the warning is searched first, then the other inputs until one
    // matches. If no relocation uses the name, the warning is still printed, with the file only.
    if (!scan_file_for_warning(vfile, &w)) {
      for (vexa *h = info->first_input; h && !w.found; h = h->link_slot.next_input)
        if (h != vfile) scan_file_for_warning(h, &w);
    }
    if (!w.found) diag_print("%P: %pB: %s%s\n", vfile, "warning: ", text);
  }
}

// Reports an undefined symbol, limiting runs of the same name. The first five are printed in full
// (repeats 0 to 4), the sixth says that more follow, and later ones print nothing, though an error
// still passes `%X` so that it counts against the link.
void undefined_reference(vexa_link_info *info, const char *name, vexa *vfile, vexa_section *section,
                         uint64_t address, bool error) {
  if (info->ignored_names && vexa_hash_lookup(info->ignored_names, name, false, false)) return;
  // The name is entered after the check above, so this report is still printed and the next one
  // for the same name is dropped there.
  if (zelk_conf.warn_once) add_ignored_symbol(name, info);
  if (have_last_undefined && last_undefined == name) {
    ++undefined_repeats;
  } else {
    last_undefined = name;
    have_last_undefined = true;
    undefined_repeats = 0;
  }
  if (section) {
    if (undefined_repeats < 5) {
      if (error)
        diag_print("%X%P: %C: undefined reference to `%pT'\n", vfile, section, address, name);
      else
        diag_print("%P: %C: warning: undefined reference to `%pT'\n", vfile, section, address, name);
    } else if (undefined_repeats == 5) {
      if (error)
        diag_print("%X%P: %D: more undefined references to `%pT' follow\n", vfile, section, address, name);
      else
        diag_print("%P: %D: warning: more undefined references to `%pT' follow\n", vfile, section, address, name);
    } else if (error) {
      diag_print("%X");
    }
  } else {
    if (undefined_repeats < 5) {
      if (error)
        diag_print("%X%P: %pB: undefined reference to `%pT'\n", vfile, name);
      else
        diag_print("%P: %pB: warning: undefined reference to `%pT'\n", vfile, name);
    } else if (undefined_repeats == 5) {
      if (error)
        diag_print("%X%P: %pB: more undefined references to `%pT' follow\n", vfile, name);
      else
        diag_print("%P: %pB: warning: more undefined references to `%pT' follow\n", vfile, name);
    } else if (error) {
      diag_print("%X");
    }
  }
}

void reloc_overflow(vexa_link_info *info, vexa_link_hash_entry *entry, const char *name, const char *reloc_name,
                    int64_t addend, vexa *vfile, vexa_section *section, uint64_t address) {
  if (zelk_overflow_countdown == -1) return;
  // The location is printed before the countdown is looked at, so the line about omitted overflows
  // also starts with the place of the first one left out.
  diag_print("%X%H:", vfile, section, address);
  if (zelk_overflow_countdown >= 0) {
    int was = zelk_overflow_countdown--;
    if (was == 0) {
      diag_print(" additional relocation overflows omitted from the output\n");
      return;
    }
  }
  if (entry) {
    vexa_link_hash_entry *h = follow(entry);
    // A null result is treated as LINK_NEW and so aborts in the default case, as does any state
    // other than defined or undefined.
    switch (h ? h->state : LINK_NEW) {
      case LINK_UNDEFINED:
      case LINK_UNDEFINED_WEAK:
        diag_print(" relocation truncated to fit: %s against undefined symbol `%pT'", reloc_name, h->root.key);
        break;
      case LINK_DEFINED:
      case LINK_DEFINED_WEAK: {
        vexa_section *s = h->u.def.section;
        // The absolute section belongs to no input file, so the output is named as the place of
        // definition.
        vexa *where = vexa_is_abs_section(s) ? info->output_handle : (s ? s->owner : nullptr);
        diag_print(" relocation truncated to fit: %s against symbol `%pT' defined in %pA section in %pB", reloc_name,
                   h->root.key, s, where);
        break;
      }
      default: internal_abort("zelk/zelkmain", __LINE__, "reloc_overflow");
    }
  } else {
    diag_print(" relocation truncated to fit: %s against `%pT'", reloc_name, name);
  }
  // A negative addend is passed as its unsigned 64-bit value: -4 becomes 2^64 - 4, after the plus
  // sign.
  if (addend != 0) diag_print("+%v", static_cast<uint64_t>(addend));
  diag_print("\n");
}

void dangerous_reloc(vexa_link_info *, const char *message, vexa *vfile, vexa_section *section, uint64_t address) {
  diag_print("%X%H: dangerous relocation: %s\n", vfile, section, address, message);
}

void reloc_to_discarded_symbol(vexa_link_info *, const char *name, vexa *vfile, vexa_section *section,
                               uint64_t address) {
  diag_print("%X%H: reloc refers to symbol `%pT' which is not being output\n", vfile, section, address, name);
}

// Prints the traced symbols and feeds the cross-reference table. That table is also filled when
// only a no-cross-reference list was given, because the check of that list needs it.
bool symbol_notice(vexa_link_info *info, vexa_link_hash_entry *h, vexa_link_hash_entry *, vexa *vfile,
                   vexa_section *section, uint64_t value, uint32_t) {
  bool cref = zelk_opts.cref || zelk_nocrossref_list;
  // A call without an entry is not about a symbol: value then carries a code for the as-needed
  // handling of the file, which is passed on, and the result of that call is returned.
  if (!h) {
    if (cref) return zelk_cref_as_needed(vfile, static_cast<int>(value));
    return true;
  }
  const char *name = h->root.key;
  if (info->traced_names && vexa_hash_lookup(info->traced_names, name, false, false)) {
    if (vexa_is_und_section(section))
      diag_print("%P: %pB: reference to %s\n", vfile, name);
    else
      diag_print("%P: %pB: definition of %s\n", vfile, name);
  }
  if (cref) zelk_add_cref(name, vfile, section, value);
  return true;
}

// A string table of plain entries, made on first use.
vexa_hash_table *name_table(vexa_hash_table **slot, uint32_t buckets) {
  // The table is made once and kept in the slot, so buckets matters only on the first call; 0
  // takes the library's default size.
  if (!*slot) {
    auto *t = static_cast<vexa_hash_table *>(ostrum_alloc(sizeof(vexa_hash_table)));
    std::memset(t, 0, sizeof *t);
    bool ok = buckets ? vexa_hash_table_init_with_size(t, vexa_hash_default_entry, sizeof(vexa_hash_entry), buckets)
                      : vexa_hash_table_init(t, vexa_hash_default_entry, sizeof(vexa_hash_entry));
    if (!ok) diag_print("%F%P: vexa_hash_table_init failed: %E\n");
    *slot = t;
  }
  return *slot;
}

// The lookup creates a missing entry and finds an existing one, so entering a name twice does no
// harm. The failure text is used as a format without arguments and may hold only directives that
// need none.
void enter_name(vexa_hash_table *table, const char *name, const char *failure) {
  if (!vexa_hash_lookup(table, name, true, true)) diag_print(failure);
}

}  // namespace

// The initialisers are matched to the callback fields by position, so their order must follow the
// declaration of vexa_link_callbacks.
const vexa_link_callbacks zelk_link_callbacks = {
    archive_member_wanted,
    multiple_definition,
    common_symbol_merge,
    set_element_added,
    constructor_seen,
    warning_seen,
    undefined_reference,
    reloc_overflow,
    dangerous_reloc,
    reloc_to_discarded_symbol,
    symbol_notice,
    diag_print,
    info_print,
    map_print,
    zelk_segment_break,
    zelk_ctf_symbols_final,
    zelk_ctf_write_late,
};

// Installed without zelk_install_library_hooks, a hook passes on to the library's own
// handler, so no report is ever swallowed.
// A library message that calls itself an error ("error:", "DWARF error", "error in ...")
// fails the link: the library often goes on after one (a section left out, a table not
// made), and the output must not then look like a good one. Its other messages are
// warnings and fail the link only under --fatal-warnings.
void library_error_hook(const char *format, va_list args) {
  const bool error = vexa_message_is_error(format, args);
  // The count is separate from output_ok: it tells errors of the library apart from warnings that
  // fail the link only because of fatal_warnings.
  if (error) ++zelk_conf.library_errors;
  if (zelk_conf.fatal_warnings || error) zelk_conf.output_ok = 0;
  (saved_error_handler ? saved_error_handler : vexa_default_error_handler)(format, args);
}

// A failed library assertion fails the link whatever the options say, and the saved handler then
// prints it.
void library_assert_hook(const char *format, const char *version, const char *file, int line) {
  zelk_conf.output_ok = 0;
  (saved_assert_handler ? saved_assert_handler : _vexa_default_assert_handler)(format, version, file, line);
}

void zelk_install_library_hooks() {
  // Installing twice must not make a hook its own successor.
  vexa_error_handler_fn error = vexa_install_error_handler(library_error_hook);
  if (error != library_error_hook) saved_error_handler = error;
  vexa_assert_handler_fn assertion = vexa_install_assert_handler(library_assert_hook);
  if (assertion != library_assert_hook) saved_assert_handler = assertion;
}

void add_traced_symbol(const char *name) {
  enter_name(name_table(&zelk_link_info.traced_names, 61), name, "%F%P: vexa_hash_lookup failed: %E\n");
}

void add_wrapped_symbol(const char *name) {
  enter_name(name_table(&zelk_link_info.wrapped_names, 61), name, "%F%P: vexa_hash_lookup failed: %E\n");
}

// Takes the link info as a parameter because undefined_reference also calls it, with the info of
// the link it is reporting on.
void add_ignored_symbol(const char *name, vexa_link_info *info) {
  enter_name(name_table(&info->ignored_names, 61), name, "%F%P: vexa_hash_lookup failed: %E\n");
}

// Reads the names to keep, separated by white space, and switches to strip mode 2. If the file
// cannot be read, the earlier name table and strip mode stay in force.
void read_retained_symbols(const char *file) {
  if (zelk_link_info.strip_mode == 2) diag_print("%X%P: error: duplicate retain-symbols-file\n");
  // Read whole, and only from an ordinary file: a device or a FIFO is refused by name.
  char *text = nullptr;
  size_t size = 0;
  ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
  if (!ostrum_read_ordinary_file(file, &text, &size, &fault)) {
    diag_print("%X%P: %s: %s\n", file, ostrum_file_fault_text(fault, errno));
    return;
  }
  // A new table replaces any earlier one.
  zelk_link_info.keep_names = nullptr;
  vexa_hash_table *table = name_table(&zelk_link_info.keep_names, 0);
  std::string word;
  word.reserve(100);
  // Enters the word collected so far. Empty words are skipped, so runs of blanks, blank lines and
  // leading white space add no entry.
  auto flush = [&]() {
    if (!word.empty()) enter_name(table, word.c_str(), "%F%P: vexa_hash_lookup for insertion failed: %E\n");
    word.clear();
  };
  for (size_t i = 0; i < size; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
      flush();
    else
      word += c;
  }
  // The last name may end at the end of the file without any white space after it, and would be
  // lost without this call.
  flush();
  std::free(text);
  // The old mode has to be tested before it is replaced. Mode 2 is also what the check at the top
  // recognises when a second file is given.
  if (zelk_link_info.strip_mode != 0) diag_print("%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  zelk_link_info.strip_mode = 2;
}

// Puts the report limits and the archive heading back to their starting state for another link.
// The name tables belong to the link info and the saved handlers to the installed hooks; neither
// is touched here.
void zelk_callbacks_reset() {
  last_undefined.clear();
  have_last_undefined = false;
  undefined_repeats = 0;
  archive_header_written = false;
  // Has to agree with the initial value at the top, or a later link would print a different number
  // of overflows than the first.
  zelk_overflow_countdown = 10;
}
