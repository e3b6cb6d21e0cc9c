// Pieces of the attribute-section walk shared with the vendor displays.
#pragma once

#include <cstdint>

// A ULEB128 number that never reads past end; a number cut off by end, or
// too large for 64 bits, is reported with the source line that read it.
uint64_t read_attribute_uleb(const uint8_t *&p, const uint8_t *end, unsigned line);
// Prints a NUL-terminated text inside [p, end) up to its NUL or the end and
// answers the position past it.
const uint8_t *print_attribute_text(const uint8_t *p, const uint8_t *end);
// A tag's value by the odd/even rule, after "  Tag_unknown_%d: " when tag > 0.
const uint8_t *show_tag_value(int tag, const uint8_t *p, const uint8_t *end);

const uint8_t *show_arm_attribute(const uint8_t *p, const uint8_t *end);
const uint8_t *show_arc_attribute(const uint8_t *p, const uint8_t *end);
const uint8_t *show_c6000_attribute(const uint8_t *p, const uint8_t *end);
const uint8_t *show_msp430_attribute(const uint8_t *p, const uint8_t *end);
