// Writing archives: member headers (deterministic when asked), the long-name
// table, the symbol index in its System V or 64-bit form, and the pass that
// writes the whole file when an output archive is closed.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <ostrum/path.h>
#include <vexa/archive/archive.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/io.h>
#include <vexa/vexa.h>

#include "archive-internal.h"

namespace {

constexpr size_t kHeaderSize = sizeof(vexa_member_header);
// The members' headers and bytes go to the file in runs of up to this size.
constexpr size_t kStagingSize = size_t{1} << 19;

// Cleared after the first "plugin needed" message of the process.
bool report_lto_once = true;

uint64_t round_even(uint64_t value) { return value + (value & 1); }

void blank_header(vexa_member_header *header)
{
  std::memset(header, ' ', kHeaderSize);
  header->terminator[0] = 0x60;
  header->terminator[1] = 0x0a;
}

// Stores TEXT in the 16-byte name field, space-filled.
void put_name_field(vexa_member_header *header, const char *text, size_t length)
{
  std::memset(header->name, ' ', sizeof header->name);
  if (length > sizeof header->name)
    length = sizeof header->name;
  std::memcpy(header->name, text, length);
}

bool write_all(vexa *handle, const void *data, uint64_t count)
{
  return vexa_file_write(data, static_cast<int64_t>(count), handle) == static_cast<int64_t>(count);
}

void input_error(vexa *member)
{
  vexa_error_code code = vexa_last_error();
  if (code <= VEXA_E_UNHANDLED)
    vexa_set_input_error(member, code);
}

const char *member_name_for_table(vexa *archive, vexa *member)
{
  if (member->file_name == nullptr)
    return nullptr;
  if (archive->file_flags & FILE_FULL_MEMBER_PATHS)
    return member->file_name;
  return ostrum_basename(member->file_name);
}

// A short name ends at its first '/', so a full path that holds one is
// kept whole only in the long-name table.
bool needs_long_name(const vexa *archive, const char *name)
{
  return (archive->file_flags & FILE_FULL_MEMBER_PATHS) && std::strchr(name, '/') != nullptr;
}

// Whether the short-name rule puts the pad character after a name of
// LENGTH characters.
bool pad_after(size_t length, size_t max) { return length < max || (length == max && length <= 15); }

// The header's name field already holds NAME (and its pad where one goes).
bool field_holds(const vexa_member_header *header, const char *name, size_t length, size_t max, char pad)
{
  if (std::memcmp(header->name, name, length) != 0)
    return false;
  if (pad_after(length, max) && length < sizeof header->name && header->name[length] != pad)
    return false;
  return true;
}

void put_short_name(vexa_member_header *header, const char *name, size_t length, size_t max, char pad)
{
  std::memset(header->name, ' ', sizeof header->name);
  std::memcpy(header->name, name, length);
  if (pad_after(length, max) && length < sizeof header->name)
    header->name[length] = pad;
}

}  // namespace

void _vexa_archive_fill_field(char *destination, size_t width, const char *format, long number)
{
  char scratch[20];
  int n = std::snprintf(scratch, sizeof scratch, format, number);
  size_t length = n < 0 ? 0 : static_cast<size_t>(n);
  if (length > sizeof scratch - 1)
    length = sizeof scratch - 1;
  if (length >= width) {
    std::memcpy(destination, scratch, width);
  } else {
    std::memcpy(destination, scratch, length);
    std::memset(destination + length, ' ', width - length);
  }
}

bool _vexa_archive_fill_size(char *destination, size_t width, uint64_t size)
{
  char scratch[21];
  int n = std::snprintf(scratch, sizeof scratch, "%-10" PRIu64, size);
  size_t length = std::strlen(scratch);
  (void)n;
  // The left-justified form is padded to ten characters; what counts is the
  // number itself.
  size_t digits = length;
  while (digits > 0 && scratch[digits - 1] == ' ')
    digits--;
  if (digits > width) {
    vexa_set_error(VEXA_E_TOO_BIG);
    return false;
  }
  std::memcpy(destination, scratch, digits);
  std::memset(destination + digits, ' ', width - digits);
  return true;
}

