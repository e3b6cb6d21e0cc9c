// CTF linking: each input's ".ctf" is opened through the CTF library, all of them are linked
// into one output dict, and the dict is serialised into the output's ".ctf" section, before
// layout or late from the final link once the ELF string table exists. Also the report of
// memory-region use after the link.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libctf/ctf-vexa.h>
#include <libctf/ctf.h>
#include <ostrum/text.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <zelk/zelk.h>
#include <zelk/zelkemul.h>
#include <zelk/zelklang.h>
#include <zelk/zelkctf.h>
#include <zelk/zelkphase.h>

namespace {

// The output dict, or null when no input has CTF or its creation failed.
ctf_file *output_ctf = nullptr;

// The CTF library writes a lone dict compressed at or above this many bytes.
constexpr size_t kCtfCompressionThreshold = 4096;

zelk_input_file *first_loaded() { return reinterpret_cast<zelk_input_file *>(zelk_file_chain.head); }

void close_input_ctf() {
  for (zelk_input_file *f = first_loaded(); f; f = f->next_loaded) {
    if (f->ctf) ctf_close_archive(static_cast<ctf_archive_handle *>(f->ctf));
    f->ctf = nullptr;
  }
}

// The inputs' archives were taken over by the output dict when they were added, so closing
// the dict closes them; the statements only forget them.
void forget_input_ctf() {
  for (zelk_input_file *f = first_loaded(); f; f = f->next_loaded) f->ctf = nullptr;
}

vexa_section *output_ctf_section() {
  return zelk_output_handle ? vexa_find_section_named(zelk_output_handle, ".ctf") : nullptr;
}

void print_region_size(uint64_t size) {
  if ((size & ((uint64_t{1} << 30) - 1)) == 0)
    std::printf("%10" PRIu64 " GB", size >> 30);
  else if ((size & ((uint64_t{1} << 20) - 1)) == 0)
    std::printf("%10" PRIu64 " MB", size >> 20);
  else if ((size & ((uint64_t{1} << 10) - 1)) == 0)
    std::printf("%10" PRIu64 " KB", size >> 10);
  else
    std::printf(" %10" PRIu64 " B", size);
}

}  // namespace

void zelk_open_ctf() {
  bool any = false;
  for (zelk_input_file *f = first_loaded(); f; f = f->next_loaded) {
    f->ctf = nullptr;
    if (!f->handle) continue;
    int err = 0;
    ctf_archive_handle *arc = ctf_vexaopen(f->handle, &err);
    if (!arc) {
      if (err != CTF_ERR_NO_CTF_DATA)
        diag_print("%P: warning: CTF section in `%pI' not loaded: its types will be discarded: `%s'\n", f,
                   ctf_error_text(err));
      continue;
    }
    f->ctf = arc;
    any = true;
    // Reproduced in the output without its input bytes: the linked dict replaces them. Not
    // marked never-load: the output section drops that flag, so the output's ELF type would
    // no longer follow the inputs' and every further input .ctf would be placed as an orphan
    // of its own, leaving the output with several ".ctf" sections. With size 0 nothing of
    // the input is copied either way.
    // Read-only as the input's own .ctf was: CTF is never written to at run time, so the
    // output section carries no write flag (nor any other), as every input's did.
    if (vexa_section *sec = vexa_find_section_named(f->handle, ".ctf")) {
      sec->size = 0;
      sec->flags = CONTENTS | LINKER_MADE | READONLY;
    }
  }
  if (!any) return;
  int err = 0;
  output_ctf = ctf_new_dict(&err);
  if (!output_ctf) {
    diag_print("%P: warning: CTF output not created: `%s'\n", ctf_error_text(err));
    close_input_ctf();
    return;
  }
  // A new dict knows no data model of its own (it would take the 32-bit one), and the link
  // writes it, with the per-unit dicts made from it, into the archive that records it for
  // every member: the model is that of the output, whose symbol table each input's dict was
  // read with. Pointer sizes read back from the output then match the inputs'.
  if (zelk_output_handle)
    ctf_set_data_model(output_ctf, vexa_word_size_of(zelk_output_handle) == 64 ? CTF_MODEL_LP64 : CTF_MODEL_ILP32);
}

void zelk_merge_ctf() {
  if (!output_ctf) return;
  vexa_section *out = output_ctf_section();
  if (!out) {
    ctf_file_close(output_ctf);
    output_ctf = nullptr;
    close_input_ctf();
    return;
  }
  for (zelk_input_file *f = first_loaded(); f; f = f->next_loaded) {
    if (!f->ctf) continue;
    auto *arc = static_cast<ctf_archive_handle *>(f->ctf);
    // Taken over by the output from here on, whatever the result.
    f->ctf = nullptr;
    if (ctf_link_add_input(output_ctf, arc, f->file_name) < 0)
      diag_print("%F%P: cannot link with CTF in %pB: %s\n", f->handle, ctf_error_text(ctf_last_error(output_ctf)));
  }
  if (ctf_link_run(output_ctf, 0) < 0) {
    out->size = 0;
    out->flags |= EXCLUDE;
    diag_print("%F%P: CTF linking failed; output will have no CTF section: %s\n",
               ctf_error_text(ctf_last_error(output_ctf)));
  }
  if (emul_ctf_before_layout()) zelk_write_ctf();
}

namespace {
// The written dict: the output section only borrows it, and the section goes when the
// output is closed, so it is held here until the process ends.
unsigned char *written_ctf;
}  // namespace

void zelk_write_ctf() {
  if (vexa_section *out = output_ctf_section()) {
    size_t size = 0;
    unsigned char *bytes = ctf_link_write_output(output_ctf, &size, kCtfCompressionThreshold);
    std::free(written_ctf);
    written_ctf = bytes;
    if (bytes) {
      out->contents = bytes;
      out->size = size;
      out->flags |= GC_KEEP | MEMORY_CONTENTS;
    } else {
      out->flags |= EXCLUDE;
      out->size = 0;
      diag_print("%F%P: CTF section emission failed; output will have no CTF section: %s\n",
                 ctf_error_text(ctf_last_error(output_ctf)));
    }
  }
  ctf_file_close(output_ctf);
  output_ctf = nullptr;
  forget_input_ctf();
}


void zelk_ctf_write_late() {
  if (output_ctf && !emul_ctf_before_layout()) zelk_write_ctf();
}

void zelk_ctf_symbols_final(staged_symbol *, uint64_t count, elf_strtab *strtab) {
  // The final link stages its symbols in its own records, not as the object-file library's
  // symbols, and the string-table hook reads only the table: no symbol array is handed on.
  emul_ctf_strtab_hook(output_ctf, nullptr, static_cast<size_t>(count), strtab);
}

void zelk_print_memory_usage() {
  std::printf("Memory region         Used Size  Region Size  %%age Used\n");
  for (zelk_memory_region *r = zelk_region_list(); r; r = r->next) {
    // The region every unplaced section falls into is not one the script named.
    if (r->name_list.name && std::strcmp(r->name_list.name, "*default*") == 0) continue;
    // The region's name is the script's text: shown as every name the link did not write.
    char *shown = ostrum_shown_name(r->name_list.name ? r->name_list.name : "");
    std::printf("%16s: ", shown);
    std::free(shown);
    print_region_size(r->current - r->origin);
    print_region_size(r->length);
    if (r->length != 0)
      std::printf("    %6.2f%%", static_cast<double>(r->current - r->origin) * 100.0 / static_cast<double>(r->length));
    std::printf("\n");
  }
}
