// A small generic link for the tests of the shared link code: an output with a generic link
// table, recording callbacks, hand-made inputs with sections, and the library's diagnostics
// rendered as the default handler prints them.
#pragma once

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <fstream>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

extern char **environ;

namespace generic_link {

// Finds the folder of the running test program, where the built tools are looked up. readlink adds
// no terminator, so the string is built from the returned length. A program at "/b/t/link_test"
// gives "/b/t"; a failed readlink leaves an empty path and gives ".".
inline std::string build_dir() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Runs a program with its standard output discarded and waits for it. The result is the exit code,
// or -1 when the spawn fails or a signal ends the child. argv[0] must be present and be a path,
// since posix_spawn does not search PATH.
inline int run(std::vector<std::string> argv) {
  // These pointers refer to the strings in argv, which therefore must not change before the spawn.
  std::vector<char *> args;
  for (auto &a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int w = 0;
    if (waitpid(pid, &w, 0) == pid && WIFEXITED(w))
      status = WEXITSTATUS(w);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}


class GLink;
// The callbacks are plain function pointers without captures, so they reach the link through this
// pointer. That allows one live GLink at a time: a second one would take over the events and
// messages of the first.
inline GLink *&current() {
  static GLink *link = nullptr;
  return link;
}

// Holds one link from setup to cleanup. Symbols go in through add(), the link code answers through
// the callbacks, which append lines to `events`, and library diagnostics end up in `messages`.
// Tests then compare those lists and the link table with what they expect.
class GLink {
 public:
  explicit GLink(unsigned kind = LINK_OUTPUT_PDE, const char *target = "elf64-littleriscv") : target_(target) {
    current() = this;
    // Installed before the output is opened, so that diagnostics from opening it are recorded too.
    previous_ = vexa_install_error_handler(record);
    callbacks.multiple_definition = [](vexa_link_info *, vexa_link_hash_entry *e, vexa *in, vexa_section *, uint64_t) {
      current()->events.push_back(std::string("multiple ") + e->root.key + " " + in->file_name);
    };
    // The state is written as its integer value, so state 3 with size 16 for "buf" reads "common
    // buf 3 16".
    callbacks.common_symbol_merge = [](vexa_link_info *, vexa_link_hash_entry *e, vexa *, vexa_link_symbol_state s,
                                       uint64_t size) {
      current()->events.push_back(std::string("common ") + e->root.key + " " + std::to_string(int(s)) + " " +
                                  std::to_string(size));
    };
    callbacks.warning_seen = [](vexa_link_info *, const char *text, const char *name, vexa *in, vexa_section *,
                                uint64_t) {
      current()->events.push_back(std::string("warning ") + name + " " + (in != nullptr ? in->file_name : "-") + " " +
                                  text);
    };
    callbacks.constructor_seen = [](vexa_link_info *, bool ctor, const char *name, vexa *, vexa_section *, uint64_t) {
      current()->events.push_back(std::string(ctor ? "ctor " : "dtor ") + name);
    };
    callbacks.archive_member_wanted = [](vexa_link_info *, vexa *member, const char *name, vexa **) {
      current()->events.push_back(std::string("member ") + member->file_name + " " + name);
      return true;
    };
    callbacks.error_message = error_message;
    callbacks.reloc_to_discarded_symbol = [](vexa_link_info *, const char *name, vexa *, vexa_section *, uint64_t) {
      current()->events.push_back(std::string("discarded ") + name);
    };
    output = open_for_write("out", target);
    EXPECT_NE(output, nullptr);
    if (output == nullptr)
      return;
    EXPECT_TRUE(vexa_assign_format(output, VEXA_FORMAT_OBJECT));
    info.output_kind = kind;
    info.callback_table = &callbacks;
    info.link_table = _vexa_default_new_link_table(output);
    info.output_handle = output;
    // input_tail points at the pointer to be filled next. Starting at first_input makes the first
    // input the head of the chain without a special case.
    info.input_tail = &info.first_input;
  }
  // Inputs are closed newest first, then the output. The error handler and current() are reset
  // after that, so diagnostics raised while closing still reach `messages`.
  ~GLink() {
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it)
      vexa_close_without_writing(*it);
    if (output != nullptr) {
      std::free(output->out_symbols);
      output->out_symbols = nullptr;
      // The link table is released through the output handle, so this has to come before that
      // handle is closed.
      if (output->link_output && output->link_slot.table != nullptr)
        output->link_slot.table->release_table(output);
      vexa_close_without_writing(output);
    }
    vexa_install_error_handler(previous_);
    current() = nullptr;
    if (!scratch_.empty()) {
      // The error_code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ignored;
      std::filesystem::remove_all(scratch_, ignored);
    }
  }
  GLink(const GLink &) = delete;
  GLink &operator=(const GLink &) = delete;

  // A handle for writing named `name`, whose file is made in the link's private scratch
  // folder (removed with the link), so no test leaves files in the working folder or meets
  // another test's file of the same name.
  vexa *open_for_write(const char *name, const char *target) {
    if (scratch_.empty()) {
      char dir[] = "/tmp/vexa-glink-XXXXXX";
      if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder";
        return nullptr;
      }
      scratch_ = dir;
    }
    vexa *h = vexa_open_for_write((scratch_ + "/" + name).c_str(), target);
    // The file lies under a random scratch path, but the handle takes the bare name, so events and
    // messages that print it are the same on every run.
    if (h != nullptr && vexa_assign_filename(h, name) == nullptr) {
      vexa_close_without_writing(h);
      return nullptr;
    }
    return h;
  }
  // Where the file of a handle made by open_for_write lies.
  std::string path(const char *name) const { return scratch_ + "/" + name; }
  // A hand-made input named `name`, with the sections named (flags CONTENTS|ALLOC|LOAD).
  vexa *input(const char *name) {
    vexa *h = open_for_write(name, target_);
    if (h == nullptr || !vexa_assign_format(h, VEXA_FORMAT_OBJECT)) {
      ADD_FAILURE() << "cannot make " << name;
      return nullptr;
    }
    inputs.push_back(h);
    h->link_slot.next_input = nullptr;
    *info.input_tail = h;
    // The next input will be stored in this one's next_input, which keeps the chain in order of
    // creation.
    info.input_tail = &h->link_slot.next_input;
    return h;
  }
  // The flags replace whatever the section had rather than being added to it. The name goes
  // through keep(), so a caller may pass a temporary string.
  vexa_section *section(vexa *h, const char *name, vexa_section_flags flags = CONTENTS | ALLOC | LOAD) {
    vexa_section *s = vexa_obtain_section(h, keep(name));
    if (s != nullptr)
      s->flags = flags;
    return s;
  }
  bool add(vexa *in, const char *name, uint32_t flags, vexa_section *s, uint64_t value, const char *text = nullptr) {
    vexa_link_hash_entry *slot = nullptr;
    return _vexa_generic_link_add_one_symbol(&info, in, name, flags, s, value, text, true, collect, &slot);
  }
  vexa_link_hash_entry *find(const char *name) {
    return vexa_link_find_symbol(info.link_table, name, false, false, false);
  }
  // Names on the undefined list from head to tail. The walk ends at undefined_tail whatever that
  // entry's next pointer holds, and gives up after 1001 names so that a looped list fails a test
  // instead of hanging it.
  std::vector<std::string> undefined_list() const {
    std::vector<std::string> out;
    const vexa_link_hash_table *t = info.link_table;
    for (vexa_link_hash_entry *e = t->undefined_head; e != nullptr;
         e = e == t->undefined_tail ? nullptr : e->next_undefined) {
      out.push_back(e->root.key);
      if (out.size() > 1000)
        break;
    }
    return out;
  }
  // Counts events by prefix, so "ctor a" also matches "ctor ab".
  size_t count(const std::string &prefix) const {
    size_t n = 0;
    for (const auto &e : events)
      if (e.compare(0, prefix.size(), prefix) == 0)
        ++n;
    return n;
  }
  // A deque does not move its elements on push_back, so pointers returned earlier stay valid until
  // the link is gone. In a vector, growth could move short strings and their characters.
  const char *keep(const std::string &s) {
    names_.push_back(s);
    return names_.back().c_str();
  }

