# int puts(const char *s): the text, then a newline, on standard output.
	.section	.rodata
.Lnewline:
	.byte	10
	.text
	.align	1
	.globl	puts
	.type	puts, @function
puts:
	addi	sp, sp, -16
	sw	ra, 12(sp)
	sw	s0, 8(sp)
	mv	s0, a0
	call	strlen
	mv	a2, a0
	mv	a1, s0
	li	a0, 1
	call	write
	li	a0, 1
	lui	a1, %hi(.Lnewline)
	addi	a1, a1, %lo(.Lnewline)
	li	a2, 1
	call	write
	li	a0, 0
	lw	ra, 12(sp)
	lw	s0, 8(sp)
	addi	sp, sp, 16
	jr	ra
	.size	puts, .-puts
