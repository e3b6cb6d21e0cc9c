// Build-id styles. "uuid" takes 16 random bytes from the kernel; the digest
// styles hash the finished output through the target's checksum walk.
#include <zelk/buildid.h>

#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include <ostrum/digest.h>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a "0x" style: pairs of hex digits, '-' and ':' skipped. With
// out null only counts; answers 0 for a text that is not well formed.
size_t hex_style_bytes(const char *text, unsigned char *out) {
  size_t count = 0;
  for (const char *p = text; *p != '\0';) {
    if (*p == '-' || *p == ':') {
      ++p;
      continue;
    }
    int high = hex_digit(p[0]);
    int low = high < 0 ? -1 : hex_digit(p[1]);
    if (low < 0) return 0;
    if (out != nullptr) out[count] = static_cast<unsigned char>(high << 4 | low);
    ++count;
    p += 2;
  }
  return count;
}

// The digest styles: their names and how they hash the checksum walk's bytes.
struct digest_style {
  const char *name;
  size_t size;
  bool (*make)(vexa *handle, build_id_checksum_fn checksum, unsigned char *digest);
};

bool md5_of(vexa *handle, build_id_checksum_fn checksum, unsigned char *digest) {
  ostrum_md5_state state;
  ostrum_md5_begin(&state);
  if (!checksum(handle, ostrum_md5_update, &state)) return false;
  ostrum_md5_end(&state, digest);
  return true;
}

bool sha1_of(vexa *handle, build_id_checksum_fn checksum, unsigned char *digest) {
  ostrum_sha1_state state;
  ostrum_sha1_begin(&state);
  if (!checksum(handle, ostrum_sha1_update, &state)) return false;
  ostrum_sha1_end(&state, digest);
  return true;
}

const digest_style kDigests[] = {
    {"md5", 16, md5_of},
    {"sha1", 20, sha1_of},
};

const digest_style *digest_named(const char *style) {
  for (const digest_style &d : kDigests)
    if (std::strcmp(style, d.name) == 0) return &d;
  return nullptr;
}

bool random_bytes(unsigned char *out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool build_id_is_digest(const char *style) { return digest_named(style) != nullptr; }

size_t build_id_size(const char *style) {
  if (const digest_style *d = digest_named(style)) return d->size;
  if (std::strcmp(style, "uuid") == 0) return 16;
  if (std::strncmp(style, "0x", 2) == 0) return hex_style_bytes(style + 2, nullptr);
  return 0;
}

bool build_id_generate(vexa *handle, const char *style, build_id_checksum_fn checksum, unsigned char *buffer,
                       size_t size) {
  if (const digest_style *d = digest_named(style)) {
    unsigned char digest[20];
    if (d->size > sizeof digest || !d->make(handle, checksum, digest)) return false;
    std::memcpy(buffer, digest, size < d->size ? size : d->size);
    return true;
  }
  if (std::strcmp(style, "uuid") == 0) {
    unsigned char uuid[16];
    if (!random_bytes(uuid, sizeof uuid)) return false;
    std::memcpy(buffer, uuid, size < 16 ? size : 16);
    return true;
  }
  if (std::strncmp(style, "0x", 2) == 0) {
    if (hex_style_bytes(style + 2, nullptr) != size) return false;
    hex_style_bytes(style + 2, buffer);
    return true;
  }
  return false;
}
