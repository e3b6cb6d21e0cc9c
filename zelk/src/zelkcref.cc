// The cross-reference table (--cref) and the NOCROSSREFS checks: for every global symbol,
// which inputs define it, share it as common, or refer to it; printed after the link, and
// read back with the inputs' relocations to find references between output sections a
// script keeps apart.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/arena.h>
#include <ostrum/demangle.h>
#include <ostrum/text.h>
#include <vexa/demangle.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>

#include "zelk/zelklang.h"
#include "zelk/zelkmap.h"

namespace {

// Builds one hash table from symbol names to the files that mention them, then serves both a
// printed listing and the search for forbidden references. zelk_add_cref fills the table; the
// printer and the checker walk it and look each name up in the link's own symbol table to learn
// the final definition. The table, its ready flag and its symbol count are shared state, so
// zelk_cref_as_needed saves and restores them together. zelk_cref_reset drops the table and the
// snapshot.
constexpr int FILECOL = 50;

// Bits that add up in one record: a file that first refers to a symbol and later defines it ends
// with 5.
enum : uint32_t { REF_DEFINES = 1, REF_COMMON = 2, REF_REFERENCES = 4 };

// There is one record per file and symbol. Records live in the table's arena, so they go with the
// table or with a rollback, not one by one.
struct zelk_cref_ref {
  zelk_cref_ref *next;
  vexa *file;
  uint32_t flags;
};

// root must stay the first member, because the table hands out vexa_hash_entry pointers that are
// cast to this type. demangled stays null until the listing is printed.
struct zelk_cref_entry {
  vexa_hash_entry root;
  const char *demangled;
  zelk_cref_ref *refs;
};

vexa_hash_table cref_table;
bool cref_ready;
// Number of entries made by cref_new_entry. The printer aborts if its walk finds a different
// number, so a rollback has to restore this too.
uint32_t cref_symcount;

// The as-needed snapshot.
struct snapshot {
  // Holds the bucket array, then each entry followed by its references, in walk order. Null means
  // no snapshot is held.
  unsigned char *buffer;
  // The array in use when the snapshot was taken. Rollback points the table back at it, which also
  // covers an array replaced since.
  vexa_hash_entry **buckets;
  uint32_t bucket_count;
  uint32_t entry_count;
  uint32_t symcount;
  // Allocated after everything that was saved, so releasing the arena back to it leaves the saved
  // entries in place.
  void *mark;
} saved;

// Entry constructor called by the hash table. It allocates room for the whole zelk_cref_entry
// unless the caller passes a block, and counts the entry only once the base part is set up, so a
// failure leaves the count alone.
vexa_hash_entry *cref_new_entry(vexa_hash_entry *block, vexa_hash_table *table, const char *key) {
  if (block == nullptr)
    block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(zelk_cref_entry)));
  if (block == nullptr)
    return nullptr;
  block = vexa_hash_default_entry(block, table, key);
  if (block == nullptr)
    return nullptr;
  auto *e = reinterpret_cast<zelk_cref_entry *>(block);
  e->demangled = nullptr;
  e->refs = nullptr;
  ++cref_symcount;
  return block;
}

// Visits entries bucket by bucket and along each chain. The rollback loops must follow the same
// order as this walk, which wrote the snapshot. F must not add entries, as that could change the
// buckets under the walk.
template <typename F>
void each_entry(F f) {
  for (uint32_t b = 0; b < cref_table.bucket_count; ++b)
    for (vexa_hash_entry *e = cref_table.buckets[b]; e != nullptr; e = e->chain)
      f(reinterpret_cast<zelk_cref_entry *>(e));
}

vexa_link_hash_entry *main_entry(const char *name) {
  if (zelk_link_info.link_table == nullptr)
    return nullptr;
  return vexa_link_find_symbol(zelk_link_info.link_table, name, false, false, true);
}

bool is_defined(const vexa_link_hash_entry *h) { return h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK; }

