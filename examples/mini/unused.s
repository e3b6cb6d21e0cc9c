# A library member nothing refers to: a link leaves it out unless --whole-archive asks.
	.text
	.align	1
	.globl	unused
	.type	unused, @function
unused:
	li	a0, 7
	ret
	.size	unused, .-unused
