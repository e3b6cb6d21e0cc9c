#!/usr/bin/env python3
"""Writes reloc_name_tables.h, the relocation name tables of the machines whose
names the C library's <elf.h>, or the relocation definition files that the
compiler's development headers install (ELFRelocs/*.def), spell out, with the
names that newer lists add: a later edition of the definition files, and the
relocation constants of a language library's ELF package (src/debug/elf/elf.go).
Those come in packages that are not installed; unpack them into a scratch
folder and name it with --more.

The headers are only the source of the names. Which numbers a machine names,
and how many, is fixed by the MACHINES rows below; a header or definition
file that names a number outside its machine's row, gives one number two
names that the row does not choose between, or a row whose ranges do not add
up to its count stops the script with an error, so a change in either source
never turns silently into a change of what yorrick prints. Numbers of a row
that no source names stay without a name (yorrick prints them as
unrecognized); the generated file lists them per machine.

Run it by hand after changing a row or when a source changes:
    python3 sarnet/yorrick/gen_reloc_names.py --more DIR ...   # rewrite the table file
    python3 sarnet/yorrick/gen_reloc_names.py --check          # only compare
Writing needs every source. Checking without some of them (a machine without
the compiler's development headers, or without the unpacked newer lists)
compares every table that needs none of the missing ones, and of the others
only what the sources at hand tell, saying which.
The build itself never runs it: the generated file is checked in.
"""

import argparse
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "reloc_name_tables.h")
HEADER = "/usr/include/elf.h"
# Where the definition files are looked for, in this order; a file is read from
# the first folder that has it.
# The compiler's development headers install them under a versioned folder, the
# newest version first.
DEFS_DIRS = sorted(glob.glob("/usr/include/*/*/BinaryFormat/ELFRelocs") +
                   glob.glob("/usr/lib/*/include/*/BinaryFormat/ELFRelocs"), reverse=True)


def vt(prefix, inherit, entry):
    """The virtual-table garbage-collection marker pair of a machine."""
    return [(inherit, prefix + "GNU_VTINHERIT"), (entry, prefix + "GNU_VTENTRY")]


