// The plugin host with the stub plugin: the transfer vector, options, loading errors,
// claiming a file through format recognition, the dummy handle's symbols, the resolutions
// answered to the plugin and misuse of the callbacks.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>
#include <vexa/symbol.h>

#include "output_support.h"
#include "support.h"
#include "zelk/zelkplugin.h"

namespace {

// The stub plugins are built beside the library's tests.
std::string stub_path(const char *which) {
  // readlink does not terminate its result, so the string is built from the returned length. If it
  // fails, the directory is empty and the access check in SetUp reports the path that was tried.
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/modules/vexa/lib" + which + ".so";
}

// A file that does not exist reads as an empty string, so a missing log shows up as a failed
// comparison in the test.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture with a private directory for logs and input files. Plugins are loaded and given options
// first, and each test then starts them with zelk_plugin_load_all().
class Plugins : public testing::Test {
 protected:
  void SetUp() override {
    fresh_link();
    zelk_plugin_reset();
    stub_ = stub_path("vexa_stub_plugin");
    alt_ = stub_path("vexa_stub_plugin_alt");
    ASSERT_EQ(access(stub_.c_str(), R_OK), 0) << "build the stub plugins (vexa_stub_plugin): " << stub_;
    ASSERT_EQ(access(alt_.c_str(), R_OK), 0) << alt_;
    char dir[] = "/tmp/zelkplugXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/log";
  }
  void TearDown() override {
    // The host holds pointers to the option strings, so it is reset while kept_ is still alive,
    // and before the directory with the logs goes.
    zelk_plugin_reset();
    std::string cmd = "rm -rf " + dir_;
    std::system(cmd.c_str());
  }
  // Options must outlive the plugins: they are kept here.
  void add_option(const std::string &text) { ASSERT_EQ(zelk_plugin_add_option(keep(text)), 0); }
  const char *keep(const std::string &text) {
    kept_.push_back(text);
    return kept_.back().c_str();
  }
  void open_output() { ASSERT_TRUE(scratch_.open()); }
  std::string write_ir(const char *name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Opens an input and lets format recognition offer it to the plugins.
  vexa *recognise(const std::string &path) {
    // The path is kept because the handle outlives this call and the caller's string may be a
    // temporary.
    vexa *h = vexa_open_for_read(keep(path), nullptr);
    EXPECT_NE(h, nullptr);
    // The return value is not used: whether a plugin took the file is read from plugin_state.
    vexa_recognize_format(h, VEXA_FORMAT_OBJECT);
    return h;
  }

  scratch_output scratch_;
  std::string stub_, alt_, dir_, log_;
  // A deque because push_back leaves its elements where they are, so pointers handed out by keep()
  // stay valid. A vector would move short strings when it grows and break them.
  std::deque<std::string> kept_;
};

TEST_F(Plugins, TransferVectorAndOptions) {
  zelk_plugin_load(stub_.c_str());
  add_option("log=" + log_);
  add_option("-pass-through=-lc");
  add_option("--pass-through=-lm");
  add_option("extra");
  // A table set before loading, to show that the plugin host puts its own table with its own
  // symbol notice in its place.
  vexa_link_callbacks own{};
  zelk_link_info.callback_table = &own;
  zelk_plugin_load_all();
  // Tag 4 appears once for each option passed on, and 0 ends the vector. Here log= and extra give
  // two, while the pass-through options are kept by the linker and appear neither as tags nor as
  // option lines.
  EXPECT_EQ(read_file(log_), "tags 11 1 17 3 15 5 6 7 8 12 18 13 9 25 10 14 16 4 4 0\n"
                             "api 1\nversion 235\nkind 1\noutput " +
                                 std::string(zelk_output_filename) + "\noption log=" + log_ + "\noption extra\n");
  EXPECT_TRUE(zelk_plugins_loaded());
  EXPECT_NE(zelk_link_info.callback_table, &own);
  EXPECT_EQ(zelk_link_info.callback_table->symbol_notice, &zelk_plugin_notice);
  EXPECT_EQ(zelk_link_info.report_all_symbols, 1u);
  EXPECT_EQ(zelk_link_info.plugin_active, 1u);
}

TEST_F(Plugins, OptionBeforeAnyPlugin) {
  EXPECT_EQ(zelk_plugin_add_option("x"), -1);
  EXPECT_STREQ(zelk_plugin_error_name(), "<no plugin>");
  EXPECT_FALSE(zelk_plugins_loaded());
  // Without plugins nothing is loaded and nothing is registered.
  zelk_plugin_load_all();
  EXPECT_EQ(zelk_link_info.callback_table, nullptr);
}

TEST_F(Plugins, DuplicatedPlugin) {
  zelk_plugin_load(stub_.c_str());
  testing::internal::CaptureStderr();
  zelk_plugin_load(stub_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: " + stub_ + ": duplicated plugin\n");
  add_option("log=" + log_);
  zelk_plugin_load_all();
  // Loaded and called once.
  std::string log = read_file(log_);
  // Equal first and last positions mean the word is not repeated, so the plugin was not started
  // twice.
  EXPECT_EQ(log.find("tags"), log.rfind("tags"));
}

TEST_F(Plugins, MissingLibrary) {
  // The loader's wording depends on the platform, so the same failing load is done here first and
  // its text becomes part of the expected message. dlerror has to be read before another dl call
  // replaces it.
  ASSERT_EQ(dlopen("./nosuch.so", RTLD_NOW), nullptr);
  std::string why = dlerror();
  EXPECT_EXIT(zelk_plugin_load("./nosuch.so"), testing::ExitedWithCode(1),
              exact("zelk: ./nosuch.so: error loading plugin: " + why + "\n"));
}

TEST_F(Plugins, EachPluginSeesOnlyItsOwnOptions) {
  std::string second_log = dir_ + "/log2";
  zelk_plugin_load(stub_.c_str());
  add_option("log=" + log_);
  add_option("first");
  add_option("first-again");
  // The other build exports only "_onload".
  zelk_plugin_load(alt_.c_str());
  // An option goes to the plugin loaded last, so the order of these calls decides who receives it.
  // The first plugin gets three options and three 4 tags, the second gets one of each.
  add_option("log=" + second_log);
  zelk_plugin_load_all();
  std::string one = read_file(log_), two = read_file(second_log);
  EXPECT_NE(one.find("tags 11 1 17 3 15 5 6 7 8 12 18 13 9 25 10 14 16 4 4 4 0\n"), std::string::npos) << one;
  EXPECT_NE(one.find("option first\noption first-again\n"), std::string::npos) << one;
  EXPECT_NE(two.find("tags 11 1 17 3 15 5 6 7 8 12 18 13 9 25 10 14 16 4 0\n"), std::string::npos) << two;
  EXPECT_EQ(two.find("first"), std::string::npos) << two;
}

TEST_F(Plugins, OnloadFailure) {
  zelk_plugin_load(stub_.c_str());
  add_option("fail-onload");
  EXPECT_EXIT(zelk_plugin_load_all(), testing::ExitedWithCode(1), exact("zelk: " + stub_ + ": plugin error: 1\n"));
}

// SetUp only registers the stub and its options. Each test calls zelk_plugin_load_all() itself, so
// it can first add options or change link settings that the plugin should see.
class Claims : public Plugins {
 protected:
  void SetUp() override {
    Plugins::SetUp();
    open_output();
    // The tests expect the first symbol to be reported as a definition and the second as
    // undefined.
    ir_ = write_ir("ir.o", "STUBIR1\n0 1 ir_answer\n2 1 other\n");
    zelk_plugin_load(stub_.c_str());
    add_option("log=" + log_);
    add_option("claim=ir.o");
  }
  // Claims ir.o and enters the dummy's definition of ir_answer in the link table.
  vexa *claim_ir() {
    // Needs the plugins loaded and the output open, since recognition makes the claim and the link
    // table belongs to the output. The entry is filled in by hand because no symbol-reading pass
    // runs in these tests; other is left out of the table on purpose, so it resolves as UNDEF.
    vexa *h = recognise(ir_);
    EXPECT_EQ(h->plugin_state, 1u);
    vexa *dummy = h->plugin_stub;
    EXPECT_NE(dummy, nullptr);
    vexa_link_hash_entry *e = vexa_link_find_symbol(zelk_link_info.link_table, "ir_answer", true, true, false);
    e->state = LINK_DEFINED;
    e->u.def.section = vexa_find_section_named(dummy, ".text");
    e->u.def.value = 0;
    return dummy;
  }
  std::string ir_;
};

TEST_F(Claims, DummyHandleAndItsSymbols) {
  zelk_plugin_load_all();
  vexa *dummy = claim_ir();
  EXPECT_EQ(std::string(dummy->file_name), ir_ + " (symbol from plugin)");
  EXPECT_NE(dummy->file_flags & FILE_PLUGIN_MADE, 0u);
  EXPECT_NE(dummy->file_flags & FILE_LINKER_MADE, 0u);
  // The dummy was written in memory and read back: its symbols come from its own table.
  ASSERT_TRUE(_vexa_generic_load_symbols(dummy));
  vexa_symbol *def = nullptr, *undef = nullptr;
  for (uint32_t i = 0; i < dummy->num_symbols; ++i) {
    vexa_symbol *s = dummy->out_symbols[i];
    if (s != nullptr && s->name != nullptr && std::string(s->name) == "ir_answer")
      def = s;
    if (s != nullptr && s->name != nullptr && std::string(s->name) == "other")
      undef = s;
  }
  ASSERT_NE(def, nullptr);
  EXPECT_NE(def->flags & SYM_GLOBAL, 0u);
  EXPECT_STREQ(def->section->name, ".text");
  ASSERT_NE(undef, nullptr);
  EXPECT_TRUE(vexa_is_und_section(undef->section));
  std::string log = read_file(log_);
  std::string size = std::to_string(std::string("STUBIR1\n0 1 ir_answer\n2 1 other\n").size());
  // The file is not an archive member, so the claim covers it from offset 0 to its full size.
  EXPECT_NE(log.find("view same\nclaim ir.o offset 0 size " + size + "\n"), std::string::npos) << log;

  // The statement of a claimed input takes the dummy.
  zelk_input_file *f = zelk_new_input_file(keep(ir_), input_file, nullptr, nullptr);
  // A second handle on the same path is marked as claimed by hand. The call below must then
  // replace it with the dummy and flag the statement.
  f->handle = vexa_open_for_read(keep(ir_), nullptr);
  f->handle->plugin_state = 1;
  f->handle->plugin_stub = dummy;
  zelk_plugin_maybe_claim(f);
  EXPECT_EQ(f->handle, dummy);
  EXPECT_NE(f->flags & INPUT_CLAIMED, 0u);

  // Another file is not claimed, and is not offered again.
  vexa *plain = recognise(write_ir("plain.o", "STUBIR1\n0 1 x\n"));
  // The stub was told to claim only ir.o. The refusal is stored in the handle, so a later probe
  // returns null without asking again, and a dummy is not offered either.
  EXPECT_EQ(plain->plugin_state, 2u);
  EXPECT_EQ(zelk_plugin_probe(plain), nullptr);
  EXPECT_EQ(zelk_plugin_probe(dummy), nullptr);
}

TEST_F(Claims, ReferencedFromARegularObject) {
  zelk_conf.report_plugin_symbols = 1;
  zelk_plugin_load_all();
  vexa *dummy = claim_ir();
  // The lookup does not create an entry, so claim_ir() must have run before. The mark says that a
  // regular object refers to the symbol, which turns PREVAILING_DEF_IRONLY, the answer in the next
  // test, into PREVAILING_DEF.
  vexa_link_find_symbol(zelk_link_info.link_table, "ir_answer", false, false, false)->ref_regular_real = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(zelk_plugin_all_symbols_read(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "zelk: " + std::string(dummy->file_name) +
                     ": symbol `ir_answer' definition: DEF, visibility: DEFAULT, resolution: PREVAILING_DEF\n"
                     "zelk: " + std::string(dummy->file_name) +
                     ": symbol `other' definition: UNDEF, visibility: DEFAULT, resolution: UNDEF\n");
  EXPECT_NE(read_file(log_).find("resolution ir_answer PREVAILING_DEF\nresolution other UNDEF\n"), std::string::npos);
  // Once the symbols have been read, no further file may be claimed.
  EXPECT_TRUE(zelk_plugin_claiming_closed);
}

TEST_F(Claims, OnlyPluginFilesReferToIt) {
  zelk_plugin_load_all();
  claim_ir();
  EXPECT_EQ(zelk_plugin_all_symbols_read(), 0);
  EXPECT_NE(read_file(log_).find("resolution ir_answer PREVAILING_DEF_IRONLY\n"), std::string::npos);
}

TEST_F(Claims, ExportedDefinitions) {
  // No regular object refers to the symbol here; exporting it is enough to rule out the IRONLY
  // answer.
  zelk_link_info.export_dynamic = 1;
  zelk_plugin_load_all();
  claim_ir();
  EXPECT_EQ(zelk_plugin_all_symbols_read(), 0);
  // The first form of get-symbols answers PREVAILING_DEF where the second would answer
  // PREVAILING_DEF_IRONLY_EXP.
  EXPECT_NE(read_file(log_).find("resolution ir_answer PREVAILING_DEF\n"), std::string::npos);
}

TEST_F(Claims, AddedInputFile) {
  // No file is created at this path. The test looks only at the statement the plugin's request
  // adds and at its flag.
  add_option("add=" + dir_ + "/real.o");
  zelk_plugin_load_all();
  claim_ir();
  EXPECT_EQ(zelk_plugin_all_symbols_read(), 0);
  bool found = false;
  for (zelk_statement *s = zelk_statement_list.head; s != nullptr; s = s->next) {
    auto *f = reinterpret_cast<zelk_input_file *>(s);
    if (s->kind == stmt_input_file && f->file_name != nullptr && std::string(f->file_name) == dir_ + "/real.o") {
      found = true;
      EXPECT_NE(f->flags & INPUT_LTO_OUTPUT, 0u);
    }
  }
  EXPECT_TRUE(found);
  zelk_plugin_cleanup();
  EXPECT_NE(read_file(log_).find("cleanup\n"), std::string::npos);
}

TEST_F(Claims, ClaimError) {
  add_option("fail-claim");
  zelk_plugin_load_all();
  EXPECT_EXIT(recognise(ir_), testing::ExitedWithCode(1),
              exact("zelk: " + stub_ + ": plugin reported error claiming file\n"));
}

TEST_F(Claims, CallbackOutsideAPluginCall) {
  zelk_plugin_load_all();
  // The library is already loaded, so this returns the same instance, with the callbacks the stub
  // stored when it was started.
  void *module = dlopen(stub_.c_str(), RTLD_NOW);
  ASSERT_NE(module, nullptr);
  auto late = reinterpret_cast<int (*)()>(dlsym(module, "stub_call_late"));
  ASSERT_NE(late, nullptr);
  // The source line in the message is matched as any number, so edits to the plugin host do not
  // break the test.
  EXPECT_EXIT(late(), testing::ExitedWithCode(1),
              "^zelk: internal error: aborting at zelk/zelkplugin:[0-9]+ in add_input_file\nzelk: please report "
              "this bug\n$");
  dlclose(module);
}

}  // namespace
