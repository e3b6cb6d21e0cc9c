#!/usr/bin/env python3
"""Writes a data-only assembler source of records padded as a compiler pads
them: `.quad`, `.zero 4`, `.word` (16 bytes a record), LINES lines in all;
with --bytes the padding is written `.byte 0, 0, 0, 0` instead, the same
bytes, so the two objects must be the same and their times show what a fill
costs beside the bytes it writes. From a fixed seed.

    python3 bench/fillgen.py [--lines N] [--bytes] -o fills.s     (N default 400000)
"""
import argparse
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=400000)
    parser.add_argument("--bytes", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    padding = "\t.byte\t0, 0, 0, 0\n" if args.bytes else "\t.zero\t4\n"
    out = ['\t.text\n\t.attribute\t4, 16\n\t.attribute\t5, "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"\n',
           "\t.type\trecords,@object\n\t.section\t.rodata,\"a\",@progbits\n\t.globl\trecords\n\t.p2align\t3\nrecords:\n"]
    records = args.lines // 3
    for _ in range(records):
        out.append("\t.quad\t%d\n%s\t.word\t%d\n" % (rng.randrange(1 << 63), padding, rng.randrange(1 << 31)))
    out.append("\t.size\trecords, %d\n" % (16 * records))
    with open(args.output, "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
