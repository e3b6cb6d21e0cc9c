// Relocation descriptions, canonical relocations, the field arithmetic with its
// overflow rules, the generic application of one relocation and the library's
// format-neutral relocation codes with their names.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vexa/types.h>

// What applying one relocation came to.
enum vexa_reloc_status : uint32_t {
  RELOC_OK = 2,
  RELOC_OVERFLOW = 3,
  RELOC_OUT_OF_RANGE = 4,
  RELOC_CONTINUE = 5, // a special handler asks for the generic processing
  RELOC_NOT_SUPPORTED = 6,
  RELOC_UNDEFINED = 8,
  RELOC_DANGEROUS = 9,
};

// How a value is checked against the width of its field.
enum vexa_overflow_rule : uint8_t {
  OVERFLOW_NONE = 0,
  OVERFLOW_BITFIELD = 1,
  OVERFLOW_SIGNED = 2,
  OVERFLOW_UNSIGNED = 3,
};

// A routine a description runs before the generic arithmetic: (input handle,
// relocation, symbol, contents, input section, output handle or null, out
// message). RELOC_CONTINUE asks for the generic processing.
typedef vexa_reloc_status (*vexa_reloc_special_fn)(vexa *input, vexa_reloc *reloc,
                                                   vexa_symbol *symbol, void *contents,
                                                   vexa_section *input_section,
                                                   vexa *output, char **message);

// The description of one relocation type of a format. Constant records.
struct reloc_howto {
  uint32_t type_number;
  // Field size by code (see vexa_get_reloc_size), its width in bits and the
  // right shift applied to the value before it is stored.
  uint16_t size_code : 3;
  uint16_t bit_size : 7;
  uint16_t right_shift : 6;
  uint8_t bit_position : 6;
  uint8_t overflow_rule : 2;
  uint8_t negated : 1;         // the value is subtracted
  uint8_t pcrel : 1;           // the value is relative to the place
  uint8_t addend_in_place : 1; // in relocatable output the addend stays in the contents
  uint8_t pcrel_from_site : 1; // the place's own position is subtracted too
  uint64_t source_mask;        // bits of the field that hold an addend in the contents
  uint64_t dest_mask;          // bits of the field that are replaced
  vexa_reloc_special_fn special_handler;
  const char *reloc_name;
};

// One relocation in canonical form.
struct vexa_reloc {
  vexa_symbol **symbol_ref; // the slot of the symbol array that holds the symbol
  uint64_t site;            // offset of the place in the section, addressable units
  int64_t addend_value;
  const reloc_howto *howto_ref;
};

// The library's relocation codes whose names are spelled out: (code, name
// after "VEXA_RELOC_"). This one list gives both the enumerators and their
// entries in reloc_code_names; every other code between 1 and 2366 gets the
// systematic name "VEXA_RELOC_CODE_<number>".
#define VEXA_RELOC_NAMED_CODES(X)                                              \
  X(1, 64)                                                                     \
  X(2, 32)                                                                     \
  X(3, 26)                                                                     \
  X(4, 24)                                                                     \
  X(5, 16)                                                                     \
  X(6, 14)                                                                     \
  X(7, 8)                                                                      \
  X(8, 64_PCREL)                                                               \
  X(9, 32_PCREL)                                                               \
  X(10, 24_PCREL)                                                              \
  X(11, 16_PCREL)                                                              \
  X(12, 12_PCREL)                                                              \
  X(13, 8_PCREL)                                                               \
  X(71, NONE)                                                                  \
  X(72, RVA)                                                                   \
  X(73, VTABLE_INHERIT)                                                        \
  X(74, VTABLE_ENTRY)                                                          \
  X(586, CTOR)                                                                 \
  X(1306, RISCV_HI20)                                                          \
  X(1307, RISCV_PCREL_HI20)                                                    \
  X(1308, RISCV_PCREL_LO12_I)                                                  \
  X(1309, RISCV_PCREL_LO12_S)                                                  \
  X(1310, RISCV_LO12_I)                                                        \
  X(1311, RISCV_LO12_S)                                                        \
  X(1312, RISCV_GPREL12_I)                                                     \
  X(1313, RISCV_GPREL12_S)                                                     \
  X(1314, RISCV_TPREL_HI20)                                                    \
  X(1315, RISCV_TPREL_LO12_I)                                                  \
  X(1316, RISCV_TPREL_LO12_S)                                                  \
  X(1317, RISCV_TPREL_ADD)                                                     \
  X(1318, RISCV_CALL)                                                          \
  X(1319, RISCV_CALL_PLT)                                                      \
  X(1320, RISCV_ADD8)                                                          \
  X(1321, RISCV_ADD16)                                                         \
  X(1322, RISCV_ADD32)                                                         \
  X(1323, RISCV_ADD64)                                                         \
  X(1324, RISCV_SUB8)                                                          \
  X(1325, RISCV_SUB16)                                                         \
  X(1326, RISCV_SUB32)                                                         \
  X(1327, RISCV_SUB64)                                                         \
  X(1328, RISCV_GOT_HI20)                                                      \
  X(1329, RISCV_TLS_GOT_HI20)                                                  \
  X(1330, RISCV_TLS_GD_HI20)                                                   \
  X(1331, RISCV_JMP)                                                           \
  X(1332, RISCV_TLS_DTPMOD32)                                                  \
  X(1333, RISCV_TLS_DTPREL32)                                                  \
  X(1334, RISCV_TLS_DTPMOD64)                                                  \
  X(1335, RISCV_TLS_DTPREL64)                                                  \
  X(1336, RISCV_TLS_TPREL32)                                                   \
  X(1337, RISCV_TLS_TPREL64)                                                   \
  X(1338, RISCV_ALIGN)                                                         \
  X(1339, RISCV_RVC_BRANCH)                                                    \
  X(1340, RISCV_RVC_JUMP)                                                      \
  X(1341, RISCV_RVC_LUI)                                                       \
  X(1342, RISCV_GPREL_I)                                                       \
  X(1343, RISCV_GPREL_S)                                                       \
  X(1344, RISCV_TPREL_I)                                                       \
  X(1345, RISCV_TPREL_S)                                                       \
  X(1346, RISCV_RELAX)                                                         \
  X(1347, RISCV_CFA)                                                           \
  X(1348, RISCV_SUB6)                                                          \
  X(1349, RISCV_SET6)                                                          \
  X(1350, RISCV_SET8)                                                          \
  X(1351, RISCV_SET16)                                                         \
  X(1352, RISCV_SET32)                                                         \
  X(1353, RISCV_32_PCREL)                                                      \
  X(1354, RISCV_SET_ULEB128)                                                   \
  X(1355, RISCV_SUB_ULEB128)                                                   \
  X(2366, S12Z_OPR)

