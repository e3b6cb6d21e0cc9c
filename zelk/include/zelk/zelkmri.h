// MRI-style linker command files (-c): the grammar's commands record section facts, and
// the end of the script turns them into output-section statements.
#pragma once

#include "zelk/zelklang.h"

// Set once the script's facts became output-section statements.
extern bool mri_sections_emitted;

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
// Forgets every recorded fact (tests).
void mri_reset();
