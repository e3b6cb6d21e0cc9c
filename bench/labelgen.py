#!/usr/bin/env python3
"""An assembler source of many functions, each with many branch labels named as
a compiler names its basic blocks (.LBB<function>_<block>), for the relocatable
link of objects full of local labels.

Each block calls another function before it branches on, so every branch
crosses a sequence relaxation may shorten: the branch keeps a relocation
against its label, and the label stays in the object's symbol table, as in
the objects compilers make for RISC-V. The same arguments always give the same
text.

    python3 bench/labelgen.py --functions 3000 --labels 11 -o labels.s
"""
import argparse
import random


def write(out, functions, labels, seed):
    rng = random.Random(seed)
    w = out.write
    w('\t.text\n\t.attribute\t4, 16\n\t.attribute\t5, "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"\n')
    w('\t.file\t"labels.c"\n')
    for f in range(functions):
        name = "f%d" % f
        w("\t.globl\t%s\n\t.p2align\t1\n\t.type\t%s,@function\n%s:\n" % (name, name, name))
        w("\taddi\tsp, sp, -32\n\tsd\tra, 24(sp)\n\tsd\ts0, 16(sp)\n\tsd\ts1, 8(sp)\n")
        w("\tmv\ts0, a0\n\tmv\ts1, a1\n")
        # Blocks 1 to labels - 1, then the exit block, label `labels`. The
        # prologue branches to block 1 and each block to the next, over the call
        # that begins it: every label is a branch target across a call.
        w("\tbeqz\ta2, .LBB%d_1\n" % f)
        for b in range(1, labels):
            callee = "f%d" % rng.randrange(functions)
            w("\tmv\ta0, s0\n\tcall\t%s\n" % callee)
            w("\taddw\ts0, s0, a0\n")
            w(".LBB%d_%d:\n" % (f, b))
            w("\taddi\ts1, s1, -%d\n" % (1 + rng.randrange(7)))
            w("\tbltu\ts0, s1, .LBB%d_%d\n" % (f, b + 1))
        w(".LBB%d_%d:\n" % (f, labels))
        w("\tmv\ta0, s0\n\tld\tra, 24(sp)\n\tld\ts0, 16(sp)\n\tld\ts1, 8(sp)\n\taddi\tsp, sp, 32\n\tret\n")
        w(".Lfunc_end%d:\n\t.size\t%s, .Lfunc_end%d-%s\n" % (f, name, f, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--functions", type=int, default=3000)
    parser.add_argument("--labels", type=int, default=11, help="branch labels per function")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    with open(args.output, "w") as out:
        write(out, args.functions, args.labels, args.seed)


if __name__ == "__main__":
    main()
