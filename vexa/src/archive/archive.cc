// Reading Unix archives and thin archives: recognition, the symbol map in its
// System V, 64-bit and BSD forms, the long-name table, member headers, member
// handles with their cache, thin and nested archives, member status and the
// close hook. Every count, offset and size read from the file is checked
// against what the file can hold before it is used.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include <ostrum/hash.h>
#include <ostrum/path.h>
#include <vexa/archive/archive.h>
#include <vexa/link.h>
#include <vexa/vexa.h>

namespace {

// The arrays hold nine bytes with their NUL; the probe compares the first 8, which is also the
// number of magic bytes the writer puts at the start of a file.
constexpr char kArchiveMagic[] = "!<arch>\n";
constexpr char kThinMagic[] = "!<thin>\n";
constexpr size_t kHeaderSize = sizeof(vexa_member_header);

// Thin archives may name members of other archives, which may themselves be
// thin; following them is bounded so that a cycle cannot recurse forever.
constexpr int kMaxNestingDepth = 8;
// One counter for the whole process. nested_member raises it around its work in an inner archive
// and lowers it again before returning, so the two steps must stay paired on every path or later
// lookups would be refused too early.
int nesting_depth = 0;

// A plain cast without a check. Functions that may be handed some other kind of handle must test
// its format first, and several callers here also test the result for null.
vexa_archive_data *data_of(vexa *handle) { return static_cast<vexa_archive_data *>(handle->format_data); }

// Member headers start at even positions: 61 becomes 62, while 62 stays 62.
uint64_t round_even(uint64_t value) { return value + (value & 1); }

// Bytes the handle can hold, or 0 when that is not known.
uint64_t known_size(vexa *handle) { return vexa_readable_size(handle); }

// Reads exactly COUNT bytes. On a short read the error code is whatever the
// read layer left (starting from "no error").
bool read_exact(vexa *handle, void *buffer, uint64_t count)
{
  // Cleared first so that an error left by some earlier call is not taken for the cause of a short
  // read; short_read_error and the callers that look for a system error depend on this.
  vexa_set_error(VEXA_E_NONE);
  return vexa_file_read(buffer, static_cast<int64_t>(count), handle) == static_cast<int64_t>(count);
}

// The error for a short read where the format expects bytes: the read
// layer's "system call error" and a heap that could not give what the file
// needs ("memory exhausted") stand, since neither says anything of the
// file's format; anything else becomes CODE.
void short_read_error(vexa_error_code code)
{
  vexa_error_code now = vexa_last_error();
  if (now != VEXA_E_SYSCALL && now != VEXA_E_NO_MEMORY)
    vexa_set_error(code);
}

// Positions come from the file, and a 64-bit index can hold one above INT64_MAX. The cast would
// turn it into a negative offset, so it is refused as a malformed archive before the seek.
bool seek_to(vexa *handle, uint64_t position)
{
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  return vexa_file_seek(handle, static_cast<int64_t>(position), SEEK_SET) == 0;
}

// Unsigned decimal at the start of FIELD (after blanks); false without digits
// or when the value does not fit 64 bits.
bool parse_decimal_field(const char *field, size_t width, uint64_t *value)
{
  // Parsing stops at the first character after the digits that is not a digit, so trailing blanks
  // need no handling. On failure the caller's value is left untouched.
  size_t i = 0;
  while (i < width && field[i] == ' ')
    i++;
  // The width test comes first, so a field of nothing but blanks is refused without looking at the
  // byte after it.
  if (i == width || field[i] < '0' || field[i] > '9')
    return false;
  uint64_t v = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '9'; i++) {
    unsigned d = static_cast<unsigned>(field[i] - '0');
    // Tests before multiplying, so that v never wraps. With v = 1844674407370955161 the digit 5
    // still fits and gives UINT64_MAX, while for the digit 6 the limit drops to
    // 1844674407370955160 and the value is refused.
    if (v > (UINT64_MAX - d) / 10)
      return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// strtol over a fixed-width field; -1 when the field has no digits.
long field_number(const char *field, size_t width, int base)
{
  // Header fields sit side by side without a NUL, so strtol on the field itself could run on into
  // the next one. The copy needs room for the terminator: width must be at most 15.
  char text[16];
  std::memcpy(text, field, width);
  text[width] = '\0';
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, base);
  if (end == text)
    return -1;
  return v;
}

// ---- the member cache ----

struct cache_entry {
  // The key is the position of the member's header in the archive. Hashing and comparison look at
  // the key alone, so a lookup can pass an entry whose member is null.
  int64_t key;
  vexa *member;
};

// Keeps the low 32 bits of the position. Two members exactly 4 GiB apart get the same hash and are
// told apart by the equality function, which compares the whole key.
uint32_t _vexa_member_cache_hash(const void *element)
{
  return static_cast<uint32_t>(static_cast<const cache_entry *>(element)->key);
}

int _vexa_member_cache_equal(const void *stored, const void *key)
{
  return static_cast<const cache_entry *>(stored)->key == static_cast<const cache_entry *>(key)->key;
}

// The table itself lives on the heap and is paired with std::free, unlike its entries, which come
// from the archive's pool. That is why teardown has to destroy the table explicitly.
void *_vexa_member_cache_calloc(size_t count, size_t size) { return std::calloc(count, size); }

// ---- symbol maps ----

vexa_member_data *read_header(vexa *archive) { return archive->target->read_member_header(archive); }

// Reads a big-endian 32-bit count, that many 32-bit member positions, and then the names in the
// same order. The result is a single pool block: 16 bytes for each map entry, then the names and
// one extra NUL. A vexa_map_entry must therefore not outgrow 16 bytes.
bool read_sysv_index(vexa *archive)
{
  vexa_archive_data *tdata = data_of(archive);
  vexa_member_data *md = read_header(archive);
  if (md == nullptr)
    return false;
  // The parsed header is a heap block owned by the caller. Only the size is needed, so it is freed
  // before the first path that could return early.
  uint64_t d = md->data_size;
  std::free(md);

  unsigned char count_bytes[4];
  if (!read_exact(archive, count_bytes, 4))
    return false;
  uint64_t n = vexa_get_be32(count_bytes);
  uint64_t file_size = known_size(archive);
  if (n > UINT64_MAX / 16) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  // d < 4 is tested before d - 4 is formed, which keeps the subtraction from wrapping. With n = 3
  // the member needs at least 4 + 12 = 16 bytes: d = 15 leaves 11, less than 12, and is refused.
  if ((file_size != 0 && d > file_size) || d < 4 || d - 4 < 4 * n) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  // What remains after the count and the positions is the name table: d = 20 with n = 3 leaves 4
  // bytes.
  uint64_t strings = d - 4 * n - 4;
  if (16 * n > UINT64_MAX - strings - 1) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  if (file_size != 0 && file_size < 4 * n) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }

