// Input-section selection: which sections a description takes, in which order, with which
// walk, and what placing them does to the output section.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/section.h>

#include "support.h"

namespace {

// One section to create. The align field is copied into align_log2, so it is a power of two: 4
// asks for 16-byte alignment, 0 for none.
struct sec_spec {
  const char *name;
  vexa_section_flags flags;
  unsigned align;
};

// An input file made in memory: a handle holding the named sections, entered on the
// loaded-file chain under the given name.
class Inputs {
 public:
  // Removes the backing files when the object goes out of scope, so a test declares its Inputs
  // before attaching and keeps it until its last check.
  ~Inputs() {
    for (const std::string &p : paths_) unlink(p.c_str());
  }
  // Calls made in sequence set the link order that the expected strings rely on. The given name,
  // not the temporary path, is what file patterns such as *crtend.o are matched against and what
  // placed() prints.
  zelk_input_file *add(const char *name, std::vector<sec_spec> sections) {
    char path[] = "/tmp/zelkwildXXXXXX";
    // mkstemp writes the chosen name over the X's, so path has to be a writable array. Only the
    // name is wanted: the descriptor is closed and the library opens the path itself.
    int fd = mkstemp(path);
    close(fd);
    paths_.push_back(path);
    vexa *h = vexa_open_for_write(path, "elf32-littleriscv");
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(vexa_assign_format(h, VEXA_FORMAT_OBJECT));
    for (const sec_spec &s : sections) {
      // Several tests list one section name twice in a file, and each entry must become a section
      // of its own, so the call that allows duplicates is used.
      vexa_section *sec = vexa_add_duplicate_section_flags(h, s.name, s.flags);
      sec->align_log2 = s.align;
    }
    zelk_input_file *f = zelk_new_input_file(name, input_file, nullptr, nullptr);
    f->handle = h;
    zelk_add_loaded_file(f);
    return f;
  }

 private:
  std::vector<std::string> paths_;
};

// The two sets differ in READONLY as well as in CODE and DATA. ReadOnlyConstraint depends on that:
// a kData section counts as writable, a kCode section does not.
constexpr vexa_section_flags kCode = ALLOC | LOAD | CONTENTS | CODE | READONLY;
constexpr vexa_section_flags kData = ALLOC | LOAD | CONTENTS | DATA;

// "file:section" for every input section placed in the named output section.
std::string placed(const char *out) {
  std::string s;
  zelk_out_section *os = zelk_out_section_lookup(out, 0, false);
  if (!os) return "<none>";
  for (zelk_statement *c = os->children.head; c; c = c->next) {
    // Placed sections hang two levels down: the output section's children are statements, and each
    // wild statement holds the sections it took. The result is thus grouped by statement first,
    // then in the order within that statement.
    if (c->kind != stmt_wild) continue;
    for (zelk_statement *i = reinterpret_cast<zelk_wild *>(c)->children.head; i; i = i->next) {
      vexa_section *sec = reinterpret_cast<zelk_stmt_input_section *>(i)->section;
      // The way back from a section to its file name runs through the owning handle's user_data,
      // which has to hold the zelk_input_file.
      auto *f = static_cast<zelk_input_file *>(sec->owner->user_data);
      if (!s.empty()) s += ' ';
      s += std::string(f->file_name) + ":" + sec->name;
    }
  }
  return s;
}

// Expects fresh_link() and the Inputs::add() calls to have been made already, since attaching
// matches the script against the files loaded so far. A failed ASSERT_EQ returns from this helper
// only; the calling test carries on.
void attach(const char *script) {
  ASSERT_EQ(parse_script(script), 0) << script;
  zelk_attach_inputs(zelk_statement_list.head, nullptr);
}

// Casts the first child without looking at its kind and does not check the lookup, so it suits
// only scripts where the named output section exists and starts with an input-section pattern.
zelk_wild *first_wild(const char *out) {
  return reinterpret_cast<zelk_wild *>(zelk_out_section_lookup(out, 0, false)->children.head);
}

TEST(Selection, LiteralAndWildcardInFileOrder) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".text.b", kCode, 2}, {".text", kCode, 2}, {".data", kData, 2}, {".text.a", kCode, 2}});
  attach("SECTIONS { .text : { *(.text .text.*) } }");
  EXPECT_EQ(first_wild(".text")->walk_strategy, walk_literal_wildcard);
  // File order beats pattern order: .text.b comes first although .text is the first pattern
  // listed. No pattern matches .data, so it is absent.
  EXPECT_EQ(placed(".text"), "a.o:.text.b a.o:.text a.o:.text.a");
}

