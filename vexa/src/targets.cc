// The vectors this library is built with, in probe order, and the
// configuration-triplet table. The order is the probe order of format
// recognition: the RISC-V ELF vectors first (elf32-littleriscv is the
// default), the generic ELF vectors, the text formats, and the plugin vector
// last, which recognition tries only while nothing else matched.

#include <vexa/formats.h>
#include <vexa/target.h>

namespace {

const vexa_target *const builtin_list[] = {
    &vexa_srec_vec, &vexa_symbolsrec_vec, &vexa_verilog_vec, &vexa_tekhex_vec,
    &vexa_binary_vec, &vexa_ihex_vec,     &vexa_plugin_vec,  nullptr,
};

const vexa_triplet_row builtin_triplets[] = {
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
