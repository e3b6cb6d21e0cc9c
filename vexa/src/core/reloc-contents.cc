// Relocated section contents outside any link: the debug-information readers
// and the tools read sections of relocatable objects with their relocations
// applied, through a throw-away link whose callbacks say nothing.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vexa/elf/compress.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/reloc-contents.h>
#include <vexa/vexa.h>

namespace {

// Produces a section's bytes with relocations applied by staging a small link in which the handle
// is both output and only input. The link's callbacks are empty functions, so problems it reports
// through them go unheard. The handle's link fields and its sections' output placement are
// borrowed for the run: they are saved first, changed, and put back before returning, on failure
// as well. The work of relocating goes to the target of the section's owner.
void quiet_multiple_definition(vexa_link_info *, vexa_link_hash_entry *, vexa *, vexa_section *, uint64_t) {}
void quiet_warning(vexa_link_info *, const char *, const char *, vexa *, vexa_section *, uint64_t) {}
void quiet_undefined_reference(vexa_link_info *, const char *, vexa *, vexa_section *, uint64_t, bool) {}
void quiet_reloc_overflow(vexa_link_info *, vexa_link_hash_entry *, const char *, const char *, int64_t, vexa *,
                          vexa_section *, uint64_t)
{
}
void quiet_dangerous_reloc(vexa_link_info *, const char *, vexa *, vexa_section *, uint64_t) {}
void quiet_reloc_to_discarded_symbol(vexa_link_info *, const char *, vexa *, vexa_section *, uint64_t) {}
void quiet_error_message(const char *, ...) {}

// Members not assigned below stay null through the value initialisation.
vexa_link_callbacks make_quiet_callbacks()
{
  vexa_link_callbacks c{};
  c.multiple_definition = quiet_multiple_definition;
  c.warning_seen = quiet_warning;
  c.undefined_reference = quiet_undefined_reference;
  c.reloc_overflow = quiet_reloc_overflow;
  c.dangerous_reloc = quiet_dangerous_reloc;
  c.reloc_to_discarded_symbol = quiet_reloc_to_discarded_symbol;
  c.error_message = quiet_error_message;
  return c;
}

const vexa_link_callbacks quiet_callbacks = make_quiet_callbacks();

// The placement of one section before the throw-away link, kept in a vector indexed by list_index.
struct stashed_output {
  uint64_t offset_in_output;
  vexa_section *out_section;
};

}  // namespace

