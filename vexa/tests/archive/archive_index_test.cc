// The symbols an archive's index takes from an ELF object: the walk of the
// raw symbol table lists the names, in the order, that the canonical symbol
// table filtered by the index's rule gives, prints the same messages, and
// fails on the same tables. And the header a stored file gets from the
// status its opener noted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <vexa/archive/archive.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/error.h>
#include <vexa/io.h>
#include <vexa/vexa.h>

#include "support/elf_sym_fixture.h"
#include "support/formats_fixture.h"

namespace {

using elf_sym_fixture::builder;

// Where keep_message stores what it gets. The handler is passed no context, so the target is
// shared at file level; each reader points it at its own listing and resets it to null before
// returning that listing.
std::vector<std::string> *messages = nullptr;

// Keeps the format string and ignores the arguments, so two messages that differ just in their
// arguments compare as equal.
void keep_message(const char *format, va_list)
{
  if (messages != nullptr)
    messages->push_back(format);
}

// What one reading gave. A negative count means the reading failed and leaves names empty; an
// object that could not be opened leaves the count at 0, which the cases' own expectations then
// reject.
struct listing {
  int32_t count = 0;
  std::vector<std::string> names;
  std::vector<std::string> messages;
};

bool take_name(void *context, const char *name)
{
  static_cast<listing *>(context)->names.push_back(name);
  return true;
}

vexa *open_object(const std::string &path)
{
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  if (h != nullptr && !vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
    vexa_close_handle(h);
    return nullptr;
  }
  return h;
}

// The names through the canonical table and the index's rule.
listing canonical(const std::string &path)
{
  listing out;
  vexa *h = open_object(path);
  if (h == nullptr)
    return out;
  messages = &out.messages;
  vexa_error_handler_fn before = vexa_install_error_handler(keep_message);
  int32_t bytes = h->target->symbol_table_bytes(h);
  out.count = -1;
  if (bytes >= 0) {
    std::vector<vexa_symbol *> symbols(static_cast<size_t>(bytes) / sizeof(vexa_symbol *) + 1);
    out.count = h->target->read_symbol_table(h, symbols.data());
    for (int32_t k = 0; k < out.count; k++) {
      vexa_symbol *sym = symbols[static_cast<size_t>(k)];
      if (sym == nullptr || sym->section == nullptr || vexa_is_und_section(sym->section))
        continue;
      // A symbol in a common section counts whatever its binding, which is why local_common is
      // listed while the local .L0 in .text is not.
      if (!(sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT | SYM_UNIQUE)) &&
          !(sym->section->flags & COMMON_SYMBOLS))
        continue;
      out.names.push_back(sym->name != nullptr ? sym->name : "");
    }
    if (out.count < 0)
      out.names.clear();
  }
  vexa_install_error_handler(before);
  messages = nullptr;
  vexa_close_handle(h);
  return out;
}

listing walked(const std::string &path)
{
  listing out;
  vexa *h = open_object(path);
  if (h == nullptr)
    return out;
  EXPECT_TRUE(vexa_elf_index_symbols_apply(h));
  messages = &out.messages;
  vexa_error_handler_fn before = vexa_install_error_handler(keep_message);
  elf_index_scratch scratch;
  // The size is asked for first, as in canonical, so that a table refused there fails here too and
  // the messages printed by that call are part of both listings.
  out.count = h->target->symbol_table_bytes(h) < 0 ? -1 : vexa_elf_index_symbols(h, &scratch, take_name, &out);
  // Names handed over before the failure are dropped, so that a failed walk equals a failed
  // canonical reading.
  if (out.count < 0)
    out.names.clear();
  vexa_install_error_handler(before);
  messages = nullptr;
  vexa_close_handle(h);
  return out;
}

elf_sym_fixture::symbol sym(const char *name, uint8_t bind, uint8_t type, uint16_t shndx)
{
  elf_sym_fixture::symbol s;
  s.name = name;
  s.bind = bind;
  s.type = type;
  s.shndx = shndx;
  return s;
}

