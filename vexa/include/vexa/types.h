// Basic types of the object-file library: forward declarations of every record
// that crosses a header boundary, and the small enumerations the handle uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct vexa;
struct vexa_target;
struct vexa_section;
struct vexa_symbol;
struct vexa_symbol_info;
struct vexa_iovec;
struct vexa_hash_entry;
struct vexa_hash_table;
struct vexa_build_id;
struct vexa_line_record;
struct vexa_preserve_state;
struct stat;

// Owned by the architecture records (vexa/arch.h).
struct vexa_arch_info;
extern const vexa_arch_info vexa_unknown_arch;

// Owned by the relocation code (vexa/reloc.h). The relocation-code enumeration is
// declared opaquely here so that the target vector can name it; its full
// definition must keep the underlying type uint32_t.
struct vexa_reloc;
struct reloc_howto;
enum vexa_reloc_code : uint32_t;

// Owned by the link code (vexa/link.h).
struct vexa_link_info;
struct vexa_link_hash_table;
struct vexa_link_hash_entry;
struct vexa_link_order;
// The linker's section-flag requirements of an input-section statement.
struct vexa_section_flag_info;

// Owned by the archive code (<vexa/archive/archive.h>).
struct vexa_member_data;
struct vexa_member_header;
// One gathered symbol of an archive index being written (name cell, member,
// string offset); handed to the write_archive_index slot.
struct vexa_archive_index_entry;

// Owned by the ELF code.
struct elf_backend_data;

// Owned by the utility library.
struct ostrum_arena;

// What a handle is, once known. The per-format slots of a target vector are
// indexed by this value.
enum vexa_format : uint32_t {
  VEXA_FORMAT_UNKNOWN = 0,
  VEXA_FORMAT_OBJECT = 1,
  VEXA_FORMAT_ARCHIVE = 2,
  VEXA_FORMAT_CORE = 3,
  VEXA_FORMAT_END = 4, /* first invalid value */
};

enum vexa_direction : uint32_t {
  VEXA_DIR_NONE = 0,
  VEXA_DIR_READ = 1,
  VEXA_DIR_WRITE = 2,
  VEXA_DIR_BOTH = 3,
};

// A probe's answer when it recognises a file: the routine that undoes what the
// probe built on the handle. A probe that does not recognise the file answers
// null.
typedef void (*vexa_probe_cleanup)(vexa *handle);
