// The text of a dict, part by part and item by item.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctf-impl.h"

// Lists one part of a dict as text items, handed out one per call of ctf_dump_next. The first
// call, with a null state, builds the items for the whole part, and later calls step through them,
// so later changes to the dict do not show. The caller passes the same state and part back until
// null comes out. At the end of the list the dict's error is 0, while a failure leaves it nonzero.
// Types and variables share one formatter that follows the chain of references.
struct ctf_dump_state {
  ctf_dump_part part;
  ctf_file *fp;
  size_t next;
  std::vector<std::string> items;
};

namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns an empty string when vasprintf fails.
std::string format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *out = nullptr;
  int n = vasprintf(&out, fmt, ap);
  va_end(ap);
  if (n < 0) return {};
  std::string s(out, static_cast<size_t>(n));
  std::free(out);
  return s;
}

// Keeps the low 32 bits for printing, so a result of -1 shows as 0xffffffff.
uint32_t lo32(int64_t v) { return static_cast<uint32_t>(v); }

// The ok flag separates a failure from a type whose text is empty; format_type prints the latter
// as (nameless).
std::string type_text(ctf_file *fp, ctf_id_t type, bool *ok) {
  char *t = ctf_type_text(fp, type);
  *ok = t != nullptr;
  std::string s = t ? t : "";
  std::free(t);
  return s;
}

// One type and the chain of types it refers to.
bool format_type(ctf_file *fp, ctf_id_t type, int root, std::string *out) {
  // Braces mark a type that is not a root type. The flag of the starting type applies to the whole
  // chain.
  const char *lead = root ? "" : "{", *trail = root ? "" : "}";
  for (int depth = 0; depth < CTF_MAX_DEPTH; ++depth) {
    bool ok;
    std::string decl = type_text(fp, type, &ok);
    if (!ok) {
      // A type that cannot be represented ends the line without failing, so the rest of the part
      // is still listed.
      if (type == 0 || fp->error == CTF_ERR_NONREPRESENTABLE) {
        *out += " (type not represented in CTF)";
        return true;
      }
      return false;
    }
    ctf_encoding_info enc;
    int kind = ctf_kind_of(fp, type);
    // The plain kind of a slice is that of the type beneath it, so the raw kind is needed to
    // recognise one. The encoding is fetched last and read below just when all the tests held.
    bool slice = ctf_raw_kind_of(fp, type) == CTF_KIND_SLICE &&
                 (kind == CTF_KIND_INTEGER || kind == CTF_KIND_FLOAT || kind == CTF_KIND_ENUM) &&
                 ctf_encoding_of(fp, type, &enc) == 0;
    // A const int with id 2 over a four-byte int with id 1 comes out as 2: const int (size 0x4) ->
    // 1: int (size 0x4).
    if (slice)
      *out += format(" %s%" PRIx32 ": [slice 0x%x:0x%x]%s", lead, type, enc.enc_offset, enc.enc_bits, trail);
    else
      *out += format(" %s%" PRIx32 ": %s (size 0x%" PRIx32 ")%s", lead, type, decl.empty() ? "(nameless)" : decl.c_str(),
                     lo32(ctf_size_of(fp, type)), trail);
    ctf_id_t ref = ctf_reference_of(fp, type);
    if (ref == CTF_ERR) {
      // Reaching a type that refers to nothing is the normal end of the chain, so the error is
      // cleared before reporting success.
      if (fp->error == CTF_ERR_NOT_REF) {
        fp->error = 0;
        return true;
      }
      return false;
    }
    *out += " ->";
    type = ref;
  }
  // Reached when the chain is still going after CTF_MAX_DEPTH steps, as it would be if it looped.
  ctf_set_error(fp, CTF_ERR_CORRUPT);
  return false;
}

