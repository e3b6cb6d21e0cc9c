// ELF notes and core files: the note walker with its dispatch by owner, the
// object notes this library understands (build id, program properties,
// static probes), the readers of core-file notes of each operating system,
// the sections made for core program headers, and the note writers.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <vexa/debuglink.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// Adding align - 1 and clearing the low bits rounds up, which works for powers of two alone: 17
// with align 4 gives 20, with align 8 gives 24, and 0 stays 0.
uint64_t align_up(uint64_t v, uint64_t align) { return (v + align - 1) & ~(align - 1); }

bool owner_is(const elf_note_entry *note, const char *owner) {
  // The terminating NUL counts towards the stored name size, so "LINUX" matches a note whose
  // namesz is 6, and a longer owner that merely starts with the text does not match.
  size_t len = std::strlen(owner) + 1;
  return note->namesz == len && std::memcmp(note->namedata, owner, len) == 0;
}

// Alignment power of the .auxv-like sections: 1 + address size / 32.
unsigned auxv_alignment(vexa *h) {
  // A 64-bit file gets 1 + 2 = 3, an alignment of 8 bytes; a 32-bit file gets 2, an alignment of 4
  // bytes.
  return 1 + static_cast<unsigned>(backend(h)->s->address_bits) / 32;
}

// Records where the bytes lie in the file without reading them, so size and filepos must already
// have been checked against the note. CONTENTS is the one flag given.
bool plain_section(vexa *h, const char *name, uint64_t size, uint64_t filepos,
                   unsigned align_power) {
  vexa_section *sec = vexa_add_duplicate_section_flags(h, name, CONTENTS);
  if (sec == nullptr) return false;
  sec->size = size;
  sec->file_position = static_cast<int64_t>(filepos);
  sec->align_log2 = align_power;
  return true;
}

// A pseudo section named "<name>/<id>" (and the plain name for the first
// thread seen).
bool named_thread_section(vexa *h, const char *name, long id, uint64_t size,
                          uint64_t filepos, unsigned align_power, bool plain_too) {
  // The full name is built on the stack and then put in the handle's pool, because the section
  // needs a name that outlives this call. Text that does not fit in 128 bytes is refused, never
  // cut, since two cut names could collide.
  char buffer[128];
  int n = std::snprintf(buffer, sizeof buffer, "%s/%ld", name, id);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  char *full = pool_strdup(h, buffer, static_cast<size_t>(n));
  if (full == nullptr || !plain_section(h, full, size, filepos, align_power)) return false;
  // The lookup keeps the plain name on the first section made under it. For threads 10 and 11 this
  // gives ".reg/10", ".reg" and ".reg/11", with ".reg" describing thread 10.
  if (plain_too && vexa_find_section_named(h, name) == nullptr)
    return plain_section(h, name, size, filepos, align_power);
  return true;
}

}  // namespace

// ====================================================================
// Core pseudo sections
// ====================================================================
bool vexa_elf_core_note_section(vexa *h, const char *name, uint64_t size, uint64_t filepos) {
  elf_core_info *core = tdata(h)->core;
  long id = 0;
  // The thread id wins over the process id, and 0 is used when neither is known. The readers store
  // lwpid and pid in the core record as they meet them, so a register note is named after the
  // latest status note before it; changing the order of the notes changes the names.
  if (core != nullptr) id = core->lwpid != 0 ? core->lwpid : core->pid;
  return named_thread_section(h, name, id, size, filepos, 2, true);
}

// Copies a fixed-width text field that may fill its whole width without a NUL: the scan stops at
// max, so no byte after the field is read.
char *vexa_elf_core_copy_string(vexa *h, const char *bytes, size_t max) {
  size_t len = 0;
  while (len < max && bytes[len] != '\0') len++;
  return pool_strdup(h, bytes, len);
}

// ====================================================================
// Object notes
// ====================================================================
bool vexa_elf_owner_note(vexa *h, elf_note_entry *note) {
  // Also reached from core files through the "GNU" row of owner_table. Types not handled here are
  // accepted and ignored, while a false result ends the whole note walk.
  switch (note->type) {
    case NT_GNU_BUILD_ID: {
      // An empty build id is refused, so a build_id_record made here has at least one byte.
      if (note->descsz == 0) return false;
      // One pool block holds the record with the id bytes right behind it. The bytes have to be
      // copied because the walker's buffer is freed once the block of notes has been read.
      auto id = static_cast<vexa_build_id *>(
          vexa_pool_alloc(h, sizeof(vexa_build_id) + note->descsz));
      if (id == nullptr) return false;
      id->length = note->descsz;
      id->data = reinterpret_cast<uint8_t *>(id + 1);
      std::memcpy(id->data, note->descdata, note->descsz);
      // A later build id note replaces the record of an earlier one.
      h->build_id_record = id;
      return true;
    }
    case NT_GNU_PROPERTY_TYPE_0:
      return _vexa_elf_parse_properties(h, note);
    default:
      return true;
  }
}

