// The debugging model's building interface, its writer walk and the C-like
// and tag printers, on models built by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "debug_test_support.h"

namespace {

using debug_tests::print;

// Frees the model on every way out of a test, including the early return of a failed ASSERT. A
// copy of a holder would free the same model twice.
struct model_holder {
  debug_model *m = debug_model_create();
  ~model_holder() { debug_model_free(m); }
};

// The action must not capture standard error itself, because GoogleTest allows one such capture at
// a time.
std::string captured_stderr(const std::function<void()> &action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

// Starting a source either appends a new file to the unit or goes back to one already listed.
// After the four calls the list holds three files, as the second "A.c" finds the first.
TEST(DebugModel, FilesAndUnits) {
  model_holder h;
  // A null name is accepted and still creates the unit and its first file, which
  // debug_start_source needs.
  ASSERT_TRUE(debug_set_filename(h.m, nullptr));
  EXPECT_STREQ(h.m->first_unit->first_file->name, "");
  // Host file names compare byte for byte: a name differing in case is another file.
  ASSERT_TRUE(debug_start_source(h.m, "A.c"));
  ASSERT_TRUE(debug_start_source(h.m, "a.c"));
  ASSERT_TRUE(debug_start_source(h.m, "A.c"));
  debug_model_file *f = h.m->first_unit->first_file;
  ASSERT_NE(f->next, nullptr);
  EXPECT_STREQ(f->next->name, "A.c");
  ASSERT_NE(f->next->next, nullptr);
  EXPECT_STREQ(f->next->next->name, "a.c");
  EXPECT_EQ(f->next->next->next, nullptr);
  // Going back to a known file moves current_file without changing the order of the list.
  EXPECT_EQ(h.m->current_file, f->next);
}

// Each row makes its call on a fresh model with no file name set, so the call lacks the state it
// depends on. The last message carries the name of the helper that adds names, not of the function
// called.
TEST(DebugModel, MisuseMessages) {
  struct row {
    std::function<bool(debug_model *)> call;
    const char *message;
  };
  const row rows[] = {
      {[](debug_model *m) { return debug_start_source(m, "x"); }, "debug_start_source: no debug_set_filename call\n"},
      {[](debug_model *m) { return debug_record_line(m, 1, 0); }, "debug_record_line: no current unit\n"},
      {[](debug_model *m) { return debug_start_block(m, 0); }, "debug_start_block: no current block\n"},
      {[](debug_model *m) { return debug_end_function(m, 0); }, "debug_end_function: no current function\n"},
      {[](debug_model *m) { return debug_start_common_block(m, "c"); }, "debug_start_common_block: not implemented\n"},
      {[](debug_model *m) { return debug_record_integer_constant(m, "c", 1); },
       "debug_add_to_current_namespace: no current file\n"},
  };
  for (const row &r : rows) {
    model_holder h;
    // Starts as true so that the check below proves the call itself returned false.
    bool result = true;
    std::string err = captured_stderr([&] { result = r.call(h.m); });
    EXPECT_FALSE(result);
    EXPECT_EQ(err, r.message);
  }
}

// Recording a function also opens its top level block. Only debug_end_function may close that one;
// debug_end_block is for blocks opened by debug_start_block, and each of those must be closed
// before the function ends.
TEST(DebugModel, BlocksAndFunctions) {
  model_holder h;
  debug_set_filename(h.m, "a.c");
  debug_model_type *int4 = debug_new_integer_type(h.m, 4, false);
  ASSERT_TRUE(debug_record_function(h.m, "f", int4, true, 0x10));
  std::string err = captured_stderr([&] { EXPECT_FALSE(debug_end_block(h.m, 0x20)); });
  EXPECT_EQ(err, "debug_end_block: attempt to close top level block\n");
  ASSERT_TRUE(debug_start_block(h.m, 0x12));
  // A local lands in the block, a global in the file.
  ASSERT_TRUE(debug_record_variable(h.m, "l", int4, DEBUG_VARKIND_AUTO, 8));
  ASSERT_TRUE(debug_record_variable(h.m, "g", int4, DEBUG_VARKIND_GLOBAL, 0));
  EXPECT_STREQ(h.m->current_block->names->first->name, "l");
  // The function f is the first name in the file, so g comes second. The integer type has no name
  // and adds no entry.
  debug_model_name *file_names = h.m->current_file->names->first;
  EXPECT_STREQ(file_names->next->name, "g");
  EXPECT_EQ(file_names->next->binding, DEBUG_BINDING_GLOBAL);
  // The refused call leaves the function and its block open, so the same call succeeds once the
  // block is closed.
  err = captured_stderr([&] { EXPECT_FALSE(debug_end_function(h.m, 0x30)); });
  EXPECT_EQ(err, "debug_end_function: some blocks were not closed\n");
  ASSERT_TRUE(debug_end_block(h.m, 0x18));
  ASSERT_TRUE(debug_end_function(h.m, 0x30));
}

// Lines are stored in blocks of ten. The eleventh opens a second block, whose unused slots hold
// 0xFFFFFFFF.
TEST(DebugModel, LineBlocksOfTen) {
  model_holder h;
  debug_set_filename(h.m, "a.c");
  for (uint32_t i = 1; i <= 11; ++i) ASSERT_TRUE(debug_record_line(h.m, i, i * 4));
  debug_model_lines *first = h.m->first_unit->first_lines;
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->line[0], 11u);
  EXPECT_EQ(first->next->line[1], 0xFFFFFFFFu);
  debug_start_source(h.m, "b.h");
  ASSERT_TRUE(debug_record_line(h.m, 20, 100));
  EXPECT_NE(first->next->next, nullptr);
  EXPECT_EQ(first->next->next->line[0], 20u);
}

// A type takes one tag: repeating the same name returns the existing tag type, while a different
// name is refused with null.
TEST(DebugModel, TagsAndTypes) {
  model_holder h;
  debug_set_filename(h.m, "a.c");
  debug_model_type *s = debug_new_struct_type(h.m, true, 4, nullptr);
  debug_model_type *tag = debug_tag_type(h.m, "s", s);
  EXPECT_EQ(debug_tag_type(h.m, "s", tag), tag);
  std::string err = captured_stderr([&] { EXPECT_EQ(debug_tag_type(h.m, "t", tag), nullptr); });
  EXPECT_EQ(err, "debug_tag_type: extra tag attempted\n");
  err = captured_stderr([&] { EXPECT_EQ(debug_make_undefined_type(h.m, "p", DEBUG_KIND_POINTER_TO), nullptr); });
  EXPECT_EQ(err, "debug_make_undefined_type: unsupported kind\n");
  // The result is the tag, not the enumeration. Its target is an enumeration whose null name list
  // marks it as undefined.
  debug_model_type *e = debug_make_undefined_type(h.m, "e", DEBUG_KIND_ENUMERATION);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, DEBUG_KIND_TAG_NAME);
  EXPECT_EQ(e->target->enum_names, nullptr);
  // Asking twice for a pointer to one type gives the same object, so pointer types can be compared
  // by address.
  EXPECT_EQ(debug_new_pointer_type(h.m, s), debug_new_pointer_type(h.m, s));
  err = captured_stderr([&] {
    // Size 0 means not yet known. Setting it to 4 is silent, and only the change from 4 to 8
    // warns.
    debug_model_type *i = debug_new_integer_type(h.m, 0, false);
    debug_set_type_size(h.m, i, 4);
    debug_set_type_size(h.m, i, 8);
  });
  EXPECT_EQ(err, "Warning: changing type size from 4 to 8\n");
}

