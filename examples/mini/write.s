# ssize_t write(int fd, const void *buffer, size_t count): the system call.
	.text
	.align	1
	.globl	write
	.type	write, @function
write:
	li	a7, 64
	ecall
	ret
	.size	write, .-write
