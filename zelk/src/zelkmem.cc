// Memory regions: MEMORY declarations, REGION_ALIAS, attribute letters, the choice of a
// region for a section, and the checks made while sections are sized.
#include <cstring>

#include <vexa/handle.h>
#include <vexa/section.h>

#include "zelk/zelklang.h"

namespace {
// Regions in order of creation. The order has meaning: zelk_default_region_for takes the first one
// that fits.
zelk_memory_region *region_head;
// The slot the next region is linked into: region_head while the list is empty, afterwards the
// next field of the last region.
zelk_memory_region **region_tail = &region_head;
// Whether a statement was given a load region (an AT> region) by zelk_section_regions.
bool load_regions_named;
}  // namespace

zelk_memory_region *zelk_region_list() { return region_head; }

// Drops the list without freeing the regions, which come from zelk_stmt_alloc. The tail must go
// back along with the head, or the next region would be linked onto the dropped list.
void zelk_regions_reset() {
  region_head = nullptr;
  region_tail = &region_head;
  load_regions_named = false;
}

// Finds a region by its own name or an alias. Null comes back just for a null name: an unknown
// name is created even without create, after a warning, so parsing can go on. "*default*" is
// created silently on first use.
zelk_memory_region *zelk_region_lookup(const char *name, bool create) {
  if (!name) return nullptr;
  for (zelk_memory_region *r = region_head; r; r = r->next)
    for (zelk_region_name *n = &r->name_list; n; n = n->next)
      if (std::strcmp(n->name, name) == 0) {
        // A second declaration gets the existing region back, so whatever the caller sets next
        // changes that one.
        if (create) diag_print("%P:%pS: warning: redeclaration of memory region `%s'\n", nullptr, name);
        return r;
      }
  if (!create && std::strcmp(name, "*default*") != 0)
    diag_print("%P:%pS: warning: memory region `%s' not declared\n", nullptr, name);
  auto *r = static_cast<zelk_memory_region *>(zelk_stmt_alloc(sizeof(zelk_memory_region)));
  std::memset(r, 0, sizeof *r);
  r->name_list.name = zelk_pool_strdup(name);
  // The largest length leaves a region without a LENGTH unbounded: with origin 0,
  // zelk_region_check cannot find an address past its end.
  r->length = ~uint64_t{0};
  *region_tail = r;
  region_tail = &r->next;
  return r;
}

// The %F messages end the link, so the code after the loop runs only with a known target and an
// unused alias.
void zelk_region_alias(const char *alias, const char *region_name) {
  if (std::strcmp(alias, "*default*") == 0 || std::strcmp(region_name, "*default*") == 0)
    diag_print("%F%P:%pS: error: alias for default memory region\n", nullptr);
  zelk_memory_region *target = nullptr;
  for (zelk_memory_region *r = region_head; r; r = r->next)
    for (zelk_region_name *n = &r->name_list; n; n = n->next) {
      if (!target && std::strcmp(n->name, region_name) == 0) target = r;
      // The alias is compared with every name of every region, so it can match neither a region
      // nor an earlier alias.
      if (std::strcmp(n->name, alias) == 0)
        diag_print("%F%P:%pS: error: redefinition of memory region alias `%s'\n", nullptr, alias);
    }
  if (!target)
    diag_print("%F%P:%pS: error: memory region `%s' for alias `%s' does not exist\n", nullptr, region_name, alias);
  auto *n = static_cast<zelk_region_name *>(zelk_stmt_alloc(sizeof(zelk_region_name)));
  n->name = zelk_pool_strdup(alias);
  // Linked in after the region's own name, which must stay first: messages and the map print
  // name_list.name.
  n->next = target->name_list.next;
  target->name_list.next = n;
}

// Collects attribute letters into flags or, when inverted, into not_flags. A "!" switches between
// the two for the letters after it: "rx!w" sets READONLY and CODE in flags and DATA in not_flags,
// and a second "!" switches back.
void zelk_region_set_flags(zelk_memory_region *region, const char *flags, int inverted) {
  uint32_t *target = inverted ? &region->not_flags : &region->flags;
  for (const char *p = flags; *p; ++p) {
    switch (*p) {
      case 'A': case 'a': *target |= ALLOC; break;
      case 'I': case 'i': case 'L': case 'l': *target |= LOAD; break;
      case 'R': case 'r': *target |= READONLY; break;
      case 'W': case 'w': *target |= DATA; break;
      case 'X': case 'x': *target |= CODE; break;
      case '!': target = target == &region->flags ? &region->not_flags : &region->flags; break;
      default:
        // The cast to unsigned char keeps the printed code of a byte above 127 from coming out
        // negative.
        diag_print("%F%P: invalid character %c (%d) in flags\n", *p, static_cast<int>(static_cast<unsigned char>(*p)));
    }
  }
}

void zelk_section_regions(zelk_memory_region **region, zelk_memory_region **lma_region, const char *region_name,
                          const char *lma_region_name, bool have_lma, bool have_vma) {
  *lma_region = zelk_region_lookup(lma_region_name, false);
  // A null name yields a null region, so the flag is set just for a section with a load region.
  // zelk_propagate_load_regions does nothing until then.
  if (*lma_region) load_regions_named = true;
  // A section with a load region but neither an address nor a region of its own is placed in the
  // load region for its run address too.
  if (lma_region_name && !have_vma && std::strcmp(region_name, "*default*") == 0)
    *region = *lma_region;
  else
    *region = zelk_region_lookup(region_name, false);
  // %X marks the output as not to be kept but lets the link go on, so later errors are still
  // reported.
  if (have_lma && lma_region_name) diag_print("%X%P:%pS: section has both a load address and a load region\n", nullptr);
}

