// The hooks every ELF emulation shares: setup after the command line, the work after all
// inputs are open (build-id note, stack note, frame header, the shared libraries other
// shared libraries need), the work before sizes are computed (script assignments and run
// paths handed to the ELF linker, dynamic sizing, .interp, .gnu.warning), -l searches for
// shared libraries, and where orphan sections go.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>
#include <ostrum/files.h>
#include <ostrum/outputs.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/link/eh-frame.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/buildid.h"
#include "zelk/zelkdest.h"
#include "zelk/zelkdrv.h"
#include "zelk/zelkemul.h"
#include "zelk/zelkout.h"

// Takes an ELF link through its phases by filling in zelk_link_info, the output handle and the
// section lists that later phases read. Once the inputs are open, it attaches linker-made sections
// to chosen inputs and loads libraries named by DT_NEEDED entries, passing search state to visitor
// functions through the global_ variables. Before sizing, it feeds script assignments, run paths
// and audit names to the ELF library. Orphan placement keeps its anchors in a table built on first
// use, which zelk_elf_reset marks stale. build_id_style is a heap string owned here, null when no
// build id is wanted.
char *build_id_style;

namespace {

// ---------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------

bool is_elf(const vexa *h) { return h && h->target && h->target->file_flavour == VEXA_FLAVOUR_ELF; }

zelk_input_file *statement_of(const vexa *h) { return h ? static_cast<zelk_input_file *>(h->user_data) : nullptr; }

// An input without a statement has no flags to test, so it counts as an ordinary input here.
bool just_symbols(const vexa *h) {
  zelk_input_file *f = statement_of(h);
  return f && (f->flags & INPUT_JUST_SYMS);
}

// Gives 0, which is SHT_NULL, for a section of a non-ELF file or one without ELF data, so
// comparisons with SHT_RELA, SHT_REL or SHT_NOTE simply fail.
uint32_t elf_type(const vexa_section *s) {
  if (!is_elf(s->owner)) return 0;
  elf_section_data *d = elf_section_data_of(s);
  return d ? d->this_hdr.sh_type : 0;
}

// Unlike elf_type, this does not check the owner's format; callers establish that the section
// belongs to an ELF file before they ask.
const elf_section_header *elf_header_of(const vexa_section *s) {
  elf_section_data *d = elf_section_data_of(s);
  return d ? &d->this_hdr : nullptr;
}

// The result is a set of bits. In this code 1 comes from INPUT_AS_NEEDED, 4 from an input without
// INPUT_ADD_DT_NEEDED, and 2 marks a library loaded for a DT_NEEDED entry. Bit 8 is added when the
// library that asked for it had bit 4. Classes 1 and 8 get no DT_NEEDED entry in
// zelk_elf_inputs_opened.
unsigned library_class(vexa *h) { return h ? vexa_elf_dynamic_library_class(h) : 0; }

const char *base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The copy includes the terminating NUL and belongs to the caller, who releases it with std::free.
char *heap_copy(const std::string &text) {
  char *r = static_cast<char *>(ostrum_alloc(text.size() + 1));
  std::memcpy(r, text.c_str(), text.size() + 1);
  return r;
}

const char *output_target_name() {
  return zelk_output_handle && zelk_output_handle->target ? zelk_output_handle->target->target_name : nullptr;
}

template <typename F>
void for_each_input(F fn) {
  // The next link is read after fn returns, so an input appended by fn while the last one is being
  // visited is visited too.
  for (vexa *h = zelk_link_info.first_input; h; h = h->link_slot.next_input) fn(h);
}

// Every input-file statement, in the order they were made.
template <typename F>
void for_each_input_statement(F &&fn) {
  for (zelk_statement *s = zelk_input_file_chain.head; s;
       s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_real_file))
    fn(reinterpret_cast<zelk_input_file *>(s));
}

// ---------------------------------------------------------------------------------------
// Search state of one needed-library step (module-wide, as the visitors share it)
// ---------------------------------------------------------------------------------------

const needed_entry *global_needed;  // the entry being looked for
zelk_input_file *global_found;  // the input-file statement found for it
// Qualifies global_found: true means the match has class bit 1, so the walk goes on looking for a
// match without it.
bool global_found_as_needed;
struct stat global_stat;  // the candidate's file status
needed_entry *global_candidate_needed;  // the candidate's own DT_NEEDED names
// Set by same_file_loaded when the candidate turns out to be a file the link already holds;
// zelk_elf_try_library clears it before each walk.
bool global_same_file;
// Set by version_conflict and cleared before each walk; once true, the remaining statements return
// at once.
bool global_vercheck_failed;

// Looks for a loaded input that satisfies global_needed, by file name, by the last path component
// if it came from a directory search, or by its soname. A match without class bit 1 is final. A
// match with the bit is kept provisionally and can be replaced only by one without it, so the
// result does not depend on which of the two comes first.
void find_loaded_needed(zelk_input_file *f) {
  if (global_found && !global_found_as_needed) return;
  if (!f->file_name || !f->handle) return;
  bool as_needed = (library_class(f->handle) & 1) != 0;
  if (global_found && as_needed) return;
  const char *name = global_needed->name;
  bool hit = std::strcmp(f->file_name, name) == 0;
  if (!hit && (f->flags & INPUT_SEARCH_DIRS)) hit = std::strcmp(base_name(f->file_name), name) == 0;
  if (!hit && is_elf(f->handle)) {
    const char *soname = vexa_elf_soname_of(f->handle);
    hit = soname && std::strcmp(soname, name) == 0;
  }
  if (!hit) return;
  global_found = f;
  global_found_as_needed = as_needed;
}

// Compares the candidate's status in global_stat with each loaded input, so one library reached
// through two paths is recognised by device and inode. Inputs of class 1 are passed over, which
// lets a library first seen as-needed be loaded again for a real need. global_needed must be set,
// as the warning below reads its name and origin.
void same_file_loaded(zelk_input_file *f) {
  if (global_same_file || !f->handle) return;
  if (library_class(f->handle) & 1) return;
  struct stat st;
  if (vexa_stat(f->handle, &st) != 0) {
    diag_print("%P: %pB: vexa_stat failed: %E\n", f->handle);
    return;
  }
  // An inode number of 0 is not taken as an identity: two files that both report 0 would otherwise
  // be treated as the same file.
  if (st.st_dev == global_stat.st_dev && st.st_ino == global_stat.st_ino && global_stat.st_ino != 0) {
    global_same_file = true;
    return;
  }
  const char *needed = global_needed->name;
  const char *so = std::strstr(needed, ".so.");
  if (std::strchr(needed, '/') || !so) return;
  const char *soname = is_elf(f->handle) ? vexa_elf_soname_of(f->handle) : nullptr;
  if (!soname) soname = base_name(f->handle->file_name);
  // The length runs through the dot after ".so", so only the version may differ. For "libfoo.so.2"
  // the ".so." starts at 6 and 10 characters are compared: a loaded "libfoo.so.1" agrees on
  // "libfoo.so." and draws the warning, while "libfoobar.so.1" does not.
  size_t len = static_cast<size_t>(so - needed) + 4;
  if (std::strncmp(soname, needed, len) == 0)
    diag_print("%P: warning: %s, needed by %pB, may conflict with %s\n", needed, global_needed->origin, soname);
}