bool dump_header(ctf_file *fp, std::vector<std::string> &items) {
  const ctf_header_t *h = fp->header;
  items.push_back(format("Magic number: %x\n", h->cth_magic));
  static const char *const names[] = {nullptr, "CTF_VERSION_1",
                                      "CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries)",
                                      "CTF_VERSION_2", "CTF_VERSION_3"};
  // The range check comes first because entry 0 is null and must not reach the %s.
  const char *vname = h->cth_version >= 1 && h->cth_version <= 4 ? names[h->cth_version] : "(not a valid version)";
  items.push_back(format("Version: %i (%s)\n", h->cth_version, vname));
  if (fp->open_flags)
    items.push_back(format("Flags: 0x%x (%s)", fp->open_flags, (fp->open_flags & CTF_F_COMPRESS) ? "CTF_F_COMPRESS" : ""));
  const std::pair<const char *, uint32_t> named[] = {{"Parent label", h->cth_parent_label},
                                                     {"Parent name", h->cth_parent_name},
                                                     {"Compilation unit name", h->cth_cu_name}};
  // An offset of 0 means that the header gives no such name, and the line is left out.
  for (auto [label, off] : named)
    if (off) items.push_back(format("%s: %s\n", label, ctf_str_text(fp, off)));
  // A section ends where the next listed one starts, and the printed end is its last byte: a type
  // section at 0x40 before strings at 0x100 shows 0x40 -- 0xff (0xc0 bytes). The bounds are 64-bit
  // so that adding the string length to its offset cannot wrap.
  const struct {
    const char *name;
    uint64_t start, end;
  } sections[] = {
      {"Label section", h->cth_label_off, h->cth_object_off},
      {"Data object section", h->cth_object_off, h->cth_func_off},
      {"Function info section", h->cth_func_off, h->cth_var_off},
      {"Variable section", h->cth_var_off, h->cth_typeoff},
      {"Type section", h->cth_typeoff, h->cth_stroff},
      {"String section", h->cth_stroff, static_cast<uint64_t>(h->cth_stroff) + h->cth_str_len + 1},
  };
  for (const auto &s : sections)
    if (s.start != s.end)
      items.push_back(format("%s:\t0x%" PRIx32 " -- 0x%" PRIx32 " (0x%" PRIx32 " bytes)\n", s.name,
                             static_cast<uint32_t>(s.start), static_cast<uint32_t>(s.end - 1),
                             static_cast<uint32_t>(s.end - s.start)));
  return true;
}

bool dump_labels(ctf_file *fp, std::vector<std::string> &items) {
  // The context travels through arg because a lambda with captures cannot be passed as a plain
  // function pointer.
  struct ctx_t {
    ctf_file *fp;
    std::vector<std::string> *items;
    // Tells a failure in format_type from an error raised by the walk itself.
    bool failed;
  } ctx{fp, &items, false};
  int rc = ctf_for_each_label(fp, [](const char *name, const ctf_label_desc *d, void *arg) -> int {
    auto *c = static_cast<ctx_t *>(arg);
    std::string item = format("%s -> ", name);
    if (!format_type(c->fp, d->lbl_type, 1, &item)) {
      c->failed = true;
      return -1;
    }
    c->items->push_back(item);
    return 0;
  }, &ctx);
  // A dict without labels has an empty part, not a broken one.
  if (rc < 0 && !ctx.failed && fp->error == CTF_ERR_NO_LABELS) return true;
  return rc == 0;
}

bool dump_objects(ctf_file *fp, std::vector<std::string> &items) {
  for (uint64_t i = 0; i < fp->symbol_count; ++i) {
    ctf_id_t type = ctf_symbol_type_of(fp, i);
    if (type == CTF_ERR) {
      // Without a symbol table there is nothing to list, which counts as success.
      if (fp->error == CTF_ERR_NO_SYMTAB) return true;
      // Symbols that are not data or have no type are passed over; other errors stop the dump.
      if (fp->error == CTF_ERR_NOT_DATA || fp->error == CTF_ERR_NO_TYPE_INFO) continue;
      return false;
    }
    const char *name = ctf_symbol_name_of(fp, i);
    // A symbol with an empty name is shown by its index alone.
    std::string item = name[0] ? format("%s (%" PRIx32 ") -> ", name, static_cast<uint32_t>(i))
                               : format("%" PRIx32 " -> ", static_cast<uint32_t>(i));
    if (!format_type(fp, type, 1, &item)) return false;
    items.push_back(item);
  }
  return true;
}

