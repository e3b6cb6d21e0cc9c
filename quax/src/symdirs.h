// Symbol directives beside the assignments: .lsym and .weakref.
#pragma once

// .lsym name, value: a constant or register value for a name not defined yet.
void pseudo_lsym(int);
// .weakref alias, target: alias becomes a weak reference to target.
void s_weakref(int);

// .comm/.xcom name, size: a common symbol.
void pseudo_comm(int parameter);
// .lcomm name, size [, alignment]: a local symbol in .bss.
void pseudo_lcomm(int parameter);
// .common: the same as .comm outside MRI mode. In MRI mode, .common name
// [, alignment] opens the common block name: the symbol becomes global and
// common, and the space directives that follow grow it until the section
// changes; labels within the block stand for offsets in it.
void pseudo_mri_common(int small);
