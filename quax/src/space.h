// Directives that reserve space, pad, align or move the location counter,
// and .incbin. Most make variable fragments whose size relaxation decides;
// in the absolute section they only move the absolute offset.
#pragma once

#include <cstdint>

#include "as.h"

// The largest alignment an object may ask for: 2^30 bytes (1 GiB), the
// largest page size of the hosts the suite targets and the bound the linker
// and the copiers keep. A larger one only pads the file with gigabytes of
// zeros, so the directives that align refuse it.
constexpr int kLargestAlignmentPower = 30;
// Whether an alignment operand (a byte count, else a power of two) is at
// least 0 and at most the largest alignment; an error naming the directive
// when it is not.
bool alignment_in_range(int64_t value, bool in_bytes);

// The most file contents a section may have: 4 GiB. Zeros past it are no
// sensible object, only a file of many gigabytes written before anyone
// notices; sections without file contents (.bss, .tbss) take any size.
constexpr uint64_t kLargestSectionContents = uint64_t{1} << 32;

// .align/.p2align[wl] (byte_count 0) and .balign[wl] (1); a negative
// argument is the fill pattern's width, a non-negative one the default.
void align_directive(int argument, int byte_count);
void pseudo_align_power(int argument);
void pseudo_align_bytes(int argument);
// Aligns the current location to 2^power with the pattern (none: zeros, or
// no-ops in code), skipping at most maximum bytes (0: no limit).
void align_location(int power, const char *fill, int length, int maximum);
void pseudo_space(int unit);
void pseudo_fill(int);
void pseudo_nops(int);
void pseudo_org(int);
// Moves the location counter to e (also the assignment to ".").
void move_location(asm_section *section, asm_expr *e, int fill);
// An undefined location target: a warning and the constant 0.
void reject_undefined_location(asm_expr *e);
// Parses a new location for the location counter into *e and returns its
// section: an illegal, absent or bignum value is reported and an undefined
// one rejected, both becoming the absolute 0.
asm_section *read_location_target(asm_expr *e);
void pseudo_incbin(int);
