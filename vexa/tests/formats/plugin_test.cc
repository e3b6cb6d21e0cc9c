// The plugin format with the stub plugin built beside the tests: a claimed
// file's symbols, the decision kept per handle, and an archive of claimed
// objects indexed through the plugin.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include <vexa/archive/archive.h>
#include <vexa/formats/formats.h>
#include <vexa/formats/plugin.h>
#include <vexa/io.h>
#include <vexa/vexa.h>

#include "support/formats_fixture.h"

namespace {

const std::string kIntermediate = "STUBIR1\n"
                                  "0 1 main\n"
                                  "2 0 puts\n"
                                  "1 2 weak_table\n"
                                  "0 2 zeroed b\n"
                                  "4 0 shared\n"
                                  "3 0 maybe\n";

class Plugins : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (vexa_default_vector() == nullptr)
      vexa_select_default_target("srec");
    vexa_plugin_use_file(VEXA_STUB_PLUGIN);
    write_file(dir.file("lto.o"), kIntermediate);
  }
  void TearDown() override { vexa_plugin_use_file(nullptr); }

  std::vector<vexa_symbol *> symbols_of(vexa *h)
  {
    std::vector<vexa_symbol *> table(h->target->symbol_table_bytes(h) / sizeof(vexa_symbol *));
    int32_t count = h->target->read_symbol_table(h, table.data());
    EXPECT_GE(count, 0);
    EXPECT_EQ(table.back(), nullptr);
    table.resize(count < 0 ? 0 : static_cast<size_t>(count));
    return table;
  }

  ScratchDir dir;
};

TEST_F(Plugins, StubClaimsAndListsSymbols)
{
  vexa *h = vexa_open_for_read(dir.file("lto.o").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_STREQ(h->target->target_name, "plugin");
  EXPECT_TRUE(vexa_is_plugin_target(h->target));
  EXPECT_EQ(h->plugin_state, 1u);
  EXPECT_TRUE(h->file_flags & HAS_SYMS);
  EXPECT_TRUE(vexa_plugins_loaded());

  // The plugin library is unloaded by now; the names still read.
  std::vector<vexa_symbol *> syms = symbols_of(h);
  ASSERT_EQ(syms.size(), 6u);
  struct Expect {
    const char *name;
    vexa_symbol_flags flags;
    char letter;
  } expect[6] = {
      {"main", SYM_GLOBAL, 'T'},
      {"puts", SYM_GLOBAL, 'U'},
      {"weak_table", SYM_GLOBAL | SYM_WEAK, 'W'},
      {"zeroed", SYM_GLOBAL, 'B'},
      {"shared", SYM_GLOBAL, 'c'},
      {"maybe", SYM_GLOBAL | SYM_WEAK, 'w'},
  };
  for (size_t i = 0; i < 6; i++) {
    EXPECT_STREQ(syms[i]->name, expect[i].name);
    EXPECT_EQ(syms[i]->flags, expect[i].flags) << expect[i].name;
    EXPECT_EQ(vexa_symbol_class_letter(syms[i]), expect[i].letter) << expect[i].name;
    EXPECT_EQ(syms[i]->owner, h);
  }
  EXPECT_STREQ(syms[2]->section->name, "plug");
  EXPECT_EQ(syms[2]->section->flags & DATA, DATA);  // a variable: the data section
  EXPECT_EQ(syms[1]->section, vexa_und_section);

  // The decision stays with the handle: probing again loads nothing.
  EXPECT_NE(_vexa_plugin_probe(h), nullptr);
  vexa_close_handle(h);
}

TEST_F(Plugins, UnclaimedFilesAndNoPlugin)
{
  write_file(dir.file("plain.txt"), "nothing the plugin knows");
  vexa *h = vexa_open_for_read(dir.file("plain.txt").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->plugin_state, 2u);
  EXPECT_EQ(_vexa_plugin_probe(h), nullptr);
  vexa_close_handle(h);

  // Without a plugin file and without a program name nothing is loaded.
  vexa_plugin_use_file(nullptr);
  h = vexa_open_for_read(dir.file("lto.o").c_str(), nullptr);
  EXPECT_FALSE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  EXPECT_EQ(h->plugin_state, 0u);
  vexa_close_handle(h);

  // A plugin file that cannot be loaded is reported.
  // The library keeps the pointer it is given, not a copy.
  const std::string missing = dir.file("no-such-plugin.so");
  vexa_plugin_use_file(missing.c_str());
  CaptureDiagnostics capture;
  h = vexa_open_for_read(dir.file("lto.o").c_str(), "plugin");
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(_vexa_plugin_probe(h), nullptr);
  ASSERT_FALSE(capture.messages().empty());
  EXPECT_NE(capture.messages()[0].find("Failed to load plugin '"), std::string::npos);
  vexa_close_handle(h);
}

TEST_F(Plugins, ArchiveOfClaimedObjectsIsIndexed)
{
  write_file(dir.file("pad.txt"), "odd");
  vexa *out = vexa_open_for_write(dir.file("liblto.a").c_str(), "plugin");
  ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_ARCHIVE));
  out->has_index = 1;
  out->file_flags |= FILE_DETERMINISTIC;
  vexa *pad = vexa_open_for_read(dir.file("pad.txt").c_str(), nullptr);
  vexa *obj = vexa_open_for_read(dir.file("lto.o").c_str(), nullptr);
  pad->next_member = obj;
  vexa_assign_archive_members(out, pad);
  ASSERT_TRUE(vexa_close_handle(out));
  vexa_close_handle(pad);
  vexa_close_handle(obj);

  // The member lies at an offset inside the archive: the plugin reads it there.
  vexa *in = vexa_open_for_read(dir.file("liblto.a").c_str(), "plugin");
  ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_ARCHIVE));
  std::vector<std::string> names;
  const vexa_map_entry *entry = nullptr;
  for (uint32_t i = vexa_archive_next_map_entry(in, UINT32_MAX, &entry); i != UINT32_MAX;
       i = vexa_archive_next_map_entry(in, i, &entry))
    names.push_back(entry->name);
  // Defined and common symbols are indexed; undefined ones are not.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "weak_table", "zeroed", "shared"}));
  vexa *member = in->target->member_at_index(in, 0);
  ASSERT_NE(member, nullptr);
  EXPECT_STREQ(member->file_name, "lto.o");
  ASSERT_TRUE(vexa_recognize_format(member, VEXA_FORMAT_OBJECT));
  EXPECT_STREQ(member->target->target_name, "plugin");
  EXPECT_EQ(symbols_of(member).size(), 6u);
  vexa_close_handle(in);
}

// The descriptor a plugin is handed reads the file the handle opened, from
// its own offset, even when another file has taken the name since.
TEST_F(Plugins, TheInputDescriptorReadsTheFileTheHandleOpened)
{
  vexa *h = vexa_open_for_read(dir.file("lto.o").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(vexa_file_size(h), kIntermediate.size());  // the file is open from here on
  write_file(dir.file("other.o"), "OTHER FILE\n");
  ASSERT_EQ(std::rename(dir.file("other.o").c_str(), dir.file("lto.o").c_str()), 0);
  vexa_plugin_input input{};
  ASSERT_TRUE(vexa_plugin_prepare_input(h, &input));
  std::string text(kIntermediate.size(), '\0');
  EXPECT_EQ(pread(input.fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(text, kIntermediate);
  EXPECT_EQ(input.filesize, kIntermediate.size());
  close(input.fd);
  vexa_close_handle(h);
}

}  // namespace
