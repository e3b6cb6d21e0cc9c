#!/usr/bin/env python3
"""Writes an assembler source of large constant tables as `clang -O2 -S` writes
a C++ test's tables of precomputed numbers: arrays of structures of a double
(or a float), a digit count, a pointer to the digit string and an exponent,
padded to eight bytes, so every record is `.quad`, `.word` and `.zero` lines;
the digit strings follow in a mergeable string section, each under its own
`.L.str.N` label. From a fixed seed; with the default counts about 30 MB.

    python3 bench/tablegen.py [--records N] -o tables.s     (N per table, default 30000)
"""
import argparse
import random
import struct


def line(directive, operand, comment=None):
    # The compiler puts its comments at the 48th column (the tabs count as 8).
    text = "\t%s\t%s" % (directive, operand)
    if comment is None:
        return text + "\n"
    width = 16 + len(operand)
    return text + " " * max(1, 48 - width) + "# " + comment + "\n"


def word(value):
    value &= 0xFFFFFFFF
    return line(".word", "%d" % value, "0x%x" % value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=30000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = ['\t.text\n\t.attribute\t4, 16\n\t.attribute\t5, "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"\n',
           '\t.file\t"tables.cc"\n']
    strings = {}

    def string_label(digits):
        if digits not in strings:
            strings[digits] = ".L.str" if not strings else ".L.str.%d" % len(strings)
        return strings[digits]

    def number():
        mantissa = rng.getrandbits(52) | (1 << 52)
        exponent = rng.randint(-1000, 1000)
        value = mantissa * 2.0 ** (exponent - 52)
        text = "%.17e" % value
        digits = text.split("e")[0].replace(".", "").rstrip("0") or "0"
        return value, digits, int(text.split("e")[1]) + 1

    tables = (("precision", 32), ("fixed", 32), ("shortest", 24), ("shortest_single", 24))
    for t, (name, record) in enumerate(tables):
        out.append("\t.globl\tget_%s\n\t.p2align\t1\n\t.type\tget_%s,@function\nget_%s:\n" % (name, name, name))
        out.append("\tslli\ta0, a0, 5\n.LBB%d_1:\n\tauipc\ta1, %%pcrel_hi(%s)\n" % (t, name))
        out.append("\taddi\ta1, a1, %%pcrel_lo(.LBB%d_1)\n\tadd\ta0, a0, a1\n\tret\n" % t)
        out.append(".Lfunc_end%d:\n\t.size\tget_%s, .Lfunc_end%d-get_%s\n" % (t, name, t, name))
    for name, record in tables:
        out.append("\t.type\t%s,@object\n\t.section\t.data.rel.ro,\"aw\",@progbits\n\t.p2align\t3\n%s:\n" % (name, name))
        for _ in range(args.records):
            value, digits, point = number()
            if name == "shortest_single":
                bits = struct.unpack("<I", struct.pack("<f", rng.uniform(-1e30, 1e30)))[0]
                out.append(line(".word", "0x%08x" % bits, "float %.8E" % struct.unpack("<f", struct.pack("<I", bits))[0]))
                out.append("\t.zero\t4\n")
                out.append(line(".quad", string_label(digits[:9])))
                out.append(word(point))
                out.append("\t.zero\t4\n")
                continue
            bits = struct.unpack("<Q", struct.pack("<d", value))[0]
            out.append(line(".quad", "0x%016x" % bits, "double %.16E" % value))
            if name == "shortest":
                out.append(line(".quad", string_label(digits)))
                out.append(word(point))
                out.append("\t.zero\t4\n")
                continue
            count = rng.randint(1, 17)
            out.append(word(count))
            out.append("\t.zero\t4\n")
            out.append(line(".quad", string_label(digits[:count])))
            out.append(word(point))
            out.append("\t.zero\t4\n")
        out.append("\t.size\t%s, %d\n\n" % (name, record * args.records))
    first = True
    for digits, label in strings.items():
        out.append("\t.type\t%s,@object\n" % label)
        if first:
            out.append("\t.section\t.rodata.str1.1,\"aMS\",@progbits,1\n")
            first = False
        out.append("%s:\n\t.asciz\t\"%s\"\n\t.size\t%s, %d\n\n" % (label, digits, label, len(digits) + 1))
    out.append('\t.ident\t"tables"\n\t.section\t".note.GNU-stack","",@progbits\n')
    with open(args.output, "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