// Checks whether the candidate itself needs a different version of a library already loaded. If it
// needs "libbar.so.2" and "libbar.so.1" is loaded, the first 10 characters agree while the whole
// names differ, so the candidate is turned down. Equal names, names with a slash and names without
// ".so." cannot conflict.
void version_conflict(zelk_input_file *f) {
  if (global_vercheck_failed) return;
  vexa *h = f->handle;
  if (!h || !(h->file_flags & DYNAMIC)) return;
  const char *soname = is_elf(h) ? vexa_elf_soname_of(h) : nullptr;
  if (!soname) soname = base_name(h->file_name);
  for (needed_entry *n = global_candidate_needed; n; n = n->next) {
    if (!n->name || std::strcmp(n->name, soname) == 0 || std::strchr(n->name, '/')) continue;
    const char *so = std::strstr(n->name, ".so.");
    if (!so) continue;
    size_t len = static_cast<size_t>(so - n->name) + 4;
    if (std::strncmp(n->name, soname, len) == 0) {
      global_vercheck_failed = true;
      return;
    }
  }
}

// Expands $ORIGIN and $LIB in a candidate path.
std::string expand_tokens(const std::string &in, vexa *by, int word_size) {
  // A token reaches from the '$' to the next '/' or the end, so it must fill the rest of its path
  // component: with a word size of 64, "/usr/$LIB/libx.so" becomes "/usr/lib64/libx.so", but
  // "$LIBx" is left as it is.
  std::string s = in;
  size_t i = 0;
  while ((i = s.find('$', i)) != std::string::npos) {
    size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    std::string token = s.substr(i, end - i);
    std::string value;
    bool known = true;
    if (token == "$ORIGIN" || token == "${ORIGIN}") {
      // $ORIGIN is the folder of the library that has the need, or of the output when there is no
      // such library. A relative name is first joined to the working directory, so "sub/liba.so"
      // in "/work" gives "/work/sub".
      const char *file = by ? by->file_name : zelk_output_filename;
      std::string dir = file ? file : "";
      if (dir.empty() || dir[0] != '/') {
        char cwd[4096];
        std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
        dir = here + "/" + dir;
      }
      size_t slash = dir.rfind('/');
      value = slash == std::string::npos ? dir : dir.substr(0, slash);
    } else if (token == "$LIB" || token == "${LIB}") {
      value = word_size == 64 ? "lib64" : "lib";
    } else {
      known = false;
    }
    if (!known) {
      if (zelk_conf.verbose) info_print("unrecognised or unsupported token '%s' in search path\n", token.c_str());
      // Stepping over the '$' alone guarantees progress and still lets a second '$' in the same
      // component be tried.
      i += 1;
      continue;
    }
    s.replace(i, end - i, value);
    // Scanning resumes after the inserted text, so a '$' in a folder name that came from $ORIGIN
    // is not expanded again.
    i += value.size();
    if (i < s.size() && s[i] == '/') ++i;
  }
  return s;
}

// ---------------------------------------------------------------------------------------
// Orphan placement table
// ---------------------------------------------------------------------------------------

enum { place_text, place_rodata, place_tdata, place_data, place_bss, place_rel, place_interp, place_sdata,
       // The order is shared with the rows in orphan_table_init, which are matched by position; a
       // new kind needs its row at the same place. place_count must stay last, because it sizes
       // both arrays.
       place_nonalloc, place_count };

zelk_orphan_place orphan_table[place_count];
// Tells whether orphan_table belongs to the current link. Its entries cache pointers to output
// sections, so they must be rebuilt for another link.
bool orphan_table_ready;

// Each entry is reset completely, which also clears the cached output section. The row with no
// name is the one for relocation sections, whose anchor relocation_anchor works out instead of a
// lookup by name.
void orphan_table_init() {
  static const struct {
    const char *name;
    uint32_t flags;
  } rows[place_count] = {
      {".text", ALLOC | LOAD | READONLY | CODE | CONTENTS},
      {".rodata", ALLOC | LOAD | READONLY | DATA | CONTENTS},
      {".tdata", ALLOC | LOAD | DATA | CONTENTS | THREAD_LOCAL},
      {".data", ALLOC | LOAD | DATA | CONTENTS},
      {".bss", ALLOC},
      {nullptr, ALLOC | LOAD | READONLY | DATA | CONTENTS},
      {".interp", ALLOC | LOAD | READONLY | DATA | CONTENTS},
      {".sdata", ALLOC | LOAD | DATA | CONTENTS | SMALL_DATA},
      {".comment", CONTENTS},
  };
  // Pins the numeric values of the flags. The mask 0x11b in zelk_elf_place_orphan_section is
  // written as a number and depends on them.
  static_assert(ALLOC == 0x1 && LOAD == 0x2 && READONLY == 0x8 && CODE == 0x10 && DATA == 0x20 &&
                CONTENTS == 0x100 && THREAD_LOCAL == 0x400 && SMALL_DATA == 0x400000);
  for (int i = 0; i < place_count; ++i) {
    orphan_table[i] = zelk_orphan_place{};
    orphan_table[i].name = rows[i].name;
    orphan_table[i].flags = rows[i].flags;
  }
}

// The exclusive or leaves the bits that differ, so this holds when both sections agree on being
// allocated and on being loaded, whatever their other flags are.
bool same_alloc_load(uint32_t a, uint32_t b) { return ((a ^ b) & (ALLOC | LOAD)) == 0; }

// Decides whether an orphan may join an existing output section of its name. Differing sh_info
// values keep them apart in every link. In a relocatable link, group sections are not joined and
// the high flag bits must agree as well, since the result is still an input for a later link.
bool sections_compatible(vexa_section *out_sec, vexa_section *s) {
  const elf_section_header *oh = elf_header_of(out_sec), *ih = elf_header_of(s);
  if (oh && ih && oh->sh_info != ih->sh_info) return false;
  if (zelk_opts.relocatable) {
    if (out_sec->flags & GROUP) return false;
    // The mask 0xfff00000 covers the ELF flag bits reserved for the operating system and the
    // processor; differences in the generic low bits are tolerated.
    if (oh && ih && ((oh->sh_flags ^ ih->sh_flags) & 0xfff00000u) != 0) return false;
  }
  return vexa_elf_sections_same_type(zelk_output_handle, out_sec, s->owner, s);
}

// The relocation-section anchor for the rel entry.
zelk_out_section *relocation_anchor(vexa_section *s, bool dynamic) {
  bool elf_in = is_elf(s->owner);
  // The fifth character tells the two kinds apart by name: index 4 of ".rela.text" is 'a', of
  // ".rel.text" it is '.'. The length test comes first so that index 4 lies inside the name.
  bool rela = elf_in ? elf_type(s) == SHT_RELA : s->name[0] && std::strlen(s->name) > 4 && s->name[4] == 'a';
  zelk_out_section *last = nullptr, *last_alloc = nullptr, *last_ro_alloc = nullptr, *last_rel = nullptr,
                   *last_rel_alloc = nullptr;
  for (auto *os = reinterpret_cast<zelk_out_section *>(zelk_os_list.head); os; os = os->next) {
    if (os->constraint >= 0 && starts_with(os->name, ".rel")) {
      bool is_a = os->name[4] == 'a';
      const char *rest = os->name + 4 + (is_a ? 1 : 0);
      // The walk ends before this section is recorded, so a dynamic relocation orphan is anchored
      // on what precedes the first .rel section, and other relocation orphans stay ahead of
      // .rel.plt or .rela.plt.
      if (dynamic || std::strcmp(rest, ".plt") == 0) break;
      bool same = is_a == rela;
      // A section of the same kind, REL or RELA, replaces an earlier choice; one of the other kind
      // is taken only while there is no choice yet.
      if (same || !last_rel) last_rel = os;
      if (os->made_section && (os->made_section->flags & ALLOC) && (same || !last_rel_alloc)) last_rel_alloc = os;
    }
    last = os;
    if (os->made_section && (os->made_section->flags & ALLOC)) {
      last_alloc = os;
      if (os->made_section->flags & READONLY) last_ro_alloc = os;
    }
  }
  // The fallbacks go from the closest relative to the loosest: an allocated relocation section,
  // any relocation section, a read-only allocated section, an allocated one, then the last section
  // seen. With an empty list the result is null and the caller searches by flags.
  if (last_rel_alloc) return last_rel_alloc;
  if (last_rel) return last_rel;
  if (last_ro_alloc) return last_ro_alloc;
  if (last_alloc) return last_alloc;
  return last;
}

