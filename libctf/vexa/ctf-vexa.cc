// Opening CTF from object files, file descriptors and paths.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <ostrum/files.h>

#include "ctf-impl.h"
#include "libctf/ctf-vexa.h"
#include "vexa/elf/elf-data.h"
#include "vexa/elf/elf.h"
#include "vexa/error.h"
#include "vexa/handle.h"
#include "vexa/io.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Turns a path, a descriptor or an open VEXA handle into a ctf_archive_handle. Each opener hands
// on to a narrower one: a path becomes a descriptor, the descriptor's leading bytes choose between
// raw CTF, an archive and an object file, and the object route goes on to the .ctf section and,
// for ELF, the symbol table. Buffers are freed here until the open that uses them succeeds, then
// pass to the result. Failures return null and report a code through errp.
const char *vexa_text() { return vexa_error_text(vexa_last_error()); }

// The detailed reason reaches only the debug output; the caller gets one general code. Returning
// null lets a failing path end in a single return.
ctf_archive_handle *vexa_failure(const char *why, int *errp) {
  ctf_debug_print("ctf_vexaopen(): %s: %s\n", why, vexa_text());
  ctf_set_open_error(errp, CTF_ERR_NOT_CTF_OR_ELF);
  return nullptr;
}

void close_vexa_hook(ctf_archive_handle *arc) {
  if (vexa *vfile = ctf_arc_vexa_of(arc))
    if (!vexa_close_handle(vfile)) ctf_debug_print("Cannot close VEXA: %s\n", vexa_text());
}

}  // namespace

// The buffer behind ctfsect stays the caller's to free when this returns null; the symbol buffer
// is managed here.
ctf_archive_handle *ctf_vexaopen_with_section(vexa *vfile, const ctf_section_ref *ctfsect, int *errp) {
  ctf_debug_init();
  // This test must come before elf_tdata, whose data exists only for ELF handles.
  if (vfile->target->file_flavour != VEXA_FLAVOUR_ELF) return ctf_internal_open(ctfsect, nullptr, nullptr, errp);
  elf_file_data *tdata = elf_tdata(vfile);
  elf_section_header &symtab = tdata->symtab_hdr;
  if (symtab.sh_entsize == 0) return ctf_internal_open(ctfsect, nullptr, nullptr, errp);
  uint64_t size = symtab.sh_size, file_size = vexa_file_size(vfile);
  // Written as a subtraction because offset plus size could wrap. The first test keeps the
  // subtraction from going below zero: in a file of 1000 bytes, a table of 200 may start at 800
  // but not at 801.
  if (size > file_size || symtab.sh_offset > file_size - size) return vexa_failure("Cannot read symbol table", errp);
  // An empty table still asks for one byte, since malloc(0) may return null and would look like a
  // failure.
  auto *symbols = static_cast<unsigned char *>(std::malloc(size ? size : 1));
  if (!symbols) return vexa_failure("Cannot malloc symbol table", errp);
  if (vexa_file_seek(vfile, static_cast<int64_t>(symtab.sh_offset), SEEK_SET) != 0 ||
      vexa_file_read(symbols, static_cast<int64_t>(size), vfile) != static_cast<int64_t>(size)) {
    std::free(symbols);
    return vexa_failure("Cannot read symbol table", errp);
  }
  const char *strings = nullptr;
  uint64_t strings_size = 0;
  // sh_link comes from the file, so it is bounded before it is used as an index. With no usable
  // link, strings stays null and the CTF is opened without symbols.
  if (tdata->section_headers && symtab.sh_link < tdata->section_count && tdata->section_headers[symtab.sh_link]) {
    elf_section_header *sh = tdata->section_headers[symtab.sh_link];
    strings = reinterpret_cast<const char *>(sh->contents);
    if (!strings) strings = vexa_elf_load_strtab_section(vfile, symtab.sh_link);
    if (!strings) {
      std::free(symbols);
      return vexa_failure("Cannot read string table", errp);
    }
    strings_size = sh->sh_size;
  }
  ctf_archive_handle *arc;
  if (strings) {
    // An ELF symbol takes 16 bytes in the 32-bit class and 24 in the 64-bit one. Any other entry
    // size is an error here, not a reason to go on without symbols.
    size_t want = tdata->header.e_ident[EI_CLASS] == ELFCLASS32 ? 16 : 24;
    if (symtab.sh_entsize != want) {
      std::free(symbols);
      ctf_set_open_error(errp, CTF_ERR_SYM_ENTSIZE);
      return nullptr;
    }
    if (vfile->target->data_endian == VEXA_ENDIAN_BIG) ctf_swap_elf_symbols(symbols, size, want);
    ctf_section_ref str{".strtab", strings, static_cast<size_t>(strings_size), 1};
    ctf_section_ref sym{".symtab", symbols, static_cast<size_t>(size), want};
    arc = ctf_internal_open(ctfsect, &sym, &str, errp);
  } else {
    arc = ctf_internal_open(ctfsect, nullptr, nullptr, errp);
  }
  if (!arc) {
    std::free(symbols);
    return nullptr;
  }
  // Reached with or without a string table, so the buffer passes to the handle even when the open
  // did not use it.
  ctf_arc_set_owned_symbols(arc, symbols);
  return arc;
}

