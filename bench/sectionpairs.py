#!/usr/bin/env python3
"""Writes an assembler source of many section pairs, the readers' case of
relocation tables against many sections.

Pair I is a code section `.text.fI` holding the label `.LI` and one `nop`, and
a data section `.data.sI` holding RELOCS (default 50) `.quad .LI+J`, so every
data section has a relocation table of RELOCS entries against the symbol of
another section. A reader that walks the whole symbol table or section table
for each relocation table grows with the square of the pairs.

    python3 bench/sectionpairs.py --pairs 8000 -o pairs.s && quax -o pairs.o pairs.s
"""
import argparse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", type=int, default=8000)
    parser.add_argument("--relocs", type=int, default=50)
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    with open(args.output, "w") as f:
        for i in range(args.pairs):
            f.write('\t.section .text.f%d,"ax",@progbits\n.L%d:\n\tnop\n' % (i, i))
            f.write('\t.section .data.s%d,"aw",@progbits\n' % i)
            f.write("".join("\t.quad .L%d+%d\n" % (i, j) for j in range(args.relocs)))


if __name__ == "__main__":
    main()