bool _vexa_stored_size_fits(vexa *handle, const vexa_section *section, uint64_t size) {
  // Stored bytes are never more than the file holds. (A decompressed size was
  // checked against its stored bytes.)
  uint64_t file_size = vexa_readable_size(handle);
  // A readable size of 0 skips the check. Otherwise 5000 bytes claimed in a 4096-byte file fail
  // with VEXA_E_TRUNCATED, while exactly 4096 pass.
  if (section->compression_state == COMPRESS_SECTION_NONE && file_size != 0 && size > file_size &&
      (section->flags & CONTENTS) && !(section->flags & LINKER_MADE)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  return true;
}

// An indirect order is handled by the target of the section it names, since that input can have
// another format than the output. Otherwise the output's own target is used.
uint8_t *vexa_relocated_section_contents(vexa *output, vexa_link_info *info, vexa_link_order *order,
                                         uint8_t *buffer, bool relocatable, vexa_symbol **symbols)
{
  vexa *owner = output;
  if (order != nullptr && order->order_kind == LINK_ORDER_INDIRECT && order->u.indirect.section != nullptr &&
      order->u.indirect.section->owner != nullptr)
    owner = order->u.indirect.section->owner;
  return owner->target->relocated_section_bytes(output, info, order, buffer, relocatable, symbols);
}

uint8_t *vexa_relocated_contents_standalone(vexa *handle, vexa_section *section, uint8_t *buffer,
                                            vexa_symbol **symbols)
{
  // Only a file with HAS_RELOC set and both EXEC_P and DYNAMIC clear goes through the link;
  // otherwise the contents are read as they stand.
  if ((handle->file_flags & (HAS_RELOC | EXEC_P | DYNAMIC)) != HAS_RELOC || (section->flags & RELOC) == 0) {
    uint8_t *contents = buffer;
    if (!vexa_get_full_section_contents(handle, section, &contents))
      return nullptr;
    return contents;
  }

  // The throw-away link: the handle is its own output and only input.
  const unsigned saved_link_output = handle->link_output;
  const auto saved_link_slot = handle->link_slot;
  // Table set-up asserts that the handle is not already a link output, so its link state is
  // cleared once saved.
  handle->link_output = 0;
  handle->link_slot.next_input = nullptr;
  vexa_link_hash_table *table = _vexa_default_new_link_table(handle);
  auto put_back = [&]() {
    // The release has to come before the restore: it finds the table through the handle and resets
    // the very fields the saved values then go into.
    if (table != nullptr && handle->link_output && handle->link_slot.table == table &&
        table->release_table != nullptr)
      table->release_table(handle);
    handle->link_output = saved_link_output;
    handle->link_slot = saved_link_slot;
  };
  if (table == nullptr) {
    put_back();
    return nullptr;
  }

  vexa_link_info info{};
  info.callback_table = &quiet_callbacks;
  info.link_table = table;
  info.output_handle = handle;
  info.first_input = handle;

  vexa_link_order order{};
  order.order_kind = LINK_ORDER_INDIRECT;
  order.offset = 0;
  order.size = section->size;
  order.u.indirect.section = section;

  uint8_t *allocated = nullptr;
  if (buffer == nullptr) {
    // The larger of the two sizes is taken, so the buffer holds either form: raw 64 and size 48
    // give 64 bytes.
    uint64_t size = section->raw_size > section->size ? section->raw_size : section->size;
    if (!_vexa_stored_size_fits(handle, section, size)) {
      put_back();
      return nullptr;
    }
    // One byte is requested for an empty section, so that null can only mean failure.
    allocated = static_cast<uint8_t *>(vexa_heap_alloc(size ? size : 1));
    if (allocated == nullptr) {
      put_back();
      return nullptr;
    }
    buffer = allocated;
  }

  const uint32_t saved_count = handle->num_sections;
  std::vector<stashed_output> stash;
  stash.resize(saved_count);
  for (vexa_section *s = handle->first_section; s != nullptr; s = s->next_section) {
    // Sections with an index at or above the saved count have no slot, and the restore loop skips
    // them by the same test.
    if (s->list_index < saved_count)
      stash[s->list_index] = {s->offset_in_output, s->out_section};
    // Relocations against debugging sections resolve within the file.
    if ((s->flags & DEBUGGING) != 0 || s->out_section == nullptr) {
      // A section that is its own output at offset 0 makes output positions equal to positions
      // within the section.
      s->out_section = s;
      s->offset_in_output = 0;
    }
  }

  bool ok = true;
  if (symbols == nullptr) {
    if (!_vexa_default_enter_symbols(handle, &info))
      ok = false;
    // An earlier failure is carried on as -1, so the branch below handles both cases.
    int32_t bytes = ok ? handle->target->symbol_table_bytes(handle) : -1;
    uint64_t file_size = vexa_readable_size(handle);
    if (bytes < 0) {
      ok = false;
    } else if (handle->target->file_flavour == VEXA_FLAVOUR_ELF && file_size != 0 &&
               static_cast<uint64_t>(bytes) > file_size) {
      // An ELF symbol table that claims more than the file holds cannot be
      // read; nothing is allocated for it.
      vexa_set_error(VEXA_E_TRUNCATED);
      ok = false;
    } else {
      // The relocations read now are cached on their section and point into
      // this array, so it lives in the handle's pool for as long as they do.
      auto *own = static_cast<vexa_symbol **>(
          vexa_pool_zalloc(handle, (static_cast<uint64_t>(bytes) / sizeof(vexa_symbol *) + 1) * sizeof(vexa_symbol *)));
      if (own == nullptr || handle->target->read_symbol_table(handle, own) < 0)
        ok = false;
      symbols = own;
    }
  }

  uint8_t *result = nullptr;
  if (ok)
    result = vexa_relocated_section_contents(handle, &info, &order, buffer, false, symbols);
  // Frees only a buffer allocated here; with a caller's buffer this pointer is null and free does
  // nothing. On success the allocation is left to the caller.
  if (result == nullptr)
    std::free(allocated);

  // Runs after success and failure alike, so the borrowed placement does not outlast the call.
  for (vexa_section *s = handle->first_section; s != nullptr; s = s->next_section)
    if (s->list_index < saved_count) {
      s->offset_in_output = stash[s->list_index].offset_in_output;
      s->out_section = stash[s->list_index].out_section;
    }
  put_back();
  return result;
}