  // The entry block is taken first: the pool refuses anything the file could
  // not really hold, which also bounds the offset buffer below.
  auto *block = static_cast<unsigned char *>(vexa_pool_alloc(archive, 16 * n + strings + 1));
  if (block == nullptr)
    return false;
  std::vector<unsigned char> offsets(4 * n);
  if (n > 0 && !read_exact(archive, offsets.data(), 4 * n)) {
    vexa_pool_release(archive, block);
    return false;
  }
  auto *map = reinterpret_cast<vexa_map_entry *>(block);
  char *text = reinterpret_cast<char *>(block + 16 * n);
  if (strings > 0 && !read_exact(archive, text, strings)) {
    vexa_pool_release(archive, block);
    return false;
  }
  // Fills the extra byte of the block, so that strlen on the last name stops inside it even when
  // the file left out the terminator.
  text[strings] = '\0';
  const char *cursor = text;
  const char *end = text + strings;
  // Names are matched to positions by order alone. With the five bytes "a", NUL, "bc", NUL the
  // cursor goes 0, 2, 5. A third symbol would then find the closing NUL at 5 and get an empty
  // name, and the cursor would stay there however many symbols follow.
  for (uint64_t i = 0; i < n; i++) {
    map[i].member_position = vexa_get_be32(&offsets[4 * i]);
    map[i].name = cursor;
    size_t len = std::strlen(cursor);
    cursor += len;
    if (cursor < end)
      cursor++;
  }
  tdata->symbol_map = map;
  tdata->symbol_map_count = static_cast<uint32_t>(n);
  // The reads stopped just after the index data, so the next header lies here once the padding
  // byte of an odd-sized index is skipped.
  tdata->first_member_position = round_even(vexa_file_tell(archive));
  // The seek is needed because the look at the following header below reads from the current
  // position. If it fails, the map fields are cleared before the block goes back to the pool, so
  // that nothing points into released memory.
  if (!seek_to(archive, tdata->first_member_position)) {
    tdata->symbol_map = nullptr;
    tdata->symbol_map_count = 0;
    vexa_pool_release(archive, block);
    return false;
  }
  archive->has_index = 1;

  // A second System V-style linker member may follow; it is skipped.
  vexa_member_data *next = read_header(archive);
  // No header here is not an error, since the archive may end after its index. The blank after '/'
  // tells a second index from the long-name table "//", which must stay in place for
  // _vexa_archive_read_long_names. The amount skipped is the 60-byte header plus the data rounded
  // to even: a size of 5 gives 66.
  if (next != nullptr) {
    if (next->raw_header->name[0] == '/' && next->raw_header->name[1] == ' ')
      tdata->first_member_position += (next->data_size + 61) & ~uint64_t{1};
    std::free(next);
  }
  return true;
}

}  // namespace

