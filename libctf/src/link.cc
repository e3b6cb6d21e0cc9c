// Linking: merging the CTF of every input into one output dict, with
// per-unit child dicts for what conflicts, and writing the result.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ctf-impl.h"

namespace {

void close_handle(void *h) { ctf_close_archive(static_cast<ctf_archive_handle *>(h)); }
void close_dict(void *d) { ctf_file_close(static_cast<ctf_file *>(d)); }

// Appends a private copy of name unless it is already listed; false means that memory ran out. The
// lists give the hash tables a stable walking order: loops over inputs and outputs follow the list
// and look the names up.
bool add_order(ctf_list *list, const char *name) {
  for (auto *e = static_cast<ctf_name_entry *>(ctf_list_first(list)); e;
       e = static_cast<ctf_name_entry *>(ctf_list_next(e)))
    if (std::strcmp(e->name, name) == 0) return true;
  auto *e = static_cast<ctf_name_entry *>(std::calloc(1, sizeof(ctf_name_entry)));
  char *copy = strdup(name);
  if (!e || !copy) {
    std::free(e);
    std::free(copy);
    return false;
  }
  e->name = copy;
  ctf_list_add_last(list, e);
  return true;
}

void clear_order(ctf_list *list) {
  for (auto *e = static_cast<ctf_name_entry *>(ctf_list_first(list)); e;) {
    auto *next = static_cast<ctf_name_entry *>(ctf_list_next(e));
    std::free(e->name);
    std::free(e);
    e = next;
  }
  *list = ctf_list{};
}

bool ensure_outputs(ctf_file *out) {
  if (!out->link_outputs) {
    out->link_outputs = ctf_dyn_table_create(ctf_hash_string, ctf_hash_eq_string, std::free, close_dict);
    if (!out->link_outputs) {
      ctf_set_error(out, ENOMEM);
      return false;
    }
  }
  return true;
}

// The per-unit dict for input file f and unit u, made on first use.
ctf_file *unit_dict(ctf_file *out, const char *f, const char *u) {
  // A mapping for the input file wins, then one for the unit, then the file name itself. Without
  // mappings, member .ctf.b.c of input a.o is stored under "a.o" with its CU name set to "b.c",
  // and later units from a.o find that same dict.
  const char *name = nullptr;
  if (out->link_unit_mapping) {
    name = static_cast<const char *>(ctf_dyn_table_lookup(out->link_unit_mapping, f));
    if (!name) name = static_cast<const char *>(ctf_dyn_table_lookup(out->link_unit_mapping, u));
  }
  if (!name) name = f;
  if (!ensure_outputs(out)) return nullptr;
  if (auto *existing = static_cast<ctf_file *>(ctf_dyn_table_lookup(out->link_outputs, name))) return existing;
  int err = 0;
  ctf_file *d = ctf_new_dict(&err);
  if (!d) {
    ctf_debug_print("Cannot create per-CU CTF archive for CU %s from input file %s: %s\n", u, f, ctf_error_text(err));
    ctf_set_error(out, err);
    return nullptr;
  }
  char *key = strdup(name);
  // Once the insert succeeds the table owns key and dict, so a failing add_order is undone through
  // the table. If the insert itself failed, both are released by hand.
  if (!key || ctf_dyn_table_insert(out->link_outputs, key, d) != 0 || !add_order(&out->link_output_order, name)) {
    if (key && ctf_dyn_table_lookup(out->link_outputs, key) == d) {
      ctf_dyn_table_remove(out->link_outputs, key);
    } else {
      std::free(key);
      ctf_file_close(d);
    }
    ctf_set_error(out, ENOMEM);
    return nullptr;
  }
  // Copied first, since ctf_attach_parent refuses a parent whose model differs.
  d->model = out->model;
  if (ctf_attach_parent(d, out) < 0 || ctf_set_cu_name(d, u) < 0 || ctf_set_parent_name(d, ".ctf") < 0) {
    ctf_set_error(out, ctf_last_error(d));
    return nullptr;
  }
  // The output owns its per-unit dicts, so their hold on it must not keep it
  // alive: the reference is handed back, and the output detaches them when freed.
  out->ref_count--;
  return d;
}

// Carried through the archive walk: link_input fills in the fixed part, link_member sets the
// fields for the member in hand, and link_type and link_variable read them. The dicts are
// borrowed.
struct link_state {
  ctf_file *out;
  const char *file;
  ctf_file *main_dict;
  bool main_done;
  bool per_unit;
  std::string message_name;
  std::string unit;
  ctf_file *current;
  int share_mode;
};

// Tries the shared output first when the type comes from the input's main dict. A conflict there,
// or a type from a per-unit member, goes to the dict from unit_dict. Types that cannot be copied
// are skipped with 0 so that the walk goes on; a negative return ends it.
int link_type(ctf_id_t type, int, void *arg) {
  auto *ls = static_cast<link_state *>(arg);
  ctf_file *out = ls->out;
  if (ls->share_mode != 0) {
    ctf_debug_print("Share-duplicated mode not yet implemented.\n");
    return ctf_set_error(out, CTF_ERR_NOT_YET);
  }
  if (!ls->per_unit) {
    if (ctf_copy_type(out, ls->current, type) != CTF_ERR) return 0;
    int e = ctf_last_error(out);
    if (e == CTF_ERR_NONREPRESENTABLE) return 0;
    if (e != CTF_ERR_CONFLICT) {
      ctf_debug_print("Cannot link type %" PRIx32 " from archive member %s, input file %s into output link: %s\n",
                      type, ls->message_name.c_str(), ls->file, ctf_error_text(e));
      return 0;
    }
    // The conflict is dealt with below and must not linger, because ctf_link_run judges success by
    // out->error.
    out->error = 0;
  }
  ctf_file *pu = unit_dict(out, ls->file, ls->unit.c_str());
  if (!pu) return -1;
  if (ctf_copy_type(pu, ls->current, type) != CTF_ERR) return 0;
  int e = ctf_last_error(pu);
  if (e == CTF_ERR_NONREPRESENTABLE) return 0;
  ctf_debug_print("Cannot link type %" PRIx32 " from CTF archive member %s, input file %s into output per-CU CTF "
                  "archive member %s: %s: skipped\n",
                  type, ls->message_name.c_str(), ls->file, ls->message_name.c_str(), ctf_error_text(e));
  if (e == CTF_ERR_CONFLICT) out->error = 0;
  return 0;
}

int link_variable(const char *name, ctf_id_t type, void *arg) {
  auto *ls = static_cast<link_state *>(arg);
  ctf_file *out = ls->out;
  ctf_file *in = out;
  ctf_id_t mapped = ctf_type_mapping_of(ls->current, type, &in);
  if (mapped && in == out) {
    ctf_dyn_var *v = ctf_dyn_var_of(out, name);
    if (!v) return ctf_define_variable(out, name, mapped) < 0 ? -1 : 0;
    if (v->type == mapped) return 0;
    ctf_debug_print("Inexpressible duplicate variable %s skipped.\n", name);
  }
  // Reached when the type is not mapped in the shared output, or the name is taken there with
  // another type. If x already has type 5 in out and this x maps to 9, x is defined in the unit
  // dict with type 9, which it can refer to as a child of out.
  ctf_file *pu = unit_dict(out, ls->file, ls->unit.c_str());
  if (!pu) return -1;
  if (!mapped) {
    in = pu;
    mapped = ctf_type_mapping_of(ls->current, type, &in);
    if (!mapped) {
      ctf_debug_print("Type %" PRIx32 " for variable %s in input file %s not found: skipped.\n", type, name, ls->file);
      return 0;
    }
  }
  ctf_dyn_var *v = ctf_dyn_var_of(pu, name);
  if (!v) {
    if (ctf_define_variable(pu, name, mapped) < 0) return ctf_set_error(out, ctf_last_error(pu));
    return 0;
  }
  if (v->type != mapped) ctf_debug_print("Inexpressible duplicate variable %s skipped.\n", name);
  return 0;
}

// Links types before variables, since link_variable looks up the mappings that copying the types
// leaves behind. link_input calls this directly for the main member; when the archive walk meets
// that member again, main_done makes it a no-op.
int link_member(ctf_file *d, const char *name, void *arg) {
  auto *ls = static_cast<link_state *>(arg);
  if (std::strcmp(name, ".ctf") == 0) {
    if (ls->main_done) return 0;
    ls->message_name = std::string(".ctf.") + ls->file;
    ls->per_unit = false;
  } else {
    ls->message_name = name;
    // Types in a unit member may refer to the input's main dict, so that dict becomes its parent
    // before copying. With no main member, main_dict is null and the call only detaches.
    if (ctf_attach_parent(d, ls->main_dict) < 0) return ctf_set_error(ls->out, ctf_last_error(d));
    ls->per_unit = true;
  }
  // The unit is named by the message name less its ".ctf." lead, so the main
  // dict of an input file stands for that file.
  const char *m = ls->message_name.c_str();
  // ".ctf.foo.c" becomes "foo.c"; a name without the lead is used whole.
  ls->unit = std::strncmp(m, ".ctf.", 5) == 0 ? m + 5 : m;
  ls->current = d;
  if (ctf_for_each_type(d, link_type, ls) < 0) return -1;
  if (ctf_for_each_variable(d, link_variable, ls) < 0) return -1;
  return 0;
}

void empty_mapping(void *, void *value, void *) {
  ctf_dyn_table_empty(static_cast<ctf_file *>(value)->link_type_mapping);
}

// Links the main member first, then walks the archive for the others. True lets ctf_link_run go on
// to the next input, even if this one was skipped; false stops the link.
bool link_input(ctf_file *out, const char *file, ctf_archive_handle *arc, int share_mode) {
  int err = 0;
  link_state ls{out, file, nullptr, false, false, {}, {}, nullptr, share_mode};
  ctf_file *main_dict = ctf_arc_member_open(arc, nullptr, &err);
  // A missing main member is acceptable and leaves main_dict null; other open errors skip the
  // input.
  if (!main_dict && err != CTF_ERR_ARCHIVE_NAME) {
    ctf_debug_print("Cannot open main archive member in input file %s in the link: skipping: %s.\n", file,
                    ctf_error_text(err));
    return true;
  }
  ls.main_dict = main_dict;
  if (main_dict && link_member(main_dict, ".ctf", &ls) < 0) {
    ctf_file_close(main_dict);
    return true;
  }
  ls.main_done = true;
  bool ok = true;
  if (ctf_arc_for_each_dict(arc, link_member, &ls) != 0) {
    ctf_debug_print("Cannot traverse archive in input file %s: link cannot continue: %s.\n", file,
                    ctf_error_text(ctf_last_error(out)));
    // A failed walk must leave a code behind, or ctf_link_run would report success.
    if (!out->error) out->error = CTF_ERR_LINK_INTERNAL;
    ok = false;
  } else {
    // Skipped types may have left a code such as CTF_ERR_NONREPRESENTABLE, which is no failure
    // once the walk has finished.
    out->error = 0;
  }
  ctf_file_close(main_dict);
  // The mappings describe this input's dicts, so they are emptied before the next input.
  ctf_dyn_table_empty(out->link_type_mapping);
  ctf_dyn_table_visit(out->link_outputs, empty_mapping, nullptr);
  return ok;
}

}  // namespace

