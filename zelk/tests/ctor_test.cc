// Constructor sets: the elements recorded while symbols are added, the table statements
// built for them (count, members, zero), sorting by init priority and the messages.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>

#include "support.h"
#include "zelk/zelkmap.h"

namespace {

// Builds the table of one constructor set by hand and reads it back. A test records elements
// against a set symbol, zelk_build_ctor_sets turns the recorded sets into statements on
// zelk_constructor_list, and built and members walk that list. Elements, options and statements
// are global, so SetUp resets them before it opens the files, and the elements have to be recorded
// before the build. The priority test at the end needs none of this state, since it only parses
// names.
class CtorSets : public testing::Test {
 protected:
  void SetUp() override {
    fresh_link();
    zelk_ctor_reset();
    output_ = open("elf64-littleriscv");
    zelk_output_handle = output_;
    zelk_link_info.output_handle = output_;
    input_ = open("elf64-littleriscv");
    text_ = vexa_add_new_section(input_, ".text");
    ASSERT_NE(text_, nullptr);
    // The key is the name that appears as the table's label, in the messages and in the map.
    set_.root.key = "__CTOR_LIST__";
    set_.state = LINK_UNDEFINED;
  }
  // MapLines closes its temporary file while zelk_map_file still points to it, so clearing the
  // pointer here keeps a later test from printing to a closed stream.
  void TearDown() override {
    zelk_output_handle = nullptr;
    zelk_map_file = nullptr;
    for (const std::string &p : paths_)
      unlink(p.c_str());
  }
  // mkstemp fills in the X characters in place and creates the file, so the array must be
  // writable. The descriptor is closed at once because the library opens the file again by path.
  vexa *open(const char *target) {
    char path[] = "/tmp/zelkctorXXXXXX";
    int fd = mkstemp(path);
    close(fd);
    paths_.push_back(path);
    vexa *h = vexa_open_for_write(path, target);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(vexa_assign_format(h, VEXA_FORMAT_OBJECT));
    return h;
  }
  void add(const char *name, uint64_t value, uint32_t code = LINK_SET_ELEMENT_CODE) {
    zelk_add_set_element(&set_, code, name, text_, value);
  }
  std::vector<zelk_statement *> built() { return statements(zelk_constructor_list.head); }
  // The values of the data statements that hold members (relative to .text).
  static std::vector<uint64_t> members(const std::vector<zelk_statement *> &v) {
    std::vector<uint64_t> out;
    for (zelk_statement *s : v) {
      auto *d = reinterpret_cast<zelk_stmt_data *>(s);
      // Members are section relative nodes, while the count and the closing zero are plain values
      // and are left out. The kind is tested first because exp may be read only from a data
      // statement.
      if (s->kind == stmt_data && d->exp->node_class == NODE_REL)
        out.push_back(d->exp->u.rel.value);
    }
    return out;
  }

