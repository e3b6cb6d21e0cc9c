// Symbol version records: the external Verdef/Verdaux/Verneed/Vernaux/
// Versym records with their read and write routines, and the loader that
// turns .gnu.version_r and .gnu.version_d into linked internal records.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "elf-internal.h"

using namespace elf_internal;

// Converts symbol version records between their byte form and internal structs, and builds a
// handle's version tables from them. The read and write routines move plain fields at fixed
// offsets in the handle's byte order; name strings and links between records are filled in by the
// loaders. _vexa_elf_load_version_tables handles requirements before definitions, because the
// highest index found in the first feeds the choice of a free index in the second. The resulting
// tables hang off the handle's ELF data in pool memory, while the raw section bytes live in a heap
// buffer for the length of one load.
void _vexa_elf_read_verdef(vexa *h, const unsigned char *s, elf_version_definition *d) {
  d->vd_version = static_cast<uint16_t>(hget16(h, s));
  d->vd_flags = static_cast<uint16_t>(hget16(h, s + 2));
  d->vd_ndx = static_cast<uint16_t>(hget16(h, s + 4));
  d->vd_cnt = static_cast<uint16_t>(hget16(h, s + 6));
  d->vd_hash = static_cast<uint32_t>(hget32(h, s + 8));
  d->vd_aux = static_cast<uint32_t>(hget32(h, s + 12));
  d->vd_next = static_cast<uint32_t>(hget32(h, s + 16));
}
// Writes 20 bytes at the offsets the reader uses: 16-bit fields at 0, 2, 4 and 6, then 32-bit ones
// at 8, 12 and 16. The two sides must change together. Name strings and record links have no place
// in the byte form and are not written.
void _vexa_elf_write_verdef(vexa *h, const elf_version_definition *s, unsigned char *d) {
  hput16(h, s->vd_version, d);
  hput16(h, s->vd_flags, d + 2);
  hput16(h, s->vd_ndx, d + 4);
  hput16(h, s->vd_cnt, d + 6);
  hput32(h, s->vd_hash, d + 8);
  hput32(h, s->vd_aux, d + 12);
  hput32(h, s->vd_next, d + 16);
}
// The record takes 8 bytes. vda_next is a distance from the start of this same record, not from
// the section start; load_definitions adds it to its current position and takes 0 as the end of
// the chain.
void _vexa_elf_read_verdaux(vexa *h, const unsigned char *s, elf_version_definition_name *d) {
  d->vda_name = static_cast<uint32_t>(hget32(h, s));
  d->vda_next = static_cast<uint32_t>(hget32(h, s + 4));
}
void _vexa_elf_write_verdaux(vexa *h, const elf_version_definition_name *s, unsigned char *d) {
  hput32(h, s->vda_name, d);
  hput32(h, s->vda_next, d + 4);
}
// vn_aux and vn_next are both distances from the start of this record: for a record at offset 32
// with vn_aux 16, load_requirements looks for the first version at 48.
void _vexa_elf_read_verneed(vexa *h, const unsigned char *s, elf_version_requirement *d) {
  d->vn_version = static_cast<uint16_t>(hget16(h, s));
  d->vn_cnt = static_cast<uint16_t>(hget16(h, s + 2));
  d->vn_file = static_cast<uint32_t>(hget32(h, s + 4));
  d->vn_aux = static_cast<uint32_t>(hget32(h, s + 8));
  d->vn_next = static_cast<uint32_t>(hget32(h, s + 12));
}
void _vexa_elf_write_verneed(vexa *h, const elf_version_requirement *s, unsigned char *d) {
  hput16(h, s->vn_version, d);
  hput16(h, s->vn_cnt, d + 2);
  hput32(h, s->vn_file, d + 4);
  hput32(h, s->vn_aux, d + 8);
  hput32(h, s->vn_next, d + 12);
}
// load_requirements scans vna_other for the highest index in use, so a wrong offset here would
// also upset the index chosen for a default definition.
void _vexa_elf_read_vernaux(vexa *h, const unsigned char *s, elf_version_requirement_version *d) {
  d->vna_hash = static_cast<uint32_t>(hget32(h, s));
  d->vna_flags = static_cast<uint16_t>(hget16(h, s + 4));
  d->vna_other = static_cast<uint16_t>(hget16(h, s + 6));
  d->vna_name = static_cast<uint32_t>(hget32(h, s + 8));
  d->vna_next = static_cast<uint32_t>(hget32(h, s + 12));
}
void _vexa_elf_write_vernaux(vexa *h, const elf_version_requirement_version *s,
                             unsigned char *d) {
  hput32(h, s->vna_hash, d);
  hput16(h, s->vna_flags, d + 4);
  hput16(h, s->vna_other, d + 6);
  hput32(h, s->vna_name, d + 8);
  hput32(h, s->vna_next, d + 12);
}
void _vexa_elf_read_versym(vexa *h, const unsigned char *s, uint16_t *d) {
  *d = static_cast<uint16_t>(hget16(h, s));
}
void _vexa_elf_write_versym(vexa *h, const uint16_t *s, unsigned char *d) { hput16(h, *s, d); }

