// Generic forms of the hooks that relaxation and object writing call for
// call-frame and line-table advances: no advance fragments exist yet. The
// DWARF and call-frame code replace them.
#include <cstring>

#include <vexa/handle.h>
#include <vexa/reloc.h>

#include "fixups.h"
#include "messages.h"
#include "subsegs.h"
#include "symbols.h"
#include "write.h"

// ---------------------------------------------------------------------------
// Call-frame and line-table advances

int eh_frame_estimate_size_before_relax(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__,
                     "eh_frame_estimate_size_before_relax");
}
int eh_frame_relax_step(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "eh_frame_relax_step");
}
void eh_frame_convert_frag(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "eh_frame_convert_frag");
}
int line_frag_estimate(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "line_frag_estimate");
}
int line_frag_relax(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "line_frag_relax");
}
void dwarf2dbg_convert_frag(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "dwarf2dbg_convert_frag");
}
void dwarf2dbg_final_check() {}