// Takes over the handle, which the table closes when destroyed. Inputs must be added before the
// output table exists, and both ctf_link_run and ctf_link_add_unit_mapping create it. Running out
// of memory drops the earlier inputs too.
int ctf_link_add_input(ctf_file *out, ctf_archive_handle *input, const char *name) {
  if (out->link_outputs) return ctf_set_error(out, CTF_ERR_LINK_ADD_TOO_LATE);
  if (!out->link_inputs) {
    out->link_inputs = ctf_dyn_table_create(ctf_hash_string, ctf_hash_eq_string, std::free, close_handle);
    if (!out->link_inputs) return ctf_set_error(out, ENOMEM);
  }
  char *key = strdup(name);
  if (!key || !add_order(&out->link_input_order, name) || ctf_dyn_table_insert(out->link_inputs, key, input) != 0) {
    std::free(key);
    ctf_dyn_table_destroy(out->link_inputs);
    out->link_inputs = nullptr;
    clear_order(&out->link_input_order);
    return ctf_set_error(out, ENOMEM);
  }
  return 0;
}

// What would go to the per-unit dict for from goes to the one called to. That dict is created at
// once, so it is part of the output even if nothing lands in it.
int ctf_link_add_unit_mapping(ctf_file *out, const char *from, const char *to) {
  if (!out->link_unit_mapping) {
    out->link_unit_mapping = ctf_dyn_table_create(ctf_hash_string, ctf_hash_eq_string, std::free, std::free);
    if (!out->link_unit_mapping) return ctf_set_error(out, ENOMEM);
  }
  if (!ensure_outputs(out)) return -1;
  if (!unit_dict(out, to, to)) return -1;
  char *f = strdup(from), *t = strdup(to);
  if (!f || !t || ctf_dyn_table_insert(out->link_unit_mapping, f, t) != 0) {
    std::free(f);
    std::free(t);
    return ctf_set_error(out, errno ? errno : ENOMEM);
  }
  return 0;
}