// ---------------------------------------------------------------------------------------
// __ehdr_start around dynamic sizing
// ---------------------------------------------------------------------------------------

struct saved_symbol {
  // The entry together with the state and union it had, so that a temporary definition can be
  // undone. A null entry means nothing was changed.
  vexa_link_hash_entry *entry;
  vexa_link_symbol_state state;
  decltype(vexa_link_hash_entry::u) u;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Setup after the command line
// ---------------------------------------------------------------------------------------

void zelk_elf_post_parse_setup() {
  // 0x08000000 is DF_1_PIE, which tells a position-independent executable from a shared library,
  // as both have the ELF type ET_DYN.
  if (zelk_link_info.output_kind == LINK_OUTPUT_PIE) zelk_link_info.dt_flags_1 |= 0x08000000u;
  // The comparison relies on the order of the output kinds: it takes in LINK_OUTPUT_PIE and every
  // kind with a smaller value.
  if (zelk_link_info.output_kind <= LINK_OUTPUT_PIE && zelk_link_info.no_interpreter)
    zelk_link_info.dynamic_undefined_weak = 0;
  emul_default_post_parse_setup();
}

// ---------------------------------------------------------------------------------------
// After every input is open
// ---------------------------------------------------------------------------------------

namespace {
// The libraries found for DT_NEEDED entries stay open for the whole link like every input,
// but no input statement holds them and the link's input chain is rebuilt later: they are
// held here until the process ends.
vexa **needed_handles;
size_t needed_handle_count;

void keep_needed_handle(vexa *h) {
  // The result goes into a separate pointer because a failed realloc leaves the old array valid
  // and still in use; assigning it directly would lose every handle recorded so far.
  auto *grown = static_cast<vexa **>(std::realloc(needed_handles, (needed_handle_count + 1) * sizeof(vexa *)));
  if (!grown) return;
  needed_handles = grown;
  needed_handles[needed_handle_count++] = h;
}
}  // namespace

// Tries one path as the library for a DT_NEEDED entry. True means the need is met, either because
// the file was added to the link or because it is loaded already; false tells the caller to go on
// to the next candidate. A nonzero force skips the version check, so a library that conflicts with
// a loaded one is accepted.
bool zelk_elf_try_library(zelk_needed_ref *ref, int force) {
  // Only an ordinary file is a library: a FIFO of that name in a searched folder would hold
  // the link in its open, and a device would be read without end.
  // Out of descriptors, a file of the library's cache is let go first. The descriptor of the
  // check is the one read: what is put at the name since is never read in its place.
  struct stat st{};
  const int fd = vexa_open_ordinary_descriptor(ref->name, nullptr, &st);
  vexa *h = fd >= 0 ? vexa_open_checked_fd_for_read(ref->name, output_target_name(), fd, &st) : nullptr;
  if (!h) {
    if (zelk_conf.verbose) info_print("attempt to open %s failed\n", ref->name);
    return false;
  }
  note_dependency_file(ref->name);
  // The identity is noted before the file is examined and while its descriptor is open, so a file
  // rejected below is also on the list that zelk_dest_is_input consults.
  zelk_note_input_identity(ref->name, fd);
  h->file_flags |= FILE_DECOMPRESS_DEBUG;
  h->linker_input = 1;
  // Besides being a shared object, the library must have exactly the output's target: the target
  // pointers are compared, so a library for another architecture found earlier on the path is
  // passed over and the search continues.
  if (!vexa_recognize_format(h, VEXA_FORMAT_OBJECT) || !(h->file_flags & DYNAMIC) || !zelk_output_handle ||
      h->target != zelk_output_handle->target) {
    vexa_close_handle(h);
    return false;
  }
  // The candidate's own needs are checked before anything of it enters the link, so closing the
  // handle is enough to turn it down.
  if (!force) {
    needed_entry *list = nullptr;
    if (!vexa_elf_read_needed_entries(h, &list)) diag_print("%F%P: %pB: vexa_elf_get_vexa_needed_list failed: %E\n", h);
    if (list) {
      global_candidate_needed = list;
      global_vercheck_failed = false;
      for_each_input_statement(version_conflict);
      global_candidate_needed = nullptr;
      if (global_vercheck_failed) {
        vexa_close_handle(h);
        return false;
      }
    }
  }
  if (vexa_stat(h, &global_stat) != 0) diag_print("%F%P: %pB: vexa_stat failed: %E\n", h);
  const char *name = h->file_name ? h->file_name : ref->name;
  // Cuts the name after the last slash or backslash. The result is recorded as the needed name
  // below, so the output asks for "libz.so.1" and not for the folder it was found in.
  const char *shortname = name;
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\') shortname = p + 1;
  if (zelk_conf.verbose) info_print("found %s at %s\n", shortname, ref->name);
  global_same_file = false;
  for_each_input_statement(same_file_loaded);
  if (global_same_file) {
    vexa_close_handle(h);
    return true;
  }
  keep_needed_handle(h);
  vexa_elf_record_needed_name(h, zelk_pool_strdup(shortname));
  // 14 is 2 + 4 + 8: when the library asking has bit 4, the new one inherits it, and bit 8 keeps
  // it out of the output's DT_NEEDED entries. Because bit 4 is passed on, the same holds for
  // whatever the new library needs in turn. Otherwise it gets 2 alone.
  vexa_elf_mark_dynamic_library_class(h, (library_class(ref->by) & 4) ? 14u : 2u);
  // input_tail points at the link field to fill next; when it is null, the head of the chain is
  // that field.
  if (!zelk_link_info.input_tail) zelk_link_info.input_tail = &zelk_link_info.first_input;
  h->link_slot.next_input = nullptr;
  *zelk_link_info.input_tail = h;
  zelk_link_info.input_tail = &h->link_slot.next_input;
  if (!h->target->enter_symbols || !h->target->enter_symbols(h, &zelk_link_info))
    diag_print("%F%P: %pB: error adding symbols: %E\n", h);
  return true;
}

// Tries ref's name in each folder of a colon-separated path and stops at the first that
// zelk_elf_try_library accepts. A name starting with '/' is tried as it stands, without the path.
// A null or empty path finds nothing, so callers can pass an unset option straight in.
bool zelkelf_search_needed(const char *path, zelk_needed_ref *ref, int force, int word_size) {
  if (ref->name[0] == '/') return zelk_elf_try_library(ref, force);
  if (!path || !*path) return false;
  const char *p = path;
  for (;;) {
    const char *colon = std::strchr(p, ':');
    std::string element = colon ? std::string(p, static_cast<size_t>(colon - p)) : std::string(p);
    // An empty element stands for the working directory: "/a::/b" tries "/a/libx.so", then
    // "libx.so", then "/b/libx.so".
    std::string candidate = element.empty() ? std::string(ref->name) : element + "/" + ref->name;
    candidate = expand_tokens(candidate, ref->by, word_size);
    char *copy = zelk_pool_strdup(candidate.c_str());
    zelk_needed_ref try_ref{ref->by, copy};
    if (zelk_elf_try_library(&try_ref, force)) return true;
    if (!colon) break;
    p = colon + 1;
  }
  return false;
}

// Puts the sysroot before each absolute element and leaves the others alone, so that "$ORIGIN"
// keeps working: with the root "/sr", "/lib:$ORIGIN/x:/opt" becomes "/sr/lib:$ORIGIN/x:/sr/opt". A
// null path gives null; any other result is a heap string the caller frees.
char *zelk_elf_prefix_sysroot(const char *path) {
  if (!path) return nullptr;
  const char *root = zelk_state.sysroot ? zelk_state.sysroot : "";
  std::string out;
  const char *p = path;
  for (;;) {
    const char *colon = std::strchr(p, ':');
    std::string element = colon ? std::string(p, static_cast<size_t>(colon - p)) : std::string(p);
    if (!element.empty() && element[0] == '/') out += root;
    out += element;
    if (!colon) break;
    out += ':';
    p = colon + 1;
  }
  return heap_copy(out);
}

// Adds element to the colon-separated heap string *list unless it is there already. The old string
// is freed and *list replaced, so no other pointer to it may be kept. An empty element is ignored,
// and a null or empty list becomes a copy of element.
void zelk_elf_append_unique(char **list, const char *element) {
  if (!*element) return;
  if (!*list || !**list) {
    std::free(*list);
    *list = heap_copy(element);
    return;
  }
  size_t n = std::strlen(element);
  for (const char *p = *list; (p = std::strstr(p, element)) != nullptr; ++p) {
    // A match counts only as a whole element. Looking for "b" in "ab:b", the hit at 1 follows 'a'
    // and is skipped; the hit at 3 follows ':' and ends the string, so "b" is a duplicate.
    bool starts = p == *list || p[-1] == ':';
    if (starts && (p[n] == ':' || p[n] == 0)) return;
  }
  std::string joined = std::string(*list) + ':' + element;
  std::free(*list);
  *list = heap_copy(joined);
}

// Reserves the note in the given input and leaves what the writer needs in the output's data: the
// callback, the style and the section. The id itself cannot be made yet, as it may depend on the
// finished contents. False means no note will be written, after a warning.
bool zelk_elf_create_build_id_note(vexa *input) {
  size_t size = build_id_size(build_id_style);
  if (size == 0) {
    diag_print("%P: warning: unrecognized --build-id style ignored\n");
    return false;
  }
  vexa_section *s = nullptr;
  // The section is created only when the input has none of that name; otherwise s stays null and
  // the warning below follows.
  if (!vexa_find_section_named(input, ".note.gnu.build-id"))
    s = vexa_add_new_section_flags(input, ".note.gnu.build-id",
                                   ALLOC | LOAD | READONLY | DATA | MEMORY_CONTENTS | LINKER_MADE);
  elf_file_data *od = zelk_output_handle ? elf_tdata(zelk_output_handle) : nullptr;
  if (!s || !elf_section_data_of(s) || !od || !od->output) {
    diag_print("%P: warning: cannot create .note.gnu.build-id section, --build-id ignored\n");
    return false;
  }
  s->align_log2 = 2;
  elf_section_data_of(s)->this_hdr.sh_type = SHT_NOTE;
  // 16 bytes come before the id: three 4-byte words for name size, id size and type, and the
  // 4-byte name "GNU" with its NUL. An id of 20 bytes makes a note of 36.
  s->size = 16 + size;
  od->output->build_id_after_write = zelk_elf_write_build_id_note;
  // The pointer is stored, not the text, so build_id_style must not be freed before the note has
  // been written.
  od->output->build_id_style = build_id_style;
  od->output->build_id_section = s;
  return true;
}

// Fills in the note reserved by zelk_elf_create_build_id_note, once the output section has its
// file position. A note whose section was discarded gives a warning and counts as success; false
// is kept for a note that could not be made or written.
bool zelk_elf_write_build_id_note(vexa *output) {
  elf_file_data *fd = elf_tdata(output);
  if (!fd || !fd->output || !fd->output->build_id_section) return false;
  vexa_section *s = fd->output->build_id_section;
  if (!s->out_section || vexa_is_abs_section(s->out_section)) {
    diag_print("%P: warning: .note.gnu.build-id section discarded, --build-id ignored\n");
    return true;
  }
  uint64_t size = s->size;
  // Below 16 the unsigned size - 16 would wrap round to a huge id length.
  if (size < 16) return false;
  uint8_t *note;
  vexa_section *o = s->out_section;
  // The note is built inside the output section's own contents when they are in memory and the
  // whole range fits, so that buffer and the file agree; otherwise it gets a buffer of its own.
  if (o->contents && s->offset_in_output + size <= o->size) {
    note = o->contents + s->offset_in_output;
  } else {
    if (!s->contents) s->contents = static_cast<uint8_t *>(ostrum_alloc(size));
    note = s->contents;
  }
  std::memset(note, 0, size);
  // The words go through the target so they have the output's byte order. They are the name size
  // 4, the id size, and 3, which is NT_GNU_BUILD_ID.
  output->target->header_put_32(4, note);
  output->target->header_put_32(size - 16, note + 4);
  output->target->header_put_32(3, note + 8);
  std::memcpy(note + 12, "GNU", 4);
  // The digest covers the output's headers and contents as the target's checksum walk
  // feeds them (file offsets left out, so the id says what the program is, not where its
  // pieces lie in the file), with the note in place and its descriptor still zero: the
  // note is written so first, then again with the id.
  const elf_backend_data *bed = elf_backend_of(output);
  build_id_checksum_fn checksum = bed != nullptr && bed->s != nullptr ? bed->s->hash_file_contents : nullptr;
  const int64_t at = o->file_position + static_cast<int64_t>(s->offset_in_output);
  auto write_note = [&] {
    return vexa_file_seek(output, at, SEEK_SET) == 0 &&
           vexa_file_write(note, static_cast<int64_t>(size), output) == static_cast<int64_t>(size);
  };
  // Only a style computed from the contents needs the first write with a zero id; for the others
  // the single write at the end is enough.
  if (build_id_is_digest(fd->output->build_id_style)) {
    if (checksum == nullptr || !write_note()) return false;
    vexa_file_flush(output);
  }
  if (!build_id_generate(output, fd->output->build_id_style, checksum, note + 16, size - 16)) return false;
  return write_note();
}


// Runs once the command line's inputs are open. Sections made here are attached to an input so
// that they are laid out like the input's own. A relocatable link stops after the stack note,
// since frame headers and needed libraries concern final links only.
void zelk_elf_inputs_opened(int word_size) {
  emul_default_inputs_opened();
  vexa *out = zelk_output_handle;

  if (zelk_opts.implib_name) {
    vexa *h = zelk_open_implib_file(zelk_opts.implib_name, output_target_name());
    if (!h) diag_print("%F%P: %s: can't open for writing: %E\n", zelk_opts.implib_name);
    zelk_link_info.implib_handle = h;
  }

  if (build_id_style) {
    vexa *chosen = nullptr;
    for_each_input([&](vexa *h) {
      // Takes the first ELF input that has sections and is not there just for its symbols.
      if (!chosen && is_elf(h) && h->first_section && !just_symbols(h)) chosen = h;
    });
    if (!chosen || !zelk_elf_create_build_id_note(chosen)) {
      // Clearing the style as well as freeing it makes later tests of build_id_style see that no
      // id is wanted.
      std::free(build_id_style);
      build_id_style = nullptr;
    }
  }

  if (const elf_backend_data *bed = out ? elf_backend_of(out) : nullptr)
    if (bed->property_link_setup) bed->property_link_setup(&zelk_link_info);

  for_each_input([&](vexa *h) {
    if (!is_elf(h) || just_symbols(h)) return;
    elf_file_data *fd = elf_tdata(h);
    if (fd && fd->header.e_type == ET_EXEC)
      diag_print("%P: Using an executable file (%pB) as input to a link is deprecated - support is likely to be "
                 "removed in the future\n",
                 h);
  });

  if (zelk_opts.relocatable) {
    // A note is made only when exactly one of the two stack options is set. Its CODE flag carries
    // the answer: present for an executable stack, absent otherwise.
    if (zelk_link_info.exec_stack != zelk_link_info.noexec_stack && zelk_link_info.first_input) {
      uint32_t flags = READONLY | (zelk_link_info.exec_stack ? CODE : 0);
      vexa_add_new_section_flags(zelk_link_info.first_input, ".note.GNU-stack", flags);
    }
    return;
  }

  // Without --eh-frame-hdr the walk below only looks for compact frame tables mixed with
  // .eh_frame: when no file made a section of that name (each ELF file's reader keeps the
  // mark), no section record need be visited.
  bool compact_possible = zelk_link_info.eh_frame_hdr_kind != 0;
  for_each_input([&](vexa *h) {
    if (just_symbols(h)) return;
    const elf_file_data *fd = is_elf(h) ? elf_tdata(h) : nullptr;
    if (fd == nullptr || fd->eh_frame_entry_seen) compact_possible = true;
  });
  if (!zelk_link_info.traditional_format && compact_possible) {
    vexa *chosen = nullptr;
    int first_kind = 0;
    bool warn = false;
    for_each_input([&](vexa *h) {
      if (just_symbols(h)) return;
      int kind = 0;
      // A compact table settles the kind and ends the walk; after a plain .eh_frame the walk goes
      // on, because a compact table may follow in the same file. An .eh_frame of 8 bytes or less
      // is not counted.
      for (vexa_section *s = h->first_section; s && kind < 2; s = s->next_section) {
        vexa_prefetch_section_walk(s);
        if (s->out_section && vexa_is_abs_section(s->out_section)) continue;
        if (starts_with(s->name, ".eh_frame_entry"))
          kind = 2;
        else if (std::strcmp(s->name, ".eh_frame") == 0 && s->size > 8)
          kind = 1;
      }
      if (kind) {
        // One link cannot mix the two kinds. When the current file has the plain kind it is the
        // one named; otherwise the file chosen earlier is, or the current one if none was chosen.
        if (first_kind && kind != first_kind)
          diag_print("%F%P: compact frame descriptions incompatible with DWARF2 .eh_frame from %pB\n",
                     kind == 1 || !chosen ? h : chosen);
        if (!first_kind) first_kind = kind;
        // Compact tables call for the header section even when the option was not given. The
        // warning stays armed until the section really exists, which also covers the case where
        // frames were found but no ELF input can hold it.
        if (!chosen && (kind == 2 || zelk_link_info.eh_frame_hdr_kind != 0)) {
          if (is_elf(h)) chosen = h;
          warn = true;
        }
      }
      if (first_kind == 2) zelk_link_info.eh_frame_hdr_kind = 2;
    });
    if (chosen) {
      const elf_backend_data *bed = out ? elf_backend_of(out) : nullptr;
      uint32_t flags = (bed ? bed->dynamic_section_flags : 0) | READONLY;
      vexa_section *s = vexa_add_new_section_flags(chosen, ".eh_frame_hdr", flags);
      elf_link_table *table = elf_link_table_of(&zelk_link_info);
      if (s && table) {
        s->align_log2 = 2;
        table->eh_frame_hdr_state.hdr_section = s;
        warn = false;
      }
    }
    if (warn) diag_print("%P: warning: cannot create .eh_frame_hdr section, --eh-frame-hdr ignored\n");
  }

  // Shared libraries that loaded shared libraries need.
  vexa **saved_tail = zelk_link_info.input_tail;
  std::unordered_map<std::string, bool> seen_names;  // name -> an earlier entry counts
  for (needed_entry *l = (out ? vexa_elf_needed_libraries(out, &zelk_link_info) : nullptr); l; l = l->next) {
    if (!l->name) continue;
    unsigned by_class = library_class(l->origin);
    // An entry from a library of class 1 does not count, as that library may not be part of the
    // result. If such a library and then an ordinary one both need "libz.so.1", the first entry is
    // skipped and the second is searched for; a third entry for the name is then skipped as
    // settled.
    bool counts = !l->origin || !(by_class & 1);
    auto seen = seen_names.find(l->name);
    bool earlier = seen != seen_names.end() && seen->second;
    seen_names[l->name] = earlier || counts;
    if (by_class & 1) continue;
    if ((by_class & 4) && zelk_link_info.unresolved_in_shared_libs == 1) continue;
    if (earlier) continue;
    global_needed = l;
    global_found = nullptr;
    global_found_as_needed = false;
    for_each_input_statement(find_loaded_needed);
    if (global_found && !global_found_as_needed) continue;
    if (zelk_conf.verbose) info_print("%s needed by %pB\n", l->name, l->origin);
    // The need is met only by an as-needed input. Its own file is tried first, with force set, so
    // that the link uses the same file before looking elsewhere.
    if (global_found) {
      zelk_needed_ref ref{l->origin, global_found->file_name};
      if (zelk_elf_try_library(&ref, 1)) continue;
    }
    bool done = false;
    // The first pass turns down libraries that conflict with a loaded version and the second
    // accepts them, so a library without a conflict in a late folder wins over a conflicting one
    // in an early folder. Each pass goes through the rpath-link folders, the rpath, the run paths
    // of the library asking, then the search folders.
    for (int force = 0; force < 2 && !done; ++force) {
      zelk_needed_ref ref{l->origin, l->name};
      if (zelkelf_search_needed(zelk_conf.rpath_link, &ref, force, word_size)) {
        done = true;
        break;
      }
      char *rp = zelk_elf_prefix_sysroot(zelk_conf.rpath);
      done = zelkelf_search_needed(rp, &ref, force, word_size);
      std::free(rp);
      if (done) break;
      for (needed_entry *r = vexa_elf_runpath_entries(out, &zelk_link_info); r && !done; r = r->next) {
        // A run path applies to the needs of the library that carries it, so entries from other
        // libraries are passed over.
        if (r->origin != l->origin || !r->name) continue;
        char *path = zelk_elf_prefix_sysroot(r->name);
        done = zelkelf_search_needed(path, &ref, force, word_size);
        std::free(path);
      }
      if (done) break;
      for (zelk_search_dir *d = zelk_search_head; d && !done; d = d->next) {
        // Folders marked as coming from the command line are not used for libraries needed
        // indirectly.
        if (d->cmdline) continue;
        std::string path = std::string(d->name) + "/" + l->name;
        zelk_needed_ref cand{l->origin, zelk_pool_strdup(path.c_str())};
        done = zelk_elf_try_library(&cand, force);
      }
    }
    if (!done)
      diag_print("%P: warning: %s, needed by %pB, not found (try using -rpath or -rpath-link)\n", l->name, l->origin);
  }
  global_needed = nullptr;

  // Must run before the chain is cut below, because the libraries just appended are reached
  // through it. Classes 1 and 8 get no entry, and neither does a library without a recorded name.
  for_each_input([&](vexa *h) {
    if (!is_elf(h) || !(h->file_flags & DYNAMIC)) return;
    if (library_class(h) & (1 | 8)) return;
    elf_file_data *fd = elf_tdata(h);
    if (!fd || !fd->dt_name) return;
    if (vexa_elf_add_needed_entry(h, &zelk_link_info) < 0) diag_print("%F%P: failed to add DT_NEEDED dynamic tag\n");
  });

  // Ends the chain where it ended before the search: with inputs A and B and a needed library C,
  // A-B-C becomes A-B again. The handles are not closed, and their symbols stay in the link.
  if (saved_tail) {
    *saved_tail = nullptr;
    zelk_link_info.input_tail = saved_tail;
  }

  if (zelk_link_info.eh_frame_hdr_kind == 2 && !vexa_elf_scan_eh_frame_entries(out, &zelk_link_info))
    diag_print("%F%P: failed to parse EH frame entries\n");
}

// ---------------------------------------------------------------------------------------
// Before section sizes are computed
// ---------------------------------------------------------------------------------------

namespace {
// Reports every symbol assigned in a statement's expression to the ELF linker, before dynamic
// sections are sized, so that symbols a script defines are known there. Assignments can be nested
// inside operands, so the tree is walked with an explicit stack, which spares the call stack on
// deep expressions.
void note_script_assignments(zelk_statement *s) {
  if (s->kind != stmt_assignment) return;
  std::vector<zelk_expr_node *> todo;
  if (zelk_expr_node *e = reinterpret_cast<zelk_stmt_assignment *>(s)->exp) todo.push_back(e);
  while (!todo.empty()) {
    zelk_expr_node *e = todo.back();
    todo.pop_back();
    switch (e->node_class) {
      case NODE_ASSIGN:
      case NODE_PROVIDE:
      case NODE_PROVIDED:
        // "." is the location counter and not a symbol, so it is not recorded, but its right-hand
        // side is still searched. The flag passed is true for the PROVIDE forms.
        if (std::strcmp(e->u.assign.dst, ".") != 0 &&
            !vexa_elf_note_script_assignment(zelk_output_handle, &zelk_link_info, e->u.assign.dst,
                                             e->node_class != NODE_ASSIGN, e->u.assign.hidden != 0))
          diag_print("%F%P: failed to record assignment to %s: %E\n", e->u.assign.dst);
        if (e->u.assign.src) todo.push_back(e->u.assign.src);
        break;
      case NODE_BINARY:
        if (e->u.binary.lhs) todo.push_back(e->u.binary.lhs);
        if (e->u.binary.rhs) todo.push_back(e->u.binary.rhs);
        break;
      case NODE_TERNARY:
        if (e->u.ternary.cond) todo.push_back(e->u.ternary.cond);
        if (e->u.ternary.lhs) todo.push_back(e->u.ternary.lhs);
        if (e->u.ternary.rhs) todo.push_back(e->u.ternary.rhs);
        break;
      case NODE_UNARY:
        if (e->u.unary.child) todo.push_back(e->u.unary.child);
        break;
      default: break;
    }
  }
}
}  // namespace

// Prepares the dynamic sections in a fixed order: symbols and script assignments are settled
// first, then the dynamic sections are set up, then the default sizing hook runs, and the dynamic
// symbol, hash and string tables are sized last. audit, depaudit_in and default_interp may be
// null.
void zelk_elf_allocation_pending(const char *audit, const char *depaudit_in, const char *default_interp) {
  vexa *out = zelk_output_handle;
  // The search's answer stays the link table's first value (none) when no output section
  // can be thread-local: a walk of every output section is saved.
  if (zelk_tls_output_sections) vexa_elf_find_tls_sections(out, &zelk_link_info);

  saved_symbol ehdr{};
  if (!zelk_opts.relocatable && zelk_link_info.link_table) {
    vexa_link_hash_entry *h = vexa_link_find_symbol(zelk_link_info.link_table, "__ehdr_start", false, false, true);
    if (h && (h->state == LINK_NEW || h->state == LINK_UNDEFINED || h->state == LINK_UNDEFINED_WEAK ||
              h->state == LINK_COMMON)) {
      const elf_backend_data *bed = elf_backend_of(out);
      auto *e = elf_link_table_of(&zelk_link_info) ? reinterpret_cast<elf_link_entry *>(h) : nullptr;
      if (e) {
        // A back end without a hook of its own hides symbols the library's default way.
        if (bed && bed->make_symbol_local)
          bed->make_symbol_local(&zelk_link_info, e, true);
        else
          _vexa_elf_hide_link_symbol(&zelk_link_info, e, true);
        // The low two bits of elf_other hold the visibility. Internal is stricter than hidden and
        // is kept; a default symbol, 0, becomes 2, and the other bits are preserved.
        if ((e->elf_other & 3) != STV_INTERNAL) e->elf_other = static_cast<uint8_t>((e->elf_other & ~3u) | STV_HIDDEN);
      }
      // Saved after the hiding step and before the definition, so the restore at the end undoes
      // only the definition while the symbol stays hidden.
      ehdr.entry = h;
      ehdr.state = h->state;
      ehdr.u = h->u;
      h->state = LINK_DEFINED;
      h->u.def.section = vexa_abs_section;
      h->u.def.value = 0;
    }
  }

  // Assignment statements are made by zelk_add_assignment alone, which counts them.
  if (zelk_expression_statements != 0) zelk_walk_all(note_script_assignments);

  // The environment variable is consulted only when no run path was given; an empty one from the
  // command line still takes precedence.
  const char *rpath = zelk_conf.rpath ? zelk_conf.rpath : std::getenv("LD_RUN_PATH");

  // Collects the audit libraries: the option's text first, then each input's DT_AUDIT elements
  // that are not in it yet. "a.so:b.so" and an input with "b.so:c.so" give "a.so:b.so:c.so". The
  // string is freed here once the dynamic sections are prepared.
  char *depaudit = depaudit_in && *depaudit_in ? heap_copy(depaudit_in) : nullptr;
  for_each_input([&](vexa *h) {
    if (!is_elf(h)) return;
    elf_file_data *fd = elf_tdata(h);
    if (!fd || !fd->dt_audit || !*fd->dt_audit) return;
    for (const char *p = fd->dt_audit;;) {
      const char *colon = std::strchr(p, ':');
      std::string element = colon ? std::string(p, static_cast<size_t>(colon - p)) : std::string(p);
      if (!element.empty()) zelk_elf_append_unique(&depaudit, element.c_str());
      if (!colon) break;
      p = colon + 1;
    }
  });

  vexa_section *interp = nullptr;
  if (!vexa_elf_prepare_dynamic_sections(out, zelk_conf.soname, rpath, zelk_conf.filter_name, audit, depaudit,
                                         zelk_conf.auxiliary_names, &zelk_link_info, &interp))
    diag_print("%F%P: failed to set dynamic section sizes: %E\n");
  std::free(depaudit);

  const char *interpreter = zelk_conf.interpreter ? zelk_conf.interpreter : default_interp;
  // interp stays null when the library set no interpreter section, and then there is nothing to
  // fill. The size counts the terminating NUL, which is part of .interp.
  if (interp && interpreter) {
    interp->contents = reinterpret_cast<uint8_t *>(zelk_pool_strdup(interpreter));
    interp->size = std::strlen(interpreter) + 1;
  }

  for_each_input_statement([](zelk_input_file *f) {
    if ((f->flags & INPUT_JUST_SYMS) || !f->handle) return;
    vexa_section *s = vexa_find_section_named(f->handle, ".gnu.warning");
    if (!s) return;
    uint8_t *contents = nullptr;
    if (!vexa_fetch_full_contents_alloc(f->handle, s, &contents))
      diag_print("%F%P: %pB: can't read contents of section .gnu.warning: %E\n", f->handle);
    // The section need not end in a NUL, so the text is built from the pointer and the size; the
    // string supplies the terminator that the callback's C string needs.
    std::string text(reinterpret_cast<const char *>(contents), contents ? static_cast<size_t>(s->size) : 0);
    std::free(contents);
    const vexa_link_callbacks *cb = zelk_link_info.callback_table;
    if (cb && cb->warning_seen) cb->warning_seen(&zelk_link_info, text.c_str(), nullptr, f->handle, nullptr, 0);
    // The section's bytes are taken out of the output section's raw size before its own size is
    // cleared. The comparison keeps the unsigned subtraction from wrapping.
    if (s->out_section && s->out_section->raw_size >= s->size) s->out_section->raw_size -= s->size;
    s->flags |= EXCLUDE | GC_KEEP;
    s->size = 0;
  });

  emul_default_allocation_pending();

  if (!vexa_elf_size_dynsym_hash_dynstr(out, &zelk_link_info))
    diag_print("%F%P: failed to set dynamic section sizes: %E\n");

  // Only now, with all sizes computed, does __ehdr_start get its earlier state back, so that its
  // real value can be given later.
  if (ehdr.entry) {
    ehdr.entry->state = ehdr.state;
    ehdr.entry->u = ehdr.u;
  }
}

// ---------------------------------------------------------------------------------------
// Input files
// ---------------------------------------------------------------------------------------

bool zelk_elf_known_input_file(zelk_input_file *f) {
  // Translates the input's flags into library class bits: 1 for as-needed, 4 when its own needs
  // are not to be added. An input with neither is left unmarked.
  unsigned cls = (f->flags & INPUT_AS_NEEDED) ? 1u : 0u;
  if (!(f->flags & INPUT_ADD_DT_NEEDED)) cls |= 4u;
  vexa *h = f->handle;
  bool shared = h && (h->file_flags & DYNAMIC);
  if ((f->flags & INPUT_JUST_SYMS) && shared) diag_print("%F%P: %pB: --just-symbols may not be used on DSO\n", h);
  if (cls && shared && is_elf(h)) vexa_elf_mark_dynamic_library_class(h, cls);
  // The result is false in every case; the work lies in the marking and the check above.
  return false;
}

// Tries one search folder for a shared library. "z" in "/usr/lib" is tried as "/usr/lib/libz.so",
// with arch inserted before ".so" if given; a full name is used unchanged. The input's file_name
// is replaced only after a successful open, so the next folder still starts from the name as
// given.
bool zelk_elf_open_shared_library(const char *arch, zelk_input_file *f, zelk_search_dir *dir) {
  if (!(f->flags & INPUT_MAYBE_ARCHIVE) || !(f->flags & INPUT_SEARCH_DIRS) || !f->file_name) return false;
  std::string path = std::string(dir->name) + "/";
  if (f->flags & INPUT_FULL_NAME)
    path += f->file_name;
  else
    path += std::string("lib") + f->file_name + (arch ? arch : "") + ".so";
  const char *given = f->file_name;
  char *copy = zelk_pool_strdup(path.c_str());
  if (!try_open_input(copy, f)) return false;
  f->file_name = copy;
  vexa *h = f->handle;
  // The needed name recorded is the name as given for a full name, otherwise the file's last
  // component, such as "libz.so"; the folder of this machine stays out of it.
  if (h && is_elf(h) && vexa_recognize_format(h, VEXA_FORMAT_OBJECT) && (h->file_flags & DYNAMIC))
    vexa_elf_record_needed_name(h, (f->flags & INPUT_FULL_NAME) ? given : base_name(copy));
  return true;
}

// ---------------------------------------------------------------------------------------
// Orphans
// ---------------------------------------------------------------------------------------

zelk_out_section *zelk_elf_place_orphan_section(vexa_section *s, const char *secname, int constraint) {
  // Finds a home for a section that no script rule took. It first tries to join an existing output
  // section of the same name; failing that, it picks an anchor by the section's flags and has a
  // new output section inserted after it. The input section's real type decides for ELF files, the
  // name for others.
  vexa *out = zelk_output_handle;
  bool elf_in = is_elf(s->owner);
  bool elf_out = is_elf(out);
  const char *name = secname;
  bool dynamic = false;
  uint32_t type = elf_in ? elf_type(s) : 0;

  if (!zelk_opts.relocatable) {
    // With combined relocations, all allocated relocation sections go to one output section for
    // each kind, whatever section they apply to.
    if (zelk_link_info.combine_relocs && (s->flags & ALLOC)) {
      if (elf_in) {
        if (type == SHT_RELA) {
          name = ".rela.dyn";
          dynamic = true;
        } else if (type == SHT_REL) {
          name = ".rel.dyn";
          dynamic = true;
        }
      } else if (starts_with(name, ".rel")) {
        name = name[4] == 'a' ? ".rela.dyn" : ".rel.dyn";
        dynamic = true;
      }
    }
    const elf_section_header *ih = elf_in ? elf_header_of(s) : nullptr;
    elf_file_data *ifd = elf_in ? elf_tdata(s->owner) : nullptr;
    if ((s->flags & ALLOC) && elf_in && elf_out && ifd && ifd->mbind_seen && ih && (ih->sh_flags & SHF_GNU_MBIND)) {
      for (auto *os = reinterpret_cast<zelk_out_section *>(zelk_os_list.head); os; os = os->next) {
        vexa_section *b = os->made_section;
        const elf_section_header *oh = b && !vexa_is_abs_section(b) ? elf_header_of(b) : nullptr;
        // 0x11b is ALLOC, LOAD, READONLY, CODE and CONTENTS: 0x1 + 0x2 + 0x8 + 0x10 + 0x100.
        // Sections must agree on these and on sh_info to share an output section; other flags,
        // such as DATA, may differ.
        if (oh && (oh->sh_flags & SHF_GNU_MBIND) && ((b->flags ^ s->flags) & 0x11b) == 0 &&
            oh->sh_info == ih->sh_info) {
          zelk_add_input_section(&os->children, s, nullptr, os);
          return os;
        }
      }
      if (!(s->flags & (LOAD | CONTENTS)))
        name = ".mbind.bss";
      else if (!(s->flags & READONLY))
        name = ".mbind.data";
      else if (s->flags & CODE)
        name = ".mbind.text";
      else
        name = ".mbind.rodata";
      if (elf_file_data *ofd = elf_tdata(out)) ofd->mbind_seen = 1;
    }
  }

  if (constraint == 0) {
    zelk_out_section *os = zelk_out_section_lookup(name, 0, false);
    zelk_out_section *unsized = nullptr;
    // Output sections of this name exist. If none of them fits, the new one is inserted with this
    // constraint, which sets it apart from the others of the same name.
    if (os) constraint = zelk_tok::SPECIAL;
    for (; os; os = zelk_out_section_next_same_name(os, 0)) {
      vexa_section *b = os->made_section;
      // An output section with no flags yet has no properties to conflict with, so it takes the
      // orphan at once.
      if (b && b->flags == 0) {
        zelk_add_input_section(&os->children, s, nullptr, os);
        return os;
      }
      if (b) {
        if (same_alloc_load(b->flags, s->flags) && (!elf_in || !elf_out || sections_compatible(b, s))) {
          zelk_add_input_section(&os->children, s, nullptr, os);
          return os;
        }
      } else {
        // Named by the script but not made yet. It is used only if no section that exists fits;
        // with several, the last one is taken.
        unsized = os;
      }
    }
    if (unsized) {
      zelk_add_input_section(&unsized->children, s, nullptr, unsized);
      return unsized;
    }
  }

  // Built at the first orphan that gets this far. Output sections with the well-known names that
  // have no flags yet receive the usual ones, so that the search by flags can match them.
  if (!orphan_table_ready) {
    orphan_table_init();
    orphan_table_ready = true;
    for (zelk_orphan_place &p : orphan_table) {
      if (!p.name) continue;
      zelk_out_section *os = zelk_out_section_lookup(p.name, 0, false);
      if (os && os->flags == 0) os->flags = p.flags;
    }
  }

  bool executable = zelk_link_info.output_kind == LINK_OUTPUT_PDE || zelk_link_info.output_kind == LINK_OUTPUT_PIE;
  // The original name is tested, not the one that may have been changed above. In an executable
  // these sections join .text when there is one, instead of each becoming an output section.
  if (executable && !zelk_opts.relocatable && starts_with(secname, ".gnu.warning.")) {
    zelk_out_section *text = orphan_table[place_text].os ? orphan_table[place_text].os
                                                         : zelk_out_section_lookup(".text", 0, false);
    if (text) {
      zelk_add_input_section(&text->children, s, nullptr, text);
      return text;
    }
  }

  uint32_t flags = s->flags;
  if (!zelk_opts.relocatable) {
    // The orphan takes the flags of the sections of its name after it in link order (its
    // own file's later ones, then those of the later inputs) that are not placed yet; it is
    // read-only only when all of them are. The union does not depend on the order, so each
    // file's sections of the name are found through the file's name table: a walk of every
    // section record of the link was made for the first orphan to index them by name.
    // Sections are only ever appended to an input's list, so a later one has a larger
    // list index.
    auto take = [&](vexa_section *t) {
      if (t->out_section || (t->flags & EXCLUDE) || !same_alloc_load(t->flags, s->flags)) return;
      if (!t->owner || (t->owner->file_flags & DYNAMIC) || just_symbols(t->owner)) return;
      if (!vexa_elf_sections_same_type(t->owner, t, s->owner, s)) return;
      // Worked out before the flags are merged, because the union would keep READONLY if either
      // had it. Flags 0xb (ALLOC, LOAD, READONLY) with a later section of 0x3 first give 0xb, then
      // 0x3 once READONLY is cleared.
      bool readonly = (flags & READONLY) && (t->flags & READONLY);
      flags |= t->flags;
      if (!readonly) flags &= ~READONLY;
    };
    bool past_own = false;
    for_each_input([&](vexa *h) {
      const bool own = h == s->owner;
      if (!own && !past_own) return;
      for (vexa_section *t = vexa_find_section_named(h, s->name); t; t = vexa_find_next_section_named(nullptr, t))
        if (!own || t->list_index > s->list_index) take(t);
      // Set after the owner's file has been handled, so inputs before it are skipped and those
      // after it are taken whole.
      past_own = true;
    });
  }

  // The order of the tests matters, as each relies on the earlier ones having failed. Flags 0x123
  // (ALLOC, LOAD, DATA, CONTENTS) reach data, 0x12b with READONLY reaches rodata, and ALLOC alone
  // is bss. Thread-local sections without contents are kept out of bss and go to tdata. Debugging
  // sections that are not allocated get no anchor.
  zelk_orphan_place *place = nullptr;
  if (!(flags & (ALLOC | DEBUGGING)))
    place = &orphan_table[place_nonalloc];
  else if (!(flags & ALLOC))
    place = nullptr;
  else if ((flags & LOAD) && (elf_in ? type == SHT_NOTE : starts_with(name, ".note")))
    place = &orphan_table[place_interp];
  else if (!(flags & (LOAD | CONTENTS | THREAD_LOCAL)))
    place = &orphan_table[place_bss];
  else if (flags & SMALL_DATA)
    place = &orphan_table[place_sdata];
  else if (flags & THREAD_LOCAL)
    place = &orphan_table[place_tdata];
  else if (!(flags & READONLY))
    place = &orphan_table[place_data];
  else if ((flags & LOAD) && (elf_in ? (type == SHT_RELA || type == SHT_REL) : starts_with(name, ".rel")))
    place = &orphan_table[place_rel];
  else if (!(flags & CODE))
    place = &orphan_table[place_rodata];
  else
    place = &orphan_table[place_text];

  zelk_out_section *after = nullptr;
  if (place) {
    // The anchor is looked up once and kept in the table, so later orphans of the same kind start
    // from it.
    if (!place->os) place->os = place->name ? zelk_out_section_lookup(place->name, 0, false)
                                            : relocation_anchor(s, dynamic);
    after = place->os;
    // When no section has the usual name, one with similar flags is sought, and after that the
    // first section of the list serves as anchor.
    if (!after) after = zelk_find_by_flags(s, flags, &place->os, vexa_elf_sections_same_type);
    if (!after) after = reinterpret_cast<zelk_out_section *>(zelk_os_list.head);
  }
  return zelk_insert_orphan(s, name, constraint, after, place, nullptr, nullptr);
}

// Discards each section whose link-order target, directly or through further links, has been
// discarded, since it describes something that is no longer in the output. If a links to b and b
// to a discarded c, both a and b go. The memo lets chains that share a tail be followed once.
void zelk_elf_orphans_pending() {
  // For each section: whether the chain of sections it is linked to holds a discarded one.
  // 1 on the chain being followed, 2 no, 3 yes.
  std::unordered_map<const vexa_section *, char> memo;
  auto linked_to = [](vexa_section *s) -> vexa_section * {
    elf_section_data *d = elf_section_data_of(s);
    return d ? d->linked_to : nullptr;
  };
  // An absolute output section marks a discarded one, except for merged sections and those loaded
  // just for symbols, where it does not mean that.
  auto discarded = [](vexa_section *s) {
    return !vexa_is_abs_section(s) && s->out_section && vexa_is_abs_section(s->out_section) &&
           s->info_kind != SECTION_INFO_MERGE && s->info_kind != SECTION_INFO_JUST_SYMS;
  };
  std::vector<vexa_section *> path;
  for_each_input([&](vexa *h) {
    if (!is_elf(h) || !h->first_section || just_symbols(h)) return;
    // Only the reader sets linked_to: a file whose headers named no link-order target
    // starts no chain, and its sections need not be visited.
    const elf_file_data *fd = elf_tdata(h);
    if (fd != nullptr && !fd->link_order_seen) return;
    for (vexa_section *s = h->first_section; s; s = s->next_section) {
      vexa_prefetch_section_walk(s);
      path.clear();
      bool found = false;
      for (vexa_section *c = linked_to(s); c; c = is_elf(c->owner) ? linked_to(c) : nullptr) {
        // Tested before the memo, so a discarded section ends the chain without being recorded
        // itself.
        if (discarded(c)) {
          found = true;
          break;
        }
        auto it = memo.find(c);
        if (it != memo.end()) {
          found = it->second == 3;  // a section already on this chain stops it
          break;
        }
        memo[c] = 1;
        path.push_back(c);
      }
      // The whole chain shares one answer, as every section on it leads to the same end. The
      // starting section s is not on the path; it is judged by found right away.
      for (vexa_section *p : path) memo[p] = found ? 3 : 2;
      if (found) s->out_section = vexa_abs_section;
    }
  });
}

// Prepares for another link in the same process. The table is only marked stale; the next orphan
// to need it rebuilds it, which drops the pointers to the finished link's output sections.
void zelk_elf_reset() {
  orphan_table_ready = false;
  std::free(build_id_style);
  build_id_style = nullptr;
}