// Names the section after the note's owner text itself, so notes of different owners stay apart
// without a thread id.
bool vexa_elf_spu_note_section(vexa *h, elf_note_entry *note) {
  char *name = pool_strdup(h, note->namedata, note->namesz);
  if (name == nullptr) return false;
  // The owner's last byte is overwritten with NUL, which ends the name even if the file stored no
  // terminator; an empty owner has no byte to overwrite.
  if (note->namesz != 0) name[note->namesz - 1] = '\0';
  return plain_section(h, name, note->descsz, note->descpos, 1);
}

// ====================================================================
// Core notes: Linux and System V
// ====================================================================
namespace {

// One row links a note type with its pseudo section. The reader goes from type to section, and
// vexa_elf_write_register_note goes from section to type, so a new row serves both directions.
struct core_row {
  uint32_t type;
  const char *section;
  const char *writer_owner;  // owner written; null = "LINUX"
};

// Register notes of Linux cores (owner "LINUX" only, except the first).
constexpr core_row linux_rows[] = {
    {NT_FPREGSET, ".reg2", "CORE"},
    {0x100, ".reg-ppc-vmx", nullptr},
    {0x102, ".reg-ppc-vsx", nullptr},
    {0x103, ".reg-ppc-tar", nullptr},
    {0x104, ".reg-ppc-ppr", nullptr},
    {0x105, ".reg-ppc-dscr", nullptr},
    {0x106, ".reg-ppc-ebb", nullptr},
    {0x107, ".reg-ppc-pmu", nullptr},
    {0x108, ".reg-ppc-tm-cgpr", nullptr},
    {0x109, ".reg-ppc-tm-cfpr", nullptr},
    {0x10a, ".reg-ppc-tm-cvmx", nullptr},
    {0x10b, ".reg-ppc-tm-cvsx", nullptr},
    {0x10c, ".reg-ppc-tm-spr", nullptr},
    {0x10d, ".reg-ppc-tm-ctar", nullptr},
    {0x10e, ".reg-ppc-tm-cppr", nullptr},
    {0x10f, ".reg-ppc-tm-cdscr", nullptr},
    {0x202, ".reg-xstate", nullptr},
    {0x300, ".reg-s390-high-gprs", nullptr},
    {0x301, ".reg-s390-timer", nullptr},
    {0x302, ".reg-s390-todcmp", nullptr},
    {0x303, ".reg-s390-todpreg", nullptr},
    {0x304, ".reg-s390-ctrs", nullptr},
    {0x305, ".reg-s390-prefix", nullptr},
    {0x306, ".reg-s390-last-break", nullptr},
    {0x307, ".reg-s390-system-call", nullptr},
    {0x308, ".reg-s390-tdb", nullptr},
    {0x309, ".reg-s390-vxrs-low", nullptr},
    {0x30a, ".reg-s390-vxrs-high", nullptr},
    {0x30b, ".reg-s390-gs-cb", nullptr},
    {0x30c, ".reg-s390-gs-bc", nullptr},
    {0x400, ".reg-arm-vfp", nullptr},
    {0x401, ".reg-aarch-tls", nullptr},
    {0x402, ".reg-aarch-hw-break", nullptr},
    {0x403, ".reg-aarch-hw-watch", nullptr},
    {0x405, ".reg-aarch-sve", nullptr},
    {0x406, ".reg-aarch-pauth", nullptr},
    {0x600, ".reg-arc-v2", nullptr},
    {0x46e62b7f, ".reg-xfp", nullptr},
};

// Handles the notes no other row of owner_table claims, whatever their owner. The common types are
// decided by number alone; the table of machine registers is consulted last and asks for the owner
// "LINUX".
bool linux_core_note(vexa *h, elf_note_entry *note) {
  const elf_backend_data *bed = backend(h);
  switch (note->type) {
    case NT_PRSTATUS:
      // The hook's answer is dropped on purpose of the flow: a status note it cannot read, or a
      // back end without the hook, leaves the walk running.
      if (bed->read_core_status_note != nullptr) bed->read_core_status_note(h, note);
      return true;
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (bed->read_core_process_note != nullptr) bed->read_core_process_note(h, note);
      return true;
    case NT_FPREGSET:
      return vexa_elf_core_note_section(h, ".reg2", note->descsz, note->descpos);
    case NT_AUXV:
      // The auxiliary vector belongs to the process, so its section carries no "/id" suffix.
      return plain_section(h, ".auxv", note->descsz, note->descpos, auxv_alignment(h));
    case NT_FILE:
      return vexa_elf_core_note_section(h, ".note.linuxcore.file", note->descsz,
                                        note->descpos);
    case NT_SIGINFO:
      return vexa_elf_core_note_section(h, ".note.linuxcore.siginfo", note->descsz,
                                        note->descpos);
    case NT_WIN32PSTATUS: {
      // The size test covers the thread record read below: 12 bytes of head and 716 of registers
      // make 728. Shorter notes and other owners are skipped without an error.
      if (note->descsz < 728 || note->namesz < 5 ||
          std::strncmp(note->namedata, "win32", 5) != 0)
        return true;
      elf_core_info *core = tdata(h)->core;
      const char *d = note->descdata;
      // This first word selects the record kind, and the meaning of the words after it depends on
      // the kind.
      uint32_t kind = static_cast<uint32_t>(dget32(h, d));
      if (kind == 1) {
        core->pid = static_cast<int32_t>(dget32(h, d + 8));
        core->signal = static_cast<int32_t>(dget32(h, d + 12));
      } else if (kind == 2) {
        // Thread record: the thread identifier at offset 4, the flag that
        // marks the active thread at offset 8, the register context at 12.
        long tid = static_cast<long>(dget32(h, d + 4));
        bool active = dget32(h, d + 8) != 0;
        // The plain ".reg" is made for the active thread instead of the first one seen, so that a
        // reader asking for ".reg" gets the active thread's registers.
        return named_thread_section(h, ".reg", tid, 716, note->descpos + 12, 2, active);
      } else if (kind == 3) {
        char buffer[32];
        // The word at offset 4 is printed as at least eight hex digits: 0x400000 gives
        // ".module/00400000".
        std::snprintf(buffer, sizeof buffer, ".module/%08lx",
                      static_cast<unsigned long>(dget32(h, d + 4)));
        char *name = pool_strdup(h, buffer, std::strlen(buffer));
        if (name == nullptr) return false;
        // The section covers the whole note, its head words included.
        return plain_section(h, name, note->descsz, note->descpos, 2);
      }
      return true;
    }
    default:
      break;
  }
  // The NT_FPREGSET row is passed over because the switch has already returned for that type; the
  // row is in the table for the writer. A type found in no row is accepted and makes no section.
  if (owner_is(note, "LINUX"))
    for (const core_row &row : linux_rows)
      if (row.type == note->type && row.type != NT_FPREGSET)
        return vexa_elf_core_note_section(h, row.section, note->descsz, note->descpos);
  return true;
}

// ====================================================================
// Core notes: the BSDs and QNX
// ====================================================================
bool freebsd_core_note(vexa *h, elf_note_entry *note) {
  const elf_backend_data *bed = backend(h);
  bool is64 = bed->s->address_bits == 64;
  elf_core_info *core = tdata(h)->core;
  const char *d = note->descdata;
  switch (note->type) {
    case NT_PRSTATUS: {
      // The back end gets the first try, and the generic layout below is read when it has no hook
      // or the hook answers false.
      if (bed->read_freebsd_status_note != nullptr && bed->read_freebsd_status_note(h, note))
        return true;
      // Size of the fields before the registers. It also bounds the fixed offsets read below: the
      // last one, the thread id, ends at 44 in the 64-bit layout and at 28 in the 32-bit one.
      uint64_t head = is64 ? 48 : 28;
      if (note->descsz < head || hget32(h, d) != 1) return false;
      uint64_t regsize = is64 ? hget64(h, d + 16) : hget32(h, d + 8);
      // A core has a status note per thread; the first nonzero signal is kept, while the thread id
      // on the next line is replaced each time.
      if (core->signal == 0) core->signal = static_cast<int32_t>(hget32(h, d + (is64 ? 36 : 20)));
      // Must be stored before the section is made, because the ".reg" name takes its number from
      // lwpid.
      core->lwpid = static_cast<int32_t>(hget32(h, d + (is64 ? 40 : 24)));
      // The subtraction cannot wrap, since descsz was found to be at least head. With a 48-byte
      // head and a 320-byte note, regsize may be at most 272.
      if (regsize > note->descsz - head) return false;
      return vexa_elf_core_note_section(h, ".reg", regsize, note->descpos + head);
    }
    case NT_FPREGSET:
      return vexa_elf_core_note_section(h, ".reg2", note->descsz, note->descpos);
    case NT_PRPSINFO: {
      uint64_t need = is64 ? 120 : 108;
      if (note->descsz < need || hget32(h, d) != 1) return false;
      uint64_t at = is64 ? 16 : 8;
      // The two texts stand back to back, 17 and 81 bytes wide. In the 64-bit layout they run from
      // 16 to 114 and the process id follows at 116; in the 32-bit one they run from 8 to 106 and
      // it follows at 108.
      core->program = vexa_elf_core_copy_string(h, d + at, 17);
      core->command = vexa_elf_core_copy_string(h, d + at + 17, 81);
      uint64_t pid_at = is64 ? 116 : 108;
      // A 32-bit note of exactly 108 bytes passes the check above yet ends before the process id,
      // so pid is then left as it was.
      if (note->descsz >= pid_at + 4) core->pid = static_cast<int32_t>(hget32(h, d + pid_at));
      return true;
    }
    case 7:
      // A namesz of 8 is "FreeBSD" with its NUL. The dispatcher compared seven bytes only, so a
      // longer owner can get here and is ignored.
      if (note->namesz == 8) return vexa_elf_core_note_section(h, ".thrmisc", note->descsz, note->descpos);
      return true;
    case 8:
      return vexa_elf_core_note_section(h, ".note.freebsdcore.proc", note->descsz, note->descpos);
    case 9:
      return vexa_elf_core_note_section(h, ".note.freebsdcore.files", note->descsz, note->descpos);
    case 10:
      return vexa_elf_core_note_section(h, ".note.freebsdcore.vmmap", note->descsz, note->descpos);
    case 16:
      if (note->descsz < 4) return true;
      // The first 4 bytes of the note are left out of the section, in both its size and its file
      // position.
      return plain_section(h, ".auxv", note->descsz - 4, note->descpos + 4, auxv_alignment(h));
    case 17:
      return vexa_elf_core_note_section(h, ".note.freebsdcore.lwpinfo", note->descsz, note->descpos);
    case 0x202:
      if (note->namesz == 8) return vexa_elf_core_note_section(h, ".reg-xstate", note->descsz, note->descpos);
      return true;
    case 0x400:
      return vexa_elf_core_note_section(h, ".reg-arm-vfp", note->descsz, note->descpos);
    default:
      return true;
  }
}

bool netbsd_core_note(vexa *h, elf_note_entry *note) {
  elf_core_info *core = tdata(h)->core;
  // The owner may carry a thread number after '@': "NetBSD-CORE@12" sets lwpid to 12. Without '@'
  // the earlier value stays, and with '@' but no digit it becomes 0, so section names fall back to
  // pid.
  const char *at = static_cast<const char *>(std::memchr(note->namedata, '@', note->namesz));
  if (at != nullptr) {
    long lwp = 0;
    for (const char *p = at + 1; p < note->namedata + note->namesz && *p >= '0' && *p <= '9'; p++)
      lwp = lwp * 10 + (*p - '0');
    core->lwpid = static_cast<int32_t>(lwp);
  }
  const char *d = note->descdata;
  switch (note->type) {
    case 1:
      // The command field starts at 0x7c = 124 and is read for up to 31 bytes, so it ends at 155;
      // this check keeps that and the earlier fields inside the note.
      if (note->descsz <= 155) return false;
      core->signal = static_cast<int32_t>(hget32(h, d + 8));
      core->pid = static_cast<int32_t>(hget32(h, d + 0x50));
      core->command = vexa_elf_core_copy_string(h, d + 0x7c, 31);
      return vexa_elf_core_note_section(h, ".note.netbsdcore.procinfo", note->descsz,
                                        note->descpos);
    case 2:
      if (note->descsz < 4) return true;
      return plain_section(h, ".auxv", note->descsz - 4, note->descpos + 4, auxv_alignment(h));
    case 24:
      return vexa_elf_core_note_section(h, ".note.netbsdcore.lwpstatus", note->descsz,
                                        note->descpos);
    default:
      break;
  }
  // Types from 32 up depend on the machine; the lower ones not handled above are accepted without
  // a section.
  if (note->type < 32) return true;
  // The register types differ by architecture, so one number can mean two things: 35 is ".reg2" by
  // default but ".reg" for architecture 30. The handle's architecture must therefore be set before
  // notes are read.
  uint32_t reg = 33, reg2 = 35;
  switch (static_cast<uint32_t>(vexa_arch_of(h))) {
    case 5:
    case 31:
    case 81:
      reg = 32;
      reg2 = 34;
      break;
    case 30:
      reg = 35;
      reg2 = 37;
      break;
    default:
      break;
  }
  if (note->type == reg) return vexa_elf_core_note_section(h, ".reg", note->descsz, note->descpos);
  if (note->type == reg2) return vexa_elf_core_note_section(h, ".reg2", note->descsz, note->descpos);
  return true;
}

bool openbsd_core_note(vexa *h, elf_note_entry *note) {
  elf_core_info *core = tdata(h)->core;
  const char *d = note->descdata;
  switch (note->type) {
    case 10:
      // The last field read is the command, 31 bytes from offset 72, which ends at 103 and so lies
      // within the required 104.
      if (note->descsz < 104) return false;
      core->signal = static_cast<int32_t>(hget32(h, d + 8));
      core->pid = static_cast<int32_t>(hget32(h, d + 32));
      core->command = vexa_elf_core_copy_string(h, d + 72, 31);
      return true;
    case 11:
      return plain_section(h, ".auxv", note->descsz, note->descpos, auxv_alignment(h));
    case 23:
      return plain_section(h, ".wcookie", note->descsz, note->descpos, auxv_alignment(h));
    case 20:
      return vexa_elf_core_note_section(h, ".reg", note->descsz, note->descpos);
    case 21:
      return vexa_elf_core_note_section(h, ".reg2", note->descsz, note->descpos);
    case 22:
      return vexa_elf_core_note_section(h, ".reg-xfp", note->descsz, note->descpos);
    default:
      return true;
  }
}

// QNX cores name their register notes after a thread remembered across
// notes (one value for the whole program).
long qnx_thread_id = 1;

// Makes the plain section as well when tid is the core's current thread, so the status note that
// sets lwpid has to come before the register notes.
bool qnx_thread_section(vexa *h, elf_note_entry *note, long tid, const char *name) {
  elf_core_info *core = tdata(h)->core;
  return named_thread_section(h, name, tid, note->descsz, note->descpos, 2,
                              core->lwpid == tid);
}

// A type 8 note stores the thread id, and the register notes of types 9 and 10 that follow are
// named after it. Their own contents are not searched for an id, so the order in the file matters.
bool qnx_core_note(vexa *h, elf_note_entry *note) {
  elf_core_info *core = tdata(h)->core;
  const char *d = note->descdata;
  switch (note->type) {
    case 7:
      return vexa_elf_core_note_section(h, ".qnx_core_info", note->descsz, note->descpos);
    case 8: {
      // The furthest field is the 16-bit signal at offset 14, which ends at byte 16.
      if (note->descsz < 16) return false;
      core->pid = static_cast<int32_t>(dget32(h, d));
      qnx_thread_id = static_cast<long>(dget32(h, d + 4));
      int16_t sig = static_cast<int16_t>(dget16(h, d + 14));
      // Read as a signed number, so zero and negative values leave the core's signal and current
      // thread alone.
      if (sig > 0) {
        core->signal = sig;
        core->lwpid = static_cast<int32_t>(qnx_thread_id);
      }
      // The flag bit makes this thread the current one even when it has no signal.
      if (dget32(h, d + 8) & 0x80) core->lwpid = static_cast<int32_t>(qnx_thread_id);
      return named_thread_section(h, ".qnx_core_status", qnx_thread_id, note->descsz,
                                  note->descpos, 2, true);
    }
    case 9:
      return qnx_thread_section(h, note, qnx_thread_id, ".reg");
    case 10:
      return qnx_thread_section(h, note, qnx_thread_id, ".reg2");
    default:
      return true;
  }
}

// The length leaves out the NUL because rows match by prefix; this is how "NetBSD-CORE@12" finds
// its 11-byte row.
struct owner_row {
  const char *prefix;
  uint32_t length;
  bool (*reader)(vexa *, elf_note_entry *);
};

// The empty prefix matches any owner and must stay first, as the table is searched from its end. A
// row placed before it would never be reached.
constexpr owner_row owner_table[] = {
    {"", 0, linux_core_note},
    {"FreeBSD", 7, freebsd_core_note},
    {"NetBSD-CORE", 11, netbsd_core_note},
    {"OpenBSD", 7, openbsd_core_note},
    {"QNX", 3, qnx_core_note},
    {"SPU/", 4, vexa_elf_spu_note_section},
    {"GNU", 3, vexa_elf_owner_note},
};

bool dispatch_core_note(vexa *h, elf_note_entry *note) {
  // With seven rows i runs from 6 down to 0; the decrement sits in the test because an unsigned
  // index cannot go below zero.
  for (size_t i = std::size(owner_table); i-- > 0;) {
    const owner_row &row = owner_table[i];
    // Comparing the sizes first keeps memcmp inside the owner bytes of a short name.
    if (note->namesz >= row.length && std::memcmp(note->namedata, row.prefix, row.length) == 0)
      return row.reader(h, note);
  }
  return true;
}

}  // namespace

