// The emulation record and its forwarders, and the RISC-V emulations' options, script choice
// and built-in scripts.
#include <cstring>
#include <string>

#include <ostrum/getopt.h>

#include "support.h"
#include "zelk/zelkemul.h"

namespace {

// A record with every optional slot empty: the forwarders answer the neutral results.
const zelk_emulation kEmpty = [] {
  // Working on a copy leaves the shared test record with its own name.
  zelk_emulation e = zelk_test_emulation;
  e.emul_name = "empty";
  return e;
}();

TEST(Emulation, EmptySlotsGiveNeutralResults) {
  fresh_link();
  current_emulation = &kEmpty;
  // A made-up address is enough, because the pointer is only handed back and compared, never
  // followed.
  auto *pattern = reinterpret_cast<zelk_vers_pattern *>(0x1234);
  EXPECT_EQ(emul_version_pattern_hook(pattern), pattern);
  // The one neutral answer here that is true; the other yes or no forwarders answer false.
  EXPECT_TRUE(emul_ctf_before_layout());
  EXPECT_FALSE(emul_open_shared_library("", nullptr, nullptr));
  EXPECT_EQ(emul_place_orphan_section(nullptr, ".x", 0), nullptr);
  EXPECT_FALSE(emul_parse_argument(0, nullptr));
  EXPECT_FALSE(emul_handle_emul_option('z'));
  EXPECT_FALSE(emul_unknown_input_file(nullptr));
  EXPECT_FALSE(emul_known_input_file(nullptr));
  EXPECT_FALSE(emul_search_library_dirs("c", nullptr));
  // These return nothing, so the check is that they come back at all with an empty slot and null
  // arguments.
  emul_add_output_statements();
  emul_define_emul_symbols();
  emul_map_file_extra(nullptr, nullptr, nullptr);
  emul_ctf_strtab_hook(nullptr, nullptr, 0, nullptr);
}

TEST(Emulation, ChoiceByNameAndListings) {
  fresh_link();
  // The vyx spelling selects the same record as the plain elf64lriscv name.
  choose_emulation("vyxelf64lriscv");
  EXPECT_EQ(current_emulation, &elf64lriscv_emulation);
  choose_emulation("elf32lriscv");
  EXPECT_EQ(current_emulation, &elf32lriscv_emulation);
  EXPECT_STREQ(zelk_emulation_list[0]->emul_name, "elf32lriscv");
  EXPECT_STREQ(zelk_emulation_list[1]->default_target_name, "elf64-littleriscv");
  // The list ends with a null entry, which is what a loop over it stops at.
  EXPECT_EQ(zelk_emulation_list[2], nullptr);

  testing::internal::CaptureStdout();
  list_emulations(stdout);
  // The bar marks where the first listing ends, which also shows that list_emulations prints no
  // newline of its own.
  std::fputc('|', stdout);
  list_emulation_options(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "elf32lriscv elf64lriscv|  no emulation specific options.\n");

  // Names are matched with their case, and a failed match ends the process, so the call runs in a
  // child.
  EXPECT_EXIT(choose_emulation("ELF32LRISCV"), testing::ExitedWithCode(1),
              exact("zelk: unrecognised emulation mode: ELF32LRISCV\nSupported emulations: elf32lriscv elf64lriscv\n"));
}

TEST(Emulation, DefaultTargetComesFromTheEnvironmentFirst) {
  fresh_link();
  current_emulation = &elf64lriscv_emulation;
  // A value inherited from the shell that runs the tests would hide the built-in default.
  unsetenv("TOLMERTARGET");
  EXPECT_STREQ(emul_pick_default_target(0, nullptr), "elf64-littleriscv");
  setenv("TOLMERTARGET", "any text at all", 1);
  EXPECT_STREQ(emul_pick_default_target(0, nullptr), "any text at all");
  unsetenv("TOLMERTARGET");
}

// An option's argument travels in the global ostrum_optarg, not as a parameter, so it must be set
// before the forwarder is called. Null stands for an option without an argument. The result tells
// whether the emulation took the option.
bool handle(int code, const char *arg) {
  ostrum_optarg = const_cast<char *>(arg);
  return emul_handle_emul_option(code);
}

TEST(Emulation, ZKeywordsAndExtraOptions) {
  fresh_link();
  current_emulation = &elf32lriscv_emulation;
  // An explicit 0 is stored as -1, while other sizes such as 4096 are stored as given.
  EXPECT_TRUE(handle('z', "stack-size=0"));
  EXPECT_EQ(zelk_link_info.stack_size_request, -1);
  EXPECT_TRUE(handle('z', "stack-size=4096"));
  EXPECT_EQ(zelk_link_info.stack_size_request, 4096);
  EXPECT_TRUE(handle('z', "max-page-size=0x1000"));
  EXPECT_EQ(zelk_conf.max_page_size, 0x1000u);
  EXPECT_TRUE(handle('z', "common-page-size=010"));  // C base rules: octal
  EXPECT_EQ(zelk_conf.common_page_size, 8u);
  // defs and undefs write the same field, so the later one wins.
  EXPECT_TRUE(handle('z', "defs"));
  EXPECT_EQ(zelk_link_info.unresolved_in_objects, 2u);
  EXPECT_TRUE(handle('z', "undefs"));
  EXPECT_EQ(zelk_link_info.unresolved_in_objects, 1u);
  EXPECT_TRUE(handle('z', "muldefs"));
  EXPECT_EQ(zelk_link_info.allow_multiple_definition, 1u);
  // The two stack flags are separate fields. Checking after both options shows that the later one
  // also clears what the earlier one set.
  EXPECT_TRUE(handle('z', "execstack"));
  EXPECT_TRUE(handle('z', "noexecstack"));
  EXPECT_EQ(zelk_link_info.exec_stack, 0u);
  EXPECT_EQ(zelk_link_info.noexec_stack, 1u);
  EXPECT_TRUE(handle('z', "globalaudit"));
  EXPECT_EQ(zelk_link_info.dt_flags_1, 0x1000000u);
  EXPECT_TRUE(handle('z', "start-stop-visibility=internal"));
  EXPECT_EQ(zelk_link_info.start_stop_visibility, 1u);
  // The keyword is accepted in upper case, and each use of this option replaces the kind chosen
  // before.
  EXPECT_TRUE(handle(ZELK_OPTION_COMPRESS_DEBUG, "ZLIB-GNU"));
  EXPECT_EQ(zelk_link_info.debug_compression, 3u);
  EXPECT_TRUE(handle(ZELK_OPTION_COMPRESS_DEBUG, "zlib"));
  EXPECT_EQ(zelk_link_info.debug_compression, 5u);
  EXPECT_TRUE(handle(ZELK_OPTION_COMPRESS_DEBUG, "none"));
  EXPECT_EQ(zelk_link_info.debug_compression, 0u);
  EXPECT_TRUE(handle(ZELK_OPTION_EH_FRAME_HDR, nullptr));
  EXPECT_EQ(zelk_link_info.eh_frame_hdr_kind, 1u);
  EXPECT_TRUE(handle(ZELK_OPTION_NO_EH_FRAME_HDR, nullptr));
  EXPECT_EQ(zelk_link_info.eh_frame_hdr_kind, 0u);
  // False leaves an option the emulation does not know to the caller.
  EXPECT_FALSE(handle('q', nullptr));
  // An unknown keyword is a warning and changes nothing.
  zelk_config before = zelk_conf;
  testing::internal::CaptureStderr();
  // Still true: -z itself was recognised, so an unknown keyword must not be taken for an unknown
  // option.
  EXPECT_TRUE(handle('z', "relro"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: warning: -z relro ignored\n");
  EXPECT_EQ(zelk_conf.max_page_size, before.max_page_size);
}

TEST(Emulation, ExtendOptionsAppendsZAndTheLongOptions) {
  fresh_link();
  current_emulation = &elf32lriscv_emulation;
  // Both arrays are on the heap and passed by address because the call has to make them longer:
  // "-a" takes 3 bytes with its terminator, "-az:" takes 5.
  char *shorts = static_cast<char *>(ostrum_alloc(3));
  std::strcpy(shorts, "-a");
  // Two zeroed entries: the caller's own option and the all-zero terminator. The count passed
  // below is 1, without the terminator, so the new options start at index 1.
  auto *longs = static_cast<ostrum_long_option *>(ostrum_calloc(2, sizeof(ostrum_long_option)));
  longs[0] = {"x", 0, nullptr, 300};
  emul_extend_options(2, &shorts, 1, &longs, 0, nullptr);
  // The colon tells getopt that -z takes an argument.
  EXPECT_STREQ(shorts, "-az:");
  EXPECT_STREQ(longs[1].name, "build-id");
  EXPECT_EQ(longs[1].argument_rule, OSTRUM_OPTIONAL_ARGUMENT);
  EXPECT_EQ(longs[1].value, 407);
  EXPECT_STREQ(longs[2].name, "compress-debug-sections");
  EXPECT_EQ(longs[2].argument_rule, OSTRUM_REQUIRED_ARGUMENT);
  EXPECT_EQ(longs[2].value, 409);
  EXPECT_STREQ(longs[3].name, "eh-frame-hdr");
  EXPECT_EQ(longs[3].argument_rule, OSTRUM_NO_ARGUMENT);
  EXPECT_EQ(longs[3].value, 410);
  EXPECT_STREQ(longs[4].name, "no-eh-frame-hdr");
  EXPECT_EQ(longs[4].argument_rule, OSTRUM_NO_ARGUMENT);
  EXPECT_EQ(longs[4].value, 411);
  // One old option and four new ones fill indexes 0 to 4, so the terminator has to be written
  // again at 5.
  EXPECT_EQ(longs[5].name, nullptr);
  std::free(shorts);
  std::free(longs);
}

// is_file starts at 1 so that the 0 checked below must have been written by the call; it says that
// the result is script text and not a file name.
std::string script_for(const zelk_emulation *e) {
  current_emulation = e;
  int is_file = 1;
  const char *text = emul_builtin_script(&is_file);
  EXPECT_EQ(is_file, 0);
  return text;
}

// The settings add up from step to step, so the order matters. Each step changes one more switch,
// and the relocatable kind wins although paging and read-only text are already off. rfind with
// position 0 tests whether the text starts with the given words.
TEST(Emulation, TheLinkKindChoosesTheScript) {
  fresh_link();
  EXPECT_EQ(script_for(&elf32lriscv_emulation).rfind("/* Script for -z combreloc", 0), 0u);
  zelk_conf.demand_paged = 0;
  EXPECT_EQ(script_for(&elf32lriscv_emulation).rfind("/* Script for -n:", 0), 0u);
  zelk_conf.text_read_only = 0;
  EXPECT_EQ(script_for(&elf32lriscv_emulation).rfind("/* Script for -N:", 0), 0u);
  zelk_link_info.output_kind = LINK_OUTPUT_RELOCATABLE;
  EXPECT_EQ(script_for(&elf32lriscv_emulation).rfind("/* Script for -Ur:", 0), 0u);
  zelk_conf.build_ctor_tables = 0;
  EXPECT_EQ(script_for(&elf64lriscv_emulation).rfind("/* Script for -r:", 0), 0u);
}

TEST(Emulation, EveryBuiltInScriptParses) {
  // The rows vary the same switches that TheLinkKindChoosesTheScript sets one after another.
  struct kind {
    int output_kind, ctor, text_ro, paged;
  } kinds[] = {{0, 1, 1, 1}, {0, 1, 1, 0}, {0, 1, 0, 0}, {2, 1, 0, 0}, {2, 0, 0, 0}};
  for (const zelk_emulation *e : {&elf32lriscv_emulation, &elf64lriscv_emulation}) {
    for (const kind &k : kinds) {
      // Parsing adds to global lists, so without a reset the sections of earlier scripts would be
      // counted again.
      fresh_link();
      zelk_link_info.output_kind = static_cast<unsigned>(k.output_kind);
      zelk_conf.build_ctor_tables = k.ctor;
      zelk_conf.text_read_only = k.text_ro;
      zelk_conf.demand_paged = k.paged;
      std::string text = script_for(e);
      // script_for left a RISC-V record current. The text has to be fetched first, and is then
      // parsed under the test record.
      current_emulation = &zelk_test_emulation;
      EXPECT_EQ(parse_script(text.c_str(), "built in linker script"), 0) << text.substr(0, 60);
      // Every output section of the text became a statement.
      size_t sections = 0;
      for (auto *os = reinterpret_cast<zelk_out_section *>(zelk_os_list.head); os; os = os->next) ++sections;
      // A lower bound lets the scripts gain or lose a few sections, yet still catches a parse that
      // dropped much of the text.
      EXPECT_GT(sections, 50u) << text.substr(0, 60);
    }
  }
}

}  // namespace