TEST(Selection, OverlappingPatternsUseTheGeneralWalkAndTheFirstPatternWins) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".text.hot.x", kCode, 2}, {".text.y", kCode, 2}});
  attach("SECTIONS { .text : { *(.text.* .text.hot.*) } }");
  zelk_wild *w = first_wild(".text");
  // Any name that begins with .text.hot. also begins with .text., so one section can match both
  // patterns. The section .text.hot.x does, yet it must show up once only.
  EXPECT_EQ(w->walk_strategy, walk_general);
  EXPECT_EQ(placed(".text"), "a.o:.text.hot.x a.o:.text.y");
}

// No input files are needed: the walk is chosen from the patterns alone and is already set when
// parsing returns, so nothing is attached.
TEST(Selection, StrategyChoice) {
  struct row {
    const char *patterns;
    uint32_t strategy;
  };
  // A literal that a listed wildcard would also match forces the general walk: .text.a falls under
  // .text.*, whereas .text does not, because it lacks the second dot. Five patterns also go to the
  // general walk, as does .text.*.x, the one entry whose star is not last.
  const row rows[] = {
      {".text", walk_one_literal},
      {".text.*", walk_one_wildcard},
      {".tx*", walk_general},  // prefix shorter than four characters
      {".text .data.*", walk_literal_wildcard},
      {".text .data.* .bss.*", walk_literal_two_wildcards},
      {".text .rodata .data.* .bss.*", walk_two_literals_two_wildcards},
      {".a .b .c .d .e", walk_general},
      {".data .data.*", walk_literal_wildcard},  // ".data" ends where ".data.*" goes on
      {".text.a .text.*", walk_general},
      {".text.*.x", walk_general},
  };
  for (const auto &r : rows) {
    fresh_link();
    std::string text = std::string("SECTIONS { .o : { *(") + r.patterns + ") } }";
    ASSERT_EQ(parse_script(text.c_str()), 0);
    EXPECT_EQ(first_wild(".o")->walk_strategy, r.strategy) << r.patterns;
  }
}

TEST(Selection, StrategiesAgreeWithTheGeneralWalk) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".bss.1", kData, 0}, {".text", kCode, 0}, {".data.1", kData, 0}, {".rodata", kCode, 0},
                 {".data.2", kData, 0}, {".other", kData, 0}});
  attach("SECTIONS { .o : { *(.text .rodata .data.* .bss.*) } }");
  // StrategyChoice shows that this pattern list gets the walk for two literals and two wildcards.
  // Its result must still be in file order, so .bss.1, matched by the last pattern, leads, and
  // .other is left out.
  EXPECT_EQ(placed(".o"), "a.o:.bss.1 a.o:.text a.o:.data.1 a.o:.rodata a.o:.data.2");
}

TEST(Selection, ExcludeFileAndFirstMatchWins) {
  fresh_link();
  Inputs in;
  in.add("crtbegin.o", {{".dtors", kData, 0}});
  in.add("x/crtend.o", {{".dtors", kData, 0}});
  in.add("main.o", {{".dtors", kData, 0}});
  // The star in *crtend.o also covers the directory part of x/crtend.o. The excluded section stays
  // unplaced and so is free for .rest, which in turn cannot take the two sections .dtors already
  // has.
  attach("SECTIONS { .dtors : { EXCLUDE_FILE(*crtend.o) *(.dtors) } .rest : { *(.dtors) } }");
  EXPECT_EQ(placed(".dtors"), "crtbegin.o:.dtors main.o:.dtors");
  EXPECT_EQ(placed(".rest"), "x/crtend.o:.dtors");
}

