// Symbol directives beside the assignments: .lsym and .weakref.
#pragma once

// .lsym name, value: a constant or register value for a name not defined yet.
void pseudo_lsym(int);
// .weakref alias, target: alias becomes a weak reference to target.
void s_weakref(int);