bool is_shared(const vexa *file) { return file != nullptr && (file->file_flags & DYNAMIC) != 0; }

// Writes nothing when the column is already at or past the target, so a 60-character name is
// followed directly by its file.
void pad_to(FILE *stream, int *column, int target) {
  for (; *column < target; ++*column)
    std::fputc(' ', stream);
}

// Lists definers first, then files with a common symbol, then files that only refer. The first
// file is padded from where the symbol's name ended, each later one from column 0 on its own line.
void print_refs(FILE *stream, const zelk_cref_entry *e, int column) {
  const uint32_t passes[] = {REF_DEFINES, REF_COMMON, 0};
  for (uint32_t pass : passes)
    for (const zelk_cref_ref *r = e->refs; r != nullptr; r = r->next) {
      // Pass 0 selects records with neither other bit, so a file with flags 5 appears among the
      // definers and not again as a reference.
      bool wanted = pass != 0 ? (r->flags & pass) != 0 : (r->flags & (REF_DEFINES | REF_COMMON)) == 0;
      if (!wanted)
        continue;
      pad_to(stream, &column, FILECOL);
      file_print(stream, "%pB\n", r->file);
      column = 0;
    }
}

bool name_in_list(const zelk_name_list *list, const char *name) {
  for (; list != nullptr; list = list->next)
    if (std::strcmp(list->name, name) == 0)
      return true;
  return false;
}

vexa_symbol **symbols_of(vexa *file) {
  if (!_vexa_generic_load_symbols(file))
    diag_print("%F%P: %pB: could not read symbols: %E\n", file);
  return file->out_symbols;
}

// Reports every relocation of FILE, in a section placed in one of the command's output
// sections other than the defining one, that refers to the symbol.
void check_reloc_refs(vexa *file, const char *name, bool global, vexa_section *defsec, const zelk_nocrossref *ncr) {
  vexa_symbol **symbols = symbols_of(file);
  const char *defname = defsec->out_section->name;
  for (vexa_section *s = file->first_section; s != nullptr; s = s->next_section) {
    if (s->out_section == nullptr)
      continue;
    const char *outname = s->out_section->name;
    // Only references between two different sections of one command count. With .text and .data
    // listed and the symbol in .text, relocations in .data are examined, while those in .text or
    // .bss are passed over.
    if (std::strcmp(outname, defname) == 0 || !name_in_list(ncr->list, outname))
      continue;
    int32_t bytes = vexa_reloc_array_size(file, s);
    if (bytes < 0)
      diag_print("%F%P: %pB: could not read relocs: %E\n", file);
    if (bytes == 0)
      continue;
    // The size counts bytes of pointers, and one extra null slot gives the loop below a place to
    // stop: with 8-byte pointers, 24 bytes make 4 slots.
    std::vector<vexa_reloc *> relocs(static_cast<size_t>(bytes) / sizeof(vexa_reloc *) + 1, nullptr);
    int32_t count = vexa_read_relocs(file, s, relocs.data(), symbols);
    if (count < 0)
      diag_print("%F%P: %pB: could not read relocs: %E\n", file);
    for (int32_t i = 0; i < count && static_cast<size_t>(i) < relocs.size() && relocs[i] != nullptr; ++i) {
      vexa_reloc *r = relocs[i];
      vexa_symbol *sym = r->symbol_ref != nullptr ? *r->symbol_ref : nullptr;
      if (sym == nullptr || sym->section == nullptr)
        continue;
      // A global may look undefined, common or defined from the referring file, so it is accepted
      // by kind here and by name below. A local must lie in the defining section itself, which
      // keeps apart locals of the same name elsewhere.
      bool kind_matches =
          global ? (vexa_is_und_section(sym->section) || (sym->section->flags & COMMON_SYMBOLS) != 0 ||
                    (sym->flags & (SYM_GLOBAL | SYM_WEAK)) != 0)
                 : ((sym->flags & (SYM_LOCAL | SYM_SECTION)) != 0 && sym->section == defsec);
      if (!kind_matches)
        continue;
      // A null name stands for a section symbol: the section test above has then already
      // identified it, and only the symbol's kind is left to check.
      if (name != nullptr ? sym->name == nullptr || std::strcmp(sym->name, name) != 0
                          : (sym->flags & SYM_SECTION) == 0)
        continue;
      diag_print("%X%P: %C: prohibited cross reference from %s to `%pT' in %s\n", file, s, r->site, outname,
                 sym->name, defname);
    }
  }
}