// The lookup tries the open blocks before the file, so the inner T hides the outer one until its
// block ends. U exists only as a tag and is not found.
TEST(DebugModel, NamedTypesSearchBlocksFirstAndNeverTags) {
  model_holder h;
  debug_set_filename(h.m, "a.c");
  debug_model_type *file_level = debug_name_type(h.m, "T", debug_new_integer_type(h.m, 4, false));
  debug_tag_type(h.m, "U", debug_new_struct_type(h.m, true, 0, nullptr));
  debug_record_function(h.m, "f", debug_new_void_type(h.m), true, 0);
  debug_start_block(h.m, 0);
  // A typedef of a block: recorded as a named integer constant would not
  // do; build the name in the block's namespace directly.
  debug_model_type *inner_type = debug_new_integer_type(h.m, 2, false);
  debug_model_type *inner = debug_name_type(h.m, "T", inner_type);
  debug_model_name *n = inner->name;
  // Move the inner typedef from the file's namespace to the block's.
  h.m->current_block->names = debug_new<debug_model_namespace>(h.m);
  h.m->current_block->names->first = n;
  // The tail points at the next link of the last name, which is where a later name would be
  // attached.
  h.m->current_block->names->tail = &n->next;
  h.m->current_block->names->typedef_count = 1;
  // Walks the links instead of the names so that the one leading to n can be cut. As n was named
  // last, nothing follows it in the file's list.
  debug_model_name **link = &h.m->current_file->names->first;
  while (*link != n) link = &(*link)->next;
  *link = nullptr;
  EXPECT_EQ(debug_find_named_type(h.m, "T"), inner);
  EXPECT_EQ(debug_find_named_type(h.m, "U"), nullptr);
  debug_end_block(h.m, 4);
  debug_end_function(h.m, 8);
  EXPECT_EQ(debug_find_named_type(h.m, "T"), file_level);
}

