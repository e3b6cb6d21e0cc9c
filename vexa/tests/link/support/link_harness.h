// The link harness of the library's link tests: a RISC-V ELF output with its ELF link table
// and a vexa_link_info of any output kind, callbacks that record what the library reports,
// the library's diagnostics rendered as the default handler would print them, inputs
// assembled by the built quax, archives made by the built hoddle, shared libraries and
// damaged files made by the ELF builder, and output sections placed by hand.
//
// Every Link works in a scratch directory of its own, which is the current directory while
// it lives, so that messages name the files as the tests wrote them ("a.o").
#pragma once

#include <vexa/archive/archive.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/elf_builder.h"

// Gives a link test everything around the library call: input files, an output with its link
// table, and a record of what the library reported. A test makes a Link, writes or assembles
// inputs into its scratch directory, opens them onto the input list, enters their symbols, and
// then inspects the table, `messages` and `events`. Library callbacks are plain functions, so they
// find the running Link through current_link(). The working directory, error handler and program
// name are process-wide, so only one Link may live at a time; its destructor puts them back.
extern char **environ;

namespace link_harness {

using Bytes = std::vector<uint8_t>;

// The folder of the running test program: the top of the build tree, where the programs
// of the suite are built too.
inline std::string build_dir() {
  char buffer[PATH_MAX];
  // readlink does not end the text with a null byte, so the string is built from the returned
  // length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The built program `name`, or "" when it is not there.
inline std::string tool(const char *name) {
  const std::string path = build_dir() + "/" + name;
  // An empty result lets callers report a program that is not built before trying to run it.
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// Runs a program in the current directory; its standard output and error go to `log`.
// The exit status, or -1 when it could not run.
inline int run(const std::vector<std::string> &argv, std::string *log = nullptr) {
  char log_name[] = "run-log-XXXXXX";
  // The log is made in the current directory, which is the scratch directory while a Link lives.
  const int fd = mkstemp(log_name);
  if (fd < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams share one open file and therefore one offset, so output and error text follow
  // each other instead of overwriting.
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  std::vector<char *> args;
  // The pointers borrow from `argv`, which outlives the spawn; the list must end with a null
  // pointer.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int status = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path, as tool() returns. It gives 0
  // on success and an error number otherwise.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int wstatus = 0;
    // A child ended by a signal has no exit status and leaves the result at -1.
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (log != nullptr) {
    // Opened anew by name, so reading starts at the beginning whatever offset the child left on
    // `fd`.
    std::ifstream in(log_name);
    log->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  unlink(log_name);
  return status;
}

// ---------------------------------------------------------------------------------------
// Shared libraries, made by the ELF builder (the linker does not write them yet).
// ---------------------------------------------------------------------------------------

struct DynSymbol {
  std::string name;
  unsigned bind = STB_GLOBAL;
  unsigned type = STT_OBJECT;
  unsigned visibility = STV_DEFAULT;
  // "" undefined, ".data", ".bss", ".text", ".tbss" or "*ABS*".
  std::string section = ".data";
  uint64_t value = 0;  // offset in its section
  uint64_t size = 0;
  uint16_t version = 1;  // .gnu.version entry (bit 15 hidden)
};

// Describes one library for build_shared_library. Symbol names must be given in the order wanted
// in .dynsym, where the first one gets index 1.
struct SharedLibrary {
  std::string soname;  // "" for none
  std::vector<std::string> needed;
  std::vector<std::string> runpath;
  std::vector<std::string> rpath;
  // Version definitions after the base one (index 2, 3, ...).
  std::vector<std::string> version_definitions;
  // Version requirements: file name and (version name, "other" index).
  struct Requirement {
    std::string file;
    std::vector<std::pair<std::string, uint16_t>> versions;
  };
  std::vector<Requirement> requirements;
  // Without this no version section is written: `version_definitions`, `requirements` and each
  // symbol's `version` then have no effect beyond names left in .dynstr.
  bool with_versym = false;
  std::vector<DynSymbol> symbols;
  int bits = 64;
};

// The standard ELF symbol hash, which version records carry next to the name. Each step shifts in
// four bits and folds the top four back into bits 4 to 7, so the result stays within 28 bits. For
// "ab": 0x61, then 0x610 + 0x62 = 0x672.
inline uint32_t elf_hash(const std::string &name) {
  uint32_t h = 0;
  for (unsigned char c : name) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xf0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// Collects all strings first, then encodes symbols and dynamic tags against their offsets, and
// last adds the sections in a fixed order. The order matters, because links and symbol entries use
// section numbers written out by hand.
inline Bytes build_shared_library(const SharedLibrary &lib) {
  const bool w64 = lib.bits == 64;
  elf_builder::builder b(w64, false, 243, 3 /* ET_DYN */);
  // String table.
  std::string dynstr(1, '\0');
  std::map<std::string, uint32_t> offsets;
  // Returns a string's offset in .dynstr, adding it on first use. Offset 0 is the leading null
  // byte and stands for the empty string. With "foo" and then "bar" added, the offsets are 1 and
  // 5, and a second "foo" gives 1 again.
  auto str = [&](const std::string &s) -> uint32_t {
    if (s.empty()) return 0;
    auto it = offsets.find(s);
    if (it != offsets.end()) return it->second;
    const auto at = static_cast<uint32_t>(dynstr.size());
    dynstr += s;
    dynstr += '\0';
    offsets[s] = at;
    return at;
  };
  // Every string used later must be entered by the end of this block, because .dynstr is copied
  // into its section before the version records are made. Their str() calls then only look up
  // offsets.
  for (const DynSymbol &s : lib.symbols) str(s.name);
  const uint32_t soname = str(lib.soname);
  std::vector<uint32_t> needed, runpath, rpath;
  for (const auto &n : lib.needed) needed.push_back(str(n));
  for (const auto &n : lib.runpath) runpath.push_back(str(n));
  for (const auto &n : lib.rpath) rpath.push_back(str(n));
  const std::string base_name = lib.soname.empty() ? "lib" : lib.soname;
  str(base_name);
  for (const auto &v : lib.version_definitions) str(v);
  for (const auto &r : lib.requirements) {
    str(r.file);
    for (const auto &v : r.versions) str(v.first);
  }
  // Section indexes: 1 .dynsym 2 .dynstr 3 .dynamic 4 .text 5 .data 6 .bss 7 .tbss
  // [8 .gnu.version 9 .gnu.version_d 10 .gnu.version_r].
  const uint64_t text_addr = 0x1000, data_addr = 0x2000, bss_addr = 0x3000, tbss_addr = 0x4000;
  // The numbers follow the order of the b.add calls below, counting from 1, so a section added in
  // between would shift them. An absolute symbol gets the reserved index 0xfff1; an unknown name
  // is treated as undefined.
  auto section_index = [&](const std::string &s) -> uint16_t {
    if (s.empty()) return 0;
    if (s == "*ABS*") return 0xfff1;
    if (s == ".text") return 4;
    if (s == ".data") return 5;
    if (s == ".bss") return 6;
    if (s == ".tbss") return 7;
    return 0;
  };
  auto section_addr = [&](const std::string &s) -> uint64_t {
    if (s == ".text") return text_addr;
    if (s == ".data") return data_addr;
    if (s == ".bss") return bss_addr;
    if (s == ".tbss") return tbss_addr;
    return 0;
  };
  elf_builder::bytes syms = b.writer();
  // The two ELF classes order the fields differently: the 32-bit entry puts value and size ahead
  // of info, other and section index.
  auto sym = [&](uint32_t name, unsigned info, unsigned other, uint16_t shndx, uint64_t value, uint64_t size) {
    if (w64) {
      syms.u32(name);
      syms.u8(info);
      syms.u8(other);
      syms.u16(shndx);
      syms.u64(value);
      syms.u64(size);
    } else {
      syms.u32(name);
      syms.u32(value);
      syms.u32(size);
      syms.u8(info);
      syms.u8(other);
      syms.u16(shndx);
    }
  };
  sym(0, 0, 0, 0, 0, 0);
  // Binding goes in the high four bits of the info byte and type in the low four, so a global
  // object is 0x11. A defined symbol's value becomes an address: 8 in .data is written as 0x2008.
  // Undefined and absolute values are written as given.
  for (const DynSymbol &s : lib.symbols)
    sym(str(s.name), (s.bind << 4) | s.type, s.visibility, section_index(s.section),
        s.section.empty() || s.section == "*ABS*" ? s.value : section_addr(s.section) + s.value, s.size);
  elf_builder::bytes dyn = b.writer();
  // Each dynamic entry is a tag and a value of the class's word size, which gives the entry sizes
  // 16 and 8 used for .dynamic.
  auto tag = [&](uint64_t t, uint64_t v) {
    if (w64) {
      dyn.u64(t);
      dyn.u64(v);
    } else {
      dyn.u32(t);
      dyn.u32(v);
    }
  };
  if (!lib.soname.empty()) tag(DT_SONAME, soname);
  for (uint32_t n : needed) tag(DT_NEEDED, n);
  for (uint32_t n : runpath) tag(DT_RUNPATH, n);
  for (uint32_t n : rpath) tag(DT_RPATH, n);
  // The null tag ends the table, so it has to come last.
  tag(DT_NULL, 0);

  const uint64_t ent = w64 ? 24 : 16;
  // `link` 2 is .dynstr, and `info` 1 says that only the null symbol precedes the globals.
  b.add({.name = ".dynsym", .type = 11, .flags = 2, .data = syms.v, .link = 2, .info = 1, .align = 8, .entsize = ent});
  b.add({.name = ".dynstr", .type = 3, .flags = 2, .data = Bytes(dynstr.begin(), dynstr.end())});
  b.add({.name = ".dynamic", .type = 6, .flags = 3, .data = dyn.v, .link = 2, .align = 8, .entsize = w64 ? 16u : 8u});
  b.add({.name = ".text", .type = 1, .flags = 6, .addr = text_addr, .data = Bytes(64, 0), .align = 4});
  b.add({.name = ".data", .type = 1, .flags = 3, .addr = data_addr, .data = Bytes(64, 0), .align = 16});
  // A section of type 8 takes no room in the file, so its size is given apart from the data.
  b.add({.name = ".bss", .type = 8, .flags = 3, .addr = bss_addr, .align = 16, .size = 64});
  // The 0x400 bit in the flags marks thread-local storage, on top of writable and allocated.
  b.add({.name = ".tbss", .type = 8, .flags = 0x403, .addr = tbss_addr, .align = 8, .size = 64});
  if (lib.with_versym) {
    elf_builder::bytes versym = b.writer();
    // This table runs parallel to .dynsym, so the null symbol needs an entry as well.
    versym.u16(0);
    for (const DynSymbol &s : lib.symbols) versym.u16(s.version);
    b.add({.name = ".gnu.version", .type = 0x6fffffff, .flags = 2, .data = versym.v, .link = 1, .align = 2, .entsize = 2});
    // Version definitions: the base one (index 1) and the listed ones (2, 3, ...).
    elf_builder::bytes verdef = b.writer();
    // The base definition goes first and takes index 1, so the first listed version is index 2,
    // the number a symbol's `version` must use to refer to it.
    std::vector<std::string> defs{base_name};
    defs.insert(defs.end(), lib.version_definitions.begin(), lib.version_definitions.end());
    for (size_t i = 0; i < defs.size(); ++i) {
      verdef.u16(1);                     // vd_version
      verdef.u16(i == 0 ? 1 : 0);        // vd_flags
      verdef.u16(static_cast<uint16_t>(i + 1));  // vd_ndx
      verdef.u16(1);                     // vd_cnt
      verdef.u32(elf_hash(defs[i]));     // vd_hash
      // The single name record follows its 20-byte header directly. It takes 8 bytes, so the next
      // definition starts 28 bytes on, and 0 marks the last.
      verdef.u32(20);                    // vd_aux
      verdef.u32(i + 1 < defs.size() ? 28 : 0);  // vd_next
      verdef.u32(str(defs[i]));          // vda_name
      verdef.u32(0);                     // vda_next
    }
    b.add({.name = ".gnu.version_d", .type = 0x6ffffffd, .flags = 2, .data = verdef.v, .link = 2,
           .info = static_cast<uint32_t>(defs.size()), .align = 8});
    elf_builder::bytes verneed = b.writer();
    for (size_t i = 0; i < lib.requirements.size(); ++i) {
      const auto &r = lib.requirements[i];
      verneed.u16(1);
      verneed.u16(static_cast<uint16_t>(r.versions.size()));
      verneed.u32(str(r.file));
      verneed.u32(16);
      // The header and each version record take 16 bytes. With two versions the next requirement
      // therefore starts 16 + 32 = 48 bytes after this one.
      const uint32_t aux_bytes = 16u * static_cast<uint32_t>(r.versions.size());
      verneed.u32(i + 1 < lib.requirements.size() ? 16 + aux_bytes : 0);
      for (size_t j = 0; j < r.versions.size(); ++j) {
        verneed.u32(elf_hash(r.versions[j].first));
        verneed.u16(0);
        verneed.u16(r.versions[j].second);
        verneed.u32(str(r.versions[j].first));
        verneed.u32(j + 1 < r.versions.size() ? 16 : 0);
      }
    }
    if (!lib.requirements.empty())
      b.add({.name = ".gnu.version_r", .type = 0x6ffffffe, .flags = 2, .data = verneed.v, .link = 2,
             .info = static_cast<uint32_t>(lib.requirements.size()), .align = 8});
  }
  return b.build();
}

// ---------------------------------------------------------------------------------------
// The link
// ---------------------------------------------------------------------------------------

class Link;
// The Link that callbacks record into, since neither the error handler nor the callbacks are
// handed one. Set by the constructor and null outside a Link's life; being a static of an inline
// function, it is one variable across all source files.
inline Link *&current_link() {
  static Link *link = nullptr;
  return link;
}

// Owns the output, its link table and each input opened through it. The tests read and change
// `info`, `callbacks` and `want_members` directly between calls.
class Link {
 public:
  explicit Link(unsigned output_kind, int bits = 64) : bits_(bits) {
    char name[] = "/tmp/vexa-link-XXXXXX";
    const char *d = mkdtemp(name);
    dir = d != nullptr ? d : "/tmp";
    char cwd[PATH_MAX];
    // Taken before entering the scratch directory, so that the destructor can return to it.
    if (getcwd(cwd, sizeof cwd) != nullptr) saved_cwd_ = cwd;
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
    current_link() = this;
    previous_handler_ = vexa_install_error_handler(record_message);
    previous_program_ = vexa_program_name;
    // record_message strips the fixed prefix "VEXA: ", so no program name may be set while
    // messages are recorded.
    vexa_program_name = nullptr;

    callbacks.archive_member_wanted = cb_member_wanted;
    callbacks.multiple_definition = cb_multiple_definition;
    callbacks.common_symbol_merge = cb_common_merge;
    callbacks.warning_seen = cb_warning;
    callbacks.undefined_reference = cb_undefined;
    callbacks.symbol_notice = cb_notice;
    callbacks.error_message = cb_error_message;
    callbacks.info_message = cb_info_message;
    callbacks.map_message = cb_map_message;

    output = vexa_open_for_write("out", bits == 64 ? "elf64-littleriscv" : "elf32-littleriscv");
    if (output == nullptr || !vexa_assign_format(output, VEXA_FORMAT_OBJECT)) {
      // A constructor cannot use the fatal assertions, so the failure is recorded and `table`
      // stays null.
      ADD_FAILURE() << "cannot make the output";
      return;
    }
    vexa_link_hash_table *t = output->target->new_link_table(output);
    if (t == nullptr) {
      ADD_FAILURE() << "cannot make the link table";
      return;
    }
    // The cast relies on the generic table lying at the start of the ELF one.
    table = reinterpret_cast<elf_link_table *>(t);
    info.output_kind = output_kind;
    info.callback_table = &callbacks;
    info.link_table = t;
    info.output_handle = output;
    // The tail points at the slot the next input goes into, which for an empty list is
    // `first_input` itself. open() can then append without a special case.
    info.input_tail = &info.first_input;
    info.dynamic_undefined_weak = -1;
    info.protected_data_external = static_cast<uint32_t>(-1);
  }

  ~Link() {
    // Inputs are closed in reverse order of opening, while the handler is still installed, so
    // messages given during closing are recorded too.
    for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) vexa_close_without_writing(*it);
    if (output != nullptr) {
      // The table is reached through the output handle and must be released before that is closed.
      // The checks also cover a constructor that returned early.
      if (output->link_output && output->link_slot.table != nullptr && output->link_slot.table->release_table != nullptr)
        output->link_slot.table->release_table(output);
      vexa_close_without_writing(output);
    }
    vexa_install_error_handler(previous_handler_);
    vexa_program_name = previous_program_;
    current_link() = nullptr;
    if (!saved_cwd_.empty() && chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  // A copy would close the same handles twice, and its `input_tail` would still point into the
  // first object.
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;

  // ---- files ----
  std::string write(const std::string &name, const Bytes &data) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return name;
  }
  std::string write_text(const std::string &name, const std::string &text) {
    std::ofstream out(name);
    out << text;
    return name;
  }

  // Assembles `source` into `object` with the built assembler; false (with the reason
  // recorded as a test failure) when that did not work.
  bool assemble(const std::string &object, const std::string &source, const std::string &march = "") {
    const std::string quax = tool("quax");
    if (quax.empty()) {
      ADD_FAILURE() << "quax is not built";
      return false;
    }
    const std::string src = object + ".s";
    write_text(src, source);
    std::vector<std::string> argv{quax};
    if (!march.empty()) argv.push_back("-march=" + march);
    else argv.push_back(bits_ == 64 ? "-march=rv64gc" : "-march=rv32gc");
    // Added for 32-bit links even when the test passes its own `march`.
    if (bits_ == 32) argv.push_back("-mabi=ilp32d");
    argv.insert(argv.end(), {"-o", object, src});
    std::string log;
    if (run(argv, &log) != 0) {
      ADD_FAILURE() << "quax failed on " << src << ":\n" << log;
      return false;
    }
    return true;
  }

  // Runs the built archiver with `args` ("rcs", "lib.a", "b.o", ...).
  bool hoddle(const std::vector<std::string> &args) {
    // The arguments are passed on as they are, so file names in them are relative to the scratch
    // directory.
    const std::string program = tool("hoddle");
    if (program.empty()) {
      ADD_FAILURE() << "hoddle is not built";
      return false;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log;
    if (run(argv, &log) != 0) {
      ADD_FAILURE() << "hoddle failed:\n" << log;
      return false;
    }
    return true;
  }

  // Opens a file as an input of the link (appended to the input list); null on failure.
  vexa *open(const std::string &name, vexa_format format = VEXA_FORMAT_OBJECT) {
    vexa *h = vexa_open_for_read(name.c_str(), bits_ == 64 ? "elf64-littleriscv" : "elf32-littleriscv");
    if (h == nullptr) return nullptr;
    h->linker_input = 1;  // as the linker marks its inputs before reading them
    if (!vexa_recognize_format(h, format)) {
      // Closed here because the handle is not yet in `inputs_`, and the destructor closes only
      // what is listed there.
      vexa_close_without_writing(h);
      return nullptr;
    }
    inputs_.push_back(h);
    // The new input becomes the end of the list before it is linked in. After "a.o" and "b.o",
    // `first_input` is a.o, its `next_input` is b.o, and the tail is b.o's own slot.
    h->link_slot.next_input = nullptr;
    *info.input_tail = h;
    info.input_tail = &h->link_slot.next_input;
    return h;
  }

  // Enters an input's symbols the way the linker does.
  bool add(vexa *input) { return input != nullptr && elf_link_add_object_symbols(input, &info); }
  // When the file cannot be opened this gives false without entering anything.
  bool add(const std::string &name, vexa_format format = VEXA_FORMAT_OBJECT) { return add(open(name, format)); }

  elf_link_entry *find(const std::string &name) {
    return reinterpret_cast<elf_link_entry *>(vexa_link_find_symbol(info.link_table, name.c_str(), false, false, false));
  }
  // Like find(), but with the entry passed through elf_link_real_entry; null when the name is not
  // in the table.
  elf_link_entry *real(const std::string &name) {
    elf_link_entry *e = find(name);
    return e != nullptr ? elf_link_real_entry(e) : nullptr;
  }
  // Names on the undefined list, in order.
  std::vector<std::string> undefined_list() const {
    std::vector<std::string> out;
    const vexa_link_hash_table *t = info.link_table;
    // The walk ends at the recorded tail, whatever that entry's own next pointer holds.
    for (vexa_link_hash_entry *e = t->undefined_head; e != nullptr; e = e == t->undefined_tail ? nullptr : e->next_undefined) {
      out.push_back(e->root.key);
      // Keeps a list that loops back on itself from hanging the test: it gives 100001 names
      // instead.
      if (out.size() > 100000) break;
    }
    return out;
  }

  // ---- output sections placed by hand ----
  vexa_section *output_section(const std::string &name, vexa_section_flags flags, uint64_t address) {
    // The name is kept by the Link, so the pointer outlives the caller's string, which is often a
    // temporary.
    vexa_section *s = vexa_add_new_section_flags(output, keep(name), flags);
    if (s != nullptr) s->address = address;
    return s;
  }
  // Sets only the input section's two fields. The output section's size is not raised and overlaps
  // are not checked, so the test must see to both.
  static void place(vexa_section *input_section, vexa_section *output_section, uint64_t offset) {
    input_section->out_section = output_section;
    input_section->offset_in_output = offset;
  }

  // ---- what the library reported ----
  std::vector<std::string> messages;  // diagnostics, rendered without the program prefix
  // Each line starts with the kind of callback and a space, then its details in a fixed order, so
  // tests can compare whole lines or count by prefix.
  std::vector<std::string> events;    // callbacks, one line each
  bool saw_message(const std::string &text) const {
    for (const auto &m : messages)
      if (m == text) return true;
    return false;
  }
  // Matches the start of the line only. "undefined foo" would also count an event for "foobar"; a
  // space at the end of the prefix limits it to the one name.
  size_t count_events(const std::string &prefix) const {
    size_t n = 0;
    for (const auto &e : events)
      if (e.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  // Members the archive search asked for and was given.
  std::vector<std::string> members_pulled;
  // Answer of archive_member_wanted.
  bool want_members = true;

  vexa_link_info info{};
  vexa_link_callbacks callbacks{};
  vexa *output = nullptr;
  elf_link_table *table = nullptr;
  std::string dir;

 private:
  const char *keep(const std::string &s) {
    // A deque does not move its elements when it grows at the end. In a vector, growth could move
    // short strings and leave earlier pointers dangling.
    names_.push_back(s);
    return names_.back().c_str();
  }

  static std::string handle_name(const vexa *h) {
    if (h == nullptr) return "(none)";
    std::string n = h->file_name != nullptr ? h->file_name : "";
    // An archive member is shown with its archive, as in "lib.a(b.o)".
    if (h->container != nullptr && h->container->file_name != nullptr) n = std::string(h->container->file_name) + "(" + n + ")";
    return n;
  }

  // Lets the library's default handler do the formatting and catches its output by pointing stderr
  // at a memory stream for the length of the call. Outside a Link's life the message is dropped.
  static void record_message(const char *format, va_list args) {
    Link *link = current_link();
    if (link == nullptr) return;
    char *buffer = nullptr;
    size_t length = 0;
    FILE *memory = open_memstream(&buffer, &length);
    if (memory == nullptr) return;
    FILE *saved = stderr;
    stderr = memory;
    vexa_default_error_handler(format, args);
    stderr = saved;
    // Closing the stream brings `buffer` and `length` up to date, so it must come before they are
    // read. The buffer then belongs to this function, which frees it.
    std::fclose(memory);
    std::string text(buffer, length);
    std::free(buffer);
    if (text.compare(0, 6, "VEXA: ") == 0) text.erase(0, 6);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    link->messages.push_back(text);
  }

  // Answers with `want_members`. The event is recorded either way, while `members_pulled` gets the
  // name only when the member is accepted.
  static bool cb_member_wanted(vexa_link_info *, vexa *member, const char *name, vexa **) {
    Link *link = current_link();
    link->events.push_back(std::string("member ") + handle_name(member) + " " + name);
    if (link->want_members) link->members_pulled.push_back(member->file_name != nullptr ? member->file_name : "");
    return link->want_members;
  }
  static void cb_multiple_definition(vexa_link_info *, vexa_link_hash_entry *entry, vexa *input, vexa_section *section,
                                     uint64_t) {
    current_link()->events.push_back(std::string("multiple_definition ") + entry->root.key + " " + handle_name(input) +
                                     " " + (section != nullptr && section->name != nullptr ? section->name : ""));
  }
  static void cb_common_merge(vexa_link_info *, vexa_link_hash_entry *entry, vexa *input, vexa_link_symbol_state state,
                              uint64_t size) {
    // The state is recorded as its enum number, followed by the size.
    current_link()->events.push_back(std::string("common ") + entry->root.key + " " + handle_name(input) + " " +
                                     std::to_string(static_cast<int>(state)) + " " + std::to_string(size));
  }
  static void cb_warning(vexa_link_info *, const char *text, const char *name, vexa *input, vexa_section *, uint64_t) {
    current_link()->events.push_back(std::string("warning ") + (name != nullptr ? name : "") + " " +
                                     handle_name(input) + " " + (text != nullptr ? text : ""));
  }
  static void cb_undefined(vexa_link_info *, const char *name, vexa *input, vexa_section *, uint64_t, bool) {
    current_link()->events.push_back(std::string("undefined ") + name + " " + handle_name(input));
  }
  static bool cb_notice(vexa_link_info *, vexa_link_hash_entry *entry, vexa_link_hash_entry *, vexa *input,
                        vexa_section *, uint64_t value, uint32_t) {
    current_link()->events.push_back(std::string("notice ") + (entry != nullptr ? entry->root.key : "(none)") + " " +
                                     handle_name(input) + " " + std::to_string(value));
    return true;
  }
  // The linker's message callbacks: the format, and the text arguments that the formats
  // used by the library carry (%pT and %s), are recorded.
  static std::string linker_text(const char *format, va_list args) {
    // Keeps the format unexpanded and appends the arguments in brackets, so "%pB: no %s" with a.o
    // and "x" gives "%pB: no %s [a.o] [x]". Only %s, %pT, %ps, %pB and %pA take an argument here,
    // so a format must not place another converting specifier ahead of them.
    std::string out = format;
    for (const char *p = format; *p != '\0'; ++p) {
      if (*p != '%') continue;
      ++p;
      if (*p == 'p' && (p[1] == 'T' || p[1] == 's')) {
        const char *s = va_arg(args, const char *);
        out += std::string(" [") + (s != nullptr ? s : "") + "]";
        ++p;
      } else if (*p == 'p' && p[1] == 'B') {
        out += " [" + handle_name(va_arg(args, vexa *)) + "]";
        ++p;
      } else if (*p == 'p' && p[1] == 'A') {
        (void)va_arg(args, vexa_section *);
        ++p;
      } else if (*p == 's') {
        const char *s = va_arg(args, const char *);
        out += std::string(" [") + (s != nullptr ? s : "") + "]";
      } else if (*p == '\0') {
        // A lone percent sign at the end leaves `p` on the null byte; going round the loop again
        // would step past it.
        break;
      }
    }
    return out;
  }
  static void cb_error_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    current_link()->events.push_back("error_message " + linker_text(format, args));
    va_end(args);
  }
  static void cb_info_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    current_link()->events.push_back("info_message " + linker_text(format, args));
    va_end(args);
  }
  static void cb_map_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = "map_message ";
    if (std::strcmp(format, "%!") == 0) {
      // The library asks for a needed library: its name, the input that needed it, the symbol.
      const char *library = va_arg(args, const char *);
      // The arguments are read into variables one by one, in the order they were passed, because
      // operands within a single expression have no such fixed order.
      vexa *needing = va_arg(args, vexa *);
      const char *symbol = va_arg(args, const char *);
      line += std::string(library != nullptr ? library : "") + " " + handle_name(needing) + " " + (symbol != nullptr ? symbol : "");
    } else {
      line += linker_text(format, args);
    }
    current_link()->events.push_back(line);
    va_end(args);
  }

  int bits_;
  std::string saved_cwd_;
  // Holds only inputs whose format was recognized, in order of opening.
  std::vector<vexa *> inputs_;
  std::deque<std::string> names_;
  vexa_error_handler_fn previous_handler_ = nullptr;
  const char *previous_program_ = nullptr;
};

}  // namespace link_harness