// Looks at the name of the first member and either hands a System V index to read_sysv_index,
// parses the 64-bit form itself, or reports success with no index. The 64-bit form has the same
// layout as the System V one, but with a count and positions of 8 bytes.
bool _vexa_archive_read_index64(vexa *archive)
{
  vexa_archive_data *tdata = data_of(archive);
  char name[16];
  if (!seek_to(archive, tdata->first_member_position))
    return false;
  vexa_set_error(VEXA_E_NONE);
  int64_t got = vexa_file_read(name, 16, archive);
  // Nothing left to read means an archive without members, which is valid and has no index; a
  // system error falls through and fails below.
  if (got <= 0 && vexa_last_error() != VEXA_E_SYSCALL)
    return true;
  // Goes back to the start of the member, because read_header must see the whole header, including
  // the name just looked at.
  if (got != 16 || !seek_to(archive, tdata->first_member_position))
    return false;
  if (std::memcmp(name, "/               ", 16) == 0)
    return read_sysv_index(archive);
  if (std::memcmp(name, "/SYM64/         ", 16) != 0) {
    archive->has_index = 0;
    return true;
  }

  vexa_member_data *md = read_header(archive);
  if (md == nullptr)
    return false;
  uint64_t d = md->data_size;
  std::free(md);
  uint64_t file_size = known_size(archive);
  if (file_size != 0 && d > file_size) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  unsigned char count_bytes[8];
  if (!read_exact(archive, count_bytes, 8)) {
    short_read_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  uint64_t n = vexa_get_be64(count_bytes);
  // With n below 2^60 neither 8 * n + 8 nor 16 * n can wrap 64 bits, which the size checks below
  // rely on.
  if (n >= (uint64_t{1} << 60)) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  // May wrap on purpose: a member too small for its count gives a huge result, which the next test
  // catches as larger than d. With n = 2, d = 30 leaves 6 bytes of names, while d = 20 wraps to
  // 2^64 - 4 and is refused.
  uint64_t strings = d - 8 * n - 8;
  if (strings > d || 16 * n > UINT64_MAX - strings - 1) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  if (file_size != 0 && file_size < 8 * n) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  auto *block = static_cast<unsigned char *>(vexa_pool_alloc(archive, 16 * n + strings + 1));
  if (block == nullptr)
    return false;
  // Taken after the block that is kept, and the order matters: the success path gives back this
  // buffer alone, while the failure paths release just the block that was taken before it.
  auto *offsets = static_cast<unsigned char *>(vexa_pool_alloc(archive, 8 * n));
  if (offsets == nullptr) {
    vexa_pool_release(archive, block);
    return false;
  }
  auto *map = reinterpret_cast<vexa_map_entry *>(block);
  char *text = reinterpret_cast<char *>(block + 16 * n);
  if ((n > 0 && !read_exact(archive, offsets, 8 * n)) || (strings > 0 && !read_exact(archive, text, strings))) {
    // At this point the index has promised these bytes, so running out of file means a malformed
    // archive, unless the read layer reported a system or memory failure.
    short_read_error(VEXA_E_MALFORMED_ARCHIVE);
    vexa_pool_release(archive, block);
    return false;
  }
  text[strings] = '\0';
  const char *cursor = text;
  const char *end = text + strings;
  for (uint64_t i = 0; i < n; i++) {
    map[i].member_position = vexa_get_be64(offsets + 8 * i);
    map[i].name = cursor;
    cursor += std::strlen(cursor);
    if (cursor < end)
      cursor++;
  }
  tdata->symbol_map = map;
  tdata->symbol_map_count = static_cast<uint32_t>(n);
  // The map count has 32 bits, so 2^32 + 1 symbols would have been stored as 1. The fields already
  // set are undone together with the block they refer to.
  if (n > UINT32_MAX) {
    vexa_pool_release(archive, block);
    tdata->symbol_map = nullptr;
    tdata->symbol_map_count = 0;
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  tdata->first_member_position = round_even(vexa_file_tell(archive));
  archive->has_index = 1;
  vexa_pool_release(archive, offsets);
  return true;
}

// The layout is a 4-byte length of the pair array, the pairs (name offset, member position, 4
// bytes each), a 4-byte string length and the strings. Numbers are read in the byte order of the
// target's headers. The names stay inside the raw buffer, so it is kept along with the map.
bool _vexa_archive_read_bsd_index(vexa *archive)
{
  vexa_archive_data *tdata = data_of(archive);
  vexa_member_data *md = read_header(archive);
  if (md == nullptr)
    return false;
  uint64_t d = md->data_size;
  std::free(md);
  // The two length words alone take 8 bytes; with this settled, d - 8 below cannot wrap.
  if (d < 8) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  uint64_t file_size = known_size(archive);
  if (file_size != 0 && file_size < d) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  if (d >= (uint64_t{1} << 31)) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  // One byte more than the member so that the string table always ends in a
  // NUL, whatever the file holds.
  auto *raw = static_cast<unsigned char *>(vexa_pool_alloc(archive, d + 1));
  if (raw == nullptr)
    return false;
  if (!read_exact(archive, raw, d)) {
    vexa_pool_release(archive, raw);
    return false;
  }
  raw[d] = 0;
  uint64_t array_bytes = archive->target->header_get_u32(raw);
  // The array must fit between the two length words and hold whole 8-byte pairs.
  if (array_bytes > d - 8 || array_bytes % 8 != 0) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    vexa_pool_release(archive, raw);
    return false;
  }
  uint64_t count = array_bytes / 8;
  // The string length stored in the file is skipped and the real one is derived from the member
  // size. With d = 40 and 16 bytes of pairs there are 2 symbols, and 16 bytes of strings starting
  // at raw + 24.
  uint64_t strings_size = d - array_bytes - 8;
  const char *strings = reinterpret_cast<const char *>(raw + 4 + array_bytes + 4);
  vexa_map_entry *map = nullptr;
  if (count > 0) {
    map = static_cast<vexa_map_entry *>(vexa_pool_alloc(archive, count * sizeof(vexa_map_entry)));
    if (map == nullptr) {
      vexa_pool_release(archive, raw);
      return false;
    }
  }
  const unsigned char *entry = raw + 4;
  for (uint64_t i = 0; i < count; i++, entry += 8) {
    uint64_t name_offset = archive->target->header_get_u32(entry);
    // Offsets inside the string table are enough of a check: a name without its own terminator
    // ends at the NUL stored in raw[d].
    if (name_offset >= strings_size) {
      tdata->symbol_map = nullptr;
      tdata->symbol_map_count = 0;
      vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
      vexa_pool_release(archive, raw);
      return false;
    }
    map[i].name = strings + name_offset;
    map[i].member_position = archive->target->header_get_u32(entry + 4);
  }
  tdata->symbol_map = map;
  tdata->symbol_map_count = static_cast<uint32_t>(count);
  tdata->first_member_position = round_even(vexa_file_tell(archive));
  archive->has_index = 1;
  return true;
}

// Looks at the first 16 bytes after the magic to choose the index form, then seeks back so that
// the chosen reader starts on the header. On success first_member_position has moved past an index
// that was found, and stays put when there is none.
bool _vexa_archive_read_index(vexa *archive)
{
  vexa_archive_data *tdata = data_of(archive);
  char name[16];
  if (!seek_to(archive, tdata->first_member_position))
    return false;
  vexa_set_error(VEXA_E_NONE);
  int64_t got = vexa_file_read(name, 16, archive);
  if (got <= 0 && vexa_last_error() != VEXA_E_SYSCALL)
    return true;  // an empty archive has no map
  if (got != 16 || !seek_to(archive, tdata->first_member_position))
    return false;

  // The comparison covers the padding as well, so an ordinary member whose name merely begins like
  // an index name is not taken for one.
  if (std::memcmp(name, "__.SYMDEF       ", 16) == 0 || std::memcmp(name, "__.SYMDEF/      ", 16) == 0)
    return _vexa_archive_read_bsd_index(archive);
  if (std::memcmp(name, "/               ", 16) == 0)
    return read_sysv_index(archive);
  if (std::memcmp(name, "/SYM64/         ", 16) == 0)
    return _vexa_archive_read_index64(archive);
  if (std::memcmp(name, "#1/20           ", 16) == 0) {
    // Here the name field just says that a 20-byte name follows the header, so 60 + 20 = 80 bytes
    // are read to see it. Nine characters are compared, which lets a suffix through. The BSD
    // reader then works unchanged, because the header parser consumes the inline name and takes it
    // off the data size.
    unsigned char both[kHeaderSize + 20];
    if (!read_exact(archive, both, sizeof both) || !seek_to(archive, tdata->first_member_position))
      return false;
    if (std::memcmp(both + kHeaderSize, "__.SYMDEF", 9) == 0)
      return _vexa_archive_read_bsd_index(archive);
  }
  archive->has_index = 0;
  return true;
}

// Must run after the index reader, since the table is looked for at first_member_position, which
// that reader moves past the index. A table that is found moves the position once more, to the
// first real member.
bool _vexa_archive_read_long_names(vexa *archive)
{
  vexa_archive_data *tdata = data_of(archive);
  char name[16];
  if (!seek_to(archive, tdata->first_member_position))
    return false;
  vexa_set_error(VEXA_E_NONE);
  // Fewer than 16 bytes left cannot hold another header, so there is no table and that counts as
  // success; a system error does not.
  if (vexa_file_read(name, 16, archive) != 16)
    return vexa_last_error() != VEXA_E_SYSCALL;
  if (!seek_to(archive, tdata->first_member_position))
    return false;
  if (std::memcmp(name, "ARFILENAMES/    ", 16) != 0 && std::memcmp(name, "//              ", 16) != 0) {
    tdata->long_names = nullptr;
    tdata->long_names_size = 0;
    return true;
  }
  vexa_member_data *md = read_header(archive);
  if (md == nullptr)
    return false;
  uint64_t size = md->data_size;
  std::free(md);
  uint64_t file_size = known_size(archive);
  // The largest 64-bit size is refused by name because size + 1 below would wrap to 0.
  if (size == UINT64_MAX || (file_size != 0 && size > file_size)) {
    tdata->long_names = nullptr;
    tdata->long_names_size = 0;
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return false;
  }
  auto *table = static_cast<char *>(vexa_pool_alloc(archive, size + 1));
  if (table == nullptr)
    return false;
  if (size > 0 && !read_exact(archive, table, size)) {
    short_read_error(VEXA_E_MALFORMED_ARCHIVE);
    vexa_pool_release(archive, table);
    return false;
  }
  // Entries are terminated in place and no byte moves, so the offsets in member headers stay
  // valid. In "a.o/", newline, "lib/b.o/", newline, offset 0 yields "a.o" and offset 5 yields
  // "lib/b.o": the slash just before a newline ends a name, while inner slashes are kept. An entry
  // without that slash is ended at the newline itself.
  for (uint64_t i = 0; i < size; i++) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/')
        table[i - 1] = '\0';
      else
        table[i] = '\0';
    } else if (table[i] == '\\') {
      // Gives later code a single separator to look for, as in the test for an absolute path in
      // open_member_at. A backslash right before a newline has already become '/' when the newline
      // is reached, and so is dropped like a normal terminator.
      table[i] = '/';
    }
  }
  // Ends a last entry that has no newline, so that an index below the table size leads to a
  // terminated string.
  table[size] = '\0';
  tdata->long_names = table;
  tdata->long_names_size = size;
  tdata->first_member_position = round_even(vexa_file_tell(archive));
  return true;
}