// Values from the ELF format. Binding and type are separate fields, so 10 can mean unique in one
// and indirect function in the other. XINDEX says that the real section index stands in a separate
// table.
constexpr uint8_t LOCAL = 0, GLOBAL = 1, WEAK = 2, UNIQUE = 10;
constexpr uint8_t NOTYPE = 0, OBJECT = 1, FUNC = 2, SECTION = 3, FILE_SYM = 4, IFUNC = 10;
constexpr uint16_t UNDEF = 0, ABS = 0xfff1, COMMON = 0xfff2, XINDEX = 0xffff;

struct index_case {
  const char *what;
  bool is64;
  bool big_endian;
  void (*fill)(builder &b, uint16_t text);
  std::vector<std::string> expected;  // the names listed; empty with `fails`
  bool fails = false;
  bool reports = false;  // the reading prints messages
};

// Thirteen symbols, of which eight are listed: the file, section and plain local symbols and the
// two undefined ones drop out. The last has a section index beyond the object's sections, yet it
// is listed, since it does not count as undefined.
void every_kind(builder &b, uint16_t text)
{
  b.add_symbol(sym("file.c", LOCAL, FILE_SYM, ABS));
  b.add_symbol(sym("", LOCAL, SECTION, text));
  b.add_symbol(sym(".L0", LOCAL, NOTYPE, text));
  b.add_symbol(sym("local_common", LOCAL, OBJECT, COMMON));
  b.add_symbol(sym("defined", GLOBAL, FUNC, text));
  b.add_symbol(sym("undefined", GLOBAL, NOTYPE, UNDEF));
  b.add_symbol(sym("weak_defined", WEAK, FUNC, text));
  b.add_symbol(sym("weak_undefined", WEAK, NOTYPE, UNDEF));
  b.add_symbol(sym("common", GLOBAL, OBJECT, COMMON));
  b.add_symbol(sym("absolute", GLOBAL, NOTYPE, ABS));
  b.add_symbol(sym("unique", UNIQUE, OBJECT, text));
  b.add_symbol(sym("indirect", GLOBAL, IFUNC, text));
  b.add_symbol(sym("past_the_sections", GLOBAL, NOTYPE, 77));
}

const std::vector<std::string> kEveryKind = {"local_common", "defined",  "weak_defined", "common",
                                             "absolute",     "unique",   "indirect",     "past_the_sections"};

// Both name offsets lie past the string table. The local symbol is left out by the index's rule,
// but the messages of the two readings must still agree; the global one stays in, under the name
// (null).
void bad_names(builder &b, uint16_t text)
{
  elf_sym_fixture::symbol local = sym("local", LOCAL, NOTYPE, text);
  local.name_offset_override = 0x7000;
  b.add_symbol(local);
  b.add_symbol(sym("kept", GLOBAL, FUNC, text));
  elf_sym_fixture::symbol global = sym("global", GLOBAL, FUNC, text);
  global.name_offset_override = 0x7001;
  b.add_symbol(global);
}

// The valid symbol comes first, so the failure strikes after a name could already have been
// listed.
void escape_without_table(builder &b, uint16_t text)
{
  b.add_symbol(sym("before", GLOBAL, FUNC, text));
  b.add_symbol(sym("escaped", GLOBAL, FUNC, XINDEX));
}

void escape_with_table(builder &b, uint16_t text)
{
  b.add_symbol(sym("plain", GLOBAL, FUNC, text));
  b.add_symbol(sym("escaped", GLOBAL, FUNC, XINDEX));
  // One word for each symbol table entry, counting the null entry at 0: the words belong to the
  // null symbol, plain and escaped.
  b.set_extension_words({0, 0, text});
}