// ---- the walk and the C-like printer ----

TEST(DebugPrinter, DeclaratorsAndEnumerations) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "a.c");
  debug_model_type *int_t = debug_name_type(m, "int", debug_new_integer_type(m, 4, false));
  // The array bound is the upper index plus one, so 0 to 9 prints as [10]. The parentheses keep *p
  // from reading as an array of pointers.
  debug_record_variable(m, "p", debug_new_pointer_type(m, debug_new_array_type(m, int_t, int_t, 0, 9, false)),
                        DEBUG_VARKIND_GLOBAL, 0x40);
  const char *names[] = {"red", "green", "blue", nullptr};
  // A value is printed only where it is not one more than the previous: red is 0 and needs none,
  // green is 5 instead of 1, and blue follows as 6. The last 0 pairs with the null that ends the
  // names.
  int64_t values[] = {0, 5, 6, 0};
  debug_tag_type(m, "color", debug_new_enumeration_type(m, names, values));
  // A lower bound other than 0 prints the range as [1:5], and the index type is added because it
  // is not int.
  debug_record_variable(m, "r", debug_new_array_type(m, int_t, debug_new_integer_type(m, 2, true), 1, 5, true),
                        DEBUG_VARKIND_FILE_STATIC, 0);
  // An upper bound of -1 under a lower bound of 0 means the length is unknown, which prints as
  // empty brackets.
  debug_record_variable(m, "e", debug_new_array_type(m, int_t, int_t, 0, -1, false), DEBUG_VARKIND_REGISTER, 3);
  debug_record_variable(m, "fp", debug_new_pointer_type(m, debug_new_function_type(m, int_t, nullptr, false)),
                        DEBUG_VARKIND_GLOBAL, 0);
  EXPECT_EQ(print(m),
            "a.c:\n"
            "typedef int32 int;\n"
            "int (*p)[10] /* 0x40 */;\n"
            "enum color { red, green = 5, blue };\n"
            "static int r[1:5]:uint16 /* string */ /* 0x0 */;\n"
            "register int e[] /* 0x3 */;\n"
            "int (*fp) (/* unknown */) /* 0x0 */;\n");
}

TEST(DebugPrinter, AggregatesCarryIdsAndVisibility) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "a.c");
  debug_model_type *i4 = debug_new_integer_type(m, 4, false);
  // Three different anonymous structs take the ids 1 to 3.
  for (uint32_t size = 1; size <= 3; ++size) {
    // The field width of 1, 2 or 3 bits is the only difference between the three structs.
    std::vector<debug_model_field *> fields = {debug_new_field(m, "a", i4, 0, size, DEBUG_VIS_PUBLIC)};
    debug_record_variable(m, size == 1 ? "v1" : size == 2 ? "v2" : "v3",
                          debug_new_struct_type(m, true, 0, debug_array(m, fields)), DEBUG_VARKIND_GLOBAL, 0);
  }
  EXPECT_NE(print(m).find("struct %anon3 {\n"), std::string::npos);

  model_holder h2;
  m = h2.m;
  debug_set_filename(m, "a.c");
  // The type is made again because types belong to their model. Ids also start again at 1.
  i4 = debug_new_integer_type(m, 4, false);
  debug_tag_type(m, "S", debug_new_struct_type(m, true, 0, nullptr));
  std::vector<debug_model_field *> fields = {debug_new_field(m, "x", i4, 0, 0, DEBUG_VIS_PUBLIC),
                                             debug_new_field(m, "y", i4, 32, 0, DEBUG_VIS_PRIVATE)};
  // The final true, with no other class given for the vtable, prints as "vtable self". In a class
  // each change of visibility writes a label.
  debug_tag_type(m, "C", debug_new_class_type(m, true, 16, debug_array(m, fields), nullptr, nullptr, nullptr, true));
  EXPECT_EQ(print(m),
            "a.c:\n"
            "struct S { /* id 1 */\n"
            "};\n"
            "class C { /* size 16 vtable self  id 2 */\n"
            " public:\n"
            "  int32 x; /* bitpos 0 */\n"
            " private:\n"
            "  int32 y; /* bitpos 32 */\n"
            "};\n");
}

