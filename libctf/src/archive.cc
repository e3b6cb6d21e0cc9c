// CTF archives: writing, reading and checking them, and the handle that
// covers an archive and a lone dict alike.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ostrum/files.h>
#include <ostrum/outputs.h>

#include "ctf-impl.h"

// A handle has one of two shapes, chosen by is_archive: an image in raw and raw_size, or a single
// open dict in `dict`. The fields of the other shape stay zero, so code must test is_archive
// before using either.
struct ctf_archive_handle {
  int32_t is_archive;
  ctf_file *dict;
  const unsigned char *raw;
  size_t raw_size;
  // Set by ctf_arc_new_handle alone. Handles made by ctf_internal_open point into the caller's
  // section and must leave it unfreed.
  bool raw_owned;
  ctf_section_ref symsect;
  ctf_section_ref strsect;
  int32_t owns_symbols;
  void *owned_symbols;
  // Separate from raw: closing frees this pointer whichever shape the handle has, so it must never
  // be the same block as an owned raw.
  void *owned_section;
  vexa *vfile;
  void (*close_hook)(ctf_archive_handle *);
};

namespace {

// Copies through memcpy because a dict offset read from an image need not be a multiple of 8. The
// value is in this machine's byte order, as put64 writes it.
uint64_t get64(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void put64(unsigned char *p, uint64_t v) { std::memcpy(p, &v, 8); }

const char *err_text(int code) { return code >= 1000 ? ctf_error_text(code) : std::strerror(code); }

// A checked view of an archive image.
struct arc_view {
  const unsigned char *raw;
  size_t size;
  // Both offsets count from the start of the image, while the offsets in the member table count
  // from these two.
  uint64_t count, names_off, dicts_off;
  int model;
};

// Reads the 40-byte header: a first word, then model at 8, count at 16, names offset at 24 and
// dicts offset at 32. The first word is not tested here, since in images from ctf_arc_open it
// holds the size. The later subtractions from `size` rely on the bounds set here.
int check_archive(const unsigned char *raw, size_t size, arc_view *v) {
  if (size < 8) return CTF_ERR_NOT_CTF_OR_ELF;
  if (size < 40) return CTF_ERR_CORRUPT;
  v->raw = raw;
  v->size = size;
  v->model = static_cast<int>(get64(raw + 8));
  v->count = get64(raw + 16);
  v->names_off = get64(raw + 24);
  v->dicts_off = get64(raw + 32);
  // Dividing the room left avoids the overflow that 16 * count could have: an image of 104 bytes
  // has room for (104 - 40) / 16 = 4 members.
  if (v->count > (size - 40) / 16 || v->names_off > size || v->dicts_off > size) return CTF_ERR_CORRUPT;
  return 0;
}

// Member i's name and dict bytes, checked against the image.
int member_at(const arc_view &v, uint64_t i, const char **name, uint64_t *dict_off, uint64_t *dict_len) {
  // Needs i < v.count; the check of the count then keeps this 16-byte entry inside the image.
  const unsigned char *m = v.raw + 40 + 16 * i;
  uint64_t name_off = get64(m), doff = get64(m + 8);
  // Written as a subtraction because names_off + name_off could wrap; names_off <= size is already
  // known, so the difference cannot.
  if (name_off >= v.size - v.names_off) return CTF_ERR_CORRUPT;
  const char *n = reinterpret_cast<const char *>(v.raw + v.names_off + name_off);
  // The terminator must lie inside the image, or the strcmp in open_by_name would read past its
  // end.
  if (!std::memchr(n, '\0', v.size - v.names_off - name_off)) return CTF_ERR_CORRUPT;
  if (doff > v.size - v.dicts_off || v.size - v.dicts_off - doff < 8) return CTF_ERR_CORRUPT;
  uint64_t pos = v.dicts_off + doff;
  // The stored length counts its own eight bytes: 108 means a dict of 100 bytes that starts at pos
  // + 8. A value below 8 would make the subtraction below wrap.
  uint64_t len = get64(v.raw + pos);
  if (len < 8 || len > v.size - pos) return CTF_ERR_CORRUPT;
  *name = n;
  *dict_off = pos + 8;
  *dict_len = len - 8;
  return 0;
}

ctf_file *open_member(const arc_view &v, uint64_t dict_off, uint64_t dict_len, const ctf_section_ref *symsect,
                      const ctf_section_ref *strsect, int *errp) {
  // Taking off the length word and the base gives back the offset as the member table stores it.
  ctf_debug_print("ctf_arc_open_by_offset(%" PRIu32 "): opening\n", static_cast<uint32_t>(dict_off - 8 - v.dicts_off));
  ctf_section_ref sect{".ctf", v.raw + dict_off, static_cast<size_t>(dict_len), 1};
  ctf_file *fp = ctf_open_sections(&sect, symsect, strsect, errp);
  // A refused data model does not fail the open; the caller gets the dict with EINVAL recorded in
  // it.
  if (fp && ctf_set_data_model(fp, v.model) < 0) ctf_set_error(fp, EINVAL);
  return fp;
}

// Binary search by name, which works only because the writer sorts the member table in strcmp
// order. Entries are checked as the search reaches them, so a damaged entry elsewhere goes
// unnoticed.
ctf_file *open_by_name(const unsigned char *raw, size_t size, const ctf_section_ref *symsect,
                       const ctf_section_ref *strsect, const char *name, int *errp) {
  if (!name) name = ".ctf";
  ctf_debug_print("ctf_arc_open_by_name(%s): opening\n", name);
  arc_view v;
  if (int err = check_archive(raw, size, &v)) return ctf_set_open_error(errp, err);
  uint64_t lo = 0, hi = v.count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    const char *mname;
    uint64_t off, len;
    if (int err = member_at(v, mid, &mname, &off, &len)) return ctf_set_open_error(errp, err);
    int c = std::strcmp(name, mname);
    if (c == 0) return open_member(v, off, len, symsect, strsect, errp);
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return ctf_set_open_error(errp, CTF_ERR_ARCHIVE_NAME);
}

// Length of a raw image from the first word that ctf_arc_open stored there.
size_t stored_size(const unsigned char *raw) {
  // 0 means that the magic is still in place and the length is unknown; ctf_arc_open_by_name turns
  // that into EINVAL.
  uint64_t first = get64(raw);
  return first == CTF_ARCHIVE_MAGIC ? 0 : static_cast<size_t>(first);
}

ctf_archive_handle *new_handle(int is_archive, const unsigned char *raw, size_t raw_size, ctf_file *fp,
                               const ctf_section_ref *symsect, const ctf_section_ref *strsect, int *errp) {
  // Zeroed memory matters: a null sr_name stands for a missing section, and ctf_close_archive
  // tests or frees the remaining pointers as they are.
  auto *arc = static_cast<ctf_archive_handle *>(std::calloc(1, sizeof(ctf_archive_handle)));
  if (!arc) {
    if (is_archive)
      ctf_arc_free_raw(const_cast<unsigned char *>(raw));
    else
      ctf_file_close(fp);
    ctf_set_open_error(errp, errno ? errno : ENOMEM);
    return nullptr;
  }
  arc->is_archive = is_archive;
  if (is_archive) {
    arc->raw = raw;
    arc->raw_size = raw_size;
  } else {
    arc->dict = fp;
  }
  if (symsect) arc->symsect = *symsect;
  if (strsect) arc->strsect = *strsect;
  return arc;
}

}  // namespace

// Takes an offset as stored in the member table, relative to the dicts area. It makes the same
// length checks as member_at but needs no name.
ctf_file *ctf_arc_open_member_by_offset(const unsigned char *raw, size_t raw_size, uint64_t dict_offset,
                                        const ctf_section_ref *symsect, const ctf_section_ref *strsect, int *errp) {
  arc_view v;
  if (int err = check_archive(raw, raw_size, &v)) return ctf_set_open_error(errp, err);
  if (dict_offset > v.size - v.dicts_off || v.size - v.dicts_off - dict_offset < 8)
    return ctf_set_open_error(errp, CTF_ERR_CORRUPT);
  uint64_t pos = v.dicts_off + dict_offset, len = get64(raw + pos);
  if (len < 8 || len > v.size - pos) return ctf_set_open_error(errp, CTF_ERR_CORRUPT);
  return open_member(v, pos + 8, len - 8, symsect, strsect, errp);
}

int ctf_arc_write_to_fd(int fd, ctf_file **dicts, size_t count, const char **names, size_t threshold) {
  ctf_debug_init();
  // The header and the member table together: three members give 40 + 16 * 3 = 88 bytes.
  uint64_t headersz = 40 + 16 * static_cast<uint64_t>(count);
  ctf_debug_print("Writing CTF archive with %" PRIu32 " files\n", static_cast<uint32_t>(count));
  ctf_debug_print("headersz is %" PRIu32 "\n", static_cast<uint32_t>(headersz));
  auto fail_errno = [&](const char *msg) {
    int e = errno;
    ctf_debug_print(msg, err_text(e));
    return e;
  };
  // Writing the last byte of the header area leaves the descriptor at headersz, where the first
  // dict goes. The header itself is written at the very end, once the offsets are known.
  if (lseek(fd, static_cast<off_t>(headersz - 1), SEEK_SET) < 0 || ctf_write_all(fd, "", 1) != 0)
    return fail_errno("ctf_arc_write(): cannot extend file while writing: %s\n");
  std::vector<unsigned char> header(headersz, 0);
  put64(&header[0], CTF_ARCHIVE_MAGIC);
  put64(&header[16], count);
  put64(&header[32], headersz);
  // One model serves the whole archive and comes from the first dict alone, so the dicts should
  // agree on it.
  if (count > 0) put64(&header[8], static_cast<uint64_t>(ctf_data_model_code(dicts[0])));
  else put64(&header[8], CTF_MODEL_ILP32);
  std::string namebuf;
  struct member {
    uint64_t name_off, dict_off;
  };
  std::vector<member> members(count);
  for (size_t i = 0; i < count; ++i) {
    // Kept as an offset, not a pointer, because namebuf may move its characters as it grows.
    members[i].name_off = namebuf.size();
    namebuf.append(names[i]);
    namebuf.push_back('\0');
    // Must come before data_size is read below, so that the size and the bytes written include
    // pending changes.
    int rc = ctf_update(dicts[i]);
    off_t start = rc < 0 ? -1 : lseek(fd, 0, SEEK_CUR);
    int err = 0;
    if (rc < 0) {
      // A dict's failure is read from the dict, a failed seek or write from errno; both end up in
      // err, where the split at 1000 tells them apart.
      err = ctf_last_error(dicts[i]);
    } else if (start < 0 || ctf_write_all(fd, "\0\0\0\0\0\0\0\0", 8) != 0) {
      err = errno;
    } else {
      int wrc = dicts[i]->data_size > threshold ? ctf_write_compressed(dicts[i], fd) : ctf_write_fd(dicts[i], fd);
      if (wrc < 0) err = ctf_last_error(dicts[i]);
    }
    off_t end = err ? -1 : lseek(fd, 0, SEEK_CUR);
    if (!err && end < 0) err = errno;
    if (!err) {
      unsigned char len[8];
      put64(len, static_cast<uint64_t>(end - start));
      // Rounds up to a multiple of 8. With start 88 and 100 bytes of dict, end is 196, the stored
      // length 108 and next 200, so four zero bytes follow.
      off_t next = (end + 7) & ~static_cast<off_t>(7);
      // The length is known only after the dict is written, so this goes back over the placeholder
      // and then returns to the end.
      if (lseek(fd, start, SEEK_SET) < 0 || ctf_write_all(fd, len, 8) != 0 || lseek(fd, end, SEEK_SET) < 0)
        err = errno;
      // The gap to the next multiple of 8 is written as zeros.
      else if (next > end && ctf_write_all(fd, "\0\0\0\0\0\0\0", static_cast<size_t>(next - end)) != 0)
        err = errno;
    }
    if (err) {
      if (err < 1000) {
        ctf_debug_print("ctf_arc_write(): Cannot determine file position while writing to archive: %s",
                        err_text(err));
      } else {
        ctf_debug_print("ctf_arc_write(): Cannot write CTF file to archive: %s\n", err_text(err));
      }
      errno = err;
      return err;
    }
    // Relative to headersz, which the header gives as the dicts offset; the first dict written
    // therefore has offset 0.
    members[i].dict_off = static_cast<uint64_t>(start) - headersz;
  }
  // Puts the table in the strcmp order that open_by_name searches by. Only the table is sorted:
  // the dicts stay in the order given, and each entry carries its own offsets.
  ctf_sort_with_arg(
      members.data(), count, sizeof(member),
      [](const void *a, const void *b, void *arg) {
        auto *nb = static_cast<std::string *>(arg);
        return std::strcmp(nb->c_str() + static_cast<const member *>(a)->name_off,
                           nb->c_str() + static_cast<const member *>(b)->name_off);
      },
      &namebuf);
  for (size_t i = 0; i < count; ++i) {
    put64(&header[40 + 16 * i], members[i].name_off);
    put64(&header[40 + 16 * i + 8], members[i].dict_off);
  }
  // The names follow the padding of the last dict, or the header directly when there are no dicts.
  off_t names_off = lseek(fd, 0, SEEK_CUR);
  if (names_off < 0) return fail_errno("ctf_arc_write(): Cannot get current file position in archive: %s\n");
  put64(&header[24], static_cast<uint64_t>(names_off));
  if (ctf_write_all(fd, namebuf.data(), namebuf.size()) != 0)
    return fail_errno("ctf_arc_write(): Cannot write name table to archive: %s\n");
  if (lseek(fd, 0, SEEK_SET) < 0) {
    int e = errno;
    ctf_debug_print("arc_mmap_writeout(): Cannot seek while writing header to %s: %s\n", "archive", err_text(e));
    return e;
  }
  if (ctf_write_all(fd, header.data(), header.size()) != 0) {
    int e = errno;
    ctf_debug_print("arc_mmap_writeout(): Cannot write header to %s: %s\n", "archive", err_text(e));
    return e;
  }
  return 0;
}

int ctf_arc_write(const char *path, ctf_file **dicts, size_t count, const char **names, size_t threshold) {
  ctf_debug_init();
  // The suite's output way: a new file made exclusively beside the target, written and
  // set up through its descriptor, moved over the name itself (a link there is replaced,
  // not followed) as a fresh file of the running user; a failure keeps the old file and
  // removes the temporary through its folder.
  ostrum_output_file out;
  if (!ostrum_output_open(&out, path)) {
    int e = errno;
    ctf_debug_print("ctf_arc_write(): cannot create %s: %s\n", path, err_text(e));
    return e;
  }
  int rc = ctf_arc_write_to_fd(fileno(out.stream), dicts, count, names, threshold);
  if (rc != 0) {
    // `false` drops the temporary and leaves an existing file at `path` as it was.
    ostrum_output_close(&out, false);
    return rc;
  }
  if (!ostrum_output_close(&out, true)) {
    int e = errno;
    ctf_debug_print("ctf_arc_write(): Cannot close after writing to archive: %s\n", err_text(e));
    return e;
  }
  return 0;
}

// Reads the whole file from offset 0 into a malloc'd buffer that the caller owns. The descriptor
// stays open and is the caller's to close.
unsigned char *ctf_arc_read_fd(int fd, const char *path, int *errp) {
  auto failed = [&](const char *msg, int code) -> unsigned char * {
    ctf_debug_print(msg, path, err_text(code));
    ctf_set_open_error(errp, code);
    return nullptr;
  };
  struct stat st;
  if (fstat(fd, &st) < 0) return failed("ctf_arc_open(): cannot stat %s: %s\n", errno);
  size_t size = static_cast<size_t>(st.st_size);
  if (size < 8) return failed("ctf_arc_open(): Invalid magic number in %s: %s\n", CTF_ERR_NOT_CTF_OR_ELF);
  auto *buf = static_cast<unsigned char *>(std::malloc(size));
  if (!buf) return failed("ctf_arc_open(): Cannot read in %s: %s\n", ENOMEM);
  int64_t got = ctf_read_at(fd, buf, size, 0);
  if (got < 0 || static_cast<size_t>(got) != size) {
    // A read that ends early leaves no errno to report, so it is given as EIO.
    int e = got < 0 ? errno : EIO;
    std::free(buf);
    return failed("ctf_arc_open(): Cannot read in %s: %s\n", e);
  }
  if (get64(buf) != CTF_ARCHIVE_MAGIC) {
    std::free(buf);
    errno = CTF_ERR_NOT_CTF_OR_ELF;
    return failed("ctf_arc_open(): Invalid magic number in %s: %s\n", CTF_ERR_NOT_CTF_OR_ELF);
  }
  // Done once the magic has been checked: from here on the pointer alone is enough to find the
  // length, which stored_size reads back. For a file of 4096 bytes the first word becomes 4096.
  put64(buf, size);
  return buf;
}

unsigned char *ctf_arc_open(const char *path, int *errp) {
  ctf_debug_init();
  // Only an ordinary file: a FIFO would hold the open, a device read without end.
  int fd = ostrum_open_ordinary(path, nullptr);
  if (fd < 0) {
    int e = errno;
    ctf_debug_print("ctf_arc_open(): cannot open %s: %s\n", path, err_text(e));
    ctf_set_open_error(errp, e);
    return nullptr;
  }
  unsigned char *raw = ctf_arc_read_fd(fd, path, errp);
  close(fd);
  return raw;
}

void ctf_arc_free_raw(unsigned char *raw) { std::free(raw); }

ctf_file *ctf_arc_open_by_name(const unsigned char *raw, const ctf_section_ref *symsect,
                               const ctf_section_ref *strsect, const char *name, int *errp) {
  size_t size = stored_size(raw);
  // An image still carrying its magic does not say how long it is.
  if (size == 0) return ctf_set_open_error(errp, EINVAL);
  return open_by_name(raw, size, symsect, strsect, name, errp);
}

ctf_archive_handle *ctf_arc_new_handle(int is_archive, const unsigned char *raw, ctf_file *fp,
                                       const ctf_section_ref *symsect, const ctf_section_ref *strsect, int *errp) {
  ctf_archive_handle *arc = new_handle(is_archive, raw, is_archive ? stored_size(raw) : 0, fp, symsect, strsect, errp);
  // Without this the image would leak when the handle is closed.
  if (arc && is_archive) arc->raw_owned = true;
  return arc;
}

ctf_archive_handle *ctf_internal_open(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect,
                                      const ctf_section_ref *strsect, int *errp) {
  ctf_debug_init();
  auto *data = static_cast<const unsigned char *>(ctfsect->sr_data);
  // Null data or a section of eight bytes or less goes to the dict opener, which keeps get64
  // within the section.
  if (data && ctfsect->sr_size > 8 && get64(data) == CTF_ARCHIVE_MAGIC)
    return new_handle(1, data, ctfsect->sr_size, nullptr, symsect, strsect, errp);
  int err = 0;
  ctf_file *fp = ctf_open_sections(ctfsect, symsect, strsect, &err);
  if (!fp) {
    ctf_debug_print("ctf_internal_open(): cannot open CTF: %s\n", ctf_error_text(err));
    ctf_set_open_error(errp, err);
    return nullptr;
  }
  return new_handle(0, nullptr, 0, fp, symsect, strsect, errp);
}

ctf_file *ctf_arc_member_open_with_sections(ctf_archive_handle *arc, const ctf_section_ref *symsect,
                                            const ctf_section_ref *strsect, const char *name, int *errp) {
  if (arc->is_archive) {
    ctf_file *fp = open_by_name(arc->raw, arc->raw_size, symsect, strsect, name, errp);
    // Lets the dict find its archive. The handle is not counted as in use, so it must outlive the
    // dict.
    if (fp) fp->archive = arc;
    return fp;
  }
  if (name && std::strcmp(name, ".ctf") != 0) return ctf_set_open_error(errp, CTF_ERR_ARCHIVE_NAME);
  // Every open of a lone dict returns the same object, so the raised count is what keeps it alive
  // after one of its users closes it.
  arc->dict->ref_count++;
  arc->dict->archive = arc;
  return arc->dict;
}

ctf_file *ctf_arc_member_open(ctf_archive_handle *arc, const char *name, int *errp) {
  const ctf_section_ref *sym = arc->symsect.sr_name ? &arc->symsect : nullptr;
  const ctf_section_ref *str = arc->strsect.sr_name ? &arc->strsect : nullptr;
  return ctf_arc_member_open_with_sections(arc, sym, str, name, errp);
}

int ctf_arc_for_each_dict(ctf_archive_handle *arc, ctf_archive_dict_fn fn, void *arg) {
  if (!arc->is_archive) return fn(arc->dict, ".ctf", arg);
  arc_view v;
  if (int err = check_archive(arc->raw, arc->raw_size, &v)) return err;
  const ctf_section_ref *sym = arc->symsect.sr_name ? &arc->symsect : nullptr;
  const ctf_section_ref *str = arc->strsect.sr_name ? &arc->strsect : nullptr;
  for (uint64_t i = 0; i < v.count; ++i) {
    const char *name;
    uint64_t off, len;
    if (int err = member_at(v, i, &name, &off, &len)) return err;
    int err = 0;
    ctf_file *fp = open_member(v, off, len, sym, str, &err);
    // The inner err is returned here, the code from the failed open; members already visited stay
    // visited.
    if (!fp) return err;
    fp->archive = arc;
    int rc = fn(fp, name, arg);
    // The dict is closed as soon as fn returns, so fn must not keep the pointer unless it holds a
    // reference of its own.
    ctf_file_close(fp);
    if (rc) return rc;
  }
  return 0;
}

int ctf_arc_for_each_raw(ctf_archive_handle *arc, ctf_archive_raw_fn fn, void *arg) {
  if (!arc->is_archive) return -EINVAL;
  arc_view v;
  if (int err = check_archive(arc->raw, arc->raw_size, &v)) return err;
  for (uint64_t i = 0; i < v.count; ++i) {
    const char *name;
    uint64_t off, len;
    if (int err = member_at(v, i, &name, &off, &len)) return err;
    // No copy is made: the name and bytes lie in the handle's image and are gone once an owned
    // image is freed.
    if (int rc = fn(name, arc->raw + off, static_cast<size_t>(len), arg)) return rc;
  }
  return 0;
}

// Accepts null. Closing a lone dict gives up only the handle's own reference, so a dict still open
// elsewhere survives, though its archive pointer then leads nowhere.
void ctf_close_archive(ctf_archive_handle *arc) {
  if (!arc) return;
  if (arc->is_archive) {
    if (arc->raw_owned) std::free(const_cast<unsigned char *>(arc->raw));
  } else {
    ctf_file_close(arc->dict);
  }
  std::free(arc->owned_symbols);
  std::free(arc->owned_section);
  // Runs while the handle still exists, as the hook needs it to reach vfile, but after the owned
  // bytes are freed; the hook must not use those.
  if (arc->close_hook) arc->close_hook(arc);
  std::free(arc);
}

int ctf_archive_is_archive(const ctf_archive_handle *arc) { return arc->is_archive; }

void ctf_arc_set_owned_section(ctf_archive_handle *arc, void *section_bytes) { arc->owned_section = section_bytes; }

void ctf_arc_set_owned_symbols(ctf_archive_handle *arc, void *symbol_bytes) {
  arc->owned_symbols = symbol_bytes;
  arc->owns_symbols = symbol_bytes != nullptr;
}

void ctf_arc_set_close_hook(ctf_archive_handle *arc, void (*hook)(ctf_archive_handle *), vexa *vfile) {
  arc->close_hook = hook;
  arc->vfile = vfile;
}

vexa *ctf_arc_vexa_of(const ctf_archive_handle *arc) { return arc->vfile; }

// Opens an archive file as a handle that owns the image.
ctf_archive_handle *ctf_arc_open_handle(const char *path, int *errp) {
  unsigned char *raw = ctf_arc_open(path, errp);
  if (!raw) return nullptr;
  // Needs no clean-up of raw on failure, because making the handle frees the image if it cannot
  // succeed.
  return ctf_arc_new_handle(1, raw, nullptr, nullptr, nullptr, errp);
}
