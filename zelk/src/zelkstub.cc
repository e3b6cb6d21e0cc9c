// Stand-ins for the parts of the linker the script grammar reaches before they are built.
// Version scripts, dynamic lists and MRI scripts stop the link with one message.
#include "zelk/zelkstub.h"

#define ZELK_STANDIN __attribute__((weak))

namespace {
[[noreturn]] void versions_unavailable() {
  diag_print("%F%P: version scripts and dynamic lists are not available in this build\n");
  __builtin_unreachable();
}
[[noreturn]] void mri_unavailable() {
  diag_print("%F%P: MRI scripts are not available in this build\n");
  __builtin_unreachable();
}
}  // namespace

ZELK_STANDIN void *zelk_new_vers_pattern(void *, const char *, const char *, bool) { versions_unavailable(); }
ZELK_STANDIN void *zelk_append_vers_patterns(void *, void *) { versions_unavailable(); }
ZELK_STANDIN void *zelk_new_vers_node(void *, void *) { versions_unavailable(); }
ZELK_STANDIN void *zelk_add_vers_dependency(void *, const char *) { versions_unavailable(); }
ZELK_STANDIN void zelk_register_vers_node(const char *, void *, void *) { versions_unavailable(); }
ZELK_STANDIN void zelk_append_dynamic_list(void *, void *) { versions_unavailable(); }

ZELK_STANDIN void mri_emit_sections() { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_list() { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_public(const char *, zelk_expr_node *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_format(const char *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_sect(const char *, zelk_expr_node *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_align(const char *, zelk_expr_node *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_alignmod(const char *, zelk_expr_node *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_absolute(const char *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_load(const char *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_name(const char *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_alias(const char *, const char *, int) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_base(zelk_expr_node *) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_truncate(unsigned) { mri_unavailable(); }
ZELK_STANDIN void mri_cmd_order(const char *) { mri_unavailable(); }