# One row per table:
#   table      the C++ name of the table
#   title      what the comment above the table calls the machine
#   machines   the e_machine values that use it
#   prefixes   the name prefixes of the machine
#   defs       the definition file that names the machine's relocations too,
#              where its numbers fit the row; without it <elf.h> alone
#   newer      the newer lists that name more of the row's numbers, read from
#              the folders given with --more: "def:<file>" a later edition of
#              a definition file, "elf.go" the language library's constants
#              (only those with the row's prefixes)
#   numbers    the numbers that have a name, as ranges
#   count      how many numbers that is
#   extra      names the table holds beside the header's: the virtual-table
#              markers, place holders and toolchain relocations, and the data
#              relocations yorrick applies; where the header names the same
#              number they must agree, unless listed in 'override'
#   override   numbers whose extra name replaces the header's
#   skip       names of the prefix, in either source, that are not
#              relocation names of this table, each with the reason
#              (<prefix>NUM, the size of the numbering, is always left out)
#   prefer     for a number the sources give two names: the one to use (the
#              processor supplement's current name, not an older alias)
#   renumber   header names whose number is wrong in the header, with the
#              number they have
MACHINES = [
    dict(table="kSparc", title="SPARC", machines="2, 11, 18, 43", prefixes=["R_SPARC_"],
         numbers="0-88, 248-252", count=94,
         extra=[(42, "R_SPARC_UNUSED_42")] + vt("R_SPARC_", 250, 251),
         # The header reuses 42 for a relocation that the table keeps as a
         # place holder.
         override=[42]),
    dict(table="k386", title="Intel 386 and Intel MCU", machines="3, 6", prefixes=["R_386_"],
         numbers="0-11, 14-43, 200, 250-251", count=45,
         extra=[(200, "R_386_USED_BY_INTEL_200")] + vt("R_386_", 250, 251)),
    dict(table="k68k", title="Motorola 68000", machines="4", prefixes=["R_68K_"],
         numbers="0-42", count=43,
         extra=vt("R_68K_", 23, 24)),
    dict(table="kMips", title="MIPS", machines="8, 10", prefixes=["R_MIPS_", "R_MIPS16_", "R_MICROMIPS_"],
         numbers="0-51, 60-65, 100-113, 126-127, 133-142, 145-157, 162-166, 169-170, 172-173, 248-250, 253-254",
         count=111, defs="Mips.def",
         extra=[(13, "R_MIPS_UNUSED1"), (14, "R_MIPS_UNUSED2"), (15, "R_MIPS_UNUSED3"),
                (250, "R_MIPS_GNU_REL16_S2")] + vt("R_MIPS_", 253, 254),
         skip={"R_MICROMIPS_PC21_S1": "a microMIPS release 6 number the table does not name",
               "R_MICROMIPS_PC26_S1": "a microMIPS release 6 number the table does not name",
               "R_MICROMIPS_PC18_S3": "a microMIPS release 6 number the table does not name",
               "R_MICROMIPS_PC19_S2": "a microMIPS release 6 number the table does not name"}),
    dict(table="kHppa", title="PA-RISC", machines="15", prefixes=["R_PARISC_"],
         numbers="0-4, 6-15, 18-20, 22-23, 26, 30-31, 34, 38-44, 46-50, 54-55, 57-58, 62, 64-66, 70, "
                 "72-80, 83-88, 91-96, 99-104, 107-108, 112, 115-120, 123-130, 153-154, 158, 162, 166-167, "
                 "216, 219-224, 227-245",
         count=121,
         extra=vt("R_PARISC_", 233, 232),
         skip={"R_PARISC_LORESERVE": "the start of the numbers kept for the dynamic relocations",
               "R_PARISC_HIRESERVE": "the end of the numbers kept for the dynamic relocations"}),
    dict(table="kPpc", title="PowerPC", machines="20", prefixes=["R_PPC_"],
         numbers="0-37, 67-96, 101-116, 119-120, 216-233, 246, 248-255", count=113, defs="PowerPC.def",
         extra=vt("R_PPC_", 253, 254),
         skip={"R_PPC_DIAB_SDA21_LO": "another toolchain's numbers, not in the table",
               "R_PPC_DIAB_SDA21_HI": "another toolchain's numbers, not in the table",
               "R_PPC_DIAB_SDA21_HA": "another toolchain's numbers, not in the table",
               "R_PPC_DIAB_RELSDA_LO": "another toolchain's numbers, not in the table",
               "R_PPC_DIAB_RELSDA_HI": "another toolchain's numbers, not in the table",
               "R_PPC_DIAB_RELSDA_HA": "another toolchain's numbers, not in the table"}),
    dict(table="kPpc64", title="PowerPC64", machines="21", prefixes=["R_PPC64_"],
         numbers="0-17, 19-22, 24-31, 33-123, 128-151, 240-254", count=160, defs="PowerPC64.def",
         newer=["elf.go"],
         extra=vt("R_PPC64_", 253, 254),
         # The language library's list spells two of them differently.
         prefer={61: "R_PPC64_SECTOFF_DS", 66: "R_PPC64_PLTGOT16_LO_DS"}),
    dict(table="kS390", title="S/390", machines="22, 0xa390", prefixes=["R_390_"],
         numbers="0-65, 250-251", count=68, defs="SystemZ.def",
         extra=vt("R_390_", 250, 251),
         # The definition file keeps an older name that <elf.h> keeps too.
         prefer={13: "R_390_GOTOFF32"}),
    dict(table="kArm", title="Arm", machines="40", prefixes=["R_ARM_"],
         numbers="0-111, 128-129, 132-138, 160-167, 249-255", count=136, defs="ARM.def",
         newer=["def:ARM.def"],
         extra=vt("R_ARM_", 101, 100),
         skip=dict({"R_ARM_THM_TLS_DESCSEQ32": "a number the table does not name",
                    "R_ARM_THM_GOT_BREL12": "a number the table does not name"},
                   **{"R_ARM_PRIVATE_%d" % n: "a number kept for private use, which the table does not name"
                      for n in range(16)}),
         # <elf.h> keeps the obsolete names, some of them alone, beside the
         # current ones.
         prefer={4: "R_ARM_LDR_PC_G0", 10: "R_ARM_THM_CALL", 12: "R_ARM_BREL_ADJ", 13: "R_ARM_TLS_DESC",
                 24: "R_ARM_GOTOFF32", 25: "R_ARM_BASE_PREL", 26: "R_ARM_GOT_BREL",
                 35: "R_ARM_LDR_SBREL_11_0_NC", 36: "R_ARM_ALU_SBREL_19_12_NC", 37: "R_ARM_ALU_SBREL_27_20_CK",
                 102: "R_ARM_THM_JUMP11", 103: "R_ARM_THM_JUMP8", 129: "R_ARM_THM_TLS_DESCSEQ16"}),
    dict(table="kSh", title="SuperH", machines="42", prefixes=["R_SH_"],
         numbers="0-11, 22-51, 53, 144-151, 160-196, 201-208, 242-255", count=110,
         extra=vt("R_SH_", 22, 23)),
    dict(table="kArc", title="ARC, ARCompact and ARCv2", machines="45, 93, 195", prefixes=["R_ARC_", "R_AC_"],
         numbers="0-4, 8-31, 35-45, 48-61, 63, 66-78, 105", count=69, defs="ARC.def",
         extra=[(49, "R_ARC_32_PCREL")],
         # The definition file spells one of them in the other machines' way.
         prefer={55: "R_ARC_JUMP_SLOT"},
         skip={"R_ARC_B26": "a number the table does not name",
               "R_ARC_B22_PCREL": "a number the table does not name",
               "R_ARC_H30": "a number the table does not name",
               "R_ARC_H30_ME": "a number the table does not name",
               "R_ARC_SECTOFF_U8": "a number the table does not name",
               "R_ARC_SECTOFF_S9": "a number the table does not name"},
         # The header gives R_ARC_TLS_DTPOFF_S9 the number of R_ARC_TLS_LE_S9
         # (0x4a) and leaves 0x49 empty between R_ARC_TLS_IE_GOT (0x48) and
         # it; the TLS relocations are numbered in the header's order, so
         # R_ARC_TLS_DTPOFF_S9 is 0x49.
         renumber={"R_ARC_TLS_DTPOFF_S9": 0x49}),
    dict(table="kIa64", title="IA-64", machines="50", prefixes=["R_IA64_"],
         numbers="0, 33-39, 42-47, 50-51, 58-59, 62-63, 67-79, 82-87, 92-95, 100-103, 108-111, 116-119, "
                 "121-123, 128-129, 132, 134-135, 145-147, 150-151, 154, 166-167, 170, 177-183, 186, "
                 "0x70000000-0x70000012, 0x70000014-0x70000017",
         count=103,
         skip={"R_IA64_SUB": "a number the table does not name"}),
    dict(table="kX86_64", title="x86-64, L1OM and K1OM", machines="62, 180, 181", prefixes=["R_X86_64_"],
         numbers="0-42, 250-251", count=45, newer=["elf.go"],
         extra=vt("R_X86_64_", 250, 251),
         # The language library's list keeps an older spelling.
         prefer={7: "R_X86_64_JUMP_SLOT"}),
    dict(table="kCris", title="CRIS", machines="76", prefixes=["R_CRIS_"],
         numbers="0-31", count=32,
         extra=vt("R_CRIS_", 7, 8)),
    dict(table="kAvr", title="AVR", machines="83, 0x1057", prefixes=["R_AVR_"],
         numbers="0-36", count=37, defs="AVR.def",
         extra=[(36, "R_AVR_32_PCREL")]),
    dict(table="kM32r", title="M32R", machines="88, 0x9041", prefixes=["R_M32R_"],
         numbers="0-12, 33-45, 48-64", count=43,
         extra=vt("R_M32R_", 11, 12) + [(34, "R_M32R_32_RELA"), (43, "R_M32R_RELA_GNU_VTINHERIT"),
                                        (44, "R_M32R_RELA_GNU_VTENTRY")]),
    dict(table="kMn10300", title="MN10300", machines="89, 0xbeef", prefixes=["R_MN10300_"],
         numbers="0-34", count=35,
         extra=vt("R_MN10300_", 7, 8)),
    dict(table="kOr1k", title="OpenRISC 1000", machines="92", prefixes=["R_OR1K_"],
         numbers="0-53", count=54,
         extra=vt("R_OR1K_", 8, 7)),
    dict(table="kXtensa", title="Xtensa", machines="94, 0xabc7", prefixes=["R_XTENSA_"],
         numbers="0-6, 8-12, 14-62", count=61, defs="Xtensa.def",
         extra=vt("R_XTENSA_", 15, 16) + [(57, "R_XTENSA_PDIFF8"), (58, "R_XTENSA_PDIFF16"),
                                          (59, "R_XTENSA_PDIFF32"), (60, "R_XTENSA_NDIFF8"),
                                          (61, "R_XTENSA_NDIFF16"), (62, "R_XTENSA_NDIFF32")]),
    dict(table="kMsp430", title="MSP430, classic numbering", machines="105, 0x1059", prefixes=["R_MSP430_"],
         numbers="0-10", count=11, defs="MSP430.def"),
    dict(table="kNios2", title="Nios II", machines="113", prefixes=["R_NIOS2_"],
         numbers="0-45, 64-77", count=60,
         extra=vt("R_NIOS2_", 16, 17)),
    dict(table="kNds32", title="NDS32", machines="167", prefixes=["R_NDS32_"],
         numbers="0-113, 115-123, 192-221", count=153,
         extra=vt("R_NDS32_", 17, 18) + [(19, "R_NDS32_16_RELA"), (35, "R_NDS32_RELA_GNU_VTINHERIT"),
                                         (36, "R_NDS32_RELA_GNU_VTENTRY"), (204, "R_NDS32_SUBTRAHEND"),
                                         (205, "R_NDS32_DIFF8"), (206, "R_NDS32_DIFF16"),
                                         (207, "R_NDS32_DIFF32")]),
    dict(table="kMetag", title="Meta", machines="174", prefixes=["R_METAG_"],
         numbers="0-16, 30-61", count=49,
         extra=vt("R_METAG_", 30, 31)),
    dict(table="kAarch64", title="AArch64", machines="183", prefixes=["R_AARCH64_"],
         numbers="0-28, 80-85, 87-92, 103-119, 122-127, 180-188, 256-280, 282-293, 299-313, 512-573, "
                 "1024-1032",
         count=196, defs="AArch64.def",
         extra=[(256, "R_AARCH64_NULL")],
         skip=dict({"R_AARCH64_P32_PLT32": "an ILP32 number the table does not name",
                    "R_AARCH64_P32_TLSLD_LD_PREL19": "an ILP32 number the table does not name",
                    "R_AARCH64_P32_TLSLE_LDST128_TPREL_LO12": "an ILP32 number the table does not name",
                    "R_AARCH64_P32_TLSLE_LDST128_TPREL_LO12_NC": "an ILP32 number the table does not name",
                    "R_AARCH64_PLT32": "a number the table does not name"},
                   **{"R_AARCH64_P32_TLSLD_LDST%d_DTPREL_LO12%s" % (bits, nc): "an ILP32 number the table does not name"
                      for bits in (8, 16, 32, 64, 128) for nc in ("", "_NC")}),
         # The definition file keeps the older names of the dynamic TLS
         # relocations and swaps the two ILP32 ones; <elf.h> has the current
         # names, the ILP32 numbers in the order of the LP64 ones.
         prefer={184: "R_AARCH64_P32_TLS_DTPMOD", 185: "R_AARCH64_P32_TLS_DTPREL",
                 1028: "R_AARCH64_TLS_DTPMOD", 1029: "R_AARCH64_TLS_DTPREL", 1030: "R_AARCH64_TLS_TPREL"}),
    dict(table="kTilepro", title="TILEPro", machines="188", prefixes=["R_TILEPRO_"],
         numbers="0-55, 60-92, 128-129", count=91,
         extra=vt("R_TILEPRO_", 128, 129)),
    dict(table="kMicroblaze", title="MicroBlaze", machines="189, 0xbaab", prefixes=["R_MICROBLAZE_"],
         numbers="0-32", count=33,
         extra=vt("R_MICROBLAZE_", 11, 12)),
    dict(table="kTilegx", title="TILE-Gx", machines="191", prefixes=["R_TILEGX_"],
         numbers="0-89, 92-103, 106-121, 128-129", count=120,
         extra=vt("R_TILEGX_", 128, 129)),
    dict(table="kBpf", title="BPF", machines="247", prefixes=["R_BPF_"],
         numbers="0-13", count=14, defs="BPF.def",
         extra=[(11, "R_BPF_DATA_32")]),
    dict(table="kCsky", title="C-SKY", machines="252", prefixes=["R_CKCORE_"],
         numbers="0-64", count=65, defs="CSKY.def",
         extra=vt("R_CKCORE_", 7, 8),
         skip={"R_CKCORE_PCREL_VLRW_IMM12_%d" % n: "a number past the table's, which it does not name"
               for n in (1, 2, 4, 8)},
         # The definition file writes the scale of a field as "_4" where
         # <elf.h> writes "BY4"; the table keeps <elf.h>'s names, and the
         # numbers only the file names keep its spelling.
         prefer={2: "R_CKCORE_PCRELIMM8BY4", 3: "R_CKCORE_PCRELIMM11BY2", 6: "R_CKCORE_PCRELJSR_IMM11BY2",
                 19: "R_CKCORE_PCREL_IMM26BY2", 20: "R_CKCORE_PCREL_IMM16BY2", 21: "R_CKCORE_PCREL_IMM16BY4",
                 22: "R_CKCORE_PCREL_IMM10BY2", 23: "R_CKCORE_PCREL_IMM10BY4", 40: "R_CKCORE_PCREL_JSR_IMM26BY2",
                 43: "R_CKCORE_PCREL_IMM18BY2", 45: "R_CKCORE_DOFFSET_IMM18BY2", 46: "R_CKCORE_DOFFSET_IMM18BY4",
                 48: "R_CKCORE_GOT_IMM18BY4", 49: "R_CKCORE_PLT_IMM18BY4", 50: "R_CKCORE_PCREL_IMM7BY4"}),
    dict(table="kAlpha", title="Alpha", machines="0x9026", prefixes=["R_ALPHA_"],
         numbers="0-11, 17-19, 24-41", count=33),
]

