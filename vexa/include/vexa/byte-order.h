// The byte-order routines in their direct forms: one load or store of the
// host and, when the host's order differs, one byte swap. The routines of
// target.h that fill the vectors' slots are these; a caller that reads many
// fields through a vector's slot tests once whether the slot holds the
// little-endian routine (every RISC-V vector but the big-endian ones does)
// and then uses the direct form, so the compiler sees a plain load.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include <vexa/target.h>

inline uint64_t vexa_load_le16(const void *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return v;
}
inline uint64_t vexa_load_le32(const void *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t vexa_load_le64(const void *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline uint64_t vexa_load_be16(const void *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
  return v;
}
inline uint64_t vexa_load_be32(const void *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t vexa_load_be64(const void *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
inline void vexa_store_le16(uint64_t value, void *p) {
  auto v = static_cast<uint16_t>(value);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}
inline void vexa_store_le32(uint64_t value, void *p) {
  auto v = static_cast<uint32_t>(value);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void vexa_store_le64(uint64_t value, void *p) {
  uint64_t v = value;
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline void vexa_store_be16(uint64_t value, void *p) {
  auto v = static_cast<uint16_t>(value);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}
inline void vexa_store_be32(uint64_t value, void *p) {
  auto v = static_cast<uint32_t>(value);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void vexa_store_be64(uint64_t value, void *p) {
  uint64_t v = value;
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// A slot's routine, called directly when it is the little-endian one.
inline uint64_t vexa_slot_get16(uint64_t (*slot)(const void *), const void *p) {
  return slot == vexa_get_le16 ? vexa_load_le16(p) : slot(p);
}
inline uint64_t vexa_slot_get32(uint64_t (*slot)(const void *), const void *p) {
  return slot == vexa_get_le32 ? vexa_load_le32(p) : slot(p);
}
inline uint64_t vexa_slot_get64(uint64_t (*slot)(const void *), const void *p) {
  return slot == vexa_get_le64 ? vexa_load_le64(p) : slot(p);
}
inline int64_t vexa_slot_get_s32(int64_t (*slot)(const void *), const void *p) {
  return slot == vexa_get_le_s32 ? static_cast<int32_t>(vexa_load_le32(p)) : slot(p);
}
inline int64_t vexa_slot_get_s64(int64_t (*slot)(const void *), const void *p) {
  return slot == vexa_get_le_s64 ? static_cast<int64_t>(vexa_load_le64(p)) : slot(p);
}
inline void vexa_slot_put16(void (*slot)(uint64_t, void *), uint64_t v, void *p) {
  if (slot == vexa_put_le16) vexa_store_le16(v, p);
  else slot(v, p);
}
inline void vexa_slot_put32(void (*slot)(uint64_t, void *), uint64_t v, void *p) {
  if (slot == vexa_put_le32) vexa_store_le32(v, p);
  else slot(v, p);
}
inline void vexa_slot_put64(void (*slot)(uint64_t, void *), uint64_t v, void *p) {
  if (slot == vexa_put_le64) vexa_store_le64(v, p);
  else slot(v, p);
}
