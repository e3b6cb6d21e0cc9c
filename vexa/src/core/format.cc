// Format recognition: probe the target list on the live handle, keep what the
// winning probe built and undo everything else.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/target.h>

bool _vexa_preserve_save(vexa *handle, vexa_preserve_state *state, vexa_probe_cleanup cleanup) {
  state->format_data = handle->format_data;
  state->arch = handle->arch;
  state->file_flags = handle->file_flags;
  state->first_section = handle->first_section;
  state->last_section = handle->last_section;
  state->num_sections = handle->num_sections;
  state->section_id = _vexa_section_id_counter;
  state->build_id_record = handle->build_id_record;
  state->cleanup = cleanup;
  state->marker = vexa_pool_alloc(handle, 1);
  if (state->marker == nullptr) return false;
  // The fresh table starts as small as a new handle's and grows with the
  // sections a probe adds: with the default size every recognised handle (an
  // archive member among thousands, say) would keep tens of kilobytes of
  // empty buckets, and every probe would clear them again.
  vexa_hash_table fresh;
  if (!vexa_hash_table_init_with_size(&fresh, _vexa_section_entry_new, sizeof(vexa_section_entry),
                                      13)) {
    vexa_pool_release(handle, state->marker);
    state->marker = nullptr;
    return false;
  }
  fresh.word_hash = handle->section_index.word_hash;
  state->section_index = handle->section_index;
  handle->section_index = fresh;
  return true;
}

vexa_probe_cleanup _vexa_preserve_restore(vexa *handle, vexa_preserve_state *state) {
  vexa_hash_table_release(&handle->section_index);
  handle->format_data = state->format_data;
  handle->arch = state->arch;
  handle->file_flags = state->file_flags;
  handle->first_section = state->first_section;
  handle->last_section = state->last_section;
  handle->num_sections = state->num_sections;
  _vexa_section_id_counter = state->section_id;
  handle->section_index = state->section_index;
  handle->build_id_record = state->build_id_record;
  // Returns the marker block and every pool block allocated after it.
  if (state->marker != nullptr) vexa_pool_release(handle, state->marker);
  state->marker = nullptr;
  return state->cleanup;
}

void _vexa_preserve_finish(vexa *handle, vexa_preserve_state *state) {
  if (state->cleanup != nullptr) {
    void *own = handle->format_data;
    handle->format_data = state->format_data;
    state->cleanup(handle);
    handle->format_data = own;
  }
  vexa_hash_table_release(&state->section_index);
  state->marker = nullptr;
}

void _vexa_probe_reset(vexa *handle, uint32_t section_id, vexa_probe_cleanup cleanup) {
  _vexa_section_id_counter = section_id;
  if (cleanup != nullptr) cleanup(handle);
  handle->format_data = nullptr;
  handle->arch = &vexa_unknown_arch;
  handle->file_flags &= VEXA_FLAGS_KEPT_BY_PROBE;
  vexa_clear_sections(handle);
}

namespace {

// Whether the probe that just failed did so for want of memory or on a
// failed read, not on what the file holds: the next vector would fail the
// same way, and the file would end up reported as of no known format.
bool failed_as_itself() { return vexa_error_is_unreadable(vexa_last_error()); }

// Working state of one recognition.
struct recognition {
  vexa *handle;
  vexa_format wanted;
  const vexa_target **list = nullptr;  // candidate list, when asked for
  size_t partial_base = 0;             // where partial matches start in it
  vexa_preserve_state entry_state{};   // state A
  vexa_preserve_state match_state{};   // state B (exists while its marker is set)
  vexa_probe_cleanup pending = nullptr;
  const vexa_target *saved_target = nullptr;
  uint32_t saved_section_id = 0;

  bool have_match_state() const { return match_state.marker != nullptr; }

  bool success() {
    if (handle->direction == VEXA_DIR_BOTH) handle->output_begun = 1;
    std::free(list);
    if (have_match_state()) _vexa_preserve_finish(handle, &match_state);
    _vexa_preserve_finish(handle, &entry_state);
    return true;
  }

  bool error() {
    if (pending != nullptr) pending(handle);
    handle->target = saved_target;
    handle->format = VEXA_FORMAT_UNKNOWN;
    std::free(list);
    if (have_match_state()) _vexa_preserve_finish(handle, &match_state);
    _vexa_preserve_restore(handle, &entry_state);
    return false;
  }