// Reads the header at the current position and leaves the file at the first byte of data, past an
// inline name; callers take the position from there. The result is one heap block holding the
// data, a copy of the raw header and usually the name, so one std::free releases it. A long name
// points into the archive's table instead and lives as long as that does.
vexa_member_data *_vexa_archive_parse_member_header(vexa *archive, const char *alt_terminator)
{
  vexa_archive_data *tdata = data_of(archive);
  vexa_member_header header;
  vexa_set_error(VEXA_E_NONE);
  int64_t got = vexa_file_read(&header, static_cast<int64_t>(kHeaderSize), archive);
  if (got != static_cast<int64_t>(kHeaderSize)) {
    // Nothing at all is the end of the walk; part of a header is a member the
    // end of the file cut off, which must not pass for the end. Nor must the
    // end of a file that held more when it was opened (cut while it is read):
    // the members it held there are lost, not absent.
    short_read_error(got > 0 || vexa_file_shrank(archive) ? VEXA_E_TRUNCATED : VEXA_E_NO_MORE_MEMBERS);
    return nullptr;
  }
  // The two fixed bytes ending a header are the check that the walk really landed on one. A caller
  // may allow one other pair through alt_terminator.
  bool terminator_ok = header.terminator[0] == 0x60 && header.terminator[1] == 0x0a;
  if (!terminator_ok && alt_terminator != nullptr)
    terminator_ok = header.terminator[0] == alt_terminator[0] && header.terminator[1] == alt_terminator[1];
  uint64_t size;
  if (!terminator_ok || !parse_decimal_field(header.size, sizeof header.size, &size)) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return nullptr;
  }

  size_t name_max = archive->target->archive_name_max;
  if (name_max > sizeof header.name)
    name_max = sizeof header.name;
  // A field that starts with a blank and holds no '/' is also read as a reference into the
  // long-name table, in place of the usual leading slash.
  bool no_slash = std::memchr(header.name, '/', name_max) == nullptr;
  const char *long_name = nullptr;
  int64_t nested_origin = 0;
  const char *plain = nullptr;
  size_t plain_length = 0;
  char *inline_name = nullptr;
  uint64_t inline_length = 0;

  if ((header.name[0] == '/' || (header.name[0] == ' ' && no_slash)) && tdata != nullptr &&
      tdata->long_names != nullptr) {
    char field[17];
    // The name field has no NUL, so it is copied into a 17-byte buffer before strtol reads it.
    std::memcpy(field, header.name, 16);
    field[16] = '\0';
    char *end = nullptr;
    errno = 0;
    long index = std::strtol(field + 1, &end, 10);
    if (errno == ERANGE || index < 0 || index > INT32_MAX ||
        static_cast<uint64_t>(index) >= tdata->long_names_size) {
      vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
      return nullptr;
    }
    // In a thin archive "/42:1048" means that the file named at table offset 42 is itself an
    // archive, and that the member's header lies at 1048 in it. This is the form
    // _vexa_archive_build_name_table writes. Elsewhere the part after the colon is ignored.
    if (archive->thin_archive && end != nullptr && *end == ':') {
      errno = 0;
      long origin = std::strtol(end + 1, nullptr, 10);
      if (errno == ERANGE || origin > INT32_MAX || origin < INT32_MIN) {
        vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
        return nullptr;
      }
      nested_origin = origin;
    }
    long_name = tdata->long_names + index;
  } else if (header.name[0] == '#' && header.name[1] == '1' && header.name[2] == '/' && header.name[3] >= '0' &&
             header.name[3] <= '9') {
    uint64_t length;
    if (!parse_decimal_field(header.name + 3, sizeof header.name - 3, &length)) {
      vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
      return nullptr;
    }
    uint64_t file_size = known_size(archive);
    // The name is part of the member's size and has to fit in it, which also keeps size - length
    // below from wrapping. The check against the file bounds the allocation.
    if (length > size || (file_size != 0 && length > file_size)) {
      vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
      return nullptr;
    }
    inline_name = static_cast<char *>(vexa_heap_alloc(length + 1));
    if (inline_name == nullptr)
      return nullptr;
    if (length > 0 && !read_exact(archive, inline_name, length)) {
      short_read_error(VEXA_E_TRUNCATED);
      std::free(inline_name);
      return nullptr;
    }
    // From here size means data alone: a header size of 120 with a 20-byte name gives 100.
    size -= length;
    inline_length = length;
    plain = inline_name;
    plain_length = static_cast<size_t>(length);
  } else {
    plain = header.name;
    // The order of the three searches matters. Each one covers the whole field, so in "my file.o/"
    // the slash is found before the blank is tried and the name keeps its space. A blank ends just
    // those names that have neither NUL nor slash, and a field filled to the limit is used whole.
    const void *stop = std::memchr(header.name, '\0', name_max);
    if (stop == nullptr)
      stop = std::memchr(header.name, '/', name_max);
    if (stop == nullptr)
      stop = std::memchr(header.name, ' ', name_max);
    plain_length = stop ? static_cast<size_t>(static_cast<const char *>(stop) - header.name) : name_max;
  }

  // A long name is used where it lies in the table; other names get room after the raw header,
  // because their source is a local variable or a buffer freed below.
  size_t extra = long_name ? 0 : plain_length + 1;
  auto *md = static_cast<vexa_member_data *>(vexa_heap_zalloc(sizeof(vexa_member_data) + kHeaderSize + extra));
  if (md == nullptr) {
    std::free(inline_name);
    return nullptr;
  }
  auto *raw = reinterpret_cast<vexa_member_header *>(md + 1);
  std::memcpy(raw, &header, kHeaderSize);
  md->raw_header = raw;
  md->data_size = size;
  md->inline_name_size = inline_length;
  md->nested_origin = nested_origin;
  if (long_name != nullptr) {
    md->name = long_name;
  } else {
    char *name = reinterpret_cast<char *>(raw) + kHeaderSize;
    if (plain_length > 0)
      std::memcpy(name, plain, plain_length);
    name[plain_length] = '\0';
    md->name = name;
  }
  std::free(inline_name);
  return md;
}

