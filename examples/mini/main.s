# int main(void) { puts("hello, world"); return 0; }
	.section	.rodata
.LC0:
	.string	"hello, world"
	.text
	.align	1
	.globl	main
	.type	main, @function
main:
	addi	sp, sp, -16
	sw	ra, 12(sp)
	lui	a0, %hi(.LC0)
	addi	a0, a0, %lo(.LC0)
	call	puts
	li	a0, 0
	lw	ra, 12(sp)
	addi	sp, sp, 16
	jr	ra
	.size	main, .-main