bool dump_functions(ctf_file *fp, std::vector<std::string> &items) {
  for (uint64_t i = 0; i < fp->symbol_count; ++i) {
    ctf_function_desc fd;
    if (ctf_function_info_of(fp, i, &fd) < 0) {
      int e = fp->error;
      if (e == CTF_ERR_NO_SYMTAB) return true;
      // Symbols that are not functions or lack function information are skipped, so the items can
      // be fewer than the symbols.
      if (e == CTF_ERR_NOT_FUNC || e == CTF_ERR_NO_FUNC_INFO || e == CTF_ERR_NOT_DATA) continue;
      return false;
    }
    // Logs the step that failed and returns false, leaving the dict's error for ctf_dump_next to
    // report.
    auto fail = [&](const char *what) {
      ctf_debug_print("Cannot %s dumping function type for symbol 0x%" PRIi32 ": %s\n", what, static_cast<int32_t>(i),
                      ctf_error_text(fp->error));
      return false;
    };
    bool ok;
    std::string item = type_text(fp, fd.fd_return, &ok);
    if (!ok) return fail("look up return type");
    const char *name = ctf_symbol_name_of(fp, i);
    item += " ";
    item += name[0] ? format("%s (0x%" PRIx32 ") ", name, static_cast<uint32_t>(i))
                    : format("0x%" PRIx32 " ", static_cast<uint32_t>(i));
    item += " (";
    std::vector<ctf_id_t> args(fd.fd_argc);
    if (fd.fd_argc && ctf_function_args_of(fp, i, fd.fd_argc, args.data()) < 0) return fail("look up argument type");
    for (uint32_t a = 0; a < fd.fd_argc; ++a) {
      std::string t = type_text(fp, args[a], &ok);
      if (!ok) return fail("look up argument type name");
      item += t;
      // The comma after the last argument is written just for varargs: one int argument gives
      // (int, ...), and no arguments at all give (...).
      if (a + 1 < fd.fd_argc || (fd.fd_flags & CTF_FUNCTION_VARARGS)) item += ", ";
    }
    if (fd.fd_flags & CTF_FUNCTION_VARARGS) item += "...";
    item += ")";
    items.push_back(item);
  }
  return true;
}

bool dump_variables(ctf_file *fp, std::vector<std::string> &items) {
  struct ctx_t {
    ctf_file *fp;
    std::vector<std::string> *items;
  } ctx{fp, &items};
  int rc = ctf_for_each_variable(fp, [](const char *name, ctf_id_t type, void *arg) -> int {
    auto *c = static_cast<ctx_t *>(arg);
    std::string item = format("%s -> ", name);
    if (!format_type(c->fp, type, 1, &item)) return -1;
    c->items->push_back(item);
    return 0;
  }, &ctx);
  // A positive result is stored as an error code; a negative one leaves the error that the dict
  // already holds.
  if (rc > 0) ctf_set_error(fp, rc);
  return rc == 0;
}

struct member_ctx {
  ctf_file *fp;
  // Points at the item that dump_types is building, so member lines are added below the type's own
  // line.
  std::string *item;
};

// Adds one member's line to the item. Returning 0 continues the walk and -1 stops it, which makes
// dump_types fail.
int dump_member(const char *name, ctf_id_t type, uint32_t offset, int depth, void *arg) {
  auto *c = static_cast<member_ctx *>(arg);
  // Nested members are indented by four blanks per level, on top of the four in the format itself.
  std::string line(4 * static_cast<size_t>(depth), ' ');
  bool ok;
  std::string decl = type_text(c->fp, type, &ok);
  if (!ok) {
    if (type == 0 || c->fp->error == CTF_ERR_NONREPRESENTABLE) {
      line += format("    [0x%" PRIx32 "] (type not represented in CTF)", offset);
      *c->item += line;
      return 0;
    }
    return -1;
  }
  int kind = ctf_kind_of(c->fp, type);
  // The parenthesis opened before the alignment stays open so that the encoding of an integer or
  // float can join it; it is closed after that step.
  line += format("    [0x%" PRIx32 "] (ID 0x%" PRIx32 ") (kind %i) %s %s (aligned at 0x%" PRIx32, offset, type, kind,
                 decl.c_str(), name, lo32(ctf_align_of(c->fp, type)));
  ctf_encoding_info enc;
  if ((kind == CTF_KIND_INTEGER || kind == CTF_KIND_FLOAT) && ctf_encoding_of(c->fp, type, &enc) == 0)
    line += format(", format 0x%x, offset:bits 0x%x:0x%x", enc.enc_format, enc.enc_offset, enc.enc_bits);
  line += ")\n";
  *c->item += line;
  return 0;
}

bool dump_types(ctf_file *fp, std::vector<std::string> &items) {
  struct ctx_t {
    ctf_file *fp;
    std::vector<std::string> *items;
  } ctx{fp, &items};
  int rc = ctf_for_each_type(fp, [](ctf_id_t type, int root, void *arg) -> int {
    auto *c = static_cast<ctx_t *>(arg);
    std::string item;
    if (!format_type(c->fp, type, root, &item)) {
      ctf_debug_print("Cannot %s dumping type 0x%" PRIx32 ": %s\n", "format type", type,
                      ctf_error_text(c->fp->error));
      return -1;
    }
    item += "\n";
    member_ctx mc{c->fp, &item};
    // A failed walk is tolerated for type 0 and for types that cannot be represented, since
    // format_type has already said so in the item.
    if (ctf_visit_members(c->fp, type, dump_member, &mc) != 0 && type != 0 &&
        c->fp->error != CTF_ERR_NONREPRESENTABLE) {
      ctf_debug_print("Cannot %s dumping type 0x%" PRIx32 ": %s\n", "visit members", type,
                      ctf_error_text(c->fp->error));
      return -1;
    }
    // Lines in an item are separated by newlines, not ended by them, so the last one goes.
    if (!item.empty() && item.back() == '\n') item.pop_back();
    c->items->push_back(item);
    return 0;
  }, &ctx);
  return rc == 0;
}