// Whether an output section name is one the command guards as a target.
bool guarded(const zelk_nocrossref *ncr, const char *name) {
  // With onlyfirst set, only the head of the list is a target: for .text then .data, .data may not
  // refer to .text, but .text may refer to .data.
  for (const zelk_name_list *n = ncr->list; n != nullptr; n = n->next) {
    if (std::strcmp(n->name, name) == 0)
      return true;
    if (ncr->onlyfirst)
      break;
  }
  return false;
}

// Handles locals and section symbols. Other files cannot name these, so only this file's own
// relocations are searched.
void check_local_symbols(vexa *file) {
  vexa_symbol **symbols = symbols_of(file);
  if (symbols == nullptr)
    return;
  for (uint32_t i = 0; i < file->num_symbols; ++i) {
    vexa_symbol *sym = symbols[i];
    if (sym == nullptr || sym->section == nullptr)
      continue;
    if ((sym->flags & (SYM_GLOBAL | SYM_WARNING | SYM_INDIRECT | SYM_FILE_NAME)) != 0 ||
        (sym->flags & (SYM_LOCAL | SYM_SECTION)) == 0 || sym->section->out_section == nullptr)
      continue;
    const char *outname = sym->section->out_section->name;
    const char *name = (sym->flags & SYM_SECTION) != 0 ? nullptr : sym->name;
    for (const zelk_nocrossref *ncr = zelk_nocrossref_list; ncr != nullptr; ncr = ncr->next)
      if (guarded(ncr, outname))
        check_reloc_refs(file, name, false, sym->section, ncr);
  }
}

}  // namespace

// Creates the table on first use and keeps a single record per file, adding to its flags on
// repeated calls. New records go to the head, so within a pass the listing shows the latest file
// first.
void zelk_add_cref(const char *name, vexa *file, vexa_section *section, uint64_t) {
  if (!cref_ready) {
    if (!vexa_hash_table_init(&cref_table, cref_new_entry, sizeof(zelk_cref_entry))) {
      diag_print("%X%P: vexa_hash_table_init of cref table failed: %E\n");
      return;
    }
    cref_ready = true;
  }
  auto *e = reinterpret_cast<zelk_cref_entry *>(vexa_hash_lookup(&cref_table, name, true, true));
  if (e == nullptr) {
    diag_print("%X%P: cref_hash_lookup failed: %E\n");
    return;
  }
  zelk_cref_ref *r = e->refs;
  while (r != nullptr && r->file != file)
    r = r->next;
  if (r == nullptr) {
    r = static_cast<zelk_cref_ref *>(vexa_hash_allocate(&cref_table, sizeof(zelk_cref_ref)));
    if (r == nullptr) {
      diag_print("%X%P: cref alloc failed: %E\n");
      return;
    }
    r->file = file;
    r->flags = 0;
    r->next = e->refs;
    e->refs = r;
  }
  // A null section falls through to the last branch and counts as a definition.
  if (section != nullptr && vexa_is_und_section(section))
    r->flags |= REF_REFERENCES;
  else if (section != nullptr && (section->flags & COMMON_SYMBOLS) != 0)
    r->flags |= REF_COMMON;
  else
    r->flags |= REF_DEFINES;
}