void ctf_link_set_name_changer(ctf_file *out, ctf_link_name_changer_fn fn, void *arg) {
  out->link_name_changer = fn;
  out->link_name_changer_arg = arg;
}

// Follows the order list, so inputs are linked in the order they were added and the result does
// not depend on hashing. Having no inputs counts as success.
int ctf_link_run(ctf_file *out, int share_mode) {
  if (!out->link_inputs) return 0;
  if (!ensure_outputs(out)) return -1;
  for (auto *e = static_cast<ctf_name_entry *>(ctf_list_first(&out->link_input_order)); e;
       e = static_cast<ctf_name_entry *>(ctf_list_next(e))) {
    auto *arc = static_cast<ctf_archive_handle *>(ctf_dyn_table_lookup(out->link_inputs, e->name));
    if (!arc) continue;
    if (!link_input(out, e->name, arc, share_mode)) break;
  }
  return out->error ? -1 : 0;
}

// Records strings and their offsets in the main output and the per-unit dicts until the iterator
// returns null. Failure returns -ENOMEM, not -1.
int ctf_link_share_string_table(ctf_file *out, ctf_link_strtab_fn iterator, void *arg) {
  uint32_t offset;
  const char *s;
  while ((s = iterator(&offset, arg)) != nullptr) {
    if (!ctf_str_add_external_name(out, s, offset)) return -ENOMEM;
    out->flags |= LCTF_UNSAVED;
    for (auto *e = static_cast<ctf_name_entry *>(ctf_list_first(&out->link_output_order)); e;
         e = static_cast<ctf_name_entry *>(ctf_list_next(e))) {
      auto *d = static_cast<ctf_file *>(ctf_dyn_table_lookup(out->link_outputs, e->name));
      if (!d) continue;
      if (!ctf_str_add_external_name(d, s, offset)) return -ENOMEM;
      d->flags |= LCTF_UNSAVED;
    }
  }
  return 0;
}