// Covers the dict's own string section, not the ELF string table. For a section holding an empty
// string and then int, the items are 0: (empty) and 1: int.
bool dump_strings(ctf_file *fp, std::vector<std::string> &items) {
  const char *s = fp->own_strings;
  size_t len = fp->own_strings_length;
  for (size_t off = 0; s && off < len;) {
    const char *end = static_cast<const char *>(std::memchr(s + off, '\0', len - off));
    // A last string without a terminator runs to the end of the section, and the precision in the
    // format keeps the print within it.
    size_t n = end ? static_cast<size_t>(end - (s + off)) : len - off;
    items.push_back(format("%" PRIx32 ": %.*s", static_cast<uint32_t>(off), static_cast<int>(n), s + off));
    off += n + 1;
  }
  return true;
}

}  // namespace

char *ctf_dump_next(ctf_file *fp, ctf_dump_state **statep, ctf_dump_part part, ctf_dump_decorate_fn decorate,
                    void *arg) {
  ctf_dump_state *st = *statep;
  // Common exit for failures: frees the state and nulls the caller's pointer, so the next call
  // starts a new dump.
  auto finish = [&](int code) -> char * {
    delete *statep;
    *statep = nullptr;
    fp->error = code ? code : fp->error;
    return nullptr;
  };
  if (!st) {
    // The parentheses zero the plain fields, which starts next at 0. The state is stored in statep
    // before the dump runs, so that finish can free it.
    st = new (std::nothrow) ctf_dump_state();
    if (!st) {
      ctf_set_error(fp, ENOMEM);
      return nullptr;
    }
    *statep = st;
    st->part = part;
    st->fp = fp;
    // Drops any earlier error, so that a nonzero value after the dump comes from the dump.
    fp->error = 0;
    bool ok;
    switch (part) {
      case CTF_PART_HEADER: ok = dump_header(fp, st->items); break;
      case CTF_PART_LABELS: ok = dump_labels(fp, st->items); break;
      case CTF_PART_OBJECTS: ok = dump_objects(fp, st->items); break;
      case CTF_PART_FUNCTIONS: ok = dump_functions(fp, st->items); break;
      case CTF_PART_VARIABLES: ok = dump_variables(fp, st->items); break;
      case CTF_PART_TYPES: ok = dump_types(fp, st->items); break;
      case CTF_PART_STRINGS: ok = dump_strings(fp, st->items); break;
      default: return finish(CTF_ERR_DUMP_PART);
    }
    // The fallback code makes sure that a failure cannot be mistaken for the end of the list,
    // which also returns null but with error 0.
    if (!ok) return finish(fp->error ? fp->error : CTF_ERR_CORRUPT);
  } else if (st->part != part) {
    return finish(CTF_ERR_DUMP_PART_CHANGED);
  }
  if (st->next >= st->items.size()) {
    delete st;
    *statep = nullptr;
    fp->error = 0;
    return nullptr;
  }
  const std::string &item = st->items[st->next++];
  // Building the items can leave an error behind from skipped symbols or types, so it is cleared
  // before an item is returned.
  fp->error = 0;
  if (!decorate) {
    char *out = strdup(item.c_str());
    if (!out) ctf_set_error(fp, ENOMEM);
    return out;
  }
  // Each line is decorated alone; the pieces never include an empty last one.
  std::string result;
  size_t pos = 0;
  // The second condition lets an empty item reach the decorator once. An item ending in a newline,
  // such as a header line, stops here without an extra empty piece.
  while (pos < item.size() || (pos == 0 && item.empty())) {
    size_t nl = item.find('\n', pos);
    std::string piece = item.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    char *line = strdup(piece.c_str());
    if (!line) return finish(ENOMEM);
    // The decorator may return the line it was given or another heap string, which is freed here.
    // It must not free the line itself; a null result counts as an empty line.
    char *decorated = decorate(part, line, arg);
    result += decorated ? decorated : "";
    result += "\n";
    if (decorated != line) std::free(decorated);
    std::free(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // Removes the newline added after the last piece, so decorated items do not end in the
  // separator.
  if (!result.empty()) result.pop_back();
  char *out = strdup(result.c_str());
  if (!out) ctf_set_error(fp, ENOMEM);
  return out;
}
