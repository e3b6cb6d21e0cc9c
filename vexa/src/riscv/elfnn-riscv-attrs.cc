// Folding a RISC-V input's attributes and header flags into the output of a
// link. The architecture strings of both sides are parsed, merged extension
// by extension and written back in canonical form; the other attributes and
// the flags are checked for combinations that cannot run together.

#include <vexa/riscv/riscv-attrs.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <ostrum/chars.h>
#include <vexa/arch.h>
#include <vexa/link.h>
#include <vexa/riscv/riscv-isa.h>

#include "elf/elf-internal.h"

using namespace elf_internal;

namespace {

// A subset list that frees itself, so every way out of a merge releases the
// lists it parsed.
struct owned_subsets {
  riscv_subset_list list = {nullptr, nullptr};
  owned_subsets() = default;
  owned_subsets(const owned_subsets &) = delete;
  owned_subsets &operator=(const owned_subsets &) = delete;
  ~owned_subsets() { riscv_subset_list_free(&list); }
};

bool is_riscv_elf(const vexa *h) {
  return h != nullptr && vexa_is_elf(h) && h->format_data != nullptr &&
         tdata(h)->private_data_id == ELF_ID_RISCV;
}

bool is_base(const riscv_subset *s) {
  return ostrum_equal_nocase(s->ext_name, "i") || ostrum_equal_nocase(s->ext_name, "e");
}

// A single-letter extension that is not the start of an s or x name.
bool is_std_ext(const riscv_subset *s) {
  const char *name = s->ext_name;
  return name[0] != '\0' && name[1] == '\0' && name[0] != 'x' && name[0] != 's';
}

// Two versions of one extension. A different minor version is a compatible
// revision (the C library's start files are made for i 2.1, a 2.1, f and d
// 2.2; today's compilers still write 2.0 for all of them), so the merged
// string carries the newer one. A different major version is an
// incompatible change and stops the merge. Null after a reported error.
const riscv_subset *merged_version(vexa *input, const riscv_subset *in, const riscv_subset *out) {
  if (in->version_major == out->version_major) return in->version_minor > out->version_minor ? in : out;
  _vexa_report_error("error: %pB: Mis-matched ISA version for '%s' extension. %d.%d vs %d.%d",
                     input, in->ext_name, static_cast<int>(in->version_major),
                     static_cast<int>(in->version_minor), static_cast<int>(out->version_major),
                     static_cast<int>(out->version_minor));
  return nullptr;
}

// Order of multi-letter extensions in a merged string: s, then z, then x,
// then anything else; within a class in the canonical order the parser
// demands, so that the merged string reads back for the next input.
int compare_prefixed(const riscv_subset *a, const riscv_subset *b) {
  int ca = riscv_ext_prefix_class(a->ext_name);
  int cb = riscv_ext_prefix_class(b->ext_name);
  if (ca != cb) return ca < cb ? -1 : 1;
  return riscv_compare_prefixed_names(a->ext_name, b->ext_name);
}

void append_copy(riscv_subset_list *list, const riscv_subset *s) {
  riscv_subset_append(list, s->ext_name, s->version_major, s->version_minor);
}

// The merged architecture string of in_arch and out_arch, allocated with
// malloc; null after a reported error.
char *riscv_merge_arch_attr_info(vexa *input, const char *in_arch, const char *out_arch,
                                 unsigned vector_xlen) {
  owned_subsets in_subsets, out_subsets, merged;
  unsigned xlen_in = 0, xlen_out = 0;
  riscv_parse_context in_context = {&in_subsets.list, _vexa_report_error, &xlen_in, nullptr};
  riscv_parse_context out_context = {&out_subsets.list, _vexa_report_error, &xlen_out, nullptr};
  if (!riscv_parse_isa_string(&in_context, in_arch)) return nullptr;
  if (!riscv_parse_isa_string(&out_context, out_arch)) return nullptr;
  if (xlen_in != xlen_out) {
    _vexa_report_error("error: %pB: ISA string of input (%s) doesn't match output (%s).", input,
                       in_arch, out_arch);
    return nullptr;
  }

  const riscv_subset *in = in_subsets.list.first;
  const riscv_subset *out = out_subsets.list.first;
  // A successful parse always starts with the base; the tests stay for
  // lists that reach here by other ways.
  for (auto [s, arch] : {std::pair{in, in_arch}, std::pair{out, out_arch}}) {
    if (s == nullptr || !is_base(s)) {
      _vexa_report_error(
          "error: %pB: corrupted ISA string '%s'. First letter should be 'i' or 'e' but got '%s'.",
          input, arch, s != nullptr ? s->ext_name : "");
      return nullptr;
    }
  }
  if (!ostrum_equal_nocase(in->ext_name, out->ext_name)) {
    _vexa_report_error("error: %pB: Mis-matched ISA string to merge '%s' and '%s'.", input,
                       in->ext_name, out->ext_name);
    return nullptr;
  }
  const riscv_subset *base = merged_version(input, in, out);
  if (base == nullptr) return nullptr;
  riscv_subset_append(&merged.list, in->ext_name, base->version_major, base->version_minor);
  in = in->next_in_list;
  out = out->next_in_list;

  for (const char *letter = riscv_std_ext_order(); *letter != '\0'; ++letter) {
    const char name[2] = {*letter, '\0'};
    const riscv_subset *ext_in = riscv_subset_find(&in_subsets.list, name);
    const riscv_subset *ext_out = riscv_subset_find(&out_subsets.list, name);
    if (ext_in == nullptr && ext_out == nullptr) continue;
    const riscv_subset *taken = ext_in != nullptr ? ext_in : ext_out;
    if (ext_in != nullptr && ext_out != nullptr) {
      const riscv_subset *version = merged_version(input, ext_in, ext_out);
      if (version == nullptr) return nullptr;
      riscv_subset_append(&merged.list, taken->ext_name, version->version_major,
                          version->version_minor);
      continue;
    }
    append_copy(&merged.list, taken);
  }

  while (in != nullptr && is_std_ext(in)) in = in->next_in_list;
  while (out != nullptr && is_std_ext(out)) out = out->next_in_list;

  while (in != nullptr && out != nullptr) {
    int order = compare_prefixed(in, out);
    if (order < 0) {
      append_copy(&merged.list, in);
      in = in->next_in_list;
    } else if (order > 0) {
      append_copy(&merged.list, out);
      out = out->next_in_list;
    } else {
      const riscv_subset *version = merged_version(input, in, out);
      if (version == nullptr) return nullptr;
      riscv_subset_append(&merged.list, out->ext_name, version->version_major,
                          version->version_minor);
      in = in->next_in_list;
      out = out->next_in_list;
    }
  }
  for (; in != nullptr; in = in->next_in_list) append_copy(&merged.list, in);
  for (; out != nullptr; out = out->next_in_list) append_copy(&merged.list, out);

  if (xlen_in != xlen_out) {
    _vexa_report_error("error: %pB: XLEN of input (%u) doesn't match output (%u).", input,
                       xlen_in, xlen_out);
    return nullptr;
  }
  if (xlen_in != vector_xlen) {
    _vexa_report_error("error: %pB: Unsupported XLEN (%u), you might be using wrong emulation.",
                       input, xlen_in);
    return nullptr;
  }
  // Null here means a version the text cannot carry; the merge fails.
  return riscv_subset_list_to_string(xlen_in, &merged.list);
}

// The last architecture merge that succeeded. A merge that succeeds reports
// nothing and its text depends on the two strings and the output's word size
// alone; the inputs of one link mostly carry one string, so most merges are
// the one before.
struct arch_merge_memo {
  bool valid = false;
  unsigned xlen = 0;
  std::string in;
  std::string out;
  std::string merged;
};
thread_local arch_merge_memo last_arch_merge;

// The privileged-spec version of one side: its class, 0 when the triple is
// all zeros or names no known version.
uint32_t priv_class_of(const obj_attribute *attrs) {
  uint32_t cls = RISCV_PRIV_SPEC_CLASS_NONE;
  riscv_priv_spec_class_by_version(attrs[Tag_RISCV_priv_spec].i,
                                   attrs[Tag_RISCV_priv_spec_minor].i,
                                   attrs[Tag_RISCV_priv_spec_revision].i, &cls);
  return cls;
}

void merge_priv_spec(vexa *input, obj_attribute *in_attr, obj_attribute *out_attr) {
  const unsigned tags[3] = {Tag_RISCV_priv_spec, Tag_RISCV_priv_spec_minor,
                            Tag_RISCV_priv_spec_revision};
  uint32_t in_class = priv_class_of(in_attr);
  uint32_t out_class = priv_class_of(out_attr);
  auto take_input = [&] {
    for (unsigned tag : tags) out_attr[tag].i = in_attr[tag].i;
  };
  if (out_class == RISCV_PRIV_SPEC_CLASS_NONE) {
    // An output without a version accepts any.
    take_input();
    return;
  }
  if (in_class == RISCV_PRIV_SPEC_CLASS_NONE || in_class == out_class) return;
  _vexa_report_error(
      "warning: %pB use privilege spec version %u.%u.%u but the output use version %u.%u.%u.",
      input, in_attr[tags[0]].i, in_attr[tags[1]].i, in_attr[tags[2]].i, out_attr[tags[0]].i,
      out_attr[tags[1]].i, out_attr[tags[2]].i);
  if (in_class == RISCV_PRIV_SPEC_CLASS_1P9P1 || out_class == RISCV_PRIV_SPEC_CLASS_1P9P1)
    _vexa_report_error(
        "warning: privilege spec version 1.9.1 can not be linked with other spec versions.");
  if (in_class > out_class) take_input();
}

bool merge_attributes(vexa *input, vexa_link_info *info) {
  vexa *output = info->output_handle;
  const elf_backend_data *bed = backend(output);
  if ((input->file_flags & FILE_LINKER_MADE) != 0 ||
      vexa_find_section_named(input, bed->attr_section_name) == nullptr)
    return true;

  obj_attribute *in_attr = tdata(input)->known_attrs[OBJ_ATTR_PROC];
  obj_attribute *out_attr = tdata(output)->known_attrs[OBJ_ATTR_PROC];
  if (out_attr[0].i == 0) {
    // The first input with attributes sets them all.
    _vexa_elf_copy_obj_attributes(input, output);
    out_attr[0].i = 1;
    return true;
  }

  bool result = true;
  bool priv_merged = false;
  for (unsigned tag = 2; tag < NUM_KNOWN_OBJ_ATTRIBUTES; ++tag) {
    obj_attribute &in = in_attr[tag];
    obj_attribute &out = out_attr[tag];
    switch (tag) {
      case Tag_RISCV_stack_align:
        if (out.i == 0) {
          out.i = in.i;
        } else if (in.i != 0 && in.i != out.i) {
          _vexa_report_error(
              "error: %pB use %u-byte stack aligned but the output use %u-byte stack aligned.",
              input, in.i, out.i);
          result = false;
        }
        break;
      case Tag_RISCV_arch:
        if (out.s == nullptr) {
          out.s = in.s != nullptr ? pool_strdup(output, in.s, std::strlen(in.s)) : nullptr;
        } else if (in.s != nullptr) {
          const unsigned xlen = elf_address_bits(output);
          arch_merge_memo &memo = last_arch_merge;
          if (memo.valid && memo.xlen == xlen && memo.in == in.s && memo.out == out.s) {
            // The same two strings merged before without a message: the same text again.
            if (memo.merged != out.s) out.s = pool_strdup(output, memo.merged.data(), memo.merged.size());
            break;
          }
          std::unique_ptr<char, decltype(&std::free)> merged(riscv_merge_arch_attr_info(input, in.s, out.s, xlen),
                                                             &std::free);
          memo.valid = merged != nullptr;
          if (memo.valid) {
            memo.xlen = xlen;
            memo.in = in.s;
            memo.out = out.s;
            memo.merged = merged.get();
          }
          if (merged == nullptr) {
            // Later inputs are then compared against the empty string.
            out.s = pool_strdup(output, "", 0);
            result = false;
          } else {
            out.s = pool_strdup(output, merged.get(), std::strlen(merged.get()));
          }
        }
        break;
      case Tag_RISCV_unaligned_access:
        out.i |= in.i;
        break;
      case Tag_RISCV_priv_spec:
      case Tag_RISCV_priv_spec_minor:
      case Tag_RISCV_priv_spec_revision:
        if (!priv_merged) {
          merge_priv_spec(input, in_attr, out_attr);
          priv_merged = true;
        }
        break;
      default:
        result &= _vexa_elf_merge_unknown_low_tag(input, output, tag);
        break;
    }
    if (in.type != 0 && out.type == 0) out.type = in.type;
  }

  if (!_vexa_elf_merge_common_attributes(input, info)) return false;
  result &= _vexa_elf_merge_unknown_tag_list(input, output);
  return result;
}

// Loaded code with contents: what an input must start with for its float
// ABI and RVE bits to matter.
bool starts_with_code(const vexa *input) {
  const vexa_section *first = input->first_section;
  if (first == nullptr) return false;
  const vexa_section_flags wanted = LOAD | CODE | CONTENTS;
  return (first->flags & wanted) == wanted;
}

}  // namespace

