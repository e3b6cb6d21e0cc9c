// The COFF reader and the a.out symbol walk, reached through a stub target
// whose symbol records are built by hand: this library has no COFF or a.out
// format of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "debug_test_support.h"

namespace {

using debug_tests::print;

// One COFF symbol of the stub: its name, value, type word, storage class and
// an optional first auxiliary entry.
struct coff_symbol {
  std::string name;
  uint64_t value;
  uint32_t type;
  uint32_t storage_class;
  bool has_aux;
  coff_internal_auxent aux;
};

// build() makes the symbols, pointers and handle refer to members of this same object, so an
// instance must stay where it was built: a copy would still use the original's target, section and
// names.
struct stub_object {
  std::vector<coff_symbol> records;
  std::vector<vexa_symbol> symbols;
  std::vector<vexa_symbol *> pointers;
  std::map<const vexa_symbol *, size_t> index;
  std::vector<vexa_line_record> lines;
  vexa_section text{};
  vexa_target target{};
  vexa handle{};
  uint32_t aout_type = 0;
};

// The hooks are plain functions with no context argument, so the object they answer for is kept
// here. It is set only while a stub_scope lives, and they read it without a null check.
stub_object *current = nullptr;

bool stub_syment(vexa *, vexa_symbol *symbol, coff_internal_syment *out) {
  const coff_symbol &r = current->records[current->index.at(symbol)];
  *out = coff_internal_syment{r.value, 1, r.type, r.storage_class, r.has_aux ? 1u : 0u};
  return true;
}

bool stub_auxent(vexa *, vexa_symbol *symbol, int, coff_internal_auxent *out) {
  *out = current->records[current->index.at(symbol)].aux;
  return true;
}

vexa_line_record *stub_lines(vexa *, vexa_symbol *) { return current->lines.empty() ? nullptr : current->lines.data(); }

void stub_describe(vexa *, vexa_symbol *symbol, vexa_symbol_info *info) {
  info->value = symbol->value;
  info->name = symbol->name;
  info->class_letter = '-';
}

void stub_stab_fields(vexa *, vexa_symbol *symbol, uint32_t *type, uint32_t *desc) {
  const coff_symbol &r = current->records[current->index.at(symbol)];
  *type = r.storage_class;
  *desc = r.type;
}

// Installs the stub hooks for one read. The initialiser of saved copies the old hooks before the
// constructor body replaces them. Scopes do not nest: ending an inner one leaves current null.
struct stub_scope {
  debug_symbol_access saved = debug_symbol_hooks;
  explicit stub_scope(stub_object *object) {
    current = object;
    debug_symbol_hooks.get_syment = stub_syment;
    debug_symbol_hooks.get_auxent = stub_auxent;
    debug_symbol_hooks.stab_fields = stub_stab_fields;
  }
  ~stub_scope() {
    debug_symbol_hooks = saved;
    current = nullptr;
  }
};

void build(stub_object *o, uint32_t flavour, const std::vector<coff_symbol> &records) {
  o->records = records;
  o->text.name = ".text";
  o->text.address = 0;
  o->target.file_flavour = flavour;
  o->target.symbol_line_info = stub_lines;
  o->target.describe_symbol = stub_describe;
  o->handle.target = &o->target;
  o->handle.file_name = "stub.o";
  o->symbols.resize(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // The name comes from the object's own copy of the records, because the argument may be a
    // temporary that dies before the read.
    o->symbols[i].name = o->records[i].name.c_str();
    o->symbols[i].value = records[i].value;
    o->symbols[i].section = &o->text;
  }
  // Addresses are taken after resize(), since growing the vector later would invalidate both
  // pointers and index.
  for (size_t i = 0; i < records.size(); ++i) {
    o->pointers.push_back(&o->symbols[i]);
    o->index[&o->symbols[i]] = i;
  }
}

// Dimensions past the fourth are dropped and unset ones stay zero, so {3, 4} is stored as 3, 4, 0,
// 0.
coff_internal_auxent aux_with(int32_t tag, uint16_t size, int32_t end, std::vector<uint16_t> dims = {}) {
  coff_internal_auxent a{};
  a.tag_index = tag;
  a.size = size;
  a.end_index = end;
  for (size_t i = 0; i < dims.size() && i < 4; ++i) a.dimensions[i] = dims[i];
  return a;
}

// Type words: base type in the low four bits, derived levels of two bits
// above them (1 pointer, 2 function, 3 array).
constexpr uint32_t T_INT = 4, T_STRUCT = 8;
constexpr uint32_t C_EXT = 2, C_MOS = 8, C_STRTAG = 10, C_FCN = 101, C_EOS = 102, C_FILE = 103;

// Only the read is captured, so err holds none of the printer's messages. A failed read returns an
// empty string without printing the model.
std::string read_coff(stub_object *o, bool *ok, std::string *err) {
  stub_scope scope(o);
  debug_model *model = debug_model_create();
  testing::internal::CaptureStderr();
  *ok = coff_read_debug_info(&o->handle, o->pointers.data(), static_cast<int64_t>(o->pointers.size()), model);
  *err = testing::internal::GetCapturedStderr();
  std::string out = *ok ? print(model) : std::string();
  debug_model_free(model);
  return out;
}

// An auxiliary entry takes a COFF number of its own: a.c is 0, a is 1, s is 3, p is 5, .eos is 7
// and t is 9, the tag that p names. The type word of a is 4 + 48 + 192 = 0xf4, two array levels
// over int, and the lower level takes the first dimension, 3.
TEST(CoffReader, ArraysOfArraysAndForwardTags) {
  stub_object o;
  build(&o, VEXA_FLAVOUR_COFF,
        {{"a.c", 0, 0, C_FILE, false, {}},
         {"a", 0x10, T_INT | (3u << 4) | (3u << 6), C_EXT, true, aux_with(0, 0, 0, {3, 4})},
         // struct s { struct t *p; }: the members end before COFF number 9,
         // where t's tag stands.
         {"s", 0, T_STRUCT, C_STRTAG, true, aux_with(0, 4, 9)},
         {"p", 0, T_STRUCT | (1u << 4), C_MOS, true, aux_with(9, 0, 0)},
         {".eos", 4, 0, C_EOS, true, aux_with(0, 4, 0)},
         {"t", 0, T_STRUCT, C_STRTAG, true, aux_with(0, 0, 0)}});
  bool ok = false;
  std::string err;
  std::string out = read_coff(&o, &ok, &err);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(out,
            "a.c:\n"
            "typedef int32 int;\n"
            "int a[3][4] /* 0x10 */;\n"
            "struct s { /* size 4 id 1 */\n"
            "  struct t /* id 2 */ *p; /* bitpos 0 */\n"
            "};\n"
            "struct t { /* id 2 */\n"
            "};\n");
}

// The .ef symbol stands at 0x8, but the function starts at 0 with size 0x20, so the later address
// is printed as its end.
TEST(CoffReader, FunctionsEndNoEarlierThanTheirSize) {
  stub_object o;
  coff_internal_auxent fn{};
  fn.function_size = 0x20;
  coff_internal_auxent bf{};
  bf.line_number = 10;
  // Line numbers count from the .bf line, which is number 1: 2 becomes 10 + 2 - 1 = 11, and 3
  // becomes 12.
  o.lines = {{0, 0x0}, {2, 0x4}, {3, 0x8}, {0, 0}};
  build(&o, VEXA_FLAVOUR_COFF,
        {{"a.c", 0, 0, C_FILE, false, {}},
         {"f", 0x0, T_INT | (2u << 4), C_EXT, true, fn},
         {".bf", 0x0, 0, C_FCN, true, bf},
         {".ef", 0x8, 0, C_FCN, false, {}}});
  bool ok = false;
  std::string err;
  std::string out = read_coff(&o, &ok, &err);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(out,
            "a.c:\n"
            "typedef int32 int;\n"
            "int f ()\n"
            "{ /* 0x0 */\n"
            "  /* file a.c line 11 addr 0x4 */\n"
            "  /* file a.c line 12 addr 0x8 */\n"
            "} /* 0x20 */\n");
}

// In the third case, 0x44 is T_INT with a pointer in the second derived level and nothing in the
// first, a gap the reader refuses.
TEST(CoffReader, OrderErrorsFailTheRead) {
  const struct {
    std::vector<coff_symbol> records;
    const char *message;
  } cases[] = {
      {{{"a.c", 0, 0, C_FILE, false, {}}, {".bf", 0, 0, C_FCN, false, {}}}, ": 1: .bf without preceding function\n"},
      {{{"a.c", 0, 0, C_FILE, false, {}}, {".ef", 0, 0, C_FCN, false, {}}}, ": 1: unexpected .ef\n\n"},
      {{{"a.c", 0, 0, C_FILE, false, {}}, {"a", 0, T_INT | (1u << 6), C_EXT, false, {}}},
       ": parse_coff_type: Bad type code 0x44\n"},
      // A symbol before any file symbol has no unit to go to.
      {{{"a", 0, T_INT, C_EXT, false, {}}}, "debug_name_type: no current file\n"},
  };
  for (const auto &c : cases) {
    stub_object o;
    build(&o, VEXA_FLAVOUR_COFF, c.records);
    bool ok = true;
    std::string err;
    read_coff(&o, &ok, &err);
    EXPECT_FALSE(ok);
    if (*c.message) {
      ASSERT_GE(err.size(), strlen(c.message));
      EXPECT_EQ(err.substr(err.size() - strlen(c.message)), c.message);
    }
  }
}

// 16016 is 0x3e90, the index in the message. The scope and the model are set up inside the
// statement because it runs in a child process that ends there.
TEST(CoffReaderDeathTest, ExcessivelyLargeSlotEndsTheProgram) {
  stub_object o;
  build(&o, VEXA_FLAVOUR_COFF,
        {{"a.c", 0, 0, C_FILE, false, {}}, {"v", 0, T_STRUCT, C_EXT, true, aux_with(16016, 0, 0)}});
  EXPECT_EXIT(
      {
        stub_scope scope(&o);
        debug_model *model = debug_model_create();
        coff_read_debug_info(&o.handle, o.pointers.data(), static_cast<int64_t>(o.pointers.size()), model);
      },
      testing::ExitedWithCode(1), "Excessively large slot index: 3e90");
}

TEST(AoutSymbols, DebuggingSymbolsAreStabs) {
  stub_object o;
  // For this stub the storage class carries the stab type and the type word
  // the description.
  build(&o, VEXA_FLAVOUR_AOUT,
        {{"a.c", 0, 0, 0x64, false, {}},
         {"int:t1=r1;-2147483648;\\", 0, 0, 0x80, false, {}},
         {"2147483647;", 0, 0, 0x80, false, {}},
         {"x:G1", 0, 0, 0x20, false, {}}});
  // The backslash ending the second stab continues it with the third, giving the range -2147483648
  // to 2147483647. That range is what makes int print as int32; either half alone would be an
  // incomplete type.
  stub_scope scope(&o);
  debug_model *model = load_object_debug_info(&o.handle, o.pointers.data(), 4, true);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(print(model), "a.c:\ntypedef int32 int;\nint x /* 0x0 */;\n");
  debug_model_free(model);
}

}  // namespace