// The C-like form gives each base its id and a nonzero bit offset, so only B shows bitpos 32. The
// tag form keeps just the visibility, virtual and the name. Both come from one model, so printing
// leaves it usable.
TEST(DebugPrinter, BaseClassesInBothForms) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "a.c");
  debug_model_type *a = debug_tag_type(m, "A", debug_new_class_type(m, true, 0, nullptr, nullptr, nullptr, nullptr, false));
  debug_model_type *b = debug_tag_type(m, "B", debug_new_class_type(m, true, 0, nullptr, nullptr, nullptr, nullptr, false));
  std::vector<debug_model_base *> bases = {debug_new_base_class(m, a, 0, false, DEBUG_VIS_PUBLIC),
                                           debug_new_base_class(m, b, 32, true, DEBUG_VIS_PRIVATE)};
  debug_tag_type(m, "D", debug_new_class_type(m, true, 0, nullptr, debug_array(m, bases), nullptr, nullptr, false));
  std::string out = print(m);
  EXPECT_NE(out.find("class D : public A /* id 1 */, virtual private B /* id 2 */ /* bitpos 32 */ { /* id 3 */\n};\n"),
            std::string::npos)
      << out;
  out = print(m, true);
  EXPECT_NE(out.find("A\ta.c\t0;\"\tkind:c\ttype:class\n"), std::string::npos) << out;
  EXPECT_NE(out.find("D\ta.c\t0;\"\tkind:c\ttype:class\tinherits:public A, virtual private B\n"), std::string::npos)
      << out;
}

TEST(DebugPrinter, SelfReferenceIsWrittenOnceAndFunctionsWithBlocks) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "a.c");
  debug_model_type *slot_type = nullptr;
  // The forward type keeps the address of slot_type and reads it when the type is resolved. The
  // variable must therefore be filled before printing and stay alive until printing ends.
  debug_model_type *forward = debug_new_forward_type(m, &slot_type, nullptr);
  std::vector<debug_model_field *> fields = {
      debug_new_field(m, "next", debug_new_pointer_type(m, forward), 0, 0, DEBUG_VIS_PUBLIC)};
  debug_model_type *node = debug_tag_type(m, "node", debug_new_struct_type(m, true, 4, debug_array(m, fields)));
  slot_type = node;
  debug_model_type *i4 = debug_new_integer_type(m, 4, false);
  debug_record_line(m, 1, 0x0);
  debug_record_function(m, "f", i4, false, 0x4);
  debug_record_parameter(m, "n", i4, DEBUG_PARAMKIND_STACK, 8);
  debug_record_line(m, 2, 0x4);
  debug_start_block(m, 0x8);
  // The outer of these two blocks has no names of its own and is not printed, so the output shows
  // one pair of braces at 0x8.
  debug_start_block(m, 0x8);
  debug_record_variable(m, "l", i4, DEBUG_VARKIND_AUTO, 4);
  debug_end_block(m, 0xc);
  debug_end_block(m, 0xc);
  debug_end_function(m, 0x10);
  // Lines are placed by address: 0x0 lies before the function, 0x4 lies inside it ahead of the
  // block at 0x8, and 0x40 comes after its end at 0x10.
  debug_record_line(m, 9, 0x40);
  EXPECT_EQ(print(m),
            "a.c:\n"
            "struct node { /* size 4 id 1 */\n"
            "  struct node /* id 1 */ *next; /* bitpos 0 */\n"
            "};\n"
            "/* file a.c line 1 addr 0x0 */\n"
            "static int32 f (int32 n /* 0x8 */)\n"
            "{ /* 0x4 */\n"
            "  /* file a.c line 2 addr 0x4 */\n"
            "  { /* 0x8 */\n"
            "    int32 l /* 0x4 */;\n"
            "  } /* 0xc */\n"
            "} /* 0x10 */\n"
            "/* file a.c line 9 addr 0x40 */\n");
}