int ctf_link_reorder_symbols(ctf_file *, ctf_link_symbol_fn, void *) { return 0; }

// Returns a buffer, or null on failure. With per-unit dicts it writes an archive, main dict first:
// outputs a.o and b.o are passed on as .ctf, a.o, b.o. Without them the dict is written alone.
unsigned char *ctf_link_write_output(ctf_file *out, size_t *size, size_t threshold) {
  if (!out->link_outputs) return ctf_write_to_memory(out, size, threshold);
  std::vector<ctf_file *> dicts;
  std::vector<std::string> names;
  for (auto *e = static_cast<ctf_name_entry *>(ctf_list_first(&out->link_output_order)); e;
       e = static_cast<ctf_name_entry *>(ctf_list_next(e))) {
    auto *d = static_cast<ctf_file *>(ctf_dyn_table_lookup(out->link_outputs, e->name));
    if (!d) continue;
    std::string name = e->name;
    if (out->link_name_changer) {
      // The changer returns a malloc string, released here, or null to keep the name.
      if (char *changed = out->link_name_changer(d, e->name, out->link_name_changer_arg)) {
        name = changed;
        std::free(changed);
      }
    }
    dicts.push_back(d);
    names.push_back(name);
  }
  if (dicts.empty()) return ctf_write_to_memory(out, size, threshold);
  std::string main_name = ".ctf";
  if (out->link_name_changer)
    if (char *changed = out->link_name_changer(out, ".ctf", out->link_name_changer_arg)) {
      main_name = changed;
      std::free(changed);
      // The children refer to their parent by name, so they must follow the main member's new
      // name.
      for (ctf_file *d : dicts) ctf_set_parent_name(d, main_name.c_str());
    }
  dicts.insert(dicts.begin(), out);
  names.insert(names.begin(), main_name);
  std::vector<const char *> cnames;
  // Pointers are taken only once names is complete, because a growing vector moves its strings.
  for (auto &n : names) cnames.push_back(n.c_str());
  // Set by the branch that fails, so the descriptor is closed in one place before the failure is
  // reported.
  const char *step = nullptr;
  auto failed = [&](const char *what) -> unsigned char * {
    ctf_debug_print("Cannot write archive in link: %s failure: %s\n", what, ctf_error_text(ctf_last_error(out)));
    return nullptr;
  };
  const char *tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir && tmpdir[0] ? tmpdir : "/tmp") + "/ctf-link-XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    ctf_set_error(out, errno);
    return failed("tempfile creation");
  }
  // Gone from the directory at once; the descriptor keeps it until closed.
  unlink(tmpl.c_str());
  int rc = ctf_arc_write_to_fd(fd, dicts.data(), dicts.size(), cnames.data(), threshold);
  unsigned char *buf = nullptr;
  off_t end = -1;
  if (rc != 0) {
    ctf_set_error(out, rc);
    step = "archive writing";
  } else if ((end = lseek(fd, 0, SEEK_END)) < 0) {
    ctf_set_error(out, errno);
    step = "filesize determination";
  } else if (!(buf = static_cast<unsigned char *>(std::malloc(end ? static_cast<size_t>(end) : 1)))) {
    ctf_set_error(out, ENOMEM);
    step = "CTF archive buffer allocation";
  } else if (ctf_read_at(fd, buf, static_cast<size_t>(end), 0) != end) {
    ctf_set_error(out, errno ? errno : EIO);
    step = "reading archive from temporary file";
    std::free(buf);
    buf = nullptr;
  }
  close(fd);
  if (step) return failed(step);
  *size = static_cast<size_t>(end);
  return buf;
}