// Takes a snapshot (0), rolls back to it (1) or discards it (2). Only one is held, and a new one
// replaces it only after both allocations succeed. Without a table there is nothing to save and
// the call succeeds.
bool zelk_cref_as_needed(vexa *, int action) {
  if (!cref_ready)
    return true;
  switch (action) {
    case 0: {
      // This walk measures and the one below copies, so both must cover the same pieces: 4
      // buckets, one entry and two references need 4 pointers, one entry_size and two records.
      size_t size = cref_table.bucket_count * sizeof(vexa_hash_entry *);
      each_entry([&](zelk_cref_entry *e) {
        size += cref_table.entry_size;
        for (zelk_cref_ref *r = e->refs; r != nullptr; r = r->next)
          size += sizeof(zelk_cref_ref);
      });
      auto *buffer = static_cast<unsigned char *>(std::malloc(size != 0 ? size : 1));
      if (buffer == nullptr)
        return false;
      void *mark = vexa_hash_allocate(&cref_table, 1);
      if (mark == nullptr) {
        std::free(buffer);
        return false;
      }
      std::free(saved.buffer);
      saved = snapshot{buffer, cref_table.buckets, cref_table.bucket_count, cref_table.entry_count, cref_symcount,
                       mark};
      unsigned char *p = buffer;
      std::memcpy(p, cref_table.buckets, cref_table.bucket_count * sizeof(vexa_hash_entry *));
      p += cref_table.bucket_count * sizeof(vexa_hash_entry *);
      each_entry([&](zelk_cref_entry *e) {
        std::memcpy(p, e, cref_table.entry_size);
        p += cref_table.entry_size;
        for (zelk_cref_ref *r = e->refs; r != nullptr; r = r->next) {
          std::memcpy(p, r, sizeof(zelk_cref_ref));
          p += sizeof(zelk_cref_ref);
        }
      });
      return true;
    }
    case 1: {
      // No snapshot is held, as when the table was created after the save was asked for. Rolling
      // back then means dropping the whole table.
      if (saved.buffer == nullptr) {
        vexa_hash_table_release(&cref_table);
        cref_ready = false;
        cref_symcount = 0;
        return true;
      }
      cref_table.buckets = saved.buckets;
      cref_table.bucket_count = saved.bucket_count;
      cref_table.entry_count = saved.entry_count;
      unsigned char *p = saved.buffer;
      std::memcpy(cref_table.buckets, p, cref_table.bucket_count * sizeof(vexa_hash_entry *));
      p += cref_table.bucket_count * sizeof(vexa_hash_entry *);
      cref_symcount = saved.symcount;
      // The restored buckets lead to the saved entries in the order they were saved;
      // each entry's bytes bring back its chain and reference links.
      for (uint32_t b = 0; b < cref_table.bucket_count; ++b)
        for (vexa_hash_entry *h = cref_table.buckets[b]; h != nullptr; h = h->chain) {
          // Each entry is overwritten before its refs and chain are read, and each reference
          // before its next, so the walk follows the saved links and not newer ones.
          std::memcpy(h, p, cref_table.entry_size);
          p += cref_table.entry_size;
          for (zelk_cref_ref *r = reinterpret_cast<zelk_cref_entry *>(h)->refs; r != nullptr; r = r->next) {
            std::memcpy(r, p, sizeof(zelk_cref_ref));
            p += sizeof(zelk_cref_ref);
          }
        }
      // Comes after the links are restored, so nothing reachable from the table still points into
      // the released memory.
      ostrum_arena_release_to(cref_table.arena, saved.mark);
      std::free(saved.buffer);
      saved = snapshot{};
      return true;
    }
    case 2:
      std::free(saved.buffer);
      saved = snapshot{};
      return true;
    default: return false;
  }
}