// Takes the first region that shares at least one attribute with the section and forbids none of
// them. A region without attributes is not matched here. With no match the section goes to
// "*default*".
zelk_memory_region *zelk_default_region_for(vexa_section *section) {
  // Works on a copy, so the DATA bit added for matching does not reach the section. A section
  // flagged ALLOC and LOAD gains DATA and can match a region declared with "w".
  uint32_t flags = section->flags;
  // An allocated section that is neither read-only nor code counts as data.
  if ((flags & (ALLOC | READONLY | CODE)) == ALLOC) flags |= DATA;
  for (zelk_memory_region *r = region_head; r; r = r->next)
    if ((r->flags & flags) != 0 && (r->not_flags & flags) == 0) return r;
  return zelk_region_lookup("*default*", false);
}

// Turns the ORIGIN and LENGTH expressions into numbers. A region without an expression keeps the
// value it has, and an expression without a valid result ends the link.
void zelk_eval_regions() {
  for (zelk_memory_region *r = region_head; r; r = r->next) {
    if (r->origin_exp) {
      zelk_expr_eval_no_dot(r->origin_exp);
      if (!expld.result.valid_p) diag_print("%F%P: invalid origin for memory region %s\n", r->name_list.name);
      r->origin = expld.result.value;
      // Allocation starts at the origin, so current has to follow whenever the origin is computed.
      r->current = r->origin;
    }
    if (r->length_exp) {
      zelk_expr_eval_no_dot(r->length_exp);
      if (!expld.result.valid_p) diag_print("%F%P: invalid length for memory region %s\n", r->name_list.name);
      r->length = expld.result.value;
    }
  }
}

// Readies regions and output sections for another sizing pass: regions are empty again and no
// section counts as processed.
void zelk_reset_regions() {
  for (zelk_memory_region *r = region_head; r; r = r->next) {
    r->current = r->origin;
    r->last_os = nullptr;
  }
  // The list is walked through the next field of zelk_out_section, which links output sections,
  // not through the general statement chain.
  for (zelk_statement *s = zelk_os_list.head; s; s = reinterpret_cast<zelk_statement *>(
                                                      reinterpret_cast<zelk_out_section *>(s)->next)) {
    auto *os = reinterpret_cast<zelk_out_section *>(s);
    os->processed_vma = 0;
    os->processed_lma = 0;
    if (vexa_section *sec = os->made_section) {
      // Must come before the size is cleared, or the earlier size would be lost. A section with
      // flag 0x800 set keeps its size.
      sec->raw_size = sec->size;  // the size before relaxation
      if (!(sec->flags & 0x800)) sec->size = 0;
    }
  }
}

void zelk_propagate_load_regions() {
  // A statement's load region comes from zelk_section_regions alone: with none named
  // there, each statement would take its predecessor's none.
  if (!load_regions_named) return;
  // Front to back, so a load region passes down a run of sections: if the first names one and the
  // next two name nothing, the second takes it from the first and the third from the second.
  for (zelk_statement *s = zelk_os_list.head; s; s = reinterpret_cast<zelk_statement *>(
                                                      reinterpret_cast<zelk_out_section *>(s)->next)) {
    auto *os = reinterpret_cast<zelk_out_section *>(s);
    zelk_out_section *prev = os->prev;
    // A section inherits only if it sets no load region, load address or address of its own and
    // shares its predecessor's region; any of these ends the run.
    if (prev && !os->lma_region && !os->load_base && !os->addr_tree && os->region == prev->region)
      os->lma_region = prev->lma_region;
  }
}

void zelk_region_check(zelk_out_section *os, zelk_memory_region *region, zelk_expr_node *tree, uint64_t base) {
  uint64_t end = region->origin + region->length;  // may wrap to 0 at the top of the space
  // Measures from the origin because end may wrap. With origin 0xffffffffffff0000 and length
  // 0x10000, end is 0, yet 0xffffffffffff8000 is 0x8000 from the origin and so inside. A region
  // filled exactly is not outside either.
  bool outside = region->current < region->origin || region->current - region->origin > region->length;
  // Accepts a region filled to the very top of the address space, where current has wrapped to 0
  // along with end. A base of 0 rules this out, since the section then did not start near the top.
  if (!outside || (region->current == end && base != 0)) return;
  vexa *owner = os->made_section ? os->made_section->owner : nullptr;
  // Below the origin the section is outside the region, not too large for it: the difference
  // from the region's end would be no overflow at all.
  if (tree || region->current < region->origin) {
    // Reported once for an output section, although sizing may check it repeatedly.
    if (os->warned_outside_region) return;
    os->warned_outside_region = 1;
    diag_print("%X%P: address 0x%v of %pB section `%s' is not within region `%s'\n", region->current, owner,
               os->name, region->name_list.name);
  } else if (!region->had_full_message) {
    // Reported once for a region: after the first section that does not fit, those behind it would
    // repeat the message.
    region->had_full_message = 1;
    diag_print("%X%P: %pB section `%s' will not fit in region `%s'\n", owner, os->name, region->name_list.name);
  }
}