// ====================================================================
// The note walker
// ====================================================================
bool vexa_elf_parse_notes(vexa *h, char *buffer, uint64_t size, uint64_t offset,
                          uint64_t align) {
  // Values from 0 to 4 all come to mean 4, and 8 is taken as it is; other alignments fail the
  // walk.
  if (align >= 5 && align != 8) return false;
  if (align < 4) align = 4;
  if (size == 0) return true;
  uint64_t pos = 0;
  // pos stays below size, because the loop returns before a step that would reach the end, so the
  // subtraction cannot wrap.
  while (size - pos >= ELF_NOTE_HEAD_SIZE) {
    const char *head = buffer + pos;
    elf_note_entry note{};
    note.namesz = static_cast<uint32_t>(hget32(h, head));
    note.descsz = static_cast<uint32_t>(hget32(h, head + 4));
    note.type = static_cast<uint32_t>(hget32(h, head + 8));
    uint64_t left = size - pos;
    // Sizes are compared with what is left rather than added to a position, so a huge value from
    // the file cannot overflow the test.
    if (note.namesz > left - ELF_NOTE_HEAD_SIZE) return false;
    // Offset of the descriptor from the note's start. For the owner "CORE" it is 12 + 5 = 17,
    // rounded to 20 with align 4 or to 24 with align 8.
    uint64_t desc_at = align_up(ELF_NOTE_HEAD_SIZE + uint64_t{note.namesz}, align);
    // An empty descriptor is let through even when the padding after the owner would run past the
    // end, as the last note may lack that padding.
    if (note.descsz != 0 && (desc_at >= left || note.descsz > left - desc_at)) return false;
    note.namedata = buffer + pos + ELF_NOTE_HEAD_SIZE;
    // The pointer is held at the end of the data at most; this matters for an empty descriptor,
    // which the test above does not check.
    note.descdata = buffer + pos + (desc_at < left ? desc_at : left);
    // Position in the file, not in the buffer: the core sections refer to it after the buffer is
    // gone.
    note.descpos = offset + pos + desc_at;

    switch (h->format) {
      case VEXA_FORMAT_OBJECT:
        // Object files need the exact owner "GNU" with its NUL, unlike the prefix match used for
        // cores.
        if (note.namesz == 4 && std::memcmp(note.namedata, "GNU", 4) == 0) {
          if (!vexa_elf_owner_note(h, &note)) return false;
        } else if (note.namesz == 8 && std::memcmp(note.namedata, "stapsdt", 8) == 0 &&
                   note.type == NT_STAPSDT) {
          // The probe is copied into one pool block, the bytes right behind the record, since the
          // buffer does not outlive the walk.
          auto sdt = static_cast<elf_sdt_note *>(
              vexa_pool_alloc(h, sizeof(elf_sdt_note) + note.descsz));
          if (sdt == nullptr) return false;
          sdt->size = note.descsz;
          sdt->data = reinterpret_cast<unsigned char *>(sdt + 1);
          std::memcpy(sdt->data, note.descdata, note.descsz);
          // New probes go to the front, so the list runs opposite to the order in the file.
          sdt->next = tdata(h)->sdt_notes;
          tdata(h)->sdt_notes = sdt;
        }
        break;
      case VEXA_FORMAT_CORE:
        if (!dispatch_core_note(h, &note)) return false;
        break;
      default:
        // For a handle that is neither object nor core the walk ends at the first note and reports
        // success.
        return true;
    }
    uint64_t next = align_up(desc_at + note.descsz, align);
    // Reaching or passing the end is success, so the padding after the last descriptor may be
    // missing. A 20-byte descriptor at 16 ends at 36: with align 8 next is 40, and a block of 36
    // bytes still ends well.
    if (next >= left) return true;
    pos += next;
  }
  // Reached when 1 to 11 bytes remain, too few for another note head.
  return false;
}

