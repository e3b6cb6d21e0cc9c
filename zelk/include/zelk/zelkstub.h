// Commands the script grammar reaches whose meaning belongs to parts of the linker that
// are not built yet: overlays, program headers, version
// scripts and dynamic lists, and MRI scripts. The definitions here stand in until those
// parts land, and give way to them (they are weak).
#pragma once

#include "zelk/zelklang.h"

// The emulation's forwarders and the dependency list, for the callers that reach them here.
#include "zelk/zelkdrv.h"
#include "zelk/zelkemul.h"

void zelk_begin_overlay(zelk_expr_node *address, zelk_expr_node *subalign);
void zelk_begin_overlay_section(const char *name);
void zelk_end_overlay_section(zelk_fill_pattern *fill, zelk_phdr_ref *phdrs);
void zelk_end_overlay(zelk_expr_node *lma, int nocrossrefs, zelk_fill_pattern *fill, const char *region,
                      zelk_phdr_ref *phdrs, const char *lma_region);

void zelk_new_phdr(const char *name, zelk_expr_node *type, int filehdr, int phdrs, zelk_expr_node *at,
                   zelk_expr_node *flags);

void *zelk_new_vers_pattern(void *previous, const char *pattern, const char *language, bool literal);
void *zelk_append_vers_patterns(void *inner, void *outer);
void *zelk_new_vers_node(void *globals, void *locals);
void *zelk_add_vers_dependency(void *previous, const char *tag);
void zelk_register_vers_node(const char *tag, void *node, void *deps);
void zelk_append_dynamic_list(void *target, void *patterns);

void mri_emit_sections();
void mri_cmd_list();
void mri_cmd_public(const char *name, zelk_expr_node *exp);
void mri_cmd_format(const char *name);
void mri_cmd_sect(const char *name, zelk_expr_node *exp);
void mri_cmd_align(const char *name, zelk_expr_node *exp);
void mri_cmd_alignmod(const char *name, zelk_expr_node *exp);
void mri_cmd_absolute(const char *name);
void mri_cmd_load(const char *name);
void mri_cmd_name(const char *name);
void mri_cmd_alias(const char *name, const char *second, int value);
void mri_cmd_base(zelk_expr_node *exp);
void mri_cmd_truncate(unsigned value);
void mri_cmd_order(const char *name);
