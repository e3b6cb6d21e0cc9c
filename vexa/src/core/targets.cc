// The vectors this library is built with, in probe order, and the
// configuration-triplet table. The default vector is the entry named
// "elf32-littleriscv".

#include <vexa/elf/elf-data.h>
#include <vexa/formats/formats.h>
#include <vexa/target.h>

namespace {

const vexa_target *const builtin_list[] = {
    &elf32_littleriscv_vec,
    &elf64_littleriscv_vec,
    &elf64_little_vec,
    &elf64_big_vec,
    &elf32_little_vec,
    &elf32_big_vec,
    &vexa_srec_vec,
    &vexa_symbolsrec_vec,
    &vexa_verilog_vec,
    &vexa_tekhex_vec,
    &vexa_binary_vec,
    &vexa_ihex_vec,
    &vexa_plugin_vec,
    nullptr,
};
static_assert(sizeof(builtin_list) / sizeof(builtin_list[0]) == VEXA_TARGET_LIST_ENTRIES);

// A configuration triplet names a vector: a bare "riscv" takes the next
// row's vector.
const vexa_triplet_row builtin_triplets[] = {
    {"riscv-*-*", nullptr},
    {"riscv32*-*-*", &elf32_littleriscv_vec},
    {"riscv64*-*-*", &elf64_littleriscv_vec},
    {nullptr, nullptr},
};

}  // namespace

const vexa_target *const *const _vexa_builtin_target_list = builtin_list;
const vexa_triplet_row *const _vexa_builtin_triplet_table = builtin_triplets;
// The raw binary and plugin vectors, which recognition treats specially.
const vexa_target *const _vexa_builtin_binary_vector = &vexa_binary_vec;
const vexa_target *const _vexa_builtin_plugin_vector = &vexa_plugin_vec;

const vexa_target *const *vexa_target_list = builtin_list;
const vexa_triplet_row *vexa_triplet_table = builtin_triplets;