// The library's format-neutral relocation codes (0 to 2367). Code 0 is the
// uninitialised code and VEXA_RELOC_UNUSED the end of the list.
enum vexa_reloc_code : uint32_t {
  VEXA_RELOC_UNINITIALIZED = 0,
#define VEXA_RELOC_ENUMERATOR(number, name) VEXA_RELOC_##name = number,
  VEXA_RELOC_NAMED_CODES(VEXA_RELOC_ENUMERATOR)
#undef VEXA_RELOC_ENUMERATOR
  VEXA_RELOC_UNUSED = 2367,
};

inline constexpr std::size_t VEXA_RELOC_CODE_COUNT = 2368;

// Names of the codes, indexed by code: "@@uninitialized@@", the code names,
// "@@overflow: VEXA_RELOC_UNUSED@@".
extern const char *const reloc_code_names[VEXA_RELOC_CODE_COUNT];

// Two built-in descriptions: the 32-bit constructor field of 32-bit-address
// architectures, and the description that changes nothing, given to a
// relocation whose symbol was discarded.
extern const reloc_howto vexa_howto_vrt32;
extern const reloc_howto vexa_howto_unused;

// Field arithmetic.
uint64_t read_reloc(vexa *handle, const void *place, const reloc_howto *howto);
void write_reloc(vexa *handle, uint64_t value, void *place, const reloc_howto *howto);
void _vexa_apply_field_value(vexa *handle, void *place, const reloc_howto *howto,
                             uint64_t value);
unsigned vexa_get_reloc_size(const reloc_howto *howto);
vexa_reloc_status vexa_check_overflow(unsigned rule, unsigned bit_size,
                                      unsigned right_shift, unsigned address_bits,
                                      uint64_t value);
bool vexa_reloc_field_fits(const reloc_howto *howto, vexa *handle,
                           vexa_section *section, uint64_t octet_offset);
vexa_reloc_status _vexa_relocate_contents(const reloc_howto *howto, vexa *handle,
                                          uint64_t value, void *place);
vexa_reloc_status vexa_relocate_at_offset(const reloc_howto *howto, vexa *input,
                                          vexa_section *input_section, void *contents,
                                          uint64_t site, uint64_t value, int64_t addend);
vexa_reloc_status _vexa_zero_reloc_field(const reloc_howto *howto, vexa *handle,
                                         vexa_section *section, void *contents,
                                         uint64_t octet_offset);

// Application of one canonical relocation.
vexa_reloc_status vexa_apply_reloc(vexa *input, vexa_reloc *reloc, void *contents,
                                   vexa_section *input_section, vexa *output,
                                   char **message);
vexa_reloc_status vexa_write_reloc_into_data(vexa *handle, vexa_reloc *reloc,
                                             void *contents_start,
                                             uint64_t contents_start_offset,
                                             vexa_section *section, char **message);

// Descriptions by code and name, code names and the bad-type report.
const reloc_howto *vexa_howto_for_code(vexa *handle, vexa_reloc_code code);
const reloc_howto *vexa_howto_for_name(vexa *handle, const char *name);
const char *vexa_name_of_reloc_code(uint32_t code);
const reloc_howto *vexa_report_bad_reloc_type(vexa *handle, vexa_section *section,
                                              unsigned type);

// Slot fillers of the vectors.
uint8_t *_vexa_default_relocated_section_bytes(vexa *output, vexa_link_info *link,
                                               vexa_link_order *order, uint8_t *buffer,
                                               bool relocatable, vexa_symbol **symbols);
void _vexa_default_attach_relocs(vexa *handle, vexa_section *section,
                                 vexa_reloc **relocs, uint32_t count);
const reloc_howto *_vexa_default_howto_by_code(vexa *handle, vexa_reloc_code code);
const reloc_howto *_vexa_unsupported_howto_by_code(vexa *handle, vexa_reloc_code code);
const reloc_howto *_vexa_unsupported_howto_by_name(vexa *handle, const char *name);
int32_t _vexa_unsupported_read_dynamic_relocs(vexa *handle, vexa_reloc **relocs,
                                              vexa_symbol **symbols);
bool _vexa_default_relax_input_section(vexa *handle, vexa_section *section,
                                       vexa_link_info *link, bool *again);
bool _vexa_default_drop_unused_sections(vexa *output, vexa_link_info *link);
bool _vexa_default_match_section_flags(vexa_link_info *link,
                                       vexa_section_flag_info *requirements,
                                       vexa_section *section);
bool _vexa_default_merge_duplicates(vexa *output, vexa_link_info *link);