const char *_vexa_archive_relative_member_path(const char *member_path, const char *archive_path)
{
  static std::string result;
  char *p_real = ostrum_real_path(member_path);
  char *a_real = ostrum_real_path(archive_path);
  std::string p = p_real ? p_real : member_path;
  std::string a = a_real ? a_real : archive_path;
  std::free(p_real);
  std::free(a_real);

  // Drop the leading directories the two share, only while both still have a
  // separator ahead (the last components are file names, never shared).
  size_t pi = 0, ai = 0;
  for (;;) {
    size_t ps = p.find('/', pi);
    size_t as = a.find('/', ai);
    if (ps == std::string::npos || as == std::string::npos)
      break;
    if (ps - pi != as - ai || p.compare(pi, ps - pi, a, ai, as - ai) != 0)
      break;
    pi = ps + 1;
    ai = as + 1;
  }
  result.clear();
  for (size_t i = ai; i < a.size(); i++)
    if (a[i] == '/')
      result += "../";
  result.append(p, pi, std::string::npos);
  return result.c_str();
}

bool _vexa_archive_render_index(std::vector<unsigned char> &out, const uint64_t *member_sizes,
                                size_t member_count, bool thin, uint64_t long_names_member_size,
                                const _vexa_index_symbol *symbols, size_t count, uint64_t string_total,
                                int64_t date, bool force64)
{
  // The member offsets of each symbol for a given size of the index member.
  auto offsets_for = [&](uint64_t index_size, std::vector<uint64_t> &offsets) {
    offsets.clear();
    uint64_t offset = 8 + kHeaderSize + index_size + long_names_member_size;
    size_t s = 0;
    for (size_t m = 0; m < member_count; m++) {
      while (s < count && symbols[s].member == m) {
        offsets.push_back(offset);
        s++;
      }
      offset += kHeaderSize;
      if (!thin)
        offset += round_even(member_sizes[m]);
    }
    // Symbols naming members past the chain cannot happen with a gathered
    // index; give them the end rather than garbage.
    while (s++ < count)
      offsets.push_back(offset);
  };

  std::vector<uint64_t> offsets;
  bool use64 = force64;
  uint64_t map_size = round_even(string_total) + 4 * uint64_t{count} + 4;
  if (!use64) {
    offsets_for(map_size, offsets);
    for (uint64_t o : offsets)
      if (o > 0xffffffffu)
        use64 = true;
  }
  const char *name = "/";
  unsigned width = 4;
  if (use64) {
    name = "/SYM64/";
    width = 8;
    map_size = (string_total + 8 * uint64_t{count} + 8 + 7) & ~uint64_t{7};
    offsets_for(map_size, offsets);
  }

  vexa_member_header header;
  blank_header(&header);
  put_name_field(&header, name, std::strlen(name));
  if (!_vexa_archive_fill_size(header.size, sizeof header.size, map_size))
    return false;
  _vexa_archive_fill_field(header.date, sizeof header.date, "%ld", static_cast<long>(date));
  _vexa_archive_fill_field(header.uid, sizeof header.uid, "%ld", 0);
  _vexa_archive_fill_field(header.gid, sizeof header.gid, "%ld", 0);
  _vexa_archive_fill_field(header.mode, sizeof header.mode, "%-7lo", 0);

  out.clear();
  out.reserve(kHeaderSize + map_size);
  const auto *hb = reinterpret_cast<const unsigned char *>(&header);
  out.insert(out.end(), hb, hb + kHeaderSize);
  auto put_number = [&](uint64_t value) {
    for (unsigned i = width; i-- > 0;)
      out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  put_number(count);
  for (uint64_t o : offsets)
    put_number(o);
  for (size_t s = 0; s < count; s++) {
    const char *n = symbols[s].name ? symbols[s].name : "";
    out.insert(out.end(), n, n + std::strlen(n) + 1);
  }
  while (out.size() < kHeaderSize + map_size)
    out.push_back(0);
  return true;
}

namespace {

int64_t index_date(vexa *archive)
{
  return (archive->file_flags & FILE_DETERMINISTIC) ? 0 : static_cast<int64_t>(std::time(nullptr));
}

bool write_index(vexa *archive, uint64_t long_names_size, vexa_archive_index_entry *symbols, uint32_t count,
                 uint64_t string_total, bool force64)
{
  std::vector<uint64_t> sizes;
  std::vector<_vexa_index_symbol> syms(count);
  size_t s = 0;
  for (vexa *m = archive->first_member; m != nullptr; m = m->next_member) {
    while (s < count && symbols[s].member == m) {
      syms[s].name = *symbols[s].name;
      syms[s].member = sizes.size();
      s++;
    }
    sizes.push_back(m->member_info ? m->member_info->data_size : 0);
  }
  for (; s < count; s++) {
    syms[s].name = *symbols[s].name;
    syms[s].member = sizes.size();
  }
  std::vector<unsigned char> bytes;
  if (!_vexa_archive_render_index(bytes, sizes.data(), sizes.size(), archive->thin_archive, long_names_size,
                                  syms.data(), count, string_total, index_date(archive), force64))
    return false;
  return write_all(archive, bytes.data(), bytes.size());
}

}  // namespace

bool _vexa_archive_write_index(vexa *archive, uint64_t long_names_size, vexa_archive_index_entry *symbols,
                               uint32_t count, uint64_t string_total)
{
  return write_index(archive, long_names_size, symbols, count, string_total, false);
}

bool _vexa_archive_write_index64(vexa *archive, uint64_t long_names_size, vexa_archive_index_entry *symbols,
                                 uint32_t count, uint64_t string_total)
{
  return write_index(archive, long_names_size, symbols, count, string_total, true);
}

bool _vexa_empty_write_archive_index(vexa *, uint64_t, vexa_archive_index_entry *, uint32_t, uint64_t)
{
  return true;
}

namespace {

// The 60 bytes _vexa_archive_write_member_header writes for member.
bool member_header_bytes(vexa *member, vexa_member_header *header)
{
  vexa_member_data *md = member->member_info;
  if (md == nullptr || md->raw_header == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  *header = *md->raw_header;
  // A header read with an inline name counts that name in its size; the
  // name is not written again, so the size is the data alone.
  return md->inline_name_size == 0 || _vexa_archive_fill_size(header->size, sizeof header->size, md->data_size);
}

// Where the header of a member of a normal archive lies in that archive: a
// member reached through a thin archive walks the thin one, so its position
// there says nothing of the archive that holds it, and the origin its entry
// named is kept instead. A member opened from the archive itself has its data
// after the header and any inline name.
int64_t header_position_in_container(const vexa *member)
{
  const vexa_member_data *md = member->member_info;
  if (md != nullptr && md->nested_origin > 0)
    return md->nested_origin;
  uint64_t before = kHeaderSize + (md != nullptr ? md->inline_name_size : 0);
  return static_cast<int64_t>(member->member_position - before);
}

}  // namespace

bool _vexa_archive_write_member_header(vexa *archive, vexa *member)
{
  vexa_member_header header;
  return member_header_bytes(member, &header) && write_all(archive, &header, kHeaderSize);
}

bool _vexa_unsupported_write_member_header(vexa *, vexa *)
{
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

void vexa_dont_truncate_arname(vexa *archive, const char *path, vexa_member_header *header)
{
  size_t max = archive->target->archive_name_max;
  char pad = archive->target->archive_name_pad;
  if (max > sizeof header->name)
    max = sizeof header->name;
  if (archive->file_flags & FILE_TRADITIONAL_FORMAT) {
    const char *base = ostrum_basename(path ? path : "");
    size_t length = std::strlen(base);
    if (length > max) {
      std::memcpy(header->name, base, max);
    } else {
      std::memcpy(header->name, base, length);
      if (length < max)
        header->name[length] = pad;
    }
    return;
  }
  if (path == nullptr) {
    if (archive->file_flags & FILE_FULL_MEMBER_PATHS)
      _vexa_fatal_abort(__FILE__, __LINE__, "vexa_dont_truncate_arname");
    return;
  }
  const char *name = (archive->file_flags & FILE_FULL_MEMBER_PATHS) ? path : ostrum_basename(path);
  size_t length = std::strlen(name);
  if (length > max || needs_long_name(archive, name))
    return;  // the long-name table takes it
  std::memcpy(header->name, name, length);
  if (pad_after(length, max) && length < sizeof header->name)
    header->name[length] = pad;
}

void _vexa_empty_fit_member_name(vexa *, const char *, vexa_member_header *) {}

bool _vexa_archive_build_name_table(vexa *archive, bool trailing_slash, char **table, uint64_t *size)
{
  *table = nullptr;
  *size = 0;
  size_t max = archive->target->archive_name_max;
  if (max > 16)
    max = 16;
  bool thin = archive->thin_archive;
  bool archive_relative = archive->file_name != nullptr && archive->file_name[0] != '/';

  // Every member's table text (empty when it needs no entry, or shares the
  // previous member's entry in a thin archive).
  std::vector<std::string> texts;
  std::vector<bool> shares;
  uint64_t total = 0;
  std::string previous;
  bool have_previous = false;
  for (vexa *m = archive->first_member; m != nullptr; m = m->next_member) {
    vexa_member_header *header = m->member_info ? m->member_info->raw_header : nullptr;
    char pad = m->target ? m->target->archive_name_pad : archive->target->archive_name_pad;
    std::string text;
    bool share = false;
    if (!thin) {
      const char *name = member_name_for_table(archive, m);
      // An empty name would be written as the symbol index's ("/"), and
      // every reader would lose the member: it is refused like no name.
      if (name == nullptr || *name == '\0') {
        vexa_set_error(VEXA_E_INVALID_OPERATION);
        return false;
      }
      size_t length = std::strlen(name);
      if (length > max || needs_long_name(archive, name)) {
        if ((archive->file_flags & FILE_TRADITIONAL_FORMAT) && header != nullptr) {
          std::memset(header->name, ' ', sizeof header->name);
          std::memcpy(header->name, name, max);
          if (max <= 15)
            header->name[max] = pad;
        } else {
          text = name;
          total += length + 1 + (trailing_slash ? 1 : 0);
        }
      } else if (header != nullptr && !field_holds(header, name, length, max, pad)) {
        put_short_name(header, name, length, max, pad);
      }
    } else {
      const char *name = m->file_name;
      if (m->container != nullptr && !m->container->thin_archive)
        name = m->container->file_name;
      if (name == nullptr || *name == '\0') {
        vexa_set_error(VEXA_E_INVALID_OPERATION);
        return false;
      }
      std::string path = name;
      if (have_previous && ostrum_path_compare(previous.c_str(), path.c_str()) == 0) {
        share = true;
      } else {
        previous = path;
        have_previous = true;
        if (path[0] != '/' && archive_relative)
          text = _vexa_archive_relative_member_path(path.c_str(), archive->file_name);
        else
          text = path;
        total += text.size() + 1 + (trailing_slash ? 1 : 0);
      }
    }
    texts.push_back(text);
    shares.push_back(share);
  }
  if (total == 0)
    return true;

  auto *out = static_cast<char *>(vexa_pool_alloc(archive, total));
  if (out == nullptr)
    return false;
  uint64_t at = 0;
  uint64_t last_offset = 0;
  size_t i = 0;
  for (vexa *m = archive->first_member; m != nullptr; m = m->next_member, i++) {
    uint64_t offset;
    if (shares[i]) {
      offset = last_offset;
    } else if (!texts[i].empty()) {
      offset = at;
      std::memcpy(out + at, texts[i].data(), texts[i].size());
      at += texts[i].size();
      if (trailing_slash)
        out[at++] = '/';
      out[at++] = '\n';
      last_offset = offset;
    } else {
      continue;  // the name fits its header
    }
    vexa_member_header *header = m->member_info ? m->member_info->raw_header : nullptr;
    if (header == nullptr)
      continue;
    char pad = m->target ? m->target->archive_name_pad : archive->target->archive_name_pad;
    char field[64];
    if (thin && m->container != nullptr && !m->container->thin_archive)
      std::snprintf(field, sizeof field, "%c%-ld:%-ld", pad, static_cast<long>(offset),
                    static_cast<long>(header_position_in_container(m)));
    else
      std::snprintf(field, sizeof field, "%c%-ld", pad, static_cast<long>(offset));
    size_t length = std::strlen(field);
    if (length > max) {
      vexa_set_error(VEXA_E_TOO_BIG);
      return false;
    }
    put_name_field(header, field, length);
  }
  *table = out;
  *size = total;
  return true;
}

bool _vexa_archive_build_long_names(vexa *archive, char **table, uint64_t *size, const char **member_name)
{
  *member_name = "//";
  return _vexa_archive_build_name_table(archive, true, table, size);
}

bool _vexa_empty_build_long_names(vexa *, char **table, uint64_t *size, const char **member_name)
{
  *table = nullptr;
  *size = 0;
  *member_name = nullptr;
  return true;
}

namespace {

// The gathering of one archive's index: each symbol's name copied into the
// archive's pool, with the running string total.
struct index_gathering {
  vexa *archive;
  vexa *member;
  std::vector<vexa_archive_index_entry> entries;
  uint64_t string_total = 0;
  elf_index_scratch scratch;
};

void report_slim_lto_name(vexa *member, const char *name)
{
  if ((std::strcmp(name, "__gnu_lto_slim") == 0 || std::strcmp(name, "___gnu_lto_slim") == 0) &&
      report_lto_once) {
    _vexa_report_error("%pB: plugin needed to handle lto object", member);
    report_lto_once = false;
  }
}

// Adds a symbol of the member being read; false when it cannot be kept.
bool gather_index_name(void *context, const char *name)
{
  auto *g = static_cast<index_gathering *>(context);
  if (name == nullptr)
    name = "";
  if (name[0] == '_')
    report_slim_lto_name(g->member, name);
  size_t length = std::strlen(name);
  auto *copy = static_cast<char *>(vexa_pool_alloc(g->archive, length + 1));
  auto *cell = static_cast<const char **>(vexa_pool_alloc(g->archive, sizeof(const char *)));
  if (copy == nullptr || cell == nullptr || g->string_total + length + 1 > UINT32_MAX) {
    if (copy != nullptr && cell != nullptr)
      vexa_set_error(VEXA_E_TOO_BIG);
    return false;
  }
  std::memcpy(copy, name, length + 1);
  *cell = copy;
  g->entries.push_back({cell, g->member, static_cast<uint32_t>(g->string_total)});
  g->string_total += length + 1;
  return true;
}

}  // namespace

bool _vexa_archive_compute_index(vexa *archive, uint64_t long_names_size)
{
  index_gathering gathered;
  gathered.archive = archive;
  gathered.entries.reserve(1024);
  void *mark = vexa_pool_alloc(archive, 1);
  if (mark == nullptr)
    return false;

  while (archive->first_member != nullptr && archive->first_member->file_name != nullptr &&
         std::strcmp(archive->first_member->file_name, "__.SYMDEF") == 0)
    archive->first_member = archive->first_member->next_member;

  std::vector<vexa_symbol *> buffer;
  bool ok = true;
  for (vexa *m = archive->first_member; m != nullptr && ok; m = m->next_member) {
    if (!vexa_recognize_format(m, VEXA_FORMAT_OBJECT)) {
      // A member that could not be read is no member without symbols: an
      // index that left it out would pass for the archive's whole index.
      if (vexa_error_is_read_failure(vexa_last_error())) {
        input_error(m);
        ok = false;
        break;
      }
      continue;
    }
    if (!(m->file_flags & HAS_SYMS))
      continue;
    if (m->slim_lto && report_lto_once) {
      _vexa_report_error("%pB: plugin needed to handle lto object", m);
      report_lto_once = false;
    }
    gathered.member = m;
    int32_t bytes = m->target->symbol_table_bytes(m);
    if (bytes < 0) {
      ok = false;
      break;
    }
    if (vexa_elf_index_symbols_apply(m)) {
      // Only the names the index lists are taken from an ELF object's table.
      if (vexa_elf_index_symbols(m, &gathered.scratch, gather_index_name, &gathered) < 0) {
        ok = false;
        break;
      }
    } else {
      size_t slots = static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1;
      if (buffer.size() < slots)
        buffer.resize(slots);
      int32_t count = m->target->read_symbol_table(m, buffer.data());
      if (count < 0) {
        ok = false;
        break;
      }
      for (int32_t k = 0; k < count && ok; k++) {
        vexa_symbol *sym = buffer[static_cast<size_t>(k)];
        if (sym == nullptr || sym->section == nullptr || vexa_is_und_section(sym->section))
          continue;
        if (!(sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT | SYM_UNIQUE)) &&
            !(sym->section->flags & COMMON_SYMBOLS))
          continue;
        ok = gather_index_name(&gathered, sym->name ? sym->name : "");
      }
      if (!ok)
        break;
    }
    if (!m->target->drop_cached_data(m))
      ok = false;
    // The member's bytes are read again, whole, when they are copied.
    _vexa_io_release_whole(m);
  }
  if (ok && gathered.entries.size() > UINT32_MAX) {
    vexa_set_error(VEXA_E_TOO_BIG);
    ok = false;
  }
  if (ok) {
    uint64_t long_names_member = long_names_size ? ((long_names_size + 61) & ~uint64_t{1}) : 0;
    ok = archive->target->write_archive_index(archive, long_names_member, gathered.entries.data(),
                                              static_cast<uint32_t>(gathered.entries.size()),
                                              gathered.string_total);
  }
  vexa_pool_release(archive, mark);
  return ok;
}

bool vexa_assign_archive_members(vexa *archive, vexa *first_member)
{
  archive->first_member = first_member;
  return true;
}

vexa *vexa_empty_member_handle(vexa *archive) { return _vexa_new_member_handle(archive); }

namespace {

// A header for a member that is a file of its own (or an in-memory image).
bool make_member_header(vexa *archive, vexa *member)
{
  int64_t date;
  long uid, gid, mode;
  uint64_t size;
  if (member->file_flags & FILE_IN_MEMORY) {
    auto *buffer = static_cast<vexa_memory_buffer *>(member->stream);
    date = static_cast<int64_t>(std::time(nullptr));
    uid = gid = 0;
    mode = 0644;
    size = buffer ? buffer->size : 0;
  } else {
    // The record its opener took of the open file, when one was noted: the
    // file whose bytes are copied.
    struct stat st;
    if (!_vexa_io_noted_status(member, &st) && (member->file_name == nullptr || stat(member->file_name, &st) != 0)) {
      vexa_set_error(VEXA_E_SYSCALL);
      return false;
    }
    date = static_cast<int64_t>(st.st_mtime);
    uid = static_cast<long>(st.st_uid);
    gid = static_cast<long>(st.st_gid);
    mode = static_cast<long>(st.st_mode);
    size = static_cast<uint64_t>(st.st_size);
  }
  if (archive->file_flags & FILE_DETERMINISTIC) {
    date = 0;
    uid = gid = 0;
    mode = 0644;
  }
  auto *md = static_cast<vexa_member_data *>(vexa_heap_zalloc(sizeof(vexa_member_data) + kHeaderSize));
  if (md == nullptr)
    return false;
  auto *header = reinterpret_cast<vexa_member_header *>(md + 1);
  blank_header(header);
  _vexa_archive_fill_field(header->date, sizeof header->date, "%-12ld", static_cast<long>(date));
  _vexa_archive_fill_field(header->uid, sizeof header->uid, "%ld", uid);
  _vexa_archive_fill_field(header->gid, sizeof header->gid, "%ld", gid);
  _vexa_archive_fill_field(header->mode, sizeof header->mode, "%-8lo", mode);
  if (!_vexa_archive_fill_size(header->size, sizeof header->size, size)) {
    std::free(md);
    return false;
  }
  md->raw_header = header;
  md->data_size = size;
  member->member_info = md;
  archive->target->fit_member_name(archive, member->file_name, header);
  return true;
}

}  // namespace

bool _vexa_archive_write(vexa *archive)
{
  bool has_objects = false;
  for (vexa *m = archive->first_member; m != nullptr; m = m->next_member) {
    if (vexa_is_writable(m)) {
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      input_error(m);
      return false;
    }
    if (m->member_info == nullptr && !make_member_header(archive, m)) {
      input_error(m);
      return false;
    }
    if (archive->has_index && !has_objects) {
      if (vexa_recognize_format(m, VEXA_FORMAT_OBJECT)) {
        has_objects = true;
      } else if (vexa_error_is_read_failure(vexa_last_error())) {
        input_error(m);
        return false;
      }
    }
  }

  char *table = nullptr;
  uint64_t table_size = 0;
  const char *table_name = nullptr;
  if (!archive->target->build_long_names(archive, &table, &table_size, &table_name))
    return false;

  if (vexa_file_seek(archive, 0, SEEK_SET) != 0)
    return false;
  if (!write_all(archive, archive->thin_archive ? "!<thin>\n" : "!<arch>\n", 8))
    return false;

  bool indexed = archive->has_index && has_objects;
  if (indexed && !_vexa_archive_compute_index(archive, table_size))
    return false;

  if (table_size != 0) {
    vexa_member_header header;
    blank_header(&header);
    put_name_field(&header, table_name ? table_name : "//", std::strlen(table_name ? table_name : "//"));
    if (!_vexa_archive_fill_size(header.size, sizeof header.size, round_even(table_size)))
      return false;
    if (!write_all(archive, &header, kHeaderSize) || !write_all(archive, table, table_size))
      return false;
    if ((table_size & 1) && !write_all(archive, "\n", 1))
      return false;
  }

  // The headers and bytes of the members gather in one buffer that goes to
  // the file whenever it is full: each member's bytes are read once, straight
  // into it, and the file takes a few large writes.
  std::unique_ptr<unsigned char[]> staging_bytes(new (std::nothrow) unsigned char[kStagingSize]);
  if (staging_bytes == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  unsigned char *staging = staging_bytes.get();
  size_t staged = 0;
  auto flush = [&]() {
    bool written = staged == 0 || write_all(archive, staging, staged);
    staged = 0;
    return written;
  };
  auto stage = [&](const void *data, size_t count) {
    if (kStagingSize - staged < count && !flush())
      return false;
    std::memcpy(staging + staged, data, count);
    staged += count;
    return true;
  };
  for (vexa *m = archive->first_member; m != nullptr; m = m->next_member) {
    if (archive->target->write_member_header == _vexa_archive_write_member_header) {
      vexa_member_header header;
      if (!member_header_bytes(m, &header) || !stage(&header, kHeaderSize))
        return false;
    } else if (!flush() || !archive->target->write_member_header(archive, m)) {
      return false;
    }
    if (archive->thin_archive)
      continue;
    if (vexa_file_seek(m, 0, SEEK_SET) != 0) {
      input_error(m);
      return false;
    }
    uint64_t left = m->member_info->data_size;
    while (left > 0) {
      if (staged == kStagingSize && !flush())
        return false;
      uint64_t room = kStagingSize - staged;
      uint64_t n = left < room ? left : room;
      // A member that fits the buffer but not the room left in it waits for
      // the buffer to empty, so that it is read in one piece.
      if (n < left && staged != 0 && left <= kStagingSize) {
        if (!flush())
          return false;
        continue;
      }
      if (vexa_file_read(staging + staged, static_cast<int64_t>(n), m) != static_cast<int64_t>(n)) {
        input_error(m);
        return false;
      }
      staged += n;
      left -= n;
    }
    if ((m->member_info->data_size & 1) && !stage("\n", 1))
      return false;
  }
  if (!flush())
    return false;

  if (indexed)
    for (int tries = 0; tries < 5; tries++) {
      if (archive->target->touch_archive_index(archive))
        break;
      _vexa_report_error("warning: writing archive was slow: rewriting timestamp");
    }
  return true;
}
