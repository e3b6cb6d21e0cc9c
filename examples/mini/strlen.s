# size_t strlen(const char *s)
	.text
	.align	1
	.globl	strlen
	.type	strlen, @function
strlen:
	mv	a1, a0
1:	lbu	a2, 0(a1)
	beqz	a2, 2f
	addi	a1, a1, 1
	j	1b
2:	sub	a0, a1, a0
	ret
	.size	strlen, .-strlen