TEST(Selection, ExcludeInsideTheParentheses) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".x", kData, 0}});
  in.add("b.o", {{".x", kData, 0}});
  attach("SECTIONS { .o : { *(EXCLUDE_FILE(b.o) .x) } }");
  EXPECT_EQ(placed(".o"), "a.o:.x");
}

TEST(Selection, InitPrioritySort) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".ctors.00100", kData, 0}, {".ctors.65000", kData, 0}, {".ctors", kData, 0}});
  in.add("b.o", {{".init_array.00100", kData, 0}, {".init_array.5", kData, 0}});
  attach("SECTIONS { .ctors : { *(SORT_BY_INIT_PRIORITY(.ctors.*)) }\n"
         "           .init_array : { *(SORT_BY_INIT_PRIORITY(.init_array.*)) } }");
  // For .ctors names the priority is 65535 minus the number, so 65000 gives 535 and sorts ahead of
  // 100, which gives 65435. For .init_array names the number counts as it stands, so 5 precedes
  // 100. Plain .ctors has no second dot and is not matched.
  EXPECT_EQ(placed(".ctors"), "a.o:.ctors.65000 a.o:.ctors.00100");
  EXPECT_EQ(placed(".init_array"), "b.o:.init_array.5 b.o:.init_array.00100");
  EXPECT_EQ(zelk_init_priority(".ctors.65000"), 535);
  EXPECT_EQ(zelk_init_priority(".ctors.00100"), 65435);
  EXPECT_EQ(zelk_init_priority(".init_array.00100"), 100);
  // The value -1 stands for no priority: a number above 65535, a trailing non-digit, no number at
  // all, or one with too many digits for 64 bits, which must be refused rather than wrapped into
  // range.
  EXPECT_EQ(zelk_init_priority(".ctors.70000"), -1);
  EXPECT_EQ(zelk_init_priority(".ctors.1x"), -1);
  EXPECT_EQ(zelk_init_priority(".ctors"), -1);
  EXPECT_EQ(zelk_init_priority(".ctors.99999999999999999999"), -1);
}

TEST(Selection, NameAndAlignmentSorts) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".x.c", kData, 1}, {".x.a", kData, 3}, {".x.b", kData, 3}, {".x.a", kData, 0}});
  attach("SECTIONS { .n : { *(SORT(.x.*)) } }");
  // The two .x.a sections print alike, so this string shows that both were kept but not which came
  // first; SortTiesKeepWalkOrder covers ties.
  EXPECT_EQ(placed(".n"), "a.o:.x.a a.o:.x.a a.o:.x.b a.o:.x.c");
  fresh_link();
  Inputs in2;
  in2.add("a.o", {{".x.c", kData, 1}, {".x.a", kData, 3}, {".x.b", kData, 3}, {".x.d", kData, 0}});
  attach("SECTIONS { .al : { *(SORT_BY_ALIGNMENT(SORT_BY_NAME(.x.*))) } }");
  // Larger alignment goes first and the name breaks ties: .x.a and .x.b at 3, then .x.c at 1, then
  // .x.d at 0. Nothing from the first half appears, since fresh_link() started a new link.
  EXPECT_EQ(placed(".al"), "a.o:.x.a a.o:.x.b a.o:.x.c a.o:.x.d");
}