// No back end of this library records a DT_SONAME yet; the linker fills this
// in for the shared libraries it reads. An ELF archive's private data is the
// archive's own, not an ELF file's, so only object handles have a name here.
const char *vexa_elf_soname_of(vexa *h) {
  if (!vexa_is_elf(h) || h->format != VEXA_FORMAT_OBJECT || tdata(h) == nullptr) return nullptr;
  return tdata(h)->dt_name;
}

namespace {

// Reads a version section whole into a heap buffer, refusing one that the
// file cannot hold.
std::unique_ptr<unsigned char[]> read_section(vexa *h, const elf_section_header &hdr) {
  if (!seek_to(h, hdr.sh_offset)) return nullptr;
  // The size is tested before the allocation, so a header that claims far more than the file holds
  // costs no memory. A file size of 0 is not taken as a limit; fits_file is still asked.
  uint64_t file_size = vexa_readable_size(h);
  if ((file_size != 0 && file_size < hdr.sh_size) || !fits_file(h, hdr.sh_offset, hdr.sh_size)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return nullptr;
  }
  // The nothrow form turns a failed allocation into an error code. The caller may drop the buffer
  // after parsing, since the records keep decoded values and strings of the string table, not
  // pointers into these bytes.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[hdr.sh_size + 1]);
  if (!buffer) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  if (!read_exact(h, buffer.get(), hdr.sh_size)) return nullptr;
  return buffer;
}

// String of a version table: "" for offset 0, null when the lookup fails.
const char *version_string(vexa *h, unsigned table, uint32_t offset) {
  return vexa_elf_string_or_empty(h, table, offset);
}

// Builds the requirement records and raises *free_index to the largest vna_other met. The table is
// attached to the handle at the very end, after the whole chain has been checked.
bool load_requirements(vexa *h, unsigned *free_index) {
  elf_file_data *fd = tdata(h);
  const elf_section_header &hdr = fd->verref_hdr;
  // Exit for malformed data. It returns false so that a check can leave in one statement; failed
  // reads and allocations return false without this report.
  auto invalid = [&]() {
    _vexa_report_error("%pB: .gnu.version_r invalid entry", h);
    vexa_set_error(VEXA_E_BAD_VALUE);
    fd->verrefs = nullptr;
    fd->verref_count = 0;
    return false;
  };
  // Bounds the record count by the section size before anything is allocated: 64 bytes hold at
  // most 4 records of 16, so a sh_info of 5 is refused. Past this line size is at least 16, and
  // the subtractions below cannot wrap.
  if (hdr.sh_info == 0 || hdr.sh_info > hdr.sh_size / ELF_VERNEED_SIZE) return invalid();
  std::unique_ptr<unsigned char[]> buffer = read_section(h, hdr);
  if (!buffer) return false;
  auto reqs = static_cast<elf_version_requirement *>(
      vexa_pool_zalloc(h, uint64_t{hdr.sh_info} * sizeof(elf_version_requirement)));
  if (reqs == nullptr) return false;
  const unsigned char *base = buffer.get();
  uint64_t size = hdr.sh_size;
  uint64_t pos = 0;  // offsets from the buffer start; size >= 16 per entry checked
  // Every version named is a record of its own, so all requirements together
  // name no more than the section holds: counts that each fit the rest of the
  // section but add up past it would otherwise allocate the section's size
  // over again for every requirement.
  uint64_t versions_left = size / ELF_VERNAUX_SIZE;
  for (uint32_t i = 0; i < hdr.sh_info; i++) {
    if (pos > size - ELF_VERNEED_SIZE) return invalid();
    elf_version_requirement *r = &reqs[i];
    _vexa_elf_read_verneed(h, base + pos, r);
    r->owner = h;
    r->file_name_text = version_string(h, hdr.sh_link, r->vn_file);
    if (r->file_name_text == nullptr) return invalid();
    if (r->vn_cnt != 0) {
      // Compared by subtraction so that a huge vn_aux cannot wrap a sum. pos is at most size - 16
      // here, so the right side does not go below zero.
      if (r->vn_aux > size - ELF_VERNAUX_SIZE - pos) return invalid();
      uint64_t apos = pos + r->vn_aux;
      // Each version named is a record of its own in the section: a count
      // the rest of the section cannot hold is refused before anything is
      // allocated for it.
      if (r->vn_cnt > (size - apos) / ELF_VERNAUX_SIZE || r->vn_cnt > versions_left) return invalid();
      versions_left -= r->vn_cnt;
      r->versions = static_cast<elf_version_requirement_version *>(
          vexa_pool_zalloc(h, uint64_t{r->vn_cnt} * sizeof(elf_version_requirement_version)));
      if (r->versions == nullptr) return false;
      for (uint32_t j = 0; j < r->vn_cnt; j++) {
        if (apos > size - ELF_VERNAUX_SIZE) return invalid();
        elf_version_requirement_version *v = &r->versions[j];
        _vexa_elf_read_vernaux(h, base + apos, v);
        v->name_text = version_string(h, hdr.sh_link, v->vna_name);
        if (v->name_text == nullptr) return invalid();
        if (v->vna_other > *free_index) *free_index = v->vna_other;
        // A zero link ends the chain before the stored count does, and the count is cut to the
        // records read: with vn_cnt 3 and a zero link in the second record (j = 1), vn_cnt becomes
        // 2.
        if (v->vna_next == 0) {
          r->vn_cnt = static_cast<uint16_t>(j + 1);
          break;
        }
        // Links follow the array, not the file offsets. The last record keeps the null link of its
        // zeroed allocation.
        if (j + 1 < r->vn_cnt) v->next_version = &r->versions[j + 1];
        if (v->vna_next > size - ELF_VERNAUX_SIZE - apos) return invalid();
        apos += v->vna_next;
      }
    }
    if (r->vn_next == 0) break;
    if (i + 1 < hdr.sh_info) r->next_requirement = &reqs[i + 1];
    if (r->vn_next > size - ELF_VERNEED_SIZE - pos) return invalid();
    pos += r->vn_next;
  }
  // The count stays sh_info even when a zero vn_next ended the chain early. The remaining records
  // are then zeroed, with a null versions pointer that a reader of the table has to test.
  fd->verrefs = reqs;
  fd->verref_count = hdr.sh_info;
  return true;
}

// Works in two passes because records are stored by version index, which need not follow file
// order: the array cannot be sized until the largest index is known.
bool load_definitions(vexa *h, bool want_default, unsigned *free_index) {
  elf_file_data *fd = tdata(h);
  const elf_section_header &hdr = fd->verdef_hdr;
  auto invalid = [&]() {
    _vexa_report_error("%pB: .gnu.version_d invalid entry", h);
    vexa_set_error(VEXA_E_BAD_VALUE);
    fd->verdefs = nullptr;
    fd->verdef_count = 0;
    return false;
  };
  if (hdr.sh_info == 0 || hdr.sh_size < ELF_VERDEF_SIZE) return invalid();
  std::unique_ptr<unsigned char[]> buffer = read_section(h, hdr);
  if (!buffer) return false;
  const unsigned char *base = buffer.get();
  uint64_t size = hdr.sh_size;

  // First pass: the largest version index.
  unsigned max_index = 0;
  uint64_t pos = 0;
  for (uint32_t i = 0; i < hdr.sh_info; i++) {
    if (pos > size - ELF_VERDEF_SIZE) return invalid();
    elf_version_definition d{};
    _vexa_elf_read_verdef(h, base + pos, &d);
    // The mask leaves the index proper. Index 0 is refused because a definition is stored at slot
    // index - 1.
    unsigned index = d.vd_ndx & VERSYM_VERSION;
    if (index == 0) return invalid();
    if (index > max_index) max_index = index;
    if (d.vd_next == 0) break;
    if (d.vd_next > size - ELF_VERDEF_SIZE - pos) return invalid();
    pos += d.vd_next;
  }
  // Both branches reserve one index above everything seen in either table. With 5 the highest
  // requirement and 3 the highest definition, both variables become 6; with 2 and 3 they become 4.
  if (want_default) {
    if (*free_index > max_index) max_index = *free_index = *free_index + 1;
    else *free_index = max_index = max_index + 1;
  }
  // One slot per possible index, used or not. Definitions 1 and 4 give four slots, and those of 2
  // and 3 stay zeroed.
  auto defs = static_cast<elf_version_definition *>(
      vexa_pool_zalloc(h, uint64_t{max_index} * sizeof(elf_version_definition)));
  if (defs == nullptr) return false;
  // Attached before the slots are filled, so the invalid() exits of the second pass have to detach
  // the array again, which the lambda does.
  fd->verdefs = defs;
  fd->verdef_count = max_index;

  // Second pass: every definition at its index. As for requirements, all
  // definitions together name no more than the section holds.
  pos = 0;
  uint64_t names_left = size / ELF_VERDAUX_SIZE;
  for (uint32_t i = 0; i < hdr.sh_info; i++) {
    if (pos > size - ELF_VERDEF_SIZE) return invalid();
    elf_version_definition d{};
    _vexa_elf_read_verdef(h, base + pos, &d);
    unsigned index = d.vd_ndx & VERSYM_VERSION;
    if (index == 0 || index > max_index) return invalid();
    // Two records with the same index share a slot, and the later one overwrites the earlier.
    elf_version_definition *def = &defs[index - 1];
    *def = d;
    def->owner = h;
    if (def->vd_cnt != 0) {
      if (def->vd_aux > size - ELF_VERDAUX_SIZE - pos) return invalid();
      uint64_t apos = pos + def->vd_aux;
      // As for requirements: the names must fit the rest of the section.
      if (def->vd_cnt > (size - apos) / ELF_VERDAUX_SIZE || def->vd_cnt > names_left) return invalid();
      names_left -= def->vd_cnt;
      def->names = static_cast<elf_version_definition_name *>(
          vexa_pool_zalloc(h, uint64_t{def->vd_cnt} * sizeof(elf_version_definition_name)));
      if (def->names == nullptr) return false;
      for (uint32_t j = 0; j < def->vd_cnt; j++) {
        if (apos > size - ELF_VERDAUX_SIZE) return invalid();
        elf_version_definition_name *n = &def->names[j];
        _vexa_elf_read_verdaux(h, base + apos, n);
        n->name_text = version_string(h, hdr.sh_link, n->vda_name);
        if (n->name_text == nullptr) return invalid();
        if (n->vda_next == 0) {
          def->vd_cnt = static_cast<uint16_t>(j + 1);
          break;
        }
        if (j + 1 < def->vd_cnt) n->next_name = &def->names[j + 1];
        if (n->vda_next > size - ELF_VERDAUX_SIZE - apos) return invalid();
        apos += n->vda_next;
      }
      // The first name is the version's own. names[0] has been read whenever the loop above ends
      // normally, since vd_cnt was not 0.
      def->name_text = def->names[0].name_text;
    }
    if (def->vd_next == 0) break;
    // defs[index] is the slot of index + 1, so this link walks the array in index order and may
    // lead to a zeroed slot; vd_next still gives the file order.
    if (index < max_index) def->next_definition = &defs[index];
    if (def->vd_next > size - ELF_VERDEF_SIZE - pos) return invalid();
    pos += def->vd_next;
  }
  return true;
}

}  // namespace

