/*
 * start_i386.S - the loader's entry and its one way to the kernel, for
 * i386 Linux (the call's number in eax, its arguments in ebx, ecx, edx,
 * esi, edi, ebp; int 0x80).
 */
        .text
        .globl  _start
        .type   _start, @function
_start:
        xorl    %ebp, %ebp
        andl    $-16, %esp
        call    zs_main
        movl    %eax, %ebx
        movl    $252, %eax              /* exit_group(status) */
        int     $0x80
        hlt

/* long zs_syscall(long number, long a, long b, long c, long d, long e, long f) */
        .globl  zs_syscall
        .type   zs_syscall, @function
zs_syscall:
        pushl   %ebp
        pushl   %edi
        pushl   %esi
        pushl   %ebx
        movl    20(%esp), %eax
        movl    24(%esp), %ebx
        movl    28(%esp), %ecx
        movl    32(%esp), %edx
        movl    36(%esp), %esi
        movl    40(%esp), %edi
        movl    44(%esp), %ebp
        int     $0x80
        popl    %ebx
        popl    %esi
        popl    %edi
        popl    %ebp
        ret
        .size   zs_syscall, . - zs_syscall

/* Calls a hook or the entry point, cdecl, with up to seven words. The
 * device's installer pops the arguments itself: a callee that popped them
 * too (stdcall) leaves zs_stack_popped nonzero, the bytes it took, and the
 * stack is ours again all the same.
 *   unsigned zs_call7(void *fn, unsigned a, b, c, d, e, f, g) */
        .globl  zs_call7
        .type   zs_call7, @function
zs_call7:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        andl    $-16, %esp
        subl    $4, %esp                /* seven words and this keep it 16-aligned */
        movl    %esp, %esi              /* kept by every callee */
        pushl   36(%ebp)
        pushl   32(%ebp)
        pushl   28(%ebp)
        pushl   24(%ebp)
        pushl   20(%ebp)
        pushl   16(%ebp)
        pushl   12(%ebp)
        call    *8(%ebp)
        movl    %esp, %ecx              /* popped = esp - (esi - 28) */
        subl    %esi, %ecx
        addl    $28, %ecx
        movl    %ecx, zs_stack_popped
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   zs_call7, . - zs_call7

        .bss
        .balign 4
        .globl  zs_stack_popped
zs_stack_popped:
        .long   0

        .section .note.GNU-stack, "", @progbits
