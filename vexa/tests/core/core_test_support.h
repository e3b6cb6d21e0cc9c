// Shared pieces of the core library tests: a scratch directory, small files,
// and test target vectors whose probes are driven by a table.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexa/vexa.h>

namespace core_test {

// A scratch directory under $TMPDIR (else /tmp), removed with its files.
class ScratchDir {
 public:
  ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string templ = base + "/vexacoreXXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~ScratchDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Writes the bytes to a new file in the directory; answers its path.
  std::string write(const std::string &name, const std::string &bytes) const {
    std::string full = file(name);
    FILE *f = std::fopen(full.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return full;
  }

 private:
  std::string path_;
};

// How a test vector's probes behave.
struct probe_plan {
  std::string magic;                  // the file must begin with these bytes
  const vexa_target *switch_to = nullptr;  // vector the probe switches the handle to
  bool archive_has_index = true;      // archive probes: full match when set
  int fail_after = -1;                // matches only this many times (-1: always)
  int probes = 0;                     // probes run
  int cleanups = 0;                   // clean-ups run
};

inline std::map<const vexa_target *, probe_plan> &plans() {
  static std::map<const vexa_target *, probe_plan> table;
  return table;
}

inline void count_cleanup(vexa *handle) {
  // The clean-up belongs to the vector whose probe made the private data.
  auto *owner = static_cast<const vexa_target *>(handle->format_data);
  if (owner != nullptr) ++plans()[owner].cleanups;
}

// A probe driven by the plan of the vector being probed: it reads the magic,
// builds a section named after the vector and records itself as private data.
inline vexa_probe_cleanup table_probe(vexa *handle, vexa_format format) {
  const vexa_target *vector = handle->target;
  probe_plan &plan = plans()[vector];
  ++plan.probes;
  if (plan.fail_after >= 0 && plan.probes > plan.fail_after) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  std::string head(plan.magic.size(), '\0');
  if (plan.magic.empty() ||
      vexa_file_read(head.data(), static_cast<int64_t>(head.size()), handle) !=
          static_cast<int64_t>(head.size()) ||
      head != plan.magic) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  if (plan.switch_to != nullptr) handle->target = plan.switch_to;
  handle->format_data = const_cast<vexa_target *>(vector);
  vexa_add_new_section_flags(handle, vector->target_name, CONTENTS);
  if (format == VEXA_FORMAT_ARCHIVE) {
    handle->has_index = plan.archive_has_index;
    if (!plan.archive_has_index) vexa_set_error(VEXA_E_NO_ARMAP);
  }
  return count_cleanup;
}

inline vexa_probe_cleanup probe_object(vexa *handle) { return table_probe(handle, VEXA_FORMAT_OBJECT); }
inline vexa_probe_cleanup probe_archive(vexa *handle) { return table_probe(handle, VEXA_FORMAT_ARCHIVE); }

// A vector with every slot filled from the shared defaults; the object and
// archive probes follow the table above.
inline vexa_target make_vector(const char *name, uint8_t rank) {
  vexa_target t{};
  t.target_name = name;
  t.file_flavour = VEXA_FLAVOUR_UNKNOWN;
  t.data_endian = VEXA_ENDIAN_LITTLE;
  t.header_endian = VEXA_ENDIAN_LITTLE;
  t.allowed_object_flags = 0x1FF;
  t.allowed_section_flags = 0x177;
  t.archive_name_pad = '/';
  t.archive_name_max = 15;
  t.probe_rank = rank;
  t.data_get_u64 = t.header_get_u64 = vexa_get_le64;
  t.data_get_s64 = t.header_get_s64 = vexa_get_le_s64;
  t.data_put_64 = t.header_put_64 = vexa_put_le64;
  t.data_get_u32 = t.header_get_u32 = vexa_get_le32;
  t.data_get_s32 = t.header_get_s32 = vexa_get_le_s32;
  t.data_put_32 = t.header_put_32 = vexa_put_le32;
  t.data_get_u16 = t.header_get_u16 = vexa_get_le16;
  t.data_get_s16 = t.header_get_s16 = vexa_get_le_s16;
  t.data_put_16 = t.header_put_16 = vexa_put_le16;
  for (int f = 0; f < 4; ++f) {
    t.probe_format[f] = _vexa_not_this_format;
    t.prepare_format[f] = _vexa_unsupported_operation;
    t.write_file[f] = _vexa_unsupported_operation;
  }
  t.probe_format[VEXA_FORMAT_OBJECT] = probe_object;
  t.probe_format[VEXA_FORMAT_ARCHIVE] = probe_archive;
  t.prepare_format[VEXA_FORMAT_OBJECT] = _vexa_trivial_success;
  t.write_file[VEXA_FORMAT_OBJECT] = _vexa_trivial_success;
  t.on_close = _vexa_trivial_success;
  t.drop_cached_data = _vexa_trivial_success;
  t.on_new_section = _vexa_section_symbol_setup;
  t.read_section_bytes = _vexa_default_read_section_bytes;
  t.read_section_window = _vexa_generic_get_section_contents_in_window;
  t.copy_file_private = _vexa_default_copy_file_private;
  t.merge_file_private = _vexa_default_merge_file_private;
  t.init_section_private = _vexa_default_init_section_private;
  t.copy_section_private = _vexa_default_copy_section_private;
  t.copy_symbol_private = _vexa_default_copy_symbol_private;
  t.copy_header_private = _vexa_default_copy_file_private;
  t.set_file_private_flags = _vexa_default_set_file_private_flags;
  t.print_file_private = _vexa_default_print_file_private;
  t.core_command = _vexa_unsupported_core_command;
  t.core_signal = _vexa_unsupported_core_signal;
  t.core_matches_program = _vexa_unsupported_core_matches_program;
  t.core_process_id = _vexa_unsupported_core_process_id;
  t.symbol_table_bytes = _vexa_empty_symbol_table_bytes;
  t.read_symbol_table = _vexa_empty_read_symbols;
  t.new_symbol = _vexa_default_new_symbol;
  t.show_symbol = _vexa_empty_show_symbol;
  t.describe_symbol = _vexa_empty_describe_symbol;
  t.symbol_version_text = _vexa_unsupported_symbol_version_text;
  t.local_label_test = _vexa_default_local_label_test;
  t.special_symbol_test = _vexa_default_special_symbol_test;
  t.symbol_line_info = _vexa_unsupported_symbol_line_info;
  t.locate_source_line = _vexa_unsupported_locate_source_line;
  t.locate_symbol_line = _vexa_unsupported_locate_symbol_line;
  t.locate_inline_caller = _vexa_unsupported_locate_inline_caller;
  t.new_debug_symbol = _vexa_unsupported_new_debug_symbol;
  t.read_compact_symbols = _vexa_default_read_compact_symbols;
  t.expand_compact_symbol = _vexa_default_expand_compact_symbol;
  t.reloc_table_bytes = _vexa_empty_reloc_table_bytes;
  t.read_relocs = _vexa_empty_read_relocs;
  t.attach_relocs = _vexa_empty_attach_relocs;
  t.write_section_bytes = _vexa_default_write_section_bytes;
  t.is_group_member = _vexa_default_is_group_member;
  t.group_signature = _vexa_default_group_signature;
  t.drop_group = _vexa_default_drop_group;
  t.dynamic_symtab_bytes = _vexa_unsupported_count;
  t.read_dynamic_symbols = _vexa_empty_read_symbols;
  t.make_synthetic_symbols = _vexa_unsupported_make_synthetic_symbols;
  t.dynamic_reloc_bytes = _vexa_unsupported_count;
  return t;
}

// Installs a list of test vectors for the life of a test and puts the
// built-in set back afterwards.
class VectorScope {
 public:
  VectorScope(std::vector<const vexa_target *> list, const vexa_target *default_vector,
              const vexa_target *binary = nullptr, const vexa_target *plugin = nullptr,
              const vexa_triplet_row *triplets = nullptr)
      : list_(std::move(list)) {
    list_.push_back(nullptr);
    plans().clear();
    _vexa_install_target_list(list_.data(), default_vector, binary, plugin, triplets);
  }
  ~VectorScope() {
    _vexa_install_target_list(nullptr, nullptr, nullptr, nullptr, nullptr);
    plans().clear();
  }

 private:
  std::vector<const vexa_target *> list_;
};

// Captures what the library's default error handler prints.
class StderrCapture {
 public:
  StderrCapture() { testing::internal::CaptureStderr(); }
  std::string text() {
    if (!done_) {
      out_ = testing::internal::GetCapturedStderr();
      done_ = true;
    }
    return out_;
  }
  ~StderrCapture() { text(); }

 private:
  bool done_ = false;
  std::string out_;
};

}  // namespace core_test