void zelk_print_cref(FILE *stream) {
  std::fputs("\nCross Reference Table\n\n", stream);
  std::fputs("Symbol", stream);
  int column = 6;
  pad_to(stream, &column, FILECOL);
  std::fputs("File\n", stream);
  if (!cref_ready) {
    std::fputs("No symbols\n", stream);
    return;
  }
  std::vector<zelk_cref_entry *> entries;
  entries.reserve(cref_symcount);
  each_entry([&](zelk_cref_entry *e) {
    // Names are filled in once per table, so a second printing without a reset stops here.
    if (e->demangled != nullptr)
      internal_abort("zelk/zelkcref", __LINE__, "cref_fill_array");
    char *d = vexa_demangle_symbol(zelk_link_info.output_handle, e->root.key,
                                   OSTRUM_DEMANGLE_PARAMS | OSTRUM_DEMANGLE_QUALIFIERS);
    // A name that does not demangle stands for itself, so the sort has no null to compare.
    e->demangled = d != nullptr ? d : e->root.key;
    entries.push_back(e);
  });
  if (entries.size() != cref_symcount)
    internal_abort("zelk/zelkcref", __LINE__, "output_cref");
  bool demangled = zelk_state.demangle != 0;
  std::sort(entries.begin(), entries.end(), [&](const zelk_cref_entry *a, const zelk_cref_entry *b) {
    return std::strcmp(demangled ? a->demangled : a->root.key, demangled ? b->demangled : b->root.key) < 0;
  });
  for (zelk_cref_entry *e : entries) {
    vexa_link_hash_entry *h = main_entry(e->root.key);
    if (h == nullptr) {
      diag_print("%P: symbol `%pT' missing from main hash table\n", e->root.key);
    } else if (h->state == LINK_DEFINED) {
      vexa_section *s = h->u.def.section;
      // Strong definitions without a place in the output are left out, and so are those from a
      // shared library that no regular input mentions. Symbols in other states skip both tests.
      if (s == nullptr || s->out_section == nullptr)
        continue;
      if (is_shared(s->owner)) {
        bool regular_ref = false;
        for (const zelk_cref_ref *r = e->refs; r != nullptr; r = r->next)
          if (!is_shared(r->file))
            regular_ref = true;
        if (!regular_ref)
          continue;
      }
    }
    // A symbol's name is the inputs' text: shown as every name the link did not write.
    char *name = ostrum_shown_name(demangled ? e->demangled : e->root.key);
    std::fprintf(stream, "%s ", name);
    // The column counts the name and the space after it: main gives 5, so 45 more spaces lead up
    // to the file.
    print_refs(stream, e, static_cast<int>(std::strlen(name)) + 1);
    std::free(name);
  }
}

// Searches globals through the table, then locals through the chain of loaded inputs. Sections
// must already be assigned to output sections, since both searches compare output section names.
void zelk_check_nocrossrefs() {
  if (!cref_ready)
    return;
  each_entry([](zelk_cref_entry *e) {
    vexa_link_hash_entry *h = main_entry(e->root.key);
    if (h == nullptr) {
      diag_print("%P: symbol `%pT' missing from main hash table\n", e->root.key);
      return;
    }
    if (!is_defined(h) || h->u.def.section == nullptr || h->u.def.section->out_section == nullptr)
      return;
    const char *defname = h->u.def.section->out_section->name;
    for (const zelk_nocrossref *ncr = zelk_nocrossref_list; ncr != nullptr; ncr = ncr->next)
      if (guarded(ncr, defname))
        for (const zelk_cref_ref *r = e->refs; r != nullptr; r = r->next)
          check_reloc_refs(r->file, e->root.key, true, h->u.def.section, ncr);
  });
  for (auto *f = reinterpret_cast<zelk_input_file *>(zelk_file_chain.head); f != nullptr; f = f->next_loaded)
    if (f->handle != nullptr)
      check_local_symbols(f->handle);
}

// May be called with no table or snapshot: the release is guarded, and free accepts null.
void zelk_cref_reset() {
  if (cref_ready)
    vexa_hash_table_release(&cref_table);
  cref_ready = false;
  cref_symcount = 0;
  std::free(saved.buffer);
  saved = snapshot{};
}
