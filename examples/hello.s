# A small program in the form a C compiler writes for RISC-V: prints a
# greeting, counts its arguments through a jump table, and keeps a
# per-thread counter.
	.file	"hello.c"
	.option nopic
	.attribute arch, "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"
	.attribute unaligned_access, 0
	.attribute stack_align, 16
	.text
	.section	.rodata.str1.8,"aMS",@progbits,1
	.p2align	3
.LC0:
	.string	"Hello, world!"
.LC1:
	.string	"none"
.LC2:
	.string	"one"
.LC3:
	.string	"many"
	.text
	.p2align	1
	.globl	describe
	.type	describe, @function
describe:
	li	a5,2
	bgtu	a0,a5,.L2
	slli	a0,a0,2
	lui	a5,%hi(.L4)
	addi	a5,a5,%lo(.L4)
	add	a0,a0,a5
	lw	a0,0(a0)
	add	a0,a0,a5
	jr	a0
	.section	.rodata
	.p2align	2
.L4:
	.word	.L6-.L4
	.word	.L5-.L4
	.word	.L2-.L4
	.text
.L6:
	lui	a0,%hi(.LC1)
	addi	a0,a0,%lo(.LC1)
	ret
.L5:
	lui	a0,%hi(.LC2)
	addi	a0,a0,%lo(.LC2)
	ret
.L2:
	lui	a0,%hi(.LC3)
	addi	a0,a0,%lo(.LC3)
	ret
	.size	describe, .-describe
	.p2align	1
	.globl	main
	.type	main, @function
main:
	addi	sp,sp,-16
	sd	ra,8(sp)
	sd	s0,0(sp)
	mv	s0,a0
	lui	a0,%hi(.LC0)
	addi	a0,a0,%lo(.LC0)
	call	puts
	addi	a0,s0,-1
	call	describe
	call	puts
	lui	a5,%tprel_hi(calls)
	add	a5,a5,tp,%tprel_add(calls)
	lw	a4,%tprel_lo(calls)(a5)
	addiw	a4,a4,1
	sw	a4,%tprel_lo(calls)(a5)
	.option	push
	.option	norelax
	li	a0,0
	.option	pop
	ld	ra,8(sp)
	ld	s0,0(sp)
	addi	sp,sp,16
	jr	ra
	.size	main, .-main
	.globl	calls
	.section	.tbss,"awT",@nobits
	.p2align	2
	.type	calls, @object
	.size	calls, 4
calls:
	.zero	4
	.ident	"hand-written in the style of a C compiler"
	.section	.note.GNU-stack,"",@progbits