bool vexa_elf_read_note_block(vexa *h, uint64_t offset, uint64_t size, uint64_t align) {
  // Both values count as having no notes. Turning away the all-ones size also keeps size + 1 below
  // from wrapping to zero.
  if (size == 0 || size == ~uint64_t{0}) return true;
  if (!seek_to(h, offset)) return false;
  uint64_t file_size = vexa_readable_size(h);
  // Checked before the allocation, so that a damaged size field cannot ask for more memory than
  // the file has bytes. A file size of 0 skips this comparison.
  if (file_size != 0 && file_size < size) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  if (!fits_file(h, offset, size)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  // The extra byte holds a NUL after the data, which stops string scans at the end and gives an
  // empty last descriptor a byte to point at.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
  if (!buffer) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  if (!read_exact(h, buffer.get(), size)) return false;
  buffer[size] = '\0';
  // The buffer is freed on return, so the note readers must copy into the pool whatever they keep.
  return vexa_elf_parse_notes(h, buffer.get(), size, offset, align);
}

// ====================================================================
// Core program headers
// ====================================================================
bool vexa_elf_sections_for_segment(vexa *h, elf_segment_header *p, unsigned index) {
  const char *word = nullptr;
  switch (p->p_type) {
    case PT_NULL: word = "null"; break;
    case PT_LOAD: word = "load"; break;
    case PT_DYNAMIC: word = "dynamic"; break;
    case PT_INTERP: word = "interp"; break;
    case PT_NOTE: word = "note"; break;
    case PT_SHLIB: word = "shlib"; break;
    case PT_PHDR: word = "phdr"; break;
    case PT_GNU_EH_FRAME: word = "eh_frame_hdr"; break;
    case PT_GNU_STACK: word = "stack"; break;
    case PT_GNU_RELRO: word = "relro"; break;
    default: break;
  }
  const elf_backend_data *bed = backend(h);
  // Types without a word of their own go to the back end under the name "proc"; with no hook they
  // are accepted and make no section.
  if (word == nullptr) {
    if (bed->section_from_segment == nullptr) return true;
    return bed->section_from_segment(h, p, index, "proc");
  }
  if (!vexa_elf_make_sections_from_segment(h, p, index, word)) return false;
  // Load segments are searched until one yields a build id. A search that finds nothing does not
  // fail the segment.
  if (p->p_type == PT_LOAD && h->build_id_record == nullptr && tdata(h)->core != nullptr &&
      bed->core_build_id_finder != nullptr)
    bed->core_build_id_finder(h, p->p_offset);
  // The segment already has its section here; its notes are walked in addition, and a malformed
  // block fails the segment.
  if (p->p_type == PT_NOTE)
    return vexa_elf_read_note_block(h, p->p_offset, p->p_filesz, p->p_align);
  return true;
}

int64_t vexa_elf_program_header_bytes(vexa *h) {
  if (!vexa_is_elf(h) || tdata(h) == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return -1;
  }
  // Counts records as held in memory, the form vexa_elf_copy_program_headers writes, not their
  // size in the file. Three headers need three times sizeof(elf_segment_header).
  return static_cast<int64_t>(tdata(h)->header.e_phnum) *
         static_cast<int64_t>(sizeof(elf_segment_header));
}

// The destination must have room for e_phnum records, the size vexa_elf_program_header_bytes
// gives. The answer is the number of headers, or -1 for a handle that is not ELF.
int32_t vexa_elf_copy_program_headers(vexa *h, elf_segment_header *destination) {
  if (!vexa_is_elf(h) || tdata(h) == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return -1;
  }
  uint32_t n = tdata(h)->header.e_phnum;
  if (n != 0 && tdata(h)->segment_headers != nullptr)
    std::memcpy(destination, tdata(h)->segment_headers, n * sizeof(elf_segment_header));
  return static_cast<int32_t>(n);
}

// ====================================================================
// Core queries
// ====================================================================
namespace {

// Gives null for a handle without ELF data or without a core record; the queries below turn that
// into null or 0, so a 0 may also mean that nothing was recorded.
elf_core_info *core_of(vexa *h) {
  return tdata(h) != nullptr ? tdata(h)->core : nullptr;
}

const char *core_command(vexa *h) {
  elf_core_info *c = core_of(h);
  return c != nullptr ? c->command : nullptr;
}
int core_signal(vexa *h) {
  elf_core_info *c = core_of(h);
  return c != nullptr ? c->signal : 0;
}
int core_pid(vexa *h) {
  elf_core_info *c = core_of(h);
  return c != nullptr ? c->pid : 0;
}

// Decides in steps: different targets never match, equal build ids settle it, and otherwise the
// program name recorded in the core is compared.
bool core_matches_program(vexa *core, vexa *program) {
  if (core->target != program->target) {
    vexa_set_error(VEXA_E_SYSCALL);
    return false;
  }
  const vexa_build_id *a = core->build_id_record;
  const vexa_build_id *b = program->build_id_record;
  // Ids that differ or are missing do not refuse the program; the name still decides. Equal
  // lengths are required first so that memcmp stays within both ids.
  if (a != nullptr && b != nullptr && a->length == b->length &&
      std::memcmp(a->data, b->data, a->length) == 0)
    return true;
  elf_core_info *c = core_of(core);
  // Without a recorded name there is nothing to hold against the program, so it is accepted.
  if (c == nullptr || c->program == nullptr) return true;
  const char *name = program->file_name != nullptr ? program->file_name : "";
  // The directory is dropped before comparing: "/usr/bin/ls" matches a core whose program is "ls".
  const char *slash = std::strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  return std::strcmp(name, c->program) == 0;
}

}  // namespace

const char *vexa_elf32_core_command(vexa *h) { return core_command(h); }
const char *vexa_elf64_core_command(vexa *h) { return core_command(h); }
int vexa_elf32_core_signal(vexa *h) { return core_signal(h); }
int vexa_elf64_core_signal(vexa *h) { return core_signal(h); }
int vexa_elf32_core_process_id(vexa *h) { return core_pid(h); }
int vexa_elf64_core_process_id(vexa *h) { return core_pid(h); }
bool vexa_elf32_core_matches_program(vexa *core, vexa *program) {
  return core_matches_program(core, program);
}
bool vexa_elf64_core_matches_program(vexa *core, vexa *program) {
  return core_matches_program(core, program);
}

// ====================================================================
// Note writers
// ====================================================================
char *vexa_elf_write_note(vexa *h, char *buffer, int *size, const char *owner, int type,
                          const void *data, int data_size) {
  // A negative size would become a huge number in the unsigned sums below. On this and the other
  // failures *size is unchanged and the buffer still belongs to the caller.
  if (*size < 0 || data_size < 0) return nullptr;
  uint64_t namesz = owner != nullptr ? std::strlen(owner) + 1 : 0;
  // For the owner "CORE" and 136 bytes of data this is 12 + 8 + 136 = 156: the name takes 5 bytes
  // and is padded to 8.
  uint64_t grow = 12 + align_up(namesz, 4) + align_up(static_cast<uint64_t>(data_size), 4);
  uint64_t total = static_cast<uint64_t>(*size) + grow;
  // The total has to fit the caller's int size.
  if (total > INT32_MAX) return nullptr;
  // After success the old pointer may be dead and the caller must go on with the returned one; a
  // null buffer with size 0 starts a new block.
  auto out = static_cast<char *>(std::realloc(buffer, total));
  if (out == nullptr) return nullptr;
  char *p = out + *size;
  // Clears the whole note at once, so the padding after the owner and the data is zero.
  std::memset(p, 0, grow);
  // The head stores the sizes without padding; a reader rounds them up itself, as
  // vexa_elf_parse_notes does.
  hput32(h, namesz, p);
  hput32(h, static_cast<uint64_t>(data_size), p + 4);
  hput32(h, static_cast<uint32_t>(type), p + 8);
  p += 12;
  if (owner != nullptr) std::memcpy(p, owner, namesz);
  p += align_up(namesz, 4);
  // Skipped for empty data, so data may then be null.
  if (data_size != 0) std::memcpy(p, data, static_cast<size_t>(data_size));
  *size = static_cast<int>(total);
  return out;
}

// Looks the section name up in linux_rows to find the note type and owner: ".reg2" is written as
// NT_FPREGSET under "CORE", ".reg-arm-vfp" as 0x400 under "LINUX".
char *vexa_elf_write_register_note(vexa *h, char *buffer, int *size, const char *section,
                                   const void *data, int data_size) {
  for (const core_row &row : linux_rows) {
    if (std::strcmp(row.section, section) != 0) continue;
    const char *owner = row.writer_owner != nullptr ? row.writer_owner : "LINUX";
    // The FreeBSD reader accepts type 0x202 under its own owner, so the owner has to follow the
    // output's ABI.
    if (row.type == 0x202 && backend(h)->os_abi == ELFOSABI_FREEBSD) owner = "FreeBSD";
    return vexa_elf_write_note(h, buffer, size, owner, static_cast<int>(row.type), data,
                               data_size);
  }
  // An unknown section name leaves the buffer and *size untouched; the buffer is not freed.
  return nullptr;
}

// Leaves the layout to the back end's hook. Unlike vexa_elf_write_note it frees the buffer when no
// note comes out, so after a null the caller must not use or free the old pointer.
char *vexa_elf_write_prstatus(vexa *h, char *buffer, int *size, long pid, int signal,
                              const void *registers) {
  const elf_backend_data *bed = backend(h);
  char *out = nullptr;
  if (bed->write_own_core_note != nullptr)
    out = bed->write_own_core_note(h, buffer, size, NT_PRSTATUS, pid, signal, registers);
  if (out == nullptr) std::free(buffer);
  return out;
}

// Follows the same ownership rule as vexa_elf_write_prstatus: a null result means that the buffer
// is gone, including when the back end has no hook.
char *vexa_elf_write_prpsinfo(vexa *h, char *buffer, int *size, const char *program,
                              const char *arguments) {
  const elf_backend_data *bed = backend(h);
  char *out = nullptr;
  if (bed->write_own_core_note != nullptr)
    out = bed->write_own_core_note(h, buffer, size, NT_PRPSINFO, program, arguments);
  if (out == nullptr) std::free(buffer);
  return out;
}

// Expands to one public writer per entry of the list, each passing its fixed section name on. A
// section missing from linux_rows would make its writer return null.
#define VEXA_ELF_DEFINE_REGISTER_WRITER(IDENT, SECTION)                           \
  char *vexa_elf_write_##IDENT##_note(vexa *h, char *buffer, int *size, const void *data, \
                                      int data_size) {                              \
    return vexa_elf_write_register_note(h, buffer, size, SECTION, data, data_size);  \
  }