// Equal keys keep the order of the walk (files in link order, sections in file order);
// sections of a pattern that does not sort stay where they were placed, and a sorting
// pattern places each of its sections before the first one already placed that it sorts
// before.
TEST(Selection, SortTiesKeepWalkOrder) {
  struct file_spec {
    const char *name;
    std::vector<sec_spec> sections;
  };
  // The case mixing .x.a* with .x.b* goes like this: a1 (0) is placed and b1 appended; a2 (3) goes
  // before a1; b2 is appended in spite of its alignment of 4, as its pattern does not sort; a3 (2)
  // goes before a1, the first one it sorts before. That gives a2 a3 a1 b1 b2.
  struct sort_case {
    const char *script;
    std::vector<file_spec> files;
    const char *expected;
  } cases[] = {
      {"SECTIONS { .o : { *(SORT_BY_ALIGNMENT(.x.*)) } }",
       {{"a.o", {{".x.b", kData, 3}, {".x.a", kData, 3}, {".x.c", kData, 1}}}, {"b.o", {{".x.d", kData, 3}}}},
       "a.o:.x.b a.o:.x.a b.o:.x.d a.o:.x.c"},
      {"SECTIONS { .o : { SORT(*)(.x*) } }",
       {{"b.o", {{".x", kData, 0}}}, {"a.o", {{".x.2", kData, 0}, {".x.1", kData, 0}}}},
       "a.o:.x.2 a.o:.x.1 b.o:.x"},
      {"SECTIONS { .o : { SORT(*)(SORT_BY_ALIGNMENT(.x*)) } }",
       {{"b.o", {{".x.a", kData, 2}}}, {"a.o", {{".x.b", kData, 0}, {".x.c", kData, 2}, {".x.d", kData, 2}}}},
       "a.o:.x.c a.o:.x.d a.o:.x.b b.o:.x.a"},
      {"SECTIONS { .o : { *(SORT_BY_ALIGNMENT(.x.a*) .x.b*) } }",
       {{"a.o",
         {{".x.a1", kData, 0}, {".x.b1", kData, 0}, {".x.a2", kData, 3}, {".x.b2", kData, 4}, {".x.a3", kData, 2}}}},
       "a.o:.x.a2 a.o:.x.a3 a.o:.x.a1 a.o:.x.b1 a.o:.x.b2"},
      {"SECTIONS { .o : { *(SORT_BY_INIT_PRIORITY(.init_array.*)) } }",
       {{"a.o", {{".init_array.00200", kData, 0}, {".init_array.100", kData, 0}}},
        {"b.o", {{".init_array.200", kData, 0}, {".init_array.00100", kData, 0}}},
        {"c.o", {{".init_array.100", kData, 0}}}},
       "b.o:.init_array.00100 a.o:.init_array.100 c.o:.init_array.100 a.o:.init_array.00200 b.o:.init_array.200"},
  };
  for (const sort_case &c : cases) {
    fresh_link();
    Inputs in;
    for (const file_spec &f : c.files) in.add(f.name, f.sections);
    attach(c.script);
    // With SORT(*) the file name is the outer key, so b.o's .x.a at alignment 2 still follows
    // a.o's .x.b at 0. The priority case compares numbers, not text: .00100 and .100 tie and stay
    // in link order.
    EXPECT_EQ(placed(".o"), c.expected) << c.script;
  }
}

TEST(Selection, ReadOnlyConstraint) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".t", kCode, 0}, {".d", kData, 0}});
  attach("SECTIONS { .ro : ONLY_IF_RO { *(.d) } .rw : ONLY_IF_RW { *(.d) } .code : ONLY_IF_RO { *(.t) } }");
  // The section .d is writable, so .ro fails its constraint and is marked with -1, the value it
  // must now be looked up by. Since .ro took nothing, .d is still free for .rw.
  EXPECT_EQ(zelk_out_section_lookup(".ro", -1, false)->constraint, -1);
  zelk_out_section *rw = zelk_out_section_lookup(".rw", zelk_tok::ONLY_IF_RW, false);
  ASSERT_NE(rw, nullptr);
  ASSERT_NE(rw->made_section, nullptr);
  zelk_out_section *code = zelk_out_section_lookup(".code", zelk_tok::ONLY_IF_RO, false);
  ASSERT_NE(code, nullptr);
  ASSERT_NE(code->made_section, nullptr);
  EXPECT_TRUE(code->made_section->flags & READONLY);
}