  bool ambiguous(size_t match_count, const char ***matching) {
    handle->target = saved_target;
    handle->format = VEXA_FORMAT_UNKNOWN;
    vexa_set_error(VEXA_E_AMBIGUOUS);
    if (matching != nullptr) {
      // Hand over the array with the vectors replaced by their names.
      auto **names = reinterpret_cast<const char **>(list);
      for (size_t i = 0; i < match_count; ++i) names[i] = list[i]->target_name;
      names[match_count] = nullptr;
      *matching = names;
    } else {
      std::free(list);
    }
    list = nullptr;
    if (pending != nullptr) pending(handle);
    if (have_match_state()) _vexa_preserve_finish(handle, &match_state);
    _vexa_preserve_restore(handle, &entry_state);
    return false;
  }
};

}  // namespace

bool vexa_recognize_format_matching(vexa *handle, vexa_format wanted, const char ***matching) {
  if (matching != nullptr) *matching = nullptr;
  if (!vexa_is_readable(handle) || handle->format >= VEXA_FORMAT_END ||
      wanted >= VEXA_FORMAT_END) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (handle->format != VEXA_FORMAT_UNKNOWN) return handle->format == wanted;

  const vexa_target *default_vector = vexa_default_vector();
  const vexa_target *binary = vexa_binary_vector();
  const vexa_target *plugin = vexa_plugin_vector();
  size_t entries = 1;
  while (vexa_target_list[entries - 1] != nullptr) ++entries;

  recognition r;
  r.handle = handle;
  r.wanted = wanted;
  if (matching != nullptr) {
    // Full matches fill the list from the front, partial ones from the middle.
    r.partial_base = entries;
    r.list = static_cast<const vexa_target **>(vexa_heap_zalloc(2 * entries * sizeof(void *)));
    if (r.list == nullptr) return false;
  }
  r.saved_section_id = _vexa_section_id_counter;
  r.saved_target = handle->target;
  handle->format = wanted;
  if (!_vexa_preserve_save(handle, &r.entry_state, nullptr)) {
    handle->format = VEXA_FORMAT_UNKNOWN;
    std::free(r.list);
    return false;
  }

  if (!handle->target_by_default) {
    if (vexa_file_seek(handle, 0, SEEK_SET) != 0) return r.error();
    r.pending = handle->target->probe_format[wanted](handle);
    if (r.pending != nullptr) return r.success();
    if (failed_as_itself()) return r.error();
    if (vexa_file_shrank(handle)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return r.error();
    }
    if (wanted == VEXA_FORMAT_ARCHIVE && binary != nullptr && r.saved_target == binary) {
      vexa_set_error(VEXA_E_UNRECOGNIZED);
      return r.error();
    }
  }

  size_t match_count = 0;
  size_t best_count = 0;
  size_t partial_count = 0;
  int best_rank = 256;
  const vexa_target *chosen = nullptr;
  const vexa_target *partial_vector = nullptr;
  const vexa_target *first_match = nullptr;

  for (const vexa_target *const *t = vexa_target_list; *t != nullptr; ++t) {
    const vexa_target *vector = *t;
    if (vector == binary) continue;
    if (vector == plugin && match_count > 0) continue;
    if (!handle->target_by_default && vector == r.saved_target) continue;

    _vexa_probe_reset(handle, r.saved_section_id, r.pending);
    r.pending = nullptr;
    // Each probe's allocations are returned before the next probe runs.
    vexa_preserve_state *current = r.have_match_state() ? &r.match_state : &r.entry_state;
    vexa_pool_release(handle, current->marker);
    current->marker = vexa_pool_alloc(handle, 1);
    if (current->marker == nullptr) return r.error();

    handle->target = vector;
    if (vexa_file_seek(handle, 0, SEEK_SET) != 0) return r.error();
    vexa_probe_cleanup cleanup = vector->probe_format[wanted](handle);
    if (cleanup == nullptr) {
      if (failed_as_itself()) return r.error();
      continue;
    }
    r.pending = cleanup;

    // A probe may switch the handle to a more specific vector.
    int rank = vector == plugin ? plugin->probe_rank : handle->target->probe_rank;
    if (wanted != VEXA_FORMAT_ARCHIVE ||
        (handle->has_index && vexa_last_error() != VEXA_E_WRONG_OBJECT_FORMAT)) {
      if (default_vector != nullptr && handle->target == default_vector) return r.success();
      if (r.list != nullptr) r.list[match_count] = handle->target;
      ++match_count;
      if (rank < best_rank) {
        best_rank = rank;
        best_count = 0;
      }
      if (rank <= best_rank) {
        chosen = handle->target;
        ++best_count;
      }
    } else {
      // An archive without a usable index: a partial match.
      if (partial_vector == nullptr || partial_vector != default_vector) partial_vector = vector;
      if (r.list != nullptr) r.list[r.partial_base + partial_count] = vector;
      ++partial_count;
    }

    if (!r.have_match_state()) {
      first_match = handle->target;
      if (!_vexa_preserve_save(handle, &r.match_state, r.pending)) return r.error();
      r.pending = nullptr;
    }
  }

  if (best_count == 1) match_count = 1;
  if (match_count == 0) {
    chosen = partial_vector;
    if (partial_vector != nullptr && partial_vector == default_vector) {
      match_count = 1;
    } else {
      match_count = partial_count;
      if (r.list != nullptr && match_count > 1)
        std::memmove(r.list, r.list + r.partial_base, partial_count * sizeof(void *));
    }
  }
  if (r.list != nullptr && match_count > 1 && best_count != match_count) {
    // Matches of different priorities: the first of the best, in probe order.
    chosen = r.list[match_count - 1];
    for (size_t i = 0; i < match_count; ++i) {
      if (r.list[i]->probe_rank <= best_rank) {
        chosen = r.list[i];
        break;
      }
    }
    match_count = 1;
  }

  if (r.have_match_state()) {
    // Back to what the first matching probe built; the last probe's own
    // clean-up has nothing left to undo.
    r.pending = _vexa_preserve_restore(handle, &r.match_state);
  }

  if (match_count == 1) {
    handle->target = chosen;
    if (chosen != first_match) {
      _vexa_probe_reset(handle, r.saved_section_id, r.pending);
      r.pending = nullptr;
      vexa_pool_release(handle, r.entry_state.marker);
      r.entry_state.marker = vexa_pool_alloc(handle, 1);
      if (r.entry_state.marker == nullptr) return r.error();
      if (vexa_file_seek(handle, 0, SEEK_SET) != 0) return r.error();
      r.pending = chosen->probe_format[wanted](handle);
      if (r.pending == nullptr) {
        // The chosen vector no longer matches: the file changed between the
        // two looks (another process cut or rewrote it). That is a file cut
        // short when the probe said so, and otherwise a file of no known
        // format, never a fault of the search.
        if (vexa_last_error() != VEXA_E_TRUNCATED) vexa_set_error(VEXA_E_UNRECOGNIZED);
        return r.error();
      }
    }
    return r.success();
  }
  if (match_count == 0) {
    // A file cut while it was read lost the bytes that would have said what
    // it is.
    vexa_set_error(vexa_file_shrank(handle) ? VEXA_E_TRUNCATED : VEXA_E_UNRECOGNIZED);
    return r.error();
  }
  return r.ambiguous(match_count, matching);
}

bool vexa_recognize_format(vexa *handle, vexa_format wanted) {
  return vexa_recognize_format_matching(handle, wanted, nullptr);
}

bool vexa_assign_format(vexa *handle, vexa_format format) {
  if (vexa_is_readable(handle) || handle->format >= VEXA_FORMAT_END ||
      format >= VEXA_FORMAT_END) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (handle->format != VEXA_FORMAT_UNKNOWN) return handle->format == format;
  handle->format = format;
  // A handle without a vector (a link stub) has no private data to prepare.
  if (handle->target != nullptr && !handle->target->prepare_format[format](handle)) {
    handle->format = VEXA_FORMAT_UNKNOWN;
    return false;
  }
  return true;
}

const char *vexa_format_name(uint32_t format) {
  switch (format) {
    case VEXA_FORMAT_UNKNOWN: return "unknown";
    case VEXA_FORMAT_OBJECT: return "object";
    case VEXA_FORMAT_ARCHIVE: return "archive";
    case VEXA_FORMAT_CORE: return "core";
    default: return "invalid";
  }
}