DEFINE = re.compile(r"^\s*#\s*define\s+(R_[A-Za-z0-9_]+)\s+(\S+)")
DEF_ENTRY = re.compile(r"^\s*ELF_RELOC\(\s*(R_[A-Za-z0-9_]+)\s*,\s*(0x[0-9a-fA-F]+|[0-9]+)\s*\)")
# A relocation constant of the language library's list: the name, its type
# and its number.
GO_ENTRY = re.compile(r"^\s*(R_[A-Z0-9_]+)\s+(R_[A-Z0-9_]+)\s*=\s*(0x[0-9a-fA-F]+|[0-9]+)\b")


class Mismatch(Exception):
    pass


def expand(text):
    numbers = []
    for part in text.split(","):
        part = part.strip()
        low, _, high = part.partition("-")
        first = int(low, 0)
        last = int(high, 0) if high else first
        if last < first:
            raise Mismatch("range %s runs backwards" % part)
        numbers.extend(range(first, last + 1))
    return numbers


def lines_of(path, pattern):
    """Each line of a source file with its match of the pattern (or None)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            yield line, pattern.match(line)


def read_defines(path):
    """Every R_ macro of the header in order: name and its replacement text."""
    defines = []
    for _, m in lines_of(path, DEFINE):
        if m:
            # A comment glued to the value ends it.
            defines.append((m.group(1), m.group(2).split("/*")[0]))
    return defines


def read_def(path):
    """Every entry of a definition file in order: name and number."""
    entries = []
    for line, m in lines_of(path, DEF_ENTRY):
        if m:
            entries.append((m.group(1), int(m.group(2), 0)))
        elif "ELF_RELOC(" in line and not line.lstrip().startswith(("#", "//")):
            raise Mismatch("%s: an entry that is not a name and a number: %s" % (path, line.strip()))
    return entries


def read_go(path, prefixes):
    """The constants of the language library's list that have one of the
    prefixes, in order: name and number."""
    entries = []
    for _, m in lines_of(path, GO_ENTRY):
        if m and m.group(1).startswith(tuple(prefixes)):
            entries.append((m.group(1), int(m.group(3), 0)))
    return entries


def newer_label(key):
    return "a newer " + key[4:] if key.startswith("def:") else key


def find_newer(key, dirs):
    """A newer list in one of the unpacked folders, or None."""
    if key.startswith("def:"):
        tail = os.path.join("BinaryFormat", "ELFRelocs", key[4:])
    else:
        tail = os.path.join("src", "debug", "elf", key)
    for d in dirs:
        found = sorted(glob.glob(os.path.join(d, "**", tail), recursive=True), reverse=True)
        if found:
            return found[0]
    return None


def read_newer(key, path, prefixes):
    return read_def(path) if key.startswith("def:") else read_go(path, prefixes)


def find_def(name, dirs):
    for d in dirs:
        path = os.path.join(d, name)
        if os.path.isfile(path):
            return path
    return None


def value_of(name, table, seen=()):
    if name in seen:
        raise Mismatch("macro %s refers to itself" % name)
    text = table[name]
    if text in table:
        return value_of(text, table, seen + (name,))
    try:
        return int(text.rstrip("uUlL"), 0)
    except ValueError:
        raise Mismatch("macro %s has the value '%s', which is no number" % (name, text))


def build_table(row, defines, values, sources, header_only=False):
    """The table of one row: its (number, name) pairs and the row's numbers
    left without a name. sources are the row's definition file and newer
    lists, each as its label and entries (none for a row of <elf.h> alone).
    header_only builds a row from only some of its sources, for the check
    where the others are not at hand: skips and preferences that only those
    call for are then not required."""
    prefixes = tuple(row["prefixes"])
    numbers = expand(row["numbers"])
    if len(numbers) != row["count"] or len(set(numbers)) != len(numbers):
        raise Mismatch("%s: the ranges give %d numbers (%d distinct), the row says %d"
                       % (row["title"], len(numbers), len(set(numbers)), row["count"]))
    allowed = set(numbers)
    skip = row.get("skip", {})
    prefer = row.get("prefer", {})
    renumber = row.get("renumber", {})
    by_number = {}
    used_skips = set()
    for name, text in defines:
        if not name.startswith(prefixes):
            continue
        if name in skip:
            used_skips.add(name)
            continue
        # <prefix>NUM is the size of the header's numbering, never a
        # relocation, even where it falls inside the row.
        if any(name == prefix + "NUM" for prefix in prefixes):
            continue
        # A macro spelled as another name of the same machine is an old alias
        # of that name; one spelled as another machine's name (PowerPC64's
        # shared numbers) is a name of its own.
        if text in values and text.startswith(prefixes):
            continue
        number = renumber[name] if name in renumber else value_of(name, values)
        if number not in allowed:
            raise Mismatch("%s: the header names %s = %#x, a number the row does not name"
                           % (row["title"], name, number))
        by_number.setdefault(number, []).append(name)
    for label, entries in sources:
        for name, number in entries:
            if not name.startswith(prefixes):
                raise Mismatch("%s: %s names %s, which has none of the row's prefixes"
                               % (row["title"], label, name))
            if name in skip:
                used_skips.add(name)
                continue
            if any(name == prefix + "NUM" for prefix in prefixes):
                continue
            if number not in allowed:
                raise Mismatch("%s: %s names %s = %#x, a number the row does not name"
                               % (row["title"], label, name, number))
            # The same name under the same number in two sources is one name.
            if name not in by_number.setdefault(number, []):
                by_number[number].append(name)
    missing_skips = set(skip) - used_skips
    if missing_skips and not header_only:
        raise Mismatch("%s: skipped names no source has: %s" % (row["title"], sorted(missing_skips)))
    for name in renumber:
        if name not in values:
            raise Mismatch("%s: renumbered name %s is not in the header" % (row["title"], name))

    names = {}
    for number, candidates in by_number.items():
        if len(candidates) == 1:
            names[number] = candidates[0]
        elif prefer.get(number) in candidates:
            names[number] = prefer[number]
        else:
            raise Mismatch("%s: the sources give %#x the names %s and the row prefers none of them"
                           % (row["title"], number, candidates))
    for number in prefer:
        if len(by_number.get(number, [])) < 2 and not header_only:
            raise Mismatch("%s: a preference for %#x, which the sources name once or not at all"
                           % (row["title"], number))

    override = set(row.get("override", []))
    for number, name in row.get("extra", []):
        if number not in allowed:
            raise Mismatch("%s: extra name %s = %#x is outside the row" % (row["title"], name, number))
        have = names.get(number)
        if have is not None and have != name and number not in override:
            raise Mismatch("%s: extra name %s = %#x, the header says %s" % (row["title"], name, number, have))
        if have is not None and have == name and number in override:
            raise Mismatch("%s: %#x overridden with the header's own name" % (row["title"], number))
        names[number] = name

    unnamed = [n for n in numbers if n not in names]
    return sorted(names.items()), unnamed


def ranges(numbers):
    parts = []
    start = prev = None
    for n in numbers:
        if start is None:
            start = prev = n
        elif n == prev + 1:
            prev = n
        else:
            parts.append((start, prev))
            start = prev = n
    if start is not None:
        parts.append((start, prev))

    def text(n):
        return "%#x" % n if n > 0xffff else "%d" % n

    return ", ".join(text(a) if a == b else "%s-%s" % (text(a), text(b)) for a, b in parts)


def wrap(text, indent, width=110):
    lines = []
    line = indent
    for word in text.split(" "):
        if len(line) + len(word) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += word + " "
    lines.append(line.rstrip())
    return lines


def render_block(row, entries, unnamed):
    """The text of one table: its comment, its entries and its check."""
    out = []
    labels = ["<elf.h>"] + ([row["defs"]] if row.get("defs") else []) + [newer_label(k) for k in row.get("newer", [])]
    sources = labels[0] if len(labels) == 1 else ", ".join(labels[:-1]) + " and " + labels[-1]
    out.append("// %s (e_machine %s): %d of %d numbers named, from %s." % (row["title"], row["machines"],
                                                                         len(entries), row["count"], sources))
    if unnamed:
        out.extend(wrap("No source names " + ranges(unnamed) + ".", "// "))
    out.append("inline constexpr reloc_name %s[] = {" % row["table"])
    for number, name in entries:
        num = "%#x" % number if number > 0xffff else "%d" % number
        out.append('    {%s, "%s"},' % (num, name))
    out.append("};")
    out.append("static_assert(strictly_ascending(%s));" % row["table"])
    return "\n".join(out)


def check_kept_part(row, known_entries, block):
    """That a table kept as the file has it still holds what the sources at
    hand name, or the row's preferred name where it has one, and only numbers
    of the row."""
    kept = {int(n, 0): name for n, name in re.findall(r'\{(0x[0-9a-f]+|\d+), "([^"]+)"\}', block)}
    allowed = set(expand(row["numbers"]))
    for number in kept:
        if number not in allowed:
            raise Mismatch("%s: the file names %#x, a number the row does not name" % (row["title"], number))
    prefer = row.get("prefer", {})
    for number, name in known_entries:
        want = prefer.get(number, name)
        if kept.get(number) != want:
            raise Mismatch("%s: %#x should be %s, the file has %s" % (row["title"], number, want, kept.get(number)))


def blocks_of(text):
    """The table blocks of a generated file, by table name."""
    blocks = {}
    for block in text.split("\n\n"):
        m = re.search(r"^inline constexpr reloc_name (\w+)\[\] = \{", block, re.M)
        if m and block.startswith("//"):
            blocks[m.group(1)] = block.rstrip("\n")
    return blocks


def render(blocks):
    out = [
        "// Generated by gen_reloc_names.py from the C library's <elf.h>, the relocation",
        "// definition files of the compiler's development headers and newer name lists; do not edit.",
        "// The relocation name tables of the machines whose names those sources give,",
        "// one per naming scheme, in ascending number order for a binary search.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace reloc_tables {",
        "",
        "struct reloc_name {",
        "  uint32_t number;",
        "  const char *name;",
        "};",
        "",
        "template <size_t N>",
        "constexpr bool strictly_ascending(const reloc_name (&table)[N]) {",
        "  for (size_t i = 1; i < N; ++i)",
        "    if (table[i - 1].number >= table[i].number) return false;",
        "  return true;",
        "}",
    ]
    for block in blocks:
        out.append("")
        out.append(block)
    out.append("")
    out.append("}  // namespace reloc_tables")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--header", default=HEADER, help="the <elf.h> to read (default %(default)s)")
    parser.add_argument("--defs", action="append",
                        help="a folder of relocation definition files (default: the first of %s that has "
                             "each file)" % ", ".join(DEFS_DIRS))
    parser.add_argument("--more", action="append", default=[],
                        help="a folder where a package holding newer lists was unpacked (ELFRelocs/*.def of a "
                             "later edition, src/debug/elf/elf.go); writing needs them")
    parser.add_argument("--output", default=OUTPUT, help="the file to write (default %(default)s)")
    parser.add_argument("--check", action="store_true", help="compare with the file instead of writing it")
    args = parser.parse_args()
    defs_dirs = args.defs or DEFS_DIRS

    current = None
    if args.check:
        try:
            with open(args.output, encoding="utf-8") as f:
                current = f.read()
        except OSError as e:
            sys.stderr.write("gen_reloc_names.py: error: %s\n" % e)
            return 1
    try:
        defines = read_defines(args.header)
        values = dict(defines)
        blocks = []
        tables = []
        unchecked = []
        for row in MACHINES:
            sources = []
            missing = []
            if row.get("defs"):
                path = find_def(row["defs"], defs_dirs)
                if path is None:
                    if not args.check:
                        raise Mismatch("%s: %s is in none of %s (install the compiler's development headers "
                                       "or name the folder with --defs)"
                                       % (row["title"], row["defs"], ", ".join(defs_dirs)))
                    missing.append(row["defs"])
                else:
                    sources.append((row["defs"], read_def(path)))
            for key in row.get("newer", []):
                path = find_newer(key, args.more)
                if path is None:
                    if not args.check:
                        raise Mismatch("%s: %s is in none of the folders given with --more (unpack the package "
                                       "that holds it and name the folder)" % (row["title"], newer_label(key)))
                    missing.append(newer_label(key))
                else:
                    sources.append((newer_label(key), read_newer(key, path, row["prefixes"])))
            if missing:
                # Without every source the table cannot be made here: the
                # check keeps the file's own text of it and says so, after
                # checking what the sources at hand still tell of it.
                block = blocks_of(current).get(row["table"])
                if block is None:
                    raise Mismatch("%s: %s has no table %s" % (row["title"], args.output, row["table"]))
                check_kept_part(row, build_table(row, defines, values, sources, header_only=True)[0], block)
                blocks.append(block)
                unchecked.append("%s (without %s)" % (row["title"], ", ".join(missing)))
                continue
            entries, unnamed = build_table(row, defines, values, sources)
            tables.append((row, entries, unnamed))
            blocks.append(render_block(row, entries, unnamed))
    except Mismatch as e:
        sys.stderr.write("gen_reloc_names.py: error: %s\n" % e)
        return 1
    except OSError as e:
        sys.stderr.write("gen_reloc_names.py: error: %s\n" % e)
        return 1

    text = render(blocks)
    if args.check:
        if unchecked:
            sys.stderr.write("gen_reloc_names.py: note: these tables are checked only against the sources at "
                             "hand: %s\n" % "; ".join(unchecked))
        if current != text:
            sys.stderr.write("gen_reloc_names.py: error: %s is not what the sources give; run the script\n"
                             % args.output)
            return 1
        return 0
    temp = args.output + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temp, args.output)
    for row, entries, unnamed in tables:
        if unnamed:
            sys.stderr.write("%s: %d of %d numbers have no name in any source\n"
                             % (row["title"], len(unnamed), row["count"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