TEST(Selection, PlacingMergesFlagsAndAlignment) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".r1", ALLOC | LOAD | CONTENTS | READONLY | RELOC, 2}, {".r2", ALLOC | LOAD | CONTENTS, 4}});
  attach("SECTIONS { .o : { *(.r1) *(.r2) } .nl (NOLOAD) : { *(.r3) } }");
  vexa_section *out = zelk_out_section_lookup(".o", 0, false)->made_section;
  ASSERT_NE(out, nullptr);
  // The output takes the largest alignment of its inputs, here 4 from .r2 over 2 from .r1.
  EXPECT_EQ(out->align_log2, 4u);
  EXPECT_FALSE(out->flags & READONLY);  // one input was writable
  // Unlike the alignment, RELOC is not passed on from .r1 to the output section.
  EXPECT_FALSE(out->flags & RELOC);
  EXPECT_TRUE(out->has_link_input);
}

// The search for the output's TLS sections is made only after a thread-local section was
// placed in an output section (or one was made thread-local): placing says so.
TEST(Selection, PlacingAThreadLocalSectionIsNoted) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    fresh_link();
    Inputs in;
    in.add("a.o", {{".d", kData, 2}, {".td", kData | (tls ? THREAD_LOCAL : 0), 2}});
    // Checks that fresh_link() cleared the flag; a value left over from an earlier link would make
    // the later comparison meaningless.
    EXPECT_FALSE(zelk_tls_output_sections);
    attach("SECTIONS { .data : { *(.d) } .tdata : { *(.td) } }");
    EXPECT_EQ(zelk_tls_output_sections, tls);
    vexa_section *out = zelk_out_section_lookup(".tdata", 0, false)->made_section;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ((out->flags & THREAD_LOCAL) != 0, tls);
  }
}

// Script order decides: .k takes .keep before /DISCARD/ names it, so it is not discarded. A
// discarded section has vexa_abs_section as its output section. The EXCLUDE flag sends .x there
// too, even though .y asks for it by name.
TEST(Selection, DiscardedSectionsStayWhereTheyWent) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".comment", kData, 0}, {".x", EXCLUDE | kData, 0}, {".keep", kData, 0}});
  attach("SECTIONS { .k : { *(.keep) } /DISCARD/ : { *(.comment) *(.keep) } .y : { *(.x) } }");
  vexa *h = reinterpret_cast<zelk_input_file *>(zelk_file_chain.head)->handle;
  EXPECT_EQ(vexa_find_section_named(h, ".comment")->out_section, vexa_abs_section);
  EXPECT_EQ(vexa_find_section_named(h, ".x")->out_section, vexa_abs_section);
  EXPECT_EQ(vexa_find_section_named(h, ".keep")->out_section, zelk_out_section_lookup(".k", 0, false)->made_section);
  EXPECT_EQ(placed(".y"), "");
}

TEST(Selection, SortSectionOption) {
  fresh_link();
  ASSERT_EQ(parse_script("SECTIONS { .o : { *(.a) *(SORT_NONE(.b)) *(.init) *(SORT_BY_ALIGNMENT(.c)) } }"), 0);
  // The option is applied to statements that are already parsed. With this value a plain pattern
  // becomes sorted by name, an explicit SORT_NONE stays as it is, .init is left unsorted, and an
  // alignment sort gains the name as its second key.
  zelk_conf.sort_section = 1;
  zelk_apply_sort_section(zelk_statement_list.head);
  std::vector<uint32_t> kinds;
  for (zelk_statement *s = zelk_out_section_lookup(".o", 0, false)->children.head; s; s = s->next)
    kinds.push_back(reinterpret_cast<zelk_wild *>(s)->section_list->sorted);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{sort_by_name, sort_explicit_none, sort_none, sort_by_alignment_name}));
}

TEST(Selection, KeepMarking) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".init", kCode, 0}, {".text", kCode, 0}});
  ASSERT_EQ(parse_script("SECTIONS { .o : { KEEP(*(.init)) *(.text) } }"), 0);
  // Marking runs straight after parsing, with nothing attached: it finds the matching input
  // sections and sets GC_KEEP on them without placing them.
  zelk_mark_keep(zelk_statement_list.head);
  vexa *h = reinterpret_cast<zelk_input_file *>(zelk_file_chain.head)->handle;
  EXPECT_TRUE(vexa_find_section_named(h, ".init")->flags & GC_KEEP);
  EXPECT_FALSE(vexa_find_section_named(h, ".text")->flags & GC_KEEP);
}