VEXA_ELF_REGISTER_NOTE_SECTIONS(VEXA_ELF_DEFINE_REGISTER_WRITER)
#undef VEXA_ELF_DEFINE_REGISTER_WRITER

namespace {

// Writes no terminator and no padding, so the target must be zeroed beforehand. A text as long as
// the field fills it without a NUL.
void copy_field(unsigned char *to, const char *from, size_t field) {
  size_t n = 0;
  while (n < field && from[n] != '\0') n++;
  std::memcpy(to, from, n);
}

char *write_linux_prpsinfo(vexa *h, char *buffer, int *size, const elf_linux_prpsinfo *info,
                           bool is64) {
  const elf_backend_data *bed = backend(h);
  // The width of the user and group ids is a back-end choice, made separately for the two word
  // sizes, and it moves all the fields after them.
  bool ids16 = (bed->feature_bits & (is64 ? ELF_FEATURE_LINUX_PRPSINFO64_16BIT_IDS
                                           : ELF_FEATURE_LINUX_PRPSINFO32_16BIT_IDS)) != 0;
  // Sized for the largest layout, 64-bit with 32-bit ids: 16 + 8 + 16 + 96 = 136. Being zeroed, it
  // also supplies the gaps and the ends of the texts.
  unsigned char rec[136] = {};
  unsigned char *r = rec;
  r[0] = static_cast<unsigned char>(info->pr_state);
  r[1] = static_cast<unsigned char>(info->pr_sname);
  r[2] = static_cast<unsigned char>(info->pr_zomb);
  r[3] = static_cast<unsigned char>(info->pr_nice);
  unsigned at;
  if (is64) {
    // The 8-byte flag word is aligned to 8, which leaves bytes 4 to 7 as zero padding; the 32-bit
    // form puts its flag right at 4.
    dput64(h, info->pr_flag, r + 8);
    at = 16;
  } else {
    dput32(h, info->pr_flag, r + 4);
    at = 8;
  }
  if (ids16) {
    h->target->data_put_16(info->pr_uid, r + at);
    h->target->data_put_16(info->pr_gid, r + at + 2);
    at += 4;
  } else {
    dput32(h, info->pr_uid, r + at);
    dput32(h, info->pr_gid, r + at + 4);
    at += 8;
  }
  dput32(h, static_cast<uint32_t>(info->pr_pid), r + at);
  dput32(h, static_cast<uint32_t>(info->pr_ppid), r + at + 4);
  dput32(h, static_cast<uint32_t>(info->pr_pgrp), r + at + 8);
  dput32(h, static_cast<uint32_t>(info->pr_sid), r + at + 12);
  at += 16;
  copy_field(r + at, info->pr_fname, 16);
  copy_field(r + at + 16, info->pr_psargs, 80);
  // The 16-byte name and the 80-byte arguments end the record. Totals are 136 or 132 bytes for
  // 64-bit and 128 or 124 for 32-bit, the smaller with 16-bit ids.
  unsigned total = at + 96;
  return vexa_elf_write_note(h, buffer, size, "CORE", NT_PRPSINFO, rec,
                             static_cast<int>(total));
}

}  // namespace

char *vexa_elf_write_linux_prpsinfo32(vexa *h, char *buffer, int *size,
                                      const elf_linux_prpsinfo *info) {
  return write_linux_prpsinfo(h, buffer, size, info, false);
}

char *vexa_elf_write_linux_prpsinfo64(vexa *h, char *buffer, int *size,
                                      const elf_linux_prpsinfo *info) {
  return write_linux_prpsinfo(h, buffer, size, info, true);
}
