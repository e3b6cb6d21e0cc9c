#!/usr/bin/env python3
"""Writes a data-only assembler source: tables of .word, .quad and .byte
directives (with labels, some values naming symbols) from a fixed seed, the
shape of a generated lookup table or an embedded blob. The assembler's large
input that has no instructions.

    python3 bench/datagen.py [--lines N] -o data.s     (N directives, default 484000)
"""
import argparse
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=484000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = []
    out.append('\t.text\n\t.attribute\t4, 16\n\t.attribute\t5, "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"\n')
    written = 0
    table = 0
    while written < args.lines:
        kind = rng.choice(("word", "quad", "byte", "half"))
        rows = rng.randint(50, 400)
        section = ".rodata" if table % 3 else ".data"
        align = {"byte": 0, "half": 1, "word": 2, "quad": 3}[kind]
        out.append("\t.section\t%s.table%d,\"a\",@progbits\n" % (section, table) if table % 3 else "\t.data\n")
        out.append("\t.globl\ttable%d\n\t.p2align\t%d\ntable%d:\n" % (table, align, table))
        for r in range(rows):
            if written >= args.lines:
                break
            if kind == "quad" and table > 0 and r % 8 == 0:
                out.append("\t.quad\ttable%d+%d\n" % (rng.randrange(table), rng.randrange(64) * 8))
            elif kind == "byte":
                out.append("\t.byte\t%d\n" % rng.randrange(256))
            elif kind == "half":
                out.append("\t.half\t%d\n" % rng.randrange(65536))
            elif kind == "word":
                out.append("\t.word\t%d\n" % rng.randrange(-(1 << 31), 1 << 31))
            else:
                out.append("\t.quad\t%d\n" % rng.randrange(1 << 64))
            written += 1
        out.append("\t.size\ttable%d, .-table%d\n" % (table, table))
        table += 1
    with open(args.output, "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