TEST(Selection, NamedFileIsLookedUpOnceAndCreatedWhenMissing) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".x", kData, 0}});
  // A name no other test leaves in the working folder.
  testing::internal::CaptureStderr();
  attach("SECTIONS { .o : { a.o(.x) nowhere.o(.x) } }");
  // The whole captured text is compared, so a message printed twice would fail as well.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: cannot find nowhere.o\n");
  EXPECT_EQ(placed(".o"), "a.o:.x");
  // nowhere.o became a search-file statement after the last input statement.
  int inputs = 0;
  // This chain is linked through next_real_file of each input file, not through the statement's
  // own next, hence the casts in both directions.
  for (zelk_statement *s = zelk_input_file_chain.head; s;
       s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_real_file))
    ++inputs;
  EXPECT_EQ(inputs, 3);  // marker, a.o, nowhere.o
  testing::internal::CaptureStderr();
  // Both lookups must return the same object rather than add a new statement each time. The output
  // is captured only to keep it out of the test log.
  EXPECT_EQ(zelk_lookup_input("nowhere.o"), zelk_lookup_input("nowhere.o"));
  testing::internal::GetCapturedStderr();
}

// Every visit a walk makes: statement's pattern, section, file, in order.
struct visit_log {
  std::vector<std::string> lines;
};

// Walk callback that only records, leaving every section unplaced so that a walk can be repeated.
// The pattern is part of the line, so a walk that finds the right section through the wrong
// pattern is noticed too. A missing or nameless pattern is logged as "<any>".
void log_visit(zelk_wild *, zelk_section_pattern *p, vexa_section *s, zelk_flag_condition *, zelk_input_file *f,
               void *data) {
  static_cast<visit_log *>(data)->lines.push_back(std::string(p && p->name ? p->name : "<any>") + " " +
                                                  f->file_name + ":" + s->name);
}

// Collects in script order and descends into output sections only; wild statements nested in any
// other kind of statement are not found.
void wilds_of(zelk_statement *first, std::vector<zelk_wild *> *out) {
  for (zelk_statement *s = first; s; s = s->next) {
    if (s->kind == stmt_wild) out->push_back(reinterpret_cast<zelk_wild *>(s));
    if (s->kind == stmt_output_section) wilds_of(reinterpret_cast<zelk_out_section *>(s)->children.head, out);
  }
}

