// Commands the script grammar reaches whose meaning lives in other parts of the linker:
// the emulation, overlays, program headers, version scripts and dynamic lists, and MRI
// scripts. (They once had weak stand-ins here; every one has given way to the real code.)
#pragma once

#include "zelk/zelklang.h"
// Version scripts, dynamic lists and MRI scripts, which the grammar reaches too.
#include "zelk/zelkmri.h"
#include "zelk/zelkvers.h"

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