// Loads the tables not loaded yet and, when default_definition is set, adds a definition named
// after the file itself. free_index carries the highest requirement index from one step to the
// next.
bool _vexa_elf_load_version_tables(vexa *h, bool default_definition) {
  elf_file_data *fd = tdata(h);
  unsigned free_index = 0;
  if (fd->verref_index != 0 && fd->verrefs == nullptr) {
    if (!load_requirements(h, &free_index)) return false;
  } else if (fd->verrefs != nullptr) {
    // The requirements were loaded by an earlier call, so the highest index is gathered again from
    // the records. The null test covers requirements that name no version.
    for (uint32_t i = 0; i < fd->verref_count; i++)
      for (uint32_t j = 0; fd->verrefs[i].versions && j < fd->verrefs[i].vn_cnt; j++)
        if (fd->verrefs[i].versions[j].vna_other > free_index)
          free_index = fd->verrefs[i].versions[j].vna_other;
  }
  if (fd->verdef_index != 0 && fd->verdefs == nullptr) {
    if (!load_definitions(h, default_definition, &free_index)) return false;
  } else if (fd->verdef_index == 0 && default_definition) {
    // With no definition section, the array is made for the default definition alone. Its index is
    // at least 3: a highest requirement of 2 gives 3, and one of 5 gives 6. Slots below it stay
    // zeroed.
    free_index = free_index < 3 ? 3 : free_index + 1;
    auto defs = static_cast<elf_version_definition *>(
        vexa_pool_zalloc(h, uint64_t{free_index} * sizeof(elf_version_definition)));
    if (defs == nullptr) return false;
    fd->verdefs = defs;
    fd->verdef_count = free_index;
  }
  if (!default_definition) return true;
  // The default definition goes into slot free_index - 1, so an index of 0 or one past the array
  // has no slot to fill.
  if (free_index == 0 || free_index > fd->verdef_count) return true;
  const char *soname = vexa_elf_soname_of(h);
  // Without a name for the file the default definition cannot be made. Both tables are detached
  // before failing, so a half-prepared set is not left for readers.
  if (soname == nullptr) {
    fd->verdefs = nullptr;
    fd->verdef_count = 0;
    fd->verrefs = nullptr;
    fd->verref_count = 0;
    return false;
  }
  elf_version_definition *def = &fd->verdefs[free_index - 1];
  def->vd_version = VER_DEF_CURRENT;
  def->vd_ndx = static_cast<uint16_t>(free_index);
  def->vd_cnt = 1;
  def->owner = h;
  def->name_text = soname;
  def->next_definition = nullptr;
  // The zeroed record leaves the name link null, matching the vd_cnt of 1. It shares the soname
  // pointer with the definition rather than holding a copy.
  auto name = static_cast<elf_version_definition_name *>(
      vexa_pool_zalloc(h, sizeof(elf_version_definition_name)));
  if (name == nullptr) return false;
  name->name_text = soname;
  def->names = name;
  return true;
}