  vexa_link_info info{};
  vexa_link_callbacks callbacks{};
  vexa *output = nullptr;
  std::vector<vexa *> inputs;
  std::vector<std::string> events;
  std::vector<std::string> messages;
  bool collect = false;

 private:
  // Records the format unexpanded, followed by a file name in brackets if it contains %pB. The
  // handle is read as the first variable argument, so a format used here must not place another
  // argument before it.
  static void error_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format;
    if (std::strstr(format, "%pB") != nullptr) {
      vexa *h = va_arg(args, vexa *);
      line += std::string(" [") + (h != nullptr && h->file_name != nullptr ? h->file_name : "") + "]";
    }
    va_end(args);
    current()->events.push_back("error_message " + line);
  }
  // Lets the default handler print into a memory stream by swapping stderr for the length of the
  // call, so that tests see its real wording.
  static void record(const char *format, va_list args) {
    char *buffer = nullptr;
    size_t length = 0;
    FILE *memory = open_memstream(&buffer, &length);
    if (memory == nullptr)
      return;
    FILE *saved = stderr;
    stderr = memory;
    vexa_default_error_handler(format, args);
    stderr = saved;
    // Closing the stream brings buffer and length up to date, so the text is read after this; the
    // buffer then belongs to the caller and is freed.
    std::fclose(memory);
    std::string text(buffer, length);
    std::free(buffer);
    // Drops a leading "VEXA: " but keeps other prefixes: "VEXA: b.o: bad" becomes "b.o: bad",
    // while "b.o: bad" is unchanged.
    const size_t colon = text.find(": ");
    if (colon != std::string::npos && text.compare(0, colon, "VEXA") == 0)
      text.erase(0, colon + 2);
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    if (current() != nullptr)
      current()->messages.push_back(text);
  }
  const char *target_;
  std::string scratch_;  // made on the first input, removed with the link
  vexa_error_handler_fn previous_ = nullptr;
  std::deque<std::string> names_;
};