vexa_member_data *_vexa_archive_read_member_header(vexa *archive)
{
  return _vexa_archive_parse_member_header(archive, nullptr);
}

vexa *_vexa_archive_cached_member(vexa *archive, uint64_t position)
{
  vexa_archive_data *tdata = data_of(archive);
  if (tdata == nullptr || tdata->member_cache == nullptr)
    return nullptr;
  cache_entry key{static_cast<int64_t>(position), nullptr};
  auto *found = static_cast<cache_entry *>(ostrum_hash_find(tdata->member_cache, &key));
  return found ? found->member : nullptr;
}

// Creates the table on first use and enters the member under its header position. An entry already
// in the slot would be overwritten, so _vexa_archive_member_at_filepos looks the position up
// before it opens a member.
bool _vexa_archive_cache_member(vexa *archive, uint64_t position, vexa *member)
{
  vexa_archive_data *tdata = data_of(archive);
  if (tdata->member_cache == nullptr) {
    tdata->member_cache = ostrum_hash_create_with_alloc(16, _vexa_member_cache_hash, _vexa_member_cache_equal,
                                                        nullptr, _vexa_member_cache_calloc, std::free);
    if (tdata->member_cache == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
  }
  auto *entry = static_cast<cache_entry *>(vexa_pool_alloc(archive, sizeof(cache_entry)));
  if (entry == nullptr)
    return false;
  entry->key = static_cast<int64_t>(position);
  entry->member = member;
  void **slot = ostrum_hash_slot(tdata->member_cache, entry, OSTRUM_INSERT);
  if (slot == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  *slot = entry;
  // The link back to the table and key lets the member take itself out when it is closed before
  // the archive.
  if (member->member_info != nullptr) {
    member->member_info->owning_cache = tdata->member_cache;
    member->member_info->cache_key = static_cast<int64_t>(position);
  }
  return true;
}

// Called when a handle closes, so that the parent's cache cannot return a closed member. It does
// nothing for a handle that was not cached, or whose link the closing archive has already cleared.
void _vexa_archive_unlink_from_parent(vexa *member)
{
  vexa_member_data *md = member->member_info;
  if (md == nullptr || md->owning_cache == nullptr)
    return;
  cache_entry key{md->cache_key, nullptr};
  void **slot = ostrum_hash_slot(md->owning_cache, &key, OSTRUM_NO_INSERT);
  // The slot must still hold this very member; a missing or different one means the cache and the
  // member disagree, and clearing it would drop somebody else's entry.
  if (slot == nullptr || static_cast<cache_entry *>(*slot)->member != member)
    _vexa_assertion_failed(__FILE__, __LINE__);
  else
    ostrum_hash_clear_slot(md->owning_cache, slot);
  md->owning_cache = nullptr;
}

// Names in a thin archive are relative to the archive's directory: "out/lib/a.a" and "x.o" give
// "out/lib/x.o", with the 8 leading bytes including the slash. An archive name without a slash
// leaves the member name as it is. The caller frees the result.
char *_vexa_archive_member_path(vexa *archive, const char *name)
{
  const char *archive_name = archive->file_name ? archive->file_name : "";
  const char *slash = std::strrchr(archive_name, '/');
  size_t dir_length = slash ? static_cast<size_t>(slash - archive_name) + 1 : 0;
  size_t name_length = std::strlen(name);
  auto *path = static_cast<char *>(vexa_heap_alloc(dir_length + name_length + 1));
  if (path == nullptr)
    return nullptr;
  std::memcpy(path, archive_name, dir_length);
  std::memcpy(path + dir_length, name, name_length + 1);
  return path;
}

namespace {

const char *open_target_name(vexa *archive)
{
  // An archive whose own target was just a default passes null, so the files it names are not tied
  // to that default.
  return archive->target_by_default ? nullptr : archive->target->target_name;
}

// True when PATH names the thin archive itself or an archive it is nested in.
bool names_enclosing_archive(vexa *archive, const char *path)
{
  for (vexa *a = archive; a != nullptr; a = a->container)
    if (a->file_name != nullptr && ostrum_path_compare(a->file_name, path) == 0)
      return true;
  return false;
}

// Opens a file a thin archive names, only when it is an ordinary file; a
// refused one is recorded on ARCHIVE so that the program can name it.
vexa *open_thin_file(vexa *archive, const char *path)
{
  bool not_ordinary = false;
  vexa *file = vexa_open_ordinary_for_read(path, open_target_name(archive), &not_ordinary);
  if (file == nullptr && not_ordinary) {
    size_t length = std::strlen(path);
    // Copied into the pool because the caller frees its path right after the call. If the copy
    // fails the refusal is simply not recorded.
    if (auto *copy = static_cast<char *>(vexa_pool_alloc(archive, length + 1))) {
      std::memcpy(copy, path, length + 1);
      data_of(archive)->refused_member_path = copy;
    }
  }
  return file;
}

// Finds a member that a thin archive refers to inside another archive. The inner archive is opened
// once and kept on the outer one's nested list, so many members of the same archive share one
// handle, which teardown closes.
vexa *nested_member(vexa *archive, const char *path, int64_t origin)
{
  // The path test catches an archive that leads straight back to itself or to one around it; the
  // depth limit stops the cycles that path comparison does not recognise.
  if (names_enclosing_archive(archive, path) || nesting_depth >= kMaxNestingDepth) {
    vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
    return nullptr;
  }
  vexa *nested = archive->nested;
  while (nested != nullptr && ostrum_path_compare(nested->file_name, path) != 0)
    nested = nested->next_member;
  if (nested == nullptr) {
    nested = open_thin_file(archive, path);
    if (nested == nullptr)
      return nullptr;
    // The container is set before the format is recognised, because the probe may itself open a
    // first member, and names_enclosing_archive needs the complete chain by then.
    nested->container = archive;
    nested->plugin_output = archive->plugin_output;
    nested->export_suppressed = archive->export_suppressed;
    nested->next_member = archive->nested;
    archive->nested = nested;
  }
  // Covers both calls below, since recognising the inner archive as well as fetching its member
  // can come back into this function.
  nesting_depth++;
  vexa *member = nullptr;
  if (vexa_recognize_format(nested, VEXA_FORMAT_ARCHIVE))
    member = _vexa_archive_member_at_filepos(nested, static_cast<uint64_t>(origin));
  nesting_depth--;
  if (member == nullptr)
    return nullptr;
  // The position now walks the thin archive; where the member's header lies
  // in the archive that holds it is kept apart, for a writer that names it.
  member->member_position = vexa_file_tell(archive);
  if (member->member_info != nullptr)
    member->member_info->nested_origin = origin;
  member->file_flags |= archive->file_flags & VEXA_FLAGS_INHERITED_BY_MEMBER;
  return member;
}

// The name a damaged member's header still gives: a long-name reference that
// resolves, or a plain name of printable characters; null otherwise. The
// handle's position and the error code are left to the caller.
const char *readable_member_name(vexa *archive, uint64_t position)
{
  vexa_archive_data *tdata = data_of(archive);
  vexa_member_header header;
  if (!seek_to(archive, position) || !read_exact(archive, &header, kHeaderSize))
    return nullptr;
  // Bytes that are no header at all (a map offset into the middle of a
  // member, say) give no name: the offset says more than a made-up one.
  bool terminated = header.terminator[0] == 0x60 && header.terminator[1] == 0x0a;
  for (const char *c = header.date; !terminated && c < header.terminator; c++)
    if (*c != ' ' && (*c < '0' || *c > '9'))
      return nullptr;
  char field[17];
  std::memcpy(field, header.name, 16);
  field[16] = '\0';
  // A digit must follow the slash, so the names of the index and of the table themselves are not
  // read as references.
  if (field[0] == '/' && field[1] >= '0' && field[1] <= '9') {
    char *end = nullptr;
    errno = 0;
    unsigned long long index = std::strtoull(field + 1, &end, 10);
    if (errno != 0 || tdata->long_names == nullptr || index >= tdata->long_names_size)
      return nullptr;
    return tdata->long_names + index;
  }
  size_t name_max = archive->target->archive_name_max < 16 ? archive->target->archive_name_max : 16;
  size_t length = 0;
  while (length < name_max && field[length] != '\0' && field[length] != '/' && field[length] != ' ')
    length++;
  // An inline name is not fetched for a damaged member; no name is given then, and the recorded
  // position has to serve.
  if (length == 0 || (field[0] == '#' && field[1] == '1' && field[2] == '/'))
    return nullptr;
  for (size_t i = 0; i < length; i++)
    if (static_cast<unsigned char>(field[i]) < 0x21 || static_cast<unsigned char>(field[i]) > 0x7e)
      return nullptr;
  auto *name = static_cast<char *>(vexa_pool_alloc(archive, length + 1));
  if (name == nullptr)
    return nullptr;
  std::memcpy(name, field, length);
  name[length] = '\0';
  return name;
}

// Records where the member walk of ARCHIVE stopped on a damaged member, so
// that the program can name it; the error code the failure set stays.
void note_unreadable_member(vexa *archive, uint64_t position, const char *name)
{
  vexa_archive_data *tdata = data_of(archive);
  // Saved first, because looking for the name seeks and reads and so overwrites the error code.
  // The plain end of the walk is not damage and is not recorded.
  vexa_error_code code = vexa_last_error();
  if (tdata == nullptr || code == VEXA_E_NO_MORE_MEMBERS)
    return;
  tdata->unreadable_member_position = position;
  tdata->unreadable_member_name = name != nullptr ? name : readable_member_name(archive, position);
  vexa_set_error(code);
}

// The member whose header is at POSITION, newly opened; none on failure,
// with NAME set when the header gave the name of the member it refused.
vexa *open_member_at(vexa *archive, uint64_t position, const char **name);

}  // namespace

// Repeated requests for one position return the same handle while it is cached, so several symbols
// defined by one member lead to one open member. A failure is recorded on the archive for
// vexa_archive_unreadable_member.
vexa *_vexa_archive_member_at_filepos(vexa *archive, uint64_t position)
{
  if (vexa *cached = _vexa_archive_cached_member(archive, position)) {
    // Refreshed on each hit, since the archive's setting may have changed after the member was
    // opened.
    cached->export_suppressed = archive->export_suppressed;
    return cached;
  }
  const char *name = nullptr;
  vexa *member = open_member_at(archive, position, &name);
  if (member == nullptr)
    note_unreadable_member(archive, position, name);
  return member;
}

const char *vexa_archive_refused_member(vexa *archive)
{
  if (archive == nullptr || archive->format != VEXA_FORMAT_ARCHIVE || archive->direction == VEXA_DIR_WRITE)
    return nullptr;
  vexa_archive_data *tdata = data_of(archive);
  if (tdata == nullptr)
    return nullptr;
  if (tdata->refused_member_path != nullptr)
    return tdata->refused_member_path;
  // A refusal may have happened deeper down, in an archive this thin one refers to, so the nested
  // ones are asked in turn.
  for (vexa *nested = archive->nested; nested != nullptr; nested = nested->next_member)
    if (const char *path = vexa_archive_refused_member(nested))
      return path;
  return nullptr;
}

bool vexa_archive_unreadable_member(vexa *archive, uint64_t *position, const char **name)
{
  vexa_archive_data *tdata = archive != nullptr && archive->format == VEXA_FORMAT_ARCHIVE ? data_of(archive) : nullptr;
  // Position 0 can stand for "none recorded" because the first 8 bytes of an archive are its
  // magic, not a member header.
  if (tdata == nullptr || tdata->unreadable_member_position == 0)
    return false;
  *position = tdata->unreadable_member_position;
  *name = tdata->unreadable_member_name;
  return true;
}

bool vexa_archive_index_within_file(vexa *archive)
{
  vexa_archive_data *tdata = archive != nullptr && archive->format == VEXA_FORMAT_ARCHIVE ? data_of(archive) : nullptr;
  if (tdata == nullptr || tdata->symbol_map == nullptr || tdata->symbol_map_count == 0)
    return true;
  uint64_t file_size = known_size(archive);
  // With no index or an unknown file size there is nothing to compare against, and the index is
  // accepted.
  if (file_size == 0)
    return true;
  for (uint32_t i = 0; i < tdata->symbol_map_count; i++) {
    uint64_t position = tdata->symbol_map[i].member_position;
    // A member that starts before the end but is cut is the member walk's to
    // name; one at or past the end is left out by the walk without a word.
    if (position >= file_size) {
      vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
      return false;
    }
  }
  return true;
}

namespace {

// Reads the header at position, then opens the file it names (thin archives), asks nested_member,
// or makes a handle onto the archive's own bytes. Until the handle takes md over, each failure
// path has to free it.
vexa *open_member_at(vexa *archive, uint64_t position, const char **name)
{
  // Forgets the path from an earlier attempt, so that a refused path belongs to the latest one.
  data_of(archive)->refused_member_path = nullptr;
  if (!seek_to(archive, position))
    return nullptr;
  vexa_member_data *md = read_header(archive);
  if (md == nullptr)
    return nullptr;
  if (!archive->thin_archive) {
    // A member whose data would run past the end of the archive is cut off:
    // reading it would stop short, and the walk would then find no header
    // after it and end as if the archive were complete.
    uint64_t data_start = vexa_file_tell(archive);
    uint64_t file_size = known_size(archive);
    // The first comparison keeps the subtraction from wrapping. In a file of 1000 bytes, data
    // starting at 968 has 32 bytes left, so a size of 40 is cut off.
    if (file_size != 0 && (data_start > file_size || md->data_size > file_size - data_start)) {
      size_t length = std::strlen(md->name);
      // md->name may lie inside the block freed below, so the name is copied to the pool before it
      // is handed out.
      if (auto *copy = static_cast<char *>(vexa_pool_alloc(archive, length + 1))) {
        std::memcpy(copy, md->name, length + 1);
        *name = copy;
      }
      std::free(md);
      vexa_set_error(VEXA_E_TRUNCATED);
      return nullptr;
    }
  }

  vexa *member = nullptr;
  if (archive->thin_archive) {
    char *path = md->name[0] == '/' ? static_cast<char *>(vexa_heap_alloc(std::strlen(md->name) + 1))
                                    : _vexa_archive_member_path(archive, md->name);
    if (path == nullptr) {
      std::free(md);
      return nullptr;
    }
    if (md->name[0] == '/')
      std::memcpy(path, md->name, std::strlen(md->name) + 1);
    // The nested member brings its own member data from the archive that holds it, so the one read
    // here is freed. It also returns before the caching step below: this archive's cache does not
    // get it, and a later request goes through nested_member again.
    if (md->nested_origin > 0) {
      vexa *found = nested_member(archive, path, md->nested_origin);
      std::free(path);
      std::free(md);
      return found;
    }
    member = open_thin_file(archive, path);
    std::free(path);
    if (member == nullptr) {
      std::free(md);
      vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
      return nullptr;
    }
    member->container = archive;
    member->plugin_output = archive->plugin_output;
    member->export_suppressed = archive->export_suppressed;
  } else {
    member = _vexa_new_member_handle(archive);
    if (member == nullptr) {
      std::free(md);
      return nullptr;
    }
  }

  // In a normal archive this is the first byte of data. A thin archive holds no data, so there it
  // is already the next header, and _vexa_archive_next_member relies on that difference.
  member->member_position = vexa_file_tell(archive);
  if (archive->thin_archive) {
    // A thin member is a file of its own and is read from its start; other members are read from
    // their offset within the archive.
    member->base_offset = 0;
  } else {
    member->base_offset = member->member_position;
    if (vexa_assign_filename(member, md->name) == nullptr) {
      std::free(md);
      vexa_close_without_writing(member);
      return nullptr;
    }
  }
  // From here the handle holds md, which is why the failure path below closes the member and no
  // longer frees md itself.
  member->member_info = md;
  member->file_flags |= archive->file_flags & VEXA_FLAGS_INHERITED_BY_MEMBER;
  member->linker_input = archive->linker_input;
  // With caching off the archive keeps no record of the member, and whoever asked for it must
  // close it, as the probe does.
  if (!archive->no_member_cache && !_vexa_archive_cache_member(archive, position, member)) {
    vexa_close_without_writing(member);
    return nullptr;
  }
  return member;
}

}  // namespace

// Finds the next header from the previous member's position, or starts at first_member_position
// when previous is null. The end of the archive shows up as a null result with the "no more
// members" error.
vexa *_vexa_archive_next_member(vexa *archive, vexa *previous)
{
  vexa_archive_data *tdata = data_of(archive);
  if (tdata == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  uint64_t position;
  if (previous == nullptr) {
    position = tdata->first_member_position;
  } else {
    uint64_t start = previous->member_position;
    position = start;
    if (!archive->thin_archive) {
      uint64_t size = previous->member_info ? previous->member_info->data_size : 0;
      position = start + size;
      // The position is rounded, not the size, because an inline name can put data at an odd
      // offset. Data at 71 with 5 bytes ends at 76, already even; rounding the size to 6 would
      // miss the header by one.
      position += position & 1;
      // Comes after the rounding so that one test catches a wrap from either addition.
      if (position < start) {
        vexa_set_error(VEXA_E_MALFORMED_ARCHIVE);
        return nullptr;
      }
    }
  }
  return _vexa_archive_member_at_filepos(archive, position);
}

vexa *vexa_next_archive_member(vexa *archive, vexa *previous)
{
  if (archive == nullptr || archive->format != VEXA_FORMAT_ARCHIVE || archive->direction == VEXA_DIR_WRITE) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  return archive->target->next_member(archive, previous);
}

vexa *_vexa_archive_member_at_index(vexa *archive, uint32_t index)
{
  vexa_archive_data *tdata = data_of(archive);
  // Callers are meant to stay below the map count; refuse rather than read
  // past the map when one does not.
  if (tdata == nullptr || tdata->symbol_map == nullptr || index >= tdata->symbol_map_count) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  return _vexa_archive_member_at_filepos(archive, tdata->symbol_map[index].member_position);
}

// UINT32_MAX serves both as the value that starts the walk and as the result that ends it.
// Reaching the end sets no error, while a handle without a usable map does, which is how a caller
// can tell the two apart.
uint32_t vexa_archive_next_map_entry(vexa *archive, uint32_t previous, const vexa_map_entry **entry)
{
  vexa_archive_data *tdata = archive ? data_of(archive) : nullptr;
  if (archive == nullptr || archive->format != VEXA_FORMAT_ARCHIVE || archive->direction == VEXA_DIR_WRITE ||
      tdata == nullptr || !archive->has_index || tdata->symbol_map == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return UINT32_MAX;
  }
  uint32_t index = previous == UINT32_MAX ? 0 : previous + 1;
  if (previous != UINT32_MAX && index == 0)
    return UINT32_MAX;
  if (index >= tdata->symbol_map_count)
    return UINT32_MAX;
  if (entry)
    *entry = &tdata->symbol_map[index];
  return index;
}

int _vexa_archive_member_stat(vexa *member, struct stat *record)
{
  vexa_member_data *md = member->member_info;
  if (md == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  if (md->raw_header == nullptr)
    return -1;
  const vexa_member_header *h = md->raw_header;
  std::memset(record, 0, sizeof *record);
  // Numbers are parsed from the header text, the mode in octal: "100644" is a regular file with
  // mode 0644. A field without digits gives -1, converted to the type of the record's field.
  record->st_mtime = static_cast<time_t>(field_number(h->date, sizeof h->date, 10));
  record->st_uid = static_cast<uid_t>(field_number(h->uid, sizeof h->uid, 10));
  record->st_gid = static_cast<gid_t>(field_number(h->gid, sizeof h->gid, 10));
  record->st_mode = static_cast<mode_t>(field_number(h->mode, sizeof h->mode, 8));
  // Taken from the parsed size, because the header's own field still counts an inline name.
  record->st_size = static_cast<off_t>(md->data_size);
  return 0;
}

// Recognises the magic, then loads the index and the long-name table. On failure the handle's
// format data is put back, so that the next format tried finds what was there before.
vexa_probe_cleanup _vexa_archive_probe(vexa *handle)
{
  char magic[8];
  if (!read_exact(handle, magic, 8)) {
    short_read_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  bool thin = std::memcmp(magic, kThinMagic, 8) == 0;
  if (!thin && std::memcmp(magic, kArchiveMagic, 8) != 0) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  handle->thin_archive = thin;

  void *previous = handle->format_data;
  auto *tdata = static_cast<vexa_archive_data *>(vexa_pool_zalloc(handle, sizeof(vexa_archive_data)));
  if (tdata == nullptr) {
    handle->format_data = previous;
    return nullptr;
  }
  // The first header follows the 8 magic bytes; the two readers below move this on past the index
  // and the table.
  tdata->first_member_position = 8;
  handle->format_data = tdata;

  // The order is fixed: the table is looked for where the index reader left first_member_position.
  if (!handle->target->read_archive_index(handle) || !handle->target->read_long_names(handle)) {
    short_read_error(VEXA_E_WRONG_FORMAT);
    vexa_pool_release(handle, tdata);
    handle->format_data = previous;
    return nullptr;
  }

  // When the target was just a default, the first member is opened to see whether its objects
  // belong to another one.
  if (handle->target_by_default && handle->has_index) {
    unsigned saved = handle->no_member_cache;
    // Caching is off for this one lookup, so that the member can be closed straight away without
    // the archive's cache keeping a pointer to it.
    handle->no_member_cache = 1;
    vexa *first = vexa_next_archive_member(handle, nullptr);
    handle->no_member_cache = saved;
    if (first != nullptr) {
      first->target_by_default = 0;
      bool other = vexa_recognize_format(first, VEXA_FORMAT_OBJECT) && first->target != handle->target;
      vexa_close_handle(first);
      // A mismatch is passed on in the error code alone; the probe still succeeds and the archive
      // stays usable.
      if (other)
        vexa_set_error(VEXA_E_WRONG_OBJECT_FORMAT);
    }
  }
  return _vexa_probe_cleanup_none;
}

bool _vexa_archive_prepare(vexa *handle)
{
  // Zeroed, so that the map, the long-name table and the member cache start out as absent.
  auto *tdata = static_cast<vexa_archive_data *>(vexa_pool_zalloc(handle, sizeof(vexa_archive_data)));
  if (tdata == nullptr)
    return false;
  handle->format_data = tdata;
  return true;
}

// Closes what the archive opened, nested archives first and cached members next, and then takes
// the handle itself out of the cache of an archive it belongs to.
bool _vexa_archive_teardown(vexa *handle)
{
  if (handle->format == VEXA_FORMAT_ARCHIVE && vexa_is_readable(handle)) {
    for (vexa *n = handle->nested; n != nullptr;) {
      // Fetched before the close, after which the handle can no longer be read.
      vexa *next = n->next_member;
      vexa_close_handle(n);
      n = next;
    }
    handle->nested = nullptr;
    vexa_archive_data *tdata = data_of(handle);
    if (tdata != nullptr && tdata->member_cache != nullptr) {
      // Members are collected first and closed after the visit, so that no close runs while the
      // table is being walked.
      std::vector<vexa *> members;
      ostrum_hash_visit_noresize(
          tdata->member_cache,
          [](void **slot, void *arg) {
            static_cast<std::vector<vexa *> *>(arg)->push_back(static_cast<cache_entry *>(*slot)->member);
            return 1;
          },
          &members);
      for (vexa *m : members) {
        // The cache goes away with the archive; the member must not look
        // itself up in it while closing.
        if (m->member_info != nullptr)
          m->member_info->owning_cache = nullptr;
        vexa_close_without_writing(m);
      }
      ostrum_hash_destroy(tdata->member_cache);
      tdata->member_cache = nullptr;
    }
  }
  // Runs for handles of other formats too: an object that is a cached member of an archive leaves
  // that cache here.
  _vexa_archive_unlink_from_parent(handle);
  if (handle->link_output && handle->link_slot.table != nullptr && handle->link_slot.table->release_table != nullptr)
    handle->link_slot.table->release_table(handle);
  return true;
}

// Fills the target's slot where walking members is not supported: it fails with an error code
// instead of leaving a null function to call.
vexa *_vexa_unsupported_next_member(vexa *, vexa *)
{
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}

vexa *_vexa_unsupported_member_at_index(vexa *, uint32_t)
{
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}
