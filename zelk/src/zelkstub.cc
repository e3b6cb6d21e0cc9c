// Stand-ins for the parts of the linker the script grammar reaches before they are built.
// Version scripts, dynamic lists and MRI scripts stop the link with one message; overlays
// keep only what the statement tree needs.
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

zelk_expr_node *overlay_address;
zelk_expr_node *overlay_subalign;
bool overlay_first;
}  // namespace

ZELK_STANDIN void zelk_begin_overlay(zelk_expr_node *address, zelk_expr_node *subalign) {
  overlay_address = address;
  overlay_subalign = subalign;
  overlay_first = true;
}

ZELK_STANDIN void zelk_begin_overlay_section(const char *name) {
  zelk_begin_out_section(name, overlay_first ? overlay_address : nullptr,
                         overlay_first ? sectype_overlay_first : sectype_overlay, nullptr, overlay_subalign, nullptr,
                         0, 0);
  overlay_first = false;
}

ZELK_STANDIN void zelk_end_overlay_section(zelk_fill_pattern *fill, zelk_phdr_ref *phdrs) {
  zelk_end_out_section(fill, "*default*", phdrs, nullptr);
}

ZELK_STANDIN void zelk_end_overlay(zelk_expr_node *, int, zelk_fill_pattern *, const char *, zelk_phdr_ref *,
                                   const char *) {
  overlay_address = nullptr;
  overlay_subalign = nullptr;
}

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