TEST(ArchiveIndexSymbols, TheRawWalkListsWhatTheCanonicalTableGives)
{
  const std::vector<index_case> cases = {
      {"every kind, ELF64 little-endian", true, false, every_kind, kEveryKind},
      {"every kind, ELF32 little-endian", false, false, every_kind, kEveryKind},
      {"every kind, ELF64 big-endian", true, true, every_kind, kEveryKind},
      {"every kind, ELF32 big-endian", false, true, every_kind, kEveryKind},
      {"names past the string table", true, false, bad_names, {"kept", "(null)"}, false, true},
      {"an escaped section index without its table", true, false, escape_without_table, {}, true, true},
      {"an escaped section index with its table", true, false, escape_with_table, {"plain", "escaped"}},
  };
  ScratchDir dir;
  for (const index_case &c : cases) {
    SCOPED_TRACE(c.what);
    builder b(c.is64, c.big_endian);
    elf_sym_fixture::section text;
    text.name = ".text";
    text.flags = 6;  // allocated, executable
    text.data = {0x13, 0, 0, 0};
    uint16_t index = b.add_section(text);
    c.fill(b, index);
    std::vector<uint8_t> bytes = b.build();
    std::string path = dir.file("member.o");
    write_file(path, std::string(bytes.begin(), bytes.end()));

    listing expected = canonical(path);
    listing got = walked(path);
    EXPECT_EQ(got.count, expected.count);
    EXPECT_EQ(got.names, expected.names);
    EXPECT_EQ(got.messages, expected.messages);
    EXPECT_EQ(!got.messages.empty(), c.reports);
    if (c.fails) {
      EXPECT_LT(got.count, 0);
    } else {
      EXPECT_EQ(got.names, c.expected);
    }
  }
}

// Sets access and modification time alike. A failed assertion returns from this helper alone, not
// from the test that called it.
void set_times(const std::string &path, time_t when)
{
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The header describes the file whose bytes are copied, the one opened,
// even when another file has taken its name since: a header made from the
// name would give the other file's size to the first file's bytes.
TEST(ArchiveMemberHeaders, AStoredFileTakesTheStatusItsOpenerNoted)
{
  ScratchDir dir;
  const std::string member = dir.file("member.o");
  write_file(member, "fifteen bytes!\n");
  ASSERT_EQ(chmod(member.c_str(), 0640), 0);
  set_times(member, 1000000000);
  int fd = open(member.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  vexa *in = vexa_open_file_mode(member.c_str(), nullptr, "rb", fd);
  ASSERT_NE(in, nullptr);
  vexa_note_file_status(in, &st);

  const std::string other = dir.file("other");
  // Size, mode and time all differ from the first file's, so a header built from the name would
  // fail the checks of all three fields.
  write_file(other, "x");
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  set_times(other, 2000000000);
  // The name now leads to the other file, while fd still refers to the first one.
  ASSERT_EQ(rename(other.c_str(), member.c_str()), 0);

  const std::string path = dir.file("lib.a");
  vexa *out = vexa_open_for_write(path.c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  // FILE_DETERMINISTIC stays unset, as it would put 0 and 644 in place of the real date and mode.
  ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_ARCHIVE));
  vexa_assign_archive_members(out, in);
  ASSERT_TRUE(vexa_close_handle(out));
  vexa_close_handle(in);

  std::string bytes = read_file(path);
  // Magic, header, data and one pad byte for the odd size; the name fits in the header and no
  // index is asked for, so nothing else is written.
  ASSERT_EQ(bytes.size(), 8u + 60u + 15u + 1u);
  EXPECT_EQ(bytes.substr(8, 16), "member.o/       ");
  EXPECT_EQ(bytes.substr(8 + 16, 12), "1000000000  ");
  // The mode in octal with the file type: 0100000 for a regular file plus 0640.
  EXPECT_EQ(bytes.substr(8 + 40, 8), "100640  ");
  EXPECT_EQ(bytes.substr(8 + 48, 10), "15        ");
  EXPECT_EQ(bytes.substr(8 + 60), "fifteen bytes!\n\n");
}

}  // namespace