// Bytes written to the sections of an output whose vector records them, by section name,
// instead of writing a file.
inline std::map<std::string, std::vector<uint8_t>> &stored_bytes() {
  // Lives as long as the process, so bytes stored by one test are still there for the next unless
  // cleared.
  static std::map<std::string, std::vector<uint8_t>> bytes;
  return bytes;
}

// Grows the section's bytes as needed and fills gaps with zeros: 4 bytes at offset 8 of an empty
// entry give 12 bytes, the first 8 zero. Sections with the same name share one entry.
inline bool store_captured(vexa *, vexa_section *s, const void *data, uint64_t offset, uint64_t count) {
  auto &v = stored_bytes()[s->name];
  if (v.size() < offset + count)
    v.resize(offset + count);
  if (count != 0)
    std::memcpy(v.data() + offset, data, count);
  return true;
}

// The 64-bit RISC-V vector whose section writes are recorded in stored_bytes().
inline const vexa_target *capturing_vector() {
  // Built once, as a copy, so replacing the write function leaves the library's own vector
  // untouched.
  static vexa_target copy = [] {
    vexa_target t = *vexa_find_target("elf64-littleriscv");
    t.write_section_bytes = store_captured;
    return t;
  }();
  return &copy;
}

// A scratch directory that is the current one while the test runs, and inputs made there by
// the built assembler and archiver.
class ScratchLink : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vexa-generic-link-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the scratch folder before it is deleted, so the process is not left in a folder that
    // no longer exists.
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  bool assemble(const std::string &object, const std::string &source) {
    // The temporary stream closes at the end of this statement, so the source is fully written
    // before the assembler reads it.
    std::ofstream(object + ".s") << source;
    return run({build_dir() + "/quax", "-march=rv64gc", "-o", object, object + ".s"}) == 0;
  }
  // Opens an object written here; it is closed with the link.
  vexa *open_object(GLink &l, const char *name) {
    vexa *h = vexa_open_for_read(name, "elf64-littleriscv");
    if (h == nullptr || !vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
      ADD_FAILURE() << "cannot open " << name;
      if (h != nullptr)
        vexa_close_without_writing(h);
      return nullptr;
    }
    // From here the link closes the handle. Unlike input(), this does not put it on the chain at
    // info.first_input.
    l.inputs.push_back(h);
    return h;
  }
  bool hoddle(std::vector<std::string> args) {
    args.insert(args.begin(), build_dir() + "/hoddle");
    return run(args) == 0;
  }
  std::string dir_, saved_;
};

}  // namespace generic_link