// The handle vfile is not closed here on success or failure; that stays with the caller.
ctf_archive_handle *ctf_vexaopen(vexa *vfile, int *errp) {
  ctf_debug_init();
  vexa_section *sec = vexa_find_section_named(vfile, ".ctf");
  if (!sec) {
    ctf_set_open_error(errp, CTF_ERR_NO_CTF_DATA);
    return nullptr;
  }
  uint8_t *buf = nullptr;
  if (!vexa_fetch_full_contents_alloc(vfile, sec, &buf)) {
    ctf_debug_print("ctf_vexaopen(): cannot malloc CTF section: %s\n", vexa_text());
    ctf_set_open_error(errp, CTF_ERR_NOT_CTF_OR_ELF);
    return nullptr;
  }
  ctf_section_ref sect{".ctf", buf, static_cast<size_t>(sec->size), 1};
  ctf_archive_handle *arc = ctf_vexaopen_with_section(vfile, &sect, errp);
  if (!arc) {
    std::free(buf);
    return nullptr;
  }
  ctf_arc_set_owned_section(arc, buf);
  return arc;
}

// The caller keeps fd: no path here closes it.
ctf_archive_handle *ctf_open_fd(int fd, const char *path, const char *target, int *errp) {
  ctf_debug_init();
  const char *shown = path ? path : "(unknown file)";
  struct stat st;
  if (fstat(fd, &st) < 0) {
    ctf_set_open_error(errp, errno);
    return nullptr;
  }
  unsigned char head[8];
  int64_t got = ctf_read_at(fd, head, 8, 0);
  if (got < 0) {
    ctf_set_open_error(errp, errno);
    return nullptr;
  }
  // An empty file sets no errno, so it needs a code of its own.
  if (got == 0) {
    ctf_set_open_error(errp, CTF_ERR_NOT_CTF_OR_ELF);
    return nullptr;
  }
  // Bytes F2 DF give 0xdff2 and DF F2 give 0xf2df, so CTF of either byte order is accepted.
  uint16_t magic = static_cast<uint16_t>(head[0] | head[1] << 8);
  if (got >= 4 && (magic == 0xdff2 || magic == 0xf2df)) {
    size_t size = static_cast<size_t>(st.st_size);
    auto *buf = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (!buf) {
      ctf_set_open_error(errp, ENOMEM);
      return nullptr;
    }
    int64_t all = ctf_read_at(fd, buf, size, 0);
    if (all < 0) {
      std::free(buf);
      ctf_set_open_error(errp, errno);
      return nullptr;
    }
    // Passes the count really read, which may be below st_size if the file shrank meanwhile.
    ctf_file *fp = ctf_open_buffers(buf, static_cast<size_t>(all), nullptr, 0, 0, nullptr, 0, errp);
    if (!fp) {
      std::free(buf);
      return nullptr;
    }
    ctf_take_buffer(fp, buf, static_cast<size_t>(all));
    return ctf_arc_new_handle(0, nullptr, fp, nullptr, nullptr, errp);
  }
  uint64_t word;
  std::memcpy(&word, head, 8);
  if (got == 8 && word == CTF_ARCHIVE_MAGIC) {
    // Read from the descriptor already open: the name may lead elsewhere by now.
    unsigned char *raw = ctf_arc_read_fd(fd, shown, errp);
    if (!raw) return nullptr;
    return ctf_arc_new_handle(1, raw, nullptr, nullptr, nullptr, errp);
  }
  // Closing a stream closes its descriptor, so the stream gets a duplicate. The two still share
  // one file offset.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    ctf_set_open_error(errp, errno);
    return nullptr;
  }
  // A read-only stream on the duplicate, whatever mode the caller opened with.
  FILE *stream = fdopen(copy, "rb");
  if (!stream) {
    // Saved first because close may change errno.
    int e = errno;
    close(copy);
    ctf_debug_print("Cannot open VEXA from %s: %s\n", shown, std::strerror(e));
    ctf_set_open_error(errp, CTF_ERR_NOT_CTF_OR_ELF);
    return nullptr;
  }
  vexa *vfile = vexa_open_stream_for_read(shown, target, stream);
  if (!vfile) {
    std::fclose(stream);
    ctf_debug_print("Cannot open VEXA from %s: %s\n", shown, vexa_text());
    ctf_set_open_error(errp, CTF_ERR_NOT_CTF_OR_ELF);
    return nullptr;
  }
  vexa_cache_mark_closable(vfile);
  if (!vexa_recognize_format(vfile, VEXA_FORMAT_OBJECT)) {
    // Kept before the handle is closed, which could replace the last error.
    vexa_error_code code = vexa_last_error();
    ctf_debug_print("VEXA format problem in %s: %s\n", shown, vexa_text());
    vexa_close_handle(vfile);
    ctf_set_open_error(errp, code == VEXA_E_AMBIGUOUS ? CTF_ERR_AMBIGUOUS_TARGET : CTF_ERR_NOT_CTF_OR_ELF);
    return nullptr;
  }
  ctf_archive_handle *arc = ctf_vexaopen(vfile, errp);
  if (!arc) {
    if (!vexa_close_handle(vfile)) ctf_debug_print("Cannot close VEXA: %s\n", vexa_text());
    return nullptr;
  }
  // From here the hook closes vfile along with arc; the failure paths above close it directly.
  ctf_arc_set_close_hook(arc, close_vexa_hook, vfile);
  return arc;
}

ctf_archive_handle *ctf_open_path_target(const char *path, const char *target, int *errp) {
  // Only an ordinary file: a FIFO would hold the open, a device read without end.
  int fd = ostrum_open_ordinary(path, nullptr);
  if (fd < 0) {
    ctf_set_open_error(errp, errno);
    return nullptr;
  }
  ctf_archive_handle *arc = ctf_open_fd(fd, path, target, errp);
  // Right after success too, as the object route holds its own duplicate and raw CTF is already in
  // memory.
  close(fd);
  return arc;
}

ctf_archive_handle *ctf_open_path(const char *path, int *errp) { return ctf_open_path_target(path, nullptr, errp); }