// Inside a scope the walks go through the name index; they must visit exactly what the
// plain walks visit, in the same order, with the same pattern, for every kind of walk:
// literals, wildcards, mixes whose literal names a file holds twice, excluded files, file
// patterns, archive-member patterns and named files.
TEST(Selection, IndexedWalksVisitAsThePlainWalks) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".text.b", kCode, 2}, {".text", kCode, 2}, {".rodata", kData, 0}, {".text.a", kCode, 0},
                 {".rodata", kData, 3}, {".data.rel.ro", kData, 0}, {".text.hot.1", kCode, 0}, {".bss", kData, 0}});
  in.add("b.o", {{".text.a", kCode, 0}, {".text.d", kCode, 1}, {".rodata.x", kData, 0}, {".text", kCode, 0},
                 {".text", kCode, 1}, {".data", kData, 0}, {".te\\x", kCode, 0}});
  in.add("lib/c.o", {{".text.c", kCode, 0}, {".data.1", kData, 0}, {".sdata", kData, 0}, {".text.hot", kCode, 0}});
  in.add("x/crtend.o", {{".text.a", kCode, 0}, {".dtors", kData, 0}, {".rodata", kData, 0}});
  // Once C++ has read the string, the script holds .te\\x*, where the first backslash quotes the
  // second, so the pattern meets b.o's section named .te\x. The bare b.o has no section list at
  // all.
  ASSERT_EQ(parse_script("SECTIONS { .o : {\n"
                         "  *(.text) *(.text.*) *(.text .text.*) *(.rodata .rodata.* .data.*)\n"
                         "  *(.rodata .text.hot .text.h* .data.*) *(.text.hot .text.hot.*)\n"
                         "  EXCLUDE_FILE(*b.o) *(.data .data.*) *(EXCLUDE_FILE(lib/*) .text.b .text.a)\n"
                         "  *c.o(.text*) a.o(.rodata*) *(SORT_BY_NAME(.text.*)) *(.t?xt*) *([.]text.b)\n"
                         "  *(.te\\\\x*) *(*) b.o lib/c.o(.data.1 .sdata) *(.x .y .z .text.a .rodata .dtors .bss "
                         "    .sdata .data .data.1 .text.hot)\n"
                         "  *(.nothing) nothere.o(.text) :*c.o(.text.c) *(.tex)\n"
                         "} }"),
            0);
  std::vector<zelk_wild *> wilds;
  wilds_of(zelk_statement_list.head, &wilds);
  // One statement per file specification in the script, the bare b.o included. The count catches a
  // specification that the parser dropped or merged before the comparison starts.
  ASSERT_EQ(wilds.size(), 22u);
  testing::internal::CaptureStderr();
  for (zelk_wild *w : wilds) {
    visit_log plain, indexed;
    // The same function does both walks; only the surrounding scope calls switch the index on. The
    // plain walk has to stay outside any scope to serve as the reference.
    zelk_walk_wild(w, log_visit, &plain);
    zelk_wild_scope_begin();
    zelk_walk_wild(w, log_visit, &indexed);
    zelk_wild_scope_end();
    EXPECT_EQ(indexed.lines, plain.lines) << (w->filename ? w->filename : "*") << " "
                                          << (w->section_list && w->section_list->name ? w->section_list->name : "");
  }
  testing::internal::GetCapturedStderr();
  // One scope across all the statements, as placing has it, visits the same again.
  visit_log plain, indexed;
  for (zelk_wild *w : wilds) zelk_walk_wild(w, log_visit, &plain);
  zelk_wild_scope_begin();
  for (zelk_wild *w : wilds) zelk_walk_wild(w, log_visit, &indexed);
  zelk_wild_scope_end();
  EXPECT_EQ(indexed.lines, plain.lines);
  // Two empty logs would also be equal, so this makes sure that the walks really visited a good
  // number of sections.
  EXPECT_GT(plain.lines.size(), 60u);
}

// Placing through the index: several statements share the sections of several files;
// the name sort is stable, so equal names stay in file order.
TEST(Selection, SortedAndExcludedPlacingAcrossFiles) {
  fresh_link();
  Inputs in;
  in.add("a.o", {{".text.b", kCode, 0}, {".text.a", kCode, 0}, {".text.c", kCode, 0}, {".text", kCode, 0}});
  in.add("b.o", {{".text.a", kCode, 0}, {".text.d", kCode, 0}, {".text.a", kCode, 0}});
  in.add("crtend.o", {{".text.a", kCode, 0}, {".text", kCode, 0}});
  attach("SECTIONS { .s : { EXCLUDE_FILE(*crtend.o) *(SORT_BY_NAME(.text.*)) }\n"
         "           .t : { *(.text) } .r : { *(.text .text.*) } }");
  // The sort runs across files: three .text.a sections, one from a.o and two from b.o, precede
  // a.o's .text.b. Excluding crtend.o leaves its .text.a unplaced, and .r picks it up last, after
  // .t has taken both .text sections.
  EXPECT_EQ(placed(".s"), "a.o:.text.a b.o:.text.a b.o:.text.a a.o:.text.b a.o:.text.c b.o:.text.d");
  EXPECT_EQ(placed(".t"), "a.o:.text crtend.o:.text");
  EXPECT_EQ(placed(".r"), "crtend.o:.text.a");
}

}  // namespace
