# Start-up: set the global pointer, call main, and leave with its result.
	.text
	.globl	_start
	.type	_start, @function
_start:
	.option	push
	.option	norelax
	la	gp, __global_pointer$
	.option	pop
	call	main
	li	a7, 93		# exit
	ecall
	.size	_start, .-_start