  vexa *output_ = nullptr;
  vexa *input_ = nullptr;
  vexa_section *text_ = nullptr;
  vexa_link_hash_entry set_{};
  std::vector<std::string> paths_;
};

TEST_F(CtorSets, TableOfCountMembersAndZero) {
  add("f1", 0x10);
  add("f2", 0x20);
  zelk_build_ctor_sets();
  auto v = built();
  // Two assignments, the count, two members and the zero make 6.
  ASSERT_EQ(v.size(), 6u);
  // . = ALIGN(8); __CTOR_LIST__ = .;
  ASSERT_EQ(v[0]->kind, stmt_assignment);
  zelk_expr_node *align = reinterpret_cast<zelk_stmt_assignment *>(v[0])->exp;
  EXPECT_STREQ(align->u.assign.dst, ".");
  EXPECT_EQ(align->u.assign.src->code, zelk_tok::ALIGN_K);
  EXPECT_EQ(align->u.assign.src->u.unary.child->u.value.value, 8u);
  zelk_expr_node *label = reinterpret_cast<zelk_stmt_assignment *>(v[1])->exp;
  EXPECT_STREQ(label->u.assign.dst, "__CTOR_LIST__");
  EXPECT_STREQ(label->u.assign.src->u.name.name, ".");
  // QUAD entries on the 64-bit target: the count, each member, then zero.
  for (size_t i = 2; i < 6; ++i) {
    ASSERT_EQ(v[i]->kind, stmt_data);
    EXPECT_EQ(reinterpret_cast<zelk_stmt_data *>(v[i])->type, zelk_tok::QUAD);
  }
  EXPECT_EQ(reinterpret_cast<zelk_stmt_data *>(v[2])->exp->u.value.value, 2u);
  EXPECT_EQ(members(v), (std::vector<uint64_t>{0x10, 0x20}));
  EXPECT_EQ(reinterpret_cast<zelk_stmt_data *>(v[5])->exp->node_class, NODE_VALUE);
  EXPECT_EQ(reinterpret_cast<zelk_stmt_data *>(v[5])->exp->u.value.value, 0u);
  EXPECT_EQ(reinterpret_cast<zelk_stmt_data *>(v[4])->exp->u.rel.section, text_);
  EXPECT_NE(text_->flags & GC_KEEP, 0u);
  EXPECT_EQ(zelk_conf.output_ok, 1);
  // A second call builds nothing more.
  zelk_build_ctor_sets();
  EXPECT_EQ(built().size(), 6u);
}

// Higher priorities come first: 65535 (value 4), then 100 (value 2). Names without a priority
// count as -1 and follow in input order, 1, 3, 5, which includes the element with no name.
TEST_F(CtorSets, SortedByPriority) {
  add("plain_a", 1);
  add("_GLOBAL_$I$100", 2);
  add("plain_b", 3);
  add("_GLOBAL_$I$65535", 4);
  add(nullptr, 5);
  zelk_opts.constructors_sorted = 1;
  zelk_build_ctor_sets();
  EXPECT_EQ(members(built()), (std::vector<uint64_t>{4, 2, 1, 3, 5}));
}

TEST_F(CtorSets, UnsortedKeepsInputOrder) {
  add("_GLOBAL_$I$100", 1);
  add("_GLOBAL_$I$65535", 2);
  zelk_build_ctor_sets();
  EXPECT_EQ(members(built()), (std::vector<uint64_t>{1, 2}));
}

TEST_F(CtorSets, DefinedSetIsNotBuilt) {
  add("f", 1);
  // The element is recorded while the set is still undefined, so this shows that the state is
  // looked at when the table is built.
  set_.state = LINK_DEFINED;
  zelk_build_ctor_sets();
  EXPECT_TRUE(built().empty());
}

TEST_F(CtorSets, RelocatableSetBecomesRelocations) {
  add("f", 0x40);
  zelk_opts.relocatable = 1;
  zelk_build_ctor_sets();
  auto v = built();
  // Alignment, label, count, one relocation and the zero make 5, so the relocation sits at index
  // 3.
  ASSERT_EQ(v.size(), 5u);
  ASSERT_EQ(v[3]->kind, stmt_reloc);
  auto *r = reinterpret_cast<zelk_stmt_reloc *>(v[3]);
  EXPECT_EQ(r->reloc, LINK_SET_ELEMENT_CODE);
  EXPECT_NE(r->howto, nullptr);
  EXPECT_EQ(r->section, text_);
  EXPECT_STREQ(r->name, "f");
  EXPECT_EQ(r->addend_exp->u.value.value, 0x40u);
}

TEST_F(CtorSets, Messages) {
  add("f", 1);
  testing::internal::CaptureStderr();
  add("g", 2, LINK_SET_ELEMENT_CODE + 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: different relocs used in set __CTOR_LIST__\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);

  // Set back to 1 so that the second message has to clear it again by itself.
  zelk_conf.output_ok = 1;
  vexa *other = open("elf32-littleriscv");
  vexa_section *t32 = vexa_add_new_section(other, ".text");
  testing::internal::CaptureStderr();
  zelk_add_set_element(&set_, LINK_SET_ELEMENT_CODE, "h", t32, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: different object file formats composing set __CTOR_LIST__\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
  // Both rejected elements, values 2 and 3, stay out of the table.
  zelk_build_ctor_sets();
  EXPECT_EQ(members(built()), std::vector<uint64_t>{1});
}

// The first column is 20 wide. __CTOR_LIST__ has 13 characters and gets 7 blanks, while the 24
// characters of the longer name overflow it, so its symbol moves to a new line after 20 blanks.
TEST_F(CtorSets, MapLines) {
  FILE *map = std::tmpfile();
  zelk_map_file = map;
  vexa_link_hash_entry longer{};
  longer.root.key = "__a_rather_long_set_name";
  longer.state = LINK_UNDEFINED;
  add("f", 1);
  zelk_add_set_element(&longer, LINK_SET_ELEMENT_CODE, "g", text_, 2);
  zelk_build_ctor_sets();
  std::fflush(map);
  std::rewind(map);
  char buffer[512] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, map);
  std::fclose(map);
  // Newest set first.
  EXPECT_EQ(std::string(buffer, n), "\nSet                 Symbol\n\n"
                                    "__a_rather_long_set_name\n                    g\n"
                                    "__CTOR_LIST__       f\n");
}

TEST(CtorPriority, Names) {
  struct row {
    const char *name;
    int priority;
  };
  const row rows[] = {
      {"_GLOBAL_$I$65535", 65535},
      {"GLOBAL_.D.7", 7},
      {"___GLOBAL_$I$00042foo", 42},
      {"_GLOBAL_$I$99999999999999999999999", INT_MAX},
      {"_GLOBAL_$X$1", -1},
      {"_GLOBAL_$I$x", -1},
      {"_GLOBAL_$I.1", -1},
      {"_GLOBAL_$I", -1},
      {"_GLOBAL_", -1},
      {"_GLOBAL", -1},
      {"", -1},
      {"main", -1},
  };
  for (const row &r : rows)
    EXPECT_EQ(zelk_ctor_priority(r.name), r.priority) << r.name;
  EXPECT_EQ(zelk_ctor_priority(nullptr), -1);
}

}  // namespace
