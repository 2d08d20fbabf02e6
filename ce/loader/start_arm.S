/*
 * start_arm.S - the loader's entry and its one way to the kernel, for ARM
 * Linux (EABI: the call's number in r7, svc 0). Built for ARMv4, which has
 * no bx: returns are mov pc, lr there, and bx lr only where the build is
 * for ARMv4T (the interworking loader).
 */
#if defined(__ARM_ARCH_4T__)
#define RETURN bx lr
#else
#define RETURN mov pc, lr
#endif

        .text
        .arm
        .globl  _start
        .type   _start, %function
_start:
        mov     fp, #0
        bl      zs_main
        mov     r7, #248                /* exit_group(status) */
        svc     #0
        b       .

/* long zs_syscall(long number, long a, long b, long c, long d, long e, long f) */
        .globl  zs_syscall
        .type   zs_syscall, %function
zs_syscall:
        stmfd   sp!, {r4, r5, r7, lr}
        mov     r7, r0
        mov     r0, r1
        mov     r1, r2
        mov     r2, r3
        ldr     r3, [sp, #16]
        ldr     r4, [sp, #20]
        ldr     r5, [sp, #24]
        svc     #0
        ldmfd   sp!, {r4, r5, r7, lr}
        RETURN
        .size   zs_syscall, . - zs_syscall

/* Calls a hook or the entry point, ARM or Thumb, with up to seven words. On
 * ARMv4 every target is ARM code; on ARMv4T bx switches where bit 0 says.
 *   unsigned zs_call7(void *fn, unsigned a, b, c, d, e, f, g) */
        .globl  zs_call7
        .type   zs_call7, %function
zs_call7:
        stmfd   sp!, {r4, r5, r6, lr}
        mov     r12, r0
        mov     r0, r1
        mov     r1, r2
        mov     r2, r3
        ldr     r3, [sp, #16]           /* d */
        ldr     r4, [sp, #20]           /* e, f, g go on the stack */
        ldr     r5, [sp, #24]
        ldr     r6, [sp, #28]
        sub     sp, sp, #16             /* three words, the stack kept 8-aligned */
        str     r4, [sp, #0]
        str     r5, [sp, #4]
        str     r6, [sp, #8]
        mov     lr, pc
#if defined(__ARM_ARCH_4T__)
        bx      r12
#else
        mov     pc, r12
#endif
        add     sp, sp, #16
        ldmfd   sp!, {r4, r5, r6, lr}
        RETURN
        .size   zs_call7, . - zs_call7

/* ARM has one calling convention: no hook pops its own arguments. */
        .bss
        .balign 4
        .globl  zs_stack_popped
zs_stack_popped:
        .word   0

        .section .note.GNU-stack, "", %progbits