const char *riscv_float_abi_string(uint32_t flags) {
  switch (flags & EF_RISCV_FLOAT_ABI) {
    case EF_RISCV_FLOAT_ABI_SOFT:
      return "soft-float";
    case EF_RISCV_FLOAT_ABI_SINGLE:
      return "single-float";
    case EF_RISCV_FLOAT_ABI_DOUBLE:
      return "double-float";
    case EF_RISCV_FLOAT_ABI_QUAD:
      return "quad-float";
    default:
      _vexa_fatal_abort(__FILE__, __LINE__, "riscv_float_abi_string");
  }
}

bool riscv_elf_merge_file_private(vexa *input, vexa_link_info *info) {
  vexa *output = info->output_handle;
  if (!is_riscv_elf(input) || !is_riscv_elf(output)) return true;

  if (std::strcmp(input->target->target_name, output->target->target_name) != 0) {
    _vexa_report_error(
        "%pB: ABI is incompatible with that of the selected emulation:\n"
        "  target emulation `%s' does not match `%s'",
        input, input->target->target_name, output->target->target_name);
    return false;
  }
  if (!_vexa_elf_merge_common_attributes(input, info)) return false;
  if (!merge_attributes(input, info)) return false;

  elf_file_data *out_data = tdata(output);
  uint32_t new_flags = tdata(input)->header.e_flags;
  uint32_t old_flags = out_data->header.e_flags;
  if (out_data->output == nullptr || !out_data->output->flags_init) {
    out_data->header.e_flags = new_flags;
    if (out_data->output != nullptr) out_data->output->flags_init = true;
    return true;
  }

  // Data-only objects carry no code whose calling convention could clash.
  if ((input->file_flags & DYNAMIC) == 0 && !starts_with_code(input)) return true;

  if ((old_flags ^ new_flags) & EF_RISCV_FLOAT_ABI) {
    _vexa_report_error("%pB: can't link %s modules with %s modules", input,
                       riscv_float_abi_string(new_flags), riscv_float_abi_string(old_flags));
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if ((old_flags ^ new_flags) & EF_RISCV_RVE) {
    _vexa_report_error("%pB: can't link RVE with other target", input);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  out_data->header.e_flags = old_flags | (new_flags & EF_RISCV_RVC);
  return true;
}