TEST(DebugPrinter, CircularTypesAndDeepNestingEndWithMessages) {
  {
    model_holder h;
    debug_set_filename(h.m, "a.c");
    debug_model_type *slot = nullptr;
    debug_model_type *forward = debug_new_forward_type(h.m, &slot, nullptr);
    // The slot now leads back to the forward type itself, so following it never reaches a real
    // type.
    slot = forward;
    // A variable that refers to the tag comes first, so its reference meets
    // the cycle before the tag's own definition does.
    debug_model_type *later = nullptr;
    debug_record_variable(h.m, "v", debug_new_pointer_type(h.m, debug_new_forward_type(h.m, &later, nullptr)),
                          DEBUG_VARKIND_GLOBAL, 0);
    later = debug_tag_type(h.m, "t", forward);
    // The count is global and other tests may have raised it, so only its growth is checked.
    unsigned before = debug_error_count;
    testing::internal::CaptureStderr();
    std::string out = print(h.m);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("debug_get_real_type: circular debug information for <unnamed>\n"), std::string::npos) << err;
    EXPECT_GT(debug_error_count, before);
  }
  {
    model_holder h;
    debug_set_filename(h.m, "a.c");
    debug_model_type *t = debug_new_integer_type(h.m, 4, false);
    // Five thousand nested const types go past the writer's depth limit. Printing must then fail,
    // and the exact comparison below shows that the message appears once, not once for each level.
    for (int i = 0; i < 5000; ++i) t = debug_new_const_type(h.m, t);
    debug_record_variable(h.m, "v", t, DEBUG_VARKIND_GLOBAL, 0);
    testing::internal::CaptureStderr();
    bool ok = true;
    print(h.m, false, &ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "debug_write_type: type nesting too deep\n");
  }
}

TEST(DebugPrinter, TagFileLines) {
  model_holder h;
  debug_model *m = h.m;
  debug_set_filename(m, "a.c");
  debug_model_type *int_t = debug_name_type(m, "int", debug_new_integer_type(m, 4, false));
  const char *names[] = {"A", "B", nullptr};
  int64_t values[] = {0, 1, 0};
  // The enumeration has no tag, so its enumerators are listed under enum:unknown, ahead of the
  // variable that uses it.
  debug_record_variable(m, "e", debug_new_enumeration_type(m, names, values), DEBUG_VARKIND_REGISTER, 0);
  std::vector<debug_model_field *> fields = {debug_new_field(m, "", int_t, 0, 0, DEBUG_VIS_PRIVATE),
                                             debug_new_field(m, "b", int_t, 32, 0, DEBUG_VIS_PUBLIC)};
  debug_tag_type(m, "s", debug_new_struct_type(m, true, 8, debug_array(m, fields)));
  debug_record_function(m, "f", int_t, false, 0);
  debug_record_parameter(m, "n", int_t, DEBUG_PARAMKIND_STACK, 0);
  debug_end_function(m, 8);
  // The constant is passed as unsigned, 2^64 - 3, and is printed as signed, which gives -3 again.
  debug_record_integer_constant(m, "k", static_cast<uint64_t>(-3));
  EXPECT_EQ(print(m, true),
            "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
            "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
            "!_TAG_PROGRAM_AUTHOR\tTolmer\t//\n"
            "!_TAG_PROGRAM_NAME\tquirnel\t/From Tolmer sarnet/\n"
            "int\ta.c\t0;\"\tkind:t\ttype:int32\n"
            "A\ta.c\t0;\"\tkind:g\tenum:unknown\tvalue:0\n"
            "B\ta.c\t0;\"\tkind:g\tenum:unknown\tvalue:1\n"
            "e\ta.c\t0;\"\tkind:v\ttype:enum { A, B }\tregister:\n"
            "s\ta.c\t0;\"\tkind:s\n"
            "b\ta.c\t0;\"\tkind:m\ttype:int\tstruct:s\taccess:public\n"
            "f\ta.c\t??;\"\tkind:f\ttype:int f(int n)\tfile:\n"
            "k\ta.c\t0;\"\tkind:v\ttype:const int\tvalue:-3\n");
}

}  // namespace
